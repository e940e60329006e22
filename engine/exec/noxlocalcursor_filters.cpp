// The local cursor's filter layers: a cursor without filters until the filter classes are built in.
// No filter is ever active: every row is visible, the filter bitmap is never built and creating a
// filter raises the filter error.
#include "noxlocalcursor.h"

#include "noxbitmap.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxvirtualtable.h"

namespace nox {

// No filter object is ever made here.
void TNOXFilterDeleter::operator()(TNOXLocalFilters*) const {}
void TNOXFilterDeleter::operator()(TNOXRangeFilter*) const {}
void TNOXFilterDeleter::operator()(TNOXExprRangeFilter*) const {}
void TNOXFilterDeleter::operator()(TNOXSeqRangeFilter*) const {}

bool TNOXLocalCursor::GetFiltersInEffect() { return FStatic || FActiveFilters; }

double TNOXLocalCursor::GetFilterExecutionTime() { return FUserFilterExecutionTime; }

int32_t TNOXLocalCursor::GetRowCount() {
  return GetFiltersInEffect() ? FFilterRowCount : FTableManager->GetRowCount();
}

bool TNOXLocalCursor::CheckFilters(TNOXRowValues&) { return true; }

bool TNOXLocalCursor::RowInFilter(int32_t) { return true; }

TNOXQueryFilter* TNOXLocalCursor::AddQueryFilter(TNOXEvaluatorContext&, TNOXExprToken*, bool, TNOXExprToken*, bool,
                                                 bool, bool) {
  throw ENOXException(ErrFilter, FormatMsg(MsgFilter, {u"Query filters are not available yet"}));
}

int32_t TNOXLocalCursor::BuildFilterBitmap() { return 0; }

void TNOXLocalCursor::ReevaluateFilters() {}

void TNOXLocalCursor::PushFilterLayer() {
  ++FFilterLayer;
  FQueryFilters.emplace_back();
  FUserFilters.emplace_back();
  FRangeFilters.push_back(nullptr);
  FBoundRangeFilters.emplace_back();
  FExprRangeFilters.emplace_back();
  FSeqRanges.push_back(false);
  FSeqRangeFilters.emplace_back();
  FActiveIndexes.push_back(GetActiveIndex());
}

void TNOXLocalCursor::DropQueryFilter(int32_t) { RaiseFilterError(u"Filter not found"); }

void TNOXLocalCursor::ActivateQueryFilter(int32_t) { RaiseFilterError(u"Filter not found"); }

void TNOXLocalCursor::SetStatic(bool Value) { FStatic = Value; }

void TNOXLocalCursor::UpdateFilterBitmaps(int32_t, uint8_t, TNOXRowValues&) {}

bool TNOXLocalCursor::CheckForTableChanges(bool Force) {
  if (FStatic) return false;
  const int32_t Counter = FTableManager->GetUpdateCounter();
  if (!Force && Counter == FUpdateCounter) return false;
  FUpdateCounter = Counter;
  ReevaluateFilters();
  return true;
}

void TNOXLocalCursor::RecomputeActiveFilters() { FActiveFilters = false; }

int32_t TNOXLocalCursor::CreateFilter(StringView, bool, bool, bool) {
  throw ENOXException(ErrFilter, FormatMsg(MsgFilter, {u"Filters are not available yet"}));
}

void TNOXLocalCursor::DropFilter(int32_t) { RaiseFilterError(u"Filter not found"); }

void TNOXLocalCursor::ActivateFilter(int32_t) { RaiseFilterError(u"Filter not found"); }

void TNOXLocalCursor::DeactivateFilter(int32_t) { RaiseFilterError(u"Filter not found"); }

void TNOXLocalCursor::BuildSequenceRangeBitmap(TNOXSeqRangeFilter&) {}

}  // namespace nox
