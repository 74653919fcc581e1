// Beast 1.74 asserts on a valid chunked body whose last chunk and trailer arrive in separate
// reads (its re-entry check counts a CR LF that only follows earlier chunks); without the
// assertion it parses them correctly. Client input must not abort a debug build either.
#define BOOST_DISABLE_ASSERTS

#include "platform/http/request.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void ParseCookies(std::string_view header, Request& request, size_t maxCookies) {
  size_t pos = 0;
  while (pos < header.size() && request.cookies.size() < maxCookies) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    pos = end + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = item.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    request.cookies.emplace_back(std::string(item.substr(0, eq)), std::string(value));
  }
}

// A request as its header tells it: target parts, Host, cookies and query fields.
Request BuildHead(const bhttp::request<bhttp::string_body>& message, const Limits& limits) {
  Request r;
  r.method = std::string(message.method_string());
  r.target = std::string(message.target());
  r.version = message.version();
  r.keepAlive = message.keep_alive();
  for (const auto& field : message) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

  std::string_view target = r.target;
  const size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  // Absolute form (as sent to proxies): the authority is not part of the path.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && EqualsNoCase(target.substr(0, scheme.size()), scheme)) {
      const size_t slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  const size_t question = target.find('?');
  r.rawPath = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.query = std::string(target.substr(question + 1));
  if (r.rawPath.empty() && question != std::string_view::npos) r.rawPath = "/";
  r.path = PercentDecode(r.rawPath, false).value_or("");

  size_t hostCount = 0;
  for (const auto& [name, value] : r.headers) {
    if (EqualsNoCase(name, "Host")) {
      ++hostCount;
      r.host = ParseHostHeader(value);
      if (!r.host) throw HttpError(400, "Invalid Host header");
    } else if (EqualsNoCase(name, "Cookie")) {
      ParseCookies(value, r, limits.maxCookies);
    }
  }
  if (hostCount > 1) throw HttpError(400, "More than one Host header");
  if (hostCount == 0 && r.version >= 11) throw HttpError(400, "Missing Host header");

  AddUrlEncodedFields(r.query, r.params, limits.maxParams);
  return r;
}

