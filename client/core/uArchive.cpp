/*
 * Keeps the message archive: one SQLite file in the user's folder for private messages,
 * announcements, conference messages and screenshots, with helpers that write and read its date
 * texts. OpenArchive opens or creates the file, writes the schema into a new or empty file, and
 * prepares one insert statement per table; each Archive* call binds its fields and runs that
 * statement. Browser calls go through Query, which prepares each SQL text once and reuses it, and
 * through Guarded, which turns database errors into EArchiveError. Every member that touches the
 * database takes lock_ or is called with it held, and results skip rows whose date is malformed or
 * whose name is NULL.
 */
#include "client/core/uArchive.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "client/core/uSQL.h"
#include "platform/sqlite/sqlite.h"

namespace fs = std::filesystem;
using platform::sqlite::Database;
using platform::sqlite::Statement;

namespace {

// Reads exactly count decimal digits from pos; false when the text is too short or a non-digit
// appears, leaving out untouched. Callers read at most four digits, so v cannot overflow.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  out = v;
  return true;
}

// The date of a result row, or nothing when it is not a well-formed date-time.
std::optional<TDateTime> RowDate(const Statement& s, const char* column) {
  const auto field = s.FieldByName(column);
  // A date stored as a number or blob counts as malformed and is not converted.
  if (field.Kind() != platform::sqlite::ValueKind::Text) return std::nullopt;
  TDateTime value = 0;
  if (!ArchiveTextToDateTime(field.AsString(), value)) return std::nullopt;
  return value;
}

// A name column of a result row; nothing when it is NULL (an older file's broken row).
std::optional<std::string> RowName(const Statement& s, const char* column) {
  const auto field = s.FieldByName(column);
  if (field.IsNull()) return std::nullopt;
  return field.AsString();
}

// Decides whether MessageDays lists days through WalkMessageDays; a query error counts as no
// index.
bool HasMessageIndex(Database& db) {
  try {
    auto s = db.Prepare(SQLArchiveHasMessageIndex);
    s->Open();
    return s->Fields(0).AsInt64() > 0;
  } catch (const platform::sqlite::Error&) {
    return false;
  }
}

}  // namespace

// Zero-padded YYYY-MM-DD hh:mm:ss.mmm, 23 characters for a four-digit year, which
// ArchiveTextToDateTime reads back; the padding makes texts sort in date order.
std::string ArchiveDateText(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second, p.Millisecond);
  return buf;
}

// Accepts a date alone (10 characters), then hh:mm after a space or T (16), then :ss (19), then a
// dot and one or more fraction digits. Lengths in between fail: 11 to 15 miss the minutes, 17 or
// 18 miss the seconds, and 20 is a bare dot. Missing parts stay 0, and IsValidDateTime checks the
// ranges.
bool ArchiveTextToDateTime(std::string_view text, TDateTime& value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // The size check comes after the four-digit read and before text[4] is used, so the indexes up
  // to 9 are in range.
  if (!ReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !ReadDigits(text, 5, 2, month) ||
      text[7] != '-' || !ReadDigits(text, 8, 2, day))
    return false;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !ReadDigits(text, 11, 2, hour) || text.size() < 16 ||
        text[13] != ':' || !ReadDigits(text, 14, 2, minute))
      return false;
    if (text.size() > 16) {
      if (text[16] != ':' || !ReadDigits(text, 17, 2, second)) return false;
      if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) return false;
        // The fraction is scaled into milliseconds: .5 gives 500, .12 gives 120, .1234 gives
        // 100+20+3+0 = 123, since scale reaches 0 after the third digit and later digits need only
        // be digits.
        int scale = 100;
        for (size_t i = 20; i < text.size(); ++i) {
          if (text[i] < '0' || text[i] > '9') return false;
          ms += (text[i] - '0') * scale;
          scale /= 10;
        }
      }
    }
  }
  if (!IsValidDateTime(year, month, day, hour, minute, second, ms)) return false;
  value = EncodeDateTime(year, month, day, hour, minute, second, ms);
  return true;
}

// A day key is exactly YYYY-MM-DD and a real date; any time part makes it false.
bool IsArchiveDay(std::string_view text) {
  TDateTime value = 0;
  return text.size() == 10 && ArchiveTextToDateTime(text, value);
}

