// Display pictures on the wire: a square thumbnail encoded as JPEG and sent as Base64 text,
// and the files of the user's pictures folder.
#pragma once

#include <QImage>
#include <string>

// Side of the picture a user sends and the chooser previews.
inline constexpr int PictureSize = 100;
// Longest Base64 text the server keeps as a picture.
inline constexpr size_t MaxPictureText = 51200;

// The JPEG bytes of Image at Quality (0..100); empty when it cannot be encoded.
std::string EncodeJpeg(const QImage& image, int quality);
// What the picture chooser sends, before Base64: the centred square of Image at PictureSize
// as JPEG at quality 100 (lower only when its Base64 text would pass MaxPictureText). Empty
// for an empty image.
std::string EncodePictureJpeg(const QImage& image);
// Length of the Base64 text of N bytes.
constexpr size_t Base64Length(size_t n) { return (n + 2) / 3 * 4; }
// A picture as received (JPEG bytes); null when they are no picture.
QImage DecodePicture(const std::string& bytes);
