// Remote desktop sessions between two client cores through the real server, with a screen of
// the test's own in place of the X display: the offer, accept and reject relayed by the
// messenger, the viewer's and the sharer's threads directly over the sharer's peer listener
// and through the gateway, what the sharer sends for the changes and motion it is told of, and the
// option-to-menu mapping of the viewer.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/core/uOfferWindows.h"
#include "client/core/uRDSSession.h"
#include "client/core/uXML.h"
#include "common/uHelper.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "peer_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

auto* const gServer = peertest::AddPeerServer();

// What the test's screen is told and what it did; shared with the capture thread.
struct TScreenScript {
  std::mutex Mu;
  std::deque<TChangedRect> Changes;    // reported at the next look
  int FailCaptures = 0;                // captures that fail before they succeed again
  std::vector<TChangedRect> Captured;  // every capture asked for, failed ones too
  std::pair<int, int> Cursor{33, 44};
  int Width = 640, Height = 480;  // regions past them cannot be captured
  bool Resized = false;           // reported at the next look
  size_t TileBytes = 0;           // when set, every tile is this long
  int TilesMade = 0;              // captures that succeeded
  bool Moved = false;   // motion reported at the next look
  int CursorLooks = 0;  // how often the thread asked where the cursor is
  int Fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~TScreenScript() { close(Fd); }

  void Change(TChangedRect r) {
    {
      std::lock_guard lock(Mu);
      Changes.push_back(r);
    }
    Signal();
  }
  void Move(int x, int y) {
    {
      std::lock_guard lock(Mu);
      Cursor = {x, y};
      Moved = true;
    }
    Signal();
  }
  void Resize(int width, int height) {
    {
      std::lock_guard lock(Mu);
      Width = width;
      Height = height;
      Resized = true;
    }
    Signal();
  }
  int Made() {
    std::lock_guard lock(Mu);
    return TilesMade;
  }
  int Looks() {
    std::lock_guard lock(Mu);
    return CursorLooks;
  }

 private:
  void Signal() {
    const uint64_t one = 1;
    (void)!write(Fd, &one, sizeof one);
  }
};

// A screen (640 x 480 until the script resizes it) whose "JPEG" of a region names the region
// and the settings.
class TTestScreen : public TRDSScreen {
 public:
  explicit TTestScreen(std::shared_ptr<TScreenScript> s) : s_(std::move(s)) {}
  int Width() const override {
    std::lock_guard lock(s_->Mu);
    return s_->Width;
  }
  int Height() const override {
    std::lock_guard lock(s_->Mu);
    return s_->Height;
  }
  bool TakeResized() override {
    std::lock_guard lock(s_->Mu);
    return std::exchange(s_->Resized, false);
  }
  int ChangeDescriptor() const override { return s_->Fd; }
  void TakeChanges(TChangedRectList& list) override {
    uint64_t n;
    (void)!read(s_->Fd, &n, sizeof n);
    std::lock_guard lock(s_->Mu);
    for (const TChangedRect& r : s_->Changes) list.AddChangedRect(r.Left, r.Top, r.Right, r.Bottom);
    s_->Changes.clear();
  }
  bool ReportsCursorMotion() const override { return true; }
  bool TakeCursorMoved() override {
    std::lock_guard lock(s_->Mu);
    return std::exchange(firstLook_, false) || std::exchange(s_->Moved, false);
  }
  std::optional<std::pair<int, int>> CursorPosition() override {
    std::lock_guard lock(s_->Mu);
    ++s_->CursorLooks;
    return s_->Cursor;
  }
  std::optional<std::string> CaptureTile(const TChangedRect& r, uint8_t depth, uint8_t quality) override {
    std::lock_guard lock(s_->Mu);
    s_->Captured.push_back(r);
    if (s_->FailCaptures > 0) {
      --s_->FailCaptures;
      return std::nullopt;
    }
    if (r.Right > s_->Width || r.Bottom > s_->Height) return std::nullopt;
    ++s_->TilesMade;
    if (s_->TileBytes > 0) return std::string(s_->TileBytes, 'j');
    return std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + " d" + std::to_string(depth) + " q" +
           std::to_string(quality);
  }

