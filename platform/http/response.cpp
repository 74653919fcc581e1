/*
 * Builds HTTP/1.1 responses as text. Response keeps its header fields in insertion order, and
 * SetHeader and AddHeader refuse non-token names and values holding CR, LF or NUL before anything
 * is stored. SerializeHead writes the status line and a fresh Date, then the stored fields, then
 * its own Content-Length and Connection, skipping stored fields of those three names so each
 * appears once. The free functions build error pages with escaped text, redirects and attachment
 * dispositions, and give the GMT date that every head carries.
 */
#include "platform/http/response.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/http/params.h"

namespace platform::http {

namespace {

// Names may hold only letters, digits and this punctuation, so a space, colon, CR or LF fails, and
// a name cannot end the field or the line early.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// SetHeader and AddHeader share this check, so both refuse the same input before headers_ changes.
// An empty name fails. In values only CR, LF and NUL are refused; tabs and other bytes pass.
void CheckField(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
    throw std::invalid_argument("Invalid header name");
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') throw std::invalid_argument("Invalid character in header " + std::string(name));
}

}  // namespace

// A status missing from the switch, such as 202 or 418, gets "Unknown". SerializeHead uses this
// only when reason is empty.
std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // The extra eighth is only a guess for entities; the string still grows past it, e.g. "<<<<"
  // becomes 16 bytes.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // The check runs before the removal, so an invalid value leaves the existing fields in place.
  // The new field goes to the end of the order, not to the old field's position.
  CheckField(name, value);
  RemoveHeader(name);
  headers_.emplace_back(std::string(name), std::string(value));
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  CheckField(name, value);
  // No earlier field of that name is looked for, so Header will still return the first one, not
  // this one.
  headers_.emplace_back(std::string(name), std::string(value));
}

void Response::RemoveHeader(std::string_view name) {
  // Removes every field whose name matches in any case and keeps the rest in order; nothing
  // changes when none match.
  headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                [&](const auto& h) { return EqualsNoCase(h.first, name); }),
                 headers_.end());
}

std::optional<std::string> Response::Header(std::string_view name) const {
  // The first match in insertion order wins, so with two Set-Cookie fields only the earlier one
  // comes back.
  for (const auto& [n, v] : headers_)
    if (EqualsNoCase(n, name)) return v;
  return std::nullopt;
}

std::string Response::SerializeHead(bool keepAlive, std::optional<size_t> contentLength) const {
  std::string reasonText = reason.empty() ? ReasonPhrase(status) : reason;
  // The reason phrase goes on the status line: keep it to one line whatever it was set to.
  std::replace_if(reasonText.begin(), reasonText.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonText + "\r\n";
  out += "Date: " + HttpDateNow() + "\r\n";
  for (const auto& [n, v] : headers_) {
    // This method writes its own Date, Content-Length and Connection, so stored fields of those
    // names would only duplicate them.
    if (EqualsNoCase(n, "Content-Length") || EqualsNoCase(n, "Connection") || EqualsNoCase(n, "Date")) continue;
    out += n + ": " + v + "\r\n";
  }
  // A given length, e.g. that of a file sent separately, replaces body.size(), so the head can
  // announce bytes the body string does not hold.
  out += "Content-Length: " + std::to_string(contentLength.value_or(body.size())) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string Response::Serialize(bool keepAlive, bool headOnly) const {
  std::string out = SerializeHead(keepAlive);
  // Content-Length still comes from body.size(), so a HEAD answer announces the length of the body
  // it leaves out.
  if (!headOnly) out += body;
  return out;
}

std::string ErrorPageHtml(std::string_view heading) {
  return "<html><head><title>Error</title></head><body><h1>" + HtmlEscape(heading) + "</h1></body></html>";
}

Response MakeErrorPage(int status, std::string_view heading) {
  // reason stays empty, so the status line takes ReasonPhrase(status).
  Response r;
  r.status = status;
  r.SetHeader("Content-Type", "text/html; charset=utf-8");
  r.body = ErrorPageHtml(heading);
  return r;
}

Response MakeNotFound() { return MakeErrorPage(404, ReasonPhrase(404)); }

Response MakeRedirect(std::string_view url, int status) {
  // The body stays empty, so the head will say Content-Length: 0.
  Response r;
  r.status = status;
  r.SetHeader("Location", url);
  return r;
}

std::string AttachmentDisposition(std::string_view fileName) {
  std::string out = "attachment; filename=\"";
  for (char c : fileName) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes below 0x20 and 0x7F are dropped, and a quote or backslash gets a backslash first, so
    // the name cannot close the quoted string: a"b becomes a\"b. Bytes above 0x7F pass unchanged.
    if (u < 0x20 || u == 0x7f) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string HttpDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Names come from fixed tables indexed by tm_wday and tm_mon, so the text does not depend on the
  // locale; tm_wday 0 gives "Sun".
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace platform::http
