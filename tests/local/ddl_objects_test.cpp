// Index, trigger, view and routine DDL on the local database manager: an index of a view touches
// no file, a failed index build cancels the update, index changes of a table keep its files and the
// catalog in step, trigger positions beyond either end, ENABLE TRIGGERS on a read-only database,
// temporary views that vanish at close, and views and routines created, altered, renamed and dropped.
#include "ddl_fixture.h"
#include "noxroutines.h"
#include "noxviews.h"

namespace nox::test {
namespace {

class TDDLObjectsTest : public TDDLTest {
protected:
  // CREATE INDEX Name ON TableName over the column at ColumnPosition (Type: plain or unique).
  void CreateIndex(StringView TableName, StringView Name, int32_t ColumnPosition, int32_t Type = itPlain) {
    TNOXVirtualTable* Table = nullptr;
    TNOXIndex* Index = Db->BeginCreateIndex(String(TableName), Table, String(Name));
    try {
      Index->SetIndexType(Type);
      auto* Part = static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject());
      Part->SetSourceColumn(Table->Columns().GetColumn(ColumnPosition));
      Index->IndexColumns().Add(Part);
      Index->Validate();
    } catch (...) {
      Db->CancelCreateIndex(Table, Index);
      throw;
    }
    Db->EndCreateIndex(Table, Index);
  }

  // CREATE VIEW Name AS SELECT DISTINCT "Id" FROM "t" (not updateable, so that it may have indexes).
  TNOXView* CreateView(StringView Name) {
    TNOXView* View = Db->BeginCreateView(String(Name));
    View->Definition().SetExpression(u"SELECT DISTINCT \"Id\" FROM \"t\"");
    Db->EndCreateView(View);
    View->Compile();
    View->SetUpdateable(false);
    return View;
  }

