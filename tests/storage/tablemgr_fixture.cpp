/*
 * Builds a small catalog table and drives its manager below the level of row operations. OpenTable
 * locks and opens a manager that the fixture owns; PlaceRow hands values straight to the rowset
 * navigator, so no index entry is made, and StoreRow wraps it in the transaction lock and the file
 * write. StoredId and TableFileBytes then read back what the cache and the files hold.
 */
#include "tablemgr_fixture.h"

namespace nox::test {

TNOXBaseTable& AddItemsTable(TStorageDatabase& Database, StringView Name) {
  TTableBuilder Builder(Database.Schema().Tables(), Name);
  TNOXBaseTable& Table = Builder.Table();
  Table.SetInternalName(Name);
  TNOXColumn* Id = Builder.Column(u"Id", dtInteger);
  TNOXColumn* ItemName = Builder.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
  Builder.Column(u"Amount", dtInteger);
  TNOXConstraint* Key = Builder.Constraint(u"ItemsKey", ctPrimaryKey, {Id});
  TNOXIndex* KeyIndex = Builder.Index(u"ItemsKey", itPrimaryKey, {Id});
  // Key and index refer to each other, so both must exist before they are linked.
  KeyIndex->SetOwnerConstraint(Key);
  Key->SetEnforcingIndex(KeyIndex);
  Builder.Index(u"ByName", itPlain, {ItemName});
  // The row size below is read from the columns, so they are laid out first; the checksum comes
  // last, once the definition is complete.
  Table.Columns().SetupColumns();
  Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
  for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Table.Indexes().GetIndex(i)->Validate();
  Table.SetCheckSum();
  return Table;
}

TableManagerTest::TableManagerTest() : Items(AddItemsTable(Database)) {}

TNOXTableManager& TableManagerTest::OpenTable(TNOXBaseTable& Table) {
  Managers.push_back(std::make_unique<TNOXTableManager>(&Database, &Table));
  TNOXTableManager& Manager = *Managers.back();
  Manager.LockObject(ltShared);
  try {
    Manager.Open(true);
  } catch (...) {
    // Unlock before pop_back, which destroys the manager that the reference points to.
    Manager.UnlockObject(ltShared);
    Managers.pop_back();
    throw;
  }
  return Manager;
}

void TableManagerTest::CloseItems(TNOXTableManager& Manager) {
  Manager.SetKeepOpen(false);
  Manager.Close(false, true, true);
}

int32_t TableManagerTest::PlaceRow(TNOXTableManager& Manager, int32_t Id, StringView Name,
                                   std::optional<int32_t> Amount) {
  TNOXRowsetManager& Rows = *Manager.GetRowsetManager();
  TNOXRowsetRow Buffer(&Rows);
  // The values are laid out by the columns of Items, so Manager must be a manager of that table.
  TNOXRowsetRowValues Values(&Rows, &Items.Columns(), false);
  Values.SetRow(&Buffer);
  Values.Clear();
  // Value 0 holds the row ID, so the table's own columns start at 1.
  Values[0].SetAsInteger(Rows.GetLastRowID());
  Values[1].SetAsInteger(Id);
  Values[2].SetAsString(Name);
  if (Amount) Values[3].SetAsInteger(*Amount);
  int32_t Number = 0, Counter = 0;
  Manager.RowsetNavigator().Insert(Rows.GetLastVersion(), Values, Number, Counter);
  return Number;
}

int32_t TableManagerTest::StoreRow(TNOXTableManager& Manager, int32_t Id, StringView Name,
                                   std::optional<int32_t> Amount) {
  // Held until return, so the lock covers both the insert and the write.
  TNOXObjectLockScope Transaction(Manager, ltTransaction);
  Manager.StartWritingFiles();
  const int32_t Number = PlaceRow(Manager, Id, Name, Amount);
  Manager.Write(Session.FlushWrites());
  return Number;
}

int32_t TableManagerTest::StoredId(TNOXTableManager& Manager, int32_t RowNumber) {
  bool Changes = false;
  TNOXRowsetNavigator& Navigator = Manager.RowsetNavigator();
  // A missing row and a deleted one both give -1.
  if (!Navigator.GotoNumber(RowNumber, dirNone, Changes)) return -1;
  if (Navigator.Row().Status() == rsDeleted) return -1;
  return Navigator.RowValues()[1].AsInteger();
}

TBytes TableManagerTest::TableFileBytes(const String& Extension) {
  return FileBytes(Database.Files(), Database.GetDatabaseFullPath() + Items.InternalName() + Extension);
}

}  // namespace nox::test
