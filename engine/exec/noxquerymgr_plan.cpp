// The execution plan text of the executors and the query manager's source tables, query filters
// and join order.
//
// A plan is plain text: lines joined by CR LF, each broken at 80 characters at its last blank (which
// the break replaces) or comma (which stays at the end of the line). The frame lines are 80 "=", a
// merged partner's plan sits between lines of 80 "-", and a section heading is underlined with as
// many "-" as it has characters.
//
// Before a build scans its driver, OpenSourceTables opens every FROM item's cursor, drops the
// filters of the last build, turns each condition pushed down to a FROM item into a query filter on
// its cursor, activates the index-served ones so that the row counts reflect them, reorders the
// joins (ReorderJoins: a smaller inner-joined table may become the driver when the join tree stays
// at least as well served by indexes), then activates the rest and adds the join conditions as
// query filters on the joined tables' cursors, which the cursor values re-activate for each outer
// row. Every condition token keeps its filter object, so the next build can drop it.
#include <algorithm>
#include <cmath>

#include "noxblobfile.h"
#include "noxbuilder.h"
#include "noxcursorvalue.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxliteral.h"
#include "noxlocalevaluator.h"
#include "noxlocalcursor.h"
#include "noxoptimizer.h"
#include "noxquerymgr.h"
#include "noxrowsetfile.h"
#include "noxstorageservices.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxviewmgr.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {

constexpr int32_t PlanLineLength = 80;
constexpr int32_t PlanInitialCapacity = 2048;
constexpr StringView PlanLineBreak = u"\r\n";
constexpr StringView CachedPlanNote =
    u"Cached Execution Plan:  The query result set was cached from the last execution and this is a copy of "
    u"the execution plan from the last actual execution of the query.  This is due to the fact that the source "
    u"tables referenced by the query had not changed since the last execution.";

// Line with every line longer than PlanLineLength broken at its last blank (replaced by the break)
// or comma (kept before the break); a line without either stays whole.
String WrapPlanLine(StringView Line) {
  String Out;
  Out.reserve(Line.size() + Line.size() / PlanLineLength * PlanLineBreak.size());
  size_t LineStart = 0;             // where the current line starts in Out
  size_t LastBreak = String::npos;  // its last blank or comma within the limit
  for (const Char Ch : Line) {
    Out.push_back(Ch);
    const size_t Pos = Out.size() - 1;
    if (Ch == u'\r' || Ch == u'\n') {
      LineStart = Out.size();
      LastBreak = String::npos;
      continue;
    }
    const bool BreakChar = Ch == u' ' || Ch == u',';
    if (Pos - LineStart < size_t(PlanLineLength)) {
      if (BreakChar) LastBreak = Pos;
      continue;
    }
    // Ch is past the limit: a blank here still ends an 80-character line, a comma would not.
    const size_t Break = Ch == u' ' ? Pos : LastBreak;
    if (Break == String::npos) {
      if (BreakChar) LastBreak = Pos;
      continue;
    }
    if (Out[Break] == u' ') {
      Out.replace(Break, 1, PlanLineBreak);
      LineStart = Break + PlanLineBreak.size();
    } else {
      Out.insert(Break + 1, PlanLineBreak);
      LineStart = Break + 1 + PlanLineBreak.size();
    }
    LastBreak = BreakChar && Break != Pos ? Out.size() - 1 : String::npos;
  }
  return Out;
}

// The plan lines of one section, written only when the plan is wanted.
class TPlanWriter {
public:
  TPlanWriter(TNOXExecutionManager& Manager, bool Wanted) : FManager(Manager), FWanted(Wanted) {}

  bool Wanted() const { return FWanted; }
  void Line(StringView Text, bool Wrap = true) {
    if (FWanted) FManager.AddToExecutionPlan(Text, Wrap);
  }
  void Blank() { Line(u""); }
  // A line of 80 Ch.
  void Rule(Char Ch) { Line(String(size_t(PlanLineLength), Ch)); }
  // Heading, its underline of "-", then an empty line.
  void Heading(StringView Text) {
    if (!FWanted) return;
    Line(Text);
    Line(String(Text.size(), u'-'));
    Blank();
  }

private:
  TNOXExecutionManager& FManager;
  bool FWanted;
};

