// Schema object managers: every table, view and routine of an open database that a session uses
// is represented by a manager. `TNOXSchemaObjectManager` counts its users, runs the subclass's open
// and close steps once per open period, keeps the object open after its last user when the subclass
// allows it, opens and closes the objects it references, and takes and releases the object's lock
// in the database lock file. `TNOXSchemaObjectManagers` is the per-database registry of one kind of
// manager, addressed by the handle that the catalog object carries (`ManagerHandle`, 0 = none).
// `TNOXTriggerState` holds the old-row values of one UPDATE or DELETE on a table with triggers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxhandles.h"
#include "noxlocktype.h"
#include "noxstorageservices.h"

namespace nox {

class TNOXPrivilegedSchemaObject;
class TNOXRowsetRow;
class TNOXRowsetRowValues;
class TNOXVirtualTableManager;

// The handles of each registry: at most this many managers of one kind per database.
inline constexpr int32_t MaxSchemaObjectManagers = 4096;

// Runs a cleanup Step while another failure is on its way out: the cleanup's own failure is
// dropped so that it cannot replace the first.
template <class F>
void RunIgnoringFailure(F&& Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

class TNOXSchemaObjectManager : public TNOXHandleObject {
public:
  // The manager of SchemaObjectToManage in OwnerDatabaseManager: takes the session's evaluator and
  // makes a context of its own for the database whose progress, status and log events go to the
  // session.
  TNOXSchemaObjectManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                          TNOXPrivilegedSchemaObject* SchemaObjectToManage);
  ~TNOXSchemaObjectManager() override;
  TNOXSchemaObjectManager(const TNOXSchemaObjectManager&) = delete;
  TNOXSchemaObjectManager& operator=(const TNOXSchemaObjectManager&) = delete;

  TNOXStorageDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TNOXPrivilegedSchemaObject* SchemaObject() const { return FSchemaObject; }
  // The database manager's session.
  TNOXStorageSessionManager& SessionManager() const;
  TNOXStorageEvaluator& Evaluator() const { return *FEvaluator; }
  // The manager's own evaluator context (a copy of it is pushed for each evaluation).
  TNOXEvaluatorContext& Context() const { return *FContext; }
  bool Initialized() const { return FInitialized; }
  bool Opened() const { return FOpened; }
  bool Opening() const { return FOpening; }
  bool Closing() const { return FClosing; }
  int32_t UseCount() const { return FUseCount; }
  int32_t RefOpenCount() const { return FRefOpenCount; }
  bool KeepOpen() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }
  bool LastKeepOpen() const { return FLastKeepOpen; }

  // LastKeepOpen := KeepOpen.
  void SaveKeepOpen() { FLastKeepOpen = FKeepOpen; }
  // KeepOpen := LastKeepOpen.
  void RestoreKeepOpen() { FKeepOpen = FLastKeepOpen; }
  // Raises the session's 503 naming OperationText unless the current user holds PrivilegeNumber on
  // the managed object.
  void CheckPrivilege(int32_t PrivilegeNumber, StringView OperationText);
  // Takes LockType on the managed object in the database lock file with no time limit: True for a
  // new lock, False when it was held already or for ltNone. An exclusive lock asked for by a kept,
  // unused manager first gives up the shared lock it kept. Raises the lock manager's 300.
  bool LockObject(TNOXLockType LockType);
  // Releases LockType on the managed object; nothing for ltNone. Raises the lock manager's 301.
  void UnlockObject(TNOXLockType LockType);
  // Takes ltRead with one attempt and no wait: True for a new lock; False when held, not needed or
  // refused now.
  bool TryLockRead();
  // Waits while a writer waiting for a write lock in this database has announced itself.
  void WaitForAnnouncedWriters();

  // Whether the object may stay open after its last user (False here).
  virtual bool CanKeepOpen() { return false; }
  // The subclass's steps of an open period; nothing here.
  virtual void OpenObject() {}
  virtual void RefreshObject() {}
  virtual void OpenReferences() {}
  virtual void InitializeObject() {}
  virtual void FinalizeObject() {}
  virtual void CloseReferences() {}
  virtual void CloseObject() {}
  // KeepOpen := False, then Close(True, True, True).
  virtual void ForceClose();
  // Counts one more user; the first open (or the first after a kept period) runs the open steps,
  // and a failing step leaves the manager with the matching close steps run. With OpenReferenced
  // also opens the referenced objects.
  virtual void Open(bool OpenReferenced);
  // Counts one user less; nothing when not opened. The last user (or ForceClose) finalises and,
  // unless the object is kept open, closes it and with UnlockAfterClose releases its lock, also
  // when a close step fails.
  virtual void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose);

private:
  // InitializeObject; a failure runs FinalizeObject and passes on.
  void InitializeOrFinalize();
  // The first open of a period and the open of a kept manager.
  void OpenSteps();

  TNOXStorageDatabaseManager* FDatabaseManager;
  TNOXPrivilegedSchemaObject* FSchemaObject;
  TNOXStorageEvaluator* FEvaluator;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
};

// The registry of one kind of schema object manager of a database. Owns its managers.
class TNOXSchemaObjectManagers {
public:
  explicit TNOXSchemaObjectManagers(TNOXStorageDatabaseManager* OwnerDatabaseManager);
  // Frees every registered manager.
  virtual ~TNOXSchemaObjectManagers();
  TNOXSchemaObjectManagers(const TNOXSchemaObjectManagers&) = delete;
  TNOXSchemaObjectManagers& operator=(const TNOXSchemaObjectManagers&) = delete;

