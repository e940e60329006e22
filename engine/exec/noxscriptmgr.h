// The local script manager: one prepared script (a SCRIPT routine text) of an open local database,
// run on the caller's thread (Execute) or under the debugger on a thread of its own (Debug).
//
// Prepare compiles the text under the catalog read lock and readies the session's evaluator for
// its tree; Execute runs the body in the manager's own evaluator context, reports its phases
// through the session's status messages, takes the script's result cursor (a cursor declared WITH
// RETURN) and logs a failure (361) before raising it. The database manager reaches the class
// through the script prepare factory this unit registers.
//
// The debugger: Debug starts a TNOXScriptDebugThread that runs the script on the session's
// evaluator. Before each statement and condition the evaluator calls the thread, which pauses at
// breakpoints, after a step and (when asked) at a failing statement: it tells the session
// (DebugNotification) and waits for StepOver, Resume or Stop. The thread holds the evaluator's use
// lock while the script runs and gives it up only while it waits paused, so variable reads,
// breakpoint changes and every other use of the session through this manager from another thread
// wait until the script pauses or ends. Stop marks the script's own context stopped on the
// thread itself and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "noxcatalogexpr.h"
#include "noxdatabasemgr.h"
#include "noxlocaldbmgr.h"
#include "noxthread.h"

namespace nox {

class ENOXException;
class TNOXCursor;
class TNOXEvaluatorContext;
class TNOXExprToken;
class TNOXLocalExprEvaluator;
class TNOXLocalScriptManager;
class TNOXLocalSessionManager;
class TNOXStringsList;

// Function codes the script manager logs its failures with.
inline constexpr int32_t fcExecuteScript = 361;
inline constexpr int32_t fcFreeScript = 362;

// The kinds of TNOXVariableData.VariableType.
inline constexpr int32_t vtNone = -1;
inline constexpr int32_t vtVariable = 0;
inline constexpr int32_t vtArray = 1;
inline constexpr int32_t vtRow = 2;
inline constexpr int32_t vtCursor = 3;
inline constexpr int32_t vtStatement = 4;

// The compiled text of a script: a SCRIPT routine with parameters, USE, schema and table
// qualifiers and a result cursor, nothing after its END; validated against the database's catalog
// as the user who prepared it.
class TNOXDatabaseScript : public TNOXScriptRoutine {
public:
  // A script on Catalog, resolving names and privileges as EffectiveUserToUse.
  TNOXDatabaseScript(TNOXCatalog* Catalog, TNOXUser* EffectiveUserToUse);

  // A changed text only decompiles: the script belongs to no stored object.
  void ExpressionChanged() override;

protected:
  TNOXParseEntry GetParseEntry() const override;
  TNOXParseOptions GetParseOptions() const override;
};

// The thread a debugged script runs on. It runs the script once from StartRun and tells the
// session when it ends (DebugCompletion). Its flags are atomic: the caller's thread sets them.
class TNOXScriptDebugThread final : public TNOXThread {
public:
  // A thread at lower priority for ScriptManagerToUse's script, not started yet.
  explicit TNOXScriptDebugThread(TNOXLocalScriptManager& ScriptManagerToUse);
  // Stops the run and waits for the thread.
  ~TNOXScriptDebugThread() override;

  // Called by the evaluator on this thread before each statement or condition (Exception nullptr)
  // and on a statement's failure: after a Stop marks the script's context stopped; otherwise, when
  // paused, at a breakpoint, or at a failure with debug exceptions wanted, notifies the session and
  // waits, with the evaluator given up, until StepOver, Resume or Stop.
  void WaitIfPaused(TNOXExprToken& Statement, const ENOXException* Exception);
  // Pauses before the next statement.
  void Pause();
  // Lets a paused script run one statement, after which it pauses again.
  void StepOver();
  // Lets a paused script run on to the next breakpoint.
  void Continue();
  // Asks the run to end: the script stops before its next statement; a paused one wakes to stop.
  void Stop();
  // Stop; the thread's own Terminate.
  void Terminate() override { Stop(); }

  // Starts the thread, which runs the script at once. Returns once the thread holds the
  // evaluator, so that whatever the caller does next waits for a pause.
  void StartRun();
  // Whether the caller runs on this thread (a notification or completion handler).
  bool IsCurrentThread() const;

protected:
  friend class TNOXLocalScriptManager;
  // Holds the evaluator, runs the script, then tells the session how it ended.
  void Execute() override;

private:
  TNOXLocalScriptManager& FScriptManager;
  TNOXEvent FEvent;
  // Signalled once the thread holds the evaluator.
  TNOXEvent FHolding;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // The evaluator's use lock, held by this thread while the script runs.
  std::unique_lock<std::recursive_mutex> FUse;
  // The context the script runs in (only this thread touches it).
  TNOXEvaluatorContext* FScriptContext = nullptr;
  // The failure last notified, until the next statement starts: it passes every enclosing statement
  // on its way out and each notifies it again (only this thread touches it).
  const ENOXException* FLastException = nullptr;
};

class TNOXLocalScriptManager : public TNOXScriptManager, public TNOXLocalPreparedObject {
public:
  // A script of DatabaseToUse (not owned) with its own evaluator context on that database, whose
  // progress, status and log messages go to the session. The database registers it (PrepareScript).
  explicit TNOXLocalScriptManager(TNOXLocalDatabaseManager& DatabaseToUse);
  // Frees what Free frees when nobody did; a failure is logged (362) and dropped.
  ~TNOXLocalScriptManager() override;

