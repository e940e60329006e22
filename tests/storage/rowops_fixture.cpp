/*
 * Builds catalog tables and drives their table managers for the row tests. A test adds a table,
 * opens its manager, then inserts, reads, changes and deletes rows through that manager. A
 * TTestRow carries the column values together with the row's number, version and update counter.
 * Insert and Read fill these in, and Update and Delete hand them back to the manager. A referenced
 * table has to exist before the table whose foreign key points at it, because AddForeignKey needs
 * the target's key constraint.
 */
#include "rowops_fixture.h"

#include "noxexpr.h"

namespace nox::test {

void TRowEvaluator::AttachTokenValue(TNOXExprToken& Token) {
  TStorageEvaluator::AttachTokenValue(Token);
  if (Token.TokenType() != ttCOLUMNREF) return;
  TNOXRowValues* Row = Context() != nullptr ? Context()->FCurrentRowValues : nullptr;
  // With 3 values, positions 0 to 2 are read. Position -1 or 3, a missing context or a context
  // without a current row gives NULL instead of an access outside the row.
  if (Row != nullptr && Token.Position() >= 0 && Token.Position() < Row->Count())
    Token.Value()->Assign(Row->RowValue(Token.Position()));
  else
    Token.Value()->SetRawNull(true);
}

// The buffer is declared before the values, so it exists when they are bound to it and outlives
// them on destruction. Clear comes after SetRow because it works on the bound row.
TTestRow::TTestRow(TNOXTableManager& Manager) : FBuffer(Manager.CreateNewRow()) {
  FValues = std::make_unique<TNOXRowsetRowValues>(Manager.GetRowsetManager(), &Manager.GetColumns(), true);
  FValues->SetRow(FBuffer.get());
  FValues->Clear();
}

TNOXBaseTable& RowOperationsTest::AddTable(StringView Name, const std::function<void(TTableBuilder&)>& Build) {
  TTableBuilder Builder(Database.Schema().Tables(), Name);
  TNOXBaseTable& Table = Builder.Table();
  Table.SetInternalName(Name);
  Table.SetLockSlot(Database.Catalog().GetNewVirtualTableLockSlot());
  Build(Builder);
  // The row size is read only after SetupColumns, and both follow Build, so that the columns Build
  // added are counted.
  Table.Columns().SetupColumns();
  Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
  for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Table.Indexes().GetIndex(i)->Validate();
  Table.LinkSourceConstraints();
  Table.SetCheckSum();
  return Table;
}

TNOXConstraint* RowOperationsTest::AddKey(TTableBuilder& Builder, StringView Name, int32_t Type,
                                          std::initializer_list<TNOXColumn*> Columns) {
  TNOXConstraint* Key = Builder.Constraint(Name, Type, Columns);
  // The index takes its kind from the constraint. A type that is neither primary key nor unique
  // gets a foreign key index.
  TNOXIndex* Index = Builder.Index(Name, Type == ctPrimaryKey ? itPrimaryKey : Type == ctUnique ? itUnique : itForeignKey,
                                   Columns);
  Index->SetOwnerConstraint(Key);
  Key->SetEnforcingIndex(Index);
  return Key;
}

TNOXConstraint* RowOperationsTest::AddForeignKey(TTableBuilder& Builder, StringView Name,
                                                 std::initializer_list<TNOXColumn*> Columns, TNOXBaseTable& Target,
                                                 TNOXConstraint& TargetKey,
                                                 std::initializer_list<TNOXColumn*> TargetColumns) {
  TNOXConstraint* Key = Builder.ForeignKey(Name, Columns, Target, &TargetKey, TargetColumns);
  TNOXIndex* Index = Builder.Index(Name, itForeignKey, Columns);
  Index->SetOwnerConstraint(Key);
  Key->SetEnforcingIndex(Index);
  // The target key keeps its own list of referring foreign keys, so the new key is entered there
  // as well, with the table it belongs to.
  TNOXSourceConstraints& Sources = *TargetKey.SourceConstraints();
  auto* Source = static_cast<TNOXSourceConstraint*>(Sources.GetNewObject());
  Sources.Add(Source);
  Source->SetSourceTable(&Builder.Table());
  Source->SetSourceTableConstraint(Key);
  return Key;
}

TNOXTableManager& RowOperationsTest::Open(TNOXBaseTable& Table, TNOXLockType LockType) {
  return static_cast<TNOXTableManager&>(*Database.TableManagers().Open(&Table, LockType));
}

void RowOperationsTest::CloseAll() {
  // Closing first leaves the managers unused, which is what lets the second call free them.
  Database.TableManagers().CloseAll();
  Database.TableManagers().RemoveAllUnused();
}

std::unique_ptr<TTestRow> RowOperationsTest::Insert(TNOXTableManager& Manager,
                                                     const std::function<void(TTestRow&)>& Fill) {
  auto Row = std::make_unique<TTestRow>(Manager);
  Fill(*Row);
  Manager.Insert(Row->Values(), Row->Number, Row->Version, Row->UpdateCounter, false);
  return Row;
}

std::unique_ptr<TTestRow> RowOperationsTest::Read(TNOXTableManager& Manager, int32_t RowNumber) {
  auto Row = std::make_unique<TTestRow>(Manager);
  if (!Manager.ReadRow(RowNumber, Row->Buffer())) return nullptr;
  // ReadRow filled the buffer underneath the values, so they are reset before a test reads them.
  Row->Values().Reset();
  Row->Number = RowNumber;
  Row->Version = Row->Buffer().Version();
  Row->UpdateCounter = Row->Buffer().UpdateCounter();
  return Row;
}

void RowOperationsTest::Update(TNOXTableManager& Manager, TTestRow& Row, const std::function<void(TTestRow&)>& Change) {
  Change(Row);
  Manager.Update(&Row, Row.Values(), Row.Number, Row.Version, Row.UpdateCounter, true);
}

void RowOperationsTest::Delete(TNOXTableManager& Manager, TTestRow& Row) {
  Manager.Delete(&Row, Row.Values(), Row.Number, Row.Version, Row.UpdateCounter);
}

std::vector<int32_t> RowOperationsTest::IndexRows(TNOXTableManager& Manager, int32_t IndexNumber) {
  std::vector<int32_t> Rows;
  TNOXIndexNavigator& Navigator = Manager.GetIndexNavigator(IndexNumber);
  bool Changes = false;
  if (!Navigator.First(Changes)) return Rows;
  // First already stands on the first entry, so its number is taken before the first Next. An
  // empty index has returned an empty list above.
  do {
    Rows.push_back(Navigator.GetRowNumber());
  } while (Navigator.Next(Changes));
  return Rows;
}

TBytes RowOperationsTest::FileOnDisk(TNOXTableFileManager& File) {
  return FileBytes(Database.GetFileManagerForSchema(u""), File.FullFileName());
}

}  // namespace nox::test
