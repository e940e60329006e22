// The script component: a dataset over the result of an SQL script (a SCRIPT routine with a
// BEGIN ... END body) run on its database component through the engine's script manager, with
// the script debugger on top.
//
// A script is prepared (the engine compiles it and reports its parameters), then run either at once
// (ExecScript, on the caller's thread) or under the debugger (StartDebugScript), where the engine
// runs it on a debugger thread of its own that stops at breakpoints and waits for Pause, StepOver,
// Resume or Stop. The debug notification and completion arrive on that thread: the component only
// records its state flags there (Debugging, Paused and Stopped are atomic) and fires its events.
// The session's handlers for a debug run are bound once, before the debugger thread starts, and
// cleared when EndDebugScript takes the result or the script is unprepared; no debugger command
// rebinds them while the thread may read them. ConvertSQL turns a list of statements into a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "noxdbdataset.h"
#include "noxdsdb.h"
#include "noxsession.h"

namespace nox {

class ENOXError;
class TNOXScriptManager;

inline constexpr const Char* SNoSQLScript = u"No SQL script specified";
inline constexpr const Char* SScriptNotPrepared = u"Script has not been prepared";
inline constexpr const Char* SScriptNotDebugging = u"Script is not currently being debugged";

// The kind of a script variable as the debugger shows it.
enum class TNOXDebugVariableType : int32_t { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

// One variable of a debugged script.
struct TNOXDebugVariable {
  String Name;
  TNOXDebugVariableType VariableType = TNOXDebugVariableType::vtNone;
  int32_t Line = 0;
  int32_t Column = 0;
  String DataType;
  int32_t Count = 0;
  String Value;
};

// The engine kind of a variable (-1 none, 0 simple, 1 array, 2 row, 3 cursor, 4 statement) as a
// debug variable type; any other kind is vtNone.
TNOXDebugVariableType DebugVariableTypeOf(int32_t EngineKind);

class TNOXScript;

// ExecuteScript of the session and database components: closes Script (or makes a script without
// owner that takes Events and is freed at the end), binds it to DatabaseName of SessionName, sets
// SQL, prepares it and fills its parameters from Params by name when Params is given, runs
// ExecScript and copies the parameters' values back into Params by name.
void ExecuteScriptOn(const String& SessionName, const String& DatabaseName, const String& SQL, TParams* Params,
                     TNOXScript* Script, const TNOXSQLRunEvents& Events);

// A debugged script stopped at SourceLine; ExceptionRaised is the failure it stopped on, else
// null. The error belongs to the component and lives for the call only: copy it to keep it.
using TNOXComponentDebugNotificationEvent =
    std::function<void(TComponent* Sender, int32_t SourceLine, const ENOXError* ExceptionRaised)>;

class TNOXScript : public TNOXSQLDataSet {
public:
  explicit TNOXScript(TComponent* AOwner);
  // Closes and unprepares (stopping a debug run); a failure goes to the application's exception
  // handler.
  ~TNOXScript() override;

  // ---- SQL text and parameters (SQL, SetSQL, SetSQLText, SQLText, Params, ParamByName: the base) -----
  // Value takes copies of Params; an unprepared script without parameters is prepared for that
  // and unprepared again (also on failure).
  void CopyParams(TParams& Value);
  // Rewrites SQL, a list of statements separated by ";", into a script that runs each non-empty
  // statement with EXECUTE IMMEDIATE, indented by TabSize blanks.
  void ConvertSQL(int32_t TabSize);

  // ---- prepare and run -------------------------------------------------------------------------------
  // (Prepared, Prepare, UnPrepare: the base, which compiles the script, Params taking the engine's
  // parameters; unpreparing stops a debug run.)
  // Runs the script on the caller's thread and opens the dataset on its result cursor (closed when
  // it returns none); requires an inactive dataset.
  void ExecScript() { ExecuteIntoDataSet(); }
  TNOXScriptManager* ScriptHandle() const { return FScriptHandle; }

