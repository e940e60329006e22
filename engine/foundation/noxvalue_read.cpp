// The typed readers of a value: each converts the stored form of the value's own type to the asked
// kind, or raises error 1011. Readers ignore the null flag (a NULL value holds the empty value of
// its type), except AsVariant.
#include <cmath>
#include <limits>

#include "noxdatetime.h"
#include "noxenv.h"
#include "noxliteral.h"
#include "noxmath.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalue_internal.h"

namespace nox {

// ---- shared steps ----------------------------------------------------------------------------------

// The stored text of a text value parsed by parse(text, result), or the conversion error of that text.
template <typename T, typename Parse>
static T ParseText(const TNOXValue& value, Parse parse) {
  // Both steps use this one copy, so the error shows exactly the text that failed to parse. The
  // raise does not return, so no half-parsed result gets out.
  const String text = value.GetRawString();
  T result{};
  if (!parse(text, result)) value.RaiseConversionError(text, false);
  return result;
}

// Tests and converts d, while shown serves only the error text. AsCurrency passes its scaled
// number as d and the unscaled value as shown, so the message names the value the caller knows.
int64_t TNOXValue::DoubleToLargeInt(double d, double shown) const {
  // 2^63 is exactly representable; everything at or beyond it (and NaN) does not fit.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
    // The strict lower bound above also turns away -2^63 itself, which does fit, so it is let
    // through here before the raise.
    if (d == -9223372036854775808.0) return MinLargeInt;
    RaiseOutOfRangeError(FormatDouble(shown), false);
  }
  // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. It must stay behind
  // the range test, as C++ leaves the cast of a double that does not fit undefined.
  return static_cast<int64_t>(d);
}

int64_t TNOXValue::ParseTextLargeInt() const { return ParseText<int64_t>(*this, TryParseLargeInt); }

// Both bounds are inclusive. The error formats the stored value and not v: a Float of 40000.7 read
// as a SmallInt is cut to 40000, fails here, and is reported with its fraction.
int64_t TNOXValue::CheckReaderRange(int64_t v, int64_t low, int64_t high) const {
  if (v < low || v > high) RaiseOutOfRangeError(AsString(), false);
  return v;
}

// ReadInt calls this for Float and Decimal only; any type but Float is read as a Currency.
int64_t TNOXValue::TruncatedLargeInt() const {
  if (FDataType == dtFloat) {
    const double d = GetRawDouble();
    return DoubleToLargeInt(d, d);
  }
  // Integer division truncates toward zero, as the Float branch does: a stored -15000 (-1.5) gives
  // -1.
  return GetRawCurrency() / kCurrencyScale;
}

// The common path of AsSmallInt, AsInteger and AsLargeInt. The width (2, 4 or 8) decides which
// types may be reinterpreted, and low and high bound the types that are converted. A type that
// finds no return in the switch ends at the conversion error below it.
int64_t TNOXValue::ReadInt(int32_t width, int64_t low, int64_t high) const {
  // Text is parsed as a 64-bit number first and narrowed afterwards, so "70000" read as a SmallInt
  // gives an out-of-range error and not a conversion error.
  if (IsText()) return CheckReaderRange(ParseTextLargeInt(), low, high);
  switch (FDataType) {
    case dtByte:
      // A Byte is reinterpreted, never parsed or widened: one that is not fixed at exactly the
      // asked width raises the conversion error.
      if (!IsFixedByteOf(width)) break;
      if (width == 2) return GetRawSmallInt();
      if (width == 4) return GetRawInteger();
      return GetRawLargeInt();
    // Boolean and SmallInt skip the range check because their values fit even the narrowest width
    // asked for.
    case dtBoolean: return GetRawBoolean() ? 1 : 0;
    case dtSmallInt: return GetRawSmallInt();
    case dtInteger: return CheckReaderRange(GetRawInteger(), low, high);
    case dtBigInt: return CheckReaderRange(GetRawLargeInt(), low, high);
    case dtFloat:
    case dtDecimal: return CheckReaderRange(TruncatedLargeInt(), low, high);
    // An interval reads as a number only when its subtype has a single field; the two helpers
    // raise for the others.
    case dtYearMonthInterval: return CheckReaderRange(GetYearMonthIntervalNumber(), low, high);
    case dtDayTimeInterval: return CheckReaderRange(GetDayTimeIntervalNumber(), low, high);
    case dtDate:
    case dtTime:
      // A Date or Time gives its stored number at its own width only. Read as a LargeInt it
      // raises, although the number would fit, and a TimeStamp likewise answers to width 8 alone.
      if (width == 4) return GetRawInteger();
      break;
    case dtTimeStamp:
      if (width == 8) return GetRawLargeInt();
      break;
    default: break;
  }
  RaiseReaderConversion();
}

