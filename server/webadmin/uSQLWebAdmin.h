// The web administration's SQL texts. Every value is a named parameter; the archive searches
// build their IN lists from parameter names of their own (:From0, :From1 ...), never from
// page input.
#pragma once

#include <string>
#include <vector>

#include "server/base/uDataAccess.h"

// ---- Users ----

// :usrUserName, exact
inline constexpr const char* SQLWebSelectUser =
    "SELECT * FROM \"Users\" WHERE \"usrUserName\"=CAST(:usrUserName AS VARCHAR(8191))";
// :usrUserName, any letter case: the messenger finds users without regard to case, so two
// names that differ only in case would be one account to it.
inline constexpr const char* SQLWebSelectUserAnyCase =
    "SELECT \"usrUserName\" FROM \"Users\" WHERE UPPER(\"usrUserName\")=UPPER(CAST(:usrUserName AS VARCHAR(8191)))";
// :usrUserName, exact: the user with his department
inline constexpr const char* SQLWebSelectUserWithDepartment =
    "SELECT U.*, D.* FROM \"Users\" U, \"Departments\" D WHERE U.\"usrUserName\"=CAST(:usrUserName AS "
    "VARCHAR(8191)) and U.\"usrDepartmentID\" = D.\"depID\"";
inline constexpr const char* SQLWebSelectUsers =
    "SELECT U.*, D.* FROM \"Users\" U, \"Departments\" D WHERE U.\"usrDepartmentID\" = D.\"depID\" ORDER BY "
    "U.\"usrUserName\"";
// Flags as BoolToFlag letters.
inline constexpr const char* SQLWebInsertUser =
    "INSERT INTO \"Users\"(\"usrEnabled\",\"usrUserName\",\"usrPassword\",\"usrLDAPAuthentication\","
    "\"usrDepartmentID\",\"usrBusinessTitle\",\"usrFirstName\",\"usrLastName\",\"usrEMail\") "
    "VALUES(:usrEnabled,:usrUserName,:usrPassword,:usrLDAPAuthentication,:usrDepartmentID,:usrBusinessTitle,"
    ":usrFirstName,:usrLastName,:usrEMail)";
inline constexpr const char* SQLWebUpdateUser =
    "UPDATE \"Users\" SET \"usrEnabled\"=:usrEnabled,\"usrDepartmentID\"=:usrDepartmentID,"
    "\"usrBusinessTitle\"=:usrBusinessTitle,\"usrFirstName\"=:usrFirstName,\"usrLastName\"=:usrLastName,"
    "\"usrEMail\"=:usrEMail WHERE \"usrUserName\"=:usrUserName";
inline constexpr const char* SQLWebUpdateUserPassword =
    "UPDATE \"Users\" SET \"usrLDAPAuthentication\"=:usrLDAPAuthentication,\"usrPassword\"=:usrPassword WHERE "
    "\"usrUserName\"=:usrUserName";
// :DestinationID, :SourceID
inline constexpr const char* SQLWebMoveDepartmentUsers =
    "UPDATE \"Users\" set \"usrDepartmentID\"=:DestinationID WHERE \"usrDepartmentID\"=:SourceID";
inline constexpr const char* SQLWebDeleteUser = "DELETE FROM \"Users\" WHERE \"usrUserName\" = :usrUserName";

// ---- Departments ----

inline constexpr const char* SQLWebSelectDepartments = "SELECT * FROM \"Departments\" ORDER BY \"depName\"";
// :depName, exact
inline constexpr const char* SQLWebSelectDepartment =
    "SELECT * FROM \"Departments\" WHERE \"depName\" = CAST(:depName AS VARCHAR(8191))";
// :depName, any letter case (the messenger's registration finds departments so)
inline constexpr const char* SQLWebSelectDepartmentAnyCase =
    "SELECT \"depID\" FROM \"Departments\" WHERE UPPER(\"depName\") = UPPER(CAST(:depName AS VARCHAR(8191)))";
inline constexpr const char* SQLWebInsertDepartment =
    "INSERT INTO \"Departments\"(\"depAllowRegister\",\"depName\",\"depDescription\") "
    "VALUES(:depAllowRegister,:depName,:depDescription)";
