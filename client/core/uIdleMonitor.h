// The idle monitor: switches the user to Away after a time without input and back to
// Available on the next input, but only when the client itself set Away. The main window
// drives it from two timers (IdleTick every 100 ms, AwayTick every 1000 ms); the clock, the
// input queries, the own status and the status request come in as functions, so that tests
// run it on an injected clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class TIdleMonitor {
 public:
  static constexpr uint64_t IdleInterval = 100;   // ms, IdleTick period
  static constexpr uint64_t AwayInterval = 1000;  // ms, AwayTick period

  struct TEnvironment {
    // Milliseconds of a monotonic tick counter.
    std::function<uint64_t()> Tick;
    // Milliseconds since the last keyboard or mouse input, from the system; nothing when the
    // system offers no such query (the monitor then polls the cursor).
    std::function<std::optional<uint64_t>()> InputIdle;
    std::function<std::pair<int, int>()> CursorPos;
    // The own status word as the server last echoed it ("AVAILABLE", "AWAY", ...).
    std::function<std::string()> OwnStatus;
    // Sends a status request; false when there is no connection.
    std::function<bool(std::string_view status, std::string_view message)> SendStatus;
  };

  explicit TIdleMonitor(TEnvironment env) : env_(std::move(env)) {}

  // Starts watching; the away timer runs only when SetAutoAway is on. Does nothing when
  // already running.
  void Start(bool setAutoAway);
  void Stop();
  bool Active() const { return active_; }
  bool AwayTimerEnabled() const { return active_ && awayTimer_; }
  bool UsesInputTime() const { return useInputTime_; }

  // 100 ms tick: input since the last tick counts as activity.
  void IdleTick();
  // 1 s tick: Away after AutoAwayMinutes without input (0 or less: at once). An Away already
  // sent is not sent again until the server's echo has arrived or new input came.
  void AwayTick(int64_t autoAwayMinutes);
  // Records input; returns from an automatic Away.
  void NoteUserActivity();
  // The user picked a status by hand: a later input must not undo it.
  void UserChoseStatus() { autoAway_ = false; }

  bool AutoAwayActive() const { return autoAway_; }
  bool AwayPending() const { return awayPending_; }
  uint64_t IdleMinutes() const { return (env_.Tick() - lastInput_) / 60000; }

 private:
  TEnvironment env_;
  bool active_ = false;
  bool awayTimer_ = false;
  bool useInputTime_ = false;
  bool autoAway_ = false;
  bool awayPending_ = false;
  uint64_t lastInput_ = 0;
  std::pair<int, int> lastCursor_{0, 0};
};
