// Query validation: binds and types one query block with its derived tables and set-operation
// members, and reshapes its tree for the executor. Joins move to the table that drives them,
// single-table conditions move out of WHERE and ON into the tables' condition lists, every select
// column gets a unique name, GROUP BY, ORDER BY, HAVING and aggregate parts become references to
// (possibly hidden) select columns, AVG, RUNSUM and STDDEV are split into their SUM, SUMSQUARE
// and COUNT parts, and the dynamic parameters stay in text order.
#include "noxvalidater.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "noxliteral.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

constexpr int32_t kMaxGroupOrderItems = 256;
// Length of a character or byte select expression whose length is unknown; longer than the
// largest inline length a column becomes a large object.
constexpr int32_t kDefaultSelectLength = 60;
constexpr int32_t kMaxInlineSelectLength = 1024;
constexpr StringView kRowIDColumnName = u"__RowID";

TNOXTokenOperator SetOperatorOf(const TNOXExprToken& query) {
  const TNOXExprToken* mark = query.Argument(kQuerySetOperation);
  return mark ? mark->TokenOperator() : toNONE;
}

bool IsAggregateCall(const TNOXExprToken* token) {
  return token && token->TokenType() == ttFUNCREF && IsAggregateOperator(token->TokenOperator());
}

bool IsCrossJoin(const TNOXExprToken* join) { return join && join->TokenOperator() == toCROSSJOIN; }

// The name a FROM entry is known by in its query: its correlation name, else its table name.
const String& EffectiveTableName(const TNOXExprToken& table) {
  return table.CorrelationName().empty() ? table.Name() : table.CorrelationName();
}

// The FROM entries of a query (none without a FROM clause).
std::span<TNOXExprToken* const> FromTables(const TNOXExprToken& query) {
  const TNOXExprToken* from = query.Argument(kQueryFromList);
  return from ? from->ArgumentTokens() : std::span<TNOXExprToken* const>{};
}

// table is one of query's FROM entries.
bool IsFromEntryOf(const TNOXExprToken& query, const TNOXExprToken* table) {
  if (!table) return false;
  for (const TNOXExprToken* entry : FromTables(query)) {
    if (entry == table) return true;
  }
  return false;
}

// Replaces node in its upper node (operand or argument) by replacement; nil removes an argument.
void ReplaceInUpper(TNOXExprToken& node, TNOXExprToken* replacement) {
  TNOXExprToken* upper = node.UpperToken();
  if (!upper) return;
  if (upper->LeftToken() == &node) {
    upper->SetLeftToken(replacement);
  } else if (upper->RightToken() == &node) {
    upper->SetRightToken(replacement);
  } else {
    for (int32_t i = 0; i < upper->NumArguments(); ++i) {
      if (upper->Argument(i) != &node) continue;
      if (replacement) {
        upper->SetArgument(i, replacement);
      } else {
        upper->DeleteArgument(i);
      }
      break;
    }
  }
  node.SetUpperToken(nullptr);
}

// An AND that lost operands (to table condition lists or other joins): with one operand left it is
// replaced by that operand, with none it is removed and freed.
void CollapseAnd(TNOXExprToken& condition) {
  TNOXExprToken* left = condition.LeftToken();
  TNOXExprToken* right = condition.RightToken();
  if (left && right) return;
  condition.SetLeftToken(nullptr);
  condition.SetRightToken(nullptr);
  ReplaceInUpper(condition, left ? left : right);
  delete &condition;
}

// The column references of a condition walk over token, in walk order.
std::vector<TNOXExprToken*> ColumnRefsInCondition(TNOXExprToken* token) {
  std::vector<TNOXExprToken*> refs;
  ForEachConditionNode(token, [&refs](TNOXExprToken& node) {
    if (node.TokenType() != ttCOLUMNREF) return true;
    refs.push_back(&node);
    return false;
  });
  return refs;
}

bool BeforeInText(const TNOXExprToken& a, const TNOXExprToken& b) {
  return a.Line() < b.Line() || (a.Line() == b.Line() && a.Col() < b.Col());
}

// The column reference that comes first in the text among those accepted by keep, or nil.
template <class Keep>
TNOXExprToken* FirstColumnRefInText(TNOXExprToken* token, Keep&& keep) {
  TNOXExprToken* first = nullptr;
  for (TNOXExprToken* ref : ColumnRefsInCondition(token)) {
    if (keep(*ref) && (!first || BeforeInText(*ref, *first))) first = ref;
  }
  return first;
}

// The first of refs in the text; refs is not empty.
TNOXExprToken* FirstInText(const std::vector<TNOXExprToken*>& refs) {
  return *std::min_element(refs.begin(), refs.end(),
                           [](const TNOXExprToken* a, const TNOXExprToken* b) { return BeforeInText(*a, *b); });
}

// The column references under token, inside its sub-queries too, that read one of query's FROM
// entries, each once.
std::vector<TNOXExprToken*> OwnColumnRefsOf(TNOXExprToken& token, const TNOXExprToken& query) {
  std::vector<TNOXExprToken*> refs;
  std::vector<TNOXExprToken*> pending{&token};
  while (!pending.empty()) {
    TNOXExprToken* node = pending.back();
    pending.pop_back();
    if (node->TokenType() == ttCOLUMNREF && IsFromEntryOf(query, node->SourceToken()) &&
        std::find(refs.begin(), refs.end(), node) == refs.end()) {
      refs.push_back(node);
    }
    for (TNOXExprToken* argument : node->ArgumentTokens()) {
      if (argument) pending.push_back(argument);
    }
    if (node->RightToken()) pending.push_back(node->RightToken());
    if (node->LeftToken()) pending.push_back(node->LeftToken());
  }
  return refs;
}

// The first column reference in the text of query's select expression: one the expression makes
// itself, or one a sub-query under it makes to query's columns; nil when there is none.
TNOXExprToken* FirstItemColumnRef(TNOXExprToken& expression, const TNOXExprToken& query) {
  std::vector<TNOXExprToken*> refs = ColumnRefsInCondition(&expression);
  if (ContainsQuery(&expression)) {
    const std::vector<TNOXExprToken*> inner = OwnColumnRefsOf(expression, query);
    refs.insert(refs.end(), inner.begin(), inner.end());
  }
  return refs.empty() ? nullptr : FirstInText(refs);
}

// The select column whose expression contains token, or nil.
const TNOXExprToken* EnclosingSelectColumn(const TNOXExprToken& token) {
  for (const TNOXExprToken* node = &token; node; node = node->UpperToken()) {
    if (node->TokenType() == ttSELECTCOLUMN) return node;
    if (node->TokenType() == ttQUERY) return nullptr;
  }
  return nullptr;
}

// The FROM entries of query that the column references of a condition walk over token use.
std::vector<const TNOXExprToken*> TablesOf(TNOXExprToken* token, const TNOXExprToken& query) {
  std::vector<const TNOXExprToken*> tables;
  for (const TNOXExprToken* ref : ColumnRefsInCondition(token)) {
    if (IsFromEntryOf(query, ref->SourceToken())) tables.push_back(ref->SourceToken());
  }
  return tables;
}

// A comparison of columns of two different FROM entries of the query.
bool IsJoinComparison(const TNOXExprToken& token, const TNOXExprToken& query) {
  if (token.TokenType() != ttBINARY || !IsComparisonOperator(token.TokenOperator())) return false;
  const std::vector<const TNOXExprToken*> left = TablesOf(token.LeftToken(), query);
  const std::vector<const TNOXExprToken*> right = TablesOf(token.RightToken(), query);
  for (const TNOXExprToken* a : left) {
    for (const TNOXExprToken* b : right) {
      if (a != b) return true;
    }
  }
  return false;
}

// What a condition says about the tables of its query. The facts of an AND or OR follow from those
// of its operands, so a long chain of them is summed up in one pass without recursion.
struct TConditionFacts {
  const TNOXExprToken* Table = nullptr;  // the one FROM entry its columns use, when one
  bool ManyTables = false;               // its columns use two FROM entries or more
  bool Mixes = false;                    // MixesTableColumns holds
  bool Correlated = false;               // it holds a correlated sub-query
  bool ColumnRefs = false;               // it holds a column reference of any query
  bool JoinComparison = false;           // it is or holds a join comparison
};

