// Function validation: result types of the built-in functions, argument checks, CAST, data
// types and stored-function calls.
#include <gtest/gtest.h>

#include "noxexpr_tree.h"
#include "noxtype.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::RefusedExpression;
using test::ValidaterFixture;

// Calls over the columns of table t.
class ValidaterFunctions : public ValidaterFixture {
protected:
  // The texts are bare expressions without a FROM clause, so their column names need this table to
  // resolve. Queries are unaffected, because their columns bind to their own FROM entries.
  void SetUp() override { FExpr.defaultTable = u"t"; }
};

struct ResultCase {
  const char16_t* Text;
  const char* Type;  // "DataType.SubType(Length,Scale)"
};

// Lengths and scales follow from the columns of t. CONCAT adds 10 and 5 to get 15, SUBSTRING takes
// the 3 of its FOR or keeps all 5 without it, and CASE takes its longest branch, 3 for 'bcd'.
// IFNULL(vc, ch, 'x') gives 5, not 10, because vc is tested and does not count as a result.
// Decimal results such as ABS(d) and ROUND(d TO 1) keep scale 2.
TEST_F(ValidaterFunctions, ResultTypes) {
  const ResultCase cases[] = {
      {u"SUBSTRING(ch FROM 2 FOR 3)", "1.0(3,0)"},
      {u"SUBSTRING(ch FROM 2)", "1.0(5,0)"},
      {u"LEFT(g, 5)", "1.0(5,0)"},
      {u"UPPER(ch)", "1.130(5,0)"},
      {u"TRIM(BOTH ' ' FROM ch)", "1.0(5,0)"},
      {u"CONCAT(vc WITH ch)", "1.0(15,0)"},
      {u"LENGTH(bl)", "6.0(0,0)"},
      {u"POSITION('a' IN vc)", "6.0(0,0)"},
      {u"LIST(vc)", "3.150(0,0)"},
      {u"SUM(s)", "6.0(0,0)"},
      {u"SUM(i)", "7.0(0,0)"},
      {u"SUM(b)", "7.0(0,0)"},
      {u"SUM(d)", "9.0(0,2)"},
      {u"SUM(hr)", "14.64(0,0)"},
      {u"AVG(i)", "6.0(0,0)"},
      {u"AVG(ts)", "12.0(0,0)"},
      {u"COUNT(*)", "6.0(0,0)"},
      {u"COUNT(vc)", "6.0(0,0)"},
      {u"STDDEV(i)", "8.0(0,0)"},
      {u"MAX(dt)", "10.0(0,0)"},
      {u"ABS(hr)", "14.64(0,0)"},
      {u"ABS(d)", "9.0(0,2)"},
      {u"SQRT(i)", "8.0(0,0)"},
      {u"POWER(i TO 2)", "8.0(0,0)"},
      {u"CEILING(f)", "7.0(0,0)"},  // rounded Floats reach beyond Integer
      {u"SIGN(f)", "6.0(0,0)"},
      {u"ROUND(d TO 1)", "9.0(0,2)"},
      {u"RAND()", "8.0(0,0)"},
      {u"RAND(RANGE s)", "5.0(0,0)"},
      {u"PI()", "8.0(0,0)"},
      {u"EXTRACT(YEAR FROM dt)", "6.0(0,0)"},
      {u"EXTRACT(HOUR FROM hr)", "6.0(0,0)"},
      {u"COALESCE(NULL, i, b)", "7.0(0,0)"},
      {u"COALESCE(d, f)", "8.0(0,0)"},
      {u"CASE WHEN bo THEN ch ELSE vc END", "1.0(10,0)"},
      {u"CASE i WHEN 1 THEN 'a' WHEN 2 THEN 'bcd' END", "1.0(3,0)"},
      {u"IF(bo, i, d)", "9.0(0,2)"},
      {u"IFNULL(vc, ch, 'x')", "1.0(5,0)"},
      {u"NULLIF(i, 1)", "6.0(0,0)"},
      {u"CAST(i AS VARCHAR(20))", "1.0(20,0)"},
      {u"CAST(vc AS DECIMAL(10,2))", "9.0(0,2)"},
      {u"CAST(vc AS GUID)", "1.140(38,0)"},
      {u"CAST(NULL AS DATE)", "10.0(0,0)"},
      {u"CAST(dt AS VARCHAR(10) DATE FORMAT 'yyyy-mm-dd')", "1.0(10,0)"},
      {u"Twice(i)", "6.0(0,0)"},
      {u"Greet('x', 2)", "1.0(40,0)"},
  };
  for (const ResultCase& c : cases) {
    // The trace puts the text into any failure message, as all rows share one assertion. The check
    // is non-fatal, so later rows still run.
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(TypeOf(Valid(c.Text)), c.Type);
  }
}

