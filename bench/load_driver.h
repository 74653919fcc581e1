// A messenger load driver that behaves like an outside one: a few threads wait on every
// socket at once (epoll), logins run with hundreds in flight rather than one per driver
// thread, and the server's figures are read from its own process only (/proc/<pid>/stat).
// Used by bench_messenger_load and bench_messenger_idle.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/core/uXML.h"

namespace loaddrv {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- The server's process, from /proc ----

struct ProcSample {
  double cpuSeconds = 0;  // user + system of every thread of the process
  long rssKB = 0;
  long threads = 0;
};

inline ProcSample SampleProcess(pid_t pid) {
  ProcSample s;
  if (pid <= 0) return s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the command: state is field 3, utime and stime are fields 14 and 15.
    for (int f = 3; f <= 15 && in >> field; ++f) {
      if (f == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (f == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKB = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  }
  return s;
}

// The driver's own CPU (all its threads), to tell how much of the machine it took.
inline double OwnCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Busy seconds of the whole machine (every CPU, from /proc/stat): beside the server's and
// the driver's own, it shows whether other programs shared the machine during a measurement.
inline double MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// TCP segments the machine has sent so far (/proc/net/snmp, OutSegs): over loopback every
// segment of both ends, so that a change in how texts are cut into segments shows.
inline long long TcpSegmentsSent() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutSegs") return std::atoll(value.c_str());
  }
  return 0;
}

inline void RaiseFileLimit(size_t needed) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < needed)
    std::fprintf(stderr, "warning: open-file limit %llu is below the %zu this run needs\n",
                 static_cast<unsigned long long>(r.rlim_cur), needed);
}

// ---- Statistics ----

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const size_t k =
      std::min(v.size() - 1, static_cast<size_t>(std::max(1.0, std::ceil(p * static_cast<double>(v.size())))) - 1);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// The wait that the pacing alone imposes: no two texts to one connection within SpacingMs,
// the first after a quiet spell at once. Arrivals: (receiver, time in ms), any order.
inline std::vector<double> SpacingWaits(std::vector<std::pair<int, double>> arrivals, double spacingMs) {
  std::sort(arrivals.begin(), arrivals.end());
  std::vector<double> waits;
  waits.reserve(arrivals.size());
  int receiver = -1;
  double last = -1e300;
  for (const auto& [r, t] : arrivals) {
    if (r != receiver) {
      receiver = r;
      last = -1e300;
    }
    const double out = std::max(t, last + spacingMs);
    waits.push_back(out - t);
    last = out;
  }
  return waits;
}

// p99 of that wait for Poisson arrivals at the rate per receiver (messages per second).
inline double PoissonSpacingP99(double perReceiverRate, double spacingMs) {
  if (perReceiverRate <= 0) return 0;
  std::mt19937_64 rng(7);
  std::exponential_distribution<double> gap(perReceiverRate / 1000.0);  // per ms
  std::vector<std::pair<int, double>> arrivals;
  const int receivers = 200;
  const size_t each = 5000;
  arrivals.reserve(receivers * each);
  for (int r = 0; r < receivers; ++r) {
    double t = 0;
    for (size_t i = 0; i < each; ++i) arrivals.emplace_back(r, t += gap(rng));
  }
  return Percentile(SpacingWaits(std::move(arrivals), spacingMs), 0.99);
}

// ---- Wire helpers (string searches: the driver must stay cheap) ----

inline std::string_view RootOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] != '<') ++i;
  if (i + 1 < text.size() && text[i + 1] == '?') {  // declaration
    const size_t end = text.find("?>", i);
    if (end == std::string_view::npos) return {};
    i = text.find('<', end);
    if (i == std::string_view::npos) return {};
  }
  size_t j = i + 1;
  while (j < text.size() && text[j] != ' ' && text[j] != '>' && text[j] != '/') ++j;
  return text.substr(i + 1, j - i - 1);
}

inline std::string_view AttrOf(std::string_view text, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const size_t from = at + key.size();
  const size_t to = text.find('"', from);
  return to == std::string_view::npos ? std::string_view{} : text.substr(from, to - from);
}

// ---- Connections ----

