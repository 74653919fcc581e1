// The messenger data module: plain and TLS listeners, per-connection user records, the index
// of logged-in users, the outgoing queues and the sender pool that writes them, the lock over
// all connections, lookups and delivery, and request dispatch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/uHelper.h"
#include "platform/net/net.h"
#include "server/base/uHelper.h"
#include "server/messaging/uSrvLoginBrake.h"
#include "server/base/uListeners.h"
#include "server/messaging/uSrvReminders.h"
#include "server/messaging/uSrvRooms.h"

using TIdContext = platform::TcpConnectionPtr;

// Reader caps: a request before login is small; after login it may carry a picture or a
// recorded voice message.
inline constexpr size_t MaxRequestBeforeLogin = 16 * 1024;
inline constexpr size_t MaxRequestAfterLogin = 8 * 1024 * 1024;
// Pacing of a connection's queue: no two queued texts within this time; the first text after a
// quiet spell goes out at once.
inline constexpr int SenderTurnMs = 40;
// Bytes a connection's outgoing queue may hold: a client that does not read is disconnected
// past it, and what was queued for it goes back to the offline store. Room for two of the
// largest requests (a picture or a voice message is passed on whole). What other users send
// fills it only while the client does not read (its socket takes no more): while it reads,
// their texts past the bounds below are refused instead, and their senders told.
inline constexpr size_t MaxQueueBytes = 2 * MaxRequestAfterLogin;
// Bytes of one user's texts (messages, announcements, voice messages, room posts, presence)
// waiting in another's queue while he reads: an honest client's message is a few KB and a
// voice message 65,000 characters, so this is far more than a person sends in a breath. A
// text is refused past it unless it is the only one of its sender's waiting.
inline constexpr size_t MaxWaitingPerSender = 1024 * 1024;
// All other users' texts together waiting in a reading client's queue: this share of the
// queue's bound (a text is refused past it unless the others' lane is empty).
inline constexpr size_t OthersShareOfQueue = 2;
// How long a client may take no byte of a text before it is disconnected.
inline constexpr int StalledWriteMs = 60000;
// Texts other users caused that an answer to a connection's own request may wait behind (about
// a second of pacing); the answer goes before the rest, so a flood never starves a keep-alive.
inline constexpr int MaxOthersBeforeReply = 24;
// Relayed texts (offers, accepts, rejects, gateway requests) of one user waiting in another's
// queue: a client has a few sessions under way at once, so more is a flood and is refused.
inline constexpr int MaxRelayedPerSender = 32;
// Threads that read and handle the requests of every messenger connection. A handler may
// wait for the database (a login, an offline message's commit), so there are more than cores.
inline constexpr int ReaderThreads = 16;
// Connections from one address before their login: at most this many at once (more are
// closed unserved), and each is closed after sending nothing for this long. A client logs in
// as soon as it has connected, and the registration wizard makes a connection per step, so
// these are generous. VYK_PRELOGIN_PER_ADDRESS and VYK_PRELOGIN_IDLE_MS change them (tests).
inline constexpr size_t MaxPreLoginPerAddress = 256;
inline constexpr int PreLoginIdleMs = 5 * 60 * 1000;
// Requests one connection may have handled in a row before the others get its thread.
inline constexpr int RequestsPerTurn = 64;
// Threads that write every connection's queued texts.
inline constexpr int SenderThreads = 4;
// Replies one connection may have held back behind one that waits for its row's commit (an
// offline notice): past it, its reader waits before the next request, so one sender's burst
// can neither fill the database writer's backlog that every connection posts to nor hold
// replies without bound while a commit is slow.
inline constexpr size_t MaxHeldReplies = 1000;
// Sent to a session displaced by a new login of the same account.
inline constexpr const char* MessengerKeyPassword = "k807wovel3";
inline constexpr const char* DisplacedLoginText = "Another user logged in using this account.";

class TdmSrvMessenger;
extern TdmSrvMessenger* dmSrvMessenger;

using TSenderClock = std::chrono::steady_clock;

