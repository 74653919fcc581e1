// TfrmLogin: the login dialog. It asks for the user name and password, stores them with the
// remember and auto-login choices, and tells the main window to log in (OK) or to start a
// registration (Yes).
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The options the dialog reads and writes (Login/UserName, Login/Password, Login/RememberUnP,
// Login/AutoLogin).
struct TLoginFields {
  std::string UserName, Password;
  bool RememberUnP = false, AutoLogin = false;
};

enum TLoginResult { lrOk = 1, lrCancel = 2, lrRegister = 6 };

class TfrmLogin : public QDialog {
  Q_OBJECT
 public:
  // Fields are read on show and written on OK; they must outlive the dialog.
  explicit TfrmLogin(TLoginFields& fields, QWidget* parent = nullptr);

  QRadioButton *rbtRegister = nullptr, *rbtLogin = nullptr;
  QLabel *lblUserName = nullptr, *lblPassword = nullptr;
  QLineEdit *edtUserName = nullptr, *edtPassword = nullptr;
  QCheckBox *cbxRememberMe = nullptr, *cbxAutoLogin = nullptr;

  void FormShow();
  void btnOkClick();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void rbtLoginClick();
  TLoginFields& fields_;
  bool shown_ = false;
};
