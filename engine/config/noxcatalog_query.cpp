// The shape of a query's result as the query engine asks about it: grouped, ordered, distinct,
// single row, answerable from an index, or live (a cursor on the source table instead of a copy).
//
// A query token's argument slots: 1 the set operation with the next query, 2 the select list
// (DISTINCT as its operator), 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY, 10 the next query, 11 ORDER BY,
// 12 and later further clauses. A select or ORDER BY item holds its expression in slot 0, its
// COLLATE clause in slot 1 and its direction in slot 2.
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxconfigservices.h"
#include "noxerror.h"
#include "noxexpr_tree.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxviews.h"

namespace nox {

namespace {

constexpr int32_t ItemCollate = 1;
constexpr int32_t ItemDirection = 2;

// The set operations whose members are made distinct before they merge: every one but UNION ALL.
// EXCEPT ALL and INTERSECT ALL behave as EXCEPT and INTERSECT.
bool IsDistinctSetOperation(TNOXTokenOperator Operator) {
  return Operator == toEXCEPT || Operator == toEXCEPTALL || Operator == toINTERSECT || Operator == toINTERSECTALL ||
         Operator == toUNION;
}

bool IsSetOperation(TNOXTokenOperator Operator) { return IsDistinctSetOperation(Operator) || Operator == toUNIONALL; }

TNOXTokenOperator SetOperation(const TNOXExprToken& Query) {
  const TNOXExprToken* Operation = Query.Argument(kQuerySetOperation);
  return Operation ? Operation->TokenOperator() : toNONE;
}

const TNOXExprToken* ItemExpression(const TNOXExprToken* Item) { return Item ? Item->Argument(0) : nullptr; }

bool IsColumnReference(const TNOXExprToken* Token) { return Token && Token->TokenType() == ttCOLUMNREF; }

// Whether a condition left in the query's WHERE clause holds a correlated sub-query. The clause
// token only lists its conditions: each is searched on its own.
bool WhereHasCorrelatedQuery(const TNOXExprToken& Query) {
  const TNOXExprToken* Where = Query.Argument(kQueryWhere);
  for (int32_t i = 0; i < ItemCount(Where); ++i)
    if (ContainsCorrelatedQuery(Where->Argument(i))) return true;
  return false;
}

// Whether the visible items of SelectList name the visible columns of Table, all and in order.
bool SelectsAllColumnsInOrder(TNOXVirtualTable& Table, const TNOXExprToken* SelectList) {
  TNOXColumns& Columns = Table.Columns();
  int32_t Next = 0;
  const auto SkipHidden = [&] {
    while (Next < Columns.Count() && Columns.GetColumn(Next)->Hidden()) ++Next;
  };
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    const TNOXExprToken& Item = *SelectList->Argument(i);
    if (Item.Hidden()) continue;
    SkipHidden();
    const TNOXExprToken* Expression = ItemExpression(&Item);
    if (Next >= Columns.Count() || !IsColumnReference(Expression) ||
        !SameTextIgnoreCase(Expression->Name(), Columns.GetColumn(Next)->GetName()))
      return false;
    ++Next;
  }
  SkipHidden();
  return Next == Columns.Count();
}

bool IsDescending(const TNOXExprToken& Item) {
  const TNOXExprToken* Direction = Item.Argument(ItemDirection);
  return Direction && Direction->TokenOperator() == toDESC;
}

// The column an ORDER BY or select item names: its own column reference, or the column reference
// of the select item at the position it refers to; nullptr when it names none.
const TNOXExprToken* ItemColumn(const TNOXExprToken& Query, const TNOXExprToken& Item) {
  const TNOXExprToken* Expression = ItemExpression(&Item);
  if (IsColumnReference(Expression)) return Expression;
  if (!Expression || Expression->TokenType() != ttSELECTCOLUMNREF) return nullptr;
  const TNOXExprToken* Selected = ItemExpression(Query.Argument(kQuerySelectList) ?
                                                     Query.Argument(kQuerySelectList)->Argument(Expression->Position()) :
                                                     nullptr);
  return IsColumnReference(Selected) ? Selected : nullptr;
}

// The first index of Table (from the start) whose type Accept takes and that matches List.
int32_t FindMatchingIndex(TNOXCatalog& Catalog, const TNOXExprToken& Query, TNOXVirtualTable* Table,
                          const TNOXExprToken* List, bool (*Accept)(TNOXIndex&, int32_t ItemCount)) {
  TNOXIndexes& Indexes = Table->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    TNOXIndex* Index = Indexes.GetIndex(i);
    if (Accept(*Index, ItemCount(List)) && Catalog.IndexMatchesTokens(Query, Table, List, Index)) return i;
  }
  return -1;
}

