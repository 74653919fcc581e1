/*
 * Tests the daily log file and two helpers from uHelper. The DailyLog fixture points the logger at
 * a fresh folder and sets the log clock to FakeClock, which returns gClock, so a test moves time
 * by assigning gClock. TearDown closes the log and resets the clock before removing the folder.
 * Lines land in Logs/yyyymmdd.log under the folder given to OpenLog.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "server_fixture.h"
#include "server/base/uHelper.h"

namespace {

TDateTime gClock = 0;
TDateTime FakeClock() { return gClock; }

class DailyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vyklog-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    folder_ = dir_.string() + "/";
    // Two seconds before midnight, so a single later write can cross into the next day's file.
    gClock = EncodeDateTime(2008, 3, 1, 23, 59, 58);
    SetLogClock(&FakeClock);
  }
  void TearDown() override {
    CloseLog();
    SetLogClock(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  std::string Day(const char* name) { return vyktest::ReadFile(folder_ + "Logs/" + name); }

  std::filesystem::path dir_;
  std::string folder_;
};

TEST_F(DailyLog, LineLayoutAndMissingFolderIsCreated) {
  OpenLog(folder_);  // no Logs folder yet
  WriteLog(TLogLevel::llError, "x");
  WriteLog(TLogLevel::llInfo, "Messenger Server started.");
  WriteLog(TLogLevel::llWarn, "w");
  // Each line is the bracketed date and time, the level spelled ERR, INFO or WARN, the text, and
  // CR LF.
  EXPECT_EQ(Day("20080301.log"),
            "[2008-03-01 23:59:58] ERR x\r\n"
            "[2008-03-01 23:59:58] INFO Messenger Server started.\r\n"
            "[2008-03-01 23:59:58] WARN w\r\n");
}

TEST_F(DailyLog, SwitchesFileAtMidnightAndAppends) {
  std::filesystem::create_directories(folder_ + "Logs");
  // The next day's file already exists, and the write after midnight must append to it rather than
  // replace it.
  vyktest::WriteFile(folder_ + "Logs/20080302.log", "[old] INFO kept\r\n");
  OpenLog(folder_);
  WriteLog(TLogLevel::llInfo, "before");
  gClock = EncodeDateTime(2008, 3, 2, 0, 0, 1);
  WriteLog(TLogLevel::llInfo, "after");
  EXPECT_EQ(Day("20080301.log"), "[2008-03-01 23:59:58] INFO before\r\n");
  EXPECT_EQ(Day("20080302.log"), "[old] INFO kept\r\n[2008-03-02 00:00:01] INFO after\r\n");
  EXPECT_EQ(CurrentLogFileName(), folder_ + "Logs/20080302.log");
}

TEST_F(DailyLog, ConcurrentWritersNeverInterleave) {
  OpenLog(folder_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) WriteLog(TLogLevel::llInfo, "thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const std::string text = Day("20080301.log");
  // All threads share the fixed clock, so every line bears the same stamp. A line mixed from two
  // writes would fail the match or the count of 8 × 500 = 4000.
  const std::regex line(R"(\[2008-03-01 23:59:58\] INFO thread \d line \d+)");
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(text.substr(pos, end - pos), line)) << text.substr(pos, end - pos);
    pos = end + 2;
    ++count;
  }
  EXPECT_EQ(count, 4000u);
}

TEST(Helpers, LocalIPListStartsWithAnyAndLoopback) {
  std::vector<std::string> list;
  GetLocalIPList(list);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], "0.0.0.0");
  EXPECT_EQ(list[1], "127.0.0.1");
  EXPECT_EQ(std::count(list.begin(), list.end(), "127.0.0.1"), 1);
}

TEST(Helpers, UserRecordLimitsTexts) {
  TIMUser u;
  u.SetUserName(std::string(80, 'a'));
  EXPECT_EQ(u.UserName.size(), 50u);
  u.SetFirstName(std::string(60, '\xC3') );  // not valid UTF-8 but bytes are kept whole
  u.SetJobTitle(std::string(100, 'x') + std::string(200, 'y'));
  // 300 characters are cut to 250.
  EXPECT_EQ(u.JobTitle.size(), 250u);
  // Counted in characters: 60 two-byte letters keep 50 letters, 100 bytes.
  std::string umlauts;
  for (int i = 0; i < 60; ++i) umlauts += "\xC3\xBC";
  u.SetLastName(umlauts);
  EXPECT_EQ(u.LastName.size(), 100u);
  u.SetStatus("away");
  EXPECT_EQ(u.Status, "AWAY");
  u.SetPicture(std::string(MaxPictureSize + 10, 'A'));
  // A picture longer than MaxPictureSize is cut to exactly that size.
  EXPECT_EQ(u.Picture->size(), MaxPictureSize);
}

}  // namespace
