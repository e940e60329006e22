// The execution manager base and the query manager's frame: creation with the rebuild policy,
// preparation, parameters, RANGE, the decision whether a result is reused, continued or rebuilt
// (OpenResultTable), Execute with its result cursor, SELECT ... INTO, the scalar sub-query check
// and the freeing of the result table.
#include "noxquerymgr.h"

#include <algorithm>
#include <utility>

#include "noxbuilder.h"
#include "noxcatalog.h"
#include "noxcursorvalue.h"
#include "noxerror.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxindexedcursor.h"
#include "noxindexkey.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxqueryresult.h"
#include "noxstorageservices.h"
#include "noxstmtreadlocks.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxvalue.h"

namespace nox {

namespace {

// Marks the query manager as building its result for the length of a scope; the mark it had
// before comes back after.
class TCreatingResultScope {
public:
  explicit TCreatingResultScope(bool& Flag) : FFlag(Flag), FSaved(Flag) { FFlag = true; }
  ~TCreatingResultScope() { FFlag = FSaved; }
  TCreatingResultScope(const TCreatingResultScope&) = delete;
  TCreatingResultScope& operator=(const TCreatingResultScope&) = delete;

private:
  bool& FFlag;
  bool FSaved;
};

}  // namespace

bool CallsStoredFunction(TNOXExprToken* Tokens) {
  bool Calls = false;
  ForEachTreeNodePostOrder(Tokens, [&](const TNOXExprToken& Node) {
    if (Node.TokenType() == ttFUNCREF && Node.TokenOperator() == toUDF) Calls = true;
  });
  return Calls;
}

// ---- TNOXRunningQueryScope ------------------------------------------------------------------------------

TNOXRunningQueryScope::TNOXRunningQueryScope(const std::vector<TNOXVirtualTableManager*>& Tables) {
  // Listed first, marked after: a failing list leaves no mark behind.
  for (TNOXVirtualTableManager* Table : Tables)
    if (TNOXStorageDatabaseManager* Database = Table->DatabaseManager()) FDatabases.push_back(Database);
  for (TNOXStorageDatabaseManager* Database : FDatabases) Database->CheckTransactionUsable();
  for (TNOXStorageDatabaseManager* Database : FDatabases) Database->BeginQuery();
}

TNOXRunningQueryScope::~TNOXRunningQueryScope() {
  for (TNOXStorageDatabaseManager* Database : FDatabases) Database->EndQuery();
}

// ---- TNOXExecutionManager ---------------------------------------------------------------------------

TNOXExecutionManager::TNOXExecutionManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse)
    : FEvaluator(EvaluatorToUse), FContext(std::make_unique<TNOXEvaluatorContext>()), FTokens(TokensToUse) {
  FContext->SetDatabaseManager(EvaluatorToUse.CurrentDatabase());
}

TNOXExecutionManager::~TNOXExecutionManager() = default;

bool TNOXExecutionManager::Execute() {
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  EvaluateParams();
  return false;
}

void TNOXExecutionManager::SetExecutionPlan(StringView Plan) {
  FExecutionPlanBuilder.SetLength(0);
  FExecutionPlanBuilder.Append(Plan);
}

TNOXLocalDatabaseManager& TNOXExecutionManager::ContextDatabase() const {
  auto* Database = dynamic_cast<TNOXLocalDatabaseManager*>(FContext->FDatabaseManager);
  if (Database == nullptr) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {u"query", RsnNoCurrentDatabase}));
  return *Database;
}

TNOXCatalog& TNOXExecutionManager::Catalog() const { return ContextDatabase().Catalog(); }

// ---- TNOXQueryManager: creation and preparation -------------------------------------------------------

TNOXQueryManager::TNOXQueryManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse)
    : TNOXExecutionManager(EvaluatorToUse, TokensToUse) {
  const TNOXExprToken* Upper = FTokens->UpperToken();
  const TNOXTokenOperator Kind = FTokens->TokenOperator();
  if (ContainsInputParamRef(FTokens)) {
    if (IsSetOperationPartner() || (Upper != nullptr && Upper->TokenType() == ttTABLEREF))
      FAlwaysExecuteOnce = true;
    else if (Kind == toCORRELATED)
      FAlwaysExecute = true;
    else if (Kind == toUNCORRELATED)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
  } else {
    FAlwaysExecute = FTokens->Argument(kQueryFromList) == nullptr || Kind == toCORRELATED;
  }
}

