// Store files, the store file list and its stream form, the store manager base and progress.
#include "noxstoremgr.h"

#include <algorithm>

#include <time.h>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr size_t StoreFilesExpandCount = 64;
// The smallest record: FileType and an empty Name.
constexpr int32_t MinStoreFileRecordSize = 8;
// The smallest text: its count.
constexpr int32_t MinTextSize = 4;

[[noreturn]] void RaiseBadStoreFileList() {
  throw ENOXException(ErrStore, FormatMsg(MsgStore, {TextStore, u"", RsnBadStoreFileList}));
}

// Reads a count of Count items of at least ItemSize bytes each, checked against what is left.
int32_t ReadCount(TNOXMemoryStream& Stream, int32_t ItemSize) {
  if (Stream.Available() < 4) RaiseBadStoreFileList();
  int32_t Count = Stream.ReadInteger();
  if (Count < 0 || static_cast<int64_t>(Count) * ItemSize > Stream.Available()) RaiseBadStoreFileList();
  return Count;
}

int64_t ReadInt64(TNOXMemoryStream& Stream) {
  if (Stream.Available() < 8) RaiseBadStoreFileList();
  return Stream.ReadLargeInt();
}

int32_t ReadInt32(TNOXMemoryStream& Stream) {
  if (Stream.Available() < 4) RaiseBadStoreFileList();
  return Stream.ReadInteger();
}

String ReadText(TNOXMemoryStream& Stream) {
  if (Stream.Available() < MinTextSize) RaiseBadStoreFileList();
  return Stream.ReadString();
}

}  // namespace

// ---- TNOXStoreFile ----

void TNOXStoreFile::Assign(const TNOXStoreFile& From) { *this = From; }

void TNOXStoreFile::Save(TNOXMemoryStream& Stream) const {
  Stream.WriteInteger(FType);
  Stream.WriteString(FName);
  if (FType == sfPlain) {
    Stream.WriteLargeInt(FCreatedOn);
    Stream.WriteLargeInt(FSize);
    Stream.WriteLargeInt(FModifiedOn);
    return;
  }
  if (FType != sfBackup && FType != sfUpdate) return;
  Stream.WriteString(FDatabaseName);
  Stream.WriteString(FDatabasePath);
  Stream.WriteLargeInt(FCreatedOn);
  Stream.WriteString(FCreatedBy);
  Stream.WriteInteger(FCompressionLevel);
  Stream.WriteLargeInt(FSize);
  Stream.WriteLargeInt(FModifiedOn);
  if (FType == sfBackup) {
    Stream.WriteBoolean(FIncludesCatalog);
    Stream.WriteCurrency(FCatalogVersion);
  }
  Stream.WriteInteger(NumTables());
  for (const String& Table : FTables) Stream.WriteString(Table);
}

void TNOXStoreFile::Load(TNOXMemoryStream& Stream) {
  FType = ReadInt32(Stream);
  FName = ReadText(Stream);
  if (FType == sfPlain) {
    FCreatedOn = ReadInt64(Stream);
    FSize = ReadInt64(Stream);
    FModifiedOn = ReadInt64(Stream);
    return;
  }
  if (FType != sfBackup && FType != sfUpdate) return;
  FDatabaseName = ReadText(Stream);
  FDatabasePath = ReadText(Stream);
  FCreatedOn = ReadInt64(Stream);
  FCreatedBy = ReadText(Stream);
  FCompressionLevel = ReadInt32(Stream);
  FSize = ReadInt64(Stream);
  FModifiedOn = ReadInt64(Stream);
  if (FType == sfBackup) {
    if (Stream.Available() < 9) RaiseBadStoreFileList();
    FIncludesCatalog = Stream.ReadBoolean();
    FCatalogVersion = Stream.ReadCurrency();
  }
  SetNumTables(ReadCount(Stream, MinTextSize));
  for (String& Table : FTables) Table = ReadText(Stream);
}

// ---- TNOXStoreFilesList ----

void TNOXStoreFilesList::AddStoreFile(std::unique_ptr<TNOXStoreFile> Value) {
  size_t Needed = FStoreFiles.size() + 1;
  if (Needed > FStoreFiles.capacity()) FStoreFiles.reserve(RoundUpToMultiple(Needed, StoreFilesExpandCount));
  FStoreFiles.push_back(std::move(Value));
}

