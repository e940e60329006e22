// Remote statement, procedure and script managers: execution, result cursors, the script debugger
// and the freeing of the server's objects.
#include "noxparam.h"
#include "noxremote.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {

namespace {

// Ends the session's progress when it leaves scope (a failed request included), unless kept.
class TProgressEnd {
public:
  // With Active false the guard does nothing, so callers can create it unconditionally instead of
  // branching on whether progress is wanted.
  TProgressEnd(TNOXSessionManager& Session, bool Active) : FSession(Session), FActive(Active) {}
  // A copy would end the same progress a second time.
  TProgressEnd(const TProgressEnd&) = delete;
  TProgressEnd& operator=(const TProgressEnd&) = delete;
  // Also runs while an exception unwinds, which is how a failed request gets its progress ended.
  ~TProgressEnd() {
    if (FActive) FSession.EndProgress();
  }
  // Leaves the progress running past the scope.
  void Keep() { FActive = false; }

private:
  // Only a reference, so the session must outlive the guard.
  TNOXSessionManager& FSession;
  bool FActive;
};

}  // namespace

// ---- shared -----------------------------------------------------------------------------------------------

String TNOXRemotePreparedObject::HandleText() const { return IntegerToStr(FServerHandle); }

// Sends a request that names this object's handle, with the session's progress around it when
// wanted. ResultsOf goes on to Exchange unchanged: statement execution passes its own handle,
// while ExecuteRoutine leaves it at its default.
void TNOXRemotePreparedObject::ExchangeWithProgress(bool WantProgress, int32_t Code,
                                                    const TNOXRemoteSessionManager::TBodyWriter& Write,
                                                    const TNOXRemoteSessionManager::TBodyReader& Read,
                                                    int32_t ResultsOf) {
  TNOXRemoteSessionManager& Session = SessionManager();
  // Progress callbacks report into the session's progress while the request runs.
  if (WantProgress) Session.StartProgress();
  // Created after StartProgress, so that a start that throws is not followed by an EndProgress.
  TProgressEnd End(Session, WantProgress);
  Session.Exchange(Code, HandleText(), Write, Read, ResultsOf);
}

// Shared by procedures, scripts and the cursor of a debugged script, which differ only in the
// code, the body and whether progress runs. Returns null when the reply made no cursor; otherwise
// the caller owns the result.
TNOXCursor* TNOXRemotePreparedObject::ExecuteRoutine(int32_t Code, bool WantProgress,
                                                     const TNOXRemoteSessionManager::TBodyWriter& Write,
                                                     TNOXParamValues& Params, uint32_t& ElapsedTime) {
  // Declared before Reply because the cursor maker stored in Reply refers to it, and locals are
  // destroyed in reverse order.
  std::unique_ptr<TNOXCursor> Made;
  TNOXExecuteRoutineReply Reply;
  // Output values go straight into the manager's own parameters, the same object the execute
  // requests send as input.
  Reply.OutParams = &Params;
  Reply.Cursor.MakeCursor = FDatabaseManager->CursorMaker(Made);
  ExchangeWithProgress(WantProgress, Code, Write,
                       [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  ElapsedTime = uint32_t(Reply.ElapsedTime);
  // Set up only after the exchange is over. Passing true means the default column mapping is never
  // applied to a routine's result, whatever the server's version.
  if (Made) FDatabaseManager->FinishCursor(*Made, Reply.Cursor.State, true);
  return Made.release();
}

// ---- statement -----------------------------------------------------------------------------------------------

TNOXRemoteStatementManager::TNOXRemoteStatementManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse,
                                                       std::unique_ptr<TNOXParamValues> Params)
    : TNOXStatementManager(std::move(Params)), TNOXRemotePreparedObject(DatabaseManagerToUse, ServerHandleToUse) {
  // Registered by the constructor itself, so the database can reach the manager when it closes.
  // The destructor is the counterpart.
  DatabaseManagerToUse->StatementManagers().AddObject(this, false);
}

TNOXRemoteStatementManager::~TNOXRemoteStatementManager() {
  // Leaves the list first, so the database no longer holds a manager whose server object is being
  // freed. Both steps go through FDatabaseManager, so a statement must be destroyed before its
  // database manager.
  FDatabaseManager->StatementManagers().RemoveObject(this, true);
  SessionManager().FreeServerObject(rqFreeStatement, FServerHandle, HandleText());
}

TNOXCursor* TNOXRemoteStatementManager::Execute() {
  // Holds a pointer to the live parameters and not a snapshot; the values are those present when
  // the body is written.
  TNOXExecuteStatementRequest Request{FServerHandle,  WantLiveResult(),     WantConstrained(), WantExecutionPlan(),
                                      WantProgress(), WantStatusMessages(), WantLogMessages(), &ParamValues()};
  std::unique_ptr<TNOXCursor> Made;
  TNOXExecuteStatementReply Reply;
  Reply.OutParams = &ParamValues();
  Reply.Cursor.MakeCursor = FDatabaseManager->CursorMaker(Made);
  ExchangeWithProgress(
      WantProgress(), rqExecuteStatement,
      [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); }, FServerHandle);
  // Reached only after a successful exchange, so failed runs do not count. The counter stops at 2
  // because the code below only asks whether this is a repeat, and it can therefore never
  // overflow.
  if (FRuns < 2) ++FRuns;
  // The results are taken over only now, so an execution that fails in the exchange leaves those
  // of the previous run in place.
  FLiveResult = Reply.LiveResult;
  FExecutionPlan = Reply.ExecutionPlan;
  FAffectedRowCount = Reply.AffectedRowCount;
  FElapsedTime = uint32_t(Reply.ElapsedTime);
  FStmtResult = Reply.StmtResult;
  if (Made) {
    FDatabaseManager->FinishCursor(*Made, Reply.Cursor.State, true);
    // The first run gives FRuns 1 and an unmarked cursor. The second gives 2, and a third stays at
    // 2, so each cursor from a repeated run is tied to this statement's handle.
    if (FRuns >= 2) static_cast<TNOXRemoteCursor&>(*Made).SetRerunResultOf(FServerHandle);
  }
  return Made.release();
}

