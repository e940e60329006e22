// The local procedure manager: one stored procedure (or, for a routine value, a function) of an
// open local database, prepared for calls.
//
// Prepare opens the routine's manager (which compiles the body once for the database) and builds
// the parameter list from the parameter tokens of the definition, then the RETURNS parameter.
// Execute runs the body (or the external module routine) with the System user's rights in the
// manager's own evaluator context, takes the result cursor of a cursor declared WITH RETURN,
// and reports its phases through the session's status messages and progress unless it runs
// inside another routine. A caller prepares only a routine that the logged-in user may execute
// (its owner, an administrator or a holder of the Execute privilege), so definer's rights never
// lend a routine to someone who could not call it; a run of a prepared procedure checks that right
// again when the catalog or the configuration changed since it was last checked (a REVOKE by this
// or another session or process), as a fresh prepare would. The database manager reaches the class
// through the procedure prepare factory that this unit registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxdatabasemgr.h"
#include "noxlocaldbmgr.h"

namespace nox {

class TNOXCatalog;
class TNOXCursor;
class TNOXEvaluatorContext;
class TNOXExprToken;
class TNOXLocalExprEvaluator;
class TNOXLocalSessionManager;
class TNOXRoutine;
class TNOXRoutineManager;
class TNOXValue;

// Function codes the procedure manager logs its failures with.
inline constexpr int32_t fcExecuteProcedure = 261;
inline constexpr int32_t fcFreeProcedure = 262;

class TNOXLocalProcedureManager : public TNOXProcedureManager, public TNOXLocalPreparedObject {
public:
  // A procedure of DatabaseToUse (not owned) with its own evaluator context on that database,
  // whose progress, status and log messages go to the session.
  explicit TNOXLocalProcedureManager(TNOXLocalDatabaseManager& DatabaseToUse);
  // Frees what Free frees when nobody did; a failure is logged (262) and dropped.
  ~TNOXLocalProcedureManager() override;

  // Leaves the database's registry, closes the routine and frees the context; a failure is logged
  // (262) and raised again. The manager is then only deleted.
  void Free();

  // Opens the routine ProcedureToPrepare of the default schema and builds the parameter list;
  // 503 when the logged-in user may not execute it.
  void Prepare(const String& ProcedureToPrepare);
  // Runs the routine as the System user: the result cursor of its WITH RETURN cursor, else nullptr;
  // 503 when the user may no longer execute it. Failures are logged (261) and raised again.
  TNOXCursor* Execute() override;
  uint32_t ElapsedTime() override { return FElapsedTime; }

  // The RETURNS parameter's value; nullptr for a routine without one.
  TNOXValue* GetResultValue() const;
  // Closes the routine's manager and forgets it (the database's reset of its prepared objects).
  void CloseRoutine();
  void ReleasePrepared() override { CloseRoutine(); }
  // A call from a routine value: Enter saves the values of the parameters that ArgsToken's
  // arguments do not refer to (a recursive call must not overwrite its caller's), gives every
  // parameter a fresh value and clears the RETURNS value; Leave gives the saved values back.
  // Both rebuild the parameter list.
  void EnterNestedCall(TNOXExprToken& ArgsToken);
  void LeaveNestedCall(TNOXExprToken& ArgsToken);
  // Rebuilds the parameter list from the parameter tokens' current values: a call of the same
  // routine through another routine value may have left it with values that call's end freed.
  void RebuildParamValues();

  TNOXLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  TNOXCatalog& Catalog() const;
  // Whether the statement of a result cursor is freed (True) or handed to the cursor.
  bool FreeReturnCursorStatement() const { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) { FFreeReturnCursorStatement = Value; }
  const String& ResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(StringView Value) { FResultCursorName.assign(Value); }
  // Called inside a routine: no status messages and no progress of its own.
  bool InRoutine() const { return FInRoutine; }
  void SetInRoutine(bool Value) { FInRoutine = Value; }
  // The routine's definition tree; nullptr while nothing is prepared.
  TNOXExprToken* Definition() const;

private:
  TNOXLocalSessionManager& Session() const;
  // Whether the current user (inside a body, the body's owner) may execute Routine: an
  // administrator (the System user too), its owner or a holder of the Execute privilege.
  bool MayExecute(TNOXRoutine& Routine) const;
  // Raises 503 (naming PREPARE PROCEDURE) unless the current user may execute the routine.
  void CheckMayExecute() const;
  // Before each run (a routine value's call too): checks the right again, as a fresh prepare does
  // for the current user, when the catalog or the configuration changed since it was last checked (no system call while neither
  // file changed).
  void CheckRightsStillHeld();
  TNOXLocalExprEvaluator& Evaluator() const;
  // The parameter tokens of the definition (slot 0), then the RETURNS parameter token, in order.
  void ForEachParamToken(const std::function<void(TNOXExprToken&)>& Action) const;
  // The parameter list from the parameter tokens' current values (each evaluated first).
  void BuildParamValues();
  // Execute's run in the pushed context; the result cursor or nullptr.
  TNOXCursor* RunRoutine();
  // The "success" or "failure" status with the elapsed time.
  void FinishedMessage(bool Completed);
  // Free's steps without logging.
  void FreeResources();

  TNOXLocalDatabaseManager& FDatabaseManager;
  TNOXRoutineManager* FRoutineManager = nullptr;
  // The name Prepare was given (the unprepared error names it after a reset).
  String FProcedureName;
  bool FFreeReturnCursorStatement = false;
  String FResultCursorName;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  bool FFreed = false;
  // The rights' change count (RightsChangeCount) when the right to execute was last checked.
  uint32_t FCheckedRights = 0;
};

// Hands the result cursor of a cursor declared WITH RETURN over from the statement value of
// ReturnToken's cursor (a routine's or script's slot 3; nullptr: none). With WantCursor and an
// open result cursor the cursor is returned and owns the statement, which is freed with it;
// otherwise the statement value is freed and nullptr returned.
TNOXCursor* DetachResultCursor(TNOXExprToken* ReturnToken, bool WantCursor);

// Sets the procedure prepare factory of the local database manager (StartExecutionLayer).
void RegisterProcedurePrepareFactory();

}  // namespace nox
