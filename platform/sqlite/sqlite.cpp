/*
 * Wraps the SQLite C API in a connection, prepared statements, column and parameter handles, and a
 * scoped transaction. Database::Open makes a shared connection, and Prepare hands out Statements
 * that each hold a shared_ptr to it. Param handles bind values, and every bind first calls Close,
 * because SQLite refuses binds on a statement that has been stepped and not reset. Step, Open,
 * Next and Execute drive sqlite3_step and keep the flags running_, onRow_ and eof_. Field reads
 * only while onRow_ is set. Every failure becomes an Error carrying the primary code (rc & 0xff)
 * and the extended code.
 */
#include "platform/sqlite/sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <limits>

namespace platform::sqlite {

namespace {

// Compares byte by byte, folding letters with tolower; names of different length never match.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A non-null pointer for an empty value: SQLite stores a null pointer as NULL.
const char* DataOf(std::string_view v) { return v.data() ? v.data() : ""; }

}  // namespace

// ---- Database ----

std::shared_ptr<Database> Database::Open(const OpenOptions& options) {
  // Serialized mode. With readOnly set, the create option is ignored.
  int flags = SQLITE_OPEN_FULLMUTEX;
  if (options.readOnly)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(options.path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle, so the message is read from it before closing;
    // with no handle the text comes from the result code alone.
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    const int extended = handle ? sqlite3_extended_errcode(handle) : rc;
    sqlite3_close_v2(handle);
    // rc & 0xff keeps the primary code: SQLITE_BUSY_SNAPSHOT (517) gives SQLITE_BUSY (5).
    throw Error("cannot open " + options.path + ": " + message, rc & 0xff, extended);
  }
  std::shared_ptr<Database> db(new Database);
  db->db_ = handle;
  db->path_ = options.path;
  // Extended codes are switched on so that Raise and Step can report them.
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, options.busyTimeoutMs);
  return db;
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::Raise(int rc, std::string_view what) const {
  const int extended = sqlite3_extended_errcode(db_);
  std::string message = sqlite3_errmsg(db_);
  // The connection's message can lag behind rc, so a blank or "not an error" text falls back to
  // the generic text for rc. An extended code of 0 is replaced by rc.
  if (message.empty() || message == "not an error") message = sqlite3_errstr(rc);
  throw Error(std::string(what) + ": " + message, rc & 0xff, extended ? extended : rc);
}

std::unique_ptr<Statement> Database::Prepare(std::string sql) {
  // shared_from_this needs the Database to be owned by a shared_ptr, which the private constructor
  // and Open ensure.
  return std::unique_ptr<Statement>(new Statement(shared_from_this(), std::move(sql)));
}

void Database::Execute(const std::string& sql) {
  char* err = nullptr;
  // sqlite3_exec runs every statement in the text in turn; its error text is allocated by SQLite
  // and released with sqlite3_free.
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    const std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error("script failed: " + message, rc & 0xff, sqlite3_extended_errcode(db_));
  }
}

void Database::Begin() { Execute("BEGIN IMMEDIATE"); }
void Database::Commit() { Execute("COMMIT"); }

void Database::Rollback() noexcept {
  // The autocommit check makes a Rollback outside a transaction do nothing; the result is ignored
  // so it can run from destructors.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::InTransaction() const { return !sqlite3_get_autocommit(db_); }
int64_t Database::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int64_t Database::Changes() const { return sqlite3_changes64(db_); }
bool Database::ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }
void Database::SetBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

// ---- Transaction ----

Transaction::Transaction(Database& db) : db_(db) { db_.Begin(); }

Transaction::~Transaction() {
  // done_ is set only after Commit returns, so a Commit that throws still leaves the destructor to
  // roll back.
  if (!done_) db_.Rollback();
}

void Transaction::Commit() {
  db_.Commit();
  done_ = true;
}

// ---- Statement ----

