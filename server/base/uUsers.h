// Making a user account: the one place that decides whether a new account may exist and
// writes its row. The messenger's registration, the administration's add and the import all
// come here, so an account refused by one is refused by the others for the same reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A user's row as the administration reads and writes it (department by name).
struct TUserRecord {
  bool Enabled = false;
  std::string UserName;
  std::string Password;
  bool LDAPAuthentication = false;
  std::string Department;
  std::string JobTitle;
  std::string FirstName;
  std::string LastName;
  std::string EMail;
};

// Column widths of the Users table, in characters.
inline constexpr size_t MaxUserNameLength = 50;
inline constexpr size_t MaxPasswordLength = 100;
inline constexpr size_t MaxPersonNameLength = 50;  // first and last name
inline constexpr size_t MaxUserFieldLength = 250;  // job title and e-mail

enum class TCreateUser {
  Created,
  InvalidName,       // empty, or a character that receiver lists or folder names use
  NameTooLong,
  NameTaken,         // a user of that name exists, in any letter case
  NoSuchDepartment,  // none of that name, in any letter case
  PasswordTooShort,  // fewer characters than Configuration->MinimumPasswordLength
  PasswordEmpty,     // under a minimum of 0 too: an empty password lets anyone in
  PasswordTooLong,
  ValueTooLong,      // a first or last name, job title or e-mail wider than its column
};

// A name that later addresses a user in receiver lists ("a, b", "Sales*") and in paths of
// the client's per-user folders must not carry their separators. Says nothing of its length.
bool IsValidUserNameForm(std::string_view AName);

// The password rule of every new or changed password: not empty, at least the minimum in
// force, at most the column's width. Created when it passes.
TCreateUser CheckPassword(std::string_view APassword);

// Checks the record and inserts the row, with the user name as given (callers decide its
// letter case) and the creation date now. Order of the checks: name form, name length, name
// taken, department, password, field widths; the first that fails is the result and
// nothing is written. Database errors raise.
TCreateUser CreateUser(const TUserRecord& AUser);

inline constexpr const char* EmptyPasswordText = "Please give a password.";
// "Password length must be at least %d characters." filled with the minimum in force.
std::string PasswordTooShortText(int AMinimum);
// "Password length must be at most %d characters." filled with MaxPasswordLength.
std::string PasswordTooLongText();
