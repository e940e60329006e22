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
#include <cstring>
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
// The bytes of key records of sorted runs a table keeps from their sort for the merge of their keys
// (the keys of runs past it are read back from their rows).
inline constexpr int64_t DefaultKeptRunKeysMemoryBound = int64_t(128) << 20;
// The process's bound for kept run keys (DefaultKeptRunKeysMemoryBound until set).
int64_t KeptRunKeysMemoryBound();
// Sets the process's bound for kept run keys; a build already running uses it from its next run.
void SetKeptRunKeysMemoryBound(int64_t Bytes);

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
  // AddStoredRow with the key's RowID given instead of read from the image (a row not yet stored).
  bool AddImage(const uint8_t* Image, size_t Size, int32_t RowID, int32_t RowNumber);
  // The most bytes one key's record takes (EncodeStoredRow, EncodeKey).
  size_t MaxRecordSize() const { return RecordHeaderSize + FMaxFormSize + size_t(FKeySize); }
  // Writes the record of the key of row image Image for row RowNumber into Record (room for
  // MaxRecordSize bytes), as AddStoredRow would gather it; answers its size, 0 (nothing written)
  // where AddStoredRow would refuse the image.
  size_t EncodeStoredRow(const uint8_t* Image, size_t Size, int32_t RowNumber, uint8_t* Record);
  // Writes the record of Key (its values and RowID) for row RowNumber into Record (room for
  // MaxRecordSize bytes), as Add would gather it; answers its size.
  size_t EncodeKey(const TNOXKeyValues& Key, int32_t RowNumber, uint8_t* Record);
  // Whether the key of record Left sorts before that of record Right in the index (RowIDs last).
  static bool RecordBefore(const uint8_t* Left, const uint8_t* Right);
  // Whether records Left and Right hold equal key values (only their RowIDs may differ).
  static bool SameKeyRecords(const uint8_t* Left, const uint8_t* Right);
  // The key of Record (values and RowID) as the index takes it, valid until the next call;
  // SameKeyAsBefore: only its RowID differs from the record loaded before, whose values stay.
  TNOXKeyValues& KeyOfRecord(const uint8_t* Record, bool SameKeyAsBefore) {
    return SameKeyAsBefore ? LoadRowID(Record) : LoadKey(Record);
  }
  static int32_t RowNumberOfRecord(const uint8_t* Record);
  // The slot bytes (the index's KeySize) of the key KeyOfRecord loaded last, as a page stores them.
  const uint8_t* LoadedKeyImage() const { return FScratchKey->KeyMemory(); }
  bool Empty() const { return FOffsets.empty(); }
  // Room for the offsets of Keys keys (at most as many as the memory bound lets gather), so that
  // gathering them moves no array.
  void Reserve(size_t Keys);
  // Whether the gathered keys reach SortedKeysMemoryBound (the sort takes two entries a key).
  bool Full() const {
    return FBlocksUsed * ArenaBlockSize + FOffsets.size() * (sizeof(uint32_t) + 2 * sizeof(TEntry)) >=
           size_t(SortedKeysMemoryBound());
  }
  // Sorts the gathered keys and hands each to Visit(Key, RowNumber) in key order, then forgets
  // them. Key holds the key's values and RowID until the next call (the visitor may change them).
  // Ahead(RowNumber) is told each row number a few keys before its visit, so that the visitor can
  // fetch into the cache what it will read for that row.
  template <typename TVisit, typename TAhead = void (*)(int32_t)>
  void Drain(TVisit&& Visit, TAhead&& Ahead = [](int32_t) {}) {
    DrainRecords(
        [&](const uint8_t* Record) {
          // A key equal to the one before it keeps that key's values: only its RowID is new.
          Visit(KeyOfRecord(Record, FSameKeyAsPrior), RowNumberOfRecord(Record));
        },
        Ahead);
  }
  // Drain for a visitor that takes no key values: Visit(RowNumber) in key order, the key's record
  // readable meanwhile (SameKeyAsPrior, CopyDrainedRecord).
  template <typename TVisit, typename TAhead = void (*)(int32_t)>
  void DrainRowNumbers(TVisit&& Visit, TAhead&& Ahead = [](int32_t) {}) {
    DrainRecords([&](const uint8_t* Record) { Visit(RowNumberOfRecord(Record)); }, Ahead);
  }
  // Keep: every Drain keeps the arena's blocks and the sort's arrays for the keys gathered after it
  // (an owner that gathers run after run); otherwise only a Drain of keys that reached the bound.
  void KeepMemory(bool Keep) { FKeepMemory = Keep; }
  // Gives back the memory a Drain kept; nothing may be gathered then.
  void FreeMemory();

  // During a Drain's visit: whether the key's values equal those of the key visited before it
  // (only the RowIDs differ).
  bool SameKeyAsPrior() const { return FSameKeyAsPrior; }
  // The bytes of the records gathered since the last Drain (what copies of them all take).
  size_t RecordBytes() const { return FRecordBytes; }
  // During a Drain's visit: the bytes the visited key's record takes.
  size_t DrainedRecordSize() const { return RecordSize(FDrained); }
  // During a Drain's visit: writes the visited key's record into Record (room for
  // DrainedRecordSize bytes) with RowID and RowNumber in place of its own, as the key of that
  // stored row is encoded.
  void CopyDrainedRecord(int32_t RowID, int32_t RowNumber, uint8_t* Record) const;
  // The bytes record Record takes.
  static size_t RecordSize(const uint8_t* Record) {
    uint16_t Sizes[2];
    std::memcpy(Sizes, Record + 4, 4);
    return RecordHeaderSize + size_t(Sizes[0]) + size_t(Sizes[1]);
  }

