// Table-driven golden checks for wire message builders, shared by the protocol's shape tests
// (tests/common) and the server's message tests.
//
// A row names one builder, calls it with a list of text values, gives the exact bytes it must
// produce for the row's representative values, and lists every field a receiver reads back.
// Besides the golden bytes, every row is rebuilt with its texts turned into awkward variants
// (empty, line breaks, non-ASCII, markup, edge blanks) and each field must come back exactly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/uHelper.h"

namespace wire_golden {

using Texts = std::vector<std::string>;

// Where a field lives: "@name" is an attribute of the root, "child" the text of a child of the
// root, "child@name" an attribute of that child, "child/inner" the text of a nested child.
struct Field {
  std::string path;
  int text = -1;      // index into the row's texts
  std::string fixed;  // the value when text < 0 (integers, Booleans, timestamps)
};
inline Field T(std::string path, int index) { return {std::move(path), index, {}}; }
inline Field F(std::string path, std::string value) { return {std::move(path), -1, std::move(value)}; }

struct Row {
  std::string element;  // root name as it must appear on the wire
  std::function<std::string(const Texts&)> build;
  Texts texts;
  std::string golden;  // exact wire text for `texts`, without the closing NUL
  std::vector<Field> fields;
};

struct Variant {
  const char* name;
  std::function<std::string(const std::string&)> apply;
};

inline const std::vector<Variant>& Variants() {
  static const std::vector<Variant> v = {
      {"as given", [](const std::string& s) { return s; }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"line breaks", [](const std::string& s) { return s + "\r\nline two\nline three\rend\tTAB"; }},
      {"non-ASCII", [](const std::string& s) { return "Grüße Ünal ağ ☃ 𝄞 " + s + " ДА"; }},
      {"markup", [](const std::string& s) { return "<b>&amp; \"" + s + "\" 'x' ]]> </b>"; }},
      {"edge blanks", [](const std::string& s) { return "  " + s + " \t "; }},
  };
  return v;
}

// The element a path points at, and the attribute name when it names one.
inline platform::xml::Element Resolve(const TXMLMessage& m, const std::string& path, std::string& attribute) {
  const size_t at = path.find('@');
  const std::string elementPath = at == std::string::npos ? path : path.substr(0, at);
  attribute = at == std::string::npos ? "" : path.substr(at + 1);
  platform::xml::Element e = m.Root();
  if (!elementPath.empty()) e = e.Path(elementPath);
  return e;
}

// Builds the row with Texts, then checks framing, root name, that the fields list names every
// attribute and child on the wire, and that each field reads back as it went in.
inline void CheckReadBack(const Row& row, const Texts& texts, const std::string& label) {
  SCOPED_TRACE(row.element + " / " + label);
  const std::string wire = row.build(texts);
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.find('\0'), wire.size() - 1) << "exactly one NUL, at the end";
  EXPECT_EQ(wire.find("<?xml"), std::string::npos);
  for (size_t i = 0; i < wire.size(); ++i)
    if (wire[i] == '\n') { EXPECT_TRUE(i > 0 && wire[i - 1] == '\r') << "bare LF at " << i; }

  // Receivers put the declaration in front of the text up to the NUL.
  const std::string text = std::string(XMLDeclaration) + wire.substr(0, wire.size() - 1);
  const TXMLMessage m(text);
  EXPECT_EQ(m.RootName(), row.element);
  EXPECT_EQ(GetXMLRootName(text), row.element);

