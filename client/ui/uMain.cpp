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
#include "common/uFields.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uSecurity.h"
#include "client/core/uXML.h"
#include "client/media/uIdleTime.h"
#include "client/media/uSoundPlayer.h"
#include "client/ui/uAbout.h"
#include "client/ui/uArtwork.h"
#include "client/ui/uFileTransferWindow.h"
#include "client/ui/uLogin.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uMessagePump.h"
#include "client/ui/uOptions.h"
#include "client/ui/uPopup.h"
#include "client/ui/uRegister.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uSmileyView.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uWelcome.h"

TfrmMain* frmMain = nullptr;
TClientFolders ClientFolders;
std::vector<uint8_t> VoiceWaveFormat;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

uint64_t TickMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The Login page's waiting picture: dots turning round.
class TBusyIndicator : public QWidget {
 public:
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
      const int age = (step_ - i + 12) % 12;
      QColor c(0, 110, 220);
      c.setAlpha(255 - age * 18);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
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
  p.drawArc(QRectF(4, 1.5, 8, 9), 0, 180 * 16);
  p.setPen(QPen(QColor(150, 120, 20), 1));
  p.setBrush(QColor(235, 190, 50));
  p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8), 1.5, 1.5);
  return pm;
}

const char* const kStatusWords[] = {"OFFLINE", "AVAILABLE", "BUSY", "AWAY"};

}  // namespace

// ---- Creation ----

TfrmMain::TfrmMain(TStartOptions options) : start_(std::move(options)) {
  frmMain = this;
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // The file windows' models use the hub: they go first.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TfrmFileTransfer*>(w)) delete f;
  if (PeerHub) PeerHub->MainWindow.Release();
  PeerHub.reset();
  TPeerThread::WaitAllEnded(5000);
  if (auto* t = ClientSocketThread()) {
    t->Terminate();
    t->wait(5000);
  }
  DestroySessionWindows();
  CloseSessionArchive();
  MessageWindowHooks = {};  // they call into this window
  ClientSession().Ended();
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::FormCreate() {
  instance_ = std::make_unique<TSingleInstance>(ClientMutexName);
  if (!instance_->Acquired()) return;

  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ClientFolders = MakeClientFolders(start_.AppPath, DefaultDataHome(),
                                    docs.isEmpty() ? QDir::homePath().toStdString() : docs.toStdString());
  if (!CreateClientFolders(ClientFolders)) ClientLogWarning("Cannot create the client's folders");
  OptionsXML = std::make_unique<TOptionsXML>(ClientFolders.AppPath, ClientFolders.ReceivedFilesPath);

  idleQuery_ = std::make_unique<TInputIdleQuery>();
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
  resize(259, 414);
  BuildMenus();
  BuildToolbars();
  BuildPages();
  // Each feature registers the server messages it handles: the main window its own (presence,
  // contact lists, chat) and the groups of its tree; the session windows theirs below; the
  // peer hub its kinds at start-up.
  dispatcher_ = std::make_unique<TServerDispatcher>();
  events_ = std::make_unique<TMainEvents>(frmSubContactList);
  events_->RegisterWith(*dispatcher_);
  frmSubContactList->RegisterGroups(*dispatcher_);
  events_->Display.UserLoggedIn = [this] { LoadUserOptions(); };
  events_->Display.Disconnect = [this] { PostMessage(WM_MAIN_DISCONNECT); };
  events_->Display.ShowOwnStatus = [this] { ShowOwnStatus(); };
  events_->Display.ShowOwnName = [this] { ShowOwnName(); };
  events_->Display.PlaySound = [](const std::string& file) { PlaySoundFile(file); };
  events_->Display.SessionRefused = [this](const std::string& why) { sessionEndReason_ = why; };
  // Rooms, announcements, search, profiles, pictures, notices, the password and the group dialogs.
  SessionHooks.PicturesPath = ClientFolders.PicturesPath;
  QMenu* contactsMenu = nullptr;
  for (QAction* a : menuBar()->actions())
    if (a->menu() && a->menu()->title() == "C&ontacts") contactsMenu = a->menu();
  PlugSessionWindows(*dispatcher_, menuBar(), contactsMenu, frmSubContactList->pmActions,
                     [tree = frmSubContactList] { return tree->ContextUserName(); }, this,
                     [this](const std::string& user) { events_->OpenMessageWindow(user); });
  MessageWindowHooks.OpenMessageWindow = [this](const std::string& user) { events_->OpenMessageWindow(user); };
  MessageWindowHooks.SendEMail = [this](const std::string& user) { return events_->SendEMail(user); };
  MessageWindowHooks.ChangeDisplayPicture = [this] { RunMyPicturesDialog(this); };
  MessageWindowHooks.OpenFileSendWindow = [this](const std::string& user, const std::string& path) {
    OpenFileSendWindow(user, path);
  };

  auto* bar = new QStatusBar(this);
  sbarLock = new QLabel(bar);
  sbarLock->setFixedWidth(5);
  sbarText = new QLabel("Offline", bar);
  bar->addWidget(sbarLock);
  bar->addWidget(sbarText, 1);
  setStatusBar(bar);

  tmrKeepAlive = new QTimer(this);
  tmrKeepAlive->setInterval(static_cast<int>(start_.KeepAlivePeriodMs));
  connect(tmrKeepAlive, &QTimer::timeout, this, &TfrmMain::KeepAliveTick);
  AwayTimer = new QTimer(this);
  AwayTimer->setInterval(static_cast<int>(TIdleMonitor::AwayInterval));
  connect(AwayTimer, &QTimer::timeout, this, [this] { idle_->AwayTick(OptionsXML->Status.SetAutoAwayMin); });
  tmrIdleMonitor = new QTimer(this);
  tmrIdleMonitor->setInterval(static_cast<int>(TIdleMonitor::IdleInterval));
  connect(tmrIdleMonitor, &QTimer::timeout, this, [this] { idle_->IdleTick(); });

  TrayIcon = new QSystemTrayIcon(StatusIcon(0), this);
  TrayIcon->setToolTip("Varnolt Enterprise Messenger Client");
  auto* trayMenu = new QMenu(this);
  trayMenu->addAction("Open Varnolt", this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  trayMenu->addAction(miConnect);
  trayMenu->addAction(miDisconnect);
  trayMenu->addSeparator();
  trayMenu->addAction(miExit);
  TrayIcon->setContextMenu(trayMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
      showNormal();
      raise();
      activateWindow();
    }
  });

  SetConnectedState(false);
  dckToolbar->hide();
  dckFind->hide();
  PostMessage(WM_MAIN_STARTUP);
}

