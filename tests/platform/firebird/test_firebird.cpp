// The data-set layer against a real embedded database: values in and out, navigation,
// errors, transactions and the engine lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "common/uHelper.h"
#include "platform/firebird/firebird.h"
#include "tests/support/fbtestdb.h"

namespace fb = platform::firebird;

// ---- Pure functions ----

TEST(TranslateNamedParams, ReplacesNamesOutsideLiteralsIdentifiersAndComments) {
  // One case: the input SQL, the text expected with placeholders, and the names in placeholder
  // order; a '?' written by hand gets an empty name.
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  // Names inside quoted literals (doubled quotes included), quoted identifiers, line and block
  // comments, and q'{...}' literals stay as written; a repeated name is listed each time; a colon
  // followed by no name stays; after an unterminated literal nothing is replaced.
  const Case cases[] = {
      {"SELECT * FROM T WHERE a=:a AND b = :b_2", "SELECT * FROM T WHERE a=? AND b = ?", {"a", "b_2"}},
      {"VALUES(:x, :x)", "VALUES(?, ?)", {"x", "x"}},
      {"WHERE s = ':no' AND t = 'it''s :no' AND u=:yes", "WHERE s = ':no' AND t = 'it''s :no' AND u=?", {"yes"}},
      {"SELECT \"a:b\", \"q\"\":x\" FROM T WHERE c=:c", "SELECT \"a:b\", \"q\"\":x\" FROM T WHERE c=?", {"c"}},
      {"-- :no\nSELECT :p /* :no */ FROM T", "-- :no\nSELECT ? /* :no */ FROM T", {"p"}},
      {"SELECT q'{it's :no}' , :p FROM T", "SELECT q'{it's :no}' , ? FROM T", {"p"}},
      {"SELECT ? , :p FROM T WHERE x = '?'", "SELECT ? , ? FROM T WHERE x = '?'", {"", "p"}},
      {"SELECT '12:30', ':' FROM T", "SELECT '12:30', ':' FROM T", {}},
      {"WHERE a = :a1", "WHERE a = ?", {"a1"}},
      {"unterminated 'literal :x", "unterminated 'literal :x", {}},
  };
  for (const Case& c : cases) {
    const fb::TranslatedSQL t = fb::TranslateNamedParams(c.sql);
    EXPECT_EQ(t.text, c.text) << c.sql;
    EXPECT_EQ(t.names, c.names) << c.sql;
  }
}

TEST(IscDateTime, MatchesTheTDateTimeOfTheHelpers) {
  int32_t d = 0;
  uint32_t t = 0;
  fb::DateTimeToIsc(0, d, t);
  EXPECT_EQ(d, 15018);  // 1899-12-30 is day 15018 of the engine's calendar
  EXPECT_EQ(t, 0u);
  // The samples cover a leap day, a time on a day before the helpers' day zero, the engine's
  // earliest and latest years, and a single millisecond.
  const TDateTime samples[] = {
      EncodeDateTime(2024, 2, 29, 12, 34, 56, 789), EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),
      EncodeDateTime(1858, 11, 17, 23, 59, 59, 999), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
      EncodeDateTime(2000, 1, 1, 0, 0, 0, 1)};
  for (TDateTime v : samples) {
    fb::DateTimeToIsc(v, d, t);
    const TDateTime back = fb::IscToDateTime(d, t);
    EXPECT_EQ(FormatSQLDateTime(back), FormatSQLDateTime(v));
    // The millisecond is compared apart from the text, because the formatted text stops at
    // seconds.
    EXPECT_EQ(DecodeDateTime(back).Millisecond, DecodeDateTime(v).Millisecond);
  }
  // Six hours is 6 * 3600 * 10000 = 216000000 time units, so the time part counts ten-thousandths
  // of a second.
  fb::DateTimeToIsc(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), d, t);
  EXPECT_EQ(d, 15017);
  EXPECT_EQ(t, 6u * 3600 * 10000);
}

