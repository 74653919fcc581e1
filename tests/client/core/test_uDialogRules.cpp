// The rules of the room, announcement, contact, search, group, profile, picture and password
// windows, without any window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "client/core/uDialogRules.h"

// Each character is checked against three boxes. Name boxes take letters, digits, blank, '.', '_'
// and a non-ASCII letter. User name boxes take only ASCII letters and digits. Digit boxes take
// only digits. Code 8 passes all three; the apostrophe passes none.
TEST(KeyFilters, EachBoxTakesItsCharacters) {
  struct Case {
    char32_t c;
    bool name, userName, digit;
  } cases[] = {
      {U'a', true, true, false},  {U'Z', true, true, false},  {U'7', true, true, true},
      {8, true, true, true},      {U'\'', false, false, false}, {U' ', true, false, false},
      {U'.', true, false, false}, {U'_', true, false, false}, {U'é', true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(AcceptsNameKey(c.c), c.name);
    EXPECT_EQ(AcceptsUserNameKey(c.c), c.userName);
    EXPECT_EQ(AcceptsDigitKey(c.c), c.digit);
  }
}

// Each check returns the warning to show, or an empty string when the input passes. Input made
// only of blanks and tabs counts as empty. A group index of -1 means no group is selected.
TEST(InputChecks, BlankInputIsRefusedWithItsWarning) {
  EXPECT_EQ(CheckRoomName(" \t "), "Please enter a Room Name.");
  EXPECT_EQ(CheckRoomName(" lobby "), "");
  EXPECT_EQ(CheckInviteList("  "), "Please enter contact(s) you want to invite.");
  EXPECT_EQ(CheckInviteList("Sales*;"), "");
  EXPECT_EQ(CheckUserName(" "), "Please enter a valid User Name.");
  EXPECT_EQ(CheckGroupName(""), "Please enter a valid Group Name.");
  EXPECT_EQ(CheckRenameGroup(-1, "x"), "Please select the group you want rename.");
  EXPECT_EQ(CheckRenameGroup(0, "  "), "Please enter a valid Group Name.");
  EXPECT_EQ(CheckRenameGroup(0, "Team"), "");
  EXPECT_EQ(CheckDeleteGroup(-1), "Please select the group you want delete.");
  EXPECT_EQ(CheckDeleteGroup(0), "");
  // The search needs at least one of its six fields to hold a non-blank character.
  EXPECT_EQ(CheckSearchCondition({" ", "", "\t", " ", "", " "}), "Please enter at least one search condition.");
  EXPECT_EQ(CheckSearchCondition({"", "", "", "", "", " x"}), "");
}

// Neither trimming nor case folding applies: a changed case or a trailing blank fails the match.
TEST(InputChecks, PasswordsMustMatchExactly) {
  EXPECT_EQ(CheckNewPassword("Secret", "secret"), "New password does not match.");
  EXPECT_EQ(CheckNewPassword("Secret", "Secret "), "New password does not match.");
  EXPECT_EQ(CheckNewPassword("Secret", "Secret"), "");
}

// Only an empty or all-blank title becomes "[None]"; any other title keeps its surrounding blanks.
TEST(Rooms, BlankTitleBecomesNoneAndOthersStayAsTyped) {
  EXPECT_EQ(RoomTitleFor(""), "[None]");
  EXPECT_EQ(RoomTitleFor("   "), "[None]");
  EXPECT_EQ(RoomTitleFor(" Weekly sync "), " Weekly sync ");
}

// Entries are trimmed, lower-cased including non-ASCII letters, and dropped when empty. Blanks
// inside an entry and the '*' department mark stay.
TEST(Receivers, SplitOnCommaAndSemicolonTrimmedLowerCasedWithoutEmptyEntries) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"Sales*;bob;", {"sales*", "bob"}},
      {"alice; Bob ,carol", {"alice", "bob", "carol"}},
      {"alice ", {"alice"}},
      {";;, ;", {}},
      {"", {}},
      {"Zoë", {"zoë"}},
      {"first name;x", {"first name", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitReceivers(c.text), c.names);
  }
}

