// The directory lists: keyed changes, display names, custom statuses and contact-list files.
#include "client/core/uContactLists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Builds a directory record with only the fields these tests compare; every other field keeps its
// default.
TContactRecord Contact(const std::string& user, const std::string& first = "", const std::string& last = "",
                       int status = 0) {
  TContactRecord c;
  c.UserName = user;
  c.FirstName = first;
  c.LastName = last;
  c.Status = status;
  return c;
}

// The contact and group lists are shared globals, so they are cleared both before and after each
// test to keep one test's entries out of the next.
class ContactLists : public ::testing::Test {
 protected:
  void SetUp() override { ClearContactLists(); }
  void TearDown() override { ClearContactLists(); }
};

TEST_F(ContactLists, DisplayNames) {
  // The blank first name of "anon" and the missing first name of "half" show how empty or
  // whitespace-only parts are dropped from a display name.
  ReplaceContactList({Contact("jdoe", "John", "Doe"), Contact("anon", "  ", ""), Contact("half", "", "Last")});
  struct Case {
    const char* user;
    bool withUser;
    const char* expected;
  } cases[] = {
      {"me", false, "Own Name"},        {"me", true, "Own Name (me)"},
      {"jdoe", false, "John Doe"},      {"jdoe", true, "John Doe (jdoe)"},
      {"JDOE", true, "John Doe (jdoe)"},  // a contact matches in any case, shown as stored
      {"anon", true, "anon"},           {"half", false, "Last"},
      {"stranger", true, "stranger"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetDisplayName(c.user, c.withUser, "me", "Own", "Name"), c.expected) << c.user << " " << c.withUser;
  // The own user without a name, and the own name compared byte for byte.
  EXPECT_EQ(GetDisplayName("me", true, "me", " ", ""), "me");
  // "ME" is neither the own user, which is compared byte for byte, nor a listed contact, so it
  // comes back unchanged.
  EXPECT_EQ(GetDisplayName("ME", true, "me", "Own", "Name"), "ME");
}

TEST_F(ContactLists, AddContactListsAUserOnceAndCutsTexts) {
  std::string longName(300, 'x');
  std::string umlauts;
  // Each "\xC3\xBC" is one two-byte UTF-8 character, so the limit is checked in characters rather
  // than bytes.
  for (int i = 0; i < 260; ++i) umlauts += "\xC3\xBC";  // 260 characters of two bytes
  AddContact("bob", longName, umlauts, "IT", "Dev", "b@x", "7", "AVAILABLE");
  ASSERT_EQ(ContactList.size(), 1u);
  EXPECT_EQ(ContactList[0].FirstName.size(), 250u);
  // 260 two-byte characters are cut to 250 characters, which is 500 bytes, and no character is
  // split in half.
  EXPECT_EQ(ContactList[0].LastName.size(), 500u);  // 250 characters, none split
  EXPECT_EQ(ContactList[0].GroupID, 7);
  EXPECT_EQ(ContactList[0].Status, 1);

  SetContactPictureData("bob", false, "JPEGBYTES");
  // Adding "BOB" matches the stored "bob" in any case: the record is updated in place, an empty
  // group text gives group 0, and the earlier picture is kept.
  EXPECT_EQ(AddContact("BOB", "Robert", "B", "HR", "", "", "", "BUSY"), "bob");
  ASSERT_EQ(ContactList.size(), 1u);
  EXPECT_EQ(ContactList[0].UserName, "bob");
  EXPECT_EQ(ContactList[0].FirstName, "Robert");
  EXPECT_EQ(ContactList[0].GroupID, 0);
  EXPECT_EQ(ContactList[0].Status, 2);
  EXPECT_EQ(ContactList[0].Picture, "JPEGBYTES");

  // A group text that is not wholly a number throws, and the list stays as it was.
  EXPECT_THROW(AddContact("carl", "", "", "", "", "", "12a", "AVAILABLE"), std::invalid_argument);
  EXPECT_EQ(ContactList.size(), 1u);
}

TEST_F(ContactLists, ChangesFollowTheirNameRules) {
  ReplaceContactList({Contact("Anna"), Contact("bob")});
  // Presence matches in any case; the status word is taken as received.
  EXPECT_EQ(SetContactStatus("ANNA", "AVAILABLE", "hi"), "Anna");
  EXPECT_EQ(ContactList[0].Status, 1);
  // "available" in lower case is not the known status word, so the status becomes 0.
  EXPECT_EQ(SetContactStatus("anna", "available", ""), "Anna");
  EXPECT_EQ(ContactList[0].Status, 0);
  EXPECT_FALSE(SetContactStatus("nobody", "BUSY", ""));
  // Removal and profile updates need the exact spelling.
  EXPECT_FALSE(RemoveContact("anna"));
  EXPECT_FALSE(UpdateContactDetails("BOB", "B", "", "", ""));
  EXPECT_EQ(UpdateContactDetails("bob", "Bo", "B", "Dev", "b@x"), "bob");
  EXPECT_EQ(ContactList[1].JobTitle, "Dev");
  EXPECT_EQ(RemoveContact("Anna"), "Anna");
  ASSERT_EQ(ContactList.size(), 1u);

  SetContactPictureData("bob", false, "JPEG");
  // Setting the no-picture flag with empty data clears the picture stored just before.
  SetContactPictureData("bob", true, "");
  EXPECT_TRUE(ContactList[0].NoPicture);
  EXPECT_FALSE(ContactList[0].Picture);
}

TEST_F(ContactLists, ReplacedListKeepsPicturesAndListsEachUserOnce) {
  ReplaceContactList({Contact("anna")});
  SetContactPictureData("anna", false, "JPEG");
  // Entries naming the same user in any case are merged: the later one wins, it sits in the first
  // slot, and the picture from the previous list carries over.
  ReplaceContactList({Contact("Anna", "A"), Contact("carl"), Contact("ANNA", "Second")});
  ASSERT_EQ(ContactList.size(), 2u);
  EXPECT_EQ(ContactList[0].FirstName, "Second");
  EXPECT_EQ(ContactList[0].Picture, "JPEG");
}

TEST_F(ContactLists, GroupsDeleteRenameAndCreate) {
  AddGroup("Friends", 1);
  AddGroup("Work", 2);
  AddGroup("Friends again", 1);  // a known id is renamed, not listed twice
  ASSERT_EQ(GroupList.size(), 2u);
  EXPECT_EQ(GroupList[0].Name, "Friends again");
  TContactRecord a = Contact("a"), b = Contact("b");
  a.GroupID = 1;
  b.GroupID = 2;
  ReplaceContactList({a, b});
  // Deleting a group returns the users it held, and those users are moved to group 0.
  EXPECT_EQ(DeleteGroup(1), std::vector<std::string>{"a"});
  EXPECT_EQ(ContactList[0].GroupID, 0);
  EXPECT_TRUE(RenameGroup(2, "Job"));
  EXPECT_FALSE(RenameGroup(9, "None"));
  EXPECT_EQ(GroupList.back().Name, "Job");
}

TEST(CustomStatus, EntriesByIndex) {
  // Entries end with ';' and split into word and message at the first comma.
  const std::string defaults = "BUSY,Do not disturb;BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;";
  struct Case {
    std::string text;
    int index;
    const char* word;
    const char* message;
  } cases[] = {
      {defaults, 0, "BUSY", "Do not disturb"}, {defaults, 1, "BUSY", "In a call"},
      {defaults, 3, "AWAY", "Be right back"},  {defaults, 4, "", ""},
      {defaults, 40, "", ""},                  {"AWAY,no end", 0, "AWAY", "no end"},
      {"", 0, "", ""},                         {"BUSY,a,b;", 0, "BUSY", "a,b"},
  };
  for (const Case& c : cases) {
    // Both outputs start as "x", so every case shows they are overwritten, even with empty text
    // when the index is past the last entry.
    std::string word = "x", message = "x";
    GetCustomStatus(c.text, c.index, word, message);
    EXPECT_EQ(word, c.word) << c.text << " #" << c.index;
    EXPECT_EQ(message, c.message) << c.text << " #" << c.index;
  }
}

class ContactListFile : public ContactLists {
 protected:
  // The process id in the folder name keeps test processes that run at the same time apart.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("vyk_contactlist_" + std::to_string(::getpid()));
  void SetUp() override {
    ContactLists::SetUp();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ContactLists::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(ContactListFile, RoundTripWritesLastContactFirst) {
  std::vector<TContactRecord> contacts = {Contact("A"), Contact("B"), Contact("<C&\"x\">")};
  std::string path = (dir_ / "list.vkl").string();
  // The old file is longer than the new one, so the absence of "old content" shows that saving
  // replaces the whole file.
  Write("list.vkl", "old content that is longer than the new file will be, and more, and more, and more");
  ASSERT_TRUE(SaveContactListFile(path, contacts));

  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_NE(text.find("<contactlist version=\"2.1\">"), std::string::npos);
  EXPECT_EQ(text.find("old content"), std::string::npos);

  auto names = ReadContactListFile(path);
  ASSERT_TRUE(names);
  // Names are read back in reverse order, and the quotes, ampersand and angle brackets survive
  // escaping.
  EXPECT_EQ(*names, (std::vector<std::string>{"<C&\"x\">", "B", "A"}));
}

// Any version attribute is accepted, and a contact that holds only whitespace is skipped.
TEST_F(ContactListFile, ImportReadsOnlyContactElementsOfAContactList) {
  auto names = ParseContactListText(
      "<contactlist version=\"9\"><contact>x</contact><group>g</group><contact>  </contact>"
      "<contact>y</contact></contactlist>");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(ParseContactListText("<contacts><contact>x</contact></contacts>"));
  EXPECT_FALSE(ParseContactListText("not xml at all"));
  // A document that declares a DOCTYPE with an entity is rejected as a whole.
  EXPECT_FALSE(ParseContactListText("<!DOCTYPE contactlist [<!ENTITY e \"x\">]><contactlist/>"));
  EXPECT_FALSE(ReadContactListFile((dir_ / "missing.vkl").string()));
  // Saving into a folder that does not exist returns false.
  EXPECT_FALSE(SaveContactListFile((dir_ / "no" / "such" / "dir.vkl").string(), {Contact("a")}));
}

}  // namespace
