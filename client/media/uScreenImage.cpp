/*
 * Reduces the colours of a screen image in place. ReduceColorDepth chooses a mapping by bits per
 * pixel, and ForEachPixel splits each pixel into 8-bit channels, ignoring its top byte, then
 * stores the mapping's result. The 16-colour case looks each colour up in a table of nearest
 * palette colours, built once on first use. The 8, 15 and 16-bit cases keep the top bits of each
 * channel and repeat them downward through Widen.
 */
#include "client/media/uScreenImage.h"

#include <array>

namespace {

// Alpha is forced to 0xff; each channel must already lie in 0..255, or it spills into the next.
constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return 0xff000000u | (r << 16) | (g << 8) | b; }

// The standard 16-colour palette.
constexpr std::array<uint32_t, 16> kVga16 = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

// Nearest palette colour for every colour with 5 bits a channel: a full search per pixel
// would cost 16 distances.
const std::array<uint32_t, 32768>& Vga16Table() {
  static const auto table = [] {
    std::array<uint32_t, 32768> t{};
    for (uint32_t i = 0; i < t.size(); ++i) {
      // The index is 5-5-5 with red highest, and each level is scaled to 0..255: 31 gives 255, 16
      // gives 131.
      const int r = static_cast<int>(((i >> 10) & 31) * 255 / 31);
      const int g = static_cast<int>(((i >> 5) & 31) * 255 / 31);
      const int b = static_cast<int>((i & 31) * 255 / 31);
      int best = 0;
      int bestDist = 1 << 30;
      for (int k = 0; k < 16; ++k) {
        const int dr = r - static_cast<int>((kVga16[k] >> 16) & 0xff);
        const int dg = g - static_cast<int>((kVga16[k] >> 8) & 0xff);
        const int db = b - static_cast<int>(kVga16[k] & 0xff);
        const int d = dr * dr + dg * dg + db * db;
        // Strict less-than keeps the lower palette index when two distances tie.
        if (d < bestDist) {
          bestDist = d;
          best = k;
        }
      }
      t[i] = 0xff000000u | kVga16[best];
    }
    return t;
  }();
  return table;
}

// Keeps the top `bits` bits of an 8-bit level and repeats them below, so the widest level
// stays 255.
constexpr uint32_t Widen(uint32_t level, int bits) {
  uint32_t v = level >> (8 - bits);
  uint32_t out = 0;
  // With 3 bits and level 224, v is 7: 7<<5 = 224, then 7<<2 = 28, then 7>>1 = 3, so the result is
  // 255.
  for (int shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? v << shift : v >> -shift;
  return out & 0xff;
}

template <typename F>
void ForEachPixel(TScreenImage& image, F f) {
  for (auto& p : image.Pixels) p = f((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
}

}  // namespace

void ReduceColorDepth(TScreenImage& image, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      // Pure green gives 255*587 = 149685, at least 128000, so it becomes white; pure red gives
      // 76245, so it becomes black.
      ForEachPixel(image, [](uint32_t r, uint32_t g, uint32_t b) {
        // Integer luma (BT.601 weights).
        return (r * 299 + g * 587 + b * 114) >= 128 * 1000 ? 0xffffffffu : 0xff000000u;
      });
      break;
    case 4: {
      const auto& table = Vga16Table();
      ForEachPixel(image, [&](uint32_t r, uint32_t g, uint32_t b) {
        // Drops each channel's low 3 bits to form the table's 5-5-5 index.
        return table[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
      });
      break;
    }
    case 8:
      ForEachPixel(image, [](uint32_t r, uint32_t g, uint32_t b) {
        return Pack(Widen(r, 3), Widen(g, 3), Widen(b, 2));
      });
      break;
    case 15:
      ForEachPixel(image, [](uint32_t r, uint32_t g, uint32_t b) {
        return Pack(Widen(r, 5), Widen(g, 5), Widen(b, 5));
      });
      break;
    case 16:
      ForEachPixel(image, [](uint32_t r, uint32_t g, uint32_t b) {
        return Pack(Widen(r, 5), Widen(g, 6), Widen(b, 5));
      });
      break;
    default:
      break;
  }
}
