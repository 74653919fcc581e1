// The web administration front of the real vyksvc: both listeners, pages and static files from
// the container, script-page failures, redirects, multipart forms, sessions, hostile requests.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "platform/container/container.h"
#include "platform/http/response.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using webtest::Answer;
using webtest::Client;
using webtest::CookieHeader;
using webtest::Get;
using webtest::Post;
using webtest::Request;

namespace {

// Test pages, written into the folder's own copy of htdocs.var (the product container stays clean).
const std::vector<std::pair<std::string, std::string>> kTestPages = {
    {"webroot/t/broken.vsp", "<html><% if then %></html>"},
    {"webroot/t/hostile_error.vsp",
     "<% error(\"<b>bad</b>\\r\\n[2000-01-01 00:00:00] INFO forged line\", 0) %>"},
    {"webroot/t/redirect.vsp", "before<% Redirect(\"first.vsp\") %>middle<% Redirect(\"../login.vsp?x=1\") %>after"},
    {"webroot/t/echo.vsp", "<%= RawParams() %>"},
    {"webroot/t/session.vsp",
     "<% local set = ParamByName(\"set\")\n"
     "if set ~= \"\" then AddSession(set, ParamByName(\"value\")) end %>"
     "value=<%= Session(ParamByName(\"get\")) %>;has=<%= HasSession(ParamByName(\"get\")) %>;"
     "loggedon=<%= HasSession(\"LoggedOn\") %>"},
    {"webroot/t/loop.vsp", "<% while true do end %>"},
};

using Map = std::map<std::string, std::string>;

class WebServer {
 public:
  // Everything the server must see is put in place before Start: the test pages go into the
  // folder's container, settings are merged into the configuration and written to disk, and
  // environment entries are added to the process. Settings or env entries added after Start would
  // not reach the running server.
  explicit WebServer(const std::map<std::string, std::string>& settings = {},
                     const std::map<std::string, std::string>& env = {}) {
    {
      // The inner block ends the container handle's lifetime before the server process is started
      // on the same htdocs.var.
      auto htdocs = platform::container::Container::Open(folder_.File("htdocs.var"), "8619");
      htdocs->WriteAll(kTestPages);
      // The product's own login page source is read after the test pages are written, so the copy
      // holds exactly what the server will serve.
      loginSource_ = htdocs->Read("webroot/login.vsp");
    }
    for (const auto& [k, v] : settings) folder_.Settings[k] = v;
    folder_.WriteConfiguration();
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    for (const auto& [k, v] : env) server_->Env[k] = v;
    server_->Start();
    // Ready stays false if either awaited log line never appears, and every test asserts on it
    // before sending anything.
    ready_ = server_->WaitForLog("INFO Web Administration Server started.");
    // The secure start line is awaited only when the settings do not name
    // Servers/SecureWebAdmin/Enabled at all. Any explicit value, even "true", skips the wait.
    // WebFrontSecureRequired passes "false", so only the plain line is awaited there.
    if (ready_ && folder_.Settings.count("Servers/SecureWebAdmin/Enabled") == 0)
      ready_ = server_->WaitForLog("INFO Secure Web Administration Server started.");
  }
  // A clean stop must end the process with exit code 0. The check is skipped when the constructor
  // failed before the process object was made.
  ~WebServer() {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }

  bool Ready() const { return ready_; }
  // Both ports come from the temporary folder by name, so tests never hard-code them.
  int Plain() const { return folder_.Port("webadmin"); }
  int Secure() const { return folder_.Port("webadmin_ssl"); }
  int Port(bool tls) const { return tls ? Secure() : Plain(); }
  const std::string& LoginSource() const { return loginSource_; }
  // The log is read anew on every call, so lines written after an answer show up on a later call.
  std::string Log() const { return folder_.TodayLog(); }

  // Log lines that contain Text.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> lines;
    const std::string log = Log();
    size_t pos = 0;
    while (pos < log.size()) {
      size_t eol = log.find("\r\n", pos);
      if (eol == std::string::npos) eol = log.size();
      const std::string line = log.substr(pos, eol - pos);
      if (line.find(text) != std::string::npos) lines.push_back(line);
      // At the last line pos can pass the log's size by one, which the loop condition absorbs.
      pos = eol + 2;
    }
    return lines;
  }

