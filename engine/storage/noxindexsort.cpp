// Index keys gathered in one arena and sorted in index order for a build.
#include "noxindexsort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <utility>
#include <cstring>

#include "noxcolumns.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxindexpage.h"

namespace nox {

namespace {

std::atomic<int64_t> GSortedKeysMemoryBound{DefaultSortedKeysMemoryBound};
std::atomic<int64_t> GKeptRunKeysMemoryBound{DefaultKeptRunKeysMemoryBound};

constexpr int32_t RowIDBytes = 4;

// Value's bytes as a number read big-endian from memory.
template <typename T>
T BigEndian(T Value) {
  if constexpr (std::endian::native == std::endian::big) return Value;
  if constexpr (sizeof(T) == 8) return T(__builtin_bswap64(Value));
  return T(__builtin_bswap32(Value));
}

int32_t LoadNumber(const uint8_t* p) {
  int32_t Value;
  std::memcpy(&Value, p, 4);
  return Value;
}

}  // namespace

int64_t SortedKeysMemoryBound() { return GSortedKeysMemoryBound.load(std::memory_order_relaxed); }

void SetSortedKeysMemoryBound(int64_t Bytes) { GSortedKeysMemoryBound.store(Bytes, std::memory_order_relaxed); }

int64_t KeptRunKeysMemoryBound() { return GKeptRunKeysMemoryBound.load(std::memory_order_relaxed); }

void SetKeptRunKeysMemoryBound(int64_t Bytes) { GKeptRunKeysMemoryBound.store(Bytes, std::memory_order_relaxed); }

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
  FSortable = FSortable && SortFormBytes <= UINT16_MAX && size_t(FKeySize) <= UINT16_MAX;
  FSortable = FSortable && RecordHeaderSize + SortFormBytes + size_t(FKeySize) <= ArenaBlockSize;
  if (!FSortable) return;
  FMaxFormSize = SortFormBytes;
  FSlots.resize(size_t(FColumnCount));
  FLoadedKey = std::make_unique<TNOXIndexKeyValues>(CharacterSet, &Index);
  FLoadedKey->SetCapacity(FColumnCount);
  for (int32_t i = 0; i < FColumnCount; ++i) FLoadedKey->Add(FScratchKey->Item(i));
}

TNOXSortedIndexKeys::~TNOXSortedIndexKeys() {
  if (FLoadedKey) FLoadedKey->DeleteAll();
}

void TNOXSortedIndexKeys::Add(const TNOXKeyValues& Key, int32_t RowNumber) {
  std::memset(FScratchKey->KeyMemory(), 0, size_t(FKeySize));
  FScratchKey->Assign(Key);
  for (int32_t i = 0; i < FColumnCount; ++i) FSlots[size_t(i)] = Column(i).SlotMemory();
  Gather(FSlots.data(), Key.GetRowID(), RowNumber);
}

bool TNOXSortedIndexKeys::ReadStoredRows(const TNOXColumn& RowIDColumn) {
  FStoredOffsets.clear();
  FRowIDOffset = -1;
  if (!FSortable || RowIDColumn.Computed() || RowIDColumn.DataType() != dtInteger ||
      RowIDColumn.RowOffset() < RowHeaderSize)
    return false;
  size_t End = size_t(RowIDColumn.RowOffset()) + 1 + std::max(RowIDColumn.Size(), 4);
  TNOXIndexColumns& Columns = FScratchKey->OwnerIndex()->IndexColumns();
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const TNOXColumn& Source = *Columns.GetIndexColumn(i)->GetSourceColumn();
    // A text column's area holds its Length in characters (else a row reads fewer), and a
    // scalar's stored form is read whole: the slot images then equal what Add stores.
    const bool Text = !Column(i).Scalar();
    const int32_t Room = Source.Size() - (Source.SubType() != 0 ? 0 : 2);
    if (Source.Computed() || Source.RowOffset() < RowHeaderSize || (Text && Room < 2 * Source.Length())) {
      FStoredOffsets.clear();
      return false;
    }
    FStoredOffsets.push_back(Source.RowOffset());
    const int32_t SlotRoom = Text ? Source.Size() + 1 : std::max(Source.Size() + 1, Column(i).MaxEncodedBytes());
    End = std::max(End, size_t(Source.RowOffset()) + size_t(SlotRoom));
  }
  FRowIDOffset = RowIDColumn.RowOffset();
  FStoredImageSize = End;
  return true;
}

bool TNOXSortedIndexKeys::StoredSlots(const uint8_t* Image, size_t Size) {
  if (FRowIDOffset < 0 || Size < FStoredImageSize) return false;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const uint8_t* Slot = Image + FStoredOffsets[size_t(i)];
    if (*Slot > 1 || !Column(i).SlotFits(Slot)) return false;
    FSlots[size_t(i)] = Slot;
  }
  return true;
}

