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

// The events a script made for one run takes from its session or database component.
struct TNOXScriptRunEvents {
  const TNOXComponentProgressEvent& OnProgress;
  const TNOXComponentStatusMessageEvent& OnStatusMessage;
  const TNOXComponentLogMessageEvent& OnLogMessage;
};

class TNOXScript;

// ExecuteScript of the session and database components: closes Script (or makes a script without
// owner that takes Events and is freed at the end), binds it to DatabaseName of SessionName, sets
// SQL, prepares it and fills its parameters from Params by name when Params is given, runs
// ExecScript and copies the parameters' values back into Params by name.
void ExecuteScriptOn(const String& SessionName, const String& DatabaseName, const String& SQL, TParams* Params,
                     TNOXScript* Script, const TNOXScriptRunEvents& Events);

// A debugged script stopped at SourceLine; ExceptionRaised is the failure it stopped on, else
// null. The error belongs to the component and lives for the call only: copy it to keep it.
using TNOXComponentDebugNotificationEvent =
    std::function<void(TComponent* Sender, int32_t SourceLine, const ENOXError* ExceptionRaised)>;

class TNOXScript : public TNOXDBDataSet {
public:
  explicit TNOXScript(TComponent* AOwner);
  // Closes and unprepares (stopping a debug run); a failure goes to the application's exception
  // handler.
  ~TNOXScript() override;

  String EngineVersion() const { return u"2.25 Build 5"; }

  // ---- SQL text and parameters ---------------------------------------------------------------------
  const std::vector<String>& SQL() const { return FSQL; }
  // A text that differs from the current one after trimming blanks and line breaks at both ends
  // closes and unprepares the script, clears Params and is assigned; an equal text changes nothing.
  void SetSQL(const std::vector<String>& Value);
  // The lines joined with CR LF.
  String SQLText() const;
  // SetSQL with Value split at its line breaks.
  void SetSQLText(StringView Value);
  TParams& Params() { return FParams; }
  // Copies the data type, size and value of Value's parameters into the parameters of the same names.
  void SetParams(const TParams& Value);
  int32_t ParamCount() const { return FParams.Count(); }
  // The parameter named Value; raises "Parameter '%s' not found" when there is none.
  TParam& ParamByName(const String& Value) { return FParams.ParamByName(Value); }
  // Value takes copies of Params; an unprepared script without parameters is prepared for that
  // and unprepared again (also on failure).
  void CopyParams(TParams& Value);
  // Rewrites SQL, a list of statements separated by ";", into a script that runs each non-empty
  // statement with EXECUTE IMMEDIATE, indented by TabSize blanks.
  void ConvertSQL(int32_t TabSize);

  // ---- prepare and run -------------------------------------------------------------------------------
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Holds the database (dbfPrepared) and compiles the script; Params take the engine's parameters.
  void Prepare();
  // Frees the compiled script (stopping a debug run) and lets the database go.
  void UnPrepare();
  // Runs the script on the caller's thread and opens the dataset on its result cursor (closed when
  // it returns none); requires an inactive dataset.
  void ExecScript();
  TNOXScriptManager* ScriptHandle() const { return FScriptHandle; }
  // Seconds the last run took.
  double ExecutionTime() const { return FExecutionTime; }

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
  TParams& PSGetParams() { return FParams; }
  // With parameters given: Params take their values by name, and the script closes.
  void PSSetParams(const TParams& Value);
  void PSExecute() { ExecScript(); }
  String PSGetTableName() const { return String(); }
  // A non-empty text replaces SQL.
  void PSSetCommandText(const String& CommandText);

  // ---- dataset base --------------------------------------------------------------------------------------
  // Closes the dataset and unprepares the script.
  void CloseDataSet() override;
  // Unprepares first when the last set flag is being cleared.
  bool SetDatabaseFlag(TNOXDatabaseFlag Flag, bool Value) override;

  TNOXComponentProgressEvent OnProgress;
  TNOXComponentStatusMessageEvent OnStatusMessage;
  TNOXComponentLogMessageEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;
  TNotifyEvent OnDebugStart;
  // Fired on the engine's debugger thread.
  TNOXComponentDebugNotificationEvent OnDebugNotification;
  // Fired on the engine's debugger thread.
  TNotifyEvent OnDebugCompletion;

protected:
  // Each fires its event with the script as Sender when it is assigned.
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(StringView Msg);
  virtual void DoLogMessage(StringView Msg);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  virtual void DoDebugStart();
  // On the debugger thread: records Paused and fires OnDebugNotification with an ENOXError made
  // from Exception (when there is one).
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* Exception, bool PauseOnException);
  // On the debugger thread: records the end of the run and fires OnDebugCompletion.
  virtual void DoDebugCompletion(bool Stopped);

  // The cursor handed to the open-on-cursor step, else the result of running the script.
  TNOXCursor* CreateCursor() override;

private:
  // Closes and unprepares when the trimmed text differs from the last one seen.
  void ScriptChanged();
  // Compiles or frees the script; requires an inactive dataset; an unchanged state does nothing.
  void PrepareScript(bool Value);
  // Frees the compiled script through its database's registry.
  void FreeScriptHandle();
  // Runs the script synchronously; its result cursor or null.
  TNOXCursor* ExecuteScript();
  // Binds the session's progress, status and log handlers (and with Debug the debugger's) to this
  // script, or clears those whose events are not assigned.
  void SetupHandlers(bool Debug);
  void ClearHandlers(bool Debug);
  // Clears the debugger's session handlers when this script bound them.
  void ReleaseDebugHandlers();
  // The session manager of the database component.
  TNOXSessionManager& SessionHandle();
  // Raises "No SQL script specified" for a text of nothing but blanks and line breaks.
  void CheckSQL() const;
  void CheckPrepared() const;
  void CheckDebugging() const;
  // Runs a debugger command under the wrapping rule with an engine abort swallowed; False then.
  bool DebuggerCall(const std::function<void()>& Call);

  TNOXScriptManager* FScriptHandle = nullptr;  // owned; registered with its database
  std::vector<String> FSQL;
  String FOldSQL;
  bool FPrepared = false;
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPauseOnExceptions{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // A debug run started whose result EndDebugScript has not taken yet (the engine hands the
  // result cursor out once).
  bool FDebugResultPending = false;
  TParams FParams;
  double FExecutionTime = 0;
  // The session manager whose debugger handlers this script bound, until they are cleared.
  TNOXSessionManager* FDebugSession = nullptr;
};

}  // namespace nox
