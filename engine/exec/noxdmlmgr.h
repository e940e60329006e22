// The executors of INSERT, UPDATE and DELETE statements.
//
// Each runs one prepared DML statement (a ttDYNSTATEMENT root whose slot 0 is the statement
// clause) and writes its rows through the target table's cursor, the cursor of the target table
// reference's cursor value, so that constraints, defaults, triggers, row locks and transactions
// apply as for any other writer. Slots of the clause: 0 the dynamic parameters, 2 the column list
// (INSERT) or the SET targets (UPDATE), 3 the VALUES rows (INSERT) or the SET values (UPDATE),
// 4 the source query (INSERT ... SELECT), 6 the FROM list whose first entry is the target, 7 the
// conditions left in WHERE (UPDATE, DELETE).
//
// `TNOXDMLExecutionManager` holds the frame every statement shares: parameters, progress, the
// plan's header with the target's row count and its footer with the affected rows. INSERT with
// VALUES writes its rows one by one; INSERT ... SELECT, UPDATE and DELETE write through a batch
// update flushed every BatchSize rows (the target table's rows-file cache in rows, at least 1),
// over a static cursor, so rows the statement itself writes are never visited again.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "noxquerymgr.h"

namespace nox {

class TNOXCursorRow;
class TNOXCursorValue;
class TNOXStatementReadLocks;

// The rows between two flushes of a DML batch for a table whose batch size (its rows-file cache
// in rows) is TableBatchSize: a table without one flushes after every row.
inline int32_t EffectiveBatchSize(int32_t TableBatchSize) { return TableBatchSize < 1 ? 1 : TableBatchSize; }

// The common frame of the INSERT, UPDATE and DELETE executors.
class TNOXDMLExecutionManager : public TNOXExecutionManager {
public:
  TNOXDMLExecutionManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse);

  // Whether the statement has dynamic parameters.
  bool HasParams() override;
  // Evaluates each dynamic parameter token.
  void EvaluateParams() override;
  // Runs the statement: True when it ran to its end, False when progress stopped it (the affected
  // row count then holds the rows written so far). Failures of the row writes propagate after the
  // batch is aborted and the progress ended.
  bool Execute() override;

  bool WantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

protected:
  // The statement clause (slot 0 of the root).
  TNOXExprToken& Clause() const;
  // The target table reference (the first FROM entry of the clause).
  TNOXExprToken& TargetToken() const;
  // The target's cursor; the target must have been evaluated.
  TNOXLocalCursor& TargetCursor() const;
  // The rows between two flushes of the batch: the table's setting, at least 1.
  int32_t BatchSize() const;
  // Raises 1011 (the assignment target is read-only) when a target column of the clause is one the
  // target's cursor computes; the target must have been evaluated.
  void CheckTargetsStored() const;
  // Appends a plan line when the plan is wanted (wrapped at 80 characters).
  void PlanLine(StringView Line);
  // The statement's own work after the target is open; True when it ran to its end.
  virtual bool ExecuteStatement() = 0;
  // "Insert", "Update" or "Delete" for the plan header, "inserted", ... for its footer.
  virtual StringView PlanName() const = 0;
  virtual StringView PlanVerb() const = 0;
  // Opens or refreshes the target's cursor and reads its first row; without FReadsTargetRow it only
  // opens the cursor or brings its table up to date, moving to no row.
  void OpenTarget(TNOXExprToken& Target);
  // Drops the query filters the last run left on the target's cursor.
  void DropTargetFilters();
  // The WHERE part of UPDATE and DELETE: the "Filtering" plan section and the conditions pushed
  // down to the target as active query filters of its cursor.
  void ApplyTargetFilters();
  // Runs Run in the target's batch with the read locks of Sources (but the target), handing it
  // those locks (it may give them back early), and answers what it answers. The target's
  // transaction lock is taken first, as every writer takes it, so that a statement waiting for it
  // holds no table it reads (a transaction holding the target waits for every reader at its
  // commit). The batch ends when Run returns and is rolled back when it raises.
  template <class TRun>
  bool InTargetBatch(const std::vector<TNOXVirtualTableManager*>& Sources, TRun&& Run);
  // Walks the target's rows (static, in the open batch) and calls WriteRow for each qualifying row;
  // WriteRow answers whether the row was written. Its argument says whether the cursor is positioned
  // anew after the write before anything reads its row (the row need not be followed). Deferred: calls ChooseRow for each qualifying
  // row and writes them all after the walk, in the same order. False when progress stopped the walk.
  // The rows are written in walk order; where ChoosesAhead, those up to the batch's next flush are
  // chosen before the first of them is written, so that each run of adjoining rows to write is
  // locked in one call.
  template <class TChooseRow, class TWriteRow>
  bool ForEachTargetRow(bool Deferred, TChooseRow&& ChooseRow, TWriteRow&& WriteRow);
  // Whether the rows to write may be chosen ahead of the writes before them: nothing a write does
  // can change which rows qualify (the target is a table, not a view, without triggers; the WHERE calls
  // no stored function and reads the target only through its current row).
  bool ChoosesAhead() const;
  // Locks the run of adjoining rows that starts at Chosen[From] (at most Most rows) for the
  // writes to come, in one call, or, where the target coalesces its row locks, the span of the
  // scattered rows up to Chosen[From + Most - 1] with the rows between; the index past them.
  size_t LockChangeRun(const std::vector<int32_t>& Chosen, size_t From, size_t Most);
  // Whether Tables holds the target's table.
  bool ReadsTarget(const std::vector<TNOXVirtualTableManager*>& Tables) const;
  // Whether Tables holds no table but the target's.
  bool ReadsOnlyTarget(const std::vector<TNOXVirtualTableManager*>& Tables) const;
  // The tables that the sub-queries of the clause's Slots read, but the target (read under the
  // batch's own lock): the statement holds their read locks from its filters to its last row.
  std::vector<TNOXVirtualTableManager*> SubQueryTables(std::initializer_list<int32_t> Slots);