namespace {

int32_t StoredRowID(const uint8_t* Image, int32_t Offset) {
  const uint8_t* RowID = Image + Offset;
  return *RowID == 0 ? 0 : LoadNumber(RowID + 1);
}

}  // namespace

bool TNOXSortedIndexKeys::AddStoredRow(const uint8_t* Image, size_t Size, int32_t RowNumber) {
  if (!StoredSlots(Image, Size)) return false;
  Gather(FSlots.data(), StoredRowID(Image, FRowIDOffset), RowNumber);
  return true;
}

bool TNOXSortedIndexKeys::AddImage(const uint8_t* Image, size_t Size, int32_t RowID, int32_t RowNumber) {
  if (!StoredSlots(Image, Size)) return false;
  Gather(FSlots.data(), RowID, RowNumber);
  return true;
}

size_t TNOXSortedIndexKeys::EncodeStoredRow(const uint8_t* Image, size_t Size, int32_t RowNumber, uint8_t* Record) {
  if (!StoredSlots(Image, Size)) return 0;
  return EncodeRecord(FSlots.data(), StoredRowID(Image, FRowIDOffset), RowNumber, Record);
}

size_t TNOXSortedIndexKeys::EncodeKey(const TNOXKeyValues& Key, int32_t RowNumber, uint8_t* Record) {
  std::memset(FScratchKey->KeyMemory(), 0, size_t(FKeySize));
  FScratchKey->Assign(Key);
  for (int32_t i = 0; i < FColumnCount; ++i) FSlots[size_t(i)] = Column(i).SlotMemory();
  return EncodeRecord(FSlots.data(), Key.GetRowID(), RowNumber, Record);
}

void TNOXSortedIndexKeys::Gather(const uint8_t* const* Slots, int32_t RowID, int32_t RowNumber) {
  // Room for the largest record, the rest given back once the record's size is known.
  const uint32_t Offset = Allocate(MaxRecordSize());
  const size_t Size = EncodeRecord(Slots, RowID, RowNumber, At(Offset));
  FUsed -= MaxRecordSize() - Size;
  FRecordBytes += Size;
  FOffsets.push_back(Offset);
}

void TNOXSortedIndexKeys::StoreRowID(int32_t RowID, uint8_t* Form, int32_t FormSize) {
  const uint32_t OrderedRowID = uint32_t(RowID) ^ 0x80000000u;
  for (int32_t i = 0; i < RowIDBytes; ++i)
    Form[FormSize - RowIDBytes + i] = uint8_t(OrderedRowID >> (8 * (RowIDBytes - 1 - i)));
}

void TNOXSortedIndexKeys::CopyDrainedRecord(int32_t RowID, int32_t RowNumber, uint8_t* Record) const {
  std::memcpy(Record, FDrained, RecordSize(FDrained));
  std::memcpy(Record, &RowNumber, 4);
  StoreRowID(RowID, Record + RecordHeaderSize, FormSizeOf(Record));
}


size_t TNOXSortedIndexKeys::EncodeRecord(const uint8_t* const* Slots, int32_t RowID, int32_t RowNumber,
                                         uint8_t* Record) {
  // The sort form: each column's, then the RowID (ordered as a signed number).
  uint8_t* Form = Record + RecordHeaderSize;
  int32_t FormSize = 0;
  int32_t ValueSize = 0;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    FormSize += Column(i).EncodeSlot(Slots[i], Form + FormSize);
    ValueSize += Column(i).SlotBytes(Slots[i]);
  }
  FormSize += RowIDBytes;
  StoreRowID(RowID, Form, FormSize);
  std::memcpy(Record, &RowNumber, 4);
  // The value bytes are at most the key's size.
  const uint16_t Sizes[2] = {uint16_t(FormSize), uint16_t(ValueSize)};
  std::memcpy(Record + 4, Sizes, 4);
  uint8_t* Values = Record + RecordHeaderSize + FormSize;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const int32_t Count = Column(i).SlotBytes(Slots[i]);
    std::memcpy(Values, Slots[i], size_t(Count));
    Values += Count;
  }
  return RecordHeaderSize + size_t(FormSize) + size_t(ValueSize);
}

void TNOXSortedIndexKeys::FreeMemory() {
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FBlocksUsed = 0;
  FUsed = ArenaBlockSize;
  FOffsets = {};
  FEntries = {};
  FMoved = {};
}

void TNOXSortedIndexKeys::Reserve(size_t Keys) {
  // A key takes its offset and two sort entries besides its record.
  const size_t MostKeys = size_t(SortedKeysMemoryBound()) / (sizeof(uint32_t) + 2 * sizeof(TEntry)) + 1;
  FOffsets.reserve(std::min(Keys, MostKeys));
}

