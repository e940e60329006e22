// The local store manager: one open store of a local session. A store is a named folder of the
// configuration that holds backup files, update files and any other files the engine reads or
// writes for the user. The manager locks the store in the configuration's lock file, creates its
// folder, lists its files (reading the headers of backup and update files), streams one file at a
// time in or out, and copies, renames and deletes files.
//
// Every file name handed to the manager is a bare name inside the store's folder: an empty name,
// one holding a separator or NUL, "." and ".." raise 1306 before any file is touched.
//
// Who may read, write, copy, rename and delete which file is decided by the rules in one table at
// the top of noxlocalstores.cpp, one function for each decision; the mixed store's differences are
// named there.
//
// A write goes into a temporary file of its own, made exclusively under a unique ".Tmp" name and
// held open from the check of its bytes through its rename to its name and the folder's sync, so
// that a store never holds a partial file under its real name and nobody changes the bytes checked
// before they are renamed. An abandoned or failed write removes its temporary file, and no write
// touches a file it did not make. The rename replaces an older file by an exchange, or where the
// file system refuses that, by renaming the older file aside under an administrator's ".PriorN"
// name first; a failed write tells exactly what its name then holds (TakeBackAndRaise).
//
// Backup and update file headers (read for listings; all integers little-endian, strings a 32-bit
// character count and the characters in the engine's character set):
//   HeaderLength int32 | SignatureDigest 16 bytes | Description | DatabaseName | DatabasePath |
//   CreatedOn int64 | CreatedBy | Compression int32 |
//   backup only: IncludesCatalog byte | CatalogLength int32 | Catalog (CatalogLength bytes,
//                beginning with its version as an int64 of ten-thousandths) |
//   TableCount int32 | per table: Name | backup only: CheckSum uint32 | Offset int64 | Size int64
// A header is outside input: its length is checked against the file and a cap before anything is
// allocated, every count against the bytes left; a header that fails any check lists the file as
// an ordinary one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "noxdefs.h"
#include "noxfilemgr.h"
#include "noxlocktype.h"
#include "noxstoremgr.h"

namespace nox {

class TNOXEngineManagerSettings;
class TNOXLocalSessionManager;
class TNOXMemoryStream;
class TNOXStore;

// The most header bytes a store listing reads from one backup or update file.
inline constexpr int32_t MaxStoreFileHeaderLength = 64 * 1024 * 1024;
// The most tables a backup or update file header may list.
inline constexpr int32_t MaxStoreFileTables = 4096;
// The bytes from a store file's start to the end of the signature that the header of a backup or
// update file carries after its length.
inline constexpr int32_t StoreFileSignatureEnd = 4 + 16;
// The extension of a store file while it is being written.
inline constexpr char16_t StoreTempExtension[] = u".Tmp";

// Where the bytes of a write into a store come from; what the write may make follows from it.
enum class TNOXStoreWriteSource {
  Raw,     // bytes the user supplies (a stream, a remote client's write, EXPORT)
  Copy,    // the bytes of a file of a store, read under the read rule (COPY FILE)
  Engine,  // the engine's own BACKUP or SAVE UPDATES
};

// The folder Path names, ending in a separator: Path itself when absolute, else Path inside the
// configuration folder ConfigPath. Empty when both are empty.
String ResolveConfigRelativePath(StringView ConfigPath, StringView Path);

// Reads the header of a backup (IsBackup) or update file, held in Header from its position after
// HeaderLength, into Entry's type, description, database, creation, compression, catalog and table
// fields. False (Entry then partly filled) when the header does not hold: a signature Settings
// does not accept, a count beyond the bytes left or above the table limit, or a field cut short.
bool ReadStoreFileHeaderRecord(TNOXMemoryStream& Header, bool IsBackup, const TNOXEngineManagerSettings& Settings,
                               TNOXStoreFile& Entry);

// The exclusive flock of a store's folder Folder (none when it cannot be opened), for the life of
// the object: held by every write while it puts its file in place, by a failed save while it puts
// its older file back, and by every rename and delete of a file of the store, so that none of them
// acts between another's check of a name and its rename. Readers do not take it.
class TNOXStoreFolderLock {
public:
  explicit TNOXStoreFolderLock(const String& Folder);
  ~TNOXStoreFolderLock();
  TNOXStoreFolderLock(const TNOXStoreFolderLock&) = delete;
  TNOXStoreFolderLock& operator=(const TNOXStoreFolderLock&) = delete;

private:
  int FHandle;
};

// For tests: installs Hook (empty: none), which every write into a local store runs with the full
// name of its finished temporary file between the check of its bytes and the rename that gives
// them their name; returns the hook it replaces.
using TNOXStoreCommitHook = std::function<void(const String& TempFileName)>;
TNOXStoreCommitHook SetStoreCommitHook(TNOXStoreCommitHook Hook);

class TNOXLocalStoreManager : public TNOXStoreManager {
public:
  // Manages StoreToManage for SessionManagerToUse; its files go through FileManagerToUse, a
  // manager of disk files (a write's file is renamed and synced on disk). None of the three is
  // owned.
  TNOXLocalStoreManager(TNOXStore* StoreToManage, TNOXFileManager* FileManagerToUse,
                        TNOXLocalSessionManager* SessionManagerToUse);
  // Closes the store with force; errors are swallowed.
  ~TNOXLocalStoreManager() override;

