// The one set of field readers: Booleans, integers, trimming and lower-casing, and how a
// missing or malformed field fails.
#include <gtest/gtest.h>

#include <optional>

#include "common/uFields.h"

namespace {

// The rows pin TextToBoolean's rule: after blanks at both ends are trimmed, true or false in any
// letter case, or a signed decimal number with optional fraction and exponent, where zero is false
// and any other number true, even 1e999. Yes, T, inf, nan, doubled signs, trailing junk and inner
// blanks are malformed.
TEST(Fields, BooleanRule) {
  const struct {
    const char* text;
    std::optional<bool> value;  // nothing: malformed
  } cases[] = {
      {"True", true},   {"TRUE", true},    {"true", true},   {"tRuE", true},    {"False", false},
      {"FALSE", false}, {"false", false},  {"0", false},     {"1", true},       {"1.5", true},
      {"-2", true},     {"+3", true},      {"0.0", false},   {"-0", false},     {".5", true},
      {"1e3", true},    {"1e999", true},   {" true ", true}, {"\t0\r\n", false}, {"", std::nullopt},
      {" ", std::nullopt}, {"yes", std::nullopt}, {"no", std::nullopt}, {"T", std::nullopt},
      {"truex", std::nullopt}, {"1.5x", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"--1", std::nullopt}, {"+-1", std::nullopt}, {"1 0", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make empty and blank inputs visible in the failure output.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(TextToBoolean(c.text), *c.value);
    } else {
      // A refused text must throw EMalformedField whose message holds the fixed phrase; a call
      // that returns normally counts as wrongly accepted.
      try {
        TextToBoolean(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const EMalformedField& e) {
        EXPECT_NE(std::string(e.what()).find("is not a valid boolean value"), std::string::npos) << e.what();
      }
    }
  }
}

// Integers follow a stricter rule than Booleans: one optional sign, decimal digits only, blanks
// trimmed at both ends, and a value within the signed 32-bit range, so fractions, hex, a bare sign
// and any overflow are malformed.
TEST(Fields, IntegerRule) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {" 42 ", 42},
      {"\t-1\r\n", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},  // one past the top
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"4 2", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(TextToInteger(c.text), *c.value);
    } else {
      try {
        TextToInteger(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const EMalformedField& e) {
        EXPECT_NE(std::string(e.what()).find("is not a valid integer value"), std::string::npos) << e.what();
      }
    }
  }
}

// TrimText removes space, tab, CR and LF at both ends and keeps inner blanks, so an all-blank text
// becomes empty.
TEST(Fields, TrimAndLowerCase) {
  EXPECT_EQ(TrimText(" \t\r\nab c \r\n\t "), "ab c");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII blanks are trimmed
  EXPECT_EQ(LowerText("Bob O'NEIL ÄÖ"), "bob o'neil ÄÖ");  // non-ASCII bytes untouched
}

TEST(Fields, ElementReaders) {
  const TXMLMessage m("<r a=\" 5 \" b=\"\" t=\"20240131 09:05:07\" bad=\"2024-01-31 09:05:07\"><c>x</c><e/></r>");
  const auto root = m.Root();
  // Presence and emptiness differ: ReadText gives '' for an absent attribute, while
  // ReadRequiredText accepts the empty b but throws for an absent one.
  EXPECT_EQ(ReadText(root, "missing"), "");
  EXPECT_EQ(ReadRequiredText(root, "b"), "");
  EXPECT_THROW(ReadRequiredText(root, "missing"), EMalformedField);
  // Number readers trim first, so ' 5 ' reads as 5, while an empty or absent attribute is
  // malformed for both ReadInteger and ReadBoolean.
  EXPECT_EQ(ReadTrimmedText(root, "a"), "5");
  EXPECT_EQ(ReadInteger(root, "a"), 5);
  EXPECT_THROW(ReadInteger(root, "b"), EMalformedField);
  EXPECT_THROW(ReadInteger(root, "missing"), EMalformedField);
  EXPECT_THROW(ReadBoolean(root, "missing"), EMalformedField);
  // ReadStamp accepts only the 'yyyymmdd hh:nn:ss' form, and the same instant written with hyphens
  // throws.
  EXPECT_EQ(ReadStamp(root, "t"), EncodeDateTime(2024, 1, 31, 9, 5, 7));
  EXPECT_THROW(ReadStamp(root, "bad"), EMalformedField);
  // The third argument makes the child required: without it an absent child reads as '', and with
  // it the absence throws.
  EXPECT_EQ(ReadChildText(root, "c", true), "x");
  EXPECT_EQ(ReadChildText(root, "e", true), "");  // present but empty is fine
  EXPECT_EQ(ReadChildText(root, "missing"), "");
  EXPECT_THROW(ReadChildText(root, "missing", true), EMalformedField);
  EXPECT_THROW(ReadRequiredChild(root, "missing"), EMalformedField);
}

}  // namespace
