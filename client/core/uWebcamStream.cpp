/*
 * Writes and reads the webcam stream's frame packets: WebcamFrameHeader builds the 9-byte header
 * the owner sends before each frame, and ReadWebcamFrame reads one packet through the caller's
 * exact-read function. It uses ParseWebcamFrameHeader on the 8 bytes after the kind byte to bound
 * the size before reading the body.
 */
#include "client/core/uWebcamStream.h"

#include <algorithm>

std::optional<std::string> WebcamFrameHeader(bool keyFrame, int64_t size) {
  if (size < 0 || size > MaxWebcamFrameSize) return std::nullopt;
  const auto s = static_cast<uint32_t>(size);
  // Zero-filled, so the kind and filler bytes stay 0; S goes low byte first, so 300000
  // (0x000493E0) gives E0 93 04 00.
  std::string h(WebcamFrameHeaderSize, '\0');
  h[1] = keyFrame ? 1 : 0;
  h[5] = static_cast<char>(s & 0xff);
  h[6] = static_cast<char>((s >> 8) & 0xff);
  h[7] = static_cast<char>((s >> 16) & 0xff);
  h[8] = static_cast<char>((s >> 24) & 0xff);
  return h;
}

std::optional<TWebcamFrameInfo> ParseWebcamFrameHeader(const unsigned char* afterKind) {
  const uint32_t raw = afterKind[4] | (afterKind[5] << 8) | (afterKind[6] << 16) | (static_cast<uint32_t>(afterKind[7]) << 24);
  // A raw value with its top bit set turns negative here and is refused.
  const auto size = static_cast<int32_t>(raw);
  if (size < 0 || size > MaxWebcamFrameSize) return std::nullopt;
  return TWebcamFrameInfo{afterKind[0] != 0, size};
}

TWebcamRead ReadWebcamFrame(const std::function<bool(void*, size_t)>& readExact, TWebcamFrame& frame,
                            unsigned char* skippedKind) {
  unsigned char kind = 0;
  if (!readExact(&kind, 1)) return TWebcamRead::Closed;
  if (kind != 0) {
    if (skippedKind) *skippedKind = kind;
    return TWebcamRead::Skipped;
  }
  unsigned char rest[WebcamFrameHeaderSize - 1];
  if (!readExact(rest, sizeof rest)) return TWebcamRead::Closed;
  const auto info = ParseWebcamFrameHeader(rest);
  if (!info) return TWebcamRead::TooLarge;
  // Grows with what arrives, so that a size alone does not make the reader hold its memory.
  constexpr size_t piece = 256 * 1024;
  std::string bytes;
  // With S = 300000 the buffer grows to 262144 bytes, then to 300000, and each step is filled
  // before the next.
  for (size_t want = static_cast<size_t>(info->Size); bytes.size() < want;) {
    const size_t have = bytes.size();
    bytes.resize(have + std::min(piece, want - have));
    if (!readExact(bytes.data() + have, bytes.size() - have)) return TWebcamRead::Closed;
  }
  frame.KeyFrame = info->KeyFrame;
  frame.Bytes = std::move(bytes);
  return TWebcamRead::Frame;
}
