/*
 * Builds the client's folder paths from base folders the caller gives, creates them, chooses where
 * Shared.config is read and written, and makes per-user folders from server-sent names only after
 * checking each name is one plain path component. MakeClientFolders only joins strings, while
 * CreateClientFolders and UserFolder touch the disk. Whether the program folder can be written is
 * found by creating a real file there, and that answer picks the program folder or the data folder
 * for Shared.config. TSingleInstance keeps an instance-lock descriptor for as long as it lives.
 */
#include "client/core/uClientFolders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "client/core/uConstants.h"
#include "common/uInstanceLock.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* SharedConfigFileName = "Shared.config";

std::string WithSlash(std::string_view path) {
  std::string s(path);
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Errors from create_directories are ignored; success is judged by whether a directory exists
// afterwards, so an existing folder counts as made and a plain file in the way counts as a
// failure.
bool MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

}  // namespace

TClientFolders MakeClientFolders(std::string_view appPath, std::string_view dataHome,
                                 std::string_view documentsPath) {
  TClientFolders f;
  f.AppPath = WithSlash(appPath);
  // UserDataPath gets no trailing slash, so SharedConfigPath and UserFolder add "/" themselves
  // when joining.
  f.UserDataPath = WithSlash(dataHome) + ProductFolderName;
  f.DocumentsPath = WithSlash(documentsPath);
  f.ReceivedFilesPath = f.DocumentsPath + ReceivedFilesFolderName + "/";
  f.PicturesPath = f.DocumentsPath + PicturesFolderName + "/";
  return f;
}

bool CreateClientFolders(const TClientFolders& f) {
  bool ok = MakeFolder(f.UserDataPath);
  // The call stays left of "&& ok" so every folder is still tried after an earlier one fails.
  ok = MakeFolder(f.ReceivedFilesPath) && ok;
  ok = MakeFolder(f.PicturesPath) && ok;
  return ok;
}

std::string DefaultDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME is used; an empty or relative one falls back to HOME, and with
  // no HOME to /tmp.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

bool IsWritableFolder(const std::string& path) {
  // A real write: permission bits say nothing for root or on read-only mounts.
  std::string probe = path;
  if (probe.empty() || probe.back() != '/') probe += '/';
  // mkstemp replaces the six X's with a unique suffix and creates the file exclusively, so the
  // probe never overwrites an existing file.
  probe += ".vykcli-write-XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

std::string SharedConfigPath(const TClientFolders& folders) {
  return SharedConfigPath(folders, IsWritableFolder(folders.AppPath));
}

std::string SharedConfigPath(const TClientFolders& folders, bool programFolderWritable) {
  // Example: with AppPath "/opt/c/" writable this gives "/opt/c/Shared.config"; otherwise it is
  // UserDataPath + "/Shared.config".
  return (programFolderWritable ? folders.AppPath : folders.UserDataPath + "/") + SharedConfigFileName;
}

std::vector<std::string> SharedConfigReadPaths(const TClientFolders& folders, bool programFolderWritable) {
  std::vector<std::string> paths{folders.AppPath + SharedConfigFileName};
  // The program folder's file is always listed first; the data folder's copy is added only for a
  // read-only program folder, so it is read last.
  if (!programFolderWritable) paths.push_back(SharedConfigPath(folders, false));
  return paths;
}

bool IsSafeFolderName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

std::string UserFolder(const TClientFolders& folders, std::string_view userName) {
  // An unsafe name such as "../x" yields "" instead of a path, so no folder is made outside
  // UserDataPath.
  if (!IsSafeFolderName(userName)) return {};
  const std::string path = folders.UserDataPath + "/" + std::string(userName);
  return MakeFolder(path) ? path : std::string();
}

// fd_ is the lock file's descriptor and is negative when the lock was not taken; the destructor
// hands it to UnlockInstanceFile.
TSingleInstance::TSingleInstance(const std::string& mutexName) : fd_(LockInstanceFile(mutexName)) {}

TSingleInstance::~TSingleInstance() { UnlockInstanceFile(fd_); }
