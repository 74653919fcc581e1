// Voice chat: the two workers, the call and answer windows' logic without pixels, and the
// client's share of the offers, accepts and rejects.
//
// After the peer handshake (first element "voicechat") both sides run the same stream: packets
// of whole GSM blocks ([length][bytes], uVoiceStream) in both directions. The worker reads the
// peer's packets and posts their blocks to its window, which plays them; the window's capture
// hands its blocks to the worker's outbox, which a writer of the worker sends. Sound devices
// stay with the window (main thread); the worker only moves bytes.
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uPeerHub.h"
#include "client/core/uPeerLink.h"
#include "client/core/uVoiceStream.h"

class TServerDispatcher;

// Posted by a worker with the whole blocks of what it read, to be played in order. Waiting
// counts the blocks posted and not yet taken by the window (handled or dropped with it), so
// that the worker knows how far behind the window is.
inline constexpr QEvent::Type WM_VOICE_BLOCKS = WindowMessageType(15);
class TVoiceBlocksEvent : public QEvent {
 public:
  TVoiceBlocksEvent(std::string blocks, std::shared_ptr<std::atomic<size_t>> waiting = {})
      : QEvent(WM_VOICE_BLOCKS), Blocks(std::move(blocks)), waiting_(std::move(waiting)) {
    if (waiting_) *waiting_ += Blocks.size() / VoiceBlockSize;
  }
  ~TVoiceBlocksEvent() override {
    if (waiting_) *waiting_ -= Blocks.size() / VoiceBlockSize;
  }
  TVoiceBlocksEvent(const TVoiceBlocksEvent&) = delete;
  TVoiceBlocksEvent& operator=(const TVoiceBlocksEvent&) = delete;
  const std::string Blocks;

 private:
  std::shared_ptr<std::atomic<size_t>> waiting_;
};

// The text a window shows when the sound devices cannot be used.
inline constexpr const char* msgSoundCard =
    "Can not perform operation. Please make sure that your sound card configured properly.";

// What the window captured, on its way to the peer: packets of whole blocks, queued for the
// worker's writer. Sound captured before the stream runs waits for it; a writer that cannot
// keep up loses the oldest packets rather than fall behind the speaker. Any thread.
class TVoiceOutbox {
 public:
  // At most this much sound waits to be written.
  static constexpr size_t MaxQueuedPackets = 20;  // about two seconds

  // Main thread: the encoder's blocks in.
  void Push(std::string_view gsm);
  // Ends the stream: Next() returns none from now on, and a waiting Next() wakes.
  void Close();
  // Worker's writer: the next packet, waiting for one; none once closed.
  std::optional<std::string> Next();
  uint64_t PacketsDropped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  TVoicePacketizer packetizer_;
  std::vector<std::string> made_;
  bool closed_ = false;
  uint64_t dropped_ = 0;
};

// Runs the stream on Conn until the peer ends it, sends a length out of bounds, the worker is
// stopped or its window has gone. What the peer sends beyond the budget of playback
// (TVoiceBudget) is dropped here, before it is posted or decoded.
void RunVoiceStream(const TPeerThread& worker, const platform::TcpConnectionPtr& conn, TVoiceOutbox& outbox);

class TVoiceChatSendThread : public TPeerConnectorThread {
 public:
  using TPeerConnectorThread::TPeerConnectorThread;
  std::shared_ptr<TVoiceOutbox> Outbox;

 protected:
  std::string Content() const override { return "voicechat"; }
  std::string FirstElement() const override;
  void RunStream(const platform::TcpConnectionPtr& conn) override { RunVoiceStream(*this, conn, *Outbox); }
};

class TVoiceChatReceiveThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  std::shared_ptr<TVoiceOutbox> Outbox;

 protected:
  void RunStream(const platform::TcpConnectionPtr& conn) override { RunVoiceStream(*this, conn, *Outbox); }
};

class TVoiceChats;

// What both windows share: the session, the status line, the buttons and the sound. The window
// owns its model, sets the sound hooks and tells the model what it captured; the model receives
// the workers' window messages.
class TVoiceChatModel : public QObject {
 public:
  TVoiceChatModel(TVoiceChats& chats, bool caller);
  ~TVoiceChatModel() override;

  const bool Caller;
  // Session fields; changed on the main thread under the hub's LookupLock().
  std::string UserName;
  std::string SessionID;

  // What the window shows.
  std::string StatusText;
  bool StatusRed = false;
  std::string CloseCaption = "Cancel";
  bool Talking = false;     // the stream runs and the sound devices are open
  bool Ended = false;       // nothing runs and nothing will
  int FinalState = -1;
  uint64_t BlocksReceived = 0;  // blocks the peer sent that reached the window

