/*
 * Builds the two voice-message windows and the functions that open them. The send window moves
 * between idle, recording and playing. Record starts the capture device, whose callback appends
 * data to the recording until it is full. Play hands the whole recording to the playback device.
 * Every stop (the Stop button, a full recording, drained playback) is posted as WM_VOICE_STOP, and
 * event() passes it to VoiceStop, which closes the open device and resets the buttons. The receive
 * window reads a message in SetVoiceData, queues it second by second on Play, and moves its
 * progress from the block counts the device reports; incoming messages reach it through the
 * handler RegisterVoiceMessages installs.
 */
#include "client/ui/uVoiceMessageWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "client/core/uConstants.h"
#include "client/core/uDispatch.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uVoiceChat.h"
#include "client/core/uXML.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uOptions.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A sunken, framed label, used for the status, length, sender and time fields of both windows.
QLabel* Panel(const QString& text) {
  auto* l = new QLabel(text);
  l->setFrameShape(QFrame::StyledPanel);
  l->setFrameShadow(QFrame::Sunken);
  l->setMargin(3);
  return l;
}

// Shown after the status panel already holds the device's own reason in red.
void SoundCardError(QWidget* owner) { ShowMessageBox(owner, QMessageBox::Critical, "Error", msgSoundCard); }

// The status and length panels side by side under the progress bar.
QHBoxLayout* StatusRow(QLabel* status, QLabel* length) {
  auto* row = new QHBoxLayout;
  row->addWidget(status, 1);
  row->addWidget(length);
  return row;
}

}  // namespace

// ---- Send window ----

TfrmVoiceMessageSend::TfrmVoiceMessageSend(std::string userName)
    : QWidget(nullptr, Qt::Window), UserName(std::move(userName)) {
  // The window deletes itself once closed, so closeEvent and then the destructor both run
  // VoiceStop; the second call finds the mode idle and only resets widgets.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(380);

  RecordButton = new QPushButton(tr("Record"));
  PlayButton = new QPushButton(tr("Play"));
  StopButton = new QPushButton(tr("Stop"));
  // Nothing is recorded or running yet; VoiceStop enables Play once a block exists.
  PlayButton->setEnabled(false);
  StopButton->setEnabled(false);
  auto* tape = new QHBoxLayout;
  for (QPushButton* b : {RecordButton, PlayButton, StopButton}) tape->addWidget(b);
  tape->addStretch(1);

  ProgressBar = new QProgressBar;
  // The bar counts whole seconds, from 0 to the longest message allowed.
  ProgressBar->setRange(0, static_cast<int>(MaxVoiceMessageSeconds));
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  StatusPanel = Panel("Idle");
  LengthPanel = Panel(Q(VoiceLengthText(0, MaxVoiceMessageSeconds)));

  SendButton = new QPushButton(tr("Send"));
  CancelButton = new QPushButton(tr("Cancel"));
  SendButton->setDefault(true);
  TDefaultButtonKeys::Install(this);
  // Send stays off until VoiceStop finds at least one recorded block.
  SendButton->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(SendButton);
  buttons->addWidget(CancelButton);

  lblTo = new QLabel;
  auto* to = new QFormLayout;
  to->addRow(tr("To:"), lblTo);
  QFont bold = lblTo->font();
  bold.setBold(true);
  lblTo->setFont(bold);

  auto* v = new QVBoxLayout(this);
  v->addLayout(to);
  v->addLayout(tape);
  v->addWidget(ProgressBar);
  v->addLayout(StatusRow(StatusPanel, LengthPanel));
  v->addStretch(1);
  v->addLayout(buttons);

  // The recording keeps whole blocks, so a stop part-way through a second keeps all but the
  // unfinished block; short device buffers make the stop come when the user says.
  ACMIn.BufferMs = 200;
  ACMOut.BufferMs = 500;
  ACMIn.OnData = [this](std::string_view gsm) { Captured(gsm); };
  // Playback has ended once the device reports it drained; stopPosted_ lets only the first such
  // callback post a stop.
  ACMOut.OnPlayed = [this](uint64_t) {
    if (ACMOut.Drained() && !stopPosted_) {
      stopPosted_ = true;
      QCoreApplication::postEvent(this, new QEvent(WM_VOICE_STOP));
    }
  };
  connect(RecordButton, &QPushButton::clicked, this, &TfrmVoiceMessageSend::RecordButtonClick);
  connect(PlayButton, &QPushButton::clicked, this, &TfrmVoiceMessageSend::PlayButtonClick);
  connect(StopButton, &QPushButton::clicked, this, &TfrmVoiceMessageSend::StopButtonClick);
  connect(SendButton, &QPushButton::clicked, this, &TfrmVoiceMessageSend::SendButtonClick);
  // The device is stopped before close(); closeEvent's own VoiceStop then finds nothing running.
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    VoiceStop();
    close();
  });
}

