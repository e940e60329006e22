// The table manager's file set and lifecycle, writes, transactions and row locks.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tablemgr_fixture.h"

namespace nox::test {
namespace {

bool FileOnDisk(TStorageDatabase& Database, TNOXBaseTable& Table, const String& Extension) {
  return Database.Files().FileExists(Database.GetDatabaseFullPath() + Table.InternalName() + Extension);
}

// Which files a table gets by its BLOB columns and publishing, and that Exists asks for those only.
TEST_F(TableManagerTest, FileSetFollowsBlobColumnsAndPublishing) {
  const TNOXEngineManagerSettings& S = Session.Settings();
  struct TCase {
    const char16_t* Name;
    bool Blob;
    bool Published;
  };
  for (const TCase& C : {TCase{u"Plain", false, false}, TCase{u"WithBlob", true, false},
                         TCase{u"Published", false, true}}) {
    SCOPED_TRACE(ToUtf8(String(C.Name)));
    TNOXBaseTable& Table = AddItemsTable(Database, C.Name);
    if (C.Blob) {
      TTableBuilder(Table).Column(u"Memo", dtBlob);
      Table.Columns().SetupColumns();
      Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
      Table.SetCheckSum();
    }
    if (C.Published) Table.SetIsPublished(true);
    TNOXTableManager& Manager = OpenTable(Table);
    EXPECT_TRUE(FileOnDisk(Database, Table, S.RowExtension()));
    EXPECT_TRUE(FileOnDisk(Database, Table, S.IndexExtension()));
    EXPECT_EQ(FileOnDisk(Database, Table, S.BlobExtension()), C.Blob);
    EXPECT_EQ(FileOnDisk(Database, Table, S.PublishExtension()), C.Published);
    EXPECT_TRUE(Manager.Exists());
    EXPECT_EQ(Manager.GetFilesSize(true) > Manager.GetFilesSize(false), C.Published);
    CloseItems(Manager);
  }
}

// A second session opening a table whose files another created finds them and only opens them.
TEST_F(TableManagerTest, SecondOpenerUsesTheFilesTheFirstCreated) {
  TNOXTableManager& First = OpenItems();
  const int32_t Row = StoreRow(First, 7, u"seven", 70);
  TNOXTableManager Second(&Database, &Items);
  Second.Open(false);
  EXPECT_EQ(Second.GetRowCount(), 1);
  EXPECT_EQ(StoredId(Second, Row), 7);
  Second.ForceClose();
  CloseItems(First);
}

// An index file missing beside a rows file that holds rows marks every index for rebuilding; outside
// a repair every open refuses instead of running with empty indexes, and a repair creates it.
TEST_F(TableManagerTest, MissingIndexFileMarksIndexesForRebuild) {
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  CloseItems(Manager);
  Database.Files().DeleteFile(Database.GetDatabaseFullPath() + Items.InternalName() + Session.Settings().IndexExtension());

  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { OpenItems(); }, &Message), 100);
  EXPECT_NE(Message.find(u"The index file is missing"), String::npos) << ToUtf8(Message);
  for (int32_t i = 0; i < Items.Indexes().Count(); ++i) EXPECT_TRUE(Items.Indexes().GetIndex(i)->RequiresRebuild());
  EXPECT_EQ(ErrorCodeOf([&] { OpenItems(); }), 100) << "still refused: the file was not made empty";

  Items.StartRepair();
  TNOXTableManager& Repairing = OpenItems();
  EXPECT_EQ(Repairing.GetRowCount(), 1);
  EXPECT_TRUE(FileOnDisk(Database, Items, Session.Settings().IndexExtension()));
  CloseItems(Repairing);
  Items.EndRepair();
}

