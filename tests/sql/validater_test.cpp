// The validator frame: entry points, nested bindings, required types, constants and the texts
// of type-set and token-kind descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "noxerror.h"
#include "noxparser.h"
#include "noxtype.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

using test::ValidaterFixture;

class ValidaterFrame : public ValidaterFixture {};

TEST_F(ValidaterFrame, ConstantsOfDateAndIntervalTypesMustHoldValidValues) {
  EXPECT_EQ(Error(u"DATE '2019-02-28'"), "no error");
  EXPECT_EQ(Message(u"DATE '2019-02-30'"), "Expected Date expression but instead found 2019-02-30");
  EXPECT_EQ(Message(u"INTERVAL 'x' YEAR TO MONTH"),
            "Expected Interval Year, Interval Year To Month, or Interval Month expression but instead found x");
}

// A catalog expression that compiles another expression (a view over a view) when the
// validator reports its first column.
class NestingExpr : public test::CatalogExpr {
public:
  NestingExpr(const test::FakeCatalog& catalog, TNOXExprValidater& validater, String typeName)
      : CatalogExpr(catalog, validater), FTypeName(std::move(typeName)) {
    defaultTable = u"t";
  }
  ~NestingExpr() override { Clear(); }
  TNOXCompiledExpr* nested = nullptr;
  String TypeName() const override { return FTypeName; }
  void ColumnFound(TNOXExprToken& token) override {
    CatalogExpr::ColumnFound(token);
    if (nested && !nested->Compiled()) nested->Compile();
  }

private:
  String FTypeName;
};

TEST_F(ValidaterFrame, NestedCompilesRaiseThroughTheExpressionTheyBelongTo) {
  NestingExpr outer(FCatalog, FValidater, u"check constraint expression");
  NestingExpr middle(FCatalog, FValidater, u"view");
  NestingExpr inner(FCatalog, FValidater, u"function");
  outer.nested = &middle;
  middle.nested = &inner;
  inner.SetExpression(u"i + 1");
  middle.SetExpression(u"i = 2");
  // i compiles the view (which compiles the function); vc + 1 then fails in the outer text.
  outer.SetExpression(u"i > 0 AND vc + 1 = 'a'");
  try {
    outer.Compile();
    FAIL() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(e.ErrorCode(), ErrSqlText);
    EXPECT_NE(ToUtf8(e.ErrorMsg()).find("check constraint expression at line 1 and column 16"), std::string::npos)
        << ToUtf8(e.ErrorMsg());
  }
  EXPECT_TRUE(middle.Compiled());
  EXPECT_TRUE(inner.Compiled());
  EXPECT_EQ(FValidater.Expr(), nullptr);
}

TEST_F(ValidaterFrame, ValidateAndUnlockRestoreTheExpressionBoundBefore) {
  test::CatalogExpr first(FCatalog, FValidater);
  test::CatalogExpr empty(FCatalog, FValidater);
  FExpr.defaultTable = u"t";
  FExpr.SetExpression(u"vc + 1");
  FValidater.Initialize(&first);
  EXPECT_THROW(FExpr.Compile(), ENOXException);  // binds, fails, unlocks
  EXPECT_EQ(FValidater.Expr(), &first);
  FValidater.Initialize(&empty);
  FValidater.Unlock();
  EXPECT_EQ(FValidater.Expr(), &first);
  FValidater.Unlock();
  EXPECT_EQ(FValidater.Expr(), nullptr);
}

// The validator with its dispatch tables open to the tests.
class TableValidater : public TNOXExprValidater {
public:
  TableValidater() : TNOXExprValidater(false) {}
  using TNOXExprValidater::ControlMethod;
  using TNOXExprValidater::FunctionMethod;
  using TNOXExprValidater::StatementMethod;
};

