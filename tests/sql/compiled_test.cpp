// Compiled expressions: the compile cycle and its guard, error 700, the stored text, assignment,
// comparison, and nested bindings.
#include <gtest/gtest.h>

#include <functional>

#include "noxerror.h"
#include "noxexpr_compiled.h"
#include "noxstream.h"
#include "tree_dump.h"

namespace nox {
namespace {

using test::Bin;
using test::Col;
using test::Num;

// A compiled expression whose hooks count their calls and can be told to fail or re-enter.
class ScriptedExpr : public TNOXCompiledExpr {
public:
  // Clear() runs here, while the object is still a ScriptedExpr. In a base destructor, virtual
  // calls such as ReleaseToken would no longer reach the overrides of this class.
  ~ScriptedExpr() override { Clear(); }

  int parses = 0, validations = 0, afterCompiles = 0, afterDecompiles = 0, changes = 0, releases = 0;
  bool failParse = false, failValidation = false;
  // Runs before failValidation is looked at, so one test can use both; it gets the expression
  // itself and can call back into it.
  std::function<void(ScriptedExpr&)> duringValidation;

  String TypeName() const override { return u"check constraint expression"; }
  // Ignores the stored text and returns the same three-node tree for a = 1, which is why the tests
  // expect three releases per dropped tree. With failParse set it raises before a tree exists, so
  // there is nothing to release, but the attempt is still counted.
  TNOXExprTree ParseTokens() override {
    ++parses;
    if (failParse) RaiseError(u"Expected expression but instead found end of text", 1, 4);
    return TNOXExprTree(Bin(toEQ, Col(u"a"), Num(u"1")));
  }
  void ValidateTokens() override {
    ++validations;
    if (duringValidation) duringValidation(*this);
    if (failValidation) RaiseError(u"Invalid expression a found, no such column", 1, 1);
  }
  void AfterCompile() override { ++afterCompiles; }
  void AfterDecompile() override { ++afterDecompiles; }
  // Counts first, then forwards to the base class so that its own handling of a changed text still
  // runs.
  void ExpressionChanged() override {
    ++changes;
    TNOXCompiledExpr::ExpressionChanged();
  }
  void ReleaseToken(TNOXExprToken&) override { ++releases; }
};

TEST(CompiledTest, BaseClassCompilesToNoTree) {
  // The base class has no parser of its own, so Compiled() can be true while Tokens() is null;
  // callers must check both.
  TNOXCompiledExpr expr;
  expr.SetExpression(u"a = 1");
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.LineTerm(), u';');
  EXPECT_EQ(expr.TypeName(), u"expression");
}

TEST(CompiledTest, CompileParsesOnceAndValidates) {
  ScriptedExpr expr;
  expr.SetExpression(u"a = 1");
  expr.Compile();
  // The second call finds the expression compiled and does nothing, which the counters of 1 below
  // show.
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  ASSERT_NE(expr.Tokens(), nullptr);
  EXPECT_EQ(test::Dump(expr.Tokens()), "(a = 1)");
  EXPECT_EQ(expr.Expression(), u"a = 1");
  EXPECT_EQ(expr.parses, 1);
  EXPECT_EQ(expr.validations, 1);
  EXPECT_EQ(expr.afterCompiles, 1);

  expr.Decompile();
  expr.Decompile();
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.Tokens(), nullptr);
  EXPECT_EQ(expr.afterDecompiles, 1);
  EXPECT_EQ(expr.releases, 3);
}

TEST(CompiledTest, HooksCannotChangeCompiledWhileCompiling) {
  ScriptedExpr expr;
  expr.duringValidation = [](ScriptedExpr& self) {
    EXPECT_TRUE(self.Compiling());
    self.Decompile();
    self.Compile();
  };
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
  EXPECT_FALSE(expr.Compiling());
  EXPECT_EQ(expr.parses, 1);
  EXPECT_EQ(expr.afterDecompiles, 0);
}

