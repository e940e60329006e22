// The INSERT, UPDATE and DELETE executors: the frame they share (parameters, progress, plan header
// and footer), INSERT with VALUES and with a source query, and the batched walk of UPDATE and
// DELETE over the target's filtered, static cursor.
#include "noxdmlmgr.h"

#include <algorithm>
#include <functional>

#include "noxbuilder.h"
#include "noxcolumns.h"
#include "noxcursornav.h"
#include "noxcursorvalue.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxliteral.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxmgrshared.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxqueryresult.h"
#include "noxrow.h"
#include "noxschemamgr.h"
#include "noxstmtreadlocks.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

// Slots of the statement clause beyond the query slots it shares.
constexpr int32_t kDMLColumns = 2;
constexpr int32_t kDMLValues = 3;
constexpr int32_t kDMLSourceQuery = 4;

constexpr int32_t PlanRuleLength = 80;

// round(100 x Done / Total), halves up, for a count Done >= 0; 100 when there is nothing to do.
// Asked for each row walked: exact in integers, without the conversions to and from double.
int32_t PercentDone(int32_t Done, int32_t Total) {
  if (Total <= 0) return 100;
  return int32_t((200 * int64_t{Done} + Total) / (2 * int64_t{Total}));
}

// The cursor value of an evaluated table token (its type is checked without a class walk: the
// cursor value factory makes it; anything else fails the cast as before).
TNOXCursorValue& CursorValueOf(const TNOXExprToken& Table) {
  TNOXCursorValue* Value = ValueAs<TNOXCursorValue>(Table.Value());
  return Value != nullptr ? *Value : dynamic_cast<TNOXCursorValue&>(*Table.Value());
}

// Raises 1011 "The assignment target is read-only" when Target names a column that Columns compute
// (a table's computed column, a view's expression item): such a column has no stored place to write.
void CheckStoredTarget(TNOXColumns& Columns, const TNOXExprToken& Target) {
  const int32_t Position = Target.Position();
  if (Position < 0 || Position >= Columns.Count() || !Columns.GetColumn(Position)->Computed()) return;
  throw ENOXException(ErrValue, FormatMsg(MsgValue, {TextColumn, Target.Name(), RsnReadOnlyTarget}), Target.Line(),
                      Target.Col());
}

// Whether every parameter token of Params has its value: evaluating a parameter token only
// attaches its value, so a run after the first has nothing to evaluate (and pushes no context).
bool ParamValuesAttached(const TNOXExprToken* Params) {
  for (int32_t i = 0; i < ItemCount(Params); ++i) {
    const TNOXExprToken* Param = Params->Argument(i);
    if (Param->TokenType() != ttDYNPARAM || Param->Value() == nullptr) return false;
  }
  return true;
}

// Whether an expression of a VALUES row may read the target's current row. Only constants,
// dynamic parameters and operators over them are known not to: a column name resolves against
// the target, and any other kind of token is taken to read it.
bool ValuesReadTargetRow(const TNOXExprToken* Rows) {
  bool Reads = false;
  for (int32_t r = 0; r < ItemCount(Rows) && !Reads; ++r) {
    const TNOXExprToken* Row = Rows->Argument(r);
    for (int32_t i = 0; Row != nullptr && i < Row->NumArguments() && !Reads; ++i) {
      ForEachTreeNode(Row->Argument(i), [&](const TNOXExprToken& Node) {
        const int32_t Type = Node.TokenType();
        if (Type != ttCONST && Type != ttDYNPARAMREF && Type != ttBINARY && Type != ttUNARY) Reads = true;
      });
    }
  }
  return Reads;
}

// The parameter token a dynamic-parameter reference stands for; nullptr for any other token.
const TNOXExprToken* ParamTokenOf(const TNOXExprToken& Token) {
  return Token.TokenType() == ttDYNPARAMREF ? Token.SourceToken() : nullptr;
}

// The value of parameter token Param (nullptr: not a parameter), once the parameter has one.
TNOXValue* ParamValueOf(const TNOXExprToken* Param) { return Param != nullptr ? Param->Value() : nullptr; }

// The value of parameter token Param when the caller reads it back (an OUT or INOUT parameter);
// nullptr otherwise.
TNOXParamValue* OutputParamOf(const TNOXExprToken* ParamToken) {
  auto* Param = ValueAs<TNOXParamValue, TNOXDynamicParamValue>(ParamValueOf(ParamToken));
  if (Param == nullptr) return nullptr;
  const int32_t Type = Param->ParamType();
  return Type == ptOutput || Type == ptInputOutput ? Param : nullptr;
}

// Whether an insert into Table stores each value it is given as it is, but a NULL (which a column
// default may fill): the table has no trigger (a trigger may change the new row) and no identity or
// generated column.
bool StoresValuesAsGiven(TNOXVirtualTable& Table) {
  TNOXColumns& Columns = Table.Columns();
  return Table.Triggers().Count() == 0 && !Columns.HasIdentityColumns() && !Columns.HasGeneratedColumns();
}

