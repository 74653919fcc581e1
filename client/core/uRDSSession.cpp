#include "client/core/uRDSSession.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "common/uHelper.h"

namespace {

// Tiles the viewer window may have waiting before the thread stops reading.
constexpr int MaxPendingPackets = 3;
// How long the sharer waits for its connection or its screen before it looks whether its
// window is still there.
constexpr int WindowCheckMs = 200;
// Bytes of commands the sharer takes in per turn, between two tiles.
constexpr size_t CommandBytesPerTurn = 16 * 1024;

}  // namespace

// ---- Sharing ----

void TRDSCaptureThread::RunStream(const platform::TcpConnectionPtr& conn) {
  std::unique_ptr<TRDSScreen> screen = Screen ? Screen() : nullptr;
  if (!screen) return;
  // This session's own list: another viewer of the same screen takes its own changes.
  TChangedRectList rects(screen->Width(), screen->Height());
  TRDSSharerState state;
  TRDSCommandReader reader;
  const int changes = screen->ChangeDescriptor();
  // Without motion reports (no XInput2 on the display) the cursor is looked at every
  // CursorPollMs instead.
  const bool motionReported = changes >= 0 && screen->ReportsCursorMotion();
  // Either way it is looked at no more often than that: a moving pointer may report motion a
  // thousand times a second, and each look is a round trip to the display.
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextLook{};
  bool cursorMoved = false;
  // What the commands and the screen ask for, done once per turn however often asked.
  TRDSCommandEffect due;
  // A screen of another size: its regions are clipped to it, and the viewer gets its size and
  // all of it again (once started).
  auto takeResize = [&] {
    if (!screen->TakeResized()) return false;
    rects.SetScreenSize(screen->Width(), screen->Height());
    if (state.Started) due.SendScreenSize = due.FullRefresh = true;
    return true;
  };
  char buf[4096];
  while (!Terminated() && conn->IsOpen() && FormHandle.IsWindow()) {
    // Commands in bounded helpings: what a viewer sends beyond them waits in its connection,
    // so that a flood of commands neither grows the sharer nor holds its tiles back.
    for (size_t taken = 0, n; taken < CommandBytesPerTurn && (n = conn->ReadSome(buf, sizeof buf, 0)) > 0;
         taken += n) {
      reader.Feed(buf, n);
      while (const std::optional<TRDSCommand> command = reader.Next()) {
        const TRDSCommandEffect effect = state.Apply(*command);
        due.SendScreenSize = due.SendScreenSize || effect.SendScreenSize;
        due.FullRefresh = due.FullRefresh || effect.FullRefresh;
      }
    }
    takeResize();
    if (std::exchange(due.SendScreenSize, false)) conn->Write(RDSScreenSizePacket(screen->Width(), screen->Height()));
    if (std::exchange(due.FullRefresh, false)) rects.FullScreenRefresh();
    // Before the start too, so that what the display reports does not pile up unread.
    screen->TakeChanges(rects);
    if (state.Started) {
      cursorMoved = screen->TakeCursorMoved() || cursorMoved;
      if (cursorMoved && Clock::now() >= nextLook) {
        cursorMoved = false;
        nextLook = Clock::now() + std::chrono::milliseconds(CursorPollMs);
        if (const auto pos = screen->CursorPosition())
          if (const auto packet = state.CursorPacket(pos->first, pos->second)) conn->Write(*packet);
      }
      TChangedRect region;
      bool sent = false;
      if (rects.TakeChangedRegion(region)) {
        if (const std::optional<std::string> jpeg = screen->CaptureTile(region, state.Depth, state.Quality)) {
          auto lock = conn->LockWrite();
          conn->Write(RDSTileHeader(region.Left, region.Top, static_cast<int32_t>(jpeg->size())));
          conn->Write(*jpeg);
          sent = true;
        } else {
          // The screen could not be read now (it may be changing size): the region waits
          // for the next turn instead of going out as a tile of stale pixels, clipped to the
          // screen's new size if that is why.
          rects.RequeueRegion(region);
          if (takeResize()) continue;
        }
      }
      // Changes that came while this turn captured and wrote go out without waiting.
      screen->TakeChanges(rects);
      if ((sent && rects.Count() > 0) || screen->ChangesWaiting()) continue;
    }
    pollfd fds[2] = {{conn->NativeHandle(), POLLIN, 0}, {changes, POLLIN, 0}};
    const bool watchChanges = state.Started && changes >= 0;
    int timeoutMs = WindowCheckMs;
    if (state.Started && (cursorMoved || !motionReported)) {
      const auto untilLook = std::chrono::ceil<std::chrono::milliseconds>(nextLook - Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<int64_t>(untilLook, 0, CursorPollMs));
    }
    ::poll(fds, watchChanges ? 2 : 1, timeoutMs);
  }
}

