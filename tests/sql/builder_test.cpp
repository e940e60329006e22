// The SQL text builder: parse, build and parse again gives an equal tree over a corpus of
// expressions, queries and DML statements; the texts of literals, names and clauses.
#include <gtest/gtest.h>

#include <memory>

#include "noxbuilder.h"
#include "noxparser.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "parser_fixture.h"

namespace nox {
namespace {

using test::kStatementOptions;

// Everything an expression may hold: queries, aggregates, parameters, row values, CONTAINS,
// qualifiers and the exception functions.
constexpr TNOXParseOptions kExprOptions{
    poAllowAggregates,      poAllowParameters,     poAllowQueries,      poAllowDatabaseQualifier,
    poAllowSchemaQualifier, poAllowTableQualifier, poAllowRowValues,    poAllowContains,
    poAllowExceptionHandling};
// The statement options alone do not include CONTAINS, which one of the queries below uses.
constexpr TNOXParseOptions kBuiltQueryOptions = kStatementOptions + TNOXParseOptions{poAllowContains};

// Holds one builder for all builds of a test. Build resets the text and the line break setting
// each time, but indentation and parameter values, once switched on, stay on for the rest of the
// test.
class Builder : public test::ParserFixture {
protected:
  // The tree of text through entry; the built text of it; that text parsed again must give an
  // equal tree, with line breaks on and off.
  void ExpectRoundTrip(Entry entry, const String& text, TNOXParseOptions options) {
    SCOPED_TRACE(ToUtf8(text));
    // Outside the try below on purpose: a source text that does not parse is an error in the
    // corpus and ends the test.
    TNOXExprTree tree = Parse(entry, text, options);
    for (bool lineBreaks : {false, true}) {
      const String built = Build(tree.get(), lineBreaks);
      SCOPED_TRACE(ToUtf8(built));
      TNOXExprTree again;
      try {
        // Read with the same entry and options as the source, so the built text may not need
        // anything the source was not allowed to use.
        again = Parse(entry, built, options);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the built text does not parse: " << e.what();
        // Reported as a failure without ending the test, so the other line break setting and the
        // rest of the corpus are still tried.
        continue;
      }
      // Trees are compared, not texts, because the builder may choose another spelling: a || b is
      // written as "a" + "b", and both must read as the same tree.
      EXPECT_TRUE(CompareExprTree(tree.get(), again.get()));
    }
  }

  // Builds the text of any tree the parser gives. Queries have a build method of their own; the
  // rest, plain expressions included, goes through BuildStatement.
  String Build(const TNOXExprToken* token, bool lineBreaks = false) {
    FBuilder.ClearExpr();
    FBuilder.SetIncludeLineBreaks(lineBreaks);
    if (token && token->TokenType() == ttQUERY) {
      FBuilder.BuildQuery(token, false);
    } else {
      FBuilder.BuildStatement(token);
    }
    return FBuilder.ExpressionLiteral();
  }

  // From source text to built text in one step, for the tests that compare the exact wording.
  String BuildText(const String& text, TNOXParseOptions options = kExprOptions) {
    TNOXExprTree tree = Expr(text, options);
    return Build(tree.get());
  }