struct TMessengerSession;
// A reply to a connection's own request whose text is known only later (an offline notice,
// once the row has committed). Replies leave in request order: a reserved one holds back the
// connection's later replies until it is ready.
struct TReply {
  std::weak_ptr<TMessengerSession> Session;
  bool Ready = false;
  std::string Text;  // empty: nothing to send
};
using TReplyPtr = std::shared_ptr<TReply>;

// What a connection's threads share: the user record, the connection, and the state of the
// connection's turn with the sender pool. The sender state is guarded by User->QueueLock.
struct TMessengerSession {
  std::shared_ptr<TIMUser> User;
  std::weak_ptr<platform::TcpConnection> Connection;
  bool Secure = false;

  // Someone owns the connection's turn: it waits in the pool's timer or is being written. Only
  // the owner takes texts from the queue.
  bool Scheduled = false;
  // The owner is writing outside the lock right now; WriteDone is signalled when it stops.
  bool Writing = false;
  std::condition_variable WriteDone;
  // The text taken from the queue and not yet written whole, and how much of it is out.
  std::optional<TQueuedText> Partial;
  size_t PartialOffset = 0;
  TSenderClock::time_point PartialStart{};
  TSenderClock::time_point LastWrite{};     // when the last whole text began to go out
  TSenderClock::time_point StalledSince{};  // the peer last took a byte of a pending text (zero: none pending)
  // Stored items written whose deletion is not committed yet: the next stored item waits for
  // them, so a crash re-delivers one stored item at most.
  int UnconfirmedDeletes = 0;
  bool Overflowed = false;  // disconnected for a full queue

  // Texts other users caused (SendToUser), in a lane of their own beside the connection's own
  // replies in User->Queue; both in the order queued, see MaxOthersBeforeReply.
  struct TOtherText {
    TQueuedText Item;
    std::string From;      // the user who caused it (folded name), empty when none
    bool Relayed = false;  // an offer, accept, reject or gateway request
  };
  std::deque<TOtherText> Others;
  size_t OthersBytes = 0;
  uint64_t QueuedCount = 0;  // gives each text its Order
  int OthersPassed = 0;      // others' texts written while an own reply waited
  // Per user: his texts waiting in Others (all, their bytes, the relayed ones), and whether he
  // has been told that the rest of his relayed texts, or of his messages, were refused (he is
  // told again once all of his have gone out, one of that kind was queued, or nothing of
  // others' waits any more).
  struct TSenderCount {
    int Waiting = 0;
    size_t Bytes = 0;
    int Relayed = 0;
    bool ToldRelayed = false;
    bool ToldMessage = false;
  };
  std::unordered_map<std::string, TSenderCount> WaitingFrom;
  // The last write stopped because the socket took no more: the client does not read what it
  // is sent, so others' texts are no longer refused for it but fill the queue to its bound.
  bool SocketFull = false;
  bool Paced = false;  // the connection has a bandwidth limit
  // Stored items in the queue; and whether the store holds more for this user than were
  // queued (the login queues them up to half the queue's limit; the rest follows as the
  // queue drains).
  int QueuedStored = 0;
  bool StoredPending = false;

  // Replies held back behind a reserved one, oldest first; RepliesLeft is signalled when some
  // have been queued. Releasing: one thread moves the ready ones to the queue at a time.
  // Guarded by RepliesLock, a leaf lock: no other lock is taken while it is held.
  std::mutex RepliesLock;
  std::condition_variable RepliesLeft;
  std::deque<TReplyPtr> Replies;
  bool Releasing = false;
  // A refused login's answer is held back (TLoginBrake): nothing more is handled meanwhile.
  std::atomic<bool> LoginRefused{false};
};
using TMessengerSessionPtr = std::shared_ptr<TMessengerSession>;

class TdmSrvMessenger;

// The threads that write queued texts for every connection, each connection's next text at its
// due time (a timer ordered by due time). A connection whose socket takes no more waits in the
// timer too, so no thread ever blocks on a slow peer.
class TSenderPool {
 public:
  explicit TSenderPool(TdmSrvMessenger& owner) : owner_(owner) {}
  ~TSenderPool() { Stop(); }
  void Start(int threads);
  void Stop();
  // Hands the session's turn to the pool, to run at Due.
  void Schedule(const TMessengerSessionPtr& Session, TSenderClock::time_point Due);