// Whether Param, a Char value, holds no more characters than its own declared length takes (a
// read-back into it would cut them); true for any other value.
bool WithinDefinedLength(const TNOXParamValue& Param) {
  const int32_t Limit = Param.DefinedLength();
  return Limit == 0 || Param.DataType() != dtChar || Param.GetRawCharBuffer().size() <= static_cast<size_t>(Limit);
}

// Whether reading the row's value back into Param changes nothing, known without reading the row,
// when the row's column was assigned from Param's present value and the insert stores values as
// given: a NULL where no default fills it (Defaults: the table has defaults), or a value its column
// took as given (Given: TNOXStaticRowValue::AssignAsGiven: a scalar of its type and scale in its
// stored form, a Unicode VarChar held whole) within Param's declared length. Position 0 is the
// RowID the insert sets.
bool ReadBackKeepsUnread(const TNOXParamValue& Param, int32_t Position, bool Defaults, bool Given) {
  if (Position == 0) return false;
  if (Param.Null()) return !Defaults;
  return Given && WithinDefinedLength(Param);
}

// Whether no column stands twice in Columns (a later item's value would replace an earlier one's).
bool NamesEachColumnOnce(const TNOXExprToken& Columns) {
  std::vector<int32_t> Positions;
  Positions.reserve(static_cast<size_t>(Columns.NumArguments()));
  for (int32_t i = 0; i < Columns.NumArguments(); ++i) Positions.push_back(Columns.Argument(i)->Position());
  std::sort(Positions.begin(), Positions.end());
  return std::adjacent_find(Positions.begin(), Positions.end()) == Positions.end();
}

// Frees, when a run of INSERT ... SELECT ends, the result table its query built: the next run
// builds it afresh anyway, and a large one would hold its temp file until the statement is freed.
// A live result (a cursor on the source itself) is kept.
class TBuiltResultFree {
public:
  explicit TBuiltResultFree(TNOXQueryManager& Query) : FQuery(Query) {}
  ~TBuiltResultFree() {
    if (!FQuery.LiveResult()) RunIgnoringFailure([&] { FQuery.FreeResultTable(); });
  }
  TBuiltResultFree(const TBuiltResultFree&) = delete;
  TBuiltResultFree& operator=(const TBuiltResultFree&) = delete;

private:
  TNOXQueryManager& FQuery;
};

// For one run of a set UPDATE: its cursor checks the update right at the run's first write only
// (every row of the run is written as the same user), and at every write again once the run ends,
// however it ends.
class TUpdateRightOnceScope {
public:
  explicit TUpdateRightOnceScope(TNOXLocalCursor& Cursor) : FCursor(Cursor) { FCursor.SetUpdateRightOnce(true); }
  ~TUpdateRightOnceScope() { FCursor.SetUpdateRightOnce(false); }
  TUpdateRightOnceScope(const TUpdateRightOnceScope&) = delete;
  TUpdateRightOnceScope& operator=(const TUpdateRightOnceScope&) = delete;

private:
  TNOXLocalCursor& FCursor;
};

}  // namespace

// ---- the common frame -------------------------------------------------------------------------------

TNOXDMLExecutionManager::TNOXDMLExecutionManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse)
    : TNOXExecutionManager(EvaluatorToUse, TokensToUse) {}

TNOXExprToken& TNOXDMLExecutionManager::Clause() const { return *FTokens->Argument(0); }

TNOXExprToken& TNOXDMLExecutionManager::TargetToken() const {
  return *Clause().Argument(kQueryFromList)->Argument(0);
}

TNOXLocalCursor& TNOXDMLExecutionManager::TargetCursor() const {
  TNOXCursorValue& Value = CursorValueOf(TargetToken());
  // A closed value raises its closed-cursor error naming the table.
  if (Value.Cursor() == nullptr) Value.ActiveRowValues();
  return *Value.Cursor();
}

void TNOXDMLExecutionManager::CheckTargetsStored() const {
  const TNOXExprToken* Targets = Clause().Argument(kDMLColumns);
  TNOXColumns& Columns = TargetCursor().Columns();
  for (int32_t i = 0; i < ItemCount(Targets); ++i) {
    const TNOXExprToken& Target = *Targets->Argument(i);
    if (Target.TokenType() != ttROWVALUE) {
      CheckStoredTarget(Columns, Target);
      continue;
    }
    for (int32_t m = 0; m < Target.NumArguments(); ++m) CheckStoredTarget(Columns, *Target.Argument(m));
  }
}

int32_t TNOXDMLExecutionManager::BatchSize() const {
  return EffectiveBatchSize(TargetCursor().TableManager()->GetBatchSize());
}

bool TNOXDMLExecutionManager::HasParams() { return ItemCount(Clause().Argument(kQueryParams)) > 0; }

void TNOXDMLExecutionManager::EvaluateParams() {
  if (FParamsAttached) return;
  TNOXExprToken* Params = Clause().Argument(kQueryParams);
  if (ParamValuesAttached(Params)) {
    FParamsAttached = true;
    return;
  }
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  for (int32_t i = 0; i < Params->NumArguments(); ++i) FEvaluator.EvaluateToken(*Params->Argument(i));
}

