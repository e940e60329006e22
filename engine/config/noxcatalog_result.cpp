// Result tables: the table a query's result is copied into (one column per select item, hidden
// indexes that group, deduplicate and order it), the live result that reads the source table, and
// the table of published updates.
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxexpr_tree.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "noxsqlscan.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// Caps passed to BuildResultIndex as MaxColumns. They count list items before hidden ones are
// skipped, and items past the cap are left out of the index without an error: DISTINCT over 130
// select items looks only at the first 128.
constexpr int32_t MaxGroupByColumns = 256;
constexpr int32_t MaxOrderByColumns = 256;
constexpr int32_t MaxDistinctColumns = 128;

// A new column of Columns named Name with the type attributes of Source (a token or a column).
template <class TSource>
TNOXColumn* AddColumn(TNOXColumns& Columns, StringView Name, const TSource& Source) {
  // The unique_ptr keeps the column until Add has returned, so an exception in a setter or in Add
  // frees it. After that it is released, because the list now holds it.
  auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Columns.GetNewObject()));
  Column->SetName(Name);
  Column->SetDataType(Source.DataType());
  Column->SetSubType(Source.SubType());
  Column->SetLength(Source.Length());
  Column->SetScale(Source.Scale());
  Column->SetCollation(Source.Collation());
  Columns.Add(Column.get());
  return Column.release();
}

// A new hidden plain index named Name, not yet in the table's list.
std::unique_ptr<TNOXIndex> NewResultIndex(TNOXVirtualTable* Table, StringView Name) {
  // GetNewObject only creates the index. Keeping it out of the list lets the caller fill in the
  // columns first and lets AddResultIndex drop it if it stays empty.
  auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(Table->Indexes().GetNewObject()));
  Index->SetName(Name);
  Index->SetIndexType(itPlain);
  Index->SetHidden(true);
  return Index;
}

// Each call adds one more key part, so the order of calls is the order of the key. Collate may be
// null, and then no collation is set here.
void AppendIndexColumn(TNOXIndex& Index, TNOXColumn* Column, const TNOXExprToken* Collate, bool Descending) {
  TNOXIndexColumns& Parts = Index.IndexColumns();
  auto Part = std::unique_ptr<TNOXIndexColumn>(static_cast<TNOXIndexColumn*>(Parts.GetNewObject()));
  Part->SetSourceColumn(Column);
  // The validator resolves the collation in the COLLATE clause's collation reference.
  if (Collate && Collate->Argument(0)) Part->SetCollation(Collate->Argument(0)->Collation());
  Part->SetDescending(Descending);
  Parts.Add(Part.release());
}

// Adds Index to Table unless it has no columns (when Optional).
void AddResultIndex(TNOXVirtualTable* Table, std::unique_ptr<TNOXIndex> Index, bool Optional) {
  // Returning here destroys the index, since the unique_ptr still owns it.
  if (Optional && Index->IndexColumns().Count() == 0) return;
  // The page size is worked out from the index's columns, so they must all be in place before this
  // call.
  AdjustIndexPageSize(Table, *Index);
  Table->Indexes().Add(Index.get());
  Index.release();
}

}  // namespace

void AdjustIndexPageSize(TNOXVirtualTable* Table, TNOXIndex& Index) {
  auto* Base = dynamic_cast<TNOXBaseTable*>(Table);
  if (!Base) return;
  const int32_t Unit = GetDefaultIndexPageSize(Base->GetConfigCharacterSet());
  const int32_t Required = Index.IndexColumns().RequiredPageSize();
  // Rounds up to a whole number of units. With a unit of 4096, a need of 5000 gives 9095 / 4096 =
  // 2 units, or 8192, while a need of exactly 4096 stays at 4096.
  const int32_t Rounded = (Required + Unit - 1) / Unit * Unit;
  // The table has one index page size for its indexes, so it is only raised here. A narrow index
  // added later must not shrink what a wider one needs.
  if (Rounded > Base->IndexPageSize()) Base->SetIndexPageSize(Rounded);
}

