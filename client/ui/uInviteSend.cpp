/*
 * Asks whom to invite into a room. The "..." button opens a contact picker seeded with the current
 * text and puts its choice into the field. OK checks the list with CheckInviteList and accepts
 * only when no warning comes back. The caller reads Contacts() after acceptance; unlike the
 * invitation notice, this dialog does not delete itself when closed.
 */
#include "client/ui/uInviteSend.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/core/uDialogRules.h"
#include "client/ui/uSelectContacts.h"
#include "client/ui/uDialogKit.h"

TfrmInviteSend::TfrmInviteSend(const std::string& roomName, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Invite");
  setMinimumWidth(340);
  auto* form = new QFormLayout;
  RoomPanel = MakeValuePanel(QString::fromStdString(roomName));
  form->addRow("Room:", RoomPanel);
  auto* row = new QHBoxLayout;
  edtContacts = new QLineEdit;
  sbtnContacts = new QToolButton;
  sbtnContacts->setText("...");
  row->addWidget(edtContacts, 1);
  row->addWidget(sbtnContacts);
  form->addRow("Contacts(s):", row);
  auto* buttons = ButtonRow(btnOk, "OK", btnCancel, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  connect(sbtnContacts, &QToolButton::clicked, this, &TfrmInviteSend::sbtnContactsClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmInviteSend::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TfrmInviteSend::Contacts() const { return TrimText(edtContacts->text().toStdString()); }

void TfrmInviteSend::sbtnContactsClick() {
  TfrmSelectContacts select(edtContacts->text().toStdString(), this);
  // A cancelled picker leaves the typed text as it was; focus returns to the field either way.
  if (select.exec() == QDialog::Accepted) edtContacts->setText(QString::fromStdString(select.ReceiverList()));
  edtContacts->setFocus();
}

void TfrmInviteSend::btnOkClick() {
  // An empty warning string means the list passed; otherwise the dialog stays open with focus back
  // on the field.
  if (auto warning = CheckInviteList(edtContacts->text().toStdString()); !warning.empty()) {
    ShowWarning(this, warning);
    edtContacts->setFocus();
    return;
  }
  accept();
}
