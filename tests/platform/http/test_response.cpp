/*
 * Checks how responses are built and written. MakeErrorPage and MakeNotFound produce small HTML
 * pages with their text HTML-escaped. Serialize and SerializeHead write the status line, headers,
 * Content-Length and, unless asked not to, the body. SetHeader, AddHeader and MakeRedirect refuse
 * CR, LF, NUL or bad names with std::invalid_argument. Also covered are AttachmentDisposition
 * quoting and MimeTable lookups from built-ins, a mime.types-style file and the system list.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/http/mime.h"
#include "platform/http/response.h"

using namespace platform::http;

namespace {

TEST(Response, ErrorPagesEscapeTheirText) {
  // Quote, apostrophe, angle brackets and ampersand in the message must all come out as entities.
  const Response r = MakeErrorPage(500, "login.vsp:3: unexpected symbol near '<script>alert(\"x\")</script>' & more");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body,
            "<html><head><title>Error</title></head><body><h1>login.vsp:3: unexpected symbol near "
            "&#39;&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39; &amp; more</h1></body></html>");
  // With false, Serialize writes "Connection: close", and the body follows the head last.
  const std::string wire = r.Serialize(false);
  EXPECT_EQ(wire.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
  EXPECT_NE(wire.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(wire.substr(wire.size() - r.body.size()), r.body);

  const Response nf = MakeNotFound();
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
}

TEST(Response, HeadersCannotBeSplit) {
  EXPECT_THROW(MakeRedirect("https://h:4991\r\nSet-Cookie: x=y"), std::invalid_argument);
  EXPECT_THROW(MakeRedirect(std::string("/a\0b", 4)), std::invalid_argument);
  Response r;
  EXPECT_THROW(r.SetHeader("Bad Name", "v"), std::invalid_argument);
  EXPECT_THROW(r.SetHeader("X", "a\nb"), std::invalid_argument);
  r.reason = "Odd\r\nInjected: 1";
  // A reason phrase holding CR LF does not throw, but must not reach the head verbatim.
  EXPECT_EQ(r.SerializeHead(true).find("\r\nInjected"), std::string::npos);

  const Response redirect = MakeRedirect("https://admin.example:4991");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("location"), "https://admin.example:4991");
  EXPECT_EQ(redirect.Serialize(true).rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
}

TEST(Response, HeadKeepsLengthWithoutBodyAndSetHeaderReplaces) {
  Response r;
  r.body = "12345";
  r.SetHeader("Content-Type", "text/plain");
  r.SetHeader("content-type", "text/html");
  r.AddHeader("Set-Cookie", "a=1");
  r.AddHeader("Set-Cookie", "b=2");
  // The second true leaves out the body but keeps Content-Length 5. SetHeader replaced
  // Content-Type regardless of case, while AddHeader keeps both Set-Cookie lines in order.
  const std::string head = r.Serialize(true, true);
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_EQ(head.find("text/plain"), std::string::npos);
  EXPECT_NE(head.find("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  // An explicit length is written as the Content-Length.
  EXPECT_EQ(r.SerializeHead(true, 1000).find("Content-Length: 1000\r\n") != std::string::npos, true);
}

TEST(Response, AttachmentDispositionQuotesTheName) {
  EXPECT_EQ(AttachmentDisposition("LOGIN.VSP"), "attachment; filename=\"LOGIN.VSP\"");
  // Quotes and backslashes are escaped with a backslash, and CR LF is dropped.
  EXPECT_EQ(AttachmentDisposition("a\"b\\c\r\nd"), "attachment; filename=\"a\\\"b\\\\cd\"");
}

TEST(MimeTable, BuiltInsSystemFileAndOverrides) {
  const std::string path = ::testing::TempDir() + "/vyk_mime.types";
  {
    std::ofstream out(path);
    // Each line holds a type and its extensions, and "#" starts a comment. "not-a-type", which has
    // no slash, adds nothing for xyz, and the file's css entry replaces the built-in one.
    out << "# comment\ntext/x-test   tst  TST2\nnot-a-type xyz\napplication/x-css-override css # trailing\n\n";
  }
  MimeTable t;
  EXPECT_EQ(t.TypeForFile("webroot/style.css"), "text/css");
  ASSERT_TRUE(t.LoadFile(path));
  EXPECT_EQ(t.TypeForFile("a.tst"), "text/x-test");
  // Extensions match regardless of case.
  EXPECT_EQ(t.TypeForFile("a.TsT2"), "text/x-test");
  EXPECT_EQ(t.TypeForFile("a.xyz"), "application/octet-stream");
  EXPECT_EQ(t.TypeForFile("dir.d\\file.css"), "application/x-css-override");
  // A dot in a directory name does not give a file its extension.
  EXPECT_EQ(t.TypeForFile("dir.txt/noext"), "application/octet-stream");
  EXPECT_FALSE(t.LoadFile(path + ".missing"));

  const MimeTable& sys = MimeTable::System();
  EXPECT_EQ(sys.TypeForFile("index.HTML"), "text/html");
  EXPECT_EQ(sys.TypeForFile("logo.png"), "image/png");
  EXPECT_EQ(sys.TypeForFile("LOGIN.VSP"), "application/octet-stream");
  // Something only the system's list knows.
  EXPECT_EQ(sys.TypeForFile("a.odt"), "application/vnd.oasis.opendocument.text");
}

}  // namespace
