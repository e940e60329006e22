// Files on disk: one descriptor per file object, shared by all of its streams.
//
// Mapping to the operating system:
//   sharing          flock(LOCK_SH | LOCK_NB) for a shared open, LOCK_EX | LOCK_NB for an exclusive
//                    one or when the manager has exclusive access; a refused flock refuses the open
//   byte ranges      the file object's in-process lock list first (so two streams, sessions or
//                    threads of one process exclude each other), then an open-file-description
//                    lock (F_OFD_SETLK, never waiting) for other descriptors and processes; with
//                    exclusive access only the in-process list
//   read-only        a file without any write permission bit is "marked read-only"; a file that
//                    cannot be opened for writing is opened read-only
//   names            an existing file is found by its exact name first, then without case in its
//                    folder (also when it is created anew, so it is truncated, not doubled); a new
//                    file takes its name as given; renames never replace a file (RenameNoReplace);
//                    a create-only file (CreateNewFile) is made with O_EXCL under its exact name
//   times            creation time (statx birth time, else the change time) and last-write time,
//                    as local engine timestamps
// Every descriptor is opened with O_CLOEXEC. Operating-system failures become error 600 with the
// system's text, or the plain exception for size changes, flushes and closes.
//
// Background work (StartSync, StartSetSize) runs in a thread the file object keeps and joins: no
// later use that depends on it, no close and no destruction of the object goes past it. The
// descriptor (and with it the open file description, which holds the sharing and range locks) is
// closed only once such a thread has ended.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "noxfilemgr.h"

namespace nox {

class TNOXOSFile : public TNOXFile {
public:
  using TNOXFile::TNOXFile;
  // Waits for the background work, then closes the descriptor if it is still open.
  ~TNOXOSFile() override;

  int64_t GetFileSize() override;
  // Sets the end of the file; the position moves to the new size. Raises the plain OS error.
  void SetFileSize(int64_t Value) override;
  int64_t FileCreated() override;
  int64_t FileModified() override;
  // Creates (or truncates) the file on disk; a failure raises 600 "Cannot create file".
  std::unique_ptr<TNOXFileStream> CreateNew() override;
  // Opens the file on disk unless it is open already; a failure raises 600 "Cannot open file".
  std::unique_ptr<TNOXFileStream> Open(bool IsReadOnly) override;
  // Closes the descriptor with the last use, once a background sync has ended; raises the failure
  // of that sync (after the close) that no Flush raised yet.
  void Close() override;
  // Renames on disk without replacing; a failure raises 600 "Cannot rename the file".
  void Rename(const String& NewFileName) override;
  // Deletes on disk; a failure raises 600 "Cannot delete the file".
  void Delete() override;
  // Waits for a background sync and raises its failure (once); else syncs the data itself.
  void Flush() override;
  void StartWriteBack() override;
  // Starts the data sync in a background thread, unless one runs already. Its failure is kept for
  // the next Flush or Close: the system reports a write-back error once per open file description,
  // so the sync that meets it is the only one that learns of it.
  void StartSync() override;
  // ftruncate of a duplicate of the descriptor in a thread that every later use of the descriptor
  // waits for (of the descriptor itself, at once, when no duplicate or thread is to be had); a
  // failure is not reported (the file keeps bytes past the size asked for).
  void StartSetSize(int64_t Value) override;
  using TNOXFile::Read;
  int32_t Read(void* Buffer, int32_t Count) override;
  using TNOXFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Moves the file's position; a position before 0 raises the plain OS error.
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;

  // The descriptor, -1 while the file is closed.
  int PhysicalHandle() const { return FPhysicalHandle; }

protected:
  bool SetSystemLock(int64_t Offset, int64_t LockLength, bool LockIt) override;
  // Asks with F_OFD_GETLK what SetSystemLock would take: the write lock on the lock descriptor,
  // or the read lock on the file and the write lock on the side file.
  bool SystemLockFree(int64_t Offset, int64_t LockLength) override;
  // Asks with F_OFD_GETLK for a write lock on the lock descriptor (or on the file, whose read locks
  // every holder takes under the side file's scheme): each answer names one other holder's lock,
  // and the parts of the range before and after it are asked again.
  void SystemLocksIn(int64_t Offset, int64_t LockLength, TNOXFileLocks& Held, size_t MaxCount) override;

private:
  // Opens the descriptor and takes the sharing lock; returns 0 or the error code.
  int PhysicalOpen(bool Create);
  // Waits for the size change StartSetSize left running.
  void WaitForSetSize() {
    if (FSetSize.joinable()) FSetSize.join();
  }
  // Waits for the sync StartSync left running and keeps its failure, the first one not raised yet.
  void WaitForSync();
  // WaitForSync, then raises the failure kept (once).
  void RaiseSyncFailure();
  void OpenExisting();
  int64_t FileTime(bool Created);

