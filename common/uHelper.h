// Wire framing of the messenger protocol and small routines shared by server and client.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/xml/xml.h"

// Put in front of every received text before parsing, so that the parser reads UTF-8.
inline constexpr std::string_view XMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Raised by conversions of malformed text (timestamps, numbers).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Building wire messages ----

// One element of a wire message: attributes in the order they are set, then child elements.
// Every request and server message builder goes through this one type.
class TWireElement {
 public:
  explicit TWireElement(std::string name) : name_(std::move(name)) {}

  TWireElement& Attr(std::string_view name, std::string_view value);
  TWireElement& Attr(std::string_view name, const char* value) { return Attr(name, std::string_view(value)); }
  TWireElement& Attr(std::string_view name, int64_t value) { return Attr(name, std::to_string(value)); }
  TWireElement& Attr(std::string_view name, int value) { return Attr(name, std::to_string(value)); }
  TWireElement& Attr(std::string_view name, bool value) { return Attr(name, value ? "True" : "False"); }
  // A child element whose content is Text (no content when Text is empty).
  TWireElement& Child(std::string_view name, std::string_view text);
  // A nested element with attributes and children of its own.
  TWireElement& Child(TWireElement child);
  TWireElement& Text(std::string_view text);

  // The complete message: the element's XML without declaration, each line ended by CR LF,
  // then one NUL byte.
  std::string Wire() const;
  // The same without the final NUL.
  std::string Xml() const;
  // Wire() made by building a libxml2 document and serialising it. Wire() writes the text
  // directly and must match this byte for byte; it falls back to this for element or
  // attribute names outside the plain ASCII form.
  std::string WireViaDocument() const;

  const std::string& Name() const { return name_; }

 private:
  void Fill(platform::xml::Element e) const;
  bool PlainNames() const;
  size_t SizeHint() const;
  void WriteTo(std::string& out) const;

  std::string name_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::vector<TWireElement> children_;
  std::optional<std::string> text_;
};

// The wire text of a serialised document: the declaration line dropped, every line
// (CR, LF or CR LF separated) ended by CR LF, then NUL.
std::string FrameXMLDocument(const platform::xml::Document& doc);

// A complete wire message whose root is Name with Value as its text.
std::string MakeXMLElement(std::string_view name, std::string_view value);

// ---- Reading wire messages ----

// A received message parsed once; fields read without parsing again.
// Throws platform::xml::XmlError on malformed text or a DOCTYPE.
class TXMLMessage {
 public:
  explicit TXMLMessage(std::string_view text);

  std::string RootName() const { return doc_.Root().Name(); }
  std::optional<std::string> FindAttribute(std::string_view name) const { return doc_.Root().FindAttribute(name); }
  std::string Attribute(std::string_view name) const { return doc_.Root().Attribute(name); }
  // Text of the first child element of that name; nothing when missing or without text.
  std::optional<std::string> FindChildValue(std::string_view name) const;
  std::string ChildValue(std::string_view name) const { return FindChildValue(name).value_or(""); }
  platform::xml::Element Root() const { return doc_.Root(); }

 private:
  platform::xml::Document doc_;
};

// Each parses the whole text; a text that is not well-formed raises the parser's error.
std::string GetXMLRootName(std::string_view message);
std::string GetXMLAttribute(std::string_view message, std::string_view attributeName);
std::optional<std::string> FindXMLAttribute(std::string_view message, std::string_view attributeName);
std::string GetXMLChildValue(std::string_view message, std::string_view childName);

// ---- Presence ----

int StatusFromText(std::string_view word);
std::string StatusToText(int status);
std::string StatusDisplayName(std::string_view word);

// ---- Date and time ----

// Days since 1899-12-30, fraction is the time of day.
using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);
// Throws EConvertError on an impossible date or time.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
TDateTimeParts DecodeDateTime(TDateTime value);
TDateTime Now();  // local time

std::string TwoDigitText(int64_t number);
// "yyyymmdd hh:nn:ss" with the year in decimal.
std::string DateTimeToStampText(TDateTime value);
// Reads a protocol timestamp by position; raises EConvertError on a malformed text or date.
TDateTime StampTextToDateTime(std::string_view text);
// "yyyy-mm-dd hh:nn:ss", the form the server's SQL and log use.
std::string FormatSQLDateTime(TDateTime value);

// ---- Identifiers and encodings ----

// Nine random decimal digits, 100000000 to 999999999, from a cryptographic source.
std::string NewSessionId();
bool IsValidSessionId(std::string_view text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, random.
std::string NewGUIDString();

std::string EncodeBase64(std::string_view data);
// Throws EConvertError on characters outside the alphabet; white space is skipped.
std::string DecodeBase64(std::string_view text);

std::string BoolToFlag(bool value);
