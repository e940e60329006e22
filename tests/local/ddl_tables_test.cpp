// CREATE, DROP, RENAME and EMPTY TABLE and temporary tables on the local database manager: stray
// files moved aside, a referenced table that stays byte for byte, catalog writes that fail after
// the files were touched, a Cancel after a completed End, and temporary tables that vanish at
// close and never share a file between sessions.
#include "ddl_fixture.h"

namespace nox::test {
namespace {

class TDDLTablesTest : public TDDLTest {};

TEST_F(TDDLTablesTest, CreateTableOverStrayFilesMovesThemAsideAndStartsEmpty) {
  std::ofstream(DbFolder() / "t.NOXTbl") << "stray rows";
  std::ofstream(DbFolder() / "t.NOXIdx") << "stray index";
  TNOXBaseTable* Table = CreateTable(u"t");
  EXPECT_EQ(Db->LastCreatedTable(), Table);
  const auto Files = Snapshot();
  EXPECT_EQ(Files.count("t.NOXTbl"), 0u);
  EXPECT_EQ(Files.count("t.NOXIdx"), 0u);
  EXPECT_EQ(Files.at("t.NOXTbl.Old"), "stray rows");
  EXPECT_EQ(Files.at("t.NOXIdx.Old"), "stray index");
  InsertRow(*Table, 1, u"a", 10);
  auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(Table, ltShared));
  EXPECT_EQ(Manager.GetRowCount(), 1);
  Manager.Close(false, true, true);
  EXPECT_TRUE(AnyContains(Status, u"was created successfully"));
}

TEST_F(TDDLTablesTest, ACancelAfterACompletedEndKeepsTheTable) {
  TNOXBaseTable* Table = Db->BeginCreateTable(u"t");
  FillTable(*Table, nullptr);
  Db->EndCreateTable(Table);
  // The statement fails while filling the new table (CREATE TABLE ... AS): its Cancel comes late.
  Db->CancelCreateTable(Table);
  EXPECT_EQ(FindTable(u"t"), Table);
  EXPECT_EQ(Db->LastCreatedTable(), Table);
  Db->Close(true);
  Db = &OpenDatabase(*AdminSession, u"d", false);
  EXPECT_NE(FindTable(u"t"), nullptr);
}

TEST_F(TDDLTablesTest, DropOfAReferencedTableRaisesAndLeavesCatalogAndFiles) {
  TNOXBaseTable* Parent = CreateTable(u"p");
  InsertRow(*Parent, 1, u"a", 10);
  CreateTable(u"c", [&](TTableBuilder& B) {
    TNOXColumn* Ref = B.Column(u"ParentId", dtInteger);
    auto* Target = static_cast<TNOXConstraint*>(Parent->Constraints().FindByName(u"pKey", true));
    TNOXConstraint* Key = B.ForeignKey(u"cParent", {Ref}, *Parent, Target, {Parent->Columns().GetColumn(1)});
    TNOXIndex* Index = B.Index(u"cParent", itForeignKey, {Ref});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
  });
  const auto Before = Snapshot();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Db->DropTable(u"p"); }, &Message), ErrStillReferenced);
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(FindTable(u"p"), Parent);
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
}

TEST_F(TDDLTablesTest, AFailedCatalogWriteLeavesADroppedTableAndItsFiles) {
  TNOXBaseTable* Table = CreateTable(u"t");
  InsertRow(*Table, 1, u"a", 10);
  const auto Before = Snapshot();
  BlockCatalogWrite();
  EXPECT_NE(ErrorCodeOf([&] { Db->DropTable(u"t"); }), 0);
  UnblockCatalogWrite();
  // It failed at the catalog's write, after every check.
  EXPECT_TRUE(AnyContains(Status, u"Dropping the table t"));
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  EXPECT_TRUE(Snapshot() == Before);
  ASSERT_EQ(FindTable(u"t"), Table);
  InsertRow(*Table, 2, u"b", 20);
  // Once the catalog can be written the drop goes through, files included.
  Db->DropTable(u"t");
  EXPECT_EQ(FindTable(u"t"), nullptr);
  EXPECT_EQ(Snapshot().count("t.NOXTbl"), 0u);
}

