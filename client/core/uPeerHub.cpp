#include "uPeerHub.h"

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
  events.onExecute = [this](const platform::TcpConnectionPtr& c) { TCPServerExecute(c); };
  events.onException = [](const platform::TcpConnectionPtr&, const std::exception& e) {
    ClientLogInfo(std::string("Peer listener: ") + e.what());
  };
  TCPServer.SetEvents(std::move(events));
}

TPeerHub::~TPeerHub() { TCPServer.Stop(); }

void TPeerHub::StartListener(uint16_t port, const std::string& address) {
  platform::ListenerOptions o;
  o.address = address;
  o.port = port;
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

void TPeerHub::TCPServerExecute(const platform::TcpConnectionPtr& AContext) {
  try {
    const std::optional<std::string> text = AContext->ReadMessage(PeerFirstElementTimeout);
    if (!text || text->empty()) return;
    const TXMLMessage element(std::string(XMLDeclaration) + *text);
    std::shared_ptr<TPeerListenerThread> worker;
    {
      std::lock_guard lock(lookupMu_);
      worker = Match(byRoot_, element.RootName(), element.Attribute("sessionid"), element.Attribute("username"));
    }
    if (!worker) {
      AContext->WriteLine("ERR");
      return;
    }
    worker->Gateway = false;
    worker->Context = AContext;
    worker->Start();
    // The worker closes the connection when it ends, which ends this connection's thread.
    worker->Wait();
  } catch (const platform::ConnectionClosed&) {
    AContext->Close();
  } catch (const std::exception& e) {
    // A broken first element (not XML, too long) gets no answer.
    ClientLogInfo(std::string("Peer connection refused: ") + e.what());
    AContext->Close();
  }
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
