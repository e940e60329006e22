// Maths helpers: counters, floating-point functions, and the rounding rules of ROUND and TRUNC.
#include "noxmath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <thread>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// The text of a value in an error message: up to 15 significant digits.
String ValueText(double value) {
  char buf[64];
  // Fifteen digits with a sign, a point and an exponent fit well within 64 characters, so the
  // error code is not looked at. to_chars writes no terminator, hence the string is built from the
  // pointer range.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return String(buf, res.ptr);
}

// The value serves only the message, so callers pass the number before rounding, not the result
// that failed the range check.
[[noreturn]] void RaiseOutOfRange(double value, int32_t dataType) {
  const String reason = FormatMsg(RsnOutOfRange, {GetDataTypeName(dataType, 0)});
  throw ENOXException(ErrValue, FormatMsg(MsgValue, {TextValue, ValueText(value), reason}));
}

// 10^0 .. 10^20, exact in extended precision.
constexpr std::array<long double, 21> kPowersOfTen = [] {
  std::array<long double, 21> p{};
  long double v = 1;
  // Each slot is stored before the multiplication, so p[n] is 10^n, from p[0] = 1 to p[20].
  for (long double& e : p) {
    e = v;
    v *= 10;
  }
  return p;
}();

// Also the last index of kPowersOfTen: a higher limit needs a longer table.
constexpr int32_t kMaxDoubleDecimals = 20;
// Decimals held by a Decimal: 1.2345 is stored as 12345.
constexpr int32_t kDecimalScale = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Counters

int32_t IncrementCounter(int32_t& counter, int32_t step) {
  // The sum is formed in 64 bits, where two 32-bit operands cannot overflow.
  const int64_t next = int64_t{counter} + step;
  // A counter at MaxInteger restarts whatever the step, even a negative one, and so does a sum
  // below MinInteger. With MaxInteger - 1 and step 5 the result is 5.
  counter = (counter == MaxInteger || next > MaxInteger || next < MinInteger) ? step : static_cast<int32_t>(next);
  return counter;
}

// Takes a snapshot, works out its successor and stores it only if the counter still holds the
// snapshot; otherwise another thread got in between and the loop starts again from a fresh value.
int32_t InterlockedIncrementCounter(int32_t& counter, int32_t restart) {
  for (;;) {
    const int32_t seen = std::atomic_ref<int32_t>(counter).load();
    const int32_t next = seen == MaxInteger ? restart : seen + 1;
    const bool stored = InterlockedCompareExchange(counter, next, seen) == seen;
    std::this_thread::yield();
    if (stored) return next;
  }
}

// ---------------------------------------------------------------------------------------------
// Floating-point functions

double ArcCosine(double x) { return static_cast<double>(std::acos(static_cast<long double>(x))); }

// An argument outside -1..1 gives NaN, which IsFloatError recognises as a new error.
double ArcSine(double x) { return static_cast<double>(std::asin(static_cast<long double>(x))); }

double ArcTangent2(double y, double x) {
  return static_cast<double>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}

double Tangent(double x) { return static_cast<double>(std::tan(static_cast<long double>(x))); }

double Cotangent(double x) {
  const long double t = std::tan(static_cast<long double>(x));
  // The infinity takes the sign of the zero, so -0.0 gives minus infinity; for a finite X,
  // IsFloatError reports it.
  if (t == 0) return std::copysign(std::numeric_limits<double>::infinity(), static_cast<double>(t));
  return static_cast<double>(1 / t);
}

// Zero gives minus infinity and a negative X gives NaN; IsFloatError detects both.
double LogBase10(double x) { return static_cast<double>(std::log10(static_cast<long double>(x))); }

// A power that is finite in extended precision can still become infinite when narrowed to double,
// for example 10 to the power 400.
double RaiseToPower(double base, double exponent) {
  return static_cast<double>(std::pow(static_cast<long double>(base), static_cast<long double>(exponent)));
}

double RadiansToDegrees(double x) { return static_cast<double>(x * 57.295779513082320877L); }

double DegreesToRadians(double x) { return static_cast<double>(x * 0.017453292519943295769L); }

bool IsFloatError(double result, double x, double y) {
  // A NaN that came in with an operand is passed on, not counted as an error. One-argument callers
  // leave Y at 0, which never affects the outcome.
  if (std::isnan(result)) return !std::isnan(x) && !std::isnan(y);
  return std::isinf(result) && std::isfinite(x) && std::isfinite(y);
}

