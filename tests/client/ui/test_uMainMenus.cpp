// The main window's menus against the real server, on Xvfb: every item enabled as the table
// says offline and connected, a contact deleted from the actions menu, status changes and
// custom statuses, the search box keeping the tree's state, the menus a chat window shares (also
// once that chat is gone), the chat toolbar's voice buttons, the header menu's announcement for
// groups of one name; and the program itself closed on a desktop with no tray. Screenshots of
// every menu.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QPointer>
#include <QTest>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "client/core/uContactLists.h"
#include "client/core/uContactTreeModel.h"
#include "client/core/uMainCommands.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "client/ui/uAbout.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uLogin.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uVoiceMessageWindow.h"
#include "client_folder.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "ui_test_support.h"

namespace {

using vyktest::MessageBoxRecorder;
using vyktest::WaitFor;
using vyktest::WhenModal;

// Registers the user over a raw connection of its own, always with the password "secret" that
// Login types later, and fails the test unless the server's reply has the root registerok.
void RegisterUser(int port, const std::string& user, const std::string& first, const std::string& last) {
  vyktest::MessengerClient c(port);
  c.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
  ASSERT_EQ(vyktest::RootOf(c.ReadUntil("registerok")), "registerok");
}

// A picture of the screen round the window and the open menu (and its open sub-menu).
void ShotMenu(QWidget* window, QMenu* menu, const QPoint& at, const QString& name, QMenu* sub = nullptr) {
  // Pops the menu at a global point and waits until it shows. If a sub-menu is given, making it
  // the active action lets Qt open it; that wait is up to 3000 ms and never fails the test, so a
  // sub-menu that stays shut is just left out of the picture. The grab takes the whole screen
  // (window id 0) because menus are top-level windows of their own, and not children of the main
  // window.
  menu->popup(at);
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  if (sub) {
    menu->setActiveAction(sub->menuAction());
    WaitFor([&] { return sub->isVisible(); }, 3000);
  }
  QApplication::processEvents();
  // The shot covers the frame and the open menus together, whatever sides the menus opened on.
  QRect r = window->frameGeometry().united(menu->geometry());
  if (sub && sub->isVisible()) r = r.united(sub->geometry());
  // Pads the shot by 8 px on every side, so a 280 by 460 rectangle at 40,40 becomes 296 by 476 at
  // 32,32.
  r.adjust(-8, -8, 8, 8);
  QDir().mkpath(VYK_SCREENSHOT_DIR);
  QGuiApplication::primaryScreen()
      ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
      .save(QString(VYK_SCREENSHOT_DIR) + "/" + name + ".png", "PNG");
  // Both menus are hidden again, so the next menu of a test opens from a clean state.
  if (sub) sub->hide();
  menu->hide();
  QApplication::processEvents();
}

// Drops a menu of the bar as a click on its title would.
void ShotBarMenu(QMainWindow* window, QMenu* menu, const QString& name, QMenu* sub = nullptr) {
  // actionGeometry is in the bar's own coordinates. The bottom-left of the title, mapped to the
  // screen, is where a click on that title drops its menu.
  const QRect title = window->menuBar()->actionGeometry(menu->menuAction());
  ShotMenu(window, menu, window->menuBar()->mapToGlobal(title.bottomLeft()), name, sub);
}

// Returns the first visible top-level widget of type T, or nullptr when there is none. It finds
// windows that open without being modal. If several are visible, which one comes back follows the
// order of topLevelWidgets.
template <class T>
T* TopWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

struct ClientFolder : vyktest::ClientFolder {
  ClientFolder() : vyktest::ClientFolder("vykcli-menus") {}
  void WriteSharedConfig(int port, const std::function<void(TOptionsXML&)>& more = {}) const {
    SaveSharedConfig([&](TOptionsXML& o) {
      o.Network.ServerAddress = "127.0.0.1";
      o.Network.ServerPort = port;
      o.Network.LocalPort = vyktest::FreePort();
      o.Network.PreferSecureConnection = true;
      o.MainWindow.Left = 40;
      o.MainWindow.Top = 40;
      o.MainWindow.Width = 280;
      o.MainWindow.Height = 460;
      if (more) more(o);
    });
  }
};

// Fixture with one real server and one client window per test. SetUp prepares the client
// environment, then starts the server, then writes a configuration with the server's port, which
// only exists once the server runs. TearDown destroys the window before the server stops.
class MainMenus : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    client_.Environment();
    StartServer();
    client_.WriteSharedConfig(Port());
  }
  void TearDown() override {
    window_.reset();
    ServerTest::TearDown();
  }
  // The window is created with the client folder. The test fails unless the window gets its
  // instance and becomes visible.
  void StartClient() {
    window_ = std::make_unique<TfrmMain>(TfrmMain::TStartOptions{client_.app, 60000});
    ASSERT_TRUE(window_->InstanceAcquired());
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible(); }));
  }
  // The handler for the login dialog is set up first; only then is WM_MAIN_LOGIN posted to the
  // window. The handler chooses login rather than registration, types the user with "secret" and
  // presses OK. The test then waits until the window reports it is connected.
  void Login(const std::string& user) {
    WhenModal<TfrmLogin>([=](TfrmLogin* dlg) {
      dlg->rbtLogin->setChecked(true);
      dlg->edtUserName->setText(QString::fromStdString(user));
      dlg->edtPassword->setText("secret");
      dlg->btnOkClick();
    });
    QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); })) << "no login";
  }
  // Alice with bob and carol as contacts and two groups of her own.
  void AliceWithContacts() {
    RegisterUser(Port(), "alice", "Alice", "Archer");
    RegisterUser(Port(), "bob", "Bob", "Baker");
    RegisterUser(Port(), "carol", "Carol", "Chen");
    // Draining the connection before it closes lets the server take all four requests before the
    // client under test logs in as alice.
    vyktest::MessengerClient a(Port());
    a.Login("alice", "secret");
    a.Send(Build(TAddContactRequest{"bob"}));
    a.Send(Build(TAddContactRequest{"carol"}));
    a.Send(Build(TCreateGroupRequest{"Team"}));
    a.Send(Build(TCreateGroupRequest{"Friends & Family"}));
    a.Drain();
  }
  // Valid only after StartClient has made the window.
  TMainMenus& Menus() { return *window_->Menus; }
  // A missing name is recorded as a failure, but the test goes on and nullptr is returned.
  QAction* Item(const char* name) {
    QAction* a = Menus().Item(name);
    EXPECT_TRUE(a) << name;
    return a;
  }
  // Every rule of MainMenuItems must name an existing item. Its enabled state must match
  // MenuItemEnabled for the given connection state, with the third argument false. The first
  // missing item stops the test.
  void ExpectEnabledAsTheTable(bool connected) {
    for (const TMenuItemRule& rule : MainMenuItems()) {
      QAction* a = Menus().Item(rule.Name);
      ASSERT_TRUE(a) << rule.Name;
      EXPECT_EQ(a->isEnabled(), MenuItemEnabled(rule, connected, false)) << rule.Name << " connected " << connected;
    }
  }
  // Expands the whole tree first, so the contact's row is laid out and has a real rectangle. The
  // point returned is in viewport coordinates, so callers map it through viewport() to get a
  // screen position.
  QPoint ContactPoint(const std::string& user) {
    TfrmSubContactList* tree = window_->frmSubContactList;
    tree->vdtContact->expandAll();
    return tree->vdtContact->visualRect(tree->Model->IndexOfContact(user)).center();
  }

  ClientFolder client_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainMenus, EnabledItemsAndEveryMenuOfferedToTheUser) {
  AliceWithContacts();
  StartClient();
  // Before login, every item must follow the table's offline column.
  ExpectEnabledAsTheTable(false);
  // All five menus fit on the bar: none hides behind an overflow button.
  EXPECT_GE(window_->menuBar()->width(), window_->menuBar()->sizeHint().width());
  ShotBarMenu(window_.get(), Menus().miMessenger, "menu_messenger_offline");
  Login("alice");
  ExpectEnabledAsTheTable(true);
  // Two contacts and two groups, as AliceWithContacts made them. The tree is then waited for
  // separately, because it can fill after the lists.
  ASSERT_TRUE(WaitFor([&] { return ContactList.size() == 2 && GroupList.size() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return window_->frmSubContactList->Model->IndexOfContact("carol").isValid(); }));

  ShotBarMenu(window_.get(), Menus().miMessenger, "menu_messenger", Menus().pmStatus);
  ShotBarMenu(window_.get(), Menus().miContacts, "menu_contacts", Menus().Item("miGroups")->menu());
  ShotBarMenu(window_.get(), Menus().miContacts, "menu_contacts_sort", Menus().Item("miSortContacts")->menu());
  ShotBarMenu(window_.get(), Menus().miActions, "menu_actions", Menus().miActionOther);
  ShotBarMenu(window_.get(), Menus().miTools, "menu_tools");
  ShotBarMenu(window_.get(), Menus().miHelp, "menu_help");
  // Filled before the shot, so the custom-status sub-menu shows its entries.
  Menus().FillCustomStatusMenu();
  ShotMenu(window_.get(), Menus().pmStatus, window_->tbtnStatus->mapToGlobal(window_->tbtnStatus->rect().bottomLeft()),
           "menu_status_custom", Menus().miCustomStatus);
  // The tray menu is popped just to the right of the window, so both appear in one shot.
  ShotMenu(window_.get(), Menus().pmTray, window_->geometry().topRight() + QPoint(10, 40), "menu_tray",
           Menus().pmStatus);

  TfrmSubContactList* tree = window_->frmSubContactList;
  const QPoint carol = ContactPoint("carol");
  // Here ContextPopup is called with false and the test pops pmActions itself through ShotMenu.
  // Further down, the call with true waits for the menu to become visible.
  tree->ContextPopup(carol, false);
  ASSERT_EQ(tree->ContextUserName(), "carol");
  ShotMenu(window_.get(), tree->pmActions, tree->vdtContact->viewport()->mapToGlobal(carol), "menu_contact_actions",
           tree->miMoveToGroup);
  // Row 0 at the top level is a header node, not a contact.
  const QPoint header = tree->vdtContact->visualRect(tree->Model->index(0, 0)).center();
  tree->ContextPopup(header, false);
  ShotMenu(window_.get(), tree->pmRootActions, tree->vdtContact->viewport()->mapToGlobal(header), "menu_header");

  // A room's member: the same menu without the items that change the contact list.
  TContactRecord member;
  member.UserName = "bob";
  // A record holding only a user name is enough. The menu must hide Delete and Move to Group, and
  // must address bob.
  Menus().ShowContactActionsForMember(member, window_->geometry().center());
  ASSERT_TRUE(WaitFor([&] { return tree->pmActions->isVisible(); }));
  EXPECT_FALSE(Item("miDelete")->isVisible());
  EXPECT_FALSE(Item("miMoveToGroup")->isVisible());
  EXPECT_EQ(Menus().ActionsUser(), "bob");
  tree->pmActions->hide();
  // Opening the menu again on a contact of the list brings Delete back, so hiding items for a room
  // member does not carry over.
  tree->ContextPopup(carol, true);
  ASSERT_TRUE(WaitFor([&] { return tree->pmActions->isVisible(); }));
  EXPECT_TRUE(Item("miDelete")->isVisible());
  EXPECT_EQ(Menus().ActionsUser(), "carol");
  tree->pmActions->hide();
}

