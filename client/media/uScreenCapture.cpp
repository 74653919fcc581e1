#include "client/media/uScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

// X errors arrive through one process-wide handler, which by default ends the program. A trap
// on the calling thread catches the errors of its display's requests until it is left; every
// other error goes on to the handler that was there before.
struct ErrorTrap;
thread_local ErrorTrap* tlsTrap = nullptr;
XErrorHandler previousHandler = nullptr;
std::once_flag handlerOnce;

struct ErrorTrap {
  Display* display;
  int error = 0;
  bool synced = false;
  ErrorTrap* outer;

  static int Handler(Display* d, XErrorEvent* e) {
    for (ErrorTrap* t = tlsTrap; t; t = t->outer)
      if (t->display == d) {
        if (t->error == 0) t->error = e->error_code;
        return 0;
      }
    return previousHandler ? previousHandler(d, e) : 0;
  }

  explicit ErrorTrap(Display* d) : display(d), outer(tlsTrap) {
    std::call_once(handlerOnce, [] { previousHandler = XSetErrorHandler(Handler); });
    tlsTrap = this;
  }
  // Leaving it waits for the server's answer to what came after the last Failed(), so that
  // an error of a request in the trap never reaches the handler after it.
  ~ErrorTrap() {
    if (!synced) XSync(display, False);
    tlsTrap = outer;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to have answered every request so far. No request may follow it
  // inside the trap.
  bool Failed() {
    XSync(display, False);
    synced = true;
    return error != 0;
  }
};

struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  uint32_t To8(unsigned long pixel) const {
    const unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint32_t>(v >> (bits - 8));
    return static_cast<uint32_t>(v * 255 / ((1ul << bits) - 1));
  }
};

// Copies an image as the server delivered it into 0xffRRGGBB pixels.
bool Convert(XImage* img, TScreenImage& out) {
  if (!img->red_mask || !img->green_mask || !img->blue_mask) return false;  // not a true-colour visual
  // Nothing fails from here on, so the caller's image takes the pixels in place, its storage
  // reused from capture to capture; both loops below write every pixel.
  out.Reshape(img->width, img->height);
  const bool native = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
                      img->green_mask == 0xff00 && img->blue_mask == 0xff &&
                      std::endian::native == std::endian::little;
  if (native) {
    for (int y = 0; y < img->height; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      uint32_t* dst = out.Row(y);
      for (int x = 0; x < img->width; ++x) dst[x] = src[x] | 0xff000000u;
    }
  } else {
    const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    for (int y = 0; y < img->height; ++y) {
      uint32_t* dst = out.Row(y);
      for (int x = 0; x < img->width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        dst[x] = 0xff000000u | (r.To8(p) << 16) | (g.To8(p) << 8) | b.To8(p);
      }
    }
  }
  return true;
}

}  // namespace

TScreenArea PrimaryScreenArea(const std::vector<TMonitorArea>& monitors, int rootWidth, int rootHeight) {
  const TScreenArea root{0, 0, std::max(rootWidth, 0), std::max(rootHeight, 0)};
  const TMonitorArea* chosen = nullptr;
  for (const TMonitorArea& m : monitors)
    if (m.Primary) {
      chosen = &m;
      break;
    }
  if (!chosen && !monitors.empty()) chosen = &monitors.front();
  if (!chosen) return root;
  const TScreenArea& a = chosen->Area;
  const int64_t l = std::max<int64_t>(a.Left, 0), t = std::max<int64_t>(a.Top, 0);
  const int64_t r = std::min<int64_t>(int64_t{a.Left} + a.Width, root.Width);
  const int64_t b = std::min<int64_t>(int64_t{a.Top} + a.Height, root.Height);
  if (l >= r || t >= b) return root;
  return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t)};
}

struct TScreenCapture::TShm {
  XShmSegmentInfo info{};
};

TScreenCapture::TScreenCapture(const char* displayName, bool useSharedMemory) {
  Display* d = XOpenDisplay(displayName);
  if (!d) return;
  display_ = d;
  root_ = DefaultRootWindow(d);
  width_ = DisplayWidth(d, DefaultScreen(d));
  height_ = DisplayHeight(d, DefaultScreen(d));
  useSharedMemory_ = useSharedMemory;
  if (useSharedMemory) AttachSharedMemory();
}

