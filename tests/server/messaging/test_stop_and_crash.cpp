// What survives a stop or a crash of the server, and what a client that stops reading costs:
// stored items stay stored until written, queued texts are kept at SIGTERM, an overflowing
// queue disconnects its client and keeps what it held.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::BodyOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// Bodies of the "message" texts among these.
std::vector<std::string> Bodies(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (RootOf(t) == "message") out.push_back(BodyOf(t));
  return out;
}

// Everything the server wrote to this connection until it closed it (what the socket still
// holds is read after the server has gone, too).
std::vector<std::string> ReadToEnd(MessengerClient& c) {
  std::vector<std::string> out;
  try {
    while (auto m = c.Read(10s)) out.push_back(*m);
  } catch (...) {
  }
  return out;
}

class StopAndCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Settings["OfflineMessaging/Messages"] = "true";
    folder_.WriteConfiguration();
    Start();
  }

  // Starts the server (again) on the same folder and waits until its messenger listens.
  void Start() {
    const size_t before = vyktest::CountOf(folder_.TodayLog(), "INFO Messenger Server started.");
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    server_->Env = env_;
    server_->Start();
    ASSERT_TRUE(vyktest::WaitUntil(
        [&] { return vyktest::CountOf(folder_.TodayLog(), "INFO Messenger Server started.") > before; }, 30s))
        << folder_.TodayLog();
  }

  int Port() const { return folder_.Port("messenger"); }

  // alice sends the bodies to bob, who is offline: each is stored.
  std::vector<std::string> StoreForBob(int n) {
    { MessengerClient reg(Port()); EXPECT_EQ(RootOf(reg.Register("bob", "secret")), "registerok"); }
    auto alice = vyktest::RegisterAndLogin(Port(), "alice");
    std::vector<std::string> sent;
    for (int i = 0; i < n; ++i) {
      sent.push_back("stored " + std::to_string(i));
      alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", sent.back()}}));
    }
    const auto answers = alice.Drain(true);
    EXPECT_EQ(static_cast<int>(std::count_if(answers.begin(), answers.end(), [](const std::string& t) {
                return AttrOf(t, "message").find("will be delivered") != std::string::npos;
              })),
              n);
    alice.Connection()->Close();
    return sent;
  }

  // bob logs in and reads until `count` stored messages have come; the login's delivery is
  // then under way.
  std::unique_ptr<MessengerClient> BobInTheMiddleOfHisLogin(int count, std::vector<std::string>& received) {
    auto bob = std::make_unique<MessengerClient>(Port());
    bob->Send(Build(TLoginRequest{"bob", "secret", "AVAILABLE", ""}));
    while (static_cast<int>(received.size()) < count) {
      auto m = bob->Read(10s);
      if (!m) break;
      if (RootOf(*m) == "message") received.push_back(BodyOf(*m));
    }
    EXPECT_EQ(static_cast<int>(received.size()), count);
    return bob;
  }

  vyktest::TempProgramFolder folder_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

// Every stored item not written before the crash comes at the next login; of those written,
// at most the last one again (its deletion may not have been committed).
TEST_F(StopAndCrash, KillDuringTheLoginDeliveryLosesNoStoredItem) {
  const auto sent = StoreForBob(60);
  std::vector<std::string> first;
  auto bob = BobInTheMiddleOfHisLogin(5, first);
  kill(server_->Pid(), SIGKILL);
  ASSERT_NE(server_->Wait(20s), -1);
  for (const auto& b : Bodies(ReadToEnd(*bob))) first.push_back(b);
  ASSERT_LT(first.size(), sent.size()) << "the kill came after the whole delivery";

  Start();
  MessengerClient again(Port());
  const auto second = Bodies(again.Login("bob", "secret"));
  std::multiset<std::string> all(first.begin(), first.end());
  all.insert(second.begin(), second.end());
  for (const auto& body : sent) EXPECT_GE(all.count(body), 1u) << body << " was lost";
  EXPECT_LE(all.size() - sent.size(), 1u) << "more than the last written item came twice";
  // The second delivery keeps the order of the store.
  EXPECT_TRUE(std::is_sorted(second.begin(), second.end(), [&](const std::string& a, const std::string& b) {
    return std::find(sent.begin(), sent.end(), a) < std::find(sent.begin(), sent.end(), b);
  }));
}

