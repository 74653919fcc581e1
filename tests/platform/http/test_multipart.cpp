/*
 * Checks that multipart/form-data bodies are split at the boundary named in the Content-Type and
 * turned into fields of a ParamList. The fields come either straight from ParseMultipart or from
 * AddMultipartFields on a Request that ParseRequest built. Part writes one part: a delimiter line,
 * Content-Disposition, any extra header lines, the blank line, the data and a CR LF. Bodies are
 * concatenations of parts closed by the delimiter with "--" appended. The cases cover empty,
 * repeated and nameless parts, quoted boundaries, field-name extraction, and malformed bodies or
 * too many parts raising HttpError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/http/request.h"

using namespace platform::http;

namespace {

// In the body a delimiter is "--" plus the boundary, so Part writes six dashes before formXyz
// where this parameter has four.
const char* const kType = "multipart/form-data; boundary=----formXyz";

// The trailing CR LF belongs to the next delimiter, not to the data. The extraHeader must end in
// its own CR LF, because Part adds only the blank line after it.
std::string Part(const std::string& disposition, const std::string& data, const std::string& extraHeader = "") {
  return "------formXyz\r\nContent-Disposition: " + disposition + "\r\n" + extraHeader + "\r\n" + data + "\r\n";
}

TEST(Multipart, FieldsEmptyFieldAndFile) {
  // The length 23 is given so that the embedded NUL is kept; the char-pointer constructor would
  // stop at it.
  const std::string file = std::string("first line\r\nsecond\0line", 23);
  const std::string body = "preamble to ignore\r\n" + Part("form-data; name=\"a\"", "1") + Part("form-data; name=\"b\"", "") +
                           Part("form-data; name=\"f\"; filename=\"up.bin\"", file, "Content-Type: application/octet-stream\r\n") +
                           "------formXyz--\r\nepilogue";
  ParamList params;
  // A "b" that is already present shows that an empty part removes an existing entry, not merely
  // that it adds none.
  params.Add("b", "from query");
  ParseMultipart(kType, body, params);
  EXPECT_EQ(params.Value("a"), "1");
  EXPECT_FALSE(params.Has("b")) << "an empty part leaves no entry of its name";
  EXPECT_EQ(params.Value("f"), file) << "the file comes back byte for byte, without the boundary's CR LF";
  // Two entries remain, "a" and "f"; "b" was removed.
  EXPECT_EQ(params.Count(), 2u);
}

TEST(Multipart, WholeRequestAndFileEndingInLineBreak) {
  // A file that itself ends with CR LF keeps it: only the boundary's own line break is cut.
  const std::string body = Part("form-data; name=\"a\"", "1") + Part("form-data; name=\"b\"", "") +
                           Part("form-data; filename=\"n.txt\"; name=\"f\"", "line\r\n") + "------formXyz--\r\n";
  Request r = ParseRequest(std::string("POST /upload.vsp?a=0 HTTP/1.1\r\nHost: h\r\nContent-Type: ") + kType +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  AddMultipartFields(r);
  // The query's a=0 is replaced by a=1, and the empty "b" leaves no entry. The file keeps its own
  // "line\r\n", which Text then follows with its separator.
  EXPECT_EQ(r.params.Text(), "a=1\r\nf=line\r\n\r\n") << "a later value replaces the query's";
}

TEST(Multipart, LaterPartReplacesAndNamelessPartsAreSkipped) {
  // "X" matches "x" regardless of case, so its value replaces "one" under the first spelling. The
  // nameless parts and the part whose own Content-Type is multipart all add nothing, as the
  // expected Text shows.
  const std::string body = Part("form-data; name=\"x\"", "one") + Part("form-data; name=\"X\"", "two") +
                           Part("form-data", "no name") + Part("form-data; filename=\"only.txt\"", "no name either") +
                           Part("form-data; name=\"nested\"", "--inner--", "Content-Type: multipart/mixed; boundary=inner\r\n") +
                           "------formXyz--";
  ParamList params;
  ParseMultipart(kType, body, params);
  EXPECT_EQ(params.Text(), "x=two\r\n");
}

TEST(Multipart, QuotedBoundaryAndPartWithoutHeaders) {
  ParamList params;
  // The quoted boundary holds a space. The first part has no header lines at all, so it has no
  // name and is skipped, while name=k works unquoted.
  ParseMultipart("multipart/form-data; boundary=\"a b\"",
                 "--a b\r\n\r\nheaderless\r\n--a b\r\nContent-Disposition: form-data; name=k\r\n\r\nv\r\n--a b--", params);
  EXPECT_EQ(params.Text(), "k=v\r\n");
}

TEST(Multipart, MalformedBodiesAreRefused) {
  const std::string good = Part("form-data; name=\"a\"", "1") + "------formXyz--";
  // Each pair must throw. The last body's delimiter line has extra characters after the boundary,
  // so it is not taken as a delimiter.
  const struct {
    std::string type;
    std::string body;
  } cases[] = {
      {"multipart/form-data", good},                                              // no boundary
      {"multipart/form-data; boundary=", good},                                   // empty boundary
      {kType, "no boundary line at all"},
      {kType, "------formXyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"},  // truncated
      {kType, "------formXyz\r\nContent-Disposition: form-data; name=\"a\""},             // headers cut
      {kType, "------formXyzJUNK\r\n\r\n1\r\n------formXyz--"},
  };
  for (const auto& c : cases) {
    ParamList params;
    EXPECT_THROW(ParseMultipart(c.type, c.body, params), HttpError) << c.body;
  }
  Limits limits;
  // Three well-formed parts against maxParts 2 must be refused as a whole.
  limits.maxParts = 2;
  std::string many;
  for (int i = 0; i < 3; ++i) many += Part("form-data; name=\"p" + std::to_string(i) + "\"", "v");
  ParamList params;
  EXPECT_THROW(ParseMultipart(kType, many + "------formXyz--", params, limits), HttpError);
}

TEST(Multipart, FieldNameOfContentDisposition) {
  // Expected name for each header value: matched regardless of case, quoted values may hold
  // semicolons and backslash-escaped quotes, and filename is never taken for name. An empty string
  // comes back when no name is present or its quote is left open.
  const std::pair<const char*, const char*> cases[] = {
      {"form-data; name=\"user\"", "user"},
      {"form-data; filename=\"a.txt\"; name=\"upload\"", "upload"},  // filename first
      {"form-data; name=\"with;semicolon\"", "with;semicolon"},
      {"form-data; NAME=plain", "plain"},
      {"form-data; name=\"esc\\\"aped\"", "esc\"aped"},
      {"form-data; filename=\"x\"", ""},
      {"form-data", ""},
      {"form-data; name=\"unterminated", ""},
      {"", ""},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(GetPartFieldName(value), name) << value;
}

}  // namespace
