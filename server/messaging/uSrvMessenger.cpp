/*
 * Runs the messenger listeners, from connect to disconnect. At connect it builds each connection's
 * session; it then reads whole requests, dispatches them by lower-cased root name, queues replies,
 * and takes the session down again at disconnect. Sessions that have logged in are indexed by
 * lower-cased name and by ID under indexLock_, and relays and look-ups by name or ID go through
 * that index. Presence fields are read under the context lock. StartServer brings up a listener
 * and then the shared sender and reminder workers. StopServer stops those workers only once both
 * listeners are inactive. A refused login is answered later through Deferred, and the connection
 * is closed after that answer.
 */
#include "server/messaging/uSrvMessenger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "common/uFields.h"
#include "server/base/uListeners.h"
#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uXML.h"

TdmSrvMessenger* dmSrvMessenger = nullptr;

namespace {

// A null context gives a null session, so callers can treat a missing context like a connection
// without data.
std::shared_ptr<TMessengerSession> SessionOf(const TIdContext& AContext) {
  return AContext ? AContext->DataAs<TMessengerSession>() : nullptr;
}

// A positive whole number from the environment, or the default.
long long FromEnvironment(const char* name, long long fallback) {
  // A value is taken only if the whole text is a positive decimal: "30" gives 30, while "30x",
  // "0", "-5" or an empty value give the fallback.
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end && *end == '\0' && value > 0 ? value : fallback;
}

size_t PreLoginPerAddress() {
  // The environment is read on the first call only, because the static keeps that first result for
  // the process's life.
  static const size_t limit =
      static_cast<size_t>(FromEnvironment("VYK_PRELOGIN_PER_ADDRESS", static_cast<long long>(MaxPreLoginPerAddress)));
  return limit;
}

int PreLoginIdle() {
  // The value is capped at 86400000 ms before the cast to int, so a huge setting cannot overflow
  // it.
  static const int ms = static_cast<int>(std::min<long long>(FromEnvironment("VYK_PRELOGIN_IDLE_MS", PreLoginIdleMs), 86400000));
  return ms;
}

}  // namespace