// Inside a transaction writes stay in the cache: the files are unchanged on disk until commit, the
// update counter moves at once, and a rollback leaves the table as it was.
TEST_F(TableManagerTest, TransactionKeepsFilesUntilCommit) {
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  const TBytes Before = TableFileBytes(Session.Settings().RowExtension());

  Items.StartTransaction();
  Manager.StartTransaction(true);
  const int32_t Counter = Manager.GetUpdateCounter();
  const int32_t Row = StoreRow(Manager, 2, u"two", 20);
  EXPECT_NE(Manager.GetUpdateCounter(), Counter);
  EXPECT_EQ(TableFileBytes(Session.Settings().RowExtension()), Before);
  Manager.Rollback();
  Items.EndTransaction();
  EXPECT_EQ(Manager.GetRowCount(), 1);
  EXPECT_EQ(TableFileBytes(Session.Settings().RowExtension()), Before);

  Items.StartTransaction();
  Manager.StartTransaction(true);
  StoreRow(Manager, 3, u"three", 30);
  EXPECT_EQ(TableFileBytes(Session.Settings().RowExtension()), Before);
  Manager.Commit(true);
  Items.EndTransaction();
  EXPECT_NE(TableFileBytes(Session.Settings().RowExtension()), Before);

  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  EXPECT_EQ(Reader.GetRowCount(), 2);
  EXPECT_EQ(StoredId(Reader, Row), 3) << "the rolled-back row's slot holds the committed row";
  Reader.ForceClose();
  CloseItems(Manager);
}

// A transaction's commit writes the update counter its changes moved to: what this session
// remembered of the table inside the transaction still holds after it. A rollback moves the
// table's rollback count, and so does a close that throws waiting changes away; the counts of a
// table opened again (its file managers made afresh) start past every count shown before, so a
// count remembered before the close never comes back.
TEST_F(TableManagerTest, CommitKeepsTheMovedCounterAndRollbackCountsNeverGoBack) {
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  Items.StartTransaction();
  Manager.StartTransaction(true);
  StoreRow(Manager, 2, u"two", 20);
  const int32_t Moved = Manager.GetUpdateCounter();
  Manager.Commit(true);
  Items.EndTransaction();
  EXPECT_EQ(Manager.GetUpdateCounter(), Moved);
  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  EXPECT_EQ(Reader.GetUpdateCounter(), Moved) << "the disk holds the counter the session saw";
  Reader.ForceClose();

  const uint64_t Before = Manager.GetRollbackCount();
  Items.StartTransaction();
  Manager.StartTransaction(true);
  StoreRow(Manager, 3, u"three", 30);
  Manager.Rollback();
  Items.EndTransaction();
  EXPECT_EQ(Manager.GetUpdateCounter(), Moved) << "the rollback took the counter back";
  EXPECT_GT(Manager.GetRollbackCount(), Before);
  const uint64_t RowsCount = Manager.GetRowsetManager()->RollbackCount();
  const uint64_t IndexCount = Manager.GetIndexManager()->RollbackCount();
  CloseItems(Manager);
  TNOXTableManager& Again = OpenItems();
  EXPECT_GE(Again.GetRowsetManager()->RollbackCount(), RowsCount);
  EXPECT_GE(Again.GetIndexManager()->RollbackCount(), IndexCount);

  // A row placed in the cache and never written goes with the close.
  const uint64_t OpenRows = Again.GetRowsetManager()->RollbackCount();
  PlaceRow(Again, 4, u"four", 40);
  CloseItems(Again);
  TNOXTableManager& Third = OpenItems();
  EXPECT_GT(Third.GetRowsetManager()->RollbackCount(), OpenRows);
  EXPECT_EQ(Third.GetRowCount(), 2);
  CloseItems(Third);
}

