// Index keys: the values of one key read and written in place in an index page, the key cursor
// that walks the key and row entries of a page, and the two key-value lists handed to an index.
//
// Key slot (KeySize bytes): the index columns one after the other, each a present byte (1 not
// NULL, 0 NULL) and a value area of the column's Size bytes:
//   VarChar   uint16 character count, then the characters (UTF-16LE, or code-page bytes in an
//             ANSI engine), cut to Length
//   fixed Char exactly Length characters, blank-padded
//   VarByte   uint16 byte count, then the bytes, cut to Length; fixed Byte: Length bytes, zero-padded
//   scalars   their stored width, little-endian; BLOB and CLOB are never stored
// Entries: a unique key is followed by Number (int32, row or child page); a non-unique key by its
// RowCount (uint16), and its row entries (RowID int32, Number int32) follow all keys of the page.
#pragma once

#include <memory>

#include "noxstream.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

class TNOXIndex;
class TNOXIndexColumn;
class TNOXIndexKey;
class TNOXIndexPage;
class TNOXSparseBitmap;

// One column of a key, read and written in the page bytes under its key cursor.
class TNOXIndexKeyValue final : public TNOXValue {
public:
  // Binds the value to Owner's column BindPosition whose slot starts BindOffset bytes into the key.
  TNOXIndexKeyValue(TNOXIndexKey* Owner, int32_t BindPosition, int32_t BindOffset);

  int32_t KeyOffset() const { return FKeyOffset; }
  // Whether the column is of a fixed-width scalar type (Boolean to day-time interval).
  bool Scalar() const { return FScalarWidth != 0; }
  // Whether the column sorts descending.
  bool Descending() const { return FDescending; }
  // Whether the column holds Unicode text compared in the engine's code order (its characters
  // read in place); CodeOrderIgnoreCase: without case.
  bool CodeOrderChars() const { return FCodeOrderChars; }
  bool CodeOrderIgnoreCase() const { return FCodeOrderIgnoreCase; }
  // Whether the column's slot images have a sort form (EncodeSlot): a scalar other than Float or
  // code-order Unicode text (columns a key's direct compare reads in place).
  bool SlotsEncode() const { return (Scalar() && FDataType != dtFloat) || FCodeOrderChars; }
  // The column's slot in the current key's bytes (its present byte first).
  uint8_t* SlotMemory() const { return Slot(); }
  // The bytes of a slot image of a column that SlotsEncode that hold its value: the present byte,
  // then the stored form, the characters or the count and characters.
  int32_t SlotBytes(const uint8_t* Image) const;
  // Whether a slot image of a column that SlotsEncode holds no more characters than the column's
  // Length (a NULL, a scalar and fixed text always do): what a value assigned to the slot holds.
  bool SlotFits(const uint8_t* Image) const;
  // Writes the sort form of a slot image of a column that SlotsEncode to To and answers its size
  // (at most MaxEncodedBytes): byte strings that order as plain bytes as a key compares the column
  // with a value of its type (NULL first, descending reversed), and of which none starts another.
  int32_t EncodeSlot(const uint8_t* Image, uint8_t* To) const;
  int32_t MaxEncodedBytes() const { return Scalar() ? 1 + FScalarWidth : 4 + 3 * FColumnLength; }
  // Whether both columns SlotsEncode and their slots are laid out alike (type, width, length).
  bool SameSlots(const TNOXIndexKeyValue& Other) const;

  bool GetNull() const override;
  void SetRawNull(bool value) override;
  int32_t GetSize() const override { return FColumnSize; }
  void SetSize(int32_t) override {}
  // Fixed text and bytes: the column Length; VarChar and VarByte: the stored count; others 0.
  int32_t GetLength() const override;
  void SetLength(int32_t) override {}

