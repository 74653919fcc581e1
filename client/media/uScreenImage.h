// A picture of the screen or of a part of it, and the colour reduction of remote desktop
// sharing's colour-quality settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Storage whose resize leaves new elements uninitialised, for pixels that a decoder or a
// capture writes all of anyway; assign and copies work as in std::allocator.
template <class T>
struct TUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  TUninitializedAllocator() = default;
  template <class U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// 32-bit pixels 0xffRRGGBB, row after row without padding: the memory layout of
// QImage::Format_RGB32, so a QImage can wrap Pixels as they stand.
struct TScreenImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t, TUninitializedAllocator<uint32_t>> Pixels;

  void Resize(int width, int height) {
    Width = width;
    Height = height;
    Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xff000000u);
  }
  // The same without setting the pixels (kept storage stays as it is, new storage is left
  // uninitialised), for a writer that sets every one of them.
  void Reshape(int width, int height) {
    Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));  // may throw: size after
    Width = width;
    Height = height;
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
