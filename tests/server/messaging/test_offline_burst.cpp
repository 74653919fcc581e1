// One sender's burst to a receiver who is offline: the server takes it in as fast as the
// database writer commits (not one commit per request), tells the sender only about rows that
// have committed, keeps the sender's replies in the order of his requests, and a login during
// the burst misses none of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <sstream>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server/base/uDataAccess.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::BodyOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

bool IsStoredNotice(const std::string& text) {
  return RootOf(text) == "notification" && AttrOf(text, "message").find("will be delivered") != std::string::npos;
}

// Every request of the burst in one write, as a client that queued them all would send them.
std::string Burst(const std::vector<std::string>& bodies, const std::string& receiver = "bob") {
  std::string wire;
  for (const auto& body : bodies) wire += Build(TMessageRequest{receiver, {"Tahoma", 10, 0, "", body}});
  return wire;
}

std::vector<std::string> Numbered(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Reads until `count` messages have come (or none comes for a while); returns their bodies.
std::vector<std::string> ReadMessages(MessengerClient& c, size_t count) {
  std::vector<std::string> bodies;
  while (bodies.size() < count) {
    auto m = c.Read(30s);
    if (!m) break;
    if (RootOf(*m) == "message") bodies.push_back(BodyOf(*m));
  }
  return bodies;
}

class OfflineBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Settings["OfflineMessaging/Messages"] = "true";
    folder_.Settings["OfflineMessaging/VoiceMessages"] = "true";
    folder_.Settings["MessageArchiving/Messages"] = "true";
    folder_.WriteConfiguration();
    Start();
  }
  void TearDown() override {
    if (server_ && server_->Running()) EXPECT_EQ(server_->Stop(), 0) << folder_.TodayLog();
  }

  // Starts the server (again) on the same folder and waits until its messenger listens.
  void Start() {
    const size_t before = vyktest::CountOf(folder_.TodayLog(), "INFO Messenger Server started.");
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    server_->Start();
    ASSERT_TRUE(vyktest::WaitUntil(
        [&] { return vyktest::CountOf(folder_.TodayLog(), "INFO Messenger Server started.") > before; }, 30s))
        << folder_.TodayLog();
  }

  int Port() const { return folder_.Port("messenger"); }

  void RegisterOnly(const std::string& user) {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register(user, "secret")), "registerok") << user;
  }

  // The rows of the offline message store and the number of transactions that wrote them,
  // read from the database file (the server must have ended).
  std::pair<int, int> StoredRowsAndCommits() {
    const std::string out = folder_.File("stored.out");
    EXPECT_TRUE(vyktest::RunInChild([&] {
      ConnectDatabase(folder_.Path());
      auto rows = OpenDataSet(
          "SELECT COUNT(*) AS \"N\", COUNT(DISTINCT RDB$RECORD_VERSION) AS \"T\" FROM \"MessagesOffline\"");
      vyktest::WriteFile(out, rows->FieldByName("N").AsString() + " " + rows->FieldByName("T").AsString());
      FreeDataSet(rows);
      DisconnectDatabase();
    }));
    std::pair<int, int> result{-1, -1};
    std::istringstream(vyktest::ReadFile(out)) >> result.first >> result.second;
    return result;
  }

  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

}  // namespace

