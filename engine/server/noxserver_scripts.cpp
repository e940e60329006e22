// The server's procedures and scripts: preparing, executing with callbacks, freeing, and the
// script debugger driven by the client.
//
// A debug run: request 363 sets the session's handlers (progress, status and log as asked, the
// debugger callbacks 9004 and 9005 when WantDebug), starts the run on the script's debugger
// thread and waits for the debugger's first pause or the end of the run. While the run goes on,
// the debugger thread owns the connection: it sends the callbacks and serves what the client sends
// meanwhile. StepOver, Resume and Stop (369, 371, 372) release the paused run and wait the same
// way. A command only ever meets a run that is paused or over (the request that released it waits
// until it pauses again), so Pause and StepInto (368, 370), which release nothing, answer at once.
// Waits go in 1-second slices: a client that is gone, or a server that stops, stops the run, which
// then lets go of the evaluator, its context and what its statements hold. The end of a run puts
// back the handlers its debug request replaced; a session that is disconnected stops the run first.
#include <algorithm>

#include "noxcursor.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxprotocol.h"
#include "noxschemamgr.h"
#include "noxscriptmgr.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {

namespace {

// The debug waits' slice (ms) between two checks of the client.
constexpr uint32_t DebugWaitSlice = 1000;

void WriteEmptyReply(TNOXCommsRequest& Request, int64_t Version) {
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), Version);
}

// Frees a prepared statement, procedure or script of the server: Free (which stops a debug run and
// may raise), then the object in every case.
template <class TLocal, class TManager>
void FreePrepared(TManager* Manager) {
  std::unique_ptr<TManager> Owned(Manager);
  if (auto* Local = dynamic_cast<TLocal*>(Manager)) Local->Free();
}

}  // namespace

// ---- the session's debugger reports ----

void TNOXServerUserSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                                     bool PauseOnException) {
  // The request waiting for the pause is woken after the handlers are back in place, also when
  // the notification failed (the wait then sees a connection that is gone).
  struct TWake {
    TNOXServerUserSessionManager& Session;
    bool Paused;
    ~TWake() {
      if (TNOXServerThread* Serving = Session.Thread(); Serving != nullptr && Paused) Serving->DebuggerPaused();
    }
  } Wake{*this, PauseOnException};
  TNOXServerSessionManager::DebugNotification(LineNumber, Exception, PauseOnException);
}

void TNOXServerUserSessionManager::DebugCompletion(bool Stopped) {
  struct TEnd {
    TNOXServerUserSessionManager& Session;
    ~TEnd() {
      if (TNOXServerThread* Serving = Session.Thread()) Serving->DebugRunEnded(Session);
    }
  } End{*this};
  if (TNOXServerThread* Serving = Thread()) Serving->KeepDebugResult(*this);
  TNOXServerSessionManager::DebugCompletion(Stopped);
}

// ---- the connection's side of a debug run ----

void TNOXServerThread::DebugRunEnded(TNOXServerUserSessionManager& Session) {
  // Runs on the debugger thread while the connection thread waits for it (in a debug wait or
  // joining the run it stops), so nothing else uses the handlers meanwhile.
  if (FDebugScript != 0) {
    FDebugScript = 0;
    RestoreHandlers(Session, FDebugOuter);
    FDebugOuter = TNOXExecutionHandlers{};
  }
  FDebugEvent.Signal();
}

void TNOXServerThread::KeepDebugResult(TNOXServerUserSessionManager& Session) noexcept {
  // The connection thread waits for the run (or joins it) meanwhile, so the session's objects are
  // not used elsewhere. The script's last result is fresh here: each run starts without one.
  if (FDebugScript == 0) return;
  try {
    auto* Script = static_cast<TNOXScriptManager*>(Session.FindObject(TNOXServerObjectKind::Script, FDebugScript));
    TNOXCursor* Result = Script != nullptr ? Script->GetDebugCursor() : nullptr;
    if (Result != nullptr) RoutineCursor(Session, Result, Session.ObjectParent(FDebugScript));
  } catch (...) {
    // Not registered (no handle left): 364 hands out no cursor; the run still ends.
  }
}

void TNOXServerThread::EndDebugRun(TNOXServerUserSessionManager& Session) noexcept {
  if (FDebugScript == 0) return;
  auto* Script = static_cast<TNOXScriptManager*>(Session.FindObject(TNOXServerObjectKind::Script, FDebugScript));
  // The run is told nothing more: its callbacks find the connection closed.
  CloseConnection();
  try {
    if (Script != nullptr) Script->Stop();
  } catch (...) {
    // The run ended meanwhile (701): its end has put the handlers back.
  }
  if (FDebugScript != 0) DebugRunEnded(Session);
}