TfrmVoiceMessageSend::~TfrmVoiceMessageSend() { VoiceStop(); }

// The length panel and the bar both follow the recording's whole seconds; this runs after each
// captured chunk and after every stop.
void TfrmVoiceMessageSend::ShowLength() {
  LengthPanel->setText(Q(VoiceLengthText(recording_.Seconds(), MaxVoiceMessageSeconds)));
  ProgressBar->setValue(static_cast<int>(recording_.Seconds()));
}

// Only from idle. A new recording discards the previous one, even if it was never sent.
void TfrmVoiceMessageSend::RecordButtonClick() {
  if (mode_ != ModeIdle) return;
  recording_.Clear();
  ShowLength();
  std::string why;
  // The mode is set before Start, so data the device delivers as soon as it opens already passes
  // Captured's mode check; a failed Start puts it back to idle.
  mode_ = ModeRecording;
  stopPosted_ = false;
  if (!ACMIn.Start(&why)) {
    mode_ = ModeIdle;
    StatusPanel->setText(Q(why));
    StatusPanel->setStyleSheet("color: #c00000;");
    SoundCardError(this);
    return;
  }
  StatusPanel->setText("Recording");
  StatusPanel->setStyleSheet("");
  RecordButton->setEnabled(false);
  PlayButton->setEnabled(false);
  SendButton->setEnabled(false);
  StopButton->setEnabled(true);
}

// Data arriving when not recording, such as a late callback after a stop, is ignored.
void TfrmVoiceMessageSend::Captured(std::string_view gsm) {
  if (mode_ != ModeRecording) return;
  // What comes after the 30th second is dropped and the recording stops.
  const bool room = recording_.Append(gsm);
  ShowLength();
  if (!room && !stopPosted_) {
    stopPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(WM_VOICE_STOP));
  }
}

// Unlike Record, the mode changes only after Start succeeds, so a failure leaves the window idle
// with its buttons untouched.
void TfrmVoiceMessageSend::PlayButtonClick() {
  if (mode_ != ModeIdle || recording_.Data().empty()) return;
  std::string why;
  if (!ACMOut.Start(&why)) {
    StatusPanel->setText(Q(why));
    StatusPanel->setStyleSheet("color: #c00000;");
    SoundCardError(this);
    return;
  }
  mode_ = ModePlaying;
  stopPosted_ = false;
  StatusPanel->setText("Playing");
  StatusPanel->setStyleSheet("");
  RecordButton->setEnabled(false);
  PlayButton->setEnabled(false);
  SendButton->setEnabled(false);
  StopButton->setEnabled(true);
  // The whole recording is queued in one call; the OnPlayed callback posts the stop once it has
  // drained.
  ACMOut.Play(recording_.Data());
}

// Posted rather than handled here, so the button takes the same path as the automatic stops.
void TfrmVoiceMessageSend::StopButtonClick() { QCoreApplication::postEvent(this, new QEvent(WM_VOICE_STOP)); }

