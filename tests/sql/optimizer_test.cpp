// The condition optimiser: normal form, linked columns, marks, AND reordering and cost choices,
// through a filter expression whose hooks serve a few columns by index.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "noxbuilder.h"
#include "noxoptimizer.h"
#include "noxparser.h"
#include "noxstring.h"

namespace nox {
namespace {

// How the filter serves a condition on a column.
struct Access {
  // 2 is full service by an index, 1 is partial service, and 0 is a row scan.
  int32_t Type;
  int32_t Count;
  // In bytes, the unit the plan text prints, so it can be weighed against rows times GetRowSize.
  int64_t Cost;
  String Index;
};

// A filter over the table Customer (rows of 10 bytes, 1000 rows): ia and ib are indexed, p is
// partly served by an index, t has a text index; any other column is scanned with an index hint.
class FilterExpr : public TNOXCompiledExpr {
public:
  // The cost setting is in place before Compile. Virtual calls made from this body reach the
  // overrides below, and FParser is already constructed by then.
  FilterExpr(const String& text, bool costOptimization) {
    SetExpression(text);
    SetCostOptimization(costOptimization);
    Compile();
  }
  TNOXExprTree ParseTokens() override {
    FParser.Initialize(this);
    return FParser.ParseExpr(TNOXParseOptions{poAllowRowValues, poAllowContains});
  }
  // With GetRowCount this makes a full scan cost 10 * 1000 = 10000 bytes, the figure the fallback
  // in OptimizeCondition uses; the two must change together.
  int32_t GetRowSize() override { return 10; }
  int32_t GetRowCount() override { return 1000; }
  String GetScanName() override { return u"Customer"; }
  // Stands in for a table's index lookup: it finds the tested column, looks it up in kAccess and
  // writes the answer into the token's marks. Each call is recorded first, so a test can see which
  // nodes the optimiser asked about.
  void OptimizeCondition(TNOXExprToken& token, bool costOptimization) override {
    FHandedOver.push_back(&token);
    // Extended predicates keep their operands as arguments and leave the left side empty; plain
    // comparisons have the column on the left.
    const TNOXExprToken* column = token.TokenType() == ttEXTBINARY ? token.Argument(0) : token.LeftToken();
    const String name = column && column->TokenType() == ttCOLUMNREF ? column->Name() : String();
    const auto found = kAccess.find(name);
    // A column without an entry, or a condition without a column, costs a scan of the whole table.
    const Access access = found != kAccess.end() ? found->second : Access{0, 1000, 10000, u"Customer"};
    token.SetOptimizeType(access.Type);
    token.SetOptimizeName(access.Index);
    // The hint names the column that an index would help, so it stays empty where an index already
    // serves the condition.
    token.SetOptimizeHintName(access.Type == 0 ? name : String());
    // Count and cost stay untouched without cost optimisation;
    // WithoutCostsNothingIsCountedOrDemoted relies on them being 0.
    if (!costOptimization) return;
    token.SetOptimizeCount(access.Count);
    token.SetOptimizeCost(access.Cost);
  }
  String Build(const TNOXExprToken* token, bool plan, bool planCosts, bool) override {
    TNOXExprBuilder builder;
    builder.SetIncludePlan(plan);
    builder.SetIncludePlanCosts(planCosts);
    builder.BuildExpr(token);
    return builder.ExpressionLiteral();
  }
  String Text() { return Build(Tokens(), false, false, false); }

