// The options dialog without pixels: which option every control of the eight pages edits,
// loading and storing them (a bad port stores nothing), the custom-status list, the sounds,
// and the desktop autostart entry behind "Launch on startup".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/uOptionsPages.h"
#include "client/core/uOptionsXML.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces XXXXXX in place and creates the folder, so the template must be a writable
// array rather than a string literal. The destructor deletes the whole tree.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vykcli-options-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads the whole file as bytes through the stream buffer.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every option of both files, as text: what must not change when nothing is stored.
std::vector<std::string> Snapshot(const TOptionsXML& o) {
  // Each option of both files becomes "path=value"; comparing two snapshots shows whether anything
  // was stored. Every listed path is expected to have text, since OptionText is dereferenced.
  std::vector<std::string> all;
  for (auto file : {TOptionsXML::TConfigFile::Shared, TOptionsXML::TConfigFile::User})
    for (const std::string& p : TOptionsXML::OptionPaths(file)) all.push_back(p + "=" + *o.OptionText(p));
  return all;
}

struct ExpectedControl {
  int page;
  const char* name;
  const char* option;
};

// The controls of the eight pages and the option each edits.
const ExpectedControl kControls[] = {
    {opLogin, "edtUserName", "Login/UserName"},
    {opLogin, "edtPassword", "Login/Password"},
    {opLogin, "cbxRememberPassword", "Login/RememberUnP"},
    {opLogin, "cbxAutoLogin", "Login/AutoLogin"},
    {opStatus, "cbxStatusSetAway", "Status/SetAutoAway"},
    {opStatus, "edtStatusSetAway", "Status/SetAutoAwayMin"},
    {opStatus, "lvStatusCustom", "Status/CustomStatus"},
    {opStatus, "cbxStatusAskMessage", "Status/AskMessage"},
    {opMessages, "cbxMessageAutoPopUp", "Message/AutoPopUp"},
    {opMessages, "rbMessageEnterSend", "Message/EnterSends"},
    {opMessages, "rbMessageEnterNextLine", "Message/EnterSends"},
    {opMessages, "cbxMessageKeepOnTop", "Message/KeepOnTop"},
    {opFileTransfer, "edtFileReceivedFolder", "FileTransfer/DefaultFolder"},
    {opFileTransfer, "cbxFileCreateSubfolder", "FileTransfer/CreateSubFolder"},
    {opFileTransfer, "cbxFileAutoAccept", "FileTransfer/AutoAccept"},
    {opFileTransfer, "cbxFileOpenFolder", "FileTransfer/OpenFolder"},
    {opFileTransfer, "cbxFileCloseWindow", "FileTransfer/CloseWindow"},
    {opArchive, "cbxArchiveMessage", "Archive/Message"},
    {opArchive, "cbxArchiveAnnouncement", "Archive/Announcement"},
    {opArchive, "cbxArchiveConference", "Archive/Conference"},
    {opArchive, "cbxArchiveScreenshot", "Archive/Screenshot"},
    {opSounds, "cbxSoundConnected", "Sounds/Connected/Enabled"},
    {opSounds, "cbxSoundDisconnected", "Sounds/Disconnected/Enabled"},
    {opSounds, "cbxSoundReminder", "Sounds/Reminder/Enabled"},
    {opSounds, "cbxSoundMessage", "Sounds/Message/Enabled"},
    {opSounds, "cbxSoundAnnouncement", "Sounds/Announcement/Enabled"},
    {opSounds, "cbxSoundFileTransfer", "Sounds/FileTransfer/Enabled"},
    {opSounds, "cbxSoundScreenshot", "Sounds/Screenshot/Enabled"},
    {opSounds, "cbxSoundRemoteDesktop", "Sounds/RemoteDesktop/Enabled"},
    {opSounds, "cbxSoundVoiceMessage", "Sounds/VoiceMessage/Enabled"},
    {opSounds, "cbxSoundVoiceChat", "Sounds/VoiceChat/Enabled"},
    {opAdvanced, "cbxAdvancedLaunchStartup", "Other/LaunchStartup"},
    {opAdvanced, "cbxAdvancedStartMinimized", "Other/StartMinimized"},
    {opAdvanced, "cbxAdvancedKeepTop", "Other/KeepOnTop"},
    {opConnection, "edtConnectionHost", "Network/ServerAddress"},
    {opConnection, "edtConnectionPort", "Network/ServerPort"},
    {opConnection, "cbxKeepConnectionAlive", "Network/KeepConnectionAlive"},
    {opConnection, "cbxPreferSecureServerConnection", "Network/PreferSecureConnection"},
    {opConnection, "cbxPreferSecureGatewayConnection", "Network/Gateway/PreferSecureConnection"},
    {opConnection, "cbxUseGateway", "Network/Gateway/UseGateway"},
};

