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
  // Pass is one delivery pass; NextDueMs the time until the next reminder not yet due falls due
  // (nothing when none is pending). The thread runs a pass at once, then sleeps until the next
  // reminder falls due or one is added: an idle server is not woken.
  TReminderThread(std::function<void()> Pass, std::function<std::optional<int64_t>()> NextDueMs);
  ~TReminderThread() { Stop(); }
  TReminderThread(const TReminderThread&) = delete;
  TReminderThread& operator=(const TReminderThread&) = delete;

  // Nothing happens when it runs already / is not running.
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // A reminder was added. One already due is handed out by the next regular pass, PeriodMs
  // after the last one; a later one is waited for.
  void Wake(bool AlreadyDue);

  // 60000 ms unless VYK_REMINDER_PERIOD_MS says otherwise.
  int PeriodMs = 60000;
  // The longest sleep for a pending reminder, so that a change of the wall clock delays it by
  // no more.
  static constexpr int MaxSleepMs = 3600000;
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
  bool addedDue_ = false;
};