void TNOXDMLExecutionManager::PlanLine(StringView Line) {
  if (FWantExecutionPlan) AddToExecutionPlan(Line, true);
}

void TNOXDMLExecutionManager::WritePlanHeader() {
  if (!FWantExecutionPlan) return;
  const String Rule(size_t(PlanRuleLength), u'=');
  PlanLine(Rule);
  PlanLine(FormatMsg(u"SQL %s (Executed by Noxbase %s Build %s)", {PlanName(), PlanVersion, PlanBuild}));
  PlanLine(u"");
  PlanLine(PlanNote);
  PlanLine(u"");
  PlanLine(Rule);
  PlanLine(u"");
  TNOXExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.SetIncludeLineBreaks(true);
  Builder.BuildStatement(FTokens);
  // The builder opens a statement on a new line; the plan's empty line is already there.
  PlanLine(TrimLeftString(Builder.ExpressionLiteral(), u"\r\n"));
  PlanLine(u"");
  PlanLine(u"Target Table");
  PlanLine(u"------------");
  PlanLine(u"");
}

void TNOXDMLExecutionManager::WritePlanFooter(bool Completed) {
  if (!FWantExecutionPlan) return;
  const String Rule(size_t(PlanRuleLength), u'=');
  const String Rows = IntegerToStr(FAffectedRowCount);
  const String Seconds = FormatDouble(double(FElapsedTime) / 1000.0);
  PlanLine(Rule);
  PlanLine(Completed ? FormatMsg(u"%s row(s) %s in %s secs", {Rows, PlanVerb(), Seconds})
                     : FormatMsg(u"The execution was aborted, %s row(s) %s in %s secs", {Rows, PlanVerb(), Seconds}));
  PlanLine(Rule);
  PlanLine(u"");
}

bool TNOXDMLExecutionManager::Execute() {
  TNOXExecutionManager::Execute();
  ClearExecutionPlan();
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  bool Completed = false;
  Session.StartProgress();
  try {
    WritePlanHeader();
    TNOXExprToken& Target = TargetToken();
    OpenTarget(Target);
    // The filters of the last run go first, so the plan shows the table's own row count.
    if (FFiltersTarget) DropTargetFilters();
    // The row count and its text are made only for a plan that is wanted.
    if (FWantExecutionPlan) {
      PlanLine(Target.Name() + u": " + IntegerToStr(TargetCursor().GetRowCount()) + u" rows");
      PlanLine(u"");
    }
    // Outside a transaction the statement, its triggers included, changes everything or nothing.
    TNOXStatementScope Statement(*TargetCursor().TableManager()->DatabaseManager());
    Completed = ExecuteStatement();
    Statement.Commit();
  } catch (...) {
    Session.EndProgress();
    FElapsedTime = Session.TotalProgressTime();
    throw;
  }
  Session.EndProgress();
  FElapsedTime = Session.TotalProgressTime();
  WritePlanFooter(Completed);
  return Completed;
}

void TNOXDMLExecutionManager::OpenTarget(TNOXExprToken& Target) {
  if (FReadsTargetRow) {
    FEvaluator.EvaluateToken(Target);
    return;
  }
  FEvaluator.AttachTokenValue(Target);
  // The plan reads the table's row count before the first write checks the table for changes.
  CursorValueOf(Target).OpenForWriting(FWantExecutionPlan);
}

// ---- the WHERE part of UPDATE and DELETE ------------------------------------------------------------

void TNOXDMLExecutionManager::DropTargetFilters() {
  TNOXExprToken* Conditions = TargetToken().Argument(kTableConditions);
  for (int32_t i = 0; i < ItemCount(Conditions); ++i) {
    TNOXExprToken* Condition = Conditions->Argument(i);
    auto* Kept = Condition != nullptr ? static_cast<TNOXQueryFilter*>(Condition->FilterObject()) : nullptr;
    if (Kept == nullptr) continue;
    Condition->SetFilterObject(nullptr);
    TargetCursor().DropQueryFilter(Kept->Handle());
  }
}

void TNOXDMLExecutionManager::ApplyTargetFilters() {
  TNOXExprToken& Target = TargetToken();
  TNOXLocalCursor& Cursor = TargetCursor();
  TNOXExprToken* Conditions = Target.Argument(kTableConditions);
  if (!QueryHasFilter(Clause())) return;
  // The WHERE chooses the rows to write; through a view WITH CHECK OPTION it does not bound them.
  Cursor.MarkChoosingLayer();
  PlanLine(u"Filtering");
  PlanLine(u"---------");
  PlanLine(u"");
  for (int32_t i = 0; i < ItemCount(Conditions); ++i) {
    TNOXExprToken* Condition = Conditions->Argument(i);
    if (Condition == nullptr) continue;
    TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, Condition, true, &Target, false, false, false);
    Condition->SetFilterObject(Filter);
    PlanLine(FormatMsg(u"The following filter condition was applied to the %s table:", {Cursor.Name()}));
    PlanLine(u"");
    if (FWantExecutionPlan) PlanLine(FilterPlanText(*Filter));
    PlanLine(u"");
  }
  TNOXExprToken* Where = Clause().Argument(kQueryWhere);
  for (int32_t i = 0; FWantExecutionPlan && i < ItemCount(Where); ++i) {
    if (Where->Argument(i) == nullptr) continue;
    PlanLine(u"The following filter condition was applied to the result set rows as they were generated:");
    PlanLine(u"");
    PlanLine(ConditionText(Where->Argument(i)));
    PlanLine(u"");
  }
  for (int32_t i = 0; i < ItemCount(Conditions); ++i) {
    const TNOXExprToken* Condition = Conditions->Argument(i);
    if (Condition != nullptr && Condition->FilterObject() != nullptr)
      Cursor.ActivateQueryFilter(static_cast<TNOXQueryFilter*>(Condition->FilterObject())->Handle());
  }
}

