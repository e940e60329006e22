// Index keys read and written in place, the key cursor and the key-value lists of an index.
#include "noxindexkey.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "noxbitmap.h"
#include "noxcollation.h"
#include "noxcolumns.h"
#include "noxenv.h"
#include "noxindexes.h"
#include "noxindexpage.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue_internal.h"

namespace nox {

namespace {


int32_t LoadInt32(const uint8_t* p) { return int32_t(uint32_t(LoadLE(p, 4))); }
void StoreInt32(uint8_t* p, int32_t Value) { StoreLE(p, uint32_t(Value), 4); }
// Only the low 16 bits are kept, so a length or row count has to stay at or below 65535; 65536
// would be stored as 0.
void StoreWord(uint8_t* p, int32_t Value) { StoreLE(p, uint16_t(Value), 2); }

bool IsTextIndex(const TNOXIndex& Index) { return Index.IndexType() == itText; }

}  // namespace

// ---- key value ------------------------------------------------------------------------------------

TNOXIndexKeyValue::TNOXIndexKeyValue(TNOXIndexKey* Owner, int32_t BindPosition, int32_t BindOffset)
    : TNOXValue(Owner->CharacterSet()), FIndexKey(Owner), FKeyPosition(BindPosition), FKeyOffset(BindOffset) {
  TNOXIndex& Index = *Owner->OwnerIndex();
  TNOXIndexColumn* IndexColumn = Index.IndexColumns().GetIndexColumn(BindPosition);
  // A text index takes its key type and length from the index itself, because its keys are words
  // and not the values of the source column.
  if (IsTextIndex(Index)) {
    SetDataType(dtChar);
    FColumnLength = Index.TextWordLength();
    FColumnSize = Index.TextWordLength() + 2;
  } else {
    TNOXColumn* Column = IndexColumn->GetSourceColumn();
    SetDataType(Column->DataType());
    SetSubType(Column->SubType());
    SetScale(Column->Scale());
    FColumnLength = Column->Length();
    FColumnSize = Column->Size();
  }
  SetCollation(IndexColumn->Collation());
  FDescending = IndexColumn->Descending();
  // The width counts the value bytes alone. The present byte in front is added where a slot is
  // measured, so a four-byte scalar takes five bytes.
  if (IsScalarType(FDataType)) FScalarWidth = ScalarWidth();
  FCharsInPlace = FDataType == dtChar && FCharacterSet == csUnicode;
  // The generic compare's choice for text of one type: code order when the collation names no
  // other order than the engine's.
  const uint32_t CollationID = static_cast<uint32_t>(Collation());
  FCodeOrderChars = FCharsInPlace && (CollationID & ~CollationFlagsMask) == 0;
  // This is set for non-text types and for collations with an order of their own too, so it has a
  // meaning only together with FCodeOrderChars.
  FCodeOrderIgnoreCase = CollationHasFlag(CollationID, CollationCaseInsensitiveBit);
}

// The address is worked out anew on each call from the cursor's page and offset, so moving the
// cursor points the value at another key without touching the value. A pointer or span taken
// earlier still refers to the former place.
uint8_t* TNOXIndexKeyValue::Slot() const { return FIndexKey->KeyMemory() + FKeyOffset; }

// Bytes in use at Image, present byte included: NULL takes 1, a fixed Unicode text of 10
// characters 21, a varying one holding 3 characters 3 + 6 = 9. The count of a varying text is
// capped at the column length, and characters are taken as two bytes wide.
int32_t TNOXIndexKeyValue::SlotBytes(const uint8_t* Image) const {
  if (*Image == 0) return 1;
  if (Scalar()) return 1 + FScalarWidth;
  return Fixed() ? 1 + 2 * FColumnLength : 3 + 2 * std::min(LoadWord(Image + 1), FColumnLength);
}

// SlotBytes silently caps an oversized length word; this tells whether such a cap would be needed.
bool TNOXIndexKeyValue::SlotFits(const uint8_t* Image) const {
  return *Image == 0 || Scalar() || Fixed() || LoadWord(Image + 1) <= FColumnLength;
}

namespace {

// Value (of Width bytes) big-endian with its sign bit flipped: signed order as byte order.
uint8_t* StoreOrdered(uint8_t* To, uint64_t Value, int32_t Width) {
  Value ^= uint64_t{1} << (8 * Width - 1);
  for (int32_t i = Width - 1; i >= 0; --i) *To++ = uint8_t(Value >> (8 * i));
  return To;
}

}  // namespace

// Writes a form whose plain byte order is the key order and returns its size; To must have room
// for it. Text takes at most 3 bytes per character plus 4. Ascending, "A" becomes 01 00 41 00 00
// 00 and "AB" becomes 01 00 41 00 42 00 00 00, which sorts after it at the fourth byte.
int32_t TNOXIndexKeyValue::EncodeSlot(const uint8_t* Image, uint8_t* To) const {
  uint8_t* p = To;
  *p++ = *Image == 0 ? 0 : 1;
  if (*Image != 0 && Scalar()) {
    // The widths and signs CompareStoredScalars compares each type in.
    const uint64_t Bits = LoadLE(Image + 1, FScalarWidth);
    switch (FDataType) {
      // Two true values may be stored with different non-zero bytes, so both are brought to 1 to
      // encode alike.
      case dtBoolean: *p++ = uint8_t(Bits) != 0 ? 1 : 0; break;
      // Flipping the sign bit puts negatives first: -1 is FFFF and becomes 7FFF, while 1 becomes
      // 8001.
      case dtSmallInt: p = StoreOrdered(p, uint16_t(Bits), 2); break;
      case dtInteger:
      case dtDate:
      case dtTime:
      case dtYearMonthInterval: p = StoreOrdered(p, uint32_t(Bits), 4); break;
      default: p = StoreOrdered(p, Bits, 8); break;
    }
  } else if (*Image != 0) {
    // The code order: trailing blanks dropped, characters one by one (upper-cased without case),
    // a shorter text first. A character is two bytes big-endian, U+0000 is 00 00 01 and the end
    // 00 00 00, so the end sorts before every character and no text's form starts another's.
    const bool Var = !Fixed();
    size_t Count = Var ? size_t(std::min(LoadWord(Image + 1), FColumnLength)) : size_t(FColumnLength);
    // The characters of a varying text start behind the present byte and the two-byte length,
    // those of a fixed text right behind the present byte.
    const TUTF16LEView Chars{Image + (Var ? 3 : 1), Count};
    while (Count > 0 && Chars[Count - 1] == u' ') --Count;
    for (size_t i = 0; i < Count; ++i) {
      const Char c = FCodeOrderIgnoreCase ? UpperCaseTable[Chars[i]] : Chars[i];
      *p++ = uint8_t(c >> 8);
      *p++ = uint8_t(c);
      if (c == 0) *p++ = 1;
    }
    *p++ = 0;
    *p++ = 0;
    *p++ = 0;
  }
  // Inverting the whole form, present byte and end mark included, reverses the order. NULL goes
  // from 00 to FF and a present value's first byte from 01 to FE, so NULLs come last in a
  // descending column.
  if (FDescending)
    for (uint8_t* b = To; b < p; ++b) *b = uint8_t(~*b);
  return int32_t(p - To);
}

bool TNOXIndexKeyValue::GetNull() const { return *Slot() == 0; }

// Only the present byte changes. Clearing NULL therefore exposes whatever value bytes the slot
// already holds until a setter overwrites them.
void TNOXIndexKeyValue::SetRawNull(bool value) { *Slot() = value ? 0 : 1; }

// The stored length is capped at the column length so that readers of the value area stay within
// the column. Types other than text and bytes report 0.
int32_t TNOXIndexKeyValue::GetLength() const {
  if (FDataType != dtChar && FDataType != dtByte) return 0;
  return Fixed() ? FColumnLength : std::min(LoadWord(Area()), FColumnLength);
}

// The text is decoded into FScratch, so the result lasts until the next call on this value. NULL
// is not looked at here; the caller has to test it first.
StringView TNOXIndexKeyValue::GetRawCharBuffer() const {
  if (FDataType != dtChar) return StringView();
  const int32_t Count = GetLength();
  const uint8_t* Chars = Fixed() ? Area() : Area() + 2;
  DecodeCharBytes(FCharacterSet, FCodePage, {Chars, size_t(Count) * size_t(CharSize())}, FScratch);
  return FScratch;
}

// False means the text can't be read without decoding. On true, bytes is set only for a value that
// is not NULL and points into the page, two bytes per character, so it must be used before the
// cursor moves or the page changes.
bool TNOXIndexKeyValue::GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const {
  if (FDataType != dtChar || FCharacterSet != csUnicode) return false;
  isNull = GetNull();
  if (!isNull) bytes = {Fixed() ? Area() : Area() + 2, size_t(GetLength()) * 2};
  return true;
}

String TNOXIndexKeyValue::GetRawString() const { return String(GetRawCharBuffer()); }

// For text these are the stored bytes in the key's own character set, with the character count
// multiplied by the character size. The span points into the page.
std::span<const uint8_t> TNOXIndexKeyValue::GetRawByteBuffer() const {
  if (FDataType == dtByte) return {Fixed() ? Area() : Area() + 2, size_t(GetLength())};
  if (FDataType == dtChar) {
    const int32_t Count = GetLength() * CharSize();
    return {Fixed() ? Area() : Area() + 2, size_t(Count)};
  }
  return {};
}

// The copy stays valid after the cursor moves, unlike the span it is made from.
TBytes TNOXIndexKeyValue::GetRawBytes() const {
  const std::span<const uint8_t> Bytes = GetRawByteBuffer();
  return TBytes(Bytes.begin(), Bytes.end());
}

uint64_t TNOXIndexKeyValue::ReadBits(int32_t Width) const { return LoadLE(Area(), Width); }

void TNOXIndexKeyValue::WriteBits(uint64_t Bits, int32_t Width) { StoreLE(Area(), Bits, Width); }

// Flag and bits are read from one slot address, so the address is computed once per value. NULL
// yields 0 bits, which means the caller must look at isNull to tell it from a stored zero.
uint64_t TNOXIndexKeyValue::GetNullAndScalarBits(bool& isNull) const {
  const uint8_t* Present = Slot();
  isNull = *Present == 0;
  return isNull ? 0 : LoadLE(Present + 1, FScalarWidth);
}

// For NULL the caller's bits are ignored and zero is passed on in their place.
void TNOXIndexKeyValue::SetNullAndScalarBits(bool isNull, uint64_t bits) {
  StoreFlaggedScalar(Slot(), isNull, isNull ? 0 : StoredScalarBits(bits), FScalarWidth);
}

bool TNOXIndexKeyValue::GetRawBoolean() const { return ReadBits(1) != 0; }
int16_t TNOXIndexKeyValue::GetRawSmallInt() const { return int16_t(ReadBits(2)); }
int32_t TNOXIndexKeyValue::GetRawInteger() const { return int32_t(ReadBits(4)); }
int64_t TNOXIndexKeyValue::GetRawLargeInt() const { return int64_t(ReadBits(8)); }
int64_t TNOXIndexKeyValue::GetRawCurrency() const { return int64_t(ReadBits(8)); }

double TNOXIndexKeyValue::GetRawDouble() const {
  const uint64_t Bits = ReadBits(8);
  double d;
  // Copying the bytes reinterprets the stored bit pattern without breaking the aliasing rules a
  // pointer cast would break.
  std::memcpy(&d, &Bits, 8);
  return d;
}

void TNOXIndexKeyValue::SetRawBoolean(bool value) { WriteBits(value ? 1 : 0, 1); }
void TNOXIndexKeyValue::SetRawSmallInt(int16_t value) { WriteBits(uint16_t(value), 2); }
void TNOXIndexKeyValue::SetRawInteger(int32_t value) { WriteBits(uint32_t(value), 4); }
void TNOXIndexKeyValue::SetRawLargeInt(int64_t value) { WriteBits(uint64_t(value), 8); }
void TNOXIndexKeyValue::SetRawCurrency(int64_t value) { WriteBits(uint64_t(value), 8); }

void TNOXIndexKeyValue::SetRawDouble(double value) {
  uint64_t Bits;
  std::memcpy(&Bits, &value, 8);
  WriteBits(Bits, 8);
}

// Longer text is cut to the column length without an error. The present byte is left alone, so the
// NULL state has to be set separately.
void TNOXIndexKeyValue::SetRawString(StringView value) {
  if (FDataType != dtChar) return;
  const int32_t Count = std::min(int32_t(value.size()), FColumnLength);
  uint8_t* Chars = Area();
  if (!Fixed()) {
    StoreWord(Chars, Count);
    Chars += 2;
  }
  if (FCharacterSet == csUnicode) {
    for (int32_t i = 0; i < Count; ++i) StoreLE(Chars + 2 * i, value[size_t(i)], 2);
    // Fixed columns have no length word, so the rest is filled with blanks: "ab" in a column of 5
    // is stored with three of them. Without the fill, characters of the former key would remain.
    if (Fixed())
      for (int32_t i = Count; i < FColumnLength; ++i) StoreLE(Chars + 2 * i, u' ', 2);
  } else {
    const std::string Ansi = UnicodeToAnsiText(value.substr(0, size_t(Count)), FCodePage);
    // A code page may need more than one byte for a character, so the converted text is measured
    // and cut again in bytes.
    const int32_t Bytes = std::min(int32_t(Ansi.size()), FColumnLength);
    std::memcpy(Chars, Ansi.data(), size_t(Bytes));
    // The length word written above counted characters; here it is replaced by the number of bytes
    // really stored.
    if (!Fixed()) StoreWord(Chars - 2, Bytes);
    else std::memset(Chars + Bytes, ' ', size_t(FColumnLength - Bytes));
  }
}

void TNOXIndexKeyValue::SetRawBytes(std::span<const uint8_t> value) {
  if (FDataType != dtByte) return;
  const int32_t Count = std::min(int32_t(value.size()), FColumnLength);
  uint8_t* Bytes = Area();
  if (!Fixed()) {
    StoreWord(Bytes, Count);
    Bytes += 2;
  }
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (Count > 0) std::memcpy(Bytes, value.data(), size_t(Count));
  if (Fixed()) std::memset(Bytes + Count, 0, size_t(FColumnLength - Count));
}

// ---- key values -----------------------------------------------------------------------------------

TNOXIndexKeyValues::TNOXIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner)
    : TNOXIndexKeyValues(CharacterSetToUse, Owner, false) {}

