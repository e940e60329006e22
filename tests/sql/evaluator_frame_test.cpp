// The evaluator's frame: token values, constants, the base hooks and their overrides, row values,
// Reset, the length-keeping CAST value and long operator chains.
#include "evaluator_fixtures.h"
#include "noxexpr_tree.h"
#include "noxparser.h"

namespace nox::test {
namespace {

// Checks what surrounds the single operators in the evaluator: how values are attached, kept and
// dropped, and which hooks run in which order. Most tests pass a text through the fixture and
// compare the shown result. Others hold on to the compiled tree, or build a token by hand, to look
// at the value objects themselves. Tests that need other hooks either put a derived evaluator into
// FEvaluator, which the fixture's methods then use, or call a local one directly.
class EvaluatorFrameTest : public EvaluatorFixture {};

// There is nothing to compare: the test passes if all three calls return without touching the null
// pointer.
TEST_F(EvaluatorFrameTest, NilTreesAreIgnored) {
  FEvaluator->Evaluate(nullptr);
  FEvaluator->Initialize(nullptr);
  FEvaluator->Reset(nullptr);
}

TEST_F(EvaluatorFrameTest, ConstantsYieldTheirParsedValueAndNullItsType) {
  EXPECT_EQ(EvalText(u"42"), "42");
  EXPECT_EQ(EvalText(u"'abc'"), "abc");
  EXPECT_EQ(EvalText(u"DATE '2019-12-31'"), "2019-12-31");
  EXPECT_EQ(EvalText(u"INTERVAL '2' DAY"), "2");
  const TNOXValue& null = Eval(u"NULL");
  EXPECT_TRUE(null.Null());
  EXPECT_EQ(null.DataType(), dtUnknown);
}

TEST_F(EvaluatorFrameTest, BaseHooksLeaveNullAndAbortedIsFalse) {
  EXPECT_EQ(EvalText(u"CURRENT_USER()"), "NULL");
  EXPECT_EQ(EvalText(u"ROWSAFFECTED(stmt)"), "NULL");
  EXPECT_EQ(EvalText(u"ABORTED()"), "FALSE");
}

// The function entries call the hooks through the virtual table, so overrides take effect.
class SessionLikeEvaluator : public FixtureEvaluator {
public:
  using FixtureEvaluator::FixtureEvaluator;
  void EvaluateCurrentUser(TNOXExprToken& token) override { token.Value()->SetAsString(u"Administrator"); }
  void EvaluateStatementFunction(TNOXExprToken& token) override { token.Value()->SetAsInteger(7); }
  void EvaluateAborted(TNOXExprToken& token) override { token.Value()->SetAsBoolean(true); }
};

TEST_F(EvaluatorFrameTest, OverriddenHooksServeTheirFunctions) {
  // Takes the place of the fixture's evaluator, with the same arguments the fixture uses by
  // default, so EvalText below runs through the overrides.
  FEvaluator = std::make_unique<SessionLikeEvaluator>(csUnicode, true);
  EXPECT_EQ(EvalText(u"CURRENT_USER()"), "Administrator");
  EXPECT_EQ(EvalText(u"ROWSAFFECTED(stmt)"), "7");
  // The same hook serves both statement functions and stores 7 each time; the value of STMTRESULT
  // shows it as TRUE.
  EXPECT_EQ(EvalText(u"STMTRESULT(stmt)"), "TRUE");
  EXPECT_EQ(EvalText(u"ABORTED()"), "TRUE");
}

TEST_F(EvaluatorFrameTest, RowValueIsNullWhenEveryElementIs) {
  SetVar(u"a", IntegerOf(std::nullopt));
  SetVar(u"b", IntegerOf(u"1"));
  EXPECT_EQ(EvalText(u"(a, a)"), "NULL");
  EXPECT_FALSE(Eval(u"(a, b)").Null());
  // Without standard NULL behaviour one NULL element is enough to make the row NULL, so (NULL, 1)
  // changes its result. The variables survive the switch.
  SetStandardNull(false);
  EXPECT_EQ(EvalText(u"(a, b)"), "NULL");
}

TEST_F(EvaluatorFrameTest, ResetDropsTheValuesAndTheNextEvaluationBuildsNewOnes) {
  SetVar(u"a", IntegerOf(u"1"));
  TNOXExprToken& tree = Compile(u"a + 1");
  Reevaluate(tree);
  const TNOXValue* before = tree.Value();
  Reevaluate(tree);
  EXPECT_EQ(tree.Value(), before) << "values are reused from row to row";
  FEvaluator->Reset(&tree);
  EXPECT_EQ(tree.Value(), nullptr);
  // Reset reaches the operands too, not just the top token.
  EXPECT_EQ(tree.LeftToken()->Value(), nullptr);
  EXPECT_EQ(Show(Reevaluate(tree)), "2");
}

TEST_F(EvaluatorFrameTest, InitializeVisitsChildrenBeforeParents) {
  struct OrderEvaluator : FixtureEvaluator {
    using FixtureEvaluator::FixtureEvaluator;
    // Records the visit instead of initializing, so the order can be read off afterwards.
    void InitializeToken(TNOXExprToken& token) override { Order.push_back(&token); }
    std::vector<TNOXExprToken*> Order;
  } evaluator(csUnicode, true);
  TNOXExprToken& tree = Compile(u"1 + 2 * 3");
  evaluator.Initialize(&tree);
  // For 1 + 2 * 3 the visits are 1, 2, 3, the multiplication and the addition, so index 3 is the
  // right operand and index 4 the top.
  ASSERT_EQ(evaluator.Order.size(), 5u);
  EXPECT_EQ(evaluator.Order[0], tree.LeftToken());
  EXPECT_EQ(evaluator.Order[3], tree.RightToken());
  EXPECT_EQ(evaluator.Order[4], &tree);
}

// The token is built by hand to check that a CAST with a declared length gets the value class that
// cuts: with length 3, abcdef becomes abc.
TEST_F(EvaluatorFrameTest, CastWithADeclaredLengthCutsLongerText) {
  TNOXExprToken cast;
  cast.SetTokenType(ttFUNCREF);
  cast.SetTokenOperator(toCAST);
  cast.SetDataType(dtChar);
  cast.SetLength(3);
  FEvaluator->AttachTokenValue(cast);
  ASSERT_NE(dynamic_cast<TNOXCastContainedValue*>(cast.Value()), nullptr);
  cast.Value()->SetAsString(u"abcdef");
  EXPECT_EQ(Show(*cast.Value()), "abc");
}

TEST_F(EvaluatorFrameTest, TextLongerThanAFixedLengthIsCutWithoutAnError) {
  TNOXExprToken& tree = Compile(u"'abc' + 'def'");
  // Set after Compile because typing gave the result length 6 and no fixed subtype; with these
  // values abcdef is cut to four characters.
  tree.SetSubType(dstFixed);
  tree.SetLength(4);
  EXPECT_EQ(Show(Reevaluate(tree)), "abcd");
}

TEST_F(EvaluatorFrameTest, LongOperatorChainsEvaluateWithoutDeepRecursion) {
  // The longest chains the parser accepts (a conjunction of comparisons is two levels deeper).
  constexpr int kTerms = kMaxTreeDepth - 2;
  // Starts with one term and the loop adds kTerms - 1 more, so the sum of the ones equals kTerms.
  String sum = u"1";
  String conjunction = u"1 = 1";
  for (int i = 1; i < kTerms; ++i) {
    sum += u" + 1";
    conjunction += u" AND 1 = 1";
  }
  EXPECT_EQ(EvalText(sum), std::to_string(kTerms));
  EXPECT_EQ(EvalText(conjunction), "TRUE");
  // The false comparison comes last, so the result is FALSE only if the chain is followed to its
  // end.
  EXPECT_EQ(EvalText(conjunction + u" AND 1 = 2"), "FALSE");
}

}  // namespace
}  // namespace nox::test
