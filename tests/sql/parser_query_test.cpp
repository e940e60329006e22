// The query grammar, data types and format clauses.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxparser.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Dump;
using test::DumpFrom;
using test::kQueryOptions;
using ParserQuery = test::ParserFixture;

// "a,b" where a slot holds a node and "-" where it is nil.
std::string Slots(const TNOXExprToken& query) {
  // One character is written per argument with no separator, so the offset in the result is the
  // slot index: in "xxx---x-----" the lone x is slot 6.
  std::string out;
  for (int32_t i = 0; i < query.NumArguments(); ++i) out += query.Argument(i) ? "x" : "-";
  return out;
}

// A query has twelve slots whether or not its clauses are present, and an absent clause leaves a
// null pointer. Code can therefore use fixed indexes, but must test a slot before following it.
TEST_F(ParserQuery, SelectWithoutFromFillsOnlyTheFirstSlots) {
  TNOXExprTree query = Query(u"SELECT 1");
  EXPECT_EQ(query->TokenType(), ttQUERY);
  EXPECT_EQ(Slots(*query), "xxx---------");
  EXPECT_EQ(query->Argument(2)->TokenOperator(), toALL);
  EXPECT_EQ(query->Argument(kQuerySetOperation)->TokenOperator(), toNONE);
}

TEST_F(ParserQuery, SelectListTextsAndAliases) {
  // The list mixes an alias after AS, a quoted alias, a qualified star and an alias without AS,
  // and the table has an alias without AS too.
  TNOXExprTree query = Query(u"SELECT DISTINCT a, b + 1 AS \"Sum\", t.* , c x FROM t y");
  const TNOXExprToken* list = query->Argument(kQuerySelectList);
  EXPECT_EQ(list->TokenOperator(), toDISTINCT);
  ASSERT_EQ(list->NumArguments(), 4);
  EXPECT_EQ(list->Argument(0)->TokenConstant(), u"a");
  // A column's text runs up to the start of the token that ends it, so the blank before AS is
  // kept. Column a is followed directly by a comma and has no trailing blank.
  EXPECT_EQ(list->Argument(1)->TokenConstant(), u"b + 1 ");
  EXPECT_EQ(list->Argument(1)->CorrelationName(), u"Sum");
  // The text of t.* drops the qualifier. The column reference below it still has it, as the next
  // line shows.
  EXPECT_EQ(list->Argument(2)->TokenConstant(), u"*");
  EXPECT_EQ(Dump(list->Argument(2)->Argument(0)), "t.*");
  EXPECT_EQ(list->Argument(3)->CorrelationName(), u"x");
  const TNOXExprToken* table = query->Argument(kQueryFromList)->Argument(0);
  EXPECT_EQ(table->CorrelationName(), u"y");
  // Slot 0 of a plain table is empty. A derived table keeps its query there, see
  // DerivedTablesTableQueriesAndInto.
  EXPECT_EQ(Slots(*table), "-xx");
  // Compared with SELECT 1, the FROM clause adds slot 6 and nothing else.
  EXPECT_EQ(Slots(*query), "xxx---x-----");
  // An alias may come without AS, so the parser must not take the word WHERE after the table for
  // one.
  TNOXExprTree filtered = Query(u"SELECT a FROM t WHERE a = 1");
  EXPECT_EQ(filtered->Argument(kQueryFromList)->Argument(0)->CorrelationName(), u"");
}