void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&Messenger");
  miConnect = file->addAction("&Connect", this, [this] { PostMessage(WM_MAIN_LOGIN, 0); });
  miDisconnect = file->addAction("&Disconnect", this, [this] { PostMessage(WM_MAIN_DISCONNECT); });
  file->addSeparator();
  statusMenu_ = new QMenu("Change My &Status", this);
  for (int s = 1; s <= 3; ++s)
    statusMenu_->addAction(StatusIcon(s), Q(StatusDisplayName(kStatusWords[s])), this,
                           [this, s] { ChangeStatus(kStatusWords[s]); });
  statusMenu_->addSeparator();
  statusMenu_->addAction(StatusIcon(0), "Offline", this, [this] { PostMessage(WM_MAIN_DISCONNECT); });
  miChangeMyStatus = file->addMenu(statusMenu_);
  file->addSeparator();
  miExit = file->addAction("E&xit", this, [this] { FormClose(); });
  QMenu* contacts = menuBar()->addMenu("C&ontacts");
  QMenu* sortBy = contacts->addMenu("Sort Contacts By");
  QMenu* viewBy = contacts->addMenu("View Contacts By");
  auto* sortGroup = new QActionGroup(this);
  auto* viewGroup = new QActionGroup(this);
  int tag = 0;
  for (const char* caption : {"Online/Offline Status", "Departments", "Groups"}) {
    QAction* a = sortBy->addAction(caption, this, [this, tag] {
      OptionsXML->General.SortContactsBy = static_cast<uint8_t>(tag);
      frmSubContactList->SetSortContactsBy(tag);
    });
    a->setCheckable(true);
    a->setData(tag++);
    sortGroup->addAction(a);
  }
  tag = 0;
  for (const char* caption : {"User Name", "Full Name", "Full Name && Department", "Full Name && Job Title"}) {
    QAction* a = viewBy->addAction(caption, this, [this, tag] {
      OptionsXML->General.ViewContactsBy = static_cast<uint8_t>(tag);
      frmSubContactList->SetViewContactsBy(tag);
    });
    a->setCheckable(true);
    a->setData(tag++);
    viewGroup->addAction(a);
  }
  contacts->addSeparator();
  miSaveContacts = contacts->addAction("Save Contacts...", this, [this] {
    QFileDialog dialog(this, "Save Contact List", QString(), "Contact List (*.vkl)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("vkl");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      events_->SaveContacts(dialog.selectedFiles().front().toStdString());
  });
  miImportContacts = contacts->addAction("Import Contacts...", this, [this] {
    QFileDialog dialog(this, "Import Contact List", QString(), "Contact List (*.vkl)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("vkl");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      events_->ImportContacts(dialog.selectedFiles().front().toStdString());
  });
  miSortContacts = sortBy->menuAction();
  miViewContacts = viewBy->menuAction();
  QMenu* help = menuBar()->addMenu("&Help");
  miAbout = help->addAction("&About", this, [this] {
    TfrmAbout about(this);
    about.exec();
  });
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
  tbtnStatus->setMenu(statusMenu_);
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
  addToolBarBreak(Qt::TopToolBarArea);

  dckFind = new QToolBar("Find", this);
  dckFind->setMovable(false);
  dckFind->setFloatable(false);
  edtFind = new QLineEdit(dckFind);
  edtFind->setPlaceholderText("Find a contact...");
  edtFind->setClearButtonEnabled(true);
  dckFind->addWidget(edtFind);
  addToolBar(Qt::TopToolBarArea, dckFind);
  connect(edtFind, &QLineEdit::textChanged, this,
          [this](const QString& text) { frmSubContactList->Model->SetSearchText(text.toStdString()); });
}

void TfrmMain::BuildPages() {
  Notebook = new QStackedWidget(this);
  SubWelcome = new TfrmSubWelcome(Notebook);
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

void TfrmMain::PostMessage(QEvent::Type type, intptr_t lParam) {
  QCoreApplication::postEvent(this, new TWindowMessage(type, 0, lParam));
}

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
  if (!LoadSecurityLibrary(ClientFolders.AppPath)) {
    ShowMessageBox(nullptr, QMessageBox::Critical, msgError, msgSecurityLibraryMissing);
    QCoreApplication::exit(1);
    return;
  }
  Smileys.Load(Q(ClientFolders.AppPath) + "Smileys");
  for (const std::string& path : SharedConfigReadPaths(ClientFolders, IsWritableFolder(ClientFolders.AppPath))) {
    try {
      OptionsXML->LoadSharedConfig(path);
    } catch (const std::exception& e) {
      ClientLogWarning(path + " not read: " + e.what());
    }
  }
  StartPeerSessions();
  ApplyOptions(true);
  VoiceWaveFormat = DecodeVoiceWaveFormat();
  if (!OptionsXML->Other.StartMinimized) show();
  if (OptionsXML->Login.RememberUnP && OptionsXML->Login.AutoLogin) PostMessage(WM_MAIN_LOGIN, 1);
}

void TfrmMain::ApplyOptions(bool startup) {
  if (startup) {
    const auto& w = OptionsXML->MainWindow;
    if (w.Width > 0 && w.Height > 0) setGeometry(w.Left, w.Top, std::max(w.Width, 250), std::max(w.Height, 400));
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
  }
  const bool onTop = OptionsXML->Other.KeepOnTop;
  if (onTop != bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible) show();
  }
  if (!startup) {
    const int sortBy = OptionsXML->General.SortContactsBy, viewBy = OptionsXML->General.ViewContactsBy;
    for (QAction* a : miSortContacts->menu()->actions()) a->setChecked(a->data().toInt() == sortBy);
    for (QAction* a : miViewContacts->menu()->actions()) a->setChecked(a->data().toInt() == viewBy);
    frmSubContactList->SetSortContactsBy(sortBy);
    frmSubContactList->SetViewContactsBy(viewBy);
  }
}

