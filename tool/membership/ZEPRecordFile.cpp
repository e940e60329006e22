// Reading and replacing the one-record settings files (protocol in ZEPRecordFile.h).
#include "ZEPRecordFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "noxenv.h"
#include "noxosfilemgr.h"

namespace zep {

namespace {

String InOutErrorMessage(int Code, const String& FileName) {
  String Message = Code == InOutReadPastEnd ? String(u"Read beyond end of file") : nox::GetOSErrorText(Code);
  return Message.append(u": ").append(FileName);
}

// Writes all of Bytes; returns 0 or the operating system's error.
int WriteAll(int Handle, std::span<const uint8_t> Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t n = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    Done += size_t(n);
  }
  return 0;
}

// An open, exclusively locked temporary file; the file is removed again unless it was renamed.
class TTemporaryFile {
public:
  TTemporaryFile(std::string Path, const String& FileName) : FPath(std::move(Path)), FFileName(FileName) {}
  ~TTemporaryFile() {
    if (FHandle < 0) return;
    if (!FRenamed) ::unlink(FPath.c_str());
    ::close(FHandle);
  }
  // Opens and locks the temporary file. Another save holding it is EWOULDBLOCK; a file
  // renamed away between the open and the lock (a save that just finished) is opened again. The
  // name is never followed: a symbolic link or other non-regular file left there (no save makes
  // one) is removed, itself and not what it points to, so nothing outside the file is written.
  void Open() {
    for (;;) {
      const int Handle = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
      if (Handle < 0 && (errno == ELOOP || errno == ENXIO)) {
        RemoveNonRegular();
        continue;
      }
      if (Handle < 0) Raise(errno);
      struct stat Opened {
      }, Named{};
      if (::fstat(Handle, &Opened) == 0 && !S_ISREG(Opened.st_mode)) {
        ::close(Handle);
        RemoveNonRegular();
        continue;
      }
      if (::flock(Handle, LOCK_EX | LOCK_NB) != 0 || ::fstat(Handle, &Opened) != 0) {
        const int Error = errno;
        ::close(Handle);  // not ours to remove: another save may hold it
        Raise(Error);
      }
      if (::lstat(FPath.c_str(), &Named) == 0 && Named.st_ino == Opened.st_ino && Named.st_dev == Opened.st_dev) {
        FHandle = Handle;
        return;
      }
      ::close(Handle);
    }
  }
  // Makes the file hold exactly Bytes, on disk, with the old file's Mode when there was one.
  void Write(std::span<const uint8_t> Bytes, std::optional<mode_t> Mode) {
    if (::ftruncate(FHandle, 0) != 0 || (Mode && ::fchmod(FHandle, *Mode) != 0)) Raise(errno);
    if (const int Error = WriteAll(FHandle, Bytes)) Raise(Error);
    if (::fsync(FHandle) != 0) Raise(errno);
  }
  // Unlinks the name when it is not a regular file (a folder is refused); a name that is gone or
  // regular again by now is left to the next open.
  void RemoveNonRegular() {
    struct stat Named {};
    if (::lstat(FPath.c_str(), &Named) != 0) {
      if (errno == ENOENT) return;
      Raise(errno);
    }
    if (S_ISREG(Named.st_mode)) return;
    if (S_ISDIR(Named.st_mode)) Raise(EISDIR);
    if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) Raise(errno);
  }
  // Renames the file to Target and syncs the folder.
  void RenameTo(const std::string& Target) {
    if (nox::OSRename(FPath.c_str(), Target.c_str(), 0) != 0) Raise(errno);
    FRenamed = true;
    if (const int Error = nox::SyncFolderOf(FFileName)) Raise(Error);
  }

private:
  [[noreturn]] void Raise(int Code) { throw EInOutError(Code, FFileName); }
  std::string FPath;
  const String& FFileName;
  int FHandle = -1;
  bool FRenamed = false;
};

}  // namespace

EInOutError::EInOutError(int Code, const String& FileName)
    : nox::Exception(InOutErrorMessage(Code, FileName)), FErrorCode(Code) {}

// ---- TZEPRecordFile --------------------------------------------------------------------------

TZEPRecordFile::~TZEPRecordFile() { Close(); }

void TZEPRecordFile::Open(const String& FileName) {
  Close();
  FFileName = FileName;
  FHandle = ::open(nox::ResolveExistingPath(FileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) throw EInOutError(errno, FileName);
}

void TZEPRecordFile::Read(TZEPRecord& Record) {
  TBytes Bytes(Record.Size());
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t n = ::pread(FHandle, Bytes.data() + Done, Bytes.size() - Done, off_t(Done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError(errno, FFileName);
    if (n == 0) throw EInOutError(InOutReadPastEnd, FFileName);
    Done += size_t(n);
  }
  Record.Assign(Bytes);
}

void TZEPRecordFile::Close() noexcept {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

void ReadRecordFile(const String& FileName, TZEPRecord& Record) {
  TZEPRecordFile File;
  File.Open(FileName);
  File.Read(Record);
}

TZEPReadResult ReadOrCreateEmpty(const String& FileName, TZEPRecord& Record) {
  TZEPRecordFile File;
  try {
    File.Open(FileName);
  } catch (const EInOutError& Error) {
    if (Error.ErrorCode() != ENOENT) throw;
    ReplaceRecordFile(FileName, {});
    return TZEPReadResult::CreatedEmpty;
  }
  try {
    File.Read(Record);
  } catch (const EInOutError& Error) {
    if (Error.ErrorCode() != InOutReadPastEnd) throw;
    File.Close();
    ReplaceRecordFile(FileName, {});
    return TZEPReadResult::RecreatedEmpty;
  }
  return TZEPReadResult::Read;
}

// ---- saving ----------------------------------------------------------------------------------

void ReplaceRecordFile(const String& FileName, std::span<const uint8_t> Bytes, std::optional<mode_t> Mode) {
  const std::string Target = nox::ResolveExistingPath(FileName);
  std::optional<mode_t> OldMode;  // a new file takes 0666 less the umask
  struct stat Old {};
  if (::stat(Target.c_str(), &Old) == 0) {
    // The old file's permissions stay; a file the user may not write is not replaced behind its back.
    if (S_ISDIR(Old.st_mode)) throw EInOutError(EISDIR, FileName);
    if (::access(Target.c_str(), W_OK) != 0) throw EInOutError(errno, FileName);
    OldMode = Old.st_mode & 07777;
  }
  TTemporaryFile Temporary(Target + ".Tmp", FileName);
  Temporary.Open();
  Temporary.Write(Bytes, Mode ? Mode : OldMode);
  Temporary.RenameTo(Target);
}

}  // namespace zep