// ---- procedure -----------------------------------------------------------------------------------------------

TNOXRemoteProcedureManager::TNOXRemoteProcedureManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse,
                                                       std::unique_ptr<TNOXParamValues> Params)
    : TNOXProcedureManager(std::move(Params)), TNOXRemotePreparedObject(DatabaseManagerToUse, ServerHandleToUse) {
  // Same arrangement as for statements, but in the database's list of procedures.
  DatabaseManagerToUse->ProcedureManagers().AddObject(this, false);
}

TNOXRemoteProcedureManager::~TNOXRemoteProcedureManager() {
  FDatabaseManager->ProcedureManagers().RemoveObject(this, true);
  SessionManager().FreeServerObject(rqFreeProcedure, FServerHandle, HandleText());
}

TNOXCursor* TNOXRemoteProcedureManager::Execute() {
  // The second value is false here and true for a script; otherwise both kinds fill the request
  // alike.
  TNOXExecuteRoutineRequest Request{FServerHandle,     false,         WantProgress(), WantStatusMessages(),
                                    WantLogMessages(), &ParamValues()};
  return ExecuteRoutine(
      rqExecuteProcedure, WantProgress(),
      [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); }, ParamValues(), FElapsedTime);
}

// ---- script --------------------------------------------------------------------------------------------------

TNOXRemoteScriptManager::TNOXRemoteScriptManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse,
                                                 int32_t ServerHandleToUse, std::unique_ptr<TNOXParamValues> Params)
    : TNOXScriptManager(std::move(Params)), TNOXRemotePreparedObject(DatabaseManagerToUse, ServerHandleToUse) {
  DatabaseManagerToUse->ScriptManagers().AddObject(this, false);
}

TNOXRemoteScriptManager::~TNOXRemoteScriptManager() {
  // Covers a script deleted after Debug but before GetDebugCursor, which would otherwise leave the
  // session's progress running with nobody left to end it.
  if (FDebugProgress) SessionManager().EndProgress();
  FDatabaseManager->ScriptManagers().RemoveObject(this, true);
  SessionManager().FreeServerObject(rqFreeScript, FServerHandle, HandleText());
}

