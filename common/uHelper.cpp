/*
 * Builds and reads the XML wire messages, and supplies small conversions that both programs share.
 * TWireElement collects a tree of names, attributes and text. Wire writes that tree directly when
 * every name is plain ASCII. Otherwise it copies the tree into a libxml2 document through Fill and
 * frames it with FrameXMLDocument; both paths end each line with CR LF and add one NUL.
 * TXMLMessage parses a received text once, and each Get/Find helper wraps a fresh parse. The rest
 * converts presence words, encodes and decodes day counts from 1899-12-30, draws ids from
 * RAND_bytes and handles Base64.
 */
#include "common/uHelper.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

using platform::xml::Document;
using platform::xml::Element;

// ---- Building ----

TWireElement& TWireElement::Attr(std::string_view name, std::string_view value) {
  // A name set twice is kept twice here; WriteTo and libxml2 both resolve it to the last value.
  attrs_.emplace_back(std::string(name), std::string(value));
  return *this;
}

// Empty text leaves text_ unset, so the child has no content and is written self-closed.
TWireElement& TWireElement::Child(std::string_view name, std::string_view text) {
  TWireElement c{std::string(name)};
  if (!text.empty()) c.text_ = std::string(text);
  children_.push_back(std::move(c));
  return *this;
}

TWireElement& TWireElement::Child(TWireElement child) {
  children_.push_back(std::move(child));
  return *this;
}

// Empty text clears any earlier text instead of storing an empty string, so an element can go back
// to being self-closed.
TWireElement& TWireElement::Text(std::string_view text) {
  if (text.empty()) text_.reset();
  else text_ = std::string(text);
  return *this;
}

// Copies this subtree into a libxml2 element, recursing into each child through a new AddChild
// node; only WireViaDocument uses it.
void TWireElement::Fill(Element e) const {
  for (const auto& [n, v] : attrs_) e.SetAttribute(n, v);
  if (text_) e.SetText(*text_);
  for (const auto& c : children_) c.Fill(e.AddChild(c.name_));
}

// Example: a serialised "a\r\nb\rc" becomes "a\r\nb\r\nc\r\n" plus NUL; the last line gets CR LF
// even when the serialiser left no line end.
std::string FrameXMLDocument(const Document& doc) {
  const std::string xml = doc.Serialize(false, false);
  std::string out;
  out.reserve(xml.size() + 16);
  // Split as a string list does (CR, LF or CR LF) and end every line with CR LF.
  size_t i = 0;
  while (i < xml.size()) {
    size_t j = xml.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      out.append(xml, i, std::string::npos);
      out += "\r\n";
      break;
    }
    out.append(xml, i, j - i);
    out += "\r\n";
    // Skips two bytes for a CR LF pair and one for a lone CR or LF, so a pair never yields two
    // line ends.
    i = (xml[j] == '\r' && j + 1 < xml.size() && xml[j + 1] == '\n') ? j + 2 : j + 1;
  }
  // The NUL ends the message on the wire and is part of the returned string's size.
  out += '\0';
  return out;
}

// The reference path: slower, but it handles any name libxml2 accepts, including prefixed names.
std::string TWireElement::WireViaDocument() const {
  Document doc;
  Fill(doc.CreateRoot(name_));
  return FrameXMLDocument(doc);
}

// The direct writer below reproduces what libxml2 (through platform::xml) writes for a document
// without declaration or indentation in UTF-8, already framed: values go through the same
// SanitizeText, so only valid UTF-8 of XML characters is left; text escapes <, > and & and CR;
// attribute values also escape ", TAB and LF; everything else, non-ASCII included, is copied.
// The one raw line end left is an LF of text, which the framing turns into CR LF.
namespace {

// Per byte: 1 when SanitizeText may change it, 2 when text escapes it, 4 when an attribute does,
// 8 when it may stand in a plain name, 16 when it may start one.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  // Flags are ORed, so a letter carries 8|16 and a digit only 8, which keeps a digit from starting
  // a plain name.
  std::array<unsigned char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = 8 | 16;
  for (int c = '0'; c <= '9'; ++c) t[c] = 8;
  t['_'] = 8 | 16;
  t['-'] = t['.'] = 8;
  // High bytes and control bytes other than TAB, CR and LF get only flag 1, so they never count as
  // name bytes and they send a value through SanitizeText.
  for (int c = 0; c < 256; ++c)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) t[c] = 1;
  // Runs last so these bytes carry escape flags; TAB and '"' get the attribute flag only, so text
  // copies them raw.
  for (unsigned char c : {'<', '>', '&', '\r', '\n'}) t[c] = 2 | 4;
  for (unsigned char c : {'\t', '"'}) t[c] = 4;
  return t;
}();

