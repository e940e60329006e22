// Remote database and store managers: each operation is one request naming the server's handle.
#include <algorithm>

#include "noxcolumns.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxsqllanguage.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Prepares Text with request Code; the manager made by Make from the handle and the parameters.
template <class TManager>
TManager* Prepare(TNOXRemoteDatabaseManager& Database, int32_t Code, const String& Text) {
  TNOXRemoteSessionManager& Session = Database.SessionManager();
  // The parameters take the session's character set before the reply is read into them, so they
  // have to exist before the exchange.
  auto Params = std::make_unique<TNOXParamValues>(Session.CharacterSet());
  TNOXPrepareReply Reply;
  // The reply borrows a bare pointer while Params keeps ownership, so a refused or failed prepare
  // throws out of Exchange and the parameters are freed here.
  Reply.Params = Params.get();
  Session.Exchange(
      Code, Text,
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleTextRequest{Database.ServerHandle(), Text}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  // The parameters move into the manager together with the server's handle. The manager's
  // constructor enters it in the database's list for its kind, so nothing needs registering here.
  return new TManager(&Database, Reply.Handle, std::move(Params));
}

}  // namespace

// ---- database ------------------------------------------------------------------------------------------------

TNOXRemoteDatabaseManager::TNOXRemoteDatabaseManager(TNOXRemoteSessionManager* SessionManagerToUse,
                                                     int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

TNOXRemoteDatabaseManager::~TNOXRemoteDatabaseManager() {
  // A destructor is implicitly noexcept, so an exception leaving it would end the program; a
  // failure of Close has to stop here.
  try {
    Close(true);
  } catch (...) {
    // Freeing goes on: every registered object frees itself without raising.
  }
}

// Decimal text of the handle, given to Exchange as the text that goes with the request. The
// request body takes the handle itself as a number.
String TNOXRemoteDatabaseManager::HandleText() const { return IntegerToStr(FServerHandle); }

// The returned function keeps a reference to Made, so Made must outlive every call of it. The new
// cursor belongs to Made and the reader of the reply gets only a bare pointer, which means a reply
// that fails halfway still frees the cursor. A second call would replace, and so destroy, the
// first cursor.
TNOXCursorMaker TNOXRemoteDatabaseManager::CursorMaker(std::unique_ptr<TNOXCursor>& Made) {
  return [this, &Made](int32_t Handle, const String& Name, bool ReadOnly, bool Exclusive) {
    Made = std::make_unique<TNOXRemoteCursor>(this, Handle, Name, ReadOnly, Exclusive);
    return Made.get();
  };
}

// Runs after the exchange has returned, once the reply has been read. The order matters: the
// columns get their language before they are compiled, default columns are mapped onto compiled
// columns, and the server's state is applied to a cursor that is otherwise complete.
void TNOXRemoteDatabaseManager::FinishCursor(TNOXCursor& Cursor, const TNOXCursorState& State, bool HasAllLists) {
  Cursor.Columns().SetLanguage(&FSessionManager->Language());
  Cursor.Columns().Compile();
  if (!HasAllLists) Cursor.MapDefaultTableColumns();
  // The cast is unchecked. It holds because CursorMaker and OpenTable both create a
  // TNOXRemoteCursor; a new source of cursors must do the same.
  static_cast<TNOXRemoteCursor&>(Cursor).ApplyState(State);
}

TNOXCursor* TNOXRemoteDatabaseManager::OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                                                 bool OpenExclusive) {
  // Freed again when the exchange or the cursor's set-up fails (after the session lock is released).
  std::unique_ptr<TNOXCursor> Made;
  TNOXOpenTableReply Reply;
  // Differs from CursorMaker in what it believes: the name and the exclusive flag come from the
  // caller's arguments and the reply's values for them are ignored, while read-only comes from the
  // reply. A table asked for with OpenReadOnly false therefore gives a read-only cursor when the
  // server answers so.
  Reply.MakeCursor = [&](int32_t Handle, const String&, bool ReadOnly, bool) {
    Made = std::make_unique<TNOXRemoteCursor>(this, Handle, TableName, ReadOnly, OpenExclusive);
    return Made.get();
  };
  FSessionManager->Exchange(
      rqOpenTable, TableName,
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXOpenTableRequest{FServerHandle, SchemaName, TableName, OpenReadOnly, OpenExclusive}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  // Servers from protocol version 2.3 on count as sending all column lists. For an older one, such
  // as 2.2, the flag is false and FinishCursor maps the default columns itself.
  FinishCursor(*Made, Reply.State, FSessionManager->ServerEngineVersion() >= ProtocolVersionOf(2, 3));
  // Ownership passes to the caller only here; an exception in any step before this destroys the
  // cursor through Made.
  return Made.release();
}

// The caller receives a manager that is already in the database's list. Deleting it takes it out
// of that list and frees the statement on the server; procedures and scripts work the same way.
TNOXStatementManager* TNOXRemoteDatabaseManager::PrepareStatement(const String& StatementToPrepare) {
  return Prepare<TNOXRemoteStatementManager>(*this, rqPrepareStatement, StatementToPrepare);
}

TNOXProcedureManager* TNOXRemoteDatabaseManager::PrepareProcedure(const String& ProcedureToPrepare) {
  return Prepare<TNOXRemoteProcedureManager>(*this, rqPrepareProcedure, ProcedureToPrepare);
}

TNOXScriptManager* TNOXRemoteDatabaseManager::PrepareScript(const String& ScriptToPrepare) {
  return Prepare<TNOXRemoteScriptManager>(*this, rqPrepareScript, ScriptToPrepare);
}

void TNOXRemoteDatabaseManager::StartTransaction(const std::vector<String>& TableNames, int32_t LockTimeout) {
  // Built once outside the writer, which only refers to it. That is enough because Exchange calls
  // the writer before it returns.
  TNOXStartTransactionRequest Request{FServerHandle, TableNames, LockTimeout};
  FSessionManager->Exchange(
      rqStartTransaction, HandleText(), [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      ReadEmptyReply);
}

// The reply carries no data, so returning normally is the only sign of success; a failure arrives
// as an exception from Exchange. The same goes for StartTransaction and Rollback.
void TNOXRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  FSessionManager->Exchange(
      rqCommit, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXCommitRequest{FServerHandle, Flush, KeepLocks}.Write(Body, Version);
      },
      ReadEmptyReply);
}

