/*
 * Wraps the Firebird client interface in statements, data sets, queries and a database handle. A
 * Statement turns named parameters into "?" markers, then prepares the text or takes a prepared
 * form from the database's idle cache, and describes its columns. It encodes parameter values into
 * an input message whose layout is cached per signature, and decodes fetched rows into Value
 * objects. Every engine call runs under the owning Database's engineLock_. A plain select reads on
 * the database's shared read-only transaction, while other statements get a transaction of their
 * own, committed after execution or when the cursor ends.
 */
#include "platform/firebird/firebird.h"

#include <firebird/Interface.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace platform::firebird {

using namespace Firebird;

namespace {

// SQL dialect given to prepare, to direct execution and to the connection parameter block, so
// every text is parsed alike.
constexpr int kDialect = 3;
constexpr unsigned kMaxVarying = 32765;   // longest VARCHAR the engine takes in a message
constexpr unsigned kMaxBlobAsText = 16384;  // longest text bound to a BLOB as text
constexpr unsigned kSegment = 32768;       // BLOB segment size for reading and writing
// The character set number that FitsTextParam treats as UTF-8 and that EncodeParams uses for text
// bound to a non-text parameter.
constexpr unsigned kCharsetUtf8 = 4;
constexpr int32_t kIscDateOfEpoch = 15018;  // 1899-12-30 counted from 1858-11-17
// Milliseconds in one day; the fractional part of a DateTime is scaled by it.
constexpr int64_t kMsPerDay = 86400000;
// Upper bound on the prepared statements KeepStatement holds; past it the oldest are freed.
constexpr size_t kMaxIdleStatements = 256;

// Read committed, reading the newest committed version, never waiting for a lock: a wait
// inside the engine would hold the engine lock and stall every other thread.
const unsigned char kTpbWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_nowait};
// Same settings as the write block but read-only; ReadTransaction starts the connection's shared
// reading transaction with it.
const unsigned char kTpbRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_nowait};

// Fetches the client library's master interface once, on first use; a function-local static makes
// that initialisation thread-safe.
IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

// Builds an Error carrying the formatted engine message, the SQL code, the first error code and
// the five-character SQLSTATE; context, usually the SQL text, is appended after a newline.
Error ErrorFromStatus(IStatus* status, const std::string& context = {}) {
  char text[2048] = {0};
  Master()->getUtilInterface()->formatStatus(text, sizeof text - 1, status);
  const intptr_t* errors = status->getErrors();
  const int sqlCode = static_cast<int>(isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(errors)));
  char state[6] = {0};
  fb_sqlstate(state, reinterpret_cast<const ISC_STATUS*>(errors));
  // Takes the first error code only when the vector opens with a code entry; otherwise zero.
  const intptr_t gds = (errors && errors[0] == isc_arg_gds) ? errors[1] : 0;
  std::string message = text;
  if (!context.empty()) message += "\n" + context;
  // strnlen stops at the terminator, so a shorter state yields a shorter string.
  return Error(message, sqlCode, gds, std::string(state, strnlen(state, 5)));
}

// Throws when the wrapper carries errors; the status is reset first, so the same wrapper can serve
// the next call once the exception is caught.
void Check(CheckStatusWrapper& st, const std::string& context = {}) {
  if (st.getState() & IStatus::STATE_ERRORS) {
    Error e = ErrorFromStatus(&st, context);
    st.init();
    throw e;
  }
}

// Owns an IStatus for the scope of one call sequence.
class LocalStatus {
 public:
  // Takes a fresh status object from the master interface; the wrapper only points at it, so
  // disposing it in the destructor ends both.
  LocalStatus() : status_(Master()->getStatus()), wrapper_(status_) {}
  ~LocalStatus() { status_->dispose(); }
  // The three accessors hand out the same wrapper, to suit calls that want a pointer and calls
  // that want a reference.
  CheckStatusWrapper* operator->() { return &wrapper_; }
  CheckStatusWrapper& operator*() { return wrapper_; }
  CheckStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* status_;
  CheckStatusWrapper wrapper_;
};

// ASCII-only case-insensitive comparison: only a to z are folded, so every other byte must match
// exactly. Used for parameter names, field names and boolean words.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Civil date from a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // The day count is split into eras; for negative counts the subtraction makes the division round
  // toward minus infinity, so doe stays non-negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months are counted from March within the computed year, so January and February map back to 1
  // and 2, and the next line moves the year up by one for them.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Splits a DateTime into a day count (relative to 1899-12-30) and the milliseconds of the day.
void SplitDateTime(DateTime value, int64_t& days, int64_t& ms) {
  // trunc moves toward zero, so for a negative value the fraction is taken as a magnitude: -1.25
  // gives days -1 and ms 21600000, the time of day counted forward.
  const double whole = std::trunc(value);
  ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  days = static_cast<int64_t>(whole);
  // Rounding can reach a whole day, as 1.9999999999 giving 86400000 ms; the day then moves one
  // step away from zero and ms restarts at 0.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value >= 0 ? 1 : -1;
  }
}

// Formats as "YYYY-MM-DD HH:MM:SS", dropping milliseconds. Subtracting 25569 moves the day count
// from the 1899-12-30 base to the 1970-01-01 base that CivilFromDays takes, so 25569.5 prints as
// 1970-01-01 12:00:00.
std::string FormatDateTime(DateTime value) {
  int64_t days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  int y = 0, m = 0, d = 0;
  CivilFromDays(days - 25569, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60));
  return buf;
}

// Renders a scaled integer, the value times ten to the power scale, exactly and without going
// through floating point.
std::string FormatScaled(int64_t v, int scale) {
  if (scale >= 0) {
    std::string s = std::to_string(v);
    // A positive scale appends zeros, except to zero itself: 12 with scale 2 gives "1200", while 0
    // gives "0".
    if (v != 0) s.append(static_cast<size_t>(scale), '0');
    return s;
  }
  const bool negative = v < 0;
  // Work on the magnitude as unsigned so that INT64_MIN is safe.
  uint64_t mag = negative ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(mag);
  const size_t places = static_cast<size_t>(-scale);
  // Pads with leading zeros so that at least one digit stays left of the point: -5 at scale -3
  // becomes "0005", then "0.005", and is returned as "-0.005".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return negative ? "-" + digits : digits;
}

// SQL_TEXT is fixed-length CHAR and SQL_VARYING is VARCHAR; both carry a character set.
bool IsTypeText(unsigned t) { return t == SQL_TEXT || t == SQL_VARYING; }

// True when the engine takes text as a valid value of a text parameter of that character set
// and size in bytes, counting characters as it does; false also for a set not known here.
bool FitsTextParam(const std::string& text, unsigned charset, unsigned length) {
  // The character set numbers this function knows besides UTF-8; any other set returns false, so
  // EncodeParams keeps the text's own length or makes a real BLOB.
  constexpr unsigned kNone = 0, kOctets = 1, kAscii = 2;
  // Checked first for every set: a text with more bytes than the parameter holds never fits.
  if (text.size() > length) return false;
  switch (charset) {
    case kNone:
    case kOctets: return true;
    case kAscii:
      for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      return true;
    case kCharsetUtf8: {
      // Well-formed UTF-8 only (no overlong forms, no surrogates, nothing past U+10FFFF).
      size_t chars = 0;
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      const auto* end = p + text.size();
      while (p < end) {
        const unsigned c = *p;
        size_t n = 0;
        // Narrowing the second byte's range for E0, ED, F0 and F4 is what rejects overlong forms,
        // surrogates and values past U+10FFFF; every other lead byte allows the full continuation
        // range.
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
          n = 3;
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
          n = 4;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        } else {
          return false;
        }
        // A sequence cut short by the end of the text fails.
        if (static_cast<size_t>(end - p) < n) return false;
        if (n > 1 && (p[1] < lo || p[1] > hi)) return false;
        for (size_t k = 2; k < n; ++k)
          if ((p[k] & 0xC0) != 0x80) return false;
        p += n;
        ++chars;
      }
      // On top of the byte limit, the character count may be at most a quarter of the length: a
      // 40-byte parameter takes at most 10 characters, even if they are all single-byte.
      return chars <= length / 4;
    }
    default: return false;
  }
}

}  // namespace

