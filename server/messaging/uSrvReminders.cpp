// Reminders: adding and deleting, delivery at login and by the reminder thread.
#include "server/messaging/uSrvReminders.h"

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
}

void TdmSrvMessenger::HandleDeleteReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const int32_t id = Read<TDeleteReminder>(ARequest).ID;
  // Only the requester's own reminder is removed.
  ExecuteSQL(SQLDeleteUserReminder, {{"rmdID", id}, {"rmdUserID", user->UserID}});
  Queue(AContext, BuildDeleteReminder(id));
}

// ---- The reminder thread ----

TReminderThread::TReminderThread(std::function<void()> Pass) : pass_(std::move(Pass)) {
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

void TReminderThread::Run() {
  while (true) {
    try {
      pass_();
    } catch (...) {
    }
    std::unique_lock lock(waitLock_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(PeriodMs), [this] { return stop_; })) return;
  }
}
