/*
 * Turns a page with "<% %>" and "<%= %>" blocks into one Lua chunk plus a line map. FilterPage
 * walks the page from marker to marker and hands each piece to a Builder. The Builder appends
 * Write(...) calls or verbatim code to the chunk and counts page lines as it goes. Each chunk line
 * it finishes pushes the current page line onto lineMap, so PageLine can turn a Lua error line
 * back into a page line.
 */
#include "platform/script/filter.h"

#include <algorithm>
#include <cstdio>

namespace platform::script {

int FilteredPage::PageLine(int chunkLine) const {
  if (lineMap.empty()) return chunkLine;
  if (chunkLine < 1) return lineMap.front();
  if (static_cast<size_t>(chunkLine) > lineMap.size()) return lineMap.back();
  return lineMap[static_cast<size_t>(chunkLine) - 1];
}

std::string QuoteLuaString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL become a three-digit decimal escape, so byte 1 becomes \001.
        // Using all three digits keeps a digit that follows in the text from joining the escape.
        // Bytes from 0x80 up are copied unchanged.
        if (u < 0x20 || u == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(u));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

class Builder {
 public:
  Builder() { page.lineMap.push_back(1); }

  void Text(std::string_view text) {
    if (text.empty()) return;
    page.chunk += "Write(";
    page.chunk += QuoteLuaString(text);
    page.chunk += ")";
    // The whole literal sits on one chunk line, so the page line advances by the text's line
    // breaks before NewLine records it for the next chunk line.
    line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    NewLine();
  }

  void Code(std::string_view code) {
    for (char c : code) {
      page.chunk += c;
      if (c == '\n') {
        ++line;
        page.lineMap.push_back(line);
      }
    }
    NewLine();
  }

  void Expression(std::string_view code) {
    page.chunk += "Write(";
    Code(code);
    page.chunk += ")";
    NewLine();
  }

  FilteredPage page;
  int line = 1;

 private:
  void NewLine() {
    page.chunk += '\n';
    page.lineMap.push_back(line);
  }
};

}  // namespace

FilteredPage FilterPage(std::string_view text) {
  Builder b;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("<%", pos);
    b.Text(text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (open == std::string_view::npos) break;
    // Checking the bound first means a "<%" at the very end of the page is read as a code block,
    // which then fails for lack of "%>".
    const bool expression = open + 2 < text.size() && text[open + 2] == '=';
    const size_t codeStart = open + (expression ? 3 : 2);
    const size_t close = text.find("%>", codeStart);
    // b.line is the page line of the "<%", because the text before it has already been counted.
    if (close == std::string_view::npos) throw FilterError(b.line, "Unterminated script block: \"<%\" without \"%>\"");
    const std::string_view code = text.substr(codeStart, close - codeStart);
    if (expression) {
      if (code.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw FilterError(b.line, "Empty expression in \"<%=\" block");
      b.Expression(code);
    } else {
      b.Code(code);
    }
    pos = close + 2;
  }
  return std::move(b.page);
}

}  // namespace platform::script
