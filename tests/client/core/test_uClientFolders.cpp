#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/uClientFolders.h"
#include "client/core/uOptionsXML.h"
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

// An administrator's preset in a program folder the user cannot write is read; the user's own
// changes go to the data folder and win over the preset from then on.
TEST(ClientFolders, ReadOnlyProgramFolderKeepsItsPresetAndTheUserWritesToTheDataFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path + "/app");
  const auto f = MakeClientFolders(tmp.path + "/app", tmp.path + "/data", tmp.path + "/docs");
  ASSERT_TRUE(CreateClientFolders(f));
  {
    TOptionsXML preset(f.AppPath, f.ReceivedFilesPath);
    preset.Network.ServerAddress = "chat.example.org";
    preset.Network.ServerPort = 5000;
    preset.Other.LaunchStartup = false;
    preset.SaveSharedConfig(f.AppPath + "Shared.config");
  }
  const std::string own = f.UserDataPath + "/Shared.config";
  // Read-only: the preset, then the user's file.
  EXPECT_EQ(SharedConfigReadPaths(f, false), (std::vector<std::string>{f.AppPath + "Shared.config", own}));
  EXPECT_EQ(SharedConfigPath(f, false), own);
  // Writable: the program folder's file alone, written in place.
  EXPECT_EQ(SharedConfigReadPaths(f, true), (std::vector<std::string>{f.AppPath + "Shared.config"}));
  EXPECT_EQ(SharedConfigPath(f, true), f.AppPath + "Shared.config");

  auto load = [&] {
    TOptionsXML o(f.AppPath, f.ReceivedFilesPath);
    for (const std::string& p : SharedConfigReadPaths(f, false)) o.LoadSharedConfig(p);
    return o;
  };
  TOptionsXML first = load();  // no own file yet: the preset
  EXPECT_EQ(first.Network.ServerAddress, "chat.example.org");
  EXPECT_EQ(first.Network.ServerPort, 5000);
  EXPECT_FALSE(first.Other.LaunchStartup);
  first.Network.ServerPort = 5001;
  first.Login.UserName = "alice";
  first.SaveSharedConfig(SharedConfigPath(f, false));
  const TOptionsXML second = load();
  EXPECT_EQ(second.Network.ServerAddress, "chat.example.org");
  EXPECT_EQ(second.Network.ServerPort, 5001);
  EXPECT_EQ(second.Login.UserName, "alice");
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

// Another local user made this user's /tmp lock file first (and may hold its lock): the program
// must still start, with its lock in the user's own folders, and a second one is still refused.
TEST(ClientFolders, LockFileOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  unsetenv("XDG_RUNTIME_DIR");
  const std::string name = "vyk-lock-foreign-" + std::to_string(getpid());
  const std::string planted = "/tmp/" + name + ".65534.lock";
  TempDir home;
  ASSERT_EQ(chown(home.path.c_str(), 65534, 65534), 0);
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write, fs::perms::all}) {
    fs::remove(planted);
    { std::ofstream(planted).put('x'); }
    fs::permissions(planted, mode);
    const int held = open(planted.c_str(), O_RDWR);  // the other user holds it, too
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const pid_t child = fork();
    if (child == 0) {
      setenv("HOME", home.path.c_str(), 1);
      unsetenv("XDG_CACHE_HOME");
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      const int fd = LockInstanceFile(name);
      if (fd < 0) _exit(1);
      if (!fs::exists(home.path + "/.cache/" + name + ".lock")) _exit(2);
      _exit(LockInstanceFile(name) < 0 ? 0 : 4);  // a second instance of his is refused
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(held);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << int(mode);
  }
  fs::remove(planted);
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
