/*
 * Exercises the password-protected archive wrapper: round trips of text, binary and empty entries,
 * refusal of wrong passwords and damaged files, replacing writes that a second opener sees at
 * once, refusal of names that are not plain relative paths, reads running during writes, the pack
 * tool, and the container built into the run folder. Each fixture test gets a fresh folder of its
 * own, created in SetUp and removed in TearDown, with file_ as the archive path inside it. libzip
 * is also opened directly so that the stored encryption is checked apart from the wrapper.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/container/container.h"

using platform::container::Container;
using platform::container::ContainerError;
namespace fs = std::filesystem;

namespace {

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // folder, and remove_all clears what an aborted earlier run left behind.
    dir_ = fs::path(::testing::TempDir()) / ("vyk_container_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "htdocs.var").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(ContainerTest, RoundTripEncryptedWithPassword) {
  std::string binary;
  // 70000 bytes of varied values, zero among them, so the entry is binary and larger than 64 KiB.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) & 0xff);
  const std::string page = "<html><%= 'SECRET-MARKER-1234' %></html>\r\n";
  {
    auto c = Container::Create(file_, "8619");
    c->WriteAll({{"webroot/login.vsp", page}, {"webroot/img/logo.bin", binary}, {"webroot/empty.txt", ""}});
  }
  ASSERT_TRUE(fs::exists(file_));
  // The plain-text marker must not appear anywhere in the raw archive bytes.
  EXPECT_EQ(Slurp(file_).find("SECRET-MARKER"), std::string::npos) << "entries are not stored in the clear";

  // Every entry is AES-256 encrypted, as libzip reports it.
  int err = 0;
  // zip_discard closes the archive without writing anything back to it.
  zip_t* raw = zip_open(file_.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(zip_get_num_entries(raw, 0), 3);
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(raw, i, 0, &st), 0);
    EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256) << st.name;
  }
  zip_discard(raw);

  auto c = Container::Open(file_, "8619");
  EXPECT_EQ(c->Read("webroot/login.vsp"), page);
  // Backslash separators name the same entry as forward slashes.
  EXPECT_EQ(c->Read("webroot\\img\\logo.bin"), binary);
  EXPECT_EQ(c->Read("webroot/empty.txt"), "");
  EXPECT_TRUE(c->Exists("WEBROOT/LOGIN.VSP")) << "names are found without regard to case";
  EXPECT_FALSE(c->Exists("webroot/img")) << "folders are not files";
  EXPECT_FALSE(c->Exists("webroot/missing.vsp"));
  EXPECT_FALSE(c->TryRead("webroot/missing.vsp"));
  EXPECT_THROW(c->Read("webroot/missing.vsp"), ContainerError);
  // The second argument caps the read: the 70000-byte entry is over 1000, so the read throws.
  EXPECT_THROW(c->Read("webroot/img/logo.bin", 1000), ContainerError) << "reads are capped";
}

TEST_F(ContainerTest, WrongPasswordAndDamagedFilesFail) {
  Container::Create(file_, "8619")->Write("webroot/login.vsp", "page");
  EXPECT_THROW(Container::Open(file_, "8618"), ContainerError);
  EXPECT_THROW(Container::Open(file_, ""), ContainerError);
  EXPECT_THROW(Container::Open(file_ + ".missing", "8619"), ContainerError);
  const std::string junk = (dir_ / "junk.var").string();
  std::ofstream(junk) << "this is not an archive";
  EXPECT_THROW(Container::Open(junk, "8619"), ContainerError);
  // The failed attempts above left the original archive intact.
  EXPECT_NO_THROW(Container::Open(file_, "8619"));
}

TEST_F(ContainerTest, WriteCreatesOrReplacesAndCommitsAtOnce) {
  Container::Create(file_, "pw")->Write("webroot/login.vsp", "v1");
  auto c = Container::Open(file_, "pw");
  // The third write uses other letter case and separators than the first export write, yet
  // replaces that entry.
  c->Write("webroot\\export\\export.xml", "<export/>");
  c->Write("webroot/login.vsp", "v2");
  c->Write("WEBROOT/Export/Export.XML", "<export n=\"2\"/>");
  EXPECT_EQ(c->Read("webroot/export/export.xml"), "<export n=\"2\"/>");

  // A second opener sees every write without the first one closing.
  auto other = Container::Open(file_, "pw");
  EXPECT_EQ(other->Read("webroot/export/export.xml"), "<export n=\"2\"/>");
  EXPECT_EQ(other->Read("webroot/login.vsp"), "v2");
  EXPECT_EQ(other->List().size(), 2u) << "a replaced file stays one entry";
}

TEST_F(ContainerTest, NamesThatAreNotPlainPathsAreRefused) {
  auto c = Container::Create(file_, "pw");
  c->Write("webroot/a.txt", "a");
  // The names are empty, absolute, with dot or empty segments, with a trailing slash, parent steps
  // written with backslashes, and a control character.
  const char* bad[] = {"", "/webroot/a.txt", "webroot/../a.txt", "webroot/./a.txt", "webroot//a.txt",
                       "webroot/", "..", "webroot\\..\\a.txt", "webroot/a\nb"};
  for (const char* name : bad) {
    EXPECT_FALSE(Container::NormalizePath(name)) << name;
    EXPECT_FALSE(c->Exists(name)) << name;
    EXPECT_THROW(c->Write(name, "x"), ContainerError) << name;
  }
  EXPECT_EQ(Container::NormalizePath("webroot\\export\\export.xml"), "webroot/export/export.xml");
  EXPECT_EQ(c->List(), std::vector<std::string>{"webroot/a.txt"}) << "a refused write leaves nothing behind";
}

TEST_F(ContainerTest, ConcurrentReadsAndWrites) {
  Container::Create(file_, "pw")->WriteAll({{"webroot/a.txt", std::string(5000, 'a')}, {"webroot/b.txt", "b"}});
  auto c = Container::Open(file_, "pw");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  // Four readers loop while the main thread rewrites b.txt with lengths 1 to 20; a reader counts a
  // failure if a.txt changes or b.txt comes back empty or holding anything but 'b'.
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        if (c->Read("webroot/a.txt") != std::string(5000, 'a')) ++bad;
        const std::string b = c->Read("webroot/b.txt");
        if (b.empty() || b.find_first_not_of('b') != std::string::npos) ++bad;
      }
    });
  }
  for (int i = 1; i <= 20; ++i) c->Write("webroot/b.txt", std::string(i, 'b'));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // A fresh opener sees the last of the 20 writes.
  EXPECT_EQ(Container::Open(file_, "pw")->Read("webroot/b.txt"), std::string(20, 'b'));
}

TEST_F(ContainerTest, PackToolPacksAFolder) {
  const fs::path src = dir_ / "htdocs";
  fs::create_directories(src / "webroot" / "css");
  fs::create_directories(src / "webroot" / ".git");
  std::ofstream(src / "webroot" / "login.vsp") << "<%= 1 %>";
  std::ofstream(src / "webroot" / "css" / "site.css") << "body{}";
  std::ofstream(src / "webroot" / ".hidden") << "x";
  std::ofstream(src / "webroot" / ".git" / "config") << "x";
  std::ofstream(src / "webroot" / "login.vsp~") << "x";
  const std::string out = (dir_ / "packed.var").string();
  // The paths are quoted for the shell, and the tool's output is discarded.
  const std::string command = std::string(VYK_PACK_TOOL) + " '" + src.string() + "' '" + out + "' 8619 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto c = Container::Open(out, "8619");
  // Hidden files, dot folders and names ending in '~' are left out of the packed archive.
  EXPECT_EQ(c->List(), (std::vector<std::string>{"webroot/css/site.css", "webroot/login.vsp"}));
  EXPECT_EQ(c->Read("webroot/css/site.css"), "body{}");
  EXPECT_FALSE(fs::exists(out + ".tmp"));
  // A source folder that does not exist must end the tool with a non-zero status.
  EXPECT_NE(std::system((std::string(VYK_PACK_TOOL) + " /nonexistent '" + out + "' 8619 2>/dev/null").c_str()), 0);
}

TEST(BuiltHtdocs, ProgramFolderContainerHoldsTheSite) {
  auto c = Container::Open(std::string(VYK_RUN_DIR) + "/htdocs.var", "8619");
  EXPECT_TRUE(c->Exists("webroot/login.vsp"));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(VYK_HTDOCS_SOURCE)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(VYK_HTDOCS_SOURCE).generic_string();
    // The same skip rules the pack tool applies: a path segment starting with a dot, or a name
    // ending in '~'.
    if (name.find("/.") != std::string::npos || name.back() == '~') continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    EXPECT_EQ(c->Read(name), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())) << name;
  }
  // An equal count shows the container holds no entries beyond the source files.
  EXPECT_EQ(c->List().size(), files);
}

}  // namespace