// A table held exclusively keeps a row change in the cache until the next row operation or its
// close; each change moves its update counter all the same, and the close writes the counter the
// session saw last.
TEST_F(TableManagerTest, ATableHeldExclusivelyMovesItsCounterWithEachChange) {
  Managers.push_back(std::make_unique<TNOXTableManager>(&Database, &Items));
  TNOXTableManager& Manager = *Managers.back();
  Manager.LockObject(ltExclusive);
  Manager.Open(true);
  int32_t Counter = Manager.GetUpdateCounter();
  for (int32_t Id = 1; Id <= 2; ++Id) {
    {
      TNOXObjectLockScope Transaction(Manager, ltTransaction);
      Manager.StartWritingFiles();
      const TBytes Before = TableFileBytes(Session.Settings().RowExtension());
      PlaceRow(Manager, Id, u"row", Id);
      Manager.WriteRowChange();
      EXPECT_EQ(TableFileBytes(Session.Settings().RowExtension()), Before) << "row " << Id << " waits in the cache";
    }
    EXPECT_NE(Manager.GetUpdateCounter(), Counter) << "row " << Id;
    Counter = Manager.GetUpdateCounter();
  }
  CloseItems(Manager);
  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  EXPECT_EQ(Reader.GetRowCount(), 2);
  EXPECT_EQ(Reader.GetUpdateCounter(), Counter);
  Reader.ForceClose();
}

// A row operation that fails on a table held exclusively undoes only its own changes: the rows
// stored before it, left in the cache, reach the disk with the close. A duplicate key is refused
// before the cache changes; a delete that meets a damaged index (the key it removes is not there)
// fails after the rows file and another index changed, and its changes are thrown away.
TEST_F(TableManagerTest, AFailedRowOperationOnATableHeldExclusivelyKeepsTheEarlierChanges) {
  Managers.push_back(std::make_unique<TNOXTableManager>(&Database, &Items));
  TNOXTableManager& Manager = *Managers.back();
  Manager.LockObject(ltExclusive);
  Manager.Open(true);
  TNOXRowsetManager& Rows = *Manager.GetRowsetManager();
  TNOXRowsetRow Buffer(&Rows);
  TNOXRowsetRowValues Values(&Rows, &Items.Columns(), false);
  Values.SetRow(&Buffer);
  int32_t Number = 0, Version = 0, Counter = 0;
  const auto Insert = [&](int32_t Id) {
    Values.Clear();
    Values[1].SetAsInteger(Id);
    Values[2].SetAsString(u"row");
    Manager.InsertRow(Values, Number, Version, Counter, false);
  };
  Insert(1);
  Insert(2);
  EXPECT_NE(ErrorCodeOf([&] { Insert(1); }), 0) << "a duplicate key";
  Insert(3);
  const int32_t Third = Number;
  bool Changes = false;
  ASSERT_TRUE(Manager.RowsetNavigator().GotoNumber(Third, dirNone, Changes));
  Values.Assign(Manager.RowsetNavigator().RowValues());
  Values[2].SetAsString(u"not in ByName");
  String Message;
  EXPECT_NE(ErrorCodeOf([&] { Manager.DeleteRow(Values, Third, 0, Counter); }, &Message), 0);
  EXPECT_NE(Message.find(u"missing a required key"), String::npos) << ToUtf8(Message);
  Insert(4);
  CloseItems(Manager);

  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  std::vector<int32_t> Ids;
  for (int32_t Row = 1; Row <= Reader.GetPhysicalRowCount(); ++Row)
    if (const int32_t Id = StoredId(Reader, Row); Id != -1) Ids.push_back(Id);
  EXPECT_EQ(Ids, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Reader.GetRowCount(), 4);
  Reader.ForceClose();
}

// Commit and rollback do nothing on a table outside a transaction or a manager that is not open.
TEST_F(TableManagerTest, CommitOutsideATransactionDoesNothing) {
  TNOXTableManager Closed(&Database, &Items);
  Items.StartTransaction();
  EXPECT_NO_THROW(Closed.Commit(true));
  EXPECT_NO_THROW(Closed.Rollback());
  Items.EndTransaction();
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  Manager.Rollback();
  EXPECT_EQ(Manager.GetRowCount(), 1) << "outside a transaction the row was written at once";
  CloseItems(Manager);
}