  // ---- debugger ----------------------------------------------------------------------------------------
  bool PauseOnExceptions() const { return FPauseOnExceptions.load(); }
  void SetPauseOnExceptions(bool Value) { FPauseOnExceptions.store(Value); }
  // True from StartDebugScript until the completion arrives.
  bool Debugging() const { return FDebugging.load(); }
  // True after a notification that pauses, or after Pause; False after Resume and at completion.
  bool Paused() const { return FPaused.load(); }
  // How the last debug run ended: True when stopped or failed.
  bool Stopped() const { return FStopped.load(); }
  // Prepares (through Prepare) and starts the script on the engine's debugger thread, after
  // stopping a run still going; returns at once. Requires an inactive dataset and a SQL text.
  void StartDebugScript();
  // After a debug run: False when it was stopped; otherwise opens the dataset on its result (closed
  // when there is none) and answers True. A run still going is stopped first; a run's result is
  // taken once (False after that, and without a debug run). Requires a prepared script and an
  // inactive dataset.
  bool EndDebugScript();
  // Breakpoints by source line; each requires a prepared script. Set and Remove answer whether a
  // statement starts on that line, BreakpointSet whether one is set there; an engine abort is False.
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  // The debugger commands; each requires a debug run ("Script is not currently being debugged").
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  // Replaces List by the names of the script's top-level variables; requires a debug run.
  void GetDebugVariableNames(std::vector<String>& List);
  // The variable named Name (without case); requires a debug run. After an engine abort the result
  // is cleared, with kind vtNone.
  TNOXDebugVariable GetDebugVariable(const String& Name);

  // ---- provider support --------------------------------------------------------------------------------
  void PSExecute() { ExecScript(); }
  String PSGetTableName() const { return String(); }

  TNotifyEvent OnDebugStart;
  // Fired on the engine's debugger thread.
  TNOXComponentDebugNotificationEvent OnDebugNotification;
  // Fired on the engine's debugger thread.
  TNotifyEvent OnDebugCompletion;

protected:
  // Fires OnDebugStart with the script as Sender when it is assigned.
  virtual void DoDebugStart();
  // On the debugger thread: records Paused and fires OnDebugNotification with an ENOXError made
  // from Exception (when there is one).
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* Exception, bool PauseOnException);
  // On the debugger thread: records the end of the run and fires OnDebugCompletion.
  virtual void DoDebugCompletion(bool Stopped);

  // A new text: unless loading, the script closes, unprepares and drops its parameters (they come
  // from the engine at prepare).
  void SQLChanged() override;
  // Compiles (Params from the engine's by position) or frees the script; requires an inactive
  // dataset; an unchanged state does nothing.
  void PrepareHandle(bool Value) override;
  // Runs the script synchronously; its result cursor or null.
  TNOXCursor* ExecuteHandle() override;

private:
  // Frees the compiled script through its database's registry.
  void FreeScriptHandle();
  // Binds the session's progress, status, log and debugger handlers to this script (clearing
  // those whose events are not assigned, but for the completion) and the script's debug switches.
  void SetupDebugHandlers();
  // Clears the session's progress, status, log and debugger handlers.
  void ClearDebugHandlers();
  // Clears the debugger's session handlers when this script bound them.
  void ReleaseDebugHandlers();
  // Raises "No SQL script specified" for a text of nothing but blanks, tabs and line breaks.
  void CheckSQL() const;
  void CheckPrepared() const;
  void CheckDebugging() const;
  // Runs a debugger command under the wrapping rule with an engine abort swallowed; False then.
  bool DebuggerCall(const std::function<void()>& Call);

  TNOXScriptManager* FScriptHandle = nullptr;  // owned; registered with its database
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPauseOnExceptions{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // A debug run started whose result EndDebugScript has not taken yet (the engine hands the
  // result cursor out once).
  bool FDebugResultPending = false;
  // The session manager whose debugger handlers this script bound, until they are cleared.
  TNOXSessionManager* FDebugSession = nullptr;
};

}  // namespace nox
