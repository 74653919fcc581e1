// TfrmChangePassword: the old password and the new one twice; the caller sends the change.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

class TfrmChangePassword : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmChangePassword(QWidget* parent = nullptr);
  QLineEdit *OldPasswordEdit = nullptr, *NewPasswordEdit = nullptr, *NewPassword2Edit = nullptr;
  QPushButton *OkButton = nullptr, *CancelButton = nullptr;
  std::string OldPassword() const;
  std::string NewPassword() const;
  void OkButtonClick();
};