bool TNOXServerThread::ClientAlive() {
  TNOXSocketWrapper* Socket = ClientSocketWrapper();
  if (Socket == nullptr || !Socket->Connected()) return false;
  const int64_t Now = std::chrono::steady_clock::now().time_since_epoch().count();
  const int64_t Seen = FClientSeenAt.load();
  if (Seen != 0 && Now - Seen < std::chrono::steady_clock::duration(ClientCheckInterval).count()) return true;
  if (Socket->PeerClosed()) return false;
  FClientSeenAt.store(Now);
  return true;
}

void TNOXServerThread::NotifyClient(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write) {
  TNOXCommsRequest* Answer = nullptr;
  std::unique_ptr<TNOXCommsRequest> Holder;
  Callback(Code, Write, Answer, Holder);
  if (Holder) FCommsManager->PutRequest(std::move(Holder));
}

void TNOXServerThread::SendDebugNotification(int32_t LineNumber, const std::exception* Exception) {
  TNOXDebugNotificationCallback Notification;
  Notification.LineNumber = LineNumber;
  if (Exception != nullptr) {
    const TNOXErrorReply Error = TNOXErrorReply::FromException(*Exception);
    Notification.ErrorCode = Error.Code;
    Notification.ErrorMessage = Error.Message;
    Notification.ErrorLine = Error.Line;
    Notification.ErrorColumn = Error.Column;
  }
  NotifyClient(cbDebugNotification, [&](TNOXMemoryStream& S) { Notification.Write(S, FClientVersion); });
}

void TNOXServerThread::SendDebugCompletion(bool Stopped) {
  NotifyClient(cbDebugCompletion,
               [&](TNOXMemoryStream& S) { TNOXDebugCompletionCallback{Stopped}.Write(S, FClientVersion); });
}

void TNOXServerThread::WaitForDebugger(TNOXScriptManager& Script, const std::function<void()>& Command) {
  FDebugEvent.Reset();
  Command();
  for (;;) {
    const bool Woken = FDebugEvent.WaitFor(DebugWaitSlice);
    if (!Terminated() && ClientAlive()) {
      if (Woken) return;
      continue;
    }
    // Nobody waits for the reply any more: the run stops and lets go of what it holds.
    CloseConnection();
    try {
      Script.Stop();
    } catch (...) {
      // It ended meanwhile.
    }
    throw ENOXException(ErrClientLost, FormatMsg(MsgClientLost, {u"debugging"}));
  }
}

void TNOXServerThread::StopDebugRunOf(TNOXScriptManager& Script, int32_t Handle) {
  if (FDebugScript != Handle) return;
  try {
    Script.Stop();
  } catch (...) {
    // It ended meanwhile.
  }
}

void TNOXServerThread::FreeClientObject(TNOXServerUserSessionManager& Session, int32_t Handle) {
  TNOXServerObjectKind Kind{};
  if (!Session.FindObjectKind(Handle, Kind)) return;
  void* Object = Session.FindObject(Kind, Handle);
  switch (Kind) {
    case TNOXServerObjectKind::Cursor:
      // It leaves its database's registry (and a result cursor the query that made it) itself.
      Session.ForgetObject(Handle);
      delete static_cast<TNOXCursor*>(Object);
      return;
    case TNOXServerObjectKind::Statement:
      Session.FreeResultCursors(Handle);
      Session.ForgetObject(Handle);
      FreePrepared<TNOXLocalStatementManager>(static_cast<TNOXStatementManager*>(Object));
      return;
    case TNOXServerObjectKind::Procedure:
      Session.ForgetObject(Handle);
      FreePrepared<TNOXLocalProcedureManager>(static_cast<TNOXProcedureManager*>(Object));
      return;
    case TNOXServerObjectKind::Script:
      StopDebugRunOf(*static_cast<TNOXScriptManager*>(Object), Handle);
      Session.ForgetObject(Handle);
      FreePrepared<TNOXLocalScriptManager>(static_cast<TNOXScriptManager*>(Object));
      return;
  }
}

void TNOXServerThread::FreeClientObjectsOf(TNOXServerUserSessionManager& Session, int32_t DatabaseHandle) {
  // Cursors first: a routine's result cursor, registered under the database too, outlives its
  // routine but not its database.
  for (const bool Cursors : {true, false}) {
    for (const int32_t Handle : Session.ChildHandles(-DatabaseHandle)) {
      TNOXServerObjectKind Kind{};
      if (!Session.FindObjectKind(Handle, Kind) || (Kind == TNOXServerObjectKind::Cursor) != Cursors) continue;
      RunIgnoringFailure([&] { FreeClientObject(Session, Handle); });
    }
  }
}