  std::function<void()> OnChanged;
  // The sound devices (the window's): StartSound opens capture and playback, or says why it
  // cannot; StopSound closes them; PlayBlocks plays received blocks. Without hooks (tests of
  // the stream alone) there is no sound and the call goes on.
  std::function<bool(std::string& why)> StartSound;
  std::function<void()> StopSound;
  std::function<void(std::string_view blocks)> PlayBlocks;

  // The window's capture: blocks for the peer.
  void Captured(std::string_view gsm) { outbox_->Push(gsm); }
  const TFormHandle& Handle() const { return handle_; }
  const std::shared_ptr<TVoiceOutbox>& Outbox() const { return outbox_; }
  void Shown() { handle_.Post(WM_PEER_START); }
  // The Cancel/Close button: ends the call; the window then closes.
  virtual void Closing();

 protected:
  bool event(QEvent* e) override;
  virtual void HandleAccepted() {}
  virtual void HandleRejected() {}
  virtual std::string TalkingText() const = 0;
  void HandleStatus(int what, int state);
  void SetStatus(std::string text, bool red = false);
  void End(int state);
  void StopTalking();
  void Changed() const;

  TVoiceChats& chats_;
  std::shared_ptr<TPeerThread> thread_;
  bool closed_ = false;
  bool soundFailed_ = false;

 private:
  TFormHandle handle_;
  std::shared_ptr<TVoiceOutbox> outbox_ = std::make_shared<TVoiceOutbox>();
};

// The caller's window (TfrmVoiceChatSend).
class TVoiceChatSendModel : public TVoiceChatModel {
 public:
  TVoiceChatSendModel(TVoiceChats& chats, std::string userName);
  ~TVoiceChatSendModel() override { Closing(); }

  std::string RemoteIP;
  uint16_t RemotePort = 0;
  bool CallVisible = true;

  // Call: offers the call under a new session id.
  void Call();

 protected:
  void HandleAccepted() override;
  void HandleRejected() override;
  std::string TalkingText() const override { return "Accepted. Please talk..."; }

 private:
  enum class TPhase { Idle, Calling, Running, Done } phase_ = TPhase::Idle;
};

// The callee's window (TfrmVoiceChatReceive).
class TVoiceChatReceiveModel : public TVoiceChatModel {
 public:
  TVoiceChatReceiveModel(TVoiceChats& chats, std::string sessionId, std::string userName);
  ~TVoiceChatReceiveModel() override { Closing(); }

  bool AcceptVisible = true;

  // Accept: a pending session and the accept with this client's address.
  void Accept();
  // Closing before Accept refuses the call.
  void Closing() override;

 protected:
  std::string TalkingText() const override { return "Connected. Please talk."; }
};

// The client's voice chats: the open windows, the listener's match, and the handlers of the
// offer, accept and reject. Registered with the hub and the dispatch by RegisterVoiceChat; it
// must outlive neither of them and is destroyed before the hub.
class TVoiceChats {
 public:
  explicit TVoiceChats(TPeerHub& hub);
  ~TVoiceChats();
  TVoiceChats(const TVoiceChats&) = delete;
  TVoiceChats& operator=(const TVoiceChats&) = delete;

  TPeerHub& Hub() { return hub_; }
  void RegisterWith(TServerDispatcher& d);

  // The program shows each new window; it owns the model until the window closes.
  std::function<void(std::unique_ptr<TVoiceChatSendModel>)> ShowSendWindow;
  std::function<void(std::unique_ptr<TVoiceChatReceiveModel>)> ShowReceiveWindow;
  // Played when an offer comes (the FileTransfer sound).
  std::function<void()> OfferSound;

  // The Voice Chat command: a call window for the user.
  void OpenVoiceChatWindow(const std::string& userName);
  void ShowVoiceChatOffer(const TVoiceChat& offer);
  void HandleVoiceChatAccepted(const TAcceptVoiceChat& accept);
  void HandleVoiceChatRejected(const TRejectVoiceChat& reject);

  // Newest open window of that session and user (caller holds the hub's LookupLock()).
  TVoiceChatModel* FindVoiceChatWindow(const std::string& sessionId, const std::string& userName);
  void AddWindow(TVoiceChatModel* w);
  void RemoveWindow(TVoiceChatModel* w);

 private:
  TPeerHub& hub_;
  std::vector<TVoiceChatModel*> windows_;  // oldest first; guarded by the hub's LookupLock()
};

// Makes the client's voice chats and registers them with the hub (first element and gateway
// word "voicechat") and with the dispatch (its offer, accept and reject).
std::unique_ptr<TVoiceChats> RegisterVoiceChat(TServerDispatcher& d, TPeerHub& hub);
