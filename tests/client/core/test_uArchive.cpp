/*
 * Tests TArchive, the client's SQLite-backed history of private messages, announcements,
 * conference lines and screenshots, kept in archive.sdb inside a given folder. Each test opens an
 * archive on a temporary folder and appends through the Archive* calls, which return false when
 * nothing could be stored. It then reads back through the browsing calls, which throw
 * EArchiveError when they cannot run, or through a second raw connection that inspects the schema,
 * stored types and query plans. Files written by other clients, unreadable or write-protected
 * files, malformed old rows, search escaping, deletes, a concurrent writer and the date text forms
 * are all covered.
 */
#include "client/core/uArchive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uSQL.h"
#include "platform/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using platform::sqlite::Database;

// mkdtemp creates a uniquely named folder from the template. The destructor removes it with
// everything the archive wrote.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vyk-archive-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Seconds default to 0 and milliseconds to none, so equal At values differ only by row order.
TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }

// Reads the file byte for byte, so a file the archive must leave alone can be compared whole.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A second connection onto the archive file, to look at what was stored or to write an old file.
struct RawFile {
  std::shared_ptr<Database> db;
  explicit RawFile(const std::string& path) : db(Database::Open({.path = path})) {}
  std::string Text(const std::string& sql) {
    auto s = db->Prepare(sql);
    s->Open();
    return s->Eof() ? "<none>" : s->Fields(0).AsString();
  }
};

class ArchiveTest : public ::testing::Test {
 protected:
  // OpenArchive returns "" on success and a reason text otherwise.
  void SetUp() override { ASSERT_EQ(archive.OpenArchive(dir.path), ""); }
  std::string File() const { return dir.path + "/archive.sdb"; }
  TempDir dir;
  TArchive archive;
};

TEST(ArchiveFile, FirstOpenCreatesTheSchemaLaterOpensKeepTheFile) {
  TempDir dir;
  const std::string file = dir.path + "/archive.sdb";
  {
    TArchive archive;
    // A trailing slash on the folder does not double the separator in FileName.
    EXPECT_EQ(archive.OpenArchive(dir.path + "/"), "");
    EXPECT_TRUE(archive.Active());
    EXPECT_TRUE(archive.Writable());
    EXPECT_EQ(archive.FileName(), file);
    EXPECT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 3, 1, 9, 0), "kept"));
    archive.CloseArchive();
    EXPECT_FALSE(archive.Active());
  }
  RawFile raw(file);
  // Ordering by rowid lists the tables in the order the script created them.
  EXPECT_EQ(raw.Text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                     "AND name NOT LIKE 'sqlite%' ORDER BY rowid)"),
            "Announcement,Conference,Message,Screenshot");
  // The columns with their declared types and nullability, as other SQLite tools read them.
  EXPECT_EQ(raw.Text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
                     "FROM pragma_table_info('Message')"),
            "maID INTEGER 1 1, maFrom VARCHAR(50) 1 0, maTo VARCHAR(50) 1 0, maText VARCHAR(1024) 0 0, "
            "maDate DATETIME 1 0");
  EXPECT_EQ(raw.Text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\", ', ') "
                     "FROM pragma_table_info('Announcement')"),
            "aaID INTEGER 1, aaFrom VARCHAR(50) 1, aaTo VARCHAR(1024) 1, aaSubject VARCHAR(255) 0, "
            "aaText VARCHAR(1024) 0, aaDate DATETIME 1");
  EXPECT_EQ(raw.Text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\", ', ') "
                     "FROM pragma_table_info('Conference')"),
            "caID INTEGER 1, caFrom VARCHAR(50) 1, caRoom VARCHAR(50) 1, caText VARCHAR(1024) 0, caDate DATETIME 1");
  EXPECT_EQ(raw.Text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\", ', ') "
                     "FROM pragma_table_info('Screenshot')"),
            "saID INTEGER 1, saFrom VARCHAR(50) 1, saTo VARCHAR(50) 1, saImage BLOB 0, saDate DATETIME 1");
  EXPECT_NE(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'Screenshot'").find("AUTOINCREMENT"),
            std::string::npos);
  EXPECT_EQ(raw.Text("SELECT group_concat(name || (CASE desc WHEN 1 THEN ' DESC' ELSE '' END), ', ') "
                     "FROM pragma_index_xinfo('Idx_Screenshot') WHERE key"),
            "saFrom DESC, saTo DESC, saDate DESC");
  // Five indexes: the four message, announcement and conference ones and Idx_Screenshot.
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'Idx%'"), "5");
  const std::string schemaBefore = raw.Text("SELECT group_concat(sql, ';') FROM sqlite_master");
  raw.db.reset();

  // Second login: the file is used as it is, its rows kept, the script not run again.
  TArchive again;
  EXPECT_EQ(again.OpenArchive(dir.path), "");
  // The row from the first session is still there, and the schema text is unchanged, so the script
  // did not run over the existing file.
  EXPECT_EQ(again.MessageDays("me", "bob", ""), std::vector<std::string>{"2024-03-01"});
  EXPECT_EQ(RawFile(file).Text("SELECT group_concat(sql, ';') FROM sqlite_master"), schemaBefore);
}