// The count check makes sure no control exists without a row in kControls. Each row must name a
// control on the same page editing the same option, and that option path must be known to
// TOptionsXML.
TEST(OptionsPages, EveryControlEditsItsOption) {
  ASSERT_EQ(OptionControls().size(), std::size(kControls));
  for (const ExpectedControl& e : kControls) {
    SCOPED_TRACE(e.name);
    const TOptionControl* c = FindOptionControl(e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Page, e.page);
    EXPECT_STREQ(c->Option, e.option);
    EXPECT_TRUE(TOptionsXML("/opt/vyk/", "/home/u/").OptionText(e.option).has_value());
  }
}

// Each control shows its option's value, and a changed control value reaches its option.
TEST(OptionsPages, ControlsLoadAndStoreEveryOption) {
  TOptionsXML o("/opt/vyk/", "/home/u/Documents/My Varnolt Files/");
  // Values unlike the defaults, so that a control wired to the wrong option shows.
  for (const ExpectedControl& e : kControls) {
    const TOptionControl& c = *FindOptionControl(e.name);
    // Check boxes are flipped from their default and text controls get "old " plus the control
    // name; the port, minutes, radio pair and custom status are set directly below.
    switch (c.Kind) {
      case TControlKind::Check: ASSERT_TRUE(o.SetOptionText(e.option, *o.OptionText(e.option) == "true" ? "false" : "true")); break;
      case TControlKind::Text:
      case TControlKind::Password:
      case TControlKind::Folder: ASSERT_TRUE(o.SetOptionText(e.option, std::string("old ") + e.name)); break;
      default: break;
    }
  }
  o.Network.ServerPort = 6001;
  o.Status.SetAutoAwayMin = 25;
  o.Message.EnterSends = false;
  o.Status.CustomStatus = "AWAY,At lunch, back at 2, promise;BUSY,Call;";
  // This copy keeps the values before storing, to compare with after StoreOptionControls changes
  // o.
  const TOptionsXML loaded = o;

  TControlValues values = LoadOptionControls(o);
  ASSERT_EQ(values.size(), std::size(kControls));
  for (const ExpectedControl& e : kControls) {
    SCOPED_TRACE(e.name);
    const TOptionControl& c = *FindOptionControl(e.name);
    const std::string shown = values.at(e.name);
    // The radio pair shares one option: RadioTrue shows its value and RadioFalse the opposite, so
    // with EnterSends false rbMessageEnterSend shows "false" and rbMessageEnterNextLine "true".
    if (c.Kind == TControlKind::RadioFalse)
      EXPECT_EQ(shown, "true");  // EnterSends is false: "Go to the next line" is chosen
    else if (c.Kind == TControlKind::RadioTrue)
      EXPECT_EQ(shown, "false");
    else
      EXPECT_EQ(shown, *loaded.OptionText(e.option));
  }

  // Every control changed; the radio pair flips together.
  for (const ExpectedControl& e : kControls) {
    const TOptionControl& c = *FindOptionControl(e.name);
    std::string& v = values[e.name];
    switch (c.Kind) {
      case TControlKind::Check:
      case TControlKind::RadioTrue:
      // Flipping both radios keeps the pair consistent: EnterSend goes from "false" to "true" and
      // NextLine from "true" to "false".
      case TControlKind::RadioFalse: v = v == "true" ? "false" : "true"; break;
      case TControlKind::Text:
      case TControlKind::Password:
      case TControlKind::Folder: v = std::string("new ") + e.name; break;
      case TControlKind::Port: v = "4321"; break;
      case TControlKind::Minutes: v = "37"; break;
      case TControlKind::CustomStatus: v = "BUSY,In a call;"; break;
    }
  }
  ASSERT_TRUE(StoreOptionControls(o, values).Ok);
  for (const ExpectedControl& e : kControls) {
    SCOPED_TRACE(e.name);
    const TOptionControl& c = *FindOptionControl(e.name);
    const std::string now = *o.OptionText(e.option);
    switch (c.Kind) {
      case TControlKind::Check:
      case TControlKind::RadioTrue:
      case TControlKind::RadioFalse:
        // These controls were flipped, so the stored value only needs to differ from the loaded
        // one.
        EXPECT_NE(now, *loaded.OptionText(e.option));
        break;
      case TControlKind::Port: EXPECT_EQ(now, "4321"); break;
      case TControlKind::Minutes: EXPECT_EQ(now, "37"); break;
      case TControlKind::CustomStatus: EXPECT_EQ(now, "BUSY,In a call;"); break;
      default: EXPECT_EQ(now, std::string("new ") + e.name);
    }
  }
  // RadioTrue now reads "true", so EnterSends ends true.
  EXPECT_TRUE(o.Message.EnterSends);
  // Options without a control keep their values.
  EXPECT_EQ(o.Network.LocalPort, loaded.Network.LocalPort);
  EXPECT_EQ(o.Sounds.Reminder.File, loaded.Sounds.Reminder.File);
}