TNOXExprToken* FromListOf(const TNOXExprToken& Query) { return Query.Argument(kQueryFromList); }

int32_t FromCount(const TNOXExprToken& Query) {
  const TNOXExprToken* From = FromListOf(Query);
  return From ? From->NumArguments() : 0;
}

// The arguments of a clause token (none for nil).
std::span<TNOXExprToken* const> ItemsOf(const TNOXExprToken* Clause) {
  return Clause ? Clause->ArgumentTokens() : std::span<TNOXExprToken* const>();
}

// The first FROM item (the source of a live result); nullptr without FROM.
TNOXExprToken* FirstFromItem(const TNOXExprToken& Query) {
  return FromCount(Query) > 0 ? FromListOf(Query)->Argument(0) : nullptr;
}

// The first condition pushed down to Table; nullptr when it has none.
TNOXExprToken* FirstCondition(const TNOXExprToken* Table) {
  const std::span<TNOXExprToken* const> Conditions = ItemsOf(Table ? Table->Argument(kTableConditions) : nullptr);
  return Conditions.empty() ? nullptr : Conditions.front();
}

// The cursor value of a FROM item (every FROM item has one once evaluated), its cursor opened; the
// value's closed-cursor error naming the table when it has no cursor.
TNOXCursorValue& ValueOf(const TNOXExprToken& Table) {
  auto& Value = dynamic_cast<TNOXCursorValue&>(*Table.Value());
  if (!Value.Cursor()) Value.ActiveRowValues();
  return Value;
}

TNOXLocalCursor& CursorOf(const TNOXExprToken& Table) { return *ValueOf(Table).Cursor(); }

// Whether one of Tables is a view (whose query may call stored functions of its own).
bool ReadsView(const std::vector<TNOXVirtualTableManager*>& Tables) {
  return std::any_of(Tables.begin(), Tables.end(),
                     [](TNOXVirtualTableManager* Table) { return dynamic_cast<TNOXViewManager*>(Table) != nullptr; });
}

// A table as the plan names it: its name, then its correlation name in parentheses.
String PlanTableName(const TNOXExprToken& Table) {
  if (Table.CorrelationName().empty()) return Table.Name();
  return Table.Name() + u" (" + Table.CorrelationName() + u")";
}

// "Customer (C): 12 rows".
String SourceLine(const TNOXExprToken& Table, int32_t RowCount) {
  return PlanTableName(Table) + u": " + IntegerToStr(RowCount) + u" rows";
}

StringView JoinKindName(TNOXTokenOperator Operator) {
  switch (Operator) {
    case toLEFTOUTERJOIN:
      return u"left outer join";
    case toRIGHTOUTERJOIN:
      return u"right outer join";
    default:
      return u"inner join";
  }
}

// The query filter a condition or join token keeps; nullptr for none.
TNOXQueryFilter* FilterOf(const TNOXExprToken& Token) { return static_cast<TNOXQueryFilter*>(Token.FilterObject()); }

// Drops the filter Token keeps from Cursor and forgets it.
void DropKeptFilter(TNOXExprToken& Token, TNOXLocalCursor& Cursor) {
  TNOXQueryFilter* Filter = FilterOf(Token);
  if (!Filter) return;
  Token.SetFilterObject(nullptr);
  Cursor.DropQueryFilter(Filter->Handle());
}

// Calls Visit(Join) for each join entry of Table that is not a cross join.
template <class TVisit>
void ForEachConditionJoin(const TNOXExprToken& Table, TVisit&& Visit) {
  for (TNOXExprToken* Join : ItemsOf(Table.Argument(kTableJoins))) {
    if (Join && Join->TokenOperator() != toCROSSJOIN && Join->TargetToken()) Visit(*Join);
  }
}

