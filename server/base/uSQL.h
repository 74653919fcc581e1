// The messenger's SQL texts. Every value is a named parameter (":name", set with ParamByName
// or a TSQLParams list); none is ever formatted into the text.
//
// Names are compared upper-cased on both sides by the database itself (UPPER(column) =
// UPPER(:param)), so a caller may pass a name in any letter case, non-ASCII letters included.
// A value compared with a column is cast to a wide text first: the engine would otherwise
// refuse a value longer than the column with a truncation error, where "no such row" is the
// answer.
//
// The statements that every login, logout and message runs name their plan: the engine's
// index statistics are those of the database file as shipped (empty tables), and left to
// itself it walks every user of a department, or every user, for what one index finds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/base/uDataAccess.h"

// ---- Contacts ----

// :cntUserID, :cntContactID. The row's group is the column's default, 0.
inline constexpr const char* SQLInsertContact =
    "INSERT INTO \"Contacts\"(\"cntUserID\",\"cntContactID\") VALUES(:cntUserID,:cntContactID)";
// :cntUserID, :cntContactID
inline constexpr const char* SQLDeleteContact =
    "DELETE FROM \"Contacts\" WHERE \"cntUserID\"=:cntUserID AND \"cntContactID\"=:cntContactID";
// :cntUserID, :cntContactID: is the pair there already
inline constexpr const char* SQLSelectContact =
    "SELECT * FROM \"Contacts\" WHERE \"cntUserID\"=:cntUserID AND \"cntContactID\"=:cntContactID";
// :cntUserID, :cntContactID: the record of a contact just added
inline constexpr const char* SQLSelectAddedContact =
    "SELECT U.\"usrUserName\", D.\"depName\", U.\"usrBusinessTitle\", U.\"usrFirstName\", U.\"usrLastName\", "
    "U.\"usrEMail\", C.\"cntGroupID\" FROM \"Users\" U, \"Departments\" D, \"Contacts\" C "
    "WHERE (U.\"usrDepartmentID\" = D.\"depID\") AND (C.\"cntContactID\" = U.\"usrID\") "
    "AND (C.\"cntUserID\"=:cntUserID AND C.\"cntContactID\"=:cntContactID)";
// :cntUserID: the user's contact list
inline constexpr const char* SQLSelectContactList =
    "SELECT U.\"usrUserName\", D.\"depName\", U.\"usrFirstName\", U.\"usrLastName\", U.\"usrEMail\", "
    "U.\"usrBusinessTitle\", C.\"cntGroupID\" FROM \"Users\" U, \"Departments\" D, \"Contacts\" C "
    "WHERE (U.\"usrDepartmentID\" = D.\"depID\") AND (U.\"usrID\" = C.\"cntContactID\") AND (C.\"cntUserID\" = "
    ":cntUserID) PLAN JOIN (C INDEX (\"PK_Contacts\"), U INDEX (\"PK_Users\"), D INDEX (\"PK_Departments\"))";
// :cntContactID: names of the users who have that user in their list (his watchers)
inline constexpr const char* SQLSelectWatchers =
    "SELECT U.\"usrUserName\" FROM \"Users\" U, \"Contacts\" C WHERE U.\"usrID\" = C.\"cntUserID\" AND "
    "C.\"cntContactID\" = :cntContactID PLAN JOIN (C INDEX (\"IX_Contacts_cntContactID\"), U INDEX (\"PK_Users\"))";
// :cntGroupID, :cntUserID, :cntContactID
inline constexpr const char* SQLSetContactGroup =
    "UPDATE \"Contacts\" SET \"cntGroupID\"=:cntGroupID WHERE \"cntUserID\"=:cntUserID AND "
    "\"cntContactID\"=:cntContactID";

// ---- Departments ----

inline constexpr const char* SQLSelectDepartments = "SELECT * FROM \"Departments\"";
// :depName, any letter case
inline constexpr const char* SQLSelectDepartmentByName =
    "SELECT * FROM \"Departments\" WHERE UPPER(\"depName\") = UPPER(CAST(:depName AS VARCHAR(8191)))";
