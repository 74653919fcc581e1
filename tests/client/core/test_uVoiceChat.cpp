// Voice chat between two client cores through the real server: the call offered, accepted or
// refused, the stream of whole GSM blocks both ways directly and through the gateway (plain
// and TLS), the end of a call seen by the other side, a side without sound devices, and what
// the callee does with a caller that sends packets of any size or a length out of bounds.
// The windows' sound devices are stood in for by the models' hooks: what a side "captures" is
// known bytes, and what the other "plays" must be exactly those bytes, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "client/core/uVoiceChat.h"
#include "client/core/uXML.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "peer_server.h"

using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

auto* const gServer = peertest::AddPeerServer();

// Whole GSM blocks of known, varied content.
std::string Blocks(size_t count, unsigned seed) {
  std::string s(count * VoiceBlockSize, '\0');
  std::mt19937 gen(seed);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string Packet(const std::string& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  const char h[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return std::string(h, 4) + data;
}

// One side of a call: the client core, its voice chats, its windows' models and what they
// played and showed.
struct TSide {
  std::unique_ptr<TPeerClient> Client;
  std::unique_ptr<TVoiceChats> Chats;
  std::vector<std::unique_ptr<TVoiceChatModel>> Windows;
  std::string Played;
  std::vector<std::string> Statuses;
  bool SoundWorks = true;

  TVoiceChatModel* Window() { return Windows.empty() ? nullptr : Windows.back().get(); }
  void Adopt(std::unique_ptr<TVoiceChatModel> m) {
    TVoiceChatModel* w = m.get();
    w->OnChanged = [this, w] {
      if (Statuses.empty() || Statuses.back() != w->StatusText) Statuses.push_back(w->StatusText);
    };
    w->StartSound = [this](std::string& why) {
      why = "There is no sound input (microphone).";
      return SoundWorks;
    };
    w->StopSound = [] {};
    w->PlayBlocks = [this](std::string_view b) { Played.append(b); };
    Windows.push_back(std::move(m));
    w->Shown();
  }
  bool Saw(const std::string& status) const {
    return std::find(Statuses.begin(), Statuses.end(), status) != Statuses.end();
  }
};

class VoiceChat : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    const int n = ++next;
    const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
    const int port = gServer->folder->Port("messenger");
    for (TSide* s : {&caller_, &callee_}) {
      const std::string user = (s == &caller_ ? "caller" : "callee") + std::to_string(n);
      s->Client = std::make_unique<TPeerClient>(port, user, "/tmp/", certs);
      s->Chats = RegisterVoiceChat(*s->Client->Dispatcher, *s->Client->Hub);
      s->Chats->ShowSendWindow = [s](std::unique_ptr<TVoiceChatSendModel> m) { s->Adopt(std::move(m)); };
      s->Chats->ShowReceiveWindow = [s](std::unique_ptr<TVoiceChatReceiveModel> m) { s->Adopt(std::move(m)); };
    }
    callee_.Client->Hub->StartListener(0, "127.0.0.1");
  }
  void TearDown() override {
    for (TSide* s : {&caller_, &callee_}) {
      s->Windows.clear();
      TPeerThread::WaitAllEnded(30000);
      s->Chats.reset();
      s->Client.reset();
    }
  }
  // The callee's listener is gone, so the direct connect fails at once.
  void DirectFails() {
    callee_.Client->Hub->StopListener();
    callee_.Client->Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
  }
  TVoiceChatSendModel* Call() {
    caller_.Chats->OpenVoiceChatWindow(callee_.Client->User);
    auto* w = static_cast<TVoiceChatSendModel*>(caller_.Window());
    EXPECT_TRUE(w);
    if (w) w->Call();
    EXPECT_TRUE(RunUntil([&] { return callee_.Window() != nullptr; }, 20s)) << "no offer came";
    return w;
  }
  TVoiceChatReceiveModel* Callee() { return static_cast<TVoiceChatReceiveModel*>(callee_.Window()); }

  TSide caller_, callee_;
};

