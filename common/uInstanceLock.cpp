#include "common/uInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

std::string InstanceLockPath(const std::string& mutexName) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return std::string(dir) + "/" + mutexName + ".lock";
  return "/tmp/" + mutexName + "." + std::to_string(getuid()) + ".lock";
}

std::string InstanceLockFallbackPath(const std::string& mutexName) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::string(cache) + "/" + mutexName + ".lock";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.cache/" + mutexName + ".lock";
  return {};
}

namespace {

enum class TLockResult { Locked, Held, Unusable };

// Unusable: the file cannot be opened, or it belongs to somebody else (who could hold its lock
// and so keep this user's program from ever starting).
TLockResult TryLock(const std::string& path, int& fd) {
  // Never through a link another user may have planted in a shared folder.
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return TLockResult::Unusable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return TLockResult::Unusable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    fd = -1;
    return held ? TLockResult::Held : TLockResult::Unusable;
  }
  return TLockResult::Locked;
}

}  // namespace

int LockInstanceFile(const std::string& mutexName) {
  int fd = -1;
  if (TryLock(InstanceLockPath(mutexName), fd) != TLockResult::Unusable) return fd;
  // /tmp's file was made first by another user: use one in the user's own folders.
  const std::string fallback = InstanceLockFallbackPath(mutexName);
  if (fallback.empty()) return -1;
  mkdir(fallback.substr(0, fallback.rfind('/')).c_str(), 0700);
  TryLock(fallback, fd);
  return fd;
}

void UnlockInstanceFile(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}
