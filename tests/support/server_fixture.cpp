/*
 * Prepares integration tests that run the real server. Free ports are chosen and reserved. A
 * temporary copy of the built program folder gets a configuration that points every listener at
 * those ports on loopback, and the program is forked and exec'd from that folder.
 * TempProgramFolder must be built first, and ServerProcess keeps a reference to it, so the folder
 * must outlive the process object; ServerTest declares folder_ before server_, so the server
 * object is destroyed first. Progress is observed by polling: WaitUntil drives the log, port and
 * exit checks, and each poll reads today's log afresh.
 */
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <mutex>
#include <chrono>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/xml/xml.h"

#ifndef VYK_RUN_DIR
#error VYK_RUN_DIR must name the built program folder
#endif

namespace fs = std::filesystem;

namespace vyktest {

namespace {

// Binds a throwaway socket on every IPv4 address and closes it at once; a failed socket() counts
// as not free. The port may be taken again as soon as this returns, which is why FreePort also
// calls ClaimPort.
bool CanBind(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Low end of the range the kernel takes source ports of outgoing connections from.
int EphemeralLow() {
  // When the file cannot be opened the stream is already failed, so the extraction leaves the
  // preset 32768 in place.
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  in >> low >> high;
  return low;
}

// Claims the port among the test programs running at the same time: the lock on its file
// lasts as long as this process. CanBind alone cannot tell two programs that picked the same
// port before either server bound it; the second would then test the first one's server.
bool ClaimPort(int port) {
  // The folder is made once per process, on the first call; mkdir failing because the folder
  // exists is ignored.
  static const std::string dir = [] {
    const std::string d = "/tmp/vyktest-ports";
    ::mkdir(d.c_str(), 01777);
    return d;
  }();
  // One file per port, for example /tmp/vyktest-ports/23456. The file is never removed; only its
  // lock matters.
  const std::string file = dir + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no shared folder: fall back to the bind check alone
  // Non-blocking, so a port held by another running test program is refused at once and FreePort
  // moves on to another pick.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

}  // namespace

int FreePort() {
  // A port handed out here is bound only later, by another process. Ports of the kernel's
  // ephemeral range can be taken meanwhile as the source port of any outgoing connection (tests
  // make thousands), so the port comes from below that range, picked at random so that tests
  // running at the same time rarely meet.
  static std::mt19937 rng(static_cast<uint32_t>(getpid()) * 2654435761u ^
                          static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::mutex lock;
  static std::set<int> handedOut;  // never the same port twice in one process
  // With the range 32768..60999, high is 32767 and picks fall in 10000..32767. The random path is
  // used only when the ephemeral range starts above 12001.
  const int high = EphemeralLow() - 1;
  const int low = 10000;
  if (high > low + 1000) {
    std::lock_guard guard(lock);
    std::uniform_int_distribution<int> pick(low, high);
    // Up to 200 picks, made under the mutex. A pick must be new to this process, bindable now and
    // unclaimed by another program. ClaimPort runs last because each success keeps a lock for the
    // life of the process.
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = pick(rng);
      if (!handedOut.count(port) && CanBind(port) && ClaimPort(port)) {
        handedOut.insert(port);
        return port;
      }
    }
  }
  // A narrow or unusual range: let the kernel choose.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A missing or unreadable file yields an empty string, which TodayLog relies on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// The child leaves through _exit, so it runs none of the test process's atexit handlers or static
// destructors. Returns false when fork fails, fn throws, or the child dies by a signal.
bool RunInChild(const std::function<void()>& fn) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      _exit(1);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// pred is checked before the deadline, so it runs at least once even with a zero wait. Polls every
// 20 ms.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// mkdtemp rewrites the XXXXXX in place, hence the mutable string passed through data().
TempProgramFolder::TempProgramFolder() {
  std::string tmpl = (fs::temp_directory_path() / "vyktest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
  const fs::path run = VYK_RUN_DIR;
  for (const auto& entry : fs::directory_iterator(run)) {
    const std::string name = entry.path().filename().string();
    // Each test starts with its own empty log and without a saved configuration.
    if (name == "Logs" || name == "configuration.xml") continue;
    fs::copy(entry.path(), path_ + name, fs::copy_options::recursive);
  }
  fs::create_directories(path_ + "Logs");
  // Each of the six listeners gets its own port. The port is kept under the short key for Port()
  // and written to Settings as Servers/<Name>/IP and /Port, which WriteConfiguration lays over its
  // defaults.
  const char* keys[][2] = {{"webadmin", "WebAdmin"},   {"webadmin_ssl", "SecureWebAdmin"},
                           {"messenger", "Messenger"}, {"messenger_ssl", "SecureMessenger"},
                           {"gateway", "Gateway"},     {"gateway_ssl", "SecureGateway"}};
  for (auto& k : keys) {
    const int port = FreePort();
    ports_[k[0]] = port;
    Settings[std::string("Servers/") + k[1] + "/IP"] = "127.0.0.1";
    Settings[std::string("Servers/") + k[1] + "/Port"] = std::to_string(port);
  }
  WriteConfiguration();
}

TempProgramFolder::~TempProgramFolder() {
  std::error_code ec;
  // Any value of VYK_KEEP_TEST_FOLDERS keeps the folder for inspection. Removal errors go into ec,
  // so the destructor does not throw.
  if (!std::getenv("VYK_KEEP_TEST_FOLDERS")) fs::remove_all(path_, ec);
}

void TempProgramFolder::WriteConfiguration() const {
  // Start from the defaults the server itself writes, then apply the test's settings.
  platform::xml::Document doc;
  auto root = doc.CreateRoot("configuration");
  root.SetAttribute("version", "2.1");
  const std::map<std::string, std::string> defaults = {
      {"Admin/UserName", "qorvu"},
      {"Admin/Password", "cW9ydnU="},
      {"Servers/WebAdmin/IP", "0.0.0.0"},
      {"Servers/WebAdmin/Port", "4990"},
      {"Servers/WebAdmin/Bandwidth", "0"},
      {"Login/WelcomeMessage", "Welcome to Varnolt Enterprise Messenger Network"},
      {"Login/RegistrationEnabled", "true"},
      {"Login/MinimumPasswordLength", "4"},
      {"OfflineMessaging/Messages", "false"},
      {"OfflineMessaging/Announcements", "true"},
      {"OfflineMessaging/VoiceMessages", "true"},
      {"MessageArchiving/Messages", "true"},
      {"MessageArchiving/Announcements", "true"},
      {"MessageArchiving/Conferences", "true"},
      {"Security/SecureWebAdminRequired", "false"},
      {"Security/SecureMessengerRequired", "false"},
      {"Security/SecureGatewayRequired", "false"},
      {"ClientUpdate/Version", ""},
      {"ClientUpdate/UpdateFileName", ""},
  };
  // Layers are applied in this order: defaults, then Enabled and Bandwidth for the five listeners
  // other than WebAdmin, then the test's Settings. Each later layer overrides the same keys of
  // earlier ones.
  std::map<std::string, std::string> values = defaults;
  for (const char* s : {"SecureWebAdmin", "Messenger", "SecureMessenger", "Gateway", "SecureGateway"}) {
    values[std::string("Servers/") + s + "/Enabled"] = "true";
    values[std::string("Servers/") + s + "/Bandwidth"] = "0";
  }
  for (const auto& [k, v] : Settings) values[k] = v;
  // Each key is split at slashes and walked from the root, reusing a child of that name or adding
  // one. So "Servers/Messenger/IP" and "Servers/Messenger/Port" share one Servers/Messenger
  // element. The map yields keys in sorted order.
  for (const auto& [path, value] : values) {
    platform::xml::Element e = root;
    std::string p = path;
    size_t pos = 0;
    while (true) {
      const size_t slash = p.find('/', pos);
      const std::string name = p.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
      platform::xml::Element c = e.Child(name);
      e = c ? c : e.AddChild(name);
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    e.SetText(value);
  }
  doc.SaveFile(path_ + "configuration.xml");
}

// The file is named from the local date, so a test running across local midnight reads a new,
// possibly empty file.
std::string TempProgramFolder::TodayLogPath() const {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d.log", &tm);
  return path_ + "Logs/" + name;
}

std::string TempProgramFolder::TodayLog() const { return ReadFile(TodayLogPath()); }

ServerProcess::ServerProcess(const TempProgramFolder& folder, std::vector<std::string> args)
    : folder_(folder), args_(std::move(args)) {}

// Destroying the object stops a running server, so a test that fails midway leaves no process
// behind.
ServerProcess::~ServerProcess() {
  if (pid_ > 0 && Running()) Stop();
}

// The exe path is built before the fork. In the child, the environment, the optional stderr
// redirect, chdir and exec run in order; a failing step exits with 127, which Running then records
// as the status.
void ServerProcess::Start() {
  const std::string exe = folder_.Executable();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Env is applied after this line, so a test can replace XDG_RUNTIME_DIR.
    setenv("XDG_RUNTIME_DIR", folder_.Path().c_str(), 1);
    for (const auto& [k, v] : Env) setenv(k.c_str(), v.c_str(), 1);
    if (!StderrFile.empty()) {
      const int fd = open(StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
    }
    if (chdir(folder_.Path().c_str()) != 0) {
      std::perror("chdir");
      _exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    std::perror(("exec " + exe).c_str());
    _exit(127);
  }
}

// Reaps the child at most once. The status becomes the exit code, or 128 plus the signal number
// (SIGTERM gives 143), and pid_ becomes -1, so later calls return false. A waitpid error also
// reads as not running but keeps pid_.
bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int ServerProcess::Wait(std::chrono::milliseconds wait) {
  if (!WaitUntil([&] { return !Running(); }, wait)) return -1;
  return status_;
}

// When the process was never started or is already reaped, returns the saved status without
// signalling.
int ServerProcess::Stop(std::chrono::milliseconds wait) {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  const int st = Wait(wait);
  // On time-out pid_ is still set. If gdb is installed, it prints all thread backtraces to stderr;
  // then SIGKILL and a blocking waitpid reap the process.
  if (st == -1 && pid_ > 0) {
    // A server that does not stop is a fault worth a look: leave its threads in the test log.
    if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
      const std::string cmd = "gdb -p " + std::to_string(pid_) +
                              " -batch -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)' >&2";
      [[maybe_unused]] int r = std::system(cmd.c_str());
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  return st;
}

// The ASSERT returns only from this helper, not from the calling test; the log is printed on
// failure.
void ServerTest::StartServer(const std::string& readyLine) {
  server_ = std::make_unique<ServerProcess>(folder_);
  server_->Start();
  ASSERT_TRUE(server_->WaitForLog(readyLine)) << folder_.TodayLog();
}

void ServerTest::StopServer() {
  // A server killed after time-out returns -1 and fails the check. A second call does nothing,
  // since server_ is then null.
  if (server_) EXPECT_EQ(server_->Stop(), 0) << folder_.TodayLog();
  server_.reset();
}

size_t ServerTest::CountLog(const std::string& text) const {
  const std::string log = folder_.TodayLog();
  size_t n = 0;
  // The search resumes one character past each match, so overlaps count: "aa" occurs twice in
  // "aaa".
  for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
  return n;
}

bool ServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds wait) {
  // The whole log is re-read on every 20 ms poll.
  return WaitUntil([&] { return folder_.TodayLog().find(text) != std::string::npos; }, wait);
}

bool ServerProcess::WaitForPort(int port, std::chrono::milliseconds wait) {
  return WaitUntil(
      [&] {
        // Each attempt uses a new socket.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
      },
      wait);
}

// The blocking LOCK_EX waits until the holder in another process closes its descriptor, which its
// destructor does. If open fails, no lock is taken and the test proceeds unguarded.
DefaultPortsLock::DefaultPortsLock()
    : fd_(open("/tmp/vyk-test-default-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

DefaultPortsLock::~DefaultPortsLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace vyktest
