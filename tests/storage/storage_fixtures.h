// Tables for the storage tests: a catalog table over a test root, a table owner that drives its
// rows, BLOB and published-updates files through a file manager of the test's choice, a memory
// file layer whose writes and syncs are recorded and can be made to fail, and the layers above
// storage as fakes: a session, an open database (a temporary folder or memory files, a real
// configuration, catalog, lock manager and catalog manager) and the session's evaluator, whose
// routine bodies run a function the test sets while conditions evaluate for real.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <memory>
#include <vector>

#include "config_fixtures.h"
#include "noxblobfile.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxcompressmgr.h"
#include "noxdatabases.h"
#include "noxconfig.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxindexfile.h"
#include "noxmemfilemgr.h"
#include "noxosfilemgr.h"
#include "noxpublishfile.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxsqllanguage.h"
#include "noxstorageservices.h"
#include "noxrowsetfile.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxusers.h"
#include "noxvalue.h"
#include "error_fixtures.h"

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

// The value a row variable gets while a trigger runs: the row values it stands for.
class TRowReferenceValue : public TNOXContainedValue {
public:
  explicit TRowReferenceValue(TNOXRowValues* RowValues) : TNOXContainedValue(1), Row(RowValues) {}
  TNOXRowValues* Row;
};

// The session's evaluator: a routine body runs OnExecuteRoutine (nothing when empty) in the
// current context; everything else evaluates for real.
class TStorageEvaluator : public TNOXStorageEvaluator {
public:
  TStorageEvaluator() : TNOXStorageEvaluator(1, true) {}
  // Sets esRun and clears RetryAfterException and Aborted, then calls OnExecuteRoutine.
  void ExecuteRoutine(TNOXExprToken& Token) override;
  // A TRowReferenceValue.
  void AttachRowValues(TNOXExprToken& Token, TNOXRowValues* RowValues) override {
    Token.SetValue(TNOXValuePtr(new TRowReferenceValue(RowValues)));
  }
  // The row values that row variable Index (0 OldRow, 1 NewRow) of the routine Token refers to.
  static TNOXRowValues* RowOf(const TNOXExprToken& Token, int32_t Index) {
    auto* Value = dynamic_cast<TRowReferenceValue*>(Token.Argument(1)->Argument(Index)->Value());
    return Value != nullptr ? Value->Row : nullptr;
  }

  std::function<void(TNOXExprToken& Token, TNOXEvaluatorContext& Context)> OnExecuteRoutine;
  int32_t RoutineCount = 0;
};

// One logged event of the fake session.
struct TLoggedEvent {
  int32_t Category = 0;
  int32_t FunctionCode = 0;
  String Description;
  int32_t ErrorCode = 0;
};

// The local session: a real configuration (with the SQL language), engine settings and evaluator;
// privileges are granted unless listed in DeniedPrivileges; events and messages are recorded.
class TStorageSession : public TNOXStorageSessionManager {
public:
  TStorageSession();
  ~TStorageSession() override;

  // --- the session manager ---
  int32_t CharacterSet() override { return 1; }
  String CurrentUserName() override;
  uint32_t GetTicks() override { return 0; }
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override { return EndTicks - StartTicks; }
  String GetCollationName(int32_t) override { return String(); }
  void Lock(uint32_t, uint32_t) override {}
  bool TryLock(uint32_t, uint32_t) override { return true; }
  void Unlock() override {}
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TNOXDatabaseManager* OpenDatabase(const String&, TNOXLockType) override { return nullptr; }
  TNOXStoreManager* OpenStore(const String&, TNOXLockType, bool) override { return nullptr; }

