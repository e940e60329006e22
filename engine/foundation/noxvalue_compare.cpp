// Assignment and comparison of values across types.
//
// Comparison is a strict order, as sorting and index search need: NULL sorts first, NaN sorts after
// every other Float and equals only NaN. Values of one type compare their stored forms directly,
// without conversion. Values of two types compare in the type that ranks higher of the two (dates
// and times, intervals, text, bytes, Float, integers, Decimal, Boolean): the pair decides, not which
// side asks, so that a.Compare(b) is always -b.Compare(a). A text against a date parses the text
// (and raises for text that is no date); a text against a number compares the number's text.
#include "noxcollation.h"
#include "noxcommon.h"
#include "noxmath.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalue_internal.h"

namespace nox {

namespace {
int32_t CompareByteSpans(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareBytes(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}
}  // namespace

// ---- Assign ----------------------------------------------------------------------------------------

void TNOXValue::Assign(const TNOXValue& fromValue) {
  if (fromValue.DataType() == FDataType && IsScalarType(FDataType)) {
    // One scalar type: the stored form travels as it is (a Decimal rounded to this value's scale;
    // an interval keeps its count whatever the qualifiers).
    bool fromNull = false;
    const uint64_t bits = fromValue.NullAndScalarBits(fromNull);
    SetNullAndScalarBits(fromNull, bits);
    return;
  }
  const bool fromNull = fromValue.DirectNull();
  SetNull(fromNull);
  if (fromNull) return;
  if (fromValue.DataType() != FDataType) {
    AssignFromOtherType(fromValue);
    return;
  }
  switch (FDataType) {
    case dtChar: SetRawString(fromValue.GetRawCharBuffer()); break;
    case dtByte: SetRawBytes(fromValue.GetRawByteBuffer()); break;
    case dtBlob:
      // Contents travel as stored; only CLOB to CLOB goes through the text so that a value of the
      // other character set gets its characters re-encoded.
      if (IsText() && fromValue.IsText()) SetRawString(fromValue.GetRawCharBuffer());
      else SetRawBlob(fromValue.GetRawBlob(), 0);
      break;
    default: break;
  }
}

void TNOXValue::AssignFromOtherType(const TNOXValue& fromValue) {
  switch (fromValue.DataType()) {
    case dtChar:
      if (FDataType == dtBlob || FDataType == dtByte) {
        // BLOB and Byte targets take the characters' bytes as stored.
        SetRawNull(false);
        if (FDataType == dtBlob) SetRawString(fromValue.GetRawCharBuffer());
        else SetRawBytes(fromValue.GetRawBytes());
      } else {
        SetAsString(fromValue.GetRawCharBuffer());
      }
      break;
    case dtByte: SetAsBytes(fromValue.GetRawByteBuffer()); break;
    case dtBlob:
      if (FDataType == dtChar) SetAsString(fromValue.GetRawString());
      else if (FDataType == dtByte) SetAsBytes(fromValue.GetRawByteBuffer());
      else if (fromValue.IsText()) SetAsString(fromValue.GetRawString());
      else SetAsBlob(*fromValue.GetRawBlob());
      break;
    case dtBoolean: SetAsBoolean(fromValue.GetRawBoolean()); break;
    case dtSmallInt: SetAsSmallInt(fromValue.GetRawSmallInt()); break;
    case dtInteger: SetAsInteger(fromValue.GetRawInteger()); break;
    case dtBigInt: SetAsLargeInt(fromValue.GetRawLargeInt()); break;
    case dtFloat: SetAsDouble(fromValue.GetRawDouble()); break;
    case dtDecimal: SetAsCurrency(fromValue.GetRawCurrency()); break;
    case dtDate: SetAsDate(fromValue.GetRawInteger()); break;
    case dtTime: SetAsTime(fromValue.GetRawInteger()); break;
    case dtTimeStamp: SetAsTimeStamp(fromValue.GetRawLargeInt()); break;
    case dtYearMonthInterval: SetYearMonthInterval(fromValue.GetRawInteger(), fromValue.SubType()); break;
    case dtDayTimeInterval: SetDayTimeInterval(fromValue.GetRawLargeInt(), fromValue.SubType()); break;
    default: break;
  }
}

// ---- Compare ---------------------------------------------------------------------------------------

// The rank of a value's type in comparisons across types: the value of the higher rank converts
// the other to its own type. Equal ranks compare the same way from either side.
static int32_t CompareRank(const TNOXValue& value) {
  switch (value.DataType()) {
    case dtTimeStamp: return 12;
    case dtDate: return 11;
    case dtTime: return 10;
    case dtYearMonthInterval: return 9;
    case dtDayTimeInterval: return 8;
    case dtChar: return 7;
    case dtByte: return 6;
    case dtBlob: return value.IsText() ? 7 : 6;
    case dtFloat: return 5;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: return 4;  // exact against a Decimal, as doubles against a Float
    case dtDecimal: return 3;
    case dtBoolean: return 2;
    default: return 0;
  }
}

// -1, 0 or 1 for the stored forms of two values of the scalar type `type`.
static int32_t CompareScalarBits(int32_t type, uint64_t a, uint64_t b) {
  switch (type) {
    case dtBoolean: return ThreeWay(static_cast<uint8_t>(a) != 0, static_cast<uint8_t>(b) != 0);
    case dtSmallInt: return ThreeWay(static_cast<int16_t>(a), static_cast<int16_t>(b));
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: return ThreeWay(static_cast<int32_t>(a), static_cast<int32_t>(b));
    case dtFloat: return CompareDoubles(BitsDouble(a), BitsDouble(b));
    default: return ThreeWay(static_cast<int64_t>(a), static_cast<int64_t>(b));
  }
}

// NULL sorts first: the order of two values of which at least one is NULL.
static int32_t NullOrder(bool thisNull, bool otherNull) { return thisNull == otherNull ? 0 : (thisNull ? -1 : 1); }

int32_t TNOXValue::CompareStoredScalars(int32_t type, bool aNull, uint64_t a, bool bNull, uint64_t b) {
  if (aNull || bNull) return NullOrder(aNull, bNull);
  return CompareScalarBits(type, a, b);
}

uint64_t TNOXValue::GetNullAndScalarBits(bool& isNull) const {
  isNull = GetNull();
  return isNull ? 0 : RawScalarBits();
}

bool TNOXValue::GetInPlaceChars(bool&, std::span<const uint8_t>&) const { return false; }

namespace {
// One side of a code-order text compare: its characters read in place, or its character buffer.
struct TCharsSide {
  bool Null = false;
  bool InPlace = false;
  TUTF16LEView Bytes;
  StringView Text;
};
}  // namespace

int32_t TNOXValue::CompareCharsCodeOrder(const TNOXValue& other, int32_t partialLength, bool ignoreCase) const {
  const auto sideOf = [](const TNOXValue& value) {
    TCharsSide side;
    std::span<const uint8_t> bytes;
    side.InPlace = value.FCharsInPlace && value.GetInPlaceChars(side.Null, bytes);
    if (side.InPlace) side.Bytes = {bytes.data(), bytes.size() / 2};
    else side.Null = value.DirectNull();
    return side;
  };
  TCharsSide a = sideOf(*this), b = sideOf(other);
  if (a.Null || b.Null) return NullOrder(a.Null, b.Null);
  if (!a.InPlace) a.Text = GetRawCharBuffer();
  if (!b.InPlace) b.Text = other.GetRawCharBuffer();
  if (a.InPlace && b.InPlace) return CompareTextCodeOrder(a.Bytes, b.Bytes, ignoreCase, partialLength);
  if (a.InPlace) return CompareTextCodeOrder(a.Bytes, b.Text, ignoreCase, partialLength);
  if (b.InPlace) return CompareTextCodeOrder(a.Text, b.Bytes, ignoreCase, partialLength);
  return CompareTextCodeOrder(a.Text, b.Text, ignoreCase, partialLength);
}

int32_t TNOXValue::Compare(const TNOXValue& other, int32_t partialLength, bool caseInsensitive,
                           int32_t compareCollation) const {
  if (other.FDataType == FDataType) {
    // The common cases read each side once: scalars from their stored form, text of the engine's
    // code order in place.
    if (IsScalarType(FDataType)) {
      bool thisNull = false, otherNull = false;
      const uint64_t a = NullAndScalarBits(thisNull), b = other.NullAndScalarBits(otherNull);
      return CompareStoredScalars(FDataType, thisNull, a, otherNull, b);
    }
    const uint32_t collation = static_cast<uint32_t>(compareCollation);
    if (FDataType == dtChar && (collation & ~CollationFlagsMask) == 0)
      return CompareCharsCodeOrder(other, partialLength,
                                   caseInsensitive || CollationHasFlag(collation, CollationCaseInsensitiveBit));
  }
  const bool thisNull = DirectNull(), otherNull = other.DirectNull();
  if (thisNull || otherNull) return NullOrder(thisNull, otherNull);
  if (other.FDataType != FDataType) {
    if (CompareRank(other) > CompareRank(*this))
      return -other.CompareWithOtherType(*this, partialLength, caseInsensitive, compareCollation);
    return CompareWithOtherType(other, partialLength, caseInsensitive, compareCollation);
  }
  if (IsScalarType(FDataType)) return CompareScalarBits(FDataType, ScalarBits(), other.ScalarBits());
  switch (FDataType) {
    case dtChar:
      return CompareWithCollation(compareCollation, GetRawCharBuffer(), other.GetRawCharBuffer(), caseInsensitive,
                                  partialLength);
    case dtByte: return CompareByteSpans(GetRawByteBuffer(), other.GetRawByteBuffer());
    case dtBlob:
      if (IsText())
        return CompareWithCollation(compareCollation, GetRawCharBuffer(), other.GetRawCharBuffer(), caseInsensitive,
                                    partialLength);
      return CompareByteSpans(GetRawByteBuffer(), other.GetRawByteBuffer());
    default: return 0;
  }
}

// An integer of this value against a number of another type; other kinds of values compare equal.
static int32_t CompareIntegerWithOther(int64_t v, const TNOXValue& other) {
  switch (other.DataType()) {
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: return ThreeWay(v, other.AsLargeInt());
    case dtFloat: return CompareDoubles(static_cast<double>(v), other.GetRawDouble());
    case dtDecimal:
      // Widened so that a BigInt scaled to ten-thousandths cannot overflow.
      return ThreeWay(static_cast<__int128>(v) * kCurrencyScale, static_cast<__int128>(other.GetRawCurrency()));
    default: return 0;
  }
}

int32_t TNOXValue::CompareWithOtherType(const TNOXValue& other, int32_t partialLength, bool caseInsensitive,
                                        int32_t compareCollation) const {
  if (IsText())
    return CompareWithCollation(compareCollation, GetRawCharBuffer(), other.AsString(), caseInsensitive,
                                partialLength);
  switch (FDataType) {
    case dtByte:
    case dtBlob: {
      const TBytes otherBytes = other.AsBytes();
      return CompareByteSpans(GetRawByteBuffer(), otherBytes);
    }
    case dtBoolean: return ThreeWay(GetRawBoolean(), other.AsBoolean());
    case dtSmallInt: return CompareIntegerWithOther(GetRawSmallInt(), other);
    case dtInteger: return CompareIntegerWithOther(GetRawInteger(), other);
    case dtBigInt: return CompareIntegerWithOther(GetRawLargeInt(), other);
    case dtFloat: return CompareDoubles(GetRawDouble(), other.AsDouble());
    case dtDecimal: return ThreeWay(GetRawCurrency(), other.AsCurrency());
    case dtDate: return ThreeWay(GetRawInteger(), other.AsDate());
    case dtTime: return ThreeWay(GetRawInteger(), other.AsTime());
    case dtTimeStamp: return ThreeWay(GetRawLargeInt(), other.AsTimeStamp());
    case dtYearMonthInterval: return ThreeWay(GetRawInteger(), other.GetYearMonthInterval(FSubType));
    case dtDayTimeInterval: return ThreeWay(GetRawLargeInt(), other.GetDayTimeInterval(FSubType));
    default: return 0;
  }
}

}  // namespace nox