 private:
  std::shared_ptr<TScreenScript> s_;
  bool firstLook_ = true;
};

// A window that keeps what its thread posts.
class TRecorder : public QObject {
 public:
  std::vector<TRDSPacket> Packets;
  std::vector<std::pair<int, int>> Statuses;  // WParam, LParam of WM_PEER_STATUS
  int Rejected = 0;
  bool event(QEvent* e) override {
    if (e->type() == WM_PEER_DATA) {
      Packets.push_back(static_cast<TRDSPacketEvent*>(e)->Packet);
    } else if (e->type() == WM_PEER_STATUS) {
      const auto* m = static_cast<TWindowMessage*>(e);
      Statuses.emplace_back(static_cast<int>(m->WParam), static_cast<int>(m->LParam));
    } else if (e->type() == WM_PEER_REJECTED) {
      ++Rejected;
    } else {
      return QObject::event(e);
    }
    return true;
  }
  bool Ended() const { return !Statuses.empty() && Statuses.back().first == 3; }
  bool HasTile(const std::string& jpeg) const {
    return std::any_of(Packets.begin(), Packets.end(),
                       [&](const TRDSPacket& p) { return p.Kind == rdsPktTile && p.Jpeg == jpeg; });
  }
};

enum class TRoute { Direct, Gateway, SecureGateway };

// A viewer and a sharer, logged in; the sharer listens for peers unless the route is the gateway.
class RDSSession : public ::testing::TestWithParam<TRoute> {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    const int n = ++next;
    const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
    const int port = gServer->folder->Port("messenger");
    const std::string tmp = fs::temp_directory_path().string() + "/";
    viewer_ = std::make_unique<TPeerClient>(port, "rdsviewer" + std::to_string(n), tmp, certs);
    sharer_ = std::make_unique<TPeerClient>(port, "rdssharer" + std::to_string(n), tmp, certs);
    if (GetParam() == TRoute::Direct) {
      sharer_->Hub->StartListener(0, "127.0.0.1");
    } else {
      // Nothing listens: the sharer announces port 0, as a client whose listener could not bind.
      sharer_->Hub->SetAnnouncedPort(0);
    }
    viewerFeature_ = std::make_unique<TRDSFeature>(*viewer_->Hub, nullptr);
    sharerFeature_ =
        std::make_unique<TRDSFeature>(*sharer_->Hub, [s = script_] { return std::make_unique<TTestScreen>(s); });
    viewerFeature_->RegisterWith(*viewer_->Dispatcher);
    sharerFeature_->RegisterWith(*sharer_->Dispatcher);

