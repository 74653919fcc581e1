// Reminders: the thread that hands out reminders as they fall due to users online, and the
// lock that keeps its deliveries apart from a login's. The handlers and the delivery passes
// are in uSrvReminders.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class TReminderThread {
 public:
  // Pass is one delivery pass; NextDueMs the time until the next reminder falls due (nothing
  // when none is pending). The thread runs a pass at once, then sleeps until the next reminder
  // is due, one is added (Wake), or MaxSleepMs has passed: an idle server is not woken.
  TReminderThread(std::function<void()> Pass, std::function<std::optional<int64_t>()> NextDueMs);
  ~TReminderThread() { Stop(); }
  TReminderThread(const TReminderThread&) = delete;
  TReminderThread& operator=(const TReminderThread&) = delete;

  // Nothing happens when it runs already / is not running.
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // A reminder was added: the thread looks again at when the next one falls due.
  void Wake();

  // The longest sleep: one hour, so that a change of the wall clock delays a reminder by no
  // more; VYK_REMINDER_PERIOD_MS changes it (tests).
  int MaxSleepMs = 3600000;
  // Serialises the login's and the thread's reminder deliveries, so a reminder that falls due
  // during a login is sent once.
  std::mutex DeliveryLock;

 private:
  void Run();

  std::function<void()> pass_;
  std::function<std::optional<int64_t>()> nextDueMs_;
  std::thread thread_;
  std::mutex waitLock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool woken_ = false;
};
