/*
 * Moves voice-chat audio between a window model on the main thread and a peer worker. TVoiceOutbox
 * queues captured packets for a writer thread. RunVoiceStream reads the peer's packets and posts
 * admitted blocks to the window as events. The models follow the call through the worker's window
 * messages. TVoiceChats keeps the open windows under the hub's LookupLock, hands a listener
 * connection only to a callee window whose pending session it can take, and answers the server's
 * offers, accepts and rejects.
 */
#include "client/core/uVoiceChat.h"

#include <thread>

#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uDispatch.h"
#include "client/core/uOfferWindows.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "common/uHelper.h"

namespace {

// How often a reader without data looks whether its window is still there.
constexpr int WindowCheckMs = 250;

}  // namespace

// ---- Outbox ----

void TVoiceOutbox::Push(std::string_view gsm) {
  std::lock_guard lock(mu_);
  // Once closed, captured sound is thrown away.
  if (closed_) return;
  // made_ is reused scratch, cleared so that only this call's packets are queued.
  made_.clear();
  packetizer_.Push(gsm, made_);
  for (std::string& p : made_) {
    // The queue never holds more than MaxQueuedPackets; each packet pushed out at the front is
    // counted in dropped_.
    if (queue_.size() >= MaxQueuedPackets) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(p));
  }
  if (!made_.empty()) cv_.notify_one();
}

void TVoiceOutbox::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Packets not yet written are discarded, and notify_all wakes a writer blocked in Next.
    queue_.clear();
  }
  cv_.notify_all();
}

std::optional<std::string> TVoiceOutbox::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // Closed wins over a non-empty queue.
  if (closed_) return std::nullopt;
  std::string p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

uint64_t TVoiceOutbox::PacketsDropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// ---- The stream ----

void RunVoiceStream(const TPeerThread& worker, const platform::TcpConnectionPtr& conn, TVoiceOutbox& outbox) {
  // All writes come from here; each packet is one write, so header and blocks go together.
  std::thread writer([&] {
    // The writer ends when Next returns none or a write throws. Closing the connection then also
    // ends the reader's side. It captures by reference, which holds only because the join below
    // waits for it.
    try {
      while (std::optional<std::string> packet = outbox.Next()) conn->Write(*packet);
    } catch (const std::exception&) {
      // The connection broke: the reader sees its end.
    }
    conn->Close();
  });
  TVoiceStreamReader reader;
  TVoiceBudget budget(TVoiceBudget::Clock::now());
  // Shared with every posted event: each event adds its blocks when built and subtracts them when
  // destroyed, so the value is the number of blocks the window has not yet taken, which Admit
  // weighs.
  auto waiting = std::make_shared<std::atomic<size_t>>(0);
  char buffer[16384];
  std::string blocks;
  try {
    while (!worker.Terminated() && worker.FormHandle.IsWindow()) {
      // The timeout brings the loop back every 250 ms to look at Terminated and the window even
      // when the peer is silent.
      const size_t n = conn->ReadSome(buffer, sizeof buffer, WindowCheckMs);
      if (n == 0) continue;
      blocks.clear();
      // Whole blocks parsed before a bad length are still posted before the loop breaks.
      const bool ok = reader.Feed(std::string_view(buffer, n), blocks);
      // Only what playback can use goes on: the newest blocks within the budget.
      const size_t count = blocks.size() / VoiceBlockSize;
      const size_t take = count == 0 ? 0 : budget.Admit(count, TVoiceBudget::Clock::now(), waiting->load());
      if (take > 0) {
        // With 10 blocks read and 4 admitted, the first 6 blocks are erased, so only the newest 4
        // are posted.
        blocks.erase(0, (count - take) * VoiceBlockSize);
        worker.FormHandle.PostEvent(new TVoiceBlocksEvent(std::move(blocks), waiting));
      }
      // A length out of bounds ends the call.
      if (!ok) break;
    }
  } catch (const std::exception&) {
    // The peer hung up, or the worker was stopped.
  }
  // Closing the outbox ends the writer's Next, and closing the connection ends a blocked write, so
  // the join can return.
  outbox.Close();
  conn->Close();
  writer.join();
}

