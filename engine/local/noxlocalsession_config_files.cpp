// COPY FILE, RENAME FILE and DELETE FILE on the files of the configuration's stores. Each opens
// its store (or two) shared for the operation and checks the privilege the operation needs on it.
#include "noxconfig.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxprivileges.h"
#include "noxschemamgr.h"
#include "noxstoremgr.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtablemgr_scopes.h"

namespace nox {

namespace {

// A store of the session opened shared (remote stores allowed) for one operation, closed at the
// end also on failure, with its configuration object.
class TOpenedStore {
public:
  TOpenedStore(TNOXLocalSessionManager& Session, const String& StoreName)
      : FSession(Session), FManager(Session.OpenStore(StoreName, ltShared, false)) {
    try {
      FStore = static_cast<TNOXStore*>(Session.Config().Stores().FindByName(StoreName, Session.CurrentUser(), true));
    } catch (...) {
      Close();
      throw;
    }
  }
  ~TOpenedStore() { Close(); }
  TOpenedStore(const TOpenedStore&) = delete;
  TOpenedStore& operator=(const TOpenedStore&) = delete;

  // A local session's stores are managed by local store managers (or mixed ones, for remote stores).
  TNOXLocalStoreManager& Manager() const { return static_cast<TNOXLocalStoreManager&>(*FManager); }
  TNOXStore& Store() const { return *FStore; }

private:
  void Close() noexcept {
    RunIgnoringFailure([&] { FSession.CloseStore(FManager); });
  }

  TNOXLocalSessionManager& FSession;
  TNOXStoreManager* FManager;
  TNOXStore* FStore = nullptr;
};

// The copy's percentage of Size after Done bytes, rounded to an integer.
int32_t CopiedPercent(int64_t Done, int64_t Size) {
  return Size <= 0 ? 100 : static_cast<int32_t>((Done * 100 + Size / 2) / Size);
}

}  // namespace

// The operation table names the SQL form of the store-file operations and needs no caller checks for
// them: login is checked by the store's open.
void TNOXLocalSessionManager::CopyStoreFile(const String& SourceStoreName, const String& SourceFileName,
                                            const String& DestFileName, const String& DestStoreName) {
  const String OperationText = CheckOperation(soCopyFile, {SourceFileName, DestFileName});
  TOpenedStore Source(*this, SourceStoreName);
  if (DestStoreName.empty() || SameTextIgnoreCase(DestStoreName, SourceStoreName)) {
    CheckOperationObject(soCopyFile, Source.Store(), OperationText);
    Source.Manager().CopyFile(SourceFileName, DestFileName);
    return;
  }
  TOpenedStore Dest(*this, DestStoreName);
  CheckOperationObject(soCopyFile, Dest.Store(), OperationText);
  CopyFileStatusMessage(smStarted, Source.Store(), SourceFileName);
  bool Continue = true;
  try {
    TNOXProgressScope Progress(*this);
    TNOXMemoryStream Buffer;
    Buffer.SetSize(StoreFileChunkSize);
    TNOXStoreManager& Reader = Source.Manager();
    TNOXLocalStoreManager& Writer = Dest.Manager();
    const int64_t Size = Reader.BeginReadFile(SourceFileName);
    try {
      Writer.BeginStoreWrite(DestFileName, OperationText, TNOXStoreWriteSource::Copy);
      try {
        int64_t Done = 0;
        while (Continue && Done < Size) {
          Buffer.SetPosition(0);
          const int32_t Count = Reader.ReadFile(Buffer, StoreFileChunkSize);
          if (Count <= 0) RaiseStoreReadError(Source.Store(), SourceFileName);
          Done += Count;
          Continue = CheckProgressInterval(CopiedPercent(Done, Size));
          Buffer.SetPosition(0);
          if (Writer.WriteFile(Buffer, Count) != Count) RaiseStoreWriteError(Dest.Store(), DestFileName);
        }
      } catch (...) {
        RunIgnoringFailure([&] { Writer.CancelWriteFile(); });
        throw;
      }
      // A stopped copy is abandoned like a failed one: no partial file under the new name.
      if (Continue)
        Writer.EndWriteFile();
      else
        Writer.CancelWriteFile();
    } catch (...) {
      RunIgnoringFailure([&] { Reader.CancelReadFile(); });
      throw;
    }
    Reader.EndReadFile();
  } catch (...) {
    CopyFileStatusMessage(smNotCompleted, Source.Store(), SourceFileName);
    throw;
  }
  CopyFileStatusMessage(Continue ? smCompleted : smNotCompleted, Source.Store(), SourceFileName);
}

void TNOXLocalSessionManager::RenameStoreFile(const String& StoreName, const String& FileName,
                                              const String& NewFileName) {
  TOpenedStore Opened(*this, StoreName);
  CheckOperationObject(soRenameFile, Opened.Store(),
                       CheckOperation(soRenameFile, {FileName, StoreName, NewFileName}));
  RenameFileStatusMessage(smStarted, Opened.Store(), FileName);
  try {
    Opened.Manager().RenameFile(FileName, NewFileName);
  } catch (...) {
    RenameFileStatusMessage(smNotCompleted, Opened.Store(), FileName);
    throw;
  }
  RenameFileStatusMessage(smCompleted, Opened.Store(), FileName);
}

void TNOXLocalSessionManager::DeleteStoreFile(const String& StoreName, const String& FileName) {
  TOpenedStore Opened(*this, StoreName);
  CheckOperationObject(soDeleteFile, Opened.Store(), CheckOperation(soDeleteFile, {FileName}));
  DeleteFileStatusMessage(smStarted, Opened.Store(), FileName);
  try {
    Opened.Manager().DeleteFile(FileName);
  } catch (...) {
    DeleteFileStatusMessage(smNotCompleted, Opened.Store(), FileName);
    throw;
  }
  DeleteFileStatusMessage(smCompleted, Opened.Store(), FileName);
}

}  // namespace nox
