/*
 * Wraps a frame source in TWebcamCapture, which hands the newest frame to several readers under
 * one mutex, and builds per-viewer encoders and decoders over TVfwCompressor and TVfwDeCompressor.
 * The Qt windows sit over the webcam models: each window owns its model, fills itself from the
 * model's fields in Refresh when the model calls OnChanged, and reports Shown and Closing back to
 * it. RegisterWebcam keeps one TWebcamHub per peer hub in a static map and installs the callbacks
 * through which the hub opens, finds, raises and closes these windows. The own-webcam window
 * shares its capture with the viewers' encoders and releases the camera when it is destroyed.
 */
#include "uWebcamWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdlib>
#include <list>
#include <map>

#include "client/media/VfwCodec.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMessage.h"
#include "client/ui/uOptions.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

int64_t NowMs() {
  // Started on the first call, so times are milliseconds since then; the static is initialised
  // once even when several threads call.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

class TTheoraEncoder : public TWebcamEncoder {
 public:
  TTheoraEncoder(std::shared_ptr<TWebcamCapture> capture, std::unique_ptr<TVfwCompressor> compressor)
      : capture_(std::move(capture)), compressor_(std::move(compressor)) {}
  bool Next(TWebcamFrame& out) override {
    // seen_ starts at 0 and the capture numbers its first frame 1, so the first frame taken is new
    // to this encoder.
    if (!capture_->Take(seen_, frame_)) return false;
    TCompressedFrame c;
    if (!compressor_->CompressFrame(frame_, c)) return false;
    out.KeyFrame = c.KeyFrame;
    out.Bytes = std::move(c.Bytes);
    return true;
  }
  // Once the capture is closed its source is gone and Failure is empty, so this reports false from
  // then on.
  bool CameraFailed() const override { return !capture_->Failure().empty(); }

 private:
  std::shared_ptr<TWebcamCapture> capture_;
  std::unique_ptr<TVfwCompressor> compressor_;
  int64_t seen_ = 0;
  TVideoFrame frame_;
};

class TTheoraDecoder : public TWebcamDecoder {
 public:
  explicit TTheoraDecoder(std::unique_ptr<TVfwDeCompressor> d) : d_(std::move(d)) {}
  bool Decode(std::string_view bytes, bool keyFrame, TWebcamPicture& picture) override {
    if (!d_->DecompressFrame(bytes, keyFrame, frame_)) return false;
    picture.Width = frame_.Width;
    picture.Height = frame_.Height;
    picture.Pixels = frame_.Pixels;
    return true;
  }

 private:
  std::unique_ptr<TVfwDeCompressor> d_;
  TVideoFrame frame_;
};

// The one hub of each peer hub, and the windows of them all.
std::map<TPeerHub*, std::unique_ptr<TWebcamHub>>& Hubs() {
  static std::map<TPeerHub*, std::unique_ptr<TWebcamHub>> hubs;
  return hubs;
}

QLabel* StatusLabel() {
  // Plain text, so a status or user name is shown literally and never read as markup.
  auto* l = new QLabel;
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

// ---- Camera and codec ----

TWebcamCapture::TWebcamCapture(std::unique_ptr<TFrameSource> source)
    : source_(std::move(source)), hasCamera_(source_ != nullptr), frameRate_(source_ ? source_->FrameRate() : 15) {}

void TWebcamCapture::Close() {
  // Declared before the lock so it is destroyed after the lock is released: the source's
  // destructor runs outside mu_, and a reader waiting on mu_ then finds source_ null.
  std::unique_ptr<TFrameSource> source;
  std::lock_guard lock(mu_);
  source = std::move(source_);
}

std::string TWebcamCapture::Failure() {
  std::lock_guard lock(mu_);
  return source_ ? source_->Failure() : std::string();
}

bool TWebcamCapture::Take(int64_t& seen, TVideoFrame& frame) {
  std::lock_guard lock(mu_);
  if (!source_) return false;
  const int64_t now = NowMs();
  // Readers come about once per frame interval each, a little early or late: half an
  // interval apart is new enough.
  const int64_t interval = 1000 / std::max(1, source_->FrameRate());
  // Example at 15 frames per second: the interval is 66 ms, so a reader within 33 ms of the last
  // read reuses newest_; takenAtMs_ of -1 forces the very first read.
  if (takenAtMs_ < 0 || now - takenAtMs_ >= interval / 2) {
    if (source_->TakeFrame(newest_)) {
      // seq_ only grows on a successful read, so a failed read leaves readers with the frame they
      // already have.
      ++seq_;
      takenAtMs_ = now;
    }
  }
  // seq_ of 0 means no frame has ever been read; a reader whose seen equals seq_ already has the
  // newest frame.
  if (seq_ == 0 || seq_ == seen) return false;
  seen = seq_;
  frame = newest_;
  return true;
}

std::unique_ptr<TWebcamEncoder> TWebcamCapture::OpenEncoder(std::shared_ptr<TWebcamCapture> capture,
                                                            const TWebcamSettings& settings, bool& noCamera) {
  TCompressSettings c;
  {
    // The lock covers only reading the source; the compressor starts after it is released, so Take
    // on other threads is not blocked meanwhile.
    std::lock_guard lock(capture->mu_);
    noCamera = !capture->source_ || !capture->source_->Failure().empty();
    // A missing or failed camera sets noCamera; a compressor that fails to start also returns null
    // but leaves noCamera false, so callers can tell the two apart.
    if (noCamera) return nullptr;
    c.Width = capture->source_->Width();
    c.Height = capture->source_->Height();
  }
  c.FramesPerSecond = settings.FrameRate;
  c.DataRate = settings.DataRate;
  c.KeyFrameInterval = settings.KeyFrameInterval;
  std::unique_ptr<TVfwCompressor> compressor = TVfwCompressor::StartCompress(c);
  if (!compressor) return nullptr;
  // The encoder keeps the shared capture alive for as long as its thread uses it.
  return std::make_unique<TTheoraEncoder>(std::move(capture), std::move(compressor));
}

std::function<std::unique_ptr<TFrameSource>()>& SourceHook() {
  // Empty until SetWebcamSourceHook sets it; while empty, OpenWebcamSource falls back to the
  // environment variable and the camera.
  static std::function<std::unique_ptr<TFrameSource>()> hook;
  return hook;
}

void SetWebcamSourceHook(std::function<std::unique_ptr<TFrameSource>()> hook) { SourceHook() = std::move(hook); }

std::unique_ptr<TFrameSource> OpenWebcamSource() {
  if (SourceHook()) return SourceHook()();
  const char* choice = std::getenv("VYK_WEBCAM_SOURCE");
  const std::string which = choice ? choice : "";
  // Any other value, or no variable at all, opens the camera at 320 by 240.
  if (which == "synthetic") return std::make_unique<TSyntheticFrameSource>(320, 240, 15);
  if (which == "none") return nullptr;
  return TCameraFrameSource::Open(320, 240);
}

std::unique_ptr<TWebcamDecoder> OpenWebcamDecoder() {
  std::unique_ptr<TVfwDeCompressor> d = TVfwDeCompressor::StartDecompress();
  if (!d) return nullptr;
  return std::make_unique<TTheoraDecoder>(std::move(d));
}

QImage PictureImage(const TWebcamPicture& p) {
  // A null image for a picture with no size or fewer pixel bytes than its size needs, so no QImage
  // is built over a short buffer.
  if (p.Width <= 0 || p.Height <= 0 || p.Pixels.size() < FrameBufferSize(p.Width, p.Height)) return {};
  // A QImage made over p.Pixels does not own those bytes; copy gives an image that outlives the
  // picture.
  return QImage(p.Pixels.data(), p.Width, p.Height, static_cast<qsizetype>(FrameRowBytes(p.Width)),
                QImage::Format_RGB888)
      .copy();
}

TWebcamImage::TWebcamImage(QWidget* parent) : QWidget(parent) {
  setMinimumSize(160, 120);
  // paintEvent fills the whole rect first, so Qt need not clear the background before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TWebcamImage::SetImage(QImage image) {
  image_ = std::move(image);
  update();
}

void TWebcamImage::SetPlaceholder(const QString& text) {
  placeholder_ = text;
  update();
}

void TWebcamImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(24, 24, 24));
  if (image_.isNull()) {
    p.setPen(QColor(170, 170, 170));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
    return;
  }
  // Example: a 320 by 240 image in a 400 by 400 widget fits as 400 by 300 and is drawn at (0, 50).
  const QSize fit = image_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image_);
}