// The server writes one text per 40 ms to a connection, so the sender's notices trickle out
// at 25 a second whatever the server does; the K-th notice thus comes at least K * 40 ms after
// the first. A server that commits the burst in batches has stored all of it long before;
// one that waits for a commit per request has stored only what as many commits allowed. A
// crash right after the K-th notice then shows which: every message whose notice went out
// must come to the receiver after the restart, each once, and here the whole burst.
TEST_F(OfflineBurst, ABurstIsStoredLongBeforeItsNoticesHaveGoneOut) {
  constexpr int Messages = 400;
  constexpr int NoticesBeforeTheKill = 100;
  RegisterOnly("bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);

  const auto sent = Numbered("burst ", Messages);
  alice.Send(Burst(sent));
  int notified = 0;
  while (notified < NoticesBeforeTheKill) {
    auto m = alice.Read(30s);
    ASSERT_TRUE(m) << "only " << notified << " notices came";
    ASSERT_TRUE(IsStoredNotice(*m)) << *m;
    ++notified;
  }
  kill(server_->Pid(), SIGKILL);
  ASSERT_NE(server_->Wait(20s), -1);
  // Notices still in alice's socket went out before the kill too.
  while (auto m = alice.Read(1s))
    if (IsStoredNotice(*m)) ++notified;
  ASSERT_LT(notified, Messages) << "every notice went out before the kill: the test shows nothing";
  const auto [stored, commits] = StoredRowsAndCommits();
  EXPECT_GE(stored, notified) << "a message was told about before its row had committed";
  // Taken in at the writer's pace: many rows share a commit, rather than one commit (and one
  // round of synchronous page writes) per request while the rest wait in the socket.
  EXPECT_LE(commits * 4, stored) << stored << " rows stored in " << commits << " commits";

  Start();
  MessengerClient bob(Port());
  // The login's delivery is paced too: read as long as messages keep coming.
  bob.Send(Build(TLoginRequest{"bob", "secret", "AVAILABLE", ""}));
  const auto received = ReadMessages(bob, sent.size());
  // Notices go out in request order: the first `notified` messages were told about.
  std::multiset<std::string> got(received.begin(), received.end());
  for (int i = 0; i < notified; ++i) EXPECT_EQ(got.count(sent[i]), 1u) << sent[i] << " was told about";
  EXPECT_EQ(received, sent) << "the whole burst, each once and in order: " << received.size() << " of " << Messages
                            << " came, " << notified << " notices had gone out";
}

// A request whose reply waits for a commit holds back the replies to later requests of the
// same connection, whatever they are: the sender reads them in the order he asked.
TEST_F(OfflineBurst, RepliesKeepTheOrderOfTheRequests) {
  RegisterOnly("bob");
  auto carol = vyktest::RegisterAndLogin(Port(), "carol");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);
  carol.Drain(true);

  constexpr int Rounds = 40;
  std::string wire;
  std::vector<std::string> expected;
  for (int i = 0; i < Rounds; ++i) {
    wire += Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", "stored " + std::to_string(i)}});
    expected.push_back("bob is offline. Your message will be delivered when user comes online.");
    wire += Build(TMessageRequest{"ghost", {"Tahoma", 10, 0, "", "nobody"}});
    expected.push_back("No such user:ghost");
    wire += Build(TMessageRequest{"carol", {"Tahoma", 10, 0, "", "live " + std::to_string(i)}});  // no reply
    wire += Build(TVoiceMessageRequest{"bob", EncodeBase64("voice " + std::to_string(i))});
    expected.push_back("bob is offline. Your voice message will be delivered when user comes online.");
  }
  alice.Send(wire);
  std::vector<std::string> replies;
  for (const auto& t : alice.Drain(true)) {
    ASSERT_EQ(RootOf(t), "notification") << t;
    replies.push_back(AttrOf(t, "message"));
  }
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(ReadMessages(carol, Rounds), Numbered("live ", Rounds)) << "the live messages are not held back";

  MessengerClient bob(Port());
  std::vector<std::string> stored, voices;
  for (const auto& m : bob.Login("bob", "secret")) {
    if (RootOf(m) == "message") stored.push_back(BodyOf(m));
    if (RootOf(m) == "voicemessage") voices.push_back(DecodeBase64(vyktest::ChildOf(m, "voicedata")));
  }
  EXPECT_EQ(stored, Numbered("stored ", Rounds));
  EXPECT_EQ(voices, Numbered("voice ", Rounds));
}

// The receiver logs in while the burst is being stored: what his login does not find in the
// store yet reaches him all the same, and nothing twice.
TEST_F(OfflineBurst, ALoginDuringTheBurstGetsEveryMessageOnce) {
  constexpr int Messages = 300;
  RegisterOnly("bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);
  MessengerClient bob(Port());

  const auto sent = Numbered("burst ", Messages);
  alice.Send(Burst(sent));
  bob.Send(Build(TLoginRequest{"bob", "secret", "AVAILABLE", ""}));
  const auto received = ReadMessages(bob, sent.size());
  const std::multiset<std::string> got(received.begin(), received.end());
  EXPECT_EQ(got, std::multiset<std::string>(sent.begin(), sent.end()))
      << received.size() << " of " << Messages << " came";
}

// A burst longer than the replies one connection may hold back: the reader waits for commits
// now and then, and goes on; every row is stored, once.
TEST_F(OfflineBurst, ABurstLongerThanTheHeldRepliesIsStoredWhole) {
  constexpr int Messages = 2500;
  RegisterOnly("bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);
  alice.Send(Burst(Numbered("burst ", Messages)));
  // The pacing makes these take at least 6 s.
  for (int notified = 0; notified < 150; ++notified) {
    auto m = alice.Read(30s);
    ASSERT_TRUE(m && IsStoredNotice(*m)) << "only " << notified << " notices came";
  }
  kill(server_->Pid(), SIGKILL);
  ASSERT_NE(server_->Wait(20s), -1);
  EXPECT_EQ(StoredRowsAndCommits().first, Messages);
}
