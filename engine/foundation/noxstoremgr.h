// Stores and progress. A store is a named folder of files (backups, update files and plain files);
// TNOXStoreManager is the abstract open store of a session, implemented locally over the folder and
// remotely through a server, which sends the store's file list in the stream form below.
// TNOXProgress is the nestable progress reporter of sessions and of the communication layer.
//
// Store file record (integers little-endian; a text is a 32-bit character count, then the
// characters in the stream's character set):
//   field             plain (0)          backup (1)                 update (2)
//   FileType          int32              int32                      int32
//   Name              text               text                       text
//                     CreatedOn int64    DatabaseName text          DatabaseName text
//                     Size int64         DatabasePath text          DatabasePath text
//                     ModifiedOn int64   CreatedOn int64            CreatedOn int64
//                                        CreatedBy text             CreatedBy text
//                                        CompressionLevel int32     CompressionLevel int32
//                                        Size int64                 Size int64
//                                        ModifiedOn int64           ModifiedOn int64
//                                        IncludesCatalog 1 byte     -
//                                        CatalogVersion int64       -
//                                        NumTables int32            NumTables int32
//                                        NumTables texts            NumTables texts
// An entry of any other FileType is FileType and Name only. Description is never streamed.
// Store file list: int32 count N, then N entry records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxdatabasemgr.h"
#include "noxdefs.h"
#include "noxhandles.h"

namespace nox {

class TNOXMemoryStream;

enum TNOXStoreFileType : int32_t { sfPlain = 0, sfBackup = 1, sfUpdate = 2 };

// One file of a store and what the engine knows about it.
class TNOXStoreFile {
public:
  int32_t FileType() const { return FType; }
  void SetFileType(int32_t Value) { FType = Value; }
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& Description() const { return FDescription; }
  void SetDescription(const String& Value) { FDescription = Value; }
  const String& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const String& Value) { FDatabaseName = Value; }
  const String& DatabasePath() const { return FDatabasePath; }
  void SetDatabasePath(const String& Value) { FDatabasePath = Value; }
  int64_t CreatedOn() const { return FCreatedOn; }
  void SetCreatedOn(int64_t Value) { FCreatedOn = Value; }
  const String& CreatedBy() const { return FCreatedBy; }
  void SetCreatedBy(const String& Value) { FCreatedBy = Value; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value; }
  int64_t Size() const { return FSize; }
  void SetSize(int64_t Value) { FSize = Value; }
  int64_t ModifiedOn() const { return FModifiedOn; }
  void SetModifiedOn(int64_t Value) { FModifiedOn = Value; }
  bool IncludesCatalog() const { return FIncludesCatalog; }
  void SetIncludesCatalog(bool Value) { FIncludesCatalog = Value; }
  // Catalog version of a backup, in ten-thousandths.
  int64_t CatalogVersion() const { return FCatalogVersion; }
  void SetCatalogVersion(int64_t Value) { FCatalogVersion = Value; }
  int32_t NumTables() const { return static_cast<int32_t>(FTables.size()); }
  // Resizes Tables to Value entries (0 for a negative value).
  void SetNumTables(int32_t Value) { FTables.resize(Value > 0 ? Value : 0); }
  std::vector<String>& Tables() { return FTables; }
  const std::vector<String>& Tables() const { return FTables; }

  // Copies every field and the table texts.
  void Assign(const TNOXStoreFile& From);
  // Writes the entry's record at the stream's position.
  void Save(TNOXMemoryStream& Stream) const;
  // Reads a record written by Save; fields that its FileType does not carry keep their values.
  // Raises 1306 when the record is cut short or its table count cannot be right.
  void Load(TNOXMemoryStream& Stream);

private:
  int32_t FType = sfPlain;
  String FName;
  String FDescription;
  String FDatabaseName;
  String FDatabasePath;
  int64_t FCreatedOn = 0;
  String FCreatedBy;
  int32_t FCompressionLevel = 0;
  int64_t FSize = 0;
  int64_t FModifiedOn = 0;
  bool FIncludesCatalog = false;
  int64_t FCatalogVersion = 0;
  std::vector<String> FTables;
};

// An owning list of store files; its capacity grows in steps of 64 and never shrinks.
class TNOXStoreFilesList {
public:
  int32_t NumStoreFiles() const { return static_cast<int32_t>(FStoreFiles.size()); }
  int32_t Capacity() const { return static_cast<int32_t>(FStoreFiles.capacity()); }
  TNOXStoreFile& StoreFile(int32_t Index) { return *FStoreFiles[Index]; }
  const TNOXStoreFile& StoreFile(int32_t Index) const { return *FStoreFiles[Index]; }

  // Frees every entry; the capacity stays.
  void Clear() { FStoreFiles.clear(); }
  // Appends Value and takes it over.
  void AddStoreFile(std::unique_ptr<TNOXStoreFile> Value);
  // Replaces the entries with copies of those of FromFilesList.
  void Assign(const TNOXStoreFilesList& FromFilesList);
  // Writes the count, then each entry's record.
  void Save(TNOXMemoryStream& Stream) const;
  // Replaces the entries with those read from the stream; raises 1306 for a count that the
  // stream cannot hold.
  void Load(TNOXMemoryStream& Stream);

private:
  std::vector<std::unique_ptr<TNOXStoreFile>> FStoreFiles;
};