 private:
  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
  std::string loginSource_;
  bool ready_ = false;
};

// The heading of an error page, as sent (still escaped).
std::string Heading(const std::string& body) {
  // Only the first opening and first closing tag are used. A body without both yields an empty
  // heading, which then fails the caller's prefix or search checks.
  const size_t open = body.find("<h1>");
  const size_t close = body.find("</h1>");
  if (open == std::string::npos || close == std::string::npos) return "";
  return body.substr(open + 4, close - open - 4);
}

// ---- One server with the defaults, shared by the tests that do not disturb each other ----

class WebFront : public ::testing::Test {
 protected:
  // One server process serves the whole suite. Tests here share its sessions and its log, so none
  // may change settings or rely on the log holding only its own lines.
  static void SetUpTestSuite() { server_ = new WebServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each test stops at once, with the log attached, if the shared server never became ready.
  void SetUp() override { ASSERT_TRUE(server_->Ready()) << server_->Log(); }

  static WebServer* server_;
};

WebServer* WebFront::server_ = nullptr;

TEST_F(WebFront, RootServesLoginPageOverHttpAndHttps) {
  // The same page is checked on both listeners. Each listener has its own session cookie name,
  // with _SSL on the TLS one.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const Answer a = Get(server_->Port(tls), tls, "/");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("<title>Varnolt Messenger Server - Web Administration</title>"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("<%"), std::string::npos) << "the page ran, its code is not sent";
    EXPECT_EQ(a.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_FALSE(a.SetCookie(tls ? "VYKSESSION_SSL" : "VYKSESSION")) << "no session for a page that stores nothing";
  }
}

TEST_F(WebFront, SignInThroughTheLoginPage) {
  const int port = server_->Plain();
  const std::string form = "application/x-www-form-urlencoded";

  // A session that exists before the sign-in does not become the signed-in one.
  const Answer early = Get(port, false, "/t/session.vsp?set=k&value=v&get=k");
  const std::string earlyId = early.SetCookie("VYKSESSION").value_or("");
  ASSERT_FALSE(earlyId.empty());

  // The configured name in capitals and the exact password sign in.
  const Answer right = Post(port, false, "/login.vsp", form, "action=login&username=QORVU&password=qorvu",
                            CookieHeader("VYKSESSION", earlyId));
  // The user name differs from the configured one only in case. A successful sign-in answers with
  // a redirect, not with a page.
  EXPECT_EQ(right.status, 302);
  EXPECT_EQ(right.Header("Location").value_or(""), "main.vsp");
  const auto session = right.SetCookie("VYKSESSION");
  ASSERT_TRUE(session) << "a new id at sign-in";
  EXPECT_NE(*session, earlyId);
  // The new session holds the Admin entry, whose value prints as True, and is marked as logged on.
  const Answer after = Get(port, false, "/t/session.vsp?get=Admin", CookieHeader("VYKSESSION", *session));
  EXPECT_NE(after.body.find("value=True;has=true;loggedon=true"), std::string::npos) << after.body;
  // Sending the pre-sign-in id again finds nothing: the session was replaced, not just renamed.
  const Answer old = Get(port, false, "/t/session.vsp?get=k", CookieHeader("VYKSESSION", earlyId));
  EXPECT_EQ(old.body, "value=;has=false;loggedon=false") << "the id from before the sign-in is dead";

  // A wrong password (the name's case does not matter, the password's does) signs nobody in.
  const Answer wrong = Post(port, false, "/login.vsp", form, "action=login&username=qorvu&password=QORVU");
  // A failed sign-in re-renders the login page with 200 and creates no session.
  EXPECT_EQ(wrong.status, 200);
  EXPECT_NE(wrong.body.find("Invalid user name or password."), std::string::npos);
  EXPECT_FALSE(wrong.SetCookie("VYKSESSION"));
}

TEST_F(WebFront, MissingPageGetsNotFoundPage) {
  for (const bool tls : {false, true}) {
    const Answer a = Get(server_->Port(tls), tls, "/missing.vsp");
    EXPECT_EQ(a.status, 404);
    // Both listeners send exactly the same not-found page, with no extra text.
    EXPECT_EQ(a.body, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
  }
}

TEST_F(WebFront, StaticFilesAreSentAndScriptPagesRunWhateverTheCase) {
  // Three spellings of one path must all reach the same script page.
  for (const char* target : {"/LOGIN.VSP", "/Login.Vsp", "/login.vsp"}) {
    SCOPED_TRACE(target);
    const Answer page = Get(server_->Plain(), false, target);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<%"), std::string::npos) << "the page ran; its source is never sent";
    EXPECT_NE(page.body.find("<form"), std::string::npos);
    // A script page is rendered inline, never offered as a download.
    EXPECT_FALSE(page.Header("Content-Disposition"));
  }

  // A static file is served over the TLS listener with a type taken from its extension.
  const Answer css = Get(server_->Secure(), true, "/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type").value_or(""), "text/css");
  EXPECT_FALSE(css.body.empty());
}

TEST_F(WebFront, OnlyGetAndPostAreServed) {
  Client c(server_->Plain(), false);
  const std::string host = "127.0.0.1:" + std::to_string(server_->Plain());
  // HEAD is sent on a kept-open connection so that the next exchange on it shows whether body
  // bytes followed.
  const Answer head = c.Exchange(Request("HEAD", "/style.css", host, "", "", true), true);
  EXPECT_EQ(head.status, 200) << "HEAD is answered as GET";
  EXPECT_NE(head.Header("Content-Length").value_or("0"), "0");
  // No body followed the HEAD answer: the next answer on the connection starts cleanly.
  const Answer put = c.Exchange(Request("PUT", "/login.vsp", host, "", "x", true));
  EXPECT_EQ(put.status, 405);
  // The Allow header lists HEAD as well, since HEAD is served.
  EXPECT_EQ(put.Header("Allow").value_or(""), "GET, POST, HEAD");
  const Answer get = c.Exchange(Request("GET", "/style.css", host, "", "", true));
  EXPECT_EQ(get.status, 200);
  // Two requests sent at once get their two answers in order.
  c.SendRaw(Request("GET", "/missing.vsp", host, "", "", true) + Request("GET", "/t/echo.vsp?z=9", host, "", "", true));
  EXPECT_EQ(c.Read().status, 404);
  EXPECT_EQ(c.Read().body, "z=9\r\n");
}

TEST_F(WebFront, TransferEncodingThatHidesTheBodyEndIsRefusedAndCloses) {
  const std::string host = "Host: 127.0.0.1\r\n";
  // Two ways the body's end cannot be known: in HTTP/1.1 chunked is not the last coding, and in
  // HTTP/1.0 chunked is not understood. The text after the blank line is a complete second
  // request.
  for (const std::string& te : {std::string("HTTP/1.1\r\n") + host + "Transfer-Encoding: gzip\r\n",
                                std::string("HTTP/1.0\r\nTransfer-Encoding: chunked\r\n")}) {
    SCOPED_TRACE(te);
    Client c(server_->Plain(), false);
    // The body is a request of its own: it must never be answered as one.
    c.SendRaw("POST /t/echo.vsp " + te + "\r\nGET /t/echo.vsp?smuggled=1 HTTP/1.1\r\n" + host + "\r\n");
    // Only one answer may come, a 400, and the connection must close so the trailing GET is never
    // read.
    const Answer a = c.Read();
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.find("smuggled"), std::string::npos);
    EXPECT_TRUE(c.Closed());
  }
}