// ---- Engine set-up ----

namespace {
// Guards the one-time configuration below and the folder it records.
std::mutex gConfigureLock;
// Stays empty until ConfigureEmbedded succeeds; a non-empty value is how a second call is refused.
std::string gConfigFolder;
}  // namespace

// Only the first call takes effect and returns true; later calls change nothing and return false.
// The lock folder is created and restricted to its owner before the environment is set, and errors
// from either step are ignored.
bool ConfigureEmbedded(const std::string& configFolder, const std::string& lockFolder) {
  std::lock_guard lock(gConfigureLock);
  if (!gConfigFolder.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(lockFolder, ec);
  ::chmod(lockFolder.c_str(), 0700);
  // The client library reads these when it first loads its configuration.
  ::setenv("FIREBIRD", configFolder.c_str(), 1);
  ::setenv("FIREBIRD_LOCK", lockFolder.c_str(), 1);
  // An empty folder is recorded as "." so that the configured state is never mistaken for the
  // unconfigured one.
  gConfigFolder = configFolder.empty() ? "." : configFolder;
  return true;
}

// Returns the recorded folder, which is empty before ConfigureEmbedded has run.
std::string EmbeddedConfigFolder() {
  std::lock_guard lock(gConfigureLock);
  return gConfigFolder;
}

// ---- Values ----

DateTime IscToDateTime(int32_t iscDate, uint32_t iscTime) {
  // iscDate counts days from the engine's base date; subtracting kIscDateOfEpoch moves it to the
  // DateTime base, so 15020 becomes day 2.
  const int64_t days = static_cast<int64_t>(iscDate) - kIscDateOfEpoch;
  // The time is divided by 10 with rounding to get milliseconds; a time that rounds up to a full
  // day carries into the next day.
  int64_t ms = (static_cast<int64_t>(iscTime) + 5) / 10;
  int64_t d = days;
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    d += 1;
  }
  // Day 2 at time 36000000 gives 3600000 ms, a fraction of 1/24, so about 2.0417.
  const double frac = static_cast<double>(ms) / kMsPerDay;
  // Days before the epoch carry the time as a positive fraction of a negative day count.
  return d >= 0 ? static_cast<double>(d) + frac : static_cast<double>(d) - frac;
}

// The inverse of IscToDateTime: -1.25 splits into day -1 and 21600000 ms, giving the date
// kIscDateOfEpoch - 1 and the time 216000000 (ms times 10).
void DateTimeToIsc(DateTime value, int32_t& iscDate, uint32_t& iscTime) {
  int64_t days = 0, ms = 0;
  SplitDateTime(value, days, ms);
  iscDate = static_cast<int32_t>(days + kIscDateOfEpoch);
  iscTime = static_cast<uint32_t>(ms * 10);
}

// Gives the text form of any kind. Integers keep their scale exactly, floats use up to 15
// significant digits, timestamps drop milliseconds, booleans give "True" or "False", and null
// gives an empty string.
std::string Value::AsString() const {
  switch (kind) {
    case ValueKind::Null: return {};
    case ValueKind::Integer: return FormatScaled(integer, scale);
    case ValueKind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", real);
      return buf;
    }
    case ValueKind::Text: return text;
    case ValueKind::Timestamp: return FormatDateTime(real);
    case ValueKind::Boolean: return boolean ? "True" : "False";
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// Gives the integer form: null and false give 0, scaled values are rounded half away from zero,
// and text must be a whole base-10 number.
int64_t Value::AsInt64() const {
  switch (kind) {
    case ValueKind::Null: return 0;
    case ValueKind::Integer: {
      if (scale == 0) return integer;
      // A positive scale multiplies: 12 at scale 2 gives 1200.
      if (scale > 0) return integer * static_cast<int64_t>(std::pow(10.0, scale));
      // A negative scale goes through double and llround: 150 at scale -2 is 1.5 and gives 2,
      // while 12345 at scale -2 gives 123.
      return static_cast<int64_t>(std::llround(static_cast<double>(integer) * std::pow(10.0, scale)));
    }
    case ValueKind::Float:
    case ValueKind::Timestamp: return static_cast<int64_t>(std::llround(real));
    case ValueKind::Boolean: return boolean ? 1 : 0;
    case ValueKind::Text: {
      // Blanks and tabs at both ends are ignored, so " 42\t" reads as 42. A text like "42x", an
      // empty or all-blank text, or a value that strtoll reports as out of range throws.
      size_t b = text.find_first_not_of(" \t");
      size_t e = text.find_last_not_of(" \t");
      const std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
      if (!t.empty()) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(t.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0') return v;
      }
      throw Error("'" + text + "' is not a valid integer value");
    }
  }
  return 0;
}

// Narrows AsInt64 and throws rather than wrapping, so 3000000000 is refused.
int32_t Value::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw Error(std::to_string(v) + " is out of the range of a 32-bit integer");
  return static_cast<int32_t>(v);
}

// Gives the double form: integers are scaled by a power of ten, and text must parse completely
// with strtod, which accepts leading whitespace but not trailing characters.
double Value::AsFloat() const {
  switch (kind) {
    case ValueKind::Null: return 0;
    case ValueKind::Integer: return static_cast<double>(integer) * std::pow(10.0, scale);
    case ValueKind::Float:
    case ValueKind::Timestamp: return real;
    case ValueKind::Boolean: return boolean ? 1 : 0;
    case ValueKind::Text: {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (!text.empty() && end && *end == '\0') return v;
      throw Error("'" + text + "' is not a valid floating point value");
    }
  }
  return 0;
}

// Floats and timestamps are taken as day counts with a fractional time; integers go through
// AsFloat, so 2 means day 2; text and booleans throw.
DateTime Value::AsDateTime() const {
  switch (kind) {
    case ValueKind::Null: return 0;
    case ValueKind::Timestamp:
    case ValueKind::Float: return real;
    case ValueKind::Integer: return AsFloat();
    default: throw Error("'" + AsString() + "' is not a valid date and time");
  }
}

// Text accepts T, True, F and False in any case, plus "1" and "0"; an empty text is false and
// anything else throws.
bool Value::AsBoolean() const {
  switch (kind) {
    case ValueKind::Null: return false;
    case ValueKind::Boolean: return boolean;
    case ValueKind::Integer: return integer != 0;
    case ValueKind::Float:
    case ValueKind::Timestamp: return real != 0;
    case ValueKind::Text:
      if (EqualsNoCase(text, "T") || EqualsNoCase(text, "True") || text == "1") return true;
      if (text.empty() || EqualsNoCase(text, "F") || EqualsNoCase(text, "False") || text == "0") return false;
      throw Error("'" + text + "' is not a valid boolean value");
  }
  return false;
}

// ---- Named parameters ----

