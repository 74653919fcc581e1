// Data sets, queries and stored procedures over the Firebird 3 OO API.
//
// One Database is one attachment shared by every thread. All calls into the engine go through
// the database's engine lock, so two threads never run inside the engine at once; between its
// own calls a data set holds no lock, so a slow reader does not stall the others.
// Each DataSet or Query is used by one thread only and owns its transaction: read committed,
// started when the statement runs, committed as soon as a statement that returns no cursor has
// run. Plain selects read on the connection's one read-only read-committed transaction, which
// sees every committed row as a transaction of their own would; a select that must write (a
// selectable procedure that changes data) is not supported.
// Prepared statements are kept by the database when their data set is freed and handed to the
// next data set with the same text, so a repeated statement is parsed once.
//
// Statements take named parameters (":name"); they are sent to the engine as "?". Text goes
// and comes as UTF-8; CHAR values come back without their trailing blanks; timestamps travel
// as a double counting days since 1899-12-30 (the time of day is the fraction).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IAttachment;
class IMaster;
class IStatement;
class IResultSet;
class ITransaction;
class IMessageMetadata;
class IStatus;
}  // namespace Firebird

namespace platform::firebird {

// Days since 1899-12-30; before that day the time is a positive fraction of a negative day count.
using DateTime = double;

// Raised by every failing call; carries the engine's codes when the engine raised it.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int sqlCode = 0, intptr_t gdsCode = 0, std::string sqlState = {})
      : std::runtime_error(message), sqlCode_(sqlCode), gdsCode_(gdsCode), sqlState_(std::move(sqlState)) {}
  int SqlCode() const { return sqlCode_; }
  intptr_t GdsCode() const { return gdsCode_; }
  const std::string& SqlState() const { return sqlState_; }

 private:
  int sqlCode_;
  intptr_t gdsCode_;
  std::string sqlState_;
};

// ---- Engine set-up ----

// Points the client library at a folder of the program's own before its first use: the
// folder's firebird.conf (Providers, ServerMode) is read instead of the system's, and the
// engine keeps its lock files in lockFolder (made when missing). The client library reads its
// environment once per process, so only the first call has an effect; later calls return
// false and leave everything as the first call set it.
bool ConfigureEmbedded(const std::string& configFolder, const std::string& lockFolder);
// The folder given to the call that took effect; empty before.
std::string EmbeddedConfigFolder();

// ---- Values ----

enum class ValueKind : uint8_t { Null, Integer, Float, Text, Timestamp, Boolean };

// One column value or parameter value. Integers keep their decimal scale (NUMERIC columns).
struct Value {
  ValueKind kind = ValueKind::Null;
  int64_t integer = 0;
  int scale = 0;  // the value is integer * 10^scale
  double real = 0;
  std::string text;  // Text, also the bytes of a BLOB
  bool boolean = false;

  static Value Int(int64_t v) { Value r; r.kind = ValueKind::Integer; r.integer = v; return r; }
  static Value Real(double v) { Value r; r.kind = ValueKind::Float; r.real = v; return r; }
  static Value Str(std::string v) { Value r; r.kind = ValueKind::Text; r.text = std::move(v); return r; }
  static Value Stamp(DateTime v) { Value r; r.kind = ValueKind::Timestamp; r.real = v; return r; }
  static Value Bool(bool v) { Value r; r.kind = ValueKind::Boolean; r.boolean = v; return r; }

  bool IsNull() const { return kind == ValueKind::Null; }
  // Conversions as a data-aware component would do them: null gives 0, "" or false; a text
  // that is not a number raises Error.
  std::string AsString() const;
  int32_t AsInteger() const;  // raises when out of range
  int64_t AsInt64() const;
  double AsFloat() const;
  DateTime AsDateTime() const;
  bool AsBoolean() const;  // true for a true BOOLEAN, a non-zero number, or a text "T"/"True"/"1"
};

// ISC date and time (days since 1858-11-17, ten-thousandths of a second) to and from DateTime,
// rounded to the millisecond.
DateTime IscToDateTime(int32_t iscDate, uint32_t iscTime);
void DateTimeToIsc(DateTime value, int32_t& iscDate, uint32_t& iscTime);

// ---- Named parameters ----

// The statement text with every ":name" outside literals, quoted identifiers and comments
// replaced by "?", and the name of each "?" in order (a name may appear more than once).
struct TranslatedSQL {
  std::string text;
  std::vector<std::string> names;
};
TranslatedSQL TranslateNamedParams(std::string_view sql);

