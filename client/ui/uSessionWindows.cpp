#include "client/ui/uSessionWindows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QWidget>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uAddContact.h"
#include "client/ui/uAnnouncementReceive.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uConference.h"
#include "client/ui/uConferenceSelect.h"
#include "client/ui/uCreateNewGroup.h"
#include "client/ui/uDeleteGroup.h"
#include "client/ui/uFormNotify.h"
#include "client/ui/uInviteReceive.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uMyProfile.h"
#include "client/ui/uRenameGroup.h"
#include "client/ui/uSearchContact.h"
#include "client/ui/uSelectContact.h"
#include "client/ui/uUserProfile.h"

TSessionHooks SessionHooks;
TfrmConferenceSelect* frmConferenceSelect = nullptr;
TfrmSearchContact* frmSearchContact = nullptr;
TfrmMyProfile* frmMyProfile = nullptr;

bool SessionSend(std::string_view request) {
  return SessionHooks.Send ? SessionHooks.Send(request) : SendRequest(request);
}

void OpenUrl(const std::string& url) {
  if (SessionHooks.OpenUrl)
    SessionHooks.OpenUrl(url);
  else
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

const std::string* FormNotifyUserName(const TWindowMessage* message) {
  if (!message || message->LParam == 0) return nullptr;
  return &reinterpret_cast<const TFormNotifyRecord*>(message->LParam)->UserName;
}

std::string DisplayName(const std::string& userName, bool withUserName) {
  return GetDisplayName(userName, withUserName, CurrentUser.UserName, CurrentUser.FirstName, CurrentUser.LastName);
}

void ShowWarning(QWidget* owner, const std::string& text) {
  ShowMessageBox(owner, QMessageBox::Warning, msgWarning, QString::fromStdString(text));
}

bool AskConfirmation(QWidget* owner, const std::string& text) {
  return ShowMessageBox(owner, QMessageBox::Question, msgConfirmation, QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QColor ColorFromWire(int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

int32_t ColorToWire(const QColor& color) {
  return static_cast<int32_t>(static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
                              (static_cast<uint32_t>(color.blue()) << 16));
}

QLabel* MakeValuePanel(const QString& text) {
  auto* panel = new QLabel(text);
  panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  panel->setMinimumHeight(24);
  panel->setMargin(2);
  panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return panel;
}

QHBoxLayout* ButtonRow(QPushButton*& first, const QString& firstText, QPushButton*& second, const QString& secondText) {
  first = new QPushButton(firstText);
  first->setDefault(true);
  second = new QPushButton(secondText);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(first);
  row->addWidget(second);
  return row;
}

void TKeyFilter::Install(QWidget* box, std::function<bool(char32_t)> accepts) {
  box->installEventFilter(new TKeyFilter(box, std::move(accepts)));
}

bool TKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (key->key() == Qt::Key_Backspace) return !accepts_(8);
    if (!text.isEmpty() && text.at(0).isPrint()) {
      for (char32_t c : text.toUcs4())
        if (!accepts_(c)) return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- Long-lived windows ----

void CreateSessionWindows() {
  if (!frmConferenceSelect) frmConferenceSelect = new TfrmConferenceSelect;
  if (!frmSearchContact) frmSearchContact = new TfrmSearchContact;
  if (!frmMyProfile) frmMyProfile = new TfrmMyProfile;
}

void DestroySessionWindows() {
  delete frmConferenceSelect;
  delete frmSearchContact;
  delete frmMyProfile;
  frmConferenceSelect = nullptr;
  frmSearchContact = nullptr;
  frmMyProfile = nullptr;
}

namespace {
void Restore(QWidget* w) {
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}
}  // namespace

// ---- Rooms ----

void ShowRoomList(const std::vector<TRoomItem>& rooms) {
  if (frmConferenceSelect) frmConferenceSelect->FillRooms(rooms);
}

void ShowRoomInvitation(const std::string& roomName, const std::string& userName) {
  auto* notice = new TfrmInviteReceive(DisplayName(userName, true), roomName);
  notice->show();
}

void HandleRoomJoin(const std::string& roomName, const std::string& userName, const std::string& department,
                    const std::string& jobTitle, const std::string& firstName, const std::string& lastName,
                    const std::string& email, const std::string& statusWord) {
  TfrmConference* room = FindConferenceWindow(roomName);
  if (!room) {
    if (!SameUserName(userName, CurrentUser.UserName)) return;
    room = new TfrmConference(roomName);
    room->show();
  }
  room->AddJoinLine(DisplayName(userName, true));
  if (room->HasMember(userName)) return;
  TContactRecord member;
  member.UserName = userName;
  member.FirstName = firstName;
  member.LastName = lastName;
  member.Department = department;
  member.JobTitle = jobTitle;
  member.Email = email;
  member.Status = StatusFromText(statusWord);
  room->AddMember(member);
}

void HandleRoomLeave(const std::string& roomName, const std::string& userName) {
  TfrmConference* room = FindConferenceWindow(roomName);
  if (!room) return;
  room->AddLeaveLine(DisplayName(userName, true));
  room->RemoveMember(userName);
}

void ShowRoomMessage(const std::string& roomName, const std::string& userName, const std::string& body) {
  const bool own = SameUserName(userName, CurrentUser.UserName);
  if (!own && SessionHooks.ArchiveConferenceMessage && (!OptionsXML || OptionsXML->Archive.Conference))
    SessionHooks.ArchiveConferenceMessage(userName, roomName, Now(), body);
  TfrmConference* room = FindConferenceWindow(roomName);
  if (!room) return;
  room->AddRoomMessage(DisplayName(userName, false), own, body);
  room->ShowLastMessageTime();
}

// ---- Announcements ----

void OpenAnnouncementWindow(const std::string& receivers) {
  auto* window = new TfrmAnnouncementSend(receivers);
  window->show();
}

void ShowIncomingAnnouncement(bool offline, const std::string& userName, TDateTime dateTime,
                              const std::string& subject, const std::string& fontName, int32_t fontSize,
                              int32_t fontColor, const std::string& fontStyle, const std::string& body) {
  if (!SameUserName(userName, CurrentUser.UserName) && SessionHooks.ArchiveAnnouncement &&
      (!OptionsXML || OptionsXML->Archive.Announcement))
    SessionHooks.ArchiveAnnouncement(userName, CurrentUser.UserName, dateTime, body, subject);
  auto* notice = new TfrmAnnouncementReceive;
  const TDateTimeParts t = DecodeDateTime(dateTime);
  const std::string sent = TwoDigitText(t.Day) + "/" + TwoDigitText(t.Month) + "/" + std::to_string(t.Year) + " " +
                           TwoDigitText(t.Hour) + ":" + TwoDigitText(t.Minute);
  notice->SetHeader(DisplayName(userName, true), sent, offline, subject);
  notice->SetBody(body, fontName, fontSize, fontColor, fontStyle);
  notice->Present(!OptionsXML || OptionsXML->Message.AutoPopUp);
}

// ---- Search ----

void SearchStarted() {
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Started));
}

void AddSearchResult(const std::string& statusWord, const std::string& userName, const std::string& firstName,
                     const std::string& lastName, const std::string& department, const std::string& jobTitle,
                     const std::string& email) {
  if (frmSearchContact)
    frmSearchContact->AddResult(statusWord, userName, firstName, lastName, department, jobTitle, email);
}

void SearchCancelled() {
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Cancelled));
}

void SearchFinished(int32_t count) {
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Finished, count));
}