 private:
  struct TEntry {
    TSenderClock::time_point Due;
    uint64_t Order;
    std::weak_ptr<TMessengerSession> Session;
    bool operator>(const TEntry& o) const { return Due != o.Due ? Due > o.Due : Order > o.Order; }
  };
  void Run();

  TdmSrvMessenger& owner_;
  std::mutex lock_;
  std::condition_variable timer_;  // the one thread that waits for the earliest due time
  std::condition_variable idle_;   // the others
  bool timerTaken_ = false;
  bool stop_ = false;
  uint64_t order_ = 0;
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> due_;
  std::vector<std::thread> threads_;
};

class TdmSrvMessenger : public TListenerModule {
 public:
  using THandler = void (TdmSrvMessenger::*)(const TIdContext& AContext, const TXMLMessage& ARequest);

  TdmSrvMessenger();  // DataModuleCreate
  ~TdmSrvMessenger() override;

  bool StartServer(bool Secure) override;
  void StopServer(bool Secure) override;

  // ---- The context lock: plain listener's list, then the TLS listener's ----

  // Takes both list locks and returns every connection, plain ones first.
  std::vector<TIdContext> LockContexts();
  void UnlockContexts();
  // Scoped LockContexts/UnlockContexts. The list is copied only when asked for: most holders
  // only need the lock, and a copy of thousands of connections costs as much as a login.
  class TContextsLock {
   public:
    explicit TContextsLock(TdmSrvMessenger& m) : m_(m) { m_.LockLists(); }
    ~TContextsLock() { m_.UnlockContexts(); }
    const std::vector<TIdContext>& List() const {
      if (!list_) list_ = m_.ContextList();
      return *list_;
    }
    TContextsLock(const TContextsLock&) = delete;
    TContextsLock& operator=(const TContextsLock&) = delete;

   private:
    TdmSrvMessenger& m_;
    mutable std::optional<std::vector<TIdContext>> list_;
  };

  // Scan from the newest connection; the record must exist and not be Disconnected.
  TIdContext FindContextBySession(const std::string& SessionID);
  // LoggedIn too; the name is compared without regard to letter case.
  TIdContext FindContextByUserName(std::string_view UserName);
  TIdContext FindContextByUserID(int32_t UserID);

  // The record hung on a connection (empty for a connection that is not the messenger's).
  static std::shared_ptr<TIMUser> UserOf(const TIdContext& AContext);

  // Appends to a logged-in user's queue; a user who is not online gets nothing. Returns
  // whether the text was queued: a text From caused is refused past the bounds of what he and
  // all others may have waiting for a reading user (presence, room joins: nobody is told).
  bool SendToUser(std::string_view UserName, const std::string& Text, std::string_view From = {});
  // Appends a text From sent to a logged-in user's queue, within the bounds above and, for a
  // relayed text (an offer, accept, reject), within MaxRelayedPerSender. Refused: the sender is
  // to be told; RefusedAgain: he has been told already in this spell of refusals.
  enum class TRelayResult { Queued, Offline, Refused, RefusedAgain };
  enum class TOtherKind { Relayed, Message, Notice };
  TRelayResult RelayToUser(std::string_view UserName, std::string_view From, const std::string& Text,
                           TOtherKind Kind = TOtherKind::Relayed);
  // A message the connection's user wrote (a chat or room message, an announcement, a voice
  // message) for a user online now. Refused, he is told (once a spell) that it was not
  // delivered. False when the receiver is not online.
  bool DeliverMessage(const TIdContext& AContext, std::string_view UserName, const std::string& Text);
  // To every online watcher of the connection's user, and to himself when IncludeSelf.
  void NotifyContacts(const TIdContext& AContext, bool IncludeSelf, const std::string& Text);
  // Appends to the connection's own queue, after the replies reserved before it.
  void Queue(const TIdContext& AContext, std::string Text);
  // Reserves the place of a reply that FulfilReply gives later.
  TReplyPtr ReserveReply(const TIdContext& AContext);
  // Gives a reserved reply its text (empty: none) and queues what it held back. Any thread,
  // the database writer's completions too.
  void FulfilReply(const TReplyPtr& Reply, std::string Text);
  // Appends a stored item's text: its row is deleted once the text has been written.
  void QueueStored(const TIdContext& AContext, std::string Text, TStoredKind Kind, int32_t StoredID);