TEST_F(WebFront, OtherTransferCodingsAndFoldedHeaderLinesAreRefusedAndClose) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::pair<std::string, int> cases[] = {
      {"POST /t/echo.vsp HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nx=1&y\r\n0\r\n\r\n", 501},
      {"POST /t/echo.vsp HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /t/echo.vsp?a=1 HTTP/1.1\r\n" + host + "X-Note: first\r\n second\r\n\r\n", 400},
      {"GET /t/echo.vsp?a=1 HTTP/1.1\r\n" + host + "Cookie: a=1;\r\n\tVYKSESSION=x\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    Client c(server_->Plain(), false);
    // A second request is appended to every case. A closed connection and an answer without
    // "smuggled" show it was never served.
    c.SendRaw(request + "GET /t/echo.vsp?smuggled=1 HTTP/1.1\r\n" + host + "\r\n");
    const Answer a = c.Read();
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.body.find("smuggled"), std::string::npos);
    EXPECT_TRUE(c.Closed());
  }
}

// Before sign-in a request body is small: a larger one is refused when its header shows it,
// so the server never holds it (the client here sends no byte of it).
TEST_F(WebFront, LargeBodyBeforeSignInIsRefusedBeforeItIsSent) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const std::string head = "POST /login.vsp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port(tls)) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    // Two declared lengths above the pre-sign-in limit, a declared length with a 100-continue
    // request, and a chunk size line announcing a large chunk. No body bytes are sent in any case.
    for (const std::string& rest : {std::string("Content-Length: 31457280\r\n\r\n"),
                                    std::string("Content-Length: 65537\r\n\r\n"),
                                    std::string("Expect: 100-continue\r\nContent-Length: 31457280\r\n\r\n"),
                                    std::string("Transfer-Encoding: chunked\r\n\r\n1e00000\r\n")}) {
      SCOPED_TRACE(rest);
      Client c(server_->Port(tls), tls);
      // The answer must come from headers alone, or the exchange would wait for body bytes that
      // never arrive.
      const Answer a = c.Exchange(head + rest);
      EXPECT_EQ(a.status, 413) << "answered at once, not 100 Continue";
      EXPECT_TRUE(c.Closed());
    }
    // The sign-in form itself fits.
    const std::string form = "action=login&username=qorvu&password=" + std::string(1000, 'x');
    EXPECT_EQ(Post(server_->Port(tls), tls, "/login.vsp", "application/x-www-form-urlencoded", form).status, 200);
  }
}

