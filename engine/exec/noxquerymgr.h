// The executors of prepared statements and the query manager.
//
// `TNOXExecutionManager` is the common base of the query, INSERT, UPDATE and DELETE executors: the
// session's evaluator, an evaluator context of its own on the current database, the statement's
// token tree, the execution plan text and the figures of the last run.
//
// `TNOXQueryManager` runs one SELECT and delivers its rows either as a live result (a cursor
// directly on the single source table or view) or as a result table: a temporary table of the
// database that the query fills row by row and that a read-only cursor then navigates. A complete
// result whose sources did not change is handed out again without running the query; a plain
// unordered result with RANGE stops scanning at the range end and is continued, not rebuilt, when
// a later run wants more rows. The partner query of a set operation (slot 10) runs through a query
// manager that this one owns (`PartnerManager`) and its rows are merged into this result.
//
// The class is split by job:
//   noxquerymgr.cpp        creation and rebuild policy, Prepare, parameters, RANGE, OpenResultTable,
//                          Execute, INTO, the scalar sub-query check, FreeResultTable, Destroy;
//   noxquerymgr_build.cpp  BuildResult by result shape, duplicate search, set operations;
//   noxquerymgr_plan.cpp   plan text, source tables and query filters, join order, I/O statistics;
//   noxqueryresult.cpp     result cursors, live-result columns, referenced tables and their changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxdefs.h"
#include "noxstrings.h"

namespace nox {

class TNOXBaseTable;
class TNOXCatalog;
class TNOXCursorRow;
class TNOXCursorValue;
class TNOXEvaluatorContext;
class TNOXExprToken;
class TNOXIndexKeyValues;
class TNOXIndexedLocalCursor;
class TNOXLocalCursor;
class TNOXLocalDatabaseManager;
class TNOXLocalExprEvaluator;
class TNOXQueryManager;
class TNOXRowValues;
class TNOXValue;
class TNOXVirtualTableManager;

// Where a query manager reports a table or view manager its query reads (Sender: the query
// manager that found it).
using TNOXReferencedTableManagerEvent =
    std::function<void(TNOXQueryManager& Sender, TNOXVirtualTableManager& Manager)>;

// Result table buffer limits, in bytes.
inline constexpr int32_t ResultRowBufferSize = 1048576;
inline constexpr int32_t ResultIndexBufferSize = 2097152;
inline constexpr int32_t ResultBlobBufferSize = 2097152;
// The result table's batch is flushed after every this many driver rows.
inline constexpr int32_t ResultFlushInterval = 65536;

class TNOXExecutionManager {
public:
  // The executor of TokensToUse (not owned) on EvaluatorToUse, with a context of its own on the
  // evaluator's current database.
  TNOXExecutionManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse);
  virtual ~TNOXExecutionManager();
  TNOXExecutionManager(const TNOXExecutionManager&) = delete;
  TNOXExecutionManager& operator=(const TNOXExecutionManager&) = delete;

  // Appends Line to the plan (CR LF before every line but the first), broken at 80 characters at
  // the last blank or comma when Wrap.
  virtual void AddToExecutionPlan(StringView Line, bool Wrap);
  // Empties the plan.
  virtual void ClearExecutionPlan();
  // Readies the statement for execution; nothing here.
  virtual void Prepare() {}
  // Whether the statement has dynamic parameters; False here.
  virtual bool HasParams() { return false; }
  // Evaluates the dynamic parameters; nothing here.
  virtual void EvaluateParams() {}
  // Clears the figures of the last run and evaluates the parameters; False here.
  virtual bool Execute();

  String GetExecutionPlan() const { return FExecutionPlanBuilder.ToString(); }
  void SetExecutionPlan(StringView Plan);
  // The catalog of the context's database.
  TNOXCatalog& Catalog() const;

  TNOXLocalExprEvaluator& Evaluator() const { return FEvaluator; }
  TNOXEvaluatorContext& Context() const { return *FContext; }
  TNOXExprToken* Tokens() const { return FTokens; }
  // The context's database as the local database it is.
  TNOXLocalDatabaseManager& ContextDatabase() const;
  int32_t AffectedRowCount() const { return FAffectedRowCount; }
  uint32_t ElapsedTime() const { return FElapsedTime; }

protected:
  TNOXLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  TNOXExprToken* FTokens;
  TNOXStringBuilder FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
};

