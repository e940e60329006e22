// The statement and routine values of routine, script, job and trigger bodies.
//
// `TNOXStatementValue` is the value of a declared statement or of a cursor's statement token: it
// prepares its text on the evaluator context's current database (PREPARE, or the cursor's FOR
// text), executes it with the values of a USING list (OPEN, EXECUTE) and keeps a query's result
// cursor with a row buffer on its current row, which FETCH, INSERT, UPDATE and DELETE of the
// cursor use. `TNOXRoutineValue` is the value of a CALL's procedure or of a user-defined function
// call: it prepares the routine of its token's name on the current database when first run,
// passes the call's arguments in and out, and holds a function's RETURNS value as its own.
// Both rephrase every failure with the line and column of the routine text, keeping the code of
// an engine error. Routine calls nest at most MaxRoutineNesting levels on one thread, so a
// routine calling itself without end raises 901 instead of running out of stack. Registers the
// evaluator's statement and routine value factories.
#pragma once

#include <cstdint>
#include <memory>

#include "noxlocalvalues.h"
#include "noxvalue.h"

namespace nox {

class TNOXCursorRow;
class TNOXExprToken;
class TNOXLocalCursor;
class TNOXLocalDatabaseManager;
class TNOXLocalExprEvaluator;
class TNOXLocalProcedureManager;
class TNOXLocalStatementManager;

// The most routine calls that run inside one another on one thread. A level takes about 2 KB of
// stack in a release build and 13 KB in a sanitizer build, so the deepest chain stays within a
// quarter of even a 2 MiB thread stack (glibc's default when the stack limit is unlimited; 8 MiB
// otherwise). The evaluator's context limit stops deeper chains near 60 levels anyway.
inline constexpr int32_t MaxRoutineNesting = 40;

class TNOXStatementValue : public TNOXReferenceValue, public TNOXProcStatementValue, public TNOXProcResultCursor {
public:
  // The value of the statement token TokensToUse (not owned), unprepared, wanting a live result.
  TNOXStatementValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TNOXExprToken& TokensToUse);
  // UnPrepare; a failure is dropped (the database logs what closing it raises).
  ~TNOXStatementValue() override;

  // A NULL: a statement is no value of its own.
  TNOXValue& GetReferencedValue() const override { return *FNullValue; }

  // ---- TNOXProcStatementValue ----
  void SetWantLiveResult(bool Value) override { FWantLiveResult = Value; }
  bool LiveResult() override;
  bool Prepared() override { return FStatementManager != nullptr; }
  // UnPrepare, then prepares Text on the context's current database (opened once more), its
  // positions counted from Line and Column.
  void Prepare(StringView Text, int32_t Line, int32_t Column) override;
  // Frees the row, the result cursor and the statement, and closes the database once.
  void UnPrepare() override;
  // Executes with the arguments of UsingClause; 900 at Line and Column when unprepared; a failure
  // is raised again at Line and Column with its code kept.
  void Execute(TNOXExprToken& UsingClause, int32_t Line, int32_t Column) override;
  TNOXProcResultCursor* ResultCursor() override { return FResultCursor != nullptr ? this : nullptr; }
  void CloseCursor() override { ClearResultCursor(true); }
  int64_t RowsAffected() override;
  bool StatementResult() override;

  // ---- TNOXProcResultCursor (over the held result cursor) ----
  bool Bof() override;
  bool Eof() override;
  void First() override;
  void Last() override;
  void Next() override;
  void Prior() override;
  void SetToSequenceNumber(int32_t Number) override;
  int64_t RowCount() override;
  int32_t ColumnCount() override;
  String ColumnName(int32_t Index) override;
  int32_t FindColumn(StringView Name) override;
  bool HasCurrentRow() override;
  void ReadCurrentRow(bool Lock) override;
  TNOXValue& RowValue(int32_t Index) override;
  void InitializeRow() override;
  void Insert() override;
  void Update() override;
  void Delete() override;
  void Cancel() override;
  void Refresh() override;