using TConditionFactsMap = std::unordered_map<const TNOXExprToken*, TConditionFacts>;

// Whether column references of leaf (a condition of query) bind to two different sources that
// query encloses, without which MixesTableColumns cannot hold. It spares asking that, which climbs
// to the query from every node, for each term of a long chain over one table.
bool MayMixTables(TNOXExprToken& leaf, const TNOXExprToken& query) {
  const TNOXExprToken* first = nullptr;
  for (const TNOXExprToken* ref : ColumnRefsInCondition(&leaf)) {
    const TNOXExprToken* source = ref->SourceToken();
    if (!source || source == first || FindEnclosingQuery(source) != &query) continue;
    if (first) return true;
    first = source;
  }
  return false;
}

TConditionFacts LeafFacts(TNOXExprToken& leaf, const TNOXExprToken& query) {
  TConditionFacts facts;
  for (const TNOXExprToken* table : TablesOf(&leaf, query)) {
    if (facts.Table && facts.Table != table) facts.ManyTables = true;
    facts.Table = table;
  }
  facts.Mixes = MayMixTables(leaf, query) && MixesTableColumns(&leaf);
  facts.Correlated = ContainsCorrelatedQuery(&leaf);
  facts.ColumnRefs = ContainsColumnRef(&leaf);
  facts.JoinComparison = IsJoinComparison(leaf, query);
  return facts;
}

// An AND or OR over operands of these facts: it mixes tables when an operand does, or when
// columns of one operand and columns of the other come from different tables.
TConditionFacts CombinedFacts(const TConditionFacts& left, const TConditionFacts& right) {
  TConditionFacts facts;
  const bool bothUseTables = left.Table && right.Table;
  const bool differ = bothUseTables && (left.ManyTables || right.ManyTables || left.Table != right.Table);
  facts.Table = left.Table ? left.Table : right.Table;
  facts.ManyTables = left.ManyTables || right.ManyTables || differ;
  facts.Mixes = left.Mixes || right.Mixes || differ;
  facts.Correlated = left.Correlated || right.Correlated;
  facts.ColumnRefs = left.ColumnRefs || right.ColumnRefs;
  facts.JoinComparison = left.JoinComparison || right.JoinComparison;
  return facts;
}

// The facts of condition and of every AND and OR node in it, children before parents.
TConditionFactsMap ConditionFacts(TNOXExprToken& condition, const TNOXExprToken& query) {
  TConditionFactsMap facts;
  std::vector<std::pair<TNOXExprToken*, bool>> stack{{&condition, false}};  // node, operands done
  while (!stack.empty()) {
    auto [node, operandsDone] = stack.back();
    stack.pop_back();
    if (!IsAndOr(*node)) {
      facts[node] = LeafFacts(*node, query);
    } else if (operandsDone) {
      facts[node] = CombinedFacts(facts[node->LeftToken()], facts[node->RightToken()]);
    } else {
      stack.emplace_back(node, true);
      stack.emplace_back(node->RightToken(), false);
      stack.emplace_back(node->LeftToken(), false);
    }
  }
  return facts;
}

}  // namespace

std::span<TNOXExprToken* const> TNOXExprValidater::ArgumentsOf(const TNOXExprToken* token) {
  return token ? token->ArgumentTokens() : std::span<TNOXExprToken* const>{};
}

// ---------------------------------------------------------------------------------------------
// The query block

void TNOXExprValidater::ValidateQuery(TNOXExprToken& query) {
  const TNOXExprToken* upper = query.UpperToken();
  if (query.TokenOperator() == toNONE && SetOperatorOf(query) == toNONE && upper &&
      upper->TokenOperator() != toDERIVED) {
    query.SetTokenOperator(toUNCORRELATED);
  }
  // The parameter list of the statement's outermost query; the list's Position is where the next
  // dynamic parameter goes.
  TNOXExprToken* outer = FindOuterQuery(query.Argument(kQueryParams));
  TNOXExprToken* params = outer ? outer->Argument(kQueryParams) : nullptr;
  if (params && params->Position() == -1) params->SetPosition(0);
  const int32_t fromStart = params ? params->Position() : 0;

  const std::vector<const TNOXExprToken*> turned = ValidateFromClause(query);

  // Parameters of the select and INTO lists go before those of the FROM clause, as in the text.
  const int32_t fromEnd = params ? params->Position() : 0;
  if (params) params->SetPosition(fromStart);
  ValidateSelectList(query);
  ValidateIntoList(query);
  if (params) params->SetPosition(params->Position() + fromEnd - fromStart);

  ValidateWhereClause(query);
  DistributeJoinConditions(query, turned);

  ValidateGroupBy(query);
  ValidateHaving(query);
  ValidateSetMember(query);
  AddImplicitOrderBy(query);
  ValidateOrderBy(query);
  CheckSelectColumnRefs(query, true);
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  for (int32_t i = 0; i < list.NumArguments(); ++i) {
    TNOXExprToken* expression = list.Argument(i)->Argument(0);
    ResolveAggregateRefs(query, *expression, false, ContainsAggregate(expression));
  }
  ValidateRange(query);
}

void TNOXExprValidater::ValidateWhereClause(TNOXExprToken& query) {
  TNOXExprToken* where = query.Argument(kQueryWhere);
  if (!where) return;
  ValidateConditions(*where);
  DistributeWhereConditions(query);
}

void TNOXExprValidater::ValidateConditions(TNOXExprToken& clause) {
  TNOXScopedSetting<bool> transform(FTransformBooleans, true);
  for (int32_t i = 0; i < clause.NumArguments(); ++i) {
    TNOXExprToken* condition = clause.Argument(i);
    ValidateExpr(condition);
    CheckDataType(*condition, TNOXTypeSet{dtBoolean}, TNOXTypeSet{0});
    clause.SetArgument(i, PushDownNot(condition, false));
  }
}

// ---------------------------------------------------------------------------------------------
// FROM clause and joins

std::vector<const TNOXExprToken*> TNOXExprValidater::ValidateFromClause(TNOXExprToken& query) {
  TNOXExprToken* from = query.Argument(kQueryFromList);
  if (!from) return {};
  if (from->NumArguments() == 0) RaiseExpectedError(*from, u"table name");
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TNOXExprToken& table = *from->Argument(i);
    table.SetPosition(i);
    if (table.TokenOperator() == toDERIVED) ValidateQuery(*table.Argument(kTableDerivedQuery));
    Expr()->OpenTokenDatabase(table);
    ResolveReference(table, ttTABLEREF);
    TableFound(table);
  }
  for (TNOXExprToken* table : from->ArgumentTokens()) {
    TNOXExprToken& joins = *table->Argument(kTableJoins);
    for (int32_t j = 0; j < joins.NumArguments(); ++j) {
      TNOXExprToken& join = *joins.Argument(j);
      join.SetPosition(j);
      if (!IsCrossJoin(&join)) ValidateConditions(join);
    }
  }
  for (TNOXExprToken* table : from->ArgumentTokens()) CheckDuplicateTableName(query, *table);
  MoveJoinsToSource(query);
  std::vector<const TNOXExprToken*> turned = ReverseRightOuterJoins(query);
  ReverseMultiplyJoinedTables(query);
  NumberFromTables(query, true);
  return turned;
}

void TNOXExprValidater::CheckDuplicateTableName(TNOXExprToken& query, TNOXExprToken& table) {
  const TNOXExprToken& from = *query.Argument(kQueryFromList);
  for (const TNOXExprToken* earlier : from.ArgumentTokens()) {
    if (earlier == &table) break;
    if (SameTextIgnoreCase(EffectiveTableName(*earlier), EffectiveTableName(table))) {
      RaiseInvalidExprError(table, u"duplicate table or table correlation name found");
    }
  }
  if (!table.CorrelationName().empty() && !IsValidIdentifier(table.CorrelationName())) {
    RaiseInvalidExprError(table, u"invalid correlation name");
  }
}

