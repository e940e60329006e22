// Predicates: BETWEEN, IN and NOT IN in both NULL modes, the cached IN list and its reset, IS NULL,
// LIKE and the CONTAINS hooks.
#include "evaluator_fixtures.h"
#include "noxexpr_tree.h"

namespace nox::test {
namespace {

class EvaluatorPredTest : public EvaluatorFixture {
protected:
  // Each text with its result in the standard and in the non-standard NULL mode.
  struct ModeCase {
    const char16_t* Text;
    const char* Standard;
    const char* NonStandard;
  };
  void ExpectInBothModes(std::initializer_list<ModeCase> cases) {
    for (const bool standard : {true, false}) {
      SetStandardNull(standard);
      for (const ModeCase& c : cases) {
        EXPECT_EQ(EvalText(c.Text), standard ? c.Standard : c.NonStandard)
            << ToUtf8(c.Text) << (standard ? " standard" : " non-standard");
      }
    }
  }
};

TEST_F(EvaluatorPredTest, InListsSkipOrCompareNullsButNeverYieldNull) {
  SetVar(u"x", IntegerOf(u"2"));
  SetVar(u"y", IntegerOf(u"1"));
  SetVar(u"n", IntegerOf(std::nullopt));
  ExpectInBothModes({
      {u"x IN (1, NULL)", "FALSE", "FALSE"},
      {u"x NOT IN (1, NULL)", "TRUE", "TRUE"},
      {u"x NOT IN (NULL)", "FALSE", "FALSE"},
      {u"x IN (3, 2, 1)", "TRUE", "TRUE"},
      {u"x NOT IN (3, 2, 1)", "FALSE", "FALSE"},
      {u"n IN ()", "FALSE", "FALSE"},
      {u"n NOT IN ()", "TRUE", "TRUE"},
      // A list with a column reference is compared element by element.
      {u"x IN (y, NULL)", "FALSE", "FALSE"},
      {u"x IN (y, 2)", "TRUE", "TRUE"},
      {u"x NOT IN (y, NULL)", "TRUE", "TRUE"},
      // The tested value itself: NULL in the standard mode, the lowest value otherwise.
      {u"n IN (1, NULL)", "NULL", "TRUE"},
      {u"n IN (y, n)", "NULL", "TRUE"},
      {u"n NOT IN (1, 2)", "NULL", "TRUE"},
  });
}

TEST_F(EvaluatorPredTest, InOverConstantsAndParametersKeepsASortedCache) {
  SetVar(u"x", VarCharOf(u"b"));
  SetVar(u"y", VarCharOf(u"b"));
  SetParam(0, VarCharOf(u"b"));
  TNOXExprToken& cached = Compile(u"x IN ('c', ?, 'a')");
  TNOXExprToken& plain = Compile(u"x IN ('c', y, 'a')");
  EXPECT_EQ(Show(Reevaluate(cached)), "TRUE");
  EXPECT_EQ(Show(Reevaluate(plain)), "TRUE");
  EXPECT_NE(dynamic_cast<TNOXInContainedValue*>(cached.Value()), nullptr);
  EXPECT_EQ(dynamic_cast<TNOXInContainedValue*>(plain.Value()), nullptr);
  EXPECT_EQ(dynamic_cast<TNOXInContainedValue&>(*cached.Value()).NumValues(), 3);
}

// A prepared statement that runs again with new parameter values resets its tree first: the cached
// list lives until then, and afterwards the new values reach it.
TEST_F(EvaluatorPredTest, ResetMakesAnInListCollectNewParameterValues) {
  SetVar(u"x", IntegerOf(u"2"));
  SetParam(0, IntegerOf(u"1"));
  SetParam(1, IntegerOf(u"2"));
  TNOXExprToken& tree = Compile(u"x IN (?, ?)");
  EXPECT_EQ(Show(Reevaluate(tree)), "TRUE");
  SetParam(0, IntegerOf(u"3"));
  SetParam(1, IntegerOf(u"4"));
  EXPECT_EQ(Show(Reevaluate(tree)), "TRUE") << "the list is collected once per run";
  FEvaluator->Reset(&tree);
  EXPECT_EQ(tree.Value(), nullptr);
  EXPECT_EQ(Show(Reevaluate(tree)), "FALSE");
  SetVar(u"x", IntegerOf(u"4"));
  EXPECT_EQ(Show(Reevaluate(tree)), "TRUE");
}

TEST_F(EvaluatorPredTest, AnInListThatCameOutEmptyIsCollectedAgain) {
  SetVar(u"x", IntegerOf(u"2"));
  SetParam(0, IntegerOf(std::nullopt));
  TNOXExprToken& tree = Compile(u"x IN (?)");
  EXPECT_EQ(Show(Reevaluate(tree)), "FALSE");
  SetParam(0, IntegerOf(u"2"));
  EXPECT_EQ(Show(Reevaluate(tree)), "TRUE");
}

TEST_F(EvaluatorPredTest, BetweenTakesTheBoundsAsWritten) {
  SetVar(u"n", IntegerOf(std::nullopt));
  ExpectInBothModes({
      {u"5 BETWEEN 1 AND 10", "TRUE", "TRUE"},
      {u"5 BETWEEN 10 AND 1", "FALSE", "FALSE"},
      {u"5 NOT BETWEEN 10 AND 1", "TRUE", "TRUE"},
      {u"10 BETWEEN 1 AND 10", "TRUE", "TRUE"},
      {u"n BETWEEN 1 AND 10", "NULL", "FALSE"},
      {u"5 BETWEEN n AND 10", "NULL", "TRUE"},
      {u"5 NOT BETWEEN 1 AND n", "NULL", "TRUE"},
  });
}

// Row values compare member by member, in both NULL modes; under the standard behaviour a NULL
// member makes the result unknown only where the result depends on it.
TEST_F(EvaluatorPredTest, RowValuesCompareMemberByMember) {
  SetVar(u"n", IntegerOf(std::nullopt));
  ExpectInBothModes({
      {u"(1, 2) = (3, 4)", "FALSE", "FALSE"},
      {u"(1, 2) = (1, 2)", "TRUE", "TRUE"},
      {u"(1, 2) <> (1, 3)", "TRUE", "TRUE"},
      {u"(1, 2) < (1, 3)", "TRUE", "TRUE"},
      {u"(2, 0) > (1, 9)", "TRUE", "TRUE"},
      {u"('a', 2) >= ('a', 2)", "TRUE", "TRUE"},
      {u"(n, 1) = (2, 3)", "FALSE", "FALSE"},
      {u"(1, n) = (1, 2)", "NULL", "FALSE"},
      {u"(1, n) < (2, 0)", "TRUE", "TRUE"},
      {u"(n, 1) < (2, 0)", "NULL", "TRUE"},
      {u"(1, 2) IN ((3, 4), (1, 2))", "TRUE", "TRUE"},
      {u"(1, 2) IN ((3, 4), (1, 5))", "FALSE", "FALSE"},
      {u"(1, 2) NOT IN ((3, 4))", "TRUE", "TRUE"},
      {u"(1, 5) BETWEEN (1, 2) AND (2, 0)", "TRUE", "TRUE"},
      {u"(3, 0) BETWEEN (1, 2) AND (2, 0)", "FALSE", "FALSE"},
  });
}

TEST_F(EvaluatorPredTest, BetweenDoesNotEvaluateTheBoundsOfANullValue) {
  SetVar(u"n", IntegerOf(std::nullopt));
  TNOXExprToken& tree = Compile(u"n BETWEEN 1 AND 10");
  EXPECT_EQ(Show(Reevaluate(tree)), "NULL");
  EXPECT_EQ(tree.Argument(1)->Value(), nullptr);
}

TEST_F(EvaluatorPredTest, IsNullNeverYieldsNull) {
  SetVar(u"n", VarCharOf(std::nullopt));
  ExpectInBothModes({
      {u"n IS NULL", "TRUE", "TRUE"},
      {u"n IS NOT NULL", "FALSE", "FALSE"},
      {u"'a' IS NULL", "FALSE", "FALSE"},
      {u"NULL IS NULL", "TRUE", "TRUE"},
  });
}

TEST_F(EvaluatorPredTest, LikeWithWildcardsEscapesAndNulls) {
  SetVar(u"s", VarCharOf(u"50% off"));
  SetVar(u"n", VarCharOf(std::nullopt));
  ExpectInBothModes({
      {u"s LIKE '50%'", "TRUE", "TRUE"},
      {u"s LIKE '5_% o__'", "TRUE", "TRUE"},
      {u"s LIKE '50!%%' ESCAPE '!'", "TRUE", "TRUE"},
      {u"s LIKE '5!%%' ESCAPE '!'", "FALSE", "FALSE"},
      {u"s NOT LIKE '%off'", "FALSE", "FALSE"},
      // An empty escape text means no escape character.
      {u"s LIKE '50%' ESCAPE ''", "TRUE", "TRUE"},
      {u"n LIKE '%'", "NULL", "TRUE"},
      {u"s LIKE n", "NULL", "FALSE"},
  });
}

TEST_F(EvaluatorPredTest, LikeComparesUnderTheTestedValuesCollation) {
  SetVar(u"s", {dtChar, u"ABC", 0, 0, 10, 1 << kCollationIgnoreCaseBit});
  EXPECT_EQ(EvalText(u"s LIKE 'ab%'"), "TRUE");
  SetVar(u"s", VarCharOf(u"ABC"));
  EXPECT_EQ(EvalText(u"s LIKE 'ab%'"), "FALSE");
}

// A session evaluator answers CONTAINS from a text index; this one from a substring search.
class ContainsEvaluator : public FixtureEvaluator {
public:
  using FixtureEvaluator::FixtureEvaluator;
  void EvaluateContains(TNOXExprToken& valueToken, TNOXExprToken& searchToken, TNOXExprToken& token) override {
    token.Value()->SetAsBoolean(valueToken.Value()->AsString().find(searchToken.Value()->AsString()) != String::npos);
  }
};

TEST_F(EvaluatorPredTest, ContainsGoesThroughTheHooksAndNegatesTheirAnswer) {
  SetVar(u"s", VarCharOf(u"red green blue"));
  auto hooked = std::make_unique<ContainsEvaluator>(csUnicode, true);
  hooked->Variables = std::move(FEvaluator->Variables);
  FEvaluator = std::move(hooked);
  EXPECT_EQ(EvalText(u"s CONTAINS 'green'"), "TRUE");
  EXPECT_EQ(EvalText(u"s DOES NOT CONTAIN 'green'"), "FALSE");
  EXPECT_EQ(EvalText(u"s DOES NOT CONTAIN 'pink'"), "TRUE");
  // The base evaluator answers nothing: the predicate stays NULL, also negated.
  EXPECT_EQ(EvalText(u"s CONTAINS ANY 'green'"), "NULL");
  EXPECT_EQ(EvalText(u"s DOES NOT CONTAIN ANY 'green'"), "NULL");
}

// A NOT moved down into a condition, as conditions are normalised before they filter rows, answers
// as the NOT over the condition does, for every mix of NULL and other values, in both NULL modes.
TEST_F(EvaluatorPredTest, ANotMovedIntoAConditionKeepsItsAnswer) {
  const char16_t* const conditions[] = {
      u"x IN (NULL)", u"x IN (k)", u"x IN (k, NULL)", u"x IN (1, NULL)", u"x NOT IN (k, NULL)", u"x IN (1, 2)",
      u"x NOT IN (2)", u"(x, k) IN ((NULL, NULL))", u"(x, k) IN ((1, NULL))", u"x BETWEEN 1 AND k", u"x > k",
      u"x <> 1", u"k IS NULL", u"b AND x > 1", u"x > 1 AND b", u"b OR x = 2", u"NOT b AND k = 1",
      u"NOT (NOT b) AND k = 1", u"(b AND x > 1) OR k IN (NULL)", u"NOT (x IN (k)) AND b", u"x IN (k) OR k = 1 AND b"};
  const std::optional<String> integers[] = {std::nullopt, u"1", u"2"};
  const std::optional<String> booleans[] = {std::nullopt, u"TRUE", u"FALSE"};
  for (const bool standard : {true, false}) {
    SetStandardNull(standard);
    SetVar(u"x", IntegerOf(std::nullopt));
    SetVar(u"k", IntegerOf(std::nullopt));
    SetVar(u"b", BooleanOf(std::nullopt));
    for (const char16_t* condition : conditions) {
      const String text = u"NOT (" + String(condition) + u")";
      TNOXExprToken& written = Compile(text);
      Compile(text);
      FTrees.back().reset(PushDownNot(FTrees.back().release(), false));
      TNOXExprToken& moved = *FTrees.back();
      for (const auto& x : integers) {
        for (const auto& k : integers) {
          for (const auto& b : booleans) {
            SetVar(u"x", IntegerOf(x));
            SetVar(u"k", IntegerOf(k));
            SetVar(u"b", BooleanOf(b));
            EXPECT_EQ(Show(Reevaluate(moved)), Show(Reevaluate(written)))
                << ToUtf8(text) << (standard ? " standard" : " non-standard") << ": x " << ToUtf8(x.value_or(u"NULL"))
                << ", k " << ToUtf8(k.value_or(u"NULL")) << ", b " << ToUtf8(b.value_or(u"NULL"));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nox::test
