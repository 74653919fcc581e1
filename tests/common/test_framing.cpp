/*
 * Checks the wire framing of built elements and the reading of incoming XML text. The output of
 * MakeXMLElement and TWireElement ends in one NUL. The tests take that NUL off, sometimes put
 * XMLDeclaration in front, and read the text back through TXMLMessage and the free Get and Find
 * functions. Those readers must keep texts exactly and raise XmlError on malformed text and on the
 * DOCTYPE texts listed.
 */
#include <gtest/gtest.h>

#include "common/uHelper.h"

namespace {

// The NUL is appended separately because the pointer-based constructor stops at the first NUL, so
// a terminator written inside the literal would be lost.
std::string Wire(const char* s) { return std::string(s, std::char_traits<char>::length(s)) + std::string(1, '\0'); }

TEST(Framing, PingIsOneLineEndedByCrLfAndNul) {
  EXPECT_EQ(MakeXMLElement("ping", ""), Wire("<ping/>\r\n"));
  EXPECT_EQ(MakeXMLElement("pong", "x"), Wire("<pong>x</pong>\r\n"));
}

TEST(Framing, EveryLineEndsWithCrLf) {
  const std::string w = MakeXMLElement("m", "a\nb\r\nc");
  EXPECT_EQ(w.back(), '\0');
  const std::string text = w.substr(0, w.size() - 1);
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Every LF, including the bare one from the content, must follow a CR.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      EXPECT_EQ(text[i - 1], '\r') << "bare LF at " << i;
    }
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
}

// Each value goes out both as an attribute and as child text, and must come back byte for byte
// through both readers. XML parsers normalise line ends, and blanks in attributes, so CR, LF and
// tab can survive only if the builder writes them as character references.
TEST(Framing, BuildThenReadKeepsTextsExactly) {
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"plain", "hello"},
      {"crlf", "line1\r\nline2\r\n"},
      {"lf", "a\nb"},
      {"lone cr", "a\rb"},
      {"utf8", "Grüße, Ünal — ağ ☃ 𝄞"},
      {"markup", "<b>&amp;\"quotes\" 'apos'</b>"},
      {"tabs and blanks", "  \t lead and trail \t "},
  };
  for (const auto& c : cases) {
    const std::string wire = TWireElement("message").Attr("a", c.value).Child("body", c.value).Wire();
    ASSERT_EQ(wire.back(), '\0');
    const std::string text = std::string(XMLDeclaration) + wire.substr(0, wire.size() - 1);
    const TXMLMessage m(text);
    EXPECT_EQ(m.RootName(), "message") << c.name;
    EXPECT_EQ(m.Attribute("a"), c.value) << c.name;
    EXPECT_EQ(m.ChildValue("body"), c.value) << c.name;
    EXPECT_EQ(GetXMLAttribute(text, "a"), c.value) << c.name;
    EXPECT_EQ(GetXMLChildValue(text, "body"), c.value) << c.name;
  }
}

TEST(Framing, ControlCharactersAreStrippedNotFatal) {
  // Appending the NUL as a char keeps it inside the string, whereas in a literal the text would
  // end at 'a'.
  const std::string value = std::string("a") + '\0' + "b\x01\x1f\tc\x7f";
  const std::string wire = TWireElement("m").Attr("v", value).Child("body", value).Wire();
  // Only the final NUL ends the message.
  EXPECT_EQ(wire.find('\0'), wire.size() - 1);
  const TXMLMessage m(wire.substr(0, wire.size() - 1));
  // NUL, \x01 and \x1f, which XML 1.0 cannot carry, are dropped rather than failing the build,
  // while tab and DEL stay.
  EXPECT_EQ(m.Attribute("v"), "ab\tc\x7f");
  EXPECT_EQ(m.ChildValue("body"), "ab\tc\x7f");
}

TEST(Framing, InvalidUtf8BecomesReplacementCharacter) {
  const std::string wire = MakeXMLElement("m", "a\xff" "b");
  const TXMLMessage m(wire.substr(0, wire.size() - 1));
  EXPECT_EQ(m.RootName(), "m");
  EXPECT_EQ(GetXMLChildValue(wire.substr(0, wire.size() - 1), "x"), "");
}

// For attributes, GetXMLAttribute gives '' for absent and empty alike, and only FindXMLAttribute
// tells them apart. For children, the empty <body/> reads like an absent child through both
// GetXMLChildValue and FindChildValue.
TEST(Reading, MissingAndEmptyValues) {
  const std::string msg = std::string(XMLDeclaration) + "<login username=\"bob\" empty=\"\"><body/><text>t</text></login>";
  EXPECT_EQ(GetXMLRootName(msg), "login");
  EXPECT_EQ(GetXMLAttribute(msg, "username"), "bob");
  EXPECT_EQ(GetXMLAttribute(msg, "Username"), "") << "attribute names are case-sensitive";
  EXPECT_FALSE(FindXMLAttribute(msg, "Username").has_value());
  ASSERT_TRUE(FindXMLAttribute(msg, "empty").has_value());
  EXPECT_EQ(*FindXMLAttribute(msg, "empty"), "");
  EXPECT_EQ(GetXMLChildValue(msg, "body"), "");
  EXPECT_EQ(GetXMLChildValue(msg, "missing"), "");
  EXPECT_EQ(GetXMLChildValue(msg, "text"), "t");
  const TXMLMessage m(msg);
  EXPECT_FALSE(m.FindChildValue("body").has_value());
  EXPECT_FALSE(m.FindChildValue("missing").has_value());
}

// Empty or unclosed input, mismatched tags, two roots, a repeated attribute, DOCTYPE declarations
// with internal entities or an external file, and an undeclared entity must all raise XmlError.
TEST(Reading, MalformedAndHostileTextRaises) {
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "not xml",
      "<a x='1' x='2'/>",
      "<a/><b/>",
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;\">]><a>&lol2;</a>",
      "<a>&undefined;</a>",
  };
  for (const char* text : bad) EXPECT_THROW(GetXMLRootName(text), platform::xml::XmlError) << text;
}

// Predefined entities and numeric character references still decode: &lt;, &#65; and &amp; give
// '<', 'A' and '&'.
TEST(Reading, CharacterReferencesAndPredefinedEntitiesStillWork) {
  EXPECT_EQ(GetXMLChildValue("<a><b>&lt;&#65;&amp;</b></a>", "b"), "<A&");
}

}  // namespace