// Whether some index of Table has Column as its first column.
bool ColumnLeadsIndex(TNOXVirtualTable* Table, StringView ColumnName) {
  TNOXIndexes& Indexes = Table->Indexes();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    TNOXIndexColumns& Columns = Indexes.GetIndex(i)->IndexColumns();
    if (Columns.Count() == 0) continue;
    TNOXColumn* Source = Columns.GetIndexColumn(0)->GetSourceColumn();
    if (Source && SameTextIgnoreCase(Source->GetName(), ColumnName)) return true;
  }
  return false;
}

}  // namespace

bool TNOXCatalog::ReturnsNoTableResult(const TNOXExprToken& Query) const { return !Query.Argument(kQueryFromList); }

bool TNOXCatalog::ReturnsParamsResult(const TNOXExprToken& Query) const { return Query.Argument(kQueryInto); }

bool TNOXCatalog::ReturnsGroupedResult(const TNOXExprToken& Query) const { return Query.Argument(kQueryGroupBy); }

bool TNOXCatalog::ReturnsOrderedResult(const TNOXExprToken& Query) const { return Query.Argument(kQueryOrderBy); }

bool TNOXCatalog::ReturnsMergedResult(const TNOXExprToken& Query) const { return Query.Argument(kQueryNextQuery); }

bool TNOXCatalog::ReturnsDistinctResult(const TNOXExprToken& Query) const {
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  if (SelectList && SelectList->TokenOperator() == toDISTINCT) return true;
  if (IsDistinctSetOperation(SetOperation(Query))) return true;
  const TNOXExprToken* Next = Query.Argument(kQueryNextQuery);
  return Next && IsDistinctSetOperation(SetOperation(*Next));
}

bool TNOXCatalog::ReturnsMergedInputResult(const TNOXExprToken& Query) const {
  return IsSetOperation(SetOperation(Query));
}

bool TNOXCatalog::ReturnsSingleRowResult(const TNOXExprToken& Query) const {
  // GROUP BY makes one row per group, none of an empty source, whatever its keys are: a key may
  // name no column of its own (a sub-query, a constant) and still tell rows apart.
  if (Query.Argument(kQueryGroupBy)) return false;
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  bool HasAggregate = false;
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    const TNOXExprToken* Item = ItemExpression(SelectList->Argument(i));
    if (ContainsAggregate(Item))
      HasAggregate = true;
    else if (ContainsColumnRef(Item))
      return false;
  }
  // HAVING without GROUP BY makes the whole table one group.
  return HasAggregate || Query.Argument(kQueryHaving);
}

bool TNOXCatalog::ReturnsRangedResult(const TNOXExprToken& Query) const {
  for (int32_t i = kQueryOptionsStart; i < Query.NumArguments(); ++i)
    if (Query.Argument(i) && Query.Argument(i)->TokenOperator() == toRANGE) return true;
  return false;
}

bool TNOXCatalog::ReturnsFunctionResult(const TNOXExprToken& Query) {
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  if (ItemCount(SelectList) != 1 || ItemCount(Query.Argument(kQueryFromList)) != 1) return false;
  const TNOXExprToken* Function = ItemExpression(SelectList->Argument(0));
  if (!Function || Function->TokenType() != ttFUNCREF || !IsColumnReference(Function->Argument(0))) return false;
  if (WhereHasCorrelatedQuery(Query)) return false;
  if (Function->TokenOperator() == toCOUNT) return IsColumnsWildcard(Function->Argument(0));
  const String& ColumnName = Function->Argument(0)->Name();
  if (Function->TokenOperator() != toMAX && Function->TokenOperator() != toMIN) return false;
  TNOXVirtualTable* Table = GetQuerySourceTable(Query, false);
  return Table && ColumnLeadsIndex(Table, ColumnName);
}

TNOXVirtualTable* TNOXCatalog::GetQuerySourceTable(const TNOXExprToken& Query, bool FollowViews) {
  const TNOXExprToken* FromList = Query.Argument(kQueryFromList);
  const TNOXExprToken* Item = FromList ? FromList->Argument(0) : nullptr;
  if (!Item) return nullptr;
  TNOXCatalog* ItemCatalog = this;
  if (!Item->DatabaseName().empty()) {
    TNOXConfigServices* Services = ConfigServices(Config());
    TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr;
    if (!Databases)
      throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"database", Item->DatabaseName(), u"", u""));
    auto* Entry = static_cast<TNOXDatabaseContainer*>(Databases->FindByName(Item->DatabaseName(), true));
    ItemCatalog = dynamic_cast<TNOXCatalog*>(Entry->Catalog());
    if (!ItemCatalog) Entry->CatalogNotReadError();
  }
  TNOXVirtualTable* Table =
      ItemCatalog->FindVirtualTable(ItemCatalog->GetTokenSchema(*Item, true), Item->Name(), true, true, nullptr);
  // An updateable view passes its rows through: its own source table answers (views nest at most
  // MaxViewNesting deep).
  for (int32_t Level = 0; FollowViews && Level < MaxViewNesting; ++Level) {
    auto* View = dynamic_cast<TNOXView*>(Table);
    if (!View) break;
    View->Compile();
    const TNOXExprToken* ViewQuery = View->Definition().Tokens();
    TNOXCatalog* ViewCatalog = View->Catalog();
    if (!View->Updateable() || !ViewQuery || !ViewCatalog) break;
    TNOXVirtualTable* Next = ViewCatalog->GetQuerySourceTable(*ViewQuery, false);
    if (!Next) break;
    Table = Next;
  }
  return Table;
}

