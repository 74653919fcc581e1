#include "platform/net/listener.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {
std::string ErrnoText(int err) {
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}
}  // namespace

struct TcpListener::State : std::enable_shared_from_this<TcpListener::State> {
  // Settings of the current run; changed only while inactive.
  ListenerEvents events;
  ListenerOptions options;

  // Start/Stop serialised.
  std::mutex runMu;
  std::atomic<bool> active{false};
  std::atomic<bool> stopping{false};
  std::atomic<uint16_t> port{0};
  std::atomic<bool> tls{false};
  int listenFd = -1;
  int wakeFd = -1;
  std::thread acceptThread;

  mutable std::recursive_mutex listMu;
  std::vector<TcpConnectionPtr> list;

  using Clock = std::chrono::steady_clock;

  // Connections not admitted yet, when options.maxPendingPerAddress or pendingIdleMs ask for
  // them to be tracked: the count per address, and the idle checks ordered by due time (one
  // per connection, moved on when bytes came meanwhile). Under pendingMu.
  using IdleChecks = std::multimap<Clock::time_point, std::weak_ptr<TcpConnection>>;
  struct Pending {
    std::string address;
    IdleChecks::iterator check;  // idleChecks.end() when none
  };
  mutable std::mutex pendingMu;
  std::unordered_map<const TcpConnection*, Pending> pending;
  std::unordered_map<std::string, size_t> pendingPerAddress;
  IdleChecks idleChecks;

  // Connection threads still running, for Stop() to wait on.
  std::mutex liveMu;
  std::condition_variable liveCv;
  size_t live = 0;

  // ---- Event mode (options.eventThreads > 0) ----
  // A connection in the epoll set. Registered one-shot: after an event only the thread that
  // took it touches the entry, until it is armed again or deleted.
  struct Watched {
    TcpConnectionPtr conn;
  };
  // One run's pool. Its threads (and the connections' set-up threads) hold it, so that a
  // thread left behind by a stop that could not wait for it still finds what it uses; the
  // descriptors close with the last holder.
  struct EventPool {
    int epollFd = -1;
    int wakeFd = -1;  // in the epoll set, level-triggered: written once to end the pool
    int pokeFd = -1;  // in the epoll set, edge-triggered: wakes one thread to look at `again`
    std::atomic<bool> stop{false};
    std::mutex againMu;
    std::deque<Watched*> again;                         // to serve again without waiting for the socket
    std::multimap<Clock::time_point, Watched*> paused;  // reads held back by the throttle
    ~EventPool() {
      // Entries still queued belong to connections a stop could not wait for.
      for (Watched* w : again) delete w;
      for (auto& [when, w] : paused) delete w;
      for (int f : {epollFd, wakeFd, pokeFd})
        if (f >= 0) ::close(f);
    }
  };
  std::shared_ptr<EventPool> eventPool;  // changed only by Start and Stop
  std::vector<std::thread> poolThreads;

  void AcceptLoop();
  // Counts a new connection toward its address; false when the address holds its bound.
  bool TrackPending(const TcpConnectionPtr& conn, const ListenerOptions& opt);
  // Takes a connection out of the count (admitted or ended).
  void ReleasePending(const TcpConnection* conn);
  // Closes the connections not admitted yet that have idled too long; returns the time to
  // the next check in ms, or -1 when none is due.
  int CloseIdle(const ListenerEvents& ev, const ListenerOptions& opt);
  static void ReportPending(const ListenerEvents& ev, const std::string& address, PendingEnd why);
  void Serve(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt);
  // Ends a connection: closes it, reports onDisconnect, takes it off the list.
  void Finish(const TcpConnectionPtr& conn, const ListenerEvents& ev);
  void Report(const TcpConnectionPtr& conn, const ListenerEvents& ev, const std::exception& e);
  // Event mode: the handshake and onConnect on a thread of the connection's own, then into
  // the epoll set.
  void SetUp(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt,
             const std::shared_ptr<EventPool>& pool);
  void PoolLoop(const ListenerEvents& ev, const std::shared_ptr<EventPool>& pool);
  void ServeReadable(EventPool& pool, Watched* w, const ListenerEvents& ev);
  static bool Arm(EventPool& pool, Watched* w, int op);
  // Makes the pool (throws NetError) and starts its threads.
  void StartPool(int threads);
  // Ends the pool's threads: waits for them when Join (never for the calling thread).
  void StopPool(bool join);
};

