// Typed SQL values: one value of any engine data type, its conversions, assignment, comparison and
// its two byte forms.
//
// `TNOXValue` holds the type attributes and every conversion rule; where the value is stored is
// left to subclasses through the raw accessors (`GetRaw...`/`SetRaw...`), which read and write
// exactly the stored form of the value's own type and never convert:
//   - `TNOXContainedValue` keeps its own data (a scalar slot, a text, a byte array or a BLOB stream);
//   - `TNOXReferenceValue` forwards every raw accessor to another value.
//
// Text is held as UTF-16 in memory in both character sets; the character set decides only the
// external byte forms (stream records, raw buffers, the character bytes of a text, CLOB contents).
//
// Value record (`Save`/`Load`; the record carries no type, writer and reader agree on it):
//   null flag  1 byte: 1 NULL, 0 not NULL; nothing follows a NULL
//   Char       int32 character count, characters (UTF-16LE in a Unicode stream, code-page bytes in
//              an ANSI stream); a fixed Char keeps its trailing blanks
//   Byte       int32 byte count, bytes
//   BLOB, CLOB int32 byte count of the contents, the contents as stored
//   Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt, Timestamp,
//   day-time interval 8; Float 8 (IEEE double); Decimal 8 (ten-thousandths); all little-endian.
//
// Raw buffer form (`SaveRaw`/`LoadRaw`, fixed field buffers of the data-access components; no null
// flag): Char as 8-bit code-page characters and a zero byte (ANSI) or UTF-16 and a zero unit
// (Unicode); VarByte uint16 count then bytes; fixed Byte and GUID bytes the Length bytes; BLOB and
// CLOB nothing; Boolean 1 byte (component format: int16 -1/0); Decimal int64 ten-thousandths in
// both formats; Timestamp int64 ms (component format: the ms count as a double); the rest by width.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "noxdefs.h"
#include "noxtype.h"

namespace nox {

class TNOXMemoryStream;

// The kinds of `TNOXVariant`, the loosely typed value that components exchange with values.
enum class TNOXVariantKind : uint8_t {
  Empty, Null, ShortInt, Byte, SmallInt, Word, Integer, LongWord, Int64, UInt64,
  Single, Double, Currency, DateTime, Boolean, UnicodeString, AnsiString, ByteArray
};

// A loosely typed value: one of the kinds above. Integers live in `Int`, UInt64 in `UInt`, floats,
// date-times (days since 1899-12-30) in `Float`, currency (ten-thousandths) in `Int`, text in `Text`
// or `Ansi`, byte arrays in `Bytes`.
struct TNOXVariant {
  TNOXVariantKind Kind = TNOXVariantKind::Empty;
  int64_t Int = 0;
  uint64_t UInt = 0;
  double Float = 0;
  String Text;
  std::string Ansi;
  TBytes Bytes;
};

class TNOXValue {
public:
  // A value of type 0 in the given character set (0 ANSI, 1 Unicode).
  explicit TNOXValue(int32_t characterSetToUse);
  virtual ~TNOXValue() = default;
  TNOXValue(const TNOXValue&) = delete;
  TNOXValue& operator=(const TNOXValue&) = delete;

  // ---- errors (code 1011); subclasses name themselves ------------------------------------------
  // The three raise 1011 "An error occurred with the value <x> (<reason>)". name is the failing
  // text. Truncation and out-of-range: with includeValue, x is the value's own text and the reason
  // shows name; without, x is name. Out-of-range names the value's own type.
  [[noreturn]] virtual void RaiseTruncationError(StringView name, bool includeValue) const;
  [[noreturn]] virtual void RaiseOutOfRangeError(StringView name, bool includeValue) const;
  // Conversion: x is name; with includeValue the reason shows it too.
  [[noreturn]] virtual void RaiseConversionError(StringView name, bool includeValue) const;

