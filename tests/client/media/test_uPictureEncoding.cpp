// Display pictures as sent: the centred square at 100 x 100, JPEG, within the server's limit.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <random>

#include "client/media/uPictureEncoding.h"

namespace {
// Left third red, middle green, right third blue.
QImage Stripes(int w, int h) {
  // Widths are w/3, w - 2*(w/3) and w/3, so the middle stripe takes the remainder: at 300 all
  // three are 100 wide; at 100 they are 33, 34 and 33.
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w / 3, h, Qt::red);
  p.fillRect(w / 3, 0, w - 2 * (w / 3), h, Qt::green);
  p.fillRect(w - w / 3, 0, w / 3, h, Qt::blue);
  return image;
}

// Each channel may differ by less than 40, which leaves room for JPEG's loss near the sharp stripe
// edges.
bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}
}  // namespace

TEST(PictureEncoding, WideImageBecomesItsCentredSquareAsJpeg) {
  const std::string jpeg = EncodePictureJpeg(Stripes(300, 100));
  ASSERT_GE(jpeg.size(), 4u);
  // A JPEG stream begins with the start-of-image marker FF D8.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  QImage back = DecodePicture(jpeg);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), QSize(PictureSize, PictureSize));
  // The centre third of 300 is the whole square: green from edge to edge.
  EXPECT_TRUE(Near(back.pixelColor(5, 50), Qt::green));
  EXPECT_TRUE(Near(back.pixelColor(94, 50), Qt::green));
}

TEST(PictureEncoding, TallImageKeepsItsMiddleAndSmallImageIsScaledUp) {
  QImage tall(60, 180, QImage::Format_RGB32);
  tall.fill(Qt::black);
  // Of 180 rows, the centred 60-row square is rows 60 to 119, exactly the white band, so a crop
  // from the top or bottom would decode black at the centre.
  QPainter(&tall).fillRect(0, 60, 60, 60, Qt::white);
  QImage back = DecodePicture(EncodePictureJpeg(tall));
  ASSERT_EQ(back.size(), QSize(PictureSize, PictureSize));
  EXPECT_TRUE(Near(back.pixelColor(50, 50), Qt::white));

  QImage tiny(10, 10, QImage::Format_RGB32);
  tiny.fill(Qt::blue);
  EXPECT_EQ(DecodePicture(EncodePictureJpeg(tiny)).size(), QSize(PictureSize, PictureSize));
}

TEST(PictureEncoding, TransparencyIsFlattenedOntoWhite) {
  QImage clear(PictureSize, PictureSize, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  QImage back = DecodePicture(EncodePictureJpeg(clear));
  ASSERT_FALSE(back.isNull());
  EXPECT_TRUE(Near(back.pixelColor(50, 50), Qt::white));
}

TEST(PictureEncoding, EvenNoiseStaysWithinTheServersLimit) {
  QImage noise(PictureSize, PictureSize, QImage::Format_RGB32);
  // A fixed seed gives the same noise, the hardest picture for JPEG to shrink, on every run; OR
  // with 0xFF000000 keeps each pixel opaque.
  std::mt19937 rng(7);
  for (int y = 0; y < PictureSize; ++y)
    for (int x = 0; x < PictureSize; ++x) noise.setPixel(x, y, rng() | 0xFF000000u);
  const std::string jpeg = EncodePictureJpeg(noise);
  ASSERT_FALSE(jpeg.empty());
  EXPECT_LE(Base64Length(jpeg.size()), MaxPictureText);
  // Base64 gives 4 characters per 3 bytes, rounded up: 1 or 3 bytes take 4 characters, and 4 bytes
  // take 8.
  EXPECT_EQ(Base64Length(0), 0u);
  EXPECT_EQ(Base64Length(1), 4u);
  EXPECT_EQ(Base64Length(3), 4u);
  EXPECT_EQ(Base64Length(4), 8u);
}

TEST(PictureEncoding, NothingForNoPicture) {
  // A null image encodes to nothing, and bytes that are no picture decode to a null image.
  EXPECT_TRUE(EncodePictureJpeg(QImage()).empty());
  EXPECT_TRUE(DecodePicture("not a picture").isNull());
  EXPECT_TRUE(DecodePicture("").isNull());
}