TEST(Value, ConvertsLikeADataAwareField) {
  // A default Value is null: it reads as an empty string and as 0.
  EXPECT_EQ(fb::Value().AsString(), "");
  EXPECT_EQ(fb::Value().AsInteger(), 0);
  // Text is trimmed before it is parsed; text with other characters, empty text, and 2^40 (out of
  // AsInteger's range) all raise.
  EXPECT_EQ(fb::Value::Str(" 42 ").AsInteger(), 42);
  EXPECT_THROW(fb::Value::Str("4x").AsInteger(), fb::Error);
  EXPECT_THROW(fb::Value::Str("").AsInteger(), fb::Error);
  EXPECT_THROW(fb::Value::Int(int64_t{1} << 40).AsInteger(), fb::Error);
  fb::Value scaled = fb::Value::Int(-1205);
  // A scale of -2 places the decimal point two digits left: -1205 reads as -12.05.
  scaled.scale = -2;
  EXPECT_EQ(scaled.AsString(), "-12.05");
  EXPECT_DOUBLE_EQ(scaled.AsFloat(), -12.05);
  EXPECT_TRUE(fb::Value::Str("T").AsBoolean());
  EXPECT_FALSE(fb::Value::Str("F").AsBoolean());
  EXPECT_EQ(fb::Value::Stamp(EncodeDateTime(2023, 5, 6, 7, 8, 9)).AsString(), "2023-05-06 07:08:09");
}

// ---- Against a database ----

class FirebirdTest : public ::testing::Test {
 protected:
  // Each test configures the engine, creates a new database file in its own folder, and makes
  // table T with one column for each type checked.
  void SetUp() override {
    vyktest::ConfigureTestEngine();
    options_ = dbFolder_.Options();
    options_.database = dbFolder_.Folder() + "Db/layer.fdb";
    db_ = fb::Database::Create(options_);
    db_->Execute(
        "CREATE TABLE \"T\" ("
        " \"id\" INTEGER NOT NULL PRIMARY KEY,"
        " \"small\" SMALLINT, \"big\" BIGINT, \"num\" NUMERIC(10,2), \"dbl\" DOUBLE PRECISION,"
        " \"name\" VARCHAR(20), \"code\" CHAR(5), \"stamp\" TIMESTAMP, \"day\" DATE, \"flag\" BOOLEAN,"
        " \"memo\" BLOB SUB_TYPE TEXT, \"bin\" BLOB SUB_TYPE BINARY)");
  }

  // Inserts one row by named parameters; the writer thread also calls it through the shared
  // connection.
  void Insert(int id, const std::string& name) {
    auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"name\") VALUES(:id, :name)");
    q->ParamByName("id").SetInteger(id);
    q->ParamByName("name").SetString(name);
    q->Execute();
  }

  // Takes the connection as a parameter so that a second attachment can count only what has been
  // committed.
  int Count(fb::Database& db) {
    auto ds = db.NewDataSet("SELECT COUNT(*) FROM \"T\"");
    ds->Open();
    return ds->Fields(0).AsInteger();
  }

  // dbFolder_ owns the folder; options_ is kept so tests can attach further connections to the
  // same file.
  vyktest::FbTestDb dbFolder_;
  fb::ConnectOptions options_;
  std::shared_ptr<fb::Database> db_;
};

TEST_F(FirebirdTest, ValuesRoundTripWithEveryType) {
  // The memo holds CRLF, both quote kinds, a percent sign and multibyte text, and is over 200000
  // bytes; bin holds every byte value from 0 to 255.
  const std::string memo = "Line 1\r\nO'Brien said 100% \"sure\" – ünïcödé ✓ 日本語\r\n" + std::string(200000, 'x');
  std::string bin(256, '\0');
  for (int i = 0; i < 256; ++i) bin[i] = static_cast<char>(i);
  const TDateTime stamp = EncodeDateTime(2024, 2, 29, 23, 59, 58, 123);

  auto q = db_->NewQuery(
      "INSERT INTO \"T\" VALUES(:id, :small, :big, :num, :dbl, :name, :code, :stamp, :day, :flag, :memo, :bin)");
  q->ParamByName("id").SetInteger(1);
  q->ParamByName("SMALL").SetInteger(-7);  // names are found in any letter case
  q->ParamByName("big").SetInteger(int64_t{1} << 40);
  // The NUMERIC value goes in as text and comes back as the same text.
  q->ParamByName("num").SetString("-12.05");
  q->ParamByName("dbl").SetFloat(0.125);
  q->ParamByName("name").SetString("it's 50% ö");
  q->ParamByName("code").SetString("T");
  q->ParamByName("stamp").SetDateTime(stamp);
  q->ParamByName("day").SetDateTime(EncodeDateTime(1999, 12, 31));
  q->ParamByName("flag").SetBoolean(true);
  q->ParamByName("memo").SetString(memo);
  q->ParamByName("bin").SetString(bin);
  q->Execute();

  auto ds = db_->NewDataSet("SELECT * FROM \"T\" WHERE \"id\" = :id");
  ds->ParamByName("id").SetInteger(1);
  ds->Open();
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("small").AsInteger(), -7);
  EXPECT_EQ(ds->FieldByName("big").AsInt64(), int64_t{1} << 40);
  EXPECT_EQ(ds->FieldByName("num").AsString(), "-12.05");
  EXPECT_DOUBLE_EQ(ds->FieldByName("dbl").AsFloat(), 0.125);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "it's 50% ö");
  EXPECT_EQ(ds->FieldByName("code").AsString(), "T");  // CHAR(5) comes back without padding
  EXPECT_EQ(FormatSQLDateTime(ds->FieldByName("stamp").AsDateTime()), "2024-02-29 23:59:58");
  EXPECT_EQ(DecodeDateTime(ds->FieldByName("stamp").AsDateTime()).Millisecond, 123);
  // A DATE column reads as text with a midnight time.
  EXPECT_EQ(ds->FieldByName("day").AsString(), "1999-12-31 00:00:00");
  EXPECT_TRUE(ds->FieldByName("flag").AsBoolean());
  EXPECT_EQ(ds->FieldByName("memo").AsString(), memo);
  EXPECT_EQ(ds->FieldByName("bin").AsString(), bin);
  ds->Next();
  EXPECT_TRUE(ds->Eof());
}

