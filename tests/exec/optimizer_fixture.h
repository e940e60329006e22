// The optimiser tests' table "o" in database "od": Id Integer (primary key), A Integer (ascending
// index "ByA"), B Integer (descending index "ByB"), C VarChar(20) (index "ByC", locale 0), D Integer
// (no index), E Integer (leading the two-column index "ByEA" over E and A), T VarChar(80) (text
// index "ByT"), and helpers that fill it, optimise filters on it and read their bitmaps. Row number
// N of the rows file holds Id N as long as rows are only inserted.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "local_fixture.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"

namespace nox::test {

// One row of "o"; an absent value (a null text) is NULL.
struct TOptimizerRow {
  explicit TOptimizerRow(int32_t RowId, std::optional<int32_t> RowA = {}, std::optional<int32_t> RowB = {},
                         std::optional<int32_t> RowD = {}, std::optional<int32_t> RowE = {},
                         const char16_t* RowC = nullptr, const char16_t* RowT = nullptr)
      : Id(RowId), A(RowA), B(RowB), D(RowD), E(RowE), C(RowC), T(RowT) {}

  int32_t Id;
  std::optional<int32_t> A, B, D, E;
  const char16_t* C;
  const char16_t* T;
};

class TOptimizerTableTest : public TLocalSessionTest {
protected:
  void SetUp() override;

  // The Administrator's database "od" in a session with the standard NULL behaviour, or in a
  // second session opened without it.
  TNOXLocalDatabaseManager& OptimizerDatabase(bool StandardNulls);
  // A table cursor on "o".
  static TNOXLocalCursor& OpenOptimizerCursor(TNOXLocalDatabaseManager& Database);
  static void InsertOptimizerRow(TNOXLocalCursor& Cursor, const TOptimizerRow& Row);
  // An expression filter on Cursor, compiled and normalised; optimised unless Optimize is off (every
  // predicate is then a row scan).
  static std::unique_ptr<TNOXExprFilter> OptimizerFilter(TNOXLocalCursor& Cursor, StringView Expression,
                                                         bool CostOptimization, bool Optimize = true);
  // The row numbers the filter's condition selects, its bitmap built over every row of the file.
  static std::vector<int32_t> SelectedRows(TNOXLocalCursor& Cursor, TNOXExprFilter& Filter);
  // The position of an index of "o".
  static int32_t OptimizerIndexNumber(TNOXLocalCursor& Cursor, StringView Name);

private:
  TNOXLocalDatabaseManager* FDatabase = nullptr;
  std::unique_ptr<TNOXLocalSessionManager> FLooseSession;
  TNOXLocalDatabaseManager* FLooseDatabase = nullptr;
};

}  // namespace nox::test
