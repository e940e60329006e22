// The local cursor's row-order and index navigators (see noxcursornav.h).
#include "noxcursornav.h"

#include <algorithm>

#include "noxbitmap.h"
#include "noxlocalcursor.h"

namespace nox {

namespace {

// The visible rows of a filtered cursor: its key probe's rows, else the set bits of its filter
// bitmap. The lowest one above Number (start with 0) and the highest one below it (start with the
// bit count + 1); Number is left as it was when there is none.
bool NextVisible(const TNOXLocalCursor& Cursor, int32_t& Number) {
  const TNOXKeyProbe* Probe = Cursor.KeyProbe();
  if (Probe == nullptr) return Cursor.FilterBitmap().NextBitSet(Number);
  const int32_t BitCount = Cursor.FilterBitmap().BitCount();
  for (int32_t i = 0; i < Probe->Count; ++i) {
    const int32_t Row = Probe->Rows[size_t(i)];
    if (Row > Number && Row <= BitCount) {
      Number = Row;
      return true;
    }
  }
  return false;
}

bool PriorVisible(const TNOXLocalCursor& Cursor, int32_t& Number) {
  const TNOXKeyProbe* Probe = Cursor.KeyProbe();
  if (Probe == nullptr) return Cursor.FilterBitmap().PriorBitSet(Number);
  const int32_t BitCount = Cursor.FilterBitmap().BitCount();
  for (int32_t i = Probe->Count - 1; i >= 0; --i) {
    const int32_t Row = Probe->Rows[size_t(i)];
    if (Row < Number && Row <= BitCount) {
      Number = Row;
      return true;
    }
  }
  return false;
}

// A read's own cost (the system call, or the first touch of a mapped page) is about that of
// copying this many bytes more: a forward read takes on rows it does not need across a gap no
// larger, and so reads set bits that lie close in one read instead of one each.
constexpr int32_t ReadGapBytes = 16 * 1024;

// The rows a forward read from set bit Start takes: the run of set bits there, then on across
// gaps of at most GapRows clear bits to the runs that follow, at most MaxRows rows in all.
int32_t ForwardReadSpan(const TNOXSparseBitmap& Bitmap, int32_t Start, int32_t GapRows, int32_t MaxRows) {
  int32_t Last = Start + Bitmap.NextBitsSet(Start - 1, MaxRows) - 1;
  int32_t Next = Last;
  while (Last - Start + 1 < MaxRows && Bitmap.NextBitSet(Next) && Next - Last - 1 <= GapRows && Next - Start < MaxRows) {
    Last = Next + Bitmap.NextBitsSet(Next - 1, MaxRows - (Next - Start)) - 1;
    Next = Last;
  }
  return Last - Start + 1;
}

}  // namespace

// ---- row-order navigator ----------------------------------------------------------------------

TNOXCursorRowsetNavigator::TNOXCursorRowsetNavigator(TNOXLocalCursor* OwnerCursor, TNOXRowsetManager* RowsetManager)
    : TNOXRowsetNavigator(RowsetManager), FCursor(OwnerCursor) {}

bool TNOXCursorRowsetNavigator::Filtered() { return FCursor->GetFiltersInEffect(); }

int32_t TNOXCursorRowsetNavigator::GetRowCount() { return FCursor->GetRowCount(); }

bool TNOXCursorRowsetNavigator::IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) {
  if (!TNOXRowsetNavigator::IsValidPosition(RowNumber, Direction, StopSearch)) return false;
  return FCursor->RowInFilter(RowNumber);
}

int32_t TNOXCursorRowsetNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  if (!Filtered()) return FCursor->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  // A key probe's few rows are read one at a time.
  if (Direction == dirNone || FCursor->KeyProbe() != nullptr) return 1;
  const TNOXSparseBitmap& Bitmap = FCursor->FilterBitmap();
  const TNOXRowsetManager& Manager = *RowsetManager();
  // A forward walk over a file read past its cache takes the set bits that lie close together in
  // one read, up to a scan run's size.
  if (Direction == dirForward && Manager.ScansPastCache()) {
    const int32_t GapRows = ReadGapBytes / std::max(Manager.BufferSize(), 1);
    return ForwardReadSpan(Bitmap, StartingRowNumber, GapRows, std::max(Manager.ScanRunBuffers(), 1));
  }
  // The run starts at the row being read: count it with the set bits that follow (precede) it.
  const int32_t Run = Direction == dirForward ? Bitmap.NextBitsSet(StartingRowNumber - 1, MaxReadAhead)
                                              : Bitmap.PriorBitsSet(StartingRowNumber + 1, MaxReadAhead);
  return std::clamp(Run, 1, std::max(MaxReadAhead, 1));
}

