/*
 * Runs the login dialog over a TLoginFields the caller owns. The first show copies the stored
 * choices into the controls; OK copies them back and ends with lrOk, while choosing registration
 * ends with lrRegister without touching the fields. Cancel ends with lrCancel rather than
 * QDialog's Rejected, so callers compare exec()'s result against TLoginResult. The register radio
 * disables the credential controls, and auto-login can be ticked only while remembering is ticked.
 */
#include "client/ui/uLogin.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include "client/ui/uMessageBox.h"
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "client/core/uConstants.h"
#include "client/ui/uGradientPanel.h"

namespace {
// Strips spaces and tabs only, from both ends: "  bob\t" gives "bob", and an all-blank string
// gives an empty one.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}
}  // namespace

// Only a reference is kept, which is why the fields must outlive the dialog.
TfrmLogin::TfrmLogin(TLoginFields& fields, QWidget* parent) : QDialog(parent), fields_(fields) {
  setWindowTitle("Login");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  auto* band = new TGradientPanel(this);
  band->SetBeginColor(Qt::white);
  band->SetEndColor(QColor(214, 228, 247));
  band->setFixedHeight(44);
  QFont bf = band->font();
  bf.setBold(true);
  bf.setPointSizeF(bf.pointSizeF() * 1.15);
  band->setFont(bf);
  band->SetCaption("  Varnolt Enterprise Messenger");
  layout->addWidget(band);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(16, 8, 16, 4);
  rbtRegister = new QRadioButton("Register for new Account", this);
  rbtLogin = new QRadioButton("Login using my Account", this);
  rbtLogin->setChecked(true);
  grid->addWidget(rbtRegister, 0, 0, 1, 2);
  grid->addWidget(rbtLogin, 1, 0, 1, 2);
  lblUserName = new QLabel("User Name:", this);
  lblPassword = new QLabel("Password:", this);
  edtUserName = new QLineEdit(this);
  edtUserName->setMaxLength(20);
  edtPassword = new QLineEdit(this);
  edtPassword->setMaxLength(20);
  edtPassword->setEchoMode(QLineEdit::Password);
  grid->addWidget(lblUserName, 2, 0);
  grid->addWidget(edtUserName, 2, 1);
  grid->addWidget(lblPassword, 3, 0);
  grid->addWidget(edtPassword, 3, 1);
  cbxRememberMe = new QCheckBox("Remember my User Name and Password", this);
  cbxAutoLogin = new QCheckBox("Automatically login", this);
  // Stays off until "Remember" is ticked; the toggled connection at the end of the constructor
  // keeps the two in step.
  cbxAutoLogin->setEnabled(false);
  grid->addWidget(cbxRememberMe, 4, 0, 1, 2);
  grid->addWidget(cbxAutoLogin, 5, 0, 1, 2);
  grid->setColumnMinimumWidth(1, 180);
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmLogin::btnOkClick);
  // done(lrCancel) makes exec() return 2 instead of 0, matching the enum the caller checks.
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(lrCancel); });
  // toggled fires both when rbtLogin is checked and when it is unchecked, so picking either radio
  // refreshes the enabled state.
  connect(rbtLogin, &QRadioButton::toggled, this, &TfrmLogin::rbtLoginClick);
  connect(cbxRememberMe, &QCheckBox::toggled, this, [this](bool on) { cbxAutoLogin->setEnabled(on); });
}

void TfrmLogin::showEvent(QShowEvent* e) {
  // FormShow runs on the first show only, so hiding and reshowing the dialog keeps what the user
  // typed.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(e);
}

void TfrmLogin::FormShow() {
  cbxRememberMe->setChecked(fields_.RememberUnP);
  cbxAutoLogin->setEnabled(fields_.RememberUnP);
  cbxAutoLogin->setChecked(fields_.AutoLogin);
  // The stored password is filled in only when remembering was chosen.
  if (fields_.RememberUnP) edtPassword->setText(QString::fromStdString(fields_.Password));
  // With no stored user name, the dialog starts in registration mode with the login controls
  // disabled.
  if (fields_.UserName.empty()) {
    rbtRegister->setChecked(true);
    rbtLoginClick();
    return;
  }
  edtUserName->setText(QString::fromStdString(fields_.UserName));
  edtUserName->setFocus();
}

void TfrmLogin::rbtLoginClick() {
  const bool login = rbtLogin->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(lblUserName), static_cast<QWidget*>(lblPassword),
                     static_cast<QWidget*>(edtUserName), static_cast<QWidget*>(edtPassword),
                     static_cast<QWidget*>(cbxRememberMe), static_cast<QWidget*>(cbxAutoLogin)})
    w->setEnabled(login);
  if (login) edtUserName->setFocus();
}

void TfrmLogin::btnOkClick() {
  if (rbtRegister->isChecked()) {
    done(lrRegister);
    return;
  }
  // Both fields must be non-empty before anything is written back; the warning leaves the dialog
  // open for another try.
  if (edtUserName->text().isEmpty() || edtPassword->text().isEmpty()) {
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, msgEnterUserNameAndPassword);
    edtUserName->setFocus();
    return;
  }
  // The user name is trimmed before storing; the password is kept exactly as typed.
  fields_.UserName = Trim(edtUserName->text().toStdString());
  fields_.Password = edtPassword->text().toStdString();
  fields_.RememberUnP = cbxRememberMe->isChecked();
  fields_.AutoLogin = cbxAutoLogin->isChecked();
  done(lrOk);
}
