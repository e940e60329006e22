// A plain ordered build's rows held and sorted in memory before they go into the result table.
#include "noxresultsort.h"

#include <atomic>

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
  if (MostRecordBytes(Row) > BlockSize) return nullptr;
  TNOXIndex& Index = *Manager.Table().Indexes().GetIndex(IndexNumber);
  auto Keys = std::make_unique<TNOXSortedIndexKeys>(*Manager.GetIndexManager(), IndexNumber, Index,
                                                    Manager.Settings().CharacterSet());
  if (!Keys->Sortable()) return nullptr;
  TNOXColumns& Columns = Manager.GetColumns();
  const bool KeysFromBuffer = Columns.Count() > 0 && SameRowLayout(*Row.Values().Columns(), Columns) &&
                              Keys->ReadStoredRows(*Columns.GetColumn(0));
  return std::unique_ptr<TNOXResultRowSorter>(
      new TNOXResultRowSorter(Manager, IndexNumber, std::move(Keys), KeysFromBuffer));
}

TNOXResultRowSorter::TNOXResultRowSorter(TNOXTableManager& Manager, int32_t IndexNumber,
                                         std::unique_ptr<TNOXSortedIndexKeys> Keys, bool KeysFromBuffer)
    : FManager(Manager), FIndexNumber(IndexNumber), FKeys(std::move(Keys)), FKeysFromBuffer(KeysFromBuffer) {}

size_t TNOXResultRowSorter::MostRecordBytes(const TNOXCursorRow& Row) {
  // The row's header fields, its buffer and a modified flag per value, with room to spare.
  return size_t(Row.BufferStream().Size()) + RowHeaderSize + size_t(Row.Values().Count()) * 4;
}

void TNOXResultRowSorter::Add(const TNOXCursorRow& Row) {
  if (FUsed + MostRecordBytes(Row) > BlockSize) {
    // Not zeroed: every byte a record covers is written.
    if (FBlocksUsed == FBlocks.size())
      FBlocks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[BlockSize]));
    ++FBlocksUsed;
    FUsed = 0;
  }
  // Saved in place: the view's room holds the record, so the stream never grows.
  FView.SetMemory(FBlocks[FBlocksUsed - 1].get() + FUsed, int32_t(BlockSize - FUsed));
  FView.SetPosition(0);
  Row.Save(FView, true, false);
  const size_t Size = size_t(FView.Position());
  const int32_t Slot = int32_t(FRecords.size());
  FRecords.push_back(uint64_t(FBlocksUsed - 1) * BlockSize + FUsed);
  FUsed += Size;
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
  const uint64_t Start = FRecords[Slot];
  const uint64_t End = Slot + 1 < FRecords.size() && FRecords[Slot + 1] / BlockSize == Start / BlockSize
                           ? FRecords[Slot + 1]
                           : Start - Start % BlockSize + BlockSize;
  FView.SetMemory(FBlocks[size_t(Start / BlockSize)].get() + Start % BlockSize, int32_t(End - Start));
  FView.SetPosition(0);
  Row.Load(FView, true, false);
}

void TNOXResultRowSorter::Forget(bool Free) {
  FRecords.clear();
  FBlocksUsed = 0;
  FUsed = BlockSize;
  if (Free) {
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FRecords.shrink_to_fit();
  }
}

}  // namespace nox
