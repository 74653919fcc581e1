// Reads the screen of an X display: the root window through MIT-SHM when the server offers it
// (one shared segment the size of the screen), else through XGetImage; and the changed
// regions of the screen through the DAMAGE extension, and pointer motion through XInput2, so
// that a sharer learns of changes without reading the screen or the pointer again and again.
//
// Each object uses its own Display connection and must stay on one thread (the capture thread
// of a sharing session, or the one taking a screenshot); TScreenDamage uses the connection of
// its TScreenCapture, on the same thread, and must go before it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/media/uScreenImage.h"

// A rectangle of the root window: what a monitor shows.
struct TScreenArea {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TScreenArea&) const = default;
};
struct TMonitorArea {
  TScreenArea Area;
  bool Primary = false;
};
// The area of the primary monitor among Monitors (the first when none is marked primary),
// clipped to the root window; the whole root when there are none or none lies on it.
TScreenArea PrimaryScreenArea(const std::vector<TMonitorArea>& monitors, int rootWidth, int rootHeight);

class TScreenCapture {
 public:
  // Opens a connection to displayName ($DISPLAY when null). useSharedMemory false reads with
  // XGetImage only.
  explicit TScreenCapture(const char* displayName = nullptr, bool useSharedMemory = true);
  ~TScreenCapture();
  TScreenCapture(const TScreenCapture&) = delete;
  TScreenCapture& operator=(const TScreenCapture&) = delete;

  // False without a display (then nothing else does anything).
  bool Available() const { return display_ != nullptr; }
  bool UsesSharedMemory() const { return shm_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Copies the screen's rectangle (left, top, width, height), clipped to the screen, into
  // Image, whose size becomes the clipped rectangle's. False, with Image unchanged, when no
  // part of it is on the screen or the server refuses.
  bool Capture(int left, int top, int width, int height, TScreenImage& image);
  bool CaptureScreen(TScreenImage& image) { return Capture(0, 0, width_, height_, image); }

  // The pointer's position on the screen; nothing when it cannot be read.
  std::optional<std::pair<int, int>> CursorPosition();

  // The primary monitor's area (RandR's primary monitor; the whole root without RandR).
  TScreenArea PrimaryArea();
  // Reads the root window's size again; true when it changed (the shared segment is then
  // made anew for the new size).
  bool Refresh();

  // The Display* of this connection.
  void* NativeDisplay() const { return display_; }

 private:
  struct TShm;
  bool AttachSharedMemory();
  void DetachSharedMemory();

  void* display_ = nullptr;  // Display*
  unsigned long root_ = 0;   // Window
  int width_ = 0;
  int height_ = 0;
  bool useSharedMemory_ = true;
  TShm* shm_ = nullptr;
};

class TScreenDamage {
 public:
  // Watches the root window of the capture's display for changes, and the pointers of the
  // display for motion where it has XInput2.
  explicit TScreenDamage(TScreenCapture& screen);
  ~TScreenDamage();
  TScreenDamage(const TScreenDamage&) = delete;
  TScreenDamage& operator=(const TScreenDamage&) = delete;

  // False when the display lacks DAMAGE or XFIXES.
  bool Available() const { return damage_ != 0; }
  // The connection's descriptor: readable when events may have come (for poll() beside a
  // socket); -1 without a display.
  int FileDescriptor() const;

  using TSink = std::function<void(int left, int top, int right, int bottom)>;
  // Waits up to timeoutMs (0: not at all; negative: for ever) for damage, then hands every
  // changed rectangle gathered since the last call to Sink (Right and Bottom outside it).
  // Returns how many it handed over. Pointer motion among the events is kept for
  // TakePointerMoved; motion alone ends the wait too.
  int Read(int timeoutMs, const TSink& sink);

  // True when pointer motion is reported (Available() and the display has XInput2).
  bool ReportsPointerMotion() const { return damage_ != 0 && xiOpcode_ >= 0; }
  // Whether Read saw pointer motion since the last call. Motion by a device (or by XTest) is
  // reported; a program that warps the pointer is not.
  bool TakePointerMoved() { return std::exchange(moved_, false); }
  // Whether Read saw the screen change its size or its monitors (RandR) since the last call.
  bool TakeScreenChanged() { return std::exchange(screenChanged_, false); }
  // True when Read took events off the connection that are not handed over yet: its descriptor
  // no longer shows them, so the caller reads again before it waits on the descriptor.
  bool EventsWaiting() const { return damaged_ || moved_ || screenChanged_; }

 private:
  void TakeEvents();

  void* display_ = nullptr;  // Display*
  unsigned long damage_ = 0;  // Damage
  int eventBase_ = 0;
  int xiOpcode_ = -1;  // XInputExtension's major opcode; -1 when motion is not watched
  int randrEventBase_ = -1;  // -1 when size changes are not watched
  bool damaged_ = false;
  bool moved_ = false;
  bool screenChanged_ = false;
};
