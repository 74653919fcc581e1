/*
 * Checks a new user account and inserts its row. CreateUser runs the name form and length checks,
 * asks the database whether the name is taken, resolves the department name to its ID, applies
 * CheckPassword and the field widths, and writes only once all of them pass. Each dataset opened
 * for a lookup is freed before the next step. Lengths are measured with CharacterCount. The text
 * helpers build the messages that go with the password results.
 */
#include "server/base/uUsers.h"

#include <algorithm>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uHelper.h"
#include "server/base/uSQL.h"

namespace {

bool UserNameTaken(const std::string& name) {
  // Any row in the result means the name is taken; the dataset is freed before the answer is
  // returned.
  TDataSetPtr ds = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
  const bool taken = !ds->Eof();
  FreeDataSet(ds);
  return taken;
}

}  // namespace

bool IsValidUserNameForm(std::string_view AName) {
  if (AName.empty()) return false;
  for (unsigned char c : AName) {
    // Control bytes, DEL and the separators are refused; bytes from 0x80 up pass.
    if (c < 0x20 || c == 0x7F || c == ' ' || c == ',' || c == ';' || c == '*' || c == '/' || c == '\\') return false;
  }
  // "." and ".." would name the current or parent folder in a path.
  return AName != "." && AName != "..";
}

TCreateUser CheckPassword(std::string_view APassword) {
  const size_t characters = CharacterCount(APassword);
  // A negative configured minimum counts as 0. The short check comes before the empty one: with a
  // minimum of 8, "" gives PasswordTooShort; with a minimum of 0 it falls through to
  // PasswordEmpty.
  if (characters < static_cast<size_t>(std::max(0, Configuration->MinimumPasswordLength.Get())))
    return TCreateUser::PasswordTooShort;
  if (characters == 0) return TCreateUser::PasswordEmpty;
  if (characters > MaxPasswordLength) return TCreateUser::PasswordTooLong;
  return TCreateUser::Created;
}

TCreateUser CreateUser(const TUserRecord& AUser) {
  if (!IsValidUserNameForm(AUser.UserName)) return TCreateUser::InvalidName;
  if (CharacterCount(AUser.UserName) > MaxUserNameLength) return TCreateUser::NameTooLong;
  // The messenger finds users without regard to letter case: Bob beside bob would be one
  // account to it.
  if (UserNameTaken(AUser.UserName)) return TCreateUser::NameTaken;

  TDataSetPtr dept = OpenDataSet(SQLSelectDepartmentByName, {{"depName", AUser.Department}});
  if (dept->Eof()) {
    FreeDataSet(dept);
    return TCreateUser::NoSuchDepartment;
  }
  // The ID is read out before the dataset is freed, since the insert needs it.
  const int32_t departmentID = dept->FieldByName("depID").AsInteger();
  FreeDataSet(dept);

  if (const TCreateUser p = CheckPassword(AUser.Password); p != TCreateUser::Created) return p;
  if (CharacterCount(AUser.FirstName) > MaxPersonNameLength || CharacterCount(AUser.LastName) > MaxPersonNameLength ||
      CharacterCount(AUser.JobTitle) > MaxUserFieldLength || CharacterCount(AUser.EMail) > MaxUserFieldLength)
    return TCreateUser::ValueTooLong;

  try {
    WriteSQL(SQLInsertUser, {{"usrEnabled", BoolToFlag(AUser.Enabled)},
                             {"usrDepartmentID", departmentID},
                             {"usrLDAPAuthentication", BoolToFlag(AUser.LDAPAuthentication)},
                             {"usrUserName", AUser.UserName},
                             {"usrPassword", AUser.Password},
                             {"usrFirstName", AUser.FirstName},
                             {"usrLastName", AUser.LastName},
                             {"usrEMail", AUser.EMail},
                             {"usrBusinessTitle", AUser.JobTitle},
                             {"usrCreationDate", SQLTimestamp(Now())}});
  } catch (const EDatabaseError&) {
    // Two accounts of one name made at once: the unique key refuses the second.
    if (UserNameTaken(AUser.UserName)) return TCreateUser::NameTaken;
    // Any other database error reaches the caller unchanged.
    throw;
  }
  return TCreateUser::Created;
}

std::string PasswordTooShortText(int AMinimum) {
  // With AMinimum 8 this gives "Password length must be at least 8 characters."
  return "Password length must be at least " + std::to_string(AMinimum) + " characters.";
}

std::string PasswordTooLongText() {
  return "Password length must be at most " + std::to_string(MaxPasswordLength) + " characters.";
}
