// Value lists and key values: slots, ownership, comparison, binary search, sorting and records.
#include "noxvalues.h"

#include <utility>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxvalue.h"

namespace nox {

// Keeps an array of value pointers whose capacity moves in steps of 8, and builds searching,
// sorting, comparing and stream records on top of it. FOwnsValues decides whether dropping a slot
// also deletes its value and whether Assign copies contents or pointers. Slots at FCount and above
// stay null, which Load relies on to tell where a value must be created. Key values add column
// collations, directions and a RowID to the same steps.
TNOXValues::TNOXValues(int32_t characterSetToUse, bool ownsValues)
    : FCharacterSet(characterSetToUse), FOwnsValues(ownsValues) {}

TNOXValues::~TNOXValues() { FreeValues(); }

std::unique_ptr<TNOXValue> TNOXValues::CreateValue(int32_t) { return nullptr; }

void TNOXValues::FreeValues() {
  ShrinkCount(0);
}

// Slots are set to null as they are dropped, so no freed pointer stays behind in the spare
// capacity. A newCount at or above FCount changes nothing.
void TNOXValues::ShrinkCount(int32_t newCount) {
  for (int32_t i = FCount - 1; i >= newCount; --i) {
    TNOXValue*& slot = FItems[static_cast<size_t>(i)];
    if (FOwnsValues) delete slot;
    slot = nullptr;
  }
  if (newCount < FCount) FCount = newCount;
}

void TNOXValues::SetCapacity(int32_t value) {
  const int32_t capacity = RoundUpToMultiple(value, 8);
  if (capacity == FCapacity) return;
  // Values past the new end must be released before the resize, which would discard their
  // pointers. Adding a ninth value asks for 9 and gets 16 slots.
  if (capacity < FCount) ShrinkCount(capacity);
  FItems.resize(static_cast<size_t>(capacity), nullptr);
  FCapacity = capacity;
}

void TNOXValues::Add(TNOXValue* value) {
  SetCapacity(FCount + 1);
  FItems[static_cast<size_t>(FCount)] = value;
  ++FCount;
}

void TNOXValues::Insert(int32_t insertPos, TNOXValue* value) {
  SetCapacity(FCount + 1);
  // Moves from the top down, so each pointer is copied before its slot is overwritten.
  for (int32_t i = FCount; i > insertPos; --i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i - 1)];
  FItems[static_cast<size_t>(insertPos)] = value;
  ++FCount;
}

void TNOXValues::Delete(int32_t deletePos) {
  if (FCount == 0) return;
  for (int32_t i = deletePos; i < FCount - 1; ++i) FItems[static_cast<size_t>(i)] = FItems[static_cast<size_t>(i + 1)];
  FItems[static_cast<size_t>(FCount - 1)] = nullptr;
  --FCount;
}

void TNOXValues::DeleteAll() {
  for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)] = nullptr;
  FCount = 0;
}

// Each slot below Count must hold a value here; SetCount can raise Count without filling slots.
void TNOXValues::Clear() {
  for (int32_t i = 0; i < FCount; ++i) FItems[static_cast<size_t>(i)]->SetNull(true);
}

void TNOXValues::Assign(const TNOXValues& fromValues) {
  // An owning list keeps its own count: assigning 3 values to a list of 5 leaves the last 2 as
  // they were. A referring list takes the pointers, so the source's values must outlive its use of
  // them.
  if (FOwnsValues) {
    const int32_t n = std::min(FCount, fromValues.Count());
    for (int32_t i = 0; i < n; ++i) Item(i)->Assign(fromValues[i]);
    return;
  }
  SetCapacity(fromValues.Count());
  for (int32_t i = 0; i < fromValues.Count(); ++i) FItems[static_cast<size_t>(i)] = fromValues.Item(i);
  for (int32_t i = fromValues.Count(); i < FCapacity; ++i) FItems[static_cast<size_t>(i)] = nullptr;
  FCount = fromValues.Count();
}

int32_t TNOXValues::CompareAt(const TNOXValues& other, int32_t i, int32_t partialLength, bool caseInsensitive,
                              int32_t collation) const {
  const TNOXValue& own = (*this)[i];
  if (!own.IsText()) return own.Compare(other[i], 0, false, 0);
  // Partial matching is meant for the last value of a search key: with (5, "ab") it applies to
  // "ab" alone.
  const int32_t partial = other.Count() == i + 1 ? partialLength : 0;
  return own.Compare(other[i], partial, caseInsensitive, collation);
}

