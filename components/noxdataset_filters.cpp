// The dataset's filters: the Filter text as a cursor filter (the expression filter), OnFilterRecord
// as the cursor's filter-row hook, and the find operations that search through both.
//
// The expression filter is made when filtering is switched on and dropped when the dataset closes
// or another one replaces it; switching filtering off only deactivates it. The hook reads each row
// the cursor considers into the filter-record buffer's row and asks OnFilterRecord in the filter
// state, so the handler reads the fields of that row.
#include <memory>

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdataset.h"
#include "noxerror.h"

namespace nox {

// ---- the properties ---------------------------------------------------------------------------------

void TNOXDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters(false);
    TDataSet::SetFiltered(Value);
  }
  First();
}

void TNOXDataSet::SetFilterText(const String& Value) {
  if (!Active() || !Filtered()) {
    TDataSet::SetFilterText(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filter()) {
    ReplaceExprFilter(Value, FilterOptions());
    FFilterExecutionTime = FHandle->GetFilterExecutionTime();
  }
  TDataSet::SetFilterText(Value);
  First();
}

void TNOXDataSet::SetFilterOptions(TFilterOptions Value) {
  if (!Active() || !Filtered()) {
    TDataSet::SetFilterOptions(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != FilterOptions()) {
    ReplaceExprFilter(Filter(), Value);
    FFilterExecutionTime = FHandle->GetFilterExecutionTime();
  }
  TDataSet::SetFilterOptions(Value);
  First();
}

void TNOXDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active() || !Filtered()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(Value);
  if (Value)
    BindFilterRow();
  else
    UnbindFilterRow(*FHandle);
  First();
}

// ---- activating and deactivating --------------------------------------------------------------------

void TNOXDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  if (!Filter().empty()) {
    ReplaceExprFilter(Filter(), FilterOptions());
    FFilterExecutionTime += FHandle->GetFilterExecutionTime();
  }
  if (OnFilterRecord()) BindFilterRow();
}

void TNOXDataSet::DeactivateFilters(bool Quietly) {
  if (!FHandle) return;
  UnbindFilterRow(*FHandle);
  if (FExprFilterHandle == 0) return;
  try {
    FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (...) {
    if (!Quietly) RaiseComponentError();
  }
}

int32_t TNOXDataSet::CreateExprFilter(const String& Text, TFilterOptions Options) {
  if (Text.empty()) return 0;
  int32_t Handle = 0;
  CursorCall([&] {
    Handle = FHandle->CreateFilter(Text, (Options & foCaseInsensitive) != 0, (Options & foNoPartialCompare) != 0, true);
  }, true);
  return Handle;
}

void TNOXDataSet::ReplaceExprFilter(const String& Text, TFilterOptions Options) {
  const int32_t New = CreateExprFilter(Text, Options);
  if (New != 0) {
    // The new filter is evaluated before the old one goes: a filter that fails leaves the rows
    // the dataset showed.
    try {
      FHandle->ActivateFilter(New);
    } catch (...) {
      try {
        FHandle->DropFilter(New);
      } catch (...) {
      }
      RaiseComponentError();  // the activation's failure: the drop's is handled by now
    }
  }
  const int32_t Old = FExprFilterHandle;
  FExprFilterHandle = New;
  if (Old != 0) {
    try {
      FHandle->DropFilter(Old);
    } catch (...) {
      if (New != 0) RaiseComponentError();
    }
  }
}

void TNOXDataSet::DropExprFilter(bool Quietly) {
  const int32_t Old = FExprFilterHandle;
  FExprFilterHandle = 0;
  if (Old == 0 || !FHandle) return;
  try {
    FHandle->DropFilter(Old);
  } catch (...) {
    if (!Quietly) RaiseComponentError();
  }
}

// ---- the filter-row hook ----------------------------------------------------------------------------

void TNOXDataSet::BindFilterRow() {
  FHandle->SetFilterRow(&BufferRow(FFilterRecordBuffer));
  FHandle->SetOnFilterRow([this](bool& Accept) { FilterRowHook(Accept); });
}

void TNOXDataSet::UnbindFilterRow(TNOXCursor& Cursor) {
  Cursor.SetOnFilterRow(nullptr);
  Cursor.SetFilterRow(nullptr);
}

void TNOXDataSet::FilterRowHook(bool& Accept) {
  const TDataSetState Saved = SetTempState(TDataSetState::dsFilter);
  Accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, Accept);
  } catch (...) {
    // A failing handler must not stop the cursor half-way: the application hears of it and the
    // row counts as the handler left Accept.
    HandleApplicationException(this);
  }
  RestoreState(Saved);
}

// ---- find -------------------------------------------------------------------------------------------

// First and Last leave the cursor's BOF (EOF) flag set on the row they reach, where the record
// reading cannot take it as the current row: positioning on that row by its bookmark clears them.
static void StandOnCurrentRow(TNOXCursor& Cursor, TNOXContainedBookmarkValues& Work) {
  if (!Cursor.GetBoF() && !Cursor.GetEoF()) return;
  const std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, false);
  Work.Assign(Row->BookmarkValues());
  Cursor.SetToBookmark(Work);
}

bool TNOXDataSet::SetToActiveRecord() {
  if (IsEmpty() || !SetToDecodedBookmark(ActiveBuffer() + FBookmarkOffset)) return false;
  // The cursor finds the record's key and then moves off it when the filters refuse the row.
  const int32_t Number = BufferRow(ActiveBuffer()).Number();
  return Number <= 0 || FHandle->GetRowNumber() == Number;
}

bool TNOXDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  const bool Internal = !Filtered();
  if (Internal) {
    ActivateFilters();
    FInternalFiltered = true;
  }
  bool Found = false;
  CursorPosChanged();
  try {
    CursorCall([&] {
      TNOXCursor& Cursor = *FHandle;
      if (Restart) {
        if (GoForward) Cursor.First(); else Cursor.Last();
      } else if (SetToActiveRecord()) {
        if (GoForward) Cursor.Next(); else Cursor.Prior();
      } else if (!GoForward && !(Cursor.EoF() && !Cursor.GetEoF())) {
        // The filters hide the active record: the cursor stands on the first row after it, or
        // came back to the last row before it when there is none after.
        Cursor.Prior();
      }
      // The cursor's own flags: a move that ran off the end and came back to the last accepted
      // row leaves its EoF (BoF) flag set.
      Found = GoForward ? !Cursor.EoF() : !Cursor.BoF();
      if (Found) StandOnCurrentRow(Cursor, *FBookmarkValues1);
    }, true);
  } catch (...) {
    if (Internal) {
      FInternalFiltered = false;
      DeactivateFilters(true);
    }
    throw;
  }
  if (Internal) {
    FInternalFiltered = false;
    DeactivateFilters(false);
  }
  if (!Found) return false;
  Resync(rmExact | rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

}  // namespace nox
