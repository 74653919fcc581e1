/*
 * Builds and runs the client's main window and drives the server session through window messages
 * posted to itself. Construction makes the folders, options, idle monitor, the three pages, menus,
 * toolbars, the server-message dispatcher and the hooks other windows call back through. event()
 * then routes the posted messages: start-up, login dialog or auto-login, Connect, logged-in,
 * connection-ended and back to the login dialog. The globals frmMain, ClientFolders and
 * VoiceWaveFormatBytes are shared with the rest of the client. Closing hides to the tray when one
 * is shown; otherwise FormClose confirms, saves, disconnects and waits for the connection thread
 * before quitting.
 */
#include "client/ui/uMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QFileDialog>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "client/core/uClientSession.h"
#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uMainCommands.h"
#include "common/uFields.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uScreenShot.h"
#include "client/core/uSecurity.h"
#include "client/core/uXML.h"
#include "client/media/uIdleTime.h"
#include "client/media/uSoundPlayer.h"
#include "client/ui/uAbout.h"
#include "client/ui/uArtwork.h"
#include "client/ui/uFileTransferWindow.h"
#include "client/ui/uRDSWindows.h"
#include "client/ui/uLogin.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uScreenShotReceive.h"
#include "client/ui/uMessagePump.h"
#include "client/ui/uOptions.h"
#include "client/ui/uPopup.h"
#include "client/ui/uRegister.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uSmileyView.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uWebcamWindows.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uVoiceMessageWindow.h"
#include "client/ui/uWelcome.h"

// Set in the constructor and cleared by the destructor only while it still points at that window.
TfrmMain* frmMain = nullptr;
// Filled once in FormCreate from the application path, the data home and the documents folder.
TClientFolders ClientFolders;
// Filled in WMStartup by DecodeVoiceWaveFormat.
std::vector<uint8_t> VoiceWaveFormatBytes;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Milliseconds of the steady clock, which only moves forward and ignores wall-clock changes; the
// idle monitor uses it as its tick source.
uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The Login page's waiting picture: dots turning round.
class TBusyIndicator : public QWidget {
 public:
  // The timer is a child of the widget and dies with it; every 90 ms it advances the lit dot, so
  // one turn of 12 steps takes about 1.08 seconds.
  explicit TBusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(48, 48);
    auto* t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % 12;
      update();
    });
    t->start(90);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(24, 24);
    for (int i = 0; i < 12; ++i) {
      // The dot at step_ has age 0 and is opaque; older dots fade by 18 alpha per step, so age 11
      // is drawn at 255 - 198 = 57.
      const int age = (step_ - i + 12) % 12;
      QColor c(0, 110, 220);
      c.setAlpha(255 - age * 18);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      // Each dot sits 16 px above the centre; rotating 30 degrees after each one spreads the 12
      // dots round a full circle.
      p.drawEllipse(QPointF(0, -16), 3.2, 3.2);
      p.rotate(30);
    }
  }

 private:
  int step_ = 0;
};

// The status bar's lock of a TLS session.
QPixmap LockPixmap() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(150, 120, 20), 1.6));
  // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half as the
  // shackle above the rounded body.
  p.drawArc(QRectF(4, 1.5, 8, 9), 0, 180 * 16);
  p.setPen(QPen(QColor(150, 120, 20), 1));
  p.setBrush(QColor(235, 190, 50));
  p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8), 1.5, 1.5);
  return pm;
}

}  // namespace

// ---- Creation ----

TfrmMain::TfrmMain(TStartOptions options) : start_(std::move(options)) {
  // Set before FormCreate, so code run during creation can already reach the main window through
  // the global.
  frmMain = this;
  FormCreate();
}

