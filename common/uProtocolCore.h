// How a message family is defined once for both programs: a plain struct with its root name
// (`Root`) and one field list (`Fields`), from which the one builder (`Build`) and the one
// reader (`Read`) are made. The field list names every attribute and child in wire order, so
// building and reading cannot drift apart.
//
//   struct TExample {
//     static constexpr std::string_view Root = "example";
//     std::string UserName;
//     int32_t Count = 0;
//     template <class S, class V> static void Fields(S& s, V& v) {
//       v.Text("username", s.UserName);
//       v.Integer("count", s.Count);
//     }
//     bool operator==(const TExample&) const = default;
//   };
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/uFields.h"
#include "common/uHelper.h"

// Whether a reader refuses a message without the field (EMalformedField) or reads it as empty.
enum class TNeed : uint8_t { Optional, Required };
inline constexpr TNeed kRequired = TNeed::Required;

// A root name as a template argument, for kinds that share one shape under several names.
template <size_t N>
struct TRootName {
  constexpr TRootName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit on purpose
  char text[N];
  constexpr std::string_view View() const { return {text, N - 1}; }
};

// The "text" child of "message" and "announcement": the sender's font with the body inside.
struct TFontText {
  std::string FontName;
  int32_t FontSize = 0;
  int32_t FontColor = 0;
  std::string FontStyle;  // "B", "I", "U" in this order, each when set
  std::string Body;
  bool operator==(const TFontText&) const = default;
};

// Writes the fields of a struct onto an element.
class TFieldWriter {
 public:
  explicit TFieldWriter(TWireElement& e) : e_(e) {}
  void Text(std::string_view name, const std::string& v, TNeed = TNeed::Optional) {
    e_.Attr(name, std::string_view(v));
  }
  void Integer(std::string_view name, const int32_t& v) { e_.Attr(name, v); }
  void Boolean(std::string_view name, const bool& v) { e_.Attr(name, v); }
  void Stamp(std::string_view name, const TDateTime& v) { e_.Attr(name, DateTimeToStampText(v)); }
  void ChildText(std::string_view name, const std::string& v, TNeed = TNeed::Optional) { e_.Child(name, v); }
  void Font(const TFontText& f);
  template <class Item>
  void List(std::string_view childName, const std::vector<Item>& items) {
    for (const Item& item : items) {
      TWireElement child{std::string(childName)};
      TFieldWriter w(child);
      Item::Fields(item, w);
      e_.Child(std::move(child));
    }
  }

 private:
  TWireElement& e_;
};

// Reads the fields of a struct from an element with the field readers of uFields.h.
class TFieldReader {
 public:
  explicit TFieldReader(platform::xml::Element e) : e_(e) {}
  void Text(std::string_view name, std::string& v, TNeed need = TNeed::Optional) {
    v = need == TNeed::Required ? ReadRequiredText(e_, name) : ReadText(e_, name);
  }
  void Integer(std::string_view name, int32_t& v) { v = ReadInteger(e_, name); }
  void Boolean(std::string_view name, bool& v) { v = ReadBoolean(e_, name); }
  void Stamp(std::string_view name, TDateTime& v) { v = ReadStamp(e_, name); }
  void ChildText(std::string_view name, std::string& v, TNeed need = TNeed::Optional) {
    v = ReadChildText(e_, name, need == TNeed::Required);
  }
  void Font(TFontText& f);
  template <class Item>
  void List(std::string_view childName, std::vector<Item>& items) {
    items.clear();
    for (const platform::xml::Element& c : e_.Children()) {
      if (c.Name() != childName) continue;
      Item item{};
      TFieldReader r(c);
      Item::Fields(item, r);
      items.push_back(std::move(item));
    }
  }

 private:
  platform::xml::Element e_;
};

// The complete wire text of a message (CR LF line ends, one closing NUL).
template <class T>
std::string Build(const T& message) {
  TWireElement e{std::string(T::Root)};
  TFieldWriter w(e);
  T::Fields(message, w);
  return e.Wire();
}

// The fields of a parsed message. The root name is not checked: the caller dispatched on it
// (the server after lower-casing it). Raises EMalformedField for a required field that is
// missing or a field that is not of its form.
template <class T>
T Read(const TXMLMessage& message) {
  T out{};
  TFieldReader r(message.Root());
  T::Fields(out, r);
  return out;
}

// The same from a received text (with or without its closing NUL and XML declaration);
// raises platform::xml::XmlError when the text is not well-formed.
template <class T>
T Read(std::string_view text) {
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return Read<T>(TXMLMessage(text));
}

// A message without fields ("ping", "pong", "getrooms" ...).
template <TRootName R>
struct TBare {
  static constexpr std::string_view Root = R.View();
  template <class S, class V>
  static void Fields(S&, V&) {}
  bool operator==(const TBare&) const = default;
};

// Requests and messages whose only field is "username".
template <TRootName R>
struct TUserNameOnly {
  static constexpr std::string_view Root = R.View();
  std::string UserName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
  }
  bool operator==(const TUserNameOnly&) const = default;
};
