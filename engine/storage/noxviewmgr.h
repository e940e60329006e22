// The managers of views and routines. A view manager makes a view usable wherever a table can be:
// it is a virtual table manager whose query is the view's definition and whose storage operations
// all go to the table manager found under the view's live result (a base table, or the result
// table of a view that cannot be live). A routine manager prepares a stored function or procedure
// for calls: an SQL routine is compiled and its evaluator initialised, an external one has its
// module opened.
//
// The query that runs a view belongs to the execution layer, which is built on top of storage: a
// view manager reaches it through `TNOXViewQuery`, made by the factory the execution layer
// registers (`SetViewQueryFactory`). Until it has, opening a view raises a clear engine error.
//
// Every step that compiles, runs or opens something runs as the system user in the manager's own
// evaluator context; both come back also on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxschemamgr.h"
#include "noxvirtualtable.h"

namespace nox {

class TNOXCursor;
class TNOXRoutine;
class TNOXView;
class TNOXViewManager;

// The function code a routine manager logs a failure of its closing with (no function of its own).
inline constexpr int32_t fcCloseRoutine = 0;

// What a view manager needs of the query of its definition.
class TNOXViewQuery {
public:
  virtual ~TNOXViewQuery() = default;
  // Prepares the query (initialises its tree and opens its source tables' values).
  virtual void PrepareView() = 0;
  // Opens the query's result: a live result on its source table or view, else a result table.
  virtual void OpenViewResult() = 0;
  // Closes what OpenViewResult opened; nothing when it is not open.
  virtual void CloseViewResult() = 0;
  // The manager of the open result (source table or view, or result table); nullptr while closed.
  virtual TNOXVirtualTableManager* ViewResultManager() = 0;
  // Runs the query and answers the cursor on its result, opened with the caller's options, with
  // the view's filter layer pushed onto it.
  virtual std::unique_ptr<TNOXCursor> OpenViewCursor(StringView CursorName, bool OpenReadOnly, bool OpenExclusive,
                                                     bool Indexed) = 0;
};

// Makes the query of Owner's view, asking for a live result and, with WantConstrained, for a
// cursor that refuses rows outside the view.
using TNOXViewQueryFactory =
    std::function<std::unique_ptr<TNOXViewQuery>(TNOXViewManager& Owner, bool WantLiveResult, bool WantConstrained)>;
// Registers the view query factory of the process (an empty function unregisters it).
void SetViewQueryFactory(TNOXViewQueryFactory Factory);

class TNOXViewManager : public TNOXVirtualTableManager {
public:
  TNOXViewManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXView* ViewToManage);
  ~TNOXViewManager() override;

  TNOXView& View() const { return *FView; }
  // The query of the view's definition; nullptr while closed.
  TNOXViewQuery* QueryManager() const { return FQueryManager.get(); }
  // The manager the storage operations go to; nullptr while the view is not initialised.
  TNOXVirtualTableManager* BaseTableManager() const { return FBaseTableManager; }

  // ---- lifecycle ----
  // Compiles the view and makes its query (live, constrained by WITH CHECK OPTION).
  void OpenObject() override;
  // Prepares the query, opens its result and finds the manager under it.
  void InitializeObject() override;
  // Resets the evaluator over the definition (not for a temporary view), forgets the base
  // manager and closes the query's result.
  void FinalizeObject() override;
  // Frees the query and releases the view's compiled form.
  void CloseObject() override;
  // Counts one more user; a view open already for another use first checks its owner's rights
  // again (503), as its first open did, so a REVOKE since is not bypassed by a use that holds it.
  void Open(bool OpenReferenced) override;
  // The view query's cursor with the caller's options, run as the system user.
  std::unique_ptr<TNOXCursor> CreateCursor(StringView CursorName, bool OpenReadOnly, bool OpenExclusive,
                                           bool Indexed) override;