  TNOXStorageDatabaseManager* DatabaseManager() const { return FDatabaseManager; }

  // A new manager of this registry's kind for SchemaObject.
  virtual std::unique_ptr<TNOXSchemaObjectManager> CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                                 TNOXPrivilegedSchemaObject* SchemaObject) = 0;
  // The capacity of the registry.
  virtual int32_t GetMaxManagers() = 0;

  // The manager registered under SchemaObject's handle. When there is none: with CreateIfNotFound
  // a new one, registered under the lowest free handle that SchemaObject then carries (the
  // registry's capacity error when it is full); otherwise nullptr.
  TNOXSchemaObjectManager* Get(TNOXPrivilegedSchemaObject* SchemaObject, bool CreateIfNotFound);
  // Gets (creating) the manager, takes LockType and opens it with its references. A re-entrant open
  // (the manager is opening) only counts the user. A failed lock or open releases the lock taken
  // and removes the manager when nobody uses it.
  TNOXSchemaObjectManager* Open(TNOXPrivilegedSchemaObject* SchemaObject, TNOXLockType LockType);
  // Clears SchemaObject's handle and frees (after ForceClose) the manager registered under it.
  void Remove(TNOXPrivilegedSchemaObject* SchemaObject);
  // Closes every manager without users (a kept manager stays open).
  void CloseAllUnused();
  // Closes every manager with KeepOpen cleared.
  void CloseAll();
  // Frees every manager that is not opened.
  void RemoveAllUnused();
  // The next registered manager after Handle (start with 0) in handle order; False when none.
  bool NextManager(int32_t& Handle, TNOXSchemaObjectManager*& Manager) const;

private:
  // The handle registry, made on first use with GetMaxManagers handles.
  TNOXHandleObjects& Managers();
  // Unregisters Manager, clears its object's handle, force-closes and frees it.
  void Discard(TNOXSchemaObjectManager* Manager);

  TNOXStorageDatabaseManager* FDatabaseManager;
  std::unique_ptr<TNOXHandleObjects> FManagers;
};

// The table managers of a database.
class TNOXTableManagers : public TNOXSchemaObjectManagers {
public:
  using TNOXSchemaObjectManagers::TNOXSchemaObjectManagers;
  // A table manager for the base table SchemaObject; 9999 for any other object.
  std::unique_ptr<TNOXSchemaObjectManager> CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                         TNOXPrivilegedSchemaObject* SchemaObject) override;
  int32_t GetMaxManagers() override { return MaxSchemaObjectManagers; }
};

// The view managers of a database.
class TNOXViewManagers : public TNOXSchemaObjectManagers {
public:
  using TNOXSchemaObjectManagers::TNOXSchemaObjectManagers;
  // A view manager for the view SchemaObject (noxviewmgr.cpp); 9999 for any other object.
  std::unique_ptr<TNOXSchemaObjectManager> CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                         TNOXPrivilegedSchemaObject* SchemaObject) override;
  int32_t GetMaxManagers() override { return MaxSchemaObjectManagers; }
};

// The routine managers of a database.
class TNOXRoutineManagers : public TNOXSchemaObjectManagers {
public:
  using TNOXSchemaObjectManagers::TNOXSchemaObjectManagers;
  // A routine manager for the function or procedure SchemaObject (noxviewmgr.cpp); 9999 for any
  // other object.
  std::unique_ptr<TNOXSchemaObjectManager> CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                         TNOXPrivilegedSchemaObject* SchemaObject) override;
  int32_t GetMaxManagers() override { return MaxSchemaObjectManagers; }
};

// The old-row values of one trigger invocation of a table or view: a detached row holding the
// values of the columns that the table's triggers read from the old row, every other value NULL.
class TNOXTriggerState {
public:
  // Row values over the owner's columns for its current row, and a detached old row with row
  // values bound to it.
  explicit TNOXTriggerState(TNOXVirtualTableManager* Owner);
  ~TNOXTriggerState();
  TNOXTriggerState(const TNOXTriggerState&) = delete;
  TNOXTriggerState& operator=(const TNOXTriggerState&) = delete;

  TNOXVirtualTableManager* VirtualTableManager() const { return FVirtualTableManager; }
  // The old-row values for the triggers.
  TNOXRowsetRowValues& OldRowValues() const { return *FOldRowValues; }

  // Reads row ExistingRowNumber and copies into the old row the values of the columns that the
  // table's triggers reference in their old row or list in UPDATE OF (a computed column stands for
  // the columns it references); every other old value is NULL. The row read is put back, also on
  // failure.
  void Initialize(int32_t ExistingRowNumber);

private:
  // Copies the value of Column (or, for a computed column, of the columns it references) from the
  // trigger row into the old row.
  void CopyReferencedColumn(int32_t ColumnIndex, std::vector<bool>& Copied);

  TNOXVirtualTableManager* FVirtualTableManager;
  std::unique_ptr<TNOXRowsetRowValues> FTriggerRowValues;
  std::unique_ptr<TNOXRowsetRow> FOldRow;
  std::unique_ptr<TNOXRowsetRowValues> FOldRowValues;
};

}  // namespace nox
