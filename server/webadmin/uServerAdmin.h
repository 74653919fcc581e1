// The administration operations behind the script functions: users and departments in the
// database, the settings object and configuration.xml, listeners by interface key, the
// messenger's connections, export and import of users and departments, archive searches,
// the day log view and the system information. Every operation runs on the HTTP request
// thread of the page that calls it. One unit per subject: uServerAdminUsers (users,
// departments, connections), uServerAdminSettings (settings and interfaces),
// uServerAdminRecords (export and import, archive, log, system information).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/uDataAccess.h"
#include "server/base/uUsers.h"
#include "server/webadmin/uSQLWebAdmin.h"

// The record User_Get fills and the add-user page hands back.
using TSystemUserRecord = TUserRecord;

struct TSystemDepartmentRecord {
  bool AllowRegister = false;
  std::string Name;
  std::string Description;
};

struct TServerInfoRecord {
  std::string Name;
  bool Enabled = false;
  std::string IP;
  int32_t Port = 0;
  int32_t Bandwidth = 0;
  bool Started = false;
};

struct TSystemInfoRecord {
  std::string RunningTime;
  std::string Version;
  std::string InstallDirectory;
  std::string OS;
};

struct TMessengerConnectionRecord {
  std::string UserName;
  std::string Status;
  std::string IP;
  TDateTime LoggedOn = 0;
};

inline constexpr const char* ServerVersionText = "Varnolt Enterprise Messenger Server v2.1";
inline constexpr const char* STR_NO_LOG_RECORDS = "There are no log records.";

// ---- Users and departments (false and AError on failure) ----

bool GetUser(const std::string& AUserName, TSystemUserRecord& AUser, std::string& AError);
// CreateUser's checks and row; the name keeps the letter case it was given.
bool AddUser(const TSystemUserRecord& AUser, std::string& AError);
bool AddUser(bool AEnabled, bool ALDAPAuthentication, const std::string& AUserName, const std::string& APassword,
             const std::string& ADepartment, const std::string& AJobTitle, const std::string& AFirstName,
             const std::string& ALastName, const std::string& AEMail, std::string& AError);
bool EditUser(bool AEnabled, const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
              const std::string& AFirstName, const std::string& ALastName, const std::string& AEMail,
              std::string& AError);
// The password follows the rule of new accounts (not empty, the minimum length in force).
bool SetUserPassword(const std::string& AUserName, bool ALDAPAuthentication, const std::string& APassword,
                     std::string& AError);
// Disconnects the user's live session first, so that no deleted account stays signed in.
bool DeleteUser(const std::string& AUserName, std::string& AError);
bool GetDepartment(const std::string& AName, TSystemDepartmentRecord& ADepartment, std::string& AError);
bool AddDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription, std::string& AError);
bool EditDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription,
                    std::string& AError);
// Refuses a department that still has users: they would be left without one. The check and
// the delete are one statement on the database writer, which makes every user row, so no
// user can be added to the department between them.
bool DeleteDepartment(const std::string& AName, std::string& AError);
bool MoveDepartment(const std::string& AName, const std::string& ADestinationName, std::string& AError);

// ---- Connections ----

// Closes the newest live session of exactly that user name (letter case counts); false when
// there was none.
bool DisconnectMessengerUser(const std::string& AUserName);
// An announcement from "Admin" to everyone online now; a connection whose write fails is
// skipped and the rest still get it.
void BroadcastAnnouncement(const std::string& ASubject, const std::string& ABody);
// The logged-in users, newest connection first (TLS ones before plain ones).
std::vector<TMessengerConnectionRecord> MessengerConnections();

// ---- Settings and listeners ----
// Each setter changes Configuration and saves configuration.xml under one lock, so that two
// pages changing settings at once never interleave. A save that fails raises and changes
// nothing: the file is written from a changed copy first.

// Everything the settings page changes in one submit.
struct TServerSettingsRecord {
  std::string WelcomeMessage;
  bool RegistrationEnabled = false;
  int32_t MinimumPasswordLength = 0;
  bool SecureWebAdminRequired = false;
  bool SecureMessengerRequired = false;
  bool SecureGatewayRequired = false;
  bool OfflineMessages = false;
  bool OfflineAnnouncements = false;
  bool OfflineVoiceMessages = false;
  bool ArchiveMessages = false;
  bool ArchiveAnnouncements = false;
  bool ArchiveConferences = false;
};
inline constexpr int32_t MaxMinimumPasswordLength = 100;
// Checks every value, then changes them all and saves configuration.xml once; on a refusal
// nothing changes. Requiring HTTPS for the administration is refused while its HTTPS listener
// is stopped, since every page would then send the browser to a port nobody answers.
bool SetServerSettings(const TServerSettingsRecord& ASettings, std::string& AError);