Statement::Statement(std::shared_ptr<Database> db, std::string sql) : db_(std::move(db)), sql_(std::move(sql)) {
  const char* tail = nullptr;
  // tail is set to the first byte after the first statement.
  int rc = sqlite3_prepare_v2(db_->db_, sql_.c_str(), static_cast<int>(sql_.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) db_->Raise(rc, "cannot prepare statement");
  // Text of only blanks or comments prepares with SQLITE_OK and no statement.
  if (!stmt_) throw Error("no statement in the text", SQLITE_MISUSE, SQLITE_MISUSE);
  const char* end = sql_.c_str() + sql_.size();
  if (tail && tail < end) {
    // Only blanks and comments may follow: a second statement would never run.
    sqlite3_stmt* rest = nullptr;
    rc = sqlite3_prepare_v2(db_->db_, tail, static_cast<int>(end - tail), &rest, nullptr);
    sqlite3_finalize(rest);
    // A failed prepare or a second statement both reject the text; stmt_ is finalized here because
    // a constructor that throws never runs the destructor.
    if (rc != SQLITE_OK || rest) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw Error("one statement expected", SQLITE_MISUSE, SQLITE_MISUSE);
    }
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Check(int rc) const {
  if (rc != SQLITE_OK) db_->Raise(rc, "cannot bind parameter");
}

int Statement::ParamCount() const { return sqlite3_bind_parameter_count(stmt_); }

Param Statement::Params(int index) {
  if (index < 1 || index > ParamCount())
    throw Error("no parameter " + std::to_string(index), SQLITE_RANGE, SQLITE_RANGE);
  return Param(this, index);
}

Param Statement::ParamByName(std::string_view name) {
  std::string text(name);
  int index = sqlite3_bind_parameter_index(stmt_, text.c_str());
  // A bare name is tried with each prefix in turn: "id" tries ":id", then "@id", then "$id", and
  // the first that exists wins.
  if (index == 0 && !name.empty() && name[0] != ':' && name[0] != '@' && name[0] != '$')
    for (const char prefix : {':', '@', '$'})
      if ((index = sqlite3_bind_parameter_index(stmt_, (prefix + text).c_str())) != 0) break;
  if (index == 0) throw Error("no parameter " + text, SQLITE_RANGE, SQLITE_RANGE);
  return Param(this, index);
}

void Statement::ClearParams() {
  Close();
  sqlite3_clear_bindings(stmt_);
}

bool Statement::Step() {
  // Cleared first, so a finished or failed step leaves no current row for Field to read.
  onRow_ = false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    running_ = true;
    onRow_ = true;
    return true;
  }
  running_ = false;
  if (rc == SQLITE_DONE) {
    // Resetting on completion makes the next Step run the statement from the start.
    sqlite3_reset(stmt_);
    return false;
  }
  // The code and message are taken before the reset, which also touches the connection's error
  // state.
  const int extended = sqlite3_extended_errcode(db_->db_);
  const std::string message = sqlite3_errmsg(db_->db_);
  sqlite3_reset(stmt_);
  throw Error("statement failed: " + message, rc & 0xff, extended);
}

void Statement::Open() {
  Close();
  // Close resets any earlier run, so Open always starts from the first row.
  eof_ = !Step();
}

void Statement::Next() {
  // Once eof_ is set, Next no longer steps, so it cannot restart a finished statement.
  if (!eof_) eof_ = !Step();
}

int64_t Statement::Execute() {
  Close();
  // Result rows are stepped past and discarded.
  while (Step()) {
  }
  eof_ = true;
  return db_->Changes();
}

void Statement::Close() noexcept {
  // The reset runs only when the statement has been stepped since the last reset; bindings survive
  // it.
  if (running_) sqlite3_reset(stmt_);
  running_ = false;
  onRow_ = false;
  eof_ = true;
}

int Statement::FieldCount() const { return sqlite3_column_count(stmt_); }

Field Statement::Fields(int index) const {
  if (index < 0 || index >= FieldCount())
    throw Error("no column " + std::to_string(index), SQLITE_RANGE, SQLITE_RANGE);
  return Field(this, index);
}

// Returns the first column whose name matches regardless of letter case; names can be read without
// a current row.
std::optional<Field> Statement::FindField(std::string_view name) const {
  const int count = FieldCount();
  for (int i = 0; i < count; ++i) {
    const char* n = sqlite3_column_name(stmt_, i);
    if (n && SameName(n, name)) return Field(this, i);
  }
  return std::nullopt;
}

Field Statement::FieldByName(std::string_view name) const {
  if (auto f = FindField(name)) return *f;
  throw Error("no column " + std::string(name), SQLITE_RANGE, SQLITE_RANGE);
}

void Statement::CheckRow(int index) const {
  if (!onRow_) throw Error("no current row", SQLITE_MISUSE, SQLITE_MISUSE);
}

// ---- Param ----

Param& Param::SetString(std::string_view v) {
  owner_->Close();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away after the call; DataOf keeps an
  // empty view from binding as NULL.
  owner_->Check(sqlite3_bind_text64(owner_->stmt_, index_, DataOf(v), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Param& Param::SetInteger(int64_t v) {
  owner_->Close();
  owner_->Check(sqlite3_bind_int64(owner_->stmt_, index_, v));
  return *this;
}

Param& Param::SetFloat(double v) {
  owner_->Close();
  owner_->Check(sqlite3_bind_double(owner_->stmt_, index_, v));
  return *this;
}

Param& Param::SetBlob(std::string_view bytes) {
  owner_->Close();
  owner_->Check(sqlite3_bind_blob64(owner_->stmt_, index_, DataOf(bytes), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Param& Param::SetNull() {
  owner_->Close();
  owner_->Check(sqlite3_bind_null(owner_->stmt_, index_));
  return *this;
}

// ---- Field ----

std::string Field::Name() const {
  const char* n = sqlite3_column_name(owner_->stmt_, index_);
  return n ? n : "";
}

ValueKind Field::Kind() const {
  owner_->CheckRow(index_);
  switch (sqlite3_column_type(owner_->stmt_, index_)) {
    case SQLITE_INTEGER: return ValueKind::Integer;
    case SQLITE_FLOAT: return ValueKind::Float;
    case SQLITE_TEXT: return ValueKind::Text;
    case SQLITE_BLOB: return ValueKind::Blob;
    default: return ValueKind::Null;
  }
}

std::string Field::AsString() const {
  owner_->CheckRow(index_);
  sqlite3_stmt* s = owner_->stmt_;
  // Blobs are read through sqlite3_column_blob and everything else through sqlite3_column_text,
  // which turns numbers into text (integer 42 reads as "42"). The byte count is asked for after
  // the pointer, as SQLite requires.
  switch (sqlite3_column_type(s, index_)) {
    case SQLITE_NULL: return {};
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, index_);
      const int n = sqlite3_column_bytes(s, index_);
      return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    default: {
      const unsigned char* p = sqlite3_column_text(s, index_);
      const int n = sqlite3_column_bytes(s, index_);
      return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
  }
}

int32_t Field::AsInteger() const {
  const int64_t v = AsInt64();
  // Values outside the 32-bit range raise instead of wrapping: 3000000000 raises, while -5 passes.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw Error("value of " + Name() + " does not fit an integer", SQLITE_RANGE, SQLITE_RANGE);
  return static_cast<int32_t>(v);
}

int64_t Field::AsInt64() const {
  owner_->CheckRow(index_);
  return sqlite3_column_int64(owner_->stmt_, index_);
}

double Field::AsFloat() const {
  owner_->CheckRow(index_);
  return sqlite3_column_double(owner_->stmt_, index_);
}

}  // namespace platform::sqlite
