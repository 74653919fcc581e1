#include "server/gateway/uSrvGateway.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "common/uHelper.h"
#include "common/uProtocol.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"

TdmSrvGateway* dmSrvGateway = nullptr;

namespace {

using Clock = std::chrono::steady_clock;
using platform::TcpConnectionPtr;

// Each answer is its letters and exactly one NUL.
constexpr std::string_view AnswerWait{"WAIT\0", 5};
constexpr std::string_view AnswerOK{"OK\0", 3};
constexpr std::string_view AnswerFail{"FAIL\0", 5};

// Waits are sliced so that a connection closed meanwhile (a listener stop, the partner's end)
// is noticed soon.
constexpr auto WaitSlice = std::chrono::milliseconds(100);

// Client session ids are nine decimal digits; anything else can never pair and is refused.
bool IsGatewaySessionId(const std::string& Text) {
  return Text.size() == 9 && std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refused request: "FAIL" and the connection closed.
void Refuse(const TcpConnectionPtr& AContext) {
  AContext->Write(AnswerFail);
  AContext->Close();
}

// A waiting connection reads nothing, so it would not notice its client leaving: look at the
// socket itself (a TLS client's close_notify is unread data, but its FIN still shows as RDHUP).
// A client gone is closed here, which ends its turn and runs the disconnect handling.
bool ClientLeft(const TcpConnectionPtr& AContext) {
  if (!AContext->IsOpen()) return true;
  pollfd p{AContext->NativeHandle(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    AContext->Close();
    return true;
  }
  return false;
}

// Waits until Flag is set, the client leaves or the deadline (if any) passes. True when set.
bool WaitTold(TGatewaySession& Session, bool TGatewaySession::*Flag, const TcpConnectionPtr& AContext,
              std::optional<Clock::time_point> Deadline) {
  std::unique_lock lock(Session.Lock);
  for (;;) {
    if (Session.*Flag) return true;
    if (ClientLeft(AContext)) return false;
    auto until = Clock::now() + WaitSlice;
    if (Deadline) {
      if (Clock::now() >= *Deadline) return false;
      until = std::min(until, *Deadline);
    }
    Session.Signal.wait_until(lock, until);
  }
}

void SetTold(TGatewaySession& Session, bool TGatewaySession::*Flag) {
  {
    std::lock_guard lock(Session.Lock);
    Session.*Flag = true;
  }
  Session.Signal.notify_all();
}

int PartnerWaitFromEnvironment() {
  const char* text = std::getenv("VYK_GATEWAY_WAIT_MS");
  if (!text || !*text) return GatewayPartnerWait;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return (end && *end == '\0' && ms >= 0 && ms <= 3600000) ? static_cast<int>(ms) : GatewayPartnerWait;
}

size_t PerAddressFromEnvironment() {
  const char* text = std::getenv("VYK_GATEWAY_PER_ADDRESS");
  if (!text || !*text) return GatewayMaxPerAddress;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return (end && *end == '\0' && n > 0) ? static_cast<size_t>(n) : GatewayMaxPerAddress;
}

}  // namespace

// Every connection counts toward its address's bound for as long as it lasts: none is admitted.
// TLS connections keep OpenSSL's session: a relay's connections hold buffers in use either way,
// so running their records ourselves would save nothing.
TdmSrvGateway::TdmSrvGateway()
    : Listeners({"Gateway", "gateway", GatewayKeyPassword, &TConfiguration::Gateway, &TConfiguration::SecureGateway,
                 GatewayMaxRequest, 0, PerAddressFromEnvironment(), 0, std::max(PartnerWaitFromEnvironment(), 1000),
                 false}) {
  partnerWaitMs_ = PartnerWaitFromEnvironment();
  Listeners.SetEvents([this](bool Secure) {
    platform::ListenerEvents events;
    events.onConnect = [this, Secure](const TcpConnectionPtr& c) { GatewayServerConnect(c, Secure); };
    events.onExecute = [this, Secure](const TcpConnectionPtr& c) { GatewayServerExecute(c, Secure); };
    events.onDisconnect = [this](const TcpConnectionPtr& c) { GatewayServerDisconnect(c); };
    events.onException = [this, Secure](const TcpConnectionPtr& c, const std::exception& e) {
      GatewayServerException(c, e, Secure);
    };
    events.onPending = [this, Secure](const std::string& address, platform::PendingEnd) {
      GatewayServerPending(address, Secure);
    };
    return events;
  });
}

TdmSrvGateway::~TdmSrvGateway() {
  Listeners.Stop(true);
  Listeners.Stop(false);
}

bool TdmSrvGateway::StartServer(bool Secure) { return Listeners.Start(Secure); }

void TdmSrvGateway::StopServer(bool Secure) { Listeners.Stop(Secure); }

bool TdmSrvGateway::Active(bool Secure) const { return Listeners.Active(Secure); }

uint16_t TdmSrvGateway::BoundPort(bool Secure) const { return Listeners.Port(Secure); }

void TdmSrvGateway::LockContexts() {
  Listeners.Listener(false).LockList();
  Listeners.Listener(true).LockList();
}

void TdmSrvGateway::UnlockContexts() {
  Listeners.Listener(false).UnlockList();
  Listeners.Listener(true).UnlockList();
}

TGatewaySessionPtr TdmSrvGateway::FindSession(const std::string& SessionID, bool ALock) {
  std::optional<TContextsLock> lock;
  if (ALock) lock.emplace(*this);
  for (auto it = GatewaySessions.rbegin(); it != GatewaySessions.rend(); ++it)
    if ((*it)->SessionID == SessionID) return *it;
  return nullptr;
}

TGatewaySessionPtr TdmSrvGateway::FindOpenSession(const std::string& SessionID) {
  for (auto it = GatewaySessions.rbegin(); it != GatewaySessions.rend(); ++it) {
    const TGatewaySessionPtr& s = *it;
    if (s->SessionID != SessionID || !s->AttachedContext.expired()) continue;
    const TcpConnectionPtr joiner = s->RegisteringContext.lock();
    if (joiner && !ClientLeft(joiner)) return s;
  }
  return nullptr;
}

void TdmSrvGateway::RemoveSession(const TGatewaySessionPtr& Session, bool ALock) {
  std::optional<TContextsLock> lock;
  if (ALock) lock.emplace(*this);
  GatewaySessions.remove(Session);
}

size_t TdmSrvGateway::SessionCount() {
  TContextsLock lock(*this);
  return GatewaySessions.size();
}

// ---- Listener events ----

void TdmSrvGateway::GatewayServerConnect(const TcpConnectionPtr& AContext, bool Secure) {
  const TListenerSettings& s = Listeners.Settings(Secure);
  AContext->SetBandwidth(platform::BandwidthBitsPerSecond(s.Bandwidth.Get()));
  AContext->SetMaxMessageSize(GatewayMaxRequest);
  // A relayed write toward a client that has gone must not stop the reading of what that
  // client sent before it went.
  AContext->SetCloseOnWriteError(false);
}

void TdmSrvGateway::GatewayServerExecute(const TcpConnectionPtr& AContext, bool Secure) {
  // A connection that sends no request within the partner wait would hold its thread for
  // nothing: it is closed.
  const int wait = partnerWaitMs_.load();
  const std::optional<std::string> text = AContext->ReadMessage(wait);
  if (!text) {
    if (!AContext->IsOpen()) return;
    Listeners.LogForAddress(Secure, TLogLevel::llWarn, AContext->PeerIP(),
                            "Connection from " + AContext->PeerIP() + " closed: no request within " +
                                std::to_string(wait) + " ms.");
    return AContext->Close();
  }

  // Not XML: the parser raises, the exception is logged and the connection closed.
  const TXMLMessage request(std::string(XMLDeclaration) + *text);
  const std::string root = request.RootName();
  bool creator;
  if (root == "createGateway")
    creator = true;
  else if (root == "joinGateway")
    creator = false;
  else
    return Refuse(AContext);

  // Both elements have one shape: the session id.
  const std::string sessionId = Read<TCreateGatewayRequest>(request).SessionID;
  if (!IsGatewaySessionId(sessionId)) return Refuse(AContext);
  // The creator must come first: a session its joiner registered already is not its own.
  if (creator && FindSession(sessionId, true)) return Refuse(AContext);

  AContext->Write(AnswerWait);
  if (creator)
    RunCreator(AContext, sessionId);
  else
    RunJoiner(AContext, sessionId);
}

void TdmSrvGateway::RunJoiner(const TcpConnectionPtr& AContext, const std::string& SessionID) {
  auto session = std::make_shared<TGatewaySession>();
  session->SessionID = SessionID;
  session->RegisteringContext = AContext;
  {
    TContextsLock lock(*this);
    GatewaySessions.push_back(session);
    AContext->SetData(session);
  }
  {
    std::lock_guard lock(registeredLock_);
    ++registrations_;
  }
  registered_.notify_all();

  const auto deadline = Clock::now() + std::chrono::milliseconds(partnerWaitMs_.load());
  if (!WaitTold(*session, &TGatewaySession::CreatorTold, AContext, deadline)) {
    if (!AContext->IsOpen()) return;
    bool attached;
    {
      TContextsLock lock(*this);
      attached = !session->AttachedContext.expired();
      if (!attached) {
        // Nobody came: the record goes now, so that the id is free for a fresh attempt on this
        // or another connection.
        RemoveSession(session, false);
        session->RegisteringContext.reset();
        AContext->SetData(nullptr);
      }
    }
    if (!attached) return AContext->Write(AnswerFail);
    // A creator attached just as the wait ran out: it is telling its client "OK" now.
    if (!WaitTold(*session, &TGatewaySession::CreatorTold, AContext, std::nullopt)) return;
  }
  AContext->Write(AnswerOK);
  SetTold(*session, &TGatewaySession::JoinerTold);

  TcpConnectionPtr partner;
  {
    TContextsLock lock(*this);
    partner = session->AttachedContext.lock();
  }
  RunRelay(AContext, partner, *session, false);
}

void TdmSrvGateway::RunCreator(const TcpConnectionPtr& AContext, const std::string& SessionID) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(partnerWaitMs_.load());
  TGatewaySessionPtr session;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(registeredLock_);
      seen = registrations_;
    }
    // A creator whose client has gone must not take a joiner away from a live one.
    if (ClientLeft(AContext)) return;
    {
      TContextsLock lock(*this);
      // Only a record that nobody has attached to yet: a second creator never takes over a pair.
      session = FindOpenSession(SessionID);
      if (session) {
        session->AttachedContext = AContext;
        AContext->SetData(session);
        break;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    std::unique_lock lock(registeredLock_);
    registered_.wait_until(lock, std::min(deadline, now + WaitSlice), [&] { return registrations_ != seen; });
  }
  // No partner: the connection stays open and may try again; no record refers to it.
  if (!session) return AContext->Write(AnswerFail);

  AContext->Write(AnswerOK);
  SetTold(*session, &TGatewaySession::CreatorTold);
  if (!WaitTold(*session, &TGatewaySession::JoinerTold, AContext, std::nullopt)) return;

  TcpConnectionPtr partner;
  {
    TContextsLock lock(*this);
    partner = session->RegisteringContext.lock();
  }
  RunRelay(AContext, partner, *session, true);
}

void TdmSrvGateway::RunRelay(const TcpConnectionPtr& AContext, const TcpConnectionPtr& Partner,
                             TGatewaySession& Session, bool Creator) {
  if (!Partner) return AContext->Close();
  // Each direction runs on the thread of the connection it reads from; both throttles apply.
  const platform::PumpEnd end = platform::Pump(AContext, Partner).end;
  const auto deadline = Clock::now() + std::chrono::milliseconds(partnerWaitMs_.load());
  if (end == platform::PumpEnd::DestinationFailed) {
    // The partner takes nothing more, but this side may still be taking what the other
    // direction delivers: read on and drop, so that its close meets no unread bytes (which
    // would reset it and throw away what it has not received yet).
    char sink[16 * 1024];
    try {
      while (!AContext->IsClosed() && Clock::now() < deadline) AContext->ReadSome(sink, sizeof sink, 100);
    } catch (...) {
    }
  } else if (!AContext->IsClosed()) {
    // This side ended: every byte it sent is in the partner's socket now (writes are whole),
    // and the end follows them.
    Partner->ShutdownWrite();
  }
  {
    std::lock_guard lock(Session.Lock);
    (Creator ? Session.CreatorDone : Session.JoinerDone) = true;
  }
  Session.Signal.notify_all();
  // The other direction goes on until its side ends too, within the partner wait. A listener
  // stop or the partner's disconnect closes this connection, which ends the wait at once.
  const bool TGatewaySession::*other = Creator ? &TGatewaySession::JoinerDone : &TGatewaySession::CreatorDone;
  {
    std::unique_lock lock(Session.Lock);
    while (!(Session.*other) && !AContext->IsClosed() && !Partner->IsClosed() && Clock::now() < deadline)
      Session.Signal.wait_until(lock, std::min(deadline, Clock::now() + WaitSlice));
  }
  // Both directions are done (their sides were read to the end, so closing sends no reset),
  // the wait passed, or the relay was stopped; the disconnect closes the partner.
  AContext->Close();
}

void TdmSrvGateway::GatewayServerDisconnect(const TcpConnectionPtr& AContext) {
  const auto session = AContext->DataAs<TGatewaySession>();
  if (!session) return;
  TcpConnectionPtr partner;
  {
    TContextsLock lock(*this);
    if (session->RegisteringContext.lock() == AContext) {
      session->RegisteringContext.reset();
      partner = session->AttachedContext.lock();
    } else {
      session->AttachedContext.reset();
      partner = session->RegisteringContext.lock();
    }
    AContext->SetData(nullptr);
    if (session->RegisteringContext.expired() && session->AttachedContext.expired()) RemoveSession(session, false);
  }
  if (partner) {
    try {
      partner->Close();
    } catch (...) {
    }
  }
  // A partner still waiting for its "OK" notices the close now rather than at its next slice.
  {
    std::lock_guard lock(session->Lock);
  }
  session->Signal.notify_all();
}

void TdmSrvGateway::GatewayServerException(const TcpConnectionPtr& AContext, const std::exception& E, bool Secure) {
  if (dynamic_cast<const platform::ConnectionClosed*>(&E)) return;
  // A connection that never got as far as a session may be one of a flood: one line per address.
  if (AContext && !AContext->Data())
    Listeners.LogForAddress(Secure, TLogLevel::llError, AContext->PeerIP(), E.what());
  else
    Listeners.LogException(Secure, E.what());
}

void TdmSrvGateway::GatewayServerPending(const std::string& Address, bool Secure) {
  Listeners.LogForAddress(Secure, TLogLevel::llWarn, Address,
                          "More than " + std::to_string(PerAddressFromEnvironment()) + " connections from " + Address +
                              ": the others are refused.");
}
