/*
 * Qt windows for remote desktop sharing, driven by one module-wide TRDSFeature that RegisterRDS
 * creates with an X11 screen factory. An incoming offer opens a TfrmRDSCapture to accept or reject
 * it. An accepted outgoing request closes its TfrmRDSRequest and opens a TfrmRDSView. Each window
 * registers with the feature and gets posted events through its handle_: WM_PEER_START,
 * WM_PEER_STATUS (WParam 1 direct failed, 2 connected, 3 ended) and WM_PEER_DATA packets.
 * TX11RDSScreen gives the sharing side its damage, cursor and JPEG tiles relative to the primary
 * monitor. The viewer paints the tiles into a QImage canvas.
 */
#include "client/ui/uRDSWindows.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uOptionsPages.h"
#include "client/media/uJpegTile.h"
#include "client/media/uScreenCapture.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMessage.h"
#include "client/ui/uOptions.h"
#include "common/uHelper.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::unique_ptr<TRDSFeature> feature;

// ---- The screen of this display ----

// The primary monitor of the display (the whole root where there is no RandR), in its own
// coordinates: changes, the cursor and tiles are moved by the monitor's place on the root.
class TX11RDSScreen : public TRDSScreen {
 public:
  // capture_ is declared before damage_, so it already exists when damage_ is built from it.
  // Without a capture there is no change source at all.
  TX11RDSScreen()
      : damage_(capture_.Available() ? std::make_unique<TScreenDamage>(capture_) : nullptr),
        area_(capture_.PrimaryArea()) {}
  ~TX11RDSScreen() override { damage_.reset(); }  // before the capture whose connection it uses
  bool Available() const { return capture_.Available(); }
  int Width() const override { return area_.Width; }
  int Height() const override { return area_.Height; }
  // Gives -1 when there is no working change source.
  int ChangeDescriptor() const override {
    return damage_ && damage_->Available() ? damage_->FileDescriptor() : -1;
  }
  void TakeChanges(TChangedRectList& list) override {
    if (damage_ && damage_->Available())
      damage_->Read(0, [&](int l, int t, int r, int b) {
        // Root coordinates become monitor coordinates. With the monitor at Left 1920, a root rect
        // 1920..2020 becomes 0..100.
        list.AddChangedRect(l - area_.Left, t - area_.Top, r - area_.Left, b - area_.Top);
      });
  }
  bool ChangesWaiting() const override { return damage_ && damage_->EventsWaiting(); }
  bool ReportsCursorMotion() const override { return damage_ && damage_->ReportsPointerMotion(); }
  bool TakeCursorMoved() override {
    // Without motion reports, the cursor always counts as moved, so its position is sent every
    // time. With them, firstLook_ makes the first call true once so the starting position is sent.
    if (!ReportsCursorMotion()) return true;
    const bool moved = damage_->TakePointerMoved();
    return std::exchange(firstLook_, false) || moved;
  }
  std::optional<std::pair<int, int>> CursorPosition() override {
    const auto pos = capture_.CursorPosition();
    if (!pos) return std::nullopt;
    const int x = pos->first - area_.Left, y = pos->second - area_.Top;
    // On another monitor: not on the shared screen.
    if (x < 0 || y < 0 || x >= area_.Width || y >= area_.Height) return std::nullopt;
    return std::make_pair(x, y);
  }
  bool TakeResized() override {
    if (damage_ && damage_->TakeScreenChanged()) Reread();
    // A size change is reported once: Reread sets resized_ only when the primary area really
    // differs, and this call clears it.
    return std::exchange(resized_, false);
  }
  std::optional<std::string> CaptureTile(const TChangedRect& r, uint8_t depth, uint8_t quality) override {
    // The tile's monitor coordinates are shifted back to root coordinates for the capture.
    if (!capture_.Capture(r.Left + area_.Left, r.Top + area_.Top, r.Width(), r.Height(), image_)) {
      // The screen may have changed its size before its report came.
      Reread();
      return std::nullopt;
    }
    // depth is a code; RDSDepthBits turns it into bits before the pixels are reduced, ahead of
    // encoding.
    ReduceColorDepth(image_, RDSDepthBits(depth));
    try {
      return EncodeJpegTile(image_, quality);
    } catch (const std::exception& e) {
      // An encoding failure is logged and treated as no tile rather than thrown to the caller.
      ClientLogInfo(std::string("Remote desktop tile not encoded: ") + e.what());
      return std::nullopt;
    }
  }

