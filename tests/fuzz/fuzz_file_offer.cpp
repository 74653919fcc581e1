// Fuzzes what a file offer and a peer stream bring in from the network: the offered name must
// become a single harmless name or nothing, the offered size a number from 0 to 2^31-1 or
// nothing, and the stream's length header never a negative length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/core/uFileTransferHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto name = SafeBaseName(input)) {
    if (name->empty() || *name == "." || *name == ".." || name->size() > 255) std::abort();
    for (unsigned char c : *name)
      if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') std::abort();
    if (!IsSafeName(*name) || input.size() < name->size()) std::abort();
    const std::string folder = ReceiveFolder("/base/", true, *name);
    if (folder != "/base/" + *name) std::abort();
  }
  if (const auto n = ParseOfferedSize(input))
    if (*n < 0 || *n > MaxTransferFileSize) std::abort();
  if (size >= 4)
    if (const auto n = StreamLength(data))
      if (*n < 0 || *n > MaxTransferFileSize) std::abort();
  return 0;
}
