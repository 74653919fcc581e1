// JPEG tiles of remote desktop sharing (and screenshots) through libjpeg-turbo.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/media/uScreenImage.h"

// What libjpeg reports as fatal, thrown from its error handler (its own would end the program).
class TJpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes the rectangle (left, top, width, height) of the image, which must lie inside it, as
// a baseline JPEG of the given quality (clamped to 1..100). Throws TJpegError, or
// std::invalid_argument for a rectangle outside the image.
std::string EncodeJpegTile(const TScreenImage& image, int left, int top, int width, int height, int quality);
inline std::string EncodeJpegTile(const TScreenImage& image, int quality) {
  return EncodeJpegTile(image, 0, 0, image.Width, image.Height, quality);
}

// Decodes a tile; nothing when the data is not a whole, sound JPEG, or when its picture is
// wider than maxWidth or higher than maxHeight (checked before any pixel is allocated).
std::optional<TScreenImage> DecodeJpegTile(std::string_view jpeg, int maxWidth, int maxHeight);
// The same into an image whose storage is reused, so that a stream of tiles of one size neither
// allocates nor clears pixels. False for what the other refuses; `into` then holds no picture
// to draw.
bool DecodeJpegTile(std::string_view jpeg, int maxWidth, int maxHeight, TScreenImage& into);