// An empty string must stay apart from null, for VARCHAR and BLOB alike.
TEST_F(FirebirdTest, NullAndEmptyTextStayApart) {
  auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"name\", \"memo\", \"code\") VALUES(:id, :name, :memo, :code)");
  q->ParamByName("id").SetInteger(1);
  q->ParamByName("name").SetString("");
  q->ParamByName("memo").SetString("");
  q->Execute();  // :code left unset goes as null
  auto ds = db_->NewDataSet("SELECT * FROM \"T\"");
  ds->Open();
  EXPECT_FALSE(ds->FieldByName("name").IsNull());
  EXPECT_EQ(ds->FieldByName("name").AsString(), "");
  EXPECT_TRUE(ds->FieldByName("code").IsNull());
  EXPECT_TRUE(ds->FieldByName("big").IsNull());
  // A null column reads 0 as an integer.
  EXPECT_EQ(ds->FieldByName("big").AsInteger(), 0);
  EXPECT_EQ(ds->FieldByName("memo").AsString(), "");
}

// The lower-case stored name matches only if UPPER treats the parameter's non-ASCII letters as it
// treats the column's.
TEST_F(FirebirdTest, UpperCaseComparisonOfAParameterFindsNonAsciiNames) {
  Insert(1, "jürgen o'hara");
  auto ds = db_->NewDataSet("SELECT \"id\" FROM \"T\" WHERE UPPER(\"name\") = UPPER(:name)");
  ds->ParamByName("name").SetString("JüRGEN O'Hara");
  ds->Open();
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 1);
}

TEST_F(FirebirdTest, NavigatesForwardAndBack) {
  auto ds = db_->NewDataSet("SELECT \"id\" FROM \"T\" ORDER BY \"id\"");
  ds->Open();
  // With no rows the data set is at both Bof and Eof, and RecordCount is 0.
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->FieldByName("id").IsNull());  // no row: every field reads null
  ds->Close();

  for (int i = 1; i <= 3; ++i) Insert(i, "n" + std::to_string(i));
  ds->Open();
  std::vector<int> seen;
  while (!ds->Eof()) {
    seen.push_back(ds->FieldByName("id").AsInteger());
    ds->Next();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ds->RecordCount(), 3);
  // Next on the last row sets Eof but stays on row 3, so Prior moves to row 2.
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 2);
  ds->First();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 1);
  ds->Last();
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 3);
  ds->Open();  // reopening runs it again from the first row
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 1);
  // RecordCount is 3 right after the reopen, before any row has been walked.
  EXPECT_EQ(ds->RecordCount(), 3);
}

// A duplicate key and an overlong text both raise, and Count shows neither left a row; a failed
// Open does not spoil the data set for new SQL, and unknown field and parameter names raise.
TEST_F(FirebirdTest, FailuresRaiseAndLeaveNothingBehind) {
  Insert(1, "a");
  try {
    Insert(1, "duplicate key");
    FAIL() << "a duplicate key must raise";
  } catch (const fb::Error& e) {
    EXPECT_NE(e.SqlCode(), 0);
    // The engine's error text names the PRIMARY KEY constraint that the duplicate broke.
    EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
  }
  // Too long for VARCHAR(20): refused, not cut short.
  EXPECT_THROW(Insert(2, std::string(21, 'x')), fb::Error);
  EXPECT_EQ(Count(*db_), 1);

  auto ds = db_->NewDataSet("SELEC nonsense");
  EXPECT_THROW(ds->Open(), fb::Error);
  ds->SetSQL("SELECT \"id\" FROM \"T\"");  // the same object works after a failure
  ds->Open();
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 1);
  EXPECT_THROW(ds->FieldByName("nope"), fb::Error);
  EXPECT_THROW(ds->ParamByName("nope"), fb::Error);
}

