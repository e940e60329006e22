// Operand typing rules: result types of operators, refused operand pairs, NULL constants,
// predicates, required root types, the Boolean rewrite and the type-set texts.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxtype.h"
#include "tree_dump.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::Dump;
using test::RefusedExpression;
using test::ValidaterFixture;

// Expressions over the columns of table t (as in a filter of t).
class ValidaterTypes : public ValidaterFixture {
protected:
  // Runs before each test, so that bare column names such as i or vc resolve without a FROM
  // clause. It covers FExpr only; a test that creates another expression has to set the default
  // table itself.
  void SetUp() override { FExpr.defaultTable = u"t"; }
};

struct ResultCase {
  const char16_t* Text;
  const char* Type;  // "DataType.SubType(Length,Scale)"
};

TEST_F(ValidaterTypes, BinaryResultTypes) {
  // Interval sub-types are sums of field values, as the expected numbers show: Day is 128, Hour 64
  // and Minute 32, so Hour To Minute is 96. A Day plus a Minute interval would give 160; the Hour
  // in between is filled in, which makes 224. In the same way Year, 4, and Month, 2, combine to 6.
  // Lengths follow the operands: two VARCHAR values of 10 give 20.
  const ResultCase cases[] = {
      {u"s + s", "6.0(0,0)"},                       // SmallInt + SmallInt is Integer
      {u"i + b", "7.0(0,0)"},
      {u"i + d", "9.0(0,2)"},                       // Decimal keeps its scale
      {u"d * f", "8.0(0,0)"},
      {u"i / i", "8.0(0,0)"},                       // integer division gives Float
      {u"d / i", "9.0(0,2)"},
      {u"i / d", "9.0(0,2)"},
      {u"s MOD i", "6.0(0,0)"},
      {u"i MOD b", "7.0(0,0)"},
      {u"vc + vc", "1.0(20,0)"},                    // lengths add up
      {u"ch + ch", "1.130(10,0)"},
      {u"ch + vc", "1.0(15,0)"},
      {u"vc + cl", "3.150(10,0)"},
      {u"vb + vb", "2.0(16,0)"},                    // byte strings keep both operands whole
      {u"dt + dy", "10.0(0,0)"},
      {u"dt + hr", "12.0(0,0)"},
      {u"dt + ym", "10.0(0,0)"},
      {u"tm + hr", "11.0(0,0)"},
      {u"dt - dt", "14.128(0,0)"},                  // Day interval
      {u"tm - tm", "14.120(0,0)"},                  // Hour To MSecond
      {u"ts - dt", "14.248(0,0)"},                  // Day To MSecond
      {u"ts - ym", "12.0(0,0)"},
      {u"dy * 3", "14.128(0,0)"},
      {u"ym / 2", "13.4(0,0)"},
      {u"dy MOD dy", "14.128(0,0)"},
      {u"ym + mo", "13.6(0,0)"},                    // Year To Month
      {u"dy + INTERVAL '5' MINUTE", "14.224(0,0)"},  // a gap is filled: Day To Minute
      {u"hr - INTERVAL '5' HOUR", "14.64(0,0)"},
      {u"(ts - dt) DAY", "14.128(0,0)"},             // the difference in the written qualifier
      {u"(ts - tm) HOUR TO MINUTE", "14.96(0,0)"},
      {u"dt < ts", "4.0(0,0)"},
      {u"1 < TRUE", "4.0(0,0)"},
      {u"bo AND i = 1", "4.0(0,0)"},
  };
  for (const ResultCase& c : cases) {
    // Many cases expect the same type text, so the trace is what identifies the expression that
    // failed.
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(TypeOf(Valid(c.Text)), c.Type);
  }
}

