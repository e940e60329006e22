// Renaming symbols inside the text of a compiled expression.
#include <gtest/gtest.h>

#include "noxparser.h"
#include "parser_fixture.h"
#include "tree_dump.h"

namespace nox {
namespace {

// A compiled expression that parses its text as a query or an expression, as catalog texts do.
class ParsedExpr : public TNOXCompiledExpr {
public:
  // The text is only stored here. It is parsed when ParseTokens runs, so a case can rename before
  // or after compiling.
  ParsedExpr(bool query, const String& text) : FQuery(query) { SetExpression(text); }
  TNOXExprTree ParseTokens() override {
    // The text may have changed since the last parse, as it does after a rename, so the parser has
    // to start afresh each time.
    FParser.Initialize(this);
    // Plain expressions need the qualifier option because some of the cases write t.a.
    return FQuery ? FParser.ParseQuery(test::kQueryOptions) : FParser.ParseExpr(TNOXParseOptions{poAllowTableQualifier});
  }

private:
  bool FQuery;
  TNOXExprParser FParser;
};

struct RenameCase {
  // Chooses the grammar for Text: true for a whole query, false for a single expression.
  bool Query;
  TNOXTokenType Symbol;
  const char16_t* OldName;
  const char16_t* NewName;
  const char16_t* Text;
  const char16_t* Expected;
};

// Names match in either case, and only references change: comments and the string 'a' stay as they
// are. The new name is quoted if the old one was written quoted, or if it could not stand bare, as
// with a blank, a keyword or a quote inside, which is doubled: q"x becomes "q""x".
TEST(RenameSymbols, RewritesEveryReferenceIntoValidText) {
  const RenameCase cases[] = {
      {false, ttCOLUMNREF, u"a", u"b", u"a + t.a", u"b + t.b"},
      {false, ttCOLUMNREF, u"a", u"bbb", u"A /* a */ + a * \"a\" - 'a'", u"bbb /* a */ + bbb * \"bbb\" - 'a'"},
      {false, ttCOLUMNREF, u"a", u"my col", u"a + 1", u"\"my col\" + 1"},
      {false, ttCOLUMNREF, u"a", u"Left", u"ABS(a)", u"ABS(\"Left\")"},
      {false, ttCOLUMNREF, u"a", u"from", u"a = 1", u"\"from\" = 1"},
      {false, ttCOLUMNREF, u"a", u"q\"x", u"a", u"\"q\"\"x\""},
      {false, ttCOLUMNREF, u"my col", u"c", u"\"my col\" || \"MY COL\"", u"\"c\" || \"c\""},
      {false, ttCOLUMNREF, u"a", u"b", u"CASE a WHEN 1 THEN a WHEN 2 THEN 0 END", u"CASE b WHEN 1 THEN b WHEN 2 THEN 0 END"},
      {false, ttCOLUMNREF, u"a", u"b", u"TRIM(BOTH a FROM a2)", u"TRIM(BOTH b FROM a2)"},
      {true, ttCOLUMNREF, u"a", u"total",
       u"SELECT AVG(a), STDDEV(DISTINCT a) x, COUNT(*), t.* FROM t WHERE a > 0 GROUP BY a ORDER BY a",
       u"SELECT AVG(total), STDDEV(DISTINCT total) x, COUNT(*), t.* FROM t WHERE total > 0 GROUP BY total ORDER BY total"},
      {true, ttTABLEREF, u"t", u"orders",
       u"SELECT t.a, x.b FROM t JOIN v x ON t.k = x.k WHERE t.a IN (SELECT t.a FROM Default.t)",
       u"SELECT orders.a, x.b FROM orders JOIN v x ON orders.k = x.k WHERE orders.a IN (SELECT orders.a FROM Default.orders)"},
      {true, ttTABLEREF, u"t", u"New Orders", u"SELECT t.a FROM t", u"SELECT \"New Orders\".a FROM \"New Orders\""},
      {true, ttTABLEREF, u"t", u"u", u"SELECT t.*, t .  * FROM t", u"SELECT u.*, u .  * FROM u"},
      // A column named "*" is a column, not the wildcard: its qualifier is the part before it.
      {true, ttTABLEREF, u"t", u"u", u"SELECT t.\"*\" FROM t", u"SELECT u.\"*\" FROM u"},
      {true, ttCOLUMNREF, u"*", u"star", u"SELECT \"*\", t.\"*\", COUNT(*), t.*, * FROM t",
       u"SELECT \"star\", t.\"star\", COUNT(*), t.*, * FROM t"},
      // A qualifier that is a correlation name in scope names no table.
      {true, ttTABLEREF, u"t", u"z", u"SELECT t.a FROM u t WHERE EXISTS (SELECT t.b, t2.c FROM t t2)",
       u"SELECT t.a FROM u t WHERE EXISTS (SELECT t.b, t2.c FROM z t2)"},
      {true, ttTABLEREF, u"t", u"z", u"SELECT t.a FROM t WHERE EXISTS (SELECT t.b FROM u t)",
       u"SELECT z.a FROM z WHERE EXISTS (SELECT t.b FROM u t)"},
      {false, ttCOLUMNREF, u"a", u"when", u"CASE a WHEN 1 THEN 2 END", u"CASE \"when\" WHEN 1 THEN 2 END"},
      {true, ttCOLUMNREF, u"a", u"Ordered", u"SELECT LIST(a) FROM t", u"SELECT LIST(\"Ordered\") FROM t"},
      {true, ttCOLUMNREF, u"a", u"any", u"SELECT x FROM t WHERE x CONTAINS a", u"SELECT x FROM t WHERE x CONTAINS \"any\""},
      {false, ttFUNCREF, u"f", u"g", u"f(1) + \"f\" + f(f(2))", u"g(1) + \"f\" + g(g(2))"},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    ParsedExpr expr(c.Query, c.Text);
    // Nothing has been compiled yet at this point, so the rename has to obtain the tree by itself.
    EXPECT_TRUE(expr.RenameSymbols(c.Symbol, c.OldName, c.NewName));
    EXPECT_EQ(ToUtf8(expr.Expression()), ToUtf8(c.Expected));
    // The stored length must follow the text, since the new name is often longer or shorter than
    // the old one.
    EXPECT_EQ(expr.ExpressionLength(), static_cast<int32_t>(String(c.Expected).size()));
    // Parsing again shows that the result is still valid, which a missing pair of quotes around a
    // keyword would break.
    EXPECT_NO_THROW(expr.Compile());
  }
}

// The parser turns CASE a WHEN 1 into the comparison a = 1, so the tree does not mirror the text.
// Comparing the tree of the renamed text proves that each written reference was changed in its
// place. The dump shows names without their quotes.
TEST(RenameSymbols, RenamedTextParsesToTheRenamedTree) {
  ParsedExpr expr(false, u"CASE a WHEN 1 THEN t.a END + \"a\"");
  ASSERT_TRUE(expr.RenameSymbols(ttCOLUMNREF, u"a", u"New a"));
  expr.Compile();
  EXPECT_EQ(test::Dump(expr.Tokens()),
            "(CASE(WHEN((New a = 1), TRUE), THEN(t.New a, NULL)) + New a)");
}

TEST(RenameSymbols, NothingToRenameLeavesTheExpressionAlone) {
  ParsedExpr expr(false, u"b + \"a b\" + 'a'");
  // Compiling first makes it possible to see that a rename without a match keeps the compiled
  // state.
  expr.Compile();
  // Neither the column "a b" nor the string 'a' is a reference to a, so the result is false and
  // the text stays as it was.
  EXPECT_FALSE(expr.RenameSymbols(ttCOLUMNREF, u"a", u"c"));
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Expression(), u"b + \"a b\" + 'a'");
  // A table rename touches no column named like the table.
  EXPECT_FALSE(expr.RenameSymbols(ttTABLEREF, u"b", u"c"));
  // Without a parser there is no tree to rename in.
  TNOXCompiledExpr plain;
  plain.SetExpression(u"a");
  EXPECT_FALSE(plain.RenameSymbols(ttCOLUMNREF, u"a", u"b"));
}

TEST(RenameSymbols, ChangedTextDecompiles) {
  ParsedExpr expr(false, u"a + 1");
  expr.Compile();
  // A rename that changes the text drops the tree, because its names and positions describe the
  // old text. Tokens returns nullptr after that, so a caller has to compile again before using the
  // tree.
  ASSERT_TRUE(expr.RenameSymbols(ttCOLUMNREF, u"A", u"b"));
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
}

}  // namespace
}  // namespace nox
