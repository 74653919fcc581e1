// The messenger under floods from one address: connections before login are bounded per
// address and closed when silent, a flood is logged once, a real user still gets in, and
// password guessing is slowed for one name from one address only.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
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

}  // namespace
