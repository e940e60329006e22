// The remote cursor's rows: initialising, reading, locking, inserting, updating and deleting rows,
// BLOB reads, column expressions evaluated on the client, cursor streams and cached updates.
#include "noxerror.h"
#include "noxlocalcache.h"
#include "noxlocalcursor.h"
#include "noxremote.h"
#include "noxstring.h"

namespace nox {

namespace {

// The version from which a server fills a new row with its defaults (233).
constexpr int64_t InitializeRowVersion = ProtocolVersionOf(1, 3);
// The version from which a server cancels an edit itself (238).
constexpr int64_t CancelRowVersion = ProtocolVersionOf(1, 4);

[[noreturn]] void RaiseStreamError(StringView Reason) {
  throw ENOXException(ErrCursorStream, FormatMsg(MsgCursorStream, {Reason}));
}

}  // namespace

void TNOXRemoteCursor::ExchangeEmpty(int32_t Code, StringView TraceInfo, const TFill& Fill) {
  TNOXCursorRequest Request;
  Request.Code = Code;
  Request.Handle = FServerHandle;
  Fill(Request);
  Exchange(
      Code, TraceInfo, [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [](TNOXMemoryStream& Body, int64_t Version) { TNOXEmptyMessage().Read(Body, Version); });
}

void TNOXRemoteCursor::HandleOnly(int32_t Code) {
  Exchange(
      Code, Trace(),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      [](TNOXMemoryStream& Body, int64_t Version) { TNOXEmptyMessage().Read(Body, Version); });
}

// ---- rows and locks --------------------------------------------------------------------------------------

void TNOXRemoteCursor::InitializeRow(TNOXCursorRow& NewRow) {
  TNOXCursor::InitializeRow(NewRow);
  if (Session().ServerEngineVersion() < InitializeRowVersion) return;
  TNOXInitializeRowReply Reply;
  Reply.Row = &NewRow;
  Exchange(
      rqInitializeRow, Trace(),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
}

void TNOXRemoteCursor::GetCurrentRow(TNOXCursorRow& CurrentRow, bool LockIt) {
  if (LockIt) Position(rqGetCurrentRow, Trace(), [&](TNOXCursorRequest& R) { R.Row = &CurrentRow; });
  ReadCurrentRow(CurrentRow);
  if (LockIt)
    UpdateBoFEoF();
  else
    SkipFilteredRows(0);
}

void TNOXRemoteCursor::LockRow(TNOXCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  ExchangeEmpty(rqLockRow, Trace(RowToLock.Number()), [&](TNOXCursorRequest& R) {
    R.Row = &RowToLock;
    R.Number2 = RetryCount;
    R.Number3 = WaitTime;
  });
  TNOXCursor::LockRow(RowToLock, RetryCount, WaitTime);
}

void TNOXRemoteCursor::UnlockRow(TNOXCursorRow& RowToUnlock) {
  ExchangeEmpty(rqUnlockRow, Trace(RowToUnlock.Number()), [&](TNOXCursorRequest& R) { R.Row = &RowToUnlock; });
  TNOXCursor::UnlockRow(RowToUnlock);
}

void TNOXRemoteCursor::UnlockAllRows() {
  HandleOnly(rqUnlockAllRows);
  TNOXCursor::UnlockAllRows();
}

// ---- edits ------------------------------------------------------------------------------------------------

void TNOXRemoteCursor::EditRow(int32_t Code, TNOXCursorRow& Row) {
  CheckReadOnly();
  Position(Code, Trace(), [&](TNOXCursorRequest& R) { R.Row = &Row; });
  // The row as the server stored it: identity values, defaults, its new number.
  ReadCurrentRow(Row);
  SkipFilteredRows(0);
}

bool TNOXRemoteCursor::Insert(TNOXCursorRow& NewRow) {
  EditRow(rqInsertRow, NewRow);
  return true;
}

bool TNOXRemoteCursor::Update(TNOXCursorRow& ExistingRow) {
  EditRow(rqUpdateRow, ExistingRow);
  return true;
}

bool TNOXRemoteCursor::Delete(TNOXCursorRow& ExistingRow) {
  EditRow(rqDeleteRow, ExistingRow);
  return true;
}

void TNOXRemoteCursor::Cancel(TNOXCursorRow& ExistingRow) {
  if (Session().ServerEngineVersion() < CancelRowVersion) {
    UnlockRow(ExistingRow);
    return;
  }
  ExchangeEmpty(rqCancelRow, Trace(), [&](TNOXCursorRequest& R) { R.Row = &ExistingRow; });
}

void TNOXRemoteCursor::Flush() { HandleOnly(rqFlushCursor); }

void TNOXRemoteCursor::Empty(bool IgnoreConstraints) {
  CheckReadOnly();
  Position(rqEmptyCursor, Trace(), [&](TNOXCursorRequest& R) { R.Flag = IgnoreConstraints; });
  SkipFilteredRows(0);
}

// ---- BLOBs and column expressions ----------------------------------------------------------------------

void TNOXRemoteCursor::ReadBlob(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) {
  TNOXCursorRequest Request;
  Request.Code = rqReadBlob;
  Request.Handle = FServerHandle;
  Request.Number = RowVersion;
  Request.Number2 = BlockNumber;
  Request.Flag = Compressed;
  TNOXBytesReply Reply;
  Exchange(
      rqReadBlob, Trace(), [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  const int32_t Count = int32_t(Reply.Bytes.size());
  Stream.SetSize(Count);
  Stream.SetPosition(0);
  if (Count > 0) Stream.Write(Reply.Bytes.data(), Count);
  Stream.SetPosition(0);
}

void TNOXRemoteCursor::WriteBlob(int32_t, int32_t&, int32_t&, int32_t, TNOXMemoryStream&) {
  // BLOB contents reach the server inside the inserted and updated rows.
}

void TNOXRemoteCursor::EvaluateColumnExpression(TNOXExprToken* Tokens, TNOXValue& Value, TNOXRowValues& RowValues) {
  // The row's own evaluator reads its column references from RowValues.
  RowValues.TNOXRowValues::EvaluateComputedColumn(Tokens, Value);
}

// ---- streams ------------------------------------------------------------------------------------------------

void TNOXRemoteCursor::LoadFromStream(TNOXStream& SourceStream, int32_t BytesToLoad) {
  CheckReadOnly();
  const int64_t Left = std::max<int64_t>(SourceStream.GetSize() - SourceStream.GetPosition(), 0);
  const int64_t Count = BytesToLoad == 0 ? Left : BytesToLoad;
  // Only the bytes asked for travel; a stream that cannot give them all sends nothing.
  if (BytesToLoad < 0 || Count > Left || Count > INT32_MAX) RaiseStreamError(RsnStreamTruncated);
  TBytes Data(static_cast<size_t>(Count));
  if (Count > 0 && SourceStream.Read(Data.data(), int32_t(Count)) != Count) RaiseStreamError(RsnStreamTruncated);
  Position(rqLoadFromStream, Trace(), [&](TNOXCursorRequest& R) { R.Bytes = std::move(Data); });
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::SaveToStream(TNOXStream& DestinationStream, bool WriteSize) {
  const TNOXCursorReply Reply = Position(rqSaveToStream, Trace());
  const int32_t Count = int32_t(Reply.Bytes.size());
  if (WriteSize && DestinationStream.WriteInteger(Count) != 4) RaiseStreamError(RsnStreamNotWritten);
  if (Count > 0 && DestinationStream.Write(Reply.Bytes.data(), Count) != Count) RaiseStreamError(RsnStreamNotWritten);
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::Copy(TNOXCursor&) { SkipFilteredRows(0); }

// ---- cached updates -------------------------------------------------------------------------------------------

TNOXCachedUpdatesManager& TNOXRemoteCursor::CachedUpdates() const { return Session().CachedUpdatesManager(); }

TNOXCursor* TNOXRemoteCursor::StartCachedUpdates() {
  TNOXCachedUpdatesManager& Manager = CachedUpdates();
  if (!FCachedUpdatesCursor) {
    // The cache database's OpenTable gives a local cursor on the cache table.
    auto* CacheCursor = static_cast<TNOXLocalCursor*>(Manager.StartCachingCursor(*this));
    FCachedUpdatesCursor.reset(CacheCursor);
    // The cache session closes with this session's connection and frees its cursors itself.
    CacheCursor->SetFreeHandler([this] { (void)FCachedUpdatesCursor.release(); });
  }
  Manager.LoadCursor(*this, *FCachedUpdatesCursor);
  return FCachedUpdatesCursor.get();
}

void TNOXRemoteCursor::ApplyCachedUpdates(bool IgnoreMissingUpdates) {
  if (!FCachedUpdatesCursor) return;
  TNOXCachedUpdatesManager& Manager = CachedUpdates();
  TNOXMemoryStream Updates(CharacterSet());
  // The request's counted bytes are the updates' size prefix.
  Manager.GetUpdatesForCursor(*FCachedUpdatesCursor, Updates, false);
  const TNOXCursorReply Reply = ExchangePosition(rqApplyCachedUpdates, Trace(), [&](TNOXCursorRequest& R) {
    R.Flag = IgnoreMissingUpdates;
    R.Bytes.assign(Updates.Memory(), Updates.Memory() + Updates.Size());
  });
  // Only now are they applied: a failed exchange keeps them for the next attempt.
  Manager.DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  EmptyRowCache();
  TakePosition(Reply);
  SkipFilteredRows(0);
}

void TNOXRemoteCursor::CancelCachedUpdates() {
  if (FCachedUpdatesCursor) CachedUpdates().DiscardUpdatesForCursor(*FCachedUpdatesCursor);
  EmptyRowCache();
}

}  // namespace nox
