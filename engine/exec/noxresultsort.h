// The rows of a plain ordered query build held in memory and sorted on the result table's order
// index before they are written: rows written in key order lie in the rows file as the index walks
// them, so the read-back reads the file forward instead of one row at a random place per step, and
// the deferred keys arrive already in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "noxhugepages.h"
#include "noxindexsort.h"
#include "noxnavigate.h"
#include "noxstream.h"

namespace nox {

class TNOXCursorRow;
class TNOXTableManager;

// The bytes of row records a result row sorter keeps before they are written.
inline constexpr int64_t DefaultResultRowsMemoryBound = int64_t(64) << 20;
// The process's bound for a sorter's rows (DefaultResultRowsMemoryBound until set).
int64_t ResultRowsMemoryBound();
// Sets the process's bound for a sorter's rows; sorters already running use it from their next row.
void SetResultRowsMemoryBound(int64_t Bytes);

class TNOXResultRowSorter {
public:
  // A sorter for the rows of Row's cursor on index IndexNumber of Manager's table, or nullptr when
  // that index's keys cannot be sorted in memory, the rows hold BLOB columns (whose streams live
  // outside the row buffer) or one row's record would not fit in a block. Every row added is Row.
  static std::unique_ptr<TNOXResultRowSorter> For(TNOXTableManager& Manager, int32_t IndexNumber,
                                                  const TNOXCursorRow& Row);
  TNOXResultRowSorter(const TNOXResultRowSorter&) = delete;
  TNOXResultRowSorter& operator=(const TNOXResultRowSorter&) = delete;

  // Keeps a copy of Row (its values and modified flags) and its key; rows of equal keys keep the
  // order they came in. Row is the row the sorter was made for.
  void Add(const TNOXCursorRow& Row);
  // Whether the kept rows fill blocks that reach ResultRowsMemoryBound, or their keys reach
  // SortedKeysMemoryBound.
  bool Full() const {
    return (FRows == FBlocksUsed * FRecordsPerBlock && FBlocksUsed * BlockSize >= size_t(ResultRowsMemoryBound())) ||
           FKeys->Full();
  }
  // Calls Write(Key, SameKey) for each kept row in key order, Key holding the row's key on the
  // index (its RowID the row's place among the kept rows, which Write may change) and SameKey
  // whether its values equal those of the row before; then forgets them. Write takes the row with
  // LoadDrainedRow or reads its stored values at DrainedValues.
  // A run drained before it is Full is the last (the caller drains at Full and at the end): its
  // memory is given back then, before the caller goes on to merge the runs' keys.
  template <typename TWrite>
  void Drain(TWrite&& Write) {
    const bool Last = !Full();
    FKeys->Drain(
        [&](TNOXKeyValues& Key, int32_t Slot) {
          FDrainedSlot = size_t(Slot);
          Write(Key, FKeys->SameKeyAsPrior());
        },
        [this](int32_t Slot) { FetchRecord(size_t(Slot)); });
    Forget(Last);
  }
  // Drain for a writer that takes no key values: Write() after each row, the row's key record
  // readable meanwhile in Keys.
  template <typename TWrite>
  void DrainRows(TWrite&& Write) {
    const bool Last = !Full();
    FKeys->DrainRowNumbers(
        [&](int32_t Slot) {
          FDrainedSlot = size_t(Slot);
          Write();
        },
        [this](int32_t Slot) { FetchRecord(size_t(Slot)); });
    Forget(Last);
  }
  // During a Drain's Write: loads the visited row into Row (its values and modified flags).
  void LoadDrainedRow(TNOXCursorRow& Row) { LoadRow(Row, FDrainedSlot); }
  // Whether the kept rows' buffers lie as the table stores its rows (see DrainedValues).
  bool RowsAsStored() const { return FKeysFromBuffer; }
  // During a Drain's Write: the visited row's buffer from the row header's end on, as Add kept it
  // (the buffer's size less RowHeaderSize bytes).
  const uint8_t* DrainedValues() const {
    return RecordAt(FDrainedSlot) + CursorRowRecordHeaderSize;
  }
  int32_t IndexNumber() const { return FIndexNumber; }
  // The kept rows' keys; during a Drain's Write, the visited record is the written row's.
  const TNOXSortedIndexKeys& Keys() const { return *FKeys; }

private:
  // Bytes of one block of row records: a huge page, so that filling a fresh block costs one page
  // fault and the drain's reads of the records in key order, at random places, miss the TLB less.
  static constexpr size_t BlockSize = HugePageBytes;
  // Frees a block.
  struct TBlockFree {
    void operator()(uint8_t* Block) const noexcept { FreeHugePageMemory(Block, BlockSize); }
  };

  TNOXResultRowSorter(TNOXTableManager& Manager, int32_t IndexNumber, std::unique_ptr<TNOXSortedIndexKeys> Keys,
                      bool KeysFromBuffer, size_t RecordSize);
  // The bytes of the record (TNOXCursorRow::Save with its modified flags) of a row like Row.
  static size_t RecordBytes(const TNOXCursorRow& Row);
  // The record of the row kept in Slot.
  uint8_t* RecordAt(size_t Slot) const {
    return FBlocks[Slot / FRecordsPerBlock].get() + Slot % FRecordsPerBlock * FRecordSize;
  }
  void LoadRow(TNOXCursorRow& Row, size_t Slot);
  // Asks the cache for the record of Slot, which a drain loads soon.
  void FetchRecord(size_t Slot) const {
    const uintptr_t Start = reinterpret_cast<uintptr_t>(RecordAt(Slot));
    for (uintptr_t Line = Start & ~uintptr_t(63); Line < Start + FRecordSize; Line += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(Line));
  }
  // Forgets the kept rows; Free: their blocks and their keys' memory are freed too instead of kept
  // for the next run.
  void Forget(bool Free);

  TNOXTableManager& FManager;
  int32_t FIndexNumber;
  std::unique_ptr<TNOXSortedIndexKeys> FKeys;
  // Whether a row's buffer lies as the table stores it, so that its key is read from the buffer.
  bool FKeysFromBuffer;
  // Row records of FRecordSize bytes each, FRecordsPerBlock in a block of BlockSize bytes, kept
  // from one run of rows to the next: record i lies at RecordAt(i). The first FBlocksUsed blocks are
  // taken, FRows records in all.
  size_t FRecordSize;
  size_t FRecordsPerBlock;
  std::vector<std::unique_ptr<uint8_t, TBlockFree>> FBlocks;
  size_t FBlocksUsed = 0;
  size_t FRows = 0;
  // The slot of the row a Drain visits.
  size_t FDrainedSlot = 0;
  // The view over a record as the row saves or loads it.
  TNOXMemoryStream FView;
};

}  // namespace nox
