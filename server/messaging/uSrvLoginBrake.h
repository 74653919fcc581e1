// The brake on password guessing at the messenger's login, and the timer that sends the
// answers it holds back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

// After each failed login of one user name from one address, that pair's next attempt is not
// checked until a growing wait has passed (1 s, 2 s, 4 s ... at most 30 s, the rule of the web
// administration's sign-in), and the failure is answered only when its wait ends, so a guesser
// learns nothing faster by asking on many connections. Other user names, and the same name
// from other addresses, are not slowed. A success clears the pair; a pair quiet for 15 minutes
// starts afresh.
class TLoginBrake {
 public:
  using Clock = std::chrono::steady_clock;

  static std::chrono::milliseconds DelayAfter(int failures);
  // When the pair's wait ends: at or before Now, the attempt is checked.
  Clock::time_point WaitEnd(const std::string& Address, std::string_view UserName, Clock::time_point Now);
  // A checked attempt failed: the end of the new wait, when its answer goes out.
  Clock::time_point Failed(const std::string& Address, std::string_view UserName, Clock::time_point Now);
  void Succeeded(const std::string& Address, std::string_view UserName);
  size_t Size();

  // Pairs kept at most; past it, those quiet for long go first, then single failures.
  static constexpr size_t MaxEntries = 100000;

 private:
  struct TEntry {
    int Failures = 0;
    Clock::time_point Until;
  };
  static std::string Key(const std::string& Address, std::string_view UserName);
  void Prune(Clock::time_point Now);

  std::mutex lock_;
  std::unordered_map<std::string, TEntry> entries_;
};

// Runs tasks at their due time, in order, on one thread that sleeps while none is due (started
// with the first task). A task must be short: it holds up those due after it.
class TDeferredTasks {
 public:
  using Clock = std::chrono::steady_clock;
  TDeferredTasks() = default;
  ~TDeferredTasks() { Stop(); }
  TDeferredTasks(const TDeferredTasks&) = delete;
  TDeferredTasks& operator=(const TDeferredTasks&) = delete;

  void Post(Clock::time_point Due, std::function<void()> Task);
  // Drops the tasks not run yet and ends the thread (after the task running now); a later
  // Post starts it again.
  void Stop();

 private:
  void Run(uint64_t Run);

  std::mutex lock_;
  std::condition_variable wake_;
  uint64_t run_ = 0;  // a thread of an earlier run ends when it sees the number change
  std::multimap<Clock::time_point, std::function<void()>> tasks_;  // equal times keep their order
  std::thread thread_;
};
