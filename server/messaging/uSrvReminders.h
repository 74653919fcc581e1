// Reminders: the thread that hands out reminders as they fall due to users online, and the
// record of reminders on their way that keeps its deliveries apart from a login's. The
// handlers and the delivery passes are in uSrvReminders.cpp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "server/base/uDataWriter.h"

class TIMUser;

// Due reminders handed to an owner's connection whose rows are still stored. A due reminder
// goes through the owner's queue like any text, and its row is deleted once it has been
// written, so until that deletion has committed every pass (and a login) finds it again: it is
// handed out only when nobody holds it. A connection holds it until it has ended without
// writing it (its user is no longer logged in); a written one is held until its deletion has
// committed (or failed: better twice than lost). One process-wide record, like the reminder
// ids it holds.
class TRemindersOnTheirWay {
 public:
  // Whether the reminder may be handed to Owner now; if so, Owner holds it from now on.
  bool Claim(int32_t ID, const std::shared_ptr<TIMUser>& Owner);
  // Its text has been written whole (the sender pool, before the connection's turn ends).
  void Written(int32_t ID);
  // The deletion has committed or failed.
  void Settled(int32_t ID);

 private:
  struct THolder {
    std::weak_ptr<TIMUser> Owner;
    bool Written = false;
  };
  static bool Held(const THolder& Holder);
  std::mutex lock_;  // a leaf lock
  std::unordered_map<int32_t, THolder> holders_;
  size_t sweepAt_ = 64;  // holders whose connection ended unwritten are dropped at this many
};
TRemindersOnTheirWay& RemindersOnTheirWay();

// Deletes the row of a reminder whose text has been written to its owner, and settles it
// (the sender pool's step once a stored item is out).
void DeleteWrittenReminder(int32_t ID, TDataWriterDone Done);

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
