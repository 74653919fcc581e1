// The webcam windows of two client cores against the real server, with the moving test pattern
// in place of a camera and the real codec: the viewer asks, the owner allows, and the viewer
// draws the owner's pictures, directly and through the gateway; an owner without a camera
// tells the viewer so; a refused request says so in the request window; Return accepts a
// request.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCameraDevice>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "client/ui/uWebcamWindows.h"
#include "server_fixture.h"
#include "tests/client/core/peer_clients.h"
#include "ui_test_support.h"

using namespace std::chrono_literals;
using peertest::RunUntil;
using peertest::TPeerClient;

namespace {

class WebcamWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new vyktest::TempProgramFolder;
    server_ = new vyktest::ServerProcess(*folder_);
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Gateway Server started.")) << folder_->TodayLog();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_->TodayLog();
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop();
    delete server_;
    delete folder_;
  }

  void SetUp() override {
    ::setenv("VYK_WEBCAM_SOURCE", "synthetic", 1);
    static int n = 0;
    ++n;
    const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
    const int port = folder_->Port("messenger");
    const std::string tmp = "/tmp/";
    viewer_ = std::make_unique<TPeerClient>(port, "anna" + std::to_string(n), tmp, certs);
    owner_ = std::make_unique<TPeerClient>(port, "bruno" + std::to_string(n), tmp, certs);
    viewerWebcam_ = &RegisterWebcam(*viewer_->Dispatcher, *viewer_->Hub);
    RegisterWebcam(*owner_->Dispatcher, *owner_->Hub);
    owner_->Hub->StartListener(0, "127.0.0.1");
    viewer_->Gateway.PreferSecureGateway = false;
  }
  void TearDown() override {
    CloseWebcamWindows();
    QApplication::processEvents();
    viewer_.reset();
    owner_.reset();
  }

  template <class T>
  static T* Window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
  }

  // The viewer asks, the owner allows: the viewer's window and the owner's, once both are up.
  std::pair<TfrmWebcamView*, TfrmMyWebcam*> Accepted(const std::string& shotPrefix = "") {
    viewerWebcam_->OpenWebcamRequestWindow(owner_->User);
    TfrmWebcamRequest* request = nullptr;
    TfrmWebcamRequestReceive* receive = nullptr;
    EXPECT_TRUE(RunUntil([&] { return (request = Window<TfrmWebcamRequest>()) && (receive = Window<TfrmWebcamRequestReceive>()); }, 20s));
    if (!receive) return {};
    if (!shotPrefix.empty()) {
      EXPECT_EQ(request->lblStatus->text(), "Request sent to user. Waiting for reply...");
      EXPECT_EQ(receive->windowTitle().toStdString(), viewer_->User + " - View Webcam Request");
      EXPECT_EQ(receive->lblStatus->text().toStdString(),
                "User " + viewer_->User + " wants to view your webcam.\r\n\r\nDo you allow?");
      vyktest::SaveScreenshot(request, Q(shotPrefix + "request"));
      vyktest::SaveScreenshot(receive, Q(shotPrefix + "request_receive"));
    }
    QPointer<TfrmWebcamRequest> gone = request;
    receive->btnOK->click();
    TfrmWebcamView* view = nullptr;
    TfrmMyWebcam* mine = nullptr;
    EXPECT_TRUE(RunUntil([&] { return gone.isNull() && (view = Window<TfrmWebcamView>()) && (mine = Window<TfrmMyWebcam>()); }, 20s));
    return {view, mine};
  }

  static QString Q(const std::string& s) { return QString::fromStdString(s); }

  // Whether the picture shows the pattern's solid yellow box (64 x 60 pixels of 320 x 240)
  // somewhere: a 56 x 52 area (the box less the codec's blur at its edges) of nothing else.
  static bool ShowsTheBox(const QImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<int> sum((w + 1) * (h + 1), 0);  // box-coloured pixels above and left of each point
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QColor c = image.pixelColor(x, y);
        const bool box = std::abs(c.red() - 230) < 30 && std::abs(c.green() - 200) < 30 && std::abs(c.blue() - 40) < 40;
        sum[(y + 1) * (w + 1) + x + 1] = box + sum[y * (w + 1) + x + 1] + sum[(y + 1) * (w + 1) + x] - sum[y * (w + 1) + x];
      }
    constexpr int bw = 56, bh = 52;
    for (int y = 0; y + bh <= h; ++y)
      for (int x = 0; x + bw <= w; ++x) {
        const int n = sum[(y + bh) * (w + 1) + x + bw] - sum[y * (w + 1) + x + bw] - sum[(y + bh) * (w + 1) + x] + sum[y * (w + 1) + x];
        if (n >= bw * bh * 98 / 100) return true;
      }
    return false;
  }

  static vyktest::TempProgramFolder* folder_;
  static vyktest::ServerProcess* server_;
  std::unique_ptr<TPeerClient> viewer_, owner_;
  TWebcamHub* viewerWebcam_ = nullptr;
};
vyktest::TempProgramFolder* WebcamWindows::folder_ = nullptr;
vyktest::ServerProcess* WebcamWindows::server_ = nullptr;