TEST_F(MainMenus, DeleteFromTheActionsMenuRemovesTheContactFromTheTree) {
  AliceWithContacts();
  StartClient();
  Login("alice");
  TfrmSubContactList* tree = window_->frmSubContactList;
  ASSERT_TRUE(WaitFor([&] { return tree->Model->IndexOfContact("bob").isValid(); }));
  // The recorder notes every message box and answers it with the value of answer.
  MessageBoxRecorder boxes;
  // Answered No: nothing leaves.
  boxes.answer = QMessageBox::No;
  tree->ContextPopup(ContactPoint("bob"), false);
  Item("miDelete")->trigger();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Confirmation");
  EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to remove this contact?");
  boxes.answer = QMessageBox::Yes;
  tree->ContextPopup(ContactPoint("bob"), false);
  Item("miDelete")->trigger();
  // The removal is waited for, not expected at once. Then bob must be gone from both the tree and
  // the contact list, while carol stays.
  ASSERT_TRUE(WaitFor([&] { return !tree->Model->IndexOfContact("bob").isValid(); }));
  EXPECT_FALSE(FindContact("bob"));
  EXPECT_TRUE(tree->Model->IndexOfContact("carol").isValid());
  // Two boxes in all: one for each trigger, the No and the Yes.
  EXPECT_EQ(boxes.boxes.size(), 2u);
  // Set back to the configured size before the screenshot.
  window_->resize(280, 460);
  vyktest::SaveScreenshot(window_.get(), "main_window_contact_deleted");
}

