// The syntax of the built-in functions, CAST and CASE.
#include <gtest/gtest.h>

#include "noxparser.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Dump;
using ParserFunc = test::ParserFixture;

// Aggregates and exception functions allowed, as in a select list of a routine.
constexpr TNOXParseOptions kFunctionOptions{poAllowAggregates, poAllowExceptionHandling, poAllowQueries};

// Each text is parsed under kFunctionOptions and printed by Dump, so the right-hand column pins
// the tree and not the spelling. Synonyms must meet in one function: CEIL prints as CEILING, LCASE
// as LOWER, SUBSTR as SUBSTRING. The choice between a keyword and a comma as separator leaves no
// trace either, as SUBSTRING(s FROM 2 FOR 3) shows.
TEST_F(ParserFunc, EveryForm) {
  // The number in braces adds up flags: DISTINCT gives 1, ORDERED gives 2, and LIST(DISTINCT
  // ORDERED x ...) gives 1 + 2 = 3. Some trees hold nodes that the text lacks: LTRIM(s) gains the
  // ' ' to trim, and a CASE without ELSE gains a TRUE condition paired with NULL. The operator ||
  // prints as +, so this dump does not tell the two spellings apart.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SUM(DISTINCT a + 1)", "SUM{1}((a + 1))"},
      {u"runsum(a)", "RUNSUM(a)"},
      {u"AVG(a) + STDDEV(b)", "(AVG(a) + STDDEV(b))"},
      {u"MIN(a) - MAX(b)", "(MIN(a) - MAX(b))"},
      {u"COUNT(*)", "COUNT(*)"},
      {u"COUNT(DISTINCT a)", "COUNT{1}(a)"},
      {u"LIST(a)", "LIST(a)"},
      {u"LIST(DISTINCT ORDERED x USING ';')", "LIST{3}(x, ';')"},
      {u"LIST(ORDERED x, ',')", "LIST{2}(x, ',')"},
      {u"ABS(-a)", "ABS(-a)"},
      {u"CEIL(a) * FLOOR(b)", "(CEILING(a) * FLOOR(b))"},
      {u"LN(a) + LOG10(b) + SIGN(c)", "((LOG(a) + LOG10(b)) + SIGN(c))"},
      {u"CHAR_LENGTH(a) + CHARACTER_LENGTH(b)", "(LENGTH(a) + LENGTH(b))"},
      {u"LCASE(a) || UCASE(b)", "(LOWER(a) + UPPER(b))"},
      {u"ATAN2(a, b)", "ATAN2(a, b)"},
      {u"POWER(a TO 2)", "POWER(a, 2)"},
      {u"ROUND(a TO 2)", "ROUND(a, 2)"},
      {u"TRUNC(a, (-1))", "TRUNCATE(a, -1)"},
      {u"TRUNCATE(a)", "TRUNCATE(a)"},
      {u"LEFT(a FOR 2)", "LEFT(a, 2)"},
      {u"RIGHT(a, 2)", "RIGHT(a, 2)"},
      {u"REPEAT('-' FOR 3)", "REPEAT('-', 3)"},
      {u"CONCAT(a WITH b)", "CONCAT(a, b)"},
      {u"SUBSTRING(s FROM 2)", "SUBSTRING(s, 2)"},
      {u"SUBSTR(s, 2, 3)", "SUBSTRING(s, 2, 3)"},
      {u"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s, 2, 3)"},
      {u"REPLACE('a' WITH 'b' IN s)", "REPLACE('a', 'b', s)"},
      {u"POSITION('a' IN s)", "POSITION('a', s)"},
      {u"OCCURS('a', s)", "OCCURS('a', s)"},
      {u"QUOTEDSTR(s)", "QUOTEDSTR(s)"},
      {u"QUOTEDSTR(s USING '\"')", "QUOTEDSTR(s, '\"')"},
      {u"TRIM(LEADING ' ' FROM s)", "LTRIM(' ', s)"},
      {u"TRIM(TRAILING 'x', s)", "RTRIM('x', s)"},
      {u"TRIM(BOTH ' ' FROM s)", "ALLTRIM(' ', s)"},
      {u"LTRIM(s)", "LTRIM(' ', s)"},
      {u"ALLTRIM(s)", "ALLTRIM(' ', s)"},
      {u"EXTRACT(DAYOFWEEK FROM d)", "DAYOFWEEK(d)"},
      {u"EXTRACT(YEAR, d)", "YEAR(d)"},
      {u"EXTRACT(MSECOND FROM d)", "MSECOND(d)"},
      {u"IF(a = 1 THEN 'x' ELSE 'y')", "IF((a = 1), 'x', 'y')"},
      {u"IF(a, b, c)", "IF(a, b, c)"},
      {u"IFNULL(a THEN b ELSE c)", "IFNULL(a, b, c)"},
      {u"NULLIF(a, b)", "NULLIF(a, b)"},
      {u"COALESCE(a)", "COALESCE(a)"},
      {u"COALESCE(a, b, c)", "COALESCE(a, b, c)"},
      {u"EXISTS(SELECT 1)", "EXISTS((SELECT 1))"},
      {u"CARDINALITY(a > 1)", "CARDINALITY((a > 1))"},
      {u"LASTIDENTITY('t', 'c')", "LASTIDENTITY('t', 'c')"},
      {u"RAND", "RAND()"},
      {u"RAND()", "RAND()"},
      {u"RAND(10)", "RAND(10)"},
      {u"RAND(RANGE 10)", "RAND(10)"},
      {u"PI", "PI()"},
      {u"PI()", "PI()"},
      {u"PI ( )", "PI()"},
      {u"ABORTED + LOADINGUPDATES", "(ABORTED() + LOADINGUPDATES())"},
      {u"OPERATION || CURRENT_COMPUTER || CURRENT_DATABASE() || CURRENT_USER",
       "(((OPERATION() + CURRENT_COMPUTER()) + CURRENT_DATABASE()) + CURRENT_USER())"},
      {u"CURRENT_GUID || CURRENT_VERSION", "(CURRENT_GUID() + CURRENT_VERSION())"},
      {u"ERRORCODE || ERRORMSG()", "(ERRORCODE() + ERRORMSG())"},
      {u"CURRENT_DATE", "CURRENT_DATE()"},
      {u"CURRENT_TIME()", "CURRENT_TIME()"},
      {u"CURRENT_TIMESTAMP(UTC)", "CURRENT_TIMESTAMP('UTC')"},
      {u"INTRANSACTION", "INTRANSACTION()"},
      {u"INTRANSACTION(t)", "INTRANSACTION(t)"},
      {u"BOF(c) AND EOF(c) AND SENSITIVE(c)", "((BOF(cursor c) AND EOF(cursor c)) AND SENSITIVE(cursor c))"},
      {u"ROWCOUNT(c) + COLUMNCOUNT(\"c\")", "(ROWCOUNT(cursor c) + COLUMNCOUNT(cursor c))"},
      {u"COLUMNNAME(c, 1)", "COLUMNNAME(cursor c, 1)"},
      {u"ROWSAFFECTED(s) = 1 OR STMTRESULT(s)", "((ROWSAFFECTED(statement s) = 1) OR STMTRESULT(statement s))"},
      {u"CASE x WHEN 1 THEN 'a' END", "CASE(WHEN((x = 1), TRUE), THEN('a', NULL))"},
      {u"CASE WHEN a > 1 THEN 'a' WHEN b THEN 'b' ELSE 'c' END", "CASE(WHEN((a > 1), b, TRUE), THEN('a', 'b', 'c'))"},
  };
  for (const auto& [text, expected] : cases) {
    // The text is added to the message because a failure in any row reports the same source line.
    EXPECT_EQ(Dump(Expr(text, kFunctionOptions).get()), expected) << ToUtf8(text);
  }
}

