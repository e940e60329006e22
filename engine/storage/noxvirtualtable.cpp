// The virtual table manager: cursors, triggers, the row-operation frames and the row errors.
#include "noxvirtualtable.h"

#include <exception>

#include "noxblobfile.h"
#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxprivileges.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtriggers.h"

namespace nox {

namespace {

// The function code under which a failing trigger is logged ("Execute Trigger").
constexpr int32_t ExecuteTriggerFunctionCode = 153;

// The operations' names in the read-only and privilege errors, their lengths known when compiled
// (a row operation passes them on every row).
constexpr StringView InsertText = u"INSERT";
constexpr StringView UpdateText = u"UPDATE";
constexpr StringView DeleteText = u"DELETE";

// Built on first use, so registration does not depend on the order in which modules are
// initialised. An empty function means that none is registered, which CreateCursor reports as an
// error.
TNOXTableCursorFactory& CursorFactory() {
  static TNOXTableCursorFactory Factory;
  return Factory;
}

// Whether a listed column of an UPDATE trigger changed: for a BEFORE trigger the new value is
// Modified, for an AFTER trigger it was (LastModified), and in both it differs from the old value
// as stored (SameStoredValue: a new spelling that the column's collation finds equal is stored, so
// it is a change). ERROR triggers with a column list never fire for updates.
bool UpdateColumnsChanged(TNOXTrigger& Trigger, TNOXRowValues* NewRowValues, TNOXRowValues* OldRowValues) {
  if (NewRowValues == nullptr || Trigger.ActionTime() == tatError) return false;
  TNOXTriggerColumns& Columns = Trigger.TriggerColumns();
  // One changed column is enough. With a listed column holding 10, assigning 10 again marks it as
  // assigned but the stored values match, so the loop goes on; assigning 12 returns true.
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TNOXColumn* Column = Columns.GetTriggerColumn(i)->GetColumn();
    const TNOXRowValue& NewValue = NewRowValues->RowValue(Column->Position());
    const bool Assigned = Trigger.ActionTime() == tatBefore ? NewValue.Modified() : NewValue.LastModified();
    if (!Assigned) continue;
    // Without old values there is nothing to compare with, so an assigned column counts as
    // changed.
    if (OldRowValues == nullptr) return true;
    if (!SameStoredValue(NewValue, OldRowValues->RowValue(Column->Position()))) return true;
  }
  return false;
}

// True when any value of the row is Modified.
bool AnyValueModified(const TNOXRowValues& Values) {
  // Update uses this to leave early, before it locks anything or fires a trigger.
  for (int32_t i = 0; i < Values.Count(); ++i)
    if (Values.RowValue(i).Modified()) return true;
  return false;
}

}  // namespace

void SetTableCursorFactory(TNOXTableCursorFactory Factory) { CursorFactory() = std::move(Factory); }

// The factory is returned as a copy, so a caller can keep it, register another and put the first
// back later.
TNOXTableCursorFactory TableCursorFactory() { return CursorFactory(); }

TNOXVirtualTableManager::TNOXVirtualTableManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                 TNOXVirtualTable* VirtualTable)
    : TNOXSchemaObjectManager(OwnerDatabaseManager, VirtualTable), FVirtualTable(VirtualTable) {
  // The table is set once in the manager's own context, so code evaluated in a scope over
  // Context() finds it as the current table.
  Context().FCurrentTable = VirtualTable;
}

TNOXVirtualTableManager::~TNOXVirtualTableManager() = default;

// ---- cursors ----

std::unique_ptr<TNOXCursor> TNOXVirtualTableManager::CreateCursor(StringView CursorName, bool OpenReadOnly,
                                                                  bool OpenExclusive, bool Indexed) {
  const TNOXTableCursorFactory& Factory = CursorFactory();
  if (!Factory)
    throw ENOXException(ErrOther, FormatMsg(u"No cursor can be opened on the %s %s: cursors are not available",
                                            {FVirtualTable->GetTypeName(), FVirtualTable->GetName()}));
  // The value -1 stands for no active index and stays when Indexed is false or no index matches.
  // The loop stops at the first index whose type is 1: for types 0, 2, 1, 1 the answer is 2.
  int32_t ActiveIndex = -1;
  if (Indexed) {
    TNOXIndexes& Indexes = GetIndexes();
    for (int32_t i = 0; i < Indexes.Count() && ActiveIndex < 0; ++i)
      if (Indexes.GetIndex(i)->IndexType() == 1) ActiveIndex = i;
  }
  // A read-only table forces a read-only cursor even when the caller asked for a writable one.
  return Factory(*this, CursorName, OpenReadOnly || FVirtualTable->ReadOnly(), OpenExclusive, Indexed, ActiveIndex);
}

