// The main window's server-event handlers with the real contact tree and chat windows,
// offscreen: presence moves one row and keeps the view's state, menus remember the contact by
// name, messages open and fill chat windows, nudges shake them.
#include "client/ui/uMainEvents.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/ui/uMyProfile.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/ui/uMessage.h"
#include "client/ui/uSmileyView.h"
#include "client/ui/uSubContactList.h"
#include "ui_test_support.h"

namespace {

TContactRecord Contact(const std::string& user, int status, const std::string& first, const std::string& last,
                       const std::string& dept, int group, const std::string& job = "") {
  TContactRecord c;
  c.UserName = user;
  c.Status = status;
  c.FirstName = first;
  c.LastName = last;
  c.Department = dept;
  c.GroupID = group;
  c.JobTitle = job;
  c.NoPicture = true;
  return c;
}

class MainEvents : public ::testing::Test {
 protected:
  // Setup order matters: options and the stored expanded node come before the tree exists, the
  // session user and lists before the contacts are shown, and the Display callbacks are replaced
  // before SetOwnStatus so that its own status display is already counted once.
  void SetUp() override {
    Smileys.Load(VYK_CLIENT_RUN_DIR "/Smileys");
    OptionsXML = std::make_unique<TOptionsXML>(dir_.path().toStdString() + "/", dir_.path().toStdString() + "/");
    // Seeds the view state, so only the Online header starts open and Offline starts closed.
    OptionsXML->General.ExpandedNodes = "ONF#Online";
    TIMUser me;
    me.UserName = "me";
    me.FirstName = "Mia";
    me.LastName = "Example";
    ClientSession().SetUser(me);
    ReplaceDepartmentList({{nkDepartment, "Sales", "", true}, {nkDepartment, "IT", "", true}});
    ReplaceGroupList({{nkGroup, 1, "Team"}, {nkGroup, 2, "Lunch"}});
    // bob and frank start at status 0 and the other three under Online, so bob's later move to
    // AWAY makes that header read "Online (4)".
    ReplaceContactList({Contact("bob", 0, "Bob", "Builder", "IT", 1, "Engineer"),
                        Contact("carol", 1, "Carol", "Singer", "Sales", 0, "Sales Lead"),
                        Contact("dave", 2, "Dave", "Diver", "IT", 2), Contact("erin", 3, "Erin", "", "Sales", 0),
                        Contact("frank", 0, "", "", "IT", 1)});
    window_.resize(260, 420);
    auto* layout = new QVBoxLayout(&window_);
    tree_ = new TfrmSubContactList(&window_);
    layout->addWidget(tree_);
    events_ = std::make_unique<TMainEvents>(tree_);
    // The callbacks only count or record, so tests can check what the handlers asked the main
    // window to do.
    events_->Display.Disconnect = [this] { ++disconnects_; };
    events_->Display.ShowOwnStatus = [this] { ++ownStatusShown_; };
    events_->Display.ShowTrayStatus = [this](int status) { tray_ = status; };
    window_.show();
    events_->SetOwnStatus("AVAILABLE", "I am available");
    events_->ShowContactList();
  }
  // Chat windows are top-level rather than children of window_, so they are collected and deleted
  // here before the handler object and the global lists go away, leaving the next test an empty
  // session.
  void TearDown() override {
    QList<QPointer<TfrmMessage>> chats;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<TfrmMessage*>(w)) chats.append(m);
    // A window already closed and destroyed leaves a null QPointer, and deleting null does
    // nothing.
    for (const QPointer<TfrmMessage>& m : chats) delete m.data();
    events_.reset();
    ClearContactLists();
    OptionsXML.reset();
    ClientSession().SetUser(TIMUser{});
  }
  // A top-level header row; under status grouping row 0 is Online and row 1 is Offline.
  QModelIndex Header(int row) const { return tree_->Model->index(row, 0); }

  QTemporaryDir dir_;
  QWidget window_;
  TfrmSubContactList* tree_ = nullptr;
  std::unique_ptr<TMainEvents> events_;
  int disconnects_ = 0;
  int ownStatusShown_ = 0;
  int tray_ = -1;
};

