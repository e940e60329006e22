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

using TInt128 = __int128;

// Integer arithmetic that wraps around in its width (computed unsigned, so it never traps).
inline int32_t WrapAdd32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t WrapSub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t WrapMul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int64_t WrapAdd64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t WrapSub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t WrapMul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// n / d rounded to the nearest whole number, halves to even; d is not 0.
inline TInt128 DivideHalfEven(TInt128 n, TInt128 d) {
  TInt128 q = n / d;
  const TInt128 r = n % d;
  if (r == 0) return q;
  const TInt128 twiceRest = 2 * (r < 0 ? -r : r);
  const TInt128 divisor = d < 0 ? -d : d;
  if (twiceRest > divisor || (twiceRest == divisor && (q & 1) != 0)) q += (n < 0) != (d < 0) ? -1 : 1;
  return q;
}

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
// A Decimal's raw count of ten-thousandths; a Decimal's null flag and stored form (its raw count)
// are read in one step, which a column reference forwards to the row's value.
inline int64_t ReadRaw(const TNOXValue& v) {
  if (v.DataType() == dtDecimal) {
    bool isNull = false;
    const uint64_t bits = v.StoredScalar(isNull);
    return isNull ? 0 : static_cast<int64_t>(bits);
  }
  return v.Null() ? 0 : v.AsCurrency();
}
inline int32_t ReadDate(const TNOXValue& v) { return v.Null() ? 0 : v.AsDate(); }
inline int32_t ReadTime(const TNOXValue& v) { return v.Null() ? 0 : v.AsTime(); }
inline int64_t ReadTimeStamp(const TNOXValue& v) { return v.Null() ? 0 : v.AsTimeStamp(); }
// An interval's count of months or of milliseconds.
inline int32_t ReadMonths(const TNOXValue& v) { return v.Null() ? 0 : v.AsYearMonthInterval(); }
inline int64_t ReadMSecs(const TNOXValue& v) { return v.Null() ? 0 : v.AsDayTimeInterval(); }
inline String ReadText(const TNOXValue& v) { return v.Null() ? String() : v.AsString(); }
inline TBytes ReadBytes(const TNOXValue& v) { return v.Null() ? TBytes() : v.AsBytes(); }
// ReadText without a copy: a text value's characters in place (valid until the value changes),
// any other value's text kept in scratch.
inline StringView ReadTextView(const TNOXValue& v, String& scratch) {
  if (v.Null()) return {};
  if (v.IsText()) return v.GetRawCharBuffer();
  scratch = v.AsString();
  return scratch;
}

}  // namespace nox
