// The page container: one zip archive whose entries are AES-256 encrypted with one password.
// Paths use "/" or "\" as separator and are found without regard to case.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;

namespace platform::container {

class ContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thread-safe: one lock serialises every operation on the archive.
class Container {
 public:
  // Opens an existing archive. Throws ContainerError when the file is missing or not an
  // archive, or when the password does not open its encrypted entries.
  static std::unique_ptr<Container> Open(const std::string& fileName, std::string password);
  // Creates a new empty archive (an existing file is replaced when the first write commits).
  static std::unique_ptr<Container> Create(const std::string& fileName, std::string password);

  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // False also for names that are not plain relative paths ("..", ".", empty segments).
  bool Exists(std::string_view path) const;
  // The name the file that Path finds is stored under (its own letter case), or nothing.
  std::optional<std::string> StoredName(std::string_view path) const;
  // The whole file; throws ContainerError when it is missing, larger than maxSize, or
  // cannot be decrypted.
  std::string Read(std::string_view path, size_t maxSize = kDefaultMaxRead) const;
  std::optional<std::string> TryRead(std::string_view path, size_t maxSize = kDefaultMaxRead) const;
  // Creates or replaces the file (encrypted, compressed) and commits the archive to disk
  // before returning, so a later Open sees it. Throws ContainerError on failure.
  void Write(std::string_view path, std::string_view data);
  // Adds or replaces several files with one commit (used by the packer).
  void WriteAll(const std::vector<std::pair<std::string, std::string>>& files);
  // Every file name as stored ("webroot/login.vsp").
  std::vector<std::string> List() const;

  const std::string& FileName() const { return fileName_; }

  static constexpr size_t kDefaultMaxRead = 64 * 1024 * 1024;

  // "webroot\export\export.xml" -> "webroot/export/export.xml"; nothing for names that are
  // empty, absolute, or hold "." or ".." segments, empty segments or control characters.
  static std::optional<std::string> NormalizePath(std::string_view path);

 private:
  Container(std::string fileName, std::string password);
  void OpenArchive(int flags);
  void Commit();
  long long Locate(std::string_view path) const;  // -1 when absent; caller holds the lock
  void AddLocked(const std::string& name, std::string_view data);

  std::string fileName_;
  std::string password_;
  mutable std::mutex mutex_;
  zip_t* zip_ = nullptr;
};

}  // namespace platform::container