// ---- Login ----

void TfrmMain::WMLogin(intptr_t lParam) {
  if (lParam == 1) {
    Connect();
    return;
  }
  if (lParam != 0 || ClientSocket) return;  // a session is already being made
  TLoginFields fields{OptionsXML->Login.UserName, OptionsXML->Login.Password, OptionsXML->Login.RememberUnP,
                      OptionsXML->Login.AutoLogin};
  TfrmLogin dlg(fields, isVisible() ? this : nullptr);
  const int answer = dlg.exec();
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
  if (ClientSocket || ClientSocketThread()) return;
  sessionEndReason_.clear();
  // A port out of range (a hand-edited Shared.config) is no port: the connect fails as any
  // unreachable server does, and the options dialog comes up to mend it.
  const int32_t port = OptionsXML->Network.ServerPort;
  ClientSocket = std::make_shared<TdmClientSocket>(OptionsXML->Network.ServerAddress,
                                                   static_cast<uint16_t>(port >= 1 && port <= 65535 ? port : 0),
                                                   ClientFolders.AppPath + "cert");
  ClientSession().Connecting();
  Notebook->setCurrentIndex(1);
  miConnect->setEnabled(false);
  miDisconnect->setEnabled(true);
  sbarText->setText("Connecting...");
  StartClientSocketThread(ClientSocket,
                          {OptionsXML->Login.UserName, OptionsXML->Login.Password,
                           bool(OptionsXML->Network.PreferSecureConnection)},
                          this, *events_, *dispatcher_);
}

