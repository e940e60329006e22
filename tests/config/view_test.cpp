// Views: the result-shape rebuild and updateability, nesting, names shared with tables, the
// record, definition and ALTER texts, derived tables and copies of a view's indexes.
#include <gtest/gtest.h>

#include "noxerror.h"
#include "noxinfotables.h"
#include "schema_objects_fixtures.h"
#include "table_fixtures.h"

namespace nox::test {
namespace {

// Fixture for view tests. Each test starts with table T, holding Integer a, Char(10) b and primary
// key ByA on a, and with TypeQuery installed as the validation callback. Compiling a view
// therefore gets its select items typed from the columns of the table or view it reads, and the
// view's own columns are derived from those items.
struct Views : SchemaObjectsTest {
  Views() {
    TTableBuilder Builder = NewTable(u"T");
    A = Builder.Column(u"a", dtInteger);
    B = Builder.Column(u"b", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
    Builder.Index(u"ByA", itPrimaryKey, {A});
    Config.OnValidate = [this](TNOXCompiledExpr& Expr) { TypeQuery(*Expr.Tokens(), &Expr); };
  }

  // The validater stand-in for queries over one table or view: the FROM items are reported to
  // Expr (when given), and each select item is typed like the column it names (anything else is
  // an Integer).
  void TypeQuery(TNOXExprToken& Query, TNOXCompiledExpr* Expr) {
    TNOXExprToken* From = Query.Argument(kQueryFromList);
    TNOXExprToken* Table = From ? From->Argument(0) : nullptr;
    // A query without a FROM item returns here: nothing is reported and its select items stay
    // untyped.
    if (!Table) return;
    if (Expr) Expr->TableFound(*Table);
    // The search covers views as well as tables, so a view over another view is typed from the
    // lower view's columns. That lower view must have been compiled first, or it has no derived
    // columns to find.
    auto* Source = static_cast<TNOXVirtualTable*>(Schema.VirtualTables().FindByName(Table->Name(), true));
    TNOXExprToken* Items = Query.Argument(kQuerySelectList);
    for (int32_t i = 0; i < Items->NumArguments(); ++i) {
      TNOXExprToken& Item = *Items->Argument(i);
      TNOXExprToken* Expression = Item.Argument(0);
      if (Expression && Expression->TokenType() == ttCOLUMNREF) {
        auto* Column = static_cast<TNOXColumn*>(Source->Columns().FindByName(Expression->Name(), true));
        Expression->SetSourceToken(Table);
        // A name given with AS wins. In "a, b AS Name" the first item has no name and takes a from
        // its column, while the second keeps Name.
        if (Item.CorrelationName().empty()) Item.SetCorrelationName(Column->GetName());
        Item.SetDataType(Column->DataType());
        Item.SetLength(Column->Length());
        Item.SetCollation(Column->Collation());
      } else {
        // The number is the item's zero-based place in the select list, so an unnamed expression
        // in second place becomes EXPR1.
        if (Item.CorrelationName().empty()) Item.SetCorrelationName(u"EXPR" + IntegerToStr(i));
        Item.SetDataType(dtInteger);
      }
    }
  }

  // Joins the names in column order, which puts derived columns such as __RowID into the expected
  // strings and makes a change of order fail the comparison too.
  static String ColumnNames(TNOXView& View) {
    String Result;
    for (int32_t i = 0; i < View.Columns().Count(); ++i) Result += (i ? u"," : u"") + View.Columns().GetColumn(i)->GetName();
    return Result;
  }

  TNOXColumn* A = nullptr;
  TNOXColumn* B = nullptr;
};

TEST_F(Views, TheQueryShapesTheColumnsAndUpdateabilityWithoutModifyingTheCatalog) {
  TNOXView& View = AddView(u"V", u"SELECT a, b AS Name FROM T");
  // Adding the view may have set the flag itself. Clearing it here means the later check sees only
  // what Compile does.
  Catalog.SetModified(false);
  View.Compile();
  EXPECT_TRUE(View.Updateable());
  EXPECT_EQ(ColumnNames(View), u"__RowID,a,Name");
  EXPECT_FALSE(Catalog.Modified()) << "a rebuild leaves the catalog unmodified";
  // Caught by hand instead of with EXPECT_THROW because both the error code and the full message
  // are compared.
  try {
    View.CheckIndexable();
    FAIL() << "an index on an updateable view";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrView);
    EXPECT_EQ(E.ErrorMsg(), u"An error occurred with the view V (You cannot create an index on an updateable view)");
  }