// Name() is * for a real wildcard and for a column quoted as "*" alike, so a test on the name
// alone would confuse them. IsColumnsWildcard is what separates the two.
TEST_F(ParserQuery, OnlyAnUnquotedStarIsTheColumnsWildcard) {
  TNOXExprTree query =
      Query(u"SELECT *, t.*, \"*\", t.\"*\" AS x, \"*\" + 1, COUNT(*), COUNT(\"*\"), COUNT(t.\"*\") FROM t");
  const TNOXExprToken& list = *query->Argument(kQuerySelectList);
  // The path to the column reference depends on the expression: directly below the select column,
  // on the left side of the +, or one level deeper as the argument of COUNT. Texts that end before
  // AS or FROM keep the blank in front of that word.
  const struct {
    const TNOXExprToken* Column;  // the column reference: the select expression or the COUNT argument
    bool Wildcard;
    const char16_t* Constant;     // the select column's text
  } cases[] = {
      {list.Argument(0)->Argument(0), true, u"*"},
      {list.Argument(1)->Argument(0), true, u"*"},
      {list.Argument(2)->Argument(0), false, u"\"*\""},
      {list.Argument(3)->Argument(0), false, u"t.\"*\" "},
      {list.Argument(4)->Argument(0)->LeftToken(), false, u"\"*\" + 1"},
      {list.Argument(5)->Argument(0)->Argument(0), true, u"COUNT(*)"},
      {list.Argument(6)->Argument(0)->Argument(0), false, u"COUNT(\"*\")"},
      {list.Argument(7)->Argument(0)->Argument(0), false, u"COUNT(t.\"*\") "},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Adds the row index to failures, which would otherwise all point at the same lines.
    SCOPED_TRACE(i);
    // The expectations below follow this pointer, so a null one must end the test first.
    ASSERT_NE(cases[i].Column, nullptr);
    EXPECT_EQ(cases[i].Column->TokenType(), ttCOLUMNREF);
    EXPECT_EQ(cases[i].Column->Name(), u"*");
    EXPECT_EQ(IsColumnsWildcard(cases[i].Column), cases[i].Wildcard);
    EXPECT_EQ(list.Argument(static_cast<int32_t>(i))->TokenConstant(), cases[i].Constant);
  }
  EXPECT_EQ(list.Argument(3)->CorrelationName(), u"x");
  // The two spellings are different trees.
  EXPECT_FALSE(CompareExprTree(Query(u"SELECT * FROM t").get(), Query(u"SELECT \"*\" FROM t").get()));
  // The difference must also be seen inside a function argument, not just at the top of a select
  // column.
  EXPECT_FALSE(CompareExprTree(Query(u"SELECT COUNT(*) FROM t").get(), Query(u"SELECT COUNT(\"*\") FROM t").get()));
}

// DumpFrom prints each table with the joins it holds in brackets. An explicit JOIN hangs on the
// table just before it: in a JOIN b JOIN c, the join to c is held by b.
TEST_F(ParserQuery, JoinsGoToTheListOfTheTableTheyFollow) {
  // A comma becomes a CROSS join held by the first table of the comma item before it. In the third
  // case c follows b in the text, yet CROSS c is held by a, which opened that item, next to LEFT
  // b. The last case shows that tables print under their name and not their alias, and that a
  // parenthesised list becomes a ROW.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT * FROM a, b, c", "a[CROSS b] b[CROSS c] c[]"},
      {u"SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y",
       "a[INNER b ON (a.x = b.x)] b[INNER c ON (b.y = c.y)] c[]"},
      {u"SELECT * FROM a LEFT OUTER JOIN b ON p, c RIGHT JOIN d ON q INNER JOIN e ON r",
       "a[LEFT b ON p; CROSS c] b[] c[RIGHT d ON q] d[INNER e ON r] e[]"},
      {u"SELECT * FROM a x LEFT JOIN b ON (x.k, 1) = (b.k, 2)", "a[LEFT b ON (ROW(x.k, 1) = ROW(b.k, 2))] b[]"},
  };
  for (const auto& [text, expected] : cases) {
    TNOXExprTree query = Query(text);
    EXPECT_EQ(DumpFrom(*query), expected) << ToUtf8(text);
    const TNOXExprToken* from = query->Argument(kQueryFromList);
    // Position is the table's index in the FROM list. It follows the order of the text, whichever
    // table holds the join.
    for (int32_t i = 0; i < from->NumArguments(); ++i) EXPECT_EQ(from->Argument(i)->Position(), i);
  }
}

