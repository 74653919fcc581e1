// The NUL (and LF) framer under any byte stream, any split into reads and any cap.
// Input: byte 0 picks the cap, byte 1 the delimiter and the seed of the read sizes; the rest is
// the stream. Every frame taken must equal what a plain split gives, TooLarge must come exactly
// when a frame is longer than the cap, and reading no more than Room() must keep the buffer
// within cap + 1 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/frame_buffer.h"

using platform::FrameBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cap = data[0];
  const char delim = (data[1] & 1) ? '\n' : '\0';
  uint32_t seed = data[1] >> 1;
  const std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

  // What a plain split gives, up to the first frame that is too long.
  std::vector<std::string> want;
  bool wantTooLarge = false;
  for (size_t pos = 0;;) {
    const size_t end = stream.find(delim, pos);
    const size_t len = (end == std::string::npos ? stream.size() : end) - pos;
    if (len > cap) {
      wantTooLarge = true;
      break;
    }
    if (end == std::string::npos) break;
    want.push_back(stream.substr(pos, len));
    pos = end + 1;
  }

  FrameBuffer b;
  std::vector<std::string> got;
  bool tooLarge = false;
  size_t fed = 0;
  std::string frame;
  while (!tooLarge) {
    const auto r = b.Take(delim, cap, frame);
    if (r == FrameBuffer::Result::Frame) {
      got.push_back(frame);
      continue;
    }
    if (r == FrameBuffer::Result::TooLarge) {
      tooLarge = true;
      break;
    }
    if (fed == stream.size()) break;
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    n = std::min<size_t>({n, stream.size() - fed, b.Room(cap)});
    if (n == 0) abort();  // NeedMore with no room would stall a reader
    b.Append(stream.data() + fed, n);
    fed += n;
    if (b.Size() > cap + 1) abort();
  }
  if (got != want || tooLarge != wantTooLarge) abort();
  return 0;
}