    // The sharer's window is made when the offer comes; the viewer's thread starts on the accept.
    sharerFeature_->ShowRDSOffer = [this](const std::string& sessionId, const std::string& userName) {
      offeredId_ = sessionId;
      offered_.push_back(sessionId);
      // The first window is the recorder; later ones are windows of their own to the feature.
      const void* key = offered_.size() == 1 ? static_cast<const void*>(&sharerWindow_) : &windowKeys_.emplace_back();
      sharerFeature_->AddCaptureWindow({userName, sessionId, sharerHandle_, key});
    };
    viewerFeature_->OpenViewer = [this](const TRDSWindowRef& request, const std::string& ip, uint16_t port) {
      viewerFeature_->RemoveRequestWindow(request.Key);
      auto t = std::make_shared<TRDSViewThread>(viewer_->Hub->Env());
      t->Host = ip;
      t->Port = port;
      t->Gateway = true;
      t->SecureGateway = GetParam() == TRoute::SecureGateway;
      t->SessionID = request.SessionID;
      t->UserName = request.UserName;
      t->FormHandle = viewerHandle_;
      t->GatewayHost = "127.0.0.1";
      t->Quality = 60;
      t->Depth = rdsDepth16Bit;
      view_ = t;
      t->Start();
    };
  }
  void TearDown() override {
    if (view_) view_->Terminate();
    viewerHandle_.Release();
    sharerHandle_.Release();
    sharerFeature_->RemoveCaptureWindow(&sharerWindow_);
    for (const char& key : windowKeys_) sharerFeature_->RemoveCaptureWindow(&key);
    TPeerThread::WaitAllEnded(30000);
    viewerFeature_.reset();
    sharerFeature_.reset();
    viewer_.reset();
    sharer_.reset();
  }

  // The viewer's request; returns once the sharer's window is there.
  void Request() {
    sessionId_ = NewSessionId();
    viewerFeature_->AddRequestWindow({sharer_->User, sessionId_, viewerHandle_, &viewerWindow_});
    ASSERT_TRUE(viewerFeature_->SendOffer(sessionId_, sharer_->User));
    ASSERT_TRUE(RunUntil([&] { return offeredId_ == sessionId_; }, 30s));
  }
  bool Seen(const std::string& jpeg) { return RunUntil([&] { return viewerWindow_.HasTile(jpeg); }, 30s); }

  // A viewer written from the wire texts, in place of the viewer's own thread: straight to the
  // sharer's peer listener with the first element, "OK", then the start command.
  platform::TcpConnectionPtr HostileViewer() {
    auto conn = platform::TcpConnect({"127.0.0.1", sharer_->Hub->AnnouncedPort(), 5000});
    conn->Write(Build(TRDS{sessionId_, viewer_->User}));
    EXPECT_EQ(conn->ReadLine(10000), std::optional<std::string>("OK"));
    conn->Write(RDSStartCommand(80, rdsDepth24Bit));
    return conn;
  }
  // The accept reaches the viewer's client, which opens no viewer of its own.
  void NoViewerThread() {
    viewerFeature_->OpenViewer = [](const TRDSWindowRef&, const std::string&, uint16_t) {};
  }

  std::shared_ptr<TScreenScript> script_ = std::make_shared<TScreenScript>();
  std::unique_ptr<TPeerClient> viewer_, sharer_;
  std::unique_ptr<TRDSFeature> viewerFeature_, sharerFeature_;
  TRecorder viewerWindow_, sharerWindow_;
  TFormHandle viewerHandle_{&viewerWindow_}, sharerHandle_{&sharerWindow_};
  std::shared_ptr<TRDSViewThread> view_;
  std::string sessionId_, offeredId_;
  std::vector<std::string> offered_;  // every offer that opened a window
  std::deque<char> windowKeys_;
};

