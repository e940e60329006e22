// The server's cursor requests: a request naming a cursor of the session (a table cursor or a
// statement's result cursor) first puts the cursor back on the client's row (the SYNC bookmark),
// then runs its operation, and a positioning request answers with the cursor's state and a block of
// rows read from the current row (forward, or after Last and Prior backward so that the block ends
// at it).
//
// Client rows are outside input: the BLOB block numbers they carry are never written. An update or
// a delete names a row the cursor shows (read through the cursor first, else refused); an update
// takes the stored row's block numbers, a delete the stored row's values (its index keys and BLOBs
// are the ones removed), an insert starts without BLOBs of its own; and a BLOB is read only when it
// starts in a row of a recent block sent for that cursor.
//
// Every cursor the client was handed (a table's, a routine's or a statement's result) is the
// client's: 184 deletes it, and executing a statement again or freeing it deletes the results the
// client left.
#include <algorithm>

#include "noxcolumns.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxlocalcursor.h"
#include "noxnavigate.h"
#include "noxprotocol.h"
#include "noxrow.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxvirtualtable.h"

namespace nox {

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

// ---- the BLOBs a client may read ------------------------------------------------------------------

void TNOXSentBlobs::Add(const TNOXBlobStart& Blob) {
  if (FStarts.size() < MaxSentBlobs) {
    FStarts.push_back(Blob);
    return;
  }
  FStarts[FNext] = Blob;
  FNext = (FNext + 1) % MaxSentBlobs;
}

bool TNOXSentBlobs::Contains(const TNOXBlobStart& Blob) const {
  return Blob.BlockNumber > 0 && std::find(FStarts.begin(), FStarts.end(), Blob) != FStarts.end();
}

TNOXSentBlobs* TNOXServerUserSessionManager::CursorBlobs(int32_t CursorHandle) {
  const auto It = FObjects.find(CursorHandle);
  return It == FObjects.end() ? nullptr : &It->second.Blobs;
}

// ---- the rows a client was sent from unwritten changes ------------------------------------------

void TNOXSentReads::Note(const TNOXCursorRow& Row) {
  const uint64_t Count = Row.ReadRollbackCount();
  if (Count == NoReadRollbackCount && FForgotten == NoReadRollbackCount) {
    if (!FReads.empty()) FReads.erase(Row.Number());
    return;
  }
  if (FReads.size() >= MaxSentReads && !FReads.contains(Row.Number())) {
    for (const auto& Entry : FReads) FForgotten = std::min(FForgotten, Entry.second.RollbackCount);
    FReads.clear();
  }
  FReads[Row.Number()] = TRead{Row.Version(), Row.UpdateCounter(), Count};
}

void TNOXSentReads::Restore(TNOXCursorRow& Row) const {
  if (Row.Number() < 1) return;
  const auto It = FReads.find(Row.Number());
  if (It != FReads.end() && It->second.Version == Row.Version() && It->second.UpdateCounter == Row.UpdateCounter())
    Row.SetReadRollbackCount(It->second.RollbackCount);
  else if (FForgotten != NoReadRollbackCount)
    Row.SetReadRollbackCount(FForgotten);
}

TNOXSentReads* TNOXServerUserSessionManager::CursorReads(int32_t CursorHandle) {
  const auto It = FObjects.find(CursorHandle);
  return It == FObjects.end() ? nullptr : &It->second.Reads;
}

void TNOXServerUserSessionManager::FreeResultCursors(int32_t StatementHandle) {
  std::vector<std::pair<int32_t, TNOXCursor*>> Results;
  for (const auto& [Handle, Entry] : FObjects)
    if (Entry.Parent == StatementHandle && Entry.Kind == TNOXServerObjectKind::Cursor)
      Results.emplace_back(Handle, static_cast<TNOXCursor*>(Entry.Object));
  // A deleted cursor leaves its database's registry and the query that made it.
  for (const auto& [Handle, Cursor] : Results) {
    ForgetObject(Handle);
    delete Cursor;
  }
}

namespace {

// ---- row blocks -------------------------------------------------------------------------------------

// Appends one entry (row number and row) of the cursor's current row to Rows, and the starts of
// the row's stored BLOBs to Blobs.
void AppendRow(TNOXCursor& Cursor, TNOXCursorRow& Row, TNOXMemoryStream& Rows, TNOXSentBlobs& Blobs,
               TNOXSentReads& Reads) {
  Rows.WriteInteger(Cursor.GetRowNumber());
  Cursor.ReadCurrentRow(Row);
  Reads.Note(Row);
  Row.Save(Rows, false, false);
  TNOXColumns& Columns = Cursor.Columns();
  if (!Columns.HasBlobColumns()) return;
  TNOXSelectedColumns& BlobColumns = Columns.BlobColumns();
  for (int32_t i = 0; i < BlobColumns.Count(); ++i) {
    const int32_t BlockNumber = Row.Values().RowValue(BlobColumns.GetColumn(i)->Position()).GetBlobBlockNumber();
    if (BlockNumber > 0) Blobs.Add(TNOXBlobStart{Row.Version(), BlockNumber});
  }
}

// Makes room for one more entry of EntrySize bytes in Rows, doubling its capacity when it is full:
// a memory stream grows by its small block size, which would reallocate (and copy) for every row.
void ReserveEntry(TNOXMemoryStream& Rows, int32_t EntrySize) {
  const int64_t Needed = int64_t(Rows.Size()) + EntrySize;
  if (Needed <= Rows.Capacity()) return;
  Rows.SetCapacity(int32_t(std::min<int64_t>(std::max(Needed, 2 * int64_t(Rows.Capacity())), INT32_MAX)));
}

// Steps back one row; False (on the row it started from) when there is none before it.
bool StepBack(TNOXCursor& Cursor) {
  const int32_t Before = Cursor.GetRowNumber();
  Cursor.Prior();
  if (Cursor.GetRowNumber() > 0 && Cursor.GetRowNumber() != Before) return true;
  if (Cursor.GetRowNumber() != Before) Cursor.Next();
  return false;
}

// The block of up to RowsToRead rows from the current row, or (Backward) ending at it; the flags
// are the cursor's after the operation. The cursor stands on a row while its row number is above
// 0 (it may be at BOF or EOF on its first or last row). The number of rows is kept within 1 and
// MaxBlockRows, and a block stops before MaxBlockBytes. Blobs remembers the BLOB starts of its rows.
TNOXRowBlock ReadBlock(TNOXCursor& Cursor, int32_t RowsToRead, bool Backward, TNOXSentBlobs& Blobs,
                       TNOXSentReads& Reads) {
  TNOXRowBlock Block;
  Block.BOF = Cursor.GetBoF();
  Block.EOF_ = Cursor.GetEoF();
  if (Cursor.GetRowNumber() <= 0) return Block;
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  const int32_t EntrySize = 4 + Cursor.Columns().RowsetRowSize();
  const int32_t MaxRows = std::clamp(std::min(RowsToRead, MaxBlockBytes / EntrySize - 1), 1, MaxBlockRows);
  int32_t Wanted = MaxRows;
  if (Backward) {
    int32_t Moved = 0;
    while (Moved < MaxRows - 1 && StepBack(Cursor)) ++Moved;
    Wanted = Moved + 1;
  }
  TNOXMemoryStream Rows;
  for (int32_t Count = 0; Count < Wanted; ++Count) {
    ReserveEntry(Rows, EntrySize);
    AppendRow(Cursor, *Row, Rows, Blobs, Reads);
    if (Count + 1 == Wanted || (!Backward && Cursor.GetEoF())) break;
    const int32_t Before = Cursor.GetRowNumber();
    Cursor.Next();
    if (Cursor.GetRowNumber() <= 0 || Cursor.GetRowNumber() == Before) break;
  }
  Block.Rows.assign(Rows.Memory(), Rows.Memory() + Rows.Size());
  Block.RowSize = EntrySize - 4;
  Block.Start = Backward ? Block.BackwardStart() : 0;
  return Block;
}

// Whether a SYNC bookmark names a row. A client that has no row yet sends only NULLs without a
// row ID (no stored row has a NULL primary key or a row ID of 0); a cursor without an active index
// has no bookmark values at all.
bool NamesRow(const TNOXKeyValues& Bookmark) {
  if (Bookmark.GetRowID() != 0) return true;
  for (int32_t i = 0; i < Bookmark.Count(); ++i)
    if (!Bookmark[i].Null()) return true;
  return false;
}

// Puts the cursor on the row the client stands on (its SYNC bookmark). Answers where the cursor
// landed when that row is gone: 1 on a row after it and -1 on one before it in index order (the
// move then takes that row instead of stepping past it), else 0.
int32_t GoToClientRow(TNOXCursor& Cursor, TNOXKeyValues& Bookmark) {
  if (!NamesRow(Bookmark)) return 0;
  if (auto* Indexed = dynamic_cast<TNOXIndexedLocalCursor*>(&Cursor)) return Indexed->SetNearBookmark(Bookmark);
  Cursor.SetToBookmark(Bookmark);
  return 0;
}

// ---- client rows ----------------------------------------------------------------------------------

// Server cursors are local cursors (a server session's databases are local).
TNOXLocalCursor& LocalCursorOf(TNOXCursor& Cursor) {
  auto* Local = dynamic_cast<TNOXLocalCursor*>(&Cursor);
  if (Local == nullptr) throw ENOXException(ErrUnknownRequest, MsgUnknownRequest);
  return *Local;
}

// The stored row that ClientRow names by number, read through the cursor (which moves onto it when
// it stands elsewhere); the table's "row not visible" error when the cursor does not show it.
std::unique_ptr<TNOXCursorRow> ReadStoredRow(TNOXCursor& Cursor, const TNOXCursorRow& ClientRow) {
  const int32_t Number = ClientRow.Number();
  if (Number < 1) throw ENOXException(ErrCursor, FormatMsg(MsgCursor, {Cursor.Name(), RsnNoActiveRow}));
  if (Cursor.GetRowNumber() != Number) Cursor.SetRowNumber(Number);
  std::unique_ptr<TNOXCursorRow> Stored = Cursor.CreateRow(false);
  Cursor.ReadCurrentRow(*Stored);
  if (Stored->Number() != Number) LocalCursorOf(Cursor).TableManager()->RowNotVisibleError();
  return Stored;
}

// An updated row is one the cursor shows (read through it as a delete's is) and keeps its stored
// BLOBs: every BLOB value takes the stored block number (a changed one is written over the row's
// own chain), an unchanged one also the stored size.
void TakeStoredBlobs(TNOXCursor& Cursor, TNOXCursorRow& ClientRow) {
  std::unique_ptr<TNOXCursorRow> Stored = ReadStoredRow(Cursor, ClientRow);
  TNOXColumns& Columns = Cursor.Columns();
  if (!Columns.HasBlobColumns()) return;
  TNOXRowValues& Values = ClientRow.Values();
  Values.SetBlobBlockNumbers(Stored->Values());
  TNOXSelectedColumns& BlobColumns = Columns.BlobColumns();
  for (int32_t i = 0; i < BlobColumns.Count(); ++i) {
    const int32_t Position = BlobColumns.GetColumn(i)->Position();
    TNOXRowValue& Value = Values.RowValue(Position);
    if (!Value.Modified()) Value.SetBlobSize(Stored->Values().RowValue(Position).GetBlobSize());
  }
}

// A deleted row is the stored one: its index keys, constraints and BLOBs are what the delete removes.
void TakeStoredValues(TNOXCursor& Cursor, TNOXCursorRow& ClientRow) {
  std::unique_ptr<TNOXCursorRow> Stored = ReadStoredRow(Cursor, ClientRow);
  ClientRow.Values().Assign(Stored->Values());
}

// A new row has no stored BLOBs: block numbers go, and an unchanged BLOB (which brought no
// contents) is empty.
void ClearClientBlobs(TNOXCursor& Cursor, TNOXCursorRow& ClientRow) {
  TNOXColumns& Columns = Cursor.Columns();
  if (!Columns.HasBlobColumns()) return;
  TNOXRowValues& Values = ClientRow.Values();
  Values.ClearBlobBlockNumbers();
  TNOXSelectedColumns& BlobColumns = Columns.BlobColumns();
  for (int32_t i = 0; i < BlobColumns.Count(); ++i) {
    TNOXRowValue& Value = Values.RowValue(BlobColumns.GetColumn(i)->Position());
    if (!Value.Modified()) Value.SetBlobSize(0);
  }
}

// ---- the requests -------------------------------------------------------------------------------

// Whether Code is a cursor request; AnswersBlock tells those answered with STATE and BLOCK.
bool IsCursorRequest(int32_t Code, bool& AnswersBlock) {
  AnswersBlock = false;
  switch (Code) {
    case rqFlushCursor: case rqFreeCursor: case rqReadBlob: case rqCreateFilter: case rqLockRow: case rqUnlockRow:
    case rqUnlockAllRows: case rqInitializeRow: case rqCancelRow:
      return true;
    case rqRefreshCursor: case rqEmptyCursor: case rqSetActiveIndex: case rqFirstRow: case rqLastRow: case rqNextRow:
    case rqPriorRow: case rqSetToSequenceNumber: case rqSetToRowNumber: case rqSetToRowValues: case rqSetToBookmark:
    case rqLocateRow: case rqFindRow: case rqSetRange: case rqCancelRange: case rqDropFilter: case rqActivateFilter:
    case rqDeactivateFilter: case rqSetSequenceRange: case rqCancelSequenceRange: case rqGetCurrentRow:
    case rqInsertRow: case rqUpdateRow: case rqDeleteRow: case rqLoadFromStream: case rqSaveToStream:
    case rqApplyCachedUpdates:
      AnswersBlock = true;
      return true;
    default:
      return false;
  }
}

template <class TReply>
void WriteReply(TNOXCommsRequest& Request, const TReply& Reply, int64_t ClientVersion) {
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), ClientVersion);
}