// Stops only the device the mode says is open, so calling it while idle is harmless. If a stop
// comes before the first block arrives, the recording has zero blocks and Play and Send stay
// disabled.
void TfrmVoiceMessageSend::VoiceStop() {
  StopButton->setEnabled(false);
  if (mode_ == ModePlaying) ACMOut.Stop();
  if (mode_ == ModeRecording) ACMIn.Stop();
  mode_ = ModeIdle;
  StatusPanel->setText("Idle");
  RecordButton->setEnabled(true);
  if (recording_.Blocks() > 0) {
    PlayButton->setEnabled(true);
    SendButton->setEnabled(true);
    SendButton->setFocus();
  }
  ShowLength();
}

// Stops arrive as posted events, and each is handled here on the window's own thread.
bool TfrmVoiceMessageSend::event(QEvent* e) {
  if (e->type() == WM_VOICE_STOP) {
    VoiceStop();
    return true;
  }
  return QWidget::event(e);
}

// Does nothing while a device runs or the recording is empty.
bool TfrmVoiceMessageSend::SendButtonClick() {
  if (mode_ != ModeIdle || recording_.Data().empty()) return false;
  if (!SessionSend(Build(TVoiceMessageRequest{UserName, EncodeVoiceMessage(recording_)}))) {
    // The recording stays and can be sent again.
    ShowWarning(this, msgNotConnected);
    return false;
  }
  // Closing runs closeEvent and then, through delete-on-close, destroys the window.
  close();
  return true;
}

void TfrmVoiceMessageSend::closeEvent(QCloseEvent* e) {
  VoiceStop();
  e->accept();
}

// ---- Receive window ----

TfrmVoiceMessageReceive::TfrmVoiceMessageReceive() : QWidget(nullptr, Qt::Window) {
  // Each received message gets its own window, deleted when closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumWidth(380);

  // Empty until ShowIncomingVoiceMessage fills them.
  SenderPanel = Panel("");
  DateTimePanel = Panel("");
  auto* head = new QFormLayout;
  head->addRow(tr("From:"), SenderPanel);
  head->addRow(tr("Sent:"), DateTimePanel);

  PlayButton = new QPushButton(tr("Play"));
  StopButton = new QPushButton(tr("Stop"));
  StopButton->setEnabled(false);
  auto* tape = new QHBoxLayout;
  tape->addWidget(PlayButton);
  tape->addWidget(StopButton);
  tape->addStretch(1);

  ProgressBar = new QProgressBar;
  ProgressBar->setTextVisible(false);
  // A placeholder range until SetVoiceData knows the message's length.
  ProgressBar->setRange(0, 1);
  ProgressBar->setValue(0);
  StatusPanel = Panel("Idle");
  StatusPanel->setWordWrap(true);
  LengthPanel = Panel(Q(VoiceLengthText(0, 0)));

  CloseButton = new QPushButton(tr("Close"));
  CloseButton->setDefault(true);
  TDefaultButtonKeys::Install(this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CloseButton);

  auto* v = new QVBoxLayout(this);
  v->addLayout(head);
  v->addSpacing(4);
  v->addLayout(tape);
  v->addWidget(ProgressBar);
  v->addLayout(StatusRow(StatusPanel, LengthPanel));
  v->addStretch(1);
  v->addLayout(buttons);

  // Every 500 ms the title switches between the caption in asterisks and the plain caption, and
  // the platform is asked to draw attention to the window.
  FlashTimer = new QTimer(this);
  FlashTimer->setInterval(500);
  connect(FlashTimer, &QTimer::timeout, this, [this] {
    flashOn_ = !flashOn_;
    setWindowTitle(flashOn_ ? Q("* " + caption_ + " *") : Q(caption_));
    QApplication::alert(this, 500);
  });
  ACMOut.BufferMs = 500;
  // The device's running count of played blocks drives the length panel and the bar.
  ACMOut.OnPlayed = [this](uint64_t blocks) { Played(blocks); };
  connect(PlayButton, &QPushButton::clicked, this, &TfrmVoiceMessageReceive::PlayButtonClick);
  connect(StopButton, &QPushButton::clicked, this, &TfrmVoiceMessageReceive::StopButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, [this] {
    VoiceStop();
    close();
  });
}

