#include "uPeerHub.h"

#include <algorithm>

#include "client/core/uClientLog.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"

TPeerGatewayOptions ClientGatewayOptions() {
  TPeerGatewayOptions o;
  if (!OptionsXML) return o;
  o.UseGateway = OptionsXML->Network.Gateway.UseGateway;
  o.PreferSecureGateway = OptionsXML->Network.Gateway.PreferSecureConnection;
  return o;
}

TPeerHub::TPeerHub(TPeerEnvironment env, TSessionRegistry& registry) : env_(std::move(env)), registry_(registry) {

  platform::ListenerEvents events;
  events.onAccept = [this](const std::string& address) {
    return brake_.Allowed(address, TGuessBrake::Clock::now());
  };
  events.onExecute = [this](const platform::TcpConnectionPtr& c) { TCPServerExecute(c); };
  events.onException = [](const platform::TcpConnectionPtr&, const std::exception& e) {
    ClientLogInfo(std::string("Peer listener: ") + e.what());
  };
  TCPServer.SetEvents(std::move(events));
}

TPeerHub::~TPeerHub() { TCPServer.Stop(); }

void TPeerHub::StartListener(uint16_t port, const std::string& address) {
  if (TCPServer.Active()) return;
  firstElementMs_ = Limits.FirstElementTimeoutMs;
  brake_.Configure(Limits);
  platform::ListenerOptions o;
  o.address = address;
  o.port = port;
  // Until its first element names a session, a connection is not admitted: it counts toward
  // these bounds, and the accepting thread closes it once it has idled for the time-out.
  o.maxPendingPerAddress = Limits.PerAddress;
  o.maxPending = Limits.InAll;
  o.pendingIdleMs = Limits.FirstElementTimeoutMs;
  TCPServer.Start(o);
  announcedPort_ = TCPServer.Port();
}

void TPeerHub::StopListener() { TCPServer.Stop(); }

void TPeerHub::RegisterFeature(const std::string& root, const std::string& content, TMatch match) {
  std::lock_guard lock(lookupMu_);
  byRoot_[root] = match;
  byContent_[content] = std::move(match);
}

std::shared_ptr<TPeerListenerThread> TPeerHub::Match(const std::map<std::string, TMatch>& table,
                                                     const std::string& key, const std::string& sessionId,
                                                     const std::string& userName) {
  const auto it = table.find(key);
  return it == table.end() || !it->second ? nullptr : it->second(sessionId, userName);
}

// One call per connection: whatever its first element, the connection ends with this call.
void TPeerHub::TCPServerExecute(const platform::TcpConnectionPtr& AContext) {
  const std::string address = AContext->PeerIP();
  try {
    // The whole element within the time, so that one trickled a byte at a time is cut too.
    const std::optional<std::string> text = AContext->ReadMessage(firstElementMs_.load());
    if (!text) {
      AContext->Close();
      return;
    }
    std::shared_ptr<TPeerListenerThread> worker;
    if (!text->empty()) {
      const TXMLMessage element(std::string(XMLDeclaration) + *text);
      std::lock_guard lock(lookupMu_);
      worker = Match(byRoot_, element.RootName(), element.Attribute("sessionid"), element.Attribute("username"));
    }
    if (!worker) {
      // One guess per connection: nothing more is read from it.
      brake_.Failed(address, TGuessBrake::Clock::now());
      AContext->WriteLine("ERR");
      AContext->Close();
      return;
    }
    brake_.Succeeded(address);
    // A session the user accepted: it no longer counts toward the bounds, nor idles out.
    TCPServer.Admit(AContext);
    worker->Gateway = false;
    worker->Context = AContext;
    worker->Start();
    // The worker closes the connection when it ends, which ends this connection's thread.
    worker->Wait();
  } catch (const platform::ConnectionClosed&) {
    AContext->Close();
  } catch (const std::exception& e) {
    // A broken first element (not XML, too long) gets no answer.
    brake_.Failed(address, TGuessBrake::Clock::now());
    ClientLogInfo(std::string("Peer connection refused: ") + e.what());
    AContext->Close();
  }
}

// ---- Guess brake ----

void TPeerHub::TGuessBrake::Configure(const TPeerListenerLimits& limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

bool TPeerHub::TGuessBrake::Allowed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(address);
  return it == entries_.end() || it->second.Until <= now;
}

void TPeerHub::TGuessBrake::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (entries_.size() >= MaxEntries && !entries_.contains(address))
    std::erase_if(entries_, [&](const auto& e) { return e.second.Until <= now; });
  if (entries_.size() >= MaxEntries && !entries_.contains(address)) return;
  TEntry& e = entries_[address];
  if (now - e.Last > std::chrono::milliseconds(limits_.QuietMs)) e.Failures = 0;
  e.Last = now;
  ++e.Failures;
  if (e.Failures < limits_.FreeGuesses) return;
  // 1, 2, 4 ... times the first wait, up to the longest.
  const int doublings = std::min(e.Failures - limits_.FreeGuesses, 20);
  const int64_t wait = std::min<int64_t>(static_cast<int64_t>(limits_.GuessWaitMs) << doublings,
                                         std::max(limits_.MaxGuessWaitMs, limits_.GuessWaitMs));
  e.Until = now + std::chrono::milliseconds(wait);
}

void TPeerHub::TGuessBrake::Succeeded(const std::string& address) {
  std::lock_guard lock(mu_);
  entries_.erase(address);
}

// ---- Server messages ----

void TPeerHub::RegisterWith(TServerDispatcher& d) {
  d.On<TUseGateway>([this](TUseGateway& m) { StartGatewaySession(m); });
}

void TPeerHub::StartGatewaySession(const TUseGateway& m) {
  std::shared_ptr<TPeerListenerThread> worker;
  {
    std::lock_guard lock(lookupMu_);
    worker = Match(byContent_, m.Content, m.SessionID, m.UserName);
  }
  if (!worker) return;
  worker->Gateway = true;
  worker->SecureGateway = m.Secure;
  worker->GatewayHost = env_.MessengerHost();
  worker->Start();
}

bool TPeerHub::SendAccept(const std::function<std::string(std::string_view, std::string_view, std::string_view,
                                                          std::string_view)>& build,
                          const std::string& sessionId, const std::string& userName) {
  return env_.SendRequest(build(sessionId, userName, env_.LocalIP(), std::to_string(announcedPort_)));
}
