// HTTP requests: a byte-fed reader over Boost.Beast's parser and the parsed request.
// Transport-free: the listener pumps received bytes in and writes Response bytes out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/params.h"

namespace platform::http {

// A request that cannot be served; Status is the answer's status code (400, 413, 431, 501, 503).
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

struct Limits {
  size_t headerLimit = 32 * 1024;         // request line and header fields together
  size_t bodyLimit = 32 * 1024 * 1024;    // decoded body, chunked or not
  size_t maxParams = 4096;                // query and form fields
  size_t maxParts = 1024;                 // multipart parts
  size_t maxCookies = 128;
};

// The Host header as host and optional port. IPv6 literals keep their brackets.
struct HostHeader {
  std::string host;
  std::optional<uint16_t> port;
  std::string Text() const;  // host, or host:port
};

// Accepts a DNS name or IPv4 address (letters, digits, '-', '.', '_'), or a bracketed IPv6
// literal, each optionally followed by ":" and a port of 1 to 65535. Anything else gives nothing.
std::optional<HostHeader> ParseHostHeader(std::string_view value);

struct Request {
  std::string method;    // as sent ("GET", "post" ...)
  std::string target;    // as sent
  std::string rawPath;   // path part of the target, still percent-encoded
  std::string path;      // rawPath decoded; empty when it held a malformed escape
  std::string query;     // after "?", still encoded
  unsigned version = 11; // 10 or 11
  bool keepAlive = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Query fields, then the fields of a URL-encoded form body; a multipart body's fields join
  // only through AddMultipartFields.
  ParamList params;
  std::vector<std::pair<std::string, std::string>> cookies;
  std::optional<HostHeader> host;  // always set for HTTP/1.1
  std::string remoteAddress;       // the peer's address, set by the listener
  bool secure = false;             // came in over TLS, set by the listener

  bool IsMultipart() const { return ContainsNoCase(ContentType(), "multipart/form-data"); }

  std::optional<std::string> Header(std::string_view name) const;  // first field, any case
  std::optional<std::string> Cookie(std::string_view name) const;  // exact name
  std::string ContentType() const { return Header("Content-Type").value_or(""); }
  bool MethodIs(std::string_view m) const { return EqualsNoCase(method, m); }
};

// A bound on the bytes of request bodies held at once by many readers (on many threads).
class BodyBudget {
 public:
  explicit BodyBudget(size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes Bytes, or nothing and false when they would pass the capacity.
  bool Take(size_t bytes);
  void Give(size_t bytes);
  size_t InUse() const { return inUse_.load(); }
  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  std::atomic<size_t> inUse_{0};
};

// What one request may send as its body, decided from its header before any of the body is read.
struct BodyAllowance {
  size_t limit = 0;              // bytes; never more than Limits::bodyLimit
  BodyBudget* budget = nullptr;  // the body counts here while it is read; null: counted nowhere
};
// Given the request as its header tells it (no body, no form fields from the body).
using BodyPolicy = std::function<BodyAllowance(const Request& head)>;

// Reads requests from a byte stream, one after another (pipelining keeps the surplus).
//   reader.Put(bytes) -> NeedMore: read more; Ready: Take() the request, then Put({}) for
//   the next buffered one; Failed: answer ErrorStatus() and close the connection.
// A body larger than its allowance is refused (413) as soon as its declared length or its chunk
// sizes show it, before the bytes are read; one whose budget is spent is refused with 503.
// Transfer codings other than chunked are refused with 501, folded header lines with 400.
class RequestReader {
 public:
  enum class State { NeedMore, Ready, Failed };

  explicit RequestReader(Limits limits = {}, BodyPolicy policy = {});
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  State Put(std::string_view bytes);
  // True once per request whose header asked for "100-continue" while its body is still due;
  // the listener then writes ContinueLine() before reading on.
  bool ContinueExpected();
  static std::string_view ContinueLine() { return "HTTP/1.1 100 Continue\r\n\r\n"; }
  Request Take();

  State CurrentState() const;
  int ErrorStatus() const;
  const std::string& ErrorText() const;
  size_t Buffered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses one whole request; throws HttpError when it is malformed, incomplete or too large.
Request ParseRequest(std::string_view bytes, const Limits& limits = {});

// Adds the fields of a multipart/form-data body to Params. Each text or file part with a field
// name sets that entry (a later part replaces an earlier value, an empty value removes it);
// the CR LF before a boundary belongs to the boundary, so file data comes back byte for byte.
// Throws HttpError(400) on a missing boundary or a malformed or truncated body.
void ParseMultipart(std::string_view contentType, std::string_view body, ParamList& params,
                    const Limits& limits = {});

// Adds the fields of the request's multipart/form-data body to its params (nothing for any
// other body); throws HttpError(400) as ParseMultipart does.
void AddMultipartFields(Request& request, const Limits& limits = {});

// The value of the name parameter of a Content-Disposition value; empty when there is none.
std::string GetPartFieldName(std::string_view contentDisposition);

// A parameter of a header value such as "multipart/form-data; boundary=xyz" (quoted or not).
std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name);

}  // namespace platform::http
