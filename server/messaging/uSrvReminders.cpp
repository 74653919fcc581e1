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
  Reminders.Wake();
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
    if (ms > 0) MaxSleepMs = ms;
  }
}

void TReminderThread::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(waitLock_);
    stop_ = false;
    woken_ = false;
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

void TReminderThread::Wake() {
  {
    std::lock_guard lock(waitLock_);
    woken_ = true;
  }
  wake_.notify_all();
}

void TReminderThread::Run() {
  while (true) {
    {
      std::lock_guard lock(waitLock_);
      woken_ = false;  // an addition from now on is seen by the look below
    }
    int64_t sleepMs = MaxSleepMs;
    try {
      pass_();
    } catch (...) {
    }
    try {
      // A millisecond late, so that the reminder is due by the database's clock when the pass
      // looks.
      if (const auto next = nextDueMs_ ? nextDueMs_() : std::optional<int64_t>{})
        sleepMs = std::clamp<int64_t>(*next + 1, 1, MaxSleepMs);
      else if (nextDueMs_)
        sleepMs = -1;  // none pending: only an addition wakes the thread
    } catch (...) {
    }
    std::unique_lock lock(waitLock_);
    const auto woken = [this] { return stop_ || woken_; };
    if (sleepMs < 0)
      wake_.wait(lock, woken);
    else
      wake_.wait_for(lock, std::chrono::milliseconds(sleepMs), woken);
    if (stop_) return;
  }
}
