// Program entry of the server: "/app" (any case) runs the desktop host, "/install" and
// "/uninstall" manage the systemd unit, and without a switch the server runs in the
// foreground as a daemon until SIGTERM or SIGINT.
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "server/host/uApplication.h"
#include "server/host/uSystem.h"

namespace {

bool HasSwitch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '/' && strcasecmp(argv[i] + 1, name) == 0) return true;
  return false;
}

std::string ServiceRoot() {
  const char* root = std::getenv("VYK_SYSTEMD_ROOT");
  return root && *root ? root : "/";
}

int RunDaemon() {
  RunningAsService = true;
  // In the foreground every log line is shown there as well: on a terminal, or in the journal
  // of a systemd unit (which says so in JOURNAL_STREAM). Elsewhere (a test harness, a load
  // driver) standard error stays for what goes wrong.
  const char* journal = std::getenv("JOURNAL_STREAM");
  SetLogEcho(isatty(STDERR_FILENO) || (journal && *journal));
  InstallStopSignals();
  if (!AcquireInstanceMutex()) return 1;  // a second instance ends silently
  if (!ServerStartup()) return 1;
  WaitForStopRequest();
  ServerShutdown();
  return 0;
}

// Every connection holds a socket: take the whole file allowance the system grants.
void RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

static int Run(int argc, char** argv) {
  try {
    if (HasSwitch(argc, argv, "app")) return RunDesktopHost(argc, argv);
    if (HasSwitch(argc, argv, "install")) {
      InstallService(ServiceRoot(), ExecutableFolder() + "vyksvc");
      std::cout << "Installed " << SystemdUnitPath(ServiceRoot()) << "\n";
      return 0;
    }
    if (HasSwitch(argc, argv, "uninstall")) {
      UninstallService(ServiceRoot());
      std::cout << "Removed " << SystemdUnitPath(ServiceRoot()) << "\n";
      return 0;
    }
    return RunDaemon();
  } catch (const std::exception& e) {
    std::cerr << "vyksvc: " << e.what() << "\n";
    return 1;
  }
}

int main(int argc, char** argv) {
  RaiseFileLimit();
  const int code = Run(argc, argv);
  // Everything is saved by now. Leave without the libraries' exit handlers: the database
  // engine's can wait for an engine thread that never finishes.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}
