// The local store manager: locking, the folder, listings with backup and update headers, one file
// transfer at a time, copies, renames, deletes and DROP STORE.
//
// The store's rules. An administrator may do everything; for anyone else, beyond the store's own
// privilege of each operation (Select to read, Create to write or copy, Create and Drop to replace,
// Alter to rename, Drop to delete, checked by the session or the server for renames and deletes):
//
//   decision                      rule                                             function
//   an administrator's name       a ".Tmp" name (a write under way or one a crash  IsAdministratorsName
//                                 cut short: nothing checked its bytes) and a
//                                 ".PriorN" name (N a number: an older file a save
//                                 keeps until it has lasted, or a write renamed
//                                 aside to replace it) are the engine's: read,
//                                 written, copied or renamed to or from, and
//                                 deleted by an administrator alone
//   a backup or update file       by its header (signed), else by its extension    IsArchive
//   reading a file                a backup or update file needs Backup or Restore  CheckReadPrivileges,
//                                 on the database its header names                 MayReadArchiveOf
//   writing a name                Create; raw bytes take no backup or update       CheckWritePrivileges
//                                 extension; a name that holds a file needs Drop
//                                 and the right to replace it
//   what a write leaves           raw bytes are not signed; a copy that is not     CheckWrittenFile
//                                 signed takes no backup or update extension
//   replacing, renaming,          the right to read the file (replacing: asked     CheckMayReplace,
//   deleting a file               again of the file held when the write ends)      HoldOlderFile
//   renaming to a name            a backup or update extension only for a signed   CheckRenamePrivileges
//                                 file (HoldsSignedFile)
//
// What RESTORE or LOAD UPDATES takes for a backup or update file is thus one only the engine
// wrote (BACKUP, SAVE UPDATES, a copy or rename of a signed file) or an administrator put there.
// Every reader of a file (a stream copy, a remote client's read, IMPORT, RESTORE, LOAD UPDATES,
// CREATE TABLE ... FROM UPDATES, a copy to another store) begins with BeginReadFile, and COPY FILE
// inside the store checks its source the same way; every writer (a stream, a remote write, EXPORT,
// BACKUP, SAVE UPDATES, a copy) with BeginStoreWrite or CopyFile.
//
// The mixed store manager (a remote store of a local session, engine/client) applies the same table
// to its session's user with these differences: whether a file is there is asked of the remote
// listing (HoldsFile) and the right to replace one by a read begun there and dropped
// (CheckMayReplace), both when the write begins only (a read begun then would end the write under
// way on the same remote store): a file that comes under the name afterwards is replaced as the
// store's own login may, the server's check; a remote file's database is the remote server's, so its backup and update
// files are read, replaced, renamed and deleted by a local administrator alone (MayReadArchiveOf
// false) and renamed to such a name by nobody else (HoldsSignedFile false); what a write leaves is
// judged by the first bytes it sent, and the server judges the file itself as its own login's write.
#include "noxlocalstores.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "noxconfig.h"
#include "noxcrypt.h"
#include "noxdatabases.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalsession.h"
#include "noxlockmgr.h"
#include "noxosfilemgr.h"
#include "noxprivileges.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {

namespace {

// Function code of "Close Store" in the event log.
constexpr int32_t FunctionCloseStore = 39;
// Bytes of the smallest table entry of a backup (name count, checksum, offset, size) and of an
// update file (name count, offset, size).
constexpr int32_t MinBackupTableEntry = 4 + 4 + 8 + 8;
constexpr int32_t MinUpdateTableEntry = 4 + 8 + 8;
// Bytes of the catalog version at the start of a stored catalog.
constexpr int32_t CatalogVersionSize = 8;
// What a privilege error names for a write into the store that no statement of its own makes (a
// stream saved into the store, a remote session's write), and for a copy inside the store.
constexpr char16_t WriteFileText[] = u"WRITE FILE %s IN STORE %s";
// What a privilege error names for a read of a backup or update file.
constexpr char16_t ReadFileText[] = u"READ FILE %s IN STORE %s";
constexpr char16_t CopyFileText[] = u"COPY FILE %s TO %s";
constexpr char16_t RenameFileText[] = u"RENAME FILE %s IN STORE %s TO %s";
// Where the header of a backup or update file keeps the engine's signature: after the header's
// length.
constexpr int32_t SignatureStart = 4;

// What a failed write tells when the store's folder is not as it was before the write: the
// failure, the name and what it holds, as one of the texts after it says.
constexpr char16_t CommitFailureText[] = u"%s; the name %s holds %s";
constexpr char16_t NewHeldText[] = u"the new file";
constexpr char16_t NewHeldOlderAsideText[] = u"the new file, and the older one lies under %s";
constexpr char16_t NoneOlderAsideText[] = u"no file, and the older one lies under %s";
constexpr char16_t NoneBothAsideText[] = u"no file, the new one lies under %s and the older one under %s";
constexpr char16_t BackUnsyncedNewText[] =
    u"what it held before, but the folder could not be synced after the put-back (OS Error: %s): until a sync of "
    u"it lasts, a crash may leave there the new file, kept under %s";
constexpr char16_t BackUnsyncedOlderText[] =
    u"the older file again, but the folder could not be synced after the put-back (OS Error: %s): until a sync of "
    u"it lasts, a crash may leave that file under %s instead";

// True when Name is a single file name: not empty, not "." or "..", without separators or NUL.
bool IsBareFileName(StringView Name) {
  return !Name.empty() && Name != u"." && Name != u".." && Name.find_first_of(u"\\/") == StringView::npos &&
         Name.find(u'\0') == StringView::npos;
}

// True when both names lead to the same existing folder.
bool SameFolder(StringView A, StringView B) {
  std::error_code Error;
  const std::string PathA = A.empty() ? std::string(".") : ToOSPath(A);
  const std::string PathB = B.empty() ? std::string(".") : ToOSPath(B);
  return std::filesystem::equivalent(PathA, PathB, Error) && !Error;
}

// The hook a test installed between a write's check and its rename, and what guards it.
std::mutex GCommitHookMutex;
TNOXStoreCommitHook GCommitHook;

// Runs the installed commit hook, if any, for the temporary file TempName.
void RunCommitHook(const String& TempName) {
  TNOXStoreCommitHook Hook;
  {
    std::lock_guard<std::mutex> Lock(GCommitHookMutex);
    Hook = GCommitHook;
  }
  if (Hook) Hook(TempName);
}

}  // namespace

