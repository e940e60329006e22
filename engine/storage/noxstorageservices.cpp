// The evaluator context, the context and value stacks of the storage evaluator and the scopes over
// them and the session's current user; the database manager's rollback journal.
#include "noxstorageservices.h"

#include "noxconfig.h"
#include "noxfilemgr.h"
#include "noxjournal.h"
#include "noxstring.h"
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

TNOXStorageEvaluator::~TNOXStorageEvaluator() { delete FContext; }

TNOXEvaluatorContext* TNOXStorageEvaluator::PushContext(const TNOXEvaluatorContext& ContextToAssign) {
  if (FContextDepth >= MaxContextDepth)
    throw ENOXException(ErrNestingDepth, FormatMsg(MsgNestingDepth, {IntegerToStr(MaxContextDepth)}));
  auto* Context = new TNOXEvaluatorContext(ContextToAssign);
  TNOXEvaluatorContext* Previous = FContext;
  FContext = Context;
  ++FContextDepth;
  return Previous;
}

void TNOXStorageEvaluator::PopContext(TNOXEvaluatorContext* SavedContext) noexcept {
  delete FContext;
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

TNOXSystemUserScope::TNOXSystemUserScope(TNOXStorageSessionManager& Session) : FSession(Session) {
  FSession.PushCurrentUser();
  try {
    FSession.SetCurrentUser(FSession.Config().GetSystemUser());
  } catch (...) {
    FSession.PopCurrentUser();
    throw;
  }
}

TNOXStorageDatabaseManager::TNOXStorageDatabaseManager() = default;
TNOXStorageDatabaseManager::~TNOXStorageDatabaseManager() = default;

TNOXRollbackJournal* TNOXStorageDatabaseManager::RollbackJournal(TNOXFileManager& Files) {
  if (Files.VirtualOnly()) return nullptr;
  if (!FRollbackJournal) FRollbackJournal = std::make_unique<TNOXRollbackJournal>(Files, GetDatabaseFullPath());
  return FRollbackJournal.get();
}

}  // namespace nox
