// TfrmInviteSend: whom to invite into a room; TfrmInviteReceive: the invitation of another user.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TfrmInviteSend : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmInviteSend(const std::string& roomName, QWidget* parent = nullptr);
  QLabel* RoomPanel = nullptr;
  QLineEdit* edtContacts = nullptr;
  QToolButton* sbtnContacts = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

  // The receivers without leading and trailing blanks.
  std::string Contacts() const;
  void sbtnContactsClick();
  void btnOkClick();
};