void TNOXServerThread::StartDebugRun(TNOXServerUserSessionManager& Session, TNOXScriptManager& Script, int32_t Handle,
                                     const TNOXDebugScriptRequest& Debug) {
  // One debug run per session (the evaluator holds the paused run's context): another script's
  // run keeps its state and handlers, and this request is refused as the local debugger would.
  if (FDebugScript != 0 && FDebugScript != Handle)
    throw ENOXException(ErrDebugger, FormatMsg(MsgDebugger, {RsnDebuggerSessionBusy}));
  StopDebugRunOf(Script, Handle);
  Script.SetWantDebug(Debug.WantDebug);
  Script.SetWantDebugExceptions(Debug.WantDebugExceptions);
  TNOXExecutionHandlers Outer = SaveHandlers(Session);
  SetExecutionHandlers(Session, Debug.WantProgress, Debug.WantStatusMessages, Debug.WantLogMessages);
  Session.OnDebugNotification =
      Debug.WantDebug ? TNOXDebugNotificationEvent([this](int32_t Line, const std::exception* Exception, bool) {
        SendDebugNotification(Line, Exception);
      })
                      : nullptr;
  Session.OnDebugCompletion =
      Debug.WantDebug ? TNOXDebugCompletionEvent([this](bool Stopped) { SendDebugCompletion(Stopped); }) : nullptr;
  FRunningObject = &Script;
  // Recorded before the run starts: a run that ends at once finds them.
  FDebugOuter = std::move(Outer);
  FDebugScript = Handle;
  try {
    WaitForDebugger(Script, [&] { Script.Debug(); });
  } catch (...) {
    // A run that did not start (or stopped with the client) puts the handlers back here.
    if (FDebugScript == Handle) DebugRunEnded(Session);
    throw;
  }
}

// ---- dispatch ----

bool TNOXServerThread::DispatchRoutine(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session,
                                       bool InCallback) {
  const int32_t Code = Request.Stream().Code();
  if (Code == rqPrepareProcedure || Code == rqPrepareScript) {
    TNOXDatabaseManager* Database = Session.FindDatabase(PeekMessageHandle(Request.Stream()));
    if (Database == nullptr) return false;
    TNOXHandleTextRequest Prepare;
    Prepare.Read(Request.Stream(), FClientVersion);
    TNOXPrepareReply Reply;
    if (Code == rqPrepareProcedure) {
      TNOXProcedureManager* Procedure = Database->PrepareProcedure(Prepare.Text);
      Reply.Handle = Session.AddObject(TNOXServerObjectKind::Procedure, Procedure, -Database->Handle());
      Reply.Params = &Procedure->ParamValues();
    } else {
      TNOXScriptManager* Script = Database->PrepareScript(Prepare.Text);
      Reply.Handle = Session.AddObject(TNOXServerObjectKind::Script, Script, -Database->Handle());
      Reply.Params = &Script->ParamValues();
    }
    Request.StartWriting(0);
    Reply.Write(Request.Stream(), FClientVersion);
    return true;
  }
  const bool IsProcedure = Code == rqExecuteProcedure || Code == rqFreeProcedure;
  if (!IsProcedure && (Code < rqPrepareScript || Code > rqGetVariableData)) return false;
  const int32_t Handle = PeekMessageHandle(Request.Stream());
  void* Object =
      Session.FindObject(IsProcedure ? TNOXServerObjectKind::Procedure : TNOXServerObjectKind::Script, Handle);
  // A request naming the procedure or script that runs now (from inside its callback) is refused,
  // and so is a debug run, which outlives the callback's request: the running request would put
  // its own handlers back over the run's when it ends.
  if (Object == nullptr || (InCallback && (Object == FRunningObject || Code == rqDebugScript))) return false;
  if (!IsProcedure) return DispatchScript(Request, Session, *static_cast<TNOXScriptManager*>(Object), Handle);
  auto* Procedure = static_cast<TNOXProcedureManager*>(Object);
  if (Code == rqFreeProcedure) {
    TNOXHandleRequest Free;
    Free.Read(Request.Stream(), FClientVersion);
    FreeClientObject(Session, Handle);
    WriteEmptyReply(Request, FClientVersion);
    return true;
  }
  TNOXExecuteRoutineRequest Execute;
  Execute.Params = &Procedure->ParamValues();
  Execute.Read(Request.Stream(), FClientVersion);
  TExecutionScope Scope(*this, Session, Execute.WantProgress, Execute.WantStatusMessages, Execute.WantLogMessages,
                        Procedure);
  TNOXCursor* Result = Procedure->Execute();
  TNOXExecuteRoutineReply Reply;
  Reply.OutParams = &Procedure->ParamValues();
  Reply.ElapsedTime = int32_t(Procedure->ElapsedTime());
  Reply.Cursor = RoutineCursor(Session, Result, Session.ObjectParent(Handle));
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), FClientVersion);
  return true;
}