// Appends one index column for each usable item of ListToken, in list order. The list may be the
// select list, GROUP BY or ORDER BY. Items carry their expression in argument 0, COLLATE in
// argument 1 and the direction in argument 2. Select item i is found at table column i + 1,
// because a system column sits at 0.
void TNOXCatalog::BuildResultIndex(TNOXColumns& Columns, TNOXIndex* Index, int32_t MaxColumns,
                                   const TNOXExprToken* ListToken) {
  const int32_t Count = ListToken ? std::min(MaxColumns, ListToken->NumArguments()) : 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TNOXExprToken* Item = ListToken->Argument(i);
    if (!Item || Item->Hidden()) continue;
    const TNOXExprToken* Expression = Item->Argument(0);
    // Stays -1 when the item leads to no result column. A GROUP BY or ORDER BY item bound to the
    // select item at position 2 gives column 3, and so does the select list's own item at index 2.
    int32_t ResultColumn = -1;
    if (Expression && Expression->TokenType() == ttSELECTCOLUMNREF)
      // The select column the reference is bound to; a reference the validator converted keeps
      // the position of the expression it replaced.
      ResultColumn = (Expression->SourceToken() ? Expression->SourceToken()->Position() : Expression->Position()) + 1;
    else if (Item->TokenType() == ttSELECTCOLUMN)
      ResultColumn = i + 1;
    // Drops unresolved items (-1) and positions outside the table. Column 0 is excluded too, since
    // it is not a select item.
    if (ResultColumn < 1 || ResultColumn >= Columns.Count()) continue;
    const TNOXExprToken* Direction = Item->Argument(2);
    AppendIndexColumn(*Index, Columns.GetColumn(ResultColumn), Item->Argument(1),
                      Direction && Direction->TokenOperator() == toDESC);
  }
}

// Orders an ungrouped result by the source table's key when the query has no ORDER BY. Parts
// follow the select list and not the key: with a key on (A, B), SELECT B, A gives an index on (B,
// A).
void TNOXCatalog::BuildDefaultResultIndex(const TNOXExprToken& Query, TNOXColumns& Columns,
                                          const TNOXExprToken* SelectList, TNOXIndex* Index) {
  TNOXVirtualTable* Source = GetQuerySourceTable(Query, false);
  const TNOXExprToken* FromList = Query.Argument(kQueryFromList);
  const TNOXExprToken* FirstTable = FromList ? FromList->Argument(0) : nullptr;
  TNOXIndex* SourceKey = nullptr;
  if (Source && Source->Indexes().Count() > 0) {
    // Without a primary key the number is negative, and the source's first index serves as the key
    // instead.
    const int32_t KeyPosition = Source->Indexes().GetIndexNumberForType(itPrimaryKey);
    SourceKey = Source->Indexes().GetIndex(KeyPosition >= 0 ? KeyPosition : 0);
  }
  const int32_t Items = SelectList ? SelectList->NumArguments() : 0;
  for (int32_t i = 0; SourceKey && i < Items; ++i) {
    const TNOXExprToken* Item = SelectList->Argument(i);
    const TNOXExprToken* Expression = Item ? Item->Argument(0) : nullptr;
    if (!Item || Item->Hidden() || !Expression || Expression->TokenType() != ttCOLUMNREF) continue;
    // The key belongs to the first FROM table, so a column bound to a joined table must not match
    // by name alone. A reference with no source token is taken as the first table's.
    if (Expression->SourceToken() && Expression->SourceToken() != FirstTable) continue;
    TNOXIndexColumns& KeyColumns = SourceKey->IndexColumns();
    for (int32_t k = 0; k < KeyColumns.Count(); ++k) {
      TNOXColumn* KeyColumn = KeyColumns.GetIndexColumn(k)->GetSourceColumn();
      if (!KeyColumn || !SameTextIgnoreCase(KeyColumn->GetName(), Expression->Name())) continue;
      if (i + 1 < Columns.Count())
        AppendIndexColumn(*Index, Columns.GetColumn(i + 1), nullptr, KeyColumns.GetIndexColumn(k)->Descending());
      // A select item stands for one key part at most.
      break;
    }
  }
  // No key column was selected, or there is no key. Column 0 then keeps the index from being
  // empty.
  if (Index->IndexColumns().Count() == 0) AppendIndexColumn(*Index, Columns.GetColumn(0), nullptr, false);
}

