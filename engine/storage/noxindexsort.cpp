// Index keys gathered in one arena and sorted in index order for a build.
#include "noxindexsort.h"

#include <algorithm>
#include <cstring>

#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxindexpage.h"

namespace nox {

namespace {

// A record: row number (int32), sort form size (uint16), the sort form (ending with the RowID),
// then the value bytes of each column's slot.
constexpr size_t RecordHeaderSize = 6;
constexpr int32_t RowIDBytes = 4;

int32_t LoadNumber(const uint8_t* p) {
  int32_t Value;
  std::memcpy(&Value, p, 4);
  return Value;
}

}  // namespace

TNOXSortedIndexKeys::TNOXSortedIndexKeys(TNOXIndexManager& Manager, int32_t IndexNumber, TNOXIndex& Index,
                                         int32_t CharacterSet) {
  if (Index.UniqueKeys() || Index.IndexType() == itText) return;
  // The scratch page takes the layout of the manager's active index.
  const int32_t ActiveBefore = Manager.IndexNumber();
  Manager.SetIndexNumber(IndexNumber);
  FScratchPage = Manager.CreateNewPage();
  Manager.SetIndexNumber(ActiveBefore);
  FScratchKey = std::make_unique<TNOXIndexKey>(CharacterSet, &Index);
  FScratchKey->SetIndexPage(FScratchPage.get());
  FScratchKey->First();
  FColumnCount = FScratchKey->Count();
  FKeySize = FScratchKey->KeySize();
  size_t SortFormBytes = RowIDBytes;
  FSortable = FColumnCount > 0;
  for (int32_t i = 0; i < FColumnCount && FSortable; ++i) {
    FSortable = Column(i).SlotsEncode();
    SortFormBytes += size_t(Column(i).MaxEncodedBytes());
  }
  FSortable = FSortable && SortFormBytes <= UINT16_MAX;
  FSortable = FSortable && RecordHeaderSize + SortFormBytes + size_t(FKeySize) <= ArenaBlockSize;
  if (!FSortable) return;
  FSortForm.resize(SortFormBytes);
  FLoadedKey = std::make_unique<TNOXIndexKeyValues>(CharacterSet, &Index);
  FLoadedKey->SetCapacity(FColumnCount);
  for (int32_t i = 0; i < FColumnCount; ++i) FLoadedKey->Add(FScratchKey->Item(i));
}

TNOXSortedIndexKeys::~TNOXSortedIndexKeys() {
  if (FLoadedKey) FLoadedKey->DeleteAll();
}

void TNOXSortedIndexKeys::Add(const TNOXKeyValues& Key, int32_t RowNumber) {
  uint8_t* const Key0 = FScratchKey->KeyMemory();
  std::memset(Key0, 0, size_t(FKeySize));
  FScratchKey->Assign(Key);
  // The sort form: each column's, then the RowID (ordered as a signed number).
  uint8_t* Form = FSortForm.data();
  int32_t FormSize = 0;
  int32_t ValueSize = 0;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const uint8_t* Image = Column(i).SlotMemory();
    FormSize += Column(i).EncodeSlot(Image, Form + FormSize);
    ValueSize += Column(i).SlotBytes(Image);
  }
  const uint32_t RowID = uint32_t(Key.GetRowID()) ^ 0x80000000u;
  for (int32_t i = 0; i < RowIDBytes; ++i) Form[FormSize++] = uint8_t(RowID >> (8 * (RowIDBytes - 1 - i)));
  const uint32_t Offset = Allocate(RecordHeaderSize + size_t(FormSize) + size_t(ValueSize));
  uint8_t* Record = At(Offset);
  std::memcpy(Record, &RowNumber, 4);
  const uint16_t StoredSize = uint16_t(FormSize);
  std::memcpy(Record + 4, &StoredSize, 2);
  std::memcpy(Record + RecordHeaderSize, Form, size_t(FormSize));
  uint8_t* Values = Record + RecordHeaderSize + FormSize;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const uint8_t* Image = Column(i).SlotMemory();
    const int32_t Count = Column(i).SlotBytes(Image);
    std::memcpy(Values, Image, size_t(Count));
    Values += Count;
  }
  FOffsets.push_back(Offset);
}