// The sharer's memory in KiB: now (VmRSS) and its peak since ResetPeakRss (VmHWM).
int64_t RssKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_P(RDSSession, SharerSendsTheScreenThenItsChanges) {
  Request();
  ASSERT_TRUE(sharerFeature_->Accept(sessionId_, viewer_->User));
  // The first packets: the screen's size, then the whole screen at the start command's settings.
  ASSERT_TRUE(Seen("640x480 d5 q60")) << viewerWindow_.Packets.size();
  ASSERT_GE(viewerWindow_.Packets.size(), 2u);
  EXPECT_EQ(viewerWindow_.Packets[0].Kind, rdsPktScreenSize);
  EXPECT_EQ(std::pair(viewerWindow_.Packets[0].A, viewerWindow_.Packets[0].B), std::pair(640, 480));
  ASSERT_TRUE(RunUntil([&] {
    return std::any_of(viewerWindow_.Packets.begin(), viewerWindow_.Packets.end(),
                       [](const TRDSPacket& p) { return p.Kind == rdsPktCursor && p.A == 33 && p.B == 44; });
  }));
  const bool triedGateway = std::count(viewerWindow_.Statuses.begin(), viewerWindow_.Statuses.end(), std::pair(1, 0));
  EXPECT_EQ(triedGateway, GetParam() != TRoute::Direct);
  EXPECT_EQ(sharerWindow_.Statuses.back(), std::pair(2, 0));

  // Changed regions, one pixel high ones too, go out as tiles of their own.
  script_->Change({10, 20, 110, 21});
  EXPECT_TRUE(Seen("100x1 d5 q60"));
  script_->Change({300, 300, 340, 320});
  EXPECT_TRUE(Seen("40x20 d5 q60"));

  // A capture that fails sends nothing; its region goes out once the screen can be read.
  {
    std::lock_guard lock(script_->Mu);
    script_->FailCaptures = 2;
  }
  script_->Change({0, 400, 64, 432});
  EXPECT_TRUE(Seen("64x32 d5 q60"));
  {
    std::lock_guard lock(script_->Mu);
    EXPECT_EQ(std::count(script_->Captured.begin(), script_->Captured.end(), TChangedRect{0, 400, 64, 432}), 3);
  }

  // The cursor is looked at once at the start, then only when the screen reports motion:
  // changes to pixels do not make the thread look, nor does time.
  EXPECT_EQ(script_->Looks(), 1);
  script_->Move(50, 60);
  ASSERT_TRUE(RunUntil([&] {
    return std::any_of(viewerWindow_.Packets.begin(), viewerWindow_.Packets.end(),
                       [](const TRDSPacket& p) { return p.Kind == rdsPktCursor && p.A == 50 && p.B == 60; });
  }));
  EXPECT_EQ(script_->Looks(), 2);

  // Commands from the main thread: quality and depth each send the whole screen again.
  ASSERT_TRUE(view_->WriteCommand(RDSQualityCommand(20)));
  EXPECT_TRUE(Seen("640x480 d5 q20"));
  ASSERT_TRUE(view_->WriteCommand(RDSDepthCommand(rdsDepth4Bit)));
  EXPECT_TRUE(Seen("640x480 d2 q20"));
  // Hostile values are clamped by the sharer; unknown commands are skipped.
  ASSERT_TRUE(view_->WriteCommand(std::string("\x07", 1) + RDSQualityCommand(0) + RDSDepthCommand(200)));
  EXPECT_TRUE(Seen("640x480 d7 q1"));

  // Disconnect closes the connection at once; both sides learn of the end.
  view_->Terminate();
  ASSERT_TRUE(RunUntil([&] { return viewerWindow_.Ended() && sharerWindow_.Ended(); }, 30s));
  EXPECT_EQ(viewerWindow_.Statuses.back(), std::pair(3, psConnected));
  EXPECT_EQ(sharerWindow_.Statuses.back(), std::pair(3, psConnected));
  EXPECT_FALSE(view_->WriteCommand(RDSRefreshCommand()));
}

INSTANTIATE_TEST_SUITE_P(Routes, RDSSession, ::testing::Values(TRoute::Direct, TRoute::Gateway, TRoute::SecureGateway),
                         [](const auto& info) {
                           return info.param == TRoute::Direct    ? "Direct"
                                  : info.param == TRoute::Gateway ? "Gateway"
                                                                  : "SecureGateway";
                         });

class RDSSessionDirect : public RDSSession {};
INSTANTIATE_TEST_SUITE_P(Direct, RDSSessionDirect, ::testing::Values(TRoute::Direct));

// One acceptance lets one viewer in: a second connection for it is refused.
TEST_P(RDSSessionDirect, OneViewerPerAcceptance) {
  Request();
  ASSERT_TRUE(sharerFeature_->Accept(sessionId_, viewer_->User));
  ASSERT_TRUE(Seen("640x480 d5 q60"));
  auto second = platform::TcpConnect({"127.0.0.1", sharer_->Hub->AnnouncedPort(), 5000});
  second->Write(Build(TRDS{sessionId_, viewer_->User}));
  EXPECT_EQ(second->ReadLine(10000), std::optional<std::string>("ERR"));
}

