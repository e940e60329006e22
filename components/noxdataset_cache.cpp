// The dataset's cached updates: while caching, the dataset works on a caching cursor that its own
// cursor hands out (a private copy of the rows it shows), so edits stay invisible to every other
// session until the own cursor applies them as one batch. The filter state of the own cursor is
// saved and cleared meanwhile and comes back when caching ends, whichever way it ends.
//
// The own cursor owns the caching cursor: while caching, FCachedHandle holds the own cursor and
// FHandle the caching cursor, which is released (never freed) when the own cursor comes back.
#include <exception>

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdataset.h"

namespace nox {

void TNOXDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TNOXCursor* Caching = FHandle->StartCachedUpdates();
  // The own cursor's filter row goes with the rows recreated below.
  UnbindFilterRow(*FHandle);
  FCachedHandle = std::move(FHandle);
  FHandle.reset(Caching);
  try {
    RecreateCursorRows();
  } catch (...) {
    (void)FHandle.release();
    FHandle = std::move(FCachedHandle);
    RecreateCursorRows();
    if (Filtered() && OnFilterRecord()) BindFilterRow();
    throw;
  }
  FCachingUpdates = true;
  SaveFilters();
  First();
}

void TNOXDataSet::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  FCachedHandle->ApplyCachedUpdates(IgnoreMissingUpdates);
  EndCachedUpdates();
}

void TNOXDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  std::exception_ptr Failure;
  try {
    FCachedHandle->CancelCachedUpdates();
  } catch (...) {
    Failure = std::current_exception();
  }
  EndCachedUpdates();
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXDataSet::EndCachedUpdates() {
  const TDataSetState S = State();
  if (S == TDataSetState::dsEdit || S == TDataSetState::dsInsert || S == TDataSetState::dsSetKey) Cancel();
  ClearFilters();
  (void)FHandle.release();
  FHandle = std::move(FCachedHandle);
  FCachingUpdates = false;
  RecreateCursorRows();
  RestoreFilters();
  CursorCall([this] { FHandle->Refresh(); }, true);
  CursorPosChanged();
  PlaceCursorOnActiveRecord();
  Resync(0);
}

void TNOXDataSet::LeaveCachingForClose() {
  // The caching cursor's own filter goes with it; the own cursor's comes back for closing.
  DeactivateFilters(true);
  DropExprFilter(true);
  (void)FHandle.release();
  FHandle = std::move(FCachedHandle);
  FCachingUpdates = false;
  RestoreFilterState();
}

// ---- the saved filter state -------------------------------------------------------------------------

void TNOXDataSet::SaveFilters() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = OnFilterRecord();
  FSaveFilterExecutionTime = FFilterExecutionTime;
  TDataSet::SetFiltered(false);
  FInternalFiltered = false;
  TDataSet::SetFilterText(String());
  TDataSet::SetFilterOptions(0);
  FExprFilterHandle = 0;
  TDataSet::SetOnFilterRecord(nullptr);
  FFilterExecutionTime = 0;
}

void TNOXDataSet::ClearFilters() {
  SetFiltered(false);
  SetFilterText(String());
  SetFilterOptions(0);
  SetOnFilterRecord(nullptr);
  // A filter made on the caching cursor would stay in its list for the next caching.
  DropExprFilter(true);
}

void TNOXDataSet::RestoreFilterState() {
  TDataSet::SetFiltered(FSaveFiltered);
  FInternalFiltered = FSaveInternalFiltered;
  TDataSet::SetFilterText(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  FExprFilterHandle = FSaveExprFilterHandle;
  TDataSet::SetOnFilterRecord(FSaveOnFilterRecord);
  FFilterExecutionTime = FSaveFilterExecutionTime;
}

void TNOXDataSet::RestoreFilters() {
  RestoreFilterState();
  if ((Filtered() || FInternalFiltered) && OnFilterRecord()) BindFilterRow();
}

}  // namespace nox
