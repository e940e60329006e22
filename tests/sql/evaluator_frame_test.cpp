// The evaluator's frame: token values, constants, the base hooks, row values, Reset.
#include "evaluator_fixtures.h"

namespace nox::test {
namespace {

class EvaluatorFrameTest : public EvaluatorFixture {};

TEST_F(EvaluatorFrameTest, NilTreesAreIgnored) {
  FEvaluator->Evaluate(nullptr);
  FEvaluator->Initialize(nullptr);
  FEvaluator->Reset(nullptr);
}

TEST_F(EvaluatorFrameTest, ConstantsYieldTheirParsedValue) {
  EXPECT_EQ(EvalText(u"42"), "42");
  EXPECT_EQ(EvalText(u"'abc'"), "abc");
  const TNOXValue& null = Eval(u"NULL");
  EXPECT_TRUE(null.Null());
}

}  // namespace
}  // namespace nox::test