// Nobody sees the desktop of a user who has not accepted; a reject reaches the request.
TEST_P(RDSSessionDirect, RejectReachesTheRequestAndNothingIsServedBeforeAnAccept) {
  Request();
  auto early = platform::TcpConnect({"127.0.0.1", sharer_->Hub->AnnouncedPort(), 5000});
  early->Write(Build(TRDS{sessionId_, viewer_->User}));
  EXPECT_EQ(early->ReadLine(10000), std::optional<std::string>("ERR"));
  ASSERT_TRUE(sharerFeature_->Reject(sessionId_, viewer_->User));
  EXPECT_TRUE(RunUntil([&] { return viewerWindow_.Rejected == 1; }, 30s));
}

// A viewer that floods the sharer with refresh commands gets one whole screen after another,
// and the sharer takes the commands in as fast as it sends, without keeping them.
TEST_P(RDSSessionDirect, RefreshFloodLeavesTheSharerFlatWhileTilesGoOut) {
  NoViewerThread();
  Request();
  ASSERT_TRUE(sharerFeature_->Accept(sessionId_, viewer_->User));
  const platform::TcpConnectionPtr conn = HostileViewer();
  std::atomic<int64_t> tiles{0};
  std::thread reader([&] {
    TRDSPacketReader packets;
    std::string buf(64 * 1024, '\0');
    try {
      for (size_t n; (n = conn->ReadSome(buf.data(), buf.size(), 30000)) > 0;) {
        packets.Feed(buf.data(), n);
        while (const auto p = packets.Next())
          if (p->Kind == rdsPktTile) ++tiles;
      }
    } catch (const platform::NetError&) {
    }
  });
  ASSERT_TRUE(RunUntil([&] { return tiles.load() > 0; }, 30s));

  const std::string refreshes(1 << 20, static_cast<char>(rdsCmdRefresh));
  constexpr int floodMiB = 256;
  ResetPeakRss();
  const int64_t before = RssKiB("VmRSS:");
  const int64_t tilesBefore = tiles.load();
  for (int i = 0; i < floodMiB; ++i) conn->Write(refreshes);
  const int64_t tilesDuring = tiles.load() - tilesBefore;
  const int64_t grownKiB = RssKiB("VmHWM:") - before;
  conn->Close();
  reader.join();
  std::printf("[ measured ] %d MiB of refreshes: sharer grew by %lld KiB, %lld tiles went out meanwhile\n",
              floodMiB, static_cast<long long>(grownKiB), static_cast<long long>(tilesDuring));
  EXPECT_LT(grownKiB, 8 * 1024);
  EXPECT_GE(tilesDuring, floodMiB);
}

// The sharer's screen shrinks during the share: the viewer gets its new size and the whole of
// it, and later changes go out again.
TEST_P(RDSSessionDirect, ScreenThatShrinksIsSentAgainWhole) {
  Request();
  ASSERT_TRUE(sharerFeature_->Accept(sessionId_, viewer_->User));
  ASSERT_TRUE(Seen("640x480 d5 q60"));
  script_->Resize(320, 240);
  // A refresh asked for around the change of size would name the old, larger screen.
  ASSERT_TRUE(view_->WriteCommand(RDSRefreshCommand()));
  EXPECT_TRUE(Seen("320x240 d5 q60"));
  EXPECT_TRUE(std::any_of(viewerWindow_.Packets.begin(), viewerWindow_.Packets.end(), [](const TRDSPacket& p) {
    return p.Kind == rdsPktScreenSize && p.A == 320 && p.B == 240;
  }));
  script_->Change({10, 200, 50, 480});  // reaches past the new edge: what lies on the screen goes
  EXPECT_TRUE(Seen("40x40 d5 q60"));
  script_->Change({300, 10, 320, 30});
  EXPECT_TRUE(Seen("20x20 d5 q60"));
}

