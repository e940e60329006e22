// The manager of one base table of an open database: its four table files (rows, index, BLOB and
// published updates), the navigators over them, the key values that keep the indexes, the row-lock
// sets and the work objects of publishing. Every read and write of a base table goes through it.
//
// The file set: the rows and index files always belong to the table, the BLOB file only when the
// table has BLOB columns, the published-updates file only while the table is published. Every step
// over the set visits rows, index, BLOB, published updates in that order and skips the last two
// under those conditions.
//
// Units: structure, lifecycle and file-set operations in noxtablemgr.cpp; writes, transactions,
// batch updates and row locks in noxtablemgr_trans.cpp; row operations and BLOB streams in
// noxtablemgr_rows.cpp; constraint checks and Empty in noxtablemgr_constraints.cpp; index creation,
// alteration and building in noxtablemgr_index.cpp; publishing, the log entries of row changes and
// update files in noxtablemgr_publish.cpp; table alteration and the row copy of alter and optimize
// in noxtablemgr_alter.cpp; verify, repair and optimize in noxtablemgr_verify.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "noxblobfile.h"
#include "noxindexbuild.h"
#include "noxindexfile.h"
#include "noxindexkey.h"
#include "noxindexnav.h"
#include "noxindexsort.h"
#include "noxpublishfile.h"
#include "noxrowlock.h"
#include "noxrowsetfile.h"
#include "noxschemamgr.h"
#include "noxstorageservices.h"
#include "noxtablefile.h"
#include "noxvirtualtable.h"

namespace nox {

class TNOXBaseTable;
class TNOXColumn;
class TNOXConstraint;
class TNOXIndex;
class TNOXIndexes;
class TNOXRollbackJournal;
class TNOXColumns;
class TNOXWordList;

// The bit of column position Position in a column mask: the positions from 63 on share the last
// bit, so a test of two masks may find a shared column where there is none, never miss one.
inline uint64_t ColumnMaskBit(int32_t Position) { return uint64_t(1) << (Position < 63 ? Position : 63); }

// Holds an object lock of a schema object manager for the length of a scope: taken at once,
// released at the end, also when an exception passes. A lock the caller already held stays held:
// the scope gives back only what it took (a transaction lock is counted, so its release is always
// the scope's own).
// Rows First..Last (First <= Last).
struct TNOXRowRun {
  int32_t First;
  int32_t Last;
};

// Something outside a table manager that keeps navigators or copies over the manager's file
// managers while it holds no use of the table (a prepared statement's kept result cursor): the
// manager calls FileManagersEnding before those file managers are freed or replaced, and the
// holder lets go of everything it built over them. The holder has left the manager's list then.
class TNOXFileManagerHolder {
public:
  virtual void FileManagersEnding() noexcept = 0;

protected:
  ~TNOXFileManagerHolder() = default;
};

class TNOXObjectLockScope {
public:
  TNOXObjectLockScope(TNOXSchemaObjectManager& Manager, TNOXLockType LockType);
  ~TNOXObjectLockScope();
  TNOXObjectLockScope(const TNOXObjectLockScope&) = delete;
  TNOXObjectLockScope& operator=(const TNOXObjectLockScope&) = delete;
  // Leaves the lock held past the scope; True when the scope had taken it (its holder now
  // releases it).
  bool Keep() { return std::exchange(FTaken, false); }

private:
  TNOXSchemaObjectManager& FManager;
  TNOXLockType FLockType;
  bool FTaken;
};

class TNOXTableManager : public TNOXVirtualTableManager, public TNOXTableFileOwner {
public:
  // Takes the table and the file manager of its schema; nothing is opened.
  TNOXTableManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXBaseTable* SchemaObjectToManage);
  // Drops the files of a table that lives only for its session, then closes.
  ~TNOXTableManager() override;