 private:
  void Reread() {
    capture_.Refresh();
    const TScreenArea area = capture_.PrimaryArea();
    if (area == area_) return;
    area_ = area;
    resized_ = true;
  }

  TScreenCapture capture_;
  std::unique_ptr<TScreenDamage> damage_;
  TScreenArea area_;
  TScreenImage image_;
  bool firstLook_ = true;  // where the cursor is before it first moves
  bool resized_ = false;
};

// A small arrow, white with a black edge, its tip at (1, 1).
QPixmap CursorPicture() {
  QPixmap pm(14, 21);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  arrow.moveTo(1, 1);
  arrow.lineTo(1, 17);
  arrow.lineTo(5, 13);
  arrow.lineTo(8, 20);
  arrow.lineTo(10.5, 19);
  arrow.lineTo(7.5, 12);
  arrow.lineTo(12.5, 12);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  return pm;
}

QPushButton* Button(const char* caption) {
  auto* b = new QPushButton(caption);
  b->setMinimumWidth(88);
  return b;
}

}  // namespace

std::unique_ptr<TRDSScreen> MakeX11RDSScreen() {
  auto screen = std::make_unique<TX11RDSScreen>();
  // Callers get null instead of a screen that cannot capture.
  if (!screen->Available()) return nullptr;
  return screen;
}

// Null before RegisterRDS and after CloseRDSWindows.
TRDSFeature* RDSFeature() { return feature.get(); }

void CloseRDSWindows() {
  // The windows hold references into *feature and remove themselves from it in their destructors,
  // so they are deleted before the feature is reset.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TfrmRDSRequest*>(w) || qobject_cast<TfrmRDSCapture*>(w) || qobject_cast<TfrmRDSView*>(w)) delete w;
  // Cleared so message windows can no longer open request windows once the feature is gone.
  MessageWindowHooks.OpenRDSRequestWindow = {};
  feature.reset();
}

void OpenRDSRequestWindow(const std::string& userName) {
  // Does nothing without a feature or a user name.
  if (!feature || userName.empty()) return;
  auto* w = new TfrmRDSRequest(*feature, userName);
  w->setWindowTitle(Q(DisplayName(userName, true) + " - Remote Desktop Request"));
  w->lblStatus->setText(Q("Request sent to " + DisplayName(userName, false) + ". Waiting for reply..."));
  w->show();
}

void RegisterRDS(TServerDispatcher& d, TPeerHub& hub) {
  // The factory makes a fresh screen on each call.
  feature = std::make_unique<TRDSFeature>(hub, [] { return MakeX11RDSScreen(); });
  feature->ShowRDSOffer = [](const std::string& sessionId, const std::string& userName) {
    PlayOptionSound(TSoundEvent::FileTransfer);
    auto* w = new TfrmRDSCapture(*feature, sessionId, userName);
    w->setWindowTitle(Q(DisplayName(userName, true) + " - Remote Desktop Sharing"));
    w->lblStatus->setText(
        Q("User " + DisplayName(userName, false) + " wants to view your desktop.\r\n\r\nDo you allow?"));
    w->show();
  };
  feature->OpenViewer = [](const TRDSWindowRef& request, const std::string& ip, uint16_t port) {
    // The request window is still open: it removes itself from the list when it goes.
    static_cast<TfrmRDSRequest*>(const_cast<void*>(request.Key))->close();
    auto* w = new TfrmRDSView(*feature, request.SessionID, request.UserName, ip, port);
    w->setWindowTitle(Q(request.UserName + " - Remote Desktop Sharing"));
    w->show();
  };
  feature->RegisterWith(d);
  MessageWindowHooks.OpenRDSRequestWindow = [](const std::string& user) { OpenRDSRequestWindow(user); };
}

// ---- Request ----

TfrmRDSRequest::TfrmRDSRequest(TRDSFeature& feature, std::string userName)
    : QWidget(nullptr, Qt::Window), UserName(std::move(userName)), feature_(feature), handle_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(380);
  lblStatus = new QLabel("Request sent to user. Waiting for reply...");
  lblStatus->setWordWrap(true);
  btnClose = Button("Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* v = new QVBoxLayout(this);
  v->addWidget(lblStatus, 1);
  v->addLayout(buttons);
  // Cancel sends nothing: an accept that comes later finds no window.
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

TfrmRDSRequest::~TfrmRDSRequest() {
  handle_.Release();
  feature_.RemoveRequestWindow(this);
}

void TfrmRDSRequest::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // started_ keeps a later show, after a minimise for example, from sending the offer again. The
  // work is posted so it runs through event() after the window is shown.
  if (started_) return;
  started_ = true;
  handle_.Post(WM_PEER_START);
}

