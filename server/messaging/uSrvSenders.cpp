// Writing the outgoing queues: pacing, the sender pool, stalled and overflowing clients, and
// the deletion of stored items once they are written.
//
// A connection's queue has at most one owner of its "turn" at a time (Scheduled): the thread
// that appended to an idle queue (which writes the text at once when the pacing allows), or
// the pool, which runs the turn at its due time. Writes never wait for the peer: what the
// socket does not take now is finished on a later turn.
//
// A connection's own replies and the texts other users caused wait in two lanes. Each turn
// writes the older of the two fronts, except that an own reply that has waited behind
// MaxOthersBeforeReply of the others' goes next: what others send can delay a pong by about a
// second, never starve it. Relayed texts (offers and answers) are refused past the queue's
// bound and past MaxRelayedPerSender of one user's. What other users send is refused past
// what one of them, and all of them together, may have waiting while the client reads; only a
// client whose socket takes no more is cut off at the queue's bound.
#include <pthread.h>

#include <utility>

#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"

namespace {

constexpr auto Pacing = std::chrono::milliseconds(SenderTurnMs);
// The pool's timer wakes this much after the earliest due time, so that turns falling due
// close together share one wake-up (each costs far more than the write it leads to). A paced
// text never goes out early, at most this much late.
constexpr auto TimerSlack = std::chrono::milliseconds(2);
// A stored item waits this long for the deletion of the one before it to commit.
constexpr auto DeleteWait = std::chrono::milliseconds(2);

void DeleteStored(TStoredKind kind, int32_t id, TDataWriterDone done) {
  switch (kind) {
    case TStoredKind::Message:
      return PostSQL(SQLDeleteOfflineMessage, {{"msoID", id}}, std::move(done));
    case TStoredKind::Announcement:
      return PostSQL(SQLDeleteOfflineAnnouncement, {{"anoID", id}}, std::move(done));
    case TStoredKind::VoiceMessage:
      return PostSQL(SQLDeleteOfflineVoiceMessage, {{"vmoID", id}}, std::move(done));
    case TStoredKind::Reminder:
      return DeleteWrittenReminder(id, std::move(done));
    case TStoredKind::None:
      break;
  }
}

}  // namespace

// ---- The pool ----

void TSenderPool::Start(int threads) {
  std::lock_guard lock(lock_);
  if (!threads_.empty()) return;
  stop_ = false;
  for (int i = 0; i < threads; ++i) threads_.emplace_back(&TSenderPool::Run, this);
}

void TSenderPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(lock_);
    stop_ = true;
    threads.swap(threads_);
  }
  timer_.notify_all();
  idle_.notify_all();
  for (auto& t : threads) t.join();
  std::lock_guard lock(lock_);
  due_ = {};
  timerTaken_ = false;
}

void TSenderPool::Schedule(const TMessengerSessionPtr& Session, TSenderClock::time_point Due) {
  std::lock_guard lock(lock_);
  const bool earliest = due_.empty() || Due < due_.top().Due;
  due_.push(TEntry{Due, order_++, Session});
  if (!earliest) return;
  // The thread that waits for the earliest time must look again; without one, a thread
  // becomes that one.
  if (timerTaken_)
    timer_.notify_one();
  else
    idle_.notify_one();
}

void TSenderPool::Run() {
  pthread_setname_np(pthread_self(), "msg-sender");
  std::unique_lock lock(lock_);
  while (!stop_) {
    const auto now = TSenderClock::now();
    if (!due_.empty() && due_.top().Due <= now) {
      const TEntry entry = due_.top();
      due_.pop();
      // Another thread is woken only for turns due now: a write never waits for the peer, so
      // this thread is back at the timer long before a later turn falls due, and a wake-up
      // costs more than the write it would lead to.
      if (!timerTaken_ && !due_.empty() && due_.top().Due <= now) idle_.notify_one();
      lock.unlock();
      if (const auto session = entry.Session.lock()) {
        try {
          owner_.SenderTurn(session, true);
        } catch (...) {
        }
      }
      lock.lock();
      continue;
    }
    if (timerTaken_) {
      idle_.wait(lock);
      continue;
    }
    timerTaken_ = true;
    if (due_.empty())
      timer_.wait(lock);
    else
      timer_.wait_until(lock, due_.top().Due + TimerSlack);
    timerTaken_ = false;
  }
}

// ---- Appending ----

bool TdmSrvMessenger::Enqueue(const TMessengerSessionPtr& Session, TQueuedText Item) {
  TIMUser& user = *Session->User;
  TAppended appended;
  {
    std::lock_guard lock(user.QueueLock);
    // A connection that has ended takes nothing more: its queue has been handed back.
    if (user.Disconnected) return false;
    user.QueueBytes += Item.Text.size();
    if (Item.Stored != TStoredKind::None) ++Session->QueuedStored;
    Item.Order = ++Session->QueuedCount;
    user.Queue.push_back(std::move(Item));
    // Its own replies alone past the bound: it asks for more than it reads.
    appended = AppendedLocked(*Session, user.QueueBytes > QueueLimit);
  }
  AfterAppend(Session, appended);
  return true;  // an overflow's disconnect keeps it for the next login
}