bool TNOXServerThread::DispatchScript(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session,
                                      TNOXScriptManager& Script, int32_t Handle) {
  const int32_t Code = Request.Stream().Code();
  // The request body (after StartWriting, Request.Stream() is the reply).
  TNOXMemoryStream& Body = Request.ReadStream();
  switch (Code) {
    case rqFreeScript: {
      TNOXHandleRequest Free;
      Free.Read(Body, FClientVersion);
      FreeClientObject(Session, Handle);
      break;
    }
    case rqExecuteScript:
    case rqGetScriptCursor: {
      TNOXCursor* Result = nullptr;
      if (Code == rqExecuteScript) {
        TNOXExecuteRoutineRequest Execute;
        Execute.AlwaysWantFlags = true;
        Execute.Params = &Script.ParamValues();
        Execute.Read(Body, FClientVersion);
        // A debug run of the script ends (putting back its handlers) before this run sets its own.
        StopDebugRunOf(Script, Handle);
        TExecutionScope Scope(*this, Session, Execute.WantProgress, Execute.WantStatusMessages,
                              Execute.WantLogMessages, &Script);
        Result = Script.Execute();
      } else {
        TNOXHandleRequest Get;
        Get.Read(Body, FClientVersion);
        // Only a result the session holds: one the client has freed (184) would still be the
        // script's last result, and handing it out would use freed memory.
        Result = Script.GetDebugCursor();
        if (Result != nullptr && Session.FindObjectHandle(TNOXServerObjectKind::Cursor, Result) == 0) Result = nullptr;
      }
      TNOXExecuteRoutineReply Reply;
      Reply.OutParams = &Script.ParamValues();
      Reply.ElapsedTime = int32_t(Script.ElapsedTime());
      Reply.Cursor = RoutineCursor(Session, Result, Session.ObjectParent(Handle));
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqDebugScript: {
      TNOXDebugScriptRequest Debug;
      Debug.Params = &Script.ParamValues();
      Debug.Read(Body, FClientVersion);
      StartDebugRun(Session, Script, Handle, Debug);
      break;
    }
    case rqSetBreakpoint:
    case rqBreakpointSet:
    case rqRemoveBreakpoint: {
      TNOXHandleIntegerRequest Line;
      Line.Read(Body, FClientVersion);
      TNOXBooleanReply Reply{Code == rqSetBreakpoint   ? Script.SetBreakpoint(Line.Value)
                             : Code == rqBreakpointSet ? Script.BreakpointSet(Line.Value)
                                                       : Script.RemoveBreakpoint(Line.Value)};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqPauseScript:
    case rqStepIntoScript:
    case rqStepOverScript:
    case rqResumeScript:
    case rqStopScript: {
      TNOXHandleRequest Command;
      Command.Read(Body, FClientVersion);
      if (Code == rqPauseScript) {
        Script.Pause();
      } else if (Code == rqStepIntoScript) {
        Script.StepInto();
      } else {
        WaitForDebugger(Script, [&] {
          if (Code == rqStepOverScript) Script.StepOver();
          if (Code == rqResumeScript) Script.Resume();
          if (Code == rqStopScript) Script.Stop();
        });
      }
      break;
    }
    case rqGetVariableNames: {
      TNOXHandleRequest Get;
      Get.Read(Body, FClientVersion);
      TNOXStringsList Names;
      Script.GetVariableNames(Names);
      TNOXStringsReply Reply;
      Reply.Strings = &Names;
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqGetVariableData: {
      TNOXHandleTextRequest Get;
      Get.Read(Body, FClientVersion);
      const TNOXVariableData Data = Script.GetVariableData(Get.Text);
      TNOXVariableDataReply Reply{Data.Name, Data.VariableType, Data.Line, Data.Column,
                                  Data.DataType, Data.Count, Data.Value};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    default:
      return false;
  }
  WriteEmptyReply(Request, FClientVersion);
  return true;
}

}  // namespace nox
