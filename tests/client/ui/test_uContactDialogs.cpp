// The contact picker, add-contact and group dialogs and the search window, offscreen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "client/ui/uAddContact.h"
#include "client/ui/uCreateNewGroup.h"
#include "client/ui/uDeleteGroup.h"
#include "client/ui/uRenameGroup.h"
#include "client/ui/uSearchContact.h"
#include "client/ui/uSelectContact.h"
#include "client/ui/uUserProfile.h"
#include "session_test_support.h"

using namespace vyktest;

namespace {
// Sends one KeyPress per character, with key code 0 and the character as its text and no release
// events, so only the widget's text filtering decides what gets entered.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}
}  // namespace

// The first argument adds the page for typing any name, and the second preselects that contact.
// The list is sorted ignoring case: bob, carol, Dave. OK with nothing selected warns.
TEST(SelectContact, PicksAListedContactOrAnyTypedName) {
  FillDirectory();
  MessageBoxRecorder boxes;
  TfrmSelectContact pick(true, "carol");
  pick.show();
  EXPECT_EQ(pick.lvContacts->currentItem()->text(0), "carol");
  EXPECT_EQ(pick.lvContacts->topLevelItem(0)->text(0), "bob");
  EXPECT_EQ(pick.lvContacts->topLevelItem(2)->text(0), "Dave") << "sorted ignoring case";
  SaveScreenshot(&pick, "select_contact");
  pick.lvContacts->clearSelection();
  pick.btnOkClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please select a contact.");
  pick.pcContact->setCurrentWidget(pick.tsOtherContact);
  Type(pick.edtUserName, "eve. _x'9");
  // Traced: "e", "v", "e" are kept; ".", " " and "_" are dropped; "x" is kept; "'" is dropped and
  // "9" is kept, leaving "evex9".
  EXPECT_EQ(pick.edtUserName->text(), "evex9") << "blanks, dots, underscores and apostrophes are not typed";
  SaveScreenshot(&pick, "select_contact_other");
  pick.btnOkClick();
  EXPECT_EQ(pick.result(), QDialog::Accepted);
  EXPECT_EQ(pick.SelectedUser, "evex9");

  // Without the other-contact page only the listed contacts remain, so the tab widget has one
  // page.
  TfrmSelectContact noOther(false, "");
  EXPECT_EQ(noOther.pcContact->count(), 1);
}

// Add Contact drops the apostrophe while typing, refuses a name that is blank after trimming and
// returns the trimmed name. The new-group dialog refuses an empty name and returns the name as
// typed.
TEST(ContactDialogs, AddContactAndNewGroupCheckTheirBox) {
  FillDirectory();
  MessageBoxRecorder boxes;
  TfrmAddContact add;
  add.show();
  Type(add.edtUserName, "o'neil");
  EXPECT_EQ(add.edtUserName->text(), "oneil");
  add.edtUserName->setText("   ");
  add.btnOKClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please enter a valid User Name.");
  add.edtUserName->setText("  eve ");
  SaveScreenshot(&add, "add_contact");
  add.btnOKClick();
  EXPECT_EQ(add.result(), QDialog::Accepted);
  EXPECT_EQ(add.Text(), "eve");

  TfrmCreateNewGroup create;
  create.show();
  create.btnOKClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please enter a valid Group Name.");
  create.edtGroupName->setText("Lunch club");
  SaveScreenshot(&create, "create_group");
  create.btnOKClick();
  EXPECT_EQ(create.Text(), "Lunch club");
}

