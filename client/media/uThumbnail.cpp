/*
 * Makes square thumbnails of picture files. LoadPictureThumbnail chooses a decoder from the
 * extension, MakeSquareThumbnail cuts out the centred square, and StretchBitmapBilinear scales it
 * into a black RGB888 image of the asked size. The scaling steps through the source in 16.16 fixed
 * point and blends the four nearest source pixels.
 */
#include "client/media/uThumbnail.h"

#include <QFileInfo>

#include <cstdint>

namespace {

// Multiplication and division rounded to the nearest integer, halves away from zero.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  // A zero divisor gives -1; the calls below divide only by 65536 or by a size checked to be at
  // least 1.
  if (c == 0) return -1;
  const int64_t p = a * b;
  // For example, 5*1/2 gives 3 and -5*1/2 gives -3.
  const int64_t q = (p >= 0) == (c > 0) ? (std::abs(p) + std::abs(c) / 2) / std::abs(c)
                                        : -((std::abs(p) + std::abs(c) / 2) / std::abs(c));
  return q;
}

}  // namespace

void StretchBitmapBilinear(QImage& source, QImage& target) {
  if (source.format() != QImage::Format_RGB888) source = source.convertToFormat(QImage::Format_RGB888);
  if (target.format() != QImage::Format_RGB888) target = target.convertToFormat(QImage::Format_RGB888);
  const int sw = source.width(), sh = source.height();
  const int tw = target.width(), th = target.height();
  if (sw == tw && sh == th) {
    target = source.copy();
    return;
  }
  if (sw < 1 || sh < 1 || tw < 1 || th < 1) return;
  // The step spreads sw-1 source intervals over tw targets: sw 5 and tw 4 give 65536, so the
  // columns read are 0 to 3.
  const uint32_t stepX = static_cast<uint32_t>(MulDiv(sw - 1, 65536, tw));
  const uint32_t stepY = static_cast<uint32_t>(MulDiv(sh - 1, 65536, th));
  uint32_t y = 0;
  for (int row = 0; row < th; ++row, y += stepY) {
    const int ya = std::min<int>(static_cast<int>(y >> 16), sh - 1);
    const uint8_t* a = source.constScanLine(ya);
    const uint8_t* b = ya < sh - 1 ? source.constScanLine(ya + 1) : a;
    // With fraction f, weightB is f+1 and weightA is 65536-f, so the four weights add to 65537;
    // 255*65537 >> 16 is still 255.
    const uint32_t weightB = (y & 0xFFFF) + 1;
    const uint32_t weightA = ((~y) & 0xFFFF) + 1;
    uint8_t* out = target.scanLine(row);
    uint32_t x = 0;
    for (int col = 0; col < tw; ++col, x += stepX) {
      const uint32_t f = x & 0xFFFF;
      // The right neighbour is clamped to the row: a long upscale of a narrow picture can
      // step onto the last column, where there is no pixel to its right.
      const int c = std::min<int>(static_cast<int>(x >> 16), sw - 1);
      const int c1 = std::min(c + 1, sw - 1);
      // The row's weight is split by f, rounded: f 32768 with weightA 65536 gives 32768 to each
      // column.
      const uint32_t w2 = static_cast<uint32_t>(MulDiv(weightA, f, 65536));
      const uint32_t w4 = static_cast<uint32_t>(MulDiv(weightB, f, 65536));
      const uint32_t w1 = weightA - w2, w3 = weightB - w4;
      for (int k = 0; k < 3; ++k) {
        const uint64_t v = uint64_t(w1) * a[c * 3 + k] + uint64_t(w2) * a[c1 * 3 + k] +
                           uint64_t(w3) * b[c * 3 + k] + uint64_t(w4) * b[c1 * 3 + k];
        out[col * 3 + k] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
}

QImage MakeSquareThumbnail(const QImage& source, int size) {
  const int w = source.width(), h = source.height();
  if (source.isNull() || w < 1 || h < 1 || size < 1) return {};
  // A 300x200 picture keeps QRect(50, 0, 200, 200).
  const QRect square = w < h ? QRect(0, (h - w) / 2, w, w) : QRect((w - h) / 2, 0, h, h);
  QImage part = source.copy(square);
  QImage result(size, size, QImage::Format_RGB888);
  result.fill(Qt::black);
  StretchBitmapBilinear(part, result);
  return result;
}

QImage LoadPictureThumbnail(const QString& fileName, int size) {
  const QFileInfo info(fileName);
  if (!info.isFile()) return {};
  const QString ext = info.suffix().toLower();
  // Only bmp, jpg, jpeg and png are read, in any letter case; any other extension gives a null
  // image.
  const char* format = ext == "bmp" ? "BMP" : (ext == "jpg" || ext == "jpeg") ? "JPEG" : ext == "png" ? "PNG" : nullptr;
  if (!format) return {};
  QImage picture;
  if (!picture.load(fileName, format)) return {};
  return MakeSquareThumbnail(picture, size);
}