// The first element carries this client's own user name in lower case.
std::string TVoiceChatSendThread::FirstElement() const { return Build(TVoiceChat{SessionID, LowerText(OwnUserName())}); }

// ---- Models ----

TVoiceChatModel::TVoiceChatModel(TVoiceChats& chats, bool caller) : Caller(caller), chats_(chats), handle_(this) {
  chats_.AddWindow(this);
}

TVoiceChatModel::~TVoiceChatModel() {
  // Called qualified because, in a destructor, the derived classes' Closing has already run from
  // their own destructors.
  TVoiceChatModel::Closing();
  chats_.RemoveWindow(this);
}

void TVoiceChatModel::Closing() {
  // closed_ makes Closing act once. It removes the window from the lookup list before the outbox
  // and the worker are stopped.
  if (closed_) return;
  closed_ = true;
  chats_.RemoveWindow(this);
  handle_.Release();
  outbox_->Close();
  StopTalking();
  if (thread_) thread_->Terminate();
}

void TVoiceChatModel::Changed() const {
  if (OnChanged) OnChanged();
}

void TVoiceChatModel::SetStatus(std::string text, bool red) {
  StatusText = std::move(text);
  StatusRed = red;
}

void TVoiceChatModel::End(int state) {
  Ended = true;
  FinalState = state;
  CloseCaption = "Close";
}

void TVoiceChatModel::StopTalking() {
  if (!Talking) return;
  Talking = false;
  if (StopSound) StopSound();
}

bool TVoiceChatModel::event(QEvent* e) {
  const auto type = e->type();
  // Block events return without Changed(); while not Talking they are counted but not played.
  if (type == WM_VOICE_BLOCKS) {
    auto* blocks = static_cast<TVoiceBlocksEvent*>(e);
    BlocksReceived += blocks->Blocks.size() / VoiceBlockSize;
    if (Talking && PlayBlocks) PlayBlocks(blocks->Blocks);
    // Blocks come ten times a second: the window learns of them without a redraw each.
    return true;
  }
  const auto* m = static_cast<TWindowMessage*>(e);
  // WM_PEER_START only triggers Changed().
  if (type == WM_PEER_START) {
  } else if (type == WM_PEER_ACCEPTED) {
    HandleAccepted();
  } else if (type == WM_PEER_REJECTED) {
    HandleRejected();
  } else if (type == WM_PEER_STATUS) {
    HandleStatus(static_cast<int>(m->WParam), static_cast<int>(m->LParam));
  } else {
    return QObject::event(e);
  }
  Changed();
  return true;
}

void TVoiceChatModel::HandleStatus(int what, int state) {
  if (what == 1) {
    SetStatus("Direct connection failed. Trying gateway.");
  } else if (what == 2) {
    // A start that comes after the window closed or the call ended opens no sound.
    if (closed_ || Ended) return;
    std::string why;
    if (StartSound && !StartSound(why)) {
      // Without sound there is no call: the stream ends, which the peer sees as the end of it.
      soundFailed_ = true;
      SetStatus(std::string(msgSoundCard) + (why.empty() ? "" : "\n" + why), true);
      // A closed outbox ends the stream on either side (the callee's worker is the listener's).
      outbox_->Close();
      if (thread_) thread_->Terminate();
      return;
    }
    Talking = true;
    SetStatus(TalkingText());
  } else if (what == 3) {
    // Dropping the worker here ends the call. soundFailed_ keeps the sound-card message from being
    // overwritten.
    thread_.reset();
    StopTalking();
    End(state);
    if (soundFailed_) return;
    SetStatus(state == psNoConnection ? "Connection cannot be established." : "Cancelled", true);
  }
}

// ---- Caller ----

TVoiceChatSendModel::TVoiceChatSendModel(TVoiceChats& chats, std::string userName) : TVoiceChatModel(chats, true) {
  // Session fields are written under LookupLock because server handlers read them through
  // FindVoiceChatWindow.
  std::lock_guard lock(chats_.Hub().LookupLock());
  UserName = std::move(userName);
  StatusText = "Idle";
}

