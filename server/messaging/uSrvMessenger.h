// The messenger data module: plain and TLS listeners, per-connection user records and sender
// threads, the lock over all connections, lookups and delivery, and request dispatch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/uHelper.h"
#include "platform/net/net.h"
#include "server/base/uHelper.h"
#include "server/messaging/uSrvRooms.h"
#include "server/base/uListeners.h"

using TIdContext = platform::TcpConnectionPtr;

// Reader caps: a request before login is small; after login it may carry a picture or a
// recorded voice message.
inline constexpr size_t MaxRequestBeforeLogin = 16 * 1024;
inline constexpr size_t MaxRequestAfterLogin = 8 * 1024 * 1024;
// Pacing of a connection's sender thread: at most one queued text per turn.
inline constexpr int SenderTurnMs = 40;
// Sent to a session displaced by a new login of the same account.
inline constexpr const char* MessengerKeyPassword = "k807wovel3";
inline constexpr const char* DisplacedLoginText = "Another user logged in using this account.";

class TdmSrvMessenger;
extern TdmSrvMessenger* dmSrvMessenger;

// What a connection's threads share: the user record and the sender thread.
struct TMessengerSession {
  std::shared_ptr<TIMUser> User;
  std::thread Sender;
  bool Secure = false;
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
  // Scoped LockContexts/UnlockContexts.
  class TContextsLock {
   public:
    explicit TContextsLock(TdmSrvMessenger& m) : m_(m), list_(m.LockContexts()) {}
    ~TContextsLock() { m_.UnlockContexts(); }
    const std::vector<TIdContext>& List() const { return list_; }
    TContextsLock(const TContextsLock&) = delete;
    TContextsLock& operator=(const TContextsLock&) = delete;

   private:
    TdmSrvMessenger& m_;
    std::vector<TIdContext> list_;
  };

  // Scan from the newest connection; the record must exist and not be Disconnected.
  TIdContext FindContextBySession(const std::string& SessionID);
  // LoggedIn too; the name is compared without regard to letter case.
  TIdContext FindContextByUserName(std::string_view UserName);
  TIdContext FindContextByUserID(int32_t UserID);

  // The record hung on a connection (empty for a connection that is not the messenger's).
  static std::shared_ptr<TIMUser> UserOf(const TIdContext& AContext);

  // Appends to a logged-in user's queue; a user who is not online gets nothing. Returns
  // whether the text was queued.
  bool SendToUser(std::string_view UserName, const std::string& Text);
  // To every online watcher of the connection's user, and to himself when IncludeSelf.
  void NotifyContacts(const TIdContext& AContext, bool IncludeSelf, const std::string& Text);
  // Appends to the connection's own queue under the context lock.
  void Queue(const TIdContext& AContext, std::string Text);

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
  // Guards Rooms and every member list. Outermost: taken before the context lock and the
  // database, never while holding them.
  std::mutex RoomsLock;
  TRoomList Rooms;

  // ---- Reminder thread ----

  // One pass over the due reminders (the thread's turn; tests call it directly).
  void DeliverDueReminders();
  // Period of the reminder thread; 60000 ms unless VYK_REMINDER_PERIOD_MS says otherwise.
  int ReminderPeriodMs = 60000;
  bool ReminderThreadRunning() const { return reminderThread_.joinable(); }
  // Serialises the login's and the thread's reminder deliveries, so a reminder that falls
  // due during a login is sent once.
  std::mutex RemindersLock;

 private:
  void MessengerServerConnect(const TIdContext& AContext, bool Secure);
  void MessengerServerExecute(const TIdContext& AContext);
  void MessengerServerDisconnect(const TIdContext& AContext);
  void MessengerServerException(const TIdContext& AContext, const std::exception& E, bool Secure);
  void SenderThreadRun(std::weak_ptr<platform::TcpConnection> Connection, std::shared_ptr<TIMUser> User);
  void StartReminderThread();
  void StopReminderThread();
  void ReminderThreadRun();
  void DispatchRequest(const TIdContext& AContext, const std::string& Text);
  // At disconnect: messages, announcements and voice messages still queued go to the
  // account's newer session or back into the offline store, so none is lost.
  void KeepUndelivered(TIMUser& User);

  // One row per request: its handler and whether it needs a logged-in connection. Rows that
  // need login are ignored, without an answer, on a connection that is not logged in.
  struct TRequestRow {
    THandler Handler = nullptr;
    bool NeedsLogin = true;
  };
  std::map<std::string, TRequestRow> handlers_;
  std::mutex startLock_;  // a start or stop and the reminder thread's start or stop go together

  std::thread reminderThread_;
  std::mutex reminderWaitLock_;
  std::condition_variable reminderWake_;
  bool reminderStop_ = false;

  // Declared last: stopped first, while everything their handlers use still exists.
  TListenerPair Listeners;
};