  // ---- type attributes --------------------------------------------------------------------------
  int32_t CharacterSet() const { return FCharacterSet; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  // ANSI code page of the collation's locale, used for every 8-bit text conversion of this value.
  int32_t CodePage() const { return FCodePage; }
  // Stores the type code.
  virtual void SetDataType(int32_t value);
  // Stores the sub-type or interval qualifier.
  virtual void SetSubType(int32_t value);
  // Stores the Decimal scale.
  virtual void SetScale(int32_t value);
  // Stores the collation and derives the code page from its locale.
  virtual void SetCollation(int32_t value);
  // True for a text value: Char of any sub-type, or CLOB.
  bool IsText() const;

  // ---- null flag and sizes ---------------------------------------------------------------------
  virtual bool GetNull() const = 0;
  // Stores the null flag only.
  virtual void SetRawNull(bool value) = 0;
  // True when the value or any part of it is NULL.
  virtual bool GetAnyNull() const { return GetNull(); }
  bool Null() const { return GetNull(); }
  // Makes the value NULL (cleared to the empty value of its type) or not NULL.
  void SetNull(bool value);
  virtual int32_t GetSize() const = 0;
  virtual void SetSize(int32_t value) = 0;
  // Characters or bytes: declared for fixed types, actual for VarChar, VarByte, BLOB and CLOB.
  virtual int32_t GetLength() const = 0;
  virtual void SetLength(int32_t value) = 0;
  // Bytes this value holds in memory.
  virtual int64_t GetMemorySize() const;
  // For a Char value that keeps its characters as UTF-16LE elsewhere: true, with the null flag and
  // the stored character bytes read in place (see GetInPlaceChars); false for every other value.
  bool ReadCharsInPlace(bool& isNull, std::span<const uint8_t>& bytes) const {
    return FCharsInPlace && GetInPlaceChars(isNull, bytes);
  }

  // ---- raw accessors: the stored form of the value's own type, no conversion ---------------------
  // The BLOB or CLOB contents stream (owned by the value).
  virtual TNOXMemoryStream* GetRawBlob() const = 0;
  // The stored text of a text value; empty for other types.
  virtual String GetRawString() const = 0;
  // The stored characters without copying; empty for other types. A view stays valid until the
  // value changes, also across further calls: a value compared with itself, or two references to
  // one value, hold two views at once.
  virtual StringView GetRawCharBuffer() const = 0;
  // The stored bytes (of a text value its character bytes in the value's character set).
  virtual TBytes GetRawBytes() const = 0;
  // GetRawBytes without copying where the storage allows; valid as GetRawCharBuffer's view.
  virtual std::span<const uint8_t> GetRawByteBuffer() const = 0;
  virtual bool GetRawBoolean() const = 0;
  virtual int16_t GetRawSmallInt() const = 0;
  virtual int32_t GetRawInteger() const = 0;
  virtual int64_t GetRawLargeInt() const = 0;
  virtual int64_t GetRawCurrency() const = 0;
  virtual double GetRawDouble() const = 0;
  // Stores a text (the storage decides about padding and truncation); nothing for non-text types.
  virtual void SetRawString(StringView value) = 0;
  virtual void SetRawBytes(std::span<const uint8_t> value) = 0;
  // Count bytes of stream from its position become the contents (count 0: all of stream from its
  // start); a null stream only sets the size.
  virtual void SetRawBlob(TNOXMemoryStream* stream, int32_t count) = 0;
  virtual void SetRawBoolean(bool value) = 0;
  virtual void SetRawSmallInt(int16_t value) = 0;
  virtual void SetRawInteger(int32_t value) = 0;
  virtual void SetRawLargeInt(int64_t value) = 0;
  virtual void SetRawCurrency(int64_t value) = 0;
  virtual void SetRawDouble(double value) = 0;
  // The stored text as 8-bit text in the value's code page.
  std::string GetRawAnsiString() const;
  // Stores 8-bit text in the value's code page.
  void SetRawAnsiString(std::string_view value);

  // ---- readers: the value converted to the asked kind, or error 1011 -----------------------------
  String AsString() const;
  std::string AsAnsiString() const;
  String AsUnicodeString() const { return IsText() ? GetRawString() : AsString(); }
  TBytes AsBytes() const;
  TNOXMemoryStream* AsBlob() const;
  bool AsBoolean() const;
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  int64_t AsCurrency() const;
  double AsDouble() const;
  int32_t AsDate() const;
  int32_t AsTime() const;
  int64_t AsTimeStamp() const;
  // Days since 1899-12-30 with the time as the fraction.
  double AsDateTime() const;
  int32_t AsYearMonthInterval() const;
  int64_t AsDayTimeInterval() const;
  TNOXVariant AsVariant() const;

  // ---- writers: store a value of the given kind converted to the value's own type ---------------
  void SetAsString(StringView value);
  void SetAsAnsiString(std::string_view value);
  void SetAsUnicodeString(StringView value);
  void SetAsBytes(std::span<const uint8_t> value);
  // The whole of stream, from its start, becomes the contents of a BLOB or CLOB.
  void SetAsBlob(TNOXMemoryStream& stream);
  void SetAsBoolean(bool value);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsCurrency(int64_t value);
  void SetAsDouble(double value);
  void SetAsDate(int32_t value);
  void SetAsTime(int32_t value);
  void SetAsTimeStamp(int64_t value);
  void SetAsDateTime(double value);
  void SetAsYearMonthInterval(int32_t value);
  void SetAsDayTimeInterval(int64_t value);
  // Empty and Null make the value NULL; other kinds go through the matching writer.
  void SetAsVariant(const TNOXVariant& value);
  // True when the variant holds an array of bytes.
  static bool VariantIsByteArray(const TNOXVariant& value) { return value.Kind == TNOXVariantKind::ByteArray; }

  // ---- intervals in another qualifier ------------------------------------------------------------
  // The value as a month count in qualifier q (fields that q lacks are dropped).
  int32_t GetYearMonthInterval(int32_t q) const;
  // The value as a ms count in qualifier q.
  int64_t GetDayTimeInterval(int32_t q) const;
  // Stores a month count expressed in qualifier q.
  void SetYearMonthInterval(int32_t value, int32_t q);
  // Stores a ms count expressed in qualifier q.
  void SetDayTimeInterval(int64_t value, int32_t q);
  // The single field of the value's own single-field qualifier as a plain number.
  int32_t GetYearMonthIntervalNumber() const;
  int64_t GetDayTimeIntervalNumber() const;
  void SetYearMonthIntervalNumber(int32_t value);
  void SetDayTimeIntervalNumber(int64_t value);

  // ---- whole-value operations --------------------------------------------------------------------
  // Stores the empty value of the type (empty text, no bytes, False, 0); the null flag stays.
  virtual void Clear();
  // Copies another value (any type) into this one, converting to this value's type.
  virtual void Assign(const TNOXValue& fromValue);
  // Assign for a source of another type code.
  void AssignFromOtherType(const TNOXValue& fromValue);
  // -1, 0 or 1. NULL sorts first; NaN sorts after every other Float. Text compares by the given
  // collation; partialLength > 0 compares only that many leading characters.
  virtual int32_t Compare(const TNOXValue& other, int32_t partialLength, bool caseInsensitive,
                          int32_t compareCollation) const;
  // Compare for an other value of another type code, converted to this value's type. Compare calls it
  // from the side whose type ranks higher, so that the result does not depend on the side asked.
  int32_t CompareWithOtherType(const TNOXValue& other, int32_t partialLength, bool caseInsensitive,
                               int32_t compareCollation) const;
  // The null flag and the stored form of a scalar type (Boolean to day-time interval; 0 when NULL)
  // read in one step, as Compare and Assign read them: what fixed-width index keys compare and copy.
  uint64_t StoredScalar(bool& isNull) const { return NullAndScalarBits(isNull); }
  // Compare of two values of the scalar type `type` given as their null flags and stored forms.
  static int32_t CompareStoredScalars(int32_t type, bool aNull, uint64_t a, bool bNull, uint64_t b);
  // Writes the value record at the stream's position.
  virtual void Save(TNOXMemoryStream& stream) const;
  // Reads a value record; counts beyond what the stream holds raise 1011 and allocate nothing.
  virtual void Load(TNOXMemoryStream& stream);
  // Writes the raw buffer form; False (nothing written) when NULL or buffer is null.
  virtual bool SaveRaw(uint8_t* buffer, bool vclFormat) const;
  // Reads the raw buffer form; a null buffer makes the value NULL.
  virtual void LoadRaw(const uint8_t* buffer, bool vclFormat);

protected:
  friend class TNOXReferenceValue;  // forwards the in-place reads below to the value it refers to
  // The reason texts of the three value errors, shared with subclasses that name themselves.
  static String TruncationReason(StringView name, bool includeValue);
  String OutOfRangeReason(StringView name, bool includeValue) const;
  static String ConversionReason(StringView name, bool includeValue);
  // Raises 1011 "An error occurred with the <kind> <name> (<reason>)".
  [[noreturn]] static void RaiseValueError(StringView kind, StringView name, StringView reason);
  // The value's own text for an error message; empty when it has none.
  String TextForMessage() const;
  // Raises the conversion error with the value's own text (the readers' rule for refused sources).
  [[noreturn]] void RaiseReaderConversion() const;
  // True for a fixed Byte value whose Length equals width.
  bool IsFixedByteOf(int32_t width) const;
  // The text value parsed as a 64-bit integer (optional '-', digits), or the conversion error.
  int64_t ParseTextLargeInt() const;
  // A 64-bit number read by an integer reader, checked against [low, high].
  int64_t CheckReaderRange(int64_t v, int64_t low, int64_t high) const;
  // Float or Decimal source read as a 64-bit integer, truncated toward zero.
  int64_t TruncatedLargeInt() const;
  // Shared body of the three integer readers.
  int64_t ReadInt(int32_t width, int64_t low, int64_t high) const;
  // Shared body of the three integer writers; width is the input's stored width (2, 4 or 8).
  void WriteInt(int64_t v, int32_t width);
  // Shared body of the Date and Time writers: value must lie in ownType's calendar range; format
  // gives the input's text, toTimeStamp the Timestamp it stands for.
  void WriteDayOrTime(int32_t value, int32_t ownType, String (*format)(int32_t), int64_t (*toTimeStamp)(int32_t));
  // Stores a count of ten-thousandths in a Decimal, rounded to Scale.
  void StoreDecimal(int64_t v);
  // d converted to a 64-bit integer truncated toward zero, or the out-of-range error naming the
  // double shown (formatted only when the error is raised).
  int64_t DoubleToLargeInt(double d, double shown) const;

  int32_t FCharacterSet;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Where a subclass keeps the null flag and the fixed-width stored form of the scalar types
  // (Boolean to day-time interval) in memory, it points these at them, so that Compare and Assign
  // of two such values read them without virtual calls. Null when storage lies elsewhere.
  const bool* FDirectNull = nullptr;
  const uint64_t* FDirectScalar = nullptr;

  // The null flag and the stored form of a scalar type (0 when NULL) in one call, so that a subclass
  // whose storage costs a lookup (a row value finds its area) finds it once per compared value.
  virtual uint64_t GetNullAndScalarBits(bool& isNull) const;
  // For a Char value that keeps its characters elsewhere as UTF-16LE (a Unicode row value): true,
  // with the null flag and the stored character bytes, read in place without copying. False for
  // every other value (the default).
  virtual bool GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const;
  // Set by a subclass whose GetInPlaceChars may answer true, so that other values skip the call.
  bool FCharsInPlace = false;

  // True for the fixed-width types Boolean to day-time interval.
  static bool IsScalarType(int32_t type) { return type >= dtBoolean && type <= dtDayTimeInterval; }
  // Bytes of the stored form of this value's scalar type (1, 2, 4 or 8).
  int32_t ScalarWidth() const;
  // Stores the stored form of this value's scalar type given as bits; a Decimal is rounded to Scale.
  void SetScalarBits(uint64_t bits);
  // The bits SetScalarBits stores for bits: a Boolean 0 or 1, an integer type cut to its width, a
  // Decimal rounded to Scale, the others as given.
  uint64_t StoredScalarBits(uint64_t bits) const;
  // What Assign does for a source of this value's own scalar type, given as its null flag and stored
  // form: SetNull(isNull), then SetScalarBits(bits) when not NULL. A subclass that keeps both in
  // memory writes them at once.
  virtual void SetNullAndScalarBits(bool isNull, uint64_t bits);

private:
  // GetNull, through the direct slot where there is one.
  bool DirectNull() const { return FDirectNull != nullptr ? *FDirectNull : GetNull(); }
  // The stored form of a scalar type as bits (low bytes of the fixed width), from the direct slot
  // or through the raw accessors.
  uint64_t ScalarBits() const { return FDirectScalar != nullptr ? *FDirectScalar : RawScalarBits(); }
  uint64_t RawScalarBits() const;
  // GetNullAndScalarBits, through the direct slots where there are both.
  uint64_t NullAndScalarBits(bool& isNull) const {
    if (FDirectNull == nullptr || FDirectScalar == nullptr) return GetNullAndScalarBits(isNull);
    isNull = *FDirectNull;
    return *FDirectScalar;
  }
  // Compare of two Char values in code order (collation locale 0), reading in place whichever side
  // keeps its characters as UTF-16LE bytes.
  int32_t CompareCharsCodeOrder(const TNOXValue& other, int32_t partialLength, bool ignoreCase) const;
};

// A value that keeps its own data. Scalars share one 8-byte slot; text, bytes and BLOB contents
// have their own storage. Starts NULL with type 0. Its null flag and scalar slot are the base's
// direct slots, so subclasses must not store scalars elsewhere.
class TNOXContainedValue : public TNOXValue {
public:
  explicit TNOXContainedValue(int32_t characterSetToUse);
  ~TNOXContainedValue() override;