// Names libxml2 copies as they are and that need no namespace lookup (no ':').
bool IsPlainName(std::string_view n) {
  // Example: "msg-2" passes, "2msg" fails on its first byte and "a:b" fails on ':', which sends
  // the whole message to WireViaDocument.
  if (n.empty() || !(kByteClass[static_cast<unsigned char>(n[0])] & 16)) return false;
  for (unsigned char c : n)
    if (!(kByteClass[c] & 8)) return false;
  return true;
}

// A quick scan so the common all-ASCII value skips the copy that SanitizeText makes.
bool NeedsSanitizing(std::string_view v) {
  for (unsigned char c : v)
    if (kByteClass[c] & 1) return true;
  return false;
}

template <bool Attribute>
void AppendEscaped(std::string& out, std::string_view v) {
  // Text escapes only <, >, &, CR and LF; attributes add TAB and '"'.
  constexpr unsigned char kEscaped = Attribute ? 4 : 2;
  size_t start = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    // Bytes that need no escape are not copied one by one; each run is appended in a single call
    // when the next escape or the end is reached.
    if (!(kByteClass[static_cast<unsigned char>(c)] & kEscaped)) continue;
    std::string_view rep;
    switch (c) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      case '\r': rep = "&#13;"; break;
      case '\n': rep = Attribute ? "&#10;" : "\r\n"; break;
      case '\t': rep = "&#9;"; break;
      // In attribute mode the only flag-4 byte left here is '"'; text mode never reaches this
      // case.
      default: rep = "&quot;"; break;
    }
    out.append(v.data() + start, i - start);
    out.append(rep);
    start = i + 1;
  }
  // Appends the tail after the last escape, or the whole value when nothing was escaped.
  out.append(v.data() + start, v.size() - start);
}

template <bool Attribute>
void AppendValue(std::string& out, std::string_view v) {
  // Escaping runs after sanitizing, so bytes that SanitizeText leaves in place are still escaped.
  if (NeedsSanitizing(v)) AppendEscaped<Attribute>(out, platform::xml::SanitizeText(v));
  else AppendEscaped<Attribute>(out, v);
}

}  // namespace

// Walks the whole tree; one non-plain name anywhere sends the entire message through libxml2.
bool TWireElement::PlainNames() const {
  if (!IsPlainName(name_)) return false;
  for (const auto& a : attrs_)
    if (!IsPlainName(a.first)) return false;
  for (const auto& c : children_)
    if (!c.PlainNames()) return false;
  return true;
}

size_t TWireElement::SizeHint() const {
  // Example: name "a" with no text gives 2*1+5 = 7, the length of "<a></a>"; each attribute adds
  // its name, its value and 4 for the space, '=' and two quotes.
  size_t n = 2 * name_.size() + 5 + (text_ ? text_->size() : 0);
  for (const auto& a : attrs_) n += a.first.size() + a.second.size() + 4;
  for (const auto& c : children_) n += c.SizeHint();
  return n;
}

void TWireElement::WriteTo(std::string& out) const {
  out += '<';
  out += name_;
  for (size_t i = 0; i < attrs_.size(); ++i) {
    // Setting an attribute again replaces its value where it first stood.
    const std::string& name = attrs_[i].first;
    // Only the first occurrence of a name is written, so the attribute keeps the position where it
    // was first set.
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) repeated = attrs_[j].first == name;
    if (repeated) continue;
    const std::string* value = &attrs_[i].second;
    // The last value wins: Attr("x","1").Attr("y","2").Attr("x","3") writes x="3" y="2".
    for (size_t j = i + 1; j < attrs_.size(); ++j)
      if (attrs_[j].first == name) value = &attrs_[j].second;
    out += ' ';
    out += name;
    out += "=\"";
    AppendValue<true>(out, *value);
    out += '"';
  }
  // Sanitizing happens before the empty test, so text that sanitizes to nothing gives a
  // self-closed element, as libxml2 writes it.
  std::string sanitized;
  std::string_view text;
  if (text_) {
    if (NeedsSanitizing(*text_)) {
      sanitized = platform::xml::SanitizeText(*text_);
      text = sanitized;
    } else {
      text = *text_;
    }
  }
  if (text.empty() && children_.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  // A text LF becomes CR LF here, which stands in for the framing step of the document path.
  AppendEscaped<false>(out, text);
  for (const auto& c : children_) c.WriteTo(out);
  out += "</";
  out += name_;
  out += '>';
}

