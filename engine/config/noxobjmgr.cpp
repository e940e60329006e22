// The configuration and catalog file manager (file layout and rewrite protocol in noxobjmgr.h).
#include "noxobjmgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <string>

#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxlockmgr.h"
#include "noxosfilemgr.h"
#include "noxrenamefree.h"
#include "noxstring.h"

namespace nox {

namespace {

// Where the update counter lies in the header.
constexpr int32_t UpdateCounterOffset = 37;
// Where the body size lies in the header.
constexpr int32_t BodySizeOffset = 45;
// Growth step of the body stream.
constexpr int32_t BodyBlockSize = 65536;
// Waiting for the root's locks has no time limit, only the objects' retry counts.
constexpr int32_t WaitWithoutLimit = -1;

int32_t RoundUpToBlock(int32_t Size) { return (Size + 7) / 8 * 8; }

}  // namespace

// One open stream over a file for the duration of one read.
class TNOXConfigObjectManager::TFileReader {
public:
  TFileReader(TNOXFileManager* Files, const String& FullName)
      : Stream(Files->OpenFile(FullName, false, true, false)) {}
  // Reads Count bytes at Offset into Target (sized to Count); false when fewer are there.
  bool ReadAt(int64_t Offset, int32_t Count, TNOXMemoryStream& Target) {
    Target.SetSize(Count);
    Target.SetPosition(0);
    if (Count == 0) return true;
    Stream->LockStream();
    struct Unlock {
      TNOXFileStream* S;
      ~Unlock() { S->UnlockStream(); }
    } Guard{Stream.get()};
    Stream->SetPosition(Offset);
    return Stream->Read(Target.Memory(), Count) == Count;
  }
  std::unique_ptr<TNOXFileStream> Stream;
};

TNOXConfigObjectManager::TNOXConfigObjectManager(TNOXLockableConfigObject* ConfigObjectToManage,
                                                 TNOXFileManager* FileManagerToUse, TNOXLockManager* LockManagerToUse)
    : FConfigObject(ConfigObjectToManage), FLockManager(LockManagerToUse), FFileManager(FileManagerToUse) {}

TNOXConfigObjectManager::~TNOXConfigObjectManager() = default;

void TNOXConfigObjectManager::Initialize() {
  FSignatureDigest = GetSignatureDigest();
  FCharacterSet = FConfigObject->GetConfigCharacterSet();
  FPasswordDigest = GetPasswordDigest();
  FEncrypted = GetEncrypted();
  FHeaderStream.SetSize(HeaderSize);
  if (FEncrypted) FHeaderStream.InitEncryption(FPasswordDigest);
}

String TNOXConfigObjectManager::GetFullFileName() { return FFileName; }

String TNOXConfigObjectManager::GetFullBackupCopyFileName() { return FBackupCopyFileName; }

void TNOXConfigObjectManager::MetadataError(StringView Msg) {
  throw ENOXException(ErrMetadata, FormatObjectMsg(MsgMetadata, FConfigObject->GetTypeName(),
                                                   FConfigObject->GetName(), {}, {}, {Msg}));
}

void TNOXConfigObjectManager::ReadOnlyError() {
  // The reason names the file: the user must know which file to make writable.
  throw ENOXException(ErrUpdate, FormatMsg(MsgUpdate, {FConfigObject->GetTypeName(), FConfigObject->GetName(),
                                                      String(RsnFileReadOnly) + u": " + GetFullFileName()}));
}

void TNOXConfigObjectManager::ReleaseLock(TNOXLockType LockType) noexcept {
  try {
    FLockManager->UnlockObject(FConfigObject, LockType);
  } catch (...) {
    // Releasing after a failure: the first error is the one that travels.
  }
}

// ---- open and close --------------------------------------------------------------------------

void TNOXConfigObjectManager::Open() {
  if (!FOpened) {
    AttachChangeRegion();
    OpenConfigFile();
    FOpened = true;
    return;
  }
  BeginRead();
  EndRead();
}

void TNOXConfigObjectManager::Close() {
  if (!FOpened) return;
  CloseConfigFile();
  DetachChangeRegion();
  FOpened = false;
}

void TNOXConfigObjectManager::AttachChangeRegion() {
  DetachChangeRegion();
  if (TemporaryRoot() || FFileManager->VirtualOnly()) return;
  const String FullName = GetFullFileName();
  FChangeRegion = TNOXChangeRegion::ForFile(FullName);
  if (FChangeRegion) FChangeSlot = FChangeRegion->Slot(FullName);
}

void TNOXConfigObjectManager::DetachChangeRegion() noexcept {
  FSeenValid = false;
  FChangeSlot = nullptr;
  FChangeRegion.reset();
}

void TNOXConfigObjectManager::FileReadAt(uint32_t Seen) noexcept {
  FSeenValid = FChangeSlot != nullptr && (Seen & 1) == 0;
  FSeenSequence = Seen;
  if (FChangeSlot != nullptr && !FSeenValid) FChangeRegion->Mend(FChangeSlot, Seen);
}

TNOXFileChangeScope TNOXConfigObjectManager::FileChange() {
  if (FChangeSlot != nullptr) return TNOXFileChangeScope(FChangeRegion, FChangeSlot);
  return TNOXFileChangeScope(GetFullFileName(), TemporaryRoot() || FFileManager->VirtualOnly());
}

void TNOXConfigObjectManager::CloseConfigFile() {}

void TNOXConfigObjectManager::OpenConfigFile() {
  if (TemporaryRoot()) return;
  try {
    const String FullName = GetFullFileName();
    if (!FFileManager->FileExists(FullName)) {
      FLockManager->LockObject(FConfigObject, ltTransaction, WaitWithoutLimit);
      struct Release {
        TNOXConfigObjectManager* M;
        ~Release() { M->ReleaseLock(ltTransaction); }
      } TransactionGuard{this};
      RecoverInterruptedRewrite();
      if (!FFileManager->FileExists(FullName)) {
        FLockManager->LockObject(FConfigObject, ltWrite, WaitWithoutLimit);
        struct ReleaseWrite {
          TNOXConfigObjectManager* M;
          ~ReleaseWrite() { M->ReleaseLock(ltWrite); }
        } WriteGuard{this};
        FUpdateCounter = 0;
        WriteConfigObject();
        return;
      }
    }
    // The file is looked at under the read lock: a writer may be between its two renames.
    BeginRead();
    bool MarkedReadOnly = false;
    try {
      MarkedReadOnly =
          !FConfigObject->ReadOnly() && FFileManager->OpenFile(FullName, false, true, false)->MarkedReadOnly();
    } catch (...) {
      EndRead();
      throw;
    }
    EndRead();
    if (MarkedReadOnly) FConfigObject->SetReadOnly(true);
  } catch (...) {
    FUpdateCounter = 0;
    throw;
  }
}

void TNOXConfigObjectManager::Drop() {
  if (TemporaryRoot()) return;
  try {
    Close();
    TNOXFileChangeScope Change = FileChange();
    // A ".New" left by a rewrite that crashed must go too: beside a backup copy and no file it would
    // pass for a rewrite cut between its renames, and opening would bring the dropped file back.
    if (FFileManager->FileExists(NewFileName())) FFileManager->DeleteFile(NewFileName());
    if (FFileManager->FileExists(UnsettledFileName())) FFileManager->DeleteFile(UnsettledFileName());
    DeletePriorBackupCopy();
    const String Backup = GetFullBackupCopyFileName();
    if (FFileManager->FileExists(Backup)) FFileManager->DeleteFile(Backup);
    FFileManager->RenameFile(GetFullFileName(), Backup);
  } catch (...) {
    // Dropping is best effort: a file that cannot be moved away stays where it is.
  }
}

// ---- reading ---------------------------------------------------------------------------------

bool TNOXConfigObjectManager::ReadHeaderBlock(TFileReader& Reader) {
  if (!Reader.ReadAt(0, HeaderSize, FHeaderStream)) return false;
  if (GetEncrypted()) {
    FHeaderStream.InitEncryption(GetPasswordDigest());
    FHeaderStream.Decrypt(HeaderSize);
  }
  FHeaderStream.SetPosition(0);
  return true;
}

int32_t TNOXConfigObjectManager::PeekHeaderInteger(const String& FullName, int32_t Offset) noexcept {
  try {
    TFileReader Reader(FFileManager, FullName);
    if (!ReadHeaderBlock(Reader)) return 0;
    FHeaderStream.SetPosition(Offset);
    return FHeaderStream.ReadInteger();
  } catch (...) {
    return 0;
  }
}

int32_t TNOXConfigObjectManager::PeekUpdateCounter(const String& FullName) noexcept {
  return PeekHeaderInteger(FullName, UpdateCounterOffset);
}

bool TNOXConfigObjectManager::FileIsWhole(const String& FullName) noexcept {
  const int32_t BodySize = PeekHeaderInteger(FullName, BodySizeOffset);
  try {
    return BodySize > 0 && BodySize % 8 == 0 && FFileManager->FileSize(FullName) >= int64_t{HeaderSize} + BodySize;
  } catch (...) {
    return false;
  }
}

void TNOXConfigObjectManager::ReadHeader(TFileReader& Reader) {
  if (!ReadHeaderBlock(Reader)) MetadataError(RsnFileSize);
  const bool ExpectEncrypted = GetEncrypted();
  TNOXDigest Signature, Password;
  Signature.Load(FHeaderStream);
  const int32_t StoredCharacterSet = FHeaderStream.ReadInteger();
  const bool StoredEncrypted = FHeaderStream.ReadBoolean();
  Password.Load(FHeaderStream);
  const int32_t StoredCounter = FHeaderStream.ReadInteger();
  const int32_t StoredCompression = FHeaderStream.ReadInteger();
  const int32_t StoredSize = FHeaderStream.ReadInteger();
  if (StoredEncrypted != ExpectEncrypted) MetadataError(RsnEncryptionStatus);
  if (ExpectEncrypted && !Password.Compare(GetPasswordDigest())) MetadataError(RsnEncryptionPassword);
  if (StoredCharacterSet != FConfigObject->GetConfigCharacterSet()) MetadataError(RsnCharacterSet);
  if (!ValidateSignature(Signature)) MetadataError(RsnSignature);
  if (StoredSize < 0 || StoredSize % 8 != 0 || StoredSize > Reader.Stream->GetSize() - HeaderSize)
    MetadataError(RsnFileSize);
  FSignatureDigest = Signature;
  FCharacterSet = StoredCharacterSet;
  FEncrypted = StoredEncrypted;
  FPasswordDigest = Password;
  FUpdateCounter = StoredCounter;
  FCompressionLevel = StoredCompression;
  FConfigObjectSize = StoredSize;
}

void TNOXConfigObjectManager::ReadConfigObject(TFileReader& Reader) {
  TNOXMemoryStream Body(FConfigObject->GetConfigCharacterSet());
  Body.SetBlockSize(BodyBlockSize);
  if (!Reader.ReadAt(HeaderSize, FConfigObjectSize, Body)) MetadataError(RsnFileSize);
  if (GetEncrypted()) {
    Body.InitEncryption(GetPasswordDigest());
    Body.Decrypt(FConfigObjectSize);
    Body.SetPosition(0);
  }
  if (OnLoadConfigObject) OnLoadConfigObject(FConfigObject);
  FConfigObject->Load(Body);
  // Fields of the root after its last list are not checked by the lists themselves.
  if (Body.ReadPastEnd()) MetadataError(RsnRecordPastEnd);
  FConfigObject->Validate();
  FConfigObject->SetLoaded(true);
  ++FChangeCount;
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

void TNOXConfigObjectManager::ReadFile(const String& FullName) {
  // Not a refresh: the next one looks at the file again.
  FSeenValid = false;
  TFileReader Reader(FFileManager, FullName);
  ReadHeader(Reader);
  ReadConfigObject(Reader);
}

void TNOXConfigObjectManager::ReadFileOrBackupCopy() {
  try {
    ReadFile(GetFullFileName());
    FReadFromBackupCopy = false;
  } catch (...) {
    ReadBackupCopyInstead(std::current_exception());
  }
}

namespace {

// The notice of a file that does not load read from its backup copy: file, why it does not load,
// backup copy.
constexpr char16_t MsgBackupCopyRead[] =
    u"The file %s cannot be read (%s): its backup copy %s, one change older, has been read in its place";

// The notice of a file that did not load, set aside by the write that replaced it: file, its new name.
constexpr char16_t MsgUnreadFileKept[] =
    u"The file %s, which could not be read, has been replaced and is kept as %s";

// The message of Failure, or a general text for an exception that carries none.
String ExceptionMessage(std::exception_ptr Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return FromUtf8(E.what());
  } catch (...) {
    return u"unknown error";
  }
}

}  // namespace

// A file written by a newer engine is sound: reading the older backup copy instead would lose what
// the newer engine wrote once this one writes again.
bool TNOXConfigObjectManager::WrittenByNewerEngine(std::exception_ptr FileError) {
  try {
    std::rethrow_exception(FileError);
  } catch (const ENOXException& E) {
    return E.ErrorCode() == ErrMetadata && E.ErrorMsg().find(RsnNewerVersion) != String::npos;
  } catch (...) {
    return false;
  }
}

// A file that exists but does not load is read from its backup copy; when there is none, or it
// does not load either, FileError is raised. A missing file is never replaced by its backup copy:
// that is what a dropped file leaves behind.
void TNOXConfigObjectManager::ReadBackupCopyInstead(std::exception_ptr FileError) {
  const String Backup = GetFullBackupCopyFileName();
  if (WrittenByNewerEngine(FileError) || !FFileManager->FileExists(GetFullFileName()) ||
      !FFileManager->FileExists(Backup))
    std::rethrow_exception(FileError);
  const int32_t FileCounter = PeekUpdateCounter(GetFullFileName());
  try {
    ReadFile(Backup);
  } catch (...) {
    std::rethrow_exception(FileError);
  }
  // The next write must carry a counter that neither the file's readers nor the copy's know, or a
  // reader of the file would take the new file for the one it has already read.
  FUpdateCounter = std::max(FUpdateCounter, FileCounter);
  FReadFromBackupCopy = true;
  if (OnBackupCopyRead)
    OnBackupCopyRead(FormatMsg(MsgBackupCopyRead, {GetFullFileName(), ExceptionMessage(FileError), Backup}));
}

bool TNOXConfigObjectManager::RefreshConfigObject() {
  if (TemporaryRoot()) return false;
  const int32_t KnownCounter = FUpdateCounter;
  const int32_t KnownSize = FConfigObjectSize;
  if (KnownSize != 0 && FileUnchanged()) return false;
  const uint32_t Seen = ChangeSequence();
  // An odd sequence (a rewrite died) or the unsettled mark (a rewrite's undoing met a failed sync):
  // the folder may hold entries that a crash would still undo; they are made durable before
  // anything reads them, or nothing is read.
  SettleFolder(Seen);
  RecoverInterruptedRewrite();
  try {
    TFileReader Reader(FFileManager, GetFullFileName());
    ReadHeader(Reader);
    const bool Changed = FUpdateCounter != KnownCounter || KnownSize == 0;
    if (Changed) {
      ReadConfigObject(Reader);
      FReadFromBackupCopy = false;
    }
    FileReadAt(Seen);
    return Changed;
  } catch (...) {
    try {
      ReadBackupCopyInstead(std::current_exception());
    } catch (...) {
      FUpdateCounter = KnownCounter;
      FConfigObjectSize = KnownSize;
      throw;
    }
    return true;
  }
}

void TNOXConfigObjectManager::BeginRead() {
  const bool NewLock = FLockManager->LockObject(FConfigObject, ltRead, WaitWithoutLimit);
  if (!NewLock && FConfigObjectSize != 0) {
    ++FReadLockCounter;
    return;
  }
  ++FReadLockCounter;
  bool Refreshed = false;
  try {
    Refreshed = RefreshConfigObject();
  } catch (...) {
    --FReadLockCounter;
    if (NewLock) ReleaseLock(ltRead);
    throw;
  }
  // Only a real reload makes the root equal to its file; changes of an update under way must stay
  // marked so that EndUpdate writes them.
  if (Refreshed && !FUpdating) FConfigObject->SetModified(false);
}

void TNOXConfigObjectManager::EndRead() {
  if (FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FConfigObject, ltRead);
}

// ---- updating --------------------------------------------------------------------------------

void TNOXConfigObjectManager::BeginUpdate() {
  if (FConfigObject->ReadOnly()) ReadOnlyError();
  if (FUpdating) return;
  FLockManager->LockObject(FConfigObject, ltTransaction, WaitWithoutLimit);
  try {
    RefreshConfigObject();
  } catch (...) {
    ReleaseLock(ltTransaction);
    throw;
  }
  FConfigObject->SetModified(false);
  FUpdating = true;
  // Temporary objects change without modifying the root: every update begun counts.
  ++FChangeCount;
}

void TNOXConfigObjectManager::EndUpdate(const std::function<void()>& AfterWrite) {
  if (!FUpdating) return;
  if (FConfigObject->GetModified() && !TemporaryRoot()) {
    FLockManager->LockObject(FConfigObject, ltWrite, WaitWithoutLimit);
    try {
      WriteConfigObject();
    } catch (...) {
      ReleaseLock(ltWrite);
      throw;
    }
    FLockManager->UnlockObject(FConfigObject, ltWrite);
  }
  if (AfterWrite) AfterWrite();
  FConfigObject->Reset();
  FUpdating = false;
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

void TNOXConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  try {
    if (!FConfigObject->GetModified() || TemporaryRoot())
      FConfigObject->Reset();
    else {
      ReadFileOrBackupCopy();
      FConfigObject->SetModified(false);
    }
  } catch (...) {
    FUpdating = false;
    ReleaseLock(ltTransaction);
    throw;
  }
  FUpdating = false;
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

// ---- writing ---------------------------------------------------------------------------------

void TNOXConfigObjectManager::BuildFileImage(TNOXMemoryStream& Image) {
  Image.SetBlockSize(BodyBlockSize);
  Image.SetSize(HeaderSize);
  Image.SetPosition(HeaderSize);
  if (OnSaveConfigObject) OnSaveConfigObject(FConfigObject);
  FConfigObject->Save(Image, false);
  const int32_t BodySize = RoundUpToBlock(Image.Size() - HeaderSize);
  Image.SetSize(int64_t{HeaderSize} + BodySize);
  for (int32_t i = Image.Position(); i < Image.Size(); ++i) Image.Memory()[i] = 0;
  const bool Encrypt = GetEncrypted();
  if (Encrypt) {
    Image.InitEncryption(FPasswordDigest);
    Image.SetPosition(HeaderSize);
    Image.Encrypt(BodySize);
  }
  Image.SetPosition(0);
  FSignatureDigest.Save(Image);
  Image.WriteInteger(FCharacterSet);
  Image.WriteBoolean(Encrypt);
  FPasswordDigest.Save(Image);
  Image.WriteInteger(FUpdateCounter == INT32_MAX ? 1 : FUpdateCounter + 1);
  Image.WriteInteger(FCompressionLevel);
  Image.WriteInteger(BodySize);
  while (Image.Position() < HeaderSize) Image.WriteByte(0);
  if (Encrypt) {
    Image.SetPosition(0);
    Image.Encrypt(HeaderSize);
  }
}

void TNOXConfigObjectManager::WriteConfigObject() {
  TNOXMemoryStream Image(FConfigObject->GetConfigCharacterSet());
  uint32_t Written = 0;
  try {
    BuildFileImage(Image);
    Written = ReplaceFile(Image);
  } catch (...) {
    // Saving cleared the root's change flag; the changes are still not in the file.
    FConfigObject->SetModified(true);
    throw;
  }
  FEncrypted = GetEncrypted();
  FUpdateCounter = FUpdateCounter == INT32_MAX ? 1 : FUpdateCounter + 1;
  FReadFromBackupCopy = false;
  FConfigObjectSize = Image.Size() - HeaderSize;
  FileReadAt(Written);
  ++FChangeCount;
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

uint32_t TNOXConfigObjectManager::ReplaceFile(TNOXMemoryStream& Image) {
  const String FullName = GetFullFileName();
  const String NewName = NewFileName();
  const String Backup = GetFullBackupCopyFileName();
  TNOXFileChangeScope Change = FileChange();
  // Without a file, a backup copy is what a drop left. It goes before the first file is written:
  // beside a ".New" cut by a crash it would pass for the previous version and be read instead.
  // Its deletion is synced first, or a power cut could keep it beside a new file cut short, and the
  // next open would take that pair for an interrupted rewrite and put the dropped file back.
  if (!FFileManager->FileExists(FullName) && FFileManager->FileExists(Backup)) {
    FFileManager->DeleteFile(Backup);
    if (!FFileManager->VirtualOnly())
      if (const int Error = SyncFolderOf(Backup)) FFileManager->RaiseCannotDeleteFile(Backup, GetOSErrorText(Error));
  }
  try {
    BeforeRewriteStep(TNOXRewriteStep::WriteNewFile);
    std::unique_ptr<TNOXFileStream> NewFile = FFileManager->CreateFile(NewName, true, false, false);
    if (NewFile->Write(Image.Memory(), Image.Size()) != Image.Size())
      FFileManager->RaiseCannotCreateFile(NewName, u"short write");
    BeforeRewriteStep(TNOXRewriteStep::SyncNewFile);
    NewFile->Flush();
    NewFile->Close();
    // The new file's name must be on disk before a rename is: a power cut could otherwise keep the
    // renames and lose the new file, leaving the backup copy alone.
    if (!FFileManager->VirtualOnly())
      if (const int Error = SyncFolderOf(NewName)) FFileManager->RaiseCannotCreateFile(NewName, GetOSErrorText(Error));
  } catch (...) {
    try {
      if (FFileManager->FileExists(NewName)) FFileManager->DeleteFile(NewName);
    } catch (...) {
      // The partial file is harmless: the next rewrite replaces it.
    }
    throw;
  }
  const bool HasFile = FFileManager->FileExists(FullName);
  bool Moved = false;
  String SetAside, PriorBackup;
  try {
    if (HasFile && FReadFromBackupCopy) {
      // The file did not load and its backup copy was read: that copy is the version the new file
      // follows, and stays the backup copy. Made the backup copy, the file that did not load would
      // take the place of the only sound older version; it may still load for another process
      // (another signature or password), so it is set aside, never deleted. A crash from here on
      // leaves the backup copy beside the whole new file, which the next reader puts in place.
      BeforeRewriteStep(TNOXRewriteStep::SetAside);
      SetAside = SetAsideUnreadFile();
    } else if (HasFile) {
      BeforeRewriteStep(TNOXRewriteStep::SetAside);
      PriorBackup = SetAsideBackupCopy();
      BeforeRewriteStep(TNOXRewriteStep::RenameToBackupCopy);
      FFileManager->RenameFile(FullName, Backup);
      Moved = true;
    }
    BeforeRewriteStep(TNOXRewriteStep::RenameNewFile);
    FFileManager->RenameFile(NewName, FullName);
  } catch (...) {
    PutOldFileBack(Moved ? Backup : SetAside, false, PriorBackup, Change);
    throw;
  }
  // Until the folder is synced a crash may keep the renames or undo them: the update is not
  // finished, and the caller is told so only once the old file is back (its CancelUpdate reads it).
  if (!FFileManager->VirtualOnly())
    if (const int Error = SyncFolderOf(FullName)) {
      PutOldFileBack(Moved ? Backup : SetAside, true, PriorBackup, Change);
      FFileManager->RaiseCannotRenameFile(NewName, FullName, GetOSErrorText(Error));
    }
  DeletePriorBackupCopy();
  if (!SetAside.empty() && OnBackupCopyRead) OnBackupCopyRead(FormatMsg(MsgUnreadFileKept, {FullName, SetAside}));
  // A file manager that keeps its files in memory keeps no backup copy.
  if (Moved && FFileManager->VirtualOnly()) FFileManager->DeleteFile(Backup);
  return Change.End();
}

String TNOXConfigObjectManager::SetAsideBackupCopy() {
  DeletePriorBackupCopy();
  const String Backup = GetFullBackupCopyFileName();
  if (!FFileManager->FileExists(Backup)) return String();
  FFileManager->RenameFile(Backup, PriorBackupCopyFileName());
  return PriorBackupCopyFileName();
}

void TNOXConfigObjectManager::DeletePriorBackupCopy() {
  try {
    if (FFileManager->FileExists(PriorBackupCopyFileName())) FFileManager->DeleteFile(PriorBackupCopyFileName());
  } catch (...) {
    // It stays until the next rewrite; no reader looks at it.
  }
}

String TNOXConfigObjectManager::SetAsideUnreadFile() {
  const String FullName = GetFullFileName();
  return RenameToFirstFree(*FFileManager, FullName, FullName + u".Unread");
}

void TNOXConfigObjectManager::PutOldFileBack(const String& MovedTo, bool NewInPlace, const String& PriorBackup,
                                             TNOXFileChangeScope& Change) noexcept {
  const String FullName = GetFullFileName();
  try {
    // The new file steps back to its ".New" name first (renames never replace): a crash between
    // the steps leaves what the rewrite's own steps leave, never a backup copy alone, which would
    // pass for a dropped file. The backup copy that was set aside returns once its name is free.
    if (NewInPlace) FFileManager->RenameFile(FullName, NewFileName());
    if (!MovedTo.empty()) FFileManager->RenameFile(MovedTo, FullName);
    if (!PriorBackup.empty()) FFileManager->RenameFile(PriorBackup, GetFullBackupCopyFileName());
    FFileManager->DeleteFile(NewFileName());
  } catch (...) {
    // What is left is what a crash at this point leaves; opening completes or discards it.
  }
  const bool Settled = FFileManager->VirtualOnly() || SyncFolderOf(FullName) == 0;
  Change.End();
  if (!Settled) MarkUnsettled();
}

void TNOXConfigObjectManager::MarkUnsettled() noexcept {
  // An odd sequence is what a writer that died in its rewrite leaves: every reader then reads the
  // file again. The sequence's slot may be another file's too, whose next change makes it even, and
  // a folder may have no region: the mark is a file of its own, which only a refresh that synced the
  // folder drops. It need not outlive a power cut, which settles the folder by itself.
  if (FChangeSlot != nullptr) FChangeRegion->BeginChange(FChangeSlot);
  try {
    FFileManager->CreateFile(UnsettledFileName(), true, false, false)->Close();
  } catch (...) {
    // Without the mark, the odd sequence alone makes readers settle the folder.
  }
}

void TNOXConfigObjectManager::SettleFolder(uint32_t Seen) {
  if (FFileManager->VirtualOnly()) return;
  const String Mark = UnsettledFileName();
  const bool Marked = FFileManager->FileExists(Mark);
  if ((Seen & 1) == 0 && !Marked) return;
  const String FullName = GetFullFileName();
  if (const int Error = SyncFolderOf(FullName)) FFileManager->RaiseCannotOpenFile(FullName, GetOSErrorText(Error));
  // Readers may settle side by side: one of them drops the mark.
  try {
    if (Marked) FFileManager->DeleteFile(Mark);
  } catch (...) {
    // Another reader dropped it first, or the next refresh settles the folder once more.
  }
}

void TNOXConfigObjectManager::RecoverInterruptedRewrite() {
  const String FullName = GetFullFileName();
  const String NewName = NewFileName();
  if (FFileManager->FileExists(FullName) || !FFileManager->FileExists(NewName)) return;
  TNOXFileChangeScope Change = FileChange();
  // A ".New" file beside a missing file: with a backup copy, the rewrite of an existing file was cut
  // between its two renames; a whole new file was synced before them, so the rename is completed,
  // and a new file that is not whole (the disk lost it) gives way to the backup copy. Without a
  // backup copy, the first write of the file was cut, so it is discarded and the file is created
  // again. Other readers may do the same at the same moment: what counts is that a file is in place.
  try {
    const String Backup = GetFullBackupCopyFileName();
    const bool HasBackup = FFileManager->FileExists(Backup);
    if (HasBackup && FileIsWhole(NewName)) {
      FFileManager->RenameFile(NewName, FullName);
      return;
    }
    if (HasBackup) FFileManager->RenameFile(Backup, FullName);
    FFileManager->DeleteFile(NewName);
  } catch (...) {
    if (!FFileManager->FileExists(FullName) && FFileManager->FileExists(NewName)) throw;
  }
  if (!FFileManager->VirtualOnly()) SyncFolderOf(FullName);
}

}  // namespace nox