TEST(ArchiveFile, AnOlderFileIsUsedUnchangedAndGainsOnlyTheIndexes) {
  TempDir dir;
  const std::string file = dir.path + "/archive.sdb";
  {
    // Written by another client: no NOT NULL constraints, no Screenshot table, a table of its own.
    RawFile raw(file);
    // The tables are written and the raw connection closed inside this scope, before TArchive
    // opens the file.
    raw.db->Execute(
        "CREATE TABLE Message (maID INTEGER PRIMARY KEY, maFrom VARCHAR(50), maTo VARCHAR(50), maText VARCHAR(1024), "
        "maDate DATETIME);"
        "CREATE TABLE Announcement (aaID INTEGER PRIMARY KEY, aaFrom VARCHAR(50), aaTo VARCHAR(1024), "
        "aaSubject VARCHAR(255), aaText VARCHAR(1024), aaDate DATETIME);"
        "CREATE TABLE Conference (caID INTEGER PRIMARY KEY, caFrom VARCHAR(50), caRoom VARCHAR(50), "
        "caText VARCHAR(1024), caDate DATETIME);"
        "CREATE TABLE Extra (x);"
        "INSERT INTO Message (maFrom, maTo, maText, maDate) VALUES ('bob', 'me', 'old one', '2020-05-06 07:08:09')");
  }
  TArchive archive;
  EXPECT_EQ(archive.OpenArchive(dir.path), "");
  const auto day = archive.MessagesOfDay("me", "bob", "2020-05-06");
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].Text, "old one");
  EXPECT_EQ(DateTimeToStampText(day[0].Date), "20200506 07:08:09");
  // The missing table stops only its own appends; its page fails as a query.
  EXPECT_FALSE(archive.ArchiveScreenshot("me", "bob", Now(), "jpeg"));
  EXPECT_TRUE(archive.ArchiveMessage("me", "bob", At(2020, 5, 6, 8, 0), "new one"));
  EXPECT_THROW(archive.Screenshots("me", "bob"), EArchiveError);
  archive.CloseArchive();

  RawFile raw(file);
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'Screenshot'"), "0");
  EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'Extra'"), "1");
  // Indexes are added for the tables that exist, but Idx_Screenshot is not, since its table is
  // absent.
  EXPECT_EQ(raw.Text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                     "ORDER BY name)"),
            "Idx_Announcement_From,Idx_Conference_From,Idx_Conference_Room,Idx_Message_Pair");
}

TEST(ArchiveFile, AFileThatCannotBeReadIsReportedAndLeftAlone) {
  TempDir dir;
  const std::string file = dir.path + "/archive.sdb";
  // 5000 extra bytes make the file long enough to look like more than a stray header.
  const std::string garbage = "This is not a database, but somebody's notes.\n" + std::string(5000, 'z');
  std::ofstream(file, std::ios::binary) << garbage;
  TArchive archive;
  const std::string why = archive.OpenArchive(dir.path);
  EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
  EXPECT_FALSE(archive.Active());
  EXPECT_FALSE(archive.ArchiveMessage("me", "bob", Now(), "lost"));
  EXPECT_THROW(archive.MessageDays("me", "bob", ""), EArchiveError);
  EXPECT_THROW(archive.DeleteAllMessages(), EArchiveError);
  // The unreadable file is neither repaired nor replaced.
  EXPECT_EQ(ReadFile(file), garbage);

  // No folder: reported, nothing made.
  EXPECT_NE(archive.OpenArchive(dir.path + "/nobody"), "");
  // A missing folder is reported, not created.
  EXPECT_FALSE(fs::exists(dir.path + "/nobody"));
  EXPECT_NE(archive.OpenArchive(""), "");

  // An empty file (a first login cut short) gets the schema.
  fs::remove(file);
  // A zero-length file is treated like a new one and receives the schema.
  std::ofstream(file).close();
  EXPECT_EQ(archive.OpenArchive(dir.path), "");
  EXPECT_TRUE(archive.ArchiveMessage("me", "bob", Now(), "stored"));
}