  // When True, the declared Length limits VarChar and VarByte contents (fixed at construction).
  virtual bool GetUseDefinedLength() const { return false; }
  // Whether this class's own Assign(fromValue) would leave the value as it is (both NULL; the same
  // scalar type with the stored form it keeps; Char with the characters it holds, which need no
  // padding, cut or length check). False when unsure. A subclass that overrides Assign or the
  // setters it calls answers for itself.
  bool AssignKeeps(const TNOXValue& fromValue) const;
  // True for a scalar, not NULL, that holds the bits its type and scale store (a Decimal on its
  // scale's steps): copied into a value of the same type and scale and back, it comes back unchanged.
  bool ScalarInStoredForm() const { return !FNull && IsScalarType(FDataType) && StoredScalarBits(FScalar) == FScalar; }
  // The declared Length when it limits the contents, else 0.
  int32_t DefinedLength() const { return FUseDefinedLength ? FLength : 0; }
  bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool value) { FRaiseTruncationErrors = value; }

  void SetDataType(int32_t value) override;
  void SetSubType(int32_t value) override;
  void SetScale(int32_t value) override;
  void SetCollation(int32_t value) override;
  bool GetNull() const override { return FNull; }
  void SetRawNull(bool value) override;
  // The storage size of the type; for BLOB and CLOB the size of the contents.
  int32_t GetSize() const override;
  void SetSize(int32_t value) override;
  int32_t GetLength() const override;
  void SetLength(int32_t value) override;
  int64_t GetMemorySize() const override;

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

protected:
  // Both into the direct slots.
  void SetNullAndScalarBits(bool isNull, uint64_t bits) override;
  // Must be called by the constructor of a subclass that answers GetUseDefinedLength differently.
  void TakeUseDefinedLength() { FUseDefinedLength = GetUseDefinedLength(); }

private:
  // Reads width bytes of the fixed-width stored form (from the bytes of a Byte or BLOB value).
  uint64_t ReadScalar(int32_t width) const;
  // Writes width bytes of the fixed-width stored form.
  void WriteScalar(uint64_t bits, int32_t width);
  // Frees the storage other types use and fits fixed Char and Byte storage to Length.
  void Reshape();
  // Pads or cuts a non-NULL fixed Char or Byte to exactly Length; a NULL one holds nothing, so a
  // declared length costs no memory until a value arrives.
  void FitFixed();
  // Creates the BLOB stream on first use.
  TNOXMemoryStream& Blob() const;
  // Bytes per character in this value's character set.
  int32_t CharSize() const { return FCharacterSet == 0 ? 1 : 2; }
  // Whether fromValue (a Char, not NULL) holds exactly the characters of FText.
  bool HoldsSameChars(const TNOXValue& fromValue) const;
  // The text encoded as the character bytes of the value's character set.
  TBytes EncodeText(StringView text) const;
  // Character bytes of the value's character set decoded to text.
  String DecodeText(std::span<const uint8_t> bytes) const;