// Whatever is not NaN is reported as overflow, so call this only after IsFloatError returned true.
void RaiseFloatError(double result) {
  throw Exception(String(std::isnan(result) ? MsgFloatInvalidOperation : MsgFloatOverflow));
}

// ---------------------------------------------------------------------------------------------
// Ceiling and floor

namespace {

// Whole is an integral double (or NaN / infinite): its exact int64, or error 1011.
int64_t WholeToLargeInt(double whole, double original) {
  // -2^63 is representable and in range; 2^63 is the first value above the range.
  constexpr double kLow = -9223372036854775808.0;
  constexpr double kHigh = 9223372036854775808.0;
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too. It
  // must come before the cast, which is undefined for values outside the range.
  if (!(whole >= kLow && whole < kHigh)) RaiseOutOfRange(original, dtBigInt);
  return static_cast<int64_t>(whole);
}

}  // namespace

int64_t CeilToLargeInt(double x) { return WholeToLargeInt(std::ceil(x), x); }

int64_t FloorToLargeInt(double x) { return WholeToLargeInt(std::floor(x), x); }

// ---------------------------------------------------------------------------------------------
// Rounding of floats

double RoundDouble(int32_t n, double x) {
  if (x == 0) return 0;
  if (n > kMaxDoubleDecimals) n = kMaxDoubleDecimals;
  // trunc cuts toward zero, so the half must carry the sign of X: -1.125 to 2 decimals becomes
  // -112.5 - 0.5 = -113, thus -1.13; adding +0.5 would give -1.12.
  const long double half = x > 0 ? 0.5L : -0.5L;
  // A negative N also gives whole numbers, not tens, and never reaches the table index below.
  if (n <= 0) return static_cast<double>(std::trunc(x + half));
  const long double scale = kPowersOfTen[static_cast<size_t>(n)];
  return static_cast<double>(std::trunc(x * scale + half) / scale);
}

double TruncateDouble(int32_t n, double x) {
  if (x == 0) return 0;
  if (n > kMaxDoubleDecimals) n = kMaxDoubleDecimals;
  if (n <= 0) return std::trunc(x);
  // The double nearest 0.29 lies slightly below it, so scaling by 100 and cutting would give 28.
  // The nudge of 1e-16 lifts it just past 29. Above 1 the nudge grows with X, as the spacing of
  // doubles does.
  const long double nudge = std::max(std::fabs(static_cast<long double>(x)) * 1e-16L, 1e-16L);
  const long double moved = x > 0 ? x + nudge : x - nudge;
  const long double scale = kPowersOfTen[static_cast<size_t>(n)];
  return static_cast<double>(std::trunc(moved * scale) / scale);
}

// ---------------------------------------------------------------------------------------------
// Rounding of Decimal values (exact integer arithmetic on the scaled value)

namespace {

// The size of one unit of the last kept decimal, in ten-thousandths (N already within 0..3).
int64_t KeptUnit(int32_t n) { return static_cast<int64_t>(kPowersOfTen[static_cast<size_t>(kDecimalScale - n)]); }

}  // namespace

// With N = 2 the unit is 100: 12345 has 123 units and rest 45, giving 12300, while 12350 has rest
// 50 and becomes 12400.
int64_t RoundCurrency(int32_t n, int64_t value) {
  if (value == 0 || n > kDecimalScale - 1) return value;
  const int64_t unit = KeptUnit(std::max(n, 0));
  int64_t units = value / unit;
  const int64_t rest = value % unit;  // takes the sign of the value; |rest| < unit <= 10,000
  if (2 * std::abs(rest) >= unit) units += value > 0 ? 1 : -1;  // halves round away from zero
  int64_t result = 0;
  // Only rounding away from zero near the limits can overflow: MaxLargeInt with N = 0 would need
  // 9223372036854780000.
  if (__builtin_mul_overflow(units, unit, &result))
    RaiseOutOfRange(static_cast<double>(value) / 10000.0, dtDecimal);
  return result;
}

int64_t TruncateCurrency(int32_t n, int64_t value) {
  if (value == 0 || n > kDecimalScale - 1) return value;
  const int64_t unit = KeptUnit(std::max(n, 0));
  // Integer division drops the rest toward zero, so -12399 with N = 2 gives -12300. The magnitude
  // never grows, so no overflow check is needed.
  return value / unit * unit;
}

}  // namespace nox
