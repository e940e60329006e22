// The server's request dispatch: a request of a logged-in session goes by its code to the session,
// one of its databases, statements or cursors, or the server; every object is found by the handle
// the request names, and a handle that names nothing of the session is answered 1103.
#include <algorithm>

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

namespace {

// Answers requests by reading a message from the request's stream, acting on the session, and
// writing the reply to the same stream. Dispatch offers the code to one group handler after
// another until one returns true; false means the request was not taken. Database, statement and
// cursor requests start from a handle looked up in the session, and opened objects are registered
// there under a parent: a negated database handle or a statement's own handle. Cursor replies pair
// the state gathered here with a block of rows, while statement execution swaps the session's
// event handlers for its duration.
TNOXCursorState StateOf(TNOXCursor& Cursor) {
  TNOXCursorState State;
  State.ActiveIndex = Cursor.GetActiveIndex();
  State.FiltersInEffect = Cursor.GetFiltersInEffect();
  State.FilterExecutionTime = Cursor.GetFilterExecutionTime();
  State.RangeInEffect = Cursor.GetRangeInEffect();
  State.RowCount = Cursor.GetRowCount();
  State.TotalRowCount = Cursor.GetTotalRowCount();
  return State;
}

// Appends one entry (row number and row) of the cursor's current row to Rows.
void AppendRow(TNOXCursor& Cursor, TNOXCursorRow& Row, TNOXMemoryStream& Rows) {
  Rows.WriteInteger(Cursor.GetRowNumber());
  Cursor.ReadCurrentRow(Row);
  Row.Save(Rows, false, false);
}

// Steps back one row; False (on the row it started from) when there is none before it.
bool StepBack(TNOXCursor& Cursor) {
  const int32_t Before = Cursor.GetRowNumber();
  Cursor.Prior();
  // Success needs both a real row and a different one; an unchanged number means the cursor was
  // already on the first row.
  if (Cursor.GetRowNumber() > 0 && Cursor.GetRowNumber() != Before) return true;
  // The step left the rows altogether (number 0 or below), so one Next brings the cursor back to
  // where it stood.
  if (Cursor.GetRowNumber() != Before) Cursor.Next();
  return false;
}

// The block of up to RowsToRead rows from the current row, or (Backward) ending at it; the flags
// are the cursor's after the operation. The cursor stands on a row while its row number is above
// 0 (it may be at BOF or EOF on its first or last row). The number of rows is kept within 1 and
// MaxBlockRows, and a block stops before MaxBlockBytes.
TNOXRowBlock ReadBlock(TNOXCursor& Cursor, int32_t RowsToRead, bool Backward) {
  TNOXRowBlock Block;
  // The flags are taken before any row is read, because the walk below moves the cursor and would
  // change them.
  Block.BOF = Cursor.GetBoF();
  Block.EOF_ = Cursor.GetEoF();
  // With no current row the reply carries the flags and no rows.
  if (Cursor.GetRowNumber() <= 0) return Block;
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  // Each entry is a 4-byte row number followed by the row image.
  const int32_t EntrySize = 4 + Cursor.Columns().RowsetRowSize();
  // One entry's worth of space is held back from the byte limit. If the limit were 1000 bytes and
  // an entry 100, 1000 / 100 - 1 gives 9 rows at most, even when 50 are asked for. The lower bound
  // of 1 still sends a row when the request says 0 or a single entry exceeds the limit.
  const int32_t MaxRows = std::clamp(std::min(RowsToRead, MaxBlockBytes / EntrySize - 1), 1, MaxBlockRows);
  int32_t Wanted = MaxRows;
  if (Backward) {
    // A backward block is found by stepping back and then read forward, so its rows are in cursor
    // order either way. From row 10 with MaxRows 4, three steps reach row 7 and rows 7 to 10 are
    // read; from row 2 only one step succeeds, Wanted becomes 2 and rows 1 and 2 are read.
    int32_t Moved = 0;
    while (Moved < MaxRows - 1 && StepBack(Cursor)) ++Moved;
    Wanted = Moved + 1;
  }
  TNOXMemoryStream Rows;
  for (int32_t Count = 0; Count < Wanted; ++Count) {
    AppendRow(Cursor, *Row, Rows);
    // Leaving before Next keeps the cursor on the last row delivered. EOF ends only a forward
    // block: a backward one has already counted its rows.
    if (Count + 1 == Wanted || (!Backward && Cursor.GetEoF())) break;
    const int32_t Before = Cursor.GetRowNumber();
    Cursor.Next();
    // A Next that finds no further row may leave the number as it was; stopping here keeps that
    // row from being sent twice.
    if (Cursor.GetRowNumber() <= 0 || Cursor.GetRowNumber() == Before) break;
  }
  Block.Rows.assign(Rows.Memory(), Rows.Memory() + Rows.Size());
  // RowSize covers the row image alone, without the 4 bytes of the row number.
  Block.RowSize = EntrySize - 4;
  Block.Start = Backward ? Block.BackwardStart() : 0;
  return Block;
}

}  // namespace

