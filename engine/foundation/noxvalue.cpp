// The value base: errors, type attributes, the null flag, Clear, and the two byte forms (the value
// record and the raw buffer form; layouts in noxvalue.h).
#include "noxvalue.h"

#include "noxcollation.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxmath.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue_internal.h"

namespace nox {

// Implements the part of a value that does not depend on where it is stored, reaching the data
// through the raw accessors that subclasses supply. Scalars travel as a uint64_t whose low bytes
// are the stored form, so the null and clear operations and both byte forms share the same few
// conversion methods. Neither byte form carries a type, so the type, sub-type, length, scale and
// collation must be set before Load or LoadRaw. Both loaders settle the null flag first and store
// the contents after it. The error methods build a reason text and end in RaiseValueError, which
// throws.
TNOXValue::TNOXValue(int32_t characterSetToUse) : FCharacterSet(characterSetToUse) {}

// ---- errors ----------------------------------------------------------------------------------------

void TNOXValue::RaiseValueError(StringView kind, StringView name, StringView reason) {
  throw ENOXException(ErrValue, FormatMsg(MsgValue, {kind, name, reason}));
}

String TNOXValue::TruncationReason(StringView name, bool includeValue) {
  return includeValue ? FormatMsg(RsnTruncationOf, {name}) : String(RsnTruncation);
}

String TNOXValue::OutOfRangeReason(StringView name, bool includeValue) const {
  const StringView typeName = GetDataTypeName(FDataType, FSubType);
  return includeValue ? FormatMsg(RsnOutOfRangeOf, {name, typeName})
                      : FormatMsg(RsnOutOfRange, {typeName});
}

String TNOXValue::ConversionReason(StringView name, bool includeValue) {
  return includeValue ? FormatMsg(RsnConversionOf, {name}) : String(RsnConversion);
}

String TNOXValue::TextForMessage() const {
  if (FDataType == dtUnknown) return String();
  // AsString can raise a conversion error itself. Catching it here keeps it from replacing the
  // truncation or out-of-range error that is being built.
  try {
    return AsString();
  } catch (const ENOXException&) {
    return String();
  }
}

void TNOXValue::RaiseTruncationError(StringView name, bool includeValue) const {
  RaiseValueError(u"value", includeValue ? TextForMessage() : String(name), TruncationReason(name, includeValue));
}

void TNOXValue::RaiseOutOfRangeError(StringView name, bool includeValue) const {
  RaiseValueError(u"value", includeValue ? TextForMessage() : String(name), OutOfRangeReason(name, includeValue));
}

void TNOXValue::RaiseConversionError(StringView name, bool includeValue) const {
  RaiseValueError(u"value", name, ConversionReason(name, includeValue));
}

void TNOXValue::RaiseReaderConversion() const {
  RaiseConversionError(AsString(), false);
  __builtin_unreachable();  // the raise slots never return; the compiler cannot see it through a virtual call
}

// ---- type attributes -------------------------------------------------------------------------------

void TNOXValue::SetDataType(int32_t value) { FDataType = value; }
// The base setters for type, sub-type and scale store one attribute and run none of the Apply
// rules, so the other attributes keep their values unless a subclass override adjusts them.
void TNOXValue::SetSubType(int32_t value) { FSubType = value; }
void TNOXValue::SetScale(int32_t value) { FScale = value; }

void TNOXValue::SetCollation(int32_t value) {
  FCollation = value;
  // The flags are cleared in a copy: the code page lookup gets the bare locale, while FCollation
  // keeps the full value. Text conversions read FCodePage, so it has to be refreshed with each new
  // collation.
  auto locale = static_cast<uint32_t>(value);
  ClearCollationFlags(locale);
  FCodePage = GetLocaleANSICodePage(locale);
}

bool TNOXValue::IsText() const { return FDataType == dtChar || (FDataType == dtBlob && FSubType == dstCLOB); }

bool TNOXValue::IsFixedByteOf(int32_t width) const {
  // A byte GUID does not count, even for width 16, because its sub-type is dstGUID.
  return FDataType == dtByte && FSubType == dstFixed && GetLength() == width;
}

// ---- scalar stored forms --------------------------------------------------------------------------

int32_t TNOXValue::ScalarWidth() const { return GetDataTypeStorageSize(FCharacterSet, FDataType, 0); }

uint64_t TNOXValue::RawScalarBits() const {
  switch (FDataType) {
    case dtBoolean: return GetRawBoolean() ? 1 : 0;
    // The cast to the unsigned type of the same width stops sign extension: SmallInt -1 becomes
    // 0xFFFF with zeros above it, the same bits that StoredScalarBits yields.
    case dtSmallInt: return static_cast<uint16_t>(GetRawSmallInt());
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return static_cast<uint32_t>(GetRawInteger());
    case dtFloat: return DoubleBits(GetRawDouble());
    case dtDecimal: return static_cast<uint64_t>(GetRawCurrency());
    default: return static_cast<uint64_t>(GetRawLargeInt());
  }
}

void TNOXValue::SetScalarBits(uint64_t bits) {
  switch (FDataType) {
    // Only the low byte counts, so 0x0100 stores False.
    case dtBoolean: SetRawBoolean(static_cast<uint8_t>(bits) != 0); break;
    case dtSmallInt: SetRawSmallInt(static_cast<int16_t>(bits)); break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: SetRawInteger(static_cast<int32_t>(bits)); break;
    case dtFloat: SetRawDouble(BitsDouble(bits)); break;
    // Goes through StoreDecimal instead of SetRawCurrency, so that bits from a record or buffer
    // also end up on the value's Scale.
    case dtDecimal: StoreDecimal(static_cast<int64_t>(bits)); break;
    default: SetRawLargeInt(static_cast<int64_t>(bits)); break;
  }
}

uint64_t TNOXValue::StoredScalarBits(uint64_t bits) const {
  switch (FDataType) {
    case dtBoolean: return static_cast<uint8_t>(bits) != 0 ? 1 : 0;
    case dtSmallInt: return static_cast<uint16_t>(bits);
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return static_cast<uint32_t>(bits);
    // Each case must stay in step with SetScalarBits, since ScalarInStoredForm compares this
    // result with the bits held. At scale 2 a stored Decimal is a multiple of 100 ten-thousandths.
    case dtDecimal: return static_cast<uint64_t>(RoundCurrency(FScale, static_cast<int64_t>(bits)));
    default: return bits;
  }
}

void TNOXValue::SetNullAndScalarBits(bool isNull, uint64_t bits) {
  SetNull(isNull);
  if (!isNull) SetScalarBits(bits);
}

// ---- null flag, memory, 8-bit text -----------------------------------------------------------------

void TNOXValue::SetNull(bool value) {
  // Setting the flag a value already has does nothing, so SetNull(false) on a value that is not
  // NULL keeps its contents.
  if (DirectNull() == value) return;
  // The contents are emptied while the flag still says not NULL, and the flag follows. In the
  // other direction only the flag is set here, and the caller stores the contents next.
  if (value) Clear();
  SetRawNull(value);
}

int64_t TNOXValue::GetMemorySize() const { return sizeof(TNOXValue); }

std::string TNOXValue::GetRawAnsiString() const { return UnicodeToAnsiText(GetRawCharBuffer(), FCodePage); }

void TNOXValue::SetRawAnsiString(std::string_view value) { SetRawString(AnsiToUnicodeText(value, FCodePage)); }

void TNOXValue::Clear() {
  // Zero bits mean False, 0 or 0.0, depending on the type. Type 0 matches no branch, so nothing is
  // stored.
  if (IsScalarType(FDataType)) SetScalarBits(0);
  else if (IsText()) SetRawString(StringView());
  else if (FDataType == dtByte || FDataType == dtBlob) SetRawBytes({});
}

// ---- value record ----------------------------------------------------------------------------------

void TNOXValue::Save(TNOXMemoryStream& stream) const {
  const bool isNull = GetNull();
  stream.WriteBoolean(isNull);
  if (isNull) return;
  if (IsScalarType(FDataType)) {
    uint8_t bytes[8];
    const int32_t width = ScalarWidth();
    // The width follows the type: an Integer record is the flag byte plus 4 bytes, a Timestamp
    // record the flag byte plus 8.
    StoreLE(bytes, ScalarBits(), width);
    stream.Write(bytes, width);
  } else if (FDataType == dtChar) {
    stream.WriteString(GetRawCharBuffer(), 0, false, FCodePage);
  } else if (FDataType == dtByte || FDataType == dtBlob) {
    // A CLOB comes this way too, so its count is in bytes of the stored contents, whereas the
    // count of a Char is in characters.
    const std::span<const uint8_t> bytes = GetRawByteBuffer();
    stream.WriteInteger(static_cast<int32_t>(bytes.size()));
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
}

// Reads a 32-bit count of units of unitSize bytes and checks that the stream holds them; a short
// or negative count is a conversion error of this value, raised before anything is allocated.
static int32_t ReadCheckedCount(const TNOXValue& value, TNOXMemoryStream& stream, int32_t unitSize) {
  // Checked before reading because a fixed-size read past the end yields 0, which would pass as
  // the count of an empty value.
  if (stream.Available() < 4) value.RaiseConversionError(StringView(), false);
  const int32_t count = stream.ReadInteger();
  // The product needs 64 bits: 1073741824 units of 2 bytes are 2147483648 bytes, one more than
  // int32_t can hold.
  if (count < 0 || static_cast<int64_t>(count) * unitSize > stream.Available())
    value.RaiseConversionError(StringView(), false);
  return count;
}

// A non-NULL fixed Char or Byte record holds exactly Length units after its count; a declared
// length that the stream cannot hold is refused before any storage is shaped for it.
static void CheckFixedRecord(const TNOXValue& value, const TNOXMemoryStream& stream) {
  const bool fixed = (value.DataType() == dtChar || value.DataType() == dtByte) && value.SubType() != 0;
  if (!fixed) return;
  const int64_t unit = value.DataType() == dtChar && stream.CharacterSet() != 0 ? 2 : 1;
  // The 4 bytes are the count: a character GUID in a Unicode stream needs 4 + 38 * 2 = 80 bytes.
  if (4 + value.GetLength() * unit > stream.Available()) value.RaiseConversionError(StringView(), false);
}

void TNOXValue::Load(TNOXMemoryStream& stream) {
  const bool isNull = stream.ReadBoolean();
  // Has to come before SetNull(false), after which a fixed value may take up its whole declared
  // Length in memory.
  if (!isNull) CheckFixedRecord(*this, stream);
  SetNull(isNull);
  if (isNull) return;
  switch (FDataType) {
    case dtChar: {
      const int64_t start = stream.Position();
      ReadCheckedCount(*this, stream, stream.CharacterSet() == 0 ? 1 : 2);
      // ReadString reads the count again itself, so the position goes back to it after the check.
      stream.SetPosition(start);
      SetRawString(stream.ReadString(false, FCodePage));
      break;
    }
    case dtByte: {
      const int32_t count = ReadCheckedCount(*this, stream, 1);
      // The count has been checked against the stream by now, so this never allocates more than
      // the stream still holds.
      TBytes bytes(static_cast<size_t>(count));
      stream.Read(bytes.data(), count);
      SetRawBytes(bytes);
      break;
    }
    case dtBlob: {
      const int32_t count = ReadCheckedCount(*this, stream, 1);
      // SetRawBlob takes count 0 with a stream to mean the whole stream from its start. An empty
      // record therefore passes a null stream, which only sets the size, here to 0.
      if (count > 0) SetRawBlob(&stream, count);
      else SetRawBlob(nullptr, 0);
      break;
    }
    default:
      if (IsScalarType(FDataType)) {
        // A record cut short reads as 0, as every fixed-size read of a memory stream does.
        uint8_t bytes[8] = {};
        const int32_t width = ScalarWidth();
        if (stream.Available() >= width) stream.Read(bytes, width);
        SetScalarBits(LoadLE(bytes, width));
      }
      break;
  }
}

// ---- raw buffer form -------------------------------------------------------------------------------

bool TNOXValue::SaveRaw(uint8_t* buffer, bool vclFormat) const {
  if (GetNull()) return false;
  // Without a buffer the call only tests for NULL: true means that there is a value, and nothing
  // is written.
  if (buffer == nullptr) return true;
  switch (FDataType) {
    case dtChar:
      if (FCharacterSet == 0) {
        const std::string text = GetRawAnsiString();
        // No buffer size is passed in, so the caller must provide room for the terminator as well:
        // n + 1 bytes for n 8-bit characters here, 2n + 2 for n UTF-16 units below.
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
      } else {
        const StringView text = GetRawCharBuffer();
        uint8_t* p = buffer;
        for (Char c : text) p = StoreLE(p, c, 2);
        StoreLE(p, 0, 2);
      }
      break;
    case dtByte: {
      const std::span<const uint8_t> bytes = GetRawByteBuffer();
      if (bytes.empty()) break;
      uint8_t* p = buffer;
      // Only a VarByte carries a count. LoadRaw takes the size of fixed and GUID bytes from
      // Length.
      if (FSubType == 0) p = StoreLE(p, static_cast<uint16_t>(bytes.size()), 2);
      std::copy(bytes.begin(), bytes.end(), p);
      break;
    }
    case dtBoolean:
      // 0xFFFF is -1 as an int16; LoadRaw accepts any nonzero 16-bit word as True.
      if (vclFormat) StoreLE(buffer, GetRawBoolean() ? 0xFFFFu : 0u, 2);
      else buffer[0] = GetRawBoolean() ? 1 : 0;
      break;
    case dtTimeStamp:
      // The count becomes a double and the bit pattern of that double is stored, so LoadRaw must
      // get the same vclFormat to read it back.
      if (vclFormat) StoreLE(buffer, DoubleBits(static_cast<double>(GetRawLargeInt())), 8);
      else StoreLE(buffer, static_cast<uint64_t>(GetRawLargeInt()), 8);
      break;
    default:
      // BLOB and CLOB end up here, write nothing and still return true.
      if (IsScalarType(FDataType)) StoreLE(buffer, ScalarBits(), ScalarWidth());
      break;
  }
  return true;
}

void TNOXValue::LoadRaw(const uint8_t* buffer, bool vclFormat) {
  SetNull(buffer == nullptr);
  if (buffer == nullptr) return;
  switch (FDataType) {
    case dtChar:
      if (FCharacterSet == 0) {
        // Reads up to the first zero byte, so the buffer must be terminated, and characters after
        // an embedded zero are not loaded.
        SetRawAnsiString(reinterpret_cast<const char*>(buffer));
      } else {
        String text;
        for (const uint8_t* p = buffer; LoadLE(p, 2) != 0; p += 2) text += static_cast<Char>(LoadLE(p, 2));
        SetRawString(text);
      }
      break;
    case dtByte:
      if (FSubType == 0) {
        const auto count = static_cast<size_t>(LoadLE(buffer, 2));
        SetRawBytes(std::span<const uint8_t>(buffer + 2, count));
      } else {
        // The buffer must hold at least Length bytes, as nothing in it tells its size.
        SetRawBytes(std::span<const uint8_t>(buffer, static_cast<size_t>(GetLength())));
      }
      break;
    case dtBoolean: SetRawBoolean(vclFormat ? LoadLE(buffer, 2) != 0 : buffer[0] != 0); break;
    case dtTimeStamp:
      if (vclFormat) {
        const double ms = BitsDouble(LoadLE(buffer, 8));
        // Drops any fraction and raises the out-of-range error when the double does not fit 64
        // bits; the second argument is the number which that error shows.
        SetRawLargeInt(DoubleToLargeInt(ms, ms));
      } else {
        SetRawLargeInt(static_cast<int64_t>(LoadLE(buffer, 8)));
      }
      break;
    default:
      // The sign comes back in SetScalarBits: the Integer bytes FF FF FF FF load as 0xFFFFFFFF and
      // are stored as -1.
      if (IsScalarType(FDataType)) SetScalarBits(LoadLE(buffer, ScalarWidth()));
      break;
  }
}

}  // namespace nox
