// The session windows of one real client against the real server, with other users on plain
// protocol connections: rooms, invitations, announcements, search, contacts and groups,
// profiles, pictures and the password. Screenshots of each window as the server filled it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

#include "../core/recording_main_window.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uContactLists.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uAnnouncementReceive.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uConference.h"
#include "client/ui/uConferenceSelect.h"
#include "client/ui/uCreateNewGroup.h"
#include "client/ui/uDeleteGroup.h"
#include "client/ui/uInviteReceive.h"
#include "client/ui/uInviteSend.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uMyProfile.h"
#include "client/ui/uRenameGroup.h"
#include "client/ui/uSearchContact.h"
#include "client/ui/uSelectContacts.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uUserProfile.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "session_test_support.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::ChildOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// The main window's side of the server events, as far as these windows need it: the lists
// change, then the session windows are told.
class TSessionMainWindow : public TRecordingMainWindow {
 public:
  // Copies the login's names into the session user. The room text "First alice Last>" is built
  // from those FirstName and LastName values.
  void SetCurrentUser(const TLoginOk& u) override {
    TRecordingMainWindow::SetCurrentUser(u);
    TIMUser me;
    me.UserName = u.UserName, me.Department = u.Department, me.FirstName = u.FirstName, me.LastName = u.LastName,
    me.JobTitle = u.JobTitle, me.Email = u.EMail;
    ClientSession().SetUser(me);
  }
  // The recorders, then the session windows' own registrations and the lists' changes.
  void RegisterWith(TServerDispatcher& d) override {
    // The base recorders register first. The handlers below then keep the global contact and group
    // lists that the tests poll through IsContact, FindContact and GroupList.
    TRecordingMainWindow::RegisterWith(d);
    RegisterRooms(d);
    RegisterAnnouncements(d);
    RegisterSearch(d);
    RegisterProfiles(d);
    d.On<TAddContact>([](TAddContact& m) {
      AddContact(m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail, m.GroupID, m.Status);
    });
    d.On<TCreateGroup>([](TCreateGroup& m) { AddGroup(m.GroupName, m.GroupID); });
    d.On<TRenameGroup>([](TRenameGroup& m) { RenameGroup(m.GroupID, m.NewGroupName); });
    d.On<TDeleteGroup>([](TDeleteGroup& m) { DeleteGroup(m.GroupID); });
    d.On<TSetGroup>([](TSetGroup& m) { SetContactGroupID(m.UserName, m.GroupID); });
  }
};

// Returns the first visible top-level window of type T that passes pred (the default accepts any),
// or null when none does, so callers poll it inside Until.
template <class T>
T* FindWindow(const std::function<bool(T*)>& pred = [](T*) { return true; }) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && pred(t)) return t;
  return nullptr;
}

}  // namespace

class SessionWindowsServer : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    // The three users are registered over plain connections before any login. Each gets the
    // password "secret", which Peer and Login rely on.
    for (const char* user : {"alice", "bob", "carol"}) {
      MessengerClient reg(Port());
      ASSERT_EQ(RootOf(reg.Register(user, "secret")), "registerok");
    }
    // Points picture storage at the fixture's temporary folder.
    SessionHooks.PicturesPath = pictures_.path().toStdString();
    // Smileys is global and outlives each test, so it is loaded only while it is still empty.
    if (Smileys.Count() == 0) Smileys.Load(QString(VYK_CLIENT_RUN_DIR) + "/Smileys");
    CreateSessionWindows();
  }
  void TearDown() override {
    // Logging out first ends the socket thread before the windows it talks to are closed and
    // destroyed. The lists are cleared so the next test starts with no contacts or groups, and the
    // server stops last.
    Logout();
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DestroySessionWindows();
    ClearContactLists();
    ServerTest::TearDown();
  }
  // Logs in; a failed login is reported unless Refused is expected.
  bool Login(const std::string& user, const std::string& password, bool refused = false) {
    // Clears the results of any earlier login so that the wait below reads only this one.
    window_.LoggedIn = 0;
    window_.EndedCodes.clear();
    auto socket = std::make_shared<TdmClientSocket>("127.0.0.1", static_cast<uint16_t>(Port()), "");
    StartClientSocketThread(socket, {user, password, false}, &window_, window_, dispatcher_);
    // Runs the event loop until the login either succeeds or ends with a code.
    window_.RunUntil([&] { return window_.LoggedIn > 0 || !window_.EndedCodes.empty(); });
    // The lists of the login arrive right after it.
    if (window_.LoggedIn == 0) {
      if (refused) return false;
      // Reports the first end code, or -1 if there is none, and the last call the window recorded.
      ADD_FAILURE() << "login of " << user << " ended with code "
                    << (window_.EndedCodes.empty() ? -1 : window_.EndedCodes[0]) << " after "
                    << (window_.Calls.empty() ? std::string() : window_.Calls.back());
      return false;
    }
    // Waits up to 5 s for the contact list but returns true whether or not it came.
    window_.RunUntil([&] { return !window_.Only("ShowContactList").empty(); }, 5s);
    return true;
  }
  void Logout() {
    // Disconnects the socket if a thread is running, then waits up to 30 s for the thread to be
    // gone and flushes its deferred deletes.
    if (auto* t = ClientSocketThread()) t->Socket()->Disconnect();
    window_.RunUntil([] { return ClientSocketThread() == nullptr; }, 30s);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Runs the event loop until pred holds, for at most 20 s.
  bool Until(const std::function<bool()>& pred) { return window_.RunUntil(pred, 20s); }
  // Logs a plain protocol connection in with the password that SetUp registered.
  static MessengerClient Peer(int port, const std::string& user) {
    MessengerClient c(port);
    c.Login(user, "secret");
    return c;
  }

  TSessionMainWindow window_;
  // Declared after window_, so it is constructed after the window it refers to.
  TRecordingDispatcher dispatcher_{window_};
  QTemporaryDir pictures_;
};