// A single qualifier is ambiguous. Default and information are read as a schema and Sales as a
// database; with two qualifiers the first is the database and the second the schema.
TEST_F(ParserQuery, TableQualifiers) {
  // The database qualifier needs its own option on top of kQueryOptions, as the last check of this
  // test shows.
  const TNOXParseOptions all = kQueryOptions + TNOXParseOptions{poAllowDatabaseQualifier};
  const std::tuple<const char16_t*, const char*, const char*> cases[] = {
      {u"SELECT * FROM Default.t", "", "Default"},
      {u"SELECT * FROM information.t", "", "information"},
      {u"SELECT * FROM Sales.t", "Sales", ""},
      {u"SELECT * FROM Sales.Default.t", "Sales", "Default"},
  };
  for (const auto& [text, database, schema] : cases) {
    TNOXExprTree query = Query(text, all);
    const TNOXExprToken* table = query->Argument(kQueryFromList)->Argument(0);
    EXPECT_EQ(ToUtf8(table->DatabaseName()), database) << ToUtf8(text);
    EXPECT_EQ(ToUtf8(table->SourceName()), schema) << ToUtf8(text);
    EXPECT_EQ(table->Name(), u"t");
  }
  // Without the schema option the first dot is refused, at column 20 right after Sales. When just
  // the database option is absent, the error moves to the second dot, at column 28.
  EXPECT_EQ(QueryError(u"SELECT * FROM Sales.t", TNOXParseOptions{poAllowQueries}),
            "1:20 Invalid expression . found, schema qualifier not allowed");
  EXPECT_EQ(QueryError(u"SELECT * FROM Sales.Default.t"),
            "1:28 Invalid expression . found, database qualifier not allowed");
}

// Queries joined by set operations form a chain through slot 10: the first holds the second, and
// the second holds the third. The operator is stored on the right-hand query, so UNION ALL is
// found on the second.
TEST_F(ParserQuery, SetOperationsAndTheirOrderBy) {
  TNOXExprTree query = Query(u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT (SELECT b FROM v) ORDER BY 1 DESC");
  const TNOXExprToken* second = query->Argument(10);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Argument(kQuerySetOperation)->TokenOperator(), toUNIONALL);
  // The text of the second query includes the EXCEPT part that follows it but stops before ORDER
  // BY, which belongs to the whole chain.
  EXPECT_EQ(second->TokenConstant(), u"SELECT a FROM u EXCEPT (SELECT b FROM v) ");
  const TNOXExprToken* third = second->Argument(10);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->Argument(kQuerySetOperation)->TokenOperator(), toEXCEPT);
  EXPECT_TRUE(third->Parentheses());
  // The parentheses are recorded as a flag and are not part of the text.
  EXPECT_EQ(third->TokenConstant(), u"SELECT b FROM v");
  EXPECT_EQ(Dump(query->Argument(11)), "{" + Dump(query->Argument(11)->Argument(0)) + "}");
  EXPECT_EQ(Dump(query->Argument(11)->Argument(0)->Argument(0)), "1");
  // In an ORDER BY item, argument 0 is the expression and argument 2 the direction.
  EXPECT_EQ(query->Argument(11)->Argument(0)->Argument(2)->TokenOperator(), toDESC);
  // The trailing ORDER BY sits in slot 11 of the first query, so the later ones must not hold it
  // as well.
  EXPECT_EQ(second->Argument(11), nullptr);
  EXPECT_EQ(third->Argument(11), nullptr);

  // RANGE differs from ORDER BY: it stays with the query it was read in. The first query keeps its
  // twelve slots and the second gets RANGE as argument 12.
  TNOXExprTree ranged = Query(u"SELECT a FROM t UNION SELECT a FROM u RANGE 1 TO 2");
  EXPECT_EQ(ranged->NumArguments(), 12);
  EXPECT_EQ(Dump(ranged->Argument(10)->Argument(12)), "RANGE {1, 2}");
}