  // Frees the row buffer; frees the result cursor when FreeCursor, else only forgets it (it was
  // handed to someone else).
  void ClearResultCursor(bool FreeCursor);
  TNOXLocalCursor* HeldResultCursor() const { return FResultCursor; }
  // The prepared statement; nullptr while unprepared.
  TNOXLocalStatementManager* StatementManager() const { return FStatementManager; }
  // 1000 and 900 with the cursor's or statement's name at Line and Column.
  [[noreturn]] void RaiseCursorClosedError(int32_t Line, int32_t Column) const;
  [[noreturn]] void RaiseUnpreparedError(int32_t Line, int32_t Column) const;
  // 1000: the cursor's columns do not match the values of StatementKind ("FETCH", "INSERT").
  [[noreturn]] void RaiseColumnCountError(StringView StatementKind, int32_t Line, int32_t Column) const;
  void CheckCursorOpen(int32_t Line, int32_t Column) const;
  void CheckPrepared(int32_t Line, int32_t Column) const;

private:
  // The name the errors give: the cursor's for a cursor's statement, else the statement's.
  const String& DisplayName() const;
  // The held result cursor, or the closed-cursor error at the statement token.
  TNOXLocalCursor& Cursor() const;
  // The column of cursor column Index in the row buffer.
  int32_t SourcePosition(int32_t Index) const;
  void RunStatement(TNOXExprToken& UsingClause);

  TNOXLocalExprEvaluator& FEvaluator;
  TNOXExprToken& FTokens;
  std::unique_ptr<TNOXValue> FNullValue;
  TNOXLocalDatabaseManager* FDatabaseManager = nullptr;
  TNOXLocalStatementManager* FStatementManager = nullptr;
  bool FWantLiveResult = true;
  TNOXLocalCursor* FResultCursor = nullptr;
  std::unique_ptr<TNOXCursorRow> FResultCursorRow;
};

class TNOXRoutineValue : public TNOXContainedValue, public TNOXProcRoutineValue {
public:
  // The value of the call token TokensToUse (not owned), typed like it, unprepared.
  TNOXRoutineValue(TNOXLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse, TNOXExprToken& TokensToUse);
  // UnPrepare; a failure is dropped (the procedure manager logs it).
  ~TNOXRoutineValue() override;

  bool Prepared() const { return FProcedureManager != nullptr; }
  // UnPrepare, then prepares RoutineToPrepare on the context's current database (opened once
  // more), as a call inside a routine that frees a result cursor's statement.
  void Prepare(const String& RoutineToPrepare);
  // Frees the procedure, closes the database once and sets the value NULL.
  void UnPrepare();
  // Runs the routine with ParamsToken's arguments (prepared first when needed); a function's
  // RETURNS value becomes this value. Failures are raised again at the routine token's line and
  // column, their code kept (901 for other exceptions and for a call nested too deep).
  void Execute(TNOXExprToken& ParamsToken);
  void ExecuteRoutine(TNOXExprToken& CallToken) override { Execute(CallToken); }

private:
  void RunRoutine(TNOXExprToken& ParamsToken);
  // Frees the procedure and closes the database once; the value stays.
  void ReleaseRoutine();
  [[noreturn]] void RaiseRoutineError(int32_t Code, StringView Reason) const;

  TNOXLocalExprEvaluator& FEvaluator;
  TNOXExprToken& FTokens;
  TNOXLocalDatabaseManager* FDatabaseManager = nullptr;
  TNOXLocalProcedureManager* FProcedureManager = nullptr;
  // How many runs of this value are under way (a recursive routine runs it inside itself).
  int32_t FActiveRuns = 0;
  // A call in a stored routine's body releases the routine when its outermost run ends, so no
  // routine stays open through its own body or another's; a call in a statement or script keeps
  // it prepared for the next run (the next row of a query).
  const bool FReleaseAfterRun;
};

// Sets the local evaluator's statement and routine value factories (StartExecutionLayer).
void RegisterStatementValueFactories();

}  // namespace nox