TEST(CompiledTest, FailedValidationLeavesItDecompiledAndReleased) {
  ScriptedExpr expr;
  expr.failValidation = true;
  EXPECT_THROW(expr.Compile(), ENOXException);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_FALSE(expr.Compiling());
  EXPECT_EQ(expr.Tokens(), nullptr);
  // Validation fails after the tree was built, so its three nodes must go through ReleaseToken
  // even though the expression never became compiled.
  EXPECT_EQ(expr.releases, 3);
  EXPECT_EQ(expr.afterCompiles, 0);

  // A failure does not stick: the compiling guard was cleared, so the same object can compile
  // again.
  expr.failValidation = false;
  expr.Compile();
  EXPECT_TRUE(expr.Compiled());
}

TEST(CompiledTest, FailedParseLeavesItDecompiled) {
  ScriptedExpr expr;
  expr.failParse = true;
  EXPECT_THROW(expr.Compile(), ENOXException);
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.validations, 0);
}

TEST(CompiledTest, RaiseErrorReportsThePositionOrTheStartPosition) {
  struct Case {
    int32_t startLine, startColumn, line, column;
    const char16_t* message;
  };
  const Case cases[] = {
      {0, 0, 2, 7, u"An error was found in the check constraint expression at line 2 and column 7 (bad)"},
      {10, 0, 2, 7, u"An error was found in the check constraint expression at line 10 and column 7 (bad)"},
      {0, 4, 2, 7, u"An error was found in the check constraint expression at line 2 and column 4 (bad)"},
  };
  for (const Case& c : cases) {
    ScriptedExpr expr;
    expr.SetStartLine(c.startLine);
    expr.SetStartColumn(c.startColumn);
    try {
      expr.RaiseError(u"bad", c.line, c.column);
      ADD_FAILURE() << "no exception";
    } catch (const ENOXException& e) {
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_EQ(e.ErrorMsg(), c.message);
      // Message() is ErrorMsg() with the product name and error number in front.
      EXPECT_EQ(e.Message(), u"Noxbase Error #700 " + String(c.message));
      EXPECT_EQ(e.ErrorLine(), c.startLine ? c.startLine : c.line);
      EXPECT_EQ(e.ErrorColumn(), c.startColumn ? c.startColumn : c.column);
    }
  }
  // RaiseError of the plain base class returns normally, so code that calls it through TNOXExpr
  // cannot rely on the call to leave the function.
  TNOXExpr plain;
  EXPECT_NO_THROW(plain.RaiseError(u"bad", 1, 1));
}

TEST(CompiledTest, ChangingTheTextDecompiles) {
  ScriptedExpr expr;
  expr.SetExpression(u"a = 1");
  expr.Compile();
  // Setting an equal text is not a change: the tree stays and the change counter remains at 1.
  expr.SetExpression(u"a = 1");
  EXPECT_TRUE(expr.Compiled());
  EXPECT_EQ(expr.changes, 1);
  // A difference in case alone counts as a change here, although Compare treats such texts as
  // equal.
  expr.SetExpression(u"A = 1");
  EXPECT_FALSE(expr.Compiled());
  EXPECT_EQ(expr.ExpressionLength(), 5);
  EXPECT_EQ(expr.changes, 2);
}

TEST(CompiledTest, CompareIgnoresCaseTrailingBlanksAndLineBreaks) {
  TNOXCompiledExpr a, b;
  a.SetExpression(u"select x from t  \r\n\r\n");
  b.SetExpression(u"SELECT X FROM T");
  EXPECT_TRUE(a.Compare(b));
  b.SetExpression(u"SELECT Y FROM T");
  EXPECT_FALSE(a.Compare(b));
}