private:
  // A record: row number (int32), sort form size (uint16), size of the value bytes (uint16), the
  // sort form (ending with the RowID), then the value bytes of each column's slot.
  static constexpr size_t RecordHeaderSize = 8;

  // How many entries ahead of the visit a Drain fetches a record into the cache, and tells the
  // visitor's Ahead of a row (its record fetched before).
  static constexpr size_t RecordsAhead = 16;
  static constexpr size_t RowsAhead = 8;

  // Sorts the gathered keys and hands each record to Visit(Record) in key order, then forgets
  // them; Ahead(RowNumber) of each RowsAhead visits before. The records lie in the arena in the
  // order they came, so key order reads them at random places: each is fetched ahead.
  template <typename TVisit, typename TAhead>
  void DrainRecords(TVisit&& Visit, TAhead&& Ahead) {
    const bool Keep = FKeepMemory || Full();
    Sort();
    const size_t Count = FEntries.size();
    for (size_t i = 0; i < Count; ++i) {
      if (i + RecordsAhead < Count) __builtin_prefetch(At(FEntries[i + RecordsAhead].Offset));
      if (i + RowsAhead < Count) Ahead(RowNumberOfRecord(At(FEntries[i + RowsAhead].Offset)));
      FSameKeyAsPrior = i > 0 && SameKeyRecords(At(FEntries[i - 1].Offset), At(FEntries[i].Offset));
      FDrained = At(FEntries[i].Offset);
      Visit(FDrained);
    }
    FSameKeyAsPrior = false;
    FDrained = nullptr;
    FRecordBytes = 0;
    FEntries.clear();
    FOffsets.clear();
    FBlocksUsed = 0;
    FUsed = ArenaBlockSize;
    if (!Keep) FreeMemory();
  }

  // Gathers the key whose column slot images are Slots[0..ColumnCount) with its RowID.
  void Gather(const uint8_t* const* Slots, int32_t RowID, int32_t RowNumber);
  // Writes the record of that key into Record; answers its size.
  size_t EncodeRecord(const uint8_t* const* Slots, int32_t RowID, int32_t RowNumber, uint8_t* Record);
  // The column slots of row image Image into FSlots; false where AddStoredRow refuses the image.
  bool StoredSlots(const uint8_t* Image, size_t Size);

  // What the sort moves: twelve bytes of a record's sort form from the first byte where the sort
  // forms differ (big-endian, zeros past its end) and the record's offset. Twelve bytes hold a
  // short key's distinct part and its RowID, so most compares never read the records.
  struct TEntry {
    // Left as it is: the sort's arrays are sized before every entry is written.
    TEntry() {}
    TEntry(uint64_t APrefix, uint32_t ANext, uint32_t AOffset) : Prefix(APrefix), Next(ANext), Offset(AOffset) {}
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
  const uint8_t* SortForm(uint32_t Offset) const { return FormOf(At(Offset)); }
  int32_t SortFormSize(uint32_t Offset) const { return FormSizeOf(At(Offset)); }
  static const uint8_t* FormOf(const uint8_t* Record) { return Record + RecordHeaderSize; }
  static int32_t FormSizeOf(const uint8_t* Record);
  // Writes RowID as the last bytes of the sort form Form of FormSize bytes.
  static void StoreRowID(int32_t RowID, uint8_t* Form, int32_t FormSize);
  // How many leading bytes every gathered sort form shares.
  size_t SharedBytes() const;
  // The entry of the record at Offset: the twelve bytes of its sort form from byte Skip on.
  TEntry EntryAt(uint32_t Offset, size_t Skip) const;
  // Sorts the entries, then each run of entries whose twelve bytes are equal by the rest of the forms.
  void Sort();
  // Whether the form of Left sorts before that of Right, both equal before byte Skip.
  bool RestBefore(const TEntry& Left, const TEntry& Right, size_t Skip) const;
  // Orders each run of entries (sorted by their twelve bytes, the bytes of their forms before Skip)
  // whose twelve bytes are equal by the rest of their forms.
  void SortEqualRuns(size_t Skip);
  // Orders the entries by their twelve bytes, keeping the order of equal ones.
  void RadixSortEntries();
  // The key of Record, written into the scratch key; answers the key values over it.
  TNOXKeyValues& LoadKey(const uint8_t* Record);
  // The RowID of Record set on the scratch key values, whose values stay; answers them.
  TNOXKeyValues& LoadRowID(const uint8_t* Record);
  TNOXIndexKeyValue& Column(int32_t Index) const { return static_cast<TNOXIndexKeyValue&>((*FScratchKey)[Index]); }

  bool FSortable = false;
  bool FSameKeyAsPrior = false;
  bool FKeepMemory = false;
  // The record a Drain visits.
  const uint8_t* FDrained = nullptr;
  size_t FRecordBytes = 0;
  int32_t FColumnCount = 0;
  int32_t FKeySize = 0;
  // The most bytes one key's sort form takes.
  size_t FMaxFormSize = 0;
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
  // The records, in blocks of ArenaBlockSize bytes (never moved once written); the first
  // FBlocksUsed are taken, FUsed bytes of the last of them. A record's offset counts from the first
  // block's start. Blocks past them are kept from an earlier run: fresh memory costs a page fault
  // and the system's zeroing of every page, so reused blocks are much cheaper to fill.
  std::vector<std::unique_ptr<uint8_t, TBlockFree>> FBlocks;
  size_t FBlocksUsed = 0;
  size_t FUsed = ArenaBlockSize;
  THugePageVector<uint32_t> FOffsets;
  // The sort's entries, and the radix sort's second array.
  THugePageVector<TEntry> FEntries;
  THugePageVector<TEntry> FMoved;
};

}  // namespace nox
