// Index pages: one page of an index B-tree, its bookkeeping, the in-page searches and the
// page-local steps of insert, split, delete and merge.
//
// Page layout (little-endian):
//   0  4  Next       leaves: next leaf in key order (0 last); free pages: next free page
//   4  1  PageType   0 internal root, 1 internal, 2 leaf, 3 the only page of a one-page tree
//   5  4  Prior      types 2 and 3 only: previous leaf (0 first)
//   5/9 2 KeyCount
//   HeaderSize (7 or 11): KeyCount key entries sorted by key, then (non-unique) the row entries
//   grouped by key in key order, each group by RowID.
// The page's stream holds room for one entry beyond the page size: an insert may overflow the
// page until the navigator splits it; an overflowed page is never written.
#pragma once

#include <vector>

#include "noxindexkey.h"
#include "noxtablefile.h"

namespace nox {

class TNOXIndexManager;

// Page types.
inline constexpr uint8_t ptRoot = 0;
inline constexpr uint8_t ptInternal = 1;
inline constexpr uint8_t ptExternal = 2;
inline constexpr uint8_t ptRootExternal = 3;
// Bytes of one row entry of a non-unique index.
inline constexpr int32_t IndexRowEntrySize = 8;
// Header bytes of a leaf (types 2 and 3) and of an internal page (types 0 and 1).
inline constexpr int32_t IndexLeafHeaderSize = 11;
inline constexpr int32_t IndexInternalHeaderSize = 7;
// Bytes of a non-unique key entry's row count that follow its key.
inline constexpr int32_t IndexRowCountSize = 2;

class TNOXIndexPage : public TNOXTableFileBuffer {
public:
  explicit TNOXIndexPage(TNOXIndexManager* Owner);
  // The same with the image in StreamMemory (the manager's BufferStreamSize bytes, kept by the caller):
  // zeroed when Zero (a page placed in a cache block), else every byte already initialised (a
  // navigator's private leaf, an empty page that reads only the bytes it is given later).
  TNOXIndexPage(TNOXIndexManager* Owner, uint8_t* StreamMemory, bool Zero = false);

  TNOXIndexManager* IndexManager() const { return FIndexManager; }
  TNOXIndex* OwnerIndex() const { return FOwnerIndex; }
  uint8_t PageType() const { return FPageType; }
  // Also recomputes the header and entry sizes.
  void SetPageType(uint8_t Value);
  bool IsLeaf() const { return FPageType >= ptExternal; }
  int32_t PriorNumber() const { return FPriorNumber; }
  void SetPriorNumber(int32_t Value);
  int32_t KeyCount() const { return FKeyCount; }
  int32_t RowCount() const { return FRowCount; }
  bool Unique() const { return FUnique; }
  int32_t KeySize() const { return FKeySize; }
  int32_t KeyStreamSize() const { return FKeyStreamSize; }
  int32_t RowStreamSize() const { return FRowStreamSize; }
  int32_t TotalPageSize() const { return FTotalPageSize; }
  // Non-unique: the page row index of key k's first row entry (0 <= k <= KeyCount).
  int32_t KeyRowCount(int32_t k) const { return FKeyRowCounts[size_t(k)]; }
  int32_t MaxKeyCount() const;
  int32_t MinKeyCount() const { return MaxKeyCount() / 2; }
  bool Overflowed() const;
  bool Underflowed() const { return FRowCount < MinKeyCount(); }
  // True when the stored header or key counts could not describe a page of this index.
  bool Damaged() const { return FDamaged; }
  uint8_t* Memory() const { return const_cast<TNOXMemoryStream&>(BufferStream()).Memory(); }
  // Byte offset of the first row entry.
  int32_t RowAreaOffset() const { return HeaderSize() + FKeyCount * FKeyStreamSize; }

  int32_t GetHeaderSize() const override { return FHeaderSize; }
  // GetHeaderSize without the virtual call (every key cursor move asks it).
  int32_t HeaderSize() const { return FHeaderSize; }
  // From another index page AssignPage; from any other buffer every byte.
  void Assign(const TNOXTableFileBuffer& FromBuffer) override;
  // Another page's fields and the used bytes of its image (header, keys and row entries); the bytes
  // past them are left as they were.
  void AssignPage(const TNOXIndexPage& From);
  // AssignPage without the copy, for two pages whose images lie in memory kept by their owners (a
  // navigator's private leaf) and are of one size: the images change places, so this page holds
  // From's image and From this page's former one, which its fields no longer describe: From's owner
  // empties it (Initialize) and takes this page's former memory as its own.
  void TakeImage(TNOXIndexPage& From);
  bool Compare(const TNOXTableFileBuffer& BufferToCompare) const override;
  void Save(TNOXMemoryStream& Stream) override;
  // Reads the header; a page type, key count or row count the page cannot hold marks it Damaged
  // and leaves it empty.
  void Load(TNOXMemoryStream& Stream) override;
  // An empty page of type 3 for the manager's active index.
  void Initialize() override;

