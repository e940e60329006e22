// The script component: SQL text and parameters, prepare and run through the engine's script
// manager, ConvertSQL, and the debugger commands and events.
#include "noxscript.h"

#include <algorithm>
#include <optional>

#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdatabasemgr.h"
#include "noxsessionmgr.h"
#include "noxsqlscan.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {

namespace {

// Replaces Dest by copies of Source's parameters (name, field type, kind, size, value).
void AssignParamList(const TParams& Source, TParams& Dest) {
  // Source and Dest must be two different lists: Dest is emptied before Source is read, so passing
  // the same list twice would lose the parameters.
  Dest.Clear();
  for (int32_t I = 0; I < Source.Count(); ++I) {
    const TParam& From = Source.Items(I);
    TParam& To = Dest.CreateParam(From.DataType(), From.Name(), From.ParamType());
    To.SetSize(From.Size());
    To.SetValue(From.Value());
  }
}

}  // namespace

TNOXDebugVariableType DebugVariableTypeOf(int32_t EngineKind) {
  // The enum starts with vtNone, so each engine kind sits one below its debug type: 0 becomes 1
  // (vtSimple) and 4 becomes 5 (vtStatement). The range check keeps -1 and unknown kinds from
  // being cast to a value the enum does not name.
  if (EngineKind < 0 || EngineKind > 4) return TNOXDebugVariableType::vtNone;
  return static_cast<TNOXDebugVariableType>(EngineKind + 1);
}

TNOXScript::TNOXScript(TComponent* AOwner) : TNOXSQLDataSet(AOwner) {}

TNOXScript::~TNOXScript() {
  // When closing has already unprepared the script, PrepareHandle has released the debug handlers
  // and the second call finds nothing to do. The handlers capture this script, so none may stay
  // bound to the session once it is gone.
  CloseOnDestroy();
  ReleaseDebugHandlers();
}

// ---- SQL text and parameters -------------------------------------------------------------------------

void TNOXScript::SQLChanged() {
  if (IsLoading()) return;
  CloseDataSet();
  FParams.Clear();
}

void TNOXScript::CopyParams(TParams& Value) {
  // An unprepared script can still hold parameters, and these are copied as they stand. Only an
  // empty list on an unprepared script makes a prepare worthwhile, since the engine is what
  // reports the parameters.
  if (FPrepared || FParams.Count() > 0) {
    AssignParamList(FParams, Value);
    return;
  }
  Prepare();
  try {
    AssignParamList(FParams, Value);
  } catch (...) {
    UnPrepare();
    throw;
  }
  UnPrepare();
}

void TNOXScript::ConvertSQL(int32_t TabSize) {
  // The text is copied first because SetSQL replaces it at the end. With TabSize 2, each statement
  // becomes a line of two blanks, EXECUTE IMMEDIATE, the quoted statement and a semicolon. An
  // empty text still yields a script with an empty body, and a negative TabSize counts as 0.
  const String Text = SQLText();
  std::vector<String> Lines{u"SCRIPT ()", u"BEGIN"};
  const String Indent(static_cast<size_t>(std::max(TabSize, 0)), u' ');
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(Text.size())) {
    const int32_t Before = Position;
    const String Statement(TrimSQLText(ReadNextSQLStatement(Text, Position, u';')));
    if (!Statement.empty()) Lines.push_back(Indent + u"EXECUTE IMMEDIATE " + QuoteSQLString(Statement) + u";");
    // Position counts from 1 and is moved on by the scanner. If a call leaves it where it was, the
    // loop ends here instead of reading the same statement forever.
    if (Position <= Before) break;
  }
  Lines.push_back(u"END");
  SetSQL(Lines);
}

// ---- prepare and run -------------------------------------------------------------------------------------

void TNOXScript::PrepareHandle(bool Value) {
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    CheckSQL();
    DoBeforePrepare();
    TNOXDatabaseManager* Database = DBHandle();
    if (!Database) DatabaseError(u"Cannot perform this operation on a closed database");
    FScriptHandle = Database->PrepareScript(SQLText());
    try {
      // FPrepared is still False here, so a failure must free the new handle itself; a later
      // unprepare would return early on the unchanged state and leave it registered.
      SyncParamsFromValues(FParams, FScriptHandle->ParamValues());
    } catch (...) {
      FreeScriptHandle();
      throw;
    }
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    // The handle goes before the handlers are released: a debugger thread may read those handlers
    // until freeing the script has ended it.
    FreeScriptHandle();
    FPrepared = false;
    FDebugResultPending = false;
    ReleaseDebugHandlers();
    DoAfterUnPrepare();
  }
}

void TNOXScript::FreeScriptHandle() {
  TNOXScriptManager* Handle = FScriptHandle;
  if (!Handle) return;
  // The member is cleared first, so nothing reached from the calls below can find a handle that is
  // about to be deleted. The registry entry is removed without freeing the object, because the
  // delete that follows does that.
  FScriptHandle = nullptr;
  if (TNOXDatabaseManager* Database = DBHandle()) Database->ScriptManagers().RemoveObject(Handle, false);
  // Freeing the script stops a debug run and waits for the debugger thread.
  delete Handle;
}

