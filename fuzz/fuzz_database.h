// Shared by the targets that run a base table through its table manager: a Unicode session with a
// real configuration (every privilege granted, no routine body run) and an in-memory database "db"
// of that session with its catalog, lock and catalog managers, whose table files are memory files.
#pragma once

#include <memory>
#include <vector>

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

namespace noxfuzz {

using namespace nox;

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
    // Configuration is given only the address of Language. Language is declared after
    // Configuration and so is destroyed before it, which is why the destructor takes the pointer
    // back while both still exist.
    Configuration.SetLanguage(&Language);
    // Login does nothing here, so the session needs a user from the start: the configuration's
    // administrator stays current until SetCurrentUser replaces it.
    CurrentUser = Configuration.AdminUser();
  }
  ~TFuzzSession() override { Configuration.SetLanguage(nullptr); }
  int32_t CharacterSet() override { return csUnicode; }
  String CurrentUserName() override { return u"Administrator"; }
  // Time stands still at 0, so nothing that measures time through the session depends on the speed
  // of the run.
  uint32_t GetTicks() override { return 0; }
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 3 gives 5.
  uint32_t TicksBetween(uint32_t Start, uint32_t End) const override { return End - Start; }
  String GetCollationName(int32_t) override { return String(); }
  // Lock, TryLock and Unlock keep no state and TryLock reports success each time, so they give no
  // mutual exclusion between threads.
  void Lock(uint32_t, uint32_t) override {}
  bool TryLock(uint32_t, uint32_t) override { return true; }
  void Unlock() override {}
  void Login(const String&, const String&) override {}
  void Logout() override {}
  // No database is opened by name; a target constructs a TFuzzDatabase on the session instead.
  TNOXDatabaseManager* OpenDatabase(const String&, TNOXLockType) override { return nullptr; }
  TNOXStoreManager* OpenStore(const String&, TNOXLockType, bool) override { return nullptr; }
  const TNOXEngineManagerSettings& Settings() override { return EngineSettings; }
  TNOXEngineManager& EngineManager() override { return Engine; }
  TNOXConfig& Config() override { return Configuration; }
  TNOXCompressionManager& CompressionManager() override { return Compression; }
  // The result is a reference, so with no log manager to hand out the call can only throw. Events
  // sent through LogEvent are dropped without reaching it.
  TNOXLogManager& LogManager() override { throw ENOXException(ErrOther, u"no event log"); }
  TNOXStorageEvaluator& Evaluator() override { return SessionEvaluator; }
  void CheckPrivilege(TNOXPrivilegedConfigObject&, int32_t, StringView) override {}
  // Saves the current user without changing it; SetCurrentUser then switches and PopCurrentUser
  // restores. Push with user X current, set Y, pop: X is current again. Pairs may nest, the last
  // one saved coming back first.
  void PushCurrentUser() override { Users.push_back(CurrentUser); }
  void SetCurrentUser(TNOXUser* User) override { CurrentUser = User; }
  void PopCurrentUser() override {
    // A pop without a matching push keeps the current user; back() on an empty vector would be
    // undefined.
    if (Users.empty()) return;
    CurrentUser = Users.back();
    Users.pop_back();
  }
  void LogEvent(int32_t, int32_t, StringView, int32_t) override {}
  // Verification findings and the other message lines, kept for a target to look at.
  void LogMessage(StringView Text) override { Messages.emplace_back(Text); }
  // Forgets the lines of the inputs before: a target that keeps its session for every input calls
  // this as each input begins, so that what the session keeps does not grow with their number.
  void StartInput() { Messages.clear(); }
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
  std::vector<String> Messages;
};