// Closing the sharing window while the sharer is blocked writing to a viewer that stopped
// reading closes the connection at once: the tile under way never goes out whole.
TEST_P(RDSSessionDirect, ClosingTheSharingWindowClosesAStalledViewersConnection) {
  NoViewerThread();
  constexpr size_t tileBytes = 32u << 20;  // more than both ends' socket buffers hold
  {
    std::lock_guard lock(script_->Mu);
    script_->TileBytes = tileBytes;
  }
  Request();
  ASSERT_TRUE(sharerFeature_->Accept(sessionId_, viewer_->User));
  const platform::TcpConnectionPtr conn = HostileViewer();
  ASSERT_TRUE(RunUntil([&] { return script_->Made() == 1; }, 30s));  // the whole screen is being written

  sharerHandle_.Release();
  sharerFeature_->RemoveCaptureWindow(&sharerWindow_);
  // The viewer reads again: what was in the buffers, then the end.
  size_t got = 0;
  std::string buf(1 << 20, '\0');
  try {
    while (got <= tileBytes) {
      const size_t n = conn->ReadSome(buf.data(), buf.size(), 30000);
      if (n == 0) break;
      got += n;
    }
  } catch (const platform::NetError&) {
  }
  EXPECT_LT(got, tileBytes) << "the tile went out after its window had closed";
  EXPECT_TRUE(TPeerThread::WaitAllEnded(30000));
}

// Offers whose session id is not one this client could have made are refused without a window.
TEST_P(RDSSessionDirect, OffersWithForeignSessionIdsAreRefused) {
  // 64 nines: the longest id the server still relays, so that the client's own check is met.
  const std::string bad[] = {"12345", "abcdefghi", std::string(64, '9'), "../../x"};
  for (const std::string& id : bad) {
    viewerFeature_->AddRequestWindow({sharer_->User, id, viewerHandle_, &id});
    ASSERT_TRUE(viewerFeature_->SendOffer(id, sharer_->User));
  }
  Request();  // a good one after them: relayed in order, so the others have been handled
  EXPECT_EQ(offered_, std::vector<std::string>{sessionId_});
  EXPECT_TRUE(RunUntil([&] { return viewerWindow_.Rejected == static_cast<int>(std::size(bad)); }, 30s))
      << viewerWindow_.Rejected;
}

// A sender has only so many offer windows open at once; the rest are refused until one closes.
TEST_P(RDSSessionDirect, OfferWindowsOfOneSenderAreBounded) {
  std::vector<std::string> ids;
  for (int i = 0; i < MaxOfferWindowsPerSender + 3; ++i) {
    ids.push_back(NewSessionId());
    viewerFeature_->AddRequestWindow({sharer_->User, ids.back(), viewerHandle_, &ids.back()});
  }
  for (const std::string& id : ids) ASSERT_TRUE(viewerFeature_->SendOffer(id, sharer_->User));
  EXPECT_TRUE(RunUntil([&] { return viewerWindow_.Rejected == 3; }, 30s)) << viewerWindow_.Rejected;
  EXPECT_EQ(offered_, std::vector<std::string>(ids.begin(), ids.begin() + MaxOfferWindowsPerSender));
  // One window closes: the next offer opens one again.
  sharerFeature_->RemoveCaptureWindow(&sharerWindow_);
  Request();
  EXPECT_EQ(offered_.back(), sessionId_);
  EXPECT_EQ(viewerWindow_.Rejected, 3);
}

