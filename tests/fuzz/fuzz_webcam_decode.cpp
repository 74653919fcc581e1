// The webcam viewer's whole receive path under any byte stream from the peer: frame packets
// read as the viewer reads them, each decoded as the viewer decodes it. Nothing may crash or
// read out of bounds, and every frame the decompressor accepts must be a whole picture within
// the size caps. The seed in corpus/webcam_decode is a real stream: four frames of the
// synthetic pattern at 64 x 48 with a key frame every two.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/core/uWebcamStream.h"
#include "client/media/VfwCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto readExact = [&](void* p, size_t n) {
    if (size - pos < n) return false;
    std::memcpy(p, data + pos, n);
    pos += n;
    return true;
  };
  auto d = TVfwDeCompressor::StartDecompress();
  if (!d) std::abort();
  TVideoFrame picture;
  for (;;) {
    TWebcamFrame frame;
    const TWebcamRead r = ReadWebcamFrame(readExact, frame);
    if (r == TWebcamRead::Skipped) continue;
    if (r != TWebcamRead::Frame) break;
    if (d->DecompressFrame(frame.Bytes, frame.KeyFrame, picture)) {
      if (!picture.Valid() || picture.Width > MaxWebcamWidth || picture.Height > MaxWebcamHeight ||
          picture.Width != d->Width() || picture.Height != d->Height())
        std::abort();
    }
  }
  return 0;
}
