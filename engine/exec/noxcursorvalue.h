// The value of a FROM-clause table: it owns a local cursor on the table, view or derived table and
// the cursor's current row, so that column references of the query's expressions read that row, and
// it walks the table's joins as nested loops.
//
// A table token's argument 2 is its join list. Each join token carries its operator (cross, inner,
// left outer), its target token (the joined table, whose value is another cursor value) and, except
// for a cross join, as its filter object the query filter of the join condition on the joined
// table's cursor (a `TNOXQueryFilter`, made by the query executor). Re-activating that filter
// re-evaluates the condition for the current outer row, since the condition's columns of other
// tables read those tables' active rows.
//
// The walk: the driving table steps through its rows; for each, every join of its list positions
// its joined table on the first row that satisfies the join (recursively through the joined
// table's own joins). Stepping on advances the last join first, then the one before it (restarting
// the later ones), and only then the driving table. A join that finds no row steps back to the
// latest earlier join of the list whose tables it reads (a turned RIGHT JOIN leaves a join reading
// the table of one beside it), and gives up this table's row only when there is none; a join that
// reads no earlier join gives it up at once. A left outer join holds with no match; the
// joined table then stands on no row, and so does every table joined beneath it: their columns
// read NULL, none of them steps on, and the outer row comes out once. A table whose rows all fail
// its own joins stands on no row in the same way.
//
// Kept join rows: a query that calls no stored function lets a joined table keep the row each key
// probe of its join found (one row for an integer key read from an outer column), by key. A later
// probe of a kept key takes the kept row as the active row without moving the cursor, while the
// table's stamp (update counter, rollback count, its read lock unbroken) is the one the rows were
// read under; being the probe's only row, nothing follows it, so a step on only moves the
// table's own joins. A table with computed or BLOB columns, a view and a derived table keep none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxlocalvalues.h"
#include "noxvalue.h"

namespace nox {

class TNOXCursorRow;
class TNOXExprFilter;
class TNOXExprToken;
class TNOXLocalCursor;
class TNOXLocalDatabaseManager;
class TNOXLocalExprEvaluator;
class TNOXValues;

class TNOXCursorValue : public TNOXReferenceValue, public TNOXCursorRowSource {
public:
  // A closed value for TableToken (not owned) of a query that EvaluatorToUse runs.
  TNOXCursorValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TNOXExprToken& TableToken);
  // Frees the active row and the cursor and closes the database manager; failures are dropped.
  ~TNOXCursorValue() override;

  TNOXExprToken& Token() const { return FToken; }
  // The open cursor; nullptr while closed.
  TNOXLocalCursor* Cursor() const { return FCursor.get(); }
  // The database the cursor was opened in; nullptr while closed.
  TNOXLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }

  // The active row's value of the cursor's first column; 1000 (closed cursor) while closed.
  TNOXValue& GetReferencedValue() const override;
  // The active row's values; 1000 (closed cursor) while closed. While the join condition's filter
  // tests a row of this table, that row's values; on no row (a left outer join without a match, a
  // table whose rows all failed their own joins, or one joined beneath such a table), values that
  // are all NULL, computed columns too.
  TNOXValues& ActiveRowValues() override;
  // The row an INSERT fills for the open cursor (no computed columns), kept from one run to the
  // next so that a run makes none: taken out for the run with the cursor's Mark, and kept again
  // only when that cursor is still the value's (a row given back after the cursor was freed or made
  // anew is dropped). The kept row goes with the cursor. 1000 (closed cursor) while closed.
  std::unique_ptr<TNOXCursorRow> TakeInsertRow(uint64_t& Mark);
  void KeepInsertRow(std::unique_ptr<TNOXCursorRow> Row, uint64_t Mark);

  // Opens the cursor (the token's database, else the context's current one, opened once more),
  // or refreshes it when open; then reads its first row. A failed open leaves no database open.
  void Open() override;
  // Opens the cursor, without moving to or reading any row: for a statement that writes rows and
  // reads no column or position of this table's cursor. Its writes check the table for changes
  // themselves, so an open cursor's table is brought up to date here only when Refresh asks (the
  // statement reads the table's row count), when the table is loaded from the configuration or the
  // catalog (a refresh reloads it) or when the cursor is closed (the refresh raises its error).
  void OpenForWriting(bool Refresh);
  // Each positions this table and its joins and answers whether a row that satisfies every join is
  // current. With WantProgress the session's progress check runs between rows and sets Continue;
  // a False Continue stops the search with False.
  bool FirstRow(bool WantProgress, bool& Continue);
  bool LastRow(bool WantProgress, bool& Continue);
  bool NextRow(bool WantProgress, bool& Continue);
  bool PriorRow(bool WantProgress, bool& Continue);
  // NextRow for a walk that reads nothing of the rows it stops on (a statement that chooses its
  // rows ahead of writing them, without conditions left to evaluate on them): the cursor moves to
  // the next active row, but the active row shows it only after RefreshRow (at the end it is read as
  // NextRow reads it). A table with joins, or on a kept row, steps as NextRow does.
  bool NextRowUnread(bool& Continue);
  // Re-reads the current row and searches forward from it for a row that satisfies every join.
  bool RefreshRow(bool WantProgress, bool& Continue);
  // RefreshRow for a row the caller has just read where the cursor stands (Row, read by this
  // value's cursor): the active row takes Row's copy. A table with joins or computed columns reads
  // its row again.
  void ShowRow(const TNOXCursorRow& Row);
  // Works out, from the join tree as planned, where a walk over this table's joins steps back to
  // when a join fails; the query calls it for each build, after it placed the joins.
  void PlanJoinSteps();
  // Whether this joined table keeps its join rows from now on (see the top of this file); forgets
  // the rows kept so far either way. A query sets it for each build.
  void KeepJoinRows(bool Keep);