TEST(CompiledTest, SaveAndLoadKeepOnlyTheText) {
  ScriptedExpr source;
  source.SetExpression(u"a = 1");
  TNOXMemoryStream stream(csUnicode);
  source.Save(stream);

  ScriptedExpr same;
  same.SetExpression(u"a = 1");
  same.Compile();
  // Save leaves the position behind the text it wrote, so the stream is rewound before each Load.
  stream.SetPosition(0);
  same.Load(stream);
  // Loading the text that is already there keeps the compiled tree.
  EXPECT_TRUE(same.Compiled());

  ScriptedExpr other;
  other.SetExpression(u"b = 2");
  other.Compile();
  const int changesBefore = other.changes;
  stream.SetPosition(0);
  other.Load(stream);
  EXPECT_FALSE(other.Compiled());
  EXPECT_EQ(other.Expression(), u"a = 1");
  // Load replaces the text and drops the tree without calling ExpressionChanged, unlike
  // SetExpression.
  EXPECT_EQ(other.changes, changesBefore);
}

TEST(CompiledTest, AssignWithAndWithoutReferences) {
  ScriptedExpr source;
  source.SetExpression(u"a = 1");
  source.Compile();

  ScriptedExpr textOnly;
  textOnly.SetExpression(u"b = 2");
  textOnly.Compile();
  // Without references just the text is taken over; the target's old tree for b = 2 is dropped,
  // and the source's tree is not copied.
  textOnly.Assign(source, false);
  EXPECT_EQ(textOnly.Expression(), u"a = 1");
  EXPECT_FALSE(textOnly.Compiled());
  EXPECT_EQ(textOnly.Tokens(), nullptr);

  ScriptedExpr withTree;
  withTree.Assign(source, true);
  EXPECT_TRUE(withTree.Compiled());
  EXPECT_EQ(withTree.Expression(), u"a = 1");
  ASSERT_NE(withTree.Tokens(), nullptr);
  // The tree is a copy with the same structure, not a shared pointer, and it came without parsing:
  // the parse counter of the target stays at 0.
  EXPECT_NE(withTree.Tokens(), source.Tokens());
  EXPECT_TRUE(CompareExprTree(withTree.Tokens(), source.Tokens()));
  EXPECT_EQ(withTree.parses, 0);
}

TEST(CompiledTest, HandingOverATreeTakesACopyAndTheTextOfItsUpperNode) {
  TNOXExprTree derived(new TNOXExprToken);
  derived->SetTokenType(ttTABLEREF);
  derived->SetTokenConstant(u"SELECT a FROM t");
  auto query = test::NewQuery();
  // release() gives up the unique_ptr's ownership because the query belongs to the derived table
  // token from here on.
  derived->AddArgument(query.release());

  TNOXCompiledExpr view;
  // The text comes from the constant of the node above the query, here the table reference, since
  // the argument passed in is the query itself. The view keeps its own copy of the tree, so it
  // does not depend on the derived tree.
  view.SetTokens(derived->Argument(0));
  EXPECT_TRUE(view.Compiled());
  EXPECT_EQ(view.Expression(), u"SELECT a FROM t");
  EXPECT_NE(view.Tokens(), derived->Argument(0));
  EXPECT_TRUE(CompareExprTree(view.Tokens(), derived->Argument(0)));

  // A null tree clears the text as well as the compiled state.
  view.SetTokens(nullptr);
  EXPECT_FALSE(view.Compiled());
  EXPECT_TRUE(view.Expression().empty());
}

TEST(CompiledTest, BindingsNest) {
  TNOXCompiledExpr outerView, innerView, baseView;
  TNOXBoundExprs bound;
  EXPECT_EQ(bound.Current(), nullptr);
  bound.Bind(&outerView);
  bound.Bind(&innerView);  // compiling the outer view compiles the view it reads
  bound.Bind(&baseView);   // which reads another view
  EXPECT_EQ(bound.Current(), &baseView);
  bound.Unbind();
  EXPECT_EQ(bound.Current(), &innerView);
  bound.Unbind();
  EXPECT_EQ(bound.Current(), &outerView);
  bound.Unbind();
  // This is the fourth Unbind for three Binds; on an empty stack it has no effect, and the depth
  // stays at 0 instead of going negative.
  bound.Unbind();
  EXPECT_EQ(bound.Current(), nullptr);
  EXPECT_EQ(bound.Depth(), 0);
}

}  // namespace
}  // namespace nox
