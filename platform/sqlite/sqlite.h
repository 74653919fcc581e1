// Statements, rows and transactions over the SQLite 3 C API.
//
// A Database is one connection. It and the statements made from it are used by one thread at
// a time: a caller that shares a connection between threads holds its own lock around each use
// (the connection is opened in serialized mode, so a slip costs speed, not memory safety, but a
// statement's rows and the connection's error text are only meaningful to the thread using them).
// A Statement keeps its Database alive, so the connection closes when the last of them goes.
//
// Values are only ever bound: parameters are "?", "?NNN", ":name", "@name" or "$name", bound
// through Params (numbered from 1, as SQLite numbers them) or ParamByName. Columns are numbered
// from 0. Reading a NULL column gives "" or 0; IsNull tells it apart. Text is UTF-8; a BLOB
// column reads as its bytes.
//
// Every failing call raises Error with SQLite's result code and message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int code = 1, int extendedCode = 1)
      : std::runtime_error(message), code_(code), extendedCode_(extendedCode) {}
  // The primary result code (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_NOTADB ...).
  int Code() const { return code_; }
  int ExtendedCode() const { return extendedCode_; }

 private:
  int code_;
  int extendedCode_;
};

enum class ValueKind : uint8_t { Null, Integer, Float, Text, Blob };

struct OpenOptions {
  std::string path;
  bool create = true;     // make the file when it is missing (otherwise opening a missing file raises)
  bool readOnly = false;  // never write; a writable open of a write-protected file also ends up read-only
  int busyTimeoutMs = 5000;  // how long a statement waits for another connection's lock
};

class Database;
class Statement;

// A parameter of a statement. A handle: valid while its statement lives.
class Param {
 public:
  int Index() const { return index_; }
  // A text or BLOB is copied by SQLite; an empty one is stored as "" (never as NULL).
  Param& SetString(std::string_view v);
  Param& SetInteger(int64_t v);
  Param& SetFloat(double v);
  Param& SetBlob(std::string_view bytes);
  Param& SetNull();

 private:
  friend class Statement;
  Param(Statement* owner, int index) : owner_(owner), index_(index) {}
  Statement* owner_;
  int index_;
};

// A column of the current row. A handle: valid while its statement lives; it reads whatever
// row is current. Conversions are SQLite's own (a text read as a number gives its leading
// number, or 0).
class Field {
 public:
  int Index() const { return index_; }
  std::string Name() const;
  ValueKind Kind() const;
  bool IsNull() const { return Kind() == ValueKind::Null; }
  std::string AsString() const;  // NULL: ""
  std::string AsBlob() const { return AsString(); }
  int32_t AsInteger() const;  // NULL: 0; raises when the value does not fit
  int64_t AsInt64() const;    // NULL: 0
  double AsFloat() const;     // NULL: 0

 private:
  friend class Statement;
  Field(const Statement* owner, int index) : owner_(owner), index_(index) {}
  const Statement* owner_;
  int index_;
};

// One prepared statement. Step through rows (Open, Eof, Next or Step), or Execute one that
// returns none. Running it again starts over with the same bound values.
class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string& SQL() const { return sql_; }

  int ParamCount() const;
  Param Params(int index);  // 1 to ParamCount(); raises outside
  // ":name", "@name" or "$name"; a bare name finds the first of these that exists. Raises when none does.
  Param ParamByName(std::string_view name);
  void ClearParams();  // every parameter back to NULL

  // Moves to the next row: true when there is one, false when the statement has finished
  // (the next Step then runs it again from the start).
  bool Step();
  // Runs the statement from the start and stands on its first row (Eof when there is none).
  void Open();
  bool Eof() const { return eof_; }
  void Next();
  // Runs the statement to its end from the start; returns the rows it changed.
  int64_t Execute();
  // Ends the current run (bound values stay).
  void Close() noexcept;

  int FieldCount() const;
  Field Fields(int index) const;  // 0 to FieldCount() - 1; raises outside
  Field FieldByName(std::string_view name) const;  // without regard to letter case; raises when missing
  std::optional<Field> FindField(std::string_view name) const;

  Database& Owner() const { return *db_; }

 private:
  friend class Database;
  friend class Param;
  friend class Field;
  Statement(std::shared_ptr<Database> db, std::string sql);
  void Check(int rc) const;
  void CheckRow(int index) const;

  std::shared_ptr<Database> db_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  bool running_ = false;  // stepped since the last reset
  bool onRow_ = false;    // a row is current
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  static std::shared_ptr<Database> Open(const OpenOptions& options);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Prepares one statement; text after it (other than blanks and comments) raises.
  std::unique_ptr<Statement> Prepare(std::string sql);
  // Runs a script of one or more statements as it stands, without parameters (schema, pragmas).
  void Execute(const std::string& sql);

  void Begin();  // BEGIN IMMEDIATE: takes the write lock now, so a writer never fails half-way on a busy lock
  void Commit();
  void Rollback() noexcept;
  bool InTransaction() const;

  int64_t LastInsertRowId() const;
  int64_t Changes() const;  // rows changed by the last finished INSERT, UPDATE or DELETE
  bool ReadOnly() const;
  void SetBusyTimeout(int ms);
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

 private:
  friend class Statement;
  Database() = default;
  [[noreturn]] void Raise(int rc, std::string_view what) const;

  sqlite3* db_ = nullptr;
  std::string path_;
};

// Begins a transaction; rolls it back when it goes without Commit.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace platform::sqlite
