/*
 * Opens a connection of its own to the X display and checks once for the screen-saver extension.
 * IdleMilliseconds asks that extension for the idle time of the default root window, while
 * PointerPosition needs only the display.
 */
#include "client/media/uIdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {
// The header keeps the display as void*; this casts it back for Xlib calls.
Display* D(void* p) { return static_cast<Display*>(p); }
}  // namespace

TInputIdleQuery::TInputIdleQuery() {
  display_ = XOpenDisplay(nullptr);
  // Without a display, available_ stays false and both queries return nothing.
  if (!display_) return;
  int event = 0, error = 0;
  available_ = XScreenSaverQueryExtension(D(display_), &event, &error) != 0;
}

TInputIdleQuery::~TInputIdleQuery() {
  if (display_) XCloseDisplay(D(display_));
}

std::optional<uint64_t> TInputIdleQuery::IdleMilliseconds() const {
  if (!available_) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<uint64_t> idle;
  // If the query fails, idle stays empty; the info is freed either way.
  if (XScreenSaverQueryInfo(D(display_), DefaultRootWindow(D(display_)), info)) idle = info->idle;
  XFree(info);
  return idle;
}

std::optional<std::pair<int, int>> TInputIdleQuery::PointerPosition() const {
  if (!display_) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // XQueryPointer returns false when the pointer is on another screen.
  if (!XQueryPointer(D(display_), DefaultRootWindow(D(display_)), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return std::make_pair(rx, ry);
}