// WriteTo must stay byte for byte equal to WireViaDocument, so a change to either path needs the
// same change in the other.
std::string TWireElement::Wire() const {
  if (!PlainNames()) return WireViaDocument();
  std::string out;
  const size_t hint = SizeHint();
  // The eighth of slack covers escapes that grow the text, and the 8 covers the framing bytes.
  out.reserve(hint + hint / 8 + 8);
  WriteTo(out);
  // Appends three bytes explicitly because a plain string append would stop at the NUL.
  out.append("\r\n\0", 3);
  return out;
}

std::string TWireElement::Xml() const {
  std::string w = Wire();
  // Drops exactly the trailing NUL that Wire appends.
  w.pop_back();
  return w;
}

std::string MakeXMLElement(std::string_view name, std::string_view value) {
  return TWireElement(std::string(name)).Text(value).Wire();
}

// ---- Reading ----

TXMLMessage::TXMLMessage(std::string_view text) : doc_(Document::Parse(text)) {
  // Without a root, Root() would hand every accessor an empty element, so the constructor refuses
  // the text instead.
  if (!doc_.Root()) throw platform::xml::XmlError("message has no root element");
}

std::optional<std::string> TXMLMessage::FindChildValue(std::string_view name) const {
  // Child returns the first matching child; a missing child gives nullopt, and a child without
  // text gives whatever FindText returns.
  Element c = doc_.Root().Child(name);
  if (!c) return std::nullopt;
  return c.FindText();
}

std::string GetXMLRootName(std::string_view message) { return TXMLMessage(message).RootName(); }

std::string GetXMLAttribute(std::string_view message, std::string_view attributeName) {
  return TXMLMessage(message).Attribute(attributeName);
}

std::optional<std::string> FindXMLAttribute(std::string_view message, std::string_view attributeName) {
  return TXMLMessage(message).FindAttribute(attributeName);
}

std::string GetXMLChildValue(std::string_view message, std::string_view childName) {
  return TXMLMessage(message).ChildValue(childName);
}

// ---- Presence ----

namespace {
constexpr std::array<std::string_view, 4> kStatusWords = {"OFFLINE", "AVAILABLE", "BUSY", "AWAY"};
constexpr std::array<std::string_view, 4> kStatusNames = {"Offline", "Available", "Busy", "Away"};
}  // namespace

// Matching is exact and case-sensitive; an unknown word falls back to 0, the index of "OFFLINE".
int StatusFromText(std::string_view word) {
  for (size_t i = 0; i < kStatusWords.size(); ++i)
    if (kStatusWords[i] == word) return static_cast<int>(i);
  return 0;
}

std::string StatusToText(int status) {
  // Only 0 to 3 are valid, matching the four entries of kStatusWords; any other value gives an
  // empty string.
  if (status < 0 || status > 3) return "";
  return std::string(kStatusWords[static_cast<size_t>(status)]);
}

// Maps a wire word to its display form by the same index, for example "BUSY" to "Busy"; an unknown
// word gives "".
std::string StatusDisplayName(std::string_view word) {
  for (size_t i = 0; i < kStatusWords.size(); ++i)
    if (kStatusWords[i] == word) return std::string(kStatusNames[i]);
  return "";
}

// ---- Date and time ----

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers must pass a month from 1 to 12; IsValidDateTime checks the month before it calls this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so that the leap day is the last day of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years; the constant subtracted moves the count
  // so that 1970-01-01 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // The inverse of DaysFromCivil, with a floor division on era so that negative day counts map to
  // dates before 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kDelphiEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

