// The condition optimiser: prepares a filter condition for execution against one table.
//
// NormalizeCondition puts each comparison into the form an index can serve (column on the left,
// text prefixes as partial-length comparisons, NOT pushed down); SetupLinkedColumnRefs separates
// the filtered table's columns from those of other tables; TNOXConditionOptimizer marks every
// condition with how it can be served (0 row scan, 1 partly by an index, 2 by an index), its
// estimated rows and cost, moves the best condition of every AND chain to the front and, with
// cost optimisation, turns an index access that costs more than scanning the rows of a cheaper
// condition into a row scan of those rows. How one condition is served is the compiled
// expression's decision (its OptimizeCondition, GetRowSize, GetRowCount and GetScanName hooks).
//
// Every walk keeps its own stack, so AND and OR chains of any length are safe.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "noxexpr.h"

namespace nox {

class TNOXCompiledExpr;

// The normal form of the condition tree; answers the node that is now its root.
TNOXExprToken* NormalizeCondition(TNOXExprToken* root, bool caseInsensitiveMatch, bool noPartialMatch);
// Column references bound to a table other than target (when target is set) become linked
// column references; linked ones bound to target, or to nothing, become plain again.
void SetupLinkedColumnRefs(TNOXExprToken* root, const TNOXExprToken* target);

// The type of an AND of conditions of types a and b: a when equal, else 1.
int32_t CombineOptimizeTypes(int32_t a, int32_t b);
// The type of an OR: a when equal; else 1 when the side of type 2 is a text-search predicate;
// else 0.
int32_t CombineOrOptimizeTypes(int32_t a, bool aTextSearch, int32_t b, bool bTextSearch);

// Whether two optimise names are the same (without case, trailing blanks ignored).
bool SameOptimizeName(const String& a, const String& b);

// Marks, reorders and costs the conditions of one compiled expression's tree.
class TNOXConditionOptimizer {
public:
  // Uses expr's hooks and its CostOptimization switch.
  explicit TNOXConditionOptimizer(TNOXCompiledExpr& expr);

  // Marks every condition, reorders AND chains (marking again when anything moved), then
  // chooses row scans where an index access costs more.
  void Optimize(TNOXExprToken& root);
  // Marks root and every condition under it.
  void MarkConditions(TNOXExprToken& root);
  // Brings the best condition of every AND chain to its leftmost place; answers whether anything moved.
  bool ReorderAnd(TNOXExprToken& root);
  // With cost optimisation, demotes index accesses that cost more than a scan of a cheaper
  // condition's rows, and sums the costs of ANDs and ORs.
  void ChooseScans(TNOXExprToken& root);

private:
  void ResetMarks(TNOXExprToken& token);
  void MarkLeaf(TNOXExprToken& token);
  void MarkAndOr(TNOXExprToken& token);
  void ChooseAndOr(TNOXExprToken& token);
  // When scanning cheap's rows costs less than expensive's access, expensive (the other operand
  // of the AND token) becomes that row scan; answers whether it did.
  bool DemoteToScan(TNOXExprToken& token, const TNOXExprToken& cheap, TNOXExprToken& expensive);
  const TNOXExprToken* BestCondition(TNOXExprToken& token);
  const TNOXExprToken* Better(const TNOXExprToken* a, const TNOXExprToken* b) const;
  bool HasColumns(const TNOXExprToken* token) const { return FWithColumns.count(token) != 0; }

  TNOXCompiledExpr& FExpr;
  bool FCostOptimization;
  // The AND/OR nodes and conditions marked last that contain a column reference.
  std::unordered_set<const TNOXExprToken*> FWithColumns;
};

}  // namespace nox
