// The local session's evaluator under test: the fixture's Administrator session, a fake database
// whose catalog holds tables the session functions look up (and that counts its closes), and
// helpers that build and evaluate single function calls.
#pragma once

#include <memory>

#include "catalog_fixtures.h"
#include "local_fixture.h"
#include "noxlocalevaluator.h"

namespace nox::test {

// A database of the local session over a catalog of its own ("Sales"): what the evaluator asks of
// a database (its entry, catalog and table managers) is real, the rest raises. Close only counts.
class TEvaluatorDatabase : public TNOXStorageDatabaseManager {
public:
  explicit TEvaluatorDatabase(TNOXLocalSessionManager& Session, StringView Name = u"Sales");
  ~TEvaluatorDatabase() override;

  void Close(bool ForceClose) override;
  TNOXCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TNOXStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TNOXProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TNOXScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const std::vector<String>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  TNOXStorageSessionManager& SessionManager() override { return FSession; }
  TNOXDatabaseContainer& Database() override { return *FDatabase; }
  TNOXCatalog& Catalog() override { return *FCatalog; }
  TNOXCatalogManager& CatalogManager() override;
  TNOXDatabaseLockManager& LockManager() override;
  TNOXTableManagers& TableManagers() override { return *FTableManagers; }
  TNOXViewManagers& ViewManagers() override;
  TNOXRoutineManagers& RoutineManagers() override;
  String GetDatabaseFullPath() override { return String(); }
  TNOXFileManager& GetFileManagerForSchema(StringView) override;
  void LoadInformationTable(TNOXTableManager&) override {}
  [[noreturn]] void RaiseBackupError(StringView Detail) override;
  [[noreturn]] void RaiseRestoreError(StringView Detail) override;
  [[noreturn]] void RaiseSaveUpdatesError(StringView Detail) override;
  [[noreturn]] void RaiseLoadUpdatesError(StringView Detail) override;

  // A table of the default schema with the row ID and an Integer column Id (an identity column
  // when Identity) and a VarChar column Name.
  TNOXBaseTable* AddTable(StringView Name, bool Identity);

  TCatalogConfig Config;
  int32_t CloseCount = 0;

private:
  TNOXLocalSessionManager& FSession;
  TNOXDatabaseContainer* FDatabase = nullptr;
  TNOXCatalog* FCatalog = nullptr;
  std::unique_ptr<TNOXTableManagers> FTableManagers;
};

class TEvaluatorTest : public TLocalSessionTest {
protected:
  void SetUp() override;

  // The Administrator session's evaluator.
  TNOXLocalExprEvaluator& Evaluator() { return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()); }
  // A new function call token of Operator with result type DataType and the given text arguments.
  static TNOXExprTree Call(TNOXTokenOperator Operator, int32_t DataType, std::initializer_list<StringView> Arguments = {});
  // Evaluates Token in the current context and returns its value.
  TNOXValue& Evaluate(TNOXExprToken& Token);

  std::unique_ptr<TEvaluatorDatabase> Database;
};

}  // namespace nox::test
