// Operators: arithmetic by operand types, wrap-around and the quotients without a value, date and
// interval arithmetic, comparisons and three-valued logic in both NULL modes.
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

class EvaluatorOpsTest : public EvaluatorFixture {
protected:
  void ExpectCases(std::initializer_list<OpCase> cases) {
    for (const OpCase& c : cases) {
      SetVar(u"a", c.A);
      SetVar(u"b", c.B);
      EXPECT_EQ(EvalText(c.Text), c.Expected) << ToUtf8(c.Text);
    }
  }
};

TEST_F(EvaluatorOpsTest, NumbersComputeInTheDomainOfTheirTypes) {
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
  for (const bool standard : {true, false}) {
    SetStandardNull(standard);
    SCOPED_TRACE(standard ? "standard" : "non-standard");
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
  ExpectCases({
      {u"-a", SmallIntOf(u"32767"), {}, "-32767"},
      {u"-a", DecimalOf(u"1.25"), {}, "-1.25"},
      {u"-a", FloatOf(u"2.5"), {}, "-2.5"},
      {u"-a", IntervalOf(dtDayTimeInterval, iqDay, u"2"), {}, "-2"},
  });
}

TEST_F(EvaluatorOpsTest, DecimalOutsideItsRangeRaisesTheValueError) {
  SetVar(u"a", DecimalOf(u"900000000000000"));
  SetVar(u"b", IntegerOf(u"100"));
  try {
    Eval(u"a * b");
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
  }
}

TEST_F(EvaluatorOpsTest, DatesTimesAndIntervals) {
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
  EXPECT_EQ(EvalText(u"1 + c * 2"), "NULL");
  SetStandardNull(false);
  EXPECT_EQ(EvalText(u"'ab' + c"), "ab");
  EXPECT_EQ(EvalText(u"'ab' + NULL"), "ab");
  EXPECT_EQ(EvalText(u"1 + NULL"), "1");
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
  EXPECT_EQ(EvalText(u"NULL = NULL"), "TRUE");
  EXPECT_EQ(EvalText(u"NULL < 1"), "TRUE");
  EXPECT_EQ(EvalText(u"s > NULL"), "TRUE");
}

TEST_F(EvaluatorOpsTest, ComparisonsReadThePartialLengthAndTheLeftCollation) {
  TNOXExprToken& tree = Compile(u"'abcdef' = 'abcxyz'");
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
  const LogicCase cases[] = {
      {u"f AND n", "FALSE", "FALSE"}, {u"n AND f", "FALSE", "FALSE"}, {u"t AND n", "NULL", "FALSE"},
      {u"n AND t", "NULL", "TRUE"},   {u"n AND n", "NULL", "FALSE"},  {u"t AND t", "TRUE", "TRUE"},
      {u"t OR n", "TRUE", "TRUE"},    {u"n OR t", "TRUE", "TRUE"},    {u"f OR n", "NULL", "FALSE"},
      {u"n OR f", "NULL", "FALSE"},   {u"n OR n", "NULL", "FALSE"},   {u"f OR f", "FALSE", "FALSE"},
      {u"NOT n", "NULL", "TRUE"},     {u"NOT t", "FALSE", "FALSE"},   {u"NOT NULL", "NULL", "TRUE"},
  };
  for (const bool standard : {true, false}) {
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
  TNOXExprToken& orTree = Compile(u"1 = 1 OR 1 / 0 = 1");
  Reevaluate(orTree);
  EXPECT_EQ(orTree.RightToken()->Value(), nullptr);
}

}  // namespace
}  // namespace nox::test