void TVoiceChatSendModel::Call() {
  // Only an idle, open window can call, so one window makes one offer.
  if (phase_ != TPhase::Idle || closed_) return;
  CallVisible = false;
  SetStatus("Calling. Please wait...");
  std::string id = NewSessionId();
  {
    std::lock_guard lock(chats_.Hub().LookupLock());
    SessionID = id;
  }
  phase_ = TPhase::Calling;
  // When the offer cannot be sent, the call ends at once and no accept is honoured.
  if (!chats_.Hub().Env().SendRequest(Build(TVoiceChat{id, UserName}))) {
    phase_ = TPhase::Done;
    End(psNoConnection);
    SetStatus(msgNotConnected, true);
  }
  Changed();
}

void TVoiceChatSendModel::HandleAccepted() {
  // One accept starts one call; a repeated or late one is ignored.
  if (phase_ != TPhase::Calling || closed_) return;
  phase_ = TPhase::Running;
  SetStatus("Trying to establish connection");
  // Gateway options are read at accept time, not when the window opened.
  const TPeerGatewayOptions options = chats_.Hub().GatewayOptions();
  auto t = std::make_shared<TVoiceChatSendThread>(chats_.Hub().Env());
  t->Host = RemoteIP;
  t->Port = RemotePort;
  t->Gateway = options.UseGateway;
  t->SecureGateway = options.PreferSecureGateway;
  t->SessionID = SessionID;
  t->UserName = UserName;
  // The worker posts its messages to this model through this handle.
  t->FormHandle = Handle();
  t->GatewayHost = chats_.Hub().Env().MessengerHost();
  t->Outbox = Outbox();
  thread_ = t;
  t->Start();
}

void TVoiceChatSendModel::HandleRejected() {
  // Only a reject while calling counts; one that comes after the accept is ignored.
  if (phase_ != TPhase::Calling) return;
  phase_ = TPhase::Done;
  End(psConnected);
  SetStatus("Rejected");
}

// ---- Callee ----

TVoiceChatReceiveModel::TVoiceChatReceiveModel(TVoiceChats& chats, std::string sessionId, std::string userName)
    : TVoiceChatModel(chats, false) {
  std::lock_guard lock(chats_.Hub().LookupLock());
  SessionID = std::move(sessionId);
  UserName = std::move(userName);
  StatusText = "Waiting for your answer...";
}

void TVoiceChatReceiveModel::Accept() {
  if (!AcceptVisible || closed_) return;
  // The pending session is added before the accept is sent, so a connector that arrives right
  // after finds it; if sending fails it is removed again.
  chats_.Hub().Registry().Add(TPeerKind::VoiceChat, SessionID, UserName);
  AcceptVisible = false;
  SetStatus("Accepted. Waiting for connection.");
  if (!chats_.Hub().SendAccept(BuildAccept<TAcceptVoiceChat>, SessionID, UserName)) {
    chats_.Hub().Registry().Remove(TPeerKind::VoiceChat, SessionID, UserName);
    End(psNoConnection);
    SetStatus(msgNotConnected, true);
  }
  Changed();
}

void TVoiceChatReceiveModel::Closing() {
  if (closed_) return;
  // Closing before answering sends a reject. The pending record is removed either way, so no later
  // connection matches this window.
  if (AcceptVisible) {
    AcceptVisible = false;
    chats_.Hub().Env().SendRequest(Build(TRejectVoiceChat{SessionID, UserName}));
  }
  chats_.Hub().Registry().Remove(TPeerKind::VoiceChat, SessionID, UserName);
  TVoiceChatModel::Closing();
}

// ---- The client's voice chats ----

TVoiceChats::TVoiceChats(TPeerHub& hub) : hub_(hub) {
  // A connection for a call the user accepted in a window that is still open.
  auto match = [this](const std::string& sessionId, const std::string& userName) -> std::shared_ptr<TPeerListenerThread> {
    // Only an open callee window whose pending session can be taken gets the connection; Take
    // consumes it, so one accept admits one connection.
    TVoiceChatModel* w = FindVoiceChatWindow(sessionId, userName);
    if (!w || w->Caller) return nullptr;
    if (!hub_.Registry().Take(TPeerKind::VoiceChat, sessionId, userName)) return nullptr;
    auto t = std::make_shared<TVoiceChatReceiveThread>(hub_.Env());
    t->FormHandle = w->Handle();
    t->SessionID = sessionId;
    t->UserName = w->UserName;
    t->Outbox = w->Outbox();
    return t;
  };
  hub_.RegisterFeature("voicechat", "voicechat", match);
}