// Each bad port text makes the store fail with msgInvalidPort naming the port control, and the
// snapshot stays equal. Host and user name were changed too, so none of the values is stored when
// the port is refused.
TEST(OptionsPages, PortOutOfRangeStoresNothing) {
  TOptionsXML o("/opt/vyk/", "/home/u/");
  const std::vector<std::string> before = Snapshot(o);
  TControlValues values = LoadOptionControls(o);
  values["edtConnectionHost"] = "chat.example.org";  // stored before the port in OK's order
  values["edtUserName"] = "someone";
  for (const char* bad : {"", "0", "65536", "99999", "12a", " 80", "-1", "123456"}) {
    SCOPED_TRACE(bad);
    values["edtConnectionPort"] = bad;
    const TStoreResult r = StoreOptionControls(o, values);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, msgInvalidPort);
    EXPECT_EQ(r.Control, "edtConnectionPort");
    EXPECT_EQ(Snapshot(o), before);
  }
  // 1 and 65535 are the bounds, and leading zeros are accepted: "04992" stores 4992. The host is
  // stored once the port is valid.
  for (const auto& [text, port] : std::vector<std::pair<std::string, int>>{{"1", 1}, {"65535", 65535}, {"04992", 4992}}) {
    values["edtConnectionPort"] = text;
    ASSERT_TRUE(StoreOptionControls(o, values).Ok) << text;
    EXPECT_EQ(o.Network.ServerPort, port);
    EXPECT_EQ(o.Network.ServerAddress, "chat.example.org");
  }
  // Zero minutes is refused as well, and the fault names the minutes control.
  values["edtStatusSetAway"] = "0";
  EXPECT_EQ(StoreOptionControls(o, values).Control, "edtStatusSetAway");
}

