// The configuration's SQL language: catalog expressions parse, validate and evaluate for real,
// with errors at the expression's line and column and computed columns read through their rows.
#include <gtest/gtest.h>

#include "catalog_fixtures.h"
#include "config_fixtures.h"
#include "noxjobs.h"
#include "noxrow.h"
#include "noxsqllanguage.h"
#include "noxtype.h"
#include "schema_objects_fixtures.h"

namespace nox::test {
namespace {

// Row values over a plain buffer; BLOB contents are not used here.
class TPlainRowValues : public TNOXRowValues {
public:
  using TNOXRowValues::TNOXRowValues;
  void ReadBlobStream(int32_t, TNOXMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) override {}
};

// A catalog whose configuration compiles through the real language.
struct Language : SchemaObjectsTest {
  Language() { Config.SetLanguage(&Sql); }

  // Table T (a Integer, b Integer, c computed as Text).
  TNOXBaseTable& TableWithComputed(StringView Text) {
    TTableBuilder Builder = NewTable(u"T");
    A = Builder.Column(u"a", dtInteger);
    B = Builder.Column(u"b", dtInteger);
    C = Builder.Column(u"c", dtInteger, [&](TNOXColumn& Column) {
      Column.SetComputed(true);
      Column.SetComputeExpression(Text);
    });
    Builder.Table().Columns().SetupColumns();
    Builder.Table().Columns().Compile();
    return Builder.Table();
  }

  TNOXSQLLanguage Sql{true};
  TNOXColumn* A = nullptr;
  TNOXColumn* B = nullptr;
  TNOXColumn* C = nullptr;
};

// A row of Columns over its own buffer.
struct TRow {
  explicit TRow(TNOXColumns& Columns) : Buffer(csUnicode), Values(csUnicode, &Columns, true) {
    Buffer.SetSize(Columns.RowsetRowSize());
    Values.SetBufferStream(&Buffer);
    Values.Clear();
  }
  TNOXValue& operator[](const TNOXColumn* Column) { return Values.RowValue(Column->Position()); }