// Wraps the search in % and puts a backslash before each %, _ and backslash: a_b becomes %a\_b%,
// and an empty search gives %%.
std::string ArchiveSearchPattern(std::string_view search) {
  std::string pattern = "%";
  for (const char c : search) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// ---- Opening and closing ----

TArchive::TArchive(TArchiveOptions options) : options_(options) {}

TArchive::~TArchive() { CloseArchive(); }

// Returns an empty string when the archive is open for writing, otherwise a message for the user.
// After a read-only open the file stays open for browsing; any other failure leaves it closed. An
// earlier file is closed first.
std::string TArchive::OpenArchive(const std::string& userFolder) {
  std::lock_guard lock(lock_);
  CloseLocked();
  if (userFolder.empty()) return "The archive has no user folder.";
  std::error_code ec;
  if (!fs::is_directory(userFolder, ec)) return "The archive's folder " + userFolder + " does not exist.";
  std::string path = userFolder;
  // userFolder was checked to be non-empty, so back() is valid.
  if (path.back() != '/') path += '/';
  path += ArchiveFileName;
  // Taken before the open; together with the table count it decides whether the schema is written.
  const bool existed = fs::exists(path, ec);
  if (existed && !fs::is_regular_file(path, ec)) return "The archive " + path + " is not a file.";
  try {
    db_ = Database::Open({.path = path});
    // Reading the schema reads the file's first page: a file that is not a database (or whose
    // header is damaged) fails here rather than at the first append.
    auto tables = db_->Prepare("SELECT COUNT(*) FROM sqlite_master");
    tables->Open();
    const int64_t count = tables->Fields(0).AsInt64();
    tables.reset();
    writable_ = !db_->ReadOnly();
    // A file left empty (made by hand, or by a first login that failed half-way) gets the
    // schema too: otherwise nothing could ever be archived in it.
    if (!existed || count == 0) {
      // Throws into the catch below, so a new or empty file that cannot be written leaves the
      // archive closed.
      if (!writable_) throw EArchiveError("the file cannot be written");
      // Commit is reached only when the whole schema has run; a throw skips it.
      platform::sqlite::Transaction t(*db_);
      db_->Execute(SQLArchiveSchema);
      t.Commit();
    }
    // Every append is durable once it returns; deleted rows leave no readable text in the file.
    db_->Execute("PRAGMA synchronous = FULL; PRAGMA secure_delete = ON");
  } catch (const std::exception& e) {
    CloseLocked();
    return "The archive " + path + " cannot be opened: " + e.what() + ". Nothing will be archived.";
  }
  if (writable_) {
    // Indexes are built only when the options ask for them, and each failing one is skipped alone.
    if (options_.BrowserIndexes)
      for (const char* sql : SQLArchiveIndexes) {
        try {
          db_->Execute(sql);
        } catch (const platform::sqlite::Error&) {
          // An older file without that table: nothing to index.
        }
      }
    // Each table on its own: a table missing from an older file stops only its own appends.
    auto prepare = [this](const char* sql) -> std::unique_ptr<Statement> {
      try {
        return db_->Prepare(sql);
      } catch (const platform::sqlite::Error&) {
        return nullptr;
      }
    };
    // Checked after the indexes are built, so an index made just now counts.
    messageIndex_ = HasMessageIndex(*db_);
    // A null statement makes its Archive* call return false.
    insertMessage_ = prepare(SQLArchiveInsertMessage);
    insertAnnouncement_ = prepare(SQLArchiveInsertAnnouncement);
    insertConference_ = prepare(SQLArchiveInsertConference);
    insertScreenshot_ = prepare(SQLArchiveInsertScreenshot);
    return {};
  }
  // The read-only path still records the index, so browsing can use the day walk.
  messageIndex_ = HasMessageIndex(*db_);
  return "The archive " + path + " cannot be written: it can be browsed, but nothing new will be archived.";
}

void TArchive::CloseArchive() {
  std::lock_guard lock(lock_);
  CloseLocked();
}

// Statements are released before db_, which they were prepared from, and the flags return to their
// closed values. Takes no lock: callers hold lock_.
void TArchive::CloseLocked() noexcept {
  insertMessage_.reset();
  insertAnnouncement_.reset();
  insertConference_.reset();
  insertScreenshot_.reset();
  queries_.clear();
  db_.reset();
  writable_ = false;
  messageIndex_ = false;
}

bool TArchive::Active() const {
  std::lock_guard lock(lock_);
  return db_ != nullptr;
}

// An open read-only file is Active but not Writable.
bool TArchive::Writable() const {
  std::lock_guard lock(lock_);
  return db_ && writable_;
}

std::string TArchive::FileName() const {
  std::lock_guard lock(lock_);
  return db_ ? db_->Path() : std::string();
}

// ---- Appends ----

bool TArchive::Append(Statement* s) {
  // Success means exactly one row was inserted; a null statement or a database error gives false
  // without throwing.
  if (!s) return false;
  try {
    return s->Execute() == 1;
  } catch (const platform::sqlite::Error&) {
    return false;  // disk full, file gone: the row is lost, the session goes on
  }
}

bool TArchive::ArchiveMessage(std::string_view from, std::string_view to, TDateTime date, std::string_view text) {
  std::lock_guard lock(lock_);
  // Binding and running share one lock because the statement and its bound values are shared by
  // every caller; a binding error loses only this row.
  Statement* s = insertMessage_.get();
  if (!s) return false;
  try {
    s->ParamByName(":from").SetString(from);
    s->ParamByName(":to").SetString(to);
    s->ParamByName(":text").SetString(text);
    s->ParamByName(":date").SetString(ArchiveDateText(date));
  } catch (const platform::sqlite::Error&) {
    return false;
  }
  return Append(s);
}

bool TArchive::ArchiveAnnouncement(std::string_view from, std::string_view to, TDateTime date,
                                   std::string_view text, std::string_view subject) {
  std::lock_guard lock(lock_);
  Statement* s = insertAnnouncement_.get();
  if (!s) return false;
  try {
    s->ParamByName(":from").SetString(from);
    s->ParamByName(":to").SetString(to);
    s->ParamByName(":subject").SetString(subject);
    s->ParamByName(":text").SetString(text);
    s->ParamByName(":date").SetString(ArchiveDateText(date));
  } catch (const platform::sqlite::Error&) {
    return false;
  }
  return Append(s);
}

bool TArchive::ArchiveConferenceMessage(std::string_view from, std::string_view room, TDateTime date,
                                        std::string_view text) {
  std::lock_guard lock(lock_);
  Statement* s = insertConference_.get();
  if (!s) return false;
  try {
    s->ParamByName(":from").SetString(from);
    s->ParamByName(":room").SetString(room);
    s->ParamByName(":text").SetString(text);
    s->ParamByName(":date").SetString(ArchiveDateText(date));
  } catch (const platform::sqlite::Error&) {
    return false;
  }
  return Append(s);
}

bool TArchive::ArchiveScreenshot(std::string_view from, std::string_view to, TDateTime date,
                                 std::string_view image) {
  std::lock_guard lock(lock_);
  Statement* s = insertScreenshot_.get();
  if (!s) return false;
  try {
    s->ParamByName(":from").SetString(from);
    s->ParamByName(":to").SetString(to);
    s->ParamByName(":image").SetBlob(image);
    s->ParamByName(":date").SetString(ArchiveDateText(date));
  } catch (const platform::sqlite::Error&) {
    return false;
  }
  const bool stored = Append(s);
  // Do not keep a copy of a large picture bound to the statement until the next screenshot.
  s->ClearParams();
  return stored;
}

// ---- Queries ----

Statement& TArchive::Query(const char* sql) {
  // Callers hold lock_. A statement already prepared for the same sql is closed, ending its
  // earlier result, and handed out again; otherwise it is prepared once and kept until
  // CloseLocked.
  if (!db_) throw EArchiveError("The archive is not open.");
  for (auto& [text, statement] : queries_)
    if (text == sql) {
      statement->Close();
      return *statement;
    }
  try {
    queries_.emplace_back(sql, db_->Prepare(sql));
  } catch (const platform::sqlite::Error& e) {
    throw EArchiveError(std::string("The archive cannot be read: ") + e.what());
  }
  return *queries_.back().second;
}

namespace {

// Runs a browser query, turning the database's errors into the archive's.
template <typename Body>
auto Guarded(Body body) -> decltype(body()) {
  // Only database errors are translated; other exceptions pass through unchanged.
  try {
    return body();
  } catch (const platform::sqlite::Error& e) {
    throw EArchiveError(std::string("The archive cannot be read: ") + e.what());
  }
}

}  // namespace

std::vector<std::string> TArchive::MessageDays(std::string_view own, std::string_view contact,
                                               std::string_view search) {
  std::lock_guard lock(lock_);
  // An empty search on a file with the index is answered by WalkMessageDays; otherwise a grouped
  // query runs and day texts that are not real days are dropped.
  if (search.empty() && db_ && messageIndex_) return WalkMessageDays(own, contact);
  Statement& s = Query(search.empty() ? SQLArchiveAllMessageDays : SQLArchiveMessageDays);
  return Guarded([&] {
    s.ParamByName(":own").SetString(own);
    s.ParamByName(":contact").SetString(contact);
    if (!search.empty()) s.ParamByName(":pattern").SetString(ArchiveSearchPattern(search));
    std::vector<std::string> days;
    for (s.Open(); !s.Eof(); s.Next()) {
      std::string day = s.Fields(0).AsString();
      if (IsArchiveDay(day)) days.push_back(std::move(day));
    }
    return days;
  });
}

// Every message matches an empty search, so a day is listed when any message of the pair
// has a well-formed date on it. Each step finds the latest date before the bound; a good one
// lists its day and moves the bound to the day's start, a malformed one just moves past itself.
// Dates that are not text sort below every text and end the walk.
std::vector<std::string> TArchive::WalkMessageDays(std::string_view own, std::string_view contact) {
  Statement& s = Query(SQLArchiveLatestMessageBefore);
  return Guarded([&] {
    s.ParamByName(":own").SetString(own);
    s.ParamByName(":contact").SetString(contact);
    std::vector<std::string> days;
    std::string before = "\xff";  // above every date text
    for (;;) {
      s.ParamByName(":before").SetString(before);
      s.Open();
      if (s.Eof() || s.Fields(0).Kind() != platform::sqlite::ValueKind::Text) break;
      std::string latest = s.Fields(0).AsString();
      // Closed before the next round rebinds :before.
      s.Close();
      TDateTime value = 0;
      // A good date D hh:mm... lists D and sets the bound to D; every text of that day starts with
      // D and is longer, so it sorts above the bound, and the next step finds an earlier day.
      if (latest.size() >= 10 && ArchiveTextToDateTime(latest, value)) {
        days.push_back(latest.substr(0, 10));
        before = days.back();
      } else {
        // A malformed text becomes the bound itself, so the next step finds the next lower text.
        before = std::move(latest);
      }
    }
    return days;
  });
}

std::vector<TArchiveMessage> TArchive::MessagesOfDay(std::string_view own, std::string_view contact,
                                                     std::string_view day) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveMessagesOfDay);
  // Query runs first, so a closed archive throws even for a malformed day; a malformed day gives
  // an empty list without running the query.
  if (!IsArchiveDay(day)) return {};
  return Guarded([&] {
    s.ParamByName(":own").SetString(own);
    s.ParamByName(":contact").SetString(contact);
    s.ParamByName(":day").SetString(day);
    std::vector<TArchiveMessage> rows;
    for (s.Open(); !s.Eof(); s.Next()) {
      auto date = RowDate(s, "maDate");
      auto from = RowName(s, "maFrom");
      auto to = RowName(s, "maTo");
      // Rows with a broken date or a NULL name are skipped, not reported.
      if (!date || !from || !to) continue;
      rows.push_back({s.FieldByName("maID").AsInt64(), std::move(*from), std::move(*to),
                      s.FieldByName("maText").AsString(), *date});
    }
    return rows;
  });
}