TEST_F(SessionWindowsServer, RoomsInvitationsAndTalk) {
  // Bob and carol are logged in before alice, so they are online for her invitations and messages.
  MessengerClient bob = Peer(Port(), "bob");
  MessengerClient carol = Peer(Port(), "carol");
  ASSERT_TRUE(Login("alice", "secret"));

  ShowConferenceSelect();
  frmConferenceSelect->PageControl->setCurrentIndex(1);
  // The spaces around the name do not reach the room, which is then found as "lobby".
  frmConferenceSelect->edtName->setText(" lobby ");
  frmConferenceSelect->edtTitle->setText("Everybody welcome");
  frmConferenceSelect->btnCreateClick();
  ASSERT_TRUE(Until([] { return FindConferenceWindow("lobby") != nullptr; })) << "the server's join opens the room";
  TfrmConference* room = FindConferenceWindow("lobby");

  bob.Send(Build(TJoinRoomRequest{"lobby"}));
  ASSERT_TRUE(Until([&] { return room->HasMember("bob"); }));
  room->SendMemo->setPlainText("Hello bob :)");
  room->SendMemoText();
  // Bob reads until the room message arrives and gets alice's text unchanged, ":)" included.
  EXPECT_EQ(AttrOf(bob.ReadUntil("roommessage"), "body"), "Hello bob :)");
  bob.Send(Build(TRoomMessageRequest{"lobby", "Hi alice!"}));
  ASSERT_TRUE(Until([&] { return room->rvReceive->toPlainText().contains("Hi alice!"); }));
  EXPECT_TRUE(room->rvReceive->toPlainText().contains("First alice Last> Hello bob"));

  // The handler is queued before the menu click opens the invite dialog, and runs inside that
  // modal dialog.
  vyktest::WhenModal([](QWidget* m) {
    auto* invite = qobject_cast<TfrmInviteSend*>(m);
    ASSERT_TRUE(invite);
    invite->edtContacts->setText("carol;");
    vyktest::SaveScreenshot(invite, "server_invite_send");
    invite->btnOkClick();
  });
  room->miInviteContactsClick();
  // Carol's reads skip anything until the invitation.
  const std::string invitation = carol.ReadUntil("invitetoroom");
  EXPECT_EQ(AttrOf(invitation, "roomname"), "lobby");
  EXPECT_EQ(AttrOf(invitation, "username"), "alice");
  carol.Send(Build(TJoinRoomRequest{"lobby"}));
  ASSERT_TRUE(Until([&] { return room->HasMember("carol"); }));
  carol.Send(Build(TRoomMessageRequest{"lobby", "Thanks for the invitation"}));
  ASSERT_TRUE(Until([&] { return room->rvReceive->toPlainText().contains("Thanks for the invitation"); }));
  room->resize(560, 380);
  vyktest::SaveScreenshot(room, "server_conference_room");

  // Carol invites alice into a room of her own; the notice joins it.
  carol.Send(Build(TCreateRoomRequest{"design", "[None]", true}));
  // Carol waits for her own join so that the room exists before she invites alice.
  carol.ReadUntil("joinroom");
  carol.Send(Build(TInviteToRoomRequest{"design", "alice;"}));
  ASSERT_TRUE(Until([] { return FindWindow<TfrmInviteReceive>() != nullptr; }));
  TfrmInviteReceive* notice = FindWindow<TfrmInviteReceive>();
  EXPECT_EQ(notice->ChannelPanel->text(), "design");
  vyktest::SaveScreenshot(notice, "server_invite_receive");
  // Clicking Yes on the notice joins the room, and the server's join then opens its window.
  notice->YesButtonClick();
  ASSERT_TRUE(Until([] { return FindConferenceWindow("design") != nullptr; }));
  EXPECT_TRUE(FindConferenceWindow("design")->HasMember("alice"));

  // The room list shows both rooms.
  ShowConferenceSelect();
  // Refresh asks the server again; the list then holds lobby and design.
  frmConferenceSelect->btnRefreshClick();
  ASSERT_TRUE(Until([] { return frmConferenceSelect->lvRooms->topLevelItemCount() == 2; }));
  vyktest::SaveScreenshot(frmConferenceSelect, "server_conference_select");
  frmConferenceSelect->hide();

  // Closing the room window makes alice leave, and bob sees her go.
  room->close();
  const std::string left = bob.ReadUntil("leaveroom");
  EXPECT_EQ(AttrOf(left, "username"), "alice");
}

