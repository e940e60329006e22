// Tables for the storage tests: a catalog table over a test root, a table owner that drives its
// rows, BLOB and published-updates files through a file manager of the test's choice, and a memory
// file layer whose writes and syncs are recorded and can be made to fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "config_fixtures.h"
#include "noxblobfile.h"
#include "noxcolumns.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexfile.h"
#include "noxmemfilemgr.h"
#include "noxosfilemgr.h"
#include "noxpublishfile.h"
#include "noxrowsetfile.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox::test {

// One recorded file operation: a write at Offset of Count bytes (WritingByte is byte 53 of a
// header write at offset 0, else -1), or a sync (Count -1).
struct TFileEvent {
  int64_t Offset = 0;
  int32_t Count = 0;
  int32_t WritingByte = -1;
  bool IsSync() const { return Count < 0; }
};

// A memory file layer that records writes and syncs; FailAfter writes succeed, then every write
// fails (-1 = never). ShortWrites makes a failing write report half its bytes instead of -1.
class TRecordingFileManager : public TNOXMemoryFileManager {
public:
  TRecordingFileManager() : TNOXMemoryFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;

  std::vector<TFileEvent> Events;
  int32_t FailAfter = -1;
  bool ShortWrites = false;
};

class TRecordingFile : public TNOXMemoryFile {
public:
  explicit TRecordingFile(TRecordingFileManager* Owner) : TNOXMemoryFile(Owner), FOwner(Owner) {}

  int64_t Seek(int64_t Offset, TNOXStreamOrigin Origin) override {
    FPosition = TNOXMemoryFile::Seek(Offset, Origin);
    return FPosition;
  }
  using TNOXMemoryFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (FOwner->FailAfter == 0) return FOwner->ShortWrites ? TNOXMemoryFile::Write(Buffer, Count / 2) : -1;
    if (FOwner->FailAfter > 0) --FOwner->FailAfter;
    TFileEvent Event{FPosition, Count, -1};
    if (FPosition == 0 && Count > 53) Event.WritingByte = static_cast<const uint8_t*>(Buffer)[53];
    FOwner->Events.push_back(Event);
    const int32_t Written = TNOXMemoryFile::Write(Buffer, Count);
    FPosition += Written > 0 ? Written : 0;
    return Written;
  }
  void Flush() override { FOwner->Events.push_back(TFileEvent{0, -1, -1}); }

private:
  TRecordingFileManager* FOwner;
  int64_t FPosition = 0;
};

inline std::unique_ptr<TNOXFile> TRecordingFileManager::CreateFileObject() {
  return std::make_unique<TRecordingFile>(this);
}

// A catalog table with the system column "__RowID" and the columns the test adds.
class TTestCatalogTable {
public:
  explicit TTestCatalogTable(StringView Name = u"People") : Table(&Root, nullptr) {
    Table.SetName(Name);
    Table.SetInternalName(Name);
    Table.CreateSystemColumns();
  }
  TNOXColumn* AddColumn(StringView Name, int32_t DataType, int32_t Length = 0) {
    auto* Column = static_cast<TNOXColumn*>(Table.Columns().GetNewObject());
    Column->SetName(Name);
    Column->SetID(Table.Columns().Count() + 1);  // a column with an ID unloads unchanged BLOBs
    Column->SetDataType(DataType);
    if (Length != 0) Column->SetLength(Length);
    Table.Columns().Add(Column);
    Layout();
    return Column;
  }
  // Lays out the row and takes its size.
  void Layout() {
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
  }

  TTestRoot Root;
  TNOXBaseTable Table;
};

// The owner of one table's rows, BLOB and published-updates files.
class TTestTable : public TNOXTableFileOwner {
public:
  TTestTable(TNOXFileManager& Files, TNOXBaseTable& CatalogTable, StringView Folder = u"db")
      : FFiles(Files), FTable(CatalogTable), FFolder(Folder), FSettings(nullptr) {}