TEST_F(WebFront, EveryAnswerForbidsBeingFramed) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->Plain());
  // The cases cover a page, a file, a missing page, a redirect, a refused method, a refused origin
  // and a duplicate Host. Error and redirect answers must carry the framing headers as well.
  const std::pair<std::string, int> cases[] = {
      {Request("GET", "/", host), 200},
      {Request("GET", "/style.css", host), 200},
      {Request("GET", "/missing.vsp", host), 404},
      {Request("GET", "/t/redirect.vsp", host), 302},
      {Request("PUT", "/login.vsp", host, "", "x"), 405},
      {Request("POST", "/login.vsp", host, "Origin: http://evil.example\r\n"), 403},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    Client c(server_->Plain(), false);
    const Answer a = c.Exchange(request);
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.Header("X-Frame-Options").value_or(""), "DENY");
    EXPECT_EQ(a.Header("Content-Security-Policy").value_or(""), "frame-ancestors 'none'");
  }
  // The TLS listener sends the same header.
  EXPECT_EQ(Get(server_->Secure(), true, "/").Header("X-Frame-Options").value_or(""), "DENY");
}

TEST_F(WebFront, PageThatDoesNotCompileAnswers500AndLogsOnce) {
  const Answer a = Get(server_->Plain(), false, "/t/broken.vsp");
  EXPECT_EQ(a.status, 500);
  const std::string heading = Heading(a.body);
  // rfind with position 0 is a prefix test. The heading starts with the page path and line number
  // of the compile error.
  EXPECT_EQ(heading.rfind("t/broken.vsp:1:", 0), 0u) << a.body;
  // Nothing besides the heading may be in the page: no source text or trace.
  EXPECT_EQ(a.body, "<html><head><title>Error</title></head><body><h1>" + heading + "</h1></body></html>");
  // The log line may be written after the answer is sent, so the test polls for it for up to ten
  // seconds.
  ASSERT_TRUE(vyktest::WaitUntil([&] { return !server_->LogLines("t/broken.vsp").empty(); }, 10s));
  const auto lines = server_->LogLines("t/broken.vsp");
  // Exactly one line: the failure is not logged twice, for example once by the page and once by
  // the listener.
  ASSERT_EQ(lines.size(), 1u) << server_->Log();
  EXPECT_NE(lines[0].find("] ERR Web Administration Server - t/broken.vsp:1:"), std::string::npos) << lines[0];
}