  // Stops a running debugger, leaves the session's and the database's registries and frees the
  // compiled script and the context; a failure is logged (362) and raised again. The manager is
  // then only deleted.
  void Free();

  // Compiles ScriptToPrepare, builds the parameter list from the script's parameters and readies
  // the evaluator for the tree; a debug run still going is stopped first.
  void Prepare(const String& ScriptToPrepare);
  // Runs the script on the caller's thread (a debug run still going is stopped first); its result
  // cursor (a cursor declared WITH RETURN), or nullptr. A failure is logged (361) and raised again.
  TNOXCursor* Execute() override;
  // Milliseconds the last run took.
  uint32_t ElapsedTime() override;
  // Stops a running debugger and frees the compiled script (the database's reset of its prepared
  // objects); Prepare makes the manager usable again.
  void ReleasePrepared() override;

  // Sets, reads or clears the breakpoint flag of the first statement or condition at LineNumber;
  // Set and Remove return whether one was found, BreakpointSet the flag (False when none).
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;

  // Starts a debug run on a new debugger thread (a run still going is stopped first) and returns
  // at once; the session hears of each pause and of the end. 701 while the session's evaluator
  // is busy, also with a paused run of another script.
  void Debug() override;
  // The result cursor of the last run (a debug run's once it has completed).
  TNOXCursor* GetDebugCursor() override;
  // The debugger's commands; each raises 701 "Debugger not active" without a debug run.
  void Pause() override;
  void StepOver() override;
  // Steps into nothing: only the check.
  void StepInto() override;
  void Resume() override;
  // Ends the debug run and waits for its thread (from a handler on that thread: only asks it to end).
  void Stop() override;
  // The names of the variables declared in the script's outer block, in order; a cursor declared
  // FOR a statement is followed by the statement's name. Waits while the script runs.
  void GetVariableNames(TNOXStringsList& VariableNames) override;
  // What the debugger shows of the variable, cursor or statement VariableName of the outer block
  // (case ignored); VariableType -1 when there is none or no debug run. Waits while the script runs.
  TNOXVariableData GetVariableData(const String& VariableName) override;
  // Raises 701 "Debugger error (Message)".
  [[noreturn]] void RaiseDebuggerError(StringView Message);

  TNOXLocalDatabaseManager& DatabaseManager() const { return FDatabaseManager; }
  // The compiled script; nullptr after ReleasePrepared.
  TNOXDatabaseScript* Script() const { return FScript.get(); }
  // Whether a debug run is active.
  bool Debugging() const { return FDebugging.load(); }

private:
  friend class TNOXScriptDebugThread;

  TNOXLocalSessionManager& Session() const;
  TNOXLocalExprEvaluator& Evaluator() const;
  // Runs the script in the pushed context (the debugger's hooks set when DebugThread is given);
  // returns whether it completed (no Stop).
  bool Run(TNOXScriptDebugThread* DebugThread);
  // Run's body between the pushed context and the status messages; sets FResultCursor.
  bool RunBody(TNOXScriptDebugThread* DebugThread);
  // The script's tree; 701 "The script is not prepared" without one.
  TNOXExprToken& Tree() const;
  // The 701 check of every debugger command.
  void CheckDebugging();
  // Stops and joins a debug run, then frees its thread (nothing without one).
  void StopDebugThread();
  // StopDebugThread and the flag cleared; 701 on the debugger thread itself, which cannot wait for
  // its own end (Prepare, Execute, Debug and Free from a debugger handler).
  void EndDebugRun();
  // An empty script on the database's catalog as the session's current user.
  std::unique_ptr<TNOXDatabaseScript> NewScript() const;
  // Forgets the result cursor and frees the compiled script, its token values dropped first in the
  // script's own context.
  void ReleaseScript();
  // Free's steps without logging.
  void FreeResources();

  TNOXLocalDatabaseManager& FDatabaseManager;
  std::unique_ptr<TNOXDatabaseScript> FScript;
  uint32_t FElapsedTime = 0;
  TNOXCursor* FResultCursor = nullptr;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  std::unique_ptr<TNOXScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
  bool FFreed = false;
};

// Sets the script prepare factory of the local database manager (StartExecutionLayer).
void RegisterScriptPrepareFactory();

}  // namespace nox