TEST_F(SessionWindowsServer, AnnouncementsToADepartmentAndBack) {
  MessengerClient bob = Peer(Port(), "bob");
  ASSERT_TRUE(Login("alice", "secret"));
  OpenAnnouncementWindow("_Default*;");
  TfrmAnnouncementSend* compose = FindWindow<TfrmAnnouncementSend>();
  ASSERT_TRUE(compose);
  compose->edtSubject->setText("Fire drill");
  compose->SendMemo->setPlainText("At 11 o'clock.\nPlease leave by the stairs.");
  compose->resize(420, 340);
  vyktest::SaveScreenshot(compose, "server_announcement_send");
  // btnSendClick returns true once the announcement has been sent.
  ASSERT_TRUE(compose->btnSendClick());
  const std::string got = bob.ReadUntil("announcement");
  EXPECT_EQ(AttrOf(got, "username"), "alice");
  EXPECT_EQ(AttrOf(got, "subject"), "Fire drill");

  // Bob answers alice alone, with a formatted body that ends in a smiley.
  bob.Send(Build(TAnnouncementRequest{"alice;", true, "Re: Fire drill", {"Arial", 11, 0x8000, "B", "Understood :D"}}));
  ASSERT_TRUE(Until([] {
    return FindWindow<TfrmAnnouncementReceive>(
               [](auto* w) { return w->lblSubject->text() == "Re: Fire drill"; }) != nullptr;
  }));
  TfrmAnnouncementReceive* notice =
      FindWindow<TfrmAnnouncementReceive>([](auto* w) { return w->lblSubject->text() == "Re: Fire drill"; });
  EXPECT_EQ(notice->lblFrom->text(), "bob");
  EXPECT_TRUE(notice->rvReceive->toPlainText().startsWith("Understood"));
  notice->resize(420, 280);
  vyktest::SaveScreenshot(notice, "server_announcement_receive");
}

