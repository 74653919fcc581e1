/*
 * Checks two client constants: the decoded voice wave format must be a 100-byte record with the
 * expected header fields and zeros from byte 50 on, and message templates must fill their
 * placeholder with a name or a count.
 */
#include <gtest/gtest.h>

#include "client/core/uConstants.h"

namespace {

TEST(ClientConstants, VoiceWaveFormatDecodesToTheGsmRecord) {
  const std::vector<uint8_t> b = DecodeVoiceWaveFormat();
  ASSERT_EQ(b.size(), 100u);
  // Fields are read little-endian, so u32(4) combines bytes 4 and 5 as the low half with bytes 6
  // and 7 as the high half.
  auto u16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  EXPECT_EQ(u16(0), 49);     // GSM 6.10
  EXPECT_EQ(u16(2), 1);      // channels
  EXPECT_EQ(u32(4), 8000u);  // samples per second
  EXPECT_EQ(u32(8), 1625u);  // average bytes per second
  EXPECT_EQ(u16(12), 65);    // block alignment
  EXPECT_EQ(u16(14), 0);     // bits per sample
  EXPECT_EQ(u16(16), 2);     // extra size
  EXPECT_EQ(u16(18), 320);   // samples per block
  for (size_t i = 50; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(ClientConstants, TextsWithPlaceholders) {
  EXPECT_EQ(FormatMessageText(msgScreenshotSent, std::string("bob")), "Screenshot succesfully sent to bob.");
  EXPECT_EQ(FormatMessageText(msgContactsFound, 3), "Found 3 contact(s).");
  EXPECT_EQ(FormatMessageText(msgReminderCount, 0), "0 reminder(s).");
  // A placeholder-like argument such as "50%d" is copied into the text as it is, not formatted a
  // second time.
  EXPECT_EQ(FormatMessageText(msgPeerConnectionFailed, std::string("50%d")), "Connection can not be established with 50%d.");
}

}  // namespace
