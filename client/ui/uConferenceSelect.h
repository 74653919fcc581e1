// TfrmConferenceSelect: the room list, where the user joins an existing room or creates one.
// It lives as long as the client; closing hides it.
#pragma once

#include <QDialog>
#include <vector>

#include "common/uProtocol.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

class TfrmConferenceSelect : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmConferenceSelect(QWidget* parent = nullptr);

  QTabWidget* PageControl = nullptr;
  QLineEdit* edtRoom = nullptr;
  QTreeWidget* lvRooms = nullptr;
  QPushButton *btnJoin = nullptr, *btnRefresh = nullptr, *btnCreate = nullptr, *btnClose = nullptr;
  QLineEdit *edtName = nullptr, *edtTitle = nullptr;
  QCheckBox* cbxVisible = nullptr;

  // The server's "rooms": replaces the list.
  void FillRooms(const std::vector<TRoomItem>& rooms);
  void btnJoinClick();
  void btnCreateClick();
  void btnRefreshClick();

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void PageChanged(int page);
};

// The room list that lives as long as the client (made by CreateSessionWindows).
extern TfrmConferenceSelect* frmConferenceSelect;

// Rooms and invitations: "rooms" fills the room list; "invitetoroom" shows the invitation;
// "joinroom", "leaveroom" and "roommessage" go to the room's window (a join of the own user
// opens it).
class TServerDispatcher;
void RegisterRooms(TServerDispatcher& dispatcher);
void ShowRoomInvitation(const TInviteToRoom& m);
void HandleRoomJoin(const TJoinRoom& m);
void HandleRoomLeave(const TLeaveRoom& m);
void ShowRoomMessage(const TRoomMessage& m);