TNOXIndexKeyValues::TNOXIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner, bool OwnsValues)
    : TNOXKeyValues(CharacterSetToUse, OwnsValues), FOwnerIndex(Owner) {}

int32_t TNOXIndexKeyValues::GetColumnCollation(int32_t Index) const {
  return FOwnerIndex->IndexColumns().GetIndexColumn(Index)->Collation();
}

bool TNOXIndexKeyValues::GetColumnDescending(int32_t Index) const {
  return FOwnerIndex->IndexColumns().GetIndexColumn(Index)->Descending();
}

// The row ID belongs to the key, so it is reset along with the values; otherwise a reused list
// would keep the row of its former key.
void TNOXIndexKeyValues::Clear() {
  TNOXKeyValues::Clear();
  FRowID = 0;
}

TNOXContainedIndexKeyValues::TNOXContainedIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner)
    : TNOXIndexKeyValues(CharacterSetToUse, Owner, true), FColumnCount(Owner->IndexColumns().Count()) {
  const bool Text = IsTextIndex(*Owner);
  for (int32_t i = 0; i < FColumnCount; ++i) {
    TNOXIndexColumn* IndexColumn = Owner->IndexColumns().GetIndexColumn(i);
    auto Value = std::make_unique<TNOXContainedIndexKeyValue>(CharacterSetToUse);
    if (Text) {
      Value->SetDataType(dtChar);
      Value->SetLength(Owner->TextWordLength());
    } else {
      TNOXColumn* Column = IndexColumn->GetSourceColumn();
      Value->SetDataType(Column->DataType());
      Value->SetSubType(Column->SubType());
      Value->SetLength(Column->Length());
      Value->SetScale(Column->Scale());
    }
    Value->SetCollation(IndexColumn->Collation());
    // A search value may be longer than the column, and assigning it to the key is not meant to
    // raise an error.
    Value->SetRaiseTruncationErrors(false);
    // The list was created as the owner of its values, so the pointer is handed over to it.
    Add(Value.release());
  }
}