// ---- Request window (viewer) ----

TfrmWebcamRequest::TfrmWebcamRequest(std::unique_ptr<TWebcamRequestModel> model)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)) {
  // Closing deletes the window and with it the model, so the model's callbacks below, which
  // capture this, go with it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("View Webcam");
  setMinimumWidth(360);
  auto* who = new QLabel(Q(DisplayName(model_->UserName, true)));
  QFont bold = who->font();
  bold.setBold(true);
  who->setFont(bold);
  lblStatus = StatusLabel();
  btnClose = new QPushButton;
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(14, 12, 14, 12);
  v->addWidget(who);
  v->addSpacing(4);
  v->addWidget(lblStatus);
  v->addStretch(1);
  v->addLayout(buttons);
  model_->OnChanged = [this] { Refresh(); };
  model_->OnCloseRequest = [this] { close(); };
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  Refresh();
}

void TfrmWebcamRequest::Refresh() {
  lblStatus->setText(Q(model_->StatusText));
  btnClose->setText(Q(model_->ButtonCaption));
}

void TfrmWebcamRequest::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The model hears Shown only after Qt has shown the window.
  model_->Shown();
}

void TfrmWebcamRequest::closeEvent(QCloseEvent* e) {
  // The model hears Closing before the close is accepted, whether the user or the model's
  // OnCloseRequest started it.
  model_->Closing();
  e->accept();
}

