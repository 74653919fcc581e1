#include "client/media/uFrameSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TSyntheticFrameSource::TSyntheticFrameSource(int width, int height, int frameRate)
    : width_(width), height_(height), frameRate_(frameRate) {}

bool TSyntheticFrameSource::TakeFrame(TVideoFrame& frame) {
  if (frame.Width != width_ || frame.Height != height_ || !frame.Valid()) frame = TVideoFrame(width_, height_);
  Paint(frame, next_++);
  return true;
}

void TSyntheticFrameSource::Paint(TVideoFrame& frame, int64_t n) {
  constexpr double tau = 2 * std::numbers::pi;
  const int w = frame.Width;
  const int h = frame.Height;
  const double t = static_cast<double>(n);
  // The box bounces between the edges, a few pixels per step.
  const int boxW = std::max(1, w / 5);
  const int boxH = std::max(1, h / 4);
  auto bounce = [](double pos, int range) {
    if (range <= 0) return 0;
    const int p = static_cast<int>(pos) % (2 * range);
    return p < range ? p : 2 * range - p;
  };
  const int boxX = bounce(3 * t, w - boxW);
  const int boxY = bounce(2 * t, h - boxH);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame.Row(y);
    for (int x = 0; x < w; ++x) {
      uint8_t* p = row + 3 * x;
      if (x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH) {
        p[0] = 230;
        p[1] = 200;
        p[2] = 40;
        continue;
      }
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(tau * (x + 2 * t) / 90.0));
      p[1] = static_cast<uint8_t>(128 + 100 * std::cos(tau * (y - t) / 70.0));
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin(tau * (x + y + 3 * t) / 130.0));
    }
  }
}