TScreenArea TScreenCapture::PrimaryArea() {
  if (!display_) return {};
  Display* d = D(display_);
  std::vector<TMonitorArea> monitors;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Monitors came with RandR 1.5; before it the whole root is shared.
  if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    ErrorTrap trap(d);
    int count = 0;
    if (XRRMonitorInfo* list = XRRGetMonitors(d, root_, True, &count)) {
      for (int i = 0; i < count; ++i)
        monitors.push_back({{list[i].x, list[i].y, list[i].width, list[i].height}, list[i].primary != 0});
      XRRFreeMonitors(list);
    }
    if (trap.Failed()) monitors.clear();
  }
  return PrimaryScreenArea(monitors, width_, height_);
}

bool TScreenCapture::Refresh() {
  if (!display_) return false;
  Display* d = D(display_);
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  bool read;
  {
    ErrorTrap trap(d);
    read = XGetGeometry(d, root_, &root, &x, &y, &w, &h, &border, &depth) && !trap.Failed();
  }
  if (!read || (static_cast<int>(w) == width_ && static_cast<int>(h) == height_)) return false;
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  // The segment was made for the old size: a larger screen would not fit it.
  DetachSharedMemory();
  if (useSharedMemory_) AttachSharedMemory();
  return true;
}

TScreenCapture::~TScreenCapture() {
  if (!display_) return;
  DetachSharedMemory();
  XCloseDisplay(D(display_));
}

bool TScreenCapture::AttachSharedMemory() {
  Display* d = D(display_);
  if (!XShmQueryExtension(d)) return false;
  auto shm = std::make_unique<TShm>();
  const int screen = DefaultScreen(d);
  // An image of the whole screen tells how large the segment must be.
  XImage* probe = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &shm->info,
                                  width_, height_);
  if (!probe) return false;
  const size_t size = static_cast<size_t>(probe->bytes_per_line) * probe->height;
  XDestroyImage(probe);
  shm->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shm->info.shmid < 0) return false;
  shm->info.shmaddr = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
  if (shm->info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(shm->info.shmid, IPC_RMID, nullptr);
    return false;
  }
  shm->info.readOnly = False;
  bool failed;
  {
    ErrorTrap trap(d);
    failed = !XShmAttach(d, &shm->info) || trap.Failed();  // a remote server cannot attach
  }
  // Marked for removal now: the segment goes when both sides have detached, even after a crash.
  shmctl(shm->info.shmid, IPC_RMID, nullptr);
  if (failed) {
    shmdt(shm->info.shmaddr);
    return false;
  }
  shm_ = shm.release();
  return true;
}

void TScreenCapture::DetachSharedMemory() {
  if (!shm_) return;
  {
    ErrorTrap trap(D(display_));
    XShmDetach(D(display_), &shm_->info);
  }
  shmdt(shm_->info.shmaddr);
  delete shm_;
  shm_ = nullptr;
}

bool TScreenCapture::Capture(int left, int top, int width, int height, TScreenImage& image) {
  if (!display_ || width <= 0 || height <= 0) return false;
  const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  const int64_t r = std::min<int64_t>(int64_t{left} + width, width_);
  const int64_t b = std::min<int64_t>(int64_t{top} + height, height_);
  if (l >= r || t >= b) return false;
  const int cl = static_cast<int>(l), ct = static_cast<int>(t);
  const int cw = static_cast<int>(r - l), ch = static_cast<int>(b - t);
  Display* d = D(display_);
  const int screen = DefaultScreen(d);
  ErrorTrap trap(d);
  if (shm_) {
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, shm_->info.shmaddr,
                                  &shm_->info, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
    if (!img) return false;
    const bool ok = XShmGetImage(d, root_, img, cl, ct, AllPlanes) && !trap.Failed() && Convert(img, image);
    img->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(img);
    return ok;
  }
  XImage* img = XGetImage(d, root_, cl, ct, static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes, ZPixmap);
  const bool ok = img && !trap.Failed() && Convert(img, image);
  if (img) XDestroyImage(img);
  return ok;
}