TEST(ArchiveFile, AWriteProtectedFileCanBeBrowsedButArchivesNothing) {
  // root ignores permission bits, so the file would stay writable.
  if (geteuid() == 0) GTEST_SKIP() << "root writes to write-protected files";
  TempDir dir;
  {
    TArchive archive;
    ASSERT_EQ(archive.OpenArchive(dir.path), "");
    ASSERT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 1, 2, 3, 4), "before"));
  }
  chmod((dir.path + "/archive.sdb").c_str(), 0444);
  // The folder is made read-only too, so nothing can be created next to the file.
  chmod(dir.path.c_str(), 0555);
  TArchive archive;
  EXPECT_NE(archive.OpenArchive(dir.path).find("cannot be written"), std::string::npos);
  // The file still opens for browsing, but the archive marks itself not writable and the reason
  // mentions it.
  EXPECT_TRUE(archive.Active());
  EXPECT_FALSE(archive.Writable());
  EXPECT_FALSE(archive.ArchiveMessage("me", "bob", Now(), "after"));
  EXPECT_EQ(archive.MessageDays("me", "bob", ""), std::vector<std::string>{"2024-01-02"});
  EXPECT_THROW(archive.DeleteAllMessages(), EArchiveError);
  archive.CloseArchive();
  // Write permission is restored so TempDir can remove the folder.
  chmod(dir.path.c_str(), 0755);
}

// An archive that was never opened refuses appends with false, and its pages throw. A repeated
// CloseArchive is harmless.
TEST(ArchiveFile, WhileClosedAppendsAreSkippedAndPagesFail) {
  TArchive archive;
  EXPECT_FALSE(archive.ArchiveMessage("me", "bob", Now(), "x"));
  EXPECT_FALSE(archive.ArchiveAnnouncement("me", "bob", Now(), "x", "s"));
  EXPECT_FALSE(archive.ArchiveConferenceMessage("me", "room", Now(), "x"));
  EXPECT_FALSE(archive.ArchiveScreenshot("me", "bob", Now(), "x"));
  EXPECT_THROW(archive.Announcements("me", "bob", ""), EArchiveError);
  EXPECT_THROW(archive.Screenshot(1), EArchiveError);
  archive.CloseArchive();
  archive.CloseArchive();
}

TEST_F(ArchiveTest, MessagesListTheirDaysNewestFirstAndADayInTimeOrder) {
  // 23:59 on the 1st and 00:01 on the 2nd fall on different days. Messages in both directions
  // between me and bob count, whoever sent them. The carol rows belong to other pairs.
  ASSERT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 3, 1, 23, 59), "late"));
  ASSERT_TRUE(archive.ArchiveMessage("bob", "me", At(2024, 3, 2, 0, 1), "early"));
  ASSERT_TRUE(archive.ArchiveMessage("bob", "me", At(2024, 3, 2, 0, 0, 30), "earlier"));
  ASSERT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 3, 2, 0, 1), "same second, later row"));
  ASSERT_TRUE(archive.ArchiveMessage("me", "carol", At(2024, 3, 3, 10, 0), "to someone else"));
  ASSERT_TRUE(archive.ArchiveMessage("carol", "bob", At(2024, 3, 4, 10, 0), "between others"));

  EXPECT_EQ(archive.MessageDays("me", "bob", ""), (std::vector<std::string>{"2024-03-02", "2024-03-01"}));
  const auto day = archive.MessagesOfDay("me", "bob", "2024-03-02");
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day[0].Text, "earlier");
  EXPECT_EQ(day[0].From, "bob");
  EXPECT_EQ(day[0].To, "me");
  EXPECT_EQ(day[1].Text, "early");
  // Two rows at the same second keep their insertion order.
  EXPECT_EQ(day[2].Text, "same second, later row");
  EXPECT_EQ(DateTimeToStampText(day[2].Date), "20240302 00:01:00");
  EXPECT_EQ(archive.MessagesOfDay("me", "bob", "2024-03-01").size(), 1u);
  EXPECT_TRUE(archive.MessagesOfDay("me", "bob", "2024-03-03").empty());
  // A malformed day, an impossible date such as February 30, or a quoted injection yields an empty
  // page, not an exception or every row.
  for (const char* bad : {"", "2024-3-2", "2024-03-02 00:00", "2024-02-30", "x' OR '1'='1"})
    EXPECT_TRUE(archive.MessagesOfDay("me", "bob", bad).empty()) << bad;
  EXPECT_TRUE(archive.MessageDays("me", "nobody", "").empty());

  // Empty values are stored as "", not NULL; the time keeps its milliseconds.
  ASSERT_TRUE(archive.ArchiveMessage("me", "bob", EncodeDateTime(2024, 3, 5, 1, 2, 3, 456), ""));
  RawFile raw(File());
  EXPECT_EQ(raw.Text("SELECT typeof(maText) || ' ' || maDate FROM Message ORDER BY maID DESC LIMIT 1"),
            "text 2024-03-05 01:02:03.456");
}