TNOXQueryManager::~TNOXQueryManager() {
  ReleaseResultCursor();
  CloseResultCursors();
  CloseBuildCursor();
  RunIgnoringFailure([&] { FreeResultTable(); });
  FPartnerManager.reset();
}

bool TNOXQueryManager::IsSetOperationPartner() const {
  const TNOXExprToken* Operation = FTokens->Argument(kQuerySetOperation);
  return Operation != nullptr && Operation->TokenOperator() != toNONE;
}

TNOXCursorValue* TNOXQueryManager::DriverValue() const {
  const TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  if (FromList == nullptr || FromList->NumArguments() == 0) return nullptr;
  return dynamic_cast<TNOXCursorValue*>(FromList->Argument(0)->Value());
}

void TNOXQueryManager::Prepare() {
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  for (int32_t Slot : {kQuerySelectList, kQueryFromList, kQueryWhere, kQueryGroupBy, kQueryHaving, kQueryOrderBy})
    FEvaluator.Initialize(FTokens->Argument(Slot));
  if (TNOXExprToken* FromList = FTokens->Argument(kQueryFromList))
    for (int32_t i = 0; i < FromList->NumArguments(); ++i) FEvaluator.EvaluateToken(*FromList->Argument(i));
  if (TNOXExprToken* Next = FTokens->Argument(kQueryNextQuery)) {
    FPartnerManager = std::make_unique<TNOXQueryManager>(FEvaluator, Next);
    FPartnerManager->Prepare();
  }
  CollectReferencedTables();
}

bool TNOXQueryManager::HasParams() {
  const TNOXExprToken* Params = FTokens->Argument(kQueryParams);
  return Params != nullptr && Params->NumArguments() > 0;
}

void TNOXQueryManager::EvaluateParams() {
  TNOXExprToken* Params = FTokens->Argument(kQueryParams);
  if (Params == nullptr) return;
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  for (int32_t i = 0; i < Params->NumArguments(); ++i) FEvaluator.EvaluateToken(*Params->Argument(i));
}

void TNOXQueryManager::CreateResultTableIndexes(TNOXBaseTable&) {}

TNOXExprToken* TNOXQueryManager::RangeOption() const {
  if (IsSetOperationPartner()) return nullptr;
  for (TNOXExprToken* Query = FTokens; Query != nullptr; Query = Query->Argument(kQueryNextQuery))
    for (int32_t i = kQueryOptionsStart; i < Query->NumArguments(); ++i) {
      TNOXExprToken* Option = Query->Argument(i);
      if (Option != nullptr && Option->TokenOperator() == toRANGE) return Option;
    }
  return nullptr;
}

void TNOXQueryManager::EvaluateRange() {
  TNOXExprToken* Option = RangeOption();
  if (Option == nullptr) return;
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  // A NULL bound counts as an absent one: from the first row, without an end.
  FEvaluator.EvaluateToken(*Option->Argument(0));
  const TNOXValue& Start = *Option->Argument(0)->Value();
  FStartRange = Start.Null() ? 1 : std::max(1, Start.AsInteger());
  FEndRange = -1;
  if (TNOXExprToken* End = Option->Argument(1)) {
    FEvaluator.EvaluateToken(*End);
    if (!End->Value()->Null()) FEndRange = End->Value()->AsInteger();
  }
}

// ---- OpenResultTable ------------------------------------------------------------------------------------

bool TNOXQueryManager::OpenResultTable(bool GenerateCursor) {
  FContinuingResult = false;
  if (FResultTableManager != nullptr) {
    if (FRangedResult) EvaluateRange();
    FExecutionPlanCopied = true;
    if (GenerateCursor) FResultTableManager->Open(true);
    const bool Rebuild = FAlwaysExecute || (FAlwaysExecuteOnce && FExecutionCount == 0) ||
                         (GenerateCursor && FAlwaysExecuteCursor);
    if (Rebuild) {
      if (FLiveResult) {
        SourcesChanged();
      } else {
        EmptyResultTable();
      }
      return true;
    }
    if (FLiveResult) return SourcesChanged();
    // An incomplete result (a build that progress stopped) is built again like a changed one.
    // So is one whose plan is wanted when its last build wrote none.
    const bool PlanMissing = PlanWanted(GenerateCursor) && !FPlanOfResult;
    if (!FResultCreated || SourcesChanged() || PlanMissing) {
      EmptyResultTable();
      return true;
    }
    if (FGroupedResult || FOrderedResult || FDistinctResult || FMergedResult || FSingleRowResult || FNoTableResult)
      return false;
    // A result built without an end holds every row: no range asks for more.
    if (FLastMaxRows == -1 || (FEndRange != -1 && FLastMaxRows >= FEndRange)) return false;
    FContinuingResult = true;
    FExecutionPlanCopied = false;
    return true;
  }
  DecideResultShape();
  if (FLiveResult)
    OpenLiveResult(GenerateCursor);
  else
    CreateResultTable(GenerateCursor);
  return true;
}