uint32_t TNOXSortedIndexKeys::Allocate(size_t Size) {
  if (FUsed + Size > ArenaBlockSize) {
    // Not zeroed: every byte a record covers is written.
    FBlocks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[ArenaBlockSize]));
    FUsed = 0;
  }
  const size_t Offset = (FBlocks.size() - 1) * ArenaBlockSize + FUsed;
  FUsed += Size;
  return uint32_t(Offset);
}

const uint8_t* TNOXSortedIndexKeys::SortForm(uint32_t Offset) const { return At(Offset) + RecordHeaderSize; }

int32_t TNOXSortedIndexKeys::SortFormSize(uint32_t Offset) const {
  uint16_t Size;
  std::memcpy(&Size, At(Offset) + 4, 2);
  return Size;
}

size_t TNOXSortedIndexKeys::SharedBytes() const {
  if (FOffsets.empty()) return 0;
  const uint8_t* First = SortForm(FOffsets[0]);
  size_t Shared = size_t(SortFormSize(FOffsets[0]));
  for (uint32_t Offset : FOffsets) {
    const uint8_t* Form = SortForm(Offset);
    Shared = std::min(Shared, size_t(SortFormSize(Offset)));
    size_t i = 0;
    while (i < Shared && Form[i] == First[i]) ++i;
    Shared = i;
  }
  return Shared;
}

void TNOXSortedIndexKeys::Sort() {
  // Sort forms differ before either ends (none starts another), so the prefixes, zero-filled past
  // a form's end, order as the forms wherever they differ.
  const size_t Shared = SharedBytes();
  FEntries.resize(FOffsets.size());
  for (size_t i = 0; i < FOffsets.size(); ++i) {
    const uint32_t Offset = FOffsets[i];
    const uint8_t* Form = SortForm(Offset);
    const size_t Size = size_t(SortFormSize(Offset));
    uint64_t Prefix = 0;
    for (size_t b = 0; b < 8; ++b) Prefix = (Prefix << 8) | (Shared + b < Size ? Form[Shared + b] : 0);
    FEntries[i] = {Prefix, Offset};
  }
  const size_t Skip = Shared + 8;
  const auto Before = [&](const TEntry& Left, const TEntry& Right) {
    if (Left.Prefix != Right.Prefix) return Left.Prefix < Right.Prefix;
    const size_t LeftSize = size_t(SortFormSize(Left.Offset)), RightSize = size_t(SortFormSize(Right.Offset));
    const size_t Common = std::min(LeftSize, RightSize);
    if (Common > Skip)
      if (const int r = std::memcmp(SortForm(Left.Offset) + Skip, SortForm(Right.Offset) + Skip, Common - Skip))
        return r < 0;
    return LeftSize < RightSize;
  };
  // Keys gathered in key order (a build that wrote its rows sorted) need no sort.
  if (!std::is_sorted(FEntries.begin(), FEntries.end(), Before)) std::sort(FEntries.begin(), FEntries.end(), Before);
}

const TNOXKeyValues& TNOXSortedIndexKeys::LoadKey(uint32_t Offset) {
  std::memset(FScratchKey->KeyMemory(), 0, size_t(FKeySize));
  const int32_t FormSize = SortFormSize(Offset);
  const uint8_t* Image = SortForm(Offset) + FormSize;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const int32_t Count = Column(i).SlotBytes(Image);
    std::memcpy(Column(i).SlotMemory(), Image, size_t(Count));
    Image += Count;
  }
  const uint8_t* RowID = SortForm(Offset) + FormSize - RowIDBytes;
  uint32_t Value = 0;
  for (int32_t i = 0; i < RowIDBytes; ++i) Value = (Value << 8) | RowID[i];
  FLoadedKey->SetRowID(int32_t(Value ^ 0x80000000u));
  return *FLoadedKey;
}

int32_t TNOXSortedIndexKeys::RowNumberAt(uint32_t Offset) const { return LoadNumber(At(Offset)); }

}  // namespace nox