// Accepts only ASCII digits, with no sign, and throws when the field would run past the end of the
// text.
int StrictInt(std::string_view text, size_t pos, size_t len) {
  if (pos + len > text.size()) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  int v = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Checks month before day, so DaysInMonth never sees a month outside 1 to 12; year 0 and years
  // past 9999 are refused.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
         hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && ms >= 0 && ms < 1000;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  if (!IsValidDateTime(year, month, day, hour, minute, second, ms)) throw EConvertError("Invalid date or time");
  // Example: 1970-01-01 12:00 gives days 0 + 25569 and frac 0.5, so the value is 25569.5;
  // 1899-12-29 06:00 gives days -1 and the value -1.25.
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDelphiEpochOffset;
  const double frac = (static_cast<double>(hour) * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / kMsPerDay;
  // Days before the epoch carry the time as a positive fraction of a negative day count.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Trunc plus fabs undoes the negative-day form: -1.25 splits into day -1 and a time of 0.25,
  // which is 06:00.
  double days = std::trunc(value);
  double frac = std::fabs(value - days);
  int64_t ms = std::llround(frac * kMsPerDay);
  int64_t d = static_cast<int64_t>(days);
  // Example: 0.9999999999 rounds to 86400000 ms, which becomes 00:00:00.000 of the next day
  // instead of an hour of 24.
  if (ms >= kMsPerDay) {  // rounding reached midnight
    ms -= kMsPerDay;
    d += value >= 0 ? 1 : -1;
  }
  TDateTimeParts p;
  CivilFromDays(d - kDelphiEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Millisecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // Converts the whole seconds to local calendar fields; the milliseconds are added back from the
  // same reading so that the two parts agree.
  localtime_r(&secs, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ms % 1000));
}

std::string TwoDigitText(int64_t number) {
  std::string s = std::to_string(number);
  // Pads only one-character results: 5 gives "05", 12 gives "12", 123 stays "123".
  return s.size() == 1 ? "0" + s : s;
}

std::string DateTimeToStampText(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  return std::to_string(p.Year) + TwoDigitText(p.Month) + TwoDigitText(p.Day) + " " + TwoDigitText(p.Hour) + ":" +
         TwoDigitText(p.Minute) + ":" + TwoDigitText(p.Second);
}

TDateTime StampTextToDateTime(std::string_view text) {
  // Reads "yyyymmdd hh:nn:ss" by fixed positions; only the digit positions are read, and the bytes
  // at 8, 11 and 14 are not looked at.
  const int hour = StrictInt(text, 9, 2);
  const int minute = StrictInt(text, 12, 2);
  const int second = StrictInt(text, 15, 2);
  const int day = StrictInt(text, 6, 2);
  const int month = StrictInt(text, 4, 2);
  const int year = StrictInt(text, 0, 4);
  if (!IsValidDateTime(year, month, day, hour, minute, second))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

std::string FormatSQLDateTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[32];
  // snprintf always writes the terminating NUL within the 32 bytes, so the returned string ends
  // there.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
  return buf;
}

// ---- Identifiers ----

namespace {
uint64_t RandomU64() {
  uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    throw std::runtime_error("random generator failed");
  return v;
}
}  // namespace

std::string NewSessionId() {
  // Uniform over 100000000..999999999: reject the biased top of the 64-bit range.
  constexpr uint64_t kRange = 900000000ULL;
  // kLimit is the largest multiple of kRange that fits in 64 bits, so every remainder of an
  // accepted value is equally likely.
  constexpr uint64_t kLimit = UINT64_MAX - UINT64_MAX % kRange;
  uint64_t r;
  do r = RandomU64();
  while (r >= kLimit);
  // Adding 100000000 keeps the result nine digits long with no leading zero, which matches what
  // IsValidSessionId accepts.
  return std::to_string(100000000ULL + r % kRange);
}

bool IsValidSessionId(std::string_view text) {
  // The rules match NewSessionId's output: exactly nine ASCII digits, the first of them not '0'.
  if (text.size() != 9 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string NewGUIDString() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator failed");
  // Sets the version nibble of byte 6 and the two variant bits of byte 8 as RFC 4122 defines them
  // for random UUIDs.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0xF];
  }
  s += '}';
  return s;
}

// ---- Base64 ----

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string EncodeBase64(std::string_view data) {
  std::string out;
  // Each 3 input bytes give 4 output characters, and a partial group is rounded up.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // Handles whole 3-byte groups only; the one or two bytes left over are handled below with
  // padding.
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // Example: "Ma" leaves two bytes, 0x4D 0x61, which give "TWE" plus one '='.
  if (i + 1 == data.size()) {
    const uint32_t v = p[i] << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  // Built once on first use; every byte outside the 64-character alphabet maps to -1.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // White space is skipped anywhere, so line-wrapped Base64 decodes.
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    // Once '=' has been seen, any later alphabet character is refused; more '=' or white space is
    // still accepted.
    if (padding || table[c] < 0) throw EConvertError("invalid Base64 text");
    acc = (acc << 6) | static_cast<uint32_t>(table[c]);
    bits += 6;
    // A byte comes out each time 8 bits have gathered; fewer than 8 bits left at the end are
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Writes the one-letter flag "T" or "F", unlike TWireElement's Attr for bool, which writes "True"
// or "False".
std::string BoolToFlag(bool value) { return value ? "T" : "F"; }