namespace {
// The listener whose connection the current thread serves, so that a Stop() called from one of
// its own handlers does not wait for itself.
thread_local const TcpListener::State* tServing = nullptr;

// Ready connections one pool thread takes from one wait.
constexpr int kEventsPerWait = 4;

// TLS set-ups running on threads of their own, in the whole process.
std::atomic<int> gHandshakesInFlight{0};

// A handshake frees some tens of kilobytes (certificates, key exchange, record buffers) into
// the malloc arena of the thread it ran on, where the pages stay resident between the
// connections' long-lived records made on the same threads: after a burst of logins that is
// several kilobytes per connection for as long as it lasts. When the last handshake in flight
// is done, the free pages go back to the system (a fraction of a millisecond).
void HandshakeDone() {
  if (gHandshakesInFlight.fetch_sub(1) == 1) malloc_trim(0);
}
}  // namespace

TcpListener::TcpListener() : state_(std::make_shared<State>()) {}

TcpListener::TcpListener(ListenerEvents events) : TcpListener() { state_->events = std::move(events); }

TcpListener::~TcpListener() { Stop(); }

void TcpListener::SetEvents(ListenerEvents events) {
  std::lock_guard lk(state_->runMu);
  state_->events = std::move(events);
}

bool TcpListener::Active() const { return state_->active.load(); }
uint16_t TcpListener::Port() const { return state_->active.load() ? state_->port.load() : 0; }
bool TcpListener::IsTls() const { return state_->tls.load(); }

void TcpListener::LockList() { state_->listMu.lock(); }
void TcpListener::UnlockList() { state_->listMu.unlock(); }
std::recursive_mutex& TcpListener::ListMutex() { return state_->listMu; }

std::vector<TcpConnectionPtr> TcpListener::Connections() const {
  std::lock_guard lk(state_->listMu);
  return state_->list;
}

size_t TcpListener::ConnectionCount() const {
  std::lock_guard lk(state_->listMu);
  return state_->list.size();
}

void TcpListener::Admit(const TcpConnectionPtr& conn) {
  if (conn) state_->ReleasePending(conn.get());
}

size_t TcpListener::PendingCount(const std::string& address) const {
  std::lock_guard lk(state_->pendingMu);
  const auto it = state_->pendingPerAddress.find(address);
  return it == state_->pendingPerAddress.end() ? 0 : it->second;
}

bool TcpListener::State::TrackPending(const TcpConnectionPtr& conn, const ListenerOptions& opt) {
  if (opt.maxPendingPerAddress == 0 && opt.maxPending == 0 && opt.pendingIdleMs <= 0) return true;
  std::lock_guard lk(pendingMu);
  if (opt.maxPending > 0 && pending.size() >= opt.maxPending) return false;
  const std::string address = conn->PeerIP();
  size_t& count = pendingPerAddress[address];
  if (opt.maxPendingPerAddress > 0 && count >= opt.maxPendingPerAddress) return false;
  ++count;
  Pending p{address, idleChecks.end()};
  if (opt.pendingIdleMs > 0)
    p.check = idleChecks.emplace(Clock::now() + std::chrono::milliseconds(opt.pendingIdleMs), conn);
  pending.emplace(conn.get(), std::move(p));
  return true;
}

void TcpListener::State::ReleasePending(const TcpConnection* conn) {
  std::lock_guard lk(pendingMu);
  const auto it = pending.find(conn);
  if (it == pending.end()) return;
  if (it->second.check != idleChecks.end()) idleChecks.erase(it->second.check);
  if (const auto c = pendingPerAddress.find(it->second.address); c != pendingPerAddress.end() && --c->second == 0)
    pendingPerAddress.erase(c);
  pending.erase(it);
}

int TcpListener::State::CloseIdle(const ListenerEvents& ev, const ListenerOptions& opt) {
  std::vector<std::pair<TcpConnectionPtr, std::string>> idle;
  int timeout = -1;
  {
    std::lock_guard lk(pendingMu);
    const auto now = Clock::now();
    while (!idleChecks.empty()) {
      const auto first = idleChecks.begin();
      if (first->first > now) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first->first - now).count();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 1, 3600000));
        break;
      }
      TcpConnectionPtr conn = first->second.lock();
      idleChecks.erase(first);
      // A record goes with its connection's end, its check with it; this is defensive.
      const auto it = conn ? pending.find(conn.get()) : pending.end();
      if (it == pending.end()) continue;
      const auto due = conn->LastReceived() + std::chrono::milliseconds(opt.pendingIdleMs);
      if (due > now && conn->IsOpen()) {
        it->second.check = idleChecks.emplace(due, conn);
      } else {
        it->second.check = idleChecks.end();
        idle.emplace_back(std::move(conn), it->second.address);
      }
    }
  }
  // Closed here, the connection's thread (or the pool) finds it closed and ends it as usual.
  for (auto& [conn, address] : idle) {
    if (conn->IsOpen()) ReportPending(ev, address, PendingEnd::Idle);
    conn->Close();
  }
  return timeout;
}