TNOXStoreFolderLock::TNOXStoreFolderLock(const String& Folder)
    : FHandle(::open(ToOSPath(Folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  while (FHandle >= 0 && ::flock(FHandle, LOCK_EX) != 0 && errno == EINTR) {
  }
}

TNOXStoreFolderLock::~TNOXStoreFolderLock() {
  if (FHandle >= 0) ::close(FHandle);
}

TNOXStoreCommitHook SetStoreCommitHook(TNOXStoreCommitHook Hook) {
  std::lock_guard<std::mutex> Lock(GCommitHookMutex);
  std::swap(GCommitHook, Hook);
  return Hook;
}

String ResolveConfigRelativePath(StringView ConfigPath, StringView Path) {
  if (!IsRelativePath(Path)) return AddTrailingBackslash(Path);
  return AddTrailingBackslash(AddTrailingBackslash(ConfigPath) + String(Path));
}

TNOXLocalStoreManager::TNOXLocalStoreManager(TNOXStore* StoreToManage, TNOXFileManager* FileManagerToUse,
                                             TNOXLocalSessionManager* SessionManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

TNOXLocalStoreManager::~TNOXLocalStoreManager() {
  try {
    Close(true);
  } catch (...) {
  }
}

// ---- open and close --------------------------------------------------------------------------

void TNOXLocalStoreManager::Open(TNOXLockType StoreLockType) {
  // A remote store has no local folder: its empty path would otherwise name the configuration's.
  if (FStore->StoreType() != stoLocal) FSessionManager->RaiseRemoteStoreError(*FStore);
  const bool Locked = LockStore(StoreLockType);
  try {
    if (!Opened()) {
      EnsurePathExists();
      TNOXStoreManager::Open(StoreLockType);
    }
  } catch (...) {
    if (Locked) UnlockStore(StoreLockType);
    throw;
  }
  ++FUseCount;
}

void TNOXLocalStoreManager::Close(bool ForceClose) {
  if (FClosing || !Opened()) return;
  FClosing = true;
  try {
    if (FUseCount > 0) --FUseCount;
    if (ForceClose || FUseCount == 0) {
      FUseCount = 0;
      CancelFileTransfer();
      TNOXStoreManager::Close(ForceClose);
      UnlockStore(FStore->IsLocked(lsExclusiveLocked) ? ltExclusive : ltShared);
    }
  } catch (...) {
    FClosing = false;
    FSessionManager->LogCurrentException(FunctionCloseStore);
    throw;
  }
  FClosing = false;
}

bool TNOXLocalStoreManager::LockStore(TNOXLockType StoreLockType) {
  if (StoreLockType == ltNone) return false;
  return FSessionManager->ConfigLockManager().LockObject(FStore, StoreLockType, -1);
}

void TNOXLocalStoreManager::UnlockStore(TNOXLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager->ConfigLockManager().UnlockObject(FStore, StoreLockType);
}

// ---- drop and rename -------------------------------------------------------------------------

void TNOXLocalStoreManager::Drop(bool KeepContents) {
  WhileLocked(ltExclusive, [&] {
    const String Folder = GetStoreFullPath();
    if (FStore->StoreType() != stoLocal || KeepContents || !FFileManager->PathExists(Folder)) return;
    CheckFolderNotShared(Folder);
    RefreshFiles(u"*.*");
    for (int32_t I = 0; I < FilesList().NumStoreFiles(); ++I)
      FFileManager->DeleteFile(Folder + FilesList().StoreFile(I).Name());
    FilesList().Clear();
    // Only an emptied folder goes: whatever else lies in it (sub-folders, files that could not be
    // opened) stays, and so does the folder.
    FFileManager->DeletePath(Folder);
  });
}

void TNOXLocalStoreManager::Rename(const String& NewName) {
  WhileLocked(ltExclusive, [&] { FStore->SetName(NewName); });
}

void TNOXLocalStoreManager::WhileLocked(TNOXLockType LockType, const std::function<void()>& Action) {
  const bool Locked = LockStore(LockType);
  try {
    Action();
  } catch (...) {
    if (Locked) UnlockStore(LockType);
    throw;
  }
  if (Locked) UnlockStore(LockType);
}

void TNOXLocalStoreManager::CheckFolderNotShared(const String& Folder) {
  const String& ConfigPath = FSessionManager->Settings().ConfigPath();
  bool Shared = SameFolder(Folder, ConfigPath);
  TNOXDatabaseContainers& Databases = FSessionManager->Config().Databases();
  for (int32_t I = 0; !Shared && I < Databases.Count(); ++I) {
    const TNOXDatabaseContainer* Database = Databases.GetDatabase(I);
    if (!Database->InMemory()) Shared = SameFolder(Folder, ResolveConfigRelativePath(ConfigPath, Database->Path()));
  }
  if (Shared) FSessionManager->RaiseStoreError(*FStore, RsnStoreFolderShared);
}

// ---- folder and names ------------------------------------------------------------------------

String TNOXLocalStoreManager::GetStoreFullPath() const {
  return ResolveConfigRelativePath(FSessionManager->Settings().ConfigPath(), FStore->Path());
}

String TNOXLocalStoreManager::StoreFileName(StringView FileName) const {
  if (!IsBareFileName(FileName))
    FSessionManager->RaiseStoreError(*FStore, FormatMsg(RsnInvalidPathName, {QuoteText(FileName, u'\'')}));
  return GetStoreFullPath() + String(FileName);
}

void TNOXLocalStoreManager::EnsurePathExists() {
  const String Folder = GetStoreFullPath();
  if (!FFileManager->PathExists(Folder) && !FFileManager->CreatePath(Folder)) RaisePathNotFoundError(Folder);
}

void TNOXLocalStoreManager::RaisePathNotFoundError(StringView Detail) {
  throw ENOXException(ErrDoesNotExist,
                      FormatMsg(MsgPathDoesNotExist, {FStore->GetTypeName(), FStore->GetName(), Detail}));
}

// ---- listing ---------------------------------------------------------------------------------

void TNOXLocalStoreManager::RefreshFiles(const String& FilesToList) {
  FilesList().Clear();
  const String Mask = StoreFileName(FilesToList);
  const String Folder = GetStoreFullPath();
  TNOXStringsList Names;
  FFileManager->GetFileNames(Mask, true, Names);
  for (int32_t I = 0; I < Names.Count(); ++I) {
    auto Entry = std::make_unique<TNOXStoreFile>();
    Entry->SetName(Names.Strings(I));
    try {
      std::unique_ptr<TNOXFileStream> Stream = FFileManager->OpenFile(Folder + Names.Strings(I), false, true, false);
      ReadStoreFileHeader(*Entry, *Stream);
      Stream->Close();
    } catch (...) {
      continue;  // a file that cannot be opened or read is not listed
    }
    FilesList().AddStoreFile(std::move(Entry));
  }
}

void TNOXLocalStoreManager::ReadStoreFileHeader(TNOXStoreFile& Entry, TNOXFileStream& Stream) {
  TNOXStreamLock Lock(Stream);
  const TNOXEngineManagerSettings& Settings = FSessionManager->Settings();
  const String Extension = GetFileExtension(Entry.Name());
  const bool IsBackup = SameTextIgnoreCase(Extension, Settings.BackupExtension());
  const bool IsUpdate = !IsBackup && SameTextIgnoreCase(Extension, Settings.UpdateExtension());
  if ((IsBackup || IsUpdate) && ReadArchiveHeader(Entry, Stream, Stream.GetSize(), IsBackup)) {
    Entry.SetModifiedOn(Stream.Modified());
    return;
  }
  // Any other file, and one whose header does not hold, is an ordinary file.
  TNOXStoreFile Plain;
  Plain.SetName(Entry.Name());
  Plain.SetCreatedOn(Stream.Created());
  Plain.SetModifiedOn(Stream.Modified());
  Plain.SetSize(Stream.GetSize());
  Entry.Assign(Plain);
}

bool TNOXLocalStoreManager::ReadArchiveHeader(TNOXStoreFile& Entry, TNOXStream& Stream, int64_t FileSize,
                                              bool IsBackup) {
  if (FileSize < 4) return false;
  Stream.SetPosition(0);
  int32_t HeaderLength = 0;
  if (Stream.ReadInteger(HeaderLength) != 4) return false;
  if (HeaderLength < 16 || HeaderLength > MaxStoreFileHeaderLength || HeaderLength > FileSize - 4) return false;
  const TNOXEngineManagerSettings& Settings = FSessionManager->Settings();
  TNOXMemoryStream Header(Settings.CharacterSet());
  Header.SetSize(HeaderLength);
  if (Stream.Read(Header.Memory(), HeaderLength) != HeaderLength) return false;
  Header.SetPosition(0);
  if (!ReadStoreFileHeaderRecord(Header, IsBackup, Settings, Entry)) return false;
  Entry.SetSize(FileSize);
  return true;
}

bool ReadStoreFileHeaderRecord(TNOXMemoryStream& Header, bool IsBackup, const TNOXEngineManagerSettings& Settings,
                               TNOXStoreFile& Entry) {
  TNOXDigest Digest;
  if (Header.Available() < 16) return false;
  Digest.Load(Header);
  if (!Settings.ValidateSignature(Digest)) return false;
  Entry.SetFileType(IsBackup ? sfBackup : sfUpdate);
  Entry.SetDescription(Header.ReadString());
  Entry.SetDatabaseName(Header.ReadString());
  Entry.SetDatabasePath(Header.ReadString());
  Entry.SetCreatedOn(Header.ReadLargeInt());
  Entry.SetCreatedBy(Header.ReadString());
  Entry.SetCompressionLevel(Header.ReadInteger());
  if (IsBackup) {
    const bool IncludesCatalog = Header.ReadBoolean();
    const int32_t CatalogLength = Header.ReadInteger();
    if (CatalogLength < 0 || CatalogLength > Header.Available()) return false;
    if (IncludesCatalog && CatalogLength < CatalogVersionSize) return false;
    Entry.SetIncludesCatalog(IncludesCatalog);
    const int32_t CatalogEnd = Header.Position() + CatalogLength;
    Entry.SetCatalogVersion(IncludesCatalog ? Header.ReadLargeInt() : 0);
    Header.SetPosition(CatalogEnd);
  }
  const int32_t NumTables = Header.ReadInteger();
  const int32_t MinEntry = IsBackup ? MinBackupTableEntry : MinUpdateTableEntry;
  if (NumTables < 0 || NumTables > MaxStoreFileTables || int64_t(NumTables) * MinEntry > Header.Available())
    return false;
  Entry.SetNumTables(NumTables);
  for (int32_t I = 0; I < NumTables; ++I) {
    String Name = Header.ReadString();
    if (IsBackup) Header.ReadLongWord();  // structure checksum
    Header.ReadLargeInt();                // offset of the table's data
    const int64_t Size = Header.ReadLargeInt();
    Entry.Tables()[size_t(I)] = Name + u'\t' + LargeIntToStr(Size);
  }
  return !Header.ReadPastEnd();
}

// ---- one transfer at a time ------------------------------------------------------------------

int64_t TNOXLocalStoreManager::BeginReadFile(const String& FileToRead) {
  const String FullName = StoreFileName(FileToRead);
  CancelFileTransfer();
  FFileStream = FFileManager->OpenFile(FullName, false, true, false);
  FReading = true;
  try {
    CheckReadPrivileges(FileToRead, *FFileStream);
  } catch (...) {
    CancelReadFile();
    throw;
  }
  return FFileStream->GetSize();
}

void TNOXLocalStoreManager::CheckReadPrivileges(const String& FileName, TNOXFileStream& Stream) {
  TNOXStreamLock Lock(Stream);
  CheckReadPrivileges(FileName, Stream, Stream.GetSize());
}

void TNOXLocalStoreManager::CheckReadPrivileges(const String& FileName, TNOXStream& Start, int64_t FileSize) {
  if (FSessionManager->IsAdministrator()) return;
  String DatabaseName;
  if (!IsAdministratorsName(FileName) &&
      (!IsArchive(FileName, Start, FileSize, DatabaseName) || MayReadArchiveOf(DatabaseName)))
    return;
  FSessionManager->RaisePrivilegeError(FormatMsg(ReadFileText, {FileName, FStore->GetName()}));
}

bool TNOXLocalStoreManager::IsAdministratorsName(StringView FileName) {
  const String Extension = GetFileExtension(String(FileName));
  if (SameTextIgnoreCase(Extension, StoreTempExtension)) return true;
  // ".Prior" and a number: an older file a save keeps under a second name until it has lasted, or
  // one a write renamed aside where the file system refuses to exchange it.
  constexpr StringView Prior = u".Prior";
  const StringView Number = StringView(Extension).substr(std::min(Extension.size(), Prior.size()));
  return Extension.size() > Prior.size() && SameTextIgnoreCase(Extension.substr(0, Prior.size()), Prior) &&
         std::all_of(Number.begin(), Number.end(), [](char16_t Char) { return Char >= u'0' && Char <= u'9'; });
}

bool TNOXLocalStoreManager::MayReadArchiveOf(const String& DatabaseName) {
  if (DatabaseName.empty()) return false;
  auto* Database =
      static_cast<TNOXDatabaseContainer*>(FSessionManager->Config().Databases().FindByName(DatabaseName, false));
  TNOXUser* User = FSessionManager->CurrentUser();
  return Database != nullptr && (Database->CheckPrivilege(User, prBackup) || Database->CheckPrivilege(User, prRestore));
}

bool TNOXLocalStoreManager::HasArchiveExtension(StringView FileName) const {
  const TNOXEngineManagerSettings& Settings = FSessionManager->Settings();
  const String Extension = GetFileExtension(String(FileName));
  return SameTextIgnoreCase(Extension, Settings.BackupExtension()) ||
         SameTextIgnoreCase(Extension, Settings.UpdateExtension());
}

bool TNOXLocalStoreManager::SignedAsArchive(TNOXStream& Stream, int64_t Size) const {
  if (Size < StoreFileSignatureEnd) return false;
  Stream.SetPosition(SignatureStart);
  TNOXDigest Digest;
  Digest.Load(Stream);
  Stream.SetPosition(0);
  return FSessionManager->Settings().ValidateSignature(Digest);
}

bool TNOXLocalStoreManager::IsArchive(const String& FileName, TNOXStream& Stream, int64_t FileSize,
                                      String& DatabaseName) {
  TNOXStoreFile Entry;
  const bool Archive =
      ReadArchiveHeader(Entry, Stream, FileSize, true) || ReadArchiveHeader(Entry, Stream, FileSize, false);
  Stream.SetPosition(0);
  if (Archive) {
    DatabaseName = Entry.DatabaseName();
    return true;
  }
  return HasArchiveExtension(FileName);
}

int32_t TNOXLocalStoreManager::ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) {
  if (!FReading || BytesToRead <= 0) return 0;
  const int32_t Position = DestStream.Position();
  const int32_t OldSize = DestStream.Size();
  if (OldSize - Position < BytesToRead) DestStream.SetSize(int64_t(Position) + BytesToRead);
  const int32_t Count = std::max(FFileStream->Read(DestStream.Memory() + Position, BytesToRead), 0);
  // The stream grows by what was read only.
  if (DestStream.Size() > OldSize) DestStream.SetSize(std::max(OldSize, Position + Count));
  DestStream.SetPosition(Position + Count);
  return Count;
}

void TNOXLocalStoreManager::CancelReadFile() { EndReadFile(); }

void TNOXLocalStoreManager::EndReadFile() {
  if (!FReading) return;
  FReading = false;
  std::unique_ptr<TNOXFileStream> Stream = std::move(FFileStream);
  Stream->Close();
}

void TNOXLocalStoreManager::CheckWritePrivileges(StringView FileName, StringView OperationText,
                                                 TNOXStoreWriteSource Source) {
  FSessionManager->CheckPrivilege(*FStore, prCreate, OperationText);
  if (FSessionManager->IsAdministrator()) return;
  // Bytes a user supplies never take a name that RESTORE or LOAD UPDATES reads, and no write of
  // hers makes an administrator's file.
  if ((Source == TNOXStoreWriteSource::Raw && HasArchiveExtension(FileName)) || IsAdministratorsName(FileName))
    FSessionManager->RaisePrivilegeError(OperationText);
  // Whether the file is there (a request to a remote store's server) is asked once.
  if (!HoldsFile(FileName)) return;
  FSessionManager->CheckPrivilege(*FStore, prDrop, OperationText);
  CheckMayReplace(FileName);
}

void TNOXLocalStoreManager::CheckWrittenFile(StringView FileName, StringView OperationText,
                                             TNOXStoreWriteSource Source, bool Signed) {
  if (FSessionManager->IsAdministrator()) return;
  const bool Forged = Source == TNOXStoreWriteSource::Raw && Signed;
  const bool Misnamed = Source == TNOXStoreWriteSource::Copy && !Signed && HasArchiveExtension(FileName);
  if (Forged || Misnamed) FSessionManager->RaisePrivilegeError(OperationText);
}

void TNOXLocalStoreManager::CheckMayReplace(StringView FileName) {
  if (FSessionManager->IsAdministrator() || !HoldsFile(FileName)) return;
  std::unique_ptr<TNOXFileStream> Stream = FFileManager->OpenFile(StoreFileName(FileName), false, true, false);
  CheckReadPrivileges(String(FileName), *Stream);
}

bool TNOXLocalStoreManager::HoldsSignedFile(StringView FileName) {
  std::unique_ptr<TNOXFileStream> Stream = FFileManager->OpenFile(StoreFileName(FileName), false, true, false);
  TNOXStreamLock Lock(*Stream);
  return SignedAsArchive(*Stream, Stream->GetSize());
}

void TNOXLocalStoreManager::CheckRenamePrivileges(StringView FileToRename, StringView NewFileName) {
  if (FSessionManager->IsAdministrator()) return;
  const String Operation = FormatMsg(RenameFileText, {FileToRename, FStore->GetName(), NewFileName});
  // Refused by the name alone: a file that comes under the old name after this check is not
  // renamed to an administrator's name either.
  if (IsAdministratorsName(NewFileName)) FSessionManager->RaisePrivilegeError(Operation);
  // A file that is not there is not renamed: the rename fails for that.
  if (!HoldsFile(FileToRename)) return;
  CheckMayReplace(FileToRename);
  if (HasArchiveExtension(NewFileName) && !HoldsSignedFile(FileToRename))
    FSessionManager->RaisePrivilegeError(Operation);
}

bool TNOXLocalStoreManager::HoldsFile(StringView FileName) {
  // A name that is not bare is refused when the write begins; it names no file of the store.
  return IsBareFileName(FileName) && FFileManager->FileExists(StoreFileName(FileName));
}

String TNOXLocalStoreManager::WriteFileOperation(StringView FileName) const {
  return FormatMsg(WriteFileText, {FileName, FStore->GetName()});
}

String TNOXLocalStoreManager::CopyFileOperation(StringView FileToCopy, StringView NewFileName) {
  return FormatMsg(CopyFileText, {FileToCopy, NewFileName});
}

void TNOXLocalStoreManager::BeginWriteFile(const String& FileToWrite) {
  BeginStoreWrite(FileToWrite, WriteFileOperation(FileToWrite), TNOXStoreWriteSource::Raw);
}

void TNOXLocalStoreManager::BeginStoreWrite(const String& FileToWrite, StringView OperationText,
                                            TNOXStoreWriteSource Source) {
  CheckWritePrivileges(FileToWrite, OperationText, Source);
  StoreFileName(FileToWrite);  // 1306 for a name that is not bare, before the transfer is touched
  CancelFileTransfer();
  FFileStream = CreateTempFile(FileToWrite);
  FWriteFileName = FileToWrite;
  FWriteOperation = String(OperationText);
  FWriteSource = Source;
  FWriting = true;
}

std::unique_ptr<TNOXFileStream> TNOXLocalStoreManager::CreateTempFile(StringView FileName) {
  // Sixty random bits (the first sixteen digits of a random GUID) under an exclusive create: a
  // name nobody else's write or open reaches.
  String Unique;
  for (const char16_t Char : NewGUIDString())
    if (Char != u'{' && Char != u'-' && Unique.size() < 16) Unique += Char;
  StoreFileName(FileName);  // 1306 for a name that is not bare
  return FFileManager->CreateNewFile(GetStoreFullPath() + FittedName(FileName, u'.' + Unique + StoreTempExtension));
}

String TNOXLocalStoreManager::FittedName(StringView FileName, StringView Suffix) {
  // The name's start is kept as far as the folder takes names: a name the store holds near the
  // longest one still gets a working name (its start then names the file less fully).
  String Start(FileName);
  while (!Start.empty() && ToOSPath(Start + String(Suffix)).size() > NAME_MAX) {
    Start.pop_back();
    // A character outside the basic plane goes whole.
    if (!Start.empty() && Start.back() >= 0xD800 && Start.back() < 0xDC00) Start.pop_back();
  }
  return Start + String(Suffix);
}

int32_t TNOXLocalStoreManager::WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) {
  const int32_t Count = std::min(BytesToWrite, SourceStream.Available());
  if (!FWriting || Count <= 0) return 0;
  const int32_t Position = SourceStream.Position();
  const int32_t Written = FFileStream->Write(SourceStream.Memory() + Position, Count);
  if (Written <= 0) return 0;
  SourceStream.SetPosition(Position + Written);
  return Written;
}

void TNOXLocalStoreManager::CancelWriteFile() {
  if (!FWriting) return;
  FWriting = false;
  DiscardFile(FFileStream);
}

void TNOXLocalStoreManager::EndWriteFile() { FinishWrite(nullptr); }

String TNOXLocalStoreManager::EndWriteFileKeepingOlder() {
  String KeptOlder;
  FinishWrite(&KeptOlder);
  return KeptOlder;
}

void TNOXLocalStoreManager::FinishWrite(String* KeptOlder) {
  if (!FWriting) return;
  try {
    bool Signed = false;
    {
      TNOXStreamLock Lock(*FFileStream);
      Signed = SignedAsArchive(*FFileStream, FFileStream->GetSize());
    }
    CheckWrittenFile(FWriteFileName, FWriteOperation, FWriteSource, Signed);
  } catch (...) {
    CancelWriteFile();
    throw;
  }
  FWriting = false;
  CommitFile(FFileStream, FWriteFileName, FWriteOperation, KeptOlder);
}

void TNOXLocalStoreManager::CancelFileTransfer() {
  if (FReading) CancelReadFile();
  if (FWriting) CancelWriteFile();
}

void TNOXLocalStoreManager::CommitFile(std::unique_ptr<TNOXFileStream>& Stream, const String& FileName,
                                       StringView OperationText, String* KeptOlder) {
  // The temporary file stays open, and so this write's alone, from the check of its bytes through
  // its rename to the folder's sync: the bytes checked are the bytes renamed.
  const String TempName = Stream->FileName();
  const String FinalName = StoreFileName(FileName);
  std::unique_ptr<TNOXFileStream> Older;
  TPlacement Placement;
  try {
    Stream->Flush();
    RunCommitHook(TempName);
  } catch (...) {
    DiscardFile(Stream);
    throw;
  }
  // From the check of the older file through the folder's sync no other write, rename or delete
  // of the engine's acts in the folder.
  TNOXStoreFolderLock Lock(GetStoreFullPath());
  try {
    Older = HoldOlderFile(FileName, OperationText);
    Placement = PutInPlace(TempName, FileName, Older != nullptr, KeptOlder != nullptr);
  } catch (...) {
    DiscardFile(Stream);
    throw;
  }
  if (const int Error = SyncFolderOf(FinalName); Error != 0) TakeBackAndRaise(Stream, FinalName, Placement, Error);
  // The older file lies under the name the placement moved it to, held by this write.
  if (KeptOlder != nullptr)
    *KeptOlder = Placement.OlderAt;
  else if (!Placement.OlderAt.empty())
    (void)::unlink(ToOSPath(Placement.OlderAt).c_str());
  Older.reset();
  std::unique_ptr<TNOXFileStream> Written = std::move(Stream);
  Written->Close();
}

std::unique_ptr<TNOXFileStream> TNOXLocalStoreManager::HoldOlderFile(const String& FileName, StringView OperationText) {
  if (!HoldsFile(FileName)) return nullptr;
  // Held exclusively until the rename has lasted: one in use is not replaced (access denied), and
  // nobody else replaces it meanwhile. Whether it may be replaced is asked of the file held: it may
  // have come after the write began. One that another program deleted meanwhile is none.
  std::unique_ptr<TNOXFileStream> Older;
  try {
    Older = FFileManager->OpenFile(StoreFileName(FileName), true, true, false);
  } catch (...) {
    if (HoldsFile(FileName)) throw;
    return nullptr;
  }
  if (!FSessionManager->IsAdministrator()) {
    FSessionManager->CheckPrivilege(*FStore, prDrop, OperationText);
    CheckReadPrivileges(FileName, *Older);
  }
  return Older;
}

TNOXLocalStoreManager::TPlacement TNOXLocalStoreManager::PutInPlace(const String& TempName, const String& FileName,
                                                                    bool Replace, bool KeepAside) {
  // An older file (under the spelling it has on disk) is exchanged in one step, so that it is
  // there to be put back until the rename has lasted. Where the file system refuses the exchange,
  // or the caller keeps the older file, it is renamed aside first under an administrator's name,
  // and the new file takes the name it had. Without one (or once another program deleted it) no
  // file that came meanwhile is replaced.
  const String FinalName = StoreFileName(FileName);
  const std::string From = ToOSPath(TempName);
  if (Replace) {
    const std::string To = ResolveExistingPath(FinalName);
    int Error = 0;
    if (!KeepAside) {
      if (OSRename(From.c_str(), To.c_str(), RENAME_EXCHANGE) == 0) return {TPlacement::Exchanged, TempName};
      Error = errno;
    }
    if (KeepAside || RenameFlagRefused(Error)) {
      const String Aside = MoveAside(FileName);
      if (!Aside.empty()) return PutInPlaceOfAside(TempName, FinalName, To, Aside);
    } else if (Error != ENOENT) {
      FFileManager->RaiseCannotRenameFile(TempName, FinalName, GetOSErrorText(Error));
    }
  }
  if (const int Error = RenameNoReplace(From.c_str(), ToOSPath(FinalName).c_str())) {
    FFileManager->RaiseCannotRenameFile(TempName, FinalName, GetOSErrorText(Error));
  }
  return {TPlacement::New, String()};
}

TNOXLocalStoreManager::TPlacement TNOXLocalStoreManager::PutInPlaceOfAside(const String& TempName,
                                                                           const String& FinalName,
                                                                           const std::string& To,
                                                                           const String& Aside) {
  const int Error = RenameNoReplace(ToOSPath(TempName).c_str(), To.c_str());
  if (Error == 0) return {TPlacement::SetAside, Aside};
  const TUndo Undo = PutBackAside(Aside, To, FinalName);
  if (Undo.Done && Undo.SyncError == 0)
    FFileManager->RaiseCannotRenameFile(TempName, FinalName, GetOSErrorText(Error));
  // The new file goes with the raise (CommitFile discards it).
  const String Disk = Undo.Done ? FormatMsg(BackUnsyncedOlderText, {GetOSErrorText(Undo.SyncError), Aside})
                                : FormatMsg(NoneOlderAsideText, {Aside});
  RaiseCommitFailure(FinalName, FormatMsg(RsnCannotRenameFile, {TempName, FinalName, GetOSErrorText(Error)}), Disk);
}

String TNOXLocalStoreManager::MoveAside(const String& FileName) {
  const std::string From = ResolveExistingPath(StoreFileName(FileName));
  for (int32_t Number = 1;; ++Number) {
    const String Aside = GetStoreFullPath() + FittedName(FileName, u".Prior" + IntegerToStr(Number));
    const int Error = RenameNoReplace(From.c_str(), ToOSPath(Aside).c_str());
    if (Error == 0) return Aside;
    // The older file went meanwhile: there is nothing to keep.
    if (Error == ENOENT && !HoldsFile(FileName)) return String();
    if (Error != EEXIST) FFileManager->RaiseCannotRenameFile(FromUtf8(From), Aside, GetOSErrorText(Error));
  }
}

TNOXLocalStoreManager::TUndo TNOXLocalStoreManager::PutBackAside(const String& Aside, const std::string& To,
                                                                 const String& FinalName) noexcept {
  TUndo Undo;
  Undo.Done = RenameNoReplace(ToOSPath(Aside).c_str(), To.c_str()) == 0;
  if (Undo.Done) Undo.SyncError = SyncFolderOf(FinalName);
  return Undo;
}

void TNOXLocalStoreManager::TakeBackAndRaise(std::unique_ptr<TNOXFileStream>& Stream, const String& FinalName,
                                             const TPlacement& Placement, int SyncError) {
  // The rename may not last: the write fails, and the store is put back as it was. The caller is
  // told "nothing changed" (the failed rename) only once the folder durably holds what it held.
  const String TempName = Stream->FileName();
  const std::string Temp = ToOSPath(TempName);
  const std::string Final = ResolveExistingPath(FinalName);
  const String Failure = FormatMsg(RsnCannotRenameFile, {TempName, FinalName, GetOSErrorText(SyncError)});
  const bool Exchange = Placement.How == TPlacement::Exchanged;
  const bool NewBack = Exchange ? OSRename(Final.c_str(), Temp.c_str(), RENAME_EXCHANGE) == 0
                                : RenameNoReplace(Final.c_str(), Temp.c_str()) == 0;
  if (!NewBack) {
    Stream.reset();  // the new file stays under the name
    RaiseCommitFailure(FinalName, Failure,
                       Placement.OlderAt.empty() ? String(NewHeldText)
                                                 : FormatMsg(NewHeldOlderAsideText, {Placement.OlderAt}));
  }
  TUndo Undo;
  if (Placement.How == TPlacement::SetAside) {
    Undo = PutBackAside(Placement.OlderAt, Final, FinalName);
  } else {
    Undo.Done = true;
    Undo.SyncError = SyncFolderOf(FinalName);
  }
  if (!Undo.Done) {
    Stream.reset();
    RaiseCommitFailure(FinalName, Failure, FormatMsg(NoneBothAsideText, {TempName, Placement.OlderAt}));
  }
  if (Undo.SyncError != 0) {
    // A crash may still undo the put-back: the new file stays whole under its temporary name.
    Stream.reset();
    RaiseCommitFailure(FinalName, Failure, FormatMsg(BackUnsyncedNewText, {GetOSErrorText(Undo.SyncError), TempName}));
  }
  DiscardFile(Stream);
  // The failed rename, as the file layer raises it.
  throw ENOXException(ErrFileManager, FormatMsg(MsgFileManager, {Failure}));
}

void TNOXLocalStoreManager::RaiseCommitFailure(const String& FinalName, StringView Failure, StringView Disk) {
  throw ENOXException(ErrStore, FormatMsg(MsgStore, {FStore->GetTypeName(), FStore->GetName(),
                                                     FormatMsg(CommitFailureText, {Failure, FinalName, Disk})}));
}

void TNOXLocalStoreManager::DiscardFile(std::unique_ptr<TNOXFileStream>& Stream) {
  if (!Stream) return;
  // The name is this write's own (made exclusively, held open until now): unlinked before the
  // close, it is never another file of that name.
  (void)::unlink(ToOSPath(Stream->FileName()).c_str());
  Stream.reset();  // closes; errors of the close are swallowed
}

// ---- copy, rename, delete --------------------------------------------------------------------

void TNOXLocalStoreManager::CopyFile(const String& FileToCopy, const String& NewFileName) {
  const String Operation = CopyFileOperation(FileToCopy, NewFileName);
  CheckWritePrivileges(NewFileName, Operation, TNOXStoreWriteSource::Copy);
  const String SourceName = StoreFileName(FileToCopy);
  StoreFileName(NewFileName);  // 1306 for a name that is not bare, before the source is opened
  std::unique_ptr<TNOXFileStream> Source = FFileManager->OpenFile(SourceName, false, true, false);
  // The copy is read as a whole: a backup or update file is copied only by who may read it.
  CheckReadPrivileges(FileToCopy, *Source);
  {
    TNOXStreamLock Lock(*Source);
    CheckWrittenFile(NewFileName, Operation, TNOXStoreWriteSource::Copy, SignedAsArchive(*Source, Source->GetSize()));
  }
  std::unique_ptr<TNOXFileStream> Dest = CreateTempFile(NewFileName);
  TNOXLocalSessionManager& Session = *FSessionManager;
  bool Completed = false;
  try {
    Session.CopyFileStatusMessage(smStarted, *FStore, NewFileName);
    Session.StartProgress();
    try {
      Completed = CopyChunks(*Source, *Dest, FileToCopy, NewFileName);
    } catch (...) {
      Session.EndProgress();
      throw;
    }
    Session.EndProgress();
    Source->Close();
    Source.reset();
    if (Completed)
      CommitFile(Dest, NewFileName, Operation);
    else
      DiscardFile(Dest);
  } catch (...) {
    DiscardFile(Dest);
    Session.CopyFileStatusMessage(smNotCompleted, *FStore, FileToCopy);
    throw;
  }
  Session.CopyFileStatusMessage(Completed ? smCompleted : smNotCompleted, *FStore, FileToCopy);
}

bool TNOXLocalStoreManager::CopyChunks(TNOXFileStream& Source, TNOXFileStream& Dest, const String& FileToCopy,
                                       const String& NewFileName) {
  const int64_t Size = Source.GetSize();
  TNOXMemoryStream Buffer;
  Buffer.SetSize(StoreFileChunkSize);
  int64_t Done = 0;
  bool Continue = true;
  while (Continue && Done < Size) {
    const int32_t Wanted = int32_t(std::min<int64_t>(StoreFileChunkSize, Size - Done));
    const int32_t Count = Source.Read(Buffer.Memory(), Wanted);
    if (Count <= 0) FSessionManager->RaiseStoreReadError(*FStore, FileToCopy);
    Done += Count;
    Continue = FSessionManager->CheckProgressInterval(int32_t(Done * 100 / Size));
    if (Dest.Write(Buffer.Memory(), Count) != Count) FSessionManager->RaiseStoreWriteError(*FStore, NewFileName);
  }
  return Continue;
}

void TNOXLocalStoreManager::RenameFile(const String& FileToRename, const String& NewFileName) {
  const String OldName = StoreFileName(FileToRename);
  const String NewName = StoreFileName(NewFileName);
  TNOXStoreFolderLock Lock(GetStoreFullPath());
  // The store's names are opened without case: a second spelling of a file's name would stand in
  // for it, so a rename takes no name of another file, as the file layer takes no name in use.
  if (!SameTextIgnoreCase(FileToRename, NewFileName) && HoldsFile(NewFileName))
    FFileManager->RaiseCannotRenameFile(OldName, NewName, GetOSErrorText(EEXIST));
  CheckRenamePrivileges(FileToRename, NewFileName);
  FFileManager->RenameFile(OldName, NewName);
}

void TNOXLocalStoreManager::DeleteFile(const String& FileToDelete) {
  const String FullName = StoreFileName(FileToDelete);
  TNOXStoreFolderLock Lock(GetStoreFullPath());
  CheckMayReplace(FileToDelete);
  if (FFileManager->FileExists(FullName)) FFileManager->DeleteFile(FullName);
}

}  // namespace nox
