// Evaluation of trees the validator typed: the result types it writes are the ones the handlers
// compute into.
#include "evaluator_fixtures.h"

namespace nox::test {
namespace {

class EvaluatorValidatedTest : public EvaluatorFixture {};

TEST_F(EvaluatorValidatedTest, DecimalArithmetic) {
  SetVar(u"a", DecimalOf(u"1.0000"));
  SetVar(u"b", DecimalOf(u"0.0003"));
  SetVar(u"c", DecimalOf(u"0.5"));
  SetVar(u"d", DecimalOf(u"2.5"));
  EXPECT_EQ(EvalValidatedText(u"a / 3"), "0.3333");
  EXPECT_EQ(EvalValidatedText(u"b * c"), "0.0002");
  EXPECT_EQ(EvalValidatedText(u"d * d"), "6.25");
  EXPECT_EQ(EvalValidatedText(u"d + 1"), "3.5");
}

TEST_F(EvaluatorValidatedTest, IntegerArithmeticAndDates) {
  SetVar(u"i", IntegerOf(u"2147483647"));
  EXPECT_EQ(EvalValidatedText(u"i + 1"), "-2147483648");
  EXPECT_EQ(EvalValidatedText(u"7 / 2"), "3.5");
  EXPECT_EQ(EvalValidatedText(u"-7 MOD 2"), "-1");
  EXPECT_EQ(EvalValidatedText(u"DATE '2019-01-31' + INTERVAL '1' MONTH"), "2019-02-28");
  EXPECT_EQ(EvalValidatedText(u"DATE '2019-03-31' - DATE '2019-03-01'"), "30");
}

// Pairs the typing rules admit with the interval or the number on the other side compute as their
// mirror images; an interval with a whole number moves its smallest field.
TEST_F(EvaluatorValidatedTest, IntervalsOnEitherSideAndWithWholeNumbers) {
  SetVar(u"i", IntegerOf(u"3"));
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"INTERVAL '1' MONTH + DATE '2019-01-31'", "2019-02-28"},
      {u"INTERVAL '2' DAY + DATE '2019-01-01'", "2019-01-03"},
      {u"INTERVAL '2' HOUR + DATE '2019-01-01'", "2019-01-01 02:00"},
      {u"INTERVAL '2' HOUR + TIME '10:00:00'", "12:00"},
      {u"INTERVAL '1-2' YEAR TO MONTH + TIMESTAMP '2019-01-31 10:00:00'", "2020-03-31 10:00"},
      {u"i * INTERVAL '2' DAY", "6"},
      {u"INTERVAL '3' DAY + i", "6"},
      {u"i + INTERVAL '1' YEAR", "4"},
      {u"INTERVAL '3' MINUTE - i", "0"},
      {u"INTERVAL '1' YEAR - i", "-2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(EvalValidatedText(text), expected) << ToUtf8(text);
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
  EXPECT_EQ(EvalValidatedText(u"x NOT IN (1, NULL)"), "TRUE");
}

TEST_F(EvaluatorValidatedTest, AWhereCondition) {
  SetVar(u"price", DecimalOf(u"12.50", 2));
  SetVar(u"quantity", IntegerOf(u"10"));
  SetVar(u"name", VarCharOf(u"Miller"));
  SetVar(u"shipped", DateOf(u"2019-05-01"));
  EXPECT_EQ(EvalValidatedText(u"price * quantity > 100.5 AND name >= 'M' AND shipped < DATE '2019-09-01'"), "TRUE");
  EXPECT_EQ(EvalValidatedText(u"price * quantity BETWEEN 125 AND 130 OR name LIKE 'X%'"), "TRUE");
}

}  // namespace
}  // namespace nox::test
