// The indexed local cursor: navigation, search and bookmarks on the active index, and the table
// cursor factory (see noxindexedcursor.h).
#include "noxindexedcursor.h"


#include "noxcursornav.h"
#include "noxindexkey.h"
#include "noxvirtualtable.h"

namespace nox {

TNOXIndexedLocalCursor::TNOXIndexedLocalCursor(TNOXVirtualTableManager* TableManagerToUse, StringView CursorName,
                                               bool OpenReadOnly, bool OpenExclusive)
    : TNOXLocalCursor(TableManagerToUse, CursorName, OpenReadOnly, OpenExclusive) {
  FSynchronized = true;
}

TNOXIndexedLocalCursor::~TNOXIndexedLocalCursor() = default;

TNOXCursorIndexNavigator& TNOXIndexedLocalCursor::ActiveNavigator() {
  if (FActiveIndex < 0) RaiseNoActiveIndex();
  return IndexNavigator(FActiveIndex);
}

void TNOXIndexedLocalCursor::SetActiveIndex(int32_t Value) {
  Logged(fcSetActiveIndex, [&] {
    if (Value == FActiveIndex) return;
    if (Value < 0 || Value >= Indexes().Count()) RaiseNoActiveIndex();
    TNOXCursor::SetActiveIndex(Value);
    FActiveIndex = Value;
    FActiveIndexes[size_t(FFilterLayer - 1)] = Value;
    DropLayerRange();
  });
}

// ---- flags ------------------------------------------------------------------------------------------

bool TNOXIndexedLocalCursor::GetBoF() {
  if (FActiveIndex < 0 || IsReset()) return TNOXLocalCursor::GetBoF();
  return IndexNavigator(FActiveIndex).BoF();
}

bool TNOXIndexedLocalCursor::GetEoF() {
  if (FActiveIndex < 0 || IsReset()) return TNOXLocalCursor::GetEoF();
  return IndexNavigator(FActiveIndex).EoF();
}

int32_t TNOXIndexedLocalCursor::GetRowNumber() {
  if (FActiveIndex < 0 || IsReset()) return TNOXLocalCursor::GetRowNumber();
  return IndexNavigator(FActiveIndex).GetRowNumber();
}

int32_t TNOXIndexedLocalCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  if (FActiveIndex < 0) return MaxReadAhead;
  return IndexNavigator(FActiveIndex).GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
}

// ---- positioning ------------------------------------------------------------------------------------

template <class F>
void TNOXIndexedLocalCursor::PositionIndex(int32_t Direction, F&& Move) {
  TNOXCursorIndexNavigator& Navigator = ActiveNavigator();
  SynchronizeUnlessProbed();
  for (;;) {
    bool FoundChanges = false;
    Move(Navigator, FoundChanges);
    if (FoundChanges) {
      CheckForTableChanges();
      continue;
    }
    GotoRowNumber(Navigator.GetRowNumber(), Direction, FoundChanges);
    if (!FoundChanges) return;
  }
}

// Where the index entry Key stands against RowKey in index order: the key values first, then, in an
// index whose keys repeat, the RowID that orders a key's entries.
static int32_t CompareEntry(const TNOXIndexKey& Key, const TNOXKeyValues& RowKey) {
  const int32_t Result = Key.Compare(RowKey, 0, false);
  if (Result != 0 || Key.Unique()) return Result;
  return (Key.GetRowID() > RowKey.GetRowID()) - (Key.GetRowID() < RowKey.GetRowID());
}

void TNOXIndexedLocalCursor::Resync() {
  if (FActiveIndex < 0) {
    TNOXLocalCursor::Resync();
    return;
  }
  ResyncAroundRow();
}