// Some FROM table inner-joins Table, and that table is not, itself or through a chain of inner
// joins, the target of a left outer join (driving from Table would lose its outer rows).
bool IsDriverCandidate(const TNOXExprToken& Query, const TNOXExprToken& Table) {
  const TNOXExprToken* Joiner = FindJoiningTable(Query, toINNERJOIN, &Table);
  return Joiner && !IsJoinTargetInInnerChain(Query, toLEFTOUTERJOIN, Joiner);
}

// Index names under which a live result reads in the table's natural order.
bool IsNaturalOrderIndex(StringView Name) {
  for (StringView Natural : {SystemPrimaryKeyName, StringView(u"__Distinct"), StringView(u"__GroupBy"),
                             StringView(u"__OrderBy")}) {
    if (CompareTextCodeOrder(Name, Natural, true) == 0) return true;
  }
  return Name.empty();
}

// hits / (hits + misses) rounded to two decimals, halves away from zero; 0 without accesses.
double HitRatio(int64_t Hits, int64_t Misses) {
  const int64_t Total = Hits + Misses;
  if (Total <= 0) return 0;
  return std::round(double(Hits) * 100.0 / double(Total)) / 100.0;
}

String ByteSize(int64_t Bytes) { return FormatByteSize(Bytes, u'.'); }

void WriteBufferStatistics(TPlanWriter& Plan, const TNOXTableFileManager& File) {
  Plan.Line(CapitalizeWords(File.BufferName()) + u" buffer manager");
  Plan.Blank();
  Plan.Line(u"Max buffer size: " + ByteSize(int64_t(File.MaxBufferCount()) * File.BufferSize()) +
            u" Buffer size: " + ByteSize(int64_t(File.BufferSize()) * File.BufferCount()));
  Plan.Blank();
  Plan.Line(u"Hits: " + LargeIntToStr(File.Hits()) + u"   Misses: " + LargeIntToStr(File.Misses()) +
            u"   Hit ratio: " + FormatDouble(HitRatio(File.Hits(), File.Misses())));
  Plan.Blank();
  Plan.Line(u"Reads: " + LargeIntToStr(File.Reads()) + u"   read: " + ByteSize(File.BytesRead()));
  Plan.Blank();
  Plan.Line(u"Writes: " + LargeIntToStr(File.Writes()) + u"   written: " + ByteSize(File.BytesWritten()));
  Plan.Blank();
}

}  // namespace

String ConditionText(const TNOXExprToken* Condition) {
  TNOXExprBuilder Builder;
  Builder.SetIncludeLineBreaks(false);
  Builder.BuildExpr(Condition);
  return Builder.ExpressionLiteral();
}

String FilterPlanText(TNOXQueryFilter& Filter) { return TrimRightString(Filter.Expr().Plan(), PlanLineBreak); }

// ---- plan lines ----------------------------------------------------------------------------------

void TNOXExecutionManager::AddToExecutionPlan(StringView Line, bool Wrap) {
  if (FExecutionPlanBuilder.Capacity() == 0) FExecutionPlanBuilder.SetCapacity(PlanInitialCapacity);
  if (FExecutionPlanBuilder.Length() > 0) FExecutionPlanBuilder.Append(PlanLineBreak);
  if (Wrap && Line.size() > size_t(PlanLineLength))
    FExecutionPlanBuilder.Append(WrapPlanLine(Line));
  else
    FExecutionPlanBuilder.Append(Line);
}

void TNOXExecutionManager::ClearExecutionPlan() { FExecutionPlanBuilder.SetLength(0); }

void TNOXQueryManager::AddToExecutionPlan(StringView Line, bool Wrap) {
  TNOXExecutionManager::AddToExecutionPlan(Line, Wrap);
}

void TNOXQueryManager::ClearExecutionPlan() { TNOXExecutionManager::ClearExecutionPlan(); }