bool TfrmRDSRequest::event(QEvent* e) {
  if (e->type() == WM_PEER_START) {
    // A new session ID for each request. The window is registered before the offer goes out, so an
    // answer that comes quickly still finds it.
    SessionID = NewSessionId();
    feature_.AddRequestWindow({UserName, SessionID, handle_, this});
    if (!feature_.SendOffer(SessionID, UserName)) {
      lblStatus->setText("Not connected. The request was not sent.");
      btnClose->setText("Close");
      return true;
    }
    // A contact who is offline, or who never answers, sends nothing at all.
    auto* timeout = new QTimer(this);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this] {
      // The request is over: an answer that comes later finds no window, as after Cancel.
      feature_.RemoveRequestWindow(this);
      lblStatus->setText(Q(FormatMessageText(msgPeerNoAnswer, UserName)));
      btnClose->setText("Close");
    });
    // A rejection stops the wait. An acceptance closes this window through OpenViewer, which ends
    // the timer with it.
    connect(this, &TfrmRDSRequest::Answered, timeout, &QTimer::stop);
    timeout->start(feature_.AnswerTimeoutMs);
    return true;
  }
  if (e->type() == WM_PEER_REJECTED) {
    emit Answered();
    lblStatus->setText(Q("Remote Desktop Sharing request rejected by " + UserName + "."));
    btnClose->setText("Close");
    RestoreWindow(this);
    return true;
  }
  return QWidget::event(e);
}

// ---- Sharing ----

TfrmRDSCapture::TfrmRDSCapture(TRDSFeature& feature, std::string sessionId, std::string userName)
    : QWidget(nullptr, Qt::Window),
      UserName(std::move(userName)),
      SessionID(std::move(sessionId)),
      feature_(feature),
      handle_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(380);
  lblStatus = new QLabel;
  lblStatus->setWordWrap(true);
  btnOK = Button("Accept");
  btnCancel = Button("Reject");
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* v = new QVBoxLayout(this);
  v->addWidget(lblStatus, 1);
  v->addLayout(buttons);
  // Registered at construction, so the feature can route status events to the window from the
  // start.
  feature_.AddCaptureWindow({UserName, SessionID, handle_, this});

  connect(btnOK, &QPushButton::clicked, this, [this] {
    // accepted_ stops the later Cancel from sending a Reject.
    accepted_ = true;
    btnOK->hide();
    btnCancel->setText("Cancel");
    btnCancel->setFocus();
    lblStatus->setText("Sharing accepted. Waiting for connection.");
    if (!feature_.Accept(SessionID, UserName)) {
      // The viewer never learns of the acceptance, so no connection will come.
      lblStatus->setText("You are not connected. Please login first.");
      btnCancel->setText("Close");
      return;
    }
    // The request may have ended before this accept came, and then no viewer connects: after
    // the wait the unused acceptance is withdrawn and the window ends as when no connection
    // could be made. A viewer that came in time has taken it and is left alone.
    QTimer::singleShot(feature_.AcceptWaitTimeoutMs, this, [this] {
      if (!feature_.WithdrawAcceptance(SessionID, UserName)) return;
      // Posting status 3 with psNoConnection makes event() show the red failure text.
      handle_.Post(WM_PEER_STATUS, 3, psNoConnection);
    });
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    // Reject is sent only before accepting; after that, Cancel just closes, and the destructor
    // takes the window out of the feature's list.
    if (!accepted_) feature_.Reject(SessionID, UserName);
    close();
  });
}

TfrmRDSCapture::~TfrmRDSCapture() {
  // The capture thread ends at its next turn: its window is gone.
  handle_.Release();
  feature_.RemoveCaptureWindow(this);
}

