#include "common/uInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

int LockInstanceFile(const std::string& mutexName) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + mutexName + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