// A row operation that failed after changing the cache leaves nothing for a later write to store;
// inside a transaction the commit then refuses and rolls the table back.
TEST_F(TableManagerTest, FailedRowOperationIsNeverStored) {
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  PlaceRow(Manager, 99, u"lost", 0);
  Manager.DiscardRowOperation();  // the operation failed before its write
  StoreRow(Manager, 2, u"two", 20);
  EXPECT_EQ(Manager.GetRowCount(), 2);
  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  EXPECT_EQ(Reader.GetRowCount(), 2);
  for (int32_t Row = 1; Row <= Reader.GetPhysicalRowCount(); ++Row) EXPECT_NE(StoredId(Reader, Row), 99);
  Reader.ForceClose();

  Items.StartTransaction();
  Manager.StartTransaction(true);
  StoreRow(Manager, 3, u"three", 30);
  Manager.DiscardRowOperation();
  EXPECT_EQ(ErrorCodeOf([&] { Manager.Commit(true); }), 100);
  Items.EndTransaction();
  EXPECT_EQ(Manager.GetRowCount(), 2);
  CloseItems(Manager);
}

// A row held by another session: RowLockRetries attempts RowLockWait ms apart, then 1005 with its
// text; no retries try once without sleeping.
TEST_F(TableManagerTest, RowLockRetriesThenRefuses) {
  TNOXTableManager& Manager = OpenItems();
  const int32_t Row = StoreRow(Manager, 1, u"one", 10);
  TNOXTableManager Other(&Database, &Items);
  Other.Open(false);
  int Holder = 0, Cursor = 0;
  ASSERT_TRUE(Other.LockRowNumber(&Holder, Row, false));

  Session.SetRowLockRetries(15);
  Session.SetRowLockWait(2);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Manager.LockRowNumber(&Cursor, Row, false));
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(30)) << "15 waits of 2 ms";
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Manager.LockAndRefresh(&Cursor, Row, 0, 0, false, false, false); }, &Message), 1005);
  EXPECT_EQ(Message, u"Cannot lock the row in the table Items");

  Session.SetRowLockRetries(0);
  Session.SetRowLockWait(600000);  // a sleep would outlast the test's time limit
  EXPECT_FALSE(Manager.LockRowNumber(&Cursor, Row, false));

  EXPECT_TRUE(Other.UnlockRowNumber(Row));
  EXPECT_TRUE(Manager.LockRowNumber(&Cursor, Row, false));
  EXPECT_TRUE(Manager.IsRowLocked(Row, false));
  Manager.UnlockAll(&Cursor);
  EXPECT_FALSE(Manager.IsRowLocked(Row, false));
  Other.ForceClose();
  CloseItems(Manager);
}

// Locks and refreshes: the same owner gets False without a look at the row, another owner 1005; a
// deleted or replaced row 1007 and a changed one 1008, each releasing the lock just taken.
TEST_F(TableManagerTest, LockAndRefreshChecksTheRow) {
  TNOXTableManager& Manager = OpenItems();
  const int32_t Row = StoreRow(Manager, 1, u"one", 10);
  bool Changes = false;
  ASSERT_TRUE(Manager.RowsetNavigator().GotoNumber(Row, dirNone, Changes));
  const int32_t Version = Manager.RowsetNavigator().Row().Version();
  const int32_t Counter = Manager.RowsetNavigator().Row().UpdateCounter();
  int First = 0, Second = 0;

  EXPECT_TRUE(Manager.LockAndRefresh(&First, Row, Version, Counter, false, false, false));
  EXPECT_FALSE(Manager.LockAndRefresh(&First, Row, Version + 1, Counter, false, false, false));
  EXPECT_EQ(ErrorCodeOf([&] { Manager.LockAndRefresh(&Second, Row, Version, Counter, false, false, false); }), 1005);
  Manager.Unlock(Row);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.Unlock(Row); }), 1006);

  struct TCase {
    int32_t Version;
    int32_t Counter;
    bool Force;
    int32_t Code;
  };
  for (const TCase& C : {TCase{Version + 1, Counter, false, 1007}, TCase{Version, Counter + 1, true, 1008},
                         TCase{Version, Counter + 1, false, 0}}) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(ErrorCodeOf([&] { Manager.LockAndRefresh(&First, Row, C.Version, C.Counter, false, C.Force, false); }),
              C.Code);
    EXPECT_EQ(Manager.IsRowLocked(Row, false), C.Code == 0);
    Manager.UnlockAll(nullptr);
  }
  EXPECT_EQ(ErrorCodeOf([&] { Manager.LockAndRefresh(&First, Row, Version, Counter, false, false, false); }), 0);
  EXPECT_EQ(ErrorCodeOf([&] { Manager.CheckLockVisibility(Row, Row + 1); }), 1010);
  EXPECT_FALSE(Manager.IsRowLocked(Row, false));
  CloseItems(Manager);
}