void TNOXExprValidater::MoveJoinsToSource(TNOXExprToken& query) {
  const TNOXExprToken& from = *query.Argument(kQueryFromList);
  for (int32_t t = from.NumArguments() - 1; t >= 0; --t) {
    TNOXExprToken& table = *from.Argument(t);
    TNOXExprToken& joins = *table.Argument(kTableJoins);
    for (int32_t j = joins.NumArguments() - 1; j >= 0; --j) {
      TNOXExprToken* join = joins.Argument(j);
      if (IsCrossJoin(join)) continue;
      // The FROM entry placed last before the joined table whose columns the conditions use.
      TNOXExprToken* source = nullptr;
      for (TNOXExprToken* candidate : from.ArgumentTokens()) {
        if (candidate->Position() >= join->TargetToken()->Position()) continue;
        if (!JoinReferencesTable(*join, candidate)) continue;
        if (!source || candidate->Position() > source->Position()) source = candidate;
      }
      if (!source || source == &table) continue;
      joins.DeleteArgument(j);
      TNOXExprToken& sourceJoins = *source->Argument(kTableJoins);
      sourceJoins.InsertArgument(JoinInsertPosition(*source, *join), join);
    }
  }
}

namespace {

// The FROM entry whose join list holds a join other than a cross join to table; nil for the first
// table of a comma-separated FROM item.
TNOXExprToken* JoiningTable(const TNOXExprToken& query, const TNOXExprToken* table) {
  for (TNOXExprToken* entry : FromTables(query)) {
    for (const TNOXExprToken* join : JoinsOf(*entry)) {
      if (!IsCrossJoin(join) && join->TargetToken() == table) return entry;
    }
  }
  return nullptr;
}

// The join entry of any kind that reaches table; nil for the driving table.
const TNOXExprToken* JoinReaching(const TNOXExprToken& query, const TNOXExprToken& table) {
  for (const TNOXExprToken* entry : FromTables(query)) {
    for (const TNOXExprToken* join : JoinsOf(*entry)) {
      if (join->TargetToken() == &table) return join;
    }
  }
  return nullptr;
}

// The FROM entry whose join list holds join.
TNOXExprToken& TableOfJoin(const TNOXExprToken& query, const TNOXExprToken& join) {
  for (TNOXExprToken* entry : FromTables(query)) {
    if (IndexOfArgument(JoinListOf(*entry), &join) >= 0) return *entry;
  }
  throw Exception(u"join entry outside its query");
}

// table's place in written (the FROM tables as the query wrote them).
std::ptrdiff_t WrittenPlace(const std::vector<TNOXExprToken*>& written, const TNOXExprToken* table) {
  return std::find(written.begin(), written.end(), table) - written.begin();
}

// Takes join out of its table's join list.
void DetachJoin(const TNOXExprToken& query, TNOXExprToken& join) {
  TNOXExprToken& joins = JoinListOf(TableOfJoin(query, join));
  joins.DeleteArgument(IndexOfArgument(joins, &join));
}

// The operands of condition's tree of ANDs (condition itself when it is no AND).
std::vector<TNOXExprToken*> ConjunctsOf(TNOXExprToken& condition) {
  std::vector<TNOXExprToken*> conjuncts;
  std::vector<TNOXExprToken*> stack{&condition};
  while (!stack.empty()) {
    TNOXExprToken* node = stack.back();
    stack.pop_back();
    if (IsAnd(*node) && node->LeftToken() && node->RightToken()) {
      stack.push_back(node->RightToken());
      stack.push_back(node->LeftToken());
    } else {
      conjuncts.push_back(node);
    }
  }
  return conjuncts;
}

// The inner joins that table reaches through inner joins alone.
std::vector<TNOXExprToken*> InnerJoinsBeneath(const TNOXExprToken& table) {
  std::vector<TNOXExprToken*> joins;
  std::vector<const TNOXExprToken*> pending{&table};
  while (!pending.empty()) {
    const TNOXExprToken* upper = pending.back();
    pending.pop_back();
    for (TNOXExprToken* join : JoinsOf(*upper)) {
      if (join->TokenOperator() != toINNERJOIN) continue;
      joins.push_back(join);
      pending.push_back(join->TargetToken());
    }
  }
  return joins;
}

// The table of order that condition reads (in its sub-queries too) last; nil when it reads none.
const TNOXExprToken* LastTableRead(std::span<TNOXExprToken* const> order, const TNOXExprToken& condition) {
  for (auto table = order.rbegin(); table != order.rend(); ++table) {
    if (ConditionReferencesTable(&condition, *table, true)) return *table;
  }
  return nullptr;
}

// Takes conjunct (a condition of join, or an operand of an AND in one) out of join.
void DetachConjunct(TNOXExprToken& join, TNOXExprToken& conjunct) {
  TNOXExprToken* upper = conjunct.UpperToken();
  ReplaceInUpper(conjunct, nullptr);
  if (upper != &join) CollapseAnd(*upper);
}

// Adds conjunct to join's condition: as its condition when it has none, else ANDed to it (the
// executor reads a join's first condition only).
void AddConjunct(TNOXExprToken& join, TNOXExprToken& conjunct) {
  if (join.NumArguments() == 0) {
    join.AddArgument(&conjunct);
    return;
  }
  TNOXExprToken& condition = *join.Argument(0);
  auto both = std::make_unique<TNOXExprToken>();
  both->SetTokenType(ttBINARY);
  both->SetTokenOperator(toAND);
  both->SetDataType(dtBoolean);
  both->AssignPos(condition);
  join.SetArgument(0, both.get());
  both->SetLeftToken(&condition);
  both->SetRightToken(&conjunct);
  both.release();
}

// The inner joins that source reaches through inner joins alone filter one product, so an operand
// of an AND in one of their conditions means the same in any of them whose table the walk
// positions after every table it reads. Turning a chain around positions some tables a condition
// reads after its join's table: each such operand moves to the inner join of the last table it
// reads. One whose last table lies outside those joins stays, for JoinOutOfOrder to find.
void SettleInnerConditions(const TNOXExprToken& query, const TNOXExprToken& source) {
  const std::vector<TNOXExprToken*> joins = InnerJoinsBeneath(source);
  const std::vector<TNOXExprToken*> order = JoinWalkOrder(query);
  const auto place = [&order](const TNOXExprToken* table) { return std::find(order.begin(), order.end(), table); };
  for (TNOXExprToken* join : joins) {
    const std::vector<TNOXExprToken*> conditions(join->ArgumentTokens().begin(), join->ArgumentTokens().end());
    for (TNOXExprToken* condition : conditions) {
      for (TNOXExprToken* conjunct : ConjunctsOf(*condition)) {
        const TNOXExprToken* last = LastTableRead(order, *conjunct);
        if (!last || place(last) <= place(join->TargetToken())) continue;
        const auto home = std::find_if(joins.begin(), joins.end(),
                                       [last](const TNOXExprToken* other) { return other->TargetToken() == last; });
        if (home == joins.end()) continue;
        DetachConjunct(*join, *conjunct);
        AddConjunct(**home, *conjunct);
      }
    }
  }
}

// The FROM list in the order the nested loops position its tables.
void OrderFromTablesByJoins(TNOXExprToken& query) {
  TNOXExprToken& from = *query.Argument(kQueryFromList);
  const std::vector<TNOXExprToken*> ordered = JoinWalkOrder(query);
  if (ordered.size() != static_cast<size_t>(from.NumArguments())) throw Exception(u"FROM table outside the join tree");
  for (size_t i = 0; i < ordered.size(); ++i) from.SetArgument(static_cast<int32_t>(i), ordered[i]);
  NumberFromTables(query, false);
}

}  // namespace

