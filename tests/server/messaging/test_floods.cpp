// The messenger under floods from one address: connections before login are bounded per
// address and closed when silent, a flood is logged once, a real user still gets in, and
// password guessing is slowed for one name from one address only. And under floods from one
// signed-in user to another: her keep-alive is answered at once, what she receives from him is
// bounded, and she is not cut off while she reads.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

using Clock = std::chrono::steady_clock;

class Floods : public vyktest::ServerTest {
 protected:
  void StartWith(const std::map<std::string, std::string>& env) {
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    server_->Env = env;
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_.TodayLog();
  }
  void Register(const std::string& user) {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register(user, "secret")), "registerok");
  }
};

// A raw connection from an address that reads nothing yet.
platform::TcpConnectionPtr Idle(int port, const std::string& from) {
  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = static_cast<uint16_t>(port);
  o.localAddress = from;
  o.connectTimeoutMs = 15000;
  return platform::TcpConnect(o);
}

// True when the server greeted the connection, false when it closed it unserved.
bool Greeted(const platform::TcpConnectionPtr& c) {
  try {
    return c->ReadMessage(20000).has_value();
  } catch (const platform::NetError&) {
    return false;
  }
}

// Ends the connection with a reset, as a flooding program that exits does.
void Reset(const platform::TcpConnectionPtr& c) {
  const linger abort{1, 0};
  setsockopt(c->NativeHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  c->Close();
}

TEST_F(Floods, IdleFloodFromOneAddressIsBoundedLoggedOnceAndARealLoginGetsIn) {
  folder_.Settings["Login/WelcomeMessage"] = "";
  folder_.WriteConfiguration();
  StartWith({{"VYK_PRELOGIN_PER_ADDRESS", "5"}});
  Register("real");
  Register("second");
  // A user logged in from the flooding address does not count toward its bound.
  MessengerClient before(Port(), false, true, "127.0.0.2");
  before.Login("second", "secret");

  std::vector<platform::TcpConnectionPtr> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(Idle(Port(), "127.0.0.2"));
  std::vector<platform::TcpConnectionPtr> held;
  for (const auto& c : flood)
    if (Greeted(c)) held.push_back(c);
  EXPECT_EQ(held.size(), 5u) << "connections before login held from one address";

  // Another address gets in at once, and the flooding address's logged-in user goes on.
  MessengerClient real(Port(), false, true, "127.0.0.3");
  EXPECT_EQ(RootOf(real.Login("real", "secret").front()), "loginok");
  EXPECT_NO_THROW(before.Drain());

  // The flood ends with resets. Once the address may hold five new connections, every old one
  // has been handled: one line told of the flood, and at most one of its resets.
  for (const auto& c : flood) Reset(c);
  held.clear();
  ASSERT_TRUE(vyktest::WaitUntil(
      [&] {
        std::vector<platform::TcpConnectionPtr> again;
        for (int i = 0; i < 5; ++i) again.push_back(Idle(Port(), "127.0.0.2"));
        for (const auto& c : again)
          if (!Greeted(c)) return false;
        held = again;
        return true;
      },
      20s));
  EXPECT_EQ(CountLog("More than 5 connections from 127.0.0.2 before login"), 1u) << folder_.TodayLog();
  EXPECT_LE(CountLog(" ERR "), 1u) << folder_.TodayLog();
}

TEST_F(Floods, SilentConnectionBeforeLoginIsClosedLoggedInOneStays) {
  StartWith({{"VYK_PRELOGIN_IDLE_MS", "400"}});
  Register("real");
  MessengerClient user(Port());
  user.Login("real", "secret");
  MessengerClient silent(Port());
  EXPECT_TRUE(silent.WaitClosed(20s));
  // One opened after the logged-in user's own idle time had passed is closed as well ...
  MessengerClient later(Port());
  EXPECT_TRUE(later.WaitClosed(20s));
  // ... while he stays, and the two closings made one line.
  EXPECT_NO_THROW(user.Drain());
  EXPECT_EQ(CountLog("closed: nothing sent for 400 ms before login"), 1u) << folder_.TodayLog();
}

// Sends a login and returns the answer's root name; Elapsed gets the time it took.
std::string LoginAnswer(MessengerClient& c, const std::string& user, const std::string& password,
                        Clock::duration* elapsed = nullptr) {
  const auto start = Clock::now();
  c.Send(Build(TLoginRequest{user, password, "AVAILABLE", ""}));
  const auto m = c.Read(60s);
  if (elapsed) *elapsed = Clock::now() - start;
  return m ? RootOf(*m) : "<none>";
}

TEST_F(Floods, FailedLoginsOfOneNameFromOneAddressWaitLongerEachTimeOthersDoNot) {
  StartWith({});
  Register("victim");
  Register("other");

  // Each failure is answered no sooner than its wait: 1 s, 2 s, 4 s.
  for (const auto wait : {1s, 2s, 4s}) {
    MessengerClient guess(Port(), false, true, "127.0.0.2");
    Clock::duration took{};
    EXPECT_EQ(LoginAnswer(guess, "victim", "guess", &took), "loginfailed");
    EXPECT_GE(took, wait);
    EXPECT_TRUE(guess.WaitClosed(10s));
  }

  // The fourth waits 8 s. Meanwhile another user, and the same user from elsewhere, get in at
  // once: the held answer occupies no thread.
  MessengerClient guess(Port(), false, true, "127.0.0.2");
  const auto sent = Clock::now();
  guess.Send(Build(TLoginRequest{"victim", "guess", "AVAILABLE", ""}));
  MessengerClient other(Port(), false, true, "127.0.0.3");
  EXPECT_EQ(LoginAnswer(other, "other", "secret"), "loginok");
  MessengerClient elsewhere(Port(), false, true, "127.0.0.3");
  EXPECT_EQ(LoginAnswer(elsewhere, "victim", "secret"), "loginok");
  EXPECT_FALSE(guess.Read(0ms).has_value()) << "the guess is still waiting";
  const auto answer = guess.Read(60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(RootOf(*answer), "loginfailed");
  EXPECT_GE(Clock::now() - sent, 8s);
  EXPECT_TRUE(guess.WaitClosed(10s));

  // Once the wait has passed, the right password is checked again and lets him in.
  MessengerClient after(Port(), false, true, "127.0.0.2");
  EXPECT_EQ(LoginAnswer(after, "victim", "secret"), "loginok");
}

// The warnings among a user's texts.
std::vector<std::string> Warnings(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (RootOf(t) == "notification" && AttrOf(t, "type") == "warning") out.push_back(AttrOf(t, "message"));
  return out;
}

// A user floods alice with 3,000 relayed texts, then she pings: the pong does not wait for
// them, only a few of them are queued for her, and he is told that the rest were refused.
// Another user's texts to her still pass, and so do his once hers have gone out.
TEST_F(Floods, RelayedTextsFromAnotherUserNeitherHoldBackHerPongNorQueueWithoutBound) {
  StartWith({});
  for (const char* name : {"alice", "mallory", "carol"}) Register(name);
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  MessengerClient mallory(Port());
  mallory.Login("mallory", "secret");
  MessengerClient carol(Port());
  carol.Login("carol", "secret");
  alice.Drain(true);

  std::string flood;
  for (int i = 0; i < 3000; ++i)
    flood += TWireElement("rejectscreenshot").Attr("sessionid", std::to_string(100000000 + i)).Attr("username", "alice").Wire();
  mallory.Send(flood);
  // His pong follows the handling of all 3,000.
  const auto toldMallory = Warnings(mallory.Drain(true));

  const auto asked = Clock::now();
  alice.Send(MakeXMLElement("ping", ""));
  std::vector<std::string> beforePong;
  bool ponged = false;
  while (Clock::now() - asked < 30s) {
    const auto m = alice.Read(30s);
    if (!m) break;
    if (RootOf(*m) == "pong") {
      ponged = true;
      break;
    }
    beforePong.push_back(*m);
  }
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(ponged) << "no pong after " << beforePong.size() << " other texts";
  EXPECT_LT(took, 5s) << beforePong.size() << " other texts came first";
  ASSERT_FALSE(toldMallory.empty()) << "he was not told of the refused ones";
  EXPECT_NE(toldMallory.front().find("alice"), std::string::npos) << toldMallory.front();

  // Carol's marker comes after whatever of mallory's was queued.
  carol.Send(Build(TRejectFile{"200000000", "alice"}));
  size_t relayed = beforePong.size();
  const std::string marker = alice.ReadUntil("rejectfile", 30s);
  EXPECT_EQ(AttrOf(marker, "username"), "carol") << marker;
  for (const auto& t : alice.Skipped()) {
    EXPECT_EQ(RootOf(t), "rejectscreenshot") << t;
    ++relayed;
  }
  EXPECT_GE(relayed, 1u);
  EXPECT_LE(relayed, 1000u) << "of 3000 queued for her";
  // Told once per spell of refusals, and a new spell begins only after one of his was queued.
  EXPECT_LE(toldMallory.size(), relayed);

  // All of his have gone out: he may send again.
  mallory.Send(Build(TRejectFile{"300000000", "alice"}));
  const std::string again = alice.ReadUntil("rejectfile", 30s);
  EXPECT_EQ(AttrOf(again, "username"), "mallory") << again;
  EXPECT_TRUE(Warnings(mallory.Drain(true)).empty());
}

// Chat messages are not refused like relayed texts, but they do not hold back her pong either:
// it goes after at most a second's worth of them.
TEST_F(Floods, ChatMessagesFromAnotherUserDoNotHoldBackHerPong) {
  StartWith({});
  for (const char* name : {"alice", "mallory"}) Register(name);
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  MessengerClient mallory(Port());
  mallory.Login("mallory", "secret");
  alice.Drain(true);

  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += Build(TMessageRequest{"alice", {"Tahoma", 10, 0, "", "hello " + std::to_string(i)}});
  mallory.Send(flood);
  EXPECT_TRUE(Warnings(mallory.Drain(true)).empty());

  const auto asked = Clock::now();
  alice.Send(MakeXMLElement("ping", ""));
  size_t before = 0;
  bool ponged = false;
  while (Clock::now() - asked < 30s) {
    const auto m = alice.Read(30s);
    if (!m) break;
    if (RootOf(*m) == "pong") {
      ponged = true;
      break;
    }
    ++before;
  }
  ASSERT_TRUE(ponged) << "no pong after " << before << " messages";
  EXPECT_LT(Clock::now() - asked, 5s) << before << " messages came first";
  EXPECT_LT(before, 1000u);
}

// Four users each offer alice three files with 6 MB names while she reads: every offer is
// refused and its sender told, and she stays connected.
TEST_F(Floods, OffersWithHugeFileNamesAreRefusedAndTheReadingUserStays) {
  StartWith({});
  Register("alice");
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  alice.Drain(true);
  std::vector<std::unique_ptr<MessengerClient>> senders;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "sender" + std::to_string(i);
    Register(name);
    senders.push_back(std::make_unique<MessengerClient>(Port()));
    senders.back()->Login(name, "secret");
  }

  // She reads all the while, as her client does.
  std::atomic<bool> stop{false};
  std::vector<std::string> received;
  std::thread reader([&] {
    while (!stop) {
      try {
        if (auto m = alice.Read(100ms)) received.push_back(*m);
      } catch (...) {
        return;
      }
    }
  });
  const std::string hugeName(6'000'000, 'n');
  std::vector<std::thread> offering;
  for (int i = 0; i < 4; ++i)
    offering.emplace_back([&, i] {
      std::string wire;
      for (int k = 0; k < 3; ++k) wire += Build(TFile{std::to_string(400000000 + 10 * i + k), "alice", hugeName, "1"});
      senders[i]->Send(wire);
    });
  for (auto& t : offering) t.join();
  for (auto& s : senders) {
    const auto told = Warnings(s->Drain(true));
    EXPECT_EQ(told.size(), 3u) << "one warning per refused offer";
    for (const auto& w : told) EXPECT_NE(w.find("alice"), std::string::npos) << w;
  }
  stop = true;
  reader.join();

  for (const auto& m : received) EXPECT_NE(RootOf(m), "file") << "an offer reached her";
  EXPECT_NO_THROW(alice.Drain(true)) << "she was disconnected";
  EXPECT_EQ(CountLog("does not read"), 0u) << folder_.TodayLog();
}

}  // namespace
