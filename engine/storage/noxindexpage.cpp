// Index pages: layout, counts, in-page searches and the page-local steps of tree maintenance.
#include "noxindexpage.h"

#include <algorithm>
#include <cstring>

#include "noxerror.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxvalue_internal.h"

namespace nox {

namespace {

// The key compare of one page search. Search values of the key columns' own fixed-width types are
// read once for the search, not once for every key it compares them with.
class TSearchCompare {
public:
  // Key and Values are held by reference, so both must outlive the search. PrepareStored fills
  // FStoredValues and its answer alone decides how the keys are compared from then on.
  TSearchCompare(const TNOXIndexKey& Key, const TNOXValues& Values, int32_t PartialLength, bool CaseInsensitive)
      : FKey(Key), FValues(Values), FPartialLength(PartialLength), FCaseInsensitive(CaseInsensitive),
        FStored(Key.PrepareStored(Values, FStoredValues)) {}

  // The key's Compare with the search values.
  int32_t operator()() const {
    // The stored path uses neither the partial length nor the case flag; PrepareStored is given
    // neither of them.
    return FStored ? FKey.CompareStored(FStoredValues) : FKey.Compare(FValues, FPartialLength, FCaseInsensitive);
  }
  // See TNOXIndexKey::PlainIntegerWidth; 0 where the values were not prepared.
  int32_t PlainIntegerWidth() const { return FStored ? FKey.PlainIntegerWidth(FStoredValues) : 0; }
  // The lone value's stored form (PlainIntegerWidth not 0).
  uint64_t FirstBits() const { return FStoredValues.Bits[0]; }

private:
  const TNOXIndexKey& FKey;
  const TNOXValues& FValues;
  int32_t FPartialLength;
  bool FCaseInsensitive;
  // Declared before FStored because members are initialised in declaration order: the
  // constructor's PrepareStored call writes into this one while it initialises FStored.
  TNOXIndexKey::TStoredValues FStoredValues;
  bool FStored;
};

// What BinarySearch does for a first column whose stored forms order as plain integers of type T
// (BelowOnEqual: an equal key moves the low bound up, as "below while not above"): the same probes
// and result, each key read in its slot.
template <typename T>
int32_t SearchPlainIntegers(const TNOXIndexPage& Page, TNOXIndexKey& Key, T Value, bool StopOnEqual, bool BelowOnEqual) {
  // The key slots start straight after the header at a fixed stride, so a probe needs one
  // multiplication and no move of Key.
  const uint8_t* Slots = Page.Memory() + Page.HeaderSize();
  const int32_t Stride = Page.KeyStreamSize();
  // Middle and Result end as those of the last probe. With keys 10, 20, 30, a Value of 20 and no
  // stop on equal: BelowOnEqual probes 20, then 30, and ends on 30 with 1; without it the probes
  // are 20, then 10, ending on 10 with -1. An empty page would give 0 and key 0, hence the
  // callers' CheckNotEmpty.
  int32_t Low = 0, High = Page.KeyCount() - 1, Middle = 0, Result = 0;
  while (Low <= High) {
    Middle = (Low + High) / 2;
    const uint8_t* Slot = Slots + ptrdiff_t(Middle) * Stride;
    // A NULL key (present byte 0) sorts before every value.
    if (Slot[0] == 0) {
      Result = -1;
    } else {
      // The value follows the present byte. The cast to the signed T makes stored negatives order
      // below zero.
      const auto Own = static_cast<T>(LoadLE(Slot + 1, int(sizeof(T))));
      Result = Own < Value ? -1 : (Own > Value ? 1 : 0);
    }
    if (StopOnEqual && Result == 0) break;
    if (Result < 0 || (BelowOnEqual && Result == 0)) Low = Middle + 1;
    else High = Middle - 1;
  }
  // Key is moved once, after the loop, to where BinarySearch would have left it; the callers go on
  // from that position.
  Key.MoveTo(Middle);
  return Result;
}

// SearchPlainIntegers in the width Compare's values allow, Result its answer; False (nothing done)
// where they allow none.
bool SearchInPlace(const TNOXIndexPage& Page, TNOXIndexKey& Key, const TSearchCompare& Compare, bool StopOnEqual,
                   bool BelowOnEqual, int32_t& Result) {
  const uint64_t Bits = Compare.FirstBits();
  switch (Compare.PlainIntegerWidth()) {
    // The cast picks T for the template and keeps the low bytes of the stored form, so the search
    // value and the slots are compared in the same signed width.
    case 2: Result = SearchPlainIntegers(Page, Key, static_cast<int16_t>(Bits), StopOnEqual, BelowOnEqual); return true;
    case 4: Result = SearchPlainIntegers(Page, Key, static_cast<int32_t>(Bits), StopOnEqual, BelowOnEqual); return true;
    case 8: Result = SearchPlainIntegers(Page, Key, static_cast<int64_t>(Bits), StopOnEqual, BelowOnEqual); return true;
    default: return false;
  }
}
}  // namespace

TNOXIndexPage::TNOXIndexPage(TNOXIndexManager* Owner) : TNOXTableFileBuffer(Owner), FIndexManager(Owner) {
  AdoptActiveIndex();
}

TNOXIndexPage::TNOXIndexPage(TNOXIndexManager* Owner, uint8_t* StreamMemory, bool Zero)
    : TNOXTableFileBuffer(Owner, StreamMemory, Zero), FIndexManager(Owner) {
  AdoptActiveIndex();
}

// The order matters: RebuildCounts finds the slots by the sizes that UpdateSizes sets.
void TNOXIndexPage::AdoptActiveIndex() {
  FOwnerIndex = FIndexManager->ActiveIndex();
  UpdateSizes();
  RebuildCounts();
}

// ---- bookkeeping ----------------------------------------------------------------------------------

void TNOXIndexPage::UpdateSizes() {
  // The header depends on the page type alone and is set even without an index; the other sizes
  // then keep their former values. A leaf's header also holds the prior page's number, see Save.
  FHeaderSize = FPageType >= ptExternal ? IndexLeafHeaderSize : IndexInternalHeaderSize;
  if (FOwnerIndex == nullptr) return;
  FUnique = FOwnerIndex->UniqueKeys();
  FTextIndex = FOwnerIndex->IndexType() == itText;
  FKeySize = FOwnerIndex->IndexColumns().KeySize();
  // A unique index's slot carries four bytes after its key, another index's slot its row count
  // word. With FRowStreamSize 0 for unique indexes, the same size formulas serve both kinds.
  FKeyStreamSize = FKeySize + (FUnique ? 4 : IndexRowCountSize);
  FRowStreamSize = FUnique ? 0 : IndexRowEntrySize;
}

// Works out what follows from FKeyCount and the page's bytes. For a non-unique index
// FKeyRowCounts[k] is the number of rows before key k, with one more element for the total: keys
// of 2, 1 and 3 rows give 0, 2, 3, 6. Rows of key k are thus element k + 1 less element k. The
// slots of FKeyCount keys must lie within the page, since their count words are read here.
void TNOXIndexPage::RebuildCounts() {
  if (FUnique) {
    FRowCount = FKeyCount;
  } else {
    FKeyRowCounts.resize(size_t(FKeyCount) + 1);
    const uint8_t* Memory = this->Memory();
    int32_t Rows = 0;
    for (int32_t k = 0; k < FKeyCount; ++k) {
      FKeyRowCounts[size_t(k)] = Rows;
      Rows += LoadWord(Memory + FHeaderSize + k * FKeyStreamSize + FKeySize);
    }
    FKeyRowCounts[size_t(FKeyCount)] = Rows;
    FRowCount = Rows;
  }
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

// A change between internal and leaf types changes the header size, and with it the offset at
// which slots are looked for. No bytes are moved here.
void TNOXIndexPage::SetPageType(uint8_t Value) {
  if (FPageType == Value) return;
  FPageType = Value;
  UpdateSizes();
  RebuildCounts();
  SetModified(true);
}

void TNOXIndexPage::SetPriorNumber(int32_t Value) {
  if (FPriorNumber == Value) return;
  FPriorNumber = Value;
  SetModified(true);
}

// Sets the field and nothing derived from it: RebuildCounts has to follow before row counts or the
// page's size are used, as in SetEntries, Split and Merge.
void TNOXIndexPage::SetKeyCountField(int32_t Value) {
  if (FKeyCount != Value) SetModified(true);
  FKeyCount = Value;
}

// Reckons one row entry for each key. With 4000 bytes after the header, 12-byte slots and 8-byte
// row entries this gives 4000 / 20 = 200; keys that share several rows leave room for fewer.
int32_t TNOXIndexPage::MaxKeyCount() const {
  return (FIndexManager->BufferSize() - FHeaderSize) / (FKeyStreamSize + FRowStreamSize);
}

// Measured against the manager's BufferSize, whereas OpenGap refuses by the size of the page's own
// stream. Where the stream is larger, a page can take an entry and be overflowed afterwards.
bool TNOXIndexPage::Overflowed() const { return FTotalPageSize > FIndexManager->BufferSize(); }

// Page's total includes its header, which a merge does not carry over, so the answer errs towards
// False by one header.
bool TNOXIndexPage::CanMerge(const TNOXIndexPage& Page) const {
  return FIndexManager->BufferSize() - FTotalPageSize >= Page.FTotalPageSize;
}

// The entry's place counted in rows across the page. With keys of 2, 1 and 3 rows, row 1 of key 2
// is at 3 + 1 = 4; FindRowPosition turns 4 back into key 2, row 1.
int32_t TNOXIndexPage::GetEntryPosition(const TNOXIndexKey& Key) const {
  return FUnique ? Key.KeyIndex() : FKeyRowCounts[size_t(Key.KeyIndex())] + Key.RowIndex();
}

void TNOXIndexPage::FindRowPosition(int32_t RowPosition, int32_t& KeyIndex, int32_t& RowIndex) const {
  if (FUnique) {
    KeyIndex = RowPosition;
    RowIndex = 0;
    return;
  }
  // Finds the last key whose first row is not past RowPosition. A position equal to the row total
  // gives the last key and a row index one past its last row.
  int32_t Low = 0, High = FKeyCount - 1;
  KeyIndex = 0;
  while (Low <= High) {
    const int32_t Middle = (Low + High) / 2;
    if (FKeyRowCounts[size_t(Middle)] <= RowPosition) {
      KeyIndex = Middle;
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }
  RowIndex = RowPosition - FKeyRowCounts[size_t(KeyIndex)];
}

// ---- buffer ---------------------------------------------------------------------------------------

void TNOXIndexPage::Assign(const TNOXTableFileBuffer& FromBuffer) {
  if (const auto* From = dynamic_cast<const TNOXIndexPage*>(&FromBuffer)) AssignPage(*From);
  else TNOXTableFileBuffer::Assign(FromBuffer);
}

void TNOXIndexPage::AssignPage(const TNOXIndexPage& From) {
  // A navigator copies a leaf per search: only the part in use is worth the copy, and the sizes
  // come with the page instead of being worked out again from its index's columns.
  const int32_t Used = std::min({From.FTotalPageSize, BufferStream().Size(), From.BufferStream().Size()});
  // Bytes past the copied part keep their former content, so nothing beyond FTotalPageSize may be
  // taken for page data.
  std::copy_n(From.Memory(), std::max(Used, 0), Memory());
  AssignFields(From);
}

// Exchanges the two memory blocks instead of copying them. From is left with this page's former
// bytes while its fields still describe the image it gave away, so it has to be loaded or
// initialised again before its entries are used.
void TNOXIndexPage::TakeImage(TNOXIndexPage& From) {
  uint8_t* Former = Memory();
  const int32_t Size = BufferStream().Size();
  BufferStream().SetMemory(From.Memory(), From.BufferStream().Size());
  From.BufferStream().SetMemory(Former, Size);
  AssignFields(From);
}

void TNOXIndexPage::AssignFields(const TNOXIndexPage& From) {
  SetNumber(From.Number());
  SetNextNumber(From.NextNumber());
  // Comes after the two number setters so that From's flag is the one that stands. FPriorNumber
  // and the counts below are assigned directly, since their setters would mark the copy modified.
  SetModified(From.Modified());
  FOwnerIndex = From.FOwnerIndex;
  FUnique = From.FUnique;
  FTextIndex = From.FTextIndex;
  FDamaged = From.FDamaged;
  FKeySize = From.FKeySize;
  FPageType = From.FPageType;
  FHeaderSize = From.FHeaderSize;
  FKeyStreamSize = From.FKeyStreamSize;
  FRowStreamSize = From.FRowStreamSize;
  FPriorNumber = From.FPriorNumber;
  FKeyCount = From.FKeyCount;
  FRowCount = From.FRowCount;
  // A unique index's page keeps no row counts per key.
  if (!FUnique) FKeyRowCounts = From.FKeyRowCounts;
  FTotalPageSize = From.FTotalPageSize;
}

bool TNOXIndexPage::Compare(const TNOXTableFileBuffer& BufferToCompare) const {
  const auto* Other = dynamic_cast<const TNOXIndexPage*>(&BufferToCompare);
  return Other != nullptr && TNOXTableFileBuffer::Compare(BufferToCompare) && FPageType == Other->FPageType &&
         FPriorNumber == Other->FPriorNumber && FKeyCount == Other->FKeyCount && FRowCount == Other->FRowCount;
}

// Load reads the same fields in the same order; a change here needs the same change there and in
// the header sizes. The prior number is written for leaf types alone, and the key count takes 16
// bits.
void TNOXIndexPage::Save(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Save(Stream);
  Stream.WriteByte(FPageType);
  if (FPageType >= ptExternal) Stream.WriteInteger(FPriorNumber);
  Stream.WriteWord(uint16_t(FKeyCount));
}

void TNOXIndexPage::Load(TNOXMemoryStream& Stream) {
  TNOXTableFileBuffer::Load(Stream);
  FOwnerIndex = FIndexManager->ActiveIndex();
  const uint8_t Type = Stream.ReadByte();
  // An unknown type is read on as ptRootExternal so that the remaining fields have a defined
  // layout; the raw Type still marks the page damaged below.
  FPageType = Type <= ptRootExternal ? Type : ptRootExternal;
  FPriorNumber = FPageType >= ptExternal ? Stream.ReadInteger() : 0;
  FKeyCount = Stream.ReadWord();
  UpdateSizes();
  // Counts from the file are used as offsets: a page whose entries could not fit is refused.
  const int32_t Size = FIndexManager->BufferSize();
  // The slots must be known to fit before RebuildCounts reads a count word from each. The product
  // is taken in 64 bits because a damaged count times the slot size could overflow 32.
  FDamaged = Type > ptRootExternal || FOwnerIndex == nullptr ||
             int64_t(FHeaderSize) + int64_t(FKeyCount) * FKeyStreamSize > Size;
  if (!FDamaged) {
    RebuildCounts();
    // The second check covers the row entries, whose number is known only once the count words
    // have been summed.
    FDamaged = FTotalPageSize > Size;
    // Two equal neighbours in FKeyRowCounts mean a key without rows. DeleteKey removes a key
    // together with its last row, so such a slot marks the page damaged.
    for (int32_t k = 0; k < FKeyCount && !FDamaged && !FUnique; ++k)
      FDamaged = FKeyRowCounts[size_t(k) + 1] == FKeyRowCounts[size_t(k)];
  }
  if (FDamaged) {
    // A damaged page is presented as empty: its slots are not read as keys, and the searches that
    // call CheckNotEmpty report it.
    FKeyCount = 0;
    RebuildCounts();
  }
  SetModified(false);
}

// A new page starts as an empty ptRootExternal page of the active index. For another type
// SetPageType works the sizes out again.
void TNOXIndexPage::Initialize() {
  TNOXTableFileBuffer::Initialize();
  FOwnerIndex = FIndexManager->ActiveIndex();
  FPageType = ptRootExternal;
  FPriorNumber = 0;
  FKeyCount = 0;
  FDamaged = false;
  UpdateSizes();
  RebuildCounts();
}

// ---- moving bytes ---------------------------------------------------------------------------------

void TNOXIndexPage::OpenGap(int32_t Offset, int32_t Count) {
  // Reported before any byte moves. Only FTotalPageSize follows the gap; key and row counts are
  // left to the caller, and the gap itself still holds old bytes. With a total of 100, an offset
  // of 40 and a count of 8, bytes 40 to 99 move to 48 to 107 and the total becomes 108.
  if (FTotalPageSize + Count > BufferStream().Size())
    FIndexManager->IndexCorruptError(u"The index page cannot hold another entry");
  uint8_t* Memory = this->Memory();
  std::memmove(Memory + Offset + Count, Memory + Offset, size_t(FTotalPageSize - Offset));
  FTotalPageSize += Count;
}

void TNOXIndexPage::CloseGap(int32_t Offset, int32_t Count) {
  uint8_t* Memory = this->Memory();
  // The ranges may overlap, so memmove is needed. As in OpenGap, the caller corrects the key and
  // row counts.
  std::memmove(Memory + Offset, Memory + Offset + Count, size_t(FTotalPageSize - Offset - Count));
  FTotalPageSize -= Count;
}

// Keeps the manager's tallies of internal and external entries; only the sign of Delta counts. A
// page whose type fits neither test is left out of both. Split and Merge do not call this, as they
// move entries between pages without adding or removing a row.
void TNOXIndexPage::CountEntry(int32_t Delta) {
  if (FPageType == ptInternal) {
    if (Delta > 0) FIndexManager->IncInternalKeys();
    else FIndexManager->DecInternalKeys();
  } else if (FPageType >= ptExternal) {
    if (Delta > 0) FIndexManager->IncExternalKeys();
    else FIndexManager->DecExternalKeys();
  }
}

// The searches depend on at least one key: without it no probe is made and the position they go on
// from would be no entry.
void TNOXIndexPage::CheckNotEmpty() {
  if (FKeyCount == 0) FIndexManager->IndexCorruptError(FormatMsg(u"The %s is empty", {u"index page"}));
}

void TNOXIndexPage::DuplicateError() {
  FIndexManager->IndexCorruptError(FormatMsg(u"The index %s contains duplicate keys", {FOwnerIndex->GetName()}));
}

// ---- searches -------------------------------------------------------------------------------------

template <typename CompareFn, typename BelowFn>
int32_t TNOXIndexPage::BinarySearch(TNOXIndexKey& Key, const CompareFn& Compare, BelowFn Below, bool StopOnEqual) {
  // Key and Result are left at the last probe, which may lie on either side of the place sought.
  // With keys 10, 20, 30, a search for 15 ends on 10 with -1 and one for 25 ends on 30 with 1. The
  // callers read the sign and step to the neighbour they need.
  int32_t Low = 0, High = FKeyCount - 1, Result = 0;
  while (Low <= High) {
    const int32_t Middle = (Low + High) / 2;
    Key.MoveTo(Middle);
    Result = Compare();
    if (StopOnEqual && Result == 0) break;
    if (Below(Result)) Low = Middle + 1;
    else High = Middle - 1;
  }
  return Result;
}

template <typename CompareFn>
bool TNOXIndexPage::PastLastKey(TNOXIndexKey& Key, const CompareFn& Compare, int32_t& Result) {
  // A search for "below while the page's key is smaller" whose values lie past every key probes
  // the last key last: Key and Result end where BinarySearch would leave them.
  Key.MoveTo(FKeyCount - 1);
  // False leaves Key on the last key with a Result of 0 or more; the callers then run
  // BinarySearch, which sets both anew.
  Result = Compare();
  return Result < 0;
}

// On a leaf, finds the first entry not below the values. With keys 10, 20, 30, a search for 15
// ends on 10; LastRow and Next lead to 20, and comparing again gives 1, so Result describes the
// key stood on. If no key follows, the position stays on the last entry with a negative Result. On
// an internal page the position ends on the entry before a greater key, or on an equal one.
int32_t TNOXIndexPage::Search(const TNOXValues& SearchValues, bool CaseInsensitive, TNOXIndexKey& SearchKey) {
  CheckNotEmpty();
  const TSearchCompare Compare(SearchKey, SearchValues, 0, CaseInsensitive);
  int32_t Result = 0;
  if (!SearchInPlace(*this, SearchKey, Compare, true, false, Result))
    Result = BinarySearch(SearchKey, Compare, [](int32_t r) { return r < 0; }, true);
  if (Result < 0) {
    SearchKey.LastRow();
    if (IsLeaf() && SearchKey.Next()) Result = Compare();
  } else if (Result > 0 && !IsLeaf()) {
    SearchKey.Prior();
  }
  return Result;
}

// Unlike Search, passes over an equal key too: with keys 10, 20, 30, values of 20 lead on a leaf
// to 30 with a Result of 1. If the equal key is the page's last, Result stays 0 on its last row.
// On an internal page an equal key is kept, on its last row.
int32_t TNOXIndexPage::SearchNext(const TNOXValues& SearchValues, bool CaseInsensitive, TNOXIndexKey& SearchKey) {
  CheckNotEmpty();
  const TSearchCompare Compare(SearchKey, SearchValues, 0, CaseInsensitive);
  int32_t Result = 0;
  if (!SearchInPlace(*this, SearchKey, Compare, true, false, Result))
    Result = BinarySearch(SearchKey, Compare, [](int32_t r) { return r < 0; }, true);
  if (Result <= 0) {
    SearchKey.LastRow();
    if (IsLeaf() && SearchKey.Next()) Result = Compare();
  } else if (!IsLeaf()) {
    SearchKey.Prior();
  }
  return Result;
}

int32_t TNOXIndexPage::SearchPartial(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                     TNOXIndexKey& SearchKey, bool UseSequentialSearch) {
  return SearchPartialKey(SearchValues, PartialLength, CaseInsensitive, SearchKey, UseSequentialSearch, false);
}

int32_t TNOXIndexPage::SearchNextPartial(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                         TNOXIndexKey& SearchKey, bool UseSequentialSearch) {
  return SearchPartialKey(SearchValues, PartialLength, CaseInsensitive, SearchKey, UseSequentialSearch, true);
}

int32_t TNOXIndexPage::SearchPartialKey(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                        TNOXIndexKey& SearchKey, bool UseSequentialSearch, bool After) {
  CheckNotEmpty();
  const TSearchCompare Compare(SearchKey, SearchValues, PartialLength, CaseInsensitive);
  // The first key at (or, After, past) the searched prefix: keys compare below it while the result
  // is negative (After: not positive).
  const int32_t Bound = After ? 0 : -1;
  // Negative from the start, so that it counts as not past Bound until a key has been compared.
  int32_t Result = -1;
  // The sequential walk stops at the first key past Bound and does not need the compare results to
  // rise along the page, as halving does. If no key is past Bound it ends on the last key, and the
  // code below treats both ways alike.
  if (UseSequentialSearch) {
    for (int32_t k = 0; k < FKeyCount; ++k) {
      SearchKey.MoveTo(k);
      Result = Compare();
      if (Result > Bound) break;
    }
  } else if (!SearchInPlace(*this, SearchKey, Compare, false, After, Result)) {
    // No stop on equal, since several keys can share the prefix and its edge is sought. For
    // results -1, 0, 0, 1 along the page: without After the probes end on key 0 with -1 and the
    // step below reaches key 1, the first match; with After they end on key 3 with 1, the first
    // key past the prefix.
    Result = BinarySearch(SearchKey, Compare, [Bound](int32_t r) { return r <= Bound; }, false);
  }
  if (Result <= Bound) {
    SearchKey.LastRow();
    // SearchNextPartial compares the key that follows whole, SearchPartial by the prefix.
    if (IsLeaf() && SearchKey.Next())
      Result = After ? SearchKey.Compare(SearchValues, 0, CaseInsensitive) : Compare();
  } else if (!IsLeaf()) {
    SearchKey.Prior();
  }
  return Result;
}

int32_t TNOXIndexPage::SearchRangeStartKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey) {
  return SearchPartial(SearchKeyValues, 0, false, SearchKey, false);
}

// Ends on the last entry not above the range's end. With keys 10, 20, 30 and an end of 20 the
// probes finish on 30 with 1, and Prior goes back to the last row of 20. The returned 1 still
// describes the key probed last, not the entry stood on.
int32_t TNOXIndexPage::SearchRangeEndKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey) {
  CheckNotEmpty();
  const TSearchCompare Compare(SearchKey, SearchKeyValues, 0, false);
  int32_t Result = 0;
  if (!SearchInPlace(*this, SearchKey, Compare, false, true, Result))
    Result = BinarySearch(SearchKey, Compare, [](int32_t r) { return r <= 0; }, false);
  if (Result <= 0) SearchKey.LastRow();
  else SearchKey.Prior();
  return Result;
}

int32_t TNOXIndexPage::SearchKey(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey, bool LastKeyFirst) {
  CheckNotEmpty();
  const TSearchCompare Compare(SearchKey, SearchKeyValues, 0, false);
  int32_t Result = 0;
  // PastLastKey is tried only on request. When it succeeds, Result is negative, Key is on the last
  // key and the halving is skipped.
  if (!LastKeyFirst || !PastLastKey(SearchKey, Compare, Result))
    Result = BinarySearch(SearchKey, Compare, [](int32_t r) { return r < 0; }, true);
  if (Result < 0) {
    SearchKey.LastRow();
    if (IsLeaf() && SearchKey.Next()) Result = Compare();
  }
  // Equal values settle the key but not the row: Result becomes the answer of the row search. If
  // the row is past those of this key, a leaf moves on to the entry that follows.
  if (Result == 0) {
    Result = SearchKey.SearchRow(SearchKeyValues.GetRowID());
    if (Result < 0 && IsLeaf()) SearchKey.Next();
  }
  if (Result > 0 && !IsLeaf()) SearchKey.Prior();
  return Result;
}

// Leaves SearchKey where PlaceKey is to insert. The return value chooses the case there: 0 adds a
// row to an existing key, anything else a new key. First comes before the empty test so that an
// empty page yields slot 0.
int32_t TNOXIndexPage::SearchKeyForInsert(const TNOXKeyValues& SearchKeyValues, TNOXIndexKey& SearchKey) {
  SearchKey.First();
  if (FKeyCount == 0) return 1;
  const TSearchCompare Compare(SearchKey, SearchKeyValues, 0, false);
  int32_t Result = 0;
  if (!PastLastKey(SearchKey, Compare, Result))
    Result = BinarySearch(SearchKey, Compare, [](int32_t r) { return r < 0; }, true);
  // The new key belongs behind a smaller one: with keys 10, 20, 30, a 15 ends on 10 and goes to
  // slot 1. The index may become FKeyCount, one past the last key. After a positive result the
  // probed key's own slot is the place.
  if (Result < 0) SearchKey.MoveTo(SearchKey.KeyIndex() + 1);
  else if (Result == 0) SearchKey.SearchRowForInsert(SearchKeyValues.GetRowID());
  return Result;
}

// ---- changes --------------------------------------------------------------------------------------

void TNOXIndexPage::InsertKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey) {
  // NewKey must be on this page before the search moves it; PlaceKey then takes the position from
  // NewKey and the case from the search's result.
  NewKey.SetIndexPage(this);
  PlaceKey(NewValues, NewNumber, NewKey, SearchKeyForInsert(NewValues, NewKey));
}