int32_t TNOXValues::Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const {
  const int32_t n = std::min(FCount, valuesToCompare.Count());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = CompareAt(valuesToCompare, i, partialLength, caseInsensitive, (*this)[i].Collation());
    if (r != 0) return r;
  }
  // Lists equal over the shorter length count as equal, so (1, 2) matches (1, 2, 3).
  return 0;
}

// The list must be sorted by the same collation. In 10, 20, 30 a search for 25 probes 20, then 30,
// and ends with 1 and index 2; for 35 the last probe is smaller, so the index moves on to 3. An
// empty list gives 1 and index 0.
int32_t TNOXValues::FindValue(const TNOXValue& value, int32_t findCollation, int32_t& valueIndex) const {
  valueIndex = 0;
  if (FCount == 0) return 1;
  int32_t low = 0, high = FCount - 1, r = 0;
  while (low <= high) {
    valueIndex = (low + high) / 2;
    r = (*this)[valueIndex].Compare(value, 0, false, findCollation);
    if (r < 0) low = valueIndex + 1;
    else if (r > 0) high = valueIndex - 1;
    else break;
  }
  if (r < 0 && valueIndex < FCount) ++valueIndex;
  return r;
}

void TNOXValues::Sort(int32_t sortCollation) {
  if (FCount > 1) QuickSort(0, FCount - 1, sortCollation);
}

void TNOXValues::QuickSort(int32_t low, int32_t high, int32_t sortCollation) {
  int32_t i = 0;
  do {
    i = low;
    int32_t j = high;
    // The pivot is held as a pointer to the value, so swapping slots does not change what the
    // scans compare with.
    const TNOXValue* pivot = Item((low + high) / 2);
    do {
      while (Item(i)->Compare(*pivot, 0, false, sortCollation) < 0) ++i;
      while (Item(j)->Compare(*pivot, 0, false, sortCollation) > 0) --j;
      if (i <= j) {
        std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursion handles the left part, and the outer loop goes on with the right.
    if (low < j) QuickSort(low, j, sortCollation);
    low = i;
  } while (i < high);
}

void TNOXValues::Save(TNOXMemoryStream& stream) const {
  stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) (*this)[i].Save(stream);
}

// A list record that promises more values than the stream can hold, or values the list cannot
// place, is refused before anything is allocated for it.
[[noreturn]] static void RaiseBadListRecord() {
  throw ENOXException(ErrValue, FormatMsg(MsgValue, {u"value", u"", RsnConversion}));
}

void TNOXValues::Load(TNOXMemoryStream& stream) {
  if (stream.Available() < 4) RaiseBadListRecord();
  const int32_t n = stream.ReadInteger();
  // Every value record takes at least its null flag.
  if (n < 0 || n > stream.Available()) RaiseBadListRecord();
  SetCapacity(n);
  // Capacity is rounded up, so surplus values can survive it: loading 3 over 5 keeps 8 slots, and
  // this drops the last 2.
  ShrinkCount(n);
  for (int32_t i = 0; i < n; ++i) {
    TNOXValue*& slot = FItems[static_cast<size_t>(i)];
    if (slot == nullptr && FOwnsValues) slot = CreateValue(i).release();
    if (slot == nullptr) RaiseBadListRecord();
    // Count rises before the value loads, so if that throws, the new value is already counted and
    // the destructor frees it.
    if (i >= FCount) FCount = i + 1;
    slot->Load(stream);
  }
  FCount = n;
}

// ---- key values ------------------------------------------------------------------------------------

void TNOXKeyValues::Assign(const TNOXValues& fromValues) {
  TNOXValues::Assign(fromValues);
  // A plain list has no RowID, and this key then keeps its own.
  if (const TNOXKeyValues* key = fromValues.AsKeyValues()) SetRowID(key->GetRowID());
}

int32_t TNOXKeyValues::Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const {
  const int32_t n = std::min(Count(), valuesToCompare.Count());
  // With no common position, even if just one key is empty, the result is -1.
  if (n == 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = CompareAt(valuesToCompare, i, partialLength, caseInsensitive, GetColumnCollation(i));
    // The first differing column decides: 3 against 5 gives -1, or 1 in a descending column.
    if (r != 0) return GetColumnDescending(i) ? -r : r;
  }
  return 0;
}

void TNOXKeyValues::Save(TNOXMemoryStream& stream) const {
  TNOXValues::Save(stream);
  stream.WriteInteger(GetRowID());
}

void TNOXKeyValues::Load(TNOXMemoryStream& stream) {
  TNOXValues::Load(stream);
  // The RowID follows the values, in the order Save wrote them.
  SetRowID(stream.ReadInteger());
}

}  // namespace nox