TranslatedSQL TranslateNamedParams(std::string_view sql) {
  // Copies the text, replacing each :name and each ? with a ? marker and recording the names in
  // order (an empty name for ?). Literals, quoted identifiers, q-quoted strings and comments are
  // copied untouched, so markers inside them are not taken. Example: "a = :id and b = ':x' and c =
  // ?" gives "a = ? and b = ':x' and c = ?" with the names id and empty.
  TranslatedSQL out;
  out.text.reserve(sql.size());
  // A name must start with a letter or underscore, so ":1" or "::" stays as plain text.
  auto isNameStart = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto isNameChar = [&](char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '$'; };
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // literal or quoted identifier; a doubled quote stays inside
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote swallows the rest of the text.
      const size_t end = j < n ? j + 1 : n;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
               (i == 0 || !isNameChar(sql[i - 1]))) {  // q'{...}' alternative quoting
      // A q-quote starts only where the q is not the end of a longer word. An opening bracket
      // picks its mirror as the closer and any other character closes itself, so q'{it's}' is
      // copied whole.
      char open = sql[i + 2], close = open;
      if (open == '(') close = ')';
      else if (open == '[') close = ']';
      else if (open == '{') close = '}';
      else if (open == '<') close = '>';
      size_t j = i + 3;
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\'')) ++j;
      // Without the closer followed by a quote, the string runs to the end of the text.
      const size_t end = j + 1 < n ? j + 2 : n;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // A line comment ends before its newline, which is then copied as an ordinary character.
      size_t j = sql.find('\n', i);
      const size_t end = j == std::string_view::npos ? n : j;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      const size_t end = j == std::string_view::npos ? n : j + 2;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < n && isNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && isNameChar(sql[j])) ++j;
      out.names.emplace_back(sql.substr(i + 1, j - i - 1));
      out.text.push_back('?');
      i = j;
    } else if (c == '?') {
      out.names.emplace_back();  // a positional parameter: reachable by index only
      out.text.push_back('?');
      ++i;
    } else {
      out.text.push_back(c);
      ++i;
    }
  }
  return out;
}

// ---- Statement ----

struct Statement::Column {
  // The name FindField matches against: the alias when there is one, otherwise the column's field
  // name.
  std::string name;
  unsigned type = 0;
  int subType = 0;
  int scale = 0;
  unsigned length = 0;
  unsigned charset = 0;
  // Byte positions of the value and of its 16-bit null flag in outBuffer_.
  unsigned offset = 0;
  unsigned nullOffset = 0;
};

struct Statement::InputParam {
  unsigned type = 0;  // without the null bit
  unsigned length = 0;
  // The character set is read only for text and BLOB parameters and stays zero otherwise.
  unsigned charset = 0;
};

// What the input message says of one parameter: the values its metadata was built from. Two
// runs with equal items for every parameter can share one message layout.
struct Statement::InputItem {
  unsigned type = 0;  // with the null bit; the described type for a null
  int scale = 0;
  unsigned length = 0;
  unsigned charset = 0;
  bool null = false;
  // Equality over the whole signature picks a cached layout; every field takes part, so a null and
  // a value never share one.
  bool operator==(const InputItem& o) const {
    return type == o.type && scale == o.scale && length == o.length && charset == o.charset && null == o.null;
  }
};

struct Statement::InputMessage {
  std::vector<InputItem> signature;
  IMessageMetadata* meta = nullptr;  // one reference held
  unsigned length = 0;
  std::vector<std::pair<unsigned, unsigned>> offsets;  // value and null flag of each parameter
};

namespace {
// Cap on the cached input layouts per statement; InputMessageFor drops the least recently used one
// past it.
constexpr size_t kMaxInputMessages = 4;

// One shared null, returned by reference when a field is read with no current row.
const Value& NullValue() {
  static const Value v;
  return v;
}
}  // namespace

// Param and Field are index handles into their owning statement's vectors and read and write
// through owner_. They must not outlive the statement, and an index may no longer be valid after
// SetSQL rebuilds the vectors.
const std::string& Param::Name() const { return owner_->paramNames_[index_]; }
// Stores the value in the name's slot, so every ? sharing that name receives it; returns the
// handle for chaining.
Param& Param::SetValue(Value v) {
  owner_->paramValues_[index_] = std::move(v);
  return *this;
}
Param& Param::SetString(std::string_view v) { return SetValue(Value::Str(std::string(v))); }
Param& Param::SetInteger(int64_t v) { return SetValue(Value::Int(v)); }
Param& Param::SetFloat(double v) { return SetValue(Value::Real(v)); }
Param& Param::SetDateTime(DateTime v) { return SetValue(Value::Stamp(v)); }
Param& Param::SetBoolean(bool v) { return SetValue(Value::Bool(v)); }
// A default Value is the null value.
Param& Param::SetNull() { return SetValue(Value()); }
bool Param::IsNull() const { return owner_->paramValues_[index_].IsNull(); }
const Value& Param::Get() const { return owner_->paramValues_[index_]; }

const std::string& Field::Name() const { return owner_->columns_[index_].name; }
// Past the last fetched row, including before Run and after the end, the field reads as null
// instead of throwing.
const Value& Field::Get() const {
  if (owner_->current_ >= owner_->rows_.size()) return NullValue();
  return owner_->rows_[owner_->current_][index_];
}

// Each statement owns its status object for its whole life. SetSQL does the parameter analysis,
// and nothing reaches the engine until Run.
Statement::Statement(std::shared_ptr<Database> db, std::string sql)
    : db_(std::move(db)), status_(Master()->getStatus()) {
  SetSQL(std::move(sql));
}

// Close ends any open cursor and commits the transaction first. The remaining engine objects are
// released under the engine lock only if some exist, so a statement that never ran does not take
// the lock.
Statement::~Statement() {
  CloseNoThrow();
  if (stmt_ || cursor_ || tra_ || inMeta_ || outMeta_ || !inputMessages_.empty()) {
    std::lock_guard lock(db_->engineLock_);
    ReleaseEngineObjects();
  }
  // Disposed last, after every call that used it.
  status_->dispose();
}

// Setting the same text keeps everything, including bound values and the prepared form. A new text
// closes the statement, returns the prepared form to the database cache, and clears the values and
// columns.
void Statement::SetSQL(std::string sql) {
  if (sql == sql_) return;
  Close();
  {
    std::lock_guard lock(db_->engineLock_);
    ReleaseEngineObjects();
  }
  sql_ = std::move(sql);
  TranslatedSQL t = TranslateNamedParams(sql_);
  translated_ = std::move(t.text);
  // One value per distinct name; each "?" refers to its name's slot.
  paramNames_.clear();
  paramSlots_.clear();
  // Names match without regard to case, and positional markers never match: ":a, :B, :A, ?" gives
  // the names a, B and empty, with the slots 0, 1, 0, 2.
  for (const std::string& name : t.names) {
    size_t idx = paramNames_.size();
    if (!name.empty()) {
      for (size_t k = 0; k < paramNames_.size(); ++k)
        if (EqualsNoCase(paramNames_[k], name)) {
          idx = k;
          break;
        }
    }
    if (idx == paramNames_.size()) paramNames_.push_back(name);
    paramSlots_.push_back(idx);
  }
  // Every slot starts null.
  paramValues_.assign(paramNames_.size(), Value());
  // Columns are known again only after the next Prepare.
  columns_.clear();
}

// The index counts distinct names, not ? markers.
Param Statement::Params(size_t index) {
  if (index >= paramNames_.size()) throw Error("Parameter index " + std::to_string(index) + " out of range");
  return Param(this, index);
}

