// TfrmMain: the main window. It carries the client through its whole run: single instance,
// folders, options, the security library and the smileys at start-up; then the cycle of login,
// connected state, keep-alive, disconnect and connection end, driven by window messages it
// posts to itself or receives from the connection thread, so that each step runs on the main
// thread with the event loop in between. It drives the session (uClientSession) and shows its
// states. Its own server messages go to its TMainEvents (Events()); every other feature
// registers its kinds with the dispatch (Dispatcher()).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uClientFolders.h"
#include "client/core/uDispatch.h"
#include "client/core/uIdleMonitor.h"
#include "client/core/uFileTransfer.h"
#include "client/core/uPeerHub.h"
#include "client/core/uVoiceChat.h"
#include "client/core/uWindowMessages.h"
#include "client/ui/uFormNotify.h"
#include "client/ui/uMainMenus.h"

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
class TMainMenus;
class TScreenShots;

// The voice codec's wave format, decoded at start-up (100 bytes, the record in front).
extern std::vector<uint8_t> VoiceWaveFormatBytes;
// Folders of this run (AppPath, UserDataPath, DocumentsPath, ReceivedFilesPath, PicturesPath).
extern TClientFolders ClientFolders;

class TfrmMain : public QMainWindow, public IMainMenusWindow {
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
  // Logged in: the session's state, which this window drives (ClientSession() owns the
  // connection from the connect to its end).
  bool IsConnected() const override { return ClientSession().Connected(); }
  bool IsClosing = false;
  // The connection of the session being made or running; null outside one.
  const std::shared_ptr<TdmClientSocket>& ClientSocket() const { return ClientSession().Socket(); }
  TServerDispatcher& Dispatcher() { return *dispatcher_; }
  TIdleMonitor& IdleMonitor() override { return *idle_; }

  void ApplyOptions(bool startup);
  void GoOffline();
  void SetConnectedState(bool connected);
  // The Exit command: asks, then ends the program. False when the user said no.
  bool FormClose() override;
  // Refreshes the own status display from CurrentUser().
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
  // The contact tree of the "ContactList" page, and the handlers of the main window's own
  // server messages (presence, contact lists, chat).
  TfrmSubContactList* frmSubContactList = nullptr;
  TMainEvents& Events() override { return *events_; }
  QLabel* sbarLock = nullptr;
  QLabel* sbarText = nullptr;
  QLabel* sbarPeer = nullptr;  // shown when the peer listener could not start
  QTimer* tmrKeepAlive = nullptr;
  QTimer* AwayTimer = nullptr;
  QTimer* tmrIdleMonitor = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  // The menus, the tray's menu and the search box (uMainMenus); a few items by name.
  TMainMenus* Menus = nullptr;
  QAction *miConnect = nullptr, *miDisconnect = nullptr, *miChangeMyStatus = nullptr, *miExit = nullptr,
          *miAbout = nullptr;
  QAction *miSortContacts = nullptr, *miViewContacts = nullptr, *miSaveContacts = nullptr,
          *miImportContacts = nullptr;
  // Above all other windows when Other/KeepOnTop is set, else in the normal layer.
  void ApplyKeepOnTop() override;
  // Whether the tray icon shows: only then do close and minimise send the window there.
  bool TrayShown() const;

  // ---- Peer sessions ----
  // The peer listener and the peer-session handlers, and the file transfers over it; made at
  // start-up.
  std::unique_ptr<TPeerHub> PeerHub;
  std::unique_ptr<TFileTransfers> FileTransfers;
  std::unique_ptr<TVoiceChats> VoiceChats;  // before PeerHub goes
  TScreenShots* ScreenShots = nullptr;  // a child of this window
  // Send File: with an empty path the user picks the file first.
  void OpenFileSendWindow(const std::string& UserName, const std::string& Path) override;
  bool OfferScreenShot(const std::string& UserName) override;
  void OpenVoiceChatWindow(const std::string& UserName) override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // The peer hub and its listener on Network/LocalPort (WM_MAIN_STARTUP).
  void StartPeerSessions();
  // After the login: the user's own options, read and applied.
  void LoadUserOptions();
  void FormCreate();
  void WMStartup();
  void WMLogin(intptr_t lParam);
  void Connect();
  void WMDisconnect();
  void WMLoggedIn();
  void OpenArchive();
  void WMConnectionEnded(intptr_t code);
  void WMRegister();
  void WMSendPing();
  void WMFormNotify(intptr_t kind, const void* record);
  void KeepAliveTick();
  void StartIdleMonitor();
  void StopIdleMonitor();
  void SaveSharedOptions();
  // User.config of the session's user (the last session's once it ended).
  void SaveUserOptions() override;
  void RefreshContactTree();
  void ShowMyPicture();
  void BuildMenus();
  void BuildPages();
  void BuildToolbars();
  void PostMessage(QEvent::Type type, intptr_t lParam = 0) override;
  // What the menus reach (IMainMenusWindow).
  QMainWindow& Window() override { return *this; }
  TfrmSubContactList& ContactList() override { return *frmSubContactList; }
  QLabel* Picture() override { return imgMyPicture; }

  TStartOptions start_;
  std::unique_ptr<TSingleInstance> instance_;
  std::unique_ptr<TMainEvents> events_;
  std::unique_ptr<TServerDispatcher> dispatcher_;  // calls events_
  std::unique_ptr<TInputIdleQuery> idleQuery_;
  std::unique_ptr<TIdleMonitor> idle_;
  bool reallyClose_ = false;
  bool connecting_ = false;
  // Set when this client ends a session it cannot keep; told when the end is reported.
  std::string sessionEndReason_;
  std::set<std::string> archiveWarned_;  // folder and reason of the archive warnings shown
};

extern TfrmMain* frmMain;
