#include "server/messaging/uSrvMessenger.h"

#include <strings.h>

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

std::shared_ptr<TMessengerSession> SessionOf(const TIdContext& AContext) {
  return AContext ? AContext->DataAs<TMessengerSession>() : nullptr;
}


bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

TdmSrvMessenger::TdmSrvMessenger()
    : Listeners({"Messenger", "messenger", MessengerKeyPassword, &TConfiguration::Messenger,
                 &TConfiguration::SecureMessenger, MaxRequestBeforeLogin}) {
  if (const char* period = std::getenv("VYK_REMINDER_PERIOD_MS")) {
    const int ms = std::atoi(period);
    if (ms > 0) ReminderPeriodMs = ms;
  }
  // Requests are dispatched on their lower-cased root name.
  constexpr bool Anyone = false, LoggedIn = true;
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
  auto events = [this](bool secure) {
    platform::ListenerEvents e;
    e.onConnect = [this, secure](const TIdContext& c) { MessengerServerConnect(c, secure); };
    e.onExecute = [this](const TIdContext& c) { MessengerServerExecute(c); };
    e.onDisconnect = [this](const TIdContext& c) { MessengerServerDisconnect(c); };
    e.onException = [this, secure](const TIdContext& c, const std::exception& ex) {
      MessengerServerException(c, ex, secure);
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
  if (!Listeners.Start(Secure)) return false;
  StartReminderThread();
  return true;
}

void TdmSrvMessenger::StopServer(bool Secure) {
  try {
    std::lock_guard lock(startLock_);
    Listeners.Stop(Secure);
    if (!Listeners.Active(false) && !Listeners.Active(true)) StopReminderThread();
  } catch (...) {
  }
}

// ---- Context lock ----

std::vector<TIdContext> TdmSrvMessenger::LockContexts() {
  Listeners.Listener(false).LockList();
  Listeners.Listener(true).LockList();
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

namespace {
template <typename Pred>
TIdContext FindFromEnd(const std::vector<TIdContext>& list, Pred pred) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto user = TdmSrvMessenger::UserOf(*it);
    if (user && !user->Disconnected && pred(*user)) return *it;
  }
  return nullptr;
}
}  // namespace

TIdContext TdmSrvMessenger::FindContextBySession(const std::string& SessionID) {
  TContextsLock lock(*this);
  return FindFromEnd(lock.List(), [&](const TIMUser& u) { return u.SessionID == SessionID; });
}

TIdContext TdmSrvMessenger::FindContextByUserName(std::string_view UserName) {
  TContextsLock lock(*this);
  return FindFromEnd(lock.List(), [&](const TIMUser& u) { return u.LoggedIn && SameName(u.UserName, UserName); });
}

TIdContext TdmSrvMessenger::FindContextByUserID(int32_t UserID) {
  TContextsLock lock(*this);
  return FindFromEnd(lock.List(), [&](const TIMUser& u) { return u.LoggedIn && u.UserID == UserID; });
}

std::string TdmSrvMessenger::LiveStatus(std::string_view UserName) {
  TContextsLock lock(*this);
  const TIdContext c = FindContextByUserName(UserName);
  const auto user = UserOf(c);
  return user ? user->Status : "OFFLINE";
}

void TdmSrvMessenger::Queue(const TIdContext& AContext, std::string Text) {
  const auto user = UserOf(AContext);
  if (!user) return;
  {
    TContextsLock lock(*this);
    user->Queue.push_back(std::move(Text));
  }
  user->Wake();
}

bool TdmSrvMessenger::SendToUser(std::string_view UserName, const std::string& Text) {
  try {
    std::shared_ptr<TIMUser> user;
    {
      TContextsLock lock(*this);
      user = UserOf(FindContextByUserName(UserName));
      if (!user || !user->LoggedIn || user->Disconnected) return false;
      user->Queue.push_back(Text);
    }
    user->Wake();
    return true;
  } catch (...) {
    return false;
  }
}

void TdmSrvMessenger::NotifyContacts(const TIdContext& AContext, bool IncludeSelf, const std::string& Text) {
  const auto self = UserOf(AContext);
  if (!self) return;
  std::vector<std::shared_ptr<TIMUser>> woken;
  {
    TContextsLock lock(*this);
    try {
      auto watchers = OpenDataSet(SQLSelectWatchers, {{"cntContactID", self->UserID}});
      for (; !watchers->Eof(); watchers->Next()) {
        try {
          const auto user = UserOf(FindContextByUserName(watchers->FieldByName("usrUserName").AsString()));
          if (user && user->LoggedIn && !user->Disconnected) {
            user->Queue.push_back(Text);
            woken.push_back(user);
          }
        } catch (...) {
        }
      }
    } catch (...) {
      if (!IncludeSelf) throw;
    }
    if (IncludeSelf) {
      self->Queue.push_back(Text);
      woken.push_back(self);
    }
  }
  for (auto& u : woken) u->Wake();
}

// ---- Connection life ----

void TdmSrvMessenger::MessengerServerConnect(const TIdContext& AContext, bool Secure) {
  const TListenerSettings& s = Secure ? Configuration->SecureMessenger : Configuration->Messenger;
  AContext->SetBandwidth(platform::BandwidthBitsPerSecond(s.Bandwidth.Get()));
  AContext->SetMaxMessageSize(MaxRequestBeforeLogin);

  auto session = std::make_shared<TMessengerSession>();
  session->Secure = Secure;
  session->User = std::make_shared<TIMUser>();
  session->User->SessionID = NewGUIDString();
  AContext->SetData(session);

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

  session->Sender = std::thread(&TdmSrvMessenger::SenderThreadRun, this, std::weak_ptr(AContext), session->User);
  ReportConnectionEvent(true);
}

void TdmSrvMessenger::MessengerServerExecute(const TIdContext& AContext) {
  const std::optional<std::string> text = AContext->ReadMessage(ReadTimeout);
  if (!text || text->empty()) return;  // an idle connection is never closed
  DispatchRequest(AContext, *text);
}

void TdmSrvMessenger::DispatchRequest(const TIdContext& AContext, const std::string& Text) {
  const TXMLMessage request(std::string(XMLDeclaration) + Text);
  const auto it = handlers_.find(LowerText(request.RootName()));
  if (it == handlers_.end()) return;  // unknown requests are ignored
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
    MessengerServerException(AContext, e, session ? session->Secure : AContext->IsTls());
    AContext->Close();
  }
}