TEST_F(FirebirdTest, EachStatementCommitsWhenItHasRun) {
  // The count read through other is 1 only if Execute has already committed.
  auto other = fb::Database::Attach(options_);  // a second attachment sees only committed rows
  auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\") VALUES(:id)");
  q->ParamByName("id").SetInteger(1);
  q->Execute();
  EXPECT_EQ(Count(*other), 1);

  // A data set opened on an UPDATE runs and commits on Open.
  auto upd = db_->NewDataSet("UPDATE \"T\" SET \"name\" = 'x' WHERE \"id\" = 1");
  upd->Open();
  auto check = other->NewDataSet("SELECT \"name\" FROM \"T\"");
  check->Open();
  EXPECT_EQ(check->FieldByName("name").AsString(), "x");
}

// A batch is one transaction: all of it is seen at once, or nothing of it when one row fails;
// its values (a BLOB among them) and a statement used by several rows each go where they belong.
TEST_F(FirebirdTest, ABatchCommitsAllOrNothing) {
  // A BatchStatement keeps pointers to the SQL text, the parameter names and the values, so they
  // must outlive the batch.
  auto other = fb::Database::Attach(options_);
  const std::string insert = "INSERT INTO \"T\"(\"id\", \"name\", \"memo\") VALUES(:id, :name, :memo)";
  const std::string update = "UPDATE \"T\" SET \"name\" = :name WHERE \"id\" = :id";
  const std::string nId = "id", nName = "name", nMemo = "memo";
  std::vector<fb::Value> values;
  // The reserve keeps values from reallocating, which would leave the pointers of earlier rows
  // dangling; the 14 values added below stay under 32.
  values.reserve(32);
  auto row = [&](const std::string& sql, std::vector<std::pair<const std::string*, fb::Value>> params) {
    fb::BatchStatement b;
    b.sql = &sql;
    for (auto& [name, value] : params) {
      values.push_back(std::move(value));
      b.params.emplace_back(name, &values.back());
    }
    return b;
  };
  std::vector<fb::BatchStatement> good = {
      row(insert, {{&nId, fb::Value::Int(1)}, {&nName, fb::Value::Str("one")}, {&nMemo, fb::Value::Str("a memo")}}),
      row(insert, {{&nId, fb::Value::Int(2)}, {&nName, fb::Value::Str("two")}, {&nMemo, fb::Value()}}),
      row(update, {{&nName, fb::Value::Str("uno")}, {&nId, fb::Value::Int(1)}}),
  };
  // Two inserts, then an update of row 1's name: the memo of row 1 must stay as inserted.
  db_->ExecuteBatch(good);
  EXPECT_EQ(Count(*other), 2);
  auto check = other->NewDataSet("SELECT \"name\", \"memo\" FROM \"T\" WHERE \"id\" = 1");
  check->Open();
  EXPECT_EQ(check->FieldByName("name").AsString(), "uno");
  EXPECT_EQ(check->FieldByName("memo").AsString(), "a memo");

  // The second row repeats a key: the first is not kept either.
  std::vector<fb::BatchStatement> bad = {
      row(insert, {{&nId, fb::Value::Int(3)}, {&nName, fb::Value::Str("three")}, {&nMemo, fb::Value()}}),
      row(insert, {{&nId, fb::Value::Int(1)}, {&nName, fb::Value::Str("again")}, {&nMemo, fb::Value()}}),
  };
  // The duplicate key in the second row undoes the first row too: both connections still count 2.
  EXPECT_THROW(db_->ExecuteBatch(bad), fb::Error);
  EXPECT_EQ(Count(*other), 2);
  EXPECT_EQ(Count(*db_), 2);
  // The connection goes on as before.
  Insert(4, "four");
  EXPECT_EQ(Count(*other), 3);
}