// ---- Viewing ----

struct TRDSPacketEvent::TCredit {
  std::mutex Mu;
  std::condition_variable Cv;
  int Pending = 0;
};

TRDSPacketEvent::TRDSPacketEvent(TRDSPacket packet, std::shared_ptr<TCredit> credit)
    : QEvent(WM_PEER_DATA), Packet(std::move(packet)), credit_(std::move(credit)) {
  if (!credit_) return;
  std::lock_guard lock(credit_->Mu);
  ++credit_->Pending;
}

TRDSPacketEvent::~TRDSPacketEvent() {
  if (!credit_) return;
  {
    std::lock_guard lock(credit_->Mu);
    --credit_->Pending;
  }
  credit_->Cv.notify_all();
}

TRDSViewThread::TRDSViewThread(const TPeerEnvironment& env)
    : TPeerConnectorThread(env), credit_(std::make_shared<TRDSPacketEvent::TCredit>()) {}

std::string TRDSViewThread::FirstElement() const { return Build(TRDS{SessionID, LowerText(OwnUserName())}); }

bool TRDSViewThread::WriteCommand(const std::string& command) {
  if (!streaming_.load()) return false;
  const platform::TcpConnectionPtr conn = Connection();
  if (!conn) return false;
  try {
    conn->Write(command);
    return true;
  } catch (const platform::NetError&) {
    return false;
  }
}

std::string TRDSViewThread::Error() const {
  std::lock_guard lock(errorMu_);
  return error_;
}

void TRDSViewThread::RunStream(const platform::TcpConnectionPtr& conn) {
  conn->Write(RDSStartCommand(Quality, Depth));
  streaming_ = true;
  TRDSPacketReader reader;
  std::string buf(256 * 1024, '\0');
  while (!Terminated() && FormHandle.IsWindow()) {
    // The time-out only lets a closed window be noticed; a stop closes the connection.
    const size_t n = conn->ReadSome(buf.data(), buf.size(), 500);
    if (n == 0) continue;
    reader.Feed(buf.data(), n);
    while (std::optional<TRDSPacket> packet = reader.Next()) {
      if (packet->Kind > rdsPktTile) continue;
      {
        std::unique_lock lock(credit_->Mu);
        while (credit_->Pending >= MaxPendingPackets && !Terminated() && FormHandle.IsWindow())
          credit_->Cv.wait_for(lock, std::chrono::milliseconds(100));
      }
      if (!FormHandle.PostEvent(new TRDSPacketEvent(std::move(*packet), credit_))) break;
    }
    if (reader.Failed()) {
      std::lock_guard lock(errorMu_);
      error_ = reader.Error();
      break;
    }
  }
  streaming_ = false;
}

// ---- The feature ----

TRDSFeature::TRDSFeature(TPeerHub& hub, TRDSScreenMaker screen) : hub_(hub), screen_(std::move(screen)) {}

TRDSFeature::~TRDSFeature() = default;