// ---- The outbox ----

// Captured sound waits for the stream in packets of two and three whole blocks; a writer that
// falls behind loses the oldest, never more than two seconds wait; after the end nothing is kept.
TEST(VoiceOutbox, KeepsTheNewestPacketsOfWholeBlocks) {
  TVoiceOutbox outbox;
  const std::string sound = Blocks(100, 4);  // 40 packets
  for (size_t at = 0; at < sound.size(); at += 33) outbox.Push(std::string_view(sound).substr(at, 33));
  EXPECT_EQ(outbox.PacketsDropped(), 40u - TVoiceOutbox::MaxQueuedPackets);
  std::string kept;
  for (size_t i = 0; i < TVoiceOutbox::MaxQueuedPackets; ++i) {
    const std::optional<std::string> p = outbox.Next();
    ASSERT_TRUE(p);
    const size_t length = p->size() - 4;
    EXPECT_EQ(length, i % 2 == 0 ? 130u : 195u) << i;
    EXPECT_EQ(VoicePacketLength(reinterpret_cast<const unsigned char*>(p->data())), std::optional<size_t>(length));
    kept += p->substr(4);
  }
  // The newest twenty packets: the last 50 blocks.
  EXPECT_TRUE(kept == sound.substr(50 * VoiceBlockSize));
  outbox.Close();
  outbox.Push(sound);
  EXPECT_FALSE(outbox.Next());
}

// ---- Both ways, by route ----

enum class TRoute { Direct, Gateway, SecureGateway };

class Route : public VoiceChat, public ::testing::WithParamInterface<TRoute> {};

TEST_P(Route, BothSidesHearEachOtherUntilOneHangsUp) {
  if (GetParam() != TRoute::Direct) {
    DirectFails();
    caller_.Client->Gateway.PreferSecureGateway = GetParam() == TRoute::SecureGateway;
  }
  TVoiceChatSendModel* caller = Call();
  ASSERT_TRUE(caller && Callee());
  EXPECT_EQ(caller->StatusText, "Calling. Please wait...");
  EXPECT_FALSE(caller->CallVisible);
  EXPECT_EQ(Callee()->StatusText, "Waiting for your answer...");
  EXPECT_EQ(Callee()->SessionID, caller->SessionID);
  Callee()->Accept();
  EXPECT_FALSE(Callee()->AcceptVisible);
  ASSERT_TRUE(RunUntil([&] { return caller->Talking && Callee()->Talking; }, 60s))
      << caller->StatusText << " / " << Callee()->StatusText;
  EXPECT_EQ(caller->StatusText, "Accepted. Please talk...");
  EXPECT_EQ(Callee()->StatusText, "Connected. Please talk.");
  EXPECT_EQ(caller_.Saw("Direct connection failed. Trying gateway."), GetParam() != TRoute::Direct);

  // Two seconds each way, captured in pieces that do not end on packet boundaries.
  const std::string up = Blocks(50, 1), down = Blocks(50, 2);
  for (size_t at = 0; at < up.size(); at += 7 * VoiceBlockSize) {
    caller->Captured(std::string_view(up).substr(at, 7 * VoiceBlockSize));
    Callee()->Captured(std::string_view(down).substr(at, 7 * VoiceBlockSize));
  }
  ASSERT_TRUE(RunUntil([&] { return Callee()->BlocksReceived >= 50 && caller->BlocksReceived >= 50; }, 30s))
      << Callee()->BlocksReceived << " / " << caller->BlocksReceived;
  EXPECT_EQ(Callee()->BlocksReceived, 50u);
  EXPECT_EQ(caller->BlocksReceived, 50u);
  EXPECT_TRUE(callee_.Played == up) << "the callee did not play what the caller captured";
  EXPECT_TRUE(caller_.Played == down) << "the caller did not play what the callee captured";
  // The acceptance was used up when the call connected.
  EXPECT_EQ(callee_.Client->Registry.Count(TPeerKind::VoiceChat), 0u);

  // The caller hangs up: the callee sees the end.
  caller->Closing();
  ASSERT_TRUE(RunUntil([&] { return Callee()->Ended; }, 30s));
  EXPECT_EQ(Callee()->StatusText, "Cancelled");
  EXPECT_TRUE(Callee()->StatusRed);
  EXPECT_EQ(Callee()->CloseCaption, "Close");
  EXPECT_FALSE(Callee()->Talking);
}