class Database;
class Statement;

// A parameter of a statement, found by name (without regard to letter case).
// A handle: valid while its statement lives.
class Param {
 public:
  const std::string& Name() const;
  Param& SetString(std::string_view v);
  Param& SetInteger(int64_t v);
  Param& SetFloat(double v);
  Param& SetDateTime(DateTime v);
  Param& SetBoolean(bool v);
  Param& SetNull();
  Param& SetValue(Value v);
  bool IsNull() const;
  const Value& Get() const;

 private:
  friend class Statement;
  friend class Database;
  Param(Statement* owner, size_t index) : owner_(owner), index_(index) {}
  Statement* owner_;
  size_t index_;
};

// A column of the current row, found by name or alias (without regard to letter case).
// A handle: valid while its statement lives; it reads whatever row is current.
class Field {
 public:
  const std::string& Name() const;
  bool IsNull() const { return Get().IsNull(); }
  std::string AsString() const { return Get().AsString(); }
  int32_t AsInteger() const { return Get().AsInteger(); }
  int64_t AsInt64() const { return Get().AsInt64(); }
  double AsFloat() const { return Get().AsFloat(); }
  DateTime AsDateTime() const { return Get().AsDateTime(); }
  bool AsBoolean() const { return Get().AsBoolean(); }
  const Value& Get() const;

 private:
  friend class Statement;
  Field(const Statement* owner, size_t index) : owner_(owner), index_(index) {}
  const Statement* owner_;
  size_t index_;
};

// What DataSet and Query share: the SQL text, its parameters, the prepared statement, the
// transaction, and the rows read so far.
class Statement {
 public:
  virtual ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string& SQL() const { return sql_; }
  // Closes the statement and forgets its parameters when the text changes.
  void SetSQL(std::string sql);

  size_t ParamCount() const { return paramNames_.size(); }
  Param Params(size_t index);
  Param ParamByName(std::string_view name);  // raises when there is none
  std::optional<Param> FindParam(std::string_view name);

  size_t FieldCount() const;
  Field Fields(size_t index) const;
  Field FieldByName(std::string_view name) const;  // raises when there is none
  std::optional<Field> FindField(std::string_view name) const;

  // Ends a cursor and commits the transaction. Raises on an engine error.
  void Close();
  bool Active() const { return cursor_ != nullptr || hasRows_; }

  Database& Owner() const { return *db_; }

 protected:
  Statement(std::shared_ptr<Database> db, std::string sql);

  // Runs the statement. A select leaves an open cursor; anything else runs, keeps its output
  // row (EXECUTE PROCEDURE, RETURNING) and commits.
  void Run();
  // Runs a statement that returns no cursor on the caller's transaction, without committing;
  // the engine lock is held by the caller (a batch of Database::ExecuteBatch).
  // values, when given, holds one value per distinct name and stands in for the parameters.
  void RunInLocked(Firebird::ITransaction* transaction, const Value* const* values = nullptr);
  bool EnsureRow(size_t index);  // fetches until that row exists; false at the end
  size_t FetchAll();
  void CloseNoThrow() noexcept;

  size_t current_ = 0;  // index of the current row in rows_
  std::vector<std::vector<Value>> rows_;
  bool hasRows_ = false;  // Run has produced a row set (possibly empty)

 private:
  friend class Param;
  friend class Field;
  friend class Database;
  struct Column;
  struct InputParam;
  struct InputItem;
  struct InputMessage;

  void Prepare();  // engine lock held
  void ReleaseEngineObjects() noexcept;  // engine lock held
  void DropInputMessages() noexcept;  // engine lock held
  void DecodeRow(const unsigned char* buffer, std::vector<Value>& row);  // engine lock held
  // Fills the input message from the values (the parameters' own when null) and returns it, or
  // null when the statement takes no parameters. meta is the statement's own: not released by
  // the caller, valid until the next call.
  unsigned char* EncodeParams(Firebird::IMessageMetadata*& meta, const Value* const* values);  // engine lock held
  const InputMessage& InputMessageFor(const std::vector<InputItem>& signature);  // engine lock held
  void StartTransaction();  // engine lock held
  void EndTransaction(bool commit);  // engine lock held