void TRDSFeature::RegisterWith(TServerDispatcher& d) {
  d.On<TRDS>([this](TRDS& m) { HandleRDSOffer(m); });
  d.On<TAcceptRDS>([this](TAcceptRDS& m) { HandleRDSAccepted(m); });
  d.On<TRejectRDS>([this](TRejectRDS& m) { HandleRDSRejected(m); });
  hub_.RegisterFeature("rds", "rds", [this](const std::string& sessionId, const std::string& userName) {
    return Match(sessionId, userName);
  });
}

void TRDSFeature::HandleRDSOffer(const TRDS& m) {
  // The session id names the gateway meeting too: only the nine digits of a real one pass.
  TOfferWindowSlot slot = IsValidSessionId(m.SessionID) ? TakeOfferWindowSlot(m.UserName) : nullptr;
  if (!slot || !ShowRDSOffer) {
    Reject(m.SessionID, m.UserName);
    return;
  }
  // The sharing window takes the slot when it adds itself, and frees it when it goes.
  offerSlot_ = std::move(slot);
  ShowRDSOffer(m.SessionID, m.UserName);
  offerSlot_.reset();
}

void TRDSFeature::HandleRDSAccepted(const TAcceptRDS& m) {
  std::optional<TRDSWindowRef> request;
  {
    std::lock_guard lock(hub_.LookupLock());
    request = FindRDSRequestWindow(m.SessionID, m.UserName);
  }
  if (request && OpenViewer) OpenViewer(*request, m.IP, AcceptedPort(m.Port));
}

void TRDSFeature::HandleRDSRejected(const TRejectRDS& m) {
  std::lock_guard lock(hub_.LookupLock());
  if (const auto request = FindRDSRequestWindow(m.SessionID, m.UserName)) request->Handle.Post(WM_PEER_REJECTED);
}

bool TRDSFeature::SendOffer(const std::string& sessionId, const std::string& userName) {
  return hub_.Env().SendRequest(Build(TRDS{sessionId, userName}));
}

bool TRDSFeature::Accept(const std::string& sessionId, const std::string& userName) {
  {
    std::lock_guard lock(hub_.LookupLock());
    hub_.Registry().Add(TPeerKind::RDS, sessionId, userName);
  }
  return hub_.SendAccept(BuildAccept<TAcceptRDS>, sessionId, userName);
}

bool TRDSFeature::WithdrawAcceptance(const std::string& sessionId, const std::string& userName) {
  std::lock_guard lock(hub_.LookupLock());
  return hub_.Registry().Take(TPeerKind::RDS, sessionId, userName) != nullptr;
}

bool TRDSFeature::Reject(const std::string& sessionId, const std::string& userName) {
  return hub_.Env().SendRequest(Build(TRejectRDS{sessionId, userName}));
}

void TRDSFeature::AddRequestWindow(TRDSWindowRef w) {
  std::lock_guard lock(hub_.LookupLock());
  requests_.push_back(std::move(w));
}

void TRDSFeature::RemoveRequestWindow(const void* key) {
  std::lock_guard lock(hub_.LookupLock());
  std::erase_if(requests_, [&](const TRDSWindowRef& w) { return w.Key == key; });
}

void TRDSFeature::AddCaptureWindow(TRDSWindowRef w) {
  std::lock_guard lock(hub_.LookupLock());
  if (offerSlot_) captureSlots_[w.Key] = std::move(offerSlot_);
  captures_.push_back(std::move(w));
}

void TRDSFeature::RemoveCaptureWindow(const void* key) {
  std::vector<std::shared_ptr<TPeerThread>> threads;
  TOfferWindowSlot slot;
  {
    std::lock_guard lock(hub_.LookupLock());
    for (auto it = captures_.begin(); it != captures_.end();) {
      if (it->Key == key) {
        // An acceptance no viewer has used yet goes with its window.
        hub_.Registry().Remove(TPeerKind::RDS, it->SessionID, it->UserName);
        it = captures_.erase(it);
      } else {
        ++it;
      }
    }
    const auto [first, last] = captureThreads_.equal_range(key);
    for (auto it = first; it != last; ++it)
      if (auto t = it->second.lock()) threads.push_back(std::move(t));
    captureThreads_.erase(first, last);
    if (const auto it = captureSlots_.find(key); it != captureSlots_.end()) {
      slot = std::move(it->second);
      captureSlots_.erase(it);
    }
  }
  // Its viewers' connections close with it: a thread blocked writing to a viewer that stopped
  // reading ends now, and its tile does not go out.
  for (const auto& t : threads) t->Terminate();
}