TEST_F(MainEvents, PresenceMovesOneRowAndTheViewKeepsItsState) {
  QTreeView* view = tree_->vdtContact;
  EXPECT_TRUE(view->isExpanded(Header(0)));   // "Online" from the stored option
  EXPECT_FALSE(view->isExpanded(Header(1)));  // "Offline"
  view->expand(Header(1));
  view->setCurrentIndex(tree_->Model->IndexOfContact("bob"));
  vyktest::SaveScreenshot(&window_, "contact_tree_by_status");
  // Counting resets proves the status change moved a single row instead of rebuilding the model.
  QSignalSpy resets(tree_->Model, &QAbstractItemModel::modelReset);

  // The upper-case name still finds bob, as the focus check below shows.
  events_->UpdateContactStatus(TStatus{"BOB", "AWAY", "back at 3"});
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(tree_->FocusedUserName(), "bob");  // the selection went with the row
  EXPECT_EQ(view->currentIndex().parent().row(), 0);
  EXPECT_TRUE(view->isExpanded(Header(1)));
  EXPECT_EQ(tree_->Model->CaptionAt(Header(0)), "Online (4)");
  // The caption joins first and last name, job title in brackets and the status message after a
  // dash.
  EXPECT_EQ(tree_->Model->CaptionAt(view->currentIndex()), "Bob Builder (Engineer) - back at 3");

  // Another grouping and back: the headers the user opened stay open.
  tree_->SetSortContactsBy(scByDepartment);
  view->expand(tree_->Model->IndexOfKey("DEP#Sales"));
  tree_->SetSortContactsBy(scByStatus);
  EXPECT_TRUE(view->isExpanded(Header(0)));
  EXPECT_TRUE(view->isExpanded(Header(1)));
  EXPECT_EQ(tree_->FocusedUserName(), "bob");
  tree_->SetSortContactsBy(scByDepartment);
  EXPECT_TRUE(view->isExpanded(tree_->Model->IndexOfKey("DEP#Sales")));
  EXPECT_FALSE(view->isExpanded(tree_->Model->IndexOfKey("DEP#IT")));
  // Keys are listed in the order the headers were opened, across groupings.
  EXPECT_EQ(tree_->ExpandedNodes(), "ONF#Online,ONF#Offline,DEP#Sales");

  // A click on a header's icon closes it; another opens it again.
  const QRect offline = view->visualRect(Header(1));
  // Eight pixels in from the header's left edge lands on its icon, which toggles the header.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(offline.left() + 8, offline.center().y()));
  EXPECT_FALSE(view->isExpanded(Header(1)));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(offline.left() + 8, offline.center().y()));
  EXPECT_TRUE(view->isExpanded(Header(1)));

  // "singer" matches Carol's last name in lower case, giving one hit under an open Found header;
  // clearing restores the department view as it was.
  tree_->miedtSearch->setText("singer");
  EXPECT_EQ(tree_->Model->CaptionAt(Header(0)), "Found (1)");
  EXPECT_TRUE(view->isExpanded(Header(0)));
  vyktest::SaveScreenshot(&window_, "contact_tree_search");
  tree_->miedtSearch->clear();
  EXPECT_TRUE(view->isExpanded(tree_->Model->IndexOfKey("DEP#Sales")));
}

TEST_F(MainEvents, OwnStatusShowsOrEndsTheSession) {
  EXPECT_EQ(CurrentUser().Status, "AVAILABLE");
  EXPECT_EQ(CurrentUser().StatusMessage, "I am available");
  // Own status words are upper-cased and the message is replaced, here by an empty one; BUSY maps
  // to tray value 2, and this display is the second one after setup's.
  events_->UpdateContactStatus(TStatus{"ME", "busy", ""});  // the own word is taken in any case
  EXPECT_EQ(CurrentUser().Status, "BUSY");
  EXPECT_EQ(CurrentUser().StatusMessage, "");
  EXPECT_EQ(tray_, 2);
  EXPECT_EQ(ownStatusShown_, 2);
  // Going OFFLINE for the own user disconnects and sets tray 0 but leaves the stored status at
  // BUSY.
  events_->UpdateContactStatus(TStatus{"me", "OFFLINE", "bye"});
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(tray_, 0);
  EXPECT_EQ(CurrentUser().Status, "BUSY");
  events_->UpdateContactStatus(TStatus{"carol", "available", ""});  // a contact's word is taken as received
  EXPECT_EQ(FindContact("carol")->Status, 0);
}