inline constexpr const char* SQLWebUpdateDepartment =
    "UPDATE \"Departments\" SET \"depAllowRegister\" = :depAllowRegister, \"depDescription\" = :depDescription "
    "WHERE \"depName\" = :depName";
inline constexpr const char* SQLWebDeleteDepartment = "DELETE FROM \"Departments\" WHERE \"depName\" = :depName";
// :depName: deletes the department only when no user belongs to it, check and delete in one
inline constexpr const char* SQLWebDeleteDepartmentWithoutUsers =
    "DELETE FROM \"Departments\" D WHERE D.\"depName\" = :depName AND NOT EXISTS (SELECT 1 FROM \"Users\" U "
    "WHERE U.\"usrDepartmentID\" = D.\"depID\")";

// ---- Archive searches ----
// :StartDate and :EndDate are timestamps; the patterns are upper-cased by the database.

inline constexpr const char* SQLWebMessageArchiveHead =
    "SELECT M.\"msaDate\" \"Date\", U1.\"usrUserName\" \"From\", U2.\"usrUserName\" \"To\", M.\"msaBody\" "
    "\"Message\" FROM \"MessagesArchive\" M INNER JOIN \"Users\" U1 ON U1.\"usrID\" = M.\"msaUserID\" INNER JOIN "
    "\"Users\" U2 ON U2.\"usrID\" = M.\"msaContactID\" WHERE (M.\"msaDate\" BETWEEN :StartDate AND :EndDate)";
inline constexpr const char* SQLWebMessageArchiveTail =
    " AND (UPPER(M.\"msaBody\") LIKE UPPER(CAST(:Keyword AS VARCHAR(8191)))) ORDER BY M.\"msaDate\"";
inline constexpr const char* SQLWebAnnouncementArchive =
    "SELECT A.\"anaDate\" \"Date\", U.\"usrUserName\" \"From\", A.\"anaReceivers\" \"To\", A.\"anaSubject\" "
    "\"Subject\", A.\"anaBody\" \"Message\" FROM \"AnnouncementsArchive\" A INNER JOIN \"Users\" U ON U.\"usrID\" "
    "= A.\"anaUserID\" WHERE (A.\"anaDate\" BETWEEN :StartDate AND :EndDate) AND (UPPER(U.\"usrUserName\") LIKE "
    "UPPER(CAST(:FromUser AS VARCHAR(8191)))) AND (UPPER(A.\"anaReceivers\") LIKE UPPER(CAST(:ToUser AS "
    "VARCHAR(8191)))) AND (UPPER(A.\"anaSubject\") LIKE UPPER(CAST(:Subject AS VARCHAR(8191)))) AND "
    "(UPPER(A.\"anaBody\") LIKE UPPER(CAST(:Keyword AS VARCHAR(8191)))) ORDER BY A.\"anaDate\"";
inline constexpr const char* SQLWebConferenceArchive =
    "SELECT C.\"cfaDate\" \"Date\", U.\"usrUserName\" \"From\", C.\"cfaRoomName\" \"Room\", C.\"cfaText\" "
    "\"Message\" FROM \"ConferencesArchive\" C INNER JOIN \"Users\" U ON U.\"usrID\" = C.\"cfaUserID\" WHERE "
    "(C.\"cfaDate\" BETWEEN :StartDate AND :EndDate) AND (UPPER(U.\"usrUserName\") LIKE UPPER(CAST(:FromUser AS "
    "VARCHAR(8191)))) AND (UPPER(C.\"cfaRoomName\") LIKE UPPER(CAST(:Room AS VARCHAR(8191)))) AND "
    "(UPPER(C.\"cfaText\") LIKE UPPER(CAST(:Keyword AS VARCHAR(8191)))) ORDER BY C.\"cfaDate\"";

// " AND (UPPER(<column>) IN (UPPER(CAST(:<prefix>0 ...)), ...))" for Count names, and the
// parameter names it uses.
std::string SQLWebNameListCondition(const char* column, const char* prefix, size_t count);

// A statement and the values of its parameters: TSQLStatement (server/base/uDataAccess.h).
