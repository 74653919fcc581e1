// A picture of the screen or of a part of it, and the colour reduction of remote desktop
// sharing's colour-quality settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// 32-bit pixels 0xffRRGGBB, row after row without padding: the memory layout of
// QImage::Format_RGB32, so a QImage can wrap Pixels as they stand.
struct TScreenImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;

  void Resize(int width, int height) {
    Width = width;
    Height = height;
    Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xff000000u);
  }
  uint32_t* Row(int y) { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width); }
  const uint32_t* Row(int y) const { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width); }
  uint32_t At(int x, int y) const { return Row(y)[x]; }
};

// Reduces every pixel to the colours a bitmap of that many bits per pixel holds: 1 (black and
// white), 4 (the 16 standard colours), 8 (3-3-2 levels), 15 (5-5-5), 16 (5-6-5). 24 and 32
// keep every colour. Levels are widened back to 8 bits so that black stays black and white
// white. Other values change nothing.
void ReduceColorDepth(TScreenImage& image, int bitsPerPixel);