bool TfrmRDSCapture::event(QEvent* e) {
  // Other WM_PEER_STATUS codes are consumed with no change.
  if (e->type() != WM_PEER_STATUS) return QWidget::event(e);
  const auto* m = static_cast<TWindowMessage*>(e);
  if (m->WParam == 1) {
    lblStatus->setText("Direct connection failed. Trying gateway.");
  } else if (m->WParam == 2) {
    lblStatus->setText(Q("You are sharing your desktop with " + UserName + "."));
  } else if (m->WParam == 3) {
    btnCancel->setText("Close");
    // A session that never came is a failure, shown in red as the file window shows it.
    const bool failed = m->LParam == psNoConnection;
    lblStatus->setText(failed ? "Connection cannot be established." : "Disconnected.");
    lblStatus->setStyleSheet(failed ? "color: #c00000;" : "");
  }
  return true;
}

// ---- Viewer ----

TRDSCanvas::TRDSCanvas(QWidget* parent) : QWidget(parent) {
  imgCursor = new QLabel(this);
  // The cursor picture is a child lying over the canvas and lets clicks pass through. It stays
  // hidden until a session connects.
  imgCursor->setAttribute(Qt::WA_TransparentForMouseEvents);
  imgCursor->setPixmap(CursorPicture());
  imgCursor->resize(imgCursor->pixmap().size());
  imgCursor->hide();
}

void TRDSCanvas::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Only the exposed part is copied. Screen is null until the first screen-size packet, and
  // nothing is drawn then.
  if (!Screen.isNull()) p.drawImage(e->rect(), Screen, e->rect());
}

TfrmRDSView::TfrmRDSView(TRDSFeature& feature, std::string sessionId, std::string userName, std::string remoteIP,
                         uint16_t remotePort)
    : QWidget(nullptr, Qt::Window),
      UserName(std::move(userName)),
      SessionID(std::move(sessionId)),
      RemoteIP(std::move(remoteIP)),
      RemotePort(remotePort),
      feature_(feature),
      handle_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  resize(800, 600);

  tbToolbar = new QToolBar(this);
  tbToolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  miDisconnect = tbToolbar->addAction("Disconnect");
  miShowMouse = tbToolbar->addAction("Show Mouse");
  miShowMouse->setCheckable(true);
  miShowMouse->setEnabled(false);
  tbToolbar->addSeparator();

  auto dropDown = [this](const char* caption, QMenu*& menu, QActionGroup*& group,
                         std::initializer_list<const char*> items, void (TfrmRDSView::*choose)(int)) {
    menu = new QMenu(caption, this);
    group = new QActionGroup(this);
    int tag = 0;
    for (const char* item : items) {
      QAction* a = menu->addAction(item);
      a->setCheckable(true);
      a->setData(++tag);
      group->addAction(a);
      connect(a, &QAction::triggered, this, [this, choose, tag] { (this->*choose)(tag); });
    }
    QAction* top = menu->menuAction();
    tbToolbar->addAction(top);
    if (auto* b = qobject_cast<QToolButton*>(tbToolbar->widgetForAction(top)))
      b->setPopupMode(QToolButton::InstantPopup);
    top->setEnabled(false);
    return top;
  };
  miAutoRefresh = dropDown("Auto Refresh", mnuAutoRefresh, grpAutoRefresh,
                           {"Disabled", "1 second", "5 seconds", "10 seconds"}, &TfrmRDSView::ChooseAutoRefresh);
  miColorQuality =
      dropDown("Color Quality", mnuColorQuality, grpColorQuality,
               {"Very Low (4 bit)", "Low (8 bit)", "Medium (16 bit)", "High (24 bit)"}, &TfrmRDSView::ChooseColor);
  miImageQuality = dropDown("Image Quality", mnuImageQuality, grpImageQuality,
                            {"Very Low", "Low", "Medium", "High", "Very High"}, &TfrmRDSView::ChooseQuality);
  tbToolbar->addSeparator();
  miClose = tbToolbar->addAction("Close");

  sbxRDSImage = new QScrollArea;
  sbxRDSImage->setFrameShape(QFrame::NoFrame);
  sbxRDSImage->setStyleSheet("QScrollArea { background: black; }");
  sbxRDSImage->setBackgroundRole(QPalette::Dark);
  imgRDS = new TRDSCanvas(nullptr);
  // The canvas stays 0x0 until a screen-size packet gives it a size.
  imgRDS->resize(0, 0);
  sbxRDSImage->setWidget(imgRDS);
  sbxRDSImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblStatus = new QLabel("Connecting. Please wait...");
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->setStyleSheet("QLabel { background: black; color: white; font-size: 11pt; }");
  // Page 0 is the status text and page 1 the image; ShowConnected switches between them.
  pages = new QStackedWidget;
  pages->addWidget(lblStatus);
  pages->addWidget(sbxRDSImage);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(tbToolbar);
  v->addWidget(pages, 1);

  tmrRefresh = new QTimer(this);
  connect(tmrRefresh, &QTimer::timeout, this, [this] {
    // Refresh commands are sent only while the menu is enabled, that is, while connected.
    if (miAutoRefresh->isEnabled()) Command(RDSRefreshCommand());
  });
  connect(miDisconnect, &QAction::triggered, this, [this] {
    // The socket closes now; the thread reports the end.
    if (thread_) thread_->Terminate();
  });
  connect(miShowMouse, &QAction::triggered, this, [this](bool on) { imgRDS->imgCursor->setVisible(on); });
  connect(miClose, &QAction::triggered, this, &QWidget::close);
}