// Skips the search, and does not check that NewValues lie past the last key: the caller must know
// it, or the page loses its order. The -1 makes PlaceKey open a new key.
void TNOXIndexPage::AppendKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey) {
  NewKey.SetIndexPage(this);
  // Where SearchKeyForInsert leaves values past the last key.
  NewKey.MoveTo(FKeyCount);
  PlaceKey(NewValues, NewNumber, NewKey, -1);
}

// For values equal to the last key's, with a row that sorts after its last one; neither is
// checked. The 0 makes PlaceKey add a row, and a row index equal to RowCount keeps it from testing
// for a duplicate.
void TNOXIndexPage::AppendRow(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey) {
  NewKey.SetIndexPage(this);
  // Where SearchKeyForInsert leaves them: on the last key, past its last row.
  NewKey.MoveTo(FKeyCount - 1);
  NewKey.MoveToRow(NewKey.RowCount());
  PlaceKey(NewValues, NewNumber, NewKey, 0);
}

bool TNOXIndexPage::RowFits() const { return FTotalPageSize + IndexRowEntrySize <= FIndexManager->BufferSize(); }

// Writes without a check for room, so RowFits has to hold first. The page must have row entries,
// hence a non-unique index, and at least one key.
void TNOXIndexPage::AppendLastKeyRow(int32_t RowID, int32_t NewNumber) {
  // The last key's row entries end the page.
  uint8_t* Memory = this->Memory();
  StoreLE(Memory + FTotalPageSize, uint32_t(RowID), 4);
  StoreLE(Memory + FTotalPageSize + 4, uint32_t(NewNumber), 4);
  FTotalPageSize += IndexRowEntrySize;
  uint8_t* Rows = Memory + FHeaderSize + (FKeyCount - 1) * FKeyStreamSize + FKeySize;
  StoreLE(Rows, uint16_t(LoadWord(Rows) + 1), 2);
  // Only the closing total grows: the last key's own first row stays where it was.
  ++FKeyRowCounts.back();
  FRowCount += 1;
  CountEntry(1);
  SetModified(true);
}

