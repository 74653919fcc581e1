// The webcam viewer's frame packet reader under any byte stream from the peer. Every read must
// give what a plain walk over the bytes gives (a non-zero kind byte skipped by itself, a size
// out of bounds ending the stream, a cut packet reported as closed), no frame may pass the
// size cap, and each frame read must write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/uWebcamStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto readExact = [&](void* p, size_t n) {
    if (size - pos < n) {
      pos = size;
      return false;
    }
    std::memcpy(p, data + pos, n);
    pos += n;
    return true;
  };
  size_t at = 0;  // where the plain walk stands
  for (;;) {
    const size_t start = pos;
    if (start != at) std::abort();
    TWebcamFrame frame;
    const TWebcamRead r = ReadWebcamFrame(readExact, frame);

    TWebcamRead want;
    if (at == size) {
      want = TWebcamRead::Closed;
    } else if (data[at] != 0) {
      want = TWebcamRead::Skipped;
      at += 1;
    } else if (size - at < WebcamFrameHeaderSize) {
      want = TWebcamRead::Closed;
    } else {
      uint32_t raw;
      std::memcpy(&raw, data + at + 5, 4);  // little-endian machine
      const auto s = static_cast<int32_t>(raw);
      if (s < 0 || s > MaxWebcamFrameSize) {
        want = TWebcamRead::TooLarge;
      } else if (size - at - WebcamFrameHeaderSize < static_cast<size_t>(s)) {
        want = TWebcamRead::Closed;
      } else {
        want = TWebcamRead::Frame;
        const std::string body(reinterpret_cast<const char*>(data + at + WebcamFrameHeaderSize), static_cast<size_t>(s));
        if (frame.Bytes != body || frame.KeyFrame != (data[at + 1] != 0)) std::abort();
        const auto header = WebcamFrameHeader(frame.KeyFrame, static_cast<int64_t>(frame.Bytes.size()));
        if (!header || header->size() != WebcamFrameHeaderSize) std::abort();
        if (std::memcmp(header->data() + 5, data + at + 5, 4) != 0) std::abort();
        at += WebcamFrameHeaderSize + static_cast<size_t>(s);
      }
    }
    if (r != want) std::abort();
    if (r == TWebcamRead::Frame && frame.Bytes.size() > static_cast<size_t>(MaxWebcamFrameSize)) std::abort();
    if (r == TWebcamRead::Closed || r == TWebcamRead::TooLarge) break;
  }
  return 0;
}
