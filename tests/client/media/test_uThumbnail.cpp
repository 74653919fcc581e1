#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <vector>

#include "client/media/uThumbnail.h"

namespace {

// A grey picture from rows of channel values (the same value in red, green and blue).
QImage Grey(const std::vector<std::vector<int>>& rows) {
  QImage img(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB888);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(rows[y][x], rows[y][x], rows[y][x]));
  return img;
}

std::vector<std::vector<int>> Values(const QImage& img) {
  std::vector<std::vector<int>> rows(img.height(), std::vector<int>(img.width()));
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
      rows[y][x] = qRed(p);
    }
  return rows;
}

struct StretchCase {
  std::vector<std::vector<int>> source;
  int width, height;
  std::vector<std::vector<int>> expected;
};

// Worked by hand in 16.16 fixed point. For instance 2x2 to 3x3, middle pixel: StepX = StepY =
// MulDiv(1, 65536, 3) = 21845; Y = 21845 gives WeightB = 21846, WeightA = 43691; F = 21845
// gives W2 = MulDiv(43691, 21845, 65536) = 14563, W4 = MulDiv(21846, 21845, 65536) = 7282,
// W1 = 29128, W3 = 14564; (14563*90 + 14564*180 + 7282*255) >> 16 = 5789100 >> 16 = 88.
// The weights add up to 65537, and the rounding of W4 can give a half step (2x1 to 3x1: 84).
TEST(Thumbnail, BilinearScalingMatchesHandComputedValues) {
  const std::vector<StretchCase> cases = {
      {{{0, 255}}, 3, 1, {{0, 84, 170}}},
      {{{0, 90}, {180, 255}}, 3, 3, {{0, 30, 60}, {60, 88, 116}, {120, 146, 173}}},
      {{{10, 20, 30, 40}}, 2, 1, {{10, 25}}},
      {{{0, 255}, {255, 0}}, 4, 4, {{0, 63, 127, 191}, {63, 95, 127, 159}, {127, 127, 127, 127}, {191, 159, 127, 95}}},
      {{{7, 8}, {9, 10}}, 2, 2, {{7, 8}, {9, 10}}},  // equal sizes: a copy
  };
  for (const auto& c : cases) {
    QImage src = Grey(c.source);
    QImage target(c.width, c.height, QImage::Format_RGB32);
    StretchBitmapBilinear(src, target);
    EXPECT_EQ(target.format(), QImage::Format_RGB888);
    EXPECT_EQ(src.format(), QImage::Format_RGB888);
    EXPECT_EQ(Values(target), c.expected) << c.width << "x" << c.height;
  }
}

TEST(Thumbnail, ChannelsAreScaledEachOnItsOwn) {
  QImage src(2, 1, QImage::Format_RGB888);
  src.setPixel(0, 0, qRgb(0, 255, 100));
  src.setPixel(1, 0, qRgb(255, 0, 100));
  QImage target(3, 1, QImage::Format_RGB888);
  StretchBitmapBilinear(src, target);
  EXPECT_EQ(target.pixel(1, 0), qRgb(84, 170, 100));
}

TEST(Thumbnail, NarrowPictureUpscaledFarStaysInsideTheRow) {
  QImage src = Grey({{0, 255}});
  QImage target(400, 1, QImage::Format_RGB888);
  StretchBitmapBilinear(src, target);
  EXPECT_EQ(qRed(target.pixel(0, 0)), 0);
  EXPECT_GE(qRed(target.pixel(399, 0)), 250);
}

TEST(Thumbnail, SquareIsTheCentredPart) {
  // Column x (or row y) has the value x (or y): the copy shows where the square starts.
  QImage wide(200, 100, QImage::Format_RGB888), tall(100, 101, QImage::Format_RGB888);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) wide.setPixel(x, y, qRgb(x, x, x));
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 100; ++x) tall.setPixel(x, y, qRgb(y, y, y));
  const QImage w = MakeSquareThumbnail(wide, 100), t = MakeSquareThumbnail(tall, 100);
  EXPECT_EQ(qRed(w.pixel(0, 0)), 50);
  EXPECT_EQ(qRed(w.pixel(99, 0)), 149);
  EXPECT_EQ(qRed(t.pixel(0, 0)), 0);
  EXPECT_EQ(qRed(t.pixel(0, 99)), 99);
  EXPECT_EQ(MakeSquareThumbnail(wide, 48).size(), QSize(48, 48));
  EXPECT_TRUE(MakeSquareThumbnail(QImage(), 48).isNull());
}

TEST(Thumbnail, PictureFilesByExtension) {
  QTemporaryDir dir;
  const QImage img = Grey({{1, 2, 3}, {4, 5, 6}});
  ASSERT_TRUE(img.save(dir.filePath("a.JPG"), "JPEG"));
  ASSERT_TRUE(img.save(dir.filePath("b.png"), "PNG"));
  ASSERT_TRUE(img.save(dir.filePath("c.bmp"), "BMP"));
  ASSERT_TRUE(img.save(dir.filePath("d.gif.png"), "PNG"));
  QFile gif(dir.filePath("e.gif"));
  ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
  gif.write("GIF89a");
  gif.close();
  EXPECT_EQ(LoadPictureThumbnail(dir.filePath("a.JPG"), 32).size(), QSize(32, 32));
  EXPECT_EQ(LoadPictureThumbnail(dir.filePath("b.png"), 32).size(), QSize(32, 32));
  EXPECT_EQ(LoadPictureThumbnail(dir.filePath("c.bmp"), 32).size(), QSize(32, 32));
  EXPECT_FALSE(LoadPictureThumbnail(dir.filePath("d.gif.png"), 32).isNull());
  EXPECT_TRUE(LoadPictureThumbnail(dir.filePath("e.gif"), 32).isNull());
  EXPECT_TRUE(LoadPictureThumbnail(dir.filePath("missing.png"), 32).isNull());
  // A file whose content does not match its extension.
  QFile::copy(dir.filePath("b.png"), dir.filePath("f.jpg"));
  EXPECT_TRUE(LoadPictureThumbnail(dir.filePath("f.jpg"), 32).isNull());
}

}  // namespace
