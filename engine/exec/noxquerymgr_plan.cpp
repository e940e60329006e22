// The query manager's plan text, source tables, query filters and join order: a first working
// form (plain lines, filters of the pushed-down and join conditions, declared join order) that
// the full plan writer replaces.
#include "noxcursorvalue.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxfilters.h"
#include "noxlocalcursor.h"
#include "noxlocalevaluator.h"
#include "noxquerymgr.h"
#include "noxstorageservices.h"

namespace nox {

namespace {

TNOXCursorValue* TableValue(const TNOXExprToken& Table) { return dynamic_cast<TNOXCursorValue*>(Table.Value()); }

// Adds Condition as a query filter on Table's cursor (kept as the condition's filter object) and
// activates it.
void ApplyCondition(TNOXEvaluatorContext& Context, TNOXExprToken& Condition, TNOXExprToken& Table) {
  TNOXCursorValue* Value = TableValue(Table);
  if (!Value || !Value->Cursor()) return;
  TNOXLocalCursor& Cursor = *Value->Cursor();
  auto* Filter = static_cast<TNOXQueryFilter*>(Condition.FilterObject());
  if (Filter) {
    Cursor.DropQueryFilter(Filter->Handle());
    Condition.SetFilterObject(nullptr);
  }
  Filter = Cursor.AddQueryFilter(Context, &Condition, true, &Table, false, false, false);
  Condition.SetFilterObject(Filter);
  Cursor.ActivateQueryFilter(Filter->Handle());
}

}  // namespace

void TNOXExecutionManager::AddToExecutionPlan(StringView Line, bool) {
  if (FExecutionPlanBuilder.Length() > 0) FExecutionPlanBuilder.Append(u"\r\n");
  FExecutionPlanBuilder.Append(Line);
}

void TNOXExecutionManager::ClearExecutionPlan() { FExecutionPlanBuilder.SetLength(0); }

void TNOXQueryManager::AddToExecutionPlan(StringView Line, bool Wrap) {
  TNOXExecutionManager::AddToExecutionPlan(Line, Wrap);
}

void TNOXQueryManager::ClearExecutionPlan() { TNOXExecutionManager::ClearExecutionPlan(); }

void TNOXQueryManager::WritePlanHeader() {
  if (!FContinuingResult) ClearExecutionPlan();
}

void TNOXQueryManager::OpenSourceTables() {
  TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  if (!FromList) return;
  for (int32_t i = 0; i < FromList->NumArguments(); ++i) FEvaluator.EvaluateToken(*FromList->Argument(i));
  for (int32_t i = 0; i < FromList->NumArguments(); ++i) {
    TNOXExprToken& Table = *FromList->Argument(i);
    if (TNOXExprToken* Conditions = Table.Argument(kTableConditions))
      for (int32_t c = 0; c < Conditions->NumArguments(); ++c) ApplyCondition(*FContext, *Conditions->Argument(c), Table);
    if (TNOXExprToken* Joins = Table.Argument(kTableJoins))
      for (int32_t j = 0; j < Joins->NumArguments(); ++j) {
        TNOXExprToken& Join = *Joins->Argument(j);
        if (Join.TokenOperator() == toCROSSJOIN || !Join.Argument(0) || !Join.TargetToken()) continue;
        ApplyCondition(*FContext, *Join.Argument(0), *Join.TargetToken());
      }
  }
}

void TNOXQueryManager::WriteJoinList() {}

bool TNOXQueryManager::ReorderJoins() { return false; }

void TNOXQueryManager::EstimateJoinTree(TNOXExprToken&, bool) {}

void TNOXQueryManager::EstimateJoins(TNOXExprToken&, bool) {}

void TNOXQueryManager::PrepareLiveResult(TNOXLocalCursor& Cursor) {
  TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  TNOXExprToken* Table = FromList ? FromList->Argument(0) : nullptr;
  TNOXExprToken* Conditions = Table ? Table->Argument(kTableConditions) : nullptr;
  if (!Conditions || Conditions->NumArguments() == 0) return;
  TNOXExprToken& Condition = *Conditions->Argument(0);
  Condition.SetFilterObject(nullptr);
  TNOXQueryFilter* Filter = Cursor.AddQueryFilter(*FContext, &Condition, true, Table, false, false, false);
  Condition.SetFilterObject(Filter);
  Cursor.ActivateQueryFilter(Filter->Handle());
}

void TNOXQueryManager::ReactivateLiveFilter(TNOXLocalCursor& Cursor) {
  TNOXExprToken* FromList = FTokens->Argument(kQueryFromList);
  TNOXExprToken* Table = FromList ? FromList->Argument(0) : nullptr;
  TNOXExprToken* Conditions = Table ? Table->Argument(kTableConditions) : nullptr;
  if (!Conditions || Conditions->NumArguments() == 0) return;
  if (auto* Filter = static_cast<TNOXQueryFilter*>(Conditions->Argument(0)->FilterObject()))
    Cursor.ActivateQueryFilter(Filter->Handle());
}

void TNOXQueryManager::AppendMergedPlan(TNOXQueryManager&) {}

void TNOXQueryManager::WriteIOStatistics(int64_t) {}

void TNOXQueryManager::WritePlanFooter(bool) {}

}  // namespace nox