// An in-memory database "db" of the session with its catalog, lock and catalog managers.
class TFuzzDatabase : public TNOXStorageDatabaseManager {
public:
  // The order of the steps matters. The managers receive this object while it is still being
  // built, and the accessors below dereference their pointers without a check, so a manager's
  // constructor may only ask for what was created before it. The session is kept by reference and
  // must outlive the database.
  explicit TFuzzDatabase(TFuzzSession& Session) : FSession(Session), FFiles(nullptr) {
    auto Entry = std::make_unique<TNOXDatabaseContainer>(&Session.Configuration);
    Entry->SetName(u"db");
    Entry->SetInMemory(true);
    // The entry is released only after Add returns, so an exception from Add still frees it. From
    // then on FDatabase is a plain pointer, which the destructor here does not delete.
    Session.Configuration.Databases().Add(Entry.get());
    FDatabase = Entry.release();
    FCatalog = std::make_unique<TNOXCatalog>(&Session.Configuration);
    FCatalog->SetParent(FDatabase);
    // The container gets a plain pointer to a catalog that FCatalog owns, so the destructor must
    // clear it before the catalog goes.
    FDatabase->SetCatalog(FCatalog.get());
    const TNOXEngineManagerSettings& Settings = Session.Settings();
    FLockManager = std::make_unique<TNOXDatabaseLockManager>(FDatabase, &FFiles, this);
    // The lock file and the catalog file share the catalog name and differ by extension. The name
    // has to be set before Open.
    FLockManager->SetFileName(Settings.CatalogName() + Settings.LockExtension());
    FLockManager->Open();
    FCatalogManager = std::make_unique<TNOXCatalogManager>(FCatalog.get(), FLockManager.get(), &FFiles, this);
    FCatalogManager->SetFileName(Settings.CatalogName() + Settings.CatalogExtension());
    FTableManagers = std::make_unique<TNOXTableManagers>(this);
    FViewManagers = std::make_unique<TNOXViewManagers>(this);
    FRoutineManagers = std::make_unique<TNOXRoutineManagers>(this);
  }
  // Tables are closed first, while the lock and catalog managers they can reach through this
  // object still exist. The managers then go in reverse order of creation, and the container lets
  // go of the catalog last, since FCatalog is freed only after this body ends.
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
  // Transactions have no effect at this level: Rollback undoes nothing and Commit writes nothing.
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
  // The schema name is ignored: every schema shares the memory files that the lock and catalog
  // managers use.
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
    // Build must add all columns and indexes here, because the steps below derive the layout, row
    // size and checksum from them. A column added after AddTable returns would be missing from all
    // three.
    Build(Builder);
    Table.Columns().SetupColumns();
    // The row size is read only after SetupColumns has laid out the columns.
    Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
    for (int32_t i = 0; i < Table.Indexes().Count(); ++i) Table.Indexes().GetIndex(i)->Validate();
    // Taken last, once the row size is set and the indexes are validated, so that it is computed
    // from the finished definition.
    Table.SetCheckSum();
    return Table;
  }
  // The cast is unchecked and relies on Open giving a TNOXTableManager for a base table. The
  // caller gets a reference and does not free it; the destructor closes what is still open through
  // CloseAll.
  TNOXTableManager& OpenManager(TNOXBaseTable& Table, TNOXLockType LockType = ltShared) {
    return static_cast<TNOXTableManager&>(*FTableManagers->Open(&Table, LockType));
  }
  TNOXMemoryFileManager& Files() { return FFiles; }

private:
  TFuzzSession& FSession;
  // Declared before the managers that hold its address, so it is destroyed after them.
  TNOXMemoryFileManager FFiles;
  TNOXDatabaseContainer* FDatabase = nullptr;
  std::unique_ptr<TNOXCatalog> FCatalog;
  std::unique_ptr<TNOXDatabaseLockManager> FLockManager;
  std::unique_ptr<TNOXCatalogManager> FCatalogManager;
  std::unique_ptr<TNOXTableManagers> FTableManagers;
  std::unique_ptr<TNOXViewManagers> FViewManagers;
  std::unique_ptr<TNOXRoutineManagers> FRoutineManagers;
};

}  // namespace noxfuzz