std::vector<TArchiveAnnouncement> TArchive::Announcements(std::string_view own, std::string_view contact,
                                                          std::string_view search) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveAnnouncements);
  return Guarded([&] {
    s.ParamByName(":own").SetString(own);
    s.ParamByName(":contact").SetString(contact);
    s.ParamByName(":pattern").SetString(ArchiveSearchPattern(search));
    std::vector<TArchiveAnnouncement> rows;
    for (s.Open(); !s.Eof(); s.Next()) {
      auto date = RowDate(s, "aaDate");
      auto from = RowName(s, "aaFrom");
      if (!date || !from) continue;
      TArchiveAnnouncement a;
      a.ID = s.FieldByName("aaID").AsInt64();
      a.From = std::move(*from);
      a.Subject = s.FieldByName("aaSubject").AsString();
      a.Date = *date;
      rows.push_back(std::move(a));
    }
    return rows;
  });
}

// Nothing for an unknown id or a broken row; those paths leave the statement open, and Query
// closes it on its next use.
std::optional<TArchiveAnnouncement> TArchive::Announcement(int64_t id) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveAnnouncement);
  return Guarded([&]() -> std::optional<TArchiveAnnouncement> {
    s.ParamByName(":id").SetInteger(id);
    s.Open();
    if (s.Eof()) return std::nullopt;
    auto date = RowDate(s, "aaDate");
    auto from = RowName(s, "aaFrom");
    if (!date || !from) return std::nullopt;
    TArchiveAnnouncement a{id,
                           std::move(*from),
                           s.FieldByName("aaTo").AsString(),
                           s.FieldByName("aaSubject").AsString(),
                           s.FieldByName("aaText").AsString(),
                           *date};
    s.Close();
    return a;
  });
}