TEST_F(MainMenus, StatusItemsAndCustomStatuses) {
  RegisterUser(Port(), "dora", "Dora", "Dunn");
  StartClient();
  Login("dora");
  // Busy with the message dialog cancelled: Busy all the same, with no message.
  OptionsXML->Status.AskMessage = true;
  WhenModal<TfrmEnterStatusMessage>([](TfrmEnterStatusMessage* dlg) {
    EXPECT_EQ(dlg->edtMessage->text(), "I am busy now");
    dlg->reject();
  });
  Item("miBusy")->trigger();
  ASSERT_TRUE(WaitFor([&] { return CurrentUser().Status == "BUSY"; }));
  EXPECT_EQ(CurrentUser().StatusMessage, "");
  EXPECT_EQ(window_->tbtnStatus->text(), "Busy");

  // A malformed stored entry is skipped; the others keep their order and tags.
  OptionsXML->Status.CustomStatus = "BUSY,Do not disturb;junk;HAPPY,x;AWAY,Out to lunch;";
  Menus().FillCustomStatusMenu();
  QList<QAction*> items = Menus().miCustomStatus->actions();
  ASSERT_EQ(items.size(), 4);  // Add Custom Status, separator, two statuses
  EXPECT_EQ(items[2]->text(), "Busy - Do not disturb");
  EXPECT_EQ(items[3]->text(), "Away - Out to lunch");
  EXPECT_EQ(items[2]->data().toInt(), 10);
  EXPECT_EQ(items[3]->data().toInt(), 11);
  // The custom status is applied straight away, although AskMessage is still on.
  items[3]->trigger();  // no dialog for a custom status
  ASSERT_TRUE(WaitFor([&] { return CurrentUser().Status == "AWAY"; }));
  EXPECT_EQ(CurrentUser().StatusMessage, "Out to lunch");
  // Opening again rebuilds the list, never doubling it.
  Menus().FillCustomStatusMenu();
  EXPECT_EQ(Menus().miCustomStatus->actions().size(), 4);
}

