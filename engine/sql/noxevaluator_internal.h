// Shared by the evaluator's units: the computation domain of an operand type and null-aware
// readers of operand values.
//
// Without the standard NULL behaviour a NULL operand takes part with the empty value of its type;
// the readers below give that value (0, False, empty text) for every NULL, also for an untyped
// NULL constant, which has no type to read it in.
#pragma once

#include <cstdint>

#include "noxexpr.h"
#include "noxtype.h"
#include "noxvalue.h"

namespace nox {

// What an operand computes as, by its token's data type.
enum class TEvalDomain : uint8_t {
  None, Boolean, Int, BigInt, Float, Decimal, Text, Bytes, Date, Time, TimeStamp, YearMonth, DayTime
};

// The domain of a data type and sub-type: SmallInt and Integer compute as Int, a CLOB as Text,
// a plain BLOB as Bytes.
inline TEvalDomain DomainOf(int32_t dataType, int32_t subType) {
  switch (dataType) {
    case dtChar: return TEvalDomain::Text;
    case dtByte: return TEvalDomain::Bytes;
    case dtBlob: return subType == dstCLOB ? TEvalDomain::Text : TEvalDomain::Bytes;
    case dtBoolean: return TEvalDomain::Boolean;
    case dtSmallInt:
    case dtInteger: return TEvalDomain::Int;
    case dtBigInt: return TEvalDomain::BigInt;
    case dtFloat: return TEvalDomain::Float;
    case dtDecimal: return TEvalDomain::Decimal;
    case dtDate: return TEvalDomain::Date;
    case dtTime: return TEvalDomain::Time;
    case dtTimeStamp: return TEvalDomain::TimeStamp;
    case dtYearMonthInterval: return TEvalDomain::YearMonth;
    case dtDayTimeInterval: return TEvalDomain::DayTime;
    default: return TEvalDomain::None;
  }
}

// The domains of two operands; an untyped operand (the NULL constant) takes the other's.
inline void OperandDomains(const TNOXExprToken& left, const TNOXExprToken& right, TEvalDomain& leftDomain,
                           TEvalDomain& rightDomain) {
  leftDomain = DomainOf(left.DataType(), left.SubType());
  rightDomain = DomainOf(right.DataType(), right.SubType());
  if (leftDomain == TEvalDomain::None) leftDomain = rightDomain;
  if (rightDomain == TEvalDomain::None) rightDomain = leftDomain;
}

inline bool IsIntegerDomain(TEvalDomain d) { return d == TEvalDomain::Int || d == TEvalDomain::BigInt; }
inline bool IsNumericDomain(TEvalDomain d) { return d >= TEvalDomain::Int && d <= TEvalDomain::Decimal; }

// The value read in a domain; a NULL value reads as the empty value.
inline bool ReadBoolean(const TNOXValue& v) { return !v.Null() && v.AsBoolean(); }
inline int32_t ReadInteger(const TNOXValue& v) { return v.Null() ? 0 : v.AsInteger(); }
inline int64_t ReadLargeInt(const TNOXValue& v) { return v.Null() ? 0 : v.AsLargeInt(); }
inline double ReadDouble(const TNOXValue& v) { return v.Null() ? 0 : v.AsDouble(); }
// A Decimal's raw count of ten-thousandths.
inline int64_t ReadRaw(const TNOXValue& v) { return v.Null() ? 0 : v.AsCurrency(); }
inline int32_t ReadDate(const TNOXValue& v) { return v.Null() ? 0 : v.AsDate(); }
inline int32_t ReadTime(const TNOXValue& v) { return v.Null() ? 0 : v.AsTime(); }
inline int64_t ReadTimeStamp(const TNOXValue& v) { return v.Null() ? 0 : v.AsTimeStamp(); }
// An interval's count of months or of milliseconds.
inline int32_t ReadMonths(const TNOXValue& v) { return v.Null() ? 0 : v.AsYearMonthInterval(); }
inline int64_t ReadMSecs(const TNOXValue& v) { return v.Null() ? 0 : v.AsDayTimeInterval(); }
inline String ReadText(const TNOXValue& v) { return v.Null() ? String() : v.AsString(); }
inline TBytes ReadBytes(const TNOXValue& v) { return v.Null() ? TBytes() : v.AsBytes(); }

}  // namespace nox
