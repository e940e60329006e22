// The keys of an index build gathered and sorted in memory, so that a build inserts them in key
// order: each insert then lands past the keys before it, and the leaves fill from left to right
// instead of splitting all over the tree.
//
// Each key is kept as one record in an arena of large blocks: its row number, its sort form (each column's
// slot image encoded so that plain byte order is the index's order, then the RowID) and the bytes
// of each column's slot that hold the value (the slot images the index pages store), so gathering
// allocates nothing per key. The sort orders small entries (twelve bytes of the sort form past the
// part every key shares, and the record's offset) byte by byte (a radix sort) and compares the
// rest of two sort forms only when those bytes are equal. Only keys of scalar (not Float) and code-order Unicode text columns
// are gathered (`Sortable`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "noxhugepages.h"
#include "noxindexkey.h"

namespace nox {

class TNOXColumn;
class TNOXIndex;
class TNOXIndexManager;
class TNOXIndexPage;

// The bytes of records and sort entries one gathering of keys keeps before its caller inserts them.
inline constexpr int64_t DefaultSortedKeysMemoryBound = int64_t(128) << 20;
// The process's bound for gathered keys (DefaultSortedKeysMemoryBound until set).
int64_t SortedKeysMemoryBound();
// Sets the process's bound for gathered keys; gatherings already running use it from their next key.
void SetSortedKeysMemoryBound(int64_t Bytes);

class TNOXSortedIndexKeys {
public:
  // Bytes of one block of records; an index whose key records may be larger is not Sortable.
  static constexpr size_t ArenaBlockSize = size_t(2) << 20;

  // For index IndexNumber of Manager (its Index).
  TNOXSortedIndexKeys(TNOXIndexManager& Manager, int32_t IndexNumber, TNOXIndex& Index, int32_t CharacterSet);
  ~TNOXSortedIndexKeys();
  TNOXSortedIndexKeys(const TNOXSortedIndexKeys&) = delete;
  TNOXSortedIndexKeys& operator=(const TNOXSortedIndexKeys&) = delete;

  // Whether the index's keys can be gathered here: every column a scalar or code-order Unicode
  // text, the keys not unique and not a text index's words.
  bool Sortable() const { return FSortable; }
  // Gathers Key (its values and RowID) for row RowNumber, as the index would store it.
  void Add(const TNOXKeyValues& Key, int32_t RowNumber);
  // Lets AddStoredRow read keys from row images whose RowID is the column RowIDColumn: answers
  // whether it can (every key column stored in the row, not computed, its area as wide as its
  // type needs).
  bool ReadStoredRows(const TNOXColumn& RowIDColumn);
  // Gathers the key of the row image Image (Size bytes, a row of the index's table) for row
  // RowNumber, its column slots copied as they are stored, as Add of the row's key values would
  // store them. False, nothing gathered, for an image whose stored bytes Add would read otherwise
  // (a flag byte other than 0 and 1, a count past its column's length, a short image): the caller
  // then gathers the row through Add.
  bool AddStoredRow(const uint8_t* Image, size_t Size, int32_t RowNumber);
  bool Empty() const { return FOffsets.empty(); }
  // Room for the offsets of Keys keys (at most as many as the memory bound lets gather), so that
  // gathering them moves no array.
  void Reserve(size_t Keys);
  // Whether the gathered keys reach SortedKeysMemoryBound (the sort takes two entries a key).
  bool Full() const {
    return FBlocks.size() * ArenaBlockSize + FOffsets.size() * (sizeof(uint32_t) + 2 * sizeof(TEntry)) >=
           size_t(SortedKeysMemoryBound());
  }
  // Sorts the gathered keys and hands each to Visit(Key, RowNumber) in key order, then forgets
  // them. Key holds the key's values and RowID until the next call (the visitor may change them).
  template <typename TVisit>
  void Drain(TVisit&& Visit) {
    Sort();
    for (size_t i = 0; i < FEntries.size(); ++i) {
      FSameKeyAsPrior = i > 0 && EqualKeys(FEntries[i - 1].Offset, FEntries[i].Offset);
      // A key equal to the one before it keeps that key's values: only its RowID is new.
      Visit(FSameKeyAsPrior ? LoadRowID(FEntries[i].Offset) : LoadKey(FEntries[i].Offset),
            RowNumberAt(FEntries[i].Offset));
    }
    FSameKeyAsPrior = false;
    FEntries.clear();
    FOffsets.clear();
    FBlocks.clear();
    FUsed = ArenaBlockSize;
  }