  // --- what storage uses ---
  const TNOXEngineManagerSettings& Settings() override { return EngineSettings; }
  TNOXEngineManager& EngineManager() override { return Engine; }
  TNOXConfig& Config() override { return Configuration; }
  TNOXCompressionManager& CompressionManager() override { return Compression; }
  // Raises: the fake has no event log file.
  TNOXLogManager& LogManager() override;
  TNOXStorageEvaluator& Evaluator() override { return SessionEvaluator; }
  // 503 when PrivilegeNumber is in DeniedPrivileges; records every check.
  void CheckPrivilege(TNOXPrivilegedConfigObject& Object, int32_t PrivilegeNumber, StringView OperationText) override;
  void PushCurrentUser() override { UserStack.push_back(CurrentUser); }
  void SetCurrentUser(TNOXUser* User) override { CurrentUser = User; }
  void PopCurrentUser() override;
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                int32_t EventErrorCode) override;
  void LogMessage(StringView Text) override { Messages.emplace_back(Text); }
  // Records an event with the exception's code (9999 for other exceptions) and message.
  void LogException(const std::exception& Exception, int32_t FunctionCode) noexcept override;
  void VerifyStatusMessage(int32_t, TNOXConfigObject&, StringView Detail) override { Messages.emplace_back(Detail); }
  void AlterationStatusMessage(int32_t, TNOXConfigObject&, StringView Detail) override { Messages.emplace_back(Detail); }
  String GetFixedText(bool Fixed) override { return Fixed ? u"Fixed" : u"Not Fixed"; }
  void LoadConfigurationTable(TNOXTableManager&) override {}
  // Never stopped; counts the asks (every sleep of a row-lock wait asks once).
  bool StopRequested() override {
    ++StopChecks;
    return false;
  }

  TNOXEngineManager Engine;
  TNOXEngineManagerSettings EngineSettings{nullptr};
  TNOXConfig Configuration{nullptr, u"admin"};
  TNOXSQLLanguage Language{true};
  TNOXCompressionManager Compression;
  TStorageEvaluator SessionEvaluator;
  TNOXUser* CurrentUser = nullptr;
  std::vector<TNOXUser*> UserStack;
  // The current user at each privilege check, with the privilege and its operation text.
  struct TCheck {
    int32_t Privilege;
    String Operation;
  };
  std::vector<TCheck> Checks;
  std::set<int32_t> DeniedPrivileges;
  std::vector<TLoggedEvent> Events;
  std::vector<String> Messages;
  int32_t StopChecks = 0;
};

// An open database of the session: its configuration entry "db", a catalog with the default schema,
// a real lock manager and catalog manager, and the three manager registries. Files live in a
// temporary folder, or in memory with InMemory.
class TStorageDatabase : public TNOXStorageDatabaseManager {
public:
  explicit TStorageDatabase(TStorageSession& Session, bool InMemory = false);
  ~TStorageDatabase() override;

  // --- the database manager ---
  TNOXCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TNOXStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TNOXProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TNOXScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const std::vector<String>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  // --- what storage uses ---
  TNOXStorageSessionManager& SessionManager() override { return FSession; }
  TNOXDatabaseContainer& Database() override { return *FDatabase; }
  TNOXCatalog& Catalog() override { return *FCatalog; }
  TNOXCatalogManager& CatalogManager() override { return *FCatalogManager; }
  TNOXDatabaseLockManager& LockManager() override { return *FLockManager; }
  TNOXTableManagers& TableManagers() override { return *FTableManagers; }
  TNOXViewManagers& ViewManagers() override { return *FViewManagers; }
  TNOXRoutineManagers& RoutineManagers() override { return *FRoutineManagers; }
  String GetDatabaseFullPath() override { return FPath; }
  TNOXFileManager& GetFileManagerForSchema(StringView) override { return *FFiles; }
  void LoadInformationTable(TNOXTableManager&) override {}
  [[noreturn]] void RaiseBackupError(StringView Detail) override;
  [[noreturn]] void RaiseRestoreError(StringView Detail) override;
  [[noreturn]] void RaiseSaveUpdatesError(StringView Detail) override;
  [[noreturn]] void RaiseLoadUpdatesError(StringView Detail) override;

  TNOXFileManager& Files() { return *FFiles; }
  TNOXSchema& Schema() { return *FCatalog->DefaultSchema(); }

private:
  TStorageSession& FSession;
  std::unique_ptr<TTempFolder> FFolder;
  String FPath;
  std::unique_ptr<TNOXFileManager> FFiles;
  TNOXDatabaseContainer* FDatabase = nullptr;
  std::unique_ptr<TNOXCatalog> FCatalog;
  std::unique_ptr<TNOXDatabaseLockManager> FLockManager;
  std::unique_ptr<TNOXCatalogManager> FCatalogManager;
  std::unique_ptr<TNOXTableManagers> FTableManagers;
  std::unique_ptr<TNOXViewManagers> FViewManagers;
  std::unique_ptr<TNOXRoutineManagers> FRoutineManagers;
};

// A session with one open database, for the manager tests.
struct StorageManagerTest : ::testing::Test {
  StorageManagerTest() : Database(Session) {}

  TStorageSession Session;
  TStorageDatabase Database;
};

}  // namespace nox::test