  std::shared_ptr<Database> db_;
  Firebird::IStatus* status_ = nullptr;
  std::string sql_;
  std::string translated_;
  std::vector<std::string> paramNames_;  // distinct names, "" for a positional "?"
  std::vector<Value> paramValues_;       // one per distinct name
  std::vector<size_t> paramSlots_;       // for each "?" of the text, its name's index
  std::vector<Column> columns_;
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* inMeta_ = nullptr;
  Firebird::IMessageMetadata* outMeta_ = nullptr;
  unsigned statementType_ = 0;
  Firebird::ITransaction* tra_ = nullptr;     // owned: the transaction of a writing statement
  Firebird::ITransaction* runTra_ = nullptr;  // the one the current run uses (tra_ or the shared one)
  bool hasBlobParam_ = false;
  std::vector<InputParam> inputParams_;  // as described when prepared, one per "?"
  // Input messages built so far for this prepared form, most recently used first: a run whose
  // parameters have the same types and lengths as an earlier one reuses its metadata.
  std::vector<InputMessage> inputMessages_;
  std::vector<InputItem> signature_;        // of the run being encoded
  std::string blobText_;                    // a non-text value bound to a BLOB parameter
  std::vector<unsigned char> inBuffer_;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<unsigned char> outBuffer_;
};

// A statement that returns rows: Open, walk with Next (or Prior, First, Last), read fields.
// An INSERT, UPDATE or DELETE opened as a data set runs and commits on Open.
class DataSet : public Statement {
 public:
  void Open();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  void Next();
  void Prior();
  void First();
  void Last();
  // Reads every remaining row to count them.
  int RecordCount();

 private:
  friend class Database;
  using Statement::Statement;
  bool eof_ = true;
  bool bof_ = true;
};

// A statement that returns no row set. Execute runs and commits it; the output row of an
// EXECUTE PROCEDURE (or of RETURNING) is then in the fields.
class Query : public Statement {
 public:
  void Execute();

 private:
  friend class Database;
  using Statement::Statement;
};

// One statement of a batch: its text and its named parameters, both owned by the caller (a
// batch may carry large values: they are not copied until they are bound).
struct BatchStatement {
  const std::string* sql = nullptr;
  std::vector<std::pair<const std::string*, const Value*>> params;
};

struct ConnectOptions {
  std::string database;  // a file path, or whatever the configured providers accept
  std::string user = "SYSDBA";
  std::string password;
  std::string charset = "UTF8";
  // The largest BLOB a data set reads; a larger one raises rather than filling memory.
  size_t maxBlobSize = 64u << 20;
};

// One attachment and the lock that serialises every call into the engine.
class Database : public std::enable_shared_from_this<Database> {
 public:
  static std::shared_ptr<Database> Attach(const ConnectOptions& options);
  // Creates a new database file (dialect 3, UTF8 by default) and attaches to it.
  static std::shared_ptr<Database> Create(const ConnectOptions& options, int pageSize = 8192);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::unique_ptr<DataSet> NewDataSet(std::string sql = {});
  std::unique_ptr<Query> NewQuery(std::string sql = {});
  // Runs one statement as it stands, without parameters, and commits it (DDL, set-up).
  void Execute(const std::string& sql);
  // Runs every statement in one transaction and commits it: one commit (and one round of
  // synchronous page writes) for the lot, under one hold of the engine lock. All or nothing:
  // on any error the transaction is rolled back and the error raised.
  void ExecuteBatch(const std::vector<BatchStatement>& statements);

  const ConnectOptions& Options() const { return options_; }
  std::mutex& EngineLock() { return engineLock_; }
  // Prepared statements kept for reuse (tests, diagnostics).
  size_t CachedStatementCount();

 private:
  friend class Statement;
  Database(ConnectOptions options) : options_(std::move(options)) {}

  // All with the engine lock held.
  Firebird::ITransaction* ReadTransaction();
  Firebird::IStatement* TakeStatement(const std::string& text);
  void KeepStatement(const std::string& text, Firebird::IStatement* statement) noexcept;
  void DropStatementCache() noexcept;

  ConnectOptions options_;
  std::mutex engineLock_;
  Firebird::IAttachment* attachment_ = nullptr;
  // Read-only read-committed transaction for preparing and for plain selects; the engine
  // treats such a transaction as committed from its start, so it holds back no garbage
  // collection however long it lives.
  Firebird::ITransaction* readTra_ = nullptr;
  std::list<std::pair<std::string, Firebird::IStatement*>> idle_;  // most recently kept first
};

}  // namespace platform::firebird