INSTANTIATE_TEST_SUITE_P(Routes, Route, ::testing::Values(TRoute::Direct, TRoute::Gateway, TRoute::SecureGateway),
                         [](const auto& info) {
                           return std::string(info.param == TRoute::Direct    ? "Direct"
                                              : info.param == TRoute::Gateway ? "Gateway"
                                                                              : "SecureGateway");
                         });

// ---- Answers ----

TEST_F(VoiceChat, ClosingTheOfferedWindowRefusesTheCall) {
  TVoiceChatSendModel* caller = Call();
  ASSERT_TRUE(caller && Callee());
  callee_.Windows.clear();
  ASSERT_TRUE(RunUntil([&] { return caller->Ended; }, 20s));
  EXPECT_EQ(caller->StatusText, "Rejected");
  EXPECT_EQ(caller->CloseCaption, "Close");
  EXPECT_EQ(TPeerThread::Running(), 0);
}

// A side whose sound devices cannot be opened says so, and the other side sees the call end.
TEST_F(VoiceChat, WithoutSoundTheWindowSaysSoAndThePeerSeesTheEnd) {
  for (bool callerHasSound : {false, true}) {
    SCOPED_TRACE(callerHasSound ? "the callee has no sound" : "the caller has no sound");
    caller_.SoundWorks = callerHasSound;
    callee_.SoundWorks = !callerHasSound;
    TVoiceChatSendModel* caller = Call();
    ASSERT_TRUE(caller && Callee());
    Callee()->Accept();
    TVoiceChatModel* mute = callerHasSound ? static_cast<TVoiceChatModel*>(Callee()) : caller;
    TVoiceChatModel* other = callerHasSound ? static_cast<TVoiceChatModel*>(caller) : Callee();
    ASSERT_TRUE(RunUntil([&] { return mute->Ended && other->Ended; }, 60s))
        << mute->StatusText << " / " << other->StatusText;
    EXPECT_EQ(mute->StatusText, std::string(msgSoundCard) + "\nThere is no sound input (microphone).");
    EXPECT_TRUE(mute->StatusRed);
    EXPECT_FALSE(mute->Talking);
    EXPECT_EQ(other->StatusText, "Cancelled");
    caller_.Windows.clear();
    callee_.Windows.clear();
    ASSERT_TRUE(TPeerThread::WaitAllEnded(30000));
  }
}

// ---- A caller that sends what it likes ----

struct THostileStream {
  const char* name;
  std::vector<std::string> packets;  // written one by one
  uint64_t blocks;                   // whole blocks the callee plays
  bool ends;                         // the callee ends the call
};

class HostileCaller : public VoiceChat, public ::testing::WithParamInterface<THostileStream> {};