// Teardown order matters: windows go before the objects they use, the peer hub before the
// screenshots it reaches, and threads are waited for before the session windows, the archive and
// the session itself are ended.
TfrmMain::~TfrmMain() {
  // The file windows' models use the file transfers and the hub: they go first.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TfrmFileTransfer*>(w)) delete f;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* v = qobject_cast<TfrmVoiceChat*>(w)) delete v;
  VoiceChats.reset();
  CloseWebcamWindows();
  CloseRDSWindows();
  FileTransfers.reset();
  // The listener goes before the screenshots its look-ups reach; they no longer hear their threads.
  PeerHub.reset();
  delete ScreenShots;
  ScreenShots = nullptr;
  // Waits up to 5 seconds for peer threads, then carries on whether or not they ended.
  TPeerThread::WaitAllEnded(5000);
  // The connection thread is told to stop and given up to 5 seconds.
  if (auto* t = ClientSocketThread()) {
    t->Terminate();
    t->wait(5000);
  }
  DestroySessionWindows();
  CloseSessionArchive();
  // Cleared before the session is ended, so message windows can no longer reach this window
  // through the hooks.
  MessageWindowHooks = {};  // they call into this window
  ClientSession().ConnectionEnded();
  ClientSession().Ended();
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::FormCreate() {
  // When another instance already holds the mutex, creation stops here and nothing else of the
  // window is built.
  instance_ = std::make_unique<TSingleInstance>(ClientMutexName);
  if (!instance_->Acquired()) return;

  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // With no documents location, the home folder takes its place.
  ClientFolders = MakeClientFolders(start_.AppPath, DefaultDataHome(),
                                    docs.isEmpty() ? QDir::homePath().toStdString() : docs.toStdString());
  // A failure is only logged; start-up goes on with whatever folders exist.
  if (!CreateClientFolders(ClientFolders)) ClientLogWarning("Cannot create the client's folders");
  OptionsXML = std::make_unique<TOptionsXML>(ClientFolders.AppPath, ClientFolders.ReceivedFilesPath);

  idleQuery_ = std::make_unique<TInputIdleQuery>();
  // The idle monitor gets its clock, input idle time, cursor position and own status, and sends
  // status requests, only through these functions.
  TIdleMonitor::TEnvironment env;
  env.Tick = TickMs;
  env.InputIdle = [q = idleQuery_.get()] { return q->IdleMilliseconds(); };
  env.CursorPos = [] {
    const QPoint p = QCursor::pos();
    return std::make_pair(p.x(), p.y());
  };
  env.OwnStatus = [] { return CurrentUser().Status; };
  env.SendStatus = [](std::string_view s, std::string_view m) {
    return SendRequest(Build(TStatusRequest{std::string(s), std::string(m)}));
  };
  idle_ = std::make_unique<TIdleMonitor>(std::move(env));

  setWindowTitle("Varnolt");
  setMinimumSize(250, 400);
  BuildPages();
  BuildMenus();
  // Never so narrow that a menu of the bar hides behind its overflow button.
  const int menusWidth = menuBar()->sizeHint().width();
  setMinimumWidth(std::max(250, menusWidth));
  resize(std::max(259, menusWidth), 414);
  // BuildMenus must come first: the toolbars use Menus->pmStatus and Menus as the find bar's
  // receiver, and AttachPicture needs the picture label the toolbars make.
  BuildToolbars();
  Menus->AttachPicture(imgMyPicture);
  // Each feature registers the server messages it handles: the main window its own (presence,
  // contact lists, chat) and the groups of its tree; the session windows theirs below; the
  // peer hub its kinds at start-up.
  dispatcher_ = std::make_unique<TServerDispatcher>();
  events_ = std::make_unique<TMainEvents>(frmSubContactList);
  events_->RegisterWith(*dispatcher_);
  frmSubContactList->RegisterGroups(*dispatcher_);
  // Disconnect is posted rather than called, so the session ends from the event loop after the
  // current handler returns.
  events_->Display.UserLoggedIn = [this] { LoadUserOptions(); };
  events_->Display.Disconnect = [this] { PostMessage(WM_MAIN_DISCONNECT); };
  events_->Display.ShowOwnStatus = [this] { ShowOwnStatus(); };
  events_->Display.ShowOwnName = [this] { ShowOwnName(); };
  events_->Display.PlaySound = [](const std::string& file) { PlaySoundFile(file); };
  // The reason is kept until WMConnectionEnded reports the end, then shown once.
  events_->Display.SessionRefused = [this](const std::string& why) { sessionEndReason_ = why; };
  // Rooms, announcements, search, profiles, pictures, notices, the password and the group dialogs.
  SessionHooks.PicturesPath = ClientFolders.PicturesPath;
  SessionHooks.SaveSharedOptions = [this] { SaveSharedOptions(); };
  PlugSessionWindows(*dispatcher_, [this](const std::string& user) { events_->OpenMessageWindow(user); });
  // A room's member gets the contact actions menu, without the items that change the list.
  SessionHooks.ShowContactActions = [menus = Menus](const TContactRecord& member, const QPoint& pos) {
    menus->ShowContactActionsForMember(member, pos);
  };
  // Chat windows show the main window's Actions, Tools and Help menus.
  MessageWindowHooks.LinkMainMenus = [menus = Menus](QMenuBar* bar) { menus->LinkInto(bar); };
  MessageWindowHooks.OpenReceivedFiles = [menus = Menus] { menus->OpenReceivedFiles(); };
  MessageWindowHooks.OpenMessageWindow = [this](const std::string& user) { events_->OpenMessageWindow(user); };
  MessageWindowHooks.SendEMail = [this](const std::string& user) { return events_->SendEMail(user); };
  MessageWindowHooks.ChangeDisplayPicture = [this] { RunMyPicturesDialog(this); };
  MessageWindowHooks.OpenFileSendWindow = [this](const std::string& user, const std::string& path) {
    OpenFileSendWindow(user, path);
  };
  MessageWindowHooks.OpenVoiceChatWindow = [this](const std::string& user) { OpenVoiceChatWindow(user); };
  MessageWindowHooks.OpenVoiceMessageWindow = [](const std::string& user) { ::OpenVoiceMessageWindow(user); };

  auto* bar = new QStatusBar(this);
  sbarLock = new QLabel(bar);
  // The lock cell is 5 px while empty and widens to 25 px when SetConnectedState shows the lock.
  sbarLock->setFixedWidth(5);
  sbarText = new QLabel("Offline", bar);
  bar->addWidget(sbarLock);
  bar->addWidget(sbarText, 1);
  sbarPeer = new QLabel(bar);
  // Hidden until StartPeerSessions fails to start the peer listener.
  sbarPeer->hide();
  bar->addPermanentWidget(sbarPeer);
  setStatusBar(bar);

  tmrKeepAlive = new QTimer(this);
  // The timers are created stopped: keep-alive starts at login if chosen, and the idle timers
  // start through StartIdleMonitor.
  tmrKeepAlive->setInterval(static_cast<int>(start_.KeepAlivePeriodMs));
  connect(tmrKeepAlive, &QTimer::timeout, this, &TfrmMain::KeepAliveTick);
  AwayTimer = new QTimer(this);
  AwayTimer->setInterval(static_cast<int>(TIdleMonitor::AwayInterval));
  // The away minutes are read on every tick, so a changed option takes effect without a restart.
  connect(AwayTimer, &QTimer::timeout, this, [this] { idle_->AwayTick(OptionsXML->Status.SetAutoAwayMin); });
  tmrIdleMonitor = new QTimer(this);
  tmrIdleMonitor->setInterval(static_cast<int>(TIdleMonitor::IdleInterval));
  connect(tmrIdleMonitor, &QTimer::timeout, this, [this] { idle_->IdleTick(); });

  TrayIcon = new QSystemTrayIcon(StatusIcon(0), this);
  TrayIcon->setToolTip("Varnolt Enterprise Messenger Client");
  Menus->AttachTray(TrayIcon);

  // Starts offline: the status bar says "Offline", and the profile and find bars stay hidden until
  // login.
  SetConnectedState(false);
  dckToolbar->hide();
  dckFind->hide();
  // Posted so that loading the security library, reading options and showing the window run from
  // the event loop after construction has finished.
  PostMessage(WM_MAIN_STARTUP);
}

void TfrmMain::BuildMenus() {
  // Items are looked up by their object names; a later rename in TMainMenus must match these
  // strings.
  Menus = new TMainMenus(*this);
  miConnect = Menus->Item("miConnect");
  miDisconnect = Menus->Item("miDisconnect");
  miChangeMyStatus = Menus->Item("miChangeMyStatus");
  miExit = Menus->Item("miExit");
  miAbout = Menus->Item("miAbout");
  miSortContacts = Menus->Item("miSortContacts");
  miViewContacts = Menus->Item("miViewContacts");
  miSaveContacts = Menus->Item("miSaveContacts");
  miImportContacts = Menus->Item("miImportContacts");
}

void TfrmMain::BuildToolbars() {
  dckToolbar = new QToolBar("My Profile", this);
  dckToolbar->setMovable(false);
  dckToolbar->setFloatable(false);
  auto* profile = new QWidget(dckToolbar);
  profile->setObjectName("profileBar");
  profile->setStyleSheet(
      "#profileBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dde8f6); }");
  auto* h = new QHBoxLayout(profile);
  h->setContentsMargins(6, 6, 6, 6);
  h->setSpacing(8);
  imgMyPicture = new QLabel(profile);
  imgMyPicture->setFixedSize(48, 48);
  imgMyPicture->setPixmap(NoPicture(48));
  h->addWidget(imgMyPicture);
  auto* v = new QVBoxLayout;
  v->setSpacing(1);
  lblFullName = new QLabel(profile);
  QFont nf = lblFullName->font();
  nf.setBold(true);
  nf.setPointSizeF(nf.pointSizeF() * 1.1);
  lblFullName->setFont(nf);
  tbtnStatus = new QToolButton(profile);
  tbtnStatus->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbtnStatus->setPopupMode(QToolButton::InstantPopup);
  tbtnStatus->setAutoRaise(true);
  tbtnStatus->setMenu(Menus->pmStatus);
  lblMessage = new QLabel(profile);
  QPalette mp = lblMessage->palette();
  mp.setColor(QPalette::WindowText, QColor(90, 100, 120));
  lblMessage->setPalette(mp);
  QFont mf = lblMessage->font();
  mf.setItalic(true);
  lblMessage->setFont(mf);
  v->addWidget(lblFullName);
  v->addWidget(tbtnStatus, 0, Qt::AlignLeft);
  v->addWidget(lblMessage);
  h->addLayout(v, 1);
  dckToolbar->addWidget(profile);
  addToolBar(Qt::TopToolBarArea, dckToolbar);
  // The break puts the find bar on its own row below the profile bar.
  addToolBarBreak(Qt::TopToolBarArea);

  dckFind = new QToolBar("Find", this);
  dckFind->setMovable(false);
  dckFind->setFloatable(false);
  edtFind = new QLineEdit(dckFind);
  edtFind->setPlaceholderText("Find a contact...");
  edtFind->setClearButtonEnabled(true);
  dckFind->addWidget(edtFind);
  addToolBar(Qt::TopToolBarArea, dckFind);
  // Typing in the find bar filters the contact tree through the menus' search handler.
  connect(edtFind, &QLineEdit::textChanged, Menus, &TMainMenus::SearchTextChanged);
}

void TfrmMain::BuildPages() {
  // Page indices used throughout: 0 welcome, 1 "trying to login", 2 contact list.
  Notebook = new QStackedWidget(this);
  SubWelcome = new TfrmSubWelcome(Notebook);
  // lParam 0 asks WMLogin to show the login dialog.
  connect(SubWelcome, &TfrmSubWelcome::LoginClicked, this, [this] { PostMessage(WM_MAIN_LOGIN, 0); });
  Notebook->addWidget(SubWelcome);

  auto* login = new QWidget(Notebook);
  login->setAutoFillBackground(true);
  QPalette lp = login->palette();
  lp.setColor(QPalette::Window, Qt::white);
  login->setPalette(lp);
  auto* lv = new QVBoxLayout(login);
  lv->addStretch(1);
  auto* text = new QLabel("Trying to login. Please wait...", login);
  QFont tf = text->font();
  tf.setBold(true);
  text->setFont(tf);
  text->setAlignment(Qt::AlignHCenter);
  lv->addWidget(text);
  lv->addSpacing(12);
  lv->addWidget(new TBusyIndicator(login), 0, Qt::AlignHCenter);
  lv->addStretch(2);
  Notebook->addWidget(login);

  frmSubContactList = new TfrmSubContactList(Notebook);
  frmSubContactList->miedtSearch->hide();  // the main window's find bar filters the tree
  frmSubContactList->vdtContact->setFrameShape(QFrame::NoFrame);
  frmSubContactList->vdtContact->setIndentation(14);
  connect(frmSubContactList, &TfrmSubContactList::ContactActivated, this,
          [this](const QString& user) { events_->OpenMessageWindow(user.toStdString()); });
  Notebook->addWidget(frmSubContactList);
  setCentralWidget(Notebook);
  Notebook->setCurrentIndex(0);
}

// Queues a TWindowMessage with WParam 0; Qt takes ownership of posted events and delivers it to
// event() later.
void TfrmMain::PostMessage(QEvent::Type type, intptr_t lParam) {
  QCoreApplication::postEvent(this, new TWindowMessage(type, 0, lParam));
}

// Handles the window's own message types and WM_FORM_NOTIFY, which NotifyForms delivers
// synchronously; every other event goes to QMainWindow.
bool TfrmMain::event(QEvent* e) {
  const auto type = e->type();
  if (type == WM_MAIN_STARTUP || type == WM_MAIN_LOGIN || type == WM_MAIN_DISCONNECT || type == WM_MAIN_LOGGED_IN ||
      type == WM_MAIN_CONNECTION_ENDED || type == WM_MAIN_REGISTER || type == WM_MAIN_PING || type == WM_FORM_NOTIFY) {
    auto* m = static_cast<TWindowMessage*>(e);
    if (type == WM_MAIN_STARTUP) WMStartup();
    else if (type == WM_MAIN_LOGIN) WMLogin(m->LParam);
    else if (type == WM_MAIN_DISCONNECT) WMDisconnect();
    else if (type == WM_MAIN_LOGGED_IN) WMLoggedIn();
    else if (type == WM_MAIN_CONNECTION_ENDED) WMConnectionEnded(m->LParam);
    else if (type == WM_MAIN_REGISTER) WMRegister();
    else if (type == WM_MAIN_PING) WMSendPing();
    else WMFormNotify(m->WParam, reinterpret_cast<const void*>(m->LParam));
    return true;
  }
  return QMainWindow::event(e);
}

// ---- Start-up ----

void TfrmMain::WMStartup() {
  // Without the security library the client cannot run: an error box, then the event loop is told
  // to exit with code 1.
  if (!LoadSecurityLibrary(ClientFolders.AppPath)) {
    ShowMessageBox(nullptr, QMessageBox::Critical, msgError, msgSecurityLibraryMissing);
    QCoreApplication::exit(1);
    return;
  }
  Smileys.Load(Q(ClientFolders.AppPath) + "Smileys");
  // Each shared config is read in the order given; a file that fails is logged and skipped, and
  // the others are still read.
  for (const std::string& path : SharedConfigReadPaths(ClientFolders, IsWritableFolder(ClientFolders.AppPath))) {
    try {
      OptionsXML->LoadSharedConfig(path);
    } catch (const std::exception& e) {
      ClientLogWarning(path + " not read: " + e.what());
    }
  }
  // Runs after the shared configs are read, because the peer listener's port comes from them.
  StartPeerSessions();
  ApplyOptions(true);
  VoiceWaveFormatBytes = DecodeVoiceWaveFormat();
  // A minimised start goes to the tray; with no tray the window shows minimised, never lost.
  switch (MainWindowStartShow(OptionsXML->Other.StartMinimized, QSystemTrayIcon::isSystemTrayAvailable())) {
    case TStartShow::Normal: show(); break;
    case TStartShow::Minimized: showMinimized(); break;
    case TStartShow::Hidden: break;
  }
  // Auto-login needs both choices; lParam 1 makes WMLogin connect with the stored credentials
  // without showing the dialog.
  if (OptionsXML->Login.RememberUnP && OptionsXML->Login.AutoLogin) PostMessage(WM_MAIN_LOGIN, 1);
}

// At start-up, restores the saved geometry and shows the tray icon; after a login, applies the
// user's sort and view choices to the menus and tree. Keep-on-top is applied in both cases.
void TfrmMain::ApplyOptions(bool startup) {
  if (startup) {
    const auto& w = OptionsXML->MainWindow;
    // Only when a positive size was saved; smaller sizes are raised to the minimum, so a saved
    // 200x300 becomes 250x400.
    if (w.Width > 0 && w.Height > 0) setGeometry(w.Left, w.Top, std::max(w.Width, 250), std::max(w.Height, 400));
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
  }
  ApplyKeepOnTop();
  if (!startup) {
    const int sortBy = OptionsXML->General.SortContactsBy, viewBy = OptionsXML->General.ViewContactsBy;
    Menus->CheckViewItems(sortBy, viewBy);
    frmSubContactList->SetSortContactsBy(sortBy);
    frmSubContactList->SetViewContactsBy(viewBy);
  }
}

void TfrmMain::ApplyKeepOnTop() {
  const bool onTop = OptionsXML->Other.KeepOnTop;
  // Changing the flag hides the window, so it returns when nothing changes and afterwards reshows
  // the window in its former state.
  if (onTop == bool(windowFlags() & Qt::WindowStaysOnTopHint)) return;
  const bool visible = isVisible(), minimized = isMinimized();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // hides the window
  if (visible) minimized ? showMinimized() : show();
}

// ---- Login ----

void TfrmMain::WMLogin(intptr_t lParam) {
  // lParam 1 connects at once, 0 shows the dialog unless a socket already exists, and any other
  // value is ignored.
  if (lParam == 1) {
    Connect();
    return;
  }
  if (lParam != 0 || ClientSocket()) return;  // a session is already being made
  TLoginFields fields{OptionsXML->Login.UserName, OptionsXML->Login.Password, OptionsXML->Login.RememberUnP,
                      OptionsXML->Login.AutoLogin};
  // A hidden main window, such as one started to the tray, is not used as the dialog's parent.
  TfrmLogin dlg(fields, isVisible() ? this : nullptr);
  const int answer = dlg.exec();
  // Only OK writes the dialog's fields back into the options; Cancel leaves them untouched, and
  // Register hands over to WMRegister through a posted message.
  if (answer == lrOk) {
    OptionsXML->Login.UserName = fields.UserName;
    OptionsXML->Login.Password = fields.Password;
    OptionsXML->Login.RememberUnP = fields.RememberUnP;
    OptionsXML->Login.AutoLogin = fields.AutoLogin;
    Connect();
  } else if (answer == lrRegister) {
    PostMessage(WM_MAIN_REGISTER);
  }
}

void TfrmMain::Connect() {
  // One session at a time: a second connect while one is under way is ignored.
  if (ClientSocket() || ClientSocketThread()) return;
  sessionEndReason_.clear();
  // A port out of range (a hand-edited Shared.config) is no port: the connect fails as any
  // unreachable server does, and the options dialog comes up to mend it.
  const int32_t port = OptionsXML->Network.ServerPort;
  // The port is cast only when 1..65535, so 70000 or -1 become 0; a null socket means no connect
  // was started, and the page stays as it is.
  std::shared_ptr<TdmClientSocket> socket =
      ClientSession().Connect(OptionsXML->Network.ServerAddress,
                              static_cast<uint16_t>(port >= 1 && port <= 65535 ? port : 0),
                              ClientFolders.AppPath + "cert");
  if (!socket) return;
  // Shows the waiting page and puts the menus in their connecting state until the thread reports
  // back.
  Notebook->setCurrentIndex(1);
  Menus->SetConnectedState(false, true);
  sbarText->setText("Connecting...");
  // The thread is given the credentials and the secure preference, and reports through this
  // window, the event handlers and the dispatcher.
  StartClientSocketThread(socket,
                          {OptionsXML->Login.UserName, OptionsXML->Login.Password,
                           bool(OptionsXML->Network.PreferSecureConnection)},
                          this, *events_, *dispatcher_);
}

void TfrmMain::WMRegister() {
  TfrmRegister dlg(OptionsXML->Network.ServerAddress, OptionsXML->Network.ServerPort,
                   OptionsXML->Network.PreferSecureConnection, ClientFolders.AppPath + "cert",
                   isVisible() ? this : nullptr);
  // Options changed from inside the register dialog are read back through ReadSettings, so it uses
  // the server currently configured.
  dlg.OpenSettings = [&dlg] { ShowOptionsDialog(&dlg, false); };
  dlg.ReadSettings = [](std::string& host, int& port, bool& secure) {
    host = OptionsXML->Network.ServerAddress;
    port = OptionsXML->Network.ServerPort;
    secure = OptionsXML->Network.PreferSecureConnection;
  };
  dlg.exec();
  // After a successful registration, only the new user name is stored; the login dialog that
  // follows shows it prefilled.
  if (dlg.ResultCode() == rrRegistered) {
    OptionsXML->Login.UserName = dlg.RegisteredUserName();
    PostMessage(WM_MAIN_LOGIN, 0);
  }
}

void TfrmMain::LoadUserOptions() {
  const std::string folder = UserFolder(ClientFolders, CurrentUser().UserName);
  // Reset first, so nothing of a previous user carries over; with no folder or an unreadable file,
  // the defaults stay, with the failure logged.
  OptionsXML->ResetUserOptions();
  if (!folder.empty()) {
    try {
      OptionsXML->LoadUserConfig(folder + "/User.config");
    } catch (const std::exception& e) {
      ClientLogWarning(std::string("User.config not read: ") + e.what());
    }
  }
  ApplyOptions(false);
}

void TfrmMain::WMLoggedIn() {
  // An empty user folder means nothing of the session could be stored; the user name is checked,
  // and creation is retried only to word the reason.
  if (UserFolder(ClientFolders, CurrentUser().UserName).empty()) {
    // Without the user's folder nothing of the session could be kept: end it, and say why
    // when the end is reported.
    const std::string& name = CurrentUser().UserName;
    if (!IsSafeFolderName(name)) {
      sessionEndReason_ = FormatMessageText(msgUnsafeUserName, name);
    } else {
      const std::string path = ClientFolders.UserDataPath + "/" + name;
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      // When creating the folders reports no error code, the reason says "not a folder".
      sessionEndReason_ = FormatMessageText(msgUserFolderFailed, path + ": " + (ec ? ec.message() : "not a folder"));
    }
    ClientLogWarning("The folder of user '" + name + "' cannot be made");
    ClientSession().Disconnect();
    return;
  }
  // Forms are told first, then the session, archive, status bar, own status "AVAILABLE", toolbars,
  // contact page and tree; the timers follow the options.
  NotifyForms(ntConnected);
  ClientSession().LoggedIn();
  OpenArchive();
  PlayOptionSound(TSoundEvent::Connected);
  SetConnectedState(true);
  // The placeholder shows until the requested picture arrives and an ntPictureChanged notice calls
  // ShowMyPicture.
  imgMyPicture->setPixmap(NoPicture(48));
  events_->SetOwnStatus("AVAILABLE", msgStatusAvailable);
  dckToolbar->show();
  dckFind->show();
  Notebook->setCurrentIndex(2);
  RefreshContactTree();
  if (OptionsXML->Network.KeepConnectionAlive) tmrKeepAlive->start();
  if (OptionsXML->Status.SetAutoAway) StartIdleMonitor();
  SendRequest(Build(TGetPictureRequest{CurrentUser().UserName}));
}

// A local archive that cannot be used is told once per file and reason; the session goes on
// without archiving. Told after the login has been handled, not in its middle.
void TfrmMain::OpenArchive() {
  const std::string folder = UserFolder(ClientFolders, CurrentUser().UserName);
  const std::string why = OpenSessionArchive(folder);
  // The key is the folder and the reason, so a second login with the same failure stays silent;
  // the box is deferred to after the current event.
  if (why.empty() || !archiveWarned_.insert(folder + "\n" + why).second) return;
  QTimer::singleShot(0, this, [this, why] { ShowWarning(this, why); });
}

// ---- Session end ----

void TfrmMain::WMDisconnect() { ClientSession().Disconnect(); }

// Runs on every connection end: the session and all forms are told first, then a close in progress
// stops here, since FormClose has already gone offline.
void TfrmMain::WMConnectionEnded(intptr_t code) {
  ClientSession().ConnectionEnded();
  NotifyForms(ntDisconnected);
  if (IsClosing) return;
  GoOffline();
  auto box = [this](const QString& text) { ShowMessageBox(this, QMessageBox::Warning, msgLoginFailed, text); };
  // std::exchange takes the stored reason and clears it, so each reason is shown at most once.
  const std::string reason = std::exchange(sessionEndReason_, {});
  // Failures before login show a warning and reopen the login dialog; unreachable or invalid
  // servers first open the options dialog, while an end after login stays on the welcome page.
  switch (code) {
    case crNoConnection:
    case crInvalidResponse:
      // The server could not be reached or did not answer as one: its settings are asked for.
      box(code == crNoConnection ? msgServerConnectionFailed : msgInvalidServerRespond);
      ShowOptionsDialog(isVisible() ? this : nullptr, false);
      break;
    case crOutOfDate: box(msgClientOutOfDate); break;
    case crLoginRefused: box(msgInvalidUserNameOrPassword); break;
    case crReadTimeout: box(msgSocketReadTimedOut); break;
    case crCertificateNotTrusted: box(msgServerCertificateNotTrusted); break;
    default:
      // A session that ended after the login: offline on the welcome page; told why when it
      // was this client that ended it.
      if (!reason.empty()) box(QString::fromStdString(reason));
      return;
  }
  PostMessage(WM_MAIN_LOGIN, 0);
}

// User options are saved first while the tree still holds this session's nodes; then timers, bars,
// menus, session, archive, pages, tray and lists are reset to offline.
void TfrmMain::GoOffline() {
  PlayOptionSound(TSoundEvent::Disconnected);
  if (!CurrentUser().UserName.empty()) {
    OptionsXML->General.ExpandedNodes = frmSubContactList->ExpandedNodes();
    SaveUserOptions();
  }
  tmrKeepAlive->stop();
  dckFind->hide();
  dckToolbar->hide();
  SetConnectedState(false);
  ClientSession().Ended();
  CloseSessionArchive();
  Notebook->setCurrentIndex(0);
  TrayIcon->setIcon(StatusIcon(0));
  ClearContactLists();
  SessionEnded();
  RefreshContactTree();
  ShowOwnStatus();
  StopIdleMonitor();
}

void TfrmMain::SetConnectedState(bool connected) {
  Menus->SetConnectedState(connected, false);
  // The lock shows only for a connected session the session reports as secure.
  const bool secure = connected && ClientSession().Secure();
  if (secure) {
    sbarLock->setFixedWidth(25);
    sbarLock->setPixmap(LockPixmap());
    sbarLock->setToolTip("TLS Secured (128 Bit)");
  } else {
    sbarLock->setFixedWidth(5);
    sbarLock->clear();
    sbarLock->setToolTip({});
  }
  sbarText->setText(connected ? Q("Connected to " + OptionsXML->Network.ServerAddress) : "Offline");
}

// ---- Keep-alive ----

void TfrmMain::KeepAliveTick() {
  // An expired keep-alive posts a disconnect, otherwise a ping; both run from the event loop, not
  // inside the timer tick.
  if (ClientSession().KeepAliveExpired(start_.KeepAlivePeriodMs))
    PostMessage(WM_MAIN_DISCONNECT);
  else
    PostMessage(WM_MAIN_PING);
}

void TfrmMain::WMSendPing() { SendRequest(MakeXMLElement("ping", "")); }

// ---- Closing ----

void TfrmMain::closeEvent(QCloseEvent* e) {
  // Set by FormClose just before its own close(), so that one close goes through.
  if (reallyClose_) {
    e->accept();
    return;
  }
  e->ignore();
  // The title bar's close button hides the window; the tray icon brings it back. A close the
  // program itself makes (the application quitting) only hides too.
  if (!e->spontaneous() || MainWindowCloseAction(TrayShown()) == TCloseAction::HideToTray) {
    hide();
    return;
  }
  // No tray to come back from: closing ends the program, as Exit does (asking first).
  QTimer::singleShot(0, this, [this] { FormClose(); });
}

bool TfrmMain::TrayShown() const {
  return TrayIcon && TrayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmMain::changeEvent(QEvent* e) {
  // With the tray shown, minimising hides the window instead and clears the minimised state, so a
  // restore from the tray shows it normally.
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
      MainWindowCloseAction(TrayShown()) == TCloseAction::HideToTray)
    QTimer::singleShot(0, this, [this] {
      hide();
      setWindowState(windowState() & ~Qt::WindowMinimized);
    });
  QMainWindow::changeEvent(e);
}

// Returns false when the user declines, with the tray icon shown again. Otherwise it saves the
// geometry and shared options, goes offline if a thread exists, and swallows exceptions so
// shutdown continues. It then waits up to 5 seconds while handling messages and quits.
bool TfrmMain::FormClose() {
  TPopupManager::Instance().CloseAll();
  TrayIcon->hide();
  if (ShowMessageBox(this, QMessageBox::Question, msgConfirmation, msgConfirmClose,
                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
    return false;
  }
  try {
    StopIdleMonitor();
    tmrKeepAlive->stop();
    OptionsXML->MainWindow.Left = geometry().left();
    OptionsXML->MainWindow.Top = geometry().top();
    OptionsXML->MainWindow.Width = geometry().width();
    OptionsXML->MainWindow.Height = geometry().height();
    SaveSharedOptions();
    if (ClientSocketThread()) {
      // IsClosing makes the coming WMConnectionEnded skip going offline a second time and skip the
      // login dialog.
      IsClosing = true;
      ClientSession().Disconnect();
      try {
        GoOffline();
      } catch (...) {
      }
    }
  } catch (...) {
  }
  // Waits for the connection thread to end and its end notice to be handled, at most a few
  // seconds; a thread that hangs in a hand-over is told to give it up.
  if (auto* t = ClientSocketThread()) t->Terminate();
  // Messages are pumped while waiting, so the thread's end notice can be handled and the session's
  // socket released.
  WaitWithMessages([] { return !ClientSocketThread() && !ClientSession().Socket(); }, 5000);
  UnloadSecurityLibrary();
  reallyClose_ = true;
  close();
  QCoreApplication::quit();
  return true;
}

// A write failure is logged only; closing and option changes go on.
void TfrmMain::SaveSharedOptions() {
  try {
    OptionsXML->SaveSharedConfig(SharedConfigPath(ClientFolders));
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("Shared.config not written: ") + e.what());
  }
}

void TfrmMain::SaveUserOptions() {
  const std::string folder = UserFolder(ClientFolders, CurrentUser().UserName);
  // Without a user folder, nothing is written.
  if (folder.empty()) return;
  try {
    OptionsXML->SaveUserConfig(folder + "/User.config");
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("User.config not written: ") + e.what());
  }
}

