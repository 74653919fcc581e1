// Two clients against the real server on one X display: each sees the other's presence in its
// contact tree, a message typed in one chat window arrives in the other's with its font, a
// nudge shakes the receiver's window, and a message to a user who is away reaches him at his
// next login. Screenshots of both trees and both chat windows go to the build's screenshots.
// A client started under the usual limit of 1,024 open files stays usable while a hostile
// peer holds 1,100 silent connections to its peer listener.
//
// Each client is a process of its own (chat_peer, the real main window with a private program
// folder): the client keeps one session per program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps Count connections open to a peer listener on 127.0.0.1, from Addresses local addresses
// (127.0.1.1 on, as many from each), sending nothing; those the listener closes are opened
// again, twice a second, until the flood stops.
class TSilentFlood {
 public:
  TSilentFlood(uint16_t port, int count, int addresses) : port_(port) {
    for (int i = 0; i < count; ++i) {
      slots_.push_back({"127.0.1." + std::to_string(1 + i % addresses), -1});
      Open(slots_.back());
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TSilentFlood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
    slots_.clear();
  }
  // Connections the listener closed (each was opened again).
  size_t Closed() const { return closed_.load(); }

 private:
  struct TSlot {
    std::string local;
    int fd;
  };
  void Open(TSlot& s) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, s.local.c_str(), &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port_);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      ::close(s.fd);
      s.fd = -1;
    }
  }
  void Run() {
    while (!stop_) {
      std::vector<pollfd> p;
      for (const auto& s : slots_) p.push_back({s.fd, POLLIN | POLLRDHUP, 0});
      ::poll(p.data(), p.size(), 0);
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0 || p[i].revents == 0) continue;
        ::close(slots_[i].fd);
        slots_[i].fd = -1;
        ++closed_;
      }
      // The pace of the flood, not a wait for an event.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (auto& s : slots_)
        if (s.fd < 0 && !stop_) Open(s);
    }
  }

  const uint16_t port_;
  std::vector<TSlot> slots_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> closed_{0};
};

// A process's threads and open descriptors, from /proc.
struct TUsage {
  int threads = 0, fds = 0;
};
TUsage UsageOf(pid_t pid) {
  TUsage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) u.threads = std::stoi(line.substr(8));
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++u.fds;
  return u;
}

class TwoClients : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    folder_.Settings["OfflineMessaging/Messages"] = "true";
    folder_.WriteConfiguration();
    StartServer();
    Register("ann", "Ann", "Archer");
    Register("bob", "Bob", "Builder");
  }
  void Register(const std::string& user, const std::string& first, const std::string& last) {
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
};

TEST_F(TwoClients, PresenceChatNudgeAndOfflineDelivery) {
  auto ann = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "ann");
  auto bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  ASSERT_EQ(ann->Ask("addcontact bob"), "ok");
  ASSERT_EQ(bob->Ask("addcontact ann"), "ok");

  // Presence, both ways, in the trees.
  ASSERT_TRUE(ann->AwaitAnswer("tree", "Online (1)|  Bob Builder (Engineer)")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("tree", "Online (1)|  Ann Archer (Engineer)")) << bob->Last();
  ASSERT_EQ(bob->Ask("status AWAY out for lunch"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("tree", "Bob Builder (Engineer) - out for lunch")) << ann->Last();
  ASSERT_EQ(ann->Ask("status BUSY in a meeting"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("tree", "Ann Archer (Engineer) - in a meeting")) << bob->Last();

  // A typed message arrives in the other chat window with the sender's font.
  ASSERT_EQ(ann->Ask("font DejaVu_Serif 14 8000 BI"), "ok");
  ASSERT_EQ(ann->Ask("type bob Hello Bob <b>not bold</b> & :) see you"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "out,DejaVu Serif,14,8000,BI,Hello Bob")) << ann->Last();
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "in,DejaVu Serif,14,8000,BI,Hello Bob <b>not bold</b> & :) see you"))
      << bob->Last();

  // A nudge arrives and shakes the receiver's window.
  ASSERT_EQ(bob->Ask("type ann Hi Ann, on my way"), "ok");
  ASSERT_EQ(bob->Ask("nudge ann"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "in,Arial,10,ff00ff,,#nudge#")) << ann->Last();
  EXPECT_TRUE(vyktest::WaitUntil([&] { return ann->Ask("moves bob") != "moves 0"; }, 20s));
  ASSERT_EQ(ann->Ask("shot ann"), "ok");
  ASSERT_EQ(bob->Ask("shot bob"), "ok");

  // Bob leaves: Ann sees him offline, writes to him, and he reads it at his next login.
  ASSERT_TRUE(bob->Quit());
  bob.reset();
  EXPECT_TRUE(ann->AwaitAnswer("tree", "Offline (1)|  Bob Builder (Engineer)")) << ann->Last();
  ASSERT_EQ(ann->Ask("type bob Call me when you are back"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "Call me when you are back"));
  bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "in,offline,DejaVu Serif,14,8000,BI,Call me when you are back"))
      << bob->Last();
  ASSERT_EQ(bob->Ask("shot bob_after_login"), "ok");
  EXPECT_TRUE(ann->Boxes().empty()) << ann->Boxes().front();
  EXPECT_TRUE(bob->Boxes().empty()) << bob->Boxes().front();
  EXPECT_TRUE(ann->Quit());
  EXPECT_TRUE(bob->Quit());
}

