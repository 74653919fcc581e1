// Uncompressed webcam frames as the camera side fills them and the viewer draws them: 24-bit
// RGB (bytes R, G, B), rows top to bottom, each row padded to a multiple of 4 bytes. That is
// QImage::Format_RGB888's own layout, so a frame can be drawn without conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of one row of Width pixels: 3 per pixel, rounded up to a multiple of 4.
constexpr size_t FrameRowBytes(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }
// Bytes of a whole frame (230400 for 320 x 240).
constexpr size_t FrameBufferSize(int width, int height) { return FrameRowBytes(width) * static_cast<size_t>(height); }

struct TVideoFrame {
  TVideoFrame() = default;
  // A black frame of this size.
  TVideoFrame(int width, int height)
      : Width(width), Height(height), Pixels(FrameBufferSize(width, height)) {}

  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // FrameBufferSize(Width, Height) bytes

  size_t RowBytes() const { return FrameRowBytes(Width); }
  uint8_t* Row(int y) { return Pixels.data() + RowBytes() * static_cast<size_t>(y); }
  const uint8_t* Row(int y) const { return Pixels.data() + RowBytes() * static_cast<size_t>(y); }
  // Whether Pixels has the size that Width and Height call for (and the size is not empty).
  bool Valid() const { return Width > 0 && Height > 0 && Pixels.size() == FrameBufferSize(Width, Height); }
};