void TcpListener::State::ReportPending(const ListenerEvents& ev, const std::string& address, PendingEnd why) {
  if (!ev.onPending) return;
  try {
    ev.onPending(address, why);
  } catch (...) {
  }
}

void TcpListener::Start(const ListenerOptions& options) {
  State& st = *state_;
  std::lock_guard lk(st.runMu);
  if (st.active.load()) return;

  sockaddr_storage sa{};
  socklen_t saLen;
  const std::string& addr = options.address;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (addr.empty() || addr == "0.0.0.0") {
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_ANY);
    in4->sin_port = htons(options.port);
    saLen = sizeof *in4;
  } else if (inet_pton(AF_INET, addr.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(options.port);
    saLen = sizeof *in4;
  } else if (inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(options.port);
    saLen = sizeof *in6;
  } else {
    throw NetError("Invalid bind address \"" + addr + "\".");
  }
  const std::string where = (addr.empty() ? std::string("0.0.0.0") : addr) + ":" + std::to_string(options.port);

  const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw NetError("Cannot create socket: " + ErrnoText(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) != 0) {
    const int err = errno;
    ::close(fd);
    throw NetError("Could not bind socket " + where + ": " + ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    throw NetError("Cannot listen on " + where + ": " + ErrnoText(err));
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  st.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    throw NetError("Cannot create eventfd: " + ErrnoText(err));
  }

  st.options = options;
  st.tls = options.tls != nullptr;
  st.listenFd = fd;
  st.wakeFd = wake;
  st.stopping = false;
  st.active = true;
  try {
    if (options.eventThreads > 0) st.StartPool(options.eventThreads);
    st.acceptThread = std::thread([s = state_] { s->AcceptLoop(); });
  } catch (...) {
    if (options.eventThreads > 0) st.StopPool(true);
    st.active = false;
    ::close(fd);
    ::close(wake);
    st.listenFd = st.wakeFd = -1;
    try {
      throw;
    } catch (const NetError&) {
      throw;
    } catch (...) {
      throw NetError("Cannot start the accepting thread.");
    }
  }
}

void TcpListener::State::AcceptLoop() {
  const ListenerEvents ev = events;
  const ListenerOptions opt = options;
  const std::shared_ptr<EventPool> pool = eventPool;
  for (;;) {
    const int timeout = opt.pendingIdleMs > 0 ? CloseIdle(ev, opt) : -1;
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0 || stopping.load()) return;
    if (p[0].revents == 0) continue;

    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: wait a little rather than spin on the pending connection.
        pollfd w{wakeFd, POLLIN, 0};
        ::poll(&w, 1, 100);
      }
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TcpConnectionPtr conn = TcpConnection::Adopt(fd);
    if (ev.onAccept) {
      bool take = false;
      try {
        take = ev.onAccept(conn->PeerIP());
      } catch (...) {
      }
      if (!take) continue;
    }
    if (!TrackPending(conn, opt)) {
      // Closed unserved: its address holds as many unadmitted connections as it may.
      ReportPending(ev, conn->PeerIP(), PendingEnd::TooMany);
      continue;
    }
    conn->SetBandwidth(opt.bandwidthBitsPerSecond);
    conn->SetMaxMessageSize(opt.maxMessageSize);
    {
      std::lock_guard lk(listMu);
      list.push_back(conn);
    }
    {
      std::lock_guard lk(liveMu);
      ++live;
    }
    try {
      // Without a handshake, setting up is a short write at most (a greeting into an empty
      // socket buffer): it is done here rather than on a thread made for it.
      if (opt.eventThreads > 0 && !opt.tls)
        SetUp(conn, ev, opt, pool);
      else if (opt.eventThreads > 0)
        std::thread([self = shared_from_this(), conn, ev, opt, pool] { self->SetUp(conn, ev, opt, pool); }).detach();
      else
        std::thread([self = shared_from_this(), conn, ev, opt] { self->Serve(conn, ev, opt); }).detach();
    } catch (...) {
      conn->Close();
      {
        std::lock_guard lk(listMu);
        list.erase(std::remove(list.begin(), list.end(), conn), list.end());
      }
      ReleasePending(conn.get());
      std::lock_guard lk(liveMu);
      --live;
      liveCv.notify_all();
    }
  }
}