// Assign and AssignFirst can leave the count below the number of values created. The full count is
// restored before the base class is destroyed, so that the hidden values are in the list again.
TNOXContainedIndexKeyValues::~TNOXContainedIndexKeyValues() { SetCount(FColumnCount); }

// The count follows the source but not past the index columns: two values given to a three-column
// index leave a count of 2, so that later compares look at two columns. The limit is FColumnCount,
// not the present count, so a longer key can follow a shorter one.
void TNOXContainedIndexKeyValues::Assign(const TNOXValues& FromValues) {
  SetCount(std::min(FromValues.Count(), FColumnCount));
  TNOXIndexKeyValues::Assign(FromValues);
}

void TNOXContainedIndexKeyValues::AssignFirst(const TNOXValue& Value) {
  SetCount(1);
  Item(0)->Assign(Value);
  SetRowID(0);
}

// ---- key cursor -----------------------------------------------------------------------------------

TNOXIndexKey::TNOXIndexKey(int32_t CharacterSetToUse, TNOXIndex* Owner)
    : TNOXKeyValues(CharacterSetToUse, true),
      FOwnerIndex(Owner),
      FUnique(Owner->UniqueKeys()),
      FKeySize(Owner->IndexColumns().KeySize()) {
  const int32_t Count = Owner->IndexColumns().Count();
  SetCapacity(Count);
  // The values must be created in column order, because CreateValue uses FKeyOffset as a running
  // offset. One column that is not scalar clears FFixedWidth, and one that is neither scalar nor
  // code order text clears FDirectCompare.
  for (int32_t i = 0; i < Count; ++i) {
    Add(CreateValue(i).release());
    FFixedWidth = FFixedWidth && KeyValue(i).Scalar();
    FDirectCompare = FDirectCompare && (KeyValue(i).Scalar() || KeyValue(i).CodeOrderChars());
  }
  // The running offset has done its work and each value holds its own copy by now.
  FKeyOffset = 0;
}

