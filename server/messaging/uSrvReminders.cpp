// Reminders: adding and deleting, delivery at login and by the reminder thread.
#include "server/messaging/uSrvReminders.h"

#include <algorithm>
#include <cstdlib>

#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

// What the add dialog takes; every pending reminder is sent again at each login, so the
// server keeps no longer text.
constexpr size_t MaxReminderCharacters = 250;

// Characters of a reminder text as the add dialog counts them: a line break counts one (the
// client sends each as CR LF), the break that ends the last line none.
size_t ReminderCharacters(std::string_view text) {
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n') || text.ends_with('\r'))
    text.remove_suffix(1);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;                                         // inside a UTF-8 sequence
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one break
    ++count;
  }
  return count;
}

// Claims a due reminder for its owner's connection. Rows read before a deletion committed may
// still show one written meanwhile, so a claimed reminder is looked up once more.
bool ClaimDue(int32_t id, const std::shared_ptr<TIMUser>& owner) {
  if (!RemindersOnTheirWay().Claim(id, owner)) return false;
  bool stored = false;
  try {
    stored = !OpenDataSet(SQLSelectReminderID, {{"rmdID", id}})->Eof();
  } catch (...) {
    RemindersOnTheirWay().Settled(id);
    throw;
  }
  if (!stored) RemindersOnTheirWay().Settled(id);
  return stored;
}

}  // namespace

void TdmSrvMessenger::SendReminders(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  const TDateTime now = Now();
  auto rows = OpenDataSet(SQLSelectUserReminders, {{"rmdUserID", user->UserID}});
  for (; !rows->Eof(); rows->Next()) {
    const int32_t id = rows->FieldByName("rmdID").AsInteger();
    const TDateTime due = rows->FieldByName("rmdDate").AsDateTime();
    const std::string text = rows->FieldByName("rmdText").AsString();
    if (due > now) {
      Queue(AContext, BuildAddReminder(id, due, text));
    } else if (ClaimDue(id, user)) {
      // Its row goes once the text is out: a session that ends first leaves it for the next.
      QueueStored(AContext, BuildReminder(due, text), TStoredKind::Reminder, id);
    }
  }
}

void TdmSrvMessenger::DeliverDueReminders() {
  auto rows = OpenDataSet(SQLSelectDueReminders);
  for (; !rows->Eof(); rows->Next()) {
    const TIdContext owner = FindContextByUserID(rows->FieldByName("rmdUserID").AsInteger());
    if (!owner) continue;  // delivered at the owner's next login
    const int32_t id = rows->FieldByName("rmdID").AsInteger();
    if (!ClaimDue(id, UserOf(owner))) continue;  // on its way already, or gone
    // Through his queue, which never waits for him: an owner who does not read holds up
    // nobody. One text, so that nothing comes between the two.
    QueueStored(owner,
                BuildReminder(rows->FieldByName("rmdDate").AsDateTime(), rows->FieldByName("rmdText").AsString()) +
                    BuildDeleteReminder(id),
                TStoredKind::Reminder, id);
  }
}

void TdmSrvMessenger::HandleAddReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TAddReminderRequest request = Read<TAddReminderRequest>(ARequest);
  const TDateTime due = request.DateTime;
  const std::string& text = request.Text;
  if (ReminderCharacters(text) > MaxReminderCharacters) {
    Queue(AContext, BuildNotification("warning", "The reminder was not saved: its text is longer than " +
                                                     std::to_string(MaxReminderCharacters) + " characters."));
    return;
  }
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
  // Due ones left over belong to users who are offline (their login delivers them) or are on
  // their way to their owners already.
  auto row = OpenDataSet(SQLSelectNextReminderWait);
  if (row->Eof() || row->FieldByName("rmdWait").IsNull()) return std::nullopt;
  return row->FieldByName("rmdWait").AsInt64();
}

// ---- Reminders on their way ----

bool TRemindersOnTheirWay::Held(const THolder& Holder) {
  if (Holder.Written) return true;
  // A connection counts as logged in until its end has been handled, after the text it was
  // writing then.
  const auto owner = Holder.Owner.lock();
  return owner && owner->LoggedIn;
}

bool TRemindersOnTheirWay::Claim(int32_t ID, const std::shared_ptr<TIMUser>& Owner) {
  if (!Owner) return false;
  std::lock_guard lock(lock_);
  if (holders_.size() >= sweepAt_) {
    std::erase_if(holders_, [](const auto& entry) { return !Held(entry.second); });
    sweepAt_ = std::max<size_t>(64, 2 * holders_.size());
  }
  auto [it, added] = holders_.try_emplace(ID, THolder{Owner});
  if (added) return true;
  if (Held(it->second)) return false;
  it->second = THolder{Owner};
  return true;
}

void TRemindersOnTheirWay::Written(int32_t ID) {
  std::lock_guard lock(lock_);
  if (const auto it = holders_.find(ID); it != holders_.end()) it->second.Written = true;
}

void TRemindersOnTheirWay::Settled(int32_t ID) {
  std::lock_guard lock(lock_);
  holders_.erase(ID);
}

TRemindersOnTheirWay& RemindersOnTheirWay() {
  static TRemindersOnTheirWay* record = new TRemindersOnTheirWay;  // used by threads until the end
  return *record;
}

void DeleteWrittenReminder(int32_t ID, TDataWriterDone Done) {
  try {
    PostSQL(SQLDeleteReminder, {{"rmdID", ID}}, [ID, Done = std::move(Done)](std::exception_ptr error) {
      RemindersOnTheirWay().Settled(ID);
      if (Done) Done(error);
    });
  } catch (...) {
    RemindersOnTheirWay().Settled(ID);
    throw;
  }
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