void TcpListener::State::Report(const TcpConnectionPtr& conn, const ListenerEvents& ev, const std::exception& e) {
  if (!ev.onException) return;
  try {
    ev.onException(conn, e);
  } catch (...) {
  }
}

void TcpListener::State::Finish(const TcpConnectionPtr& conn, const ListenerEvents& ev) {
  conn->Close();
  try {
    if (ev.onDisconnect) ev.onDisconnect(conn);
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    Report(conn, ev, e);
  } catch (...) {
    Report(conn, ev, NetError("Unknown exception."));
  }
  {
    std::lock_guard lk(listMu);
    list.erase(std::remove(list.begin(), list.end(), conn), list.end());
  }
  ReleasePending(conn.get());
  {
    std::lock_guard lk(liveMu);
    --live;
  }
  liveCv.notify_all();
}

void TcpListener::State::Serve(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt) {
  tServing = this;
  try {
    if (opt.tls) conn->StartTls(opt.tls, opt.handshakeTimeoutMs);
    if (ev.onConnect) ev.onConnect(conn);
    if (ev.onExecute) {
      while (conn->IsOpen() && !stopping.load()) ev.onExecute(conn);
    }
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    Report(conn, ev, e);
  } catch (...) {
    Report(conn, ev, NetError("Unknown exception."));
  }
  Finish(conn, ev);
  tServing = nullptr;
}

// ---- Event mode ----

void TcpListener::State::SetUp(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt,
                               const std::shared_ptr<EventPool>& pool) {
  tServing = this;
  if (opt.tls) gHandshakesInFlight.fetch_add(1);
  bool serve = false;
  try {
    if (opt.tls) conn->StartTls(opt.tls, opt.handshakeTimeoutMs);
    if (ev.onConnect) ev.onConnect(conn);
    serve = ev.onReadable && conn->IsOpen() && !stopping.load();
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    Report(conn, ev, e);
  } catch (...) {
    Report(conn, ev, NetError("Unknown exception."));
  }
  auto* w = serve ? new Watched{conn} : nullptr;
  if (!w || !Arm(*pool, w, EPOLL_CTL_ADD)) {
    delete w;
    Finish(conn, ev);
  }
  if (opt.tls) HandshakeDone();
  tServing = nullptr;
}

bool TcpListener::State::Arm(EventPool& pool, Watched* w, int op) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  e.data.ptr = w;
  return epoll_ctl(pool.epollFd, op, w->conn->NativeHandle(), &e) == 0;
}

void TcpListener::State::ServeReadable(EventPool& pool, Watched* w, const ListenerEvents& ev) {
  const TcpConnectionPtr& conn = w->conn;
  bool more = false;
  bool ended = false;
  try {
    more = ev.onReadable(conn);
    ended = !conn->IsOpen() || stopping.load();
  } catch (const ConnectionClosed&) {
    ended = true;
  } catch (const std::exception& e) {
    Report(conn, ev, e);
    ended = true;
  } catch (...) {
    Report(conn, ev, NetError("Unknown exception."));
    ended = true;
  }
  if (!ended) {
    if (more) {
      std::lock_guard lk(pool.againMu);
      pool.again.push_back(w);
      return;
    }
    if (const auto resume = conn->ReadResumesAt(); resume > Clock::now()) {
      std::lock_guard lk(pool.againMu);
      pool.paused.emplace(resume, w);
      return;
    }
    if (Arm(pool, w, EPOLL_CTL_MOD)) return;
  }
  epoll_ctl(pool.epollFd, EPOLL_CTL_DEL, conn->NativeHandle(), nullptr);
  const TcpConnectionPtr keep = conn;
  delete w;
  Finish(keep, ev);
}