void TfrmMain::WMRegister() {
  TfrmRegister dlg(OptionsXML->Network.ServerAddress, OptionsXML->Network.ServerPort,
                   OptionsXML->Network.PreferSecureConnection, ClientFolders.AppPath + "cert",
                   isVisible() ? this : nullptr);
  dlg.OpenSettings = [&dlg] { ShowOptionsDialog(&dlg, false); };
  dlg.ReadSettings = [](std::string& host, int& port, bool& secure) {
    host = OptionsXML->Network.ServerAddress;
    port = OptionsXML->Network.ServerPort;
    secure = OptionsXML->Network.PreferSecureConnection;
  };
  dlg.exec();
  if (dlg.ResultCode() == rrRegistered) {
    OptionsXML->Login.UserName = dlg.RegisteredUserName();
    PostMessage(WM_MAIN_LOGIN, 0);
  }
}

void TfrmMain::LoadUserOptions() {
  const std::string folder = UserFolder(ClientFolders, CurrentUser().UserName);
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
      sessionEndReason_ = FormatMessageText(msgUserFolderFailed, path + ": " + (ec ? ec.message() : "not a folder"));
    }
    ClientLogWarning("The folder of user '" + name + "' cannot be made");
    if (ClientSocket) ClientSocket->Disconnect();
    return;
  }
  NotifyForms(ntConnected);
  ClientSession().LoggedIn();
  OpenArchive();
  PlayOptionSound(TSoundEvent::Connected);
  SetConnectedState(true);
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
  if (why.empty() || !archiveWarned_.insert(folder + "\n" + why).second) return;
  QTimer::singleShot(0, this, [this, why] { ShowWarning(this, why); });
}

// ---- Session end ----

void TfrmMain::WMDisconnect() {
  if (ClientSocket) ClientSocket->Disconnect();
}

void TfrmMain::WMConnectionEnded(intptr_t code) {
  ClientSocket.reset();
  NotifyForms(ntDisconnected);
  if (IsClosing) return;
  GoOffline();
  auto box = [this](const QString& text) { ShowMessageBox(this, QMessageBox::Warning, msgLoginFailed, text); };
  const std::string reason = std::exchange(sessionEndReason_, {});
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
  miConnect->setEnabled(!connected);
  miDisconnect->setEnabled(connected);
  miChangeMyStatus->setEnabled(connected);
  for (QAction* a : {miSortContacts, miViewContacts, miSaveContacts, miImportContacts}) a->setEnabled(connected);
  const bool secure = connected && ClientSocket && ClientSocket->IsSecure();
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
  if (ClientSession().KeepAliveExpired(start_.KeepAlivePeriodMs))
    PostMessage(WM_MAIN_DISCONNECT);
  else
    PostMessage(WM_MAIN_PING);
}

void TfrmMain::WMSendPing() { SendRequest(MakeXMLElement("ping", "")); }

// ---- Closing ----

void TfrmMain::closeEvent(QCloseEvent* e) {
  if (reallyClose_) {
    e->accept();
    return;
  }
  // The title bar's close button hides the window; the tray icon brings it back.
  e->ignore();
  hide();
}

void TfrmMain::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
      QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, this, [this] {
      hide();
      setWindowState(windowState() & ~Qt::WindowMinimized);
    });
  QMainWindow::changeEvent(e);
}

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
      IsClosing = true;
      if (ClientSocket) ClientSocket->Disconnect();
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
  WaitWithMessages([this] { return !ClientSocketThread() && !ClientSocket; }, 5000);
  UnloadSecurityLibrary();
  reallyClose_ = true;
  close();
  QCoreApplication::quit();
  return true;
}

void TfrmMain::SaveSharedOptions() {
  try {
    OptionsXML->SaveSharedConfig(SharedConfigPath(ClientFolders));
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("Shared.config not written: ") + e.what());
  }
}

