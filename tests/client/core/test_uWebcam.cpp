// Webcam sessions without a server and with codecs of the test's own: what the viewer makes of
// an owner's stream (stray bytes, frames that do not decode, sizes past the cap, an owner
// without a camera, a refused handshake), and what the owner's peer listener serves a direct
// "webcam" first element.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <mutex>

#include "client/core/uOfferWindows.h"
#include "client/core/uWebcam.h"
#include "client/core/uXML.h"
#include "peer_clients.h"
#include "qt_core_environment.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using peertest::RunUntil;

namespace {

// "Decodes" any bytes but those starting with "bad" into a picture as wide as the bytes.
class TFakeDecoder : public TWebcamDecoder {
 public:
  bool Decode(std::string_view bytes, bool, TWebcamPicture& p) override {
    if (bytes.substr(0, 3) == "bad" || bytes.empty()) return false;
    p.Width = static_cast<int>(bytes.size());
    p.Height = 1;
    p.Pixels.assign(FrameRowBytes(p.Width), 0);
    return true;
  }
  static size_t FrameRowBytes(int w) { return (static_cast<size_t>(w) * 3 + 3) & ~size_t{3}; }
};

// Frames "f0", "f1", ...; every third a key frame.
class TFakeEncoder : public TWebcamEncoder {
 public:
  bool Next(TWebcamFrame& f) override {
    f.KeyFrame = n_ % 3 == 0;
    f.Bytes = "f" + std::to_string(n_++);
    return true;
  }

 private:
  int n_ = 0;
};

std::string Packet(const std::string& bytes, bool key = false) { return *WebcamFrameHeader(key, bytes.size()) + bytes; }

class Webcam : public ::testing::Test {
 protected:
  Webcam() {
    TPeerEnvironment env;
    env.SendRequest = [this](std::string_view text) {
      if (offline_) return false;
      sent_.emplace_back(text);
      return true;
    };
    env.ServerInfo = [] { return TServerInfo{}; };
    env.MessengerHost = [] { return std::string("127.0.0.1"); };
    env.LocalIP = [] { return std::string("127.0.0.1"); };
    env.OwnUserName = [] { return std::string("Viewer"); };
    env.DirectConnectTimeout = 5000;
    hub_ = std::make_unique<TPeerHub>(env, registry_);
    TPeerGatewayOptions options;
    options.UseGateway = false;
    hub_->GatewayOptions = [options] { return options; };
    webcam_ = std::make_unique<TWebcamHub>(dispatcher_, *hub_);
    webcam_->OpenDecoder = [] { return std::make_unique<TFakeDecoder>(); };
  }
  ~Webcam() override {
    TPeerThread::WaitAllEnded(10000);
    owner_.Stop();
  }

  // A fake owner on a port of its own: reads the first element, answers Handshake and writes
  // Stream, then closes.
  uint16_t FakeOwner(const std::string& handshake, const std::string& stream) {
    platform::ListenerEvents events;
    events.onExecute = [this, handshake, stream](const platform::TcpConnectionPtr& c) {
      auto first = c->ReadMessage(10000);
      if (!first) return;
      {
        std::lock_guard lock(mu_);
        firstElement_ = *first;
      }
      c->WriteLine(handshake);
      c->Write(stream);
      c->Close();
    };
    owner_.SetEvents(std::move(events));
    platform::ListenerOptions o;
    o.address = "127.0.0.1";
    owner_.Start(o);
    return owner_.Port();
  }