// Login and row-locking requests are handled before the FLoggedIn test; every other code needs a
// logged-in session. The handlers are joined with ||, so the first that returns true ends the
// search and a false from all of them becomes the result.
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

// A code outside the switch returns false before anything is read, which leaves the message whole
// for the next handler. In each case the reply is built before StartWriting, since it goes out on
// the stream the request came in on.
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
      // The flag is true only for the UTC code, so one path serves both clocks.
      TNOXDateTimeReply Reply{TimeStampToDateTime(CurrentTimeStamp(Code == rqGetServerUTCDateTime))};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqUserDefined: {
      TNOXParamValues Params(Session.CharacterSet());
      TNOXUserRequest User;
      // User holds a pointer to Params, so Read fills that object, the procedure works on it, and
      // the reply sends the same values back.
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

// Opening a database is answered on its own, as there is no handle yet to look up. For the other
// codes the first switch filters, so the handle is peeked only from messages known to carry a
// database handle; the second switch does the work.
bool TNOXServerThread::DispatchDatabase(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  switch (Code) {
    case rqOpenDatabase: {
      TNOXOpenObjectRequest Open;
      Open.Read(Request.Stream(), FClientVersion);
      TNOXDatabaseManager* Database = Session.OpenDatabase(Open.Name, Open.LockType);
      TNOXIntegerReply Reply{Database->Handle()};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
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
  TNOXDatabaseManager* Database = Session.FindDatabase(PeekMessageHandle(Request.Stream()));
  if (Database == nullptr) return false;
  // Database parents are stored negated to keep them apart from statement parents: database 5 owns
  // objects under -5, statement 5 under 5. DispatchCursor relies on the sign when it frees a
  // cursor.
  const int32_t DatabaseParent = -Database->Handle();
  switch (Code) {
    case rqCloseDatabase: {
      TNOXHandleRequest Close;
      Close.Read(Request.Stream(), FClientVersion);
      // The objects registered under the database are dropped from the session before the database
      // itself closes, so their handles do not outlast it.
      Session.ForgetChildren(DatabaseParent);
      Session.CloseDatabase(Database);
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
      // Registering under the database's parent number marks this as a table cursor, which a later
      // rqFreeCursor deletes itself.
      Reply.CursorHandle = Session.AddObject(TNOXServerObjectKind::Cursor, Cursor, DatabaseParent);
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
      // The reply points at the statement's own parameter values instead of holding a copy, so it
      // is written while the statement is certainly there.
      Reply.Params = &Statement->ParamValues();
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
  }
  // Cases that leave the switch by break share this empty reply; opening a table and preparing a
  // statement write their own and return.
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
  return true;
}

// Installs the events for one execution. The lambdas capture this thread, so they must be replaced
// before it goes away; the saved set is what makes that possible.
void TNOXServerThread::SetExecutionHandlers(TNOXServerUserSessionManager& Session, bool Progress, bool Status,
                                            bool Log) {
  // Without progress asked for, the connection check stands in: a dropped client stops the work.
  Session.OnProgress = Progress ? TNOXProgressEvent([this](int32_t PercentDone, bool& Continue) {
    Continue = SendProgress(PercentDone);
  })
                                : TNOXProgressEvent([this](int32_t, bool& Continue) { Continue = ClientAlive(); });
  // Progress is wanted even when the client did not ask for it, because the connection check
  // arrives through the same event.
  Session.SetWantProgress(true);
  Session.OnStatusMessage =
      Status ? TNOXStatusMessageEvent([this](StringView Msg) { SendMessageCallback(cbStatusMessage, Msg); }) : nullptr;
  Session.SetWantStatusMessages(Status);
  Session.OnLogMessage =
      Log ? TNOXLogMessageEvent([this](StringView Msg) { SendMessageCallback(cbLogMessage, Msg); }) : nullptr;
  Session.SetWantLogMessages(Log);
}

// Takes a snapshot of the session's events and wishes together with the running object. The list
// is positional, so it must keep the order TNOXExecutionHandlers expects.
TNOXExecutionHandlers TNOXServerThread::SaveHandlers(TNOXServerUserSessionManager& Session) const {
  return {Session.OnProgress,         Session.OnStatusMessage,     Session.OnLogMessage,
          Session.OnDebugNotification, Session.OnDebugCompletion,  Session.WantProgress(),
          Session.WantStatusMessages(), Session.WantLogMessages(), FRunningObject};
}

// Puts back everything SaveHandlers took, including the debug events, which SetExecutionHandlers
// does not change, so a change made to them during the execution is undone too.
void TNOXServerThread::RestoreHandlers(TNOXServerUserSessionManager& Session, const TNOXExecutionHandlers& Handlers) {
  Session.OnProgress = Handlers.Progress;
  Session.OnStatusMessage = Handlers.Status;
  Session.OnLogMessage = Handlers.Log;
  Session.OnDebugNotification = Handlers.DebugNotification;
  Session.OnDebugCompletion = Handlers.DebugCompletion;
  Session.SetWantProgress(Handlers.WantProgress);
  Session.SetWantStatusMessages(Handlers.WantStatusMessages);
  Session.SetWantLogMessages(Handlers.WantLogMessages);
  FRunningObject = Handlers.Running;
}

// FOuter is filled in the initializer list, before the body installs the new handlers; saving
// later would record the new ones. An execution started from inside a callback thus holds the
// outer execution's handlers and running object.
TNOXServerThread::TExecutionScope::TExecutionScope(TNOXServerThread& Thread, TNOXServerUserSessionManager& Session,
                                                   bool Progress, bool Status, bool Log, void* Running)
    : FThread(Thread), FSession(Session), FOuter(Thread.SaveHandlers(Session)) {
  FThread.SetExecutionHandlers(Session, Progress, Status, Log);
  FThread.FRunningObject = Running;
}

// Both codes name an existing statement. The cast from the session's lookup depends on the kind
// passed to it, so the kind and the target type must change together.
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
    // The handle goes before the object, so the session never keeps one that names a deleted
    // statement.
    Session.ForgetObject(Handle);
    // A local statement has its Free run before deletion; for another kind the cast gives null and
    // the statement is only deleted.
    if (auto* Local = dynamic_cast<TNOXLocalStatementManager*>(Statement)) Local->Free();
    delete Statement;
    Request.StartWriting(0);
    TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
    return true;
  }
  TNOXExecuteStatementRequest Execute;
  // Params is set before Read so that the values sent land directly in the statement's parameters,
  // ready for Execute.
  Execute.Params = &Statement->ParamValues();
  Execute.Read(Request.Stream(), FClientVersion);
  Statement->SetWantLiveResult(Execute.WantLiveResult);
  Statement->SetWantConstrained(Execute.WantConstrained);
  Statement->SetWantExecutionPlan(Execute.WantExecutionPlan);
  // The scope is a named local, so it lasts through Execute and the writing of the reply; an
  // unnamed temporary would end on this line.
  TExecutionScope Scope(*this, Session, Execute.WantProgress, Execute.WantStatusMessages, Execute.WantLogMessages,
                        Statement);
  // The previous result cursor goes with the new execution.
  Session.ForgetChildren(Handle);
  TNOXCursor* Result = Statement->Execute();
  TNOXExecuteStatementReply Reply;
  Reply.OutParams = &Statement->ParamValues();
  Reply.LiveResult = Statement->LiveResult();
  Reply.ExecutionPlan = Statement->ExecutionPlan();
  Reply.AffectedRowCount = Statement->AffectedRowCount();
  Reply.ElapsedTime = int32_t(Statement->ElapsedTime());
  Reply.StmtResult = Statement->StmtResult();
  // Without a result cursor the reply's cursor part keeps its default contents.
  if (Result != nullptr) {
    // The parent is the statement's positive handle, which is how the next execution finds this
    // cursor among its children.
    Reply.Cursor.Handle = Session.AddObject(TNOXServerObjectKind::Cursor, Result, Handle);
    Reply.Cursor.Cursor = Result;
    Reply.Cursor.State = StateOf(*Result);
  }
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), FClientVersion);
  return true;
}