TfrmRDSView::~TfrmRDSView() {
  handle_.Release();
  // Both closeEvent and the destructor stop the thread, so a window deleted without close, as in
  // CloseRDSWindows, still ends its session.
  if (thread_) thread_->Terminate();
}

void TfrmRDSView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (started_) return;
  started_ = true;
  // The options are read once, at first show. They set the menu checks and the thread's starting
  // quality and depth to the same values.
  const TRDSViewOptions o = ClientRDSViewOptions();
  miShowMouse->setChecked(o.ShowMouse);
  auto check = [](QActionGroup* g, int tag) {
    for (QAction* a : g->actions()) a->setChecked(a->data().toInt() == tag);
  };
  check(grpColorQuality, RDSColorTag(o.ColorQuality));
  check(grpImageQuality, RDSQualityTag(RDSQualityFromOption(o.ImageQuality)));
  check(grpAutoRefresh, RDSAutoRefreshTag(o.AutoRefresh));

  auto t = std::make_shared<TRDSViewThread>(feature_.Hub().Env());
  t->Host = RemoteIP;
  t->Port = RemotePort;
  t->Gateway = o.UseGateway;
  t->SecureGateway = o.PreferSecureGateway;
  t->SessionID = SessionID;
  t->UserName = UserName;
  t->FormHandle = handle_;
  // Gateway connections go to the messenger's own host.
  t->GatewayHost = feature_.Hub().Env().MessengerHost();
  t->Quality = RDSQualityFromOption(o.ImageQuality);
  t->Depth = RDSDepthCodeFromOption(o.ColorQuality);
  thread_ = t;
  t->Start();
}

void TfrmRDSView::closeEvent(QCloseEvent* e) {
  handle_.Release();
  if (thread_) thread_->Terminate();
  e->accept();
}

void TfrmRDSView::Command(const std::string& command) {
  // Commands are dropped when there is no thread, as after a session has ended.
  if (thread_) thread_->WriteCommand(command);
}

void TfrmRDSView::ChooseColor(int tag) {
  for (QAction* a : grpColorQuality->actions()) a->setChecked(a->data().toInt() == tag);
  // The group's exclusive check is set by tag, then the sharer is told the new depth;
  // ChooseQuality does the same for quality.
  Command(RDSDepthCommand(RDSDepthForTag(tag)));
}

void TfrmRDSView::ChooseQuality(int tag) {
  for (QAction* a : grpImageQuality->actions()) a->setChecked(a->data().toInt() == tag);
  Command(RDSQualityCommand(RDSQualityForTag(tag)));
}

void TfrmRDSView::ChooseAutoRefresh(int tag) {
  for (QAction* a : grpAutoRefresh->actions()) a->setChecked(a->data().toInt() == tag);
  tmrRefresh->stop();
  // The timer stops first and restarts only for an interval above zero, so a choice with no
  // interval leaves it stopped.
  if (const int ms = RDSRefreshIntervalForTag(tag); ms > 0) {
    tmrRefresh->setInterval(ms);
    tmrRefresh->start();
  }
}

void TfrmRDSView::ShowConnected(bool connected) {
  connected_ = connected;
  // The options menus and Show Mouse work only during a session.
  for (QAction* a : {miShowMouse, miColorQuality, miImageQuality, miAutoRefresh}) a->setEnabled(connected);
  imgRDS->imgCursor->setVisible(connected && miShowMouse->isChecked());
  pages->setCurrentWidget(connected ? static_cast<QWidget*>(sbxRDSImage) : lblStatus);
}