  TServerDispatcher dispatcher_;
  TSessionRegistry registry_;
  std::unique_ptr<TPeerHub> hub_;
  std::unique_ptr<TWebcamHub> webcam_;
  std::vector<std::string> sent_;
  bool offline_ = false;  // the messenger connection is down
  platform::TcpListener owner_;
  std::mutex mu_;
  std::string firstElement_;
};

TEST_F(Webcam, ViewerFollowsTheOwnersStream) {
  const std::string cap = *WebcamFrameHeader(false, MaxWebcamFrameSize);
  std::string past = cap;
  past[5] = static_cast<char>(past[5] + 1);  // one byte past the cap
  struct Case {
    const char* name;
    std::string handshake, stream;
    int64_t decoded;  // pictures decoded
    int lastWidth;    // width of the last picture drawn
    std::string status;
  } cases[] = {
      {"frames between stray bytes, one that does not decode",
       "OK", std::string("\x07", 1) + Packet("pic1", true) + Packet("bad frame") + "\xFF" + Packet("pic22"), 2, 5,
       "Disconnected."},
      {"an empty frame is skipped", "OK", Packet("pic1", true) + Packet("") + Packet("pic333"), 2, 6, "Disconnected."},
      {"a size past the cap ends the session", "OK", Packet("pic1", true) + past + Packet("pic333"), 1, 4,
       "Disconnected."},
      {"the owner has no camera", "OK", std::string(1, static_cast<char>(WebcamNoCameraKind)) + Packet("pic1"), 0, 0,
       "owner has no webcam to show."},
      {"the owner refuses the session", "ERR", Packet("pic1"), 0, 0, "Disconnected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = FakeOwner(c.handshake, c.stream);
    TWebcamViewModel view(*webcam_, "123456789", "owner", "127.0.0.1", port);
    view.Shown();
    ASSERT_TRUE(RunUntil([&] { return view.Ended; }, 30s));
    EXPECT_EQ(view.StatusText, c.status);
    EXPECT_EQ(view.Pictures, c.decoded);
    EXPECT_EQ(view.Picture.Width, c.lastWidth);
    EXPECT_FALSE(view.DisconnectEnabled);
    {
      std::lock_guard lock(mu_);
      EXPECT_EQ(firstElement_ + '\0', Build(TWebcam{"123456789", "viewer"}));
    }
    owner_.Stop();
  }
  // Nobody listens there, and the gateway may not be used.
  TWebcamViewModel view(*webcam_, "123456789", "owner", "127.0.0.1", static_cast<uint16_t>(vyktest::FreePort()));
  view.Shown();
  ASSERT_TRUE(RunUntil([&] { return view.Ended; }, 30s));
  EXPECT_EQ(view.StatusText, "Connection cannot be established.");
}

TEST_F(Webcam, ViewerWithoutDecoderDoesNotConnect) {
  webcam_->OpenDecoder = [] { return nullptr; };
  TWebcamViewModel view(*webcam_, "123456789", "owner", "127.0.0.1", 1);
  view.Shown();
  EXPECT_TRUE(view.Ended);
  EXPECT_EQ(view.StatusText, "Unable to initialize decoder.");
  EXPECT_EQ(TPeerThread::Running(), 0);
}

TEST_F(Webcam, OwnerServesAcceptedViewersDirectly) {
  hub_->StartListener(0, "127.0.0.1");
  bool hasCamera = true;
  auto open = [&hasCamera](const TWebcamSettings& s, bool& noCamera) -> std::unique_ptr<TWebcamEncoder> {
    EXPECT_EQ(s.FrameRate, 50);
    noCamera = !hasCamera;
    return hasCamera ? std::make_unique<TFakeEncoder>() : nullptr;
  };
  auto connect = [&](const std::string& id, const std::string& user) {
    auto c = platform::TcpConnect({"127.0.0.1", hub_->AnnouncedPort(), 5000});
    c->Write(Build(TWebcam{id, user}));
    return c;
  };
  auto answer = [](const platform::TcpConnectionPtr& c) { return c->ReadLine(10000).value_or("(none)"); };
  auto readExact = [](const platform::TcpConnectionPtr& c) {
    return [c](void* p, size_t n) {
      try {
        return c->ReadExact(p, n, 10000);
      } catch (const platform::NetError&) {
        return false;
      }
    };
  };

  // Not accepted: refused.
  EXPECT_EQ(answer(connect("100000001", "viewer")), "ERR");

  auto mine = std::make_unique<TMyWebcamModel>(*webcam_, open, true, 50);
  EXPECT_EQ(mine->StatusText, "Nobody is connected.");
  TWebcamReceiveModel offer(*webcam_, "100000002", "Viewer");
  offer.Accept();
  EXPECT_EQ(sent_.back(), Build(TAcceptWebcam{"100000002", "Viewer", "127.0.0.1", std::to_string(hub_->AnnouncedPort())}));
  // Accepted (the user name in any case): frames in the encoder's order with their key flags.
  auto c = connect("100000002", "VIEWER");
  ASSERT_EQ(answer(c), "OK");
  for (int i = 0; i < 4; ++i) {
    TWebcamFrame f;
    ASSERT_EQ(ReadWebcamFrame(readExact(c), f), TWebcamRead::Frame) << i;
    EXPECT_EQ(f.Bytes, "f" + std::to_string(i));
    EXPECT_EQ(f.KeyFrame, i % 3 == 0);
  }
  ASSERT_TRUE(RunUntil([&] { return mine->StatusText == "Viewer is watching your webcam."; }, 10s)) << mine->StatusText;
  // One acceptance lets one connection in.
  EXPECT_EQ(answer(connect("100000002", "viewer")), "ERR");
  // Disconnect ends the viewer's stream.
  mine->Disconnect();
  TWebcamFrame f;
  TWebcamRead r;
  while ((r = ReadWebcamFrame(readExact(c), f)) == TWebcamRead::Frame) {
  }
  EXPECT_EQ(r, TWebcamRead::Closed);
  ASSERT_TRUE(RunUntil([&] { return mine->StatusText == "Nobody is connected."; }, 10s)) << mine->StatusText;

  // No camera: the one byte that says so, then the end.
  hasCamera = false;
  TWebcamReceiveModel second(*webcam_, "100000003", "viewer");
  second.Accept();
  c = connect("100000003", "viewer");
  ASSERT_EQ(answer(c), "OK");
  unsigned char kind = 0;
  EXPECT_EQ(ReadWebcamFrame(readExact(c), f, &kind), TWebcamRead::Skipped);
  EXPECT_EQ(kind, WebcamNoCameraKind);
  EXPECT_EQ(ReadWebcamFrame(readExact(c), f), TWebcamRead::Closed);

  // Accepted, but the own-webcam window has closed since: refused.
  TWebcamReceiveModel third(*webcam_, "100000004", "viewer");
  third.Accept();
  mine.reset();
  EXPECT_EQ(answer(connect("100000004", "viewer")), "ERR");
}

TEST_F(Webcam, RequestWindowsAndAnswers) {
  std::vector<std::unique_ptr<TWebcamRequestModel>> requests;
  std::vector<std::unique_ptr<TWebcamViewModel>> views;
  std::vector<TWebcamModel*> closed;
  webcam_->ShowRequestWindow = [&](std::unique_ptr<TWebcamRequestModel> m) { requests.push_back(std::move(m)); };
  webcam_->ShowViewWindow = [&](std::unique_ptr<TWebcamViewModel> m) { views.push_back(std::move(m)); };
  webcam_->CloseWindow = [&](TWebcamModel* m) { closed.push_back(m); };
  webcam_->OpenWebcamRequestWindow("Owner");
  webcam_->OpenWebcamRequestWindow("other");
  ASSERT_EQ(requests.size(), 2u);
  for (auto& r : requests) r->Shown();
  const std::string id = requests[0]->SessionID;
  EXPECT_EQ(sent_[0], Build(TWebcam{id, "Owner"}));
  EXPECT_NE(requests[1]->SessionID, id);

  // Answers for another session or user reach no window.
  dispatcher_.Dispatch(Build(TRejectWebcam{"999999999", "owner"}));
  dispatcher_.Dispatch(Build(TAcceptWebcam{id, "other", "127.0.0.1", "1"}));
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(views.empty());
  EXPECT_EQ(requests[0]->ButtonCaption, "Cancel");

  // The accept (user name in any case) closes the request and opens the viewer once.
  dispatcher_.Dispatch(Build(TAcceptWebcam{id, "OWNER", "10.0.0.9", "13897"}));
  dispatcher_.Dispatch(Build(TAcceptWebcam{id, "owner", "10.0.0.9", "13897"}));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(closed, std::vector<TWebcamModel*>{requests[0].get()});
  EXPECT_EQ(views[0]->UserName, "Owner");
  EXPECT_EQ(views[0]->RemoteIP, "10.0.0.9");
  EXPECT_EQ(views[0]->RemotePort, 13897);

  dispatcher_.Dispatch(Build(TRejectWebcam{requests[1]->SessionID, "Other"}));
  EXPECT_EQ(requests[1]->StatusText, "Webcam request rejected by other.");
  EXPECT_EQ(requests[1]->ButtonCaption, "Close");

  // Offline: the request says so at once.
  offline_ = true;
  webcam_->OpenWebcamRequestWindow("owner");
  requests.back()->Shown();
  EXPECT_EQ(requests.back()->StatusText, "You are not connected. Please login first.");
  EXPECT_EQ(requests.back()->ButtonCaption, "Close");
}

TEST_F(Webcam, OfferAnsweredOnceWhateverTheWindowDoes) {
  struct Case {
    const char* name;
    std::function<void(TWebcamReceiveModel&)> act;
    std::vector<std::string> sent;
    size_t pending;
  } cases[] = {
      {"accept", [](TWebcamReceiveModel& m) { m.Accept(); m.Closing(); },
       {Build(TAcceptWebcam{"100000005", "viewer", "127.0.0.1", "13897"})}, 1},
      {"cancel", [](TWebcamReceiveModel& m) { m.Cancel(); m.Closing(); }, {Build(TRejectWebcam{"100000005", "viewer"})}, 0},
      {"closed unanswered", [](TWebcamReceiveModel& m) { m.Closing(); }, {Build(TRejectWebcam{"100000005", "viewer"})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    registry_.Clear();
    bool myWebcamShown = false;
    webcam_->ShowMyWebcam = [&] { myWebcamShown = true; };
    std::vector<std::string> received;
    webcam_->ShowReceiveWindow = [&](std::unique_ptr<TWebcamReceiveModel> m) {
      c.act(*m);
      m.reset();
    };
    dispatcher_.Dispatch(Build(TWebcam{"100000005", "viewer"}));
    EXPECT_EQ(sent_, c.sent);
    EXPECT_EQ(registry_.Count(TPeerKind::Webcam), c.pending);
    EXPECT_EQ(myWebcamShown, c.pending == 1);
  }
}

// Offers with a session id this client could not have made, and offers past the bound of
// windows one sender may have open, are refused without a window.
TEST_F(Webcam, ForeignSessionIdsAndTooManyOffersAreRefused) {
  std::vector<std::unique_ptr<TWebcamReceiveModel>> windows;
  webcam_->ShowReceiveWindow = [&](std::unique_ptr<TWebcamReceiveModel> m) { windows.push_back(std::move(m)); };
  for (const std::string& id : {std::string("12345"), std::string("abcdefghi"), std::string(300, '9'),
                                std::string("../../x")}) {
    SCOPED_TRACE(id);
    sent_.clear();
    dispatcher_.Dispatch(Build(TWebcam{id, "viewer"}));
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(sent_, std::vector<std::string>{Build(TRejectWebcam{id, "viewer"})});
  }

  sent_.clear();
  for (int i = 0; i < MaxOfferWindowsPerSender + 2; ++i)
    dispatcher_.Dispatch(Build(TWebcam{std::to_string(100000100 + i), i % 2 ? "Flooder" : "flooder"}));
  EXPECT_EQ(windows.size(), static_cast<size_t>(MaxOfferWindowsPerSender));
  EXPECT_EQ(sent_, (std::vector<std::string>{Build(TRejectWebcam{std::to_string(100000100 + MaxOfferWindowsPerSender), "flooder"}),
                                             Build(TRejectWebcam{std::to_string(100000101 + MaxOfferWindowsPerSender), "Flooder"})}));
  // Another sender is not held back by this one.
  dispatcher_.Dispatch(Build(TWebcam{"100000200", "someone"}));
  EXPECT_EQ(windows.size(), static_cast<size_t>(MaxOfferWindowsPerSender) + 1);
  // A window that closes makes room for the next offer.
  windows.erase(windows.begin());
  dispatcher_.Dispatch(Build(TWebcam{"100000300", "flooder"}));
  EXPECT_EQ(windows.back()->SessionID, "100000300");
  windows.clear();
  EXPECT_EQ(OfferWindowsOpen("flooder"), 0);
}

}  // namespace