TEST_F(MainMenus, SearchKeepsAndRestoresTheTreeState) {
  AliceWithContacts();
  StartClient();
  Login("alice");
  TfrmSubContactList* tree = window_->frmSubContactList;
  TContactTreeModel& model = *tree->Model;
  ASSERT_TRUE(WaitFor([&] { return model.IndexOfContact("carol").isValid(); }));
  // Offline open, Online closed, carol selected.
  tree->vdtContact->collapseAll();
  tree->vdtContact->expand(model.IndexOfKey(TreeNodeKey(nkOffline, "Offline")));
  tree->vdtContact->setCurrentIndex(model.IndexOfContact("carol"));
  const std::string expanded = model.ExpandedNodes(), selected = model.SelectedKey();
  ASSERT_EQ(selected, "CNT#carol");

  // Two edits in a row, the second narrowing the first. Of bob and carol, only bob matches "bo",
  // so the single result header reads "Found (1)".
  window_->edtFind->setText("b");
  window_->edtFind->setText("bo");
  ASSERT_TRUE(model.IsSearching());
  EXPECT_EQ(model.CaptionAt(model.index(0, 0)), "Found (1)");
  // Choosing bob during the search must not replace the saved selection. After the search is
  // cleared, the selected key is carol's again.
  tree->vdtContact->setCurrentIndex(model.IndexOfContact("bob"));
  window_->resize(280, 460);
  vyktest::SaveScreenshot(window_.get(), "main_window_search");
  window_->edtFind->clear();
  EXPECT_FALSE(model.IsSearching());
  EXPECT_EQ(model.ExpandedNodes(), expanded);
  EXPECT_EQ(model.SelectedKey(), selected);
  EXPECT_TRUE(tree->vdtContact->isExpanded(model.IndexOfKey(TreeNodeKey(nkOffline, "Offline"))));
  EXPECT_FALSE(tree->vdtContact->isExpanded(model.IndexOfKey(TreeNodeKey(nkOnline, "Online"))));
}