TEST_F(SessionWindowsServer, SearchAddAContactAndUseAGroup) {
  MessengerClient bob = Peer(Port(), "bob");
  ASSERT_TRUE(Login("alice", "secret"));
  ShowSearchContact();
  frmSearchContact->edtFirstName->setText("first");
  // Every registered user's first name is "First <user>", as the profile check below shows, so
  // "first" finds all three, alice included.
  frmSearchContact->btnSearchClick();
  ASSERT_TRUE(Until([] { return frmSearchContact->StatusPanel0->text() == "Search Finished"; }));
  EXPECT_EQ(frmSearchContact->StatusPanel1->text(), "Found 3 contact(s).");
  ASSERT_EQ(frmSearchContact->lvSearchResults->topLevelItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* row = frmSearchContact->lvSearchResults->topLevelItem(i);
    // Alice is left unchecked, so the checked-users action adds only bob and carol.
    if (row->text(0) != "alice") row->setCheckState(0, Qt::Checked);
  }
  frmSearchContact->resize(700, 400);
  vyktest::SaveScreenshot(frmSearchContact, "server_search_contact");
  frmSearchContact->miCheckedUsersClick();
  ASSERT_TRUE(Until([] { return IsContact("bob") && IsContact("carol"); }));

  vyktest::WhenModal([](QWidget* m) {
    auto* d = qobject_cast<TfrmCreateNewGroup*>(m);
    ASSERT_TRUE(d);
    d->edtGroupName->setText("Fire wardens");
    d->btnOKClick();
  });
  // The dialog runs modally and the queued handler fills it in. The group arrives only with the
  // server's answer, which is why the list is polled.
  ASSERT_TRUE(RunCreateGroupDialog(nullptr));
  ASSERT_TRUE(Until([] { return !GroupList.empty(); }));
  const int32_t groupId = GroupList[0].GroupID;
  // Bob's group is set with a direct request; the answer's handler updates his GroupID.
  SendRequest(Build(TSetGroup{"bob", groupId}));
  ASSERT_TRUE(Until([] { return FindContact("bob")->GroupID != 0; }));

  // The group picks its members as receivers of an announcement.
  OpenAnnouncementWindow("x;");
  TfrmAnnouncementSend* compose = FindWindow<TfrmAnnouncementSend>();
  ASSERT_TRUE(compose);
  vyktest::WhenModal([](QWidget* m) {
    auto* s = qobject_cast<TfrmSelectContacts*>(m);
    ASSERT_TRUE(s);
    s->lvGroups->item(0)->setCheckState(Qt::Checked);
    s->PageControl->setCurrentIndex(1);
    vyktest::SaveScreenshot(s, "server_select_contacts_group");
    s->accept();
  });
  compose->tbtnToClick();
  EXPECT_EQ(compose->edtReceivers->text(), "bob;");
  compose->edtSubject->setText("Wardens");
  compose->SendMemo->setPlainText("Meet at the door.");
  ASSERT_TRUE(compose->btnSendClick());
  EXPECT_EQ(AttrOf(bob.ReadUntil("announcement"), "subject"), "Wardens");

  vyktest::WhenModal([](QWidget* m) {
    auto* d = qobject_cast<TfrmRenameGroup*>(m);
    ASSERT_TRUE(d);
    d->edtNewGroupName->setText("Wardens");
    vyktest::SaveScreenshot(d, "server_rename_group");
    d->btnOKClick();
  });
  // Renaming and then deleting both change GroupList only when the server answers. After the
  // delete, bob's GroupID is back to 0.
  ASSERT_TRUE(RunRenameGroupDialog(nullptr));
  ASSERT_TRUE(Until([] { return !GroupList.empty() && GroupList[0].Name == "Wardens"; }));
  vyktest::WhenModal([](QWidget* m) { qobject_cast<TfrmDeleteGroup*>(m)->btnOKClick(); });
  ASSERT_TRUE(RunDeleteGroupDialog(nullptr));
  ASSERT_TRUE(Until([] { return GroupList.empty(); }));
  EXPECT_EQ(FindContact("bob")->GroupID, 0);
}