TVoiceChats::~TVoiceChats() {
  // The matcher captured this; replacing it with one that matches nothing keeps the hub from
  // calling into a destroyed object.
  hub_.RegisterFeature("voicechat", "voicechat", [](const std::string&, const std::string&) { return nullptr; });
}

void TVoiceChats::RegisterWith(TServerDispatcher& d) {
  d.On<TVoiceChat>([this](TVoiceChat& m) { ShowVoiceChatOffer(m); });
  d.On<TAcceptVoiceChat>([this](TAcceptVoiceChat& m) { HandleVoiceChatAccepted(m); });
  d.On<TRejectVoiceChat>([this](TRejectVoiceChat& m) { HandleVoiceChatRejected(m); });
}

void TVoiceChats::OpenVoiceChatWindow(const std::string& userName) {
  if (userName.empty()) return;
  auto model = std::make_unique<TVoiceChatSendModel>(*this, userName);
  if (ShowSendWindow) ShowSendWindow(std::move(model));
}

void TVoiceChats::ShowVoiceChatOffer(const TVoiceChat& m) {
  // The session id names the gateway meeting too: only the nine digits of a real one pass.
  // And a sender has only so many offer windows open at once.
  TOfferWindowSlot slot = IsValidSessionId(m.SessionID) ? TakeOfferWindowSlot(m.UserName) : nullptr;
  if (!slot) {
    // An invalid id or no free slot for this sender refuses the offer without a window.
    hub_.Env().SendRequest(Build(TRejectVoiceChat{m.SessionID, m.UserName}));
    return;
  }
  if (OfferSound) OfferSound();
  auto model = std::make_unique<TVoiceChatReceiveModel>(*this, m.SessionID, m.UserName);
  HoldOfferWindowSlot(*model, std::move(slot));
  if (ShowReceiveWindow) ShowReceiveWindow(std::move(model));
}

void TVoiceChats::HandleVoiceChatAccepted(const TAcceptVoiceChat& m) {
  TVoiceChatSendModel* window = nullptr;
  {
    // The address is written under the lock. The post happens after the lock is released.
    std::lock_guard lock(hub_.LookupLock());
    TVoiceChatModel* w = FindVoiceChatWindow(m.SessionID, m.UserName);
    if (!w || !w->Caller) return;
    window = static_cast<TVoiceChatSendModel*>(w);
    window->RemoteIP = m.IP;
    window->RemotePort = AcceptedPort(m.Port);
  }
  window->Handle().Post(WM_PEER_ACCEPTED);
}

void TVoiceChats::HandleVoiceChatRejected(const TRejectVoiceChat& m) {
  std::lock_guard lock(hub_.LookupLock());
  TVoiceChatModel* w = FindVoiceChatWindow(m.SessionID, m.UserName);
  if (w && w->Caller) w->Handle().Post(WM_PEER_REJECTED);
}

TVoiceChatModel* TVoiceChats::FindVoiceChatWindow(const std::string& sessionId, const std::string& userName) {
  // Newest first. Windows with an empty SessionID are skipped, so a caller window that has not
  // called yet never matches.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (!(*it)->SessionID.empty() && (*it)->SessionID == sessionId && SameUserName((*it)->UserName, userName))
      return *it;
  return nullptr;
}

void TVoiceChats::AddWindow(TVoiceChatModel* w) {
  std::lock_guard lock(hub_.LookupLock());
  windows_.push_back(w);
}

void TVoiceChats::RemoveWindow(TVoiceChatModel* w) {
  std::lock_guard lock(hub_.LookupLock());
  // std::erase removes every copy of the pointer, so a second RemoveWindow does nothing.
  std::erase(windows_, w);
}

std::unique_ptr<TVoiceChats> RegisterVoiceChat(TServerDispatcher& d, TPeerHub& hub) {
  auto chats = std::make_unique<TVoiceChats>(hub);
  chats->RegisterWith(d);
  return chats;
}