// Inside a transaction a lock kept for it outlives its owner's release and UnlockAll(owner); the
// commit releases it. A table held exclusively needs and records no row locks.
TEST_F(TableManagerTest, TransactionRowLocksLastUntilCommit) {
  TNOXTableManager& Manager = OpenItems();
  const int32_t Row = StoreRow(Manager, 1, u"one", 10);
  TNOXTableManager Other(&Database, &Items);
  Other.Open(false);
  Session.SetRowLockRetries(0);
  int Cursor = 0, Holder = 0;

  Items.StartTransaction();
  Manager.StartTransaction(true);
  ASSERT_TRUE(Manager.LockRowNumber(&Cursor, Row, true));
  EXPECT_TRUE(Manager.UnlockRowNumber(Row));
  Manager.UnlockAll(&Cursor);
  EXPECT_FALSE(Manager.IsRowLocked(Row, false));
  EXPECT_TRUE(Manager.IsRowLocked(Row, true));
  EXPECT_FALSE(Other.LockRowNumber(&Holder, Row, false)) << "still locked for the transaction";
  ASSERT_TRUE(Manager.LockRowNumber(&Holder, Row, false)) << "taken back from the transaction's locks";
  EXPECT_TRUE(Manager.IsRowLocked(Row, false));
  EXPECT_TRUE(Manager.UnlockRowNumber(Row)) << "kept for the transaction by the first lock";
  Manager.Commit(true);
  Items.EndTransaction();
  EXPECT_FALSE(Manager.IsRowLocked(Row, true));
  EXPECT_TRUE(Other.LockRowNumber(&Holder, Row, false));

  Items.Lock(ltExclusive);  // recorded only: the table counts as held exclusively
  EXPECT_TRUE(Manager.LockRowNumber(&Cursor, Row, false)) << "no row lock under an exclusive table lock";
  EXPECT_FALSE(Manager.IsRowLocked(Row, false));
  EXPECT_TRUE(Manager.UnlockRowNumber(Row));
  Items.Unlock(ltExclusive);
  Other.UnlockAll(nullptr);
  Other.ForceClose();
  CloseItems(Manager);
}

