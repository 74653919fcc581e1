// The messenger under floods from one address: connections before login are bounded per
// address and closed when silent, a flood is logged once, a real user still gets in, and
// password guessing is slowed for one name from one address only. And under floods from
// signed-in users to another: her keep-alive is answered at once, what she receives from each
// of them and from all of them together is bounded, and she is not cut off while she reads.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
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

// A chat message as a client writes it on the wire, with a body of any size.
std::string MessageWire(const std::string& to, const std::string& body) {
  return "<message username=\"" + to + "\"><text fontname=\"Tahoma\" fontsize=\"10\" fontcolor=\"0\" fontstyle=\"\">"
         "<body>" + body + "</body></text></message>" + std::string(1, '\0');
}

// Alice reads all the while, as her client does, and pings again each time a pong comes. Once
// Finish() has been called, the pong of the next ping ends the reading: it comes after every
// text queued for her before it.
class Reader {
 public:
  explicit Reader(MessengerClient& c) : c_(c) {
    c_.Send(MakeXMLElement("ping", ""));
    ++pings_;
    thread_ = std::thread([this] { Run(); });
  }
  ~Reader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Finish() { finish_ = true; }
  // True once the last pong came; false when the connection closed (or nothing came) first.
  bool Wait() {
    vyktest::WaitUntil([&] { return done_.load(); }, 300s);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return ended_;
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(lock_);
    return received_;
  }
  int Pings() const { return pings_; }
  int Pongs() const { return pongs_; }

 private:
  void Run() {
    bool last = false;
    try {
      while (!stop_) {
        // Straight from the connection, so that its end is seen as one.
        const auto m = c_.Connection()->ReadMessage(100);
        if (!m) continue;
        if (RootOf(*m) != "pong") {
          std::lock_guard lock(lock_);
          received_.push_back(*m);
          continue;
        }
        ++pongs_;
        if (last) {
          ended_ = true;
          break;
        }
        last = finish_;
        c_.Send(MakeXMLElement("ping", ""));
        ++pings_;
      }
    } catch (...) {
    }
    done_ = true;
  }

  MessengerClient& c_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, finish_{false}, done_{false}, ended_{false};
  std::atomic<int> pings_{0}, pongs_{0};
  std::mutex lock_;
  std::vector<std::string> received_;
};

// What each sender sent her, what she received from him and what he was told: every message
// came once and in the order sent, or he was told that it was not delivered. Returns the
// number of messages that did not come.
size_t CheckDelivery(const std::vector<std::string>& names, const std::map<std::string, std::vector<std::string>>& sent,
                     const std::vector<std::string>& received, const std::map<std::string, std::vector<std::string>>& told) {
  std::map<std::string, std::vector<std::string>> got;
  for (const auto& m : received)
    if (RootOf(m) == "message") got[AttrOf(m, "username")].push_back(vyktest::BodyOf(m));
  size_t missing = 0;
  for (const auto& name : names) {
    const auto& mine = sent.at(name);
    const auto& came = got[name];
    // In the order sent, each once: what came is the sent list with some left out.
    size_t at = 0;
    for (const auto& body : came) {
      while (at < mine.size() && mine[at] != body) ++at;
      EXPECT_LT(at, mine.size()) << name << ": a message came twice or out of order";
      ++at;
    }
    missing += mine.size() - came.size();
    if (came.size() < mine.size()) {
      EXPECT_FALSE(told.at(name).empty()) << name << ": " << mine.size() - came.size() << " not delivered, nothing told";
      for (const auto& w : told.at(name)) EXPECT_NE(w.find("alice"), std::string::npos) << w;
    }
    std::cout << name << ": sent " << mine.size() << ", she received " << came.size() << ", told "
              << told.at(name).size() << (told.at(name).empty() ? "" : ": " + told.at(name).front()) << "\n";
  }
  return missing;
}

// Four users send alice an 8 MB message each at the same moment, at the listeners' default
// bandwidth, while she reads as fast as the server lets her: she stays connected and her pings
// keep getting pongs, and each message comes once, in order, or its sender is told.
TEST_F(Floods, FourUsersSendingHugeMessagesAtOnceDoNotCutOffAReadingUser) {
  folder_.Settings["Servers/Messenger/Bandwidth"] = "1024";
  folder_.WriteConfiguration();
  StartWith({});
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back("sender" + std::to_string(i));
  Register("alice");
  for (const auto& n : names) Register(n);
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  alice.Drain(true);
  std::vector<std::unique_ptr<MessengerClient>> senders;
  for (const auto& n : names) {
    senders.push_back(std::make_unique<MessengerClient>(Port()));
    senders.back()->Login(n, "secret");
  }

  Reader reader(alice);
  std::map<std::string, std::vector<std::string>> sent, told;
  std::vector<std::thread> sending;
  for (size_t i = 0; i < names.size(); ++i) {
    sent[names[i]] = {names[i] + " big " + std::string(8'000'000, 'x'), names[i] + " small"};
    sending.emplace_back([&, i] {
      senders[i]->Send(MessageWire("alice", sent[names[i]][0]) + MessageWire("alice", sent[names[i]][1]));
    });
  }
  for (auto& t : sending) t.join();
  for (size_t i = 0; i < names.size(); ++i) told[names[i]] = Warnings(senders[i]->Drain(true));
  reader.Finish();
  const bool stayed = reader.Wait();

  EXPECT_TRUE(stayed) << "she was cut off after " << reader.Pongs() << " pongs\n" << folder_.TodayLog();
  EXPECT_EQ(reader.Pongs(), reader.Pings()) << "a ping went unanswered";
  EXPECT_EQ(CountLog("does not read"), 0u) << folder_.TodayLog();
  CheckDelivery(names, sent, reader.Received(), told);
}

