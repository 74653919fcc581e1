/*
 * Drives TIdleMonitor on a clock the test moves by hand, feeding it idle time, cursor position,
 * current status and send results through the callbacks given at construction, and records every
 * status it sends. Advance stands in for the main window's two timers: it steps time in
 * IdleInterval units, calling IdleTick on each step and AwayTick whenever the clock lands on a
 * multiple of AwayInterval. The tests cover going Away after the configured minutes, an Away that
 * stays pending until the status callback shows it, return to Available on input, a hand-chosen
 * Away that input leaves alone, retry after a failed send, and cursor polling when idle time
 * cannot be queried.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/uIdleMonitor.h"

namespace {

// The monitor on a clock the test moves by hand; "input" sets the last-input time.
struct Fixture : ::testing::Test {
  uint64_t now = 1000000;
  uint64_t lastInput = now - 1000;  // no input since the monitor started
  bool inputQuery = true;
  std::pair<int, int> cursor{10, 10};
  std::string status = "AVAILABLE";
  bool connected = true;
  std::vector<std::pair<std::string, std::string>> sent;

  TIdleMonitor monitor{{
      [this] { return now; },
      [this]() -> std::optional<uint64_t> {
        // Returning no value is what makes the monitor fall back to polling the cursor, as the
        // last test checks through UsesInputTime.
        if (!inputQuery) return std::nullopt;
        return now - lastInput;
      },
      [this] { return cursor; },
      [this] { return status; },
      [this](std::string_view s, std::string_view m) {
        // A false return stands for a send with no connection; the monitor must then leave
        // auto-away unset and send again on a later tick.
        if (!connected) return false;
        sent.emplace_back(s, m);
        return true;
      },
  }};

  // Moves the clock, running both timers as the main window does.
  void Advance(uint64_t ms, int64_t minutes) {
    // The loop runs in whole IdleInterval steps, so ms is rounded up to the next multiple of it.
    // AwayTick fires only on the absolute clock, not on the time advanced.
    for (uint64_t t = 0; t < ms; t += TIdleMonitor::IdleInterval) {
      now += TIdleMonitor::IdleInterval;
      monitor.IdleTick();
      if (now % TIdleMonitor::AwayInterval == 0) monitor.AwayTick(minutes);
    }
  }
  void Input() {
    lastInput = now;
    // One idle step is enough for IdleTick to see the idle time drop to zero.
    Advance(TIdleMonitor::IdleInterval, 10);
  }
  using Sent = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(Fixture, AwayAfterTheConfiguredMinutesAndBackOnInput) {
  monitor.Start(true);
  ASSERT_TRUE(monitor.UsesInputTime());
  // Idle time starts at 1000 ms, so after this it is exactly 600000 ms (10 minutes) and nothing is
  // sent yet; the next second crosses the limit.
  Advance(10 * 60000 - 1000, 10);
  EXPECT_TRUE(sent.empty());
  Advance(1000, 10);
  ASSERT_EQ(sent, (Sent{{"AWAY", "Away from computer"}}));
  // Until the server's echo arrives the Away is pending and not sent again.
  Advance(5000, 10);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(monitor.AwayPending());
  status = "AWAY";
  Advance(5000, 10);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(monitor.AwayPending());
  // Input after an auto-away sends Available with the fixed message and ends the auto-away.
  Input();
  EXPECT_EQ(sent, (Sent{{"AWAY", "Away from computer"}, {"AVAILABLE", "I am available"}}));
  EXPECT_FALSE(monitor.AutoAwayActive());
}

TEST_F(Fixture, BusyGoesAwayAndComesBackAvailable) {
  // Busy is not restored after an auto-away: input sends Available.
  status = "BUSY";
  monitor.Start(true);
  Advance(2 * 60000, 2);
  ASSERT_EQ(sent.size(), 1u);
  status = "AWAY";
  Input();
  EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"AVAILABLE", "I am available"}));
}

TEST_F(Fixture, AwayChosenByHandStaysOnInput) {
  monitor.Start(true);
  Advance(10 * 60000, 10);
  ASSERT_EQ(sent.size(), 1u);
  status = "AWAY";
  // Choosing a status by hand ends the auto-away, so the input below sends nothing and the monitor
  // stays quiet while Away.
  monitor.UserChoseStatus();  // the user picks Away from the menu
  Input();
  EXPECT_EQ(sent.size(), 1u);
  status = "AWAY";
  Advance(20 * 60000, 10);
  EXPECT_EQ(sent.size(), 1u);  // already Away: nothing more
}

TEST_F(Fixture, ZeroMinutesSendsAwayOnTheFirstTick) {
  monitor.Start(true);
  // With zero minutes any idle time is enough, so the first AwayTick sends Away.
  Advance(1000, 0);
  EXPECT_EQ(sent, (Sent{{"AWAY", "Away from computer"}}));
}

TEST_F(Fixture, NoConnectionSetsNoAutoAwayAndTriesAgain) {
  // Sends fail for the first minute, so no auto-away is recorded; the first tick after the
  // connection returns sends it.
  connected = false;
  monitor.Start(true);
  Advance(60000, 1);
  EXPECT_FALSE(monitor.AutoAwayActive());
  connected = true;
  Advance(1000, 1);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(monitor.AutoAwayActive());
}

TEST_F(Fixture, WithoutAutoAwayOnlyInputIsWatched) {
  monitor.Start(false);
  EXPECT_FALSE(monitor.AwayTimerEnabled());
  Advance(30 * 60000, 1);
  EXPECT_TRUE(sent.empty());
  monitor.Stop();
  EXPECT_FALSE(monitor.Active());
}

TEST_F(Fixture, CursorPollingCountsOnlyPointerMoves) {
  // Without the idle-time query only pointer moves count: the key press at lastInput is missed,
  // but moving the cursor from (10,10) to (11,10) brings Available.
  inputQuery = false;
  monitor.Start(true);
  ASSERT_FALSE(monitor.UsesInputTime());
  Advance(5 * 60000, 5);
  ASSERT_EQ(sent.size(), 1u);
  status = "AWAY";
  lastInput = now;  // a key press: invisible without the input-time query
  Advance(1000, 5);
  EXPECT_EQ(sent.size(), 1u);
  cursor = {11, 10};
  Advance(100, 5);
  EXPECT_EQ(sent.back().first, "AVAILABLE");
}

}  // namespace
