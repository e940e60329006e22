// The local script manager: Prepare under the catalog read lock, Execute with its status messages
// and event log entries, breakpoints, the teardown, and the prepare factory the database manager
// makes scripts with. The debugger thread and the variable data are in noxscriptmgr_debug.cpp.
#include "noxscriptmgr.h"

#include <mutex>
#include <utility>

#include "noxcatalog.h"
#include "noxcursor.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxmgrshared.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxschemamgr.h"
#include "noxstring.h"

namespace nox {

// ---- TNOXDatabaseScript ----------------------------------------------------------------------------

TNOXDatabaseScript::TNOXDatabaseScript(TNOXCatalog* Catalog, TNOXUser* EffectiveUserToUse)
    : TNOXScriptRoutine(Catalog) {
  SetCatalog(Catalog);
  SetEffectiveUser(EffectiveUserToUse);
}

void TNOXDatabaseScript::ExpressionChanged() { Decompile(); }

TNOXParseEntry TNOXDatabaseScript::GetParseEntry() const { return TNOXParseEntry::ScriptRoutine; }

TNOXParseOptions TNOXDatabaseScript::GetParseOptions() const {
  return {poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn, poCheckEndRoutine};
}

// ---- TNOXLocalScriptManager --------------------------------------------------------------------------

namespace {

// The slots of a script's tree and of its blocks.
constexpr int32_t kScriptParams = 0;
constexpr int32_t kScriptResultCursor = 3;
constexpr int32_t kScriptBody = 5;
constexpr int32_t kBlockStatements = 1;
constexpr int32_t kBlockReturn = 2;
constexpr int32_t kBlockException = 3;

// The progress of a run: started with the run, ended once, also when the run raises.
class TScriptProgress {
public:
  explicit TScriptProgress(TNOXLocalSessionManager& Session) : FSession(Session) { FSession.StartProgress(); }
  ~TScriptProgress() {
    if (FRunning) RunIgnoringFailure([&] { FSession.EndProgress(); });
  }
  TScriptProgress(const TScriptProgress&) = delete;
  TScriptProgress& operator=(const TScriptProgress&) = delete;
  // Ends the progress and returns the milliseconds it took.
  uint32_t End() {
    FRunning = false;
    FSession.EndProgress();
    return FSession.TotalProgressTime();
  }

private:
  TNOXLocalSessionManager& FSession;
  bool FRunning = true;
};

// ---- breakpoints ----

// The first statement or condition at Line within Token (a statement, condition or block), or nullptr.
TNOXExprToken* FindBreakpointToken(TNOXExprToken* Token, int32_t Line);

// The first match among the statements of a statement clause.
TNOXExprToken* FindInStatements(TNOXExprToken* Clause, int32_t Line) {
  if (Clause == nullptr) return nullptr;
  for (TNOXExprToken* Statement : Clause->ArgumentTokens())
    if (TNOXExprToken* Found = FindBreakpointToken(Statement, Line)) return Found;
  return nullptr;
}

// A condition matches by its own line.
TNOXExprToken* MatchCondition(TNOXExprToken* Condition, int32_t Line) {
  return Condition != nullptr && Condition->Line() == Line ? Condition : nullptr;
}

// CASE and IF: each condition in order, else the branch of the same position (ELSE: its block only).
TNOXExprToken* FindInBranches(TNOXExprToken& Token, int32_t Line) {
  TNOXExprToken* Conditions = Token.Argument(0);
  TNOXExprToken* Branches = Token.Argument(1);
  const int32_t Count = Branches != nullptr ? Branches->NumArguments() : 0;
  for (int32_t I = 0; I < Count; ++I) {
    TNOXExprToken* Condition = Conditions != nullptr && I < Conditions->NumArguments() ? Conditions->Argument(I) : nullptr;
    if (TNOXExprToken* Found = MatchCondition(Condition, Line)) return Found;
    if (TNOXExprToken* Found = FindBreakpointToken(Branches->Argument(I), Line)) return Found;
  }
  return nullptr;
}

TNOXExprToken* FindBreakpointToken(TNOXExprToken* Token, int32_t Line) {
  if (Token == nullptr) return nullptr;
  if (Token->TokenType() == ttBLOCK) {
    if (TNOXExprToken* Found = FindInStatements(Token->Argument(kBlockStatements), Line)) return Found;
    if (TNOXExprToken* Found = MatchCondition(Token->Argument(kBlockReturn), Line)) return Found;
    return FindInStatements(Token->Argument(kBlockException), Line);
  }
  if (Token->TokenType() == ttBLOCKCLAUSE || Token->TokenType() == ttCLAUSE) return FindInStatements(Token, Line);
  if (Token->TokenType() != ttCONTROL) return MatchCondition(Token, Line);
  switch (Token->TokenOperator()) {
    case toCASE:
    case toIF:
      return FindInBranches(*Token, Line);
    case toLOOP:
      return FindBreakpointToken(Token->Argument(0), Line);
    case toREPEAT:
      if (TNOXExprToken* Found = FindBreakpointToken(Token->Argument(0), Line)) return Found;
      return MatchCondition(Token->Argument(1), Line);
    case toWHILE:
      if (TNOXExprToken* Found = MatchCondition(Token->Argument(0), Line)) return Found;
      return FindBreakpointToken(Token->Argument(1), Line);
    case toFOR:
      return nullptr;
    default:
      return MatchCondition(Token, Line);
  }
}

}  // namespace

TNOXLocalScriptManager::TNOXLocalScriptManager(TNOXLocalDatabaseManager& DatabaseToUse)
    : TNOXScriptManager(std::make_unique<TNOXReferencedParamValues>(DatabaseToUse.LocalSession().CharacterSet())),
      FDatabaseManager(DatabaseToUse),
      FScript(NewScript()),
      FContext(NewSessionContext(DatabaseToUse)) {}

TNOXLocalScriptManager::~TNOXLocalScriptManager() {
  DestroyLoggingFailure(FFreed, FDatabaseManager, fcFreeScript, [this] { FreeResources(); });
}

void TNOXLocalScriptManager::Free() {
  FreeLoggingFailure(FFreed, FDatabaseManager, fcFreeScript, [this] { FreeResources(); });
}

void TNOXLocalScriptManager::FreeResources() {
  // Before anything is freed: the thread runs in the script until it has ended.
  EndDebugRun();
  FFreed = true;
  FDatabaseManager.ScriptManagers().ClearObject(this);
  // Each step runs although an earlier one failed; the first failure is raised at the end.
  TNOXStepCollector Steps;
  {
    std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
    Steps.Step([&] { ReleaseScript(); });
    Steps.Step([&] { FContext.reset(); });
  }
  Steps.RaiseFirstFailure();
}

void TNOXLocalScriptManager::ReleaseScript() {
  FResultCursor = nullptr;
  // The list refers to the values of the script's parameter tokens.
  ParamValues().DeleteAll();
  const std::unique_ptr<TNOXDatabaseScript> Script = std::move(FScript);
  if (Script == nullptr || Script->Tokens() == nullptr) return;
  TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
  Evaluator().Reset(Script->Tokens());
}

void TNOXLocalScriptManager::ReleasePrepared() {
  EndDebugRun();
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  // The manager prepares again on a fresh script, also when dropping the old one's values failed.
  try {
    ReleaseScript();
  } catch (...) {
    FScript = NewScript();
    throw;
  }
  FScript = NewScript();
}

std::unique_ptr<TNOXDatabaseScript> TNOXLocalScriptManager::NewScript() const {
  return std::make_unique<TNOXDatabaseScript>(&FDatabaseManager.Catalog(), Session().CurrentUser());
}

TNOXLocalSessionManager& TNOXLocalScriptManager::Session() const { return FDatabaseManager.LocalSession(); }

TNOXLocalExprEvaluator& TNOXLocalScriptManager::Evaluator() const {
  return static_cast<TNOXLocalExprEvaluator&>(Session().Evaluator());
}

TNOXExprToken& TNOXLocalScriptManager::Tree() const {
  TNOXExprToken* Root = FScript != nullptr ? FScript->Tokens() : nullptr;
  if (Root == nullptr) throw ENOXException(ErrDebugger, FormatMsg(MsgDebugger, {RsnScriptNotPrepared}));
  return *Root;
}

// ---- Prepare ----

void TNOXLocalScriptManager::Prepare(const String& ScriptToPrepare) {
  // A debug run still going would run on in the tree this replaces.
  EndDebugRun();
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  // The list refers to the values of the tree the new text replaces.
  ParamValues().DeleteAll();
  FScript->SetExpression(ScriptToPrepare);
  TNOXConfigReadScope CatalogRead(FDatabaseManager.CatalogManager());
  try {
    FScript->Compile();
    TNOXExprToken& Root = *FScript->Tokens();
    TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
    if (TNOXExprToken* Params = Root.Argument(kScriptParams)) {
      for (TNOXExprToken* Param : Params->ArgumentTokens()) {
        if (Param == nullptr) continue;
        Evaluator().Evaluate(Param);
        ParamValues().Add(Param->Value());
      }
    }
    Evaluator().Initialize(&Root);
  } catch (...) {
    RunIgnoringFailure([&] { FScript->Unlock(); });
    throw;
  }
  FScript->Unlock();
}

// ---- Execute ----

TNOXCursor* TNOXLocalScriptManager::Execute() {
  // The script's tokens hold one run's values at a time.
  EndDebugRun();
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  Run(nullptr);
  return FResultCursor;
}

uint32_t TNOXLocalScriptManager::ElapsedTime() {
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  return FElapsedTime;
}

bool TNOXLocalScriptManager::Run(TNOXScriptDebugThread* DebugThread) {
  TNOXLocalSessionManager& S = Session();
  FElapsedTime = 0;
  FResultCursor = nullptr;
  const String TypeName = FScript->TypeName();
  try {
    S.StatementStatusMessage(smStarted, TypeName, 0, false, 0, false);
    TScriptProgress Progress(S);
    const bool Completed = RunBody(DebugThread);
    FElapsedTime = Progress.End();
    S.StatementStatusMessage(Completed ? smCompleted : smNotCompleted, TypeName, 0, false, FElapsedTime, true);
    return Completed;
  } catch (...) {
    FElapsedTime = S.TotalProgressTime();
    RunIgnoringFailure([&] { S.StatementStatusMessage(smNotCompleted, TypeName, 0, false, FElapsedTime, true); });
    S.LogCurrentException(fcExecuteScript);
    throw;
  }
}

bool TNOXLocalScriptManager::RunBody(TNOXScriptDebugThread* DebugThread) {
  TNOXExprToken& Root = Tree();
  TNOXLocalExprEvaluator& Eval = Evaluator();
  TNOXEvaluatorContextScope Scope(Eval, *FContext);
  TNOXEvaluatorContext& Context = *Eval.Context();
  if (DebugThread != nullptr) {
    Context.FOnNotification = [DebugThread](TNOXExprToken& Token, const ENOXException* Exception) {
      DebugThread->WaitIfPaused(Token, Exception);
    };
    Context.FNotifyExceptions = true;
    DebugThread->FScriptContext = &Context;
  }
  struct TForgetContext {
    TNOXScriptDebugThread* Thread;
    ~TForgetContext() {
      if (Thread != nullptr) Thread->FScriptContext = nullptr;
    }
  } Forget{DebugThread};
  TNOXExprToken* ReturnCursor = Root.Argument(kScriptResultCursor);
  try {
    Eval.ExecuteRoutine(Root);
  } catch (...) {
    RunIgnoringFailure([&] { DetachResultCursor(ReturnCursor, false); });
    throw;
  }
  const bool Completed = Context.FEvaluationState != esStop;
  // The cursor declared WITH RETURN takes its statement along; a stopped run's is freed.
  FResultCursor = DetachResultCursor(ReturnCursor, Completed);
  return Completed;
}

// ---- breakpoints ----

bool TNOXLocalScriptManager::SetBreakpoint(int32_t LineNumber) {
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  TNOXExprToken* Found = FindBreakpointToken(Tree().Argument(kScriptBody), LineNumber);
  if (Found != nullptr) Found->SetBreakpoint(true);
  return Found != nullptr;
}

bool TNOXLocalScriptManager::BreakpointSet(int32_t LineNumber) {
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  TNOXExprToken* Found = FindBreakpointToken(Tree().Argument(kScriptBody), LineNumber);
  return Found != nullptr && Found->Breakpoint();
}

bool TNOXLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  std::lock_guard<std::recursive_mutex> Use(Evaluator().UseLock());
  TNOXExprToken* Found = FindBreakpointToken(Tree().Argument(kScriptBody), LineNumber);
  if (Found != nullptr) Found->SetBreakpoint(false);
  return Found != nullptr;
}

// ---- the prepare factory ----

namespace {

std::unique_ptr<TNOXScriptManager> MakeScript(TNOXLocalDatabaseManager& Database, const String& Text) {
  auto Manager = std::make_unique<TNOXLocalScriptManager>(Database);
  Manager->Prepare(Text);
  return Manager;
}

}  // namespace

void RegisterScriptPrepareFactory() {
  SetScriptPrepareFactory(MakeScript);
}

}  // namespace nox