void TNOXQueryManager::DecideResultShape() {
  TNOXCatalog& QueryCatalog = Catalog();
  FLiveResult = false;
  if (FWantLiveResult && FNamedResultTable == nullptr) {
    FLiveResult = QueryCatalog.ReturnsLiveResult(*FTokens, FLiveIndex);
    FLiveOrderedResult = FLiveResult && QueryCatalog.ReturnsOrderedResult(*FTokens);
  }
  FParamsResult = QueryCatalog.ReturnsParamsResult(*FTokens);
  if (FLiveResult) {
    FSingleRowResult = false;
  } else {
    FNoTableResult = QueryCatalog.ReturnsNoTableResult(*FTokens);
    FSingleRowResult = QueryCatalog.ReturnsSingleRowResult(*FTokens);
    if (FNoTableResult) {
      FFunctionResult = FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else if (FSingleRowResult) {
      FFunctionResult = QueryCatalog.ReturnsFunctionResult(*FTokens);
      FDistinctResult = FGroupedResult = FOrderedResult = false;
    } else {
      FDistinctResult = QueryCatalog.ReturnsDistinctResult(*FTokens);
      FGroupedResult = QueryCatalog.ReturnsGroupedResult(*FTokens);
      FOrderedResult = QueryCatalog.ReturnsOrderedResult(*FTokens);
    }
  }
  FCallsFunctions = CallsStoredFunction(FTokens);
  FMergedResult = QueryCatalog.ReturnsMergedResult(*FTokens);
  FMergedInputResult = QueryCatalog.ReturnsMergedInputResult(*FTokens);
  FRangedResult = RangeOption() != nullptr;
  if (FRangedResult) EvaluateRange();
}

void TNOXQueryManager::OpenLiveResult(bool GenerateCursor) {
  const TNOXExprToken& Source = *FTokens->Argument(kQueryFromList)->Argument(0);
  const String DatabaseName = TrimRightChar(Source.DatabaseName(), u' ');
  TNOXLocalDatabaseManager* Database = nullptr;
  if (!DatabaseName.empty()) {
    Database = static_cast<TNOXLocalDatabaseManager*>(FEvaluator.Session().OpenDatabase(DatabaseName, ltShared));
  } else {
    Database = &ContextDatabase();
    Database->Open(ltShared);
  }
  FResultDatabaseManager = Database;
  try {
    FResultTableManager = static_cast<TNOXVirtualTableManager*>(
        Database->OpenSchemaObjectManager(Source.SourceName(), Source.Name(), false));
    if (GenerateCursor) FResultTableManager->Open(true);
  } catch (...) {
    FResultTableManager = nullptr;
    FResultDatabaseManager = nullptr;
    TNOXDatabaseManager* Opened = Database;
    RunIgnoringFailure([&] { FEvaluator.Session().CloseDatabase(Opened); });
    throw;
  }
}

bool TNOXQueryManager::SourcesEncrypted() {
  const TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  for (int32_t i = 0; FromList != nullptr && i < FromList->NumArguments(); ++i) {
    auto* Value = dynamic_cast<TNOXCursorValue*>(FromList->Argument(i)->Value());
    if (Value != nullptr && Value->Cursor() != nullptr && Value->Cursor()->TableManager()->GetEncrypted()) return true;
  }
  return false;
}

void TNOXQueryManager::CreateResultTable(bool GenerateCursor) {
  TNOXLocalDatabaseManager& Database = ContextDatabase();
  Database.Open(ltShared);
  FResultDatabaseManager = &Database;
  TNOXBaseTable* Table = FNamedResultTable;
  try {
    if (Table == nullptr) {
      // Decided from the sources before the table exists: a result of encrypted rows is never
      // written in the clear, not even the first one.
      FEncryptedResult = SourcesEncrypted();
      Table = Database.BeginCreateTemporaryTable(String(), false);
      try {
        Table->SetMaxRowBufferSize(ResultRowBufferSize);
        Table->SetMaxIndexBufferSize(ResultIndexBufferSize);
        Table->SetMaxBlobBufferSize(ResultBlobBufferSize);
        Table->SetResultSet(true);
        Table->SetEncrypted(FEncryptedResult);
        Catalog().BuildResultTable(*FTokens, Table, true, false);
        CreateResultTableIndexes(*Table);
        Database.EndCreateTemporaryTable(Table);
      } catch (...) {
        Database.CancelCreateTemporaryTable(Table);
        throw;
      }
    }
    FResultTable = Table;
    FResultTableManager =
        static_cast<TNOXVirtualTableManager*>(Database.OpenSchemaObjectManager(u"", Table->GetName(), false));
    if (FNamedResultTable == nullptr) AttachResultTableManager();
    if (GenerateCursor) FResultTableManager->Open(true);
  } catch (...) {
    RunIgnoringFailure([&] { FreeResultTable(); });
    throw;
  }
}

void TNOXQueryManager::EmptyResultTable() {
  FResultCreated = false;
  FLastMaxRows = -1;
  if (FResultTableManager == nullptr || FLiveResult) return;
  OpenBuildCursor();
  // Emptying is the start of the build: the result table's change check must not run this query
  // again from inside it (the rows it built would be built a second time after).
  TCreatingResultScope Creating(FCreatingResult);
  FBuildCursor->Empty(true);
}

// ---- the build cursor -------------------------------------------------------------------------------------

void TNOXQueryManager::OpenBuildCursor() {
  if (FBuildCursor) return;
  FResultTableManager->Open(true);
  try {
    FBuildCursor = std::make_unique<TNOXIndexedLocalCursor>(FResultTableManager, u"", false, false);
  } catch (...) {
    RunIgnoringFailure([&] { FResultTableManager->Close(false, true, true); });
    throw;
  }
  FBuildCursor->MapDefaultTableColumns();
}

void TNOXQueryManager::CloseBuildCursor() noexcept {
  FResultCompareRow.reset();
  FResultRow.reset();
  FResultRowValues = nullptr;
  FResultCompareRowValues = nullptr;
  FResultKeyValues.reset();
  FBuildCursor.reset();
}

// ---- Execute --------------------------------------------------------------------------------------------

bool TNOXQueryManager::Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor,
                               bool IndexedCursor, TNOXLocalCursor*& ResultCursor, bool& FoundChanges,
                               bool ShowProgress) {
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  if (GenerateCursor) {
    TNOXExecutionManager::Execute();
    ResultCursor = nullptr;
    // A cursor of an earlier run that its owner still holds is freed as any other.
    DisownResultCursor();
  }
  bool Completed = false;
  FoundChanges = false;
  if (ShowProgress) Session.StartProgress();
  try {
    TNOXRunningQueryScope Running(FReferencedTableManagers);
    const auto Run = [&](bool WithoutLocks) {
      // The run reads one committed state of its sources, and the counters it remembers are theirs.
      TNOXStatementReadLocks ReadLocks(FReferencedTableManagers, nullptr, WithoutLocks);
      try {
        Completed = RunQuery(GenerateCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor, ResultCursor,
                             FoundChanges, ShowProgress);
      } catch (...) {
        // A failure of a run that met a writer may come from what it read half written.
        if (ReadLocks.ReadOneState()) throw;
      }
      if (ReadLocks.ReadOneState()) {
        // Only a run that counts writes the INTO targets: one thrown away leaves them as they were.
        if (FParamsResult && ResultCursor != nullptr) AssignIntoTargets(ResultCursor);
        return true;
      }
      DiscardRunCursor(ResultCursor);
      return false;
    };
    if (!(RunFitsWithoutLocks(GenerateCursor) && Run(true))) Run(false);
  } catch (...) {
    if (ShowProgress) {
      Session.EndProgress();
      FElapsedTime = Session.TotalProgressTime();
    }
    DiscardRunCursor(ResultCursor);
    throw;
  }
  ++FExecutionCount;
  if (ShowProgress) {
    Session.EndProgress();
    FElapsedTime = Session.TotalProgressTime();
  }
  if (GenerateCursor && FGenerateExecutionPlan) WritePlanFooter(Completed);
  return Completed;
}

