/*
 * Parses a smiley list of "<number> <code>" lines and splits chat text into text, smiley and break
 * pieces. The split first collects every occurrence of every code. Repeated passes then claim
 * non-overlapping occurrences, marking their bytes consumed. A final walk emits the pieces in text
 * order.
 */
#include "client/core/uSmileys.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

TSmileyList TSmileyList::Parse(std::string_view text) {
  TSmileyList list;
  size_t start = 0;
  // Using <= also visits the piece after a final newline: for "1 :)\n" the second line is empty
  // and skipped, then start becomes 6 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) continue;
    int number = 0;
    // The digits must fill everything before the first blank: "1a :)" or "+1 :)" fail, and a
    // number too large for int gives an error and the line is skipped.
    const auto [p, ec] = std::from_chars(line.data(), line.data() + blank, number);
    if (ec != std::errc() || p != line.data() + blank || number <= 0) continue;
    std::string_view code = line.substr(blank + 1);
    if (code.empty() || std::any_of(code.begin(), code.end(), [](char c) { return IsControl(c); })) continue;
    list.codes_.push_back({number, std::string(code)});
    // The count follows the last kept line, not the largest number, so "3 a" then "2 b" gives a
    // count of 2.
    list.count_ = number;
  }
  return list;
}

TSmileyList TSmileyList::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return Parse(s.str());
}

std::string TSmileyList::FirstCode(int number) const {
  for (const auto& c : codes_)
    if (c.Number == number) return c.Code;
  return {};
}

void TSmileyList::LimitTo(int count) {
  // Lines above count are dropped, and the count can only shrink.
  std::erase_if(codes_, [&](const TSmileyCode& c) { return c.Number > count; });
  count_ = std::min(count_, count);
}

std::vector<TSmileyPiece> SplitSmileyText(const TSmileyList& list, std::string_view text) {
  const size_t n = text.size();
  // Every occurrence of every code in the received text, overlapping ones included. A
  // replacement only ever consumes characters, so an occurrence stays usable exactly while
  // none of its characters has been consumed; each line's first usable occurrence is found
  // by moving its cursor forward, never back.
  struct Track {
    const TSmileyCode* code;
    std::vector<size_t> positions;
    size_t next = 0;
  };
  std::vector<Track> tracks;
  tracks.reserve(list.Codes().size());
  for (const auto& c : list.Codes()) {
    Track t{&c, {}, 0};
    // Searching again from p + 1 keeps overlapping hits: code "::" in ":::" is found at 0 and 1.
    for (size_t p = text.find(c.Code); p != std::string_view::npos; p = text.find(c.Code, p + 1))
      t.positions.push_back(p);
    tracks.push_back(std::move(t));
  }

  // One flag per byte of text; a claimed occurrence sets all its bytes, and flags are never
  // cleared.
  std::vector<char> consumed(n, 0);
  std::vector<std::pair<size_t, const TSmileyCode*>> found;
  auto usable = [&](size_t p, size_t len) {
    for (size_t i = p; i < p + len; ++i)
      if (consumed[i]) return false;
    return true;
  };
  // Each pass gives every code at most one occurrence, and passes stop once a pass claims nothing.
  // For ":):)" with code ":)", pass one claims 0, pass two claims 2, and pass three claims
  // nothing.
  for (bool replaced = true; replaced;) {
    replaced = false;
    for (auto& t : tracks) {
      const size_t len = t.code->Code.size();
      while (t.next < t.positions.size() && !usable(t.positions[t.next], len)) ++t.next;
      if (t.next == t.positions.size()) continue;
      const size_t p = t.positions[t.next++];
      std::fill(consumed.begin() + static_cast<ptrdiff_t>(p), consumed.begin() + static_cast<ptrdiff_t>(p + len), 1);
      found.emplace_back(p, t.code);
      replaced = true;
    }
  }
  // Claimed occurrences cannot overlap, so sorting by start gives the order the walk meets them.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<TSmileyPiece> pieces;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) pieces.push_back({TSmileyPiece::Text, std::move(pending), 0});
    pending.clear();
  };
  size_t next = 0;
  for (size_t i = 0; i < n;) {
    if (next < found.size() && found[next].first == i) {
      flush();
      pieces.push_back({TSmileyPiece::Smiley, {}, found[next].second->Number});
      i += found[next].second->Code.size();
      ++next;
      continue;
    }
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      flush();
      pieces.push_back({TSmileyPiece::Break, {}, 0});
      // "\r\n" and "\n\n" each make one break; "\r\n\r\n" makes two.
      i += (i + 1 < n && (text[i + 1] == '\r' || text[i + 1] == '\n')) ? 2 : 1;
      continue;
    }
    // The unsigned cast keeps bytes from 0x80 up as text; only ASCII controls other than TAB are
    // dropped.
    if (c == '\t' || !IsControl(static_cast<unsigned char>(c))) pending += c;
    ++i;
  }
  flush();
  return pieces;
}
