/*
 * Exercises the SQLite wrapper against real database files, each test in a fresh temporary folder.
 * The fixture opens t.db and creates table T with a column for each storage kind. Statements come
 * from Database::Prepare, take values through ParamByName or Params, and are read back with Open,
 * Eof, Next and Fields or FieldByName. Failures are checked by the SQLite result code the thrown
 * Error carries. Several tests open a second connection on the same file to see what the first one
 * committed or locked.
 */
#include "platform/sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace platform::sqlite;

// mkdtemp fills in the XXXXXX and creates the folder under a unique name. The destructor removes
// the folder with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vyk-sqlite-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::Open({.path = dir.path + "/t.db"});
    db->Execute("CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT, n INTEGER, r REAL, b BLOB)");
  }
  // dir is declared before db, so the fixture drops db before the folder is removed.
  TempDir dir;
  std::shared_ptr<Database> db;
};

TEST_F(SqliteTest, BoundValuesComeBackAsTheyWentIn) {
  const std::string blob("\0\x01\xff jpeg", 8);
  // All four placeholder styles appear: :name, @note and $n are named, ?4 and ?5 are numbered,
  // giving five parameters. The calls below show ParamByName accepts a name with or without its
  // prefix character.
  auto ins = db->Prepare("INSERT INTO T (name, note, n, r, b) VALUES (:name, @note, $n, ?4, ?5)");
  EXPECT_EQ(ins->ParamCount(), 5);
  ins->ParamByName(":name").SetString("O'Brien \"x\" ; DROP TABLE T; --");
  ins->ParamByName("note").SetString(std::string_view{});  // no data pointer: still "", not NULL
  ins->ParamByName("n").SetInteger(std::numeric_limits<int64_t>::max());
  ins->Params(4).SetFloat(2.5);
  ins->Params(5).SetBlob(blob);
  EXPECT_EQ(ins->Execute(), 1);
  const int64_t first = db->LastInsertRowId();
  ins->ParamByName(":name").SetString("");
  ins->ParamByName("@note").SetNull();
  ins->ParamByName("n").SetNull();
  ins->Params(4).SetNull();
  ins->Params(5).SetBlob({});  // an empty picture is an empty BLOB, not NULL
  EXPECT_EQ(ins->Execute(), 1);

  auto sel = db->Prepare("SELECT id, name, note, n, r, b, typeof(note) AS tn, typeof(b) AS tb FROM T ORDER BY id");
  sel->Open();
  ASSERT_FALSE(sel->Eof());
  EXPECT_EQ(sel->FieldByName("ID").AsInt64(), first);  // names without regard to case
  EXPECT_EQ(sel->FieldByName("name").AsString(), "O'Brien \"x\" ; DROP TABLE T; --");
  EXPECT_EQ(sel->FieldByName("tn").AsString(), "text");
  EXPECT_EQ(sel->FieldByName("note").AsString(), "");
  EXPECT_EQ(sel->FieldByName("n").AsInt64(), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(sel->FieldByName("n").AsInteger(), Error);  // does not fit 32 bits
  EXPECT_DOUBLE_EQ(sel->FieldByName("r").AsFloat(), 2.5);
  EXPECT_EQ(sel->FieldByName("b").Kind(), ValueKind::Blob);
  EXPECT_EQ(sel->FieldByName("b").AsBlob(), blob);

  sel->Next();
  ASSERT_FALSE(sel->Eof());
  EXPECT_EQ(sel->FieldByName("name").AsString(), "");
  // An empty string stays TEXT: IsNull is false even though AsString gives the same "" a NULL
  // would.
  EXPECT_FALSE(sel->FieldByName("name").IsNull());
  // NULLs read as empty and zero, and say so.
  EXPECT_TRUE(sel->FieldByName("note").IsNull());
  EXPECT_EQ(sel->FieldByName("note").AsString(), "");
  EXPECT_EQ(sel->FieldByName("n").AsInteger(), 0);
  EXPECT_EQ(sel->FieldByName("r").AsFloat(), 0.0);
  EXPECT_EQ(sel->FieldByName("tb").AsString(), "blob");
  EXPECT_EQ(sel->FieldByName("b").AsBlob(), "");
  sel->Next();
  EXPECT_TRUE(sel->Eof());
  EXPECT_THROW(sel->FieldByName("name").AsString(), Error);  // no current row
  EXPECT_FALSE(sel->FindField("missing"));
}

TEST_F(SqliteTest, ANameUsedTwiceIsOneParameterAndRerunsKeepTheirValues) {
  db->Execute("INSERT INTO T (name) VALUES ('a'), ('b'), ('c')");
  // :x appears twice but is one parameter, so a single bind sets both places.
  auto sel = db->Prepare("SELECT name FROM T WHERE name = :x OR (:x = 'all') ORDER BY name");
  EXPECT_EQ(sel->ParamCount(), 1);
  sel->ParamByName(":x").SetString("b");
  auto names = [&] {
    std::vector<std::string> out;
    for (sel->Open(); !sel->Eof(); sel->Next()) out.push_back(sel->Fields(0).AsString());
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  EXPECT_EQ(names(), std::vector<std::string>{"b"});  // a second run starts over
  // Binding during a run ends the run; the next starts from the first row.
  sel->ParamByName(":x").SetString("all");
  // Step advances one row and reports whether one is there. Here it leaves the run unfinished, so
  // the next bind has to end it.
  ASSERT_TRUE(sel->Step());
  EXPECT_EQ(sel->Fields(0).AsString(), "a");
  sel->ParamByName(":x").SetString("c");
  EXPECT_EQ(names(), std::vector<std::string>{"c"});
  sel->ClearParams();
  EXPECT_TRUE(names().empty());  // NULL matches nothing
}

TEST_F(SqliteTest, FailuresRaiseWithSQLitesCodes) {
  // Returns the code of the Error that f throws, or SQLITE_OK if f throws nothing. Any other
  // exception type escapes and fails the test.
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.Code();
    }
    return SQLITE_OK;
  };
  EXPECT_EQ(code([&] { db->Prepare("SELEKT 1"); }), SQLITE_ERROR);
  EXPECT_EQ(code([&] { db->Prepare("SELECT * FROM Missing"); }), SQLITE_ERROR);
  // A second statement would be silently dropped: refused instead. Blanks and comments may follow.
  EXPECT_EQ(code([&] { db->Prepare("SELECT 1; DELETE FROM T"); }), SQLITE_MISUSE);
  EXPECT_EQ(code([&] { db->Prepare("SELECT 1; -- done\n  "); }), SQLITE_OK);
  EXPECT_EQ(code([&] { db->Prepare(""); }), SQLITE_MISUSE);

  auto ins = db->Prepare("INSERT INTO T (name) VALUES (:name)");
  // Unknown names and out-of-range indexes give SQLITE_RANGE. An INSERT has no result columns, so
  // even Fields(0) is out of range.
  EXPECT_EQ(code([&] { ins->ParamByName(":other"); }), SQLITE_RANGE);
  EXPECT_EQ(code([&] { ins->Params(2); }), SQLITE_RANGE);
  EXPECT_EQ(code([&] { ins->Fields(0); }), SQLITE_RANGE);
  EXPECT_EQ(code([&] { ins->Execute(); }), SQLITE_CONSTRAINT);  // name is NOT NULL
  ins->ParamByName(":name").SetString("after the failure");  // the statement is usable again
  EXPECT_EQ(ins->Execute(), 1);
  // The code is SQLITE_ERROR, not SQLITE_MISUSE, because the unknown word fails. Having two
  // statements is not what fails Execute here.
  EXPECT_EQ(code([&] { db->Execute("INSERT INTO T (name) VALUES ('x'); BOGUS"); }), SQLITE_ERROR);

  // With create false, a missing file is an error, and no file is left behind.
  EXPECT_EQ(code([&] { Database::Open({.path = dir.path + "/missing.db", .create = false}); }), SQLITE_CANTOPEN);
  EXPECT_FALSE(fs::exists(dir.path + "/missing.db"));
  EXPECT_EQ(code([&] { Database::Open({.path = dir.path + "/no/such/folder.db"}); }), SQLITE_CANTOPEN);
  {
    // 4096 bytes of 'x' have no valid SQLite header. The first statement that reads the file
    // therefore fails with SQLITE_NOTADB, while Open does not fail.
    std::ofstream(dir.path + "/garbage.db") << std::string(4096, 'x');
    auto bad = Database::Open({.path = dir.path + "/garbage.db"});  // SQLite reads lazily
    EXPECT_EQ(code([&] { bad->Prepare("SELECT COUNT(*) FROM sqlite_master"); }), SQLITE_NOTADB);
  }
}

