// Voice between whole clients against the real server, each client a process of its own
// (voice_peer) with a PulseAudio server of its own (pulse_server.h): what a client's
// microphone hears is a tone the test plays, what its speaker plays the test records. A voice
// chat runs directly and through the gateway: both sides count the blocks they receive and
// play, and each speaker plays the other side's tone all through the call. A voice message
// recorded by one client is sent through the server to a user who is offline, arrives when he
// logs in, plays second by second with the sender's tone, and arrives once only. Screenshots of
// every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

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

// The share of the 50 ms slices of the speaker's sound from From to To in which a tone of Hz is
// heard: louder than silence and the strongest frequency there. Counting blocks cannot tell
// this: blocks skipped to keep a call's delay short count as played.
double ShareWithTone(const std::vector<int16_t>& pcm, size_t from, size_t to, double hz) {
  constexpr size_t Slice = vyktest::PulseServer::Rate / 20;
  size_t slices = 0, heard = 0;
  for (size_t at = from; at + Slice <= to; at += Slice, ++slices)
    if (std::abs(vyktest::ToneFrequency(pcm, at, Slice) - hz) <= hz * 0.03) ++heard;
  return slices ? double(heard) / slices : 0;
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

  // The blocks each playback skipped, counted over the same three seconds after the first as
  // the shares below: the start of a call on a loaded machine may skip more, to keep the delay
  // short while the sound device comes up, and that is no fault.
  constexpr size_t Rate = vyktest::PulseServer::Rate;
  const auto skipped = [](vyktest::PeerProcess& side) {
    const std::string answer = side.Ask("skipped");
    EXPECT_EQ(answer.rfind("skipped ", 0), 0u) << answer;
    return Number(Fields(answer), 0);
  };
  const auto recorded = [&](size_t samples) {
    for (auto* sound : {&annSound, &bobSound})
      if (!vyktest::WaitUntil([&] { return sound->Recorded().size() >= samples; }, 60s)) return false;
    return true;
  };
  ASSERT_TRUE(recorded(Rate));
  const uint64_t annSkippedBefore = skipped(*ann), bobSkippedBefore = skipped(*bob);
  ASSERT_TRUE(recorded(4 * Rate));
  const uint64_t annSkipped = skipped(*ann) - annSkippedBefore, bobSkipped = skipped(*bob) - bobSkippedBefore;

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
  // ... all through the call, once it has settled: at least three quarters of the 50 ms slices of
  // the three seconds after the first carry it. A call measures 98 to 100 %, and 83 % and up
  // while its playback keeps skipping a block to keep the delay short; a playback that plays
  // one block in ten measures 8 to 18 %.
  const double bobHears = ShareWithTone(bobSound.Recorded(), Rate, 4 * Rate, 440);
  const double annHears = ShareWithTone(annSound.Recorded(), Rate, 4 * Rate, 1000);
  std::printf("%s: Ann's tone in %.0f %% of Bob's speaker, Bob's in %.0f %% of Ann's\n", route.c_str(),
              100 * bobHears, 100 * annHears);
  RecordProperty("bob_hears_ann", std::to_string(bobHears));
  RecordProperty("ann_hears_bob", std::to_string(annHears));
  EXPECT_GE(bobHears, 0.75) << "Bob's speaker played Ann's tone only part of the call";
  EXPECT_GE(annHears, 0.75) << "Ann's speaker played Bob's tone only part of the call";
  // Sound that comes a capture period at a time plays whole: a playback that skips a block of
  // every burst to keep the delay short runs dry before the next, 40 ms in every 200 (some 15
  // blocks of the three seconds). A stall under load may cost a few.
  for (const auto& [name, blocks] : {std::pair{"ann", annSkipped}, std::pair{"bob", bobSkipped}}) {
    std::printf("%s: %s's playback skipped %llu blocks in the three seconds\n", route.c_str(), name,
                static_cast<unsigned long long>(blocks));
    RecordProperty(std::string(name) + "_skipped", std::to_string(blocks));
    EXPECT_LE(blocks, 4u) << name << "'s playback skipped blocks of sound that came in bursts";
  }

  // Ann hangs up; Bob's window says the call has ended.
  ASSERT_EQ(ann->Ask("hangup"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("chat", "chat Cancelled|")) << bob->Last();
  EXPECT_EQ(ann->Ask("chat"), "chat none");
  ASSERT_EQ(bob->Ask("shot voice_" + route + "_bob_ended"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Routes, Chat, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Gateway" : "Direct"); });

// ---- A caller that floods ----

// Resident memory of a process in MB.
double RssMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// A caller written from the wire texts offers Bob's whole client a call, connects to his peer
// listener once he accepts and sends well-formed packets of a second each at 20 MB/s, some
// twelve thousand times faster than a call. Bob's client drops what it cannot play before it
// is decoded or shown: its memory stays flat, and its window answers a round trip into its
// main thread quickly all along. The flood lasts FloodSeconds, long enough that an unbounded
// client grows by hundreds of megabytes and stops answering for seconds.
TEST_F(Voice, AFloodingCallerLeavesTheCalleesMemoryFlatAndItsWindowAnswering) {
  constexpr int FloodSeconds = 20;
  constexpr double FloodMBps = 20;
  bob = Start("bob", bobSound);
  vyktest::MessengerClient caller(Port());
  caller.Login("ann", "secret");
  const std::string id = "314159265";
  caller.Send(R"(<voicechat sessionid=")" + id + R"(" username="bob"/>)" + std::string(1, '\0'));
  ASSERT_TRUE(bob->AwaitAnswer("chat", "chat Waiting for your answer...|")) << bob->Last();
  ASSERT_EQ(bob->Ask("accept"), "ok");
  const std::string accept = caller.ReadUntil("acceptvoicechat", 30s);
  auto conn = platform::TcpConnect({vyktest::AttrOf(accept, "ip"),
                                    static_cast<uint16_t>(std::stoi(vyktest::AttrOf(accept, "port"))), 5000});
  conn->Write(R"(<voicechat sessionid=")" + id + R"(" username="ann"/>)" + std::string(1, '\0'));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  ASSERT_TRUE(bob->AwaitAnswer("chat", "chat Connected. Please talk.|")) << bob->Last();

  // Packets of one second (1625 bytes after the length), a megabyte of them at a time, paced
  // to the rate.
  std::string packet = {0, 0, 0x06, 0x59};
  packet.resize(4 + 1625, '\x55');
  std::string chunk;
  while (chunk.size() < 1 << 20) chunk += packet;
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> sent{0};
  const double before = RssMB(bob->Pid());
  const auto start = std::chrono::steady_clock::now();
  std::thread flood([&] {
    try {
      const auto end = start + std::chrono::seconds(FloodSeconds);
      while (std::chrono::steady_clock::now() < end) {
        conn->Write(chunk);
        sent += chunk.size();
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(sent / (FloodMBps * 1e6)));
        std::this_thread::sleep_until(due);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "flood ended: %s\n", e.what());
    }
    flooding = false;
  });

  // Bob's memory, sampled all through the flood.
  std::atomic<double> most{before};
  std::thread sampler([&] {
    while (flooding) {
      most = std::max(most.load(), RssMB(bob->Pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Round trips into Bob's main thread all through the flood, one every 20 ms or so: the window
  // is asked, not kept busy. One that gets no answer ends the asking (a late answer would be
  // taken for the next one's).
  std::vector<double> answers;
  double first = -1, last = -1;
  bool shot = false, unanswered = false;
  while (flooding) {
    const auto asked = std::chrono::steady_clock::now();
    const std::string answer = bob->Ask("chat", std::chrono::seconds(30));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    if (first < 0) first = ms;
    last = ms;
    answers.push_back(ms);
    if (answer.rfind("chat ", 0) != 0) {
      unanswered = true;
      break;
    }
    if (!shot && std::chrono::steady_clock::now() - start > std::chrono::seconds(FloodSeconds / 2))
      shot = bob->Ask("shot voice_flood_bob") == "ok";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  flood.join();
  sampler.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double after = RssMB(bob->Pid());
  const auto f = unanswered ? std::vector<std::string>{} : Fields(bob->Ask("chat"));
  conn->Close();
  std::sort(answers.begin(), answers.end());
  const double median = answers.empty() ? 0 : answers[answers.size() / 2];
  const double p95 = answers.empty() ? 0 : answers[answers.size() * 95 / 100];
  std::printf("flood: %.1f MB in %.1f s (%.1f MB/s); callee memory %.1f MB before, %.1f MB at most, %.1f MB at the end; "
              "%zu round trips%s: first %.1f ms, last %.1f ms, median %.1f ms, 95%% %.1f ms, slowest %.1f ms; "
              "%s blocks handed to the window\n",
              sent / 1e6, seconds, sent / 1e6 / seconds, before, most.load(), after, answers.size(),
              unanswered ? " (the last unanswered)" : "", first, last, median, p95, answers.empty() ? 0 : answers.back(),
              f.size() > 1 ? f[1].c_str() : "?");
  RecordProperty("callee_rss_growth_mb", std::to_string(most - before));
  RecordProperty("round_trip_p95_ms", std::to_string(p95));
  EXPECT_FALSE(unanswered) << "the callee's window stopped answering";
  EXPECT_LT(most - before, 16.0) << "the callee's memory grew";
  EXPECT_LT(p95, 100.0) << "the callee's window answered slowly";
  EXPECT_GT(answers.size(), 10u);
  // The window got at most real time and a short burst.
  ASSERT_EQ(f.size(), 5u) << bob->Last();
  EXPECT_LE(static_cast<double>(Number(f, 1)), 50 + 27.5 * seconds + 1);
  // The caller hangs up: Bob's window tells him.
  EXPECT_TRUE(bob->AwaitAnswer("chat", "chat Cancelled|")) << bob->Last();
}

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