TEST_P(HostileCaller, PlaysWholeBlocksAndEndsOnALengthOutOfBounds) {
  const THostileStream& p = GetParam();
  const std::string id = "123456789";
  callee_.Chats->ShowVoiceChatOffer(TVoiceChat{id, caller_.Client->User});
  ASSERT_TRUE(Callee());
  Callee()->Accept();
  auto conn = platform::TcpConnect({"127.0.0.1", callee_.Client->Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TVoiceChat{id, caller_.Client->User}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  std::string sent;
  for (const std::string& packet : p.packets) {
    conn->Write(packet);
    sent += packet.substr(4);
  }
  ASSERT_TRUE(RunUntil([&] { return Callee()->BlocksReceived >= p.blocks && (!p.ends || Callee()->Ended); }, 20s))
      << Callee()->BlocksReceived << " " << Callee()->StatusText;
  EXPECT_EQ(callee_.Played, sent.substr(0, p.blocks * VoiceBlockSize));
  if (!p.ends) {
    // Still talking: the call goes on until the caller hangs up.
    EXPECT_FALSE(Callee()->Ended);
    conn->Close();
    ASSERT_TRUE(RunUntil([&] { return Callee()->Ended; }, 20s));
  }
  EXPECT_EQ(Callee()->StatusText, "Cancelled");
  EXPECT_EQ(Callee()->BlocksReceived, p.blocks);
}

const std::string kSecond = Blocks(25, 3);
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCaller,
    ::testing::Values(
        THostileStream{"OneSecondIsPlayed", {Packet(kSecond)}, 25, false},
        THostileStream{"EmptyPacketPlaysNothing", {Packet(""), Packet(kSecond.substr(0, 130))}, 2, false},
        // 100 bytes and then 30: the second block is whole only with the second packet.
        THostileStream{"BlocksSplitAcrossPackets", {Packet(kSecond.substr(0, 100)), Packet(kSecond.substr(100, 30))}, 2,
                       false},
        THostileStream{"LongerThanASecondEndsTheCall", {Packet(kSecond.substr(0, 130)), Packet(kSecond + "x")}, 2, true},
        THostileStream{"NegativeLengthEndsTheCall", {Packet(kSecond.substr(0, 65)), std::string("\xff\xff\xff\xfe", 4)},
                       1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller that sends sound far faster than it plays: the callee's reader hands the window
// no more than a burst of two seconds and real time after it (with a tenth to spare), the
// newest sound in order, and drops the rest before the window sees it.
TEST_F(VoiceChat, AFloodIsHandedOnAtRealTimeAndTheRestDropped) {
  const std::string id = "123456789";
  callee_.Chats->ShowVoiceChatOffer(TVoiceChat{id, caller_.Client->User});
  ASSERT_TRUE(Callee());
  Callee()->Accept();
  const auto start = std::chrono::steady_clock::now();
  auto conn = platform::TcpConnect({"127.0.0.1", callee_.Client->Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TVoiceChat{id, caller_.Client->User}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  // 400 seconds of sound, as fast as the connection takes it; each block says its number.
  constexpr uint32_t seconds = 400, perPacket = VoiceBytesPerSecond / VoiceBlockSize;
  std::string flood;
  for (uint32_t p = 0; p < seconds; ++p) {
    std::string data(VoiceBytesPerSecond, '\0');
    for (uint32_t b = 0; b < perPacket; ++b) {
      const uint32_t n = p * perPacket + b;
      std::memcpy(&data[b * VoiceBlockSize], &n, sizeof n);
    }
    flood += Packet(data);
  }
  conn->Write(flood);
  conn->Close();
  ASSERT_TRUE(RunUntil([&] { return Callee()->Ended; }, 60s)) << Callee()->StatusText;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu of %u blocks handed on in %.2f s\n", static_cast<unsigned long long>(Callee()->BlocksReceived),
              seconds * perPacket, elapsed);
  EXPECT_GE(Callee()->BlocksReceived, TVoiceBudget::BurstBlocks);
  EXPECT_LE(static_cast<double>(Callee()->BlocksReceived), TVoiceBudget::BurstBlocks + 1.1 * perPacket * elapsed + 1);
  // What was played came in order, each block once.
  ASSERT_EQ(callee_.Played.size(), Callee()->BlocksReceived * VoiceBlockSize);
  int64_t last = -1;
  for (size_t at = 0; at < callee_.Played.size(); at += VoiceBlockSize) {
    uint32_t n = 0;
    std::memcpy(&n, &callee_.Played[at], sizeof n);
    ASSERT_GT(static_cast<int64_t>(n), last) << "block " << at / VoiceBlockSize;
    last = n;
  }
}

}  // namespace
