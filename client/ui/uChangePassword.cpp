/*
 * A modal dialog taking the old password and the new one twice. OK runs CheckNewPassword on the
 * two new entries and accepts only when it returns no warning; after that the caller reads
 * OldPassword and NewPassword.
 */
#include "client/ui/uChangePassword.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"

TfrmChangePassword::TfrmChangePassword(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Change Password");
  setMinimumWidth(329);
  auto* form = new QFormLayout;
  OldPasswordEdit = new QLineEdit;
  NewPasswordEdit = new QLineEdit;
  NewPassword2Edit = new QLineEdit;
  for (QLineEdit* e : {OldPasswordEdit, NewPasswordEdit, NewPassword2Edit}) e->setEchoMode(QLineEdit::Password);
  form->addRow("Old Password:", OldPasswordEdit);
  form->addRow("New Password:", NewPasswordEdit);
  form->addRow("Confirm New Password:", NewPassword2Edit);
  auto* buttons = ButtonRow(OkButton, "OK", CancelButton, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(OkButton, &QPushButton::clicked, this, &TfrmChangePassword::OkButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TfrmChangePassword::OldPassword() const { return OldPasswordEdit->text().toStdString(); }
// Only the first new entry; the confirmation is read just for the check in OkButtonClick.
std::string TfrmChangePassword::NewPassword() const { return NewPasswordEdit->text().toStdString(); }

void TfrmChangePassword::OkButtonClick() {
  // An empty warning means the entries pass; otherwise the dialog stays open with focus on the
  // first new field. The old password is not checked here.
  if (auto warning = CheckNewPassword(NewPassword(), NewPassword2Edit->text().toStdString()); !warning.empty()) {
    ShowWarning(this, warning);
    NewPasswordEdit->setFocus();
    return;
  }
  accept();
}
