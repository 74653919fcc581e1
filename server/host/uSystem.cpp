#include "server/host/uSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/uInstanceLock.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/gateway/uSrvGateway.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/webadmin/uSrvWebAdmin.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"

bool RunningAsService = true;

namespace {

bool gConfigurationLoaded = false;
int gInstanceFd = -1;
std::atomic<bool> gStopRequested{false};

}  // namespace

void InitializeSystem() {
  if (ProgramFolder.empty()) ProgramFolder = ExecutableFolder();
  LocalIPList.clear();
  GetLocalIPList(LocalIPList);
  OpenLog(ProgramFolder);
  // The data modules join here, in the order web administration, messenger, gateway.
  if (!dmSrvWebAdmin) dmSrvWebAdmin = new TdmSrvWebAdmin();  // lives until the process ends
  SetInterfaceModule("webadmin", dmSrvWebAdmin, false);
  SetInterfaceModule("webadmin_ssl", dmSrvWebAdmin, true);
  if (!dmSrvMessenger) dmSrvMessenger = new TdmSrvMessenger();  // lives until the process ends
  SetInterfaceModule("messenger", dmSrvMessenger, false);
  SetInterfaceModule("messenger_ssl", dmSrvMessenger, true);
  if (!dmSrvGateway) dmSrvGateway = new TdmSrvGateway();  // lives until the process ends
  SetInterfaceModule("gateway", dmSrvGateway, false);
  SetInterfaceModule("gateway_ssl", dmSrvGateway, true);
}

void LoadConfiguration() {
  auto config = std::make_unique<TConfiguration>();
  config->LoadFromFile(ProgramFolder + "configuration.xml");
  Configuration = std::move(config);
  gConfigurationLoaded = true;
}

void SaveConfiguration() {
  if (Configuration) Configuration->SaveToFile(ProgramFolder + "configuration.xml");
}

void OpenDatabase() {
  ConnectDatabase(ProgramFolder);
}

bool ServerStartup() {
  try {
    InitializeSystem();
    LoadConfiguration();
    OpenDatabase();
    // The embedded engine puts in its own SIGTERM and SIGINT handlers, which close every
    // attachment at once: a stop would find the database gone before the connections had
    // handed back what they held. Ours come back, and the shut-down closes the engine last.
    InstallStopSignals();
    StartInterface("webadmin");
    const TConfiguration& c = *Configuration;
    if (c.SecureWebAdmin.Enabled) StartInterface("webadmin_ssl");
    if (c.Messenger.Enabled) StartInterface("messenger");
    if (c.SecureMessenger.Enabled) StartInterface("messenger_ssl");
    if (c.Gateway.Enabled) StartInterface("gateway");
    if (c.SecureGateway.Enabled) StartInterface("gateway_ssl");
    return true;
  } catch (const std::exception& e) {
    WriteLog(TLogLevel::llError, e.what());
  } catch (...) {
    WriteLog(TLogLevel::llError, "Unknown error during start-up");
  }
  ServerShutdown();
  return false;
}

void ServerShutdown() {
  try {
    // Stopping the messenger closes its connections; each hands what it still had queued back
    // to the offline store (or to the newer session) through the database writer.
    for (const char* key : InterfaceKeys) StopInterface(key);
    // A start-up that failed before or while loading leaves configuration.xml as it was.
    if (gConfigurationLoaded) SaveConfiguration();
  } catch (...) {
  }
  // What the writer still holds is committed before the database closes.
  StopDataWriter();
  if (!ShutdownDatabaseEngine())
    WriteLog(TLogLevel::llWarn, "The database engine did not close in time; committed data is kept.");
  ReleaseInstanceMutex();
}

// ---- Single instance ----

bool AcquireInstanceMutex() {
  gInstanceFd = LockInstanceFile(InstanceMutexName);
  return gInstanceFd >= 0;
}

void ReleaseInstanceMutex() {
  UnlockInstanceFile(gInstanceFd);
  gInstanceFd = -1;
}

// ---- Signals ----

namespace {
// Written by the signal handler (write is safe there), read by whoever waits for the stop.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  gStopRequested.store(true);
  if (gStopPipe[1] >= 0) {
    const int saved = errno;
    const char one = 1;
    [[maybe_unused]] const ssize_t w = ::write(gStopPipe[1], &one, 1);
    errno = saved;
  }
}
}  // namespace

bool StopRequested() { return gStopRequested.load(); }

int StopRequestFd() { return gStopPipe[0]; }

void WaitForStopRequest() {
  while (!StopRequested()) {
    if (gStopPipe[0] < 0) {
      pause();  // no pipe: the signal interrupts the pause
      continue;
    }
    pollfd p{gStopPipe[0], POLLIN, 0};
    ::poll(&p, 1, -1);
  }
}

void InstallStopSignals() {
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A peer that vanishes must not kill the process on the next write.
  signal(SIGPIPE, SIG_IGN);
}

// ---- systemd unit ----

std::string SystemdUnitPath(const std::string& root) {
  std::string r = root.empty() ? "/" : root;
  if (r.back() != '/') r += '/';
  return r + "etc/systemd/system/VarnoltWinSvc.service";
}

void InstallService(const std::string& root, const std::string& executable) {
  const std::filesystem::path unit = SystemdUnitPath(root);
  std::filesystem::create_directories(unit.parent_path());
  const std::string folder = std::filesystem::path(executable).parent_path().string();
  std::ofstream out(unit, std::ios::trunc);
  out << "[Unit]\n"
         "Description=Varnolt Enterprise Messenger Server\n"
         "After=network.target\n\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" << executable << "\n"
         "WorkingDirectory=" << folder << "\n"
         "KillSignal=SIGTERM\n"
         "TimeoutStopSec=30\n"
         "Restart=on-failure\n\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + unit.string());
}

void UninstallService(const std::string& root) {
  std::error_code ec;
  std::filesystem::remove(SystemdUnitPath(root), ec);
}
