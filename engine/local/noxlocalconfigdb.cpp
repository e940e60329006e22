// The Configuration database: opening it, registering its tables, filling a table when it is
// read while not loaded, the selections that parameterise some tables, the information collation
// and dropping the database when the session closes.
#include "noxlocalconfigdb.h"

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsystable.h"
#include "noxmodules.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

// The tables in registration (and catalog) order, with their AlwaysLoadTable and
// NonCatalogTableLoad flags.
struct TConfigTableEntry {
  // Each entry is matched with a filler by position alone, so an entry's place in the list matters
  // as much as its name.
  StringView Name;
  bool AlwaysLoadTable;
  bool NonCatalogTableLoad;
};

}  // namespace

TNOXConfigurationDatabase::TNOXConfigurationDatabase(TNOXLocalSessionManager& Session) : FSession(Session) {}

TNOXConfigurationDatabase::~TNOXConfigurationDatabase() = default;

// ---- The database -----------------------------------------------------------------------------------

void TNOXConfigurationDatabase::Open() {
  // FDatabaseManager is set only once Open has returned. If opening throws it stays nullptr, which
  // CreateTables, FindTable, MarkTablesNotLoaded and Drop all take to mean there is no database.
  TNOXStorageDatabaseManager* Manager = FSession.GetDatabaseManager(*FSession.Config().ConfigDatabase());
  Manager->Open(ltShared);
  FDatabaseManager = Manager;
}

void TNOXConfigurationDatabase::CreateTables() {
  // When this returns early no table is registered, and marking a table by name later does nothing
  // because FindTable comes back with nullptr.
  if (!FSession.CreateConfigInformation() || FDatabaseManager == nullptr) return;
  static constexpr TConfigTableEntry Tables[] = {
      {u"DataTypes", false, false},          {u"Collations", false, false},
      {u"Modules", false, false},            {u"TextFilters", false, false},
      {u"WordGenerators", false, false},     {u"Migrators", false, false},
      {u"MigratorParams", false, false},     {u"MigratorTables", false, false},
      {u"MigratorViews", false, false},      {u"MigratorFunctions", false, false},
      {u"MigratorProcedures", false, false}, {u"LogEvents", false, false},
      {u"Backups", true, true},              {u"ServerSessions", true, true},
      {u"ServerSessionLocks", true, true},   {u"ServerSessionStatistics", true, true},
      {u"Updates", true, true},              {u"Users", false, false},
      {u"Roles", false, false},              {u"UserRoles", false, false},
      {u"Databases", false, false},          {u"DatabasePrivileges", false, false},
      {u"Jobs", true, false},                {u"Stores", false, false},
      {u"Files", true, true},                {u"StorePrivileges", false, false},
  };
  // Runs parallel to Tables: entry i fills table i. Index 12, for example, is "Backups" above and
  // LoadBackups here, so a table inserted in one list needs its filler at the same position in the
  // other.
  static constexpr TFiller Fillers[] = {
      &TNOXConfigurationDatabase::LoadDataTypes,           &TNOXConfigurationDatabase::LoadCollations,
      &TNOXConfigurationDatabase::LoadModules,             &TNOXConfigurationDatabase::LoadTextFilters,
      &TNOXConfigurationDatabase::LoadWordGenerators,      &TNOXConfigurationDatabase::LoadMigrators,
      &TNOXConfigurationDatabase::LoadMigratorParams,      &TNOXConfigurationDatabase::LoadMigratorTables,
      &TNOXConfigurationDatabase::LoadMigratorViews,       &TNOXConfigurationDatabase::LoadMigratorFunctions,
      &TNOXConfigurationDatabase::LoadMigratorProcedures,  &TNOXConfigurationDatabase::LoadLogEvents,
      &TNOXConfigurationDatabase::LoadBackups,             &TNOXConfigurationDatabase::LoadServerSessions,
      &TNOXConfigurationDatabase::LoadServerSessionLocks,  &TNOXConfigurationDatabase::LoadServerSessionStatistics,
      &TNOXConfigurationDatabase::LoadUpdates,             &TNOXConfigurationDatabase::LoadUsers,
      &TNOXConfigurationDatabase::LoadRoles,               &TNOXConfigurationDatabase::LoadUserRoles,
      &TNOXConfigurationDatabase::LoadDatabases,           &TNOXConfigurationDatabase::LoadDatabasePrivileges,
      &TNOXConfigurationDatabase::LoadJobs,                &TNOXConfigurationDatabase::LoadStores,
      &TNOXConfigurationDatabase::LoadFiles,               &TNOXConfigurationDatabase::LoadStorePrivileges,
  };
  // Compares the lengths only. Two fillers in swapped positions would still compile, and each
  // would then write its rows into the other's table.
  static_assert(std::size(Tables) == std::size(Fillers));

  TNOXDatabaseContainer& Database = *FSession.Config().ConfigDatabase();
  // While this is set LoadTable returns at once, so a table read during registration is not
  // filled.
  FCreating = true;
  FSession.PushCurrentUser();
  FSession.SetCurrentUser(FSession.Config().GetSystemUser());
  // The flag found here is put back on both ways out, whatever it was, together with the pushed
  // user and FCreating.
  const bool WasReadOnly = Database.ReadOnly();
  try {
    Database.SetReadOnly(false);
    for (size_t i = 0; i < std::size(Tables); ++i)
      AddTable(Tables[i].Name, Tables[i].AlwaysLoadTable, Tables[i].NonCatalogTableLoad, Fillers[i]);
  } catch (...) {
    // Each AddTable ends its own catalog update, so the tables registered before the failing one
    // are not taken back here. Only the session state is restored before the error passes on.
    Database.SetReadOnly(WasReadOnly);
    FSession.PopCurrentUser();
    FCreating = false;
    throw;
  }
  Database.SetReadOnly(WasReadOnly);
  FSession.PopCurrentUser();
  FCreating = false;
}

