// TfrmConferenceSelect: the room list, where the user joins an existing room or creates one.
// It lives as long as the client; closing hides it.
#pragma once

#include <QDialog>
#include <vector>

#include "client/core/uDispatch.h"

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
