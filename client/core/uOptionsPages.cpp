/*
 * Holds the options dialog's rules as tables and plain functions: page captions and which pages a
 * login state allows, and one row per control tying a widget name to a page, a kind and an option
 * path. Two passes move values between those rows and TOptionsXML through OptionText and
 * SetOptionText. It also parses and rebuilds the custom-status text, maps sound events to their
 * fields, and writes or removes the desktop autostart entry through a temporary file that is
 * renamed into place.
 */
#include "client/core/uOptionsPages.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/core/uClientLog.h"
#include "common/uHelper.h"

namespace fs = std::filesystem;

// ---- Pages ----

const char* OptionsPageCaption(int page) {
  // Indexed by TOptionsPage, so this order must follow the enum; an index outside 0 to
  // OptionsPageCount-1 gives an empty caption instead of reading past the array.
  static const char* const captions[OptionsPageCount] = {"Login",   "Status", "Messages", "File Transfer",
                                                         "Archive", "Sounds", "Advanced", "Connection"};
  return page >= 0 && page < OptionsPageCount ? captions[page] : "";
}

bool OptionsPageSelectable(int page, bool loggedIn) {
  if (page < 0 || page >= OptionsPageCount) return false;
  return loggedIn || page == opAdvanced || page == opConnection;
}

int FirstOptionsPage(bool loggedIn) { return loggedIn ? opLogin : opConnection; }

// ---- Controls ----