TdmSrvMessenger::TRelayResult TdmSrvMessenger::EnqueueOther(const TMessengerSessionPtr& Session, std::string Text,
                                                            const std::string& From, TOtherKind Kind) {
  TIMUser& user = *Session->User;
  TAppended appended;
  {
    std::lock_guard lock(user.QueueLock);
    if (user.Disconnected) return TRelayResult::Offline;
    const size_t size = Text.size();
    const bool full = user.QueueBytes + Session->OthersBytes + size > QueueLimit;
    // A lone text always fits its bound: one request is as large as a client may send.
    const size_t othersBound = QueueLimit / OthersShareOfQueue;
    bool pastBound = Session->OthersBytes > 0 && Session->OthersBytes + size > othersBound;
    TMessengerSession::TSenderCount* count = nullptr;
    if (!From.empty()) {
      count = &Session->WaitingFrom[From];
      pastBound = pastBound || (count->Bytes > 0 && count->Bytes + size > MaxWaitingPerSender);
    }
    // While the client reads, what others send past their bounds is refused rather than cut it
    // off. One whose socket takes no more does not read: the queue's bound disconnects it.
    // Without a bandwidth limit there is no pace it is known to keep, and the kernel takes
    // megabytes before the socket of one that reads nothing is full: there, as before, the
    // queue's bound alone decides.
    bool refuse = Session->Paced && !Session->SocketFull && (pastBound || full);
    // A relayed text never fills the queue: it is refused at the bound whether or not the client reads.
    if (Kind == TOtherKind::Relayed) refuse = refuse || full || (count && count->Relayed >= MaxRelayedPerSender);
    if (refuse) {
      if (!count || Kind == TOtherKind::Notice) {
        // Nobody is told of a notice; a count made for it alone goes again.
        if (count && count->Waiting == 0 && !count->ToldRelayed && !count->ToldMessage) Session->WaitingFrom.erase(From);
        return TRelayResult::Refused;
      }
      bool& told = Kind == TOtherKind::Relayed ? count->ToldRelayed : count->ToldMessage;
      return std::exchange(told, true) ? TRelayResult::RefusedAgain : TRelayResult::Refused;
    }
    if (count) {
      ++count->Waiting;
      count->Bytes += size;
      if (Kind == TOtherKind::Relayed) {
        ++count->Relayed;
        count->ToldRelayed = false;
      } else if (Kind == TOtherKind::Message) {
        count->ToldMessage = false;
      }
    }
    Session->OthersBytes += size;
    TQueuedText item{std::move(Text)};
    item.Order = ++Session->QueuedCount;
    Session->Others.push_back({std::move(item), From, Kind == TOtherKind::Relayed});
    // Past the queue's bound (only while the socket takes no more): the client does not read,
    // and is disconnected; what is queued for it is kept for its next login, in order.
    appended = AppendedLocked(*Session, full);
  }
  AfterAppend(Session, appended);
  return TRelayResult::Queued;  // an overflow's disconnect keeps it for the next login
}

TdmSrvMessenger::TAppended TdmSrvMessenger::AppendedLocked(TMessengerSession& Session, bool PastBound) {
  TAppended appended;
  if (PastBound && !Session.Overflowed) {
    Session.Overflowed = true;
    appended.Overflow = true;
  } else if (!Session.Scheduled) {
    Session.Scheduled = true;
    appended.Due = std::max(TSenderClock::now(), Session.LastWrite + Pacing);
  }
  return appended;
}

void TdmSrvMessenger::AfterAppend(const TMessengerSessionPtr& Session, const TAppended& Appended) {
  if (Appended.Overflow) return Overflow(Session);
  if (Appended.Due == TSenderClock::time_point{}) return;  // someone owns the turn already
  if (Appended.Due <= TSenderClock::now())
    SenderTurn(Session);
  else
    Senders.Schedule(Session, Appended.Due);
}

// ---- Replies in request order ----

TReplyPtr TdmSrvMessenger::ReserveReply(const TIdContext& AContext) {
  auto reply = std::make_shared<TReply>();
  const auto session = std::static_pointer_cast<TMessengerSession>(AContext->Data());
  if (!session) return reply;  // fulfilled into nothing
  reply->Session = session;
  std::lock_guard lock(session->RepliesLock);
  session->Replies.push_back(reply);
  return reply;
}

