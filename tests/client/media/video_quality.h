// Picture quality figures shared by the webcam codec's tests and benchmark.
#pragma once

#include <cmath>
#include <limits>

#include "client/media/uVideoFrame.h"

// Peak signal-to-noise ratio of B against A over the R, G and B bytes of every pixel, in dB;
// infinity when they are equal, NaN when their sizes differ.
inline double FramePSNR(const TVideoFrame& a, const TVideoFrame& b) {
  if (a.Width != b.Width || a.Height != b.Height || !a.Valid() || !b.Valid())
    return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (int y = 0; y < a.Height; ++y) {
    const uint8_t* pa = a.Row(y);
    const uint8_t* pb = b.Row(y);
    for (int i = 0; i < a.Width * 3; ++i) {
      const double d = double(pa[i]) - double(pb[i]);
      sum += d * d;
    }
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / (double(a.Width) * a.Height * 3);
  return 10 * std::log10(255.0 * 255.0 / mse);
}