bool TNOXQueryManager::RunFitsWithoutLocks(bool GenerateCursor) const {
  // A live result of one table, prepared before, that hands out a new cursor: a run thrown away
  // leaves nothing behind but that cursor. Functions may write and plans are written: not these.
  return GenerateCursor && FLiveResult && FResultTableManager != nullptr && FReferencedTableManagers.size() == 1 &&
         !FCallsFunctions && !FWantExecutionPlan && !FAlwaysExecute;
}

void TNOXQueryManager::DiscardRunCursor(TNOXLocalCursor*& ResultCursor) noexcept {
  FIntoRow.reset();
  // A failed or thrown-away run counts no row: a failed run made again after it reports none.
  FAffectedRowCount = 0;
  if (ResultCursor == nullptr) return;
  // What a failed or thrown-away run read is never kept for a later run.
  FKeepableCursor = nullptr;
  delete ResultCursor;
  ResultCursor = nullptr;
  FResultCursorReference = nullptr;
}

bool TNOXQueryManager::RunQuery(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor,
                                bool IndexedCursor, TNOXLocalCursor*& ResultCursor, bool& FoundChanges,
                                bool ShowProgress) {
  bool Completed = false;
  if (OpenResultTable(GenerateCursor) || EmptyKeyOrderedResult(GenerateCursor && !IndexedCursor)) {
    FGenerateExecutionPlan = PlanWanted(GenerateCursor);
    if (FGenerateExecutionPlan) WritePlanHeader();
    FPlanOfResult = FGenerateExecutionPlan;
    FoundChanges = true;
    TCreatingResultScope Creating(FCreatingResult);
    if (FLiveResult) {
      if (GenerateCursor) {
        HandOutLiveCursor(ResultCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor);
      } else if (ResultCursor != nullptr) {
        ReactivateLiveFilter(*ResultCursor);
      }
      Completed = true;
    } else if (FNamedResultTable == nullptr || FIncludeNamedResultRows) {
      FSortResultRows = GenerateCursor && IndexedCursor && MaySortResultRows();
      Completed = BuildResult(ShowProgress);
      if (GenerateCursor) ResultCursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
    } else {
      Completed = true;
    }
  } else {
    // An unchanged live result is prepared anew on each run, so its plan is written whenever
    // one is wanted: earlier runs may have wanted none and kept none.
    FGenerateExecutionPlan = FWantExecutionPlan && GenerateCursor && FLiveResult;
    if (FGenerateExecutionPlan) WritePlanHeader();
    if (GenerateCursor && FLiveResult)
      HandOutLiveCursor(ResultCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor);
    else if (GenerateCursor)
      ResultCursor = CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor);
    Completed = true;
  }
  RecalcUpdateCounter();
  if (ResultCursor != nullptr) FinishResultCursor(ResultCursor);
  if (GenerateCursor && ResultCursor != nullptr)
    NoteKeepableCursor(*ResultCursor, ResultCursorName, ReadOnlyCursor, IndexedCursor);
  return Completed;
}