void TdmSrvMessenger::AwaitReplyRoom(const TIdContext& AContext) {
  const auto session = std::static_pointer_cast<TMessengerSession>(AContext->Data());
  if (!session) return;
  std::unique_lock lock(session->RepliesLock);
  session->RepliesLeft.wait(lock, [&] { return session->Replies.size() < MaxHeldReplies; });
}

void TdmSrvMessenger::FulfilReply(const TReplyPtr& Reply, std::string Text) {
  const auto session = Reply->Session.lock();
  if (!session) return;
  {
    std::lock_guard lock(session->RepliesLock);
    Reply->Text = std::move(Text);
    Reply->Ready = true;
    if (session->Releasing) return;  // the thread releasing now finds it ready
    session->Releasing = true;
  }
  ReleaseReplies(session);
}

void TdmSrvMessenger::ReleaseReplies(const TMessengerSessionPtr& Session) {
  std::vector<std::string> ready;
  while (true) {
    ready.clear();
    {
      std::lock_guard lock(Session->RepliesLock);
      while (!Session->Replies.empty() && Session->Replies.front()->Ready) {
        if (!Session->Replies.front()->Text.empty()) ready.push_back(std::move(Session->Replies.front()->Text));
        Session->Replies.pop_front();
      }
      if (ready.empty()) {
        Session->Releasing = false;
        Session->RepliesLeft.notify_all();
        return;
      }
    }
    // Outside the lock: appending may write to the socket at once.
    for (std::string& text : ready) {
      try {
        Enqueue(Session, TQueuedText{std::move(text)});
      } catch (...) {
      }
    }
  }
}

void TdmSrvMessenger::Overflow(const TMessengerSessionPtr& Session) {
  size_t bytes = 0;
  {
    std::lock_guard lock(Session->User->QueueLock);
    bytes = Session->User->QueueBytes + Session->OthersBytes;
  }
  const TIdContext connection = Session->Connection.lock();
  WriteLog(TLogLevel::llWarn, "Messenger Server - " + Session->User->UserName + " (" +
                                  (connection ? connection->PeerIP() : std::string("?")) + ") does not read: " +
                                  std::to_string(bytes) + " bytes waiting; disconnected.");
  if (connection) connection->Close();
}

// ---- One turn ----

bool TdmSrvMessenger::StoredRoom(const TIdContext& AContext) {
  const auto session = std::static_pointer_cast<TMessengerSession>(AContext->Data());
  if (!session) return false;
  std::lock_guard lock(session->User->QueueLock);
  if (session->StoredPending) return false;
  const size_t partial = session->Partial ? session->Partial->Text.size() : 0;
  if (session->User->QueueBytes + partial < QueueLimit / 2) return true;
  session->StoredPending = true;
  return false;
}

void TdmSrvMessenger::RefillStored(const TMessengerSessionPtr& Session) {
  {
    std::lock_guard lock(Session->User->QueueLock);
    Session->StoredPending = false;
  }
  const TIdContext connection = Session->Connection.lock();
  if (!connection) return;
  try {
    // Every stored item queued before has been written and its deletion committed, so the
    // store holds exactly those still to come.
    SendOfflineAnnouncements(connection);
    SendOfflineMessages(connection);
    SendOfflineVoiceMessages(connection);
  } catch (const std::exception& e) {
    WriteLog(TLogLevel::llError, "Stored items for " + Session->User->UserName + " could not be read: " + e.what());
  }
}

