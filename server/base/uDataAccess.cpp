#include "server/base/uDataAccess.h"

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace fb = platform::firebird;

namespace {

std::mutex gConnectionLock;  // guards the pointers only; the engine lock is each database's
std::shared_ptr<fb::Database> gDatabase;
// The batches' own attachment, made at the first batch: a batch's commit waits for the disk,
// and on an attachment of its own it holds up no reader meanwhile.
std::shared_ptr<fb::Database> gBatchDatabase;
// Attachments of their own for plain reads, taken in turn: each attachment's calls are
// serialised by its engine lock, and with one attachment every login of every connection
// queued on that one lock. Writes stay on the main attachment.
constexpr size_t ReadAttachments = 4;
std::vector<std::shared_ptr<fb::Database>> gReadDatabases;
std::atomic<size_t> gNextReader{0};
fb::ConnectOptions gOptions;

std::shared_ptr<fb::Database> Connection() {
  std::lock_guard lock(gConnectionLock);
  if (!gDatabase) throw EDatabaseError("The database is not connected");
  return gDatabase;
}

std::shared_ptr<fb::Database> ReadConnection() {
  const size_t slot = gNextReader++ % ReadAttachments;
  std::lock_guard lock(gConnectionLock);
  if (!gDatabase) throw EDatabaseError("The database is not connected");
  if (gReadDatabases.size() != ReadAttachments) gReadDatabases.resize(ReadAttachments);
  if (!gReadDatabases[slot]) gReadDatabases[slot] = fb::Database::Attach(gOptions);
  return gReadDatabases[slot];
}

std::shared_ptr<fb::Database> BatchConnection() {
  std::lock_guard lock(gConnectionLock);
  if (!gDatabase) throw EDatabaseError("The database is not connected");
  if (!gBatchDatabase) gBatchDatabase = fb::Database::Attach(gOptions);
  return gBatchDatabase;
}

std::string WithSlash(std::string folder) {
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

template <typename T>
void SetParamsOf(T& statement, const TSQLParams& params) {
  for (const TSQLParam& p : params) statement.ParamByName(p.Name).SetValue(p.Value.Get());
}

}  // namespace

void ConnectDatabase(const std::string& programFolder, const std::string& databaseFile) {
  const std::string folder = WithSlash(programFolder);
  // Only the first call of the process sets the engine up; the engine reads it once.
  fb::ConfigureEmbedded(folder, folder + DatabaseLockFolder);
  fb::ConnectOptions options;
  options.database = databaseFile.empty() ? folder + DatabaseFileName : databaseFile;
  options.user = DatabaseUser;
  options.password = DatabasePassword;
  std::shared_ptr<fb::Database> db = fb::Database::Attach(options);
  std::shared_ptr<fb::Database> old, oldBatch;
  std::vector<std::shared_ptr<fb::Database>> oldReaders;
  {
    std::lock_guard lock(gConnectionLock);
    old = std::move(gDatabase);
    oldBatch = std::move(gBatchDatabase);
    oldReaders.swap(gReadDatabases);
    gDatabase = std::move(db);
    gOptions = options;
  }
  // The old connections detach here, or when their last data set is freed.
}

void DisconnectDatabase() noexcept {
  std::shared_ptr<fb::Database> old, oldBatch;
  std::vector<std::shared_ptr<fb::Database>> oldReaders;
  {
    std::lock_guard lock(gConnectionLock);
    old = std::move(gDatabase);
    oldBatch = std::move(gBatchDatabase);
    oldReaders.swap(gReadDatabases);
  }
  try {
    oldReaders.clear();
    oldBatch.reset();
    old.reset();
  } catch (...) {
  }
}

bool ShutdownDatabaseEngine(unsigned TimeoutMs) noexcept {
  try {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, TimeoutMs] {
      DisconnectDatabase();
      try {
        fb_shutdown(TimeoutMs, fb_shutrsn_app_stopped);
      } catch (...) {
      }
      done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::milliseconds(TimeoutMs)) == std::future_status::ready;
  } catch (...) {
    return false;
  }
}

bool DatabaseConnected() {
  std::lock_guard lock(gConnectionLock);
  return gDatabase != nullptr;
}

TDataSetPtr CreateDataSet(const std::string& sql) { return Connection()->NewDataSet(sql); }

TQueryPtr CreateQuery(const std::string& sql) { return Connection()->NewQuery(sql); }

void SetParams(TDataSet& dataSet, const TSQLParams& params) { SetParamsOf(dataSet, params); }
void SetParams(TQuery& query, const TSQLParams& params) { SetParamsOf(query, params); }

namespace {

// A read-committed reader can meet a row whose BLOB a concurrent update of the row has just
// freed: the engine reports "BLOB not found", and the row has a newer committed version by
// then. Such a read is run again; anything else is the caller's error.
bool BlobVanished(const EDatabaseError& e) {
  return std::string_view(e.what()).find("BLOB not found") != std::string_view::npos;
}
constexpr int ReadAttempts = 3;

}  // namespace

TDataSetPtr OpenDataSet(const std::string& sql, const TSQLParams& params) {
  for (int attempt = 1;; ++attempt) {
    TDataSetPtr ds = ReadConnection()->NewDataSet(sql);
    SetParams(*ds, params);
    try {
      ds->Open();
      return ds;
    } catch (const EDatabaseError& e) {
      FreeDataSet(ds);
      if (attempt == ReadAttempts || !BlobVanished(e)) throw;
    }
  }
}

void ExecuteSQL(const std::string& sql, const TSQLParams& params) {
  TDataSetPtr ds = CreateDataSet(sql);
  try {
    SetParams(*ds, params);
    ds->Open();
  } catch (...) {
    FreeDataSet(ds);
    throw;
  }
  FreeDataSet(ds);
}

void ExecuteBatch(const std::vector<TSQLStatement>& statements) {
  std::vector<fb::BatchStatement> batch;
  batch.reserve(statements.size());
  for (const TSQLStatement& s : statements) {
    fb::BatchStatement b;
    b.sql = &s.SQL;
    b.params.reserve(s.Params.size());
    for (const TSQLParam& p : s.Params) b.params.emplace_back(&p.Name, &p.Value.Get());
    batch.push_back(std::move(b));
  }
  BatchConnection()->ExecuteBatch(batch);
}

int32_t ExecuteProcedure(const std::string& procedureName) {
  TQueryPtr q = CreateQuery("EXECUTE PROCEDURE " + procedureName);
  try {
    q->Execute();
    if (q->FieldCount() == 0) throw EDatabaseError("Procedure " + procedureName + " returned no value");
    const int32_t result = q->Fields(0).AsInteger();
    FreeQuery(q);
    return result;
  } catch (...) {
    FreeQuery(q);
    throw;
  }
}

void FreeDataSet(TDataSetPtr& dataSet) noexcept {
  if (!dataSet) return;
  try {
    dataSet->Close();
  } catch (...) {
  }
  try {
    dataSet.reset();
  } catch (...) {
  }
}

void FreeQuery(TQueryPtr& query) noexcept {
  if (!query) return;
  try {
    query->Close();
  } catch (...) {
  }
  try {
    query.reset();
  } catch (...) {
  }
}