// Senders whose uploads are not slowed (the TLS listener has no bandwidth limit here) put more
// in alice's queue at once than she reads at 1024 KB/s: one sender past what he may have
// waiting for her, and twenty each under that together past what all may have waiting. The
// excess is refused and each sender told once; she stays connected.
TEST_F(Floods, NeitherOneSenderNorManyTogetherPassTheirBoundOnAReadingUsersQueue) {
  folder_.Settings["Servers/Messenger/Bandwidth"] = "1024";
  folder_.WriteConfiguration();
  StartWith({});
  const int tls = folder_.Port("messenger_ssl");
  Register("alice");
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  alice.Drain(true);
  struct TCase {
    const char* what;
    int senders;
    int messages;
    size_t body;
  };
  for (const TCase& c : {TCase{"one sender, ten of 200 KB", 1, 10, 200'000},
                         TCase{"twenty senders, one of 1,000,000 bytes each", 20, 1, 1'000'000}}) {
    SCOPED_TRACE(c.what);
    std::cout << c.what << "\n";
    std::vector<std::string> names;
    for (int i = 0; i < c.senders; ++i) names.push_back(std::string(c.senders == 1 ? "one" : "many") + std::to_string(i));
    for (const auto& n : names) Register(n);
    std::vector<std::unique_ptr<MessengerClient>> senders;
    for (const auto& n : names) {
      senders.push_back(std::make_unique<MessengerClient>(tls, true, false));
      senders.back()->Login(n, "secret");
    }

    Reader reader(alice);
    std::map<std::string, std::vector<std::string>> sent, told;
    std::vector<std::thread> sending;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string wire;
      for (int k = 0; k < c.messages; ++k) {
        sent[names[i]].push_back(names[i] + " " + std::to_string(k) + " " + std::string(c.body, 'x'));
        wire += MessageWire("alice", sent[names[i]].back());
      }
      sending.emplace_back([&, i, wire] { senders[i]->Send(wire); });
    }
    for (auto& t : sending) t.join();
    for (size_t i = 0; i < names.size(); ++i) told[names[i]] = Warnings(senders[i]->Drain(true));
    reader.Finish();
    ASSERT_TRUE(reader.Wait()) << "she was cut off\n" << folder_.TodayLog();
    EXPECT_EQ(reader.Pongs(), reader.Pings());
    const size_t refused = CheckDelivery(names, sent, reader.Received(), told);
    EXPECT_GT(refused, 0u) << "nothing was refused";
    size_t warnings = 0;
    for (const auto& n : names) warnings += told[n].size();
    EXPECT_LE(warnings, refused) << "a warning without a refused message";
  }
  EXPECT_EQ(CountLog("does not read"), 0u) << folder_.TodayLog();
}

// Room posts and announcements count toward what their sender may have waiting for a reading
// user, as chat messages do: past it they are refused and he is told, naming her.
TEST_F(Floods, RoomPostsAndAnnouncementsPastTheSendersBoundAreRefusedAndHeIsTold) {
  folder_.Settings["Servers/Messenger/Bandwidth"] = "1024";
  folder_.WriteConfiguration();
  StartWith({});
  Register("alice");
  Register("poster");
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  MessengerClient poster(folder_.Port("messenger_ssl"), true, false);  // his uploads are not slowed
  poster.Login("poster", "secret");
  alice.Send(Build(TCreateRoomRequest{"Flood", "", false}));
  alice.Drain(true);
  poster.Send(Build(TJoinRoomRequest{"Flood"}));
  poster.Drain(true);
  alice.Drain(true);

  Reader reader(alice);
  const std::string padding(200'000, 'x');
  std::string wire;
  for (int k = 0; k < 10; ++k) wire += Build(TRoomMessageRequest{"Flood", "post " + std::to_string(k) + padding});
  for (int k = 0; k < 10; ++k)
    wire += Build(TAnnouncementRequest{"alice", false, "news", {"Tahoma", 10, 0, "", "news " + std::to_string(k) + padding}});
  poster.Send(wire);
  const auto told = Warnings(poster.Drain(true));
  reader.Finish();
  ASSERT_TRUE(reader.Wait()) << "she was cut off\n" << folder_.TodayLog();

  size_t posts = 0, news = 0;
  for (const auto& m : reader.Received()) {
    if (RootOf(m) == "roommessage") ++posts;
    if (RootOf(m) == "announcement") ++news;
  }
  std::cout << "of 10 posts and 10 announcements she received " << posts << " and " << news << "; he was told "
            << told.size() << (told.empty() ? "" : ": " + told.front()) << "\n";
  EXPECT_LT(posts + news, 20u) << "nothing was refused";
  ASSERT_FALSE(told.empty()) << "he was not told";
  for (const auto& w : told) EXPECT_NE(w.find("alice"), std::string::npos) << w;
}

}  // namespace
