// Time since the last keyboard or mouse input on the X display, from the X11 screen-saver
// extension; and the pointer position for systems without it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

class TInputIdleQuery {
 public:
  // Opens its own connection to $DISPLAY; Available() is false without X or the extension.
  TInputIdleQuery();
  ~TInputIdleQuery();
  TInputIdleQuery(const TInputIdleQuery&) = delete;
  TInputIdleQuery& operator=(const TInputIdleQuery&) = delete;

  bool Available() const { return available_; }
  // Milliseconds since the last input; nothing when the query is not available or fails.
  std::optional<uint64_t> IdleMilliseconds() const;
  // The pointer position on the root window; nothing without X.
  std::optional<std::pair<int, int>> PointerPosition() const;

 private:
  void* display_ = nullptr;  // Display*
  bool available_ = false;
};