void TNOXStoreFilesList::Assign(const TNOXStoreFilesList& FromFilesList) {
  Clear();
  for (const auto& From : FromFilesList.FStoreFiles) {
    auto Copy = std::make_unique<TNOXStoreFile>();
    Copy->Assign(*From);
    AddStoreFile(std::move(Copy));
  }
}

void TNOXStoreFilesList::Save(TNOXMemoryStream& Stream) const {
  Stream.WriteInteger(NumStoreFiles());
  for (const auto& StoreFile : FStoreFiles) StoreFile->Save(Stream);
}

void TNOXStoreFilesList::Load(TNOXMemoryStream& Stream) {
  Clear();
  int32_t Count = ReadCount(Stream, MinStoreFileRecordSize);
  for (int32_t i = 0; i < Count; ++i) {
    auto StoreFile = std::make_unique<TNOXStoreFile>();
    StoreFile->Load(Stream);
    AddStoreFile(std::move(StoreFile));
  }
}

// ---- TNOXStoreManager ----

void TNOXStoreManager::Open(TNOXLockType) { FOpened = true; }

void TNOXStoreManager::Close(bool) { FOpened = false; }

// ---- TNOXProgress ----

TNOXProgress::TNOXProgress(std::unique_ptr<TNOXProgressInfo> Info)
    : FProgressInfo(Info ? std::move(Info) : std::make_unique<TNOXProgressInfo>()) {}

uint32_t TNOXProgress::TotalTime() const {
  if (FUseCount != 0 || FEndTicks == 0) return 0;
  return TicksBetween(FStartTicks, FEndTicks);
}

void TNOXProgress::Start() {
  if (FUseCount++ != 0) return;
  FStartTicks = GetTicks();
  FEndTicks = 0;
  FStartIntervalTicks = FEndIntervalTicks = FStartTicks;
  FClockStride = 1;
  FCallsUntilClockRead = 0;
  FProgressInfo->Started();
  DoProgress();
}

namespace {

// The most calls of CheckInterval between two clock reads.
constexpr int32_t MostCallsPerClockRead = 64;

// The coarse monotonic clock (a few nanoseconds, a few milliseconds' resolution): the tick source
// may be dear to read, this one is not, and it tells a skipped read that time has passed.
int64_t CoarseClock() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &Now);
  return int64_t(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

}  // namespace

bool TNOXProgress::CheckInterval() {
  if (FUseCount != 1) return true;
  // A row loop calls this per row: while an interval is set, the tick source is read only every so
  // many calls. The stride doubles while a stride's calls pass within the same millisecond and drops
  // back to every call once they do not. Calls that slow down within a stride would leave a report
  // (and a request to stop) late by the whole stride: the coarse clock, read on every call, ends the
  // stride as soon as it moves. An interval of 0 reports on every call.
  if (FInterval != 0 && --FCallsUntilClockRead > 0 && CoarseClock() == FCoarseAtClockRead) return true;
  const uint32_t Now = GetTicks();
  if (FInterval != 0) {
    FClockStride = TicksBetween(FEndIntervalTicks, Now) == 0 ? std::min(FClockStride * 2, MostCallsPerClockRead) : 1;
    FCallsUntilClockRead = FClockStride;
    FCoarseAtClockRead = CoarseClock();
  }
  FEndIntervalTicks = Now;
  if (TicksBetween(FStartIntervalTicks, FEndIntervalTicks) < FInterval) return true;
  bool Continue = DoProgress();
  FStartIntervalTicks = FEndIntervalTicks;
  return Continue;
}

bool TNOXProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : true; }

void TNOXProgress::Finish() {
  if (FUseCount <= 0) return;
  if (--FUseCount != 0) return;
  FEndTicks = GetTicks();
  FProgressInfo->Finished();
  DoProgress();
}

void TNOXProgress::Status(StringView StatusMsg, bool UserStatus) {
  if (FUseCount == 0 || (UserStatus && FUseCount == 1)) DoStatus(StatusMsg);
}

void TNOXProgress::Log(StringView LogMsg) { DoLog(LogMsg); }

}  // namespace nox