// Rename lists the directory's two groups with "Team" first; row 1 carries id 9, and the new name
// is trimmed. Delete starts on the first group, id 7. With the group list emptied, both refuse
// with their own text, even though a new name was entered.
TEST(ContactDialogs, RenameAndDeleteChooseAGroupById) {
  FillDirectory();
  MessageBoxRecorder boxes;
  TfrmRenameGroup rename;
  rename.show();
  EXPECT_EQ(rename.cbxGroups->count(), 2);
  EXPECT_EQ(rename.cbxGroups->currentText(), "Team");
  rename.cbxGroups->setCurrentIndex(1);
  rename.btnOKClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please enter a valid Group Name.");
  rename.edtNewGroupName->setText(" Old friends ");
  SaveScreenshot(&rename, "rename_group");
  rename.btnOKClick();
  EXPECT_EQ(rename.result(), QDialog::Accepted);
  EXPECT_EQ(rename.GroupID(), 9);
  EXPECT_EQ(rename.NewName(), "Old friends");

  TfrmDeleteGroup del;
  del.show();
  SaveScreenshot(&del, "delete_group");
  EXPECT_EQ(del.GroupID(), 7);

  // The dialogs made after this point read the empty list, so their combo boxes have nothing to
  // choose.
  ReplaceGroupList({});
  TfrmRenameGroup emptyRename;
  emptyRename.edtNewGroupName->setText("x");
  emptyRename.btnOKClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please select the group you want rename.");
  TfrmDeleteGroup emptyDelete;
  emptyDelete.btnOKClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please select the group you want delete.");
  EXPECT_NE(emptyDelete.result(), QDialog::Accepted);
}

// Each runner opens its dialog modally, lets the callback fill it in and press OK, then sends the
// request and returns true. Rename keeps the first group selected, so its id 7 is sent. With no
// connection the delete runner returns false after the warning.
TEST(ContactDialogs, RunnersSendTheRequestsAndTellWhenNotConnected) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  WhenModal([](QWidget* m) {
    static_cast<TfrmAddContact*>(m)->edtUserName->setText(" eve ");
    static_cast<TfrmAddContact*>(m)->btnOKClick();
  });
  EXPECT_TRUE(RunAddContactDialog(nullptr));
  EXPECT_EQ(sent.Last().RootName(), "addcontact");
  EXPECT_EQ(sent.Last().Attribute("username"), "eve");

  WhenModal([](QWidget* m) {
    auto* r = static_cast<TfrmRenameGroup*>(m);
    r->edtNewGroupName->setText("Core team");
    r->btnOKClick();
  });
  EXPECT_TRUE(RunRenameGroupDialog(nullptr));
  EXPECT_EQ(sent.Last().RootName(), "renamegroup");
  EXPECT_EQ(sent.Last().Attribute("groupid"), "7");
  EXPECT_EQ(sent.Last().Attribute("newgroupname"), "Core team");

  sent.connected = false;
  WhenModal([](QWidget* m) { static_cast<TfrmDeleteGroup*>(m)->btnOKClick(); });
  EXPECT_FALSE(RunDeleteGroupDialog(nullptr));
  EXPECT_EQ(boxes.boxes.back().text, "You are not connected. Please login first.");
}