// Every RIGHT OUTER join becomes a LEFT OUTER join driven by its joined table, in the order they
// are written: what was joined before the joined table in its FROM item (the join's left side)
// goes under that LEFT OUTER join, and the joins written after the joined table apply to the
// joined result. Afterwards every join condition must refer only to tables the walk positions
// before its joined table.
std::vector<const TNOXExprToken*> TNOXExprValidater::ReverseRightOuterJoins(TNOXExprToken& query) {
  // The tables as written: their order tells what lies before and after a joined table.
  const std::vector<TNOXExprToken*> written(FromTables(query).begin(), FromTables(query).end());
  // A condition that reads a table written after its joined table is out of scope as written,
  // whatever order turning chains around later gives the walk.
  for (const TNOXExprToken* table : written) {
    for (const TNOXExprToken* join : JoinsOf(*table)) {
      if (join && !JoinReadsOnlyTablesBefore(written, *join)) RaiseJoinOutOfScope(*join);
    }
  }
  const auto rank = [&written](const TNOXExprToken* table) { return WrittenPlace(written, table); };
  std::vector<const TNOXExprToken*> turned;
  for (;;) {
    TNOXExprToken* rightJoin = nullptr;
    for (TNOXExprToken* table : FromTables(query)) {
      for (TNOXExprToken* join : JoinsOf(*table)) {
        if (join->TokenOperator() == toRIGHTOUTERJOIN &&
            (!rightJoin || rank(join->TargetToken()) < rank(rightJoin->TargetToken())))
          rightJoin = join;
      }
    }
    if (!rightJoin) break;
    ReverseRightOuterJoin(query, *rightJoin, written);
    turned.push_back(rightJoin);
  }
  if (turned.empty()) {
    if (const TNOXExprToken* join = JoinOutOfOrder(query)) RaiseJoinOutOfScope(*join);
  }
  return turned;
}

void TNOXExprValidater::ReverseRightOuterJoin(TNOXExprToken& query, TNOXExprToken& rightJoin,
                                              const std::vector<TNOXExprToken*>& written) {
  const auto rank = [&written](const TNOXExprToken* table) { return WrittenPlace(written, table); };
  TNOXExprToken& joined = *rightJoin.TargetToken();
  TNOXExprToken& source = TableOfJoin(query, rightJoin);
  // The left side: from the top of the source's inner-join chain, every table joined before the
  // joined table.
  std::vector<TNOXExprToken*> chain{&source};
  while (TNOXExprToken* upper = JoiningTable(query, chain.back())) {
    const TNOXExprToken& link = *JoinListOf(*upper).Argument(IndexOfJoinTo(JoinListOf(*upper), chain.back()));
    if (link.TokenOperator() != toINNERJOIN) RaiseRightJoinUnserved(joined);
    chain.push_back(upper);
  }
  TNOXExprToken& top = *chain.back();
  // The joins written after the joined table leave the left side for the joined table's list,
  // each with the tables it reaches.
  std::vector<TNOXExprToken*> later;
  const auto collectLater = [&](auto& self, const TNOXExprToken& table) -> void {
    for (TNOXExprToken* join : JoinsOf(table)) {
      if (join == &rightJoin) continue;
      if (rank(join->TargetToken()) > rank(&joined))
        later.push_back(join);
      else if (!IsCrossJoin(join))
        self(self, *join->TargetToken());
    }
  };
  collectLater(collectLater, top);
  std::sort(later.begin(), later.end(), [&rank](const TNOXExprToken* a, const TNOXExprToken* b) {
    return rank(a->TargetToken()) < rank(b->TargetToken());
  });
  for (TNOXExprToken* join : later) DetachJoin(query, *join);
  DetachJoin(query, rightJoin);
  // The chain turns around so that the source drives the left side (inner joins are symmetric).
  for (size_t i = chain.size() - 1; i > 0; --i) {
    TNOXExprToken& upper = *chain[i];
    TNOXExprToken& lower = *chain[i - 1];
    TNOXExprToken& link = *JoinListOf(upper).Argument(IndexOfJoinTo(JoinListOf(upper), &lower));
    DetachJoin(query, link);
    link.SetTargetToken(&upper);
    for (TNOXExprToken* condition : link.ArgumentTokens()) MirrorConditionComparisons(condition);
    JoinListOf(lower).InsertArgument(0, &link);
  }
  // A comma-separated FROM item before the left side now leads to the joined table.
  if (TNOXExprToken* before = FindJoiningTable(query, toCROSSJOIN, &top)) {
    JoinListOf(*before).Argument(IndexOfJoinTo(JoinListOf(*before), &top))->SetTargetToken(&joined);
  }
  rightJoin.SetTokenOperator(toLEFTOUTERJOIN);
  rightJoin.SetTargetToken(&source);
  for (TNOXExprToken* condition : rightJoin.ArgumentTokens()) MirrorConditionComparisons(condition);
  TNOXExprToken& joinedJoins = JoinListOf(joined);
  joinedJoins.InsertArgument(0, &rightJoin);
  // The joins written after it follow in written order, each after the joined table's own
  // entries whose tables it or a join beneath it reads.
  int32_t next = 1;
  for (TNOXExprToken* join : later) {
    const int32_t at = std::max(next, JoinInsertPosition(joined, *join));
    joinedJoins.InsertArgument(at, join);
    next = at + 1;
  }
  OrderFromTablesByJoins(query);
  SettleInnerConditions(query, source);
  if (JoinOutOfOrder(query)) RaiseRightJoinUnserved(joined);
}

void TNOXExprValidater::RaiseRightJoinUnserved(const TNOXExprToken& joined) {
  RaiseInvalidExprError(joined, u"a RIGHT OUTER JOIN can follow only inner joins and its condition can refer to "
                                u"only one table before it; write its table first and join the others to it with "
                                u"LEFT OUTER JOIN, or write the tables before it as a derived table");
}

void TNOXExprValidater::RaiseJoinOutOfScope(const TNOXExprToken& join) {
  RaiseInvalidExprError(*join.Argument(0), u"this expression refers to a table or column that is not in scope yet");
}

// A table that two join entries reach is made the driving side of one of them, as an inner join.
void TNOXExprValidater::ReverseMultiplyJoinedTables(TNOXExprToken& query) {
  const auto findTwice = [&query]() -> TNOXExprToken* {
    for (TNOXExprToken* table : FromTables(query)) {
      for (TNOXExprToken* join : table->Argument(kTableJoins)->ArgumentTokens()) {
        if (TableIsJoinedElsewhere(query, join, join->TargetToken())) return join;
      }
    }
    return nullptr;
  };
  // Each reversal settles one table; the bound stops a reversal that changes nothing.
  for (size_t rounds = FromTables(query).size(); rounds > 0; --rounds) {
    TNOXExprToken* join = findTwice();
    if (!join || !ReverseJoin(query, toINNERJOIN, *join->TargetToken(), false)) break;
  }
  if (TNOXExprToken* join = findTwice()) {
    RaiseInvalidExprError(*join->TargetToken(), u"this table is the target of multiple join conditions");
  }
}

// ---------------------------------------------------------------------------------------------
// Select list and INTO

void TNOXExprValidater::ValidateSelectList(TNOXExprToken& query) {
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  if (list.NumArguments() == 0) RaiseExpectedError(list, u"column expression");
  int32_t i = 0;
  while (i < list.NumArguments()) {
    TNOXExprToken& column = *list.Argument(i);
    column.SetPosition(i);
    ValidateExpr(column.Argument(0));
    TNOXExprToken& expression = *column.Argument(0);
    if (IsColumnsWildcard(&expression)) {
      if (!query.Argument(kQueryFromList)) {
        RaiseInvalidExprError(expression, u"FROM clause required for any column references");
      }
      Expr()->ExpandColumnsWildcard(query, expression.SourceToken(), i, column);
      // An expression class that cannot expand leaves the wildcard, which then fails its name.
      if (list.Argument(i) == &column) ++i;
      continue;
    }
    const int32_t type = expression.DataType();
    if ((type == dtChar || type == dtByte) && expression.Length() == 0) expression.SetLength(kDefaultSelectLength);
    if ((type == dtChar || type == dtByte) && expression.Length() > kMaxInlineSelectLength) {
      const int32_t collation = expression.Collation();
      expression.SetDataType(dtBlob);
      if (type == dtChar) {
        expression.SetSubType(dstCLOB);
        expression.SetCollation(collation);
      }
    }
    ++i;
  }
  for (TNOXExprToken* column : list.ArgumentTokens()) ValidateSelectColumn(query, *column);
  CheckSelectColumnRefs(query, false);
  if (list.NumArguments() == 1) query.AssignType(*list.Argument(0));
}