// Adds the body and, for a URL-encoded form, its fields to the request its header made.
void AddBody(Request& r, std::string&& body, const Limits& limits) {
  r.body = std::move(body);
  // A multipart body is left to whoever reads the form (AddMultipartFields): a malformed one
  // must not decide the answer to a request that never looks at it.
  if (ContainsNoCase(r.ContentType(), "application/x-www-form-urlencoded"))
    AddUrlEncodedFields(r.body, r.params, limits.maxParams - std::min(limits.maxParams, r.params.Count()));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Refusal {
  int status = 0;
  std::string text;
};

// RFC 9112 6.1 and 6.3: a request's Transfer-Encoding must end in "chunked", or its body's end
// cannot be known; HTTP/1.0 has no transfer codings. Either way the connection cannot be read
// on, since the body would be taken for the next request (400). Chunked is the only coding
// this server decodes: any other before it is not implemented (501), rather than handing on
// a body still encoded. Gives the refusal, or status 0.
Refusal TransferEncodingFault(const bhttp::request_parser<bhttp::string_body>::value_type& header) {
  std::vector<std::string_view> codings;
  bool present = false;
  for (const auto& field : header) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    present = true;
    std::string_view value(field.value().data(), field.value().size());
    while (true) {
      const size_t comma = value.find(',');
      const std::string_view coding = Trimmed(value.substr(0, comma));
      if (!coding.empty()) codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (!present) return {};
  if (header.version() < 11) return {400, "Transfer-Encoding on an HTTP/1.0 request"};
  if (codings.empty() || !EqualsNoCase(codings.back(), "chunked"))
    return {400, "Transfer-Encoding that does not end in chunked"};
  if (codings.size() > 1) {
    for (size_t i = 0; i + 1 < codings.size(); ++i)
      if (EqualsNoCase(codings[i], "chunked")) return {400, "Chunked applied more than once"};
    return {501, "Transfer coding other than chunked"};
  }
  return {};
}

// RFC 9112 5.2: a header line that starts with a space or tab continues the line before it
// (obsolete line folding); a server must refuse it or replace it, and refusing is the safer.
// Fed the header's bytes as they arrive (Beast holds them all until the header is whole), it
// looks at each byte once.
class FoldScanner {
 public:
  void Reset() {
    scanned_ = 0;
    content_ = false;
    done_ = false;
  }
  // The first Consumed bytes of the buffer were taken away.
  void Consumed(size_t n) { scanned_ -= std::min(scanned_, n); }
  // True when Bytes (the buffer, header first) hold a folded line before the header's end.
  bool Folded(std::string_view bytes) {
    for (size_t i = scanned_; !done_ && i + 2 < bytes.size(); ++i) {
      if (bytes[i] != '\r' || bytes[i + 1] != '\n') {
        content_ = true;
        continue;
      }
      const char next = bytes[i + 2];
      if (next == ' ' || next == '\t') return true;
      if (next == '\r' && content_) done_ = true;  // the empty line: the body follows
    }
    if (bytes.size() > 2) scanned_ = std::max(scanned_, bytes.size() - 2);
    return false;
  }

 private:
  size_t scanned_ = 0;
  bool content_ = false;  // something other than line ends came first
  bool done_ = false;
};

int StatusForParserError(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  return 400;
}

}  // namespace

bool BodyBudget::Take(size_t bytes) {
  size_t now = inUse_.load();
  do {
    if (bytes > capacity_ - std::min(now, capacity_)) return false;
  } while (!inUse_.compare_exchange_weak(now, now + bytes));
  return true;
}

void BodyBudget::Give(size_t bytes) { inUse_.fetch_sub(bytes); }

std::string HostHeader::Text() const { return port ? host + ":" + std::to_string(*port) : host; }

std::optional<HostHeader> ParseHostHeader(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.size() > 300) return std::nullopt;
  HostHeader result;
  std::string_view rest;
  if (value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    const std::string_view inner = value.substr(1, close - 1);
    size_t colons = 0;
    for (char c : inner) {
      if (c == ':') ++colons;
      else if (!IsHex(c) && c != '.') return std::nullopt;
    }
    if (colons < 2) return std::nullopt;
    result.host = std::string(value.substr(0, close + 1));
    rest = value.substr(close + 1);
  } else {
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return std::nullopt;
    for (char c : name)
      if (!IsHostChar(c)) return std::nullopt;
    if (name.find("..") != std::string_view::npos) return std::nullopt;
    result.host = std::string(name);
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    result.port = ParsePort(rest.substr(1));
    if (!result.port) return std::nullopt;
  }
  return result;
}

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [n, v] : cookies)
    if (n == name) return v;
  return std::nullopt;
}

struct RequestReader::Impl {
  Limits limits;
  BodyPolicy policy;
  std::string buffer;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser;
  State state = State::NeedMore;
  bool headerSeen = false;
  bool continuePending = false;
  FoldScanner folds;
  Request head;  // the current request as its header told it
  size_t declaredLength = 0;
  BodyBudget* budget = nullptr;
  size_t taken = 0;  // bytes this body holds of the budget
  Request ready;
  int errorStatus = 0;
  std::string errorText;

  ~Impl() { GiveBack(); }

  void GiveBack() {
    if (budget && taken) budget->Give(taken);
    budget = nullptr;
    taken = 0;
  }