  // Every attribute and child element on the wire is one the row reads back.
  std::map<std::string, std::set<std::string>> expectedAttrs;
  std::set<std::string> expectedElements = {""};
  for (const Field& f : row.fields) {
    std::string attribute;
    const size_t at = f.path.find('@');
    const std::string elementPath = at == std::string::npos ? f.path : f.path.substr(0, at);
    if (at != std::string::npos) expectedAttrs[elementPath].insert(f.path.substr(at + 1));
    for (size_t slash = 0; slash != std::string::npos;) {
      slash = elementPath.find('/', slash + 1);
      expectedElements.insert(elementPath.substr(0, slash));
    }
  }
  std::function<void(platform::xml::Element, const std::string&)> walk = [&](platform::xml::Element e,
                                                                            const std::string& path) {
    EXPECT_TRUE(expectedElements.count(path)) << "unexpected element " << path;
    std::set<std::string> names;
    for (const auto& [name, value] : e.Attributes()) names.insert(name);
    EXPECT_EQ(names, expectedAttrs[path]) << "attributes of <" << (path.empty() ? row.element : path) << ">";
    for (const auto& c : e.Children()) walk(c, path.empty() ? c.Name() : path + "/" + c.Name());
  };
  walk(m.Root(), "");

  for (const Field& f : row.fields) {
    const std::string expected = f.text >= 0 ? texts.at(static_cast<size_t>(f.text)) : f.fixed;
    std::string attribute;
    const platform::xml::Element e = Resolve(m, f.path, attribute);
    ASSERT_TRUE(e) << "missing element for " << f.path;
    if (!attribute.empty()) {
      const auto value = e.FindAttribute(attribute);
      ASSERT_TRUE(value.has_value()) << "attribute " << f.path << " must be present, even when empty";
      EXPECT_EQ(*value, expected) << f.path;
      if (f.path[0] == '@') { EXPECT_EQ(GetXMLAttribute(text, attribute), expected) << f.path; }
    } else {
      EXPECT_EQ(e.Text(), expected) << f.path;
      if (expected.empty()) { EXPECT_FALSE(e.FindText().has_value()) << f.path << ": empty value, no content"; }
      if (f.path.find('/') == std::string::npos) { EXPECT_EQ(GetXMLChildValue(text, f.path), expected) << f.path; }
    }
  }
}

inline void CheckGolden(const Row& row) {
  SCOPED_TRACE(row.element);
  EXPECT_EQ(row.build(row.texts), row.golden + std::string(1, '\0'));
}

inline void CheckAllVariants(const Row& row) {
  for (const Variant& v : Variants()) {
    Texts texts;
    for (const std::string& s : row.texts) texts.push_back(v.apply(s));
    CheckReadBack(row, texts, v.name);
  }
}

// Rows of the shapes both sides share: an element without fields, a peer-session offer or
// reject (session id, user name), and an accept (adding where the accepting client listens).
inline Row Bare(const char* name) {
  return {name, [name](const Texts&) { return MakeXMLElement(name, ""); }, {}, std::string("<") + name + "/>\r\n", {}};
}

inline Row Session(const char* name, std::string (*build)(std::string_view, std::string_view)) {
  return {name,
          [build](const Texts& t) { return build(t[0], t[1]); },
          {"123456789", "alice"},
          std::string("<") + name + " sessionid=\"123456789\" username=\"alice\"/>\r\n",
          {T("@sessionid", 0), T("@username", 1)}};
}

inline Row Accept(const char* name,
                  std::string (*build)(std::string_view, std::string_view, std::string_view, std::string_view)) {
  return {name,
          [build](const Texts& t) { return build(t[0], t[1], t[2], t[3]); },
          {"123456789", "bob", "10.0.0.7", "5000"},
          std::string("<") + name + " sessionid=\"123456789\" username=\"bob\" ip=\"10.0.0.7\" port=\"5000\"/>\r\n",
          {T("@sessionid", 0), T("@username", 1), T("@ip", 2), T("@port", 3)}};
}

// The same rows for a definition of common/uProtocolPeer.h, built with Build(T{...}).
template <class T>
Row Session(const char* name) {
  return Session(name, [](std::string_view s, std::string_view u) { return Build(T{std::string(s), std::string(u)}); });
}
template <class T>
Row Accept(const char* name) {
  return Accept(name, [](std::string_view s, std::string_view u, std::string_view ip, std::string_view port) {
    return Build(T{std::string(s), std::string(u), std::string(ip), std::string(port)});
  });
}

}  // namespace wire_golden