TEST_F(FirebirdTest, AnOpenCursorDoesNotBlockWritesOfOtherThreads) {
  for (int i = 1; i <= 3; ++i) Insert(i, "row");
  auto reader = db_->NewDataSet("SELECT \"id\" FROM \"T\" ORDER BY \"id\"");
  reader->Open();
  ASSERT_FALSE(reader->Eof());
  // While the cursor is open, another thread inserts and deletes through the same connection.
  std::thread writer([&] {
    // The writer runs through the same connection while the reader's cursor is open, and is joined
    // before the reader goes on.
    Insert(10, "new");
    auto del = db_->NewQuery("DELETE FROM \"T\" WHERE \"id\" = 3");
    del->Execute();
  });
  writer.join();
  int rows = 0;
  while (!reader->Eof()) {
    ++rows;
    reader->Next();
  }
  // At least rows 1 and 2 are read whether or not the cursor sees the writer's changes; the table
  // then holds ids 1, 2 and 10.
  EXPECT_GE(rows, 2);
  EXPECT_EQ(Count(*db_), 3);
}

TEST_F(FirebirdTest, RepeatedStatementsReuseTheirPreparedForm) {
  const std::string select = "SELECT \"name\" FROM \"T\" WHERE \"id\" = :id";
  Insert(1, "one");
  Insert(2, "two");  // the insert's prepared form was kept and taken again
  // Taken after both inserts, so this count already holds the insert's kept statement.
  const size_t kept = db_->CachedStatementCount();
  {
    // Two open data sets with one text each have a statement of their own.
    auto a = db_->NewDataSet(select);
    auto b = db_->NewDataSet(select);
    a->ParamByName("id").SetInteger(1);
    b->ParamByName("id").SetInteger(2);
    a->Open();
    b->Open();
    EXPECT_EQ(a->FieldByName("name").AsString(), "one");
    EXPECT_EQ(b->FieldByName("name").AsString(), "two");
  }
  // Both data sets gave their statements back to the cache when they went out of scope: two more
  // than before.
  EXPECT_EQ(db_->CachedStatementCount(), kept + 2);
  auto c = db_->NewDataSet(select);
  c->ParamByName("id").SetInteger(2);
  c->Open();
  EXPECT_EQ(c->FieldByName("name").AsString(), "two");
  // c took one of those two back, leaving one in the cache.
  EXPECT_EQ(db_->CachedStatementCount(), kept + 1);
}

TEST_F(FirebirdTest, ASelectWithABlobParameterWorks) {
  auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"memo\") VALUES(:id, :memo)");
  q->ParamByName("id").SetInteger(5);
  q->ParamByName("memo").SetString("needle");
  q->Execute();
  // The BLOB parameter is compared in the WHERE clause, not only written.
  auto ds = db_->NewDataSet("SELECT \"id\" FROM \"T\" WHERE \"memo\" = :memo");
  ds->ParamByName("memo").SetString("needle");
  ds->Open();
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("id").AsInteger(), 5);
}

TEST_F(FirebirdTest, ProcedureOutputAndReturningReachTheFields) {
  db_->Execute("CREATE GENERATOR \"G\"");
  db_->Execute("CREATE PROCEDURE \"P\" RETURNS (\"ID\" INTEGER) AS BEGIN \"ID\" = GEN_ID(\"G\", 1); END");
  auto q = db_->NewQuery("EXECUTE PROCEDURE \"P\"");
  // After Execute the fields hold the procedure's output; the second run returns the next
  // generator value.
  q->Execute();
  const int first = q->Fields(0).AsInteger();
  q->Execute();
  EXPECT_EQ(q->FieldByName("ID").AsInteger(), first + 1);

  auto ins = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"name\") VALUES(7, 'r') RETURNING \"name\"");
  ins->Execute();
  EXPECT_EQ(ins->FieldByName("name").AsString(), "r");
}

// The 100000-byte memo is stored through the normal connection; a second attachment with a
// 65536-byte cap must raise on Open rather than read it.
TEST_F(FirebirdTest, ABlobOverTheCapRaisesInsteadOfFillingMemory) {
  auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"memo\") VALUES(1, :memo)");
  q->ParamByName("memo").SetString(std::string(100000, 'm'));
  q->Execute();
  fb::ConnectOptions small = options_;
  small.maxBlobSize = 65536;
  auto capped = fb::Database::Attach(small);
  auto ds = capped->NewDataSet("SELECT \"memo\" FROM \"T\"");
  EXPECT_THROW(ds->Open(), fb::Error);
}

TEST(FirebirdConnect, AMissingFileRaisesWithTheEngineText) {
  vyktest::ConfigureTestEngine();
  fb::ConnectOptions o;
  // The folder does not exist, so attaching fails; the error text must carry the file name.
  o.database = (std::filesystem::temp_directory_path() / "vyk-no-such-dir" / "none.fdb").string();
  try {
    fb::Database::Attach(o);
    FAIL() << "attach must raise";
  } catch (const fb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("none.fdb"), std::string::npos) << e.what();
  }
}

