// The virtual table manager: the common base of the managers of base tables and of views. It
// declares the whole storage interface that cursors and statements use on a table or view (rows,
// row locks, batches, indexes, BLOB and published-updates streams) and implements what both share:
// cursor creation, the trigger machinery, the INSERT, UPDATE and DELETE frames around the
// subclass's row operations with their BEFORE, AFTER and ERROR triggers, the read-only and
// privilege checks, and the row error texts.
//
// Cursors belong to the execution layer, which registers the function that makes them
// (`SetTableCursorFactory`); until it has, `CreateCursor` raises a clear engine error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxschemamgr.h"
#include "noxthread.h"

namespace nox {

class TNOXBlobManager;
class TNOXColumns;
class TNOXCursor;
class TNOXIndexManager;
class TNOXIndexes;
class TNOXMemoryStream;
class TNOXPublishedUpdatesManager;
class TNOXRowValues;
class TNOXRowsetManager;
class TNOXRowsetRow;
class TNOXTrigger;
class TNOXReferencedTriggers;
class TNOXVirtualTable;
class TNOXVirtualTableManager;

// Who holds a row lock (a cursor or statement); nullptr in UnlockAll means every owner.
using TNOXRowLockOwner = const void*;

// Makes the cursor of CreateCursor: opened read-only when OpenReadOnly, over the index ActiveIndex
// when Indexed (-1: none), with one cursor column for every visible table column. A failure frees
// what it made and passes on.
using TNOXTableCursorFactory = std::function<std::unique_ptr<TNOXCursor>(
    TNOXVirtualTableManager& Manager, StringView CursorName, bool OpenReadOnly, bool OpenExclusive, bool Indexed,
    int32_t ActiveIndex)>;

// Registers the cursor factory of the process (an empty function unregisters it).
void SetTableCursorFactory(TNOXTableCursorFactory Factory);
// The cursor factory of the process (empty when none is registered).
TNOXTableCursorFactory TableCursorFactory();

class TNOXVirtualTableManager : public TNOXSchemaObjectManager {
public:
  // The manager of the table or view VirtualTable; its evaluator context takes VirtualTable as its
  // current table.
  TNOXVirtualTableManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXVirtualTable* VirtualTable);
  ~TNOXVirtualTableManager() override;

  TNOXVirtualTable* VirtualTable() const { return FVirtualTable; }
  // The current trigger state, or nullptr.
  TNOXTriggerState* TriggerState() const { return FTriggerState.get(); }