void TNOXCatalog::BuildResultTable(const TNOXExprToken& Query, TNOXVirtualTable* Table, bool WithOrigins,
                                   bool CheckPrimaryKey) {
  // Must run before the select columns are added, because the index builders rely on select item i
  // being column i + 1.
  Table->CreateSystemColumns();
  TNOXColumns& Columns = Table->Columns();
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  const TNOXExprToken* FromList = Query.Argument(kQueryFromList);
  for (int32_t i = 0; SelectList && i < SelectList->NumArguments(); ++i) {
    const TNOXExprToken& Item = *SelectList->Argument(i);
    TNOXColumn* Column = AddColumn(Columns, Item.CorrelationName(), Item);
    // Hidden items still get a column, which keeps the positions aligned and lets ORDER BY or
    // GROUP BY reach them.
    Column->SetHidden(Item.Hidden());
    const TNOXExprToken* Expression = Item.Argument(0);
    if (!Expression || Expression->TokenType() != ttCOLUMNREF) continue;
    Column->SetDescription(Expression->CorrelationDescription());
    const TNOXExprToken* Source = Expression->SourceToken();
    // An unbound column reference is credited to the first FROM table, as in
    // BuildDefaultResultIndex.
    if (!Source && FromList) Source = FromList->Argument(0);
    if (!WithOrigins || !Source) continue;
    Column->SetOrigin(BuildQualifiedName(Source->DatabaseName(), Source->SourceName(), Source->Name(),
                                         Expression->Name(), u"Default"));
    Column->SetOriginConstraintInfo(Table);
  }
  // Rows made distinct, and the set operations' merges, find equal rows on "__Distinct".
  const bool Distinct = ReturnsDistinctResult(Query);
  const TNOXExprToken* OrderBy = Query.Argument(kQueryOrderBy);
  auto AddDistinctIndex = [&] {
    auto Index = NewResultIndex(Table, u"__Distinct");
    BuildResultIndex(Columns, Index.get(), MaxDistinctColumns, SelectList);
    AddResultIndex(Table, std::move(Index), true);
  };
  if (const TNOXExprToken* GroupBy = Query.Argument(kQueryGroupBy)) {
    auto Grouped = NewResultIndex(Table, u"__GroupBy");
    BuildResultIndex(Columns, Grouped.get(), MaxGroupByColumns, GroupBy);
    // Not optional: "__GroupBy" is added even if no item gave it a column.
    AddResultIndex(Table, std::move(Grouped), false);
    if (OrderBy) {
      auto Ordered = NewResultIndex(Table, u"__OrderBy");
      BuildResultIndex(Columns, Ordered.get(), MaxOrderByColumns, OrderBy);
      AddResultIndex(Table, std::move(Ordered), false);
    }
    // A grouped DISTINCT result is made distinct on this index once its groups are complete.
    if (Distinct) AddDistinctIndex();
  } else {
    if (Distinct) AddDistinctIndex();
    // An ungrouped result gets "__OrderBy" with or without an ORDER BY clause, while a grouped one
    // gets it only with the clause.
    auto Ordered = NewResultIndex(Table, u"__OrderBy");
    if (OrderBy)
      BuildResultIndex(Columns, Ordered.get(), MaxOrderByColumns, OrderBy);
    else
      BuildDefaultResultIndex(Query, Columns, SelectList, Ordered.get());
    AddResultIndex(Table, std::move(Ordered), false);
  }
  auto* Base = dynamic_cast<TNOXBaseTable*>(Table);
  if (CheckPrimaryKey && Base) Base->CheckForPrimaryKeyConstraint();
  Table->Validate();
}