template <class TRun>
bool TNOXDMLExecutionManager::InTargetBatch(const std::vector<TNOXVirtualTableManager*>& Sources, TRun&& Run) {
  TNOXLocalCursor& Cursor = TargetCursor();
  Cursor.BeginUpdate();
  try {
    TNOXStatementReadLocks ReadLocks(Sources, Cursor.TableManager());
    const bool Completed = Run(ReadLocks);
    Cursor.EndUpdate();
    return Completed;
  } catch (...) {
    RunIgnoringFailure([&] { Cursor.AbortUpdate(); });
    throw;
  }
}

template <class TChooseRow, class TWriteRow>
bool TNOXDMLExecutionManager::ForEachTargetRow(bool Deferred, TChooseRow&& ChooseRow, TWriteRow&& WriteRow) {
  TNOXLocalSessionManager& Session = FEvaluator.Session();
  TNOXCursorValue& Value = CursorValueOf(TargetToken());
  TNOXLocalCursor& Cursor = TargetCursor();
  TNOXVirtualTableManager& Target = *Cursor.TableManager();
  const int32_t RowsPerBatch = BatchSize();
  const bool Ahead = !Deferred && ChoosesAhead();
  // Chosen ahead with every condition in the target's filters, the walk reads no row: a write reads
  // its row where it stands.
  const bool WalkReadsRows = !Ahead || ItemCount(Clause().Argument(kQueryWhere)) != 0;
  // Where the cursor's filter bitmap alone tells the rows it shows, the walk does not even move the
  // cursor: each write positions it on its row, reading the row once.
  bool WalksBitmap = false;
  int32_t Count = 0;
  bool Continue = true;
  const auto RowsToFlush = [&] { return size_t(RowsPerBatch - Count % RowsPerBatch); };
  const auto Write = [&](bool Repositioned) {
    if (WriteRow(Repositioned)) ++Count;
    if (Count % RowsPerBatch == 0) {
      Cursor.FlushUpdate();
      FAffectedRowCount = Count;
    }
  };
  std::vector<int32_t> Chosen;
  std::vector<int32_t> Writing;
  // Writes the chosen rows in order, each run of adjoining ones (or span of scattered ones) up to
  // the next flush locked first.
  // They leave Chosen first: a write that fails leaves none of them to be written again.
  const auto WriteChosen = [&] {
    Writing.swap(Chosen);
    Chosen.clear();
    for (size_t i = 0, RunEnd = 0; i < Writing.size(); ++i) {
      if (i == RunEnd) RunEnd = LockChangeRun(Writing, i, RowsToFlush());
      Cursor.SetRowNumber(Writing[i]);
      // The walk that reads its rows passes over a row that is not active.
      if (WalksBitmap && Cursor.RowsetNavigator().Row().Status() != rsActive) continue;
      // Chosen ahead, the write reads its row where it stands, and the next row is written (or the
      // walk moves on) from a new position.
      Write(Ahead);
    }
    Writing.clear();
    Target.EndChangeRun();
  };
  try {
    Cursor.SetStatic(true);
    bool Found = Value.FirstRow(true, Continue);
    const int32_t RowCount = Cursor.GetRowCount();
    WalksBitmap = !WalkReadsRows && Cursor.ShowsFixedFilterRows();
    int32_t Number = Found ? Cursor.GetRowNumber() : 0;
    try {
      while (Found && Continue) {
        if (ConditionsHold(FEvaluator, Clause().Argument(kQueryWhere))) {
          if (Deferred) ChooseRow();
          if (Deferred || Ahead)
            Chosen.push_back(WalksBitmap ? Number : Cursor.GetRowNumber());
          else
            Write(false);
          if (Ahead && Chosen.size() >= RowsToFlush()) WriteChosen();
        }
        if (WalksBitmap)
          Found = Cursor.NextShownRow(Number);
        else
          Found = WalkReadsRows ? Value.NextRow(true, Continue) : Value.NextRowUnread(Continue);
        const int32_t Done = Ahead ? Count + int32_t(Chosen.size()) : Count;
        if (Found && Continue) Continue = Session.CheckProgressInterval(PercentDone(Done, RowCount));
      }
    } catch (...) {
      // The rows chosen before the failure are written first, as they were before it came.
      if (Ahead) WriteChosen();
      throw;
    }
    // Deferred, the chosen rows are written once every row was chosen (none when progress stopped
    // the walk); chosen ahead, they are the rest of the walk's.
    if (Continue || Ahead) WriteChosen();
  } catch (...) {
    RunIgnoringFailure([&] { Target.EndChangeRun(); });
    Cursor.SetStatic(false);
    throw;
  }
  Cursor.SetStatic(false);
  FAffectedRowCount = Count;
  return Continue;
}