// ---- Status and idle ----

void TfrmMain::StartIdleMonitor() {
  // A second start while active does nothing; the away timer runs only when the monitor enables
  // it.
  if (idle_->Active()) return;
  idle_->Start(OptionsXML->Status.SetAutoAway);
  tmrIdleMonitor->start();
  if (idle_->AwayTimerEnabled()) AwayTimer->start();
}

void TfrmMain::StopIdleMonitor() {
  AwayTimer->stop();
  tmrIdleMonitor->stop();
  idle_->Stop();
}

void TfrmMain::ShowOwnStatus() {
  // The status text maps to an index that picks the icon and the display name; an empty message
  // shows msgNotAvailable, and the tray tooltip names the user only while connected.
  const int s = StatusFromText(CurrentUser().Status);
  tbtnStatus->setIcon(StatusIcon(s));
  tbtnStatus->setText(Q(StatusDisplayName(StatusToText(s))));
  lblMessage->setText(Q(CurrentUser().StatusMessage.empty() ? std::string(msgNotAvailable) : CurrentUser().StatusMessage));
  TrayIcon->setIcon(StatusIcon(s));
  TrayIcon->setToolTip(IsConnected() ? Q(CurrentUser().UserName + " - " + StatusDisplayName(StatusToText(s)))
                                   : QString("Varnolt Enterprise Messenger Client"));
}

