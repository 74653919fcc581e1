// The direct wire writer against the libxml2 document path, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/uHelper.h"

namespace {

// Renders bytes 0x20..0x7E as they are and every other byte as a \xHH escape, so a failed
// comparison prints readable text; for example, a tab becomes \x09 and the NUL byte becomes \x00.
std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char buf[8];
      // Eight bytes hold the four-character escape plus its terminator.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Builds the same element twice, through the document path and through the direct writer, and
// requires identical bytes from both.
void ExpectSame(const TWireElement& e, const std::string& label) {
  const std::string expected = e.WireViaDocument();
  const std::string wire = e.Wire();
  // The escaped comparison comes first so a mismatch reports readable text; the raw comparison
  // then still catches any difference that escaping could hide.
  ASSERT_EQ(Visible(wire), Visible(expected)) << label;
  ASSERT_EQ(wire, expected) << label;
  std::string xml = expected;
  // Xml must equal the wire text without its final byte, so that byte is dropped before comparing.
  xml.pop_back();
  ASSERT_EQ(e.Xml(), xml) << label;
}

// Builds a string from an explicit length so embedded NUL bytes survive, which a plain literal
// would cut off at the first NUL.
std::string S(const char* s, size_t n) { return std::string(s, n); }

// Values that libxml2 escapes, drops, replaces or passes through.
std::vector<std::string> EdgeValues() {
  std::vector<std::string> v = {
      "", "plain", "<", ">", "&", "\"", "'", "\r", "\n", "\r\n", "\n\r", "\t", " ", "  lead and trail  ",
      "a\r\nb\rc\nd", "\r\n\r\n", "&amp;&lt;&#13;&#x41;", "]]>", "<![CDATA[x]]>", "<!-- c -->", "<?pi?>",
      "x=\"1\" y='2'", "\x01\x02\x08\x0b\x0c\x0e\x1f", "a\x7f" "b", S("a\0b", 3), S("\0", 1), S("\0\0\n\0", 4),
      "Grüße, Ünal — ağ ☃ 𝄞", "привет мир", "日本語テキスト", "\xc2\xa0\xc2\x85",  // NBSP, NEL
      "\xef\xbf\xbd", "\xef\xbf\xbe", "\xef\xbf\xbf", "a\xef\xbf\xbe" "b\xef\xbf\xbf" "c",  // U+FFFD/FFFE/FFFF
      "\xee\x80\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf",           // U+E000, U+10FFFF, beyond
      "\xed\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",                                     // U+D7FF, surrogates
      "\xff", "\xfe\xff", "a\xff" "b", "\x80", "\xbf\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80",
      "\xf0\x80\x80\x80", "\xf8\x88\x80\x80\x80", "\xc3", "\xe2\x98", "\xf0\x9d\x84", "\xc3(", "\xe2(\xa1",
      "\xe2\x82(", "end\xc3", "\xc3\xa9\xff\xc3\xa9", "<\xff&\r\xc3\n",
  };
  // 5000 repeats of a 24-character piece give a value of a few hundred kilobytes that mixes
  // escapes, line breaks and multibyte text.
  std::string longValue;
  for (int i = 0; i < 5000; ++i) longValue += "long <&> \"value\"\r\n\tü ";
  v.push_back(longValue);
  v.push_back(std::string(100000, 'x'));
  return v;
}

TEST(WireWriter, EdgeValuesInAttributesAndText) {
  const auto values = EdgeValues();
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    // The label shows at most the first 60 bytes of the value, escaped, so very long values do not
    // flood the output.
    const std::string label = "value #" + std::to_string(i) + " " + Visible(v.substr(0, 60));
    ExpectSame(TWireElement("m").Attr("a", v), label + " attr");
    ExpectSame(TWireElement("m").Text(v), label + " text");
    ExpectSame(TWireElement("m").Child("body", v), label + " child");
    // Puts the same value in every position at once, so any interaction between attribute, text
    // and child escaping shows up.
    ExpectSame(TWireElement("m").Attr("a", v).Attr("b", v).Text(v).Child("c", v).Child(TWireElement("d").Attr("e", v)),
               label + " mixed");
    // Checks how text is placed when an empty child follows it.
    ExpectSame(TWireElement("m").Text(v).Child("c", ""), label + " text before child");
  }
}