// Describes a routine's cursor for a reply, registering it only on first sight; a null cursor
// gives the default block.
TNOXResultCursor TNOXServerThread::RoutineCursor(TNOXServerUserSessionManager& Session, TNOXCursor* Cursor,
                                                 int32_t ParentHandle) {
  TNOXResultCursor Block;
  if (Cursor == nullptr) return Block;
  // A routine's result cursor belongs to the caller, as a table's does: it outlives the routine
  // and is freed by 184 or with its database. Asked for again (364 after 361), it keeps its handle.
  Block.Handle = Session.FindObjectHandle(TNOXServerObjectKind::Cursor, Cursor);
  // A lookup result of 0 means the cursor is not registered yet. Adding it a second time would
  // give one cursor two handles.
  if (Block.Handle == 0) Block.Handle = Session.AddObject(TNOXServerObjectKind::Cursor, Cursor, ParentHandle);
  Block.Cursor = Cursor;
  Block.State = StateOf(*Cursor);
  return Block;
}

// Apart from freeing, these codes follow one path: place the cursor where the client stands, run
// the operation, then reply with the new state and a block of rows.
bool TNOXServerThread::DispatchCursor(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  switch (Code) {
    case rqFreeCursor: case rqFirstRow: case rqLastRow: case rqNextRow: case rqPriorRow: case rqSetActiveIndex:
    case rqSetRange: case rqCancelRange: case rqSetSequenceRange: case rqCancelSequenceRange: case rqFindRow:
    case rqSetToSequenceNumber: case rqSetToRowNumber:
      break;
    default:
      return false;
  }
  const int32_t Handle = PeekMessageHandle(Request.Stream());
  auto* Cursor = static_cast<TNOXCursor*>(Session.FindObject(TNOXServerObjectKind::Cursor, Handle));
  if (Cursor == nullptr) return false;
  if (Code == rqFreeCursor) {
    TNOXHandleRequest Free;
    Free.Read(Request.Stream(), FClientVersion);
    // A table cursor is freed here; a result cursor belongs to its statement, which frees it.
    const int32_t Parent = Session.ObjectParent(Handle);
    // The parent had to be read first, since the handle names nothing after this.
    Session.ForgetObject(Handle);
    // A negative parent is a database: -5 leads back to database 5. For a result cursor the parent
    // is positive, so only the handle is dropped here.
    if (Parent < 0) {
      if (TNOXDatabaseManager* Owner = Session.FindDatabase(-Parent)) {
        // The cursor leaves its database's list before deletion, so the list does not keep a
        // dangling pointer.
        Owner->Cursors().RemoveObject(Cursor, true);
        delete Cursor;
      }
    }
    Request.StartWriting(0);
    TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
    return true;
  }
  TNOXMessageTargets Targets(Cursor);
  TNOXCursorRequest Message;
  // One message type serves all these codes, so it is told which one it carries before it reads.
  Message.Code = Code;
  Message.Read(Request.Stream(), FClientVersion, &Targets);
  // Reading a block leaves the server's cursor on the block's last row, while the client may be
  // elsewhere in it. After rows 1 to 10 were sent and the client stands on row 4, Next must reach
  // row 5; without the bookmark it would reach 11. The four excluded codes set a position that
  // does not depend on the current one.
  const bool Synced = Code != rqFirstRow && Code != rqLastRow && Code != rqSetToSequenceNumber &&
                      Code != rqSetToRowNumber && Message.Sync.Bookmark != nullptr;
  if (Synced) Cursor->SetToBookmark(*Message.Sync.Bookmark);
  // Last and Prior want the rows leading up to the new position: Last on a 100-row cursor with 10
  // rows asked for sends rows 91 to 100.
  bool Backward = false;
  TNOXCursorReply Reply;
  Reply.Code = Code;
  switch (Code) {
    case rqFirstRow: Cursor->First(); break;
    case rqLastRow: Cursor->Last(); Backward = true; break;
    case rqNextRow: Cursor->Next(); break;
    case rqPriorRow: Cursor->Prior(); Backward = true; break;
    case rqSetActiveIndex: Cursor->SetActiveIndex(Message.Number); break;
    case rqSetRange: Cursor->SetRange(*Message.Key, *Message.Key2); break;
    case rqCancelRange: Cursor->CancelRange(); break;
    case rqSetSequenceRange: Cursor->SetSequenceRange(Message.Number, Message.Number2); break;
    case rqCancelSequenceRange: Cursor->CancelSequenceRange(); break;
    // Found is set by this code alone; the block that follows is read from wherever Find leaves
    // the cursor.
    case rqFindRow: Reply.Found = Cursor->Find(*Message.Key, Message.Flag2, Message.Flag); break;
    case rqSetToSequenceNumber: Cursor->SetToSequenceNumber(Message.Number); break;
    case rqSetToRowNumber: Cursor->SetRowNumber(Message.Number); break;
  }
  // The state is gathered after the operation, so a new index or range and the row counts that go
  // with it reach the client in the same reply as the rows.
  Reply.State = StateOf(*Cursor);
  Reply.Block = ReadBlock(*Cursor, Message.RowsToRead, Backward);
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), FClientVersion);
  return true;
}

}  // namespace nox