void SessionEnded() {
  if (frmSearchContact && frmSearchContact->SearchTag() == 1)
    frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Reset));
}

// ---- Profiles ----

void ShowUserProfile(const std::string& userName) {
  if (!SameUserName(userName, CurrentUser.UserName)) {
    if (TfrmUserProfile* open = FindUserProfileWindow(userName)) {
      Restore(open);
      return;
    }
    auto* window = new TfrmUserProfile(userName);
    window->SetUpdating(true);
    window->show();
  }
  if (!SessionSend(BuildGetUserProfileRequest(userName)))
    ShowWarning(QApplication::activeWindow(), msgNotConnected);
}

void ShowUserProfileData(const TUserProfile& profile) {
  if (SameUserName(profile.UserName, CurrentUser.UserName)) {
    if (!frmMyProfile) return;
    frmMyProfile->ShowProfileData(profile);
    Restore(frmMyProfile);
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<TfrmUserProfile*>(w);
    if (window && SameUserName(window->UserName, profile.UserName)) window->ShowProfileData(profile);
  }
}

void PictureChanged(const std::string& userName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<TfrmUserProfile*>(w); window && SameUserName(window->UserName, userName))
      window->LoadContactPicture();
  }
  if (frmMyProfile && SameUserName(userName, CurrentUser.UserName)) frmMyProfile->LoadMyPicture();
}

// ---- Commands ----

void ShowConferenceSelect() {
  if (frmConferenceSelect) Restore(frmConferenceSelect);
}

void ShowSearchContact() {
  if (frmSearchContact) Restore(frmSearchContact);
}

std::string SelectContact(bool showOtherContactPage, const std::string& preselected) {
  TfrmSelectContact dialog(showOtherContactPage, preselected);
  return dialog.exec() == QDialog::Accepted ? dialog.SelectedUser : std::string();
}

namespace {
bool SendOrWarn(QWidget* owner, const std::string& request) {
  if (SessionSend(request)) return true;
  ShowWarning(owner, msgNotConnected);
  return false;
}
}  // namespace

bool RunAddContactDialog(QWidget* owner) {
  TfrmAddContact dialog(owner);
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, BuildAddContactRequest(dialog.Text()));
}

bool RunCreateGroupDialog(QWidget* owner) {
  TfrmCreateNewGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, BuildCreateGroupRequest(dialog.Text()));
}

bool RunRenameGroupDialog(QWidget* owner) {
  TfrmRenameGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted &&
         SendOrWarn(owner, BuildRenameGroupRequest(dialog.GroupID(), dialog.NewName()));
}

