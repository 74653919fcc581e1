// What the options dialog decides without pixels: its eight pages and which of them can be
// chosen, every control of the pages and the option it edits, loading the controls from the
// options and storing them back (checked first, so that a bad value stores nothing), the
// custom-status list, the ten sounds, and the desktop's autostart entry behind "Launch on
// startup". The dialog in client/ui only wires these to its widgets.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uOptionsXML.h"

// ---- Pages ----

enum TOptionsPage {
  opLogin,
  opStatus,
  opMessages,
  opFileTransfer,
  opArchive,
  opSounds,
  opAdvanced,
  opConnection,
  OptionsPageCount
};

const char* OptionsPageCaption(int page);
// Without a login only the Advanced and Connection pages can be chosen.
bool OptionsPageSelectable(int page, bool loggedIn);
// The page shown first: Login while logged in, Connection otherwise.
int FirstOptionsPage(bool loggedIn);

// ---- Controls ----

enum class TControlKind {
  Text,          // a line edit, stored as typed
  Password,      // a line edit shown as "*"
  Check,         // a check box: "true" or "false"
  RadioTrue,     // the radio button that stands for the option being true
  RadioFalse,    // its partner, for false; stores nothing of its own
  Minutes,       // the away minutes, 1 to 999
  Port,          // the server port, decimal digits, 1 to 65535
  Folder,        // a read-only folder box, changed through a folder picker
  CustomStatus,  // the custom status list; its value is the option's text
};

struct TOptionControl {
  int Page;
  const char* Name;     // the widget's object name
  const char* Caption;  // as the page shows it (empty for a box whose label stands beside it)
  TControlKind Kind;
  const char* Option;   // element path in the options store
};

// Every control that edits an option, in the order OK stores them.
const std::vector<TOptionControl>& OptionControls();
const TOptionControl* FindOptionControl(std::string_view name);

// Control name -> value as the widget holds it ("true"/"false" for check and radio buttons,
// the text of boxes, the port and minutes in decimal).
using TControlValues = std::map<std::string, std::string>;

TControlValues LoadOptionControls(const TOptionsXML& options);

struct TStoreResult {
  bool Ok = true;
  std::string Message;  // why not, for a warning box
  std::string Control;  // the control to focus
};
// Checks every value first; only when all will do are they stored, in the table's order. A
// value missing from Values keeps its option.
TStoreResult StoreOptionControls(TOptionsXML& options, const TControlValues& values);

inline constexpr const char* msgInvalidPort = "Please enter a port number from 1 to 65535.";
inline constexpr const char* msgInvalidAwayMinutes = "Please enter the minutes of inactivity, from 1 to 999.";

// The port as typed: decimal digits only, 1 to 65535; 0 when it is not one.
int ParsePort(std::string_view text);
// A folder chosen in the picker loses one trailing "/" (the root stays "/").
std::string ChosenFolderText(std::string_view folder);

// ---- Custom statuses ----

struct TCustomStatusRow {
  int Status = 1;  // 1 available, 2 busy, 3 away
  std::string Message;
  bool operator==(const TCustomStatusRow&) const = default;
};
// Entries "WORD,message;" in order; the message may hold "," but not ";". An entry without a
// comma or with a word that is no available, busy or away status is skipped; text after the
// last ";" is ignored.
std::vector<TCustomStatusRow> LoadCustomStatusList(std::string_view text);
std::string BuildCustomStatusText(const std::vector<TCustomStatusRow>& rows);
// Removes the first entry that the row stands for; the text is unchanged when none does.
std::string RemoveCustomStatusEntry(std::string_view text, const TCustomStatusRow& row);

// ---- Sounds ----

enum class TSoundEvent {
  Connected,
  Disconnected,
  Reminder,
  Message,
  Announcement,
  FileTransfer,
  Screenshot,
  RemoteDesktop,
  VoiceMessage,
  VoiceChat
};
inline constexpr int SoundEventCount = 10;

struct TSoundRow {
  int Tag;              // 1 to 10, shared by the row's check box, play and browse buttons
  TSoundEvent Event;
  const char* Caption;  // the check box
  const char* Element;  // under Sounds/ in the options
  const char* DefaultFile;  // in the program folder's Sounds/
};
const std::vector<TSoundRow>& SoundRows();
TSoundOption& SoundOption(TOptionsXML& options, TSoundEvent event);
const TSoundOption& SoundOption(const TOptionsXML& options, TSoundEvent event);
// The file to play for the event: empty when its sound is off.
std::string SoundFileToPlay(const TOptionsXML& options, TSoundEvent event);

// ---- Launch on startup: the desktop's autostart entry ----

// $XDG_CONFIG_HOME, or $HOME/.config.
std::string DefaultConfigHome();
// <config home>/autostart/varnolt-enterprise-client.desktop
std::string AutostartFilePath(std::string_view configHome);
// The desktop entry that starts the program: its path quoted as an Exec argument. Empty when
// the path cannot be written there (not absolute, or a line break in it).
std::string AutostartFileText(std::string_view programPath);
// On: writes the entry (making the autostart folder); off: removes it when it is there.
// False when that failed; nothing else is changed then.
bool SetLaunchOnStartup(bool on, std::string_view configHome, std::string_view programPath);