// A memory stream of the cursor's character set holding Bytes, at its start.
std::unique_ptr<TNOXMemoryStream> StreamOf(TNOXCursor& Cursor, const TBytes& Bytes) {
  auto Stream = std::make_unique<TNOXMemoryStream>(Cursor.CharacterSet());
  if (!Bytes.empty()) Stream->Write(Bytes.data(), int32_t(Bytes.size()));
  Stream->SetPosition(0);
  return Stream;
}

// Why a reply is refused when it would be larger than the connection's messages may be.
constexpr char16_t RsnReplyTooLarge[] = u"The stream data is larger than the message size allowed (%s bytes)";

// Raises 1003 when Size bytes of a reply would not fit in a message of at most MaxMessageSize bytes
// once padded for the wire: the peer would refuse such a message and drop the connection.
void CheckReplySize(int64_t Size, int32_t MaxMessageSize) {
  if (CommsWireSize(Size) <= MaxMessageSize) return;
  throw ENOXException(ErrCursorStream,
                      FormatMsg(MsgCursorStream, {FormatMsg(RsnReplyTooLarge, {IntegerToStr(MaxMessageSize)})}));
}

// Runs the operation of a request answered with STATE and BLOCK (the cursor is on the client's row
// already, or next to it by Side when that row is gone); fills the reply's own fields and answers
// whether its block is read backward. Replies are kept within MaxMessageSize.
bool RunPositioning(TNOXCursor& Cursor, TNOXCursorRequest& Message, TNOXCursorReply& Reply, int32_t Side,
                    int32_t MaxMessageSize) {
  switch (Message.Code) {
    case rqRefreshCursor: Reply.Result = Cursor.Refresh(); break;
    case rqEmptyCursor: Cursor.Empty(Message.Flag); break;
    case rqSetActiveIndex: Cursor.SetActiveIndex(Message.Number); break;
    case rqFirstRow: Cursor.First(); break;
    case rqLastRow: Cursor.Last(); return true;
    case rqNextRow:
      if (Side <= 0) Cursor.Next();
      break;
    case rqPriorRow:
      if (Side >= 0) Cursor.Prior();
      return true;
    case rqSetToSequenceNumber: Cursor.SetToSequenceNumber(Message.Number); break;
    case rqSetToRowNumber: Cursor.SetRowNumber(Message.Number); break;
    case rqSetToRowValues: Cursor.SetToRowValues(*Message.RowValues); break;
    case rqSetToBookmark: Reply.Found = Cursor.SetToBookmark(*Message.Key); break;
    case rqLocateRow:
      Reply.Found = Cursor.Locate(*Message.MappedColumns, *Message.Values, Message.Number, Message.Flag);
      break;
    case rqFindRow: Reply.Found = Cursor.Find(*Message.Key, Message.Flag2, Message.Flag); break;
    case rqSetRange: Cursor.SetRange(*Message.Key, *Message.Key2); break;
    case rqCancelRange: Cursor.CancelRange(); break;
    case rqDropFilter: Cursor.DropFilter(Message.Number); break;
    case rqActivateFilter: Cursor.ActivateFilter(Message.Number); break;
    case rqDeactivateFilter: Cursor.DeactivateFilter(Message.Number); break;
    case rqSetSequenceRange: Cursor.SetSequenceRange(Message.Number, Message.Number2); break;
    case rqCancelSequenceRange: Cursor.CancelSequenceRange(); break;
    case rqGetCurrentRow: Cursor.GetRowToEdit(*Message.Row); break;
    case rqInsertRow:
      ClearClientBlobs(Cursor, *Message.Row);
      Cursor.Insert(*Message.Row);
      break;
    case rqUpdateRow:
      TakeStoredBlobs(Cursor, *Message.Row);
      Cursor.Update(*Message.Row);
      break;
    case rqDeleteRow:
      TakeStoredValues(Cursor, *Message.Row);
      Cursor.Delete(*Message.Row);
      break;
    case rqLoadFromStream: Cursor.LoadFromStream(*StreamOf(Cursor, Message.Bytes), 0); break;
    case rqSaveToStream: {
      TNOXMemoryStream Saved(Cursor.CharacterSet());
      Cursor.SaveToStream(Saved, false);
      CheckReplySize(CommsHeaderSize + Saved.Size(), MaxMessageSize);
      Reply.Bytes.assign(Saved.Memory(), Saved.Memory() + Saved.Size());
      break;
    }
    case rqApplyCachedUpdates:
      LocalCursorOf(Cursor).LoadCachedUpdates(*StreamOf(Cursor, Message.Bytes), int64_t(Message.Bytes.size()),
                                              Message.Flag);
      break;
  }
  return false;
}