TEST_F(MainMenus, ChatWindowsShowTheMainMenusForTheirContact) {
  AliceWithContacts();
  StartClient();
  Login("alice");
  TfrmMessage* chat = window_->Events().OpenMessageWindow("bob");
  ASSERT_TRUE(chat);
  ASSERT_TRUE(WaitFor([&] { return chat->isVisible(); }));
  // The last three titles of the chat's bar must be the very QAction objects of the main menus:
  // Actions, Tools and Help. So the menus are shared, not copied.
  QList<QAction*> bar = chat->menuBar()->actions();
  ASSERT_GE(bar.size(), 6);
  EXPECT_EQ(bar[bar.size() - 3], Menus().miActions->menuAction());
  EXPECT_EQ(bar[bar.size() - 2], Menus().miTools->menuAction());
  EXPECT_EQ(bar[bar.size() - 1], Menus().miHelp->menuAction());

  // Kept, to show later that the chat's Keep on Top leaves the main window's setting alone.
  const bool mainOnTop = OptionsXML->Other.KeepOnTop;
  // Opened in the active chat window, the menus are that window's.
  ASSERT_TRUE(WaitFor([&] {
    // Activation is asked for again on every poll, until Qt reports the chat as the active window.
    chat->activateWindow();
    return QApplication::activeWindow() == chat;
  }));
  chat->resize(460, 380);
  ShotBarMenu(chat, Menus().miActions, "chat_menu_actions", Menus().miActionOther);
  EXPECT_FALSE(Item("miActionSendMessage")->isVisible());
  ShotBarMenu(chat, Menus().miTools, "chat_menu_tools");
  EXPECT_EQ(Menus().CommandChat(), chat);
  EXPECT_FALSE(Item("miArchiveBrowser")->isVisible());
  EXPECT_FALSE(Item("miToolsKeepOnTop")->isChecked());
  // In the chat's context, Keep on Top sets the chat's flag, its window hint and the Message
  // option. The main window's option and flags stay as they were.
  Item("miToolsKeepOnTop")->trigger();
  EXPECT_TRUE(chat->KeepOnTop);
  EXPECT_TRUE(chat->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(OptionsXML->Message.KeepOnTop);
  EXPECT_EQ(OptionsXML->Other.KeepOnTop, mainOnTop);
  EXPECT_FALSE(window_->windowFlags() & Qt::WindowStaysOnTopHint);
  // Preparing the menus for the chat again reads its new state back into the check mark.
  Menus().PrepareFor(chat);
  EXPECT_TRUE(Item("miToolsKeepOnTop")->isChecked());

  // Back in the main window: its own items and its own Keep on Top.
  Menus().PrepareFor(window_.get());
  EXPECT_TRUE(Item("miActionSendMessage")->isVisible());
  EXPECT_FALSE(Item("miToolsKeepOnTop")->isChecked());
  Item("miToolsKeepOnTop")->trigger();
  EXPECT_TRUE(OptionsXML->Other.KeepOnTop);
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window_->isVisible());
  chat->close();
}

