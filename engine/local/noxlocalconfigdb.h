// The session's Configuration database: the built-in database "Configuration", opened in the
// engine's memory files under a path unique to the session, whose 26 read-only tables show the
// configuration, the event log, the files of a selected store and (in a server) the server's
// sessions. The tables are registered at every open of the session, built on first use from their
// definitions (FindInfoTable) and filled by the fillers here whenever a read finds them not loaded.
//
// Fillers run as the System user and decide what to show by the effective user (the user who
// asked): plain users see only what they may use, never paths, and no table ever shows a secret.
// The filling itself and the row writing are shared with the Information tables (noxlocalsystable).
//
// The unit is split by job: noxlocalconfigdb.cpp (opening, registering, loading, selections, the
// information collation, dropping), noxlocalconfigdb_fillers.cpp (the configuration fillers) and
// noxlocalconfigdb_lists.cpp (the log, store-file and server fillers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxdefs.h"

namespace nox {

class TNOXBaseTable;
class TNOXEngineManager;
class TNOXEngineSessionManager;
class TNOXLocalSessionManager;
class TNOXPrivilegedConfigObject;
class TNOXPrivileges;
class TNOXStorageDatabaseManager;
class TNOXStore;
class TNOXSystemTableRows;
class TNOXTableManager;
class TNOXUser;
struct TNOXInfoTable;

class TNOXConfigurationDatabase {
public:
  // Serves Session; nothing is made until CreateTables.
  explicit TNOXConfigurationDatabase(TNOXLocalSessionManager& Session);
  ~TNOXConfigurationDatabase();
  TNOXConfigurationDatabase(const TNOXConfigurationDatabase&) = delete;
  TNOXConfigurationDatabase& operator=(const TNOXConfigurationDatabase&) = delete;

  // ---- The database -------------------------------------------------------------------------------
  // The opened manager of "Configuration"; nullptr before Open and after Drop.
  TNOXStorageDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  // Gets the session's manager of "Configuration" and opens it shared.
  void Open();
  // Registers the 26 tables as the System user (nothing unless the session makes configuration
  // information). The database is writable only while they are registered.
  void CreateTables();
  // Closes the manager with force and drops the database (its in-memory files) as the System user.
  void Drop();
  bool Creating() const { return FCreating; }
  bool Populating() const { return FPopulating; }
  bool Dropping() const { return FDropping; }

  // ---- Loading -------------------------------------------------------------------------------------
  // Refills TableManager's table in one batch update as the System user; nothing while the
  // database is being created or another table is being filled. A failure leaves the table not
  // loaded and passes on.
  void LoadTable(TNOXTableManager& TableManager);
  // Marks every table not loaded, so that each is refilled for whoever reads it next.
  void MarkTablesNotLoaded();
  // Marks the table TableName not loaded (nothing when it is not registered).
  void MarkTableNotLoaded(StringView TableName);

  // ---- Selections ------------------------------------------------------------------------------------
  // Empties the five selections and the information collation.
  void ClearSelections();
  const String& BackupsStore() const { return FBackupsStore; }
  const String& UpdatesStore() const { return FUpdatesStore; }
  const String& FilesStore() const { return FFilesStore; }
  const String& Migrator() const { return FMigrator; }
  const String& InformationCollation() const { return FInformationCollation; }
  int32_t InformationCollationID() const { return FInformationCollationID; }
  // Select the store (visible to the current user) or migrator a table lists; an empty name
  // clears the selection. A missing name raises and keeps the previous selection.
  void SetBackupsStore(const String& StoreName);
  void SetUpdatesStore(const String& StoreName);
  void SetFilesStore(const String& StoreName);
  void SetMigrator(const String& MigratorName);
  // Sets the collation of the columns of Information and Configuration tables ("", "ANSI" and
  // "UNI" give the binary collation); a collation that is not in the configuration raises.
  void SetInformationCollation(const String& CollationName);
  // The collation name of a system-table column of collation ID (see the session's
  // GetInformationCollationName).
  String GetInformationCollationName(int32_t ID);

  // Visits the user sessions of Engine's registry: without AcquireLock inside its registry read
  // lock, with it each other session locked for its visit (waited for outside the registry's lock)
  // and unlocked after it. A session this visit did not lock (its own, or any without AcquireLock)
  // is never unlocked.
  static void VisitUserSessions(TNOXEngineManager& Engine, int32_t CurHandle, bool AcquireLock,
                                const std::function<void(TNOXEngineSessionManager&)>& Visit);

private:
  using TFiller = void (TNOXConfigurationDatabase::*)();

  // VisitUserSessions with AcquireLock.
  static void VisitLockedUserSessions(TNOXEngineManager& Engine, int32_t CurHandle,
                                      const std::function<void(TNOXEngineSessionManager&)>& Visit);

  // Registers one table of the default schema under a catalog update.
  void AddTable(StringView TableName, bool AlwaysLoadTable, bool NonCatalogTableLoad, TFiller Filler);
  // The base table of the default schema named TableName; nullptr when missing.
  TNOXBaseTable* FindTable(StringView TableName);
  // A store selection under a configuration read, reported as SelectionName.
  void SelectStore(String& Selection, const String& StoreName, StringView TableName, StringView SelectionName);

  // Whether Name is "Configuration" or "__Cursor__Cache" (case and trailing blanks ignored).
  static bool HiddenDatabaseName(StringView Name);

  // ---- Fillers (noxlocalconfigdb_fillers.cpp and noxlocalconfigdb_lists.cpp) ----
  void LoadDataTypes();
  void LoadCollations();
  void LoadModules();
  void LoadTextFilters();
  void LoadWordGenerators();
  void LoadMigrators();
  // WordGenerators and Migrators: the module name only for objects that are not built in.
  void LoadModuleUsers(class TNOXConfigObjects& Users);
  void LoadMigratorParams();
  void LoadMigratorTables();
  void LoadMigratorViews();
  void LoadMigratorFunctions();
  void LoadMigratorProcedures();
  // The names the selected migrator's module gives through Kind (0 tables, 1 views, 2 functions,
  // 3 procedures), one row each.
  void LoadMigratorNames(int32_t Kind);
  void LoadLogEvents();
  void LoadBackups();
  void LoadUpdates();
  // Backups and Updates: the files of the selected store whose name ends in Extension.
  void LoadArchiveFiles(const String& StoreName, const String& Extension, bool IsBackup);
  // Whether the server tables list anything: for administrators in a database server's engine.
  bool ServerSessionsShown();
  void LoadServerSessions();
  void LoadServerSessionLocks();
  void LoadServerSessionStatistics();
  void LoadUsers();
  void LoadRoles();
  void LoadUserRoles();
  void LoadDatabases();
  void LoadDatabasePrivileges();
  void LoadJobs();
  void LoadStores();
  void LoadFiles();
  void LoadStorePrivileges();
  // Whether the effective user sees User's rows in Users and UserRoles.
  bool UserVisible(TNOXUser& User);

  TNOXLocalSessionManager& FSession;
  TNOXStorageDatabaseManager* FDatabaseManager = nullptr;
  bool FCreating = false;
  bool FPopulating = false;
  bool FDropping = false;
  String FBackupsStore;
  String FUpdatesStore;
  String FFilesStore;
  String FMigrator;
  String FInformationCollation;
  int32_t FInformationCollationID = 0;

  // The rows of the table being filled; valid inside LoadTable only.
  TNOXSystemTableRows* FRows = nullptr;
};

}  // namespace nox