private:
  struct TKeptJoinRows;

  // 1000 "closed cursor" at the token unless the cursor is open.
  void CheckOpen() const;
  // Opens the cursor on the table (the database opened first); a failed open leaves none open.
  void OpenCursor();
  void OpenDatabaseManager();
  void CloseDatabaseManager() noexcept;
  // The database frees the cursor while closing completely: the value becomes closed.
  void ForgetCursor() noexcept;

  // The values of FNoRow, made when missing.
  TNOXValues& NoRowValues();
  // Active-row stepping: deleted rows (status not 0) are skipped.
  void ReadRow();
  bool RowActive() const;
  // RowActive for the row the cursor stands on, read or not.
  bool CursorRowActive();
  void GotoFirstActiveRow();
  void GotoLastActiveRow();
  void GotoNextActiveRow();
  void GotoPriorActiveRow();
  // Whether the cursor stands on the row the active row was read from, unchanged (reading it again
  // would give the same row).
  bool StillOnReadRow() const;

  // The join list.
  int32_t JoinCount() const;
  TNOXExprToken& Join(int32_t Index) const;
  // The cursor value of a join's target (attached when it has none yet).
  TNOXCursorValue& JoinedValue(const TNOXExprToken& JoinToken) const;
  // Re-activates the join's filter (not for a cross join) and positions the joined table on its
  // first (Forward) or last row; True when that found a row or the join is a left outer join.
  bool EvaluateJoin(const TNOXExprToken& JoinToken, bool Forward, bool WantProgress, bool& Continue);
  // The joins from Index on, as nested loops over the join list: with Advance join Index first
  // moves on to its next (Forward) or prior match, else it starts again; True once every join
  // holds, False when no further combination does for this table's row (see FJoinSteps).
  bool WalkJoins(int32_t Index, bool Advance, bool Forward, bool WantProgress, bool& Continue);
  // This table and every table joined beneath it stand on no row: each reads NULL and steps to no
  // further row until it is positioned again.
  void StandOnNoRow();
  // Whether this joined table (without joins of its own) stands on the last row its key probe
  // found (Forward; else the first): the join has no further match for the current outer row.
  bool ProbeRunOut(bool Forward) const;
  // The row kept for Key of the join Filter, while the table is unchanged since it was kept (else
  // every kept row is dropped); nullptr when there is none.
  const TNOXCursorRow* KeptRow(const TNOXExprFilter& Filter, int64_t Key);
  // After a walk of the join Filter positioned this table for Key: keeps the active row when it is
  // the key probe's only row, the table allows it and fewer than MaxKeptJoinRows are kept.
  void KeepProbedRow(const TNOXExprFilter& Filter, int32_t FilterHandle, int64_t Key);
  // Whether the table's rows may be kept: a stored base table without computed or BLOB columns.
  bool RowsCanBeKept() const;
  // FirstRow with Row, a kept row, as the only row the join's probe found.
  bool FirstKeptRow(const TNOXCursorRow& Row, bool WantProgress, bool& Continue);
  // SearchJoinedRow on the kept row: its joins hold, or the search runs out.
  bool KeptRowJoins(bool WantProgress, bool& Continue);
  // NextRow (Forward) or PriorRow on the kept row: only its own joins move on.
  bool AdvanceKeptRow(bool Forward, bool WantProgress, bool& Continue);
  // From the current row on (Forward) or back, the first row on which every join holds.
  bool SearchJoinedRow(bool Forward, bool WantProgress, bool& Continue);
  // At the end (Forward) or the start of the rows.
  bool AtEnd(bool Forward) const;
  // Whether this table drives its query (the first entry of its FROM list).
  bool IsDrivingTable() const;
  bool CheckProgress();

  TNOXLocalExprEvaluator& FEvaluator;
  TNOXExprToken& FToken;
  TNOXLocalDatabaseManager* FDatabaseManager = nullptr;
  std::unique_ptr<TNOXLocalCursor> FCursor;
  std::unique_ptr<TNOXCursorRow> FActiveRow;
  std::unique_ptr<TNOXCursorRow> FInsertRow;
  // NULLs typed like the active row's values, for a cursor without a current row (made at first
  // use, gone with the cursor).
  std::unique_ptr<TNOXValues> FNoRow;
  // No row is current: the table has none for its join, or the search for a row on which every
  // join holds ran out, or a table it is joined beneath has none.
  bool FRanOut = false;
  // The join condition's filter while it is activated on this table's cursor.
  const TNOXExprFilter* FTestingFilter = nullptr;
  uint64_t FCursorMark = 0;  // moves whenever a cursor is made or forgotten
  // For each join of the list, where the walk steps back to (-1: to this table's next row). OnFail:
  // the join found no row, so the latest earlier join whose tables it reads (its condition, or one
  // beneath its joined table) moves on; the joins between cannot change that. OnRunOut: the join
  // ran out of matches in a walk that found no combination since it started again, so the latest
  // earlier join read by it or by any join after it moves on. A join that runs out after a
  // combination was found moves the join just before it on.
  struct TJoinStep {
    int32_t OnFail = -1;
    int32_t OnRunOut = -1;
  };
  std::vector<TJoinStep> FJoinSteps;
  // Kept join rows (KeepJoinRows): allowed; the rows; the active row is a kept one, on which the
  // cursor does not stand.
  static constexpr size_t MaxKeptJoinRows = 4096;
  bool FKeepJoinRows = false;
  std::unique_ptr<TKeptJoinRows> FKeptRows;
  bool FOnKeptRow = false;
};

// Sets the factory that gives FROM-clause table tokens their cursor values (StartExecutionLayer).
void RegisterCursorValueFactory();

}  // namespace nox