  bool FWantExecutionPlan = false;
  // Whether the statement puts query filters on its target (UPDATE, DELETE): only then does a run
  // drop the ones the last run left.
  bool FFiltersTarget = true;
  // Whether every dynamic parameter token has its value: set by the first EvaluateParams that finds
  // them so (a token keeps its value while the executor lives: the statement drops its executors
  // before it resets the tree), so that later runs do not look again.
  bool FParamsAttached = false;
  // Whether the statement's expressions may read the target's current row (a name in them
  // resolves against the target): only then is the target's first row read when it opens.
  bool FReadsTargetRow = true;

private:
  void WritePlanHeader();
  void WritePlanFooter(bool Completed);
};

// INSERT INTO ... VALUES and INSERT INTO ... SELECT.
class TNOXInsertManager : public TNOXDMLExecutionManager {
public:
  // The executor of the statement TokensToUse; with a source query, its query manager asking for a
  // live result.
  TNOXInsertManager(TNOXLocalExprEvaluator& EvaluatorToUse, TNOXExprToken* TokensToUse);
  ~TNOXInsertManager() override;

  // Initialises the column and VALUES lists, opens the target and prepares the source query.
  void Prepare() override;
  // The source query's manager; nullptr for INSERT ... VALUES.
  TNOXQueryManager* QueryManager() const { return FQueryManager.get(); }
  // Whether the statement's tree stays as prepared from run to run: VALUES rows of constants,
  // parameters and operators over them, where no run adds, drops or moves a token.
  bool KeepsItsTree() const { return !FQueryManager && !FReadsTargetRow; }
  // For a statement that keeps its tree (false otherwise): whether the reset before a run can leave
  // Node out. A run reads the value of a bare parameter of a VALUES row straight from the parameter,
  // never the reference value Node holds; the target's reference holds a table's cursor value
  // (never a view's), which the reset leaves as it is.
  bool ResetLeavesAlone(const TNOXExprToken& Node) const;

protected:
  bool ExecuteStatement() override;
  StringView PlanName() const override { return u"Insert"; }
  StringView PlanVerb() const override { return u"inserted"; }

private:
  // The column list: entry i names the target column of the i-th item of each VALUES row or of the
  // source query's select list (its Position is the column's place in the target row).
  const TNOXExprToken& Columns() const;
  // One item of a VALUES row: its token, the parameter token a bare parameter stands for (nullptr
  // for any other item) and the place of the item's column in the target row.
  struct TValuesItem {
    TNOXExprToken* Token;
    const TNOXExprToken* Param;
    int32_t Position;
  };
  bool InsertValues();
  // Lists the items of the VALUES rows with their columns' places (FItems, FRowStarts): once at
  // prepare for a statement that keeps its tree, else at the start of each run.
  void CollectValuesItems();
  // The value Item puts into the row: a parameter's own value (its reference in the tree only
  // forwards to it), else the item's value evaluated now.
  const TNOXValue& ItemValue(const TValuesItem& Item);
  // INSERT ... SELECT: the source query run and its rows inserted in the target's batch, under the
  // sources' read locks; False when progress stopped it.
  bool InsertQueryRows();
  // Runs the source query and inserts its rows into the target, whose batch is open; a result of
  // its own (not a live cursor on a source) gives ReadLocks back before the first row goes in.
  bool InsertQueryRowsInBatch(TNOXStatementReadLocks& ReadLocks);
  // Assigns the values of Items (a VALUES row's) to their columns of Values, noting in FGiven for
  // each whether its column took it as given (TNOXStaticRowValue::AssignAsGiven).
  void FillRow(std::span<const TValuesItem> Items, TNOXRowValues& Values);
  // OUT and INOUT parameters among Items (a VALUES row's) take the values the row inserted stored;
  // a parameter the copy would not change is left alone.
  void ReturnOutputParams(std::span<const TValuesItem> Items, TNOXCursorRow& Row);