TEST_F(WebcamWindows, ViewerDrawsTheOwnersPicturesDirectlyAndThroughTheGateway) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "gateway");
    const std::string name = direct ? "webcam_direct_" : "webcam_gateway_";
    // Through the gateway: the viewer finds nobody at the announced port.
    owner_->Hub->SetAnnouncedPort(static_cast<uint16_t>(direct ? owner_->Hub->AnnouncedPort() : vyktest::FreePort()));
    auto [view, mine] = Accepted(direct ? name : "");
    ASSERT_TRUE(view && mine);
    EXPECT_EQ(view->windowTitle().toStdString(), owner_->User + " - View Webcam");
    // Pictures keep coming and each is the pattern: 320 x 240 with its box.
    ASSERT_TRUE(RunUntil([&] { return view->Model().Pictures >= 20 || view->Model().Ended; }, 60s))
        << view->lblStatus->text().toStdString();
    ASSERT_FALSE(view->Model().Ended) << view->Model().StatusText;
    EXPECT_EQ(view->Model().ViaGateway, !direct);
    const QImage picture = view->imgWebcam->Image();
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_TRUE(ShowsTheBox(picture));
    // The pattern's waves around it: not one colour.
    EXPECT_NE(picture.pixelColor(0, 0), picture.pixelColor(160, 239));
    EXPECT_TRUE(view->imgWebcam->isVisible());
    EXPECT_TRUE(view->miDisconnect->isEnabled());
    ASSERT_TRUE(RunUntil([&] { return mine->lblStatus->text().toStdString() == viewer_->User + " is watching your webcam."; }, 20s))
        << mine->lblStatus->text().toStdString();
    vyktest::SaveScreenshot(view, Q(name + "view"));
    vyktest::SaveScreenshot(mine, Q(name + "my_webcam"));

    // The viewer disconnects (directly), or the owner closes his window (gateway): both ends see it.
    if (direct)
      view->miDisconnect->trigger();
    else
      mine->close();
    ASSERT_TRUE(RunUntil([&] { return view->Model().Ended; }, 30s));
    EXPECT_EQ(view->lblStatus->text(), "Disconnected.");
    EXPECT_TRUE(view->lblStatus->isVisible());
    EXPECT_FALSE(view->miDisconnect->isEnabled());
    if (direct) {
      ASSERT_TRUE(RunUntil([&] { return mine->lblStatus->text() == "Nobody is connected."; }, 20s));
      vyktest::SaveScreenshot(mine, Q(name + "my_webcam_after"));
    }
    vyktest::SaveScreenshot(view, Q(name + "view_ended"));
    CloseWebcamWindows();
  }
}

TEST_F(WebcamWindows, OwnerWithoutCameraTellsTheViewer) {
  ::setenv("VYK_WEBCAM_SOURCE", "none", 1);
  auto [view, mine] = Accepted();
  ASSERT_TRUE(view && mine);
  EXPECT_EQ(mine->lblStatus->text(), "Unable to find any Webcam.");
  ASSERT_TRUE(RunUntil([&] { return view->Model().Ended; }, 30s));
  EXPECT_EQ(view->lblStatus->text().toStdString(), owner_->User + " has no webcam to show.");
  EXPECT_FALSE(view->miDisconnect->isEnabled());
  EXPECT_EQ(view->Model().Pictures, 0);
  vyktest::SaveScreenshot(view, "webcam_no_camera_view");
  vyktest::SaveScreenshot(mine, "webcam_no_camera_my_webcam");
}

// A camera that is there but fails: to start, or while it is watched. My Webcam says why, and
// the viewer's window ends saying the owner has no webcam to show, instead of both waiting for
// a picture that never comes.
class TFailingSource : public TFrameSource {
 public:
  TFailingSource(int frames, std::string why) : frames_(frames), why_(std::move(why)) {}
  int Width() const override { return 320; }
  int Height() const override { return 240; }
  int FrameRate() const override { return 15; }
  bool TakeFrame(TVideoFrame& frame) override {
    std::lock_guard lock(mu_);
    if (taken_ >= frames_) return false;
    ++taken_;
    return pattern_.TakeFrame(frame);
  }
  std::string Failure() const override {
    std::lock_guard lock(mu_);
    return taken_ >= frames_ ? why_ : std::string();
  }