// One byte is added to each size for the present byte, so values of sizes 4 and 8 lie at offsets 0
// and 5, and the next at 14.
std::unique_ptr<TNOXValue> TNOXIndexKey::CreateValue(int32_t Index) {
  auto Value = std::make_unique<TNOXIndexKeyValue>(this, Index, FKeyOffset);
  FKeyOffset += Value->GetSize() + 1;
  return Value;
}

int32_t TNOXIndexKey::GetColumnCollation(int32_t Index) const {
  return FOwnerIndex->IndexColumns().GetIndexColumn(Index)->Collation();
}

bool TNOXIndexKey::GetColumnDescending(int32_t Index) const {
  return FOwnerIndex->IndexColumns().GetIndexColumn(Index)->Descending();
}

uint8_t* TNOXIndexKey::KeyMemory() const { return FIndexPage->Memory() + FPageOffset; }

// Unique keys have no row entries in the page, so they report row 0.
int32_t TNOXIndexKey::GetRowID() const {
  return FUnique ? 0 : LoadInt32(FIndexPage->Memory() + FRowIDPageOffset);
}

void TNOXIndexKey::SetRowID(int32_t Value) {
  if (FUnique) return;
  StoreInt32(FIndexPage->Memory() + FRowIDPageOffset, Value);
  FIndexPage->SetModified(true);
}