// A batch keeps its rows in the cache until flushed or ended; an abort drops what was not flushed.
TEST_F(TableManagerTest, BatchUpdateWritesAtFlushAndEnd) {
  TNOXTableManager& Manager = OpenItems();
  const String Rows = Session.Settings().RowExtension();
  const TBytes Empty = TableFileBytes(Rows);
  Manager.BeginBatchUpdate();
  EXPECT_TRUE(Items.InObjectState(osInBatchUpdate));
  StoreRow(Manager, 1, u"one", 10);
  EXPECT_EQ(TableFileBytes(Rows), Empty);
  Manager.FlushBatchUpdate();
  const TBytes Flushed = TableFileBytes(Rows);
  EXPECT_NE(Flushed, Empty);
  StoreRow(Manager, 2, u"two", 20);
  Manager.AbortBatchUpdate();
  EXPECT_FALSE(Items.InObjectState(osInBatchUpdate));
  EXPECT_FALSE(Items.InObjectState(osInTransaction));
  EXPECT_EQ(Manager.GetRowCount(), 1);
  EXPECT_EQ(TableFileBytes(Rows), Flushed);

  Manager.BeginBatchUpdate();
  StoreRow(Manager, 3, u"three", 30);
  Manager.EndBatchUpdate();
  EXPECT_FALSE(Items.InObjectState(osInBatchUpdate));
  TNOXTableManager Reader(&Database, &Items);
  Reader.Open(false);
  EXPECT_EQ(Reader.GetRowCount(), 2);
  Reader.ForceClose();
  CloseItems(Manager);
}

// Backup and restore of the file set: the restore brings the rows back and deletes a BLOB or
// published-updates file the table no longer has; rename and drop touch only the table's files.
TEST_F(TableManagerTest, BackupRestoreRenameAndDrop) {
  const TNOXEngineManagerSettings& S = Session.Settings();
  const String Folder = Database.GetDatabaseFullPath();
  TNOXTableManager& Manager = OpenItems();
  StoreRow(Manager, 1, u"one", 10);
  TNOXMemoryStream Backup;
  int64_t Current = 0;
  ASSERT_TRUE(Manager.Backup(Backup, Manager.GetFilesSize(true), Current, 0, true));
  StoreRow(Manager, 2, u"two", 20);
  for (const String& Extension : {S.BlobExtension(), S.PublishExtension()})
    Database.Files().CreateFile(Folder + Items.InternalName() + Extension, false, false, false).reset();

  Backup.SetPosition(0);
  Current = 0;
  ASSERT_TRUE(Manager.Restore(Backup, Backup.Size(), Current, 0));
  Manager.ReloadFiles();
  EXPECT_EQ(Manager.GetRowCount(), 1);
  EXPECT_FALSE(FileOnDisk(Database, Items, S.BlobExtension()));
  EXPECT_FALSE(FileOnDisk(Database, Items, S.PublishExtension()));
  CloseItems(Manager);

  Manager.Rename(u"Renamed", true, true, true, true);
  for (const String& Extension : {S.RowExtension(), S.IndexExtension()}) {
    EXPECT_FALSE(FileOnDisk(Database, Items, Extension));
    EXPECT_TRUE(Database.Files().FileExists(Folder + u"Renamed" + Extension));
  }
  EXPECT_FALSE(Database.Files().FileExists(Folder + u"Renamed" + S.BlobExtension()));
  Items.SetInternalName(u"Renamed");
  Manager.Drop();
  EXPECT_FALSE(FileOnDisk(Database, Items, S.RowExtension()));
  EXPECT_FALSE(FileOnDisk(Database, Items, S.IndexExtension()));
  EXPECT_NO_THROW(Manager.Drop()) << "nothing left to delete";
}

// The registry's managers: a result set's table gets the registered result-table manager.
TEST_F(TableManagerTest, ResultSetTablesUseTheRegisteredFactory) {
  int32_t Made = 0;
  SetResultTableManagerFactory([&](TNOXStorageDatabaseManager* Owner, TNOXBaseTable* Table) {
    ++Made;
    return std::make_unique<TNOXTableManager>(Owner, Table);
  });
  EXPECT_NE(CreateTableManager(&Database, &Items), nullptr);
  EXPECT_EQ(Made, 0);
  Items.SetResultSet(true);
  EXPECT_NE(CreateTableManager(&Database, &Items), nullptr);
  EXPECT_EQ(Made, 1);
  SetResultTableManagerFactory(nullptr);
  EXPECT_NE(CreateTableManager(&Database, &Items), nullptr);
  Items.SetResultSet(false);
}

}  // namespace
}  // namespace nox::test
