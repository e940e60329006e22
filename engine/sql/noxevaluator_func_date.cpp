// Built-in function evaluation: the current date, time, timestamp and GUID, and the EXTRACT forms.
#include "noxdatetime.h"
#include "noxenv.h"
#include "noxevaluator.h"
#include "noxtype.h"

namespace nox {

namespace {

// CURRENT_DATE(UTC) and its kin carry one argument, the constant UTC; the plain forms none.
bool IsUtcForm(const TNOXExprToken& token) { return token.NumArguments() == 1; }

}  // namespace

// CURRENT_DATE(UTC) has one argument, so IsUtcForm passes true, and the plain form passes false.
// Only the number of arguments counts; the argument itself is not evaluated.
void TNOXExprEvaluator::EvaluateCurrentDate(TNOXExprToken& token) {
  ResultOf(token).SetAsDate(CurrentDate(IsUtcForm(token)));
}

void TNOXExprEvaluator::EvaluateCurrentTime(TNOXExprToken& token) {
  ResultOf(token).SetAsTime(CurrentTime(IsUtcForm(token)));
}

void TNOXExprEvaluator::EvaluateCurrentTimeStamp(TNOXExprToken& token) {
  ResultOf(token).SetAsTimeStamp(CurrentTimeStamp(IsUtcForm(token)));
}

void TNOXExprEvaluator::EvaluateCurrentGuid(TNOXExprToken& token) { ResultOf(token).SetAsString(NewGUIDString()); }

// The declared type of operand, not the value, decides how the field is read, so the two interval
// types must be settled before the calendar switch: for an interval, a year or an hour is an
// amount rather than a part of a date or a clock time. The subtype of operand goes to the decoder
// as the interval's qualifier.
int64_t TNOXExprEvaluator::ExtractedField(const TNOXValue& value, const TNOXExprToken& operand, TExtractField field) {
  if (operand.DataType() == dtYearMonthInterval) {
    const TNOXYearMonthIntervalParts parts = DecodeYearMonthInterval(value.AsYearMonthInterval(), operand.SubType());
    // A field other than Year yields the months here, so the caller must pass only Year or Month
    // for this type.
    return field == TExtractField::Year ? parts.Years : parts.Months;
  }
  if (operand.DataType() == dtDayTimeInterval) {
    // 50 hours under the qualifier HOUR are 50 hours and 0 days.
    const TNOXDayTimeIntervalParts parts = DecodeDayTimeInterval(value.AsDayTimeInterval(), operand.SubType());
    switch (field) {
      case TExtractField::Day: return parts.Days;
      case TExtractField::Hour: return parts.Hours;
      case TExtractField::Minute: return parts.Minutes;
      case TExtractField::Second: return parts.Seconds;
      // MSecond takes the default branch, and so would a field that a day-time interval does not
      // have.
      default: return parts.MSeconds;
    }
  }
  // The calendar fields go through AsDate and the clock fields through AsTime, so a timestamp
  // operand serves both groups, each reading its own half.
  switch (field) {
    case TExtractField::Year: return DayNumberToDate(value.AsDate()).Year;
    case TExtractField::Month: return DayNumberToDate(value.AsDate()).Month;
    case TExtractField::Day: return DayNumberToDate(value.AsDate()).Day;
    case TExtractField::Hour: return MSecsToTimeParts(value.AsTime()).Hour;
    case TExtractField::Minute: return MSecsToTimeParts(value.AsTime()).Minute;
    case TExtractField::Second: return MSecsToTimeParts(value.AsTime()).Second;
    case TExtractField::MSecond: return MSecsToTimeParts(value.AsTime()).MSecond;
    case TExtractField::Week: return WeekOfYearNumber(value.AsDate());
    case TExtractField::DayOfWeek: return DayOfWeekNumber(value.AsDate());
    case TExtractField::DayOfYear: return DayOfYearNumber(value.AsDate());
  }
  // Reached only by a field value without a case above. A new TExtractField member needs its own
  // case, or it yields 0 here.
  return 0;
}

// A null pointer from EvaluateArgumentOrNull ends the evaluation before any field is read. The
// operand token goes along with the value because ExtractedField takes the type and the interval
// qualifier from it.
void TNOXExprEvaluator::EvaluateExtract(TNOXExprToken& token, TExtractField field) {
  const TNOXValue* value = EvaluateArgumentOrNull(token, 0);
  if (value != nullptr) ResultOf(token).SetAsLargeInt(ExtractedField(*value, *token.Argument(0), field));
}

// This and the following methods each bind one field to EvaluateExtract, which gives them all the
// same signature with the token as the only parameter.
void TNOXExprEvaluator::EvaluateExtractYear(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Year); }
void TNOXExprEvaluator::EvaluateExtractMonth(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Month); }
void TNOXExprEvaluator::EvaluateExtractDay(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Day); }
void TNOXExprEvaluator::EvaluateExtractHour(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Hour); }
void TNOXExprEvaluator::EvaluateExtractMinute(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Minute); }
void TNOXExprEvaluator::EvaluateExtractSecond(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Second); }
void TNOXExprEvaluator::EvaluateExtractMSecond(TNOXExprToken& token) {
  EvaluateExtract(token, TExtractField::MSecond);
}
void TNOXExprEvaluator::EvaluateExtractWeek(TNOXExprToken& token) { EvaluateExtract(token, TExtractField::Week); }
void TNOXExprEvaluator::EvaluateExtractDayOfWeek(TNOXExprToken& token) {
  EvaluateExtract(token, TExtractField::DayOfWeek);
}
void TNOXExprEvaluator::EvaluateExtractDayOfYear(TNOXExprToken& token) {
  EvaluateExtract(token, TExtractField::DayOfYear);
}

}  // namespace nox
