// Query validation: FROM lists and joins, select-column names, dynamic-parameter order, grouping
// and ordering rules, aggregate splits and the distribution of conditions to the tables.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxtype.h"
#include "tree_dump.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::Dump;
using test::DumpFrom;
using test::ValidaterFixture;

class QueryValidation : public ValidaterFixture {
protected:
  TNOXExprToken* Query(const String& text) { return Valid(text, Entry::Query); }
  std::string QueryMessage(const String& text) { return Message(text, Entry::Query); }

  // The select-column names of a query, hidden ones in brackets.
  static std::string ColumnNames(const TNOXExprToken& query) {
    std::string text;
    for (const TNOXExprToken* column : query.Argument(kQuerySelectList)->ArgumentTokens()) {
      if (!text.empty()) text += ", ";
      const std::string name = ToUtf8(column->CorrelationName());
      text += column->Hidden() ? "[" + name + "]" : name;
    }
    return text;
  }
  // The condition list of the FROM entry at index.
  static std::string Conditions(const TNOXExprToken& query, int32_t index) {
    return Dump(query.Argument(kQueryFromList)->Argument(index)->Argument(kTableConditions));
  }
  static std::string Where(const TNOXExprToken& query) { return Dump(query.Argument(kQueryWhere)); }
  // The select column a converted reference stands for, by name.
  static std::string RefersTo(const TNOXExprToken* reference) {
    if (!reference || reference->TokenType() != ttSELECTCOLUMNREF || !reference->SourceToken()) return "no reference";
    return ToUtf8(reference->SourceToken()->CorrelationName());
  }
};

TEST_F(QueryValidation, SelectColumnsGetUniqueNames) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT COUNT(*), SUM(x), MAX(x + 1) FROM a", "COUNT of ALL, SUM of x, MAX of Expression"},
      {u"SELECT x, x, a.x, y AS __RowID, x + 1 FROM a", "x, x1, x2, __RowID1, Expression"},
      {u"SELECT x AS x1, x, X FROM a", "x1, x, X2"},
      {u"SELECT * FROM a", "x, y, c"},
  };
  for (const auto& [text, names] : cases) {
    const TNOXExprToken* query = Query(text);
    ASSERT_NE(query, nullptr) << ToUtf8(text);
    EXPECT_EQ(ColumnNames(*query), names) << ToUtf8(text);
  }
}

TEST_F(QueryValidation, AColumnNamedStarIsBoundNotExpanded) {
  // A select column needs a valid name, which "*" is not: the columns named * get aliases.
  FCatalog.Tables.push_back({u"s", {{u"*", dtInteger}, {u"k", dtInteger}}});
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT \"*\" AS v FROM s", "v"},
      {u"SELECT s.\"*\" AS v, a.* FROM s, a", "v, x, y, c"},
      {u"SELECT \"*\" + 1 AS v FROM s", "v"},
      {u"SELECT COUNT(\"*\") AS n, COUNT(*) FROM s", "n, COUNT of ALL"},
  };
  for (const auto& [text, names] : cases) {
    const TNOXExprToken* query = Query(text);
    ASSERT_NE(query, nullptr) << ToUtf8(text);
    EXPECT_EQ(ColumnNames(*query), names) << ToUtf8(text);
  }
  const TNOXExprToken* query =
      Query(u"SELECT k, COUNT(\"*\") AS n, COUNT(*) AS m FROM s GROUP BY k HAVING COUNT(*) > COUNT(\"*\")");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken* column = query->Argument(kQuerySelectList)->Argument(1)->Argument(0)->Argument(0);
  EXPECT_EQ(column->DataType(), dtInteger);
  EXPECT_NE(column->SourceToken(), nullptr);
  // COUNT("*") counts the values of a column, COUNT(*) the rows: each refers to its own.
  const TNOXExprToken& having = *query->Argument(kQueryHaving);
  EXPECT_EQ(RefersTo(having.LeftToken()), "m");
  EXPECT_EQ(RefersTo(having.RightToken()), "n");
  // Where no column is named *, the quoted name is an unknown column, not the wildcard.
  EXPECT_EQ(QueryMessage(u"SELECT \"*\" FROM a"), "column * does not exist");
  EXPECT_EQ(QueryMessage(u"SELECT COUNT(a.\"*\") FROM a"), "column * does not exist");
}

TEST_F(QueryValidation, CharacterColumnsGetADefaultLengthAndLongOnesBecomeLargeObjects) {
  const TNOXExprToken* query = Query(u"SELECT '', CAST(c AS VARCHAR(2000)), c FROM a");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken& list = *query->Argument(kQuerySelectList);
  EXPECT_EQ(TypeOf(list.Argument(0)), "1.0(60,0)");
  EXPECT_EQ(list.Argument(1)->DataType(), dtBlob);
  EXPECT_EQ(list.Argument(1)->SubType(), dstCLOB);
  EXPECT_EQ(TypeOf(list.Argument(2)), "1.0(10,0)");
}

