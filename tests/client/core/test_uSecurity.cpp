// The password codec library as the client loads it: authenticated encryption under the
// user's own key, XML-safe text, and nothing readable when the key or the text is not right.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "client/core/uSecurity.h"
#include "server_fixture.h"

namespace fs = std::filesystem;

namespace {

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vyksec-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    ASSERT_TRUE(LoadSecurityLibrary(VYK_CLIENT_RUN_DIR));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string KeyFile() const { return (dir_ / "Varnolt Enterprise Client/security.key").string(); }

  fs::path dir_;
};

TEST_F(SecurityTest, EncodesToXmlSafeTextThatDecodesBack) {
  EXPECT_EQ(SecurityEncode(""), "");
  EXPECT_EQ(SecurityDecode(""), "");
  EXPECT_FALSE(fs::exists(KeyFile()));  // nothing to keep, no key made
  for (const std::string plain : {std::string("a"), std::string("p\xC3\xA4ss <&>\"'"), std::string(1000, 'x')}) {
    const std::string code = SecurityEncode(plain);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=:vyk"),
              std::string::npos);
    if (plain.size() > 3) EXPECT_EQ(code.find(plain), std::string::npos);
    EXPECT_EQ(SecurityDecode(code), plain);
  }
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "Varnolt Enterprise Client").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(SecurityTest, WhatDoesNotDecodeReadsAsEmpty) {
  const std::string code = SecurityEncode("secret");
  std::string tampered = code;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& text : {tampered, code.substr(0, code.size() - 4), std::string("secret"),
                                  std::string("vyk1:"), std::string("vyk1:!!!!"), std::string("vyk1:AAAA")})
    EXPECT_EQ(SecurityDecode(text), "") << text;

  // A key that others can read is not used; the next Encode makes a new one, and what the
  // old key encoded no longer decodes.
  fs::permissions(KeyFile(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(SecurityDecode(code), "");
  const std::string fresh = SecurityEncode("other");
  EXPECT_EQ(SecurityDecode(fresh), "other");
  EXPECT_EQ(SecurityDecode(code), "");

  // Another machine: no key at all.
  fs::remove(KeyFile());
  EXPECT_EQ(SecurityDecode(fresh), "");
}

}  // namespace
