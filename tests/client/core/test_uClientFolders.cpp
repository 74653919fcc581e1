#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/uClientFolders.h"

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

}  // namespace