// Positional parameters have empty names and are never found by name.
std::optional<Param> Statement::FindParam(std::string_view name) {
  for (size_t k = 0; k < paramNames_.size(); ++k)
    if (!paramNames_[k].empty() && EqualsNoCase(paramNames_[k], name)) return Param(this, k);
  return std::nullopt;
}

Param Statement::ParamByName(std::string_view name) {
  if (auto p = FindParam(name)) return *p;
  throw Error("Parameter '" + std::string(name) + "' not found");
}

size_t Statement::FieldCount() const { return columns_.size(); }

// A field handle reads the row that is current when Get is called, not the one current when the
// handle was made.
Field Statement::Fields(size_t index) const {
  if (index >= columns_.size()) throw Error("Field index " + std::to_string(index) + " out of range");
  return Field(this, index);
}

std::optional<Field> Statement::FindField(std::string_view name) const {
  for (size_t k = 0; k < columns_.size(); ++k)
    if (EqualsNoCase(columns_[k].name, name)) return Field(this, k);
  return std::nullopt;
}

Field Statement::FieldByName(std::string_view name) const {
  if (auto f = FindField(name)) return *f;
  throw Error("Field '" + std::string(name) + "' not found");
}

// Starts the statement's own writing transaction; a failed start leaves tra_ null, so no later
// call ends a handle that was never valid.
void Statement::StartTransaction() {
  CheckStatusWrapper st(status_);
  tra_ = db_->attachment_->startTransaction(&st, sizeof kTpbWrite, kTpbWrite);
  if (st.getState() & IStatus::STATE_ERRORS) tra_ = nullptr;
  Check(st);
}

// Ends the statement's transaction, if there is one. A failed commit is followed by a rollback and
// the commit's error is thrown; a handle whose rollback also fails is released instead. tra_ is
// null afterwards on every path.
void Statement::EndTransaction(bool commit) {
  if (!tra_) return;
  CheckStatusWrapper st(status_);
  if (commit) {
    tra_->commit(&st);
    if (!(st.getState() & IStatus::STATE_ERRORS)) {
      tra_ = nullptr;
      return;
    }
    Error e = ErrorFromStatus(&st);
    st.init();
    tra_->rollback(&st);
    if (st.getState() & IStatus::STATE_ERRORS) tra_->release();
    st.init();
    tra_ = nullptr;
    throw e;
  }
  tra_->rollback(&st);
  if (st.getState() & IStatus::STATE_ERRORS) tra_->release();
  st.init();
  tra_ = nullptr;
}

// Prepares the translated text, using a form the database cache still holds for the same text when
// there is one. It then reads the input and output descriptions into inputParams_, columns_ and
// outBuffer_. Run and RunInLocked call it when stmt_ is null, with the engine lock held, since it
// uses the cache.
void Statement::Prepare() {
  if (translated_.empty()) throw Error("The statement has no SQL text");
  DropInputMessages();  // they were built for another prepared form
  CheckStatusWrapper st(status_);
  stmt_ = db_->TakeStatement(translated_);
  if (!stmt_) {
    // Preparing needs a transaction; the shared reading transaction serves, so none has to be
    // started.
    ITransaction* tra = db_->ReadTransaction();
    stmt_ = db_->attachment_->prepare(&st, tra, static_cast<unsigned>(translated_.size()), translated_.c_str(),
                                      kDialect, IStatement::PREPARE_PREFETCH_METADATA);
    if (st.getState() & IStatus::STATE_ERRORS) stmt_ = nullptr;
    Check(st, sql_);
  }
  try {
    statementType_ = stmt_->getType(&st);
    Check(st);
    inMeta_ = stmt_->getInputMetadata(&st);
    Check(st);
    outMeta_ = stmt_->getOutputMetadata(&st);
    Check(st);
    const unsigned inCount = inMeta_->getCount(&st);
    Check(st);
    hasBlobParam_ = false;
    inputParams_.assign(inCount, InputParam());
    for (unsigned i = 0; i < inCount; ++i) {
      InputParam& p = inputParams_[i];
      // The low bit marks nullability; it is cleared so that types compare plainly.
      p.type = inMeta_->getType(&st, i) & ~1u;
      Check(st);
      p.length = inMeta_->getLength(&st, i);
      Check(st);
      if (IsTypeText(p.type) || p.type == SQL_BLOB) {
        p.charset = inMeta_->getCharSet(&st, i);
        Check(st);
      }
      hasBlobParam_ = hasBlobParam_ || p.type == SQL_BLOB;
    }
    // The engine's parameter count must equal the markers that TranslateNamedParams found; a
    // mismatch throws, and the catch below returns the prepared form to the cache.
    if (inCount != paramSlots_.size())
      throw Error("The statement has " + std::to_string(inCount) + " parameters, the text names " +
                      std::to_string(paramSlots_.size()),
                  0, 0);
    const unsigned outCount = outMeta_->getCount(&st);
    Check(st);
    columns_.clear();
    for (unsigned i = 0; i < outCount; ++i) {
      Column c;
      const char* alias = outMeta_->getAlias(&st, i);
      Check(st);
      const char* field = outMeta_->getField(&st, i);
      Check(st);
      // An empty alias falls back to the field name, and a column with neither gets an empty name.
      c.name = (alias && *alias) ? alias : (field ? field : "");
      c.type = outMeta_->getType(&st, i) & ~1u;
      c.subType = outMeta_->getSubType(&st, i);
      c.scale = outMeta_->getScale(&st, i);
      c.length = outMeta_->getLength(&st, i);
      c.charset = outMeta_->getCharSet(&st, i);
      c.offset = outMeta_->getOffset(&st, i);
      c.nullOffset = outMeta_->getNullOffset(&st, i);
      Check(st);
      columns_.push_back(std::move(c));
    }
    // One buffer holds the whole output row, reused by every fetch and by execute.
    outBuffer_.assign(outMeta_->getMessageLength(&st), 0);
    Check(st);

  } catch (...) {
    // Leave no half-described statement behind: the next Run prepares again.
    if (inMeta_) inMeta_->release();
    if (outMeta_) outMeta_->release();
    inMeta_ = outMeta_ = nullptr;
    columns_.clear();
    inputParams_.clear();
    // The prepared form itself is still valid, so it goes back to the cache rather than being
    // freed.
    db_->KeepStatement(translated_, stmt_);
    stmt_ = nullptr;
    throw;
  }
}

// Each cached input layout holds one metadata reference, released here.
void Statement::DropInputMessages() noexcept {
  for (InputMessage& m : inputMessages_) m.meta->release();
  inputMessages_.clear();
}

// Gives back every engine object the statement holds. The cursor is closed, or released if closing
// fails; the descriptions are released; the prepared form returns to the database cache; an open
// transaction is rolled back with errors ignored. Callers hold the engine lock.
void Statement::ReleaseEngineObjects() noexcept {
  DropInputMessages();
  inputParams_.clear();
  CheckStatusWrapper st(status_);
  if (cursor_) {
    cursor_->close(&st);
    if (st.getState() & IStatus::STATE_ERRORS) cursor_->release();
    st.init();
    cursor_ = nullptr;
  }
  if (inMeta_) {
    inMeta_->release();
    inMeta_ = nullptr;
  }
  if (outMeta_) {
    outMeta_->release();
    outMeta_ = nullptr;
  }
  if (stmt_) {
    db_->KeepStatement(translated_, stmt_);
    stmt_ = nullptr;
  }
  if (tra_) {
    try {
      EndTransaction(false);
    } catch (...) {
    }
  }
}

