// TfrmMain: the main window. It carries the client through its whole run: single instance,
// folders, options, the security library and the smileys at start-up; then the cycle of login,
// connected state, keep-alive, disconnect and connection end, driven by window messages it
// posts to itself or receives from the connection thread, so that each step runs on the main
// thread with the event loop in between.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientFolders.h"
#include "client/core/uDispatch.h"
#include "client/core/uIdleMonitor.h"
#include "client/core/uPeerHub.h"
#include "client/core/uWindowMessages.h"
#include "client/ui/uFormNotify.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QToolBar;
class QToolButton;
class TfrmSubContactList;
class TMainEvents;
class TfrmMessage;
class QLineEdit;
class QTimer;
class QAction;
class TfrmSubWelcome;
class TInputIdleQuery;

// The voice codec's wave format, decoded at start-up (100 bytes, the record in front).
extern std::vector<uint8_t> VoiceWaveFormat;
// Folders of this run (AppPath, UserDataPath, DocumentsPath, ReceivedFilesPath, PicturesPath).
extern TClientFolders ClientFolders;
// Where Shared.config is kept: the program folder, or the data folder when the program folder
// cannot be written.
std::string SharedConfigPath(const TClientFolders& folders);
// The keep-alive tick's decision: true to disconnect, false to ping. The last pong may be at
// most one and a half periods old (90 s for the usual 60 s).
bool KeepAliveExpired(uint32_t now, uint32_t lastPong, uint32_t periodMs);

class TfrmMain : public QMainWindow, public IMainWindowEvents {
  Q_OBJECT
 public:
  struct TStartOptions {
    std::string AppPath;            // the program folder
    uint32_t KeepAlivePeriodMs = 60000;
  };
  explicit TfrmMain(TStartOptions options);
  ~TfrmMain() override;

  // False when another client holds the instance lock: the program ends at once, silently.
  bool InstanceAcquired() const { return instance_ && instance_->Acquired(); }

  // ---- Session ----
  bool IsConnected = false;
  bool IsClosing = false;
  std::shared_ptr<TdmClientSocket> ClientSocket;
  TServerDispatcher& Dispatcher() { return *dispatcher_; }
  TIdleMonitor& IdleMonitor() { return *idle_; }

  void ApplyOptions(bool startup);
  void GoOffline();
  void SetConnectedState(bool connected);
  // The Exit command: asks, then ends the program. False when the user said no.
  bool FormClose();
  // Refreshes the own status display from CurrentUser.
  void SetOwnStatus(const std::string& status, const std::string& message);
  void ShowOwnStatus();
  void ShowOwnName();

  // Widgets other parts and tests look at.
  QStackedWidget* Notebook = nullptr;
  TfrmSubWelcome* SubWelcome = nullptr;
  QToolBar* dckToolbar = nullptr;
  QToolBar* dckFind = nullptr;
  QLabel* imgMyPicture = nullptr;
  QLabel* lblFullName = nullptr;
  QToolButton* tbtnStatus = nullptr;
  QLabel* lblMessage = nullptr;
  QLineEdit* edtFind = nullptr;
  // The contact tree of the "ContactList" page, and the handlers of the server's contact, chat,
  // picture and group events that work on it.
  TfrmSubContactList* frmSubContactList = nullptr;
  TMainEvents& Events() { return *events_; }
  TfrmMessage* OpenMessageWindow(const std::string& UserName);
  QLabel* sbarLock = nullptr;
  QLabel* sbarText = nullptr;
  QTimer* tmrKeepAlive = nullptr;
  QTimer* AwayTimer = nullptr;
  QTimer* tmrIdleMonitor = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QAction *miConnect = nullptr, *miDisconnect = nullptr, *miChangeMyStatus = nullptr, *miExit = nullptr,
          *miAbout = nullptr;
  QAction *miSortContacts = nullptr, *miViewContacts = nullptr, *miSaveContacts = nullptr,
          *miImportContacts = nullptr;

  // ---- Peer sessions ----
  // The peer listener, the file windows and the peer-session handlers; made at start-up.
  std::unique_ptr<TPeerHub> PeerHub;
  // Send File: with an empty path the user picks the file first.
  void OpenFileSendWindow(const std::string& UserName, const std::string& Path);
  bool OfferScreenShot(const std::string& UserName);