void TNOXRemoteDatabaseManager::Rollback() {
  FSessionManager->Exchange(
      rqRollback, HandleText(),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      ReadEmptyReply);
}

// ---- store ---------------------------------------------------------------------------------------------------

TNOXRemoteStoreManager::TNOXRemoteStoreManager(TNOXRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {}

// Common path for the store requests that need nothing but the store's handle: ending or
// cancelling a file read or write.
void TNOXRemoteStoreManager::HandleOnly(int32_t Code) {
  FSessionManager->Exchange(
      Code, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) { TNOXHandleRequest{FServerHandle}.Write(Body, Version); },
      ReadEmptyReply);
}

// For requests with one file name and no answer. RefreshFiles and BeginReadFile send the same
// request form but need a reply, so they call Exchange themselves.
void TNOXRemoteStoreManager::HandleAndText(int32_t Code, const String& Text) {
  FSessionManager->Exchange(
      Code, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleTextRequest{FServerHandle, Text}.Write(Body, Version);
      },
      ReadEmptyReply);
}

// Copying and renaming send the same body, so Code alone tells the server which one is meant.
void TNOXRemoteStoreManager::FileRename(int32_t Code, const String& FileName, const String& NewFileName) {
  FSessionManager->Exchange(
      Code, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXFileRenameRequest{FServerHandle, FileName, NewFileName}.Write(Body, Version);
      },
      ReadEmptyReply);
}

void TNOXRemoteStoreManager::RefreshFiles(const String& FilesToList) {
  // Cleared before the request, so a failed listing does not leave the previous files in the list.
  FilesList().Clear();
  TNOXFilesListReply Reply;
  // The reply fills the manager's own list in place; there is no copy to hand over afterwards.
  Reply.FilesList = &FilesList();
  FSessionManager->Exchange(
      rqListStoreFiles, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleTextRequest{FServerHandle, FilesToList}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
}

// Returns the size but no handle for the file. The later ReadFile, EndReadFile and CancelReadFile
// name only the store, so which file is being read is known from this call alone and it has to
// come first.
int64_t TNOXRemoteStoreManager::BeginReadFile(const String& FileToRead) {
  TNOXFileSizeReply Reply;
  FSessionManager->Exchange(
      rqBeginReadFile, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXHandleTextRequest{FServerHandle, FileToRead}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  return Reply.Size;
}

int32_t TNOXRemoteStoreManager::ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) {
  TNOXBytesReply Reply;
  // A reply may never bring more than was asked for.
  Reply.MaxCount = std::max(BytesToRead, 0);
  FSessionManager->Exchange(
      rqReadFile, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) {
        TNOXReadFileRequest{FServerHandle, BytesToRead}.Write(Body, Version);
      },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  // May be less than BytesToRead, so callers must go by the returned count. It fits in 32 bits
  // because MaxCount, the limit set above, is itself a 32-bit value.
  const int32_t Count = int32_t(Reply.Bytes.size());
  // The data pointer of an empty vector may be null, so nothing is written for an empty reply.
  if (Count > 0) DestStream.Write(Reply.Bytes.data(), Count);
  return Count;
}

void TNOXRemoteStoreManager::CancelReadFile() { HandleOnly(rqCancelReadFile); }

void TNOXRemoteStoreManager::EndReadFile() { HandleOnly(rqEndReadFile); }

void TNOXRemoteStoreManager::BeginWriteFile(const String& FileToWrite) { HandleAndText(rqBeginWriteFile, FileToWrite); }

int32_t TNOXRemoteStoreManager::WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) {
  TNOXWriteFileRequest Request{FServerHandle, {}};
  // Limits the count to what the source still holds. With 1000 bytes available, asking for 4096
  // sends 1000, and asking for -5 sends 0.
  const int32_t Count = std::clamp(BytesToWrite, 0, SourceStream.Available());
  Request.Bytes.resize(size_t(Count));
  // The bytes are taken from the source before the request goes out; nothing puts them back when
  // the exchange fails.
  if (Count > 0) SourceStream.Read(Request.Bytes.data(), Count);
  TNOXIntegerReply Reply;
  FSessionManager->Exchange(
      rqWriteFile, IntegerToStr(FServerHandle),
      [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  // The answer is the server's number, not the local Count, and the request is sent even when
  // Count is 0.
  return Reply.Value;
}

void TNOXRemoteStoreManager::CancelWriteFile() { HandleOnly(rqCancelWriteFile); }

void TNOXRemoteStoreManager::EndWriteFile() { HandleOnly(rqEndWriteFile); }

void TNOXRemoteStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  FileRename(rqCopyFile, FileToCopy, NewFileName);
}

void TNOXRemoteStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  FileRename(rqRenameFile, FileToRename, NewFileName);
}

void TNOXRemoteStoreManager::DeleteFile(const String& FileToDelete) { HandleAndText(rqDeleteFile, FileToDelete); }

}  // namespace nox
