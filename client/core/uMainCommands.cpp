/*
 * Pure decision functions behind the main window's menus and commands. A static table of menu
 * items is searched by component name and judged against the connection state; the custom status
 * list is parsed from and built into "WORD,message;" text; status tags map to what is sent; and
 * the Move To Group, announcement, search, Keep on Top and window-close helpers read the contact
 * and group lists or their arguments and return what the window should do.
 */
#include "client/core/uMainCommands.h"

#include <algorithm>

#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uContactTreeModel.h"
#include "common/uHelper.h"

namespace {

using R = TItemRule;
// The fourth table field is Built, the fifth HiddenInChat: kInChat (false) keeps an item in a chat
// window's menu, kNotInChat (true) hides it there.
constexpr bool kBuilt = true, kLater = false, kInChat = false, kNotInChat = true;

// Trims spaces only, not tabs: "  hi " gives "hi", and all spaces give an empty view.
std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool IsStatusWord(std::string_view word) { return word == "AVAILABLE" || word == "BUSY" || word == "AWAY"; }

}  // namespace

// ---- Menu items ----

const std::vector<TMenuItemRule>& MainMenuItems() {
  // Built once on first call, so the pointers FindMenuItem returns stay valid for the rest of the
  // program. Captions repeat ("Groups", "Exit"), but lookups go by Name.
  static const std::vector<TMenuItemRule> items = {
      // Messenger
      {"miConnect", "Connect", R::Offline, kBuilt, kInChat},
      {"miDisconnect", "Disconnect", R::ConnectedOrConnecting, kBuilt, kInChat},
      {"miChangeMyStatus", "Change My Status", R::Connected, kBuilt, kInChat},
      {"miAvailable", "Available", R::Connected, kBuilt, kInChat},
      {"miBusy", "Busy", R::Connected, kBuilt, kInChat},
      {"miAway", "Away", R::Connected, kBuilt, kInChat},
      {"miCustomStatus", "Custom Status", R::Connected, kBuilt, kInChat},
      {"miAddCustomStatus", "Add Custom Status", R::Connected, kBuilt, kInChat},
      {"miChangePassword", "Change Password", R::Connected, kBuilt, kInChat},
      {"miViewChangeMyProfile", "View/Change My Profile", R::Connected, kBuilt, kInChat},
      {"miOpenReceivedFiles", "Open Received Files", R::Connected, kBuilt, kInChat},
      {"miExit", "Exit", R::Always, kBuilt, kInChat},
      // Contacts
      {"miAddContact", "Add a Contact...", R::Connected, kBuilt, kInChat},
      {"miDeleteContact", "Delete a Contact...", R::Connected, kBuilt, kInChat},
      {"miSearchContact", "Search for a Contact", R::Connected, kBuilt, kInChat},
      {"miGroups", "Groups", R::Connected, kBuilt, kInChat},
      {"miGroupCreate", "Create a Group...", R::Connected, kBuilt, kInChat},
      {"miGroupRename", "Rename a Group...", R::Connected, kBuilt, kInChat},
      {"miGroupDelete", "Delete a Group...", R::Connected, kBuilt, kInChat},
      {"miSortContacts", "Sort Contacts By", R::Connected, kBuilt, kInChat},
      {"miSortOnlineOfflineStatus", "Online/Offline Status", R::Connected, kBuilt, kInChat},
      {"miSortDepartments", "Departments", R::Connected, kBuilt, kInChat},
      {"miSortGroups", "Groups", R::Connected, kBuilt, kInChat},
      {"miViewContacts", "View Contacts By", R::Connected, kBuilt, kInChat},
      {"miViewUserName", "User Name", R::Connected, kBuilt, kInChat},
      {"miViewFullName", "Full Name", R::Connected, kBuilt, kInChat},
      {"miViewFullNameDepartment", "Full Name && Department", R::Connected, kBuilt, kInChat},
      {"miViewFullNameJobTitle", "Full Name && Job Title", R::Connected, kBuilt, kInChat},
      {"miSaveContacts", "Save Contacts...", R::Connected, kBuilt, kInChat},
      {"miImportContacts", "Import Contacts...", R::Connected, kBuilt, kInChat},
      // Actions
      {"miActionSendMessage", "Send an Instant Message", R::Connected, kBuilt, kNotInChat},
      {"miActionOther", "Other", R::Connected, kBuilt, kInChat},
      {"miActionEMail", "Send an E-Mail", R::Connected, kBuilt, kInChat},
      {"miActionFile", "File", R::Connected, kBuilt, kInChat},
      {"miActionScreenShot", "Screenshot", R::Connected, kBuilt, kInChat},
      {"miActionVoiceChat", "Voice Chat", R::Connected, kBuilt, kInChat},
      {"miActionVoiceMessage", "Voice Message", R::Connected, kBuilt, kInChat},
      {"miActionViewContactsDesktop", "View Contact's Desktop", R::Connected, kBuilt, kInChat},
      {"miActionViewProfile", "View Profile", R::Connected, kBuilt, kInChat},
      {"miActionSendAnnouncement", "Send an Announcement", R::Connected, kBuilt, kInChat},
      {"miActionConference", "Conference", R::Connected, kBuilt, kInChat},
      // Tools
      {"miToolsKeepOnTop", "Keep on Top", R::Always, kBuilt, kInChat},
      {"miChangePicture", "Change Display Picture", R::Connected, kBuilt, kInChat},
      {"miReminder", "Reminder", R::Connected, kBuilt, kInChat},
      {"miArchiveBrowser", "Archive Browser", R::Connected, kBuilt, kNotInChat},
      {"miOptions", "Options...", R::Always, kBuilt, kInChat},
      // Help
      {"miOnlineSupport", "Online Support", R::Always, kBuilt, kInChat},
      {"miVisitVarnoltWebsite", "Visit Varnolt Website", R::Always, kBuilt, kInChat},
      {"miAbout", "About", R::Always, kBuilt, kInChat},
      // Contact actions
      {"miSendMessage", "Send an Instant Message", R::Always, kBuilt, kInChat},
      {"miEMail", "E-Mail", R::Always, kBuilt, kInChat},
      {"miFile", "File", R::Always, kBuilt, kInChat},
      {"miScreenShot", "Screenshot", R::Always, kBuilt, kInChat},
      {"miVoiceChat", "Voice Chat", R::Always, kBuilt, kInChat},
      {"miVoiceMessage", "Voice Message", R::Always, kBuilt, kInChat},
      {"miViewContactsDesktop", "View Contact's Desktop", R::Always, kBuilt, kInChat},
      {"miMoveToGroup", "Move To Group", R::Connected, kBuilt, kInChat},
      {"miDelete", "Delete", R::Connected, kBuilt, kInChat},
      {"miViewMessageArchive", "View Message Archive", R::Always, kBuilt, kInChat},
      {"miViewProfile", "View Profile", R::Always, kBuilt, kInChat},
      // Header menu
      {"miExpandCollapse", "Expand/Collapse", R::Always, kBuilt, kInChat},
      {"miAnnouncement", "Send an Announcement...", R::Connected, kBuilt, kInChat},
      // Tray
      {"miTrayHideShow", "Hide/Show", R::Always, kBuilt, kInChat},
      {"miTrayKeepOnTop", "Keep on Top", R::Always, kBuilt, kInChat},
      {"miTrayChangeMyStatus", "Change Status", R::Connected, kBuilt, kInChat},
      {"miTrayExit", "Exit", R::Always, kBuilt, kInChat},
  };
  return items;
}

