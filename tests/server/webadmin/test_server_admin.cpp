// The administration operations that need no database: the day log view, the running-time
// text, the name lists of the archive search, the statements it builds, and the refusals that
// come before any database work.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/webadmin/uServerAdmin.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with a Logs subfolder as the global ProgramFolder, and
// the old value comes back afterwards; the trailing slash matters because names are appended to it
// directly, as in ProgramFolder + "configuration.xml".
class InProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("vyk-serveradmin-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "Logs");
    saved_ = ProgramFolder;
    ProgramFolder = dir_.string() + "/";
  }
  void TearDown() override {
    ProgramFolder = saved_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void WriteDay(const std::string& name, const std::string& text) { WriteText(dir_ / "Logs" / name, text); }
  static void WriteText(const fs::path& p, const std::string& text) {
    // Written in binary mode so the CRLF line ends of the text reach the file unchanged.
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  fs::path dir_;
  std::string saved_;
};

TEST_F(InProgramFolder, FiltersByLevelKeepsTheNewestAndEscapes) {
  WriteDay("20260305.log",
           "[2026-03-05 08:00:00] INFO Web Administration Server started.\r\n"
           "[2026-03-05 08:01:00] ERR Messenger Server - <script>x</script>\r\n"
           "[2026-03-05 08:02:00] WARN slow\r\n"
           "[2026-03-05 08:03:00] INFO Login. User Name:a&b IP:127.0.0.1 Port:1\r\n");
  using Lines = std::vector<std::string>;
  // Only the ERR line passes "err", and its '<' and '>' become entities before "<br />" is
  // appended to the line.
  EXPECT_EQ(ReadLogView(5, 3, 2026, "err", 0),
            (Lines{"[2026-03-05 08:01:00] ERR Messenger Server - &lt;script&gt;x&lt;/script&gt;<br />"}));
  // Of the two INFO lines a maximum of 1 keeps only the later one.
  EXPECT_EQ(ReadLogView(5, 3, 2026, "info", 1),
            (Lines{"[2026-03-05 08:03:00] INFO Login. User Name:a&amp;b IP:127.0.0.1 Port:1<br />"}))
      << "MaxResults keeps the newest lines";
  // With "all" and a maximum of 2, the two newest lines come back, the older of them first.
  EXPECT_EQ(ReadLogView(5, 3, 2026, "all", 2)->front(), "[2026-03-05 08:02:00] WARN slow<br />")
      << "in file order";
  // "ERR" in capitals is not one of the known level names, so nothing is filtered and all four
  // lines come back.
  EXPECT_EQ(ReadLogView(5, 3, 2026, "ERR", 0)->size(), 4u) << "an unknown level keeps every line";
  EXPECT_EQ(ReadLogView(5, 3, 2026, "warn", 0)->size(), 1u);
  EXPECT_TRUE(ReadLogView(5, 3, 2026, "all", 0).has_value());
  // A day without a log file gives no value at all rather than an empty list, and an impossible
  // date does the same.
  EXPECT_FALSE(ReadLogView(6, 3, 2026, "all", 0)) << "no file: no records";
  EXPECT_FALSE(ReadLogView(31, 2, 2026, "all", 0)) << "no such day";
  WriteDay("20260307.log", "[2026-03-07 08:00:00] INFO only\r\n");
  // A file that exists but has no line at that level gives a value holding an empty list, unlike a
  // missing file.
  EXPECT_EQ(ReadLogView(7, 3, 2026, "err", 0)->size(), 0u) << "a file without the level: empty";
}

// Eight threads run 25 rounds of three setters each; the file must then equal the configuration in
// memory, which holds only if each change is saved before another change is made.
TEST_F(InProgramFolder, SettingsChangedByManyPagesAtOnceLeaveTheFileAsTheLastChangeLeftThem) {
  Configuration = std::make_unique<TConfiguration>();
  std::vector<std::thread> pages;
  for (int t = 0; t < 8; ++t) {
    pages.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        SetWelcomeMessage("page " + std::to_string(t) + " turn " + std::to_string(i));
        SetMinimumPasswordLength(t * 100 + i);
        SetMessageArchiving("conference", (t + i) % 2 == 0);
      }
    });
  }
  for (auto& p : pages) p.join();
  TConfiguration saved;
  saved.LoadFromFile(ProgramFolder + "configuration.xml");
  // Comparing whole configurations catches a file that mixes settings from different threads'
  // changes.
  EXPECT_TRUE(saved == *Configuration) << "the file holds the settings of the last change, whole";
  EXPECT_EQ(saved.WelcomeMessage.Get(), Configuration->WelcomeMessage.Get());
}