bool TNOXDMLExecutionManager::ChoosesAhead() const {
  const TNOXLocalCursor& Cursor = TargetCursor();
  const TNOXVirtualTableManager* Target = Cursor.TableManager();
  return Cursor.NumViewManagers() == 0 && dynamic_cast<const TNOXTableManager*>(Target) != nullptr &&
         Target->VirtualTable()->Triggers().Count() == 0 && !CallsStoredFunction(Clause().Argument(kQueryWhere));
}

size_t TNOXDMLExecutionManager::LockChangeRun(const std::vector<int32_t>& Chosen, size_t From, size_t Most) {
  TNOXVirtualTableManager& Target = *TargetCursor().TableManager();
  size_t End = From + 1;
  const size_t Limit = std::min(Chosen.size(), From + Most);
  while (End < Limit && Chosen[End] == Chosen[End - 1] + 1) ++End;
  if (End - From > 1) {
    Target.LockChangeRun(Chosen[From], Chosen[End - 1]);
    return End;
  }
  // Scattered rows up to the flush, chosen upwards: one span with the rows between, where the
  // transaction coalesces its row locks (rows taken in another order within it come from its runs).
  if (Limit - From > 1 && Chosen[Limit - 1] > Chosen[From] && Target.LockChangeSpan(Chosen[From], Chosen[Limit - 1]))
    return Limit;
  return End;
}

std::vector<TNOXVirtualTableManager*> TNOXDMLExecutionManager::SubQueryTables(std::initializer_list<int32_t> Slots) {
  std::vector<TNOXVirtualTableManager*> Tables;
  for (int32_t Slot : Slots) CollectSubQueryTables(FEvaluator, *FContext, Clause().Argument(Slot), Tables);
  return Tables;
}

bool TNOXDMLExecutionManager::ReadsTarget(const std::vector<TNOXVirtualTableManager*>& Tables) const {
  const TNOXVirtualTableManager* Target = TargetCursor().TableManager();
  return std::find(Tables.begin(), Tables.end(), Target) != Tables.end();
}

bool TNOXDMLExecutionManager::ReadsOnlyTarget(const std::vector<TNOXVirtualTableManager*>& Tables) const {
  const TNOXVirtualTableManager* Target = TargetCursor().TableManager();
  return std::all_of(Tables.begin(), Tables.end(), [Target](const TNOXVirtualTableManager* Table) { return Table == Target; });
}

// ---- INSERT -----------------------------------------------------------------------------------------

TNOXInsertManager::TNOXInsertManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse)
    : TNOXDMLExecutionManager(EvaluatorToUse, TokensToUse) {
  FFiltersTarget = false;
  if (TNOXExprToken* Source = Clause().Argument(kDMLSourceQuery)) {
    FQueryManager = std::make_unique<TNOXQueryManager>(EvaluatorToUse, Source);
    FQueryManager->SetWantLiveResult(true);
    // Each run inserts what its query gives now: a result kept from the last run (its sources
    // unchanged) would skip the functions its items call and repeat its clock's values.
    FQueryManager->SetAlwaysExecuteCursor();
  }
}

TNOXInsertManager::~TNOXInsertManager() = default;

void TNOXInsertManager::Prepare() {
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  FEvaluator.Initialize(Clause().Argument(kDMLColumns));
  FEvaluator.Initialize(Clause().Argument(kDMLValues));
  FEvaluator.EvaluateToken(TargetToken());
  CheckTargetsStored();
  if (FQueryManager) {
    FQueryManager->Prepare();
    // A sub-query of the source that reads the target sees none of the rows going in: the
    // source's whole result is then built before the first row is inserted. So is the result of a
    // query that reads any other table, whose read lock then goes before the rows go in (see
    // InsertQueryRowsInBatch).
    TNOXExprToken& Source = *Clause().Argument(kDMLSourceQuery);
    const std::vector<TNOXVirtualTableManager*>& Tables = FQueryManager->ReferencedTableManagers();
    const bool SubQueryReadsTarget =
        ReadsTarget(Tables) &&
        (ContainsSubQuery(Source.Argument(kQuerySelectList)) || ContainsSubQuery(Source.Argument(kQueryWhere)));
    FQueryManager->SetWantLiveResult(!SubQueryReadsTarget && ReadsOnlyTarget(Tables));
  } else {
    // VALUES rows of constants and parameters read no row of a table: each run then only
    // refreshes the target's cursor before it inserts. A view's cursor (over its query) is
    // opened as before.
    FReadsTargetRow = ValuesReadTargetRow(Clause().Argument(kDMLValues)) || TargetCursor().QueryManager() != nullptr;
    if (KeepsItsTree()) {
      CollectValuesItems();
      CollectBareParams();
    }
    TNOXVirtualTable& Table = *TargetCursor().Table();
    FStoresAsGiven = KeepsItsTree() && NamesEachColumnOnce(Columns()) && StoresValuesAsGiven(Table);
    FTargetDefaults = Table.Columns().HasDefaultColumns();
  }
}

