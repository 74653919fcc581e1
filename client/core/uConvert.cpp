/*
 * Parses option and message text strictly: anything besides an optional sign and decimal digits
 * gives nothing.
 */
#include "uConvert.h"

#include <strings.h>

#include <string>

std::optional<int32_t> TryStrToInt(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" through and stops a long digit string from
    // overflowing the 64-bit accumulator.
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<bool> TryStrToBool(std::string_view text) {
  const std::string t(text);
  if (strcasecmp(t.c_str(), "true") == 0) return true;
  if (strcasecmp(t.c_str(), "false") == 0) return false;
  // Numbers decide by zero, so "0" is false and "-3" is true.
  if (const auto n = TryStrToInt(text)) return *n != 0;
  return std::nullopt;
}