// ---- Re-running one statement ----

namespace {
// The expected columns of one row; nullopt stands for null.
struct Row {
  std::optional<std::string> name;  // VARCHAR(20)
  std::optional<std::string> code;  // CHAR(5)
  std::optional<int64_t> big;
  std::optional<std::string> memo;  // BLOB
};

// Renders an expected text as ExpectRows renders a read field, quoted or "null", so an empty
// string and null compare unequal.
std::string Expect(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "null"; }

fb::Value TextOrNull(const std::optional<std::string>& v) { return v ? fb::Value::Str(*v) : fb::Value(); }
}  // namespace

class RerunTest : public FirebirdTest {
 protected:
  // Reads every row back in id order and compares each column exactly.
  void ExpectRows(const std::vector<Row>& rows) {
    auto ds = db_->NewDataSet("SELECT \"name\", \"code\", \"big\", \"memo\" FROM \"T\" ORDER BY \"id\"");
    ds->Open();
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_FALSE(ds->Eof()) << "row " << i;
      const Row& r = rows[i];
      auto text = [&](const char* field) {
        fb::Field f = ds->FieldByName(field);
        return f.IsNull() ? std::string("null") : "'" + f.AsString() + "'";
      };
      EXPECT_EQ(text("name"), Expect(r.name)) << "row " << i;
      EXPECT_EQ(text("code"), Expect(r.code)) << "row " << i;
      EXPECT_EQ(text("memo"), Expect(r.memo)) << "row " << i;
      EXPECT_EQ(ds->FieldByName("big").IsNull(), !r.big) << "row " << i;
      if (r.big) {
        EXPECT_EQ(ds->FieldByName("big").AsInt64(), *r.big) << "row " << i;
      }
      ds->Next();
    }
    EXPECT_TRUE(ds->Eof());
  }

  // Rows mixing nulls, values at the columns' full sizes, empty strings, multibyte text, large
  // integers and BLOB texts of several lengths.
  static std::vector<Row> Rows() {
    const std::string twenty(20, 'n'), umlauts20 = [] {
      std::string s;
      for (int i = 0; i < 20; ++i) s += "ö";
      return s;
    }();
    return {
        {"a", "x", 1, "m"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {twenty, "abcde", -5, std::string(70000, 'b')},  // exactly the columns' sizes
        {"", "", 0, ""},
        {umlauts20, "ööööö", std::nullopt, "ü"},  // 40 bytes in 20 characters
        {"bb", std::nullopt, int64_t{1} << 50, std::nullopt},
        {std::nullopt, "c", 7, "memo"},
        {"it's 50% – ✓", "日本語", 8, std::nullopt},
        // Texts for the BLOB around the size up to which they go in the message as text.
        {"m1", std::nullopt, 9, std::string(300, 'p') + "✓"},
        {"m2", std::nullopt, 10, std::string(16384, 'k')},
        {"m3", std::nullopt, 11, std::string(16385, 'k')},
    };
  }
};

// One query run again and again: nulls and values take turns, texts change length, and what
// comes back is exactly what went in.
TEST_F(RerunTest, ChangingValuesAndLengthsReadBackExactly) {
  // One query is executed for every row in turn, so a length or null left over from the previous
  // run would show in the read-back.
  auto q = db_->NewQuery(
      "INSERT INTO \"T\"(\"id\", \"name\", \"code\", \"big\", \"memo\") VALUES(:id, :name, :code, :big, :memo)");
  const std::vector<Row> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    q->ParamByName("id").SetInteger(static_cast<int64_t>(i));
    q->ParamByName("name").SetValue(TextOrNull(rows[i].name));
    q->ParamByName("code").SetValue(TextOrNull(rows[i].code));
    q->ParamByName("big").SetValue(rows[i].big ? fb::Value::Int(*rows[i].big) : fb::Value());
    q->ParamByName("memo").SetValue(TextOrNull(rows[i].memo));
    q->Execute();
  }
  ExpectRows(rows);
}

