// The event log: a circular file of fixed-size event records that the sessions of all processes
// write and read, coordinated through the configuration's lock file; and the function codes that
// name engine operations in the log, the client/server requests and their trace.
//
// Log file:
//   offset 0                      NextEventNumber int32: the 1-based record the next event goes to
//   4 + (n - 1) * RecordSize      record n, n = 1, 2, ...
// RecordSize is 512 in an ANSI configuration and 1,024 in a Unicode one. When the next record would
// end beyond MaximumFileSize the file is cut after the last record written and writing starts
// again at record 1, each event then overwriting the oldest.
//
// Event record (little-endian; a text is an int32 character count and the characters, UTF-16LE in
// a Unicode configuration, code-page bytes in an ANSI one), padded with zeros to RecordSize:
//   Category int32 | FunctionCode int32 | ErrorCode int32 | Description text (<= 300) |
//   DateTime int64 ms | Version int64 ten-thousandths | Build int32 | ProductType text (<= 10) |
//   UserName text (<= 30) | ProcessName text (<= 30) | ThreadID int32 | SessionID int32 |
//   SessionName text (<= 30) | SessionDescription text (<= 60) | Address text (<= 16) | Encrypted byte
// An ANSI event with every text at its maximum would need 545 bytes; such an event is shortened
// (longest text first) so that every record is whole within its 512 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxenginesettings.h"
#include "noxlockable.h"

namespace nox {

class TNOXFileManager;
class TNOXFileStream;
class TNOXLockManager;
class TNOXLogManager;

// The name of an engine function code; "None" for 0 and every code without a name.
String FunctionCodeToName(int32_t Code);

// One event of the log.
class TNOXLogEvent {
public:
  // An empty event of LogManagerToUse's log (which gives the record size).
  explicit TNOXLogEvent(TNOXLogManager* LogManagerToUse);

  int32_t Category = lcInformation;
  int32_t FunctionCode = 0;
  int32_t ErrorCode = 0;
  String Description;
  int64_t DateTime = 0;
  int64_t Version = 0;
  int32_t Build = 0;
  String ProductType;
  String UserName;
  String ProcessName;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  String SessionName;
  String SessionDescription;
  String Address;
  bool Encrypted = false;

  TNOXLogManager* LogManager() const { return FLogManager; }
  // "Information", "Warning", "Error"; empty for any other category.
  String CategoryName() const;
  String FunctionName() const { return FunctionCodeToName(FunctionCode); }
  // Copies every field of FromEvent (the log manager stays).
  void Assign(const TNOXLogEvent& FromEvent);
  // Every field equal; texts without case and trailing blanks.
  bool Compare(const TNOXLogEvent& EventToCompare) const;
  // Writes one record at the stream's position and leaves it at the next record boundary.
  void Save(TNOXMemoryStream& Stream) const;
  // Reads one record at the stream's position and leaves it at the next record boundary.
  void Load(TNOXMemoryStream& Stream);

private:
  void WriteFields(TNOXMemoryStream& Stream, const int32_t (&Limits)[7]) const;
  TNOXLogManager* FLogManager;
};

// Called after events were written, or when a reader notices events of another writer.
using TNOXLogNotifyEvent = std::function<void(TNOXLockableConfigObject* Log)>;

class TNOXLogManager {
public:
  // Keeps the log object, the configuration's lock manager and the file manager.
  TNOXLogManager(TNOXLockableConfigObject* LogToManage, TNOXLockManager* LockManagerToUse,
                 TNOXFileManager* FileManagerToUse);
  // Closes the file; never throws.
  virtual ~TNOXLogManager();
  TNOXLogManager(const TNOXLogManager&) = delete;
  TNOXLogManager& operator=(const TNOXLogManager&) = delete;

  int32_t RecordSize() const { return FRecordSize; }
  TNOXLockableConfigObject* Log() const { return FLog; }
  TNOXLockManager* LockManager() const { return FLockManager; }
  TNOXFileManager* FileManager() const { return FFileManager; }
  const String& FileName() const { return FFileName; }
  void SetFileName(StringView Value) { FFileName = String(Value); }
  int32_t MaximumFileSize() const { return FMaximumFileSize; }
  void SetMaximumFileSize(int32_t Value) { FMaximumFileSize = Value; }
  bool Opened() const { return FOpened; }
  int32_t NextEventNumber() const { return FNextEventNumber; }
  const TNOXLogNotifyEvent& LogEventsChanged() const { return FLogEventsChanged; }
  void SetLogEventsChanged(TNOXLogNotifyEvent Value) { FLogEventsChanged = std::move(Value); }

  // The log file's name with its folder (the FileName in the base).
  virtual String GetFullFileName();
  // 101: the log is read-only.
  [[noreturn]] virtual void RaiseReadOnlyError();
  // 101 naming the file: a write of the log file failed (a file opened for reading only, a full disk).
  [[noreturn]] void RaiseWriteFailed();
  // Opens the log file (created when missing); a file marked read-only makes the log read-only.
  virtual void OpenLogFile();
  // Frees the file stream.
  virtual void CloseLogFile();

  // Opens the log file once.
  void Open();
  // Closes the log file when open.
  void Close();
  // Closes and deletes the file.
  void Drop();
  // Writes Event at the next event number under the log's transaction and write locks.
  void LogEvent(const TNOXLogEvent& Event);
  // Takes the log's read lock (counted) and notices another writer's events.
  void BeginRead();
  // Ends one BeginRead; the outermost releases the read lock.
  void EndRead();
  // Loads the oldest event; false when the log is empty.
  bool First(TNOXLogEvent& Event);
  // Loads the next event; false at the end.
  bool Next(TNOXLogEvent& Event);
  // Re-reads the header; true (and LogEventsChanged) when another writer moved it on.
  bool CheckForChanges();

private:
  void ReadHeader();
  void WriteHeader();
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();
  void WriteEventRecord();
  bool FillReadBuffer();
  void NotifyChanged();

  int32_t FRecordSize;
  TNOXLockableConfigObject* FLog;
  TNOXLockManager* FLockManager;
  TNOXFileManager* FFileManager;
  String FFileName;
  std::unique_ptr<TNOXFileStream> FFileStream;
  int32_t FMaximumFileSize = 0;
  int32_t FNextEventNumber = 1;
  int32_t FNextEventReadNumber = 1;
  bool FLoopedOnce = false;
  std::unique_ptr<TNOXMemoryStream> FHeaderStream;
  std::unique_ptr<TNOXMemoryStream> FReadStream;
  std::unique_ptr<TNOXMemoryStream> FWriteStream;
  bool FOpened = false;
  bool FUpdating = false;
  int32_t FReadLockCounter = 0;
  TNOXLogNotifyEvent FLogEventsChanged;
};

}  // namespace nox