void TNOXExprValidater::ValidateSelectColumn(TNOXExprToken& query, TNOXExprToken& column) {
  SetSelectColumnName(query, column);
  const TNOXExprToken& expression = *column.Argument(0);
  if (expression.NullConstant()) {
    RaiseInvalidExprError(expression, u"a constant NULL value is not allowed as a SELECT expression");
  }
  if (query.Argument(kQuerySelectList)->TokenOperator() == toDISTINCT) CheckNotBlob(expression);
  column.AssignType(expression);
  column.AssignPos(expression);
}

namespace {

// The label of an aggregate in a select-column name.
StringView AggregateLabel(TNOXTokenOperator op) {
  switch (op) {
    case toAVG: return u"AVG of";
    case toCOUNT: return u"COUNT of";
    case toLIST: return u"LIST of";
    case toMAX: return u"MAX of";
    case toMIN: return u"MIN of";
    case toRUNSUM: return u"RUNSUM of";
    case toSTDDEV: return u"STDDEV of";
    case toSUM: return u"SUM of";
    default: return u"SUM SQUARES of";
  }
}

// The name of a select column written without one.
String DerivedColumnName(const TNOXExprToken& expression) {
  if (IsAggregateCall(&expression)) {
    String name(AggregateLabel(expression.TokenOperator()));
    name += u' ';
    const TNOXExprToken* argument = expression.Argument(0);
    if (IsColumnsWildcard(argument)) {
      name += u"ALL";
    } else if (argument && argument->TokenType() == ttCOLUMNREF) {
      name += argument->Name();
    } else {
      name += u"Expression";
    }
    return name;
  }
  if (expression.TokenType() == ttCOLUMNREF) return expression.Name();
  return u"Expression";
}

}  // namespace

void TNOXExprValidater::SetSelectColumnName(TNOXExprToken& query, TNOXExprToken& column) {
  const String base = column.CorrelationName().empty() ? DerivedColumnName(*column.Argument(0)) : column.CorrelationName();
  const TNOXExprToken& list = *query.Argument(kQuerySelectList);
  const auto clashes = [&list, &column](const String& name) {
    if (SameTextIgnoreCase(name, kRowIDColumnName)) return true;
    for (const TNOXExprToken* earlier : list.ArgumentTokens()) {
      if (earlier == &column) break;
      if (SameTextIgnoreCase(earlier->CorrelationName(), name)) return true;
    }
    return false;
  };
  String name = base;
  for (int32_t suffix = 1; clashes(name); ++suffix) name = base + LargeIntToStr(suffix);
  if (!IsValidIdentifier(name)) RaiseInvalidExprError(*column.Argument(0), u"invalid correlation name");
  column.SetCorrelationName(std::move(name));
}

void TNOXExprValidater::CheckSelectColumnRefs(TNOXExprToken& query, bool havingDone) {
  bool aggregates = havingDone && query.Argument(kQueryHaving);
  TNOXExprToken* columnRef = nullptr;
  for (TNOXExprToken* column : query.Argument(kQuerySelectList)->ArgumentTokens()) {
    TNOXExprToken& expression = *column->Argument(0);
    if (ContainsAggregate(&expression)) {
      aggregates = true;
    } else if (TNOXExprToken* first = FirstItemColumnRef(expression, query)) {
      columnRef = first;
    }
  }
  if (!columnRef) return;
  if (!query.Argument(kQueryFromList)) {
    RaiseInvalidExprError(*columnRef, u"FROM clause required for any column references");
  }
  // Aggregates or HAVING without GROUP BY make the whole table one group, in which a column has no
  // single value: neither where the item names it nor where a sub-query of the item does.
  if (aggregates && !query.Argument(kQueryGroupBy)) {
    RaiseInvalidExprError(*columnRef, u"GROUP BY clause required for any column references");
  }
}

void TNOXExprValidater::ValidateIntoList(TNOXExprToken& query) {
  TNOXExprToken* into = query.Argument(kQueryInto);
  if (!into) return;
  const TNOXExprToken& list = *query.Argument(kQuerySelectList);
  if (into->NumArguments() != list.NumArguments()) {
    RaiseInvalidExprError(*into->Argument(0),
                          u"the number of SELECT column must match the number of INTO clause parameters");
  }
  TNOXScopedSetting<TNOXTokenOperator> mode(FParamOperator, toOUTPUT);
  for (int32_t i = 0; i < into->NumArguments(); ++i) {
    ValidateExpr(into->Argument(i));
    TNOXExprToken& target = *into->Argument(i);
    if (target.TokenType() != ttDYNPARAMREF) RaiseExpectedError(target, u"parameter name");
    InferDynParamType(target, *list.Argument(i));
  }
}

// ---------------------------------------------------------------------------------------------
// GROUP BY, HAVING, set operations, ORDER BY, RANGE

namespace {

// The select column of list other than own whose alias expression, a bare column name, names;
// nullptr when there is none.
TNOXExprToken* AliasedColumn(const TNOXExprToken& list, const TNOXExprToken& expression, const TNOXExprToken* own) {
  if (expression.TokenType() != ttCOLUMNREF || !expression.SourceName().empty()) return nullptr;
  for (TNOXExprToken* column : list.ArgumentTokens()) {
    if (column != own && SameTextIgnoreCase(column->CorrelationName(), expression.Name())) return column;
  }
  return nullptr;
}

}  // namespace

void TNOXExprValidater::ValidateGroupBy(TNOXExprToken& query) {
  TNOXExprToken* group = query.Argument(kQueryGroupBy);
  if (!group) return;
  CheckItemCount(*group, u"GROUP BY");
  static constexpr StringView kAggregateKey = u"aggregate functions not allowed in the GROUP BY clause";
  const TNOXExprToken& list = *query.Argument(kQuerySelectList);
  for (TNOXExprToken* item : group->ArgumentTokens()) {
    ValidateCollations(*item);
    TNOXExprToken& key = *item->Argument(0);
    if (ContainsAggregate(&key)) RaiseInvalidExprError(key, kAggregateKey);
    // A key is computed from each source row before grouping, so an alias naming an item that
    // aggregates the group is no key: the name reads the source column it also names, if any,
    // and is refused otherwise.
    const TNOXExprToken* aliased = AliasedColumn(list, key, nullptr);
    const bool aggregateAlias = aliased && ContainsAggregate(aliased->Argument(0));
    ResolveSelectColumnRef(query, key, false, false, !aggregateAlias || !FromListHasColumn(query, key));
    if (ContainsAggregate(key.SourceToken()->Argument(0))) RaiseInvalidExprError(key, kAggregateKey);
  }
}

void TNOXExprValidater::CheckItemCount(TNOXExprToken& list, StringView clause) {
  if (list.NumArguments() <= kMaxGroupOrderItems) return;
  String reason = u"the maximum number of ";
  reason += clause;
  reason += u" columns (" + LargeIntToStr(kMaxGroupOrderItems) + u") exceeded";
  RaiseInvalidExprError(*list.Argument(0)->Argument(0), reason);
}

namespace {

struct TSelectListKinds {
  bool Aggregates = false;
  bool ColumnRefs = false;
  bool OnlyAggregates = true;
};

std::vector<TNOXExprToken*> VisibleColumns(const TNOXExprToken& list) {
  std::vector<TNOXExprToken*> columns;
  for (TNOXExprToken* column : list.ArgumentTokens()) {
    if (!column->Hidden()) columns.push_back(column);
  }
  return columns;
}

TSelectListKinds SelectListKinds(const TNOXExprToken& query) {
  TSelectListKinds kinds;
  for (const TNOXExprToken* column : query.Argument(kQuerySelectList)->ArgumentTokens()) {
    const TNOXExprToken* expression = column->Argument(0);
    if (ContainsAggregate(expression)) {
      kinds.Aggregates = true;
    } else {
      kinds.OnlyAggregates = false;
      if (ContainsColumnRef(expression)) kinds.ColumnRefs = true;
    }
  }
  return kinds;
}

}  // namespace

