// The indexed local cursor's key and sequence ranges: filters of the current filter layer. The
// layer's range filter walks the active index between the two keys; the bounding range filter
// holds the range in effect, whose ends the active index's navigator stops at; the sequence range
// filter marks the rows at a run of positions in index order.
#include "noxfilters.h"
#include "noxindexedcursor.h"
#include "noxindexkey.h"

namespace nox {

namespace {
// The layer's filter of Kind (one per layer).
template <class T>
T& LayerFilter(const std::vector<TNOXFilterPtr<T>>& Filters, int32_t Layer) {
  return *Filters[size_t(Layer - 1)];
}
}  // namespace

bool TNOXIndexedLocalCursor::GetRangeInEffect() {
  if (FBoundRangeFilters.empty()) return false;
  const TNOXRangeFilter& Bound = LayerFilter(FBoundRangeFilters, FFilterLayer);
  return Bound.Active() && Bound.Prepared();
}

TNOXKeyValues* TNOXIndexedLocalCursor::GetRangeStartValues() {
  return GetRangeInEffect() ? &LayerFilter(FBoundRangeFilters, FFilterLayer).StartKeyValues() : nullptr;
}

TNOXKeyValues* TNOXIndexedLocalCursor::GetRangeEndValues() {
  return GetRangeInEffect() ? &LayerFilter(FBoundRangeFilters, FFilterLayer).EndKeyValues() : nullptr;
}

bool TNOXIndexedLocalCursor::CheckRangeFilter(TNOXRangeFilter& Filter, TNOXRowValues& RowValues, int32_t IndexNumber) {
  if (!Filter.Active() || !Filter.Prepared() || IndexNumber < 0) return true;
  return RowKeyInRange(RowValues, IndexNumber, Filter.StartKeyValues(), Filter.EndKeyValues());
}

void TNOXIndexedLocalCursor::DropLayerRange() {
  const size_t Layer = size_t(FFilterLayer - 1);
  TNOXRangeFilter& Range = *FRangeFilters[Layer];
  // The keys were made for the previous index; they are made again for the new one when used.
  Range.Unprepare();
  FExprRangeFilters[Layer]->Unprepare();
  FBoundRangeFilters[Layer]->Unprepare();
  DeactivateFilter(Range.Handle());
}

void TNOXIndexedLocalCursor::SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) {
  Logged(fcSetRange, [&] {
    if (FActiveIndex < 0) RaiseNoActiveIndex();
    TNOXRangeFilter& Range = *FRangeFilters[size_t(FFilterLayer - 1)];
    Range.Prepare(FActiveIndex);
    Range.StartKeyValues().Assign(StartValues);
    Range.StartKeyValues().SetRowID(0);
    Range.EndKeyValues().Assign(EndValues);
    Range.EndKeyValues().SetRowID(0);
    // Activation walks the index between the keys even when the filter was active already.
    Range.SetActive(false);
    ActivateFilter(Range.Handle());
    SkipFilteredRows(0);
  });
}

void TNOXIndexedLocalCursor::CancelRange() {
  Logged(fcCancelRange, [&] {
    DeactivateFilter(FRangeFilters[size_t(FFilterLayer - 1)]->Handle());
    SkipFilteredRows(0);
  });
}

void TNOXIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  Logged(fcSetSequenceRange, [&] {
    if (FActiveIndex < 0) RaiseNoActiveIndex();
    SynchronizeWithTable();
    const size_t Layer = size_t(FFilterLayer - 1);
    FSeqRanges[Layer] = true;
    TNOXSeqRangeFilter& Filter = *FSeqRangeFilters[Layer];
    Filter.Prepare(FActiveIndexes[Layer]);
    Filter.SetSequenceNumbers(StartSeqNumber, EndSeqNumber);
    FActiveFilters = true;
    RefreshBitCount();
    BuildFilterBitmap();
    Resync();
    SkipFilteredRows(0);
  });
}

void TNOXIndexedLocalCursor::CancelSequenceRange() {
  Logged(fcCancelSequenceRange, [&] {
    const size_t Layer = size_t(FFilterLayer - 1);
    if (FSeqRanges[Layer]) {
      FSeqRanges[Layer] = false;
      SynchronizeWithTable();
      RecomputeActiveFilters();
      RefreshBitCount();
      BuildFilterBitmap();
      Resync();
    }
    SkipFilteredRows(0);
  });
}

}  // namespace nox