  // A cursor over the table or view, read-only when asked or when the object is ReadOnly; indexed
  // cursors start on the primary key. Raises 9999 while no cursor factory is registered.
  virtual std::unique_ptr<TNOXCursor> CreateCursor(StringView CursorName, bool OpenReadOnly, bool OpenExclusive,
                                                   bool Indexed);
  virtual TNOXRowsetManager* GetRowsetManager() = 0;
  virtual TNOXIndexManager* GetIndexManager() = 0;
  virtual TNOXBlobManager* GetBlobManager() = 0;
  virtual TNOXPublishedUpdatesManager* GetPublishedUpdatesManager() = 0;
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetPhysicalRowCount() = 0;
  virtual int32_t GetRowSize() = 0;
  virtual int32_t GetUpdateCounter() = 0;
  // The sum of the RollbackCounts of the rows, index and BLOB files: while it stays, the update
  // counter never went back, so an equal counter means an unchanged table.
  virtual uint64_t GetRollbackCount();
  // Whether this session holds changes to the table that are not on disk yet (a transaction's or a
  // statement's): the update counter then passes through values that a rollback takes back and a
  // later commit gives again to other rows. Never for a result table private to its query.
  bool HasUncommittedChanges();
  virtual int32_t GetBatchSize() = 0;
  virtual bool GetEncrypted() = 0;
  virtual TNOXColumns& GetColumns() = 0;
  virtual TNOXIndexes& GetIndexes() = 0;
  // Prepares every trigger's WHEN condition and body in the session's evaluator (nothing without
  // triggers or in maintenance).
  virtual void InitializeTriggers();
  // Resets what InitializeTriggers prepared.
  virtual void ResetTriggers();
  // 1005 "Cannot lock the row in the <type> <name>".
  [[noreturn]] virtual void RowLockError();
  // 1006 "Cannot unlock the row in the <type> <name>".
  [[noreturn]] virtual void RowUnlockError();
  // 1007 "The row has been deleted since last cached for the <type> <name>".
  [[noreturn]] virtual void RowDeletedError();
  // 1008 "The row has been modified since last cached for the <type> <name>".
  [[noreturn]] virtual void RowModifiedError();
  // 1010 "The row is no longer visible in the <type> <name>".
  [[noreturn]] virtual void RowNotVisibleError();
  // 403 "The <type> <name> is read-only and this operation cannot be performed (<OperationText>)".
  [[noreturn]] virtual void ReadOnlyError(StringView OperationText);
  // Fills the defaults of a new row; nothing here.
  virtual void SetDefaultValues(TNOXRowValues& NewRowValues);
  // The row operations the frames run.
  virtual void InsertRow(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                         int32_t& NewRowUpdateCounter, bool KeepExistingValues) = 0;
  virtual void UpdateRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                         int32_t& ExistingRowUpdateCounter) = 0;
  virtual void DeleteRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                         int32_t& ExistingRowUpdateCounter) = 0;
  // True when another session or process changed the table since it was last read.
  virtual bool CheckForChanges(bool ManualRefresh) = 0;
  // True only when no one can have changed the table's files since the last check, known without
  // a lock or a read (the change region); False whenever that is not known.
  virtual bool UnchangedSinceLastCheck() { return false; }
  // True only when CheckForChanges(false) would read nothing and find no change, and take no lock
  // that keeps anyone out: the table's read lock has been held since a check under it, so no other
  // writer can have begun, or no one else writes the table; False whenever that is not known.
  virtual bool CheckedUnderHeldReadLock() const { return false; }
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;
  virtual void Flush() = 0;
  // Positions on the row and raises 1007 when it is gone, 1008 when it was modified (as asked).
  virtual void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
                       bool ForceRowModifiedCheck) = 0;
  // Locks the row for RowOwner and refreshes it; True when this call locked it.
  virtual bool LockAndRefresh(TNOXRowLockOwner RowOwner, int32_t RowNumber, int32_t RowVersion,
                              int32_t RowUpdateCounter, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                              bool KeepTransactionLock) = 0;
  // Unlocks LockedRowNumber and raises 1010 when it is not RowNumber.
  virtual void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) = 0;
  virtual void Unlock(int32_t RowNumber) = 0;
  // Gives back the lock of a row whose edit was refused after it was locked: unlike Unlock, a lock
  // taken inside the running transaction does not last until its end.
  virtual void GiveBackRefusedLock(int32_t RowNumber) { Unlock(RowNumber); }
  // Gives back every row LockOwner holds, each as Unlock would (inside a transaction a lock kept for
  // it stays until it ends); nullptr: every row, but inside a transaction only those kept for it.
  virtual void UnlockAll(TNOXRowLockOwner LockOwner) = 0;
  // Locks rows First..Last (First < Last), which the running batch changes next, with one call and
  // no wait; each change then takes its row's lock without a call. False (nothing locked) where
  // runs are not kept (here) or any of the rows is held, by this session too.
  virtual bool LockChangeRun(int32_t /*First*/, int32_t /*Last*/) { return false; }
  // The same for rows First..Last of which the batch changes only some (First and Last among
  // them), where the running transaction coalesces its row locks: the rows between are locked with
  // them and kept to its end, whether a change takes them or not. False (nothing locked) where it
  // does not (here) or any of the rows is held, by this session too.
  virtual bool LockChangeSpan(int32_t /*First*/, int32_t /*Last*/) { return false; }
  // Gives back the rows of the run that no change took.
  virtual void EndChangeRun() {}
  // A detached row buffer of the table.
  virtual std::unique_ptr<TNOXRowsetRow> CreateNewRow() = 0;
  // The cached row RowNumber, read ahead in Direction (0 none, 1 forward, 2 backward); give it back
  // with PutRow.
  virtual TNOXRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) = 0;
  virtual void PutRow(TNOXRowsetRow* Row) = 0;
  virtual bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) = 0;
  virtual void BeginAlterIndex(int32_t IndexNumber) = 0;
  virtual bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) = 0;
  virtual void CancelAlterIndex(int32_t IndexNumber) = 0;
  virtual bool DropIndex(int32_t IndexNumber, bool CreateBackup) = 0;
  // Removes every row; True here, doing nothing.
  virtual bool Empty(bool IgnoreConstraints);
  virtual void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream,
                              bool Decompress) = 0;
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream,
                               int32_t BlobCompression, int32_t& CompressedSize) = 0;
  virtual void ReadPublishedUpdatesStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream,
                                          bool Decompress) = 0;
  virtual void WritePublishedUpdatesStream(TNOXMemoryStream& PublishedUpdatesStream,
                                           int32_t PublishedUpdatesCompression) = 0;

  // ReadOnlyError with OperationText when the object is ReadOnly and not a system object.
  void CheckReadOnly(StringView OperationText);
  // Make and free the stack of trigger states (the table manager brackets an open period with them).
  void CreateTriggerStates();
  void FreeTriggerStates();
  // On a table with triggers: stacks the current state and makes a new one for ExistingRowNumber.
  void PushTriggerState(int32_t ExistingRowNumber);
  // On a table with triggers: frees the current state and makes the stacked one current.
  void PopTriggerState();
  // Runs Trigger for Operation with the old and new row values (either may be nullptr) and the
  // exception of an ERROR trigger; answers whether its body ran, with the body's Aborted and Retry.
  // Any failure, one compiling the body included, is logged as "Execute Trigger" and passes on.
  bool ExecuteTrigger(TNOXTrigger& Trigger, TNOXTableOperation Operation, bool& Aborted, bool& Retry,
                      const ENOXException* Exception, TNOXRowValues* NewRowValues, TNOXRowValues* OldRowValues);
  // Run the BEFORE or AFTER triggers of TriggerType (0 insert, 1 update, 2 delete, 3 load) as the
  // system user, stopping after one that aborts.
  void ExecuteBeforeTriggers(TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues, bool& Aborted,
                             TNOXTableOperation Operation, int32_t TriggerType);
  void ExecuteAfterTriggers(TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues, bool& Aborted,
                            TNOXTableOperation Operation, int32_t TriggerType);
  // Runs the ERROR triggers of TriggerType with Exception as the system user, stopping after one
  // that retries or aborts; True when at least one body ran.
  bool ExecuteErrorTriggers(const ENOXException& Exception, TNOXRowValues* OldRowValues, bool& Aborted, bool& Retry,
                            TNOXTableOperation Operation, int32_t TriggerType, TNOXRowValues* NewRowValues);
  // The INSERT frame: read-only and privilege checks, then BEFORE triggers, InsertRow and AFTER
  // triggers, with ERROR triggers deciding about an engine error. True when a row was inserted.
  bool Insert(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion, int32_t& NewRowUpdateCounter,
              bool KeepExistingValues);
  // The UPDATE frame: the read-only check and, with CheckRight, the privilege check; then False at
  // once when no value is modified; otherwise the row is locked (optimistic) or refreshed
  // (pessimistic) and updated between its triggers. True when UpdateRow ran.
  bool Update(TNOXRowLockOwner ExistingRowOwner, TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber,
              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter, bool CheckRight);
  // The DELETE frame: the row is locked and deleted between its triggers. True when DeleteRow ran.
  bool Delete(TNOXRowLockOwner ExistingRowOwner, TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber,
              int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter);

