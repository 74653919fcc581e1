// Reminders: the thread that hands out reminders as they fall due to users online, and the
// lock that keeps its deliveries apart from a login's. The handlers and the delivery passes
// are in uSrvReminders.cpp.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TReminderThread {
 public:
  // Pass is one delivery pass; the thread runs it at once and then every PeriodMs.
  explicit TReminderThread(std::function<void()> Pass);
  ~TReminderThread() { Stop(); }
  TReminderThread(const TReminderThread&) = delete;
  TReminderThread& operator=(const TReminderThread&) = delete;

  // Nothing happens when it runs already / is not running.
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // 60000 ms unless VYK_REMINDER_PERIOD_MS says otherwise.
  int PeriodMs = 60000;
  // Serialises the login's and the thread's reminder deliveries, so a reminder that falls due
  // during a login is sent once.
  std::mutex DeliveryLock;

 private:
  void Run();

  std::function<void()> pass_;
  std::thread thread_;
  std::mutex waitLock_;
  std::condition_variable wake_;
  bool stop_ = false;
};