class TNOXQueryManager : public TNOXExecutionManager {
public:
  // The manager of the query TokensToUse with its rebuild policy: with a reference to an INPUT or
  // INPUT/OUTPUT dynamic parameter, once per statement execution for a set-operation partner, a
  // derived table or an uncorrelated sub-query, on every run for a correlated one, whenever a
  // cursor is generated otherwise; without such parameters on every run when the query has no
  // FROM list or is a correlated sub-query.
  TNOXQueryManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse);
  // Releases the result cursor, closes the other cursors it handed out, frees the result table,
  // then the partner's manager.
  ~TNOXQueryManager() override;

  // Initialises the clauses, opens every FROM item's cursor, prepares the set-operation partner
  // and collects the tables the query reads.
  void Prepare() override;
  // Slot 0 holds dynamic parameters.
  bool HasParams() override;
  // Evaluates each dynamic parameter.
  void EvaluateParams() override;
  using TNOXExecutionManager::Execute;

  // Adds indexes of its own to a new result table; nothing here.
  virtual void CreateResultTableIndexes(TNOXBaseTable& ResultTable);
  // A cursor on the live source or the result table (nullptr without a table manager); the caller
  // owns it.
  virtual TNOXLocalCursor* CreateResultCursor(StringView Name, bool ReadOnly, bool Indexed);
  // Runs the query: reuses, continues or rebuilds the result, hands out a cursor on it when
  // GenerateCursor (nullptr for SELECT ... INTO) and answers whether the run completed (False when
  // progress stopped it). FoundChanges tells whether the result was (re)built.
  virtual bool Execute(bool GenerateCursor, StringView ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor,
                       TNOXLocalCursor*& ResultCursor, bool& FoundChanges, bool ShowProgress);

  // Decides whether the result must be (re)built and opens (or creates) what holds it.
  bool OpenResultTable(bool GenerateCursor);
  // Fills the result table; False when progress stopped the scan.
  bool BuildResult(bool ShowProgress);
  // Applies the partner's rows to this result by the set operator Operator (a token operator).
  void MergeSetOperation(int32_t Operator, TNOXQueryManager& Partner);
  // Closes the result table (dropping it unless named) or forgets the live source; closes the
  // result database once.
  void FreeResultTable();
  // Whether no row of the result equals the working row (by "__Distinct", then in full when the
  // key covers only part of the row).
  bool IsNewResultRow();
  // Reads the RANGE option into FStartRange and FEndRange.
  void EvaluateRange();
  // The RANGE option; the first query of a set operation takes the one written after its last
  // member (where it is parsed), and a member has none of its own. nullptr without one.
  TNOXExprToken* RangeOption() const;

  // ---- plan text, source tables and join order (noxquerymgr_plan.cpp) ----
  void AddToExecutionPlan(StringView Line, bool Wrap) override;
  void ClearExecutionPlan() override;
  // The plan's opening lines of a build (or the cached-plan frame of a RANGE continuation).
  void WritePlanHeader();
  // Evaluates the FROM items, decides FEncryptedResult, adds the query filters of the pushed-down
  // conditions and of the joins, orders the joins; writes their plan sections.
  void OpenSourceTables();
  // "The driver table was ..." and one paragraph per join that is not a cross join.
  void WriteJoinList();
  // Moves a smaller inner-joined table to the front of the FROM list; True when the order changed.
  bool ReorderJoins();
  // Estimates the optimise type and row count of Table's join tree.
  void EstimateJoinTree(TNOXExprToken& Table, bool Costs);
  void EstimateJoins(TNOXExprToken& Table, bool Costs);
  // Readies a live result's new cursor: plan lines and the first FROM item's filter on it.
  void PrepareLiveResult(TNOXLocalCursor& Cursor);
  // Re-activates the live filter on a cursor handed out earlier.
  void ReactivateLiveFilter(TNOXLocalCursor& Cursor);
  // Appends the partner's plan between the merged-plan rules.
  void AppendMergedPlan(TNOXQueryManager& Partner);
  // The I/O statistics section closing a build's plan (RowsVisited driver rows).
  void WriteIOStatistics(int64_t RowsVisited);
  // The closing lines after a build that generated a cursor.
  void WritePlanFooter(bool Completed);

  // ---- result cursors and referenced tables (noxqueryresult.cpp) ----
  // Maps a live cursor's columns from the select list.
  void MapLiveResultColumns(TNOXLocalCursor& Cursor);
  // Frees the last result cursor handed out, unless it was freed already.
  void ReleaseResultCursor();
  // Called by a result cursor being reset: it leaves the cursors handed out (and the reference).
  void ForgetResultCursor(const TNOXLocalCursor& Cursor) noexcept;
  // Closes every cursor handed out that is still open (each then raises the closed-cursor error on
  // use) and cuts the result table's link to this query; a result table that such a cursor refers
  // to is left to its database, which drops it when it closes.
  void CloseResultCursors() noexcept;
  // Walks the query and its nested queries and reports every table and view manager they read.
  void CollectReferencedTables();
  // Lists Manager once and reports it further up when Sender is another query manager.
  void AddReferencedTableManager(TNOXQueryManager& Sender, TNOXVirtualTableManager& Manager);
  // Whether any referenced table changed since the last build.
  bool SourcesChanged();
  // FUpdateCounter := the sum of the referenced tables' update counters.
  void RecalcUpdateCounter();
  // Makes the manager of a new (unnamed) result table refer back to this query manager.
  void AttachResultTableManager();

  // ---- state ----
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }
  bool LiveResult() const { return FLiveResult; }
  bool ResultCreated() const { return FResultCreated; }
  bool CreatingResult() const { return FCreatingResult; }
  int32_t ExecutionCount() const { return FExecutionCount; }
  void ResetExecutionCount() { FExecutionCount = 0; }
  bool AlwaysExecute() const { return FAlwaysExecute; }
  bool AlwaysExecuteOnce() const { return FAlwaysExecuteOnce; }
  bool AlwaysExecuteCursor() const { return FAlwaysExecuteCursor; }
  int32_t StartRange() const { return FStartRange; }
  int32_t EndRange() const { return FEndRange; }
  int32_t UpdateCounter() const { return FUpdateCounter; }
  TNOXBaseTable* ResultTable() const { return FResultTable; }
  TNOXBaseTable* NamedResultTable() const { return FNamedResultTable; }
  void SetNamedResultTable(TNOXBaseTable* Value, bool IncludeRows) {
    FNamedResultTable = Value;
    FIncludeNamedResultRows = IncludeRows;
  }
  TNOXVirtualTableManager* ResultTableManager() const { return FResultTableManager; }
  TNOXLocalDatabaseManager* ResultDatabaseManager() const { return FResultDatabaseManager; }
  TNOXLocalCursor* ResultCursorReference() const { return FResultCursorReference; }
  int32_t ResultIndex() const { return FResultIndex; }
  bool EncryptedResult() const { return FEncryptedResult; }
  // The driver rows the last build visited (I/O statistics, tests).
  int64_t RowsVisited() const { return FRowsVisited; }
  // The query manager of the set-operation partner (slot 10); nullptr without one.
  TNOXQueryManager* PartnerManager() const { return FPartnerManager.get(); }
  const std::vector<TNOXVirtualTableManager*>& ReferencedTableManagers() const { return FReferencedTableManagers; }
  void SetOnReferencedTableManager(TNOXReferencedTableManagerEvent Handler) {
    FOnReferencedTableManager = std::move(Handler);
  }
  // Whether this query is the partner of a set operation (slot 1 carries a set operator).
  bool IsSetOperationPartner() const;
  // The cursor value of the first FROM item (the driver); nullptr without FROM.
  TNOXCursorValue* DriverValue() const;