int32_t TNOXIndexedLocalCursor::ResyncAroundRow() {
  TNOXCursorIndexNavigator& Navigator = IndexNavigator(FActiveIndex);
  for (;;) {
    bool FoundChanges = false;
    int32_t Side = 0;
    if (RowsetNavigator().GetRowNumber() > 0) {
      const TNOXKeyValues& RowKey = BuildKeyValues(RowsetNavigator().RowValues(), FActiveIndex);
      Navigator.GotoKey(RowKey, FoundChanges);
      if (FoundChanges) {
        CheckForTableChanges();
        continue;
      }
      // A key that is gone leaves the navigator on the entry above it, or on the last one below.
      if (Navigator.GetRowNumber() > 0) Side = CompareEntry(Navigator.Key(), RowKey);
    }
    GotoRowNumber(Navigator.GetRowNumber(), ndForward, FoundChanges);
    if (!FoundChanges) return Side;
  }
}

void TNOXIndexedLocalCursor::First() {
  const TNOXRunFirstRow Mark = FRunFirstRow;
  Logged(fcFirstRow, [&] {
    if (KeepsRunFirstRow(Mark)) return;
    PositionIndex(ndForward, [this](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
      // A key probe's walk that ended on the range's one entry spares the descent and the position
      // check (a restricting key is in effect only inside a Find).
      TNOXIndexNavigator* Probed = ProbedFirst();
      if (Probed == nullptr || !Navigator.FirstFrom(*Probed, FoundChanges)) Navigator.First(FoundChanges);
    });
    SkipFilteredRows(ndForward);
  });
}

void TNOXIndexedLocalCursor::Last() {
  Logged(fcLastRow, [&] {
    PositionIndex(ndBackward, [](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) { Navigator.Last(FoundChanges); });
    SkipFilteredRows(ndBackward);
  });
}

void TNOXIndexedLocalCursor::StepIndex(bool Forward) {
  TNOXCursorIndexNavigator& Navigator = ActiveNavigator();
  // When another session removed the current row, re-positioning already put the index on a
  // neighbour of it: the move takes that neighbour when it lies the way the cursor goes, instead
  // of stepping past it.
  int32_t Side = SynchronizeWithTable() ? ResyncAroundRow() : 0;
  for (;;) {
    if (Forward ? Side > 0 : Side < 0) break;
    // The read-back of a result: the next entry of the leaf, where nothing limits the walk.
    if (Navigator.StepUnlimitedWithinLeaf(Forward)) break;
    bool FoundChanges = false;
    if (Forward)
      Navigator.Next(FoundChanges);
    else
      Navigator.Prior(FoundChanges);
    if (!FoundChanges) break;
    CheckForTableChanges();
    Side = ResyncAroundRow();
  }
  // Once the index stepped, only the row is read again on changes.
  WithRetries([&](bool& FoundChanges) {
    GotoRowNumber(Navigator.GetRowNumber(), Forward ? ndForward : ndBackward, FoundChanges);
  });
}

void TNOXIndexedLocalCursor::MoveNext() { StepIndex(true); }

void TNOXIndexedLocalCursor::MovePrior() { StepIndex(false); }

void TNOXIndexedLocalCursor::Next() {
  Logged(fcNextRow, [&] {
    MoveNext();
    SkipFilteredRows(ndForward);
  });
}

void TNOXIndexedLocalCursor::Prior() {
  Logged(fcPriorRow, [&] {
    MovePrior();
    SkipFilteredRows(ndBackward);
  });
}

bool TNOXIndexedLocalCursor::OnBookmark(TNOXCursorIndexNavigator& Navigator, int32_t SearchResult,
                                        const TNOXKeyValues& BookmarkValues) {
  if (SearchResult != 0 || Navigator.GetRowNumber() < 1) return false;
  // Entries of a non-unique index are told apart by the RowID.
  return !BookmarkRowID() || Navigator.Key().GetRowID() == BookmarkValues.GetRowID();
}

bool TNOXIndexedLocalCursor::SetToBookmark(TNOXKeyValues& BookmarkValues) {
  return Logged(fcSetToBookmark, [&] {
    bool Found = false;
    PositionIndex(ndForward, [&](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
      const int32_t Result = Navigator.GotoKey(BookmarkValues, FoundChanges);
      Found = !FoundChanges && OnBookmark(Navigator, Result, BookmarkValues);
    });
    SkipFilteredRows(0);
    return Found;
  });
}

