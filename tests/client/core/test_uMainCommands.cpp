// The main window's command rules without a window: enabled items connected and offline, custom
// statuses, status changes, Move To Group, header receivers, the search box, keep on top and
// what closing does with and without a tray.
#include "client/core/uMainCommands.h"

#include <gtest/gtest.h>

#include <set>

#include "client/core/uContactLists.h"
#include "client/core/uContactTreeModel.h"

namespace {

// The second and third arguments select the state: false,false is offline, false,true connecting,
// true,false connected. Connect is enabled only offline, Disconnect while connecting or connected,
// and most items only once connected. An unknown name is disabled in every state.
TEST(MenuItems, EnabledConnectedConnectingAndOffline) {
  struct Case {
    const char* name;
    bool offline, connecting, connected;
  } cases[] = {
      {"miConnect", true, false, false},
      {"miDisconnect", false, true, true},
      {"miExit", true, true, true},
      {"miChangeMyStatus", false, false, true},
      {"miChangePassword", false, false, true},
      {"miViewChangeMyProfile", false, false, true},
      {"miOpenReceivedFiles", false, false, true},
      {"miAddContact", false, false, true},
      {"miDeleteContact", false, false, true},
      {"miSearchContact", false, false, true},
      {"miGroups", false, false, true},
      {"miSortContacts", false, false, true},
      {"miViewContacts", false, false, true},
      {"miSaveContacts", false, false, true},
      {"miImportContacts", false, false, true},
      {"miActionSendMessage", false, false, true},
      {"miActionOther", false, false, true},
      {"miActionSendAnnouncement", false, false, true},
      {"miActionConference", false, false, true},
      {"miChangePicture", false, false, true},
      {"miToolsKeepOnTop", true, true, true},
      {"miOnlineSupport", true, true, true},
      {"miAbout", true, true, true},
      {"miTrayHideShow", true, true, true},
      {"miTrayChangeMyStatus", false, false, true},
      {"miDelete", false, false, true},
      {"miViewProfile", true, true, true},
      {"miOptions", true, true, true},
      {"miReminder", false, false, true},
      {"miArchiveBrowser", false, false, true},
      {"miViewMessageArchive", true, true, true},
      {"miActionScreenShot", false, false, true},
      {"miScreenShot", true, true, true},
      {"miActionVoiceChat", false, false, true},
      {"miActionVoiceMessage", false, false, true},
      {"miVoiceChat", true, true, true},
      {"miVoiceMessage", true, true, true},
      // Remote desktop: from the Actions menu once connected, from a contact's menu always.
      {"miActionViewContactsDesktop", false, false, true},
      {"miViewContactsDesktop", true, true, true},
      {"noSuchItem", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuItemEnabled(c.name, false, false), c.offline) << c.name;
    EXPECT_EQ(MenuItemEnabled(c.name, false, true), c.connecting) << c.name;
    EXPECT_EQ(MenuItemEnabled(c.name, true, false), c.connected) << c.name;
  }
}

// Inserting each name into a set catches duplicates, since insert(...).second is false for a name
// seen before. Every caption must be non-empty, and exactly two items are hidden in chat windows.
TEST(MenuItems, EveryItemNamedOnceAndChatHidesTwo) {
  std::set<std::string> names, hiddenInChat;
  for (const TMenuItemRule& item : MainMenuItems()) {
    EXPECT_TRUE(names.insert(item.Name).second) << item.Name;
    EXPECT_NE(std::string(item.Caption), "") << item.Name;
    if (item.HiddenInChat) hiddenInChat.insert(item.Name);
  }
  EXPECT_EQ(hiddenInChat, (std::set<std::string>{"miActionSendMessage", "miArchiveBrowser"}));
  EXPECT_TRUE(ContactActionOnlyInTree("miMoveToGroup"));
  EXPECT_TRUE(ContactActionOnlyInTree("miDelete"));
  EXPECT_FALSE(ContactActionOnlyInTree("miViewProfile"));
}

// Entries have the form "WORD,message;". The caption is the word written as a word with one
// capital, then " - ", then the message, so "BUSY,In a call" shows as "Busy - In a call".
TEST(CustomStatus, ListSkipsMalformedEntries) {
  const auto defaults = ParseCustomStatusList("BUSY,Do not disturb;BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;");
  ASSERT_EQ(defaults.size(), 4u);
  std::vector<std::string> captions;
  for (const TCustomStatus& s : defaults) captions.push_back(CustomStatusCaption(s));
  EXPECT_EQ(captions, (std::vector<std::string>{"Busy - Do not disturb", "Busy - In a call", "Away - Out to lunch",
                                                "Away - Be right back"}));
  // Parsing rules traced by the cases: text after the last ";" is dropped; only the first comma
  // splits word from message, so "a,b,c" stays one message; entries with no comma or an empty word
  // are skipped; lowercase, OFFLINE and unknown words are skipped; AVAILABLE with an empty message
  // is kept; empty entries from ";;" are skipped.
  struct Case {
    const char* text;
    std::vector<std::string> words, messages;
  } cases[] = {
      {"", {}, {}},
      {"AWAY,no end", {}, {}},                               // after the last ";": ignored
      {"AWAY,a,b,c;", {"AWAY"}, {"a,b,c"}},                  // commas belong to the message
      {"AWAY,half;tail;BUSY,ok;", {"AWAY", "BUSY"}, {"half", "ok"}},  // "tail" has no comma
      {"busy,lower;OFFLINE,x;HAPPY,y;,none;AVAILABLE,;", {"AVAILABLE"}, {""}},
      {";;BUSY,b;", {"BUSY"}, {"b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words, messages;
    for (const TCustomStatus& s : ParseCustomStatusList(c.text)) {
      words.push_back(s.Word);
      messages.push_back(s.Message);
    }
    EXPECT_EQ(words, c.words) << c.text;
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

// A message is refused for a ";" because it would end the entry early, and for being empty or
// spaces only. MakeCustomStatus maps tags 1, 2, 3 to AVAILABLE, BUSY, AWAY, trims outer spaces ("
// At lunch " becomes "At lunch"), keeps inner commas, and returns no value for a refused message
// or a tag outside 1 to 3.
TEST(CustomStatus, MessageWithASemicolonIsRefused) {
  EXPECT_EQ(CheckCustomStatusMessage("At lunch"), std::nullopt);
  EXPECT_EQ(CheckCustomStatusMessage("lunch; back at 2"), TCustomStatusFault::Semicolon);
  EXPECT_EQ(CheckCustomStatusMessage("   "), TCustomStatusFault::Blank);
  EXPECT_EQ(CheckCustomStatusMessage(""), TCustomStatusFault::Blank);
  EXPECT_EQ(MakeCustomStatus(1, "  At lunch "), "AVAILABLE,At lunch;");
  EXPECT_EQ(MakeCustomStatus(2, "a, b"), "BUSY,a, b;");
  EXPECT_EQ(MakeCustomStatus(3, "x;y"), std::nullopt);
  EXPECT_EQ(MakeCustomStatus(0, "x"), std::nullopt);
  EXPECT_EQ(MakeCustomStatus(4, "x"), std::nullopt);
  // What is made parses back to the same entry.
  const auto list = ParseCustomStatusList(*MakeCustomStatus(3, "Gone, back soon"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Word, "AWAY");
  EXPECT_EQ(list[0].Message, "Gone, back soon");
}

// Tags 1 to 3 give the fixed statuses with their default messages; tags from 10 index the custom
// list, so 10, 11 and 12 take its first, second and third entry. With the ask flag set, tags 2 and
// 3 ask for a message, custom entries never do. Each AWAY here clears the auto-away, the other
// words do not.
TEST(StatusChange, TagsGiveWordMessageDialogAndAutoAway) {
  const auto custom = ParseCustomStatusList("BUSY,Do not disturb;AWAY,Out to lunch;AVAILABLE,Here;");
  struct Case {
    int tag;
    bool ask;
    const char* word;
    const char* message;
    bool asks, clearsAutoAway;
  } cases[] = {
      {1, false, "AVAILABLE", "I am available", false, false},
      {2, true, "BUSY", "I am busy now", true, false},
      {3, true, "AWAY", "Away from computer", true, true},
      {3, false, "AWAY", "Away from computer", false, true},
      {10, true, "BUSY", "Do not disturb", false, false},  // custom statuses never ask
      {11, false, "AWAY", "Out to lunch", false, true},
      {12, false, "AVAILABLE", "Here", false, false},
  };
  for (const Case& c : cases) {
    const auto change = StatusChangeFor(c.tag, custom, c.ask);
    ASSERT_TRUE(change) << c.tag;
    EXPECT_EQ(change->Word, c.word) << c.tag;
    EXPECT_EQ(change->Message, c.message) << c.tag;
    EXPECT_EQ(change->AskMessage, c.asks) << c.tag;
    EXPECT_EQ(change->ClearAutoAway, c.clearsAutoAway) << c.tag;
  }
  // 0 and 4 to 9 name no status, -1 is below every tag, and 13 is one past the three custom
  // entries at 10 to 12.
  for (int tag : {0, 4, 9, 13, -1}) EXPECT_FALSE(StatusChangeFor(tag, custom, false)) << tag;
  // Busy with the dialog cancelled still sends Busy, with no message.
  EXPECT_EQ(StatusMessageAfterDialog(false, "I am busy now"), "");
  EXPECT_EQ(StatusMessageAfterDialog(true, "On the phone"), "On the phone");
}

// The contact-list functions work on shared lists, so each test clears them before and after.
// Group ID 0 puts carol in no group.
class ContactListsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearContactLists();
    AddGroup("Team", 1);
    AddGroup("Lunch", 2);
    auto contact = [](const char* user, const char* department, int32_t group) {
      TContactRecord c;
      c.UserName = user;
      c.Department = department;
      c.GroupID = group;
      return c;
    };
    ReplaceContactList({contact("bob", "IT", 1), contact("carol", "Sales", 0), contact("dave", "IT", 2),
                        contact("frank", "IT", 1)});
  }
  void TearDown() override { ClearContactLists(); }
};

// The choices are every group except the contact's own, then "Remove From Group" with ID 0 and a
// separator before it, but only when the contact is in a group. The user is found regardless of
// case ("BOB"), and an unknown user gets no choices.
TEST_F(ContactListsFixture, MoveToGroupListsTheOtherGroups) {
  struct Case {
    const char* user;
    std::vector<std::string> captions;
    std::vector<int32_t> ids;
    std::vector<bool> separators;
  } cases[] = {
      {"carol", {"Team", "Lunch"}, {1, 2}, {false, false}},  // in no group: no "Remove From Group"
      {"bob", {"Lunch", "Remove From Group"}, {2, 0}, {false, true}},
      {"BOB", {"Lunch", "Remove From Group"}, {2, 0}, {false, true}},
      {"nobody", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> captions;
    std::vector<int32_t> ids;
    std::vector<bool> separators;
    for (const TMoveToGroupChoice& m : MoveToGroupChoices(c.user)) {
      captions.push_back(m.Caption);
      ids.push_back(m.GroupID);
      separators.push_back(m.SeparatorBefore);
    }
    EXPECT_EQ(captions, c.captions) << c.user;
    EXPECT_EQ(ids, c.ids) << c.user;
    EXPECT_EQ(separators, c.separators) << c.user;
  }
  // The only group is his own: "Remove From Group" alone, without a separator.
  ClearContactLists();
  // sam's group is the only one, so nothing precedes "Remove From Group" and it has no separator.
  AddGroup("Solo", 5);
  TContactRecord solo;
  solo.UserName = "sam";
  solo.GroupID = 5;
  ReplaceContactList({solo});
  const auto only = MoveToGroupChoices("sam");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].Caption, "Remove From Group");
  EXPECT_FALSE(only[0].SeparatorBefore);
}

// A group header sends to the members of that group ID, each as "user;", so the two Team groups (1
// and 3) stay apart. The header of contacts in no group (ID 0) also takes ivy, whose group 99 is
// not listed, while the real group 4 of the same name gets only hal. A department header gives its
// name followed by "*;", unchanged even with spaces and '&'; online, offline and search headers
// give nothing.
TEST_F(ContactListsFixture, HeaderReceivers) {
  // A second Team, a real group named as the header of contacts in no group, and a contact
  // whose group is no longer listed (the tree shows it with the contacts in no group).
  AddGroup("Team", 3);
  AddGroup(OtherContactsGroupName, 4);
  // ReplaceContactList takes the whole list, so the current list is copied and extended.
  auto more = ContactList;
  for (auto [user, group] : {std::pair{"gina", 3}, {"hal", 4}, {"ivy", 99}}) {
    TContactRecord c;
    c.UserName = user;
    c.GroupID = group;
    more.push_back(c);
  }
  ReplaceContactList(more);
  struct Case {
    uint8_t kind;
    const char* name;
    int32_t groupId;
    const char* receivers;
  } cases[] = {
      {nkGroup, "Team", 1, "bob;frank;"},
      {nkGroup, "Team", 3, "gina;"},
      {nkGroup, "Lunch", 2, "dave;"},
      {nkGroup, OtherContactsGroupName, 4, "hal;"},
      {nkGroup, OtherContactsGroupName, 0, "carol;ivy;"},
      {nkGroup, "Gone", 50, ""},
      {nkDepartment, "IT", 0, "IT*;"},
      {nkDepartment, "Research & Development", 0, "Research & Development*;"},
      {nkOnline, "Online", 0, ""},
      {nkOffline, "Offline", 0, ""},
      {nkSearchResults, "Found", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeaderAnnouncementReceivers(c.kind, c.name, c.groupId), c.receivers) << c.name << " " << c.groupId;
}

// Spaces only count as empty. Going from empty to text saves the tree state before filtering, text
// to text only filters, and ending empty filters and then restores the saved state, even when it
// was already empty.
TEST(SearchBox, SavesWhenASearchBeginsAndRestoresWhenEmptied) {
  struct Case {
    const char* previous;
    const char* next;
    TSearchStep step;
  } cases[] = {
      {"", "b", TSearchStep::SaveStateThenFilter},
      {"  ", "bo", TSearchStep::SaveStateThenFilter},
      {"b", "bo", TSearchStep::Filter},
      {"bo", "b", TSearchStep::Filter},
      {"bo", "", TSearchStep::FilterThenRestoreState},
      {"bo", "   ", TSearchStep::FilterThenRestoreState},
      {"", "", TSearchStep::FilterThenRestoreState},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchStep(c.previous, c.next), c.step) << '"' << c.previous << "\" -> \"" << c.next << '"';
}

// With no active window or the main window active, keep on top applies to the main window; with a
// chat active, to that chat; any other window is left alone.
TEST(KeepOnTop, ChangesTheActiveChatOrTheMainWindow) {
  EXPECT_EQ(KeepOnTopTarget(TActiveWindow::None), TKeepOnTopTarget::MainWindow);
  EXPECT_EQ(KeepOnTopTarget(TActiveWindow::Main), TKeepOnTopTarget::MainWindow);
  EXPECT_EQ(KeepOnTopTarget(TActiveWindow::Chat), TKeepOnTopTarget::ChatWindow);
  EXPECT_EQ(KeepOnTopTarget(TActiveWindow::Other), TKeepOnTopTarget::Nothing);
}

// Close hides to the tray when there is one and exits otherwise. At start, the first argument asks
// for a minimised start and the second says whether a tray exists: with a tray the window starts
// hidden, without one only minimised so it can still be reached; with no minimised start it is
// shown normally either way.
TEST(Closing, WithoutATrayCloseEndsAndAMinimisedStartStaysReachable) {
  EXPECT_EQ(MainWindowCloseAction(true), TCloseAction::HideToTray);
  EXPECT_EQ(MainWindowCloseAction(false), TCloseAction::Exit);
  EXPECT_EQ(MainWindowStartShow(false, true), TStartShow::Normal);
  EXPECT_EQ(MainWindowStartShow(false, false), TStartShow::Normal);
  EXPECT_EQ(MainWindowStartShow(true, true), TStartShow::Hidden);
  EXPECT_EQ(MainWindowStartShow(true, false), TStartShow::Minimized);
}

}  // namespace
