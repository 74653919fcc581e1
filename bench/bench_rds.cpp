// Remote desktop sharing on this X display, beside libjpeg-turbo's bare encode of the same frames.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_rds [small changes, default 300]
//                                                                 [full refreshes, default 40]
// The sharer is the client's own capture thread (MIT-SHM capture, DAMAGE changes, colour
// reduction, libjpeg-turbo tiles) on one end of a local socket pair; the viewer on the other end
// reads the packets, decodes each tile and puts it into its copy of the screen, as the viewer
// window does before it paints. The screen holds a synthetic desktop (gradients, text-like
// stripes, noise) drawn once with XPutImage.
//   - change to pixels: a 64 x 64 square of a new colour is drawn at a random place (XSync), and
//     the time runs until the viewer's copy shows that colour there; median and 99th percentile;
//   - full refresh: the viewer asks for a refresh and the time runs until the whole-screen tile
//     is in its copy; median and 99th percentile, frames per second back to back, bytes per frame
//     at quality 80 and 24 bit;
//   - the bare encode and decode of the same 1920 x 1080 frame at quality 80 (decoded into one
//     reused image, as the viewer does), and its capture;
//   - pointer moves: the pointer is moved (XTest) to a new place and the time runs until the
//     viewer has the cursor packet for it; median and 99th percentile;
//   - the sharer's CPU while the screen is still: the process's CPU time over 5 s in which nothing
//     is drawn (the viewer is blocked in its read), as a share of one core.
// Pointer moves and the still screen are measured again with pointer motion hidden from the
// sharer, as on a display without XInput2, where it looks at the cursor every CursorPollMs.
#include <sys/resource.h>
#include <sys/socket.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "client/core/uRDSSession.h"
#include "client/media/uJpegTile.h"
#include "client/media/uScreenCapture.h"
#include "client/ui/uRDSWindows.h"

// Xlib last: its macros (Bool, Status, None) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// The viewer's end: packets in, tiles decoded into its copy of the screen.
class TViewer {
 public:
  explicit TViewer(platform::TcpConnectionPtr c) : conn_(std::move(c)) {}
  TScreenImage Screen;
  int64_t LastTileBytes = 0;
  bool LastWasFull = false;
  std::pair<int, int> Cursor{-1, -1};

  // Reads until one tile has been put in; false when the stream ended.
  bool NextTile() { return Next(rdsPktTile); }
  // Reads until a cursor packet has come; false when the stream ended.
  bool NextCursor() { return Next(rdsPktCursor); }
  void Write(const std::string& command) { conn_->Write(command); }

 private:
  bool Next(uint8_t kind) {
    for (;;) {
      while (std::optional<TRDSPacket> p = reader_.Next()) {
        if (p->Kind == rdsPktScreenSize) Screen.Resize(p->A, p->B);
        if (p->Kind == rdsPktCursor) {
          Cursor = {p->A, p->B};
          if (kind == rdsPktCursor) return true;
        }
        if (p->Kind != rdsPktTile) continue;
        if (!DecodeJpegTile(p->Jpeg, Screen.Width, Screen.Height, tile_)) continue;
        const auto clip = ClipRDSTile(Screen.Width, Screen.Height, p->A, p->B, tile_.Width, tile_.Height);
        if (!clip) continue;
        for (int y = clip->Top; y < clip->Bottom; ++y)
          std::copy_n(tile_.Row(y - p->B) + (clip->Left - p->A), clip->Width(), Screen.Row(y) + clip->Left);
        LastTileBytes = static_cast<int64_t>(p->Jpeg.size());
        LastWasFull = tile_.Width == Screen.Width && tile_.Height == Screen.Height;
        if (kind == rdsPktTile) return true;
      }
      char buf[256 * 1024];
      const size_t n = conn_->ReadSome(buf, sizeof buf, 10000);
      if (n == 0) return false;
      reader_.Feed(buf, n);
    }
  }

  platform::TcpConnectionPtr conn_;
  TRDSPacketReader reader_;
  TScreenImage tile_;  // reused from tile to tile, as the viewer window does
};