// ---- header, footer, merged plans and I/O statistics -----------------------------------------------

void TNOXQueryManager::WritePlanHeader() {
  TPlanWriter Plan(*this, true);
  if (FContinuingResult) {
    // A RANGE continuation: the plan of the build it continues, under the cached-plan frame.
    if (FExecutionPlanCopied) return;
    const String Kept = GetExecutionPlan();
    ClearExecutionPlan();
    Plan.Rule(u'=');
    Plan.Line(CachedPlanNote);
    Plan.Rule(u'=');
    Plan.Blank();
    Plan.Blank();
    Plan.Line(Kept, false);
    FExecutionPlanCopied = true;
    return;
  }
  FExecutionPlanCopied = false;
  ClearExecutionPlan();
  if (!FMergedInputResult) {
    Plan.Rule(u'=');
    Plan.Line(FormatMsg(u"SQL Query (Executed by Noxbase %s Build %s)", {PlanVersion, PlanBuild}));
    Plan.Blank();
    Plan.Line(PlanNote);
    Plan.Rule(u'=');
    Plan.Blank();
  }
  TNOXExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  Builder.SetIncludeLineBreaks(true);
  Builder.BuildQuery(FTokens, false);
  Plan.Line(Builder.ExpressionLiteral());
  Plan.Blank();
  if (FromCount(*FTokens) > 0) Plan.Heading(u"Source Tables");
}

void TNOXQueryManager::AppendMergedPlan(TNOXQueryManager& Partner) {
  TPlanWriter Plan(*this, FGenerateExecutionPlan);
  Plan.Rule(u'-');
  Plan.Line(u"Merged Query Plan");
  Plan.Rule(u'-');
  Plan.Blank();
  Plan.Line(Partner.GetExecutionPlan(), false);
  Plan.Rule(u'-');
}

void TNOXQueryManager::WriteIOStatistics(int64_t RowsVisited) {
  TPlanWriter Plan(*this, FGenerateExecutionPlan && !FMergedInputResult);
  if (!Plan.Wanted() || !FResultTableManager) return;
  Plan.Blank();
  Plan.Heading(u"Result set I/O statistics");
  Plan.Line(u"Total rows visited: " + LargeIntToStr(RowsVisited));
  Plan.Blank();
  if (TNOXRowsetManager* Rows = FResultTableManager->GetRowsetManager()) WriteBufferStatistics(Plan, *Rows);
  if (TNOXIndexManager* Indexes = FResultTableManager->GetIndexManager()) WriteBufferStatistics(Plan, *Indexes);
  TNOXBlobManager* Blobs = FResultTableManager->GetBlobManager();
  if (Blobs && FResultTable && FResultTable->Columns().HasBlobColumns()) WriteBufferStatistics(Plan, *Blobs);
}

void TNOXQueryManager::WritePlanFooter(bool Completed) {
  TPlanWriter Plan(*this, true);
  const String Rows = IntegerToStr(FAffectedRowCount);
  const String Seconds = FormatDouble(double(FElapsedTime) / 1000.0);
  Plan.Rule(u'=');
  Plan.Line(Completed ? FormatMsg(u"%s row(s) returned in %s secs", {Rows, Seconds})
                      : FormatMsg(u"The execution was aborted, %s row(s) returned in %s secs", {Rows, Seconds}));
  Plan.Rule(u'=');
  Plan.Blank();
}

// ---- source tables and their filters -------------------------------------------------------------

