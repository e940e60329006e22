// Routines over whole token trees: copy, free, compare, walk, operator rewrites, NOT push-down,
// searches, navigation and the join rewrites that reorder a query's FROM list.
//
// A "condition walk" descends through ttBINARY operands, the ttUNARY operand and the non-nil
// arguments of ttEXTBINARY, ttFUNCREF and ttROWVALUE nodes; every other kind ends the descent.
// In a query the FROM list is argument 6, a FROM entry's condition list its argument 1 and its
// join list its argument 2; a join entry's TargetToken is the table it joins.
//
// Copy, free, compare and the walkers keep their own stacks, so trees of any depth are safe.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "noxexpr.h"

namespace nox {

// Frees a whole tree; for unique_ptr ownership of a root.
struct TNOXExprTreeDeleter {
  void operator()(TNOXExprToken* token) const noexcept;
};
// An owned token tree.
using TNOXExprTree = std::unique_ptr<TNOXExprToken, TNOXExprTreeDeleter>;

// Query argument slots.
inline constexpr int32_t kQueryParams = 0;
inline constexpr int32_t kQuerySetOperation = 1;
inline constexpr int32_t kQuerySelectList = 2;
inline constexpr int32_t kQueryInto = 5;
inline constexpr int32_t kQueryFromList = 6;
inline constexpr int32_t kQueryWhere = 7;
inline constexpr int32_t kQueryGroupBy = 8;
inline constexpr int32_t kQueryHaving = 9;
inline constexpr int32_t kQueryNextQuery = 10;
inline constexpr int32_t kQueryOrderBy = 11;
inline constexpr int32_t kQueryOptionsStart = 12;
// FROM entry argument slots.
inline constexpr int32_t kTableDerivedQuery = 0;
inline constexpr int32_t kTableConditions = 1;
inline constexpr int32_t kTableJoins = 2;

// Object kinds of CREATE, ALTER, DROP and RENAME: the statement's TokenID.
inline constexpr int32_t kKindDatabase = 1;
inline constexpr int32_t kKindFunction = 2;
inline constexpr int32_t kKindIndex = 3;
inline constexpr int32_t kKindJob = 4;
inline constexpr int32_t kKindStore = 5;
inline constexpr int32_t kKindMigrator = 6;
inline constexpr int32_t kKindProcedure = 7;
inline constexpr int32_t kKindRole = 8;
inline constexpr int32_t kKindTable = 9;
inline constexpr int32_t kKindTextFilter = 10;
inline constexpr int32_t kKindTextIndex = 11;
inline constexpr int32_t kKindTrigger = 12;
inline constexpr int32_t kKindUser = 13;
inline constexpr int32_t kKindView = 14;
inline constexpr int32_t kKindWordGenerator = 15;
inline constexpr int32_t kKindModule = 16;

// TokenID of a column reference written as the columns wildcard (`*`, `t.*`). A column whose name
// is "*" (written in double quotes) keeps TokenID 0, so comparisons and built text keep them apart.
inline constexpr int32_t kColumnsWildcardID = 1;

// A column reference written as the columns wildcard; False for nil.
inline bool IsColumnsWildcard(const TNOXExprToken* token) {
  return token && token->TokenType() == ttCOLUMNREF && token->TokenID() == kColumnsWildcardID;
}
// Makes the column reference the columns wildcard: named "*" and marked.
inline void MarkColumnsWildcard(TNOXExprToken& token) {
  token.SetName(u"*");
  token.SetTokenID(kColumnsWildcardID);
}

// ---------------------------------------------------------------------------------------------
// Walks

// Calls visit(node) for every node of the tree (operands and non-nil arguments), parents first.
template <class Visit>
void ForEachTreeNode(const TNOXExprToken* token, Visit&& visit) {
  std::vector<const TNOXExprToken*> stack;
  if (token) stack.push_back(token);
  while (!stack.empty()) {
    const TNOXExprToken* node = stack.back();
    stack.pop_back();
    visit(*node);
    const auto args = node->ArgumentTokens();
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (*it) stack.push_back(*it);
    }
    if (node->RightToken()) stack.push_back(node->RightToken());
    if (node->LeftToken()) stack.push_back(node->LeftToken());
  }
}