bool TNOXCursorRowsetNavigator::ReadVisibleRow(int32_t Number, int32_t Direction, bool& FoundChanges) {
  const TNOXRowsetManager* Manager = RowsetManager();
  const int32_t MaxReadAhead = Manager->MaxReadAheadBuffers();
  // A row that came with the last read-ahead is a hit, and so is one a forward scan's run holds
  // (read past the cache by a forward walk): neither's run need be counted again.
  const int32_t ReadAhead =
      Manager->ReadAheadFor(Number, Direction, [&] { return GetReadAhead(Number, Direction, MaxReadAhead); });
  // A forward walk reads each row once: past the cache where the file is larger than it, even a
  // lone row, whose mapped page would be touched only once.
  return Direction == dirForward ? ReadRowOnce(Number, ReadAhead, FoundChanges)
                                 : ReadRow(Number, Direction, ReadAhead, FoundChanges);
}

void TNOXCursorRowsetNavigator::SetNoRow() {
  Initialize();
  SetBoF(true);
  SetEoF(true);
}

bool TNOXCursorRowsetNavigator::First(bool& FoundChanges) {
  if (!Filtered()) return TNOXRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  const TNOXSparseBitmap& Bitmap = FCursor->FilterBitmap();
  int32_t Number = 0;
  if (Bitmap.BitCount() == 0 || !NextVisible(*FCursor, Number)) {
    SetNoRow();
    return false;
  }
  if (!ReadVisibleRow(Number, dirForward, FoundChanges)) return false;
  SetBoF(true);
  SetEoF(false);
  return true;
}

bool TNOXCursorRowsetNavigator::Last(bool& FoundChanges) {
  if (!Filtered()) return TNOXRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  const TNOXSparseBitmap& Bitmap = FCursor->FilterBitmap();
  int32_t Number = Bitmap.BitCount() + 1;
  if (Bitmap.BitCount() == 0 || !PriorVisible(*FCursor, Number)) {
    SetNoRow();
    return false;
  }
  if (!ReadVisibleRow(Number, dirBackward, FoundChanges)) return false;
  SetBoF(false);
  SetEoF(true);
  return true;
}

bool TNOXCursorRowsetNavigator::Next(bool& FoundChanges) {
  if (!Filtered()) return TNOXRowsetNavigator::Next(FoundChanges);
  return StepFiltered(true, FoundChanges);
}

bool TNOXCursorRowsetNavigator::Prior(bool& FoundChanges) {
  if (!Filtered()) return TNOXRowsetNavigator::Prior(FoundChanges);
  return StepFiltered(false, FoundChanges);
}

bool TNOXCursorRowsetNavigator::StepFiltered(bool Forward, bool& FoundChanges) {
  FoundChanges = false;
  const TNOXSparseBitmap& Bitmap = FCursor->FilterBitmap();
  if (Bitmap.BitCount() == 0) {
    SetNoRow();
    return false;
  }
  int32_t Number = GetRowNumber();
  if (!(Forward ? NextVisible(*FCursor, Number) : PriorVisible(*FCursor, Number))) {
    // The current row stays; the walk ran off the end it moved towards.
    SetBoF(!Forward);
    SetEoF(Forward);
    return false;
  }
  if (!ReadVisibleRow(Number, Forward ? dirForward : dirBackward, FoundChanges)) return false;
  SetBoF(false);
  SetEoF(false);
  return true;
}

int32_t TNOXCursorRowsetNavigator::Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                          bool& FoundChanges) {
  if (!Filtered()) return TNOXRowsetNavigator::Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  FoundChanges = false;
  int32_t Number = 0;
  bool Examined = false;
  while (NextVisible(*FCursor, Number)) {
    if (!ReadVisibleRow(Number, dirForward, FoundChanges)) return 1;
    Examined = true;
    // Only the all-rows bitmap of a static cursor holds deleted rows; they never match.
    if (Row().Status() != rsDeleted && RowValues().Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
      SetBoF(false);
      SetEoF(false);
      return 0;
    }
  }
  if (!Examined) {
    SetNoRow();
    return 1;
  }
  SetBoF(false);
  SetEoF(true);
  return 1;
}