// The display's screen with its pointer motion hidden, as a sharer on a display without
// XInput2 sees it.
class TMotionUnreported : public TRDSScreen {
 public:
  explicit TMotionUnreported(std::unique_ptr<TRDSScreen> s) : s_(std::move(s)) {}
  int Width() const override { return s_->Width(); }
  int Height() const override { return s_->Height(); }
  int ChangeDescriptor() const override { return s_->ChangeDescriptor(); }
  void TakeChanges(TChangedRectList& list) override {
    s_->TakeChanges(list);
    s_->TakeCursorMoved();  // taken and dropped
  }
  bool ChangesWaiting() const override { return s_->ChangesWaiting(); }
  std::optional<std::pair<int, int>> CursorPosition() override { return s_->CursorPosition(); }
  std::optional<std::string> CaptureTile(const TChangedRect& r, uint8_t depth, uint8_t quality) override {
    return s_->CaptureTile(r, depth, quality);
  }

 private:
  std::unique_ptr<TRDSScreen> s_;
};

// A sharer on one end of a socket pair, started by the viewer on the other, once the viewer
// has the whole screen.
struct TSession {
  QObject Window;
  std::shared_ptr<TRDSCaptureThread> Sharer;
  std::unique_ptr<TViewer> Viewer;

  bool Start(TRDSScreenMaker screen) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    Sharer = std::make_shared<TRDSCaptureThread>(TPeerEnvironment{});
    Sharer->Context = platform::TcpConnection::Adopt(fds[0]);
    Sharer->FormHandle = TFormHandle(&Window);
    Sharer->Screen = std::move(screen);
    Sharer->Start();
    const platform::TcpConnectionPtr viewerEnd = platform::TcpConnection::Adopt(fds[1]);
    if (viewerEnd->ReadLine(10000) != std::optional<std::string>("OK")) return false;
    Viewer = std::make_unique<TViewer>(viewerEnd);
    Viewer->Write(RDSStartCommand(80, rdsDepth24Bit));
    do {
      if (!Viewer->NextTile()) return false;
    } while (!Viewer->LastWasFull);
    return true;
  }
  void Stop() {
    Sharer->Terminate();
    Sharer->Wait();
  }
};

// Moves the pointer to new places, 50 to 90 ms apart (longer than the sharer's shortest time
// between two looks, and at random so that the moves do not keep step with its looks), and
// times each until the viewer has its cursor packet.
std::vector<double> PointerMoves(Display* d, TViewer& viewer, std::mt19937& rng, int count, int width, int height) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 40));
    std::pair<int, int> to;
    do {
      to = {static_cast<int>(rng() % width), static_cast<int>(rng() % height)};
    } while (to == viewer.Cursor);
    const auto t0 = Clock::now();
    XTestFakeMotionEvent(d, -1, to.first, to.second, CurrentTime);
    XFlush(d);
    do {
      if (!viewer.NextCursor()) return {};
    } while (viewer.Cursor != to);
    times.push_back(Ms(Clock::now() - t0));
  }
  return times;
}

// The process's CPU over 5 s of a still screen, as a share of one core.
double StillCpu() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double c0 = ProcessCpuSeconds();
  const auto s0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  return (ProcessCpuSeconds() - c0) / std::chrono::duration<double>(Clock::now() - s0).count();
}

