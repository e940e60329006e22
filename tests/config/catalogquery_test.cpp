// The catalog as the validater's window: names in parsed SQL resolved against tables and columns
// (row qualifiers, errors at the token), wildcard expansion, and the shape of query results.
#include <gtest/gtest.h>

#include "catalog_fixtures.h"
#include "noxerror.h"
#include "table_builder.h"

namespace nox::test {
namespace {

// Query trees the way the parser lays them out: 1 set operation, 2 select list, 6 FROM,
// 7 WHERE, 8 GROUP BY, 10 next query, 11 ORDER BY; items hold the expression, COLLATE and
// direction in slots 0 to 2.
class TQuery {
public:
  // Twelve slots cover indexes 0 to 11, because clauses are set by position and ORDER BY sits in
  // the last one. Only the select list and FROM exist from the start; the other slots stay null,
  // which means the query has no such clause. Each release() hands the new node over to the tree.
  explicit TQuery(StringView Table) : Root(NewToken(ttQUERY)) {
    Root->SetNumArguments(12);
    Root->SetArgument(kQuerySelectList, NewToken(ttCLAUSE).release());
    Root->SetArgument(kQueryFromList, NewToken(ttCLAUSE).release());
    From()->AddArgument(NewToken(ttTABLEREF, Table).release());
  }
  // Without an argument this returns the select list; the overload that takes a name appends a
  // column to it.
  TNOXExprToken* Select() const { return Root->Argument(kQuerySelectList); }
  TNOXExprToken* From() const { return Root->Argument(kQueryFromList); }
  TNOXExprToken* Table() const { return From()->Argument(0); }
  // A column reference to Name of the FROM table.
  TNOXExprTree Column(StringView Name) const {
    TNOXExprTree Ref = NewToken(ttCOLUMNREF, Name);
    // The reference points at the table token inside this query, so the query has to outlive any
    // column made here.
    Ref->SetSourceToken(Table());
    return Ref;
  }
  // Appends an item of Expression to the list in Slot (created on first use).
  TQuery& Item(int32_t Slot, TNOXExprTree Expression, TNOXTokenOperator Direction = toNONE) {
    // The select list already exists, so this matters for the optional clauses, such as slot 11 on
    // the first OrderBy.
    if (!Root->Argument(Slot)) Root->SetArgument(Slot, NewToken(ttCLAUSE).release());
    TNOXExprTree Item = NewToken(ttSELECTCOLUMN);
    Item->AddArgument(Expression.release());
    // COLLATE is left null but still added, so that the direction lands in slot 2.
    Item->AddArgument(nullptr);
    // No direction leaves a null slot rather than a clause with toNONE, so an item without a
    // direction differs from one with toDESC.
    Item->AddArgument(Direction == toNONE ? nullptr : NewToken(ttCLAUSE, u"", Direction).release());
    Root->Argument(Slot)->AddArgument(Item.release());
    return *this;
  }
  // Selects column Name of the FROM table, typed Integer as the validater would.
  TQuery& Select(StringView Name) {
    Item(kQuerySelectList, Column(Name));
    // Item has just appended the new entry, so it is the last one. The result name and type go on
    // the select item, not on the column reference inside it.
    TNOXExprToken* Last = Select()->Argument(Select()->NumArguments() - 1);
    Last->SetCorrelationName(String(Name));
    Last->SetDataType(dtInteger);
    return *this;
  }
  TQuery& OrderBy(StringView Name, TNOXTokenOperator Direction = toNONE) { return Item(11, Column(Name), Direction); }
  // FUNCTION(column) as the select item.
  TQuery& SelectFunction(TNOXTokenOperator Function, StringView Name) {
    TNOXExprTree Call = NewToken(ttFUNCREF, u"", Function);
    TNOXExprTree Argument = Column(Name);
    // The mark is what tells COUNT(*) from COUNT of a column; the query shape tests expect
    // different answers for the two.
    if (Name == u"*") MarkColumnsWildcard(*Argument);
    Call->AddArgument(Argument.release());
    return Item(kQuerySelectList, std::move(Call));
  }

