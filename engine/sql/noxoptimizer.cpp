// The condition optimiser: normal form, linked columns, marks, AND reordering and cost choices.
#include "noxoptimizer.h"

#include <utility>
#include <vector>

#include "noxcollation.h"
#include "noxexpr_compiled.h"
#include "noxexpr_tree.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {

namespace {

// The many-characters wildcard of a text prefix in a filter comparison.
constexpr Char kPrefixWildcard = u'*';

bool IsTextSearch(const TNOXExprToken& token) {
  return token.TokenType() == ttEXTBINARY && IsTextSearchOperator(token.TokenOperator());
}

// Visits the AND/OR skeleton of a condition children first: descend(node) says whether an AND or
// OR node's operands are visited; every node reached is visited once.
template <class Descend, class Visit>
void WalkAndOr(TNOXExprToken& root, Descend&& descend, Visit&& visit) {
  // The flag is false until a node's operands have been pushed. When the node comes to the top
  // again with the flag true, both operands are done and the node itself is visited.
  std::vector<std::pair<TNOXExprToken*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    auto& [node, expanded] = stack.back();
    // A node that descend refuses is visited like a leaf, and nothing below it is reached.
    if (expanded || !IsAndOr(*node) || !descend(*node)) {
      TNOXExprToken* done = node;
      stack.pop_back();
      visit(*done);
      continue;
    }
    expanded = true;
    // The pointer is copied out because emplace_back may reallocate the vector and leave the
    // references node and expanded dangling.
    TNOXExprToken* parent = node;
    // The right operand goes on first so that the left one is popped and visited first.
    stack.emplace_back(parent->RightToken(), false);
    stack.emplace_back(parent->LeftToken(), false);
  }
}

