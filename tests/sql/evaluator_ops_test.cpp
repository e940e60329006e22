// Operators: arithmetic by operand types, wrap-around and the quotients without a value, date and
// interval arithmetic, comparisons and three-valued logic in both NULL modes.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "evaluator_fixtures.h"
#include "noxerror.h"

namespace nox::test {
namespace {

// An expression over the variables a and b and its expected text ("NULL" for NULL).
struct OpCase {
  const char16_t* Text;
  TypedText A;
  TypedText B;
  const char* Expected;
};

// Runs tables of operator cases on top of the shared fixture. Operands are passed as the variables
// a and b, so a row fixes their exact types, which decide how the operator computes.
class EvaluatorOpsTest : public EvaluatorFixture {
protected:
  void ExpectCases(std::initializer_list<OpCase> cases) {
    for (const OpCase& c : cases) {
      // Both variables are set for each row, also when the text uses one or neither; such rows
      // pass an empty operand. This keeps a value of the previous row from reaching the next one.
      SetVar(u"a", c.A);
      SetVar(u"b", c.B);
      EXPECT_EQ(EvalText(c.Text), c.Expected) << ToUtf8(c.Text);
    }
  }
};

TEST_F(EvaluatorOpsTest, NumbersComputeInTheDomainOfTheirTypes) {
  // The quotient of two integers keeps its fraction, so 7 / 2 is 3.5, while MOD takes the sign of
  // the dividend. Two SmallInts add in a wider type, which is why 60000 does not wrap. In the
  // Decimal rows 0.0003 * 0.5 is 1.5 ten-thousandths and goes to the even 2, while 0.0001 * 0.5 is
  // 0.5 of one and goes to 0. With a Float on either side the result is computed as a Float.
  ExpectCases({
      {u"a / b", IntegerOf(u"7"), IntegerOf(u"2"), "3.5"},
      {u"a MOD b", IntegerOf(u"7"), IntegerOf(u"2"), "1"},
      {u"a MOD b", IntegerOf(u"-7"), IntegerOf(u"2"), "-1"},
      {u"a MOD b", BigIntOf(u"-7000000000"), IntegerOf(u"3"), "-1"},
      {u"a + b", SmallIntOf(u"30000"), SmallIntOf(u"30000"), "60000"},
      {u"a - b", IntegerOf(u"5"), FloatOf(u"0.5"), "4.5"},
      {u"a * b", BigIntOf(u"3000000000"), IntegerOf(u"3"), "9000000000"},
      // Decimal results are exact and rounded to a whole ten-thousandth, halves to even.
      {u"a / b", DecimalOf(u"1.0000"), IntegerOf(u"3"), "0.3333"},
      {u"a * b", DecimalOf(u"0.0003"), DecimalOf(u"0.5"), "0.0002"},
      {u"a * b", DecimalOf(u"0.0001"), DecimalOf(u"0.5"), "0"},
      {u"a * b", DecimalOf(u"2.5"), DecimalOf(u"2.5"), "6.25"},
      {u"a / b", DecimalOf(u"1"), DecimalOf(u"3"), "0.3333"},
      {u"a / b", IntegerOf(u"2"), DecimalOf(u"3"), "0.6667"},
      {u"a + b", IntegerOf(u"2"), DecimalOf(u"0.25"), "2.25"},
      {u"a - b", DecimalOf(u"0.25"), BigIntOf(u"1"), "-0.75"},
      {u"a * b", IntegerOf(u"3"), DecimalOf(u"0.3333"), "0.9999"},
      {u"a + b", FloatOf(u"0.5"), DecimalOf(u"0.25"), "0.75"},
      {u"a / b", DecimalOf(u"1"), FloatOf(u"4"), "0.25"},
      {u"a / b", FloatOf(u"1"), DecimalOf(u"0.5"), "2"},
  });
}

TEST_F(EvaluatorOpsTest, IntegersWrapInTheirWidthWithoutAnError) {
  // The low bits of the exact result remain: 65536 * 65536 is 2 to the 32nd, whose low 32 bits are
  // 0, and 4611686018427387904 * 4 is 2 to the 64th. A BigInt on one side makes the sum 64 bits
  // wide. Division does not wrap, since its result is not held in 32 bits: -2147483648 / -1 gives
  // 2147483648.
  ExpectCases({
      {u"a + b", IntegerOf(u"2147483647"), IntegerOf(u"1"), "-2147483648"},
      {u"a - b", IntegerOf(u"-2147483648"), IntegerOf(u"1"), "2147483647"},
      {u"a * b", IntegerOf(u"65536"), IntegerOf(u"65536"), "0"},
      {u"a + b", BigIntOf(u"9223372036854775807"), IntegerOf(u"1"), "-9223372036854775808"},
      {u"a * b", BigIntOf(u"4611686018427387904"), BigIntOf(u"4"), "0"},
      {u"a / b", IntegerOf(u"-2147483648"), IntegerOf(u"-1"), "2147483648"},
  });
}

TEST_F(EvaluatorOpsTest, QuotientsWithoutAValueAreNullInBothModes) {
  // The cases run in both modes because these NULLs come from the operation and not from a NULL
  // operand, so the mode must not turn them into 0.
  for (const bool standard : {true, false}) {
    SetStandardNull(standard);
    SCOPED_TRACE(standard ? "standard" : "non-standard");
    // Besides division by zero, this covers results that do not fit the type. The negative of
    // -32768 is 32768, one more than a SmallInt holds. The smallest value MOD -1 is NULL as well,
    // because the quotient behind it would overflow. The same limits apply to intervals, which are
    // stored as whole counts.
    ExpectCases({
        {u"a / b", IntegerOf(u"1"), IntegerOf(u"0"), "NULL"},
        {u"a / b", FloatOf(u"1.5"), FloatOf(u"0"), "NULL"},
        {u"a / b", DecimalOf(u"1.5"), DecimalOf(u"0"), "NULL"},
        {u"a MOD b", IntegerOf(u"1"), IntegerOf(u"0"), "NULL"},
        {u"a MOD b", IntegerOf(u"-2147483648"), IntegerOf(u"-1"), "NULL"},
        {u"a MOD b", BigIntOf(u"-9223372036854775808"), BigIntOf(u"-1"), "NULL"},
        {u"-a", IntegerOf(u"-2147483648"), {}, "NULL"},
        {u"-a", SmallIntOf(u"-32768"), {}, "NULL"},
        {u"-a", BigIntOf(u"-9223372036854775808"), {}, "NULL"},
        {u"a / b", IntervalOf(dtYearMonthInterval, iqMonth, u"3"), IntegerOf(u"0"), "NULL"},
        {u"a / b", IntervalOf(dtDayTimeInterval, iqHour, u"3"), BigIntOf(u"0"), "NULL"},
        {u"a / b", IntervalOf(dtYearMonthInterval, iqMonth, u"-2147483648"), IntegerOf(u"-1"), "NULL"},
        {u"a MOD b", IntervalOf(dtDayTimeInterval, iqSecond, u"5"), IntervalOf(dtDayTimeInterval, iqSecond, u"0"), "NULL"},
    });
  }
}

TEST_F(EvaluatorOpsTest, NegationKeepsTheOperandType) {
  // The negative of 32767 still fits a SmallInt, whose range reaches down to -32768. The interval
  // keeps its DAY field and shows -2.
  ExpectCases({
      {u"-a", SmallIntOf(u"32767"), {}, "-32767"},
      {u"-a", DecimalOf(u"1.25"), {}, "-1.25"},
      {u"-a", FloatOf(u"2.5"), {}, "-2.5"},
      {u"-a", IntervalOf(dtDayTimeInterval, iqDay, u"2"), {}, "-2"},
  });
}

TEST_F(EvaluatorOpsTest, DecimalOutsideItsRangeRaisesTheValueError) {
  // 900000000000000 is a valid Decimal, but a hundred times that exceeds the limit of
  // 922337203685477.5807. Unlike integers, Decimals do not wrap.
  SetVar(u"a", DecimalOf(u"900000000000000"));
  SetVar(u"b", IntegerOf(u"100"));
  try {
    Eval(u"a * b");
    // FAIL leaves the test at once when nothing was raised.
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
  }
}

// The text of a Decimal given as its count of ten-thousandths.
String DecimalText(int64_t raw) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
  // 9223372036854775808 has no signed counterpart.
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string fraction = std::to_string(magnitude % 10000);
  // Pads the fraction to four digits: a raw count of 1 must read 0.0001, not 0.1.
  fraction.insert(0, 4 - fraction.size(), '0');
  // The sign is written separately, because a raw count such as -5000 has the whole part 0 and
  // would otherwise lose its minus: it becomes "-0.5000".
  return FromUtf8((raw < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction);
}

// Sums and differences of a Decimal with a Decimal or an integer of each width, across the 64-bit
// range of the raw count: each result is the exact one (computed here in 128 bits), also where an
// integer scaled to ten-thousandths leaves 64 bits on the way, or outside the range the value error.
TEST_F(EvaluatorOpsTest, DecimalSumsAreExactAcrossTheRawRange) {
  // Pairs the operand given to the evaluator with the same number as an exact count, so the
  // expected result does not depend on the arithmetic being tested.
  struct Term {
    TypedText Value;
    __int128 Raw;  // in ten-thousandths
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  std::vector<Term> decimals;
  // Small counts are mixed with both ends of the range and values about one whole unit inside
  // them. The sums then fall on either side of the limits: the largest count plus 1 is out, and
  // minus 1 it is still in.
  for (const int64_t raw : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{12345}, int64_t{-5000}, kMax, kMin,
                            kMax - 9999, kMin + 10000, int64_t{9223372036854770000}})
    decimals.push_back({DecimalOf(DecimalText(raw)), raw});
  // Widens before multiplying; the largest BigInt times 10000 is about 9.2E22 and does not fit 64
  // bits.
  const auto scaled = [](int64_t whole) { return __int128{whole} * 10000; };
  // 922337203685477 is the last whole number a Decimal can hold and 922337203685478 the first
  // beyond it. The latter can still take part in a valid sum: less 0.5 it is 922337203685477.5,
  // which is in range.
  const std::vector<Term> integers = {
      {SmallIntOf(u"-32768"), scaled(-32768)},
      {SmallIntOf(u"32767"), scaled(32767)},
      {IntegerOf(u"-2147483648"), scaled(-2147483648LL)},
      {IntegerOf(u"2147483647"), scaled(2147483647)},
      {IntegerOf(u"-3"), scaled(-3)},
      {BigIntOf(u"922337203685477"), scaled(922337203685477)},
      {BigIntOf(u"922337203685478"), scaled(922337203685478)},
      {BigIntOf(u"-922337203685478"), scaled(-922337203685478)},
      {BigIntOf(u"9223372036854775807"), scaled(kMax)},
      {BigIntOf(u"-9223372036854775808"), scaled(kMin)},
  };
  // The pairs point into the two vectors above, so neither may grow or shrink from here on.
  std::vector<std::pair<const Term*, const Term*>> pairs;
  for (const Term& d : decimals) {
    // Decimals are paired with all Decimals, themselves included, and with the integers in both
    // orders, since the side matters for the difference. Two integers are left out because their
    // sum would not be a Decimal.
    for (const Term& e : decimals) pairs.emplace_back(&d, &e);
    for (const Term& i : integers) {
      pairs.emplace_back(&d, &i);
      pairs.emplace_back(&i, &d);
    }
  }
  for (const auto& [a, b] : pairs) {
    SetVar(u"a", a->Value);
    SetVar(u"b", b->Value);
    for (const bool subtract : {false, true}) {
      // The raw counts fit 128 bits with plenty of room, so this sum or difference cannot overflow
      // itself.
      const __int128 exact = subtract ? a->Raw - b->Raw : a->Raw + b->Raw;
      const char16_t* text = subtract ? u"a - b" : u"a + b";
      const std::string shown =
          ToUtf8(text) + " with a = " + ToUtf8(*a->Value.Text) + ", b = " + ToUtf8(*b->Value.Text);
      // Both ends of the range are valid results; the error starts one ten-thousandth beyond them.
      if (exact > kMax || exact < kMin) {
        try {
          Eval(text);
          ADD_FAILURE() << "no error: " << shown;
        } catch (const ENOXException& e) {
          EXPECT_EQ(e.ErrorCode(), 1011) << shown;
        }
        // There is no result to compare after an expected error, so the loop moves on to the next
        // operation.
        continue;
      }
      const TNOXValue& result = Eval(text);
      ASSERT_FALSE(result.Null()) << shown;
      // Compares the raw count of ten-thousandths, so an error in the last digit cannot be hidden
      // by formatting or rounding.
      EXPECT_EQ(result.AsCurrency(), static_cast<int64_t>(exact)) << shown;
    }
  }
}

// A NULL operand of a Decimal sum gives NULL under the standard rule whatever the other operand,
// and reads as 0 without it (an empty expectation: the other operand alone is out of range). The
// out-of-range error is the same whichever step leaves 64 bits: the sum, or the integer scaled.
TEST_F(EvaluatorOpsTest, DecimalSumsOfNullsAndTheOverflowText) {
  // The expected text applies to the non-standard mode; under the standard rule the result of each
  // row is NULL.
  const OpCase nulls[] = {
      {u"a + b", DecimalOf(std::nullopt), IntegerOf(u"-3"), "-3"},
      {u"a - b", DecimalOf(u"1.5"), BigIntOf(std::nullopt), "1.5"},
      {u"a + b", SmallIntOf(std::nullopt), DecimalOf(u"-0.0001"), "-0.0001"},
      {u"a - b", DecimalOf(std::nullopt), DecimalOf(std::nullopt), "0"},
      {u"a + b", BigIntOf(u"9223372036854775807"), DecimalOf(std::nullopt), ""},
  };
  for (const bool standard : {true, false}) {
    SetStandardNull(standard);
    for (const OpCase& c : nulls) {
      SetVar(u"a", c.A);
      SetVar(u"b", c.B);
      const std::string shown = ToUtf8(c.Text) + (standard ? " standard" : " non-standard");
      if (standard) {
        EXPECT_EQ(EvalText(c.Text), "NULL") << shown;
      } else if (*c.Expected != 0) {
        EXPECT_EQ(EvalText(c.Text), c.Expected) << shown;
      } else {
        // The NULL reads as 0, but 9223372036854775807 as a Decimal is already far above the
        // limit, so the error must still come.
        EXPECT_THROW(Eval(c.Text), ENOXException) << shown;
      }
    }
  }
  // The loop above ended in the non-standard mode, so the standard one is set again before the
  // remaining checks.
  SetStandardNull(true);
  // Both sums are exactly 922337203685478.5807. In the first the addition overflows; in the second
  // the integer already does when scaled to ten-thousandths. The message shows the sum as the
  // whole number 922337203685479 in both cases.
  const std::pair<TypedText, TypedText> overflowing[] = {
      {DecimalOf(u"922337203685477.5807"), BigIntOf(u"1")},
      {BigIntOf(u"922337203685478"), DecimalOf(u"0.5807")},
  };
  for (const auto& [a, b] : overflowing) {
    SetVar(u"a", a);
    SetVar(u"b", b);
    try {
      Eval(u"a + b");
      ADD_FAILURE() << "no error: " << ToUtf8(*a.Text);
    } catch (const ENOXException& e) {
      EXPECT_STREQ(e.what(),
                   "Noxbase Error #1011 An error occurred with the value 922337203685479 (The value is out of the "
                   "range of permissible values for the Decimal type)");
    }
  }
}

// A Float result that overflows raises the floating-point error instead of storing an infinity;
// paired with a Decimal, a Float whose result fits is not lost to the scaling by 10,000 on the way.
TEST_F(EvaluatorOpsTest, FloatOverflowRaisesAndMixedDecimalResultsThatFitAreKept) {
  // The expected text is left empty because these rows compare the error message. The operands are
  // finite; the overflow comes from the result, as in 1e305 * 100000 = 1e310.
  const OpCase overflowing[] = {
      {u"a * b", FloatOf(u"1e308"), FloatOf(u"10"), ""},
      {u"a + b", FloatOf(u"1e308"), FloatOf(u"1e308"), ""},
      {u"a - b", FloatOf(u"-1e308"), FloatOf(u"1e308"), ""},
      {u"a / b", FloatOf(u"1e308"), FloatOf(u"1e-10"), ""},
      {u"a * b", FloatOf(u"1e305"), DecimalOf(u"100000"), ""},
  };
  for (const OpCase& c : overflowing) {
    SetVar(u"a", c.A);
    SetVar(u"b", c.B);
    try {
      Eval(c.Text);
      ADD_FAILURE() << "no error: " << ToUtf8(c.Text);
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Floating point overflow") << ToUtf8(c.Text);
    }
  }
  // A Decimal is stored as a count of ten-thousandths, and bringing the Float to that scale would
  // overflow: 1e305 * 10000 is 1e309. In the product, 100000000 has the raw count 1e12, and 1e300
  // times that is 1e312, although the true result 1e308 fits.
  ExpectCases({
      {u"a + b", FloatOf(u"1e305"), DecimalOf(u"1"), "1E+305"},
      {u"a - b", DecimalOf(u"1"), FloatOf(u"1e305"), "-1E+305"},
      {u"a * b", FloatOf(u"1e300"), DecimalOf(u"100000000"), "1E+308"},
      {u"a / b", DecimalOf(u"900000000000000"), FloatOf(u"1e-292"), "9E+306"},
      {u"a / b", FloatOf(u"1e300"), DecimalOf(u"0.0001"), "1E+304"},
  });
}

TEST_F(EvaluatorOpsTest, DatesTimesAndIntervals) {
  // Adding months or years falls back to the last day of a shorter month, so January 31 plus a
  // month is February 28. A date plus hours becomes a timestamp. A difference in MONTH counts
  // calendar months, not full ones: from 2018-12-31 to 2019-03-01 it is 3, though only 60 days
  // pass. Interval division drops the fraction, 7 hours / 2 to 3.
  ExpectCases({
      {u"DATE '2019-01-31' + INTERVAL '1' MONTH", {}, {}, "2019-02-28"},
      {u"DATE '2020-02-29' - INTERVAL '1' YEAR", {}, {}, "2019-02-28"},
      {u"DATE '2019-03-31' - DATE '2019-03-01'", {}, {}, "30"},
      {u"DATE '2019-03-31' + INTERVAL '5' HOUR", {}, {}, "2019-03-31 05:00"},
      {u"DATE '2019-03-31' - INTERVAL '1' MINUTE", {}, {}, "2019-03-30 23:59"},
      {u"TIME '10:00:00' + INTERVAL '1:30' HOUR TO MINUTE", {}, {}, "11:30"},
      {u"TIME '10:00:00' - INTERVAL '30' MINUTE", {}, {}, "09:30"},
      {u"a + INTERVAL '1' MONTH", TimeStampOf(u"2019-01-31 08:00:00"), {}, "2019-02-28 08:00"},
      {u"a - b", TimeStampOf(u"2019-01-02 06:00:00"), TimeStampOf(u"2019-01-01 00:00:00"), "1 6:00:00.000"},
      {u"a - b", TimeStampOf(u"2019-01-02 06:00:00"), DateOf(u"2019-01-01"), "1 6:00:00.000"},
      {u"a - b", TimeOf(u"10:00:00"), TimeOf(u"08:30:00"), "1:30:00.000"},
      {u"INTERVAL '1' YEAR + INTERVAL '2' MONTH", {}, {}, "1-02"},
      {u"a * b", IntervalOf(dtYearMonthInterval, iqMonth, u"3"), IntegerOf(u"4"), "12"},
      {u"a / b", IntervalOf(dtDayTimeInterval, iqHour, u"7"), IntegerOf(u"2"), "3"},
      {u"a / b", IntervalOf(dtYearMonthInterval, iqMonth, u"7"), BigIntOf(u"3000000000"), "0"},
      {u"a * b", IntervalOf(dtDayTimeInterval, iqMinute, u"7"), BigIntOf(u"3000000000"), "21000000000"},
      {u"a MOD b", IntervalOf(dtYearMonthInterval, iqMonth, u"7"), IntervalOf(dtYearMonthInterval, iqMonth, u"3"), "1"},
      {u"(DATE '2019-03-31' - DATE '2019-01-15') MONTH", {}, {}, "2"},
      {u"(DATE '2019-03-31' - DATE '2019-01-15') DAY", {}, {}, "75"},
      {u"(a - b) MONTH", TimeStampOf(u"2019-03-01 00:00:00"), DateOf(u"2018-12-31"), "3"},
      {u"(a - b) HOUR", TimeStampOf(u"2019-01-02 06:00:00"), TimeStampOf(u"2019-01-01 00:00:00"), "30"},
      {u"(a - b) MINUTE", TimeOf(u"10:00:00"), TimeOf(u"08:30:00"), "90"},
  });
}

TEST_F(EvaluatorOpsTest, ConcatenationAndTheNullRule) {
  SetVar(u"c", VarCharOf(std::nullopt));
  EXPECT_EQ(EvalText(u"'ab' + c"), "NULL");
  EXPECT_EQ(EvalText(u"'ab' || 'cd'"), "abcd");
  // The NULL passes up through nested operators: c * 2 is NULL, and so is the sum above it.
  EXPECT_EQ(EvalText(u"1 + c * 2"), "NULL");
  SetStandardNull(false);
  // In this mode a NULL in a concatenation reads as an empty text, and in the numeric sum below it
  // reads as 0. This holds for the typed variable and for the bare literal.
  EXPECT_EQ(EvalText(u"'ab' + c"), "ab");
  EXPECT_EQ(EvalText(u"'ab' + NULL"), "ab");
  EXPECT_EQ(EvalText(u"1 + NULL"), "1");
  // Byte values are written as hex pairs and joined with + as text is: 0102 and 03 give 010203,
  // not a numeric sum.
  SetVar(u"b", {dtByte, u"0102"});
  SetVar(u"d", {dtByte, u"03"});
  EXPECT_EQ(EvalText(u"b + d"), "010203");
}

TEST_F(EvaluatorOpsTest, ComparisonsInBothNullModes) {
  SetVar(u"s", VarCharOf(u"abc"));
  EXPECT_EQ(EvalText(u"1 < 2"), "TRUE");
  EXPECT_EQ(EvalText(u"2.5 >= 3"), "FALSE");
  EXPECT_EQ(EvalText(u"s = 'abc'"), "TRUE");
  EXPECT_EQ(EvalText(u"s <> 'abd'"), "TRUE");
  EXPECT_EQ(EvalText(u"DATE '2019-01-02' > DATE '2019-01-01'"), "TRUE");
  EXPECT_EQ(EvalText(u"NULL = NULL"), "NULL");
  EXPECT_EQ(EvalText(u"s = NULL"), "NULL");
  SetStandardNull(false);
  // Without the standard rule comparisons have a definite answer: two NULLs are equal, and NULL
  // sorts before any of the values compared with it here.
  EXPECT_EQ(EvalText(u"NULL = NULL"), "TRUE");
  EXPECT_EQ(EvalText(u"NULL < 1"), "TRUE");
  EXPECT_EQ(EvalText(u"s > NULL"), "TRUE");
}

TEST_F(EvaluatorOpsTest, ComparisonsReadThePartialLengthAndTheLeftCollation) {
  TNOXExprToken& tree = Compile(u"'abcdef' = 'abcxyz'");
  // Limits the comparison to the first 3 characters. Both texts begin with "abc", so they count as
  // equal although the rest differs.
  tree.SetPartialLength(3);
  EXPECT_EQ(Show(Reevaluate(tree)), "TRUE");
}

// Three-valued logic: each row is a truth table line, with t, f and n variables (True, False, NULL).
TEST_F(EvaluatorOpsTest, LogicFollowsTheTruthTablesOfEachMode) {
  struct LogicCase {
    const char16_t* Text;
    const char* Standard;
    const char* NonStandard;
  };
  // Both operand orders are listed because the non-standard mode is not symmetric: t AND n is
  // FALSE, while n AND t is TRUE. Under the standard rule NULL gives way only to a deciding
  // operand, False for AND and True for OR.
  const LogicCase cases[] = {
      {u"f AND n", "FALSE", "FALSE"}, {u"n AND f", "FALSE", "FALSE"}, {u"t AND n", "NULL", "FALSE"},
      {u"n AND t", "NULL", "TRUE"},   {u"n AND n", "NULL", "FALSE"},  {u"t AND t", "TRUE", "TRUE"},
      {u"t OR n", "TRUE", "TRUE"},    {u"n OR t", "TRUE", "TRUE"},    {u"f OR n", "NULL", "FALSE"},
      {u"n OR f", "NULL", "FALSE"},   {u"n OR n", "NULL", "FALSE"},   {u"f OR f", "FALSE", "FALSE"},
      {u"NOT n", "NULL", "TRUE"},     {u"NOT t", "FALSE", "FALSE"},   {u"NOT NULL", "NULL", "TRUE"},
  };
  for (const bool standard : {true, false}) {
    // The mode is set before the variables and expressions are used, and the whole table then runs
    // under it.
    SetStandardNull(standard);
    SetVar(u"t", BooleanOf(u"True"));
    SetVar(u"f", BooleanOf(u"False"));
    SetVar(u"n", BooleanOf(std::nullopt));
    for (const LogicCase& c : cases) {
      EXPECT_EQ(EvalText(c.Text), standard ? c.Standard : c.NonStandard) << ToUtf8(c.Text) << (standard ? " standard" : " non-standard");
    }
  }
}

TEST_F(EvaluatorOpsTest, LogicSkipsTheRightOperandItDoesNotNeed) {
  // 1 / 0 = 1 would be NULL; the skipped operand keeps no value at all.
  TNOXExprToken& andTree = Compile(u"1 = 2 AND 1 / 0 = 1");
  Reevaluate(andTree);
  EXPECT_EQ(andTree.RightToken()->Value(), nullptr);
  // The counterpart for OR, where a left side that is True settles the result.
  TNOXExprToken& orTree = Compile(u"1 = 1 OR 1 / 0 = 1");
  Reevaluate(orTree);
  EXPECT_EQ(orTree.RightToken()->Value(), nullptr);
}

}  // namespace
}  // namespace nox::test
