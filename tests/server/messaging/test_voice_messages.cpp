// Voice messages through the real server: a client records 30 seconds at most (48,750 bytes,
// 65,000 characters of Base64), and the server neither passes on nor stores a longer one.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::ChildOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

constexpr size_t ThirtySeconds = 48750;

std::string Audio(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string audio(bytes, '\0');
  for (char& c : audio) c = static_cast<char>(rng());
  return audio;
}

std::vector<std::string> WithRoot(const std::vector<std::string>& texts, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (RootOf(t) == root) out.push_back(t);
  return out;
}

class VoiceMessages : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    if (server_ && server_->Running()) {
      EXPECT_EQ(server_->Stop(), 0) << folder_.TodayLog();
    }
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

  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

}  // namespace

// Stored for a user who is offline, the longest message survives a crash of the server and
// comes whole at his next login.
TEST_F(VoiceMessages, OneOfThirtySecondsIsStoredAndDeliveredWholeAfterAKill) {
  RegisterOnly("bob");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  alice.Drain(true);
  const std::string audio = Audio(ThirtySeconds, 1);
  const std::string voice = EncodeBase64(audio);
  ASSERT_EQ(voice.size(), 65000u);
  alice.Send(Build(TVoiceMessageRequest{"bob", voice}));
  const std::string notice = alice.ReadUntil("notification", 30s);
  EXPECT_EQ(AttrOf(notice, "message"), "bob is offline. Your voice message will be delivered when user comes online.");

  kill(server_->Pid(), SIGKILL);
  ASSERT_NE(server_->Wait(20s), -1);
  Start();

  MessengerClient bob(Port());
  const auto voices = WithRoot(bob.Login("bob", "secret"), "voicemessage");
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(AttrOf(voices[0], "username"), "alice");
  EXPECT_EQ(AttrOf(voices[0], "offline"), "True");
  EXPECT_EQ(ChildOf(voices[0], "voicedata"), voice);
  EXPECT_EQ(DecodeBase64(ChildOf(voices[0], "voicedata")), audio);
}

// A longer one is refused before anything is done with it: not delivered to a receiver online,
// not stored for one offline, and the sender is told why. Line breaks in the Base64 text carry
// nothing and do not count.
TEST_F(VoiceMessages, OneLongerThanThirtySecondsIsRefusedAndNotStored) {
  RegisterOnly("bob");
  auto carol = vyktest::RegisterAndLogin(Port(), "carol");
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  carol.Drain(true);
  alice.Drain(true);

  std::string wrapped;  // thirty seconds in lines of 76 characters, as MIME encoders write them
  {
    const std::string plain = EncodeBase64(Audio(ThirtySeconds, 2));
    for (size_t at = 0; at < plain.size(); at += 76) wrapped += plain.substr(at, 76) + "\r\n";
  }
  const struct {
    const char* what;
    std::string receiver;
    std::string voice;
    bool passed;
  } cases[] = {
      {"one byte more, to a user online", "carol", EncodeBase64(Audio(ThirtySeconds + 1, 3)), false},
      {"one byte more, to a user offline", "bob", EncodeBase64(Audio(ThirtySeconds + 1, 4)), false},
      {"6 MiB of text, to a user offline", "bob", EncodeBase64(Audio(6 * 1024 * 1024 / 4 * 3, 5)), false},
      {"thirty seconds in lines, to a user online", "carol", wrapped, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alice.Send(Build(TVoiceMessageRequest{c.receiver, c.voice}));
    const auto toAlice = alice.Drain(true);
    const auto toCarol = WithRoot(carol.Drain(true), "voicemessage");
    if (c.passed) {
      EXPECT_TRUE(toAlice.empty()) << toAlice.front();
      ASSERT_EQ(toCarol.size(), 1u);
      EXPECT_EQ(ChildOf(toCarol[0], "voicedata"), c.voice);
    } else {
      ASSERT_EQ(toAlice.size(), 1u);
      EXPECT_EQ(RootOf(toAlice[0]), "notification");
      EXPECT_EQ(AttrOf(toAlice[0], "type"), "warning");
      EXPECT_EQ(AttrOf(toAlice[0], "message"),
                "Your voice message to " + c.receiver + " was not sent: it is longer than 30 seconds.");
      EXPECT_TRUE(toCarol.empty());
    }
  }

  MessengerClient bob(Port());
  EXPECT_TRUE(WithRoot(bob.Login("bob", "secret"), "voicemessage").empty()) << "a refused voice message was stored";
}
