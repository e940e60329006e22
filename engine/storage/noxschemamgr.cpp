// Schema object managers, their registries and trigger states.
#include "noxschemamgr.h"

#include <exception>

#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxprivileges.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// Runs Step; a failure is kept in First unless an earlier one is kept already.
template <class F>
void RunKeepingFirstFailure(std::exception_ptr& First, F&& Step) {
  try {
    Step();
  } catch (...) {
    if (!First) First = std::current_exception();
  }
}

}  // namespace

// ---- TNOXSchemaObjectManager ----

TNOXSchemaObjectManager::TNOXSchemaObjectManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                 TNOXPrivilegedSchemaObject* SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager),
      FSchemaObject(SchemaObjectToManage),
      FEvaluator(&OwnerDatabaseManager->SessionManager().Evaluator()),
      FContext(std::make_unique<TNOXEvaluatorContext>()) {
  // The session is captured as a plain pointer, so copies of this context report to it without
  // reaching back to the manager. It must outlive the manager and those copies.
  FContext->SetDatabaseManager(OwnerDatabaseManager);
  TNOXStorageSessionManager* Session = &OwnerDatabaseManager->SessionManager();
  FContext->FOnProgress = [Session](int32_t PercentDone, bool& Continue) { Continue = Session->SetProgress(PercentDone); };
  FContext->FOnStatusMessage = [Session](StringView Msg) { Session->StatusMessage(Msg, false); };
  FContext->FOnLogMessage = [Session](StringView Msg) { Session->LogMessage(Msg); };
}

// Runs none of the close steps: virtual calls made from here would no longer reach the subclass.
// An open manager has to be closed first, as Discard does.
TNOXSchemaObjectManager::~TNOXSchemaObjectManager() = default;

TNOXStorageSessionManager& TNOXSchemaObjectManager::SessionManager() const { return FDatabaseManager->SessionManager(); }

void TNOXSchemaObjectManager::CheckPrivilege(int32_t PrivilegeNumber, StringView OperationText) {
  SessionManager().CheckPrivilege(*FSchemaObject, PrivilegeNumber, OperationText);
}

bool TNOXSchemaObjectManager::LockObject(TNOXLockType LockType) {
  if (LockType == ltNone) return false;
  // UnlockObject does not touch FOpened, so the object stays open while its kept shared lock is
  // exchanged for the exclusive one.
  if (LockType == ltExclusive && FOpened && FUseCount == 0 && FKeepOpen && FSchemaObject->IsLocked(lsSharedLocked))
    UnlockObject(ltShared);
  return FDatabaseManager->LockManager().LockObject(FSchemaObject, LockType, -1);
}

void TNOXSchemaObjectManager::UnlockObject(TNOXLockType LockType) {
  if (LockType == ltNone) return;
  FDatabaseManager->LockManager().UnlockObject(FSchemaObject, LockType);
}

bool TNOXSchemaObjectManager::TryLockRead() { return FDatabaseManager->LockManager().TryLockRead(FSchemaObject); }

void TNOXSchemaObjectManager::WaitForAnnouncedWriters() {
  FDatabaseManager->LockManager().WaitForAnnouncedWriters(FSchemaObject);
}

void TNOXSchemaObjectManager::ForceClose() {
  FKeepOpen = false;
  Close(true, true, true);
}

void TNOXSchemaObjectManager::InitializeOrFinalize() {
  try {
    InitializeObject();
    FInitialized = true;
  } catch (...) {
    // Also runs when InitializeObject stopped halfway, so a subclass's FinalizeObject has to cope
    // with a partly initialised object.
    RunIgnoringFailure([this] { FinalizeObject(); });
    FInitialized = false;
    throw;
  }
}

