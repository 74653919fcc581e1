// Voice between whole clients against the real server, each client a process of its own
// (voice_peer) with a PulseAudio server of its own (pulse_server.h): what a client's
// microphone hears is a tone the test plays, what its speaker plays the test records. A voice
// chat runs directly and through the gateway: both sides count the blocks they receive and
// play, and each speaker plays the other side's tone. A voice message recorded by one client is
// sent through the server to a user who is offline, arrives when he logs in, plays second by
// second with the sender's tone, and arrives once only. Screenshots of every window.
#include <gtest/gtest.h>

#include <sstream>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "pulse_server.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> Fields(const std::string& answer) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(answer.substr(answer.find(' ') + 1));
  while (std::getline(in, part, '|')) out.push_back(part);
  return out;
}

uint64_t Number(const std::vector<std::string>& f, size_t i) { return i < f.size() ? std::stoull(f[i]) : 0; }

// The tone the speaker played last (the final half second with sound).
double LastTone(const vyktest::PulseServer& pulse) {
  const std::vector<int16_t> pcm = pulse.Recorded();
  const size_t n = vyktest::PulseServer::Rate / 2;
  for (size_t end = pcm.size(); end >= n; end -= n / 2) {
    const double hz = vyktest::ToneFrequency(pcm, end - n, n);
    if (hz > 0) return hz;
  }
  return 0;
}

class Voice : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    StartServer("INFO Secure Gateway Server started.");
    Register("ann", "Ann", "Archer");
    Register("bob", "Bob", "Builder");
  }
  void TearDown() override {
    for (auto* p : {&ann, &bob})
      if (*p) EXPECT_TRUE((*p)->Quit());
    ServerTest::TearDown();
  }
  void Register(const std::string& user, const std::string& first, const std::string& last) {
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
  // A whole client of User on its own sound server.
  std::unique_ptr<vyktest::PeerProcess> Start(const std::string& user, const vyktest::PulseServer& pulse) {
    auto p = std::make_unique<vyktest::PeerProcess>(
        std::vector<std::string>{"/usr/bin/env", pulse.Env(), VYK_VOICE_PEER, std::to_string(Port()), user, "secret",
                                 VYK_SCREENSHOT_DIR, std::to_string(vyktest::FreePort())});
    EXPECT_TRUE(p->AwaitAnswer("state", "connected 1")) << user << ": " << p->Last();
    return p;
  }

  vyktest::PulseServer annSound, bobSound;
  std::unique_ptr<vyktest::PeerProcess> ann, bob;
};

// ---- Voice chat ----

class Chat : public Voice, public ::testing::WithParamInterface<bool> {};