TdmSrvMessenger::TdmSrvMessenger()
    : Listeners({"Messenger", "messenger", MessengerKeyPassword, &TConfiguration::Messenger,
                 &TConfiguration::SecureMessenger, MaxRequestBeforeLogin, ReaderThreads, PreLoginPerAddress(),
                 PreLoginIdle()}) {
  // atoll stops at the first non-digit, so "12kb" gives 12; a value that is not positive leaves
  // QueueLimit unchanged.
  if (const char* limit = std::getenv("VYK_MAX_QUEUE_BYTES")) {
    const long long bytes = std::atoll(limit);
    if (bytes > 0) QueueLimit = static_cast<size_t>(bytes);
  }
  // Requests are dispatched on their lower-cased root name.
  constexpr bool Anyone = false, LoggedIn = true;
  // Each entry pairs a handler with whether the request needs a logged-in user; DispatchRequest
  // drops a LoggedIn request from a connection that has not logged in.
  handlers_ = {
      {"ping", {&TdmSrvMessenger::HandlePingRequest, LoggedIn}},
      {"getdepartmentlist", {&TdmSrvMessenger::HandleGetDepartmentListRequest, Anyone}},
      {"register", {&TdmSrvMessenger::HandleRegisterRequest, Anyone}},
      {"login", {&TdmSrvMessenger::HandleLoginRequest, Anyone}},
      {"status", {&TdmSrvMessenger::HandleStatusRequest, LoggedIn}},
      {"message", {&TdmSrvMessenger::HandleMessageRequest, LoggedIn}},
      {"announcement", {&TdmSrvMessenger::HandleAnnouncementRequest, LoggedIn}},
      {"voicemessage", {&TdmSrvMessenger::HandleVoiceMessageRequest, LoggedIn}},
      {"addreminder", {&TdmSrvMessenger::HandleAddReminderRequest, LoggedIn}},
      {"deletereminder", {&TdmSrvMessenger::HandleDeleteReminderRequest, LoggedIn}},
      {"createroom", {&TdmSrvMessenger::HandleCreateRoomRequest, LoggedIn}},
      {"joinroom", {&TdmSrvMessenger::HandleJoinRoomRequest, LoggedIn}},
      {"invitetoroom", {&TdmSrvMessenger::HandleInviteToRoomRequest, LoggedIn}},
      {"leaveroom", {&TdmSrvMessenger::HandleLeaveRoomRequest, LoggedIn}},
      {"getrooms", {&TdmSrvMessenger::HandleGetRoomsRequest, LoggedIn}},
      {"roommessage", {&TdmSrvMessenger::HandleRoomMessageRequest, LoggedIn}},
      {"changepassword", {&TdmSrvMessenger::HandleChangePasswordRequest, LoggedIn}},
      {"updatepicture", {&TdmSrvMessenger::HandleUpdatePictureRequest, LoggedIn}},
      {"getpicture", {&TdmSrvMessenger::HandleGetPictureRequest, LoggedIn}},
      {"creategroup", {&TdmSrvMessenger::HandleCreateGroupRequest, LoggedIn}},
      {"deletegroup", {&TdmSrvMessenger::HandleDeleteGroupRequest, LoggedIn}},
      {"renamegroup", {&TdmSrvMessenger::HandleRenameGroupRequest, LoggedIn}},
      {"setgroup", {&TdmSrvMessenger::HandleSetGroupRequest, LoggedIn}},
      {"file", {&TdmSrvMessenger::HandleFileRequest, LoggedIn}},
      {"acceptfile", {&TdmSrvMessenger::HandleAcceptFileRequest, LoggedIn}},
      {"rejectfile", {&TdmSrvMessenger::HandleRejectFileRequest, LoggedIn}},
      {"rds", {&TdmSrvMessenger::HandleRDSRequest, LoggedIn}},
      {"acceptrds", {&TdmSrvMessenger::HandleAcceptRDSRequest, LoggedIn}},
      {"rejectrds", {&TdmSrvMessenger::HandleRejectRDSRequest, LoggedIn}},
      {"webcam", {&TdmSrvMessenger::HandleWebcamRequest, LoggedIn}},
      {"acceptwebcam", {&TdmSrvMessenger::HandleAcceptWebcamRequest, LoggedIn}},
      {"rejectwebcam", {&TdmSrvMessenger::HandleRejectWebcamRequest, LoggedIn}},
      {"voicechat", {&TdmSrvMessenger::HandleVoiceChatRequest, LoggedIn}},
      {"acceptvoicechat", {&TdmSrvMessenger::HandleAcceptVoiceChatRequest, LoggedIn}},
      {"rejectvoicechat", {&TdmSrvMessenger::HandleRejectVoiceChatRequest, LoggedIn}},
      {"screenshot", {&TdmSrvMessenger::HandleScreenshotRequest, LoggedIn}},
      {"acceptscreenshot", {&TdmSrvMessenger::HandleAcceptScreenshotRequest, LoggedIn}},
      {"rejectscreenshot", {&TdmSrvMessenger::HandleRejectScreenshotRequest, LoggedIn}},
      {"usegateway", {&TdmSrvMessenger::HandleUseGatewayRequest, LoggedIn}},
      {"addcontact", {&TdmSrvMessenger::HandleAddContactRequest, LoggedIn}},
      {"removecontact", {&TdmSrvMessenger::HandleRemoveContactRequest, LoggedIn}},
      {"getuserprofile", {&TdmSrvMessenger::HandleGetUserProfileRequest, LoggedIn}},
      {"updatemyprofile", {&TdmSrvMessenger::HandleUpdateMyProfileRequest, LoggedIn}},
      {"search", {&TdmSrvMessenger::HandleSearchRequest, LoggedIn}},
      {"cancelsearch", {&TdmSrvMessenger::HandleCancelSearchRequest, LoggedIn}},
  };
  // The listeners get one set of callbacks per listener; each callback captures secure, so
  // connect, exception and pending events know which listener they came from.
  auto events = [this](bool secure) {
    platform::ListenerEvents e;
    e.onConnect = [this, secure](const TIdContext& c) { MessengerServerConnect(c, secure); };
    e.onReadable = [this](const TIdContext& c) { return MessengerServerReadable(c); };
    e.onDisconnect = [this](const TIdContext& c) { MessengerServerDisconnect(c); };
    e.onException = [this, secure](const TIdContext& c, const std::exception& ex) {
      MessengerServerException(c, ex, secure);
    };
    e.onPending = [this, secure](const std::string& address, platform::PendingEnd why) {
      MessengerServerPending(address, why, secure);
    };
    return e;
  };
  Listeners.SetEvents(events);
}

