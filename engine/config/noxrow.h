// Row values: the values of one row laid over its row buffer, so that the engine reads and writes a
// row's columns with the typed access of values while the bytes stay in one buffer that storage can
// copy, compare, stream and write as a block.
//
// Row buffer (little-endian throughout):
//   0            17 bytes   row header; it belongs to table storage and cursor rows, never touched here
//   RowOffset    per stored column, at the offset its column gives:
//     +0         1 byte     flag: 1 = the column has a value, 0 = NULL (the opposite sense of the
//                           value record's null byte); a zero-filled buffer is a row of NULLs
//     +1         the value area:
//                fixed Char, GUID  exactly Length characters, blank-padded (UTF-16LE in a Unicode
//                                  row, code-page bytes in an ANSI row)
//                VarChar           uint16 character count, then the characters; room for Length
//                fixed Byte, GUID  exactly Length bytes, zero-padded
//                VarByte           uint16 byte count, then the bytes; room for Length
//                BLOB, CLOB        int32 BLOB block number (0 = no stored contents), then at +5 the
//                                  int32 size of the contents in bytes (9 bytes with the flag)
//                Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt,
//                Float, Decimal, Timestamp, day-time interval 8 (stored forms of values)
// Computed columns take no bytes: they are evaluated from their expression on first read after a
// change of the row.
//
// Row-values record (`Save`/`Load` with StreamModified): the buffer from byte 17 to its end, then,
// when StreamModified, one Boolean byte per column: that value's Modified flag.
//
// Stored counts (VarChar and VarByte counts, BLOB sizes) may come from a stream or a file: every
// read checks them against the column's Length and the buffer before it uses them.
#pragma once

#include <cstdint>
#include <memory>

#include "noxstream.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalues.h"

namespace nox {

class TNOXColumn;
class TNOXColumns;
class TNOXExprToken;
class TNOXRowValues;
class TNOXStaticRowValue;
class TNOXRowExprEvaluator;
class TNOXContainedRowExprValue;

// One column's value in a row: the catalog column, the modified flags and the BLOB hooks.
class TNOXRowValue : public TNOXValue {
public:
  // A value of Owner's character set with the column's type, scale and collation.
  TNOXRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse);

  TNOXRowValues* RowValues() const { return FRowValues; }
  TNOXColumn* Column() const { return FColumn; }
  // The serial of the column the value was made for (see TNOXColumn::Serial).
  uint64_t ColumnSerial() const { return FColumnSerial; }
  int32_t OriginalCollation() const { return FOriginalCollation; }
  bool Modified() const { return FModified; }
  // The value Modified had before its last change.
  bool LastModified() const { return FLastModified; }

  // The three value errors name the column: 1011 "An error occurred with the column <name> (...)".
  [[noreturn]] void RaiseTruncationError(StringView name, bool includeValue) const override;
  [[noreturn]] void RaiseOutOfRangeError(StringView name, bool includeValue) const override;
  [[noreturn]] void RaiseConversionError(StringView name, bool includeValue) const override;
  // 1011 "The assignment target is read-only" for the column.
  [[noreturn]] virtual void RaiseReadOnlyError() const;
  // RaiseReadOnlyError when the column is read-only.
  void CheckReadOnly() const;

  // The BLOB or CLOB contents (for Char and Byte columns their stored characters or bytes).
  virtual TNOXMemoryStream* GetBlobStream() = 0;
  // Sets Modified; True spreads to the computed and generated columns that use this column and to
  // the row. A cycle of referencing columns ends at the first value already being marked.
  virtual void SetModified(bool Value);
  // What this class's SetModified(false) does, in line (no other value is marked by a clear): for a
  // value whose class keeps that SetModified. Whether the value still has something for a Reset (it
  // stays modified while it is being marked, or holds loaded BLOB contents).
  bool ClearModified() {
    if (!FSettingModified) {
      FLastModified = FModified;
      FModified = false;
    }
    return FModified || FBlobStreamLoaded;
  }
  virtual int32_t GetBlobBlockNumber() const { return 0; }
  virtual void SetBlobBlockNumber(int32_t) {}
  virtual int32_t GetBlobSize() const { return 0; }
  virtual void SetBlobSize(int32_t) {}
  // Modified False and the BLOB contents dropped when they were not changed (a value without
  // loaded contents has none to drop: no call for it).
  virtual void Reset() { ResetStored(); }
  // Reset of a stored value (what Reset does but for a computed value's evaluated result); whether
  // BLOB contents stay loaded (a column without an ID keeps them).
  bool ResetStored() {
    FModified = false;
    if (FBlobStreamLoaded) UnloadBlobStream();
    return FBlobStreamLoaded;
  }
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t) {}
  virtual void UnloadBlobStream() {}
  // Drops loaded BLOB contents, changed or not, whatever the column (a value without a stream has
  // none to drop).
  virtual void DropBlobStream() {}
  // Back to the column's collation.
  void ResetCollation() { SetCollation(FOriginalCollation); }