TEST_F(QueryValidation, DynamicParametersAreListedInTextOrder) {
  // The ON condition is validated first, the select list next, WHERE last.
  // A ? of the select list sits in a sub-query there.
  const TNOXExprToken* query =
      Query(u"SELECT (SELECT MAX(z) FROM b WHERE z = ?) FROM a JOIN b ON a.x = ? WHERE a.y = ?");
  ASSERT_NE(query, nullptr);
  std::string names;
  for (const TNOXExprToken* param : query->Argument(kQueryParams)->ArgumentTokens()) {
    names += ToUtf8(param->Name()) + " ";
  }
  EXPECT_EQ(names, "Parameter2 Parameter1 Parameter3 ");
}

TEST_F(QueryValidation, GroupingAndOrderingRules) {
  std::u16string manyGroups = u"SELECT COUNT(*) FROM a GROUP BY x";
  for (int i = 0; i < 256; ++i) manyGroups += u", y";
  const std::pair<std::u16string, const char*> cases[] = {
      {u"SELECT x, COUNT(*) FROM a", "Invalid expression x found, GROUP BY clause required for any column references"},
      {u"SELECT x, COUNT(*) FROM a GROUP BY x", "no error"},
      {u"SELECT x FROM a GROUP BY y", "no error"},
      {u"SELECT x FROM a HAVING x > 1",
       "Invalid expression (x > 1) found, GROUP BY clause required for any column references"},
      {u"SELECT COUNT(*) FROM a ORDER BY 1", "Invalid expression 1 found, ORDER BY clause not allowed"},
      {u"SELECT COUNT(*) FROM a GROUP BY x ORDER BY x", "no error"},
      {manyGroups, "Invalid expression x found, the maximum number of GROUP BY columns (256) exceeded"},
      {u"SELECT SUM(COUNT(x)) FROM a", "Invalid expression SUM(COUNT(x)) found, nested aggregate functions not allowed"},
      {u"SELECT bl FROM t GROUP BY bl", "Invalid expression bl found, BLOB expressions not allowed"},
      {u"SELECT DISTINCT cl FROM t", "Invalid expression cl found, BLOB expressions not allowed"},
      {u"SELECT NULL FROM a", "Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(QueryMessage(text), message) << ToUtf8(text);
}

TEST_F(QueryValidation, GroupByAndOrderByReferToSelectColumns) {
  const TNOXExprToken* query = Query(u"SELECT x AS k, y FROM a GROUP BY k, y, c ORDER BY k, x + y");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(ColumnNames(*query), "k, y, [c], [Expression]");
  const TNOXExprToken& group = *query->Argument(kQueryGroupBy);
  EXPECT_EQ(RefersTo(group.Argument(0)->Argument(0)), "k");
  EXPECT_EQ(RefersTo(group.Argument(1)->Argument(0)), "y");
  EXPECT_EQ(RefersTo(group.Argument(2)->Argument(0)), "c");
  const TNOXExprToken& order = *query->Argument(kQueryOrderBy);
  EXPECT_EQ(RefersTo(order.Argument(0)->Argument(0)), "k");
  EXPECT_EQ(RefersTo(order.Argument(1)->Argument(0)), "Expression");
}

TEST_F(QueryValidation, AggregatesAreSplitIntoTheirParts) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT AVG(x) FROM a", "AVG of x, [SUM of x], [COUNT of x]"},
      {u"SELECT STDDEV(x) FROM a", "STDDEV of x, [SUM of x], [SUM SQUARES of x], [COUNT of x]"},
      {u"SELECT RUNSUM(x) FROM a", "RUNSUM of x, [SUM of x]"},
      // A part already in the select list is shared.
      {u"SELECT AVG(x), SUM(x) FROM a", "AVG of x, SUM of x, [COUNT of x]"},
      // An aggregate inside an expression is computed in a column of its own.
      {u"SELECT SUM(x) + 1 FROM a", "Expression, [SUM of x]"},
      // Also under a sign or NOT, which the executor could not compute per group otherwise.
      {u"SELECT -SUM(x) FROM a", "Expression, [SUM of x]"},
      // The text '1' is sorted on in a column of its own; the number 1 names the first select column.
      {u"SELECT x FROM a GROUP BY x ORDER BY '1', 1", "x, [Expression]"},
      // Texts that differ only in case are different values: HAVING computes its own MAX.
      {u"SELECT MAX(c + 'A') FROM a HAVING MAX(c + 'a') > 'x'", "MAX of Expression, [MAX of Expression1]"},
  };
  for (const auto& [text, names] : cases) {
    const TNOXExprToken* query = Query(text);
    ASSERT_NE(query, nullptr) << ToUtf8(text);
    EXPECT_EQ(ColumnNames(*query), names) << ToUtf8(text);
  }
  const TNOXExprToken* query = Query(u"SELECT AVG(x) FROM a");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken& average = *query->Argument(kQuerySelectList)->Argument(0)->Argument(0);
  EXPECT_EQ(RefersTo(average.Argument(1)), "SUM of x");
  EXPECT_EQ(RefersTo(average.Argument(2)), "COUNT of x");
  query = Query(u"SELECT x, COUNT(*) FROM a GROUP BY x HAVING COUNT(*) > 1 AND x > 2");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken& having = *query->Argument(kQueryHaving);
  EXPECT_EQ(RefersTo(having.LeftToken()->LeftToken()), "COUNT of ALL");
  EXPECT_EQ(RefersTo(having.RightToken()->LeftToken()), "x");
}