// ---- text and bytes --------------------------------------------------------------------------------

String TNOXValue::AsString() const {
  // This test has to come before the switch: a CLOB has the type dtBlob as well and would
  // otherwise come out as hex digits.
  if (IsText()) return GetRawString();
  switch (FDataType) {
    case dtByte:
    case dtBlob: {
      const std::span<const uint8_t> bytes = GetRawByteBuffer();
      return BytesToHexStr(bytes.data(), bytes.size());
    }
    case dtBoolean: return String(FormatBoolean(GetRawBoolean()));
    case dtSmallInt: return IntegerToStr(GetRawSmallInt());
    case dtInteger: return IntegerToStr(GetRawInteger());
    case dtBigInt: return LargeIntToStr(GetRawLargeInt());
    case dtFloat: return FormatDouble(GetRawDouble());
    case dtDecimal: return FormatCurrency(GetRawCurrency(), 0);
    case dtDate: return FormatDate(GetRawInteger());
    case dtTime: return FormatTime(GetRawInteger(), true);
    case dtTimeStamp: return FormatTimeStamp(GetRawLargeInt(), true);
    case dtYearMonthInterval: return FormatYearMonthInterval(GetRawInteger(), FSubType);
    case dtDayTimeInterval: return FormatDayTimeInterval(GetRawLargeInt(), FSubType);
    default: RaiseConversionError(StringView(), false);
  }
  __builtin_unreachable();  // the raise slots never return
}

std::string TNOXValue::AsAnsiString() const {
  // Text has its own raw reader; every other type is formatted by AsString first and then
  // converted to the value's code page.
  return IsText() ? GetRawAnsiString() : UnicodeToAnsiText(AsString(), FCodePage);
}

TBytes TNOXValue::AsBytes() const {
  if (FDataType == dtChar || FDataType == dtByte || FDataType == dtBlob) return GetRawBytes();
  // Scalars: the stored form, little-endian, in its width.
  if (!IsScalarType(FDataType)) RaiseReaderConversion();
  // The width comes from the type, so the length of the result does too. With a width of 4, the
  // bits 258 become the bytes 02 01 00 00.
  const int32_t width = ScalarWidth();
  TBytes out(static_cast<size_t>(width));
  StoreLE(out.data(), ScalarBits(), width);
  return out;
}

// No copy is made. A contained value creates its stream on first use and keeps ownership, so
// callers must not delete the pointer, and it dies when the value changes to a type other than
// dtBlob.
TNOXMemoryStream* TNOXValue::AsBlob() const {
  if (FDataType != dtBlob) RaiseReaderConversion();
  return GetRawBlob();
}

// ---- Boolean and numbers ---------------------------------------------------------------------------

bool TNOXValue::AsBoolean() const {
  if (IsText()) return ParseText<bool>(*this, TryParseBoolean);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(1)) return GetRawBoolean();
      break;
    case dtBoolean: return GetRawBoolean();
    case dtSmallInt: return GetRawSmallInt() != 0;
    case dtInteger: return GetRawInteger() != 0;
    case dtBigInt: return GetRawLargeInt() != 0;
    // NaN reads as true, since it compares unequal to 0; negative zero reads as false.
    case dtFloat: return GetRawDouble() != 0;
    // Tests the scaled number, so 0.0001 (stored as 1) is true although AsInteger truncates the
    // same value to 0.
    case dtDecimal: return GetRawCurrency() != 0;
    default: break;
  }
  RaiseReaderConversion();
}

