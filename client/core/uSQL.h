// The local archive's SQL texts (SQLite). Every value is a named parameter, set with
// ParamByName; none is ever formatted into the text.
//
// Date-times are kept as text, "yyyy-mm-dd hh:nn:ss.zzz", so that DATE() gives the day and text
// order is time order. A day is "yyyy-mm-dd"; a day's rows are found by a range on the date
// column (which an index serves) and checked with DATE() as well.
// Searches match with LIKE (letter case of ASCII letters ignored) against a pattern that the
// caller escapes with "\"; a NULL text matches as an empty one. A day list leaves out a row
// whose date text does not begin with its own day (a malformed or non-text date).
#pragma once

// The schema of a new archive file, run once in a transaction.
inline constexpr const char* SQLArchiveSchema = R"(CREATE TABLE [Announcement] (
  [aaID] INTEGER PRIMARY KEY NOT NULL,
  [aaFrom] VARCHAR(50) NOT NULL,
  [aaTo] VARCHAR(1024) NOT NULL,
  [aaSubject] VARCHAR(255) NULL,
  [aaText] VARCHAR(1024) NULL,
  [aaDate] DATETIME NOT NULL
);
CREATE TABLE [Conference] (
  [caID] INTEGER PRIMARY KEY NOT NULL,
  [caFrom] VARCHAR(50) NOT NULL,
  [caRoom] VARCHAR(50) NOT NULL,
  [caText] VARCHAR(1024) NULL,
  [caDate] DATETIME NOT NULL
);
CREATE TABLE [Message] (
  [maID] INTEGER PRIMARY KEY NOT NULL,
  [maFrom] VARCHAR(50) NOT NULL,
  [maTo] VARCHAR(50) NOT NULL,
  [maText] VARCHAR(1024) NULL,
  [maDate] DATETIME NOT NULL
);
CREATE TABLE [Screenshot] (
  [saID] INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  [saFrom] VARCHAR(50) NOT NULL,
  [saTo] VARCHAR(50) NOT NULL,
  [saImage] BLOB NULL,
  [saDate] DATETIME NOT NULL
);
CREATE INDEX [Idx_Screenshot] ON [Screenshot] ([saFrom] DESC, [saTo] DESC, [saDate] DESC);
)";

// The indexes the browser's queries use, made on every open of a writable archive when missing
// (an older file gets them at its first open). Plain column indexes: any SQLite 3 reads them.
// The message and conference-by-speaker indexes cover the day lists of an empty search.
inline constexpr const char* SQLArchiveIndexes[] = {
    "CREATE INDEX IF NOT EXISTS [Idx_Message_Pair] ON [Message] ([maFrom], [maTo], [maDate])",
    "CREATE INDEX IF NOT EXISTS [Idx_Announcement_From] ON [Announcement] ([aaFrom], [aaDate])",
    "CREATE INDEX IF NOT EXISTS [Idx_Conference_From] ON [Conference] ([caFrom], [caDate], [caRoom])",
    "CREATE INDEX IF NOT EXISTS [Idx_Conference_Room] ON [Conference] ([caRoom], [caDate])",
};
inline constexpr const char* SQLArchiveIndexNames[] = {"Idx_Message_Pair", "Idx_Announcement_From",
                                                       "Idx_Conference_From", "Idx_Conference_Room"};

// ---- Appends ----

// :from, :to, :text, :date
inline constexpr const char* SQLArchiveInsertMessage =
    "INSERT INTO [Message] ([maFrom], [maTo], [maText], [maDate]) VALUES (:from, :to, :text, :date)";
// :from, :to, :subject, :text, :date
inline constexpr const char* SQLArchiveInsertAnnouncement =
    "INSERT INTO [Announcement] ([aaFrom], [aaTo], [aaSubject], [aaText], [aaDate]) "
    "VALUES (:from, :to, :subject, :text, :date)";
// :from, :room, :text, :date
inline constexpr const char* SQLArchiveInsertConference =
    "INSERT INTO [Conference] ([caFrom], [caRoom], [caText], [caDate]) VALUES (:from, :room, :text, :date)";
// :from, :to, :image, :date
inline constexpr const char* SQLArchiveInsertScreenshot =
    "INSERT INTO [Screenshot] ([saFrom], [saTo], [saImage], [saDate]) VALUES (:from, :to, :image, :date)";

// ---- Messages ----

// :own, :contact, :pattern: the days on which the two exchanged a message matching the
// pattern, newest first.
inline constexpr const char* SQLArchiveMessageDays =
    "SELECT DATE([maDate]) AS [maDay] FROM [Message] "
    "WHERE (([maFrom] = :own AND [maTo] = :contact) OR ([maFrom] = :contact AND [maTo] = :own)) "
    "AND (IFNULL([maText], '') LIKE :pattern ESCAPE '\\') AND (DATE([maDate]) = SUBSTR([maDate], 1, 10)) "
    "GROUP BY [maDay] ORDER BY [maDay] DESC";
