// Content types by file extension: a few built in, the rest from the system's mime.types.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::http {

class MimeTable {
 public:
  // Holds the built-in types (html, css, js, images, text, xml, json).
  MimeTable();

  // Adds the "type ext ext ..." lines of a mime.types file; later files override earlier
  // entries. Reads at most maxBytes. False when the file cannot be read.
  bool LoadFile(const std::string& path, size_t maxBytes = 4 * 1024 * 1024);
  void Add(std::string_view extension, std::string_view type);

  // By the extension after the last "." of the file's name (case-insensitive);
  // "application/octet-stream" when unknown.
  std::string TypeForFile(std::string_view fileName) const;

  // The built-ins plus /etc/mime.types, loaded once; safe to share between threads.
  static const MimeTable& System();

 private:
  std::unordered_map<std::string, std::string> types_;
};

}  // namespace platform::http
