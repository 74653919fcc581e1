// Size texts, the names a file from the network may take, and finding a free name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/core/uFileTransferHelper.h"

namespace fs = std::filesystem;

namespace {

// Below 1024 the size is shown as whole bytes; from there it is divided by 1024 per unit and shown
// with two decimals. 1048575 / 1024 = 1023.999, which prints as 1024.00 KB because it is still
// below the MB boundary 1048576. 2147483647 is one byte short of 2 GiB and prints as 2.00 GB.
TEST(FormatFileSize, UnitsAndBoundaries) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"},       {1024, "1.00 KB"},
      {1536, "1.50 KB"},       {1048575, "1024.00 KB"},    {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {2147483647, "2.00 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(FormatFileSize(size), text) << size;
}

// Only the part after the last '/' or '\' is kept, so "../../etc/passwd" becomes "passwd". A null
// expectation means no name may be returned: empty, ".", "..", a trailing separator, and control
// characters all refuse. The bidirectional controls are removed rather than refused, unless
// nothing but dots is left.
TEST(SafeBaseName, KeepsOnlyAHarmlessLastPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"/abs/path/x", "x"},
      {"dir/", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {"tab\there", nullptr},
      {"nl\nhere", nullptr},
      {"del\x7fhere", nullptr},
      {".hidden", ".hidden"},
      {"na\xc3\xafve.txt", "na\xc3\xafve.txt"},
      // Direction controls go, so that the name reads as it is stored.
      {"invoice\xe2\x80\xaegpj.exe", "invoicegpj.exe"},                            // U+202E
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xadx.txt", "x.txt"},  // U+202A..D
      {"a\xe2\x81\xa6" "b\xe2\x81\xa7" "c\xe2\x81\xa8" "d\xe2\x81\xa9.txt", "abcd.txt"},  // U+2066..9
      {"\xe2\x80\x8ex\xe2\x80\x8f.\xd8\x9ctxt", "x.txt"},                       // U+200E, U+200F, U+061C
      {"\xe2\x80\xae", nullptr},
      {".\xe2\x80\xae.", nullptr},
      // Their neighbours stay: U+200D (joiner), U+202F (narrow space), U+2065, U+206A.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const auto& [in, out] : cases) {
    const auto got = SafeBaseName(in);
    // A null expected text means the call must return an empty optional.
    if (out)
      EXPECT_EQ(got, std::optional<std::string>(out)) << in;
    else
      EXPECT_FALSE(got) << in;
  }
  // The length limit lies exactly between 255 bytes, accepted, and 256, refused.
  EXPECT_FALSE(SafeBaseName(std::string(256, 'a')));
  EXPECT_TRUE(SafeBaseName(std::string(255, 'a')));
}

// Only plain decimal digits from 0 to 2147483647 are accepted. Signs, spaces, fractions, trailing
// letters, the empty text and 2147483648, one past the top, give no value.
TEST(ParseOfferedSize, WholeNumbersBelowTwoGiB) {
  EXPECT_EQ(ParseOfferedSize("0"), 0);
  EXPECT_EQ(ParseOfferedSize("2147483647"), 2147483647);
  for (const char* bad : {"2147483648", "-1", "", "12a", " 5", "+5", "99999999999", "1.5"})
    EXPECT_FALSE(ParseOfferedSize(bad)) << bad;
}

// The user name becomes a sub-folder only when the flag is set and the name holds no path part;
// ".." and "a/b" fall back to the base folder unchanged. "/f/" + "anna" gives "/f/anna" with no
// doubled slash.
TEST(ReceiveFolder, SubFolderOnlyForASafeUserName) {
  EXPECT_EQ(ReceiveFolder("/f/", true, "anna"), "/f/anna");
  EXPECT_EQ(ReceiveFolder("/f/", false, "anna"), "/f/");
  EXPECT_EQ(ReceiveFolder("/f/", true, ".."), "/f/");
  EXPECT_EQ(ReceiveFolder("/f/", true, "a/b"), "/f/");
}

class FreeName : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs out of each other's folders; TearDown deletes the
    // whole folder.
    dir_ = fs::temp_directory_path() / ("vyk-freename-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(FreeName, NeverReplacesAFile) {
  Put("a.tar.gz", "first");
  Put("a.tar (1).gz", "second");
  Put(".tmp1", "third");
  // "a.tar.gz" and "a.tar (1).gz" are taken, so the counter goes before the last extension only
  // and rises to the first free value: "a.tar (2).gz". The temp file is moved there, so it no
  // longer exists under its old name.
  EXPECT_EQ(MoveToFreeName((dir_ / ".tmp1").string(), dir_.string(), "a.tar.gz"), "a.tar (2).gz");
  EXPECT_EQ(Get("a.tar.gz"), "first");
  EXPECT_EQ(Get("a.tar (1).gz"), "second");
  EXPECT_EQ(Get("a.tar (2).gz"), "third");
  EXPECT_FALSE(fs::exists(dir_ / ".tmp1"));
  Put(".tmp2", "fourth");
  // A folder given with a trailing slash still works, and a name that is free is used as it is,
  // with no counter.
  EXPECT_EQ(MoveToFreeName((dir_ / ".tmp2").string(), dir_.string() + "/", ".profile"), ".profile");
  // A missing source file throws instead of returning a name.
  EXPECT_THROW(MoveToFreeName((dir_ / "missing").string(), dir_.string(), "x"), std::runtime_error);
}

}  // namespace
