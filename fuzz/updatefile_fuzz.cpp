// Fuzzes a table's section of an update file as LOAD UPDATES reads it: the first byte picks the
// reading (bit 0: the records are compressed; bit 1: described into an updates table instead of
// applied; bit 2: read whole as a cursor's stream), the rest is the section. Every input is read
// to its end or fails with 1305; no record makes the loader read past the data or loop.
#include <memory>

#include "fuzz_seed.h"
#include "noxcatalog.h"
#include "noxcompressmgr.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxmemfilemgr.h"
#include "noxsqllanguage.h"
#include "noxstorageservices.h"
#include "noxtablemgr.h"
#include "noxusers.h"
#include "table_builder.h"

using namespace nox;

namespace {

// The evaluator of the run: no routine body runs (the tables have no triggers).
class TFuzzEvaluator : public TNOXStorageEvaluator {
public:
  TFuzzEvaluator() : TNOXStorageEvaluator(csUnicode, true) {}
  void AttachRowValues(TNOXExprToken&, TNOXRowValues*) override {}
  void ExecuteRoutine(TNOXExprToken&) override {}
};

// A Unicode session with a real configuration; every privilege is granted.
class TFuzzSession : public TNOXStorageSessionManager {
public:
  TFuzzSession() {
    Configuration.SetLanguage(&Language);
    CurrentUser = Configuration.AdminUser();
  }
  ~TFuzzSession() override { Configuration.SetLanguage(nullptr); }
  int32_t CharacterSet() override { return csUnicode; }
  String CurrentUserName() override { return u"Administrator"; }
  uint32_t GetTicks() override { return 0; }
  uint32_t TicksBetween(uint32_t Start, uint32_t End) const override { return End - Start; }
  String GetCollationName(int32_t) override { return String(); }
  void Lock(uint32_t, uint32_t) override {}
  bool TryLock(uint32_t, uint32_t) override { return true; }
  void Unlock() override {}
  void Login(const String&, const String&) override {}
  void Logout() override {}
  TNOXDatabaseManager* OpenDatabase(const String&, TNOXLockType) override { return nullptr; }
  TNOXStoreManager* OpenStore(const String&, TNOXLockType, bool) override { return nullptr; }
  const TNOXEngineManagerSettings& Settings() override { return EngineSettings; }
  TNOXEngineManager& EngineManager() override { return Engine; }
  TNOXConfig& Config() override { return Configuration; }
  TNOXCompressionManager& CompressionManager() override { return Compression; }
  TNOXLogManager& LogManager() override { throw ENOXException(ErrOther, u"no event log"); }
  TNOXStorageEvaluator& Evaluator() override { return SessionEvaluator; }
  void CheckPrivilege(TNOXPrivilegedConfigObject&, int32_t, StringView) override {}
  void PushCurrentUser() override { Users.push_back(CurrentUser); }
  void SetCurrentUser(TNOXUser* User) override { CurrentUser = User; }
  void PopCurrentUser() override {
    if (Users.empty()) return;
    CurrentUser = Users.back();
    Users.pop_back();
  }
  void LogEvent(int32_t, int32_t, StringView, int32_t) override {}
  void LogMessage(StringView) override {}
  void LogException(const std::exception&, int32_t) noexcept override {}
  void VerifyStatusMessage(int32_t, TNOXConfigObject&, StringView) override {}
  void AlterationStatusMessage(int32_t, TNOXConfigObject&, StringView) override {}
  String GetFixedText(bool Fixed) override { return Fixed ? u"Fixed" : u"Not Fixed"; }
  void LoadConfigurationTable(TNOXTableManager&) override {}

