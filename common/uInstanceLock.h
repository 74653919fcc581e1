// The single-instance rule of both programs: an exclusive flock on "<mutex name>.lock" in
// $XDG_RUNTIME_DIR, held for as long as the process keeps the descriptor open. Without that
// folder the file is "/tmp/<mutex name>.<uid>.lock": /tmp is shared by every user, and one
// user's lock file must not refuse another user's program. Should another user have made that
// file first, the lock lies in the user's own cache folder instead.
#pragma once

#include <string>

// Where the lock of MutexName lies for this process.
std::string InstanceLockPath(const std::string& mutexName);
// The lock in the user's own folders ($XDG_CACHE_HOME or ~/.cache); empty without either.
std::string InstanceLockFallbackPath(const std::string& mutexName);
// The locked descriptor, or -1 when another process holds the lock (or the file cannot be made).
int LockInstanceFile(const std::string& mutexName);
// Releases and closes a descriptor from LockInstanceFile; -1 is ignored.
void UnlockInstanceFile(int fd);