// ---- Request-receive window (owner) ----

TfrmWebcamRequestReceive::TfrmWebcamRequestReceive(std::unique_ptr<TWebcamReceiveModel> model, const QString& caption,
                                                   const QString& status)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);
  setMinimumWidth(360);
  lblStatus = StatusLabel();
  lblStatus->setText(status);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(14, 12, 14, 12);
  v->addWidget(lblStatus);
  v->addStretch(1);
  // ButtonRow sets btnOK and btnClose, which the lines below use.
  v->addLayout(ButtonRow(btnOK, "Accept", btnClose, "Cancel"));
  btnOK->setDefault(true);
  TDefaultButtonKeys::Install(this);
  model_->OnCloseRequest = [this] { close(); };
  // Accept and Cancel only tell the model; the window closes when the model calls OnCloseRequest.
  connect(btnOK, &QPushButton::clicked, this, [this] { model_->Accept(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { model_->Cancel(); });
}

void TfrmWebcamRequestReceive::closeEvent(QCloseEvent* e) {
  model_->Closing();
  e->accept();
}

// ---- Viewer ----

TfrmWebcamView::TfrmWebcamView(std::unique_ptr<TWebcamViewModel> model, const QString& caption)
    : QMainWindow(nullptr), model_(std::move(model)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);
  auto* toolbar = new QToolBar("Toolbar", this);
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  miDisconnect = toolbar->addAction("Disconnect", this, [this] { model_->Disconnect(); });
  addToolBar(Qt::TopToolBarArea, toolbar);

  auto* stack = new QStackedWidget;
  imgWebcam = new TWebcamImage;
  lblStatus = StatusLabel();
  lblStatus->setAlignment(Qt::AlignCenter);
  // The stack shows either the status label or the picture; Refresh picks one from ShowPicture.
  stack->addWidget(lblStatus);
  stack->addWidget(imgWebcam);
  setCentralWidget(stack);
  setStatusBar(new QStatusBar(this));
  // The picture at its own size to begin with.
  imgWebcam->setMinimumSize(320, 240);
  // adjustSize fits the window around the 320 by 240 minimum; the smaller minimum set afterwards
  // lets the user shrink it.
  adjustSize();
  imgWebcam->setMinimumSize(160, 120);

  model_->OnChanged = [this] { Refresh(); };
  Refresh();
}