// A comparison with a column on one side only and a constant text on the other.
void NormalizeComparison(TNOXExprToken& node, bool caseInsensitiveMatch, bool noPartialMatch) {
  // The caller has checked that exactly one side holds a column, so a column on the right means
  // none on the left. The operands are read after this line because mirroring changes them.
  if (ContainsColumnRef(node.RightToken())) MirrorComparison(node);
  TNOXExprToken* left = node.LeftToken();
  TNOXExprToken* right = node.RightToken();
  if (!left || !right || right->TokenType() != ttCONST || right->DataType() != dtChar) return;
  if (node.TokenOperator() != toEQ && node.TokenOperator() != toNE) return;
  // The flag is only ever raised here; a column that already ignores case keeps doing so when
  // caseInsensitiveMatch is false.
  if (!left->IgnoreCase()) left->SetIgnoreCase(caseInsensitiveMatch);
  // A comparison that records its own collation ignores case with its column.
  if (caseInsensitiveMatch && node.HasCompareCollation())
    node.SetCompareCollation(node.CompareCollation() | (int32_t{1} << kCollationIgnoreCaseBit));
  // A comparison that already has a partial length is left alone, so normalizing the same tree
  // again does not cut its text a second time.
  if (node.PartialLength() != 0 || noPartialMatch || !IsPrefixPattern(right->TokenConstant(), kPrefixWildcard, 0)) {
    return;
  }
  // Works on a copy, since ExtractPatternPrefix may change the text and the token takes the new
  // text only when a prefix remains.
  String prefix = right->TokenConstant();
  const int32_t length = ExtractPatternPrefix(prefix, kPrefixWildcard, 0);
  if (length > 0) {
    node.SetPartialLength(length);
    right->SetTokenConstant(std::move(prefix));
    return;
  }
  // A pattern of wildcards alone matches every value: = becomes IS NOT NULL and <>, its
  // negation, IS NULL (as NOT (x = '*') normalizes).
  node.SetTokenType(ttEXTBINARY);
  node.SetTokenOperator(node.TokenOperator() == toEQ ? toISNOTNULL : toISNULL);
  // The operands are detached before they are added back as arguments [0] and [1], so the node
  // does not hold them in both places. The local pointers left and right keep them reachable in
  // between.
  node.SetLeftToken(nullptr);
  node.SetRightToken(nullptr);
  right->SetDataType(dtUnknown);
  right->SetTokenConstant(u"NULL");
  node.AddArgument(left);
  node.AddArgument(right);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Normal form and linked columns

TNOXExprToken* NormalizeCondition(TNOXExprToken* root, bool caseInsensitiveMatch, bool noPartialMatch) {
  ForEachConditionNode(root, [=](TNOXExprToken& node) {
    const TNOXTokenType type = node.TokenType();
    // True when exactly one side holds a column. Both x = y on two columns and 1 = 1 fail the test
    // and are walked on unchanged.
    if (type == ttBINARY && IsComparisonOperator(node.TokenOperator()) &&
        ContainsColumnRef(node.LeftToken()) != ContainsColumnRef(node.RightToken())) {
      NormalizeComparison(node, caseInsensitiveMatch, noPartialMatch);
      return false;  // its operands are not walked
    }
    if (type == ttEXTBINARY) {
      TNOXExprToken* operand = node.Argument(0);
      if (operand && !operand->IgnoreCase()) operand->SetIgnoreCase(caseInsensitiveMatch);
    }
    return true;
  });
  // NOT is pushed down last, once the comparisons have their final operators: in NOT (x = '*') the
  // inner part is IS NOT NULL by now and turns into IS NULL. The root may be a different node
  // afterwards, so the caller must keep the result.
  return PushDownNot(root, false);
}

void SetupLinkedColumnRefs(TNOXExprToken* root, const TNOXExprToken* target) {
  ForEachConditionNode(root, [target](TNOXExprToken& node) {
    // Both kinds are accepted so that a later call with another target can reclassify every
    // reference, in either direction.
    if (node.TokenType() == ttCOLUMNREF || node.TokenType() == ttLINKEDCOLUMNREF) {
      const bool linked = node.SourceToken() && target && node.SourceToken() != target;
      node.SetTokenType(linked ? ttLINKEDCOLUMNREF : ttCOLUMNREF);
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Marks

int32_t CombineOptimizeTypes(int32_t a, int32_t b) { return a == b ? a : 1; }

// An OR is held back by its weaker side: types 2 and 0 give 0, where an AND gives 1. Types 2 and 1
// also give 0, unless the side of type 2 is a text search, which gives 1.
int32_t CombineOrOptimizeTypes(int32_t a, bool aTextSearch, int32_t b, bool bTextSearch) {
  if (a == b) return a;
  return (a == 2 && aTextSearch) || (b == 2 && bTextSearch) ? 1 : 0;
}

bool SameOptimizeName(const String& a, const String& b) {
  return SameTextIgnoreCase(TrimRightChar(a, u' '), TrimRightChar(b, u' '));
}

namespace {

// An AND or OR served by one access path takes its sides' name and hints; otherwise it has none.
void MergeOptimizeNames(TNOXExprToken& token) {
  const TNOXExprToken& left = *token.LeftToken();
  const TNOXExprToken& right = *token.RightToken();
  // Both the type and the name must agree. Two plain row scans qualify too, as both carry type 0
  // and the scan name.
  if (left.OptimizeType() != right.OptimizeType() || !SameOptimizeName(left.OptimizeName(), right.OptimizeName())) {
    token.SetOptimizeName(String());
    return;
  }
  // The type an operand had before it was demoted to a scan is passed up, the left one's first.
  if (left.LastOptimizeType() != 0) {
    token.SetLastOptimizeType(left.LastOptimizeType());
  } else if (right.LastOptimizeType() != 0) {
    token.SetLastOptimizeType(right.LastOptimizeType());
  }
  token.SetOptimizeName(left.OptimizeName());
  const String& a = left.OptimizeHintName();
  const String& b = right.OptimizeHintName();
  // Hints h1 and H1 give h1, h1 and an empty one give h1, and h1 and h2 give "h1,h2".
  if (SameTextIgnoreCase(a, b) || b.empty()) {
    token.SetOptimizeHintName(a);
  } else if (a.empty()) {
    token.SetOptimizeHintName(b);
  } else {
    token.SetOptimizeHintName(a + u"," + b);
  }
}

// The type of an AND or OR from its sides' types.
int32_t CombinedType(const TNOXExprToken& token) {
  const TNOXExprToken& left = *token.LeftToken();
  const TNOXExprToken& right = *token.RightToken();
  if (token.TokenOperator() == toAND) return CombineOptimizeTypes(left.OptimizeType(), right.OptimizeType());
  return CombineOrOptimizeTypes(left.OptimizeType(), IsTextSearch(left), right.OptimizeType(), IsTextSearch(right));
}

// The operands after [0] of a predicate that must hold no column reference for an index to serve it.
bool PredicateServable(const TNOXExprToken& token) {
  if (!IsColumnOperand(token.Argument(0))) return false;
  switch (token.TokenOperator()) {
    case toBETWEEN:
    case toNOTBETWEEN:
      return !ContainsColumnRef(token.Argument(1)) && !ContainsColumnRef(token.Argument(2));
    case toIN:
    case toNOTIN:
      // One column among the listed values is enough to refuse: x IN (1, y) cannot be served.
      for (int32_t i = 1; i < token.NumArguments(); ++i) {
        if (ContainsColumnRef(token.Argument(i))) return false;
      }
      return true;
    case toISNULL:
    case toISNOTNULL:
      return true;
    default:  // LIKE, NOT LIKE and the text-search predicates: the escape is not looked at
      return !ContainsColumnRef(token.Argument(1));
  }
}

}  // namespace

TNOXConditionOptimizer::TNOXConditionOptimizer(TNOXCompiledExpr& expr)
    : FExpr(expr), FCostOptimization(expr.CostOptimization()) {}

// The order matters. Reordering compares the types and costs that marking sets, and moving
// conditions makes the marks of the AND nodes stale. Scans are chosen last because marking again
// would wipe out the demotions.
void TNOXConditionOptimizer::Optimize(TNOXExprToken& root) {
  MarkConditions(root);
  if (ReorderAnd(root)) MarkConditions(root);
  ChooseScans(root);
}

// Starts a token as a full row scan, which stands unless a later step finds something better. With
// cost optimisation, 50 rows of size 100 cost 5000; the product is taken in 64 bits so that large
// tables do not overflow.
void TNOXConditionOptimizer::ResetMarks(TNOXExprToken& token) {
  token.SetOptimizeType(0);
  token.SetOptimizeName(FExpr.GetScanName());
  token.SetOptimizeNumber(-1);
  if (!FCostOptimization) return;
  token.SetOptimizeCount(FExpr.GetRowCount());
  token.SetOptimizeCost(int64_t{FExpr.GetRowSize()} * token.OptimizeCount());
}

void TNOXConditionOptimizer::MarkConditions(TNOXExprToken& root) {
  // Which AND/OR nodes and conditions hold a column reference, found once bottom-up.
  FWithColumns.clear();
  WalkAndOr(
      root, [](const TNOXExprToken&) { return true; },
      [this](const TNOXExprToken& node) {
        // Operands are visited before their parent, so their answers are already in the set and no
        // subtree is searched twice.
        const bool columns = IsAndOr(node) ? HasColumns(node.LeftToken()) || HasColumns(node.RightToken())
                                           : ContainsColumnRef(&node);
        if (columns) FWithColumns.insert(&node);
      });
  WalkAndOr(
      root, [this](const TNOXExprToken& node) { return HasColumns(&node); },
      [this](TNOXExprToken& node) {
        ResetMarks(node);
        // A subtree without columns is not descended into; an AND or OR of constants goes to the
        // hook as one condition.
        if (!HasColumns(&node)) {
          FExpr.OptimizeCondition(node, FCostOptimization);
        } else if (IsAndOr(node)) {
          MarkAndOr(node);
        } else {
          MarkLeaf(node);
        }
      });
}

void TNOXConditionOptimizer::MarkAndOr(TNOXExprToken& token) {
  const TNOXExprToken& left = *token.LeftToken();
  const TNOXExprToken& right = *token.RightToken();
  MergeOptimizeNames(token);
  token.SetOptimizeType(CombinedType(token));
  if (!FCostOptimization) return;
  // With type 2 the rows of both sides are added, so 10 and 20 give 30. For other types the count
  // stays the table's row count from ResetMarks.
  if (token.OptimizeType() == 2) token.SetOptimizeCount(left.OptimizeCount() + right.OptimizeCount());
  token.SetOptimizeCost(left.OptimizeCost() + right.OptimizeCost());
}

// A condition that is not servable never reaches the hook and keeps the row scan marks of
// ResetMarks.
void TNOXConditionOptimizer::MarkLeaf(TNOXExprToken& token) {
  bool servable = false;
  switch (token.TokenType()) {
    case ttBINARY:
      servable = IsComparisonOperator(token.TokenOperator()) && IsColumnOperand(token.LeftToken()) &&
                 !ContainsColumnRef(token.RightToken());
      break;
    case ttEXTBINARY:
      servable = PredicateServable(token);
      break;
    // These kinds are passed on without a look at their operands, leaving the decision to the
    // hook.
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      servable = true;
      break;
    default:
      break;
  }
  if (servable) FExpr.OptimizeCondition(token, FCostOptimization);
}

// ---------------------------------------------------------------------------------------------
// Reordering

const TNOXExprToken* TNOXConditionOptimizer::Better(const TNOXExprToken* a, const TNOXExprToken* b) const {
  // Cost decides first; the type counts only when costs are equal or not in use. On a full tie b
  // is the answer.
  if (FCostOptimization && a->OptimizeCost() != b->OptimizeCost()) {
    return a->OptimizeCost() < b->OptimizeCost() ? a : b;
  }
  return a->OptimizeType() > b->OptimizeType() ? a : b;
}

const TNOXExprToken* TNOXConditionOptimizer::BestCondition(TNOXExprToken& token) {
  // Better keeps its first operand only when it is strictly better, so folding the conditions of
  // the chain from left to right gives what pairing them subtree by subtree gives.
  const TNOXExprToken* best = nullptr;
  std::vector<TNOXExprToken*> stack{&token};
  while (!stack.empty()) {
    TNOXExprToken* node = stack.back();
    stack.pop_back();
    if (!IsAnd(*node)) {
      best = best ? Better(best, node) : node;
      continue;
    }
    // Levels are handed down from the starting token, whose own level the caller must have set.
    // ReorderAnd compares them to see which condition lies deeper.
    node->LeftToken()->SetLevel(node->Level() + 1);
    node->RightToken()->SetLevel(node->Level() + 1);
    stack.push_back(node->RightToken());
    stack.push_back(node->LeftToken());
  }
  return best;
}

// At each AND, the best condition of the left side is weighed against the best of the right side,
// and the winner is brought directly under the node as its left operand if it lies on the right or
// deeper than its rival. The operands are then treated the same way.
bool TNOXConditionOptimizer::ReorderAnd(TNOXExprToken& root) {
  bool moved = false;
  std::vector<TNOXExprToken*> stack{&root};
  while (!stack.empty()) {
    TNOXExprToken& node = *stack.back();
    stack.pop_back();
    node.SetLevel(1);
    // The walk ends at the first node that is not an AND, so an OR moves as a whole and its inside
    // keeps its order.
    if (!IsAnd(node)) continue;
    node.LeftToken()->SetLevel(2);
    node.RightToken()->SetLevel(2);
    auto* left = const_cast<TNOXExprToken*>(BestCondition(*node.LeftToken()));
    auto* right = const_cast<TNOXExprToken*>(BestCondition(*node.RightToken()));
    if (Better(left, right) == left) {
      // In (a AND b) AND c with a best, a has level 3 and c level 2. Exchanging them gives (c AND
      // b) AND a, and swapping the operands gives a AND (c AND b).
      if (left->Level() > right->Level()) {
        SwapSubtrees(*left, *right);
        SwapOperands(node);
        moved = true;
      }
    } else {
      // A tie also lands here, because Better then answers the right condition; equal conditions
      // are swapped and reported as moved.
      moved = true;
      // In a AND (b AND c) with c best, the exchange alone gives c AND (b AND a). In (a AND b) AND
      // c, c is already directly under the node and swapping the operands is enough.
      if (right->Level() > left->Level()) {
        SwapSubtrees(*left, *right);
      } else {
        SwapOperands(node);
      }
    }
    // The operands are read again here because the swaps above may have replaced them.
    stack.push_back(node.RightToken());
    stack.push_back(node.LeftToken());
  }
  return moved;
}

// ---------------------------------------------------------------------------------------------
// Cost choices

void TNOXConditionOptimizer::ChooseScans(TNOXExprToken& root) {
  if (!FCostOptimization) return;
  // Operands come before their parent, so an outer AND compares costs that already include the
  // demotions below it.
  WalkAndOr(
      root, [this](const TNOXExprToken& node) { return HasColumns(&node); },
      [this](TNOXExprToken& node) {
        if (IsAndOr(node) && HasColumns(&node)) ChooseAndOr(node);
      });
}

void TNOXConditionOptimizer::ChooseAndOr(TNOXExprToken& token) {
  TNOXExprToken& left = *token.LeftToken();
  TNOXExprToken& right = *token.RightToken();
  // An OR needs the rows of both sides, so the rows of one cannot stand in for the other. Text
  // searches are not demoted, and with equal costs neither side is the cheaper one.
  const bool sumOnly = token.TokenOperator() == toOR || IsTextSearch(left) || IsTextSearch(right) ||
                       left.OptimizeCost() == right.OptimizeCost();
  if (sumOnly) {
    token.SetOptimizeCost(left.OptimizeCost() + right.OptimizeCost());
    token.SetOptimizeType(CombinedType(token));
    MergeOptimizeNames(token);
  } else if (left.OptimizeCost() < right.OptimizeCost()) {
    DemoteToScan(token, left, right);
  } else if (DemoteToScan(token, right, left)) {
    SwapOperands(token);  // the cheaper condition comes first
  }
}

bool TNOXConditionOptimizer::DemoteToScan(TNOXExprToken& token, const TNOXExprToken& cheap, TNOXExprToken& expensive) {
  // If cheap yields 10 rows of size 100, scanning them costs 1000. An access costing 5000 is
  // replaced by that scan, while one costing 1000 or less stays.
  const int64_t scanCost = int64_t{cheap.OptimizeCount()} * FExpr.GetRowSize();
  if (scanCost >= expensive.OptimizeCost()) return false;
  // Saved before the type is overwritten, so the earlier kind of access stays known and
  // MergeOptimizeNames can pass it up.
  expensive.SetLastOptimizeType(expensive.OptimizeType());
  expensive.SetOptimizeType(0);
  expensive.SetOptimizeName(FExpr.GetScanName());
  expensive.SetOptimizeHintName(String());
  expensive.SetOptimizeCount(cheap.OptimizeCount());
  expensive.SetOptimizeCost(scanCost);
  // An AND yields no more rows than its cheaper side, so that side's count serves for the whole.
  token.SetOptimizeCount(cheap.OptimizeCount());
  token.SetOptimizeCost(cheap.OptimizeCost() + scanCost);
  // Must follow the change to expensive, since the type and name are worked out from the operands'
  // current marks: a cheap side of type 2 with the new scan gives 1.
  token.SetOptimizeType(CombinedType(token));
  MergeOptimizeNames(token);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The optimiser operations of compiled expressions

void TNOXCompiledExpr::Normalize(bool caseInsensitiveMatch, bool noPartialMatch) {
  // The result is stored as the new root because pushing NOT down can replace the top node.
  if (Compiled() && Tokens()) SetRoot(NormalizeCondition(Tokens(), caseInsensitiveMatch, noPartialMatch));
}

void TNOXCompiledExpr::SetupLinkedColumns(const TNOXExprToken* targetTable) {
  if (Compiled()) SetupLinkedColumnRefs(Tokens(), targetTable);
}

void TNOXCompiledExpr::Optimize() {
  // The optimiser object lives only for this call; its results stay behind in the tokens.
  if (Compiled() && Tokens()) TNOXConditionOptimizer(*this).Optimize(*Tokens());
}

String TNOXCompiledExpr::Plan() { return Build(Tokens(), true, CostOptimization(), true); }

}  // namespace nox