std::optional<std::pair<int, int>> TScreenCapture::CursorPosition() {
  if (!display_) return std::nullopt;
  Display* d = D(display_);
  ErrorTrap trap(d);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False when the pointer is on another screen. Its reply comes after the answers to every
  // request before it, so no further round trip is needed: the cursor is read every turn.
  const bool onScreen = XQueryPointer(d, root_, &root, &child, &rx, &ry, &wx, &wy, &mask);
  trap.synced = true;
  if (!onScreen || trap.error) return std::nullopt;
  return std::make_pair(rx, ry);
}

// ---- TScreenDamage ----

TScreenDamage::TScreenDamage(TScreenCapture& screen) : display_(screen.NativeDisplay()) {
  if (!display_) return;
  Display* d = D(display_);
  int errorBase = 0, major = 0, minor = 0, fixesEvent = 0, fixesError = 0;
  if (!XDamageQueryExtension(d, &eventBase_, &errorBase) || !XDamageQueryVersion(d, &major, &minor)) return;
  if (!XFixesQueryExtension(d, &fixesEvent, &fixesError) || !XFixesQueryVersion(d, &major, &minor)) return;
  {
    ErrorTrap trap(d);
    // One event whenever the damage goes from none to some; Read() takes all of it at once, so
    // a burst of drawing costs one event, not one per rectangle.
    const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
    if (trap.Failed()) return;
    damage_ = damage;
  }

  // A change of the screen's size or of its monitors (RandR): the sharer re-reads its area.
  int rrEvent = 0, rrError = 0;
  if (XRRQueryExtension(d, &rrEvent, &rrError)) {
    ErrorTrap trap(d);
    XRRSelectInput(d, DefaultRootWindow(d), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    if (!trap.Failed()) randrEventBase_ = rrEvent;
  }

  // Raw motion of every pointer comes to the root window whatever window the pointer is in,
  // and from 2.1 on during grabs too (drags, open menus). Without XInput2 motion is not
  // watched and the caller looks at the pointer itself.
  int opcode = 0, event = 0, error = 0;
  int xiMajor = 2, xiMinor = 1;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(d, &xiMajor, &xiMinor) != Success || xiMajor < 2)
    return;
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  ErrorTrap trap(d);
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  if (!trap.Failed()) xiOpcode_ = opcode;
}

TScreenDamage::~TScreenDamage() {
  if (!damage_) return;
  ErrorTrap trap(D(display_));
  XDamageDestroy(D(display_), damage_);
}

int TScreenDamage::FileDescriptor() const { return display_ ? ConnectionNumber(D(display_)) : -1; }

// Takes every event that has come, without waiting. After it nothing is left in Xlib's queue,
// so the descriptor shows the next event that comes.
void TScreenDamage::TakeEvents() {
  Display* d = D(display_);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == eventBase_ + XDamageNotify) {
      damaged_ = true;
    } else if (randrEventBase_ >= 0 && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                                        event.type == randrEventBase_ + RRNotify)) {
      XRRUpdateConfiguration(&event);
      screenChanged_ = true;
    } else if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
               event.xcookie.evtype == XI_RawMotion) {
      moved_ = true;
    }
  }
}

int TScreenDamage::Read(int timeoutMs, const TSink& sink) {
  if (!damage_) return 0;
  Display* d = D(display_);
  if (!damaged_ && !moved_ && XPending(d) == 0 && timeoutMs != 0) {
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    while (poll(&pfd, 1, timeoutMs) < 0 && errno == EINTR) {
    }
  }
  TakeEvents();
  if (!damaged_) return 0;
  damaged_ = false;
  int count = 0;
  XRectangle* rects = nullptr;
  {
    ErrorTrap trap(d);
    const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
    XDamageSubtract(d, damage_, None, region);
    rects = XFixesFetchRegion(d, region, &count);
    XFixesDestroyRegion(d, region);
  }
  // Events that came during these round trips were queued on the way, where the descriptor
  // does not show them; new damage among them is fetched at the next call (EventsWaiting()).
  TakeEvents();
  if (!rects) return 0;
  for (int i = 0; i < count; ++i)
    sink(rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height);
  XFree(rects);
  return count;
}