std::vector<TArchiveConferenceDay> TArchive::ConferenceDays(std::string_view contact, std::string_view search) {
  std::lock_guard lock(lock_);
  Statement& s = Query(search.empty() ? SQLArchiveAllConferenceDays : SQLArchiveConferenceDays);
  return Guarded([&] {
    s.ParamByName(":contact").SetString(contact);
    if (!search.empty()) s.ParamByName(":pattern").SetString(ArchiveSearchPattern(search));
    std::vector<TArchiveConferenceDay> days;
    for (s.Open(); !s.Eof(); s.Next()) {
      std::string day = s.Fields(0).AsString();
      auto room = RowName(s, "caRoom");
      // A row whose room is NULL or whose day text is not a real day is dropped.
      if (IsArchiveDay(day) && room) days.push_back({std::move(day), std::move(*room)});
    }
    return days;
  });
}

std::vector<TArchiveConferenceMessage> TArchive::ConferenceDay(std::string_view day, std::string_view room) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveConferenceDay);
  // A malformed day gives an empty list before any binding.
  if (!IsArchiveDay(day)) return {};
  return Guarded([&] {
    s.ParamByName(":day").SetString(day);
    s.ParamByName(":room").SetString(room);
    std::vector<TArchiveConferenceMessage> rows;
    for (s.Open(); !s.Eof(); s.Next()) {
      auto date = RowDate(s, "caDate");
      auto from = RowName(s, "caFrom");
      if (!date || !from) continue;
      rows.push_back({s.FieldByName("caID").AsInt64(), std::move(*from), s.FieldByName("caRoom").AsString(),
                      s.FieldByName("caText").AsString(), *date});
    }
    return rows;
  });
}