// "Send an Announcement..." on a group header addresses the members shown under that header:
// two groups named Team each get their own, and a real group named "Other Contacts" stays apart
// from the header of the contacts in no group.
TEST_F(MainMenus, HeaderAnnouncementAddressesTheGroupOfItsHeader) {
  // Each user is registered with the user name as first name and "Tester" as last name.
  for (const char* user : {"alice", "bob", "carol", "dave", "erin"}) RegisterUser(Port(), user, user, "Tester");
  {
    vyktest::MessengerClient a(Port());
    a.Login("alice", "secret");
    for (const char* user : {"bob", "carol", "dave", "erin"}) a.Send(Build(TAddContactRequest{user}));
    std::vector<int32_t> ids;
    // Two groups with the same name "Team", and a real group named "Other Contacts". The ids are
    // read back in creation order, so ids[0] and ids[1] are the two Teams.
    for (const char* name : {"Team", "Team", "Other Contacts"}) {
      a.Send(Build(TCreateGroupRequest{name}));
      ids.push_back(std::stoi(vyktest::AttrOf(a.ReadUntil("creategroup"), "groupid")));
    }
    // bob goes to the first Team, carol to the second, and dave to the real "Other Contacts". erin
    // stays in no group.
    a.Send(Build(TSetGroup{"bob", ids[0]}));
    a.Send(Build(TSetGroup{"carol", ids[1]}));
    a.Send(Build(TSetGroup{"dave", ids[2]}));
    a.Drain();
  }
  StartClient();
  Login("alice");
  ASSERT_TRUE(WaitFor([&] { return FindContact("erin") && ContactList.size() == 4 && GroupList.size() == 3; }));
  TfrmSubContactList* tree = window_->frmSubContactList;
  TContactTreeModel& model = *tree->Model;
  // Sorted by group there are four headers: two Teams, the real "Other Contacts", and the header
  // for contacts in no group.
  model.SetSortContactsBy(scByGroup);
  tree->vdtContact->expandAll();
  ASSERT_EQ(model.rowCount(), 4);
  std::set<std::string> addressed;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex header = model.index(row, 0);
    SCOPED_TRACE(model.CaptionAt(header));
    std::string shown;
    // What the header shows, as "user;" per child row. For example, a header with only bob gives
    // "bob;".
    for (int r = 0; r < model.rowCount(header); ++r) shown += model.UserNameAt(model.index(r, 0, header)) + ";";
    // The context menu is prepared on the header itself before Send an Announcement is triggered.
    tree->ContextPopup(tree->vdtContact->visualRect(header).center(), false);
    Item("miAnnouncement")->trigger();
    TfrmAnnouncementSend* announcement = nullptr;
    // The announcement window is not modal, so it is looked for among the visible top-level
    // windows for up to 5000 ms.
    ASSERT_TRUE(WaitFor([&] { return (announcement = TopWindow<TfrmAnnouncementSend>()) != nullptr; }, 5000));
    EXPECT_EQ(announcement->edtReceivers->text().toStdString(), shown);
    addressed.insert(shown);
    if (row == model.rowCount() - 1) {
      window_->resize(280, 460);
      vyktest::SaveScreenshot(window_.get(), "main_window_groups_of_one_name");
      vyktest::SaveScreenshot(announcement, "header_announcement");
    }
    announcement->close();
    // Delivers pending deferred deletions before the next header's window is looked for.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Four different receiver lists prove that each header addressed only its own members.
  EXPECT_EQ(addressed, (std::set<std::string>{"bob;", "carol;", "dave;", "erin;"}));
}