// :depName, any letter case: the user names of a department (a receiver entry ending in "*")
inline constexpr const char* SQLSelectDepartmentUserNames =
    "SELECT U.\"usrUserName\" FROM \"Users\" U, \"Departments\" D WHERE (U.\"usrDepartmentID\" = D.\"depID\") AND "
    "(UPPER(D.\"depName\") = UPPER(CAST(:depName AS VARCHAR(8191))))";

// ---- Users ----

// :usrUserName, any letter case
inline constexpr const char* SQLSelectUserByName =
    "SELECT * FROM \"Users\" WHERE UPPER(\"usrUserName\")=UPPER(CAST(:usrUserName AS VARCHAR(8191)))";
// :usrUserName, any letter case: the user joined with his department
inline constexpr const char* SQLSelectUserWithDepartment =
    "SELECT U.*,D.* FROM \"Users\" U,\"Departments\" D WHERE (U.\"usrDepartmentID\" = D.\"depID\") AND "
    "UPPER(U.\"usrUserName\") = UPPER(CAST(:usrUserName AS VARCHAR(8191))) "
    "PLAN JOIN (U INDEX (\"IX_Users_usrUserName_Upper\"), D INDEX (\"PK_Departments\"))";
// :usrUserName (any letter case), :usrPassword (exact): an enabled user's login record
inline constexpr const char* SQLSelectLogin =
    "SELECT U.\"usrID\", U.\"usrUserName\", U.\"usrDepartmentID\", D.\"depName\", U.\"usrFirstName\", "
    "U.\"usrLastName\", U.\"usrEMail\", U.\"usrBusinessTitle\" FROM \"Users\" U, \"Departments\" D "
    "WHERE (U.\"usrDepartmentID\"=D.\"depID\") AND (U.\"usrEnabled\"='T') AND "
    "(UPPER(U.\"usrUserName\")=UPPER(CAST(:usrUserName AS VARCHAR(8191)))) AND "
    "(U.\"usrPassword\"=CAST(:usrPassword AS VARCHAR(8191))) "
    "PLAN JOIN (U INDEX (\"IX_Users_usrUserName_Upper\"), D INDEX (\"PK_Departments\"))";
// Registration. Flags as BoolToFlag letters; :usrCreationDate a timestamp.
inline constexpr const char* SQLInsertUser =
    "INSERT INTO \"Users\"(\"usrEnabled\",\"usrDepartmentID\",\"usrLDAPAuthentication\",\"usrUserName\","
    "\"usrPassword\",\"usrFirstName\",\"usrLastName\",\"usrEMail\",\"usrBusinessTitle\",\"usrCreationDate\") "
    "VALUES(:usrEnabled,:usrDepartmentID,:usrLDAPAuthentication,:usrUserName,:usrPassword,:usrFirstName,"
    ":usrLastName,:usrEMail,:usrBusinessTitle,:usrCreationDate)";
// :usrPassword, :usrID
inline constexpr const char* SQLUpdatePassword = "UPDATE \"Users\" SET \"usrPassword\" = :usrPassword WHERE \"usrID\" = :usrID";
// :usrLastLoginDate (timestamp), :usrLastLoginIP, :usrID
inline constexpr const char* SQLUpdateLastLogin =
    "UPDATE \"Users\" SET \"usrLastLoginDate\" = :usrLastLoginDate, \"usrLastLoginIP\" = :usrLastLoginIP WHERE "
    "\"usrID\" = :usrID";