// A save that fails (here configuration.xml is a folder) raises and changes nothing in memory,
// for one setter as for the settings page's whole submit.
TEST_F(InProgramFolder, SettingsThatCannotBeSavedAreNotChanged) {
  Configuration = std::make_unique<TConfiguration>();
  const TConfiguration before = *Configuration;
  // A folder named configuration.xml makes every save fail; each setter and the whole-record
  // submit must then raise and leave memory as it was.
  fs::create_directories(dir_ / "configuration.xml");
  EXPECT_ANY_THROW(SetWelcomeMessage("changed"));
  EXPECT_ANY_THROW(SetMessageArchiving("conference", false));
  TServerSettingsRecord all;
  all.WelcomeMessage = "changed";
  all.MinimumPasswordLength = 9;
  all.OfflineMessages = true;
  std::string error;
  EXPECT_ANY_THROW(SetServerSettings(all, error));
  EXPECT_TRUE(*Configuration == before);

  // With the folder gone the same record saves, and the file must match memory and carry the
  // record's values.
  fs::remove(dir_ / "configuration.xml");
  ASSERT_TRUE(SetServerSettings(all, error)) << error;
  TConfiguration saved;
  saved.LoadFromFile(ProgramFolder + "configuration.xml");
  EXPECT_TRUE(saved == *Configuration);
  EXPECT_EQ(saved.MinimumPasswordLength.Get(), 9);
  EXPECT_TRUE(saved.OfflineMessages.Get());
  EXPECT_FALSE(saved.ArchiveConferences.Get()) << "every setting of the record, in one save";
}

TEST_F(InProgramFolder, SettingsRefusedWholeLeaveEverythingAsItWas) {
  Configuration = std::make_unique<TConfiguration>();
  const TConfiguration before = *Configuration;
  TServerSettingsRecord all;
  all.WelcomeMessage = "changed";
  all.MinimumPasswordLength = 5;
  // Refused because no HTTPS listener runs in this test process; the error names the Interfaces
  // page.
  all.SecureWebAdminRequired = true;  // no HTTPS listener runs here
  std::string error;
  EXPECT_FALSE(SetServerSettings(all, error));
  EXPECT_EQ(error, "HTTPS cannot be required while Web Administration (Secure) is stopped. Start it on the "
                   "Interfaces page first.");
  all.SecureWebAdminRequired = false;
  // A minimum length of 101 is refused as well; after both refusals memory is unchanged and no
  // file was written.
  all.MinimumPasswordLength = 101;
  EXPECT_FALSE(SetServerSettings(all, error));
  EXPECT_TRUE(*Configuration == before);
  EXPECT_FALSE(fs::exists(dir_ / "configuration.xml")) << "nothing saved";
}

TEST_F(InProgramFolder, ListenerPortsOutsideTheRangeAreRefused) {
  Configuration = std::make_unique<TConfiguration>();
  const int32_t port = Configuration->Gateway.Port.Get();
  // Ports of 0, below 0 and above 65535 are refused, and such a call stores nothing, not even the
  // IP it was given.
  for (const int32_t bad : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetServerConfiguration("gateway", true, "127.0.0.1", bad, 10));
    EXPECT_EQ(Configuration->Gateway.Port.Get(), port);
    EXPECT_EQ(Configuration->Gateway.IP.Get(), "0.0.0.0") << "nothing of the call is stored";
  }
  // A negative bandwidth is refused too, and keys are matched case-sensitively, so "Gateway" names
  // no listener.
  EXPECT_FALSE(SetServerConfiguration("gateway", true, "127.0.0.1", 4000, -5));
  EXPECT_FALSE(SetServerConfiguration("Gateway", true, "127.0.0.1", 4000, 10));
  // The two ends of the valid range, 1 and 65535, are accepted and stored.
  for (const int32_t good : {1, 65535}) {
    EXPECT_TRUE(SetServerConfiguration("gateway", true, "127.0.0.1", good, 10));
    EXPECT_EQ(Configuration->Gateway.Port.Get(), good);
  }
}

