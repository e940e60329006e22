// Operators: arithmetic on numbers, dates, times, timestamps and intervals, text and byte
// concatenation, comparisons and three-valued AND, OR and NOT.
//
// The computation is chosen by the operand tokens' data types. Integer results wrap around in the
// width they are computed in (unsigned arithmetic, so no overflow is undefined); Decimal results
// are computed exactly (a sum or difference in 64 bits where it fits there, everything else in 128
// bits) and rounded to a whole ten-thousandth, halves to even; a Decimal outside the 64-bit raw
// range raises the value's out-of-range error. A Float result that overflows
// (or is not a number although its operands are) raises the floating-point error; a Float paired
// with a Decimal computes in extended precision, so scaling by 10,000 cannot overflow on the way
// to a result that fits. Division and remainder by zero, and the quotients that do not fit their
// width (the smallest value divided by -1, the smallest value negated), give NULL.
#include <algorithm>
#include <limits>

#include "noxdatetime.h"
#include "noxevaluator.h"
#include "noxevaluator_internal.h"
#include "noxliteral.h"
#include "noxmath.h"

namespace nox {

namespace {

constexpr int64_t kDecimalUnits = 10000;

// The collation a comparison (or a member of a row value compared) compares under, left being its
// left operand (or the member itself): the one the validator recorded on it, else left's.
int32_t ComparedCollation(const TNOXExprToken& comparison, const TNOXExprToken& left) {
  return comparison.HasCompareCollation() ? comparison.CompareCollation() : left.Collation();
}

// Stores an exact raw Decimal result, or raises the value's out-of-range error.
void StoreRawDecimal(TNOXValue& result, TInt128 raw) {
  if (raw > std::numeric_limits<int64_t>::max() || raw < std::numeric_limits<int64_t>::min()) {
    result.RaiseOutOfRangeError(FormatDouble(static_cast<double>(raw) / kDecimalUnits), false);
  }
  result.SetAsCurrency(static_cast<int64_t>(raw));
}

// Stores a Float result computed from the operands a and b, or raises the floating-point error it
// shows: an infinity from finite operands, or not a number from numbers.
void StoreDouble(TNOXValue& result, long double value, double a, double b) {
  const double stored = static_cast<double>(value);
  if (IsFloatError(stored, a, b)) RaiseFloatError(stored);
  result.SetAsDouble(stored);
}

// The arithmetic kind of a numeric pair.
enum class TNumericPair : uint8_t { Int32, Int64, Float, FloatDecimal, DecimalFloat, IntDecimal, DecimalInt, Decimal };

TNumericPair NumericPair(TEvalDomain left, TEvalDomain right) {
  const bool leftInt = left == TEvalDomain::Int || left == TEvalDomain::BigInt;
  const bool rightInt = right == TEvalDomain::Int || right == TEvalDomain::BigInt;
  if (left == TEvalDomain::Decimal) {
    if (right == TEvalDomain::Decimal) return TNumericPair::Decimal;
    return right == TEvalDomain::Float ? TNumericPair::DecimalFloat : TNumericPair::DecimalInt;
  }
  if (right == TEvalDomain::Decimal) return left == TEvalDomain::Float ? TNumericPair::FloatDecimal : TNumericPair::IntDecimal;
  if (leftInt && rightInt) {
    return left == TEvalDomain::Int && right == TEvalDomain::Int ? TNumericPair::Int32 : TNumericPair::Int64;
  }
  return TNumericPair::Float;
}

// True for a pair computed as Decimals (one side may be an integer).
bool IsDecimalPair(TNumericPair pair) {
  return pair == TNumericPair::IntDecimal || pair == TNumericPair::DecimalInt || pair == TNumericPair::Decimal;
}

// An operand of a Decimal pair: its null flag and, where the stored form of its value's type is its
// number (a Decimal's raw count, an integer type's whole number), that number read in the same step
// (a column reference is resolved once).
struct TDecimalTerm {
  bool Null = false;
  bool Stored = false;  // Number holds the stored number
  int64_t Number = 0;
};

inline TDecimalTerm DecimalTerm(const TNOXValue& v, bool integer) {
  TDecimalTerm term;
  const int32_t type = v.DataType();
  term.Stored = integer ? type == dtInteger || type == dtSmallInt || type == dtBigInt : type == dtDecimal;
  if (!term.Stored) {
    term.Null = v.Null();
    return term;
  }
  const uint64_t bits = v.StoredScalar(term.Null);
  // An integer type's stored form holds its width's low bytes: sign-extended from that width.
  term.Number = type == dtInteger    ? static_cast<int32_t>(bits)
                : type == dtSmallInt ? static_cast<int16_t>(bits)
                                     : static_cast<int64_t>(bits);
  return term;
}

// The term's number: a Decimal's count of ten-thousandths, an integer's whole number (not yet
// scaled); NULL reads as 0. A term not read in its stored form is converted here, after the NULL rule.
inline int64_t DecimalTermNumber(const TDecimalTerm& term, const TNOXValue& v, bool integer) {
  if (term.Null) return 0;
  if (term.Stored) return term.Number;
  return integer ? v.AsLargeInt() : v.AsCurrency();
}

// The exact sum or difference of two term numbers in ten-thousandths, an integer's scaled.
TInt128 ExactDecimalSum(int64_t a, bool leftInteger, int64_t b, bool rightInteger, bool subtract) {
  const TInt128 x = leftInteger ? TInt128{a} * kDecimalUnits : TInt128{a};
  const TInt128 y = rightInteger ? TInt128{b} * kDecimalUnits : TInt128{b};
  return subtract ? x - y : x + y;
}

// Sum or difference of a Decimal pair; under standard NULL behaviour a NULL operand gives NULL
// before either operand is converted. Computed in 64 bits while an integer's scaled number and the
// result fit there; else exactly, which stores the same result or raises the range error.
void AddDecimals(TNumericPair pair, const TNOXValue& l, const TNOXValue& r, bool subtract, bool standardNulls,
                 TNOXValue& result) {
  const bool leftInteger = pair == TNumericPair::IntDecimal, rightInteger = pair == TNumericPair::DecimalInt;
  const TDecimalTerm left = DecimalTerm(l, leftInteger), right = DecimalTerm(r, rightInteger);
  if (standardNulls && (left.Null || right.Null)) {
    result.SetNull(true);
    return;
  }
  const int64_t a = DecimalTermNumber(left, l, leftInteger);
  const int64_t b = DecimalTermNumber(right, r, rightInteger);
  int64_t x = a, y = b, sum = 0;
  const bool fits = !(leftInteger && __builtin_mul_overflow(a, kDecimalUnits, &x)) &&
                    !(rightInteger && __builtin_mul_overflow(b, kDecimalUnits, &y)) &&
                    !(subtract ? __builtin_sub_overflow(x, y, &sum) : __builtin_add_overflow(x, y, &sum));
  if (fits)
    result.SetAsCurrency(sum);
  else
    StoreRawDecimal(result, ExactDecimalSum(a, leftInteger, b, rightInteger, subtract));
}

// Sum or difference of two numbers by their pair. Only a Decimal pair applies the standard NULL
// rule here (standardNulls); the others' operands have passed it.
void AddNumbers(TNumericPair pair, const TNOXValue& l, const TNOXValue& r, bool subtract, bool standardNulls,
                TNOXValue& result) {
  switch (pair) {
    case TNumericPair::Int32: {
      const int32_t a = ReadInteger(l), b = ReadInteger(r);
      result.SetAsInteger(subtract ? WrapSub32(a, b) : WrapAdd32(a, b));
      return;
    }
    case TNumericPair::Int64: {
      const int64_t a = ReadLargeInt(l), b = ReadLargeInt(r);
      result.SetAsLargeInt(subtract ? WrapSub64(a, b) : WrapAdd64(a, b));
      return;
    }
    case TNumericPair::Float: {
      const double a = ReadDouble(l), b = ReadDouble(r);
      StoreDouble(result, subtract ? a - b : a + b, a, b);
      return;
    }
    case TNumericPair::FloatDecimal:
    case TNumericPair::DecimalFloat: {
      // Both sides in ten-thousandths, the result back in units.
      const double x = pair == TNumericPair::FloatDecimal ? ReadDouble(l) : ReadDouble(r);
      const long double scaled = static_cast<long double>(x) * kDecimalUnits;
      const long double a = pair == TNumericPair::FloatDecimal ? scaled : ReadRaw(l);
      const long double b = pair == TNumericPair::DecimalFloat ? scaled : ReadRaw(r);
      StoreDouble(result, (subtract ? a - b : a + b) / kDecimalUnits, x, 0);
      return;
    }
    case TNumericPair::IntDecimal:
    case TNumericPair::DecimalInt:
    case TNumericPair::Decimal:
      AddDecimals(pair, l, r, subtract, standardNulls, result);
      return;
  }
}

void MultiplyNumbers(TNumericPair pair, const TNOXValue& l, const TNOXValue& r, TNOXValue& result) {
  switch (pair) {
    case TNumericPair::Int32:
      result.SetAsInteger(WrapMul32(ReadInteger(l), ReadInteger(r)));
      return;
    case TNumericPair::Int64:
      result.SetAsLargeInt(WrapMul64(ReadLargeInt(l), ReadLargeInt(r)));
      return;
    case TNumericPair::Float: {
      const double a = ReadDouble(l), b = ReadDouble(r);
      StoreDouble(result, a * b, a, b);
      return;
    }
    case TNumericPair::FloatDecimal:
    case TNumericPair::DecimalFloat: {
      const double x = pair == TNumericPair::FloatDecimal ? ReadDouble(l) : ReadDouble(r);
      const int64_t raw = pair == TNumericPair::FloatDecimal ? ReadRaw(r) : ReadRaw(l);
      StoreDouble(result, static_cast<long double>(x) * raw / kDecimalUnits, x, 0);
      return;
    }
    case TNumericPair::IntDecimal:
      StoreRawDecimal(result, TInt128{ReadLargeInt(l)} * ReadRaw(r));
      return;
    case TNumericPair::DecimalInt:
      StoreRawDecimal(result, TInt128{ReadLargeInt(r)} * ReadRaw(l));
      return;
    case TNumericPair::Decimal:
      StoreRawDecimal(result, DivideHalfEven(TInt128{ReadRaw(l)} * ReadRaw(r), kDecimalUnits));
      return;
  }
}

// True when the divisor is zero (a Float or Decimal one: not different from 0).
bool IsZeroDivisor(TEvalDomain domain, const TNOXValue& divisor) {
  switch (domain) {
    case TEvalDomain::Int:
    case TEvalDomain::BigInt: return ReadLargeInt(divisor) == 0;
    case TEvalDomain::Float: return ReadDouble(divisor) == 0;
    case TEvalDomain::Decimal: return ReadRaw(divisor) == 0;
    default: return false;
  }
}

void DivideNumbers(TNumericPair pair, const TNOXValue& l, const TNOXValue& r, TNOXValue& result) {
  switch (pair) {
    case TNumericPair::Int32:
    case TNumericPair::Int64:
    case TNumericPair::Float: {
      const double a = ReadDouble(l), b = ReadDouble(r);
      StoreDouble(result, a / b, a, b);
      return;
    }
    case TNumericPair::FloatDecimal: {
      const double a = ReadDouble(l);
      StoreDouble(result, a / static_cast<long double>(ReadRaw(r)) * kDecimalUnits, a, 0);
      return;
    }
    case TNumericPair::DecimalFloat: {
      const double b = ReadDouble(r);
      StoreDouble(result, static_cast<long double>(ReadRaw(l)) / b / kDecimalUnits, 0, b);
      return;
    }
    case TNumericPair::IntDecimal:
      StoreRawDecimal(result, DivideHalfEven(TInt128{ReadLargeInt(l)} * kDecimalUnits * kDecimalUnits, ReadRaw(r)));
      return;
    case TNumericPair::DecimalInt:
      StoreRawDecimal(result, DivideHalfEven(ReadRaw(l), ReadLargeInt(r)));
      return;
    case TNumericPair::Decimal:
      StoreRawDecimal(result, DivideHalfEven(TInt128{ReadRaw(l)} * kDecimalUnits, ReadRaw(r)));
      return;
  }
}

// A BigInt factor of a year-month interval in 32 bits: it wraps, as the month count does anyway.
int32_t IntervalFactor32(int64_t factor) { return static_cast<int32_t>(factor); }

// Interval times or divided by a whole number, in the result token's qualifier; false when the
// quotient has no value (division by 0, or the smallest count divided by -1).
bool ScaleInterval(TEvalDomain domain, int32_t qualifier, const TNOXValue& interval, int64_t number, bool divide,
                   TNOXValue& result) {
  if (domain == TEvalDomain::YearMonth) {
    const int32_t months = ReadMonths(interval);
    if (!divide) {
      result.SetAsYearMonthInterval(MultiplyYearMonthInterval(months, qualifier, IntervalFactor32(number)));
      return true;
    }
    if (number == 0 || (number == -1 && months == std::numeric_limits<int32_t>::min())) return false;
    // A divisor beyond the 32-bit range leaves less than one unit of a 32-bit count.
    const bool wide = number > std::numeric_limits<int32_t>::max() || number < std::numeric_limits<int32_t>::min();
    result.SetAsYearMonthInterval(wide ? 0 : DivideYearMonthInterval(months, qualifier, static_cast<int32_t>(number)));
    return true;
  }
  const int64_t msecs = ReadMSecs(interval);
  if (!divide) {
    result.SetAsDayTimeInterval(MultiplyDayTimeInterval(msecs, qualifier, number));
    return true;
  }
  if (number == 0 || (number == -1 && msecs == std::numeric_limits<int64_t>::min())) return false;
  result.SetAsDayTimeInterval(DivideDayTimeInterval(msecs, qualifier, number));
  return true;
}

// Truncating remainder; false for a zero divisor or the smallest value with -1.
template <class T>
bool Remainder(T a, T b, T& rest) {
  if (b == 0) return false;
  if (b == -1 && a == std::numeric_limits<T>::min()) return false;
  rest = a % b;
  return true;
}

// A timestamp moved by the year-month or day-time interval value.
int64_t ShiftTimeStamp(int64_t timeStamp, const TNOXValue& interval, bool byMonths, int32_t qualifier, bool subtract) {
  if (byMonths) {
    const int32_t months = ReadMonths(interval);
    return subtract ? SubtractYearMonthIntervalFromTimeStamp(timeStamp, months, qualifier)
                    : AddYearMonthIntervalToTimeStamp(timeStamp, months, qualifier);
  }
  const int64_t msecs = ReadMSecs(interval);
  return subtract ? SubtractDayTimeIntervalFromTimeStamp(timeStamp, msecs, qualifier)
                  : AddDayTimeIntervalToTimeStamp(timeStamp, msecs, qualifier);
}

// A date, time or timestamp moved by an interval, or two intervals added, forwards or backwards;
// the interval routines take the right operand's qualifier. Other pairs leave the result unchanged.
void ShiftByInterval(TEvalDomain ld, TEvalDomain rd, const TNOXValue& l, const TNOXValue& r, int32_t rightQualifier,
                     bool subtract, TNOXValue& result) {
  const bool byMonths = rd == TEvalDomain::YearMonth;
  if (!byMonths && rd != TEvalDomain::DayTime) return;
  switch (ld) {
    case TEvalDomain::Date:
      if (byMonths) {
        const int32_t date = ReadDate(l), months = ReadMonths(r);
        result.SetAsDate(subtract ? SubtractYearMonthIntervalFromDate(date, months, rightQualifier)
                                  : AddYearMonthIntervalToDate(date, months, rightQualifier));
        return;
      }
      // A date moved by a day-time interval is the timestamp from its midnight.
      result.SetAsTimeStamp(ShiftTimeStamp(DayNumberToTimeStamp(ReadDate(l)), r, false, rightQualifier, subtract));
      return;
    case TEvalDomain::Time:
      if (!byMonths) {
        const int32_t time = ReadTime(l);
        const int64_t msecs = ReadMSecs(r);
        result.SetAsTime(subtract ? SubtractDayTimeIntervalFromTime(time, msecs, rightQualifier)
                                  : AddDayTimeIntervalToTime(time, msecs, rightQualifier));
      }
      return;
    case TEvalDomain::TimeStamp:
      result.SetAsTimeStamp(ShiftTimeStamp(ReadTimeStamp(l), r, byMonths, rightQualifier, subtract));
      return;
    case TEvalDomain::YearMonth:
      if (byMonths) {
        const int32_t a = ReadMonths(l), b = ReadMonths(r);
        result.SetAsYearMonthInterval(subtract ? WrapSub32(a, b) : WrapAdd32(a, b));
      }
      return;
    case TEvalDomain::DayTime:
      if (!byMonths) {
        const int64_t a = ReadMSecs(l), b = ReadMSecs(r);
        result.SetAsDayTimeInterval(subtract ? WrapSub64(a, b) : WrapAdd64(a, b));
      }
      return;
    default:
      return;
  }
}

// Stores -value through store; false for the smallest value of T, which has no negation in T.
template <class T, class Store>
bool StoreNegated(T value, Store store) {
  if (value == std::numeric_limits<T>::min()) return false;
  store(static_cast<T>(-value));
  return true;
}

bool IsIntervalDomain(TEvalDomain domain) {
  return domain == TEvalDomain::YearMonth || domain == TEvalDomain::DayTime;
}

}  // namespace

// ---- arithmetic ---------------------------------------------------------------------------------

TNOXExprEvaluator::TBinaryOperands TNOXExprEvaluator::EvaluateBinaryOperands(TNOXExprToken& token) {
  TNOXExprToken& leftToken = *token.LeftToken();
  TNOXExprToken& rightToken = *token.RightToken();
  const TNOXValue& left = EvaluateOperand(leftToken);
  const TNOXValue& right = EvaluateOperand(rightToken);
  TEvalDomain leftDomain, rightDomain;
  OperandDomains(leftToken, rightToken, leftDomain, rightDomain);
  return {left, right, leftDomain, rightDomain};
}

bool TNOXExprEvaluator::BinaryNullRule(const TBinaryOperands& operands, TNOXValue& result) const {
  if (!NullRule(operands.Left) && !NullRule(operands.Right)) return false;
  result.SetNull(true);
  return true;
}

bool TNOXExprEvaluator::AddsNumbers(const TBinaryOperands& operands, bool subtract, TNOXValue& result) const {
  const auto& [l, r, ld, rd] = operands;
  if (!IsNumericDomain(ld) || !IsNumericDomain(rd)) return false;
  const TNumericPair pair = NumericPair(ld, rd);
  // A Decimal pair reads each operand's null flag with its value and applies the rule itself.
  if (IsDecimalPair(pair) || !BinaryNullRule(operands, result))
    AddNumbers(pair, l, r, subtract, FStandardNullBehavior, result);
  return true;
}

void TNOXExprEvaluator::EvaluateAdd(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  if (AddsNumbers(operands, false, result)) return;
  if (BinaryNullRule(operands, result)) return;
  const auto& [l, r, ld, rd] = operands;
  switch (ld) {
    case TEvalDomain::Text:
      result.SetAsString(ReadText(l) + ReadText(r));
      return;
    case TEvalDomain::Bytes: {
      TBytes joined = ReadBytes(l);
      const TBytes tail = ReadBytes(r);
      joined.insert(joined.end(), tail.begin(), tail.end());
      result.SetAsBytes(joined);
      return;
    }
    default:
      ShiftByInterval(ld, rd, l, r, token.RightToken()->SubType(), false, result);
      return;
  }
}

void TNOXExprEvaluator::EvaluateSub(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  if (AddsNumbers(operands, true, result)) return;
  if (BinaryNullRule(operands, result)) return;
  const auto& [l, r, ld, rd] = operands;
  const int32_t qualifier = token.SubType();
  if (ld == TEvalDomain::Date && rd == TEvalDomain::Date) {
    result.SetAsDayTimeInterval(SubtractDatesToDayTimeInterval(ReadDate(l), ReadDate(r), qualifier));
  } else if (ld == TEvalDomain::Time && rd == TEvalDomain::Time) {
    result.SetAsDayTimeInterval(SubtractTimesToDayTimeInterval(ReadTime(l), ReadTime(r), qualifier));
  } else if (ld == TEvalDomain::TimeStamp && (rd == TEvalDomain::TimeStamp || rd == TEvalDomain::Date)) {
    // A Date subtracted from a Timestamp counts from its midnight.
    result.SetAsDayTimeInterval(SubtractTimeStampsToDayTimeInterval(ReadTimeStamp(l), ReadTimeStamp(r), qualifier));
  } else {
    ShiftByInterval(ld, rd, l, r, token.RightToken()->SubType(), true, result);
  }
}

void TNOXExprEvaluator::EvaluateSubInterval(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  if (BinaryNullRule(operands, result)) return;
  const auto& [l, r, ld, rd] = operands;
  const int32_t qualifier = token.SubType();
  const bool yearMonth = token.DataType() == dtYearMonthInterval;
  const bool datesOnly = ld != TEvalDomain::Time && (rd == TEvalDomain::Date || yearMonth);
  if (ld == TEvalDomain::Time && rd == TEvalDomain::Time) {
    result.SetAsDayTimeInterval(SubtractTimesToDayTimeInterval(ReadTime(l), ReadTime(r), qualifier));
  } else if ((ld == TEvalDomain::Date && rd == TEvalDomain::Date) ||
             (ld == TEvalDomain::TimeStamp && (rd == TEvalDomain::Date || rd == TEvalDomain::TimeStamp) && datesOnly)) {
    // Date parts only: a Timestamp operand counts by its date.
    const int32_t a = ReadDate(l), b = ReadDate(r);
    if (yearMonth) {
      result.SetAsYearMonthInterval(SubtractDatesToYearMonthInterval(a, b, qualifier));
    } else {
      result.SetAsDayTimeInterval(SubtractDatesToDayTimeInterval(a, b, qualifier));
    }
  } else if (ld == TEvalDomain::TimeStamp && rd == TEvalDomain::TimeStamp) {
    result.SetAsDayTimeInterval(SubtractTimeStampsToDayTimeInterval(ReadTimeStamp(l), ReadTimeStamp(r), qualifier));
  }
}

void TNOXExprEvaluator::EvaluateMul(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  if (BinaryNullRule(operands, result)) return;
  const auto& [l, r, ld, rd] = operands;
  if (IsNumericDomain(ld) && IsNumericDomain(rd)) {
    MultiplyNumbers(NumericPair(ld, rd), l, r, result);
  } else if (IsIntervalDomain(ld) && IsIntegerDomain(rd)) {
    ScaleInterval(ld, token.SubType(), l, ReadLargeInt(r), false, result);
  }
}

void TNOXExprEvaluator::EvaluateDiv(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  const auto& [l, r, ld, rd] = operands;
  // A zero divisor gives NULL in both NULL modes, before the dividend is looked at.
  if (IsZeroDivisor(rd, r)) {
    result.SetNull(true);
    return;
  }
  if (BinaryNullRule(operands, result)) return;
  if (IsNumericDomain(ld) && IsNumericDomain(rd)) {
    DivideNumbers(NumericPair(ld, rd), l, r, result);
  } else if (IsIntervalDomain(ld) && IsIntegerDomain(rd)) {
    if (!ScaleInterval(ld, token.SubType(), l, ReadLargeInt(r), true, result)) result.SetNull(true);
  }
}

void TNOXExprEvaluator::EvaluateMod(TNOXExprToken& token) {
  const TBinaryOperands operands = EvaluateBinaryOperands(token);
  TNOXValue& result = ResultOf(token);
  const TNOXValue& l = operands.Left;
  const TNOXValue& r = operands.Right;
  if (FStandardNullBehavior && (l.GetAnyNull() || r.GetAnyNull())) {
    result.SetNull(true);
    return;
  }
  const TEvalDomain ld = operands.LeftDomain, rd = operands.RightDomain;
  bool defined = true;
  if (ld == TEvalDomain::Int && rd == TEvalDomain::Int) {
    int32_t rest = 0;
    defined = Remainder(ReadInteger(l), ReadInteger(r), rest);
    if (defined) result.SetAsInteger(rest);
  } else if (IsIntegerDomain(ld) && IsIntegerDomain(rd)) {
    int64_t rest = 0;
    defined = Remainder(ReadLargeInt(l), ReadLargeInt(r), rest);
    if (defined) result.SetAsLargeInt(rest);
  } else if (ld == TEvalDomain::YearMonth && rd == TEvalDomain::YearMonth) {
    int32_t rest = 0;
    defined = Remainder(ReadMonths(l), ReadMonths(r), rest);
    if (defined) result.SetAsYearMonthInterval(rest);
  } else if (ld == TEvalDomain::DayTime && rd == TEvalDomain::DayTime) {
    int64_t rest = 0;
    defined = Remainder(ReadMSecs(l), ReadMSecs(r), rest);
    if (defined) result.SetAsDayTimeInterval(rest);
  }
  if (!defined) result.SetNull(true);
}

void TNOXExprEvaluator::EvaluateNegate(TNOXExprToken& token) {
  TNOXExprToken& operandToken = *token.LeftToken();
  const TNOXValue& operand = EvaluateOperand(operandToken);
  TNOXValue& result = ResultOf(token);
  if (NullRule(operand)) {
    result.SetNull(true);
    return;
  }
  // The smallest value of a width has no negation in it: NULL.
  bool defined = true;
  switch (operandToken.DataType()) {
    case dtSmallInt:
      defined = StoreNegated<int16_t>(operand.Null() ? 0 : operand.AsSmallInt(), [&](int16_t v) { result.SetAsSmallInt(v); });
      break;
    case dtInteger:
      defined = StoreNegated(ReadInteger(operand), [&](int32_t v) { result.SetAsInteger(v); });
      break;
    case dtBigInt:
      defined = StoreNegated(ReadLargeInt(operand), [&](int64_t v) { result.SetAsLargeInt(v); });
      break;
    case dtFloat:
      result.SetAsDouble(-ReadDouble(operand));
      break;
    case dtDecimal:
      defined = StoreNegated(ReadRaw(operand), [&](int64_t v) { result.SetAsCurrency(v); });
      break;
    case dtYearMonthInterval:
      defined = StoreNegated(ReadMonths(operand), [&](int32_t v) { result.SetAsYearMonthInterval(v); });
      break;
    case dtDayTimeInterval:
      defined = StoreNegated(ReadMSecs(operand), [&](int64_t v) { result.SetAsDayTimeInterval(v); });
      break;
    default:
      break;
  }
  if (!defined) result.SetNull(true);
}

// ---- comparisons and logic ----------------------------------------------------------------------

bool TNOXExprEvaluator::OperandOrder(const TNOXExprToken& left, const TNOXExprToken& right, int32_t partialLength,
                                     bool equality, int32_t& order) const {
  return OperandOrder(left, right, partialLength, equality, left.Collation(), order);
}

bool TNOXExprEvaluator::OperandOrder(const TNOXExprToken& left, const TNOXExprToken& right, int32_t partialLength,
                                     bool equality, int32_t collation, int32_t& order) const {
  order = 0;
  const TNOXValue& l = *left.Value();
  const TNOXValue& r = *right.Value();
  if (left.TokenType() != ttROWVALUE || right.TokenType() != ttROWVALUE) {
    if (FStandardNullBehavior && (l.GetAnyNull() || r.GetAnyNull())) return false;
    order = l.Compare(r, partialLength, false, collation);
    return true;
  }
  // A row value's own value holds no members: the pairs decide, in order, like the comparisons
  // of the members joined by AND (equality) or taken one after the other (ordering).
  bool unknown = false;
  const int32_t count = std::min(left.NumArguments(), right.NumArguments());
  for (int32_t i = 0; i < count; ++i) {
    const TNOXExprToken* a = left.Argument(i);
    const TNOXExprToken* b = right.Argument(i);
    if (a == nullptr || b == nullptr) continue;
    int32_t memberOrder = 0;
    if (!OperandOrder(*a, *b, partialLength, equality, ComparedCollation(*a, *a), memberOrder)) {
      if (!equality) return false;
      unknown = true;
    } else if (memberOrder != 0) {
      order = memberOrder;
      return true;
    }
  }
  return !unknown;
}

void TNOXExprEvaluator::EvaluateComparison(TNOXExprToken& token) {
  TNOXExprToken& leftToken = *token.LeftToken();
  TNOXExprToken& rightToken = *token.RightToken();
  EvaluateToken(leftToken);
  EvaluateToken(rightToken);
  TNOXValue& result = ResultOf(token);
  const TNOXTokenOperator op = token.TokenOperator();
  int32_t order = 0;
  const int32_t collation = ComparedCollation(token, leftToken);
  if (!OperandOrder(leftToken, rightToken, token.PartialLength(), op == toEQ || op == toNE, collation, order)) {
    result.SetNull(true);
    return;
  }
  bool holds = false;
  switch (op) {
    case toEQ: holds = order == 0; break;
    case toNE: holds = order != 0; break;
    case toLT: holds = order < 0; break;
    case toLE: holds = order <= 0; break;
    case toGT: holds = order > 0; break;
    case toGE: holds = order >= 0; break;
    default: return;
  }
  result.SetAsBoolean(holds);
}

void TNOXExprEvaluator::EvaluateAndOr(TNOXExprToken& token) {
  // The operand value that decides the result alone: False for AND, True for OR.
  const bool decisive = token.TokenOperator() == toOR;
  const TNOXValue& l = EvaluateOperand(*token.LeftToken());
  TNOXValue& result = ResultOf(token);
  if (l.Null()) {
    const TNOXValue& r = EvaluateOperand(*token.RightToken());
    if (!FStandardNullBehavior) {
      result.SetAsBoolean(ReadBoolean(r));
    } else if (r.Null() || r.AsBoolean() != decisive) {
      result.SetNull(true);
    } else {
      result.SetAsBoolean(decisive);
    }
    return;
  }
  if (l.AsBoolean() == decisive) {
    result.SetAsBoolean(decisive);
    return;
  }
  const TNOXValue& r = EvaluateOperand(*token.RightToken());
  if (NullRule(r)) {
    result.SetNull(true);
  } else {
    result.SetAsBoolean(ReadBoolean(r));
  }
}

void TNOXExprEvaluator::EvaluateNot(TNOXExprToken& token) {
  EvaluateToken(*token.LeftToken());
  NegateBoolean(*token.LeftToken()->Value(), ResultOf(token));
}

void TNOXExprEvaluator::NegateBoolean(const TNOXValue& operand, TNOXValue& result) const {
  if (NullRule(operand)) {
    result.SetNull(true);
  } else {
    result.SetAsBoolean(!ReadBoolean(operand));
  }
}

}  // namespace nox
