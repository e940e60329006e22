// The mixed session and store managers, and the factory of remote sessions.
#include "noxmixedsession.h"

#include <algorithm>
#include <exception>

#include "noxenv.h"
#include "noxerror.h"
#include "noxformat.h"
#include "noxstream.h"
#include "noxstores.h"
#include "noxstring.h"

namespace nox {

namespace {

// Set once by the remote session unit, read when a session or store is made.
TNOXRemoteSessionFactory& RemoteSessionFactory() {
  // The function-local static is built on the first call, so a unit may register its factory from
  // its own static initialiser whatever the order in which units are initialised.
  static TNOXRemoteSessionFactory Factory;
  return Factory;
}

// Host when given, else the address.
String StoreServerName(const TNOXStore& Store) { return Store.HostName().empty() ? Store.Address() : Store.HostName(); }

}  // namespace

void SetRemoteSessionFactory(TNOXRemoteSessionFactory Factory) { RemoteSessionFactory() = std::move(Factory); }

std::unique_ptr<TNOXRemoteSessionBase> CreateRemoteSessionManager(TNOXEngineManager* EngineManager, bool AcquireLock,
                                                                  StringView ServerName) {
  // An empty std::function tests false, and calling it would raise std::bad_function_call. Testing
  // it first gives the caller a connect error instead, and ServerName serves only that message.
  if (!RemoteSessionFactory())
    throw ENOXException(ErrConnect, FormatMsg(MsgConnect, {ServerName, RsnRemoteSessionsNotAvailable}));
  return RemoteSessionFactory()(EngineManager, AcquireLock);
}

String UniqueProcessText(TNOXEngineManager& EngineManager) {
  TNOXEnvironment& Environment = EngineManager.Environment();
  // On a computer named PC1, process 4321 yields "PC1:4321". Sessions of one process therefore
  // share the same text.
  return Environment.ComputerName() + u":" + LargeIntToStr(Environment.ProcessID());
}

// ---- mixed session ------------------------------------------------------------------------------------

std::unique_ptr<TNOXLocalStoreManager> TNOXMixedSessionManager::CreateStoreManager(TNOXStore& Store) {
  // Any store type other than stoRemote keeps the local manager, so only remote stores cost a
  // remote session.
  if (Store.StoreType() != stoRemote) return TNOXLocalSessionManager::CreateStoreManager(Store);
  return std::make_unique<TNOXMixedStoreManager>(
      &Store, this, &EngineManager().GetFileManagerForStore(LocalSettings().LargeFileSupport()));
}

// ---- mixed store --------------------------------------------------------------------------------------

TNOXMixedStoreManager::TNOXMixedStoreManager(TNOXStore* StoreToManage, TNOXLocalSessionManager* SessionManagerToUse,
                                             TNOXFileManager* FileManagerToUse)
    : TNOXLocalStoreManager(StoreToManage, FileManagerToUse, SessionManagerToUse),
      FRemoteSessionManager(CreateRemoteSessionManager(&SessionManagerToUse->EngineManager(), false,
                                                       StoreServerName(*StoreToManage))) {}

TNOXMixedStoreManager::~TNOXMixedStoreManager() {
  try {
    // Forced, because uses may still be counted: after three opens an unforced close would only
    // lower the count to 2 and leave the connection up. It must run here, while the remote session
    // member still exists.
    Close(true);
  } catch (...) {
    // A destructor cannot raise; the remote session closes itself when it is freed.
  }
}

void TNOXMixedStoreManager::ConnectRemoteSession() {
  TNOXLocalSessionManager& Owner = SessionManager();
  TNOXRemoteSessionBase& Remote = *FRemoteSessionManager;
  const TNOXStore& Store = this->Store();
  // The settings are inside the try as well as Open and Login, so a failure at any step ends with
  // the remote session closed.
  try {
    Remote.SetKeepTablesOpen(Owner.KeepTablesOpen());
    Remote.SetRowLockProtocol(Owner.RowLockProtocol());
    Remote.SetRowLockRetries(Owner.RowLockRetries());
    Remote.SetRowLockWait(Owner.RowLockWait());
    Remote.SetDetectRowChanges(Owner.DetectRowChanges());
    Remote.SetFlushWrites(Owner.FlushWrites());
    Remote.SetProgressInterval(Owner.ProgressInterval());
    TNOXEngineManagerSettings& Settings = Remote.RemoteSettings();
    Settings.SetCharacterSet(Owner.Settings().CharacterSet());
    Remote.SetCompression(Store.Compression());
    // The store's own signature wins and an empty one falls back to the session's. The comms
    // encryption password below follows the same rule.
    Settings.SetSignature(Store.Signature().empty() ? Owner.Settings().Signature() : Store.Signature());
    Remote.SetEncrypted(Store.Encrypted());
    Settings.SetCommsEncryptionPassword(Store.EncryptionPassword().empty() ? Owner.Settings().CommsEncryptionPassword()
                                                                           : Store.EncryptionPassword());
    Remote.SetHost(Store.HostName());
    Remote.SetAddress(Store.Address());
    Remote.SetPort(Store.Port());
    Remote.SetService(Store.Service());
    Remote.SetTimeout(Store.Timeout());
    Remote.SetPing(Store.Ping());
    Remote.SetPingInterval(Store.PingInterval());
    Remote.Open(UniqueProcessText(Owner.EngineManager()), Owner.Name(), Owner.Description());
    // The store's password goes to the remote login and nowhere else.
    Remote.Login(Store.UserName(), Store.Password());
  } catch (...) {
    try {
      Remote.Close();
    } catch (...) {
      // The connection's own failure is the one to report.
    }
    // Rethrows the connection's exception, since the one from Close has already been handled by
    // the inner catch.
    throw;
  }
}

// Each step has its own handler, so a failed logout does not keep the connection from being
// closed. Failure may arrive already set, as when closing the store failed first, and then later
// errors are dropped.
void TNOXMixedStoreManager::DisconnectRemoteSession(std::exception_ptr& Failure) noexcept {
  try {
    FRemoteSessionManager->Logout();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  try {
    FRemoteSessionManager->Close();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
}

void TNOXMixedStoreManager::Open(TNOXLockType /*StoreLockType*/) {
  // The remote store pointer doubles as the open flag. A repeated open returns here without
  // connecting again and must be matched by its own Close.
  if (FRemoteStoreManager) {
    ++FRemoteUseCount;
    return;
  }
  ConnectRemoteSession();
  try {
    FRemoteStoreManager = FRemoteSessionManager->OpenStore(Store().RemoteStore(), ltShared, false);
  } catch (...) {
    FRemoteStoreManager = nullptr;
    std::exception_ptr CleanupFailure;  // the open's own failure is the one to report
    DisconnectRemoteSession(CleanupFailure);
    throw;
  }
  // Reached only once the remote store is open, so a failed open leaves this manager's own state
  // and its use count untouched. The lock type asked for is ignored in favour of a shared one.
  TNOXStoreManager::Open(ltShared);
  FRemoteUseCount = 1;
}

void TNOXMixedStoreManager::Close(bool ForceClose) {
  if (!FRemoteStoreManager) return;
  // The count drops before ForceClose is looked at. With three uses, Close(false) leaves 2 and
  // returns, while Close(true) goes on to close with 2 still counted, which is why the count is
  // then zeroed.
  if (--FRemoteUseCount > 0 && !ForceClose) return;
  FRemoteUseCount = 0;
  std::exception_ptr Failure;
  try {
    FRemoteSessionManager->CloseStore(FRemoteStoreManager);
  } catch (...) {
    Failure = std::current_exception();
  }
  // Cleared even when CloseStore failed, so that later operations raise the not-open error and a
  // new Open connects afresh.
  FRemoteStoreManager = nullptr;
  DisconnectRemoteSession(Failure);
  TNOXStoreManager::Close(ForceClose);
  // Raised last, after every closing step has been tried.
  if (Failure) std::rethrow_exception(Failure);
}

TNOXStoreManager& TNOXMixedStoreManager::Remote(StringView Operation) {
  if (!FRemoteStoreManager)
    throw ENOXException(ErrNotOpen, FormatMsg(MsgNotOpen, {TextStore, Store().GetName(), Operation}));
  return *FRemoteStoreManager;
}

void TNOXMixedStoreManager::RefreshFiles(const String& FilesToList) {
  TNOXStoreManager& Target = Remote(u"Refresh Files");
  Target.RefreshFiles(FilesToList);
  // Copies the remote listing into this manager's own list, where callers of FilesList look for
  // it.
  FilesList().Assign(Target.FilesList());
}

int64_t TNOXMixedStoreManager::BeginReadFile(const String& FileToRead) {
  TNOXStoreManager& Target = Remote(u"Begin Read File");
  // Bytes left from an earlier read would otherwise be handed out as the start of this file.
  FReadAhead.reset();
  const int64_t Size = Target.BeginReadFile(FileToRead);
  // The check needs the file's first bytes, so it can only follow the remote open. When it
  // refuses, the remote read is cancelled so that none stays under way.
  try {
    CheckRemoteRead(Target, FileToRead, Size);
  } catch (...) {
    FReadAhead.reset();
    try {
      Target.CancelReadFile();
    } catch (...) {
      // The check's own failure is the one to report.
    }
    throw;
  }
  return Size;
}

void TNOXMixedStoreManager::CheckRemoteRead(TNOXStoreManager& Target, const String& FileName, int64_t FileSize) {
  // Nothing is read ahead for an administrator: FReadAhead stays null and ReadFile passes straight
  // through to the remote store.
  if (SessionManager().IsAdministrator()) return;
  FReadAhead = std::make_unique<TNOXMemoryStream>(SessionManager().Settings().CharacterSet());
  ReadAhead(Target, 4);
  FReadAhead->SetPosition(0);
  const int32_t HeaderLength = FReadAhead->ReadInteger();
  // The first four bytes are taken as a header length, believed only if it is positive, within the
  // limit and fits the file. In a 100-byte file 96 can pass but 97 cannot, and then the check sees
  // just those four bytes.
  if (HeaderLength > 0 && HeaderLength <= MaxStoreFileHeaderLength && HeaderLength <= FileSize - 4)
    ReadAhead(Target, 4 + HeaderLength);
  CheckReadPrivileges(FileName, *FReadAhead, FileSize);
  // Rewound so that ReadFile starts from the file's first byte, wherever the check left the
  // position.
  FReadAhead->SetPosition(0);
}

void TNOXMixedStoreManager::ReadAhead(TNOXStoreManager& Target, int32_t Count) {
  TNOXMemoryStream& Held = *FReadAhead;
  // Count is the total to hold, not an amount to add: after ReadAhead of 4, a call for 24 fetches
  // only 20 more. The loop copes with short reads and stops when the remote store returns nothing.
  while (Held.Size() < Count) {
    Held.SetPosition(Held.Size());
    if (Target.ReadFile(Held, Count - Held.Size()) <= 0) break;
  }
}

int32_t TNOXMixedStoreManager::ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) {
  TNOXStoreManager& Target = Remote(u"Read File");
  if (!FReadAhead || BytesToRead <= 0) return Target.ReadFile(DestStream, BytesToRead);
  // A call is served from the held bytes alone and may return fewer than asked. With 24 held, a
  // request for 4096 returns 24, and the next call goes to the remote store.
  const int32_t Count = std::min(BytesToRead, FReadAhead->Available());
  DestStream.Write(FReadAhead->Memory() + FReadAhead->Position(), Count);
  FReadAhead->SetPosition(FReadAhead->Position() + Count);
  if (FReadAhead->Available() <= 0) FReadAhead.reset();
  return Count;
}

void TNOXMixedStoreManager::CancelReadFile() {
  // Dropped before the remote call, so the held bytes are gone even if that call raises.
  FReadAhead.reset();
  Remote(u"Cancel Read File").CancelReadFile();
}

void TNOXMixedStoreManager::EndReadFile() {
  FReadAhead.reset();
  Remote(u"End Read File").EndReadFile();
}

void TNOXMixedStoreManager::BeginStoreWrite(const String& FileToWrite, StringView OperationText,
                                            TNOXStoreWriteSource Source) {
  TNOXStoreManager& Target = Remote(u"Begin Write File");
  // Checked before the remote file is touched, so a refused write never begins there.
  CheckWritePrivileges(FileToWrite, OperationText, Source);
  FWrittenStart.reset();
  Target.BeginWriteFile(FileToWrite);
  FWriteFileName = FileToWrite;
  FWriteOperation = String(OperationText);
  FWriteSource = Source;
  // Created only after the remote write has begun; its presence is what makes WriteFile collect
  // bytes and EndWriteFile run its check.
  FWrittenStart = std::make_unique<TNOXMemoryStream>();
}

int32_t TNOXMixedStoreManager::WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) {
  // Noted before the write, which may move the stream's position; the copy below starts from here.
  const int32_t Start = SourceStream.Position();
  const int32_t Count = Remote(u"Write File").WriteFile(SourceStream, BytesToWrite);
  if (FWrittenStart && Count > 0 && FWrittenStart->Size() < StoreFileSignatureEnd) {
    // Keeps no more than is still missing, counted from the bytes the remote store accepted. If 10
    // are missing, a 100-byte write adds only its first 10.
    const int32_t Kept = std::min(Count, StoreFileSignatureEnd - FWrittenStart->Size());
    FWrittenStart->SetPosition(FWrittenStart->Size());
    FWrittenStart->Write(SourceStream.Memory() + Start, Kept);
  }
  return Count;
}

void TNOXMixedStoreManager::CancelWriteFile() {
  FWrittenStart.reset();
  Remote(u"Cancel Write File").CancelWriteFile();
}

void TNOXMixedStoreManager::EndWriteFile() {
  TNOXStoreManager& Target = Remote(u"End Write File");
  // Whether the file is signed shows only in the bytes written, so this check waits until the end.
  // A refusal cancels the remote write instead of ending it.
  if (FWrittenStart) {
    try {
      CheckWrittenFile(FWriteFileName, FWriteOperation, FWriteSource,
                       SignedAsArchive(*FWrittenStart, FWrittenStart->Size()));
    } catch (...) {
      FWrittenStart.reset();
      try {
        Target.CancelWriteFile();
      } catch (...) {
        // The check's own failure is the one to report.
      }
      throw;
    }
  }
  FWrittenStart.reset();
  Target.EndWriteFile();
}

void TNOXMixedStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  TNOXStoreManager& Target = Remote(u"Copy File");
  const String Operation = CopyFileOperation(FileToCopy, NewFileName);
  CheckWritePrivileges(NewFileName, Operation, TNOXStoreWriteSource::Copy);
  // The copy reads the file: the read's check comes first, on a read begun and dropped for it.
  BeginReadFile(FileToCopy);
  // The read served only its privilege check. The copy itself is made by the remote store, with no
  // file bytes passing through here.
  CancelReadFile();
  CheckWrittenFile(NewFileName, Operation, TNOXStoreWriteSource::Copy, HoldsSignedFile(FileToCopy));
  Target.CopyFile(FileToCopy, NewFileName);
}