  // ---- Receivers ----

  // The user id of a user name (any letter case), cached; nothing when no user has it.
  std::optional<int32_t> ReceiverID(const std::string& UserName);
  // Drops the cached id of a user name: call it when the user is renamed or deleted.
  void ForgetUser(std::string_view UserName);

  // ---- Sender pool (uSrvSenders.cpp) ----

  // The turn of a session's queue: writes its next text if it is due, and hands the rest of
  // the turn to the pool. Run by the turn's owner only.
  void SenderTurn(const TMessengerSessionPtr& Session, bool InPool = false);
  // Bytes a connection's queue may hold (MaxQueueBytes unless VYK_MAX_QUEUE_BYTES says
  // otherwise).
  size_t QueueLimit = MaxQueueBytes;

  // Live status of a user: his connection's Status, or "OFFLINE".
  std::string LiveStatus(std::string_view UserName);

  // ---- For the web administration ----

  bool Active(bool Secure) const;
  struct TConnectionInfo {
    std::string UserName;
    std::string Status;
    std::string IP;
    TDateTime LoggedOn = 0;
  };
  // The logged-in connections, newest first (TLS ones before plain ones).
  std::vector<TConnectionInfo> ListConnections();
  // Closes the newest live session of exactly that user name (letter case counts); its
  // normal disconnect handling follows. False when there is none.
  bool DisconnectUser(std::string_view UserName);
  // Writes the text straight to every logged-in connection, bypassing the queues. Each write
  // is whole under the connection's write lock, so it never interleaves with the sender
  // thread's; a connection whose write fails is skipped. The writes happen outside the
  // context lock, so a slow peer holds up no lookup. Returns how many got it.
  size_t Broadcast(const std::string& Text);

  // ---- Handlers (one per request name; the dispatch table lists those that exist) ----

