#include "client/ui/uVoiceChatWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "client/media/uMixer.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uOptions.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// How often the bars read the mixer, so that they follow changes made elsewhere.
constexpr int VolumeTimerMs = 25;

QSlider* VolumeBar() {
  auto* bar = new QSlider(Qt::Horizontal);
  bar->setRange(0, 65535);
  bar->setTickPosition(QSlider::NoTicks);
  bar->setSingleStep(1024);
  bar->setPageStep(8192);
  bar->setMinimumWidth(180);
  return bar;
}

// Keeps Bar on the mixer's value while the user is not moving it.
void Follow(QSlider* bar, uint16_t (*get)()) {
  if (bar->isSliderDown()) return;
  const int v = get();
  if (bar->value() != v) {
    const QSignalBlocker quiet(bar);
    bar->setValue(v);
  }
}

}  // namespace

TfrmVoiceChat::TfrmVoiceChat(std::unique_ptr<TVoiceChatModel> model, const QString& caption)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);
  setMinimumWidth(360);

  SpkTrackBar = VolumeBar();
  MicTrackBar = VolumeBar();
  SpkTrackBar->setObjectName("SpkTrackBar");
  MicTrackBar->setObjectName("MicTrackBar");
  auto* volumes = new QGridLayout;
  volumes->addWidget(new QLabel(tr("Speaker:")), 0, 0);
  volumes->addWidget(SpkTrackBar, 0, 1);
  volumes->addWidget(new QLabel(tr("Microphone:")), 1, 0);
  volumes->addWidget(MicTrackBar, 1, 1);
  volumes->setColumnStretch(1, 1);

  StatusPanel = new QLabel;
  StatusPanel->setObjectName("StatusPanel");
  StatusPanel->setWordWrap(true);
  StatusPanel->setFrameShape(QFrame::StyledPanel);
  StatusPanel->setFrameShadow(QFrame::Sunken);
  StatusPanel->setMargin(4);
  StatusPanel->setMinimumHeight(StatusPanel->fontMetrics().height() * 2 + 10);

  btnClose = new QPushButton(tr("Cancel"));
  buttons_ = new QWidget;
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(btnClose);

  // Who the call is with: the caption's name, large enough to read at a glance.
  auto* peer = new QLabel(caption.section(" - Voice Chat", 0, 0));
  QFont big = peer->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  peer->setFont(big);

  auto* v = new QVBoxLayout(this);
  v->addWidget(peer);
  v->addSpacing(4);
  v->addLayout(volumes);
  v->addSpacing(6);
  v->addWidget(StatusPanel);
  v->addStretch(1);
  v->addWidget(buttons_);

  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  // Return and Enter: Call or Accept, the window's default button.
  TDefaultButtonKeys::Install(this);
  connect(SpkTrackBar, &QSlider::valueChanged, this, [](int v) { SetSpeakerVolume(static_cast<uint16_t>(v)); });
  connect(MicTrackBar, &QSlider::valueChanged, this, [](int v) { SetMicrophoneVolume(static_cast<uint16_t>(v)); });
  SpkTimer = new QTimer(this);
  MicTimer = new QTimer(this);
  SpkTimer->setInterval(VolumeTimerMs);
  MicTimer->setInterval(VolumeTimerMs);
  connect(SpkTimer, &QTimer::timeout, this, [this] { Follow(SpkTrackBar, GetSpeakerVolume); });
  connect(MicTimer, &QTimer::timeout, this, [this] { Follow(MicTrackBar, GetMicrophoneVolume); });
  Follow(SpkTrackBar, GetSpeakerVolume);
  Follow(MicTrackBar, GetMicrophoneVolume);

  // The call's sound: opened when the stream runs, closed when it ends. Captured a fiftieth of
  // a second at a time, so that each packet of two or three blocks leaves as soon as its last
  // block is complete: with a tenth at a time, 2.5 blocks, a packet that wanted one block more
  // than the capture held waited for the next capture and left with the packet after it, two
  // at once every 200 ms, which the playback's short backlog cut, a block of each burst.
  capture_.BufferMs = 20;
  playback_.BufferMs = 120;
  playback_.MaxBacklogMs = 80;
  capture_.OnData = [this](std::string_view gsm) { model_->Captured(gsm); };
  model_->StartSound = [this](std::string& why) {
    if (!capture_.Start(&why)) return false;
    if (!playback_.Start(&why)) {
      capture_.Stop();
      return false;
    }
    return true;
  };
  model_->StopSound = [this] {
    capture_.Stop();
    playback_.Stop();
  };
  model_->PlayBlocks = [this](std::string_view blocks) { playback_.Play(blocks); };
  model_->OnChanged = [this] { Refresh(); };
}