// The user's own profile; :usrUserName any letter case; birth fields integers or null.
inline constexpr const char* SQLUpdateProfile =
    "UPDATE \"Users\" SET \"usrFirstName\" = :usrFirstName, \"usrLastName\" = :usrLastName, \"usrEMail\" = "
    ":usrEMail, \"usrGender\" = :usrGender, \"usrBirthDay\" = :usrBirthDay, \"usrBirthMonth\" = :usrBirthMonth, "
    "\"usrBirthYear\" = :usrBirthYear, \"usrBusinessAddress\" = :usrBusinessAddress, \"usrBusinessCity\" = "
    ":usrBusinessCity, \"usrBusinessState\" = :usrBusinessState, \"usrBusinessCompany\" = :usrBusinessCompany, "
    "\"usrBusinessTitle\" = :usrBusinessTitle, \"usrBusinessPhone\" = :usrBusinessPhone, \"usrBusinessFax\" = "
    ":usrBusinessFax, \"usrBusinessMobile\" = :usrBusinessMobile, \"usrBusinessWeb\" = :usrBusinessWeb, "
    "\"usrPersonalAddress\" = :usrPersonalAddress, \"usrPersonalCity\" = :usrPersonalCity, \"usrPersonalState\" = "
    ":usrPersonalState, \"usrPersonalPhone\" = :usrPersonalPhone, \"usrPersonalFax\" = :usrPersonalFax, "
    "\"usrPersonalMobile\" = :usrPersonalMobile, \"usrPersonalWeb\" = :usrPersonalWeb, \"usrNotes\" = :usrNotes "
    "WHERE (UPPER(\"usrUserName\") = UPPER(CAST(:usrUserName AS VARCHAR(8191))))";

// ---- Messages, announcements, voice messages, rooms ----

inline constexpr const char* SQLInsertMessageArchive =
    "INSERT INTO \"MessagesArchive\"(\"msaDate\", \"msaUserID\", \"msaContactID\", \"msaFontName\", "
    "\"msaFontSize\", \"msaFontColor\", \"msaFontStyle\", \"msaBody\") VALUES(:msaDate, :msaUserID, "
    ":msaContactID, :msaFontName, :msaFontSize, :msaFontColor, :msaFontStyle, :msaBody)";
inline constexpr const char* SQLInsertMessageOffline =
    "INSERT INTO \"MessagesOffline\"(\"msoDate\", \"msoUserID\", \"msoContactID\", \"msoFontName\", "
    "\"msoFontSize\", \"msoFontColor\", \"msoFontStyle\", \"msoBody\") VALUES(:msoDate, :msoUserID, "
    ":msoContactID, :msoFontName, :msoFontSize, :msoFontColor, :msoFontStyle, :msoBody)";
inline constexpr const char* SQLInsertAnnouncementArchive =
    "INSERT INTO \"AnnouncementsArchive\"(\"anaDate\", \"anaUserID\", \"anaJustOnline\", \"anaReceivers\", "
    "\"anaFontName\", \"anaFontSize\", \"anaFontColor\", \"anaFontStyle\", \"anaSubject\", \"anaBody\") "
    "VALUES(:anaDate, :anaUserID, :anaJustOnline, :anaReceivers, :anaFontName, :anaFontSize, :anaFontColor, "
    ":anaFontStyle, :anaSubject, :anaBody)";
inline constexpr const char* SQLInsertAnnouncementOffline =
    "INSERT INTO \"AnnouncementsOffline\"(\"anoDate\", \"anoUserID\", \"anoContactID\", \"anoFontName\", "
    "\"anoFontSize\", \"anoFontColor\", \"anoFontStyle\", \"anoSubject\", \"anoBody\") VALUES(:anoDate, "
    ":anoUserID, :anoContactID, :anoFontName, :anoFontSize, :anoFontColor, :anoFontStyle, :anoSubject, :anoBody)";
inline constexpr const char* SQLInsertVoiceMessageOffline =
    "INSERT INTO \"VoiceMessagesOffline\"(\"vmoDate\", \"vmoUserID\", \"vmoContactID\", \"vmoData\") "
    "VALUES(:vmoDate, :vmoUserID, :vmoContactID, :vmoData)";
inline constexpr const char* SQLInsertConferenceArchive =
    "INSERT INTO \"ConferencesArchive\"(\"cfaDate\", \"cfaUserID\", \"cfaRoomName\", \"cfaText\") VALUES "
    "(:cfaDate, :cfaUserID, :cfaRoomName, :cfaText)";

