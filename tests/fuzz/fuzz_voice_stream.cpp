// The voice-chat reader and the GSM decoder under any byte stream a peer may send, in any split
// into reads. Input: byte 0 seeds the read sizes; the rest is the stream. Reading in pieces
// must hand on exactly what one read of the whole stream does, only whole blocks, never hold
// more than a header and a partial block, and refuse everything once a length was out of
// bounds; the decoder must give 320 samples per block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uVoiceStream.h"
#include "client/media/uVoiceCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  TVoiceStreamReader whole;
  std::string wholeBlocks;
  const bool wholeOk = whole.Feed(stream, wholeBlocks);

  TVoiceStreamReader pieces;
  std::string pieceBlocks;
  bool ok = true;
  for (size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = 1 + (seed >> 16) % 200;
    ok = pieces.Feed(stream.substr(at, n), pieceBlocks);
    if (!ok) break;
    at += n;
    if (pieceBlocks.size() % VoiceBlockSize != 0) std::abort();
    if (pieces.Buffered() >= VoicePacketHeaderSize + VoiceBlockSize) std::abort();
  }
  if (ok != wholeOk || pieceBlocks != wholeBlocks) std::abort();
  if (whole.Blocks() * VoiceBlockSize != wholeBlocks.size() || pieces.Packets() != whole.Packets()) std::abort();
  if (wholeBlocks.size() > stream.size()) std::abort();
  if (!wholeOk && (whole.Feed("\0\0\0\0", wholeBlocks) || !whole.Failed())) std::abort();

  TVoiceDecoder decoder;
  std::vector<int16_t> pcm;
  decoder.Decode(wholeBlocks, pcm);
  if (pcm.size() != whole.Blocks() * VoiceWaveFormat.SamplesPerBlock || decoder.PendingBytes() != 0) std::abort();
  return 0;
}
