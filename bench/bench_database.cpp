// Throughput of the database layer: rows inserted per second into the message archive through
// uDataAccess (each insert its own transaction, committed to disk), from one and from several
// threads, the same in batches of one transaction each, and the latency of one login query.
//   build/bench/bench_database [--benchmark_filter=...]
// The database is a fresh copy of the template in a temporary folder (TMPDIR decides the disk).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "tests/support/fbtestdb.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

namespace {

struct Setup {
  std::unique_ptr<vyktest::FbTestDb> db;
  int sender = 0;
  int receiver = 0;
};

Setup& Shared() {
  static Setup s;
  static std::once_flag once;
  std::call_once(once, [] {
    s.db = std::make_unique<vyktest::FbTestDb>();
    ConnectDatabase(s.db->Folder());
    for (const char* name : {"sender", "receiver"})
      ExecuteSQL(SQLInsertUser, {{"usrEnabled", "T"}, {"usrDepartmentID", 1}, {"usrLDAPAuthentication", "F"},
                                 {"usrUserName", name}, {"usrPassword", "secret"}, {"usrFirstName", "First"},
                                 {"usrLastName", "Last"}, {"usrEMail", "x@example.org"},
                                 {"usrBusinessTitle", "Title"}, {"usrCreationDate", SQLTimestamp(Now())}});
    s.sender = OpenDataSet(SQLSelectUserByName, {{"usrUserName", "sender"}})->FieldByName("usrID").AsInteger();
    s.receiver = OpenDataSet(SQLSelectUserByName, {{"usrUserName", "receiver"}})->FieldByName("usrID").AsInteger();
  });
  return s;
}

void BM_ArchiveInsert(benchmark::State& state) {
  Setup& s = Shared();
  const std::string body = "A message body of ordinary length, with a quote ' and a percent sign % – ünïcödé.";
  for (auto _ : state) {
    ExecuteSQL(SQLInsertMessageArchive, {{"msaDate", SQLTimestamp(Now())}, {"msaUserID", s.sender},
                                         {"msaContactID", s.receiver}, {"msaFontName", "Tahoma"},
                                         {"msaFontSize", 10}, {"msaFontColor", 0}, {"msaFontStyle", "[fsBold]"},
                                         {"msaBody", body}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArchiveInsert)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);

// The same rows committed in batches of Arg rows (one transaction each), as the server's
// database writer commits them.
void BM_ArchiveInsertBatched(benchmark::State& state) {
  Setup& s = Shared();
  const std::string body = "A message body of ordinary length, with a quote ' and a percent sign % – ünïcödé.";
  const auto rows = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<TSQLStatement> batch;
    batch.reserve(rows);
    for (size_t i = 0; i < rows; ++i)
      batch.push_back({SQLInsertMessageArchive, {{"msaDate", SQLTimestamp(Now())}, {"msaUserID", s.sender},
                                                 {"msaContactID", s.receiver}, {"msaFontName", "Tahoma"},
                                                 {"msaFontSize", 10}, {"msaFontColor", 0},
                                                 {"msaFontStyle", "[fsBold]"}, {"msaBody", body}}});
    ExecuteBatch(batch);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}
BENCHMARK(BM_ArchiveInsertBatched)->Unit(benchmark::kMicrosecond)->UseRealTime()->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192);

void BM_LoginQuery(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    TDataSetPtr ds = OpenDataSet(SQLSelectLogin, {{"usrUserName", "SENDER"}, {"usrPassword", "secret"}});
    if (ds->Eof() || ds->FieldByName("usrID").AsInteger() != s.sender) {
      state.SkipWithError("login query found no row");
      break;
    }
    benchmark::DoNotOptimize(ds->FieldByName("depName").AsString());
    FreeDataSet(ds);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