TdmSrvMessenger::~TdmSrvMessenger() {
  StopServer(false);
  StopServer(true);
}

bool TdmSrvMessenger::StartServer(bool Secure) {
  std::lock_guard lock(startLock_);
  // If the listener fails to start, the senders and reminders are not started.
  if (!Listeners.Start(Secure)) return false;
  Senders.Start(SenderThreads);
  Reminders.Start();
  return true;
}

void TdmSrvMessenger::StopServer(bool Secure) {
  try {
    std::lock_guard lock(startLock_);
    Listeners.Stop(Secure);
    // The workers are shared by both listeners, so stopping one listener while the other is still
    // active leaves them running.
    if (!Listeners.Active(false) && !Listeners.Active(true)) {
      Reminders.Stop();
      Deferred.Stop();
      // Every connection has ended and handed back what it held.
      Senders.Stop();
    }
  } catch (...) {
  }
}

// ---- Context lock ----

std::vector<TIdContext> TdmSrvMessenger::LockContexts() {
  // Both listener lists stay locked on return, and the caller must call UnlockContexts; LockLists
  // always locks the plain listener before the secure one.
  LockLists();
  return ContextList();
}

void TdmSrvMessenger::LockLists() {
  Listeners.Listener(false).LockList();
  Listeners.Listener(true).LockList();
}

std::vector<TIdContext> TdmSrvMessenger::ContextList() {
  std::vector<TIdContext> list = Listeners.Listener(false).Connections();
  std::vector<TIdContext> secure = Listeners.Listener(true).Connections();
  list.insert(list.end(), secure.begin(), secure.end());
  return list;
}

void TdmSrvMessenger::UnlockContexts() {
  Listeners.Listener(false).UnlockList();
  Listeners.Listener(true).UnlockList();
}

std::shared_ptr<TIMUser> TdmSrvMessenger::UserOf(const TIdContext& AContext) {
  const auto session = SessionOf(AContext);
  return session ? session->User : nullptr;
}

// ---- The index of logged-in sessions ----

void TdmSrvMessenger::IndexSession(const TMessengerSessionPtr& Session) {
  // Called with indexLock_ held for writing.
  byName_[LowerText(Session->User->UserName)] = Session;
  // A later login of the same user overwrites both entries, so the index points only to the newest
  // session.
  byID_[Session->User->UserID] = Session;
}

void TdmSrvMessenger::UnindexSession(const TMessengerSessionPtr& Session) {
  std::unique_lock lock(indexLock_);
  const TIMUser& user = *Session->User;
  // An entry is erased only while it still points at this session, so a displaced session that
  // disconnects late cannot remove its successor from the index.
  if (auto it = byName_.find(LowerText(user.UserName)); it != byName_.end() && it->second == Session) byName_.erase(it);
  if (auto it = byID_.find(user.UserID); it != byID_.end() && it->second == Session) byID_.erase(it);
}

TMessengerSessionPtr TdmSrvMessenger::SessionByName(std::string_view UserName) {
  const std::string key = LowerText(UserName);
  std::shared_lock lock(indexLock_);
  const auto it = byName_.find(key);
  if (it == byName_.end()) return nullptr;
  const TIMUser& user = *it->second->User;
  // A session still in the index that has not finished logging in, or has disconnected, counts as
  // offline.
  return user.LoggedIn && !user.Disconnected ? it->second : nullptr;
}

namespace {
template <typename Pred>
TIdContext FindFromEnd(const std::vector<TIdContext>& list, Pred pred) {
  // The list is scanned from its end, so if several contexts match, the last one in list order
  // wins; disconnected users are skipped.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto user = TdmSrvMessenger::UserOf(*it);
    if (user && !user->Disconnected && pred(*user)) return *it;
  }
  return nullptr;
}
}  // namespace

TIdContext TdmSrvMessenger::FindContextBySession(const std::string& SessionID) {
  TContextsLock lock(*this);
  // This lookup goes by session ID, which is not indexed, so it scans every context under the
  // context lock.
  return FindFromEnd(lock.List(), [&](const TIMUser& u) { return u.SessionID == SessionID; });
}