// Departments come first, each with a '*' suffix, and every entry ends with ';'. Preselection
// ignores case, but a '*' entry matches only as a department and a plain entry only as a user.
TEST(Receivers, ListsAreBuiltDepartmentsFirstAndMatchedIgnoringCase) {
  EXPECT_EQ(MakeReceiverList({"Sales"}, {"bob"}), "Sales*;bob;");
  EXPECT_EQ(MakeReceiverList({"Sales", "IT"}, {"bob", "ann"}), "Sales*;IT*;bob;ann;");
  EXPECT_EQ(MakeReceiverList({}, {}), "");
  const auto pre = SplitReceivers("SALES*; Bob");
  EXPECT_TRUE(IsDepartmentPreselected(pre, "Sales"));
  EXPECT_FALSE(IsUserPreselected(pre, "sales"));
  EXPECT_TRUE(IsUserPreselected(pre, "bob"));
  EXPECT_FALSE(IsDepartmentPreselected(pre, "Bob"));
}

// The names come out in the reverse of the given order, each followed by ';'.
TEST(Receivers, CheckedSearchResultsGoLowerRowFirst) {
  EXPECT_EQ(CheckedUsersText({"ann", "bob"}), "bob;ann;");
  EXPECT_EQ(CheckedUsersText({"ann"}), "ann;");
  EXPECT_EQ(CheckedUsersText({}), "");
}

// Each event maps to a button caption, a tag, a state line, a result line and whether old results
// are cleared. Only Reset and Started clear them, and Finished writes its count into the result
// line, including 0.
TEST(SearchStates, EachEventShowsItsRowOfTheTable) {
  struct Case {
    TSearchEvent event;
    int count;
    TSearchView view;
  } cases[] = {
      {TSearchEvent::Reset, 0, {"Search", 0, "Idle", "", true}},
      {TSearchEvent::Started, 0, {"Cancel", 1, "Searhing...", "", true}},
      {TSearchEvent::Cancelled, 0, {"Search", 0, "Search Canceled", "", false}},
      {TSearchEvent::Finished, 3, {"Search", 0, "Search Finished", "Found 3 contact(s).", false}},
      {TSearchEvent::Finished, 0, {"Search", 0, "Search Finished", "Found 0 contact(s).", false}},
  };
  for (const auto& c : cases) {
    TSearchView v = SearchViewFor(c.event, c.count);
    SCOPED_TRACE(c.view.StateText);
    EXPECT_EQ(v.ButtonCaption, c.view.ButtonCaption);
    EXPECT_EQ(v.Tag, c.view.Tag);
    EXPECT_EQ(v.StateText, c.view.StateText);
    EXPECT_EQ(v.ResultText, c.view.ResultText);
    EXPECT_EQ(v.ClearResults, c.view.ClearResults);
  }
}

// Indexes 1 and 2 map to "M" and "F", and every other index to empty. The reverse is
// case-sensitive, so "f" gives 0. An empty value displays as n/a, but a single blank is kept.
TEST(Profiles, GenderTravelsAsLetterAndShowsAsWord) {
  EXPECT_EQ(GenderCode(0), "");
  EXPECT_EQ(GenderCode(1), "M");
  EXPECT_EQ(GenderCode(2), "F");
  EXPECT_EQ(GenderCode(-1), "");
  EXPECT_EQ(GenderIndex("F"), 2);
  EXPECT_EQ(GenderIndex("M"), 1);
  EXPECT_EQ(GenderIndex("f"), 0);
  EXPECT_EQ(GenderIndex("X"), 0);
  EXPECT_EQ(GenderDisplayText("M"), "Male");
  EXPECT_EQ(GenderDisplayText("F"), "Female");
  EXPECT_EQ(GenderDisplayText(""), "n/a");
  EXPECT_EQ(GenderDisplayText("U"), "n/a");
  EXPECT_EQ(ProfileValueText(""), "n/a");
  EXPECT_EQ(ProfileValueText(" "), " ");
}

