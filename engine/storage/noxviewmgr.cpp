// The view and routine managers and the registries that make them (see noxviewmgr.h).
#include "noxviewmgr.h"

#include "noxcursor.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxreadlockrelease.h"
#include "noxroutines.h"
#include "noxrowsetfile.h"
#include "noxtablemgr.h"
#include "noxviews.h"

namespace nox {

namespace {

// The static is built on the first call, so a factory can be registered during static
// initialisation whatever order the modules start in. It is returned by reference because
// SetViewQueryFactory assigns through it.
TNOXViewQueryFactory& ViewQueryFactory() {
  static TNOXViewQueryFactory Factory;
  return Factory;
}

// Runs Step as the system user in a copy of Manager's context; both come back also on failure.
template <class F>
void RunAsSystem(TNOXSchemaObjectManager& Manager, F&& Step) {
  // Scopes end in reverse order: the evaluator context comes back first, then the user. An
  // exception from Step passes through both destructors and on to the caller.
  TNOXSystemUserScope User(Manager.SessionManager());
  TNOXEvaluatorContextScope Context(Manager.Evaluator(), Manager.Context());
  Step();
}

// Raises the session's 503 for Operation unless the current user (the view's owner) holds
// Privilege on Object.
void CheckOwnerPrivilege(TNOXSchemaObjectManager& Manager, TNOXPrivilegedConfigObject& Object, int32_t Privilege,
                         StringView Operation) {
  // The operation and object name form the text of the error: u"SELECT FROM" on a table named
  // Orders gives "SELECT FROM Orders".
  Manager.SessionManager().CheckPrivilege(Object, Privilege, String(Operation) + u" " + Object.GetName());
}

// The manager a view's storage operations go to: down the chain of live results through views
// to the first manager that is not a view's.
TNOXVirtualTableManager* FindBaseTableManager(TNOXVirtualTableManager* Manager) {
  // For view A over view B over table T, A's result manager is B's, which is a view manager again,
  // and B's is T's, where the cast fails and T's manager is returned. The cast also fails on
  // nullptr, so a view in the chain without a query or an open result ends the loop with nullptr.
  while (auto* View = dynamic_cast<TNOXViewManager*>(Manager)) {
    TNOXViewQuery* Query = View->QueryManager();
    Manager = Query != nullptr ? Query->ViewResultManager() : nullptr;
  }
  return Manager;
}

}  // namespace

// The factory is consulted in OpenObject alone, so a change affects views opened later; a query
// already made stays with its manager.
void SetViewQueryFactory(TNOXViewQueryFactory Factory) { ViewQueryFactory() = std::move(Factory); }

// ---- TNOXViewManager: lifecycle ----------------------------------------------------------------

TNOXViewManager::TNOXViewManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXView* ViewToManage)
    : TNOXVirtualTableManager(OwnerDatabaseManager, ViewToManage), FView(ViewToManage) {}

TNOXViewManager::~TNOXViewManager() = default;

// Testing the factory before compiling means that an open refused for want of one leaves the view
// uncompiled.
void TNOXViewManager::OpenObject() {
  const TNOXViewQueryFactory& Factory = ViewQueryFactory();
  if (!Factory) throw ENOXException(ErrOther, u"View queries are not available");
  {
    // The block ends the system user's scope once the view is compiled; the factory below runs as
    // the caller's user again, but in this manager's evaluator context.
    TNOXSystemUserScope User(SessionManager());
    FView->Compile();
  }
  TNOXEvaluatorContextScope Scope(Evaluator(), Context());
  FQueryManager = Factory(*this, true, FView->WithCheck());
}

// The owner's rights are checked before any work on the query, so a refused view is neither
// prepared nor opened. The three steps depend on their order: ViewResultManager answers nullptr
// until OpenViewResult has run, and the base manager could not be found earlier.
void TNOXViewManager::InitializeObject() {
  CheckOwnerMayRead();
  RunAsSystem(*this, [&] {
    FQueryManager->PrepareView();
    FQueryManager->OpenViewResult();
    FBaseTableManager = FindBaseTableManager(FQueryManager->ViewResultManager());
  });
}

// The base pointer is cleared before the result is closed, so from then on Base() raises instead
// of reaching a manager that may go away with the result. The test of FQueryManager lets this run
// also when OpenObject failed before making the query.
void TNOXViewManager::FinalizeObject() {
  if (!FView->Temporary()) Evaluator().Reset(FView->Definition().Tokens());
  FBaseTableManager = nullptr;
  if (FQueryManager) FQueryManager->CloseViewResult();
}

void TNOXViewManager::CloseObject() {
  FQueryManager.reset();
  FView->Decompile();
}