  TNOXExprBuilder FBuilder;
};

// Every operator, predicate, literal form and built-in function the parser reads.
const char16_t* const kExpressions[] = {
    u"a + b * c - d / e MOD f",
    u"-a + (b - c) * -1 - -(2) + +3",
    u"NOT (a = 1) AND b <> 2 OR c < 3 AND d <= 4 OR e > 5 AND NOT f >= 6",
    u"a || 'x' || 'O''Brien' || '' || -'neg' || -#65",
    u"(d1 - d2) DAY TO SECOND + ((t1 - t2)) HOUR - (a - b)",
    u"a BETWEEN 1 AND 10 AND b NOT BETWEEN -5 AND +5",
    u"a IN (1, 2, 3) OR b NOT IN ('x') OR c IN ()",
    u"a LIKE 'a!%' ESCAPE '!' AND b NOT LIKE '%z'",
    u"a IS NULL AND b IS NOT NULL AND NULL IS NULL",
    u"a CONTAINS 'w' AND b CONTAINS ANY 'w v' AND c DOES NOT CONTAIN 'x' AND d DOES NOT CONTAIN ANY 'y'",
    u"(a, b) = (1, 2) AND ((c, d)) <> (3, 4)",
    u"t.a = s.\"b c\" AND \"we\"\"ird\".\"x\" = 1 AND \"select\" = 2",
    u"a [1 + 2] = b COLLATE \"Latin NoCase\"",
    u"DATE '2020-01-31' < TIMESTAMP '2020-01-31 10:00' AND TIME '10:00' > x AND -DATE '2020-01-01' = y",
    u"INTERVAL '5' DAY + INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3' MONTH + INTERVAL '4' YEAR "
    u"+ INTERVAL '1.5' SECOND TO MSECOND + INTERVAL '1:2' HOUR TO MINUTE + -INTERVAL '2' MSECOND "
    u"+ INTERVAL '1 2:3:4.5' DAY TO MSECOND + INTERVAL '2:3' MINUTE TO SECOND",
    u"X'0AFF' = v AND -X'0A' = w AND TRUE AND NOT FALSE AND 1.5e3 = 2147483648 AND #65 = 'A' AND NAN <> -NAN",
    u"ABS(a) + ACOS(a) + ASIN(a) + ATAN(a) + ATAN2(a, b) + CEILING(a) + CEIL(a) + COS(a) + COT(a) + DEGREES(a) "
    u"+ EXP(a) + FLOOR(a) + LOG(a) + LN(a) + LOG10(a) + PI + PI() + POWER(a TO 2) + RADIANS(a) + RAND "
    u"+ RAND(RANGE 10) + ROUND(a, 2) + ROUND(a) + TRUNCATE(a TO 1) + TRUNC(a) + SIGN(a) + SIN(a) + SQRT(a) + TAN(a)",
    u"CONCAT(a WITH b) + LEFT(a FOR 2) + RIGHT(a, 2) + SUBSTRING(a FROM 2 FOR 3) + SUBSTR(a, 2) + LENGTH(a) "
    u"+ CHAR_LENGTH(a) + LOWER(a) + LCASE(a) + UPPER(a) + UCASE(a) + POS('x' IN a) + POSITION('x', a) "
    u"+ OCCURS('x' IN a) + QUOTEDSTR(a) + QUOTEDSTR(a USING '\"') + REPEAT(a FOR 3) + REPLACE('x' WITH 'y' IN a)",
    u"TRIM(LEADING ' ' FROM a) + TRIM(TRAILING 'x', a) + TRIM(BOTH ' ' FROM a) + LTRIM(a) + RTRIM(a) + ALLTRIM(a)",
    u"EXTRACT(YEAR FROM d) + EXTRACT(MONTH FROM d) + EXTRACT(WEEK FROM d) + EXTRACT(DAY FROM d) "
    u"+ EXTRACT(DAYOFWEEK FROM d) + EXTRACT(DAYOFYEAR FROM d) + EXTRACT(HOUR FROM d) + EXTRACT(MINUTE FROM d) "
    u"+ EXTRACT(SECOND FROM d) + EXTRACT(MSECOND FROM d)",
    u"CAST(a AS VARCHAR(20) COLLATE \"x\") + CAST(a AS CHAR) + CAST(a AS CHARACTER VARYING) + CAST(a AS CLOB) "
    u"+ CAST(a AS CHARACTER LARGE OBJECT) + CAST(a AS GUID) + CAST(a AS BYTE(4)) + CAST(a AS VARBYTE(8)) "
    u"+ CAST(a AS BLOB) + CAST(a AS BINARY LARGE OBJECT) + CAST(a AS DECIMAL(10, 2)) + CAST(a AS NUMERIC) "
    u"+ CAST(a AS NUMERIC(5)) + CAST(a AS FLOAT) + CAST(a AS DOUBLE PRECISION) + CAST(a AS INTEGER) "
    u"+ CAST(a AS SMALLINT) + CAST(a AS BIGINT) + CAST(a AS DATE) + CAST(a AS TIME) + CAST(a AS TIMESTAMP) "
    u"+ CAST(a AS INTERVAL DAY TO SECOND) + CAST(a AS INTERVAL YEAR)",
    u"CAST(a AS DATE DATE FORMAT 'yyyy-mm-dd') + CAST(a AS TIME TIME FORMAT 'hh:mm a' AM LITERAL 'am' PM LITERAL 'pm') "
    u"+ CAST(a AS TIME TIME FORMAT 'hh:mm') + CAST(a AS DECIMAL DECIMAL CHAR ',') "
    u"+ CAST(a AS VARCHAR BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N') + CAST(a = 1 AS BOOLEAN)",
    u"IF(a = 1 THEN 'x' ELSE 'y') + IFNULL(a, 0, 1) + NULLIF(a, 0) + COALESCE(a, b, 0)",
    u"CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' END + CASE a WHEN 1 THEN 'x' ELSE 'z' END",
    // The operand copied into each WHEN comparison needs parentheses the text did not have.
    u"CASE a OR b WHEN c OR d THEN 1 END + CASE NOT a WHEN b = c THEN 2 END + CASE a - b WHEN c * d THEN 3 END",
    u"EXISTS (SELECT 1 FROM t) AND CARDINALITY(arr) > 0 AND EXISTS(x)",
    u"CURRENT_DATE + CURRENT_TIME(UTC) + CURRENT_TIMESTAMP() + CURRENT_GUID + CURRENT_USER + CURRENT_COMPUTER "
    u"+ CURRENT_DATABASE + CURRENT_VERSION + LASTIDENTITY(t, c) + OPERATION + ABORTED + LOADINGUPDATES "
    u"+ INTRANSACTION + INTRANSACTION(db) + ERRORCODE + ERRORMSG()",
    u"BOF(c) AND EOF(\"my cursor\") AND SENSITIVE(c) AND ROWCOUNT(c) + COLUMNCOUNT(c) + COLUMNNAME(c, 1) "
    u"+ ROWSAFFECTED(s) > 0 AND STMTRESULT(s)",
    u"SUM(a) + SUM(DISTINCT a) + AVG(a) + COUNT(*) + COUNT(DISTINCT a) + MIN(a) + MAX(a) + STDDEV(a) + RUNSUM(a) "
    u"+ LIST(DISTINCT ORDERED a USING ',') + LIST(a) + LIST(ORDERED a, ';')",
    u"myfunc(a, 1) + other() + \"t\".\"a\"",
    u"a IN (SELECT x FROM t WHERE y = a) AND b = (SELECT MAX(z) FROM u) AND c = ?",
};

TEST_F(Builder, ExpressionsReadBackAsTheSameTree) {
  // Several entries test forms that are rewritten on the way. For example -'neg' is built with the
  // sign inside the quotes, as '-neg', and must still read back as the same tree.
  for (const char16_t* text : kExpressions) ExpectRoundTrip(&TNOXExprParser::ParseExpr, text, kExprOptions);
  // Where directions are read (index column lists), a column keeps its own.
  ExpectRoundTrip(&TNOXExprParser::ParseExpr, u"a COLLATE x DESC", TNOXParseOptions{poAllowDirection});
}

// Chosen so that a word or bracket lost by the builder changes the tree: UNION beside UNION ALL,
// joins between comma-separated tables, a set operation in parentheses, and a bare * beside a
// column quoted as "*".
const char16_t* const kQueries[] = {
    u"SELECT DISTINCT a, b AS \"B b\", t.*, * FROM t WHERE a = 1 GROUP BY a, b COLLATE \"x\" "
    u"HAVING COUNT(*) > 1 ORDER BY a DESC, 2 ASC, b COLLATE y",
    u"SELECT * FROM db.t AS x, Information.u, d2.\"Default\".v y",
    u"SELECT a FROM t INNER JOIN u ON t.a = u.a LEFT OUTER JOIN v ON u.b = v.b AND v.c = 1 RIGHT JOIN w ON w.d = v.d",
    u"SELECT a FROM t JOIN u ON t.a = u.a, v, w LEFT JOIN z ON z.a = w.a, q",
    u"SELECT a FROM (SELECT b AS a FROM t) AS d WHERE a > 1 AND d.a CONTAINS 'x'",
    u"SELECT \"\" FROM (SELECT 1 AS \"\") AS \"\", t AS \"\"",
    u"SELECT a FROM t UNION SELECT b FROM u UNION ALL (SELECT c FROM v) EXCEPT SELECT d FROM w "
    u"EXCEPT ALL SELECT d FROM w INTERSECT SELECT e FROM x INTERSECT ALL SELECT e FROM x ORDER BY 1 RANGE 1 TO 10",
    u"SELECT a FROM t UNION SELECT b FROM u RANGE 2",
    u"SELECT a FROM t RANGE ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
    u"SELECT 1, 'x', (SELECT 2) AS y",
    u"TABLE t",
    u"SELECT a INTO x, y FROM t",
    u"SELECT * w, t.* \"v\" FROM t",  // a wildcard's name is read only without AS
    u"SELECT \"*\", t.\"*\" AS x, COUNT(\"*\"), COUNT(*), t.*, * FROM t GROUP BY \"*\" ORDER BY t.\"*\"",
};

TEST_F(Builder, QueriesReadBackAsTheSameTree) {
  for (const char16_t* text : kQueries) ExpectRoundTrip(&TNOXExprParser::ParseQuery, text, kBuiltQueryOptions);
}

// Covers INSERT with several rows and with a query, with and without parentheses, an UPDATE that
// assigns a row of columns at once, and a SELECT ending in a semicolon that comes in through the
// statement entry.
const char16_t* const kStatements[] = {
    u"INSERT INTO t (a, b) VALUES (1, 'x'), (2, ?)",
    u"INSERT INTO db.t VALUES (1)",
    u"INSERT INTO t (a) SELECT b FROM u WHERE b > 0",
    u"INSERT INTO t (a) (SELECT b FROM u)",
    u"UPDATE t AS x SET a = a + 1, (b, c) = (1, 2) WHERE a > 0",
    u"UPDATE t SET a = ?",
    u"DELETE FROM t WHERE a IN (1, 2)",
    u"DELETE FROM db.t AS x",
    u"SELECT a FROM t WHERE a = ?;",
};

TEST_F(Builder, StatementsReadBackAsTheSameTree) {
  for (const char16_t* text : kStatements) {
    // These use the statement options as they are, without the CONTAINS added for the queries
    // above.
    ExpectRoundTrip(&TNOXExprParser::ParseStatement, text, kStatementOptions);
  }
}

// Pins the exact spelling, which a round trip cannot notice as long as the trees are equal.
TEST_F(Builder, TextsOfLiteralsAndNames) {
  // The builder has one form for spellings that mean the same: CAST and TRIM are written with
  // commas, PI() loses its brackets, and a CASE without ELSE gets ELSE NULL. Column names are
  // quoted even if the source did not quote them, while a cursor name is quoted only where it
  // needs it, as in "my cursor" against c.
  const struct {
    const char16_t* Text;
    const char16_t* Built;
  } cases[] = {
      {u"a = 'O''Brien'", u"\"a\" = 'O''Brien'"},
      {u"\"we\"\"ird\" = 1", u"\"we\"\"ird\" = 1"},
      {u"x LIKE 'a!%' ESCAPE '!'", u"\"x\" LIKE 'a!%' ESCAPE '!'"},
      {u"CAST(a AS VARCHAR(1) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
       u"CAST(\"a\", VARCHAR(1) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')"},
      {u"CASE WHEN a = 1 THEN 'x' END", u"CASE WHEN \"a\" = 1 THEN 'x' ELSE NULL END"},
      {u"CARDINALITY(x)", u"CARDINALITY(\"x\")"},
      {u"(d1 - d2) DAY", u"(\"d1\" - \"d2\") DAY"},
      {u"a || b", u"\"a\" + \"b\""},
      {u"-'x' = -X'0A'", u"'-x' = -X'0A'"},
      {u"X'''' = X'0A'", u"X'''' = X'0A'"},
      {u"CURRENT_TIME(UTC) + PI()", u"CURRENT_TIME(UTC) + PI"},
      {u"LIST(a, ';')", u"LIST(\"a\", ';')"},
      {u"BOF(\"my cursor\") AND EOF(c)", u"BOF(\"my cursor\") AND EOF(c)"},
      {u"TRIM(LEADING 'x' FROM a)", u"TRIM(LEADING 'x', \"a\")"},
      {u"\"*\" + t.\"*\"", u"\"*\" + \"t\".\"*\""},
  };
  // The source text is added to the message, since the two built texts alone may not show which
  // case failed.
  for (const auto& c : cases) EXPECT_EQ(BuildText(c.Text), c.Built) << ToUtf8(c.Text);
  // The columns wildcard stays bare; a column named * is quoted.
  EXPECT_EQ(Build(Query(u"SELECT *, t.*, \"*\" AS s, COUNT(*), COUNT(\"*\") FROM t", kBuiltQueryOptions).get()),
            u"SELECT ALL *, \"t\".*, \"*\" AS \"s\", COUNT(*), COUNT(\"*\") FROM \"t\"");
}

// The quoted part alone does not tell the kind of interval: among the expressions above, '1:2' is
// hours to minutes and '2:3' is minutes to seconds. The qualifier must therefore be kept in the
// tree and written out again.
TEST_F(Builder, IntervalLiteralCarriesItsQualifier) {
  TNOXExprTree tree = Expr(u"INTERVAL '1 2:3:4' DAY TO SECOND");
  // Stops here if the parser chose another kind, since the text built from it would then say
  // nothing about the builder.
  ASSERT_EQ(tree->SubType(), iqDayToSecond);
  EXPECT_EQ(Build(tree.get()), u"INTERVAL '1 2:3:4' DAY TO SECOND");
}

// Covers the layout on one line, with line breaks and with indentation. The source is in lower
// case and has no ALL, which shows that keywords come out in capitals and that ALL is written even
// when it was not given.
TEST_F(Builder, QueryLayout) {
  TNOXExprTree query = Query(u"select a from t", kBuiltQueryOptions);
  EXPECT_EQ(Build(query.get()), u"SELECT ALL \"a\" FROM \"t\"");
  query =
      Query(u"select a, b from t where a in (select c from u where c > 1) order by a", kBuiltQueryOptions);
  // With line breaks on, each selected column and each clause starts a new line. The sub-query
  // inside IN stays on the line of its WHERE.
  EXPECT_EQ(Build(query.get(), true),
            u"SELECT ALL\r\n\"a\",\r\n\"b\"\r\nFROM \"t\"\r\nWHERE \"a\" IN (SELECT ALL \"c\" FROM \"u\" WHERE \"c\" > 1)"
            u"\r\nORDER BY \"a\"");
  // The join belongs to u and v only. The comma after its ON condition must lead back to the plain
  // table list, so that w does not become part of the join.
  query = Query(u"select a from t, u join v on u.x = v.x, w", kBuiltQueryOptions);
  EXPECT_EQ(Build(query.get()),
            u"SELECT ALL \"a\" FROM \"t\", \"u\" INNER JOIN \"v\" ON \"u\".\"x\" = \"v\".\"x\", \"w\"");
  // Indentation follows every line break of the query, not those of a sub-query on its line.
  FBuilder.SetIndentationLevel(0);
  // The tree is a temporary that lives until the end of the whole expression, so the pointer from
  // get() stays valid while Build uses it.
  EXPECT_EQ(Build(Query(u"select a from t where a in (select b from u) order by a", kBuiltQueryOptions).get(), true),
            u"SELECT ALL\r\n   \"a\"\r\n   FROM \"t\"\r\n   WHERE \"a\" IN (SELECT ALL \"b\" FROM \"u\")"
            u"\r\n   ORDER BY \"a\"");
}

TEST_F(Builder, HiddenSelectColumnsAreLeftOut) {
  TNOXExprTree query = Query(u"select a, b from t", kBuiltQueryOptions);
  // Arguments count from 0, so this hides b. The column stays in the tree, but neither its name
  // nor the comma before it may appear in the text.
  query->Argument(kQuerySelectList)->Argument(1)->SetHidden(true);
  EXPECT_EQ(Build(query.get()), u"SELECT ALL \"a\" FROM \"t\"");
}

// Goes through the three states a parameter can be in: with a value, with a value that is null,
// and with no value at all.
TEST_F(Builder, ParametersAreMarksUnlessValuesAreIncluded) {
  TNOXExprTree tree = Expr(u"a = ? AND b = ? AND c = ?", kExprOptions);
  // AND groups from the left, so the tree is ((a = ?) AND (b = ?)) AND (c = ?). Two steps left
  // reach a = ?, whose right side is the first parameter; left and then right reaches b = ?.
  TNOXExprToken* first = tree->LeftToken()->LeftToken()->RightToken();
  TNOXExprToken* second = tree->LeftToken()->RightToken()->RightToken();
  first->SetDataType(dtChar);
  auto text = std::make_unique<TNOXContainedValue>(csUnicode);
  text->SetDataType(dtChar);
  // The quote inside the text shows whether the builder doubles it when it writes the value as a
  // literal.
  text->SetAsString(u"it's");
  // release() gives up the unique_ptr's ownership, so that TNOXValuePtr becomes the one owner of
  // the value.
  first->SetValue(TNOXValuePtr(text.release()));
  second->SetDataType(dtInteger);
  // Gets a data type but no content, which makes it a null value. That differs from the third
  // parameter, which gets no value object.
  auto null = std::make_unique<TNOXContainedValue>(csUnicode);
  null->SetDataType(dtInteger);
  second->SetValue(TNOXValuePtr(null.release()));
  // Values are already set here, but the marks stay until the builder is told to include them.
  EXPECT_EQ(Build(tree.get()), u"\"a\" = ? AND \"b\" = ? AND \"c\" = ?");
  FBuilder.SetIncludeParameterValues(true);
  // The null value is written as NULL, while the parameter without a value keeps its mark.
  EXPECT_EQ(Build(tree.get()), u"\"a\" = 'it''s' AND \"b\" = NULL AND \"c\" = ?");
}

// The expected texts of INSERT, UPDATE and DELETE begin with a space, unlike that of a query, and
// the comparison is exact. An alias given without AS is written with it.
TEST_F(Builder, DmlStatements) {
  const struct {
    const char16_t* Text;
    const char16_t* Built;
  } cases[] = {
      {u"INSERT INTO t VALUES (1, 'x')", u" INSERT INTO \"t\" VALUES (1, 'x')"},
      {u"INSERT INTO t (a) SELECT b FROM u", u" INSERT INTO \"t\" (\"a\") SELECT ALL \"b\" FROM \"u\""},
      {u"UPDATE t x SET a = 1, b = 2 WHERE c = 3", u" UPDATE \"t\" AS \"x\" SET \"a\" = 1, \"b\" = 2 WHERE \"c\" = 3"},
      {u"DELETE FROM t", u" DELETE FROM \"t\""},
  };
  for (const auto& c : cases) {
    TNOXExprTree tree = Statement(c.Text);
    EXPECT_EQ(Build(tree.get()), c.Built) << ToUtf8(c.Text);
  }
  // A statement outside the builder's range, such as DROP TABLE, gives an empty text and no
  // exception. A caller can therefore not take an empty result for a failed parse.
  EXPECT_EQ(Build(Statement(u"DROP TABLE t").get()), u"");
}

}  // namespace
}  // namespace nox