// Results hold the longest text their arguments can produce.
TEST_F(ValidaterFunctions, StringResultsAreLongEnough) {
  // The worst case sets each length. QUOTEDSTR(ch) needs 2 * 5 + 2 = 12. Replacing 'a' by 'bb' can
  // double all 10 characters to 20, while 'ab' fits at most 5 times into 10, giving 5 * 3 = 15.
  // With vc as the replacement each of 10 characters can become 10, so 100. A pattern of unknown
  // length replaced by a single character cannot make the text grow, so it stays 10.
  const ResultCase cases[] = {
      {u"REPEAT('ab', 3)", "1.0(6,0)"},
      {u"REPEAT(vc, 0)", "1.0(0,0)"},
      {u"QUOTEDSTR(vc)", "1.0(22,0)"},  // every character doubled, and the two quotes
      {u"QUOTEDSTR(ch USING '\"')", "1.0(12,0)"},
      {u"REPLACE('a' WITH 'bb' IN vc)", "1.0(20,0)"},
      {u"REPLACE('ab' WITH 'xyz' IN vc)", "1.0(15,0)"},
      {u"REPLACE(vc WITH 'x' IN vc)", "1.0(10,0)"},
      {u"REPLACE('a' WITH vc IN vc)", "1.0(100,0)"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    EXPECT_EQ(TypeOf(Valid(c.Text)), c.Type);
  }
  // A count known only when the row is read allows any number of copies: the largest length.
  FCatalog.Tables[0].Columns.push_back({u"huge", dtChar, dstDefault, 1'000'000'000});
  // The first text has a count that is unknown until a row is read. The second needs 3,000,000,000
  // characters, more than a 32-bit length can hold, and the product in the third overflows 64 bits
  // as well. All three must end at the limit instead of wrapping to a small or negative length.
  for (const char16_t* text : {u"REPEAT(vc, i)", u"REPEAT(huge, 3)", u"REPEAT(huge, 9223372036854775807)"}) {
    SCOPED_TRACE(ToUtf8(text));
    const TNOXExprToken* repeat = Valid(text);
    // The pointer is dereferenced below, so a failed compile has to end the test here.
    ASSERT_NE(repeat, nullptr);
    EXPECT_GT(repeat->Length(), 1'000'000'000);
    TNOXExprToken longer;
    longer.SetDataType(dtChar);
    // Finds the limit without writing its number down: a length one higher than the result is not
    // kept and reads back as 0, so the result was already the largest possible.
    longer.SetLength(repeat->Length() + 1);
    EXPECT_EQ(longer.Length(), 0) << "no character value is longer";
  }
}

// Message drops the line and column, so the rows compare wording alone. The texts for NOPE and
// Nothing come from the fake catalog's own lookup error. UPPER(cl) is accepted and stands next to
// UPPER(bl) to show that the refusal concerns BLOB, not large values in general. Twice(1, 2) fails
// at its second argument because the catalog returns nil for parameter index 1.
TEST_F(ValidaterFunctions, RefusedArguments) {
  const RefusedExpression cases[] = {
      {u"EXTRACT(HOUR FROM dt)", "Expected Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval "
                                 "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
                                 "Interval Hour To Second, or Interval Hour To MSecond expression but instead found "
                                 "dt"},
      {u"COALESCE(i)", "Invalid expression COALESCE(i) found, the COALESCE function must contain more than one "
                       "argument"},
      {u"COALESCE(NULL, NULL)", "Invalid expression NULL found, at least one of the result expressions must be "
                                "non-NULL"},
      {u"COALESCE(i, vc)", "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
                           "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
                           "expression but instead found vc"},
      {u"CASE WHEN vc THEN 1 END", "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found vc"},
      {u"LENGTH(i)", "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found i"},
      {u"UPPER(cl)", "no error"},
      {u"UPPER(bl)", "Expected CLOB expression but instead found bl"},
      {u"MAX(bl)", "Invalid expression bl found, BLOB expressions not allowed"},
      {u"SUM(vc)", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
                   "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
                   "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
                   "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, "
                   "Interval Second, Interval Second To MSecond, or Interval MSecond expression but instead found vc"},
      {u"SUBSTRING((1, 2) FROM 1)", "Invalid expression ROW(1, 2) found, row values not allowed"},
      {u"SUBSTRING(vc FROM 'a')", "Expected SmallInt, Integer, or BigInt expression but instead found 'a'"},
      {u"QUOTEDSTR(vc USING 'ab')", "Invalid expression 'ab' found, only a single character allowed"},
      {u"QUOTEDSTR(vc USING vc)", "Expected constant value but instead found vc"},
      {u"CAST(g AS INTEGER)", "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
                              "Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, "
                              "Interval Second, or Interval MSecond expression but instead found g"},
      {u"CAST(dt AS INTEGER)", "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
                               "Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, "
                               "Interval Second, or Interval MSecond expression but instead found dt"},
      {u"CAST(tm AS DATE)", "Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression but instead found tm"},
      {u"CAST(vc AS DECIMAL(10,5))", "Invalid expression 5 found, an invalid scale was specified"},
      {u"CAST(vc AS VARCHAR(0))", "Invalid expression 0 found, an invalid length was specified"},
      {u"CAST(vc AS VARCHAR(2000000000))", "Invalid expression 2000000000 found, an invalid length was specified"},
      {u"CAST(vc AS DATE DECIMAL CHAR '')", "Invalid expression '' found, the decimal character cannot be empty"},
      {u"CAST(vc AS DATE DATE FORMAT 1)", "Expected Char, GUID, or VarChar expression but instead found 1"},
      {u"CAST(vc AS VARCHAR(5) COLLATE NOPE)", "collation NOPE does not exist"},
      {u"Twice(1, 2)", "Invalid expression 2 found, invalid number of parameters specified"},
      {u"Twice('x')", "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
                      "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression "
                      "but instead found 'x'"},
      {u"Nothing(1)", "function Nothing does not exist"},
  };
  for (const RefusedExpression& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    // Nearly every row leaves an error behind on the same validator, so this loop also relies on
    // ValidateTokens resetting it after a failure.
    EXPECT_EQ(Message(c.Text), c.Message);
  }
}

TEST_F(ValidaterFunctions, CallsAreReportedAndCollationsTaken) {
  ASSERT_NE(Valid(u"CURRENT_DATE = dt AND Twice(i) > 1"), nullptr);
  // CURRENT_DATE is reported as a function too, with an empty name, and comes first because it
  // stands first in the text. The list grows with each compile, so it is checked before the next
  // text.
  EXPECT_EQ(FExpr.functionsFound, (std::vector<String>{u"", u"Twice"}));
  // Column vc has collation 0, so the ignore-case bit can come from the COLLATE clause alone: here
  // from the target type of the CAST, in the next check from the argument of LIST.
  EXPECT_EQ(Valid(u"CAST(vc AS VARCHAR(5) COLLATE ANSI_CI)")->Collation(), 1 << kCollationIgnoreCaseBit);
  EXPECT_EQ(Valid(u"LIST(vc COLLATE ANSI_CI)")->Collation(), 1 << kCollationIgnoreCaseBit);
}

// Each of the two nested calls opens a database once, and a successful compile leaves both open.
// The explicit Unlock must close exactly those two and detach the validator from the expression,
// after which Expr() is nil.
TEST_F(ValidaterFunctions, UnlockClosesTheDatabasesOfStoredFunctionCalls) {
  ASSERT_NE(Valid(u"Twice(Twice(i))"), nullptr);
  EXPECT_EQ(FExpr.openedDatabases, 2);
  FExpr.Unlock();
  EXPECT_EQ(FExpr.closedDatabases, 2);
  EXPECT_EQ(FValidater.Expr(), nullptr);
}

TEST_F(ValidaterFunctions, UnlockClosesEveryDatabaseAQueryOpened) {
  // The calls are spread over the places a query can hold them: select list, join condition,
  // WHERE, HAVING, an IN or EXISTS subquery and a derived table. An unlock that skipped one of
  // these branches would close fewer databases than were opened.
  for (const char16_t* text :
       {u"SELECT Twice(x) FROM a JOIN b ON Twice(a.x) = b.x WHERE Twice(a.y) = 1 AND a.x IN (SELECT Twice(z) FROM b)",
        u"SELECT x, COUNT(*) FROM a GROUP BY x HAVING Twice(COUNT(*)) > 1",
        u"SELECT d.x FROM (SELECT Twice(x) AS x FROM a) AS d WHERE EXISTS (SELECT y FROM b WHERE Twice(b.y) = d.x)"}) {
    SCOPED_TRACE(ToUtf8(text));
    // The counters keep adding up over compiles, so they start again from zero for each text.
    FExpr.openedDatabases = FExpr.closedDatabases = 0;
    ASSERT_NE(Valid(text, Entry::Query), nullptr);
    // Without this check, a validator that opened nothing would pass the comparison below with 0
    // and 0.
    EXPECT_GT(FExpr.openedDatabases, 0);
    FExpr.Unlock();
    EXPECT_EQ(FExpr.closedDatabases, FExpr.openedDatabases);
  }
}

TEST_F(ValidaterFunctions, ParametersTakeTheDefaultTypeOfTheirArgument) {
  // Each ? takes its type from where it stands. EXTRACT(YEAR ...) makes it a Timestamp, the
  // condition of IF a Boolean, and COALESCE gives it the Integer type of its other argument. The
  // start of SUBSTRING is an Integer as well.
  const TNOXExprToken* query = Valid(u"SELECT x FROM a WHERE EXTRACT(YEAR FROM ?) = 1 AND IF(?, 1, 2) = 1 AND "
                                     u"COALESCE(?, 1) = 1 AND ? LIKE 'a%' AND Greet(?, 1) = 'x' AND SUBSTRING(? FROM "
                                     u"?) = 'y'",
                                     Entry::Query);
  ASSERT_NE(query, nullptr);
  std::vector<std::string> types;
  // The query collects its parameters in text order, so the seven expected types line up with the
  // seven question marks. The one passed to Greet has length 0, although the parameter is declared
  // as VarChar(20).
  for (const TNOXExprToken* param : query->Argument(kQueryParams)->ArgumentTokens()) types.push_back(TypeOf(param));
  EXPECT_EQ(types, (std::vector<std::string>{"12.0(0,0)", "4.0(0,0)", "6.0(0,0)", "1.0(0,0)", "1.0(0,0)",
                                             "1.0(0,0)", "6.0(0,0)"}));
  // NULL has no type to lend, so the parameter is left without one. The next two texts fail for
  // the same reason: two parameters facing each other, and a lone operand of a minus sign.
  EXPECT_EQ(Message(u"SELECT x FROM a WHERE COALESCE(?, NULL) = 1", Entry::Query),
            "Invalid expression ? found, dynamic parameter type cannot be inferred");
  EXPECT_EQ(Message(u"SELECT x FROM a WHERE ? = ?", Entry::Query),
            "Invalid expression ? found, dynamic parameter type cannot be inferred");
  EXPECT_EQ(Message(u"SELECT x FROM a WHERE -? = 1", Entry::Query),
            "Invalid expression ? found, dynamic parameter type cannot be inferred");
}

// Count_down is not in the fake catalog, so a lookup there would raise "does not exist". The call
// can get its type from the declaration being compiled alone: VARCHAR(7) gives 1.0(7,0).
TEST_F(ValidaterFunctions, AFunctionCallingItselfTakesItsDeclaredResult) {
  const TNOXExprToken* function =
      Valid(u"FUNCTION Count_down(n INTEGER) RETURNS VARCHAR(7) BEGIN RETURN Count_down(n - 1); END", Entry::Function);
  ASSERT_NE(function, nullptr);
  // Walks by fixed argument indexes from the function down to the Count_down(n - 1) call in its
  // RETURN. A change in the layout of routine trees would make this path end at another token.
  const TNOXExprToken* call = function->Argument(5)->Argument(2)->Argument(0);
  EXPECT_EQ(TypeOf(call), "1.0(7,0)");
  EXPECT_EQ(FExpr.openedDatabases, 0) << "no catalog lookup";
  // The argument count is checked against the declaration too: it has one parameter, so the second
  // argument, 1, is refused.
  EXPECT_EQ(Message(u"FUNCTION Count_down(n INTEGER) RETURNS INTEGER BEGIN RETURN Count_down(n, 1); END",
                    Entry::Function),
            "Invalid expression 1 found, invalid number of parameters specified");
}

}  // namespace
}  // namespace nox
