// Strict conversions of option and message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Decimal text with an optional sign that fits 32 bits; nothing otherwise (empty included).
std::optional<int32_t> TryStrToInt(std::string_view text);
// "True" or "False" in any letter case, or a decimal number (0 false, any other true).
std::optional<bool> TryStrToBool(std::string_view text);