void TNOXMixedStoreManager::CheckMayReplace(StringView FileName) {
  // A name the store does not hold replaces nothing, so there is nothing to check. Otherwise
  // BeginReadFile raises if the user may not read the existing file.
  if (SessionManager().IsAdministrator() || !HoldsFile(FileName)) return;
  BeginReadFile(String(FileName));
  CancelReadFile();
}

bool TNOXMixedStoreManager::HoldsSignedFile(StringView /*FileName*/) { return false; }

bool TNOXMixedStoreManager::MayReadArchiveOf(const String& /*DatabaseName*/) { return false; }

bool TNOXMixedStoreManager::HoldsFile(StringView FileName) {
  TNOXStoreManager& Target = Remote(u"Refresh Files");
  // Refreshes the remote manager's list, not this manager's own FilesList.
  Target.RefreshFiles(String(FileName));
  const TNOXStoreFilesList& Files = Target.FilesList();
  for (int32_t I = 0; I < Files.NumStoreFiles(); ++I)
    if (SameTextIgnoreCase(Files.StoreFile(I).Name(), FileName)) return true;
  return false;
}

void TNOXMixedStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  TNOXStoreManager& Target = Remote(u"Rename File");
  CheckRenamePrivileges(FileToRename, NewFileName);
  Target.RenameFile(FileToRename, NewFileName);
}

void TNOXMixedStoreManager::DeleteFile(const String& FileToDelete) {
  TNOXStoreManager& Target = Remote(u"Delete File");
  // Must come before the deletion, since it reads the file that is about to go.
  CheckMayReplace(FileToDelete);
  Target.DeleteFile(FileToDelete);
}

}  // namespace nox
