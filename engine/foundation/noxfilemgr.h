// The file abstraction of the engine: file objects with an in-process list of locked byte ranges,
// the file manager's registry of files in use, file streams, and the path and extension helpers.
//
// Every engine file is created, opened, renamed and deleted through a file manager and read and
// written through a TNOXFileStream. Several streams of one manager share one file object (one
// operating-system descriptor); each stream keeps its own position. The registry is sorted by file
// name without case and trailing blanks.
//
// Paths are engine text. `\` and `/` both separate folders; ToOSPath turns every `\` into `/` at
// the operating-system boundary, and the helpers that add a separator add `/`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "noxcommon.h"
#include "noxdefs.h"
#include "noxstream.h"

namespace nox {

class TNOXEnvironment;
class TNOXFileManager;
class TNOXFileStream;
class TNOXStringsList;

// One locked byte range; EndOffset = BeginOffset + ByteLength - 1.
struct TNOXFileLock {
  int64_t BeginOffset = 0;
  int64_t EndOffset = 0;
  int64_t ByteLength = 0;
};
using TNOXFileLocks = std::vector<TNOXFileLock>;

// An engine file. Every operation runs inside the file's re-entrant section; the registry's
// section is always taken before it, never the other way round.
class TNOXFile {
public:
  explicit TNOXFile(TNOXFileManager* Owner);
  virtual ~TNOXFile();
  TNOXFile(const TNOXFile&) = delete;
  TNOXFile& operator=(const TNOXFile&) = delete;

  TNOXFileManager* FileManager() const { return FFileManager; }
  virtual int64_t GetFileSize() = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  // Creation and last-write time as engine timestamps (local time); 0 when unknown.
  virtual int64_t FileCreated() = 0;
  virtual int64_t FileModified() = 0;

