// ALTER TABLE on the local database manager: a check constraint added scans the rows and rewrites
// no file, one dropped does neither; a rebuild that stops or whose files cannot be moved in leaves
// table, files and catalog as they were; a completed rebuild installs the new definition over the
// rebuilt files; the alteration's start and end are logged.
#include "ddl_fixture.h"

namespace nox::test {
namespace {

class TDDLAlterTest : public TDDLTest {
protected:
  void SetUp() override {
    TDDLTest::SetUp();
    // Whether the table was still held exclusively when its alteration reported success.
    AdminSession->OnStatusMessage = [this](StringView Msg) {
      Status.emplace_back(Msg);
      if (Msg.find(u"was altered successfully") != StringView::npos) HeldAtSuccess = Table->IsLocked(lsExclusiveLocked);
    };
    Table = CreateTable(u"t");
    InsertRow(*Table, 1, u"a", 10);
    InsertRow(*Table, 2, u"b", 20);
  }

  // ALTER TABLE t: Change edits the working copy, which then carries States.
  void AlterTable(const std::function<void(TNOXBaseTable&)>& Change, TNOXAlterStates States) {
    TNOXBaseTable* Existing = Db->BeginAlterTable(u"t");
    TNOXBaseTable* Copy = Db->CreateAlterTableCopy(Existing);
    try {
      Change(*Copy);
      Copy->SetAlterState(States);
    } catch (...) {
      Db->CancelAlterTable(Existing, Copy);
      throw;
    }
    Db->EndAlterTable(Existing, Copy);
    EXPECT_EQ(Copy, nullptr);
  }

  static void AddCheck(TNOXBaseTable& Copy, StringView Name, StringView Condition) {
    TTableBuilder(Copy).Constraint(Name, ctCheck, {}, [&](TNOXConstraint& C) { C.SetCheckExpression(Condition); });
  }
  static void AddColumn(TNOXBaseTable& Copy) {
    TNOXColumn* Column = TTableBuilder(Copy).Column(u"Extra", dtInteger);
    Column->SetOldPosition(-1);
    Copy.Columns().SetupColumns();
    Copy.SetRowsetRowSize(Copy.Columns().RowsetRowSize());
  }

  int32_t RowCount() {
    auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(Table, ltShared));
    const int32_t Count = Manager.GetRowCount();
    Manager.Close(false, true, true);
    return Count;
  }

  bool NoWorkingCopyLeft() { return Schema().TemporaryTables().Count() == 0 && !Table->Maintaining(); }