  TNOXBaseTable& Table() override { return FTable; }
  TNOXFileManager& FileManager() override { return FFiles; }
  const TNOXEngineManagerSettings& Settings() override { return FSettings; }
  TNOXEngineManagerSettings& MutableSettings() { return FSettings; }
  TNOXTableFilePathParts PathParts() override {
    TNOXTableFilePathParts Parts;
    Parts.VirtualOnly = FFiles.VirtualOnly();
    Parts.DatabaseName = u"db";
    Parts.DatabaseFullPath = FFolder;
    return Parts;
  }
  bool CheckForChanges() override {
    bool Changed = false;
    for (TNOXTableFileManager* M : Managers()) Changed = M->CheckForChanges() || Changed;
    return Changed;
  }
  void LogMessage(StringView Msg) override { Messages.emplace_back(Msg); }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool) override {
    Blobs().ReadStream(RowVersion, BlockNumber, Stream);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t, TNOXMemoryStream& Stream) override {
    Blobs().WriteStream(RowVersion, BlockNumber, Stream);
    Size = Stream.Size();
  }
  void CheckBlobSize(int32_t BlockNumber, int32_t Size) override { Blobs().CheckStoredSize(BlockNumber, Size); }

  TNOXRowsetManager& Rows() {
    if (!FRows) FRows = std::make_unique<TNOXRowsetManager>(this);
    return *FRows;
  }
  TNOXBlobManager& Blobs() {
    if (!FBlobs) FBlobs = std::make_unique<TNOXBlobManager>(this);
    return *FBlobs;
  }
  TNOXIndexManager& Index() {
    if (!FIndex) FIndex = std::make_unique<TNOXIndexManager>(this);
    return *FIndex;
  }
  TNOXPublishedUpdatesManager& Updates() {
    if (!FUpdates) FUpdates = std::make_unique<TNOXPublishedUpdatesManager>(this);
    return *FUpdates;
  }
  std::vector<TNOXTableFileManager*> Managers() {
    std::vector<TNOXTableFileManager*> List;
    for (TNOXTableFileManager* M : {static_cast<TNOXTableFileManager*>(FRows.get()),
                                    static_cast<TNOXTableFileManager*>(FBlobs.get()),
                                    static_cast<TNOXTableFileManager*>(FUpdates.get()),
                                    static_cast<TNOXTableFileManager*>(FIndex.get())})
      if (M != nullptr && M->IsOpen()) List.push_back(M);
    return List;
  }
  // Frees the managers (closing their files).
  void Reset() {
    FRows.reset();
    FBlobs.reset();
    FUpdates.reset();
    FIndex.reset();
  }

  std::vector<String> Messages;

private:
  TNOXFileManager& FFiles;
  TNOXBaseTable& FTable;
  String FFolder;
  TNOXEngineManagerSettings FSettings;
  std::unique_ptr<TNOXRowsetManager> FRows;
  std::unique_ptr<TNOXBlobManager> FBlobs;
  std::unique_ptr<TNOXPublishedUpdatesManager> FUpdates;
  std::unique_ptr<TNOXIndexManager> FIndex;
};

// Raises through F and answers the engine error code (0 when nothing was raised).
template <class F>
int32_t ErrorCodeOf(F&& Action, String* Message = nullptr) {
  try {
    Action();
  } catch (const ENOXException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// The bytes of a whole file of a file manager.
inline TBytes FileBytes(TNOXFileManager& Files, const String& Name) {
  std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(Name, false, true, false);
  TBytes Bytes(size_t(Stream->GetSize()));
  Stream->SetPosition(0);
  if (!Bytes.empty()) Stream->Read(Bytes.data(), int32_t(Bytes.size()));
  return Bytes;
}

inline int32_t Int32At(const TBytes& Bytes, size_t Offset) {
  return int32_t(uint32_t(Bytes[Offset]) | uint32_t(Bytes[Offset + 1]) << 8 | uint32_t(Bytes[Offset + 2]) << 16 |
                 uint32_t(Bytes[Offset + 3]) << 24);
}

}  // namespace nox::test