// Only the device is stopped here; the widget updates were already done by closeEvent.
TfrmVoiceMessageReceive::~TfrmVoiceMessageReceive() { ACMOut.Stop(); }

// The To label follows the title: for "X - Voice Message" it shows "X". OpenVoiceMessageWindow
// sets the title after construction, so the label is filled through this event.
void TfrmVoiceMessageSend::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowTitleChange) lblTo->setText(windowTitle().section(" - Voice Message", 0, 0));
}

// The title must already be set, because caption_ keeps it for StopFlashing to restore.
void TfrmVoiceMessageReceive::SetVoiceData(const std::string& text) {
  caption_ = windowTitle().toStdString();
  message_ = ReadVoiceMessage(text);
  const size_t seconds = Seconds();
  LengthPanel->setText(Q(VoiceLengthText(0, seconds)));
  // The maximum never drops below 1, because a 0 to 0 range makes QProgressBar show a busy
  // indicator.
  ProgressBar->setRange(0, static_cast<int>(std::max<size_t>(seconds, 1)));
  ProgressBar->setValue(0);
  PlayButton->setEnabled(seconds > 0);
  switch (message_.Check) {
    case TVoiceMessageCheck::TooLong:
      StatusPanel->setText("Refused: the message is longer than 30 seconds.");
      break;
    case TVoiceMessageCheck::NotBase64:
      StatusPanel->setText("The message cannot be read.");
      break;
    case TVoiceMessageCheck::Empty:
      StatusPanel->setText("The message holds no sound.");
      break;
    case TVoiceMessageCheck::Ok:
      break;
  }
  // Any check other than Ok turns the status red; an Ok message keeps "Idle".
  if (message_.Check != TVoiceMessageCheck::Ok) StatusPanel->setStyleSheet("color: #c00000;");
}

void TfrmVoiceMessageReceive::Present(bool popUp) {
  if (popUp) {
    showNormal();
    raise();
    activateWindow();
  } else {
    showMinimized();
    FlashTimer->start();
  }
}

bool TfrmVoiceMessageReceive::Flashing() const { return FlashTimer->isActive(); }

// Restores the plain caption, whichever half of the flash was showing.
void TfrmVoiceMessageReceive::StopFlashing() {
  if (!FlashTimer->isActive()) return;
  FlashTimer->stop();
  flashOn_ = false;
  setWindowTitle(Q(caption_));
}

void TfrmVoiceMessageReceive::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // With no options loaded, the window does not stay on top.
  const bool onTop = OptionsXML && OptionsXML->Message.KeepOnTop;
  if (onTop != bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
    // Changing a flag hides a visible widget, so it is shown again; that second showEvent finds
    // the flags already matching and stops there.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    show();
  }
}

void TfrmVoiceMessageReceive::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The user has seen it: restored from minimized, or brought to the front.
  if ((e->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized)) ||
      (e->type() == QEvent::ActivationChange && isActiveWindow() && !isMinimized()))
    StopFlashing();
}

void TfrmVoiceMessageReceive::PlayButtonClick() {
  // Ignored while playing or when the message has no sound.
  if (playing_ || Seconds() == 0) return;
  std::string why;
  if (!ACMOut.Start(&why)) {
    StatusPanel->setText(Q(why));
    StatusPanel->setStyleSheet("color: #c00000;");
    SoundCardError(this);
    return;
  }
  playing_ = true;
  stopPosted_ = false;
  played_ = 0;
  StatusPanel->setText("Playing");
  StatusPanel->setStyleSheet("");
  ProgressBar->setValue(0);
  LengthPanel->setText(Q(VoiceLengthText(0, Seconds())));
  PlayButton->setEnabled(false);
  StopButton->setEnabled(true);
  // Each second is queued separately in its own slot of the data.
  for (size_t i = 0; i < Seconds(); ++i) ACMOut.Play(VoiceSecondSlot(message_.Data, i));
}