// Zero present bytes make the values NULL. The number and the row count, which lie outside the
// cleared bytes, keep their values.
void TNOXIndexKey::Clear() {
  std::memset(KeyMemory(), 0, size_t(FKeySize));
  if (!FUnique) std::memset(FIndexPage->Memory() + FRowIDPageOffset, 0, 4);
}

// The sign is turned for a descending column after NULLs have been dealt with, so the place of
// NULL is reversed as well.
int32_t TNOXIndexKey::CompareColumnStored(int32_t Index, bool OtherNull, uint64_t Other) const {
  const TNOXIndexKeyValue& Own = KeyValue(Index);
  bool OwnNull = false;
  const uint64_t Bits = Own.GetNullAndScalarBits(OwnNull);
  const int32_t r = TNOXValue::CompareStoredScalars(Own.DataType(), OwnNull, Bits, OtherNull, Other);
  return Own.Descending() ? -r : r;
}

int32_t TNOXIndexKey::CompareColumn(int32_t Index, const TNOXValues& ValuesToCompare, int32_t PartialLength,
                                    bool CaseInsensitive) const {
  const TNOXIndexKeyValue& Own = KeyValue(Index);
  const TNOXValue& Other = ValuesToCompare[Index];
  int32_t r = 0;
  bool OtherNull = false;
  std::span<const uint8_t> OtherBytes;
  // Scalars of one type are compared by their stored bits; partial length and case have no bearing
  // on them.
  if (Other.DataType() == Own.DataType() && Own.Scalar()) {
    const uint64_t b = Other.StoredScalar(OtherNull);
    return CompareColumnStored(Index, OtherNull, b);
  }
  if (Other.DataType() == Own.DataType() && Own.CodeOrderChars() && Other.ReadCharsInPlace(OtherNull, OtherBytes)) {
    // What the generic compare does for two Unicode texts read in place under code order.
    bool OwnNull = false;
    std::span<const uint8_t> OwnBytes;
    Own.ReadCharsInPlace(OwnNull, OwnBytes);
    // The byte spans are not filled for NULL, so this test has to come before the text compare.
    // Two NULLs are equal, and NULL sorts before a value.
    if (OwnNull || OtherNull) {
      r = OwnNull == OtherNull ? 0 : (OwnNull ? -1 : 1);
    } else {
      // A partial compare applies to the last given value alone: with three values, the first two
      // must match in full.
      const int32_t Partial = ValuesToCompare.Count() == Index + 1 ? PartialLength : 0;
      r = CompareTextCodeOrder(TUTF16LEView{OwnBytes.data(), OwnBytes.size() / 2},
                               TUTF16LEView{OtherBytes.data(), OtherBytes.size() / 2},
                               CaseInsensitive || Own.CodeOrderIgnoreCase(), Partial);
    }
  } else {
    r = CompareAt(ValuesToCompare, Index, PartialLength, CaseInsensitive, GetColumnCollation(Index));
  }
  return Own.Descending() ? -r : r;
}

