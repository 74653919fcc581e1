/*
 * Decodes the hex text of the voice wave format into bytes and fills the single "%s" or "%d"
 * placeholder of a message text. Both work only on the constants the header declares.
 */
#include "client/core/uConstants.h"

#include <cstring>

std::vector<uint8_t> DecodeVoiceWaveFormat() {
  const size_t length = std::strlen(VoiceWaveFormatText);
  std::vector<uint8_t> buffer(length, 0);
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  // Each pair of hex digits makes one byte, high digit first: "4f" gives 0x4F. Only the first half
  // of the buffer is written. The rest stays zero.
  for (size_t i = 0; i + 1 < length; i += 2)
    buffer[i / 2] = static_cast<uint8_t>((nibble(VoiceWaveFormatText[i]) << 4) | nibble(VoiceWaveFormatText[i + 1]));
  return buffer;
}

namespace {
std::string Substitute(const char* text, const char* placeholder, const std::string& value) {
  std::string s = text;
  const size_t p = s.find(placeholder);
  // Exactly the two placeholder characters at the first match are replaced. A text without the
  // placeholder comes back unchanged.
  if (p != std::string::npos) s.replace(p, 2, value);
  return s;
}
}  // namespace

std::string FormatMessageText(const char* text, const std::string& value) { return Substitute(text, "%s", value); }

// For example, msgContactsFound with 3 gives "Found 3 contact(s).".
std::string FormatMessageText(const char* text, int64_t value) {
  return Substitute(text, "%d", std::to_string(value));
}
