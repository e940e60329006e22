// The dataset's filters: the Filter text as a cursor filter (the expression filter), OnFilterRecord
// as the cursor's filter-row hook, and the find operations that search through both.
//
// The expression filter is made when filtering is switched on and dropped when the dataset closes
// or another one replaces it; switching filtering off only deactivates it. The hook reads each row
// the cursor considers into the filter-record buffer's row and asks OnFilterRecord in the filter
// state, so the handler reads the fields of that row.
#include <exception>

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
  if (Value != Filter()) ReplaceExprFilter(Value, FilterOptions());
  TDataSet::SetFilterText(Value);
  First();
}

void TNOXDataSet::SetFilterOptions(TFilterOptions Value) {
  if (!Active() || !Filtered()) {
    TDataSet::SetFilterOptions(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != FilterOptions()) ReplaceExprFilter(Filter(), Value);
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
      const std::exception_ptr Failure = std::current_exception();
      try {
        FHandle->DropFilter(New);
      } catch (...) {
      }
      try {
        std::rethrow_exception(Failure);
      } catch (...) {
        RaiseComponentError();
      }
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
  FFilterExecutionTime = New != 0 ? FHandle->GetFilterExecutionTime() : 0;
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

bool TNOXDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  PlaceCursorOnActiveRecord();
  CursorPosChanged();
  const bool Internal = !Filtered();
  if (Internal) {
    ActivateFilters();
    FInternalFiltered = true;
  }
  bool Found = false;
  try {
    CursorCall([&] {
      TNOXCursor& Cursor = *FHandle;
      if (GoForward) {
        if (Restart) Cursor.First(); else Cursor.Next();
        Found = !Cursor.GetEoF();
      } else {
        if (Restart) Cursor.Last(); else Cursor.Prior();
        Found = !Cursor.GetBoF();
      }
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
