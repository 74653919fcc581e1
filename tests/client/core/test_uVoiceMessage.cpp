/*
 * Checks the capped voice message. TVoiceRecording gathers encoder output as whole 65-byte blocks,
 * 1625 bytes a second, up to MaxVoiceMessageBytes. EncodeVoiceMessage turns a recording into text.
 * ReadVoiceMessage checks received text and returns its data together with a TVoiceMessageCheck
 * verdict.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/core/uVoiceMessage.h"
#include "common/uHelper.h"

namespace {

// The same n always gives the same bytes, and a shorter result is a prefix of a longer one, so a
// cut message can be compared with Bytes of its kept length.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 256);
  return s;
}

TEST(VoiceMessage, RecordingStopsAtThirtySeconds) {
  TVoiceRecording recording;
  int accepted = 0;
  // The encoder's output a second at a time; the 30th second fills it, the 31st is dropped.
  for (int second = 1; second <= 31; ++second)
    if (recording.Append(Bytes(1625))) ++accepted;
  // Append returns false once the recording is full, even on the call that fills it. The 30th
  // second is stored (30 × 1625 = 48750), but it is not counted.
  EXPECT_EQ(accepted, 29);
  EXPECT_TRUE(recording.Full());
  EXPECT_EQ(recording.Data().size(), MaxVoiceMessageBytes);
  EXPECT_EQ(MaxVoiceMessageBytes, 48750u);
  EXPECT_EQ(recording.Seconds(), 30u);
  // Pieces that overrun the limit keep exactly 30 seconds too.
  recording.Clear();
  // After 48 pieces of 1000 bytes, the 49th would reach 49000, so only its first 750 bytes are
  // kept.
  while (recording.Append(Bytes(1000))) {
  }
  EXPECT_EQ(recording.Data().size(), MaxVoiceMessageBytes);
}

TEST(VoiceMessage, RecordingStoppedPartWayKeepsItsWholeBlocks) {
  TVoiceRecording recording;
  // 2.5 seconds: 62 whole blocks and half of one, in pieces that do not follow block bounds.
  const std::string audio = Bytes(62 * 65 + 32);
  for (size_t at = 0; at < audio.size(); at += 100)
    EXPECT_TRUE(recording.Append(std::string_view(audio).substr(at, 100)));
  EXPECT_EQ(recording.Blocks(), 62u);
  EXPECT_EQ(recording.Data(), audio.substr(0, 62 * 65));
  // 62 blocks are 4030 bytes, and 4030 / 1625 rounds up to 3.
  EXPECT_EQ(recording.Seconds(), 3u);  // two whole seconds and one begun
  EXPECT_EQ(VoiceSecondSlot(recording.Data(), 0).size(), 1625u);
  // Slot 2 starts at 2 × 1625 = 3250 and runs to the end of the data at 4030, so it holds 780
  // bytes.
  EXPECT_EQ(VoiceSecondSlot(recording.Data(), 2), audio.substr(3250, 780));
  EXPECT_TRUE(VoiceSecondSlot(recording.Data(), 3).empty());
  // Recording again starts from nothing; the half block does not carry over.
  recording.Clear();
  EXPECT_TRUE(recording.Data().empty());
  // 33 bytes are less than one block, so nothing is stored, and an empty recording encodes to "".
  recording.Append(Bytes(33));
  EXPECT_TRUE(recording.Data().empty());
  EXPECT_EQ(EncodeVoiceMessage(recording), "");
}

TEST(VoiceMessage, SentRecordingReadsBackWhole) {
  TVoiceRecording recording;
  // 8255 bytes are five whole seconds plus two blocks, so Seconds() reads 6.
  recording.Append(Bytes(5 * 1625 + 130));
  const TReceivedVoiceMessage received = ReadVoiceMessage(EncodeVoiceMessage(recording));
  EXPECT_EQ(received.Check, TVoiceMessageCheck::Ok);
  EXPECT_EQ(received.Data, recording.Data());
  EXPECT_EQ(received.Seconds(), 6u);
  EXPECT_EQ(VoiceLengthText(0, received.Seconds()), "0/6 second(s)");
}

TEST(VoiceMessage, ReceivedMessageSizeRules) {
  // The step is 78 because each inserted CRLF adds two characters to the 76 already passed.
  auto wrapped = [](std::string text) {  // Base64 in 76-character lines
    for (size_t at = 76; at < text.size(); at += 78) text.insert(at, "\r\n");
    return text;
  };
  // 3 × 1625 + 100 bytes are cut to 76 whole blocks (4940). One byte over the cap is refused
  // outright rather than cut.
  struct {
    const char* name;
    std::string text;
    TVoiceMessageCheck check;
    size_t bytes;
  } const cases[] = {
      {"three seconds and a bit", EncodeBase64(Bytes(3 * 1625 + 100)), TVoiceMessageCheck::Ok, 3 * 1625 + 65},
      {"exactly thirty seconds", EncodeBase64(Bytes(48750)), TVoiceMessageCheck::Ok, 48750},
      {"thirty seconds in lines", wrapped(EncodeBase64(Bytes(48750))), TVoiceMessageCheck::Ok, 48750},
      {"one byte more", EncodeBase64(Bytes(48751)), TVoiceMessageCheck::TooLong, 0},
      {"far too long", std::string(1 << 20, 'A'), TVoiceMessageCheck::TooLong, 0},
      {"one block", EncodeBase64(Bytes(65)), TVoiceMessageCheck::Ok, 65},
      {"less than a block", EncodeBase64(Bytes(64)), TVoiceMessageCheck::Empty, 0},
      {"empty", "", TVoiceMessageCheck::Empty, 0},
      {"not Base64", "voice?data!", TVoiceMessageCheck::NotBase64, 0},
      {"Base64 then rubbish", EncodeBase64(Bytes(130)) + "*", TVoiceMessageCheck::NotBase64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TReceivedVoiceMessage m = ReadVoiceMessage(c.text);
    EXPECT_EQ(m.Check, c.check);
    EXPECT_EQ(m.Data.size(), c.bytes);
    // The kept data must be the leading bytes of what was sent.
    EXPECT_EQ(m.Data, Bytes(c.bytes));
  }
}

}  // namespace