// A text over its column's size is refused with the engine's truncation error whether or not
// it would fit the column's size in bytes, and the query goes on working after it.
TEST_F(RerunTest, OverlongTextsFailAndTheQueryGoesOn) {
  auto q = db_->NewQuery("INSERT INTO \"T\"(\"id\", \"name\", \"code\") VALUES(:id, :name, :code)");
  std::string umlauts21;
  for (int i = 0; i < 21; ++i) umlauts21 += "ö";
  struct Case {
    std::string name, code;
    const char* expected;  // in the error text
  };
  // Each case is over the limit in characters: 21 ASCII bytes, 21 two-byte letters, 81 bytes, and
  // 6 characters for CHAR(5); the last two are invalid UTF-8, a cut sequence and an encoded
  // surrogate.
  const Case cases[] = {
      {std::string(21, 'x'), "c", "expected length 20, actual 21"},  // fits VARCHAR(20)'s 80 bytes
      {umlauts21, "c", "expected length 20, actual 21"},
      {std::string(81, 'x'), "c", "expected length 20, actual 80"},  // as the engine words it
      {"ok", "abcdef", "expected length 5, actual 6"},
      {"bad \xC3(", "c", "Malformed string"},
      {"surrogate \xED\xA0\x80", "c", "Malformed string"},
  };
  // Each case stores a fitting row and then tries the failing one, so ids go up by two and only
  // the fitting rows remain.
  int id = 0;
  for (const Case& c : cases) {
    q->ParamByName("id").SetInteger(++id);
    q->ParamByName("name").SetString("fits");
    q->ParamByName("code").SetString("c");
    q->Execute();  // the short value first, so that a reused message would be at hand
    q->ParamByName("id").SetInteger(++id);
    q->ParamByName("name").SetString(c.name);
    q->ParamByName("code").SetString(c.code);
    try {
      q->Execute();
      ADD_FAILURE() << "no error for " << c.name.size() << " bytes, code " << c.code;
    } catch (const fb::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(e.SqlCode(), -303) << e.what();
      // The message begins with the engine's dynamic SQL header and code.
      EXPECT_EQ(std::string(e.what()).rfind("Dynamic SQL Error\n-SQL error code = -303\n", 0), 0u) << e.what();
    }
  }
  // 40000 bytes is over 32765, and the layer refuses it with its own text.
  q->ParamByName("name").SetString(std::string(40000, 'x'));
  try {
    q->Execute();
    ADD_FAILURE() << "no error for a text longer than a message takes";
  } catch (const fb::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Parameter 'name' is longer than 32765 bytes");
  }
  // Only the six fitting rows are stored.
  EXPECT_EQ(Count(*db_), static_cast<int>(std::size(cases)));
  auto ds = db_->NewDataSet("SELECT DISTINCT \"name\", \"code\" FROM \"T\"");
  ds->Open();
  EXPECT_EQ(ds->FieldByName("name").AsString(), "fits");
  EXPECT_EQ(ds->FieldByName("code").AsString(), "c");
  // DISTINCT gives a single row, so no failing value reached the table.
  EXPECT_EQ(ds->RecordCount(), 1);
}

// The batch path: rows of one text share its statement; rows naming the parameters in another
// order or letter case, or only some of them, still bind each value to its own parameter.
TEST_F(RerunTest, BatchRowsBindEveryValueToItsParameter) {
  const std::string insert =
      "INSERT INTO \"T\"(\"id\", \"name\", \"code\", \"big\", \"memo\") VALUES(:id, :name, :code, :big, :memo)";
  const std::vector<Row> rows = Rows();
  const std::string nId = "id", nName = "name", nCode = "code", nBig = "big", nMemo = "memo";
  const std::string uId = "ID", uName = "Name", uCode = "CODE", uBig = "Big", uMemo = "MEMO";
  std::vector<fb::Value> values;
  // Five values for each row plus one for the partial row: the reserve keeps the pointers taken
  // into values valid.
  values.reserve(rows.size() * 5 + 1);
  std::vector<fb::BatchStatement> batch;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    fb::BatchStatement b;
    b.sql = &insert;
    auto add = [&](const std::string& name, fb::Value v) {
      values.push_back(std::move(v));
      b.params.emplace_back(&name, &values.back());
    };
    // Rows 2, 5 and 8 use the mixed-case names; even rows list parameters in order and odd rows in
    // reverse.
    const bool upper = i % 3 == 2;
    if (i % 2 == 0) {
      add(upper ? uId : nId, fb::Value::Int(static_cast<int64_t>(i)));
      add(upper ? uName : nName, TextOrNull(r.name));
      add(upper ? uCode : nCode, TextOrNull(r.code));
      add(upper ? uBig : nBig, r.big ? fb::Value::Int(*r.big) : fb::Value());
      add(upper ? uMemo : nMemo, TextOrNull(r.memo));
    } else {  // reversed
      add(upper ? uMemo : nMemo, TextOrNull(r.memo));
      add(upper ? uBig : nBig, r.big ? fb::Value::Int(*r.big) : fb::Value());
      add(upper ? uCode : nCode, TextOrNull(r.code));
      add(upper ? uName : nName, TextOrNull(r.name));
      add(upper ? uId : nId, fb::Value::Int(static_cast<int64_t>(i)));
    }
    batch.push_back(std::move(b));
  }
  // A row that names only some parameters keeps the others' values from the row before.
  values.push_back(fb::Value::Int(100));
  // Only id is given, so this row takes the other values of the last row, and the expected rows
  // end with a copy of it.
  batch.push_back({&insert, {{&nId, &values.back()}}});
  db_->ExecuteBatch(batch);
  std::vector<Row> expected = rows;
  expected.push_back(rows.back());
  ExpectRows(expected);

  // A failing row (too long for the column) rolls the whole batch back, with the same error.
  const fb::Value tooLong = fb::Value::Str(std::string(21, 'x')), next = fb::Value::Int(200),
                  last = fb::Value::Int(201), shortText = fb::Value::Str("s");
  // The first row fits and the second is one character too long; afterwards the table must be as
  // before the batch.
  const std::vector<fb::BatchStatement> bad = {{&insert, {{&nId, &next}, {&nName, &shortText}}},
                                               {&insert, {{&nId, &last}, {&nName, &tooLong}}}};
  try {
    db_->ExecuteBatch(bad);
    ADD_FAILURE() << "an overlong text in a batch must raise";
  } catch (const fb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("expected length 20, actual 21"), std::string::npos) << e.what();
    EXPECT_EQ(e.SqlCode(), -303) << e.what();
  }
  ExpectRows(expected);
}