// ---- index navigator --------------------------------------------------------------------------

TNOXCursorIndexNavigator::TNOXCursorIndexNavigator(TNOXLocalCursor* OwnerCursor, int32_t IndexNumber,
                                                   TNOXIndexManager* IndexManager)
    : TNOXIndexNavigator(IndexManager, IndexNumber), FCursor(OwnerCursor) {}

TNOXCursorIndexNavigator::~TNOXCursorIndexNavigator() = default;

int32_t TNOXCursorIndexNavigator::GetRowCount() { return FCursor->GetRowCount(); }

bool TNOXCursorIndexNavigator::IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) {
  if (!TNOXIndexNavigator::IsValidPosition(RowNumber, Direction, StopSearch)) return false;
  return FCursor->RowInFilter(RowNumber);
}

bool TNOXCursorIndexNavigator::IsActiveIndex() { return FCursor->GetActiveIndex() == IndexNumber(); }

bool TNOXCursorIndexNavigator::GetRangeInEffect() { return IsActiveIndex() && FCursor->GetRangeInEffect(); }

const TNOXKeyValues* TNOXCursorIndexNavigator::GetRangeStartValues() {
  return GetRangeInEffect() ? FCursor->GetRangeStartValues() : nullptr;
}

const TNOXKeyValues* TNOXCursorIndexNavigator::GetRangeEndValues() {
  return GetRangeInEffect() ? FCursor->GetRangeEndValues() : nullptr;
}

int32_t TNOXCursorIndexNavigator::CompareToRange(const TNOXValues* Key) {
  if (!GetRangeInEffect()) return 0;
  if (Key == nullptr) return -1;
  // The range's values compare in index order; the key against them is the reverse. A bound
  // without values does not limit.
  const TNOXKeyValues* Start = FCursor->GetRangeStartValues();
  const TNOXKeyValues* End = FCursor->GetRangeEndValues();
  const bool StartLimits = Start != nullptr && Start->Count() > 0;
  const bool EndLimits = End != nullptr && End->Count() > 0;
  if (Key == &this->Key() && Key->Count() > 0) {
    // The navigator's own entry compares from its side: a key cursor of this index reads its
    // fixed-width stored forms in place, mirrors descending columns as the bounds do, and a
    // compare's result does not depend on the side asked.
    const TNOXIndexKey& Entry = this->Key();
    if (StartLimits && Entry.Compare(*Start, 0, false) < 0) return -1;
    if (EndLimits && Entry.Compare(*End, 0, false) > 0) return 1;
    return 0;
  }
  if (StartLimits && Start->Compare(*Key, 0, false) > 0) return -1;
  if (EndLimits && End->Compare(*Key, 0, false) < 0) return 1;
  return 0;
}

int32_t TNOXCursorIndexNavigator::CompareToRestrictedKey(const TNOXKeyValues* Key) {
  if (!FRestrictedKey) return 0;
  if (Key == nullptr) return 1;
  return Key->Compare(*FRestrictedKeyValues, FRestrictedPartialLength, FRestrictedCaseInsensitive);
}

void TNOXCursorIndexNavigator::SetRestrictedKey(int32_t IndexNumber, TNOXValues& SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive) {
  if (!FRestrictedKeyValues)
    FRestrictedKeyValues = std::make_unique<TNOXContainedIndexKeyValues>(
        FCursor->CharacterSet(), FCursor->Indexes().GetIndex(IndexNumber));
  FRestrictedKeyValues->Assign(SearchValues);
  FRestrictedKeyValues->SetRowID(0);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
  FRestrictedKey = true;
}

void TNOXCursorIndexNavigator::ClearRestrictedKey() {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

bool TNOXCursorIndexNavigator::StepUnlimitedWithinLeaf(bool Forward) {
  return !FRestrictedKey && !FCursor->GetFiltersInEffect() && !GetRangeInEffect() && StepWithinLeaf(Forward);
}

}  // namespace nox
