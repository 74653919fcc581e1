// What the main window's commands decide without pixels: which menu items are enabled in which
// state and which show inside a chat window, the custom statuses of the status menu, the
// status a status command sends, the "Move To Group" list, the receivers of an announcement
// to a tree header, the steps of the search box, whose "Keep on Top" a command changes, and
// what closing the window does when the desktop has a tray or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- Menu items ----

// When an item is enabled: always; while a login session runs; while none runs and none is
// being made; while one runs or is being made.
enum class TItemRule { Always, Connected, Offline, ConnectedOrConnecting };

struct TMenuItemRule {
  const char* Name;     // the item's component name, "miConnect"
  const char* Caption;  // as shown; "&&" shows as one ampersand
  TItemRule Rule;
  // False while the window it opens does not exist yet: the item stays disabled.
  bool Built;
  // Hidden when the menu opens inside a chat window.
  bool HiddenInChat;
};

// Every item of the menu bar (Messenger, Contacts, Actions, Tools, Help), the contact actions
// menu, the header menu and the tray menu, by menu in menu order.
const std::vector<TMenuItemRule>& MainMenuItems();
// The row of an item; null for a name that is not in the table.
const TMenuItemRule* FindMenuItem(std::string_view name);
// Whether the item is enabled in this state.
bool MenuItemEnabled(const TMenuItemRule& item, bool connected, bool connecting);
bool MenuItemEnabled(std::string_view name, bool connected, bool connecting);

// Items of the contact actions menu shown only when it opens for the contact tree (never for
// a room's participant list).
bool ContactActionOnlyInTree(std::string_view name);

// ---- Custom statuses ----

struct TCustomStatus {
  std::string Word;     // "AVAILABLE", "BUSY" or "AWAY"
  std::string Message;  // may hold commas, never ";"
};

// The entries of Status/CustomStatus ("WORD,message;" one after the other), in order. An entry
// with no comma or with another word than the three is skipped; text after the last ";" is
// ignored.
std::vector<TCustomStatus> ParseCustomStatusList(std::string_view text);
// The menu caption: "Busy - In a call".
std::string CustomStatusCaption(const TCustomStatus& status);
// The first tag of the custom items (the next carries 11, and so on).
inline constexpr int FirstCustomStatusTag = 10;

// Why a message cannot be a custom status; nothing when it can.
enum class TCustomStatusFault { Blank, Semicolon };
std::optional<TCustomStatusFault> CheckCustomStatusMessage(std::string_view message);
// "WORD,message;" for the status number (1 available, 2 busy, 3 away) and the message trimmed
// of blanks; nothing when the message fails the check or the number is no status.
std::optional<std::string> MakeCustomStatus(int status, std::string_view message);

// ---- Status change ----

struct TStatusChange {
  std::string Word;     // the status word sent
  std::string Message;  // the message sent, or the dialog's starting text
  bool AskMessage = false;     // show the status-message dialog first
  bool ClearAutoAway = false;  // the user chose Away himself: input does not bring him back
};
// What the status item with this tag sends: 1 to 3 the three statuses with their default
// messages (asked for when AskMessage is set); 10 and up the custom status of that place in
// Custom, never asked. Nothing for any other tag.
std::optional<TStatusChange> StatusChangeFor(int tag, const std::vector<TCustomStatus>& custom, bool askMessage);
// The message sent after the status-message dialog: the edited text after OK, else empty (the
// status is still sent).
std::string StatusMessageAfterDialog(bool accepted, const std::string& edited);

// ---- Move To Group ----

// One item of the "Move To Group" sub-menu: a group to move to, or "Remove From Group" (id 0)
// after a separator.
struct TMoveToGroupChoice {
  std::string Caption;
  int32_t GroupID = 0;
  bool SeparatorBefore = false;
};
// The choices for the contact of that name: every other group of GroupList in list order, then
// "Remove From Group" when he is in a group. Nothing when he is no contact.
std::vector<TMoveToGroupChoice> MoveToGroupChoices(const std::string& userName);

// ---- Header menu ----

// The receivers of "Send an Announcement..." on a header of that kind, name and group id: every
// contact of the group (found by its id, since names may repeat), each followed by ";", or the
// department's name followed by "*;". Empty for other headers. Group 0 is the header of the
// contacts in no group, where the tree also shows those whose group is not in the list.
std::string HeaderAnnouncementReceivers(uint8_t kind, const std::string& name, int32_t groupId);

// ---- Search box ----

// What a change of the search text does besides filtering the tree again: keep the tree's
// state when a search begins, put it back when the box is emptied (a state is put back only
// when one was kept).
enum class TSearchStep { Filter, SaveStateThenFilter, FilterThenRestoreState };
TSearchStep SearchStep(std::string_view previous, std::string_view next);

// ---- Keep on Top ----

enum class TActiveWindow { None, Main, Chat, Other };
enum class TKeepOnTopTarget { MainWindow, ChatWindow, Nothing };
TKeepOnTopTarget KeepOnTopTarget(TActiveWindow active);

// ---- Closing and starting ----

// The title bar's close and minimise send the window to the tray; with no tray they would leave
// no window and no icon, so close ends the program (asking first, as Exit does) and minimise
// leaves the window minimised.
enum class TCloseAction { HideToTray, Exit };
TCloseAction MainWindowCloseAction(bool trayAvailable);
enum class TStartShow { Normal, Hidden, Minimized };
TStartShow MainWindowStartShow(bool startMinimized, bool trayAvailable);