protected:
  // What SetModified(true) does, for a value that no other column refers to (the caller checks):
  // two marks in a row leave LastModified set, as two calls do.
  void MarkUnreferencedModified();

  // Whether BLOB contents are loaded into the value's stream (only values with a stream load any).
  bool FBlobStreamLoaded = false;

private:
  TNOXRowValues* FRowValues;
  TNOXColumn* FColumn;
  uint64_t FColumnSerial;
  int32_t FOriginalCollation;
  bool FModified = false;
  bool FLastModified = false;
  bool FSettingModified = false;
};

// The BLOB stream of a static row value: any change made through it (unless it is being loaded)
// marks the value modified and not NULL.
class TNOXStaticRowValueBlobMemoryStream : public TNOXMemoryStream {
public:
  explicit TNOXStaticRowValueBlobMemoryStream(TNOXStaticRowValue* Owner);

  bool Loading() const { return FLoading; }
  void SetLoading(bool Value) { FLoading = Value; }

  void SetSize(int64_t Value) override;
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

private:
  void Changed();

  TNOXStaticRowValue* FRowValue;
  bool FLoading = false;
};

// A stored column, read and written in place in the row buffer.
class TNOXStaticRowValue : public TNOXRowValue {
public:
  TNOXStaticRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse);
  ~TNOXStaticRowValue() override;

  bool BlobStreamLoaded() const { return FBlobStreamLoaded; }

  bool GetNull() const override;
  void SetRawNull(bool value) override;
  int32_t GetSize() const override;
  void SetSize(int32_t) override {}
  int32_t GetLength() const override;
  void SetLength(int32_t) override {}

  TNOXMemoryStream* GetRawBlob() const override;
  String GetRawString() const override;
  StringView GetRawCharBuffer() const override;
  TBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawByteBuffer() const override;
  bool GetRawBoolean() const override { return static_cast<uint8_t>(ReadScalar(1)) != 0; }
  int16_t GetRawSmallInt() const override { return static_cast<int16_t>(ReadScalar(2)); }
  int32_t GetRawInteger() const override { return static_cast<int32_t>(ReadScalar(4)); }
  int64_t GetRawLargeInt() const override { return static_cast<int64_t>(ReadScalar(8)); }
  int64_t GetRawCurrency() const override { return static_cast<int64_t>(ReadScalar(8)); }
  double GetRawDouble() const override;
  void SetRawString(StringView value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void SetRawBlob(TNOXMemoryStream* stream, int32_t count) override;
  void SetRawBoolean(bool value) override { WriteScalar(value ? 1 : 0, 1); }
  void SetRawSmallInt(int16_t value) override { WriteScalar(static_cast<uint16_t>(value), 2); }
  void SetRawInteger(int32_t value) override { WriteScalar(static_cast<uint32_t>(value), 4); }
  void SetRawLargeInt(int64_t value) override { WriteScalar(static_cast<uint64_t>(value), 8); }
  void SetRawCurrency(int64_t value) override { WriteScalar(static_cast<uint64_t>(value), 8); }
  void SetRawDouble(double value) override;
  // The base assignment, then marked modified (the marks set in line for a column that no other
  // column refers to: a scalar of the same type, or characters into a Char column).
  void Assign(const TNOXValue& fromValue) override { AssignAsGiven(fromValue); }
  // Assign; whether the column now holds fromValue exactly as given, so that reading it back into
  // a value of fromValue's type, scale and character set changes nothing: a scalar of the column's
  // type and scale whose stored form is the one it came in (a NULL too), or the characters of a
  // Unicode text into a Unicode VarChar that holds them all. False when unsure.
  bool AssignAsGiven(const TNOXValue& fromValue);
  // Whether From's column is stored as this value's column is, so that AssignStoredAlike may read
  // From's area: a scalar of the same type and scale, or a VarChar, fixed Char (Unicode rows both),
  // VarByte or fixed Byte of the same length and size. Neither column computed.
  bool StoredAlike(const TNOXStaticRowValue& From) const;
  // Assign from From, a value StoredAlike this one, its area read and this one's written directly:
  // the same stored bytes, errors and modified marks as Assign, without the values' conversions.
  void AssignStoredAlike(const TNOXStaticRowValue& From);
  // The offset from a row image's start at which GetNullAndScalarBits reads this value, checked once
  // against an image of BufferSize bytes: -1 for a BLOB column or an area such an image cannot hold
  // (where a read raises).
  int32_t ScalarOffsetIn(int32_t BufferSize) const;
  // GetNullAndScalarBits read from Image, a row image where it lies, at the offset ScalarOffsetIn
  // gave (not -1): what the value reads once bound to a buffer holding that image.
  uint64_t NullAndScalarBitsAt(const uint8_t* Image, int32_t Offset, bool& isNull) const;

protected:
  // The flag and the stored form read from the area, found once.
  uint64_t GetNullAndScalarBits(bool& isNull) const override;
  // Both written into the area, found once; the value is then modified.
  void SetNullAndScalarBits(bool isNull, uint64_t bits) override;
  // A Char column of a Unicode row: its characters where they lie in the buffer.
  bool GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const override;

public:

  TNOXMemoryStream* GetBlobStream() override;
  // BLOB and CLOB: the block number at +1 and the contents' size at +5.
  int32_t GetBlobBlockNumber() const override;
  void SetBlobBlockNumber(int32_t Value) override;
  int32_t GetBlobSize() const override;
  void SetBlobSize(int32_t Value) override;
  // The character count a VarChar stores, unchecked against the column (verification looks for
  // counts past its Length).
  int32_t StoredVarCharCount() const;
  // Cuts a stored VarChar to its first Count characters, Count at most the stored count.
  void CutStoredVarChar(int32_t Count);
  // Fills the BLOB stream from the buffer (Char, Byte) or through the row's ReadBlobStream (BLOB,
  // CLOB) unless it is loaded already.
  void LoadBlobStream() override;
  // Writes changed BLOB or CLOB contents through the row's WriteBlobStream and stores the block
  // number and size it reports.
  void SaveBlobStream(int32_t RowVersion) override;
  // Drops unchanged contents of a column with an ID.
  void UnloadBlobStream() override;
  void DropBlobStream() override;
  // Size bytes of Source become the loaded BLOB contents without marking the value.
  void LoadBlobFrom(TNOXMemoryStream& Source, int32_t Size);

private:
  // The column's area in the row buffer (flag byte first); raises when the buffer cannot hold it.
  uint8_t* Area() const;
  // The bytes of the column's area that a read takes whole (flag byte first).
  int32_t AreaSpan() const;
  // The error of an area the buffer cannot hold, kept out of line so that Area stays small.
  [[noreturn, gnu::cold, gnu::noinline]] static void RaiseAreaOutside(int32_t Offset, int32_t Span, int32_t BufferSize);
  bool IsBlobColumn() const { return FDataType == dtBlob; }
  int32_t CharSize() const { return FCharacterSet == 0 ? 1 : 2; }
  // Characters (Char) or bytes (Byte) the column's area holds: its Length, but never more than its
  // Size leaves room for, whatever the definitions say.
  int32_t Capacity() const;
  // The stored count of a VarChar or VarByte, checked against the Capacity.
  int32_t StoredCount(const uint8_t* area) const;
  // The stored characters' bytes of a Char column, or the bytes of a Byte column, in the buffer.
  std::span<const uint8_t> StoredBytes() const { return StoredBytes(Area()); }
  std::span<const uint8_t> StoredBytes(const uint8_t* area) const;
  // The loaded BLOB contents.
  std::span<const uint8_t> BlobBytes() const;
  // Decodes character bytes of the row's character set into the scratch text.
  StringView DecodeToScratch(std::span<const uint8_t> bytes) const;
  // Writes the characters of a Unicode row into area: blank-padded to Length when fixed, else after
  // their count.
  void WriteUnicodeChars(uint8_t* area, StringView text, bool fixed);
  // The characters of SetRawString written into the area (a BLOB's contents, a Char column's
  // characters; truncation raised as there), unmarked; False for a column of another type.
  // The area is found here unless the caller found it already; Whole (when given) becomes whether
  // a Unicode VarChar took every character, and stays as it is for any other column.
  bool WriteText(StringView value, uint8_t* area = nullptr, bool* Whole = nullptr);
  // The NULL flag and scalar bits of SetNullAndScalarBits written into the area, unmarked; whether
  // either changed.
  bool WriteNullAndScalarBits(bool isNull, uint64_t bits);
  // Writes text encoded in the row's code page: a VarChar after its count, a fixed Char blank-padded.
  // Text longer than the area is cut between two characters (a VarChar's significant part raises the
  // truncation error when the row raises them).
  void WriteAnsiChars(StringView text, bool fixed);
  // The BLOB stream now holds the contents (noted in the row, whose Reset then looks at the values).
  void SetBlobStreamLoaded();
  // Writes a VarChar or VarByte: the count, then the bytes, within the area.
  void WriteCounted(std::span<const uint8_t> bytes, int32_t count);
  // Writes a fixed Char or Byte: exactly width bytes, padded with pad.
  void WriteFixed(std::span<const uint8_t> bytes, int32_t width, uint8_t pad);
  // The contents become bytes; the size at +5 follows.
  void WriteBlobContents(std::span<const uint8_t> bytes);
  uint64_t ReadScalar(int32_t width) const;
  void WriteScalar(uint64_t bits, int32_t width);
  // A stored count or size the column cannot hold (a damaged buffer): the column's conversion error.
  [[noreturn]] void RaiseBadStoredValue() const;

  // Bytes of the stored form of the column's type (0 for types without a fixed width).
  int32_t FScalarWidth;
  std::unique_ptr<TNOXStaticRowValueBlobMemoryStream> FBlobStream;
  mutable String FScratch;
  std::string FAnsiScratch;
};