uint32_t TNOXSortedIndexKeys::Allocate(size_t Size) {
  if (FUsed + Size > ArenaBlockSize) {
    // Not zeroed: every byte a record covers is written.
    if (FBlocksUsed == FBlocks.size())
      FBlocks.emplace_back(static_cast<uint8_t*>(AllocateHugePageMemory(ArenaBlockSize)));
    ++FBlocksUsed;
    FUsed = 0;
  }
  const size_t Offset = (FBlocksUsed - 1) * ArenaBlockSize + FUsed;
  FUsed += Size;
  return uint32_t(Offset);
}

int32_t TNOXSortedIndexKeys::FormSizeOf(const uint8_t* Record) {
  uint16_t Size;
  std::memcpy(&Size, Record + 4, 2);
  return Size;
}

bool TNOXSortedIndexKeys::SameKeyRecords(const uint8_t* Left, const uint8_t* Right) {
  const int32_t Size = FormSizeOf(Left);
  return Size == FormSizeOf(Right) && std::memcmp(FormOf(Left), FormOf(Right), size_t(Size - RowIDBytes)) == 0;
}

bool TNOXSortedIndexKeys::RecordBefore(const uint8_t* Left, const uint8_t* Right) {
  // Sort forms differ before either ends (none starts another).
  const size_t LeftSize = size_t(FormSizeOf(Left)), RightSize = size_t(FormSizeOf(Right));
  if (const int r = std::memcmp(FormOf(Left), FormOf(Right), std::min(LeftSize, RightSize))) return r < 0;
  return LeftSize < RightSize;
}

size_t TNOXSortedIndexKeys::SharedBytes() const {
  if (FOffsets.empty()) return 0;
  const uint8_t* First = SortForm(FOffsets[0]);
  size_t Shared = size_t(SortFormSize(FOffsets[0]));
  for (uint32_t Offset : FOffsets) {
    const uint8_t* Form = SortForm(Offset);
    Shared = std::min(Shared, size_t(SortFormSize(Offset)));
    if (std::memcmp(Form, First, Shared) == 0) continue;
    size_t i = 0;
    while (i < Shared && Form[i] == First[i]) ++i;
    Shared = i;
  }
  return Shared;
}

TNOXSortedIndexKeys::TEntry TNOXSortedIndexKeys::EntryAt(uint32_t Offset, size_t Skip) const {
  // Bytes past the form's end read as zeros.
  const size_t FormSize = size_t(SortFormSize(Offset));
  const uint8_t* Form = SortForm(Offset) + Skip;
  const size_t Size = FormSize > Skip ? FormSize - Skip : 0;
  uint64_t Prefix = 0;
  uint32_t Next = 0;
  if (Size >= 12) {
    std::memcpy(&Prefix, Form, 8);
    std::memcpy(&Next, Form + 8, 4);
    Prefix = BigEndian(Prefix);
    Next = BigEndian(Next);
  } else {
    for (size_t b = 0; b < 8; ++b) Prefix = (Prefix << 8) | (b < Size ? Form[b] : 0);
    for (size_t b = 8; b < 12; ++b) Next = (Next << 8) | (b < Size ? Form[b] : 0);
  }
  return {Prefix, Next, Offset};
}

void TNOXSortedIndexKeys::Sort() {
  // Sort forms differ before either ends (none starts another), so the entries' bytes, zero-filled
  // past a form's end, order as the forms wherever they differ.
  const size_t Shared = SharedBytes();
  FEntries.resize(FOffsets.size());
  for (size_t i = 0; i < FOffsets.size(); ++i) FEntries[i] = EntryAt(FOffsets[i], Shared);
  // Keys gathered in key order (a build that wrote its rows sorted) are only checked: one compare
  // of the twelve bytes per key against the radix sort's passes over every entry.
  const auto Before = [&](const TEntry& Left, const TEntry& Right) {
    if (Left.Prefix != Right.Prefix) return Left.Prefix < Right.Prefix;
    if (Left.Next != Right.Next) return Left.Next < Right.Next;
    return RestBefore(Left, Right, Shared + 12);
  };
  if (std::is_sorted(FEntries.begin(), FEntries.end(), Before)) return;
  RadixSortEntries();
  SortEqualRuns(Shared + 12);
}

bool TNOXSortedIndexKeys::RestBefore(const TEntry& Left, const TEntry& Right, size_t Skip) const {
  const size_t LeftSize = size_t(SortFormSize(Left.Offset)), RightSize = size_t(SortFormSize(Right.Offset));
  const size_t Common = std::min(LeftSize, RightSize);
  if (Common > Skip)
    if (const int r = std::memcmp(SortForm(Left.Offset) + Skip, SortForm(Right.Offset) + Skip, Common - Skip))
      return r < 0;
  return LeftSize < RightSize;
}

