/*
 * Tells the user that someone invites them into a room, and on Yes sends a join request for that
 * room. The dialog deletes itself when closed, so whoever shows it must not keep or delete the
 * pointer afterwards.
 */
#include "client/ui/uInviteReceive.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uXML.h"
#include "client/ui/uDialogKit.h"

TfrmInviteReceive::TfrmInviteReceive(const std::string& fromText, const std::string& roomName, QWidget* parent)
    : QDialog(parent) {
  // Both Yes (after a successful send) and No end in close(), which with this attribute frees the
  // dialog.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Invitation");
  setMinimumWidth(320);
  auto* question = new QLabel("Would you like to join this room?");
  QFont bold = question->font();
  bold.setBold(true);
  question->setFont(bold);
  auto* form = new QFormLayout;
  FromPanel = MakeValuePanel(QString::fromStdString(fromText));
  ChannelPanel = MakeValuePanel(QString::fromStdString(roomName));
  form->addRow("From:", FromPanel);
  form->addRow("Room:", ChannelPanel);
  auto* buttons = ButtonRow(YesButton, "Yes", NoButton, "No");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addLayout(form);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  connect(YesButton, &QPushButton::clicked, this, &TfrmInviteReceive::YesButtonClick);
  connect(NoButton, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmInviteReceive::YesButtonClick() {
  // The room name is read back from the label, so the request names exactly the room shown; a
  // false return means nothing was sent.
  if (!SessionSend(Build(TJoinRoomRequest{ChannelPanel->text().toStdString()}))) {
    ShowWarning(this, msgNotConnected);
    return;
  }
  close();
}
