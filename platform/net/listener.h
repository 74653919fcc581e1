// TCP listener: one thread per accepted connection, or a small pool of threads serving every
// connection as its socket becomes readable; a list of live connections, stop with wait.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/connection.h"
#include "platform/net/tls.h"

namespace platform {

struct ListenerOptions {
  // IPv4 or IPv6 address to bind; empty, "0.0.0.0" and "::" mean every interface.
  std::string address;
  // 0 picks a free port (see TcpListener::Port()).
  uint16_t port = 0;
  // TLS listener when set (a server context); the handshake runs on the connection's thread
  // before OnConnect.
  std::shared_ptr<TlsContext> tls;
  int handshakeTimeoutMs = 30000;
  // How long Stop() waits for the connection threads.
  int stopWaitMs = 10000;
  // Put on each new connection before OnConnect; OnConnect may change them.
  uint64_t bandwidthBitsPerSecond = 0;
  size_t maxMessageSize = kDefaultMaxMessageSize;
  // Above 0: the connections are served by this many threads that wait on all their sockets at
  // once (epoll), and ListenerEvents::onReadable replaces onExecute. For servers with thousands
  // of mostly idle connections, where a thread each costs memory and task switches.
  int eventThreads = 0;
  // Connections the owner has not admitted yet (TcpListener::Admit), such as a messenger
  // connection before its login: at most this many from one peer address at once; one more is
  // closed as soon as it is accepted. 0: no bound.
  size_t maxPendingPerAddress = 0;
  // The same bound over all addresses together: one more is closed as soon as it is accepted.
  // 0: no bound.
  size_t maxPending = 0;
  // A connection not admitted yet that has received no byte for this long is closed. 0: never.
  // Checked by the accepting thread, which sleeps until the next check is due.
  int pendingIdleMs = 0;
};

// Why a connection not admitted yet was ended by the listener.
enum class PendingEnd {
  TooMany,  // its address held maxPendingPerAddress such connections already, or the listener
            // maxPending: closed unserved
  Idle,     // it received nothing for pendingIdleMs
};

// What the listener calls: on the connection's own thread, or with eventThreads on one of the
// pool's threads, but never on two threads at once for one connection.
struct ListenerEvents {
  // On the accepting thread, before a new connection is counted or served (keep it short):
  // false closes it at once, unserved and unreported. Lets an owner turn away an address
  // without a thread being made for it.
  std::function<bool(const std::string& address)> onAccept;
  // Once, after the TLS handshake. The connection is in the list already. With eventThreads
  // it runs on a short-lived thread of the connection's own (the handshake may take long), or
  // on a listener without TLS on the accepting thread: keep it short there.
  std::function<void(const TcpConnectionPtr&)> onConnect;
  // Again and again while the connection is open (typically: read one message with a
  // time-out, handle it). Without it the connection is closed once OnConnect returns.
  std::function<void(const TcpConnectionPtr&)> onExecute;
  // With eventThreads: whenever the connection has bytes (or its end) to read. Read with
  // time-out 0 until a read takes nothing, then return false. Return true to hand the thread
  // over early while more may be buffered: the call is then repeated soon. A read held back
  // by the bandwidth throttle is repeated once the throttle allows it. Without it the
  // connection is closed once OnConnect returns.
  std::function<bool(const TcpConnectionPtr&)> onReadable;
  // Once, after the connection has been closed, whatever ended it; still in the list.
  std::function<void(const TcpConnectionPtr&)> onDisconnect;
  // An exception out of the handshake or of the three events above, other than
  // ConnectionClosed (the peer's orderly close, or a close on this side). The connection is
  // closed afterwards.
  std::function<void(const TcpConnectionPtr&, const std::exception&)> onException;
  // A connection refused, or closed, for the limits on connections not admitted yet; called for
  // each, on the accepting thread (keep it short). A refused one got no other event; an idle
  // one goes on to onDisconnect as usual.
  std::function<void(const std::string& address, PendingEnd why)> onPending;
};

// Handlers run on the listener's threads: stop the listener (Stop() or its destructor) before
// anything they use is destroyed, for instance by declaring it after those members.
class TcpListener {
 public:
  TcpListener();
  explicit TcpListener(ListenerEvents events);
  // Stops the listener.
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Used by the next Start().
  void SetEvents(ListenerEvents events);

  // Binds (SO_REUSEADDR), listens with a backlog of SOMAXCONN and starts accepting. Nothing
  // happens when the listener is active already. Raises NetError when the address is bad or
  // the port cannot be bound.
  void Start(const ListenerOptions& options);
  // Stops accepting, closes every live connection and waits up to stopWaitMs for their
  // threads (not counting the calling thread, when it is one of them). True when all ended
  // in time. A listener may be started again afterwards.
  bool Stop();
  bool Active() const;
  // The bound port (useful after binding port 0); 0 while inactive.
  uint16_t Port() const;
  bool IsTls() const;

  // The list of live connections, in the order they were accepted. Its lock is re-entrant:
  // a thread that holds it may take it again, call Connections() or lock another listener's
  // list. While it is held nothing is added to or removed from the list.
  void LockList();
  void UnlockList();
  std::recursive_mutex& ListMutex();
  // A copy of the list, taken under its lock.
  std::vector<TcpConnectionPtr> Connections() const;
  size_t ConnectionCount() const;
  // The connection no longer counts toward its address's bound on connections not admitted
  // yet, nor is it closed for idling (see ListenerOptions). Any thread; once is enough.
  void Admit(const TcpConnectionPtr& conn);
  // Connections from this address not admitted yet.
  size_t PendingCount(const std::string& address) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
