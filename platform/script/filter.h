// The page filter: a page of text with "<% code %>" and "<%= expression %>" blocks becomes
// one Lua chunk that writes the text as it stands and runs the code in page order.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::script {

// A page the filter cannot turn into a chunk; Line is the page line of the fault.
class FilterError : public std::runtime_error {
 public:
  FilterError(int line, const std::string& text) : std::runtime_error(text), line_(line) {}
  int Line() const { return line_; }

 private:
  int line_;
};

struct FilteredPage {
  std::string chunk;
  // Page line of each chunk line: lineMap[n - 1] for chunk line n.
  std::vector<int> lineMap;
  int PageLine(int chunkLine) const;
};

// Text outside the markers becomes Write("...") with every byte that is not plain printable
// text escaped, so no content can end the string early or be changed by the Lua lexer (long
// brackets would turn CR LF into LF and drop a leading line break). Code is copied verbatim;
// "<%= e %>" becomes Write(e). A "<%" without its "%>" throws FilterError.
FilteredPage FilterPage(std::string_view page);

// The Lua string literal (with quotes) that reads back as exactly Text.
std::string QuoteLuaString(std::string_view text);

}  // namespace platform::script
