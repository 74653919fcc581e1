#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/uClientFolders.h"
#include "common/uInstanceLock.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vykcli-folders-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(ClientFolders, PathsAndCreation) {
  TempDir tmp;
  const auto f = MakeClientFolders("/opt/vyk", tmp.path + "/data/", tmp.path + "/Documents");
  EXPECT_EQ(f.AppPath, "/opt/vyk/");
  EXPECT_EQ(f.UserDataPath, tmp.path + "/data/Varnolt Enterprise Client");
  EXPECT_EQ(f.ReceivedFilesPath, tmp.path + "/Documents/My Varnolt Files/");
  EXPECT_EQ(f.PicturesPath, tmp.path + "/Documents/My Varnolt Pictures/");
  ASSERT_TRUE(CreateClientFolders(f));
  EXPECT_TRUE(fs::is_directory(f.UserDataPath));
  EXPECT_TRUE(fs::is_directory(f.ReceivedFilesPath));
  EXPECT_TRUE(fs::is_directory(f.PicturesPath));
  EXPECT_EQ(UserFolder(f, "alice"), f.UserDataPath + "/alice");
  EXPECT_TRUE(fs::is_directory(f.UserDataPath + "/alice"));
  EXPECT_EQ(UserFolder(f, "../alice"), "");
}

TEST(ClientFolders, UserNamesThatMayNameAFolder) {
  for (const char* ok : {"alice", "Bob Smith", "a.b", "...", "ünï"}) EXPECT_TRUE(IsSafeFolderName(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/etc", "a\\b", "a\nb", std::string(256, 'x')})
    EXPECT_FALSE(IsSafeFolderName(bad)) << bad;
}

TEST(ClientFolders, SecondInstanceIsRefusedUntilTheFirstEnds) {
  TempDir tmp;
  setenv("XDG_RUNTIME_DIR", tmp.path.c_str(), 1);
  {
    TSingleInstance first(ClientMutexName);
    ASSERT_TRUE(first.Acquired());
    EXPECT_TRUE(fs::exists(tmp.path + "/Varnolt Enterprise Messenger Client Mutex.lock"));
    TSingleInstance second(ClientMutexName);
    EXPECT_FALSE(second.Acquired());
  }
  TSingleInstance again(ClientMutexName);
  EXPECT_TRUE(again.Acquired());
}

// Without XDG_RUNTIME_DIR the lock lies in /tmp, which every user shares: each user has a file
// of his own there, so a lock file left by one user (mode 0600) never refuses another.
TEST(ClientFolders, LockInSharedTmpIsPerUser) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  unsetenv("XDG_RUNTIME_DIR");
  const std::string name = "vyk-lock-test-" + std::to_string(getpid());
  const std::string path = InstanceLockPath(name);
  EXPECT_EQ(path, "/tmp/" + name + "." + std::to_string(getuid()) + ".lock");
  {
    TSingleInstance first(name);
    ASSERT_TRUE(first.Acquired());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(TSingleInstance(name).Acquired()) << "the same user is still refused";
    // The old shared name, as a lock file another user left behind.
    const std::string shared = "/tmp/" + name + ".lock";
    fs::remove(shared);
    { std::ofstream(shared).put('x'); }
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write);
    if (getuid() == 0) {
      // Another user (nobody) runs the program meanwhile: his own lock is free.
      const pid_t child = fork();
      if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = LockInstanceFile(name);
        const bool ownFile = InstanceLockPath(name) == "/tmp/" + name + ".65534.lock";
        if (fd >= 0) fs::remove(InstanceLockPath(name));
        _exit(fd >= 0 && ownFile ? 0 : 1);
      }
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "another user was refused";
    }
    fs::remove(shared);
  }
  fs::remove(path);
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
