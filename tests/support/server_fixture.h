// Integration-test support: a private copy of the server's program folder on free loopback
// ports, and the real vyksvc started from it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vyktest {

// A TCP port that is free right now, below the kernel's ephemeral range (so no outgoing
// connection takes it before the test binds it), picked at random.
int FreePort();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// A temporary program folder made from the built one (build/run): the program, firebird.conf,
// a fresh copy of the database, certificates and htdocs.var, plus a configuration.xml whose six
// listeners are bound to 127.0.0.1 on free ports. Removed when destroyed.
class TempProgramFolder {
 public:
  TempProgramFolder();
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  const std::string& Path() const { return path_; }   // with trailing "/"
  std::string File(const std::string& name) const { return path_ + name; }
  std::string Executable() const { return path_ + "vyksvc"; }

  // Ports of the six listeners, by interface key ("messenger", "gateway_ssl", ...).
  int Port(const std::string& key) const { return ports_.at(key); }

  // Settings written into configuration.xml by WriteConfiguration(); element path -> value
  // ("Servers/Messenger/Port" -> "5000", "OfflineMessaging/Messages" -> "true").
  std::map<std::string, std::string> Settings;
  void WriteConfiguration() const;

  // The text of today's log file (empty when there is none).
  std::string TodayLog() const;
  std::string TodayLogPath() const;

 private:
  std::string path_;
  std::map<std::string, int> ports_;
};

// The real server process. Start() forks and execs the program of the folder with its own
// XDG_RUNTIME_DIR (so instance locks of parallel tests never meet).
class ServerProcess {
 public:
  explicit ServerProcess(const TempProgramFolder& folder, std::vector<std::string> args = {});
  ~ServerProcess();

  void Start();
  // True when the process is still running.
  bool Running();
  // Sends SIGTERM and waits; returns the exit status (or -1 when it had to be killed).
  int Stop(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // Waits for the process to end by itself; returns the exit status or -1 on time-out.
  int Wait(std::chrono::milliseconds wait);
  pid_t Pid() const { return pid_; }

  // Waits until the log contains text; false on time-out.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(20));
  // Waits until a TCP connect to 127.0.0.1:port succeeds.
  static bool WaitForPort(int port, std::chrono::milliseconds wait = std::chrono::seconds(20));

  std::map<std::string, std::string> Env;  // extra environment
  std::string StderrFile;                  // the process's standard error goes here when set

 private:
  const TempProgramFolder& folder_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs fn in a forked child and waits for it; true when it returned without raising. For
// work that must not leave state in the test process (an embedded database engine that
// keeps a file open after use).
bool RunInChild(const std::function<void()>& fn);

// A test with its own program folder and server: StartServer() runs it and waits for the
// plain messenger listener; the server must end with status 0 when the test stops it.
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const std::string& readyLine = "INFO Messenger Server started.");
  // Stops the server and checks that it ended cleanly; it may be started again.
  void StopServer();
  void TearDown() override { StopServer(); }
  int Port() const { return folder_.Port("messenger"); }
  // How often text stands in today's log.
  size_t CountLog(const std::string& text) const;

  TempProgramFolder folder_;
  std::unique_ptr<ServerProcess> server_;
};

// Polls until pred() holds or the time runs out.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait);

// Held by a test while a server of its listens on the default ports (it runs without a
// configuration): the same test of another suite on this machine waits for it instead of
// failing to bind them.
class DefaultPortsLock {
 public:
  DefaultPortsLock();
  ~DefaultPortsLock();
  DefaultPortsLock(const DefaultPortsLock&) = delete;
  DefaultPortsLock& operator=(const DefaultPortsLock&) = delete;

 private:
  const int fd_;
};

}  // namespace vyktest