void TNOXExprValidater::ValidateHaving(TNOXExprToken& query) {
  TNOXExprToken* having = query.Argument(kQueryHaving);
  if (!having) return;
  const TSelectListKinds kinds = SelectListKinds(query);
  if (!kinds.Aggregates && kinds.ColumnRefs && !query.Argument(kQueryGroupBy)) {
    RaiseInvalidExprError(*having, u"GROUP BY clause required for any column references");
  }
  // HAVING is tested on the rows of the result, so each of its references becomes one.
  ResolveAggregateRefs(query, *having, true, true);
  ValidateExpr(query.Argument(kQueryHaving));
  BindSubQueryGroupColumns(query, *query.Argument(kQueryHaving));
  CheckDataType(*query.Argument(kQueryHaving), TNOXTypeSet{dtBoolean}, TNOXTypeSet{0});
}

std::vector<TNOXExprToken*> TNOXExprValidater::BindSubQueryGroupColumns(TNOXExprToken& query,
                                                                        TNOXExprToken& expression) {
  const std::vector<TNOXExprToken*> refs = OwnColumnRefsOf(expression, query);
  for (TNOXExprToken* ref : refs) ResolveSelectColumnRef(query, *ref, false, true, false);
  return refs;
}

void TNOXExprValidater::BindItemSubQuery(TNOXExprToken& query, TNOXExprToken& subQuery) {
  const std::vector<TNOXExprToken*> refs = BindSubQueryGroupColumns(query, subQuery);
  if (refs.empty() || query.Argument(kQueryGroupBy)) return;
  // Without GROUP BY the aggregate makes the whole table one group, in which a column has no single
  // value (the converted references keep their place in the text).
  RaiseInvalidExprError(*FirstInText(refs), u"GROUP BY clause required for any column references");
}

void TNOXExprValidater::ValidateSetMember(TNOXExprToken& query) {
  TNOXExprToken* next = query.Argument(kQueryNextQuery);
  if (!next) return;
  ValidateQuery(*next);
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  TNOXExprToken& nextList = *next->Argument(kQuerySelectList);
  if (GetVisibleColumnCount(query) != GetVisibleColumnCount(*next)) {
    RaiseInvalidExprError(*nextList.Argument(0)->Argument(0), u"column counts do not match");
  }
  const TNOXTokenOperator op = SetOperatorOf(*next);
  const bool distinctOperation = op == toUNION || op == toINTERSECT || op == toEXCEPT;
  const bool distinct = list.TokenOperator() == toDISTINCT;
  const std::vector<TNOXExprToken*> columns = VisibleColumns(list);
  const std::vector<TNOXExprToken*> others = VisibleColumns(nextList);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Errors point at the expressions, which carry the columns' types.
    TNOXExprToken& expression = *columns[i]->Argument(0);
    TNOXExprToken& other = *others[i]->Argument(0);
    CheckCompatible(other, *columns[i]);
    if (distinctOperation) {
      CheckNotBlob(expression);
      CheckNotBlob(other);
    }
    WidenResultType(*columns[i], *others[i]);
    if (distinct && columns[i]->DataType() == dtBlob) CheckNotBlob(expression);
  }
  // A one-column query used as a value carries its column's type, now widened by every member.
  if (columns.size() == 1) query.AssignType(*columns[0]);
}

void TNOXExprValidater::AddImplicitOrderBy(TNOXExprToken& query) {
  const TNOXExprToken* upper = query.UpperToken();
  if (query.TokenOperator() == toNONE || query.Argument(kQueryOrderBy) || !upper) return;
  if (upper->TokenType() != ttEXTBINARY || (upper->TokenOperator() != toIN && upper->TokenOperator() != toNOTIN)) return;
  if (SelectListKinds(query).OnlyAggregates) return;
  auto order = std::make_unique<TNOXExprToken>();
  order->SetTokenType(ttCLAUSE);
  for (const TNOXExprToken* column : VisibleColumns(*query.Argument(kQuerySelectList))) {
    auto ref = std::make_unique<TNOXExprToken>();
    ref->SetTokenType(ttCOLUMNREF);
    ref->SetName(column->CorrelationName());
    ref->SetNumArguments(2);
    ref->AssignPos(*column);
    auto item = std::make_unique<TNOXExprToken>();
    item->SetTokenType(ttSELECTCOLUMNREF);
    item->AddArgument(ref.release());
    order->AddArgument(item.release());
  }
  if (query.NumArguments() <= kQueryOrderBy) query.SetNumArguments(kQueryOrderBy + 1);
  query.SetArgument(kQueryOrderBy, order.release());
}

void TNOXExprValidater::ValidateOrderBy(TNOXExprToken& query) {
  TNOXExprToken* order = query.Argument(kQueryOrderBy);
  if (!order) return;
  const TSelectListKinds kinds = SelectListKinds(query);
  if (kinds.Aggregates && !kinds.ColumnRefs && !query.Argument(kQueryGroupBy)) {
    RaiseInvalidExprError(*order->Argument(0)->Argument(0), u"ORDER BY clause not allowed");
  }
  CheckItemCount(*order, u"ORDER BY");
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  for (TNOXExprToken* item : order->ArgumentTokens()) {
    ValidateCollations(*item);
    if (TNOXExprToken* column = OrderPositionColumn(list, *item->Argument(0))) {
      ConvertToSelectColumnRef(*item->Argument(0), *column, false);
      continue;
    }
    // The item as written, for the later members of a set operation.
    TNOXExprTree written = query.Argument(kQueryNextQuery) ? CopyExprTree(item->Argument(0)) : nullptr;
    const int32_t columns = list.NumArguments();
    ResolveSelectColumnRef(query, *item->Argument(0), false, false, true);
    if (written && list.NumArguments() > columns) AddMemberOrderColumns(query, *written);
  }
}

TNOXExprToken* TNOXExprValidater::OrderPositionColumn(const TNOXExprToken& list, const TNOXExprToken& expression) {
  if (expression.TokenType() != ttCONST || expression.DataType() != dtInteger) return nullptr;
  const std::vector<TNOXExprToken*> columns = VisibleColumns(list);
  const int32_t position = StrToInteger(expression.TokenConstant());
  if (position < 1 || size_t(position) > columns.size()) {
    RaiseInvalidExprError(expression, u"the ORDER BY position is not one of the select list's columns");
  }
  return columns[size_t(position) - 1];
}

// A column the ORDER BY of a set operation added to the first member is added to every later
// member too, at the same place and with the item's names bound in that member, so that the rows
// of all members have it.
void TNOXExprValidater::AddMemberOrderColumns(TNOXExprToken& head, const TNOXExprToken& item) {
  for (TNOXExprToken* member = head.Argument(kQueryNextQuery); member; member = member->Argument(kQueryNextQuery)) {
    TNOXExprTree copy = CopyExprTree(&item);
    copy->SetUpperToken(member->Argument(kQuerySelectList));
    ValidateExpr(copy.get());
    AddHiddenSelectColumn(*member, *copy);
  }
}