TEST_P(Chat, BothSidesHearTheOthersTone) {
  const bool gateway = GetParam();
  const std::string route = gateway ? "gateway" : "direct";
  annSound.FeedTone(440, 120);
  bobSound.FeedTone(1000, 120);
  ann = Start("ann", annSound);
  bob = Start("bob", bobSound);
  if (gateway) ASSERT_EQ(bob->Ask("listener-off"), "ok");

  ASSERT_EQ(ann->Ask("call bob"), "ok");
  ASSERT_TRUE(bob->AwaitAnswer("chat", "chat Waiting for your answer...|")) << bob->Last();
  ASSERT_EQ(bob->Ask("shot voice_" + route + "_offer"), "ok");
  ASSERT_EQ(bob->Ask("accept"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("chat", "chat Accepted. Please talk...|", 60s)) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("chat", "chat Connected. Please talk.|", 60s)) << bob->Last();
  annSound.StartRecording();
  bobSound.StartRecording();

  // Three seconds each way, received and played.
  for (auto* side : {ann.get(), bob.get()}) {
    EXPECT_TRUE(vyktest::WaitUntil(
        [&] {
          const auto f = Fields(side->Ask("chat"));
          return Number(f, 1) >= 75 && Number(f, 2) >= 75 && Number(f, 3) >= 75;
        },
        60s))
        << side->Last();
  }
  ASSERT_EQ(ann->Ask("shot voice_" + route + "_ann"), "ok");
  ASSERT_EQ(bob->Ask("shot voice_" + route + "_bob"), "ok");
  // Each speaker plays the other microphone's tone.
  EXPECT_NEAR(LastTone(bobSound), 440, 440 * 0.03);
  EXPECT_NEAR(LastTone(annSound), 1000, 1000 * 0.03);

  // Ann hangs up; Bob's window says the call has ended.
  ASSERT_EQ(ann->Ask("hangup"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("chat", "chat Cancelled|")) << bob->Last();
  EXPECT_EQ(ann->Ask("chat"), "chat none");
  ASSERT_EQ(bob->Ask("shot voice_" + route + "_bob_ended"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Routes, Chat, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Gateway" : "Direct"); });

// ---- Voice message to a user who is offline ----

TEST_F(Voice, MessageToAnOfflineUserArrivesAtLoginAndPlays) {
  annSound.FeedTone(440, 60);
  ann = Start("ann", annSound);
  ASSERT_EQ(ann->Ask("vm-open bob"), "ok");
  ASSERT_EQ(ann->Ask("vm-record"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("vm", "vm 2|")) << ann->Last();
  // Stopped part-way through the third second: every whole block is kept.
  ASSERT_TRUE(vyktest::WaitUntil([&] { return Number(Fields(ann->Ask("vm")), 1) >= 60; }, 30s)) << ann->Last();
  ASSERT_EQ(ann->Ask("vm-stop"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("vm", "vm 0|")) << ann->Last();
  const auto recorded = Fields(ann->Last());
  const uint64_t blocks = Number(recorded, 1);
  const uint64_t seconds = (blocks * 65 + 1624) / 1625;
  EXPECT_EQ(recorded[2], std::to_string(seconds) + "/30 second(s)");
  EXPECT_EQ(recorded[3], "Idle");
  ASSERT_EQ(ann->Ask("shot voice_message_recorded"), "ok");
  ASSERT_EQ(ann->Ask("vm-send"), "ok");
  EXPECT_EQ(ann->Ask("vm"), "vm none") << "the window closes once sent";
  EXPECT_TRUE(ann->AwaitAnswer("popups", "bob is offline. Your voice message will be delivered when user comes online."))
      << ann->Last();

  // Bob logs in: the stored message arrives, whole.
  bob = Start("bob", bobSound);
  ASSERT_TRUE(bob->AwaitAnswer("vm-received", "vmr 1|")) << bob->Last();
  auto got = Fields(bob->Last());
  EXPECT_EQ(Number(got, 1), seconds);
  EXPECT_EQ(Number(got, 2), blocks);
  EXPECT_EQ(got[4], "0/" + std::to_string(seconds) + " second(s)");
  EXPECT_EQ(got[6], "ann");  // not a contact of his: named by the user name
  ASSERT_EQ(bob->Ask("shot voice_message_received"), "ok");

  // Played to the end, one second after the other, with Ann's tone.
  bobSound.StartRecording();
  ASSERT_EQ(bob->Ask("vm-play"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("vm-received", "|Playing|")) << bob->Last();
  ASSERT_EQ(bob->Ask("shot voice_message_playing"), "ok");
  const std::string done = std::to_string(seconds) + "/" + std::to_string(seconds) + " second(s)|Idle|";
  ASSERT_TRUE(bob->AwaitAnswer("vm-received", done, 60s)) << bob->Last();
  EXPECT_NEAR(LastTone(bobSound), 440, 440 * 0.03);
  ASSERT_EQ(bob->Ask("shot voice_message_played"), "ok");

  // Delivered once: the next login brings nothing.
  EXPECT_TRUE(bob->Quit());
  bob = Start("bob", bobSound);
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1"));
  // The stored items come right after the login's lists; a message sent now arrives after them.
  ASSERT_EQ(ann->Ask("vm-open bob"), "ok");
  ASSERT_EQ(ann->Ask("vm-record"), "ok");
  ASSERT_TRUE(vyktest::WaitUntil([&] { return Number(Fields(ann->Ask("vm")), 1) >= 25; }, 30s)) << ann->Last();
  ASSERT_EQ(ann->Ask("vm-stop"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("vm", "vm 0|")) << ann->Last();
  ASSERT_EQ(ann->Ask("vm-send"), "ok");
  ASSERT_TRUE(bob->AwaitAnswer("vm-received", "vmr 1|")) << bob->Last();
  EXPECT_LT(Number(Fields(bob->Last()), 2), blocks) << "the first message came again";
}

}  // namespace
