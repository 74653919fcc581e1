// What the conference, announcement, contact, search, group, profile, picture and password
// windows decide without pixels: key filters, input checks, receiver lists, the search window's
// states, the own profile as sent, web addresses and the picture chooser's request. The
// windows in client/ui only wire these to their widgets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uConstants.h"
#include "client/core/uXML.h"
#include "common/uFields.h"  // TrimText

// ---- Texts of these windows that the common message table does not hold ----
inline constexpr const char* msgEnterRoomName = "Please enter a Room Name.";
inline constexpr const char* msgNewPasswordDoesNotMatch = "New password does not match.";
inline constexpr const char* msgNoRoomTitle = "[None]";
inline constexpr const char* msgConfirmReplacePicture = "A picture named \"%s\" is already in your pictures. Replace it?";
inline constexpr const char* msgConfirmRemovePicture = "Remove the picture \"%s\" from your pictures?";


// ---- Key filters (the character typed, as a code point; 8 is backspace) ----

// Name boxes (add contact, group names, the six search boxes): everything but the apostrophe.
bool AcceptsNameKey(char32_t c);
// The "Other Contact" user-name box: backspace, digits and the ASCII letters.
bool AcceptsUserNameKey(char32_t c);
// Birth day, month and year: backspace and digits.
bool AcceptsDigitKey(char32_t c);

// ---- Input checks: the warning text, or empty when the input will do ----

std::string CheckRoomName(std::string_view name);
std::string CheckInviteList(std::string_view contacts);
std::string CheckUserName(std::string_view userName);
std::string CheckGroupName(std::string_view groupName);
// GroupIndex is the chosen item of the group list, -1 for none.
std::string CheckRenameGroup(int groupIndex, std::string_view newName);
std::string CheckDeleteGroup(int groupIndex);
std::string CheckSearchCondition(const std::vector<std::string>& boxes);
std::string CheckNewPassword(std::string_view newPassword, std::string_view confirmation);

// The title a new room is created with: "[None]" for a blank title, else the title as typed.
std::string RoomTitleFor(std::string_view title);

// ---- Receiver lists ----

// The pre-selection of the selection dialog: entries separated by "," or ";", each trimmed
// and lower-cased; empty entries are skipped.
std::vector<std::string> SplitReceivers(std::string_view receivers);
// The list the selection dialog returns: every department as "<name>*;", then every user as
// "<name>;", in the order given.
std::string MakeReceiverList(const std::vector<std::string>& departments, const std::vector<std::string>& users);
// Whether a department or a user is in a pre-selection made by SplitReceivers.
bool IsDepartmentPreselected(const std::vector<std::string>& preselected, std::string_view department);
bool IsUserPreselected(const std::vector<std::string>& preselected, std::string_view userName);
// The one "addcontact" user list of the checked search results (given in row order): each
// name followed by ";", from the last row to the first.
std::string CheckedUsersText(const std::vector<std::string>& checkedInRowOrder);

// ---- The search window's states ----

enum class TSearchEvent { Reset, Started, Cancelled, Finished };
struct TSearchView {
  std::string ButtonCaption;  // "Search" or "Cancel"
  int Tag = 0;                // 1 while a search runs
  std::string StateText;      // status bar panel 1
  std::string ResultText;     // status bar panel 2
  bool ClearResults = false;
};
// The window after Event; Count is the finished search's count. Reset is what closing the
// window and the end of a session show.
TSearchView SearchViewFor(TSearchEvent event, int count = 0);

// ---- Profiles ----

// The gender list of the own profile: 0 empty, 1 "Male", 2 "Female".
std::string GenderCode(int index);
int GenderIndex(std::string_view code);
// Another user's profile: "Male", "Female", or "n/a".
std::string GenderDisplayText(std::string_view code);
// A profile value as a read-only box shows it: "n/a" when empty.
std::string ProfileValueText(std::string_view value);
// A multi-line box's text from the wire (CR LF) and back (the boxes use LF).
std::string WireToBoxText(std::string_view text);
std::string BoxToWireText(std::string_view text);
// The own profile as sent: the boxes as typed (multi-line texts with LF), the gender from
// the chosen item; line breaks travel as CR LF.
TProfileFields AssembleProfileFields(TProfileFields typed, int genderIndex);

// The address "Go" opens for a web-page box: http and https only; a text without a scheme
// gets "http://". Nothing for an empty box, "n/a", another scheme or a text that is no address.
std::optional<std::string> WebPageUrl(std::string_view text);
// "mailto:" with the address percent-encoded (only letters, digits, "-._~" and "@" stay).
std::string MailToUrl(std::string_view email);

// ---- Picture chooser ----

enum class TPictureRequest { None, Delete, Upload };
// OK of the picture chooser: delete with "Don't show a picture" checked; upload the preview
// when it holds a picture of the user's choice; nothing when it is empty or shows only the
// no-picture placeholder.
TPictureRequest PictureRequestFor(bool dontShowPicture, bool previewHasImage, bool previewIsPlaceholder);
// Whether a file of the pictures folder is listed: extension .bmp, .png, .jpg or .jpeg in
// any case, and some name before it.
bool IsPictureFileName(std::string_view fileName);
// The file name without its extension (the list's caption).
std::string PictureCaption(std::string_view fileName);
// The picture files of a folder (IsPictureFileName), not folders, in the order the file
// system lists them; names only.
std::vector<std::string> ListPictureFiles(const std::string& folder);