// A set base pointer means the view is already initialised. On a first open it is still null and
// InitializeObject makes the check instead. Checking ahead of the inherited Open keeps a refused
// use from being counted.
void TNOXViewManager::Open(bool OpenReferenced) {
  if (FBaseTableManager != nullptr) CheckOwnerMayRead();
  TNOXVirtualTableManager::Open(OpenReferenced);
}

std::unique_ptr<TNOXCursor> TNOXViewManager::CreateCursor(StringView CursorName, bool OpenReadOnly, bool OpenExclusive,
                                                          bool Indexed) {
  // Base() is called here only for its exception: without a query the base pointer is null too,
  // provided FinalizeObject ran before CloseObject, so the caller gets the "not open" error rather
  // than a null dereference.
  if (!FQueryManager) Base();
  std::unique_ptr<TNOXCursor> Cursor;
  // The cursor leaves through the captured variable since RunAsSystem returns nothing. Only
  // opening it happens as the system user; the caller's user is back before the cursor is
  // returned.
  RunAsSystem(*this,
              [&] { Cursor = FQueryManager->OpenViewCursor(CursorName, OpenReadOnly, OpenExclusive, Indexed); });
  return Cursor;
}

// The first missing right raises and ends the check, tables and views before functions. Temporary
// views are exempt and return before the owner's scope is entered.
void TNOXViewManager::CheckOwnerMayRead() {
  if (FView->Temporary()) return;
  // The view's query runs as the system user, so its owner's rights are checked at each open; a
  // view whose owner names no user is refused here.
  TNOXUserScope Owner(SessionManager(), FView->BodyOwner());
  const TNOXReferencedVirtualTables& Tables = FView->ReferencedTables();
  for (int32_t i = 0; i < Tables.Count(); ++i)
    CheckOwnerPrivilege(*this, *Tables.GetVirtualTable(i), prSelect, u"SELECT FROM");
  // Functions need the execute right where tables need select; the error text then reads "EXECUTE"
  // followed by the function's name.
  const TNOXSelectedFunctions& Functions = FView->ReferencedFunctions();
  for (int32_t i = 0; i < Functions.Count(); ++i)
    CheckOwnerPrivilege(*this, *Functions.GetFunction(i), prExecute, u"EXECUTE");
}

// ---- TNOXViewManager: forwarded storage operations ---------------------------------------------

TNOXVirtualTableManager& TNOXViewManager::Base() const {
  // The pointer is null before InitializeObject, after FinalizeObject, and when the chain of views
  // ended in one without an open result. The forwarding methods go through here, so none of them
  // has to test for it.
  if (FBaseTableManager == nullptr)
    throw ENOXException(ErrNotOpen, FormatMsg(MsgNotOpen, {FView->GetTypeName(), FView->GetName(), u"row access"}));
  return *FBaseTableManager;
}

// A base manager without a rows file answers 0, so callers must not take the batch size as a
// divisor untested.
int32_t TNOXViewManager::GetBatchSize() {
  TNOXRowsetManager* Rows = Base().GetRowsetManager();
  return Rows != nullptr ? Rows->MaxBufferCount() : 0;
}

// The lists come from the base manager's table and not from FView, so column positions and index
// numbers agree with the rows and indexes that the forwarded operations work on.
TNOXColumns& TNOXViewManager::GetColumns() { return Base().VirtualTable()->Columns(); }

TNOXIndexes& TNOXViewManager::GetIndexes() { return Base().VirtualTable()->Indexes(); }

// This calls the base's InsertRow and not its Insert. The inherited Insert has already checked the
// view's rights and runs the view's triggers around this call; the base's own Insert frame is not
// entered.
void TNOXViewManager::InsertRow(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  Base().InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
}

// The update counter is passed on by reference, so a value the base manager stores in it reaches
// the view's caller.
void TNOXViewManager::UpdateRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  Base().UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
}

void TNOXViewManager::DeleteRow(TNOXRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  Base().DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
}

bool TNOXViewManager::CheckForChanges(bool ManualRefresh) {
  // The base table's read lock the check takes is given up also when the check raises.
  TNOXReadLockRelease Release(Base());
  // The answer is worked out before Release is destroyed, so the lock is still held while the base
  // compares its state.
  return Base().CheckForChanges(ManualRefresh);
}

void TNOXViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                              bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  Base().Refresh(RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck, ForceRowModifiedCheck);
}

// The answer has to be passed on unchanged: Update and Delete unlock the row afterwards only when
// it is true.
bool TNOXViewManager::LockAndRefresh(TNOXRowLockOwner RowOwner, int32_t RowNumber, int32_t RowVersion,
                                     int32_t RowUpdateCounter, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                                     bool KeepTransactionLock) {
  return Base().LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, SkipRowModifiedCheck,
                               ForceRowModifiedCheck, KeepTransactionLock);
}

void TNOXViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base().CheckLockVisibility(LockedRowNumber, RowNumber);
}

bool TNOXViewManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return Base().EndAlterIndex(IndexNumber, RemoveDuplicateRows);
}

// The inherited call's answer is dropped, as it is true in any case. On a view that is not
// initialised, Base() raises after it.
bool TNOXViewManager::Empty(bool IgnoreConstraints) {
  TNOXVirtualTableManager::Empty(IgnoreConstraints);
  return Base().Empty(IgnoreConstraints);
}

void TNOXViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& BlobStream,
                                     bool Decompress) {
  Base().ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}

// BlockNumber and CompressedSize are references, so what the base manager sets in them goes
// straight to the caller.
void TNOXViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TNOXMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  Base().WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TNOXViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TNOXMemoryStream& PublishedUpdatesStream,
                                                 bool Decompress) {
  Base().ReadPublishedUpdatesStream(BlockNumber, PublishedUpdatesStream, Decompress);
}

void TNOXViewManager::WritePublishedUpdatesStream(TNOXMemoryStream& PublishedUpdatesStream,
                                                  int32_t PublishedUpdatesCompression) {
  Base().WritePublishedUpdatesStream(PublishedUpdatesStream, PublishedUpdatesCompression);
}

// ---- TNOXRoutineManager --------------------------------------------------------------------------

TNOXRoutineManager::TNOXRoutineManager(TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXRoutine* RoutineToManage)
    : TNOXSchemaObjectManager(OwnerDatabaseManager, RoutineToManage), FRoutine(RoutineToManage) {}

TNOXRoutineManager::~TNOXRoutineManager() = default;

// Compiling comes first in both cases, since the evaluator is initialised over the compiled
// tokens. The system user's scope covers the whole switch, while the evaluator context is entered
// for SQL routines only. Other implementation types open nothing.
void TNOXRoutineManager::OpenObject() {
  TNOXSystemUserScope User(SessionManager());
  switch (FRoutine->ImplementationType()) {
    // The braces are required: without them the jump to the next case would cross the
    // initialisation of Scope, which C++ rejects.
    case itSQL: {
      FRoutine->Compile();
      TNOXEvaluatorContextScope Scope(Evaluator(), Context());
      Evaluator().Initialize(FRoutine->Definition().Tokens());
      break;
    }
    case itExternal:
      FRoutine->Compile();
      FRoutine->OpenModule();
      break;
    default:
      break;
  }
}

void TNOXRoutineManager::CloseObject() {
  // Every step runs; a failing one is logged and closing goes on.
  const auto Step = [&](auto&& Action) {
    try {
      Action();
    } catch (const std::exception& E) {
      SessionManager().LogException(E, fcCloseRoutine);
    }
  };
  Step([&] { Evaluator().Reset(FRoutine->Definition().Tokens()); });
  if (FRoutine->ImplementationType() == itSQL) Step([&] { FRoutine->Decompile(); });
  if (FRoutine->ImplementationType() == itExternal) Step([&] { FRoutine->CloseModule(); });
}

// ---- the registries ----------------------------------------------------------------------------

std::unique_ptr<TNOXSchemaObjectManager> TNOXViewManagers::CreateManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                                         TNOXPrivilegedSchemaObject* SchemaObject) {
  // The manager is returned unopened and keeps a plain pointer to the view without owning it, so
  // the view must outlive it.
  auto* View = dynamic_cast<TNOXView*>(SchemaObject);
  if (View == nullptr)
    throw ENOXException(ErrOther,
                        FormatMsg(u"The %s %s is not a view", {SchemaObject->GetTypeName(), SchemaObject->GetName()}));
  return std::make_unique<TNOXViewManager>(OwnerDatabaseManager, View);
}

std::unique_ptr<TNOXSchemaObjectManager> TNOXRoutineManagers::CreateManager(
    TNOXStorageDatabaseManager* OwnerDatabaseManager, TNOXPrivilegedSchemaObject* SchemaObject) {
  // An object of another class makes the cast answer nullptr and is refused by type and name, so a
  // TNOXRoutineManager is built over real routines only.
  auto* Routine = dynamic_cast<TNOXRoutine*>(SchemaObject);
  if (Routine == nullptr)
    throw ENOXException(ErrOther, FormatMsg(u"The %s %s is not a function or procedure",
                                            {SchemaObject->GetTypeName(), SchemaObject->GetName()}));
  return std::make_unique<TNOXRoutineManager>(OwnerDatabaseManager, Routine);
}

}  // namespace nox