TEST_F(ArchiveTest, AnnouncementsOfEitherSenderWithTheirTextById) {
  ASSERT_TRUE(archive.ArchiveAnnouncement("bob", "me", At(2024, 4, 1, 9, 0), "Lunch is at noon", "Lunch"));
  ASSERT_TRUE(archive.ArchiveAnnouncement("me", "alice, carol", At(2024, 4, 2, 9, 0), "Meeting moved", "Meeting"));
  ASSERT_TRUE(archive.ArchiveAnnouncement("carol", "me", At(2024, 4, 3, 9, 0), "Not bob's", "Other"));
  // An announcement with an empty subject and text is still stored and listed.
  ASSERT_TRUE(archive.ArchiveAnnouncement("bob", "me", At(2024, 4, 4, 9, 0), "", ""));

  const auto list = archive.Announcements("me", "bob", "");
  ASSERT_EQ(list.size(), 3u);  // sent by bob or by me, whoever received them; newest first
  EXPECT_EQ(list[0].Subject, "");
  EXPECT_EQ(list[1].Subject, "Meeting");
  EXPECT_EQ(list[1].From, "me");
  EXPECT_EQ(list[1].Text, "");  // the list carries no text
  EXPECT_EQ(list[2].Subject, "Lunch");

  // Announcement(id) returns the single row with its text; an unknown id gives an empty result.
  const auto one = archive.Announcement(list[1].ID);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->To, "alice, carol");
  EXPECT_EQ(one->Text, "Meeting moved");
  EXPECT_EQ(DateTimeToStampText(one->Date), "20240402 09:00:00");
  EXPECT_FALSE(archive.Announcement(999));
  // Found by subject or by text.
  EXPECT_EQ(archive.Announcements("me", "bob", "noon").size(), 1u);
  EXPECT_EQ(archive.Announcements("me", "bob", "meeting").size(), 1u);
}