// Unlike BuildResultTable this adds no indexes, and a plain column reference takes its type
// attributes from the source column and not from the token.
void TNOXCatalog::BuildLiveResultTable(const TNOXExprToken& Query, TNOXVirtualTable* Table) {
  Table->CreateSystemColumns();
  TNOXColumns& Columns = Table->Columns();
  TNOXVirtualTable* Source = GetQuerySourceTable(Query, false);
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  for (int32_t i = 0; SelectList && i < SelectList->NumArguments(); ++i) {
    const TNOXExprToken& Item = *SelectList->Argument(i);
    const TNOXExprToken* Expression = Item.Argument(0);
    // Computed items, and all items when there is no source table, are described by the token
    // alone and get no origin.
    if (!Expression || Expression->TokenType() != ttCOLUMNREF || !Source) {
      AddColumn(Columns, Item.CorrelationName(), Item);
      continue;
    }
    auto* SourceColumn = static_cast<TNOXColumn*>(Source->Columns().FindByName(Expression->Name(), true));
    // Skipping a hidden source column shifts the later ones, so here a column's position need not
    // be its select item's index plus one.
    if (SourceColumn->Hidden()) continue;
    TNOXColumn* Column = AddColumn(Columns, Item.CorrelationName(), *SourceColumn);
    Column->SetDescription(SourceColumn->Description());
    TNOXSchema* Schema = SchemaOfList(Source->Parent());
    // Only a schema other than the default is written into the origin: "Orders.ID" in the default
    // schema, "Sales.Orders.ID" in one named Sales.
    const bool InDefault = !Schema || Schema == FDefaultSchema;
    Column->SetOrigin((InDefault ? String() : Schema->GetName() + u".") + Source->GetName() + u"." +
                      SourceColumn->GetName());
    // The live Origin names no database: it resolves in the source's own catalog, which may be
    // another database's.
    Column->SetOriginConstraintInfo(Source);
  }
  Table->Validate();
}

void TNOXCatalog::BuildUpdatesTable(TNOXBaseTable* Table) {
  Table->CreateSystemColumns();
  Table->CreateSystemConstraint(false);
  TNOXColumns& Columns = Table->Columns();
  auto Add = [&Columns](StringView Name, int32_t DataType, int32_t SubType, int32_t Length, bool IgnoreCase) {
    auto Column = std::unique_ptr<TNOXColumn>(static_cast<TNOXColumn*>(Columns.GetNewObject()));
    Column->SetName(Name);
    Column->SetDataType(DataType);
    Column->SetSubType(SubType);
    // A length of 0 means the type takes none, so the column keeps its initial length.
    if (Length > 0) Column->SetLength(Length);
    if (IgnoreCase) Column->SetIgnoreCase(true);
    Columns.Add(Column.get());
    return Column.release();
  };
  TNOXColumn* TableName = Add(u"TableName", dtChar, dstDefault, 40, true);
  TNOXColumn* UpdateType = Add(u"UpdateType", dtChar, dstDefault, 15, true);
  TNOXColumn* TimeStamp = Add(u"UpdateTimeStamp", dtTimeStamp, 0, 0, false);
  for (StringView Name : {u"Manifest", u"KeyData", u"RowData"}) Add(Name, dtBlob, dstCLOB, 0, true);
  // One single-column index per lookup column, named after that column. The three blob columns get
  // none.
  for (TNOXColumn* Column : {TableName, UpdateType, TimeStamp}) {
    auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(Table->Indexes().GetNewObject()));
    Index->SetName(Column->GetName());
    Index->SetIndexType(itPlain);
    AppendIndexColumn(*Index, Column, nullptr, false);
    Table->Indexes().Add(Index.get());
    Index.release();
  }
}

}  // namespace nox