TIdContext TdmSrvMessenger::FindContextByUserName(std::string_view UserName) {
  const auto session = SessionByName(UserName);
  // Connection is a weak reference, so a session whose connection is already gone yields null.
  return session ? session->Connection.lock() : nullptr;
}

TIdContext TdmSrvMessenger::FindContextByUserID(int32_t UserID) {
  std::shared_lock lock(indexLock_);
  const auto it = byID_.find(UserID);
  if (it == byID_.end()) return nullptr;
  const TIMUser& user = *it->second->User;
  return user.LoggedIn && !user.Disconnected ? it->second->Connection.lock() : nullptr;
}

std::string TdmSrvMessenger::LiveStatus(std::string_view UserName) {
  // The context lock is taken before SessionByName takes indexLock_, so the status read cannot
  // interleave with a presence change.
  TContextsLock lock(*this);  // presence fields change under the context lock
  const auto session = SessionByName(UserName);
  return session ? session->User->Status : "OFFLINE";
}

// ---- Receivers ----

std::optional<int32_t> TdmSrvMessenger::ReceiverID(const std::string& UserName) {
  const std::string key = LowerText(UserName);
  {
    std::lock_guard lock(receiverIDsLock_);
    // A cached ID is returned without a query; ForgetUser removes a name from this cache.
    if (const auto it = receiverIDs_.find(key); it != receiverIDs_.end()) return it->second;
  }
  auto row = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", UserName}});
  if (row->Eof()) return std::nullopt;  // not kept: a user of that name may be made later
  const int32_t id = row->FieldByName("usrID").AsInteger();
  FreeDataSet(row);
  // Two threads that both missed the cache may both query the database; the later write to the
  // cache wins.
  std::lock_guard lock(receiverIDsLock_);
  receiverIDs_[key] = id;
  return id;
}

void TdmSrvMessenger::ForgetUser(std::string_view UserName) {
  const std::string key = LowerText(UserName);
  std::lock_guard lock(receiverIDsLock_);
  receiverIDs_.erase(key);
}

// ---- Queues ----

void TdmSrvMessenger::Queue(const TIdContext& AContext, std::string Text) {
  const auto session = SessionOf(AContext);
  if (!session) return;
  {
    std::lock_guard lock(session->RepliesLock);
    session->Replies.push_back(std::make_shared<TReply>(TReply{{}, true, std::move(Text)}));
    // A thread queueing replies for this connection right now takes this one too.
    if (session->Releasing) return;
    // The thread that sets Releasing drains the queue, including replies other threads add while
    // it works.
    session->Releasing = true;
  }
  ReleaseReplies(session);
}

void TdmSrvMessenger::QueueStored(const TIdContext& AContext, std::string Text, TStoredKind Kind, int32_t StoredID) {
  // Text for a context that has no session is dropped.
  if (const auto session = SessionOf(AContext)) Enqueue(session, TQueuedText{std::move(Text), Kind, StoredID});
}

bool TdmSrvMessenger::SendToUser(std::string_view UserName, const std::string& Text, std::string_view From) {
  try {
    // Only Queued counts as sent: Offline, Refused and RefusedAgain all give false, and so does
    // any exception.
    return RelayToUser(UserName, From, Text, TOtherKind::Notice) == TRelayResult::Queued;
  } catch (...) {
    return false;
  }
}

TdmSrvMessenger::TRelayResult TdmSrvMessenger::RelayToUser(std::string_view UserName, std::string_view From,
                                                           const std::string& Text, TOtherKind Kind) {
  // A session found here may end before the append; the append then refuses the text (the
  // session's queue has been handed back already), and a session that displaced it, if any,
  // is tried once more.
  const std::string from = LowerText(From);
  TMessengerSessionPtr tried;
  // There are at most two tries, and a second try happens only when the first session refused with
  // Offline and the index now holds a different session.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TMessengerSessionPtr session = SessionByName(UserName);
    if (!session || session == tried) return TRelayResult::Offline;
    const TRelayResult result = EnqueueOther(session, Text, from, Kind);
    if (result != TRelayResult::Offline) return result;
    tried = session;
  }
  return TRelayResult::Offline;
}