  TNOXStore& Store() const { return *FStore; }
  TNOXLocalSessionManager& SessionManager() const { return *FSessionManager; }
  TNOXFileManager& FileManager() const { return *FFileManager; }
  // The file being read or written; nullptr while no transfer is open.
  TNOXFileStream* FileStream() const { return FFileStream.get(); }
  int32_t UseCount() const { return FUseCount; }
  bool Reading() const { return FReading; }
  bool Writing() const { return FWriting; }

  // Locks the store with StoreLockType; on the first open creates its folder (401 when it cannot)
  // and marks it open; counts one use. A remote store raises 1306. A failure releases the lock
  // this call took.
  void Open(TNOXLockType StoreLockType) override;
  // Counts one use off; with ForceClose or at the last use cancels a pending transfer, marks the
  // store closed and releases its lock. Failures are logged ("Close Store") and raised again.
  void Close(bool ForceClose) override;
  // Takes the store's lock in the configuration's lock file (waiting by retries only); False when
  // it was held already or StoreLockType is ltNone; raises 300 when it cannot be had.
  bool LockStore(TNOXLockType StoreLockType);
  // Releases a held lock of StoreLockType.
  void UnlockStore(TNOXLockType StoreLockType);
  // For DROP STORE: under an exclusive lock, unless KeepContents, deletes the plain files of a local
  // store's folder and then the folder when it is empty. Raises 1306, touching nothing, when the
  // folder is also the configuration's folder or a database's.
  virtual void Drop(bool KeepContents);
  // Gives the store NewName under an exclusive lock; the folder keeps its name.
  virtual void Rename(const String& NewName);

  // The store's folder, ending in a separator (see ResolveConfigRelativePath).
  String GetStoreFullPath() const;

  // Refills FilesList with the files matching the pattern FilesToList ("*.*" is every file), with
  // what the headers of backup and update files say; a file that cannot be opened is left out.
  void RefreshFiles(const String& FilesToList) override;
  // Cancels a pending transfer, opens the file for reading and returns its size. A backup or
  // update file (CheckReadPrivileges) is read only by a user who may back up or restore the
  // database it holds, or an administrator (503): every reader of a store file begins here.
  int64_t BeginReadFile(const String& FileToRead) override;
  // Reads up to BytesToRead bytes into DestStream at its position (growing it as needed) and moves
  // the position past them; returns the count, 0 at the end or when no read is open.
  int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  // BeginStoreWrite of bytes the user supplies, with an operation text of its own: every write
  // into the store is checked.
  void BeginWriteFile(const String& FileToWrite) override;
  // Raises 503 naming OperationText unless the current user may write FileName into the store
  // from Source: Create on it, Drop too when a file of that name is there to be replaced (HoldsFile),
  // the right to read the file replaced (CheckMayReplace), no administrator's name
  // (IsAdministratorsName), and for bytes she supplies a name without the backup or update
  // extension, unless she is an administrator.
  void CheckWritePrivileges(StringView FileName, StringView OperationText, TNOXStoreWriteSource Source);
  // Cancels a pending transfer and starts writing FileToWrite into a temporary file of its own
  // (CreateTempFile) for an operation of the session's user (CheckWritePrivileges, 503 naming
  // OperationText); 1306 for a name that is not bare. EndWriteFile checks what was written against
  // Source.
  virtual void BeginStoreWrite(const String& FileToWrite, StringView OperationText, TNOXStoreWriteSource Source);
  // Writes up to BytesToWrite bytes from SourceStream's position and moves the position past them;
  // returns the count written, 0 when no write is open.
  int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) override;
  // Removes the written file and closes it.
  void CancelWriteFile() override;
  // Checks the written file (CheckWrittenFile: one the write may not make is removed, with 503),
  // then syncs it and gives it its name (CommitFile), replacing an older file of that name.
  void EndWriteFile() override;
  // EndWriteFile for a save that keeps the older file it replaces until the save has lasted where
  // hard links are refused: the older file is renamed aside to the first free "<name>.PriorN"
  // rather than exchanged, and stays there; returns that full name (empty when there was none).
  String EndWriteFileKeepingOlder();
  // Copies a file of the store in 64 KB chunks with progress and status messages, under the
  // privileges of a write from a copy (CheckWritePrivileges, CheckWrittenFile) and of a read of the
  // source (CheckReadPrivileges); a copy that is stopped or fails leaves no new file, and copying
  // a file onto itself leaves it intact.
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  // Renames a file inside the folder (CheckRenamePrivileges); the file manager's errors pass on,
  // and a name another file of the store holds, whatever its case, is refused as one in use.
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  // Deletes the file when it exists (CheckMayReplace).
  void DeleteFile(const String& FileToDelete) override;

