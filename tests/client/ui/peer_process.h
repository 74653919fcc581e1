// A client program of a several-client test (a peer program, see peer_program.h): a child
// process with its standard input and output on pipes, asked one line at a time. Lines
// "box <caption>: <text>" (a message box the client showed) come by themselves and are kept
// aside.
#pragma once

#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace vyktest {

class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~PeerProcess() {
    if (pid_ > 0 && !ended_) {
      Ask("quit");
      Wait(std::chrono::seconds(20));
    }
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(to_);
    close(from_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next answer line; empty on time-out.
  std::string Ask(const std::string& command, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    for (;;) {
      std::string answer = ReadLine(wait);
      if (answer.rfind("box ", 0) == 0) {
        boxes_.push_back(answer);
        continue;
      }
      return answer;
    }
  }
  // Asks Query until its answer holds Part.
  bool AwaitAnswer(const std::string& query, const std::string& part,
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    return WaitUntil(
        [&] {
          last_ = Ask(query);
          return last_.find(part) != std::string::npos;
        },
        wait);
  }
  const std::string& Last() const { return last_; }
  pid_t Pid() const { return pid_; }
  // The message boxes the client showed (each answered Yes), as their "box" lines.
  const std::vector<std::string>& Boxes() const { return boxes_; }
  // "quit", then true when the process ended by itself with status 0.
  bool Quit() {
    Ask("quit");
    return Wait(std::chrono::seconds(30));
  }

 private:
  bool Wait(std::chrono::milliseconds wait) {
    int status = 0;
    const bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, wait);
    if (done) ended_ = true;
    if (!done)
      std::fprintf(stderr, "peer %d did not end\n", static_cast<int>(pid_));
    else if (WIFSIGNALED(status))
      std::fprintf(stderr, "peer %d ended by signal %d\n", static_cast<int>(pid_), WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
      std::fprintf(stderr, "peer %d ended with exit code %d\n", static_cast<int>(pid_), WEXITSTATUS(status));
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
      if (left.count() <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ended_ = false;
  std::string buffer_, last_;
  std::vector<std::string> boxes_;
};

// Starts a peer program for User against the server on Port. Its screenshots go to Shots (the
// build's screenshots folder by default), and its peer listener gets a free port of its own, so
// that clients of tests running at the same time never meet on the default one.
inline std::unique_ptr<PeerProcess> StartPeer(const std::string& program, int port, const std::string& user,
                                              const std::string& password = "secret",
                                              const std::string& shots = VYK_SCREENSHOT_DIR) {
  return std::make_unique<PeerProcess>(std::vector<std::string>{program, std::to_string(port), user, password,
                                                                shots, std::to_string(FreePort())});
}

}  // namespace vyktest