// ---- errors ----

void TNOXVirtualTableManager::RaiseRowError(int32_t Code, StringView Template) {
  // This never returns. Template must take exactly two values, the type name and the name of the
  // table.
  throw ENOXException(Code, FormatMsg(Template, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()}));
}

void TNOXVirtualTableManager::RowLockError() { RaiseRowError(ErrRowLock, MsgRowLock); }
void TNOXVirtualTableManager::RowUnlockError() { RaiseRowError(ErrRowUnlock, MsgRowUnlock); }
void TNOXVirtualTableManager::RowDeletedError() { RaiseRowError(ErrRowDeleted, MsgRowDeleted); }
void TNOXVirtualTableManager::RowModifiedError() { RaiseRowError(ErrRowModified, MsgRowModified); }
void TNOXVirtualTableManager::RowNotVisibleError() { RaiseRowError(ErrRowNotVisible, MsgRowNotVisible); }

// The message takes the operation as a third value, so RaiseRowError with its two cannot build it.
void TNOXVirtualTableManager::ReadOnlyError(StringView OperationText) {
  throw ENOXException(ErrReadOnly, FormatMsg(MsgReadOnly, {FVirtualTable->GetTypeName(), FVirtualTable->GetName(),
                                                           OperationText}));
}

// System objects pass even when they are marked read-only, so the flag does not stop writes to
// them.
void TNOXVirtualTableManager::CheckReadOnly(StringView OperationText) {
  if (FVirtualTable->ReadOnly() && !FVirtualTable->SystemObject()) ReadOnlyError(OperationText);
}

void TNOXVirtualTableManager::SetDefaultValues(TNOXRowValues&) {}

// The default has nothing to empty and reports success; managers with storage override it.
bool TNOXVirtualTableManager::Empty(bool) { return true; }

namespace {

// Calls Visit with each file of Manager whose update counter is part of the table's: the rows and
// index files, and the BLOB file when the table has BLOB columns (without them the file is never
// written through the table and takes no part).
template <class F>
void ForEachCountedFile(TNOXVirtualTableManager& Manager, F&& Visit) {
  // The array may hold nullptr for a missing file or for a table without BLOB columns; the loop
  // skips those, so Visit can take a reference.
  const TNOXTableFileManager* Files[] = {
      Manager.GetRowsetManager(), Manager.GetIndexManager(),
      Manager.GetColumns().HasBlobColumns() ? Manager.GetBlobManager() : nullptr};
  for (const TNOXTableFileManager* File : Files)
    if (File != nullptr) Visit(*File);
}

}  // namespace

// With counts of 2 for the rows file, 1 for the index file and 4 for the BLOB file, the sum is 7
// with BLOB columns and 3 without. A manager with none of these files answers 0.
uint64_t TNOXVirtualTableManager::GetRollbackCount() {
  uint64_t Sum = 0;
  ForEachCountedFile(*this, [&](const TNOXTableFileManager& File) { Sum += File.RollbackCount(); });
  return Sum;
}

bool TNOXVirtualTableManager::HasUncommittedChanges() {
  bool Pending = false;
  ForEachCountedFile(*this, [&](const TNOXTableFileManager& File) {
    const TNOXBaseTable& Table = File.Table();
    // Pending writes of a temporary result set are left out; a temporary table that is no result
    // set still counts. Once Pending is true it stays true, whatever the later files hold.
    Pending = Pending || (File.HasPendingWrites() && !(Table.ResultSet() && Table.Temporary()));
  });
  return Pending;
}

// ---- triggers ----

bool TNOXVirtualTableManager::HasTriggers() const { return FVirtualTable->Triggers().Count() > 0; }