namespace {

using K = TControlKind;

// Expands to one check-box row per sound event; for example SOUND_CHECK(Message, ...) gives the
// name cbxSoundMessage and the path Sounds/Message/Enabled, which must match the Sounds rows of
// the options table.
#define SOUND_CHECK(element, caption) \
  TOptionControl { opSounds, "cbxSound" #element, caption, K::Check, "Sounds/" #element "/Enabled" }

}  // namespace

const std::vector<TOptionControl>& OptionControls() {
  // Built once on first call. The two Message/EnterSends radio rows share one option, and only the
  // RadioTrue row stores it.
  static const std::vector<TOptionControl> controls = {
      {opLogin, "edtUserName", "User Name:", K::Text, "Login/UserName"},
      {opLogin, "edtPassword", "Password:", K::Password, "Login/Password"},
      {opLogin, "cbxRememberPassword", "Remember my User Name and Password ", K::Check, "Login/RememberUnP"},
      {opLogin, "cbxAutoLogin", "Automatically login", K::Check, "Login/AutoLogin"},
      {opMessages, "cbxMessageAutoPopUp", "Automatically pop-up window for incoming messages", K::Check,
       "Message/AutoPopUp"},
      {opMessages, "cbxMessageKeepOnTop", "Keep top of the windows", K::Check, "Message/KeepOnTop"},
      {opMessages, "rbMessageEnterSend", "Send the message", K::RadioTrue, "Message/EnterSends"},
      {opMessages, "rbMessageEnterNextLine", "Go to the next line", K::RadioFalse, "Message/EnterSends"},
      {opFileTransfer, "edtFileReceivedFolder", "Received files folder:", K::Folder, "FileTransfer/DefaultFolder"},
      {opFileTransfer, "cbxFileCreateSubfolder", "Create subfolders according to serder's User Name", K::Check,
       "FileTransfer/CreateSubFolder"},
      {opFileTransfer, "cbxFileAutoAccept", "Auto-accept files from people on my contact list", K::Check,
       "FileTransfer/AutoAccept"},
      {opFileTransfer, "cbxFileOpenFolder", "Open folder after trasfer completes", K::Check,
       "FileTransfer/OpenFolder"},
      {opFileTransfer, "cbxFileCloseWindow", "Close window when trasfer completes", K::Check,
       "FileTransfer/CloseWindow"},
      SOUND_CHECK(Connected, "Connected"),
      SOUND_CHECK(Disconnected, "Disconnected"),
      SOUND_CHECK(Reminder, "Reminder alert"),
      SOUND_CHECK(Message, "Instant message"),
      SOUND_CHECK(Announcement, "Announcement"),
      SOUND_CHECK(FileTransfer, "File Transfer"),
      SOUND_CHECK(Screenshot, "Screenshot"),
      SOUND_CHECK(RemoteDesktop, "Remote Desktop"),
      SOUND_CHECK(VoiceMessage, "Voice Message"),
      SOUND_CHECK(VoiceChat, "Voice Chat"),
      {opConnection, "edtConnectionHost", "Host:", K::Text, "Network/ServerAddress"},
      {opConnection, "edtConnectionPort", "Port:", K::Port, "Network/ServerPort"},
      {opConnection, "cbxKeepConnectionAlive", "Keep connection alive", K::Check, "Network/KeepConnectionAlive"},
      {opConnection, "cbxPreferSecureServerConnection", "Prefer secure connection over TLS if available", K::Check,
       "Network/PreferSecureConnection"},
      {opConnection, "cbxUseGateway", "Use gateway connection if direct connection fails", K::Check,
       "Network/Gateway/UseGateway"},
      {opConnection, "cbxPreferSecureGatewayConnection", "Prefer secure connection over TLS if available", K::Check,
       "Network/Gateway/PreferSecureConnection"},
      {opStatus, "cbxStatusAskMessage", "Ask me a message everytime i change my status", K::Check,
       "Status/AskMessage"},
      {opStatus, "cbxStatusSetAway", "Set Away status after", K::Check, "Status/SetAutoAway"},
      {opStatus, "edtStatusSetAway", "min. of inactivity", K::Minutes, "Status/SetAutoAwayMin"},
      {opStatus, "lvStatusCustom", "Custom Status", K::CustomStatus, "Status/CustomStatus"},
      {opAdvanced, "cbxAdvancedLaunchStartup", "Launch on startup", K::Check, "Other/LaunchStartup"},
      {opAdvanced, "cbxAdvancedStartMinimized", "Start minimized", K::Check, "Other/StartMinimized"},
      {opAdvanced, "cbxAdvancedKeepTop", "Keep on top of all other windows", K::Check, "Other/KeepOnTop"},
      {opArchive, "cbxArchiveMessage", "Messages", K::Check, "Archive/Message"},
      {opArchive, "cbxArchiveAnnouncement", "Announcements", K::Check, "Archive/Announcement"},
      {opArchive, "cbxArchiveConference", "Conferences", K::Check, "Archive/Conference"},
      {opArchive, "cbxArchiveScreenshot", "Screenshots", K::Check, "Archive/Screenshot"},
  };
  return controls;
}

#undef SOUND_CHECK

const TOptionControl* FindOptionControl(std::string_view name) {
  for (const TOptionControl& c : OptionControls())
    if (name == c.Name) return &c;
  return nullptr;
}

int ParsePort(std::string_view text) {
  // At most five digits keeps the int from overflowing before the range check. "65536" parses to
  // 65536 and is refused, "080" gives 80, and "0" gives 0, which callers treat as invalid.
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

namespace {

int ParseMinutes(std::string_view text) {
  // Three digits cap the value at 999; as with ports, a result of 0 (from "0" or "000") is refused
  // by StoreOptionControls.
  if (text.empty() || text.size() > 3) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool IsTrue(const std::string& v) { return v == "true"; }

}  // namespace

TControlValues LoadOptionControls(const TOptionsXML& options) {
  TControlValues values;
  for (const TOptionControl& c : OptionControls()) {
    std::string v = options.OptionText(c.Option).value_or("");
    // The RadioFalse button shows the inverse of the shared option: "true" gives "false", and
    // anything else, empty included, gives "true", so exactly one radio of the pair is checked.
    if (c.Kind == K::RadioFalse) v = IsTrue(v) ? "false" : "true";
    values[c.Name] = v;
  }
  return values;
}

TStoreResult StoreOptionControls(TOptionsXML& options, const TControlValues& values) {
  // Every value is checked before the first is stored.
  for (const TOptionControl& c : OptionControls()) {
    const auto it = values.find(c.Name);
    if (it == values.end()) continue;
    // The first bad control in table order wins, and its name is returned for focus; controls
    // absent from Values are not checked.
    if (c.Kind == K::Port && ParsePort(it->second) == 0) return {false, msgInvalidPort, c.Name};
    if (c.Kind == K::Minutes && ParseMinutes(it->second) == 0) return {false, msgInvalidAwayMinutes, c.Name};
  }
  for (const TOptionControl& c : OptionControls()) {
    const auto it = values.find(c.Name);
    // RadioFalse rows are skipped because the RadioTrue row already stores the same option.
    if (it == values.end() || c.Kind == K::RadioFalse) continue;
    std::string v = it->second;
    // Values are stored normalized: a port typed "0080" is written as "80".
    if (c.Kind == K::Port) v = std::to_string(ParsePort(v));
    if (c.Kind == K::Minutes) v = std::to_string(ParseMinutes(v));
    // The custom-status text is parsed and rebuilt, so entries without a comma, or with a status
    // outside 1 to 3, are dropped before storing.
    if (c.Kind == K::CustomStatus) v = BuildCustomStatusText(LoadCustomStatusList(v));
    // A refused value is only logged; the result still reports success.
    if (!options.SetOptionText(c.Option, v)) ClientLogWarning(std::string("Option ") + c.Option + " not stored");
  }
  return {};
}

std::string ChosenFolderText(std::string_view folder) {
  std::string s(folder);
  // "/home/u/" becomes "/home/u". The size check keeps "/" as it is, and only one slash goes, so
  // "a//" becomes "a/".
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// ---- Custom statuses ----

std::vector<TCustomStatusRow> LoadCustomStatusList(std::string_view text) {
  std::vector<TCustomStatusRow> rows;
  // Each pass reads the text up to the next ';' and then drops it together with the ';'. For
  // "X,a;Y,b" only "X,a" is examined, because "Y,b" never meets a ';'.
  for (size_t end; (end = text.find(';')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    const std::string_view entry = text.substr(0, end);
    // Only the first comma splits, so the message keeps any later commas.
    const size_t comma = entry.find(',');
    if (comma == std::string_view::npos) continue;
    const int status = StatusFromText(entry.substr(0, comma));
    if (status < 1 || status > 3) continue;
    rows.push_back({status, std::string(entry.substr(comma + 1))});
  }
  return rows;
}

std::string BuildCustomStatusText(const std::vector<TCustomStatusRow>& rows) {
  std::string text;
  for (const TCustomStatusRow& r : rows) text += StatusToText(r.Status) + "," + r.Message + ";";
  return text;
}

std::string RemoveCustomStatusEntry(std::string_view text, const TCustomStatusRow& row) {
  const std::string entry = StatusToText(row.Status) + "," + row.Message + ";";
  std::string s(text);
  // Only at the start of an entry: "AWAY,x;" is not found inside "BUSY,AWAY,x;".
  for (size_t at = 0; at < s.size();) {
    // Checks only at entry starts: position 0 and just after each ';'. With text
    // "BUSY,AWAY,x;AWAY,x;" and entry "AWAY,x;", position 0 fails, the next ';' is at 11, and the
    // match at 12 is erased.
    if (s.compare(at, entry.size(), entry) == 0) {
      s.erase(at, entry.size());
      break;
    }
    const size_t next = s.find(';', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return s;
}

// ---- Sounds ----

const std::vector<TSoundRow>& SoundRows() {
  static const std::vector<TSoundRow> rows = {
      {1, TSoundEvent::Connected, "Connected", "Connected", "connected.wav"},
      {2, TSoundEvent::Disconnected, "Disconnected", "Disconnected", "disconnected.wav"},
      {3, TSoundEvent::Reminder, "Reminder alert", "Reminder", "reminderalert.wav"},
      {4, TSoundEvent::Message, "Instant message", "Message", "message.wav"},
      {5, TSoundEvent::Announcement, "Announcement", "Announcement", "announcement.wav"},
      {6, TSoundEvent::FileTransfer, "File Transfer", "FileTransfer", "file.wav"},
      {7, TSoundEvent::Screenshot, "Screenshot", "Screenshot", "screenshot.wav"},
      {8, TSoundEvent::RemoteDesktop, "Remote Desktop", "RemoteDesktop", "remotedesktop.wav"},
      {9, TSoundEvent::VoiceMessage, "Voice Message", "VoiceMessage", "voicemessage.wav"},
      {10, TSoundEvent::VoiceChat, "Voice Chat", "VoiceChat", "voicechat.wav"},
  };
  return rows;
}

TSoundOption& SoundOption(TOptionsXML& o, TSoundEvent event) {
  // VoiceChat leaves the switch and shares the final return, so a value outside the enum also maps
  // to VoiceChat and a field is always returned.
  switch (event) {
    case TSoundEvent::Connected: return o.Sounds.Connected;
    case TSoundEvent::Disconnected: return o.Sounds.Disconnected;
    case TSoundEvent::Reminder: return o.Sounds.Reminder;
    case TSoundEvent::Message: return o.Sounds.Message;
    case TSoundEvent::Announcement: return o.Sounds.Announcement;
    case TSoundEvent::FileTransfer: return o.Sounds.FileTransfer;
    case TSoundEvent::Screenshot: return o.Sounds.Screenshot;
    case TSoundEvent::RemoteDesktop: return o.Sounds.RemoteDesktop;
    case TSoundEvent::VoiceMessage: return o.Sounds.VoiceMessage;
    case TSoundEvent::VoiceChat: break;
  }
  return o.Sounds.VoiceChat;
}

const TSoundOption& SoundOption(const TOptionsXML& o, TSoundEvent event) {
  return SoundOption(const_cast<TOptionsXML&>(o), event);
}

std::string SoundFileToPlay(const TOptionsXML& options, TSoundEvent event) {
  const TSoundOption& s = SoundOption(options, event);
  return s.Enabled ? s.File : std::string();
}

// ---- Launch on startup ----

std::string DefaultConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG value counts only when it is an absolute path; an empty, unset or relative value falls
  // back to HOME.
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives /tmp/.config.
  return std::string(home && *home ? home : "/tmp") + "/.config";
}

std::string AutostartFilePath(std::string_view configHome) {
  std::string p(configHome);
  // The separator is added only when missing, so an empty config home gives a path starting
  // /autostart/.
  if (p.empty() || p.back() != '/') p += '/';
  return p + "autostart/varnolt-enterprise-client.desktop";
}

std::string AutostartFileText(std::string_view programPath) {
  // Relative paths, and below any line break, give empty text, which SetLaunchOnStartup reports as
  // failure.
  if (programPath.empty() || programPath.front() != '/') return {};
  // Inside the quotes of an Exec argument ", `, $ and \ take a backslash; a string value then
  // doubles every backslash, and a field code "%" is written "%%".
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '\n' || c == '\r') return {};
    // The literal adds two backslash characters, so the path /opt/a$b appears in the file as
    // "/opt/a\\$b".
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    // A backslash gets three more, four in all: one escape for the Exec quoting, then both of
    // those doubled for the string value.
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Varnolt Enterprise Client\n"
         "Comment=Varnolt Enterprise Messenger Client\n"
         "Exec=" + quoted + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool SetLaunchOnStartup(bool on, std::string_view configHome, std::string_view programPath) {
  const std::string path = AutostartFilePath(configHome);
  std::error_code ec;
  if (!on) {
    // Removing with an error code reports no error when the file is absent, so turning off an
    // entry that does not exist succeeds.
    fs::remove(path, ec);
    if (ec) ClientLogWarning("Autostart entry " + path + " not removed: " + ec.message());
    return !ec;
  }
  const std::string text = AutostartFileText(programPath);
  if (text.empty()) {
    ClientLogWarning("Autostart entry not written: the program path cannot be started from it");
    return false;
  }
  // When the folder cannot be made, the open below fails and the write is reported as failed; ec
  // is reused afterwards.
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Writing a sibling file and renaming it over the entry means the entry is never left half
  // written.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      ClientLogWarning("Autostart entry " + path + " not written");
      return false;
    }
  }
  // A failed rename removes the temporary file, so no .new file is left beside the entry.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    ClientLogWarning("Autostart entry " + path + " not written");
    return false;
  }
  return true;
}