void TdmSrvMessenger::SenderTurn(const TMessengerSessionPtr& Session, bool InPool) {
  TIMUser& user = *Session->User;
  const TIdContext connection = Session->Connection.lock();
  std::string_view text;
  size_t offset = 0;
  bool refill = false;
  {
    std::lock_guard lock(user.QueueLock);
    const bool open = connection && connection->IsOpen();
    const bool refillDue = Session->StoredPending && Session->QueuedStored == 0 && !Session->Partial;
    // A displaced session (Disconnected while still open) finishes the text it has begun, so
    // that the warning written after it does not wait in vain.
    if (!open || (user.Disconnected && !Session->Partial) ||
        (!Session->Partial && user.Queue.empty() && Session->Others.empty() && !refillDue)) {
      Session->Scheduled = false;
      Session->WriteDone.notify_all();
      return;
    }
    if (refillDue) {
      // Reading the store is the pool's work, once the last deletion has committed.
      if (Session->UnconfirmedDeletes > 0 || !InPool) {
        Senders.Schedule(Session, TSenderClock::now() + (Session->UnconfirmedDeletes > 0 ? DeleteWait : TSenderClock::duration{}));
        return;
      }
      refill = true;
    }
  }
  if (refill) {
    RefillStored(Session);
    Senders.Schedule(Session, TSenderClock::now());
    return;
  }
  {
    std::lock_guard lock(user.QueueLock);
    if (!Session->Partial) {
      if (user.Queue.empty() && Session->Others.empty()) {
        Session->Scheduled = false;
        Session->WriteDone.notify_all();
        return;
      }
      const bool own = !user.Queue.empty() &&
                       (Session->Others.empty() || user.Queue.front().Order < Session->Others.front().Item.Order ||
                        Session->OthersPassed >= MaxOthersBeforeReply);
      if (own) {
        const TQueuedText& next = user.Queue.front();
        if (next.Stored != TStoredKind::None && Session->UnconfirmedDeletes > 0) {
          // The stored item before it is written but its deletion not yet committed.
          Senders.Schedule(Session, TSenderClock::now() + DeleteWait);
          return;
        }
        Session->Partial = std::move(user.Queue.front());
        user.Queue.pop_front();
        user.QueueBytes -= Session->Partial->Text.size();
        if (Session->Partial->Stored != TStoredKind::None) --Session->QueuedStored;
        Session->OthersPassed = 0;
      } else {
        TMessengerSession::TOtherText& next = Session->Others.front();
        if (!next.From.empty()) {
          const auto it = Session->WaitingFrom.find(next.From);
          if (it != Session->WaitingFrom.end()) {
            it->second.Bytes -= std::min(it->second.Bytes, next.Item.Text.size());
            if (next.Relayed) --it->second.Relayed;
            if (--it->second.Waiting <= 0) Session->WaitingFrom.erase(it);
          }
        }
        Session->Partial = std::move(next.Item);
        Session->Others.pop_front();
        Session->OthersBytes -= Session->Partial->Text.size();
        // Nothing of others' waits any more: a spell of refusals has ended for every sender.
        if (Session->Others.empty()) Session->WaitingFrom.clear();
        Session->OthersPassed = user.Queue.empty() ? 0 : Session->OthersPassed + 1;
      }
      Session->PartialOffset = 0;
      Session->PartialStart = TSenderClock::now();
    }
    Session->Writing = true;
    text = Session->Partial->Text;  // stays put: only the owner of the turn touches Partial
    offset = Session->PartialOffset;
  }

  bool done = false;
  bool failed = false;
  const size_t before = offset;
  TSenderClock::time_point retryAt{};
  bool socketFull = false;
  try {
    done = connection->WriteSome(text, offset, retryAt, &socketFull);
  } catch (...) {
    failed = true;  // the connection is closed; its disconnect keeps what is left
  }

  TStoredKind deleteKind = TStoredKind::None;
  int32_t deleteID = 0;
  bool stalledTooLong = false;
  TSenderClock::time_point due{};
  {
    std::lock_guard lock(user.QueueLock);
    Session->Writing = false;
    Session->PartialOffset = offset;
    Session->SocketFull = socketFull;
    const auto now = TSenderClock::now();
    if (failed) {
      Session->Scheduled = false;
    } else if (done) {
      Session->LastWrite = Session->PartialStart;
      Session->StalledSince = {};
      if (Session->Partial->Stored != TStoredKind::None) {
        deleteKind = Session->Partial->Stored;
        deleteID = Session->Partial->StoredID;
        ++Session->UnconfirmedDeletes;
        // Before the connection's end can be handled: a login after it finds the reminder sent.
        if (deleteKind == TStoredKind::Reminder) RemindersOnTheirWay().Written(deleteID);
      }
      Session->Partial.reset();
      Session->PartialOffset = 0;
      if (user.Disconnected || (user.Queue.empty() && Session->Others.empty() && !Session->StoredPending))
        Session->Scheduled = false;
      else
        due = std::max(now, Session->LastWrite + Pacing);
    } else {
      // Stalled since the socket last took a byte: a slow reader is not a stalled one.
      if (offset > before || Session->StalledSince == TSenderClock::time_point{}) Session->StalledSince = now;
      const auto stalled = now - Session->StalledSince;
      stalledTooLong = stalled > std::chrono::milliseconds(StalledWriteMs);
      due = retryAt;
      if (stalledTooLong) Session->Scheduled = false;
    }
    Session->WriteDone.notify_all();
  }

  if (deleteKind != TStoredKind::None) {
    std::weak_ptr<TMessengerSession> weak = Session;
    DeleteStored(deleteKind, deleteID, [weak](std::exception_ptr) {
      // A deletion that failed leaves the item to be delivered again: better twice than lost.
      if (const auto s = weak.lock()) {
        std::lock_guard lock(s->User->QueueLock);
        --s->UnconfirmedDeletes;
      }
    });
  }
  if (stalledTooLong) {
    WriteLog(TLogLevel::llWarn, "Messenger Server - " + user.UserName + " (" + connection->PeerIP() +
                                    ") took no data for " + std::to_string(StalledWriteMs / 1000) +
                                    " s; disconnected.");
    connection->Close();
    return;
  }
  if (due != TSenderClock::time_point{}) Senders.Schedule(Session, due);
}