private:
  // ExecuteTrigger once the trigger fires: compiles the body when needed and runs its WHEN
  // condition and body in a copy of the manager's context with OldRow and NewRow attached; the
  // context and the row variables are restored also when it raises.
  bool RunTrigger(TNOXTrigger& Trigger, TNOXTableOperation Operation, bool& Aborted, bool& Retry,
                  const ENOXException* Exception, TNOXRowValues* NewRowValues, TNOXRowValues* OldRowValues);
  // Whether the object has any trigger.
  bool HasTriggers() const;
  // The BEFORE, AFTER or ERROR list of TriggerType.
  TNOXReferencedTriggers& TriggerList(int32_t ActionTime, int32_t TriggerType) const;
  // The user trigger bodies run as: the table's owner (a body never runs with more privileges).
  TNOXUser* BodyOwner() const;
  // Runs the BEFORE or AFTER list as the table's owner.
  void ExecuteTriggerList(int32_t ActionTime, TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues,
                          bool& Aborted, TNOXTableOperation Operation, int32_t TriggerType);
  // The retry loop shared by the three frames around RowOperation, as one statement of the
  // database (see TNOXStorageDatabaseManager::BeginStatement); True once RowOperation ran.
  // A template: each row's operation is called directly, with no function object to build.
  template <typename TRowOperation>
  bool RunWithTriggers(int32_t TriggerType, TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues,
                       const TRowOperation& RowOperation);
  // The trigger state of ExistingRowNumber around Operation, then the row's unlock when Locked; both
  // also when Operation fails. A template, as RunWithTriggers: no function object is built a row.
  template <typename TOperation>
  bool RunLockedRowOperation(bool Locked, int32_t ExistingRowNumber, const TOperation& Operation);
  // Raises Code with Template filled with the object's type name and name.
  [[noreturn]] void RaiseRowError(int32_t Code, StringView Template);

  TNOXVirtualTable* FVirtualTable;
  std::unique_ptr<TNOXTriggerState> FTriggerState;
  std::unique_ptr<TNOXObjectStack<TNOXTriggerState>> FTriggerStates;
};

}  // namespace nox