  TNOXMemoryStream* GetRawBlob() const override { return nullptr; }
  String GetRawString() const override;
  StringView GetRawCharBuffer() const override;
  TBytes GetRawBytes() const override;
  // A view into the page.
  std::span<const uint8_t> GetRawByteBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  void SetRawString(StringView value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void SetRawBlob(TNOXMemoryStream*, int32_t) override {}
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;

protected:
  friend class TNOXIndexKey;  // compares and writes fixed-width keys through the two below
  // The present byte and the stored form read from the slot, found once (key compares).
  uint64_t GetNullAndScalarBits(bool& isNull) const override;
  // Both written into the slot, found once (a new key's values).
  void SetNullAndScalarBits(bool isNull, uint64_t bits) override;
  // A Unicode text column's UTF-16LE characters read in the page, as GetRawCharBuffer has them:
  // a key compare reads them in place instead of decoding a copy.
  bool GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const override;

private:
  // The present byte of the slot in the page.
  uint8_t* Slot() const;
  // The value area (after the present byte).
  uint8_t* Area() const { return Slot() + 1; }
  bool Fixed() const { return FSubType != 0; }
  int32_t CharSize() const { return FCharacterSet == csUnicode ? 2 : 1; }
  uint64_t ReadBits(int32_t Width) const;
  void WriteBits(uint64_t Bits, int32_t Width);

  TNOXIndexKey* FIndexKey;
  int32_t FKeyPosition;
  int32_t FKeyOffset;
  int32_t FColumnLength;
  int32_t FColumnSize;
  // The width of the stored form of a scalar type, 0 for the others.
  int32_t FScalarWidth = 0;
  bool FDescending = false;
  bool FCodeOrderChars = false;
  bool FCodeOrderIgnoreCase = false;
  mutable String FScratch;  // decoded characters: page bytes may not be aligned for char16_t
};

// The key values of one index that refer to values owned elsewhere (a row's values), with a RowID.
class TNOXIndexKeyValues : public TNOXKeyValues {
public:
  TNOXIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner);

  TNOXIndex* OwnerIndex() const { return FOwnerIndex; }
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;
  int32_t GetRowID() const override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }
  // Values NULL and RowID 0.
  void Clear() override;

protected:
  TNOXIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner, bool OwnsValues);

private:
  TNOXIndex* FOwnerIndex;
  int32_t FRowID = 0;
};

// A value of contained index key values: keeps its declared length.
class TNOXContainedIndexKeyValue : public TNOXContainedValue {
public:
  explicit TNOXContainedIndexKeyValue(int32_t CharacterSetToUse) : TNOXContainedValue(CharacterSetToUse) {
    TakeUseDefinedLength();
  }
  bool GetUseDefinedLength() const override { return true; }
};

// Key values that own one value per index column, typed like the columns; longer text is cut.
class TNOXContainedIndexKeyValues : public TNOXIndexKeyValues {
public:
  TNOXContainedIndexKeyValues(int32_t CharacterSetToUse, TNOXIndex* Owner);
  // Frees every owned value, also those beyond a shorter Count.
  ~TNOXContainedIndexKeyValues() override;
  // Count becomes FromValues' count (a partial key), then values and RowID are assigned.
  void Assign(const TNOXValues& FromValues) override;
  // Assign of one value and RowID 0 without a value list around it: the key of Value alone (a
  // partial key of an index of more columns), converted as Assign converts.
  void AssignFirst(const TNOXValue& Value);

private:
  int32_t FColumnCount;
};

// A cursor over the key and row entries of one page, and the values of the key under it.
class TNOXIndexKey : public TNOXKeyValues {
public:
  TNOXIndexKey(int32_t CharacterSetToUse, TNOXIndex* Owner);

  TNOXIndex* OwnerIndex() const { return FOwnerIndex; }
  TNOXIndexPage* IndexPage() const { return FIndexPage; }
  // Points the cursor at a page; First or MoveTo must follow before it is read.
  void SetIndexPage(TNOXIndexPage* Value) { FIndexPage = Value; }
  int32_t KeyIndex() const { return FKeyIndex; }
  int32_t RowIndex() const { return FRowIndex; }
  int32_t PageOffset() const { return FPageOffset; }
  int32_t RowIDPageOffset() const { return FRowIDPageOffset; }
  bool Unique() const { return FUnique; }
  int32_t KeySize() const { return FKeySize; }

  std::unique_ptr<TNOXValue> CreateValue(int32_t Index) override;
  int32_t GetColumnCollation(int32_t Index) const override;
  bool GetColumnDescending(int32_t Index) const override;
  // Unique: 0. Non-unique: the RowID of the current row entry.
  int32_t GetRowID() const override;
  // Unique: nothing. Non-unique: writes the RowID of the current row entry.
  void SetRowID(int32_t Value) override;
  // Zero-fills the key slot (and, non-unique, the current row's RowID).
  void Clear() override;
  // As the base compares; a column of a fixed-width type against a value of its own type compares
  // the stored forms read in place, with no call per side through the generic value compare.
  int32_t Compare(const TNOXValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) const override;
  // As the base assigns; a value of a fixed-width column's own type is written as its stored form.
  void Assign(const TNOXValues& FromValues) override;