void TNOXVirtualTableManager::InitializeTriggers() {
  // ResetTriggers has the same guard and the two must stay alike, so that what is initialised here
  // is also reset there.
  if (!HasTriggers() || FVirtualTable->Maintenance()) return;
  TNOXEvaluatorContextScope Scope(Evaluator(), Context());
  TNOXTriggers& Triggers = FVirtualTable->Triggers();
  for (int32_t i = 0; i < Triggers.Count(); ++i) {
    TNOXTrigger* Trigger = Triggers.GetTrigger(i);
    Evaluator().Initialize(Trigger->ConditionExpr().Tokens());
    Evaluator().Initialize(Trigger->Definition().Tokens());
  }
}

void TNOXVirtualTableManager::ResetTriggers() {
  if (!HasTriggers() || FVirtualTable->Maintenance()) return;
  TNOXTriggers& Triggers = FVirtualTable->Triggers();
  for (int32_t i = 0; i < Triggers.Count(); ++i) {
    TNOXTrigger* Trigger = Triggers.GetTrigger(i);
    Evaluator().Reset(Trigger->ConditionExpr().Tokens());
    Evaluator().Reset(Trigger->Definition().Tokens());
  }
}

void TNOXVirtualTableManager::CreateTriggerStates() {
  FTriggerStates = std::make_unique<TNOXObjectStack<TNOXTriggerState>>();
}

void TNOXVirtualTableManager::FreeTriggerStates() {
  FTriggerState.reset();
  FTriggerStates.reset();
}

// The state read here supplies the OLD values for Update and Delete, so it has to be taken before
// the row is written.
void TNOXVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  if (!HasTriggers()) return;
  // The new state is complete before anything moves, so a failed read leaves the stack as it was.
  auto State = std::make_unique<TNOXTriggerState>(this);
  State->Initialize(ExistingRowNumber);
  if (!FTriggerStates) CreateTriggerStates();
  // The current state is stacked even when it is null, as on the outermost operation, so the
  // matching pop brings back null. If a trigger on row 5 updates row 8 of the same table, the
  // state of row 5 waits on the stack and is current again after the pop.
  FTriggerStates->Push(std::move(FTriggerState));
  FTriggerState = std::move(State);
}

// Without triggers PushTriggerState did nothing, so nothing is popped; each pop must match a push
// that succeeded.
void TNOXVirtualTableManager::PopTriggerState() {
  if (!HasTriggers() || !FTriggerStates) return;
  FTriggerState = FTriggerStates->Pop();
}

// Answers whether the body ran. The two flags are cleared first, so a trigger that is disabled or
// passed over reports neither an abort nor a retry.
bool TNOXVirtualTableManager::ExecuteTrigger(TNOXTrigger& Trigger, TNOXTableOperation Operation, bool& Aborted,
                                             bool& Retry, const ENOXException* Exception, TNOXRowValues* NewRowValues,
                                             TNOXRowValues* OldRowValues) {
  Aborted = false;
  Retry = false;
  if (!Trigger.Enabled()) return false;
  // The column list matters for updates alone: a trigger without a list fires on every update, and
  // on other operations the list is not looked at.
  if (Operation == toUpdateRow && Trigger.TriggerColumns().Count() > 0 &&
      !UpdateColumnsChanged(Trigger, NewRowValues, OldRowValues))
    return false;
  // The failure is logged here and then raised again, so the caller still decides whether the
  // operation fails or an error trigger handles it.
  try {
    return RunTrigger(Trigger, Operation, Aborted, Retry, Exception, NewRowValues, OldRowValues);
  } catch (const std::exception& E) {
    SessionManager().LogException(E, ExecuteTriggerFunctionCode);
    throw;
  }
}

