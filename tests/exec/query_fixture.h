// Queries on the exec fixture's database "d": SQL text compiled (parsed and validated) against the
// database's catalog as a statement-level SELECT (INTO and dynamic parameters allowed), query
// managers prepared on it in an evaluator context on "d", their results read back as text, and
// tables filled in one batch.
#pragma once

#include <memory>
#include <vector>

#include "exec_fixture.h"
#include "noxcatalogexpr.h"
#include "noxlocalevaluator.h"
#include "noxquerymgr.h"
#include "noxstorageservices.h"

namespace nox {
class TNOXCatalogExpr;
}

namespace nox::test {

class TNOXQueryTest : public TNOXExecTest {
protected:
  void SetUp() override;
  void TearDown() override;

  TNOXLocalExprEvaluator& Evaluator() const;
  // Parses and validates Sql against "d"; the tree lives until the fixture ends.
  TNOXExprToken& CompileQuery(StringView Sql);
  // A query manager on a compiled Sql, prepared (asking for a live result when Live).
  TNOXQueryManager& PrepareQuery(StringView Sql, bool Live = false);
  // Runs Query with a cursor; each row of the cursor as its visible values joined by "|" (NULL
  // as "-"); the cursor is freed.
  static std::vector<String> Rows(TNOXQueryManager& Query, bool Indexed = false);
  // Runs Query and hands its cursor over (nullptr for SELECT ... INTO).
  static std::unique_ptr<TNOXLocalCursor> Run(TNOXQueryManager& Query, bool Indexed = false,
                                              bool* FoundChanges = nullptr);
  // The values of the cursor's rows from First on, as Rows writes them.
  static std::vector<String> CursorRows(TNOXLocalCursor& Cursor);
  // Inserts Count rows (Id From.., Name "n<Id>", Grp Id mod Groups) into People-like table Name
  // through one batch.
  void FillPeople(StringView Name, int32_t From, int32_t Count, int32_t Groups);
  // Inserts one People row.
  void AddPerson(StringView Name, int32_t Id, StringView PersonName, int32_t Grp);
  // Deletes the first row of table Name whose Id is Id.
  void DeletePerson(StringView Name, int32_t Id);

  std::unique_ptr<TNOXEvaluatorContextScope> Scope;
  std::vector<std::unique_ptr<TNOXCatalogExpr>> Compiled;
  std::vector<std::unique_ptr<TNOXQueryManager>> Queries;
};

}  // namespace nox::test
