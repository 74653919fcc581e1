// TfrmUserProfile: another user's profile, read-only, one window per user. The pages are
// shared with the own-profile editor (TfrmMyProfile), which builds them editable.
#pragma once

#include <QWidget>
#include <string>

#include "client/core/uDispatch.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

struct TProfilePages {
  QTabWidget* PageControl = nullptr;
  QLabel* imgPicture = nullptr;
  QLineEdit *FirstEdit = nullptr, *LastEdit = nullptr, *EMailEdit = nullptr, *DepartmentEdit = nullptr;
  QLineEdit* GenderEdit = nullptr;          // read-only pages
  QComboBox* GenderComboBox = nullptr;      // editable pages
  QLineEdit *BirthDayEdit = nullptr, *BirthMonthEdit = nullptr, *BirthYearEdit = nullptr;
  QPlainTextEdit *BAdrMemo = nullptr, *PAdrMemo = nullptr, *NotesMemo = nullptr;
  QLineEdit *BCompanyEdit = nullptr, *BTitleEdit = nullptr, *BCityEdit = nullptr, *BStateEdit = nullptr,
            *BPhoneEdit = nullptr, *BFaxEdit = nullptr, *BMobileEdit = nullptr, *BWebEdit = nullptr;
  QLineEdit *PCityEdit = nullptr, *PStateEdit = nullptr, *PPhoneEdit = nullptr, *PFaxEdit = nullptr,
            *PMobileEdit = nullptr, *PWebEdit = nullptr;
  QPushButton *BWebGoButton = nullptr, *PWebGoButton = nullptr;

  // Editable pages take the own profile's length limits; read-only ones show "n/a" until filled.
  void Build(QWidget* owner, bool editable);
  // Read-only pages: every value, "n/a" for empty ones.
  void ShowProfile(const TUserProfile& profile);
  void ShowPicture(const QImage& image);
};

// "Go" of a web-page box: opens http and https addresses only.
void OpenWebPage(const std::string& boxText);

class TfrmUserProfile : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmUserProfile(const std::string& userName, QWidget* parent = nullptr);

  std::string UserName;
  QLabel* lblUserName = nullptr;
  QLabel* UpdatingLabel = nullptr;
  QPushButton *btnUpdate = nullptr, *btnClose = nullptr;
  TProfilePages Pages;

  // The server's answer: fills the pages and ends the update.
  void ShowProfileData(const TUserProfile& profile);
  void SetUpdating(bool updating);
  void btnUpdateClick();
  // The contact's picture; the no-picture image (and a request for it) when there is none.
  void LoadContactPicture();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
};

// The open profile window of a user (name compared ignoring case), or null.
TfrmUserProfile* FindUserProfileWindow(const std::string& userName);

// The profile window of a user (the own profile editor for the own name, when the answer
// comes); asks the server.
void ShowUserProfile(const std::string& userName);
