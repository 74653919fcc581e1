// The client's options: Shared.config (machine-wide, in the program folder) and User.config
// (one per user name). One object, OptionsXML, lives for the whole run; other units read and
// change its fields in memory, and only this unit reads or writes the files.
//
// Fields follow the files' element paths: Network/Gateway/UseGateway is
// OptionsXML->Network.Gateway.UseGateway. Texts are UTF-8. Main thread only, except the two
// gateway flags, which peer worker threads may read at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A Boolean option that a worker thread may read while the main thread changes it.
class TSharedFlag {
 public:
  TSharedFlag(bool value = false) : v_(value) {}
  TSharedFlag(const TSharedFlag& o) : v_(o.v_.load()) {}
  TSharedFlag& operator=(const TSharedFlag& o) {
    v_.store(o.v_.load());
    return *this;
  }
  TSharedFlag& operator=(bool value) {
    v_.store(value);
    return *this;
  }
  operator bool() const { return v_.load(); }

 private:
  std::atomic<bool> v_;
};

struct TSoundOption {
  bool Enabled = true;
  std::string File;
};

class TOptionsXML {
 public:
  enum class TConfigFile { Shared, User };

  // AppPath is the program folder, ReceivedFilesPath the folder for received files, each with
  // a trailing "/"; the defaults of FileTransfer/DefaultFolder and of the sound files use them.
  TOptionsXML(std::string appPath, std::string receivedFilesPath);

  // ---- Shared.config ----
  struct {
    int32_t Left = 500, Top = 100, Height = 450, Width = 275;
  } MainWindow;
  struct {
    std::string ServerAddress;
    int32_t ServerPort = 4992;
    int32_t LocalPort = 13897;
    bool KeepConnectionAlive = true;
    bool PreferSecureConnection = true;
    struct {
      TSharedFlag UseGateway{true};
      TSharedFlag PreferSecureConnection{true};
    } Gateway;
  } Network;
  struct {
    std::string UserName;
    std::string Password;  // in clear in memory; the file holds it encoded
    bool RememberUnP = false;
    bool AutoLogin = false;  // only together with RememberUnP
  } Login;
  struct {
    bool LaunchStartup = true, StartMinimized = false, KeepOnTop = false;
  } Other;

  // ---- User.config ----
  struct {
    std::string Theme = "Office2003Theme";
    uint8_t SortContactsBy = 0;  // 0 status, 1 departments, 2 groups
    uint8_t ViewContactsBy = 3;  // 0 user name, 1 full name, 2 + department, 3 + job title
    std::string ExpandedNodes;
  } General;
  struct {
    bool AskMessage = true, SetAutoAway = true;
    int32_t SetAutoAwayMin = 10;
    std::string CustomStatus = "BUSY,Do not disturb;BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;";
  } Status;
  struct {
    bool AutoPopUp = true, KeepOnTop = false, EnterSends = true, ViewAsModernStyle = false, ViewToolbar = false,
         ViewDisplayPictures = false, ViewTimestamps = true;
    struct {
      std::string Name = "Arial";
      std::string Style;  // letters B, I, U
      int32_t Size = 10;
      int32_t Color = 0;  // red in the low byte
    } Font;
    int32_t Height = 400, Width = 400;
  } Message;
  struct {
    std::string DefaultFolder;
    bool CreateSubFolder = true, AutoAccept = false, OpenFolder = true, CloseWindow = false;
  } FileTransfer;
  struct {
    bool ShowMouse = true;
    std::string ColorQuality = "24bit";
    int32_t ImageQuality = 80, AutoRefresh = 5;
  } RemoteDesktop;
  struct {
    bool Message = true, Announcement = true, Conference = true, Screenshot = true;
  } Archive;
  struct {
    TSoundOption Connected, Disconnected, Reminder, Message, Announcement, FileTransfer, Screenshot, RemoteDesktop,
        VoiceMessage, VoiceChat;
  } Sounds;

  // ---- Files ----

  // Read one file into the object. A missing file or one whose root is not "options" changes
  // nothing; a file that does not parse changes nothing and raises platform::xml::XmlError. An
  // element that is missing or does not convert keeps its value, is logged, and the rest is
  // still read. LoadUserConfig first puts every User.config option back to its default, so
  // that nothing of the previous user's options stays.
  void LoadSharedConfig(const std::string& path);
  void LoadUserConfig(const std::string& path);
  // Write the whole file (every element, in the fixed order) to a temporary file beside it
  // and rename it into place; raises std::runtime_error when that fails.
  void SaveSharedConfig(const std::string& path) const;
  void SaveUserConfig(const std::string& path) const;

  // Every User.config option back to its default.
  void ResetUserOptions();

  // ---- Options by element path ("Message/Font/Size") ----

  // The paths of one file, in the order the file is written.
  static std::vector<std::string> OptionPaths(TConfigFile file);
  // The value as the file would hold it (the password in clear); nothing for an unknown path.
  std::optional<std::string> OptionText(const std::string& path) const;
  // Sets from text as the reader would; false when the path is unknown or the text does not
  // convert (the value is then unchanged).
  bool SetOptionText(const std::string& path, const std::string& text);

  const std::string& AppPath() const { return appPath_; }
  const std::string& ReceivedFilesPath() const { return receivedFilesPath_; }

 private:
  void Load(TConfigFile file, const std::string& path);
  void Save(TConfigFile file, const std::string& path) const;

  std::string appPath_;
  std::string receivedFilesPath_;
};

// The one options object of the client (set up by the main window).
extern std::unique_ptr<TOptionsXML> OptionsXML;