bool RunDeleteGroupDialog(QWidget* owner) {
  TfrmDeleteGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, BuildDeleteGroupRequest(dialog.GroupID()));
}

bool RunChangePasswordDialog(QWidget* owner) {
  TfrmChangePassword dialog(owner);
  return dialog.exec() == QDialog::Accepted &&
         SendOrWarn(owner, BuildChangePasswordRequest(dialog.OldPassword(), dialog.NewPassword()));
}

bool RunMyPicturesDialog(QWidget* owner) {
  TfrmMyPictures dialog(SessionHooks.PicturesPath, owner);
  return dialog.exec() == QDialog::Accepted;
}

// ---- Plugging into the main window ----

void PlugSessionWindows(TMainWindowFeatures& features, QMenuBar* menuBar, QMenu* contacts, QMenu* contactActions,
                        std::function<std::string()> contextUser, QWidget* owner,
                        std::function<void(const std::string&)> openChat) {
  CreateSessionWindows();
  SessionHooks.ShowContactActions = [openChat](const TContactRecord& member, const QPoint& pos) {
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string user = member.UserName;
    if (openChat && !SameUserName(user, CurrentUser.UserName))
      menu->addAction("Send an Instant Message", [openChat, user] { openChat(user); });
    menu->addAction("Send an Announcement...", [user] { OpenAnnouncementWindow(user + ";"); });
    menu->addAction("View Profile...", [user] { ShowUserProfile(user); });
    menu->popup(pos);
  };
  features.ShowIncomingAnnouncement = [](bool o, const std::string& u, TDateTime t, const std::string& s,
                                         const std::string& fn, int32_t fs, int32_t fc, const std::string& st,
                                         const std::string& b) { ShowIncomingAnnouncement(o, u, t, s, fn, fs, fc, st, b); };
  features.ShowRoomList = [](const std::vector<TRoomItem>& rooms) { ShowRoomList(rooms); };
  features.ShowRoomMessage = [](const std::string& r, const std::string& u, const std::string& b) {
    ShowRoomMessage(r, u, b);
  };
  features.ShowRoomInvitation = [](const std::string& r, const std::string& u) { ShowRoomInvitation(r, u); };
  features.HandleRoomLeave = [](const std::string& r, const std::string& u) { HandleRoomLeave(r, u); };
  features.HandleRoomJoin = [](const std::string& r, const std::string& u, const std::string& d, const std::string& j,
                               const std::string& f, const std::string& l, const std::string& e,
                               const std::string& s) { HandleRoomJoin(r, u, d, j, f, l, e, s); };
  features.SearchStarted = [] { SearchStarted(); };
  features.SearchCancelled = [] { SearchCancelled(); };
  features.AddSearchResult = [](const std::string& s, const std::string& u, const std::string& f, const std::string& l,
                                const std::string& d, const std::string& j, const std::string& e) {
    AddSearchResult(s, u, f, l, d, j, e);
  };
  features.SearchFinished = [](int32_t n) { SearchFinished(n); };
  features.ShowUserProfileData = [](const TUserProfile& p) { ShowUserProfileData(p); };

  if (menuBar) {
    QMenu* tools = new QMenu("&Tools", owner);
    tools->addAction("&Conference...", owner, [] { ShowConferenceSelect(); });
    tools->addAction("Send an &Announcement...", owner, [] { OpenAnnouncementWindow(""); });
    tools->addAction("&Search Contact...", owner, [] { ShowSearchContact(); });
    tools->addSeparator();
    tools->addAction("View/Change &My Profile...", owner, [] { ShowUserProfile(CurrentUser.UserName); });
    tools->addAction("Change Display &Picture...", owner, [owner] { RunMyPicturesDialog(owner); });
    tools->addAction("Change Pass&word...", owner, [owner] { RunChangePasswordDialog(owner); });
    // Before the Help menu, which stays last.
    QList<QAction*> actions = menuBar->actions();
    menuBar->insertMenu(actions.isEmpty() ? nullptr : actions.back(), tools);
  }
  if (contacts) {
    contacts->addSeparator();
    contacts->addAction("&Add a Contact...", owner, [owner] { RunAddContactDialog(owner); });
    contacts->addAction("View &Profile...", owner, [] {
      const std::string user = SelectContact(true);
      if (!user.empty()) ShowUserProfile(user);
    });
    contacts->addSeparator();
    contacts->addAction("Create a &New Group...", owner, [owner] { RunCreateGroupDialog(owner); });
    contacts->addAction("&Rename Group...", owner, [owner] { RunRenameGroupDialog(owner); });
    contacts->addAction("&Delete Group...", owner, [owner] { RunDeleteGroupDialog(owner); });
  }
  if (contactActions && contextUser) {
    contactActions->addSeparator();
    contactActions->addAction("Send an Announcement...", owner,
                              [contextUser] { OpenAnnouncementWindow(contextUser() + ";"); });
    contactActions->addAction("View Profile...", owner, [contextUser] {
      const std::string user = contextUser();
      if (!user.empty()) ShowUserProfile(user);
    });
  }
}