  // Search values' null flags and stored forms, read once for the many keys a search compares.
  struct TStoredValues {
    static constexpr int32_t MaxCount = 4;
    int32_t Count = 0;
    bool Null[MaxCount] = {};
    uint64_t Bits[MaxCount] = {};
    int32_t PlainWidth = 0;  // PlainIntegerWidth of the values, which CompareStored then reads in place
  };
  // Fills Stored from Values when every column compared is a fixed-width column of the value's own
  // type (where Compare reads stored forms); False, Stored unused, otherwise.
  bool PrepareStored(const TNOXValues& Values, TStoredValues& Stored) const;
  // Compare with the values Stored was prepared from: the same result, their reads spared.
  int32_t CompareStored(const TStoredValues& Stored) const;
  // The width (2, 4 or 8 bytes) in which Stored's lone value and the first column's stored forms
  // order as plain signed integers (an ascending column of an integer-ordered type, the value not
  // NULL): a page search may then read the keys' slots in place; 0 otherwise.
  int32_t PlainIntegerWidth(const TStoredValues& Stored) const;

  // The row number (leaf) or child page number (internal page) of the current entry.
  int32_t Number() const;
  void SetNumber(int32_t Value);
  // Unique: 1 (writes nothing). Non-unique: the row entries of the key in this page.
  int32_t RowCount() const;
  void SetRowCount(int32_t Value);
  void IncRowCount(int32_t IncrementBy) { SetRowCount(RowCount() + IncrementBy); }
  void DecRowCount(int32_t DecrementBy) { SetRowCount(RowCount() - DecrementBy); }

  void First();
  void Last();
  // The next row, else the first row of the next key; False (unchanged) after the last entry.
  bool Next();
  // The previous row, else the last row of the previous key; False (unchanged) at the first entry.
  bool Prior();
  void MoveTo(int32_t NewKeyIndex);
  void MoveToRow(int32_t NewRowIndex);
  void FirstRow() { MoveToRow(0); }
  void LastRow() { MoveToRow(RowCount() - 1); }
  // Copies the position of another cursor on the same page.
  void MoveToKey(const TNOXIndexKey& KeyToUse);
  // Binary search of the current key's rows by RowID; stays on the last probed row. Unique: 0.
  int32_t SearchRow(int32_t SearchRowID);
  // SearchRow, and after -1 one row further: the insert position.
  int32_t SearchRowForInsert(int32_t SearchRowID);
  // Sets the bit of each row Number (<= BitCount) from here to the key's last / first row.
  void SetNextBitmapValue(TNOXSparseBitmap& Bitmap);
  void SetPriorBitmapValue(TNOXSparseBitmap& Bitmap);
  // Whether any / all of the first NumKeyValues values are NULL.
  bool AnyNull(int32_t NumKeyValues) const;
  bool AllNull(int32_t NumKeyValues) const;
  // The page bytes of the current key slot.
  uint8_t* KeyMemory() const;

private:
  friend class TNOXIndexPage;
  // Assign of values that are all slots of index keys laid out as this key's (SameSlots): their
  // slot bytes are copied. False where some value is not; values copied before it stay.
  bool AssignSlots(const TNOXValues& FromValues);
  // Compare of column Index with another value of its type given as its null flag and stored form.
  int32_t CompareColumnStored(int32_t Index, bool OtherNull, uint64_t Other) const;
  // Compare of column Index with Other, Other's position in ValuesToCompare (PartialLength and
  // CaseInsensitive as Compare takes them), descending columns reversed.
  int32_t CompareColumn(int32_t Index, const TNOXValues& ValuesToCompare, int32_t PartialLength,
                       bool CaseInsensitive) const;
  // Recomputes both offsets from KeyIndex and RowIndex.
  void UpdateOffsets();
  // The value of column Index (every value of a key cursor is one of its own).
  TNOXIndexKeyValue& KeyValue(int32_t Index) const { return static_cast<TNOXIndexKeyValue&>((*this)[Index]); }

  TNOXIndex* FOwnerIndex;
  TNOXIndexPage* FIndexPage = nullptr;
  bool FUnique;
  int32_t FKeySize;
  int32_t FKeyIndex = 0;
  int32_t FRowIndex = 0;
  int32_t FPageOffset = 0;
  int32_t FKeyOffset = 0;
  int32_t FRowIDPageOffset = 0;
  // Every column is of a fixed-width scalar type: Compare and Assign take their direct path.
  bool FFixedWidth = true;
  // Every column is of a fixed-width scalar type or code-order Unicode text: Compare reads each
  // column's page bytes in place, with no call through the generic key compare.
  bool FDirectCompare = true;
};

}  // namespace nox
