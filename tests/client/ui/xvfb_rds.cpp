// Remote desktop between two whole clients against the real server, each on an X display of
// its own: the viewer (on the display xvfb-run made) asks from its chat window to see the
// sharer's desktop (on a second Xvfb this test starts), the sharer accepts, and the viewer
// shows the sharer's screen. A window drawn on the sharer's display then appears in the
// viewer; a colour and an image quality chosen in the viewer take effect. Once directly, once
// through the gateway: there the sharer's peer port is taken by another program, so its
// listener cannot start, it says so, it announces port 0, and the viewer falls back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "client/core/uXML.h"
#include "client/media/uScreenImage.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSharerWidth = 1024, kSharerHeight = 768;

// A second X server for the sharer; its display name, or empty when it did not start.
class SecondDisplay {
 public:
  SecondDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(kSharerWidth) + "x" + std::to_string(kSharerHeight) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-br", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) Name = ":" + number;
  }
  ~SecondDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Name;

 private:
  pid_t pid_ = -1;
};

// Holds a TCP port the way another program would: bound and listening, never answering.
class TakenPort {
 public:
  explicit TakenPort(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
  }
  ~TakenPort() { close(fd_); }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct TRgb {
  int r, g, b;
};
TRgb Parse(const std::string& answer) {  // "pixel rrggbb"
  const unsigned v = std::stoul(answer.substr(6), nullptr, 16);
  return {int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
}
bool Near(TRgb a, TRgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
// The colour a solid area of C becomes at that many bits per pixel.
TRgb Reduced(TRgb c, int bits) {
  TScreenImage img;
  img.Resize(1, 1);
  img.Pixels[0] = 0xff000000u | unsigned(c.r) << 16 | unsigned(c.g) << 8 | unsigned(c.b);
  ReduceColorDepth(img, bits);
  const uint32_t v = img.Pixels[0];
  return {int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
}
std::string Hex(TRgb c) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x%02x%02x", c.r, c.g, c.b);
  return s;
}

// The viewer's "view" answer, split.
struct TView {
  bool connected = false;
  std::string size;
  long tiles = 0, full = 0, fullBytes = 0;
  bool timer = false;
  int interval = 0;
  std::string status;
};
TView ParseView(const std::string& a) {
  TView v;
  std::istringstream in(a);
  std::string word, bar;
  in >> word >> v.connected >> v.size >> word >> v.tiles >> word >> v.full >> v.fullBytes >> word >> v.timer >>
      v.interval >> bar;
  std::getline(in >> std::ws, v.status);
  return v;
}

enum class TRoute { Direct, Gateway };

class RemoteDesktop : public vyktest::ServerTest, public ::testing::WithParamInterface<TRoute> {
 protected:
  void SetUp() override {
    StartServer();
    ASSERT_TRUE(vyktest::WaitUntil([&] { return CountLog("INFO Secure Gateway Server started.") > 0; }, 30s));
    for (const char* user : {"viewer", "sharer"}) {
      vyktest::MessengerClient reg(Port());
      ASSERT_EQ(vyktest::RootOf(reg.Register(user, "secret")), "registerok");
    }
    ASSERT_FALSE(display_.Name.empty()) << "Xvfb did not start";
  }

  // Starts the sharer on the second display.
  std::unique_ptr<vyktest::PeerProcess> StartSharer(int peerPort) {
    const std::string own = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", display_.Name.c_str(), 1);
    auto p = std::make_unique<vyktest::PeerProcess>(std::vector<std::string>{
        VYK_RDS_PEER, std::to_string(Port()), "sharer", "secret", VYK_SCREENSHOT_DIR, std::to_string(peerPort)});
    setenv("DISPLAY", own.c_str(), 1);
    return p;
  }

  // Waits until the viewer's picture at (x, y) is near Want; the last answer stays in Got.
  bool AwaitPixel(vyktest::PeerProcess& viewer, int x, int y, TRgb want, int tolerance) {
    return vyktest::WaitUntil(
        [&] {
          got_ = viewer.Ask("pixel " + std::to_string(x) + " " + std::to_string(y));
          return got_.rfind("pixel ", 0) == 0 && got_ != "pixel none" && Near(Parse(got_), want, tolerance);
        },
        60s);
  }

  SecondDisplay display_;
  std::string got_;
};

TEST_P(RemoteDesktop, ViewerShowsTheSharersScreenAndItsChanges) {
  const bool gateway = GetParam() == TRoute::Gateway;
  const std::string tag = gateway ? "rds_gateway" : "rds_direct";
  const int sharerPort = vyktest::FreePort();
  std::unique_ptr<TakenPort> taken;
  if (gateway) {
    taken = std::make_unique<TakenPort>(sharerPort);
    ASSERT_TRUE(taken->Ok());
  }
  auto sharer = StartSharer(sharerPort);
  auto viewer = vyktest::StartPeer(VYK_RDS_PEER, Port(), "viewer");
  ASSERT_TRUE(sharer->AwaitAnswer("state", "connected 1")) << sharer->Last();
  ASSERT_TRUE(viewer->AwaitAnswer("state", "connected 1")) << viewer->Last();
  if (gateway)
    EXPECT_EQ(sharer->Ask("peerstatus"),
              "peerstatus Gateway only|Port " + std::to_string(sharerPort) +
                  " is taken by another program: peers reach you through the gateway only.");
  else
    EXPECT_EQ(sharer->Ask("peerstatus"), "peerstatus ");

  // The sharer's screen before the session: a blue window at its lower right.
  const TRgb blue{30, 60, 200};
  ASSERT_EQ(sharer->Ask("paint " + Hex(blue) + " 700 500 200 150"), "ok");

  ASSERT_EQ(viewer->Ask(std::string("autorefresh ") + (gateway ? "10" : "0")), "ok");
  // Directly from the contact's actions menu, through the gateway from the chat window.
  ASSERT_EQ(viewer->Ask(std::string(gateway ? "request" : "request-menu") + " sharer"), "ok");
  ASSERT_TRUE(viewer->AwaitAnswer("request-status", "request Request sent to sharer. Waiting for reply...|Cancel"))
      << viewer->Last();
  ASSERT_TRUE(sharer->AwaitAnswer("capture", "capture User viewer wants to view your desktop.    Do you allow?"))
      << sharer->Last();
  ASSERT_EQ(viewer->Ask("shot " + tag + "_waiting"), "ok");
  ASSERT_EQ(sharer->Ask("shot " + tag + "_offer"), "ok");
  ASSERT_EQ(sharer->Ask("accept"), "ok");

  // Connected: the screen's size, then the whole screen as one tile.
  ASSERT_TRUE(viewer->AwaitAnswer("view", "view 1 1024x768")) << viewer->Last();
  ASSERT_TRUE(sharer->AwaitAnswer("capture", "capture You are sharing your desktop with viewer.")) << sharer->Last();
  EXPECT_TRUE(viewer->Ask("request-status") == "none") << "the request window closes on the accept";
  EXPECT_TRUE(AwaitPixel(*viewer, 800, 575, blue, 12)) << got_;
  // The black background around it.
  EXPECT_TRUE(AwaitPixel(*viewer, 1000, 740, {0, 0, 0}, 12)) << got_;
  const TView first = ParseView(viewer->Ask("view"));
  // The refresh the options name runs from the start of the session, every 10 s for "10".
  EXPECT_EQ(first.timer, gateway) << viewer->Last();
  if (gateway) EXPECT_EQ(first.interval, 10000);

  // A window drawn on the sharer's display appears with the next changed region.
  const TRgb orange{240, 140, 20};
  ASSERT_EQ(sharer->Ask("paint " + Hex(orange) + " 100 600 160 60"), "ok");
  EXPECT_TRUE(AwaitPixel(*viewer, 180, 630, orange, 12)) << got_;
  // A strip only one pixel high is sent too.
  const TRgb green{20, 200, 60};
  ASSERT_EQ(sharer->Ask("paint " + Hex(green) + " 400 700 300 1"), "ok");
  EXPECT_TRUE(AwaitPixel(*viewer, 550, 700, green, 40)) << got_;
  ASSERT_EQ(viewer->Ask("shot " + tag), "ok");

  // Colour quality: 4 bits turn the blue into the nearest of the sixteen colours.
  const TRgb blue4 = Reduced(blue, 4);
  ASSERT_FALSE(Near(blue4, blue, 12));
  ASSERT_EQ(viewer->Ask("color 1"), "ok");
  EXPECT_TRUE(AwaitPixel(*viewer, 800, 575, blue4, 12)) << got_ << " want " << Hex(blue4);
  ASSERT_EQ(viewer->Ask("shot " + tag + "_4bit"), "ok");
  ASSERT_EQ(viewer->Ask("color 4"), "ok");
  EXPECT_TRUE(AwaitPixel(*viewer, 800, 575, blue, 12)) << got_;

  if (!gateway) {
    // Image quality: each choice sends the whole screen again at that quality. Without auto
    // refresh every whole-screen tile answers one of these commands.
    ASSERT_TRUE(vyktest::WaitUntil([&] { return ParseView(viewer->Ask("view")).full >= 3; }, 60s))
        << viewer->Last();  // start, 4 bit, 24 bit
    ASSERT_EQ(viewer->Ask("quality 5"), "ok");
    ASSERT_TRUE(vyktest::WaitUntil([&] { return ParseView(viewer->Ask("view")).full >= 4; }, 60s));
    const long veryHigh = ParseView(viewer->Ask("view")).fullBytes;
    ASSERT_EQ(viewer->Ask("quality 1"), "ok");
    ASSERT_TRUE(vyktest::WaitUntil([&] { return ParseView(viewer->Ask("view")).full >= 5; }, 60s));
    const long veryLow = ParseView(viewer->Ask("view")).fullBytes;
    EXPECT_LT(veryLow * 2, veryHigh) << "Very Low " << veryLow << " bytes, Very High " << veryHigh;
    ASSERT_EQ(viewer->Ask("shot " + tag + "_quality_very_low"), "ok");
  }

  // Disconnect ends the session on both sides.
  ASSERT_EQ(viewer->Ask("disconnect"), "ok");
  EXPECT_TRUE(viewer->AwaitAnswer("view", "view 0")) << viewer->Last();
  EXPECT_TRUE(viewer->AwaitAnswer("view", "| Disconnected.")) << viewer->Last();
  EXPECT_TRUE(sharer->AwaitAnswer("capture", "capture Disconnected.")) << sharer->Last();
  ASSERT_EQ(viewer->Ask("shot " + tag + "_disconnected"), "ok");
  ASSERT_EQ(sharer->Ask("shot " + tag + "_ended"), "ok");
  EXPECT_TRUE(viewer->Boxes().empty()) << viewer->Boxes().front();
  EXPECT_TRUE(sharer->Boxes().empty()) << sharer->Boxes().front();
  EXPECT_TRUE(viewer->Quit());
  EXPECT_TRUE(sharer->Quit());
}

INSTANTIATE_TEST_SUITE_P(Routes, RemoteDesktop, ::testing::Values(TRoute::Direct, TRoute::Gateway),
                         [](const auto& info) { return info.param == TRoute::Direct ? "Direct" : "Gateway"; });

// The sharer says no: the request window tells so and offers Close.
TEST_F(RemoteDesktop, RejectedRequestSaysSo) {
  auto sharer = StartSharer(vyktest::FreePort());
  auto viewer = vyktest::StartPeer(VYK_RDS_PEER, Port(), "viewer");
  ASSERT_TRUE(sharer->AwaitAnswer("state", "connected 1")) << sharer->Last();
  ASSERT_TRUE(viewer->AwaitAnswer("state", "connected 1")) << viewer->Last();
  ASSERT_EQ(viewer->Ask("request sharer"), "ok");
  ASSERT_TRUE(sharer->AwaitAnswer("capture", "wants to view your desktop.")) << sharer->Last();
  ASSERT_EQ(sharer->Ask("reject"), "ok");
  EXPECT_TRUE(viewer->AwaitAnswer("request-status",
                                  "request Remote Desktop Sharing request rejected by sharer.|Close"))
      << viewer->Last();
  ASSERT_EQ(viewer->Ask("shot rds_rejected"), "ok");
  EXPECT_TRUE(viewer->Quit());
  EXPECT_TRUE(sharer->Quit());
}

}  // namespace