std::vector<TArchiveScreenshot> TArchive::Screenshots(std::string_view own, std::string_view contact) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveScreenshots);
  return Guarded([&] {
    s.ParamByName(":own").SetString(own);
    s.ParamByName(":contact").SetString(contact);
    std::vector<TArchiveScreenshot> rows;
    for (s.Open(); !s.Eof(); s.Next()) {
      auto date = RowDate(s, "saDate");
      auto from = RowName(s, "saFrom");
      auto to = RowName(s, "saTo");
      if (!date || !from || !to) continue;
      // The image is not read for the list; Screenshot loads it for one id.
      TArchiveScreenshot shot;
      shot.ID = s.FieldByName("saID").AsInt64();
      shot.From = std::move(*from);
      shot.To = std::move(*to);
      shot.Date = *date;
      rows.push_back(std::move(shot));
    }
    return rows;
  });
}

std::optional<TArchiveScreenshot> TArchive::Screenshot(int64_t id) {
  std::lock_guard lock(lock_);
  Statement& s = Query(SQLArchiveScreenshot);
  return Guarded([&]() -> std::optional<TArchiveScreenshot> {
    s.ParamByName(":id").SetInteger(id);
    s.Open();
    if (s.Eof()) return std::nullopt;
    auto date = RowDate(s, "saDate");
    auto from = RowName(s, "saFrom");
    auto to = RowName(s, "saTo");
    if (!date || !from || !to) return std::nullopt;
    TArchiveScreenshot shot{id, std::move(*from), std::move(*to), s.FieldByName("saImage").AsBlob(), *date};
    s.Close();
    return shot;
  });
}

// ---- Deletes ----

int64_t TArchive::DeleteAll(const char* sql) {
  std::lock_guard lock(lock_);
  if (!db_) throw EArchiveError("The archive is not open.");
  if (!writable_) throw EArchiveError("The archive cannot be written.");
  Statement& s = Query(sql);
  try {
    return s.Execute();
  } catch (const platform::sqlite::Error& e) {
    throw EArchiveError(std::string("The archive could not be emptied: ") + e.what());
  }
}

// Each wrapper empties one table through DeleteAll.
int64_t TArchive::DeleteAllMessages() { return DeleteAll(SQLArchiveDeleteMessages); }
int64_t TArchive::DeleteAllAnnouncements() { return DeleteAll(SQLArchiveDeleteAnnouncements); }
int64_t TArchive::DeleteAllConferenceMessages() { return DeleteAll(SQLArchiveDeleteConferences); }
int64_t TArchive::DeleteAllScreenshots() { return DeleteAll(SQLArchiveDeleteScreenshots); }
