/*
 * Exercises the request side. ParseRequest turns a complete request text into a Request with
 * method, paths, version, keep-alive, Host, headers, cookies, query and urlencoded fields, and a
 * decoded body, or it throws HttpError carrying a status. RequestReader does the same
 * incrementally: Put takes pieces of any size and reports NeedMore, Ready or Failed, Take hands
 * over the finished request, and Put({}) resumes on bytes already buffered for pipelined requests.
 * A body-allowance callback sees the parsed header before any body byte and may refuse with 413,
 * and a shared BodyBudget refuses with 503 once concurrent bodies would exceed it. Host parsing,
 * mapping URL paths under a root, ParamList editing and percent decoding are checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/path.h"
#include "platform/http/request.h"

using namespace platform::http;

namespace {

TEST(RequestParse, GetWithQueryCookiesAndHeaders) {
  // The query repeats "name", has a bare "flag" and an empty value, and "+" in it decodes to a
  // space.
  const Request r = ParseRequest(
      "GET /users.vsp?name=J%C3%B6rg+K&flag&empty=&name=second HTTP/1.1\r\n"
      "Host: admin.example:4990\r\n"
      "Cookie: VYKSESSION=abc; theme=\"dark\"\r\n"
      "X-Test: one\r\n\r\n");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.rawPath, "/users.vsp");
  EXPECT_EQ(r.path, "/users.vsp");
  // HTTP/1.1 is reported as 11.
  EXPECT_EQ(r.version, 11u);
  EXPECT_TRUE(r.keepAlive);
  ASSERT_TRUE(r.host);
  EXPECT_EQ(r.host->host, "admin.example");
  EXPECT_EQ(r.host->port, 4990);
  // Header names are looked up regardless of case.
  EXPECT_EQ(r.Header("x-test"), "one");
  EXPECT_EQ(r.Cookie("VYKSESSION"), "abc");
  // The surrounding quotes of a cookie value are removed.
  EXPECT_EQ(r.Cookie("theme"), "dark");
  EXPECT_EQ(r.params.Value("NAME"), "J\xC3\xB6rg K") << "first of duplicates, name without regard to case";
  // The count of 4 includes the bare "flag" and both "name" entries, which stay in their order.
  EXPECT_EQ(r.params.Count(), 4u);
  EXPECT_FALSE(r.params.Has("flag")) << "a bare field has no name=value entry";
  EXPECT_TRUE(r.params.Has("empty"));
  EXPECT_EQ(r.params.Text(), "name=J\xC3\xB6rg K\r\nflag\r\nempty=\r\nname=second\r\n");
}

TEST(RequestParse, UrlEncodedFormAddsToQueryFields) {
  // %26 and %3D decode to & and = only after the body has been split, so "pass" keeps them as
  // characters.
  const std::string body = "user=admin&pass=a%26b%3Dc&note=two+words";
  const Request r = ParseRequest("POST /login.vsp?from=menu HTTP/1.1\r\nHost: h\r\n"
                                 "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.params.Value("from"), "menu");
  EXPECT_EQ(r.params.Value("pass"), "a&b=c");
  EXPECT_EQ(r.params.Value("note"), "two words");
  // Body fields come after the query's fields, and the raw body is kept as it arrived.
  EXPECT_EQ(r.params.At(0).name, "from");
}

TEST(RequestParse, ChunkedBodyAndAbsoluteTarget) {
  // In an absolute-form target the scheme and authority are dropped from rawPath while the query
  // is still parsed. The chunks 3 "abc" and 2 "de" join into "abcde".
  const Request r = ParseRequest("POST http://h:80/a/b.txt?x=1 HTTP/1.1\r\nHost: h:80\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"
                                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(r.body, "abcde");
  EXPECT_EQ(r.rawPath, "/a/b.txt");
  EXPECT_EQ(r.params.Value("x"), "1");
}

TEST(RequestParse, MultipartBodyIsParsedOnlyWhenAsked) {
  const std::string head = "POST /p?q=1 HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=XX\r\n";
  // The body lacks any delimiter, yet ParseRequest accepts it because it does not parse multipart
  // bodies; only AddMultipartFields throws.
  Request broken = ParseRequest(head + "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(broken.params.Text(), "q=1\r\n") << "the request itself is fine";
  EXPECT_THROW(AddMultipartFields(broken), HttpError);

  const std::string body = "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XX--\r\n";
  Request good = ParseRequest(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  AddMultipartFields(good);
  // Multipart fields are appended after the query's "q".
  EXPECT_EQ(good.params.Text(), "q=1\r\na=1\r\n");
}

TEST(RequestParse, Http10WithoutHostIsAcceptedAndCloses) {
  // HTTP/1.0 needs no Host and, without further headers, does not keep the connection open.
  const Request r = ParseRequest("GET / HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(r.host);
  EXPECT_FALSE(r.keepAlive);
}

TEST(RequestParse, RefusedRequestsGetTheirStatus) {
  // With bodyLimit 10, Content-Length 11 and the chunk size "b" (hex 11) both give 413. The
  // 400-character header line passes headerLimit 256 and gives 431. Transfer-Encoding must leave a
  // recognisable final chunked coding, otherwise 400; other codings before chunked give 501.
  // Folded lines give 400.
  Limits small;
  small.headerLimit = 256;
  small.bodyLimit = 10;
  const struct {
    std::string text;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},                                     // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},               // two Hosts
      {"GET / HTTP/1.1\r\nHost: evil.com/x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(400, 'x') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n01234567890", 413},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n01234567890\r\n0\r\n\r\n", 413},
      // Transfer codings: the body's end must be knowable (RFC 9112 6.1, 6.3).
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
      // A coding this server does not decode, before chunked: not passed on still encoded.
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity,chunked\r\n\r\n0\r\n\r\n", 501},
      // Obsolete line folding (RFC 9112 5.2), with a space or a tab, after any line of the header.
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: one\r\n two\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-A: one\r\n\ttwo\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n Host: h\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\n\tx\r\n\r\n", 400},
  };
  // An accepted request is itself a failure; a refusal must carry the case's status.
  for (const auto& c : cases) {
    try {
      ParseRequest(c.text, small);
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 60);
    } catch (const HttpError& e) {
      EXPECT_EQ(e.Status(), c.status) << c.text.substr(0, 60) << ": " << e.what();
    }
  }
}

TEST(RequestReader, ByteByBytePipelinedAndContinue) {
  // Fed one byte at a time, the body's arrival, the switch to the next pipelined request and the
  // repeated Put({}) after each Take are all exercised.
  const std::string first = "POST /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  const std::string stream = first + "hello" + "GET /b HTTP/1.1\r\nHost: h\r\n\r\nGET /c HTTP/1.1\r\nHost: h\r\n\r\n";
  RequestReader reader;
  std::vector<std::string> paths;
  bool continueSeen = false;
  for (size_t i = 0; i < stream.size(); ++i) {
    auto state = reader.Put(std::string_view(&stream[i], 1));
    // Since this runs for every byte, ContinueExpected must be true only right after the header's
    // last byte and turn false once body bytes arrive.
    if (reader.ContinueExpected()) {
      EXPECT_EQ(i + 1, first.size()) << "continue is due right after the header";
      continueSeen = true;
    }
    while (state == RequestReader::State::Ready) {
      Request r = reader.Take();
      if (r.rawPath == "/a") EXPECT_EQ(r.body, "hello");
      paths.push_back(r.rawPath);
      state = reader.Put({});
    }
    ASSERT_NE(state, RequestReader::State::Failed) << reader.ErrorText();
  }
  EXPECT_TRUE(continueSeen);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c"}));

  // All three in one read.
  RequestReader whole;
  // All three requests arrive in one Put. Each Ready is followed by Take and then Put({}), which
  // parses the next request already in the buffer.
  auto state = whole.Put(stream);
  std::vector<std::string> again;
  while (state == RequestReader::State::Ready) {
    again.push_back(whole.Take().rawPath);
    state = whole.Put({});
  }
  EXPECT_EQ(again, paths);
  // When the body comes with the header, no "100 Continue" is asked for.
  EXPECT_FALSE(whole.ContinueExpected()) << "the body came with the header";
}

TEST(RequestReader, ChunkedBodiesInEveryPieceSize) {
  // The first stream has a zero-length last chunk with a trailer field; the second has a chunk
  // extension that must be ignored. Piece sizes 1 to 8 put splits inside size lines, CR LFs and
  // trailers.
  const std::string streams[] = {
      "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Trailer: 1\r\n\r\n",
      "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\n0\r\n\r\n",
  };
  const std::string bodies[] = {"", "abcd"};
  for (int s = 0; s < 2; ++s) {
    const std::string stream = streams[s] + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
    for (size_t piece = 1; piece <= 8; ++piece) {
      RequestReader reader;
      std::vector<std::string> got;
      for (size_t pos = 0; pos < stream.size(); pos += piece) {
        auto state = reader.Put(std::string_view(stream).substr(pos, piece));
        while (state == RequestReader::State::Ready) {
          Request r = reader.Take();
          // The GET after each POST must come out separately with an empty body.
          got.push_back(r.rawPath + "=" + r.body);
          state = reader.Put({});
        }
        ASSERT_NE(state, RequestReader::State::Failed) << reader.ErrorText() << " piece " << piece;
      }
      EXPECT_EQ(got, (std::vector<std::string>{"/a=" + bodies[s], "/b="})) << "piece " << piece;
    }
  }
}

TEST(RequestReader, FoldedLineIsFoundInEveryPieceSizeButNotInTheBody) {
  // Content-Length 9 counts "a", CR LF, " b", CR LF, tab and "c". Line breaks followed by a space
  // or tab inside a body are data, not folding.
  const std::string folded = "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n";
  const std::string bodyWithBreaks = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\na\r\n b\r\n\tc";
  for (size_t piece = 1; piece <= 8; ++piece) {
    SCOPED_TRACE(piece);
    RequestReader reader;
    RequestReader::State state = RequestReader::State::NeedMore;
    // The loop stops at the first state other than NeedMore, so nothing is put into a reader after
    // it fails.
    for (size_t pos = 0; pos < folded.size() && state == RequestReader::State::NeedMore; pos += piece)
      state = reader.Put(std::string_view(folded).substr(pos, piece));
    EXPECT_EQ(state, RequestReader::State::Failed);
    EXPECT_EQ(reader.ErrorStatus(), 400);

    RequestReader body;
    state = RequestReader::State::NeedMore;
    for (size_t pos = 0; pos < bodyWithBreaks.size() && state == RequestReader::State::NeedMore; pos += piece)
      state = body.Put(std::string_view(bodyWithBreaks).substr(pos, piece));
    ASSERT_EQ(state, RequestReader::State::Ready) << body.ErrorText();
    EXPECT_EQ(body.Take().body, "a\r\n b\r\n\tc");
  }
}

// The header decides the body's allowance: a body over it is refused before any of it is read.
TEST(RequestReader, BodyOverItsAllowanceIsRefusedBeforeItArrives) {
  std::vector<std::string> seen;
  // The allowance is 1000 bytes when cookie "s" is present and 10 otherwise, with no shared
  // budget.
  auto policy = [&](const Request& head) {
    seen.push_back(head.rawPath + " " + head.Cookie("s").value_or("-"));
    return BodyAllowance{head.Cookie("s") ? size_t(1000) : size_t(10), nullptr};
  };
  struct Case {
    std::string header;  // everything the client has sent so far
    RequestReader::State state;
    int status;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 31457280\r\n\r\n", RequestReader::State::Failed, 413},
      {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n", RequestReader::State::Failed, 413},
      {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n", RequestReader::State::NeedMore, 0},
      {"POST /a HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\nContent-Length: 999\r\n\r\n", RequestReader::State::NeedMore, 0},
      // Chunked: refused at the chunk size that passes the allowance, before its data.
      {"POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1e00000\r\n", RequestReader::State::Failed, 413},
      {"POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\n", RequestReader::State::Failed, 413},
      {"POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n4\r\n", RequestReader::State::NeedMore, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RequestReader reader({}, policy);
    EXPECT_EQ(reader.Put(c.header), c.state);
    if (c.status) {
      EXPECT_EQ(reader.ErrorStatus(), c.status);
    }
    // No case sends Expect, so none asks for a continue.
    EXPECT_FALSE(reader.ContinueExpected());
  }
  EXPECT_EQ(seen.front(), "/a -");
  // seen[3] is the fourth case, the only one sending s=1.
  EXPECT_EQ(seen[3], "/a 1") << "the policy sees the header's cookies";

  // Asked to wait for "100 Continue", a client that would send too much is refused instead.
  RequestReader expecting({}, policy);
  // A length of 20 is over the 10 allowed, so the header is refused and no continue is offered.
  EXPECT_EQ(expecting.Put("POST /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 20\r\n\r\n"),
            RequestReader::State::Failed);
  EXPECT_FALSE(expecting.ContinueExpected());
}

TEST(RequestReader, BodiesBeingReadShareOneBudget) {
  // The budget of 100 is shared by every reader built with this policy; the 1000-byte allowance
  // never binds, so only the budget refuses.
  BodyBudget budget(100);
  auto policy = [&](const Request&) { return BodyAllowance{1000, &budget}; };
  auto post = [](size_t length) {
    return "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  RequestReader first({}, policy);
  ASSERT_EQ(first.Put(post(60) + std::string(30, 'x')), RequestReader::State::NeedMore);
  // The hold covers the 60 bytes declared, not only the 30 received so far.
  EXPECT_GE(budget.InUse(), 60u) << "the declared length is held from the header on";

  RequestReader second({}, policy);
  // The 60 held plus 50 declared exceed 100, so the budget refuses with 503.
  EXPECT_EQ(second.Put(post(50)), RequestReader::State::Failed);
  EXPECT_EQ(second.ErrorStatus(), 503);
  RequestReader small({}, policy);
  // A zero-length body needs nothing from the budget and is Ready at once.
  EXPECT_EQ(small.Put(post(0)), RequestReader::State::Ready) << "a request without a body needs none";

  // A chunked body counts as it grows.
  {
    RequestReader chunked({}, policy);
    ASSERT_EQ(chunked.Put("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"),
              RequestReader::State::NeedMore);
    // Chunk size 14 hex is 20 bytes. With at least 60 already held, ten chunks of 20 must overrun
    // the budget, and the loop stops at the failure.
    const std::string chunk = "14\r\n" + std::string(20, 'y') + "\r\n";
    RequestReader::State state = RequestReader::State::NeedMore;
    for (int i = 0; i < 10 && state == RequestReader::State::NeedMore; ++i) state = chunked.Put(chunk);
    EXPECT_EQ(state, RequestReader::State::Failed);
    EXPECT_EQ(chunked.ErrorStatus(), 503);
  }
  // The budget never reports more than its 100.
  EXPECT_LE(budget.InUse(), 100u);

  // What a finished or abandoned body held is free again.
  EXPECT_EQ(first.Put(std::string(30, 'x')), RequestReader::State::Ready);
  EXPECT_EQ(first.Take().body.size(), 60u);
  EXPECT_EQ(budget.InUse(), 0u);
  {
    RequestReader abandoned({}, policy);
    // The reader is destroyed with its 90-byte body unfinished, and its hold must be given back.
    abandoned.Put(post(90));
    EXPECT_GE(budget.InUse(), 90u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
  RequestReader third({}, policy);
  // With the budget empty again, 50 bytes fit.
  EXPECT_EQ(third.Put(post(50) + std::string(50, 'z')), RequestReader::State::Ready);
}

TEST(RequestReader, EndlessHeaderFailsAtTheLimit) {
  Limits limits;
  limits.headerLimit = 1024;
  RequestReader reader(limits);
  reader.Put("GET / HTTP/1.1\r\nHost: h\r\n");
  RequestReader::State state = RequestReader::State::NeedMore;
  // Each pad line is 19 bytes, so the 1024 limit is passed after roughly fifty lines, well within
  // the 1000 tries.
  for (int i = 0; i < 1000 && state == RequestReader::State::NeedMore; ++i) state = reader.Put("X-Pad: 0123456789\r\n");
  EXPECT_EQ(state, RequestReader::State::Failed);
  EXPECT_EQ(reader.ErrorStatus(), 431);
  // Failure leaves nothing buffered.
  EXPECT_LE(reader.Buffered(), 0u);
}

TEST(HostHeader, AcceptedAndRefused) {
  // port -1 stands for no port. IPv6 literals keep their brackets, surrounding spaces are trimmed,
  // and ports run from 1 to 65535.
  const struct {
    const char* value;
    const char* host;
    int port;  // -1: none
  } good[] = {
      {"localhost", "localhost", -1},         {"admin.example.com:4990", "admin.example.com", 4990},
      {"127.0.0.1:8080", "127.0.0.1", 8080},  {"[::1]:4991", "[::1]", 4991},
      {"[fe80::1]", "[fe80::1]", -1},         {"my_host-01", "my_host-01", -1},
      {" spaced:1 ", "spaced", 1},            {"h:65535", "h", 65535},
  };
  for (const auto& g : good) {
    auto h = ParseHostHeader(g.value);
    ASSERT_TRUE(h) << g.value;
    EXPECT_EQ(h->host, g.host);
    EXPECT_EQ(h->port ? int(*h->port) : -1, g.port) << g.value;
  }
  // Refused: empty values, path, user-info or query characters, ports out of range or empty, extra
  // colons, control characters, broken brackets, leading dots or hyphens, empty labels, quotes and
  // percent escapes.
  const char* bad[] = {
      "",         "evil.com/path",       "evil.com@good",   "h:0",          "h:65536",     "h:",
      "h:80:90",  "h:80x",               "a b",             "h\r\nX: y",    "[::1",        "[zz::1]",
      "[::1]x",   "evil.com?x",          "\"quoted\"",      ".leading",     "-leading",    "a..b",
      "<script>", "h:-1",                "javascript:alert", "[]",          "h;x",         "%65vil",
  };
  for (const char* b : bad) EXPECT_FALSE(ParseHostHeader(b)) << b;
  // Text joins host and port and leaves out a missing port.
  EXPECT_EQ(ParseHostHeader("h:4990")->Text(), "h:4990");
  EXPECT_EQ(ParseHostHeader("h")->Text(), "h");
}

TEST(MapToRoot, PathsThatStayInsideAndPathsThatDont) {
  // "/" maps to the default file. Each path is percent-decoded once. Any "." or ".." segment,
  // literal or encoded, is refused, though "..." is a plain name. Encoded slashes, backslashes,
  // empty segments, a trailing slash, NUL, CR, LF, bad escapes and non-absolute targets are
  // refused too, while "+" stays literal.
  const struct {
    const char* raw;
    const char* mapped;  // nullptr: refused
  } cases[] = {
      {"/", "webroot/login.vsp"},
      {"/login.vsp", "webroot/login.vsp"},
      {"/LOGIN.VSP", "webroot/LOGIN.VSP"},
      {"/export/export.xml", "webroot/export/export.xml"},
      {"/my%20file.txt", "webroot/my file.txt"},
      {"/a+b.txt", "webroot/a+b.txt"},
      {"/...", "webroot/..."},
      {"/../htdocs.var", nullptr},
      {"/a/../../x", nullptr},
      {"/./login.vsp", nullptr},
      {"/a/..", nullptr},
      {"/%2e%2e/x", nullptr},
      {"/%2E%2E/x", nullptr},
      {"/.%2e/x", nullptr},
      {"/%2e/x", nullptr},
      {"/a%2f..%2fb", nullptr},
      {"/a%2F..%2Fb", nullptr},
      {"/..%5cx", nullptr},
      {"/a\\..\\b", nullptr},
      {"/a%5Cb", nullptr},
      {"/a//b", nullptr},
      {"/dir/", nullptr},
      {"/a%00b", nullptr},
      {"/a%0d%0ab", nullptr},
      {"/bad%zz", nullptr},
      {"/bad%4", nullptr},
      {"relative", nullptr},
      {"", nullptr},
      {"*", nullptr},
      {"/%252e%252e/x", "webroot/%2e%2e/x"},  // decoded once only: a literal name, not a step up
  };
  for (const auto& c : cases) {
    const auto mapped = MapToRoot(c.raw, "webroot", "login.vsp");
    if (c.mapped) {
      EXPECT_EQ(mapped.value_or("<refused>"), c.mapped) << c.raw;
    } else {
      EXPECT_FALSE(mapped) << c.raw << " -> " << mapped.value_or("");
    }
  }
  // A 2001-character path is refused.
  EXPECT_FALSE(MapToRoot("/" + std::string(2000, 'a'), "webroot", "login.vsp"));
}

TEST(ParamList, SetReplacesAndEmptyRemoves) {
  // Set changes only the first case-insensitive match. An empty value removes that entry, so "a"
  // then finds "A". An absent name is appended, except with an empty value, which adds nothing.
  ParamList p;
  p.Add("a", "1");
  p.Add("A", "2");
  p.Set("a", "3");
  EXPECT_EQ(p.Text(), "a=3\r\nA=2\r\n") << "Set replaces the first match only";
  p.Set("a", "");
  EXPECT_EQ(p.Value("a"), "2");
  p.Set("new", "x");
  EXPECT_EQ(p.At(1).name, "new");
  p.Set("missing", "");
  EXPECT_EQ(p.Count(), 2u);
}

TEST(PercentDecode, Table) {
  // The flag turns "+" into a space. A malformed escape makes PercentDecode return nothing at all.
  EXPECT_EQ(PercentDecode("a%20b+c", false), "a b+c");
  EXPECT_EQ(PercentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(PercentDecode("%41%4a%4A", false), "AJJ");
  EXPECT_FALSE(PercentDecode("%", false));
  EXPECT_FALSE(PercentDecode("%4", false));
  EXPECT_FALSE(PercentDecode("x%g0", false));
  ParamList p;
  // AddUrlEncodedFields instead keeps bad escapes literally, skips the empty pair between "&&",
  // accepts an empty name, and its last argument caps the number of fields.
  AddUrlEncodedFields("a=100%&b=%zz&&=v&c", p, 100);
  EXPECT_EQ(p.Value("a"), "100%") << "malformed escapes are kept literally";
  EXPECT_EQ(p.Value("b"), "%zz");
  EXPECT_EQ(p.Value(""), "v");
  ParamList capped;
  AddUrlEncodedFields("a=1&b=2&c=3", capped, 2);
  EXPECT_EQ(capped.Count(), 2u);
}

}  // namespace