  // 401 naming the store and Detail (the folder that cannot be made).
  [[noreturn]] virtual void RaisePathNotFoundError(StringView Detail);
  // Creates the store's folder when it is missing; 401 with the folder's path when it cannot.
  virtual void EnsurePathExists();
  // Cancels a pending read or write.
  virtual void CancelFileTransfer();

protected:
  // The full name of the bare file name FileName in the store's folder; 1306 for a name that is
  // not bare.
  String StoreFileName(StringView FileName) const;
  // True when the store holds a file named FileName (a bare name): a write of that name replaces it.
  virtual bool HoldsFile(StringView FileName);
  // Raises 503 unless the current user may replace, rename or delete the file FileName: an
  // administrator may, and so may whoever may read it (a backup or update file needs the right
  // to read it). Nothing is checked when the store holds no such file.
  virtual void CheckMayReplace(StringView FileName);
  // True when the store's file FileName, which is there, is signed (SignedAsArchive): its bytes
  // are the engine's.
  virtual bool HoldsSignedFile(StringView FileName);
  // Raises 503 unless the current user may rename FileToRename to NewFileName, beyond Alter on
  // the store: CheckMayReplace of the file, no administrator's name (IsAdministratorsName), and a
  // name with the backup or update extension only for a signed file, unless she is an
  // administrator.
  void CheckRenamePrivileges(StringView FileToRename, StringView NewFileName);
  // Raises 503 naming OperationText unless the current user may leave FileName, written from
  // Source, in the store: an administrator may leave any file; bytes she supplies must not be
  // signed (Signed), and a copy that is not signed must not take the backup or update extension.
  void CheckWrittenFile(StringView FileName, StringView OperationText, TNOXStoreWriteSource Source, bool Signed);
  // True when Stream, Size bytes from its start, carries the engine's signature where the header
  // of a backup or update file keeps it. Leaves Stream at its start.
  bool SignedAsArchive(TNOXStream& Stream, int64_t Size) const;
  // True when FileName has the backup or the update extension.
  bool HasArchiveExtension(StringView FileName) const;
  // True when FileName has the ".Tmp" extension or ".Prior" and a number (the engine's working
  // names): a file only an administrator reads, writes, copies, renames (from or to) or deletes.
  static bool IsAdministratorsName(StringView FileName);
  // Whether the current user may read a backup or update file whose header names DatabaseName
  // (empty when the header does not hold): Backup or Restore on that database of the configuration.
  virtual bool MayReadArchiveOf(const String& DatabaseName);
  // What a privilege error names for a write of FileName into the store that no statement of its
  // own makes (a stream saved into the store, a remote session's write).
  String WriteFileOperation(StringView FileName) const;
  // What a privilege error names for a copy of FileToCopy to NewFileName inside the store.
  static String CopyFileOperation(StringView FileToCopy, StringView NewFileName);

