// Numeric helpers with fixed rounding rules, so that ROUND and TRUNC give the same results for
// floats and Decimal values everywhere, counters that restart instead of overflowing, and the
// floating-point functions behind the SQL numeric built-ins (computed in extended precision).
#pragma once

#include <cstdint>
#include <limits>

namespace nox {

inline constexpr int32_t MinInteger = std::numeric_limits<int32_t>::min();
inline constexpr int32_t MaxInteger = std::numeric_limits<int32_t>::max();
inline constexpr int64_t MinLargeInt = std::numeric_limits<int64_t>::min();
inline constexpr int64_t MaxLargeInt = std::numeric_limits<int64_t>::max();

// Adds Step to Counter and returns the new value; a counter at MaxInteger, or one that would pass
// it, restarts at Step.
int32_t IncrementCounter(int32_t& counter, int32_t step);
// The atomic form with step 1: MaxInteger is followed by Restart. Returns the value stored.
int32_t InterlockedIncrementCounter(int32_t& counter, int32_t restart);

double ArcCosine(double x);
double ArcSine(double x);
// The angle of the point (X, Y) by quadrant.
double ArcTangent2(double y, double x);
double Tangent(double x);
// The cotangent, 1 / tan(X); infinite where the tangent is zero.
double Cotangent(double x);
double LogBase10(double x);
// Base to the power Exponent; integer exponents of negative bases are allowed.
double RaiseToPower(double base, double exponent);
// X x 180/pi.
double RadiansToDegrees(double x);
// X x pi/180.
double DegreesToRadians(double x);

// True when a floating-point result shows an error its operands did not carry: NaN from operands
// that are not NaN, or an infinity from finite operands. Checked explicitly after each function,
// so no floating-point trap is needed.
bool IsFloatError(double result, double x, double y = 0);
// Raises the plain engine exception for such a result: MsgFloatInvalidOperation for NaN,
// MsgFloatOverflow for an infinity.
[[noreturn]] void RaiseFloatError(double result);

// The ceiling / floor of X as a 64-bit integer, exact over the whole 64-bit range; a result
// outside it (or NaN) raises error 1011 (out of range for BigInt).
int64_t CeilToLargeInt(double x);
int64_t FloorToLargeInt(double x);

// X rounded to N decimals (N > 20 counts as 20, N <= 0 gives whole numbers), halves away from zero.
double RoundDouble(int32_t n, double x);
// X truncated toward zero to N decimals (N > 20 counts as 20), after a tiny nudge away from zero
// that absorbs representation error (0.29 stays 0.29).
double TruncateDouble(int32_t n, double x);
// A Decimal (ten-thousandths) rounded to N decimals, halves away from zero; N > 3 returns it
// unchanged, N <= 0 gives whole units. A result outside the Decimal range raises error 1011.
int64_t RoundCurrency(int32_t n, int64_t value);
// A Decimal truncated toward zero to N decimals; N > 3 returns it unchanged, N <= 0 whole units.
int64_t TruncateCurrency(int32_t n, int64_t value);

}  // namespace nox