// A stop is orderly: what was written is deleted, the rest stays; each item comes once.
TEST_F(StopAndCrash, StopDuringTheLoginDeliveryDeliversEveryStoredItemOnce) {
  const auto sent = StoreForBob(60);
  std::vector<std::string> first;
  auto bob = BobInTheMiddleOfHisLogin(5, first);
  ASSERT_EQ(server_->Stop(), 0) << folder_.TodayLog();
  for (const auto& b : Bodies(ReadToEnd(*bob))) first.push_back(b);

  Start();
  MessengerClient again(Port());
  auto all = first;
  for (const auto& b : Bodies(again.Login("bob", "secret"))) all.push_back(b);
  std::sort(all.begin(), all.end());
  auto expected = sent;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ(vyktest::CountOf(folder_.TodayLog(), "could not be kept"), 0u) << folder_.TodayLog();
  EXPECT_EQ(server_->Stop(), 0);
}

// Live messages still queued for an online receiver when the server stops are kept for his
// next login, also where offline messages are turned off (their sender was told nothing).
TEST_F(StopAndCrash, LiveMessagesQueuedAtStopComeAtTheNextLogin) {
  folder_.Settings["OfflineMessaging/Messages"] = "false";
  folder_.WriteConfiguration();
  ASSERT_EQ(server_->Stop(), 0);
  Start();

  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back("live " + std::to_string(i));
    alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", sent.back()}}));
  }
  alice.Drain(true);  // every message has been handled, so queued for bob
  ASSERT_EQ(server_->Stop(), 0) << folder_.TodayLog();
  auto all = Bodies(ReadToEnd(bob));
  ASSERT_LT(all.size(), sent.size()) << "bob read everything before the stop";

  Start();
  MessengerClient again(Port());
  const auto later = again.Login("bob", "secret");
  for (const auto& m : later)
    if (RootOf(m) == "message") EXPECT_EQ(AttrOf(m, "offline"), "True");
  for (const auto& b : Bodies(later)) all.push_back(b);
  EXPECT_EQ(all, sent) << "each once, in the order sent";
  EXPECT_EQ(server_->Stop(), 0);
}

// A client that stops reading is disconnected once its queue passes its bound, and what was
// queued for it waits in the offline store.
TEST_F(StopAndCrash, AClientThatStopsReadingIsDisconnectedAndLosesNothing) {
  // Without the archive, what the server holds for bob is all that grows; a queue limit of
  // 4 MiB keeps the test short.
  folder_.Settings["MessageArchiving/Messages"] = "false";
  folder_.WriteConfiguration();
  env_["VYK_MAX_QUEUE_BYTES"] = std::to_string(4 << 20);
  ASSERT_EQ(server_->Stop(), 0);
  Start();
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);

  // 48 MiB for bob, twelve times the limit; he reads none of it.
  const std::string padding(1 << 20, 'x');
  std::vector<std::string> sent;
  for (int i = 0; i < 48; ++i) {
    sent.push_back(std::to_string(i) + " " + padding);
    alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", sent.back()}}));
  }
  alice.Drain(true);
  ASSERT_TRUE(vyktest::WaitUntil([&] { return vyktest::CountOf(folder_.TodayLog(), "Logout. User Name:bob") == 1; }, 30s))
      << folder_.TodayLog();
  const std::string log = folder_.TodayLog();
  const std::string line = "Messenger Server - bob (127.0.0.1) does not read: ";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // The queue stopped at its limit (the text that passed it included) rather than taking all
  // 48 MiB.
  EXPECT_LE(std::stoll(log.substr(at + line.size())), (4 << 20) + (1 << 20) + 4096);

  auto all = Bodies(ReadToEnd(bob));
  ASSERT_LT(all.size(), sent.size());
  MessengerClient again(Port());
  again.Send(Build(TLoginRequest{"bob", "secret", "AVAILABLE", ""}));
  while (all.size() < sent.size()) {
    auto m = again.Read(10s);
    if (!m) break;
    if (RootOf(*m) == "message") {
      EXPECT_EQ(AttrOf(*m, "offline"), "True");
      all.push_back(BodyOf(*m));
    }
  }
  EXPECT_EQ(all == sent, true) << "each once, in the order sent (" << all.size() << " of " << sent.size() << ")";
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace
