// Cached updates: the cache session with its database "__Cursor__Cache", the cached-updates manager
// of a session, the primary-key rule, and the cache tables that cursors edit in place of their own.
#include "noxlocalcache.h"

#include <exception>

#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxconfig.h"
#include "noxconstraints.h"
#include "noxcursor.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxlocaldbmgr.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

// ---- The session's manager ----------------------------------------------------------------------------

std::unique_ptr<TNOXCachedUpdatesManager> TNOXLocalSessionManager::CreateCachedUpdatesManager() {
  return std::make_unique<TNOXCachedUpdatesManager>(&EngineManager(), this);
}

TNOXCachedUpdatesManager* TNOXLocalSessionManager::GetCachedUpdatesManager() {
  if (FCachedUpdatesManager) return FCachedUpdatesManager.get();
  std::unique_ptr<TNOXCachedUpdatesManager> Manager = CreateCachedUpdatesManager();
  if (!Manager) return nullptr;
  Manager->Open();
  FCachedUpdatesManager = std::move(Manager);
  return FCachedUpdatesManager.get();
}

// ---- The cache session ----------------------------------------------------------------------------------

TNOXCachedUpdatesSessionManager::TNOXCachedUpdatesSessionManager(TNOXEngineManager* EngineManagerToUse)
    : TNOXLocalSessionManager(EngineManagerToUse, false, false) {}

TNOXCachedUpdatesSessionManager::~TNOXCachedUpdatesSessionManager() {
  if (FFreeHandler) FFreeHandler();
  // The base's destructor would close without this class's CloseConfiguration.
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close has freed what it made in every case.
  }
}

std::unique_ptr<TNOXCachedUpdatesManager> TNOXCachedUpdatesSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TNOXCachedUpdatesSessionManager::LoginSystemUser() { SetCurrentUser(Config().GetSystemUser()); }

void TNOXCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TNOXCachedUpdatesSessionManager::OpenConfiguration() {
  TNOXLocalSessionManager::OpenConfiguration();
  TNOXDatabaseContainer& CacheDatabase = *Config().CacheDatabase();
  // The database lives in the engine's memory files: the path only has to be this session's own.
  CacheDatabase.SetPath(SessionFolderPath() + CacheDatabase.GetName());
  OpenCacheDatabase();
}

void TNOXCachedUpdatesSessionManager::OpenCacheDatabase() {
  TNOXLocalDatabaseManager& Manager = GetLocalDatabaseManager(*Config().CacheDatabase());
  Manager.Open(ltShared);
  FCacheDatabaseManager = &Manager;
}

void TNOXCachedUpdatesSessionManager::CloseConfiguration() {
  std::exception_ptr Failure;
  try {
    DropCacheDatabase();
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    TNOXLocalSessionManager::CloseConfiguration();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXCachedUpdatesSessionManager::DropCacheDatabase() {
  if (FCacheDatabaseManager == nullptr) return;
  TNOXLocalDatabaseManager& Manager = *FCacheDatabaseManager;
  FCacheDatabaseManager = nullptr;
  TNOXSystemUserScope SystemUser(*this);
  // Closing frees the cache cursors still open; the drop takes every cache table with it.
  DropSessionMemoryDatabase(Manager, *Config().CacheDatabase());
}

// ---- The manager ------------------------------------------------------------------------------------------

TNOXCachedUpdatesManager::TNOXCachedUpdatesManager(TNOXEngineManager* EngineManagerToUse,
                                                   TNOXSessionManager* SessionManagerToUse)
    : FEngineManager(EngineManagerToUse),
      FSessionManager(SessionManagerToUse),
      FCacheSessionManager(std::make_unique<TNOXCachedUpdatesSessionManager>(EngineManagerToUse)) {
  // A cache session the engine frees closes itself; this manager forgets it.
  FCacheSessionManager->SetFreeHandler([this] {
    (void)FCacheSessionManager.release();
    FOpened = false;
  });
}

TNOXCachedUpdatesManager::~TNOXCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cache session has closed in every case.
  }
  // Reset clears the pointer before the free handler runs.
  FCacheSessionManager.reset();
}

void TNOXCachedUpdatesManager::Open() {
  if (FOpened) return;
  TNOXLocalSessionEngineManagerSettings& Settings = FCacheSessionManager->LocalSettings();
  Settings.SetCharacterSet(FSessionManager->CharacterSet());
  Settings.SetConfigMemory(true);
  Settings.SetConfigMemorySessionIsolation(true);
  Settings.SetLogCategories(0);
  // The cache cursor reads the cursor stream its source writes, signed with the owning session's
  // signature: the cache session must accept it.
  if (auto* Owner = dynamic_cast<TNOXStorageSessionManager*>(FSessionManager))
    Settings.SetSignature(Owner->Settings().Signature());
  const TNOXEnvironment& Environment = FEngineManager->Environment();
  FCacheSessionManager->Open(Environment.ComputerName() + u":" + IntegerToStr(Environment.ProcessID()),
                             u"CacheManager", u"Cache Manager Session");
  FCacheSessionManager->LoginSystemUser();
  FOpened = true;
}

void TNOXCachedUpdatesManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

void TNOXCachedUpdatesManager::RaiseCachingError(TNOXCursor& Cursor, StringView Msg) {
  throw ENOXException(ErrCacheUpdates, FormatMsg(MsgCacheUpdates, {Cursor.Name(), Msg}));
}

void TNOXCachedUpdatesManager::CheckPrimaryKey(TNOXCursor& Cursor) {
  TNOXIndexes& Indexes = Cursor.Indexes();
  const int32_t KeyNumber = Indexes.GetIndexNumberForType(itPrimaryKey);
  if (KeyNumber >= 0) {
    TNOXIndexColumns& KeyColumns = Indexes.GetIndex(KeyNumber)->IndexColumns();
    // The lone column at position 0 is the hidden row identifier: its values are not the same
    // in the copy as in the table, so updates could not find their rows by it.
    const bool RowIDOnly = KeyColumns.Count() == 1 && KeyColumns.GetIndexColumn(0)->GetSourceColumn()->Position() == 0;
    if (KeyColumns.Count() > 0 && !RowIDOnly) return;
  }
  RaiseCachingError(Cursor, RsnCacheNoPrimaryKey);
}

namespace {

// A key constraint for each primary-key and unique index of a cache table, enforced by that index:
// the table checks its keys through its constraints, so without them a duplicate key entered
// through the cache cursor would reach the index and read as a damaged index. A constraint finds
// its index by ID, so an index without an ID of its own (a server may send any) gets none.
void AddKeyConstraints(TNOXBaseTable& Table) {
  TNOXIndexes& Indexes = Table.Indexes();
  TNOXConstraints& Constraints = Table.Constraints();
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    TNOXIndex& Index = *Indexes.GetIndex(i);
    if (Index.IndexType() != itPrimaryKey && Index.IndexType() != itUnique) continue;
    if (Index.ID() == 0 || Indexes.FindByID(Index.ID(), false) != &Index) continue;
    std::unique_ptr<TNOXConstraint> Key(static_cast<TNOXConstraint*>(Constraints.GetNewObject()));
    Key->SetName(Index.GetName());
    Key->SetConstraintType(Index.IndexType() == itPrimaryKey ? ctPrimaryKey : ctUnique);
    TNOXConstraintColumns& KeyColumns = *Key->ConstraintColumns();
    for (int32_t c = 0; c < Index.IndexColumns().Count(); ++c) {
      std::unique_ptr<TNOXConstraintColumn> Part(static_cast<TNOXConstraintColumn*>(KeyColumns.GetNewObject()));
      KeyColumns.Add(Part.get());
      Part.release()->SetColumn(Index.IndexColumns().GetIndexColumn(c)->GetSourceColumn());
    }
    Constraints.Add(Key.get());
    TNOXConstraint& Added = *Key.release();
    Index.SetOwnerConstraint(&Added);
    Added.SetEnforcingIndex(&Index);
  }
}

}  // namespace