void TNOXConfigurationDatabase::AddTable(StringView TableName, bool AlwaysLoadTable, bool NonCatalogTableLoad,
                                         TFiller Filler) {
  // TableName has to be one that FindInfoTable knows, because the definition found supplies the
  // table's name, its internal name and its load class.
  const TNOXInfoTable* Definition = FindInfoTable(TableName);
  TNOXCatalogManager& CatalogManager = FDatabaseManager->CatalogManager();
  TNOXCatalog& Catalog = FDatabaseManager->Catalog();
  TNOXBaseTables& Tables = Catalog.DefaultSchema()->Tables();
  CatalogManager.BeginUpdate();
  try {
    // The unique_ptr owns the new table until Tables.Add has taken it, so a setter that throws
    // does not leak it.
    std::unique_ptr<TNOXBaseTable> Table(static_cast<TNOXBaseTable*>(Tables.GetNewObject()));
    Table->SetTableLoadClass(Definition);
    Table->SetSystemObject(true);
    Table->SetReadOnly(true);
    Table->SetName(Definition->Name);
    Table->SetInternalName(Definition->Name);
    Table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
    // The filler ignores the table it is handed and writes through FRows, which is set only inside
    // LoadTable. The method may therefore be called from there only, and since the lambda keeps
    // this, the configuration database object must outlive any call of it.
    Table->SetTableLoadMethod([this, Filler](TNOXBaseTable*) { (this->*Filler)(); });
    Table->SetAlwaysLoadTable(AlwaysLoadTable);
    Table->SetNonCatalogTableLoad(NonCatalogTableLoad);
    Tables.Add(Table.get());
    // Comes after Add, not before: an Add that throws leaves the table with the unique_ptr, while
    // after a successful one the list holds it and a second delete must not happen.
    Table.release();
    CatalogManager.EndUpdate();
  } catch (...) {
    // A table already added goes with the catalog's return to its file.
    CatalogManager.CancelUpdate();
    throw;
  }
}

// A second call, or one before Open, finds no manager and does nothing.
void TNOXConfigurationDatabase::Drop() {
  if (FDatabaseManager == nullptr) return;
  TNOXStorageDatabaseManager* Manager = FDatabaseManager;
  // Cleared before the drop starts, so code reached during it sees no Configuration database:
  // FindTable gives nullptr and the marking methods do nothing. It also stays cleared when the
  // drop fails, so a later Drop does not try again.
  FDatabaseManager = nullptr;
  FDropping = true;
  FSession.PushCurrentUser();
  FSession.SetCurrentUser(FSession.Config().GetSystemUser());
  try {
    FSession.DropSessionMemoryDatabase(*Manager, *FSession.Config().ConfigDatabase());
  } catch (...) {
    FSession.PopCurrentUser();
    FDropping = false;
    throw;
  }
  FSession.PopCurrentUser();
  FDropping = false;
}

// ---- Loading ------------------------------------------------------------------------------------------