  // Opens what range locks go through (once per open): the descriptor itself when it is open for
  // writing, else the file opened again for writing, else a side lock file (see Lock).
  void OpenLockHandles();
  void CloseLockHandles();

  int FPhysicalHandle = -1;
  // The descriptor that takes write locks (-1: none could be opened), and the side lock file.
  int FLockHandle = -1;
  int FSideLockHandle = -1;
  bool FLockHandlesOpened = false;
  int64_t FPosition = 0;
  std::thread FSync;                      // the sync StartSync left running
  std::atomic<bool> FSyncRunning{false};  // set by StartSync, cleared by its thread as it ends
  int FSyncResult = 0;                    // the thread's errno (0: synced); read once it is joined
  int FSyncError = 0;                     // a failed background sync no Flush or Close raised yet
  std::thread FSetSize;                   // the size change StartSetSize left running
};

class TNOXOSFileManager : public TNOXFileManager {
public:
  using TNOXFileManager::TNOXFileManager;

  bool VirtualOnly() const override { return false; }
  std::unique_ptr<TNOXFile> CreateFileObject() override;
  // Mask is a path whose name part may hold `*` wildcards ("*.*" is every name); names match
  // without case; folders are skipped.
  void GetFileNames(const String& Mask, bool IncludeExtensions, TNOXStringsList& FileNames) override;
  // True for an existing file or folder.
  bool FileExists(const String& Value, bool IsHidden = false) override;
  // 0 for a folder or a missing name.
  int64_t FileCreation(const String& Value, bool IsHidden = false) override;
  int64_t FileModification(const String& Value, bool IsHidden = false) override;
  int64_t FileSize(const String& Value, bool IsHidden = false) override;
  bool PathExists(const String& Value) override;
  // Creates the folder and every missing parent; True when it exists afterwards.
  bool CreatePath(const String& Value) override;
  // Removes an empty folder; True for an empty Value.
  bool DeletePath(const String& Value) override;
};

// The path on disk of an existing file: Name itself when it exists, else the first entry of its
// folder that equals its name without case; Name itself when nothing matches.
std::string ResolveExistingPath(StringView Name);

// The data sync of every disk file of the process: fdatasync, unless a test installed another
// (one that fails or waits); answers as fdatasync does.
int DataSync(int Handle);
// A sync of an open handle, answering as fdatasync and fsync do.
using TSyncFunction = int (*)(int Handle);
// Installs Sync in place of fdatasync for every disk file (nullptr: fdatasync again) and returns
// the one it replaces. For tests.
TSyncFunction SetDataSync(TSyncFunction Sync);
// Installs Sync in place of the fsync of a folder (SyncFolderOf; nullptr: fsync again) and returns
// the one it replaces. For tests.
TSyncFunction SetFolderSync(TSyncFunction Sync);

// The rename of every disk file of the process: renameat2 with Flags (0, RENAME_NOREPLACE or
// RENAME_EXCHANGE), unless a test installed another that answers as a file system refusing a flag
// or links does; answers as renameat2 does (0, or -1 with errno).
int OSRename(const char* From, const char* To, unsigned Flags);
// The hard link of every disk file of the process: link, unless a test installed another; answers
// as link does.
int OSLink(const char* From, const char* To);
using TRenameFunction = int (*)(const char* From, const char* To, unsigned Flags);
using TLinkFunction = int (*)(const char* From, const char* To);
// Installs Rename in place of renameat2 (nullptr: renameat2 again) and returns the one it replaces.
// For tests.
TRenameFunction SetOSRename(TRenameFunction Rename);
// Installs Link in place of link (nullptr: link again) and returns the one it replaces. For tests.
TLinkFunction SetOSLink(TLinkFunction Link);
// True for the errors with which a file system refuses a rename flag it does not know.
bool RenameFlagRefused(int Error);
// True for the errors with which a file system refuses hard links.
bool LinkRefused(int Error);
// Renames From to To unless something is under To; 0 or the system's error (EEXIST when To is
// taken). Where the file system refuses RENAME_NOREPLACE, To is checked to be absent and a plain
// rename follows: the engine's locks keep its own sessions and processes off To in between, but a
// program outside the engine that puts a file under To in that moment loses it.
int RenameNoReplace(const char* From, const char* To);

// Syncs the folder of the file FullName so that a rename in it survives a crash; returns the
// operating system's error of the sync, 0 when it succeeded or the folder cannot be opened for it.
int SyncFolderOf(const String& FullName);

}  // namespace nox