namespace {

std::optional<TRDSWindowRef> FindIn(const std::vector<TRDSWindowRef>& list, const std::string& sessionId,
                                    const std::string& userName) {
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->SessionID == sessionId && SameUserName(it->UserName, userName)) return *it;
  return std::nullopt;
}

}  // namespace

std::optional<TRDSWindowRef> TRDSFeature::FindRDSRequestWindow(const std::string& sessionId,
                                                               const std::string& userName) {
  return FindIn(requests_, sessionId, userName);
}

std::optional<TRDSWindowRef> TRDSFeature::FindRDSCaptureWindow(const std::string& sessionId,
                                                               const std::string& userName) {
  return FindIn(captures_, sessionId, userName);
}

std::shared_ptr<TPeerListenerThread> TRDSFeature::Match(const std::string& sessionId, const std::string& userName) {
  const std::optional<TRDSWindowRef> window = FindRDSCaptureWindow(sessionId, userName);
  if (!window || !hub_.Registry().Take(TPeerKind::RDS, sessionId, userName)) return nullptr;
  auto t = std::make_shared<TRDSCaptureThread>(hub_.Env());
  t->FormHandle = window->Handle;
  t->SessionID = window->SessionID;
  t->UserName = window->UserName;
  t->Screen = screen_;
  // Threads that have ended are forgotten here, so that a window whose viewer reconnects
  // again and again keeps only the ones still running.
  std::erase_if(captureThreads_, [](const auto& entry) { return entry.second.expired(); });
  captureThreads_.emplace(window->Key, t);
  return t;
}

// ---- Options and menu tags ----

TRDSViewOptions ClientRDSViewOptions() {
  TRDSViewOptions o;
  if (!OptionsXML) return o;
  o.ShowMouse = OptionsXML->RemoteDesktop.ShowMouse;
  o.ColorQuality = OptionsXML->RemoteDesktop.ColorQuality;
  o.ImageQuality = OptionsXML->RemoteDesktop.ImageQuality;
  o.AutoRefresh = OptionsXML->RemoteDesktop.AutoRefresh;
  o.UseGateway = OptionsXML->Network.Gateway.UseGateway;
  o.PreferSecureGateway = OptionsXML->Network.Gateway.PreferSecureConnection;
  return o;
}

int RDSColorTag(const std::string& colorQuality) {
  if (colorQuality == "4bit") return 1;
  if (colorQuality == "8bit") return 2;
  if (colorQuality == "16bit") return 3;
  return 4;
}

int RDSQualityTag(int imageQuality) {
  switch (imageQuality) {
    case 20: return 1;
    case 40: return 2;
    case 60: return 3;
    case 100: return 5;
    default: return 4;
  }
}

int RDSAutoRefreshTag(int seconds) {
  switch (seconds) {
    case 0: return 1;
    case 1: return 2;
    case 5: return 3;
    case 10: return 4;
    default: return 0;
  }
}

uint8_t RDSDepthForTag(int tag) {
  switch (tag) {
    case 1: return rdsDepth4Bit;
    case 2: return rdsDepth8Bit;
    case 3: return rdsDepth16Bit;
    default: return rdsDepth24Bit;
  }
}

uint8_t RDSQualityForTag(int tag) { return ClampRDSQuality(std::clamp(tag, 1, 5) * 20); }

int RDSRefreshIntervalForTag(int tag) {
  switch (tag) {
    case 2: return 1000;
    case 3: return 5000;
    case 4: return 10000;
    default: return 0;
  }
}
