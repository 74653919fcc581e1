// The client's folders and its single-instance lock. Pure file-system work: the caller
// supplies the base folders (the program's, the data home and the documents folder), so
// that tests run on temporary ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Folder paths; every one but UserDataPath ends with "/".
struct TClientFolders {
  std::string AppPath;            // folder of the program file
  std::string UserDataPath;       // <data home>/Varnolt Enterprise Client, one sub-folder per user
  std::string DocumentsPath;      // the user's documents folder
  std::string ReceivedFilesPath;  // DocumentsPath + "My Varnolt Files/"
  std::string PicturesPath;       // DocumentsPath + "My Varnolt Pictures/"
};

// DataHome is $XDG_DATA_HOME (or ~/.local/share); trailing slashes are optional.
TClientFolders MakeClientFolders(std::string_view appPath, std::string_view dataHome,
                                 std::string_view documentsPath);
// Creates UserDataPath, ReceivedFilesPath and PicturesPath with their missing parents;
// false when one of them cannot be made.
bool CreateClientFolders(const TClientFolders& folders);
// $XDG_DATA_HOME, or $HOME/.local/share.
std::string DefaultDataHome();
// Whether the folder can be written to (the program folder of an installed client is not).
bool IsWritableFolder(const std::string& path);
// Where Shared.config is written: the program folder, or the data folder when the program
// folder cannot be written.
std::string SharedConfigPath(const TClientFolders& folders);
std::string SharedConfigPath(const TClientFolders& folders, bool programFolderWritable);
// The Shared.config files to read, in order: the program folder's (an administrator's preset
// in a read-only installation), then, when the program folder cannot be written, the user's
// own in the data folder, whose values win.
std::vector<std::string> SharedConfigReadPaths(const TClientFolders& folders, bool programFolderWritable);

// A user name from the server may name a folder only when it is one plain path component:
// not empty, not "." or "..", no "/" or "\", no control characters, at most 255 bytes.
bool IsSafeFolderName(std::string_view name);
// UserDataPath + "/" + the user name, created when missing; empty when the name is unsafe
// or the folder cannot be made.
std::string UserFolder(const TClientFolders& folders, std::string_view userName);

// flock on "<MutexName>.lock" in $XDG_RUNTIME_DIR (or a per-user file in /tmp, see
// uInstanceLock.h), held until the object goes.
class TSingleInstance {
 public:
  explicit TSingleInstance(const std::string& mutexName);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;
  // False when another process holds the lock (or it cannot be made).
  bool Acquired() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline constexpr const char* ClientMutexName = "Varnolt Enterprise Messenger Client Mutex";