// The work stack of a post-order walk: each node with whether its children were pushed already.
using TNOXPostOrderStack = std::vector<std::pair<TNOXExprToken*, bool>>;

// Calls visit(node) for every node, children first: left operand, right operand, arguments, node;
// on the caller's stack, which a walk that runs again and again keeps to reuse its storage (it is
// left empty).
template <class Visit>
void ForEachTreeNodePostOrder(TNOXExprToken* token, TNOXPostOrderStack& stack, Visit&& visit) {
  stack.clear();
  if (token) stack.emplace_back(token, false);
  while (!stack.empty()) {
    auto& [node, expanded] = stack.back();
    if (expanded) {
      TNOXExprToken* done = node;
      stack.pop_back();
      visit(*done);
      continue;
    }
    expanded = true;
    TNOXExprToken* parent = node;
    const auto args = parent->ArgumentTokens();
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (*it) stack.emplace_back(*it, false);
    }
    if (parent->RightToken()) stack.emplace_back(parent->RightToken(), false);
    if (parent->LeftToken()) stack.emplace_back(parent->LeftToken(), false);
  }
}

// Calls visit(node) for every node, children first: left operand, right operand, arguments, node.
template <class Visit>
void ForEachTreeNodePostOrder(TNOXExprToken* token, Visit&& visit) {
  TNOXPostOrderStack stack;
  ForEachTreeNodePostOrder(token, stack, std::forward<Visit>(visit));
}

// Pushes the children a condition walk descends into, so that they pop in walk order.
template <class Stack>
void PushConditionChildren(const TNOXExprToken& node, Stack& stack) {
  switch (node.TokenType()) {
    case ttBINARY:
      if (node.RightToken()) stack.push_back(node.RightToken());
      if (node.LeftToken()) stack.push_back(node.LeftToken());
      break;
    case ttUNARY:
      if (node.LeftToken()) stack.push_back(node.LeftToken());
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      const auto args = node.ArgumentTokens();
      for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (*it) stack.push_back(*it);
      }
      break;
    }
    default:
      break;
  }
}

// Calls visit(node) for every node of a condition walk, parents first; visit answers whether the
// walk goes on into the node's children, which are read after the call (so visit may rewrite them).
template <class Visit>
void ForEachConditionNode(TNOXExprToken* token, Visit&& visit) {
  std::vector<TNOXExprToken*> stack;
  if (token) stack.push_back(token);
  while (!stack.empty()) {
    TNOXExprToken* node = stack.back();
    stack.pop_back();
    if (visit(*node)) PushConditionChildren(*node, stack);
  }
}

// ---------------------------------------------------------------------------------------------
// Copy, free, compare

// A deep copy; links that pointed into the source tree point to the matching copied nodes, links
// to nodes outside it stay. The copied root keeps the source root's upper node.
TNOXExprTree CopyExprTree(const TNOXExprToken* token);
// Frees the whole tree (not what is reached only through links) and sets token to nil.
void FreeExprTree(TNOXExprToken*& token) noexcept;
// True when both trees have the same shape and pairwise equal nodes (constants compared too).
bool CompareExprTree(const TNOXExprToken* a, const TNOXExprToken* b);

// ---------------------------------------------------------------------------------------------
// Operator rewrites on one node

