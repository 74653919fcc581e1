// The directory lists the server sends at login: departments, the user's groups and his
// contacts with presence. The main thread owns them; the dispatch of "departmentlist",
// "grouplist" and "contactlist" fills them, and a repeated list replaces the earlier one.
//
// Records are values keyed by user name (group id, department name): nothing outside this unit
// keeps a pointer or an index into the lists, so a menu or a window that outlives a change
// looks its contact up again by name. A user is listed at most once: an "addcontact" for a user
// already listed refreshes that record instead of listing him twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uProtocol.h"

// Node kinds of the records (and of the contact tree).
inline constexpr uint8_t nkSearchResults = 0;
inline constexpr uint8_t nkOnline = 1;
inline constexpr uint8_t nkOffline = 2;
inline constexpr uint8_t nkDepartment = 3;
inline constexpr uint8_t nkGroup = 4;
inline constexpr uint8_t nkContact = 5;

// Longest text a record keeps, in characters.
inline constexpr size_t MaxRecordTextLength = 250;

// The first MaxLength characters (code points) of a UTF-8 text; never splits a character.
std::string CutRecordText(std::string_view text, size_t maxLength = MaxRecordTextLength);

struct TDepartmentRecord {
  uint8_t Kind = nkDepartment;
  std::string Name, Description;
  bool AllowRegister = false;
};

struct TGroupRecord {
  uint8_t Kind = nkGroup;
  int32_t GroupID = 0;
  std::string Name;
};

struct TContactRecord {
  uint8_t Kind = nkContact;
  std::string UserName, FirstName, LastName, Department;
  int32_t GroupID = 0;  // 0: in no group
  std::string JobTitle, Email;
  int32_t Status = 0;  // presence number
  std::string StatusMessage;
  bool NoPicture = false;              // the server said the contact has no picture
  std::optional<std::string> Picture;  // JPEG bytes once received
};

extern std::vector<TDepartmentRecord> DepartmentList;
extern std::vector<TGroupRecord> GroupList;
extern std::vector<TContactRecord> ContactList;

// Replace a whole list with one the server sent. Every text is cut to MaxRecordTextLength.
// A contact still listed keeps the picture already received for him (and the no-picture mark);
// a user sent twice is kept once (the later entry wins).
void ReplaceDepartmentList(std::vector<TDepartmentRecord> records);
void ReplaceGroupList(std::vector<TGroupRecord> records);
void ReplaceContactList(std::vector<TContactRecord> records);
// The same from the lists as read off the wire.
void ReplaceList(const TDepartmentList& list);
void ReplaceList(const TGroupList& list);
void ReplaceList(const TContactList& list);

// Empties all three lists (the session went offline).
void ClearContactLists();

// ---- Names ----

// User names "match" ignoring the letter case of ASCII letters; "equal" compares bytes.
bool SameUserName(std::string_view a, std::string_view b);
// Compares after folding the ASCII letters to lower case, then by character code.
int CompareFolded(std::string_view a, std::string_view b);

// A copy of the contact whose user name matches, or nothing. Never a reference into the list.
std::optional<TContactRecord> FindContact(std::string_view userName);
bool IsContact(std::string_view userName);

// First and last name, trimmed and joined by a blank; empty when neither is known.
std::string FullNameOf(std::string_view firstName, std::string_view lastName);

// The name every window shows for a user: the full name, followed by the user name in round
// brackets when WithUserName; the user name alone when no full name is known. The own user is
// named from Own*, anybody else from his contact record (the user name alone when he is none).
std::string GetDisplayName(std::string_view userName, bool withUserName, std::string_view ownUserName,
                           std::string_view ownFirstName, std::string_view ownLastName);
// The same with the logged-in user as the own user: uClientSession.

// ---- Changes from the server's messages ----
// Each returns the user name (as stored) of the record it changed, or nothing when no record
// changed, so that the tree can update that one row.

// Presence: the first record whose name matches takes the status number of the word (taken as
// received: an unknown word, lower case included, is offline) and the message.
std::optional<std::string> SetContactStatus(std::string_view userName, std::string_view statusWord,
                                            std::string_view statusMessage);
// "addcontact": appends a new record, or refreshes the fields of the record whose name matches
// (keeping its picture). Texts are cut; GroupID text must be a decimal number (or empty for no
// group), otherwise std::invalid_argument is thrown before anything changes.
std::string AddContact(std::string_view userName, std::string_view firstName, std::string_view lastName,
                       std::string_view department, std::string_view jobTitle, std::string_view email,
                       std::string_view groupIdText, std::string_view statusWord);
// "removecontact": removes the record whose name equals the given one byte for byte.
std::optional<std::string> RemoveContact(std::string_view userName);
// "updatecontact": the record whose name equals the given one takes the four texts (cut).
std::optional<std::string> UpdateContactDetails(std::string_view userName, std::string_view firstName,
                                                std::string_view lastName, std::string_view jobTitle,
                                                std::string_view email);
// "setgroup": the record whose name matches takes the group id.
std::optional<std::string> SetContactGroupID(std::string_view userName, int32_t groupId);
// "picture": Blank marks the contact as having no picture and drops the one held; otherwise
// the JPEG bytes become his picture.
std::optional<std::string> SetContactPictureData(std::string_view userName, bool blank, std::string jpegBytes);

// Groups: "creategroup" appends (a group id already listed is renamed instead), "deletegroup"
// removes the group and files its contacts under no group (returns their names),
// "renamegroup" renames (false when no group has the id).
void AddGroup(std::string_view name, int32_t groupId);
std::vector<std::string> DeleteGroup(int32_t groupId);
bool RenameGroup(int32_t groupId, std::string_view newName);

// ---- Custom statuses ----

// The Index-th entry (from 0) of the CustomStatus option: entries are "WORD,message;" one
// after the other. An index past the last entry gives two empty texts.
void GetCustomStatus(std::string_view customStatus, int index, std::string& statusWord, std::string& statusMessage);

// ---- Contact-list files ----

// The file's XML text (with declaration): root "contactlist" version "2.1", one "contact"
// element per contact holding his user name, from the last contact to the first.
std::string ContactListFileText(const std::vector<TContactRecord>& contacts);
// Writes it, replacing the file; false when the file cannot be written.
bool SaveContactListFile(const std::string& fileName, const std::vector<TContactRecord>& contacts);
// The user names of a contact-list file in document order (children not named "contact" are
// skipped, blank names too). Nothing when the file cannot be read, is not XML or its root is
// not "contactlist".
std::optional<std::vector<std::string>> ReadContactListFile(const std::string& fileName);
std::optional<std::vector<std::string>> ParseContactListText(std::string_view text);
