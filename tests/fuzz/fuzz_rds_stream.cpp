// Fuzzes what a remote desktop peer sends after the handshake, in pieces of varying size:
// the sharer's command reader and the viewer's packet reader. Commands come out with quality
// 1..100 and a known depth code; packets with a screen size and tile size inside the bounds;
// a failed packet reader yields nothing more; tiles clip inside the screen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/core/uRDSProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  ++data;
  --size;

  TRDSCommandReader commands;
  TRDSPacketReader packets;
  TRDSSharerState sharer;
  int32_t screenW = 0, screenH = 0;
  size_t commandBytes = 0, packetBytes = 0;
  for (size_t i = 0; i < size; i += step) {
    const size_t n = std::min(step, size - i);
    commands.Feed(data + i, n);
    packets.Feed(data + i, n);
    while (auto c = commands.Next()) {
      commandBytes += 1 + RDSCommandBodySize(c->Kind);
      if ((c->Kind == rdsCmdStart || c->Kind == rdsCmdQuality) && (c->Quality < 1 || c->Quality > 100)) std::abort();
      if (c->Depth > rdsDepth32Bit) std::abort();
      sharer.Apply(*c);
      if (sharer.Quality < 1 || sharer.Quality > 100) std::abort();
    }
    while (auto p = packets.Next()) {
      if (packets.Failed()) std::abort();
      packetBytes += 1 + RDSPacketHeaderSize(p->Kind) + p->Jpeg.size();
      if (p->Kind == rdsPktScreenSize) {
        if (!ValidRDSScreenSize(p->A, p->B)) std::abort();
        screenW = p->A;
        screenH = p->B;
      } else if (p->Kind == rdsPktTile) {
        if (p->Jpeg.size() > static_cast<size_t>(MaxRDSTileBytes)) std::abort();
        // A tile's picture may claim any size; what is drawn stays on the screen.
        const int32_t w = p->Jpeg.empty() ? 1 : static_cast<unsigned char>(p->Jpeg[0]) * 97;
        if (const auto r = ClipRDSTile(screenW, screenH, p->A, p->B, w, w)) {
          if (r->Left < 0 || r->Top < 0 || r->Right > screenW || r->Bottom > screenH || r->Width() <= 0 ||
              r->Height() <= 0)
            std::abort();
        }
      } else if (p->Kind != rdsPktCursor && !p->Jpeg.empty()) {
        std::abort();
      }
    }
  }
  // Nothing is taken beyond what came in.
  if (commandBytes > size || packetBytes > size) std::abort();
  return 0;
}