void TNOXInsertManager::CollectValuesItems() {
  FItems.clear();
  FRowStarts.assign(1, 0);
  const TNOXExprToken* Rows = Clause().Argument(kDMLValues);
  const TNOXExprToken& Targets = Columns();
  for (int32_t r = 0; r < ItemCount(Rows); ++r) {
    TNOXExprToken& Row = *Rows->Argument(r);
    for (int32_t i = 0; i < Row.NumArguments(); ++i) {
      TNOXExprToken* Item = Row.Argument(i);
      FItems.push_back({Item, ParamTokenOf(*Item), Targets.Argument(i)->Position()});
    }
    FRowStarts.push_back(FItems.size());
  }
  FGiven.assign(FItems.size(), 0);
}

void TNOXInsertManager::CollectBareParams() {
  FBareParams.clear();
  for (const TValuesItem& Item : FItems)
    if (Item.Token->TokenType() == ttDYNPARAMREF) FBareParams.push_back(Item.Token);
  std::sort(FBareParams.begin(), FBareParams.end(), std::less<const TNOXExprToken*>());
}

bool TNOXInsertManager::ResetLeavesAlone(const TNOXExprToken& Node) const {
  if (!KeepsItsTree()) return false;
  if (&Node == &TargetToken()) return true;
  return Node.TokenType() == ttDYNPARAMREF &&
         std::binary_search(FBareParams.begin(), FBareParams.end(), &Node, std::less<const TNOXExprToken*>());
}

const TNOXExprToken& TNOXInsertManager::Columns() const { return *Clause().Argument(kDMLColumns); }

bool TNOXInsertManager::ExecuteStatement() { return FQueryManager ? InsertQueryRows() : InsertValues(); }

bool TNOXInsertManager::InsertValues() {
  // The row of the last run while the cursor is the same one (a prepared INSERT run many times);
  // a closed value raises its closed-cursor error naming the table.
  TNOXCursorValue& Target = CursorValueOf(TargetToken());
  uint64_t Mark = 0;
  std::unique_ptr<TNOXCursorRow> Row = Target.TakeInsertRow(Mark);
  TNOXLocalCursor& Cursor = *Target.Cursor();
  // A tree that may change from run to run is listed anew.
  if (!KeepsItsTree()) CollectValuesItems();
  auto& Values = Row->Values();
  for (size_t r = 0; r + 1 < FRowStarts.size(); ++r) {
    const std::span<const TValuesItem> Items(FItems.data() + FRowStarts[r], FRowStarts[r + 1] - FRowStarts[r]);
    Cursor.InitializeRow(*Row);
    FillRow(Items, Values);
    // Nothing of such a statement reads the target's position: its cursor need not move to the row.
    if (FReadsTargetRow ? Cursor.Insert(*Row) : Cursor.InsertStaying(*Row)) ++FAffectedRowCount;
    ReturnOutputParams(Items, *Row);
  }
  Target.KeepInsertRow(std::move(Row), Mark);
  return true;
}

const TNOXValue& TNOXInsertManager::ItemValue(const TValuesItem& Item) {
  if (const TNOXValue* Param = ParamValueOf(Item.Param)) return *Param;
  FEvaluator.EvaluateToken(*Item.Token);
  return *Item.Token->Value();
}

void TNOXInsertManager::FillRow(std::span<const TValuesItem> Items, TNOXRowValues& Values) {
  uint8_t* Given = FGiven.data() + (Items.data() - FItems.data());
  // A row without computed values holds stored values only.
  const bool AllStored = !Values.HasComputedValues();
  for (const TValuesItem& Item : Items) {
    const TNOXValue& From = ItemValue(Item);
    TNOXRowValue& To = Values.RowValue(Item.Position);
    auto* Stored = AllStored ? static_cast<TNOXStaticRowValue*>(&To) : ValueAs<TNOXStaticRowValue>(&To);
    if (Stored != nullptr) {
      *Given++ = Stored->AssignAsGiven(From);
    } else {
      To.Assign(From);
      *Given++ = false;
    }
  }
}

