// The local statement manager: Prepare under the catalog read lock, the choice of executor,
// parameters, the reset of the tree before each run, Execute with its status messages and event
// log entries, the release of a result and the teardown; and the prepare factory the database
// manager makes statements with.
#include "noxstmtmgr.h"

#include <exception>
#include <utility>
#include <vector>

#include "noxdblockmgr.h"
#include "noxcatalog.h"
#include "noxcursorvalue.h"
#include "noxdmlmgr.h"
#include "noxevaluator.h"
#include "noxexpr_tree.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxmgrshared.h"
#include "noxparam.h"
#include "noxquerymgr.h"
#include "noxqueryresult.h"
#include "noxqueryvalue.h"
#include "noxschemamgr.h"
#include "noxviewmgr.h"
#include "noxviews.h"

namespace nox {

// ---- TNOXDatabaseStatement ----------------------------------------------------------------------

TNOXDatabaseStatement::TNOXDatabaseStatement(TNOXCatalog* Catalog, TNOXUser* EffectiveUserToUse)
    : TNOXCatalogStatement(Catalog) {
  SetCatalog(Catalog);
  SetEffectiveUser(EffectiveUserToUse);
}

void TNOXDatabaseStatement::ExpressionChanged() { Decompile(); }

TNOXParseOptions TNOXDatabaseStatement::GetParseOptions() const {
  return {poAllowParameters,      poAllowQueries,        poAllowDatabaseQualifier,
          poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto};
}

// ---- TNOXLocalStatementManager ------------------------------------------------------------------

namespace {

bool IsDMLOperator(TNOXTokenOperator Operator) {
  return Operator == toDELETE || Operator == toINSERT || Operator == toUPDATE;
}

}  // namespace

TNOXLocalStatementManager::TNOXLocalStatementManager(TNOXLocalDatabaseManager& DatabaseToUse)
    : TNOXStatementManager(std::make_unique<TNOXReferencedParamValues>(DatabaseToUse.LocalSession().CharacterSet())),
      FDatabaseManager(DatabaseToUse),
      FStatement(std::make_unique<TNOXDatabaseStatement>(&DatabaseToUse.Catalog(),
                                                         DatabaseToUse.LocalSession().CurrentUser())),
      FResultCursorName(u"Query"),
      FContext(NewSessionContext(DatabaseToUse)) {}

TNOXLocalStatementManager::~TNOXLocalStatementManager() {
  DestroyLoggingFailure(FFreed, FDatabaseManager, fcFreeStatement, [this] { FreeResources(); });
}

void TNOXLocalStatementManager::Free() {
  FreeLoggingFailure(FFreed, FDatabaseManager, fcFreeStatement, [this] { FreeResources(); });
}

void TNOXLocalStatementManager::FreeResources() {
  FFreed = true;
  FDatabaseManager.StatementManagers().ClearObject(this);
  // Each step runs although an earlier one failed; the first failure is raised at the end.
  TNOXStepCollector Steps;
  Steps.Step([&] { FDeleteManager.reset(); });
  Steps.Step([&] { FUpdateManager.reset(); });
  Steps.Step([&] { FInsertManager.reset(); });
  Steps.Step([&] { FQueryManager.reset(); });
  FRebuildExecutor = false;
  Steps.Step([&] { ReleaseResult(); });
  Steps.Step([&] { FStatement.reset(); });
  Steps.Step([&] { FContext.reset(); });
  Steps.RaiseFirstFailure();
}

TNOXLocalSessionManager& TNOXLocalStatementManager::Session() const { return FDatabaseManager.LocalSession(); }

TNOXLocalExprEvaluator& TNOXLocalStatementManager::Evaluator() const {
  return static_cast<TNOXLocalExprEvaluator&>(Session().Evaluator());
}

TNOXExecutionManager* TNOXLocalStatementManager::Executor() const {
  if (FQueryManager) return FQueryManager.get();
  if (FDeleteManager) return FDeleteManager.get();
  if (FInsertManager) return FInsertManager.get();
  return FUpdateManager.get();
}

bool TNOXLocalStatementManager::IsDML() const {
  const TNOXExprToken* Root = FStatement->Tokens();
  if (Root == nullptr) return false;
  if (Root->TokenType() == ttQUERY) return true;
  return Root->TokenType() == ttDYNSTATEMENT && IsDMLOperator(Root->TokenOperator());
}

// ---- properties ----

bool TNOXLocalStatementManager::LiveResult() { return FQueryManager && FQueryManager->LiveResult(); }

String TNOXLocalStatementManager::ExecutionPlan() {
  TNOXExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->GetExecutionPlan() : String();
}

int32_t TNOXLocalStatementManager::AffectedRowCount() {
  TNOXExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->AffectedRowCount() : 0;
}

uint32_t TNOXLocalStatementManager::ElapsedTime() {
  TNOXExecutionManager* Manager = Executor();
  return Manager != nullptr ? Manager->ElapsedTime() : FElapsedTime;
}

// ---- Prepare ----

void TNOXLocalStatementManager::Prepare(const String& StatementToPrepare) {
  if (FStatement->Tokens() != nullptr) DropPrepared();
  FStatement->SetExpression(StatementToPrepare);
  TNOXRightsReadScope RightsRead(FDatabaseManager);
  try {
    FStatement->Compile();
    FCompiledCatalogChange = CatalogChangeCount();
    TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
    BuildExecutor(*FStatement->Tokens(), true);
  } catch (...) {
    RunIgnoringFailure([&] { FStatement->Unlock(); });
    throw;
  }
  FStatement->Unlock();
}

void TNOXLocalStatementManager::DropPrepared() {
  ReleaseResult();
  FRebuildExecutor = false;
  ParamValues().DeleteAll();
  FParamsToken = nullptr;
}

void TNOXLocalStatementManager::BuildExecutor(TNOXExprToken& Root, bool WithParams) {
  FResetNodesOf = nullptr;
  if (Root.TokenType() == ttQUERY) {
    if (WithParams) BuildParamValues(*Root.Argument(kQueryParams));
    FQueryManager = std::make_unique<TNOXQueryManager>(Evaluator(), &Root);
    FQueryManager->SetReuseResultCursor(true);
    FQueryManager->Prepare();
    return;
  }
  if (Root.TokenType() != ttDYNSTATEMENT) return;
  const TNOXTokenOperator Operator = Root.TokenOperator();
  if (IsDMLOperator(Operator)) {
    if (WithParams) BuildParamValues(*Root.Argument(0)->Argument(0));
    TNOXExecutionManager* Manager = nullptr;
    if (Operator == toDELETE) Manager = (FDeleteManager = std::make_unique<TNOXDeleteManager>(Evaluator(), &Root)).get();
    if (Operator == toINSERT) Manager = (FInsertManager = std::make_unique<TNOXInsertManager>(Evaluator(), &Root)).get();
    if (Operator == toUPDATE) Manager = (FUpdateManager = std::make_unique<TNOXUpdateManager>(Evaluator(), &Root)).get();
    Manager->Prepare();
    return;
  }
  // CREATE TABLE ... AS: the evaluator runs it, but its query's parameters are the statement's.
  if (Operator == toCREATE && Root.TokenID() == TNOXLocalExprEvaluator::okTable && Root.NumArguments() > 1 &&
      Root.Argument(1) != nullptr) {
    TNOXExprToken* Query = Root.Argument(1)->Argument(0);
    if (WithParams && Query != nullptr && Query->TokenType() == ttQUERY) BuildParamValues(*Query->Argument(kQueryParams));
  }
}

void TNOXLocalStatementManager::BuildParamValues(TNOXExprToken& ParamsToken) {
  ParamValues().DeleteAll();
  FParamsToken = &ParamsToken;
  TNOXLocalExprEvaluator& Eval = Evaluator();
  for (int32_t i = 0; i < ParamsToken.NumArguments(); ++i) {
    TNOXExprToken* Param = ParamsToken.Argument(i);
    if (Param == nullptr) continue;
    Eval.Evaluate(Param);
    ParamValues().Add(Param->Value());
  }
}

// ---- Execute ----

void TNOXLocalStatementManager::ResetTokenValues(TNOXExprToken& Token) {
  // This walk runs on every execution of a prepared statement: its stack is kept from run to run.
  // The stack is taken while it is in use, so that a nested walk gets a stack of its own.
  TNOXPostOrderStack Stack = std::move(FResetStack);
  ForEachTreeNodePostOrder(&Token, Stack, [this](TNOXExprToken& Node) { ResetTokenValue(Node); });
  FResetStack = std::move(Stack);
}

namespace {

// The token types ResetTokenValue acts on.
bool ResetActsOn(const TNOXExprToken& Node) {
  switch (Node.TokenType()) {
    case ttDYNPARAMREF:
    case ttFUNCREF:
    case ttEXTBINARY:
    case ttQUERY:
    case ttTABLEREF: return true;
    default: return false;
  }
}

}  // namespace

const TNOXExecutionManager* TNOXLocalStatementManager::TreeKeepingExecutor(const TNOXExprToken& Root) const {
  // A query's runs keep the nodes the reset acts on: its filters' rewriting of the condition mirrors
  // comparisons and moves NOTs, and a comparison it turns into a NULL test holds no IN list.
  if (FQueryManager) return FQueryManager->Tokens() == &Root ? FQueryManager.get() : nullptr;
  const TNOXInsertManager* Insert = FInsertManager.get();
  return Insert != nullptr && Insert->Tokens() == &Root && Insert->KeepsItsTree() ? Insert : nullptr;
}

void TNOXLocalStatementManager::ResetForRun(TNOXExprToken& Root) {
  const TNOXExecutionManager* Keeper = TreeKeepingExecutor(Root);
  if (Keeper == nullptr) {
    ResetTokenValues(Root);
    return;
  }
  if (FResetNodesOf != Keeper) {
    FResetNodes.clear();
    const TNOXInsertManager* Insert = FInsertManager.get();
    ForEachTreeNodePostOrder(&Root, FResetStack, [this, Insert](TNOXExprToken& Node) {
      if (ResetActsOn(Node) && (Insert == nullptr || !Insert->ResetLeavesAlone(Node))) FResetNodes.push_back(&Node);
    });
    FResetNodesOf = Keeper;
  }
  for (TNOXExprToken* Node : FResetNodes) ResetTokenValue(*Node);
}

void TNOXLocalStatementManager::ResetTokenValue(TNOXExprToken& Node) {
  TNOXValue* Value = Node.Value();
  if (Value == nullptr) return;
  switch (Node.TokenType()) {
    case ttDYNPARAMREF:
      if (auto* Param = ValueAs<TNOXDynamicParamReferenceValue>(Value)) Param->UpdateTypeInformation();
      break;
    case ttFUNCREF:
      if (Node.TokenOperator() == toRUNSUM) Value->SetNull(true);
      break;
    case ttEXTBINARY:
      // The sorted list of an IN over parameters was collected from the last run's values.
      if (dynamic_cast<TNOXInContainedValue*>(Value) != nullptr) Node.SetValue(nullptr);
      break;
    case ttQUERY:
      if (auto* Query = dynamic_cast<TNOXQueryManagerValue*>(Value)) Query->QueryManager().ResetExecutionCount();
      break;
    case ttTABLEREF:
      if (auto* Table = ValueAs<TNOXCursorValue>(Value); Table != nullptr && Table->Cursor() != nullptr) {
        auto* View = dynamic_cast<TNOXViewQueryManager*>(Table->Cursor()->QueryManager());
        if (View != nullptr && View->ViewManager().View().Temporary()) {
          View->ResetExecutionCount();
          // A live derived table is not run again: its filter takes the parameters' new values.
          if (View->LiveResult()) Table->Cursor()->ReevaluateFilters();
        }
      }
      break;
    default:
      break;
  }
}

TNOXCursor* TNOXLocalStatementManager::Execute() {
  const bool DML = IsDML();
  bool Completed = true;
  FStmtResult = false;
  try {
    // The statement's type name is made only for a session that shows status messages.
    if (DML && Session().OnStatusMessage)
      Session().StatementStatusMessage(smStarted, FStatement->TypeName(), 0, false, 0, false);
    if (!FRebuildExecutor && RightsChanged()) ReleaseForRecompile();
    if (FRebuildExecutor) RebuildExecutor();
    TNOXCursor* Cursor = nullptr;
    if (TNOXExprToken* Root = FStatement->Tokens()) {
      TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
      ResetForRun(*Root);
      Cursor = RunExecutor(*Root, Completed);
    }
    if (DML && Session().OnStatusMessage) FinishedMessage(Completed);
    return Cursor;
  } catch (...) {
    if (DML) RunIgnoringFailure([&] { FinishedMessage(false); });
    Session().LogCurrentException(fcExecuteStatement);
    throw;
  }
}

TNOXCursor* TNOXLocalStatementManager::RunExecutor(TNOXExprToken& Root, bool& Completed) {
  if (FQueryManager) {
    FQueryManager->SetWantLiveResult(WantLiveResult());
    FQueryManager->SetWantConstrained(WantConstrained());
    FQueryManager->SetWantExecutionPlan(WantExecutionPlan());
    // A new run of the statement: a set-operation partner over parameters takes their new values.
    FQueryManager->ResetExecutionCount();
    TNOXLocalCursor* Cursor = nullptr;
    bool FoundChanges = false;
    Completed = FQueryManager->Execute(true, FResultCursorName, false, true, Cursor, FoundChanges, true);
    // The cursor belongs to the database it reads, which frees it on close unless freed before.
    if (Cursor != nullptr) Cursor->TableManager()->DatabaseManager()->Cursors().AddObject(Cursor, false);
    return Cursor;
  }
  if (auto* Manager = static_cast<TNOXDMLExecutionManager*>(Executor())) {
    Manager->SetWantExecutionPlan(WantExecutionPlan());
    Completed = Manager->Execute();
    return nullptr;
  }
  if (Root.TokenType() == ttDYNSTATEMENT) {
    Evaluator().ExecuteStatement(Root);
    FElapsedTime = Session().TotalProgressTime();
    FStmtResult = Evaluator().Context()->FStatementResult;
  }
  return nullptr;
}

void TNOXLocalStatementManager::FinishedMessage(bool Completed) {
  if (!Session().OnStatusMessage) return;
  Session().StatementStatusMessage(Completed ? smCompleted : smNotCompleted, FStatement->TypeName(),
                                   AffectedRowCount(), true, ElapsedTime(), true);
}

// ---- ReleaseResult ----

void TNOXLocalStatementManager::ReleaseResult() {
  if (FQueryManager) FQueryManager->ReleaseResultCursor();
  TNOXExprToken* Root = FStatement ? FStatement->Tokens() : nullptr;
  if (Root == nullptr) return;
  // The executor was prepared on the values the reset drops (the FROM items' cursors): it goes
  // too, and the next Execute prepares a new one.
  if (Executor() != nullptr) {
    FreeExecutors();
    FRebuildExecutor = true;
  }
  TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
  // The parameter values outlive the reset, also a failed one: the caller holds them (the
  // parameter list refers to them) and sets them for the next run.
  struct TKeptParams {
    std::vector<std::pair<TNOXExprToken*, TNOXValuePtr>> Values;
    ~TKeptParams() {
      for (auto& [Param, Value] : Values) Param->SetValue(std::move(Value));
    }
  } Kept;
  if (FParamsToken != nullptr) Kept.Values.reserve(static_cast<size_t>(FParamsToken->NumArguments()));
  for (int32_t i = 0; FParamsToken != nullptr && i < FParamsToken->NumArguments(); ++i)
    if (TNOXExprToken* Param = FParamsToken->Argument(i)) Kept.Values.emplace_back(Param, Param->TakeValue());
  Evaluator().Reset(Root);
  // The query filters the tokens kept belonged to the cursors of the dropped values.
  ForEachTreeNodePostOrder(Root, [](TNOXExprToken& Node) { Node.SetFilterObject(nullptr); });
}

void TNOXLocalStatementManager::FreeExecutors() {
  FResetNodesOf = nullptr;
  FDeleteManager.reset();
  FUpdateManager.reset();
  FInsertManager.reset();
  FQueryManager.reset();
}

void TNOXLocalStatementManager::ReleaseForRecompile() {
  // The last run's cursor is its owner's until freed: released here it would be freed under them.
  if (FQueryManager) FQueryManager->DisownResultCursor();
  ReleaseResult();
}

bool TNOXLocalStatementManager::RightsChanged() {
  return FStatement->Tokens() != nullptr && CurrentRightsChangeCount(FDatabaseManager) != FCompiledCatalogChange;
}

void TNOXLocalStatementManager::RebuildExecutor() {
  TNOXRightsReadScope RightsRead(FDatabaseManager);
  TNOXEvaluatorContextScope Scope(Evaluator(), *FContext);
  if (CatalogChangeCount() != FCompiledCatalogChange)
    Recompile();
  else
    BuildExecutor(*FStatement->Tokens(), false);
  FRebuildExecutor = false;
}

uint32_t TNOXLocalStatementManager::CatalogChangeCount() const { return RightsChangeCount(FDatabaseManager); }

namespace {

// Whether Param still has the type its compile gave it from its token (the caller set none of its own).
bool HasCompiledType(const TNOXParamValue& Param) {
  const auto* Compiled = dynamic_cast<const TNOXRoutineParamValue*>(&Param);
  if (Compiled == nullptr) return false;
  const TNOXExprToken& Token = Compiled->Token();
  return Param.DataType() == Token.DataType() && Param.SubType() == Token.SubType() &&
         Param.Scale() == Token.Scale() && Param.DefinedLength() == Token.Length() &&
         Param.Collation() == Token.Collation();
}

// Reads the parameter record Kept holds into Param of a text compiled afresh. A type the caller set
// comes along; otherwise Param keeps the fresh compile's type (that of a column retyped since, say)
// and the value converts into it as a value set on a fresh prepare would. A value the fresh type
// refuses is answered as that set's failure (Param keeps what such a set leaves); the record is
// read whole in every case, so that the next parameter's follows.
std::exception_ptr RestoreParamValue(TNOXParamValue& Param, TNOXMemoryStream& Kept, bool CallerTyped) {
  if (CallerTyped) {
    Param.Load(Kept, true);
    return nullptr;
  }
  TNOXParamValue Old(Param.CharacterSet());
  Old.Load(Kept, true);
  try {
    Param.Assign(Old);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

void TNOXLocalStatementManager::Recompile() {
  auto Fresh = std::make_unique<TNOXDatabaseStatement>(&FDatabaseManager.Catalog(), FStatement->EffectiveUser());
  Fresh->SetStartLine(FStatement->StartLine());
  Fresh->SetStartColumn(FStatement->StartColumn());
  Fresh->SetExpression(FStatement->Expression());
  try {
    Fresh->Compile();
  } catch (...) {
    RunIgnoringFailure([&] { Fresh->Unlock(); });
    throw;
  }
  // The same text has the same parameters, each with the value the caller set.
  TNOXMemoryStream Kept;
  const int32_t Count = ParamValues().Count();
  std::vector<bool> CallerTyped(size_t(Count > 0 ? Count : 0));
  for (int32_t i = 0; i < Count; ++i) {
    ParamValues().Param(i).Save(Kept, true);
    CallerTyped[size_t(i)] = !HasCompiledType(ParamValues().Param(i));
  }
  DropPrepared();
  FStatement = std::move(Fresh);
  try {
    BuildExecutor(*FStatement->Tokens(), true);
    Kept.SetPosition(0);
    // Every parameter takes its value before a refused one fails the run: the caller who sets that
    // one again runs with the others' values, not with none.
    std::exception_ptr Refused;
    for (int32_t i = 0; i < Count && i < ParamValues().Count(); ++i) {
      std::exception_ptr Failure = RestoreParamValue(ParamValues().Param(i), Kept, CallerTyped[size_t(i)]);
      if (!Refused) Refused = std::move(Failure);
    }
    if (Refused) std::rethrow_exception(Refused);
  } catch (...) {
    // The compile count stays the old one: the next run compiles again.
    FreeExecutors();
    FRebuildExecutor = true;
    RunIgnoringFailure([&] { FStatement->Unlock(); });
    throw;
  }
  FCompiledCatalogChange = CatalogChangeCount();
  FStatement->Unlock();
}

// ---- the prepare factory ----

namespace {

std::unique_ptr<TNOXStatementManager> MakeStatement(TNOXLocalDatabaseManager& Database, const String& Text,
                                                    int32_t StartLine, int32_t StartColumn) {
  auto Manager = std::make_unique<TNOXLocalStatementManager>(Database);
  Manager->Statement().SetStartLine(StartLine);
  Manager->Statement().SetStartColumn(StartColumn);
  Manager->Prepare(Text);
  return Manager;
}

}  // namespace

void RegisterStatementPrepareFactory() {
  SetStatementPrepareFactory(MakeStatement);
}

}  // namespace nox
