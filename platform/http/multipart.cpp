/*
 * Parses multipart/form-data bodies into a request's parameter list. HeaderParameter pulls one
 * parameter out of a header value such as Content-Type or Content-Disposition. ParseMultipart uses
 * it to get the boundary, then walks the body part by part: it reads each part's headers and takes
 * its data up to the next delimiter. Named fields go into the ParamList within the part and field
 * counts of Limits, and malformed framing throws HttpError 400.
 */
#include <string>

#include "platform/http/request.h"

namespace platform::http {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Scanning starts after the first ';', so the leading type is never taken as a parameter. Segments
// without '=' are skipped, and the first matching name wins. Example: in form-data; name="a\"b";
// filename=x the name is a"b.
std::optional<std::string> HeaderParameter(std::string_view headerValue, std::string_view name) {
  size_t pos = headerValue.find(';');
  while (pos != std::string_view::npos && pos < headerValue.size()) {
    ++pos;  // past ';'
    while (pos < headerValue.size() && (headerValue[pos] == ' ' || headerValue[pos] == '\t')) ++pos;
    const size_t eq = headerValue.find_first_of("=;", pos);
    if (eq == std::string_view::npos) return std::nullopt;
    if (headerValue[eq] == ';') {
      pos = eq;
      continue;
    }
    const std::string_view paramName = Trim(headerValue.substr(pos, eq - pos));
    size_t v = eq + 1;
    while (v < headerValue.size() && (headerValue[v] == ' ' || headerValue[v] == '\t')) ++v;
    std::string value;
    size_t next;
    if (v < headerValue.size() && headerValue[v] == '"') {
      size_t i = v + 1;
      bool closed = false;
      for (; i < headerValue.size(); ++i) {
        const char c = headerValue[i];
        if (c == '\\' && i + 1 < headerValue.size()) {
          value += headerValue[++i];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      // An unterminated quoted value fails the whole lookup, even for a name that comes later.
      if (!closed) return std::nullopt;
      next = headerValue.find(';', i + 1);
    } else {
      next = headerValue.find(';', v);
      // An unquoted value runs to the next ';' and is trimmed of blanks.
      value = std::string(Trim(headerValue.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
    }
    if (EqualsNoCase(paramName, name)) return value;
    pos = next;
  }
  return std::nullopt;
}

std::string GetPartFieldName(std::string_view contentDisposition) {
  return HeaderParameter(contentDisposition, "name").value_or("");
}

void ParseMultipart(std::string_view contentType, std::string_view body, ParamList& params, const Limits& limits) {
  const std::optional<std::string> boundary = HeaderParameter(contentType, "boundary");
  // The boundary must be 1 to 200 characters.
  if (!boundary || boundary->empty() || boundary->size() > 200) throw HttpError(400, "Multipart body without a boundary");
  const std::string delimiter = "--" + *boundary;
  // The CR LF before each later delimiter belongs to the delimiter, not to the part's data, so a
  // field's value never ends with that line break.
  const std::string innerDelimiter = "\r\n" + delimiter;

  // The first delimiter opens the body or follows the preamble's line end.
  size_t pos;
  // The first delimiter must either open the body or follow a preamble and its CR LF.
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    const size_t found = body.find(innerDelimiter);
    if (found == std::string_view::npos) throw HttpError(400, "Multipart body without a boundary line");
    pos = found + innerDelimiter.size();
  }

  size_t parts = 0;
  while (true) {
    // After a delimiter: "--" ends the body, otherwise optional blanks and CR LF start a part.
    if (body.substr(pos, 2) == "--") return;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") throw HttpError(400, "Malformed multipart boundary line");
    pos += 2;
    if (++parts > limits.maxParts) throw HttpError(400, "Too many multipart parts");

    // Part headers end at an empty line; a part may have none at all.
    std::string disposition;
    std::string partType;
    // An immediate CR LF means the part has no headers, and its data starts right after.
    if (body.substr(pos, 2) == "\r\n") {
      pos += 2;
    } else {
      const size_t headerEnd = body.find("\r\n\r\n", pos);
      if (headerEnd == std::string_view::npos) throw HttpError(400, "Truncated multipart headers");
      std::string_view headers = body.substr(pos, headerEnd - pos);
      pos = headerEnd + 4;
      while (!headers.empty()) {
        size_t eol = headers.find("\r\n");
        const std::string_view line = headers.substr(0, eol);
        headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
        const size_t colon = line.find(':');
        // Lines without a colon are ignored; a repeated header keeps its last value.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon));
        if (EqualsNoCase(name, "Content-Disposition")) disposition = std::string(Trim(line.substr(colon + 1)));
        else if (EqualsNoCase(name, "Content-Type")) partType = std::string(Trim(line.substr(colon + 1)));
      }
    }

    // Example with boundary xyz: data "1" ends at "\r\n--xyz". Then pos points at "--", and the
    // next turn of the loop returns.
    const size_t end = body.find(innerDelimiter, pos);
    if (end == std::string_view::npos) throw HttpError(400, "Truncated multipart body");
    const std::string_view data = body.substr(pos, end - pos);
    pos = end + innerDelimiter.size();

    // Only form fields and file uploads carry parameters; nested multiparts and parts
    // without a field name are skipped.
    if (ContainsNoCase(partType, "multipart/")) continue;
    const std::string fieldName = GetPartFieldName(disposition);
    if (fieldName.empty()) continue;
    // The field limit is checked only for a name not yet present, because Set then replaces rather
    // than appends. Count includes bare entries.
    if (params.Count() >= limits.maxParams && !params.Find(fieldName)) throw HttpError(400, "Too many form fields");
    // A part replaces the first earlier name=value entry of its name, for example one from the
    // query, and an empty part removes that entry.
    params.Set(fieldName, std::string(data));
  }
}

void AddMultipartFields(Request& request, const Limits& limits) {
  if (request.IsMultipart()) ParseMultipart(request.ContentType(), request.body, request.params, limits);
}

}  // namespace platform::http