void TfrmMain::ShowOwnName() {
  // First and last name are joined with one space when both exist: "Ann" with no last name gives
  // "Ann", an empty first with "Lee" gives "Lee", and both empty fall back to the user name.
  std::string name = CurrentUser().FirstName;
  if (!CurrentUser().LastName.empty()) name += (name.empty() ? "" : " ") + CurrentUser().LastName;
  if (name.empty()) name = CurrentUser().UserName;
  lblFullName->setText(Q(name));
  lblFullName->setToolTip(Q(CurrentUser().UserName + (CurrentUser().JobTitle.empty() ? "" : ", " + CurrentUser().JobTitle)));
}

void TfrmMain::WMFormNotify(intptr_t kind, const void*) {
  // Only the picture notice is acted on here; its record is not read.
  if (kind == ntPictureChanged) ShowMyPicture();
}

void TfrmMain::ShowMyPicture() {
  // No picture or undecodable bytes give the placeholder; a decoded image is scaled to fit 48x48
  // with its aspect ratio kept, so 96x64 becomes 48x32.
  if (!CurrentUser().Picture) {
    imgMyPicture->setPixmap(NoPicture(48));
    return;
  }
  QImage img;
  if (!img.loadFromData(reinterpret_cast<const uchar*>(CurrentUser().Picture->data()),
                        static_cast<int>(CurrentUser().Picture->size()))) {
    imgMyPicture->setPixmap(NoPicture(48));
    return;
  }
  imgMyPicture->setPixmap(QPixmap::fromImage(img.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TfrmMain::RefreshContactTree() { frmSubContactList->RefreshContactTree(); }

// ---- Peer sessions ----

void TfrmMain::StartPeerSessions() {
  // Builds the peer features on one hub and registers each with the dispatcher before the listener
  // starts.
  PeerHub = std::make_unique<TPeerHub>(ClientPeerEnvironment(ClientFolders.AppPath + "cert"), Sessions());
  PeerHub->GatewayOptions = ClientGatewayOptions;
  PeerHub->RegisterWith(*dispatcher_);
  ScreenShots = PlugScreenShots(*dispatcher_, *PeerHub, this, SessionArchive());
  FileTransfers = std::make_unique<TFileTransfers>(*PeerHub);
  FileTransfers->FileOptions = ClientFileTransferOptions;
  FileTransfers->IsContact = [](const std::string& user) { return FindContact(user).has_value(); };
  FileTransfers->RegisterWith(*dispatcher_);
  RegisterWebcam(*dispatcher_, *PeerHub);
  VoiceChats = PlugVoiceChat(*dispatcher_, *PeerHub, [](const std::string& user) {
    return GetDisplayName(user, true, CurrentUser().UserName, CurrentUser().FirstName, CurrentUser().LastName);
  });
  ConnectFileWindows(*FileTransfers, [](const std::string& user) {
    return GetDisplayName(user, true, CurrentUser().UserName, CurrentUser().FirstName, CurrentUser().LastName);
  });
  // Wraps the receive-window callback that ConnectFileWindows installed, so it must come after
  // that call; the wrapper plays the file-transfer sound and then opens the window.
  FileTransfers->ShowFileReceiveWindow = [show = FileTransfers->ShowFileReceiveWindow](
                                             std::unique_ptr<TFileReceiveModel> m) {
    PlayOptionSound(TSoundEvent::FileTransfer);
    show(std::move(m));
  };
  RegisterRDS(*dispatcher_, *PeerHub);
  const int32_t port = OptionsXML->Network.LocalPort;
  // The configured port is announced before the listener starts, and replaced by 0 if the start
  // throws.
  PeerHub->SetAnnouncedPort(static_cast<uint16_t>(port));
  try {
    PeerHub->StartListener(static_cast<uint16_t>(port));
  } catch (const std::exception& e) {
    // Without it peers reach this client through the gateway only. Announcing the configured
    // port would send them to whatever holds it; port 0 fails their direct connect at once.
    ClientLogWarning(std::string("Peer listener not started: ") + e.what());
    PeerHub->SetAnnouncedPort(0);
    sbarPeer->setText("Gateway only");
    sbarPeer->setToolTip(
        QString("Port %1 is taken by another program: peers reach you through the gateway only.").arg(port));
    sbarPeer->show();
  }
}

void TfrmMain::OpenFileSendWindow(const std::string& UserName, const std::string& Path) {
  std::string path = Path;
  // An empty path asks the user for one file; a cancelled dialog or no selection ends here without
  // opening anything.
  if (path.empty()) {
    QFileDialog dialog(this, tr("Select File"));
    dialog.setNameFilter(tr("All Files (*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = dialog.selectedFiles().front().toStdString();
  }
  // Nothing happens when the file transfers have not been started.
  if (FileTransfers) FileTransfers->OpenFileSendWindow(UserName, path);
}

void TfrmMain::OpenVoiceChatWindow(const std::string& UserName) {
  if (VoiceChats) VoiceChats->OpenVoiceChatWindow(UserName);
}

// False when no screenshot handler exists; otherwise the handler's own answer.
bool TfrmMain::OfferScreenShot(const std::string& UserName) { return ScreenShots && ScreenShots->OfferScreenShot(UserName); }
