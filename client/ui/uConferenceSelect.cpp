/*
 * Drives the conference room list and routes the server's room messages. The dialog is made once
 * and only hidden. Each show made by the program resets it and posts a message whose handler asks
 * the server for the rooms, which FillRooms then lists. Join and Create check the name and send
 * the request, and they hide the dialog only when the request was sent. The room window opens
 * later, when HandleRoomJoin sees the user's own join.
 */
#include "client/ui/uConferenceSelect.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uDispatch.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uDialogRules.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uConference.h"
#include "client/ui/uInviteReceive.h"

// Null until made; the rooms handler checks it, so a room list that arrives before then is
// dropped.
TfrmConferenceSelect* frmConferenceSelect = nullptr;

TfrmConferenceSelect::TfrmConferenceSelect(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Conference");
  setMinimumSize(400, 300);
  resize(440, 340);

  PageControl = new QTabWidget(this);
  auto* join = new QWidget;
  auto* joinLayout = new QVBoxLayout(join);
  auto* roomRow = new QHBoxLayout;
  roomRow->addWidget(new QLabel("Room:"));
  edtRoom = new QLineEdit;
  roomRow->addWidget(edtRoom, 1);
  joinLayout->addLayout(roomRow);
  lvRooms = new QTreeWidget;
  lvRooms->setColumnCount(3);
  lvRooms->setHeaderLabels({"Name", "Title", "Users"});
  lvRooms->setRootIsDecorated(false);
  lvRooms->setSortingEnabled(false);
  lvRooms->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvRooms->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The Title column takes the spare width; the last section does not stretch, so Users keeps the
  // 50 pixels set below.
  lvRooms->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  lvRooms->header()->setStretchLastSection(false);
  lvRooms->setColumnWidth(0, 130);
  lvRooms->setColumnWidth(2, 50);
  joinLayout->addWidget(lvRooms, 1);
  auto* joinButtons = new QHBoxLayout;
  joinButtons->addStretch();
  btnRefresh = new QPushButton("Refresh");
  btnJoin = new QPushButton("Join");
  joinButtons->addWidget(btnRefresh);
  joinButtons->addWidget(btnJoin);
  joinLayout->addLayout(joinButtons);
  PageControl->addTab(join, "Join an existing room");

  auto* create = new QWidget;
  auto* createLayout = new QVBoxLayout(create);
  auto* group = new QGroupBox(" Room ");
  auto* form = new QFormLayout(group);
  edtName = new QLineEdit;
  edtTitle = new QLineEdit;
  cbxVisible = new QCheckBox("Room is visible to all users");
  cbxVisible->setChecked(true);
  form->addRow("Name:", edtName);
  form->addRow("Title:", edtTitle);
  form->addRow("", cbxVisible);
  createLayout->addWidget(group);
  createLayout->addStretch();
  auto* createButtons = new QHBoxLayout;
  createButtons->addStretch();
  btnCreate = new QPushButton("Create");
  createButtons->addWidget(btnCreate);
  createLayout->addLayout(createButtons);
  PageControl->addTab(create, "Create new room");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  btnClose = new QPushButton("Close");
  // Without auto-default, focusing Close does not make it the default, so Enter still goes to Join
  // or Create.
  btnClose->setAutoDefault(false);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);

  connect(btnJoin, &QPushButton::clicked, this, &TfrmConferenceSelect::btnJoinClick);
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmConferenceSelect::btnRefreshClick);
  connect(btnCreate, &QPushButton::clicked, this, &TfrmConferenceSelect::btnCreateClick);
  // Close only hides: the dialog and its global pointer stay for the next show.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::hide);
  connect(PageControl, &QTabWidget::currentChanged, this, &TfrmConferenceSelect::PageChanged);
  // Selecting a row copies its name into the Room box; Join always reads the box, so a typed name
  // that is not listed can be joined too.
  connect(lvRooms, &QTreeWidget::itemSelectionChanged, this, [this] {
    auto items = lvRooms->selectedItems();
    if (!items.isEmpty()) edtRoom->setText(items.first()->text(0));
  });
  connect(lvRooms, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (!lvRooms->selectedItems().isEmpty()) btnJoinClick();
  });
  PageChanged(0);
}

// The default button follows the page: Join on page 0, Create on page 1, so Enter acts on the page
// in view.
void TfrmConferenceSelect::PageChanged(int page) {
  btnJoin->setDefault(page == 0);
  btnCreate->setDefault(page == 1);
  btnRefresh->setAutoDefault(false);
}

void TfrmConferenceSelect::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Shows from the window system, such as restoring, keep what the user typed; only shows made by
  // the program reset the boxes, return to the join page and ask for the rooms.
  if (e->spontaneous()) return;
  edtRoom->clear();
  edtName->clear();
  edtTitle->clear();
  cbxVisible->setChecked(true);
  PageControl->setCurrentIndex(0);
  edtRoom->setFocus();
  // Posted rather than sent here: event() sends the request when the event loop delivers the
  // message.
  QCoreApplication::postEvent(this, new TWindowMessage(WindowMessageType(2)));
}

