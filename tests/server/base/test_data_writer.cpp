// The database writer's units: statements posted together commit together, also when the
// batch they share with other rows fails and is rerun row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "tests/support/fbtestdb.h"

namespace {

TSQLStatement AddDepartment(const std::string& name) {
  return {"INSERT INTO \"Departments\"(\"depAllowRegister\",\"depName\",\"depDescription\") VALUES('T',:n,'')",
          {{"n", name}}};
}

bool DepartmentExists(const std::string& name) {
  TDataSetPtr ds = OpenDataSet("SELECT \"depID\" FROM \"Departments\" WHERE \"depName\" = :n", {{"n", name}});
  return !ds->Eof();
}

class DataWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ConnectDatabase(db_.Folder()); }
  void TearDown() override {
    FlushDataWriter();
    DisconnectDatabase();
  }
  vyktest::FbTestDb db_;
};

TEST_F(DataWriterTest, StatementsPostedTogetherCommitOrFailAsOne) {
  // "_Default" exists already: its insert breaks the unique name.
  EXPECT_THROW(WriteSQLTogether({AddDepartment("Alone"), AddDepartment("_Default")}), EDatabaseError);
  EXPECT_FALSE(DepartmentExists("Alone")) << "nothing of a failed unit is kept";

  WriteSQLTogether({AddDepartment("Pair A"), AddDepartment("Pair B")});
  EXPECT_TRUE(DepartmentExists("Pair A"));
  EXPECT_TRUE(DepartmentExists("Pair B"));
}

TEST_F(DataWriterTest, FailedBatchRerunKeepsUnitsWholeAndGoodRowsKept) {
  // Rows nobody waits for linger, so the units below most likely share their batch; whatever
  // the batches are, the outcome must be the same.
  PostSQL(AddDepartment("Row 1").SQL, AddDepartment("Row 1").Params);
  PostSQL(AddDepartment("_Default").SQL, AddDepartment("_Default").Params);  // fails: the batch is rerun
  PostSQL(AddDepartment("Row 2").SQL, AddDepartment("Row 2").Params);
  std::vector<TSQLStatement> bad = {AddDepartment("Unit bad A"), AddDepartment("_Default")};
  EXPECT_THROW(WriteSQLTogether(std::move(bad)), EDatabaseError);
  WriteSQLTogether({AddDepartment("Unit good A"), AddDepartment("Unit good B")});
  FlushDataWriter();

  for (const char* kept : {"Row 1", "Row 2", "Unit good A", "Unit good B"}) EXPECT_TRUE(DepartmentExists(kept)) << kept;
  EXPECT_FALSE(DepartmentExists("Unit bad A")) << "a unit is rerun as one transaction";

  // Rows posted one by one stay independent: the good one is kept beside the bad one.
  EXPECT_THROW(WriteSQL({AddDepartment("Single"), AddDepartment("_Default")}), EDatabaseError);
  EXPECT_TRUE(DepartmentExists("Single"));
}

}  // namespace
