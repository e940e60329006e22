// The condition of an expression filter, and the index walks that turn key ranges into row bitmaps.
//
// TNOXFilterExpr is a catalog expression bound to its filter's cursor: it parses as an expression
// that may use CONTAINS, validates as a Boolean condition (a Boolean operand of AND, OR or NOT and a
// Boolean root become comparisons with TRUE), and resolves column names against the cursor's
// columns. Its optimiser hooks answer the table's row size, row count and scan name, and mark each
// predicate through OptimizeCondition; the filter takes its optimise type from the marked root.
//
// TNOXFilterIndexNavigator walks one index of the filter's table and marks the rows of the entries
// it visits: the entries of a range filter's key span, or every entry (the non-deleted rows).
#pragma once

#include <cstdint>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxindexnav.h"

namespace nox {

class TNOXExprFilter;
class TNOXLocalFilter;
class TNOXRangeFilter;
class TNOXSparseBitmap;

class TNOXFilterExpr : public TNOXCatalogExpr {
public:
  // On the catalog of the cursor's database.
  explicit TNOXFilterExpr(TNOXExprFilter* OwnerFilter);
  ~TNOXFilterExpr() override;

  TNOXExprFilter* Filter() const { return FFilter; }

  // "filter expression".
  String TypeName() const override;
  // Validates as a Boolean condition with Booleans transformed.
  void ValidateTokens() override;
  // The name of the cursor's table or view.
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  // A column reference takes the cursor's column of that name; other kinds go to the catalog.
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType TokenType) override;
  // Only marks the expression not compiled.
  void ExpressionChanged() override;
  // The table's row size (the cost of reading one row).
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  // The table's name.
  String GetScanName() override;
  // Marks one predicate as a row scan of the table; the index optimiser refines this.
  void OptimizeCondition(TNOXExprToken& Token, bool CostOptimization) override;
  // The compiled expression's optimisation; the filter's optimise type becomes the root's.
  void OptimizeFilter();

protected:
  TNOXParseOptions GetParseOptions() const override;

private:
  TNOXExprFilter* FFilter;
};

// The condition of a query filter: shares the query's tokens unless CopyTokens is set.
class TNOXQueryFilterExpr : public TNOXFilterExpr {
public:
  using TNOXFilterExpr::TNOXFilterExpr;

  bool CopyTokens() const { return FCopyTokens; }
  void SetCopyTokens(bool Value) { FCopyTokens = Value; }
  bool OwnsTokens() const override { return FCopyTokens; }

private:
  bool FCopyTokens = false;
};

// Walks one index of a filter's table, marking the rows of the entries it visits.
class TNOXFilterIndexNavigator : public TNOXIndexNavigator {
public:
  TNOXFilterIndexNavigator(TNOXLocalFilter* OwnerFilter, TNOXIndexManager* IndexManager, int32_t IndexNumber);

  TNOXLocalFilter* Filter() const { return FFilter; }

  // Clears Bitmap, then marks every entry from Filter's start key to its end key inclusive.
  void BuildOptimizedRangeBitmap(TNOXSparseBitmap& Bitmap, TNOXRangeFilter& Filter);
  // Clears Bitmap, then marks every entry of the index.
  void BuildNonDeletedBitmap(TNOXSparseBitmap& Bitmap);

private:
  // Marks the entries from the current one while Accept(key) holds; False when the index changed.
  template <class F>
  bool MarkForward(TNOXSparseBitmap& Bitmap, F&& Accept, bool& FoundChanges);

  TNOXLocalFilter* FFilter;
};

}  // namespace nox
