// HTTP responses built by the front and written as bytes by the listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// "Not Found", "Found" ...; "Unknown" for codes without a phrase here.
std::string ReasonPhrase(int status);

// Escapes & < > " ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

class Response {
 public:
  int status = 200;
  std::string reason;  // empty: ReasonPhrase(status)
  std::string body;

  // Header names must be tokens and values free of CR, LF and NUL, so that no value taken
  // from a request or a page can add header lines; both throw std::invalid_argument otherwise.
  void SetHeader(std::string_view name, std::string_view value);  // replaces every field of that name
  void AddHeader(std::string_view name, std::string_view value);  // e.g. a further Set-Cookie
  void RemoveHeader(std::string_view name);
  std::optional<std::string> Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

  // Status line and header fields, with Date, Content-Length (of body unless given) and
  // Connection added; ends with the empty line.
  std::string SerializeHead(bool keepAlive, std::optional<size_t> contentLength = std::nullopt) const;
  // Head and body; a response to HEAD (headOnly) keeps the length but sends no body.
  std::string Serialize(bool keepAlive, bool headOnly = false) const;

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

// "<html><head><title>Error</title></head><body><h1>" + escaped Heading + "</h1></body></html>".
std::string ErrorPageHtml(std::string_view heading);
// An error page answer with that status; the heading is escaped.
Response MakeErrorPage(int status, std::string_view heading);
// 404 with the heading "Not Found".
Response MakeNotFound();
// 302 (or Status) with Location; throws std::invalid_argument for a URL with CR, LF or NUL.
Response MakeRedirect(std::string_view url, int status = 302);

// "attachment; filename=\"name\"" with quotes and backslashes escaped and control characters dropped.
std::string AttachmentDisposition(std::string_view fileName);

// RFC 1123 date in GMT ("Sun, 06 Nov 1994 08:49:37 GMT") of the current time.
std::string HttpDateNow();

}  // namespace platform::http