// Returns the input layout for a signature, building one from the described input metadata when
// none matches. The list is kept most recently used first: a hit is rotated to the front, and a
// new layout is inserted at the front, the last one being released once four exist. The reference
// stays valid until the next call changes the list.
const Statement::InputMessage& Statement::InputMessageFor(const std::vector<InputItem>& signature) {
  for (size_t k = 0; k < inputMessages_.size(); ++k) {
    if (inputMessages_[k].signature == signature) {
      if (k > 0) std::rotate(inputMessages_.begin(), inputMessages_.begin() + static_cast<ptrdiff_t>(k),
                             inputMessages_.begin() + static_cast<ptrdiff_t>(k + 1));
      return inputMessages_.front();
    }
  }
  CheckStatusWrapper st(status_);
  InputMessage made;
  made.signature = signature;
  made.offsets.resize(signature.size());
  // The builder starts from the described metadata, so any item left untouched keeps the engine's
  // description.
  IMetadataBuilder* builder = inMeta_->getBuilder(&st);
  Check(st);
  try {
    for (unsigned i = 0; i < signature.size(); ++i) {
      const InputItem& item = signature[i];
      builder->setType(&st, i, item.type);
      Check(st);
      // A null, or a BLOB, keeps what was described; the others set all they use.
      if (item.null || item.type == (SQL_BLOB | 1)) continue;
      builder->setScale(&st, i, item.scale);
      Check(st);
      builder->setLength(&st, i, item.length);
      Check(st);
      if ((item.type & ~1u) == SQL_VARYING) {
        builder->setCharSet(&st, i, item.charset);
        Check(st);
      }
    }
    // The builder's reference is released on both paths, in the catch below on failure and right
    // after on success.
    made.meta = builder->getMetadata(&st);
    Check(st);
  } catch (...) {
    builder->release();
    throw;
  }
  builder->release();
  try {
    made.length = made.meta->getMessageLength(&st);
    Check(st);
    for (unsigned i = 0; i < signature.size(); ++i) {
      made.offsets[i].first = made.meta->getOffset(&st, i);
      made.offsets[i].second = made.meta->getNullOffset(&st, i);
      Check(st);
    }
    if (inputMessages_.size() >= kMaxInputMessages) {
      inputMessages_.back().meta->release();
      inputMessages_.pop_back();
    }
    // Inserted only after the offsets are read, so a failure leaves the list unchanged and frees
    // the new metadata.
    inputMessages_.insert(inputMessages_.begin(), std::move(made));
  } catch (...) {
    made.meta->release();
    throw;
  }
  return inputMessages_.front();
}

// Fills the input buffer for one run and sets meta to its layout; returns null, with meta null,
// when the text has no parameters. values, when given, supplies one pointer per distinct name, as
// ExecuteBatch binds them; otherwise the statement's own paramValues_ are used. The first pass
// decides each marker's signature item and the second writes null flags and values at the layout's
// offsets.
unsigned char* Statement::EncodeParams(IMessageMetadata*& meta, const Value* const* values) {
  meta = nullptr;
  if (paramSlots_.empty()) return nullptr;
  auto valueOf = [&](size_t i) -> const Value& {
    return values ? *values[paramSlots_[i]] : paramValues_[paramSlots_[i]];
  };
  // signature_ is a member, so its storage is reused from run to run.
  signature_.resize(paramSlots_.size());
  for (size_t i = 0; i < paramSlots_.size(); ++i) {
    const Value& v = valueOf(i);
    const InputParam& described = inputParams_[i];
    InputItem& item = signature_[i];
    item = InputItem();
    if (v.IsNull()) {
      // Nothing is written for a null: the described type serves.
      item.null = true;
      item.type = described.type | 1;
    } else if (described.type == SQL_BLOB) {
      if (v.kind == ValueKind::Text && FitsTextParam(v.text, described.charset, kMaxBlobAsText)) {
        // A short text for a BLOB that the engine takes as it stands (in the BLOB's character
        // set) goes in the message as text and the engine makes the BLOB: three calls fewer
        // than making it here. Sizes are rounded up so that runs share messages.
        item.type = SQL_VARYING | 1;
        // Lengths are rounded up to powers of two from 256: a 100-byte text gets 256, a 300-byte
        // text 512, and a 10000-byte text 16384, the cap.
        unsigned size = 256;
        while (size < v.text.size()) size *= 2;
        item.length = std::min<unsigned>(size, kMaxBlobAsText);
        item.charset = described.charset;
      } else {
        item.type = SQL_BLOB | 1;
      }
    } else {
      switch (v.kind) {
        case ValueKind::Text: {
          // A VARCHAR length travels in 16 bits, and a longer text is refused before any engine
          // call.
          if (v.text.size() > kMaxVarying)
            throw Error("Parameter '" + paramNames_[paramSlots_[i]] + "' is longer than " +
                        std::to_string(kMaxVarying) + " bytes");
          item.type = SQL_VARYING | 1;
          // An empty text still gets length 1, so the builder is never given a zero length.
          item.length = std::max<unsigned>(1, static_cast<unsigned>(v.text.size()));
          // UTF-8 is used for text bound to a non-text parameter, leaving the conversion to the
          // engine.
          item.charset = kCharsetUtf8;
          if (IsTypeText(described.type)) {
            item.charset = described.charset;
            // A text the engine takes as it stands goes in a message of the described size, so
            // that runs with texts of other lengths share one. Anything else keeps its own
            // length: the engine then refuses it with the error it always gave.
            if (described.length <= kMaxVarying && FitsTextParam(v.text, described.charset, described.length))
              item.length = described.length;
          }
          break;
        }
        case ValueKind::Integer:
          item.type = SQL_INT64 | 1;
          item.length = 8;
          // Integers keep their scale, so 12345 at scale -2 reaches the engine as 123.45.
          item.scale = v.scale;
          break;
        case ValueKind::Float:
          item.type = SQL_DOUBLE | 1;
          item.length = 8;
          break;
        case ValueKind::Timestamp:
          item.type = SQL_TIMESTAMP | 1;
          item.length = sizeof(ISC_TIMESTAMP);
          break;
        case ValueKind::Boolean:
          item.type = SQL_BOOLEAN | 1;
          item.length = 1;
          break;
        case ValueKind::Null: break;
      }
    }
  }
  const InputMessage& message = InputMessageFor(signature_);
  meta = message.meta;
  // The buffer is reused as it stands: every null flag is written, and the engine reads no
  // more of a value than its null flag and length say.
  if (inBuffer_.size() < message.length) inBuffer_.resize(message.length);
  unsigned char* const buffer = inBuffer_.data();

  CheckStatusWrapper st(status_);
  for (size_t i = 0; i < paramSlots_.size(); ++i) {
    const Value& v = valueOf(i);
    const auto [off, nullOff] = message.offsets[i];
    unsigned char* p = buffer + off;
    // -1 marks null; every flag is written on each run, since the buffer is not cleared between
    // runs.
    const int16_t nullFlag = v.IsNull() ? -1 : 0;
    std::memcpy(buffer + nullOff, &nullFlag, sizeof nullFlag);
    if (nullFlag) continue;
    // Writes by the layout's chosen type rather than the value's kind, so a short text bound to a
    // BLOB goes through the VARYING branch.
    switch (message.signature[i].type & ~1u) {
      case SQL_VARYING: {
        // The length fits in 16 bits, because the text was checked against kMaxVarying or
        // kMaxBlobAsText; the bytes follow the two-byte length.
        const uint16_t len = static_cast<uint16_t>(v.text.size());
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, v.text.data(), v.text.size());
        break;
      }
      case SQL_INT64: std::memcpy(p, &v.integer, 8); break;
      case SQL_DOUBLE: std::memcpy(p, &v.real, 8); break;
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        int32_t d = 0;
        uint32_t t = 0;
        DateTimeToIsc(v.real, d, t);
        ts.timestamp_date = d;
        ts.timestamp_time = t;
        std::memcpy(p, &ts, sizeof ts);
        break;
      }
      case SQL_BOOLEAN: *p = v.boolean ? 1 : 0; break;
      case SQL_BLOB: {
        // A value that is not text is stored in the BLOB in its AsString form, kept in blobText_
        // while the segments are written.
        const std::string* text = &v.text;
        if (v.kind != ValueKind::Text) {
          blobText_ = v.AsString();
          text = &blobText_;
        }
        ISC_QUAD id{};
        // The BLOB is made in runTra_, the transaction the statement will run in, so Run and
        // RunInLocked set runTra_ before encoding.
        IBlob* blob = db_->attachment_->createBlob(&st, runTra_, &id, 0, nullptr);
        Check(st);
        // Written in segments of at most 32768 bytes; an empty text writes none and gives an empty
        // BLOB. A failing segment cancels the BLOB before the error is thrown.
        for (size_t pos = 0; pos < text->size(); pos += kSegment) {
          const unsigned chunk = static_cast<unsigned>(std::min<size_t>(kSegment, text->size() - pos));
          blob->putSegment(&st, chunk, text->data() + pos);
          if (st.getState() & IStatus::STATE_ERRORS) {
            Error e = ErrorFromStatus(&st);
            st.init();
            blob->cancel(&st);
            if (st.getState() & IStatus::STATE_ERRORS) blob->release();
            st.init();
            throw e;
          }
        }
        blob->close(&st);
        Check(st);
        // The engine receives the new BLOB's id in place of the data.
        std::memcpy(p, &id, sizeof id);
        break;
      }
      default: break;
    }
  }
  return buffer;
}