void TfrmMain::SaveUserOptions() {
  const std::string folder = UserFolder(ClientFolders, CurrentUser().UserName);
  if (folder.empty()) return;
  try {
    OptionsXML->SaveUserConfig(folder + "/User.config");
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("User.config not written: ") + e.what());
  }
}

// ---- Status and idle ----

void TfrmMain::StartIdleMonitor() {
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

void TfrmMain::ChangeStatus(const std::string& status) {
  std::string message = status == "BUSY" ? msgStatusBusy : status == "AWAY" ? msgStatusAway : msgStatusAvailable;
  if (OptionsXML->Status.AskMessage) {
    bool ask = OptionsXML->Status.AskMessage;
    TfrmEnterStatusMessage dlg(&ask, this);
    dlg.edtMessage->setText(Q(message));
    if (dlg.exec() != QDialog::Accepted) return;
    OptionsXML->Status.AskMessage = ask;
    message = dlg.edtMessage->text().toStdString();
  }
  idle_->UserChoseStatus();
  if (!SendRequest(Build(TStatusRequest{status, message})))
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, msgNotConnected);
}

void TfrmMain::ShowOwnStatus() {
  const int s = StatusFromText(CurrentUser().Status);
  tbtnStatus->setIcon(StatusIcon(s));
  tbtnStatus->setText(Q(StatusDisplayName(StatusToText(s))));
  lblMessage->setText(Q(CurrentUser().StatusMessage.empty() ? std::string(msgNotAvailable) : CurrentUser().StatusMessage));
  TrayIcon->setIcon(StatusIcon(s));
  TrayIcon->setToolTip(IsConnected() ? Q(CurrentUser().UserName + " - " + StatusDisplayName(StatusToText(s)))
                                   : QString("Varnolt Enterprise Messenger Client"));
}

void TfrmMain::ShowOwnName() {
  std::string name = CurrentUser().FirstName;
  if (!CurrentUser().LastName.empty()) name += (name.empty() ? "" : " ") + CurrentUser().LastName;
  if (name.empty()) name = CurrentUser().UserName;
  lblFullName->setText(Q(name));
  lblFullName->setToolTip(Q(CurrentUser().UserName + (CurrentUser().JobTitle.empty() ? "" : ", " + CurrentUser().JobTitle)));
}

void TfrmMain::WMFormNotify(intptr_t kind, const void*) {
  if (kind == ntPictureChanged) ShowMyPicture();
}

void TfrmMain::ShowMyPicture() {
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
  PeerHub = std::make_unique<TPeerHub>(ClientPeerEnvironment(ClientFolders.AppPath + "cert"), Sessions());
  // The screenshot threads report here (TScreenShotSendResult, TScreenShotReceived).
  PeerHub->MainWindow = TFormHandle(this);
  PeerHub->FileOptions = ClientFileTransferOptions;
  PeerHub->IsContact = [](const std::string& user) { return FindContact(user).has_value(); };
  PeerHub->RegisterWith(*dispatcher_);
  ConnectFileWindows(*PeerHub, [](const std::string& user) {
    return GetDisplayName(user, true, CurrentUser().UserName, CurrentUser().FirstName, CurrentUser().LastName);
  });
  PeerHub->ShowFileReceiveWindow = [show = PeerHub->ShowFileReceiveWindow](std::unique_ptr<TFileReceiveModel> m) {
    PlayOptionSound(TSoundEvent::FileTransfer);
    show(std::move(m));
  };
  const int32_t port = OptionsXML->Network.LocalPort;
  PeerHub->SetAnnouncedPort(static_cast<uint16_t>(port));
  try {
    PeerHub->StartListener(static_cast<uint16_t>(port));
  } catch (const std::exception& e) {
    // Without it peers reach this client through the gateway only.
    ClientLogWarning(std::string("Peer listener not started: ") + e.what());
  }
}

void TfrmMain::OpenFileSendWindow(const std::string& UserName, const std::string& Path) {
  std::string path = Path;
  if (path.empty()) {
    QFileDialog dialog(this, tr("Select File"));
    dialog.setNameFilter(tr("All Files (*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    path = dialog.selectedFiles().front().toStdString();
  }
  if (PeerHub) PeerHub->OpenFileSendWindow(UserName, path);
}

bool TfrmMain::OfferScreenShot(const std::string& UserName) { return PeerHub && PeerHub->OfferScreenShot(UserName); }
