/*
 * Implements the listener pair, the table of interface keys and the connection hook. A
 * TListenerPair builds each listener's options from its settings in Configuration and from the
 * module's setup. It makes the TLS context on the first secure start and reuses it afterwards, and
 * startLock_ keeps starts and stops of one pair from overlapping. Its log helpers flatten line
 * breaks so each message stays one log line, and LogForAddress limits lines per listener, level
 * and address. The interface table maps the six known keys to a module and its secure flag, so the
 * host can start and stop each interface by name.
 */
#include "server/base/uListeners.h"

#include <atomic>
#include <map>

#include "server/base/uHelper.h"

TListenerPair::TListenerPair(TListenerPairSetup setup) : setup_(std::move(setup)) {}

// Stops both listeners in the destructor body, before setup_, tls_ and the address table are
// destroyed.
TListenerPair::~TListenerPair() {
  Stop(true);
  Stop(false);
}

void TListenerPair::SetEvents(const std::function<platform::ListenerEvents(bool Secure)>& make) {
  plain_.SetEvents(make(false));
  secure_.SetEvents(make(true));
}

const TListenerSettings& TListenerPair::Settings(bool Secure) const {
  // The setup holds pointers to members of TConfiguration; the value itself is read from
  // Configuration each time, so a start uses the settings current at that moment.
  return (*Configuration).*(Secure ? setup_.SecureSettings : setup_.PlainSettings);
}

std::string TListenerPair::ServerName(bool Secure) const { return Secure ? "Secure " + setup_.Name : setup_.Name; }

bool TListenerPair::Start(bool Secure) {
  std::lock_guard lock(startLock_);
  platform::TcpListener& server = Listener(Secure);
  // Starting a listener that is already running does nothing and reports success.
  if (server.Active()) return true;
  try {
    const TListenerSettings& s = Settings(Secure);
    platform::ListenerOptions o;
    o.address = s.IP.Get();
    o.port = s.BindPort();
    o.bandwidthBitsPerSecond = platform::BandwidthBitsPerSecond(s.Bandwidth.Get());
    o.maxMessageSize = setup_.MaxMessageSize;
    o.eventThreads = setup_.EventThreads;
    o.maxPendingPerAddress = setup_.MaxPendingPerAddress;
    o.pendingIdleMs = setup_.PendingIdleMs;
    o.handshakeTimeoutMs = setup_.HandshakeTimeoutMs;
    if (Secure) {
      // The certificate files are read only on the first secure start; later restarts reuse tls_.
      if (!tls_) {
        const std::string folder = ProgramFolder + "cert/" + setup_.CertFolder + "/";
        platform::TlsServerFiles files;
        files.rootFile = folder + "serverRoot.pem";
        files.certFile = folder + "server.crt";
        files.keyFile = folder + "server.key";
        // The callback captures its own copy of the password.
        files.password = [password = setup_.KeyPassword] { return password; };
        tls_ = platform::TlsContext::MakeServer(files, setup_.OwnTlsRecords);
      }
      o.tls = tls_;
    }
    server.Start(o);
    WriteLog(TLogLevel::llInfo, ServerName(Secure) + " Server started.");
    return true;
  } catch (const std::exception&) {
    WriteLog(TLogLevel::llError, ServerName(Secure) + " Server failed to start.");
    return false;
  }
}

void TListenerPair::Stop(bool Secure) {
  try {
    // The lock is taken inside the try, so even a failure to lock is swallowed, as Stop promises.
    std::lock_guard lock(startLock_);
    Listener(Secure).Stop();
  } catch (...) {
  }
}

bool TListenerPair::Active(bool Secure) const { return (Secure ? secure_ : plain_).Active(); }

uint16_t TListenerPair::Port(bool Secure) const { return (Secure ? secure_ : plain_).Port(); }

void TListenerPair::LogException(bool Secure, std::string_view Text) const {
  // A log line is one line: a message with line breaks must not be able to forge further lines.
  std::string line(Text);
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  WriteLog(TLogLevel::llError, ServerName(Secure) + " Server - " + line);
}

void TListenerPair::LogForAddress(bool Secure, TLogLevel Level, const std::string& Address, std::string_view Text) {
  const auto now = std::chrono::steady_clock::now();
  const auto quiet = std::chrono::milliseconds(FloodLogQuietMs);
  size_t heldBack = 0;
  {
    std::lock_guard lock(addressLogLock_);
    // Addresses quiet for long are forgotten, so that the table stays small.
    if (addressLog_.size() >= 10000) {
      for (auto it = addressLog_.begin(); it != addressLog_.end();) {
        if (now - it->second.Logged >= quiet) it = addressLog_.erase(it);
        else ++it;
      }
    }
    // Each listener and level apart: a flood's refusals do not hide another listener's
    // errors, nor its errors the refusals.
    const std::string key = std::string(Secure ? "S" : "P") + LogLevelText(Level) + " " + Address;
    auto [it, fresh] = addressLog_.try_emplace(key);
    // A new key logs at once; a known key logs only when its last logged line is old enough, and
    // is otherwise counted. For example, three refusals from one address within ten minutes: the
    // first is logged, the next two raise HeldBack to 2, and the first refusal after the quiet
    // time is logged with "(2 more from … not logged)".
    if (!fresh && now - it->second.Logged < quiet) {
      ++it->second.HeldBack;
      return;
    }
    heldBack = it->second.HeldBack;
    // Starts a new quiet window at this line and resets the count to zero.
    it->second = {now, 0};
  }
  // Line breaks are replaced outside addressLogLock_, so the lock covers only the table.
  std::string line(Text);
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  if (heldBack > 0) line += " (" + std::to_string(heldBack) + " more from " + Address + " not logged)";
  WriteLog(Level, ServerName(Secure) + " Server - " + line);
}

// ---- Interfaces by key ----

namespace {

struct InterfaceEntry {
  TListenerModule* module = nullptr;
  bool secure = false;
};

std::mutex gInterfacesLock;
std::map<std::string, InterfaceEntry> gInterfaces;
std::atomic<void (*)(bool)> gConnectionHook{nullptr};

// Only the six names in InterfaceKeys are accepted; SetInterfaceModule ignores any other key.
bool IsInterfaceKey(const std::string& key) {
  for (const char* k : InterfaceKeys)
    if (key == k) return true;
  return false;
}

InterfaceEntry FindInterface(const std::string& key) {
  std::lock_guard lock(gInterfacesLock);
  auto it = gInterfaces.find(key);
  // Returns a copy, so the module's start or stop runs without gInterfacesLock held; an unknown
  // key gives a null module.
  return it == gInterfaces.end() ? InterfaceEntry{} : it->second;
}

}  // namespace

void SetInterfaceModule(const std::string& key, TListenerModule* module, bool secure) {
  if (!IsInterfaceKey(key)) return;
  std::lock_guard lock(gInterfacesLock);
  // Installing a module under a key that already has one replaces the earlier module.
  gInterfaces[key] = InterfaceEntry{module, secure};
}

bool StartInterface(const std::string& key) {
  const InterfaceEntry e = FindInterface(key);
  return e.module ? e.module->StartServer(e.secure) : false;
}

void StopInterface(const std::string& key) {
  const InterfaceEntry e = FindInterface(key);
  if (e.module) e.module->StopServer(e.secure);
}

void SetConnectionEventHook(void (*hook)(bool opened)) { gConnectionHook.store(hook); }

void ReportConnectionEvent(bool opened) {
  // The hook is read atomically without a lock; when none is installed, the event is dropped.
  if (auto hook = gConnectionHook.load()) hook(opened);
}
