#include "platform/net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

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

  // Connection threads still running, for Stop() to wait on.
  std::mutex liveMu;
  std::condition_variable liveCv;
  size_t live = 0;

  void AcceptLoop();
  void Serve(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt);
};

namespace {
// The listener whose connection the current thread serves, so that a Stop() called from one of
// its own handlers does not wait for itself.
thread_local const TcpListener::State* tServing = nullptr;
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
    st.acceptThread = std::thread([s = state_] { s->AcceptLoop(); });
  } catch (...) {
    st.active = false;
    ::close(fd);
    ::close(wake);
    st.listenFd = st.wakeFd = -1;
    throw NetError("Cannot start the accepting thread.");
  }
}

void TcpListener::State::AcceptLoop() {
  const ListenerEvents ev = events;
  const ListenerOptions opt = options;
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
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
      std::thread([self = shared_from_this(), conn, ev, opt] { self->Serve(conn, ev, opt); }).detach();
    } catch (...) {
      conn->Close();
      {
        std::lock_guard lk(listMu);
        list.erase(std::remove(list.begin(), list.end(), conn), list.end());
      }
      std::lock_guard lk(liveMu);
      --live;
      liveCv.notify_all();
    }
  }
}

void TcpListener::State::Serve(const TcpConnectionPtr& conn, const ListenerEvents& ev, const ListenerOptions& opt) {
  tServing = this;
  auto report = [&](const std::exception& e) {
    if (!ev.onException) return;
    try {
      ev.onException(conn, e);
    } catch (...) {
    }
  };
  try {
    if (opt.tls) conn->StartTls(opt.tls, opt.handshakeTimeoutMs);
    if (ev.onConnect) ev.onConnect(conn);
    if (ev.onExecute) {
      while (conn->IsOpen() && !stopping.load()) ev.onExecute(conn);
    }
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    report(e);
  } catch (...) {
    report(NetError("Unknown exception."));
  }
  conn->Close();
  try {
    if (ev.onDisconnect) ev.onDisconnect(conn);
  } catch (const ConnectionClosed&) {
  } catch (const std::exception& e) {
    report(e);
  } catch (...) {
    report(NetError("Unknown exception."));
  }
  {
    std::lock_guard lk(listMu);
    list.erase(std::remove(list.begin(), list.end(), conn), list.end());
  }
  tServing = nullptr;
  {
    std::lock_guard lk(liveMu);
    --live;
  }
  liveCv.notify_all();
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
  // A handler of this listener that stops it cannot wait for its own thread.
  const size_t self = tServing == &st ? 1 : 0;
  std::unique_lock lk(st.liveMu);
  return st.liveCv.wait_for(lk, std::chrono::milliseconds(std::max(st.options.stopWaitMs, 0)),
                            [&] { return st.live <= self; });
}

void ReleaseUnusedStack() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const int r = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (r != 0 || !base) return;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  // The stack grows down from base + size; what lies well below this frame is free.
  const auto low = reinterpret_cast<uintptr_t>(base);
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  constexpr uintptr_t kMargin = 4 * 1024;
  if (here < low + kMargin) return;
  const uintptr_t end = (here - kMargin) & ~static_cast<uintptr_t>(page - 1);
  const uintptr_t begin = (low + static_cast<uintptr_t>(page) - 1) & ~static_cast<uintptr_t>(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  // The heap's free pages likewise, at most every few seconds for the whole process.
  static std::atomic<int64_t> lastTrim{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t last = lastTrim.load();
  if (now - last >= 5 && lastTrim.compare_exchange_strong(last, now)) malloc_trim(0);
}

}  // namespace platform
