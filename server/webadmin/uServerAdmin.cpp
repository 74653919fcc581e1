/*
 * Carries out the web administration's operations: users and departments in the database, listener
 * and messaging settings, the export and import documents, the archive search statements, the log
 * view and the system information. The database operations first check their input with small
 * lookups, then write. They turn any exception into a page text in AError with a false result, and
 * clear AError on success. Settings changes go through ChangeAndSave, which holds one lock while
 * Configuration is changed and written to configuration.xml. The search builders only assemble a
 * statement and its parameters for the caller to run.
 */
#include "server/webadmin/uServerAdmin.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/http/response.h"
#include "platform/xml/xml.h"
#include "server/base/uConfiguration.h"
#include "server/base/uDataWriter.h"
#include "server/base/uHelper.h"
#include "server/base/uListeners.h"
#include "server/gateway/uSrvGateway.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"
#include "server/webadmin/uLocalizeWebAdmin.h"
#include "server/webadmin/uSrvWebAdmin.h"

namespace {

// Changes of Configuration and the save that follows them happen under this lock.
std::mutex gConfigurationLock;

// Column limit of the schema, so that over-long input gets a clear refusal.
constexpr size_t MaxDepartmentNameLength = 50;

// A user of an import document that CreateUser refused; its text is the page's.
class EImportRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The change and the save run under one lock, so two administrators' changes are not interleaved
// and the file is written from a finished state. If the save throws, the guard releases the lock,
// the exception reaches the caller and the change stays in memory.
template <typename Change>
void ChangeAndSave(Change change) {
  std::lock_guard lock(gConfigurationLock);
  change(*Configuration);
  Configuration->SaveToFile(ProgramFolder + "configuration.xml");
}

// Lets a refusal be one statement: return Fail(AError, text).
bool Fail(std::string& AError, const char* text) {
  AError = text;
  return false;
}

// Compares a lowercased copy, so "_Default", "_DEFAULT" and "_default" all name the protected
// department; tolower gets unsigned char values so bytes above 127 stay defined.
bool IsDefaultDepartment(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "_default";
}

// The first row's field, or nothing when the statement found no row.
std::optional<platform::firebird::Value> FirstValue(const char* sql, const TSQLParams& params, const char* field) {
  // Reads only the first row, so it serves both existence checks and single-value lookups; no row
  // gives an empty optional, not an exception.
  TDataSetPtr ds = OpenDataSet(sql, params);
  std::optional<platform::firebird::Value> v;
  if (!ds->Eof()) v = ds->FieldByName(field).Get();
  FreeDataSet(ds);
  return v;
}

bool UserExists(const std::string& name) {
  // An exact-case match, unlike the any-case lookups used for conflicts.
  return FirstValue(SQLWebSelectUser, {{"usrUserName", name}}, "usrID").has_value();
}

std::optional<int32_t> DepartmentID(const std::string& name) {
  // An exact match: "sales" does not find "Sales" here, unlike EnsureDepartment's lookup.
  const auto v = FirstValue(SQLWebSelectDepartment, {{"depName", name}}, "depID");
  return v ? std::optional<int32_t>(v->AsInteger()) : std::nullopt;
}

// Maps the six listener keys to their settings; any other key gives null, and every caller returns
// or reports false on it.
TListenerSettings* SettingsOf(const std::string& key) {
  TConfiguration& c = *Configuration;
  if (key == "webadmin") return &c.WebAdmin;
  if (key == "webadmin_ssl") return &c.SecureWebAdmin;
  if (key == "messenger") return &c.Messenger;
  if (key == "messenger_ssl") return &c.SecureMessenger;
  if (key == "gateway") return &c.Gateway;
  if (key == "gateway_ssl") return &c.SecureGateway;
  return nullptr;
}

bool ListenerActive(const std::string& key) {
  // The _ssl suffix picks the secure listener of the same module; a module that does not exist
  // counts as stopped.
  if (key == "webadmin" || key == "webadmin_ssl")
    return dmSrvWebAdmin && dmSrvWebAdmin->Active(key == "webadmin_ssl");
  if (key == "messenger" || key == "messenger_ssl")
    return dmSrvMessenger && dmSrvMessenger->Active(key == "messenger_ssl");
  if (key == "gateway" || key == "gateway_ssl") return dmSrvGateway && dmSrvGateway->Active(key == "gateway_ssl");
  return false;
}

TSafeValue<bool>* SecureFlagOf(const std::string& key) {
  // Only the three plain keys have a flag, so for "_ssl" keys GetSecureRequired reports false and
  // SetSecureRequired changes nothing but still saves.
  if (key == "webadmin") return &Configuration->SecureWebAdminRequired;
  if (key == "messenger") return &Configuration->SecureMessengerRequired;
  if (key == "gateway") return &Configuration->SecureGatewayRequired;
  return nullptr;
}

TSafeValue<bool>* OfflineFlagOf(const std::string& kind) {
  if (kind == "message") return &Configuration->OfflineMessages;
  if (kind == "announcement") return &Configuration->OfflineAnnouncements;
  if (kind == "voicemessage") return &Configuration->OfflineVoiceMessages;
  return nullptr;
}

TSafeValue<bool>* ArchiveFlagOf(const std::string& kind) {
  if (kind == "message") return &Configuration->ArchiveMessages;
  if (kind == "announcement") return &Configuration->ArchiveAnnouncements;
  if (kind == "conference") return &Configuration->ArchiveConferences;
  return nullptr;
}

// Leading and trailing blanks and control characters removed.
std::string TrimControl(std::string_view text) {
  // Every byte up to ' ' counts, so tabs, CR and LF go too, while UTF-8 bytes stay. Example: "\t
  // Hi \r\n" gives "Hi"; an all-blank text gives "".
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string ChildText(const platform::xml::Element& parent, const char* name) {
  const platform::xml::Element child = parent.Child(name);
  // A missing child and an empty one read the same, so the import treats both as absent.
  return child ? child.Text() : std::string();
}

TDateTime DayStart(int day, int month, int year) {
  // Impossible dates such as 31 February throw; the search builders do not catch this, so it
  // reaches their caller.
  if (!IsValidDateTime(year, month, day, 0, 0, 0)) throw std::invalid_argument("No such date");
  return EncodeDateTime(year, month, day, 0, 0, 0, 0);
}

TDateTime DayEnd(int day, int month, int year) {
  // The last millisecond of the day, so BETWEEN covers the whole end day; a start and end on the
  // same day search that one day.
  if (!IsValidDateTime(year, month, day, 23, 59, 59, 999)) throw std::invalid_argument("No such date");
  return EncodeDateTime(year, month, day, 23, 59, 59, 999);
}

// Wraps the filter so LIKE matches it anywhere; an empty filter gives "%%", which puts no limit on
// the column, and % or _ typed by the user act as wildcards.
std::string Pattern(const std::string& filter) { return "%" + filter + "%"; }

}  // namespace

// ---- Users and departments ----

bool GetUser(const std::string& AUserName, TSystemUserRecord& AUser, std::string& AError) {
  try {
    // The inner join with Departments means a user whose department row is missing also reads as
    // no such user.
    TDataSetPtr ds = OpenDataSet(SQLWebSelectUserWithDepartment, {{"usrUserName", AUserName}});
    if (ds->Eof()) {
      FreeDataSet(ds);
      return Fail(AError, STR_NO_SUCH_USER);
    }
    TSystemUserRecord u;
    // Flags are stored as letters; only "T" is true, any other value reads as false.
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
    // The caller's record is replaced only on success, so on failure it keeps what it held.
    AUser = std::move(u);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

namespace {

// The administration's text for a refusal of CreateUser.
std::string CreateUserRefusal(TCreateUser AResult, const std::string& AUserName) {
  // Created maps to "", which AddUser stores as the cleared error. An empty name reported as
  // invalid gets the "please give a user name" text instead of the rule text.
  switch (AResult) {
    case TCreateUser::Created: return "";
    case TCreateUser::InvalidName: return AUserName.empty() ? STR_EMPTY_USER_NAME : STR_INVALID_USER_NAME;
    case TCreateUser::NameTooLong: return STR_USER_NAME_TOO_LONG;
    case TCreateUser::NameTaken: return STR_USERNAME_CONFLICT;
    case TCreateUser::NoSuchDepartment: return STR_NO_SUCH_DEPARTMENT;
    case TCreateUser::PasswordTooShort: return PasswordTooShortText(Configuration->MinimumPasswordLength);
    case TCreateUser::PasswordEmpty: return EmptyPasswordText;
    case TCreateUser::PasswordTooLong: return PasswordTooLongText();
    case TCreateUser::ValueTooLong: return STR_VALUE_TOO_LONG;
  }
  // Reached only by a value outside the listed cases.
  return STR_UNKNOWN_ERROR;
}

}  // namespace

bool AddUser(const TSystemUserRecord& AUser, std::string& AError) {
  try {
    // CreateUser does the checks and the insert; this only turns its result into the page text.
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
  return AddUser(TSystemUserRecord{AEnabled, AUserName, APassword, ALDAPAuthentication, ADepartment, AJobTitle,
                                   AFirstName, ALastName, AEMail},
                 AError);
}

bool EditUser(bool AEnabled, const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
              const std::string& AFirstName, const std::string& ALastName, const std::string& AEMail,
              std::string& AError) {
  try {
    // The name must match exactly, and the department must be given in its stored spelling.
    // Password and LDAP flag are left alone here; SetUserPassword changes them.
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
    // The LDAP flag and the password are written by one statement, so they change together.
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
    // Disconnecting before the row goes; DisconnectMessengerUser swallows its own errors, so a
    // failed disconnect never stops the delete.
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
    // Exact name match; on failure the caller's record is left as it was.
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
    // Checks run in this order, so an empty name is refused before its length or a conflict is
    // looked at.
    if (AName.empty()) return Fail(AError, STR_EMPTY_DEPARTMENT_NAME);
    // Counted with CharacterCount rather than size(), so the limit is in characters, not bytes.
    if (CharacterCount(AName) > MaxDepartmentNameLength) return Fail(AError, STR_DEPARTMENT_NAME_TOO_LONG);
    // Any letter case conflicts: with "Sales" stored, adding "SALES" is refused.
    if (FirstValue(SQLWebSelectDepartmentAnyCase, {{"depName", AName}}, "depID"))
      return Fail(AError, STR_DEPARTMENT_CONFLICT);
    // 255 characters is the limit for the description.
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
    // The name is the key of the update and cannot itself be changed here; it must match exactly.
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
  // Refused before any database access, in any letter case.
  if (IsDefaultDepartment(AName)) return Fail(AError, STR_CANNOT_DELETE_DEFAULT_DEPARTMENT);
  try {
    const auto depID = DepartmentID(AName);
    if (!depID) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    const auto users = FirstValue(SQLWebCountDepartmentUsers, {{"depID", *depID}}, "UserCount");
    // No count row counts as no users; any user left blocks the delete.
    if (users && users->AsInt64() > 0) return Fail(AError, STR_DEPARTMENT_HAS_USERS);
    ExecuteSQL(SQLWebDeleteDepartment, {{"depName", AName}});
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

bool MoveDepartment(const std::string& AName, const std::string& ADestinationName, std::string& AError) {
  // A move deletes its source, so _Default cannot be a source either; the delete refusal text is
  // reused.
  if (IsDefaultDepartment(AName)) return Fail(AError, STR_CANNOT_DELETE_DEFAULT_DEPARTMENT);
  try {
    const auto source = DepartmentID(AName);
    if (!source) return Fail(AError, STR_NO_SUCH_DEPARTMENT);
    const auto destination = DepartmentID(ADestinationName);
    if (!destination) return Fail(AError, STR_NO_SUCH_DESTINATION_DEPARTMENT);
    // Without this the users would be moved onto the same id and their department then deleted
    // under them.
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

void DisconnectMessengerUser(const std::string& AUserName) {
  try {
    // Without a messenger module nothing happens; every exception is swallowed so the caller's
    // operation goes on.
    if (dmSrvMessenger) dmSrvMessenger->DisconnectUser(AUserName);
  } catch (...) {
  }
}

void BroadcastAnnouncement(const std::string& ASubject, const std::string& ABody) {
  try {
    if (!dmSrvMessenger) return;
    // Sent as "Admin", not offline, in Arial 10 with colour 0 and no style; any failure is
    // swallowed.
    dmSrvMessenger->Broadcast(BuildAnnouncement("Admin", Now(), false, ASubject, "Arial", 10, 0, "", ABody));
  } catch (...) {
  }
}

std::vector<TMessengerConnectionRecord> MessengerConnections() {
  std::vector<TMessengerConnectionRecord> list;
  try {
    if (!dmSrvMessenger) return list;
    // Names are cut to 255 characters; if the listing fails partway, the records copied so far are
    // returned.
    for (auto& c : dmSrvMessenger->ListConnections())
      list.push_back(TMessengerConnectionRecord{LimitText(c.UserName, 255), c.Status, c.IP, c.LoggedOn});
  } catch (...) {
  }
  return list;
}

// ---- Settings and listeners ----

std::string GetServerDisplayName(const std::string& AKey) {
  // Knows the same six keys as SettingsOf; any other key reads "Unknown".
  if (AKey == "webadmin") return "Web Administration";
  if (AKey == "webadmin_ssl") return "Web Administration (Secure)";
  if (AKey == "messenger") return "Messenger";
  if (AKey == "messenger_ssl") return "Messenger (Secure)";
  if (AKey == "gateway") return "Gateway";
  if (AKey == "gateway_ssl") return "Gateway (Secure)";
  return "Unknown";
}

void SetServerConfiguration(const std::string& AKey, bool AEnabled, const std::string& AIP, int32_t APort,
                            int32_t ABandwidth) {
  // The lambda ignores its parameter and reaches the settings through SettingsOf, which reads the
  // same Configuration; an unknown key changes nothing but the file is still saved.
  ChangeAndSave([&](TConfiguration&) {
    TListenerSettings* s = SettingsOf(AKey);
    if (!s) return;
    // Enabled of "webadmin" is never written, and GetServerConfiguration reports it as true.
    if (AKey != "webadmin") s->Enabled = AEnabled;  // the plain web listener always runs
    s->IP = AIP;
    s->Port = APort;
    s->Bandwidth = ABandwidth;
  });
}

bool GetServerConfiguration(const std::string& AKey, bool& AEnabled, std::string& AIP, int32_t& APort,
                            int32_t& ABandwidth) {
  const TListenerSettings* s = SettingsOf(AKey);
  if (!s) return false;
  AEnabled = AKey == "webadmin" ? true : s->Enabled.Get();
  AIP = s->IP.Get();
  APort = s->Port.Get();
  ABandwidth = s->Bandwidth.Get();
  return true;
}

bool GetServerInformation(const std::string& AKey, TServerInfoRecord& AInfo) {
  TServerInfoRecord info;
  // Fails for an unknown key, leaving AInfo as it was.
  if (!GetServerConfiguration(AKey, info.Enabled, info.IP, info.Port, info.Bandwidth)) return false;
  info.Name = GetServerDisplayName(AKey);
  // Started is the live state of the listener, while Enabled is the saved setting; the two can
  // differ.
  info.Started = ListenerActive(AKey);
  AInfo = std::move(info);
  return true;
}

bool ServerStart(const std::string& AKey) { return StartInterface(AKey); }

void ServerStop(const std::string& AKey) { StopInterface(AKey); }

void SetWelcomeMessage(const std::string& AText) {
  // Stored trimmed: " Hello\r\n" is saved as "Hello".
  ChangeAndSave([&](TConfiguration& c) { c.WelcomeMessage = TrimControl(AText); });
}
std::string GetWelcomeMessage() { return Configuration->WelcomeMessage.Get(); }

void SetRegistrationEnabled(bool AEnabled) {
  ChangeAndSave([&](TConfiguration& c) { c.RegistrationEnabled = AEnabled; });
}
bool GetRegistrationEnabled() { return Configuration->RegistrationEnabled.Get(); }

void SetMinimumPasswordLength(int32_t ALength) {
  ChangeAndSave([&](TConfiguration& c) { c.MinimumPasswordLength = ALength; });
}
int32_t GetMinimumPasswordLength() { return Configuration->MinimumPasswordLength.Get(); }

void SetSecureRequired(const std::string& AKey, bool ARequired) {
  ChangeAndSave([&](TConfiguration&) {
    if (auto* flag = SecureFlagOf(AKey)) *flag = ARequired;
  });
}
bool GetSecureRequired(const std::string& AKey) {
  const auto* flag = SecureFlagOf(AKey);
  // A kind without a flag reads as false, and its Set call changes nothing but still saves.
  return flag && flag->Get();
}

void SetIPRestriction(const std::string& AText) { Configuration->IPRestriction = AText; }
std::string GetIPRestriction() { return Configuration->IPRestriction.Get(); }

void SetOfflineMessaging(const std::string& AKind, bool AEnabled) {
  ChangeAndSave([&](TConfiguration&) {
    if (auto* flag = OfflineFlagOf(AKind)) *flag = AEnabled;
  });
}
bool GetOfflineMessaging(const std::string& AKind) {
  const auto* flag = OfflineFlagOf(AKind);
  return flag && flag->Get();
}

void SetMessageArchiving(const std::string& AKind, bool AEnabled) {
  ChangeAndSave([&](TConfiguration&) {
    if (auto* flag = ArchiveFlagOf(AKind)) *flag = AEnabled;
  });
}
bool GetMessageArchiving(const std::string& AKind) {
  const auto* flag = ArchiveFlagOf(AKind);
  return flag && flag->Get();
}

int GetLocalIPCount() { return static_cast<int>(LocalIPList.size()); }

std::string GetLocalIP(int AIndex) {
  // Throws std::out_of_range with the index in the text, e.g. "List index out of bounds (3)" for a
  // list of three.
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= LocalIPList.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")");
  return LocalIPList[static_cast<size_t>(AIndex)];
}

bool ChangeAdminPassword(const std::string& AOldPassword, const std::string& ANewPassword, std::string& AError) {
  // The old password is checked first, so a wrong old password gets "Invalid password." even when
  // the new one is empty.
  if (AOldPassword != Configuration->AdminPassword.Get()) return Fail(AError, STR_INVALID_PASSWORD);
  if (ANewPassword.empty()) return Fail(AError, STR_EMPTY_NEW_PASSWORD);
  ChangeAndSave([&](TConfiguration& c) { c.AdminPassword = ANewPassword; });
  AError.clear();
  return true;
}

// ---- Export and import ----

std::string BuildExportXML(bool ADepartments, bool AUsers) {
  platform::xml::Document doc;
  // ExportRootName is also the root ImportXMLText looks for, so an exported file can be read back.
  platform::xml::Element root = doc.CreateRoot(ExportRootName);
  if (ADepartments) {
    TDataSetPtr ds = OpenDataSet(SQLWebSelectDepartments);
    for (; !ds->Eof(); ds->Next()) {
      platform::xml::Element d = root.AddChild("Department");
      d.AddTextChild("Name", ds->FieldByName("depName").AsString());
      d.AddTextChild("Description", ds->FieldByName("depDescription").AsString());
      // Letters become "True" and "False", spellings the import accepts.
      d.AddTextChild("AllowRegister", ds->FieldByName("depAllowRegister").AsString() == "T" ? "True" : "False");
    }
    FreeDataSet(ds);
  }
  if (AUsers) {
    TDataSetPtr ds = OpenDataSet(SQLWebSelectUsers);
    for (; !ds->Eof(); ds->Next()) {
      // Users are written without password, enabled flag or LDAP flag, so on import each of them
      // gets the one import password and is enabled.
      platform::xml::Element u = root.AddChild("User");
      u.AddTextChild("UserName", ds->FieldByName("usrUserName").AsString());
      u.AddTextChild("FirstName", ds->FieldByName("usrFirstName").AsString());
      u.AddTextChild("LastName", ds->FieldByName("usrLastName").AsString());
      u.AddTextChild("Department", ds->FieldByName("depName").AsString());
      u.AddTextChild("JobTitle", ds->FieldByName("usrBusinessTitle").AsString());
      u.AddTextChild("EMail", ds->FieldByName("usrEMail").AsString());
    }
    FreeDataSet(ds);
  }
  return doc.Serialize(true, true);
}

bool ExportXMLFile(bool ADepartments, bool AUsers, std::string& AError) {
  try {
    const std::string text = BuildExportXML(ADepartments, AUsers);
    // The file goes into the web module's document container; with no module the export fails with
    // the unknown error text.
    platform::container::Container* htdocs = dmSrvWebAdmin ? dmSrvWebAdmin->Htdocs() : nullptr;
    if (!htdocs) return Fail(AError, STR_UNKNOWN_ERROR);
    htdocs->Write(ExportFilePath, text);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

int32_t EnsureDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription) {
  // Found without regard to case, as the messenger finds departments: "sales" in a document
  // joins the existing "Sales" instead of making a second one.
  auto find = [&]() -> std::optional<int32_t> {
    const auto v = FirstValue(SQLWebSelectDepartmentAnyCase, {{"depName", AName}}, "depID");
    return v ? std::optional<int32_t>(v->AsInteger()) : std::nullopt;
  };
  if (auto id = find()) return *id;
  ExecuteSQL(SQLWebInsertDepartment,
             {{"depAllowRegister", BoolToFlag(AAllowRegister)}, {"depName", AName}, {"depDescription", ADescription}});
  // Looked up again to get the id the database gave the new row; no row even then throws, and the
  // import reports its generic error.
  if (auto id = find()) return *id;
  throw std::runtime_error("The department was not stored");
}

void ImportUser(const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
                const std::string& AEMail, const std::string& ALastName, const std::string& AFirstName,
                const std::string& APassword) {
  // Imported users are always enabled and never use LDAP.
  const TCreateUser result = CreateUser(
      TSystemUserRecord{true, AUserName, APassword, false, ADepartment, AJobTitle, AFirstName, ALastName, AEMail});
  // Existing users are never changed, whatever the letter case of their name.
  if (result == TCreateUser::Created || result == TCreateUser::NameTaken) return;
  // The text names the user, e.g. "bo b: " followed by the user name rule text for a name with a
  // blank.
  throw EImportRefused(AUserName + ": " + CreateUserRefusal(result, AUserName));
}

bool ImportXMLText(const std::string& AXML, const std::string& APassword, std::string& AError) {
  // Checked before parsing, so a bad password imports nothing.
  if (APassword.empty()) return Fail(AError, STR_EMPTY_IMPORT_PASSWORD);
  // Every imported user gets this password: refused before anything is imported.
  if (const TCreateUser p = CheckPassword(APassword); p != TCreateUser::Created) {
    // An empty name is passed because only password results can come back here.
    AError = CreateUserRefusal(p, "");
    return false;
  }
  try {
    const platform::xml::Document doc = platform::xml::Document::Parse(AXML);
    const platform::xml::Element root = doc.Root();
    if (!root || root.Name() != ExportRootName) {
      AError.clear();
      return true;
    }
    for (const platform::xml::Element& e : root.Children()) {
      if (e.Name() == "Department") {
        const std::string name = ChildText(e, "Name");
        const std::string description = ChildText(e, "Description");
        const std::string allow = ChildText(e, "AllowRegister");
        // A missing or empty AllowRegister means true; any value other than the six spellings,
        // e.g. "yes", throws and fails the whole import with the generic text.
        bool allowRegister = true;
        if (!allow.empty()) {
          if (allow == "True" || allow == "true" || allow == "1") allowRegister = true;
          else if (allow == "False" || allow == "false" || allow == "0") allowRegister = false;
          else throw std::invalid_argument("Not a Boolean: " + allow);
        }
        // A department without a name is skipped.
        if (!name.empty()) EnsureDepartment(allowRegister, name, description);
      } else if (e.Name() == "User") {
        const std::string userName = ChildText(e, "UserName");
        const std::string department = ChildText(e, "Department");
        // A user without a name or a department is skipped without a message.
        if (userName.empty() || department.empty()) continue;
        // The user's department is found in any case, or made with registration allowed and no
        // description.
        EnsureDepartment(true, department, "");
        ImportUser(userName, department, ChildText(e, "JobTitle"), ChildText(e, "EMail"), ChildText(e, "LastName"),
                   ChildText(e, "FirstName"), APassword);
      }
    }
    AError.clear();
    return true;
  } catch (const EImportRefused& e) {
    AError = e.what();
    return false;
  } catch (...) {
    return Fail(AError, STR_IMPORT_ERROR);
  }
}

// ---- Archive searches ----

std::vector<std::string> SplitCommaText(std::string_view AText) {
  // Commas and blanks both separate items; a double quote starts an item that may hold them, and
  // "" inside it stands for one quote. Example: alice, "bob smith",,carol gives alice, bob smith
  // and carol; "a""b" gives a"b.
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = AText.size();
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < n) {
    while (i < n && (blank(AText[i]) || AText[i] == ',')) ++i;
    if (i >= n) break;
    std::string item;
    // An unclosed quote takes the rest of the text; text right after a closing quote starts a new
    // item, so "ab"cd gives ab and cd.
    if (AText[i] == '"') {
      ++i;
      while (i < n) {
        if (AText[i] == '"') {
          if (i + 1 < n && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < n && !blank(AText[i]) && AText[i] != ',') item += AText[i++];
    }
    // A quoted empty item produces nothing.
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::string SQLWebNameListCondition(const char* column, const char* prefix, size_t count) {
  // For count 2 and prefix From it gives " AND (UPPER(col) IN (UPPER(CAST(:From0 AS
  // VARCHAR(8191))),UPPER(CAST(:From1 AS VARCHAR(8191)))))". A count of 0 gives an empty IN list,
  // so callers skip empty lists.
  std::string sql = std::string(" AND (UPPER(") + column + ") IN (";
  for (size_t i = 0; i < count; ++i) {
    if (i) sql += ",";
    sql += std::string("UPPER(CAST(:") + prefix + std::to_string(i) + " AS VARCHAR(8191)))";
  }
  return sql + "))";
}

TSQLStatement MessageSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                            const std::string& AFromUsers, const std::string& AToUsers, const std::string& AKeyword) {
  TSQLStatement s;
  // Parameters and SQL pieces are appended in matching order: dates, From names, To names, then
  // the tail's keyword.
  s.Params.push_back({"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))});
  s.Params.push_back({"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))});
  s.SQL = SQLWebMessageArchiveHead;
  // A name list too long for one statement is cut; nobody types a thousand names.
  constexpr size_t MaxNames = 500;
  // Names are matched whole with IN, in any case, unlike the pattern filters of the other two
  // searches; an empty list adds no condition, so every sender or receiver matches.
  auto addList = [&](const std::string& text, const char* column, const char* prefix) {
    std::vector<std::string> names = SplitCommaText(text);
    // The cut happens before the empty check and keeps the first 500 names given.
    if (names.size() > MaxNames) names.resize(MaxNames);
    if (names.empty()) return;
    s.SQL += SQLWebNameListCondition(column, prefix, names.size());
    // Names From0, From1 ... match the placeholders SQLWebNameListCondition wrote for the same
    // count.
    for (size_t i = 0; i < names.size(); ++i) s.Params.push_back({prefix + std::to_string(i), names[i]});
  };
  addList(AFromUsers, "U1.\"usrUserName\"", "From");
  addList(AToUsers, "U2.\"usrUserName\"", "To");
  s.SQL += SQLWebMessageArchiveTail;
  s.Params.push_back({"Keyword", Pattern(AKeyword)});
  return s;
}

TSQLStatement AnnouncementSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth,
                                 int AEndYear, const std::string& AFromUser, const std::string& AToUser,
                                 const std::string& ASubject, const std::string& AKeyword) {
  TSQLStatement s;
  s.SQL = SQLWebAnnouncementArchive;
  // Each filter is one pattern; ToUser is matched anywhere in the receivers text, so "ann" also
  // finds "joanna".
  s.Params = {{"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))},
              {"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))},
              {"FromUser", Pattern(AFromUser)},
              {"ToUser", Pattern(AToUser)},
              {"Subject", Pattern(ASubject)},
              {"Keyword", Pattern(AKeyword)}};
  return s;
}

TSQLStatement ConferenceSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                               const std::string& AFromUser, const std::string& ARoom, const std::string& AKeyword) {
  TSQLStatement s;
  s.SQL = SQLWebConferenceArchive;
  // The room is a pattern too, so "dev" matches every room whose name contains it.
  s.Params = {{"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))},
              {"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))},
              {"FromUser", Pattern(AFromUser)},
              {"Room", Pattern(ARoom)},
              {"Keyword", Pattern(AKeyword)}};
  return s;
}

// ---- Log view and system information ----

std::optional<std::vector<std::string>> ReadLogView(int ADay, int AMonth, int AYear, const std::string& ALogType,
                                                    int AMaxResults) {
  // A day that does not exist has no log file; it must not become a strange file name either.
  if (!IsValidDateTime(AYear, AMonth, ADay, 0, 0, 0)) return std::nullopt;
  const std::string fileName =
      ProgramFolder + "Logs/" + TwoDigitText(AYear) + TwoDigitText(AMonth) + TwoDigitText(ADay) + ".log";
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return std::nullopt;
    throw std::runtime_error("Cannot open " + fileName);
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  const char* marker = nullptr;
  // Markers start with "] " so a word in the message text alone does not match; any other type,
  // e.g. "all", keeps every line.
  if (ALogType == "info") marker = "] INFO ";
  else if (ALogType == "warn") marker = "] WARN ";
  else if (ALogType == "err") marker = "] ERR ";

  // Newest first, so that MaxResults keeps the newest lines; put back in file order at the end.
  std::vector<std::string> kept;
  // Walks back from the end one line at a time. Example "a\nb\n": the first pass strips the last
  // \n, finds the \n before and takes "b"; the second takes "a". A last line without a line end is
  // read too, and empty lines are kept when no marker is set.
  size_t end = text.size();
  while (end > 0) {
    size_t lineEnd = end;
    if (lineEnd >= 2 && text.compare(lineEnd - 2, 2, "\r\n") == 0) lineEnd -= 2;
    else if (text[lineEnd - 1] == '\n') lineEnd -= 1;
    const size_t nl = lineEnd == 0 ? std::string::npos : text.rfind('\n', lineEnd - 1);
    const size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
    const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    end = lineStart;
    if (marker && line.find(marker) == std::string_view::npos) continue;
    // Escaped before the break is added, so log text cannot form markup on the page.
    kept.push_back(platform::http::HtmlEscape(line) + "<br />");
    // A limit of zero or below keeps every line.
    if (AMaxResults > 0 && kept.size() >= static_cast<size_t>(AMaxResults)) break;
  }
  // Lines were gathered newest first; reversing puts them back in file order.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::string RunningTimeText(int64_t ATotalSeconds, TDateTime AStartTime) {
  // Negative values are clamped to 0. Example: 90061 s is 1 day (86400), then 3661 s is 1 hour,
  // then 61 s is 1 minute and 1 second.
  if (ATotalSeconds < 0) ATotalSeconds = 0;
  const int64_t days = ATotalSeconds / 86400;
  const int64_t hours = (ATotalSeconds - days * 86400) / 3600;
  const int64_t rest = ATotalSeconds - days * 86400 - hours * 3600;
  const int64_t minutes = rest / 60;
  const int64_t seconds = rest % 60;
  std::string text;
  // Zero parts are left out, so 0 s gives only "- started ..."; "1 days" keeps the plural.
  if (days) text += std::to_string(days) + " days ";
  if (hours) text += std::to_string(hours) + " hours ";
  if (minutes) text += std::to_string(minutes) + " minutes ";
  if (seconds) text += std::to_string(seconds) + " seconds ";
  return text + "- started " + FormatSQLDateTime(AStartTime);
}

std::string OperatingSystemName() {
  std::string name;
  // Falls back to the second standard os-release path when the first is missing; with neither, the
  // loop reads nothing.
  std::ifstream release("/etc/os-release");
  if (!release) release.open("/usr/lib/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME="; matching single or double quotes around the value are
    // removed.
    name = line.substr(12);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    break;
  }
  struct utsname u {};
  if (uname(&u) == 0) {
    const std::string kernel = std::string(u.sysname) + " " + u.release;
    // The kernel name and release are appended after a comma, or stand alone when no pretty name
    // was found; "Unknown OS" only when both fail.
    name = name.empty() ? kernel : name + ", " + kernel;
  }
  return name.empty() ? "Unknown OS" : LimitText(name, 255);
}

void BuildSystemInfo(TSystemInfoRecord& AInfo) {
  const TDateTime start = dmSrvWebAdmin ? dmSrvWebAdmin->StartTime() : 0;
  // TDateTime counts in days, as the multiplication by 86400 shows; no module or no start time
  // gives 0 seconds.
  const TDateTime elapsed = start > 0 ? Now() - start : 0;
  // Half a millisecond is added before truncation so a value a hair below a whole second, like
  // 2.9999999, still gives 3.
  const auto totalSeconds = static_cast<int64_t>(elapsed * 86400.0 + 0.0005);
  AInfo.RunningTime = LimitText(RunningTimeText(totalSeconds, start), 255);
  AInfo.Version = ServerVersionText;
  AInfo.InstallDirectory = LimitText(ProgramFolder, 255);
  AInfo.OS = OperatingSystemName();
}
