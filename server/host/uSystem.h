// Start-up and shut-down of the server, shared by both hosts, and start/stop by interface name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/base/uHelper.h"
#include "server/base/uListeners.h"

extern bool RunningAsService;

// Sets up the program folder, the log and the three data modules behind the six keys.
void InitializeSystem();
void LoadConfiguration();
void SaveConfiguration();
void OpenDatabase();
bool ServerStartup();
void ServerShutdown();  // never raises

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
// Blocks until SIGTERM or SIGINT has come (at once when one came already): no polling, so an
// idle daemon is never woken.
void WaitForStopRequest();
// Readable once a stop signal has come (for an event loop to watch); -1 before
// InstallStopSignals.
int StopRequestFd();

// systemd unit of the daemon host. Root is "/" normally; tests point it at a temporary root.
std::string SystemdUnitPath(const std::string& root);
void InstallService(const std::string& root, const std::string& executable);
void UninstallService(const std::string& root);
