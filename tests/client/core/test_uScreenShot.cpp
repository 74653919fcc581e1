// Screenshots between two client cores through the real server: the offer accepted without
// asking, the picture sent directly or through the gateway (plain and TLS), both sides'
// archive entries; a receiver facing hostile or broken streams (the announced length refused,
// the session record and its partial picture freed at every end, a sender that holds still
// cut off on either route, a few transfers and pending offers per sender, only the picture
// kept of what was sent and only pictures of a screen's size); and what the sender's user is
// told for each way a transfer ends (a broken transfer is a failure, not a rejection, and a
// refusal is one on every route).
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

std::string Segment(unsigned char code, const std::string& body) {
  const size_t n = body.size() + 2;
  return std::string{'\xff', static_cast<char>(code), static_cast<char>(n >> 8), static_cast<char>(n)} + body;
}

// The markers of a JPEG as a decoder walks them, around coded data of about Scan bytes (any
// 0xFF in it stuffed, a restart marker now and then); no decoder is needed on this side.
struct TJpegParts {
  int width = 1280, height = 800;
  size_t scan = 1000;
  std::string app;  // inserted after the start marker
  bool secondScan = false, secondFrame = false, end = true;
  TJpegParts& Size(int w, int h) { return width = w, height = h, *this; }
  TJpegParts& Scan(size_t n) { return scan = n, *this; }
  TJpegParts& App(std::string a) { return app = std::move(a), *this; }
  TJpegParts& SecondScan() { return secondScan = true, *this; }
  TJpegParts& SecondFrame() { return secondFrame = true, *this; }
  TJpegParts& NoEnd() { return end = false, *this; }
};

std::string Sof(int w, int h) {
  return Segment(0xC0, std::string{8, static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8),
                                   static_cast<char>(w), 1, 1, 0x22, 0});
}

std::string CodedData(size_t n, uint64_t seed) {
  std::string out;
  std::mt19937_64 gen(seed);
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(gen());
    out += c;
    if (c == '\xff') out += '\0';
    if (i % 4096 == 4095) out += std::string{'\xff', static_cast<char>(0xD0 + (i / 4096) % 8)};
  }
  return out;
}

std::string MakeJpeg(const TJpegParts& p) {
  std::string j = "\xff\xd8" + p.app + Segment(0xDB, std::string(65, '\1')) + Sof(p.width, p.height);
  if (p.secondFrame) j += Sof(p.width, p.height);
  const std::string sos = Segment(0xDA, std::string{1, 1, 0, 0, 63, 0});
  j += Segment(0xC4, std::string(20, '\0')) + sos + CodedData(p.scan, p.scan);
  if (p.secondScan) j += Segment(0xC4, std::string(20, '\0')) + sos + CodedData(p.scan, p.scan + 1);
  if (p.end) j += "\xff\xd9";
  return j;
}

std::string ScreenJpeg(size_t scan = 1000) { return MakeJpeg(TJpegParts().Scan(scan)); }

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
  const std::string jpeg = ScreenJpeg(300000);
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
  sender_->Picture = ScreenJpeg();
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

// ---- Only the picture, of a screen's size ----

