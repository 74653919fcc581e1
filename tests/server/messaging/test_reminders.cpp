// Reminders through the real server: add, list at login, due delivery by the thread, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/messaging/uSrvReminders.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

class Reminders : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    // A short period, so that the thread's delivery shows within the test.
    server_->Env["VYK_REMINDER_PERIOD_MS"] = "300";
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_.TodayLog();
  }
  void TearDown() override { EXPECT_EQ(server_->Stop(), 0); }
  int Port() const { return folder_.Port("messenger"); }

  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

TEST_F(Reminders, AddListAtLoginDeleteAndDueDelivery) {
  auto ivy = vyktest::RegisterAndLogin(Port(), "ivy");
  const TDateTime tomorrow = Now() + 1.0;
  ivy.Send(Build(TAddReminderRequest{tomorrow, "dentist 'at' 10% \xC3\xBC"}));
  const std::string added = ivy.ReadUntil("addreminder");
  const std::string id = AttrOf(added, "id");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(AttrOf(added, "text"), "dentist 'at' 10% \xC3\xBC");
  EXPECT_EQ(AttrOf(added, "datetime"), DateTimeToStampText(tomorrow));

  ivy.Send(Build(TAddReminderRequest{tomorrow + 1, "second"}));
  const std::string second = ivy.ReadUntil("addreminder");
  EXPECT_GT(std::stoi(AttrOf(second, "id")), std::stoi(id)) << "keys grow";
  ivy.Connection()->Close();

  // At the next login the pending reminders are listed.
  MessengerClient again(Port());
  const auto login = again.Login("ivy", "secret");
  int listed = 0;
  for (const auto& m : login)
    if (RootOf(m) == "addreminder") ++listed;
  EXPECT_EQ(listed, 2);

  again.Send(Build(TDeleteReminder{std::stoi(id)}));
  EXPECT_EQ(AttrOf(again.ReadUntil("deletereminder"), "id"), id);

  // A reminder that falls due is written by the thread, then removed.
  again.Send(Build(TAddReminderRequest{Now() + 2.0 / 86400.0, "soon"}));
  again.ReadUntil("addreminder");
  const std::string due = again.ReadUntil("reminder", 10s);
  EXPECT_EQ(AttrOf(due, "text"), "soon");
  EXPECT_EQ(RootOf(again.ReadUntil("deletereminder")), "deletereminder");
  again.Connection()->Close();

  // Only "second" is left, still pending.
  MessengerClient third(Port());
  const auto login3 = third.Login("ivy", "secret");
  std::vector<std::string> texts;
  for (const auto& m : login3)
    if (RootOf(m) == "addreminder" || RootOf(m) == "reminder") texts.push_back(AttrOf(m, "text"));
  EXPECT_EQ(texts, (std::vector<std::string>{"second"}));
}

TEST_F(Reminders, DueWhileOfflineArrivesOnceAtLogin) {
  // The reminder must fall due after its owner has gone: otherwise the thread hands it to his
  // closing connection. On a loaded machine the logout may come late; then the round says
  // nothing and the next one gives the logout more time.
  std::string user;
  TDateTime due = 0;
  bool offlineWhenDue = false;
  for (int round = 0; round < 5 && !offlineWhenDue; ++round) {
    user = "jack" + std::to_string(round);
    due = Now() + (1 << round) / 86400.0;
    {
      auto jack = vyktest::RegisterAndLogin(Port(), user);
      jack.Send(Build(TAddReminderRequest{due, "while away"}));
      jack.ReadUntil("addreminder");
    }
    ASSERT_TRUE(server_->WaitForLog("INFO Logout. User Name:" + user + " "));
    offlineWhenDue = Now() < due;
  }
  ASSERT_TRUE(offlineWhenDue) << "the logout never came before the reminder fell due";
  ASSERT_TRUE(vyktest::WaitUntil([&] { return Now() > due; }, 60s));

  MessengerClient c(Port());
  std::vector<std::string> all = c.Login(user, "secret");
  // The thread's passes run one after another and write straight to the socket: once a
  // reminder added after the login has come from a pass, and then one from a later pass, every
  // pass that could repeat the first delivery has written what it had.
  for (const char* marker : {"marker 1", "marker 2"}) {
    c.Send(Build(TAddReminderRequest{Now() - 1.0 / 86400.0, marker}));
    while (true) {
      const std::string m = c.ReadUntil("reminder", 60s);
      all.push_back(m);
      if (AttrOf(m, "text") == marker) break;
    }
  }
  const auto delivered = std::count_if(all.begin(), all.end(), [](const std::string& m) {
    return RootOf(m) == "reminder" && AttrOf(m, "text") == "while away";
  });
  EXPECT_EQ(delivered, 1);
}

