// An empty non-unique index built bottom-up from entries in key order.
#include "noxindexbuild.h"

#include <cstring>

#include "noxindexes.h"
#include "noxindexkey.h"
#include "noxvalue_internal.h"

namespace nox {

bool TNOXIndexBulkBuilder::Applies(TNOXIndexManager& Manager, int32_t IndexNumber) {
  const int32_t ActiveBefore = Manager.IndexNumber();
  Manager.SetIndexNumber(IndexNumber);
  TNOXIndex* Index = Manager.ActiveIndex();
  const bool Empty = Manager.RootNumber() == 0;
  Manager.SetIndexNumber(ActiveBefore);
  if (Index == nullptr || Index->UniqueKeys() || Index->IndexType() == itText || !Empty) return false;
  // Three entries a page: every level above the leaves then has fewer pages than the one below.
  const int64_t Entry = int64_t(Index->IndexColumns().KeySize()) + IndexRowCountSize + IndexRowEntrySize;
  return IndexLeafHeaderSize + 3 * Entry <= Manager.BufferSize();
}

TNOXIndexBulkBuilder::TNOXIndexBulkBuilder(TNOXIndexManager& Manager, int32_t IndexNumber, int32_t CharacterSet)
    : FManager(Manager), FIndexNumber(IndexNumber), FPageSize(Manager.BufferSize()) {
  FManager.SetIndexNumber(FIndexNumber);
  TNOXIndex* Index = FManager.ActiveIndex();
  FKeySize = Index->IndexColumns().KeySize();
  FKeyStreamSize = FKeySize + IndexRowCountSize;
  FScratchPage = FManager.CreateNewPage();
  FScratchKey = std::make_unique<TNOXIndexKey>(CharacterSet, Index);
  FScratchKey->SetIndexPage(FScratchPage.get());
  FScratchKey->First();
  // Positions remembered on the index (a navigator's last leaf) no longer hold.
  FManager.NoteChange();
}

void TNOXIndexBulkBuilder::Add(const TNOXKeyValues& Key, int32_t Number, bool SameKey) {
  if (SameKey && !FLevels.empty() && LastKey(FLevels[0]) != nullptr) {
    Add(nullptr, Key.GetRowID(), Number);
    return;
  }
  std::memset(FScratchKey->KeyMemory(), 0, size_t(FKeySize));
  FScratchKey->Assign(Key);
  Add(FScratchKey->KeyMemory(), Key.GetRowID(), Number);
}

void TNOXIndexBulkBuilder::Add(const uint8_t* KeyImage, int32_t RowID, int32_t Number) {
  try {
    if (FLevels.empty()) FLevels.emplace_back();
    AddEntry(0, KeyImage, RowID, Number);
  } catch (...) {
    // Levels may lack a separator of a page begun: no tree is made of them.
    FBroken = true;
    throw;
  }
}

void TNOXIndexBulkBuilder::AddEntry(size_t Depth, const uint8_t* KeyImage, int32_t RowID, int32_t Number) {
  TLevel& Level = FLevels[Depth];
  const bool Leaf = Depth == 0;
  const bool NewKey = KeyImage != nullptr || Level.KeyCount == 0;
  const int64_t Used = int64_t(Leaf ? IndexLeafHeaderSize : IndexInternalHeaderSize) +
                       int64_t(Level.KeyCount + (NewKey ? 1 : 0)) * FKeyStreamSize +
                       int64_t(Level.RowCount + 1) * IndexRowEntrySize;
  if (Level.RowCount > 0 && Used > FPageSize)
    StartNextPage(Level, Leaf);
  else if (Level.Number == 0)
    StartLevel(Level, Leaf);
  // A row that started the next page brings its key along.
  if (NewKey || Level.KeyCount == 0) {
    // A key continued on a new page is the copy of the last key of the page before.
    const uint8_t* Image = KeyImage != nullptr ? KeyImage : Level.Carried.data();
    if (Image == nullptr) FManager.IndexCorruptError(u"An index build continued a key before any key");
    uint8_t* Entry = Level.Keys.data() + size_t(Level.KeyCount) * size_t(FKeyStreamSize);
    std::memcpy(Entry, Image, size_t(FKeySize));
    StoreLE(Entry + FKeySize, 1, IndexRowCountSize);
    ++Level.KeyCount;
  } else {
    uint8_t* Count = Level.Keys.data() + size_t(Level.KeyCount) * size_t(FKeyStreamSize) - IndexRowCountSize;
    StoreLE(Count, uint16_t(LoadLE(Count, IndexRowCountSize) + 1), IndexRowCountSize);
  }
  uint8_t* Row = Level.Rows.data() + size_t(Level.RowCount) * IndexRowEntrySize;
  StoreLE(Row, uint32_t(RowID), 4);
  StoreLE(Row + 4, uint32_t(Number), 4);
  ++Level.RowCount;
  if (Level.RowCount == 1) AddSeparator(Depth, Level.Keys.data(), RowID, Level.Number);
}

void TNOXIndexBulkBuilder::StartLevel(TLevel& Level, bool Leaf) {
  // No entry lies past the page size: the buffers never grow.
  Level.Keys.resize(size_t(FPageSize));
  Level.Rows.resize(size_t(FPageSize));
  Level.Number = TakePage(Leaf ? ptExternal : ptInternal);
  Level.Pages = 1;
}

void TNOXIndexBulkBuilder::StartNextPage(TLevel& Level, bool Leaf) {
  const int32_t Next = TakePage(Leaf ? ptExternal : ptInternal);
  WritePage(Level, Leaf ? ptExternal : ptInternal, Leaf ? Next : 0);
  const uint8_t* Last = LastKey(Level);
  Level.Carried.assign(Last, Last + FKeySize);
  Level.Prior = Level.Number;
  Level.Number = Next;
  ++Level.Pages;
  Level.KeyCount = 0;
  Level.RowCount = 0;
}

const uint8_t* TNOXIndexBulkBuilder::LastKey(const TLevel& Level) const {
  if (Level.KeyCount > 0) return Level.Keys.data() + size_t(Level.KeyCount - 1) * size_t(FKeyStreamSize);
  return Level.Carried.empty() ? nullptr : Level.Carried.data();
}

void TNOXIndexBulkBuilder::AddSeparator(size_t Depth, const uint8_t* KeyImage, int32_t RowID, int32_t Number) {
  TLevel& Level = FLevels[Depth];
  if (Level.Pages == 1) {
    // The level's first page: its separator waits for a second page (without one it is the root).
    Level.FirstKey.assign(KeyImage, KeyImage + FKeySize);
    Level.FirstRowID = RowID;
    return;
  }
  if (Level.Pages == 2) {
    FLevels.emplace_back();
    // The levels may have moved: the level below is read again (its buffers stay where they were).
    const TLevel& Below = FLevels[Depth];
    AddEntry(Depth + 1, Below.FirstKey.data(), Below.FirstRowID, Below.Prior);
  }
  // Separators of equal keys are one key with a row entry for each child, as inserts group them.
  const uint8_t* Last = LastKey(FLevels[Depth + 1]);
  const bool SameKey = Last != nullptr && std::memcmp(Last, KeyImage, size_t(FKeySize)) == 0;
  // KeyImage lies in the level below, which AddEntry does not change.
  AddEntry(Depth + 1, SameKey ? nullptr : KeyImage, RowID, Number);
}

int32_t TNOXIndexBulkBuilder::TakePage(uint8_t Type) {
  FManager.SetIndexNumber(FIndexNumber);
  TNOXIndexPage* Page = FManager.GetNextFreePage(Type);
  const int32_t Number = Page->Number();
  FManager.PutPage(Page);
  return Number;
}

void TNOXIndexBulkBuilder::WritePage(TLevel& Level, uint8_t Type, int32_t Next) {
  FManager.SetIndexNumber(FIndexNumber);
  TNOXIndexPage* Page = FManager.GetPage(Level.Number);
  try {
    Page->SetPageType(Type);
    Page->SetPriorNumber(Type >= ptExternal ? Level.Prior : 0);
    Page->SetNextNumber(Next);
    Page->SetEntries(Level.Keys.data(), Level.KeyCount, Level.Rows.data(), Level.RowCount);
  } catch (...) {
    FManager.PutPage(Page);
    throw;
  }
  FManager.PutPage(Page);
  if (Type >= ptExternal) {
    ++FCounted.ExternalPages;
    FCounted.ExternalKeys += Level.RowCount;
  } else if (Type == ptInternal) {
    ++FCounted.InternalPages;
    FCounted.InternalKeys += Level.RowCount;
  }
}

void TNOXIndexBulkBuilder::Finish() {
  if (FBroken) {
    Abandon();
    return;
  }
  try {
    WriteOpenPages();
    StoreCounters();
  } catch (...) {
    FBroken = true;
    throw;
  }
  FFinished = true;
}

void TNOXIndexBulkBuilder::WriteOpenPages() {
  for (size_t Depth = 0; Depth < FLevels.size(); ++Depth) {
    TLevel& Level = FLevels[Depth];
    const bool Leaf = Depth == 0;
    if (Depth + 1 < FLevels.size()) {
      WritePage(Level, Leaf ? ptExternal : ptInternal, 0);
      continue;
    }
    WritePage(Level, Leaf ? ptRootExternal : ptRoot, 0);
    FCounted.RootNumber = Level.Number;
  }
}

void TNOXIndexBulkBuilder::StoreCounters() {
  FManager.SetIndexNumber(FIndexNumber);
  FManager.SetInternalPages(FCounted.InternalPages);
  FManager.SetInternalKeys(FCounted.InternalKeys);
  FManager.SetExternalPages(FCounted.ExternalPages);
  FManager.SetExternalKeys(FCounted.ExternalKeys);
  FManager.SetRootNumber(FCounted.RootNumber);
  FManager.NoteChange();
}

void TNOXIndexBulkBuilder::Abandon() noexcept {
  if (FFinished) return;
  try {
    if (!FBroken) {
      Finish();
      return;
    }
  } catch (...) {
  }
  // Nothing of the tree is reachable: the index stays empty.
  FCounted = TNOXIndexHeader();
  FFinished = true;
  try {
    StoreCounters();
  } catch (...) {
  }
}

}  // namespace nox
