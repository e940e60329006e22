// The server's request dispatch: a request of a logged-in session goes by its code to the session,
// one of its databases, statements or cursors, or the server; every object is found by the handle
// the request names, and a handle that names nothing of the session is answered 1103. The cursor
// requests are served in noxserver_cursor.cpp.
#include "noxcursor.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxprotocol.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstmtmgr.h"
#include "noxstream.h"

namespace nox {

// Serves one request and returns true once a reply has been written, or false when nothing here
// took it. Login and the row-locking settings are served before the logged-in check; the rest goes
// through the handlers in turn, each declining with false a code that is not its own or a handle
// it cannot find, and the first true ends the chain. Request and reply share one stream, so a
// handler reads what it needs before StartWriting.
bool TNOXServerThread::Dispatch(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback) {
  const int32_t Code = Request.Stream().Code();
  if (Code == rqLogin) {
    HandleLogin(Request, Session);
    return true;
  }
  if (Code == rqSetRowLocking) {
    TNOXRowLockingRequest Locking;
    Locking.Read(Request.Stream(), FClientVersion);
    Session.SetRowLockProtocol(Locking.RowLockProtocol);
    Session.SetRowLockRetries(Locking.RowLockRetries);
    Session.SetRowLockWait(Locking.RowLockWait);
    Session.SetDetectRowChanges(Locking.DetectRowChanges);
    Request.StartWriting(0);
    TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
    return true;
  }
  if (!FLoggedIn) return false;
  return DispatchServer(Request, Session) || DispatchDatabase(Request, Session) ||
         DispatchStatement(Request, Session, InCallback) || DispatchCursor(Request, Session) ||
         DispatchRoutine(Request, Session, InCallback) || DispatchStore(Request, Session);
}

// Serves the requests that name no object, so no handle is looked up. An unknown code returns
// false before anything is read, which leaves the message untouched for the next handler.
bool TNOXServerThread::DispatchServer(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  switch (Code) {
    case rqGetServerName:
    case rqGetServerDescription: {
      TNOXEmptyMessage().Read(Request.Stream(), FClientVersion);
      TNOXStringReply Reply{Code == rqGetServerName ? FEngineManager->Name : FEngineManager->Description};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqGetServerDateTime:
    case rqGetServerUTCDateTime: {
      TNOXEmptyMessage().Read(Request.Stream(), FClientVersion);
      // One branch serves both codes: the comparison yields true for the UTC request and false for
      // local server time.
      TNOXDateTimeReply Reply{TimeStampToDateTime(CurrentTimeStamp(Code == rqGetServerUTCDateTime))};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqUserDefined: {
      TNOXParamValues Params(Session.CharacterSet());
      TNOXUserRequest User;
      // Must be set before Read, which decodes the parameters into Params. The same object then
      // goes to the procedure and, through the reply, back to the client.
      User.Params = &Params;
      User.Read(Request.Stream(), FClientVersion);
      // The procedure learns who calls: the session's handle and its logged-in user, never a password.
      TNOXServerEngineManagerProcedure Procedure(*this, User.ProcedureName, Params, Session.Handle(), Session.CurrentUserName());
      FEngineManager->ServerProcedureEvent(Procedure);
      TNOXOutParamsReply Reply{&Params};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    default:
      return false;
  }
}

// Works in two switches. The first serves the open, which has no handle yet, and turns away
// foreign codes; the second runs once the database is found. Cases that end in break share the
// empty reply at the bottom, while those with a reply of their own return directly.
bool TNOXServerThread::DispatchDatabase(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  switch (Code) {
    case rqOpenDatabase: {
      TNOXOpenObjectRequest Open;
      Open.Read(Request.Stream(), FClientVersion);
      TNOXDatabaseManager* Database = Session.OpenClientDatabase(Open.Name, Open.LockType);
      TNOXIntegerReply Reply{Database->Handle()};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    // A new database request needs a label here and a case in the second switch. With only the
    // label here, it would be answered with the empty reply and nothing done.
    case rqCloseDatabase:
    case rqRollback:
    case rqCommit:
    case rqStartTransaction:
    case rqOpenTable:
    case rqPrepareStatement:
      break;
    default:
      return false;
  }
  // The handle is only peeked at, so the Read in each case below still decodes the whole message
  // from its start.
  TNOXDatabaseManager* Database = Session.FindDatabase(PeekMessageHandle(Request.Stream()));
  if (Database == nullptr) return false;
  // Negated to keep the two kinds of parent apart: objects of database 5 are filed under -5, while
  // the result cursor of statement 5 is filed under 5 by DispatchStatement.
  const int32_t DatabaseParent = -Database->Handle();
  switch (Code) {
    case rqCloseDatabase: {
      TNOXHandleRequest Close;
      Close.Read(Request.Stream(), FClientVersion);
      // A client may hold the same database open more than once, so its objects go only with the
      // last open. This has to be asked and done before the close, while the database is still
      // there to own them.
      if (Session.LastClientOpen(Database->Handle())) FreeClientObjectsOf(Session, Database->Handle());
      Session.CloseClientDatabase(*Database);
      break;
    }
    case rqRollback: {
      TNOXHandleRequest Rollback;
      Rollback.Read(Request.Stream(), FClientVersion);
      Database->Rollback();
      break;
    }
    case rqCommit: {
      // The request's two flags are used, as a local commit uses them.
      TNOXCommitRequest Commit;
      Commit.Read(Request.Stream(), FClientVersion);
      Database->Commit(Commit.FlushAfterCommit, Commit.KeepLocks);
      break;
    }
    case rqStartTransaction: {
      TNOXStartTransactionRequest Start;
      Start.Read(Request.Stream(), FClientVersion);
      Database->StartTransaction(Start.TableNames, Start.LockTimeout);
      break;
    }
    case rqOpenTable: {
      TNOXOpenTableRequest Open;
      Open.Read(Request.Stream(), FClientVersion);
      TNOXCursor* Cursor = Database->OpenTable(Open.SchemaName, Open.TableName, Open.OpenReadOnly, Open.OpenExclusive);
      TNOXOpenTableReply Reply;
      Reply.CursorHandle = Session.AddObject(TNOXServerObjectKind::Cursor, Cursor, DatabaseParent);
      // Taken from the cursor as it was opened, not from the request's OpenReadOnly flag.
      Reply.ReadOnly = Cursor->ReadOnly();
      Reply.Cursor = Cursor;
      Reply.State = StateOf(*Cursor);
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqPrepareStatement: {
      TNOXHandleTextRequest Prepare;
      Prepare.Read(Request.Stream(), FClientVersion);
      TNOXStatementManager* Statement = Database->PrepareStatement(Prepare.Text);
      TNOXPrepareReply Reply;
      Reply.Handle = Session.AddObject(TNOXServerObjectKind::Statement, Statement, DatabaseParent);
      // Points into the statement itself; a later execute request reads its values into this same
      // parameter list.
      Reply.Params = &Statement->ParamValues();
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
  }
  // Reached by close, rollback, commit and start of a transaction. Database must not be used from
  // here on, since the close case has already given it up.
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
  return true;
}

// Points the session's events at this thread for one execution. The handlers capture this, so they
// must not stay on the session after the thread is gone; TExecutionScope takes a snapshot of the
// previous ones first.
void TNOXServerThread::SetExecutionHandlers(TNOXServerUserSessionManager& Session, bool Progress, bool Status,
                                            bool Log) {
  // Without progress asked for, the connection check stands in: a dropped client stops the work.
  Session.OnProgress = Progress ? TNOXProgressEvent([this](int32_t PercentDone, bool& Continue) {
    Continue = SendProgress(PercentDone);
  })
                                : TNOXProgressEvent([this](int32_t, bool& Continue) { Continue = ClientAlive(); });
  // True whatever Progress says, because the progress event also carries the connection check.
  Session.SetWantProgress(true);
  Session.OnStatusMessage =
      Status ? TNOXStatusMessageEvent([this](StringView Msg) { SendMessageCallback(cbStatusMessage, Msg); }) : nullptr;
  Session.SetWantStatusMessages(Status);
  Session.OnLogMessage =
      Log ? TNOXLogMessageEvent([this](StringView Msg) { SendMessageCallback(cbLogMessage, Msg); }) : nullptr;
  Session.SetWantLogMessages(Log);
}

// Takes a snapshot of the five handlers, the three want flags and the running object. The values
// are positional, so their order must follow the fields of TNOXExecutionHandlers, and
// RestoreHandlers must put back the same set. The debug pair is included although
// SetExecutionHandlers leaves it alone, so a change made in between is undone too.
TNOXExecutionHandlers TNOXServerThread::SaveHandlers(TNOXServerUserSessionManager& Session) const {
  return {Session.OnProgress,         Session.OnStatusMessage,     Session.OnLogMessage,
          Session.OnDebugNotification, Session.OnDebugCompletion,  Session.WantProgress(),
          Session.WantStatusMessages(), Session.WantLogMessages(), FRunningObject};
}

void TNOXServerThread::RestoreHandlers(TNOXServerUserSessionManager& Session, const TNOXExecutionHandlers& Handlers) {
  Session.OnProgress = Handlers.Progress;
  Session.OnStatusMessage = Handlers.Status;
  Session.OnLogMessage = Handlers.Log;
  Session.OnDebugNotification = Handlers.DebugNotification;
  Session.OnDebugCompletion = Handlers.DebugCompletion;
  Session.SetWantProgress(Handlers.WantProgress);
  Session.SetWantStatusMessages(Handlers.WantStatusMessages);
  Session.SetWantLogMessages(Handlers.WantLogMessages);
  // After a nested execution this names the outer statement again, so DispatchStatement goes on
  // refusing requests for it from a callback.
  FRunningObject = Handlers.Running;
}

// The initialiser of FOuter runs before the body, so it captures the outer state before the
// handlers are replaced. If statement A runs and its callback executes B, FOuter holds A's
// handlers with A as the running object, while B becomes the running one.
TNOXServerThread::TExecutionScope::TExecutionScope(TNOXServerThread& Thread, TNOXServerUserSessionManager& Session,
                                                   bool Progress, bool Status, bool Log, void* Running)
    : FThread(Thread), FSession(Session), FOuter(Thread.SaveHandlers(Session)) {
  FThread.SetExecutionHandlers(Session, Progress, Status, Log);
  FThread.FRunningObject = Running;
}

// Executes or frees a statement. The code is checked before the handle is peeked at, as other
// messages need not name a statement.
bool TNOXServerThread::DispatchStatement(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session,
                                         bool InCallback) {
  const int32_t Code = Request.Stream().Code();
  if (Code != rqExecuteStatement && Code != rqFreeStatement) return false;
  const int32_t Handle = PeekMessageHandle(Request.Stream());
  auto* Statement = static_cast<TNOXStatementManager*>(Session.FindObject(TNOXServerObjectKind::Statement, Handle));
  // A request naming the statement that is running now (from inside its callback) is refused.
  if (Statement == nullptr || (InCallback && Statement == FRunningObject)) return false;
  if (Code == rqFreeStatement) {
    TNOXHandleRequest Free;
    Free.Read(Request.Stream(), FClientVersion);
    FreeClientObject(Session, Handle);
    Request.StartWriting(0);
    TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
    return true;
  }
  TNOXExecuteStatementRequest Execute;
  // Read decodes the parameter values straight into the statement, which is why the statement is
  // found by the peeked handle before the message is read.
  Execute.Params = &Statement->ParamValues();
  Execute.Read(Request.Stream(), FClientVersion);
  Statement->SetWantLiveResult(Execute.WantLiveResult);
  Statement->SetWantConstrained(Execute.WantConstrained);
  Statement->SetWantExecutionPlan(Execute.WantExecutionPlan);
  // Has to be a named local: it lives until the function returns, or until an exception from
  // Execute unwinds it.
  TExecutionScope Scope(*this, Session, Execute.WantProgress, Execute.WantStatusMessages, Execute.WantLogMessages,
                        Statement);
  // The previous result cursor goes with the new execution.
  Session.FreeResultCursors(Handle);
  TNOXCursor* Result = Statement->Execute();
  TNOXExecuteStatementReply Reply;
  Reply.OutParams = &Statement->ParamValues();
  Reply.LiveResult = Statement->LiveResult();
  Reply.ExecutionPlan = Statement->ExecutionPlan();
  Reply.AffectedRowCount = Statement->AffectedRowCount();
  Reply.ElapsedTime = int32_t(Statement->ElapsedTime());
  Reply.StmtResult = Statement->StmtResult();
  // A statement without a result set returns null, and Reply.Cursor then keeps its default values.
  if (Result != nullptr) {
    // Filed under the statement's own handle, the key by which FreeResultCursors finds it at the
    // next execution.
    Reply.Cursor.Handle = Session.AddObject(TNOXServerObjectKind::Cursor, Result, Handle);
    Reply.Cursor.Cursor = Result;
    Reply.Cursor.State = StateOf(*Result);
  }
  // Started only after Execute has returned, because progress and messages may go to the client
  // while it runs.
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), FClientVersion);
  return true;
}

// Fills the reply block for a cursor that a routine returned; a null cursor gives the default
// block.
TNOXResultCursor TNOXServerThread::RoutineCursor(TNOXServerUserSessionManager& Session, TNOXCursor* Cursor,
                                                 int32_t ParentHandle) {
  TNOXResultCursor Block;
  if (Cursor == nullptr) return Block;
  // A routine's result cursor belongs to the caller, as a table's does: it outlives the routine
  // and is freed by 184 or with its database. Asked for again (364 after 361), it keeps its handle.
  Block.Handle = Session.FindObjectHandle(TNOXServerObjectKind::Cursor, Cursor);
  // Zero means the cursor is not registered yet. A first call may add it as 12; a second call
  // finds 12 and skips the add, so one cursor does not get two handles.
  if (Block.Handle == 0) Block.Handle = Session.AddObject(TNOXServerObjectKind::Cursor, Cursor, ParentHandle);
  Block.Cursor = Cursor;
  Block.State = StateOf(*Cursor);
  return Block;
}

}  // namespace nox