// Three cases: a closed object goes through open and initialise, an open one without users is
// refreshed and initialised again, and one that has users needs no step at all.
void TNOXSchemaObjectManager::OpenSteps() {
  if (!FOpened) {
    // Asked afresh for each open period, which overwrites a value set earlier through SetKeepOpen.
    FKeepOpen = CanKeepOpen();
    try {
      OpenObject();
      FOpened = true;
      InitializeOrFinalize();
    } catch (...) {
      // Reached from a failed OpenObject as well as from a failed initialisation, so CloseObject
      // must accept an object that is only partly open. In the second case FinalizeObject has
      // already run.
      RunIgnoringFailure([this] { CloseObject(); });
      FOpened = false;
      throw;
    }
  } else if (FUseCount == 0) {
    if (!FSchemaObject->InObjectState(osInTransaction)) {
      RefreshObject();
      // A manager kept under an exclusive lock would go on holding it without users. With
      // FKeepOpen cleared, the last Close closes the object and releases that lock.
      FKeepOpen = FKeepOpen && !FSchemaObject->IsLocked(lsExclusiveLocked);
    }
    // Close finalises when the count reaches 0 even if the object is kept open, so a kept manager
    // normally arrives here uninitialised.
    if (!FInitialized) InitializeOrFinalize();
  }
}

// FOpening breaks cycles of references. If A and B reference each other, opening A opens B, whose
// own open of A skips the steps and only raises A's count to 1; the outer call then raises it to
// 2.
void TNOXSchemaObjectManager::Open(bool OpenReferenced) {
  if (!FOpening) {
    FOpening = true;
    try {
      OpenSteps();
      if (OpenReferenced) {
        OpenReferences();
        // Counted only after OpenReferences succeeded, because Close runs CloseReferences once for
        // each count.
        ++FRefOpenCount;
      }
    } catch (...) {
      FOpening = false;
      throw;
    }
    FOpening = false;
  }
  if (FOpened) ++FUseCount;
}

void TNOXSchemaObjectManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  // Lowered before the FClosing test so that a re-entrant close still counts. In the A and B
  // cycle, closing A takes its count from 2 to 1, B's close takes it to 0 and returns at that
  // test, and the outer call then finds 0 and finishes the close.
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  FClosing = true;
  // Every step runs even when an earlier one failed, so that a failing step never leaves the
  // object locked or half open; the first failure passes on at the end.
  std::exception_ptr Failure;
  if (CloseReferenced && FRefOpenCount > 0) {
    --FRefOpenCount;
    RunKeepingFirstFailure(Failure, [this] { CloseReferences(); });
  }
  // A kept object is finalised here but not closed: with a count of 1 and FKeepOpen set,
  // Close(false, true, true) leaves count 0, FInitialized false, FOpened true and the lock in
  // place.
  if ((ForceClose || FUseCount == 0) && FInitialized) {
    RunKeepingFirstFailure(Failure, [this] { FinalizeObject(); });
    FInitialized = false;
  }
  if (ForceClose || (FUseCount == 0 && !FKeepOpen)) {
    // Comes before the unlock so that the subclass's close step still runs under the object's
    // lock.
    RunKeepingFirstFailure(Failure, [this] { CloseObject(); });
    if (UnlockAfterClose)
      RunKeepingFirstFailure(Failure, [this] {
        UnlockObject(FSchemaObject->IsLocked(lsExclusiveLocked) ? ltExclusive : ltShared);
      });
    // A forced close can come while users remain. Their later Close calls then return at the
    // FOpened test and do not take the count below 0.
    FUseCount = 0;
    FOpened = false;
  }
  FClosing = false;
  if (Failure) std::rethrow_exception(Failure);
}

// ---- TNOXSchemaObjectManagers ----

TNOXSchemaObjectManagers::TNOXSchemaObjectManagers(TNOXStorageDatabaseManager* OwnerDatabaseManager)
    : FDatabaseManager(OwnerDatabaseManager) {}

TNOXSchemaObjectManagers::~TNOXSchemaObjectManagers() {
  if (FManagers) FManagers->FreeObjects();
}

TNOXHandleObjects& TNOXSchemaObjectManagers::Managers() {
  // Made here and not in the constructor because GetMaxManagers is pure virtual and cannot be
  // called while the base class is being constructed.
  if (!FManagers) FManagers = std::make_unique<TNOXHandleObjects>(GetMaxManagers(), false);
  return *FManagers;
}

