#include "platform/http/path.h"

#include "platform/http/params.h"

namespace platform::http {

std::optional<std::string> MapToRoot(std::string_view rawPath, std::string_view root,
                                     std::string_view defaultDocument, size_t maxLength) {
  if (rawPath.empty() || rawPath.front() != '/' || rawPath.size() > maxLength) return std::nullopt;
  if (rawPath.find('\\') != std::string_view::npos) return std::nullopt;
  // An encoded separator would pass the segment checks below as part of a name and become a
  // separator only where the name is used; refuse it outright.
  if (ContainsNoCase(rawPath, "%2f") || ContainsNoCase(rawPath, "%5c")) return std::nullopt;
  const std::optional<std::string> decoded = PercentDecode(rawPath, false);
  if (!decoded) return std::nullopt;
  for (unsigned char c : *decoded)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::nullopt;

  if (*decoded == "/") return std::string(root) + "/" + std::string(defaultDocument);

  size_t pos = 1;
  while (true) {
    size_t end = decoded->find('/', pos);
    const bool last = end == std::string::npos;
    if (last) end = decoded->size();
    const std::string_view segment = std::string_view(*decoded).substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (last) break;
    pos = end + 1;
  }
  return std::string(root) + *decoded;
}

}  // namespace platform::http
