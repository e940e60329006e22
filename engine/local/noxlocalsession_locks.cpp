// The session's lists of held locks and of buffer statistics, which the server's session tables
// show: object locks of every open database, the rows its open tables hold locked, and the cache
// counters of every file of those tables.
#include <algorithm>
#include <cmath>

#include "noxcatalog.h"
#include "noxcommon.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxlocalconfigdb.h"
#include "noxlocalsession.h"
#include "noxroutines.h"
#include "noxrowlock.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

// The lists start with room for this many entries and double as they grow: a transaction's row
// locks can be a million entries, which steps of a fixed size would copy over and over.
constexpr size_t ListGrowth = 256;

template <class T>
void Append(std::vector<T>& List, T&& Entry) {
  if (List.size() == List.capacity()) List.reserve(std::max(ListGrowth, 2 * List.size()));
  List.push_back(std::move(Entry));
}

// Runs Visit for every open database manager of Session except the Configuration database's.
template <class TVisit>
void ForEachOpenDatabase(TNOXLocalSessionManager& Session, TVisit&& Visit) {
  TNOXConfigurationDatabase& Configuration = Session.ConfigurationDatabase();
  int32_t Handle = 0;
  TNOXHandleObject* Object = nullptr;
  while (Session.DatabaseManagers().NextObject(Handle, Object)) {
    auto* Manager = dynamic_cast<TNOXStorageDatabaseManager*>(Object);
    if (Manager == nullptr || Manager == Configuration.DatabaseManager() || !Manager->Opened()) continue;
    Visit(*Manager);
  }
}

// Runs Visit for every open table manager of Database whose table is neither an Information table
// nor temporary.
template <class TVisit>
void ForEachOpenTable(TNOXStorageDatabaseManager& Database, TVisit&& Visit) {
  int32_t Handle = 0;
  TNOXSchemaObjectManager* Object = nullptr;
  while (Database.TableManagers().NextManager(Handle, Object)) {
    auto* Manager = dynamic_cast<TNOXTableManager*>(Object);
    if (Manager == nullptr || !Manager->Opened()) continue;
    TNOXBaseTable& Table = Manager->BaseTable();
    if (Table.InfoTable() != nullptr || Table.Temporary()) continue;
    Visit(*Manager);
  }
}

// One entry per lock state Object holds, in the order Shared, Exclusive, Read, Write, Transaction.
void AddObjectLocks(std::vector<TNOXLock>& Locks, const String& DatabaseName, TNOXLockableConfigObject& Object) {
  if (Object.LockState() == 0) return;
  for (int32_t State = lsSharedLocked; State <= lsTransactionLocked; ++State) {
    if (!Object.IsLocked(static_cast<TNOXLockState>(State))) continue;
    Append(Locks, TNOXLock{DatabaseName, Object.GetName(), CapitalizeWords(Object.GetTypeName()), State + 1, 0});
  }
}

// One Row entry per row of RowLocks, in ascending row order.
void AddRowLocks(std::vector<TNOXLock>& Locks, const String& DatabaseName, TNOXBaseTable& Table,
                 const TNOXRowLocks& RowLocks) {
  const String TypeName = CapitalizeWords(Table.GetTypeName());
  for (int32_t Row = 0; RowLocks.FindNext(Row);)
    Append(Locks, TNOXLock{DatabaseName, Table.GetName(), TypeName, ltRowLock, Row});
}

void AddRowLocks(std::vector<TNOXLock>& Locks, const String& DatabaseName, TNOXBaseTable& Table,
                 const std::vector<int32_t>& RowNumbers) {
  const String TypeName = CapitalizeWords(Table.GetTypeName());
  for (int32_t Row : RowNumbers) Append(Locks, TNOXLock{DatabaseName, Table.GetName(), TypeName, ltRowLock, Row});
}