TfrmVoiceChat::~TfrmVoiceChat() {
  // The call ends while the sound devices it stops still exist.
  model_->Closing();
}

void TfrmVoiceChat::AddButton(QPushButton* b) {
  auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
  row->insertWidget(row->count() - 1, b);
}

void TfrmVoiceChat::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  SpkTimer->start();
  MicTimer->start();
  if (shown_) return;
  shown_ = true;
  model_->Shown();
}

void TfrmVoiceChat::closeEvent(QCloseEvent* e) {
  SpkTimer->stop();
  MicTimer->stop();
  model_->Closing();
  e->accept();
}

void TfrmVoiceChat::Refresh() {
  const TVoiceChatModel& m = *model_;
  StatusPanel->setText(Q(m.StatusText));
  StatusPanel->setStyleSheet(m.StatusRed ? "color: #c00000;" : "");
  const bool wasClose = btnClose->text() == "Close";
  btnClose->setText(Q(m.CloseCaption));
  if (m.CloseCaption == "Close" && !wasClose) btnClose->setFocus();
  // A longer status (why there is no sound) makes the window taller, never cut off.
  if (layout()) {
    layout()->activate();
    const int wanted = layout()->totalHeightForWidth(width());
    if (wanted > height()) resize(width(), wanted);
  }
}

// ---- Caller ----

TfrmVoiceChatSend::TfrmVoiceChatSend(std::unique_ptr<TVoiceChatSendModel> model, const QString& caption)
    : TfrmVoiceChat(std::move(model), caption) {
  btnCall = new QPushButton(tr("Call"));
  btnCall->setDefault(true);
  AddButton(btnCall);
  connect(btnCall, &QPushButton::clicked, this, [this] {
    Send().Call();
    if (!Send().Ended) btnClose->setFocus();
  });
  Refresh();
}

void TfrmVoiceChatSend::Refresh() {
  TfrmVoiceChat::Refresh();
  btnCall->setVisible(Send().CallVisible);
}

// ---- Callee ----

TfrmVoiceChatReceive::TfrmVoiceChatReceive(std::unique_ptr<TVoiceChatReceiveModel> model, const QString& caption)
    : TfrmVoiceChat(std::move(model), caption) {
  btnAccept = new QPushButton(tr("Accept"));
  btnAccept->setDefault(true);
  AddButton(btnAccept);
  connect(btnAccept, &QPushButton::clicked, this, [this] {
    Receive().Accept();
    btnClose->setFocus();
  });
  Refresh();
}

void TfrmVoiceChatReceive::Refresh() {
  TfrmVoiceChat::Refresh();
  btnAccept->setVisible(Receive().AcceptVisible);
}

std::unique_ptr<TVoiceChats> PlugVoiceChat(TServerDispatcher& d, TPeerHub& hub,
                                           std::function<std::string(const std::string&)> displayName) {
  std::unique_ptr<TVoiceChats> chats = RegisterVoiceChat(d, hub);
  chats->ShowSendWindow = [displayName](std::unique_ptr<TVoiceChatSendModel> m) {
    const QString caption = Q(displayName(m->UserName) + " - Voice Chat");
    (new TfrmVoiceChatSend(std::move(m), caption))->show();
  };
  chats->ShowReceiveWindow = [displayName](std::unique_ptr<TVoiceChatReceiveModel> m) {
    const QString caption = Q(displayName(m->UserName) + " - Voice Chat");
    (new TfrmVoiceChatReceive(std::move(m), caption))->show();
  };
  chats->OfferSound = [] { PlayOptionSound(TSoundEvent::FileTransfer); };
  return chats;
}