int32_t TNOXIndexedLocalCursor::SetNearBookmark(TNOXKeyValues& BookmarkValues) {
  if (SetToBookmark(BookmarkValues) || FActiveIndex < 0 || GetRowNumber() < 1) return 0;
  return CompareEntry(IndexNavigator(FActiveIndex).Key(), BookmarkValues);
}

void TNOXIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  Logged(fcSetToSequenceNumber, [&] {
    PositionIndex(ndForward, [&](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
      Navigator.GotoSequenceNumber(Value, FoundChanges);
    });
    SkipFilteredRows(0);
  });
}

void TNOXIndexedLocalCursor::SetToRowValues(TNOXRowValues& Values) {
  Logged(fcSetToRowValues, [&] {
    PositionIndex(ndForward, [&](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
      Navigator.GotoKey(BuildKeyValues(Values, FActiveIndex), FoundChanges);
    });
    SkipFilteredRows(0);
  });
}

bool TNOXIndexedLocalCursor::Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  return Logged(fcFindRowByKey, [&] {
    const int32_t PartialLength = NearestMatch ? GetPartialKeyLength(Values) : 0;
    bool Found = false;
    PositionIndex(ndForward, [&](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
      if (!NearestMatch) Navigator.SetRestrictedKey(FActiveIndex, Values, 0, CaseInsensitive);
      struct TClear {
        TNOXCursorIndexNavigator& Navigator;
        ~TClear() { Navigator.ClearRestrictedKey(); }
      } Clear{Navigator};
      Found = Navigator.Search(Values, PartialLength, CaseInsensitive, FoundChanges) == 0 &&
              Navigator.GetRowNumber() > 0;
    });
    // A row the filter-row event refuses moves the cursor: the answer is then about the new row.
    if (!SkipFilteredRows(0) && Found) {
      std::unique_ptr<TNOXMappedCursorColumns> Columns = GetColumnsForActiveIndex();
      while (Columns->Count() > Values.Count()) Columns->Delete(Columns->Count() - 1);
      Found = CurrentRowMatches(*Columns, Values, PartialLength, CaseInsensitive);
    }
    return Found;
  });
}

void TNOXIndexedLocalCursor::SynchronizeToBookmark(TNOXKeyValues& BookmarkValues, bool BookmarkBOF,
                                                   bool BookmarkEOF) {
  if (FSynchronized) return;
  PositionIndex(ndForward, [&](TNOXCursorIndexNavigator& Navigator, bool& FoundChanges) {
    Navigator.GotoKey(BookmarkValues, FoundChanges);
    if (!FoundChanges) Navigator.CheckBoundaries(BookmarkBOF, BookmarkEOF, FoundChanges);
  });
  FSynchronized = true;
}

// ---- the table cursor factory -------------------------------------------------------------------

namespace {
std::unique_ptr<TNOXCursor> MakeTableCursor(TNOXVirtualTableManager& Manager, StringView CursorName,
                                            bool OpenReadOnly, bool OpenExclusive, bool Indexed,
                                            int32_t ActiveIndex) {
  std::unique_ptr<TNOXLocalCursor> Cursor;
  if (Indexed)
    Cursor = std::make_unique<TNOXIndexedLocalCursor>(&Manager, CursorName, OpenReadOnly, OpenExclusive);
  else
    Cursor = std::make_unique<TNOXLocalCursor>(&Manager, CursorName, OpenReadOnly, OpenExclusive);
  Cursor->MapDefaultTableColumns();
  if (Indexed && ActiveIndex >= 0) Cursor->SetActiveIndex(ActiveIndex);
  return Cursor;
}

}  // namespace

void RegisterLocalCursorFactory() {
  SetTableCursorFactory(MakeTableCursor);
}

}  // namespace nox
