// The local procedure manager: Prepare with the caller's right to execute, the parameter list,
// nested calls from routine values, Execute as the System user with its status messages and
// event-log entries, the hand-over of a WITH RETURN cursor, the teardown; and the prepare factory
// the database manager makes procedures with.
#include "noxprocmgr.h"

#include <unordered_map>
#include <vector>

#include "noxerror.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxmgrshared.h"
#include "noxparam.h"
#include "noxprivileges.h"
#include "noxquerymgr.h"
#include "noxrowsetfile.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxusers.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"
#include "noxstring.h"
#include "noxviewmgr.h"

namespace nox {

namespace {

// Slots of a routine definition tree.
constexpr int32_t kRoutineParams = 0;
constexpr int32_t kRoutineReturns = 2;
constexpr int32_t kRoutineReturnCursor = 3;

}  // namespace

TNOXLocalProcedureManager::TNOXLocalProcedureManager(TNOXLocalDatabaseManager& DatabaseToUse)
    : TNOXProcedureManager(std::make_unique<TNOXReferencedParamValues>(DatabaseToUse.LocalSession().CharacterSet())),
      FDatabaseManager(DatabaseToUse),
      FContext(NewSessionContext(DatabaseToUse)) {}

TNOXLocalProcedureManager::~TNOXLocalProcedureManager() {
  DestroyLoggingFailure(FFreed, FDatabaseManager, fcFreeProcedure, [this] { FreeResources(); });
}

void TNOXLocalProcedureManager::Free() {
  FreeLoggingFailure(FFreed, FDatabaseManager, fcFreeProcedure, [this] { FreeResources(); });
}

void TNOXLocalProcedureManager::FreeResources() {
  FFreed = true;
  FDatabaseManager.ProcedureManagers().ClearObject(this);
  TNOXStepCollector Steps;
  Steps.Step([&] { CloseRoutine(); });
  FContext.reset();
  Steps.RaiseFirstFailure();
}

TNOXLocalSessionManager& TNOXLocalProcedureManager::Session() const { return FDatabaseManager.LocalSession(); }

TNOXLocalExprEvaluator& TNOXLocalProcedureManager::Evaluator() const {
  return static_cast<TNOXLocalExprEvaluator&>(Session().Evaluator());
}

TNOXCatalog& TNOXLocalProcedureManager::Catalog() const { return FDatabaseManager.Catalog(); }

TNOXExprToken* TNOXLocalProcedureManager::Definition() const {
  return FRoutineManager != nullptr ? FRoutineManager->Routine().Definition().Tokens() : nullptr;
}

// ---- Prepare and parameters ----

void TNOXLocalProcedureManager::Prepare(const String& ProcedureToPrepare) {
  CloseRoutine();
  FProcedureName = ProcedureToPrepare;
  FRoutineManager = static_cast<TNOXRoutineManager*>(FDatabaseManager.OpenRoutine(u"", ProcedureToPrepare));
  try {
    // The body runs with the System user's rights: only a user who may execute the routine may
    // prepare it, also from inside another routine (which runs as System).
    {
      TNOXRightsReadScope Read(FDatabaseManager);
      CheckMayExecute();
      FCheckedRights = RightsChangeCount(FDatabaseManager);
    }
    TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
    BuildParamValues();
  } catch (...) {
    RunIgnoringFailure([&] { CloseRoutine(); });
    throw;
  }
}

void TNOXLocalProcedureManager::CheckMayExecute() const {
  TNOXRoutine& Routine = FRoutineManager->Routine();
  if (!MayExecute(Routine)) Session().RaisePrivilegeError(FormatMsg(u"PREPARE PROCEDURE %s", {Routine.GetName()}));
}

void TNOXLocalProcedureManager::CheckRightsStillHeld() {
  if (CurrentRightsChangeCount(FDatabaseManager) == FCheckedRights) return;
  TNOXRightsReadScope Read(FDatabaseManager);
  // As a fresh prepare: a routine the user holds no right on is not found (401), one the user
  // holds other rights on is refused (503).
  FDatabaseManager.GetSchema(u"")->Routines().FindByName(FProcedureName, Session().CurrentUser(), true);
  CheckMayExecute();
  FCheckedRights = RightsChangeCount(FDatabaseManager);
}

bool TNOXLocalProcedureManager::MayExecute(TNOXRoutine& Routine) const {
  TNOXLocalSessionManager& LocalSession = Session();
  // Inside a body that is the body's owner, not the user who started the statement.
  TNOXUser* Current = LocalSession.CurrentUser();
  if (Current == nullptr) return false;
  return LocalSession.IsAdministrator(Current) || SameTextIgnoreCase(Routine.OwnerName(), Current->GetName()) ||
         Routine.CheckPrivilege(Current, prExecute);
}

void TNOXLocalProcedureManager::ForEachParamToken(const std::function<void(TNOXExprToken&)>& Action) const {
  TNOXExprToken* Root = Definition();
  if (Root == nullptr) return;
  if (TNOXExprToken* Params = Root->Argument(kRoutineParams)) {
    for (TNOXExprToken* Param : Params->ArgumentTokens())
      if (Param != nullptr) Action(*Param);
  }
  TNOXExprToken* Returns = Root->NumArguments() > kRoutineReturns ? Root->Argument(kRoutineReturns) : nullptr;
  if (Returns != nullptr && Returns->Argument(0) != nullptr) Action(*Returns->Argument(0));
}

void TNOXLocalProcedureManager::BuildParamValues() {
  ParamValues().DeleteAll();
  TNOXLocalExprEvaluator& Eval = Evaluator();
  ForEachParamToken([&](TNOXExprToken& Param) {
    Eval.Evaluate(&Param);
    ParamValues().Add(Param.Value());
  });
}

TNOXValue* TNOXLocalProcedureManager::GetResultValue() const {
  TNOXExprToken* Root = Definition();
  TNOXExprToken* Returns = Root != nullptr && Root->NumArguments() > kRoutineReturns ? Root->Argument(kRoutineReturns) : nullptr;
  TNOXExprToken* Result = Returns != nullptr ? Returns->Argument(0) : nullptr;
  return Result != nullptr ? Result->Value() : nullptr;
}

void TNOXLocalProcedureManager::CloseRoutine() {
  if (FRoutineManager == nullptr) return;
  TNOXRoutineManager* Manager = FRoutineManager;
  FRoutineManager = nullptr;
  ParamValues().DeleteAll();
  Manager->Close(false, true, true);
}

namespace {

// The parameter tokens whose values a nested call saves: not INOUT, with an argument at their
// position that is not a reference to the parameter itself.
std::vector<TNOXExprToken*> SavedParams(TNOXExprToken* Root, TNOXExprToken& ArgsToken) {
  std::vector<TNOXExprToken*> Saved;
  TNOXExprToken* Params = Root != nullptr ? Root->Argument(kRoutineParams) : nullptr;
  if (Params == nullptr) return Saved;
  for (int32_t i = 0; i < Params->NumArguments() && i < ArgsToken.NumArguments(); ++i) {
    TNOXExprToken* Param = Params->Argument(i);
    TNOXExprToken* Argument = ArgsToken.Argument(i);
    if (Param == nullptr || Argument == nullptr || Argument == Param || Argument->SourceToken() == Param) continue;
    auto* Value = dynamic_cast<TNOXParamValue*>(Param->Value());
    if (Value != nullptr && Value->ParamType() == ptInputOutput) continue;
    Saved.push_back(Param);
  }
  return Saved;
}

}  // namespace

void TNOXLocalProcedureManager::EnterNestedCall(TNOXExprToken& ArgsToken) {
  TNOXLocalExprEvaluator& Eval = Evaluator();
  for (TNOXExprToken* Param : SavedParams(Definition(), ArgsToken)) Eval.PushTokenValue(*Param);
  TNOXEvaluatorContextScope Scope(Eval, *FContext);
  BuildParamValues();
  if (TNOXValue* Result = GetResultValue()) Result->SetNull(true);
}

void TNOXLocalProcedureManager::LeaveNestedCall(TNOXExprToken& ArgsToken) {
  TNOXLocalExprEvaluator& Eval = Evaluator();
  const std::vector<TNOXExprToken*> Saved = SavedParams(Definition(), ArgsToken);
  for (auto Param = Saved.rbegin(); Param != Saved.rend(); ++Param) Eval.PopTokenValue(**Param);
  RebuildParamValues();
}

void TNOXLocalProcedureManager::RebuildParamValues() {
  TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
  BuildParamValues();
}

// ---- Execute ----

TNOXCursor* TNOXLocalProcedureManager::Execute() {
  TNOXLocalSessionManager& LocalSession = Session();
  FElapsedTime = 0;
  try {
    TNOXExprToken* Root = Definition();
    if (Root == nullptr) throw ENOXException(ErrRoutine, FormatMsg(RsnUnpreparedProcedure, {FProcedureName}));
    // Also a call through a routine value: a script's or a statement's value keeps its procedure
    // prepared from one run of its caller to the next.
    CheckRightsStillHeld();
    const String TypeName = FRoutineManager->Routine().Definition().TypeName();
    if (!FInRoutine) {
      LocalSession.StatementStatusMessage(smStarted, TypeName, 0, false, 0, false);
      LocalSession.StartProgress();
    }
    TNOXCursor* Cursor = RunRoutine();
    if (!FInRoutine) {
      LocalSession.EndProgress();
      FElapsedTime = LocalSession.TotalProgressTime();
      FinishedMessage(true);
    }
    return Cursor;
  } catch (...) {
    if (!FInRoutine) {
      RunIgnoringFailure([&] {
        LocalSession.EndProgress();
        FElapsedTime = LocalSession.TotalProgressTime();
        FinishedMessage(false);
      });
    }
    LocalSession.LogCurrentException(fcExecuteProcedure);
    throw;
  }
}

namespace {

// How many runs of each routine body are under way on this thread.
thread_local std::unordered_map<const TNOXExprToken*, int32_t> RunningBodies;

// One run of a routine body. A run inside a run of the same body (a recursive call) works on
// values of its own: the values the outer run's body tokens hold (its intermediate results, its
// routine and statement values) are saved first and given back when the inner run ends, so that
// an outer expression such as f(n - 1) + f(n - 2) keeps its operands. Parameters are the nested
// call's business (EnterNestedCall).
class TBodyRun {
public:
  TBodyRun(TNOXLocalExprEvaluator& Evaluator, TNOXExprToken& Root) : FEvaluator(Evaluator), FRoot(Root) {
    if (++RunningBodies[&Root] == 1) return;
    for (int32_t Slot : {kRoutineReturnCursor, 5}) {
      if (Root.NumArguments() <= Slot || Root.Argument(Slot) == nullptr) continue;
      ForEachTreeNodePostOrder(Root.Argument(Slot), [&](TNOXExprToken& Node) {
        if (Node.Value() == nullptr) return;
        FEvaluator.PushTokenValue(Node);
        FSaved.push_back(&Node);
      });
    }
  }
  ~TBodyRun() {
    for (auto Node = FSaved.rbegin(); Node != FSaved.rend(); ++Node) FEvaluator.PopTokenValue(**Node);
    if (--RunningBodies[&FRoot] == 0) RunningBodies.erase(&FRoot);
  }
  TBodyRun(const TBodyRun&) = delete;
  TBodyRun& operator=(const TBodyRun&) = delete;

private:
  TNOXLocalExprEvaluator& FEvaluator;
  TNOXExprToken& FRoot;
  std::vector<TNOXExprToken*> FSaved;
};

}  // namespace

TNOXCursor* TNOXLocalProcedureManager::RunRoutine() {
  TNOXExprToken& Root = *Definition();
  TNOXRoutine& Routine = FRoutineManager->Routine();
  TBodyRun Run(Evaluator(), Root);
  // The body runs with its owner's privileges, never more.
  TNOXUserScope Owner(Session(), Routine.BodyOwner());
  TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
  TNOXExprToken* ReturnCursor = Root.NumArguments() > kRoutineReturnCursor ? Root.Argument(kRoutineReturnCursor) : nullptr;
  try {
    if (Routine.ImplementationType() == itExternal) {
      Routine.CallExternalRoutine(ParamValues());
    } else {
      Evaluator().ExecuteRoutine(Root);
    }
  } catch (...) {
    RunIgnoringFailure([&] { DetachResultCursor(ReturnCursor, false); });
    throw;
  }
  // A caller inside a routine has no use for the cursor: it goes with its statement.
  return DetachResultCursor(ReturnCursor, !FFreeReturnCursorStatement);
}

void TNOXLocalProcedureManager::FinishedMessage(bool Completed) {
  Session().StatementStatusMessage(Completed ? smCompleted : smNotCompleted,
                                   FRoutineManager != nullptr ? FRoutineManager->Routine().Definition().TypeName() : String(),
                                   0, false, FElapsedTime, true);
}

// ---- the result cursor of a WITH RETURN cursor ----

TNOXCursor* DetachResultCursor(TNOXExprToken* ReturnToken, bool WantCursor) {
  if (ReturnToken == nullptr) return nullptr;
  TNOXExprToken* Holder = ReturnToken->SourceToken() != nullptr ? ReturnToken->SourceToken() : ReturnToken;
  if (Holder->TokenType() == ttCURSOR && Holder->Argument(1) != nullptr) Holder = Holder->Argument(1);
  auto* Statement = dynamic_cast<TNOXStatementValue*>(Holder->Value());
  if (Statement == nullptr) return nullptr;
  TNOXValuePtr Owned = Holder->TakeValue();
  TNOXLocalCursor* Cursor = WantCursor ? Statement->HeldResultCursor() : nullptr;
  if (Cursor == nullptr) return nullptr;  // Owned frees the statement value
  // The cursor owns the statement from now on: freeing the cursor frees the statement, which the
  // database therefore no longer frees itself (it frees its statements before its cursors).
  Statement->ClearResultCursor(false);
  TNOXLocalStatementManager* Manager = Statement->StatementManager();
  Manager->DatabaseManager().StatementManagers().RemoveObject(Manager, true);
  Cursor->SetStatementValue(Statement);
  auto* Keep = static_cast<TNOXStatementValue*>(Owned.release());
  Cursor->SetFreeHandler([Keep, Cursor] {
    Cursor->SetStatementValue(nullptr);
    // The cursor is going: its query must not free it again when the statement goes.
    if (TNOXQueryManager* Query = Cursor->QueryManager()) Query->ForgetResultCursor(*Cursor);
    Cursor->SetQueryManager(nullptr);
    delete Keep;
  });
  return Cursor;
}

// ---- the prepare factory ----

namespace {

std::unique_ptr<TNOXProcedureManager> MakeProcedure(TNOXLocalDatabaseManager& Database, const String& Name) {
  auto Manager = std::make_unique<TNOXLocalProcedureManager>(Database);
  Manager->Prepare(Name);
  return Manager;
}

}  // namespace

void RegisterProcedurePrepareFactory() {
  SetProcedurePrepareFactory(MakeProcedure);
}

}  // namespace nox