TEST_F(TwoClients, ASilentConnectionFloodUnderTheOpenFileLimit) {
  const int annPeerPort = vyktest::FreePort();
  vyktest::PeerProcess ann({"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", VYK_CHAT_PEER,
                            std::to_string(Port()), "ann", "secret", VYK_SCREENSHOT_DIR, std::to_string(annPeerPort)});
  auto bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(ann.AwaitAnswer("state", "connected 1")) << ann.Last();
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  ASSERT_EQ(ann.Ask("addcontact bob"), "ok");
  ASSERT_EQ(bob->Ask("addcontact ann"), "ok");
  ASSERT_TRUE(bob->AwaitAnswer("tree", "Online (1)|  Ann Archer (Engineer)")) << bob->Last();
  const TUsage before = UsageOf(ann.Pid());

  // 1,100 connections from 110 addresses, ten from each: this side needs the descriptors.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GT(files.rlim_cur, 1200u) << "the test needs more open files than it may have";
  TSilentFlood flood(static_cast<uint16_t>(annPeerPort), 1100, 110);
  // The listener keeps a few and closes the rest at once.
  EXPECT_TRUE(vyktest::WaitUntil([&] { return flood.Closed() >= 1000; }, 60s)) << flood.Closed();
  TUsage most = UsageOf(ann.Pid());
  auto sample = [&] {
    const TUsage u = UsageOf(ann.Pid());
    most.threads = std::max(most.threads, u.threads);
    most.fds = std::max(most.fds, u.fds);
  };

  // The window answers, and how long it takes.
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ann.Ask("state"), "connected 1");
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    sample();
  }
  // The session lives: chat both ways, and Bob still sees Ann online.
  ASSERT_EQ(ann.Ask("type bob Still here"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "Still here")) << bob->Last();
  ASSERT_EQ(bob->Ask("type ann Good"), "ok");
  EXPECT_TRUE(ann.AwaitAnswer("chat bob", "Good")) << ann.Last();
  EXPECT_TRUE(bob->AwaitAnswer("tree", "Online (1)|  Ann Archer (Engineer)")) << bob->Last();

  // A real offer: Bob sends Ann a file, and she saves it.
  const fs::path folder = fs::temp_directory_path() / ("vyk-flood-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string data(3 << 20, '\0');
  std::mt19937 gen(7);
  for (char& c : data) c = static_cast<char>(gen());
  std::ofstream(folder / "flood-report.bin", std::ios::binary) << data;
  ASSERT_EQ(bob->Ask("sendfile ann " + (folder / "flood-report.bin").string()), "ok");
  EXPECT_TRUE(ann.AwaitAnswer("files", "recv=")) << ann.Last();
  sample();
  EXPECT_EQ(ann.Ask("savefile"), "ok");
  EXPECT_TRUE(ann.AwaitAnswer("files", "recv=Completed,", 60s)) << ann.Last();
  EXPECT_TRUE(bob->AwaitAnswer("files", "send=Completed", 60s)) << bob->Last();
  sample();
  const std::string answer = ann.Last();
  if (const size_t at = answer.find("recv=Completed,"); at != std::string::npos) {
    const fs::path stored = answer.substr(at + 15);
    std::ifstream in(stored, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == data) << stored;
  }
  EXPECT_EQ(ann.Ask("shot ann_peer_flood"), "ok");
  EXPECT_EQ(bob->Ask("shot bob_peer_flood"), "ok");

  flood.Stop();
  EXPECT_TRUE(vyktest::WaitUntil([&] { return UsageOf(ann.Pid()).fds <= before.fds + 8; }, 60s));
  const TUsage after = UsageOf(ann.Pid());
  std::printf("ann under 1,100 silent peer connections (ulimit -n 1024): threads %d -> at most %d -> %d, "
              "open files %d -> at most %d -> %d, slowest of 20 answers %lld ms, connections closed by "
              "the listener %zu\n",
              before.threads, most.threads, after.threads, before.fds, most.fds, after.fds,
              static_cast<long long>(slowest.count()), flood.Closed());
  EXPECT_TRUE(ann.Quit());
  EXPECT_TRUE(bob->Quit());
  fs::remove_all(folder);
}

}  // namespace
