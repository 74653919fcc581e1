/*
 * Builds the desktop host's status window and tray icon, starts the server behind them, and stops
 * it when the window is closed. Listener threads report each opened or closed connection through
 * PostConnectionEvent, which posts to the window held in gPostTarget; event() then moves the shown
 * count up or down by one. A stop signal reaches the main thread through the stop pipe, or through
 * a polling timer when there is no pipe, and closes without the question. closeEvent is the one
 * place that stops the server, and it clears the post target first.
 */
#include "server/host/uApplication.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "server/base/uConfiguration.h"
#include "server/base/uListeners.h"
#include "server/host/uSystem.h"

TVarnoltStdApp* VarnoltStdApp = nullptr;
namespace {
// Atomic because listener threads read it while the main thread sets and clears it; null means
// connection events are dropped.
std::atomic<TVarnoltStdApp*> gPostTarget{nullptr};
}

void PostConnectionEvent(bool opened) {
  // The window is only destroyed on the main thread after the listeners have stopped,
  // so a pointer read here stays valid for the post.
  if (TVarnoltStdApp* w = gPostTarget.load())
    QCoreApplication::postEvent(w, new QEvent(static_cast<QEvent::Type>(opened ? WM_CONNECTION_OPENED
                                                                              : WM_CONNECTION_CLOSED)));
}

TVarnoltStdApp::TVarnoltStdApp(QWidget* parent) : QWidget(parent) {
  setWindowTitle("Varnolt Enterprise Messenger Server");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(318, 261);
  QFont f("Tahoma");
  setFont(f);

  auto* outer = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  auto* general = new QWidget;
  auto* grid = new QGridLayout(general);
  auto* picture = new QLabel;
  picture->setObjectName("Picture");
  picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  auto* title = new QLabel("Varnolt Enterprise Messenger Service");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  grid->addWidget(title, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Version:"), 2, 1);
  VersionLabel = new QLabel(ServerVersion);
  VersionLabel->setObjectName("VersionLabel");
  VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(VersionLabel, 2, 2);
  grid->addWidget(new QLabel("Active Connections:"), 3, 1);
  ActiveLabel = new QLabel("0");
  ActiveLabel->setObjectName("ActiveLabel");
  ActiveLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(ActiveLabel, 3, 2);
  grid->setRowStretch(4, 1);
  PageControl->addTab(general, "General");
  outer->addWidget(PageControl);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK");
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  buttons->addWidget(btnOK);
  outer->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QWidget::hide);

  pmTray = new QMenu(this);
  miHideShow = pmTray->addAction("Hide/Show");
  pmTray->addSeparator();
  miShutdown = pmTray->addAction("Shutdown");
  pmTray->setDefaultAction(miHideShow);
  connect(miHideShow, &QAction::triggered, this, &TVarnoltStdApp::miHideShowClick);
  connect(miShutdown, &QAction::triggered, this, &QWidget::close);

  TrayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
  TrayIcon->setToolTip("Varnolt Enterprise Messenger Server");
  TrayIcon->setContextMenu(pmTray);
  // Both a single click (Trigger) and a double click toggle the window.
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) miHideShowClick();
  });

  // SIGTERM sets a flag and writes to a pipe; the main thread, woken by the pipe, turns it into
  // a close without confirmation. Without the pipe a timer looks at the flag.
  const auto onStop = [this] {
    if (StopRequested()) {
      CloseWithoutConfirmation = true;
      close();
    }
  };
  // The descriptor is -1 only when the pipe could not be made: RunDesktopHost installs the stop
  // signals before the window is built.
  if (StopRequestFd() >= 0) {
    auto* notifier = new QSocketNotifier(StopRequestFd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [notifier, onStop] {
      notifier->setEnabled(false);  // the pipe stays readable: once is enough
      onStop();
    });
  } else {
    signalTimer_ = new QTimer(this);
    connect(signalTimer_, &QTimer::timeout, this, onStop);
    // A stop is noticed within about 200 ms on this path.
    signalTimer_->start(200);
  }

  PlaceBottomRight();
  VarnoltStdApp = this;
  // Published only after every widget exists, so a posted event always finds ActiveLabel.
  gPostTarget.store(this);
  SetConnectionEventHook(PostConnectionEvent);
}

TVarnoltStdApp::~TVarnoltStdApp() {
  // Normally closeEvent has cleared it already; this covers a window destroyed without a close.
  gPostTarget.store(nullptr);
  if (VarnoltStdApp == this) VarnoltStdApp = nullptr;
}

void TVarnoltStdApp::PlaceBottomRight() {
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->geometry();
    // Keeps a 25-pixel margin from the bottom-right corner: a 1920x1080 screen puts the 318x261
    // window at (1577, 794).
    move(r.width() - width() - 25, r.height() - height() - 25);
  }
}

bool TVarnoltStdApp::Start() {
  // The lock comes before start-up, so a second instance never touches the configuration or the
  // database; a failed ServerStartup has already shut down what it began.
  if (!AcquireInstanceMutex()) return false;  // another instance runs: end silently
  if (!ServerStartup()) return false;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    TrayIcon->show();
  } else {
    // Without a tray the window is the only way to reach the server.
    show();
  }
  return true;
}

void TVarnoltStdApp::miHideShowClick() {
  if (isVisible()) {
    hide();
  } else {
    showNormal();
    raise();
    activateWindow();
  }
}

bool TVarnoltStdApp::event(QEvent* e) {
  if (e->type() == WM_CONNECTION_OPENED || e->type() == WM_CONNECTION_CLOSED) {
    const int delta = e->type() == WM_CONNECTION_OPENED ? 1 : -1;
    // The label text is the counter itself: an open then a close turns "0" into "1" and back into
    // "0".
    ActiveLabel->setText(QString::number(ActiveLabel->text().toInt() + delta));
    return true;
  }
  return QWidget::event(e);
}

void TVarnoltStdApp::changeEvent(QEvent* e) {
  // Minimizing hides the window instead.
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // Deferred with a zero timer, so the hide runs after this state change has been handled.
    QTimer::singleShot(0, this, &QWidget::hide);
  }
  QWidget::changeEvent(e);
}

void TVarnoltStdApp::closeEvent(QCloseEvent* e) {
  // A close that comes after the shut-down is accepted without a question and without stopping the
  // server twice.
  if (shutDown_) {
    e->accept();
    return;
  }
  bool confirmed = CloseWithoutConfirmation;
  if (!confirmed) {
    if (ConfirmClose) {
      confirmed = ConfirmClose();
    } else {
      confirmed = QMessageBox::warning(this, "Warning", "Are you sure you want to stop Varnolt Enterprise Messenger Server?",
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
  }
  if (!confirmed) {
    e->ignore();
    return;
  }
  shutDown_ = true;
  // Cleared before the listeners stop, because closing their connections posts
  // WM_CONNECTION_CLOSED events to this window.
  gPostTarget.store(nullptr);
  ServerShutdown();
  TrayIcon->hide();
  e->accept();
  // Needed because closing the last window does not quit the application here.
  QCoreApplication::quit();
}

int RunDesktopHost(int argc, char** argv) {
  RunningAsService = false;
  QApplication app(argc, argv);
  // Hiding the window through OK or minimizing must not end the process; only a confirmed close
  // quits.
  QApplication::setQuitOnLastWindowClosed(false);
  app.setApplicationName("Varnolt Enterprise Messenger Server");
  InstallStopSignals();
  TVarnoltStdApp form;
  // A second instance or a failed start-up returns 1 without entering the event loop.
  if (!form.Start()) return 1;
  return app.exec();
}