// Offline items of a receiver with the sender's name, oldest first (rows stored in the same
// instant keep the order they were stored in). :msoContactID, :anoContactID, :vmoContactID.
// :usrID: which of the offline stores hold something for the user (null: nothing), so that a
// login reads only those.
inline constexpr const char* SQLSelectStoredKinds =
    "SELECT (SELECT FIRST 1 1 FROM \"AnnouncementsOffline\" WHERE \"anoContactID\" = :usrID) AS \"anyAnnouncement\", "
    "(SELECT FIRST 1 1 FROM \"MessagesOffline\" WHERE \"msoContactID\" = :usrID) AS \"anyMessage\", "
    "(SELECT FIRST 1 1 FROM \"VoiceMessagesOffline\" WHERE \"vmoContactID\" = :usrID) AS \"anyVoiceMessage\" "
    "FROM RDB$DATABASE";
inline constexpr const char* SQLSelectOfflineMessages =
    "SELECT M.*, U.\"usrUserName\" FROM \"MessagesOffline\" M INNER JOIN \"Users\" U ON M.\"msoUserID\" = "
    "U.\"usrID\" WHERE M.\"msoContactID\" = :msoContactID ORDER BY M.\"msoDate\", M.\"msoID\"";
inline constexpr const char* SQLDeleteOfflineMessage = "DELETE FROM \"MessagesOffline\" WHERE \"msoID\" = :msoID";
inline constexpr const char* SQLSelectOfflineAnnouncements =
    "SELECT A.*, U.\"usrUserName\" FROM \"AnnouncementsOffline\" A INNER JOIN \"Users\" U ON A.\"anoUserID\" = "
    "U.\"usrID\" WHERE A.\"anoContactID\" = :anoContactID ORDER BY A.\"anoDate\", A.\"anoID\"";
inline constexpr const char* SQLDeleteOfflineAnnouncement =
    "DELETE FROM \"AnnouncementsOffline\" WHERE \"anoID\" = :anoID";
inline constexpr const char* SQLSelectOfflineVoiceMessages =
    "SELECT M.*,U.\"usrUserName\" FROM \"VoiceMessagesOffline\" M INNER JOIN \"Users\" U ON (M.\"vmoUserID\" = "
    "U.\"usrID\") WHERE M.\"vmoContactID\" = :vmoContactID ORDER BY M.\"vmoDate\", M.\"vmoID\"";
inline constexpr const char* SQLDeleteOfflineVoiceMessage =
    "DELETE FROM \"VoiceMessagesOffline\" WHERE \"vmoID\" = :vmoID";

// ---- Reminders ----

// For ExecuteProcedure: a new key for a reminder.
inline constexpr const char* SQLProcRemindersID = "\"Reminders_rmdID_AUTO\"";
// :rmdUserID
inline constexpr const char* SQLSelectUserReminders = "SELECT * FROM \"Reminders\" WHERE \"rmdUserID\"=:rmdUserID";
// Reminders not later than the database's current time.
inline constexpr const char* SQLSelectDueReminders =
    "SELECT * FROM \"Reminders\" WHERE (\"rmdDate\" <= CURRENT_TIMESTAMP)";
// Milliseconds from the database's current time to the next reminder not yet due (null: none).
inline constexpr const char* SQLSelectNextReminderWait =
    "SELECT DATEDIFF(MILLISECOND FROM CURRENT_TIMESTAMP TO MIN(\"rmdDate\")) AS \"rmdWait\" FROM \"Reminders\" "
    "WHERE (\"rmdDate\" > CURRENT_TIMESTAMP)";
inline constexpr const char* SQLInsertReminder =
    "INSERT INTO \"Reminders\"(\"rmdID\", \"rmdUserID\", \"rmdDate\", \"rmdText\") VALUES(:rmdID, :rmdUserID, "
    ":rmdDate, :rmdText)";
