// The typed writers of a value: each marks the value not NULL, converts its input to the value's
// own type and stores it through the raw accessors, or raises error 1011 and stores nothing.
#include <cmath>
#include <limits>

#include "noxdatetime.h"
#include "noxenv.h"
#include "noxliteral.h"
#include "noxmath.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvalue_internal.h"

namespace nox {

namespace {
// Turns an input of one C++ type, such as text, an integer, a Currency count, a double, a day or a
// variant, into the stored form of a value whose type is set by FDataType and refined by FSubType,
// FScale and FCodePage. A writer clears the null flag, branches on that type, checks what could
// fail and then stores. The integer setters meet in WriteInt, days and times in WriteDayOrTime,
// and SetAsVariant picks a setter by the variant's kind. The Raise calls must not return, because
// the code after them goes on to store.
constexpr int64_t kMaxTimeMSecs = MSecsPerDay - 1;
// The last millisecond of the last calendar day. The widening to 64 bits comes before the product,
// as 25 days of milliseconds already exceed a 32-bit integer.
constexpr int64_t kMaxTimeStamp = (int64_t{MaxDayNumber} + 1) * MSecsPerDay - 1;

bool InRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// True when v is a day number (Date), a time of day in ms (Time) or a ms count (Timestamp) of the
// calendar: day 1 to the last day. Every writer of these types applies this one rule.
bool InCalendar(int32_t type, int64_t v) {
  switch (type) {
    case dtDate: return InRange(v, 1, MaxDayNumber);
    case dtTime: return InRange(v, 0, kMaxTimeMSecs);
    // A Timestamp starts at 0, inside day 0, while a Date starts at day 1. So 5 passes as a
    // Timestamp or a Time but, taken as a timestamp, has no valid Date.
    default: return InRange(v, 0, kMaxTimeStamp);
  }
}
}  // namespace

// Here v is a count of 1/kCurrencyScale units, not a whole number. It is rounded to the declared
// scale before storing, so the stored count carries no digits beyond FScale.
void TNOXValue::StoreDecimal(int64_t v) { SetRawCurrency(RoundCurrency(FScale, v)); }

// ---- text and bytes --------------------------------------------------------------------------------

void TNOXValue::SetAsString(StringView value) {
  // Text targets take the input unchanged; the others parse it first. The parsers report failure
  // through their result, and refuse() turns that into an error naming the input text.
  SetRawNull(false);
  if (IsText()) {
    SetRawString(value);
    return;
  }
  const auto refuse = [&] { RaiseConversionError(value, true); };
  switch (FDataType) {
    case dtByte:
    case dtBlob: {
      TBytes bytes;
      if (!TryHexStrToBytes(value, bytes)) refuse();
      SetRawBytes(bytes);
      return;
    }
    case dtBoolean: {
      bool b = false;
      if (!TryParseBoolean(value, b)) refuse();
      SetRawBoolean(b);
      return;
    }
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: {
      int64_t v = 0;
      if (!TryParseLargeInt(value, v)) refuse();
      // The text is parsed as 64 bits and checked before the cast, which would otherwise wrap:
      // "40000" for a SmallInt would be stored as -25536.
      const bool fits = FDataType == dtBigInt || (FDataType == dtInteger ? InRange(v, MinInteger, MaxInteger)
                                                                          : InRange(v, kMinSmallInt, kMaxSmallInt));
      // The message names the text that did not fit (not the value held before).
      if (!fits) RaiseOutOfRangeError(value, false);
      if (FDataType == dtSmallInt) SetRawSmallInt(static_cast<int16_t>(v));
      else if (FDataType == dtInteger) SetRawInteger(static_cast<int32_t>(v));
      else SetRawLargeInt(v);
      return;
    }
    case dtFloat: {
      double d = 0;
      if (!TryParseDouble(value, d)) refuse();
      SetRawDouble(d);
      return;
    }
    case dtDecimal: {
      int64_t c = 0;
      if (!TryParseCurrency(value, c)) refuse();
      StoreDecimal(c);
      return;
    }
    case dtDate:
    case dtTime: {
      int32_t v = 0;
      if (!(FDataType == dtDate ? TryParseDate(value, v) : TryParseTime(value, v))) refuse();
      SetRawInteger(v);
      return;
    }
    case dtTimeStamp: {
      int64_t ts = 0;
      if (!TryParseTimeStamp(value, ts)) refuse();
      SetRawLargeInt(ts);
      return;
    }
    case dtYearMonthInterval: {
      int32_t months = 0;
      // FSubType tells the parser which interval fields the text must hold, so the same text can
      // suit one interval value and be refused by another.
      if (!TryParseYearMonthInterval(value, FSubType, months)) refuse();
      SetRawInteger(months);
      return;
    }
    case dtDayTimeInterval: {
      int64_t ms = 0;
      if (!TryParseDayTimeInterval(value, FSubType, ms)) refuse();
      SetRawLargeInt(ms);
      return;
    }
    default: refuse();
  }
}

// A text value keeps the ANSI bytes as its input, without a detour through Unicode. Other types
// decode them by the value's code page and share the parsing in SetAsString, which also clears the
// null flag.
void TNOXValue::SetAsAnsiString(std::string_view value) {
  if (IsText()) {
    SetRawNull(false);
    SetRawAnsiString(value);
  } else {
    SetAsString(AnsiToUnicodeText(value, FCodePage));
  }
}

void TNOXValue::SetAsUnicodeString(StringView value) { SetAsString(value); }

// Character, Byte and Blob values take the whole array. A scalar is rebuilt from its leading bytes
// in little-endian order, and extra bytes are ignored: at width 4, 01 00 00 00 FF gives 1.
void TNOXValue::SetAsBytes(std::span<const uint8_t> value) {
  SetRawNull(false);
  if (FDataType == dtChar || FDataType == dtByte || FDataType == dtBlob) {
    SetRawBytes(value);
    return;
  }
  // The width of the stored form (0 for type 0); a shorter array is refused.
  const int32_t width = IsScalarType(FDataType) ? ScalarWidth() : 0;
  // Width 0 must be refused here too, since no length check would stop an array for a type that
  // has no scalar form.
  if (width == 0 || value.size() < static_cast<size_t>(width))
    RaiseConversionError(BytesToHexStr(value.data(), value.size()), true);
  SetScalarBits(LoadLE(value.data(), width));
}

void TNOXValue::SetAsBlob(TNOXMemoryStream& stream) {
  SetRawNull(false);
  // A stream has no short text for the message, so the error carries TextForMessage() instead.
  if (FDataType != dtBlob) RaiseConversionError(TextForMessage(), true);
  SetRawBlob(&stream, 0);
}

// ---- Boolean and numbers ---------------------------------------------------------------------------

void TNOXValue::SetAsBoolean(bool value) {
  SetRawNull(false);
  if (IsText()) {
    SetRawString(FormatBoolean(value));
    return;
  }
  switch (FDataType) {
    case dtByte:
      // A Byte value of fixed length 1 shares the Boolean store below. Any other length leaves the
      // switch and ends at the common conversion error.
      if (!IsFixedByteOf(1)) break;
      [[fallthrough]];
    case dtBoolean: SetRawBoolean(value); return;
    case dtSmallInt: SetRawSmallInt(value ? 1 : 0); return;
    case dtInteger: SetRawInteger(value ? 1 : 0); return;
    case dtBigInt: SetRawLargeInt(value ? 1 : 0); return;
    case dtFloat: SetRawDouble(value ? 1.0 : 0.0); return;
    // Decimal storage counts 1/kCurrencyScale units, so true must be one whole kCurrencyScale; a
    // plain 1 would be the smallest fraction.
    case dtDecimal: SetRawCurrency(value ? kCurrencyScale : 0); return;
    default: break;
  }
  RaiseConversionError(FormatBoolean(value), true);
}

// Common path of the three integer setters. Here width is the byte size of the caller's declared
// type, not of the number: it decides whether Byte, Date, Time and Timestamp values accept the
// input at all, while the other types look at the number alone.
void TNOXValue::WriteInt(int64_t v, int32_t width) {
  SetRawNull(false);
  // Formatting is put off until a text store or an error needs it, which keeps plain numeric
  // writes free of string work.
  const auto text = [v] { return LargeIntToStr(v); };
  const auto checkRange = [&](int64_t low, int64_t high) {
    if (!InRange(v, low, high)) RaiseOutOfRangeError(text(), true);
  };
  // Text is asked for only by the types that can hold it: a row's RowID and every integer
  // parameter come through here.
  switch (FDataType) {
    case dtChar:
    case dtBlob:
      if (!IsText()) break;
      SetRawString(text());
      return;
    case dtByte:
      // A fixed Byte value takes an integer of exactly its own length, so nothing is cut off or
      // padded.
      if (!IsFixedByteOf(width)) break;
      if (width == 2) SetRawSmallInt(static_cast<int16_t>(v));
      else if (width == 4) SetRawInteger(static_cast<int32_t>(v));
      else SetRawLargeInt(v);
      return;
    // Positive numbers store true; 0 and negative ones such as -1 store false.
    case dtBoolean: SetRawBoolean(v > 0); return;
    case dtSmallInt:
      checkRange(kMinSmallInt, kMaxSmallInt);
      SetRawSmallInt(static_cast<int16_t>(v));
      return;
    case dtInteger:
      checkRange(MinInteger, MaxInteger);
      SetRawInteger(static_cast<int32_t>(v));
      return;
    case dtBigInt: SetRawLargeInt(v); return;
    // A double holds integers exactly up to 2^53; beyond that the nearest double is stored, so
    // 9007199254740993 becomes 9007199254740992.
    case dtFloat: SetRawDouble(static_cast<double>(v)); return;
    case dtDecimal:
      // Dividing the limits instead of multiplying v keeps the test itself from overflowing, and
      // guarantees that the product below fits 64 bits. A whole number has no fraction to round,
      // so StoreDecimal is not needed.
      checkRange(MinLargeInt / kCurrencyScale, MaxLargeInt / kCurrencyScale);
      SetRawCurrency(v * kCurrencyScale);
      return;
    case dtDate:
    case dtTime:
      // Days and times of day are 32-bit values, so only SetAsInteger may write them;
      // SetAsLargeInt(5) into a Date is refused although 5 would fit.
      if (width != 4) break;
      // A negative number is a conversion error, whereas a number past the calendar, or day 0 for
      // a Date, is an out-of-range error. The order of the two tests decides which one the caller
      // sees.
      if (v < 0) RaiseConversionError(text(), true);
      // A day or time outside the calendar would sort and print as garbage: refuse it.
      if (!InCalendar(FDataType, v)) RaiseOutOfRangeError(text(), true);
      SetRawInteger(static_cast<int32_t>(v));
      return;
    case dtTimeStamp:
      // The mirror of the Date and Time rule: a timestamp is a 64-bit count, so the narrower
      // setters are refused.
      if (width != 8) break;
      if (v < 0) RaiseConversionError(text(), true);
      if (!InCalendar(FDataType, v)) RaiseOutOfRangeError(text(), true);
      SetRawLargeInt(v);
      return;
    case dtYearMonthInterval:
      // The number counts units of the interval's qualifier, not months. It must fit 32 bits
      // before the cast; the helper then checks the scaling to months.
      checkRange(MinInteger, MaxInteger);
      SetYearMonthIntervalNumber(static_cast<int32_t>(v));
      return;
    case dtDayTimeInterval: SetDayTimeIntervalNumber(v); return;
    default: break;
  }
  RaiseConversionError(text(), true);
}

void TNOXValue::SetAsSmallInt(int16_t value) { WriteInt(value, 2); }
void TNOXValue::SetAsInteger(int32_t value) { WriteInt(value, 4); }
void TNOXValue::SetAsLargeInt(int64_t value) { WriteInt(value, 8); }

void TNOXValue::SetAsCurrency(int64_t value) {
  SetRawNull(false);
  // A Decimal takes the count rounded to its scale: every Decimal result of the arithmetic comes
  // here, so that case goes first.
  if (FDataType == dtDecimal) {
    StoreDecimal(value);
    return;
  }
  const auto text = [value] { return FormatCurrency(value, 0); };
  if (IsText()) {
    SetRawString(text());
    return;
  }
  // Integer division drops the fraction toward zero, so 2.99 gives 2 and -2.99 gives -2. The range
  // tests below use this result: -32768.5 still fits a SmallInt, as -32768.
  const int64_t whole = value / kCurrencyScale;
  switch (FDataType) {
    case dtByte:
      if (!IsFixedByteOf(8)) break;
      // Eight bytes hold the scaled count itself, not the whole number.
      SetRawCurrency(value);
      return;
    // The test uses the unscaled input count, so 0.5 stores true although its whole part is 0.
    case dtBoolean: SetRawBoolean(value > 0); return;
    case dtSmallInt:
      if (!InRange(whole, kMinSmallInt, kMaxSmallInt)) RaiseOutOfRangeError(text(), true);
      SetRawSmallInt(static_cast<int16_t>(whole));
      return;
    case dtInteger:
      if (!InRange(whole, MinInteger, MaxInteger)) RaiseOutOfRangeError(text(), true);
      SetRawInteger(static_cast<int32_t>(whole));
      return;
    // No range check is needed, as dividing can only bring the count closer to zero.
    case dtBigInt: SetRawLargeInt(whole); return;
    case dtFloat: SetRawDouble(static_cast<double>(value) / kCurrencyScale); return;
    default: break;
  }
  RaiseConversionError(text(), true);
}

void TNOXValue::SetAsDouble(double value) {
  SetRawNull(false);
  const auto text = [value] { return FormatDouble(value); };
  if (IsText()) {
    SetRawString(text());
    return;
  }
  switch (FDataType) {
    case dtByte:
      if (!IsFixedByteOf(8)) break;
      SetRawDouble(value);
      return;
    case dtBoolean: SetRawBoolean(value > 0); return;
    case dtSmallInt:
    case dtInteger: {
      // The double becomes a 64-bit integer first and is range-checked there, so the narrowing
      // casts below see only numbers that fit.
      const int64_t whole = DoubleToLargeInt(value, value);
      const bool fits = FDataType == dtSmallInt ? InRange(whole, kMinSmallInt, kMaxSmallInt)
                                                : InRange(whole, MinInteger, MaxInteger);
      if (!fits) RaiseOutOfRangeError(text(), true);
      if (FDataType == dtSmallInt) SetRawSmallInt(static_cast<int16_t>(whole));
      else SetRawInteger(static_cast<int32_t>(whole));
      return;
    }
    case dtBigInt: SetRawLargeInt(DoubleToLargeInt(value, value)); return;
    case dtFloat: SetRawDouble(value); return;
    case dtDecimal: {
      // Rounding to FScale comes first, then scaling. The product can miss a whole number by a
      // binary remainder, as 0.29 * 100 gives 28.999999999999996, so std::round restores the whole
      // count before the conversion.
      const double scaled = std::round(RoundDouble(FScale, value) * kCurrencyScale);
      SetRawCurrency(DoubleToLargeInt(scaled, value));
      return;
    }
    default: break;
  }
  RaiseConversionError(text(), true);
}

// ---- dates and times -------------------------------------------------------------------------------

void TNOXValue::WriteDayOrTime(int32_t value, int32_t ownType, String (*format)(int32_t),
                               int64_t (*toTimeStamp)(int32_t)) {
  SetRawNull(false);
  if (IsText()) {
    SetRawString(format(value));
    return;
  }
  if (IsFixedByteOf(4)) {
    SetRawInteger(value);
  } else if (FDataType == ownType || FDataType == dtTimeStamp) {
    if (!InCalendar(ownType, value)) RaiseOutOfRangeError(IntegerToStr(value), true);
    if (FDataType == ownType) SetRawInteger(value);
    else SetRawLargeInt(toTimeStamp(value));
  } else {
    RaiseConversionError(format(value), true);
  }
}

void TNOXValue::SetAsDate(int32_t value) {
  WriteDayOrTime(value, dtDate, FormatDate, DayNumberToTimeStamp);
}

// A time written into a Timestamp falls on today's local date.
void TNOXValue::SetAsTime(int32_t value) {
  // The lambdas must stay without captures, or they no longer convert to the function pointers
  // WriteDayOrTime takes. The date is read at the moment of the write: 3,600,000 becomes 01:00
  // today.
  WriteDayOrTime(
      value, dtTime, [](int32_t ms) { return FormatTime(ms, true); },
      [](int32_t ms) { return DayNumberToTimeStamp(CurrentDate(false)) + ms; });
}

void TNOXValue::SetAsTimeStamp(int64_t value) {
  SetRawNull(false);
  if (IsText()) {
    SetRawString(FormatTimeStamp(value, true));
    return;
  }
  switch (FDataType) {
    case dtByte:
      if (!IsFixedByteOf(8)) break;
      SetRawLargeInt(value);
      return;
    case dtDate:
    case dtTime:
    case dtTimeStamp: {
      // Before day 0 there is no date and no time of day; a Date also needs a day of the calendar.
      if (value < 0) RaiseConversionError(LargeIntToStr(value), true);
      // This covers the three types at once; a Time needs no further test after it, since the part
      // of a day is within range by then.
      if (!InCalendar(dtTimeStamp, value)) RaiseOutOfRangeError(LargeIntToStr(value), true);
      if (FDataType == dtTimeStamp) {
        SetRawLargeInt(value);
        return;
      }
      if (FDataType == dtTime) {
        SetRawInteger(TimeStampToTimeMSecs(value));
        return;
      }
      const int32_t day = TimeStampToDayNumber(value);
      // Timestamps of day 0 pass the check above but have no Date: 86,399,999 is refused here, and
      // 86,400,000 is day 1.
      if (!InCalendar(dtDate, day)) RaiseOutOfRangeError(LargeIntToStr(value), true);
      SetRawInteger(day);
      return;
    }
    default: break;
  }
  RaiseConversionError(FormatTimeStamp(value, true), true);
}

void TNOXValue::SetAsDateTime(double value) {
  SetRawNull(false);
  // A date-time beyond the calendar has no timestamp: refused on every path, as the integer
  // writers refuse such days.
  const int64_t ts = DateTimeToTimeStamp(value);
  if (!std::isfinite(value) || std::fabs(value) > MaxDayNumber || !InCalendar(dtTimeStamp, ts))
    RaiseOutOfRangeError(FormatDouble(value), true);
  // Date, Time and Timestamp reuse the timestamp writer, which splits off the needed part. It can
  // still refuse a Date that falls on day 0.
  if (FDataType == dtDate || FDataType == dtTime || FDataType == dtTimeStamp) SetAsTimeStamp(ts);
  else if (IsText()) SetRawString(FormatTimeStamp(ts, true));
  else if (IsFixedByteOf(8)) SetRawLargeInt(ts);
  else RaiseConversionError(FormatTimeStamp(ts, true), true);
}

// ---- intervals -------------------------------------------------------------------------------------

void TNOXValue::SetAsYearMonthInterval(int32_t value) {
  SetRawNull(false);
  if (IsText()) SetRawString(FormatYearMonthInterval(value, iqYearToMonth));
  else if (IsFixedByteOf(4) || FDataType == dtYearMonthInterval) SetRawInteger(value);
  else RaiseConversionError(FormatYearMonthInterval(value, iqYearToMonth), true);
}

void TNOXValue::SetAsDayTimeInterval(int64_t value) {
  SetRawNull(false);
  if (IsText()) SetRawString(FormatDayTimeInterval(value, iqDayToMSecond));
  else if (IsFixedByteOf(8) || FDataType == dtDayTimeInterval) SetRawLargeInt(value);
  else RaiseConversionError(FormatDayTimeInterval(value, iqDayToMSecond), true);
}

void TNOXValue::SetYearMonthInterval(int32_t value, int32_t q) {
  SetRawNull(false);
  if (IsText()) {
    SetRawString(FormatYearMonthInterval(value, q));
    return;
  }
  if (FDataType == dtByte || (FDataType == dtBlob && FSubType == 0) || FDataType == dtYearMonthInterval) {
    SetRawInteger(value);
    return;
  }
  // The range test relies on the numeric type codes being consecutive from dtSmallInt to
  // dtDecimal. A number can stand for a single field only, so a year-to-month interval is refused.
  if (FDataType >= dtSmallInt && FDataType <= dtDecimal && (q == iqMonth || q == iqYear)) {
    const TNOXYearMonthIntervalParts parts = DecodeYearMonthInterval(value, q);
    // Going through SetAsInteger applies the target's own range check and scaling.
    SetAsInteger(q == iqMonth ? parts.Months : parts.Years);
    return;
  }
  RaiseConversionError(FormatYearMonthInterval(value, q), true);
}

void TNOXValue::SetDayTimeInterval(int64_t value, int32_t q) {
  SetRawNull(false);
  if (IsText()) {
    SetRawString(FormatDayTimeInterval(value, q));
    return;
  }
  if (FDataType == dtByte || (FDataType == dtBlob && FSubType == 0) || FDataType == dtDayTimeInterval) {
    SetRawLargeInt(value);
    return;
  }
  // As above, a single-field qualifier yields one number, written with the target's checks. A
  // qualifier spanning several fields reaches the default and ends at the conversion error.
  if (FDataType >= dtSmallInt && FDataType <= dtDecimal) {
    const TNOXDayTimeIntervalParts parts = DecodeDayTimeInterval(value, q);
    switch (q) {
      case iqMSecond: SetAsLargeInt(parts.MSeconds); return;
      case iqSecond: SetAsLargeInt(parts.Seconds); return;
      case iqMinute: SetAsLargeInt(parts.Minutes); return;
      case iqHour: SetAsLargeInt(parts.Hours); return;
      case iqDay: SetAsInteger(parts.Days); return;
      default: break;
    }
  }
  RaiseConversionError(FormatDayTimeInterval(value, q), true);
}

// Expects the null flag to be cleared already, as WriteInt does. The product is tested in 64 bits:
// 200,000,000 years are 2,400,000,000 months, more than 32 bits hold.
void TNOXValue::SetYearMonthIntervalNumber(int32_t value) {
  if (FSubType == iqMonth) {
    SetRawInteger(value);
  } else if (FSubType == iqYear) {
    if (!InRange(int64_t{value} * 12, MinInteger, MaxInteger)) RaiseOutOfRangeError(IntegerToStr(value), true);
    SetRawInteger(value * 12);
  } else {
    RaiseConversionError(TextForMessage(), false);
  }
}

void TNOXValue::SetDayTimeIntervalNumber(int64_t value) {
  TNOXDayTimeIntervalParts parts;
  switch (FSubType) {
    // The cast may cut the number here, but the range check below raises before such parts are
    // encoded.
    case iqDay: parts.Days = static_cast<int32_t>(value); break;
    case iqHour: parts.Hours = value; break;
    case iqMinute: parts.Minutes = value; break;
    case iqSecond: parts.Seconds = value; break;
    case iqMSecond: parts.MSeconds = value; break;
    default: RaiseConversionError(TextForMessage(), false);
  }
  // Days beyond 32 bits, or a count whose milliseconds do not fit 64 bits, would wrap around.
  const int64_t unit = DayTimeQualifierUnit(FSubType);
  // Days are limited by their 32-bit field, the other units by the 64-bit millisecond total. For
  // hours, at 3,600,000 ms each, the largest number accepted is 2,562,047,788,015.
  const bool fits = FSubType == iqDay ? InRange(value, MinInteger, MaxInteger)
                                      : InRange(value, MinLargeInt / unit, MaxLargeInt / unit);
  if (!fits) RaiseOutOfRangeError(LargeIntToStr(value), true);
  SetRawLargeInt(EncodeDayTimeInterval(parts));
}

// ---- variant ---------------------------------------------------------------------------------------

void TNOXValue::SetAsVariant(const TNOXVariant& value) {
  using K = TNOXVariantKind;
  if (value.Kind == K::Empty || value.Kind == K::Null) {
    SetNull(true);
    return;
  }
  SetNull(false);
  const bool byteTarget = FDataType == dtByte || (FDataType == dtBlob && FSubType == 0);
  if (VariantIsByteArray(value)) {
    // Narrower than SetAsBytes, which would also fill characters and scalars: a variant byte array
    // goes to Byte and Blob values only.
    if (FDataType != dtByte && FDataType != dtBlob)
      RaiseConversionError(BytesToHexStr(value.Bytes.data(), value.Bytes.size()), false);
    SetAsBytes(value.Bytes);
    return;
  }
  switch (value.Kind) {
    case K::ShortInt:
    case K::Byte:
    case K::SmallInt: SetAsSmallInt(static_cast<int16_t>(value.Int)); return;
    case K::Integer:
    // An unsigned kind takes the next wider setter, since a Word of 40,000 does not fit 16 bits
    // and a LongWord of 4,000,000,000 does not fit 32.
    case K::Word: SetAsInteger(static_cast<int32_t>(value.Int)); return;
    case K::LongWord:
    case K::Int64: SetAsLargeInt(value.Int); return;
    case K::Single:
    case K::Double:
      // Floating-point input for a date or time type is read as a date-time, because SetAsDouble
      // has no case for these types.
      if (FDataType == dtDate || FDataType == dtTime || FDataType == dtTimeStamp) SetAsDateTime(value.Float);
      else SetAsDouble(value.Float);
      return;
    case K::Currency: SetAsCurrency(value.Int); return;
    case K::DateTime: SetAsDateTime(value.Float); return;
    case K::Boolean: SetAsBoolean(value.Int != 0); return;
    case K::UnicodeString:
      if (byteTarget) {
        TBytes bytes(value.Text.size() * 2);
        uint8_t* p = bytes.data();
        // Characters go in as two bytes, low byte first, so "A" becomes 41 00. The buffer was
        // sized for exactly this.
        for (Char c : value.Text) p = StoreLE(p, c, 2);
        SetAsBytes(bytes);
      } else {
        SetAsString(value.Text);
      }
      return;
    case K::AnsiString:
      if (byteTarget) {
        // ANSI text is already bytes and is passed on without code page conversion.
        SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.Ansi.data()), value.Ansi.size()));
      } else {
        SetAsString(AnsiToUnicodeText(value.Ansi, FCodePage));
      }
      return;
    default: RaiseConversionError(StringView(), true);
  }
}

}  // namespace nox
