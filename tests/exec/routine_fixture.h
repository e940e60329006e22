// The exec fixture with the statement and procedure prepare factories and the evaluator's statement
// and routine values registered: SQL run on the database as the Administrator, and procedures
// prepared for one test and freed at its end.
#pragma once

#include <memory>
#include <vector>

#include "exec_fixture.h"
#include "noxprocmgr.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"
#include "sqlscript_runner.h"

namespace nox::test {

class TNOXRoutineTest : public TNOXExecTest {
protected:
  void TearDown() override {
    for (auto& Procedure : Prepared) Procedure->Free();
    Prepared.clear();
    TNOXExecTest::TearDown();
  }

  // Runs Text on Database as the Administrator; the outcome in the script notation.
  String Sql(StringView Text) { return RunSqlScriptStatement(*Database, String(Text)); }

  // A procedure prepared on Manager, freed by the test's end.
  TNOXLocalProcedureManager& PrepareOn(TNOXLocalDatabaseManager& Manager, StringView Name) {
    auto* Procedure = static_cast<TNOXLocalProcedureManager*>(Manager.PrepareProcedure(String(Name)));
    Prepared.emplace_back(Procedure);
    return *Procedure;
  }

  std::vector<std::unique_ptr<TNOXLocalProcedureManager>> Prepared;
};

}  // namespace nox::test