TNOXSchemaObjectManager* TNOXSchemaObjectManagers::Get(TNOXPrivilegedSchemaObject* SchemaObject, bool CreateIfNotFound) {
  if (SchemaObject->ManagerHandle() != 0) {
    auto* Found = static_cast<TNOXSchemaObjectManager*>(Managers().FindObject(SchemaObject->ManagerHandle()));
    // A handle that names another object's manager (a copied catalog object) is not this object's.
    if (Found != nullptr && Found->SchemaObject() == SchemaObject) return Found;
  }
  if (!CreateIfNotFound) return nullptr;
  std::unique_ptr<TNOXSchemaObjectManager> Manager = CreateManager(FDatabaseManager, SchemaObject);
  // The unique_ptr keeps ownership until registration is done: if AddObject raises, the new
  // manager is freed and the catalog object's handle is not changed.
  Managers().AddObject(Manager.get(), false);
  SchemaObject->SetManagerHandle(Manager->Handle());
  return Manager.release();
}

TNOXSchemaObjectManager* TNOXSchemaObjectManagers::Open(TNOXPrivilegedSchemaObject* SchemaObject, TNOXLockType LockType) {
  TNOXSchemaObjectManager* Manager = Get(SchemaObject, true);
  try {
    // The manager is already inside its own Open further up the call stack, so no lock is
    // requested for this nested call.
    if (Manager->Opening()) {
      Manager->Open(true);
    } else {
      // Only a lock this open took is given back when the open fails: a lock that was held
      // already belongs to the manager's other users.
      const bool Locked = Manager->LockObject(LockType);
      try {
        Manager->Open(true);
      } catch (...) {
        if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(LockType); });
        throw;
      }
    }
  } catch (...) {
    // A failed lock ends here too, so a kept manager without users is closed and freed as well.
    // One with users stays registered.
    if (Manager->UseCount() == 0) RunIgnoringFailure([&] { Remove(SchemaObject); });
    throw;
  }
  return Manager;
}

// Takes ownership first, so the manager is freed even when ForceClose raises. It is unregistered
// and its handle cleared before the close, so a lookup made by a close step no longer finds it.
void TNOXSchemaObjectManagers::Discard(TNOXSchemaObjectManager* Manager) {
  std::unique_ptr<TNOXSchemaObjectManager> Owned(Manager);
  Managers().RemoveObject(Manager, false);
  Manager->SchemaObject()->SetManagerHandle(0);
  Owned->ForceClose();
}

void TNOXSchemaObjectManagers::Remove(TNOXPrivilegedSchemaObject* SchemaObject) {
  const int32_t Handle = SchemaObject->ManagerHandle();
  if (Handle == 0) return;
  SchemaObject->SetManagerHandle(0);
  auto* Manager = static_cast<TNOXSchemaObjectManager*>(Managers().FindObject(Handle));
  // A handle naming another object's manager is only cleared from this object; that manager stays
  // with its own object.
  if (Manager != nullptr && Manager->SchemaObject() == SchemaObject) Discard(Manager);
}

void TNOXSchemaObjectManagers::CloseAllUnused() {
  std::exception_ptr Failure;
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager))
    if (Manager->UseCount() == 0) RunKeepingFirstFailure(Failure, [&] { Manager->Close(false, true, true); });
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXSchemaObjectManagers::CloseAll() {
  std::exception_ptr Failure;
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    // Cleared before Close, so that a manager whose count reaches 0 there is closed and unlocked
    // and not kept.
    Manager->SetKeepOpen(false);
    RunKeepingFirstFailure(Failure, [&] { Manager->Close(false, true, true); });
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXSchemaObjectManagers::RemoveAllUnused() {
  std::exception_ptr Failure;
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Manager = nullptr;
  // The walk continues from the handle number and not from the manager, which Discard has just
  // freed.
  while (NextManager(Handle, Manager))
    if (!Manager->Opened()) RunKeepingFirstFailure(Failure, [&] { Discard(Manager); });
  if (Failure) std::rethrow_exception(Failure);
}

bool TNOXSchemaObjectManagers::NextManager(int32_t& Handle, TNOXSchemaObjectManager*& Manager) const {
  if (!FManagers) return false;
  TNOXHandleObject* Object = nullptr;
  if (!FManagers->NextObject(Handle, Object)) return false;
  // Valid because Get is the one place that adds to this registry, and it adds schema object
  // managers only.
  Manager = static_cast<TNOXSchemaObjectManager*>(Object);
  return true;
}

std::unique_ptr<TNOXSchemaObjectManager> TNOXTableManagers::CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                                          TNOXPrivilegedSchemaObject* SchemaObject) {
  auto* Table = dynamic_cast<TNOXBaseTable*>(SchemaObject);
  if (Table == nullptr)
    throw ENOXException(ErrOther, FormatMsg(u"The %s %s is not a base table", {SchemaObject->GetTypeName(),
                                                                                 SchemaObject->GetName()}));
  return CreateTableManager(OwnerDatabaseManager, Table);
}

