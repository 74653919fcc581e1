// The voice-message windows: TfrmVoiceMessageSend records up to 30 seconds, plays them back and
// sends them through the server; TfrmVoiceMessageReceive plays a received message second by
// second and flashes while it waits minimized. The data rules are those of
// client/core/uVoiceMessage.h.
#pragma once

#include <QEvent>
#include <QWidget>

#include <string>

#include "client/core/uVoiceMessage.h"
#include "client/media/uVoiceAudio.h"
#include "common/uProtocolMessages.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TServerDispatcher;

// The window's own message: stop recording or playing (posted, so that a device's callback
// never closes the device it runs in).
inline constexpr QEvent::Type WM_VOICE_STOP = static_cast<QEvent::Type>(QEvent::User + 2);

class TfrmVoiceMessageSend : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmVoiceMessageSend(std::string userName);
  ~TfrmVoiceMessageSend() override;

  const std::string UserName;
  enum TMode { ModeIdle = 0, ModePlaying = 1, ModeRecording = 2 };
  TMode Mode() const { return mode_; }
  const TVoiceRecording& Recording() const { return recording_; }
  const TVoicePlayback& Output() const { return ACMOut; }

  QLabel* lblTo = nullptr;  // the receiver, as the caption names him
  QPushButton* RecordButton = nullptr;
  QPushButton* PlayButton = nullptr;
  QPushButton* StopButton = nullptr;
  QPushButton* SendButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QLabel* StatusPanel = nullptr;
  QLabel* LengthPanel = nullptr;
  QProgressBar* ProgressBar = nullptr;

  void RecordButtonClick();
  void PlayButtonClick();
  void StopButtonClick();
  // True when the message went out (the window then closes).
  bool SendButtonClick();

 protected:
  bool event(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Captured(std::string_view gsm);
  void VoiceStop();
  void ShowLength();

  TVoiceCapture ACMIn;
  TVoicePlayback ACMOut;
  TVoiceRecording recording_;
  TMode mode_ = ModeIdle;
  bool stopPosted_ = false;
};

class TfrmVoiceMessageReceive : public QWidget {
  Q_OBJECT
 public:
  TfrmVoiceMessageReceive();
  ~TfrmVoiceMessageReceive() override;

  // Reads the message's text (Base64); a refused or unreadable one is said in the status.
  void SetVoiceData(const std::string& text);
  // Shown in front (AutoPopUp) or minimized and flashing.
  void Present(bool popUp);

  size_t Seconds() const { return message_.Seconds(); }
  size_t Blocks() const { return message_.Data.size() / VoiceBlockSize; }
  size_t PlayedCount() const { return played_; }
  bool Playing() const { return playing_; }
  bool Flashing() const;
  TVoiceMessageCheck Check() const { return message_.Check; }
  const TVoicePlayback& Output() const { return ACMOut; }

  QLabel* SenderPanel = nullptr;
  QLabel* DateTimePanel = nullptr;
  QLabel* StatusPanel = nullptr;
  QLabel* LengthPanel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* PlayButton = nullptr;
  QPushButton* StopButton = nullptr;
  QPushButton* CloseButton = nullptr;
  QTimer* FlashTimer = nullptr;

  void PlayButtonClick();
  void StopButtonClick();

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Played(uint64_t blocks);
  void VoiceStop();
  void StopFlashing();

  TVoicePlayback ACMOut;
  TReceivedVoiceMessage message_;
  std::string caption_;
  size_t played_ = 0;
  bool playing_ = false;
  bool flashOn_ = false;
  bool stopPosted_ = false;
};

// The Voice Message command: the user's open send window in front, or a new one.
void OpenVoiceMessageWindow(const std::string& userName);
// An incoming voice message: the message sound and a receive window.
void ShowIncomingVoiceMessage(const TVoiceMessage& message);
// Registers the incoming voice message with the dispatch.
void RegisterVoiceMessages(TServerDispatcher& d);