// The cursor requests that carry only the cursor's handle: 184, 181, 232, 233.
void RunHandleRequest(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, int32_t Handle,
                      TNOXCursor& Cursor, int64_t ClientVersion) {
  switch (Request.Stream().Code()) {
    case rqFreeCursor:
      // Deleted as a local owner deletes it: it leaves its database's registry (and a result
      // cursor the query that made it) itself.
      Session.ForgetObject(Handle);
      delete &Cursor;
      break;
    case rqInitializeRow: {
      std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
      Cursor.InitializeRow(*Row);
      WriteReply(Request, TNOXInitializeRowReply{Row.get()}, ClientVersion);
      return;
    }
    case rqFlushCursor: Cursor.Flush(); break;
    case rqUnlockAllRows: Cursor.UnlockAllRows(); break;
  }
  WriteReply(Request, TNOXEmptyMessage(), ClientVersion);
}

}  // namespace

bool TNOXServerThread::DispatchCursor(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  bool AnswersBlock = false;
  if (!IsCursorRequest(Code, AnswersBlock)) return false;
  const int32_t Handle = PeekMessageHandle(Request.Stream());
  auto* Cursor = static_cast<TNOXCursor*>(Session.FindObject(TNOXServerObjectKind::Cursor, Handle));
  if (Cursor == nullptr) return false;
  if (Code == rqFreeCursor || Code == rqFlushCursor || Code == rqUnlockAllRows || Code == rqInitializeRow) {
    TNOXHandleRequest HandleOnly;
    HandleOnly.Read(Request.Stream(), FClientVersion);
    RunHandleRequest(Request, Session, Handle, *Cursor, FClientVersion);
    return true;
  }
  TNOXMessageTargets Targets(Cursor);
  TNOXCursorRequest Message;
  Message.Code = Code;
  Message.Read(Request.Stream(), FClientVersion, &Targets);
  // A row sent from unwritten changes comes back with the rollback count of that read.
  if (Message.Row != nullptr) Session.CursorReads(Handle)->Restore(*Message.Row);
  // The client stands on the row of its bookmark: the server cursor goes there first.
  const int32_t Side = Message.Sync.Bookmark != nullptr ? GoToClientRow(*Cursor, *Message.Sync.Bookmark) : 0;
  if (AnswersBlock) {
    TNOXCursorReply Reply;
    Reply.Code = Code;
    const int32_t MaxMessageSize = FCommsManager->MaxMessageSize();
    const bool Backward = RunPositioning(*Cursor, Message, Reply, Side, MaxMessageSize);
    Reply.State = StateOf(*Cursor);
    Reply.Block =
        ReadBlock(*Cursor, Message.RowsToRead, Backward, *Session.CursorBlobs(Handle), *Session.CursorReads(Handle));
    WriteReply(Request, Reply, FClientVersion);
    // With its state and row block the saved stream may still not fit; a save changed nothing, so
    // refusing it now loses nothing.
    if (Code == rqSaveToStream) CheckReplySize(Request.Stream().Size(), MaxMessageSize);
    return true;
  }
  switch (Code) {
    case rqReadBlob: {
      // Only a BLOB of a row the client was sent: never a block number it made up.
      if (!Session.CursorBlobs(Handle)->Contains(TNOXBlobStart{Message.Number, Message.Number2})) return false;
      TNOXMemoryStream Blob(Cursor->CharacterSet());
      Cursor->ReadBlob(Message.Number, Message.Number2, Blob, Message.Flag);
      TNOXBytesReply Reply;
      Reply.Bytes.assign(Blob.Memory(), Blob.Memory() + Blob.Size());
      WriteReply(Request, Reply, FClientVersion);
      return true;
    }
    case rqCreateFilter:
      WriteReply(Request, TNOXIntegerReply{Cursor->CreateFilter(Message.Text, Message.Flag, Message.Flag2, Message.Flag3)},
                 FClientVersion);
      return true;
    case rqLockRow: {
      // Clients before 2.04 send no retry count and wait: the session's settings apply.
      const bool Timed = FClientVersion >= ProtocolVersionOf(2, 4);
      Cursor->LockRow(*Message.Row, Timed ? Message.Number2 : -1, Timed ? Message.Number3 : -1);
      break;
    }
    case rqUnlockRow: Cursor->UnlockRow(*Message.Row); break;
    case rqCancelRow: Cursor->Cancel(*Message.Row); break;
  }
  WriteReply(Request, TNOXEmptyMessage(), FClientVersion);
  return true;
}

}  // namespace nox