struct Conn {
  int index = 0;           // the bench's user number
  std::string name;        // the account
  int fd = -1;
  SSL* ssl = nullptr;
  bool handshaking = false;
  std::mutex lock;         // the socket (and TLS state) is used by the reader and the senders
  std::string in;          // bytes received, not yet a whole text
  int state = 0;           // 0 connecting, 1 greeting, 2 login sent, 3 logged in, 4 failed
  Clock::time_point started{};
  Clock::time_point loggedIn{};
  std::atomic<long> texts{0};
};

// Called on a reader thread for every whole text of a logged-in connection.
using TextHandler = std::function<void(Conn&, std::string_view)>;

class Driver {
 public:
  Driver(int port, bool tls, int threads) : port_(port), tls_(tls) {
    if (tls_) {
      ctx_ = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    }
    for (int t = 0; t < threads; ++t) {
      auto w = std::make_unique<Worker>();
      w->epoll = epoll_create1(EPOLL_CLOEXEC);
      w->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.ptr = nullptr;
      epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &e);
      workers_.push_back(std::move(w));
    }
    for (auto& w : workers_) w->thread = std::thread([this, wp = w.get()] { Loop(*wp); });
  }

  ~Driver() {
    stop_ = true;
    for (auto& w : workers_) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t r = ::write(w->wake, &one, sizeof one);
    }
    for (auto& w : workers_) {
      w->thread.join();
      ::close(w->epoll);
      ::close(w->wake);
    }
    for (auto& c : conns_) CloseConn(*c);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  void OnText(TextHandler h) { onText_ = std::move(h); }

  // Logs every account in, at most InFlight logins at once; a login counts as done when the
  // user's own status arrives (the last text of a login). Returns the seconds it took.
  double LoginAll(const std::vector<std::string>& names, const std::string& password, int inFlight) {
    for (size_t i = 0; i < names.size(); ++i) {
      auto c = std::make_unique<Conn>();
      c->index = static_cast<int>(i);
      c->name = names[i];
      conns_.push_back(std::move(c));
    }
    password_ = password;
    const auto start = Clock::now();
    std::unique_lock lk(loginMu_);
    for (size_t next = 0; next < conns_.size(); ++next) {
      loginCv_.wait(lk, [&] { return inFlightNow_ < inFlight; });
      ++inFlightNow_;
      lk.unlock();
      if (!Open(*conns_[next], workers_[next % workers_.size()]->epoll)) {
        lk.lock();
        --inFlightNow_;
        ++failed_;
        continue;
      }
      lk.lock();
    }
    loginCv_.wait_for(lk, std::chrono::seconds(120), [&] { return inFlightNow_ == 0; });
    return Seconds(Clock::now() - start);
  }

  int Failed() const { return failed_.load(); }
  std::vector<std::unique_ptr<Conn>>& Conns() { return conns_; }

  // Sends one whole text to the connection (from any thread).
  bool Send(Conn& c, const std::string& wire) {
    std::string text = wire;
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    std::lock_guard lk(c.lock);
    return SendLocked(c, text);
  }

  // Closes every connection (the server sees each end).
  void CloseAll() {
    for (auto& c : conns_) {
      std::lock_guard lk(c->lock);
      CloseConn(*c);
    }
  }

 private:
  struct Worker {
    int epoll = -1;
    int wake = -1;
    std::thread thread;
  };

  bool Open(Conn& c, int epoll) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.started = Clock::now();
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
      ::close(c.fd);
      c.fd = -1;
      return false;
    }
    std::lock_guard lk(c.lock);
    if (tls_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, c.fd);
      SSL_set_connect_state(c.ssl);
      c.handshaking = true;
      c.state = 1;
    } else {
      c.state = 1;  // the plain port greets first
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLET;
    e.data.ptr = &c;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &e) == 0;
  }

  void CloseConn(Conn& c) {
    if (c.ssl) {
      SSL_free(c.ssl);
      c.ssl = nullptr;
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  // Waits (briefly, rarely) for room in the socket: texts here are small.
  bool SendLocked(Conn& c, std::string_view text) {
    size_t off = 0;
    while (off < text.size()) {
      if (c.fd < 0) return false;
      ssize_t r;
      if (c.ssl) {
        if (c.handshaking) return false;
        size_t put = 0;
        const int ok = SSL_write_ex(c.ssl, text.data() + off, text.size() - off, &put);
        if (ok == 1) {
          off += put;
          continue;
        }
        const int err = SSL_get_error(c.ssl, ok);
        if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) return false;
        r = -1;
        errno = EAGAIN;
      } else {
        r = ::send(c.fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      }
      if (r > 0) {
        off += static_cast<size_t>(r);
      } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{c.fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        return false;
      }
    }
    return true;
  }

  void LoginEnded(Conn& c, bool ok) {
    c.loggedIn = Clock::now();
    c.state = ok ? 3 : 4;
    if (!ok) ++failed_;
    std::lock_guard lk(loginMu_);
    --inFlightNow_;
    loginCv_.notify_all();
  }

  // Takes what the socket holds; false once the connection has ended.
  bool ReadAvailable(Conn& c, std::vector<std::string>& texts) {
    char buf[16384];
    std::lock_guard lk(c.lock);
    if (c.fd < 0) return false;
    if (c.ssl && c.handshaking) {
      const int r = SSL_do_handshake(c.ssl);
      if (r != 1) {
        const int err = SSL_get_error(c.ssl, r);
        return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
      }
      c.handshaking = false;
      // No greeting over TLS: the login goes at once.
      c.state = 2;
      if (!SendLocked(c, Build(TLoginRequest{c.name, password_, "AVAILABLE", ""}) + std::string(1, '\0'))) return false;
    }
    for (;;) {
      ssize_t n;
      if (c.ssl) {
        size_t got = 0;
        const int ok = SSL_read_ex(c.ssl, buf, sizeof buf, &got);
        if (ok == 1) {
          n = static_cast<ssize_t>(got);
        } else {
          const int err = SSL_get_error(c.ssl, ok);
          if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
          return false;
        }
      } else {
        n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) break;
          return false;
        }
      }
      c.in.append(buf, static_cast<size_t>(n));
    }
    size_t from = 0;
    for (size_t nul; (nul = c.in.find('\0', from)) != std::string::npos; from = nul + 1)
      texts.emplace_back(c.in, from, nul - from);
    c.in.erase(0, from);
    return true;
  }

  void Handle(Conn& c, std::string_view text) {
    ++c.texts;
    switch (c.state) {
      case 1: {  // the greeting
        c.state = 2;
        std::lock_guard lk(c.lock);
        if (!SendLocked(c, Build(TLoginRequest{c.name, password_, "AVAILABLE", ""}) + std::string(1, '\0')))
          LoginEnded(c, false);
        return;
      }
      case 2: {
        const std::string_view root = RootOf(text);
        if (root == "loginfailed") return LoginEnded(c, false);
        if (root == "status" && AttrOf(text, "username") == c.name) return LoginEnded(c, true);
        return;
      }
      case 3:
        if (onText_) onText_(c, text);
        return;
      default:
        return;
    }
  }

  void Loop(Worker& w) {
    std::vector<epoll_event> events(256);
    std::vector<std::string> texts;
    while (!stop_) {
      const int n = epoll_wait(w.epoll, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Conn*>(events[i].data.ptr);
        if (!c) continue;  // the wake-up
        texts.clear();
        const bool open = ReadAvailable(*c, texts);
        for (const std::string& t : texts) Handle(*c, t);
        if (!open) {
          {
            std::lock_guard lk(c->lock);
            if (c->fd >= 0) epoll_ctl(w.epoll, EPOLL_CTL_DEL, c->fd, nullptr);
            CloseConn(*c);
          }
          if (c->state == 1 || c->state == 2) LoginEnded(*c, false);
        }
      }
    }
  }

  int port_;
  bool tls_;
  SSL_CTX* ctx_ = nullptr;
  std::string password_;
  TextHandler onText_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::atomic<bool> stop_{false};
  std::mutex loginMu_;
  std::condition_variable loginCv_;
  int inFlightNow_ = 0;
  std::atomic<int> failed_{0};
};

}  // namespace loaddrv