void TfrmVoiceMessageReceive::Played(uint64_t blocks) {
  if (!playing_) return;
  // Seconds whose every block has played; the last, shorter one once all have.
  size_t count = static_cast<size_t>(blocks * VoiceBlockSize / VoiceBytesPerSecond);
  // Once the device has drained, every second counts, including the shorter last one; the clamp
  // keeps the count within the message.
  if (ACMOut.Drained()) count = Seconds();
  count = std::min(count, Seconds());
  if (count != played_) {
    played_ = count;
    LengthPanel->setText(Q(VoiceLengthText(played_, Seconds())));
    ProgressBar->setValue(static_cast<int>(played_));
  }
  // The stop is posted once, when the last second has played.
  if (played_ >= Seconds() && !stopPosted_) {
    stopPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(WM_VOICE_STOP));
  }
}

void TfrmVoiceMessageReceive::StopButtonClick() { QCoreApplication::postEvent(this, new QEvent(WM_VOICE_STOP)); }

void TfrmVoiceMessageReceive::VoiceStop() {
  StopButton->setEnabled(false);
  if (playing_) ACMOut.Stop();
  playing_ = false;
  StatusPanel->setText("Idle");
  // Play is enabled again, so the message can be heard more than once; the bar is reset only when
  // playback restarts.
  PlayButton->setEnabled(Seconds() > 0);
}

bool TfrmVoiceMessageReceive::event(QEvent* e) {
  if (e->type() == WM_VOICE_STOP) {
    VoiceStop();
    return true;
  }
  return QWidget::event(e);
}

void TfrmVoiceMessageReceive::closeEvent(QCloseEvent* e) {
  VoiceStop();
  e->accept();
}

// ---- The main window's share ----

void OpenVoiceMessageWindow(const std::string& userName) {
  // An empty user name opens nothing.
  if (userName.empty()) return;
  // A user has at most one send window; an existing one is brought back instead.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TfrmVoiceMessageSend*>(w); window && SameUserName(window->UserName, userName)) {
      RestoreWindow(window);
      return;
    }
  auto* window = new TfrmVoiceMessageSend(userName);
  window->setWindowTitle(Q(DisplayName(userName, true) + " - Voice Message"));
  window->show();
}

void ShowIncomingVoiceMessage(const TVoiceMessage& m) {
  // The message sound, not one of its own; voice messages are not archived.
  PlayOptionSound(TSoundEvent::Message);
  auto* window = new TfrmVoiceMessageReceive;
  window->setWindowTitle(Q(DisplayName(m.UserName, true) + " - Voice Message"));
  window->SenderPanel->setText(Q(DisplayName(m.UserName, false)));
  // The time panel shows day/month/year hour:minute.
  const TDateTimeParts t = DecodeDateTime(m.DateTime);
  window->DateTimePanel->setText(Q(TwoDigitText(t.Day) + "/" + TwoDigitText(t.Month) + "/" + std::to_string(t.Year) +
                                   " " + TwoDigitText(t.Hour) + ":" + TwoDigitText(t.Minute)));
  // Called after setWindowTitle, so caption_ holds the real title.
  window->SetVoiceData(m.VoiceData);
  // Pops up when no options are loaded or AutoPopUp is set; otherwise the window starts minimized
  // and flashing.
  window->Present(!OptionsXML || OptionsXML->Message.AutoPopUp);
}

void RegisterVoiceMessages(TServerDispatcher& d) {
  // Each incoming TVoiceMessage opens its own receive window.
  d.On<TVoiceMessage>([](TVoiceMessage& m) { ShowIncomingVoiceMessage(m); });
}
