// The evaluator's values of sub-queries. `TNOXQueryManagerValue` is the value of the partner query
// of a set operation: it owns a query manager and runs it without a cursor. `TNOXQueryValue` is the
// value of every other sub-query: it keeps a read-only cursor on the result between runs, so that a
// scalar sub-query reads the first visible column of the current row, IN locates a row over the
// visible columns and EXISTS asks for a row. Both register with the local evaluator through its
// query value factory (`SetQueryValueFactory`).
#pragma once

#include <cstdint>
#include <memory>

#include "noxlocalvalues.h"
#include "noxvalue.h"

namespace nox {

class TNOXCursorRow;
class TNOXExprToken;
class TNOXLocalCursor;
class TNOXLocalExprEvaluator;
class TNOXMappedCursorColumns;
class TNOXQueryManager;
class TNOXResultKeySet;
class TNOXValues;

class TNOXQueryManagerValue : public TNOXReferenceValue, public TNOXSubQuerySource {
public:
  // A value typed like the query token Tokens (not owned) with a query manager that asks for a
  // live result.
  TNOXQueryManagerValue(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken& Tokens);
  ~TNOXQueryManagerValue() override;

  TNOXQueryManager& QueryManager() const { return *FQueryManager; }
  bool Prepared() const { return FPrepared; }
  // Prepares the query manager once.
  void Prepare();
  // Prepares, then runs the query without a cursor, progress or plan.
  virtual void Execute();
  // A NULL of the token's type: a partner query yields rows, not a value.
  TNOXValue& GetReferencedValue() const override { return *FNullValue; }

  void ExecuteSubQuery() override { Execute(); }
  bool SubQueryHasRows() override { return false; }
  bool SubQueryContains(TNOXExprToken&, int32_t) override { return false; }

protected:
  TNOXLocalExprEvaluator& FEvaluator;
  TNOXExprToken& FTokens;
  std::unique_ptr<TNOXQueryManager> FQueryManager;
  bool FPrepared = false;

private:
  std::unique_ptr<TNOXValue> FNullValue;
};

class TNOXQueryValue : public TNOXQueryManagerValue {
public:
  using TNOXQueryManagerValue::TNOXQueryManagerValue;
  // Frees the sub-query columns and values, the row and the cursor.
  ~TNOXQueryValue() override;

  // The result cursor; nullptr before the first run.
  TNOXLocalCursor* ResultCursor() const { return FResultCursor; }
  // The first run opens a read-only, plain cursor named after the query token, later runs
  // re-execute into it; either way the cursor's current row is read.
  void Execute() override;
  // The current row's value of the cursor's first column (NULL without a row).
  TNOXValue& GetReferencedValue() const override;

  bool SubQueryHasRows() override;
  bool SubQueryContains(TNOXExprToken& ValueToken, int32_t PartialLength) override;

private:
  // Makes once the mapped list of the cursor's visible columns and a value row typed like them.
  void CreateSubQueryColumns();
  // Whether a tested text is compared under another collation than its sub-query column's.
  bool ComparesUnderOwnCollation(const TNOXExprToken& ValueToken) const;
  // Whether every tested member can be searched for in the result's sorted keys: a text against
  // text, any other value against a column of its own type.
  bool SearchesSortedKeys(const TNOXExprToken& ValueToken) const;
  // Whether a row of the cursor equals the tested value (each member of a row value), each text
  // under its own collation: searched in the result's keys, sorted once per result under those
  // collations, else read row by row.
  bool ScanContains(const TNOXExprToken& ValueToken, int32_t PartialLength);
  // Frees the cursor: the query no longer refers to it.
  void FreeResultCursor() noexcept;
  // Drops what refers to the cursor (its rows and mapped columns) and the cursor pointer itself.
  void ForgetResultCursor() noexcept;

  TNOXLocalCursor* FResultCursor = nullptr;
  std::unique_ptr<TNOXCursorRow> FResultCursorRow;
  // The row ScanContains reads into, made at its first scan.
  std::unique_ptr<TNOXCursorRow> FScanRow;
  // The result's keys sorted for ScanContains; dropped whenever a run rebuilds the result.
  std::unique_ptr<TNOXResultKeySet> FKeys;
  std::unique_ptr<TNOXMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TNOXValues> FSubQueryValues;
};

// Sets the query value factory of the local evaluator (RegisterQueryResultFactories).
void RegisterQueryValueFactory();

}  // namespace nox