// The chat window's toolbar has every button enabled; Voice Chat and Voice Message open their
// windows for the chat's contact.
TEST_F(MainMenus, ChatToolbarOpensTheVoiceWindows) {
  AliceWithContacts();
  StartClient();
  Login("alice");
  // This session's list, not one a test before left behind.
  ASSERT_TRUE(WaitFor([&] { return FindContact("bob") && FindContact("bob")->LastName == "Baker"; }));
  TfrmMessage* chat = window_->Events().OpenMessageWindow("bob");
  ASSERT_TRUE(chat);
  ASSERT_TRUE(WaitFor([&] { return chat->isVisible(); }));
  // The toolbar shows only when its menu item is checked.
  chat->miToolbar->setChecked(true);
  chat->resize(620, 380);
  // The buttons are keyed by their text; separators are skipped.
  std::map<QString, QAction*> buttons;
  for (QAction* a : chat->tbxToolbar->actions())
    if (!a->isSeparator()) buttons[a->text()] = a;
  for (const char* name : {"E-Mail", "File", "Screenshot", "Voice Chat", "Voice Message", "Video", "Remote Desktop"}) {
    ASSERT_TRUE(buttons.count(name)) << name;
    EXPECT_TRUE(buttons[name]->isEnabled()) << name;
  }
  vyktest::SaveScreenshot(chat, "chat_toolbar");

  buttons["Voice Chat"]->trigger();
  TfrmVoiceChatSend* call = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (call = TopWindow<TfrmVoiceChatSend>()) != nullptr; }, 5000));
  EXPECT_EQ(call->Send().UserName, "bob");
  // The title has the form "First Last (user) - Voice Chat", built from the contact's names.
  EXPECT_EQ(call->windowTitle(), "Bob Baker (bob) - Voice Chat");
  vyktest::SaveScreenshot(call, "chat_toolbar_voice_chat");
  buttons["Voice Message"]->trigger();
  TfrmVoiceMessageSend* message = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (message = TopWindow<TfrmVoiceMessageSend>()) != nullptr; }, 5000));
  EXPECT_EQ(message->UserName, "bob");
  vyktest::SaveScreenshot(message, "chat_toolbar_voice_message");
  call->close();
  message->close();
  chat->close();
}

// Actions opened in a chat window that was closed afterwards (chat windows delete themselves):
// Help > About and a click on the own picture open over the main window.
TEST_F(MainMenus, CommandsAfterTheChatTheyWereOpenedInIsClosed) {
  AliceWithContacts();
  StartClient();
  Login("alice");
  // Opens a chat with bob, makes it active and drops its Actions menu, so the menus take the chat
  // as their command window. It then triggers Close from the chat's first bar menu. The QPointer
  // turns null once the chat is deleted; deferred deletions are delivered on every poll, so that
  // can happen while the test waits.
  auto actionsInAClosedChat = [&] {
    QPointer<TfrmMessage> chat = window_->Events().OpenMessageWindow("bob");
    ASSERT_TRUE(chat);
    ASSERT_TRUE(WaitFor([&] {
      chat->activateWindow();
      return QApplication::activeWindow() == chat;
    }));
    ShotBarMenu(chat, Menus().miActions, "chat_menu_actions_then_closed");
    ASSERT_EQ(Menus().CommandChat(), chat.data());
    QAction* close = nullptr;
    for (QAction* a : chat->menuBar()->actions().front()->menu()->actions())
      if (a->text() == "Close") close = a;
    ASSERT_TRUE(close);
    close->trigger();
    ASSERT_TRUE(WaitFor([&] {
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return chat.isNull();
    }));
  };

  actionsInAClosedChat();
  // Once the chat is gone, the menus no longer point to it.
  EXPECT_EQ(Menus().CommandChat(), nullptr);
  QWidget* owner = nullptr;
  // The About box must take the main window as its parent, not the deleted chat.
  WhenModal<TfrmAbout>([&](TfrmAbout* about) {
    owner = about->parentWidget();
    vyktest::SaveScreenshot(about, "about_box_after_closed_chat");
    about->accept();
  });
  Item("miAbout")->trigger();
  EXPECT_EQ(owner, window_.get());

  // The same again, so that the click on the own picture also follows a chat that has since been
  // deleted.
  actionsInAClosedChat();
  owner = nullptr;
  WhenModal<TfrmMyPictures>([&](TfrmMyPictures* pictures) {
    owner = pictures->parentWidget();
    pictures->reject();
  });
  QTest::mouseClick(window_->imgMyPicture, Qt::LeftButton);
  EXPECT_EQ(owner, window_.get());
}