TEST_F(ArchiveTest, ConferenceDaysOfTheContactAndEveryoneInTheRoomThatDay) {
  ASSERT_TRUE(archive.ArchiveConferenceMessage("alice", "Sales", At(2024, 5, 1, 10, 0), "hello all"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("bob", "Sales", At(2024, 5, 1, 10, 1), "hi alice"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("me", "Sales", At(2024, 5, 1, 10, 2), "morning"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("bob", "Dev", At(2024, 5, 1, 11, 0), "build is red"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("bob", "Dev", At(2024, 5, 2, 11, 0), "build is green"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("alice", "Sales", At(2024, 5, 3, 9, 0), "bob is away"));

  // Bob wrote in Dev on two days and in Sales on one; newest day first. Alice's line on 3 May
  // mentions bob but is not his, so that day is not listed.
  const auto days = archive.ConferenceDays("bob", "");
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].Day, "2024-05-02");
  EXPECT_EQ(days[0].Room, "Dev");
  EXPECT_EQ(days[1].Day, "2024-05-01");
  EXPECT_EQ(days[1].Room, "Dev");
  EXPECT_EQ(days[2].Room, "Sales");
  // The search ignores letter case and keeps only the days whose lines contain it.
  const auto search = archive.ConferenceDays("bob", "BUILD IS");
  ASSERT_EQ(search.size(), 2u);

  // The day view lists everyone's lines in that room that day in time order, not only the
  // contact's.
  const auto day = archive.ConferenceDay("2024-05-01", "Sales");
  ASSERT_EQ(day.size(), 3u);
  EXPECT_EQ(day[0].From, "alice");
  EXPECT_EQ(day[1].From, "bob");
  EXPECT_EQ(day[2].From, "me");
  EXPECT_EQ(day[2].Room, "Sales");
  EXPECT_TRUE(archive.ConferenceDay("2024-05-01", "Nowhere").empty());
}

TEST_F(ArchiveTest, ScreenshotsBetweenTheTwoAndTheirPictures) {
  // The explicit length of 24 keeps the embedded NUL bytes in the string.
  const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0 picture \xff\xd9", 24);
  ASSERT_TRUE(archive.ArchiveScreenshot("bob", "me", At(2024, 6, 1, 12, 0), jpeg));
  ASSERT_TRUE(archive.ArchiveScreenshot("me", "bob", At(2024, 6, 2, 12, 0), ""));
  ASSERT_TRUE(archive.ArchiveScreenshot("me", "carol", At(2024, 6, 3, 12, 0), "other"));
  // Only the two pictures between me and bob are listed, newest first.
  const auto list = archive.Screenshots("me", "bob");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].From, "me");
  EXPECT_EQ(list[1].From, "bob");
  EXPECT_EQ(list[1].To, "me");
  EXPECT_EQ(list[1].Image, "");  // the list carries no pictures
  const auto shot = archive.Screenshot(list[1].ID);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->Image, jpeg);
  EXPECT_EQ(archive.Screenshot(list[0].ID)->Image, "");
  EXPECT_FALSE(archive.Screenshot(12345));
  RawFile raw(File());
  // Every image, even an empty one, is stored with the blob type.
  EXPECT_EQ(raw.Text("SELECT group_concat(typeof(saImage)) FROM Screenshot"), "blob,blob,blob");
}

