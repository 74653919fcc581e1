/*
 * Checks the shared helper conversions: status words and numbers, zero padding, stamp and SQL date
 * texts, the TDateTime day count, session ids, GUID texts, Base64 and Boolean flags.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/uHelper.h"

namespace {

// Status words must match in upper case; lower case or unknown text gives 0, and a number with no
// word gives ''. StatusDisplayName likewise wants the upper-case word.
TEST(Status, WordsAndNames) {
  EXPECT_EQ(StatusFromText("AVAILABLE"), 1);
  EXPECT_EQ(StatusFromText("AWAY"), 3);
  EXPECT_EQ(StatusFromText("available"), 0) << "words are case-sensitive";
  EXPECT_EQ(StatusFromText("nonsense"), 0);
  EXPECT_EQ(StatusToText(2), "BUSY");
  EXPECT_EQ(StatusToText(7), "");
  EXPECT_EQ(StatusToText(-1), "");
  EXPECT_EQ(StatusDisplayName("OFFLINE"), "Offline");
  EXPECT_EQ(StatusDisplayName("Busy"), "");
}

TEST(TwoDigit, Table) {
  const std::pair<int, const char*> cases[] = {{0, "00"}, {5, "05"}, {10, "10"}, {12, "12"}, {123, "123"}, {2008, "2008"}};
  // Numbers below 10 get one leading zero, and wider numbers are never cut.
  for (auto [n, s] : cases) EXPECT_EQ(TwoDigitText(n), s);
}

// Stamps hold whole seconds, so a round trip must repeat the text, stay within one second and lose
// the milliseconds. TDateTime counts days, so the day difference times 86400 is in seconds.
TEST(Timestamp, FormatAndRoundTripToTheSecond) {
  EXPECT_EQ(DateTimeToStampText(EncodeDateTime(2008, 1, 31, 9, 5, 7)), "20080131 09:05:07");
  EXPECT_EQ(DateTimeToStampText(EncodeDateTime(2024, 2, 29, 0, 0, 9)), "20240229 00:00:09");
  const TDateTime values[] = {EncodeDateTime(1999, 12, 31, 23, 59, 59, 999), EncodeDateTime(2026, 12, 12, 14, 1, 56, 400),
                              EncodeDateTime(1900, 3, 1), Now()};
  for (TDateTime v : values) {
    const std::string s = DateTimeToStampText(v);
    const TDateTime back = StampTextToDateTime(s);
    EXPECT_EQ(DateTimeToStampText(back), s);
    EXPECT_LT(std::abs(back - v) * 86400.0, 1.0) << s;
    EXPECT_EQ(DecodeDateTime(back).Millisecond, 0);
  }
}

// Only 'yyyymmdd hh:nn:ss' naming a real date and time is accepted. Hyphens, a missing time, 30
// February, month 13, hour 24, minute 60 and a negative second each throw.
TEST(Timestamp, MalformedTextRaises) {
  const char* bad[] = {"2008-01-31 09:05:07", "20080131", "", "2008013x 09:05:07", "20080230 10:00:00",
                       "20081301 10:00:00", "20080131 24:00:00", "20080131 09:60:00", "20080131 09:05:-1"};
  for (const char* s : bad) EXPECT_THROW(StampTextToDateTime(s), EConvertError) << s;
}

TEST(Timestamp, SqlForm) {
  EXPECT_EQ(FormatSQLDateTime(EncodeDateTime(2008, 3, 1, 7, 8, 9)), "2008-03-01 07:08:09");
}

TEST(DateTime, DelphiEpoch) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  // Day 0 is EncodeDateTime(1899, 12, 30) and the time is the day's fraction: (1900, 1, 1) is two
  // days later, and noon adds 0.5, giving 2.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
  const auto p = DecodeDateTime(EncodeDateTime(2000, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(p.Year, 2000);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Second, 59);
  EXPECT_EQ(p.Millisecond, 999);
}

// Ids run from 100000000 to 999999999, so a leading zero is invalid. 20000 draws must give over
// 19990 distinct ids, a loose check against repeats.
TEST(SessionId, AlwaysNineDigitsInRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = NewSessionId();
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_TRUE(IsValidSessionId(id)) << id;
    const long v = std::stol(id);
    ASSERT_GE(v, 100000000);
    ASSERT_LE(v, 999999999);
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 19990u);
  EXPECT_FALSE(IsValidSessionId("12345678"));
  EXPECT_FALSE(IsValidSessionId("012345678"));
  EXPECT_FALSE(IsValidSessionId("12345678a"));
}

TEST(Guid, RegistryForm) {
  const std::string g = NewGUIDString();
  // GUID texts are braced 8-4-4-4-12 groups: 38 characters with hyphens at 9, 14, 19 and 24 and no
  // lower-case letter. Two calls must differ.
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), '{');
  EXPECT_EQ(g.back(), '}');
  for (int pos : {9, 14, 19, 24}) EXPECT_EQ(g[pos], '-');
  for (char c : g) EXPECT_FALSE(c >= 'a' && c <= 'z');
  EXPECT_NE(g, NewGUIDString());
}

TEST(Base64, RoundTripAndErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"qorvu", "cW9ydnU="}};
  // The standard alphabet with '=' padding. Decoding skips CR LF but throws EConvertError on a
  // foreign character such as '!'.
  for (const auto& [plain, enc] : cases) {
    EXPECT_EQ(EncodeBase64(plain), enc);
    EXPECT_EQ(DecodeBase64(enc), plain);
  }
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy"), "foobar");
  EXPECT_THROW(DecodeBase64("Zm9v!"), EConvertError);
}

TEST(Sql, Flags) {
  EXPECT_EQ(BoolToFlag(true), "T");
  EXPECT_EQ(BoolToFlag(false), "F");
}

}  // namespace