TEST(WireWriter, ShapesAndNames) {
  std::vector<std::pair<std::string, TWireElement>> cases;
  cases.emplace_back("bare", TWireElement("ping"));
  cases.emplace_back("empty attribute", TWireElement("m").Attr("a", ""));
  cases.emplace_back("typed attributes",
                     TWireElement("m").Attr("i", 42).Attr("n", int64_t{-9000000000}).Attr("t", true).Attr("f", false));
  cases.emplace_back("text reset", TWireElement("m").Text("x").Text(""));
  cases.emplace_back("text sanitised away", TWireElement("m").Text("\x01\x02"));
  cases.emplace_back("text sanitised away beside child", TWireElement("m").Text(S("\0", 1)).Child("c", "x"));
  cases.emplace_back("repeated attribute",
                     TWireElement("m").Attr("a", "1").Attr("b", "2").Attr("a", "3").Attr("c", "4").Attr("a", "<5>"));
  cases.emplace_back("deep", TWireElement("a").Child(
                                 TWireElement("b").Attr("x", "1").Child(TWireElement("c").Child("d", "t").Text("u"))));
  cases.emplace_back("name characters", TWireElement("A_b-c.9").Attr("_x.y-Z0", "v").Child("Q.r-s_", "t"));
  // Names the direct writer leaves to the document path.
  cases.emplace_back("prefixed attribute", TWireElement("m").Attr("xml:lang", "en").Attr("p:q", "1"));
  cases.emplace_back("xmlns attribute", TWireElement("m").Attr("xmlns", "urn:x").Attr("xmlns:p", "urn:y"));
  cases.emplace_back("prefixed element", TWireElement("p:m").Child("q:c", "t"));
  cases.emplace_back("odd names", TWireElement("1m").Attr("a b", "1").Attr("ü", "2").Child("-c", "t"));
  cases.emplace_back("name with NUL", TWireElement(S("m\0x", 3)).Attr(S("a\0b", 3), "v"));
  // Each case carries its own label, so a failure names the shape that broke.
  for (const auto& [label, e] : cases) ExpectSame(e, label);
}

TEST(WireWriter, RandomTreesFromFixedSeed) {
  // A fixed seed makes every run build the same 4000 trees, so a failure can be reproduced.
  std::mt19937 rng(20261212);
  // Picks an index from 0 to n-1 by taking the generator's output modulo n.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::vector<std::string> names = {"message", "text", "body", "a", "user", "x-y", "n.m", "_u", "Z9"};
  // Bytes weighted towards what is escaped or sanitised, with whole UTF-8 sequences as pieces.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", "0", "<", ">", "&", "\"", "'", "\r", "\n", "\t", S("\0", 1), "\x01", "\x1f", "\x7f",
      "\xc3\xa9", "\xe2\x98\x83", "\xf0\x9d\x84\x9e", "\xef\xbf\xbe", "\xef\xbf\xbf", "\xed\xa0\x80", "\xc0\xaf",
      "\xff", "\x80", "\xc3", "\xe2\x98", "\xf4\x90\x80\x80", ";", "#", "]]>"};
  auto value = [&] {
    std::string v;
    // About one value in four is empty; the rest have from 0 to 39 pieces.
    const size_t n = pick(4) == 0 ? 0 : pick(40);
    for (size_t i = 0; i < n; ++i) {
      // About one piece in three is an arbitrary byte, so broken UTF-8 sequences also appear.
      if (pick(3) == 0) v += static_cast<char>(rng() & 0xFF);  // any byte at all
      else v += pieces[pick(pieces.size())];
    }
    return v;
  };
  // The lambda is held in a std::function because it calls itself to build subtrees.
  std::function<TWireElement(int)> tree = [&](int depth) {
    TWireElement e(names[pick(names.size())]);
    const size_t attrs = pick(5);
    for (size_t i = 0; i < attrs; ++i) e.Attr(names[pick(names.size())], value());
    if (pick(2) == 0) e.Text(value());
    // Children are only added while depth is above zero, so tree(3) is at most four levels deep
    // with up to four children per node.
    const size_t children = depth > 0 ? pick(4) : 0;
    for (size_t i = 0; i < children; ++i) {
      // Half the children are simple text children and half are whole subtrees.
      if (pick(2) == 0) e.Child(names[pick(names.size())], value());
      else e.Child(tree(depth - 1));
    }
    return e;
  };
  for (int i = 0; i < 4000; ++i) ExpectSame(tree(3), "random tree #" + std::to_string(i));
}

}  // namespace