// The comparison that holds with the operands exchanged (GE<->LE, GT<->LT; others stay).
void FlipComparison(TNOXExprToken& token);
// Exchanges the left and right operand.
void SwapOperands(TNOXExprToken& token);
// FlipComparison, then SwapOperands.
void MirrorComparison(TNOXExprToken& token);
// The logical complement of AND/OR and of a comparison; other operators stay.
void NegateOperator(TNOXExprToken& token);
// The negated predicate (BETWEEN<->NOT BETWEEN, IN<->NOT IN, ...); other operators stay.
void NegatePredicate(TNOXExprToken& token);
// a takes b's operand place in b's parent and b takes a's place; they must not share a parent.
void SwapSubtrees(TNOXExprToken& a, TNOXExprToken& b);
// Mirrors every comparison reached through ttBINARY and ttUNARY nodes.
void MirrorConditionComparisons(TNOXExprToken* token);
// Moves every NOT down onto the comparisons and predicates under it (negating them when negate);
// returns the node that replaces token in its parent. A NOT above a node that cannot be negated
// stays in the tree.
TNOXExprToken* PushDownNot(TNOXExprToken* token, bool negate);

// ---------------------------------------------------------------------------------------------
// Searches (condition walks; False for nil)

// A ttCOLUMNREF node.
bool ContainsColumnRef(const TNOXExprToken* token);
// A call of a stored function.
bool ContainsUDFRef(const TNOXExprToken* token);
// A call of an aggregate function.
bool ContainsAggregate(const TNOXExprToken* token);
// A ttQUERY node.
bool ContainsQuery(const TNOXExprToken* token);
// A correlated sub-query.
bool ContainsCorrelatedQuery(const TNOXExprToken* token);
// A ttSELECTCOLUMNREF node.
bool ContainsSelectColumnRef(const TNOXExprToken* token);
// A column reference whose source is not the first FROM entry of its enclosing query, or a
// reference to a select column of another query.
bool ContainsOtherTableColumnRef(const TNOXExprToken* token);
// A dynamic parameter reference to an input parameter; queries are searched in their select
// expressions, derived tables, FROM conditions, WHERE and HAVING.
bool ContainsInputParamRef(const TNOXExprToken* token);
// A column reference, or a row value made only of column references (not a walk).
bool IsColumnOperand(const TNOXExprToken* token);

// ---------------------------------------------------------------------------------------------
// Query predicates (token is a ttQUERY node)

// The FROM list holds more than one entry.
bool QueryHasJoins(const TNOXExprToken& query);
// A WHERE clause, or a FROM entry with conditions.
bool QueryHasFilter(const TNOXExprToken& query);
// The NO JOIN OPTIMIZE option is given.
bool QueryHasNoJoinOptimize(const TNOXExprToken& query);
// The JOIN OPTIMIZE COSTS option is given.
bool QueryHasJoinOptimizeCosts(const TNOXExprToken& query);

// ---------------------------------------------------------------------------------------------
// Navigation

// Nearest upper ttQUERY node, nil when none.
TNOXExprToken* FindEnclosingQuery(const TNOXExprToken* token);
// Nearest upper query that is plain or the first member of a set operation.
TNOXExprToken* FindHeadQuery(const TNOXExprToken* token);
// The outermost query in scope: climbs enclosing queries to a plain query that is neither a
// set-operation member nor a derived table's; else the last query reached.
TNOXExprToken* FindOuterQuery(const TNOXExprToken* token);
// Nearest upper ttFUNCTION, ttPROCEDURE or ttSCRIPT node.
TNOXExprToken* FindEnclosingRoutine(const TNOXExprToken* token);
// Nearest upper ttBLOCK node.
TNOXExprToken* FindEnclosingBlock(const TNOXExprToken* token);
// The node of a binary or unary expression that starts first in the text (ties: the right one).
const TNOXExprToken* FirstTokenInText(const TNOXExprToken* token);
// The first column reference in walk order that lies after `after` in the text (any when nil).
TNOXExprToken* NextColumnRef(TNOXExprToken* token, const TNOXExprToken* after);
// True when the tree combines columns of two FROM entries of one query other than by a comparison.
bool MixesTableColumns(const TNOXExprToken* token);

// ---------------------------------------------------------------------------------------------
// Joins (query is a ttQUERY node, table a FROM entry, join a join entry)

