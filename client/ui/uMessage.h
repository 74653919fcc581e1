// TfrmMessage: the one-to-one chat window with one contact, and the plain logic it runs on
// (history lines, the saved text, the send keys, the nudge steps, dropped files, the status
// line) so that tests check it without pixels.
//
// The history keeps every received text whole, whatever its length, and shows it as text:
// nothing a contact sends can become markup. A new line appends one row to the history view;
// only switching the time stamps on or off lays the view out again.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/uHelper.h"
#include "common/uProtocol.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTextBrowser;
class QTextTable;
class QToolBar;
class QToolButton;
class QWidget;

// ---- Plain logic ----

struct TChatLine {
  bool Outgoing = false;  // written by the user of this client
  TDateTime Time = 0;     // local time of sending, or the server's stamp of a received message
  bool Offline = false;   // kept by the server while this user was offline
  std::string FontName;   // at most 255 characters
  int32_t FontSize = 0;
  uint32_t FontColor = 0;  // 0x00BBGGRR
  std::string FontStyle;   // letters B, I, U; at most 5 characters
  std::string Text;        // the body as sent, line breaks included, any length
};

// The line of a message as sent or received (its font, body, time and offline mark).
TChatLine MakeChatLine(bool outgoing, const TMessage& message);

// "B" if bold, then "I" if italic, then "U" if underlined.
std::string StyleLetters(bool bold, bool italic, bool underline);

// The conversation as the Save As text file: one line "[date] (hh:nn) user: text" plus CR LF
// per history line, with user names (not display names). DateText formats the date part.
std::string ChatHistoryText(const std::vector<TChatLine>& lines, const std::string& ownUserName,
                            const std::string& contactUserName,
                            const std::function<std::string(TDateTime)>& dateText);
// The date in the system's short date format.
std::string ShortDateText(TDateTime time);
// "hh:nn".
std::string HourMinuteText(TDateTime time);

// What the editor does with a typed character: 13 is Enter, 10 Ctrl+Enter. The send key
// (Enter with EnterSends, else Ctrl+Enter) is swallowed and sends when the Send button is
// enabled; every other key goes to the editor.
enum class TSendKey { Send, Swallow, PassOn };
TSendKey SendKeyAction(int character, bool enterSends, bool sendEnabled);

// The status strip's text; nothing when the contact is available (the strip is hidden).
std::optional<std::string> ChatStatusText(const std::string& statusWord, const std::string& statusMessage,
                                          const std::string& displayName);

// The path a drop sends: exactly one item that is an existing regular file; nothing otherwise.
std::optional<std::string> DroppedFileToSend(const std::vector<std::string>& paths);

// The nudge: from the window's place, rounds of four moves by NudgeOffset pixels
// (up-left, up-right, down-left, down-right), one every NudgeDelay ms, while less than
// NudgeDuration ms have passed at the start of a round; then back to the start.
class TNudgeSteps {
 public:
  explicit TNudgeSteps(QPoint origin) : origin_(origin) {}
  // The next place given the time since the start; the last step returns the origin and
  // marks the nudge done.
  QPoint Next(int64_t elapsedMs);
  bool Done() const { return done_; }
  QPoint Origin() const { return origin_; }

 private:
  QPoint origin_;
  int step_ = 0;
  bool done_ = false;
};

// Where the chat window reaches the features of other windows: the main window (or whoever
// owns them) fills these in; an empty hook does nothing (SendEMail then answers false).
struct TMessageWindowHooks {
  std::function<void(const std::string& from, const std::string& to, TDateTime date, const std::string& text)>
      ArchiveMessage;
  // Path empty: the file is asked for.
  std::function<void(const std::string& userName, const std::string& path)> OpenFileSendWindow;
  std::function<void(const std::string& userName)> OpenArchiveBrowser, OfferScreenShot, OpenVoiceChatWindow,
      OpenVoiceMessageWindow, OpenRDSRequestWindow, OpenMessageWindow;
  // The toolbar's Video items: View Contact Webcam (for the contact), Send My Webcam.
  std::function<void(const std::string& userName)> OpenWebcamRequestWindow, ShowMyWebcam;
  std::function<bool(const std::string& userName)> SendEMail;
  std::function<void()> OpenReceivedFiles, ChangeDisplayPicture;
  // The contact's status image; StatusIcon when empty.
  std::function<QImage(int status)> StatusImage;
  // Adds the main window's Actions, Tools and Help menus to a chat window's menu bar.
  std::function<void(QMenuBar* bar)> LinkMainMenus;
};
extern TMessageWindowHooks MessageWindowHooks;

// ---- The window ----

class TfrmMessage : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMessage(QWidget* parent = nullptr);
  ~TfrmMessage() override;

  std::string UserName;       // the contact, as the server spells him
  std::string Status;         // his presence word
  std::string StatusMessage;  // may be empty
  bool KeepOnTop = false;
  std::vector<TChatLine> Messages;

  // Appends a history line; pops the window up (Message/AutoPopUp) or flashes it when it is
  // minimized.
  void AddMessage(const TMessage& message, bool outgoing = false);
  // Brings the history view up to date: appends the rows of lines not shown yet.
  void ShowMessages();
  // Lays the whole history out again (after the time stamps were switched).
  void RebuildHistory();
  void SetKeepOnTop(bool on);
  // True once the window was closed (it is freed soon after).
  bool Closed() const { return closed_; }

  // Notifications of other windows: presence of a user (case-sensitive name), a changed picture
  // (any case).
  void StatusChanged(const std::string& userName, const std::string& statusWord, const std::string& statusMessage);
  void PictureChanged(const std::string& userName);

  // Components the main window and the tests reach.
  QTextBrowser* rvReceive = nullptr;
  QPlainTextEdit* SendMemo = nullptr;
  QPushButton* btnSend = nullptr;
  QWidget* dckStatus = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* imgContactPicture = nullptr;
  QLabel* imgMyPicture = nullptr;
  QToolBar* tbxToolbar = nullptr;
  QAction *miBold = nullptr, *miItalic = nullptr, *miUnderline = nullptr, *miNudge = nullptr;
  QAction *miToolbar = nullptr, *miDisplayPictures = nullptr, *miTimestamps = nullptr;
  QAction* miSaveAs = nullptr;
  QAction* miVideo = nullptr;  // the toolbar's Video drop-down
  QTimer* FlashTimer = nullptr;

  // The handlers behind the components.
  void SendButtonClick();
  void miNudgeClick();
  // Saves the history to FileName; false when the file cannot be written.
  bool SaveHistory(const QString& fileName) const;
  void miSaveAsClick();
  // The drop of these local paths on the editor.
  void DropFiles(const std::vector<std::string>& paths);
  void LoadContactPicture();
  void LoadMyPicture();
  void UpdateStatus();

  // Moves any window through the nudge steps on a timer; the event loop keeps running.
  static void ShakeWindow(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildLayout();
  void LoadSendFont();
  void SaveSendFont();
  void ToggleStyle(QAction* item, int which);
  void SetDisplayPictures(bool on);
  void SetTimestamps(bool on);
  void AppendRow(const TChatLine& line);
  void SmileyCellClick(int number);
  void SendMemoChange();

  QSplitter* splMessage = nullptr;
  QStackedWidget* nbSideBar = nullptr;
  QWidget* tpSideBar = nullptr;
  QTextTable* table_ = nullptr;
  size_t shown_ = 0;  // lines of Messages laid out in the view
  bool showing_ = false;
  bool flashOn_ = false;
  bool closed_ = false;
};

// The open chat window of a user (user names compared without regard to case), or null.
TfrmMessage* FindMessageWindow(const std::string& userName);