int16_t TNOXValue::AsSmallInt() const {
  // The cast loses nothing: ReadInt returns either a number checked against these bounds or one
  // that came from a SmallInt, a Boolean or a two-byte field.
  return static_cast<int16_t>(ReadInt(2, kMinSmallInt, kMaxSmallInt));
}

int32_t TNOXValue::AsInteger() const {
  // The common case first: an Integer read as an integer, from the direct slot where there is one.
  if (FDataType == dtInteger) return static_cast<int32_t>(ScalarBits());
  return static_cast<int32_t>(ReadInt(4, MinInteger, MaxInteger));
}

// The cast to int32_t comes before the widening so that the sign is kept: low bytes FF FF FF FF
// give -1 and not 4294967295.
int64_t TNOXValue::AsLargeInt() const {
  // An Integer (a key column, a join's operand) from the direct slot, as AsInteger reads it.
  if (FDataType == dtInteger) return static_cast<int32_t>(ScalarBits());
  return ReadInt(8, MinLargeInt, MaxLargeInt);
}

// The result is the value times kCurrencyScale, so 1.5 is returned as 15000.
int64_t TNOXValue::AsCurrency() const {
  const auto scaled = [this](int64_t v) {
    // Checks before multiplying, because the product could overflow. The largest whole number let
    // through is 922337203685477; one more would scale to 9223372036854780000, beyond 2^63 - 1.
    if (v > MaxLargeInt / kCurrencyScale || v < MinLargeInt / kCurrencyScale) RaiseOutOfRangeError(AsString(), false);
    return v * kCurrencyScale;
  };
  if (IsText()) return ParseText<int64_t>(*this, TryParseCurrency);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(8)) return GetRawCurrency();
      break;
    case dtBoolean: return GetRawBoolean() ? kCurrencyScale : 0;
    case dtSmallInt: return GetRawSmallInt() * kCurrencyScale;
    // The scale is an int64_t, so the product is computed in 64 bits and even the largest Integer
    // fits without a check.
    case dtInteger: return GetRawInteger() * kCurrencyScale;
    case dtBigInt: return scaled(GetRawLargeInt());
    // The default rounding mode rounds ties to even.
    case dtFloat: {
      const double d = GetRawDouble();
      // Rounds where ReadInt truncates: 0.03125 scales to 312.5 and becomes 312, that is 0.0312.
      // NaN and results too large are caught in DoubleToLargeInt.
      return DoubleToLargeInt(std::nearbyint(d * kCurrencyScale), d);
    }
    case dtDecimal: return GetRawCurrency();
    default: break;
  }
  RaiseReaderConversion();
}

double TNOXValue::AsDouble() const {
  if (IsText()) return ParseText<double>(*this, TryParseDouble);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(8)) return GetRawDouble();
      break;
    case dtBoolean: return GetRawBoolean() ? 1.0 : 0.0;
    case dtSmallInt: return GetRawSmallInt();
    case dtInteger: return GetRawInteger();
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 comes back as
    // 9007199254740992.
    case dtBigInt: return static_cast<double>(GetRawLargeInt());
    case dtFloat: return GetRawDouble();
    // The cast comes before the division to keep the fraction: 15000 gives 1.5, where an integer
    // division would give 1.
    case dtDecimal: return static_cast<double>(GetRawCurrency()) / kCurrencyScale;
    default: break;
  }
  RaiseReaderConversion();
}

// ---- dates and times -------------------------------------------------------------------------------

int32_t TNOXValue::AsDate() const {
  if (IsText()) return ParseText<int32_t>(*this, TryParseDate);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(4)) return GetRawInteger();
      break;
    case dtDate: return GetRawInteger();
    case dtTimeStamp: return TimeStampToDayNumber(GetRawLargeInt());
    default: break;
  }
  RaiseReaderConversion();
}

int32_t TNOXValue::AsTime() const {
  if (IsText()) return ParseText<int32_t>(*this, TryParseTime);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(4)) return GetRawInteger();
      break;
    case dtTime: return GetRawInteger();
    case dtTimeStamp: return TimeStampToTimeMSecs(GetRawLargeInt());
    default: break;
  }
  RaiseReaderConversion();
}

