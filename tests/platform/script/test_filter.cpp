/*
 * Runs small pages through PageRun and FilterPage to fix how a page is split into literal text and
 * script blocks. Text outside the markers must come out byte for byte, code blocks run, and
 * expression blocks write their value. Errors must name the page line they came from. Each case
 * gets its own PageRun from RunPage, and the page is always named test.vsp, which is why every
 * expected message starts with that name.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/script/engine.h"
#include "platform/script/filter.h"

using namespace platform::script;

namespace {

RunResult RunPage(const std::string& page, Options options = {}) {
  PageRun run(std::move(options));
  return run.Run("test.vsp", page);
}

TEST(Filter, TextOutsideMarkersComesOutAsItStands) {
  // Every byte value except '<', so no marker can begin. This includes NUL, CR and lone bytes
  // above 0x7F that are not valid UTF-8.
  std::string allBytes;
  for (int c = 0; c < 256; ++c)
    if (c != '<') allBytes += static_cast<char>(c);
  const std::string cases[] = {
      "",
      "plain",
      "\nleading line break",
      "\r\nCR LF\r\nlines\r\n",
      "lone\rCR",
      "]] ]=] ]==] [[ [==[ long bracket look-alikes",
      "\"quotes\" 'single' \\backslash\\ \\n not an escape",
      std::string("nul\0inside", 10),
      "UTF-8 \xC3\xA4\xE2\x82\xAC and raw \xFF\xFE bytes",
      "-- not a comment\n--[[ nor this ]]",
      "% > %> alone",
      allBytes,
  };
  for (const std::string& text : cases) {
    const RunResult r = RunPage(text);
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
    EXPECT_EQ(r.output, text);
  }
}

TEST(Filter, CodeAndExpressionBlocks) {
  const struct {
    const char* page;
    const char* output;
  } cases[] = {
      {"a<% x = 1 %>b<%= x + 1 %>c", "ab2c"},
      {"<% for i = 1, 3 do %>[<%= i %>]<% end %>", "[1][2][3]"},
      {"<%= 'x' .. \"y\" %>", "xy"},
      {"<%=\n  1 +\n  2\n%>", "3"},
      {"<%= nil %>|<%= true %>|<%= 1.5 %>", "|true|1.5"},
      {"<% -- a trailing comment %>after", "after"},
      {"<%= 7 -- comment in an expression %>!", "7!"},
      {"<% Write('a', 1, nil, 'b') %>", "a1b"},
      {"<% local s = '%' .. '>' %><%= s %>", "%>"},
      {"line1\n<% if false then %>\nhidden\n<% end %>\nline2", "line1\n\nline2"},
      {"<%= HtmlEncode([[<a href=\"x\">&'</a>]]) %>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
  };
  // In the if-false case, the line break before the first block and the one after the last block
  // both survive, leaving one empty line, so the filter drops no newline next to a marker. nil
  // writes nothing, while true and 1.5 come out as text.
  for (const auto& c : cases) {
    const RunResult r = RunPage(c.page);
    ASSERT_EQ(r.outcome, Outcome::Ok) << c.page << ": " << r.message;
    EXPECT_EQ(r.output, c.output) << c.page;
  }
}

TEST(Filter, MessagesNameThePageLine) {
  const struct {
    std::string page;
    Outcome outcome;
    std::string start;
  } cases[] = {
      {"line 1\nline 2\n<% x = = 1 %>", Outcome::CompileError, "test.vsp:3: "},
      {"<%\nlocal a = 1\n\n\nlocal b = \n%>", Outcome::CompileError, "test.vsp:6: "},
      {"a\n<%= %>", Outcome::CompileError, "test.vsp:2: "},
      {"a\nb\n<% x = 1", Outcome::CompileError, "test.vsp:3: Unterminated script block"},
      {"1\n2\n3\n<%\n\nerror('boom')\n%>", Outcome::RuntimeError, "test.vsp:6: boom"},
      {"<% -- c %>\r\n\r\n<%= undefinedFunction() %>", Outcome::RuntimeError, "test.vsp:3: attempt to call a nil value"},
      {"<%\n local t = nil\n%>text\nmore\n<% local v = t.x %>", Outcome::RuntimeError, "test.vsp:5: attempt to index"},
      {"<% error({}) %>", Outcome::RuntimeError, "(error object is a table value)"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunPage(c.page);
    EXPECT_EQ(r.outcome, c.outcome) << c.page << ": " << r.message;
    EXPECT_EQ(r.message.rfind(c.start, 0), 0u) << c.page << "\n  gave: " << r.message;
  }
}

TEST(Filter, LineMapFollowsPageLines) {
  const FilteredPage p = FilterPage("a\nb\n<% x = 1\ny = 2 %>c\n<%= x\n%>");
  ASSERT_FALSE(p.lineMap.empty());
  EXPECT_EQ(p.lineMap.front(), 1);
  EXPECT_EQ(p.lineMap.back(), 6);
  for (size_t i = 1; i < p.lineMap.size(); ++i) EXPECT_LE(p.lineMap[i - 1], p.lineMap[i]);
  // Quote, backslash, LF and CR get backslash escapes, while NUL and 0x7F become three-digit
  // decimal escapes, all inside double quotes.
  EXPECT_EQ(QuoteLuaString(std::string("a\"\\\n\r\0\x7f", 7)), "\"a\\\"\\\\\\n\\r\\000\\127\"");
}

}  // namespace
