// Reminders: adding and deleting, delivery at login and by the reminder thread.
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

void TdmSrvMessenger::SendReminders(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  std::lock_guard lock(RemindersLock);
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
  std::lock_guard lock(RemindersLock);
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
