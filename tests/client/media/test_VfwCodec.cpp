// The webcam codec: frame buffer sizes, a round trip of a moving picture within a stated
// quality, and a decompressor that skips what does not decode instead of failing the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/media/VfwCodec.h"
#include "client/media/uFrameSource.h"
#include "video_quality.h"

namespace {

// Every decoded frame of the moving pattern at the default settings (best quality, no data
// rate target) stays at or above this.
constexpr double MinPSNR = 30.0;

std::vector<TCompressedFrame> Compress(const TCompressSettings& settings, int frames, std::vector<TVideoFrame>* sources = nullptr) {
  auto c = TVfwCompressor::StartCompress(settings);
  EXPECT_NE(c, nullptr);
  std::vector<TCompressedFrame> out;
  if (!c) return out;
  TSyntheticFrameSource source(settings.Width, settings.Height, settings.FramesPerSecond);
  TVideoFrame frame;
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(source.TakeFrame(frame));
    TCompressedFrame cf;
    EXPECT_TRUE(c->CompressFrame(frame, cf));
    out.push_back(cf);
    if (sources) sources->push_back(frame);
  }
  return out;
}

TEST(FrameBuffer, RowsArePaddedToFourBytes) {
  struct Case {
    int w, h;
    size_t size;
  };
  for (const Case& c : {Case{320, 240, 230400}, Case{1, 1, 4}, Case{2, 1, 8}, Case{4, 3, 36},
                        Case{321, 2, 1928}, Case{176, 144, 76032}, Case{1920, 1080, 6220800}}) {
    EXPECT_EQ(FrameBufferSize(c.w, c.h), c.size) << c.w << "x" << c.h;
    EXPECT_EQ(TVideoFrame(c.w, c.h).Pixels.size(), c.size) << c.w << "x" << c.h;
  }
}

class CodecRoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

// Two key-frame intervals of motion: the first frame is a key frame, key frames come at least
// every KeyFrameInterval frames, and each decoded frame is the source's size and near it.
TEST_P(CodecRoundTrip, MovingPatternStaysAboveMinPSNR) {
  TCompressSettings settings;
  settings.Width = GetParam().first;
  settings.Height = GetParam().second;
  std::vector<TVideoFrame> sources;
  const auto frames = Compress(settings, 2 * settings.KeyFrameInterval + 5, &sources);
  ASSERT_FALSE(frames.empty());
  ASSERT_NE(sources[0].Pixels, sources[1].Pixels) << "the pattern must move";
  EXPECT_TRUE(frames[0].KeyFrame);

  auto d = TVfwDeCompressor::StartDecompress();
  ASSERT_NE(d, nullptr);
  TVideoFrame decoded;
  double worst = 1e9;
  int sinceKey = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    sinceKey = frames[i].KeyFrame ? 0 : sinceKey + 1;
    EXPECT_LT(sinceKey, settings.KeyFrameInterval) << "frame " << i;
    ASSERT_TRUE(d->DecompressFrame(frames[i].Bytes, frames[i].KeyFrame, decoded)) << "frame " << i;
    ASSERT_EQ(decoded.Width, settings.Width);
    ASSERT_EQ(decoded.Height, settings.Height);
    ASSERT_EQ(decoded.Pixels.size(), FrameBufferSize(settings.Width, settings.Height));
    worst = std::min(worst, FramePSNR(sources[i], decoded));
  }
  RecordProperty("worst_psnr_db", std::to_string(worst));
  std::printf("%dx%d: worst PSNR %.2f dB over %zu frames\n", settings.Width, settings.Height, worst, frames.size());
  EXPECT_GE(worst, MinPSNR);
  EXPECT_EQ(d->FrameCount(), static_cast<int64_t>(frames.size()));
}

// The camera's usual size, a small one, and an odd one that is not whole macro blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, CodecRoundTrip,
                         ::testing::Values(std::pair{320, 240}, std::pair{176, 144}, std::pair{317, 237}));