TNOXCursor* TNOXCachedUpdatesManager::StartCachingCursor(TNOXCursor& CursorToCache) {
  CheckPrimaryKey(CursorToCache);
  TNOXLocalDatabaseManager& Database = FCacheSessionManager->CacheDatabaseManager();
  TNOXBaseTable* Table = Database.BeginCreateTemporaryTable(CursorToCache.Name(), false);
  try {
    Table->Columns().Assign(&CursorToCache.Columns(), false);
    Table->Indexes().Assign(&CursorToCache.Indexes(), false);
    AddKeyConstraints(*Table);
    Table->SetRowsetRowSize(Table->Columns().RowsetRowSize());
    for (int32_t i = 0; i < Table->Indexes().Count(); ++i) AdjustIndexPageSize(Table, *Table->Indexes().GetIndex(i));
    Table->SetIsPublished(true);
    Table->SetCached(true);
    Table->SetCheckSum();
    Database.EndCreateTemporaryTable(Table);
  } catch (...) {
    RunIgnoringFailure([&] { Database.CancelCreateTemporaryTable(Table); });
    throw;
  }
  std::unique_ptr<TNOXCursor> CacheCursor;
  try {
    CacheCursor.reset(Database.OpenTable(u"", Table->GetName(), false, false));
    CacheCursor->CursorColumns().Assign(&CursorToCache.CursorColumns(), false);
    if (CursorToCache.GetActiveIndex() >= 0) CacheCursor->SetActiveIndex(CursorToCache.GetActiveIndex());
  } catch (...) {
    CacheCursor.reset();
    // The table's files go first (their manager knows where), then the table.
    RunIgnoringFailure([&] {
      TNOXTableManager& Manager = *static_cast<TNOXTableManager*>(Database.TableManagers().Get(Table, true));
      Manager.ForceClose();
      Manager.Drop();
    });
    RunIgnoringFailure([&] { Database.RemoveTemporaryTable(Table); });
    throw;
  }
  return CacheCursor.release();
}

TNOXTableManager& TNOXCachedUpdatesManager::CacheTableManager(TNOXCursor& CacheCursor) {
  TNOXLocalDatabaseManager& Database = FCacheSessionManager->CacheDatabaseManager();
  // The cache cursor carries the name of its table.
  auto* Table = static_cast<TNOXBaseTable*>(
      Database.Catalog().DefaultSchema()->TemporaryTables().FindByName(CacheCursor.Name(), true));
  return *static_cast<TNOXTableManager*>(Database.TableManagers().Get(Table, true));
}

namespace {

// Switches a cache table's log off and its LoadingCache flag on for the length of a scope, so that
// loading rows records no update.
class TCacheLoadingScope {
public:
  explicit TCacheLoadingScope(TNOXBaseTable& Table)
      : FTable(Table), FPublishedOn(Table.PublishedOn()), FPublishID(Table.PublishID()) {
    // The publishing identity stays: the table's log keeps naming it.
    FTable.RestorePublishing(false, FPublishedOn, FPublishID);
    FTable.SetLoadingCache(true);
  }
  ~TCacheLoadingScope() {
    FTable.SetLoadingCache(false);
    FTable.RestorePublishing(true, FPublishedOn, FPublishID);
  }
  TCacheLoadingScope(const TCacheLoadingScope&) = delete;
  TCacheLoadingScope& operator=(const TCacheLoadingScope&) = delete;

private:
  TNOXBaseTable& FTable;
  int64_t FPublishedOn;
  String FPublishID;
};

}  // namespace

void TNOXCachedUpdatesManager::LoadCursor(TNOXCursor& CursorToCache, TNOXCursor& CacheCursor) {
  // The rows are read first: a source that cannot be read leaves the copy and its updates alone.
  TNOXMemoryStream Stream(CursorToCache.CharacterSet());
  CursorToCache.SaveToStream(Stream, false);
  Stream.SetPosition(0);
  // The rows are loaded anew: updates recorded against the old ones would be applied without the
  // copy showing them.
  DiscardUpdatesForCursor(CacheCursor);
  TCacheLoadingScope Loading(CacheTableManager(CacheCursor).BaseTable());
  CacheCursor.Empty(true);
  CacheCursor.LoadFromStream(Stream, 0);
}

void TNOXCachedUpdatesManager::GetUpdatesForCursor(TNOXCursor& CacheCursor, TNOXMemoryStream& TargetStream,
                                                   bool WriteSize) {
  CacheTableManager(CacheCursor).SaveUpdatesToStream(TargetStream, WriteSize);
}

void TNOXCachedUpdatesManager::DiscardUpdatesForCursor(TNOXCursor& CacheCursor) {
  TNOXTableManager& Manager = CacheTableManager(CacheCursor);
  // An apply that failed leaves its save standing, and a cut after a save keeps what was recorded
  // since: the first cut ends that save, the second empties the rest.
  Manager.EmptyUpdates();
  Manager.EmptyUpdates();
}

}  // namespace nox
