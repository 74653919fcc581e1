// Fuzzes the smiley split with a list and a text from the input (split at the first NUL):
// it must end, and its pieces must be plain text without line breaks or control characters,
// breaks, and smileys of listed numbers, never longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "client/core/uSmileys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string listText = nul == std::string::npos ? "1 :)\n1 :-)\n2 :(\n3 01\n4 ab\n5 bc\n" : input.substr(0, nul);
  const std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
  const TSmileyList list = TSmileyList::Parse(listText);
  std::set<int> numbers;
  for (const auto& c : list.Codes()) {
    if (c.Code.empty() || c.Number <= 0) std::abort();
    numbers.insert(c.Number);
  }
  size_t length = 0;
  for (const auto& piece : SplitSmileyText(list, text)) {
    switch (piece.kind) {
      case TSmileyPiece::Text:
        if (piece.text.empty()) std::abort();
        for (unsigned char ch : piece.text)
          if ((ch < 0x20 && ch != '\t') || ch == 0x7f) std::abort();
        length += piece.text.size();
        break;
      case TSmileyPiece::Smiley:
        if (!numbers.count(piece.number)) std::abort();
        length += 1;
        break;
      case TSmileyPiece::Break: length += 1; break;
    }
  }
  if (length > text.size()) std::abort();
  return 0;
}