// RANGE and the two optimizer options are appended after the fixed slots, so they have no fixed
// index when one is left out. Here the three make 12 + 3 = 15 arguments.
TEST_F(ParserQuery, RangeAndOptionsFollowTheTwelveSlots) {
  TNOXExprTree query = Query(u"SELECT a FROM t ORDER BY a RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS");
  ASSERT_EQ(query->NumArguments(), 15);
  EXPECT_EQ(query->Argument(12)->TokenOperator(), toRANGE);
  EXPECT_EQ(query->Argument(13)->TokenOperator(), toNOJOINOPTIMIZE);
  EXPECT_EQ(query->Argument(14)->TokenOperator(), toJOINOPTIMIZECOSTS);
  EXPECT_TRUE(QueryHasNoJoinOptimize(*query));
  EXPECT_TRUE(QueryHasJoinOptimizeCosts(*query));

  // The options come in one order only; the other leaves the second one unread.
  EXPECT_EQ(Error(u"(SELECT a FROM t JOINOPTIMIZECOSTS NOJOINOPTIMIZE)", kQueryOptions),
            "1:36 Expected ) but instead found NOJOINOPTIMIZE");
  TNOXExprTree grouped = Query(u"SELECT a, SUM(b) FROM t WHERE b > 0 GROUP BY a COLLATE x HAVING SUM(b) > 1 ORDER BY a");
  // WHERE and HAVING take slots 7 and 9, GROUP BY slot 8 and ORDER BY slot 11. Slot 10 stays empty
  // because no set operation follows.
  EXPECT_EQ(Slots(*grouped), "xxx---xxxx-x");
  // The collation is argument 1 of the GROUP BY item, beside the expression in argument 0.
  EXPECT_EQ(Dump(grouped->Argument(8)->Argument(0)->Argument(1)), "COLLATE {x}");
  EXPECT_EQ(Dump(grouped->Argument(kQueryHaving)), "(SUM(b) > 1)");
}

// A derived table takes its correlation name as its name, keeps the inner text without
// parentheses, and may have an ORDER BY of its own.
TEST_F(ParserQuery, DerivedTablesTableQueriesAndInto) {
  TNOXExprTree query = Query(u"SELECT d.a FROM (SELECT a FROM t ORDER BY a) AS d");
  const TNOXExprToken* derived = query->Argument(kQueryFromList)->Argument(0);
  EXPECT_EQ(derived->TokenOperator(), toDERIVED);
  EXPECT_EQ(derived->Name(), u"d");
  EXPECT_EQ(derived->TokenConstant(), u"SELECT a FROM t ORDER BY a");
  EXPECT_NE(derived->Argument(0)->Argument(11), nullptr);

  // TABLE t builds the same shape as SELECT * FROM t, including a select list with a wildcard that
  // the text does not contain.
  TNOXExprTree table = Query(u"TABLE t");
  EXPECT_EQ(Slots(*table), "xxx---x-----");
  EXPECT_TRUE(IsColumnsWildcard(table->Argument(kQuerySelectList)->Argument(0)->Argument(0)));
  EXPECT_EQ(DumpFrom(*table), "t[]");

  // INTO has to be granted by an option and fills slot 5, with parameters and names in one list.
  TNOXExprTree into = Query(u"SELECT a, b INTO ?, x FROM t", kQueryOptions + TNOXParseOptions{poAllowInto});
  EXPECT_EQ(Dump(into->Argument(5)), "{?, x}");

  // A "Missing" message points at the last character of the text when the text ends there: the
  // derived table without a name has 31 characters and reports 1:31. For SELECT * AS x the error
  // names the alias, since it is the alias that a wildcard cannot take.
  const std::pair<const char16_t*, const char*> errors[] = {
      {u"SELECT a FROM (SELECT a FROM t)", "1:31 Missing table or query correlation name"},
      {u"SELECT a INTO x FROM t", "1:10 Invalid expression INTO found, INTO clause not allowed"},
      {u"SELECT a FROM t WHERE a IN (SELECT b INTO y FROM u)",
       "1:38 Invalid expression INTO found, INTO clause not allowed"},
      {u"SELECT a FROM t x FULL OUTER JOIN u ON p", "1:19 Invalid expression FULL found, FULL OUTER JOINs not supported"},
      {u"SELECT a FROM (VALUES) d", "1:16 Expected SELECT but instead found VALUES"},
      {u"SELECT a FROM t JOIN u", "1:22 Missing ON"},
      {u"SELECT a FROM t LEFT OUTER u ON p", "1:28 Expected JOIN but instead found u"},
      {u"SELECT * AS x FROM t", "1:13 Invalid expression x found, columns wildcard (*) not allowed"},
      {u"SELECT a AS 1 FROM t", "1:13 Expected column correlation name but instead found 1"},
      {u"SELECT a FROM", "1:13 Missing table name"},
      {u"UPDATE t", "1:1 Expected SELECT, TABLE but instead found UPDATE"},
      {u"SELECT a FROM t GROUP a", "1:23 Expected BY but instead found a"},
      {u"SELECT a FROM t ORDER BY a COLLATE", "1:34 Missing collation name"},
  };
  for (const auto& [text, expected] : errors) EXPECT_EQ(QueryError(text), expected) << ToUtf8(text);
  // This option takes a clause away instead of granting one, so RANGE is refused at its first
  // word.
  EXPECT_EQ(QueryError(u"SELECT a FROM t RANGE 1", kQueryOptions + TNOXParseOptions{poNoRange}),
            "1:17 Invalid expression RANGE found, RANGE clause not allowed");
}

