// The local statement manager: one prepared SQL statement of an open local database.
//
// Prepare compiles the text under the read locks of the catalog and the configuration and chooses, once, who runs the statement
// by the root of its tree: a query goes to the query manager, DELETE, INSERT and UPDATE to their
// executors, every other statement (DDL, administration, transactions) to the session's evaluator.
// A statement whose executor was released (ReleaseResult, the database's reset of its prepared
// objects) is rebuilt by its next Execute; when the catalog or the configuration changed since the
// text was compiled (a DDL statement or GRANT/REVOKE of this session, or another session's or
// process's file read since), the text is compiled afresh first, so that no executor runs on the
// column positions, types and catalog objects of the old definitions, nor with rights revoked
// meanwhile: the caller's parameter values carry over, and a text that no longer compiles (or that
// its user may no longer run) raises the error its fresh prepare raises and is tried again next run.
// Every Execute first looks whether either root changed (no system call while neither file did)
// and releases the executor when one did.
// Execute resets the run-time state of the tree, runs the executor and, for a query or DML
// statement, reports its phases through the session's status messages (when the session has a
// status message handler); a failure is written to
// the session's event log and raised again. The database manager reaches the class through the
// statement prepare factory that this unit registers.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "noxcatalogexpr.h"
#include "noxdatabasemgr.h"
#include "noxexpr_tree.h"
#include "noxlocaldbmgr.h"

namespace nox {

class TNOXDeleteManager;
class TNOXEvaluatorContext;
class TNOXExecutionManager;
class TNOXExprToken;
class TNOXInsertManager;
class TNOXLocalExprEvaluator;
class TNOXLocalSessionManager;
class TNOXQueryManager;
class TNOXUpdateManager;

// Function codes the statement manager logs its failures with.
inline constexpr int32_t fcExecuteStatement = 251;
inline constexpr int32_t fcFreeStatement = 252;

// The compiled text of a prepared statement: parsed with dynamic parameters, queries, database,
// schema and table qualifiers and INTO, validated against the database's catalog as the user who
// prepared it.
class TNOXDatabaseStatement : public TNOXCatalogStatement {
public:
  // A statement on Catalog, resolving names and privileges as EffectiveUserToUse.
  TNOXDatabaseStatement(TNOXCatalog* Catalog, TNOXUser* EffectiveUserToUse);

  // A changed text only decompiles: the statement belongs to no stored object.
  void ExpressionChanged() override;

protected:
  TNOXParseOptions GetParseOptions() const override;
};

class TNOXLocalStatementManager : public TNOXStatementManager, public TNOXLocalPreparedObject {
public:
  // A statement of DatabaseToUse (not owned) with its own evaluator context on that database,
  // whose progress, status and log messages go to the session.
  explicit TNOXLocalStatementManager(TNOXLocalDatabaseManager& DatabaseToUse);
  // Frees what Free frees when nobody did; a failure is logged (252) and dropped.
  ~TNOXLocalStatementManager() override;

  // Leaves the database's registry and frees the executors, the result and the compiled
  // statement; a failure is logged (252) and raised again. The manager is then only deleted.
  void Free();

  // Compiles StatementToPrepare and builds its executor; a manager prepared again first drops the
  // result, executor and parameter list of its last text (the parameters are then the new text's).
  void Prepare(const String& StatementToPrepare);
  // Runs the statement: the result cursor of a query (registered with its database), else nullptr.
  TNOXCursor* Execute() override;
  // Frees the query's last result cursor and clears the run-time state of the tree (the parameter
  // values stay); the executor prepared on that state goes too and is prepared anew by the next
  // Execute.
  void ReleaseResult();
  // The database's reset of its prepared objects.
  void ReleasePrepared() override { ReleaseResult(); }

  bool LiveResult() override;
  String ExecutionPlan() override;
  int32_t AffectedRowCount() override;
  uint32_t ElapsedTime() override;
  bool StmtResult() override { return FStmtResult; }

  TNOXLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TNOXDatabaseStatement& Statement() const { return *FStatement; }
  const String& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(StringView Value) { FResultCursorName.assign(Value); }

