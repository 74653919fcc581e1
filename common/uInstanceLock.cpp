#include "common/uInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

std::string InstanceLockPath(const std::string& mutexName) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return std::string(dir) + "/" + mutexName + ".lock";
  return "/tmp/" + mutexName + "." + std::to_string(getuid()) + ".lock";
}

int LockInstanceFile(const std::string& mutexName) {
  const std::string path = InstanceLockPath(mutexName);
  // Never through a link another user may have planted in the shared folder.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void UnlockInstanceFile(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}