// With the second argument true every page is selectable; with it false only Advanced and
// Connection are, and Connection comes first. OptionsPageCount itself is past the last page and
// refused.
TEST(OptionsPages, OnlyAdvancedAndConnectionWithoutALogin) {
  for (int page = 0; page < OptionsPageCount; ++page) {
    EXPECT_TRUE(OptionsPageSelectable(page, true)) << page;
    EXPECT_EQ(OptionsPageSelectable(page, false), page == opAdvanced || page == opConnection) << page;
  }
  EXPECT_FALSE(OptionsPageSelectable(OptionsPageCount, true));
  EXPECT_EQ(FirstOptionsPage(false), opConnection);
  EXPECT_EQ(FirstOptionsPage(true), opLogin);
  EXPECT_STREQ(OptionsPageCaption(opFileTransfer), "File Transfer");
  EXPECT_STREQ(OptionsPageCaption(opConnection), "Connection");
}

// Words map to the same tags as elsewhere: AVAILABLE 1, BUSY 2, AWAY 3. BuildCustomStatusText is
// the reverse, writing each row as "WORD,message;".
TEST(OptionsPages, CustomStatusList) {
  using R = TCustomStatusRow;
  struct Case {
    const char* text;
    std::vector<R> rows;
  };
  const Case cases[] = {
      {"BUSY,Do not disturb;BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;",
       {{2, "Do not disturb"}, {2, "In a call"}, {3, "Out to lunch"}, {3, "Be right back"}}},
      {"AWAY,Lunch, then a walk, then back;", {{3, "Lunch, then a walk, then back"}}},
      {"AVAILABLE,Here;trailing text", {{1, "Here"}}},
      {"", {}},
      // Malformed entries are skipped, the rest read.
      {"no comma;OFFLINE,gone;HAPPY,yes;BUSY,ok;,empty word;", {{2, "ok"}}},
      {"BUSY,;", {{2, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadCustomStatusList(c.text), c.rows) << c.text;
  EXPECT_EQ(BuildCustomStatusText({{1, "a, b"}, {3, "c"}}), "AVAILABLE,a, b;AWAY,c;");

  // Removal matches whole entries. In "BUSY,AWAY,x;" the word is BUSY and the message "AWAY,x", so
  // {3, "x"} skips it and removes the first "AWAY,x;", while {2, "AWAY,x"} removes it. {1, "x"}
  // matches nothing and returns the text unchanged.
  const std::string text = "BUSY,AWAY,x;AWAY,x;AWAY,x;";
  EXPECT_EQ(RemoveCustomStatusEntry(text, {3, "x"}), "BUSY,AWAY,x;AWAY,x;");  // the first whole entry only
  EXPECT_EQ(RemoveCustomStatusEntry(text, {2, "AWAY,x"}), "AWAY,x;AWAY,x;");
  EXPECT_EQ(RemoveCustomStatusEntry(text, {1, "x"}), text);
}

// Rows are tagged 1 to SoundEventCount in order. Each default file is the shared folder plus
// "Sounds/" plus the row's file name, and SoundFileToPlay returns that file while the sound is
// enabled and "" once it is disabled.
TEST(OptionsPages, TenSoundsAndTheirOptions) {
  TOptionsXML o("/opt/vyk/", "/home/u/");
  ASSERT_EQ(SoundRows().size(), static_cast<size_t>(SoundEventCount));
  int tag = 1;
  for (const TSoundRow& row : SoundRows()) {
    SCOPED_TRACE(row.Element);
    EXPECT_EQ(row.Tag, tag++);
    const std::string base = std::string("Sounds/") + row.Element;
    EXPECT_EQ(SoundOption(o, row.Event).File, "/opt/vyk/Sounds/" + std::string(row.DefaultFile));
    EXPECT_EQ(*o.OptionText(base + "/File"), SoundOption(o, row.Event).File);
    EXPECT_EQ(SoundFileToPlay(o, row.Event), SoundOption(o, row.Event).File);
    ASSERT_TRUE(o.SetOptionText(base + "/Enabled", "false"));
    EXPECT_EQ(SoundFileToPlay(o, row.Event), "");
    EXPECT_FALSE(SoundOption(o, row.Event).Enabled);
  }
}

// One trailing slash is removed, but the root "/" is kept as it is.
TEST(OptionsPages, ReceivedFolderLosesOneTrailingSlash) {
  EXPECT_EQ(ChosenFolderText("/home/u/Files/"), "/home/u/Files");
  EXPECT_EQ(ChosenFolderText("/home/u/Files"), "/home/u/Files");
  EXPECT_EQ(ChosenFolderText("/"), "/");
}

// The entry is a fixed file name in the "autostart" folder under the config home; a trailing slash
// on the config home gives the same path. Writing again replaces the entry instead of adding one,
// and removing an entry that is already gone still succeeds.
TEST(Autostart, EntryIsWrittenWithTheQuotedPathAndRemoved) {
  TempDir config;
  const std::string entry = config.path + "/autostart/varnolt-enterprise-client.desktop";
  EXPECT_EQ(AutostartFilePath(config.path), entry);
  EXPECT_EQ(AutostartFilePath(config.path + "/"), entry);

  ASSERT_TRUE(SetLaunchOnStartup(true, config.path, "/opt/Varnolt Client/vykcli"));
  const std::string text = ReadAll(entry);
  // rfind with position 0 finds the text only at the start, so this checks the file begins with
  // the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Varnolt Client/vykcli\"\n"), std::string::npos) << text;
  // Written again: still one entry, the new path.
  ASSERT_TRUE(SetLaunchOnStartup(true, config.path, "/usr/bin/vykcli"));
  EXPECT_NE(ReadAll(entry).find("\nExec=\"/usr/bin/vykcli\"\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(config.path + "/autostart"), fs::directory_iterator()), 1);

  ASSERT_TRUE(SetLaunchOnStartup(false, config.path, "/usr/bin/vykcli"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(SetLaunchOnStartup(false, config.path, "/usr/bin/vykcli"));  // nothing to remove
}

// The path is quoted on the Exec line and % is doubled. A quote, $, backtick or backslash first
// gets a backslash, and the desktop-entry string rules then double every backslash, so each shows
// in the file as two backslashes before the character, and a backslash as four. A relative, empty
// or multi-line path gives empty text, and then no file is written.
TEST(Autostart, PathCharactersAreEscapedOrRefused) {
  struct Case {
    const char* path;
    const char* exec;  // the Exec line, or null when no entry can be made
  };
  const Case cases[] = {
      {"/opt/a b/vykcli", "Exec=\"/opt/a b/vykcli\""},
      {"/opt/100%/vykcli", "Exec=\"/opt/100%%/vykcli\""},
      {"/opt/say \"hi\"/vykcli", "Exec=\"/opt/say \\\\\"hi\\\\\"/vykcli\""},
      {"/opt/$HOME/`x`/vykcli", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/vykcli\""},
      {"/opt/back\\slash/vykcli", "Exec=\"/opt/back\\\\\\\\slash/vykcli\""},
      {"vykcli", nullptr},
      {"", nullptr},
      {"/opt/two\nlines/vykcli", nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = AutostartFileText(c.path);
    if (!c.exec) {
      EXPECT_EQ(text, "") << c.path;
      continue;
    }
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.path << "\n" << text;
  }
  TempDir config;
  EXPECT_FALSE(SetLaunchOnStartup(true, config.path, "relative/vykcli"));
  EXPECT_FALSE(fs::exists(AutostartFilePath(config.path)));
}

// XDG_CONFIG_HOME is used when set, otherwise HOME plus "/.config". The environment is shared by
// the whole process, so both variables are saved and put back at the end.
TEST(Autostart, ConfigHomeFromTheEnvironment) {
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg ? oldXdg : "", savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(DefaultConfigHome(), "/tmp/cfg");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DefaultConfigHome(), "/home/u/.config");
  if (oldXdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