  // ---- IMainWindowEvents ----
  void SetCurrentUser(const std::string& UserName, const std::string& Department, const std::string& FirstName,
                      const std::string& LastName, const std::string& JobTitle, const std::string& Email) override;
  void ShowContactList() override;
  void UpdateContactStatus(const std::string& UserName, const std::string& StatusWord,
                           const std::string& StatusMessage) override;
  void AddContactRecord(const std::string& UserName, const std::string& FirstName, const std::string& LastName,
                        const std::string& Department, const std::string& JobTitle, const std::string& Email,
                        const std::string& GroupID, const std::string& StatusWord) override;
  void RemoveContactRecord(const std::string& UserName) override;
  void UpdateContactRecord(const std::string& UserName, const std::string& FirstName, const std::string& LastName,
                           const std::string& JobTitle, const std::string& Email) override;
  void ShowIncomingMessage(bool Offline, const std::string& UserName, TDateTime DateTime,
                           const std::string& FontName, int32_t FontSize, int32_t FontColor,
                           const std::string& FontStyle, const std::string& Body) override;
  // Announcements, rooms, search and profiles go to their windows through Events(); the events
  // of the features whose windows are still to come (voice messages, reminders, the other peer
  // sessions) are taken and dropped.
  void ShowIncomingAnnouncement(bool Offline, const std::string& UserName, TDateTime DateTime,
                                const std::string& Subject, const std::string& FontName, int32_t FontSize,
                                int32_t FontColor, const std::string& FontStyle, const std::string& Body) override;
  void ShowIncomingVoiceMessage(bool, const std::string&, const std::string&, TDateTime) override {}
  void ShowRoomList(const std::vector<TRoomItem>& Rooms) override;
  void ShowRoomMessage(const std::string& RoomName, const std::string& UserName, const std::string& Body) override;
  void ShowRoomInvitation(const std::string& RoomName, const std::string& UserName) override;
  void HandleRoomJoin(const std::string& RoomName, const std::string& UserName, const std::string& Department,
                      const std::string& JobTitle, const std::string& FirstName, const std::string& LastName,
                      const std::string& Email, const std::string& StatusWord) override;
  void HandleRoomLeave(const std::string& RoomName, const std::string& UserName) override;
  void ShowReminderAlert(const std::string&, TDateTime) override {}
  void AddReminderItem(int32_t, TDateTime, const std::string&) override {}
  void DeleteReminderItem(int32_t) override {}
  void ShowFileOffer(const std::string& SessionId, const std::string& UserName, const std::string& FileName,
                     const std::string& FileSize) override;
  void ShowRDSOffer(const std::string&, const std::string&) override {}
  void ShowWebcamOffer(const std::string&, const std::string&) override {}
  void ShowVoiceChatOffer(const std::string&, const std::string&) override {}
  void AcceptScreenShotOffer(const std::string& SessionId, const std::string& UserName) override;
  void HandleFileAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                          const std::string& Port) override;
  void HandleRDSAccepted(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void HandleWebcamAccepted(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void HandleVoiceChatAccepted(const std::string&, const std::string&, const std::string&,
                               const std::string&) override {}
  void SendScreenShot(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void HandleFileRejected(const std::string& SessionId, const std::string& UserName) override;
  void HandleRDSRejected(const std::string&, const std::string&) override {}
  void HandleWebcamRejected(const std::string&, const std::string&) override {}
  void HandleVoiceChatRejected(const std::string&, const std::string&) override {}
  void StartGatewaySession(const std::string& UserName, bool Secure, const std::string& SessionId,
                           const std::string& Content) override;
  void SearchStarted() override;
  void AddSearchResult(const std::string& StatusWord, const std::string& UserName, const std::string& FirstName,
                       const std::string& LastName, const std::string& Department, const std::string& JobTitle,
                       const std::string& Email) override;
  void SearchCancelled() override;
  void SearchFinished(int32_t Count) override;
  void ShowUserProfileData(const TUserProfile& Profile) override;
  void RequestPicture(const std::string& UserName) override;
  void SetContactPicture(const std::string& UserName, bool Blank, const std::string& PictureData) override;
  void AddGroupRecord(const std::string& GroupName, int32_t GroupID) override;
  void DeleteGroupRecord(int32_t GroupID) override;
  void RenameGroupRecord(int32_t GroupID, const std::string& NewName) override;
  void SetContactGroup(const std::string& UserName, int32_t GroupID) override;
  void ShowPopup(int Kind, const std::string& Title, const std::string& Text) override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // The peer hub and its listener on Network/LocalPort (WM_MAIN_STARTUP).
  void StartPeerSessions();
  void FormCreate();
  void WMStartup();
  void WMLogin(intptr_t lParam);
  void Connect();
  void WMDisconnect();
  void WMLoggedIn();
  void WMConnectionEnded(intptr_t code);
  void WMRegister();
  void WMSendPing();
  void WMFormNotify(intptr_t kind, const void* record);
  void KeepAliveTick();
  void StartIdleMonitor();
  void StopIdleMonitor();
  void ChangeStatus(const std::string& status);
  void SaveSharedOptions();
  void SaveUserOptions();
  void RefreshContactTree();
  void ShowMyPicture();
  void BuildMenus();
  void BuildPages();
  void BuildToolbars();
  void PostMessage(QEvent::Type type, intptr_t lParam = 0);

  TStartOptions start_;
  std::unique_ptr<TSingleInstance> instance_;
  std::unique_ptr<TServerDispatcher> dispatcher_;
  std::unique_ptr<TMainEvents> events_;
  std::unique_ptr<TInputIdleQuery> idleQuery_;
  std::unique_ptr<TIdleMonitor> idle_;
  bool reallyClose_ = false;
  bool connecting_ = false;
  QMenu* statusMenu_ = nullptr;
};

extern TfrmMain* frmMain;