// The dump gives back the words of a subquery, both as the right side of IN and as the argument of
// EXISTS.
TEST_F(ParserQuery, SubQueriesKeepTheirText) {
  TNOXExprTree tree = Expr(u"x IN (SELECT a FROM t) AND EXISTS (SELECT * FROM u)", kQueryOptions);
  EXPECT_EQ(Dump(tree.get()), "(IN(x, (SELECT a FROM t)) AND EXISTS((SELECT * FROM u)))");
}

// The dump reads NAME:type.subtype(arguments). The name stays as written, so DECIMAL and NUMERIC
// differ in name while sharing type 9.
TEST_F(ParserQuery, DataTypes) {
  // An omitted length is nil for VARCHAR but becomes 1 for CHAR and BYTE. VARYING changes the sub
  // type: CHAR is 1.130 and CHARACTER VARYING is 1.0. Types that print empty parentheses slots,
  // such as VARCHAR(nil, nil), keep length and collation at fixed places, so GUID has both as nil.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"CAST(x AS BOOL)", "BOOL:4.0"},
      {u"CAST(x AS SMALLINT)", "SMALLINT:5.0"},
      {u"CAST(x AS INT)", "INT:6.0"},
      {u"CAST(x AS BIGINT)", "BIGINT:7.0"},
      {u"CAST(x AS DECIMAL)", "DECIMAL:9.0(nil, nil)"},
      {u"CAST(x AS NUMERIC(19))", "NUMERIC:9.0(19)"},
      {u"CAST(x AS DECIMAL(19, 2))", "DECIMAL:9.0(19, 2)"},
      {u"CAST(x AS FLOAT)", "FLOAT:8.0"},
      {u"CAST(x AS FLOAT(10))", "FLOAT:8.0(10)"},
      {u"CAST(x AS DOUBLE PRECISION)", "DOUBLE:8.0"},
      {u"CAST(x AS VARCHAR)", "VARCHAR:1.0(nil, nil)"},
      {u"CAST(x AS CHARACTER VARYING(20) COLLATE ANSI_NOCASE)", "CHARACTER:1.0(20, ANSI_NOCASE)"},
      {u"CAST(x AS CHAR)", "CHAR:1.130(1, nil)"},
      {u"CAST(x AS CHAR(3))", "CHAR:1.130(3, nil)"},
      {u"CAST(x AS CHARACTER LARGE OBJECT)", "CHARACTER:3.150(nil, nil)"},
      {u"CAST(x AS CLOB COLLATE c)", "CLOB:3.150(nil, c)"},
      {u"CAST(x AS GUID)", "GUID:1.140(nil, nil)"},
      {u"CAST(x AS BYTE)", "BYTE:2.130(1)"},
      {u"CAST(x AS BYTE VARYING(4))", "BYTE:2.0(4)"},
      {u"CAST(x AS VARBYTE)", "VARBYTE:2.0(nil)"},
      {u"CAST(x AS BINARY LARGE OBJECT)", "BINARY:3.0"},
      {u"CAST(x AS BLOB)", "BLOB:3.0"},
      {u"CAST(x AS DATE)", "DATE:10.0"},
      {u"CAST(x AS TIME)", "TIME:11.0"},
      {u"CAST(x AS TIMESTAMP)", "TIMESTAMP:12.0"},
      {u"CAST(x AS INTERVAL DAY TO MINUTE)", "INTERVAL:14.224"},
      {u"CAST(x AS INTERVAL YEAR)", "INTERVAL:13.4"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Dump(Expr(text)->Argument(1)), expected) << ToUtf8(text);
  }
  TNOXExprTree sized = Expr(u"CAST(x AS VARCHAR(10))");
  // The flag records that a length was written in parentheses. The length itself is an integer
  // literal, hence type 6 on the next line.
  EXPECT_TRUE(sized->Argument(1)->Parentheses());
  EXPECT_EQ(sized->Argument(1)->Argument(0)->DataType(), 6);
  EXPECT_EQ(Error(u"CAST(x AS STRING)"), "1:11 Expected data type but instead found STRING");
  EXPECT_EQ(Error(u"CAST(x AS DECIMAL(10 2))"), "1:22 Expected ) but instead found 2");
  EXPECT_EQ(Error(u"CAST(x AS DOUBLE)"), "1:17 Expected PRECISION but instead found )");

  // A column definition may require the length of a variable type.
  TNOXCompiledExpr expr;
  // ParseDataType is called directly here because CAST accepts VARCHAR without a length. The third
  // argument turns the length into a requirement, so meeting NOT where the parenthesis should be
  // has to throw.
  expr.SetExpression(u"VARCHAR NOT NULL");
  TNOXExprParser parser;
  parser.Initialize(&expr);
  TNOXExprTree type = parser.NewToken(ttDATATYPE);
  EXPECT_THROW(parser.ParseDataType(*type, {}, true), ENOXException);
}