TEST_F(WebFront, ErrorTextIsEscapedOnThePageAndKeptToOneLogLine) {
  const Answer a = Get(server_->Secure(), true, "/t/hostile_error.vsp");
  EXPECT_EQ(a.status, 500);
  // On the page the markup is escaped, but the CR LF stays as sent inside the heading.
  EXPECT_EQ(a.body, "<html><head><title>Error</title></head><body><h1>&lt;b&gt;bad&lt;/b&gt;\r\n"
                    "[2000-01-01 00:00:00] INFO forged line</h1></body></html>");
  ASSERT_TRUE(vyktest::WaitUntil([&] { return !server_->LogLines("forged line").empty(); }, 10s));
  const auto lines = server_->LogLines("forged line");
  ASSERT_EQ(lines.size(), 1u);
  // In the log the tags stay unescaped while CR and LF become two spaces. The forged text
  // therefore stays inside the error line rather than starting a line of its own.
  EXPECT_NE(lines[0].find("ERR Secure Web Administration Server - <b>bad</b>  [2000-01-01"), std::string::npos)
      << lines[0];
  // The whole log is searched, since LogLines would show a forged line as a separate entry.
  EXPECT_EQ(server_->Log().find("\r\n[2000-01-01"), std::string::npos) << "no forged line of its own";
}

TEST_F(WebFront, RedirectingPageAnswers302WithTheLastUrlAndNoOutput) {
  const Answer a = Get(server_->Plain(), false, "/t/redirect.vsp");
  EXPECT_EQ(a.status, 302);
  // Of two Redirect calls the later URL is the one sent.
  EXPECT_EQ(a.Header("Location").value_or(""), "../login.vsp?x=1");
  // Output produced before, between and after the redirects is all discarded.
  for (const char* text : {"before", "middle", "after"}) EXPECT_EQ(a.body.find(text), std::string::npos) << text;
}

TEST_F(WebFront, MultipartFieldsBecomeParameters) {
  const std::string boundary = "----vykBoundary7MA4YWxk";
  // Part headers end with their own CRLF. A further CRLF ends the headers, and the CRLF after the
  // data belongs to the next boundary, not to the data.
  auto part = [&](const std::string& headers, const std::string& data) {
    return "--" + boundary + "\r\n" + headers + "\r\n" + data + "\r\n";
  };
  const std::string body =
      part("Content-Disposition: form-data; name=\"a\"\r\n", "1") +
      part("Content-Disposition: form-data; name=\"b\"\r\n", "") +
      part("Content-Disposition: form-data; name=\"f\"; filename=\"data.txt\"\r\nContent-Type: text/plain\r\n",
           "first line\r\nsecond line") +
      part("Content-Disposition: form-data; name=\"g\"; filename=\"crlf.txt\"\r\nContent-Type: text/plain\r\n",
           "ends with a break\r\n") +
      "--" + boundary + "--\r\n";
  // The query string also carries a field, so the echo shows how query and form fields are
  // ordered.
  const Answer a = Post(server_->Plain(), false, "/t/echo.vsp?q=2", "multipart/form-data; boundary=" + boundary, body);
  EXPECT_EQ(a.status, 200);
  // Query fields first; no entry for the empty b; file data byte for byte, without the line
  // break that belongs to the boundary.
  EXPECT_EQ(a.body, "q=2\r\na=1\r\nf=first line\r\nsecond line\r\ng=ends with a break\r\n\r\n");

  // A body with no closing boundary is malformed multipart.
  const std::string truncatedBody = part("Content-Disposition: form-data; name=\"a\"\r\n", "1");
  const std::string multipart = "multipart/form-data; boundary=" + boundary;
  EXPECT_EQ(Post(server_->Plain(), false, "/t/echo.vsp", multipart, truncatedBody).status, 400);
  // Only the page that reads the form parses it: a missing page is still 404, a file is sent.
  EXPECT_EQ(Post(server_->Plain(), false, "/missing.vsp", multipart, truncatedBody).status, 404);
  EXPECT_EQ(Post(server_->Plain(), false, "/style.css", multipart, truncatedBody).status, 200);
}