bool TNOXQueryManager::EmptyKeyOrderedResult(bool RowOrderCursor) {
  // A cursor in row order sees the rows as the scan found them, also after a build that wrote
  // them sorted for a cursor on the order index.
  if (!RowOrderCursor || !FRowsInKeyOrder || FLiveResult) return false;
  EmptyResultTable();
  return true;
}

void TNOXQueryManager::FinishResultCursor(TNOXLocalCursor*& ResultCursor) {
  if (FRangedResult)
    ResultCursor->SetSequenceRange(FStartRange, FEndRange == -1 ? 2147483647 : FEndRange);
  ResultCursor->First();
  FAffectedRowCount = ResultCursor->GetRowCount();
  CheckScalarSubQuery(*ResultCursor);
  if (!FParamsResult) {
    ResultCursor->NoteRunFirstRow();
    return;
  }
  FAffectedRowCount = std::min(FAffectedRowCount, 1);
  ReadIntoRow(*ResultCursor);
}

void TNOXQueryManager::CheckScalarSubQuery(TNOXLocalCursor& ResultCursor) {
  const TNOXTokenOperator Kind = FTokens->TokenOperator();
  if (Kind != toCORRELATED && Kind != toUNCORRELATED) return;
  if (ResultCursor.GetRowCount() < 2) return;
  const TNOXExprToken* Parent = FTokens->UpperToken();
  if (Parent != nullptr) {
    if (Parent->TokenType() == ttQUERY || Parent->TokenType() == ttTABLEREF) return;
    const TNOXTokenOperator ParentKind = Parent->TokenOperator();
    if (ParentKind == toEXISTS || ParentKind == toIN || ParentKind == toNOTIN) return;
  }
  TNOXExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.SetIncludeLineBreaks(false);
  Builder.BuildQuery(FTokens, true);
  // A sub-query is written in its parentheses; the message names the query itself.
  String Text = Builder.ExpressionLiteral();
  if (Text.size() >= 2 && Text.front() == u'(' && Text.back() == u')') Text = Text.substr(1, Text.size() - 2);
  throw ENOXException(ErrValue, FormatMsg(MsgValue, {u"query", Text, RsnScalarQuery}),
                      FTokens->Line(), FTokens->Col());
}