TEST_F(MainEvents, MenusRememberTheContactByName) {
  tree_->vdtContact->expandAll();
  const QRect bobRect = tree_->vdtContact->visualRect(tree_->Model->IndexOfContact("bob"));
  // The menu stores the user name, not the row, so later moves cannot change whom it acts on.
  tree_->ContextPopup(bobRect.center(), false);
  ASSERT_EQ(tree_->ContextUserName(), "bob");
  // The tree changes while the menu is open: bob's row moves, another takes its place.
  events_->UpdateContactStatus(TStatus{"bob", "AVAILABLE", ""});
  events_->UpdateContactStatus(TStatus{"carol", "OFFLINE", ""});
  QSignalSpy moves(tree_, &TfrmSubContactList::MoveContactToGroup);
  emit tree_->miMoveToGroup->aboutToShow();
  QList<QAction*> items = tree_->miMoveToGroup->actions();
  // bob is in Team, so the menu offers only the other group, then removal.
  ASSERT_EQ(items.size(), 3);  // Lunch, separator, Remove From Group
  EXPECT_EQ(items[0]->text(), "Lunch");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "Remove From Group");
  items[0]->trigger();
  ASSERT_EQ(moves.count(), 1);
  EXPECT_EQ(moves[0][0].toString(), "bob");
  EXPECT_EQ(moves[0][1].toInt(), 2);

  struct Case {
    const char* user;
    std::vector<std::string> captions;
  } cases[] = {{"carol", {"Team", "Lunch"}}, {"dave", {"Team", "Remove From Group"}}, {"nobody", {}}};
  for (const Case& c : cases) {
    std::vector<std::string> captions;
    for (const TMoveToGroupChoice& m : MoveToGroupChoices(c.user)) captions.push_back(m.Caption);
    EXPECT_EQ(captions, c.captions) << c.user;
  }
  // Group receivers are user names each followed by ";"; id 0 stands for the ungrouped contacts, a
  // department becomes one wildcard entry, and the Online header yields none.
  EXPECT_EQ(HeaderAnnouncementReceivers(nkGroup, "Team", 1), "bob;frank;");
  EXPECT_EQ(HeaderAnnouncementReceivers(nkGroup, OtherContactsGroupName, 0), "carol;erin;");
  EXPECT_EQ(HeaderAnnouncementReceivers(nkDepartment, "IT", 0), "IT*;");
  EXPECT_EQ(HeaderAnnouncementReceivers(nkOnline, "Online", 0), "");
}

TEST_F(MainEvents, MessagesOpenAndFillChatWindowsAndNudgesShake) {
  const TDateTime t = EncodeDateTime(2026, 5, 6, 14, 30, 0);
  // A sender not in the list opens a window marked OFFLINE, titled with the raw name; a nudge word
  // inside other text does not shake it.
  events_->ShowIncomingMessage(TMessage{"stranger", t, false, {"DejaVu Sans", 10, 0x000000FF, "", "hello? #nudge# ok"}});
  TfrmMessage* w = FindMessageWindow("STRANGER");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Status, "OFFLINE");
  EXPECT_EQ(w->windowTitle(), "stranger - Message");
  EXPECT_FALSE(w->property("vykShaking").toBool());

  events_->ShowIncomingMessage(TMessage{"bob", t, true, {"DejaVu Sans", 12, 0x00008000, "BU", "are you there?"}});
  TfrmMessage* bob = FindMessageWindow("bob");
  ASSERT_TRUE(bob);
  EXPECT_NE(bob, w);
  EXPECT_EQ(bob->windowTitle(), "Bob Builder (bob) - Message");
  // A message that is exactly NudgeText reuses bob's window, adds a second message and starts
  // shaking, which must stop within ten seconds.
  events_->ShowIncomingMessage(TMessage{"bob", t, false, {"DejaVu Sans", 10, 0x00FF00FF, "", NudgeText}});
  EXPECT_EQ(FindMessageWindow("bob"), bob);
  EXPECT_EQ(bob->Messages.size(), 2u);
  EXPECT_TRUE(bob->property("vykShaking").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bob->property("vykShaking").toBool(); }, 10000));

  // Presence reaches the open window.
  EXPECT_TRUE(bob->dckStatus->isVisible());
  events_->UpdateContactStatus(TStatus{"bob", "AVAILABLE", ""});
  EXPECT_FALSE(bob->dckStatus->isVisible());

  // Lookup ignores case, so "Bob" returns the open window.
  EXPECT_EQ(events_->OpenMessageWindow("Bob"), bob);
  bob->close();
  // Processing events lets the close take effect before the window is looked up again.
  QApplication::processEvents();
  EXPECT_EQ(FindMessageWindow("bob"), nullptr);
}