protected:
  // ---- build steps (noxquerymgr_build.cpp) ----
  // The working rows on the build cursor, and their release.
  void CreateWorkingRows();
  void FreeWorkingRows() noexcept;
  // Whether every condition left in WHERE holds for the current source row.
  bool RowQualifies();
  // Evaluates select item Index into its column of the working row.
  void EvaluateItem(int32_t Index);
  // Evaluates every select item into the working row; with SkipSelectColumnRefs only those that
  // refer to no other select column (aggregates accumulate).
  void EvaluateSelectItems(bool SkipSelectColumnRefs);
  void InsertResultRow();
  // Grouped and single-row finishing: re-evaluates the items referring to other select columns
  // (last item first), then deletes the rows HAVING refuses.
  void FinishGroups();
  // Makes "__OrderBy" (when present) the result index.
  void SelectOrderIndex();
  // Makes the named index (when present) the result index and the build cursor's active index.
  void UseResultIndex(StringView Name);
  // The result index by name; -1 when missing.
  int32_t ResultIndexNumber(StringView Name) const;
  // The shapes of BuildResult; each answers False when progress stopped it.
  bool BuildNoTableResult();
  bool BuildGroupedResult(bool ShowProgress);
  bool BuildDistinctResult(bool ShowProgress);
  bool BuildFunctionResult();
  bool BuildSingleRowResult(bool ShowProgress);
  bool BuildPlainResult(bool ShowProgress);
  // Runs the partner and merges its rows.
  void MergePartner();
  // Whether COUNT, MIN and MAX may come from the driver's cursor alone (every WHERE condition
  // became a filter of the driver, and no HAVING).
  bool FunctionShortcutAllowed() const;
  // Whether the driver still stands on the last row a continued build took.
  bool DriverStillPositioned() const;
  // Walks the driver from its first row (or from the one after the last taken when continuing)
  // and calls OnRow for each qualifying row; OnRow answers False to stop. False when progress
  // stopped the walk.
  bool ScanSource(bool ShowProgress, const std::function<bool()>& OnRow);
  // Flushes the result batch every ResultFlushInterval driver rows.
  void AfterRowWritten();
  // Whether no row of the result has the working row's key on IndexNumber (the build cursor then
  // stands on the first such row); with CompareWholeRows rows past a partial key are compared too.
  bool IsNewResultRowOn(int32_t IndexNumber, bool CompareWholeRows);
  // Whether the values of columns FirstColumn to LastColumn are equal (NULL equals NULL).
  bool SameRowValues(TNOXRowValues& Left, TNOXRowValues& Right, int32_t FirstColumn, int32_t LastColumn) const;
  // Copies a row's select values into another working row, up to the smaller count.
  static void CopyPartnerRow(TNOXRowValues& From, TNOXRowValues& To);

  // Cursor records this query as its query, joins the cursors handed out and becomes the reference.
  void AdoptResultCursor(TNOXLocalCursor& Cursor);

  // ---- execute steps (noxquerymgr.cpp) ----
  void DecideResultShape();
  void OpenLiveResult(bool GenerateCursor);
  void CreateResultTable(bool GenerateCursor);
  // Opens the build cursor on the result table (insert, search, update and delete).
  void OpenBuildCursor();
  void CloseBuildCursor() noexcept;
  void EmptyResultTable();
  // Hands ResultCursor its range, first row and row count; checks a scalar sub-query; copies an
  // INTO row into its targets and frees the cursor.
  void FinishResultCursor(TNOXLocalCursor*& ResultCursor);
  // Raises 1011 when a scalar sub-query's result holds two or more rows.
  void CheckScalarSubQuery(TNOXLocalCursor& ResultCursor);
  // The INTO targets: the first row's values, or NULL each when there is none.
  void AssignIntoTargets(TNOXLocalCursor& ResultCursor);
  // Whether the encrypted flag of some FROM item's table is set.
  bool SourcesEncrypted();

  bool FWantLiveResult = false;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  int32_t FLiveIndex = -1;
  bool FAlwaysExecute = false;
  bool FAlwaysExecuteOnce = false;
  int32_t FExecutionCount = 0;
  bool FAlwaysExecuteCursor = false;
  bool FNoTableResult = false;
  bool FParamsResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FDistinctResult = false;
  bool FMergedResult = false;
  bool FMergedInputResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  bool FRangedResult = false;
  bool FEncryptedResult = false;
  TNOXLocalDatabaseManager* FResultDatabaseManager = nullptr;
  TNOXVirtualTableManager* FResultTableManager = nullptr;
  TNOXBaseTable* FResultTable = nullptr;
  TNOXBaseTable* FNamedResultTable = nullptr;
  bool FIncludeNamedResultRows = false;
  TNOXLocalCursor* FResultCursorReference = nullptr;
  int32_t FResultIndex = 0;
  // The working rows: the build cursor's row buffers.
  std::unique_ptr<TNOXCursorRow> FResultRow;
  TNOXRowValues* FResultRowValues = nullptr;
  std::unique_ptr<TNOXCursorRow> FResultCompareRow;
  TNOXRowValues* FResultCompareRowValues = nullptr;
  std::unique_ptr<TNOXIndexKeyValues> FResultKeyValues;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  int32_t FUpdateCounter = 0;
  std::vector<TNOXVirtualTableManager*> FReferencedTableManagers;
  int32_t FReferencedTableManagersCapacity = 0;
  int32_t FNumReferencedTableManagers = 0;
  TNOXReferencedTableManagerEvent FOnReferencedTableManager;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;

  // Beyond the record: the cursor the build writes the result table through, the partner query's
  // manager, the driver's position for a RANGE continuation and the build's figures.
  std::unique_ptr<TNOXIndexedLocalCursor> FBuildCursor;
  std::unique_ptr<TNOXQueryManager> FPartnerManager;
  // Every cursor handed out that is still alive; each leaves when it is reset.
  std::vector<TNOXLocalCursor*> FResultCursors;
  // The result row the aggregates of the current source row accumulate into (its row number).
  int32_t FResultRowKey = 1;
  // The driver row number after which a continued build resumes (0: from the first row).
  int32_t FLastDriverRow = 0;
  int64_t FRowsVisited = 0;
  int64_t FDistinctRowsVisited = 0;
  // The last scan reached the driver's end.
  bool FScanExhausted = true;
};

}  // namespace nox
