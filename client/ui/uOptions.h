// TfrmOptions: the options dialog. Eight pages chosen in a bar at the left (without a login only
// Advanced and Connection); each control edits one option of the options store, as the table
// in client/core/uOptionsPages says. OK checks and stores them all (a bad port keeps the dialog
// open with nothing stored) and keeps the desktop's autostart entry in step with "Launch on
// startup"; Cancel stores nothing. The sound files, the custom statuses and the archive take
// their changes at once. No file is written here: the options are saved when the session or
// the program ends.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "client/core/uOptionsPages.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

struct TOptionsDialogHooks {
  // Empties one archive table (tag 1 messages, 2 announcements, 3 conferences, 4 screenshots);
  // false when that failed. While unset the archive's Delete buttons are disabled.
  std::function<bool(int tag)> DeleteArchive;
  // The program the autostart entry starts; the running program while unset.
  std::function<std::string()> ProgramPath;
  // The folder whose autostart/ holds the entry; $XDG_CONFIG_HOME (or ~/.config) while unset.
  std::function<std::string()> ConfigHome;
};
extern TOptionsDialogHooks OptionsDialogHooks;

// Shows the dialog modally over Owner; true when it closed with OK.
bool ShowOptionsDialog(QWidget* owner, bool loggedIn);

// Plays the event's sound from the options when it is enabled there (nothing otherwise, and
// nothing when the file cannot be played).
void PlayOptionSound(TSoundEvent event);

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  TfrmOptions(bool loggedIn, QWidget* parent = nullptr);

  // The page selector and the pages (index = row).
  QListWidget* sgBar = nullptr;
  QStackedWidget* pcOptions = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

  QLineEdit *edtUserName = nullptr, *edtPassword = nullptr;
  QCheckBox *cbxRememberPassword = nullptr, *cbxAutoLogin = nullptr;
  QCheckBox *cbxStatusSetAway = nullptr, *cbxStatusAskMessage = nullptr;
  QSpinBox* edtStatusSetAway = nullptr;
  QTreeWidget* lvStatusCustom = nullptr;
  QPushButton *btnStatusAdd = nullptr, *btnStatusDelete = nullptr;
  QCheckBox *cbxMessageAutoPopUp = nullptr, *cbxMessageKeepOnTop = nullptr;
  QRadioButton *rbMessageEnterSend = nullptr, *rbMessageEnterNextLine = nullptr;
  QLineEdit* edtFileReceivedFolder = nullptr;
  QPushButton* btnFileChangeFolder = nullptr;
  std::array<QPushButton*, 4> btnArchiveDelete{};  // tags 1 to 4
  std::array<QCheckBox*, SoundEventCount> cbxSound{};  // in tag order
  std::array<QPushButton*, SoundEventCount> btnSoundPlay{}, btnSoundBrowse{};
  QCheckBox *cbxAdvancedLaunchStartup = nullptr, *cbxAdvancedStartMinimized = nullptr, *cbxAdvancedKeepTop = nullptr;
  QLineEdit *edtConnectionHost = nullptr, *edtConnectionPort = nullptr;
  QCheckBox *cbxKeepConnectionAlive = nullptr, *cbxPreferSecureServerConnection = nullptr;
  QCheckBox *cbxPreferSecureGatewayConnection = nullptr, *cbxUseGateway = nullptr;

  // Shows the page of the row when it can be chosen; false otherwise.
  bool SelectPage(int page);
  int CurrentPage() const;

  // The controls as the options table names them, and back.
  TControlValues ControlValues() const;
  void SetControlValues(const TControlValues& values);

  void btnOkClick();
  // Sound row Tag (1 to 10): play its file; choose another file (the path as a file dialog
  // would give it, asked for when empty).
  void PlaySound(int tag);
  void BrowseSound(int tag, const std::string& chosenPath = {});
  // The received-files folder (asked for with a folder dialog when empty).
  void ChangeReceivedFolder(const std::string& chosenFolder = {});
  // Custom statuses: a new entry "WORD,message;" (asked for when empty), and the selected row.
  void AddCustomStatus(const std::string& entry = {});
  void DeleteCustomStatus();
  void DeleteArchive(int tag);

 private:
  QWidget* Page(int page);
  void LoadCustomStatusList();
  void ShowSoundFile(int tag);

  bool loggedIn_;
  std::vector<TCustomStatusRow> customRows_;
};