// The result holder of a computed column: the column's length limits it.
class TNOXContainedRowExprValue : public TNOXContainedValue {
public:
  explicit TNOXContainedRowExprValue(int32_t CharacterSetToUse);
  bool GetUseDefinedLength() const override { return true; }
};

// A computed column: evaluated on first read after a change of the row into a private result.
// It cannot be written, except while a value record is loaded into it.
class TNOXComputedRowValue : public TNOXRowValue {
public:
  TNOXComputedRowValue(TNOXRowValues* Owner, TNOXColumn* ColumnToUse);
  ~TNOXComputedRowValue() override;

  bool Evaluated() const { return FEvaluated; }
  // True evaluates the column through the row (unless evaluating or loading already), from the
  // tree its column's computed expression has then.
  void SetEvaluated(bool Value);

  bool GetNull() const override;
  void SetRawNull(bool value) override;
  int32_t GetSize() const override;
  void SetSize(int32_t value) override;
  int32_t GetLength() const override;
  void SetLength(int32_t value) override;
  TNOXMemoryStream* GetRawBlob() const override;
  String GetRawString() const override;
  StringView GetRawCharBuffer() const override;
  TBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawByteBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  void SetRawString(StringView value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void SetRawBlob(TNOXMemoryStream* stream, int32_t count) override;
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;
  // A computed column takes no assignment.
  void Assign(const TNOXValue&) override {}
  // The value record of the evaluated result.
  void Save(TNOXMemoryStream& stream) const override;
  // Fills the result from a value record; the value counts as evaluated afterwards.
  void Load(TNOXMemoryStream& stream) override;

  TNOXMemoryStream* GetBlobStream() override;
  void SetModified(bool Value) override;
  void Reset() override;

private:
  // Evaluates when not yet evaluated and answers the result.
  TNOXContainedRowExprValue& Result() const;
  // The result, or nullptr when writes are not taken (outside a load).
  TNOXContainedRowExprValue* WriteTarget() const { return FLoading ? FValue.get() : nullptr; }

  bool FEvaluating = false;
  bool FEvaluated = false;
  bool FLoading = false;
  bool FBlobPositioned = false;
  std::unique_ptr<TNOXContainedRowExprValue> FValue;
};

// The values of one row over its row buffer, one value per column in list order.
class TNOXRowValues : public TNOXValues {
public:
  // An owning list of CharacterSetToUse with one value per column (computed columns get computed
  // values when CreateComputed); no buffer is attached yet.
  TNOXRowValues(int32_t CharacterSetToUse, TNOXColumns* ColumnsToUse, bool CreateComputed);
  ~TNOXRowValues() override;