  // ---- structure (noxtablemgr.cpp) ----
  TNOXBaseTable& BaseTable() const { return *FTable; }
  // Whether the table is a query's unnamed result table: only the session that built it reaches it,
  // and only through this manager's files.
  bool PrivateResultTable() const;
  // True when every file the table needs (by its BLOB columns and publishing) exists.
  bool Exists();
  // BufferSize x LastNumber of the published-updates file; 0 for an unpublished table.
  int64_t PublishedUpdatesSize();
  // Bytes of the table's files, the published-updates file only when asked and published.
  int64_t GetFilesSize(bool IncludePublishedUpdates);
  TNOXIndexKeyValues& GetKeyValues(int32_t IndexNumber) { return *FKeyValues[size_t(IndexNumber)]; }
  TNOXIndexNavigator& GetIndexNavigator(int32_t IndexNumber) { return *FIndexNavigators[size_t(IndexNumber)]; }
  TNOXRowsetNavigator& RowsetNavigator() { return *FRowsetNavigator; }
  // The manager of another table of the database, created when missing.
  TNOXTableManager* GetTableManager(TNOXBaseTable* Table);
  bool ConstraintsDeletedRows() const { return FConstraintsDeletedRows; }
  void SetConstraintsDeletedRows(bool Value) { FConstraintsDeletedRows = Value; }
  bool IndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }
  // From now on the keys of inserted rows are gathered in memory instead of inserted, and go into
  // the indexes in key order at InsertFullDeferredKeys once they reach the memory bound and at
  // BuildDeferredIndexes. For a table filled by inserts alone until then (a query's private result
  // table in one build). False (nothing deferred) when some index's keys cannot be gathered (see
  // TNOXSortedIndexKeys).
  bool DeferIndexKeys();
  // Inserts the gathered keys of each index whose keys reach the memory bound, writing a batch's
  // changes as it goes; answers whether any did. The writer calls it between its inserts, outside
  // any row operation.
  bool InsertFullDeferredKeys() {
    if (!FDeferredKeysFull) return false;
    InsertFullDeferredRuns();
    return true;
  }
  // Ends DeferIndexKeys: inserts every gathered key. Does nothing when nothing is deferred.
  void BuildDeferredIndexes();
  // While DeferIndexKeys holds: the keys of index IndexNumber (none gathered yet) are no longer
  // gathered from new rows; the writer inserts each row's key itself (InsertLastRowKey), in key
  // order, so that they go in past the index's last key without a descent.
  void SupplyDeferredIndexKeys(int32_t IndexNumber) { FSuppliedKeysIndex = IndexNumber; }
  // Inserts Key's values, with the RowID of the row the last insert wrote, into index
  // SupplyDeferredIndexKeys named, for that row. Follows: the key sorts after the key inserted
  // before it (SameKey: their values are equal). Outside any row operation.
  void InsertLastRowKey(TNOXKeyValues& Key, bool Follows, bool SameKey);
  // Whether AppendRowImage may stand for InsertRow now: a query's private result table inside its
  // build's batch, whose only index's keys the writer supplies (SupplyDeferredIndexKeys), with no
  // column that takes a value or check of its own (identity, generated, default, required,
  // computed, BLOB), no constraint or trigger, not published and no free slot to reuse.
  bool AppendsRowImages() const;
  // Stores a new row as InsertRow would while AppendsRowImages holds: Values are its row buffer's
  // Bytes bytes from the row header's end on, laid out as this table stores them (the RowID's place
  // is filled here). Its key is then the writer's (InsertLastRowKey, MergeLastRowKey).
  void AppendRowImage(const uint8_t* Values, int32_t Bytes);
  // Leaves the key of the row the last insert wrote, in index SupplyDeferredIndexKeys named, to
  // BuildDeferredIndexes: the writer wrote it after the row before in key order (StartsRun: it
  // begins a new run of rows in key order). BuildDeferredIndexes then merges the runs and appends
  // every key past the one before it. RunKeys, when given, is the run's keys in the Drain that
  // visits this row's key: while the runs' records fit in KeptRunKeysMemoryBound the record is
  // kept for the merge; the keys of any other run are read back from its rows.
  void MergeLastRowKey(bool StartsRun, const TNOXSortedIndexKeys* RunKeys = nullptr);
  void SetIndexBuildDeletedRows(bool Value) { FIndexBuildDeletedRows = Value; }
  // Holder is told before the file managers are next freed or replaced (a close, forced or not, an
  // alteration, a drop, the manager's end), once; RemoveFileManagerHolder takes it off before that.
  void AddFileManagerHolder(TNOXFileManagerHolder& Holder) { FFileManagerHolders.push_back(&Holder); }
  void RemoveFileManagerHolder(TNOXFileManagerHolder& Holder) noexcept;

  // ---- getter slots ----
  TNOXRowsetManager* GetRowsetManager() override { return FRowsetManager.get(); }
  TNOXIndexManager* GetIndexManager() override { return FIndexManager.get(); }
  TNOXBlobManager* GetBlobManager() override { return FBlobManager.get(); }
  TNOXPublishedUpdatesManager* GetPublishedUpdatesManager() override { return FPublishedUpdatesManager.get(); }
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  // The 32-bit sum of the update counters of the rows, index and (with BLOB columns) BLOB files.
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TNOXColumns& GetColumns() override;
  TNOXIndexes& GetIndexes() override;

  // ---- change detection (noxtablemgr.cpp) ----
  // Reloads a system table when due; otherwise, when it newly takes ltRead, asks the rows, index
  // and BLOB files whether another process changed them. The ltRead lock stays for the caller.
  bool CheckForChanges(bool ManualRefresh) override;
  // The rows, index and BLOB files' change sequences are where their last header reads found
  // them (a system table, which reloads through its checks, never answers True).
  bool UnchangedSinceLastCheck() override;
  // The read lock (not BeginLocklessRead's mark) held with the same LockChanges as at the last
  // check, which ran under it; always for a private result table (no one else writes it: a check
  // finds nothing, and its read lock keeps no one out); never for a system table, which reloads
  // through its checks.
  bool CheckedUnderHeldReadLock() const override;
  // Whether CheckForChanges(false) would return False at once, taking no lock and reading nothing:
  // a table without a load method or information table, not read-locked, under another lock of
  // this session that covers reading (write, transaction, exclusive) or read-only.
  bool ChangeCheckReadsNothing() const;
  // Whether the rows, index and BLOB files' change sequences still hold what the last check under a
  // lock that held every writer out left: no writer has begun a write since, so the files hold the
  // one committed state that check saw (a system table never answers True).
  bool UnchangedSinceLockedCheck();
  // Marks the table read by a statement that takes no read lock because UnchangedSinceLockedCheck
  // answered True: the read state is set without the lock file's byte, so the statement's cursors
  // lock nothing, and change checks under the mark hold no writer out (a check that finds a moved
  // sequence reads the header as an unlocked one does). EndLocklessRead takes the mark back.
  void BeginLocklessRead();
  void EndLocklessRead() noexcept;
  // Sets the lockless mark on the files UnchangedSinceLockedCheck answers for, so that each of
  // their reads under it is checked against the writers (TNOXTableFileManager::SetReadingUnlocked).
  void MarkFilesReadUnlocked(bool Unlocked) noexcept;
  // Empties the caches of the table's files after a read under BeginLocklessRead's mark that met a
  // writer: their pages may be half written. A file no writer has begun since the last locked check
  // keeps its cache. The files have no pending writes then.
  void DropCachedPages();
  // Lets every file of the set, the published updates included, drop a stale cache.
  virtual void BeginBatchRead();

  // ---- file-set operations (noxtablemgr.cpp) ----
  void CreateFiles();
  void OpenFiles();
  void ReopenFiles();
  void InitializeFileHeaders();
  void CloseFiles();
  // Marks every header modified, so that the next flush writes the table's current checksum.
  void MarkFilesModified();
  // Every file drops its cache and rereads its header unchecked.
  void ReloadFiles();
  // Each file takes over the counters of the same file of Other.
  void AssignFileHeaders(TNOXTableManager& Other);
  void UpdateCheckSum(uint32_t NewCheckSum);
  virtual void Rename(const String& NewName, bool RenameRows, bool RenameIndexes, bool RenameBlobs, bool RenameUpdates);
  virtual void CreateBackupCopy(bool UseRename, bool BackupRows, bool BackupIndexes, bool BackupBlobs,
                                bool BackupUpdates);
  virtual void RestoreBackupCopy(bool UseRename, bool RestoreRows, bool RestoreIndexes, bool RestoreBlobs,
                                 bool RestoreUpdates);
  // Never raises; a file that cannot be deleted stays.
  virtual void DropBackupCopy();
  // Never raises; a file that cannot be deleted stays.
  virtual void Drop();
  // The table's files into a database backup; False when the progress asked to stop.
  bool Backup(TNOXStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression,
              bool BackupUpdates);
  // The table's files from a database backup; False when the progress asked to stop.
  bool Restore(TNOXStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize, int32_t BackupCompression);

  // ---- errors of every part of the manager ----
  // 100 "There is an error in the metadata for the %s %s (%s)".
  [[noreturn]] virtual void MetadataError(StringView Detail);
  // 100 with "A write operation did not complete and a repair is required".
  [[noreturn]] virtual void RepairRequiredError();
  // 1004 (or the column's own code and message) for a NULL in a NOT NULL column.
  [[noreturn]] virtual void ColumnNullError(TNOXColumn& Column);
  // 402 naming Table and "CHECK CONSTRAINT".
  [[noreturn]] virtual void ObjectNotOpenError(TNOXBaseTable& Table);
  // 1004 (or the constraint's own code and message) with Detail.
  [[noreturn]] virtual void ConstraintError(TNOXConstraint& Constraint, StringView Detail);

  // ---- writing, transactions and batch updates (noxtablemgr_trans.cpp) ----
  // Before a row operation: outside a transaction each file checks for changes by others (a table
  // held exclusively first writes what earlier operations left in the cache).
  void StartWritingFiles();
  // Outside a transaction flushes the file set (through the rollback journal where there is one);
  // inside one only moves the update counters. A failure discards every cached change.
  virtual void Write(bool FlushAfterWrite);
  // The write after a row operation: Write with the session's FlushWrites, except while the table
  // is held exclusively (its files are written when the cache fills or it closes): then only the
  // update counters move, as every change of this session moves them.
  void WriteRowChange();
  void Flush() override { Write(true); }
  // Joins the database's transaction: every file keeps its changes in the cache until commit.
  virtual void StartTransaction(bool RequireOpen);
  // Writes the transaction's changes of the file set as one atomic step and releases its row locks,
  // unless KeepRowLocks (the transaction goes on, holding them).
  virtual void Commit(bool FlushAfterCommit, bool KeepRowLocks = false);
  // Drops the transaction's changes and releases its row locks.
  virtual void Rollback();
  // True when a row operation failed in the running transaction after changing the cache: the
  // table's changes are gone, so the transaction cannot commit.
  bool TransactionFailed() const;
  // Raises the error of a commit refused because a row operation of the transaction failed.
  [[noreturn]] void FailedTransactionError();
  // The session's journal when this table's transaction commits through one, else nullptr.
  TNOXRollbackJournal* TransactionJournal();
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  // A batch update that joined a running statement (see TNOXStorageDatabaseManager::BeginStatement)
  // ends with that statement: EndBatchUpdate and AbortBatchUpdate leave it to the statement.
  // Commits the batch and ends it; a commit that fails rolls the batch back and ends it before
  // the error is raised.
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;

  // ---- the statement's share (noxtablemgr_trans.cpp) ----
  // True when a row operation of the table a row operation failed in the running statement after
  // changing the cache: the statement cannot commit.
  bool StatementFailed() const { return FInStatement && FTransactionFailed; }
  // Writes the statement's changes of the file set (under ltWrite), inside the statement's commit.
  void CommitStatement();
  // Ends the statement's batch after its commit: locks released, the table out of the batch.
  void EndStatement();
  // Drops the statement's cached changes and ends its batch (the journal has put back what was
  // flushed); locks released.
  void AbortStatement();

  // ---- row locks (noxtablemgr_trans.cpp) ----
  bool IsRowLocked(int32_t RowNumber, bool IncludeTransaction);
  // The rows the manager holds locked, and those kept locked for the running transaction (the
  // session's lock list reads them).
  const TNOXRowLocks& RowLocks() const { return *FRowLocks; }
  // Every row kept locked for the running transaction, in row order: those of
  // TransactionRowLocks and the rows it inserted (held as runs).
  std::vector<int32_t> TransactionRowNumbers() const;
  // Locks the row for LockOwner, retrying RowLockRetries times RowLockWait ms apart; False when refused
  // or when the session is stopped while it waits.
  bool LockRowNumber(TNOXRowLockOwner LockOwner, int32_t RowNumber, bool KeepTrans);
  // False when the row is not locked here or the unlock is refused.
  bool UnlockRowNumber(int32_t RowNumber);
  // Releases LockOwner's rows (every row for nullptr) in row order; False at the first refusal.
  bool UnlockOwnerRows(TNOXRowLockOwner LockOwner);
  // Releases the rows kept for the transaction; False at the first refusal.
  bool UnlockTransactionRows();
  // At COMMIT or ROLLBACK: the locks of FRowLocks, which their holders still hold (an edit neither
  // updated nor cancelled, an explicit lock), stay held and keep for later transactions only what
  // their holders asked (HolderKeepsTransaction), not what this one set for the rows it changed.
  void EndTransactionOfHeldLocks();
  // 0 unchanged, 1 gone (deleted or slot reused), 3 modified; the rows navigator stays on the row.
  int32_t CheckRowState(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                        bool ForceRowModifiedCheck);
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(TNOXRowLockOwner RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  // Unlock of a row whose lock Owner holds (an edit lock given back as its change ends); nothing
  // when another holds it, none does, or the table is held exclusively.
  void UnlockOwnedRow(TNOXRowLockOwner Owner, int32_t RowNumber);
  void GiveBackRefusedLock(int32_t RowNumber) override;
  void UnlockAll(TNOXRowLockOwner LockOwner) override;
  bool LockChangeRun(int32_t First, int32_t Last) override;
  bool LockChangeSpan(int32_t First, int32_t Last) override;
  void EndChangeRun() override;

  // ---- row operations (noxtablemgr_rows.cpp) ----
  void SetDefaultValues(TNOXRowValues& RowValues) override;
  void InsertRow(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  void UpdateRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t RowVersion, int32_t& RowUpdateCounter) override;
  void DeleteRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t RowVersion, int32_t& RowUpdateCounter) override;
  void SetIdentityValues(TNOXRowValues& RowValues);
  void SetGeneratedValues(TNOXRowValues& RowValues, bool All);
  void BuildKeyValues(TNOXRowValues& RowValues, int32_t IndexNumber, bool SetRowID);
  // Whether the keys of Index are told apart by the row's RowID (BuildKeyValues' SetRowID).
  static bool KeysCarryRowID(const TNOXIndex& Index);
  void InsertIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void InsertTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // The words of the row's text for a text index.
  std::unique_ptr<TNOXWordList> BuildRowWordList(TNOXRowValues& RowValues, int32_t IndexNumber);
  // Whether a modified key column of index IndexNumber differs from the current row's: under the
  // index's collation (a key the index tells apart, what its constraints check), or with StoredForm
  // in its stored form (SameStoredValue: what the entry holds).
  bool IndexKeyChanged(TNOXRowValues& RowValues, int32_t IndexNumber, bool StoredForm = false);
  // The columns of RowValues marked modified, as a column mask (ColumnMaskBit).
  static uint64_t ModifiedColumns(const TNOXRowValues& RowValues);
  // False when no key column of index IndexNumber is among Modified (a ModifiedColumns mask): its
  // key cannot have changed (IndexKeyChanged is False). True means only that it may have.
  bool KeyMayChange(uint64_t Modified, int32_t IndexNumber) const {
    return (FKeyColumnMasks[size_t(IndexNumber)] & Modified) != 0;
  }
  // The value of Column that a key or a word list takes from RowValues: a computed column of values
  // made without computed values (an edit row holds no bytes for it) is evaluated over their buffer.
  TNOXRowValue& KeyColumnValue(TNOXRowValues& RowValues, const TNOXColumn& Column) {
    if (!Column.Computed() || RowValues.CreateComputedColumns()) return RowValues.RowValue(Column.Position());
    return EvaluatedKeyColumnValue(RowValues, Column);
  }
  TNOXRowValue& EvaluatedKeyColumnValue(TNOXRowValues& RowValues, const TNOXColumn& Column);
  // Values that a whole expression (a check condition) reads for RowValues: RowValues themselves,
  // or, made without computed values in a table with computed columns, values with computed values
  // over their buffer that hold copies of their BLOB and CLOB values.
  TNOXRowValues& ExpressionRowValues(TNOXRowValues& RowValues);
  // The BLOB and CLOB values that computed columns read (every one with AllBlobs), which RowValues
  // hold in streams of their own (a new or changed one is not in any blocks yet), taken into the
  // values with computed values.
  void TakeReadBlobValues(TNOXRowValues& RowValues, bool AllBlobs);
  // ModifiedColumns(RowValues) when a value marked modified would change what the current row
  // stores (SameStoredValue), else 0: the row's change check and its mask in one walk.
  uint64_t ChangedRowColumns(TNOXRowValues& RowValues);
  bool AllKeyValuesNull(int32_t IndexNumber);
  bool AnyKeyValueNull(int32_t IndexNumber);
  // The physical part of InsertRow, UpdateRow and DeleteRow (after values and constraints): the
  // published log entry (for an insert only when Log), the rows file, every index and the write.
  void StoreInsertedRow(TNOXRowValues& NewRowValues, int32_t NewRowVersion, int32_t& NewRowNumber,
                        int32_t& NewRowUpdateCounter, bool Log);
  // StoreInsertedRow's work, inlined into InsertRow too (a prepared INSERT runs it once a row);
  // defined and used in noxtablemgr_rows.cpp only. Without OwnWriteLock the files are written
  // under no write lock scope of the row's own (a private result table inside its batch).
  inline void StoreInsertedRowInline(TNOXRowValues& NewRowValues, int32_t NewRowVersion, int32_t& NewRowNumber,
                                     int32_t& NewRowUpdateCounter, bool Log, bool OwnWriteLock = true);
  // Whether an insert takes its own transaction and write lock scopes: always, except into a
  // private result table inside its batch, whose held transaction lock they would only count up
  // and down (no one else reaches the table); such an insert's write moves the update counters.
  bool InsertTakesOwnLocks() const;
  // Modified: ModifiedColumns(RowValues), made once for the row's checks and its index upkeep.
  void StoreUpdatedRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t& RowUpdateCounter, uint64_t Modified);
  void StoreDeletedRow(TNOXRowValues& RowValues, int32_t RowNumber, int32_t& RowUpdateCounter);
  // A new row joining a transaction stays locked against others until the transaction ends.
  void KeepInsertedRowLocked(int32_t RowNumber);
  // A row the transaction changed whose lock is held here (an explicit lock of its holder) keeps
  // that lock to the transaction's end: given back earlier, it moves to the transaction's locks.
  void KeepChangedRowLocked(int32_t RowNumber);
  std::unique_ptr<TNOXRowsetRow> CreateNewRow() override;
  TNOXRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TNOXRowsetRow* Row) override;
  void GotoRowNumber(int32_t RowNumber);
  bool ReadRow(int32_t RowNumber, TNOXRowsetRow& Row);
  bool FirstRowByIndex(TNOXRowsetRow& Row, int32_t IndexNumber);
  bool NextRowByIndex(TNOXRowsetRow& Row, int32_t IndexNumber);
  void ReadIndexRow(TNOXRowsetRow& Row, int32_t IndexNumber);
  bool FindRowByIndex(TNOXRowsetRow& Row, TNOXRowValues& RowValues, bool ReadIt, int32_t IndexNumber);
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override;
  // After a row operation failed once it had started changing the cached files: drops every cached
  // change of the file set, so that no later write stores part of it. Inside a transaction the
  // table's earlier changes go too, and the transaction can then only be rolled back.
  void DiscardRowOperation() noexcept;

  // ---- a statement's row changes inside a transaction (noxtablemgr_undo.cpp) ----
  // Takes back one row change a failing statement made in the transaction (see
  // TNOXStorageDatabaseManager::NoteRowChange): an inserted row is deleted, an updated one gets
  // the old row's values back, a deleted one comes back from the old row into its own slot; the old
  // row is OldRow, or the row as the rows file holds it when InFile. No trigger or constraint runs;
  // identity values and RowIDs taken stay taken. Raises when it cannot.
  void UndoRowChange(TNOXTableOperation Operation, int32_t RowNumber, TNOXRowsetRow* OldRow, bool InFile);

  // ---- published updates and update files (noxtablemgr_publish.cpp) ----
  // Publishes the closed table (held exclusively): its files get the published state, the log file
  // is created. SaveCatalog (the catalog's save) runs in the same journal commit as the headers,
  // so that a failure leaves files, catalog and the in-memory table unpublished as before.
  void Publish(int32_t PublishBy, const std::function<void()>& SaveCatalog);
  // Unpublishes the closed table (held exclusively) in one journal commit with SaveCatalog; the
  // log then moves to its backup copy.
  void Unpublish(const std::function<void()>& SaveCatalog);
  // Appends the log entry of a row change (nothing for an unpublished table); RowNumber is the
  // stored row of an update or delete.
  void LogPublishedUpdate(int32_t RowNumber, TNOXRowValues& RowValues, TNOXTableOperation Operation);
  // Reads the entry at BlockNumber (moved past it); nothing for an unpublished table.
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  // Appends the stream as one entry, compressed above level 0; nothing for an unpublished table.
  void WritePublishedUpdatesStream(TNOXMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;
  // Writes the table's section of an update file; False when the progress asked to stop (the
  // section is still written whole). Raises 1304.
  bool SaveUpdates(TNOXStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                   int64_t& LastTimeStamp, int32_t UpdatesCompression);
  // Writes the log's entries uncompressed, with WriteSize first their Int32 total. Raises 1304.
  void SaveUpdatesToStream(TNOXMemoryStream& TargetStream, bool WriteSize);
  // Empties the log of the entries the last SaveUpdates or SaveUpdatesToStream of this manager
  // wrote (entries appended since stay); without a save since the last EmptyUpdates, of all.
  void EmptyUpdates();
  // Prepares the application of loaded entries (the primary key; with NoTriggers the triggers are
  // disabled until EndLoadUpdates). Raises 1305 without a primary key.
  void BeginLoadUpdates(bool NoTriggers);
  void EndLoadUpdates(bool NoTriggers);
  // Reads the next record of the table's section into the entry buffer (an empty record leaves it
  // empty: nothing to apply); answers the bytes it took (length and data). Raises 1305 for a
  // record that is cut short or does not fit the stream.
  int32_t LoadNextUpdate(TNOXStream& SourceFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                         int32_t UpdatesCompression);
  // The TimeStamp of the entry in the buffer; 0 for an empty one.
  int64_t GetNextUpdateTimestamp();
  // Applies the entry in the buffer. Raises 1305.
  void LoadUpdate(bool IgnoreMissingUpdates);
  // Describes the entry in the buffer as a row of the updates table TargetTableManager. Raises 1305.
  void LoadUpdatesIntoTable(TNOXTableManager& TargetTableManager);
  // Applies the records of SourceStream (as SaveUpdatesToStream writes them) that make up
  // TotalTableUpdatesSize bytes. Raises 1305.
  void LoadUpdatesFromStream(TNOXMemoryStream& SourceStream, int64_t TotalTableUpdatesSize,
                             bool IgnoreMissingUpdates);
  // 1304 with "The %s %s is not published".
  [[noreturn]] void NotPublishedError();
  [[noreturn]] void UpdateFileWriteError();
  [[noreturn]] void SaveUpdatesUnknownError(StringView Msg);
  // 1305 with the details of the loaded-update errors.
  [[noreturn]] void NoPrimaryKeyError();
  [[noreturn]] void UpdateFileReadError();
  [[noreturn]] void UpdateMetadataError(TNOXColumn& Column);
  [[noreturn]] void UpdateRowNotFoundError(StringView KeyText);
  [[noreturn]] void LoadUpdatesUnknownError(StringView Msg);

  // ---- constraints (noxtablemgr_constraints.cpp) ----
  // Every constraint of the table for a row operation. Modified: for an update, the columns it
  // modified (ModifiedColumns); keys and foreign keys with none of them need no look.
  void CheckConstraints(TNOXRowValues& RowValues, int32_t RowNumber, TNOXTableOperation Operation, bool DelayedCheck,
                        uint64_t Modified = ~uint64_t(0));
  void CheckConstraint(TNOXConstraint& Constraint, TNOXRowValues& RowValues, int32_t RowNumber,
                       TNOXTableOperation Operation, bool DelayedCheck);
  bool KeyExists(TNOXKeyValues& KeyValues, int32_t IndexNumber, int32_t ExcludedRowNumber);
  // The uniqueness check of a new row's key: True when the key exists. A primary key's search
  // leaves its path held, so that the row's InsertIndexKey does not search again.
  bool NewKeyExists(TNOXIndexKeyValues& KeyValues, int32_t IndexNumber);
  // Releases the paths NewKeyExists held (the end of a row insert, also when it failed).
  void DropPreparedInserts() noexcept;
  bool KeyMatches(const TNOXKeyValues& Key, int32_t IndexNumber);
  bool LockConstraintKey(int32_t IndexNumber);
  bool UnlockConstraintKeys();
  // Notes that a constraint check of this table locked the key of a foreign key's target, which
  // UnlockForeignKeyTargets then releases.
  void NoteForeignKeyTargetLocked() { FForeignKeyTargetsLocked = true; }
  // Releases the target keys the checks of this table locked since the last release (none noted:
  // nothing to walk).
  void UnlockForeignKeyTargets();
  bool CheckRows(TNOXTableOperation Operation, StringView StatusText, StringView ErrorFormat);
  bool Empty(bool IgnoreConstraints) override;
  [[noreturn]] void ConstraintLockError(TNOXConstraint& Constraint, StringView Detail);
  [[noreturn]] void ConstraintUnlockError(TNOXConstraint& Constraint, StringView Detail);
  void CheckRequiredColumns(TNOXBaseTable& Table, TNOXRowValues& RowValues);
  void CheckCheckConstraints(TNOXBaseTable& Table, TNOXRowValues& RowValues);

  // ---- indexes (noxtablemgr_index.cpp) ----
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  bool BuildIndex(int32_t IndexNumber, bool AllowCancel, bool RemoveDuplicateRows);
  // BuildIndex of an index whose keys Sorted gathers: the keys of every row are gathered (read
  // from the stored row image where Sorted can), then inserted in key order (also whenever they
  // reach Sorted's memory bound).
  bool BuildIndexInKeyOrder(int32_t IndexNumber, bool AllowCancel, TNOXSortedIndexKeys& Sorted);
  // Inserts the keys Sorted gathered for index IndexNumber in key order; in a batch the changes
  // are written every so many keys. Never inside a row operation (a batch write ends its locks).
  void InsertGatheredKeys(int32_t IndexNumber, TNOXSortedIndexKeys& Sorted);
  // The keys of a new row gathered for every index (DeferIndexKeys).
  void GatherIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber);
  // InsertFullDeferredKeys once some index's gathered keys reach the memory bound.
  void InsertFullDeferredRuns();
  // Ends the build of the supplied keys' index (FSuppliedKeysBuilder), when one runs.
  void FinishSuppliedKeys();
  // A span of rows written one after another in key order (MergeLastRowKey); a run of sorted rows
  // is one span, or more where the rows file gave its rows numbers out of turn.
  struct TSortedRowSpan {
    int32_t First;
    int32_t Last;
    bool StartsRun;
  };
  // The key records of one run of sorted rows kept for the merge (MergeLastRowKey), in key order;
  // Kept false: none were, the merge reads them back from the run's rows.
  struct TKeptRunKeys {
    bool Kept;
    // On huge pages: a fresh 4 KB page costs a fault each.
    THugePageVector<uint8_t> Records;
  };
  // Inserts the keys of index IndexNumber of the rows of Spans, run by run in key order, merged
  // into one key order; Kept holds an entry per run.
  void MergeSortedRunKeys(int32_t IndexNumber, const std::vector<TSortedRowSpan>& Spans,
                          std::vector<TKeptRunKeys> Kept);
  void BackupIndexFile();
  void RestoreIndexFile();
  void CreateIndexNavigator(int32_t IndexNumber);
  void CreateIndexKeyValues(int32_t IndexNumber);
  // The columns the key of Index reads (its key columns, computed ones among them) as a column mask.
  static uint64_t KeyColumnMask(TNOXIndex& Index);
  void FreeIndexNavigator(int32_t IndexNumber);
  void FreeIndexKeyValues(int32_t IndexNumber);
  void RemoveIndexNavigator(int32_t IndexNumber);
  void RemoveIndexKeyValues(int32_t IndexNumber);
  int32_t CalculateIndexSpace(int32_t IndexNumber);
  int32_t CalculateIndexSlackSpace(int32_t IndexNumber);
  int32_t CalculateIndexInternalPages(int32_t IndexNumber);
  String DumpIndex(int32_t IndexNumber, bool RowIDs);

  // ---- schema changes as one journal commit with the catalog (noxtablemgr_index.cpp) ----
  // Runs Change (index changes of this table that rewrite its files, then the save of the
  // database's catalog) as one commit of the session's rollback journal: the catalog file's image
  // is journaled before Change runs, every flush inside it journals its files, and what Change
  // leaves in the caches is flushed before the commit ends. A failure (or a crash) anywhere puts
  // the table files and the catalog file back as they were; the caller then drops its in-memory
  // change of the catalog. Without a journal (files in memory, temporary tables) Change just runs.
  void RunSchemaChange(const std::function<void()>& Change);
  // ---- table alteration, and the row copy that alter and optimize share (noxtablemgr_alter.cpp) ----
  // The steps run on the old table's manager; NewManager manages NewTable's new, empty files. Each
  // answers False when the session's progress asked to stop.
  // Copies every active row into NewManager's files (RowIDs kept), then FinishCopy.
  bool Alter(TNOXTableManager& NewManager);
  // Rewrites the rows file slot by slot into NewManager's, so that every row keeps its number.
  bool AlterRows(TNOXTableManager& NewManager);
  // Checks every stored row against NewTable's NOT NULL columns and CHECK constraints.
  bool AlterCheckConstraints(TNOXBaseTable& NewTable);
  // Builds or copies NewManager's index file for NewTable's indexes.
  bool AlterIndexes(TNOXTableManager& NewManager);
  // Adds, rebuilds and drops the indexes of NewTable's key constraints.
  bool AlterConstraints(TNOXTableManager& NewManager);
  // Restarts the identity counters marked so at their seed; no row is touched. Always True.
  bool AlterIdentityColumns(TNOXBaseTable& NewTable);
  // Copies the published-updates log unchanged into NewManager's file.
  bool AlterPublishedUpdates(TNOXTableManager& NewManager);
  // Copies this index file's bytes into NewManager's index file.
  bool CopyIndexFile(TNOXTableManager& NewManager);
  // On the new manager: fills Index (of this table) from every active row of RowsFile.
  bool BuildIndexFromRows(TNOXRowsetManager& RowsFile, TNOXIndex& Index);
  // On the new manager: fills the enforcing index of Constraint from RowsFile, checking each row.
  bool BuildConstraintIndex(TNOXRowsetManager& RowsFile, TNOXConstraint& Constraint);
  // On the new manager: makes Index the enforcing index of a key constraint (name, type, columns).
  void SetupConstraintIndex(TNOXConstraint& Constraint, TNOXIndex& Index);
  // Sets NewValues (over NewManager's columns) from OldValues (over this table's): by each new
  // column's OldPosition when ByOldPosition (new columns stay NULL), else position by position. A
  // value that cannot be converted becomes NULL and is logged; the copy goes on.
  void CopyValues(TNOXTableManager& NewManager, TNOXRowValues& OldValues, TNOXRowValues& NewValues, bool ByOldPosition);
  // Copies one stored row into NewManager's files as CopyValues does, keeping its RowID
  // (InsertRow with KeepExistingValues); NewValues are bound to a detached row of NewManager, which
  // is initialised first. A failure logs ErrorFormat ("... the row %s (%s)") and passes on.
  void CopyRow(TNOXTableManager& NewManager, TNOXRowValues& OldValues, TNOXRowsetRowValues& NewValues,
               bool ByOldPosition, StringView ErrorFormat);
  // After every row was copied: the delayed constraint pass (ErrorFormat as for CopyRow), the
  // published-updates log, and this table's header counters carried into NewManager's files.
  bool FinishCopy(TNOXTableManager& NewManager, StringView ErrorFormat);
  // Puts the files of NewManager (closed, complete) in the place of this table's files (closed):
  // all of them, or with NewTable's alter states only the kinds rebuilt (rows and BLOBs, indexes,
  // published updates), and runs SaveCatalog, as one atomic step: a crash or failure at any point
  // leaves either the old files with the catalog file CatalogFileName as it was, or the new files
  // with the saved one.
  // NewManager's files are deleted afterwards; a file of this table that NewTable no longer has too.
  // The files kept (not rebuilt) take the table's checksum as SaveCatalog left it, in the same step
  // (a header that has it already is left alone).
  void ReplaceFiles(TNOXTableManager& NewManager, const String& CatalogFileName, const std::function<void()>& SaveCatalog);

  // ---- what the table files need of their owner ----
  TNOXBaseTable& Table() override { return *FTable; }
  TNOXFileManager& FileManager() override { return *FFileManager; }
  const TNOXEngineManagerSettings& Settings() override;
  TNOXTableFilePathParts PathParts() override;
  // On a cache miss: whether another process changed the rows, index or BLOB file (no lock taken).
  // False without reading a header while a read, write, transaction or exclusive lock has been
  // held since the last check, and always false for a private result table.
  bool CheckForChanges() override;
  TNOXCompressionManager* CompressionManager() override;
  void LogMessage(StringView Text) override;
  void LogEvent(int32_t Category, int32_t FunctionCode, StringView Text, int32_t ErrorCode) override;
  int32_t RowsLastNumber() override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                       TNOXMemoryStream& Stream) override;
  void CheckBlobSize(int32_t BlockNumber, int32_t Size) override;
  void EvaluateComputedColumn(TNOXRowValues& Values, TNOXExprToken* Tokens, TNOXValue& Value) override;

  // ---- verify, repair and optimize (noxtablemgr_verify.cpp) ----
  // Checks the table's files and (unless StructureOnly) every row against its columns, BLOBs,
  // constraints and indexes, logging each finding; with RepairErrors mends what it found and
  // rebuilds the damaged indexes, as one atomic step for a disk table. False when the progress
  // asked to stop.
  bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  // The structure check of the rows, index, BLOB and published-updates files in turn; False when
  // the progress asked to stop (the files after it are then not checked).
  bool VerifyFiles(bool& FoundErrors, bool RepairErrors);
  // True when the index holds the row's entry (every word's entry for a text index).
  bool VerifyIndexKey(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyTextIndexKeys(TNOXRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // Logs a finding of the row pass about Column, or about the row when Column is nullptr.
  void LogRowVerifyError(StringView Msg, TNOXColumn* Column, bool Fixed);
  // Copies every row, in the order of IndexToUse, into the new empty files NewTableManager
  // manages, keeping RowIDs, versions and the header counters. False when the progress asked to stop.
  bool Optimize(TNOXTableManager& NewTableManager, TNOXIndex& IndexToUse);
  // Deletes a row a repair refuses: off the indexes that still find it, its slot onto the free
  // list, every index marked for rebuilding.
  void DeleteVerifiedRow(TNOXRowsetRow& Row, TNOXRowValues& Values, int32_t RowNumber);
  // The table files' verification status lines and progress go to the session.
  void VerifyStatusMessage(StringView Detail) override;
  void StartProgress() override;
  bool CheckProgressInterval(int32_t Percent) override;
  void EndProgress() override;

private:
  // True when the row changes of this table are noted for the running statement: the table is in a
  // transaction (not a query's result table) and the database runs a statement, but not the
  // outermost statement's own changes of a table in that statement's batch.
  bool NotesRowChanges();
  // Row RowNumber before an update (with its NewValues) or a delete (nullptr) that the running
  // statement may have to take back: InFile when the rows file holds it as it is (the
  // transaction had not changed it: nothing is copied, the undo reads it back from the file), else
  // a Copy; neither when none is noted, or when an update writes BLOB contents over the row's
  // chains (it cannot be taken back). Noted: NotesRowChanges was true, asked once for both calls.
  struct TRowBeforeChange {
    std::shared_ptr<TNOXRowsetRow> Copy;
    bool InFile = false;
    bool Noted = false;
  };
  TRowBeforeChange RowBeforeChange(int32_t RowNumber, TNOXRowValues* NewValues);
  // Notes a finished update or delete (with RowBeforeChange's answer), for the running statement
  // (NotesRowChanges).
  void NoteRowChange(TNOXTableOperation Operation, int32_t RowNumber, TRowBeforeChange&& Before);
  void NoteInsertedRow(int32_t RowNumber);
  // The logical pass over every row slot; False when the progress asked to stop.
  bool VerifyRows(bool& FoundErrors, bool RepairErrors);
  // Rebuilds every index marked RequiresRebuild, again while rebuilds delete duplicate rows.
  bool RebuildIndexes();
  void MarkIndexesForRebuild();

protected:
  // ---- lifecycle slots (noxtablemgr.cpp) ----
  bool CanKeepOpen() override;
  void OpenObject() override;
  void RefreshObject() override;
  void OpenReferences() override;
  void InitializeObject() override;
  void FinalizeObject() override;
  void CloseReferences() override;
  void CloseObject() override;

  // The files of the set in order: rows, index, BLOB (with BLOB columns), published updates
  // (when published); only those that exist.
  std::vector<TNOXTableFileManager*> FileSet();
  // Calls Visit with each file of FileSet, in its order, without making the list.
  template <typename TVisit>
  void ForEachFile(const TVisit& Visit) {
    for (int32_t Kind = 0; Kind < FileSetKinds; ++Kind)
      if (TNOXTableFileManager* File = SetFile(Kind)) Visit(*File);
  }
  // The file of the set's Kind (0 rows, 1 index, 2 BLOB, 3 published updates); nullptr when the
  // set has none of that kind.
  TNOXTableFileManager* SetFile(int32_t Kind);
  static constexpr int32_t FileSetKinds = 4;
  // True when the table's files live on disk and a commit goes through the rollback journal.
  bool Journaled();

private:
  // Inside ReplaceFiles' step: writes the current checksum into the headers of this table's files
  // that were not replaced (their file managers made, closed), through Journal when there is one.
  void WriteKeptHeaders(TNOXRollbackJournal* Journal, const std::vector<bool>& Replaced,
                        const std::vector<bool>& NewMembers);
  // The values with computed values (FComputedKeyRowValues) laid over the buffer of RowValues, their
  // computed values to be evaluated again, with the BLOB and CLOB values TakeReadBlobValues takes.
  TNOXRowValues& ComputedValuesOver(TNOXRowValues& RowValues, bool AllBlobs);
  // ---- published updates (noxtablemgr_publish.cpp) ----
  void ApplyUpdate(bool IgnoreMissingUpdates);
  // Runs the application of one loaded operation with the LOAD triggers around it; answers
  // whether the operation ran (False when a trigger aborted or the row is missing).
  bool ApplyLoadedOperation(int32_t Operation, int32_t ColumnsPosition, bool IgnoreMissingUpdates);
  void DescribeUpdate(TNOXTableManager& TargetTableManager);
  // Reads a column list of the entry into RowValues (unknown columns skipped).
  void LoadUpdateColumns(TNOXRowValues& RowValues);
  bool FindUpdateRow(int32_t Operation, bool IgnoreMissingUpdates);
  // Reads a column list as lines "Name: value" (unknown columns give none).
  String DescribeUpdateColumns(TNOXRowValues& RowValues);
  // Writes the column record of Value of Column into the logged entry.
  void WriteLoggedColumn(TNOXColumn& Column, TNOXRowValue& Value);
  // Reads the publish IDs of the entry in the buffer into the table's UpdatePublishIDs.
  void ReadUpdatePublishIDs();
  // Keeps the log entries after the first SavedBlocks blocks and empties the rest.
  void KeepUnsavedUpdates(int32_t SavedBlocks);
  // Runs Step with every write through the session's journal commit (when the table's files are
  // journaled): the headers of the table files and the catalog file are journaled before either is
  // written, and a failure puts both back.
  void PublishingStep(const std::function<void()>& Step, const std::function<void()>& SaveCatalog);
  [[noreturn]] void RaiseSaveError(StringView Detail);
  [[noreturn]] void RaiseLoadError(StringView Detail);

  [[noreturn]] void RaiseMetadataError(StringView Detail);
  void CreateWorkObjects();
  // Opens a constraint table's manager under the lock its use needs.
  void OpenReference(TNOXBaseTable& Table);
  // Frees what OpenObject made, in the order of a close; tolerates what was never made.
  void FreeObjects();
  // The files chosen by four flags, in file-set order (BLOB and updates only where they belong).
  std::vector<TNOXTableFileManager*> SelectedFiles(bool Rows, bool Indexes, bool Blobs, bool Updates);
  // Runs Step over a fresh set of file managers for closed files, freed afterwards.
  template <class F>
  void WithFreshFileManagers(F&& Step);
  // Runs Step over fresh file managers with UseRename (closed files), else over the open ones.
  template <class F>
  void WithFileManagersFor(bool UseRename, F&& Step);
  // CheckForChanges, telling whether it took the ltRead lock that the caller must release.
  bool CheckForChanges(bool ManualRefresh, bool& ReadTaken);
  // The state of the row under the rows navigator (see CheckRowState).
  int32_t RowStateOf(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                     bool ForceRowModifiedCheck);
  // Whether Refresh's check of the row is the one LockAndRefresh passed last, under the same lock:
  // other writers are held out of the table, the row's lock is still held (no release since), the
  // rows navigator still stands on the row, and nothing wrote or threw away the rows file since
  // (its update counter and throw-away count unchanged), so that the row cannot have changed.
  bool RefreshedUnderLock(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                          bool ForceRowModifiedCheck) const;
  // Takes the row's lock, trying RowLockRetries times RowLockWait ms apart; False when every
  // attempt was refused or the session is being stopped meanwhile.
  bool WaitForRowLock(int32_t RowNumber);
  // Whether the transaction keeps so many separate pieces of the table locked (runs, and rows kept
  // apart in FTransactionRowLocks) that the rows it locks next are coalesced with its runs.
  bool CoalescesRowLocks() const;
  // Once CoalescesRowLocks: locks the row, which no run holds, together with the rows between it and
  // the nearest run below it, else (none, or a byte between held) the nearest run above it, in one
  // call each without a wait; the rows between join that run. False, with nothing taken, before the
  // bound, or when on both sides a byte of the range is held by anyone (this session included).
  bool LockRowWithGap(int32_t RowNumber);
  // Moves the rows kept apart into the runs, their lock objects freed: coalescing, they are runs to
  // grow like any other, not held bytes in the way of the runs beside them.
  void JoinRowsKeptApartToRuns();
  // The rows kept for the transaction (its runs and FTransactionRowLocks) as ranges of adjoining
  // rows, apart and in row order.
  std::vector<TNOXRowRun> TransactionRanges() const;
  // Forgets the runs and kept rows of the transaction that lie in Range, the last of them (all of
  // them lie at or below Range's end).
  void ForgetTransactionRange(const TNOXRowRun& Range);
  // Unlocks a row of FRowLocks, or moves it to the transaction's locks when it is kept for it.
  bool ReleaseRowLock(int32_t RowNumber, TNOXRowLock* Lock);
  // Moves a lock of FRowLocks to the transaction's locks: a row past the last of FTransactionRuns
  // joins the runs (its lock object goes), any other goes to FTransactionRowLocks with its object.
  void MoveToTransactionLocks(int32_t RowNumber, TNOXRowLock* Lock);
  // Unlocks a row of FRowLocks and forgets its lock; False when the unlock is refused.
  bool DropRowLock(int32_t RowNumber);
  // Gives back a lock of FRowLocks that a refused lock or edit took: one new in the transaction
  // goes at once, any other as ReleaseRowLock lets it go. False as UnlockRowNumber.
  bool GiveBackRefusedRowLock(int32_t RowNumber);
  // The run of FTransactionRuns that holds RowNumber, or its end.
  std::vector<TNOXRowRun>::iterator FindTransactionRun(int32_t RowNumber);
  // Takes RowNumber out of its run (the lock byte stays held); False when no run holds it.
  bool TakeFromTransactionRuns(int32_t RowNumber);
  // Adds a row whose byte the transaction holds (LockRowInRun locked it, or a kept lock of its
  // own), joining it to the runs beside it.
  void AddToTransactionRuns(int32_t RowNumber) { AddToTransactionRuns(TNOXRowRun{RowNumber, RowNumber}); }
  // The same for adjoining rows, none of them in a run.
  void AddToTransactionRuns(const TNOXRowRun& Rows);
  // Unlocks every run, one call each, from the last down, and the bytes locked ahead of the last
  // one; False at the first refusal.
  bool UnlockTransactionRuns();
  // Locks bytes of rows not yet in the file after RowNumber, the file's last row, so that the
  // next rows the transaction appends join its run without a call each; nothing when refused.
  void LockInsertAhead(int32_t RowNumber);
  // Unlocks the bytes locked ahead, if any; False when refused (they stay recorded).
  bool UnlockInsertAhead();
  // Takes RowNumber out of the bytes locked ahead (those before it are given back); False when
  // it lies outside them.
  bool TakeFromInsertAhead(int32_t RowNumber);
  // Takes RowNumber out of FChangeRun (the rows before it, which no change took, are given back,
  // or join the transaction's runs when the run is kept); False when it lies outside it.
  bool TakeFromChangeRun(int32_t RowNumber);
  // Unlocks the rows left in FChangeRun, if any; False when refused (they stay recorded).
  bool GiveBackChangeRun();
  // Rolls back journals of dead writers in the table's folder before its files are read.
  void RecoverJournals();
  // Under a lock that holds other writers out of the table: when a file of the table is half
  // written (its writer died in its flush), rolls back the dead writer's journal first, waiting
  // for it while the dying writer still holds it.
  void RecoverHalfWrittenFiles();
  // Under the table's transaction or exclusive lock, before its files are written: rolls back every
  // dead writer's journal that names one of them (waiting for a dying writer's), so that no later
  // rollback puts its old images over what this writer commits.
  void RecoverBeforeWriting();
  // The full name of this session's rollback journal (empty before its first commit): a recovery
  // never waits for it.
  const String& OwnJournalName();
  // Writes the file set through WriteFiles as one atomic step: the images it overwrites go to the
  // session's rollback journal first (synced with Sync), and a failure puts them back.
  template <class F>
  void JournaledStep(bool Sync, F&& WriteFiles);
  void InitializeConstraints();
  void ResetConstraints();
  // Brings the system tables of the configuration and Information schema up to date.
  bool CheckConfigTableLoad(bool ManualRefresh);
  bool CheckInformationTableLoad(bool ManualRefresh);
  // Creates the four file managers afresh (closed-file operations), replacing the fields.
  void CreateFileManagers();
  void FreeFileManagers();
  // Tells every file-manager holder that the file managers end (each leaves the list).
  void EndFileManagerHolders() noexcept;
  // When the rows file holds rows but the index or BLOB file is missing: marks every index for
  // rebuilding and, outside a repair, refuses the open before the missing file is created (so
  // that every later open refuses too, until a repair creates it and rebuilds the indexes).
  void CheckRecreatedFiles(bool IndexMissing, bool BlobMissing);
  // When the rows file is missing while another file of Files (the set, rows first) exists, the
  // table had rows that are gone: logs it and, outside a repair, refuses the open before any file
  // is made, as CheckRecreatedFiles does (a repair makes it empty and rebuilds the indexes).
  void CheckMissingRowsFile(const std::vector<TNOXTableFileManager*>& Files);
  // Files of the set flushed as one step: through the journal on disk, else one after another.
  // FlushToDisk syncs the journal's images before the files change, and the files too unless
  // SyncFiles is false (a flush inside a commit that syncs them at its end).
  void FlushFileSet(bool FlushToDisk, bool SyncFiles = true);
  // Whether a statement's changes of the file set still wait in the cache below the size at which
  // its batch flushes write them.
  bool StatementChangesFitCache();
  // Bytes of the statement's changes waiting in the caches of the file set, the index's apart.
  int64_t StatementChangeBytes();
  // The statement's changes that wait to be written (StatementChangeBytes) flush at this size.
  int64_t StatementFlushLimit() const;
  // Journals the images of the statement's waiting changes ahead of their flush (JournalAhead)
  // each time they grew by a share of the flush limit since.
  void JournalStatementChangesAhead();
  void CommitFileSet(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  void RollbackFileSet() noexcept;
  // Moves the update counter of each file of the set that holds unwritten changes.
  void MoveFileSetCounters();
  // On a table held exclusively (outside an alteration's copy): writes the changes of earlier row
  // operations still waiting in the cache, so that a failing operation throws away only its own.
  void WriteEarlierRowChanges();
  void DiscardFileSetChanges() noexcept;
  // Whether a write of this table now joins the database's running statement.
  bool JoinsStatement();
  // The batch update's commit of the file set under ltWrite, and the end of the batch after it.
  void CommitBatchFiles();
  void ReleaseBatch();
  // Drops the batch's cached changes and ends the batch.
  void RollbackBatch();
  // Gives back the write lock a statement's batch kept from its first write of the table's files.
  void ReleaseStatementWriteLock();

  TNOXBaseTable* FTable;
  TNOXFileManager* FFileManager;
  std::unique_ptr<TNOXRowsetManager> FRowsetManager;
  std::unique_ptr<TNOXIndexManager> FIndexManager;
  std::unique_ptr<TNOXBlobManager> FBlobManager;
  std::unique_ptr<TNOXPublishedUpdatesManager> FPublishedUpdatesManager;
  std::vector<TNOXFileManagerHolder*> FFileManagerHolders;
  std::unique_ptr<TNOXRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TNOXIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TNOXIndexKeyValues>> FKeyValues;
  // Beside each key values, the columns its index's key reads as a column mask (ColumnMaskBit), made
  // with them from the index's definition; every bit set while an index has none (KeyMayChange).
  std::vector<uint64_t> FKeyColumnMasks;
  std::unique_ptr<TNOXRowLocks> FRowLocks;
  std::unique_ptr<TNOXRowLocks> FTransactionRowLocks;
  // Rows the running transaction holds locked as runs of adjoining rows (sorted, apart): one lock
  // of the rows file per run and no lock object per row. They are the rows it inserted and the rows
  // whose locks it kept past the last of these runs (a set UPDATE or DELETE walks its rows upwards);
  // a kept lock below the last run goes to FTransactionRowLocks instead, so that no run is inserted
  // in the middle, until CoalescesRowLocks: from then on every kept lock joins the runs, and the
  // runs also hold the rows between that LockRowWithGap took with a row. Either way a row taken
  // again gets the same lock (see LockRowNumber).
  std::vector<TNOXRowRun> FTransactionRuns;
  // Rows FTransactionRowLocks holds (kept apart below the last run): with the runs, what
  // CoalescesRowLocks counts.
  int32_t FRowsKeptApart = 0;
  // Bytes locked past the file's last row for the rows the transaction appends next (none while
  // First > Last), and how many the next lock ahead takes (it doubles, up to a bound).
  TNOXRowRun FInsertAhead{1, 0};
  int32_t FInsertAheadStep = 0;
  // The last row state check that LockAndRefresh passed with the row's lock just taken, and what
  // the table looked like then (see RefreshedUnderLock). Number 0: none.
  struct TRefreshedRow {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    bool SkipRowModifiedCheck = false;
    bool ForceRowModifiedCheck = false;
    int32_t RowsCounter = 0;
    uint64_t RowsRollbackCount = 0;
  };
  TRefreshedRow FRefreshedRow;
  // Rows a batch changes next, locked in one call by LockChangeRun and not yet taken by a change
  // (none while First > Last). None of them is in FRowLocks, the transaction's locks or its runs.
  TNOXRowRun FChangeRun{1, 0};
  // FChangeRun was locked by LockChangeSpan: the rows no change takes are kept for the transaction.
  bool FChangeRunKept = false;
  // The write lock of the table is held from the running statement's first write of the table's
  // files to the statement's end (see FlushBatchUpdate).
  bool FStatementWriteLocked = false;
  std::unique_ptr<TNOXRowLocks> FConstraintRowLocks;
  // A check of this table locked a foreign key's target key not yet released (NoteForeignKeyTargetLocked).
  bool FForeignKeyTargetsLocked = false;
  std::unique_ptr<TNOXMemoryStream> FPublishedUpdatesStream;
  int32_t FPublishedUpdatesIndexNumber = -1;
  std::unique_ptr<TNOXMemoryStream> FPublishedUpdatesCompressStream;
  std::unique_ptr<TNOXRowsetRow> FPublishedUpdatesRow;
  std::unique_ptr<TNOXRowsetRowValues> FPublishedUpdatesRowValues;
  std::unique_ptr<TNOXRowsetRow> FPublishedUpdatesNewRow;
  std::unique_ptr<TNOXRowsetRowValues> FPublishedUpdatesNewRowValues;
  std::unique_ptr<TNOXMemoryStream> FLoggedRowStream;
  TNOXRowsetRow* FLoggedRow = nullptr;
  std::unique_ptr<TNOXRowsetRowValues> FLoggedRowValues;
  // Values with computed values laid over the buffer of row values made without them, so that a
  // key on a computed column takes the column's value (made on first need).
  std::unique_ptr<TNOXRowsetRowValues> FComputedKeyRowValues;
  std::unique_ptr<TNOXMemoryStream> FBlobCompressStream;
  // Published updates: the blocks the last SaveUpdates wrote (NoSavedUpdates: none since the last
  // EmptyUpdates), and the row of the loaded update or delete being applied.
  static constexpr int32_t NoSavedUpdates = -1;
  int32_t FSavedUpdateBlocks = NoSavedUpdates;
  int32_t FPublishedUpdatesRowNumber = 0;
  bool FCheckingConfigLoad = false;
  bool FCheckingInformationLoad = false;
  bool FConstraintsDeletedRows = false;
  bool FIndexBuildDeletedRows = false;
  // The keys gathered per index while DeferIndexKeys holds; empty otherwise.
  std::vector<std::unique_ptr<TNOXSortedIndexKeys>> FDeferredKeys;
  // Some index's gathered keys reached the memory bound: InsertFullDeferredKeys inserts them.
  bool FDeferredKeysFull = false;
  // The index whose keys the writer inserts while keys are deferred (-1: none), and the row number
  // and RowID of the last row inserted meanwhile.
  int32_t FSuppliedKeysIndex = -1;
  int32_t FLastInsertedRow = 0;
  int32_t FLastInsertedRowID = 0;
  // The build of that index from the keys InsertLastRowKey takes, while the index was empty when
  // the first came; BuildDeferredIndexes finishes it (FinishSuppliedKeys).
  std::unique_ptr<TNOXIndexBulkBuilder> FSuppliedKeysBuilder;
  // The rows whose keys of that index BuildDeferredIndexes merges (MergeLastRowKey).
  std::vector<TSortedRowSpan> FSortedRowSpans;
  // Per run of those rows its kept key records, and the bytes all of them take.
  std::vector<TKeptRunKeys> FKeptRunKeys;
  size_t FKeptRunKeyBytes = 0;
  // A row operation of the running transaction failed after changing the cache: commit refuses.
  bool FTransactionFailed = false;
  // Whether the last change check ran under a lock that keeps other writers out, and the table's
  // LockChanges then: while both still hold, a check finds nothing new.
  bool FCheckedUnderLock = false;
  uint32_t FCheckedLockChanges = 0;
  // The read state is BeginLocklessRead's mark, not a lock.
  bool FLocklessRead = false;
  // The batch update belongs to the database's running statement, which ends it.
  bool FInStatement = false;
  int64_t FJournaledAheadBytes = 0;  // StatementChangeBytes when last journaled ahead; 0 after a flush
};

template <class F>
void TNOXTableManager::WithFreshFileManagers(F&& Step) {
  CreateFileManagers();
  try {
    Step();
  } catch (...) {
    FreeFileManagers();
    throw;
  }
  FreeFileManagers();
}

// Makes the manager of a query result's table (the execution layer registers it).
using TNOXResultTableManagerFactory =
    std::function<std::unique_ptr<TNOXTableManager>(TNOXStorageDatabaseManager* Owner, TNOXBaseTable* Table)>;
// Registers the result-table manager factory of the process (an empty function unregisters it).
void SetResultTableManagerFactory(TNOXResultTableManagerFactory Factory);
// The manager the table registry makes for Table: the registered result-table manager for a table
// whose ResultSet flag is set, otherwise (and while none is registered) a table manager.
std::unique_ptr<TNOXTableManager> CreateTableManager(TNOXStorageDatabaseManager* Owner, TNOXBaseTable* Table);

// The database's transaction over its table managers, visited in handle order. The commit of all
// tables is one atomic step: a failure puts every table's files back as before the commit.
void StartTableTransactions(TNOXTableManagers& Managers);
void CommitTableTransactions(TNOXTableManagers& Managers, bool FlushAfterCommit, bool KeepRowLocks = false);
void RollbackTableTransactions(TNOXTableManagers& Managers);
// The first table manager of the transaction (not a batch update) whose transaction failed
// (TransactionFailed), or nullptr.
TNOXTableManager* FailedTableTransaction(TNOXTableManagers& Managers);

}  // namespace nox