  void NewParser() {
    GiveBack();
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.headerLimit, UINT32_MAX)));
    parser->body_limit(limits.bodyLimit);
    // Stops after the header, so that the body's allowance is known before any of it is read.
    parser->eager(false);
    headerSeen = false;
    continuePending = false;
    folds.Reset();
    head = Request{};
    declaredLength = 0;
  }

  State Fail(int status, std::string text) {
    state = State::Failed;
    errorStatus = status;
    errorText = std::move(text);
    buffer.clear();
    buffer.shrink_to_fit();
    parser.reset();
    GiveBack();
    return state;
  }

  // The header is complete: refuses what cannot be served and sets the body's allowance.
  State HeaderDone() {
    headerSeen = true;
    const auto& header = parser->get();
    if (const Refusal fault = TransferEncodingFault(header); fault.status) return Fail(fault.status, fault.text);
    try {
      head = BuildHead(header, limits);
    } catch (const HttpError& e) {
      return Fail(e.Status(), e.what());
    }
    size_t limit = limits.bodyLimit;
    if (policy) {
      const BodyAllowance allowance = policy(head);
      limit = std::min(limit, allowance.limit);
      budget = allowance.budget;
    }
    const auto length = parser->content_length();
    if (length && *length > limit) return Fail(413, "Request body too large");
    parser->body_limit(limit);  // chunk sizes count against it as they arrive
    declaredLength = length ? static_cast<size_t>(*length) : 0;
    if (!Count()) return state;
    parser->eager(true);
    const auto expect = header.find(bhttp::field::expect);
    continuePending = header.version() >= 11 && expect != header.end() &&
                      EqualsNoCase(std::string_view(expect->value().data(), expect->value().size()), "100-continue") &&
                      !parser->is_done();
    return state;
  }

  // Counts the body's memory (its declared length, or what a chunked one has grown to) in the
  // budget; false, after failing with 503, when the budget is spent.
  bool Count() {
    if (!budget) return true;
    const std::string& body = parser->get().body();
    const size_t holding = std::max(declaredLength, body.empty() ? 0 : body.capacity());
    if (holding <= taken) return true;
    if (!budget->Take(holding - taken)) {
      Fail(503, "Too many request bodies at once");
      return false;
    }
    taken = holding;
    return true;
  }

  State Advance() {
    while (!buffer.empty()) {
      if (!headerSeen && folds.Folded(buffer)) return Fail(400, "Folded header line");
      beast::error_code ec;
      const size_t used = parser->put(boost::asio::buffer(buffer.data(), buffer.size()), ec);
      buffer.erase(0, used);
      if (!headerSeen) folds.Consumed(used);
      if (ec && ec != bhttp::error::need_more) return Fail(StatusForParserError(ec), ec.message());
      // A put that ends wanting more may have taken body bytes first.
      if (headerSeen && !Count()) return state;
      if (ec) break;
      if (parser->is_header_done() && !headerSeen && HeaderDone() == State::Failed) return state;
      if (parser->is_done()) {
        try {
          AddBody(head, std::move(parser->release().body()), limits);
        } catch (const HttpError& e) {
          return Fail(e.Status(), e.what());
        }
        ready = std::move(head);
        GiveBack();
        state = State::Ready;
        return state;
      }
      if (used == 0) break;
    }
    // Beast waits for the whole header before it consumes any of it; cap what waits.
    if (!headerSeen && buffer.size() > limits.headerLimit) return Fail(431, "Request header too large");
    return state;
  }
};

RequestReader::RequestReader(Limits limits, BodyPolicy policy) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->policy = std::move(policy);
  impl_->NewParser();
}

RequestReader::~RequestReader() = default;

RequestReader::State RequestReader::Put(std::string_view bytes) {
  Impl& d = *impl_;
  if (d.state == State::Failed) return d.state;
  d.buffer.append(bytes.data(), bytes.size());
  if (d.state == State::Ready) {
    // The caller has not taken the previous request; hold, but no more than one more header's worth.
    if (d.buffer.size() > d.limits.headerLimit + d.limits.bodyLimit) return d.Fail(413, "Too much pipelined data");
    return d.state;
  }
  return d.Advance();
}

bool RequestReader::ContinueExpected() {
  const bool pending = impl_->continuePending;
  impl_->continuePending = false;
  return pending && impl_->state == State::NeedMore;
}

Request RequestReader::Take() {
  Impl& d = *impl_;
  if (d.state != State::Ready) throw std::logic_error("RequestReader::Take without a complete request");
  Request out = std::move(d.ready);
  d.ready = Request{};
  d.state = State::NeedMore;
  d.NewParser();
  return out;
}

RequestReader::State RequestReader::CurrentState() const { return impl_->state; }
int RequestReader::ErrorStatus() const { return impl_->errorStatus; }
const std::string& RequestReader::ErrorText() const { return impl_->errorText; }
size_t RequestReader::Buffered() const { return impl_->buffer.size(); }

Request ParseRequest(std::string_view bytes, const Limits& limits) {
  RequestReader reader(limits);
  switch (reader.Put(bytes)) {
    case RequestReader::State::Ready:
      return reader.Take();
    case RequestReader::State::Failed:
      throw HttpError(reader.ErrorStatus(), reader.ErrorText());
    case RequestReader::State::NeedMore:
      break;
  }
  throw HttpError(400, "Incomplete request");
}

}  // namespace platform::http