// Line breaks from multi-line boxes go out as CR LF whatever their form in the box. A lone LF
// becomes CR LF, and an existing CR LF is not doubled. WireToBoxText turns CR LF and a lone CR
// back into LF. Index 2 becomes "F" and index 0 an empty gender.
TEST(Profiles, AssembledFieldsCarryGenderAndLineBreaksAsCrLf) {
  TProfileFields typed;
  typed.FirstName = "Ann";
  typed.Email = "ann@example.com";
  typed.BusinessAddress = "Main St 1\nSuite 5";
  typed.PersonalAddress = "Home\r\nTown";
  typed.Notes = "one\n\ntwo\n";
  typed.BirthYear = "1980";
  TProfileFields sent = AssembleProfileFields(typed, 2);
  EXPECT_EQ(sent.Gender, "F");
  EXPECT_EQ(sent.FirstName, "Ann");
  EXPECT_EQ(sent.Email, "ann@example.com");
  EXPECT_EQ(sent.BirthYear, "1980");
  EXPECT_EQ(sent.BusinessAddress, "Main St 1\r\nSuite 5");
  EXPECT_EQ(sent.PersonalAddress, "Home\r\nTown");
  EXPECT_EQ(sent.Notes, "one\r\n\r\ntwo\r\n");
  EXPECT_EQ(AssembleProfileFields(typed, 0).Gender, "");
  EXPECT_EQ(WireToBoxText(sent.Notes), "one\n\ntwo\n");
  EXPECT_EQ(WireToBoxText("a\rb"), "a\nb");
}

TEST(WebPages, OnlyHttpAndHttpsAreOpened) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  } cases[] = {
      {"www.example.com", "http://www.example.com"},
      {"  example.com/team  ", "http://example.com/team"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"HTTP://Example.com", "http://example.com"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"mailto:ann@example.com", std::nullopt},
      {"http://", std::nullopt},
      {"n/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WebPageUrl(c.text), c.url);
  }
}

// The address is trimmed, and blank, '?', '=', '&' and '"' are percent-encoded. The whole text
// therefore stays in the address part of the mailto link.
TEST(WebPages, MailAddressesArePercentEncoded) {
  EXPECT_EQ(MailToUrl("ann@example.com"), "mailto:ann@example.com");
  EXPECT_EQ(MailToUrl(" a b@x.com?subject=hi&body=x "), "mailto:a%20b@x.com%3Fsubject%3Dhi%26body%3Dx");
  EXPECT_EQ(MailToUrl("ann\"@x.com"), "mailto:ann%22@x.com");
}

// The first flag decides alone: when set, the result is Delete. Upload needs the second flag set
// and the third clear; every other combination sends nothing.
TEST(Pictures, OkSendsDeleteUploadOrNothing) {
  EXPECT_EQ(PictureRequestFor(true, false, false), TPictureRequest::Delete);
  EXPECT_EQ(PictureRequestFor(true, true, false), TPictureRequest::Delete);
  EXPECT_EQ(PictureRequestFor(false, true, false), TPictureRequest::Upload);
  // The no-picture placeholder is never sent as the user's picture.
  EXPECT_EQ(PictureRequestFor(false, true, true), TPictureRequest::None);
  EXPECT_EQ(PictureRequestFor(false, false, false), TPictureRequest::None);
}

// A name is listed when it ends in .jpg, .jpeg, .png or .bmp in any case and has a non-empty part
// before the dot. The caption drops only the last extension.
TEST(Pictures, FolderListsPictureFilesOnly) {
  struct Case {
    const char* name;
    bool listed;
  } cases[] = {{"photo.jpeg", true}, {"PHOTO.JPG", true}, {"a.b.Png", true}, {"x.bmp", true},
               {"anim.gif", false}, {".png", false},     {"png", false},     {"notes.txt", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPictureFileName(c.name), c.listed) << c.name;
  EXPECT_EQ(PictureCaption("photo.jpeg"), "photo");
  EXPECT_EQ(PictureCaption("a.b.png"), "a.b");

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"photo.jpeg", "notes.txt", "Me.PNG"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A directory named like a picture is not listed; only files count.
  ASSERT_TRUE(QDir(dir.path()).mkdir("x.jpg"));
  auto names = ListPictureFiles(dir.path().toStdString());
  // Sorted because the listing order is not part of the rule.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Me.PNG", "photo.jpeg"}));
  // A folder that does not exist lists nothing rather than failing.
  EXPECT_TRUE(ListPictureFiles(dir.filePath("missing").toStdString()).empty());
}