// A sharer that sends a screen or a tile out of bounds ends the session: nothing of it reaches
// the window, which learns that the session ended after connecting.
TEST(RDSViewThread, HostileSizesEndTheSession) {
  const struct {
    const char* what;
    std::string packets;
  } cases[] = {
      {"no width", RDSScreenSizePacket(0, 480)},
      {"negative height", RDSScreenSizePacket(640, -1)},
      {"too wide", RDSScreenSizePacket(MaxRDSScreenSide + 1, 480)},
      {"too many pixels", RDSScreenSizePacket(16384, 16384)},
      {"negative tile", RDSScreenSizePacket(640, 480) + RDSTileHeader(0, 0, -5)},
      {"huge tile", RDSScreenSizePacket(640, 480) + RDSTileHeader(0, 0, MaxRDSTileBytes + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::TcpListener sharer;
    platform::ListenerEvents events;
    events.onExecute = [&](const platform::TcpConnectionPtr& conn) {
      if (!conn->ReadMessage(10000)) return;  // the first element
      conn->WriteLine("OK");
      char start[3];
      if (!conn->ReadExact(start, sizeof start, 10000)) return;
      conn->Write(c.packets);
      char rest[64];
      while (conn->ReadSome(rest, sizeof rest, 10000) > 0) {
      }
    };
    sharer.SetEvents(std::move(events));
    platform::ListenerOptions options;
    options.address = "127.0.0.1";
    sharer.Start(options);

    TRecorder window;
    TPeerEnvironment env;
    auto t = std::make_shared<TRDSViewThread>(env);
    t->Host = "127.0.0.1";
    t->Port = sharer.Port();
    t->SessionID = "123456789";
    t->UserName = "sharer";
    t->FormHandle = TFormHandle(&window);
    t->Start();
    ASSERT_TRUE(RunUntil([&] { return window.Ended(); }, 30s));
    EXPECT_EQ(window.Statuses.back(), std::pair(3, psConnected));
    EXPECT_FALSE(t->Error().empty());
    const bool screenSizeBad = c.packets.size() == 9;
    EXPECT_EQ(window.Packets.size(), screenSizeBad ? 0u : 1u);
    t->FormHandle.Release();
    sharer.Stop();
  }
}

// The viewer's menus for its options, and the commands of its items.
TEST(RDSViewOptions, MenuItemsForOptionsAndCommandsForItems) {
  const struct {
    std::string color;
    int colorTag;
    uint8_t depth;
  } colors[] = {{"4bit", 1, rdsDepth4Bit}, {"8bit", 2, rdsDepth8Bit}, {"16bit", 3, rdsDepth16Bit},
                {"24bit", 4, rdsDepth24Bit}, {"32bit", 4, rdsDepth24Bit}, {"", 4, rdsDepth24Bit}};
  for (const auto& c : colors) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(RDSColorTag(c.color), c.colorTag);
    EXPECT_EQ(RDSDepthCodeFromOption(c.color), c.depth);
    EXPECT_EQ(RDSDepthForTag(c.colorTag), c.depth);
  }
  const struct {
    int option, quality, tag;
  } qualities[] = {{20, 20, 1}, {40, 40, 2}, {60, 60, 3}, {80, 80, 4}, {100, 100, 5},
                   {55, 55, 4}, {0, 80, 4},  {101, 80, 4}, {-3, 80, 4}};
  for (const auto& q : qualities) {
    SCOPED_TRACE(q.option);
    EXPECT_EQ(RDSQualityFromOption(q.option), q.quality);
    EXPECT_EQ(RDSQualityTag(RDSQualityFromOption(q.option)), q.tag);
  }
  for (int tag = 1; tag <= 5; ++tag) EXPECT_EQ(RDSQualityForTag(tag), tag * 20);
  const struct {
    int seconds, tag, intervalMs;
  } refresh[] = {{0, 1, 0}, {1, 2, 1000}, {5, 3, 5000}, {10, 4, 10000}};
  for (const auto& r : refresh) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(RDSAutoRefreshTag(r.seconds), r.tag);
    EXPECT_EQ(RDSRefreshIntervalForTag(r.tag), r.intervalMs);
  }
  EXPECT_EQ(RDSAutoRefreshTag(7), 0);
}

}  // namespace