// The options are those of EveryForm, so a refused aggregate cannot hide the syntax error under
// test. The separator words belong to their function: POWER takes TO but not WITH, CONCAT takes
// WITH but not TO.
TEST_F(ParserFunc, Errors) {
  // Positions are line:column, counted from 1, and point at the start of the offending token: in
  // PI(1) the 1 stands in column 4. Where the text ends too early there is no such token and the
  // last character is given: "ABS(a" has five characters and reports 1:5. ROUND(x, -1) fails on
  // its bare sign, while TRUNC in EveryForm accepts the parenthesised (-1).
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"PI(1)", "1:4 Expected ) but instead found 1"},
      {u"COUNT(DISTINCT *)", "1:16 Invalid expression * found, columns wildcard (*) not allowed"},
      {u"SUM(*)", "1:5 Invalid expression * found, columns wildcard (*) not allowed"},
      {u"LIST(ORDERED DISTINCT x)", "1:23 Expected ) but instead found x"},
      {u"SUBSTRING(s FOR 2)", "1:13 Expected FROM or , but instead found FOR"},
      {u"SUBSTRING(s, 1, 2, 3)", "1:18 Expected ) but instead found ,"},
      {u"ROUND(x, -1)", "1:10 Expected expression but instead found -"},
      {u"TRIM(' ' FROM s)", "1:6 Expected LEADING, TRAILING, BOTH but instead found ' '"},
      {u"IFNULL(a, b)", "1:12 Expected ELSE or , but instead found )"},
      {u"IF(a THEN b)", "1:12 Expected ELSE or , but instead found )"},
      {u"CURRENT_TIMESTAMP(LOCAL)", "1:19 Expected ) but instead found LOCAL"},
      {u"INTRANSACTION()", "1:15 Expected expression but instead found )"},
      {u"EXTRACT(DAYS FROM d)",
       "1:9 Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but instead found DAYS"},
      {u"BOF(1)", "1:5 Expected cursor name but instead found 1"},
      {u"STMTRESULT()", "1:12 Expected statement name but instead found )"},
      {u"COLUMNNAME(c 1)", "1:14 Expected , but instead found 1"},
      {u"POWER(a WITH 2)", "1:9 Expected TO or , but instead found WITH"},
      {u"CONCAT(a TO b)", "1:10 Expected WITH or , but instead found TO"},
      {u"REPLACE(a WITH b FROM c)", "1:18 Expected IN or , but instead found FROM"},
      {u"LEFT(a TO 2)", "1:8 Expected FOR or , but instead found TO"},
      {u"CAST(a TO INT)", "1:8 Expected AS or , but instead found TO"},
      {u"ATAN2(a TO b)", "1:9 Expected , but instead found TO"},
      {u"CASE WHEN a 1 END", "1:13 Expected THEN but instead found 1"},
      {u"CASE x THEN 1 END", "1:8 Expected WHEN but instead found THEN"},
      {u"CASE WHEN a THEN 1", "1:18 Missing END"},
      {u"Left", "1:4 Missing ("},
      {u"ABS(a", "1:5 Missing )"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Error(text, kFunctionOptions), expected) << ToUtf8(text);
}