TEST_F(QueryValidation, SingleTableConditionsMoveToTheirTable) {
  const TNOXExprToken* query = Query(u"SELECT * FROM a JOIN b ON a.x = b.x AND b.y = 1 WHERE 1 < a.y AND b.z = a.y");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(DumpFrom(*query), "a[INNER b ON (a.x = b.x)] b[]");
  EXPECT_EQ(Conditions(*query, 0), "{(a.y > 1)}");
  EXPECT_EQ(Conditions(*query, 1), "{(b.y = 1)}");
  EXPECT_EQ(Where(*query), "{(b.z = a.y)}");

  // The outer side of a LEFT OUTER join: its ON conditions filter the table, WHERE conditions stay.
  query = Query(u"SELECT * FROM a LEFT JOIN b ON a.x = b.x AND b.y = 1 WHERE b.z = 2 AND a.y = 3");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(Conditions(*query, 0), "{(a.y = 3)}");
  EXPECT_EQ(Conditions(*query, 1), "{(b.y = 1)}");
  EXPECT_EQ(Where(*query), "{(b.z = 2)}");

  // An ON condition on the driving table of an outer join stays in the join.
  query = Query(u"SELECT * FROM a LEFT JOIN b ON a.x = b.x AND a.y = 1");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(DumpFrom(*query), "a[LEFT b ON ((a.x = b.x) AND (a.y = 1))] b[]");

  // An ON condition of a second outer join on the table that drives it (itself the outer side
  // of the first join) stays in that join: filtering b would turn b's columns into NULLs.
  query = Query(u"SELECT * FROM a LEFT JOIN b ON a.x = b.x LEFT JOIN a AS c ON b.y = c.y AND b.z = 1 AND c.x = 2");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(DumpFrom(*query), "a[LEFT b ON (a.x = b.x)] b[LEFT a ON ((b.y = c.y) AND (b.z = 1))] a[]");
  EXPECT_EQ(Conditions(*query, 1), "{}");
  EXPECT_EQ(Conditions(*query, 2), "{(c.x = 2)}");

  // Conditions that combine two tables other than by a comparison stay where they are.
  query = Query(u"SELECT * FROM a, b WHERE a.x + b.x = 1 OR a.y = 2");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(Where(*query), "{(((a.x + b.x) = 1) OR (a.y = 2))}");
}

TEST_F(QueryValidation, JoinsEmptiedOfConditions) {
  // An inner join becomes a cross join; an outer join keeps its kind, so rows of a without a
  // matching b still come out.
  const TNOXExprToken* query = Query(u"SELECT * FROM a JOIN b ON b.y = 1");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(DumpFrom(*query), "a[CROSS b] b[]");
  query = Query(u"SELECT * FROM a LEFT JOIN b ON b.y = 1");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(DumpFrom(*query), "a[LEFT b] b[]");
  EXPECT_EQ(Conditions(*query, 1), "{(b.y = 1)}");
}

TEST_F(QueryValidation, JoinsAreReorderedToTheirDrivingTables) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT * FROM a RIGHT JOIN b ON a.x < b.x", "b[LEFT a ON (b.x > a.x)] a[]"},
      // The join to t needs a only: a drives it, and it needs no join before it.
      {u"SELECT * FROM a JOIN b ON a.x = b.x JOIN t ON a.y = t.i", "a[INNER t ON (a.y = t.i); INNER b ON (a.x = b.x)] b[] t[]"},
      // This one needs b: it goes after the join to b.
      {u"SELECT * FROM a JOIN b ON a.x = b.x JOIN t ON a.y = t.i AND b.y = t.i",
       "a[INNER b ON (a.x = b.x)] b[INNER t ON ((a.y = t.i) AND (b.y = t.i))] t[]"},
  };
  for (const auto& [text, from] : cases) {
    const TNOXExprToken* query = Query(text);
    ASSERT_NE(query, nullptr) << ToUtf8(text);
    EXPECT_EQ(DumpFrom(*query), from) << ToUtf8(text);
  }
  EXPECT_EQ(QueryMessage(u"SELECT * FROM a JOIN b ON a.x = t.i, t"),
            "Invalid expression (a.x = t.i) found, this expression refers to a table or column that is not in scope yet");
}