TEST_F(WebFront, SessionCookieCarriesValuesBetweenRequests) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const int port = server_->Port(tls);
    const std::string cookieName = tls ? "VYKSESSION_SSL" : "VYKSESSION";
    // Storing a value creates the session, and the same request reads the value back.
    const Answer first = Get(port, tls, "/t/session.vsp?set=color&value=blue&get=color");
    EXPECT_EQ(first.body, "value=blue;has=true;loggedon=true");
    const auto id = first.SetCookie(cookieName);
    ASSERT_TRUE(id);

    // Two more requests on one keep-alive connection with the cookie: the same session.
    Client c(port, tls);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // A kept-open connection carries the cookie on two further requests. Neither may be given a
    // new cookie.
    const Answer again = c.Exchange(Request("GET", "/t/session.vsp?get=color", host, CookieHeader(cookieName, *id), "", true));
    EXPECT_EQ(again.body, "value=blue;has=true;loggedon=true");
    EXPECT_FALSE(again.SetCookie(cookieName)) << "no new session";
    const Answer removed =
        c.Exchange(Request("GET", "/t/session.vsp?set=color&value=&get=color", host, CookieHeader(cookieName, *id)));
    // Setting an empty value deletes the key, so HasSession is false. The session itself remains,
    // as loggedon shows.
    EXPECT_EQ(removed.body, "value=;has=false;loggedon=true") << "an empty value removes the entry";

    // Without the cookie, or with a made-up one: a fresh session.
    const Answer other = Get(port, tls, "/t/session.vsp?get=color", CookieHeader(cookieName, std::string(32, 'a')));
    EXPECT_EQ(other.body, "value=;has=false;loggedon=false");
    EXPECT_FALSE(other.SetCookie(cookieName)) << "nothing stored, no session made";
  }
}

TEST_F(WebFront, PathsOutsideWebrootAreRefused) {
  // The page is first shown to be reachable, so each 404 below comes from the path rules and not
  // from a missing file.
  ASSERT_EQ(Get(server_->Plain(), false, "/t/session.vsp").status, 200);
  // The targets are dot segments, raw or percent-encoded; encoded slashes and backslashes; empty
  // segments; an encoded NUL; and a malformed escape. Each must be 404.
  const char* targets[] = {
      "/../htdocs.var",       "/t/../login.vsp",    "/%2e%2e/htdocs.var",  "/%2E%2E%2Flogin.vsp",
      "/t%2fsession.vsp",     "/t%5Csession.vsp",   "/./login.vsp",        "//login.vsp",
      "/t//session.vsp",      "/login.vsp%00",      "/%zz",                "/t/%2e/session.vsp",
      "/..%2f..%2fetc%2fpasswd",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(server_->Plain(), false, target).status, 404);
  }
  // What the parser refuses outright never reaches the container either.
  for (const char* target : {"/t\\session.vsp", "../login.vsp"}) {
    SCOPED_TRACE(target);
    const int status = Get(server_->Plain(), false, target).status;
    // Either refusal is accepted: the request parser may reject these, or the path check may.
    EXPECT_TRUE(status == 400 || status == 404) << status;
  }
}

TEST_F(WebFront, HostileHostHeadersAreRefused) {
  const int port = server_->Plain();
  // Each of these must be refused: a path, a space, a port of 0 or above 65535, a non-numeric
  // port, user info, an unclosed IPv6 bracket, an empty port, an empty name and a quote character.
  const char* hosts[] = {"evil.example/x", "a b", "host:0", "host:65536", "host:12ab", "user@host",
                         "[::1",           "host:", ":4990", "ho\"st"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    Client c(port, false);
    EXPECT_EQ(c.Exchange(Request("GET", "/", host)).status, 400);
  }
  Client twice(port, false);
  // The fourth Request argument adds a second Host line, which is refused as ambiguous.
  EXPECT_EQ(twice.Exchange(Request("GET", "/", "a.example", "Host: b.example\r\n")).status, 400);
}

TEST_F(WebFront, FailedHandshakeIsLoggedUnderTheSecureName) {
  // Plain text is sent to the TLS port, so the handshake fails and the server drops the
  // connection.
  Client plainToTls(server_->Secure(), false);
  plainToTls.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(plainToTls.Closed());
  // The failure is logged under the secure listener's name, and possibly after the close, so the
  // test polls for it.
  ASSERT_TRUE(vyktest::WaitUntil(
      [&] { return !server_->LogLines("ERR Secure Web Administration Server - TLS").empty(); }, 10s))
      << server_->Log();
}

// ---- HTTPS required; the TLS listener is not even running ----

