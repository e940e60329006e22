// Reading and replacing the one-record settings files of the membership program.
//
// A record file holds the record's bytes and nothing else. Reading takes the first record (a file
// shorter than the record fails). Saving never writes the file in place: the bytes go to
// "<file>.Tmp", are synced, and the temporary file is renamed over the old one and the folder
// synced, so a crash leaves either the old file or the new one, whole. Concurrent saves of one
// file exclude each other through a lock on the temporary file.
//
// Names are engine paths (`\` or `/`); an existing file is found without case as well.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>

#include "ZEPRecord.h"

namespace zep {

// The input/output error of a record file: the operating system's error code (or
// InOutReadPastEnd) and a message naming the file.
class EInOutError : public nox::Exception {
public:
  // The error Code of FileName, with the system's text for it.
  EInOutError(int Code, const String& FileName);
  // The operating system's error code, or InOutReadPastEnd.
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

// The error code of a file shorter than its record.
inline constexpr int InOutReadPastEnd = 100;

// A record file open for reading.
class TZEPRecordFile {
public:
  TZEPRecordFile() = default;
  ~TZEPRecordFile();
  TZEPRecordFile(const TZEPRecordFile&) = delete;
  TZEPRecordFile& operator=(const TZEPRecordFile&) = delete;
  // Opens FileName for reading; raises EInOutError (ENOENT when it does not exist).
  void Open(const String& FileName);
  // Reads the first record into Record; raises EInOutError and leaves Record as it was when the
  // file holds fewer bytes than the record.
  void Read(TZEPRecord& Record);
  // Closes the file; never raises.
  void Close() noexcept;

private:
  int FHandle = -1;
  String FFileName;
};

// Opens, reads and closes FileName into Record (TZEPRecordFile's Open and Read); raises EInOutError.
void ReadRecordFile(const String& FileName, TZEPRecord& Record);

// How ReadOrCreateEmpty ended.
enum class TZEPReadResult { Read, CreatedEmpty, RecreatedEmpty };

// The print parameters' read rule: reads FileName into Record; a file that does not exist is
// created empty, a file too short to hold the record is recreated empty, and Record then keeps its
// values. Other input/output errors raise EInOutError.
TZEPReadResult ReadOrCreateEmpty(const String& FileName, TZEPRecord& Record);

// Replaces FileName by a file holding exactly Bytes (see the header comment); raises EInOutError.
// An existing file that may not be written is refused (EACCES) and keeps its contents. The new
// file gets Mode when given, else the old file's mode (0666 less the umask for a new file).
void ReplaceRecordFile(const String& FileName, std::span<const uint8_t> Bytes,
                       std::optional<mode_t> Mode = std::nullopt);

}  // namespace zep