int64_t TNOXValue::AsTimeStamp() const {
  if (IsText()) return ParseText<int64_t>(*this, TryParseTimeStamp);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(8)) return GetRawLargeInt();
      break;
    case dtDate: return DayNumberToTimeStamp(GetRawInteger());
    // The milliseconds are taken over as they are, with no day added. AsDate has no such case, so
    // a Time read as a Date raises.
    case dtTime: return GetRawInteger();
    case dtTimeStamp: return GetRawLargeInt();
    default: break;
  }
  RaiseReaderConversion();
}

double TNOXValue::AsDateTime() const {
  switch (FDataType) {
    case dtDate: return DayNumberToDateTime(GetRawInteger());
    case dtTime: return TimeMSecsToDateTime(GetRawInteger());
    case dtTimeStamp: return TimeStampToDateTime(GetRawLargeInt());
    default:
      // Text and an eight-byte fixed Byte go through AsTimeStamp, so text here must parse as a
      // time stamp. Numbers are not accepted and raise below.
      if (IsText() || IsFixedByteOf(8)) return TimeStampToDateTime(AsTimeStamp());
  }
  RaiseReaderConversion();
}

// ---- intervals -------------------------------------------------------------------------------------

int32_t TNOXValue::AsYearMonthInterval() const {
  if (IsText()) return GetYearMonthInterval(iqYearToMonth);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(4)) return GetRawInteger();
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
    case dtFloat:
    // A plain number counts months, the unit in which GetYearMonthInterval also returns its
    // result. AsInteger drops a fraction and raises beyond 32 bits.
    case dtDecimal: return AsInteger();
    case dtYearMonthInterval: return GetRawInteger();
    default: break;
  }
  RaiseReaderConversion();
}

int64_t TNOXValue::AsDayTimeInterval() const {
  if (IsText()) return GetDayTimeInterval(iqDayToMSecond);
  switch (FDataType) {
    case dtByte:
      if (IsFixedByteOf(8)) return GetRawLargeInt();
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
    case dtFloat:
    // A plain number counts days here, not milliseconds, and passes through AsInteger: a Float of
    // 1.9 is one day.
    case dtDecimal: return DayNumberToTimeStamp(AsInteger());
    case dtDayTimeInterval: return GetRawLargeInt();
    default: break;
  }
  RaiseReaderConversion();
}

// The ms in one unit of a single-field day-time qualifier; 0 for any other qualifier.
static int64_t DayTimeUnit(int32_t q) { return (q & (q - 1)) == 0 ? DayTimeQualifierUnit(q) : 0; }

int32_t TNOXValue::GetYearMonthInterval(int32_t q) const {
  if (IsText())
    return ParseText<int32_t>(*this, [q](StringView text, int32_t& v) {
      return TryParseYearMonthInterval(text, q, v);
    });
  // This range test leans on the order of the dt constants; a type inserted between these two
  // would count as numeric.
  const bool numeric = FDataType >= dtSmallInt && FDataType <= dtDecimal;
  // A BLOB that is not text is accepted too and read through its leading bytes. GetDayTimeInterval
  // has no such case.
  if (IsFixedByteOf(4) || FDataType == dtYearMonthInterval || (FDataType == dtBlob && FSubType == 0))
    return EncodeYearMonthInterval(DecodeYearMonthInterval(GetRawInteger(), q));
  if (numeric && q == iqMonth) return AsInteger();
  // Multiplies in 64 bits so that the check sees the true product: 178956970 years give 2147483640
  // months and pass, while 178956971 give 2147483652 and raise.
  if (numeric && q == iqYear) return static_cast<int32_t>(CheckReaderRange(int64_t{AsInteger()} * 12, MinInteger, MaxInteger));
  RaiseReaderConversion();
}