  // Every condition handed to OptimizeCondition, in order.
  std::vector<const TNOXExprToken*> FHandedOver;

private:
  // The costs are chosen against each other: ib at 100 beats a full scan but loses to reading the
  // 5 rows that ia leaves, 5 * 10 = 50 bytes.
  inline static const std::map<String, Access> kAccess = {{u"ia", {2, 5, 40, u"IdxA"}},
                                                          {u"ib", {2, 50, 100, u"IdxB"}},
                                                          {u"p", {1, 20, 60, u"IdxP"}},
                                                          {u"t", {2, 3, 30, u"TextT"}}};
  TNOXExprParser FParser;
};

// The first column reference of a condition, as the normal form leaves it.
const TNOXExprToken* FirstColumn(const TNOXExprToken& token) {
  const TNOXExprToken* column = token.TokenType() == ttEXTBINARY ? token.Argument(0) : token.LeftToken();
  // Falls back to the condition itself, so callers can read a flag without a null check.
  return column ? column : &token;
}

// Trailing asterisks on a string compared by = or <> turn into a partial match: 'Sm*' becomes 'Sm'
// with length 2. An asterisk further inside, as in 'S*m*', keeps the text whole with length 0, and
// so does NoPartialMatch. A lone '*' matches whatever is not NULL and becomes a NULL test.
// Constants on the left change sides and the operator is mirrored, and NOT is moved into the
// condition.
TEST(Optimizer, Normalize) {
  const struct {
    const char16_t* Text;
    bool CaseInsensitive;
    bool NoPartialMatch;
    const char16_t* Normalized;
    // Characters left to compare after the asterisks are removed, or 0 for an ordinary comparison.
    int32_t PartialLength;
    bool IgnoreCase;  // of the condition's column
  } cases[] = {
      {u"5 < a", true, false, u"\"a\" > 5", 0, false},
      {u"a = b", true, false, u"\"a\" = \"b\"", 0, false},
      {u"1 = 2", true, false, u"1 = 2", 0, false},
      {u"Name = 'Sm*'", true, false, u"\"Name\" = 'Sm'", 2, true},
      {u"'Sm**' = Name", false, false, u"\"Name\" = 'Sm'", 2, false},
      {u"Name = 'Sm*'", true, true, u"\"Name\" = 'Sm*'", 0, true},
      {u"Name = 'S*m*'", true, false, u"\"Name\" = 'S*m*'", 0, true},
      {u"Name <> 'Sm*'", true, false, u"\"Name\" <> 'Sm'", 2, true},
      {u"Name = '*'", true, false, u"\"Name\" IS NOT NULL", 0, true},
      // The negation of Name = '*', as NOT (Name = '*') gives.
      {u"Name <> '*'", true, false, u"\"Name\" IS NULL", 0, true},
      {u"NOT (Name = '*')", true, false, u"(\"Name\" IS NULL)", 0, true},
      {u"NOT (a = 1)", true, false, u"(\"a\" <> 1)", 0, false},
      {u"NOT (a = 1 AND b LIKE 'x%')", false, false, u"(\"a\" <> 1 OR \"b\" NOT LIKE 'x%')", 0, false},
      {u"Name LIKE 'x%'", true, false, u"\"Name\" LIKE 'x%'", 0, true},
      {u"a + 1 < 2 AND 3 > b", true, false, u"\"a\" + 1 < 2 AND \"b\" < 3", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    FilterExpr expr(c.Text, false);
    expr.Normalize(c.CaseInsensitive, c.NoPartialMatch);
    EXPECT_EQ(expr.Text(), c.Normalized);
    EXPECT_EQ(expr.Tokens()->PartialLength(), c.PartialLength);
    EXPECT_EQ(FirstColumn(*expr.Tokens())->IgnoreCase(), c.IgnoreCase);
  }
}

TEST(Optimizer, NormalizedPatternOfWildcardsComparesWithNull) {
  FilterExpr expr(u"Name = '**'", true);
  expr.Normalize(true, false);
  const TNOXExprToken* root = expr.Tokens();
  // The rewrite turns a comparison with left and right operands into an extended predicate with
  // two arguments. Both old links must be empty and the column's parent link must lead to the
  // root, or the tree would have two views of its operands.
  ASSERT_EQ(root->TokenType(), ttEXTBINARY);
  EXPECT_EQ(root->LeftToken(), nullptr);
  EXPECT_EQ(root->RightToken(), nullptr);
  ASSERT_EQ(root->NumArguments(), 2);
  EXPECT_TRUE(root->Argument(1)->NullConstant());
  EXPECT_EQ(root->Argument(0)->UpperToken(), root);
}

TEST(Optimizer, LinkedColumnsAreThoseOfOtherTables) {
  FilterExpr expr(u"a = b", false);
  TNOXExprToken first;
  TNOXExprToken second;
  TNOXExprToken* a = expr.Tokens()->LeftToken();
  TNOXExprToken* b = expr.Tokens()->RightToken();
  // The two empty tokens serve as table identities; the test needs nothing from them but distinct
  // addresses.
  a->SetSourceToken(&first);
  b->SetSourceToken(&second);
  expr.SetupLinkedColumns(&first);
  EXPECT_EQ(a->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(b->TokenType(), ttLINKEDCOLUMNREF);
  // A second call marks afresh: a column linked by the previous call turns back into a plain
  // reference when its own table becomes the current one.
  expr.SetupLinkedColumns(&second);
  EXPECT_EQ(a->TokenType(), ttLINKEDCOLUMNREF);
  EXPECT_EQ(b->TokenType(), ttCOLUMNREF);
  expr.SetupLinkedColumns(nullptr);
  EXPECT_EQ(a->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(b->TokenType(), ttCOLUMNREF);
}

// Under AND, two indexed sides stay at 2 and an indexed side with a scanned one gives 1; under OR
// that same mix falls to 0, since the scan has to read the rows anyway. A text index joined by OR
// with a scan still gives 1. The name survives only if both sides agree on it, and hints are
// merged without regard to case, so x and X give one entry.
TEST(Optimizer, Marks) {
  const struct {
    const char16_t* Text;
    int32_t Type;
    const char16_t* Name;
    const char16_t* Hint;
  } cases[] = {
      {u"ia = 1", 2, u"IdxA", u""},
      {u"ia = 1 AND ia > 0", 2, u"IdxA", u""},
      {u"ia = 1 AND ib = 2", 2, u"", u""},
      {u"ia = 1 AND x = 2", 1, u"", u""},
      {u"ia = 1 OR x = 2", 0, u"", u""},
      {u"t CONTAINS 'w' OR x = 2", 1, u"", u""},
      {u"p = 1", 1, u"IdxP", u""},
      {u"x = 1 AND y = 2", 0, u"Customer", u"y,x"},  // a tie moves the right side first
      {u"x = 1 OR X = 2", 0, u"Customer", u"x"},
      {u"ia = ib", 0, u"Customer", u""},
      {u"ia BETWEEN 1 AND x", 0, u"Customer", u""},
      {u"ia IN (1, 2) AND ia IS NULL AND ia LIKE 'x%' AND ia NOT BETWEEN 1 AND 2", 2, u"IdxA", u""},
      {u"ia IN (1, x)", 0, u"Customer", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    FilterExpr expr(c.Text, false);
    expr.Optimize();
    // The hook would answer 2 for ia, so the 0 expected for ia = ib, or for a column among the
    // bounds or list elements, shows that such conditions are not left to the index.
    EXPECT_EQ(expr.Tokens()->OptimizeType(), c.Type);
    EXPECT_EQ(expr.Tokens()->OptimizeName(), c.Name);
    EXPECT_EQ(expr.Tokens()->OptimizeHintName(), c.Hint);
    EXPECT_EQ(expr.Tokens()->OptimizeNumber(), -1);
  }
}

TEST(Optimizer, ConditionWithoutColumnsIsHandedOverWhole) {
  FilterExpr expr(u"1 = 1 AND 2 > 1", false);
  expr.Optimize();
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(expr.FHandedOver.empty());
  for (const TNOXExprToken* condition : expr.FHandedOver) EXPECT_EQ(condition, expr.Tokens());
}

TEST(Optimizer, BestConditionOfAnAndChainComesFirst) {
  FilterExpr expr(u"a = 1 AND (b = 2 AND ia = 3)", false);
  expr.Optimize();
  // The indexed condition is lifted out of the inner parentheses, and the other two keep their
  // order in the group that remains.
  EXPECT_EQ(expr.Text(), u"\"ia\" = 3 AND (\"a\" = 1 AND \"b\" = 2)");
  EXPECT_EQ(expr.Tokens()->OptimizeType(), 1);  // marked again after the move
  EXPECT_EQ(expr.Tokens()->LeftToken()->OptimizeName(), u"IdxA");
}

TEST(Optimizer, IndexAccessCostlierThanScanningTheCheapRowsBecomesARowScan) {
  // Both written orders must end in the same tree, with the cheaper ia at cost 40 on the left.
  for (const char16_t* text : {u"ia = 1 AND ib = 2", u"ib = 2 AND ia = 1"}) {
    SCOPED_TRACE(ToUtf8(text));
    FilterExpr expr(text, true);
    expr.Optimize();
    EXPECT_EQ(expr.Text(), u"\"ia\" = 1 AND \"ib\" = 2");
    const TNOXExprToken& root = *expr.Tokens();
    const TNOXExprToken& cheap = *root.LeftToken();
    const TNOXExprToken& demoted = *root.RightToken();
    EXPECT_EQ(cheap.OptimizeType(), 2);
    EXPECT_EQ(demoted.OptimizeType(), 0);
    // The former type is kept beside the new one, and the plan text below reports the scan as an
    // index scan eliminated due to cost.
    EXPECT_EQ(demoted.LastOptimizeType(), 2);
    EXPECT_EQ(demoted.OptimizeName(), u"Customer");
    // The count is that of the rows ia lets through, no longer the 50 of ib's own index.
    EXPECT_EQ(demoted.OptimizeCount(), 5);
    EXPECT_EQ(demoted.OptimizeCost(), 50);  // 5 rows of 10 bytes instead of 100
    EXPECT_EQ(root.OptimizeCount(), 5);
    EXPECT_EQ(root.OptimizeCost(), 40 + 50);
    EXPECT_EQ(root.OptimizeType(), 1);
    EXPECT_EQ(expr.Plan(),
              u"\"ia\" = 1\r\n\r\nIndex scan (IdxA): 5 keys, 40B estimated cost\r\n\r\nAND\r\n\r\n\"ib\" = 2\r\n\r\n"
              u"Row scan with one or more index scans eliminated due to cost (Customer): 5 rows, 50B estimated cost");
  }
}

TEST(Optimizer, WithoutCostsNothingIsCountedOrDemoted) {
  FilterExpr expr(u"ia = 1 AND ib = 2", false);
  expr.Optimize();
  const TNOXExprToken& root = *expr.Tokens();
  // The same condition is demoted to a row scan when costs count; here it keeps its index and no
  // former type is recorded.
  EXPECT_EQ(root.RightToken()->OptimizeType(), 2);
  EXPECT_EQ(root.RightToken()->LastOptimizeType(), 0);
  const TNOXExprToken* nodes[] = {&root, root.LeftToken(), root.RightToken()};
  for (const TNOXExprToken* node : nodes) {
    EXPECT_EQ(node->OptimizeCount(), 0);
    EXPECT_EQ(node->OptimizeCost(), 0);
  }
}

TEST(Optimizer, OrCostsTheSumOfItsSides) {
  FilterExpr expr(u"ia = 1 OR ib = 2", true);
  expr.Optimize();
  // Neither side of an OR narrows the rows of the other, so nothing is demoted: 40 + 100 bytes and
  // 5 + 50 rows.
  EXPECT_EQ(expr.Tokens()->OptimizeCost(), 140);
  EXPECT_EQ(expr.Tokens()->OptimizeCount(), 55);
  EXPECT_EQ(expr.Tokens()->OptimizeType(), 2);
}

// A chain of 1001 conditions puts the single indexed one last, so both passes must cope with a
// long tree and move that condition across all the others.
TEST(Optimizer, LongAndChainBringsItsIndexConditionFirst) {
  String text = u"x0 = 0";
  for (int32_t i = 1; i < 1000; ++i) text += u" AND x" + IntegerToStr(i) + u" = 1";
  text += u" AND ia = 1";
  FilterExpr expr(text, true);
  expr.Normalize(true, false);
  expr.Optimize();
  EXPECT_EQ(expr.Tokens()->LeftToken()->OptimizeName(), u"IdxA");
}

}  // namespace
}  // namespace nox
