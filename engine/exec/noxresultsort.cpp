// A plain ordered build's rows held and sorted in memory before they go into the result table.
#include "noxresultsort.h"

#include <atomic>
#include <stdexcept>

#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxindexes.h"
#include "noxnavigate.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

std::atomic<int64_t> GResultRowsMemoryBound{DefaultResultRowsMemoryBound};

// Whether a row of Row's columns lays its values out in its buffer as a stored row of Table's.
bool SameRowLayout(const TNOXColumns& Row, const TNOXColumns& Table) {
  if (Row.Count() != Table.Count()) return false;
  for (int32_t i = 0; i < Row.Count(); ++i) {
    const TNOXColumn& Own = *Row.GetColumn(i);
    const TNOXColumn& Stored = *Table.GetColumn(i);
    if (Own.RowOffset() != Stored.RowOffset() || Own.DataType() != Stored.DataType() ||
        Own.SubType() != Stored.SubType() || Own.Size() != Stored.Size() || Own.Length() != Stored.Length() ||
        Own.Computed() != Stored.Computed())
      return false;
  }
  return true;
}

}  // namespace

int64_t ResultRowsMemoryBound() { return GResultRowsMemoryBound.load(std::memory_order_relaxed); }

void SetResultRowsMemoryBound(int64_t Bytes) { GResultRowsMemoryBound.store(Bytes, std::memory_order_relaxed); }

std::unique_ptr<TNOXResultRowSorter> TNOXResultRowSorter::For(TNOXTableManager& Manager, int32_t IndexNumber,
                                                              const TNOXCursorRow& Row) {
  if (Row.Values().Columns()->HasBlobColumns()) return nullptr;
  const size_t RecordSize = RecordBytes(Row);
  if (RecordSize > BlockSize) return nullptr;
  TNOXIndex& Index = *Manager.Table().Indexes().GetIndex(IndexNumber);
  auto Keys = std::make_unique<TNOXSortedIndexKeys>(*Manager.GetIndexManager(), IndexNumber, Index,
                                                    Manager.Settings().CharacterSet());
  if (!Keys->Sortable()) return nullptr;
  TNOXColumns& Columns = Manager.GetColumns();
  const bool KeysFromBuffer = Columns.Count() > 0 && SameRowLayout(*Row.Values().Columns(), Columns) &&
                              Keys->ReadStoredRows(*Columns.GetColumn(0));
  return std::unique_ptr<TNOXResultRowSorter>(
      new TNOXResultRowSorter(Manager, IndexNumber, std::move(Keys), KeysFromBuffer, RecordSize));
}

TNOXResultRowSorter::TNOXResultRowSorter(TNOXTableManager& Manager, int32_t IndexNumber,
                                         std::unique_ptr<TNOXSortedIndexKeys> Keys, bool KeysFromBuffer,
                                         size_t RecordSize)
    : FManager(Manager),
      FIndexNumber(IndexNumber),
      FKeys(std::move(Keys)),
      FKeysFromBuffer(KeysFromBuffer),
      FRecordSize(RecordSize),
      FRecordsPerBlock(BlockSize / RecordSize) {
  // The keys' arena and sort arrays serve run after run, as the row blocks do.
  FKeys->KeepMemory(true);
}

size_t TNOXResultRowSorter::RecordBytes(const TNOXCursorRow& Row) {
  // A row without BLOB columns saves its header fields, its buffer and a flag per value: the same
  // bytes for every row of its columns.
  TNOXMemoryStream Record;
  Row.Save(Record, true, false);
  return size_t(Record.Position());
}

void TNOXResultRowSorter::Add(const TNOXCursorRow& Row) {
  if (FRows == FBlocksUsed * FRecordsPerBlock) {
    // Not zeroed: every byte a record covers is written.
    if (FBlocksUsed == FBlocks.size())
      FBlocks.emplace_back(static_cast<uint8_t*>(AllocateHugePageMemory(BlockSize)));
    ++FBlocksUsed;
  }
  const int32_t Slot = int32_t(FRows);
  // Saved in place: the view holds exactly the record, so the stream never grows.
  FView.SetMemory(RecordAt(FRows), int32_t(FRecordSize));
  FView.SetPosition(0);
  Row.Save(FView, true, false);
  if (size_t(FView.Position()) != FRecordSize) throw std::logic_error("a sorted row's record is short");
  ++FRows;
  // The slot stands in for the RowID, so that equal keys keep the order of their rows. The key is
  // read from the row's buffer where it lies as in a stored row, else built from the row's values.
  const TNOXMemoryStream& Buffer = Row.BufferStream();
  if (FKeysFromBuffer && FKeys->AddImage(Buffer.Memory(), size_t(Buffer.Size()), Slot, Slot)) return;
  FManager.BuildKeyValues(Row.Values(), FIndexNumber, false);
  TNOXIndexKeyValues& Key = FManager.GetKeyValues(FIndexNumber);
  Key.SetRowID(Slot);
  FKeys->Add(Key, Slot);
}

void TNOXResultRowSorter::LoadRow(TNOXCursorRow& Row, size_t Slot) {
  FView.SetMemory(RecordAt(Slot), int32_t(FRecordSize));
  FView.SetPosition(0);
  Row.Load(FView, true, false);
}

void TNOXResultRowSorter::Forget(bool Free) {
  FRows = 0;
  FBlocksUsed = 0;
  if (Free) {
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FKeys->FreeMemory();
  }
}

}  // namespace nox