  bool FNull = true;
  bool FUseDefinedLength = false;
  bool FRaiseTruncationErrors = true;
  int32_t FLength = 0;
  int32_t FSize = 0;
  uint64_t FScalar = 0;
  String FText;
  TBytes FBytes;
  mutable std::unique_ptr<TNOXMemoryStream> FBlob;
  mutable String FScratch;
  mutable std::string FScratchBytes;
};

// A value that owns nothing and forwards the null flag, sizes and every raw accessor to the value
// returned by `GetReferencedValue` (asked anew on every call). Its own type attributes drive the
// conversions, so a subclass keeps them equal to those of the referenced value. The in-place reads
// of compares and hashes (stored scalar bits, characters kept as UTF-16LE) are forwarded too, so a
// row value read through a reference is not copied or decoded for them.
class TNOXReferenceValue : public TNOXValue {
public:
  explicit TNOXReferenceValue(int32_t characterSetToUse) : TNOXValue(characterSetToUse) { FCharsInPlace = true; }
  // The value that holds the data.
  virtual TNOXValue& GetReferencedValue() const = 0;

  bool GetNull() const override { return GetReferencedValue().GetNull(); }
  void SetRawNull(bool value) override { GetReferencedValue().SetRawNull(value); }
  int32_t GetSize() const override { return GetReferencedValue().GetSize(); }
  void SetSize(int32_t value) override { GetReferencedValue().SetSize(value); }
  int32_t GetLength() const override { return GetReferencedValue().GetLength(); }
  void SetLength(int32_t value) override { GetReferencedValue().SetLength(value); }
  TNOXMemoryStream* GetRawBlob() const override { return GetReferencedValue().GetRawBlob(); }
  String GetRawString() const override { return GetReferencedValue().GetRawString(); }
  StringView GetRawCharBuffer() const override { return GetReferencedValue().GetRawCharBuffer(); }
  TBytes GetRawBytes() const override { return GetReferencedValue().GetRawBytes(); }
  std::span<const uint8_t> GetRawByteBuffer() const override { return GetReferencedValue().GetRawByteBuffer(); }
  bool GetRawBoolean() const override { return GetReferencedValue().GetRawBoolean(); }
  int16_t GetRawSmallInt() const override { return GetReferencedValue().GetRawSmallInt(); }
  int32_t GetRawInteger() const override { return GetReferencedValue().GetRawInteger(); }
  int64_t GetRawLargeInt() const override { return GetReferencedValue().GetRawLargeInt(); }
  int64_t GetRawCurrency() const override { return GetReferencedValue().GetRawCurrency(); }
  double GetRawDouble() const override { return GetReferencedValue().GetRawDouble(); }
  void SetRawString(StringView value) override { GetReferencedValue().SetRawString(value); }
  void SetRawBytes(std::span<const uint8_t> value) override { GetReferencedValue().SetRawBytes(value); }
  void SetRawBlob(TNOXMemoryStream* stream, int32_t count) override { GetReferencedValue().SetRawBlob(stream, count); }
  void SetRawBoolean(bool value) override { GetReferencedValue().SetRawBoolean(value); }
  void SetRawSmallInt(int16_t value) override { GetReferencedValue().SetRawSmallInt(value); }
  void SetRawInteger(int32_t value) override { GetReferencedValue().SetRawInteger(value); }
  void SetRawLargeInt(int64_t value) override { GetReferencedValue().SetRawLargeInt(value); }
  void SetRawCurrency(int64_t value) override { GetReferencedValue().SetRawCurrency(value); }
  void SetRawDouble(double value) override { GetReferencedValue().SetRawDouble(value); }

protected:
  // The referenced value's stored form when its type is this value's (the width follows the type).
  uint64_t GetNullAndScalarBits(bool& isNull) const override {
    const TNOXValue& referenced = GetReferencedValue();
    if (referenced.FDataType != FDataType) return TNOXValue::GetNullAndScalarBits(isNull);
    return referenced.NullAndScalarBits(isNull);
  }
  bool GetInPlaceChars(bool& isNull, std::span<const uint8_t>& bytes) const override {
    return GetReferencedValue().ReadCharsInPlace(isNull, bytes);
  }
};

}  // namespace nox
