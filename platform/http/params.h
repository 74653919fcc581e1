// Ordered name=value lists: request parameters and session content.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// ASCII case-insensitive comparison, as names of parameters, headers and session entries use.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view haystack, std::string_view needle);
std::string ToLowerAscii(std::string_view text);

struct ParamEntry {
  std::string name;
  std::string value;
  bool hasValue = true;  // false for a bare field ("?flag"), which has no name=value form
};

// An ordered list of entries "name=value". Lookups compare names without regard to case and
// take the first match; duplicates from query strings and forms are kept in order.
class ParamList {
 public:
  // Appends an entry, duplicates allowed.
  void Add(std::string name, std::string value);
  void AddBare(std::string name);
  // Replaces the first entry of that name or appends one; an empty value removes the first entry.
  void Set(std::string_view name, std::string value);
  void Remove(std::string_view name);
  void Clear() { entries_.clear(); }

  // Only entries of the form name=value are found.
  std::optional<std::string> Find(std::string_view name) const;
  std::string Value(std::string_view name) const { return Find(name).value_or(""); }
  bool Has(std::string_view name) const { return Find(name).has_value(); }

  size_t Count() const { return entries_.size(); }
  const ParamEntry& At(size_t index) const { return entries_.at(index); }
  const std::vector<ParamEntry>& Entries() const { return entries_; }

  // One entry per line ("name=value", or the bare name), each ended by CR LF.
  std::string Text() const;

 private:
  std::vector<ParamEntry> entries_;
};

// Percent-decoding; with plusIsSpace (query strings and forms) '+' becomes a blank.
// Returns nothing for a malformed escape ("%", "%4", "%zz").
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// Adds the fields of an application/x-www-form-urlencoded text ("a=1&b=&c") to the list.
// A field with a malformed escape is taken literally, as browsers send such text unescaped.
void AddUrlEncodedFields(std::string_view text, ParamList& params, size_t maxFields);

}  // namespace platform::http
