// The webcam stream, owner to viewer, after the peer handshake: one frame packet per
// compressed frame, nothing in the other direction.
//
//   offset 0  1 byte   packet kind, 0 (the reader skips any other byte on its own)
//          1  1 byte   key-frame flag: 1 key frame, 0 other
//          2  3 bytes  filler, zero, ignored
//          5  4 bytes  S, the compressed size, signed 32-bit little-endian
//          9  S bytes  the compressed frame
//
// The owner writes the 9-byte header in one write and the S bytes after it. The reader takes
// S from the peer only up to MaxWebcamFrameSize: past that (or below 0) the stream cannot be
// followed any further and the session ends. A frame that arrives whole but does not decode is
// the codec's matter: the viewer skips it and goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr size_t WebcamFrameHeaderSize = 9;
// Largest compressed frame either side accepts: twice the raw size of the largest picture the
// codec takes (1920 x 1080 in 4:2:0), far above what it makes of it, even from noise.
inline constexpr int32_t MaxWebcamFrameSize = 8 * 1024 * 1024;

struct TWebcamFrame {
  bool KeyFrame = false;
  std::string Bytes;
};

// The header of a frame packet of Size bytes; none when Size is negative or above
// MaxWebcamFrameSize, since the viewer would end the session on it (the owner skips such a
// frame instead).
std::optional<std::string> WebcamFrameHeader(bool keyFrame, int64_t size);

// The 8 bytes after the kind byte: the key flag (any byte but 0 counts as a key frame) and S.
// None when S is negative or above MaxWebcamFrameSize.
struct TWebcamFrameInfo {
  bool KeyFrame = false;
  int32_t Size = 0;
};
std::optional<TWebcamFrameInfo> ParseWebcamFrameHeader(const unsigned char* afterKind);

enum class TWebcamRead {
  Frame,     // Frame holds the next frame
  Skipped,   // a kind byte other than 0 was read and dropped; read again
  Closed,    // the stream ended (or was stopped) before a whole packet came
  TooLarge,  // S was out of bounds: the stream cannot be followed any further
};

// Reads what comes next: one kind byte and, when it is 0, the rest of that frame packet.
// ReadExact fills the whole buffer it is given or returns false (the connection's ReadExact).
// Frame is written only when the result is Frame; SkippedKind, when given, gets the byte that
// was skipped.
TWebcamRead ReadWebcamFrame(const std::function<bool(void*, size_t)>& readExact, TWebcamFrame& frame,
                            unsigned char* skippedKind = nullptr);