TEST_F(MainEvents, PicturesGroupsAndContactFiles) {
  // Bad base64 must not throw.
  EXPECT_NO_THROW(ReceivePicture(TPicture{"bob", false, "***not base64***"}));
  ReceivePicture(TPicture{"dave", true, ""});
  EXPECT_TRUE(FindContact("dave")->NoPicture);
  // The own picture is decoded into the session user.
  ReceivePicture(TPicture{"me", false, EncodeBase64("JPEG")});
  EXPECT_EQ(CurrentUser().Picture, "JPEG");

  tree_->SetSortContactsBy(scByGroup);
  tree_->AddGroup(TCreateGroup{"Book Club", 7});
  // The capitalised name still finds erin, giving Book Club one member.
  tree_->SetGroup(TSetGroup{"Erin", 7});
  EXPECT_EQ(tree_->Model->CaptionAt(tree_->Model->IndexOfKey("GRP#Book Club")), "Book Club (1)");
  // Deleting Team moves bob and frank to Other Contacts beside carol, so three.
  tree_->DeleteGroup(TDeleteGroup{1});
  EXPECT_EQ(tree_->Model->CaptionAt(tree_->Model->IndexOfKey("GRP#Other Contacts")), "Other Contacts (3)");
  // A non-numeric group id drops only this record; gina then makes Book Club two, and removing
  // carol leaves Other Contacts two.
  EXPECT_NO_THROW(events_->AddContactRecord(TAddContact{"hal", "Hal", "H", "IT", "", "", "7x", "BUSY"}));  // dropped alone
  EXPECT_FALSE(IsContact("hal"));
  events_->AddContactRecord(TAddContact{"gina", "Gina", "G", "IT", "", "", "7", "BUSY"});
  events_->RemoveContactRecord(TRemoveContact{"carol"});
  EXPECT_EQ(tree_->Model->CaptionAt(tree_->Model->IndexOfKey("GRP#Book Club")), "Book Club (2)");
  EXPECT_EQ(tree_->Model->CaptionAt(tree_->Model->IndexOfKey("GRP#Other Contacts")), "Other Contacts (2)");
  tree_->vdtContact->expandAll();
  vyktest::SaveScreenshot(&window_, "contact_tree_by_group");

  // The recorder captures message boxes instead of showing them.
  vyktest::MessageBoxRecorder boxes;
  const std::string file = dir_.path().toStdString() + "/list.vkl";
  events_->SaveContacts(file);
  EXPECT_TRUE(boxes.boxes.empty());
  events_->ImportContacts(file);  // no connection: the requests are dropped
  EXPECT_TRUE(boxes.boxes.empty());
  // A missing import file and a save into a missing folder each raise one box, in that order, the
  // second captioned "Error".
  events_->ImportContacts(dir_.path().toStdString() + "/missing.vkl");
  events_->SaveContacts(dir_.path().toStdString() + "/no/dir/list.vkl");
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, msgInvalidContactListFile);
  EXPECT_EQ(boxes.boxes[1].text, msgSaveContactListFailed);
  EXPECT_EQ(boxes.boxes[1].caption, "Error");
}

}  // namespace