// The file managers of a table's set: rows, index, BLOB with BLOB columns, published updates
// while published.
std::vector<TNOXTableFileManager*> TableFiles(TNOXTableManager& Manager) {
  std::vector<TNOXTableFileManager*> Files{Manager.GetRowsetManager(), Manager.GetIndexManager()};
  if (Manager.BaseTable().Columns().HasBlobColumns() && Manager.GetBlobManager() != nullptr)
    Files.push_back(Manager.GetBlobManager());
  if (Manager.BaseTable().IsPublished() && Manager.GetPublishedUpdatesManager() != nullptr)
    Files.push_back(Manager.GetPublishedUpdatesManager());
  return Files;
}

}  // namespace

int64_t BufferHitRatio(int64_t Hits, int64_t Misses) {
  const double Total = static_cast<double>(Hits) + static_cast<double>(Misses);
  if (Total <= 0) return 0;
  return std::llround(100.0 * static_cast<double>(Hits) / Total) * 100;
}

void TNOXLocalSessionManager::GetLocks() {
  ForEachOpenDatabase(*this, [&](TNOXStorageDatabaseManager& Database) {
    const String DatabaseName = Database.Database().GetName();
    TNOXCatalog& Catalog = Database.Catalog();
    AddObjectLocks(FLocks, DatabaseName, Catalog);
    AddObjectLocks(FLocks, DatabaseName, Database.Database());
    TNOXSchema& Schema = *Catalog.DefaultSchema();
    TNOXVirtualTables& Tables = Schema.VirtualTables();
    for (int32_t i = 0; i < Tables.Count(); ++i) AddObjectLocks(FLocks, DatabaseName, *Tables.GetVirtualTable(i));
    TNOXTemporaryTables& Temporary = Schema.TemporaryTables();
    for (int32_t i = 0; i < Temporary.Count(); ++i) AddObjectLocks(FLocks, DatabaseName, *Temporary.GetTable(i));
    TNOXRoutines& Routines = Schema.Routines();
    for (int32_t i = 0; i < Routines.Count(); ++i) AddObjectLocks(FLocks, DatabaseName, *Routines.GetRoutine(i));
    ForEachOpenTable(Database, [&](TNOXTableManager& Manager) {
      TNOXBaseTable& Table = Manager.BaseTable();
      AddRowLocks(FLocks, DatabaseName, Table, Manager.RowLocks());
      if (Table.IsLocked(lsTransactionLocked))
        AddRowLocks(FLocks, DatabaseName, Table, Manager.TransactionRowNumbers());
    });
  });
}

void TNOXLocalSessionManager::GetStatistics() {
  ForEachOpenDatabase(*this, [&](TNOXStorageDatabaseManager& Database) {
    const String DatabaseName = Database.Database().GetName();
    ForEachOpenTable(Database, [&](TNOXTableManager& Manager) {
      for (TNOXTableFileManager* File : TableFiles(Manager)) {
        TNOXStatistics Entry;
        Entry.FDatabaseName = DatabaseName;
        Entry.FTableName = Manager.BaseTable().GetName();
        Entry.FBufferManagerName = CapitalizeWords(File->BufferName());
        Entry.FMaxBufferSize = File->MaxBufferCount() * File->BufferSize();
        Entry.FCurrentBufferSize = File->BufferSize() * File->BufferCount();
        Entry.FHits = File->Hits();
        Entry.FMisses = File->Misses();
        Entry.FHitRatio = BufferHitRatio(Entry.FHits, Entry.FMisses);
        Entry.FReads = File->Reads();
        Entry.FBytesRead = File->BytesRead();
        Entry.FWrites = File->Writes();
        Entry.FBytesWritten = File->BytesWritten();
        Append(FStatistics, std::move(Entry));
      }
    });
  });
}

void TNOXLocalSessionManager::ClearStatistics() {
  ForEachOpenDatabase(*this, [&](TNOXStorageDatabaseManager& Database) {
    ForEachOpenTable(Database, [&](TNOXTableManager& Manager) {
      for (TNOXTableFileManager* File : TableFiles(Manager)) File->ClearStatistics();
    });
  });
}

void TNOXLocalSessionManager::LockedClearStatistics() {
  Lock(NOXUnlimitedCount, 10);
  try {
    ClearStatistics();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

}  // namespace nox
