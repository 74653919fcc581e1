// Floods a real vyksvc with idle connections from one address (127.0.0.2) that never log in,
// then logs a real user in from 127.0.0.1 while the flood holds, and reports what the flood
// costs the server: connections it holds, its threads and resident memory, how long the real
// user waits for the greeting and for loginok, how many flood connections are still open after
// a while, and how many ERR and WARN lines the flood left in the log.
//   bench_messenger_flood [connections=5000] [hold-seconds=10] [--idle-ms MS] [--server PATH]
//                         [--gateway]
// --idle-ms sets VYK_PRELOGIN_IDLE_MS (the pre-login idle time) for the server; --server runs
// another build of vyksvc from the same program folder (to compare with an older one);
// --gateway floods the plain gateway port instead (the real login stays on the messenger).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono;

namespace {

long StatusField(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t len = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, len, key) == 0) return std::stol(line.substr(len));
  return 0;
}

// Sockets the process holds open.
long SocketCount(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    const auto target = std::filesystem::read_symlink(e.path(), ec2);
    if (!ec2 && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// A connection from 127.0.0.2 that reads and sends nothing; -1 when refused.
int IdleConnection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has ended this connection (its FIN or reset has arrived).
bool Ended(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

struct LoginTimes {
  double greetingMs = -1, loginMs = -1;
};

// Greeting and loginok of a real user on a new plain connection; -1 when they did not come
// within 20 s.
LoginTimes RealLogin(int port) {
  LoginTimes t;
  const auto start = steady_clock::now();
  try {
    platform::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
    o.connectTimeoutMs = 20000;
    auto conn = platform::TcpConnect(o);
    conn->SetMaxMessageSize(8 * 1024 * 1024);
    if (!conn->ReadMessage(20000)) return t;
    t.greetingMs = duration<double, std::milli>(steady_clock::now() - start).count();
    conn->Write(Build(TLoginRequest{"real", "secret", "AVAILABLE", ""}));
    for (;;) {
      const auto m = conn->ReadMessage(20000);
      if (!m) return t;
      if (vyktest::RootOf(*m) == "loginok") break;
    }
    t.loginMs = duration<double, std::milli>(steady_clock::now() - start).count();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "real login: %s\n", e.what());
  }
  return t;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string server, idleMs;
  bool gateway = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) server = argv[++i];
    else if (a == "--idle-ms" && i + 1 < argc) idleMs = argv[++i];
    else if (a == "--gateway") gateway = true;
    else args.push_back(a);
  }
  const int n = args.size() > 0 ? std::stoi(args[0]) : 5000;
  const int holdSeconds = args.size() > 1 ? std::stoi(args[1]) : 10;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  vyktest::TempProgramFolder folder;
  folder.Settings["Login/WelcomeMessage"] = "";
  folder.WriteConfiguration();
  if (!server.empty())
    std::filesystem::copy_file(server, folder.Executable(), std::filesystem::copy_options::overwrite_existing);
  vyktest::ServerProcess process(folder);
  if (!idleMs.empty()) process.Env["VYK_PRELOGIN_IDLE_MS"] = idleMs;
  process.Start();
  if (!process.WaitForLog("INFO Messenger Server started.")) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const int port = folder.Port("messenger");
  {
    vyktest::MessengerClient reg(port);
    if (vyktest::RootOf(reg.Register("real", "secret")) != "registerok") {
      std::fprintf(stderr, "registration failed\n");
      return 1;
    }
  }
  std::this_thread::sleep_for(milliseconds(500));
  const pid_t pid = process.Pid();
  const long socketsBefore = SocketCount(pid);
  const long threadsBefore = StatusField(pid, "Threads:");
  const long rssBefore = StatusField(pid, "VmRSS:");
  const LoginTimes quiet = RealLogin(port);

  std::vector<int> flood;
  int refused = 0;
  const auto floodStart = steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const int fd = IdleConnection(gateway ? folder.Port("gateway") : port);
    if (fd < 0) ++refused;
    else flood.push_back(fd);
  }
  const double floodSeconds = duration<double>(steady_clock::now() - floodStart).count();
  std::this_thread::sleep_for(seconds(2));
  const long socketsDuring = SocketCount(pid) - socketsBefore;
  const long threadsDuring = StatusField(pid, "Threads:");
  const long rssDuring = StatusField(pid, "VmRSS:");
  const LoginTimes during = RealLogin(port);

  std::this_thread::sleep_for(seconds(holdSeconds));
  int open = 0;
  for (int fd : flood)
    if (!Ended(fd)) ++open;
  const long socketsAfterHold = SocketCount(pid) - socketsBefore;
  const long threadsAfterHold = StatusField(pid, "Threads:");

  const std::string logDuring = folder.TodayLog();
  const size_t errBefore = Count(logDuring, " ERR "), warnBefore = Count(logDuring, " WARN ");
  for (int fd : flood) ::close(fd);
  std::this_thread::sleep_for(seconds(2));
  const std::string log = folder.TodayLog();
  const size_t errAfter = Count(log, " ERR "), warnAfter = Count(log, " WARN ");

  std::printf("flood:                        %d connections from 127.0.0.2 to the %s port in %.1f s (%d refused "
              "at connect)\n",
              n, gateway ? "gateway" : "messenger", floodSeconds, refused);
  std::printf("server sockets held (flood):  %ld after 2 s, %ld after %d s more\n", socketsDuring, socketsAfterHold,
              holdSeconds);
  std::printf("flood connections open:       %d of %zu after %d s more (client side)\n", open, flood.size(),
              holdSeconds);
  std::printf("server threads:               %ld before, %ld during, %ld after %d s more\n", threadsBefore,
              threadsDuring, threadsAfterHold, holdSeconds);
  std::printf("server RSS:                   %.1f MB before, %.1f MB during\n", rssBefore / 1024.0, rssDuring / 1024.0);
  std::printf("real login, quiet:            greeting %.1f ms, loginok %.1f ms\n", quiet.greetingMs, quiet.loginMs);
  std::printf("real login, during the flood: greeting %.1f ms, loginok %.1f ms (-1: none within 20 s)\n",
              during.greetingMs, during.loginMs);
  std::printf("ERR / WARN lines in the log:  %zu / %zu while flooding, %zu / %zu more after the flood closed\n",
              errBefore, warnBefore, errAfter - errBefore, warnAfter - warnBefore);
  process.Stop(seconds(60));
  return 0;
}
