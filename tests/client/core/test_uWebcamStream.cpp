// The webcam stream's frame packets: the exact bytes, and a reader that takes sizes from the
// peer only within the cap, skips stray kind bytes one by one and reports a cut stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/uWebcamStream.h"

namespace {

// A stream held in memory, read as a connection's ReadExact reads it.
struct TStream {
  std::string Bytes;
  size_t Pos = 0;
  bool ReadExact(void* p, size_t n) {
    if (Bytes.size() - Pos < n) {
      Pos = Bytes.size();
      return false;
    }
    std::memcpy(p, Bytes.data() + Pos, n);
    Pos += n;
    return true;
  }
  TWebcamRead Next(TWebcamFrame& f) {
    return ReadWebcamFrame([this](void* p, size_t n) { return ReadExact(p, n); }, f);
  }
};

std::string Header(unsigned char kind, unsigned char key, uint32_t size) {
  const unsigned char h[9] = {kind, key, 0xAA, 0xBB, 0xCC, static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                              static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  return std::string(reinterpret_cast<const char*>(h), 9);
}

TEST(WebcamStream, HeaderBytes) {
  EXPECT_EQ(WebcamFrameHeader(true, 0x7F0201), std::string("\0\1\0\0\0\1\2\x7F\0", 9));
  EXPECT_EQ(WebcamFrameHeader(false, 5), std::string("\0\0\0\0\0\5\0\0\0", 9));
  EXPECT_EQ(WebcamFrameHeader(false, 0).value_or("").size(), WebcamFrameHeaderSize);
  EXPECT_TRUE(WebcamFrameHeader(true, MaxWebcamFrameSize));
  EXPECT_FALSE(WebcamFrameHeader(true, MaxWebcamFrameSize + int64_t{1}));
  EXPECT_FALSE(WebcamFrameHeader(false, -1));
}

TEST(WebcamStream, FramesReadBackAsWritten) {
  TStream s;
  const std::vector<TWebcamFrame> sent = {{true, std::string(3000, 'k')}, {false, "abc"}, {false, ""}, {true, std::string("\0\1", 2)}};
  for (const auto& f : sent) s.Bytes += *WebcamFrameHeader(f.KeyFrame, static_cast<int64_t>(f.Bytes.size())) + f.Bytes;
  for (const auto& want : sent) {
    TWebcamFrame got;
    ASSERT_EQ(s.Next(got), TWebcamRead::Frame);
    EXPECT_EQ(got.KeyFrame, want.KeyFrame);
    EXPECT_EQ(got.Bytes, want.Bytes);
  }
  TWebcamFrame f;
  EXPECT_EQ(s.Next(f), TWebcamRead::Closed);
}

// What a peer may send instead of a well-formed packet, and what the reader makes of it.
TEST(WebcamStream, HostileStreams) {
  const uint32_t cap = MaxWebcamFrameSize;
  struct Case {
    const char* what;
    std::string stream;
    std::vector<TWebcamRead> reads;
    size_t lastFrameSize = 0;
  };
  using R = TWebcamRead;
  const std::vector<Case> cases = {
      {"negative size", Header(0, 1, 0xFFFFFFFFu) + "xyz", {R::TooLarge}},
      {"most negative size", Header(0, 0, 0x80000000u), {R::TooLarge}},
      {"largest positive size", Header(0, 0, 0x7FFFFFFFu) + "xyz", {R::TooLarge}},
      {"one past the cap", Header(0, 1, cap + 1), {R::TooLarge}},
      {"the cap itself", Header(0, 1, cap) + std::string(cap, 'x'), {R::Frame}, cap},
      {"the cap, cut short", Header(0, 1, cap) + std::string(1000, 'x'), {R::Closed}},
      {"size past the end", Header(0, 0, 10) + "short", {R::Closed}},
      {"header cut", Header(0, 0, 3).substr(0, 6), {R::Closed}},
      {"empty frame", Header(0, 0, 0), {R::Frame, R::Closed}, 0},
      {"stray kind bytes, each skipped", std::string("\x07\xFF", 2) + Header(0, 0, 2) + "ok", {R::Skipped, R::Skipped, R::Frame}, 2},
      // Kind 3 with a whole header: its bytes 01 AA BB CC 02 are kinds too, then the zeros of
      // its size start a packet whose size comes from the next packet's bytes (0x1CCBBAA).
      {"other kind with a whole header", Header(3, 1, 2) + Header(0, 0, 1) + "z",
       {R::Skipped, R::Skipped, R::Skipped, R::Skipped, R::Skipped, R::Skipped, R::TooLarge}},
      {"nothing at all", "", {R::Closed}},
  };
  for (const auto& c : cases) {
    TStream s{c.stream};
    TWebcamFrame f;
    for (size_t i = 0; i < c.reads.size(); ++i) ASSERT_EQ(s.Next(f), c.reads[i]) << c.what << ", read " << i;
    if (c.reads.back() == R::Frame) {
      EXPECT_EQ(f.Bytes.size(), c.lastFrameSize) << c.what;
    }
  }
}

}  // namespace
