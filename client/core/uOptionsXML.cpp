/*
 * Maps every option, through one table of TEntry rows, to an element path, the config file that
 * holds it, a value kind and an accessor that returns the field's address. Load walks the rows of
 * one file and converts each element's text into its field through Assign. Save walks the same
 * rows, turns each field back into text through ValueText, builds the XML groups in table order
 * and writes through a temporary file. OptionText and SetOptionText give the dialog the same
 * path-keyed access, and LoadUserConfig resets user options first so missing elements take
 * defaults.
 */
#include "uOptionsXML.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/xml/xml.h"
#include "uClientLog.h"
#include "uConstants.h"
#include "common/uFields.h"
#include "uSecurity.h"

std::unique_ptr<TOptionsXML> OptionsXML;

using platform::xml::Document;
using platform::xml::Element;
using TConfigFile = TOptionsXML::TConfigFile;

namespace {

enum class TKind {
  Text,          // absent keeps the value, empty reads as empty
  RequiredText,  // like a number: empty does not convert
  Integer,
  Byte,
  Boolean,
  Flag,  // a Boolean that worker threads read
  Password,
};

struct TEntry {
  TConfigFile File;
  const char* Path;
  TKind Kind;
  // Returns the address of the row's field; Assign and ValueText cast it by Kind, so each row's
  // Kind must match the field's type, for example Byte for a uint8_t.
  void* (*Field)(TOptionsXML&);
};

// The lambda captures nothing, so it converts to the plain function pointer that TEntry stores.
#define OPTION(file, kind, path, field) \
  TEntry { TConfigFile::file, path, TKind::kind, [](TOptionsXML& o) -> void* { return &o.field; } }
// Gives two rows per sound, Enabled as Boolean and File as Text, both in the user file.
#define SOUND(event)                                                     \
  OPTION(User, Boolean, "Sounds/" #event "/Enabled", Sounds.event.Enabled), \
      OPTION(User, Text, "Sounds/" #event "/File", Sounds.event.File)

// Every option in the order the files are written.
const std::vector<TEntry>& Entries() {
  // Built once; Save writes each file's rows in this order, and each path must be unique because
  // FindEntry returns the first match.
  static const std::vector<TEntry> entries = {
      OPTION(Shared, Integer, "MainWindow/Left", MainWindow.Left),
      OPTION(Shared, Integer, "MainWindow/Top", MainWindow.Top),
      OPTION(Shared, Integer, "MainWindow/Height", MainWindow.Height),
      OPTION(Shared, Integer, "MainWindow/Width", MainWindow.Width),
      OPTION(Shared, Text, "Network/ServerAddress", Network.ServerAddress),
      OPTION(Shared, Integer, "Network/ServerPort", Network.ServerPort),
      OPTION(Shared, Integer, "Network/LocalPort", Network.LocalPort),
      OPTION(Shared, Boolean, "Network/KeepConnectionAlive", Network.KeepConnectionAlive),
      OPTION(Shared, Boolean, "Network/PreferSecureConnection", Network.PreferSecureConnection),
      OPTION(Shared, Flag, "Network/Gateway/UseGateway", Network.Gateway.UseGateway),
      OPTION(Shared, Flag, "Network/Gateway/PreferSecureConnection", Network.Gateway.PreferSecureConnection),
      OPTION(Shared, Text, "Login/UserName", Login.UserName),
      OPTION(Shared, Password, "Login/Password", Login.Password),
      OPTION(Shared, Boolean, "Login/RememberUnP", Login.RememberUnP),
      OPTION(Shared, Boolean, "Login/AutoLogin", Login.AutoLogin),
      OPTION(Shared, Boolean, "Other/LaunchStartup", Other.LaunchStartup),
      OPTION(Shared, Boolean, "Other/StartMinimized", Other.StartMinimized),
      OPTION(Shared, Boolean, "Other/KeepOnTop", Other.KeepOnTop),

      OPTION(User, Text, "General/Theme", General.Theme),
      OPTION(User, Byte, "General/SortContactsBy", General.SortContactsBy),
      OPTION(User, Byte, "General/ViewContactsBy", General.ViewContactsBy),
      OPTION(User, Text, "General/ExpandedNodes", General.ExpandedNodes),
      OPTION(User, Boolean, "Status/AskMessage", Status.AskMessage),
      OPTION(User, Boolean, "Status/SetAutoAway", Status.SetAutoAway),
      OPTION(User, Integer, "Status/SetAutoAwayMin", Status.SetAutoAwayMin),
      OPTION(User, Text, "Status/CustomStatus", Status.CustomStatus),
      OPTION(User, Boolean, "Message/AutoPopUp", Message.AutoPopUp),
      OPTION(User, Boolean, "Message/KeepOnTop", Message.KeepOnTop),
      OPTION(User, Boolean, "Message/EnterSends", Message.EnterSends),
      OPTION(User, Boolean, "Message/ViewAsModernStyle", Message.ViewAsModernStyle),
      OPTION(User, Boolean, "Message/ViewToolbar", Message.ViewToolbar),
      OPTION(User, Boolean, "Message/ViewDisplayPictures", Message.ViewDisplayPictures),
      OPTION(User, Boolean, "Message/ViewTimestamps", Message.ViewTimestamps),
      OPTION(User, Text, "Message/Font/Name", Message.Font.Name),
      OPTION(User, Text, "Message/Font/Style", Message.Font.Style),
      OPTION(User, Integer, "Message/Font/Size", Message.Font.Size),
      OPTION(User, Integer, "Message/Font/Color", Message.Font.Color),
      OPTION(User, Integer, "Message/Height", Message.Height),
      OPTION(User, Integer, "Message/Width", Message.Width),
      OPTION(User, Text, "FileTransfer/DefaultFolder", FileTransfer.DefaultFolder),
      OPTION(User, Boolean, "FileTransfer/CreateSubFolder", FileTransfer.CreateSubFolder),
      OPTION(User, Boolean, "FileTransfer/AutoAccept", FileTransfer.AutoAccept),
      OPTION(User, Boolean, "FileTransfer/OpenFolder", FileTransfer.OpenFolder),
      OPTION(User, Boolean, "FileTransfer/CloseWindow", FileTransfer.CloseWindow),
      OPTION(User, Boolean, "RemoteDesktop/ShowMouse", RemoteDesktop.ShowMouse),
      OPTION(User, RequiredText, "RemoteDesktop/ColorQuality", RemoteDesktop.ColorQuality),
      OPTION(User, Integer, "RemoteDesktop/ImageQuality", RemoteDesktop.ImageQuality),
      OPTION(User, Integer, "RemoteDesktop/AutoRefresh", RemoteDesktop.AutoRefresh),
      OPTION(User, Boolean, "Archive/Message", Archive.Message),
      OPTION(User, Boolean, "Archive/Announcement", Archive.Announcement),
      OPTION(User, Boolean, "Archive/Conference", Archive.Conference),
      OPTION(User, Boolean, "Archive/Screenshot", Archive.Screenshot),
      SOUND(Connected),
      SOUND(Disconnected),
      SOUND(Reminder),
      SOUND(Message),
      SOUND(Announcement),
      SOUND(FileTransfer),
      SOUND(Screenshot),
      SOUND(RemoteDesktop),
      SOUND(VoiceMessage),
      SOUND(VoiceChat),
  };
  return entries;
}

#undef SOUND
#undef OPTION

const TEntry* FindEntry(const std::string& path) {
  for (const TEntry& e : Entries())
    if (path == e.Path) return &e;
  return nullptr;
}

// Turning EMalformedField into nullopt lets Assign refuse a value without the exception leaving
// Load.
std::optional<int32_t> TryInteger(const std::string& text) {
  try {
    return TextToInteger(text);
  } catch (const EMalformedField&) {
    return std::nullopt;
  }
}

std::optional<bool> TryBoolean(const std::string& text) {
  try {
    return TextToBoolean(text);
  } catch (const EMalformedField&) {
    return std::nullopt;
  }
}

// Stores Text into the entry's field; false (field unchanged) when it does not convert.
bool Assign(const TEntry& e, TOptionsXML& o, const std::string& text) {
  // For example a Byte row given "300" converts but falls outside 0 to 255, so it returns false
  // and the field keeps its old value; a Text row takes any text, empty included.
  void* f = e.Field(o);
  switch (e.Kind) {
    case TKind::Text:
    case TKind::Password:
      *static_cast<std::string*>(f) = text;
      return true;
    case TKind::RequiredText:
      if (text.empty()) return false;
      *static_cast<std::string*>(f) = text;
      return true;
    case TKind::Integer: {
      const auto n = TryInteger(text);
      if (!n) return false;
      *static_cast<int32_t*>(f) = *n;
      return true;
    }
    case TKind::Byte: {
      const auto n = TryInteger(text);
      if (!n || *n < 0 || *n > 255) return false;
      *static_cast<uint8_t*>(f) = static_cast<uint8_t>(*n);
      return true;
    }
    case TKind::Boolean:
    case TKind::Flag: {
      const auto b = TryBoolean(text);
      if (!b) return false;
      // Flag fields are TSharedFlag rather than bool, so they are written through TSharedFlag's
      // own assignment.
      if (e.Kind == TKind::Flag) *static_cast<TSharedFlag*>(f) = *b;
      else *static_cast<bool*>(f) = *b;
      return true;
    }
  }
  // Reached only for a Kind outside the enum.
  return false;
}

// Renders a field in the text form Assign accepts back: decimal for numbers, "true" or "false" for
// booleans. A Byte is widened by std::to_string, so it prints as a number, not a character.
std::string ValueText(const TEntry& e, TOptionsXML& o) {
  void* f = e.Field(o);
  switch (e.Kind) {
    case TKind::Text:
    case TKind::RequiredText:
    case TKind::Password:
      return *static_cast<std::string*>(f);
    case TKind::Integer:
      return std::to_string(*static_cast<int32_t*>(f));
    case TKind::Byte:
      return std::to_string(*static_cast<uint8_t*>(f));
    case TKind::Boolean:
      return *static_cast<bool*>(f) ? "true" : "false";
    case TKind::Flag:
      return *static_cast<TSharedFlag*>(f) ? "true" : "false";
  }
  return "";
}

// Writes Data beside Path and renames it into place, so that a crash or a full disk never
// leaves half a file where the old one stood.
void WriteFileReplacing(const std::string& path, const std::string& data) {
  const std::filesystem::path target(path);
  // The temporary name is hidden and lies in the target's own folder, so the rename stays within
  // one file system and replaces the file in a single step; mkstemp fills in the six X's.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  // mkstemp creates the file readable by its owner only, so fchmod sets 0644 before the rename
  // makes it the config file.
  bool ok = ::fchmod(fd, 0644) == 0;
  while (ok && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, which stops the
    // loop from spinning.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // fsync pushes the data to disk before the rename, so the new name never points at unwritten
  // contents.
  ok = ok && ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it; when the writes succeeded, the error
  // reported is the rename's instead.
  const int err = errno;
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = ok ? errno : err;
    ::unlink(temp.c_str());
    throw std::runtime_error("Cannot write " + path + ": " + std::strerror(e));
  }
}

}  // namespace

TOptionsXML::TOptionsXML(std::string appPath, std::string receivedFilesPath)
    : appPath_(std::move(appPath)), receivedFilesPath_(std::move(receivedFilesPath)) {
  // The defaults depend on both paths, so they are set only after the members are initialised.
  ResetUserOptions();
}

void TOptionsXML::ResetUserOptions() {
  // Only groups that live in the user file are reset; window, network, login and other shared
  // options keep their values.
  General = {};
  Status = {};
  Message = {};
  FileTransfer = {};
  FileTransfer.DefaultFolder = receivedFilesPath_;
  RemoteDesktop = {};
  Archive = {};
  const std::string sounds = appPath_ + "Sounds/";
  Sounds.Connected = {true, sounds + "connected.wav"};
  Sounds.Disconnected = {true, sounds + "disconnected.wav"};
  Sounds.Reminder = {true, sounds + "reminderalert.wav"};
  Sounds.Message = {true, sounds + "message.wav"};
  Sounds.Announcement = {true, sounds + "announcement.wav"};
  Sounds.FileTransfer = {true, sounds + "file.wav"};
  Sounds.Screenshot = {true, sounds + "screenshot.wav"};
  Sounds.RemoteDesktop = {true, sounds + "remotedesktop.wav"};
  Sounds.VoiceMessage = {true, sounds + "voicemessage.wav"};
  Sounds.VoiceChat = {true, sounds + "voicechat.wav"};
}

void TOptionsXML::LoadSharedConfig(const std::string& path) { Load(TConfigFile::Shared, path); }

void TOptionsXML::LoadUserConfig(const std::string& path) {
  ResetUserOptions();
  Load(TConfigFile::User, path);
}

void TOptionsXML::SaveSharedConfig(const std::string& path) const { Save(TConfigFile::Shared, path); }
void TOptionsXML::SaveUserConfig(const std::string& path) const { Save(TConfigFile::User, path); }

void TOptionsXML::Load(TConfigFile file, const std::string& path) {
  std::error_code ec;
  // A missing file is not an error: every option keeps its current value.
  if (!std::filesystem::exists(path, ec)) return;
  const Document doc = Document::ParseFile(path);
  const Element root = doc.Root();
  // A file whose root is not <options> is ignored as a whole rather than read in part.
  if (!root || root.Name() != "options") {
    ClientLogWarning(path + " is not an options file; nothing read from it");
    return;
  }
  for (const TEntry& e : Entries()) {
    if (e.File != file) continue;
    const Element el = root.Path(e.Path);
    if (!el) continue;  // an older file: the option keeps its value
    std::string text = el.Text();
    if (e.Kind == TKind::Password) {
      // A password encoded on another machine or with another key reads as empty, so the
      // login dialog asks for it.
      text = text.empty() ? "" : SecurityDecode(text);
    }
    // A value that does not convert is logged together with the value it keeps, and loading goes
    // on with the next row.
    if (!Assign(e, *this, text))
      ClientLogWarning(path + ": " + e.Path + " '" + text + "' is not valid; it keeps " + ValueText(e, *this));
  }
}

void TOptionsXML::Save(TConfigFile file, const std::string& path) const {
  // The field accessors take a non-const object; ValueText only reads through them.
  auto& self = const_cast<TOptionsXML&>(*this);
  Document doc;
  Element root = doc.CreateRoot("options");
  root.SetAttribute("version", ConfigFileVersion);
  for (const TEntry& e : Entries()) {
    if (e.File != file) continue;
    // Groups are made as the first of their elements comes, so the order is the table's.
    Element parent = root;
    const std::string p = e.Path;
    size_t start = 0;
    // Each segment before the last slash is a group. "Network/Gateway/UseGateway" gives the groups
    // Network and Gateway and the leaf UseGateway, and Child finds a group an earlier row made, so
    // rows with a shared prefix land in one element.
    for (size_t slash; (slash = p.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string group = p.substr(start, slash - start);
      Element child = parent.Child(group);
      parent = child ? child : parent.AddChild(group);
    }
    std::string text = ValueText(e, self);
    // The password is written empty unless RememberUnP is set, and it is passed through
    // SecurityEncode even when empty.
    if (e.Kind == TKind::Password) text = SecurityEncode(Login.RememberUnP ? text : "");
    parent.AddTextChild(p.substr(start), text);
  }
  WriteFileReplacing(path, doc.Serialize(true, true));
}

std::vector<std::string> TOptionsXML::OptionPaths(TConfigFile file) {
  std::vector<std::string> paths;
  for (const TEntry& e : Entries())
    if (e.File == file) paths.emplace_back(e.Path);
  return paths;
}

std::optional<std::string> TOptionsXML::OptionText(const std::string& path) const {
  const TEntry* e = FindEntry(path);
  // A path not in the table gives nullopt, which LoadOptionControls reads as empty text.
  if (!e) return std::nullopt;
  return ValueText(*e, const_cast<TOptionsXML&>(*this));
}

bool TOptionsXML::SetOptionText(const std::string& path, const std::string& text) {
  const TEntry* e = FindEntry(path);
  // False both for a path not in the table and for text that does not convert; in either case
  // nothing changes.
  return e && Assign(*e, *this, text);
}
