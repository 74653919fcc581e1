// The contact tree model: groupings, ordering, search, kept tree state and one-row updates.
// Qt's model tester watches every model in these tests and aborts on an inconsistent signal.
#include "client/core/uContactTreeModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Builds a record with only the fields these tests read. The defaults give no department, group 0
// and empty first and last names; group 0 lands under "Other Contacts" when grouping by group.
TContactRecord Contact(const std::string& user, int status, const std::string& dept = "", int group = 0,
                       const std::string& first = "", const std::string& last = "") {
  TContactRecord c;
  c.UserName = user;
  c.Status = status;
  c.Department = dept;
  c.GroupID = group;
  c.FirstName = first;
  c.LastName = last;
  return c;
}

// The tree in display order: headers by caption, contacts indented by two blanks.
std::vector<std::string> Dump(const TContactTreeModel& m) {
  std::vector<std::string> out;
  // Walks two levels only: top-level rows are headers and their children are contacts. A header
  // with no children still yields its caption line, which the empty-list case below relies on.
  for (int h = 0; h < m.rowCount(); ++h) {
    QModelIndex hi = m.index(h, 0);
    out.push_back(m.CaptionAt(hi));
    // Contacts are dumped by user name, not caption, so the expected lines do not depend on the
    // view mode.
    for (int r = 0; r < m.rowCount(hi); ++r) out.push_back("  " + m.UserNameAt(m.index(r, 0, hi)));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Every test starts from the same shared lists: three departments, three groups and five contacts.
// One of them, "ghost", names a department and a group that no record holds. The lists outlive
// each test, so SetUp and TearDown clear them to keep tests apart.
class ContactTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearContactLists();
    ReplaceDepartmentList({{nkDepartment, "Sales", "", true}, {nkDepartment, "it", "", false},
                           {nkDepartment, "Empty", "", false}});
    ReplaceGroupList({{nkGroup, 1, "Work"}, {nkGroup, 2, "friends"}, {nkGroup, 3, "Zoo"}});
    ReplaceContactList({Contact("zed", 1, "Sales", 1), Contact("bea", 0, "it", 0, "Bea", "Smith"),
                        Contact("Adam", 3, "it", 1), Contact("Bob", 0, "Sales", 2),
                        Contact("ghost", 2, "Gone", 42)});
    // The model is built only after the lists are filled. Its default grouping is by status, as
    // the first test's headers show.
    model_.Rebuild();
  }
  void TearDown() override { ClearContactLists(); }

  TContactTreeModel model_;
  // Declared after model_, so it is constructed after the model and destroyed before it. Fatal
  // mode stops the test at the first inconsistent signal.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Statuses 1, 2 and 3 count as online and 0 as offline, so zed, ghost and Adam are online and bea
// and Bob are offline. Names sort with case folded: Adam < ghost < zed, and bea < Bob. Both status
// headers stay even when the lists are empty.
TEST_F(ContactTree, ByStatusOnlineFirstThenNamesWithLettersFolded) {
  EXPECT_EQ(Dump(model_), (Lines{"Online (3)", "  Adam", "  ghost", "  zed", "Offline (2)", "  bea", "  Bob"}));
  ClearContactLists();
  model_.Rebuild();
  EXPECT_EQ(Dump(model_), (Lines{"Online (0)", "Offline (0)"}));
}

TEST_F(ContactTree, ByDepartmentShowsOnlyDepartmentsWithContacts) {
  // Department headers sort by folded caption: Gone < it < Sales. In Sales, zed (status 1) comes
  // before Bob (status 0), so status ranks above name. "Empty" has no contacts and gets no header.
  model_.SetSortContactsBy(scByDepartment);
  // "Gone" is in no department record: its contact still shows, under a header of its own.
  EXPECT_EQ(Dump(model_), (Lines{"Gone (1)", "  ghost", "it (2)", "  Adam", "  bea", "Sales (2)", "  zed", "  Bob"}));
}

TEST_F(ContactTree, ByGroupShowsEmptyGroupsAndOtherContacts) {
  // Unlike departments, groups keep a header with no members ("Zoo (0)"). Header order is by
  // folded caption: friends < Other Contacts < Work < Zoo. Inside Other Contacts, ghost (status 2)
  // precedes bea (status 0) even though b sorts before g.
  model_.SetSortContactsBy(scByGroup);
  // Group 42 is unknown: its contact is filed with those of no group. Online sorts first.
  EXPECT_EQ(Dump(model_), (Lines{"friends (1)", "  Bob", "Other Contacts (2)", "  ghost", "  bea", "Work (2)",
                                 "  Adam", "  zed", "Zoo (0)"}));
  // Once group 1 is gone, its members Adam and zed fall into Other Contacts, making four. The
  // three online ones come first by name, then offline bea.
  DeleteGroup(1);
  model_.Rebuild();
  EXPECT_EQ(Dump(model_), (Lines{"friends (1)", "  Bob", "Other Contacts (4)", "  Adam", "  ghost", "  zed",
                                 "  bea", "Zoo (0)"}));
}

TEST_F(ContactTree, SearchFiltersWhateverTheGrouping) {
  // Each pass ends with an empty search, so the grouping set at the start of the next pass is in
  // effect until the search text replaces the tree with the single "Found" header.
  for (int mode : {scByStatus, scByDepartment, scByGroup}) {
    model_.SetSortContactsBy(mode);
    // Blanks around the text are trimmed and case is ignored. "smith" matches only bea's last
    // name.
    model_.SetSearchText("  smith ");
    EXPECT_EQ(Dump(model_), (Lines{"Found (1)", "  bea"})) << mode;
    // The Found header is shown expanded.
    EXPECT_TRUE(model_.IsExpanded(model_.index(0, 0)));
    model_.SetSearchText("bea SMITH");  // first name, blank, last name
    EXPECT_EQ(Dump(model_), (Lines{"Found (1)", "  bea"}));
    model_.SetSearchText("SALES");  // department
    // Results keep the status-then-name order: online zed before offline Bob.
    EXPECT_EQ(Dump(model_), (Lines{"Found (2)", "  zed", "  Bob"}));
    model_.SetSearchText("nobody");
    // With no match, the Found header still shows, with a count of 0.
    EXPECT_EQ(Dump(model_), (Lines{"Found (0)"}));
    model_.SetSearchText("");
  }
  // Clearing the search restores the grouping of the last pass, scByGroup, whose first header is
  // friends.
  EXPECT_EQ(Dump(model_)[0], "friends (1)");
}

// A status change of one contact must move its row rather than reset the model. Persistent indexes
// held by a view then stay valid.
TEST_F(ContactTree, PresenceChangeMovesOneRowWithoutReset) {
  QPersistentModelIndex bea = model_.IndexOfContact("bea");
  QSignalSpy resets(&model_, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy moves(&model_, &QAbstractItemModel::rowsMoved);

  // The user name is given in upper case and still finds bea. The status word AVAILABLE puts bea
  // online.
  SetContactStatus("BEA", "AVAILABLE", "at lunch");
  model_.RefreshContact("BEA");
  // bea now sorts among the online contacts, between Adam and ghost, and Offline drops to one.
  EXPECT_EQ(Dump(model_), (Lines{"Online (4)", "  Adam", "  bea", "  ghost", "  zed", "Offline (1)", "  Bob"}));
  ASSERT_TRUE(bea.isValid());  // the view's selection and current index follow the row
  EXPECT_EQ(model_.UserNameAt(bea), "bea");
  EXPECT_EQ(bea.parent().row(), 0);
  // CaptionAt gives the display caption, here full name, job title and status message. The empty
  // job title shows as n/a.
  EXPECT_EQ(model_.CaptionAt(bea), "Bea Smith (n/a) - at lunch");

  // Inside one header: the row moves up or down to its place.
  SetContactStatus("zed", "OFFLINE", "");
  // zed goes offline, moving to the Offline header, then busy, moving back to Online: two moves
  // across headers.
  model_.RefreshContact("zed");
  SetContactStatus("zed", "BUSY", "");
  model_.RefreshContact("zed");
  // Changing the grouping is a reset. resets2 is created after it, so it counts only later
  // changes.
  model_.SetSortContactsBy(scByGroup);
  QSignalSpy resets2(&model_, &QAbstractItemModel::modelAboutToBeReset);
  SetContactStatus("Adam", "OFFLINE", "");
  // Adam, now offline, stays in the Work header but drops below the still-online zed.
  model_.RefreshContact("Adam");
  EXPECT_EQ(Dump(model_)[5], "Work (2)");
  EXPECT_EQ(Dump(model_)[6], "  zed");
  EXPECT_EQ(Dump(model_)[7], "  Adam");
  EXPECT_EQ(resets.count(), 1);  // only the change of grouping
  EXPECT_EQ(resets2.count(), 0);
  // Four moves in total: bea to Online, zed to Offline and back, and Adam within Work.
  EXPECT_EQ(moves.count(), 4);
}

TEST_F(ContactTree, AddedRemovedAndMovedContactsTouchTheirRows) {
  // Department grouping is used because it adds and drops headers as contacts come and go.
  model_.SetSortContactsBy(scByDepartment);
  QSignalSpy resets(&model_, &QAbstractItemModel::modelAboutToBeReset);

  AddContact("new", "", "", "Empty", "", "", "", "AVAILABLE");
  model_.RefreshContact("new");
  // "Empty" sorts before "Gone", "it" and "Sales", so its new header is first.
  EXPECT_EQ(Dump(model_)[0], "Empty (1)");  // the department's header appears with its first contact

  RemoveContact("ghost");
  model_.RefreshContact("ghost");  // the last contact of "Gone" leaves: its header goes
  EXPECT_EQ(Dump(model_), (Lines{"Empty (1)", "  new", "it (2)", "  Adam", "  bea", "Sales (2)", "  zed", "  Bob"}));

  UpdateContactDetails("Bob", "Bob", "Builder", "", "");
  // The same user is added again under a new department. The single Bob line below shows that
  // RefreshContact moves the existing row rather than adding a second one.
  AddContact("Bob", "Bob", "Builder", "it", "", "", "2", "OFFLINE");  // moved to another department
  model_.RefreshContact("Bob");
  EXPECT_EQ(Dump(model_), (Lines{"Empty (1)", "  new", "it (3)", "  Adam", "  bea", "  Bob", "Sales (1)", "  zed"}));

  // Entering the search is the one reset. "build" matches the last name Builder of both Bob and
  // bobby.
  model_.SetSearchText("build");
  AddContact("bobby", "", "", "", "Builder", "", "", "BUSY");
  model_.RefreshContact("bobby");
  // bobby (busy, so online) precedes offline Bob.
  EXPECT_EQ(Dump(model_), (Lines{"Found (2)", "  bobby", "  Bob"}));
  SetContactStatus("Bob", "AWAY", "");
  model_.RefreshContact("Bob");
  // Once Bob is away, both are online, and name order puts "bob" before "bobby".
  EXPECT_EQ(Dump(model_), (Lines{"Found (2)", "  Bob", "  bobby"}));
  EXPECT_EQ(resets.count(), 1);  // entering the search only
}

TEST_F(ContactTree, CaptionsFollowTheViewMode) {
  TContactRecord c = Contact("jd", 1, "IT", 0, "John", "Doe");
  struct Case {
    int mode;
    const char* caption;
  } cases[] = {{vcUserName, "jd"}, {vcFullName, "John Doe"}, {vcFullNameDepartment, "John Doe (IT)"},
               {vcFullNameJobTitle, "John Doe (n/a)"}};
  // Without a job title the caption shows "(n/a)". Without a status message nothing follows the
  // closing parenthesis.
  for (const Case& k : cases) EXPECT_EQ(ContactCaption(c, k.mode), k.caption) << k.mode;
  c.JobTitle = "Boss";
  c.StatusMessage = "busy day";
  // With a status message, it follows the caption after " - ".
  EXPECT_EQ(ContactCaption(c, vcFullNameJobTitle), "John Doe (Boss) - busy day");
  // First and last names made only of blanks count as missing, so the caption falls back to the
  // user name, still followed by the message.
  c.FirstName = c.LastName = " ";
  EXPECT_EQ(ContactCaption(c, vcFullName), "jd - busy day");

  QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
  // Changing the view mode updates captions in place through dataChanged rather than a reset.
  model_.SetViewContactsBy(vcUserName);
  EXPECT_EQ(model_.CaptionAt(model_.IndexOfContact("bea")), "bea");
  EXPECT_EQ(changed.count(), 2);  // one range per header
}

TEST_F(ContactTree, ExpansionAndSelectionKeysSurviveRebuildsSearchesAndSessions) {
  // Keys are a prefix, '#' and a caption, stored as comma text; the key with a blank is quoted.
  // "onf#online" matches the Online header despite its case.
  model_.SetExpandedNodes("onf#online,\"GRP#Other Contacts\"");
  EXPECT_TRUE(model_.IsExpanded(model_.index(0, 0)));   // Online, keys compared in any case
  EXPECT_FALSE(model_.IsExpanded(model_.index(1, 0)));  // Offline
  // Header image index 5 is shown for the expanded header and 4 for the collapsed one.
  EXPECT_EQ(model_.data(model_.index(0, 0), TContactTreeModel::ImageIndexRole).toInt(), 5);
  EXPECT_EQ(model_.data(model_.index(1, 0), TContactTreeModel::ImageIndexRole).toInt(), 4);

  model_.SetExpanded(model_.index(1, 0), true);
  model_.SetExpanded(model_.index(0, 0), false);
  // The selection is kept as key text, so it survives rebuilds even while the search hides the
  // contact.
  model_.SetSelectedKey("CNT#bea");
  model_.SetSearchText("zed");
  model_.SetSortContactsBy(scByGroup);
  model_.SetSearchText("");
  // A key stored under one grouping is honoured when that grouping is shown. The group key given
  // at the start expands Other Contacts now.
  EXPECT_TRUE(model_.IsExpanded(model_.IndexOfKey("GRP#Other Contacts")));
  EXPECT_FALSE(model_.IsExpanded(model_.IndexOfKey("GRP#Work")));
  // Back in status grouping, Online is collapsed and Offline expanded, as set before the search
  // and regrouping.
  model_.SetSortContactsBy(scByStatus);
  EXPECT_FALSE(model_.IsExpanded(model_.index(0, 0)));
  EXPECT_TRUE(model_.IsExpanded(model_.index(1, 0)));
  EXPECT_EQ(model_.UserNameAt(model_.IndexOfKey(model_.SelectedKey())), "bea");

  // The next session starts from the stored text.
  std::string stored = model_.ExpandedNodes();
  // The stored text keeps keys from both groupings, with the key spelled as the model gives it
  // (ONF#Offline) and the blank-containing key quoted. Online was collapsed, so its key is gone.
  EXPECT_EQ(stored, "\"GRP#Other Contacts\",ONF#Offline");
  // A fresh model built from the same lists takes the stored text and shows Offline expanded
  // again.
  TContactTreeModel next;
  next.Rebuild();
  next.SetExpandedNodes(stored);
  EXPECT_FALSE(next.IsExpanded(next.index(0, 0)));
  EXPECT_TRUE(next.IsExpanded(next.index(1, 0)));
  // Empty text leaves no header expanded.
  next.SetExpandedNodes("");
  EXPECT_FALSE(next.IsExpanded(next.index(1, 0)));
}

// Items containing a blank, comma or quote are written quoted, with inner quotes doubled. A single
// empty item is written as "" so it reads back as one item, not as an empty list.
TEST(CommaText, QuotesWhatNeedsIt) {
  struct Case {
    std::vector<std::string> items;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{"ONF#Online", "DEP#IT"}, "ONF#Online,DEP#IT"},
      {{"GRP#Other Contacts"}, "\"GRP#Other Contacts\""},
      {{"GRP#a,b", "GRP#say \"hi\""}, "\"GRP#a,b\",\"GRP#say \"\"hi\"\"\""},
      {{""}, "\"\""},
  };
  for (const Case& c : cases) {
    // Each case is checked both ways, so writing then reading gives back the same items.
    EXPECT_EQ(ToCommaText(c.items), c.text);
    EXPECT_EQ(FromCommaText(c.text), c.items) << c.text;
  }
  // Unquoted blanks separate items too; a trailing comma adds an empty item.
  EXPECT_EQ(FromCommaText(" a b ,c,"), (std::vector<std::string>{"a", "b", "c", ""}));
}

}  // namespace
