/*
 * EncodeJpeg flattens an image onto white and writes it as JPEG into memory. EncodePictureJpeg
 * makes the PictureSize square, then lowers the quality from 100 to 50 in steps of 10 until the
 * Base64 text fits MaxPictureText. DecodePicture loads any format Qt recognises.
 */
#include "client/media/uPictureEncoding.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include "client/media/uThumbnail.h"

std::string EncodeJpeg(const QImage& image, int quality) {
  if (image.isNull()) return {};
  // JPEG has no transparency: flatten onto white.
  QImage opaque(image.size(), QImage::Format_RGB888);
  opaque.fill(Qt::white);
  {
    QPainter p(&opaque);
    // Transparent parts show the white fill beneath.
    p.drawImage(0, 0, image);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(opaque)) return {};
  return bytes.toStdString();
}

std::string EncodePictureJpeg(const QImage& image) {
  if (image.isNull()) return {};
  QImage square = (image.width() == PictureSize && image.height() == PictureSize)
                      ? image
                      : MakeSquareThumbnail(image, PictureSize);
  // At most six tries: 100, 90, 80, 70, 60 and 50.
  for (int quality = 100; quality >= 50; quality -= 10) {
    std::string jpeg = EncodeJpeg(square, quality);
    if (jpeg.empty()) return {};
    // For example, 38400 bytes give (38402 / 3) * 4 = 51200 and fit, while 38401 bytes give 51204
    // and do not.
    if (Base64Length(jpeg.size()) <= MaxPictureText) return jpeg;
  }
  // Still too large at quality 50: empty.
  return {};
}

QImage DecodePicture(const std::string& bytes) {
  QImage image;
  // The format is detected from the bytes; the image stays null when they are not a picture Qt can
  // read.
  image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  return image;
}