TNOXBaseTable* TNOXConfigurationDatabase::FindTable(StringView TableName) {
  // Gives nullptr both when the database is not open and when no table has that name;
  // MarkTableNotLoaded relies on this to ignore such names.
  if (FDatabaseManager == nullptr) return nullptr;
  return static_cast<TNOXBaseTable*>(
      FDatabaseManager->Catalog().DefaultSchema()->Tables().FindByName(TableName, false));
}

void TNOXConfigurationDatabase::MarkTablesNotLoaded() {
  if (FDatabaseManager == nullptr) return;
  TNOXBaseTables& Tables = FDatabaseManager->Catalog().DefaultSchema()->Tables();
  // Only the flag changes. The old rows are not touched here; they are replaced when LoadTable
  // next fills the table.
  for (int32_t i = 0; i < Tables.Count(); ++i) Tables.GetTable(i)->SetTableLoaded(false);
}

void TNOXConfigurationDatabase::MarkTableNotLoaded(StringView TableName) {
  if (TNOXBaseTable* Table = FindTable(TableName)) Table->SetTableLoaded(false);
}

void TNOXConfigurationDatabase::LoadTable(TNOXTableManager& TableManager) {
  // A module library that reads the configuration while a table fills must not refill tables.
  if (FCreating || FPopulating) return;
  TNOXBaseTable& Table = TableManager.BaseTable();
  // Both parts are needed for a fill: the definition goes to FillSystemTable and the method
  // produces the rows. A table with just one of them is left as it is.
  if (!Table.TableLoadMethod() || Table.TableLoadClass() == nullptr) return;
  // There is a single FRows for the whole object, so one fill must end before another starts. A
  // nested fill would redirect the outer filler's rows and then leave it with a null pointer.
  FPopulating = true;
  try {
    FillSystemTable(FSession, TableManager, *Table.TableLoadClass(), [&](TNOXSystemTableRows& Rows) {
      // Rows belongs to FillSystemTable and is lent for this callback, so FRows is reset on both
      // the normal and the failing path below.
      FRows = &Rows;
      Table.TableLoadMethod()(&Table);
    });
  } catch (...) {
    FRows = nullptr;
    FPopulating = false;
    throw;
  }
  FRows = nullptr;
  FPopulating = false;
}

// ---- Selections --------------------------------------------------------------------------------------

void TNOXConfigurationDatabase::ClearSelections() {
  // Empties the values only; no table is marked not loaded here, unlike in the Set methods.
  FBackupsStore.clear();
  FUpdatesStore.clear();
  FFilesStore.clear();
  FMigrator.clear();
  FInformationCollation.clear();
  FInformationCollationID = 0;
}

// Selection is a reference to one of the three store fields, and TableName must be the table whose
// filler reads that field, since it is the only one marked for refilling.
void TNOXConfigurationDatabase::SelectStore(String& Selection, const String& StoreName, StringView TableName,
                                            StringView SelectionName) {
  TNOXConfigManager& ConfigManager = FSession.ConfigManager();
  // Stands before the try so that a BeginRead that throws is not answered by an EndRead.
  ConfigManager.BeginRead();
  try {
    // The lookup comes before the assignment. With "A" selected and an unknown "B" asked for, it
    // raises here, the selection is still "A" and the table stays loaded. An empty name skips the
    // lookup and clears the selection.
    if (!StoreName.empty()) FSession.Config().Stores().FindByName(StoreName, FSession.CurrentUser(), true);
    Selection = StoreName;
    MarkTableNotLoaded(TableName);
  } catch (...) {
    ConfigManager.EndRead();
    throw;
  }
  ConfigManager.EndRead();
  FSession.SetStatusMessage(SelectionName);
}

void TNOXConfigurationDatabase::SetBackupsStore(const String& StoreName) {
  SelectStore(FBackupsStore, StoreName, u"Backups", u"backups store");
}

void TNOXConfigurationDatabase::SetUpdatesStore(const String& StoreName) {
  SelectStore(FUpdatesStore, StoreName, u"Updates", u"updates store");
}

void TNOXConfigurationDatabase::SetFilesStore(const String& StoreName) {
  SelectStore(FFilesStore, StoreName, u"Files", u"files store");
}

void TNOXConfigurationDatabase::SetMigrator(const String& MigratorName) {
  TNOXConfigManager& ConfigManager = FSession.ConfigManager();
  ConfigManager.BeginRead();
  try {
    // Looked up by name alone, without the current user that SelectStore passes for stores. As
    // there, a missing name raises before FMigrator changes.
    if (!MigratorName.empty()) FSession.Config().Migrators().FindByName(MigratorName, true);
    FMigrator = MigratorName;
    // These five tables are marked together because they all list what belongs to the selected
    // migrator. "Migrators" itself is not marked.
    for (StringView Name : {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions",
                            u"MigratorProcedures"})
      MarkTableNotLoaded(Name);
  } catch (...) {
    ConfigManager.EndRead();
    throw;
  }
  ConfigManager.EndRead();
  FSession.SetStatusMessage(u"migrator");
}