TEST(WebFrontSecureRequired, PlainRequestsAreRedirectedToTheHttpsPort) {
  // Because the setting is named, Ready waits only for the plain listener's start line.
  WebServer server(Map{{"Security/SecureWebAdminRequired", "true"}, {"Servers/SecureWebAdmin/Enabled", "false"}});
  ASSERT_TRUE(server.Ready()) << server.Log();
  const std::string plain = std::to_string(server.Plain());
  const std::string secure = std::to_string(server.Secure());
  const std::pair<std::string, std::string> cases[] = {
      {"myhost:" + plain, "https://myhost:" + secure},
      {"myhost", "https://myhost:" + secure},
      {"127.0.0.1:" + plain, "https://127.0.0.1:" + secure},
      {"[::1]:" + plain, "https://[::1]:" + secure},
      // A port other than the plain one (a forwarded port) is replaced, not kept in front.
      {"myhost:8080", "https://myhost:" + secure},
  };
  for (const auto& [host, location] : cases) {
    SCOPED_TRACE(host);
    Client c(server.Plain(), false);
    const Answer a = c.Exchange(Request("GET", "/users.vsp", host));
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.Header("Location").value_or(""), location) << "the path is not carried over";
  }
  // Nothing that did not parse as host and port goes into a Location.
  for (const char* host : {"evil.example/x", "a b", "host:99999", "x\"y"}) {
    SCOPED_TRACE(host);
    Client c(server.Plain(), false);
    const Answer a = c.Exchange(Request("GET", "/", host));
    EXPECT_EQ(a.status, 400);
    EXPECT_FALSE(a.Header("Location"));
  }
  // A malformed form body does not pre-empt the redirect: only a page reads it.
  const Answer form = Post(server.Plain(), false, "/users.vsp", "multipart/form-data; boundary=zz", "garbage");
  EXPECT_EQ(form.status, 302);
  Client old(server.Plain(), false);
  // A request with no Host cannot be redirected, so it is refused with 400.
  EXPECT_EQ(old.Exchange("GET / HTTP/1.0\r\n\r\n").status, 400) << "no Host to redirect to";
  // The TLS listener was disabled, so its start line must never appear.
  EXPECT_TRUE(server.LogLines("Secure Web Administration Server started.").empty());
}

// ---- Short page time limit and session time-out ----

TEST(WebFrontLimits, LoopingPageIsStoppedAndSessionsExpire) {
  // The environment shortens the script time limit to 500 ms and the session time-out to 1000 ms.
  WebServer server(Map{}, Map{{"VYK_SCRIPT_TIME_LIMIT_MS", "500"}, {"VYK_SESSION_TIMEOUT_MS", "1000"}});
  ASSERT_TRUE(server.Ready()) << server.Log();

  const Answer loop = Get(server.Plain(), false, "/t/loop.vsp");
  EXPECT_EQ(loop.status, 500);
  // The limit in the heading is the value set through the environment.
  EXPECT_NE(Heading(loop.body).find("500 ms exceeded"), std::string::npos) << loop.body;
  ASSERT_TRUE(vyktest::WaitUntil([&] { return !server.LogLines("t/loop.vsp").empty(); }, 10s));
  // The stopped page is logged once, and the plain listener keeps answering afterwards.
  EXPECT_EQ(server.LogLines("ERR Web Administration Server - t/loop.vsp").size(), 1u) << server.Log();
  EXPECT_EQ(Get(server.Plain(), false, "/").status, 200) << "the listener goes on serving";

  const Answer set = Get(server.Secure(), true, "/t/session.vsp?set=k&value=v&get=k");
  EXPECT_EQ(set.body, "value=v;has=true;loggedon=true");
  const auto id = set.SetCookie("VYKSESSION_SSL");
  ASSERT_TRUE(id);
  // The wait of 2500 ms is over twice the 1000 ms time-out, which leaves room for a periodic
  // expiry sweep.
  std::this_thread::sleep_for(2500ms);  // well past the time-out
  const Answer later = Get(server.Secure(), true, "/t/session.vsp?get=k", CookieHeader("VYKSESSION_SSL", *id));
  // The expired id is not revived: the request runs without a session and sees nothing stored.
  EXPECT_EQ(later.body, "value=;has=false;loggedon=false") << "the session ended";
}

}  // namespace