// :own, :contact: the same for an empty search, which every text matches.
inline constexpr const char* SQLArchiveAllMessageDays =
    "SELECT DATE([maDate]) AS [maDay] FROM [Message] "
    "WHERE (([maFrom] = :own AND [maTo] = :contact) OR ([maFrom] = :contact AND [maTo] = :own)) "
    "AND (DATE([maDate]) = SUBSTR([maDate], 1, 10)) "
    "GROUP BY [maDay] ORDER BY [maDay] DESC";
// :own, :contact, :before: the latest date (as stored) of a message between the two that sorts
// before :before; NULL when there is none. Two lookups in Idx_Message_Pair: walking back a day
// at a time lists an empty search's days without reading every message of a busy contact.
inline constexpr const char* SQLArchiveLatestMessageBefore =
    "SELECT MAX([maLatest]) FROM ("
    "SELECT MAX([maDate]) AS [maLatest] FROM [Message] WHERE [maFrom] = :own AND [maTo] = :contact AND [maDate] < :before "
    "UNION ALL "
    "SELECT MAX([maDate]) FROM [Message] WHERE [maFrom] = :contact AND [maTo] = :own AND [maDate] < :before)";
// Whether the index that the walk needs is there (an older or read-only file may lack it).
inline constexpr const char* SQLArchiveHasMessageIndex =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'Idx_Message_Pair'";
// :own, :contact, :day: the messages of one day in both directions, in time order.
inline constexpr const char* SQLArchiveMessagesOfDay =
    "SELECT [maID], [maFrom], [maTo], [maText], [maDate] FROM [Message] "
    "WHERE (([maFrom] = :own AND [maTo] = :contact) OR ([maFrom] = :contact AND [maTo] = :own)) "
    "AND [maDate] >= :day AND [maDate] < DATE(:day, '+1 day') AND DATE([maDate]) = :day "
    "ORDER BY [maDate], [maID]";
inline constexpr const char* SQLArchiveDeleteMessages = "DELETE FROM [Message]";

// ---- Announcements ----

// :own, :contact, :pattern: announcements sent by either whose subject or text matches, newest first.
inline constexpr const char* SQLArchiveAnnouncements =
    "SELECT [aaID], [aaDate], [aaFrom], [aaSubject] FROM [Announcement] "
    "WHERE ([aaFrom] = :own OR [aaFrom] = :contact) "
    "AND (IFNULL([aaSubject], '') LIKE :pattern ESCAPE '\\' OR IFNULL([aaText], '') LIKE :pattern ESCAPE '\\') "
    "ORDER BY [aaDate] DESC, [aaID] DESC";
// :id
inline constexpr const char* SQLArchiveAnnouncement =
    "SELECT [aaID], [aaFrom], [aaTo], [aaSubject], [aaText], [aaDate] FROM [Announcement] WHERE [aaID] = :id";
inline constexpr const char* SQLArchiveDeleteAnnouncements = "DELETE FROM [Announcement]";

// ---- Conferences ----

// :contact, :pattern: the (day, room) pairs on which the contact said something matching the
// pattern, newest day first.
inline constexpr const char* SQLArchiveConferenceDays =
    "SELECT DATE([caDate]) AS [caDay], [caRoom] FROM [Conference] "
    "WHERE [caFrom] = :contact AND (IFNULL([caText], '') LIKE :pattern ESCAPE '\\') "
    "AND (DATE([caDate]) = SUBSTR([caDate], 1, 10)) "
    "GROUP BY [caDay], [caRoom] ORDER BY [caDay] DESC, [caRoom]";
// :contact: the same for an empty search.
inline constexpr const char* SQLArchiveAllConferenceDays =
    "SELECT DATE([caDate]) AS [caDay], [caRoom] FROM [Conference] "
    "WHERE [caFrom] = :contact AND (DATE([caDate]) = SUBSTR([caDate], 1, 10)) "
    "GROUP BY [caDay], [caRoom] ORDER BY [caDay] DESC, [caRoom]";
// :day, :room: everything said in the room that day, in time order.
inline constexpr const char* SQLArchiveConferenceDay =
    "SELECT [caID], [caFrom], [caRoom], [caText], [caDate] FROM [Conference] "
    "WHERE [caRoom] = :room AND [caDate] >= :day AND [caDate] < DATE(:day, '+1 day') AND DATE([caDate]) = :day "
    "ORDER BY [caDate], [caID]";
inline constexpr const char* SQLArchiveDeleteConferences = "DELETE FROM [Conference]";

// ---- Screenshots ----

// :own, :contact: the screenshots between the two (without their pictures), newest first.
inline constexpr const char* SQLArchiveScreenshots =
    "SELECT [saID], [saDate], [saFrom], [saTo] FROM [Screenshot] "
    "WHERE (([saFrom] = :own AND [saTo] = :contact) OR ([saFrom] = :contact AND [saTo] = :own)) "
    "ORDER BY [saDate] DESC, [saID] DESC";
// :id
inline constexpr const char* SQLArchiveScreenshot =
    "SELECT [saID], [saFrom], [saTo], [saImage], [saDate] FROM [Screenshot] WHERE [saID] = :id";
inline constexpr const char* SQLArchiveDeleteScreenshots = "DELETE FROM [Screenshot]";
