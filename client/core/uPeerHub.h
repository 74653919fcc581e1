// What every peer feature shares, without widgets: the peer listener that serves direct peer
// connections, the hand-off of a connection or a gateway meeting ("useGateway") to the
// feature's listener thread, the accept a feature sends, the gateway options, and the answer
// to the offers of kinds this client does not have. Each feature (file transfer in
// uFileTransfer, ...) registers its first element and gateway word with RegisterFeature and
// its offer, accept and reject kinds with the dispatch.
//
// Threads: everything runs on the main thread except TCPServerExecute, which runs on the
// listener's connection threads. Its look-ups (a feature's windows and pending sessions) and
// the setting up of a worker happen under LookupLock(), which the main thread takes when it
// changes what those look-ups read. The accepting thread turns away, before any thread is made
// for it, a connection over the bounds of TPeerListenerLimits or from an address that keeps
// guessing; each connection gets one first element, whatever it names.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client/core/uDispatch.h"
#include "client/core/uPeerLink.h"
#include "client/core/uSessions.h"
#include "platform/net/net.h"

// The gateway options every offering worker reads when it is made.
struct TPeerGatewayOptions {
  bool UseGateway = true;
  bool PreferSecureGateway = true;
};
// The options of the program's OptionsXML.
TPeerGatewayOptions ClientGatewayOptions();

// Bounds of the peer listener on connections that have not yet named a session of this client
// with their first element: anyone on the network may open them, so they may hold little.
struct TPeerListenerLimits {
  // Open at once from one address, and from all addresses together; one more is closed as soon
  // as it is accepted. Far below the usual 1,024 open files, so that the windows, the server
  // connection and the sessions the user accepts always find descriptors.
  size_t PerAddress = 8;
  size_t InAll = 64;
  // A connection whose whole first element has not come within this time is closed.
  int FirstElementTimeoutMs = PeerFirstElementTimeout;
  // Each wrong first element closes its connection. After this many from one address, that
  // address's connections are closed unread for a wait that doubles with each further wrong
  // one, from GuessWaitMs up to MaxGuessWaitMs; an address quiet for QuietMs, or whose element
  // names a session, starts afresh.
  int FreeGuesses = 5;
  int GuessWaitMs = 1000;
  int MaxGuessWaitMs = 30000;
  int QuietMs = 15 * 60 * 1000;
};

class TPeerHub {
 public:
  TPeerHub(TPeerEnvironment env, TSessionRegistry& registry);
  // Stops the listener.
  ~TPeerHub();
  TPeerHub(const TPeerHub&) = delete;
  TPeerHub& operator=(const TPeerHub&) = delete;

  const TPeerEnvironment& Env() const { return env_; }
  TSessionRegistry& Registry() { return registry_; }

  // Read when the listener starts.
  TPeerListenerLimits Limits;

  // Read when a worker is made.
  std::function<TPeerGatewayOptions()> GatewayOptions = [] { return TPeerGatewayOptions{}; };

  // ---- Peer listener (TCPServer) ----

  // Binds Address:Port (0 picks a free port); the bound port becomes the announced one.
  // Raises platform::NetError when it cannot bind.
  void StartListener(uint16_t port, const std::string& address = "0.0.0.0");
  void StopListener();
  bool ListenerActive() const { return TCPServer.Active(); }
  // Connections the listener holds: those still to name a session and those serving one.
  size_t ListenerConnections() const { return TCPServer.ConnectionCount(); }
  // The port that accepts announce: the LocalPort option.
  uint16_t AnnouncedPort() const { return announcedPort_; }
  void SetAnnouncedPort(uint16_t port) { announcedPort_ = port; }

  // ---- Features ----

  // Makes the listener thread for a first element (direct) or a "useGateway" (gateway) of one
  // feature, or none when no window or pending session matches. Runs under LookupLock(); it
  // takes the pending session, so that one acceptance lets one connection in.
  using TMatch = std::function<std::shared_ptr<TPeerListenerThread>(const std::string& sessionId,
                                                                    const std::string& userName)>;
  // Root is the first element's name; Content the "useGateway" word (the same for files). An
  // empty Match withdraws the feature (it is going away): its connections are refused.
  void RegisterFeature(const std::string& root, const std::string& content, TMatch match);

  // ---- Server messages (main thread) ----

  // Registers the hub's own kind with the dispatch: the gateway's "useGateway". Each peer
  // feature registers its own offer, accept and reject.
  void RegisterWith(TServerDispatcher& dispatcher);

  void StartGatewaySession(const TUseGateway& request);

  // The accept that a window sends: the messenger connection's local address and the
  // announced port.
  bool SendAccept(const std::function<std::string(std::string_view, std::string_view, std::string_view,
                                                  std::string_view)>& build,
                  const std::string& sessionId, const std::string& userName);

  // Guards what the features' matches read (see above).
  std::mutex& LookupLock() { return lookupMu_; }

 private:
  // Counts the first elements from each address that named no session, and turns away an
  // address past its free ones for a while (at the accept, so that no thread is made for it).
  class TGuessBrake {
   public:
    using Clock = std::chrono::steady_clock;
    void Configure(const TPeerListenerLimits& limits);
    bool Allowed(const std::string& address, Clock::time_point now);
    void Failed(const std::string& address, Clock::time_point now);
    void Succeeded(const std::string& address);

    // Addresses kept at most; past it, those not turned away now are forgotten.
    static constexpr size_t MaxEntries = 4096;

   private:
    struct TEntry {
      int Failures = 0;
      Clock::time_point Last, Until;
    };
    std::mutex mu_;
    TPeerListenerLimits limits_;
    std::unordered_map<std::string, TEntry> entries_;
  };

  void TCPServerExecute(const platform::TcpConnectionPtr& AContext);
  std::shared_ptr<TPeerListenerThread> Match(const std::map<std::string, TMatch>& table, const std::string& key,
                                             const std::string& sessionId, const std::string& userName);

  TPeerEnvironment env_;
  TSessionRegistry& registry_;
  uint16_t announcedPort_ = 13897;

  std::mutex lookupMu_;
  std::map<std::string, TMatch> byRoot_, byContent_;

  // The first-element time-out the running listener was started with.
  std::atomic<int> firstElementMs_{PeerFirstElementTimeout};
  TGuessBrake brake_;

  // Declared last: stopped first, while what its handler uses still exists.
  platform::TcpListener TCPServer;
};