  TNOXBaseTable* Table = nullptr;
  bool HeldAtSuccess = false;
};

const TNOXAlterStates DDLCheckAdded{asConstraintsAltered, asCheckConstraintAdded};
const TNOXAlterStates DDLColumnAdded{asRebuild, asRebuildAll, asRebuildRows, asColumnsAltered, asColumnAdded};

TEST_F(TDDLAlterTest, AnAddedCheckConstraintScansTheRowsAndRewritesNoFile) {
  const auto Before = Snapshot();
  AlterTable([](TNOXBaseTable& Copy) { AddCheck(Copy, u"Positive", u"Amount > 0"); }, DDLCheckAdded);
  EXPECT_TRUE(AnyContains(Status, u"Altering check constraints"));
  // No other session could write between the scan and the catalog's save.
  EXPECT_TRUE(HeldAtSuccess);
  EXPECT_FALSE(Table->IsLocked(lsExclusiveLocked));
  EXPECT_NE(Table->Constraints().FindByName(u"Positive", false), nullptr);
  EXPECT_TRUE(NoWorkingCopyLeft());
  const auto After = Snapshot();
  for (const auto& [Name, Bytes] : After) {
    if (!Name.starts_with("NOXDatabase")) {
      EXPECT_EQ(Before.count(Name), 1u) << Name;
    }
  }
  EXPECT_EQ(After.count("t.NOXTbl.Old"), 0u);
  EXPECT_EQ(After.at("t.NOXTbl").size(), Before.at("t.NOXTbl").size());
  // The rows stay readable and the new check holds.
  InsertRow(*Table, 3, u"c", 30);
  EXPECT_EQ(ErrorCodeOf([&] { InsertRow(*Table, 4, u"d", -1); }), ErrConstraint);
  EXPECT_EQ(RowCount(), 3);
}

TEST_F(TDDLAlterTest, ACheckThatAStoredRowBreaksLeavesEverything) {
  const auto Before = Snapshot();
  EXPECT_EQ(ErrorCodeOf([&] {
              AlterTable([](TNOXBaseTable& Copy) { AddCheck(Copy, u"Large", u"Amount > 15"); }, DDLCheckAdded);
            }),
            ErrConstraint);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(Table->Constraints().FindByName(u"Large", false), nullptr);
  EXPECT_TRUE(NoWorkingCopyLeft());
  EXPECT_TRUE(AnyContains(Logged, u"Alteration of the table t ended at"));
}

TEST_F(TDDLAlterTest, ADroppedCheckConstraintNeitherScansNorRewrites) {
  AlterTable([](TNOXBaseTable& Copy) { AddCheck(Copy, u"Positive", u"Amount > 0"); }, DDLCheckAdded);
  Status.clear();
  const auto Before = Snapshot();
  AlterTable(
      [](TNOXBaseTable& Copy) {
        TNOXConstraints& List = Copy.Constraints();
        std::unique_ptr<TNOXConfigObject> Check(List.FindByName(u"Positive", true));
        List.Remove(Check.get());
      },
      {asConstraintsAltered, asCheckConstraintDropped});
  EXPECT_FALSE(AnyContains(Status, u"Altering check constraints"));
  EXPECT_EQ(Table->Constraints().FindByName(u"Positive", false), nullptr);
  for (const auto& [Name, Bytes] : Snapshot()) {
    if (!Name.starts_with("NOXDatabase")) {
      EXPECT_EQ(Before.count(Name), 1u) << Name;
    }
  }
  InsertRow(*Table, 3, u"c", -5);
}

TEST_F(TDDLAlterTest, ARebuildInstallsTheNewDefinitionAndLogsItsStartAndEnd) {
  const int32_t Columns = Table->Columns().Count();
  AlterTable(AddColumn, DDLColumnAdded);
  EXPECT_EQ(Table->Columns().Count(), Columns + 1);
  EXPECT_TRUE(NoWorkingCopyLeft());
  EXPECT_EQ(RowCount(), 2);
  InsertRow(*Table, 3, u"c", 30);
  EXPECT_TRUE(AnyContains(Logged, u"Alteration of the table t started at "));
  EXPECT_TRUE(AnyContains(Logged, u"Alteration of the table t ended at "));
  EXPECT_TRUE(AnyContains(Status, u"was altered successfully"));
  // No other session could write between the rebuild and the swap.
  EXPECT_TRUE(HeldAtSuccess);
  EXPECT_FALSE(Table->IsLocked(lsExclusiveLocked));
  // Another session reads the new definition from the catalog file.
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  EXPECT_EQ(static_cast<TNOXBaseTable*>(OtherDb.Catalog().DefaultSchema()->Tables().FindByName(u"t", true))
                ->Columns()
                .Count(),
            Columns + 1);
}

TEST_F(TDDLAlterTest, ARebuildThatStopsLeavesTableFilesAndCatalog) {
  const int32_t Columns = Table->Columns().Count();
  const auto Before = Snapshot();
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  AlterTable(AddColumn, DDLColumnAdded);
  AdminSession->OnProgress = nullptr;
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(Table->Columns().Count(), Columns);
  EXPECT_TRUE(NoWorkingCopyLeft());
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  EXPECT_EQ(RowCount(), 2);
}

TEST_F(TDDLAlterTest, AFailureWhileMovingTheRebuiltFilesInLeavesTableFilesAndCatalog) {
  const int32_t Columns = Table->Columns().Count();
  const auto Before = Snapshot();
  BlockCatalogWrite();
  EXPECT_NE(ErrorCodeOf([&] { AlterTable(AddColumn, DDLColumnAdded); }), 0);
  UnblockCatalogWrite();
  // The rows were copied; the catalog's save, the last step of the swap, failed.
  EXPECT_TRUE(AnyContains(Logged, u"Alteration of the table t started at "));
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(Table->Columns().Count(), Columns);
  EXPECT_TRUE(NoWorkingCopyLeft());
  EXPECT_EQ(RowCount(), 2);
  InsertRow(*Table, 3, u"c", 30);
}

TEST_F(TDDLAlterTest, AnIndexRebuildWritesTheNewCheckSumIntoTheRowsFileItKeeps) {
  const auto Before = Snapshot();
  AlterTable(
      [](TNOXBaseTable& Copy) {
        TTableBuilder(Copy).Index(u"ByAmount", itPlain, {Copy.Columns().GetColumn(3)})->Validate();
      },
      {asRebuild, asRebuildIndexes, asIndexesAltered});
  ASSERT_NE(Table->Indexes().FindByName(u"ByAmount", false), nullptr);
  // The rows file was not rebuilt, yet its header carries the catalog's new checksum.
  auto HeaderCheckSum = [](const std::string& File) {
    uint32_t CheckSum = 0;
    for (int32_t I = 3; I >= 0; --I) CheckSum = (CheckSum << 8) | uint8_t(File[size_t(I)]);
    return CheckSum;
  };
  EXPECT_NE(HeaderCheckSum(Before.at("t.NOXTbl")), Table->CheckSum());
  EXPECT_EQ(HeaderCheckSum(Snapshot().at("t.NOXTbl")), Table->CheckSum());
  EXPECT_TRUE(NoWorkingCopyLeft());
  EXPECT_EQ(RowCount(), 2);
}

}  // namespace
}  // namespace nox::test