// Frame by frame: key frames at 0, 1 and 2 and at every multiple of the interval, whatever the
// codec would choose, the frames between them built on those before; a viewer can start at
// any of the first three frames; and every frame comes back near its source.
TEST(DirectCompress, ForcesKeyFramesAndRoundTrips) {
  TCompressSettings settings;
  settings.KeyFrameInterval = 10;
  settings.DirectCompress = true;
  std::vector<TVideoFrame> sources;
  const auto frames = Compress(settings, 35, &sources);
  ASSERT_EQ(frames.size(), 35u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool forced = i < 3 || i % 10 == 0;
    if (forced) EXPECT_TRUE(frames[i].KeyFrame) << "frame " << i;
  }
  size_t others = 0;
  for (const auto& f : frames) others += f.KeyFrame ? 0 : 1;
  EXPECT_GE(others, 20u) << "frames between the key frames are built on those before";

  for (size_t start : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE(start);
    auto d = TVfwDeCompressor::StartDecompress();
    ASSERT_NE(d, nullptr);
    TVideoFrame decoded;
    double worst = 1e9;
    for (size_t i = start; i < frames.size(); ++i) {
      ASSERT_TRUE(d->DecompressFrame(frames[i].Bytes, frames[i].KeyFrame, decoded)) << "frame " << i;
      ASSERT_EQ(decoded.Width, settings.Width);
      ASSERT_EQ(decoded.Height, settings.Height);
      worst = std::min(worst, FramePSNR(sources[i], decoded));
    }
    EXPECT_GE(worst, MinPSNR);
  }

  // As a sequence the same frames get key frames at 0, 10, 20 and 30 only.
  settings.DirectCompress = false;
  const auto sequence = Compress(settings, 35);
  ASSERT_EQ(sequence.size(), 35u);
  for (size_t i = 0; i < sequence.size(); ++i) EXPECT_EQ(sequence[i].KeyFrame, i % 10 == 0) << "frame " << i;
}

TEST(Compressor, RefusesSettingsItCannotEncode) {
  auto with = [](auto change) {
    TCompressSettings s;
    change(s);
    return s;
  };
  for (const TCompressSettings& s : {with([](auto& s) { s.Width = 0; }), with([](auto& s) { s.Height = -1; }),
                                     with([](auto& s) { s.Width = MaxWebcamWidth + 1; }),
                                     with([](auto& s) { s.Height = MaxWebcamHeight + 1; }),
                                     with([](auto& s) { s.FramesPerSecond = 0; }),
                                     with([](auto& s) { s.KeyFrameInterval = 0; }),
                                     with([](auto& s) { s.DataRate = -1; })})
    EXPECT_EQ(TVfwCompressor::StartCompress(s), nullptr) << s.Width << "x" << s.Height;

  auto c = TVfwCompressor::StartCompress({});
  ASSERT_NE(c, nullptr);
  TCompressedFrame out;
  EXPECT_FALSE(c->CompressFrame(TVideoFrame(176, 144), out));
  TVideoFrame shortFrame(320, 240);
  shortFrame.Pixels.pop_back();
  EXPECT_FALSE(c->CompressFrame(shortFrame, out));
  EXPECT_TRUE(c->CompressFrame(TVideoFrame(320, 240), out));
  EXPECT_EQ(c->FrameCount(), 1);
}

// A stream of 320 x 240 frames, key frames at 0 and 10.
class Decompressor : public ::testing::Test {
 protected:
  void SetUp() override {
    TCompressSettings s;
    s.KeyFrameInterval = 10;
    frames = Compress(s, 20);
    ASSERT_EQ(frames.size(), 20u);
    ASSERT_TRUE(frames[0].KeyFrame);
    ASSERT_TRUE(frames[10].KeyFrame);
    for (int i = 1; i < 10; ++i) ASSERT_FALSE(frames[i].KeyFrame) << i;
    d = TVfwDeCompressor::StartDecompress();
    ASSERT_NE(d, nullptr);
  }
  bool Decode(int i) { return d->DecompressFrame(frames[i].Bytes, frames[i].KeyFrame, out); }

