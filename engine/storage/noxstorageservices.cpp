// The evaluator context, the context and value stacks of the storage evaluator and the scopes over
// them and the session's current user; the database manager's rollback journal and statements.
#include "noxstorageservices.h"

#include <algorithm>

#include "noxconfig.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxvalue.h"

namespace nox {

void TNOXEvaluatorContext::SetDatabaseManager(TNOXStorageDatabaseManager* Manager) {
  FDatabaseManager = Manager;
  FCurrentDatabaseManager = Manager;
}

void TNOXEvaluatorContext::ResetCurrentDatabaseManager() {
  TNOXStorageDatabaseManager* Current = FCurrentDatabaseManager;
  FCurrentDatabaseManager = FDatabaseManager;
  if (Current != nullptr && Current != FDatabaseManager) Current->Close(false);
}

TNOXStorageEvaluator::TNOXStorageEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : TNOXExprEvaluator(CharacterSetToUse, UseStandardNullBehavior) {}

TNOXStorageEvaluator::~TNOXStorageEvaluator() = default;

TNOXEvaluatorContext* TNOXStorageEvaluator::PushContext(const TNOXEvaluatorContext& ContextToAssign) {
  if (FContextDepth >= MaxContextDepth)
    throw ENOXException(ErrNestingDepth, FormatMsg(MsgNestingDepth, {IntegerToStr(MaxContextDepth)}));
  std::unique_ptr<TNOXEvaluatorContext>& Context = FContexts[FContextDepth];
  if (Context)
    Context->Assign(ContextToAssign);
  else
    Context = std::make_unique<TNOXEvaluatorContext>(ContextToAssign);
  TNOXEvaluatorContext* Previous = FContext;
  FContext = Context.get();
  ++FContextDepth;
  return Previous;
}

TNOXEvaluatorContext* TNOXStorageEvaluator::ResultContext(const TNOXExprToken* SelectList) const {
  if (FContext == nullptr || FContext->FResultSelectList == SelectList) return FContext;
  for (int32_t Depth = FContextDepth - 1; Depth >= 0; --Depth)
    if (FContexts[Depth] && FContexts[Depth]->FResultSelectList == SelectList) return FContexts[Depth].get();
  return FContext;
}

void TNOXStorageEvaluator::PopContext(TNOXEvaluatorContext* SavedContext) noexcept {
  // The handled exception's copy goes with the evaluation, as it did when the context was freed.
  if (FContext != nullptr) FContext->FHandledException.reset();
  FContext = SavedContext;
  if (FContextDepth > 0) --FContextDepth;
}

void TNOXStorageEvaluator::PushTokenValue(TNOXExprToken& Token) { FValueStack.push_back(Token.TakeValue()); }

void TNOXStorageEvaluator::PopTokenValue(TNOXExprToken& Token) {
  if (FValueStack.empty()) return;
  Token.SetValue(std::move(FValueStack.back()));
  FValueStack.pop_back();
}

TNOXEvaluatorContextScope::TNOXEvaluatorContextScope(TNOXStorageEvaluator& Evaluator,
                                                     const TNOXEvaluatorContext& Context)
    : FEvaluator(Evaluator), FSaved(Evaluator.PushContext(Context)) {
  FEvaluator.Context()->FCurrentRowValues = nullptr;
}

TNOXUserScope::TNOXUserScope(TNOXStorageSessionManager& Session, TNOXUser* User) : FSession(Session) {
  FSession.PushCurrentUser();
  try {
    FSession.SetCurrentUser(User);
  } catch (...) {
    FSession.PopCurrentUser();
    throw;
  }
}

TNOXSystemUserScope::TNOXSystemUserScope(TNOXStorageSessionManager& Session)
    : TNOXUserScope(Session, Session.Config().GetSystemUser()) {}

TNOXStorageDatabaseManager::TNOXStorageDatabaseManager() = default;
TNOXStorageDatabaseManager::~TNOXStorageDatabaseManager() = default;

TNOXRollbackJournal* TNOXStorageDatabaseManager::RollbackJournal(TNOXFileManager& Files) {
  if (Files.VirtualOnly()) return nullptr;
  if (!FRollbackJournal) FRollbackJournal = std::make_unique<TNOXRollbackJournal>(Files, GetDatabaseFullPath());
  return FRollbackJournal.get();
}

// ---- statements ------------------------------------------------------------------------------

void TNOXStorageDatabaseManager::JoinStatement(TNOXTableManager& Table, TNOXFileManager& Files) {
  FStatementTables.reserve(FStatementTables.size() + 1);
  if (FStatementTables.empty() && FStatementJournal == nullptr) {
    if (TNOXRollbackJournal* Journal = RollbackJournal(Files)) {
      Journal->BeginCommit();
      FStatementJournal = Journal;
    }
  }
  FStatementTables.push_back(&Table);
}

void TNOXStorageDatabaseManager::NoteRowChange(TNOXTableManager& Table, TNOXTableOperation Operation, int32_t RowNumber,
                                               bool InFile, std::shared_ptr<TNOXRowsetRow>&& OldRow) {
  if (InFile) {
    if (!JoinsLatestChange(Table, Operation, RowNumber)) FUndoLog.push_back({&Table, Operation, RowNumber, 1, nullptr});
    return;
  }
  // Room for the copy before the entry goes in, so that the push below cannot fail once it is in;
  // grown by doubling, as one reserved row at a time would copy the list at every change.
  if (FOldRows.size() == FOldRows.capacity()) FOldRows.reserve(std::max<size_t>(16, 2 * FOldRows.size()));
  FUndoLog.push_back({&Table, Operation, RowNumber, CopiedRow, OldRow.get()});
  FOldRows.push_back(std::move(OldRow));
}

void TNOXStorageDatabaseManager::UndoRowChanges(size_t Mark) noexcept {
  if (FUndoLog.size() <= Mark) return;
  FUndoing = true;
  size_t Index = FUndoLog.size();
  try {
    for (; Index > Mark; --Index) {
      TRowChange& Change = FUndoLog[Index - 1];
      if (Change.Table->TransactionFailed()) continue;
      const bool Copied = Change.Count == CopiedRow;
      for (int32_t i = Copied ? 0 : Change.Count - 1; i >= 0; --i)
        Change.Table->UndoRowChange(Change.Operation, Change.RowNumber + i, Change.OldRow, !Copied);
    }
  } catch (...) {
    // What is left cannot be taken back in part: the transaction cannot commit.
    for (; Index > Mark; --Index) FUndoLog[Index - 1].Table->DiscardRowOperation();
  }
  DropRowChanges(Mark);
  FUndoing = false;
}

void TNOXStorageDatabaseManager::DropJoinedTableChanges(size_t Mark) noexcept {
  // Each row operation of a set UPDATE or DELETE is a statement nested in it: without this, every
  // changed row would leave a note until the outermost statement ends.
  for (size_t Index = Mark; Index < FUndoLog.size(); ++Index)
    if (std::find(FStatementTables.begin(), FStatementTables.end(), FUndoLog[Index].Table) == FStatementTables.end())
      return;
  DropRowChanges(Mark);
}

void TNOXStorageDatabaseManager::DropRowChanges(size_t Mark) noexcept {
  size_t OldRows = FOldRows.size();
  for (size_t Index = Mark; Index < FUndoLog.size(); ++Index)
    if (FUndoLog[Index].Count == CopiedRow) --OldRows;
  FOldRows.resize(OldRows);
  FUndoLog.resize(Mark);
}

void TNOXStorageDatabaseManager::RaiseIfTransactionFailed() {
  TNOXTableManager* Failed = FailedTableTransaction(TableManagers());
  if (Failed == nullptr) {
    FTransactionFailed = false;
    return;
  }
  Failed->MetadataError(
      u"A row operation of the transaction failed and could not be taken back: the transaction can only be "
      u"rolled back");
}

void TNOXStorageDatabaseManager::EndStatement(size_t Mark) {
  if (FStatementDepth > 1) {
    if (--FStatementDepth == 1) DropJoinedTableChanges(Mark);
    return;
  }
  try {
    if (FStatementBroken && !FStatementTables.empty())
      FStatementTables.front()->MetadataError(u"A statement run inside the statement failed and its changes were rolled back");
    for (TNOXTableManager* Table : FStatementTables)
      if (Table->StatementFailed()) Table->MetadataError(u"A row operation of the statement failed and its changes were rolled back");
    for (TNOXTableManager* Table : FStatementTables) Table->CommitStatement();
    if (FStatementJournal != nullptr) FStatementJournal->EndCommit(SessionManager().FlushWrites());
  } catch (...) {
    AbortStatement(Mark);
    throw;
  }
  FStatementDepth = 0;
  FStatementBroken = false;
  FStatementJournal = nullptr;
  FUndoLog.clear();
  if (!FOldRows.empty()) FOldRows.clear();
  const std::vector<TNOXTableManager*> Tables = std::move(FStatementTables);
  FStatementTables.clear();
  // Every table is released; the first failure is raised after the others.
  std::exception_ptr Failure;
  for (TNOXTableManager* Table : Tables) {
    try {
      Table->EndStatement();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXStorageDatabaseManager::AbortStatement(size_t Mark) noexcept {
  // Inside a transaction the statement's row changes go back first, its tables still locked.
  UndoRowChanges(Mark);
  if (FStatementDepth > 1) {
    --FStatementDepth;
    return;
  }
  FStatementDepth = 0;
  FStatementBroken = false;
  const std::vector<TNOXTableManager*> Tables = std::move(FStatementTables);
  FStatementTables.clear();
  // What the statement flushed comes back from the journal first, while its tables are still
  // locked; then each drops what it cached and lets go.
  if (TNOXRollbackJournal* Journal = std::exchange(FStatementJournal, nullptr))
    RunIgnoringFailure([&] { Journal->AbortCommit(); });
  for (TNOXTableManager* Table : Tables) RunIgnoringFailure([&] { Table->AbortStatement(); });
}

}  // namespace nox
