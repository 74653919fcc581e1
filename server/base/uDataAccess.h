// The server's one database connection and the routines every unit uses to reach it.
//
// ConnectDatabase opens the embedded database in the program folder at start-up. Every data
// set or query made here has a read-committed transaction of its own that commits as soon as
// its statement has run (or its cursor is closed), so a statement's effect is seen by every
// later statement of any thread. Calls into the engine are serialised by the connection's
// engine lock; data sets are never shared between threads.
//
// Values always go as parameters: a statement names them ":name", the caller sets them with
// ParamByName(...) or passes a TSQLParams list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/uHelper.h"
#include "platform/firebird/firebird.h"

using TDataSet = platform::firebird::DataSet;
using TQuery = platform::firebird::Query;
using TDataSetPtr = std::unique_ptr<TDataSet>;
using TQueryPtr = std::unique_ptr<TQuery>;
using EDatabaseError = platform::firebird::Error;

// Fixed connection settings.
inline constexpr const char* DatabaseFileName = "Db/varnolt.fdb";  // under the program folder
inline constexpr const char* DatabaseUser = "SYSDBA";
inline constexpr const char* DatabasePassword = "plumtower";
// Folder, under the program folder, where the engine keeps its lock files.
inline constexpr const char* DatabaseLockFolder = "Firebird";

// A value for a named parameter. A TDateTime goes as a timestamp only when wrapped with
// SQLTimestamp, since it is a plain double.
class TSQLValue {
 public:
  TSQLValue() = default;  // null
  TSQLValue(std::nullptr_t) {}
  TSQLValue(bool) = delete;  // flags are 'T'/'F' texts: use BoolToFlag
  TSQLValue(int v) : value_(platform::firebird::Value::Int(v)) {}
  TSQLValue(int64_t v) : value_(platform::firebird::Value::Int(v)) {}
  TSQLValue(const char* v) : value_(platform::firebird::Value::Str(v)) {}
  TSQLValue(std::string_view v) : value_(platform::firebird::Value::Str(std::string(v))) {}
  TSQLValue(const std::string& v) : value_(platform::firebird::Value::Str(v)) {}
  TSQLValue(std::string&& v) : value_(platform::firebird::Value::Str(std::move(v))) {}
  explicit TSQLValue(platform::firebird::Value v) : value_(std::move(v)) {}

  const platform::firebird::Value& Get() const { return value_; }

 private:
  platform::firebird::Value value_;
};

inline TSQLValue SQLTimestamp(TDateTime v) { return TSQLValue(platform::firebird::Value::Stamp(v)); }
inline TSQLValue SQLNull() { return TSQLValue(); }

struct TSQLParam {
  std::string Name;
  TSQLValue Value;
};
using TSQLParams = std::vector<TSQLParam>;

// Opens the database of the program folder (ProgramFolder + "Db/varnolt.fdb"), or the given
// file. Before the first connection of the process it points the engine at the program
// folder's firebird.conf and its lock folder. Replaces an earlier connection; data sets made
// on that one keep it alive until they are freed. Raises when the engine or the file cannot
// be opened.
void ConnectDatabase(const std::string& programFolder, const std::string& databaseFile = {});
// Drops the connection (shut-down, tests). Never raises.
void DisconnectDatabase() noexcept;
// Drops the connection and stops the embedded engine's threads. Called once at shut-down, so
// that the engine's own exit handlers find nothing left to wait for. The engine now and then
// spins while detaching; after TimeoutMs the caller goes on without it (every statement has
// committed already) and gets false.
bool ShutdownDatabaseEngine(unsigned TimeoutMs = 5000) noexcept;
bool DatabaseConnected();

// A data set or query on the connection, with its own transaction; not yet run. Raises when
// there is no connection.
TDataSetPtr CreateDataSet(const std::string& sql = {});
TQueryPtr CreateQuery(const std::string& sql = {});

// Sets each named parameter of the list; raises when the statement has no such parameter.
void SetParams(TDataSet& dataSet, const TSQLParams& params);
void SetParams(TQuery& query, const TSQLParams& params);

// CreateDataSet, set the parameters and open it: the usual way to read. A read whose first row
// meets a BLOB that a concurrent update of the row has just freed is run again.
TDataSetPtr OpenDataSet(const std::string& sql, const TSQLParams& params = {});

// Runs an INSERT, UPDATE or DELETE with its parameters and commits it.
void ExecuteSQL(const std::string& sql, const TSQLParams& params = {});

// One statement of a batch.
struct TSQLStatement {
  std::string SQL;
  TSQLParams Params;
};
// Runs the statements in one transaction and commits them together; all or nothing (raises
// the first error, and nothing of the batch is kept). Batches run on a second attachment of
// their own, so that a commit waiting for the disk does not hold up the readers; what a batch
// commits is seen by every later statement as usual.
void ExecuteBatch(const std::vector<TSQLStatement>& statements);

// Runs EXECUTE PROCEDURE with the name as given (already double-quoted) and returns its first
// output value: the new key of the id-generating procedures.
int32_t ExecuteProcedure(const std::string& procedureName);

// Close and release, with the transaction; never raise. The pointer is empty afterwards.
void FreeDataSet(TDataSetPtr& dataSet) noexcept;
void FreeQuery(TQueryPtr& query) noexcept;
