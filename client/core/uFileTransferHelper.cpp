/*
 * Helpers that turn sizes and network-supplied names into display text and file names, check
 * offered and streamed lengths against the signed 32-bit limit, measure free space, and store a
 * finished download under a name that is not taken. Names from the network pass through
 * SafeBaseName, which strips direction controls before IsSafeName judges what is left.
 */
#include "uFileTransferHelper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <stdexcept>

namespace {

// printf follows the process's numeric locale, which the application object sets from the
// system: the system's decimal separator, and no thousands separators ("1024.00 KB").
std::string Fixed2(double value) {
  // The largest value FormatFileSize passes is about 8.6e9 (the int64 maximum over 1073741824), so
  // 64 bytes hold any result.
  char text[64];
  std::snprintf(text, sizeof text, "%0.2f", value);
  return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder leaves the bare name, which renameat2 then resolves against the current
  // directory; a trailing slash is not doubled.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

std::string FormatFileSize(int64_t size) {
  // Rounding can show the next unit's size: 1073741823 bytes takes the MB branch and prints
  // "1024.00 MB", and 1536 gives "1.50 KB". Negative sizes fall through to "bytes".
  if (size >= 1073741824) return Fixed2(static_cast<double>(size) / 1073741824) + " GB";
  if (size >= 1048576) return Fixed2(static_cast<double>(size) / 1048576) + " MB";
  if (size >= 1024) return Fixed2(static_cast<double>(size) / 1024) + " KB";
  return std::to_string(size) + " bytes";
}

bool IsSafeName(std::string_view name) {
  // The limit counts bytes, not characters; bytes of 0x80 and above pass, so non-ASCII UTF-8 names
  // are accepted.
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

std::string WithoutBidiControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A byte past the end reads as 0, which matches no pattern, so a sequence cut off at the end
    // of the text is copied unchanged.
    const auto b = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    // U+200E, U+200F, U+202A to U+202E (E2 80 ..), U+2066 to U+2069 (E2 81 ..), U+061C (D8 9C).
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) {
      i += 3;
    } else if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9) {
      i += 3;
    } else if (b(0) == 0xD8 && b(1) == 0x9C) {
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::optional<std::string> SafeBaseName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  // Controls are removed before the check, so a base made only of them becomes empty and is
  // refused; "dir\a.txt" gives "a.txt", "dir/" gives nothing.
  const std::string base = WithoutBidiControls(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (!IsSafeName(base)) return std::nullopt;
  return base;
}

std::optional<int64_t> StreamLength(const unsigned char* header) {
  // The header must hold at least four bytes: 00 00 04 00 gives 1024, and a first byte of 0x80 or
  // more makes the value negative.
  const int32_t n = static_cast<int32_t>((uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                         (uint32_t{header[2]} << 8) | uint32_t{header[3]});
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<int64_t> ParseOfferedSize(std::string_view text) {
  // Ten digits at most keep the sum below 10^10, well inside int64, before the range check;
  // "2147483648" parses but is refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > MaxTransferFileSize) return std::nullopt;
  return v;
}

std::optional<int64_t> FreeSpace(const std::string& folder) {
  std::filesystem::path p = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  for (int depth = 0; depth < 256; ++depth) {
    struct statvfs st{};
    if (::statvfs(p.c_str(), &st) == 0) return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // Only "missing" errors climb: "/srv/in/bob" becomes "/srv/in". Reaching the root or an empty
    // parent gives nothing.
    std::filesystem::path parent = p.lexically_normal().parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
  return std::nullopt;
}

std::string ReceiveFolder(const std::string& defaultFolder, bool createSubFolder, const std::string& userName) {
  if (createSubFolder && IsSafeName(userName)) return defaultFolder + userName;
  return defaultFolder;
}

std::string MoveToFreeName(const std::string& tempPath, const std::string& folder, const std::string& name) {
  const size_t dot = name.find_last_of('.');
  // "archive.tar.gz" numbers before the last extension; ".profile" has none.
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : "";
  for (int n = 0; n < 10000; ++n) {
    const std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    // renameat2 with RENAME_NOREPLACE: the check and the move are one step, so a file that
    // appears meanwhile is never overwritten.
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, JoinPath(folder, candidate).c_str(), RENAME_NOREPLACE) == 0)
      return candidate;
    // Only a taken name moves on to the next number; any other error, such as EXDEV when the
    // temporary file lies on another file system, throws at once.
    if (errno != EEXIST) throw std::runtime_error(std::string("cannot store the file: ") + std::strerror(errno));
  }
  throw std::runtime_error("cannot store the file: no free name");
}