std::string GetServerDisplayName(const std::string& AKey);
// False, storing nothing, for an unknown key, a port outside 1 to 65535 or a negative bandwidth.
bool SetServerConfiguration(const std::string& AKey, bool AEnabled, const std::string& AIP, int32_t APort,
                            int32_t ABandwidth);
bool GetServerConfiguration(const std::string& AKey, bool& AEnabled, std::string& AIP, int32_t& APort,
                            int32_t& ABandwidth);
bool GetServerInformation(const std::string& AKey, TServerInfoRecord& AInfo);
bool ServerStart(const std::string& AKey);
// The plain web listener always runs ("webadmin" stops nothing); true when the listener is
// stopped afterwards.
bool ServerStop(const std::string& AKey);

void SetWelcomeMessage(const std::string& AText);
std::string GetWelcomeMessage();
void SetRegistrationEnabled(bool AEnabled);
bool GetRegistrationEnabled();
void SetMinimumPasswordLength(int32_t ALength);
int32_t GetMinimumPasswordLength();
void SetSecureRequired(const std::string& AKey, bool ARequired);
bool GetSecureRequired(const std::string& AKey);
void SetIPRestriction(const std::string& AText);  // kept in memory only
std::string GetIPRestriction();
void SetOfflineMessaging(const std::string& AKind, bool AEnabled);
bool GetOfflineMessaging(const std::string& AKind);
void SetMessageArchiving(const std::string& AKind, bool AEnabled);
bool GetMessageArchiving(const std::string& AKind);
int GetLocalIPCount();
// Throws std::out_of_range for an index outside the list.
std::string GetLocalIP(int AIndex);
// Refuses a wrong old password and an empty new one.
bool ChangeAdminPassword(const std::string& AOldPassword, const std::string& ANewPassword, std::string& AError);

// ---- Export and import ----

inline constexpr const char* ExportRootName = "VarnoltEnterpriseMessenger";
inline constexpr const char* ExportFilePath = "webroot/export/export.xml";

bool ExportXMLFile(bool ADepartments, bool AUsers, std::string& AError);
// The document ExportXMLFile writes, as text.
std::string BuildExportXML(bool ADepartments, bool AUsers);
// APassword, which must not be empty, becomes the password of every imported user.
bool ImportXMLText(const std::string& AXML, const std::string& APassword, std::string& AError);
int32_t EnsureDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription);
// Makes the user through CreateUser unless one of that name exists (in any letter case);
// raises for any other refusal, with its text.
void ImportUser(const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
                const std::string& AEMail, const std::string& ALastName, const std::string& AFirstName,
                const std::string& APassword);

// ---- Archive searches ----
// Each raises for a date that does not exist; the cursors turn that into an empty result.

// Items end at a comma or at blanks; double quotes group an item with blanks.
std::vector<std::string> SplitCommaText(std::string_view AText);
TSQLStatement MessageSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                            const std::string& AFromUsers, const std::string& AToUsers, const std::string& AKeyword);
TSQLStatement AnnouncementSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth,
                                 int AEndYear, const std::string& AFromUser, const std::string& AToUser,
                                 const std::string& ASubject, const std::string& AKeyword);
TSQLStatement ConferenceSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                               const std::string& AFromUser, const std::string& ARoom, const std::string& AKeyword);

// ---- Log view and system information ----

// The kept lines of one day's log, oldest first, each HTML-escaped and ended by "<br />";
// nothing when the day has no log file. LogType "all", "info", "warn" or "err" (exactly;
// anything else keeps every line); MaxResults > 0 keeps only that many of the newest.
std::optional<std::vector<std::string>> ReadLogView(int ADay, int AMonth, int AYear, const std::string& ALogType,
                                                    int AMaxResults);
// "1 days 2 hours - started 2026-01-01 10:00:00"
std::string RunningTimeText(int64_t ATotalSeconds, TDateTime AStartTime);
void BuildSystemInfo(TSystemInfoRecord& AInfo);
// The system's own name and version, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64".
std::string OperatingSystemName();
