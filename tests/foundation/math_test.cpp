// Maths helpers: counters, rounding and truncation rules, and exact ceiling and floor.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "noxerror.h"
#include "noxmath.h"

namespace nox {
namespace {

// A sum past MaxInteger restarts at the step, not at 1: MaxInteger - 1 plus 3 gives 3. MaxInteger
// - 1 plus 1 lands exactly on the maximum and is kept.
TEST(IncrementCounter, RestartsInsteadOfOverflowing) {
  struct Case { int32_t counter; int32_t step; int32_t result; };
  const Case cases[] = {
      {MaxInteger, 1, 1},
      {5, 3, 8},
      {MaxInteger - 1, 1, MaxInteger},
      {MaxInteger - 1, 3, 3},  // would pass the maximum: restarts too
  };
  for (const Case& c : cases) {
    // The call changes its argument and returns the same new value, so each case works on a copy
    // and both results are checked.
    int32_t counter = c.counter;
    EXPECT_EQ(IncrementCounter(counter, c.step), c.result) << c.counter << " + " << c.step;
    EXPECT_EQ(counter, c.result);
  }
}

TEST(InterlockedIncrementCounter, RestartsAndLosesNoIncrement) {
  int32_t counter = MaxInteger;
  EXPECT_EQ(InterlockedIncrementCounter(counter, 1), 1);
  counter = 0;
  std::vector<std::thread> threads;
  // Four threads of 1000 increments must give exactly 4000. With a plain read, add and write, two
  // threads could read the same value and one increment would vanish.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) InterlockedIncrementCounter(counter, 1);
    });
  // The join must come before the read of counter, and before the vector dies, since destroying a
  // joinable thread ends the program.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

// The half is judged on the stored double, not on the decimal text: 0.25 is exact, so it goes up
// to 0.3, while -1.005 is stored slightly nearer zero and gives -1.0.
TEST(RoundDouble, HalvesAwayFromZeroOnTheBinaryValue) {
  struct Case { int32_t n; double x; double result; };
  const Case cases[] = {
      {2, 2.675, 2.67},  // 2.675 is stored just below the half
      {2, -1.005, -1.0},
      {0, -2.5, -3},
      {0, 2.5, 3},
      {-3, 1234.5, 1235},  // N <= 0 rounds to whole numbers
      {1, 0.25, 0.3},
      {2, 0, 0},
      {25, 1.5, 1.5},
      {0, 1e30, 1e30},  // no 64-bit limit
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundDouble(c.n, c.x), c.result) << c.n << " " << c.x;
}

// 0.29 * 100 comes out as 28.999999999999996, so plain truncation would give 0.28. The result must
// absorb that error, yet still cut a real remainder, as in -1.999 to -1.99.
TEST(TruncateDouble, TowardZeroAbsorbingRepresentationError) {
  struct Case { int32_t n; double x; double result; };
  const Case cases[] = {
      {2, 0.29, 0.29},
      {2, -1.999, -1.99},
      {0, -2.9, -2},
      {1, 1.26, 1.2},
      {25, 0.125, 0.125},  // N above 20 counts as 20
      {0, 1e30, 1e30},     // beyond the 64-bit range the value stays whole
      {20, 1e10, 1e10},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TruncateDouble(c.n, c.x), c.result) << c.n << " " << c.x;
}

TEST(RoundCurrency, DecimalRoundingAndTruncation) {
  struct Case { int32_t n; int64_t value; int64_t round; int64_t truncate; };
  const Case cases[] = {
      {2, 12350, 12400, 12300},
      {2, -12350, -12400, -12300},
      {1, 12399, 12000, 12000},
      {1, 12550, 13000, 12000},
      {4, 12345, 12345, 12345},
      {3, 12345, 12350, 12340},
      {0, 25000, 30000, 20000},
      {-2, 24999, 20000, 20000},
      {2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurrency(c.n, c.value), c.round) << c.n << " " << c.value;
    EXPECT_EQ(TruncateCurrency(c.n, c.value), c.truncate) << c.n << " " << c.value;
  }
}

TEST(RoundCurrency, ResultOutsideTheDecimalRangeIsAnError) {
  try {
    RoundCurrency(0, MaxLargeInt);  // 922337203685477.5807 rounds up past the maximum
    FAIL();
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrValue);
  }
  // Truncating only drops the .5807 and moves toward zero, so the same value that cannot be
  // rounded still fits.
  EXPECT_EQ(TruncateCurrency(0, MaxLargeInt), 9223372036854770000);
}

TEST(CeilAndFloor, ExactOverTheWhole64BitRange) {
  EXPECT_EQ(CeilToLargeInt(1.2), 2);
  EXPECT_EQ(CeilToLargeInt(-1.2), -1);
  EXPECT_EQ(FloorToLargeInt(-1.2), -2);
  EXPECT_EQ(FloorToLargeInt(5e9 + 0.5), 5000000000);
  // -2^63 is exactly the lowest 64-bit value and is accepted, while +2^63, one past the highest,
  // is refused in the loop below.
  EXPECT_EQ(CeilToLargeInt(-9223372036854775808.0), MinLargeInt);
  // Doubles just below 2^63 lie 1024 apart, so this literal is stored as 2^63 - 1024.
  EXPECT_EQ(FloorToLargeInt(9.2233720368547748e18), 9223372036854774784);
  // NaN compares false with both bounds, so a test such as x < low || x > high would let it
  // through.
  for (double x : {9223372036854775808.0, -9.3e18, 1e300, std::nan("")}) {
    try {
      FloorToLargeInt(x);
      ADD_FAILURE() << x;
    } catch (const ENOXException& e) {
      EXPECT_EQ(e.ErrorCode(), ErrValue);
      EXPECT_NE(e.ErrorMsg().find(u"BigInt"), String::npos);
    }
  }
}

TEST(FloatFunctions, CotangentAndConversions) {
  EXPECT_NEAR(Cotangent(M_PI / 4), 1.0, 1e-12);
  EXPECT_NEAR(Cotangent(1.0), 1.0 / std::tan(1.0), 1e-12);
  // The pole at zero gives infinity, not an exception.
  EXPECT_TRUE(std::isinf(Cotangent(0.0)));
  EXPECT_NEAR(Tangent(M_PI / 4), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(RadiansToDegrees(M_PI), 180.0);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), M_PI);
  EXPECT_DOUBLE_EQ(RaiseToPower(-2, 3), -8);
  EXPECT_DOUBLE_EQ(LogBase10(1000), 3);
  // The first argument is y and the second x: the point (-1, 1) lies at 3/4 pi. Swapped arguments
  // would give -pi/4.
  EXPECT_DOUBLE_EQ(ArcTangent2(1, -1), 3 * M_PI / 4);
}

}  // namespace
}  // namespace nox