  // Collects the bare parameters of the VALUES rows into FBareParams from the rows' items, FItems
  // (for a statement that keeps its tree).
  void CollectBareParams();

  std::unique_ptr<TNOXQueryManager> FQueryManager;
  // Whether a row's value stays as its VALUES item gave it, but a NULL a default may fill (set at
  // prepare): the statement keeps its tree, its column list names each column once, and the table
  // has no trigger, identity or generated column. A DDL that could change that (a trigger, a
  // column) moves the catalog's change count, and the next run prepares a new executor.
  bool FStoresAsGiven = false;
  // Whether the target has columns with defaults (set at prepare with FStoresAsGiven).
  bool FTargetDefaults = false;
  // The VALUES rows' bare parameters, sorted by address, so that asking for each node of a large
  // VALUES list stays cheap; empty unless the statement keeps its tree.
  std::vector<const TNOXExprToken*> FBareParams;
  // The items of every VALUES row in order; row r's are [FRowStarts[r], FRowStarts[r + 1]).
  std::vector<TValuesItem> FItems;
  std::vector<size_t> FRowStarts;
  // Per item of FItems, set by the row fill of each run: whether its column took its value as given.
  std::vector<uint8_t> FGiven;
};

// UPDATE ... SET ... [WHERE ...].
class TNOXUpdateManager : public TNOXDMLExecutionManager {
public:
  using TNOXDMLExecutionManager::TNOXDMLExecutionManager;

  // Initialises the SET targets and values, the target and WHERE, and opens the target.
  void Prepare() override;

protected:
  bool ExecuteStatement() override;
  StringView PlanName() const override { return u"Update"; }
  StringView PlanVerb() const override { return u"updated"; }

private:
  // Filters the target and updates its qualifying rows in the open batch (Deferred: every row's SET
  // values computed before the first write); False when progress stopped it.
  bool UpdateRows(bool Deferred);
  // Assigns every SET value to its column of Row.
  void AssignSetValues(TNOXCursorRow& Row);
  // Writes the current row of Cursor, the target's cursor (of its cursor value Value, both found
  // once a run), with the SET values (Computed's when given, else computed now); True when the
  // cursor stored it. Repositioned (a row chosen ahead): the target's active row is the row read
  // for the write, and the cursor does not follow the changed row.
  bool UpdateRow(TNOXLocalCursor& Cursor, TNOXCursorValue& Value, TNOXCursorRow& Row, bool Pessimistic,
                 const TNOXCursorRow* Computed, bool Repositioned);
  // Copies the SET columns' values of From into To.
  void CopySetValues(const TNOXCursorRow& From, TNOXCursorRow& To);
};

// DELETE FROM ... [WHERE ...].
class TNOXDeleteManager : public TNOXDMLExecutionManager {
public:
  using TNOXDMLExecutionManager::TNOXDMLExecutionManager;

  // Initialises the target and WHERE, and opens the target.
  void Prepare() override;

protected:
  bool ExecuteStatement() override;
  StringView PlanName() const override { return u"Delete"; }
  StringView PlanVerb() const override { return u"deleted"; }
};

}  // namespace nox
