// Reminders through the real server: add, list at login, due delivery by the thread, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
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

// Bytes the kernel holds on the loopback connection from LocalPort to RemotePort: sent but not
// yet taken by the peer, and received but not yet read. -1 when there is no such connection.
struct TSocketQueues {
  long Send = -1;
  long Receive = -1;
};
TSocketQueues SocketQueues(int localPort, int remotePort) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  const auto port = [](const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (port(local) != localPort || port(remote) != remotePort) continue;
    const size_t colon = queues.find(':');
    return {std::stol(queues.substr(0, colon), nullptr, 16), std::stol(queues.substr(colon + 1), nullptr, 16)};
  }
  return {};
}

// Waits until the server can write nothing more to a client who does not read: bytes wait in
// the server's send buffer for the client's window, and neither side's queue moves any more.
bool WaitUntilSocketFull(int serverPort, int clientPort) {
  long last = -1;
  int unchanged = 0;
  return vyktest::WaitUntil(
      [&] {
        const long sending = SocketQueues(serverPort, clientPort).Send;
        const long held = sending + SocketQueues(clientPort, serverPort).Receive;
        unchanged = sending > 0 && held == last ? unchanged + 1 : 0;
        last = held;
        return unchanged >= 10;
      },
      60s);
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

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

  // How long a login of the user takes, up to his own status (its last text).
  std::chrono::steady_clock::duration LoginTime(const std::string& user) {
    const auto start = std::chrono::steady_clock::now();
    MessengerClient c(Port());
    c.Send(Build(TLoginRequest{user, "secret", "AVAILABLE", ""}));
    while (auto m = c.Read(120s))
      if (RootOf(*m) == "status" && AttrOf(*m, "username") == user) return std::chrono::steady_clock::now() - start;
    ADD_FAILURE() << "the login of " << user << " did not complete";
    return std::chrono::steady_clock::duration::max();
  }

  // Makes a user read nothing while another sends him more than his socket holds (four
  // messages of 2 MiB); returns once the server can write him nothing more.
  void FillSocket(MessengerClient& sender, MessengerClient& receiver, const std::string& receiverName) {
    const std::string body(2 * 1024 * 1024, 'x');
    for (int i = 0; i < 4; ++i) sender.Send(Build(TMessageRequest{receiverName, {"Arial", 10, 0, "", body}}));
    sender.Drain(true);  // handled, so all of it is queued for him
    ASSERT_TRUE(WaitUntilSocketFull(Port(), receiver.Connection()->LocalPort()));
  }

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
  // The thread's passes run one after another and queue what they deliver behind what earlier
  // ones queued: once a reminder added after the login has come from a pass, and then one from
  // a later pass, every pass that could repeat the first delivery has handed out what it had.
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

// A reminder falls due for a user whose socket is full: nobody else waits for him, and he
// gets the reminder once when he reads again.
TEST_F(Reminders, AnOwnerWhoStopsReadingHoldsUpNoLoginAndGetsHisReminderOnce) {
  {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register("carol", "secret")), "registerok");
  }
  const auto quiet = LoginTime("carol");

  auto dave = vyktest::RegisterAndLogin(Port(), "dave");
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  dave.Drain(true);
  bob.Drain(true);
  FillSocket(alice, bob, "bob");

  // Both fall due together, dave's first: once his has come, the pass has reached bob's.
  const TDateTime due = Now() + 1.0 / 86400.0;
  dave.Send(Build(TAddReminderRequest{due, "dave's"}));
  dave.ReadUntil("addreminder");
  bob.Send(Build(TAddReminderRequest{due, "bob's"}));
  EXPECT_EQ(AttrOf(dave.ReadUntil("reminder", 60s), "text"), "dave's");

  const auto stalled = LoginTime("carol");
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << "login of another user: " << ms(quiet) << " ms alone, " << ms(stalled)
            << " ms with a reminder due for a user who reads nothing\n";
  RecordProperty("login_quiet_ms", std::to_string(ms(quiet)));
  RecordProperty("login_stalled_owner_ms", std::to_string(ms(stalled)));
  EXPECT_LT(stalled, 5s) << "a user who does not read holds up another's login";

  // Bob reads again: everything alice sent, and his reminder once, followed by its removal.
  // Reminders added later, already due, come from later passes and behind every text those
  // before queued for him: once two have come, no pass can still repeat his.
  std::vector<std::string> got;
  for (const char* marker : {"marker 1", "marker 2"}) {
    bob.Send(Build(TAddReminderRequest{Now() - 1.0 / 86400.0, marker}));
    while (true) {
      auto m = bob.Read(60s);
      ASSERT_TRUE(m) << "bob's texts stopped coming";
      got.push_back(*m);
      if (RootOf(*m) == "reminder" && AttrOf(*m, "text") == marker) break;
    }
  }
  size_t messages = 0, reminders = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (RootOf(got[i]) == "message" && vyktest::BodyOf(got[i]).size() == 2u * 1024 * 1024) ++messages;
    if (RootOf(got[i]) != "reminder" || AttrOf(got[i], "text") != "bob's") continue;
    ++reminders;
    ASSERT_LT(i + 1, got.size());
    EXPECT_EQ(RootOf(got[i + 1]), "deletereminder");
  }
  EXPECT_EQ(messages, 4u);
  EXPECT_EQ(reminders, 1u);
}

