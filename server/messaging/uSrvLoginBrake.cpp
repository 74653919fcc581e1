/*
 * Tracks failed logins per address and user name and runs timed tasks on one background thread.
 * WaitEnd, Failed and Succeeded read, advance and drop a pair's entry, all under one mutex over
 * one map; Failed prunes the map before it adds an entry. TDeferredTasks keeps tasks in a
 * time-ordered multimap under its own mutex. Post starts the worker thread on demand and wakes it
 * when the new task becomes the earliest; Stop raises the run number, which makes the worker's
 * loop exit.
 */
#include "server/messaging/uSrvLoginBrake.h"

#include <algorithm>

#include "common/uFields.h"

namespace {
constexpr auto ForgetAfter = std::chrono::minutes(15);
}

// ---- TLoginBrake ----

std::chrono::milliseconds TLoginBrake::DelayAfter(int failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  // The shift is capped at 5 so that 1000 << shift stays small: 1 failure waits 1000 ms, 3 wait
  // 4000 ms, 6 or more give 32000 ms, which is cut to 30000.
  const int shift = std::min(failures - 1, 5);
  return std::min(std::chrono::milliseconds(1000LL << shift), std::chrono::milliseconds(30000));
}

std::string TLoginBrake::Key(const std::string& Address, std::string_view UserName) {
  // The newline keeps address and name apart in the key, and lower-casing makes "Bob" and "bob"
  // from one address share one entry.
  return Address + '\n' + LowerText(UserName);
}

TLoginBrake::Clock::time_point TLoginBrake::WaitEnd(const std::string& Address, std::string_view UserName,
                                                     Clock::time_point Now) {
  std::lock_guard lock(lock_);
  const auto it = entries_.find(Key(Address, UserName));
  // A pair with no entry returns Now, so its attempt is checked at once.
  return it == entries_.end() ? Now : it->second.Until;
}

TLoginBrake::Clock::time_point TLoginBrake::Failed(const std::string& Address, std::string_view UserName,
                                                   Clock::time_point Now) {
  std::lock_guard lock(lock_);
  // The map is pruned before an insert so that it stays near MaxEntries.
  if (entries_.size() >= MaxEntries) Prune(Now);
  TEntry& e = entries_[Key(Address, UserName)];
  // An entry whose wait ended more than ForgetAfter ago starts counting again from one failure.
  if (Now - e.Until > ForgetAfter) e.Failures = 0;
  ++e.Failures;
  e.Until = Now + DelayAfter(e.Failures);
  return e.Until;
}

void TLoginBrake::Succeeded(const std::string& Address, std::string_view UserName) {
  std::lock_guard lock(lock_);
  entries_.erase(Key(Address, UserName));
}

size_t TLoginBrake::Size() {
  std::lock_guard lock(lock_);
  return entries_.size();
}

void TLoginBrake::Prune(Clock::time_point Now) {
  // A guesser who makes up user names must not be able to wipe the pair he is really after:
  // pairs with one failure go before those with more.
  std::erase_if(entries_, [&](const auto& e) { return Now - e.second.Until > ForgetAfter; });
  // Second pass: if the quiet entries were not enough, entries with a single failure go too.
  if (entries_.size() >= MaxEntries) std::erase_if(entries_, [](const auto& e) { return e.second.Failures <= 1; });
  // Last resort: when the first two passes leave too many entries, every entry is dropped.
  if (entries_.size() >= MaxEntries) entries_.clear();
}

// ---- TDeferredTasks ----

void TDeferredTasks::Post(Clock::time_point Due, std::function<void()> Task) {
  bool earliest;
  {
    std::lock_guard lock(lock_);
    // The worker is given the current run number, so it ends when a later Stop increments run_.
    if (!thread_.joinable()) thread_ = std::thread(&TDeferredTasks::Run, this, run_);
    // The worker only needs waking when the new task is due before the head it is already sleeping
    // toward.
    earliest = tasks_.empty() || Due < tasks_.begin()->first;
    tasks_.emplace(Due, std::move(Task));
  }
  if (earliest) wake_.notify_all();
}

void TDeferredTasks::Stop() {
  std::thread ending;
  {
    std::lock_guard lock(lock_);
    ++run_;
    tasks_.clear();
    ending = std::move(thread_);
  }
  wake_.notify_all();
  // Stop may be called from within a task on the worker itself; joining that thread from itself is
  // not allowed, so it is detached instead.
  if (ending.joinable() && ending.get_id() != std::this_thread::get_id()) ending.join();
  else if (ending.joinable()) ending.detach();
}

void TDeferredTasks::Run(uint64_t Run) {
  std::unique_lock lock(lock_);
  while (run_ == Run) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto first = tasks_.begin();
    if (first->first > Clock::now()) {
      // After a wake, the loop looks at the head again, because an earlier task may have been
      // posted or the wake may be spurious.
      wake_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> task = std::move(first->second);
    tasks_.erase(first);
    // The lock is released while the task runs, so a task can call Post without blocking on lock_.
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // what it holds goes outside the lock
    lock.lock();
  }
}