// Result comes from SearchKeyForInsert or stands in for it in the Append methods. An entry already
// present is an error, except in a text index, where the method returns before it counts anything
// or marks the page modified.
void TNOXIndexPage::PlaceKey(const TNOXKeyValues& NewValues, int32_t NewNumber, TNOXIndexKey& NewKey, int32_t Result) {
  const int32_t k = NewKey.KeyIndex();
  if (FUnique) {
    if (Result == 0) {
      if (FTextIndex) return;
      DuplicateError();
    }
    // MoveTo, Clear and Assign have to wait for the gap, which still holds the bytes of the key
    // formerly there.
    OpenGap(FHeaderSize + k * FKeyStreamSize, FKeyStreamSize);
    FKeyCount += 1;
    FRowCount += 1;
    NewKey.MoveTo(k);
    NewKey.Clear();
    NewKey.Assign(NewValues);
  } else if (Result != 0) {
    // Read before the counts change. For k equal to FKeyCount it is the row total, so a key put at
    // the end gets its row at the end too.
    const int32_t FirstRow = FKeyRowCounts[size_t(k)];
    OpenGap(FHeaderSize + k * FKeyStreamSize, FKeyStreamSize);
    // The first gap has pushed the row area up by one slot, hence FKeyCount + 1 while FKeyCount is
    // still the old count.
    OpenGap(FHeaderSize + (FKeyCount + 1) * FKeyStreamSize + FirstRow * IndexRowEntrySize, IndexRowEntrySize);
    // The new key starts at the row where its successor started, and later starts grow by one. A
    // key put at 1 into 0, 2, 3, 6 gives 0, 2, 2, 3, 6, then 0, 2, 3, 4, 7.
    FKeyRowCounts.insert(FKeyRowCounts.begin() + k, FirstRow);
    for (size_t i = size_t(k) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    FKeyCount += 1;
    FRowCount += 1;
    NewKey.MoveTo(k);
    NewKey.Clear();
    NewKey.Assign(NewValues);
    NewKey.SetRowCount(1);
  } else {
    const int32_t Row = NewKey.RowIndex();
    // The row index may be one past the key's last row, where there is no entry to read, so that
    // test comes first. Only the same row ID with the same number is a duplicate.
    if (Row < NewKey.RowCount() && NewKey.GetRowID() == NewValues.GetRowID() && NewKey.Number() == NewNumber) {
      if (FTextIndex) return;
      DuplicateError();
    }
    OpenGap(NewKey.RowIDPageOffset(), IndexRowEntrySize);
    for (size_t i = size_t(k) + 1; i < FKeyRowCounts.size(); ++i) ++FKeyRowCounts[i];
    FRowCount += 1;
    NewKey.IncRowCount(1);
    NewKey.SetRowID(NewValues.GetRowID());
  }
  NewKey.SetNumber(NewNumber);
  CountEntry(1);
  SetModified(true);
}

// Fills an empty page of a non-unique index in one go. Keys must be slots in the page's own
// layout, count words included, because RebuildCounts takes the rows from those words and not from
// RowCount. The manager's entry tallies are not changed here.
void TNOXIndexPage::SetEntries(const uint8_t* Keys, int32_t KeyCount, const uint8_t* Rows, int32_t RowCount) {
  const int64_t KeyBytes = int64_t(KeyCount) * FKeyStreamSize, RowBytes = int64_t(RowCount) * IndexRowEntrySize;
  if (FUnique || FKeyCount != 0 || FHeaderSize + KeyBytes + RowBytes > BufferStream().Size())
    FIndexManager->IndexCorruptError(u"The index page cannot hold the entries");
  uint8_t* Memory = this->Memory();
  std::memcpy(Memory + FHeaderSize, Keys, size_t(KeyBytes));
  std::memcpy(Memory + FHeaderSize + KeyBytes, Rows, size_t(RowBytes));
  SetKeyCountField(KeyCount);
  RebuildCounts();
  SetModified(true);
}

// The upper entries go to NewPage, whose type must already be set, since its header size gives the
// offsets. Normally about half move: of 7 unique keys 4 stay and 3 go. With LastOnly just the last
// entry goes.
void TNOXIndexPage::Split(TNOXIndexPage& NewPage, bool LastOnly) {
  uint8_t* Memory = this->Memory();
  uint8_t* NewMemory = NewPage.Memory();
  const int32_t Size = FIndexManager->BufferSize();
  if (FUnique) {
    // Keys staying here.
    const int32_t a = LastOnly && FKeyCount > 1 ? FKeyCount - 1 : FKeyCount - FKeyCount / 2;
    std::memcpy(NewMemory + NewPage.FHeaderSize, Memory + FHeaderSize + a * FKeyStreamSize,
                size_t((FKeyCount - a) * FKeyStreamSize));
    NewPage.SetKeyCountField(FKeyCount - a);
    SetKeyCountField(a);
  } else {
    // Rows staying here; moved until both parts fit.
    int32_t a = LastOnly && FRowCount > 1 ? FRowCount - 1 : FRowCount - FRowCount / 2, k = 0, d = 0, b = 0, c = 0, V = 0;
    for (;;) {
      FindRowPosition(a, k, d);
      V = FKeyCount - k;
      c = d > 0 ? V - 1 : V;
      b = d > 0 ? k + 1 : k;
      if (a < FRowCount - 1 && NewPage.FHeaderSize + V * FKeyStreamSize + (FRowCount - a) * IndexRowEntrySize > Size)
        ++a;
      else if (a > 1 && FHeaderSize + b * FKeyStreamSize + a * IndexRowEntrySize > Size)
        --a;
      else
        break;
    }
    // Taken while the old key count still stands, because the row area begins behind the slots.
    const int32_t RowArea = RowAreaOffset();
    const int32_t NewRowArea = NewPage.FHeaderSize + V * FKeyStreamSize;
    std::memcpy(NewMemory + NewPage.FHeaderSize, Memory + FHeaderSize + k * FKeyStreamSize,
                size_t(V * FKeyStreamSize));
    std::memcpy(NewMemory + NewRowArea, Memory + RowArea + a * IndexRowEntrySize,
                size_t((FRowCount - a) * IndexRowEntrySize));
    // A key divided between the pages has its row count divided too: of 3 rows with d = 1,
    // NewPage's first slot gets 2 and the slot here 1. With d = 0 the count is written unchanged.
    const int32_t KeyRows = FKeyRowCounts[size_t(k) + 1] - FKeyRowCounts[size_t(k)];
    uint8_t* NewFirstCount = NewMemory + NewPage.FHeaderSize + FKeySize;
    NewFirstCount[0] = uint8_t(KeyRows - d);
    NewFirstCount[1] = uint8_t((KeyRows - d) >> 8);
    NewPage.SetKeyCountField(V);
    if (d > 0) {
      uint8_t* Count = Memory + FHeaderSize + k * FKeyStreamSize + FKeySize;
      Count[0] = uint8_t(d);
      Count[1] = uint8_t(d >> 8);
    }
    // Closes the staying rows up behind the b remaining slots. This overwrites the slots that
    // left, so they must have been copied to NewPage before.
    std::memmove(Memory + FHeaderSize + b * FKeyStreamSize, Memory + RowArea, size_t(a * IndexRowEntrySize));
    SetKeyCountField(FKeyCount - c);
  }
  NewPage.RebuildCounts();
  RebuildCounts();
  NewPage.SetModified(true);
  SetModified(true);
}

void TNOXIndexPage::DeleteKey(TNOXIndexKey& ExistingKey) {
  const int32_t k = ExistingKey.KeyIndex();
  if (FUnique) {
    CloseGap(ExistingKey.PageOffset(), FKeyStreamSize);
    FKeyCount -= 1;
  } else {
    // The row entry goes first: it lies behind the slots, so the slot's offset and count word
    // still hold when they are read next.
    CloseGap(ExistingKey.RowIDPageOffset(), IndexRowEntrySize);
    if (ExistingKey.RowCount() == 1) {
      CloseGap(ExistingKey.PageOffset(), FKeyStreamSize);
      // Dropping element k takes out the key's start, and later starts fall by the one row.
      // Removing the single-row key 1 from 0, 2, 3, 6 gives 0, 3, 6, then 0, 2, 5.
      FKeyRowCounts.erase(FKeyRowCounts.begin() + k);
      for (size_t i = size_t(k); i < FKeyRowCounts.size(); ++i) --FKeyRowCounts[i];
      FKeyCount -= 1;
    } else {
      ExistingKey.DecRowCount(1);
      for (size_t i = size_t(k) + 1; i < FKeyRowCounts.size(); ++i) --FKeyRowCounts[i];
    }
  }
  FRowCount -= 1;
  CountEntry(-1);
  SetModified(true);
}

// Appends this page's entries behind those of MergePage, which must be the page before it in key
// order and have the room, as neither is checked. The first MergeAdjustKeyCount slots are left out
// but their rows still go over. No count word is altered here, so the slots in MergePage must
// already count those rows when RebuildCounts sums them.
void TNOXIndexPage::Merge(TNOXIndexPage& MergePage, int32_t MergeAdjustKeyCount) {
  uint8_t* Memory = this->Memory();
  uint8_t* MergeMemory = MergePage.Memory();
  const int32_t MergeRowArea = MergePage.RowAreaOffset();
  const int32_t MovedKeys = FKeyCount - MergeAdjustKeyCount;
  if (!FUnique)
    std::memmove(MergeMemory + MergeRowArea + MovedKeys * FKeyStreamSize, MergeMemory + MergeRowArea,
                 size_t(MergePage.FRowCount * IndexRowEntrySize));
  // The slots land where MergePage's rows began, so those rows had to move up first.
  std::memcpy(MergeMemory + MergeRowArea, Memory + FHeaderSize + MergeAdjustKeyCount * FKeyStreamSize,
              size_t(MovedKeys * FKeyStreamSize));
  if (!FUnique)
    std::memcpy(MergeMemory + MergeRowArea + MovedKeys * FKeyStreamSize + MergePage.FRowCount * IndexRowEntrySize,
                Memory + RowAreaOffset(), size_t(FRowCount * IndexRowEntrySize));
  MergePage.SetKeyCountField(MergePage.FKeyCount + MovedKeys);
  MergePage.RebuildCounts();
  MergePage.SetModified(true);
  SetKeyCountField(0);
  RebuildCounts();
  SetModified(true);
}

// Counts the entries from Key on whose numbers run on by one in Direction, within this page.
// Numbers 7, 8, 9, 12 going forward give 3. Key is moved along and ends on the 12, so a caller
// that needs its position must keep it. A MaxReadAhead of 0 gives 0 and leaves Key in place.
int32_t TNOXIndexPage::GetReadAhead(TNOXIndexKey& Key, int32_t Direction, int32_t MaxReadAhead) {
  CheckNotEmpty();
  // Counted in 64 bits: row numbers come from the file and may stand at the ends of the range.
  const int64_t First = Key.Number();
  const int64_t Step = Direction == dirForward ? 1 : -1;
  int32_t Count = 0;
  while (Count < MaxReadAhead && Key.Number() == First + Step * Count) {
    ++Count;
    if (!(Direction == dirForward ? Key.Next() : Key.Prior())) break;
  }
  return Count;
}

}  // namespace nox
