// Catalog expressions: which parser entry and options each kind of text uses, validation and its
// release, the database switches of USE and database-qualified names, routine renames, and the
// OLD and NEW rows of trigger statements.
#include <gtest/gtest.h>

#include "catalog_fixtures.h"
#include "noxerror.h"
#include "noxschemas.h"

namespace nox::test {
namespace {

// An owner of routine bodies written by a given engine version.
class TRoutineHolder : public TNOXConfigObject, public TNOXRoutineOwner {
public:
  TRoutineHolder(TNOXConfigObject* Config, StringView Name, int64_t Version) : TNOXConfigObject(Config), FVersion(Version) {
    SetName(Name);
  }
  // The version a body was written with steers its options: in the cases below 20300 adds
  // poConvertDynamic to a TNOXProcedureRoutine or TNOXJobRoutine, while 20500 adds nothing to a
  // procedure.
  int64_t GetRoutineVersion() const override { return FVersion; }

private:
  int64_t FVersion;
};

// A column that owns expressions: typed Integer, in no table.
class TColumnHolder : public TNOXConfigObject, public TNOXColumnExprOwner {
public:
  TColumnHolder(TNOXConfigObject* Config, StringView Name) : TNOXConfigObject(Config) { SetName(Name); }
  // Type 7 and subtype 2 differ from the -1, -1 that TCatalogConfig starts with, so a test can
  // tell that Validate received the column's own values.
  int32_t ExprRequiredDataType() const override { return 7; }
  int32_t ExprRequiredSubType() const override { return 2; }
  TNOXConfigObject* ExprOwnerTable() const override { return nullptr; }
  TNOXExprLanguage* ExprListLanguage() const override { return nullptr; }
  // Knows one column, a, and marks its token with position 3 as proof of the lookup; for other
  // names it throws ErrDoesNotExist, which the expression has to turn into an error at the token.
  void ExprResolveListColumn(TNOXExprToken& Token) override {
    if (Token.Name() != u"a") throw ENOXException(ErrDoesNotExist, u"The column " + Token.Name() + u" does not exist");
    Token.SetPosition(3);
  }
  void ExprColumnFound(TNOXCompiledExpr&, TNOXExprToken& Token) override { Found.push_back(Token.Name()); }
  std::vector<String> Found;
};

struct CatalogExpr : ::testing::Test {
  // Declared first because the members below are initialized from it, and so destroyed last. It
  // owns both catalogs through its Catalogs map; Sales and Stock are plain pointers to that map's
  // objects.
  TCatalogConfig Config;
  TNOXCatalog* Sales = Config.AddCatalog(u"Sales");
  TNOXCatalog* Stock = Config.AddCatalog(u"Stock");
  TColumnHolder Column{&Config, u"Total"};
};

TEST_F(CatalogExpr, EachKindParsesWithItsEntryAndOptions) {
  TRoutineHolder OldJob(&Config, u"Nightly", 20300);
  TRoutineHolder NewProc(&Config, u"Post", 20500);
  TRoutineHolder OldProc(&Config, u"Legacy", 20300);
  struct Case {
    std::unique_ptr<TNOXCatalogExpr> Expr;
    TNOXParseEntry Entry;
    TNOXParseOptions Options;
  };
  Case Cases[] = {
      {std::make_unique<TNOXCatalogExpr>(&Config), TNOXParseEntry::Expr, {poAllowSchemaQualifier, poAllowTableQualifier}},
      {std::make_unique<TNOXCatalogStatement>(&Config), TNOXParseEntry::Statement,
       {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier}},
      {std::make_unique<TNOXProcedureRoutine>(&NewProc), TNOXParseEntry::ProcedureRoutine,
       {poAllowCursorReturn, poCheckEndRoutine}},
      {std::make_unique<TNOXProcedureRoutine>(&OldProc), TNOXParseEntry::ProcedureRoutine,
       {poAllowCursorReturn, poCheckEndRoutine, poConvertDynamic}},
      {std::make_unique<TNOXFunctionRoutine>(&NewProc), TNOXParseEntry::FunctionRoutine, {poCheckEndRoutine}},
      {std::make_unique<TNOXCatalogRoutine>(&OldProc), TNOXParseEntry::ProcedureRoutine,
       {poAllowCursorReturn, poCheckEndRoutine}},
      {std::make_unique<TNOXJobRoutine>(&OldJob), TNOXParseEntry::JobRoutine,
       {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine,
        poConvertDynamic}},
      {std::make_unique<TNOXScriptRoutine>(&Config), TNOXParseEntry::JobRoutine,
       {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine}},
      {std::make_unique<TNOXComputedColumnExpr>(&Column), TNOXParseEntry::Expr, {poNoUDFs}},
      {std::make_unique<TNOXGeneratedColumnExpr>(&Column), TNOXParseEntry::Expr, {}},
  };
  for (Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(C.Expr->TypeName()));
    C.Expr->SetCatalog(Sales);
    C.Expr->SetExpression(u"x");
    // Compile reaches TCatalogConfig::Parse, which has no ParseResult here and hands back one
    // constant token after noting entry and options. Each case overwrites those notes, so they are
    // checked before the next pass.
    C.Expr->Compile();
    EXPECT_TRUE(C.Expr->Compiled());
    EXPECT_EQ(Config.LastEntry, C.Entry);
    EXPECT_EQ(Config.LastOptions, C.Options);
  }
}

// One holder serves three routine classes, so the word after the name must come from the
// expression's class and not from its owner.
TEST_F(CatalogExpr, TypeNamesNameTheOwner) {
  TRoutineHolder Proc(&Config, u"Post", 20500);
  EXPECT_EQ(TNOXProcedureRoutine(&Proc).TypeName(), u"Post procedure");
  EXPECT_EQ(TNOXFunctionRoutine(&Proc).TypeName(), u"Post function");
  EXPECT_EQ(TNOXJobRoutine(&Proc).TypeName(), u"Post job");
  EXPECT_EQ(TNOXComputedColumnExpr(&Column).TypeName(), u"Total computed column expression");
  EXPECT_EQ(TNOXDefaultColumnExpr(&Column).TypeName(), u"Total column default expression");
}

TEST_F(CatalogExpr, ADefaultWithoutACatalogCompilesToNoTree) {
  TNOXDefaultColumnExpr Default(&Column);
  Default.SetExpression(u"CURRENT_DATE");
  Default.Compile();
  EXPECT_TRUE(Default.Compiled());
  EXPECT_EQ(Default.Tokens(), nullptr);
  EXPECT_EQ(Config.ParseCount, 0);
}

TEST_F(CatalogExpr, ColumnExpressionsValidateAgainstTheColumnsType) {
  TNOXComputedColumnExpr Computed(&Column);
  Computed.SetCatalog(Sales);
  Computed.SetExpression(u"a + 1");
  // Plays the language's part during validation: it reports a reference to a through ColumnFound,
  // which must pass it on to the column's ExprColumnFound. The token lives only as long as this
  // call.
  Config.OnValidate = [](TNOXCompiledExpr& Expr) {
    TNOXExprTree Ref = NewToken(ttCOLUMNREF, u"a");
    Expr.ColumnFound(*Ref);
  };
  Computed.Compile();
  EXPECT_EQ(Config.LastRequiredType, (std::pair<int32_t, int32_t>{7, 2}));
  EXPECT_EQ(Column.Found, std::vector<String>{u"a"});
}

TEST_F(CatalogExpr, AFailedValidationIsReleasedOnlyByTheLanguage) {
  // The language releases a failed validation itself; the expression must not release it again.
  TNOXCatalogExpr Expr(&Config);
  Expr.SetCatalog(Sales);
  Expr.SetExpression(u"x");
  // Validate throws from inside the hook, so Compile fails after a good parse. The count of Unlock
  // calls staying at 0 shows that the expression's own cleanup leaves the release to the language.
  Config.OnValidate = [](TNOXCompiledExpr&) { throw ENOXException(ErrInvalidIdentifier, u"bad"); };
  ErrorOf(ErrInvalidIdentifier, [&] { Expr.Compile(); });
  EXPECT_EQ(Config.UnlockCount, 0);
  EXPECT_FALSE(Expr.Compiled());

  TNOXComputedColumnExpr Computed(&Column);
  Computed.SetCatalog(Sales);
  Computed.SetExpression(u"y");
  ErrorOf(ErrInvalidIdentifier, [&] { Computed.Compile(); });
  EXPECT_EQ(Config.UnlockCount, 0);
}

TEST_F(CatalogExpr, ListColumnErrorsBecomeErrorsAtTheToken) {
  TNOXComputedColumnExpr Computed(&Column);  // no catalog: names resolve against the column list
  // TColumnHolder knows no b and throws ErrDoesNotExist without a place. The line and column set
  // on the token must show up in the ErrSqlText that ResolveReference raises instead.
  TNOXExprTree Ref = NewToken(ttCOLUMNREF, u"b");
  Ref->SetLine(2);
  Ref->SetCol(5);
  const String Msg = ErrorOf(ErrSqlText, [&] { Computed.ResolveReference(*Ref, ttCOLUMNREF); });
  EXPECT_NE(Msg.find(u"Total computed column expression"), String::npos) << ToUtf8(Msg);
  EXPECT_NE(Msg.find(u"line 2 and column 5"), String::npos) << ToUtf8(Msg);
  TNOXExprTree Good = NewToken(ttCOLUMNREF, u"a");
  Computed.ResolveReference(*Good, ttCOLUMNREF);
  EXPECT_EQ(Good->Position(), 3);
}

TEST_F(CatalogExpr, UseStatementsBeginAndEndExactlyTheReadsOfOtherDatabases) {
  TNOXCatalogStatement Script(&Config);
  Script.SetCatalog(Sales);
  TNOXExprTree UseSales = NewToken(ttDATABASE, u"Sales");
  TNOXExprTree UseStock = NewToken(ttDATABASE, u"Stock");
  Config.Events.clear();

  Script.UseDatabase(*UseSales);  // its own database: no read
  Script.UseDatabase(*UseStock);
  EXPECT_EQ(Script.Catalog(), Stock);
  EXPECT_TRUE(UseSales->DatabaseOpen());
  EXPECT_TRUE(UseStock->DatabaseOpen());

  // The release pass starts from the original catalog and meets the same tokens in order.
  Script.RestoreOriginalCatalog();
  // For Sales the current catalog is already the right one, so no read ends here; the Stock token
  // then ends the one read begun above.
  Script.UnuseDatabase(*UseSales);
  Script.UnuseDatabase(*UseStock);
  EXPECT_EQ(Config.Events, (std::vector<String>{u"BeginRead Stock", u"EndRead Stock"}));
  EXPECT_FALSE(UseStock->DatabaseOpen());

  TNOXExprTree Unknown = NewToken(ttDATABASE, u"Nowhere");
  ErrorOf(ErrSqlText, [&] { Script.UseDatabase(*Unknown); });
}

TEST_F(CatalogExpr, DatabaseQualifiedTokensOpenAndCloseTheirDatabase) {
  TNOXCatalogExpr Expr(&Config);
  Expr.SetCatalog(Sales);
  TNOXExprTree Table = NewToken(ttTABLEREF, u"Items");
  Table->SetDatabaseName(u"Stock");
  Config.Events.clear();
  Expr.OpenTokenDatabase(*Table);
  EXPECT_EQ(Expr.GetTokenCatalog(*Table), Stock);
  Expr.CloseTokenDatabase(*Table);
  Expr.CloseTokenDatabase(*Table);  // already closed: no second end
  EXPECT_EQ(Config.Events, (std::vector<String>{u"BeginRead Stock", u"EndRead Stock"}));
  TNOXExprTree Plain = NewToken(ttTABLEREF, u"Orders");
  EXPECT_EQ(Expr.GetTokenCatalog(*Plain), Sales);
}

// Rename replaces the name alone and carries its quoting over: "Post"( becomes "Send it" ( and
// Post() becomes Send it (), each with one space before the parenthesis. The parameters and line
// breaks after it stay as they were.
TEST_F(CatalogExpr, RenamingARoutineKeepsQuotesAndTheRestOfTheText) {
  TRoutineHolder Proc(&Config, u"Post", 20500);
  struct Case {
    const char16_t* Text;
    const char16_t* Renamed;
  } Cases[] = {
      {u"PROCEDURE \"Post\"(IN \"a\" INTEGER)\r\nBEGIN\r\nEND", u"PROCEDURE \"Send it\" (IN \"a\" INTEGER)\r\nBEGIN\r\nEND"},
      {u"PROCEDURE Post() BEGIN END", u"PROCEDURE Send it () BEGIN END"},
  };
  for (const Case& C : Cases) {
    TNOXProcedureRoutine Body(&Proc);
    Body.SetExpression(C.Text);
    Body.Rename(u"Send it");
    EXPECT_EQ(Body.Expression(), C.Renamed);
  }
}

// CREATE TRIGGER for Event on table T, with its OLD and NEW row tokens.
TNOXExprTree TriggerStatement(TNOXTokenOperator Event) {
  // The tree is read by position: the root holds the trigger at 0 and the table at 2, the trigger
  // holds its row clause at 1, and the clause holds OldRow at 0 and NewRow at 1. The null
  // arguments keep those places, so leaving one out would shift what follows.
  TNOXExprTree Root = NewToken(ttDYNSTATEMENT, u"", toCREATE);
  Root->SetTokenID(12);
  TNOXExprTree Trigger = NewToken(ttTRIGGER, u"trg", Event);
  TNOXExprTree Rows = NewToken(ttCLAUSE);
  Rows->AddArgument(NewToken(ttROWVARIABLE, u"OldRow").release());
  Rows->AddArgument(NewToken(ttROWVARIABLE, u"NewRow").release());
  Trigger->AddArgument(nullptr);
  Trigger->AddArgument(Rows.release());
  Root->AddArgument(Trigger.release());
  Root->AddArgument(nullptr);
  Root->AddArgument(NewToken(ttTABLE, u"T").release());
  return Root;
}

TEST_F(CatalogExpr, TriggerStatementsLinkOnlyTheRowsTheirEventHas) {
  TNOXCatalogStatement Statement(&Config);
  Statement.SetCatalog(Sales);
  // The tree from TriggerStatement lasts only to the end of this statement, so Rows is taken from
  // the statement's own Tokens and not from that tree.
  Statement.SetTokens(TriggerStatement(toAFTERINSERT).get());
  TNOXExprToken* Rows = Statement.Tokens()->Argument(0)->Argument(1);

  TNOXExprTree Old = NewToken(ttCOLUMNREF, u"a");
  // Other case and a trailing blank must still match OldRow. The changed token type shows the
  // match even when the event leaves the source empty.
  Old->SetSourceName(u"oldrow ");
  Statement.ResolveRowReference(*Old);
  EXPECT_EQ(Old->TokenType(), ttROWCOLUMNREF);
  EXPECT_EQ(Old->SourceToken(), nullptr) << "an insert has no old row";

  TNOXExprTree New = NewToken(ttCOLUMNREF, u"a");
  New->SetSourceName(u"NewRow");
  Statement.ResolveRowReference(*New);
  EXPECT_EQ(New->SourceToken(), Rows->Argument(1));
  EXPECT_EQ(Statement.GetDefaultTableName(*New), u"T");

  // A new tree makes the earlier Rows pointer stale, hence the second fetch. An update has an old
  // row, so the same Old token, left without a source by the insert, now links to argument 0.
  Statement.SetTokens(TriggerStatement(toBEFOREUPDATE).get());
  Rows = Statement.Tokens()->Argument(0)->Argument(1);
  Statement.ResolveRowReference(*Old);
  EXPECT_EQ(Old->SourceToken(), Rows->Argument(0));
}

TEST_F(CatalogExpr, ChangingTheTextMarksTheOwnerAndBuildsOnOneLine) {
  TNOXCatalog& Catalog = *Sales;
  TNOXCatalogStatement Statement(&Catalog.Schemas());
  // Cleared after the statement is made, so that the flag checked below can come only from
  // SetExpression, reported by way of the schema list that owns the statement.
  Catalog.SetModified(false);
  Statement.SetExpression(u"DELETE FROM T");
  EXPECT_TRUE(Catalog.Modified());
  EXPECT_EQ(Statement.Build(nullptr, false, false, false), u"statement: DELETE FROM T");
}

}  // namespace
}  // namespace nox::test
