// Reminders: adding and deleting, delivery at login and by the reminder thread.
#include "server/messaging/uSrvReminders.h"

#include <algorithm>
#include <cstdlib>

#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

void TdmSrvMessenger::SendReminders(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  std::lock_guard lock(Reminders.DeliveryLock);
  const TDateTime now = Now();
  auto rows = OpenDataSet(SQLSelectUserReminders, {{"rmdUserID", user->UserID}});
  for (; !rows->Eof(); rows->Next()) {
    const int32_t id = rows->FieldByName("rmdID").AsInteger();
    const TDateTime due = rows->FieldByName("rmdDate").AsDateTime();
    const std::string text = rows->FieldByName("rmdText").AsString();
    if (due <= now) {
      Queue(AContext, BuildReminder(due, text));
      ExecuteSQL(SQLDeleteReminder, {{"rmdID", id}});
    } else {
      Queue(AContext, BuildAddReminder(id, due, text));
    }
  }
}

void TdmSrvMessenger::DeliverDueReminders() {
  std::lock_guard lock(Reminders.DeliveryLock);
  auto rows = OpenDataSet(SQLSelectDueReminders);
  for (; !rows->Eof(); rows->Next()) {
    const TIdContext owner = FindContextByUserID(rows->FieldByName("rmdUserID").AsInteger());
    if (!owner) continue;  // delivered at the owner's next login
    const int32_t id = rows->FieldByName("rmdID").AsInteger();
    try {
      // One write, so that nothing comes between the two.
      owner->Write(BuildReminder(rows->FieldByName("rmdDate").AsDateTime(), rows->FieldByName("rmdText").AsString()) +
                   BuildDeleteReminder(id));
    } catch (...) {
      continue;  // the owner went away: his next login delivers it
    }
    ExecuteSQL(SQLDeleteReminder, {{"rmdID", id}});
  }
}

void TdmSrvMessenger::HandleAddReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TAddReminderRequest request = Read<TAddReminderRequest>(ARequest);
  const TDateTime due = request.DateTime;
  const std::string& text = request.Text;
  const int32_t id = ExecuteProcedure(SQLProcRemindersID);
  ExecuteSQL(SQLInsertReminder,
             {{"rmdID", id}, {"rmdUserID", user->UserID}, {"rmdDate", SQLTimestamp(due)}, {"rmdText", text}});
  Queue(AContext, BuildAddReminder(id, due, text));
  Reminders.Wake(due <= Now());
}

void TdmSrvMessenger::HandleDeleteReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const int32_t id = Read<TDeleteReminder>(ARequest).ID;
  // Only the requester's own reminder is removed.
  ExecuteSQL(SQLDeleteUserReminder, {{"rmdID", id}, {"rmdUserID", user->UserID}});
  Queue(AContext, BuildDeleteReminder(id));
}

std::optional<int64_t> TdmSrvMessenger::NextReminderDueMs() {
  // Due ones left over belong to users who are offline: their login delivers them.
  auto row = OpenDataSet(SQLSelectNextReminderWait);
  if (row->Eof() || row->FieldByName("rmdWait").IsNull()) return std::nullopt;
  return row->FieldByName("rmdWait").AsInt64();
}

// ---- The reminder thread ----

TReminderThread::TReminderThread(std::function<void()> Pass, std::function<std::optional<int64_t>()> NextDueMs)
    : pass_(std::move(Pass)), nextDueMs_(std::move(NextDueMs)) {
  if (const char* period = std::getenv("VYK_REMINDER_PERIOD_MS")) {
    const int ms = std::atoi(period);
    if (ms > 0) PeriodMs = ms;
  }
}

void TReminderThread::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(waitLock_);
    stop_ = false;
    woken_ = false;
    addedDue_ = false;
  }
  thread_ = std::thread(&TReminderThread::Run, this);
}

void TReminderThread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(waitLock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TReminderThread::Wake(bool AlreadyDue) {
  {
    std::lock_guard lock(waitLock_);
    woken_ = true;
    if (AlreadyDue) addedDue_ = true;
  }
  wake_.notify_all();
}

void TReminderThread::Run() {
  using Clock = std::chrono::steady_clock;
  const auto nextDue = [this]() -> std::optional<Clock::time_point> {
    try {
      // A millisecond late, so that the reminder is due by the database's clock when the pass
      // looks.
      if (const auto ms = nextDueMs_())
        return Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(*ms + 1, 1, MaxSleepMs));
    } catch (...) {
      return Clock::now() + std::chrono::milliseconds(PeriodMs);  // the database failed: look again later
    }
    return std::nullopt;
  };
  while (true) {
    {
      std::lock_guard lock(waitLock_);
      woken_ = addedDue_ = false;  // additions from now on are seen by the look below
    }
    try {
      pass_();
    } catch (...) {
    }
    const auto lastPass = Clock::now();
    std::optional<Clock::time_point> due = nextDue();
    bool catchUp = false;  // a reminder was added already due: the next regular pass takes it
    std::unique_lock lock(waitLock_);
    while (!stop_) {
      if (woken_) {
        woken_ = false;
        catchUp = catchUp || addedDue_;
        addedDue_ = false;
        lock.unlock();
        due = nextDue();
        lock.lock();
        continue;
      }
      std::optional<Clock::time_point> until = due;
      if (catchUp) {
        const auto regular = lastPass + std::chrono::milliseconds(PeriodMs);
        if (!until || regular < *until) until = regular;
      }
      if (!until) {
        wake_.wait(lock);
      } else if (wake_.wait_until(lock, *until) == std::cv_status::timeout && !woken_) {
        break;
      }
    }
    if (stop_) return;
  }
}