// A search with only blank conditions warns and sends nothing. Fields are trimmed, and empty ones
// go out as "". SearchStarted turns the button into Cancel, SearchFinished restores it and reports
// the count it carries, and closing clears fields, statuses and results.
TEST(SearchWindow, StatesFollowTheServerAndClosingResets) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  // This creates the session windows, including the global frmSearchContact used below.
  CreateSessionWindows();
  TfrmSearchContact& w = *frmSearchContact;
  w.show();
  EXPECT_EQ(w.StatusPanel0->text(), "Idle");
  w.edtUserName->setText("  ");
  w.btnSearchClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please enter at least one search condition.");
  EXPECT_TRUE(sent.requests.empty());
  w.edtLastName->setText(" Baker ");
  w.edtDepartment->setText("Sales");
  sent.connected = false;
  w.btnSearchClick();
  EXPECT_EQ(boxes.boxes.back().text, "You are not connected. Please login first.");
  sent.connected = true;
  w.btnSearchClick();
  auto m = sent.Last();
  EXPECT_EQ(m.RootName(), "search");
  EXPECT_EQ(m.Attribute("lastname"), "Baker");
  EXPECT_EQ(m.Attribute("department"), "Sales");
  EXPECT_EQ(m.Attribute("username"), "");

  SearchStarted();
  EXPECT_EQ(w.btnSearch->text(), "Cancel");
  EXPECT_EQ(w.StatusPanel0->text(), "Searhing...");
  AddSearchResult(TSearchResult{"AVAILABLE", "bob", "Bob", "Baker", "Sales", "Buyer", "bob@example.com"});
  AddSearchResult(TSearchResult{"OFFLINE", "bobby", "Bobby", "Baker", "Sales", "", ""});
  AddSearchResult(TSearchResult{"AWAY", "babs", "Barbara", "Baker", "Sales", "Head of sales", "babs@example.com"});
  // While a search runs, the button sends CANCELSEARCH instead of a new search, and its text stays
  // Cancel until SearchFinished arrives.
  w.btnSearchClick();
  EXPECT_EQ(sent.Last().RootName(), "CANCELSEARCH");
  SearchFinished(TFinishSearch{3});
  EXPECT_EQ(w.btnSearch->text(), "Search");
  EXPECT_EQ(w.StatusPanel0->text(), "Search Finished");
  EXPECT_EQ(w.StatusPanel1->text(), "Found 3 contact(s).");
  EXPECT_EQ(w.lvSearchResults->topLevelItemCount(), 3);

  // With no current row, Add to Contact List and View Profile each refuse with their own box.
  w.lvSearchResults->clearSelection();
  w.lvSearchResults->setCurrentItem(nullptr);
  w.miAddToContactListClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please select a contact to add.");
  w.miViewProfileClick();
  EXPECT_EQ(boxes.boxes.back().text, "Please select a contact to view profile.");
  w.lvSearchResults->topLevelItem(0)->setCheckState(0, Qt::Checked);
  w.lvSearchResults->topLevelItem(2)->setCheckState(0, Qt::Checked);
  w.lvSearchResults->setCurrentItem(w.lvSearchResults->topLevelItem(1));
  w.resize(700, 420);
  SaveScreenshot(&w, "search_contact");
  // Checked rows, not the current one, make up this request: the two checked names go out as one
  // field, each ended by ";". Add to Contact List then uses only the current row, bobby.
  w.miCheckedUsersClick();
  EXPECT_EQ(sent.Last().RootName(), "addcontact");
  EXPECT_EQ(sent.Last().Attribute("username"), "babs;bob;");
  w.miAddToContactListClick();
  EXPECT_EQ(sent.Last().Attribute("username"), "bobby");

  w.miViewProfileClick();
  EXPECT_EQ(sent.Last().RootName(), "getuserprofile");
  // View Profile sends getuserprofile and opens a profile window that can be found by user name
  // ignoring case.
  TfrmUserProfile* profile = FindUserProfileWindow("BOBBY");
  ASSERT_TRUE(profile);
  profile->close();

  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.edtLastName->text(), "");
  EXPECT_EQ(w.StatusPanel0->text(), "Idle");
  EXPECT_EQ(w.StatusPanel1->text(), "");
  EXPECT_EQ(w.lvSearchResults->topLevelItemCount(), 0);
}

// Ending the session during a search resets the tag to 0, the button and the status, and drops the
// partial results. Once SearchFinished has arrived, a later session end keeps the results.
TEST(SearchWindow, ASessionThatEndsMidSearchResetsTheWindow) {
  FillDirectory();
  CreateSessionWindows();
  frmSearchContact->show();
  SearchStarted();
  AddSearchResult(TSearchResult{"AVAILABLE", "bob", "Bob", "Baker", "Sales", "", ""});
  SessionEnded();
  EXPECT_EQ(frmSearchContact->SearchTag(), 0);
  EXPECT_EQ(frmSearchContact->btnSearch->text(), "Search");
  EXPECT_EQ(frmSearchContact->StatusPanel0->text(), "Idle");
  EXPECT_EQ(frmSearchContact->lvSearchResults->topLevelItemCount(), 0);
  SearchFinished(TFinishSearch{1});
  AddSearchResult(TSearchResult{"AVAILABLE", "bob", "Bob", "Baker", "Sales", "", ""});
  SessionEnded();
  EXPECT_EQ(frmSearchContact->lvSearchResults->topLevelItemCount(), 1) << "finished results stay";
  DestroySessionWindows();
}