  TNOXMemoryStream Buffer;
  TPlainRowValues Values;
};

TEST_F(Language, AComputedColumnFollowsItsColumnsAndItsExpression) {
  TNOXBaseTable& Table = TableWithComputed(u"a + b * 2");
  TRow Row(Table.Columns());
  Row[A].SetAsInteger(1);
  Row[B].SetAsInteger(2);
  EXPECT_EQ(Row[C].AsInteger(), 5);

  Row[A].SetAsInteger(10);
  EXPECT_EQ(Row[C].AsInteger(), 14) << "a changed column is read again";
  Row[B].SetNull(true);
  EXPECT_TRUE(Row[C].Null());

  // A new text frees the tree the row evaluated before: the row, read again, uses the new one,
  // and the columns it now uses mark it for evaluation again.
  C->SetComputeExpression(u"a - 1");
  Row.Values.Reset();
  EXPECT_EQ(Row[C].AsInteger(), 9);
  Row[A].SetAsInteger(4);
  EXPECT_EQ(Row[C].AsInteger(), 3);

  // A recompile (as after a reload) frees the tree too.
  C->Decompile();
  Row.Values.Reset();
  EXPECT_EQ(Row[C].AsInteger(), 3);
  Row[A].SetAsInteger(7);
  EXPECT_EQ(Row[C].AsInteger(), 6);
}

TEST_F(Language, ChecksAndDefaultsCompileAgainstTheCatalog) {
  TTableBuilder Builder = NewTable(u"T");
  TNOXColumn* Price = Builder.Column(u"Price", dtInteger, [](TNOXColumn& Column) {
    Column.SetDefaulted(true);
    Column.SetDefaultExpression(u"10 * 2");
  });
  TNOXColumn* Cost = Builder.Column(u"Cost", dtInteger);
  TNOXConstraint* Check = Builder.Constraint(u"Margin", ctCheck, {}, [](TNOXConstraint& Constraint) {
    Constraint.SetCheckExpression(u"Price > Cost AND Cost >= 0");
  });
  Price->Compile();
  EXPECT_TRUE(Price->DefaultExpr()->Compiled());
  Check->Compile();
  ASSERT_TRUE(Check->CheckExpr()->Compiled());
  EXPECT_EQ(Check->ReferencedCheckColumns()->Count(), 2);
  EXPECT_EQ(Check->ReferencedCheckColumns()->Objects(0), Price);
  EXPECT_EQ(Check->ReferencedCheckColumns()->Objects(1), Cost);
}

TEST_F(Language, AWrongExpressionFailsWithItsKindLineAndColumn) {
  TTableBuilder Builder = NewTable(u"T");
  TNOXColumn* Price = Builder.Column(u"Price", dtInteger, [](TNOXColumn& Column) {
    Column.SetDefaulted(true);
    Column.SetDefaultExpression(u"'text' +\r\n  1");
  });
  TNOXConstraint* Check = Builder.Constraint(u"Positive", ctCheck, {}, [](TNOXConstraint& Constraint) {
    Constraint.SetCheckExpression(u"Price > 0 AND\r\n   Missing > 0");
  });
  const String CheckError = ErrorOf(ErrSqlText, [&] { Check->Compile(); });
  EXPECT_NE(CheckError.find(u"Positive check constraint expression"), String::npos) << ToUtf8(CheckError);
  EXPECT_NE(CheckError.find(u"line 2"), String::npos) << ToUtf8(CheckError);
  EXPECT_NE(CheckError.find(u"column 4"), String::npos) << ToUtf8(CheckError);
  EXPECT_FALSE(Check->CheckExpr()->Compiled());

  const String DefaultError = ErrorOf(ErrSqlText, [&] { Price->Compile(); });
  EXPECT_NE(DefaultError.find(u"Price column default expression"), String::npos) << ToUtf8(DefaultError);
}

TEST_F(Language, ViewsOverViewsAndFunctionsInChecksCompileThroughTheValidaterStack) {
  TTableBuilder Builder = NewTable(u"T");
  Builder.Column(u"a", dtInteger);
  Builder.Column(u"b", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
  TNOXView& Inner = AddView(u"Inner", u"SELECT a, b FROM T WHERE a > 0");
  TNOXView& Outer = AddView(u"Outer", u"SELECT b FROM \"Inner\" WHERE a < 10");
  // CREATE VIEW compiled the inner view (its columns stay); its tree is rebuilt on demand.
  Inner.Compile();
  Inner.Decompile();
  Outer.Compile();
  EXPECT_TRUE(Outer.Definition().Compiled());
  EXPECT_TRUE(Inner.Definition().Compiled()) << "the inner view compiled while the outer validated";

  TNOXFunction& Twice = AddFunction(u"Twice", u"FUNCTION \"Twice\" (IN \"x\" INTEGER) RETURNS INTEGER\r\n"
                                              u"BEGIN\r\n  RETURN x * 2;\r\nEND");
  // CREATE FUNCTION compiled it and built its parameters (they stay); its tree is rebuilt on demand.
  Twice.Compile();
  Twice.BuildParams(*Twice.Definition().Tokens());
  Twice.BuildResultParam(*Twice.Definition().Tokens());
  Twice.Decompile();
  TNOXConstraint* Check = Builder.Constraint(u"Small", ctCheck, {}, [](TNOXConstraint& Constraint) {
    Constraint.SetCheckExpression(u"Twice(a) < 100");
  });
  Check->Compile();
  EXPECT_TRUE(Check->CheckExpr()->Compiled());
  Builder.Constraint(u"Wrong", ctCheck, {}, [](TNOXConstraint& Constraint) {
    Constraint.SetCheckExpression(u"Twice(a, a) < 100");
  });
  ErrorOf(ErrSqlText, [&] { Builder.Table().Constraints().Compile(); });
}

// A condition whose first reference compiles another expression through the same language, as
// a view or function met during validation does.
class TNestingConditionExpr : public TNOXCatalogExpr {
public:
  using TNOXCatalogExpr::TNOXCatalogExpr;
  void ValidateTokens() override { Language().ValidateCondition(*this); }
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) override {
    if (Nested) {
      Nested->Compile();
      Nested = nullptr;
    }
    TNOXCatalogExpr::ResolveReference(Token, TokenType);
  }
  TNOXCatalogExpr* Nested = nullptr;
};

TEST_F(Language, AConditionKeepsItsBooleanRewriteAfterAnExpressionCompiledOnTheWay) {
  TNOXFunction& Positive = AddFunction(u"Positive", u"FUNCTION \"Positive\" (IN \"x\" INTEGER) RETURNS BOOLEAN\r\n"
                                                    u"BEGIN\r\n  RETURN x > 0;\r\nEND");
  Positive.Compile();
  Positive.BuildParams(*Positive.Definition().Tokens());
  Positive.BuildResultParam(*Positive.Definition().Tokens());
  TNOXCatalogExpr Nested(&Config);
  Nested.SetCatalog(&Catalog);
  Nested.SetExpression(u"1 + 1");
  TNestingConditionExpr Condition(&Config);
  Condition.SetCatalog(&Catalog);
  Condition.Nested = &Nested;
  Condition.SetExpression(u"Positive(1) AND Positive(2)");
  Condition.Compile();
  EXPECT_TRUE(Nested.Compiled());
  // Both Boolean operands became comparisons with TRUE, also the one validated after the nesting.
  for (const TNOXExprToken* Operand : {Condition.Tokens()->LeftToken(), Condition.Tokens()->RightToken()}) {
    EXPECT_EQ(Operand->TokenType(), ttBINARY);
    EXPECT_EQ(Operand->TokenOperator(), toEQ);
  }
}

TEST_F(Language, RoutineBodiesCompile) {
  NewTable(u"T").Column(u"a", dtInteger);
  TNOXProcedure& Tidy = AddProcedure(u"Tidy", u"PROCEDURE \"Tidy\" (IN \"n\" INTEGER)\r\nBEGIN\r\n"
                                              u"  DECLARE total INTEGER;\r\n  SET total = n * 2;\r\nEND");
  Tidy.Compile();
  EXPECT_TRUE(Tidy.Definition().Compiled());

  TNOXProcedure& Broken =
      AddProcedure(u"Broken", u"PROCEDURE \"Broken\" ()\r\nBEGIN\r\n  SET missing = 1;\r\nEND");
  const String Error = ErrorOf(ErrSqlText, [&] { Broken.Compile(); });
  EXPECT_NE(Error.find(u"line 3"), String::npos) << ToUtf8(Error);
}

// A job body compiles against the catalog of the "Configuration" database.
TEST(LanguageJob, AJobBodyCompiles) {
  TCatalogConfig Config;
  TNOXSQLLanguage Sql{true};
  Config.SetLanguage(&Sql);
  Config.AddCatalog(u"Configuration");
  Config.AddCatalog(u"Sales");
  TNOXJob Job{&Config};
  Job.SetName(u"Nightly");
  Job.Definition()->SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = 1;\r\nEND");
  Job.Compile();
  EXPECT_TRUE(Job.Definition()->Compiled());
}

}  // namespace
}  // namespace nox::test