  TNOXColumns* Columns() const { return FColumns; }
  TNOXMemoryStream* BufferStream() const { return FBufferStream; }
  // Attaches the row buffer (not owned); a different buffer resets every value.
  void SetBufferStream(TNOXMemoryStream* Stream) {
    if (Stream == FBufferStream) return;
    FBufferStream = Stream;
    Reset();
  }
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) { FRaiseTruncationErrors = Value; }
  bool CreateComputedColumns() const { return FCreateComputedColumns; }
  // Whether a value is a computed one: every value is a TNOXStaticRowValue otherwise.
  bool HasComputedValues() const { return FHasComputedValues; }
  bool Modified() const { return FModified; }
  // Every value's SetModified, then the row's flag.
  void SetModified(bool Value);
  // The row's flag only (a value's change reaches its row this way).
  void MarkModified() {
    FModified = true;
    FValuesMarked = true;
  }
  // A value loaded its BLOB contents (Reset has them to drop).
  void NoteBlobStreamLoaded() { FValuesMarked = true; }
  // The value at a column position.
  TNOXRowValue& RowValue(int32_t Index) const { return static_cast<TNOXRowValue&>((*this)[Index]); }

  // Each BLOB and CLOB value takes the block number of NewValues' value at the same position.
  void SetBlobBlockNumbers(const TNOXRowValues& NewValues);
  // Sets every BLOB and CLOB block number to 0.
  void ClearBlobBlockNumbers();