bool Near(uint32_t a, uint32_t b) {
  for (int s = 0; s <= 16; s += 8)
    if (std::abs(int(a >> s & 0xff) - int(b >> s & 0xff)) > 12) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int smallChanges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const int fullRefreshes = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
  QCoreApplication app(argc, argv);

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);

  // The synthetic desktop.
  std::mt19937 rng(7);
  {
    XImage* img = XGetImage(d, RootWindow(d, screen), 0, 0, width, height, AllPlanes, ZPixmap);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t r = x * 255 / width, g = y * 255 / height, b = 128;
        if ((y / 14) % 3 == 0 && (x / 7) % 5 != 0 && x % 400 < 300) r = g = b = ((x * 7 + y * 3) % 5) * 40;  // "text"
        if (x > width / 2 && y > height / 2) b = rng() & 0xff;                                      // noise
        XPutPixel(img, x, y, r << 16 | g << 8 | b);
      }
    XPutImage(d, w, gc, img, 0, 0, 0, 0, width, height);
    XDestroyImage(img);
    XSync(d, False);
  }

  // The session over a socket pair.
  TSession session;
  if (!session.Start([] { return MakeX11RDSScreen(); })) return 1;
  TViewer& viewer = *session.Viewer;

  // Small changes.
  std::vector<double> small;
  for (int i = 0; i < smallChanges; ++i) {
    const int x = static_cast<int>(rng() % (width - 64)), y = static_cast<int>(rng() % (height - 64));
    const uint32_t color = 0xff000000u | ((rng() & 0xffffff) | 0x404040);
    XSetForeground(d, gc, color & 0xffffff);
    const auto t0 = Clock::now();
    XFillRectangle(d, w, gc, x, y, 64, 64);
    XSync(d, False);
    do {
      if (!viewer.NextTile()) return 1;
    } while (!Near(viewer.Screen.At(x + 32, y + 32), color));
    small.push_back(Ms(Clock::now() - t0));
  }

  // Bare encode and decode of the frame the full refreshes send, and its capture alone.
  TScreenCapture capture;
  TScreenImage frame, decoded;  // decoded into one image from frame to frame, as the viewer does
  std::vector<double> bare, bareDecode, bareCapture;
  size_t bareBytes = 0;
  for (int i = 0; i < fullRefreshes; ++i) {
    auto t0 = Clock::now();
    capture.CaptureScreen(frame);
    bareCapture.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    const std::string jpeg = EncodeJpegTile(frame, 80);
    bare.push_back(Ms(Clock::now() - t0));
    bareBytes = jpeg.size();
    t0 = Clock::now();
    DecodeJpegTile(jpeg, width, height, decoded);
    bareDecode.push_back(Ms(Clock::now() - t0));
  }

  // Full refreshes, back to back.
  std::vector<double> full;
  int64_t fullBytes = 0;
  const auto f0 = Clock::now();
  for (int i = 0; i < fullRefreshes; ++i) {
    const auto t0 = Clock::now();
    viewer.Write(RDSRefreshCommand());
    do {
      if (!viewer.NextTile()) return 1;
    } while (!viewer.LastWasFull);
    full.push_back(Ms(Clock::now() - t0));
    fullBytes += viewer.LastTileBytes;
  }
  const double fullSeconds = std::chrono::duration<double>(Clock::now() - f0).count();

  constexpr int pointerMoves = 100;
  const std::vector<double> moves = PointerMoves(d, viewer, rng, pointerMoves, width, height);
  if (moves.empty()) return 1;
  const double stillCpu = StillCpu();
  session.Stop();

  // Again with pointer motion hidden from the sharer.
  TSession looking;
  if (!looking.Start([] { return std::make_unique<TMotionUnreported>(MakeX11RDSScreen()); })) return 1;
  const std::vector<double> lookedMoves = PointerMoves(d, *looking.Viewer, rng, pointerMoves, width, height);
  if (lookedMoves.empty()) return 1;
  const double lookedStillCpu = StillCpu();
  looking.Stop();

  const double bareMedian = Quantile(bare, 0.5);
  std::printf("remote desktop sharing, %dx%d, quality 80, 24 bit\n", width, height);
  std::printf("%-44s %10s %10s\n", "", "median ms", "p99 ms");
  std::printf("%-44s %10.2f %10.2f   (%d changes)\n", "change to pixels, 64x64 square", Quantile(small, 0.5),
              Quantile(small, 0.99), smallChanges);
  std::printf("%-44s %10.2f %10.2f   (%d refreshes)\n", "full refresh, request to pixels", Quantile(full, 0.5),
              Quantile(full, 0.99), fullRefreshes);
  std::printf("%-44s %10.2f %10.2f\n", "libjpeg-turbo bare encode of the same frame", bareMedian, Quantile(bare, 0.99));
  std::printf("%-44s %10.2f %10.2f\n", "libjpeg-turbo bare decode of it", Quantile(bareDecode, 0.5),
              Quantile(bareDecode, 0.99));
  std::printf("%-44s %10.2f %10.2f\n", "MIT-SHM capture of the whole screen", Quantile(bareCapture, 0.5),
              Quantile(bareCapture, 0.99));
  std::printf("full refresh: %.1f frames/s back to back, %.0f bytes/frame (bare encode %.1f frames/s, %zu bytes)\n",
              fullRefreshes / fullSeconds, double(fullBytes) / fullRefreshes, 1000.0 / bareMedian, bareBytes);
  std::printf("full refresh median / bare encode median: %.2f\n", Quantile(full, 0.5) / bareMedian);
  std::printf("%-44s %10.2f %10.2f   (%d moves)\n", "pointer move to cursor packet", Quantile(moves, 0.5),
              Quantile(moves, 0.99), pointerMoves);
  std::printf("%-44s %10.2f %10.2f\n", "  motion hidden, a look every 40 ms", Quantile(lookedMoves, 0.5),
              Quantile(lookedMoves, 0.99));
  std::printf("sharer CPU while the screen is still: %.2f%% of one core (motion hidden, a look every 40 ms: %.2f%%)\n",
              stillCpu * 100, lookedStillCpu * 100);
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return 0;
}