  // ---- searches (the cursor's page must be this page; an empty page raises 601) ----
  int32_t Search(const TNOXValues& SearchValues, bool CaseInsensitive, TNOXIndexKey& SearchKey);
  int32_t SearchNext(const TNOXValues& SearchValues, bool CaseInsensitive, TNOXIndexKey& SearchKey);
  int32_t SearchPartial(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                        TNOXIndexKey& SearchKey, bool UseSequentialSearch);
  int32_t SearchNextPartial(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                            TNOXIndexKey& SearchKey, bool UseSequentialSearch);
  int32_t SearchRangeStartKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey);
  int32_t SearchRangeEndKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey);
  // By key values and RowID: a leaf ends on the entry at or after them, an internal page on the
  // entry whose child covers them. LastKeyFirst (an insert's search) compares the page's last key
  // before the binary search, so that keys appended in ascending order cost one comparison a page;
  // the position and result are the same either way.
  int32_t SearchKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey, bool LastKeyFirst = false);
  // The insert position of key values and RowID; answers the key comparison. The page's last key
  // is compared first, as SearchKey's LastKeyFirst does.
  int32_t SearchKeyForInsert(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey);

  // ---- changes ----
  // Inserts an entry, leaving NewKey on it; a duplicate raises 601 (a text index ignores it).
  void InsertKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey);
  // InsertKey of values the caller found past the page's last key: no search.
  void AppendKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey);
  // InsertKey of values of a non-unique index that the caller found equal to the page's last key
  // with a RowID past that key's last row: the row entry goes after it, with no search.
  void AppendRow(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey);
  // Whether AppendLastKeyRow leaves the page within its size.
  bool RowFits() const;
  // AppendRow of the row entry (RowID, NewNumber) without a cursor, for a caller that knows the
  // page is a non-unique leaf whose last key the row's key equals, RowID past that key's rows and
  // the entry fitting (RowFits).
  void AppendLastKeyRow(int32_t RowID, int32_t NewNumber);
  // Makes this empty page of a non-unique index hold KeyCount key entries and RowCount row entries
  // given as their images (Keys, Rows), as inserts in key order would have written them; the
  // index's counters are left to the caller. Entries the page cannot hold raise 601.
  void SetEntries(const uint8_t* Keys, int32_t KeyCount, const uint8_t* Rows, int32_t RowCount);
  // Moves the upper part of this overflowing page into NewPage (initialised, same type): about half
  // the entries, or with LastOnly only the last entry (an append past the index's last key, which
  // leaves this page full instead of half full while the keys keep coming in ascending order).
  void Split(TNOXIndexPage& NewPage, bool LastOnly);
  // Removes the entry under ExistingKey.
  void DeleteKey(TNOXIndexKey& ExistingKey);
  // Appends this page to its left neighbour MergePage; MergeAdjustKeyCount 1 when this page's first
  // key continues MergePage's last key (whose RowCount the caller already raised).
  void Merge(TNOXIndexPage& MergePage, int32_t MergeAdjustKeyCount);
  // How many entries from Key on point at consecutive row numbers (at most MaxReadAhead).
  int32_t GetReadAhead(TNOXIndexKey& Key, int32_t Direction, int32_t MaxReadAhead);
  bool CanMerge(const TNOXIndexPage& Page) const;
  // The entry's position in the page: unique the key index, else its row index.
  int32_t GetEntryPosition(const TNOXIndexKey& Key) const;
  // The key holding page row RowPosition and the row's index inside it.
  void FindRowPosition(int32_t RowPosition, int32_t& KeyIndex, int32_t& RowIndex) const;

private:
  // The manager's active index becomes the owner; the sizes and counts follow it.
  void AdoptActiveIndex();
  void UpdateSizes();
  // Number, NextNumber, Modified, the owner index, sizes and counts of From (not its image).
  void AssignFields(const TNOXIndexPage& From);
  // Recomputes RowCount, KeyRowCounts and TotalPageSize from the stored RowCounts.
  void RebuildCounts();
  void SetKeyCountField(int32_t Value);
  void CheckNotEmpty();
  [[noreturn]] void DuplicateError();
  // Opens Count bytes at Offset, moving the used bytes after it up.
  void OpenGap(int32_t Offset, int32_t Count);
  // Closes Count bytes at Offset, moving the used bytes after it down.
  void CloseGap(int32_t Offset, int32_t Count);
  // The counters of the index after an entry was added (+1) or removed (-1).
  void CountEntry(int32_t Delta);
  // Binary search over keys: Below says whether a comparison result moves the low bound up.
  template <typename CompareFn, typename BelowFn>
  int32_t BinarySearch(TNOXIndexKey& Key, const CompareFn& Compare, BelowFn Below, bool StopOnEqual);
  // SearchPartial (After false) and SearchNextPartial (After true): the key at, or past, the prefix.
  int32_t SearchPartialKey(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                           TNOXIndexKey& SearchKey, bool UseSequentialSearch, bool After);
  // Puts the entry at NewKey's insert position, Result being the search's comparison there.
  void PlaceKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey, int32_t Result);
  // Compares the last key of a non-empty page first; True when the searched values lie past it
  // (Result < 0), with Key on that key, as a "below while smaller" BinarySearch would end.
  template <typename CompareFn>
  bool PastLastKey(TNOXIndexKey& Key, const CompareFn& Compare, int32_t& Result);

  TNOXIndexManager* FIndexManager;
  TNOXIndex* FOwnerIndex = nullptr;
  bool FUnique = true;
  bool FTextIndex = false;
  bool FDamaged = false;
  int32_t FKeySize = 0;
  uint8_t FPageType = ptRootExternal;
  int32_t FHeaderSize = 11;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FPriorNumber = 0;
  int32_t FKeyCount = 0;
  int32_t FRowCount = 0;
  std::vector<int32_t> FKeyRowCounts;
  int32_t FTotalPageSize = 0;
};

}  // namespace nox
