// The server's stores: opening and closing a store of the session and its file operations (list,
// read, write, copy, rename, delete), each on the store manager that the store handle names.
//
// The store manager checks what a local caller is checked for (the rules of noxlocalstores.cpp):
// bare file names, the Create privilege (Drop too when a file is replaced) for writes and copies,
// Backup or Restore on the database a backup or update file holds for reading, replacing, renaming
// or deleting one, a ".Tmp" name for an administrator alone, and that a client's own bytes make no
// backup or update file (a write is a raw write, checked in the server's own temporary file, which
// no other connection reaches before its rename). Renaming and
// deleting a file are checked here as their SQL forms are (Alter and Drop on the store), so that a
// client cannot do through a store request what it may not do through SQL. A read asks for at most
// MaxStoreReadBytes at once: the reply is built in memory.
#include <algorithm>

#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxprotocol.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstores.h"
#include "noxstream.h"

namespace nox {

namespace {

// The most bytes one read request (403) reads.
constexpr int32_t MaxStoreReadBytes = 16 * 1024 * 1024;

// Raises 503 unless the session's user may do Operation (rename or delete) on Manager's store.
void CheckFileOperation(TNOXServerUserSessionManager& Session, TNOXStoreManager& Manager,
                        TNOXLocalSessionManager::TNOXSessionOperation Operation,
                        std::initializer_list<StringView> Names) {
  auto* Local = dynamic_cast<TNOXLocalStoreManager*>(&Manager);
  if (Local == nullptr) return;
  Session.CheckOperationObject(Operation, Local->Store(), Session.CheckOperation(Operation, Names));
}

}  // namespace

bool TNOXServerThread::DispatchStore(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  const int32_t Code = Request.Stream().Code();
  // The request body (after StartWriting, Request.Stream() is the reply).
  TNOXMemoryStream& Body = Request.ReadStream();
  if (Code == rqOpenStore) {
    TNOXOpenObjectRequest Open;
    Open.Read(Body, FClientVersion);
    TNOXStoreManager* Store = Session.OpenStore(Open.Name, Open.LockType, false);
    TNOXIntegerReply Reply{Store->Handle()};
    Request.StartWriting(0);
    Reply.Write(Request.Stream(), FClientVersion);
    return true;
  }
  if (Code != rqCloseStore && (Code < rqListStoreFiles || Code > rqDeleteFile)) return false;
  TNOXStoreManager* Store = Session.FindStore(PeekMessageHandle(Body));
  if (Store == nullptr) return false;
  switch (Code) {
    case rqCloseStore:
    case rqCancelReadFile:
    case rqEndReadFile:
    case rqCancelWriteFile:
    case rqEndWriteFile: {
      TNOXHandleRequest Operation;
      Operation.Read(Body, FClientVersion);
      if (Code == rqCloseStore) Session.CloseStore(Store);
      if (Code == rqCancelReadFile) Store->CancelReadFile();
      if (Code == rqEndReadFile) Store->EndReadFile();
      if (Code == rqCancelWriteFile) Store->CancelWriteFile();
      if (Code == rqEndWriteFile) Store->EndWriteFile();
      break;
    }
    case rqListStoreFiles: {
      TNOXHandleTextRequest List;
      List.Read(Body, FClientVersion);
      Store->RefreshFiles(List.Text);
      TNOXFilesListReply Reply{&Store->FilesList()};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqBeginReadFile: {
      TNOXHandleTextRequest Begin;
      Begin.Read(Body, FClientVersion);
      TNOXFileSizeReply Reply{Store->BeginReadFile(Begin.Text)};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqReadFile: {
      TNOXReadFileRequest Read;
      Read.Read(Body, FClientVersion);
      TNOXMemoryStream Bytes;
      const int32_t Count = Store->ReadFile(Bytes, std::min(Read.BytesWanted, MaxStoreReadBytes));
      TNOXBytesReply Reply;
      Reply.Bytes.assign(Bytes.Memory(), Bytes.Memory() + std::clamp(Count, 0, Bytes.Size()));
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqBeginWriteFile:
    case rqDeleteFile: {
      TNOXHandleTextRequest Named;
      Named.Read(Body, FClientVersion);
      if (Code == rqBeginWriteFile) {
        Store->BeginWriteFile(Named.Text);
      } else {
        CheckFileOperation(Session, *Store, TNOXLocalSessionManager::soDeleteFile, {Named.Text});
        Store->DeleteFile(Named.Text);
      }
      break;
    }
    case rqWriteFile: {
      TNOXWriteFileRequest Write;
      Write.Read(Body, FClientVersion);
      TNOXMemoryStream Bytes;
      const int32_t Size = int32_t(Write.Bytes.size());
      if (Size > 0) Bytes.Write(Write.Bytes.data(), Size);
      Bytes.SetPosition(0);
      TNOXIntegerReply Reply{Store->WriteFile(Bytes, Size)};
      Request.StartWriting(0);
      Reply.Write(Request.Stream(), FClientVersion);
      return true;
    }
    case rqCopyFile:
    case rqRenameFile: {
      TNOXFileRenameRequest Files;
      Files.Read(Body, FClientVersion);
      if (Code == rqCopyFile) {
        Store->CopyFile(Files.FileName, Files.NewFileName);
      } else {
        auto* Local = dynamic_cast<TNOXLocalStoreManager*>(Store);
        const String StoreName = Local != nullptr ? Local->Store().GetName() : String();
        CheckFileOperation(Session, *Store, TNOXLocalSessionManager::soRenameFile,
                           {Files.FileName, StoreName, Files.NewFileName});
        Store->RenameFile(Files.FileName, Files.NewFileName);
      }
      break;
    }
    default:
      return false;
  }
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
  return true;
}

}  // namespace nox
