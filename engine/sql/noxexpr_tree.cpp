// Tree routines: copy, free and compare whole trees, rewrite comparisons and NOTs, search
// conditions, find enclosing constructs, and reorder a query's joins.
#include "noxexpr_tree.h"

#include <algorithm>
#include <unordered_map>

#include "noxstring.h"

namespace nox {

namespace {

// The node stays in a unique_ptr while Assign runs, so an exception there cannot leak it. The
// caller owns the returned pointer and attaches the copied children itself.
TNOXExprToken* CopyNode(const TNOXExprToken& source) {
  auto node = std::make_unique<TNOXExprToken>();
  node->Assign(source, false);
  return node.release();
}

// Pushes the parts of a query in which input parameters are looked for.
void PushQueryParamParts(const TNOXExprToken& query, std::vector<const TNOXExprToken*>& stack) {
  // The stack is last-in, first-out, so HAVING is looked at before WHERE, and WHERE before the
  // FROM list. That is harmless because the walks that open queries only ask whether some node
  // matches, not which one comes first.
  auto push = [&stack](const TNOXExprToken* node) {
    if (node) stack.push_back(node);
  };
  if (const TNOXExprToken* select = query.Argument(kQuerySelectList)) {
    for (const TNOXExprToken* column : select->ArgumentTokens()) {
      if (column) push(column->Argument(0));
    }
  }
  if (const TNOXExprToken* from = query.Argument(kQueryFromList)) {
    for (const TNOXExprToken* table : from->ArgumentTokens()) {
      if (!table) continue;
      // The derived query goes on the stack as a ttQUERY node, so the walk opens it through this
      // same function and reaches nested derived tables as well.
      if (table->TokenOperator() == toDERIVED) push(table->Argument(kTableDerivedQuery));
      if (const TNOXExprToken* conditions = table->Argument(kTableConditions)) {
        for (const TNOXExprToken* condition : conditions->ArgumentTokens()) push(condition);
      }
    }
  }
  if (const TNOXExprToken* where = query.Argument(kQueryWhere)) {
    for (const TNOXExprToken* condition : where->ArgumentTokens()) push(condition);
  }
  push(query.Argument(kQueryHaving));
}

// The first node of a condition walk (pre-order, operands and arguments in order) that matches.
template <class Match>
const TNOXExprToken* FindInCondition(const TNOXExprToken* token, Match&& match, bool searchQueries = false) {
  std::vector<const TNOXExprToken*> stack;
  if (token) stack.push_back(token);
  while (!stack.empty()) {
    const TNOXExprToken* node = stack.back();
    stack.pop_back();
    // The test comes before the descent, so a ttQUERY node can itself match even when the walk
    // does not enter it; ContainsQuery and ContainsCorrelatedQuery depend on this.
    if (match(*node)) return node;
    if (searchQueries && node->TokenType() == ttQUERY) {
      PushQueryParamParts(*node, stack);
    } else {
      // PushConditionChildren pushes nothing for a ttQUERY node, so without searchQueries whatever
      // lies inside a sub-query stays invisible to the caller.
      PushConditionChildren(*node, stack);
    }
  }
  return nullptr;
}

template <class Match>
bool AnyInCondition(const TNOXExprToken* token, Match&& match) {
  return FindInCondition(token, match) != nullptr;
}

bool IsFuncRef(const TNOXExprToken& node) { return node.TokenType() == ttFUNCREF; }

// A new NOT over token, standing where token stood.
TNOXExprToken* WrapInNot(TNOXExprToken* token) {
  // Only the new node's upper link is set here. The parent still points to token until the caller
  // stores the returned wrapper in its place.
  auto wrapper = std::make_unique<TNOXExprToken>();
  wrapper->SetTokenType(ttUNARY);
  wrapper->SetTokenOperator(toNOT);
  wrapper->SetDataType(4);
  wrapper->AssignPos(*token);
  wrapper->SetUpperToken(token->UpperToken());
  wrapper->SetLeftToken(token);
  return wrapper.release();
}

bool IsNotNode(const TNOXExprToken& node) { return node.TokenType() == ttUNARY && node.TokenOperator() == toNOT; }

// A comparison, predicate, AND, OR or NOT: a condition that is True or False whatever NULLs it reads
// when the standard NULL behaviour is off (a Boolean column, parameter or function may be NULL).
bool IsTwoValuedCondition(const TNOXExprToken& node) {
  if (node.TokenType() == ttUNARY) return IsNotNode(node);
  if (node.TokenType() == ttBINARY) return IsAndOr(node) || IsComparisonOperator(node.TokenOperator());
  return node.TokenType() == ttEXTBINARY && IsPredicateOperator(node.TokenOperator());
}

// A member of an IN list that is never NULL: a constant other than NULL, or a row value with such a
// member (a row value is NULL only when all its members are).
bool IsNeverNullMember(const TNOXExprToken* member) {
  if (!member) return false;
  if (member->TokenType() == ttROWVALUE) {
    // any_of over an empty row value is False, so such a member counts as possibly NULL. Columns
    // and parameters count so too, since nothing in the tree shows their value.
    const auto members = member->ArgumentTokens();
    return std::any_of(members.begin(), members.end(), IsNeverNullMember);
  }
  return member->TokenType() == ttCONST && !SameTextIgnoreCase(member->TokenConstant(), u"NULL");
}

// Whether PushDownNot can negate the node itself and keep its answer in both NULL modes.
bool CanNegate(const TNOXExprToken& node) {
  // For example, with x NULL and y True, NOT (x AND y) is NOT True, so False, while NOT x reads
  // the NULL as False and would make NOT x OR NOT y True. The left operand of an AND must
  // therefore be two-valued.
  if (node.TokenType() == ttBINARY) {
    // Without the standard NULL behaviour an AND whose left operand is NULL answers with its right
    // operand, which an OR of the negated operands does not.
    if (node.TokenOperator() == toAND) return node.LeftToken() && IsTwoValuedCondition(*node.LeftToken());
    return node.TokenOperator() == toOR || IsComparisonOperator(node.TokenOperator());
  }
  if (node.TokenType() != ttEXTBINARY || !IsPredicateOperator(node.TokenOperator())) return false;
  if (node.TokenOperator() != toIN && node.TokenOperator() != toNOTIN) return true;
  // NOT IN negates the Boolean an IN over a sub-query gives, but over a list it has rules of its
  // own: a list of NULLs only makes it False, and without the standard NULL behaviour a NULL value
  // equals no NULL member. Only a list without NULL members is the same for both.
  const TNOXExprToken* first = node.Argument(1);
  if (first && first->TokenType() == ttQUERY) return true;
  // Argument 0 is the tested value, so the members start at 1. NOT (a IN (1, 2)) may become a NOT
  // IN (1, 2), but with (1, NULL) or (1, b) as the list the NOT has to stay above the IN.
  for (int32_t i = 1; i < node.NumArguments(); ++i) {
    if (!IsNeverNullMember(node.Argument(i))) return false;
  }
  return true;
}

// A strict order: two nodes at the same line and column are not before each other.
// FirstTokenInText and NextColumnRef both rely on this for ties.
bool Before(const TNOXExprToken& a, const TNOXExprToken& b) {
  return a.Line() < b.Line() || (a.Line() == b.Line() && a.Col() < b.Col());
}

std::vector<const TNOXExprToken*> ColumnRefsOf(const TNOXExprToken* token) {
  std::vector<const TNOXExprToken*> refs;
  // The match function records and then answers False, which keeps FindInCondition going through
  // the whole walk. Columns read only inside a sub-query are not collected.
  FindInCondition(token, [&refs](const TNOXExprToken& node) {
    if (node.TokenType() == ttCOLUMNREF) refs.push_back(&node);
    return false;
  });
  return refs;
}

// Two column references of different FROM entries of query.
bool FromDifferentTables(const TNOXExprToken& a, const TNOXExprToken& b, const TNOXExprToken* query) {
  const TNOXExprToken* sourceA = a.SourceToken();
  const TNOXExprToken* sourceB = b.SourceToken();
  // Requiring both sources to belong to query leaves out references to an outer query's tables:
  // within a sub-query, such a column is not a second table of that sub-query.
  return sourceA && sourceB && sourceA != sourceB && FindEnclosingQuery(sourceA) == query &&
         FindEnclosingQuery(sourceB) == query;
}

bool AnyPairFromDifferentTables(const std::vector<const TNOXExprToken*>& left,
                                const std::vector<const TNOXExprToken*>& right, const TNOXExprToken* query) {
  for (const TNOXExprToken* a : left) {
    for (const TNOXExprToken* b : right) {
      if (FromDifferentTables(*a, *b, query)) return true;
    }
  }
  return false;
}

// A query without a FROM list gives an empty span, so callers can loop without a test of their
// own. The span is a view into the list: take it again after entries have been added or removed.
std::span<TNOXExprToken* const> FromEntries(const TNOXExprToken& query) {
  const TNOXExprToken* from = query.Argument(kQueryFromList);
  return from ? from->ArgumentTokens() : std::span<TNOXExprToken* const>{};
}

}  // namespace

std::span<TNOXExprToken* const> JoinsOf(const TNOXExprToken& table) {
  const TNOXExprToken* joins = table.Argument(kTableJoins);
  return joins ? joins->ArgumentTokens() : std::span<TNOXExprToken* const>{};
}

// For callers that change the list, where an empty view would not do. ReverseJoin fetches both
// lists before it takes the join entry out, so a missing list raises while that entry is still in
// its place.
TNOXExprToken& JoinListOf(const TNOXExprToken& table) {
  TNOXExprToken* joins = table.Argument(kTableJoins);
  if (!joins) throw Exception(u"FROM entry without a join list");
  return *joins;
}

// Compares node addresses, not contents, so an equal but separate node is not found.
int32_t IndexOfArgument(const TNOXExprToken& list, const TNOXExprToken* item) {
  for (int32_t i = 0; i < list.NumArguments(); ++i) {
    if (list.Argument(i) == item) return i;
  }
  return -1;
}

int32_t IndexOfJoinTo(const TNOXExprToken& joins, const TNOXExprToken* target) {
  for (int32_t i = 0; i < joins.NumArguments(); ++i) {
    const TNOXExprToken* join = joins.Argument(i);
    if (join && join->TargetToken() == target) return i;
  }
  return -1;
}

namespace {

bool QueryHasOption(const TNOXExprToken& query, TNOXTokenOperator option) {
  // The options fill every argument from kQueryOptionsStart on, in no fixed order. A query with 12
  // arguments or fewer has none, and the loop does not run.
  for (int32_t i = kQueryOptionsStart; i < query.NumArguments(); ++i) {
    const TNOXExprToken* arg = query.Argument(i);
    if (arg && arg->TokenOperator() == option) return true;
  }
  return false;
}

TNOXExprToken* FindUpper(const TNOXExprToken* token, bool (*match)(const TNOXExprToken&)) {
  // The search starts at the parent, so token itself is not a candidate. FindOuterQuery depends on
  // this: calling FindEnclosingQuery on a query moves one level up instead of returning the same
  // node.
  for (TNOXExprToken* node = token ? token->UpperToken() : nullptr; node; node = node->UpperToken()) {
    if (match(*node)) return node;
  }
  return nullptr;
}

TNOXTokenOperator SetOperationOf(const TNOXExprToken& query) {
  const TNOXExprToken* mark = query.Argument(kQuerySetOperation);
  return mark ? mark->TokenOperator() : toNONE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Copy, free, compare

void TNOXExprTreeDeleter::operator()(TNOXExprToken* token) const noexcept { FreeExprTree(token); }

TNOXExprTree CopyExprTree(const TNOXExprToken* token) {
  if (!token) return nullptr;
  TNOXExprTree root(CopyNode(*token));
  // Maps each source node to its copy. Links can be moved only after the whole tree is copied,
  // because a link may lead to a node the walk has not reached yet.
  std::unordered_map<const TNOXExprToken*, TNOXExprToken*> copies{{token, root.get()}};
  std::vector<std::pair<const TNOXExprToken*, TNOXExprToken*>> stack{{token, root.get()}};
  while (!stack.empty()) {
    const auto [source, copy] = stack.back();
    stack.pop_back();
    auto copyChild = [&](const TNOXExprToken* child) -> TNOXExprToken* {
      if (!child) return nullptr;
      return CopyNode(*child);
    };
    if (TNOXExprToken* left = copyChild(source->LeftToken())) {
      // Each child is attached to its copied parent as soon as it exists, so root owns it and
      // frees it if a later step throws.
      copy->SetLeftToken(left);
      copies.emplace(source->LeftToken(), left);
      stack.emplace_back(source->LeftToken(), left);
    }
    if (TNOXExprToken* right = copyChild(source->RightToken())) {
      copy->SetRightToken(right);
      copies.emplace(source->RightToken(), right);
      stack.emplace_back(source->RightToken(), right);
    }
    for (int32_t i = 0; i < source->NumArguments(); ++i) {
      // A null argument is skipped but i still advances, so the other arguments keep their slot
      // numbers; the slots of a query or FROM entry have fixed meanings.
      if (TNOXExprToken* arg = copyChild(source->Argument(i))) {
        copy->SetArgument(i, arg);
        copies.emplace(source->Argument(i), arg);
        stack.emplace_back(source->Argument(i), arg);
      }
    }
  }
  // Links into the source tree are moved to the copies of their targets.
  for (const auto& [source, copy] : copies) {
    // The copy still holds the source's link here, so it can be looked up as a key. Copying a
    // whole query moves a column's link to the copied FROM entry, while copying only its WHERE
    // leaves the link on the original entry. A null link is not a key and stays null.
    if (auto it = copies.find(copy->SourceToken()); it != copies.end()) copy->SetSourceToken(it->second);
    if (auto it = copies.find(copy->TargetToken()); it != copies.end()) copy->SetTargetToken(it->second);
  }
  return root;
}

void FreeExprTree(TNOXExprToken*& token) noexcept {
  // The nodes still to free are chained through their upper links, which die with them.
  TNOXExprToken* pending = token;
  token = nullptr;
  // Without this, freeing a subtree would follow the root's upper link and go on to free the
  // parent it hung from. The parent's own pointer to the subtree is not cleared unless it is the
  // variable passed in.
  if (pending) pending->SetUpperToken(nullptr);
  while (pending) {
    TNOXExprToken* node = pending;
    // The next node must be read before the children are chained, because chain puts them in front
    // of it. With children L and R, R is linked to L and L to the older rest, so R is freed first.
    // Nothing is allocated, which lets the function be noexcept.
    pending = node->UpperToken();
    auto chain = [&pending](TNOXExprToken* child) {
      if (!child) return;
      child->SetUpperToken(pending);
      pending = child;
    };
    chain(node->LeftToken());
    chain(node->RightToken());
    for (TNOXExprToken* arg : node->ArgumentTokens()) chain(arg);
    delete node;
  }
}

bool CompareExprTree(const TNOXExprToken* a, const TNOXExprToken* b) {
  std::vector<std::pair<const TNOXExprToken*, const TNOXExprToken*>> stack{{a, b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    // Two missing nodes are equal, a missing one against a present one is not, so trees of
    // different shape fail here. Comparing null with null gives True.
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    // The argument counts must agree before the loop below, which uses x's count to index both
    // nodes.
    if (x->NumArguments() != y->NumArguments() || !x->Compare(*y, true)) return false;
    stack.emplace_back(x->LeftToken(), y->LeftToken());
    stack.emplace_back(x->RightToken(), y->RightToken());
    for (int32_t i = 0; i < x->NumArguments(); ++i) stack.emplace_back(x->Argument(i), y->Argument(i));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Operator rewrites

void FlipComparison(TNOXExprToken& token) {
  // EQ and NE read the same from both sides, so they need no case. This is not a negation: GE
  // becomes LE here but LT in NegateOperator.
  switch (token.TokenOperator()) {
    case toGE: token.SetTokenOperator(toLE); break;
    case toLE: token.SetTokenOperator(toGE); break;
    case toGT: token.SetTokenOperator(toLT); break;
    case toLT: token.SetTokenOperator(toGT); break;
    default: break;
  }
}

void SwapOperands(TNOXExprToken& token) {
  TNOXExprToken* left = token.LeftToken();
  token.SetLeftToken(token.RightToken());
  token.SetRightToken(left);
}

void MirrorComparison(TNOXExprToken& token) {
  // Both halves are needed to keep the meaning: a > 5 first becomes a < 5, which says something
  // else, and only the exchange of operands turns it into the equivalent 5 < a.
  FlipComparison(token);
  SwapOperands(token);
}

// Changes this node only. For AND and OR the operands have to be negated as well, which
// PushDownNot does before it calls this: NOT (a >= 5 AND b = 1) becomes a < 5 OR b <> 1.
void NegateOperator(TNOXExprToken& token) {
  switch (token.TokenOperator()) {
    case toAND: token.SetTokenOperator(toOR); break;
    case toOR: token.SetTokenOperator(toAND); break;
    case toEQ: token.SetTokenOperator(toNE); break;
    case toNE: token.SetTokenOperator(toEQ); break;
    case toGE: token.SetTokenOperator(toLT); break;
    case toGT: token.SetTokenOperator(toLE); break;
    case toLE: token.SetTokenOperator(toGT); break;
    case toLT: token.SetTokenOperator(toGE); break;
    default: break;
  }
}

void NegatePredicate(TNOXExprToken& token) {
  // Each pair is read in both directions, so applying the function twice restores the operator. A
  // new predicate with a negated form needs one entry here.
  static constexpr std::pair<TNOXTokenOperator, TNOXTokenOperator> kPairs[] = {
      {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
      {toIN, toNOTIN},           {toISNULL, toISNOTNULL},     {toLIKE, toNOTLIKE}};
  for (const auto& [positive, negative] : kPairs) {
    if (token.TokenOperator() == positive) return token.SetTokenOperator(negative);
    if (token.TokenOperator() == negative) return token.SetTokenOperator(positive);
  }
}

void SwapSubtrees(TNOXExprToken& a, TNOXExprToken& b) {
  TNOXExprToken* parentA = a.UpperToken();
  TNOXExprToken* parentB = b.UpperToken();
  // Both sides are noted before either parent is changed. A node that is not its parent's left
  // operand is taken to be the right one, so neither node may be an entry in its parent's argument
  // list.
  const bool aIsLeft = parentA && parentA->LeftToken() == &a;
  const bool bIsLeft = parentB && parentB->LeftToken() == &b;
  // A root has no parent to update: if a is a root, b is not stored anywhere by this function and
  // the caller has to take it as the new root.
  if (parentB) bIsLeft ? parentB->SetLeftToken(&a) : parentB->SetRightToken(&a);
  if (parentA) aIsLeft ? parentA->SetLeftToken(&b) : parentA->SetRightToken(&b);
}

void MirrorConditionComparisons(TNOXExprToken* token) {
  std::vector<TNOXExprToken*> stack;
  if (token) stack.push_back(token);
  while (!stack.empty()) {
    TNOXExprToken* node = stack.back();
    stack.pop_back();
    if (node->TokenType() == ttBINARY && IsComparisonOperator(node->TokenOperator())) {
      MirrorComparison(*node);
      // The operands of a comparison are not searched, so a comparison nested inside another keeps
      // its direction.
      continue;
    }
    // Predicates, function calls and row values end the descent; their argument order carries
    // meaning and is left alone.
    if (node->TokenType() != ttBINARY && node->TokenType() != ttUNARY) continue;
    if (node->LeftToken()) stack.push_back(node->LeftToken());
    if (node->RightToken()) stack.push_back(node->RightToken());
  }
}

// negate says that a NOT above was lifted off and the result must be token's opposite. NOT (a = 1
// OR b > 2) drops its NOT and calls the OR with negate True; the operands become a <> 1 and b <=
// 2, the OR becomes AND. Nodes may be deleted or wrapped on the way, so the caller must store the
// result and stop using the old pointer.
TNOXExprToken* PushDownNot(TNOXExprToken* token, bool negate) {
  if (!token) return nullptr;
  if (IsNotNode(*token)) {
    TNOXExprToken* upper = token->UpperToken();
    TNOXExprToken* operand = token->LeftToken();
    // A NOT without an operand has nothing to push into, so it is kept, with a second NOT over it
    // when the opposite is wanted.
    if (!operand) return negate ? WrapInNot(token) : token;
    // Without the standard NULL behaviour NOT NOT x reads a NULL x as False, x alone does not.
    if (negate && !IsTwoValuedCondition(*operand)) return WrapInNot(token);
    // Seen from the outer of two NOTs: NOT NOT (a = 1) goes on below and ends as a = 1, while NOT
    // NOT over a Boolean column keeps both nodes.
    if (!negate && IsNotNode(*operand) && operand->LeftToken() && !IsTwoValuedCondition(*operand->LeftToken()))
      return token;
    if (!negate && !CanNegate(*operand) && !IsNotNode(*operand)) {
      // The NOT stays over its operand, and keeps its node (a join may hold it as its condition);
      // the NOTs inside the operand still move.
      token->SetLeftToken(PushDownNot(operand, false));
      return token;
    }
    // The operand lives on in the result while token is deleted below, so the two are separated
    // first.
    token->SetLeftToken(nullptr);
    // Dropping this NOT reverses what is asked of the operand: under a NOT that was itself to be
    // negated, the operand comes through unnegated.
    TNOXExprToken* result = PushDownNot(operand, !negate);
    // The result takes over the upper node read before token was deleted. The parent's downward
    // pointer is set by the caller.
    if (result) result->SetUpperToken(upper);
    delete token;
    return result;
  }
  if (token->TokenType() == ttBINARY && IsAndOr(*token)) {
    // When an AND cannot be negated, its operands are still visited with negate False: NOTs inside
    // them move down, and the AND as a whole gets a NOT over it further on.
    const bool through = negate && CanNegate(*token);
    token->SetLeftToken(PushDownNot(token->LeftToken(), through));
    token->SetRightToken(PushDownNot(token->RightToken(), through));
  }
  if (!negate) return token;
  // This test must come before the operator changes: an OR can be negated whatever its operands
  // are, but once turned into an AND it would fall under the left-operand rule.
  if (!CanNegate(*token)) return WrapInNot(token);
  if (token->TokenType() == ttBINARY) {
    NegateOperator(*token);
  } else {
    NegatePredicate(*token);
  }
  return token;
}

// ---------------------------------------------------------------------------------------------
// Searches

bool ContainsColumnRef(const TNOXExprToken* token) {
  // A column read only inside a sub-query does not count, because the walk ends at the query node.
  return AnyInCondition(token, [](const TNOXExprToken& node) { return node.TokenType() == ttCOLUMNREF; });
}

bool ContainsUDFRef(const TNOXExprToken* token) {
  return AnyInCondition(token, [](const TNOXExprToken& node) { return IsFuncRef(node) && node.TokenOperator() == toUDF; });
}

bool ContainsAggregate(const TNOXExprToken* token) {
  // An aggregate inside a sub-query belongs to that sub-query and is not reported for the outer
  // expression.
  return AnyInCondition(
      token, [](const TNOXExprToken& node) { return IsFuncRef(node) && IsAggregateOperator(node.TokenOperator()); });
}

bool ContainsQuery(const TNOXExprToken* token) {
  return AnyInCondition(token, [](const TNOXExprToken& node) { return node.TokenType() == ttQUERY; });
}

bool ContainsCorrelatedQuery(const TNOXExprToken* token) {
  return AnyInCondition(token, [](const TNOXExprToken& node) {
    // Reads the mark on the query node instead of examining its columns, so the answer is right
    // only once that mark has been set.
    return node.TokenType() == ttQUERY && node.TokenOperator() == toCORRELATED;
  });
}

bool ContainsSelectColumnRef(const TNOXExprToken* token) {
  return AnyInCondition(token, [](const TNOXExprToken& node) { return node.TokenType() == ttSELECTCOLUMNREF; });
}

bool ContainsOtherTableColumnRef(const TNOXExprToken* token) {
  return AnyInCondition(token, [](const TNOXExprToken& node) {
    if (node.TokenType() != ttCOLUMNREF && node.TokenType() != ttSELECTCOLUMNREF) return false;
    const TNOXExprToken* query = FindEnclosingQuery(&node);
    if (node.TokenType() == ttSELECTCOLUMNREF) {
      // A column of an enclosing query's row (a group's column that a HAVING sub-query reads).
      const TNOXExprToken* column = node.SourceToken();
      // A select column's upper node is the select list that holds it, so comparing that with the
      // enclosing query's own list tells whose column it is.
      return query && column && column->UpperToken() != query->Argument(kQuerySelectList);
    }
    const TNOXExprToken* from = query ? query->Argument(kQueryFromList) : nullptr;
    // With FROM a, b a reference to a.x gives False and b.y gives True; a column of an outer
    // query's table gives True too. Without an enclosing query or a FROM list the answer is False.
    return from && node.SourceToken() != from->Argument(0);
  });
}

bool ContainsInputParamRef(const TNOXExprToken* token) {
  auto isInputParamRef = [](const TNOXExprToken& node) {
    // A parameter reference not yet linked to its declaration has no mode to read and counts as no
    // input parameter.
    if (node.TokenType() != ttDYNPARAMREF || !node.SourceToken()) return false;
    const TNOXTokenOperator mode = node.SourceToken()->TokenOperator();
    return mode == toINPUT || mode == toINPUTOUTPUT;
  };
  return FindInCondition(token, isInputParamRef, true) != nullptr;
}

bool IsColumnOperand(const TNOXExprToken* token) {
  if (!token) return false;
  if (token->TokenType() == ttCOLUMNREF) return true;
  if (token->TokenType() != ttROWVALUE) return false;
  // (a, b) qualifies and (a, 1) does not; a nested row value does not either. A row value without
  // elements passes, as the loop finds nothing against it.
  for (const TNOXExprToken* element : token->ArgumentTokens()) {
    if (!element || element->TokenType() != ttCOLUMNREF) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Query predicates

bool QueryHasJoins(const TNOXExprToken& query) { return FromEntries(query).size() > 1; }

bool QueryHasFilter(const TNOXExprToken& query) {
  // The WHERE node counts by being there, whereas a FROM entry's condition list counts only when
  // it holds something.
  if (query.Argument(kQueryWhere)) return true;
  for (const TNOXExprToken* table : FromEntries(query)) {
    const TNOXExprToken* conditions = table ? table->Argument(kTableConditions) : nullptr;
    if (conditions && conditions->NumArguments() > 0) return true;
  }
  return false;
}

bool QueryHasNoJoinOptimize(const TNOXExprToken& query) { return QueryHasOption(query, toNOJOINOPTIMIZE); }

bool QueryHasJoinOptimizeCosts(const TNOXExprToken& query) { return QueryHasOption(query, toJOINOPTIMIZECOSTS); }

// ---------------------------------------------------------------------------------------------
// Navigation

TNOXExprToken* FindEnclosingQuery(const TNOXExprToken* token) {
  return FindUpper(token, [](const TNOXExprToken& node) { return node.TokenType() == ttQUERY; });
}

TNOXExprToken* FindHeadQuery(const TNOXExprToken* token) {
  return FindUpper(token, [](const TNOXExprToken& node) {
    // A query marked with a set operation is a later member, so it is passed over and the climb
    // goes on to the query it hangs beneath.
    return node.TokenType() == ttQUERY && SetOperationOf(node) == toNONE;
  });
}

TNOXExprToken* FindOuterQuery(const TNOXExprToken* token) {
  TNOXExprToken* last = nullptr;
  for (TNOXExprToken* query = FindEnclosingQuery(token); query; query = FindEnclosingQuery(query)) {
    const TNOXExprToken* upper = query->UpperToken();
    const bool derived = upper && upper->TokenOperator() == toDERIVED;
    // From a column in a derived table's WHERE, the inner query is passed over because its upper
    // node is toDERIVED, and the plain query around it is returned. If no query in the climb
    // qualifies, the topmost one serves; without any query the result is null.
    if (query->TokenOperator() == toNONE && SetOperationOf(*query) == toNONE && !derived) return query;
    last = query;
  }
  return last;
}

TNOXExprToken* FindEnclosingRoutine(const TNOXExprToken* token) {
  return FindUpper(token, [](const TNOXExprToken& node) {
    return node.TokenType() == ttFUNCTION || node.TokenType() == ttPROCEDURE || node.TokenType() == ttSCRIPT;
  });
}

TNOXExprToken* FindEnclosingBlock(const TNOXExprToken* token) {
  return FindUpper(token, [](const TNOXExprToken& node) { return node.TokenType() == ttBLOCK; });
}

const TNOXExprToken* FirstTokenInText(const TNOXExprToken* token) {
  // Leaves in text order; on equal positions the later leaf wins, as the right operand does.
  const TNOXExprToken* first = nullptr;
  std::vector<const TNOXExprToken*> stack;
  if (token) stack.push_back(token);
  while (!stack.empty()) {
    const TNOXExprToken* node = stack.back();
    stack.pop_back();
    // Operator nodes only lead to their operands and are not candidates. Any other kind, such as a
    // function call, is taken as a leaf with its own position and not entered.
    if (node->TokenType() == ttBINARY || node->TokenType() == ttUNARY) {
      if (node->TokenType() == ttBINARY && node->RightToken()) stack.push_back(node->RightToken());
      if (node->LeftToken()) stack.push_back(node->LeftToken());
    } else if (!first || !Before(*first, *node)) {
      first = node;
    }
  }
  return first;
}

TNOXExprToken* NextColumnRef(TNOXExprToken* token, const TNOXExprToken* after) {
  const TNOXExprToken* found = FindInCondition(token, [after](const TNOXExprToken& node) {
    // The comparison is strict, so passing the last result back as after moves on and does not
    // find the same reference again. Stepping this way reaches every reference only while walk
    // order and text order agree, which a mirrored comparison changes.
    return node.TokenType() == ttCOLUMNREF && (!after || Before(*after, node));
  });
  // The node lies in the tree that token gave as non-const, so taking the const away again is
  // valid.
  return const_cast<TNOXExprToken*>(found);
}

bool MixesTableColumns(const TNOXExprToken* token) {
  if (!token) return false;
  const TNOXExprToken* query = FindEnclosingQuery(token);
  switch (token->TokenType()) {
    case ttBINARY: {
      if (MixesTableColumns(token->LeftToken()) || MixesTableColumns(token->RightToken())) return true;
      // A comparison may join two tables, so a.x = b.y gives False, while a.x + b.y = 3 is already
      // caught in the left operand. AND and OR are not exempt: a.x = 1 OR b.y = 2 gives True.
      if (IsComparisonOperator(token->TokenOperator())) return false;
      return AnyPairFromDifferentTables(ColumnRefsOf(token->LeftToken()), ColumnRefsOf(token->RightToken()), query);
    }
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      const auto args = token->ArgumentTokens();
      for (const TNOXExprToken* arg : args) {
        if (MixesTableColumns(arg)) return true;
      }
      for (size_t i = 0; i < args.size(); ++i) {
        const auto refs = ColumnRefsOf(args[i]);
        // Arguments without columns are skipped: in f(1, a.x, b.y) the constant is passed over,
        // then a.x is paired with b.y and the answer is True.
        if (refs.empty()) continue;
        for (size_t j = i + 1; j < args.size(); ++j) {
          if (AnyPairFromDifferentTables(refs, ColumnRefsOf(args[j]), query)) return true;
        }
        return false;
      }
      return false;
    }
    case ttUNARY:
      return MixesTableColumns(token->LeftToken());
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Joins

TNOXExprToken* FindJoiningTable(const TNOXExprToken& query, TNOXTokenOperator joinType, const TNOXExprToken* table) {
  for (TNOXExprToken* entry : FromEntries(query)) {
    if (!entry) continue;
    for (const TNOXExprToken* join : JoinsOf(*entry)) {
      if (join && join->TokenOperator() == joinType && join->TargetToken() == table) return entry;
    }
  }
  return nullptr;
}

bool IsInnerJoinTarget(const TNOXExprToken& query, const TNOXExprToken* table) {
  return FindJoiningTable(query, toINNERJOIN, table) != nullptr;
}

bool IsJoinTargetInInnerChain(const TNOXExprToken& query, TNOXTokenOperator joinType, const TNOXExprToken* table) {
  // A chain cannot be longer than the FROM list; the bound also stops a malformed cycle.
  size_t steps = FromEntries(query).size() + 1;
  // Suppose D left-joins B and B inner-joins C. Asked about C and toLEFTOUTERJOIN, the first step
  // finds no outer join to C and climbs to B, and the second finds D's join to B: True.
  for (const TNOXExprToken* node = table; node && steps > 0; --steps) {
    if (FindJoiningTable(query, joinType, node)) return true;
    // A cross join is an inner join whose conditions all moved to its table: the chain goes on.
    const TNOXExprToken* joiner = FindJoiningTable(query, toINNERJOIN, node);
    node = joiner ? joiner : FindJoiningTable(query, toCROSSJOIN, node);
  }
  return false;
}

void NumberFromTables(TNOXExprToken& query, bool numberJoins) {
  const auto entries = FromEntries(query);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    // MoveFromTable takes its target index from Position, so these numbers must match the list
    // before each move. A null entry still uses up its index.
    entries[i]->SetPosition(static_cast<int32_t>(i));
    if (!numberJoins) continue;
    const auto joins = JoinsOf(*entries[i]);
    for (size_t j = 0; j < joins.size(); ++j) {
      if (joins[j]) joins[j]->SetPosition(static_cast<int32_t>(j));
    }
  }
}

bool ConditionReferencesTable(const TNOXExprToken* condition, const TNOXExprToken* table, bool searchQueries) {
  return FindInCondition(
             condition,
             [table](const TNOXExprToken& node) {
               return (node.TokenType() == ttCOLUMNREF || node.TokenType() == ttLINKEDCOLUMNREF) &&
                      node.SourceToken() == table;
             },
             searchQueries) != nullptr;
}

bool JoinReferencesTable(const TNOXExprToken& join, const TNOXExprToken* table, bool searchQueries) {
  for (const TNOXExprToken* condition : join.ArgumentTokens()) {
    if (ConditionReferencesTable(condition, table, searchQueries)) return true;
  }
  return false;
}

bool TableIsJoinedElsewhere(const TNOXExprToken& query, const TNOXExprToken* join, const TNOXExprToken* table) {
  // With a null join no entry is left out, so the question becomes whether any join targets table;
  // JoinWalkOrder uses it that way to find its starting tables.
  for (const TNOXExprToken* entry : FromEntries(query)) {
    if (!entry) continue;
    for (const TNOXExprToken* other : JoinsOf(*entry)) {
      if (other && other != join && other->TargetToken() == table) return true;
    }
  }
  return false;
}

namespace {

// join and, depth first, every join beneath its target: the joins the walk searches within the
// table join reaches. Each entry once, so a table reached twice is not walked twice.
std::vector<const TNOXExprToken*> JoinTree(const TNOXExprToken& join) {
  std::vector<const TNOXExprToken*> tree{&join};
  // tree is result and work queue at once, so joins come out level by level. The loop uses an
  // index because push_back may move the storage, and the check for known entries also ends a
  // cycle.
  for (size_t i = 0; i < tree.size(); ++i) {
    if (!tree[i]->TargetToken()) continue;
    for (const TNOXExprToken* below : JoinsOf(*tree[i]->TargetToken())) {
      if (below && std::find(tree.begin(), tree.end(), below) == tree.end()) tree.push_back(below);
    }
  }
  return tree;
}

// Some condition within join's tree, in a sub-query too, reads a table within entry's tree: entry
// must be searched first.
bool JoinTreeNeeds(const TNOXExprToken& join, const TNOXExprToken& entry) {
  const auto needed = JoinTree(entry);
  for (const TNOXExprToken* reader : JoinTree(join)) {
    for (const TNOXExprToken* table : needed) {
      if (JoinReferencesTable(*reader, table->TargetToken(), true)) return true;
    }
  }
  return false;
}

}  // namespace

int32_t JoinInsertPosition(const TNOXExprToken& table, const TNOXExprToken& join) {
  const auto joins = JoinsOf(table);
  int32_t position = 0;
  // Searched from the end, so the last join that is needed decides. Take [X inner, Y left outer, Z
  // left outer] and a new inner join: Z sets position 2, Y sets 1, and X returns 1 if its table is
  // read. Otherwise position is still 1, before the outer joins. A new outer join that needs
  // nothing goes to 0.
  for (int32_t i = static_cast<int32_t>(joins.size()) - 1; i >= 0; --i) {
    const TNOXExprToken* entry = joins[i];
    if (!entry) continue;
    if (JoinTreeNeeds(join, *entry)) return i + 1;
    const bool outer = entry->TokenOperator() == toLEFTOUTERJOIN || entry->TokenOperator() == toRIGHTOUTERJOIN;
    if (join.TokenOperator() == toINNERJOIN && outer) position = i;
  }
  return position;
}

std::vector<TNOXExprToken*> JoinWalkOrder(const TNOXExprToken& query) {
  std::vector<TNOXExprToken*> order;
  const auto visit = [&order](auto& self, TNOXExprToken& table) -> void {
    // Keeps a table reached by two joins at its first place, and ends the recursion if joins form
    // a cycle.
    if (std::find(order.begin(), order.end(), &table) != order.end()) return;
    order.push_back(&table);
    for (TNOXExprToken* join : JoinsOf(table)) {
      if (join && join->TargetToken()) self(self, *join->TargetToken());
    }
  };
  for (TNOXExprToken* entry : FromEntries(query)) {
    // If A joins B and C, and B joins D, the order is A, B, D, C, whatever the FROM list says.
    // Tables that only reach each other in a cycle have no start here and are missing from the
    // result.
    if (entry && !TableIsJoinedElsewhere(query, nullptr, entry)) visit(visit, *entry);
  }
  return order;
}

bool JoinReadsOnlyTablesBefore(std::span<TNOXExprToken* const> order, const TNOXExprToken& join) {
  const auto target = std::find(order.begin(), order.end(), join.TargetToken());
  // JoinOutOfOrder thus also reports a join whose target the walk did not reach.
  if (target == order.end()) return false;
  for (auto later = target + 1; later < order.end(); ++later) {
    if (JoinReferencesTable(join, *later, true)) return false;
  }
  return true;
}

const TNOXExprToken* JoinOutOfOrder(const TNOXExprToken& query) {
  const auto walk = JoinWalkOrder(query);
  for (const TNOXExprToken* entry : FromEntries(query)) {
    if (!entry) continue;
    for (const TNOXExprToken* join : JoinsOf(*entry)) {
      // Both orders matter. With FROM A, B, C, D, where A joins B and C and B joins D, a condition
      // on D that reads C passes the written order but fails the walk order A, B, D, C.
      if (join && (!JoinReadsOnlyTablesBefore(FromEntries(query), *join) || !JoinReadsOnlyTablesBefore(walk, *join)))
        return join;
    }
  }
  return nullptr;
}

bool JoinRespectsOrder(const TNOXExprToken& query, const TNOXExprToken& table, const TNOXExprToken& join) {
  const auto entries = FromEntries(query);
  bool after = false;
  for (const TNOXExprToken* entry : entries) {
    // A sub-query of the condition reads the tables' rows as positioned too.
    if (after && entry && entry != join.TargetToken() && JoinReferencesTable(join, entry, true)) return false;
    // Set after the check, so table itself may be read and only later entries count. With FROM a,
    // b, c and a joining b, a condition that reads c gives False. A table that is not in the list
    // gives True.
    if (entry == &table) after = true;
  }
  return true;
}

bool JoinConditionsRespectOrder(const TNOXExprToken& query) {
  for (const TNOXExprToken* entry : FromEntries(query)) {
    if (!entry) continue;
    for (const TNOXExprToken* join : JoinsOf(*entry)) {
      if (join && !JoinRespectsOrder(query, *entry, *join)) return false;
    }
  }
  return true;
}

void MoveFromTable(TNOXExprToken& query, TNOXExprToken& anchor, TNOXExprToken& table, bool shift) {
  TNOXExprToken* from = query.Argument(kQueryFromList);
  if (!from) return;
  if (shift) {
    // table must be in the FROM list, and the entry is only taken out here, since it goes back in
    // on the next line. For [a, b, c, d] with anchor b and table d, shifting gives [a, d, b, c],
    // while the exchange below gives [a, d, c, b].
    from->DeleteArgument(IndexOfArgument(*from, &table));
    from->InsertArgument(anchor.Position(), &table);
  } else {
    const int32_t anchorPosition = anchor.Position();
    const int32_t tablePosition = table.Position();
    from->SetArgument(anchorPosition, &table);
    from->SetArgument(tablePosition, &anchor);
  }
  // Keeps Position current for the next move. The join entries are not renumbered, because
  // ReverseJoin still reads a join's old index when keepPosition is set.
  NumberFromTables(query, false);
}

bool ReverseJoin(TNOXExprToken& query, TNOXTokenOperator joinType, TNOXExprToken& table, bool keepPosition) {
  TNOXExprToken* driver = FindJoiningTable(query, joinType, &table);
  if (!driver) driver = FindJoiningTable(query, toCROSSJOIN, &table);
  if (!driver) return false;
  // Turns the chain above driver first, so that driver itself is no longer reached by such a join.
  // For A joining B joining C, reversing towards C first makes B drive A, then C drive B. A False
  // answer only means driver was already at the top.
  ReverseJoin(query, joinType, *driver, false);

  TNOXExprToken& driverJoins = JoinListOf(*driver);
  TNOXExprToken& tableJoins = JoinListOf(table);
  // Counted after the recursion, which may have added a join to this list, and before the entry is
  // taken out below. In the chain above, B then has two joins, to C and to A.
  const int32_t driverJoinCount = driverJoins.NumArguments();
  const int32_t index = IndexOfJoinTo(driverJoins, &table);
  if (index < 0) return false;
  TNOXExprToken* join = driverJoins.Argument(index);
  driverJoins.DeleteArgument(index);

  // A RIGHT OUTER join keeps every row of its target. That table now drives the join, so the same
  // rows are kept by a LEFT OUTER join.
  if (join->TokenOperator() == toRIGHTOUTERJOIN) join->SetTokenOperator(toLEFTOUTERJOIN);
  // Must come after the entry has left driver's list and before JoinInsertPosition, which follows
  // the target to everything beneath it; otherwise that walk would start from the wrong table or
  // run back into this join.
  join->SetTargetToken(driver);
  // The tables change sides, so the operands do too: a.x > b.y becomes b.y < a.x, with the same
  // truth value.
  for (TNOXExprToken* condition : join->ArgumentTokens()) MirrorConditionComparisons(condition);

  // The kept position is the entry's index in the driver's list, which may lie beyond the end of
  // the table's list: the entry then goes last.
  const int32_t insertAt = keepPosition ? std::clamp(join->Position(), 0, tableJoins.NumArguments())
                                        : JoinInsertPosition(table, *join);
  tableJoins.InsertArgument(insertAt, join);

  // If driver has other joins, an exchange could put it behind their tables. With FROM A, B, C and
  // A joining B and C, reversing C by exchange gives C, B, A, with B ahead of the table that joins
  // it; shifting gives C, A, B.
  const bool shift = driverJoinCount > 1;
  MoveFromTable(query, *driver, table, shift);
  if (shift) {
    // Brings the tables that table joins directly in front of driver. If C also joins D, the list
    // C, A, B, D becomes C, D, A, B. The loop runs over the join list while only the FROM list
    // changes, so its span stays valid.
    for (TNOXExprToken* other : tableJoins.ArgumentTokens()) {
      if (other && other->TargetToken() != driver && other->TargetToken()) {
        MoveFromTable(query, *driver, *other->TargetToken(), true);
      }
    }
  }
  return true;
}

}  // namespace nox