// Turns one output message into one Value per column, null where the flag is set. Integer types
// keep the column's scale, dates and times become DateTime, and BLOBs are read whole within
// runTra_; an unknown type throws.
void Statement::DecodeRow(const unsigned char* buffer, std::vector<Value>& row) {
  row.assign(columns_.size(), Value());
  CheckStatusWrapper st(status_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    int16_t nullFlag = 0;
    std::memcpy(&nullFlag, buffer + c.nullOffset, 2);
    if (nullFlag) continue;
    const unsigned char* p = buffer + c.offset;
    Value& v = row[i];
    switch (c.type) {
      case SQL_TEXT: {
        std::string s(reinterpret_cast<const char*>(p), c.length);
        // Character set 1 is the one FitsTextParam calls octets. Only other sets lose trailing
        // blanks, and an all-blank value becomes empty.
        if (c.charset != 1) {  // CHAR comes padded with blanks; binary (OCTETS) stays as it is
          const size_t e = s.find_last_not_of(' ');
          s.erase(e == std::string::npos ? 0 : e + 1);
        }
        v = Value::Str(std::move(s));
        break;
      }
      case SQL_VARYING: {
        uint16_t len = 0;
        std::memcpy(&len, p, 2);
        v = Value::Str(std::string(reinterpret_cast<const char*>(p + 2), len));
        break;
      }
      case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, 2);
        v = Value::Int(x);
        v.scale = c.scale;
        break;
      }
      case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, 4);
        v = Value::Int(x);
        v.scale = c.scale;
        break;
      }
      case SQL_INT64: {
        int64_t x;
        std::memcpy(&x, p, 8);
        v = Value::Int(x);
        v.scale = c.scale;
        break;
      }
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, 4);
        v = Value::Real(x);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, p, 8);
        v = Value::Real(x);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        v = Value::Stamp(IscToDateTime(ts.timestamp_date, ts.timestamp_time));
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        v = Value::Stamp(IscToDateTime(d, 0));
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, p, sizeof t);
        // A time alone lands on day 0 of the DateTime base, so the value is just the fraction of
        // the day.
        v = Value::Stamp(IscToDateTime(kIscDateOfEpoch, t));
        break;
      }
      case SQL_BOOLEAN: v = Value::Bool(*p != 0); break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        IBlob* blob = db_->attachment_->openBlob(&st, runTra_, &id, 0, nullptr);
        Check(st);
        std::string data;
        std::vector<char> chunk(kSegment);
        bool failed = false;
        std::string failure;
        for (;;) {
          unsigned got = 0;
          const int r = blob->getSegment(&st, kSegment, chunk.data(), &got);
          if (r == IStatus::RESULT_NO_DATA) break;
          if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) {
            failed = true;
            failure = ErrorFromStatus(&st).what();
            break;
          }
          // A BLOB longer than the connection's maxBlobSize fails instead of growing without
          // bound; the check comes before the segment is appended.
          if (data.size() + got > db_->options_.maxBlobSize) {
            failed = true;
            failure = "BLOB of field '" + c.name + "' is larger than " + std::to_string(db_->options_.maxBlobSize) +
                      " bytes";
            break;
          }
          data.append(chunk.data(), got);
        }
        // The BLOB is closed on every path, and released if closing fails, before any error is
        // thrown.
        st.init();
        blob->close(&st);
        if (st.getState() & IStatus::STATE_ERRORS) blob->release();
        st.init();
        if (failed) throw Error(failure);
        v = Value::Str(std::move(data));
        break;
      }
      default: throw Error("Field '" + c.name + "' has a type this layer does not read (" + std::to_string(c.type) + ")");
    }
  }
}

// Runs the statement with its own parameter values under the engine lock, preparing it on first
// use. A select leaves an open cursor with no row fetched yet, for EnsureRow to fetch. Any other
// statement executes, decodes its single output row if it has columns, and commits. On failure the
// cursor and transaction are ended and the rows cleared before rethrowing.
void Statement::Run() {
  rows_.clear();
  current_ = 0;
  hasRows_ = false;
  std::lock_guard lock(db_->engineLock_);
  CheckStatusWrapper st(status_);
  IMessageMetadata* inMeta = nullptr;
  try {
    if (!stmt_) Prepare();
    const bool select = statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd;
    // A plain select reads on the connection's read-only read-committed transaction: it sees
    // every committed row as it fetches, exactly as a transaction of its own would, without
    // the synchronous header write that starting one costs. Anything that writes (a BLOB
    // parameter, a locking select, every other statement) gets a transaction of its own.
    if (statementType_ == isc_info_sql_stmt_select && !hasBlobParam_) {
      runTra_ = db_->ReadTransaction();
    } else {
      // A transaction the statement already has open is reused rather than a second one started.
      if (!tra_) StartTransaction();
      runTra_ = tra_;
    }
    unsigned char* in = EncodeParams(inMeta, nullptr);
    if (select) {
      // The cursor keeps using runTra_, which must stay open until the last row is fetched or the
      // statement closes.
      cursor_ = stmt_->openCursor(&st, runTra_, inMeta, in, outMeta_, 0);
      Check(st, sql_);
      hasRows_ = true;
    } else {
      const bool hasOutput = !columns_.empty();
      stmt_->execute(&st, runTra_, inMeta, in, hasOutput ? outMeta_ : nullptr,
                     hasOutput ? outBuffer_.data() : nullptr);
      Check(st, sql_);
      if (hasOutput) {
        rows_.emplace_back();
        DecodeRow(outBuffer_.data(), rows_.back());
        hasRows_ = true;
      }
      // Committed after decoding, so a statement with output still has its row in rows_ once the
      // transaction ends.
      EndTransaction(true);
    }
  } catch (...) {
    if (cursor_) {
      cursor_->close(&st);
      if (st.getState() & IStatus::STATE_ERRORS) cursor_->release();
      st.init();
      cursor_ = nullptr;
    }
    try {
      // Ends only the statement's own transaction; the shared reading transaction is left open.
      EndTransaction(false);
    } catch (...) {
    }
    rows_.clear();
    hasRows_ = false;
    throw;
  }
}

