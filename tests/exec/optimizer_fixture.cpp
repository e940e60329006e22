// The optimiser tests' database, table and filter helpers.
#include "optimizer_fixture.h"

#include "noxcatalog.h"
#include "noxconstraints.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxindexedcursor.h"
#include "noxindexes.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxvirtualtable.h"
#include "table_builder.h"

namespace nox::test {

namespace {

// Builds the database, table, rows and filters that the optimiser tests share. Setup creates and
// opens the database and adds a table whose indexes differ in direction, column count and kind.
// Tests then open a cursor, insert rows and turn a condition into a prepared filter. The filter's
// bitmap is read back as row numbers, so an indexed run can be compared with a row scan.
void AddOptimizerTable(TNOXLocalDatabaseManager& Manager) {
  AddCatalogTable(Manager, u"o", [&](TTableBuilder& Builder) {
    TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
    TNOXColumn* A = Builder.Column(u"A", dtInteger);
    TNOXColumn* B = Builder.Column(u"B", dtInteger);
    TNOXColumn* C = Builder.Column(u"C", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
    Builder.Column(u"D", dtInteger);
    TNOXColumn* E = Builder.Column(u"E", dtInteger);
    TNOXColumn* T = Builder.Column(u"T", dtChar, [](TNOXColumn& Column) { Column.SetLength(80); });
    AddPrimaryKey(Builder, u"o", {Id});
    Builder.Index(u"ByA", itPlain, {A});
    // The second list names the descending columns, so this index holds its keys in the opposite
    // order to ByA.
    Builder.Index(u"ByB", itPlain, {B}, {B});
    Builder.Index(u"ByC", itPlain, {C});
    // E comes first so that a condition on E alone can still use this index.
    Builder.Index(u"ByEA", itPlain, {E, A});
    Builder.Index(u"ByT", itText, {T});
  });
}

void SetOptional(TNOXValue& Value, const std::optional<int32_t>& Number) {
  if (Number)
    Value.SetAsInteger(*Number);
  else
    Value.SetNull(true);
}

// Only a null pointer becomes NULL; an empty text is stored as a string.
void SetOptional(TNOXValue& Value, const char16_t* Text) {
  if (Text != nullptr)
    Value.SetAsString(Text);
  else
    Value.SetNull(true);
}

}  // namespace

void TOptimizerTableTest::SetUp() {
  TLocalSessionTest::SetUp();
  TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"od");
  Entry->SetPath(u"od");
  AdminSession->EndCreateDatabase(Entry);
  FDatabase = static_cast<TNOXLocalDatabaseManager*>(AdminSession->OpenDatabase(u"od", ltShared));
  AddOptimizerTable(*FDatabase);
}

TNOXLocalDatabaseManager& TOptimizerTableTest::OptimizerDatabase(bool StandardNulls) {
  if (StandardNulls) return *FDatabase;
  // The second session is made on first use and then kept, so later calls return the same database
  // object.
  if (!FLooseDatabase) {
    // A session takes the NULL behaviour from the engine's settings when it is made.
    Engine.Settings().SetStandardNullBehavior(false);
    FLooseSession = OpenedSession(u"Loose");
    // Restored straight after the session is made, so that sessions made later get the standard
    // behaviour again.
    Engine.Settings().SetStandardNullBehavior(true);
    FLooseSession->Login(AdminName, Engine.Settings().AdministratorPassword());
    FLooseDatabase = static_cast<TNOXLocalDatabaseManager*>(FLooseSession->OpenDatabase(u"od", ltShared));
  }
  return *FLooseDatabase;
}

TNOXLocalCursor& TOptimizerTableTest::OpenOptimizerCursor(TNOXLocalDatabaseManager& Database) {
  return static_cast<TNOXLocalCursor&>(*Database.OpenTable(u"", u"o", false, false));
}

void TOptimizerTableTest::InsertOptimizerRow(TNOXLocalCursor& Cursor, const TOptimizerRow& Row) {
  TNOXCursorRow Values(&Cursor, false);
  Cursor.InitializeRow(Values);
  // Finds a value by column name rather than a fixed position; Name must be a column of the
  // cursor's table.
  auto At = [&](StringView Name) -> TNOXValue& {
    return Values.Values()[static_cast<TNOXColumn*>(Cursor.Columns().FindByName(Name, true))->Position()];
  };
  At(u"Id").SetAsInteger(Row.Id);
  SetOptional(At(u"A"), Row.A);
  SetOptional(At(u"B"), Row.B);
  SetOptional(At(u"C"), Row.C);
  SetOptional(At(u"D"), Row.D);
  SetOptional(At(u"E"), Row.E);
  SetOptional(At(u"T"), Row.T);
  Cursor.Insert(Values);
}

std::unique_ptr<TNOXExprFilter> TOptimizerTableTest::OptimizerFilter(TNOXLocalCursor& Cursor, StringView Expression,
                                                                     bool CostOptimization, bool Optimize) {
  auto Filter = std::make_unique<TNOXExprFilter>(&Cursor, Cursor.TableManager()->Context());
  TNOXFilterExpr& Expr = Filter->Expr();
  Expr.SetExpression(String(Expression));
  Expr.Compile();
  // Set before Optimize runs, because the choice of key search or key-by-key test depends on it.
  Expr.SetCostOptimization(CostOptimization);
  Expr.Normalize(false, false);
  Filter->Prepare(-1);
  if (Optimize) Filter->Optimize();
  return Filter;
}

std::vector<int32_t> TOptimizerTableTest::SelectedRows(TNOXLocalCursor& Cursor, TNOXExprFilter& Filter) {
  TNOXSparseBitmap& Bitmap = Filter.Bitmap();
  // Bits stand for row numbers, so the size comes from the last number in the rows file.
  Bitmap.SetBitCount(Cursor.TableManager()->GetRowsetManager()->LastNumber());
  Filter.Update(fuoNone, -1);
  std::vector<int32_t> Rows;
  // NextBitSet moves Row on to the next set bit and returns false after the last: bits 21 and 22
  // give {21, 22}.
  for (int32_t Row = 0; Bitmap.NextBitSet(Row);) Rows.push_back(Row);
  return Rows;
}

// Name is the bare index name, such as "ByA" and not "o.ByA"; the result is -1 if none matches.
int32_t TOptimizerTableTest::OptimizerIndexNumber(TNOXLocalCursor& Cursor, StringView Name) {
  TNOXIndexes& Indexes = Cursor.TableManager()->GetIndexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (Indexes.GetIndex(I)->GetName() == Name) return I;
  return -1;
}

}  // namespace nox::test
