/*
 * Exercises FrameBuffer, which collects appended bytes and hands back delimiter-ended frames
 * through Take, reporting Frame, NeedMore or TooLarge against a length cap. FramesOf feeds a
 * stream in fixed-size pieces and drains every complete frame after each append, so the tests can
 * check that framing does not depend on how the stream is cut. The other cases check the buffered
 * tail, the exact cap boundary, early TooLarge detection through Room, and frames of different
 * delimiters taken from one buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/frame_buffer.h"

using platform::FrameBuffer;

namespace {

// Feeds Stream in pieces of Step bytes and takes every frame as soon as it is complete.
std::vector<std::string> FramesOf(const std::string& stream, size_t step, size_t cap, bool* tooLarge = nullptr) {
  FrameBuffer b;
  std::vector<std::string> out;
  // The last piece is shortened by min so that a step that does not divide the stream never reads
  // past its end.
  for (size_t i = 0; i < stream.size(); i += step) {
    b.Append(stream.data() + i, std::min(step, stream.size() - i));
    std::string f;
    for (;;) {
      const auto r = b.Take('\0', cap, f);
      if (r == FrameBuffer::Result::Frame) {
        out.push_back(f);
        // One append can complete several frames, so Take is repeated until it stops returning
        // Frame.
        continue;
      }
      if (r == FrameBuffer::Result::TooLarge) {
        if (tooLarge) *tooLarge = true;
        // TooLarge ends the feeding at once; frames taken before it are still returned.
        return out;
      }
      break;
    }
  }
  return out;
}

std::string Z(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace

TEST(FrameBuffer, SplitsAnyWayTheStreamArrives) {
  const std::string stream = Z("<ping/>") + Z("") + Z("<status a=\"1\"/>") + Z("x");
  const std::vector<std::string> want = {"<ping/>", "", "<status a=\"1\"/>", "x"};
  for (size_t step : {1u, 2u, 3u, 7u, 8u, 64u}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(FramesOf(stream, step, 100), want);
  }
}

TEST(FrameBuffer, KeepsTheUnfinishedTail) {
  FrameBuffer b;
  std::string f;
  b.Append("ab\0cd", 5);
  EXPECT_TRUE(b.Holds('\0'));
  ASSERT_EQ(b.Take('\0', 100, f), FrameBuffer::Result::Frame);
  EXPECT_EQ(f, "ab");
  EXPECT_FALSE(b.Holds('\0'));
  EXPECT_EQ(b.Take('\0', 100, f), FrameBuffer::Result::NeedMore);
  EXPECT_EQ(b.Size(), 2u);
  EXPECT_FALSE(b.Holds('\0'));
  b.Append("e\0", 2);
  EXPECT_TRUE(b.Holds('\0'));
  EXPECT_FALSE(b.Holds('\n'));
  ASSERT_EQ(b.Take('\0', 100, f), FrameBuffer::Result::Frame);
  EXPECT_EQ(f, "cde");
  EXPECT_TRUE(b.Empty());
}

TEST(FrameBuffer, CapIsTheLongestAcceptedFrame) {
  struct Case {
    size_t length;  // frame length before its NUL
    bool accepted;
  };
  // With a cap of 10, a 10-byte frame plus its NUL is accepted and 11 bytes are rejected: the cap
  // counts only the bytes before the delimiter.
  for (const Case c : {Case{9, true}, Case{10, true}, Case{11, false}, Case{500, false}}) {
    SCOPED_TRACE(c.length);
    bool tooLarge = false;
    const auto frames = FramesOf(Z(std::string(c.length, 'a')), 1, 10, &tooLarge);
    EXPECT_EQ(tooLarge, !c.accepted);
    EXPECT_EQ(frames.size(), c.accepted ? 1u : 0u);
  }
}

TEST(FrameBuffer, TooLargeIsKnownBeforeTheEndArrives) {
  FrameBuffer b;
  std::string f;
  b.Append(std::string(10, 'a').data(), 10);
  // With 10 bytes held and a cap of 10, Room is 10 + 1 - 10 = 1, the slot the NUL may still fill.
  EXPECT_EQ(b.Room(10), 1u);  // one more byte may still be the NUL
  EXPECT_EQ(b.Take('\0', 10, f), FrameBuffer::Result::NeedMore);
  b.Append("a", 1);
  // An eleventh byte with no NUL can only start a frame longer than the cap, so TooLarge comes
  // without waiting for the delimiter.
  EXPECT_EQ(b.Room(10), 0u);
  EXPECT_EQ(b.Take('\0', 10, f), FrameBuffer::Result::TooLarge);
}

TEST(FrameBuffer, LinesAndMessagesShareTheBuffer) {
  FrameBuffer b;
  std::string f;
  const std::string data = std::string("<rds sessionid=\"1\"/>") + '\0' + "OK\r\nrest";
  b.Append(data.data(), data.size());
  // Scanning for LF first must not hide the NUL frame, and the other way round.
  EXPECT_EQ(b.Take('\n', 100, f), FrameBuffer::Result::Frame);
  // The LF frame runs over the NUL and stops before the LF, keeping the CR: neither delimiter is
  // stripped other than the one asked for.
  EXPECT_EQ(f, std::string("<rds sessionid=\"1\"/>") + '\0' + "OK\r");
  b.Clear();
  b.Append(data.data(), data.size());
  ASSERT_EQ(b.Take('\0', 100, f), FrameBuffer::Result::Frame);
  ASSERT_EQ(b.Take('\n', 100, f), FrameBuffer::Result::Frame);
  EXPECT_EQ(f, "OK\r");
  char raw[8];
  // TakeBytes returns only what is buffered, 4 bytes here, although the target has room for 8.
  EXPECT_EQ(b.TakeBytes(raw, sizeof raw), 4u);
  EXPECT_EQ(std::string(raw, 4), "rest");
}

TEST(FrameBuffer, UnlimitedCap) {
  FrameBuffer b;
  EXPECT_EQ(b.Room(static_cast<size_t>(-1)), static_cast<size_t>(-1));
}