  std::vector<TCompressedFrame> frames;
  std::unique_ptr<TVfwDeCompressor> d;
  TVideoFrame out;
};

TEST_F(Decompressor, WaitsForAKeyFrameAndStartsAtAnyOne) {
  EXPECT_FALSE(Decode(3));
  EXPECT_FALSE(d->DecompressFrame("", false, out));
  EXPECT_EQ(d->Width(), 0);
  EXPECT_FALSE(out.Valid()) << "a skipped frame leaves the picture alone";
  EXPECT_TRUE(Decode(10));
  EXPECT_TRUE(Decode(11));
  EXPECT_EQ(d->Width(), 320);
  EXPECT_EQ(d->Height(), 240);
}

// A frame that does not decode is skipped, and so are the frames built on it, until the next
// key frame.
TEST_F(Decompressor, SkipsABrokenFrameAndWhatFollowsUntilTheNextKeyFrame) {
  ASSERT_TRUE(Decode(0));
  ASSERT_TRUE(Decode(1));
  const TVideoFrame before = out;
  // A key frame whose header lengths run past its end, a key flag on a frame that is none, and
  // a header packet where a picture should be.
  std::string cut = frames[0].Bytes.substr(0, 100);
  EXPECT_FALSE(d->DecompressFrame(cut, true, out));
  EXPECT_FALSE(d->DecompressFrame(frames[2].Bytes, true, out));
  EXPECT_EQ(out.Pixels, before.Pixels);
  for (int i = 2; i < 10; ++i) EXPECT_FALSE(Decode(i)) << i;
  EXPECT_TRUE(Decode(10));
  EXPECT_TRUE(Decode(11));
  EXPECT_FALSE(d->DecompressFrame(frames[0].Bytes.substr(4, 42), false, out));
  EXPECT_FALSE(Decode(12));
}

// A picture packet of no bytes repeats the last frame.
TEST_F(Decompressor, EmptyFrameRepeatsThePicture) {
  ASSERT_TRUE(Decode(0));
  const TVideoFrame first = out;
  ASSERT_TRUE(d->DecompressFrame("", false, out));
  EXPECT_EQ(out.Pixels, first.Pixels);
  EXPECT_TRUE(Decode(1));
}

// Headers that announce a picture beyond the caps are refused before anything is allocated;
// a key frame of another size switches the stream over.
TEST_F(Decompressor, TakesHeadersWithinTheCapsOnly) {
  // The identification header: 7 bytes of marker, 3 of version, then the frame size in macro
  // blocks (16 bits each) and the picture size (24 bits each), big-endian.
  std::string big = frames[0].Bytes;
  ASSERT_EQ(static_cast<unsigned char>(big[4]), 0x80);
  const int mbw = 4096 / 16;
  big[4 + 10] = static_cast<char>(mbw >> 8);
  big[4 + 11] = static_cast<char>(mbw & 0xff);
  big[4 + 14] = 0;
  big[4 + 15] = static_cast<char>(4096 >> 8);
  big[4 + 16] = 0;
  EXPECT_FALSE(d->DecompressFrame(big, true, out));
  EXPECT_EQ(d->Width(), 0);

  ASSERT_TRUE(Decode(0));
  TCompressSettings small;
  small.Width = 176;
  small.Height = 144;
  const auto other = Compress(small, 2);
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(d->DecompressFrame(other[0].Bytes, true, out));
  EXPECT_EQ(out.Width, 176);
  EXPECT_EQ(out.Height, 144);
  EXPECT_EQ(out.Pixels.size(), FrameBufferSize(176, 144));
  EXPECT_TRUE(d->DecompressFrame(other[1].Bytes, false, out));
}

}  // namespace
