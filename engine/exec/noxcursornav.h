// The navigators of a local cursor: the storage layer's row-order and index navigators, made to see
// the cursor's filter bitmap, its key range and a restricting key. With filters in effect the
// row-order navigator walks the set bits of the filter bitmap instead of every row number, reading
// ahead along runs of set bits; it never evaluates a filter. The index navigator refuses rows that
// the filter bitmap hides, stops at the ends of the cursor's range when its index is the active
// one, and with a restricting key visits only the entries equal to the key (Locate, exact Find).
#pragma once

#include <cstdint>
#include <memory>

#include "noxindexnav.h"
#include "noxrowsetfile.h"

namespace nox {

class TNOXLocalCursor;

class TNOXCursorRowsetNavigator : public TNOXRowsetNavigator {
public:
  TNOXCursorRowsetNavigator(TNOXLocalCursor* OwnerCursor, TNOXRowsetManager* RowsetManager);

  // The cursor's row count (the visible rows with filters in effect).
  int32_t GetRowCount() override;
  // The base test, then the cursor's filter bitmap.
  bool IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) override;
  // With filters: the run of set bits from StartingRowNumber in Direction (1 without a direction),
  // at most MaxReadAhead; without: the cursor's answer.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // With filters: the first visible row equal to SearchValues becomes current (0), else the last
  // row examined stays current with EoF (1).
  int32_t Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // With filters these follow the set bits of the filter bitmap; without, every row number.
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

private:
  bool Filtered();
  // Reads row Number into the current row with read-ahead along the set bits in Direction; False
  // when another writer changed the file.
  bool ReadVisibleRow(int32_t Number, int32_t Direction, bool& FoundChanges);
  // One step along the set bits of the filter bitmap, forwards or backwards.
  bool StepFiltered(bool Forward, bool& FoundChanges);
  // No current row, BoF and EoF set.
  void SetNoRow();

  TNOXLocalCursor* FCursor;
};

class TNOXCursorIndexNavigator : public TNOXIndexNavigator {
public:
  TNOXCursorIndexNavigator(TNOXLocalCursor* OwnerCursor, int32_t IndexNumber, TNOXIndexManager* IndexManager);
  ~TNOXCursorIndexNavigator() override;

  int32_t GetRowCount() override;
  // The base test (range and restricting key), then the cursor's filter bitmap.
  bool IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) override;
  // The cursor's range, for the active index's navigator only.
  bool GetRangeInEffect() override;
  const TNOXKeyValues* GetRangeStartValues() override;
  const TNOXKeyValues* GetRangeEndValues() override;
  int32_t CompareToRange(const TNOXValues* Key) override;
  bool GetRestrictedKeyInEffect() override { return FRestrictedKey; }
  // 0 without a restriction, 1 for no key, else Key against the restricting values.
  int32_t CompareToRestrictedKey(const TNOXKeyValues* Key) override;

  // Only entries equal to SearchValues (over PartialLength characters of the last value) qualify.
  void SetRestrictedKey(int32_t IndexNumber, TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive);
  void ClearRestrictedKey();
  // Next (Prior) along the private leaf where no range, restricting key or filter of the cursor
  // limits the walk (every entry then qualifies), without the checks that cannot fail there; False,
  // with nothing done, where Next (Prior) must decide (a limit in effect, the leaf's end).
  bool StepUnlimitedWithinLeaf(bool Forward);

private:
  bool IsActiveIndex();

  TNOXLocalCursor* FCursor;
  bool FRestrictedKey = false;
  std::unique_ptr<TNOXContainedIndexKeyValues> FRestrictedKeyValues;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
};

}  // namespace nox