bool TfrmRDSView::event(QEvent* e) {
  if (e->type() == WM_PEER_DATA) {
    Packet(static_cast<TRDSPacketEvent*>(e)->Packet);
    return true;
  }
  if (e->type() != WM_PEER_STATUS) return QWidget::event(e);
  const auto* m = static_cast<TWindowMessage*>(e);
  if (m->WParam == 1) {
    lblStatus->setText("Direct connection failed. Trying gateway.");
  } else if (m->WParam == 2) {
    ShowConnected(true);
    // The refresh the options name runs from the start of the session.
    for (QAction* a : grpAutoRefresh->actions())
      if (a->isChecked()) ChooseAutoRefresh(a->data().toInt());
  } else if (m->WParam == 3) {
    // At the end of a session the refresh stops, the controls are disabled and Disconnect too,
    // since this window starts no new session. Any error is logged and the thread dropped, so
    // later commands go nowhere.
    tmrRefresh->stop();
    ShowConnected(false);
    miDisconnect->setEnabled(false);
    lblStatus->setText(m->LParam == psNoConnection ? "Connection cannot be established." : "Disconnected.");
    if (thread_ && !thread_->Error().empty()) ClientLogInfo("Remote desktop of " + UserName + ": " + thread_->Error());
    thread_.reset();
  }
  return true;
}

void TfrmRDSView::Packet(const TRDSPacket& p) {
  if (p.Kind == rdsPktScreenSize) {
    // A screen-size packet replaces the whole image with a black one of the new size; later tiles
    // are painted into it.
    imgRDS->Screen = QImage(p.A, p.B, QImage::Format_RGB32);
    imgRDS->Screen.fill(Qt::black);
    imgRDS->resize(p.A, p.B);
    imgRDS->update();
    // The window grows to show the whole screen where the desktop has room for it.
    if (const QScreen* own = screen()) {
      const QSize room = own->availableGeometry().size();
      // Adds 2 pixels and the toolbar's height. For a 1280x720 screen with a 30-pixel toolbar,
      // want is 1282x752; on a desktop with 1920x1040 free, the cap is 1824x988, so the window
      // becomes 1282x752.
      const QSize want(p.A + 2, p.B + tbToolbar->sizeHint().height() + 2);
      // The window only grows, never shrinks.
      if (want.width() > width() || want.height() > height()) resize(want.boundedTo(room * 0.95));
    }
  } else if (p.Kind == rdsPktCursor) {
    // On the screen the sharer announced, whatever it says; one pixel up and left of the hot
    // spot, where the picture's tip is.
    const int32_t x = std::clamp(p.A, 0, std::max(imgRDS->Screen.width() - 1, 0));
    const int32_t y = std::clamp(p.B, 0, std::max(imgRDS->Screen.height() - 1, 0));
    imgRDS->imgCursor->move(x - 1, y - 1);
    imgRDS->imgCursor->raise();
  } else if (p.Kind == rdsPktTile) {
    QImage& screen = imgRDS->Screen;
    // Tiles that come before the first screen size are dropped.
    if (screen.isNull()) return;
    // A tile never reaches past the screen the sharer announced.
    if (!DecodeJpegTile(p.Jpeg, screen.width(), screen.height(), tile_)) {
      ClientLogInfo("Remote desktop of " + UserName + ": a damaged tile was skipped");
      return;
    }
    const auto clip = ClipRDSTile(screen.width(), screen.height(), p.A, p.B, tile_.Width, tile_.Height);
    // Nothing is drawn when no part of the tile lies on the screen.
    if (!clip) return;
    // The image wraps tile_'s pixels in place, and tile_ is reused by the next tile, so it is
    // drawn at once.
    const QImage source(reinterpret_cast<const uchar*>(tile_.Pixels.data()), tile_.Width, tile_.Height,
                        tile_.Width * 4, QImage::Format_RGB32);
    QPainter painter(&screen);
    painter.drawImage(QPoint(clip->Left, clip->Top), source,
                      QRect(clip->Left - p.A, clip->Top - p.B, clip->Width(), clip->Height()));
    painter.end();
    // Only the changed rectangle is repainted.
    imgRDS->update(clip->Left, clip->Top, clip->Width(), clip->Height());
    ++TilesDrawn;
    LastTileBytes = static_cast<int64_t>(p.Jpeg.size());
  }
}