void TNOXSortedIndexKeys::SortEqualRuns(size_t Skip) {
  // The entries are in order of their twelve bytes before Skip. Each run of entries equal in them
  // is ordered by the next twelve bytes of their forms, read into the entries, and so on: the
  // compares stay on the entries instead of the records. A short run compares the rest of the
  // forms at once.
  constexpr size_t ShortRun = 16;
  struct TRun {
    size_t First, Last, Skip;
  };
  std::vector<TRun> Pending{{0, FEntries.size(), Skip}};
  const auto SameBytes = [](const TEntry& Left, const TEntry& Right) {
    return Left.Prefix == Right.Prefix && Left.Next == Right.Next;
  };
  while (!Pending.empty()) {
    const TRun Range = Pending.back();
    Pending.pop_back();
    for (size_t First = Range.First; First < Range.Last;) {
      size_t Last = First + 1;
      while (Last < Range.Last && SameBytes(FEntries[Last], FEntries[First])) ++Last;
      const auto Begin = FEntries.begin() + std::ptrdiff_t(First), End = FEntries.begin() + std::ptrdiff_t(Last);
      if (Last - First > ShortRun) {
        bool AnyLeft = false;
        for (auto Entry = Begin; Entry != End; ++Entry) {
          // The entries are in key order, their records in the order they came: each is fetched
          // a few entries ahead.
          if (End - Entry > std::ptrdiff_t(RecordsAhead)) __builtin_prefetch(At(Entry[RecordsAhead].Offset));
          AnyLeft = AnyLeft || size_t(SortFormSize(Entry->Offset)) > Range.Skip;
          *Entry = EntryAt(Entry->Offset, Range.Skip);
        }
        // Forms that all ended are equal: nothing tells them apart.
        if (AnyLeft) {
          std::sort(Begin, End, [&](const TEntry& Left, const TEntry& Right) {
            return Left.Prefix != Right.Prefix ? Left.Prefix < Right.Prefix : Left.Next < Right.Next;
          });
          Pending.push_back({First, Last, Range.Skip + 12});
        }
      } else if (Last - First > 1) {
        std::sort(Begin, End, [&](const TEntry& Left, const TEntry& Right) { return RestBefore(Left, Right, Range.Skip); });
      }
      First = Last;
    }
  }
}

void TNOXSortedIndexKeys::RadixSortEntries() {
  // Least significant byte first, each pass stable; a byte that is the same in every entry (the
  // zeros past short forms, a RowID's high bytes) costs no pass.
  constexpr int Digits = 12;
  const auto Digit = [](const TEntry& Entry, int d) {
    return d < 4 ? uint8_t(Entry.Next >> (8 * d)) : uint8_t(Entry.Prefix >> (8 * (d - 4)));
  };
  std::vector<std::array<size_t, 256>> Counts(Digits);
  for (auto& Count : Counts) Count.fill(0);
  for (const TEntry& Entry : FEntries)
    for (int d = 0; d < Digits; ++d) ++Counts[size_t(d)][Digit(Entry, d)];
  FMoved.resize(FEntries.size());
  for (int d = 0; d < Digits; ++d) {
    std::array<size_t, 256>& Count = Counts[size_t(d)];
    if (std::find(Count.begin(), Count.end(), FEntries.size()) != Count.end()) continue;
    size_t Start = 0;
    for (size_t& c : Count) Start += std::exchange(c, Start);
    for (const TEntry& Entry : FEntries) FMoved[Count[Digit(Entry, d)]++] = Entry;
    FEntries.swap(FMoved);
  }
}

TNOXKeyValues& TNOXSortedIndexKeys::LoadKey(const uint8_t* Record) {
  std::memset(FScratchKey->KeyMemory(), 0, size_t(FKeySize));
  const uint8_t* Image = FormOf(Record) + FormSizeOf(Record);
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const int32_t Count = Column(i).SlotBytes(Image);
    std::memcpy(Column(i).SlotMemory(), Image, size_t(Count));
    Image += Count;
  }
  return LoadRowID(Record);
}

TNOXKeyValues& TNOXSortedIndexKeys::LoadRowID(const uint8_t* Record) {
  const uint8_t* RowID = FormOf(Record) + FormSizeOf(Record) - RowIDBytes;
  uint32_t Value = 0;
  for (int32_t i = 0; i < RowIDBytes; ++i) Value = (Value << 8) | RowID[i];
  FLoadedKey->SetRowID(int32_t(Value ^ 0x80000000u));
  return *FLoadedKey;
}

int32_t TNOXSortedIndexKeys::RowNumberOfRecord(const uint8_t* Record) { return LoadNumber(Record); }

}  // namespace nox