// ---- TNOXTriggerState ----

TNOXTriggerState::TNOXTriggerState(TNOXVirtualTableManager* Owner) : FVirtualTableManager(Owner) {
  TNOXRowsetManager* Rows = Owner->GetRowsetManager();
  TNOXColumns* Columns = &Owner->GetColumns();
  FTriggerRowValues = std::make_unique<TNOXRowsetRowValues>(Rows, Columns, false);
  FOldRow = Owner->CreateNewRow();
  FOldRowValues = std::make_unique<TNOXRowsetRowValues>(Rows, Columns, true);
  // The old row stays bound for the life of the state, while FTriggerRowValues is bound to a row
  // only during Initialize.
  FOldRowValues->SetRow(FOldRow.get());
}

TNOXTriggerState::~TNOXTriggerState() = default;

// Follows computed columns down to stored ones. If column 4 is computed from 1 and 2, all three
// are marked but only 1 and 2 are copied.
void TNOXTriggerState::CopyReferencedColumn(int32_t ColumnIndex, std::vector<bool>& Copied) {
  if (ColumnIndex < 0 || size_t(ColumnIndex) >= Copied.size() || Copied[size_t(ColumnIndex)]) return;
  // Marked before the recursion, so a column reached by several paths is handled once and a
  // circular reference ends.
  Copied[size_t(ColumnIndex)] = true;
  TNOXColumn* Column = FVirtualTableManager->GetColumns().GetColumn(ColumnIndex);
  if (Column->Computed()) {
    TNOXSelectedColumns& Referenced = Column->ReferencedColumns();
    for (int32_t i = 0; i < Referenced.Count(); ++i) CopyReferencedColumn(Referenced.GetColumn(i)->Position(), Copied);
    return;
  }
  FOldRowValues->RowValue(ColumnIndex).Assign(FTriggerRowValues->RowValue(ColumnIndex));
}

void TNOXTriggerState::Initialize(int32_t ExistingRowNumber) {
  // Read outside the try block: when GetRow fails there is no row to put back.
  TNOXRowsetRow* TriggerRow = FVirtualTableManager->GetRow(ExistingRowNumber, 0);
  try {
    FTriggerRowValues->SetRow(TriggerRow);
    // The same old row serves every call, so values from an earlier one are cleared first.
    FOldRow->Initialize();
    FOldRowValues->Clear();
    TNOXTriggers& Triggers = FVirtualTableManager->VirtualTable()->Triggers();
    // Shared by all triggers of the table: the old row ends up with the union of the columns they
    // need, each copied once.
    std::vector<bool> Copied(size_t(FVirtualTableManager->GetColumns().Count()), false);
    for (int32_t t = 0; t < Triggers.Count(); ++t) {
      TNOXTrigger* Trigger = Triggers.GetTrigger(t);
      TNOXSelectedColumns& OldColumns = Trigger->ReferencedOldRowColumns();
      for (int32_t c = 0; c < OldColumns.Count(); ++c) CopyReferencedColumn(OldColumns.GetColumn(c)->Position(), Copied);
      // The columns of UPDATE OF are compared with their old values to decide whether the trigger
      // fires, whether or not its body reads them.
      TNOXTriggerColumns& UpdateColumns = Trigger->TriggerColumns();
      for (int32_t c = 0; c < UpdateColumns.Count(); ++c)
        CopyReferencedColumn(UpdateColumns.GetTriggerColumn(c)->GetColumn()->Position(), Copied);
    }
  } catch (...) {
    FTriggerRowValues->SetRow(nullptr);
    RunIgnoringFailure([&] { FVirtualTableManager->PutRow(TriggerRow); });
    throw;
  }
  // Unbound before PutRow so that the row values do not keep pointing at a row already handed
  // back. A PutRow failure is raised here, while on the failure path above it is dropped in favour
  // of the first error.
  FTriggerRowValues->SetRow(nullptr);
  FVirtualTableManager->PutRow(TriggerRow);
}

}  // namespace nox
