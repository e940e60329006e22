// Evaluation of trees the validator typed: the result types it writes are the ones the handlers
// compute into.
#include "evaluator_fixtures.h"

namespace nox::test {
namespace {

// Runs expression texts through EvalValidatedText and compares the printed result, so both the
// value and the scale or type of the validated tree are checked. Variables set with SetVar supply
// the operands, and SetStandardNull switches the NULL mode for the evaluations that follow it.
class EvaluatorValidatedTest : public EvaluatorFixture {};

TEST_F(EvaluatorValidatedTest, DecimalArithmetic) {
  SetVar(u"a", DecimalOf(u"1.0000"));
  SetVar(u"b", DecimalOf(u"0.0003"));
  SetVar(u"c", DecimalOf(u"0.5"));
  SetVar(u"d", DecimalOf(u"2.5"));
  EXPECT_EQ(EvalValidatedText(u"a / 3"), "0.3333");
  // The exact product is 0.00015; at four decimal places it rounds up to 0.0002.
  EXPECT_EQ(EvalValidatedText(u"b * c"), "0.0002");
  EXPECT_EQ(EvalValidatedText(u"d * d"), "6.25");
  EXPECT_EQ(EvalValidatedText(u"d + 1"), "3.5");
}

TEST_F(EvaluatorValidatedTest, IntegerArithmeticAndDates) {
  SetVar(u"i", IntegerOf(u"2147483647"));
  // The sum stays a 32-bit integer and wraps from the highest value to the lowest, while 7 / 2
  // below leaves the integers and gives 3.5.
  EXPECT_EQ(EvalValidatedText(u"i + 1"), "-2147483648");
  EXPECT_EQ(EvalValidatedText(u"7 / 2"), "3.5");
  EXPECT_EQ(EvalValidatedText(u"-7 MOD 2"), "-1");
  // February 2019 has no day 31, so the day is cut to the last of the month.
  EXPECT_EQ(EvalValidatedText(u"DATE '2019-01-31' + INTERVAL '1' MONTH"), "2019-02-28");
  EXPECT_EQ(EvalValidatedText(u"DATE '2019-03-31' - DATE '2019-03-01'"), "30");
}

TEST_F(EvaluatorValidatedTest, InListsWithANullElementInBothModes) {
  SetVar(u"x", IntegerOf(u"2"));
  SetVar(u"n", IntegerOf(std::nullopt));
  for (const bool standard : {true, false}) {
    SetStandardNull(standard);
    EXPECT_EQ(EvalValidatedText(u"x IN (1, n)"), "FALSE");
    EXPECT_EQ(EvalValidatedText(u"x NOT IN (1, n)"), "TRUE");
    EXPECT_EQ(EvalValidatedText(u"x NOT IN (n)"), "FALSE");
  }
  // Untyped NULL constants pass the validator without the standard behaviour only.
  EXPECT_EQ(EvalValidatedText(u"x IN (1, NULL)"), "FALSE");
  // The loop ended with standard false, so this line and the one before it run in the non-standard
  // mode.
  EXPECT_EQ(EvalValidatedText(u"x NOT IN (1, NULL)"), "TRUE");
}

TEST_F(EvaluatorValidatedTest, AWhereCondition) {
  SetVar(u"price", DecimalOf(u"12.50", 2));
  SetVar(u"quantity", IntegerOf(u"10"));
  SetVar(u"name", VarCharOf(u"Miller"));
  SetVar(u"shipped", DateOf(u"2019-05-01"));
  EXPECT_EQ(EvalValidatedText(u"price * quantity > 100.5 AND name >= 'M' AND shipped < DATE '2019-09-01'"), "TRUE");
  // 12.50 * 10 is 125, exactly the lower bound, so TRUE depends on BETWEEN including it; the LIKE
  // side is false for Miller.
  EXPECT_EQ(EvalValidatedText(u"price * quantity BETWEEN 125 AND 130 OR name LIKE 'X%'"), "TRUE");
}

}  // namespace
}  // namespace nox::test