// A query whose engine objects were released is prepared again on its next run and describes
// its parameters anew: the column it writes has changed type and size in between.
TEST_F(RerunTest, AReleasedStatementIsDescribedAgain) {
  // U starts with VARCHAR(5): "abcde" fits and "abcdef" raises.
  db_->Execute("CREATE TABLE \"U\" (\"id\" INTEGER NOT NULL, \"v\" VARCHAR(5))");
  const std::string insert = "INSERT INTO \"U\"(\"id\", \"v\") VALUES(:id, :v)";
  auto q = db_->NewQuery(insert);
  q->ParamByName("id").SetInteger(1);
  q->ParamByName("v").SetString("abcde");
  q->Execute();
  q->ParamByName("id").SetInteger(2);
  q->ParamByName("v").SetString("abcdef");
  EXPECT_THROW(q->Execute(), fb::Error);

  // Setting other SQL releases the insert's engine objects, so the table can be changed under it.
  q->SetSQL("SELECT 1 FROM RDB$DATABASE");  // releases the insert's engine objects
  db_->Execute("DELETE FROM \"U\"");
  db_->Execute("ALTER TABLE \"U\" DROP \"v\"");
  db_->Execute("ALTER TABLE \"U\" ADD \"v\" VARCHAR(3)");
  q->SetSQL(insert);
  // "äöü" is three characters in six bytes and fits VARCHAR(3); "abcd" does not.
  std::vector<std::optional<std::string>> values = {"ab", std::nullopt, "abc", "", "äöü"};
  for (size_t i = 0; i < values.size(); ++i) {
    q->ParamByName("id").SetInteger(static_cast<int64_t>(i));
    q->ParamByName("v").SetValue(TextOrNull(values[i]));
    q->Execute();
  }
  q->ParamByName("id").SetInteger(9);
  q->ParamByName("v").SetString("abcd");  // fitted the old column, not this one
  EXPECT_THROW(q->Execute(), fb::Error);

  q->SetSQL("SELECT 1 FROM RDB$DATABASE");
  // Widened to 40: the 40-character value fits only if the parameters are described again.
  db_->Execute("ALTER TABLE \"U\" ALTER \"v\" TYPE VARCHAR(40)");
  q->SetSQL(insert);
  values.push_back(std::string(40, 'w'));
  q->ParamByName("id").SetInteger(static_cast<int64_t>(values.size() - 1));
  q->ParamByName("v").SetValue(TextOrNull(values.back()));
  q->Execute();

  auto ds = db_->NewDataSet("SELECT \"v\" FROM \"U\" ORDER BY \"id\"");
  ds->Open();
  // Ids 0 to 5 come back in order; the rejected id 9 is absent.
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).IsNull() ? std::string("null") : "'" + ds->Fields(0).AsString() + "'",
              Expect(values[i]));
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
}