// CAST has fixed places after the value and the type: date format, time format, decimal character,
// boolean literals. Clauses that are not given stay nil, as the last case shows, and DECIMAL CHAR
// ',' lands in the fifth place.
TEST_F(ParserQuery, FormatClauses) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"CAST(x AS DATE DATE FORMAT 'dd' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')",
       "CAST(x, DATE:10.0, 'dd', nil, nil, {'y', 'n'})"},
      {u"CAST(x AS TIME TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',')",
       "CAST(x, TIME:11.0, nil, 'hh'('a', 'p'), ',', nil)"},
      {u"CAST(x, INTEGER)", "CAST(x, INTEGER:6.0, nil, nil, nil, nil)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Dump(Expr(text).get()), expected) << ToUtf8(text);
  // The AM and PM literals hang below the time format and not below the CAST itself.
  TNOXExprTree time = Expr(u"CAST(x AS TIME TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p')");
  EXPECT_EQ(Dump(time->Argument(3)->Argument(0)), "'a'");
  EXPECT_EQ(Dump(time->Argument(3)->Argument(1)), "'p'");
  // The time format has two argument places even when no AM and PM literals are given. The
  // temporary tree lives until the end of this statement, so the chained access is valid.
  EXPECT_EQ(Expr(u"CAST(x AS TIME TIME FORMAT 'hh')")->Argument(3)->NumArguments(), 2);
  // Clauses come in one order: a later-placed clause written first is not read.
  EXPECT_EQ(Error(u"CAST(x AS DATE BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n' DATE FORMAT 'd')"),
            "1:59 Expected ) but instead found DATE");
  // The first DATE is the target type and the second opens the format clause, which is why FORMAT
  // is expected after it.
  EXPECT_EQ(Error(u"CAST(x AS DATE DATE 'd')"), "1:21 Expected FORMAT but instead found 'd'");
  // AM and PM come as a pair: once AM is given, PM has to follow.
  EXPECT_EQ(Error(u"CAST(x AS TIME TIME FORMAT 'h' AM LITERAL 'a')"), "1:46 Expected PM but instead found )");
}

}  // namespace
}  // namespace nox