  // During a Drain's visit: whether the key's values equal those of the key visited before it
  // (only the RowIDs differ).
  bool SameKeyAsPrior() const { return FSameKeyAsPrior; }

private:
  // Gathers the key whose column slot images are Slots[0..ColumnCount) with its RowID.
  void Gather(const uint8_t* const* Slots, int32_t RowID, int32_t RowNumber);

  // What the sort moves: twelve bytes of a record's sort form from the first byte where the sort
  // forms differ (big-endian, zeros past its end) and the record's offset. Twelve bytes hold a
  // short key's distinct part and its RowID, so most compares never read the records.
  struct TEntry {
    uint64_t Prefix;
    uint32_t Next;
    uint32_t Offset;
  };
  // Room for a record of Size bytes at the end of the last block (a new block when it is full);
  // answers the record's offset.
  uint32_t Allocate(size_t Size);
  uint8_t* At(uint32_t Offset) const { return FBlocks[Offset / ArenaBlockSize].get() + Offset % ArenaBlockSize; }
  // Frees an arena block.
  struct TBlockFree {
    void operator()(uint8_t* Block) const noexcept { FreeHugePageMemory(Block, ArenaBlockSize); }
  };
  // The sort form of the record at Offset and its size.
  const uint8_t* SortForm(uint32_t Offset) const;
  int32_t SortFormSize(uint32_t Offset) const;
  // Whether the records at Left and Right hold equal key values (sort forms equal but for the RowID).
  bool EqualKeys(uint32_t Left, uint32_t Right) const;
  // How many leading bytes every gathered sort form shares.
  size_t SharedBytes() const;
  // Sorts the entries, then each run of entries whose twelve bytes are equal by the rest of the forms.
  void Sort();
  // Orders the entries by their twelve bytes, keeping the order of equal ones.
  void RadixSortEntries();
  // The key of the record at Offset, written into the scratch key; answers the key values over it.
  TNOXKeyValues& LoadKey(uint32_t Offset);
  // The RowID of the record at Offset set on the scratch key values, whose values stay; answers them.
  TNOXKeyValues& LoadRowID(uint32_t Offset);
  int32_t RowNumberAt(uint32_t Offset) const;
  TNOXIndexKeyValue& Column(int32_t Index) const { return static_cast<TNOXIndexKeyValue&>((*FScratchKey)[Index]); }

  bool FSortable = false;
  bool FSameKeyAsPrior = false;
  int32_t FColumnCount = 0;
  int32_t FKeySize = 0;
  // Room for one key's sort form.
  std::vector<uint8_t> FSortForm;
  // For AddStoredRow (ReadStoredRows): each key column's offset in a row image, the RowID
  // column's, and the image bytes they need.
  std::vector<int32_t> FStoredOffsets;
  int32_t FRowIDOffset = -1;
  size_t FStoredImageSize = 0;
  std::vector<const uint8_t*> FSlots;
  // A page outside the cache whose first key slot holds one key at a time.
  std::unique_ptr<TNOXIndexPage> FScratchPage;
  std::unique_ptr<TNOXIndexKey> FScratchKey;
  // The scratch key's values with a RowID, as an insert takes them.
  std::unique_ptr<TNOXIndexKeyValues> FLoadedKey;
  // The records, in blocks of ArenaBlockSize bytes (never moved once written); FUsed bytes of the
  // last block are taken. A record's offset counts from the first block's start.
  std::vector<std::unique_ptr<uint8_t, TBlockFree>> FBlocks;
  size_t FUsed = ArenaBlockSize;
  THugePageVector<uint32_t> FOffsets;
  THugePageVector<TEntry> FEntries;
};

}  // namespace nox