void TNOXExprValidater::ValidateRange(TNOXExprToken& query) {
  for (int32_t i = kQueryOptionsStart; i < query.NumArguments(); ++i) {
    TNOXExprToken* option = query.Argument(i);
    if (!option || option->TokenOperator() != toRANGE) continue;
    for (int32_t bound = 0; bound < 2; ++bound) {
      if (!option->Argument(bound)) continue;
      ValidateExpr(option->Argument(bound));
      TNOXExprToken& value = *option->Argument(bound);
      CheckTokenType(value, {ttCONST, ttDYNPARAMREF});
      if (value.TokenType() == ttDYNPARAMREF) {
        TNOXExprToken integer;
        integer.SetDataType(dtInteger);
        InferDynParamType(value, integer);
      }
      CheckIntegerType(value);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// References to select columns

void TNOXExprValidater::ResolveSelectColumnRef(TNOXExprToken& query, TNOXExprToken& expression, bool noConversion,
                                               bool keepBlob, bool matchAlias) {
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  // An expression inside a select column never refers to that column itself.
  const TNOXExprToken* own = EnclosingSelectColumn(expression);
  TNOXExprToken* match = matchAlias ? AliasedColumn(list, expression, own) : nullptr;
  bool added = false;
  if (!match) {
    ValidateExpr(&expression);
    for (TNOXExprToken* column : list.ArgumentTokens()) {
      if (column != own && SameExpression(column->Argument(0), &expression)) {
        match = column;
        break;
      }
    }
  }
  if (!match) {
    match = AddHiddenSelectColumn(query, expression);
    added = true;
  }
  if (!added && !noConversion) {
    // What validating the replaced expression took is released with it; a new hidden column's
    // copy keeps it instead.
    UnlockExpr(&expression);
  }
  if (added || !noConversion) ConvertToSelectColumnRef(expression, *match, keepBlob);
}

TNOXExprToken* TNOXExprValidater::AddHiddenSelectColumn(TNOXExprToken& query, TNOXExprToken& expression) {
  TNOXExprToken& list = *query.Argument(kQuerySelectList);
  auto column = std::make_unique<TNOXExprToken>();
  column->SetTokenType(ttSELECTCOLUMN);
  column->SetHidden(true);
  column->SetPosition(list.NumArguments());
  // The copy keeps the types and bindings the expression was just validated with.
  column->AddArgument(CopyExprTree(&expression).release());
  TNOXExprToken& added = *column;
  list.AddArgument(column.release());
  ValidateSelectColumn(query, added);
  return &added;
}

void TNOXExprValidater::ConvertToSelectColumnRef(TNOXExprToken& expression, TNOXExprToken& column, bool keepBlob) {
  if (!keepBlob && column.DataType() == dtBlob) RaiseInvalidExprError(expression, u"BLOB expressions not allowed");
  if (TNOXExprToken* left = expression.LeftToken()) {
    expression.SetLeftToken(nullptr);
    FreeExprTree(left);
  }
  if (TNOXExprToken* right = expression.RightToken()) {
    expression.SetRightToken(nullptr);
    FreeExprTree(right);
  }
  for (int32_t i = 0; i < expression.NumArguments(); ++i) {
    TNOXExprToken* argument = expression.Argument(i);
    expression.SetArgument(i, nullptr);
    FreeExprTree(argument);
  }
  expression.SetNumArguments(0);
  expression.SetTokenType(ttSELECTCOLUMNREF);
  expression.SetTokenOperator(toNONE);
  expression.SetTokenConstant(String());
  expression.SetSourceName(String());
  expression.SetSourceToken(&column);
  expression.AssignType(column);
}

bool TNOXExprValidater::SameExpression(const TNOXExprToken* a, const TNOXExprToken* b) const {
  // Pairs still to compare; an explicit stack keeps long operator chains off the call stack.
  std::vector<std::pair<const TNOXExprToken*, const TNOXExprToken*>> pending{{a, b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    if (x->TokenType() != y->TokenType() || x->TokenOperator() != y->TokenOperator()) return false;
    if (x->TokenType() == ttQUERY || x->SourceToken() != y->SourceToken()) return false;
    switch (x->TokenType()) {
      case ttCOLUMNREF:
        if (!SameTextIgnoreCase(x->Name(), y->Name())) return false;
        break;
      case ttCONST:
        // Case does not matter in the text of a number, date or keyword constant, but it is the
        // value of a character constant.
        if (x->DataType() != y->DataType()) return false;
        if (x->DataType() == dtChar ? x->TokenConstant() != y->TokenConstant()
                                    : !SameTextIgnoreCase(x->TokenConstant(), y->TokenConstant())) {
          return false;
        }
        break;
      case ttFUNCREF:
        if (x->TokenOperator() == toUDF && !SameTextIgnoreCase(x->Name(), y->Name())) return false;
        // An aggregate and its DISTINCT form (the token ID's flags) differ.
        if (IsAggregateOperator(x->TokenOperator()) && x->TokenID() != y->TokenID()) return false;
        break;
      default:
        break;
    }
    if (x->NumArguments() != y->NumArguments()) return false;
    pending.emplace_back(x->LeftToken(), y->LeftToken());
    pending.emplace_back(x->RightToken(), y->RightToken());
    for (int32_t i = 0; i < x->NumArguments(); ++i) pending.emplace_back(x->Argument(i), y->Argument(i));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Aggregates

namespace {

// query is the operand of IN, NOT IN or EXISTS, which take its rows rather than one value.
bool IsRowsOperand(const TNOXExprToken& query) {
  const TNOXExprToken* upper = query.UpperToken();
  if (!upper) return false;
  if (upper->TokenType() == ttFUNCREF) return upper->TokenOperator() == toEXISTS;
  return upper->TokenType() == ttEXTBINARY && (upper->TokenOperator() == toIN || upper->TokenOperator() == toNOTIN) &&
         upper->Argument(0) != &query;
}

// The parts an aggregate in the select list is computed from.
std::vector<TNOXTokenOperator> AggregateParts(TNOXTokenOperator op) {
  switch (op) {
    case toAVG: return {toSUM, toCOUNT};
    case toRUNSUM: return {toSUM};
    case toSTDDEV: return {toSUM, toSUMSQUARE, toCOUNT};
    default: return {};
  }
}

}  // namespace

void TNOXExprValidater::ResolveAggregateRefs(TNOXExprToken& query, TNOXExprToken& expression, bool inHaving,
                                             bool hasAggregate) {
  // Each node is visited before its operands; a node that becomes a reference has none left.
  std::vector<TNOXExprToken*> pending{&expression};
  while (!pending.empty()) {
    TNOXExprToken& node = *pending.back();
    pending.pop_back();
    switch (node.TokenType()) {
      case ttCOLUMNREF:
        if (hasAggregate) ResolveSelectColumnRef(query, node, false, true, true);
        break;
      case ttQUERY:
        if (inHaving) {
          // The rows of an IN or EXISTS operand are read as the condition is tested; any other
          // sub-query gives one value, which the group's row holds.
          if (!IsRowsOperand(node)) ResolveSelectColumnRef(query, node, false, true, true);
        } else if (hasAggregate) {
          // Beside an aggregate the item is computed from the group's row once the groups are
          // made, and so is the sub-query: the references it makes to this query read that row.
          BindItemSubQuery(query, node);
        }
        break;
      case ttFUNCREF:
        if (IsAggregateOperator(node.TokenOperator())) {
          ResolveAggregate(query, node);
          break;
        }
        [[fallthrough]];
      case ttBINARY:
      case ttUNARY:
      case ttEXTBINARY:
      case ttROWVALUE:
        for (TNOXExprToken* argument : node.ArgumentTokens()) {
          if (argument) pending.push_back(argument);
        }
        if (node.RightToken()) pending.push_back(node.RightToken());
        if (node.LeftToken()) pending.push_back(node.LeftToken());
        break;
      default:
        break;
    }
  }
}

void TNOXExprValidater::ResolveAggregate(TNOXExprToken& query, TNOXExprToken& aggregate) {
  for (const TNOXExprToken* argument : aggregate.ArgumentTokens()) {
    if (ContainsAggregate(argument)) RaiseInvalidExprError(aggregate, u"nested aggregate functions not allowed");
  }
  const TNOXExprToken* upper = aggregate.UpperToken();
  if (!upper || upper->TokenType() != ttSELECTCOLUMN) {
    ResolveSelectColumnRef(query, aggregate, false, true, false);
    return;
  }
  // An aggregate that is a select column itself is computed from hidden columns of its parts.
  const std::vector<TNOXTokenOperator> parts = AggregateParts(aggregate.TokenOperator());
  const int32_t first = aggregate.NumArguments();
  std::vector<TNOXExprTree> copies;
  for (TNOXTokenOperator part : parts) {
    copies.push_back(CopyExprTree(&aggregate));
    copies.back()->SetTokenOperator(part);
  }
  for (TNOXExprTree& copy : copies) aggregate.AddArgument(copy.release());
  for (size_t i = 0; i < parts.size(); ++i) {
    ResolveSelectColumnRef(query, *aggregate.Argument(first + static_cast<int32_t>(i)), false, true, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Condition distribution

bool TNOXExprValidater::AddTableCondition(TNOXExprToken& query, TNOXExprToken* condition, TNOXExprToken* join,
                                          bool inLeftSide) {
  TNOXExprToken* target = FirstColumnRefInText(
      condition, [&query](const TNOXExprToken& ref) { return IsFromEntryOf(query, ref.SourceToken()); });
  // An ON condition without columns of its own stays in its join: there it decides only that
  // join, and on the first table it would filter the whole result.
  if (!target && join) return false;
  TNOXExprToken* table = target ? target->SourceToken() : FromTables(query)[0];
  const bool innerJoin = join && join->TokenOperator() == toINNERJOIN;
  TNOXExprToken* destination = nullptr;
  if (IsJoinTargetInInnerChain(query, toLEFTOUTERJOIN, table)) {
    if (!join) return false;
    if (innerJoin) {
      // Inside the left side of a turned RIGHT OUTER join the condition decides only which rows
      // of that side partner the joined table's rows: in WHERE it would drop the joined table's
      // rows that have no partner, so it stays with its join.
      if (inLeftSide) return false;
      // The inner join nests inside the outer join above it (`a LEFT JOIN (b JOIN c ON ..)`):
      // a condition on one of its two tables filters that table, which leaves the outer join
      // without a partner where no row passes; in WHERE it would drop the outer row instead. On
      // another table it stays in its join, the only place it means what was written.
      if (table != join->TargetToken() && table != &TableOfJoin(query, *join)) return false;
      destination = table->Argument(kTableConditions);
    } else {
      // An outer join's ON condition filters only its own joined table: moved to any other
      // table (the one that drives the join, itself the outer side of an earlier join) it would
      // turn that table's columns into NULLs instead of leaving the joined table without a partner.
      if (table != join->TargetToken()) return false;
      destination = table->Argument(kTableConditions);
    }
  } else {
    // An inner join beneath an outer join decides only whether the outer row finds a partner: its
    // condition on a table above that outer join stays in it, as an outer join's does.
    if (join && (!innerJoin || IsJoinTargetInInnerChain(query, toLEFTOUTERJOIN, join->TargetToken()))) return false;
    destination = table->Argument(kTableConditions);
  }
  ReplaceInUpper(*condition, nullptr);
  destination->AddArgument(condition);
  return true;
}

namespace {

bool IsComparison(const TNOXExprToken& token) {
  return token.TokenType() == ttBINARY && IsComparisonOperator(token.TokenOperator());
}

// Puts the column side of a comparison on the left when only the right side has columns.
void ColumnsToLeft(TNOXExprToken& comparison) {
  if (!ContainsColumnRef(comparison.LeftToken()) && ContainsColumnRef(comparison.RightToken())) {
    MirrorComparison(comparison);
  }
}

// Whether a WHERE condition may move whole to the condition list of one table.
bool WhereConditionMoves(TNOXExprToken& condition, const TConditionFacts& facts) {
  if (!facts.ColumnRefs && !facts.Correlated) return true;
  if (facts.Correlated || facts.Mixes) return false;
  if (IsAndOr(condition)) return !facts.JoinComparison;
  if (IsComparison(condition)) {
    ColumnsToLeft(condition);
    return !facts.JoinComparison;
  }
  const TNOXTokenType type = condition.TokenType();
  // A NOT left over its condition (one that negating would change) moves as that condition would.
  if (type == ttUNARY && condition.TokenOperator() == toNOT && condition.LeftToken())
    return WhereConditionMoves(*condition.LeftToken(), facts);
  return type == ttEXTBINARY || type == ttFUNCREF || type == ttROWVALUE;
}

// Whether table lies in the left side of one of turned (LEFT OUTER joins that were RIGHT OUTER
// joins): some join on the way up from it to the driving table is one of them.
bool InTurnedLeftSide(const TNOXExprToken& query, const TNOXExprToken& table,
                      const std::vector<const TNOXExprToken*>& turned) {
  // A way up cannot be longer than the FROM list; the bound also stops a malformed cycle.
  size_t steps = FromTables(query).size();
  for (const TNOXExprToken* node = &table; steps > 0; --steps) {
    const TNOXExprToken* reaching = JoinReaching(query, *node);
    if (!reaching) return false;
    if (std::find(turned.begin(), turned.end(), reaching) != turned.end()) return true;
    node = &TableOfJoin(query, *reaching);
  }
  return false;
}

// Whether an ON condition may move whole to the condition list of one table. One that holds a
// correlated sub-query stays in its join, which evaluates it for each row it tests; a table's list
// would read the sub-query once, with the rows current when its filter is made.
bool JoinConditionMoves(TNOXExprToken& condition, const TConditionFacts& facts) {
  if (facts.Correlated || facts.Mixes) return false;
  if (IsAndOr(condition)) return !facts.JoinComparison;
  if (IsComparison(condition)) {
    const bool left = ContainsColumnRef(condition.LeftToken());
    const bool right = ContainsColumnRef(condition.RightToken());
    if (left == right) return false;
    ColumnsToLeft(condition);
    return true;
  }
  return condition.TokenType() == ttEXTBINARY || condition.TokenType() == ttROWVALUE;
}

}  // namespace

void TNOXExprValidater::DistributeCondition(TNOXExprToken& query, TNOXExprToken& condition, TNOXExprToken* join,
                                            bool inLeftSide) {
  const TConditionFactsMap facts = ConditionFacts(condition, query);
  // A condition that cannot move whole is split when it is an AND: its operands are handled the
  // same way, then what is left of it is collapsed. Long AND chains are walked without recursion.
  std::vector<std::pair<TNOXExprToken*, bool>> stack{{&condition, false}};  // node, operands done
  while (!stack.empty()) {
    auto [node, operandsDone] = stack.back();
    stack.pop_back();
    if (operandsDone) {
      CollapseAnd(*node);
      continue;
    }
    const TConditionFacts& nodeFacts = facts.at(node);
    const bool moves = join ? JoinConditionMoves(*node, nodeFacts) : WhereConditionMoves(*node, nodeFacts);
    if (moves && AddTableCondition(query, node, join, inLeftSide)) continue;
    if (!IsAnd(*node)) continue;
    stack.emplace_back(node, true);
    stack.emplace_back(node->RightToken(), false);
    stack.emplace_back(node->LeftToken(), false);
  }
}

void TNOXExprValidater::DistributeWhereConditions(TNOXExprToken& query) {
  TNOXExprToken* where = query.Argument(kQueryWhere);
  if (!where || FromTables(query).empty()) return;
  int32_t i = 0;
  while (i < where->NumArguments()) {
    const int32_t count = where->NumArguments();
    DistributeCondition(query, *where->Argument(i), nullptr, false);
    if (where->NumArguments() == count) ++i;
  }
}

void TNOXExprValidater::DistributeJoinConditions(TNOXExprToken& query,
                                                 const std::vector<const TNOXExprToken*>& turned) {
  for (TNOXExprToken* table : FromTables(query)) {
    const bool inLeftSide = InTurnedLeftSide(query, *table, turned);
    for (TNOXExprToken* join : table->Argument(kTableJoins)->ArgumentTokens()) {
      if (IsCrossJoin(join)) continue;
      int32_t i = 0;
      while (i < join->NumArguments()) {
        const int32_t count = join->NumArguments();
        DistributeCondition(query, *join->Argument(i), join, inLeftSide);
        if (join->NumArguments() == count) ++i;
      }
      // An inner join left without conditions joins every row: a cross join. An outer join keeps
      // its kind, so the rows of its driving table without a partner still come out.
      if (join->NumArguments() == 0 && join->TokenOperator() == toINNERJOIN) join->SetTokenOperator(toCROSSJOIN);
    }
  }
}

}  // namespace nox