void TcpListener::State::PoolLoop(const ListenerEvents& ev, const std::shared_ptr<EventPool>& shared) {
  EventPool& pool = *shared;
  pthread_setname_np(pthread_self(), "net-pool");
  tServing = this;
  // With connections queued to be served again, sockets that became ready are looked at in
  // between, turn about, so that neither kind waits for the other.
  bool queueTurn = false;
  while (!pool.stop.load()) {
    Watched* w = nullptr;
    int timeout = -1;
    bool queued = false;
    {
      std::lock_guard lk(pool.againMu);
      const auto now = Clock::now();
      // Stopping, a held-back read is not waited for: its connection is closed already.
      if (!pool.paused.empty() && (pool.paused.begin()->first <= now || stopping.load())) {
        w = pool.paused.begin()->second;
        pool.paused.erase(pool.paused.begin());
      } else if (!pool.again.empty()) {
        queued = true;
        if (queueTurn) {
          w = pool.again.front();
          pool.again.pop_front();
        }
      } else if (!pool.paused.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(pool.paused.begin()->first - now).count();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 1, 60000));
      }
    }
    if (queued) queueTurn = !queueTurn;
    if (w) {
      ServeReadable(pool, w, ev);
      continue;
    }
    // A few events per call, served in turn: arrivals come in bunches, and a thread woken for
    // each of them (every wait and re-arm takes the epoll's lock, which woken threads then spin
    // on) costs the server about a quarter more per message. Only a few, so that a slow handler
    // holds back no more than three others.
    epoll_event events[kEventsPerWait];
    const int n = epoll_wait(pool.epollFd, events, kEventsPerWait, queued ? 0 : timeout);
    // Time-out, signal, the stop's wake or a poke: look at the queues again.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr || events[i].data.ptr == &pool.pokeFd) continue;
      ServeReadable(pool, static_cast<Watched*>(events[i].data.ptr), ev);
    }
  }
  tServing = nullptr;
}

void TcpListener::State::StartPool(int threads) {
  auto pool = std::make_shared<EventPool>();
  pool->epollFd = epoll_create1(EPOLL_CLOEXEC);
  pool->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  pool->pokeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event stopEvent{}, pokeEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.ptr = nullptr;
  pokeEvent.events = EPOLLIN | EPOLLET;
  pokeEvent.data.ptr = &pool->pokeFd;
  if (pool->epollFd < 0 || pool->wakeFd < 0 || pool->pokeFd < 0 ||
      epoll_ctl(pool->epollFd, EPOLL_CTL_ADD, pool->wakeFd, &stopEvent) != 0 ||
      epoll_ctl(pool->epollFd, EPOLL_CTL_ADD, pool->pokeFd, &pokeEvent) != 0)
    throw NetError("Cannot create the event pool: " + ErrnoText(errno));
  eventPool = pool;
  for (int i = 0; i < threads; ++i)
    poolThreads.emplace_back([s = shared_from_this(), ev = events, pool] { s->PoolLoop(ev, pool); });
}

void TcpListener::State::StopPool(bool join) {
  const std::shared_ptr<EventPool> pool = std::move(eventPool);
  if (!pool) return;
  pool->stop = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(pool->wakeFd, &one, sizeof one);
  for (auto& t : poolThreads) {
    if (join && t.get_id() != std::this_thread::get_id())
      t.join();
    else
      t.detach();
  }
  poolThreads.clear();
}

bool TcpListener::Stop() {
  State& st = *state_;
  std::lock_guard run(st.runMu);
  if (!st.active.load()) return true;
  st.stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(st.wakeFd, &one, sizeof one);
  if (st.acceptThread.joinable()) st.acceptThread.join();
  ::close(st.listenFd);
  ::close(st.wakeFd);
  st.listenFd = st.wakeFd = -1;
  st.active = false;

  {
    std::lock_guard lk(st.listMu);
    for (const auto& conn : st.list) conn->Close();
  }
  if (st.eventPool) {
    // Connections held back by the throttle are in no epoll wait: a pool thread must end them.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(st.eventPool->pokeFd, &one, sizeof one);
  }
  // A handler of this listener that stops it cannot wait for its own thread.
  const size_t self = tServing == &st ? 1 : 0;
  bool ended;
  {
    std::unique_lock lk(st.liveMu);
    ended = st.liveCv.wait_for(lk, std::chrono::milliseconds(std::max(st.options.stopWaitMs, 0)),
                               [&] { return st.live <= self; });
  }
  // The pool's threads end the closed connections above; only then may they go. One still
  // in a handler that does not return is left behind rather than waited for.
  st.StopPool(ended);
  return ended;
}

}  // namespace platform