TNOXCursor* TNOXScript::ExecuteHandle() {
  CheckSQL();
  if (!FPrepared) Prepare();
  try {
    return RunPrepared(*FScriptHandle);
  } catch (...) {
    RaiseComponentError();
  }
}

// ---- handlers ----------------------------------------------------------------------------------------------

void TNOXScript::SetupDebugHandlers() {
  TNOXSessionManager& Session = SessionHandle();
  BindSessionHandlers(*FScriptHandle, Session);
  FScriptHandle->SetWantDebug(true);
  FScriptHandle->SetWantDebugExceptions(PauseOnExceptions());
  // A handler left from an earlier run is dropped first, so a script without OnDebugNotification
  // does not keep receiving through it.
  Session.OnDebugNotification = nullptr;
  if (OnDebugNotification) {
    Session.OnDebugNotification = [this](int32_t SourceLine, const std::exception* Exception, bool PauseOnException) {
      DoDebugNotification(SourceLine, Exception, PauseOnException);
    };
  }
  // Bound also without OnDebugCompletion: the completion is what ends Debugging and sets Stopped.
  Session.OnDebugCompletion = [this](bool Stopped) { DoDebugCompletion(Stopped); };
  // Remembered so that ReleaseDebugHandlers can later tell whether the session still runs on the
  // manager these handlers were bound to.
  FDebugSession = &Session;
}

void TNOXScript::ClearDebugHandlers() {
  TNOXSessionManager& Session = SessionHandle();
  ClearSessionHandlers(Session);
  Session.OnDebugNotification = nullptr;
  // The completion handler refers to this script too: it goes with the notification handler.
  Session.OnDebugCompletion = nullptr;
  FDebugSession = nullptr;
}

void TNOXScript::ReleaseDebugHandlers() {
  if (!FDebugSession) return;
  TNOXSession* Session = DBSession();
  // The remembered manager is touched only while the connected session still reports it as its
  // handle. After a disconnect or reconnect the pointer may be stale, so it is just forgotten.
  if (Session && Session->Connected() && Session->Handle() == FDebugSession) {
    FDebugSession->OnDebugNotification = nullptr;
    FDebugSession->OnDebugCompletion = nullptr;
  }
  FDebugSession = nullptr;
}

// ---- debugger ------------------------------------------------------------------------------------------------

void TNOXScript::CheckSQL() const {
  if (TrimSQLText(SQLText()).empty()) DatabaseError(SNoSQLScript);
}

void TNOXScript::CheckPrepared() const {
  if (!FPrepared) DatabaseError(SScriptNotPrepared);
}

void TNOXScript::CheckDebugging() const {
  if (!FDebugging.load()) DatabaseError(SScriptNotDebugging);
}

bool TNOXScript::DebuggerCall(const std::function<void()>& Call) {
  try {
    Call();
    return true;
  } catch (const ENOXAbortException&) {
    // An abort becomes a plain False, which callers use to skip their follow-up; other failures
    // leave as component errors. The lambdas write into locals of the caller, which is fine
    // because Call runs before this method returns.
    return false;
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXScript::StartDebugScript() {
  CheckInactive();
  CheckSQL();
  Prepare();
  // A run still going ends first: its thread reads the handlers this run binds.
  if (FDebugging.load()) DebuggerCall([&] { FScriptHandle->Stop(); });
  // The flags are set before Debug starts the thread. A short script may complete at once, and
  // setting Debugging to True after that would overwrite the completion's False and leave a run
  // that appears endless.
  FPaused.store(false);
  FStopped.store(false);
  FDebugResultPending = false;
  FDebugging.store(true);
  try {
    DoDebugStart();
    SetupDebugHandlers();
    AssignParamsToValues(FParams, FScriptHandle->ParamValues());
    FScriptHandle->Debug();
    // Set only once Debug has returned without failing, so EndDebugScript does not look for the
    // result of a run that did not start.
    FDebugResultPending = true;
  } catch (...) {
    // No run started: nothing will complete it, so the run ends here.
    FDebugging.store(false);
    ClearDebugHandlers();
    RaiseComponentError();
  }
}

bool TNOXScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  // The run's thread reads the handlers cleared below: it ends first.
  if (FDebugging.load()) Stop();
  if (FStopped.load() || !FDebugResultPending) return false;
  // Cleared before the cursor is fetched, so a failure below is not followed by a second attempt
  // at a result that is handed out once.
  FDebugResultPending = false;
  SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, true);
  try {
    std::unique_ptr<TNOXCursor> Cursor;
    try {
      Cursor.reset(FScriptHandle->GetDebugCursor());
      LoadOutputParamsFromValues(FParams, FScriptHandle->ParamValues());
      // The engine's elapsed time is divided by 1000, so 1500 is stored as 1.5.
      FExecutionTime = FScriptHandle->ElapsedTime() / 1000.0;
      ClearDebugHandlers();
    } catch (const ENOXAbortException&) {
      // An abort counts as a run without a result: the empty cursor is passed on and the method
      // still answers True.
      Cursor.reset();
    } catch (...) {
      RaiseComponentError();
    }
    OpenOnExistingCursor(std::move(Cursor));
  } catch (...) {
    SetDatabaseFlag(TNOXDatabaseFlag::dbfOpened, false);
    throw;
  }
  return true;
}