  std::vector<String> TriggerNames(StringView TableName) {
    std::vector<String> Names;
    TNOXTriggers& Triggers = FindTable(TableName)->Triggers();
    for (int32_t I = 0; I < Triggers.Count(); ++I) Names.push_back(Triggers.GetTrigger(I)->GetName());
    return Names;
  }
};

TEST_F(TDDLObjectsTest, AnIndexOfAViewTouchesNoFile) {
  CreateTable(u"t");
  TNOXView* View = CreateView(u"v");
  const auto Before = Snapshot();
  CreateIndex(u"v", u"vi", 0);
  EXPECT_NE(View->Indexes().FindByName(u"vi", false), nullptr);
  for (const auto& [Name, Bytes] : Snapshot()) {
    if (!Name.starts_with("NOXDatabase")) {
      EXPECT_EQ(Before.count(Name), 1u) << Name;
    }
  }
  Db->RenameIndex(u"v", u"vi", u"vj");
  EXPECT_NE(View->Indexes().FindByName(u"vj", false), nullptr);
  EXPECT_TRUE(AnyContains(Status, u"was renamed successfully"));
  Db->DropIndex(u"v", u"vj");
  EXPECT_EQ(View->Indexes().Count(), 0);
}

TEST_F(TDDLObjectsTest, AFailedIndexBuildCancelsTheUpdate) {
  TNOXBaseTable* Table = CreateTable(u"t");
  InsertRow(*Table, 1, u"a", 10);
  InsertRow(*Table, 2, u"b", 20);
  const auto Before = Snapshot();
  const int32_t Indexes = Table->Indexes().Count();
  // The build is stopped through the session's progress.
  AdminSession->SetProgressInterval(0);
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  CreateIndex(u"t", u"ByName", 2);
  AdminSession->OnProgress = nullptr;
  EXPECT_EQ(Table->Indexes().Count(), Indexes);
  EXPECT_FALSE(Db->CatalogManager().Updating());
  EXPECT_TRUE(AnyContains(Status, u"did not complete"));
  EXPECT_TRUE(Snapshot().at("NOXDatabase.NOXCat") == Before.at("NOXDatabase.NOXCat"));
  // The table works on: the index builds when asked again, and a new row is indexed.
  CreateIndex(u"t", u"ByName", 2);
  InsertRow(*Table, 3, u"other", 30);
  EXPECT_NE(Table->Indexes().FindByName(u"ByName", false), nullptr);
}

TEST_F(TDDLObjectsTest, IndexChangesOfATableKeepFilesAndCatalogInStep) {
  TNOXBaseTable* Table = CreateTable(u"t");
  InsertRow(*Table, 1, u"a", 10);
  CreateIndex(u"t", u"ByAmount", 3);
  Db->RenameIndex(u"t", u"ByAmount", u"Amounts");
  TNOXVirtualTable* Found = nullptr;
  TNOXIndex* Index = Db->BeginAlterIndex(u"t", Found, u"Amounts");
  Index->SetDescription(u"by amount");
  Db->EndAlterIndex(Found, Index);
  // Another session reads what was written and opens the table with it.
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  auto* OtherTable = static_cast<TNOXBaseTable*>(OtherDb.Catalog().DefaultSchema()->Tables().FindByName(u"t", true));
  EXPECT_NE(OtherTable->Indexes().FindByName(u"Amounts", false), nullptr);
  auto& Manager = static_cast<TNOXTableManager&>(*OtherDb.TableManagers().Open(OtherTable, ltShared));
  EXPECT_EQ(Manager.GetRowCount(), 1);
  Manager.Close(false, true, true);
  TNOXDatabaseManager* OtherManager = &OtherDb;
  Other->CloseDatabase(OtherManager);
  Db->DropIndex(u"t", u"Amounts");
  EXPECT_EQ(Table->Indexes().FindByName(u"Amounts", false), nullptr);
  InsertRow(*Table, 2, u"b", 20);
}

TEST_F(TDDLObjectsTest, TriggersCreatedBeyondEitherEndGoLastOrFirst) {
  CreateTable(u"t");
  CreateTrigger(u"t", u"a");
  CreateTrigger(u"t", u"b");
  CreateTrigger(u"t", u"last", 99);
  CreateTrigger(u"t", u"first", -5);
  CreateTrigger(u"t", u"second", 1);
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<String>{u"first", u"second", u"a", u"b", u"last"}));
  TNOXBaseTable* Table = nullptr;
  TNOXTrigger* Trigger = Db->BeginAlterTrigger(u"t", Table, u"first");
  Trigger->SetPosition(10);
  Trigger->SetPositionChanged(true);
  Db->EndAlterTrigger(Table, Trigger);
  Db->RenameTrigger(u"t", u"a", u"alpha");
  Db->DropTrigger(u"t", u"b");
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<String>{u"second", u"alpha", u"last", u"first"}));
  // The catalog file holds the same order.
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  TNOXTriggers& Stored =
      static_cast<TNOXBaseTable*>(OtherDb.Catalog().DefaultSchema()->Tables().FindByName(u"t", true))->Triggers();
  ASSERT_EQ(Stored.Count(), 4);
  EXPECT_EQ(Stored.GetTrigger(3)->GetName(), u"first");
}

// A CREATE TRIGGER refused because its name is taken leaves the table free: another session opens
// it (the table's exclusive lock of the refused DDL used to stay with its session).
TEST_F(TDDLObjectsTest, ACreateTriggerRefusedForItsNameLeavesTheTableToOthers) {
  CreateTable(u"t");
  CreateTrigger(u"t", u"a");
  EXPECT_EQ(ErrorCodeOf([&] { CreateTrigger(u"t", u"a"); }), ErrAlreadyExists);
  EXPECT_EQ(TriggerNames(u"t"), std::vector<String>{u"a"});
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  auto* OtherTable = static_cast<TNOXBaseTable*>(OtherDb.Catalog().DefaultSchema()->Tables().FindByName(u"t", true));
  auto& Manager = static_cast<TNOXTableManager&>(*OtherDb.TableManagers().Open(OtherTable, ltShared));
  EXPECT_EQ(Manager.GetRowCount(), 0);
  Manager.Close(false, true, true);
  TNOXDatabaseManager* OtherManager = &OtherDb;
  Other->CloseDatabase(OtherManager);
}