TEST_F(QueryValidation, TableNamesMustBeUnique) {
  EXPECT_EQ(QueryMessage(u"SELECT * FROM a, a"),
            "Invalid expression a found, duplicate table or table correlation name found");
  EXPECT_EQ(QueryMessage(u"SELECT * FROM a, b AS A"),
            "Invalid expression b found, duplicate table or table correlation name found");
  EXPECT_EQ(QueryMessage(u"SELECT a.x FROM a, a AS a2"), "no error");
}

TEST_F(QueryValidation, InSubQueriesAreOrderedByTheirColumns) {
  const TNOXExprToken* query = Query(u"SELECT x FROM a WHERE x IN (SELECT y FROM b)");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken& in = *query->Argument(kQueryFromList)->Argument(0)->Argument(kTableConditions)->Argument(0);
  const TNOXExprToken& sub = *in.Argument(1);
  ASSERT_EQ(sub.TokenType(), ttQUERY);
  const TNOXExprToken* order = sub.Argument(kQueryOrderBy);
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(order->NumArguments(), 1);
  EXPECT_EQ(RefersTo(order->Argument(0)->Argument(0)), "y");
  // Aggregates alone need no order.
  query = Query(u"SELECT x FROM a WHERE x IN (SELECT MAX(y) FROM b)");
  ASSERT_NE(query, nullptr);
}

TEST_F(QueryValidation, SetOperationsMatchTheirColumns) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"SELECT x FROM a UNION SELECT x, y FROM b", "Invalid expression x found, column counts do not match"},
      {u"SELECT cl FROM t UNION SELECT cl FROM t", "Invalid expression cl found, BLOB expressions not allowed"},
      {u"SELECT cl FROM t UNION ALL SELECT cl FROM t", "no error"},
      {u"SELECT x FROM a UNION SELECT c FROM b", "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
                                                 "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval "
                                                 "Second, or Interval MSecond expression but instead found c"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(QueryMessage(text), message) << ToUtf8(text);
  // The later member gets the columns the ORDER BY of the first one sorts by.
  const TNOXExprToken* query = Query(u"SELECT x FROM a UNION SELECT x FROM b ORDER BY x, y");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(ColumnNames(*query), "x, [y]");
  EXPECT_EQ(ColumnNames(*query->Argument(kQueryNextQuery)), "x, [y]");

  // A one-column set operation used as a value has the widened type of all its members, so a
  // Float or a longer text of a later member is not cut to the first member's type.
  const std::pair<const char16_t*, const char*> values[] = {
      {u"SELECT (SELECT x FROM a UNION SELECT 2.5 FROM b) FROM a", "8.0(0,0)"},
      {u"SELECT (SELECT 'ab' FROM a UNION ALL SELECT 'b' FROM b UNION ALL SELECT c FROM b) FROM a", "1.0(10,0)"},
  };
  for (const auto& [text, type] : values) {
    query = Query(text);
    ASSERT_NE(query, nullptr) << ToUtf8(text);
    EXPECT_EQ(TypeOf(query->Argument(kQuerySelectList)->Argument(0)), type) << ToUtf8(text);
  }
}

TEST_F(QueryValidation, RangeBoundsAreIntegerConstantsOrParameters) {
  EXPECT_EQ(QueryMessage(u"SELECT x FROM a RANGE 1 TO ?"), "no error");
  EXPECT_EQ(QueryMessage(u"SELECT x FROM a RANGE 'x'"), "Expected SmallInt, Integer, or BigInt expression but instead found 'x'");
}

TEST_F(QueryValidation, IntoTargetsAreOutputParametersOfTheColumnTypes) {
  const TNOXExprToken* query = Query(u"SELECT x, c INTO ?, ? FROM a");
  ASSERT_NE(query, nullptr);
  const TNOXExprToken& params = *query->Argument(kQueryParams);
  ASSERT_EQ(params.NumArguments(), 2);
  EXPECT_EQ(params.Argument(0)->TokenOperator(), toOUTPUT);
  EXPECT_EQ(params.Argument(0)->DataType(), dtInteger);
  EXPECT_EQ(params.Argument(1)->DataType(), dtChar);
  EXPECT_EQ(QueryMessage(u"SELECT x, c INTO ? FROM a"),
            "Invalid expression ? found, the number of SELECT column must match the number of INTO clause parameters");
}

}  // namespace
}  // namespace nox
