// TfrmInviteReceive: another user invites this one into a room; "Yes" joins it.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

class TfrmInviteReceive : public QDialog {
  Q_OBJECT
 public:
  TfrmInviteReceive(const std::string& fromText, const std::string& roomName, QWidget* parent = nullptr);
  QLabel *FromPanel = nullptr, *ChannelPanel = nullptr;
  QPushButton *YesButton = nullptr, *NoButton = nullptr;

  // Sends the join and closes; when it cannot be sent the user is told and the notice stays.
  void YesButtonClick();
};
