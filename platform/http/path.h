// Turning a request path into a name inside the page container.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// Maps the raw (still percent-encoded) path of a request target onto root + decoded path;
// "/" maps to root + "/" + defaultDocument. Gives nothing, so that the caller answers 404,
// for anything that could name a file outside root or is not a plain file name:
// no leading "/", "." or ".." segments (also when percent-encoded), empty segments,
// a backslash, an encoded separator (%2f, %5c), control characters, a malformed escape,
// or more than maxLength characters.
std::optional<std::string> MapToRoot(std::string_view rawPath, std::string_view root,
                                     std::string_view defaultDocument, size_t maxLength = 1024);

}  // namespace platform::http