void TfrmWebcamView::Refresh() {
  const TWebcamViewModel& m = *model_;
  auto* stack = static_cast<QStackedWidget*>(centralWidget());
  stack->setCurrentWidget(m.ShowPicture ? static_cast<QWidget*>(imgWebcam) : lblStatus);
  lblStatus->setText(Q(m.StatusText));
  miDisconnect->setEnabled(m.DisconnectEnabled);
  // An empty picture leaves the last image on screen.
  if (!m.Picture.Pixels.empty()) imgWebcam->SetImage(PictureImage(m.Picture));
  // The status bar text changes once Pictures counts a first picture.
  if (m.ShowPicture)
    statusBar()->showMessage(Q(m.Pictures > 0 ? "Connected to " + m.UserName + "." : "Connected. Waiting for a picture..."));
  else
    statusBar()->clearMessage();
}

void TfrmWebcamView::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  model_->Shown();
}

void TfrmWebcamView::closeEvent(QCloseEvent* e) {
  model_->Closing();
  e->accept();
}

// ---- Own webcam ----

TfrmMyWebcam::TfrmMyWebcam(TWebcamHub& hub, std::shared_ptr<TWebcamCapture> capture)
    : QWidget(nullptr, Qt::Window), capture_(std::move(capture)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("My Webcam");
  // Each viewer's encoder holds the capture, so it stays while a thread reads it.
  std::weak_ptr<TWebcamCapture> weak = capture_;
  // Called by the model; once the window and every encoder have let go of the capture, lock fails
  // and this reports no camera and no encoder.
  TOpenWebcamEncoder open = [weak](const TWebcamSettings& s, bool& noCamera) -> std::unique_ptr<TWebcamEncoder> {
    std::shared_ptr<TWebcamCapture> c = weak.lock();
    noCamera = !c || !c->HasCamera();
    return c ? TWebcamCapture::OpenEncoder(std::move(c), s, noCamera) : nullptr;
  };
  // The model gets the camera's presence and frame rate once, here.
  model_ = std::make_unique<TMyWebcamModel>(hub, std::move(open), capture_->HasCamera(), capture_->FrameRate());

  imgPreview = new TWebcamImage;
  lblStatus = StatusLabel();
  btnDisconnect = new QPushButton("Disconnect");
  auto* row = new QHBoxLayout;
  row->addWidget(lblStatus, 1);
  row->addWidget(btnDisconnect);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(8, 8, 8, 8);
  v->addWidget(imgPreview, 1);
  v->addLayout(row);
  imgPreview->setMinimumSize(320, 240);
  // Same sizing as the viewer: open at 320 by 240, then allow shrinking to 160 by 120.
  adjustSize();
  imgPreview->setMinimumSize(160, 120);
  imgPreview->SetPlaceholder(capture_->HasCamera() ? "Starting the camera..." : "No camera");

  model_->OnChanged = [this] { Refresh(); };
  connect(btnDisconnect, &QPushButton::clicked, this, [this] { model_->Disconnect(); });
  preview_ = new QTimer(this);
  // One tick per frame interval, e.g. 66 ms at 15 frames per second; max keeps a rate of 0 from
  // dividing by zero.
  preview_->setInterval(1000 / std::max(1, model_->FrameRate));
  connect(preview_, &QTimer::timeout, this, [this] {
    // Failure is checked before each preview frame; CameraFailed stops this timer, so a failure is
    // handled once.
    if (const std::string why = capture_->Failure(); !why.empty()) return CameraFailed(why);
    // The preview keeps its own seen counter, so reading frames here does not keep them from the
    // viewers' encoders.
    if (capture_->Take(previewSeen_, previewFrame_))
      imgPreview->SetImage(QImage(previewFrame_.Pixels.data(), previewFrame_.Width, previewFrame_.Height,
                                  static_cast<qsizetype>(previewFrame_.RowBytes()), QImage::Format_RGB888)
                               .copy());
  });
  // Without a camera the timer never starts and the "No camera" placeholder stays.
  if (capture_->HasCamera()) preview_->start();
  Refresh();
}

TfrmMyWebcam::~TfrmMyWebcam() {
  // Runs also when the window is deleted without a close event, as CloseWebcamWindows does.
  model_->Closing();
  // The camera is released here, on the thread that made it, whoever still holds the capture.
  capture_->Close();
}

