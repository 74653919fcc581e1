// Screenshots between two client cores through the real server: the offer accepted without
// asking, the picture sent directly or through the gateway (plain and TLS), both sides'
// archive entries; a receiver facing hostile or broken streams (the announced length refused,
// the session record and its partial picture freed at every end); and what the sender's user
// is told for each way a transfer ends (a broken transfer is a failure, not a rejection).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <random>

#include "client/core/uContactLists.h"
#include "client/core/uScreenShot.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "peer_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

auto* const gServer = peertest::AddPeerServer();

std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  std::mt19937_64 gen(n);
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::string BigEndian(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// One client with its screenshot feature, and what the feature showed and archived.
struct TShotClient {
  TShotClient(int port, const std::string& user, const fs::path& root)
      : Client(port, user, (root / user).string() + "/", std::string(VYK_CLIENT_RUN_DIR) + "/cert"),
        Shots(RegisterScreenShots(*Client.Dispatcher, *Client.Hub)) {
    Shots->Options = [this] { return Options; };
    Shots->CaptureScreen = [this] { return Picture; };
    Shots->ShowNotice = [this](const TScreenShotNotice& n) { Notices.push_back(n); };
    Shots->ShowPicture = [this](const std::string& from, const std::string& jpeg) {
      Shown.emplace_back(from, jpeg);
      return true;
    };
    Shots->ArchiveScreenshot = [this](const std::string& from, const std::string& to, const std::string& jpeg) {
      Archived.push_back({from, to, jpeg});
    };
  }
  // The listener's look-ups reach the feature: it stops first.
  ~TShotClient() { Client.Hub->StopListener(); }
  TPeerClient Client;
  std::unique_ptr<TScreenShots> Shots;
  TScreenShotOptions Options;
  std::optional<std::string> Picture;
  std::vector<TScreenShotNotice> Notices;
  std::vector<std::pair<std::string, std::string>> Shown;
  std::vector<std::vector<std::string>> Archived;
};

class ScreenShots : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    n_ = ++next;
    root_ = fs::temp_directory_path() / ("vyk-shots-" + std::to_string(::getpid()) + "-" + std::to_string(n_));
    fs::create_directories(root_);
    sender_ = std::make_unique<TShotClient>(Port(), "shooter" + std::to_string(n_), root_);
  }
  void TearDown() override {
    TPeerThread::WaitAllEnded(30000);
    receiver_.reset();
    sender_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static int Port() { return gServer->folder->Port("messenger"); }
  void MakeReceiver() {
    receiver_ = std::make_unique<TShotClient>(Port(), "viewer" + std::to_string(n_), root_);
    receiver_->Client.Hub->StartListener(0, "127.0.0.1");
  }

  int n_ = 0;
  fs::path root_;
  std::unique_ptr<TShotClient> sender_, receiver_;
};

// ---- The whole way, by route ----

enum class TRoute { Direct, Gateway, SecureGateway };

class ScreenShotRoute : public ScreenShots, public ::testing::WithParamInterface<TRoute> {};

TEST_P(ScreenShotRoute, PictureIsShownAndArchivedOnBothSides) {
  MakeReceiver();
  if (GetParam() != TRoute::Direct) {
    // Nothing listens where the receiver says it does: the direct connect fails at once.
    receiver_->Client.Hub->StopListener();
    receiver_->Client.Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
    sender_->Options.PreferSecureGateway = GetParam() == TRoute::SecureGateway;
  }
  const std::string jpeg = "\xff\xd8" + RandomBytes(300000) + "\xff\xd9";
  sender_->Picture = jpeg;
  const std::string from = sender_->Client.User, to = receiver_->Client.User;
  ASSERT_TRUE(sender_->Shots->OfferScreenShot(to));
  ASSERT_TRUE(RunUntil([&] { return !sender_->Notices.empty() && !receiver_->Shown.empty(); }, 60s));

  EXPECT_FALSE(sender_->Notices[0].Warning);
  EXPECT_EQ(sender_->Notices[0].Title, "Screenshot");
  EXPECT_EQ(sender_->Notices[0].Text, "Screenshot succesfully sent to " + to + ".");
  EXPECT_TRUE(SameUserName(receiver_->Shown[0].first, from));
  EXPECT_TRUE(receiver_->Shown[0].second == jpeg);
  // The sender archives what it sends, the receiver what it showed.
  ASSERT_EQ(sender_->Archived.size(), 1u);
  EXPECT_EQ(sender_->Archived[0][0], from);
  EXPECT_EQ(sender_->Archived[0][1], to);
  EXPECT_TRUE(sender_->Archived[0][2] == jpeg);
  ASSERT_EQ(receiver_->Archived.size(), 1u);
  EXPECT_TRUE(SameUserName(receiver_->Archived[0][0], from));
  EXPECT_EQ(receiver_->Archived[0][1], to);
  EXPECT_TRUE(receiver_->Archived[0][2] == jpeg);
  EXPECT_EQ(receiver_->Client.Registry.Count(TPeerKind::Screenshot), 0u);
}