void TNOXQueryManager::ReadIntoRow(TNOXLocalCursor& ResultCursor) {
  FIntoRow.reset();
  if (FTokens->Argument(kQueryInto) == nullptr || ResultCursor.GetRowCount() == 0 || ResultCursor.GetEoF()) return;
  FIntoRow = ResultCursor.CreateRow(true);
  ResultCursor.ReadCurrentRow(*FIntoRow);
  // Its BLOBs are read now, in the run's one state, not when the targets take them.
  FIntoRow->Values().LoadBlobStreams();
}

void TNOXQueryManager::AssignIntoTargets(TNOXLocalCursor*& ResultCursor) {
  if (TNOXExprToken* Targets = FTokens->Argument(kQueryInto)) {
    // The row goes before the cursor it was read from.
    const std::unique_ptr<TNOXCursorRow> Row = std::move(FIntoRow);
    // The select items are the cursor's columns: a live result's row is its table's, in the
    // table's column order.
    TNOXCursorColumns& Items = ResultCursor->CursorColumns();
    TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
    for (int32_t i = 0; i < Targets->NumArguments(); ++i) {
      TNOXExprToken& Target = *Targets->Argument(i);
      FEvaluator.EvaluateToken(Target);
      // Without a row every target becomes NULL: no value of an earlier run survives.
      if (Row && i < Items.Count())
        Target.Value()->Assign(Row->Values()[Items.GetCursorColumn(i)->SourceColumn()->Position()]);
      else
        Target.Value()->SetNull(true);
    }
  }
  FResultCursorReference = nullptr;
  delete std::exchange(ResultCursor, nullptr);
}

// ---- FreeResultTable --------------------------------------------------------------------------------------

void TNOXQueryManager::FreeResultTable() {
  CloseBuildCursor();
  // A kept cursor reads the table being let go.
  FKeepableCursor = nullptr;
  FKeptCursor.reset();
  TNOXLocalDatabaseManager* Database = FResultDatabaseManager;
  TNOXVirtualTableManager* Manager = FResultTableManager;
  TNOXBaseTable* Table = FResultTable;
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  FResultDatabaseManager = nullptr;
  FResultCreated = false;
  FLastMaxRows = -1;
  if (Database == nullptr) return;
  std::exception_ptr Failure;
  auto Keep = [&](auto&& Step) {
    try {
      Step();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  };
  if (Manager != nullptr && !FLiveResult) {
    Keep([&] { Manager->Close(false, true, true); });
    if (Table != nullptr && Table != FNamedResultTable) {
      auto* TableManager = static_cast<TNOXTableManager*>(Manager);
      Keep([&] { TableManager->ForceClose(); });
      Keep([&] { TableManager->Drop(); });
      Keep([&] { Database->RemoveTemporaryTable(Table); });
    }
  } else if (Manager != nullptr) {
    Keep([&] { Manager->Close(false, true, true); });
  }
  TNOXDatabaseManager* Opened = Database;
  Keep([&] { FEvaluator.Session().CloseDatabase(Opened); });
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace nox