TEST_F(TDDLObjectsTest, EnableTriggersOnAReadOnlyDatabaseLeavesTheCatalogFile) {
  CreateTable(u"t");
  CreateTrigger(u"t", u"a");
  CreateTrigger(u"t", u"b");
  Db->DisableTriggers(u"t");
  EXPECT_FALSE(FindTable(u"t")->Triggers().GetTrigger(1)->Enabled());
  const auto Before = Snapshot();
  Db->Database().SetReadOnly(true);
  Status.clear();
  Db->EnableTriggers(u"t");
  Db->Database().SetReadOnly(false);
  EXPECT_TRUE(FindTable(u"t")->Triggers().GetTrigger(0)->Enabled());
  EXPECT_TRUE(FindTable(u"t")->Triggers().GetTrigger(1)->Enabled());
  EXPECT_TRUE(Snapshot() == Before);
  EXPECT_EQ(Status.size(), 2u);
  Db->DisableTrigger(u"t", u"b");
  EXPECT_TRUE(FindTable(u"t")->Triggers().GetTrigger(0)->Enabled());
  EXPECT_FALSE(FindTable(u"t")->Triggers().GetTrigger(1)->Enabled());
}

TEST_F(TDDLObjectsTest, TemporaryViewsVanishWhenTheDatabaseCloses) {
  TNOXTemporaryViews& Views = Schema().TemporaryViews();
  auto* View = static_cast<TNOXView*>(Views.GetNewObject(AdminSession->CurrentUser()));
  View->SetName(u"derived");
  Views.Add(View);
  Db->AddTemporaryView(View);
  // Another session reading the catalog does not hold up a rename of this session's own view.
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  OtherDb.CatalogManager().BeginRead();
  Db->RenameView(u"derived", u"renamed");
  OtherDb.CatalogManager().EndRead();
  EXPECT_EQ(View->GetName(), u"renamed");
  Db->Close(true);
  EXPECT_EQ(Db->Catalog().DefaultSchema()->TemporaryViews().Count(), 0);
}

TEST_F(TDDLObjectsTest, ViewsAndRoutinesAreCreatedRenamedAndDropped) {
  CreateTable(u"t");
  CreateView(u"v");
  Db->RenameView(u"v", u"w");
  TNOXView* View = Db->BeginAlterView(u"w");
  View->SetDescription(u"altered");
  Db->EndAlterView(View);
  TNOXFunction* Function = Db->BeginCreateFunction(u"f");
  Function->Definition().SetExpression(u"FUNCTION \"f\" () RETURNS INTEGER\r\nBEGIN\r\n  RETURN 1;\r\nEND");
  Db->EndCreateFunction(Function);
  Db->RenameFunction(u"f", u"g");
  TNOXProcedure* Procedure = Db->BeginCreateProcedure(u"p");
  Procedure->Definition().SetExpression(u"PROCEDURE \"p\" ()\r\nBEGIN\r\nEND");
  Db->EndCreateProcedure(Procedure);
  Procedure = Db->BeginAlterProcedure(u"p");
  Procedure->SetDescription(u"altered");
  Db->CancelAlterProcedure(Procedure);
  auto Other = OtherAdmin();
  TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d", false);
  TNOXSchema& Stored = *OtherDb.Catalog().DefaultSchema();
  EXPECT_EQ(static_cast<TNOXView*>(Stored.Views().FindByName(u"w", true))->Description(), u"altered");
  EXPECT_NE(Stored.Functions().FindByName(u"g", false), nullptr);
  // The cancelled alteration left the stored procedure as it was.
  EXPECT_EQ(static_cast<TNOXProcedure*>(Stored.Procedures().FindByName(u"p", true))->Description(), u"");
  TNOXDatabaseManager* OtherManager = &OtherDb;
  Other->CloseDatabase(OtherManager);
  Db->DropView(u"w");
  Db->DropFunction(u"g");
  Db->DropProcedure(u"p");
  EXPECT_EQ(Schema().Views().Count(), 0);
  EXPECT_EQ(Schema().Functions().Count(), 0);
  EXPECT_EQ(Schema().Procedures().Count(), 0);
  // A name in use is refused before anything changes.
  CreateView(u"v");
  EXPECT_EQ(ErrorCodeOf([&] { Db->RenameView(u"v", u"t"); }), ErrAlreadyExists);
}

}  // namespace
}  // namespace nox::test