// Search texts and names are values: quotes, LIKE's own wildcards and the escape character are
// plain characters; ASCII letter case is ignored as LIKE does.
TEST_F(ArchiveTest, SearchesMatchTheTextAsTyped) {
  // The contact name itself contains a quote. Each text is stored on its own July day, so a search
  // result is a list of days.
  const char* texts[] = {"Hello World", "it's done", "100% sure", "1000 items", "a_c", "abc",
                         "back\\slash", "'; DROP TABLE Message; --", "Ünïcode straße"};
  int day = 1;
  for (const char* t : texts) ASSERT_TRUE(archive.ArchiveMessage("me", "o'neil", At(2024, 7, day++, 12, 0), t));
  ASSERT_TRUE(archive.ArchiveAnnouncement("o'neil", "me", At(2024, 7, 1, 12, 0), "body", "50% off"));
  ASSERT_TRUE(archive.ArchiveConferenceMessage("o'neil", "it's room", At(2024, 7, 1, 12, 0), "under_score"));

  struct Case {
    const char* search;
    std::vector<std::string> days;
  };
  const Case cases[] = {
      {"", {"2024-07-09", "2024-07-08", "2024-07-07", "2024-07-06", "2024-07-05", "2024-07-04", "2024-07-03",
            "2024-07-02", "2024-07-01"}},
      {"hello", {"2024-07-01"}},
      {"WORLD", {"2024-07-01"}},
      {"it's", {"2024-07-02"}},
      {"'", {"2024-07-08", "2024-07-02"}},
      {"100%", {"2024-07-03"}},
      {"%", {"2024-07-03"}},
      {"a_c", {"2024-07-05"}},
      {"_", {"2024-07-05"}},
      {"\\", {"2024-07-07"}},
      {"'; DROP", {"2024-07-08"}},
      {"straße", {"2024-07-09"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(archive.MessageDays("me", "o'neil", c.search), c.days) << c.search;
  EXPECT_EQ(archive.MessagesOfDay("me", "o'neil", "2024-07-08").at(0).Text, "'; DROP TABLE Message; --");
  // Contact names are compared whole, so "o" does not match "o'neil".
  EXPECT_TRUE(archive.MessageDays("me", "o", "").empty());
  EXPECT_TRUE(archive.MessageDays("me", "o'neil' OR '1'='1", "").empty());

  EXPECT_EQ(archive.Announcements("me", "o'neil", "50%").size(), 1u);
  // "_" is a plain character too, so "50_" does not match "50% off".
  EXPECT_TRUE(archive.Announcements("me", "o'neil", "50_").empty());
  const auto rooms = archive.ConferenceDays("o'neil", "_");
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].Room, "it's room");
  EXPECT_TRUE(archive.ConferenceDays("o'neil", "under score").empty());
  EXPECT_EQ(archive.ConferenceDay("2024-07-01", "it's room").size(), 1u);
  EXPECT_EQ(archive.Screenshots("me", "o'neil").size(), 0u);
}

TEST(ArchiveFile, BrokenRowsOfAnOldFileAreSkipped) {
  TempDir dir;
  const std::string file = dir.path + "/archive.sdb";
  {
    RawFile raw(file);
    // Written with no NOT NULL constraints, so the rows below can hold NULLs and malformed dates.
    raw.db->Execute(
        "CREATE TABLE Message (maID INTEGER PRIMARY KEY, maFrom VARCHAR(50), maTo VARCHAR(50), maText VARCHAR(1024), "
        "maDate DATETIME);"
        "CREATE TABLE Announcement (aaID INTEGER PRIMARY KEY, aaFrom VARCHAR(50), aaTo VARCHAR(1024), "
        "aaSubject VARCHAR(255), aaText VARCHAR(1024), aaDate DATETIME);"
        "CREATE TABLE Conference (caID INTEGER PRIMARY KEY, caFrom VARCHAR(50), caRoom VARCHAR(50), "
        "caText VARCHAR(1024), caDate DATETIME);"
        "CREATE TABLE Screenshot (saID INTEGER PRIMARY KEY AUTOINCREMENT, saFrom VARCHAR(50), saTo VARCHAR(50), "
        "saImage BLOB, saDate DATETIME);");
    auto ins = raw.db->Prepare("INSERT INTO Message (maFrom, maTo, maText, maDate) VALUES (?1, ?2, ?3, ?4)");
    auto add = [&](const char* from, const char* to, const char* text, const char* date) {
      // A nullptr argument binds SQL NULL instead of a string.
      from ? (void)ins->Params(1).SetString(from) : (void)ins->Params(1).SetNull();
      to ? (void)ins->Params(2).SetString(to) : (void)ins->Params(2).SetNull();
      text ? (void)ins->Params(3).SetString(text) : (void)ins->Params(3).SetNull();
      date ? (void)ins->Params(4).SetString(date) : (void)ins->Params(4).SetNull();
      ins->Execute();
    };
    add("me", "bob", "good", "2021-01-01 10:00:00");
    add("bob", "me", nullptr, "2021-01-01 10:05");  // NULL text reads as ""
    add("bob", "me", "T form", "2021-01-01T10:06:00");
    add("bob", "me", "bad day", "2021-02-30 10:00:00");
    add("bob", "me", "bad hour", "2021-01-01 25:00:00");
    add("bob", "me", "garbage", "yesterday");
    add("bob", "me", "no date", nullptr);
    add("bob", "me", "trailing", "2021-01-01 10:07:00 junk");
    add("bob", nullptr, "no receiver", "2021-01-01 10:08:00");
    add("bob", "me", "day zero", "2021-01-00 10:00:00");
    add("me", "bob", "eve", "2020-12-31 23:00:00");
    // The date is stored as a number, not text.
    raw.db->Execute("INSERT INTO Message (maFrom, maTo, maText, maDate) VALUES ('bob', 'me', 'number', 2459216.5)");
    raw.db->Execute(
        "INSERT INTO Announcement (aaFrom, aaTo, aaSubject, aaText, aaDate) VALUES "
        "('bob', 'me', NULL, NULL, '2021-01-01 09:00:00'), ('bob', 'me', 'bad', 'x', 'soon'), "
        "(NULL, 'me', 'anon', 'x', '2021-01-01 09:00:00');"
        "INSERT INTO Conference (caFrom, caRoom, caText, caDate) VALUES "
        "('bob', 'R', 'ok', '2021-01-01 09:00:00'), ('bob', NULL, 'no room', '2021-01-01 09:00:00'), "
        "(NULL, 'R', 'nobody', '2021-01-01 09:01:00'), ('bob', 'R', 'bad', '2021-13-01 09:00:00');"
        "INSERT INTO Screenshot (saFrom, saTo, saImage, saDate) VALUES "
        "('bob', 'me', NULL, '2021-01-01 09:00:00'), ('bob', 'me', 'x', NULL);");
  }
  {
    // The day list without the browser's indexes (a read-only old file) is the same.
    TArchive bare(TArchiveOptions{.BrowserIndexes = false});
    ASSERT_EQ(bare.OpenArchive(dir.path), "");
    EXPECT_EQ(bare.MessageDays("me", "bob", ""), (std::vector<std::string>{"2021-01-01", "2020-12-31"}));
  }
  TArchive archive;
  ASSERT_EQ(archive.OpenArchive(dir.path), "");
  // Of the 2021-01-01 rows only "good", the NULL text and the T form are valid. Bad dates,
  // trailing text, a missing date or receiver, day zero and the numeric date are all skipped. The
  // minutes-only "10:05" is accepted.
  EXPECT_EQ(archive.MessageDays("me", "bob", ""), (std::vector<std::string>{"2021-01-01", "2020-12-31"}));
  EXPECT_EQ(archive.MessageDays("me", "bob", "o"), std::vector<std::string>{"2021-01-01"});
  // "bad day" and "bad hour" contain "bad" but are skipped, so the search finds nothing.
  EXPECT_EQ(archive.MessageDays("me", "bob", "bad"), std::vector<std::string>{});
  EXPECT_EQ(archive.MessageDays("me", "bob", "day zero"), std::vector<std::string>{});
  std::vector<std::string> texts;
  for (const auto& m : archive.MessagesOfDay("me", "bob", "2021-01-01")) texts.push_back(m.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"good", "", "T form"}));

  const auto list = archive.Announcements("me", "bob", "");
  // Of the announcements, the 'soon' date and the NULL sender are dropped; the NULL subject and
  // text read as "".
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Subject, "");
  EXPECT_EQ(archive.Announcement(list[0].ID)->Text, "");

  const auto days = archive.ConferenceDays("bob", "");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].Room, "R");
  const auto day = archive.ConferenceDay("2021-01-01", "R");
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].Text, "ok");

  const auto shots = archive.Screenshots("me", "bob");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(archive.Screenshot(shots[0].ID)->Image, "");
  // The id after the valid screenshot belongs to the row whose date is NULL; that row is not
  // returned.
  EXPECT_FALSE(archive.Screenshot(shots[0].ID + 1));  // its date is NULL
}