TEST_F(Reminders, DeleteTouchesOnlyOwnReminders) {
  auto kate = vyktest::RegisterAndLogin(Port(), "kate");
  kate.Send(Build(TAddReminderRequest{Now() + 1.0, "kate's"}));
  const std::string id = AttrOf(kate.ReadUntil("addreminder"), "id");
  auto liam = vyktest::RegisterAndLogin(Port(), "liam");
  liam.Send(Build(TDeleteReminder{std::stoi(id)}));
  liam.ReadUntil("deletereminder");
  kate.Connection()->Close();
  MessengerClient again(Port());
  const auto login = again.Login("kate", "secret");
  int listed = 0;
  for (const auto& m : login)
    if (RootOf(m) == "addreminder") ++listed;
  EXPECT_EQ(listed, 1) << "another user's delete leaves the row";
}

TEST_F(Reminders, MalformedDateClosesTheConnection) {
  auto mia = vyktest::RegisterAndLogin(Port(), "mia");
  mia.Send(TWireElement("addreminder").Attr("datetime", "2030-01-01 10:00:00").Attr("text", "x").Wire());
  EXPECT_TRUE(mia.WaitClosed());
  EXPECT_TRUE(server_->WaitForLog("ERR Messenger Server - "));
}

}  // namespace

// The thread alone, over one reminder of the test's: after its first pass it sleeps until the
// reminder falls due, and a reminder added already due waits for the regular pass.
TEST(ReminderThread, SleepsUntilTheNextReminderOrTheRegularPassAfterAnAddition) {
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::condition_variable changed;
  int passes = 0, delivered = 0;
  std::optional<Clock::time_point> reminder;  // when it falls due
  const auto pass = [&] {
    std::lock_guard l(lock);
    ++passes;
    if (reminder && *reminder <= Clock::now()) {
      reminder.reset();
      ++delivered;
    }
    changed.notify_all();
  };
  const auto look = [&]() -> std::optional<int64_t> {
    std::lock_guard l(lock);
    if (!reminder || *reminder <= Clock::now()) return std::nullopt;  // due ones wait for a pass
    return std::chrono::ceil<std::chrono::milliseconds>(*reminder - Clock::now()).count();
  };
  const auto add = [&](TReminderThread& thread, Clock::duration in) {
    {
      std::lock_guard l(lock);
      reminder = Clock::now() + in;
    }
    thread.Wake(in <= Clock::duration::zero());
  };
  const auto waitFor = [&](const int& what, int n) {
    std::unique_lock l(lock);
    return changed.wait_for(l, 30s, [&] { return what >= n; });
  };

  TReminderThread later(pass, look);
  later.PeriodMs = 3600000;  // a regular pass cannot explain what follows
  later.Start();
  ASSERT_TRUE(waitFor(passes, 1)) << "a pass at the start";
  add(later, 50ms);
  EXPECT_TRUE(waitFor(delivered, 1)) << "the reminder added for later is handed out when it falls due";
  later.Stop();

  TReminderThread due(pass, look);
  due.PeriodMs = 100;
  due.Start();
  ASSERT_TRUE(waitFor(passes, 3));
  add(due, Clock::duration::zero());
  EXPECT_TRUE(waitFor(delivered, 2)) << "a reminder added already due goes with the next regular pass";
  due.Stop();
}