// ---- Information collation ------------------------------------------------------------------------------

void TNOXConfigurationDatabase::SetInformationCollation(const String& CollationName) {
  TNOXConfigManager& ConfigManager = FSession.ConfigManager();
  ConfigManager.BeginRead();
  try {
    int32_t ID = 0;
    // "ANSI" and "UNI" are accepted without a lookup and keep ID 0. CreateCollations registers
    // just one of them, depending on the configuration's character set, so looking up the other
    // could raise.
    if (!CollationName.empty() && !SameTextIgnoreCase(CollationName, u"ANSI") &&
        !SameTextIgnoreCase(CollationName, u"UNI"))
      ID = FSession.Config().Collations().FindByName(CollationName, true)->ID();
    // Name and ID are stored together after the lookup, so a failure leaves the earlier pair
    // intact and the two never disagree.
    FInformationCollation = CollationName;
    FInformationCollationID = ID;
  } catch (...) {
    ConfigManager.EndRead();
    throw;
  }
  ConfigManager.EndRead();
  FSession.DatabaseCatalogsChanged();
  FSession.SetStatusMessage(u"information collation");
}

String TNOXConfigurationDatabase::GetInformationCollationName(int32_t ID) {
  TNOXEnvironment& Environment = FSession.EngineManager().Environment();
  // With no collation selected, the column's own ID is used whole, in the session's character set.
  if (FInformationCollation.empty())
    return Environment.GetCollationName(static_cast<uint32_t>(ID), FSession.CharacterSet());
  // The flags (case, accent, kana and width insensitivity: bits 20 to 23) of ID stay.
  constexpr uint32_t FlagBits = 0x00F00000u;
  // The language part comes from the selection and the flags from the column. A selected
  // 0x00000407 and a column ID of 0x00100409 give 0x00100407; with "ANSI" or "UNI" selected, whose
  // ID is 0, the same column gives 0x00100000.
  const uint32_t Collation =
      (static_cast<uint32_t>(FInformationCollationID) & ~FlagBits) | (static_cast<uint32_t>(ID) & FlagBits);
  int32_t CharacterSet = FSession.CharacterSet();
  // ID 0 alone cannot tell "ANSI" from "UNI", so the stored name decides the character set. Any
  // other collation keeps the session's.
  if (SameTextIgnoreCase(FInformationCollation, u"ANSI"))
    CharacterSet = csAnsi;
  else if (SameTextIgnoreCase(FInformationCollation, u"UNI"))
    CharacterSet = csUnicode;
  return Environment.GetCollationName(Collation, CharacterSet);
}


// ---- The session's side -------------------------------------------------------------------------------------

void TNOXLocalSessionManager::CreateDataTypes() { FConfig->DataTypes().AddEngineDataTypes(); }

void TNOXLocalSessionManager::CreateCollations() {
  TNOXCollations& Collations = FConfig->Collations();
  // The binary collation always has ID 0, and only its name follows the character set.
  if (FConfig->CharacterSet() == csAnsi)
    Collations.AddCollation(0, u"ANSI", u"ANSI (Binary)");
  else
    Collations.AddCollation(0, u"UNI", u"Unicode (Binary)");
  TNOXEnvironment& Environment = EngineManager().Environment();
  for (int32_t i = 0; i < Environment.NumLocales(); ++i) {
    const TNOXLocale& Locale = Environment.Locale(i);
    // Short names stay unique: when two locales share one, the first is kept, and a locale named
    // like the binary collation is skipped.
    if (Collations.FindByName(Locale.ShortName, false) == nullptr)
      Collations.AddCollation(static_cast<int32_t>(Locale.ID), Locale.ShortName, Locale.Name);
  }
}

void TNOXLocalSessionManager::CreateConfigurationTables() { FConfigurationDatabase->CreateTables(); }

void TNOXLocalSessionManager::DropConfigurationDatabase() {
  // The check lets a session without a Configuration database object close as well.
  if (FConfigurationDatabase) FConfigurationDatabase->Drop();
}

void TNOXLocalSessionManager::LoadConfigurationTable(TNOXTableManager& TableManager) {
  FConfigurationDatabase->LoadTable(TableManager);
}