// The messages keep the letter case of the source (sum, ErrorMsg), unlike the canonical names that
// Dump prints.
TEST_F(ParserFunc, OptionChecksNameTheFunctionAsWritten) {
  // The column is that of the function name, 5 after "1 + ", not that of the start of the
  // expression.
  EXPECT_EQ(Error(u"1 + sum(x)"), "1:5 Invalid expression sum found, aggregate functions not allowed");
  EXPECT_EQ(Error(u"count(*)"), "1:1 Invalid expression count found, aggregate functions not allowed");
  // ErrorMsg is recognised without parentheses, so the option check has to cover the bare word as
  // well.
  EXPECT_EQ(Error(u"ErrorMsg"),
            "1:1 Invalid expression ErrorMsg found, exception handling statements and functions not allowed");
  // The option is granted and the star is still refused, because the argument of ABS is parsed
  // without it, in contrast to IF below.
  EXPECT_EQ(Error(u"ABS(*)", TNOXParseOptions{poAllowAllColumns}),
            "1:5 Invalid expression * found, columns wildcard (*) not allowed");
  // IF passes the caller's options on unchanged.
  EXPECT_EQ(Dump(Expr(u"IF(a, *, b)", TNOXParseOptions{poAllowAllColumns}).get()), "IF(a, *, b)");
}