  // ---- storage operations: forwarded to BaseTableManager (1000 while it is not initialised) ----
  TNOXRowsetManager* GetRowsetManager() override { return Base().GetRowsetManager(); }
  TNOXIndexManager* GetIndexManager() override { return Base().GetIndexManager(); }
  TNOXBlobManager* GetBlobManager() override { return Base().GetBlobManager(); }
  TNOXPublishedUpdatesManager* GetPublishedUpdatesManager() override { return Base().GetPublishedUpdatesManager(); }
  int32_t GetRowCount() override { return Base().GetRowCount(); }
  int32_t GetPhysicalRowCount() override { return Base().GetPhysicalRowCount(); }
  int32_t GetRowSize() override { return Base().GetRowSize(); }
  int32_t GetUpdateCounter() override { return Base().GetUpdateCounter(); }
  // The base manager's, which for a view over a join (a query result) holds its sources' counts
  // beside the counter sum above.
  uint64_t GetRollbackCount() override { return Base().GetRollbackCount(); }
  // The cache size in rows of the base manager's rows file.
  int32_t GetBatchSize() override;
  bool GetEncrypted() override { return Base().GetEncrypted(); }
  // The column and index lists of the base manager's table.
  TNOXColumns& GetColumns() override;
  TNOXIndexes& GetIndexes() override;
  void InsertRow(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  void UpdateRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  void DeleteRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  // The base manager's check. The read lock that check takes is the base's, which callers of the
  // view cannot release: it is given back here unless it was held before.
  bool CheckForChanges(bool ManualRefresh) override;
  void BeginBatchUpdate() override { Base().BeginBatchUpdate(); }
  void FlushBatchUpdate() override { Base().FlushBatchUpdate(); }
  void EndBatchUpdate() override { Base().EndBatchUpdate(); }
  void AbortBatchUpdate() override { Base().AbortBatchUpdate(); }
  void Flush() override { Base().Flush(); }
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, bool SkipRowModifiedCheck,
               bool ForceRowModifiedCheck) override;
  bool LockAndRefresh(TNOXRowLockOwner RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      bool SkipRowModifiedCheck, bool ForceRowModifiedCheck, bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override { Base().Unlock(RowNumber); }
  void GiveBackRefusedLock(int32_t RowNumber) override { Base().GiveBackRefusedLock(RowNumber); }
  void UnlockAll(TNOXRowLockOwner LockOwner) override { Base().UnlockAll(LockOwner); }
  std::unique_ptr<TNOXRowsetRow> CreateNewRow() override { return Base().CreateNewRow(); }
  TNOXRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override { return Base().GetRow(RowNumber, Direction); }
  void PutRow(TNOXRowsetRow* Row) override { Base().PutRow(Row); }
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override { return Base().CreateIndex(IndexNumber, CreateEmpty); }
  void BeginAlterIndex(int32_t IndexNumber) override { Base().BeginAlterIndex(IndexNumber); }
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override { Base().CancelAlterIndex(IndexNumber); }
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override { return Base().DropIndex(IndexNumber, CreateBackup); }
  // The inherited Empty, then the base manager's; answers the latter.
  bool Empty(bool IgnoreConstraints) override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TNOXMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

private:
  // Raises 503 unless the view's owner is a user who may still read every table and view its query
  // names and execute every function it calls.
  void CheckOwnerMayRead();

  // BaseTableManager; 1000 naming the view while the view is not initialised.
  TNOXVirtualTableManager& Base() const;

  TNOXView* FView;
  std::unique_ptr<TNOXViewQuery> FQueryManager;
  TNOXVirtualTableManager* FBaseTableManager = nullptr;
};

class TNOXRoutineManager : public TNOXSchemaObjectManager {
public:
  TNOXRoutineManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXRoutine* RoutineToManage);
  ~TNOXRoutineManager() override;

  TNOXRoutine& Routine() const { return *FRoutine; }

  // Compiles the routine: an SQL routine's tree is initialised in the evaluator, an external
  // routine's module is opened.
  void OpenObject() override;
  // Resets the evaluator over the routine, releases its compiled form or closes its module. A
  // failure is logged as an error event and dropped: the manager closes either way.
  void CloseObject() override;

private:
  TNOXRoutine* FRoutine;
};

}  // namespace nox