TEST_F(MainMenus, MinimisedStartWithoutATrayShowsTheWindowMinimised) {
  // The test needs a desktop with no tray, as bare Xvfb is.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "bare Xvfb has no tray";
  client_.WriteSharedConfig(Port(), [](TOptionsXML& o) { o.Other.StartMinimized = true; });
  StartClient();
  // With no tray icon to restore it from, a minimised start still shows the window, minimised.
  EXPECT_TRUE(window_->isMinimized());
}

// ---- The program ----

// The first line a command prints.
std::string FirstLine(const std::string& command) {
  std::string line;
  if (FILE* out = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    if (fgets(buffer, sizeof buffer, out)) line = buffer;
    pclose(out);
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The visible window of a process whose title begins with Title; 0 when there is none.
unsigned long WindowOf(pid_t pid, const std::string& title) {
  std::string ids;
  if (FILE* out = popen(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").c_str(), "r")) {
    unsigned long id = 0;
    while (fscanf(out, "%lu", &id) == 1)
      if (FirstLine("xdotool getwindowname " + std::to_string(id)).rfind(title, 0) == 0) {
        pclose(out);
        return id;
      }
    pclose(out);
  }
  return 0;
}

}  // namespace

// Last: Xlib's macros (None, Status, Bool) would clash with the names above.
#include <X11/Xlib.h>

namespace {

// What the title bar's close button makes the window manager send.
void SendDeleteWindow(unsigned long window) {
  // Opens its own display connection, separate from Qt's.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  // A WM_PROTOCOLS client message in 32-bit format, with WM_DELETE_WINDOW in its first word. This
  // is the same message the close button of the title bar sends.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  // Flushed before the display closes, so the event leaves the client.
  XFlush(d);
  XCloseDisplay(d);
}

// Starts the real program as a child process, closes its main window the way a window manager
// would, and confirms the close. With no tray to live in, the program must then exit with status
// 0.
TEST(Program, ClosedOnADesktopWithoutATrayEnds) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "bare Xvfb has no tray";
  ClientFolder folder;
  // The configuration sets only a free local port.
  folder.SaveSharedConfig([](TOptionsXML& o) { o.Network.LocalPort = vyktest::FreePort(); });
  const std::string program = folder.app + "vykcli";
  const pid_t pid = fork();
  if (pid == 0) {
    folder.Environment();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves the child without running the test framework's
    // exit code.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  unsigned long main = 0;
  // The main window is found by the beginning of its title.
  ASSERT_TRUE(WaitFor([&] { return (main = WindowOf(pid, "Varnolt")) != 0; }));
  SendDeleteWindow(main);
  // Closing asks first, as Exit does (the box takes the keyboard); Yes ends the program.
  ASSERT_TRUE(WaitFor([&] { return FirstLine("xdotool getwindowfocus getwindowname").rfind("Confirmation", 0) == 0; }));
  QGuiApplication::primaryScreen()->grabWindow(0, 380, 60, 520, 540).save(
      QString(VYK_SCREENSHOT_DIR) + "/program_close_without_tray.png", "PNG");
  // Return presses the box's default button, which per the comment above is Yes.
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  int status = -1;
  // Polled without blocking. If the program never ends, it is killed and reaped before the
  // assertion fails, so no process outlives the test.
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the client still runs with no window and no tray icon";
  // A normal exit with status 0, not a signal or a crash.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