void TdmSrvMessenger::NotifyContacts(const TIdContext& AContext, bool IncludeSelf, const std::string& Text) {
  const auto self = UserOf(AContext);
  if (!self) return;
  try {
    std::vector<std::string> watchers;
    {
      // The row set is scoped so that the dataset is released before any text is sent.
      auto rows = OpenDataSet(SQLSelectWatchers, {{"cntContactID", self->UserID}});
      for (; !rows->Eof(); rows->Next()) watchers.push_back(rows->FieldByName("usrUserName").AsString());
    }
    for (const std::string& name : watchers) SendToUser(name, Text, self->UserName);
  } catch (...) {
    // With IncludeSelf, a failure to read the watchers is swallowed so that the user still gets
    // his own copy; without it, the error reaches the caller.
    if (!IncludeSelf) throw;
  }
  if (IncludeSelf) Queue(AContext, Text);
}

// ---- Connection life ----

void TdmSrvMessenger::MessengerServerConnect(const TIdContext& AContext, bool Secure) {
  const TListenerSettings& s = Secure ? Configuration->SecureMessenger : Configuration->Messenger;
  // Each listener's settings give its own bandwidth; a nonzero bandwidth marks the session as
  // Paced.
  AContext->SetBandwidth(platform::BandwidthBitsPerSecond(s.Bandwidth.Get()));
  // The request size is capped at MaxRequestBeforeLogin for the time before login.
  AContext->SetMaxMessageSize(MaxRequestBeforeLogin);

  auto session = std::make_shared<TMessengerSession>();
  session->Secure = Secure;
  session->Paced = AContext->Bandwidth() != 0;
  session->Connection = AContext;
  session->User = std::make_shared<TIMUser>();
  // Each connection gets a fresh GUID, which FindContextBySession later searches for.
  session->User->SessionID = NewGUIDString();
  AContext->SetData(session);

  // Only the plain listener sends server info on connect; it includes the secure ports and whether
  // their use is required.
  if (!Secure) {
    const TConfiguration& c = *Configuration;
    TServerInfoSettings info;
    info.Version = ServerVersion;
    info.ProtocolVersion = ProtocolVersion;
    info.SecureMessengerEnabled = c.SecureMessenger.Enabled;
    info.SecureMessengerPort = c.SecureMessenger.Port;
    info.SecureMessengerRequired = c.SecureMessengerRequired;
    info.GatewayEnabled = c.Gateway.Enabled;
    info.GatewayPort = c.Gateway.Port;
    info.SecureGatewayEnabled = c.SecureGateway.Enabled;
    info.SecureGatewayPort = c.SecureGateway.Port;
    info.SecureGatewayRequired = c.SecureGatewayRequired;
    AContext->Write(BuildServerInfo(info));
  }
  ReportConnectionEvent(true);
}

bool TdmSrvMessenger::MessengerServerReadable(const TIdContext& AContext) {
  // The requests that have arrived, each whole; a connection that sends without pause hands
  // the thread to the others now and then.
  for (int handled = 0; handled < RequestsPerTurn; ++handled) {
    // An empty optional means no whole request is available yet, which ends this turn; an empty
    // text is skipped.
    std::optional<std::string> text = AContext->ReadMessage(0);
    if (!text) return false;
    if (!text->empty()) DispatchRequest(AContext, *text);
    // Bytes still in the socket wake the pool again; asking it now would mostly find none.
    if (!AContext->IsOpen() || !AContext->MessagePending()) return false;
  }
  // True means the turn ended at RequestsPerTurn with a request still pending.
  return true;
}

void TdmSrvMessenger::DispatchRequest(const TIdContext& AContext, const std::string& Text) {
  AwaitReplyRoom(AContext);
  // The request text is parsed with XMLDeclaration put in front of it.
  const TXMLMessage request(std::string(XMLDeclaration) + Text);
  const auto it = handlers_.find(LowerText(request.RootName()));
  if (it == handlers_.end()) return;  // unknown requests are ignored
  // Once a login is refused, every later request is ignored until Deferred closes the connection.
  if (const auto session = SessionOf(AContext); session && session->LoginRefused) return;
  if (it->second.NeedsLogin) {
    const auto user = UserOf(AContext);
    if (!user || !user->LoggedIn) return;
  }
  try {
    (this->*(it->second.Handler))(AContext, request);
  } catch (const EMalformedField& e) {
    // A broken request: nothing of it is acted on, it is logged like any listener error, and
    // the requester's connection ends.
    const auto session = SessionOf(AContext);
    // Which listener to log for comes from the session; without a session it is inferred from
    // whether the connection uses TLS.
    MessengerServerException(AContext, e, session ? session->Secure : AContext->IsTls());
    AContext->Close();
  }
}