void TNOXQueryManager::OpenSourceTables() {
  TPlanWriter Plan(*this, FGenerateExecutionPlan);
  TNOXExprToken& Query = *FTokens;
  const std::span<TNOXExprToken* const> Tables = ItemsOf(FromListOf(Query));
  // The encrypted flag was decided from these tables before the result table was created; it
  // stays as the result table was made.
  for (TNOXExprToken* Table : Tables) FEvaluator.EvaluateToken(*Table);
  // The filters of the last build go first, so the row counts below are the tables' own.
  for (TNOXExprToken* Table : Tables) {
    ForEachConditionJoin(*Table, [&](TNOXExprToken& Join) { DropKeptFilter(Join, CursorOf(*Join.TargetToken())); });
    for (TNOXExprToken* Condition : ItemsOf(Table->Argument(kTableConditions)))
      if (Condition) DropKeptFilter(*Condition, CursorOf(*Table));
  }
  for (TNOXExprToken* Table : Tables) Plan.Line(SourceLine(*Table, CursorOf(*Table).GetRowCount()));

  Plan.Blank();
  Plan.Heading(u"Result Set");
  Plan.Line(u"The result set was insensitive and read-only");
  Plan.Line(FSingleRowResult ? u"The result set consisted of one row" : u"The result set consisted of zero or more rows");
  Plan.Blank();

  const bool HasFilter = QueryHasFilter(Query);
  if (HasFilter) {
    Plan.Heading(u"Filtering");
    for (TNOXExprToken* Table : Tables) {
      TNOXLocalCursor& Cursor = CursorOf(*Table);
      for (TNOXExprToken* Condition : ItemsOf(Table->Argument(kTableConditions))) {
        if (!Condition) continue;
        TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, Condition, true, Table, false, false, false);
        Condition->SetFilterObject(Filter);
        Plan.Line(FormatMsg(u"The following filter condition was applied to the %s table:", {PlanTableName(*Table)}));
        Plan.Blank();
        if (Plan.Wanted()) Plan.Line(FilterPlanText(*Filter));
        Plan.Blank();
      }
    }
    for (TNOXExprToken* Condition : ItemsOf(Query.Argument(kQueryWhere))) {
      if (!Condition) continue;
      Plan.Line(u"The following filter condition was applied to the result set rows as they were generated:");
      Plan.Blank();
      if (Plan.Wanted()) Plan.Line(ConditionText(Condition));
      Plan.Blank();
    }
  }

  // Activates the kept table filters whose optimise type Wanted accepts (in the FROM list's order
  // of the moment: the join order may have changed it).
  auto ActivateTableFilters = [&](auto Wanted) {
    for (TNOXExprToken* Table : ItemsOf(FromListOf(Query))) {
      for (TNOXExprToken* Condition : ItemsOf(Table->Argument(kTableConditions))) {
        TNOXQueryFilter* Filter = Condition ? FilterOf(*Condition) : nullptr;
        if (Filter && Wanted(Filter->OptimizeType())) CursorOf(*Table).ActivateQueryFilter(Filter->Handle());
      }
    }
  };

  if (!QueryHasJoins(Query)) {
    HoldDriverStill();
    if (HasFilter) ActivateTableFilters([](int32_t) { return true; });
    return;
  }
  // Index-served filters first: the join order reads the row counts they leave.
  if (HasFilter) ActivateTableFilters([](int32_t Type) { return Type != 0; });
  Plan.Heading(u"Joins");
  WriteJoinList();
  Plan.Blank();
  if (QueryHasNoJoinOptimize(Query)) {
    Plan.Line(u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order");
    Plan.Blank();
  } else {
    Plan.Line(u"The optimizer attempted to re-order the joins to a more optimal order");
    Plan.Blank();
    if (ReorderJoins()) {
      Plan.Line(u"The optimizer successfully re-ordered the joins into this more optimal order:");
      Plan.Blank();
      WriteJoinList();
      Plan.Blank();
    } else {
      Plan.Line(u"The joins were already in the most optimal order");
      Plan.Blank();
    }
  }
  HoldDriverStill();
  if (HasFilter) ActivateTableFilters([](int32_t Type) { return Type == 0; });

  const bool Costs = QueryHasJoinOptimizeCosts(Query);
  // Without stored functions nothing changes a joined table while the result builds (the
  // statement's read locks hold other writers off): the row a probe of a key found answers the
  // later probes of that key.
  const bool KeepJoinRows = !FCallsFunctions && !ReadsView(FReferencedTableManagers);
  for (TNOXExprToken* Table : ItemsOf(FromListOf(Query))) {
    ForEachConditionJoin(*Table, [&](TNOXExprToken& Join) {
      TNOXExprToken& Target = *Join.TargetToken();
      TNOXQueryFilter* Filter =
          CursorOf(Target).AddQueryFilter(*FContext, Join.Argument(0), true, &Target, Costs, false, false);
      Join.SetFilterObject(Filter);
      ValueOf(Target).KeepJoinRows(KeepJoinRows);
      Plan.Line(FormatMsg(u"The following join condition was applied to the %s table:", {PlanTableName(Target)}));
      Plan.Blank();
      if (Plan.Wanted()) Plan.Line(FilterPlanText(*Filter));
      Plan.Blank();
    });
    ValueOf(*Table).PlanJoinSteps();
  }
}