TEST(ServerAdmin, RunningTimeNamesTheNonZeroParts) {
  // The seconds are split into days, hours, minutes and seconds: 90061 = 86400 + 3600 + 60 + 1
  // names one of each, while 3 * 86400 + 59 names only days and seconds, since parts that are zero
  // are left out.
  const TDateTime start = EncodeDateTime(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(RunningTimeText(90061, start), "1 days 1 hours 1 minutes 1 seconds - started 2026-01-02 03:04:05");
  EXPECT_EQ(RunningTimeText(3600, start), "1 hours - started 2026-01-02 03:04:05");
  // With zero seconds no part is named and the text begins with the dash.
  EXPECT_EQ(RunningTimeText(0, start), "- started 2026-01-02 03:04:05");
  EXPECT_EQ(RunningTimeText(86400 * 3 + 59, start), "3 days 59 seconds - started 2026-01-02 03:04:05");
}

TEST(ServerAdmin, OperatingSystemIsThisSystemsOwn) {
  // The name must come from the running system, so on Linux it contains "Linux", and
  // BuildSystemInfo reports that same name.
  const std::string os = OperatingSystemName();
  EXPECT_NE(os.find("Linux"), std::string::npos) << os;
  TSystemInfoRecord info;
  BuildSystemInfo(info);
  EXPECT_EQ(info.Version, "Varnolt Enterprise Messenger Server v2.1");
  EXPECT_EQ(info.OS, os);
}

TEST(ServerAdmin, NameListsSplitLikeCommaText) {
  using V = std::vector<std::string>;
  // Names split at commas and blanks with empty items dropped; double quotes keep a blank inside
  // one name, while a single quote is an ordinary character of the name.
  EXPECT_EQ(SplitCommaText("alice, bob"), (V{"alice", "bob"}));
  EXPECT_EQ(SplitCommaText("  alice bob,,carol "), (V{"alice", "bob", "carol"}));
  EXPECT_EQ(SplitCommaText("\"Mary Ann\",o'brien"), (V{"Mary Ann", "o'brien"}));
  EXPECT_EQ(SplitCommaText(""), V{});
}

TEST(ServerAdmin, ArchiveSearchBindsEveryValue) {
  // Sender names and keyword are bound as parameters and never written into the SQL text; two
  // senders give :From0 and :From1, each compared upper-cased.
  const TSQLStatement s = MessageSearch(1, 2, 2026, 28, 2, 2026, "alice, o'brien", "", "100%'--");
  EXPECT_EQ(s.SQL.find("o'brien"), std::string::npos);
  EXPECT_EQ(s.SQL.find("100%"), std::string::npos);
  EXPECT_NE(s.SQL.find("IN (UPPER(CAST(:From0 AS VARCHAR(8191))),UPPER(CAST(:From1 AS VARCHAR(8191))))"),
            std::string::npos)
      << s.SQL;
  EXPECT_EQ(s.SQL.find("U2.\"usrUserName\") IN"), std::string::npos) << "no receivers, no receiver condition";
  // Of the five parameters the fourth is the second sender and the fifth the keyword with '%' on
  // both sides, its own '%' and quote left as they were.
  ASSERT_EQ(s.Params.size(), 5u);
  EXPECT_EQ(s.Params[3].Name, "From1");
  EXPECT_EQ(s.Params[3].Value.Get().text, "o'brien");
  EXPECT_EQ(s.Params[4].Value.Get().text, "%100%'--%") << "the keyword goes into the pattern as it is";
  // An impossible day (31 February) or month (13) throws invalid_argument for either search.
  EXPECT_THROW(MessageSearch(31, 2, 2026, 1, 3, 2026, "", "", ""), std::invalid_argument);
  EXPECT_THROW(ConferenceSearch(1, 1, 2026, 1, 13, 2026, "", "", ""), std::invalid_argument);
}

TEST(ServerAdmin, RefusalsBeforeAnyDatabaseWork) {
  // Each call below is refused before any database work, so a fresh configuration with no database
  // is enough.
  Configuration = std::make_unique<TConfiguration>();
  std::string error;
  EXPECT_FALSE(ImportXMLText("<VarnoltEnterpriseMessenger/>", "", error));
  EXPECT_EQ(error, "Please give the password the imported users will have.");
  EXPECT_FALSE(ChangeAdminPassword("wrong", "new", error));
  EXPECT_EQ(error, "Invalid password.");
  EXPECT_FALSE(ChangeAdminPassword(DefaultAdminPassword, "", error));
  EXPECT_EQ(error, "The new password cannot be empty.");
  // Both refused changes leave the stored administrator password at its default.
  EXPECT_EQ(Configuration->AdminPassword.Get(), DefaultAdminPassword);
  // _Default is matched without regard to case, for deleting as for moving, and a move reports the
  // same text as a delete.
  for (const char* name : {"_default", "_DEFAULT", "_Default"}) {
    EXPECT_FALSE(DeleteDepartment(name, error));
    EXPECT_EQ(error, "You cannot delete _Default department.");
    EXPECT_FALSE(MoveDepartment(name, "Sales", error));
    EXPECT_EQ(error, "You cannot delete _Default department.");
  }
  // Display names are looked up by exact key, so "Gateway" is unknown.
  EXPECT_EQ(GetServerDisplayName("gateway_ssl"), "Gateway (Secure)");
  EXPECT_EQ(GetServerDisplayName("Gateway"), "Unknown");
  bool enabled = false;
  std::string ip = "keep";
  int32_t port = 7, bandwidth = 8;
  // An unknown key returns false and leaves the out parameters as they were passed in.
  EXPECT_FALSE(GetServerConfiguration("GATEWAY", enabled, ip, port, bandwidth));
  EXPECT_EQ(ip, "keep");
  EXPECT_TRUE(GetServerConfiguration("webadmin", enabled, ip, port, bandwidth));
  EXPECT_TRUE(enabled) << "the plain web listener always counts as enabled";
  EXPECT_FALSE(GetSecureRequired("Gateway"));
}

}  // namespace