TEST_F(SessionWindowsServer, ProfilesAndPicturesTravelBetweenUsers) {
  MessengerClient bob = Peer(Port(), "bob");
  // Bob adds alice before she logs in.
  bob.Send(Build(TAddContactRequest{"alice"}));
  bob.ReadUntil("addcontact");
  ASSERT_TRUE(Login("alice", "secret"));
  SendRequest(Build(TAddContactRequest{"bob"}));
  ASSERT_TRUE(Until([] { return IsContact("bob"); }));

  // Bob's profile, then bob changes it and alice updates the view.
  ShowUserProfile("bob");
  TfrmUserProfile* view = FindUserProfileWindow("bob");
  ASSERT_TRUE(view);
  // Update is enabled once the profile has arrived. An empty company is shown as "n/a".
  ASSERT_TRUE(Until([&] { return view->btnUpdate->isEnabled(); }));
  EXPECT_EQ(view->Pages.FirstEdit->text(), "First bob");
  EXPECT_EQ(view->Pages.BCompanyEdit->text(), "n/a");
  TProfileFields bobs;
  bobs.FirstName = "Robert";
  bobs.LastName = "Baker";
  bobs.Email = "bob@example.org";
  bobs.Gender = "M";
  bobs.BusinessCompany = "Example Ltd";
  bobs.BusinessWeb = "www.example.org";
  bobs.Notes = "Fire warden,\r\nsecond floor";
  bob.Send(Build(TUpdateMyProfileRequest{bobs}));
  bob.Drain();
  // Alice's view does not follow bob's change by itself; Update asks the server again.
  view->btnUpdateClick();
  ASSERT_TRUE(Until([&] { return view->Pages.FirstEdit->text() == "Robert"; }));
  // The wire value "M" is shown as "Male", and the CR LF in the notes becomes a single newline.
  EXPECT_EQ(view->Pages.GenderEdit->text(), "Male");
  EXPECT_EQ(view->Pages.NotesMemo->toPlainText(), "Fire warden,\nsecond floor");
  view->Pages.PageControl->setCurrentIndex(1);
  vyktest::SaveScreenshot(view, "server_user_profile");

  // Alice edits her own profile; bob reads it.
  ShowUserProfile("alice");
  ASSERT_TRUE(Until([] { return frmMyProfile->isVisible(); }));
  frmMyProfile->Pages.LastEdit->setText("Archer");
  frmMyProfile->Pages.GenderComboBox->setCurrentIndex(2);
  frmMyProfile->Pages.BTitleEdit->setText("Head of safety");
  vyktest::SaveScreenshot(frmMyProfile, "server_my_profile");
  // Bob has alice as a contact, so her saved profile reaches him as an updatecontact.
  ASSERT_TRUE(frmMyProfile->btnOKClick());
  EXPECT_EQ(AttrOf(bob.ReadUntil("updatecontact"), "lastname"), "Archer");
  bob.Send(Build(TGetUserProfileRequest{"alice"}));
  const std::string profile = bob.ReadUntil("userprofile");
  EXPECT_NE(profile.find("Archer"), std::string::npos);
  EXPECT_NE(profile.find("Head of safety"), std::string::npos);

  // Alice sets a picture; bob is told and reads it.
  QImage photo(160, 120, QImage::Format_RGB32);
  photo.fill(QColor(30, 90, 200));
  // The picture file sits outside the pictures folder and is chosen by browsing.
  const QString file = pictures_.filePath("../alice-photo.png");
  ASSERT_TRUE(photo.save(file));
  TfrmMyPictures chooser(SessionHooks.PicturesPath);
  chooser.show();
  chooser.BrowseFile(file);
  vyktest::SaveScreenshot(&chooser, "server_my_pictures");
  ASSERT_TRUE(chooser.SendChoice());
  EXPECT_EQ(AttrOf(bob.ReadUntil("pictureupdated"), "username"), "alice");
  bob.Send(Build(TGetPictureRequest{"alice"}));
  const std::string picture = bob.ReadUntil("picture");
  // The sent picture comes back as a PictureSize square. Its middle stays mostly blue.
  QImage received = DecodePicture(DecodeBase64(ChildOf(picture, "picturedata")));
  EXPECT_EQ(received.size(), QSize(PictureSize, PictureSize));
  EXPECT_GT(qBlue(received.pixel(50, 50)), 150);

  // Bob sets a picture; alice's list and bob's open profile window show it.
  QImage green(PictureSize, PictureSize, QImage::Format_RGB32);
  green.fill(QColor(40, 180, 60));
  bob.Send(Build(TUpdatePictureRequest{false, EncodeBase64(EncodeJpeg(green, 90))}));
  // Bob's new picture is stored on his contact entry, and the open profile window's first page
  // shows it.
  ASSERT_TRUE(Until([] { return FindContact("bob")->Picture.has_value(); }));
  view->Pages.PageControl->setCurrentIndex(0);
  QImage shown = view->Pages.imgPicture->pixmap().toImage();
  EXPECT_GT(qGreen(shown.pixel(50, 50)), 150);
  vyktest::SaveScreenshot(view, "server_user_profile_picture");
}

TEST_F(SessionWindowsServer, ChangedPasswordLogsIn) {
  ASSERT_TRUE(Login("alice", "secret"));
  vyktest::WhenModal([](QWidget* m) {
    auto* d = qobject_cast<TfrmChangePassword*>(m);
    ASSERT_TRUE(d);
    d->OldPasswordEdit->setText("secret");
    d->NewPasswordEdit->setText("N3w-pass");
    d->NewPassword2Edit->setText("N3w-pass");
    vyktest::SaveScreenshot(d, "server_change_password");
    d->OkButtonClick();
  });
  ASSERT_TRUE(RunChangePasswordDialog(nullptr));
  ASSERT_TRUE(Until([&] {
    for (const auto& popup : window_.Only("ShowPopup"))
      if (popup.find("Your password successfully changed.") != std::string::npos) return true;
    return false;
  }));
  // After the change, the old password is refused with crLoginRefused and the new one logs in. A
  // logout runs between attempts so that each login starts without a thread.
  Logout();
  EXPECT_FALSE(Login("alice", "secret", true));
  EXPECT_EQ(window_.EndedCodes, std::vector<int>{crLoginRefused});
  Logout();
  EXPECT_TRUE(Login("alice", "N3w-pass"));
}
