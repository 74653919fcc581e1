// Users, departments and the messenger's connections.
#include <cctype>

#include "server/base/uConfiguration.h"
#include "server/base/uDataWriter.h"
#include "server/base/uHelper.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"
#include "server/webadmin/uLocalizeWebAdmin.h"
#include "server/webadmin/uServerAdmin.h"
#include "server/webadmin/uServerAdminShared.h"

using namespace serveradmin;

namespace {

// Column limit of the schema, so that over-long input gets a clear refusal.
constexpr size_t MaxDepartmentNameLength = 50;

// The name is lowercased byte by byte before comparing, so "_DEFAULT" and "_Default" both count as
// the default department.
bool IsDefaultDepartment(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "_default";
}

bool UserExists(const std::string& name) {
  // Only whether a row came back matters; the usrID value itself is discarded.
  return FirstValue(SQLWebSelectUser, {{"usrUserName", name}}, "usrID").has_value();
}

std::optional<int32_t> DepartmentID(const std::string& name) {
  const auto v = FirstValue(SQLWebSelectDepartment, {{"depName", name}}, "depID");
  // Gives an empty optional when no department row matches the exact name; otherwise the row's
  // depID as an integer.
  return v ? std::optional<int32_t>(v->AsInteger()) : std::nullopt;
}

}  // namespace

namespace serveradmin {

// Created maps to an empty string, so AddUser can assign the result to AError unconditionally and
// leave it empty on success.
std::string CreateUserRefusal(TCreateUser AResult, const std::string& AUserName) {
  switch (AResult) {
    case TCreateUser::Created: return "";
    // InvalidName is split into two texts: one for an empty name and one for any other invalid
    // name.
    case TCreateUser::InvalidName: return AUserName.empty() ? STR_EMPTY_USER_NAME : STR_INVALID_USER_NAME;
    case TCreateUser::NameTooLong: return STR_USER_NAME_TOO_LONG;
    case TCreateUser::NameTaken: return STR_USERNAME_CONFLICT;
    case TCreateUser::NoSuchDepartment: return STR_NO_SUCH_DEPARTMENT;
    // The text includes the minimum length configured at the moment of the call.
    case TCreateUser::PasswordTooShort: return PasswordTooShortText(Configuration->MinimumPasswordLength);
    case TCreateUser::PasswordEmpty: return EmptyPasswordText;
    case TCreateUser::PasswordTooLong: return PasswordTooLongText();
    case TCreateUser::ValueTooLong: return STR_VALUE_TOO_LONG;
  }
  // Reached only for a value outside the listed enumerators.
  return STR_UNKNOWN_ERROR;
}

}  // namespace serveradmin

// ---- Users and departments ----

