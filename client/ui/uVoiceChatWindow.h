// The voice-chat windows (TfrmVoiceChatSend, TfrmVoiceChatReceive): thin widgets over the
// models of client/core/uVoiceChat.h. Each holds the sound devices of its call (capture and
// playback, opened when the call starts talking) and the speaker and microphone bars on the
// mixer.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "client/core/uVoiceChat.h"
#include "client/media/uVoiceAudio.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

class TfrmVoiceChat : public QWidget {
  Q_OBJECT
 public:
  ~TfrmVoiceChat() override;
  TVoiceChatModel& Model() const { return *model_; }

  QLabel* StatusPanel = nullptr;
  QPushButton* btnClose = nullptr;
  QSlider* SpkTrackBar = nullptr;
  QSlider* MicTrackBar = nullptr;
  QTimer* SpkTimer = nullptr;
  QTimer* MicTimer = nullptr;

  // The call's sound, for tests: blocks captured and played so far.
  const TVoiceCapture& Capture() const { return capture_; }
  const TVoicePlayback& Playback() const { return playback_; }

 protected:
  TfrmVoiceChat(std::unique_ptr<TVoiceChatModel> model, const QString& caption);
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  virtual void Refresh();
  // The row of the window's own buttons, left of Cancel.
  QWidget* buttons_ = nullptr;
  void AddButton(QPushButton* b);

 private:
  std::unique_ptr<TVoiceChatModel> model_;
  TVoiceCapture capture_;
  TVoicePlayback playback_;
  bool shown_ = false;
};

class TfrmVoiceChatSend : public TfrmVoiceChat {
  Q_OBJECT
 public:
  TfrmVoiceChatSend(std::unique_ptr<TVoiceChatSendModel> model, const QString& caption);
  TVoiceChatSendModel& Send() const { return static_cast<TVoiceChatSendModel&>(Model()); }
  QPushButton* btnCall = nullptr;

 protected:
  void Refresh() override;
};

class TfrmVoiceChatReceive : public TfrmVoiceChat {
  Q_OBJECT
 public:
  TfrmVoiceChatReceive(std::unique_ptr<TVoiceChatReceiveModel> model, const QString& caption);
  TVoiceChatReceiveModel& Receive() const { return static_cast<TVoiceChatReceiveModel&>(Model()); }
  QPushButton* btnAccept = nullptr;

 protected:
  void Refresh() override;
};

// Makes the client's voice chats (RegisterVoiceChat) and has them open these windows, with
// captions from DisplayName (the display name with the user name); an offer plays the
// FileTransfer sound.
std::unique_ptr<TVoiceChats> PlugVoiceChat(TServerDispatcher& d, TPeerHub& hub,
                                           std::function<std::string(const std::string&)> displayName);