void TfrmMyWebcam::Refresh() {
  const TMyWebcamModel& m = *model_;
  // A camera failure replaces the model's status text from then on.
  lblStatus->setText(Q(failure_.empty() ? m.StatusText : failure_));
  // Disconnect is offered only while there are viewers.
  btnDisconnect->setEnabled(!m.Viewers.empty());
}

void TfrmMyWebcam::CameraFailed(const std::string& why) {
  preview_->stop();
  failure_ = why;
  // A null image makes paintEvent draw the placeholder, which now holds the reason.
  imgPreview->SetImage({});
  imgPreview->SetPlaceholder(Q(why));
  // Each viewer's thread sees the failure at its next frame and tells its viewer.
  Refresh();
}

void TfrmMyWebcam::closeEvent(QCloseEvent* e) {
  // Stops the preview at once; the camera itself is released in the destructor.
  preview_->stop();
  model_->Closing();
  e->accept();
}

// ---- Plugging in ----

TWebcamHub& RegisterWebcam(TServerDispatcher& dispatcher, TPeerHub& peerHub) {
  // Creates the entry, or replaces and destroys an earlier hub of the same peer hub; the map is
  // static, so lambdas below that capture hub stay valid while the entry does.
  auto& slot = Hubs()[&peerHub];
  slot = std::make_unique<TWebcamHub>(dispatcher, peerHub);
  TWebcamHub& hub = *slot;
  hub.OpenDecoder = OpenWebcamDecoder;
  // Windows are made without a parent and delete themselves when closed.
  hub.ShowRequestWindow = [](std::unique_ptr<TWebcamRequestModel> m) { (new TfrmWebcamRequest(std::move(m)))->show(); };
  hub.ShowReceiveWindow = [](std::unique_ptr<TWebcamReceiveModel> m) {
    PlayOptionSound(TSoundEvent::FileTransfer);
    const QString caption = Q(DisplayName(m->UserName, true) + " - View Webcam Request");
    const QString status = Q("User " + DisplayName(m->UserName, false) + " wants to view your webcam.\r\n\r\nDo you allow?");
    (new TfrmWebcamRequestReceive(std::move(m), caption, status))->show();
  };
  hub.ShowViewWindow = [](std::unique_ptr<TWebcamViewModel> m) {
    const QString caption = Q(m->UserName + " - View Webcam");
    (new TfrmWebcamView(std::move(m), caption))->show();
  };
  hub.ShowMyWebcam = [&hub] {
    // An open own-webcam window whose model is the hub's MyWebcam is restored; otherwise a new one
    // opens over a fresh capture from OpenWebcamSource.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* mine = qobject_cast<TfrmMyWebcam*>(w); mine && &mine->Model() == hub.MyWebcam()) {
        RestoreWindow(mine);
        return;
      }
    (new TfrmMyWebcam(hub, std::make_shared<TWebcamCapture>(OpenWebcamSource())))->show();
  };
  // Finds request windows only; CloseWindow and RaiseWindow do nothing for a model without one.
  auto windowOf = [](TWebcamModel* m) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = qobject_cast<TfrmWebcamRequest*>(w); r && &r->Model() == m) return r;
    return nullptr;
  };
  hub.CloseWindow = [windowOf](TWebcamModel* m) {
    if (QWidget* w = windowOf(m)) w->close();
  };
  hub.RaiseWindow = [windowOf](TWebcamModel* m) {
    if (QWidget* w = windowOf(m)) RestoreWindow(w);
  };
  // The message windows reach the webcam through these hooks, which each registration rebinds to
  // its own hub.
  MessageWindowHooks.OpenWebcamRequestWindow = [&hub](const std::string& user) { hub.OpenWebcamRequestWindow(user); };
  MessageWindowHooks.ShowMyWebcam = [&hub](const std::string&) {
    if (hub.ShowMyWebcam) hub.ShowMyWebcam();
  };
  return hub;
}

void CloseWebcamWindows() {
  // delete, not close: closeEvent does not run, but destructors do, and TfrmMyWebcam's releases
  // the camera.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TfrmWebcamRequest*>(w) || qobject_cast<TfrmWebcamRequestReceive*>(w) ||
        qobject_cast<TfrmWebcamView*>(w) || qobject_cast<TfrmMyWebcam*>(w))
      delete w;
}