// Runs a non-select in the caller's transaction without committing it; the caller already holds
// the engine lock. values works as in EncodeParams. runTra_ is cleared on both paths, so it never
// keeps pointing at the caller's transaction.
void Statement::RunInLocked(ITransaction* transaction, const Value* const* values) {
  rows_.clear();
  current_ = 0;
  hasRows_ = false;
  CheckStatusWrapper st(status_);
  IMessageMetadata* inMeta = nullptr;
  try {
    if (!stmt_) Prepare();
    if (statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd)
      throw Error("A batch runs no select: " + sql_);
    runTra_ = transaction;
    unsigned char* in = EncodeParams(inMeta, values);
    stmt_->execute(&st, runTra_, inMeta, in, nullptr, nullptr);
    Check(st, sql_);
  } catch (...) {
    runTra_ = nullptr;
    throw;
  }
  runTra_ = nullptr;
}

// Fetches rows until index is in rows_ or the cursor ends. The lock is taken for each fetch, so
// other threads can run between rows. Reaching the end closes the cursor and commits the
// statement's own transaction (a plain select on the shared one has none), so later calls just
// return false.
bool Statement::EnsureRow(size_t index) {
  while (rows_.size() <= index) {
    if (!cursor_) return false;
    std::lock_guard lock(db_->engineLock_);
    CheckStatusWrapper st(status_);
    const int r = cursor_->fetchNext(&st, outBuffer_.data());
    if (r == IStatus::RESULT_NO_DATA) {
      // Every row is read: end the cursor and its transaction now rather than at Close.
      cursor_->close(&st);
      if (st.getState() & IStatus::STATE_ERRORS) cursor_->release();
      st.init();
      cursor_ = nullptr;
      EndTransaction(true);
      return false;
    }
    Check(st, sql_);
    std::vector<Value> row;
    DecodeRow(outBuffer_.data(), row);
    rows_.push_back(std::move(row));
  }
  return true;
}

// Reads the rest of the cursor into rows_; every fetched row stays in memory.
size_t Statement::FetchAll() {
  while (EnsureRow(rows_.size())) {
  }
  return rows_.size();
}

// Drops the rows and, if a cursor or transaction is open, closes the cursor and commits. The
// prepared form and the bound values stay.
void Statement::Close() {
  rows_.clear();
  current_ = 0;
  hasRows_ = false;
  if (!cursor_ && !tra_) return;
  std::lock_guard lock(db_->engineLock_);
  CheckStatusWrapper st(status_);
  if (cursor_) {
    cursor_->close(&st);
    if (st.getState() & IStatus::STATE_ERRORS) cursor_->release();
    st.init();
    cursor_ = nullptr;
  }
  EndTransaction(true);
}

// For the destructor: errors from the commit are dropped.
void Statement::CloseNoThrow() noexcept {
  try {
    Close();
  } catch (...) {
  }
}

// ---- DataSet ----

void DataSet::Open() {
  // Closing first ends any earlier cursor; after Run the first row is fetched, so eof_ is set at
  // once for an empty result.
  Close();
  eof_ = bof_ = true;
  Run();
  bof_ = true;
  eof_ = !EnsureRow(0);
}

// Moves forward, fetching at most one more row; at the end current_ stays on the last row and eof_
// is set.
void DataSet::Next() {
  if (eof_) return;
  if (EnsureRow(current_ + 1)) {
    ++current_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

// Moves back over rows already held, and on the first row only sets bof_. It clears eof_ unless
// there are no rows, in which case it does nothing.
void DataSet::Prior() {
  if (rows_.empty()) return;
  if (current_ > 0) {
    --current_;
    bof_ = false;
  } else {
    bof_ = true;
  }
  eof_ = false;
}

// Rows stay in rows_, so going back to the first needs no new cursor.
void DataSet::First() {
  current_ = 0;
  bof_ = true;
  eof_ = !EnsureRow(0);
}

// Fetches everything and stands on the last row; eof_ ends true, as after Next past the end.
void DataSet::Last() {
  FetchAll();
  if (!rows_.empty()) current_ = rows_.size() - 1;
  bof_ = rows_.empty();
  eof_ = true;
}

// Fetches every remaining row to count them and clamps the count to the largest int; gives zero
// when Run produced no rows.
int DataSet::RecordCount() {
  if (!hasRows_) return 0;
  const size_t n = FetchAll();
  return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                   : static_cast<int>(n);
}

// ---- Query ----

void Query::Execute() {
  // Close then Run; when the text is a select, only its first row is fetched.
  Close();
  Run();
  if (Active()) EnsureRow(0);  // a select run as a query: its first row becomes the output
}

// ---- Database ----

namespace {
// Builds the connection parameter block with user, password, character set and dialect. Errors
// from the inserts are checked once at the end, and the block is disposed before throwing;
// otherwise the caller disposes it.
IXpbBuilder* MakeDpb(CheckStatusWrapper& st, const ConnectOptions& o) {
  IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
  Check(st);
  dpb->insertString(&st, isc_dpb_user_name, o.user.c_str());
  dpb->insertString(&st, isc_dpb_password, o.password.c_str());
  dpb->insertString(&st, isc_dpb_lc_ctype, o.charset.c_str());
  dpb->insertInt(&st, isc_dpb_sql_dialect, kDialect);
  if (st.getState() & IStatus::STATE_ERRORS) {
    Error e = ErrorFromStatus(&st);
    dpb->dispose();
    throw e;
  }
  return dpb;
}
}  // namespace

// Makes the Database first so that its lock is held during the attach. The block and the provider
// are released before the status is checked, so a failed attach leaks neither. The destructor does
// nothing while attachment_ is null.
std::shared_ptr<Database> Database::Attach(const ConnectOptions& options) {
  std::shared_ptr<Database> db(new Database(options));
  LocalStatus st;
  IXpbBuilder* dpb = MakeDpb(*st, options);
  IProvider* provider = Master()->getDispatcher();
  std::lock_guard lock(db->engineLock_);
  db->attachment_ = provider->attachDatabase(st.get(), options.database.c_str(), dpb->getBufferLength(st.get()),
                                             dpb->getBuffer(st.get()));
  dpb->dispose();
  provider->release();
  Check(*st);
  return db;
}

// Like Attach, but creates the database file with the given page size and makes the options'
// character set its default.
std::shared_ptr<Database> Database::Create(const ConnectOptions& options, int pageSize) {
  std::shared_ptr<Database> db(new Database(options));
  LocalStatus st;
  IXpbBuilder* dpb = MakeDpb(*st, options);
  dpb->insertInt(st.get(), isc_dpb_page_size, pageSize);
  dpb->insertString(st.get(), isc_dpb_set_db_charset, options.charset.c_str());
  IProvider* provider = Master()->getDispatcher();
  std::lock_guard lock(db->engineLock_);
  db->attachment_ = provider->createDatabase(st.get(), options.database.c_str(), dpb->getBufferLength(st.get()),
                                             dpb->getBuffer(st.get()));
  dpb->dispose();
  provider->release();
  Check(*st);
  return db;
}

// Starts the shared read-only transaction on first use and keeps it until the destructor commits
// it; callers hold the engine lock. A failed start leaves it null, so the next call tries again.
ITransaction* Database::ReadTransaction() {
  if (!readTra_) {
    LocalStatus st;
    readTra_ = attachment_->startTransaction(st.get(), sizeof kTpbRead, kTpbRead);
    if (st->getState() & IStatus::STATE_ERRORS) readTra_ = nullptr;
    Check(*st);
  }
  return readTra_;
}

// Removes and returns the most recently kept prepared form for text, or null. Because it is taken
// out of the list, two statements with the same text never share one form.
IStatement* Database::TakeStatement(const std::string& text) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->first == text) {
      IStatement* s = it->second;
      idle_.erase(it);
      return s;
    }
  }
  return nullptr;
}