void TNOXQueryManager::WriteJoinList() {
  TPlanWriter Plan(*this, FGenerateExecutionPlan);
  if (!Plan.Wanted()) return;
  const std::span<TNOXExprToken* const> Tables = ItemsOf(FromListOf(*FTokens));
  if (Tables.empty()) return;
  Plan.Line(FormatMsg(u"The driver table was the %s table", {PlanTableName(*Tables.front())}));
  for (TNOXExprToken* Table : Tables) {
    ForEachConditionJoin(*Table, [&](TNOXExprToken& Join) {
      Plan.Blank();
      Plan.Line(FormatMsg(u"The %s table was joined to the %s table with the %s expression:",
                          {PlanTableName(*Table), PlanTableName(*Join.TargetToken()),
                           JoinKindName(Join.TokenOperator())}));
      Plan.Blank();
      Plan.Line(ConditionText(Join.Argument(0)));
    });
  }
}

// ---- join order ------------------------------------------------------------------------------------

void TNOXQueryManager::EstimateJoinTree(TNOXExprToken& Table, bool Costs) {
  Table.SetOptimizeType(2);
  Table.SetOptimizeCount(Costs ? CursorOf(Table).GetRowCount() : 0);
  Table.SetOptimizeCost(0);
  EstimateJoins(Table, Costs);
}

void TNOXQueryManager::EstimateJoins(TNOXExprToken& Table, bool Costs) {
  int32_t TargetsType = 2;
  int64_t TargetsCount = 0;
  bool Joined = false;
  ForEachConditionJoin(Table, [&](TNOXExprToken& Join) {
    TNOXExprToken& Target = *Join.TargetToken();
    TNOXLocalCursor& Cursor = CursorOf(Target);
    TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, Join.Argument(0), true, &Target, Costs, false, false);
    try {
      Target.SetOptimizeType(Filter->OptimizeType());
      if (Costs) Target.SetOptimizeCount(Filter->Expr().Tokens()->OptimizeCount());
    } catch (...) {
      Cursor.DropQueryFilter(Filter->Handle());
      throw;
    }
    Cursor.DropQueryFilter(Filter->Handle());
    if (ItemsOf(Target.Argument(kTableJoins)).size() > 0) EstimateJoins(Target, Costs);
    TargetsType = CombineOptimizeTypes(TargetsType, Target.OptimizeType());
    TargetsCount += Target.OptimizeCount();
    Joined = true;
  });
  Table.SetOptimizeType(CombineOptimizeTypes(Table.OptimizeType(), TargetsType));
  if (Costs && Joined) {
    const int64_t Count = int64_t(Table.OptimizeCount()) * TargetsCount;
    Table.SetOptimizeCount(int32_t(std::min<int64_t>(Count, INT32_MAX)));
  }
}