int64_t TNOXValue::GetDayTimeInterval(int32_t q) const {
  if (IsText())
    return ParseText<int64_t>(*this, [q](StringView text, int64_t& v) {
      return TryParseDayTimeInterval(text, q, v);
    });
  if (IsFixedByteOf(8) || FDataType == dtDayTimeInterval)
    return EncodeDayTimeInterval(DecodeDayTimeInterval(GetRawLargeInt(), q));
  const int64_t unit = DayTimeUnit(q);
  // A qualifier that spans several fields has unit 0 and is refused for numbers, which also keeps
  // the divisions below from dividing by zero.
  if (FDataType >= dtSmallInt && FDataType <= dtDecimal && unit != 0) {
    // Days are limited to the Integer range, as in AsDayTimeInterval; smaller units may use the
    // full 64 bits.
    const int64_t count = q == iqDay ? AsInteger() : AsLargeInt();
    // Dividing the limits by the unit finds an overflow before it can happen. With a unit of 1000,
    // a count of 90 passes and gives 90000.
    if (count > MaxLargeInt / unit || count < MinLargeInt / unit) RaiseOutOfRangeError(AsString(), false);
    return count * unit;
  }
  RaiseReaderConversion();
}

// The stored number is decoded under the value's own subtype. A year-to-month interval has two
// fields and no single number, so it raises.
int32_t TNOXValue::GetYearMonthIntervalNumber() const {
  const TNOXYearMonthIntervalParts parts = DecodeYearMonthInterval(GetRawInteger(), FSubType);
  if (FSubType == iqYear) return parts.Years;
  if (FSubType == iqMonth) return parts.Months;
  RaiseReaderConversion();
}

int64_t TNOXValue::GetDayTimeIntervalNumber() const {
  const TNOXDayTimeIntervalParts parts = DecodeDayTimeInterval(GetRawLargeInt(), FSubType);
  switch (FSubType) {
    case iqDay: return parts.Days;
    case iqHour: return parts.Hours;
    case iqMinute: return parts.Minutes;
    case iqSecond: return parts.Seconds;
    case iqMSecond: return parts.MSeconds;
    // Only the five single-field subtypes have a number; one such as day-to-millisecond ends here.
    default: RaiseReaderConversion();
  }
}

// ---- variant ---------------------------------------------------------------------------------------

TNOXVariant TNOXValue::AsVariant() const {
  TNOXVariant v;
  using K = TNOXVariantKind;
  // Needed because a NULL scalar holds zero bits: without this test a NULL Integer would come out
  // as the number 0.
  if (GetNull() || FDataType == dtUnknown) {
    v.Kind = K::Null;
    return v;
  }
  switch (FDataType) {
    case dtChar: v.Kind = K::UnicodeString; v.Text = GetRawString(); break;
    case dtByte: v.Kind = K::ByteArray; v.Bytes = AsBytes(); break;
    case dtBlob:
      if (IsText()) { v.Kind = K::UnicodeString; v.Text = GetRawString(); }
      else { v.Kind = K::ByteArray; v.Bytes = AsBytes(); }
      break;
    case dtBoolean: v.Kind = K::Boolean; v.Int = GetRawBoolean() ? 1 : 0; break;
    case dtSmallInt: v.Kind = K::SmallInt; v.Int = GetRawSmallInt(); break;
    case dtInteger: v.Kind = K::Integer; v.Int = GetRawInteger(); break;
    case dtBigInt: v.Kind = K::Int64; v.Int = GetRawLargeInt(); break;
    case dtFloat: v.Kind = K::Double; v.Float = GetRawDouble(); break;
    // Int carries the scaled number, so a reader of the variant must divide by kCurrencyScale: 1.5
    // arrives as 15000.
    case dtDecimal: v.Kind = K::Currency; v.Int = GetRawCurrency(); break;
    case dtDate:
    case dtTime:
    case dtTimeStamp: v.Kind = K::DateTime; v.Float = AsDateTime(); break;
    // Intervals share their kind with plain Integers and BigInts, and the subtype is not passed
    // on, so the variant alone does not tell them apart.
    case dtYearMonthInterval: v.Kind = K::Integer; v.Int = GetRawInteger(); break;
    case dtDayTimeInterval: v.Kind = K::Int64; v.Int = GetRawLargeInt(); break;
    default: v.Kind = K::Null; break;
  }
  return v;
}

}  // namespace nox