void TdmSrvMessenger::MessengerServerDisconnect(const TIdContext& AContext) {
  const auto session = SessionOf(AContext);
  if (!session) return;
  const auto user = session->User;
  {
    // No text starts after this; one being written now is waited for, so that what it
    // wrote (and the deletion of a stored item it delivered) is settled before the rest of
    // the queue is handed back.
    std::unique_lock lock(user->QueueLock);
    // Disconnected is set under QueueLock so that no new write starts; the wait then lasts until
    // any write already under way has finished.
    user->Disconnected = true;
    session->WriteDone.wait(lock, [&] { return !session->Writing; });
  }
  ReportConnectionEvent(false);
  // What the queue still holds is kept before the user counts as gone, so that a login
  // right after the logout finds it.
  KeepUndelivered(*session);
  UnindexSession(session);
  LeaveRooms(AContext);  // so that he can join them again after reconnecting
  // A displaced session has already been announced OFFLINE by the login that displaced it.
  if (user->LoggedIn.exchange(false)) {
    user->Status = "OFFLINE";
    try {
      // A failure to notify contacts is swallowed so the rest of the disconnect completes.
      NotifyContacts(AContext, false, BuildStatus(user->UserName, "OFFLINE", ""));
    } catch (...) {
    }
    WriteLog(TLogLevel::llInfo, "Logout. User Name:" + user->UserName + " IP:" + AContext->PeerIP() +
                                    " Port:" + std::to_string(AContext->PeerPort()));
  }
}

void TdmSrvMessenger::MessengerServerException(const TIdContext& AContext, const std::exception& E, bool Secure) {
  // A connection that never logged in may be one of a flood: one line per address.
  const auto user = UserOf(AContext);
  // A context without a user, or whose user has ID 0, is logged per address; others go to the
  // listener's exception log.
  if (AContext && (!user || user->UserID == 0))
    Listeners.LogForAddress(Secure, TLogLevel::llError, AContext->PeerIP(), E.what());
  else
    Listeners.LogException(Secure, E.what());
}

void TdmSrvMessenger::MessengerServerPending(const std::string& Address, platform::PendingEnd Why, bool Secure) {
  // TooMany reports refused extra connections; any other reason reports an idle pre-login
  // connection.
  if (Why == platform::PendingEnd::TooMany)
    Listeners.LogForAddress(Secure, TLogLevel::llWarn, Address,
                            "More than " + std::to_string(PreLoginPerAddress()) + " connections from " + Address +
                                " before login: the others are refused.");
  else
    Listeners.LogForAddress(Secure, TLogLevel::llWarn, Address,
                            "Connection from " + Address + " closed: nothing sent for " +
                                (PreLoginIdle() % 1000 == 0 ? std::to_string(PreLoginIdle() / 1000) + " s"
                                                            : std::to_string(PreLoginIdle()) + " ms") +
                                " before login.");
}

void TdmSrvMessenger::RefuseLater(const TIdContext& AContext, std::string Text, TSenderClock::time_point When) {
  // LoginRefused is set at once, so requests that arrive during the wait are dropped by
  // DispatchRequest.
  if (const auto session = SessionOf(AContext)) session->LoginRefused = true;
  Deferred.Post(When, [this, AContext, Text = std::move(Text)] {
    Queue(AContext, Text);
    // The answer goes out at once (nothing else is queued before login); then the close.
    Deferred.Post(TSenderClock::now() + std::chrono::milliseconds(DisconnectDelay), [AContext] {
      // The user is marked Disconnected before the close, so look-ups treat it as gone.
      if (const auto user = UserOf(AContext)) user->Disconnected = true;
      AContext->Close();
    });
  });
}

// ---- Ping ----

void TdmSrvMessenger::HandlePingRequest(const TIdContext& AContext, const TXMLMessage&) {
  Queue(AContext, Build(TPong{}));
}

