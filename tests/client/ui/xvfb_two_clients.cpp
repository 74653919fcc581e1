// Two clients against the real server on one X display: each sees the other's presence in its
// contact tree, a message typed in one chat window arrives in the other's with its font, a
// nudge shakes the receiver's window, and a message to a user who is away reaches him at his
// next login. Screenshots of both trees and both chat windows go to the build's screenshots.
//
// Each client is a process of its own (chat_peer, the real main window with a private program
// folder): the client keeps one session per program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

// A chat_peer process with its standard input and output on pipes.
class Peer {
 public:
  Peer(int port, const std::string& user) : user_(user) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string portText = std::to_string(port);
      execl(VYK_CHAT_PEER, VYK_CHAT_PEER, portText.c_str(), user.c_str(), "secret", VYK_SCREENSHOT_DIR,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (pid_ > 0 && !ended_) {
      Ask("quit");
      Wait(20s);
    }
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }

  // The next answer line (spontaneous lines are kept aside); empty on time-out.
  std::string Ask(const std::string& command, std::chrono::milliseconds wait = 20s) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    for (;;) {
      std::string answer = ReadLine(wait);
      if (answer.empty()) return "";
      if (answer.rfind("box ", 0) == 0) {
        notices_.push_back(answer);
        continue;
      }
      return answer;
    }
  }
  // Polls a query until its answer holds Part.
  bool AwaitAnswer(const std::string& query, const std::string& part, std::chrono::milliseconds wait = 30s) {
    return vyktest::WaitUntil(
        [&] {
          last_ = Ask(query);
          return last_.find(part) != std::string::npos;
        },
        wait);
  }
  const std::string& Last() const { return last_; }
  // Message boxes the client showed (answered Yes).
  const std::vector<std::string>& Boxes() const { return notices_; }
  bool Connected() { return AwaitAnswer("state", "connected 1"); }
  // Ends the process after "quit"; true when it ended by itself with status 0.
  bool Quit() {
    Ask("quit");
    return Wait(30s);
  }

 private:
  bool Wait(std::chrono::milliseconds wait) {
    int status = 0;
    const bool done = vyktest::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, wait);
    if (done) ended_ = true;
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::string ReadLine(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string user_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ended_ = false;
  std::string buffer_, last_;
  std::vector<std::string> notices_;
};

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
    reg.Send(BuildRegisterRequest("_Default", user, "secret", first, last, "Engineer", user + "@example.org"));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
};

TEST_F(TwoClients, PresenceChatNudgeAndOfflineDelivery) {
  auto ann = std::make_unique<Peer>(Port(), "ann");
  auto bob = std::make_unique<Peer>(Port(), "bob");
  ASSERT_TRUE(ann->Connected());
  ASSERT_TRUE(bob->Connected());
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
  bob = std::make_unique<Peer>(Port(), "bob");
  ASSERT_TRUE(bob->Connected());
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "in,offline,DejaVu Serif,14,8000,BI,Call me when you are back"))
      << bob->Last();
  ASSERT_EQ(bob->Ask("shot bob_after_login"), "ok");
  EXPECT_TRUE(ann->Boxes().empty()) << ann->Boxes().front();
  EXPECT_TRUE(bob->Boxes().empty()) << bob->Boxes().front();
  EXPECT_TRUE(ann->Quit());
  EXPECT_TRUE(bob->Quit());
}

}  // namespace