bool GetUser(const std::string& AUserName, TSystemUserRecord& AUser, std::string& AError) {
  try {
    TDataSetPtr ds = OpenDataSet(SQLWebSelectUserWithDepartment, {{"usrUserName", AUserName}});
    // With no matching row, the data set is freed before returning the refusal.
    if (ds->Eof()) {
      FreeDataSet(ds);
      return Fail(AError, STR_NO_SUCH_USER);
    }
    TSystemUserRecord u;
    // Flags are stored as "T"; any other stored value reads as false.
    u.Enabled = ds->FieldByName("usrEnabled").AsString() == "T";
    u.UserName = ds->FieldByName("usrUserName").AsString();
    u.Password = ds->FieldByName("usrPassword").AsString();
    u.LDAPAuthentication = ds->FieldByName("usrLDAPAuthentication").AsString() == "T";
    u.Department = ds->FieldByName("depName").AsString();
    u.JobTitle = ds->FieldByName("usrBusinessTitle").AsString();
    u.FirstName = ds->FieldByName("usrFirstName").AsString();
    u.LastName = ds->FieldByName("usrLastName").AsString();
    u.EMail = ds->FieldByName("usrEMail").AsString();
    FreeDataSet(ds);
    // AUser is assigned only after every field has been read, so a read that raises leaves the
    // caller's record unchanged.
    AUser = std::move(u);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}


bool AddUser(const TSystemUserRecord& AUser, std::string& AError) {
  try {
    // CreateUser does all validation; this function only turns its result into text. Any exception
    // becomes STR_UNKNOWN_ERROR.
    const TCreateUser result = CreateUser(AUser);
    AError = CreateUserRefusal(result, AUser.UserName);
    return result == TCreateUser::Created;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool AddUser(bool AEnabled, bool ALDAPAuthentication, const std::string& AUserName, const std::string& APassword,
             const std::string& ADepartment, const std::string& AJobTitle, const std::string& AFirstName,
             const std::string& ALastName, const std::string& AEMail, std::string& AError) {
  // The braced list fills TSystemUserRecord by position: Enabled, UserName, Password,
  // LDAPAuthentication, Department, and so on. That order differs from the parameters, where the
  // LDAP flag comes before the user name, so keep it matched to the record's declaration.
  return AddUser(TSystemUserRecord{AEnabled, AUserName, APassword, ALDAPAuthentication, ADepartment, AJobTitle,
                                   AFirstName, ALastName, AEMail},
                 AError);
}

bool EditUser(bool AEnabled, const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
              const std::string& AFirstName, const std::string& ALastName, const std::string& AEMail,
              std::string& AError) {
  try {
    // Both existence checks run before the write so each refusal gets its own text. The department
    // is looked up by exact name, and its id is what gets stored.
    if (!UserExists(AUserName)) return Fail(AError, STR_NO_SUCH_USER);
    const auto depID = DepartmentID(ADepartment);
    if (!depID) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    WriteSQL(SQLWebUpdateUser, {{"usrEnabled", BoolToFlag(AEnabled)},
                                {"usrDepartmentID", *depID},
                                {"usrBusinessTitle", AJobTitle},
                                {"usrFirstName", AFirstName},
                                {"usrLastName", ALastName},
                                {"usrEMail", AEMail},
                                {"usrUserName", AUserName}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool SetUserPassword(const std::string& AUserName, bool ALDAPAuthentication, const std::string& APassword,
                     std::string& AError) {
  try {
    if (!UserExists(AUserName)) return Fail(AError, STR_NO_SUCH_USER);
    // The password goes through the same CheckPassword rules as a new user, and its refusals get
    // the same texts through CreateUserRefusal.
    if (const TCreateUser p = CheckPassword(APassword); p != TCreateUser::Created) {
      AError = CreateUserRefusal(p, AUserName);
      return false;
    }
    WriteSQL(SQLWebUpdateUserPassword, {{"usrLDAPAuthentication", BoolToFlag(ALDAPAuthentication)},
                                        {"usrPassword", APassword},
                                        {"usrUserName", AUserName}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool DeleteUser(const std::string& AUserName, std::string& AError) {
  try {
    if (!UserExists(AUserName)) return Fail(AError, STR_NO_SUCH_USER);
    // The disconnect comes before the delete. Its result is ignored, and DisconnectMessengerUser
    // catches its own exceptions, so a messenger failure never stops the delete.
    DisconnectMessengerUser(AUserName);
    WriteSQL(SQLWebDeleteUser, {{"usrUserName", AUserName}});
    // The messenger keeps user ids by name: a user made later under this name is another one.
    if (dmSrvMessenger) dmSrvMessenger->ForgetUser(AUserName);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool GetDepartment(const std::string& AName, TSystemDepartmentRecord& ADepartment, std::string& AError) {
  try {
    // The lookup uses the exact name, whereas AddDepartment checks for conflicts without regard to
    // case.
    TDataSetPtr ds = OpenDataSet(SQLWebSelectDepartment, {{"depName", AName}});
    if (ds->Eof()) {
      FreeDataSet(ds);
      return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    }
    TSystemDepartmentRecord d;
    d.AllowRegister = ds->FieldByName("depAllowRegister").AsString() == "T";
    d.Name = ds->FieldByName("depName").AsString();
    d.Description = ds->FieldByName("depDescription").AsString();
    FreeDataSet(ds);
    ADepartment = std::move(d);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool AddDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription,
                   std::string& AError) {
  try {
    // Checks run in this order: empty name; name longer than 50 characters (counted in characters,
    // not bytes); a conflict ignoring case; description longer than 255 characters. For example,
    // "Sales" is refused when "SALES" exists.
    if (AName.empty()) return Fail(AError, STR_EMPTY_DEPARTMENT_NAME);
    if (CharacterCount(AName) > MaxDepartmentNameLength) return Fail(AError, STR_DEPARTMENT_NAME_TOO_LONG);
    if (FirstValue(SQLWebSelectDepartmentAnyCase, {{"depName", AName}}, "depID"))
      return Fail(AError, STR_DEPARTMENT_CONFLICT);
    if (CharacterCount(ADescription) > 255) return Fail(AError, STR_VALUE_TOO_LONG);
    ExecuteSQL(SQLWebInsertDepartment,
               {{"depAllowRegister", BoolToFlag(AAllowRegister)}, {"depName", AName}, {"depDescription", ADescription}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool EditDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription,
                    std::string& AError) {
  try {
    // Only the description and the registration flag change; the name identifies the row and
    // cannot be changed here.
    if (!DepartmentID(AName)) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    if (CharacterCount(ADescription) > 255) return Fail(AError, STR_VALUE_TOO_LONG);
    ExecuteSQL(SQLWebUpdateDepartment,
               {{"depAllowRegister", BoolToFlag(AAllowRegister)}, {"depDescription", ADescription}, {"depName", AName}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool DeleteDepartment(const std::string& AName, std::string& AError) {
  // The default department, in any case, is refused before the database is touched.
  if (IsDefaultDepartment(AName)) return Fail(AError, STR_CANNOT_DELETE_DEFAULT_DEPARTMENT);
  try {
    if (!DepartmentID(AName)) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    // The statement removes the row only when no users remain in it. Whether the department can
    // still be found afterwards tells which case happened: still found means it had users and was
    // kept.
    WriteSQL(SQLWebDeleteDepartmentWithoutUsers, {{"depName", AName}});
    if (DepartmentID(AName)) return Fail(AError, STR_DEPARTMENT_HAS_USERS);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool MoveDepartment(const std::string& AName, const std::string& ADestinationName, std::string& AError) {
  // The default department is refused as a source because the move deletes the source afterwards.
  // It may still be the destination.
  if (IsDefaultDepartment(AName)) return Fail(AError, STR_CANNOT_DELETE_DEFAULT_DEPARTMENT);
  try {
    const auto source = DepartmentID(AName);
    if (!source) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    const auto destination = DepartmentID(ADestinationName);
    if (!destination) return Fail(AError, STR_NO_SUCH_DESTINATION_DEPARTMENT);
    // Ids are compared, so moving "Sales" onto "Sales" is refused before anything is written.
    if (*source == *destination) return Fail(AError, STR_MOVE_ONTO_ITSELF);
    // Together: users are never left in a department that is gone, nor moved when it stays.
    WriteSQLTogether({{SQLWebMoveDepartmentUsers, {{"DestinationID", *destination}, {"SourceID", *source}}},
                      {SQLWebDeleteDepartment, {{"depName", AName}}}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

// ---- Connections ----

bool DisconnectMessengerUser(const std::string& AUserName) {
  try {
    // Returns false when there is no messenger, when DisconnectUser returns false, or when it
    // raises.
    return dmSrvMessenger && dmSrvMessenger->DisconnectUser(AUserName);
  } catch (...) {
    return false;
  }
}

void BroadcastAnnouncement(const std::string& ASubject, const std::string& ABody) {
  try {
    if (!dmSrvMessenger) return;
    // The announcement goes out under the name "Admin" with the current time. Any failure is
    // swallowed and nothing is reported to the caller.
    dmSrvMessenger->Broadcast(BuildAnnouncement("Admin", Now(), false, ASubject, "Arial", 10, 0, "", ABody));
  } catch (...) {
  }
}

std::vector<TMessengerConnectionRecord> MessengerConnections() {
  std::vector<TMessengerConnectionRecord> list;
  try {
    if (!dmSrvMessenger) return list;
    // User names are cut to 255 by LimitText. If anything raises, the entries collected so far are
    // still returned.
    for (auto& c : dmSrvMessenger->ListConnections())
      list.push_back(TMessengerConnectionRecord{LimitText(c.UserName, 255), c.Status, c.IP, c.LoggedOn});
  } catch (...) {
  }
  return list;
}