const TMenuItemRule* FindMenuItem(std::string_view name) {
  for (const TMenuItemRule& item : MainMenuItems())
    if (name == item.Name) return &item;
  return nullptr;
}

bool MenuItemEnabled(const TMenuItemRule& item, bool connected, bool connecting) {
  // Built overrides the rule. For Offline, a running attempt to connect also disables the item, so
  // Connect cannot start a second one.
  if (!item.Built) return false;
  switch (item.Rule) {
    case R::Always: return true;
    case R::Connected: return connected;
    case R::Offline: return !connected && !connecting;
    case R::ConnectedOrConnecting: return connected || connecting;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

bool MenuItemEnabled(std::string_view name, bool connected, bool connecting) {
  const TMenuItemRule* item = FindMenuItem(name);
  // An unknown name counts as disabled.
  return item && MenuItemEnabled(*item, connected, connecting);
}

// These two change the contact list itself.
bool ContactActionOnlyInTree(std::string_view name) { return name == "miMoveToGroup" || name == "miDelete"; }

// ---- Custom statuses ----

std::vector<TCustomStatus> ParseCustomStatusList(std::string_view text) {
  std::vector<TCustomStatus> list;
  // Each pass cuts off one entry and its ";". For "BUSY,In a call;AWAY;FOO,x;AVAILABLE,Hi,
  // all;tail" the result is Busy/"In a call" and Available/"Hi, all": "AWAY" has no comma, FOO is
  // no status word, and "tail" has no ";".
  for (size_t semi; (semi = text.find(';')) != std::string_view::npos; text.remove_prefix(semi + 1)) {
    const std::string_view entry = text.substr(0, semi);
    const size_t comma = entry.find(',');
    // Splitting at the first comma lets the message itself hold commas; the word comparison is
    // case-sensitive, and an empty message ("AWAY,;") is kept.
    if (comma == std::string_view::npos || !IsStatusWord(entry.substr(0, comma))) continue;
    list.push_back({std::string(entry.substr(0, comma)), std::string(entry.substr(comma + 1))});
  }
  return list;
}

std::string CustomStatusCaption(const TCustomStatus& status) {
  return StatusDisplayName(status.Word) + " - " + status.Message;
}

std::optional<TCustomStatusFault> CheckCustomStatusMessage(std::string_view message) {
  // The semicolon is checked first, so " ; " reports Semicolon rather than Blank; a ";" would
  // split the entry when the list is parsed again.
  if (message.find(';') != std::string_view::npos) return TCustomStatusFault::Semicolon;
  if (Trimmed(message).empty()) return TCustomStatusFault::Blank;
  return std::nullopt;
}

std::optional<std::string> MakeCustomStatus(int status, std::string_view message) {
  if (status < 1 || status > 3 || CheckCustomStatusMessage(message)) return std::nullopt;
  // The message is stored trimmed of spaces, so "  In a call " becomes "In a call".
  return StatusToText(status) + "," + std::string(Trimmed(message)) + ";";
}

// ---- Status change ----

std::optional<TStatusChange> StatusChangeFor(int tag, const std::vector<TCustomStatus>& custom, bool askMessage) {
  if (tag >= 1 && tag <= 3) {
    static const char* const messages[] = {msgStatusAvailable, msgStatusBusy, msgStatusAway};
    // Tag 3, the plain Away, is the only one of the three that clears the automatic Away.
    return TStatusChange{StatusToText(tag), messages[tag - 1], askMessage, tag == 3};
  }
  // Tags 4 to 9, and 0 or less, give nothing.
  if (tag < FirstCustomStatusTag) return std::nullopt;
  const size_t index = static_cast<size_t>(tag - FirstCustomStatusTag);
  // With two custom entries, tags 10 and 11 are valid and tag 12 gives nothing.
  if (index >= custom.size()) return std::nullopt;
  return TStatusChange{custom[index].Word, custom[index].Message, false, custom[index].Word == "AWAY"};
}

std::string StatusMessageAfterDialog(bool accepted, const std::string& edited) {
  // A cancelled dialog sends an empty message, not the default one.
  return accepted ? edited : std::string();
}

// ---- Move To Group ----

std::vector<TMoveToGroupChoice> MoveToGroupChoices(const std::string& userName) {
  std::vector<TMoveToGroupChoice> choices;
  std::optional<TContactRecord> contact = FindContact(userName);
  if (!contact) return choices;
  for (const TGroupRecord& g : GroupList)
    if (g.GroupID != contact->GroupID) choices.push_back({g.Name, g.GroupID, false});
  // A contact in no group (id 0) gets every group and no Remove item; the separator appears only
  // when groups precede Remove.
  if (contact->GroupID != 0) choices.push_back({msgRemoveFromGroup, 0, !choices.empty()});
  return choices;
}

// ---- Header menu ----

std::string HeaderAnnouncementReceivers(uint8_t kind, const std::string& name, int32_t groupId) {
  std::string receivers;
  // Checked before the group case, so a department header never reads the contact list.
  if (kind == nkDepartment) return name + "*;";
  if (kind != nkGroup) return receivers;
  auto listed = [](int32_t id) {
    // Id 0 never counts as listed, so it joins the contacts of an unknown group.
    return id != 0 && std::any_of(GroupList.begin(), GroupList.end(), [id](const TGroupRecord& g) { return g.GroupID == id; });
  };
  for (const TContactRecord& c : ContactList)
    if (groupId != 0 ? c.GroupID == groupId : !listed(c.GroupID)) receivers += c.UserName + ";";
  return receivers;
}

// ---- Search box ----

TSearchStep SearchStep(std::string_view previous, std::string_view next) {
  const bool wasBlank = Trimmed(previous).empty(), isBlank = Trimmed(next).empty();
  // Blankness is checked first, so going from blank to blank also gives FilterThenRestoreState;
  // "a" to "ab" gives Filter.
  if (isBlank) return TSearchStep::FilterThenRestoreState;
  if (wasBlank) return TSearchStep::SaveStateThenFilter;
  return TSearchStep::Filter;
}

// ---- Keep on Top ----

TKeepOnTopTarget KeepOnTopTarget(TActiveWindow active) {
  switch (active) {
    case TActiveWindow::None:
    // With no active window, for example when the tray menu is used, the command applies to the
    // main window.
    case TActiveWindow::Main: return TKeepOnTopTarget::MainWindow;
    case TActiveWindow::Chat: return TKeepOnTopTarget::ChatWindow;
    case TActiveWindow::Other: return TKeepOnTopTarget::Nothing;
  }
  // Reached only by a value outside the enumeration.
  return TKeepOnTopTarget::Nothing;
}

// ---- Closing and starting ----

TCloseAction MainWindowCloseAction(bool trayAvailable) {
  return trayAvailable ? TCloseAction::HideToTray : TCloseAction::Exit;
}

TStartShow MainWindowStartShow(bool startMinimized, bool trayAvailable) {
  if (!startMinimized) return TStartShow::Normal;
  // Hidden only with a tray, because a hidden window with no tray icon could not be brought back.
  return trayAvailable ? TStartShow::Hidden : TStartShow::Minimized;
}
