/*
 * Turns texts, and the attributes and children of received XML elements, into trimmed strings,
 * 32-bit integers, booleans and timestamps. Every text that does not parse, and every required
 * field that is missing, raises EMalformedField. Trimming and case folding touch ASCII blanks and
 * letters only; numbers are parsed with std::from_chars, which ignores the locale, and the whole
 * trimmed text must be consumed.
 */
#include "common/uFields.h"

#include <charconv>
#include <system_error>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only the four blanks of IsBlank are removed; other whitespace bytes stay and then fail a number
// parse.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // ASCII case folding only; every other byte must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The text without a leading "+", which from_chars does not take; "+-1" stays invalid.
std::string_view WithoutPlus(std::string_view t) {
  // Examples: "+5" becomes "5"; "+-1", "++1" and a lone "+" stay as they are, and from_chars then
  // rejects them.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  return t;
}

}  // namespace

std::string TrimText(std::string_view text) { return std::string(TrimView(text)); }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

int32_t TextToInteger(std::string_view text) {
  const std::string_view t = WithoutPlus(TrimView(text));
  int32_t value = 0;
  // Example: " +42 " trims to "+42", loses the plus and gives 42; "12a" stops before "a" and
  // "2147483648" is out of range, and both raise.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw EMalformedField("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

bool TextToBoolean(std::string_view text) {
  const std::string_view t = TrimView(text);
  if (SameLetters(t, "true")) return true;
  if (SameLetters(t, "false")) return false;
  const std::string_view n = WithoutPlus(t);
  // A decimal number only: from_chars alone would also take "inf" and "nan".
  const bool numeric = !n.empty() && (n[0] == '-' || n[0] == '.' || (n[0] >= '0' && n[0] <= '9'));
  double value = 0;
  if (numeric) {
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    // Out of range is still a number, and not 0.
    if ((ec == std::errc() || ec == std::errc::result_out_of_range) && end == n.data() + n.size())
      return ec == std::errc::result_out_of_range || value != 0;
  }
  throw EMalformedField("'" + std::string(text) + "' is not a valid boolean value");
}

TDateTime TextToStamp(std::string_view text) {
  try {
    return StampTextToDateTime(text);
  } catch (const EConvertError& e) {
    // The conversion error keeps its message and becomes the one error type of these readers.
    throw EMalformedField(e.what());
  }
}

std::string ReadText(const platform::xml::Element& e, std::string_view name) { return e.Attribute(name); }

std::string ReadRequiredText(const platform::xml::Element& e, std::string_view name) {
  auto v = e.FindAttribute(name);
  if (!v) throw EMalformedField("Missing attribute: " + std::string(name));
  return std::move(*v);
}

std::string ReadTrimmedText(const platform::xml::Element& e, std::string_view name) {
  return TrimText(e.Attribute(name));
}

int32_t ReadInteger(const platform::xml::Element& e, std::string_view name) {
  // A missing attribute reads as the empty text, which TextToInteger rejects; the same holds for
  // ReadBoolean.
  return TextToInteger(e.Attribute(name));
}

bool ReadBoolean(const platform::xml::Element& e, std::string_view name) { return TextToBoolean(e.Attribute(name)); }

TDateTime ReadStamp(const platform::xml::Element& e, std::string_view name) { return TextToStamp(e.Attribute(name)); }

platform::xml::Element ReadRequiredChild(const platform::xml::Element& e, std::string_view name) {
  platform::xml::Element c = e.Child(name);
  if (!c) throw EMalformedField("Missing element: " + std::string(name));
  return c;
}

std::string ReadChildText(const platform::xml::Element& e, std::string_view name, bool required) {
  // Only a required child raises when missing; otherwise a missing child yields the empty text.
  const platform::xml::Element c = required ? ReadRequiredChild(e, name) : e.Child(name);
  return c ? c.Text() : std::string();
}