  TNOXEngineManager Engine;
  TNOXEngineManagerSettings EngineSettings{nullptr};
  TNOXConfig Configuration{nullptr, u"admin"};
  TNOXSQLLanguage Language{true};
  TNOXCompressionManager Compression;
  TFuzzEvaluator SessionEvaluator;
  TNOXUser* CurrentUser = nullptr;
  std::vector<TNOXUser*> Users;
};

// An in-memory database "db" of the session with its catalog, lock and catalog managers.
class TFuzzDatabase : public TNOXStorageDatabaseManager {
public:
  explicit TFuzzDatabase(TFuzzSession& Session) : FSession(Session), FFiles(nullptr) {
    auto Entry = std::make_unique<TNOXDatabaseContainer>(&Session.Configuration);
    Entry->SetName(u"db");
    Entry->SetInMemory(true);
    Session.Configuration.Databases().Add(Entry.get());
    FDatabase = Entry.release();
    FCatalog = std::make_unique<TNOXCatalog>(&Session.Configuration);
    FCatalog->SetParent(FDatabase);
    FDatabase->SetCatalog(FCatalog.get());
    const TNOXEngineManagerSettings& Settings = Session.Settings();
    FLockManager = std::make_unique<TNOXDatabaseLockManager>(FDatabase, &FFiles, this);
    FLockManager->SetFileName(Settings.CatalogName() + Settings.LockExtension());
    FLockManager->Open();
    FCatalogManager = std::make_unique<TNOXCatalogManager>(FCatalog.get(), FLockManager.get(), &FFiles, this);
    FCatalogManager->SetFileName(Settings.CatalogName() + Settings.CatalogExtension());
    FTableManagers = std::make_unique<TNOXTableManagers>(this);
    FViewManagers = std::make_unique<TNOXViewManagers>(this);
    FRoutineManagers = std::make_unique<TNOXRoutineManagers>(this);
  }
  ~TFuzzDatabase() override {
    FTableManagers->CloseAll();
    FRoutineManagers.reset();
    FViewManagers.reset();
    FTableManagers.reset();
    FCatalogManager.reset();
    FLockManager.reset();
    FDatabase->SetCatalog(nullptr);
  }
  TNOXCursor* OpenTable(const String&, const String&, bool, bool) override { return nullptr; }
  TNOXStatementManager* PrepareStatement(const String&) override { return nullptr; }
  TNOXProcedureManager* PrepareProcedure(const String&) override { return nullptr; }
  TNOXScriptManager* PrepareScript(const String&) override { return nullptr; }
  void StartTransaction(const std::vector<String>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
  TNOXStorageSessionManager& SessionManager() override { return FSession; }
  TNOXDatabaseContainer& Database() override { return *FDatabase; }
  TNOXCatalog& Catalog() override { return *FCatalog; }
  TNOXCatalogManager& CatalogManager() override { return *FCatalogManager; }
  TNOXDatabaseLockManager& LockManager() override { return *FLockManager; }
  TNOXTableManagers& TableManagers() override { return *FTableManagers; }
  TNOXViewManagers& ViewManagers() override { return *FViewManagers; }
  TNOXRoutineManagers& RoutineManagers() override { return *FRoutineManagers; }
  String GetDatabaseFullPath() override { return String(); }
  TNOXFileManager& GetFileManagerForSchema(StringView) override { return FFiles; }
  void LoadInformationTable(TNOXTableManager&) override {}
  [[noreturn]] void RaiseBackupError(StringView Detail) override { throw ENOXException(ErrBackup, String(Detail)); }
  [[noreturn]] void RaiseRestoreError(StringView Detail) override { throw ENOXException(ErrRestore, String(Detail)); }
  [[noreturn]] void RaiseSaveUpdatesError(StringView Detail) override {
    throw ENOXException(ErrSaveUpdates, String(Detail));
  }
  [[noreturn]] void RaiseLoadUpdatesError(StringView Detail) override {
    throw ENOXException(ErrLoadUpdates, String(Detail));
  }

  // A table of the default schema, laid out and checksummed; Build adds its columns and keys.
  template <class F>
  TNOXBaseTable& AddTable(StringView Name, F&& Build) {
    test::TTableBuilder Builder(FCatalog->DefaultSchema()->Tables(), Name);
    TNOXBaseTable& Table = Builder.Table();
    Table.SetInternalName(Name);
    Table.SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    Build(Builder);
    Table.Columns().SetupColumns();
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Table.Indexes().GetIndex(i)->Validate();
    Table.SetCheckSum();
    return Table;
  }
  TNOXTableManager& Open(TNOXBaseTable& Table) {
    return static_cast<TNOXTableManager&>(*FTableManagers->Open(&Table, ltShared));
  }

private:
  TFuzzSession& FSession;
  TNOXMemoryFileManager FFiles;
  TNOXDatabaseContainer* FDatabase = nullptr;
  std::unique_ptr<TNOXCatalog> FCatalog;
  std::unique_ptr<TNOXDatabaseLockManager> FLockManager;
  std::unique_ptr<TNOXCatalogManager> FCatalogManager;
  std::unique_ptr<TNOXTableManagers> FTableManagers;
  std::unique_ptr<TNOXViewManagers> FViewManagers;
  std::unique_ptr<TNOXRoutineManagers> FRoutineManagers;
};

// Id (Integer, the primary key), Name (VarChar 20), Amount (Integer), Notes (CLOB).
TNOXBaseTable& AddPeople(TFuzzDatabase& Database, StringView Name, bool Published) {
  TNOXBaseTable& Table = Database.AddTable(Name, [&](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Name", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
    B.Column(u"Amount", dtInteger);
    B.Column(u"Stamp", dtTimeStamp);
    TNOXConstraint* Key = B.Constraint(u"Key" + String(Name), ctPrimaryKey, {Id});
    TNOXIndex* Index = B.Index(u"Key" + String(Name), itPrimaryKey, {Id});
    Index->SetOwnerConstraint(Key);
    Key->SetEnforcingIndex(Index);
  });
  if (Published) {
    Table.SetIsPublished(true);
    Table.SetCheckSum();
  }
  return Table;
}

// The session, its database, a published source table whose log makes the seeds, the target the
// inputs are loaded into and the updates table they are described into; made once per run.
struct TWorld {
  TFuzzSession Session;
  TFuzzDatabase Database{Session};
  TNOXTableManager& Source = Database.Open(AddPeople(Database, u"Source", true));
  TNOXTableManager& Target = Database.Open(AddPeople(Database, u"Target", false));
  TNOXTableManager& Updates = Database.Open(Database.AddTable(u"Updates", [](test::TTableBuilder& B) {
    for (StringView Name : {u"TableName", u"UpdateType"}) B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(40); });
    B.Column(u"UpdateTimeStamp", dtTimeStamp);
    for (StringView Name : {u"Manifest", u"KeyData", u"RowData"})
      B.Column(Name, dtChar, [](TNOXColumn& C) { C.SetLength(1000); });
  }));
};

