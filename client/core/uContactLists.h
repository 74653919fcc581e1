// The directory lists the server sends at login: departments, the user's groups and his
// contacts with presence. The main thread owns them; the dispatch of "departmentlist",
// "grouplist" and "contactlist" fills them, and a repeated list replaces the earlier one.
// The contact tree and the handlers that change single records build on these.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  bool NoPicture = false;               // the server said the contact has no picture
  std::optional<std::string> Picture;   // JPEG bytes once received
};

extern std::vector<TDepartmentRecord> DepartmentList;
extern std::vector<TGroupRecord> GroupList;
extern std::vector<TContactRecord> ContactList;

// Replace a whole list with one the server sent. Every text is cut to MaxRecordTextLength.
// A contact still listed keeps the picture already received for him (and the no-picture mark).
void ReplaceDepartmentList(std::vector<TDepartmentRecord> records);
void ReplaceGroupList(std::vector<TGroupRecord> records);
void ReplaceContactList(std::vector<TContactRecord> records);

// Empties all three lists (the session went offline).
void ClearContactLists();