void TNOXInsertManager::ReturnOutputParams(std::span<const TValuesItem> Items, TNOXCursorRow& Row) {
  // Each parameter still holds the value the row took from it until one is read back (the same
  // parameter may stand in two places) or a later item of the row filled the same column: only
  // then does an unread row value say nothing.
  bool AsGiven = FStoresAsGiven;
  const bool Defaults = FTargetDefaults;
  const auto& Values = Row.Values();
  const uint8_t* Given = FGiven.data() + (Items.data() - FItems.data());
  for (const TValuesItem& Item : Items) {
    const bool TookAsGiven = *Given++ != 0;
    const int32_t Position = Item.Position;
    const TNOXValue& Stored = Values[Position];
    // A scalar its column took as given (a NULL too, where no default fills it) reads back as it
    // is: its parameter, if it has one, need not be looked at.
    if (AsGiven && TookAsGiven && !Defaults && Position != 0 && Stored.DataType() != dtChar) continue;
    TNOXParamValue* Param = OutputParamOf(Item.Param);
    if (Param == nullptr) continue;
    if (AsGiven && ReadBackKeepsUnread(*Param, Position, Defaults, TookAsGiven)) continue;
    // A parameter that holds what the row stored already is left alone: the copy would change nothing.
    if (Param->AssignKeeps(Stored)) continue;
    Param->Assign(Stored);
    AsGiven = false;
  }
}

bool TNOXInsertManager::InsertQueryRows() {
  // No commit comes between what the query reads and the table its rows go into.
  return InTargetBatch(FQueryManager->ReferencedTableManagers(),
                       [&](TNOXStatementReadLocks& ReadLocks) { return InsertQueryRowsInBatch(ReadLocks); });
}

bool TNOXInsertManager::InsertQueryRowsInBatch(TNOXStatementReadLocks& ReadLocks) {
  TNOXLocalCursor& Target = TargetCursor();
  TNOXLocalCursor* Result = nullptr;
  bool FoundChanges = false;
  // Made before the cursor on the result, so that it goes after it.
  const TBuiltResultFree FreeAtEnd(*FQueryManager);
  const bool Completed = FQueryManager->Execute(true, u"Query", true, true, Result, FoundChanges, false);
  std::unique_ptr<TNOXLocalCursor> QueryCursor(Result);
  if (!Completed || !QueryCursor) return false;
  // A result of its own holds every row read: the sources go back before the rows go in. The
  // batch's flushes wait for the target's readers, and a statement the other way round (reading
  // this target, writing a source of this one) holds the target until its own flushes get past
  // this statement's sources.
  if (!FQueryManager->LiveResult()) ReadLocks.Release();

  TNOXLocalSessionManager& Session = FEvaluator.Session();
  // A live result computes its items that are not plain columns: the row has room for them.
  std::unique_ptr<TNOXCursorRow> SourceRow = QueryCursor->CreateRow(true);
  std::unique_ptr<TNOXCursorRow> TargetRow = Target.CreateRow(false);
  TNOXCursorColumns& SourceColumns = QueryCursor->CursorColumns();
  const TNOXExprToken& Targets = Columns();
  const int32_t ColumnCount = Targets.NumArguments();
  const int32_t RowsPerBatch = BatchSize();
  int32_t Count = 0;
  bool Continue = true;
  try {
    // Rows present now are the ones read, even when the source is the target itself.
    QueryCursor->SetStatic(true);
    const int32_t QueryRows = QueryCursor->GetRowCount();
    QueryCursor->First();
    while (!QueryCursor->GetEoF() && Continue) {
      QueryCursor->ReadCurrentRow(*SourceRow);
      if (SourceRow->Status() == 0) {
        Target.InitializeRow(*TargetRow);
        for (int32_t i = 0; i < ColumnCount; ++i) {
          const int32_t From = SourceColumns.GetCursorColumn(i)->SourceColumn()->Position();
          TargetRow->Values()[Targets.Argument(i)->Position()].Assign(SourceRow->Values()[From]);
        }
        if (Target.Insert(*TargetRow)) ++Count;
        if (Count % RowsPerBatch == 0) {
          Target.FlushUpdate();
          FAffectedRowCount = Count;
        }
      }
      QueryCursor->Next();
      // A stop asked for after the last row leaves the statement complete.
      if (!QueryCursor->GetEoF()) Continue = Session.CheckProgressInterval(PercentDone(Count, QueryRows));
    }
  } catch (...) {
    QueryCursor->SetStatic(false);
    throw;
  }
  QueryCursor->SetStatic(false);
  FAffectedRowCount = Count;
  return Continue;
}

// ---- UPDATE -----------------------------------------------------------------------------------------

void TNOXUpdateManager::Prepare() {
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  for (int32_t Slot : {kDMLColumns, kDMLValues, kQueryFromList, kQueryWhere})
    FEvaluator.Initialize(Clause().Argument(Slot));
  FEvaluator.EvaluateToken(TargetToken());
  CheckTargetsStored();
}

bool TNOXUpdateManager::ExecuteStatement() {
  // Every row's sub-queries read one committed state of their tables.
  const std::vector<TNOXVirtualTableManager*> Tables = SubQueryTables({kDMLValues, kQueryFromList, kQueryWhere});
  return InTargetBatch(Tables, [&](TNOXStatementReadLocks&) { return UpdateRows(ReadsTarget(Tables)); });
}