bool TNOXCatalog::IndexMatchesTokens(const TNOXExprToken& Query, TNOXVirtualTable* Table,
                                     const TNOXExprToken* ListToken, TNOXIndex* Index) {
  TNOXIndexColumns& IndexColumns = Index->IndexColumns();
  bool CollationsAgree = true;
  for (int32_t i = 0; i < ItemCount(ListToken); ++i) {
    const TNOXExprToken* Item = ListToken->Argument(i);
    const TNOXExprToken* Column = Item ? ItemColumn(Query, *Item) : nullptr;
    if (!Column || i >= IndexColumns.Count()) return false;
    TNOXIndexColumn* IndexColumn = IndexColumns.GetIndexColumn(i);
    TNOXColumn* Source = IndexColumn->GetSourceColumn();
    if (!Source || !SameTextIgnoreCase(Source->GetName(), Column->Name())) return false;
    const TNOXExprToken* Collate = Item->Argument(ItemCollate);
    if (Collate && IndexColumn->Collation() != Collate->Collation()) return false;
    if (IsDescending(*Item) != IndexColumn->Descending()) return false;
    if (!Collate) {
      auto* TableColumn = static_cast<TNOXColumn*>(Table->Columns().FindByName(Column->Name(), false));
      if (!TableColumn || TableColumn->Collation() != IndexColumn->Collation()) CollationsAgree = false;
    }
  }
  return CollationsAgree;
}

bool TNOXCatalog::ReturnsLiveResult(const TNOXExprToken& Query, int32_t& LiveIndex) {
  LiveIndex = -1;
  TNOXVirtualTable* Table = GetQuerySourceTable(Query, true);
  if (!Table) return false;
  if (IsSetOperation(SetOperation(Query)) || ItemCount(Query.Argument(kQueryFromList)) != 1 ||
      Query.Argument(kQueryGroupBy) || Query.Argument(kQueryHaving) || Query.Argument(kQueryNextQuery))
    return false;
  const TNOXExprToken* SelectList = Query.Argument(kQuerySelectList);
  // A live result over a view is the view's own cursor, which shows the view's columns: only a
  // select list of exactly those columns, in their order, reads the same.
  TNOXVirtualTable* Named = GetQuerySourceTable(Query, false);
  if (dynamic_cast<TNOXView*>(Named) && !SelectsAllColumnsInOrder(*Named, SelectList)) return false;
  const TNOXExprToken* Upper = Query.UpperToken();
  const bool SubQuery = Query.TokenOperator() == toCORRELATED || Query.TokenOperator() == toUNCORRELATED;
  if (SubQuery && Upper && (Upper->TokenOperator() == toIN || Upper->TokenOperator() == toNOTIN) &&
      !IsColumnReference(ItemExpression(SelectList ? SelectList->Argument(0) : nullptr)))
    return false;
  if (SelectList && SelectList->TokenOperator() == toDISTINCT) {
    LiveIndex = FindMatchingIndex(*this, Query, Table, SelectList, [](TNOXIndex& Index, int32_t Items) {
      return Index.IndexType() == itPrimaryKey && Index.IndexColumns().Count() == Items;
    });
    if (LiveIndex < 0) return false;
  }
  for (int32_t i = 0; i < ItemCount(SelectList); ++i) {
    const TNOXExprToken* Item = ItemExpression(SelectList->Argument(i));
    if (ContainsAggregate(Item) || ContainsOtherTableColumnRef(Item) || ContainsQuery(Item) || ContainsUDFRef(Item)) {
      LiveIndex = -1;
      return false;
    }
  }
  if (WhereHasCorrelatedQuery(Query)) {
    LiveIndex = -1;
    return false;
  }
  if (const TNOXExprToken* OrderBy = Query.Argument(kQueryOrderBy)) {
    LiveIndex = FindMatchingIndex(*this, Query, Table, OrderBy,
                                  [](TNOXIndex& Index, int32_t) { return Index.IndexType() != itText; });
    return LiveIndex >= 0;
  }
  if (LiveIndex < 0) {
    const int32_t PrimaryKey = Table->Indexes().GetIndexNumberForType(itPrimaryKey);
    LiveIndex = PrimaryKey >= 0 ? PrimaryKey : 0;
  }
  return true;
}

}  // namespace nox