// A FROM entry's join entries (none without a join list).
std::span<TNOXExprToken* const> JoinsOf(const TNOXExprToken& table);
// A FROM entry's join list; raises when it has none.
TNOXExprToken& JoinListOf(const TNOXExprToken& table);
// The index of item among list's arguments; -1 when absent.
int32_t IndexOfArgument(const TNOXExprToken& list, const TNOXExprToken* item);
// The index of the entry of a join list that targets target; -1 when none.
int32_t IndexOfJoinTo(const TNOXExprToken& joins, const TNOXExprToken* target);
// The first FROM entry whose join list has a join of joinType targeting table; nil when none.
TNOXExprToken* FindJoiningTable(const TNOXExprToken& query, TNOXTokenOperator joinType, const TNOXExprToken* table);
// Some FROM entry inner-joins table.
bool IsInnerJoinTarget(const TNOXExprToken& query, const TNOXExprToken* table);
// table, or a table above it in a chain of inner or cross joins, is the target of a join of joinType.
bool IsJoinTargetInInnerChain(const TNOXExprToken& query, TNOXTokenOperator joinType, const TNOXExprToken* table);
// Numbers the FROM entries' Position by index, and with numberJoins every join list's entries.
void NumberFromTables(TNOXExprToken& query, bool numberJoins);
// The condition refers to a column of table anywhere in it (a column under IS NULL or NOT, an
// argument, a lone Boolean column; linked to a join's filter or not); with searchQueries inside its
// sub-queries too.
bool ConditionReferencesTable(const TNOXExprToken* condition, const TNOXExprToken* table, bool searchQueries = false);
// Some condition of the join entry refers to table; with searchQueries inside its sub-queries too.
bool JoinReferencesTable(const TNOXExprToken& join, const TNOXExprToken* table, bool searchQueries = false);
// A join entry other than join targets table.
bool TableIsJoinedElsewhere(const TNOXExprToken& query, const TNOXExprToken* join, const TNOXExprToken* table);
// Where join goes in table's join list: after the last join whose table, or a table beneath it,
// a condition of join or of the joins beneath join's target reads (in a sub-query too); else an
// inner join before the outer joins.
int32_t JoinInsertPosition(const TNOXExprToken& table, const TNOXExprToken& join);
// The FROM entries in the order the nested loops position them: each entry no join reaches, then
// depth first the tables of its joins in list order; each entry once.
std::vector<TNOXExprToken*> JoinWalkOrder(const TNOXExprToken& query);
// join's conditions, in their sub-queries too, read no table that order places after join's target
// (false when order lacks the target).
bool JoinReadsOnlyTablesBefore(std::span<TNOXExprToken* const> order, const TNOXExprToken& join);
// The first join whose conditions read a FROM entry written after its target (not in scope yet) or
// one the nested loops position after it; nil when none.
const TNOXExprToken* JoinOutOfOrder(const TNOXExprToken& query);
// join's conditions refer to no FROM entry placed after table other than join's own target.
bool JoinRespectsOrder(const TNOXExprToken& query, const TNOXExprToken& table, const TNOXExprToken& join);
// JoinRespectsOrder holds for every join of every FROM entry.
bool JoinConditionsRespectOrder(const TNOXExprToken& query);
// With shift moves table to anchor's recorded Position (the anchor and what follows move up);
// without exchanges the two entries' recorded positions; then renumbers the FROM list.
void MoveFromTable(TNOXExprToken& query, const TNOXExprToken& anchor, TNOXExprToken& table, bool shift);
// Makes table the driving side of the join of joinType (or else the cross join) that reaches it:
// the join entry moves to table's join list, a RIGHT OUTER join becomes LEFT OUTER with mirrored
// comparisons, and the FROM list is reordered. With keepPosition the entry keeps its index in
// the join list (last when the list is shorter). False when no join reaches table.
bool ReverseJoin(TNOXExprToken& query, TNOXTokenOperator joinType, TNOXExprToken& table, bool keepPosition);

}  // namespace nox