TEST_F(ArchiveTest, EachDeleteEmptiesOnlyItsOwnPage) {
  archive.ArchiveMessage("me", "bob", At(2024, 1, 1, 1, 0), "m1");
  archive.ArchiveMessage("bob", "me", At(2024, 1, 1, 1, 1), "m2");
  archive.ArchiveAnnouncement("bob", "me", At(2024, 1, 1, 1, 0), "a", "s");
  archive.ArchiveConferenceMessage("bob", "R", At(2024, 1, 1, 1, 0), "c");
  archive.ArchiveScreenshot("bob", "me", At(2024, 1, 1, 1, 0), "jpeg");

  // Each DeleteAll returns the number of rows it removed, and 0 when its table is already empty.
  EXPECT_EQ(archive.DeleteAllMessages(), 2);
  EXPECT_TRUE(archive.MessageDays("me", "bob", "").empty());
  EXPECT_EQ(archive.Announcements("me", "bob", "").size(), 1u);
  EXPECT_EQ(archive.DeleteAllAnnouncements(), 1);
  EXPECT_EQ(archive.ConferenceDays("bob", "").size(), 1u);
  EXPECT_EQ(archive.DeleteAllConferenceMessages(), 1);
  EXPECT_EQ(archive.Screenshots("me", "bob").size(), 1u);
  EXPECT_EQ(archive.DeleteAllScreenshots(), 1);
  EXPECT_TRUE(archive.Screenshots("me", "bob").empty());
  EXPECT_EQ(archive.DeleteAllScreenshots(), 0);
  // The archive goes on after a delete.
  EXPECT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 1, 2, 1, 0), "m3"));
  EXPECT_EQ(archive.MessageDays("me", "bob", ""), std::vector<std::string>{"2024-01-02"});
}

