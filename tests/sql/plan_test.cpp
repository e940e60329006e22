// Plan text of conditions: scan lines with rows, keys and byte-size costs, partial-length notes,
// index hints and the layout of AND and OR.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "noxbuilder.h"
#include "noxliteral.h"
#include "noxstring.h"
#include "parser_fixture.h"

namespace nox {
namespace {

// The cases fill these fields by position, so their order matters. The defaults describe a row
// scan of Customer without costs. Type 0 prints a row scan, 2 an index scan and 1 no scan line.
struct Marks {
  int32_t Type = 0;
  // A 2 here under a Type of 0 means that an index scan was considered and dropped for its cost,
  // which changes the wording of the line.
  int32_t LastType = 0;
  int32_t Count = 0;
  int64_t Cost = 0;
  const char16_t* Name = u"Customer";
  const char16_t* Hint = u"";
  int32_t PartialLength = 0;
};

// Writes the marks straight onto the node, so the plan text is tested without running an
// optimizer.
void SetMarks(TNOXExprToken& token, const Marks& marks) {
  token.SetOptimizeType(marks.Type);
  token.SetLastOptimizeType(marks.LastType);
  token.SetOptimizeCount(marks.Count);
  token.SetOptimizeCost(marks.Cost);
  token.SetOptimizeName(marks.Name);
  token.SetOptimizeHintName(marks.Hint);
  token.SetPartialLength(marks.PartialLength);
}

class Plan : public test::ParserFixture {
protected:
  // Both switches are set before BuildExpr, which produces the text. Costs only add to the plan
  // lines, so they have a switch of their own.
  String PlanText(const TNOXExprToken* token, bool costs) {
    TNOXExprBuilder builder;
    builder.SetIncludePlan(true);
    builder.SetIncludePlanCosts(costs);
    builder.BuildExpr(token);
    return builder.ExpressionLiteral();
  }
  // The plan of one comparison carrying marks.
  String ConditionPlan(const Marks& marks, bool costs) {
    // The tree is kept in a local because PlanText gets only a raw pointer to its root.
    TNOXExprTree tree = Expr(u"Name = 'x'");
    SetMarks(*tree, marks);
    return PlanText(tree.get(), costs);
  }
};

// The blank line belongs to the condition, not to the scan line: it stays even when no scan line
// follows.
constexpr StringView kCondition = u"\"Name\" = 'x'\r\n\r\n";

// Costs are bytes scaled by 1024: 512 prints as 512B, 1536 as 1.5KB and 1048576 as 1MB. A
// partial-length note comes before the scan line and ends in a blank, also when no scan line
// follows. The index hint is printed for a row scan but not for an index scan with the same hint.
TEST_F(Plan, ScanLines) {
  const struct {
    Marks Given;
    bool Costs;
    const char16_t* Lines;
  } cases[] = {
      {{}, false, u"Row scan (Customer)"},
      {{0, 0, 5, 512}, true, u"Row scan (Customer): 5 rows, 512B estimated cost"},
      {{0, 0, 7, 1536}, true, u"Row scan (Customer): 7 rows, 1.5KB estimated cost"},
      {{0, 0, 9, 1048576}, true, u"Row scan (Customer): 9 rows, 1MB estimated cost"},
      {{0, 2, 5, 50}, true,
       u"Row scan with one or more index scans eliminated due to cost (Customer): 5 rows, 50B estimated cost"},
      {{0, 2}, false, u"Row scan with one or more index scans eliminated due to cost (Customer)"},
      {{2, 0, 3, 3072, u"IdxName"}, true, u"Index scan (IdxName): 3 keys, 3KB estimated cost"},
      {{2, 0, 3, 3072, u"IdxName"}, false, u"Index scan (IdxName)"},
      {{1, 0, 3, 30, u"IdxName"}, true, u""},
      {{1, 0, 3, 30, u"IdxName", u"", 2}, true, u"Partial length match on 2 char(s) "},
      {{2, 0, 3, 30, u"IdxName", u"", 2}, false, u"Partial length match on 2 char(s) Index scan (IdxName)"},
      {{0, 0, 0, 0, u"Customer", u"Name"}, false,
       u"Row scan (Customer)\r\n\r\nHint: Create index(es) (Customer) on column(s) Name for possible better performance"},
      {{2, 0, 0, 0, u"IdxName", u"Name"}, false, u"Index scan (IdxName)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConditionPlan(c.Given, c.Costs), String(kCondition) + c.Lines) << ToUtf8(c.Lines);
  }
}

// A scan line needs both a column in the condition and a name to print. The first case lacks the
// column and the second the name.
TEST_F(Plan, NoLinesWithoutColumnsOrName) {
  TNOXExprTree constant = Expr(u"1 = 1");
  SetMarks(*constant, {});
  EXPECT_EQ(PlanText(constant.get(), true), u"1 = 1\r\n\r\n");
  EXPECT_EQ(ConditionPlan({0, 0, 0, 0, u""}, true), kCondition);
}

// The AND and both of its sides carry the same type and name, so the two conditions share one line
// of text and one scan line.
TEST_F(Plan, AndServedByOnePathIsOneCondition) {
  TNOXExprTree tree = Expr(u"a = 1 AND b = 2");
  SetMarks(*tree, {2, 0, 0, 0, u"IdxAB"});
  SetMarks(*tree->LeftToken(), {2, 0, 0, 0, u"IdxAB"});
  SetMarks(*tree->RightToken(), {2, 0, 0, 0, u"IdxAB"});
  EXPECT_EQ(PlanText(tree.get(), false), u"\"a\" = 1 AND \"b\" = 2\r\n\r\nIndex scan (IdxAB)");
}

TEST_F(Plan, OrServedTwoWaysShowsEachSide) {
  TNOXExprTree tree = Expr(u"a = 1 OR b IN (1, 2)");
  SetMarks(*tree->LeftToken(), {2, 0, 0, 0, u"IdxA"});
  SetMarks(*tree->RightToken(), {0, 0, 0, 0, u"Customer", u"b"});
  // The OR carries no name of its own, so each side prints its own condition and scan, with OR on
  // a line between them.
  tree->SetOptimizeName(u"");
  EXPECT_EQ(PlanText(tree.get(), false),
            u"\"a\" = 1\r\n\r\nIndex scan (IdxA)\r\n\r\nOR\r\n\r\n\"b\" IN (1, 2)\r\n\r\nRow scan (Customer)\r\n\r\n"
            u"Hint: Create index(es) (Customer) on column(s) b for possible better performance");
}

TEST_F(Plan, HintsOfBothSidesWhenTheyDiffer) {
  // A named AND whose sides differ in name: the hint of each side, from its own marks.
  TNOXExprTree tree = Expr(u"a = 1 AND b = 2");
  // The hint a,b of the AND itself does not appear in the result. Its name still supplies the
  // single scan line.
  SetMarks(*tree, {0, 0, 0, 0, u"Customer", u"a,b"});
  SetMarks(*tree->LeftToken(), {0, 0, 0, 0, u"Customer", u"a"});
  SetMarks(*tree->RightToken(), {0, 0, 0, 0, u"Other", u"b"});
  EXPECT_EQ(PlanText(tree.get(), false),
            u"\"a\" = 1 AND \"b\" = 2\r\n\r\nRow scan (Customer)\r\n\r\n"
            u"Hint: Create index(es) (Customer) on column(s) a for possible better performance\r\n\r\n"
            u"Hint: Create index(es) (Other) on column(s) b for possible better performance");
}

// A locale whose decimal separator is a comma, compiled into a temporary folder.
bool UseCommaLocale(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path source = folder / "comma.src";
  FILE* file = std::fopen(source.c_str(), "w");
  if (!file) return false;
  std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", file);
  std::fclose(file);
  // The source defines LC_NUMERIC alone, and -c makes localedef write its output in spite of
  // warnings. Its exit status is ignored, because setlocale below shows whether the locale can be
  // used.
  const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" + (folder / "xx_XX.UTF-8").string() +
                              "' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  // The C library reads LOCPATH when it loads a locale, so it must be set before setlocale is
  // called.
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
}

TEST_F(Plan, DecimalSeparatorIsAlwaysAPoint) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("noxplan" + std::to_string(getpid()));
  if (!UseCommaLocale(folder)) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no locale with a decimal comma can be made here";
  }
  // The separator and the plan are both taken while the comma locale is active. The locale is put
  // back before any check, so a failed check cannot leave it behind for other tests.
  const bool comma = RegionalDecimalSeparator() == u',';
  const String plan = ConditionPlan({0, 0, 7, 1536}, true);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  // Shows that the locale really had a comma. Otherwise the point in the plan would prove nothing.
  EXPECT_TRUE(comma);
  EXPECT_EQ(plan, String(kCondition) + u"Row scan (Customer): 7 rows, 1.5KB estimated cost");
}

}  // namespace
}  // namespace nox
