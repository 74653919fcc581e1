// Colour reduction for the remote desktop colour-quality settings.
#include "client/media/uScreenImage.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TScreenImage OnePixel(uint32_t colour) {
  TScreenImage image;
  image.Resize(1, 1);
  image.Pixels[0] = colour;
  return image;
}

// Every colour with channels in steps of 4: 2^18 of them.
TScreenImage AllColours() {
  // 512 × 512 = 2^18 pixels, so each index gives one colour exactly once. Bits 12–17 of i become
  // red, 6–11 green and 0–5 blue, each shifted left by 2 into the top six bits of its channel;
  // alpha is always opaque.
  TScreenImage image;
  image.Resize(512, 512);
  for (uint32_t i = 0; i < image.Pixels.size(); ++i)
    image.Pixels[i] = 0xff000000u | (((i >> 12) & 63) << 18) | (((i >> 6) & 63) << 10) | ((i & 63) << 2);
  return image;
}

TEST(ReduceColorDepth, KnownColours) {
  struct Case {
    int bits;
    uint32_t in, out;
  };
  const Case cases[] = {
      {16, 0xff123456, 0xff103452}, {15, 0xff123456, 0xff103152}, {8, 0xff123456, 0xff002455},
      {4, 0xff123456, 0xff000080},  {4, 0xffc8c8c8, 0xffc0c0c0},  {4, 0xfff01010, 0xffff0000},
      {1, 0xff123456, 0xff000000},  {1, 0xffc0c0c0, 0xffffffff},  {24, 0xff123456, 0xff123456},
      {32, 0xff123456, 0xff123456},
  };
  for (const auto& c : cases) {
    auto image = OnePixel(c.in);
    ReduceColorDepth(image, c.bits);
    EXPECT_EQ(image.Pixels[0], c.out) << c.bits << " bits, colour " << std::hex << c.in;
  }
}

TEST(ReduceColorDepth, KeepsAtMostTheColoursOfTheDepthBlackAndWhiteAndIsStable) {
  for (int bits : {1, 4, 8, 15, 16, 24}) {
    auto image = AllColours();
    ReduceColorDepth(image, bits);
    std::unordered_set<uint32_t> colours(image.Pixels.begin(), image.Pixels.end());
    // At 24 bits and above nothing is dropped, so the limit is the input's own 2^18 colours
    // instead of 2^bits.
    const size_t limit = bits >= 24 ? size_t{1} << 18 : size_t{1} << bits;
    EXPECT_LE(colours.size(), limit) << bits;
    if (bits < 24) {
      // At least half the depth's colours must be used; for example, 8 bits must leave 128 or
      // more.
      EXPECT_GE(colours.size(), limit / 2) << bits << " bits uses too few of its colours";
    }

    // Reducing an already reduced image must change nothing.
    auto again = image;
    ReduceColorDepth(again, bits);
    EXPECT_EQ(again.Pixels, image.Pixels) << bits << " bits: a reduced image must stay as it is";

    // Pure black and pure white must survive at every depth.
    auto ends = OnePixel(0xff000000);
    ReduceColorDepth(ends, bits);
    EXPECT_EQ(ends.Pixels[0], 0xff000000u) << bits;
    ends = OnePixel(0xffffffff);
    ReduceColorDepth(ends, bits);
    EXPECT_EQ(ends.Pixels[0], 0xffffffffu) << bits;
  }
}

}  // namespace