TEST_F(ValidaterTypes, ConcatenationTakesTheLeftCollationAndCapsItsLength) {
  // The collation written on the left operand sets its bit in the result. On the next line it
  // stands on the right operand, and the plain literal on the left leaves the result at 0.
  EXPECT_EQ(Valid(u"vc COLLATE ANSI_CI + 'x'")->Collation(), 1 << kCollationIgnoreCaseBit);
  EXPECT_EQ(Valid(u"'x' + vc COLLATE ANSI_CI")->Collation(), 0);
  // Two operands near the largest length give the largest length, not a wrapped one.
  FCatalog.Tables[0].Columns.push_back({u"huge", dtChar, dstDefault, 1'000'000'000});
  // The three lengths add up to 3,000,000,000, more than a signed 32-bit integer can hold
  // (2,147,483,647), so adding them without a cap would wrap to a negative number.
  const TNOXExprToken* sum = Valid(u"huge + huge + huge");
  ASSERT_NE(sum, nullptr);
  // Rules out a wrapped sum and also a result that merely kept the length of one operand.
  EXPECT_GT(sum->Length(), 1'000'000'000);
  // The probe finds the limit without writing it into the test: it asks for one more than the
  // sum's length, and if it does not get that, the sum was already at the maximum.
  TNOXExprToken probe;
  probe.SetDataType(dtChar);
  probe.SetLength(sum->Length() + 1);
  EXPECT_NE(probe.Length(), sum->Length() + 1) << "the length is the largest a character value can hold";
}

TEST_F(ValidaterTypes, RefusedOperands) {
  // Most messages blame the operand that does not fit the other one, usually the right. The order
  // of operands counts: 1 < TRUE has a result in the table above, while TRUE < 1 is refused here.
  // The operator counts as well, since dt < ts is accepted and dt = ts is not. Row values are
  // compared only with rows of the same size and take no part in arithmetic.
  const RefusedExpression cases[] = {
      {u"vc + 1", "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"f / vc", "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found vc"},
      {u"tm + dy", "Expected Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
                   "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval "
                   "Second, Interval Second To MSecond, or Interval MSecond expression but instead found dy"},
      {u"dt - ts", "Expected Date, Interval Year, Interval Year To Month, Interval Month, Interval Day, "
                   "Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, "
                   "Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, "
                   "Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, "
                   "Interval Second To MSecond, or Interval MSecond expression but instead found ts"},
      {u"dt = ts", "Expected Date expression but instead found ts"},
      {u"(ts - tm) DAY", "Expected Date or Timestamp expression but instead found tm"},
      {u"(tm - tm) YEAR", "Expected Date or Timestamp expression but instead found tm"},
      {u"TRUE < 1", "Expected Char, GUID, VarChar, Byte, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, Float, "
                    "Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, "
                    "Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
                    "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
                    "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
                    "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression but "
                    "instead found TRUE"},
      {u"vc = bl", "Expected CLOB expression but instead found bl"},
      {u"i AND bo", "Expected Boolean expression but instead found i"},
      {u"NOT i", "Expected Boolean expression but instead found i"},
      {u"-vc", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
               "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
               "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
               "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, "
               "Interval Second, Interval Second To MSecond, or Interval MSecond expression but instead found vc"},
      // Pairs without a result are refused rather than left untyped.
      {u"ym * mo", "Expected SmallInt, Integer, or BigInt expression but instead found mo"},
      {u"dy / hr", "Expected SmallInt, Integer, or BigInt expression but instead found hr"},
      {u"i MOD f", "Expected SmallInt, Integer, or BigInt expression but instead found f"},
      {u"(1, 2) = (1, 2, 3)", "Invalid expression ROW(1, 2) found, invalid number of row value members specified"},
      {u"(1, 2) = 1", "Expected row value but instead found 1"},
      {u"(1, 2) + 1", "Invalid expression ROW(1, 2) found, row values not allowed"},
  };
  for (const RefusedExpression& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(Message(c.Text), c.Message);
  }
}

TEST_F(ValidaterTypes, IntervalsGoOnTheLeftOfDatesAndNumbers) {
  // Only a date, time or timestamp plus or minus an interval, an interval with an interval, and an
  // interval times or divided by a whole number are computed: other orders would leave the result
  // without a value.
  const RefusedExpression cases[] = {
      {u"3 + dy", "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found dy"},
      {u"3 * dy", "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found dy"},
      {u"dy MOD 2", "Expected Interval Day expression but instead found 2"},
      {u"dy MOD hr", "Expected Interval Day expression but instead found hr"},
  };
  for (const RefusedExpression& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(Message(c.Text), c.Message);
  }
  // These cases have an interval on the left, so each message lists the interval types allowed on
  // the right. The lists differ from case to case, and only their common beginning is checked.
  for (const char16_t* text : {u"dy + 3", u"hr - 1", u"ym + 1", u"hr + tm", u"dy + dt", u"ym + ts", u"ym + dy"}) {
    SCOPED_TRACE(ToUtf8(text));
    const std::string message = Message(text);
    // A search from position 0 backwards can match only at the very start, so this yields 0 for a
    // message with that beginning and npos for any other.
    EXPECT_EQ(message.rfind("Expected Interval", 0), 0u) << message;
  }
}

TEST_F(ValidaterTypes, DayIntervalPlusTimeIsRefused) {
  // A Day field cannot be added to a time of day.
  EXPECT_NE(Message(u"dy + tm").find("but instead found tm"), std::string::npos);
}

TEST_F(ValidaterTypes, RowValuesCompareMemberByMember) {
  EXPECT_EQ(TypeOf(Valid(u"(i, vc) = (1, 'a')")), "4.0(0,0)");
  // The first pair, i and 1, passes; the second compares vc with 2 and is blamed on that member
  // alone, not on the whole row.
  EXPECT_EQ(Message(u"(i, vc) = (1, 2)"), "Expected Char, GUID, or VarChar expression but instead found 2");
}

TEST_F(ValidaterTypes, NullConstantsAreTypedOnlyForTheCheck) {
  const TNOXExprToken* comparison = Valid(u"i = NULL");
  ASSERT_NE(comparison, nullptr);
  // For the comparison the constant is treated as having the type of i, but the tree keeps it
  // untyped, with data type 0.
  EXPECT_EQ(comparison->RightToken()->DataType(), 0);
  // An untyped NULL takes its type from the other operand, so the sum is an Integer.
  EXPECT_EQ(TypeOf(Valid(u"NULL + 1")), "6.0(0,0)");

  // A validator constructed with true refuses the comparison that passed above. It needs an
  // expression of its own bound to it, because FExpr works with the fixture's validator.
  TNOXExprValidater standard(true);
  test::CatalogExpr expr(FCatalog, standard);
  expr.defaultTable = u"t";
  expr.SetExpression(u"i = NULL");
  EXPECT_THROW(expr.Compile(), ENOXException);
}

TEST_F(ValidaterTypes, Predicates) {
  // Numeric types may be mixed within an IN list, and a Timestamp may be compared with a Date
  // bound, but a Date not with a Timestamp bound, as the refused cases show. The escape text may
  // be empty or one character long: '' passes here and 'ab' fails below. CONTAINS accepts the
  // column txt but not the ordinary character column vc.
  EXPECT_EQ(TypeOf(Valid(u"i IN (1, 2.5, b)")), "4.0(0,0)");
  EXPECT_EQ(TypeOf(Valid(u"ts BETWEEN dt AND ts")), "4.0(0,0)");
  EXPECT_EQ(TypeOf(Valid(u"vc LIKE 'a%' ESCAPE ''")), "4.0(0,0)");
  EXPECT_EQ(TypeOf(Valid(u"bl IS NULL")), "4.0(0,0)");
  EXPECT_EQ(TypeOf(Valid(u"txt CONTAINS 'word'")), "4.0(0,0)");
  const RefusedExpression cases[] = {
      {u"i IN (1, vc)", "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
                        "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
                        "expression but instead found vc"},
      {u"dt BETWEEN dt AND ts", "Expected Date expression but instead found ts"},
      {u"vc LIKE 'a%' ESCAPE 'ab'", "Invalid expression 'ab' found, only a single character allowed"},
      {u"vc LIKE 'a%' ESCAPE vc", "Expected constant value but instead found vc"},
      {u"i LIKE 'a%'", "Expected Char, GUID, or VarChar expression but instead found i"},
      {u"vc CONTAINS 'x'", "Invalid expression vc found, CONTAINS or DOES NOT CONTAIN can only be used with a "
                           "text-indexed column with a matching collation"},
      {u"'x' CONTAINS 'x'", "Expected column name but instead found 'x'"},
  };
  for (const RefusedExpression& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(Message(c.Text), c.Message);
  }
}

TEST_F(ValidaterTypes, RootMustBeCompatibleWithTheRequiredType) {
  // The requirement is a field of the expression and applies to each check until it is assigned
  // again. Boolean also admits whole numbers, and an untyped NULL is accepted as well.
  FExpr.requiredDataType = dtBoolean;
  EXPECT_EQ(Error(u"bo"), "no error");
  EXPECT_EQ(Error(u"NULL"), "no error");
  EXPECT_EQ(Message(u"vc"), "Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but instead found vc");
  // A Date can stand in for a Timestamp, but a Time cannot.
  FExpr.requiredDataType = dtTimeStamp;
  EXPECT_EQ(Error(u"dt"), "no error");
  EXPECT_EQ(Message(u"tm"), "Expected NULL, Date, or Timestamp expression but instead found tm");
  // A day-time requirement without a qualifier admits no interval (and ends).
  FExpr.requiredDataType = dtDayTimeInterval;
  EXPECT_EQ(Message(u"hr"), "Expected NULL expression but instead found hr");
}

TEST_F(ValidaterTypes, BareBooleansBecomeComparisonsWithTrue) {
  // With this set, a bare value used as a condition is compared with TRUE. Each operand of AND and
  // OR is rewritten on its own and the operator itself is left alone. NOT i, refused without the
  // setting, becomes NOT (i = TRUE), and a condition that is already a comparison, such as i = 1,
  // stays unchanged.
  FExpr.transformBooleans = true;
  EXPECT_EQ(Dump(Valid(u"bo")), "(bo = TRUE)");
  EXPECT_EQ(Dump(Valid(u"bo AND NOT i")), "((bo = TRUE) AND NOT (i = TRUE))");
  EXPECT_EQ(Dump(Valid(u"i = 1")), "(i = 1)");
  // A rewritten call of a stored function is still reported as a call.
  FExpr.functionsFound.clear();
  EXPECT_EQ(Dump(Valid(u"IsBig(i) OR bo")), "((IsBig(i) = TRUE) OR (bo = TRUE))");
  EXPECT_EQ(FExpr.functionsFound, std::vector<String>{u"IsBig"});
}

TEST(ValidaterDescriptions, TypeSetTexts) {
  struct Case {
    TNOXTypeSet Types;
    TNOXTypeSet SubTypes;
    const char* Text;
  };
  // In the first set 0 stands for NULL, in the second for the default sub-type. The fourth case
  // shows how they combine: the default gives VarChar and VarByte, the GUID sub-type applies to
  // character data alone, and Char is absent because dstFixed is not in the set. Two names are
  // joined by "or"; three or more also get commas. The text has its own order, with Year To Month
  // before Month.
  const Case cases[] = {
      {{dtSmallInt, dtInteger, dtBigInt}, {0}, "SmallInt, Integer, or BigInt expression"},
      {{dtDate, dtTimeStamp}, {0}, "Date or Timestamp expression"},
      {{dtChar}, {0, dstFixed, dstGUID}, "Char, GUID, or VarChar expression"},
      {{0, dtChar, dtByte}, {0, dstGUID}, "NULL, GUID, VarChar, or VarByte expression"},
      {{dtBlob}, {dstCLOB}, "CLOB expression"},
      {{dtChar}, {dstCLOB}, " expression"},  // a sub-type counts only with its data type
      {{dtYearMonthInterval}, {iqMonth, iqYearToMonth}, "Interval Year To Month or Interval Month expression"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(TNOXExprValidater::GetTypeSetDescription(c.Types, c.SubTypes)), c.Text);
  }
}

TEST(ValidaterDescriptions, TokenKindTexts) {
  // Five kinds give three names: the row column and the data type add none of their own. The names
  // come out alphabetically, although the variable is passed first.
  const TNOXTokenType kinds[] = {ttVARIABLEREF, ttARRAYREF, ttCOLUMNREF, ttROWCOLUMNREF, ttDATATYPE};
  EXPECT_EQ(ToUtf8(TNOXExprValidater::GetTokenTypesDescription(kinds)),
            "array variable name, column name, or variable name");
}

}  // namespace
}  // namespace nox