TEST_F(SqliteTest, TransactionsCommitOrRollBack) {
  {
    Transaction t(*db);
    EXPECT_TRUE(db->InTransaction());
    db->Execute("INSERT INTO T (name) VALUES ('lost')");
  }  // no Commit: rolled back
  EXPECT_FALSE(db->InTransaction());
  {
    Transaction t(*db);
    db->Execute("INSERT INTO T (name) VALUES ('kept')");
    t.Commit();
  }
  // A second connection reads the file, so the check sees only what reached the database. With one
  // surviving row, group_concat gives just "kept".
  auto other = Database::Open({.path = dir.path + "/t.db"});
  auto sel = other->Prepare("SELECT group_concat(name) FROM T");
  sel->Open();
  EXPECT_EQ(sel->Fields(0).AsString(), "kept");
}

TEST_F(SqliteTest, AWriterMeetsABusyLockAsAnErrorAfterItsTimeout) {
  // busyTimeoutMs 0 makes this connection give up at once instead of waiting for db's open write
  // transaction.
  auto other = Database::Open({.path = dir.path + "/t.db", .busyTimeoutMs = 0});
  Transaction t(*db);
  db->Execute("INSERT INTO T (name) VALUES ('mine')");
  try {
    other->Execute("INSERT INTO T (name) VALUES ('theirs')");
    ADD_FAILURE() << "the second writer got in";
  } catch (const Error& e) {
    EXPECT_EQ(e.Code(), SQLITE_BUSY);
  }
  t.Commit();
  // Once the commit releases the lock, a 5000 ms timeout lets the insert wait out any brief lock
  // instead of failing.
  other->SetBusyTimeout(5000);
  other->Execute("INSERT INTO T (name) VALUES ('theirs')");  // free again
}