// The abstract open store of a session. It serves one read or one write at a time: Begin, any
// number of chunk calls, then End or Cancel.
class TNOXStoreManager : public TNOXHandleObject {
public:
  TNOXStoreManager() = default;
  ~TNOXStoreManager() override = default;

  bool Opened() const { return FOpened; }
  TNOXStoreFilesList& FilesList() { return FFilesList; }

  // Marks the store open.
  virtual void Open(TNOXLockType StoreLockType);
  // Marks the store closed.
  virtual void Close(bool ForceClose);
  // Refills FilesList with the store's files whose names match the pattern FilesToList.
  virtual void RefreshFiles(const String& FilesToList) = 0;
  // Opens a file for reading and returns its size.
  virtual int64_t BeginReadFile(const String& FileToRead) = 0;
  // Copies up to BytesToRead bytes into DestStream at its position; returns the count (0 at the end).
  virtual int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) = 0;
  // Abandons the read.
  virtual void CancelReadFile() = 0;
  // Ends the read.
  virtual void EndReadFile() = 0;
  // Starts writing a new file. Implementations write under a temporary name and give the file its
  // final name only in EndWriteFile, so that an abandoned write leaves no partial file behind.
  virtual void BeginWriteFile(const String& FileToWrite) = 0;
  // Appends BytesToWrite bytes from SourceStream's position; returns the count written.
  virtual int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) = 0;
  // Abandons the write and removes what was written.
  virtual void CancelWriteFile() = 0;
  // Completes the file under its final name.
  virtual void EndWriteFile() = 0;
  virtual void CopyFile(const String& FileToCopy, const String& NewFileName) = 0;
  virtual void RenameFile(const String& FileToRename, const String& NewFileName) = 0;
  virtual void DeleteFile(const String& FileToDelete) = 0;

private:
  bool FOpened = false;
  TNOXStoreFilesList FFilesList;
};

// What a progress report carries.
class TNOXProgressInfo {
public:
  virtual ~TNOXProgressInfo() = default;
  int32_t PercentDone() const { return FPercentDone; }
  void SetPercentDone(int32_t Value) { FPercentDone = Value; }
  // PercentDone := 0.
  virtual void Started() { FPercentDone = 0; }
  // PercentDone := 100.
  virtual void Finished() { FPercentDone = 100; }

private:
  int32_t FPercentDone = 0;
};

// A nestable progress reporter: only the outermost of nested Start/Finish pairs reports, at its
// start, at most once per Interval ms in between, and at its end; it measures the total time.
// Subclasses supply the tick source and where reports, status and log messages go.
class TNOXProgress {
public:
  // Interval 1,000 ms; Info (a plain TNOXProgressInfo when null) becomes the progress info.
  explicit TNOXProgress(std::unique_ptr<TNOXProgressInfo> Info = nullptr);
  virtual ~TNOXProgress() = default;
  TNOXProgress(const TNOXProgress&) = delete;
  TNOXProgress& operator=(const TNOXProgress&) = delete;

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value) { FInterval = Value; }
  TNOXProgressInfo& ProgressInfo() { return *FProgressInfo; }
  // Nesting depth of Start/Finish.
  int32_t UseCount() const { return FUseCount; }
  // Milliseconds of the last completed outermost run; 0 while running and before the first one.
  uint32_t TotalTime() const;

  // Enters one level; the outermost level reports 0 %.
  virtual void Start();
  // At the outermost level reports when Interval ms have passed since the last report and returns
  // the report's answer; True otherwise. Calls that follow each other within a millisecond read the
  // tick source only every few calls (at most 64) while a coarse clock stands still; an interval of 0
  // reports on every call.
  virtual bool CheckInterval();
  // At the outermost level reports at once and returns the answer; True otherwise.
  virtual bool UpdateProgress();
  // Leaves one level; leaving the outermost reports 100 %.
  virtual void Finish();
  // Passes StatusMsg on while no progress runs, or at depth 1 when UserStatus is set.
  virtual void Status(StringView StatusMsg, bool UserStatus);
  // Always passes LogMsg on.
  virtual void Log(StringView LogMsg);

protected:
  virtual uint32_t GetTicks() = 0;
  // Milliseconds from StartTicks to EndTicks.
  virtual uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const = 0;
  // Reports ProgressInfo; returns whether to continue.
  virtual bool DoProgress() = 0;
  virtual void DoStatus(StringView Msg) = 0;
  virtual void DoLog(StringView Msg) = 0;

private:
  uint32_t FInterval = 1000;
  int32_t FUseCount = 0;
  uint32_t FStartTicks = 0;
  uint32_t FStartIntervalTicks = 0;
  uint32_t FEndIntervalTicks = 0;  // the last clock read
  int32_t FClockStride = 1;
  int32_t FCallsUntilClockRead = 0;
  int64_t FCoarseAtClockRead = 0;  // the coarse clock at the last read of the tick source
  uint32_t FEndTicks = 0;
  std::unique_ptr<TNOXProgressInfo> FProgressInfo;
};

}  // namespace nox