TEST(ValidaterTables, EveryFunctionWhoseTypeDependsOnItsArgumentsHasAMethod) {
  const TableValidater validater;
  const TNOXTokenOperator fixed[] = {toCURCOMPUTER, toCURDATABASE, toCURDATE, toCURGUID,   toCURTIME,  toCURTIMESTAMP,
                                     toCURUSER,     toCURVERSION,  toERRORCODE, toERRORMSG, toEXTRACT, toOPERATION};
  for (int op = toABORTED; op <= toUPPER; ++op) {
    const bool none = std::find(std::begin(fixed), std::end(fixed), op) != std::end(fixed);
    EXPECT_EQ(validater.FunctionMethod(static_cast<TNOXTokenOperator>(op)) == nullptr, none) << op;
  }
  EXPECT_EQ(validater.FunctionMethod(toTRIM), validater.FunctionMethod(toTRIMLEADING));
  EXPECT_EQ(validater.FunctionMethod(toNONE), nullptr);
  EXPECT_NE(validater.StatementMethod(toINSERT), nullptr);
  EXPECT_EQ(validater.StatementMethod(toDROP), nullptr);
  EXPECT_NE(validater.ControlMethod(toUSEDB), nullptr);
  EXPECT_EQ(validater.ControlMethod(toCOMMIT), nullptr);
  EXPECT_EQ(validater.ControlMethod(toINSERT), nullptr);
}

TEST_F(ValidaterFrame, LongConditionChainsValidate) {
  String text = u"i = 0";
  // The longest chain the parser accepts (each comparison adds a level under the last OR).
  for (int n = 1; n < kMaxTreeDepth - 1; ++n) text += u" OR i = 1";
  FExpr.defaultTable = u"t";
  const TNOXExprToken* root = Valid(text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->DataType(), dtBoolean);
  FExpr.Unlock();
}

// "n x 'text'" joined by AND.
String Conjunction(int n, const String& term) {
  String text = term;
  for (int i = 1; i < n; ++i) text += u" AND " + term;
  return text;
}

// Every column, variable and parameter reference of the tree with the name of what it binds to.
std::string Bindings(const TNOXExprToken* root) {
  std::string text;
  ForEachTreeNode(root, [&text](const TNOXExprToken& node) {
    const TNOXTokenType type = node.TokenType();
    if (type != ttCOLUMNREF && type != ttVARIABLEREF && type != ttPARAMREF) return;
    const TNOXExprToken* source = node.SourceToken();
    const std::string bound = source ? ToUtf8(source->Name()) : "?";
    if (text.find(ToUtf8(node.Name()) + ">" + bound) == std::string::npos) {
      text += (text.empty() ? "" : " ") + ToUtf8(node.Name()) + ">" + bound;
    }
  });
  return text;
}

TEST_F(ValidaterFrame, NamesInsideLongChainsBindToTheirOwnScopes) {
  // Chains of 40 terms: a sub-query inside one sees the outer query's table through it.
  const TNOXExprToken* query =
      Valid(u"SELECT x FROM a WHERE " + Conjunction(40, u"x > 0") + u" AND EXISTS (SELECT z FROM b WHERE " +
                Conjunction(40, u"b.z = a.y") + u") AND c = 'k'",
            Entry::Query);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(Bindings(query), "x>a c>a z>b y>a");
  const TNOXExprToken* exists = nullptr;
  ForEachTreeNode(query, [&exists](const TNOXExprToken& node) {
    if (node.TokenType() == ttQUERY && node.UpperToken()) exists = &node;
  });
  ASSERT_NE(exists, nullptr);
  EXPECT_EQ(exists->TokenOperator(), toCORRELATED);

  // Dynamic parameters of a long chain, one inside a sub-query of it, all go to the outer query.
  query = Valid(u"SELECT x FROM a WHERE " + Conjunction(40, u"x > ?") + u" AND x IN (SELECT z FROM b WHERE " +
                    Conjunction(40, u"z < ?") + u")",
                Entry::Query);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Argument(kQueryParams)->NumArguments(), 80);

  // In a routine, names of a long chain find the variables of the enclosing blocks and the
  // routine's parameters.
  const TNOXExprToken* function =
      Valid(u"FUNCTION f(p INTEGER) RETURNS INTEGER BEGIN DECLARE v INTEGER; BEGIN DECLARE w INTEGER; IF " +
                Conjunction(40, u"v < w") + u" AND p > v THEN RETURN p; END IF; END; RETURN v; END",
            Entry::Function);
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(Bindings(function), "v>v w>w p>p");
}

}  // namespace
}  // namespace nox
