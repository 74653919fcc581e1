/*
 * Implements the idle monitor on top of the injected functions: IdleTick turns observed input into
 * NoteUserActivity, and AwayTick compares the elapsed idle minutes with the limit.
 */
#include "client/core/uIdleMonitor.h"

#include "client/core/uConstants.h"

void TIdleMonitor::Start(bool setAutoAway) {
  if (active_) return;
  // The input-time query is preferred; cursor polling misses keyboard-only input.
  useInputTime_ = env_.InputIdle && env_.InputIdle().has_value();
  if (!useInputTime_ && env_.CursorPos) lastCursor_ = env_.CursorPos();
  lastInput_ = env_.Tick();
  awayPending_ = false;
  active_ = true;
  awayTimer_ = setAutoAway;
}

void TIdleMonitor::Stop() {
  active_ = false;
  awayTimer_ = false;
  awayPending_ = false;
}

void TIdleMonitor::IdleTick() {
  if (!active_) return;
  if (useInputTime_) {
    const std::optional<uint64_t> idle = env_.InputIdle();
    // Idle time up to one tick period means input arrived since the previous tick; a failed query
    // counts as no input.
    if (!idle || *idle > IdleInterval) return;
    NoteUserActivity();
    return;
  }
  if (!env_.CursorPos) return;
  const auto pos = env_.CursorPos();
  if (pos == lastCursor_) return;
  lastCursor_ = pos;
  NoteUserActivity();
}

void TIdleMonitor::NoteUserActivity() {
  lastInput_ = env_.Tick();
  awayPending_ = false;
  if (autoAway_ && env_.OwnStatus() == "AWAY") {
    autoAway_ = false;
    env_.SendStatus("AVAILABLE", msgStatusAvailable);
  }
}

void TIdleMonitor::AwayTick(int64_t autoAwayMinutes) {
  if (!active_ || !awayTimer_) return;
  const bool away = env_.OwnStatus() == "AWAY";
  if (away) awayPending_ = false;
  const auto idleMinutes = static_cast<int64_t>(IdleMinutes());
  // IdleMinutes rounds down: 119999 ms of idleness is 1 minute. A limit of 0 sends Away on the
  // first tick.
  if (idleMinutes < autoAwayMinutes || away || awayPending_) return;
  // autoAway_ is set only when the request went out, so without a connection the next tick tries
  // again.
  if (env_.SendStatus("AWAY", msgStatusAway)) {
    autoAway_ = true;
    awayPending_ = true;
  }
}
