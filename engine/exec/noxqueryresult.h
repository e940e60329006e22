// How a query hands out its result and keeps it valid: the view query manager that runs a view's
// definition for its view manager, the table manager of a query's result table through which a
// cursor on the result sees changes of the query's source tables, and the link between a result
// cursor and the query that made it.
//
// A query manager keeps every cursor it handed out that is still alive, and the last one as its
// `ResultCursorReference`. A cursor leaves when it is reset (its reset calls the query's
// `ForgetResultCursor`), so the query never frees a cursor twice and never another cursor that
// took the freed one's handle. A query that goes away first frees the last cursor and closes the
// others, which then raise the closed-cursor error; the result table they refer to stays with the
// database until it closes.
//
// A prepared statement's query keeps the live-result cursor its owner freed unchanged
// (`KeepResultCursor`, from the cursor's delete) and hands it out again on its next run. The kept
// cursor holds no use of its table and is out of its database's registry; its navigators and
// column copies read the table manager's file managers, so it is freed before those are freed or
// replaced (`TNOXKeptResultCursor`, a file-manager holder of the table manager).
//
// Both factories register when the execution layer is part of the program: the storage layer then
// makes a `TNOXQueryResultTableManager` for every result-set table and a `TNOXViewQueryManager` for
// every view it opens.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxquerymgr.h"
#include "noxtablemgr.h"
#include "noxviewmgr.h"

namespace nox {

class TNOXCursor;
class TNOXLocalCursor;
class TNOXQueryManagerValue;

// A live-result cursor kept for its query's next run: while it holds one, a file-manager holder of
// its table's manager, which frees the cursor when the file managers end first. The query keeps the
// holder from run to run while its result table stays the same, so that handing the cursor over
// allocates and casts nothing.
class TNOXKeptResultCursor final : public TNOXFileManagerHolder {
public:
  // A holder for cursors of Manager's table, with no cursor yet.
  explicit TNOXKeptResultCursor(TNOXTableManager& Manager) : FManager(Manager) {}
  // Frees a cursor still kept and leaves the manager's holders.
  ~TNOXKeptResultCursor();
  TNOXKeptResultCursor(const TNOXKeptResultCursor&) = delete;
  TNOXKeptResultCursor& operator=(const TNOXKeptResultCursor&) = delete;

  TNOXTableManager& Manager() const { return FManager; }
  // Whether a cursor is kept.
  bool Holds() const { return FCursor != nullptr; }
  // Owns Cursor (of the manager's table) from now on, warned by the manager; raises, keeping
  // nothing, when the holder cannot be listed. Only while it holds no cursor.
  void Keep(TNOXLocalCursor& Cursor);
  // Takes the cursor out (nullptr once the file managers ended); the holder leaves the manager.
  std::unique_ptr<TNOXLocalCursor> Take() noexcept;
  // Frees the cursor: its navigators read file managers about to go.
  void FileManagersEnding() noexcept override;

private:
  std::unique_ptr<TNOXLocalCursor> FCursor;
  TNOXTableManager& FManager;
  // In the manager's list of holders (only while it holds a cursor).
  bool FListed = false;
};

// The query of a view: runs the view's definition for its view manager (which owns it).
class TNOXViewQueryManager : public TNOXQueryManager, public TNOXViewQuery {
public:
  // A query manager on the view manager's evaluator over the tokens of the view's definition.
  explicit TNOXViewQueryManager(TNOXViewManager& OwnerViewManager);

  TNOXViewManager& ViewManager() const { return FViewManager; }
  bool WantConstrained() const { return FWantConstrained; }

  // Copies the view's visible indexes onto the result table.
  void CreateResultTableIndexes(TNOXBaseTable& ResultTable) override;
  // A view's result is reused by cursors opened with or without an index.
  bool MaySortResultRows() const override { return false; }
  // A live result: the cursor of the source, which also records the view's manager (902 naming the
  // view past six views). A result table: a read-only cursor on the view manager under the view's
  // name.
  TNOXLocalCursor* CreateResultCursor(StringView Name, bool ReadOnly, bool Indexed) override;

  // ---- what the view manager asks of it ----
  void PrepareView() override { Prepare(); }
  void OpenViewResult() override { OpenResultTable(false); }
  void CloseViewResult() override { FreeResultTable(); }
  TNOXVirtualTableManager* ViewResultManager() override { return ResultTableManager(); }
  // Executes with the caller's cursor options and pushes the view's filter layer onto the cursor.
  std::unique_ptr<TNOXCursor> OpenViewCursor(StringView CursorName, bool OpenReadOnly, bool OpenExclusive,
                                             bool Indexed) override;

private:
  TNOXViewManager& FViewManager;
};

// The table manager of a query's result table.
class TNOXQueryResultTableManager : public TNOXTableManager {
public:
  using TNOXTableManager::TNOXTableManager;

  // The query whose result the table holds; nullptr for a named table or once the query is gone.
  TNOXQueryManager* QueryManager() const { return FQueryManager; }
  void SetQueryManager(TNOXQueryManager* Value);

  // While the query builds (or without a query), the table's own counter; otherwise the 32-bit sum
  // of the update counters of the tables the query reads, so a cursor on the result sees a change
  // of a source as a change.
  int32_t GetUpdateCounter() override;
  // The same for the rollback counts: those of the table's own files, plus its sources' while the
  // query does not build.
  uint64_t GetRollbackCount() override;
  // With ManualRefresh, or for a view's query, and while the query does not build: re-runs the
  // query without a cursor and answers whether it rebuilt the result. Otherwise the table's own
  // check.
  bool CheckForChanges(bool ManualRefresh) override;
  // False: a view's check runs its query again, so only a check can tell.
  bool UnchangedSinceLastCheck() override { return false; }
  // False for a view's query, whose check runs it again when a source changed; otherwise the
  // table's own answer.
  bool CheckedUnderHeldReadLock() const override {
    return !FViewQuery && TNOXTableManager::CheckedUnderHeldReadLock();
  }

private:
  TNOXQueryManager* FQueryManager = nullptr;
  // Whether FQueryManager is a view's: known when it is set, not looked up on each cursor step.
  bool FViewQuery = false;
  bool FRerunning = false;
};

// The value of the sub-query token Query, attached in Context when it has none and prepared;
// nullptr for a derived table's query (read through its table reference) or a value that runs no
// query manager.
TNOXQueryManagerValue* PreparedSubQueryValue(TNOXLocalExprEvaluator& Evaluator, TNOXEvaluatorContext& Context,
                                             TNOXExprToken& Query);
// Whether Token's tree holds a sub-query (Token itself when it is one).
bool ContainsSubQuery(TNOXExprToken* Token);
// Adds to Tables, once each, the tables that the sub-queries in Token's tree (and their nested
// queries and views) read.
void CollectSubQueryTables(TNOXLocalExprEvaluator& Evaluator, TNOXEvaluatorContext& Context, TNOXExprToken* Token,
                           std::vector<TNOXVirtualTableManager*>& Tables);

// Sets the result-table manager, view query and query value factories (StartExecutionLayer).
void RegisterQueryResultFactories();

}  // namespace nox