TEST_F(SqliteTest, ReadOnlyConnectionsRefuseWrites) {
  db->Execute("INSERT INTO T (name) VALUES ('a')");
  auto ro = Database::Open({.path = dir.path + "/t.db", .readOnly = true});
  EXPECT_TRUE(ro->ReadOnly());
  EXPECT_FALSE(db->ReadOnly());
  try {
    ro->Execute("INSERT INTO T (name) VALUES ('b')");
    ADD_FAILURE() << "a read-only connection wrote";
  } catch (const Error& e) {
    EXPECT_EQ(e.Code(), SQLITE_READONLY);
  }
  auto sel = ro->Prepare("SELECT COUNT(*) FROM T");
  sel->Open();
  EXPECT_EQ(sel->Fields(0).AsInteger(), 1);
}

TEST_F(SqliteTest, AStatementKeepsItsConnection) {
  db->Execute("INSERT INTO T (name) VALUES ('a')");
  auto sel = db->Prepare("SELECT name FROM T");
  // Dropping the test's Database pointer does not close the connection, because the statement
  // keeps it alive and can still open and read.
  db.reset();
  sel->Open();
  ASSERT_FALSE(sel->Eof());
  EXPECT_EQ(sel->Fields(0).AsString(), "a");
}

}  // namespace