// :rmdID
inline constexpr const char* SQLSelectReminderID = "SELECT \"rmdID\" FROM \"Reminders\" WHERE \"rmdID\" = :rmdID";
// :rmdID
inline constexpr const char* SQLDeleteReminder = "DELETE FROM \"Reminders\" WHERE \"rmdID\" = :rmdID";

// ---- Groups ----

// For ExecuteProcedure: a new key for a group.
inline constexpr const char* SQLProcGroupsID = "\"Groups_grpID_AUTO\"";
// :grpUserID
inline constexpr const char* SQLSelectUserGroups = "SELECT * FROM \"Groups\" WHERE \"grpUserID\"=:grpUserID";
inline constexpr const char* SQLInsertGroup =
    "INSERT INTO \"Groups\"(\"grpID\", \"grpUserID\", \"grpName\") VALUES(:grpID, :grpUserID, :grpName)";

// ---- Pictures ----

// :picUserID
inline constexpr const char* SQLSelectPicture = "SELECT * FROM \"Pictures\" WHERE \"picUserID\" = :picUserID";
inline constexpr const char* SQLInsertPicture =
    "INSERT INTO \"Pictures\"(\"picUserID\", \"picData\") VALUES(:picUserID, :picData)";
inline constexpr const char* SQLUpdatePicture =
    "UPDATE \"Pictures\" SET \"picData\" = :picData WHERE \"picUserID\" = :picUserID";
// :picUserID
inline constexpr const char* SQLDeletePicture = "DELETE FROM \"Pictures\" WHERE \"picUserID\" = :picUserID";

// ---- Contact search ----

// The first two lines of the search; the conditions follow on the third.
inline constexpr const char* SQLSearchSelect =
    "SELECT U.*, D.* FROM \"Users\" U, \"Departments\" D WHERE\n"
    "U.\"usrDepartmentID\" = D.\"depID\" AND\n";

// The search fields as the request gives them; empty fields take no part.
struct TSearchCriteria {
  std::string UserName, FirstName, LastName, Department, JobTitle, EMail;
};

// The search statement and its parameters: for each non-empty field, in the order above, a
// contains-match on the upper-cased column. "%", "_" and the escape character "\" typed by the
// user are matched literally (see EscapeLikeText). With no field given the statement ends in
// AND and is not valid: the search handler answers such a search without running it.
std::string BuildSearchSQL(const TSearchCriteria& criteria, TSQLParams& params);
// Text for a LIKE pattern with ESCAPE '\': each "%", "_" and "\" preceded by "\", so that it
// stands for itself.
std::string EscapeLikeText(std::string_view text);
// True when no field of the search is given.
bool SearchCriteriaEmpty(const TSearchCriteria& criteria);

// :rmdID, :rmdUserID: a reminder removed by its owner
inline constexpr const char* SQLDeleteUserReminder =
    "DELETE FROM \"Reminders\" WHERE \"rmdID\" = :rmdID AND \"rmdUserID\" = :rmdUserID";

// ---- Groups of one owner ----
// A user's group requests reach only his own rows: every statement names the owner too.

// :grpID, :grpUserID: is the group the user's own
inline constexpr const char* SQLSelectUserGroup =
    "SELECT * FROM \"Groups\" WHERE \"grpID\" = :grpID AND \"grpUserID\" = :grpUserID";
// :grpID, :grpUserID
inline constexpr const char* SQLDeleteUserGroup =
    "DELETE FROM \"Groups\" WHERE \"grpID\" = :grpID AND \"grpUserID\" = :grpUserID";
// :grpName, :grpID, :grpUserID
inline constexpr const char* SQLRenameUserGroup =
    "UPDATE \"Groups\" SET \"grpName\" = :grpName WHERE \"grpID\" = :grpID AND \"grpUserID\" = :grpUserID";
// :cntGroupID, :cntUserID: the user's contacts of a deleted group go back to group 0
inline constexpr const char* SQLClearUserContactGroup =
    "UPDATE \"Contacts\" SET \"cntGroupID\" = 0 WHERE \"cntGroupID\" = :cntGroupID AND \"cntUserID\" = :cntUserID";
