// The indexed local cursor: the local cursor with an active index. Rows are visited in the order of
// that index; key ranges restrict the cursor, keys are found exactly or nearest, bookmarks (key
// values of the active index) re-position it and sequence numbers count positions in index order.
// Every positioning moves the active index's navigator first and then puts the row navigator on
// the entry's row, both retried while another writer changes the table.
//
// Tables opened as tables get this cursor with the primary-key index active: the unit registers
// the table cursor factory of the storage layer once per process (RegisterLocalCursorFactory; the
// library's link options keep the unit in every program that links it).
// A cursor without an active index refuses index navigation with an engine error.
//
// The unit is split by job: noxindexedcursor.cpp (navigation, search, bookmarks, the factory),
// noxindexedcursor_ranges.cpp (key and sequence ranges on the filter layers).
#pragma once

#include <cstdint>

#include "noxlocalcursor.h"

namespace nox {

class TNOXIndexedLocalCursor : public TNOXLocalCursor {
public:
  // A cursor over TableManagerToUse without an active index (its creator sets one at once).
  TNOXIndexedLocalCursor(TNOXVirtualTableManager* TableManagerToUse, StringView CursorName, bool OpenReadOnly,
                         bool OpenExclusive);
  ~TNOXIndexedLocalCursor() override;

  int32_t GetActiveIndex() const override { return FActiveIndex; }
  // A new active index drops the key range set on the previous one.
  void SetActiveIndex(int32_t Value) override;
  // The current layer's bounding range.
  bool GetRangeInEffect() override;
  TNOXKeyValues* GetRangeStartValues() override;
  TNOXKeyValues* GetRangeEndValues() override;
  // The active index navigator's flags and row number (the row navigator's without one).
  bool GetBoF() override;
  bool GetEoF() override;
  int32_t GetRowNumber() override;
  void MoveNext() override;
  void MovePrior() override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  // Whether the exact entry of the bookmark (key values and RowID) was found.
  bool SetToBookmark(TNOXKeyValues& BookmarkValues) override;
  // SetToBookmark for a cursor that stood on the bookmark's row: answers 0 on its entry (or
  // without a row), 1 on an entry after it and -1 on one before it once the entry is gone, so that
  // a move from the lost row takes a neighbour that lies the way it goes instead of stepping past it.
  int32_t SetNearBookmark(TNOXKeyValues& BookmarkValues);
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TNOXRowValues& Values) override;
  // Nearest: stands on the first entry not below Values; exact: on the first equal entry. True
  // when an equal entry was found.
  bool Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // Puts the active index's navigator on the current row's key, then the row navigator on its row.
  void Resync() override;
  bool ResyncRepeatsGoto() const override { return FActiveIndex < 0; }
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  bool CheckRangeFilter(TNOXRangeFilter& Filter, TNOXRowValues& RowValues, int32_t IndexNumber) override;
  void SynchronizeToBookmark(TNOXKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF) override;

private:
  // The active index's navigator; raises the no-active-index error without one.
  TNOXCursorIndexNavigator& ActiveNavigator();
  // Runs Move on the active index's navigator, then puts the row navigator on the entry's row,
  // repeating both on changes.
  template <class F>
  void PositionIndex(int32_t Direction, F&& Move);
  // One step of the active index's navigator, then the row navigator on the entry's row.
  void StepIndex(bool Forward);
  // Resync; answers where the index stands against the current row's key: 0 on it (or without a
  // row or entry), 1 on the entry after it and -1 on the one before it once the row's entry is gone.
  int32_t ResyncAroundRow();
  // Whether the navigator's current entry is the bookmark's exact entry.
  bool OnBookmark(TNOXCursorIndexNavigator& Navigator, int32_t SearchResult, const TNOXKeyValues& BookmarkValues);
  // The filter-layer side of SetActiveIndex: the current layer's range filters give up their keys
  // and the range is cancelled.
  void DropLayerRange();

  int32_t FActiveIndex = -1;
};

// Sets the table cursor factory of this process (StartExecutionLayer): indexed cursors over the
// primary key for OpenTable and CreateCursor, with every visible column mapped.
void RegisterLocalCursorFactory();

}  // namespace nox
