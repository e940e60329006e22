// The engine component's SQL-literal conversions between date-times, intervals, numbers, bytes
// and text and the SQL text the engine reads; each uses the engine's own literal forms.
#include "noxcomps.h"

#include "noxdatetime.h"
#include "noxliteral.h"
#include "noxstring.h"

namespace nox {

namespace {

// Converts both ways between the component's native values and SQL text. The outbound methods hand
// the value to a formatter; the inbound ones call a TryParse function and turn its refusal into an
// EConvertError through RaiseConvertError. Interval methods first translate the type enumeration
// into a qualifier through two tables, and the functions that find the type of a qualifier search
// the same tables backwards. Nothing is kept between calls.
[[noreturn]] void RaiseConvertError(const char16_t* Msg) { throw EConvertError(Msg); }

// The interval qualifier of each year-month type (ymUnknown has none).
constexpr int32_t YearMonthQualifiers[] = {0, 4, 2, 6};
// The interval qualifier of each day-time type: day 128, hour 64, minute 32, second 16, ms 8.
constexpr int32_t DayTimeQualifiers[] = {0, 128, 64, 32, 16, 8, 192, 224, 240, 248, 96, 112, 120, 48, 56, 24};

int32_t QualifierOf(TNOXYearMonthIntervalType Type) {
  const auto Index = static_cast<size_t>(Type);
  // The enumeration's ordinal is the table index, so both must keep the same order. Ordinal 3
  // gives 6, the sum of the single qualifiers 4 and 2; an ordinal outside the table gives 0, which
  // callers take as "no type".
  return Index < std::size(YearMonthQualifiers) ? YearMonthQualifiers[Index] : 0;
}

int32_t QualifierOf(TNOXDayTimeIntervalType Type) {
  const auto Index = static_cast<size_t>(Type);
  // A range is the sum of its units: ordinal 6 gives 192, which is day 128 plus hour 64.
  return Index < std::size(DayTimeQualifiers) ? DayTimeQualifiers[Index] : 0;
}

}  // namespace

// ---- interval types of qualifiers (the dataset's field information) -------------------------------

TNOXYearMonthIntervalType YearMonthIntervalTypeOf(int32_t Qualifier) {
  // Entry 0 is the placeholder of the unknown type, so the search starts at 1; qualifier 6 is
  // found at index 3.
  for (size_t I = 1; I < std::size(YearMonthQualifiers); ++I)
    if (YearMonthQualifiers[I] == Qualifier) return static_cast<TNOXYearMonthIntervalType>(I);
  return TNOXYearMonthIntervalType::ymUnknown;
}

TNOXDayTimeIntervalType DayTimeIntervalTypeOf(int32_t Qualifier) {
  for (size_t I = 1; I < std::size(DayTimeQualifiers); ++I)
    if (DayTimeQualifiers[I] == Qualifier) return static_cast<TNOXDayTimeIntervalType>(I);
  // A qualifier that is no contiguous range, such as 160 (day and minute without hour), is not in
  // the table and ends here.
  return TNOXDayTimeIntervalType::dtUnknown;
}

String TNOXEngine::QuotedSQLStr(StringView Value) { return QuoteSQLString(Value); }

String TNOXEngine::QuotedSQLIdent(StringView Value) { return QuoteText(Value, u'"'); }

String TNOXEngine::DateToSQLStr(double Value) { return FormatDate(DateTimeToDayNumber(Value)); }

String TNOXEngine::TimeToSQLStr(double Value, bool MilitaryTime) {
  return FormatTime(DateTimeToTimeMSecs(Value), MilitaryTime);
}

String TNOXEngine::DateTimeToSQLStr(double Value, bool MilitaryTime) {
  // Both halves come from the same Value and are joined by one blank.
  return DateToSQLStr(Value) + u" " + TimeToSQLStr(Value, MilitaryTime);
}

double TNOXEngine::SQLStrToDate(StringView Value) {
  int32_t Day = 0;
  if (!TryParseDate(Value, Day)) RaiseConvertError(u"Invalid SQL-formatted date string");
  return DayNumberToDateTime(Day);
}

double TNOXEngine::SQLStrToTime(StringView Value) {
  int32_t MSecs = 0;
  if (!TryParseTime(Value, MSecs)) RaiseConvertError(u"Invalid SQL-formatted time string");
  return TimeMSecsToDateTime(MSecs);
}

double TNOXEngine::SQLStrToDateTime(StringView Value) {
  int64_t TimeStamp = 0;
  if (!TryParseTimeStamp(Value, TimeStamp)) RaiseConvertError(u"Invalid SQL date/time values");
  return TimeStampToDateTime(TimeStamp);
}

String TNOXEngine::YearMonthIntervalToSQLStr(int32_t Value, TNOXYearMonthIntervalType IntervalType) {
  const int32_t Qualifier = QualifierOf(IntervalType);
  // An unknown interval type gives an empty string, not an exception.
  return Qualifier == 0 ? String() : FormatYearMonthInterval(Value, Qualifier);
}

int32_t TNOXEngine::SQLStrToYearMonthInterval(StringView Value, TNOXYearMonthIntervalType IntervalType) {
  const int32_t Qualifier = QualifierOf(IntervalType);
  // With an unknown type the text is not even looked at: the answer is 0, also for malformed text.
  if (Qualifier == 0) return 0;
  int32_t Months = 0;
  if (!TryParseYearMonthInterval(Value, Qualifier, Months))
    RaiseConvertError(u"Invalid SQL-formatted year-month interval string");
  return Months;
}

String TNOXEngine::DayTimeIntervalToSQLStr(int64_t Value, TNOXDayTimeIntervalType IntervalType) {
  const int32_t Qualifier = QualifierOf(IntervalType);
  return Qualifier == 0 ? String() : FormatDayTimeInterval(Value, Qualifier);
}

int64_t TNOXEngine::SQLStrToDayTimeInterval(StringView Value, TNOXDayTimeIntervalType IntervalType) {
  const int32_t Qualifier = QualifierOf(IntervalType);
  if (Qualifier == 0) return 0;
  // Milliseconds need 64 bits here: a signed 32-bit count would overflow before 25 days.
  int64_t MSecs = 0;
  if (!TryParseDayTimeInterval(Value, Qualifier, MSecs))
    RaiseConvertError(u"Invalid SQL-formatted day-time interval string");
  return MSecs;
}

String TNOXEngine::BooleanToSQLStr(bool Value) { return String(FormatBoolean(Value)); }

bool TNOXEngine::SQLStrToBoolean(StringView Value) {
  bool Result = false;
  if (!TryParseBoolean(Value, Result)) RaiseConvertError(u"Invalid SQL-formatted boolean string");
  return Result;
}

String TNOXEngine::FloatToSQLStr(double Value) { return FormatDouble(Value); }

double TNOXEngine::SQLStrToFloat(StringView Value) {
  double Result = 0;
  if (!TryParseDouble(Value, Result)) RaiseConvertError(u"Invalid SQL-formatted float string");
  return Result;
}

String TNOXEngine::CurrToSQLStr(int64_t Value, int32_t Scale) { return FormatCurrency(Value, Scale); }

int64_t TNOXEngine::SQLStrToCurr(StringView Value) {
  int64_t Result = 0;
  if (!TryParseCurrency(Value, Result)) RaiseConvertError(u"Invalid SQL-formatted currency string");
  return Result;
}

String TNOXEngine::BinaryToSQLStr(const TBytes& Value) { return BytesToHexStr(Value); }

TBytes TNOXEngine::SQLStrToBinary(StringView Value) {
  // The bytes are collected in a local, so a refused text hands no partial result to the caller.
  TBytes Result;
  if (!TryHexStrToBytes(Value, Result)) RaiseConvertError(u"Invalid SQL-formatted binary string");
  return Result;
}

}  // namespace nox