TEST_F(TDDLTablesTest, AFailedCatalogWriteRenamesTheFilesBack) {
  TNOXBaseTable* Table = CreateTable(u"t");
  InsertRow(*Table, 1, u"a", 10);
  const auto Before = Snapshot();
  BlockCatalogWrite();
  EXPECT_NE(ErrorCodeOf([&] { Db->RenameTable(u"t", u"u"); }), 0);
  UnblockCatalogWrite();
  EXPECT_TRUE(AnyContains(Status, u"Renaming the table t"));
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(Table->GetName(), u"t");
  EXPECT_EQ(Table->InternalName(), u"t");
  Db->RenameTable(u"t", u"u");
  EXPECT_EQ(FindTable(u"u"), Table);
  const auto After = Snapshot();
  EXPECT_EQ(After.count("u.NOXTbl"), 1u);
  EXPECT_EQ(After.count("t.NOXTbl"), 0u);
  InsertRow(*Table, 2, u"b", 20);
}

TEST_F(TDDLTablesTest, EmptyTableRemovesEveryRow) {
  TNOXBaseTable* Table = CreateTable(u"t");
  InsertRow(*Table, 1, u"a", 10);
  InsertRow(*Table, 2, u"b", 20);
  Db->EmptyTable(u"t", false);
  auto& Manager = static_cast<TNOXTableManager&>(*Db->TableManagers().Open(Table, ltShared));
  EXPECT_EQ(Manager.GetRowCount(), 0);
  Manager.Close(false, true, true);
  EXPECT_TRUE(AnyContains(Status, u"was emptied successfully"));
}

// The rows file of Table's manager (opened for the look).
String DDLRowsFileOf(TNOXLocalDatabaseManager& Database, TNOXBaseTable& Table) {
  auto& Manager = static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, ltShared));
  String Name = Manager.GetRowsetManager()->FullFileName();
  Manager.Close(false, true, true);
  return Name;
}

TEST_F(TDDLTablesTest, TemporaryTablesOfTwoSessionsNeverShareAFileAndVanishAtClose) {
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  TNOXBaseTable* Mine = Db->BeginCreateTemporaryTable(u"tmp", true);
  TNOXBaseTable* Theirs = OtherDb.BeginCreateTemporaryTable(u"tmp", true);
  for (auto [Database, Table] : {std::pair{Db, Mine}, std::pair{&OtherDb, Theirs}}) {
    FillTable(*Table, nullptr);
    Table->SetCheckSum();
    Database->EndCreateTemporaryTable(Table);
  }
  EXPECT_EQ(Mine->GetName(), u"tmp");
  EXPECT_NE(Mine->InternalName(), Theirs->InternalName());
  InsertRow(*Mine, 1, u"mine", 1);
  const String MyFile = DDLRowsFileOf(*Db, *Mine);
  const String TheirFile = DDLRowsFileOf(OtherDb, *Theirs);
  EXPECT_NE(MyFile, TheirFile);
  EXPECT_TRUE(ddlfs::exists(ToOSPath(MyFile)));
  // Internal temporary tables are named apart within the list.
  TNOXBaseTable* Internal = Db->BeginCreateTemporaryTable(u"tmp", false);
  Db->EndCreateTemporaryTable(Internal);
  EXPECT_NE(Internal->GetName(), u"tmp");
  Db->Close(true);
  EXPECT_FALSE(ddlfs::exists(ToOSPath(MyFile)));
  EXPECT_EQ(Db->Catalog().DefaultSchema()->TemporaryTables().Count(), 0);
  TNOXDatabaseManager* OtherManager = &OtherDb;
  Other->CloseDatabase(OtherManager);
}

}  // namespace
}  // namespace nox::test