TEST(JpegExtent, EndsAtThePicturesOwnEndMarker) {
  const std::string plain = ScreenJpeg();
  // An embedded thumbnail is a whole JPEG inside an application segment: its end marker is
  // not the picture's.
  const std::string thumbnail = Segment(0xE1, "Exif" + std::string(2, '\0') + MakeJpeg(TJpegParts().Size(160, 120).Scan(50)));
  const struct {
    const char* name;
    std::string data;
    std::optional<size_t> length;  // nothing: not a whole picture
    int width, height;
  } cases[] = {
      {"plain", plain, plain.size(), 1280, 800},
      {"padded after its end", plain + std::string(100000, '\xff') + RandomBytes(1000), plain.size(), 1280, 800},
      {"with a thumbnail", MakeJpeg(TJpegParts().Size(3840, 2160).App(thumbnail)),
       MakeJpeg(TJpegParts().Size(3840, 2160).App(thumbnail)).size(), 3840, 2160},
      {"progressive, two scans", MakeJpeg(TJpegParts().SecondScan()), MakeJpeg(TJpegParts().SecondScan()).size(), 1280, 800},
      {"no end marker", MakeJpeg(TJpegParts().NoEnd()) + RandomBytes(5000), std::nullopt, 0, 0},
      {"two frames", MakeJpeg(TJpegParts().SecondFrame()), std::nullopt, 0, 0},
      {"no height", MakeJpeg(TJpegParts().Size(1280, 0)), std::nullopt, 0, 0},
      {"start marker only", "\xff\xd8\xff\xd9", std::nullopt, 0, 0},
      {"no JPEG", "GIF89a" + RandomBytes(1000), std::nullopt, 0, 0},
      {"a segment longer than the data", "\xff\xd8" + Segment(0xE0, "JFIF").substr(0, 5), std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TJpegExtent> e = JpegExtent(c.data);
    ASSERT_EQ(e.has_value(), c.length.has_value());
    if (!e) continue;
    EXPECT_EQ(e->Length, *c.length);
    EXPECT_EQ(e->Width, c.width);
    EXPECT_EQ(e->Height, c.height);
  }
}

TEST(ScreenShotSize, IsWhatRealScreensGive) {
  EXPECT_TRUE(ScreenShotSizeAllowed(1920, 1080));
  EXPECT_TRUE(ScreenShotSizeAllowed(6144, 3456));   // 6K
  EXPECT_TRUE(ScreenShotSizeAllowed(11520, 2160));  // three 4K monitors side by side
  EXPECT_TRUE(ScreenShotSizeAllowed(2160, 3840));   // a 4K monitor turned upright
  EXPECT_FALSE(ScreenShotSizeAllowed(5700, 5700));  // a white square of some 130 MB decoded
  EXPECT_FALSE(ScreenShotSizeAllowed(10000, 10000));
  EXPECT_FALSE(ScreenShotSizeAllowed(16385, 100));
  EXPECT_FALSE(ScreenShotSizeAllowed(0, 800));
}

// The test plays the sender on the receiver's peer listener and sends Picture whole.
struct TReceivedCase {
  const char* name;
  std::string sent;
  std::optional<std::string> shown;  // what is shown and archived; nothing: neither
};

class ReceivedPicture : public ScreenShots, public ::testing::WithParamInterface<TReceivedCase> {};

TEST_P(ReceivedPicture, OnlyTheScreensPictureIsShownAndArchived) {
  const TReceivedCase& c = GetParam();
  MakeReceiver();
  const std::string id = "133456789", peer = "mallory";
  receiver_->Shots->AcceptScreenShotOffer(TScreenshot{id, peer});
  auto conn = platform::TcpConnect({"127.0.0.1", receiver_->Client.Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TScreenshot{id, peer}));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  ASSERT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
  conn->Write(BigEndian(static_cast<uint32_t>(c.sent.size())) + c.sent);
  // The receiver has it all.
  ASSERT_EQ(conn->ReadLine(30000), std::optional<std::string>("OK"));
  conn->Close();
  ASSERT_TRUE(RunUntil([&] { return receiver_->Client.Registry.Count(TPeerKind::Screenshot) == 0 && TPeerThread::Running() == 0; }, 30s));
  QCoreApplication::processEvents();
  if (!c.shown) {
    EXPECT_TRUE(receiver_->Shown.empty());
    EXPECT_TRUE(receiver_->Archived.empty());
    return;
  }
  ASSERT_EQ(receiver_->Shown.size(), 1u);
  EXPECT_EQ(receiver_->Shown[0].second.size(), c.shown->size());
  EXPECT_TRUE(receiver_->Shown[0].second == *c.shown);
  ASSERT_EQ(receiver_->Archived.size(), 1u);
  EXPECT_TRUE(receiver_->Archived[0][2] == *c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedPicture,
    ::testing::Values(TReceivedCase{"Whole", ScreenJpeg(20000), ScreenJpeg(20000)},
                      // A small picture with megabytes after its end.
                      TReceivedCase{"Padded", ScreenJpeg(20000) + RandomBytes(10 << 20), ScreenJpeg(20000)},
                      // A small file announcing a picture no screen gives.
                      TReceivedCase{"NoScreensSize", MakeJpeg(TJpegParts().Size(12000, 12000)), std::nullopt},
                      TReceivedCase{"NoPicture", RandomBytes(5000), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Windows of received pictures ----

TEST(ScreenShotsToClose, OldestGoSoThatTheNewestFit) {
  const int64_t L = MaxScreenShotPixels, ordinary = 1920 * 1080;
  const auto many = [](int n, int64_t pixels) {
    std::vector<TShownScreenShot> v;
    for (int i = 0; i < n; ++i) v.push_back({"user" + std::to_string(i), pixels});
    return v;
  };
  const struct {
    const char* name;
    std::vector<TShownScreenShot> shown;  // oldest first
    std::string from;
    int64_t pixels;
    std::vector<size_t> closed;
  } cases[] = {
      {"nothing shown", {}, "ann", L, {}},
      {"the sender's oldest past its own bound", {{"ann", 10}, {"bob", 10}, {"ANN", 10}}, "ann", 10, {0}},
      {"ten colleagues' ordinary screens and one more", many(10, ordinary), "user10", ordinary, {}},
      {"the oldest past the windows in all", many(MaxScreenShotWindows, ordinary), "new", ordinary, {0}},
      {"the largest pictures past the budget", many(3, L), "new", L, {0}},
      {"as many oldest as the new picture needs", {{"a", ordinary}, {"b", L}, {"c", L}, {"d", L}}, "new", L, {0, 1}},
      {"a small one fits beside the largest", {{"a", L}, {"b", L}}, "new", ordinary, {}},
      {"the sender's own oldest makes room", {{"ann", L}, {"bob", L}, {"ann", L}}, "ann", L, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScreenShotsToClose(c.shown, c.from, c.pixels), c.closed);
  }
}

// ---- Senders that hold still, or come too often ----

// The test plays the sender on the receiver's peer listener, up to the two "OK" lines.
platform::TcpConnectionPtr OpenStream(TShotClient& receiver, const std::string& id, const std::string& peer,
                                      std::string* answer = nullptr) {
  auto conn = platform::TcpConnect({"127.0.0.1", receiver.Client.Hub->AnnouncedPort(), 5000});
  conn->Write(Build(TScreenshot{id, peer}));
  const std::optional<std::string> first = conn->ReadLine(10000);
  if (answer) *answer = first.value_or("<nothing>");
  if (first == std::optional<std::string>("OK")) conn->ReadLine(10000);
  return conn;
}

// True when the other side ends the connection within the time; whatever it sends is taken.
bool EndedByPeer(const platform::TcpConnectionPtr& c, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char b[4096];
  try {
    while (std::chrono::steady_clock::now() < end) c->ReadSome(b, sizeof b, 200);
  } catch (const platform::ConnectionClosed&) {
    return true;
  }
  return false;
}

TEST_F(ScreenShots, SenderThatHoldsStillIsCutOff) {
  MakeReceiver();
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing after the handshake", ""},
      {"the length, then nothing", BigEndian(16u << 20)},
      {"part of the picture, then nothing", BigEndian(16u << 20) + RandomBytes(300000)},
  };
  // Side by side: each is one sender of its own.
  std::vector<std::pair<platform::TcpConnectionPtr, std::weak_ptr<TPeerSession>>> streams;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(143456789 + i), peer = "still" + std::to_string(i);
    receiver_->Shots->AcceptScreenShotOffer(TScreenshot{id, peer});
    std::weak_ptr<TPeerSession> record = receiver_->Client.Registry.FindScreenshotSession(id, peer);
    std::string answer;
    auto conn = OpenStream(*receiver_, id, peer, &answer);
    ASSERT_EQ(answer, "OK");
    conn->Write(cases[i].sent);
    streams.emplace_back(conn, record);
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(EndedByPeer(streams[i].first, 90s));
    EXPECT_TRUE(RunUntil([&] { return streams[i].second.expired(); }, 20s));
  }
  EXPECT_TRUE(RunUntil([] { return TPeerThread::Running() == 0; }, 20s));
  EXPECT_TRUE(receiver_->Shown.empty());
}

TEST_F(ScreenShots, OneSenderHasFewTransfersAtOnce) {
  MakeReceiver();
  const std::string mallory = "mallory", carol = "carol";
  for (int i = 0; i < MaxScreenShotTransfersPerSender + 1; ++i)
    receiver_->Shots->AcceptScreenShotOffer(TScreenshot{std::to_string(153456780 + i), mallory});
  receiver_->Shots->AcceptScreenShotOffer(TScreenshot{"163456789", carol});

  std::vector<platform::TcpConnectionPtr> held;
  for (int i = 0; i < MaxScreenShotTransfersPerSender; ++i) {
    std::string answer;
    held.push_back(OpenStream(*receiver_, std::to_string(153456780 + i), "MALLORY", &answer));
    EXPECT_EQ(answer, "OK");
  }
  // One more of the same sender is refused, and its acceptance kept for later; another
  // sender is served.
  const std::string last = std::to_string(153456780 + MaxScreenShotTransfersPerSender);
  std::string answer;
  OpenStream(*receiver_, last, mallory, &answer);
  EXPECT_EQ(answer, "ERR");
  auto other = OpenStream(*receiver_, "163456789", carol, &answer);
  EXPECT_EQ(answer, "OK");
  const std::string jpeg = ScreenJpeg();
  other->Write(BigEndian(static_cast<uint32_t>(jpeg.size())) + jpeg);
  EXPECT_EQ(other->ReadLine(30000), std::optional<std::string>("OK"));

  // Once one of them ends, the refused one may come again.
  held[0]->Close();
  ASSERT_TRUE(RunUntil([&] { return TPeerThread::Running() <= MaxScreenShotTransfersPerSender - 1; }, 20s));
  auto again = OpenStream(*receiver_, last, mallory, &answer);
  EXPECT_EQ(answer, "OK");
  again->Write(BigEndian(static_cast<uint32_t>(jpeg.size())) + jpeg);
  EXPECT_EQ(again->ReadLine(30000), std::optional<std::string>("OK"));
  for (auto& c : held) c->Close();
  again->Close();
  other->Close();
  ASSERT_TRUE(RunUntil([&] { return receiver_->Shown.size() == 2; }, 20s));
  EXPECT_EQ(receiver_->Shown[0].first, carol);
  EXPECT_TRUE(SameUserName(receiver_->Shown[1].first, mallory));
}

TEST_F(ScreenShots, OneSendersOffersPushOutOnlyItsOwn) {
  MakeReceiver();
  receiver_->Shots->AcceptScreenShotOffer(TScreenshot{"173456789", "carol"});
  const int offers = 300;  // more than the registry keeps in all
  for (int i = 0; i < offers; ++i)
    receiver_->Shots->AcceptScreenShotOffer(TScreenshot{std::to_string(183456000 + i), i % 2 ? "mallory" : "Mallory"});
  EXPECT_TRUE(receiver_->Client.Registry.FindScreenshotSession("173456789", "carol"));
  EXPECT_EQ(receiver_->Client.Registry.Count(TPeerKind::Screenshot), MaxPendingScreenShotsPerSender + 1);
  // Mallory's newest are the ones kept.
  EXPECT_TRUE(receiver_->Client.Registry.FindScreenshotSession(std::to_string(183456000 + offers - 1), "mallory"));
  EXPECT_FALSE(receiver_->Client.Registry.FindScreenshotSession(std::to_string(183456000 + offers - 1 - MaxPendingScreenShotsPerSender), "mallory"));
}

// Many senders with one transfer each: the transfers running over all of them are bounded too,
// and a picture that has arrived counts until it has been dealt with.
TEST_F(ScreenShots, AllSendersTogetherHaveFewTransfersAtOnce) {
  MakeReceiver();
  const auto sender = [](int i) { return "many" + std::to_string(i); };
  const auto id = [](int i) { return std::to_string(613456700 + i); };
  for (int i = 0; i < MaxScreenShotTransfers + 2; ++i) receiver_->Shots->AcceptScreenShotOffer(TScreenshot{id(i), sender(i)});

  std::vector<platform::TcpConnectionPtr> held;
  std::string answer;
  for (int i = 0; i < MaxScreenShotTransfers; ++i) {
    held.push_back(OpenStream(*receiver_, id(i), sender(i), &answer));
    EXPECT_EQ(answer, "OK") << i;
  }
  const int next = MaxScreenShotTransfers;
  OpenStream(*receiver_, id(next), sender(next), &answer);
  EXPECT_EQ(answer, "ERR");

  // One of them sends its picture; until the receiver has shown it, it still counts.
  const std::string jpeg = ScreenJpeg();
  held[0]->Write(BigEndian(static_cast<uint32_t>(jpeg.size())) + jpeg);
  EXPECT_EQ(held[0]->ReadLine(30000), std::optional<std::string>("OK"));
  EXPECT_TRUE(EndedByPeer(held[0], 20s));
  OpenStream(*receiver_, id(next), sender(next), &answer);
  EXPECT_EQ(answer, "ERR");
  ASSERT_TRUE(RunUntil([&] { return receiver_->Shown.size() == 1; }, 20s));
  auto again = OpenStream(*receiver_, id(next), sender(next), &answer);
  EXPECT_EQ(answer, "OK");
  again->Write(BigEndian(static_cast<uint32_t>(jpeg.size())) + jpeg);
  EXPECT_EQ(again->ReadLine(30000), std::optional<std::string>("OK"));
  for (auto& c : held) c->Close();
  ASSERT_TRUE(RunUntil([&] { return receiver_->Shown.size() == 2 && TPeerThread::Running() == 0; }, 20s));
  EXPECT_EQ(receiver_->Shown[1].first, sender(next));
}

TEST_F(ScreenShots, OffersOfAllSendersWaitingAreBounded) {
  MakeReceiver();
  const int offers = 3 * static_cast<int>(MaxPendingScreenShots);
  for (int i = 0; i < offers; ++i)
    receiver_->Shots->AcceptScreenShotOffer(TScreenshot{std::to_string(713456000 + i), "crowd" + std::to_string(i)});
  EXPECT_EQ(receiver_->Client.Registry.Count(TPeerKind::Screenshot), MaxPendingScreenShots);
  // The newest wait; the oldest have gone, and their senders are refused when they come.
  EXPECT_TRUE(receiver_->Client.Registry.FindScreenshotSession(std::to_string(713456000 + offers - 1), "crowd" + std::to_string(offers - 1)));
  const int gone = offers - 1 - static_cast<int>(MaxPendingScreenShots);
  EXPECT_FALSE(receiver_->Client.Registry.FindScreenshotSession(std::to_string(713456000 + gone), "crowd" + std::to_string(gone)));
  std::string answer;
  OpenStream(*receiver_, "713456000", "crowd0", &answer);
  EXPECT_EQ(answer, "ERR");
}

// The session id names the gateway meeting: an offer with anything but the nine digits of a
// real one is not accepted, and one with a real id is.
TEST_F(ScreenShots, OfferWithAForeignSessionIdIsRefused) {
  MakeReceiver();
  const std::string mallory = "mallory" + std::to_string(n_);
  vyktest::MessengerClient m = vyktest::RegisterAndLogin(Port(), mallory);
  const std::string foreign[] = {"abcdefghi", "-1", "<b>12345</b>", "12345678", "1234567890", "012345678", "12345678 "};
  for (const std::string& id : foreign) m.Send(Build(TScreenshot{id, receiver_->Client.User}));
  const std::string good = "523456789";
  m.Send(Build(TScreenshot{good, receiver_->Client.User}));
  // Offers are answered in order: the accept of the good one comes after the others were dealt with.
  std::vector<std::string> accepted;
  ASSERT_TRUE(RunUntil([&] {
    while (const auto a = m.Read(std::chrono::milliseconds(1)))
      if (vyktest::RootOf(*a) == "acceptscreenshot") accepted.push_back(vyktest::AttrOf(*a, "sessionid"));
    return !accepted.empty() && accepted.back() == good;
  }, 30s));
  EXPECT_EQ(accepted, std::vector<std::string>{good});
  EXPECT_EQ(receiver_->Client.Registry.Count(TPeerKind::Screenshot), 1u);
  EXPECT_TRUE(receiver_->Client.Registry.FindScreenshotSession(good, mallory));
}

// Mallory offers through the server, meets the receiver on the gateway as a sender does, and
// then sends nothing: no first element, no picture.
TEST_F(ScreenShots, SilentPartnerOnTheGatewayIsCutOff) {
  MakeReceiver();
  const std::string mallory = "mallory" + std::to_string(n_), id = "193456789";
  vyktest::MessengerClient m = vyktest::RegisterAndLogin(Port(), mallory);
  m.Send(Build(TScreenshot{id, receiver_->Client.User}));
  // The receiver answers from its main thread: the loop runs while the test waits.
  std::optional<std::string> accept;
  ASSERT_TRUE(RunUntil([&] {
    accept = m.Read(std::chrono::milliseconds(10));
    return accept && vyktest::RootOf(*accept) == "acceptscreenshot";
  }, 30s));

  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = static_cast<uint16_t>(gServer->folder->Port("gateway"));
  auto gw = platform::TcpConnect(o);
  gw->Write(Build(TCreateGatewayRequest{id}));
  ASSERT_EQ(gw->ReadMessage(15000), std::optional<std::string>("WAIT"));
  m.Send(Build(TUseGateway{receiver_->Client.User, false, id, "screenshot"}));
  std::optional<std::string> ok;
  ASSERT_TRUE(RunUntil([&] { return (ok = gw->ReadMessage(10)).has_value(); }, 30s));
  ASSERT_EQ(*ok, "OK");
  ASSERT_EQ(TPeerThread::Running(), 1);

  EXPECT_TRUE(EndedByPeer(gw, 90s));
  EXPECT_TRUE(RunUntil([] { return TPeerThread::Running() == 0; }, 20s));
  EXPECT_TRUE(receiver_->Shown.empty());
}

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
  bool useGateway = false;  // the gateway may be tried when the direct way fails
};

class SenderOutcome : public ScreenShots, public ::testing::WithParamInterface<TSenderCase> {};

TEST_P(SenderOutcome, IsToldAsItHappened) {
  const TSenderCase& c = GetParam();
  const std::string picture = "\xff\xd8" + RandomBytes(200000) + "\xff\xd9";
  if (c.captured) sender_->Picture = picture;
  sender_->Options.UseGateway = c.useGateway;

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
        // A refusal is one whatever other way there might be.
        TSenderCase{"RejectedWithGatewayOn", TPeerReply::Err, true, true, "Screenshot was rejected by %s.", true},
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