TWorld& World() {
  static TWorld* Instance = new TWorld();
  return *Instance;
}

// Inserts, updates and deletes on the source, whose log then makes a section.
void MakeChanges(TNOXTableManager& Source) {
  auto Row = Source.CreateNewRow();
  TNOXRowsetRowValues Values(Source.GetRowsetManager(), &Source.GetColumns(), true);
  Values.SetRow(Row.get());
  int32_t Number = 0, Version = 0, Counter = 0;
  for (int32_t Id = 1; Id <= 3; ++Id) {
    Values.Clear();
    Values.RowValue(1).SetAsInteger(Id);
    Values.RowValue(2).SetAsString(u"name");
    Values.RowValue(3).SetAsInteger(Id * 10);
    Source.Insert(Values, Number, Version, Counter, false);
  }
  Values.RowValue(2).SetAsString(u"other");
  Source.Update(&Source, Values, Number, Version, Counter);
  Source.Delete(&Source, Values, Number, Version, Counter);
  Values.SetRow(nullptr);
}

noxfuzz::Seed SectionSeed(TWorld& W, int32_t Compression) {
  TNOXMemoryStream Section(csUnicode);
  int64_t Current = 0;
  int64_t Last = 0;
  W.Source.SaveUpdates(Section, W.Source.PublishedUpdatesSize(), Current, Last, Compression);
  return noxfuzz::StreamSeed(Section, {uint8_t(Compression > 0 ? 1 : 0)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  TWorld& W = World();
  MakeChanges(W.Source);
  noxfuzz::Seed Plain = SectionSeed(W, 0);
  noxfuzz::Seed Described = Plain;
  Described[0] = 2;
  noxfuzz::Seed Whole = Plain;
  Whole[0] = 4;
  noxfuzz::WriteSeeds(argc, argv, {Plain, SectionSeed(W, 6), Described, Whole});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TWorld& W = World();
  const int32_t Compression = (data[0] & 1) != 0 ? 6 : 0;
  const bool Describe = (data[0] & 2) != 0;
  const bool Whole = (data[0] & 4) != 0;
  TNOXMemoryStream Section(csUnicode);
  noxfuzz::FillStream(Section, data + 1, size - 1);
  try {
    W.Target.Empty(true);
    W.Updates.Empty(true);
    W.Target.BeginLoadUpdates(true);
    if (Whole) {
      W.Target.LoadUpdatesFromStream(Section, Section.Size(), (data[0] & 8) != 0);
    } else {
      int64_t Current = 0;
      while (Section.Position() < Section.Size()) {
        const int32_t Taken = W.Target.LoadNextUpdate(Section, 0, Current, Compression);
        NOXFUZZ_CHECK(Taken >= 4 && Current <= Section.Size());
        if (Describe)
          W.Target.LoadUpdatesIntoTable(W.Updates);
        else
          W.Target.LoadUpdate((data[0] & 8) != 0);
      }
    }
  } catch (const ENOXException& E) {
    NOXFUZZ_CHECK(E.ErrorCode() == ErrLoadUpdates);
  }
  W.Target.EndLoadUpdates(true);
  return 0;
}