  // The write under way: the bare name it takes, the operation a refusal names and where its bytes
  // come from.
  String FWriteFileName;
  String FWriteOperation;
  TNOXStoreWriteSource FWriteSource = TNOXStoreWriteSource::Raw;
  // Fills Entry (named already) from the file's header through Stream; never raises.
  void ReadStoreFileHeader(TNOXStoreFile& Entry, TNOXFileStream& Stream);
  // Raises 503 unless the current user may read FileName, a file of FileSize bytes whose start
  // Start holds (the whole header, when it has one): an administrator may read any; a backup or
  // update file (by its header, whatever its name; or by its extension when the header does not
  // hold) needs Backup or Restore on the database its header names.
  void CheckReadPrivileges(const String& FileName, TNOXStream& Start, int64_t FileSize);

private:
  // Runs Action with the store locked with LockType; releases a lock it took in every case.
  void WhileLocked(TNOXLockType LockType, const std::function<void()>& Action);
  // Reads a backup (IsBackup) or update file header from the start of Stream, a file of FileSize
  // bytes, into Entry (its size included); False when the header is invalid.
  bool ReadArchiveHeader(TNOXStoreFile& Entry, TNOXStream& Stream, int64_t FileSize, bool IsBackup);
  // CheckReadPrivileges of the file FileName open as Stream, locked while its header is read.
  void CheckReadPrivileges(const String& FileName, TNOXFileStream& Stream);
  // Whether FileName, a file of FileSize bytes whose start Stream holds, is a backup or update file:
  // by its header, or by its extension when the header does not hold; DatabaseName gets the
  // database its header names (left empty when the header does not hold). Leaves Stream at its
  // start.
  bool IsArchive(const String& FileName, TNOXStream& Stream, int64_t FileSize, String& DatabaseName);
  // 1306 when Folder is also the configuration's folder or a database's.
  void CheckFolderNotShared(const String& Folder);
  // A new temporary file for the store's file FileName (1306 when not bare), made exclusively under
  // "<FileName>.<sixteen random hex digits>.Tmp" (FileName's start alone where the whole would pass
  // the longest name a folder takes) and held exclusively: no other write or open reaches it.
  std::unique_ptr<TNOXFileStream> CreateTempFile(StringView FileName);
  // Syncs the temporary file Stream, renames it to the bare name FileName while it is still open
  // (replacing an older file, HoldOlderFile) and syncs the folder, then closes it, all but the sync
  // of the file under the store's folder lock. A failure before the rename removes the written file
  // and leaves the older one under the name; after it, see TakeBackAndRaise. Stream is empty
  // afterwards in every case.
  // With KeptOlder, an older file is renamed aside and kept (its name in *KeptOlder) rather than
  // removed.
  void CommitFile(std::unique_ptr<TNOXFileStream>& Stream, const String& FileName, StringView OperationText,
                  String* KeptOlder = nullptr);
  // EndWriteFile, keeping the older file as CommitFile does with KeptOlder.
  void FinishWrite(String* KeptOlder);
  // The store's file FileName opened exclusively (access denied while in use), or nullptr when
  // there is none; raises 503 naming OperationText unless the current user may replace it (Drop on
  // the store, the right to read it), asked of the file held.
  std::unique_ptr<TNOXFileStream> HoldOlderFile(const String& FileName, StringView OperationText);
  // How a write's file took its name, and where the older file it replaced lies meanwhile (empty
  // when there was none): exchanged with it (the older one under the temporary name), or put in
  // its place once it was renamed aside under an administrator's ".PriorN" name.
  struct TPlacement {
    enum { New, Exchanged, SetAside } How = New;
    String OlderAt;
  };
  // What putting a file back did: whether it is back, and the error of the folder's sync after it
  // (0: synced).
  struct TUndo {
    bool Done = false;
    int SyncError = 0;
  };
  // Gives the synced file TempName the store's name FileName on disk: with Replace, in place of the
  // older file held (exchanged, or where the file system refuses that or KeepAside asks, after the
  // older one was renamed aside); without (or once the older one went meanwhile) without replacing
  // anything. Raises what happened when it cannot.
  TPlacement PutInPlace(const String& TempName, const String& FileName, bool Replace, bool KeepAside);
  // Renames TempName to To (the older file's spelling of FinalName on disk), whose older file lies
  // under Aside: the older one is put back when the rename fails, and the raise says where each
  // file lies unless the folder durably holds the older file again.
  TPlacement PutInPlaceOfAside(const String& TempName, const String& FinalName, const std::string& To,
                               const String& Aside);
  // Renames the store's file FileName, which is held, to the first free "<FileName>.PriorN" (its
  // start alone where the whole would be too long); returns that full name, empty when the file
  // went meanwhile.
  String MoveAside(const String& FileName);
  // Renames the older file at Aside back to To (FinalName's spelling on disk) and syncs the folder.
  TUndo PutBackAside(const String& Aside, const std::string& To, const String& FinalName) noexcept;
  // After the folder's sync failed with SyncError once Stream's file took the name FinalName as
  // Placement says: puts the older file (or no file) back and raises. The failed rename (600) when
  // the folder durably holds what it held before (the new file removed); else 1306 naming where
  // each file lies (RaiseCommitFailure). Stream is empty afterwards.
  [[noreturn]] void TakeBackAndRaise(std::unique_ptr<TNOXFileStream>& Stream, const String& FinalName,
                                     const TPlacement& Placement, int SyncError);
  // Raises 1306 with Failure and what the name FinalName holds (Disk).
  [[noreturn]] void RaiseCommitFailure(const String& FinalName, StringView Failure, StringView Disk);
  // FileName's start as far as the folder takes it with Suffix, then Suffix.
  static String FittedName(StringView FileName, StringView Suffix);
  // Removes the file of Stream, a temporary file of this manager's, then closes it (errors ignored).
  void DiscardFile(std::unique_ptr<TNOXFileStream>& Stream);
  // The copy loop of CopyFile; False when progress asked to stop.
  bool CopyChunks(TNOXFileStream& Source, TNOXFileStream& Dest, const String& FileToCopy, const String& NewFileName);

  TNOXLocalSessionManager* FSessionManager;
  TNOXStore* FStore;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  TNOXFileManager* FFileManager;
  std::unique_ptr<TNOXFileStream> FFileStream;
};

}  // namespace nox