// Functions with a fixed result type carry it straight after parsing. ABS(a) keeps 0, 0, 0, so its
// type is not preset here.
TEST_F(ParserFunc, PresetTypesAndPositions) {
  // The numbers are data type, sub type and scale, in that order. They use the codes of the
  // DataTypes test in parser_query_test.cpp: RAND has 8 like FLOAT, and CURRENT_GUID has 1 with
  // 140 like GUID.
  const std::tuple<const char16_t*, int32_t, int32_t, int32_t> cases[] = {
      {u"CONCAT(a, b)", 1, 0, 0},      {u"CURRENT_GUID", 1, 140, 0}, {u"LENGTH(a)", 6, 0, 0},
      {u"EXTRACT(DAY FROM d)", 6, 0, 0}, {u"CEILING(a)", 7, 0, 0},   {u"RAND", 8, 0, 0},
      {u"EOF(c)", 4, 0, 0},            {u"CURRENT_TIMESTAMP", 12, 0, 0}, {u"CURRENT_VERSION", 9, 0, 2},
      {u"ABS(a)", 0, 0, 0},            {u"TRIM(BOTH 'x' FROM a)", 1, 0, 0},
  };
  for (const auto& [text, dataType, subType, scale] : cases) {
    TNOXExprTree function = Expr(text);
    EXPECT_EQ(function->DataType(), dataType) << ToUtf8(text);
    EXPECT_EQ(function->SubType(), subType) << ToUtf8(text);
    EXPECT_EQ(function->Scale(), scale) << ToUtf8(text);
  }
  TNOXExprTree shifted = Expr(u"1 +\n ABS(a)");
  EXPECT_EQ(shifted->RightToken()->Line(), 2);
  EXPECT_EQ(shifted->RightToken()->Col(), 2);
  EXPECT_EQ(shifted->RightToken()->ExprPos(), 6);
}

// A CASE with an operand is rewritten to the searched form, so later stages see conditions in both
// forms.
TEST_F(ParserFunc, CaseCopiesItsOperandIntoEveryOption) {
  TNOXExprTree tree = Expr(u"CASE a + 1 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END");
  const TNOXExprToken* options = tree->Argument(0);
  // ASSERT stops the test here, since the lines below dereference these arguments. Two WHEN
  // branches plus the default make three.
  ASSERT_EQ(options->NumArguments(), 3);
  EXPECT_EQ(Dump(options), "WHEN(((a + 1) = 1), ((a + 1) = 2), TRUE)");
  // The two copies of a + 1 print alike, so comparing pointers is what shows that the comparisons
  // do not share one operand node.
  EXPECT_NE(options->Argument(0)->LeftToken(), options->Argument(1)->LeftToken());
  // The default entry prints as TRUE in the dump. Its operator is what sets it apart from a
  // condition written in the source.
  EXPECT_EQ(options->Argument(2)->TokenOperator(), toDEFAULT);
  EXPECT_EQ(options->Argument(2)->DataType(), 4);
  // The WHEN and THEN lists run in parallel, result i belonging to condition i, so both need three
  // entries. With no ELSE in the text, the last result is a null constant.
  EXPECT_EQ(tree->Argument(1)->NumArguments(), 3);
  EXPECT_TRUE(tree->Argument(1)->Argument(2)->NullConstant());
}

}  // namespace
}  // namespace nox