// Adds a prepared form at the front and frees the oldest ones once there are more than 256. If
// adding itself fails, the form is freed at once; a form that fails to free is released instead.
void Database::KeepStatement(const std::string& text, IStatement* statement) noexcept {
  try {
    idle_.emplace_front(text, statement);
  } catch (...) {
    LocalStatus st;
    statement->free(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) statement->release();
    return;
  }
  while (idle_.size() > kMaxIdleStatements) {
    LocalStatus st;
    IStatement* old = idle_.back().second;
    idle_.pop_back();
    old->free(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) old->release();
  }
}

// Frees every cached form, resetting the status between them so that one failure does not spill
// into the next.
void Database::DropStatementCache() noexcept {
  LocalStatus st;
  for (auto& entry : idle_) {
    entry.second->free(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) entry.second->release();
    st->init();
  }
  idle_.clear();
}

// Takes the engine lock, unlike the other cache methods, which expect the caller to hold it.
size_t Database::CachedStatementCount() {
  std::lock_guard lock(engineLock_);
  return idle_.size();
}

// Frees the cached statements, commits the shared reading transaction and detaches, all under the
// engine lock. Statements hold a shared pointer to the database, so none can still be using it
// here.
Database::~Database() {
  if (!attachment_) return;
  std::lock_guard lock(engineLock_);
  DropStatementCache();
  LocalStatus st;
  if (readTra_) {
    readTra_->commit(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) readTra_->release();
    st->init();
    readTra_ = nullptr;
  }
  attachment_->detach(st.get());
  if (st->getState() & IStatus::STATE_ERRORS) attachment_->release();
  attachment_ = nullptr;
}

// Uses shared_from_this, so the Database must be owned by a shared_ptr, as Attach and Create
// ensure.
std::unique_ptr<DataSet> Database::NewDataSet(std::string sql) {
  return std::unique_ptr<DataSet>(new DataSet(shared_from_this(), std::move(sql)));
}

std::unique_ptr<Query> Database::NewQuery(std::string sql) {
  return std::unique_ptr<Query>(new Query(shared_from_this(), std::move(sql)));
}

// Runs every row in one writing transaction, committed only if all rows succeed; otherwise it is
// rolled back and the error rethrown. Each row's sql is compared as text to find its Query.
void Database::ExecuteBatch(const std::vector<BatchStatement>& statements) {
  if (statements.empty()) return;
  // One statement object per distinct text, run again for each row that uses it: the text is
  // prepared (or taken from the cache) once per batch.
  // The rows bind the caller's values by reference; a parameter a row leaves out keeps the
  // value of the row before. The rows of one text nearly always name their parameters alike:
  // each statement keeps the last name list it resolved and its indexes, and a row with the
  // same names (compared exactly) takes them over without a search.
  struct Bound {
    std::unique_ptr<Query> query;
    std::vector<const Value*> values;  // one per distinct parameter name
    // Name pointers of the last row bound, compared first by address.
    std::vector<const std::string*> names;
    // The parameter index resolved for each of those names.
    std::vector<size_t> indexes;
  };
  std::vector<Bound> queries;
  std::vector<size_t> plan;  // index into queries of each row's statement
  plan.reserve(statements.size());
  for (const BatchStatement& s : statements) {
    size_t k = 0;
    while (k < queries.size() && queries[k].query->SQL() != *s.sql) ++k;
    if (k == queries.size()) {
      Bound b;
      b.query = NewQuery(*s.sql);
      b.values.reserve(b.query->ParamCount());
      // Until a row binds them, the pointers aim at the query's own null values, so a parameter
      // that no row names is sent as null.
      for (const Value& v : b.query->paramValues_) b.values.push_back(&v);
      queries.push_back(std::move(b));
    }
    plan.push_back(k);
  }
  auto bind = [](Bound& b, const BatchStatement& row) {
    bool same = b.names.size() == row.params.size();
    for (size_t k = 0; same && k < row.params.size(); ++k)
      same = b.names[k] == row.params[k].first || *b.names[k] == *row.params[k].first;
    if (!same) {
      b.names.clear();
      b.indexes.clear();
      for (const auto& [name, value] : row.params) {
        b.indexes.push_back(b.query->ParamByName(*name).index_);
        b.names.push_back(name);
      }
    }
    // Only pointers are stored, so the caller's values must live until the batch ends.
    for (size_t k = 0; k < row.params.size(); ++k) b.values[b.indexes[k]] = row.params[k].second;
  };
  // The lock is held for the whole batch, which is why the rows run through RunInLocked.
  std::lock_guard lock(engineLock_);
  auto release = [&] {
    // Returns each query's prepared form to the cache and drops its layouts while the lock is
    // still held, before the Query objects are destroyed.
    for (auto& b : queries) b.query->ReleaseEngineObjects();
  };
  LocalStatus st;
  ITransaction* tra = attachment_->startTransaction(st.get(), sizeof kTpbWrite, kTpbWrite);
  if (st->getState() & IStatus::STATE_ERRORS) tra = nullptr;
  Check(*st);
  try {
    for (size_t i = 0; i < statements.size(); ++i) {
      Bound& b = queries[plan[i]];
      bind(b, statements[i]);
      b.query->RunInLocked(tra, b.values.data());
    }
    tra->commit(st.get());
    Check(*st);
  } catch (...) {
    LocalStatus rs;
    // Rolls back with a status of its own, so the error being thrown is left as it is.
    tra->rollback(rs.get());
    if (rs->getState() & IStatus::STATE_ERRORS) tra->release();
    release();
    throw;
  }
  release();
}

// Runs one text directly on the attachment, without a Statement, in a transaction of its own. A
// failed execute or commit rolls back and throws with the text appended to the message.
void Database::Execute(const std::string& sql) {
  std::lock_guard lock(engineLock_);
  // Kept statements could stand in the way of a change of the objects they use.
  DropStatementCache();
  LocalStatus st;
  ITransaction* tra = attachment_->startTransaction(st.get(), sizeof kTpbWrite, kTpbWrite);
  Check(*st);
  attachment_->execute(st.get(), tra, static_cast<unsigned>(sql.size()), sql.c_str(), kDialect, nullptr, nullptr,
                       nullptr, nullptr);
  if (st->getState() & IStatus::STATE_ERRORS) {
    Error e = ErrorFromStatus(st.get(), sql);
    st->init();
    tra->rollback(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) tra->release();
    throw e;
  }
  tra->commit(st.get());
  if (st->getState() & IStatus::STATE_ERRORS) {
    Error e = ErrorFromStatus(st.get(), sql);
    st->init();
    tra->rollback(st.get());
    if (st->getState() & IStatus::STATE_ERRORS) tra->release();
    throw e;
  }
}

}  // namespace platform::firebird