void TdmSrvMessenger::MessengerServerDisconnect(const TIdContext& AContext) {
  const auto session = SessionOf(AContext);
  if (!session) return;
  const auto user = session->User;
  user->Disconnected = true;
  user->Wake();
  ReportConnectionEvent(false);
  // The sender has stopped once joined; what it left is kept before the user counts as gone,
  // so that a login right after the logout finds it.
  if (session->Sender.joinable()) session->Sender.join();
  KeepUndelivered(*user);
  LeaveRooms(AContext);  // so that he can join them again after reconnecting
  // A displaced session has already been announced OFFLINE by the login that displaced it.
  if (user->LoggedIn.exchange(false)) {
    user->Status = "OFFLINE";
    try {
      NotifyContacts(AContext, false, BuildStatus(user->UserName, "OFFLINE", ""));
    } catch (...) {
    }
    WriteLog(TLogLevel::llInfo, "Logout. User Name:" + user->UserName + " IP:" + AContext->PeerIP() +
                                    " Port:" + std::to_string(AContext->PeerPort()));
  }
}

void TdmSrvMessenger::MessengerServerException(const TIdContext& AContext, const std::exception& E, bool Secure) {
  Listeners.LogException(Secure, E.what());
}

// ---- Sender thread ----

void TdmSrvMessenger::SenderThreadRun(std::weak_ptr<platform::TcpConnection> Connection,
                                      std::shared_ptr<TIMUser> User) {
  // One queued text per turn, in queue order, one turn per 40 ms at most; asleep while the
  // queue is empty.
  bool more = false;
  try {
    while (true) {
      if (!more) User->WaitForWake(-1);  // disconnect wakes it too
      if (User->Disconnected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(SenderTurnMs));
      std::string pending;
      TIdContext connection;
      {
        TContextsLock lock(*this);
        if (User->Disconnected) break;
        connection = Connection.lock();
        if (connection && connection->IsOpen() && !User->Queue.empty()) {
          pending = std::move(User->Queue.front());
          User->Queue.pop_front();
        }
        more = !User->Queue.empty();
      }
      if (!pending.empty()) connection->Write(pending);
    }
  } catch (...) {
  }
  // A failed write ends the connection too.
  if (const TIdContext c = Connection.lock(); c && !User->Disconnected) c->Close();
}

// ---- Ping ----

void TdmSrvMessenger::HandlePingRequest(const TIdContext& AContext, const TXMLMessage&) {
  Queue(AContext, Build(TPong{}));
}

// ---- Reminder thread ----

void TdmSrvMessenger::StartReminderThread() {
  if (reminderThread_.joinable()) return;
  {
    std::lock_guard lock(reminderWaitLock_);
    reminderStop_ = false;
  }
  reminderThread_ = std::thread(&TdmSrvMessenger::ReminderThreadRun, this);
}

void TdmSrvMessenger::StopReminderThread() {
  if (!reminderThread_.joinable()) return;
  {
    std::lock_guard lock(reminderWaitLock_);
    reminderStop_ = true;
  }
  reminderWake_.notify_all();
  reminderThread_.join();
}

void TdmSrvMessenger::ReminderThreadRun() {
  while (true) {
    try {
      DeliverDueReminders();
    } catch (...) {
    }
    std::unique_lock lock(reminderWaitLock_);
    if (reminderWake_.wait_for(lock, std::chrono::milliseconds(ReminderPeriodMs), [this] { return reminderStop_; }))
      return;
  }
}
