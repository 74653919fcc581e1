// What the three servers (web administration, messenger, gateway) share about their listeners:
// the plain/TLS pair started from its settings, the six interface keys, and the hook through
// which the host learns of opened and closed messenger connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/net/net.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"

// A data module that owns a plain and a secure listener.
class TListenerModule {
 public:
  virtual ~TListenerModule() = default;
  virtual bool StartServer(bool secure) = 0;
  virtual void StopServer(bool secure) = 0;
};

// How one module's listener pair is set up.
struct TListenerPairSetup {
  std::string Name;          // "Messenger": logs say "Messenger Server" and "Secure Messenger Server"
  std::string CertFolder;    // under ProgramFolder + "cert/": serverRoot.pem, server.crt, server.key
  std::string KeyPassword;   // of server.key
  TListenerSettings TConfiguration::*PlainSettings = nullptr;
  TListenerSettings TConfiguration::*SecureSettings = nullptr;
  size_t MaxMessageSize = platform::kDefaultMaxMessageSize;
  // Above 0: the connections share this many threads (see platform::ListenerOptions).
  int EventThreads = 0;
  // Bound per address and idle time of the connections the module has not admitted yet
  // (platform::ListenerOptions::maxPendingPerAddress, pendingIdleMs); 0: none.
  size_t MaxPendingPerAddress = 0;
  int PendingIdleMs = 0;
  // How long a TLS client may take over its handshake.
  int HandshakeTimeoutMs = 30000;
  // TLS 1.3 connections run their records themselves after the handshake, where they safely can
  // (platform::TlsContext::MakeServer); false keeps OpenSSL's session for every connection.
  bool OwnTlsRecords = true;
};

// How long the lines one address causes are held back after one was logged: a flood of
// connections from one address logs one line, not one per connection.
inline constexpr int FloodLogQuietMs = 10 * 60 * 1000;

// A plain and a TLS listener of one module. Each listener's handlers are told which of the two
// they run for, so a connection is named after the listener it came in on even when its TLS
// handshake never finished. Declare the pair after everything its handlers use: it stops both
// listeners when it goes.
class TListenerPair {
 public:
  explicit TListenerPair(TListenerPairSetup setup);
  ~TListenerPair();
  TListenerPair(const TListenerPair&) = delete;
  TListenerPair& operator=(const TListenerPair&) = delete;

  // Builds each listener's events; called once per listener with its Secure flag.
  void SetEvents(const std::function<platform::ListenerEvents(bool Secure)>& make);

  // Starts one listener from its settings in Configuration (the TLS context is made on first
  // use) and logs "<name> Server started." or "<name> Server failed to start.". True when it runs.
  bool Start(bool Secure);
  // Stops one listener; never raises.
  void Stop(bool Secure);
  bool Active(bool Secure) const;
  uint16_t Port(bool Secure) const;
  platform::TcpListener& Listener(bool Secure) { return Secure ? secure_ : plain_; }

  // "Messenger" or "Secure Messenger".
  std::string ServerName(bool Secure) const;
  const TListenerSettings& Settings(bool Secure) const;
  // "<name> Server - <text>" at ERR, on one line.
  void LogException(bool Secure, std::string_view Text) const;
  // The same line at Level, unless a line of that level about this address was logged by
  // this listener within FloodLogQuietMs: then it is only counted, and the next such line
  // says how many were held back.
  void LogForAddress(bool Secure, TLogLevel Level, const std::string& Address, std::string_view Text);

 private:
  TListenerPairSetup setup_;
  std::mutex startLock_;
  std::shared_ptr<platform::TlsContext> tls_;
  struct TAddressLog {
    std::chrono::steady_clock::time_point Logged;
    size_t HeldBack = 0;
  };
  std::mutex addressLogLock_;
  std::unordered_map<std::string, TAddressLog> addressLog_;
  // Declared last: stopped first.
  platform::TcpListener plain_;
  platform::TcpListener secure_;
};

// ---- The six interfaces by key ----

// The six keys, in start-up order.
inline constexpr const char* InterfaceKeys[] = {"webadmin",  "webadmin_ssl", "messenger",
                                                "messenger_ssl", "gateway",  "gateway_ssl"};

// Installs the module behind a key; the host does it for the built-in ones.
void SetInterfaceModule(const std::string& key, TListenerModule* module, bool secure);
// Key is compared exactly; an unknown key, or one whose module is not there, starts nothing.
bool StartInterface(const std::string& key);
void StopInterface(const std::string& key);

// ---- Connection events for the host ----

// The host's counter of open messenger connections; nothing is called while none is installed.
// Called on connection threads: the hook must be thread-safe.
void SetConnectionEventHook(void (*hook)(bool opened));
void ReportConnectionEvent(bool opened);