// A reminder handed to its owner's connection but not written when the server stops is not
// lost: it stays stored and comes at his next login, once.
TEST_F(Reminders, OneNotYetWrittenWhenTheServerStopsComesAtTheNextLogin) {
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto dave = vyktest::RegisterAndLogin(Port(), "dave");
  bob.Drain(true);
  FillSocket(alice, bob, "bob");
  const TDateTime due = Now() + 1.0 / 86400.0;
  dave.Send(Build(TAddReminderRequest{due, "dave's"}));
  dave.ReadUntil("addreminder");
  bob.Send(Build(TAddReminderRequest{due, "held back"}));
  dave.ReadUntil("reminder", 60s);  // the pass has been at bob's too
  EXPECT_EQ(server_->Stop(), 0);

  server_ = std::make_unique<vyktest::ServerProcess>(folder_);
  server_->Env["VYK_REMINDER_PERIOD_MS"] = "300";
  server_->Start();
  ASSERT_TRUE(vyktest::WaitUntil(
      [&] { return vyktest::CountOf(folder_.TodayLog(), "INFO Messenger Server started.") == 2; }, 30s));
  MessengerClient again(Port());
  std::vector<std::string> all = again.Login("bob", "secret");
  for (const char* marker : {"marker 1", "marker 2"}) {
    again.Send(Build(TAddReminderRequest{Now() - 1.0 / 86400.0, marker}));
    while (true) {
      const std::string m = again.ReadUntil("reminder", 60s);
      all.push_back(m);
      if (AttrOf(m, "text") == marker) break;
    }
  }
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& m) { return RootOf(m) == "reminder" && AttrOf(m, "text") == "held back"; }),
            1);
}

// The add dialog takes 250 characters, each line ended by CR LF when sent; the server keeps no
// more. Characters, not bytes: a line break counts as one, the last line's ending as none.
TEST_F(Reminders, ATextOfMoreThan250CharactersIsRefusedAndNotStored) {
  auto nina = vyktest::RegisterAndLogin(Port(), "nina");
  nina.Drain(true);
  const std::string u = "\xC3\xBC";
  const struct {
    const char* what;
    std::string text;
    bool stored;
  } cases[] = {
      {"250 characters, as the client sends them", Repeat("a", 250) + "\r\n", true},
      {"251 characters", Repeat("a", 251) + "\r\n", false},
      {"250 two-byte characters", Repeat(u, 250) + "\r\n", true},
      {"251 two-byte characters", Repeat(u, 251) + "\r\n", false},
      {"two lines of 250 characters with their break", Repeat("b", 124) + "\r\n" + Repeat("b", 125) + "\r\n", true},
      {"two lines of 251 characters with their break", Repeat("b", 125) + "\r\n" + Repeat("b", 125) + "\r\n", false},
      {"250 characters without a line end", Repeat("c", 250), true},
      {"251 characters without a line end", Repeat("c", 251), false},
      {"100,000 characters", Repeat("d", 100000), false},
  };
  std::vector<std::string> stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nina.Send(Build(TAddReminderRequest{Now() + 1.0, c.text}));
    const auto answer = nina.Read();
    ASSERT_TRUE(answer);
    if (c.stored) {
      EXPECT_EQ(RootOf(*answer), "addreminder") << *answer;
      EXPECT_EQ(AttrOf(*answer, "text"), c.text);
      stored.push_back(c.text);
    } else {
      EXPECT_EQ(RootOf(*answer), "notification") << answer->substr(0, 200);
      EXPECT_EQ(AttrOf(*answer, "type"), "warning");
      EXPECT_NE(AttrOf(*answer, "message").find("250 characters"), std::string::npos) << *answer;
    }
  }
  nina.Connection()->Close();

  MessengerClient again(Port());
  std::vector<std::string> listed;
  for (const auto& m : again.Login("nina", "secret"))
    if (RootOf(m) == "addreminder") listed.push_back(AttrOf(m, "text"));
  EXPECT_TRUE(listed == stored) << listed.size() << " listed at login, " << stored.size() << " stored";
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
