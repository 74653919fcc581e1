/*
 * Provides a one-field dialog whose OK button runs a check supplied by the caller on the box's
 * text and keeps the dialog open with a warning until the check returns empty. TfrmAddContact is
 * that dialog set up for a user name with CheckUserName.
 */
#include "client/ui/uAddContact.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"

TOneBoxDialog::TOneBoxDialog(const QString& caption, const QString& prompt,
                             std::function<std::string(std::string_view)> check, QWidget* parent)
    : QDialog(parent), check_(std::move(check)) {
  setWindowTitle(caption);
  setMinimumWidth(320);
  Box = new QLineEdit;
  // Keys are filtered by AcceptsNameKey while typing, before the OK check ever runs.
  TKeyFilter::Install(Box, AcceptsNameKey);
  auto* buttons = ButtonRow(btnOK, "OK", btnCancel, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(prompt));
  layout->addWidget(Box);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, &TOneBoxDialog::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TOneBoxDialog::Text() const { return TrimText(Box->text().toStdString()); }

void TOneBoxDialog::btnOKClick() {
  // The check gets the untrimmed text, while Text() returns it trimmed; on a warning, focus goes
  // back to the box and the dialog stays open.
  if (auto warning = check_(Box->text().toStdString()); !warning.empty()) {
    ShowWarning(this, warning);
    Box->setFocus();
    return;
  }
  accept();
}

TfrmAddContact::TfrmAddContact(QWidget* parent)
    : TOneBoxDialog("Add a Contact", "Type the person's User Name:", CheckUserName, parent) {
  // edtUserName names the same widget as Box, not a second field.
  edtUserName = Box;
}
