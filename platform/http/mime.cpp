/*
 * Maps file extensions to content types. The constructor seeds a small built-in set, and LoadFile
 * merges lines of a mime.types-style file into it through Add. TypeForFile looks up the lowercased
 * extension of a name. System builds one shared table on first use.
 */
#include "platform/http/mime.h"

#include <fstream>
#include <sstream>

#include "platform/http/params.h"

namespace platform::http {

MimeTable::MimeTable() {
  static const std::pair<const char*, const char*> builtIn[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"},   {"txt", "text/plain"},        {"xml", "application/xml"},
      {"json", "application/json"}, {"png", "image/png"},        {"gif", "image/gif"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},    {"pdf", "application/pdf"},   {"zip", "application/zip"},
  };
  for (const auto& [ext, type] : builtIn) types_[ext] = type;
}

void MimeTable::Add(std::string_view extension, std::string_view type) {
  if (extension.empty() || type.empty()) return;
  // Keys are stored lowercased, so TypeForFile, which lowercases its lookup, matches any case; a
  // repeated extension overwrites the earlier type.
  types_[ToLowerAscii(extension)] = std::string(type);
}

bool MimeTable::LoadFile(const std::string& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // A file larger than maxBytes is cut at that size, possibly in the middle of a line.
  std::string text(maxBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(maxBytes));
  text.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type;
    // A line whose first word has no '/' is skipped; "text/plain txt text" adds both txt and text.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    std::string ext;
    while (words >> ext) Add(ext, type);
  }
  return true;
}

std::string MimeTable::TypeForFile(std::string_view fileName) const {
  // Only the last path component counts, split at '/' or '\', so a dot in a directory name
  // ("a.d/readme") gives no extension.
  const size_t sep = fileName.find_last_of("/\\");
  if (sep != std::string_view::npos) fileName = fileName.substr(sep + 1);
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    auto it = types_.find(ToLowerAscii(fileName.substr(dot + 1)));
    if (it != types_.end()) return it->second;
  }
  return "application/octet-stream";
}

const MimeTable& MimeTable::System() {
  // A function-local static is initialised once, even with concurrent first callers; if LoadFile
  // fails, the table keeps only the built-ins.
  static const MimeTable table = [] {
    MimeTable t;
    t.LoadFile("/etc/mime.types");
    return t;
  }();
  return table;
}

}  // namespace platform::http