void TNOXLocalSessionManager::RefreshConfigurationTable(TNOXTableManager& TableManager) {
  if (SameTextIgnoreCase(TableManager.BaseTable().GetName(), u"LogEvents")) {
    // Nothing is read between the two calls; the pair is made for what beginning a read does in
    // the manager itself. The event log has its own manager, while every other table goes through
    // the configuration's.
    FLogManager->BeginRead();
    FLogManager->EndRead();
  } else {
    FConfigManager->BeginRead();
    FConfigManager->EndRead();
  }
}

void TNOXLocalSessionManager::ConfigChanged() {
  // With nobody current the marking is skipped. Nothing is lost by it, because LoggedInUserChanged
  // marks every table without that condition.
  if (FCurrentUser != nullptr && FConfigurationDatabase) FConfigurationDatabase->MarkTablesNotLoaded();
  // Users, roles and the database list decide what the Information tables show as well.
  DatabaseCatalogsChanged();
}

void TNOXLocalSessionManager::LogChanged() {
  // Marks one table only, so a new event does not force the other tables to be refilled.
  if (FCurrentUser != nullptr && FConfigurationDatabase) FConfigurationDatabase->MarkTableNotLoaded(u"LogEvents");
}

void TNOXLocalSessionManager::SetBackupsStore(const String& StoreName) {
  FConfigurationDatabase->SetBackupsStore(StoreName);
}

void TNOXLocalSessionManager::SetUpdatesStore(const String& StoreName) {
  FConfigurationDatabase->SetUpdatesStore(StoreName);
}

void TNOXLocalSessionManager::SetFilesStore(const String& StoreName) { FConfigurationDatabase->SetFilesStore(StoreName); }

void TNOXLocalSessionManager::SetMigrator(const String& MigratorName) {
  FConfigurationDatabase->SetMigrator(MigratorName);
}

void TNOXLocalSessionManager::ResetJobsTable() { FConfigurationDatabase->MarkTableNotLoaded(u"Jobs"); }

void TNOXLocalSessionManager::SetInformationCollation(const String& CollationName) {
  FConfigurationDatabase->SetInformationCollation(CollationName);
}

String TNOXLocalSessionManager::GetInformationCollationName(int32_t ID) {
  return FConfigurationDatabase->GetInformationCollationName(ID);
}

void TNOXLocalSessionManager::DatabaseCatalogsChanged() {
  // The Configuration database's own manager is left out of the loop, as its tables are marked
  // through MarkTablesNotLoaded instead. Without such a database this is nullptr and excludes
  // nothing.
  const TNOXStorageDatabaseManager* ConfigManager =
      FConfigurationDatabase ? FConfigurationDatabase->DatabaseManager() : nullptr;
  int32_t Handle = 0;
  TNOXHandleObject* Object = nullptr;
  // Handle starts at 0 and is advanced by NextObject. Managers of another kind fail the cast and
  // unopened ones are passed over.
  while (DatabaseManagers().NextObject(Handle, Object)) {
    auto* Manager = dynamic_cast<TNOXLocalDatabaseManager*>(Object);
    if (Manager != nullptr && Manager != ConfigManager && Manager->Opened()) Manager->InvalidateInformationTables();
  }
}

void TNOXLocalSessionManager::ReadCatalogInfo(TNOXDatabaseContainer& Database, int32_t& CatalogCharacterSet,
                                              int64_t& CatalogVersion) {
  // -1 and 0 are what the caller gets when the database's manager is not a local one.
  CatalogCharacterSet = -1;
  CatalogVersion = 0;
  auto* Manager = dynamic_cast<TNOXLocalDatabaseManager*>(GetDatabaseManager(Database));
  if (Manager == nullptr) return;
  CatalogCharacterSet = Manager->CatalogCharacterSet();
  CatalogVersion = Manager->CatalogVersion();
  // Must come last, since both values are read from Manager and it is gone afterwards. A manager
  // that is not open was needed just for this look and is not kept; an open one is in use and
  // stays.
  if (!Manager->Opened()) FreeDatabaseManager(Database);
}

void TNOXLocalSessionManager::LoggedInUserChanged() {
  // No test for a current user, unlike ConfigChanged: rows are chosen by who asks, so those filled
  // for the previous user must not be shown to the next.
  if (FConfigurationDatabase) FConfigurationDatabase->MarkTablesNotLoaded();
  DatabaseCatalogsChanged();
}

}  // namespace nox