bool TNOXQueryManager::ReorderJoins() {
  TNOXExprToken& Query = *FTokens;
  TNOXExprToken* From = FromListOf(Query);
  if (!From || From->NumArguments() == 0) return false;
  const bool Costs = QueryHasJoinOptimizeCosts(Query);

  // One pass over the FROM items: True when it kept a new driver.
  auto Pass = [&]() {
    TNOXExprToken* Driver = From->Argument(0);
    int32_t Smallest = CursorOf(*Driver).GetRowCount();
    TNOXExprToken* Previous = Driver;
    for (int32_t i = 1; i < From->NumArguments(); ++i) {
      TNOXExprToken& Item = *From->Argument(i);
      if (IsDriverCandidate(Query, Item)) {
        const int32_t Count = CursorOf(Item).GetRowCount();
        if (Count < Smallest) {
          Previous = Driver;
          Driver = &Item;
          Smallest = Count;
        }
      }
      if (Driver == From->Argument(0)) continue;
      EstimateJoinTree(*Previous, Costs);
      const int32_t Type0 = Previous->OptimizeType();
      const int32_t Count0 = Previous->OptimizeCount();
      ReverseJoin(Query, toINNERJOIN, *Driver, false);
      NumberFromTables(Query, false);
      EstimateJoinTree(*Driver, Costs);
      if (Count0 >= Driver->OptimizeCount() && Driver->OptimizeType() >= Type0 && JoinConditionsRespectOrder(Query)) {
        NumberFromTables(Query, true);
        return true;
      }
      // Back to the declared join; the entry returns to its place in Previous's list.
      ReverseJoin(Query, toINNERJOIN, *Previous, true);
      NumberFromTables(Query, false);
      Smallest = CursorOf(*Previous).GetRowCount();
      Driver = Previous;
    }
    return false;
  };

  // A kept change puts a table with fewer rows than the old driver first, so the passes end after
  // at most one change per FROM item.
  bool Changed = false;
  for (int32_t Passes = From->NumArguments(); Passes > 0 && Pass(); --Passes) Changed = true;
  return Changed;
}

// ---- live results ------------------------------------------------------------------------------------

void TNOXQueryManager::PrepareLiveResult(TNOXLocalCursor& Cursor) {
  TPlanWriter Plan(*this, FGenerateExecutionPlan);
  TNOXExprToken* Table = FirstFromItem(*FTokens);
  if (!Table) return;
  // A run that wants no plan formats none (and counts no rows for it).
  if (Plan.Wanted()) {
    Plan.Line(SourceLine(*Table, Cursor.GetRowCount()));
    Plan.Blank();
    Plan.Heading(u"Result Set");
    Plan.Line(u"The result set was sensitive");
    Plan.Line(u"The result set consisted of zero or more rows");
    if (IsNaturalOrderIndex(Cursor.ActiveIndexName()))
      Plan.Line(u"The result set was ordered using the table's natural order");
    else
      Plan.Line(FormatMsg(u"The result set was ordered using the index %s", {Cursor.ActiveIndexName()}));
    Plan.Blank();
  }

  TNOXExprToken* Condition = FirstCondition(Table);
  if (!Condition) return;
  // The filter of an earlier cursor went with that cursor.
  Condition->SetFilterObject(nullptr);
  if (!QueryHasFilter(*FTokens)) return;
  TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, Condition, true, Table, false, false, false);
  Condition->SetFilterObject(Filter);
  Cursor.ActivateQueryFilter(Filter->Handle());
  if (!Plan.Wanted()) return;
  Plan.Heading(u"Filtering");
  Plan.Line(FormatMsg(u"The following filter condition was applied to the %s table:", {PlanTableName(*Table)}));
  Plan.Blank();
  Plan.Line(FilterPlanText(*Filter));
  Plan.Blank();
}

void TNOXQueryManager::ReactivateLiveFilter(TNOXLocalCursor& Cursor) {
  const TNOXExprToken* Condition = FirstCondition(FirstFromItem(*FTokens));
  // The run's First (FinishResultCursor) positions the cursor right after.
  if (TNOXQueryFilter* Filter = Condition ? FilterOf(*Condition) : nullptr)
    Cursor.ActivateFilterBeforeFirst(Filter->Handle());
}

}  // namespace nox
