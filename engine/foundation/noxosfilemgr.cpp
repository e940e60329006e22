// Files on disk through open/pread/pwrite, flock sharing and open-file-description range locks.
#include "noxosfilemgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "noxdatetime.h"
#include "noxfileobserver.h"
#include "noxcollation.h"
#include "noxstring.h"
#include "noxstrings.h"

namespace nox {
namespace {

// The description of a lock of the type on the range.
struct flock RangeOf(short type, int64_t offset, int64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  return range;
}

// Sets or clears (F_UNLCK) an open-file-description lock on a range; never waits.
bool SetRangeLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock range = RangeOf(type, offset, length);
  return fd >= 0 && fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether an open-file-description lock of the type could be set on the range now (another
// description holds no conflicting lock); asks only.
bool RangeLockFree(int fd, short type, int64_t offset, int64_t length) {
  struct flock range = RangeOf(type, offset, length);
  return fd >= 0 && fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK;
}

// Closes a descriptor if open and marks it closed.
void CloseHandle(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A local engine timestamp of a file time; 0 when it cannot be converted.
int64_t LocalTimeStamp(const struct timespec& time) {
  struct tm local {};
  if (localtime_r(&time.tv_sec, &local) == nullptr) return 0;
  TNOXTimeStampParts parts;
  parts.Year = local.tm_year + 1900;
  parts.Month = local.tm_mon + 1;
  parts.Day = local.tm_mday;
  parts.Hour = local.tm_hour;
  parts.Minute = local.tm_min;
  parts.Second = std::min(local.tm_sec, 59);
  parts.MSecond = int32_t(time.tv_nsec / 1000000);
  int64_t timeStamp = 0;
  return EncodeTimeStamp(parts, false, timeStamp) ? timeStamp : 0;
}

// Creation (birth) time where the file system keeps one, else the last status change.
struct timespec CreationTime(int dirFd, const char* path, int flags) {
  struct statx info {};
  if (statx(dirFd, path, flags, STATX_BTIME | STATX_CTIME, &info) != 0) return timespec{};
  const struct statx_timestamp& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
  return timespec{stamp.tv_sec, long(stamp.tv_nsec)};
}

// Repeats a transfer until Count bytes moved, the end came (reads) or it failed; -1 on failure.
template <typename Step>
int32_t TransferAll(int32_t Count, Step step) {
  int32_t done = 0;
  while (done < Count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += int32_t(n);
  }
  return done;
}

// A file name sought in a folder without case, as the engine's text compares it (UpperCaseTable).
// A name of ASCII characters alone is compared byte by byte, so that a folder of many entries (the
// temporary folder, where every result table's files are made) costs no text conversion per entry:
// no other character's upper case is an ASCII one, so an entry with any other cannot be that name.
class TFolderEntryName {
public:
  explicit TFolderEntryName(std::string_view Bytes)
      : FBytes(Bytes), FAscii(IsAscii(Bytes)), FText(FAscii ? String() : FromUtf8(Bytes)) {}

  // Whether the folder entry Entry is this name without case.
  bool Matches(std::string_view Entry) const {
    if (FAscii) return Entry.size() == FBytes.size() && IsAscii(Entry) && CompareTextCodeOrder(Entry, FBytes, true) == 0;
    const String Text = FromUtf8(Entry);
    return Text.size() == FText.size() && SameTextIgnoreCase(Text, FText);
  }

private:
  static bool IsAscii(std::string_view Bytes) {
    return std::all_of(Bytes.begin(), Bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  std::string_view FBytes;
  bool FAscii;
  String FText;
};

// The data sync a test installed in place of fdatasync; nullptr for fdatasync.
std::atomic<int (*)(int)> GDataSync{nullptr};
// The folder sync a test installed in place of fsync; nullptr for fsync.
std::atomic<int (*)(int)> GFolderSync{nullptr};

// The rename and link a test installed in place of renameat2 and link; nullptr for those.
std::atomic<TRenameFunction> GRename{nullptr};
std::atomic<TLinkFunction> GLink{nullptr};

}  // namespace

int DataSync(int Handle) {
  int (*const Sync)(int) = GDataSync.load();
  return Sync != nullptr ? Sync(Handle) : fdatasync(Handle);
}

TSyncFunction SetDataSync(TSyncFunction Sync) { return GDataSync.exchange(Sync); }

TSyncFunction SetFolderSync(TSyncFunction Sync) { return GFolderSync.exchange(Sync); }

int OSRename(const char* From, const char* To, unsigned Flags) {
  const TRenameFunction Rename = GRename.load();
  return Rename != nullptr ? Rename(From, To, Flags) : renameat2(AT_FDCWD, From, AT_FDCWD, To, Flags);
}

int OSLink(const char* From, const char* To) {
  const TLinkFunction Link = GLink.load();
  return Link != nullptr ? Link(From, To) : ::link(From, To);
}

TRenameFunction SetOSRename(TRenameFunction Rename) { return GRename.exchange(Rename); }

TLinkFunction SetOSLink(TLinkFunction Link) { return GLink.exchange(Link); }

bool RenameFlagRefused(int Error) { return Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP; }

bool LinkRefused(int Error) { return Error == EPERM || Error == EOPNOTSUPP || Error == ENOSYS; }

int RenameNoReplace(const char* From, const char* To) {
  if (OSRename(From, To, RENAME_NOREPLACE) == 0) return 0;
  if (!RenameFlagRefused(errno)) return errno;
  // The file system has no such rename. The engine's own locks keep its sessions and processes off
  // the name, so for them a check that nothing is there, then a plain rename, is the same.
  struct stat Target {};
  if (::lstat(To, &Target) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return OSRename(From, To, 0) == 0 ? 0 : errno;
}

std::string ResolveExistingPath(StringView Name) {
  const std::string path = ToOSPath(Name);
  struct stat info {};
  if (path.empty() || lstat(path.c_str(), &info) == 0) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const TFolderEntryName wanted(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1));
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string found = path;
  while (const dirent* entry = readdir(dir)) {
    if (wanted.Matches(entry->d_name)) {
      found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

int SyncFolderOf(const String& FullName) {
  const std::string Path = ResolveExistingPath(FullName);
  const size_t Slash = Path.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Path.substr(0, Slash == 0 ? 1 : Slash);
  const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Handle < 0) return 0;
  int (*const Sync)(int) = GFolderSync.load();
  const int Error = (Sync != nullptr ? Sync(Handle) : ::fsync(Handle)) == 0 ? 0 : errno;
  ::close(Handle);
  if (TNOXFileObserver* Observer = FileObserver(); Observer != nullptr && Error == 0) Observer->FolderSynced(Folder);
  // Folders of some file systems cannot be synced at all; that is no failure of the rewrite.
  return Error == EINVAL || Error == EROFS ? 0 : Error;
}

// ---- TNOXOSFile ------------------------------------------------------------------------------

TNOXOSFile::~TNOXOSFile() {
  // A background sync's failure still kept here is dropped: it is raised by the next Flush and by
  // Close, and every commit that relies on the file (the rollback journal, the only file synced in
  // the background) flushes it before it writes anything that needs its bytes on disk. A file freed
  // without either was given up after a failure its owner raised already.
  WaitForSync();
  WaitForSetSize();
  CloseLockHandles();
  if (FPhysicalHandle >= 0) ::close(FPhysicalHandle);
}

void TNOXOSFile::CloseLockHandles() {
  if (FLockHandle != FPhysicalHandle) CloseHandle(FLockHandle);
  FLockHandle = -1;
  CloseHandle(FSideLockHandle);
  FLockHandlesOpened = false;
}

void TNOXOSFile::OpenLockHandles() {
  if (FLockHandlesOpened || FPhysicalHandle < 0) return;
  FLockHandlesOpened = true;
  if (!ReadOnly()) {
    FLockHandle = FPhysicalHandle;
    return;
  }
  // A write lock needs a descriptor open for writing: the same file opened again, where allowed.
  const std::string self = "/proc/self/fd/" + std::to_string(FPhysicalHandle);
  FLockHandle = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
  if (FLockHandle >= 0) return;
  // Otherwise a read lock on the file keeps out writers, and a write lock on a side file named after
  // the file's identity keeps out the other readers.
  struct stat info {};
  if (fstat(FPhysicalHandle, &info) != 0) return;
  const std::string side = "/tmp/.nox-" + std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino) + ".lock";
  FSideLockHandle = ::open(side.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (FSideLockHandle >= 0) fchmod(FSideLockHandle, 0666);  // other users' readers lock it too
}

int TNOXOSFile::PhysicalOpen(bool Create) {
  WaitForSetSize();
  // A temporary file is made under a name the engine chose anew: no other spelling of it is sought
  // in its folder (the temporary folder may hold many entries). A create-only file is made under its
  // exact name or not at all (O_EXCL): it is never an existing file that another open reaches.
  const bool createOnly = Create && CreateOnly();
  const std::string path = Create && (Temporary() || createOnly) ? ToOSPath(FileName()) : ResolveExistingPath(FileName());
  const int access = ReadOnly() ? O_RDONLY : O_RDWR;
  const int fd = ::open(path.c_str(), access | O_CLOEXEC | (Create ? O_CREAT : 0) | (createOnly ? O_EXCL : 0), 0666);
  if (fd < 0) return errno;
  const bool exclusive = Exclusive() || FileManager()->ExclusiveFileAccess();
  // Truncate only once the sharing lock is ours: a file held elsewhere keeps its contents.
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 || (Create && ftruncate(fd, 0) != 0)) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  FPhysicalHandle = fd;
  FPosition = 0;
  if (TNOXFileObserver* Observer = FileObserver(); Observer != nullptr && Create) Observer->FileCreated(path);
  return 0;
}

std::unique_ptr<TNOXFileStream> TNOXOSFile::CreateNew() {
  {
    TNOXFileSection section(*this);
    SetReadOnly(false);
    SetMarkedReadOnly(false);
    if (const int error = PhysicalOpen(true)) RaiseCannotCreateFile(error);
  }
  return TNOXFile::CreateNew();
}

void TNOXOSFile::OpenExisting() {
  SetReadOnly(false);
  SetMarkedReadOnly(false);
  struct stat info {};
  if (stat(ResolveExistingPath(FileName()).c_str(), &info) != 0) RaiseCannotOpenFile(ENOENT);
  if (S_ISDIR(info.st_mode)) RaiseCannotOpenFile(EISDIR);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    SetReadOnly(true);
    SetMarkedReadOnly(true);
  }
  int error = PhysicalOpen(false);
  if (error != 0 && !ReadOnly()) {
    SetReadOnly(true);
    error = PhysicalOpen(false);
  }
  if (error != 0) RaiseCannotOpenFile(error);
}

std::unique_ptr<TNOXFileStream> TNOXOSFile::Open(bool IsReadOnly) {
  {
    TNOXFileSection section(*this);
    if (UseCount() == 0 && FPhysicalHandle < 0) OpenExisting();
  }
  return TNOXFile::Open(IsReadOnly);
}

void TNOXOSFile::Close() {
  TNOXFileSection section(*this);
  TNOXFile::Close();
  if (UseCount() > 0 || FPhysicalHandle < 0) return;
  WaitForSync();
  WaitForSetSize();
  CloseLockHandles();
  const int fd = FPhysicalHandle;
  FPhysicalHandle = -1;
  const int CloseError = ::close(fd) == 0 ? 0 : errno;
  RaiseSyncFailure();
  if (CloseError != 0) RaiseOSError(CloseError);
}

void TNOXOSFile::Rename(const String& NewFileName) {
  const std::string from = ResolveExistingPath(FileName());
  const std::string to = ToOSPath(NewFileName);
  if (const int Error = RenameNoReplace(from.c_str(), to.c_str())) RaiseCannotRenameFile(NewFileName, Error);
  if (TNOXFileObserver* Observer = FileObserver()) Observer->FileRenamed(from, to);
  TNOXFile::Rename(NewFileName);
}

void TNOXOSFile::Delete() {
  {
    TNOXFileSection section(*this);
    WaitForSetSize();
  }
  // A temporary file goes under the exact name it was made with, never a file of another spelling.
  const std::string path = Temporary() ? ToOSPath(FileName()) : ResolveExistingPath(FileName());
  if (unlink(path.c_str()) != 0) RaiseCannotDeleteFile(errno);
  if (TNOXFileObserver* Observer = FileObserver()) Observer->FileDeleted(path);
}

void TNOXOSFile::Flush() {
  TNOXFileSection section(*this);
  WaitForSetSize();
  RaiseSyncFailure();
  if (FPhysicalHandle >= 0 && DataSync(FPhysicalHandle) != 0) RaiseOSError(errno);
  if (TNOXFileObserver* Observer = FileObserver(); Observer != nullptr && FPhysicalHandle >= 0)
    Observer->FileSynced(ToOSPath(FileName()));
}

void TNOXOSFile::StartWriteBack() {
  TNOXFileSection section(*this);
  WaitForSetSize();
  // Only a hint: a failure changes nothing the next Flush does not report.
  if (FPhysicalHandle >= 0) (void)sync_file_range(FPhysicalHandle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TNOXOSFile::StartSync() {
  TNOXFileSection section(*this);
  WaitForSetSize();
  if (FPhysicalHandle < 0 || FSyncRunning) return;
  // The last sync has ended: its thread is joined (its failure kept) before the next one starts.
  WaitForSync();
  FSyncRunning = true;
  try {
    // The descriptor stays open while the thread runs: Close and the destructor wait for it.
    FSync = std::thread([this, Handle = FPhysicalHandle] {
      FSyncResult = DataSync(Handle) == 0 ? 0 : errno;
      FSyncRunning = false;
    });
  } catch (const std::system_error&) {
    // Without a thread the sync is left to the next Flush.
    FSyncRunning = false;
  }
}

void TNOXOSFile::WaitForSync() {
  if (!FSync.joinable()) return;
  FSync.join();
  if (FSyncError == 0) FSyncError = FSyncResult;
  FSyncResult = 0;
}

void TNOXOSFile::RaiseSyncFailure() {
  WaitForSync();
  if (FSyncError == 0) return;
  const int Error = FSyncError;
  FSyncError = 0;
  RaiseOSError(Error);
}

int64_t TNOXOSFile::GetFileSize() {
  TNOXFileSection section(*this);
  WaitForSetSize();
  struct stat info {};
  if (FPhysicalHandle < 0 || fstat(FPhysicalHandle, &info) != 0) RaiseOSError(FPhysicalHandle < 0 ? EBADF : errno);
  return info.st_size;
}

void TNOXOSFile::SetFileSize(int64_t Value) {
  TNOXFileSection section(*this);
  WaitForSetSize();
  if (Value < 0) RaiseOSError(EINVAL);
  if (FPhysicalHandle < 0 || ftruncate(FPhysicalHandle, Value) != 0) RaiseOSError(FPhysicalHandle < 0 ? EBADF : errno);
  if (TNOXFileObserver* Observer = FileObserver()) Observer->FileResized(ToOSPath(FileName()), Value);
  FPosition = Value;
}

void TNOXOSFile::StartSetSize(int64_t Value) {
  TNOXFileSection section(*this);
  WaitForSetSize();
  if (Value < 0) RaiseOSError(EINVAL);
  if (FPhysicalHandle < 0) RaiseOSError(EBADF);
  // Without a descriptor or a thread to spare the size is set here. A failure is not reported
  // either way: the caller's work is done (a journal's commit has ended), and only space is lost.
  const int Handle = fcntl(FPhysicalHandle, F_DUPFD_CLOEXEC, 0);
  bool Started = false;
  if (Handle >= 0) {
    try {
      FSetSize = std::thread([Handle, Value] {
        (void)ftruncate(Handle, Value);
        close(Handle);
      });
      Started = true;
    } catch (const std::system_error&) {
      close(Handle);
    }
  }
  if (!Started) (void)ftruncate(FPhysicalHandle, Value);
  if (TNOXFileObserver* Observer = FileObserver()) Observer->FileResized(ToOSPath(FileName()), Value);
  FPosition = Value;
}

int64_t TNOXOSFile::FileTime(bool Created) {
  if (FPhysicalHandle < 0) return 0;
  if (Created) return LocalTimeStamp(CreationTime(FPhysicalHandle, "", AT_EMPTY_PATH));
  struct stat info {};
  return fstat(FPhysicalHandle, &info) == 0 ? LocalTimeStamp(info.st_mtim) : 0;
}

int64_t TNOXOSFile::FileCreated() { return FileTime(true); }

int64_t TNOXOSFile::FileModified() { return FileTime(false); }

int64_t TNOXOSFile::Seek(int64_t Offset, TNOXStreamOrigin Origin) {
  TNOXFileSection section(*this);
  int64_t target = FPosition;
  switch (Origin) {
    case orBeginning: target = Offset; break;
    case orCurrent: target = FPosition + Offset; break;
    case orEnd: target = GetFileSize() + Offset; break;
  }
  if (target < 0) RaiseOSError(EINVAL);
  FPosition = target;
  return FPosition;
}

int32_t TNOXOSFile::Read(void* Buffer, int32_t Count) {
  TNOXFileSection section(*this);
  WaitForSetSize();
  if (Count < 0 || FPhysicalHandle < 0) return -1;
  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  const int32_t done =
      TransferAll(Count, [&](int32_t at) { return pread(FPhysicalHandle, bytes + at, size_t(Count - at), FPosition + at); });
  if (done > 0) FPosition += done;
  return done;
}

int32_t TNOXOSFile::Write(const void* Buffer, int32_t Count) {
  TNOXFileSection section(*this);
  WaitForSetSize();
  if (Count < 0 || FPhysicalHandle < 0) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(Buffer);
  const int32_t done =
      TransferAll(Count, [&](int32_t at) { return pwrite(FPhysicalHandle, bytes + at, size_t(Count - at), FPosition + at); });
  if (TNOXFileObserver* Observer = FileObserver(); Observer != nullptr && done > 0)
    Observer->FileWritten(ToOSPath(FileName()), FPosition, bytes, done);
  if (done > 0) FPosition += done;
  return done;
}

bool TNOXOSFile::SetSystemLock(int64_t Offset, int64_t LockLength, bool LockIt) {
  if (FileManager()->ExclusiveFileAccess()) return true;
  if (!LockIt) {
    if (FLockHandle >= 0) return SetRangeLock(FLockHandle, F_UNLCK, Offset, LockLength);
    const bool side = SetRangeLock(FSideLockHandle, F_UNLCK, Offset, LockLength);
    return SetRangeLock(FPhysicalHandle, F_UNLCK, Offset, LockLength) && side;
  }
  // Range locks are exclusive whoever asks, also on a file opened read-only.
  OpenLockHandles();
  if (FLockHandle >= 0) return SetRangeLock(FLockHandle, F_WRLCK, Offset, LockLength);
  if (!SetRangeLock(FPhysicalHandle, F_RDLCK, Offset, LockLength)) return false;
  if (SetRangeLock(FSideLockHandle, F_WRLCK, Offset, LockLength)) return true;
  SetRangeLock(FPhysicalHandle, F_UNLCK, Offset, LockLength);
  return false;
}

bool TNOXOSFile::SystemLockFree(int64_t Offset, int64_t LockLength) {
  if (FileManager()->ExclusiveFileAccess()) return true;
  OpenLockHandles();
  if (FLockHandle >= 0) return RangeLockFree(FLockHandle, F_WRLCK, Offset, LockLength);
  return RangeLockFree(FPhysicalHandle, F_RDLCK, Offset, LockLength) &&
         RangeLockFree(FSideLockHandle, F_WRLCK, Offset, LockLength);
}

void TNOXOSFile::SystemLocksIn(int64_t Offset, int64_t LockLength, TNOXFileLocks& Held, size_t MaxCount) {
  if (FileManager()->ExclusiveFileAccess()) return;
  OpenLockHandles();
  const int fd = FLockHandle >= 0 ? FLockHandle : FPhysicalHandle;
  // Parts of the range still to ask, first and last byte.
  std::vector<std::pair<int64_t, int64_t>> parts{{Offset, Offset + LockLength - 1}};
  while (!parts.empty() && Held.size() < MaxCount) {
    const auto [first, last] = parts.back();
    parts.pop_back();
    struct flock range = RangeOf(F_WRLCK, first, last - first + 1);
    if (fd < 0 || fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) continue;
    const int64_t begin = std::max<int64_t>(range.l_start, first);
    const int64_t end = range.l_len == 0 ? last : std::min<int64_t>(range.l_start + range.l_len - 1, last);
    Held.push_back(TNOXFileLock{begin, end, end - begin + 1});
    if (begin > first) parts.push_back({first, begin - 1});
    if (end < last) parts.push_back({end + 1, last});
  }
}

// ---- TNOXOSFileManager -----------------------------------------------------------------------

std::unique_ptr<TNOXFile> TNOXOSFileManager::CreateFileObject() { return std::make_unique<TNOXOSFile>(this); }

void TNOXOSFileManager::GetFileNames(const String& Mask, bool IncludeExtensions, TNOXStringsList& FileNames) {
  const String folder = StripFileName(Mask);
  const bool hasFolder = folder.size() != Mask.size();
  String pattern = StripFilePath(Mask);
  if (pattern == u"*.*") pattern.assign(1, u'*');
  DIR* dir = opendir(!hasFolder ? "." : folder.empty() ? "/" : ToOSPath(folder).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const String name = FromUtf8(entry->d_name);
    if (!MatchesWildcard(name, pattern, 0, false)) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || S_ISDIR(info.st_mode)) continue;
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
  closedir(dir);
}

bool TNOXOSFileManager::FileExists(const String& Value, bool) {
  struct stat info {};
  return stat(ResolveExistingPath(Value).c_str(), &info) == 0;
}

int64_t TNOXOSFileManager::FileCreation(const String& Value, bool) {
  struct stat info {};
  const std::string path = ResolveExistingPath(Value);
  if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return LocalTimeStamp(CreationTime(AT_FDCWD, path.c_str(), 0));
}

int64_t TNOXOSFileManager::FileModification(const String& Value, bool) {
  struct stat info {};
  if (stat(ResolveExistingPath(Value).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return LocalTimeStamp(info.st_mtim);
}

int64_t TNOXOSFileManager::FileSize(const String& Value, bool) {
  struct stat info {};
  if (stat(ResolveExistingPath(Value).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return info.st_size;
}

bool TNOXOSFileManager::PathExists(const String& Value) {
  struct stat info {};
  return stat(ToOSPath(Value).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool TNOXOSFileManager::CreatePath(const String& Value) {
  if (Value.empty()) return true;
  const String path = StripTrailingBackslash(Value);
  const bool drive = path.size() == 2 && path[1] == u':';
  if (path.empty() || drive || PathExists(path)) return true;
  const String parent = StripFileName(path);
  if (parent != path && !CreatePath(parent)) return false;
  return mkdir(ToOSPath(path).c_str(), 0777) == 0 || (errno == EEXIST && PathExists(path));
}

bool TNOXOSFileManager::DeletePath(const String& Value) {
  if (Value.empty()) return true;
  return rmdir(ToOSPath(StripTrailingBackslash(Value)).c_str()) == 0;
}

}  // namespace nox
