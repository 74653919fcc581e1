/*
 * Provides case-insensitive ASCII helpers, ParamList and the decoding of URL-encoded text.
 * ParamList is an ordered vector whose lookups take the first entry that has a value.
 * AddUrlEncodedFields splits text on '&' and '=', decodes each piece with PercentDecode, and
 * appends through Add or AddBare.
 */
#include "platform/http/params.h"

#include <algorithm>

namespace platform::http {

namespace {
// Only A-Z are folded; every other byte, including those above 127, compares as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  // An empty needle is contained in anything, even an empty haystack.
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

void ParamList::Add(std::string name, std::string value) {
  entries_.push_back(ParamEntry{std::move(name), std::move(value), true});
}

void ParamList::AddBare(std::string name) { entries_.push_back(ParamEntry{std::move(name), "", false}); }

void ParamList::Set(std::string_view name, std::string value) {
  // Bare entries never match, so a name present only as a bare field gets a new name=value entry
  // appended.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const ParamEntry& e) { return e.hasValue && EqualsNoCase(e.name, name); });
  if (value.empty()) {
    if (it != entries_.end()) entries_.erase(it);
    return;
  }
  if (it != entries_.end()) {
    it->value = std::move(value);
  } else {
    entries_.push_back(ParamEntry{std::string(name), std::move(value), true});
  }
}

void ParamList::Remove(std::string_view name) { Set(name, ""); }

std::optional<std::string> ParamList::Find(std::string_view name) const {
  for (const ParamEntry& e : entries_)
    if (e.hasValue && EqualsNoCase(e.name, name)) return e.value;
  return std::nullopt;
}

std::string ParamList::Text() const {
  std::string out;
  for (const ParamEntry& e : entries_) {
    out += e.name;
    if (e.hasValue) {
      out += '=';
      out += e.value;
    }
    out += "\r\n";
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow '%'; for "%4", i + 2 equals the size and decoding fails.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4*16+1 = 65. An escaped '+' ("%2B") stays '+' even with plusIsSpace.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void AddUrlEncodedFields(std::string_view text, ParamList& params, size_t maxFields) {
  size_t added = 0;
  size_t pos = 0;
  while (pos <= text.size() && added < maxFields) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(pos, end - pos);
    pos = end + 1;
    // Empty fields, as in "a=1&&b" or after a trailing '&', add nothing and do not count toward
    // maxFields.
    if (field.empty()) {
      if (end >= text.size()) break;
      continue;
    }
    auto decode = [](std::string_view s) {
      auto d = PercentDecode(s, true);
      if (d) return *d;
      // The fallback keeps the whole piece literal, so in "%41%" even the valid escape stays
      // undecoded.
      std::string literal(s);
      std::replace(literal.begin(), literal.end(), '+', ' ');
      return literal;
    };
    // Only the first '=' splits: "a=b=c" gives name a and value b=c.
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      params.AddBare(decode(field));
    } else {
      params.Add(decode(field.substr(0, eq)), decode(field.substr(eq + 1)));
    }
    ++added;
    if (end >= text.size()) break;
  }
}

}  // namespace platform::http
