// JPEG tiles: a region of a screen image encodes and decodes within a bounded error, and
// damaged or oversized pictures are refused without ending the program.
#include "client/media/uJpegTile.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Flat 16x16 blocks of colour beside smooth gradients: what screens mostly show.
TScreenImage Screen(int w, int h) {
  TScreenImage image;
  image.Resize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t r, g, b;
      if ((x / 16 + y / 16) % 3 == 0) {
        r = (x / 16 * 40) & 0xff;
        g = (y / 16 * 70) & 0xff;
        b = 0x80;
      } else {
        r = (x * 255) / w;
        g = (y * 255) / h;
        b = ((x + y) * 255) / (w + h);
      }
      image.Row(y)[x] = 0xff000000u | (r << 16) | (g << 8) | b;
    }
  return image;
}

struct ErrorFigures {
  double mean = 0;
  int max = 0;
};

ErrorFigures Compare(const TScreenImage& source, int left, int top, const TScreenImage& tile) {
  ErrorFigures f;
  long long sum = 0;
  for (int y = 0; y < tile.Height; ++y)
    for (int x = 0; x < tile.Width; ++x) {
      const uint32_t a = source.At(left + x, top + y), b = tile.At(x, y);
      EXPECT_EQ(b >> 24, 0xffu);
      for (int shift : {0, 8, 16}) {
        const int d = std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
        sum += d;
        f.max = std::max(f.max, d);
      }
    }
  f.mean = double(sum) / (3.0 * tile.Width * tile.Height);
  return f;
}

TEST(JpegTile, RegionsRoundTripWithinTheErrorBound) {
  const auto screen = Screen(320, 200);
  struct Case {
    int left, top, w, h, quality;
    double meanBound;  // mean absolute error per channel
  };
  // Measured means per channel: 2.5 at quality 80 and 2.4 at 100 on this picture, 5.2 for a
  // tile whose blocks do not start on the 16-pixel grid. Chroma is kept at half resolution,
  // so the edges between saturated colours stay off by up to about 100 even at quality 100.
  const Case cases[] = {
      {0, 0, 320, 200, 80, 3.0},  {0, 0, 320, 200, 100, 3.0}, {13, 7, 101, 53, 80, 6.0},
      {100, 150, 37, 1, 80, 3.0},  // a one-pixel-high tile
      {319, 199, 1, 1, 80, 1.0},   {0, 0, 320, 200, 20, 6.0},
  };
  for (const auto& c : cases) {
    const std::string jpeg = EncodeJpegTile(screen, c.left, c.top, c.w, c.h, c.quality);
    ASSERT_GT(jpeg.size(), 100u);
    const auto tile = DecodeJpegTile(jpeg, 320, 200);
    ASSERT_TRUE(tile) << c.left << "," << c.top;
    ASSERT_EQ(tile->Width, c.w);
    ASSERT_EQ(tile->Height, c.h);
    const auto f = Compare(screen, c.left, c.top, *tile);
    EXPECT_LE(f.mean, c.meanBound) << "tile " << c.left << "," << c.top << " q" << c.quality << " max " << f.max;
  }
  // A flat tile comes back exact to within rounding.
  TScreenImage flat;
  flat.Resize(64, 64);
  for (auto& p : flat.Pixels) p = 0xff3070b0;
  const auto tile = DecodeJpegTile(EncodeJpegTile(flat, 80), 64, 64);
  ASSERT_TRUE(tile);
  EXPECT_LE(Compare(flat, 0, 0, *tile).max, 2);
  // Lower quality, smaller picture.
  EXPECT_LT(EncodeJpegTile(screen, 20).size(), EncodeJpegTile(screen, 80).size());
}

// The viewer decodes every tile into one image: each comes out exactly as a fresh decode of it,
// whatever size or refusal came before, with nothing left from the earlier tile.
TEST(JpegTile, AReusedImageHoldsEachTileAsAFreshDecodeDoes) {
  const auto screen = Screen(320, 200);
  const std::string whole = EncodeJpegTile(screen, 80);
  const std::string odd = EncodeJpegTile(screen, 13, 7, 101, 53, 80);
  const std::string line = EncodeJpegTile(screen, 100, 150, 37, 1, 80);
  struct Step {
    std::string jpeg;
    int maxWidth;
    bool decodes;
  };
  const Step steps[] = {
      {line, 320, true},  {whole, 320, true}, {odd, 320, true},
      {whole.substr(0, whole.size() / 2), 320, false},  // truncated
      {whole, 320, true}, {whole, 319, false},          // wider than allowed
      {line, 320, true},  {whole, 320, true},
  };
  TScreenImage into;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    ASSERT_EQ(DecodeJpegTile(s.jpeg, s.maxWidth, 200, into), s.decodes) << "step " << i;
    if (!s.decodes) continue;
    const auto fresh = DecodeJpegTile(s.jpeg, s.maxWidth, 200);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(into.Width, fresh->Width) << "step " << i;
    EXPECT_EQ(into.Height, fresh->Height) << "step " << i;
    EXPECT_TRUE(into.Pixels == fresh->Pixels) << "step " << i;
  }
}

TEST(JpegTile, DamagedOrOversizedPicturesAreRefused) {
  const auto screen = Screen(64, 48);
  const std::string good = EncodeJpegTile(screen, 80);
  std::string flipped = good;
  for (size_t i = good.size() / 3; i < good.size() / 3 + 40; ++i) flipped[i] = char(0xff);
  const std::string cases[] = {
      "",
      "not a picture at all",
      good.substr(0, good.size() / 2),  // truncated
      good.substr(0, 20),               // header cut off
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeJpegTile(c, 64, 48)) << c.size() << " bytes";
  // Damaged entropy data: refused, or at worst a picture of the right size, never a crash.
  if (const auto t = DecodeJpegTile(flipped, 64, 48)) {
    EXPECT_EQ(t->Width, 64);
  }
  // Larger than the screen it would be drawn on.
  EXPECT_FALSE(DecodeJpegTile(good, 63, 48));
  EXPECT_FALSE(DecodeJpegTile(good, 64, 47));
  EXPECT_TRUE(DecodeJpegTile(good, 64, 48));

  EXPECT_THROW(EncodeJpegTile(screen, 60, 0, 5, 5, 80), std::invalid_argument);
  EXPECT_THROW(EncodeJpegTile(screen, 0, -1, 5, 5, 80), std::invalid_argument);
  EXPECT_THROW(EncodeJpegTile(screen, 0, 0, 0, 5, 80), std::invalid_argument);
  // Quality out of range is clamped, not refused.
  EXPECT_TRUE(DecodeJpegTile(EncodeJpegTile(screen, 0), 64, 48));
  EXPECT_TRUE(DecodeJpegTile(EncodeJpegTile(screen, 1000), 64, 48));
}

}  // namespace