INSTANTIATE_TEST_SUITE_P(Routes, ScreenShotRoute,
                         ::testing::Values(TRoute::Direct, TRoute::Gateway, TRoute::SecureGateway),
                         [](const auto& info) {
                           return std::string(info.param == TRoute::Direct    ? "Direct"
                                              : info.param == TRoute::Gateway ? "Gateway"
                                                                              : "SecureGateway");
                         });

TEST_F(ScreenShots, ArchiveOptionOffLeavesNoEntryOnEitherSide) {
  MakeReceiver();
  sender_->Options.Archive = false;
  receiver_->Options.Archive = false;
  sender_->Picture = "\xff\xd8 picture \xff\xd9";
  ASSERT_TRUE(sender_->Shots->OfferScreenShot(receiver_->Client.User));
  ASSERT_TRUE(RunUntil([&] { return !sender_->Notices.empty() && !receiver_->Shown.empty(); }, 60s));
  EXPECT_FALSE(sender_->Notices[0].Warning);
  EXPECT_TRUE(sender_->Archived.empty());
  EXPECT_TRUE(receiver_->Archived.empty());
}

// ---- A receiver facing a hostile or broken sender ----

// The test plays the sender on the receiver's peer listener: first element, the two "OK"
// lines, then Header and Body, then it closes.
struct THostileStream {
  const char* name;
  std::string header;
  size_t bodyBytes;
  bool refusedAtOnce;  // closed by the receiver without waiting for a body
};

class HostileStream : public ScreenShots, public ::testing::WithParamInterface<THostileStream> {};