bool TNOXVirtualTableManager::RunTrigger(TNOXTrigger& Trigger, TNOXTableOperation Operation, bool& Aborted,
                                         bool& Retry, const ENOXException* Exception, TNOXRowValues* NewRowValues,
                                         TNOXRowValues* OldRowValues) {
  // A trigger not yet compiled is compiled on its first run, before the context is pushed, so a
  // compile error leaves nothing to restore.
  if (!Trigger.Definition().Compiled()) Trigger.Compile();
  TNOXExprToken* Body = Trigger.Definition().Tokens();
  if (Body == nullptr)
    throw ENOXException(ErrOther, FormatMsg(u"The trigger %s of the %s %s cannot run: its body is not compiled",
                                            {Trigger.GetName(), FVirtualTable->GetTypeName(), FVirtualTable->GetName()}));
  // The compiled body carries its row pair as argument 1, with the old row as that token's
  // argument 0 and the new row as its argument 1.
  TNOXExprToken& Rows = *Body->Argument(1);
  TNOXExprToken& OldRow = *Rows.Argument(0);
  TNOXExprToken& NewRow = *Rows.Argument(1);

  TNOXStorageEvaluator& Eval = Evaluator();
  TNOXEvaluatorContext* Saved = Eval.PushContext(Context());
  TNOXEvaluatorContext& Current = *Eval.Context();
  // Only a base table has the loading flag. For a view the cast fails and the flag stays as the
  // pushed context has it.
  if (auto* Table = dynamic_cast<TNOXBaseTable*>(FVirtualTable)) Current.FLoadingUpdates = Table->LoadingUpdates();
  Current.FOperationType = Operation;
  Current.FCurException = Exception;
  // Counts the token values pushed so far, so that Restore undoes exactly those, last one first.
  // If pushing NewRow raises, Pushed is 1 and only OldRow is popped before the context.
  int32_t Pushed = 0;
  const auto Restore = [&]() noexcept {
    if (Pushed > 1) Eval.PopTokenValue(NewRow);
    if (Pushed > 0) Eval.PopTokenValue(OldRow);
    Eval.PopContext(Saved);
  };
  bool Ran = false;
  try {
    Eval.PushTokenValue(OldRow);
    ++Pushed;
    Eval.PushTokenValue(NewRow);
    ++Pushed;
    // Either side may be null: an insert has no old row and a delete has no new one.
    Eval.AttachRowValues(OldRow, OldRowValues);
    Eval.AttachRowValues(NewRow, NewRowValues);
    bool Fires = true;
    if (TNOXExprToken* Condition = Trigger.ConditionExpr().Tokens()) {
      Eval.Evaluate(Condition);
      // A condition that evaluates to null counts as false, so the trigger does not fire. A
      // trigger without a condition always fires.
      Fires = !Condition->Value()->Null() && Condition->Value()->AsBoolean();
    }
    if (Fires) {
      Eval.ExecuteRoutine(*Body);
      Ran = true;
      // Both flags live in the pushed context, so they must be read before Restore pops it.
      Retry = Current.FRetryAfterException;
      Aborted = Current.FAborted;
    }
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  return Ran;
}

TNOXReferencedTriggers& TNOXVirtualTableManager::TriggerList(int32_t ActionTime, int32_t TriggerType) const {
  return FVirtualTable->Triggers().EventTriggers(ActionTime, static_cast<TNOXTriggerEvent>(TriggerType));
}

TNOXUser* TNOXVirtualTableManager::BodyOwner() const { return FVirtualTable->BodyOwner(); }

void TNOXVirtualTableManager::ExecuteTriggerList(int32_t ActionTime, TNOXRowValues* OldRowValues,
                                                 TNOXRowValues* NewRowValues, bool& Aborted,
                                                 TNOXTableOperation Operation, int32_t TriggerType) {
  // An empty list reports no abort and returns before the user is switched, which keeps events
  // without triggers cheap.
  Aborted = false;
  TNOXReferencedTriggers& List = TriggerList(ActionTime, TriggerType);
  if (List.Count() == 0) return;
  // Trigger types up to toDeleteRow are themselves row operations and decide what the trigger
  // sees; for higher ones the Operation given by the caller is used.
  const auto TriggerOperation = TriggerType <= toDeleteRow ? static_cast<TNOXTableOperation>(TriggerType) : Operation;
  // The triggers run with the rights of the table's body owner and not the caller's; the scope
  // gives the caller back on return or failure.
  TNOXUserScope Owner(SessionManager(), BodyOwner());
  bool Retry = false;
  // The first abort ends the list: if the second of three triggers aborts, the third does not run.
  // A retry request is ignored here, as it has a meaning for error triggers only.
  for (int32_t i = 0; i < List.Count() && !Aborted; ++i)
    ExecuteTrigger(*List.GetTrigger(i), TriggerOperation, Aborted, Retry, nullptr, NewRowValues, OldRowValues);
}

void TNOXVirtualTableManager::ExecuteBeforeTriggers(TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues,
                                                    bool& Aborted, TNOXTableOperation Operation, int32_t TriggerType) {
  ExecuteTriggerList(tatBefore, OldRowValues, NewRowValues, Aborted, Operation, TriggerType);
}

void TNOXVirtualTableManager::ExecuteAfterTriggers(TNOXRowValues* OldRowValues, TNOXRowValues* NewRowValues,
                                                   bool& Aborted, TNOXTableOperation Operation, int32_t TriggerType) {
  ExecuteTriggerList(tatAfter, OldRowValues, NewRowValues, Aborted, Operation, TriggerType);
}

bool TNOXVirtualTableManager::ExecuteErrorTriggers(const ENOXException& Exception, TNOXRowValues* OldRowValues,
                                                   bool& Aborted, bool& Retry, TNOXTableOperation Operation,
                                                   int32_t TriggerType, TNOXRowValues* NewRowValues) {
  Aborted = false;
  Retry = false;
  bool Ran = false;
  TNOXReferencedTriggers& List = TriggerList(tatError, TriggerType);
  if (List.Count() == 0) return false;
  const auto TriggerOperation = TriggerType <= toDeleteRow ? static_cast<TNOXTableOperation>(TriggerType) : Operation;
  TNOXUserScope Owner(SessionManager(), BodyOwner());
  // A retry or an abort ends the list. The answer is true once at least one trigger ran; false
  // tells RunWithTriggers that nobody handled the exception, which it then raises again.
  for (int32_t i = 0; i < List.Count() && !Retry && !Aborted; ++i)
    if (ExecuteTrigger(*List.GetTrigger(i), TriggerOperation, Aborted, Retry, &Exception, NewRowValues, OldRowValues))
      Ran = true;
  return Ran;
}

// ---- the row-operation frames ----

template <typename TRowOperation>
bool TNOXVirtualTableManager::RunWithTriggers(int32_t TriggerType, TNOXRowValues* OldRowValues,
                                              TNOXRowValues* NewRowValues, const TRowOperation& RowOperation) {
  // For row operations the trigger type and the operation share the same numbers, which is what
  // makes this cast valid.
  const auto Operation = static_cast<TNOXTableOperation>(TriggerType);
  // A table without triggers (the common case, once per row) looks up none of the event lists.
  const bool Triggered = HasTriggers();
  // A running statement's own write of a row without triggers is part of that statement, which
  // fails with it: the row needs no statement of its own.
  if (DatabaseManager()->TakeStatementRow(*this) && !Triggered) {
    RowOperation();
    return true;
  }
  const bool HasBefore = Triggered && TriggerList(tatBefore, TriggerType).Count() > 0;
  const bool HasAfter = Triggered && TriggerList(tatAfter, TriggerType).Count() > 0;
  const bool HasError = Triggered && TriggerList(tatError, TriggerType).Count() > 0;
  bool Result = false;
  bool Retry = false;
  // A row operation of a cursor is a statement of its own: the row and its triggers' work commit
  // together or not at all (inside a statement's row it joins that statement).
  TNOXStatementScope Statement(*DatabaseManager());
  // A pass is BEFORE triggers, the row operation, then AFTER triggers. When an error trigger asks
  // for a retry, the whole pass is repeated, BEFORE triggers included.
  do {
    Retry = false;
    bool Aborted = false;
    try {
      if (HasBefore) {
        ExecuteBeforeTriggers(OldRowValues, NewRowValues, Aborted, Operation, TriggerType);
        // An abort is no error: the loop ends with Result still false on a first pass, the row is
        // not written, and the statement is committed below with whatever the triggers did.
        if (Aborted) break;
      }
      RowOperation();
      Result = true;
      if (HasAfter) {
        ExecuteAfterTriggers(OldRowValues, NewRowValues, Aborted, Operation, TriggerType);
        // The row is already written at this point, so an abort by an AFTER trigger still answers
        // true.
        if (Aborted) break;
      }
    } catch (const ENOXException& E) {
      if (!HasError) throw;
      // An error trigger that runs and asks for neither retry nor abort swallows the exception,
      // and the loop ends normally. If none ran, the exception goes on and the statement scope
      // ends without its commit.
      if (!ExecuteErrorTriggers(E, OldRowValues, Aborted, Retry, Operation, TriggerType, NewRowValues)) throw;
      if (Aborted) break;
    }
  } while (Retry);
  // Both normal ends and aborts arrive here; only an exception leaves the frame without
  // committing.
  Statement.Commit();
  return Result;
}

template <typename TOperation>
bool TNOXVirtualTableManager::RunLockedRowOperation(bool Locked, int32_t ExistingRowNumber,
                                                    const TOperation& Operation) {
  bool Result = false;
  try {
    // The push lies inside the outer try so that a failed read of the old row still unlocks the
    // row. It lies outside the inner one because a state that was never pushed must not be popped.
    PushTriggerState(ExistingRowNumber);
    try {
      Result = Operation();
    } catch (...) {
      PopTriggerState();
      throw;
    }
    PopTriggerState();
  } catch (...) {
    // A failing unlock is ignored here so that it cannot replace the exception already on its way.
    // Locked is the answer of LockAndRefresh; when it is false, the lock is left as it is.
    if (Locked) RunIgnoringFailure([&] { Unlock(ExistingRowNumber); });
    throw;
  }
  if (Locked) Unlock(ExistingRowNumber);
  return Result;
}

bool TNOXVirtualTableManager::Insert(TNOXRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                     int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  CheckReadOnly(InsertText);
  CheckPrivilege(prInsert, InsertText);
  // A new row has no old values and nothing to lock beforehand, so the locked frame and the
  // trigger state are not used.
  return RunWithTriggers(toInsertRow, nullptr, &NewRowValues, [&] {
    InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
  });
}

bool TNOXVirtualTableManager::Update(TNOXRowLockOwner ExistingRowOwner, TNOXRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter, bool CheckRight) {
  CheckReadOnly(UpdateText);
  if (CheckRight) CheckPrivilege(prUpdate, UpdateText);
  // An update that assigned nothing ends here with false: no lock, no refresh and no triggers. The
  // read-only and privilege checks come first, so it can still be refused.
  if (!AnyValueModified(ExistingRowValues)) return false;
  bool Locked = false;
  // Under the optimistic protocol the row is locked only now, for the length of this operation.
  // Otherwise it is merely refreshed, and Locked stays false so that no lock is given up
  // afterwards.
  if (SessionManager().RowLockProtocol() == rpOptimistic)
    Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, false,
                            false, true);
  else
    Refresh(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, false, false);
  return RunLockedRowOperation(Locked, ExistingRowNumber, [&] {
    // This is read inside the operation because the state is pushed just before it runs; without
    // triggers there is none and the pointer is null. Nested operations move the owning pointer
    // onto the stack but not the state itself, so the address stays valid.
    TNOXRowValues* OldRowValues = FTriggerState ? &FTriggerState->OldRowValues() : nullptr;
    return RunWithTriggers(toUpdateRow, OldRowValues, &ExistingRowValues, [&] {
      UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
    });
  });
}

bool TNOXVirtualTableManager::Delete(TNOXRowLockOwner ExistingRowOwner, TNOXRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckReadOnly(DeleteText);
  CheckPrivilege(prDelete, DeleteText);
  // Unlike Update, this locks under every lock protocol and forces the check for a modified row,
  // so a row that was changed meanwhile is not deleted unnoticed.
  const bool Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter,
                                     false, true, true);
  return RunLockedRowOperation(Locked, ExistingRowNumber, [&] {
    TNOXRowValues* OldRowValues = FTriggerState ? &FTriggerState->OldRowValues() : nullptr;
    // The new side is null for a delete; triggers get the stored row, read after the lock was
    // taken, as the old one.
    return RunWithTriggers(toDeleteRow, OldRowValues, nullptr, [&] {
      DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
    });
  });
}

}  // namespace nox