  // Counts a use and returns a new writable stream over this file.
  virtual std::unique_ptr<TNOXFileStream> CreateNew();
  // Counts a use and returns a new stream, read-only when asked or when the file is.
  virtual std::unique_ptr<TNOXFileStream> Open(bool IsReadOnly);
  // Uncounts a use.
  virtual void Close();
  // Takes NewFileName as the file's name.
  virtual void Rename(const String& NewFileName);
  // Removes the file's contents from its store (nothing in the base).
  virtual void Delete() {}
  // Writes buffered data through (nothing in the base).
  virtual void Flush() {}
  // Starts writing the file's changed bytes to its store without waiting for them and without
  // making them durable: a later Flush then waits for less (nothing in the base).
  virtual void StartWriteBack() {}
  // Starts making the file's written bytes durable in a thread of its own, without waiting, unless
  // such a sync of the file is running already: a later Flush then waits for less. Only a hint: a
  // Flush is still what makes them durable (nothing in the base).
  virtual void StartSync() {}
  // SetFileSize where the caller need not wait for it: on disk the size is set in a thread of its
  // own, and the file's next use waits for it (the base sets it at once).
  virtual void StartSetSize(int64_t Value) { SetFileSize(Value); }
  // Reads up to Count bytes at the file's position; returns the count, -1 on failure. The array
  // form reads into Buffer from Offset and fails (-1) when the bytes would not fit.
  virtual int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Writes Count bytes at the file's position; returns the count, -1 on failure. The array form
  // fails (-1) when the bytes lie outside Buffer.
  virtual int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count);
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Moves the file's position; returns the new position.
  virtual int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) = 0;
  // Locks LockLength bytes from Offset in the in-process list and for other holders
  // (SetSystemLock); False when any byte is locked already (by anyone) or the range is empty or
  // negative.
  bool Lock(int64_t Offset, int64_t LockLength);
  // The same, but a lock of the list that ends right before Offset (else one that begins right
  // after the range) grows to take the range in: adjoining ranges locked this way are one entry of
  // the list (a run).
  bool LockAdjoining(int64_t Offset, int64_t LockLength);
  // Removes the lock that begins at Offset (LockLength is not compared); False when none does.
  bool Unlock(int64_t Offset, int64_t LockLength);
  // Unlocks every locked byte of the range, cutting or splitting the locks that reach past it;
  // False when no byte of it was locked.
  bool UnlockRange(int64_t Offset, int64_t LockLength);
  // Whether Lock of the range would succeed now, asked without taking it: no lock of the list
  // touches it and no other holder has a byte of it (SystemLockFree).
  bool LockFree(int64_t Offset, int64_t LockLength);
  // Adds to Held the locks that touch the range, each cut to the range: those of the in-process
  // list, then those of other holders of the file (SystemLocksIn), at most MaxCount in all. Asks
  // only. Another holder's adjoining ranges may come as one lock.
  void LocksIn(int64_t Offset, int64_t LockLength, TNOXFileLocks& Held, size_t MaxCount);

  void LockFileSection() { FFileSection.Enter(); }
  void UnlockFileSection() { FFileSection.Leave(); }

  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  void SetMarkedReadOnly(bool Value) { FMarkedReadOnly = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  // Whether the next create makes the file anew under its exact name and fails when it exists.
  bool CreateOnly() const { return FCreateOnly; }
  void SetCreateOnly(bool Value) { FCreateOnly = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  int32_t UseCount() const { return FUseCount; }
  int32_t NumLocks() const { return int32_t(FLocks.size()); }
  const TNOXFileLocks& FileLocks() const { return FLocks; }

protected:
  // The manager's errors, naming this file.
  void RaiseCannotCreateFile(int ErrorCode);
  void RaiseCannotOpenFile(int ErrorCode);
  void RaiseCannotRenameFile(const String& NewFileName, int ErrorCode);
  void RaiseCannotDeleteFile(int ErrorCode);
  // The plain exception carrying the operating system's text for ErrorCode.
  [[noreturn]] static void RaiseOSError(int ErrorCode);

  // Index of the lock that begins at Offset, or -1.
  int32_t FindLock(int64_t Offset) const;
  // Takes (LockIt) or gives back the range for other holders of the file; the list is already
  // changed. True in the base, whose files exist in this process only.
  virtual bool SetSystemLock(int64_t /*Offset*/, int64_t /*LockLength*/, bool /*LockIt*/) { return true; }
  // Whether other holders of the file leave the range free for SetSystemLock; asks only. True in
  // the base.
  virtual bool SystemLockFree(int64_t /*Offset*/, int64_t /*LockLength*/) { return true; }
  // Adds to Held, up to MaxCount entries, the locks other holders of the file have on the range,
  // each cut to it; asks only. Nothing in the base.
  virtual void SystemLocksIn(int64_t /*Offset*/, int64_t /*LockLength*/, TNOXFileLocks& /*Held*/,
                             size_t /*MaxCount*/) {}

private:
  std::unique_ptr<TNOXFileStream> MakeStream(bool IsReadOnly);
  // Whether no lock of the list touches Offset..End; At is where a lock of it would go. Under the
  // file's section.
  bool ListLeavesFree(int64_t Offset, int64_t End, TNOXFileLocks::iterator& At);

  TNOXFileManager* FFileManager;
  TNOXCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FCreateOnly = false;
  bool FHidden = false;
  String FFileName;
  int32_t FUseCount = 0;
  TNOXFileLocks FLocks;  // sorted by BeginOffset, never overlapping
};

// Holds a file's section for one scope.
class TNOXFileSection {
public:
  explicit TNOXFileSection(TNOXFile& File) : FFile(File) { FFile.LockFileSection(); }
  ~TNOXFileSection() { FFile.UnlockFileSection(); }
  TNOXFileSection(const TNOXFileSection&) = delete;
  TNOXFileSection& operator=(const TNOXFileSection&) = delete;

private:
  TNOXFile& FFile;
};

// Keeps the registry of files in use. The base manager is virtual only: its files exist in the
// registry alone, so its queries answer from the registry.
class TNOXFileManager {
public:
  // The environment is not owned.
  explicit TNOXFileManager(TNOXEnvironment* EnvironmentToUse);
  // Frees every registered file object, last first.
  virtual ~TNOXFileManager();
  TNOXFileManager(const TNOXFileManager&) = delete;
  TNOXFileManager& operator=(const TNOXFileManager&) = delete;

  TNOXEnvironment* Environment() const { return FEnvironment; }
  int32_t NumFiles() const { return int32_t(FFiles.size()); }
  // The registered file at Index (0-based, sorted by name).
  TNOXFile* Files(int32_t Index) const { return FFiles[size_t(Index)].get(); }

  virtual bool ExclusiveFileAccess() const { return false; }
  virtual bool VirtualOnly() const { return true; }
  virtual bool CaseInsensitive() const { return true; }
  virtual int64_t MaximumLockedFileSize() const { return 2000000000; }
  virtual int64_t MaximumFileSize() const { return 2000000000; }
  // A new, unregistered file object of this manager's kind.
  virtual std::unique_ptr<TNOXFile> CreateFileObject() = 0;
  // A new stream over FileToUse.
  virtual std::unique_ptr<TNOXFileStream> CreateFileStream(TNOXFile* FileToUse);

  // Raise 600 with the file manager's reason (an override must raise too).
  virtual void RaiseFileManagerError(StringView Msg);
  virtual void RaiseCannotCreateFile(StringView FileName, StringView OSErrorText);
  virtual void RaiseCannotOpenFile(StringView FileName, StringView OSErrorText);
  virtual void RaiseAccessDenied(StringView FileName);
  virtual void RaiseFileNotFound(StringView FileName);
  virtual void RaiseCannotRenameFile(StringView FileName, StringView NewFileName, StringView OSErrorText);
  virtual void RaiseCannotDeleteFile(StringView FileName, StringView OSErrorText);

  // Adds the names (without folder) of the files matching Mask, with or without extension.
  virtual void GetFileNames(const String& Mask, bool IncludeExtensions, TNOXStringsList& FileNames);
  // IsHidden is accepted for symmetry and has no effect.
  virtual bool FileExists(const String& Value, bool IsHidden = false);
  virtual int64_t FileCreation(const String& Value, bool IsHidden = false);
  virtual int64_t FileModification(const String& Value, bool IsHidden = false);
  virtual int64_t FileSize(const String& Value, bool IsHidden = false);
  virtual bool PathExists(const String&) { return true; }
  virtual bool CreatePath(const String&) { return true; }
  virtual bool DeletePath(const String&) { return true; }

  // Creates the file (an existing one is truncated) and returns a new stream over it.
  std::unique_ptr<TNOXFileStream> CreateFile(const String& Value, bool IsExclusive, bool IsTemporary, bool IsHidden);
  // Makes the file Value anew for this stream alone (exclusive): 600 "Cannot create file" when a
  // file of that exact name exists or is registered, so no other open's file is ever taken over.
  std::unique_ptr<TNOXFileStream> CreateNewFile(const String& Value);
  // Opens an existing file and returns a new stream over it.
  std::unique_ptr<TNOXFileStream> OpenFile(const String& Value, bool IsExclusive, bool IsReadOnly, bool IsHidden);
  // Renames a file that is not in use; never replaces an existing file.
  void RenameFile(const String& Value, const String& NewFileName);
  // Deletes a file that is not in use.
  void DeleteFile(const String& Value);
  // Binary search of the registry; on failure IndexPos is the insertion point.
  bool FindFile(StringView Value, int32_t& IndexPos) const;
  // Hands a file back when one of its streams goes: closes it and drops it from the registry when
  // that was its last stream (temporary files are deleted), also when the close raises, which it
  // raises afterwards. Called by the stream only.
  void ReleaseFile(TNOXFile* FileToRelease);

private:
  TNOXFile* FindRegistered(StringView Value) const;
  void Register(std::unique_ptr<TNOXFile> File);
  // A new file object named Value, registered before it is opened (a failed open unregisters it).
  TNOXFile* RegisterNew(const String& Value);
  std::unique_ptr<TNOXFile> Unregister(TNOXFile* File);

  TNOXEnvironment* FEnvironment;
  std::vector<std::unique_ptr<TNOXFile>> FFiles;
  TNOXReadWriteSection FFilesSection;
};

// A stream over an engine file with its own position. Freeing the stream hands the file back to
// its manager.
class TNOXFileStream : public TNOXStream {
public:
  // A stream at position 0 over FileToUse.
  explicit TNOXFileStream(TNOXFile* FileToUse);
  // Releases the file; errors of the release are swallowed (call Close to see them).
  ~TNOXFileStream() override;
  TNOXFileStream(const TNOXFileStream&) = delete;
  TNOXFileStream& operator=(const TNOXFileStream&) = delete;

  // Releases the file now; may raise. The stream is unusable afterwards.
  void Close();

  int64_t GetPosition() const override { return FPosition; }
  // Seeks the file from its beginning and keeps the result.
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override;
  // Sets the file's size and pulls a position beyond it back.
  void SetSize(int64_t Value) override;
  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override;
  // Reads or writes at this stream's position (the file's own position while LockStream holds);
  // returns the file's result, negative on failure.
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  // Writes buffered data of the file through.
  void Flush();
  // StartWriteBack of the file.
  void StartWriteBack() { FFileObject->StartWriteBack(); }
  // StartSync of the file.
  void StartSync() { FFileObject->StartSync(); }
  // StartSetSize of the file; a position beyond the new size is pulled back.
  void StartSetSize(int64_t Value);
  // Lock or Unlock of the file; True on success.
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // LockAdjoining and UnlockRange of the file.
  bool LockAdjoining(int64_t Offset, int64_t LockLength) { return FFileObject->LockAdjoining(Offset, LockLength); }
  bool UnlockRange(int64_t Offset, int64_t LockLength) { return FFileObject->UnlockRange(Offset, LockLength); }
  // LockFree of the file.
  bool LockFree(int64_t Offset, int64_t LockLength) { return FFileObject->LockFree(Offset, LockLength); }
  // LocksIn of the file.
  void LocksIn(int64_t Offset, int64_t LockLength, TNOXFileLocks& Held, size_t MaxCount) {
    FFileObject->LocksIn(Offset, LockLength, Held, MaxCount);
  }
  // Holds the file's section across several operations (nests); they then run at the file's own
  // position without re-seeking and without other streams in between.
  void LockStream();
  // Leaves one level of LockStream; nothing when none is held.
  void UnlockStream();

  TNOXFile* FileObject() const { return FFileObject; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int32_t LockCount() const { return FLockCount; }
  const String& FileName() const { return FFileObject->FileName(); }
  bool MarkedReadOnly() const { return FFileObject->MarkedReadOnly(); }
  bool Hidden() const { return FFileObject->Hidden(); }
  bool Temporary() const { return FFileObject->Temporary(); }
  int64_t Created() const { return FFileObject->FileCreated(); }
  int64_t Modified() const { return FFileObject->FileModified(); }

private:
  template <typename Transfer>
  int32_t Transfer_(Transfer transfer);

  TNOXFile* FFileObject;
  bool FExclusive = false;
  bool FReadOnly = false;
  int64_t FPosition = 0;
  int32_t FLockCount = 0;
};

// Holds a file stream's lock (LockStream) for one scope.
class TNOXStreamLock {
public:
  explicit TNOXStreamLock(TNOXFileStream& Stream) : FStream(Stream) { FStream.LockStream(); }
  ~TNOXStreamLock() { FStream.UnlockStream(); }
  TNOXStreamLock(const TNOXStreamLock&) = delete;
  TNOXStreamLock& operator=(const TNOXStreamLock&) = delete;

private:
  TNOXFileStream& FStream;
};

// ---- Paths and extensions (`\` and `/` both separate; extensions carry their dot) ------------

// The path as the operating system takes it: UTF-8, every `\` turned into `/`.
std::string ToOSPath(StringView Path);
// True when Path does not start with a separator and holds no drive (":\" or ":/").
bool IsRelativePath(StringView Path);
// The text before the last separator (the folder); the whole text when there is none.
String StripFileName(StringView Value);
// The text after the last separator (the name); the whole text when there is none.
String StripFilePath(StringView Value);
// Removes the extension of the name part; with a non-empty Extension only when it matches
// without case.
String RemoveFileExtension(StringView Value, StringView Extension = {});
// The extension of the name part, dot included; empty when the name has no dot.
String GetFileExtension(StringView Value);
// The name with its extension replaced by NewExtension; unchanged when the name has no dot.
String ReplaceFileExtension(StringView Value, StringView NewExtension);
// The trimmed name with Extension replaced by NewExtension when it carries Extension (without
// case), else with NewExtension appended.
String ForceFileExtension(StringView Value, StringView Extension, StringView NewExtension);
// Trimmed of blanks and line breaks, with a separator (`/`) appended unless empty or present.
String AddTrailingBackslash(StringView Path);
// Trimmed of blanks and line breaks, with one trailing separator removed.
String StripTrailingBackslash(StringView Path);

}  // namespace nox