TEST_P(HostileStream, NothingIsShownAndTheSessionIsFreed) {
  const THostileStream& p = GetParam();
  MakeReceiver();
  const std::string id = "123456789", peer = "mallory";
  receiver_->Shots->AcceptScreenShotOffer(TScreenshot{id, peer});
  std::weak_ptr<TPeerSession> record = receiver_->Client.Registry.FindScreenshotSession(id, peer);
  ASSERT_FALSE(record.expired());

  auto conn = platform::TcpConnect({"127.0.0.1", receiver_->Client.Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TScreenshot{id, peer}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  conn->Write(p.header);
  if (p.refusedAtOnce) {
    // The receiver ends the session on the header alone.
    char byte;
    EXPECT_THROW(conn->ReadSome(&byte, 1, 20000), platform::ConnectionClosed);
  } else {
    conn->Write(RandomBytes(p.bodyBytes));
  }
  conn->Close();

  // The record (and with it any partial picture) is gone once the receiver has ended.
  ASSERT_TRUE(RunUntil([&] { return record.expired(); }, 20s));
  EXPECT_TRUE(receiver_->Shown.empty());
  EXPECT_TRUE(receiver_->Archived.empty());
  EXPECT_EQ(receiver_->Client.Registry.Count(TPeerKind::Screenshot), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStream,
    ::testing::Values(THostileStream{"NegativeLength", BigEndian(0xffffffffu), 0, true},
                      THostileStream{"MostNegativeLength", BigEndian(0x80000000u), 0, true},
                      THostileStream{"AboveTheCap", BigEndian(64u * 1024 * 1024 + 1), 0, true},
                      THostileStream{"ZeroLength", BigEndian(0), 0, true},
                      THostileStream{"CutInTheMiddle", BigEndian(1000000), 400000, false},
                      THostileStream{"HeaderCutShort", std::string("\x00\x01", 2), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the sender's user is told ----

// The test plays the receiver: the accept names a listener of the test's that answers as the
// case says (or a port where nothing listens).
enum class TPeerReply { Nobody, Err, TakeHalfThenClose, TakeAllThenClose, TakeAllAndConfirm };

struct TSenderCase {
  const char* name;
  TPeerReply reply;
  bool captured;
  bool warning;
  std::string text;  // %s: the receiver
};

class SenderOutcome : public ScreenShots, public ::testing::WithParamInterface<TSenderCase> {};

TEST_P(SenderOutcome, IsToldAsItHappened) {
  const TSenderCase& c = GetParam();
  const std::string picture = "\xff\xd8" + RandomBytes(200000) + "\xff\xd9";
  if (c.captured) sender_->Picture = picture;
  sender_->Options.UseGateway = false;

  platform::TcpListener peer;
  platform::ListenerEvents events;
  events.onExecute = [&](const platform::TcpConnectionPtr& conn) {
    if (!conn->ReadMessage(10000)) return;  // the first element
    if (c.reply == TPeerReply::Err) {
      conn->WriteLine("ERR");
      conn->Close();
      return;
    }
    conn->WriteLine("OK");
    conn->WriteLine("OK");
    unsigned char header[4];
    if (!conn->ReadExact(header, 4, 10000)) return;
    const size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) | (size_t{header[2]} << 8) | header[3];
    std::string body(c.reply == TPeerReply::TakeHalfThenClose ? n / 2 : n, '\0');
    conn->ReadExact(body.data(), body.size(), 10000);
    if (c.reply == TPeerReply::TakeAllAndConfirm) conn->WriteLine("OK");
    conn->Close();
  };
  peer.SetEvents(std::move(events));
  uint16_t port = static_cast<uint16_t>(vyktest::FreePort());
  if (c.reply != TPeerReply::Nobody) {
    platform::ListenerOptions o;
    o.address = "127.0.0.1";
    peer.Start(o);
    port = peer.Port();
  }

  const std::string to = "receiver" + std::to_string(n_);
  ASSERT_TRUE(sender_->Shots->OfferScreenShot(to, "223456789"));
  sender_->Shots->SendScreenShot(TAcceptScreenshot{"223456789", to, "127.0.0.1", std::to_string(port)});
  ASSERT_TRUE(RunUntil([&] { return !sender_->Notices.empty(); }, 30s));
  EXPECT_EQ(sender_->Notices[0].Warning, c.warning);
  EXPECT_EQ(sender_->Notices[0].Title, c.warning ? "Screenshot Failed" : "Screenshot");
  std::string text = c.text;
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, to);
  EXPECT_EQ(sender_->Notices[0].Text, text);
  // Archived before it was sent, however the transfer ended; nothing when nothing was taken.
  EXPECT_EQ(sender_->Archived.size(), c.captured ? 1u : 0u);
  TPeerThread::WaitAllEnded(30000);
  peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderOutcome,
    ::testing::Values(
        TSenderCase{"Confirmed", TPeerReply::TakeAllAndConfirm, true, false, "Screenshot succesfully sent to %s."},
        TSenderCase{"NoConnection", TPeerReply::Nobody, true, true, "Connection can not be established with %s."},
        TSenderCase{"Rejected", TPeerReply::Err, true, true, "Screenshot was rejected by %s."},
        TSenderCase{"CutOffOnTheWay", TPeerReply::TakeHalfThenClose, true, true,
                    "Screenshot could not be sent to %s: the connection was lost."},
        // Without the receiver's word that the whole picture arrived, no success is claimed.
        TSenderCase{"ClosedWithoutConfirming", TPeerReply::TakeAllThenClose, true, true,
                    "Screenshot could not be sent to %s: the connection was lost."},
        TSenderCase{"ScreenNotCaptured", TPeerReply::Nobody, false, true, "The screen could not be captured."}),
    [](const auto& info) { return std::string(info.param.name); });

// Anyone may send this client an accept naming an address: only the answer to an offer the user
// made, from the user it went to, and only once, makes it capture and send its screen.
TEST_F(ScreenShots, OnlyTheAnswerToOurOwnOfferSendsTheScreen) {
  int captures = 0;
  sender_->Shots->CaptureScreen = [&]() -> std::optional<std::string> {
    ++captures;
    return std::nullopt;  // nothing leaves: the notice tells that it was taken
  };
  const std::string to = "receiver" + std::to_string(n_), id = "323456789";
  auto accept = [&](const std::string& sessionId, const std::string& user) {
    sender_->Shots->SendScreenShot(TAcceptScreenshot{sessionId, user, "127.0.0.1", "9"});
  };
  const struct {
    const char* name;
    std::string sessionId, user;
  } strangers[] = {{"never offered", "999999999", to}, {"offered to another user", id, "mallory"}};
  ASSERT_TRUE(sender_->Shots->OfferScreenShot(to, id));
  for (const auto& s : strangers) {
    SCOPED_TRACE(s.name);
    accept(s.sessionId, s.user);
    EXPECT_EQ(captures, 0);
  }
  accept(id, LowerText(to));  // the answer, user name in another case
  EXPECT_EQ(captures, 1);
  accept(id, to);  // answered already
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(sender_->Archived.empty());
}

}  // namespace