TNOXCursor* TNOXRemoteScriptManager::Execute() {
  TNOXExecuteRoutineRequest Request{FServerHandle,     true,          WantProgress(), WantStatusMessages(),
                                    WantLogMessages(), &ParamValues()};
  return ExecuteRoutine(
      rqExecuteScript, WantProgress(), [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      ParamValues(), FElapsedTime);
}

// The three breakpoint calls share this body and differ only in Code. The answer is the server's,
// since no breakpoints are recorded on this side.
bool TNOXRemoteScriptManager::LineRequest(int32_t Code, int32_t LineNumber) {
  TNOXBooleanReply Reply;
  SessionManager().Exchange(
      Code, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleIntegerRequest{FServerHandle, LineNumber}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Value;
}

bool TNOXRemoteScriptManager::SetBreakpoint(int32_t LineNumber) { return LineRequest(rqSetBreakpoint, LineNumber); }

bool TNOXRemoteScriptManager::BreakpointSet(int32_t LineNumber) { return LineRequest(rqBreakpointSet, LineNumber); }

bool TNOXRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return LineRequest(rqRemoveBreakpoint, LineNumber);
}

// Used by the debugger's control commands, which send only the script's handle and get no data
// back.
void TNOXRemoteScriptManager::HandleOnly(int32_t Code) {
  SessionManager().Exchange(
      Code, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      ReadEmptyReply);
}

// Starts the script under the debugger. The reply is empty: output parameters, elapsed time and
// any cursor are fetched later by GetDebugCursor.
void TNOXRemoteScriptManager::Debug() {
  TNOXDebugScriptRequest Request{FServerHandle, WantProgress(),        WantStatusMessages(), WantLogMessages(),
                                 WantDebug(),   WantDebugExceptions(), &ParamValues()};
  TNOXRemoteSessionManager& Session = SessionManager();
  // The progress runs on until GetDebugCursor; a failed start ends it at once.
  const bool Progress = WantProgress() && !FDebugProgress;
  // Skipped when an earlier Debug still has progress running, so two calls in a row start it once
  // and one GetDebugCursor is enough to end it.
  if (Progress) Session.StartProgress();
  TProgressEnd End(Session, Progress);
  Session.Exchange(
      rqDebugScript, HandleText(), [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      ReadEmptyReply);
  if (Progress) {
    // Hands the duty to end the progress from the guard to FDebugProgress. From here
    // GetDebugCursor or the destructor ends it, whichever comes first.
    End.Keep();
    FDebugProgress = true;
  }
}

TNOXCursor* TNOXRemoteScriptManager::GetDebugCursor() {
  // The progress Debug started ends here, also when the request fails.
  const bool Progress = FDebugProgress;
  // Cleared before the request, so neither a second call nor the destructor ends the same progress
  // again.
  FDebugProgress = false;
  TProgressEnd End(SessionManager(), Progress);
  // Asks for no progress of its own, because the one Debug started is still running and the guard
  // above ends it.
  return ExecuteRoutine(
      rqGetScriptCursor, false,
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      ParamValues(), FElapsedTime);
}

void TNOXRemoteScriptManager::Pause() { HandleOnly(rqPauseScript); }

void TNOXRemoteScriptManager::StepOver() { HandleOnly(rqStepOverScript); }

void TNOXRemoteScriptManager::StepInto() { HandleOnly(rqStepIntoScript); }

void TNOXRemoteScriptManager::Resume() { HandleOnly(rqResumeScript); }

void TNOXRemoteScriptManager::Stop() { HandleOnly(rqStopScript); }

void TNOXRemoteScriptManager::GetVariableNames(TNOXStringsList& VariableNames) {
  TNOXStringsReply Reply;
  // The reply writes directly into the caller's list, which must stay alive during the exchange.
  Reply.Strings = &VariableNames;
  SessionManager().Exchange(
      rqGetVariableNames, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
}

TNOXVariableData TNOXRemoteScriptManager::GetVariableData(const String& VariableName) {
  TNOXVariableDataReply Reply;
  SessionManager().Exchange(
      rqGetVariableData, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleTextRequest{FServerHandle, VariableName}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  // The name comes from the reply and not from VariableName, so the result carries the server's
  // form of it.
  return TNOXVariableData{Reply.Name,     Reply.VariableType, Reply.Line, Reply.Column,
                          Reply.DataType, Reply.Count,        Reply.Value};
}

}  // namespace nox