  TNOXExprTree Root;
};

// Table T is built so that each index answers a different question: a leads the primary key and
// the descending ADown, b leads ByB, and c comes second in the key and leads no index at all.
struct CatalogQuery : ::testing::Test {
  CatalogQuery() {
    TTableBuilder T(Catalog->DefaultSchema()->Tables(), u"T");
    A = T.Column(u"a", dtInteger);
    B = T.Column(u"b", dtChar, [](TNOXColumn& C) { C.SetLength(10); C.SetDescription(u"the b"); });
    C = T.Column(u"c", dtInteger);
    Key = T.Constraint(u"Key", ctPrimaryKey, {A, C});
    T.Index(u"KeyIndex", itPrimaryKey, {A, C});
    // The second list names the descending columns, so this index fits ORDER BY a DESC, while
    // KeyIndex runs upward from a.
    T.Index(u"ADown", itPlain, {A}, {A});
    T.Index(u"ByB", itPlain, {B});
    // The builder ends with the constructor, but the table belongs to the catalog's schema, so
    // this pointer and the column pointers stay usable in the tests.
    Table = &T.Table();
  }

  // Config has to be declared before Catalog: members are initialized in declaration order, and
  // Catalog's initializer calls AddCatalog on it.
  TCatalogConfig Config;
  TNOXCatalog* Catalog = Config.AddCatalog(u"Sales");
  TNOXBaseTable* Table = nullptr;
  TNOXColumn *A = nullptr, *B = nullptr, *C = nullptr;
  TNOXConstraint* Key = nullptr;
};

TEST_F(CatalogQuery, ColumnReferencesTakeTheirColumnsTypeAndPlace) {
  // The names are given in the other case on purpose: B has to find column b, and the qualifier t
  // has to find table T.
  TNOXExprTree Ref = NewToken(ttCOLUMNREF, u"B");
  Ref->SetSourceName(u"t");
  Catalog->ResolveReference(*Ref, ttCOLUMNREF, u"", u"", nullptr, nullptr);
  EXPECT_EQ(Ref->Position(), B->Position());
  EXPECT_EQ(Ref->DataType(), dtChar);
  EXPECT_EQ(Ref->Length(), 10);
  EXPECT_EQ(Ref->CorrelationDescription(), u"the b");

  // In a trigger of T, OldRow and NewRow stand for T, never for a table of that name.
  TNOXExprTree Row = NewToken(ttCOLUMNREF, u"a");
  Row->SetSourceName(u"NewRow");
  Catalog->ResolveReference(*Row, ttROWCOLUMNREF, u"T", u"", nullptr, nullptr);
  EXPECT_EQ(Row->Position(), A->Position());

  EXPECT_TRUE(Catalog->TableHasColumn(*NewToken(ttTABLEREF, u"T"), *NewToken(ttCOLUMNREF, u"C"), nullptr));
  EXPECT_FALSE(Catalog->TableHasColumn(*NewToken(ttTABLEREF, u"T"), *NewToken(ttCOLUMNREF, u"x"), nullptr));
}

// The column's name must outlive the lookup of the text index (a name longer than a short string).
TEST_F(CatalogQuery, TextIndexedColumnsAreFoundByTheirIndex) {
  // Built from an existing table, the builder extends T instead of adding a second table.
  TTableBuilder T(*Table);
  TNOXColumn* Notes = T.Column(u"DeliveryNotes", dtChar, [](TNOXColumn& C) { C.SetLength(40); });
  T.Index(u"NoteWords", itText, {Notes});
  EXPECT_TRUE(Catalog->IsTextIndexedColumn(*NewToken(ttCOLUMNREF, u"DeliveryNotes"), nullptr, u"T", u"", nullptr));
  // Column b does have an index, ByB, but a plain one, so being indexed is not enough.
  EXPECT_FALSE(Catalog->IsTextIndexedColumn(*NewToken(ttCOLUMNREF, u"b"), nullptr, u"T", u"", nullptr));
}

TEST_F(CatalogQuery, LookupErrorsBecomeErrorsAtTheTokenOfTheExpression) {
  TNOXCatalogExpr Expr(&Config);
  Expr.SetCatalog(Catalog);
  TNOXExprTree Missing = NewToken(ttCOLUMNREF, u"zz");
  Missing->SetSourceName(u"T");
  Missing->SetLine(3);
  Missing->SetCol(7);
  // ErrorOf checks the error code itself and returns the message, so the position and the column
  // name can be looked for separately.
  const String Msg = ErrorOf(ErrSqlText, [&] { Expr.ResolveReference(*Missing, ttCOLUMNREF); });
  EXPECT_NE(Msg.find(u"line 3 and column 7"), String::npos) << ToUtf8(Msg);
  EXPECT_NE(Msg.find(u"zz"), String::npos) << ToUtf8(Msg);

  TNOXExprTree Function = NewToken(ttFUNCREF, u"Tax", toUDF);
  // The returned text is not needed here: ErrorOf already fails the test if nothing is thrown or
  // the code differs.
  ErrorOf(ErrSqlText, [&] { Expr.ResolveReference(*Function, ttFUNCREF); });
}

TEST_F(CatalogQuery, AWildcardBecomesOneItemPerVisibleColumn) {
  TNOXCatalogExpr Expr(&Config);
  Expr.SetCatalog(Catalog);
  TQuery Q(u"T");
  TNOXExprTree Star = NewToken(ttSELECTCOLUMN);
  TNOXExprTree Wildcard = NewToken(ttCOLUMNREF);
  MarkColumnsWildcard(*Wildcard);
  Star->AddArgument(Wildcard.release());
  Q.Select()->AddArgument(Star.release());
  // Position is passed by reference and counts the items produced: it starts at 0 and ends at 3
  // for a, b and c.
  int32_t Position = 0;
  // The wildcard item is replaced, not kept beside the new ones: one item becomes three, not four.
  // The new references point at the FROM token, as if they had been written out with it.
  Expr.ExpandColumnsWildcard(*Q.Root, Q.Table(), Position, *Q.Select()->Argument(0));
  ASSERT_EQ(Q.Select()->NumArguments(), 3) << "the hidden row ID is not listed";
  EXPECT_EQ(Position, 3);
  EXPECT_EQ(Q.Select()->Argument(1)->Argument(0)->Name(), u"b");
  EXPECT_EQ(Q.Select()->Argument(1)->Argument(0)->SourceToken(), Q.Table());
}

TEST_F(CatalogQuery, OrderedQueriesAreLiveOnlyOnAMatchingIndex) {
  // The start value 0 differs from the -1 expected after a refusal, so the call must really write
  // its result.
  int32_t LiveIndex = 0;
  TQuery Desc(u"T");
  Desc.Select(u"a").Select(u"b").OrderBy(u"a", toDESC);
  EXPECT_TRUE(Catalog->ReturnsLiveResult(*Desc.Root, LiveIndex));
  EXPECT_EQ(LiveIndex, Table->Indexes().FindByName(u"ADown", true)->Position());

  TQuery Asc(u"T");
  // Column c appears only as the second column of KeyIndex, after a, so no index delivers rows
  // ordered by c alone. The refusal also resets LiveIndex to -1.
  Asc.Select(u"a").OrderBy(u"c");
  EXPECT_FALSE(Catalog->ReturnsLiveResult(*Asc.Root, LiveIndex));
  EXPECT_EQ(LiveIndex, -1);

  TQuery Plain(u"T");
  Plain.Select(u"b");
  EXPECT_TRUE(Catalog->ReturnsLiveResult(*Plain.Root, LiveIndex));
  EXPECT_EQ(LiveIndex, Table->Indexes().FindByName(u"KeyIndex", true)->Position()) << "the primary key orders";
}

TEST_F(CatalogQuery, DistinctIsLiveOverThePrimaryKeyColumnsInKeyOrder) {
  int32_t LiveIndex = -1;
  TQuery OverKey(u"T");
  // Columns a and c are the whole primary key, in key order. No two rows can agree on both, so
  // DISTINCT removes nothing and the rows can stay live.
  OverKey.Select(u"a").Select(u"c");
  OverKey.Select()->SetTokenOperator(toDISTINCT);
  EXPECT_TRUE(Catalog->ReturnsLiveResult(*OverKey.Root, LiveIndex));
  EXPECT_EQ(LiveIndex, Table->Indexes().FindByName(u"KeyIndex", true)->Position());
  EXPECT_TRUE(Catalog->ReturnsDistinctResult(*OverKey.Root));

  TQuery Other(u"T");
  // Two rows may share the same b, so DISTINCT would have to drop rows and the result cannot be
  // live.
  Other.Select(u"b");
  Other.Select()->SetTokenOperator(toDISTINCT);
  EXPECT_FALSE(Catalog->ReturnsLiveResult(*Other.Root, LiveIndex));
}

TEST_F(CatalogQuery, CountAndLeadingMaxAreAnsweredByFunctions) {
  // MAX(b) and MIN(a) are true because an index leads with the column, so the answer lies at one
  // end of it. MAX(c) is false because c is only second in the key. COUNT qualifies for the
  // wildcard but not for a named column.
  struct Case {
    TNOXTokenOperator Function;
    const char16_t* Column;
    bool Expected;
  } Cases[] = {{toCOUNT, u"*", true}, {toCOUNT, u"a", false}, {toMAX, u"b", true}, {toMIN, u"a", true}, {toMAX, u"c", false},
               {toSUM, u"a", false}};
  for (const Case& X : Cases) {
    TQuery Q(u"T");
    Q.SelectFunction(X.Function, X.Column);
    EXPECT_EQ(Catalog->ReturnsFunctionResult(*Q.Root), X.Expected) << ToUtf8(X.Column);
    // A lone aggregate without GROUP BY gives one row whichever way it is computed, so this holds
    // for the false cases too.
    EXPECT_TRUE(Catalog->ReturnsSingleRowResult(*Q.Root));
    int32_t LiveIndex = 0;
    EXPECT_FALSE(Catalog->ReturnsLiveResult(*Q.Root, LiveIndex)) << "aggregates are never live";
  }
  TQuery Mixed(u"T");
  // The plain column b beside the aggregate is enough to lose the single row promise.
  Mixed.SelectFunction(toMAX, u"a").Select(u"b");
  EXPECT_FALSE(Catalog->ReturnsSingleRowResult(*Mixed.Root));
}

TEST_F(CatalogQuery, ASourceInAnotherDatabaseIsFoundInThatCatalog) {
  TNOXCatalog* Stock = Config.AddCatalog(u"Stock");
  TTableBuilder Items(Stock->DefaultSchema()->Tables(), u"Items");
  Items.Column(u"n", dtInteger);
  TQuery Q(u"Items");
  Q.Table()->SetDatabaseName(u"Stock");
  // The lookup starts from Sales, which has no Items table, so finding it proves that the database
  // name on the token was followed.
  EXPECT_EQ(Catalog->GetQuerySourceTable(*Q.Root, false), &Items.Table());
  Q.Table()->SetDatabaseName(u"Nowhere");
  // An unknown database raises an error instead of returning a null table.
  ErrorOf(ErrDoesNotExist, [&] { Catalog->GetQuerySourceTable(*Q.Root, false); });
}

TEST_F(CatalogQuery, SetOperationsShapeTheResult) {
  TQuery First(u"T");
  First.Select(u"a");
  // Only the operation slot is filled and the next query stays empty, so the operator alone drives
  // the expectations here.
  First.Root->SetArgument(kQuerySetOperation, NewToken(ttCLAUSE, u"", toUNIONALL).release());
  EXPECT_TRUE(Catalog->ReturnsMergedInputResult(*First.Root));
  EXPECT_FALSE(Catalog->ReturnsDistinctResult(*First.Root));
  // The same node is switched from UNION ALL to UNION, so the change in the distinct answer comes
  // from the operator and nothing else.
  First.Root->Argument(kQuerySetOperation)->SetTokenOperator(toUNION);
  EXPECT_TRUE(Catalog->ReturnsDistinctResult(*First.Root));
  EXPECT_FALSE(Catalog->ReturnsNoTableResult(*First.Root));
  EXPECT_FALSE(Catalog->ReturnsOrderedResult(*First.Root));
  int32_t LiveIndex = 0;
  EXPECT_FALSE(Catalog->ReturnsLiveResult(*First.Root, LiveIndex));
}

// The names of Table's indexes, each followed by its result columns' positions.
String IndexShape(TNOXBaseTable& Table) {
  String Shape;
  for (int32_t i = 0; i < Table.Indexes().Count(); ++i) {
    TNOXIndex* Index = Table.Indexes().GetIndex(i);
    Shape += (Shape.empty() ? u"" : u" ") + Index->GetName();
    // Positions are those of the source columns in the result table, where 0 is the row ID. An
    // index X on columns 1 and 2 followed by Y on 3 gives "X 1 2 Y 3".
    for (int32_t c = 0; c < Index->IndexColumns().Count(); ++c)
      Shape += u" " + IntegerToStr(Index->IndexColumns().GetIndexColumn(c)->GetSourceColumn()->Position());
  }
  return Shape;
}

TEST_F(CatalogQuery, ResultTablesGetTheIndexesTheirQueryNeeds) {
  TQuery NoKey(u"T");
  NoKey.Select(u"b");
  TNOXBaseTable Plain(&Config, Catalog);
  Plain.SetName(u"Result");
  Catalog->BuildResultTable(*NoKey.Root, &Plain, true, true);
  EXPECT_EQ(IndexShape(Plain), u"__OrderBy 0 __PrimaryKey 0") << "insertion order without key columns";
  EXPECT_EQ(Plain.Columns().GetColumn(1)->Origin(), u"T.b");

  TQuery KeyColumns(u"T");
  // Selected as c, a, the result has c at position 1 and a at 2. Select order gives "1 2"; the
  // key's own order, a before c, would have given "2 1".
  KeyColumns.Select(u"c").Select(u"a");
  TNOXBaseTable Keyed(&Config, Catalog);
  Keyed.SetName(u"Result");
  Catalog->BuildResultTable(*KeyColumns.Root, &Keyed, false, false);
  EXPECT_EQ(IndexShape(Keyed), u"__OrderBy 1 2") << "the selected key columns, in select order";

  TQuery Grouped(u"T");
  Grouped.Select(u"a");
  TNOXExprTree GroupItem = NewToken(ttSELECTCOLUMN);
  GroupItem->AddArgument(NewToken(ttSELECTCOLUMNREF).release());
  // The grouping item names its select item by a zero-based position. Select item 0 becomes result
  // column 1, because the row ID takes column 0, hence "__GroupBy 1".
  GroupItem->Argument(0)->SetPosition(0);
  Grouped.Root->SetArgument(8, NewToken(ttCLAUSE).release());
  Grouped.Root->Argument(8)->AddArgument(GroupItem.release());
  // UNION needs duplicates removed, which accounts for the __Distinct index over the one selected
  // column.
  Grouped.Root->SetArgument(kQuerySetOperation, NewToken(ttCLAUSE, u"", toUNION).release());
  TNOXBaseTable Union(&Config, Catalog);
  Union.SetName(u"Result");
  Catalog->BuildResultTable(*Grouped.Root, &Union, false, false);
  EXPECT_EQ(IndexShape(Union), u"__GroupBy 1 __Distinct 1");
}

// Per result column after the row ID: K origin in the primary key, U in a unique constraint, - neither.
String OriginFlags(TNOXVirtualTable& Result) {
  String Flags;
  // Starts at 1 to skip the row ID. In the choice below K is tested first, so a column flagged as
  // both shows as K.
  for (int32_t i = 1; i < Result.Columns().Count(); ++i) {
    const TNOXColumn* Column = Result.Columns().GetColumn(i);
    Flags += Column->OriginKey() ? u"K" : Column->OriginUnique() ? u"U" : u"-";
  }
  return Flags;
}

TEST_F(CatalogQuery, ResultColumnsKnowWhetherTheirOriginIsAKeyColumn) {
  // These builders are temporaries; what they add stays in the table after they are gone.
  TTableBuilder(*Table).Constraint(u"UniqueB", ctUnique, {B});
  TTableBuilder(*Table).Column(u"d", dtInteger);
  TQuery Q(u"T");
  Q.Select(u"a").Select(u"b").Select(u"d");
  TNOXBaseTable WithOrigins(&Config, Catalog), Without(&Config, Catalog);
  WithOrigins.SetName(u"Result");
  Without.SetName(u"Result");
  // The two calls differ only in the third argument, which decides whether origins are looked up:
  // with it a, b and d give KU-, without it no column is flagged.
  Catalog->BuildResultTable(*Q.Root, &WithOrigins, true, false);
  Catalog->BuildResultTable(*Q.Root, &Without, false, false);
  EXPECT_EQ(OriginFlags(WithOrigins), u"KU-");
  EXPECT_EQ(OriginFlags(Without), u"---");

  TNOXCatalog* Stock = Config.AddCatalog(u"Stock");
  TTableBuilder Items(Stock->DefaultSchema()->Tables(), u"Items");
  TNOXColumn* N = Items.Column(u"n", dtInteger);
  TNOXColumn* M = Items.Column(u"m", dtInteger);
  Items.Constraint(u"Key", ctPrimaryKey, {N});
  Items.Constraint(u"UniqueM", ctUnique, {M});
  TQuery Other(u"Items");
  Other.Table()->SetDatabaseName(u"Stock");
  // The unique m is selected before the key column n, so the flags read UK, in select order rather
  // than table order.
  Other.Select(u"m").Select(u"n");
  TNOXBaseTable Live(&Config, Catalog);
  Live.SetName(u"Live");
  Catalog->BuildLiveResultTable(*Other.Root, &Live);
  EXPECT_EQ(OriginFlags(Live), u"UK") << "a live source in another database is looked up in its own catalog";
}

TEST_F(CatalogQuery, TheUpdatesTableHasItsFixedColumnsAndIndexes) {
  TNOXBaseTable Updates(&Config, Catalog);
  Catalog->BuildUpdatesTable(&Updates);
  String Names;
  // A space follows each name, which is why the expected text ends with one.
  for (int32_t i = 0; i < Updates.Columns().Count(); ++i) Names += Updates.Columns().GetColumn(i)->GetName() + u" ";
  EXPECT_EQ(Names, u"__RowID TableName UpdateType UpdateTimeStamp Manifest KeyData RowData ");
  EXPECT_TRUE(Updates.Columns().GetColumn(1)->IgnoreCase());
  EXPECT_EQ(IndexShape(Updates), u"__PrimaryKey 0 TableName 1 UpdateType 2 UpdateTimeStamp 3");
}

}  // namespace
}  // namespace nox::test
