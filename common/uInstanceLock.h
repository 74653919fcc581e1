// The single-instance rule of both programs: an exclusive flock on "<mutex name>.lock" in
// $XDG_RUNTIME_DIR (or /tmp), held for as long as the process keeps the descriptor open.
#pragma once

#include <string>

// The locked descriptor, or -1 when another process holds the lock (or the file cannot be made).
int LockInstanceFile(const std::string& mutexName);
// Releases and closes a descriptor from LockInstanceFile; -1 is ignored.
void UnlockInstanceFile(int fd);