  // The same shape again: the columns stay as they are.
  TNOXColumn* First = View.Columns().GetColumn(1);
  View.Decompile();
  View.Compile();
  EXPECT_EQ(View.Columns().GetColumn(1), First);

  // No longer live: rebuilt as a result table, and indexes may be made.
  View.Definition().SetExpression(u"SELECT DISTINCT b FROM T");
  Catalog.SetModified(false);
  View.Compile();
  EXPECT_FALSE(View.Updateable());
  EXPECT_EQ(ColumnNames(View), u"__RowID,b");
  EXPECT_FALSE(Catalog.Modified());
  EXPECT_NO_THROW(View.CheckIndexable());
  EXPECT_GT(Config.UnlockCount, 0) << "what validation locked is released";
}

TEST_F(Views, ViewsNestAtMostSixDeep) {
  // Each view compiles when it is created, as CREATE VIEW does.
  String Below = u"T";
  for (int32_t Level = 1; Level <= 6; ++Level) {
    const String Name = u"V" + IntegerToStr(Level);
    // V1 reads T, V2 reads V1, and so on up to V6 reading V5. Each level is compiled at once
    // because the next one is typed from its columns.
    EXPECT_NO_THROW(AddView(Name, u"SELECT a FROM " + Below).Compile());
    Below = Name;
  }
  TNOXView& Seventh = AddView(u"V7", u"SELECT a FROM V6");
  try {
    Seventh.Compile();
    FAIL() << "seven views deep";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrView);
    EXPECT_EQ(E.ErrorMsg(), u"An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
  }
  // The failed Compile must not leave the definition marked as compiled, or a later use would take
  // the view as ready.
  EXPECT_FALSE(Seventh.Definition().Compiled());

  // A view that leads back to itself can never be opened either.
  auto* First = static_cast<TNOXView*>(Schema.Views().FindByName(u"V1", true));
  First->Definition().SetExpression(u"SELECT a FROM V2");
  // V1 now reads V2, which reads V1. Dropping the compiled state of every view makes Compile
  // follow that circle instead of stopping at a V2 that is still compiled.
  for (int32_t i = 0; i < Schema.Views().Count(); ++i) Schema.Views().GetView(i)->Decompile();
  EXPECT_THROW(First->Compile(), ENOXException);
}

TEST_F(Views, NamesAreSharedWithTables) {
  try {
    // Lower-case t clashes with table T, so names are compared without regard to case. The count
    // of 2 further down also shows that the refused view did not stay in the list.
    AddView(u"t", u"SELECT a FROM T");
    FAIL() << "a view took a table's name";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrAlreadyExists);
  }
  AddView(u"V", u"SELECT a FROM T");
  EXPECT_EQ(Schema.VirtualTables().Count(), 2);
  EXPECT_EQ(Schema.VirtualTables().Objects(1)->GetName(), u"V") << "tables first, then views";
  // Add is expected to throw, so the list does not take the table over and the unique_ptr remains
  // the one to free it.
  auto Table = std::unique_ptr<TNOXBaseTable>(static_cast<TNOXBaseTable*>(Schema.Tables().GetNewObject(nullptr)));
  Table->SetName(u"v");
  EXPECT_THROW(Schema.Tables().Add(Table.get()), ENOXException);
}

TEST_F(Views, DefinitionAndAlterTexts) {
  // The query ends in its own line break, yet the expected text has just one before WITH CHECK
  // OPTION: the trailing break is not doubled.
  TNOXView& View = AddView(u"Names", u"SELECT b FROM T\r\n");
  View.SetWithCheck(true);
  View.SetDescription(u"All 'names'");
  View.SetAttributes(u"x");
  EXPECT_EQ(View.GetCreateSQL(false, false, false),
            u"CREATE VIEW \"Names\" AS\r\nSELECT b FROM T\r\nWITH CHECK OPTION\r\nDESCRIPTION 'All ''names'''\r\n"
            u"VERSION 1.00\r\nATTRIBUTES 'x'");
  EXPECT_EQ(View.GetDropSQL(false, false), u"DROP VIEW \"Names\"");

  TNOXView Other(&Config, &Catalog);
  // Other has the views list as its parent but is not added to it. It describes the state View
  // should be altered to, without becoming a second view of the same name.
  Other.SetParent(&Schema.Views());
  Other.Assign(&View, false);
  Other.SetWithCheck(false);
  // The statement is built on View and read back with GetAlterSQL. Only the check option differs,
  // so description, version and attributes are absent, but the query is still written out.
  View.BuildAlterSQL(atAlter, &Other, u';');
  EXPECT_EQ(View.GetAlterSQL(), u"ALTER VIEW \"Names\" AS\r\nSELECT b FROM T\r\nWITHOUT CHECK OPTION");

  // A new query: the visible indexes of the new definition follow, each after the terminator.
  Other.Definition().SetExpression(u"SELECT DISTINCT b FROM T");
  // The index needs column b, which exists on Other only once the new query has been compiled.
  Other.Compile();
  TableTest::AddIndex(Other, u"ByB", itPlain, {static_cast<TNOXColumn*>(Other.Columns().FindByName(u"b", true))});
  // The second build replaces the first text instead of adding to it, as the expected value again
  // begins with a single ALTER VIEW.
  View.BuildAlterSQL(atAlter, &Other, u';');
  EXPECT_EQ(View.GetAlterSQL(), u"ALTER VIEW \"Names\" AS\r\nSELECT DISTINCT b FROM T\r\nWITHOUT CHECK OPTION;\r\n\r\n" +
                                    Other.Indexes().FindByName(u"ByB", true)->GetCreateSQL(false, false, false));
}

TEST_F(Views, RenamingATableRewritesTheQueriesThatReadIt) {
  TNOXView& View = AddView(u"V", u"SELECT T.a FROM T");
  TNOXConfigObject* Table = Schema.Tables().FindByName(u"T", true);
  Table->UpdateDependencies();
  ASSERT_EQ(Table->Dependencies().Count(), 1);
  EXPECT_EQ(Table->Dependencies().GetConfigObject(0), &View);
  // Only the dependents are rewritten; the table keeps its name in this test. Both places that
  // mention T must change, the column qualifier and the FROM item.
  Table->AlterDependencies(u"Items");
  EXPECT_EQ(View.Definition().Expression(), u"SELECT Items.a FROM Items");
}

TEST_F(Views, ACatalogWithAViewLoads) {
  TNOXView& View = AddView(u"V", u"SELECT a FROM T");
  // Compiled before the catalog is copied, so that there are derived columns to store.
  View.Compile();
  std::unique_ptr<TNOXCatalog> Copy = Reloaded();
  auto* Loaded = static_cast<TNOXView*>(Copy->DefaultSchema()->Views().FindByName(u"V", true));
  EXPECT_TRUE(Loaded->Compare(&View, true));
  // The test does not compile Loaded itself, so updateability and columns have to be in place once
  // the catalog is loaded.
  EXPECT_TRUE(Loaded->Updateable());
  EXPECT_EQ(ColumnNames(*Loaded), u"__RowID,a") << "the derived columns are stored with the view";
  EXPECT_EQ(Copy->DefaultSchema()->VirtualTables().Count(), 2);
}

TEST_F(Views, ADerivedTableGetsATemporaryViewForItsStatement) {
  TNOXCompiledExpr Text;
  Text.SetExpression(u"SELECT x.a FROM (SELECT a FROM T) x");
  TNOXExprTree Query = Config.Sql.Parse(Text, TNOXParseEntry::Query, {poAllowQueries, poAllowTableQualifier});
  TNOXExprToken& Derived = *Query->Argument(kQueryFromList)->Argument(0);
  ASSERT_EQ(Derived.TokenOperator(), toDERIVED);
  TypeQuery(*Derived.Argument(0), nullptr);  // the validater types the derived query first

  Catalog.SetModified(false);
  std::vector<TNOXView*> Added;
  // The callback hands over the new view, which cannot be found by name through VirtualTables, as
  // checked below.
  Catalog.OnAddTemporaryView = [&Added](TNOXView* View) { Added.push_back(View); };
  Catalog.ResolveReference(Derived, ttTABLEREF, u"", u"", nullptr, Config.GetSystemUser());
  ASSERT_EQ(Added.size(), 1u);
  TNOXView& View = *Added[0];
  EXPECT_EQ(View.GetTypeName(), u"derived table");
  // The token refers to its temporary view by ID. Releasing the derived table sets that ID back to
  // 0, so the token no longer points at a view that is gone.
  EXPECT_EQ(Derived.ID(), View.ID());
  EXPECT_EQ(ColumnNames(View), u"__RowID,a");
  EXPECT_FALSE(Catalog.Modified());
  EXPECT_EQ(Schema.VirtualTables().FindByName(View.GetName(), false), nullptr);

  // This empties the list of temporary views, so View is not used after this call.
  Catalog.ReleaseDerivedTable(Derived, nullptr);
  EXPECT_EQ(Schema.TemporaryViews().Count(), 0);
  EXPECT_EQ(Derived.ID(), 0);
}

TEST_F(Views, IndexesCopyOntoAResultTableByColumnName) {
  TNOXView& View = AddView(u"V", u"SELECT DISTINCT a, b FROM T");
  View.Compile();
  TableTest::AddIndex(View, u"ByB", itPlain, {static_cast<TNOXColumn*>(View.Columns().FindByName(u"b", true))});
  TTableBuilder Result = NewTable(u"Result");
  // In the view b comes after __RowID and a, while here it is the only column added. Matching by
  // position would pick the wrong column; only the name leads to the right one.
  Result.Column(u"b", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
  View.CreateResultTableIndexes(&Result.Table());
  ASSERT_NE(Result.Table().Indexes().FindByName(u"ByB", false), nullptr);
  EXPECT_EQ(static_cast<TNOXIndex*>(Result.Table().Indexes().FindByName(u"ByB", false))
                ->IndexColumns().GetIndexColumn(0)->GetSourceColumn()->GetName(),
            u"b");

  TTableBuilder Lacking = NewTable(u"Lacking");
  // Without a column b the copy fails, and no half-built ByB may remain on the table.
  EXPECT_THROW(View.CreateResultTableIndexes(&Lacking.Table()), ENOXException);
  EXPECT_EQ(Lacking.Table().Indexes().FindByName(u"ByB", false), nullptr);
}

TEST_F(Views, ViewsRoutinesAndTriggersDefineTheirInformationTables) {
  ExpectInfoTables(&Config, &Catalog,
                   {{FindViewInfoTable(u"views"), 9, u"Name"},
                    {FindViewInfoTable(u"TemporaryViews"), 4, u"Name"},
                    {FindViewInfoTable(u"ViewColumns"), 9, u"Name"},
                    {FindViewInfoTable(u"ViewIndexes"), 6, u"Name"},
                    {FindViewInfoTable(u"ViewIndexColumns"), 6, u"ColumnName"},
                    {FindViewInfoTable(u"ViewPrivileges"), 4, u"GrantedTo"},
                    {FindRoutineInfoTable(u"Procedures"), 10, u"Name"},
                    {FindRoutineInfoTable(u"Functions"), 15, u"Name"},
                    {FindRoutineInfoTable(u"ProcedureParams"), 10, u"Name"},
                    {FindRoutineInfoTable(u"FunctionParams"), 10, u"Name"},
                    {FindRoutineInfoTable(u"FunctionPrivileges"), 4, u"GrantedTo"},
                    {FindTriggerInfoTable(u"Triggers"), 11, u"Name"},
                    {FindTriggerInfoTable(u"TriggerColumns"), 4, u"ColumnName"}});
  // Each finder knows just its own group of tables. A name from another group gives null, not an
  // exception.
  EXPECT_EQ(FindRoutineInfoTable(u"Views"), nullptr);
}

}  // namespace
}  // namespace nox::test