  // Empties the parameter list, then evaluates each argument of ParamsToken and lists its value.
  void BuildParamValues(TNOXExprToken& ParamsToken);
  // Prepare's first step when a text was prepared before: its result, executors and parameter
  // list go, since they refer to the tree the new text replaces.
  void DropPrepared();
  // Readies Token's tree for another run: dynamic parameters take their current types, RUNSUM
  // starts from nothing, IN lists over parameters collect their values again, sub-queries and
  // derived tables that run once per execution run again, and live derived tables filter anew.
  void ResetTokenValues(TNOXExprToken& Token);

private:
  TNOXLocalSessionManager& Session() const;
  TNOXLocalExprEvaluator& Evaluator() const;
  // The executor that counts rows and time (query or DML), nullptr for other statements.
  TNOXExecutionManager* Executor() const;
  // Whether the root is a query, DELETE, INSERT or UPDATE.
  bool IsDML() const;
  // Prepare's steps after Compile, in the statement's pushed context (the parameter list built
  // only WithParams).
  void BuildExecutor(TNOXExprToken& Root, bool WithParams);
  // Builds the executor again after a release, under the read locks of the catalog and the
  // configuration; on either changed since the compile, on a tree compiled afresh (Recompile).
  void RebuildExecutor();
  // The change count of the catalog and the configuration that a compile, a rebuild and each run
  // compare.
  uint32_t CatalogChangeCount() const;
  // Whether the catalog or the configuration changed since the text was compiled (each re-read
  // first when another session or process wrote it): a right may have been revoked, so the run
  // releases the executor and compiles again, as the user who prepared it.
  bool RightsChanged();
  // ReleaseResult before a run compiles again: a result cursor of the last run that its owner
  // still holds is not freed (the query's end closes it), as a run of the query leaves it.
  void ReleaseForRecompile();
  // Compiles the text again as the user who prepared it and builds its executor and parameter
  // list, the parameters taking the types and values the caller set on the old ones. A text that
  // no longer compiles raises and leaves the old (released) state to the next run.
  void Recompile();
  // Frees the DELETE, UPDATE, INSERT and query executors in this order.
  void FreeExecutors();
  // Execute's run of the executor in the pushed context; the query's cursor or nullptr.
  TNOXCursor* RunExecutor(TNOXExprToken& Root, bool& Completed);
  // The status message of a DML run's end.
  void FinishedMessage(bool Completed);
  // ResetTokenValues' step for one node of the tree.
  void ResetTokenValue(TNOXExprToken& Node);
  // The executor of Root that keeps its tree's nodes as prepared from run to run (a query, an
  // INSERT that KeepsItsTree), nullptr for none.
  const TNOXExecutionManager* TreeKeepingExecutor(const TNOXExprToken& Root) const;
  // Execute's reset of Root's tree: over the nodes ResetTokenValue acts on, collected once per
  // executor, when the executor keeps its tree as prepared; else the whole walk.
  void ResetForRun(TNOXExprToken& Root);
  // Free's steps without logging.
  void FreeResources();

  TNOXLocalDatabaseManager& FDatabaseManager;
  std::unique_ptr<TNOXDatabaseStatement> FStatement;
  String FResultCursorName;
  std::unique_ptr<TNOXQueryManager> FQueryManager;
  std::unique_ptr<TNOXInsertManager> FInsertManager;
  std::unique_ptr<TNOXUpdateManager> FUpdateManager;
  std::unique_ptr<TNOXDeleteManager> FDeleteManager;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  // The argument list the parameter list was built from (nullptr: none).
  TNOXExprToken* FParamsToken = nullptr;
  // ResetTokenValues' walk stack (node, children already pushed), kept from run to run.
  TNOXPostOrderStack FResetStack;
  // The nodes ResetTokenValue acts on, in walk order, but the bare parameters of VALUES rows that
  // an INSERT reads straight from their parameters, and the executor whose kept tree they were
  // collected from (nullptr: none collected); dropped whenever executors are built or freed.
  std::vector<TNOXExprToken*> FResetNodes;
  const TNOXExecutionManager* FResetNodesOf = nullptr;
  // The catalog's change count when the tree was compiled.
  uint32_t FCompiledCatalogChange = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FRebuildExecutor = false;
  bool FFreed = false;
};

// Sets the statement prepare factory of the local database manager (StartExecutionLayer).
void RegisterStatementPrepareFactory();

}  // namespace nox
