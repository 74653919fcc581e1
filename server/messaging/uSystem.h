// Start-up and shut-down of the server, shared by both hosts, and start/stop by interface name.
#pragma once

#include <memory>
#include <string>
#include <vector>

// A data module that owns a plain and a secure listener.
class TListenerModule {
 public:
  virtual ~TListenerModule() = default;
  virtual bool StartServer(bool secure) = 0;
  virtual void StopServer(bool secure) = 0;
};

extern bool RunningAsService;
extern std::string ProgramFolder;  // folder of the program file, with a trailing "/"
extern std::vector<std::string> LocalIPList;

// The six keys, in start-up order.
inline constexpr const char* InterfaceKeys[] = {"webadmin",  "webadmin_ssl", "messenger",
                                                "messenger_ssl", "gateway",  "gateway_ssl"};

// Folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

void InitializeSystem();
void LoadConfiguration();
void SaveConfiguration();
void OpenDatabase();
bool ServerStartup();
void ServerShutdown();  // never raises

// Key is compared exactly; an unknown key, or one whose module is not there, starts nothing.
bool StartInterface(const std::string& key);
void StopInterface(const std::string& key);

// Installs the modules behind the keys; InitializeSystem calls it for the built-in ones.
void SetInterfaceModule(const std::string& key, TListenerModule* module, bool secure);

// ---- Single-instance lock ----
// flock on a file named after the mutex, in $XDG_RUNTIME_DIR or /tmp. Returns false when
// another process holds it.
inline constexpr const char* InstanceMutexName = "Varnolt Enterprise Messenger Server Mutex";
bool AcquireInstanceMutex();
void ReleaseInstanceMutex();

// ---- Host ----
// Set by SIGTERM/SIGINT: the remote close without confirmation.
bool StopRequested();
void InstallStopSignals();

// systemd unit of the daemon host. Root is "/" normally; tests point it at a temporary root.
std::string SystemdUnitPath(const std::string& root);
void InstallService(const std::string& root, const std::string& executable);
void UninstallService(const std::string& root);