 private:
  mutable std::mutex mu_;
  const int frames_;
  const std::string why_;
  int taken_ = 0;
  TSyntheticFrameSource pattern_;
};

TEST_F(WebcamWindows, ACameraThatFailsIsReportedToTheOwnerAndTheViewer) {
  struct TCase {
    const char* name;
    std::function<std::unique_ptr<TFrameSource>()> source;
    std::string why;  // what My Webcam says
    bool pictures;    // the viewer saw pictures before the failure
  };
  const TCase cases[] = {
      {"fails_to_start", [] { return std::make_unique<TFailingSource>(0, CameraFailedText); }, CameraFailedText, false},
      {"stops_while_watched", [] { return std::make_unique<TFailingSource>(40, "The camera was unplugged."); },
       "The camera was unplugged.", true},
      // The real camera source on a camera that cannot start says what the camera said.
      {"camera_cannot_start", [] { return TCameraFrameSource::Open(QCameraDevice(), 320, 240); }, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetWebcamSourceHook(c.source);
    auto [view, mine] = Accepted();
    ASSERT_TRUE(view && mine);
    ASSERT_TRUE(RunUntil([&] { return view->Model().Ended; }, 30s)) << view->lblStatus->text().toStdString();
    EXPECT_EQ(view->lblStatus->text().toStdString(), owner_->User + " has no webcam to show.");
    EXPECT_EQ(view->Model().Pictures > 0, c.pictures);
    ASSERT_TRUE(RunUntil([&] { return mine->lblStatus->text() != "Nobody is connected." && !mine->lblStatus->text().contains("watching"); }, 20s))
        << mine->lblStatus->text().toStdString();
    const std::string status = mine->lblStatus->text().toStdString();
    if (c.why.empty())
      EXPECT_FALSE(status.empty());
    else
      EXPECT_EQ(status, c.why);
    std::printf("%s: My Webcam says \"%s\"\n", c.name, status.c_str());
    vyktest::SaveScreenshot(mine, Q(std::string("webcam_") + c.name + "_my_webcam"));
    vyktest::SaveScreenshot(view, Q(std::string("webcam_") + c.name + "_view"));
    CloseWebcamWindows();
    QApplication::processEvents();
  }
  SetWebcamSourceHook({});
}

TEST_F(WebcamWindows, RefusedRequest) {
  viewerWebcam_->OpenWebcamRequestWindow(owner_->User);
  TfrmWebcamRequest* request = nullptr;
  TfrmWebcamRequestReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (request = Window<TfrmWebcamRequest>()) && (receive = Window<TfrmWebcamRequestReceive>()); }, 20s));
  receive->btnClose->click();
  ASSERT_TRUE(RunUntil([&] { return request->btnClose->text() == "Close"; }, 20s));
  EXPECT_EQ(request->lblStatus->text().toStdString(), "Webcam request rejected by " + owner_->User + ".");
  EXPECT_EQ(Window<TfrmWebcamRequestReceive>(), nullptr);
  EXPECT_EQ(Window<TfrmMyWebcam>(), nullptr);
  vyktest::SaveScreenshot(request, "webcam_request_rejected");
}

// Return in the owner's request window, with the focus on no button, accepts: the viewer's
// window opens, as the Accept button would open it.
TEST_F(WebcamWindows, ReturnAcceptsTheRequest) {
  viewerWebcam_->OpenWebcamRequestWindow(owner_->User);
  TfrmWebcamRequestReceive* receive = nullptr;
  ASSERT_TRUE(RunUntil([&] { return Window<TfrmWebcamRequest>() && (receive = Window<TfrmWebcamRequestReceive>()); }, 20s));
  ASSERT_TRUE(receive->btnOK->isDefault());
  receive->setFocus();
  vyktest::SaveScreenshot(receive, "webcam_request_receive_return");
  QTest::keyClick(receive, Qt::Key_Return);
  EXPECT_TRUE(RunUntil([&] { return Window<TfrmWebcamView>() && Window<TfrmMyWebcam>(); }, 20s));
  EXPECT_EQ(Window<TfrmWebcamRequestReceive>(), nullptr);
}

}  // namespace