// The browser's day list and day view use an index, not a walk through every message.
TEST_F(ArchiveTest, TheMessagePagesUseTheIndex) {
  RawFile raw(File());
  // The SQL texts from uSQL.h are planned on the raw connection, so parameters stay unbound.
  for (const char* sql : {SQLArchiveMessageDays, SQLArchiveAllMessageDays, SQLArchiveLatestMessageBefore,
                          SQLArchiveMessagesOfDay,
                          SQLArchiveConferenceDays, SQLArchiveConferenceDay, SQLArchiveAnnouncements}) {
    auto plan = raw.db->Prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    std::string text;
    // Each plan row's detail says "USING ... INDEX" when an index is used and "SCAN <table>" when
    // a whole table is read.
    for (plan->Open(); !plan->Eof(); plan->Next()) text += plan->FieldByName("detail").AsString() + "\n";
    EXPECT_NE(text.find("USING"), std::string::npos) << sql << "\n" << text;
    EXPECT_EQ(text.find("SCAN Message"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCAN Conference"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCAN Announcement"), std::string::npos) << text;
  }
}

TEST_F(ArchiveTest, AWorkerMayAppendWhileTheMainThreadBrowses) {
  constexpr int kRows = 40;
  // Screenshots from the worker each get their own second, so all 40 rows are distinct.
  std::thread worker([&] {
    for (int i = 0; i < kRows; ++i)
      EXPECT_TRUE(archive.ArchiveScreenshot("bob", "me", At(2024, 8, 1, 10, 0, i), std::string(1000, 'j')));
  });
  for (int i = 0; i < kRows; ++i) {
    // 40 messages cycle over days 1 to 20, so the day list ends with 20 entries.
    EXPECT_TRUE(archive.ArchiveMessage("me", "bob", At(2024, 8, 1 + i % 20, 10, 0), "main"));
    archive.MessageDays("me", "bob", "");
    archive.Screenshots("me", "bob");
  }
  worker.join();
  EXPECT_EQ(archive.Screenshots("me", "bob").size(), static_cast<size_t>(kRows));
  EXPECT_EQ(archive.MessageDays("me", "bob", "").size(), 20u);
}

TEST(ArchiveDates, StoredFormsAndDayTexts) {
  // The stored form is "YYYY-MM-DD hh:mm:ss.zzz" with milliseconds padded to three digits, so 7
  // becomes 007.
  EXPECT_EQ(ArchiveDateText(EncodeDateTime(2024, 2, 29, 23, 59, 58, 7)), "2024-02-29 23:59:58.007");
  TDateTime v = 0;
  struct Case {
    const char* text;
    bool ok;
    const char* stamp;
  };
  // Accepted forms are milliseconds, seconds, minutes only, a T separator with a fraction, and a
  // bare day meaning midnight. A non-leap February 29, hour 24, a bare dot, trailing text, a
  // one-digit minute, slashes and an empty text are refused. The stamp drops milliseconds.
  const Case cases[] = {
      {"2024-02-29 23:59:58.007", true, "20240229 23:59:58"},
      {"2024-02-29 23:59:58", true, "20240229 23:59:58"},
      {"2024-02-29 23:59", true, "20240229 23:59:00"},
      {"2024-02-29T23:59:58.5", true, "20240229 23:59:58"},
      {"2024-02-29", true, "20240229 00:00:00"},
      {"2023-02-29", false, ""},
      {"2024-02-29 24:00:00", false, ""},
      {"2024-02-29 23:59:58.", false, ""},
      {"2024-02-29 23:59:58x", false, ""},
      {"2024-02-29 23:5", false, ""},
      {"2024/02/29", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveTextToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(DateTimeToStampText(v), c.stamp) << c.text;
    }
  }
  EXPECT_TRUE(ArchiveTextToDateTime("2024-02-29 23:59:58.5", v));
  // The fraction is read as part of a second, so ".5" is 500 ms.
  EXPECT_EQ(DecodeDateTime(v).Millisecond, 500);
  // IsArchiveDay accepts only the bare "YYYY-MM-DD" form.
  EXPECT_TRUE(IsArchiveDay("2024-02-29"));
  EXPECT_FALSE(IsArchiveDay("2024-02-29 10:00"));
  // An empty search becomes "%%", which matches every row.
  EXPECT_EQ(ArchiveSearchPattern(""), "%%");
  // The pattern is wrapped in % and escapes %, _ and the backslash with a backslash, so the input
  // 5%_\x becomes %5\%\_\\x%.
  EXPECT_EQ(ArchiveSearchPattern("5%_\\x"), "%5\\%\\_\\\\x%");
}

}  // namespace