bool TfrmConferenceSelect::event(QEvent* e) {
  if (e->type() == WindowMessageType(2)) {
    // The send result is not checked, so no warning appears when the list cannot be requested.
    SessionSend(MakeXMLElement("getrooms", ""));
    return true;
  }
  return QDialog::event(e);
}

// Replaces every row with the given rooms in the given order, since sorting is off.
void TfrmConferenceSelect::FillRooms(const std::vector<TRoomItem>& rooms) {
  lvRooms->clear();
  for (const auto& r : rooms) {
    auto* item = new QTreeWidgetItem(lvRooms);
    item->setText(0, QString::fromStdString(r.Name));
    item->setText(1, QString::fromStdString(r.Title));
    item->setText(2, QString::number(r.Users));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void TfrmConferenceSelect::btnRefreshClick() {
  QCoreApplication::postEvent(this, new TWindowMessage(WindowMessageType(2)));
}

void TfrmConferenceSelect::btnJoinClick() {
  // The name is checked as typed but sent trimmed; on a failed send the dialog stays open with a
  // warning.
  const std::string name = edtRoom->text().toStdString();
  if (auto warning = CheckRoomName(name); !warning.empty()) {
    ShowWarning(this, warning);
    edtRoom->setFocus();
    return;
  }
  if (!SessionSend(Build(TJoinRoomRequest{TrimText(name)}))) {
    ShowWarning(this, msgNotConnected);
    return;
  }
  // The room window is not opened here: HandleRoomJoin opens it when the server reports the user's
  // own join.
  hide();
}

void TfrmConferenceSelect::btnCreateClick() {
  const std::string name = edtName->text().toStdString();
  if (auto warning = CheckRoomName(name); !warning.empty()) {
    ShowWarning(this, warning);
    edtName->setFocus();
    return;
  }
  if (!SessionSend(Build(
          TCreateRoomRequest{TrimText(name), RoomTitleFor(edtTitle->text().toStdString()), cbxVisible->isChecked()}))) {
    ShowWarning(this, msgNotConnected);
    return;
  }
  hide();
}

// ---- Server messages ----

void RegisterRooms(TServerDispatcher& d) {
  d.On<TRooms>([](TRooms& m) {
    if (frmConferenceSelect) frmConferenceSelect->FillRooms(m.Rooms);
  });
  d.On<TInviteToRoom>([](TInviteToRoom& m) { ShowRoomInvitation(m); });
  d.On<TJoinRoom>([](TJoinRoom& m) { HandleRoomJoin(m); });
  d.On<TLeaveRoom>([](TLeaveRoom& m) { HandleRoomLeave(m); });
  d.On<TRoomMessage>([](TRoomMessage& m) { ShowRoomMessage(m); });
}

void ShowRoomInvitation(const TInviteToRoom& m) {
  auto* notice = new TfrmInviteReceive(DisplayName(m.UserName, true), m.RoomName);
  notice->show();
}

void HandleRoomJoin(const TJoinRoom& m) {
  TfrmConference* room = FindConferenceWindow(m.RoomName);
  // With no open window, only the user's own join opens one; another member's join of a room not
  // open here is ignored.
  if (!room) {
    if (!SameUserName(m.UserName, CurrentUser().UserName)) return;
    room = new TfrmConference(m.RoomName);
    room->show();
  }
  // Every join writes a line, a repeated one too, but HasMember keeps a member from being listed
  // twice.
  room->AddJoinLine(DisplayName(m.UserName, true));
  if (room->HasMember(m.UserName)) return;
  TContactRecord member;
  member.UserName = m.UserName;
  member.FirstName = m.FirstName;
  member.LastName = m.LastName;
  member.Department = m.Department;
  member.JobTitle = m.JobTitle;
  member.Email = m.EMail;
  member.Status = StatusFromText(m.Status);
  room->AddMember(member);
}

void HandleRoomLeave(const TLeaveRoom& m) {
  TfrmConference* room = FindConferenceWindow(m.RoomName);
  if (!room) return;
  // The line is written even when the user was not listed; RemoveMember's result is not used.
  room->AddLeaveLine(DisplayName(m.UserName, true));
  room->RemoveMember(m.UserName);
}

void ShowRoomMessage(const TRoomMessage& m) {
  const bool own = SameUserName(m.UserName, CurrentUser().UserName);
  // Archived before the window lookup, so messages of rooms with no open window are archived too.
  // Own messages never are. Archiving needs the hook and, once options are loaded, their
  // Conference setting.
  if (!own && SessionHooks.ArchiveConferenceMessage && (!OptionsXML || OptionsXML->Archive.Conference))
    SessionHooks.ArchiveConferenceMessage(m.UserName, m.RoomName, Now(), m.Body);
  TfrmConference* room = FindConferenceWindow(m.RoomName);
  if (!room) return;
  // Messages show the display name without the user name, unlike the join and leave lines.
  room->AddRoomMessage(DisplayName(m.UserName, false), own, m.Body);
  room->ShowLastMessageTime();
}
