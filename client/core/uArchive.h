// The local archive: archive.sdb in the user's folder, holding the chat messages,
// announcements, conference lines and screenshots that passed through the client, and the
// queries of the archive browser's four pages.
//
// Lifecycle: OpenArchive at login (with the checked user folder), CloseArchive when the session
// goes offline. A missing file (or an empty one) is created with the schema; an existing one is
// used as it is, gaining only the browser's indexes when it lacks them. A file that cannot be
// opened or read (corrupt, not a database) leaves the archive closed; a write-protected one is
// opened for browsing only. Either way OpenArchive says why, once, and the session goes on.
//
// Appends store one row each, durable when they return, and never fail loudly: while the
// archive is closed or read-only, or when the row cannot be written, they answer false and the
// row is lost. Empty values are stored as "" (never NULL). Whether an item is archived at all
// (the user's Archive options) is the caller's decision.
//
// Browser queries raise EArchiveError while the archive is closed or when the database fails.
// A row of an older file with a malformed date or a NULL where a name belongs is left out; a
// NULL text reads as "". Searches match rows whose text contains the search text, ignoring the
// letter case of ASCII letters; "%", "_" and "\" in a search text are plain characters. Names
// and texts are bound as values, so a quote is just a character.
//
// Threads: the archive is the main thread's (the windows that archive, the browser), but a
// worker thread may append (or query) too: every call holds the archive's one mutex for its
// whole run, so calls from different threads never interleave on the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/uHelper.h"

namespace platform::sqlite {
class Database;
class Statement;
}  // namespace platform::sqlite

class EArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* ArchiveFileName = "archive.sdb";

struct TArchiveMessage {
  int64_t ID = 0;
  std::string From, To, Text;
  TDateTime Date = 0;
};

struct TArchiveAnnouncement {
  int64_t ID = 0;
  std::string From, To, Subject, Text;  // To and Text are empty in the list
  TDateTime Date = 0;
};

struct TArchiveConferenceDay {
  std::string Day;  // yyyy-mm-dd
  std::string Room;
};

struct TArchiveConferenceMessage {
  int64_t ID = 0;
  std::string From, Room, Text;
  TDateTime Date = 0;
};

struct TArchiveScreenshot {
  int64_t ID = 0;
  std::string From, To;
  std::string Image;  // JPEG file bytes; empty in the list
  TDateTime Date = 0;
};

struct TArchiveOptions {
  // Make the browser's indexes when missing. Off only to measure the queries without them.
  bool BrowserIndexes = true;
};

class TArchive {
 public:
  explicit TArchive(TArchiveOptions options = {});
  ~TArchive();
  TArchive(const TArchive&) = delete;
  TArchive& operator=(const TArchive&) = delete;

  // Opens <UserFolder>/archive.sdb (closing whatever was open). UserFolder is the user's
  // checked folder (UserFolder of uClientFolders) and must exist. Answers "" when the archive
  // is open for appends and browsing, otherwise the reason to tell the user.
  std::string OpenArchive(const std::string& userFolder);
  // Ends the session's use; never fails.
  void CloseArchive();
  bool Active() const;    // open (for browsing at least)
  bool Writable() const;  // appends are stored
  std::string FileName() const;  // of the open archive; empty while closed

  // ---- Appends: true when the row was stored ----

  bool ArchiveMessage(std::string_view from, std::string_view to, TDateTime date, std::string_view text);
  bool ArchiveAnnouncement(std::string_view from, std::string_view to, TDateTime date, std::string_view text,
                           std::string_view subject);
  bool ArchiveConferenceMessage(std::string_view from, std::string_view room, TDateTime date,
                                std::string_view text);
  bool ArchiveScreenshot(std::string_view from, std::string_view to, TDateTime date, std::string_view image);

  // ---- The browser's pages ----

  // Messages: the days (yyyy-mm-dd, newest first) on which Own and Contact exchanged a message
  // containing Search (every day for an empty search), and the messages of one such day in
  // both directions, in time order (none for a day that is not yyyy-mm-dd).
  std::vector<std::string> MessageDays(std::string_view own, std::string_view contact, std::string_view search);
  std::vector<TArchiveMessage> MessagesOfDay(std::string_view own, std::string_view contact, std::string_view day);

  // Announcements sent by Own or by Contact (to whomever) whose subject or text contains Search,
  // newest first; one announcement whole by its ID.
  std::vector<TArchiveAnnouncement> Announcements(std::string_view own, std::string_view contact,
                                                  std::string_view search);
  std::optional<TArchiveAnnouncement> Announcement(int64_t id);

  // Conferences: the (day, room) pairs on which Contact said something containing Search,
  // newest day first; everything said in one room on one day, in time order.
  std::vector<TArchiveConferenceDay> ConferenceDays(std::string_view contact, std::string_view search);
  std::vector<TArchiveConferenceMessage> ConferenceDay(std::string_view day, std::string_view room);

  // Screenshots between Own and Contact (without their pictures), newest first; one whole.
  std::vector<TArchiveScreenshot> Screenshots(std::string_view own, std::string_view contact);
  std::optional<TArchiveScreenshot> Screenshot(int64_t id);

  // ---- The options' Delete buttons: the rows removed ----

  int64_t DeleteAllMessages();
  int64_t DeleteAllAnnouncements();
  int64_t DeleteAllConferenceMessages();
  int64_t DeleteAllScreenshots();

 private:
  platform::sqlite::Statement& Query(const char* sql);  // lock held; raises while closed
  std::vector<std::string> WalkMessageDays(std::string_view own, std::string_view contact);  // lock held
  bool Append(platform::sqlite::Statement* statement);  // lock held
  int64_t DeleteAll(const char* sql);
  void CloseLocked() noexcept;

  TArchiveOptions options_;
  mutable std::mutex lock_;
  std::shared_ptr<platform::sqlite::Database> db_;
  bool writable_ = false;
  bool messageIndex_ = false;  // Idx_Message_Pair exists
  std::unique_ptr<platform::sqlite::Statement> insertMessage_, insertAnnouncement_, insertConference_,
      insertScreenshot_;
  std::vector<std::pair<const char*, std::unique_ptr<platform::sqlite::Statement>>> queries_;
};

// "yyyy-mm-dd hh:nn:ss.zzz", the archive's form of a date-time.
std::string ArchiveDateText(TDateTime value);
// Reads a stored date-time: "yyyy-mm-dd", optionally followed by " hh:nn", ":ss" and a
// fraction (a "T" may stand for the blank). False for anything else or an impossible date.
bool ArchiveTextToDateTime(std::string_view text, TDateTime& value);
// Whether a text is a day as the day lists give it: yyyy-mm-dd, a real date.
bool IsArchiveDay(std::string_view text);
// The LIKE pattern that matches texts containing Search literally (escape character "\").
std::string ArchiveSearchPattern(std::string_view search);