  void HandlePingRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleGetDepartmentListRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRegisterRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleLoginRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleChangePasswordRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleStatusRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAnnouncementRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleVoiceMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAddContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRemoveContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleGetUserProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleUpdateMyProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleSearchRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleCancelSearchRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleCreateRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleJoinRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleInviteToRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleLeaveRoomRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleGetRoomsRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRoomMessageRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAddReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleDeleteReminderRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAcceptFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRejectFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAcceptRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRejectRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAcceptWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRejectWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAcceptVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRejectVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleAcceptScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRejectScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleUseGatewayRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleUpdatePictureRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleGetPictureRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleCreateGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleDeleteGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleRenameGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest);
  void HandleSetGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest);

  // ---- Login deliveries (each appends to the connection's own queue) ----

  void SendDepartmentList(const TIdContext& AContext);
  void SendGroupList(const TIdContext& AContext);
  void SendContactList(const TIdContext& AContext);
  void SendOfflineAnnouncements(const TIdContext& AContext);
  void SendOfflineMessages(const TIdContext& AContext);
  void SendOfflineVoiceMessages(const TIdContext& AContext);
  void SendReminders(const TIdContext& AContext);

  // ---- Conference rooms ----

  // Hands the text to every member of the newest room of that name (letter case ignored),
  // from the last member to the first; no such room: nothing.
  void SendToRoom(std::string_view RoomName, const std::string& Text);
  // Takes the connection's session out of every room it joined; the remaining members get
  // "leaveroom" and a room left empty is removed.
  void LeaveRooms(const TIdContext& AContext);
  TRoomDirectory Rooms;

  // ---- Reminders ----

  // One pass over the due reminders (the thread's turn; tests call it directly).
  void DeliverDueReminders();
  // Milliseconds until the next reminder not yet due falls due; nothing when there is none.
  std::optional<int64_t> NextReminderDueMs();
  TReminderThread Reminders{[this] { DeliverDueReminders(); }, [this] { return NextReminderDueMs(); }};

 private:
  // The two halves of LockContexts.
  void LockLists();
  std::vector<TIdContext> ContextList();
  void MessengerServerConnect(const TIdContext& AContext, bool Secure);
  bool MessengerServerReadable(const TIdContext& AContext);
  void MessengerServerDisconnect(const TIdContext& AContext);
  void MessengerServerException(const TIdContext& AContext, const std::exception& E, bool Secure);
  void MessengerServerPending(const std::string& Address, platform::PendingEnd Why, bool Secure);
  // Sends the text, then closes the connection a moment later, without holding the thread.
  void RefuseLater(const TIdContext& AContext, std::string Text, TSenderClock::time_point When);
  // Appends to a session's queue and, when its turn is free, takes it: the text goes out at
  // once when the pacing allows, else at its due time.
  bool Enqueue(const TMessengerSessionPtr& Session, TQueuedText Item);
  // The same for a text other users caused (From: the causing user's folded name, or empty).
  TRelayResult EnqueueOther(const TMessengerSessionPtr& Session, std::string Text, const std::string& From,
                            TOtherKind Kind);
  // After an append, under the queue lock: a queue past its bound is marked (once) for the
  // disconnect, else the connection's turn is taken when it is free.
  struct TAppended {
    bool Overflow = false;
    TSenderClock::time_point Due{};  // zero: someone owns the turn already
  };
  TAppended AppendedLocked(TMessengerSession& Session, bool PastBound);
  // Then, outside the lock: the disconnect, or the turn at its due time.
  void AfterAppend(const TMessengerSessionPtr& Session, const TAppended& Appended);
  // Queues the ready replies at the front of the held ones, in order; the caller has set
  // Releasing.
  void ReleaseReplies(const TMessengerSessionPtr& Session);
  // The reader's brake: waits while the connection holds MaxHeldReplies back.
  void AwaitReplyRoom(const TIdContext& AContext);
  // A queue past MaxQueueBytes: its client does not read.
  void Overflow(const TMessengerSessionPtr& Session);
  // Whether stored items may still be queued for the connection now; when not, the rest waits
  // in the store (StoredPending) and is queued as the queue drains.
  bool StoredRoom(const TIdContext& AContext);
  // Queues the next stored items of a session whose queue holds none any more.
  void RefillStored(const TMessengerSessionPtr& Session);
  // The live session of a user name, from the index; null when he is not logged in.
  TMessengerSessionPtr SessionByName(std::string_view UserName);
  // Index upkeep: at login (replacing a displaced session) and at disconnect.
  void IndexSession(const TMessengerSessionPtr& Session);
  void UnindexSession(const TMessengerSessionPtr& Session);
  void DispatchRequest(const TIdContext& AContext, const std::string& Text);
  // At disconnect: messages, announcements and voice messages still queued go to the
  // account's newer session or back into the offline store, so none is lost; stored items
  // not yet written simply stay in the store.
  void KeepUndelivered(TMessengerSession& Session);

  // One row per request: its handler and whether it needs a logged-in connection. Rows that
  // need login are ignored, without an answer, on a connection that is not logged in.
  struct TRequestRow {
    THandler Handler = nullptr;
    bool NeedsLogin = true;
  };
  std::map<std::string, TRequestRow> handlers_;

  // User name (folded to lower case) and user id to the logged-in session. Taken after the
  // connection lists and before a queue's lock; never held while the database is used.
  std::shared_mutex indexLock_;
  std::unordered_map<std::string, TMessengerSessionPtr> byName_;
  std::unordered_map<int32_t, TMessengerSessionPtr> byID_;

  std::mutex receiverIDsLock_;
  std::unordered_map<std::string, int32_t> receiverIDs_;  // folded user name to usrID

  TSenderPool Senders{*this};
  std::mutex startLock_;  // a start or stop and the reminder thread's start or stop go together

  TLoginBrake LoginBrake;
  TDeferredTasks Deferred;  // answers held back; stopped before the senders

  // Declared last: stopped first, while everything their handlers use still exists.
  TListenerPair Listeners;
};