bool TNOXScript::SetBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  bool Found = false;
  // Found is read only after the call has returned True, so an abort and a line without a
  // statement both answer False.
  return DebuggerCall([&] { Found = FScriptHandle->SetBreakpoint(LineNumber); }) && Found;
}

bool TNOXScript::BreakpointSet(int32_t LineNumber) {
  CheckPrepared();
  bool Set = false;
  return DebuggerCall([&] { Set = FScriptHandle->BreakpointSet(LineNumber); }) && Set;
}

bool TNOXScript::RemoveBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  bool Found = false;
  return DebuggerCall([&] { Found = FScriptHandle->RemoveBreakpoint(LineNumber); }) && Found;
}

void TNOXScript::Pause() {
  CheckDebugging();
  // Paused is recorded only when the engine took the command; after an abort the flag keeps its
  // former value.
  if (DebuggerCall([&] { FScriptHandle->Pause(); })) FPaused.store(true);
}

void TNOXScript::StepOver() {
  CheckDebugging();
  DebuggerCall([&] { FScriptHandle->StepOver(); });
}

void TNOXScript::Resume() {
  CheckDebugging();
  // Cleared before the command: once resumed, the debugger thread may stop at the next breakpoint
  // at once and set Paused, which a later store here would wipe out.
  FPaused.store(false);
  DebuggerCall([&] { FScriptHandle->Resume(); });
}

void TNOXScript::Stop() {
  CheckDebugging();
  DebuggerCall([&] { FScriptHandle->Stop(); });
}

void TNOXScript::GetDebugVariableNames(std::vector<String>& List) {
  CheckDebugging();
  List.clear();
  TNOXStringsList Names;
  DebuggerCall([&] { FScriptHandle->GetVariableNames(Names); });
  Names.AssignTo(List);
}

TNOXDebugVariable TNOXScript::GetDebugVariable(const String& Name) {
  CheckDebugging();
  TNOXDebugVariable Result;
  DebuggerCall([&] {
    // The data is fetched whole before any field is filled, so an abort leaves Result with its
    // defaults.
    const TNOXVariableData Data = FScriptHandle->GetVariableData(Name);
    Result.Name = Data.Name;
    Result.VariableType = DebugVariableTypeOf(Data.VariableType);
    Result.Line = Data.Line;
    Result.Column = Data.Column;
    Result.DataType = Data.DataType;
    Result.Count = Data.Count;
    Result.Value = Data.Value;
  });
  return Result;
}

void TNOXScript::DoDebugNotification(int32_t SourceLine, const std::exception* Exception, bool PauseOnException) {
  (void)PauseOnException;
  // A stop without an exception counts as paused; one with an exception does so only while
  // PauseOnExceptions is on. The flag is read now, so a change made during the run takes effect
  // here.
  FPaused.store(Exception == nullptr || FPauseOnExceptions.load());
  if (!OnDebugNotification) return;
  // Holds the error for the length of the event call, since the handler gets a pointer into it. A
  // nox exception is passed on as it is; another one contributes only its message text.
  std::optional<ENOXError> Error;
  if (Exception) {
    if (const auto* Known = dynamic_cast<const nox::Exception*>(Exception)) {
      Error.emplace(*Known);
    } else {
      Error.emplace(nox::Exception(FromUtf8(Exception->what())));
    }
  }
  OnDebugNotification(this, SourceLine, Error ? &*Error : nullptr);
}

void TNOXScript::DoDebugCompletion(bool Stopped) {
  FPaused.store(false);
  FStopped.store(Stopped);
  // Debugging goes False last, so a thread that sees the run ended also sees its final Stopped
  // value. The event comes after that and finds the run already over.
  FDebugging.store(false);
  if (OnDebugCompletion) OnDebugCompletion(this);
}

// ---- events ----------------------------------------------------------------------------------------------------

void TNOXScript::DoDebugStart() {
  if (OnDebugStart) OnDebugStart(this);
}

// ---- provider support and the dataset base -----------------------------------------------------------------

// ---- ExecuteScript of the session and database components ------------------------------------------------

void ExecuteScriptOn(const String& SessionName, const String& DatabaseName, const String& SQL, TParams* Params,
                     TNOXScript* Script, const TNOXSQLRunEvents& Events) {
  // Made owns the script only when the caller passed none, and frees it on return or on an
  // exception.
  std::unique_ptr<TNOXScript> Made;
  TNOXScript& Run = RunComponentFor(Script, Made, SessionName, DatabaseName, SQL, Events);
  if (Params) {
    // The script's parameters come from the engine at prepare; the caller's fill them by name.
    Run.Prepare();
    Run.SetParams(*Params);
  }
  Run.ExecScript();
  // Reached only when the run succeeded; after a failure the caller's Params keep the values they
  // came with.
  if (Params) AssignParamValues(*Params, Run.Params());
}

}  // namespace nox