bool TNOXUpdateManager::UpdateRows(bool Deferred) {
  TNOXLocalCursor& Cursor = TargetCursor();
  TNOXCursorValue& Value = CursorValueOf(TargetToken());
  ApplyTargetFilters();
  const bool Pessimistic = FEvaluator.Session().RowLockProtocol() == rpPessimistic;
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  // Sub-queries that read the target see none of this statement's changes: every row's SET values
  // are computed before the first row is written.
  std::vector<std::unique_ptr<TNOXCursorRow>> Computed;
  size_t Next = 0;
  TUpdateRightOnceScope RightOnce(Cursor);
  return ForEachTargetRow(
      Deferred,
      [&] {
        Computed.push_back(Cursor.CreateRow(false));
        Cursor.ReadCurrentRow(*Computed.back());
        AssignSetValues(*Computed.back());
      },
      [&](bool Repositioned) {
        return UpdateRow(Cursor, Value, *Row, Pessimistic, Computed.empty() ? nullptr : Computed[Next++].get(),
                         Repositioned);
      });
}

void TNOXUpdateManager::CopySetValues(const TNOXCursorRow& From, TNOXCursorRow& To) {
  TNOXExprToken& Targets = *Clause().Argument(kDMLColumns);
  for (int32_t i = 0; i < Targets.NumArguments(); ++i) {
    TNOXExprToken& Target = *Targets.Argument(i);
    if (Target.TokenType() != ttROWVALUE) {
      To.Values()[Target.Position()].Assign(From.Values()[Target.Position()]);
      continue;
    }
    for (int32_t m = 0; m < Target.NumArguments(); ++m) {
      const int32_t Position = Target.Argument(m)->Position();
      To.Values()[Position].Assign(From.Values()[Position]);
    }
  }
}

void TNOXUpdateManager::AssignSetValues(TNOXCursorRow& Row) {
  TNOXExprToken& Targets = *Clause().Argument(kDMLColumns);
  TNOXExprToken& Values = *Clause().Argument(kDMLValues);
  for (int32_t i = 0; i < Targets.NumArguments(); ++i) {
    TNOXExprToken& Target = *Targets.Argument(i);
    TNOXExprToken& Expression = *Values.Argument(i);
    if (Target.TokenType() != ttROWVALUE) {
      FEvaluator.EvaluateToken(Expression);
      Row.Values()[Target.Position()].Assign(*Expression.Value());
      continue;
    }
    // (a, b) = (x, y): member by member.
    FEvaluator.EvaluateToken(Expression);
    auto& Members = dynamic_cast<TNOXRowValueValue&>(*Expression.Value());
    for (int32_t m = 0; m < Target.NumArguments(); ++m)
      Row.Values()[Target.Argument(m)->Position()].Assign(Members.Member(m));
  }
}

bool TNOXUpdateManager::UpdateRow(TNOXLocalCursor& Cursor, TNOXCursorValue& Value, TNOXCursorRow& Row,
                                  bool Pessimistic, const TNOXCursorRow* Computed, bool Repositioned) {
  // The SET values read the row as it was: they are computed into a copy of it.
  if (Pessimistic)
    Cursor.GetCurrentRow(Row, true);
  else
    Cursor.ReadCurrentRow(Row);
  try {
    // A row chosen ahead: the SET values read it as the write read it.
    if (Repositioned && Computed == nullptr) Value.ShowRow(Row);
    if (Computed != nullptr)
      CopySetValues(*Computed, Row);
    else
      AssignSetValues(Row);
    TNOXStatementRowScope Own(*Cursor.TableManager()->DatabaseManager(), *Cursor.TableManager());
    return Repositioned ? Cursor.UpdateUnfollowed(Row) : Cursor.Update(Row);
  } catch (...) {
    // The lock taken for this row goes with the failure; one the cursor held before stays.
    if (Pessimistic) RunIgnoringFailure([&] { Cursor.Cancel(Row); });
    throw;
  }
}

// ---- DELETE -----------------------------------------------------------------------------------------

void TNOXDeleteManager::Prepare() {
  TNOXEvaluatorContextScope Scope(FEvaluator, *FContext);
  for (int32_t Slot : {kQueryFromList, kQueryWhere}) FEvaluator.Initialize(Clause().Argument(Slot));
  FEvaluator.EvaluateToken(TargetToken());
}

bool TNOXDeleteManager::ExecuteStatement() {
  TNOXLocalCursor& Cursor = TargetCursor();
  const std::vector<TNOXVirtualTableManager*> Tables = SubQueryTables({kQueryFromList, kQueryWhere});
  return InTargetBatch(Tables, [&](TNOXStatementReadLocks&) {
    ApplyTargetFilters();
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    // Sub-queries that read the target see none of this statement's deletions: every row is chosen
    // before the first one goes.
    return ForEachTargetRow(ReadsTarget(Tables), [] {}, [&](bool Repositioned) {
      Cursor.ReadCurrentRow(*Row);
      TNOXStatementRowScope Own(*Cursor.TableManager()->DatabaseManager(), *Cursor.TableManager());
      return Repositioned ? Cursor.DeleteUnfollowed(*Row) : Cursor.Delete(*Row);
    });
  });
}

}  // namespace nox