// Compares as many leading columns as both sides have, so a key matches a shorter list when its
// leading columns do. The first column that differs decides.
int32_t TNOXIndexKey::Compare(const TNOXValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const {
  if (!FDirectCompare) return TNOXKeyValues::Compare(ValuesToCompare, PartialLength, CaseInsensitive);
  const int32_t n = std::min(Count(), ValuesToCompare.Count());
  if (n == 0) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (const int32_t r = CompareColumn(i, ValuesToCompare, PartialLength, CaseInsensitive)) return r;
  return 0;
}

// Reads the search values once so that a walk over many keys can use CompareStored without
// fetching them again. On false, Stored may be partly filled and must not be used; the caller has
// to use Compare.
bool TNOXIndexKey::PrepareStored(const TNOXValues& Values, TStoredValues& Stored) const {
  if (!FFixedWidth) return false;
  const int32_t n = std::min(Count(), Values.Count());
  if (n > TStoredValues::MaxCount) return false;
  for (int32_t i = 0; i < n; ++i) {
    const TNOXValue& Other = Values[i];
    if (Other.DataType() != KeyValue(i).DataType()) return false;
    bool OtherNull = false;
    Stored.Bits[size_t(i)] = Other.StoredScalar(OtherNull);
    Stored.Null[size_t(i)] = OtherNull;
  }
  Stored.Count = n;
  // The width is derived from the count, bits and NULL flags, so it has to be worked out after
  // they are filled.
  Stored.PlainWidth = PlainIntegerWidth(Stored);
  return true;
}

namespace {
// What CompareColumnStored answers for a first column whose stored forms order as plain integers of
// type T against a value that is not NULL: a NULL key (present byte 0) sorts before every value.
template <typename T>
int32_t ComparePlainInteger(const uint8_t* Slot, uint64_t Bits) {
  if (Slot[0] == 0) return -1;
  // Narrowing to the signed type restores the sign: four bytes of FF read as -1 and sort before 0,
  // whereas as unsigned bits they would sort after it.
  const auto Own = static_cast<T>(LoadLE(Slot + 1, int(sizeof(T))));
  const auto Other = static_cast<T>(Bits);
  return Own < Other ? -1 : (Own > Other ? 1 : 0);
}
}  // namespace

// Stored must come from a successful PrepareStored for this key's columns. The result is then the
// one Compare gives for the same values, including -1 when there are none.
int32_t TNOXIndexKey::CompareStored(const TStoredValues& Stored) const {
  // A lone integer value (the walks over an integer key's range) is compared where the key lies.
  switch (Stored.PlainWidth) {
    case 2: return ComparePlainInteger<int16_t>(KeyValue(0).SlotMemory(), Stored.Bits[0]);
    case 4: return ComparePlainInteger<int32_t>(KeyValue(0).SlotMemory(), Stored.Bits[0]);
    case 8: return ComparePlainInteger<int64_t>(KeyValue(0).SlotMemory(), Stored.Bits[0]);
    default: break;
  }
  if (Stored.Count == 0) return -1;
  for (int32_t i = 0; i < Stored.Count; ++i)
    if (const int32_t r = CompareColumnStored(i, Stored.Null[size_t(i)], Stored.Bits[size_t(i)])) return r;
  return 0;
}

// Returns 0 unless one value that is not NULL is compared with an ascending first column.
// ComparePlainInteger neither turns the sign nor looks at a NULL on the other side, so those cases
// have to take the general way.
int32_t TNOXIndexKey::PlainIntegerWidth(const TStoredValues& Stored) const {
  if (Stored.Count != 1 || Stored.Null[0] || Count() < 1) return 0;
  const TNOXIndexKeyValue& Own = KeyValue(0);
  if (Own.Descending()) return 0;
  // The widths CompareStoredScalars compares each type in (Float and Boolean order otherwise).
  switch (Own.DataType()) {
    case dtBoolean:
    case dtFloat: return 0;
    case dtSmallInt: return Own.FScalarWidth == 2 ? 2 : 0;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return Own.FScalarWidth == 4 ? 4 : 0;
    default: return Own.FScalarWidth == 8 ? 8 : 0;
  }
}

// Equal layout means the bytes of one slot can stand in the other unchanged. Descending order is
// not compared, because it affects how slots are ordered and not how they are stored.
bool TNOXIndexKeyValue::SameSlots(const TNOXIndexKeyValue& Other) const {
  return SlotsEncode() && Other.SlotsEncode() && FDataType == Other.FDataType && FSubType == Other.FSubType &&
         FColumnLength == Other.FColumnLength && FScalarWidth == Other.FScalarWidth;
}

// False can come after some leading columns have been copied. The caller then assigns the whole
// key by value, which overwrites them.
bool TNOXIndexKey::AssignSlots(const TNOXValues& FromValues) {
  const int32_t n = std::min(Count(), FromValues.Count());
  for (int32_t i = 0; i < n; ++i) {
    const TNOXValue& From = FromValues[i];
    // The exact type is required because the cast below reads the source's slot directly.
    if (typeid(From) != typeid(TNOXIndexKeyValue)) return false;
    const auto& FromKey = static_cast<const TNOXIndexKeyValue&>(From);
    TNOXIndexKeyValue& Own = KeyValue(i);
    if (!Own.SameSlots(FromKey)) return false;
    const uint8_t* Image = FromKey.Slot();
    // Source and target may lie in the same page memory and overlap, which memcpy does not allow.
    std::memmove(Own.Slot(), Image, size_t(Own.SlotBytes(Image)));
  }
  if (const TNOXKeyValues* Key = FromValues.AsKeyValues()) SetRowID(Key->GetRowID());
  return true;
}

// Columns beyond the source's count keep their contents. The row ID is taken over only when the
// source is itself a key; a plain list of values leaves it as it was.
void TNOXIndexKey::Assign(const TNOXValues& FromValues) {
  if (!FFixedWidth) {
    // The values of another key's slots of the same layout (a key loaded from slot images) are
    // copied as they are stored: what assigning each value would write, without decoding it.
    if (!FDirectCompare || !AssignSlots(FromValues)) TNOXKeyValues::Assign(FromValues);
    return;
  }
  const int32_t n = std::min(Count(), FromValues.Count());
  for (int32_t i = 0; i < n; ++i) {
    TNOXIndexKeyValue& Own = KeyValue(i);
    const TNOXValue& From = FromValues[i];
    // Stored bits have the same meaning only within one type, so a value of another type goes
    // through the converting assignment.
    if (From.DataType() != Own.DataType()) {
      Own.Assign(From);
      continue;
    }
    bool FromNull = false;
    const uint64_t Bits = From.StoredScalar(FromNull);
    Own.SetNullAndScalarBits(FromNull, Bits);
  }
  if (const TNOXKeyValues* Key = FromValues.AsKeyValues()) SetRowID(Key->GetRowID());
}

// A unique key has its number right behind the key bytes. Otherwise there is one number per row,
// four bytes into the row entry, behind the row ID, so the result depends on the current row.
int32_t TNOXIndexKey::Number() const {
  const uint8_t* Memory = FIndexPage->Memory();
  return LoadInt32(FUnique ? Memory + FPageOffset + FKeySize : Memory + FRowIDPageOffset + 4);
}

void TNOXIndexKey::SetNumber(int32_t Value) {
  uint8_t* Memory = FIndexPage->Memory();
  StoreInt32(FUnique ? Memory + FPageOffset + FKeySize : Memory + FRowIDPageOffset + 4, Value);
  FIndexPage->SetModified(true);
}

// In a key that is not unique, the place behind the key bytes holds the row count, where a unique
// key has its number.
int32_t TNOXIndexKey::RowCount() const {
  return FUnique ? 1 : LoadWord(FIndexPage->Memory() + FPageOffset + FKeySize);
}

void TNOXIndexKey::SetRowCount(int32_t Value) {
  if (FUnique) return;
  StoreWord(FIndexPage->Memory() + FPageOffset + FKeySize, Value);
  FIndexPage->SetModified(true);
}

void TNOXIndexKey::UpdateOffsets() {
  const TNOXIndexPage& Page = *FIndexPage;
  // Keys lie one after another behind the header: with a header of 32 bytes and a stream size of
  // 20, key 3 starts at 92.
  FPageOffset = Page.HeaderSize() + FKeyIndex * Page.KeyStreamSize();
  // KeyRowCount serves as the number of row entries before a key. If the first two keys have 2 and
  // 3 rows, row 1 of the second key is entry 3. The key index may stand one past the last key,
  // hence the limit to the key count.
  if (FUnique || Page.KeyCount() == 0) FRowIDPageOffset = 0;
  else
    FRowIDPageOffset =
        Page.RowAreaOffset() + (Page.KeyRowCount(std::min(FKeyIndex, Page.KeyCount())) + FRowIndex) * IndexRowEntrySize;
}

void TNOXIndexKey::First() {
  FKeyIndex = 0;
  FRowIndex = 0;
  UpdateOffsets();
}

void TNOXIndexKey::Last() {
  const int32_t Count = FIndexPage->KeyCount();
  FKeyIndex = Count > 0 ? Count - 1 : 0;
  FRowIndex = 0;
  // The offsets are first set for row 0 of the key, the starting point from which LastRow moves
  // on.
  UpdateOffsets();
  if (Count > 0) LastRow();
}

// Walks the rows of a key before going to the next key. At the end it returns false and leaves the
// cursor where it was.
bool TNOXIndexKey::Next() {
  if (!FUnique && FRowIndex + 1 < RowCount()) {
    ++FRowIndex;
    FRowIDPageOffset += IndexRowEntrySize;
    return true;
  }
  if (FKeyIndex + 1 >= FIndexPage->KeyCount()) return false;
  ++FKeyIndex;
  FRowIndex = 0;
  FPageOffset += FIndexPage->KeyStreamSize();
  // Row entries of neighbouring keys adjoin, so one step from the last row of a key reaches the
  // first row of the next.
  if (!FUnique) FRowIDPageOffset += IndexRowEntrySize;
  return true;
}

bool TNOXIndexKey::Prior() {
  if (FRowIndex > 0) {
    --FRowIndex;
    FRowIDPageOffset -= IndexRowEntrySize;
    return true;
  }
  if (FKeyIndex == 0) return false;
  --FKeyIndex;
  FPageOffset -= FIndexPage->KeyStreamSize();
  if (!FUnique) {
    // The row count has to be read after FPageOffset has moved back, because it must be that of
    // the previous key.
    FRowIndex = RowCount() - 1;
    FRowIDPageOffset -= IndexRowEntrySize;
  }
  return true;
}

void TNOXIndexKey::MoveTo(int32_t NewKeyIndex) {
  FKeyIndex = NewKeyIndex;
  FRowIndex = 0;
  UpdateOffsets();
}

// The move is relative, so FRowIndex and FRowIDPageOffset must agree beforehand: going from row 4
// to row 1 steps back three entries. The range is not checked.
void TNOXIndexKey::MoveToRow(int32_t NewRowIndex) {
  if (FUnique) return;
  FRowIDPageOffset += (NewRowIndex - FRowIndex) * IndexRowEntrySize;
  FRowIndex = NewRowIndex;
}

// Offsets are copied as they are and the page is not, so both cursors must stand on the same page
// or on ones laid out alike.
void TNOXIndexKey::MoveToKey(const TNOXIndexKey& KeyToUse) {
  FKeyIndex = KeyToUse.FKeyIndex;
  FRowIndex = KeyToUse.FRowIndex;
  FPageOffset = KeyToUse.FPageOffset;
  FKeyOffset = KeyToUse.FKeyOffset;
  FRowIDPageOffset = KeyToUse.FRowIDPageOffset;
}

// Binary search over row IDs, which must ascend within the key. It returns 0 on a match, otherwise
// -1 or 1 as the row the cursor ends on is below or above the ID. With rows 10, 20, 30 and a
// search for 25, it probes 20, then 30, and returns 1 on the third row.
int32_t TNOXIndexKey::SearchRow(int32_t SearchRowID) {
  if (FUnique) return 0;
  const int32_t Count = RowCount();
  FirstRow();
  // With no rows, 1 makes SearchRowForInsert stay at row 0, the place for the first one.
  if (Count == 0) return 1;
  int32_t Low = 0, High = Count - 1, Result = 1;
  while (Low <= High) {
    const int32_t Middle = (Low + High) / 2;
    MoveToRow(Middle);
    const int32_t RowID = GetRowID();
    if (RowID < SearchRowID) {
      Result = -1;
      Low = Middle + 1;
    } else if (RowID > SearchRowID) {
      Result = 1;
      High = Middle - 1;
    } else {
      return 0;
    }
  }
  return Result;
}

int32_t TNOXIndexKey::SearchRowForInsert(int32_t SearchRowID) {
  const int32_t Result = SearchRow(SearchRowID);
  // The cursor stands on a smaller row, so the new one belongs behind it. Searching 35 in 10, 20,
  // 30 ends on index 2 and moves to 3, one past the last row.
  if (Result < 0) MoveToRow(FRowIndex + 1);
  return Result;
}

// Sets the bits from the current row to the key's last and leaves the cursor there. Numbers above
// the bitmap's bit count are skipped.
void TNOXIndexKey::SetNextBitmapValue(TNOXSparseBitmap& Bitmap) {
  const int32_t Last = RowCount() - 1;
  for (;;) {
    const int32_t Value = Number();
    if (Value <= Bitmap.BitCount()) Bitmap.SetBit(Value);
    if (FRowIndex >= Last) break;
    MoveToRow(FRowIndex + 1);
  }
}

// Goes from the current row back to the key's first, so the caller has to place the cursor on the
// last row to cover the whole key.
void TNOXIndexKey::SetPriorBitmapValue(TNOXSparseBitmap& Bitmap) {
  for (;;) {
    const int32_t Value = Number();
    if (Value <= Bitmap.BitCount()) Bitmap.SetBit(Value);
    if (FRowIndex <= 0) break;
    MoveToRow(FRowIndex - 1);
  }
}

// Looks at no more values than the key has; for zero values the answer is false.
bool TNOXIndexKey::AnyNull(int32_t NumKeyValues) const {
  for (int32_t i = 0; i < NumKeyValues && i < Count(); ++i)
    if (KeyValue(i).GetNull()) return true;
  return false;
}

// For zero values the answer is true, the opposite of what AnyNull gives.
bool TNOXIndexKey::AllNull(int32_t NumKeyValues) const {
  for (int32_t i = 0; i < NumKeyValues && i < Count(); ++i)
    if (!KeyValue(i).GetNull()) return false;
  return true;
}

}  // namespace nox
