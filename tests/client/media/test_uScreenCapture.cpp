// Screen capture and changed regions on a real X display (run under xvfb-run): a pattern drawn
// on the root window by another connection is read back exactly, through MIT-SHM and through
// XGetImage, DAMAGE reports the rectangles drawn, and pointer motion is reported beside it.
#include "client/media/uScreenCapture.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (Bool, None, Status) would rename its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <tuple>
#include <vector>

namespace {

struct Box {
  int x, y, w, h;
  uint32_t colour;  // 0xRRGGBB, channels 0 or 255 only, so every depth holds them exactly
};

const Box kPattern[] = {
    {10, 10, 100, 50, 0xff0000}, {120, 10, 30, 30, 0x00ff00}, {10, 70, 64, 64, 0x0000ff},
    {80, 70, 1, 40, 0xffffff},   {90, 70, 40, 1, 0xffff00},   {0, 0, 1, 1, 0xff00ff},
};

// Another client of the display, as a program whose window changes would be.
class Painter {
 public:
  Painter() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    gc_ = XCreateGC(d_, root_, 0, nullptr);
    visual_ = DefaultVisual(d_, DefaultScreen(d_));
    width_ = DisplayWidth(d_, DefaultScreen(d_));
    height_ = DisplayHeight(d_, DefaultScreen(d_));
  }
  ~Painter() {
    if (!d_) return;
    XFreeGC(d_, gc_);
    XCloseDisplay(d_);
  }
  bool Ok() const { return d_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Display* display() const { return d_; }

  unsigned long Pixel(uint32_t rgb) const {
    auto channel = [](unsigned long mask, uint32_t level) {
      const unsigned long max = mask >> std::countr_zero(mask);
      return ((level * max + 127) / 255) << std::countr_zero(mask);
    };
    return channel(visual_->red_mask, (rgb >> 16) & 0xff) | channel(visual_->green_mask, (rgb >> 8) & 0xff) |
           channel(visual_->blue_mask, rgb & 0xff);
  }
  void Fill(Drawable target, int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(d_, gc_, Pixel(rgb));
    XFillRectangle(d_, target, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  void Fill(int x, int y, int w, int h, uint32_t rgb) { Fill(root_, x, y, w, h, rgb); }
  // Returns once the server has done everything asked so far.
  void Sync() { XSync(d_, False); }
  void DrawPattern() {
    Fill(0, 0, width_, height_, 0x000000);
    for (const auto& b : kPattern) Fill(b.x, b.y, b.w, b.h, b.colour);
    Sync();
  }

 private:
  Display* d_;
  Window root_ = 0;
  GC gc_ = nullptr;
  Visual* visual_ = nullptr;
  int width_ = 0, height_ = 0;
};

uint32_t Expected(int x, int y) {
  uint32_t c = 0;
  for (const auto& b : kPattern)
    if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) c = b.colour;
  return 0xff000000u | c;
}

void ExpectPattern(const TScreenImage& image, int left, int top) {
  int wrong = 0;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      if (image.At(x, y) != Expected(left + x, top + y) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << left + x << "," << top + y << ": " << std::hex << image.At(x, y) << " not "
                      << Expected(left + x, top + y);
  EXPECT_EQ(wrong, 0);
}

class ScreenCapture : public ::testing::TestWithParam<bool> {};

TEST_P(ScreenCapture, ReadsThePatternDrawnOnTheRootWindow) {
  Painter painter;
  ASSERT_TRUE(painter.Ok()) << "no X display";
  painter.DrawPattern();
  TScreenCapture capture(nullptr, GetParam());
  ASSERT_TRUE(capture.Available());
  EXPECT_EQ(capture.UsesSharedMemory(), GetParam()) << "Xvfb offers MIT-SHM";
  ASSERT_EQ(capture.Width(), painter.Width());
  ASSERT_EQ(capture.Height(), painter.Height());

  TScreenImage image;
  ASSERT_TRUE(capture.CaptureScreen(image));
  ASSERT_EQ(image.Width, painter.Width());
  ASSERT_EQ(image.Height, painter.Height());
  ExpectPattern(image, 0, 0);

  // Parts of the screen, one straddling the edges of several boxes, one a single row.
  struct Part {
    int left, top, w, h;
  };
  for (const Part p : {Part{75, 5, 70, 80}, Part{0, 90, 200, 1}, Part{79, 70, 3, 3}}) {
    ASSERT_TRUE(capture.Capture(p.left, p.top, p.w, p.h, image));
    ASSERT_EQ(image.Width, p.w);
    ASSERT_EQ(image.Height, p.h);
    ExpectPattern(image, p.left, p.top);
  }

  // Clipped to the screen; nothing of it on the screen leaves the image as it was.
  ASSERT_TRUE(capture.Capture(-5, -5, 20, 20, image));
  EXPECT_EQ(image.Width, 15);
  EXPECT_EQ(image.Height, 15);
  ExpectPattern(image, 0, 0);
  ASSERT_TRUE(capture.Capture(painter.Width() - 4, painter.Height() - 2, 100, 100, image));
  EXPECT_EQ(image.Width, 4);
  EXPECT_EQ(image.Height, 2);
  const auto before = image.Pixels;
  EXPECT_FALSE(capture.Capture(painter.Width(), 0, 10, 10, image));
  EXPECT_FALSE(capture.Capture(-20, -20, 20, 20, image));
  EXPECT_FALSE(capture.Capture(0, 0, 0, 10, image));
  EXPECT_EQ(image.Pixels, before);

  // The screen changes between two reads of the same connection.
  painter.Fill(10, 10, 100, 50, 0x00ffff);
  painter.Sync();
  ASSERT_TRUE(capture.Capture(10, 10, 100, 50, image));
  EXPECT_EQ(image.At(0, 0), 0xff00ffffu);
  EXPECT_EQ(image.At(99, 49), 0xff00ffffu);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryOrNot, ScreenCapture, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

TEST(ScreenCapture, CursorPosition) {
  Painter painter;
  ASSERT_TRUE(painter.Ok());
  TScreenCapture capture;
  XWarpPointer(painter.display(), None, DefaultRootWindow(painter.display()), 0, 0, 0, 0, 123, 45);
  painter.Sync();
  EXPECT_EQ(capture.CursorPosition(), std::make_pair(123, 45));
}

// What a sharer shares: the primary monitor, clipped to the root; the whole root without one.
TEST(ScreenCapture, PrimaryMonitorIsTheSharedArea) {
  const struct {
    const char* what;
    std::vector<TMonitorArea> monitors;
    TScreenArea want;
  } cases[] = {
      {"no RandR", {}, {0, 0, 3840, 1080}},
      {"primary on the right", {{{0, 0, 1920, 1080}, false}, {{1920, 0, 1920, 1080}, true}}, {1920, 0, 1920, 1080}},
      {"none marked primary", {{{1920, 0, 1920, 1080}, false}, {{0, 0, 1920, 1080}, false}}, {1920, 0, 1920, 1080}},
      {"reaching past the root", {{{3000, -10, 1920, 1080}, true}}, {3000, 0, 840, 1070}},
      {"off the root", {{{5000, 0, 800, 600}, true}}, {0, 0, 3840, 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TScreenArea got = PrimaryScreenArea(c.monitors, 3840, 1080);
    EXPECT_EQ(std::tie(got.Left, got.Top, got.Width, got.Height),
              std::tie(c.want.Left, c.want.Top, c.want.Width, c.want.Height));
  }
  // Xvfb's one monitor is the whole screen, whose size stays as it is.
  TScreenCapture capture;
  ASSERT_TRUE(capture.Available());
  EXPECT_EQ(capture.PrimaryArea(), (TScreenArea{0, 0, capture.Width(), capture.Height()}));
  EXPECT_FALSE(capture.Refresh());
}

TEST(ScreenCapture, WithoutADisplayNothingIsAvailable) {
  TScreenCapture capture(":4711");
  EXPECT_FALSE(capture.Available());
  TScreenImage image;
  EXPECT_FALSE(capture.CaptureScreen(image));
  EXPECT_FALSE(capture.CursorPosition());
  TScreenDamage damage(capture);
  EXPECT_FALSE(damage.Available());
  EXPECT_EQ(damage.Read(0, [](int, int, int, int) {}), 0);
}

// Reads damage until the rectangles reported cover the box. Each read waits on the display's
// connection for the event; the deadline only ends a test that would otherwise hang.
bool WaitForDamageCovering(TScreenDamage& damage, const Box& box) {
  std::vector<char> covered(static_cast<size_t>(box.w * box.h), 0);
  size_t missing = covered.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (missing > 0 && std::chrono::steady_clock::now() < deadline) {
    damage.Read(1000, [&](int l, int t, int r, int b) {
      for (int y = std::max(t, box.y); y < std::min(b, box.y + box.h); ++y)
        for (int x = std::max(l, box.x); x < std::min(r, box.x + box.w); ++x) {
          char& cell = covered[static_cast<size_t>((y - box.y) * box.w + (x - box.x))];
          if (!cell) {
            cell = 1;
            --missing;
          }
        }
    });
  }
  return missing == 0;
}

TEST(ScreenDamage, ReportsRectanglesDrawnOnTheScreenAndInWindows) {
  Painter painter;
  ASSERT_TRUE(painter.Ok());
  painter.DrawPattern();
  TScreenCapture capture;
  TScreenDamage damage(capture);
  ASSERT_TRUE(damage.Available());
  EXPECT_GE(damage.FileDescriptor(), 0);
  // Whatever was damaged before: after a round trip on the capture's connection its events
  // are all queued.
  auto drain = [&] {
    XSync(static_cast<Display*>(capture.NativeDisplay()), False);
    while (damage.Read(0, [](int, int, int, int) {}) > 0) {
    }
  };
  drain();

  const Box drawn{200, 150, 40, 30, 0xff0000};
  painter.Fill(drawn.x, drawn.y, drawn.w, drawn.h, drawn.colour);
  painter.Sync();
  ASSERT_TRUE(WaitForDamageCovering(damage, drawn));
  // The change is there to be read.
  TScreenImage image;
  ASSERT_TRUE(capture.Capture(drawn.x, drawn.y, drawn.w, drawn.h, image));
  EXPECT_EQ(image.At(0, 0), 0xffff0000u);
  EXPECT_EQ(image.At(drawn.w - 1, drawn.h - 1), 0xffff0000u);

  // A program's window, mapped and drawn in, is damage in screen coordinates.
  Display* d = painter.display();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 40, 80, 60, 0, 0, painter.Pixel(0x000000));
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  XEvent event;
  XWindowEvent(d, w, ExposureMask, &event);  // waits until it is on the screen
  drain();  // the mapping's own damage
  painter.Fill(w, 10, 20, 30, 25, 0x00ff00);
  painter.Sync();
  ASSERT_TRUE(WaitForDamageCovering(damage, Box{310, 60, 30, 25, 0}));
  ASSERT_TRUE(capture.Capture(310, 60, 30, 25, image));
  EXPECT_EQ(image.At(15, 12), 0xff00ff00u);
  XDestroyWindow(d, w);
  painter.Sync();
}

// A pointer moved by a device (XTest here) wakes a reader of the damage's descriptor and is
// kept for TakePointerMoved; where the pointer went is read once it moved.
TEST(ScreenDamage, ReportsPointerMotion) {
  Painter painter;
  ASSERT_TRUE(painter.Ok());
  TScreenCapture capture;
  TScreenDamage damage(capture);
  ASSERT_TRUE(damage.ReportsPointerMotion());
  XSync(static_cast<Display*>(capture.NativeDisplay()), False);
  damage.Read(0, [](int, int, int, int) {});
  damage.TakePointerMoved();  // whatever moved before

  XTestFakeMotionEvent(painter.display(), -1, 210, 95, CurrentTime);
  painter.Sync();
  bool moved = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!moved && std::chrono::steady_clock::now() < deadline) {
    damage.Read(1000, [](int, int, int, int) {});
    moved = damage.TakePointerMoved();
  }
  ASSERT_TRUE(moved);
  EXPECT_FALSE(damage.TakePointerMoved());
  EXPECT_EQ(capture.CursorPosition(), std::make_pair(210, 95));
}

}  // namespace