  // Reads a BLOB's contents by block number into Stream (empty when called), sizing it to what the
  // storage holds: a stored size is never allocated before the reader has checked it.
  virtual void ReadBlobStream(int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) = 0;
  // Stores a BLOB's contents and reports the new block number and size.
  virtual void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                               TNOXMemoryStream& Stream) = 0;
  // Evaluates a computed column's tree with this row as the row context into Value: here through
  // an expression evaluator whose column references read this row's values (NULL for no tree).
  virtual void EvaluateComputedColumn(TNOXExprToken* Tokens, TNOXValue& Value);
  // Raises when the BLOB at BlockNumber cannot be Size bytes long; called before the read (nothing
  // in the base).
  virtual void CheckBlobSize(int32_t BlockNumber, int32_t Size);

  std::unique_ptr<TNOXValue> CreateValue(int32_t index) override;
  // Zero-fills the whole buffer (header included: every column NULL), then Reset.
  void Clear() override;
  // From row values: Reset, then the other buffer from byte 17 (BLOB block numbers and sizes only,
  // not the contents). From other lists: value by value.
  void Assign(const TNOXValues& fromValues) override;
  // The same from row values known as such (a cursor reading its current row): no type check.
  void Assign(const TNOXRowValues& fromValues);
  // The list comparison, skipping hidden columns.
  int32_t Compare(const TNOXValues& valuesToCompare, int32_t partialLength, bool caseInsensitive) const override;
  // This row's values at the positions of ColumnsToCompare against ValuesToCompare in order;
  // PartialLength applies to the last column only.
  int32_t Compare(const TNOXValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                  const TNOXColumns& ColumnsToCompare) const;
  using TNOXValues::Load;
  using TNOXValues::Save;
  // The row-values record (see the top of this file).
  void Save(TNOXMemoryStream& Stream, bool StreamModified) const;
  // Reset, then the record; modified flags of computed and generated columns are read and ignored.
  void Load(TNOXMemoryStream& Stream, bool StreamModified);
  void LoadBlobStreams();
  void SaveBlobStreams(int32_t RowVersion);
  void UnloadBlobStreams();
  // Every value's Reset, then Modified False. Storage resets its rows several times for each row
  // it reads or writes: a row whose values hold nothing to reset (no computed value, none marked or
  // holding BLOB contents since the last Reset) only clears its flag, in line.
  void Reset() {
    if (FHasComputedValues || FValuesMarked) ResetValues();
    FModified = false;
  }

private:
  void CreateColumnValues();
  // Reset's walk over the values, for a row with computed values or values marked.
  void ResetValues();
  // The value of each BLOB or CLOB column, in the columns' BLOB selection order.
  template <typename F>
  void ForEachBlobValue(F Action) const;

  TNOXMemoryStream* FBufferStream = nullptr;
  TNOXColumns* FColumns;
  // Made on the first evaluation of a computed column.
  std::unique_ptr<TNOXRowExprEvaluator> FEvaluator;
  bool FRaiseTruncationErrors = true;
  bool FCreateComputedColumns;
  bool FModified = false;
  // Whether a computed value was made: until then Reset needs no virtual call per value.
  bool FHasComputedValues = false;
  // Whether a stored value may be modified or hold loaded BLOB contents since the last Reset (each
  // value's change marks its row, each load notes it): until then Reset, which a row gets for every
  // buffer it is laid over, has no value to visit.
  bool FValuesMarked = false;
};

}  // namespace nox
