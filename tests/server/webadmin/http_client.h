// A small HTTP/1.1 client for the web front's tests: raw request text in (so that tests can
// send targets and Host headers no well-behaved client would), a parsed answer out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/params.h"
#include "platform/net/net.h"

namespace webtest {

// One parsed answer: status code, reason phrase, the headers in the order they came with repeats
// kept (several Set-Cookie lines, for instance), and the body.
struct Answer {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Gives the first header whose name matches without regard to case; later headers of the same
  // name are not seen.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (platform::http::EqualsNoCase(n, name)) return v;
    return std::nullopt;
  }
  // The value of a cookie this answer sets ("name=value; Path=/ ..." -> value).
  std::optional<std::string> SetCookie(const std::string& cookieName) const {
    for (const auto& [n, v] : headers) {
      if (!platform::http::EqualsNoCase(n, "Set-Cookie")) continue;
      const std::string prefix = cookieName + "=";
      if (v.compare(0, prefix.size(), prefix) != 0) continue;
      // Takes the text between "name=" and the first ';'; with no ';' the find gives npos and
      // substr runs to the end, so "id=abc" gives "abc" just as "id=abc; Path=/" does.
      return v.substr(prefix.size(), v.find(';') - prefix.size());
    }
    return std::nullopt;
  }
};

// One connection plus a buffer of bytes already read but not yet used, so answers that arrive
// together on a keep-alive connection can be read one after another.
class Client {
 public:
  // Connects to the loopback address at once, with a ten-second limit on the connect; tls adds a
  // client TLS context to the options.
  Client(int port, bool tls) {
    platform::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
    o.connectTimeoutMs = 10000;
    if (tls) o.tls = platform::TlsContext::MakeClient();
    conn_ = platform::TcpConnect(o);
  }

  void SendRaw(const std::string& text) { conn_->Write(text); }

  // Reads one answer; a HEAD answer has no body whatever its Content-Length says.
  Answer Read(bool headOnly = false) {
    Answer a;
    std::string head;
    // Reads until the blank line that ends the header is in the buffer; the header keeps its last
    // CRLF so every line, the last included, ends in CRLF for the loop below, and all four bytes
    // of the blank line leave the buffer.
    while (true) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        break;
      }
      if (!Fill()) throw std::runtime_error("connection ended before the header: " + buffer_);
    }
    size_t pos = head.find("\r\n");
    const std::string statusLine = head.substr(0, pos);
    // "HTTP/1.1 200 OK"
    const size_t sp1 = statusLine.find(' ');
    const size_t sp2 = statusLine.find(' ', sp1 + 1);
    // The status is the text between the first and second space, so "HTTP/1.1 200 OK" gives 200
    // and reason "OK"; without a second space the reason is empty.
    a.status = std::atoi(statusLine.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
    a.reason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
    pos += 2;
    // Each header line is split at its first colon and leading blanks are dropped from the value;
    // the loop ends at the header's end because the last line still ends in CRLF.
    while (pos < head.size()) {
      const size_t eol = head.find("\r\n", pos);
      const std::string line = head.substr(pos, eol - pos);
      pos = eol + 2;
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers.emplace_back(line.substr(0, colon), value);
    }
    // A HEAD answer stops here, leaving any bytes after its header in the buffer for a later Read.
    if (headOnly) return a;
    // With Content-Length exactly that many bytes are taken and anything beyond stays buffered;
    // without it the body is everything until the server closes the connection.
    if (auto length = a.Header("Content-Length")) {
      const size_t n = std::stoul(*length);
      while (buffer_.size() < n)
        if (!Fill()) throw std::runtime_error("connection ended inside the body");
      a.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
    } else {
      while (Fill()) {
      }
      a.body = std::move(buffer_);
      buffer_.clear();
    }
    return a;
  }

  Answer Exchange(const std::string& request, bool headOnly = false) {
    SendRaw(request);
    return Read(headOnly);
  }

  // True when the server closed the connection (read end reached) within the wait.
  bool Closed(int waitMs = 20000) {
    char c;
    try {
      conn_->ReadSome(&c, 1, waitMs);
      return false;
    } catch (const platform::ConnectionClosed&) {
      return true;
    }
  }

 private:
  // Appends up to 16 KiB read from the connection; returns false when the server has closed and
  // throws when a minute passes with no bytes at all.
  bool Fill() {
    char chunk[16384];
    try {
      const size_t n = conn_->ReadSome(chunk, sizeof chunk, 60000);
      if (n == 0) throw std::runtime_error("no answer within a minute");
      buffer_.append(chunk, n);
      return true;
    } catch (const platform::ConnectionClosed&) {
      return false;
    }
  }

  platform::TcpConnectionPtr conn_;
  std::string buffer_;
};

// "GET /x HTTP/1.1" with Host, the extra header lines and Connection: close.
inline std::string Request(const std::string& method, const std::string& target, const std::string& host,
                           const std::string& extraHeaders = "", const std::string& body = "",
                           bool keepAlive = false) {
  // An empty host leaves out the Host header, so tests can send requests without one;
  // Content-Length is added for any body and always for POST, so an empty POST says 0.
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + host + "\r\n";
  r += extraHeaders;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Connection: close is the default, which lets Read take a body without a length as everything
  // up to the close.
  r += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  r += "\r\n";
  r += body;
  return r;
}

inline Answer Get(int port, bool tls, const std::string& target, const std::string& extraHeaders = "") {
  Client c(port, tls);
  return c.Exchange(Request("GET", target, "127.0.0.1:" + std::to_string(port), extraHeaders));
}

inline Answer Post(int port, bool tls, const std::string& target, const std::string& contentType,
                   const std::string& body, const std::string& extraHeaders = "") {
  Client c(port, tls);
  return c.Exchange(Request("POST", target, "127.0.0.1:" + std::to_string(port),
                            "Content-Type: " + contentType + "\r\n" + extraHeaders, body));
}

// True when a TCP connection to 127.0.0.1:port is accepted.
inline bool Connects(int port) {
  // The connection TcpConnect returns is dropped at once; any exception from it counts as not
  // connecting.
  try {
    platform::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
    o.connectTimeoutMs = 5000;
    platform::TcpConnect(o);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// One Cookie header line ending in CRLF, ready to be appended to the extra header text.
inline std::string CookieHeader(const std::string& name, const std::string& value) {
  return "Cookie: " + name + "=" + value + "\r\n";
}

}  // namespace webtest
