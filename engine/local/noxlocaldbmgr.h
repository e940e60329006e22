// The local database manager: one database of one local session. It owns the database's catalog,
// the catalog file's manager, the database lock file's manager and the table, view and routine
// manager collections; it opens and closes the database with a use count, guards every database
// operation (open, writable, transaction state) and raises the database's errors, opens tables,
// views and routines for cursors and statements, prepares statements, procedures and scripts, and
// answers the catalog's hooks.
//
// The unit is split by job: noxlocaldbmgr.cpp (creation, open and close, guards and raisers, the
// catalog hooks, CatalogVersion, Drop and Rename), noxlocaldbmgr_objects.cpp (opening schema
// objects and the prepared objects), noxlocaldbmgr_trans.cpp (transactions).
//
// Cursors come from storage's table cursor factory; statements, procedures and scripts from the
// execution layer's prepare factories below: until the execution layer registers them, PREPARE
// raises a clear engine error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "noxstorageservices.h"

namespace nox {

class TNOXBaseTable;
class TNOXCursor;
class TNOXLocalDatabaseManager;
class TNOXLocalSessionManager;
class TNOXReferencedTables;
class TNOXSchema;
class TNOXSchemaObjectManager;
class TNOXView;
// Database DDL
class TNOXFunction;
class TNOXIndex;
class TNOXPrivilegedConfigObjects;
class TNOXProcedure;
class TNOXRoutine;
class TNOXSchemaObjectManagers;
class TNOXTrigger;
class TNOXVirtualTable;
// Maintenance (noxlocaldbmgr_maint.h)
class TNOXMigrationSource;
struct TNOXTableTextArguments;
// Publishing and update files
class TNOXFileStream;
class TNOXTableManager;
struct TNOXUpdateFileHeader;

// Function codes the database manager logs its failures with.
inline constexpr int32_t fcCloseDatabase = 34;
inline constexpr int32_t fcOpenTable = 123;
inline constexpr int32_t fcPrepareStatement = 250;
inline constexpr int32_t fcPrepareProcedure = 260;
inline constexpr int32_t fcPrepareScript = 360;

// What the execution layer's statement, procedure and script managers implement so that the
// database can release what they hold without freeing them (ResetPreparedObjects): a script frees
// its compiled script (stopping a running debugger), a procedure closes its routine, a statement
// releases its result, a cursor is reset.
class TNOXLocalPreparedObject {
public:
  virtual ~TNOXLocalPreparedObject() = default;
  // Releases what the object holds; the object stays usable (it prepares or opens again).
  virtual void ReleasePrepared() = 0;
};

// Makes and prepares the execution layer's managers for a database. Each returns the prepared
// manager (not yet registered: the database registers it) or raises; a manager whose Prepare
// failed is freed by the factory. StartLine and StartColumn are where the statement begins in
// the text it came from.
using TNOXStatementPrepareFactory = std::function<std::unique_ptr<TNOXStatementManager>(
    TNOXLocalDatabaseManager& Database, const String& Statement, int32_t StartLine, int32_t StartColumn)>;
using TNOXProcedurePrepareFactory =
    std::function<std::unique_ptr<TNOXProcedureManager>(TNOXLocalDatabaseManager& Database, const String& Procedure)>;
using TNOXScriptPrepareFactory =
    std::function<std::unique_ptr<TNOXScriptManager>(TNOXLocalDatabaseManager& Database, const String& Script)>;

// Registers the process's prepare factories (an empty function unregisters one).
void SetStatementPrepareFactory(TNOXStatementPrepareFactory Factory);
void SetProcedurePrepareFactory(TNOXProcedurePrepareFactory Factory);
void SetScriptPrepareFactory(TNOXScriptPrepareFactory Factory);

// The folder of a database whose configuration path is ConfigPath: Path when absolute, else
// ConfigPath with a separator, then Path.
String ResolveDatabasePath(StringView ConfigPath, StringView Path);

// SQLText with the literal after every PASSWORD keyword (outside quotes and names) replaced by
// '<Password>', so that messages and events that quote a statement never show a password.
String HidePasswordLiterals(StringView SQLText);

class TNOXLocalDatabaseManager : public TNOXStorageDatabaseManager {
public:
  // The manager of DatabaseToManage for SessionManagerToUse, whose files live in FileManagerToUse:
  // makes the catalog (stored in the container's Catalog), the database lock manager (given the
  // session's slot unless the configuration is in memory without session isolation), the catalog
  // manager with its file names and hooks, and the three manager collections. Nothing is opened.
  TNOXLocalDatabaseManager(TNOXDatabaseContainer* DatabaseToManage, TNOXFileManager* FileManagerToUse,
                           TNOXLocalSessionManager* SessionManagerToUse, bool CreateSchemaInformation);
  // Force-closes (errors swallowed), then frees what it made and clears the container's Catalog.
  ~TNOXLocalDatabaseManager() override;

  // ---- What storage asks of the database ------------------------------------------------------------
  TNOXStorageSessionManager& SessionManager() override;
  TNOXLocalSessionManager& LocalSession() { return *FSessionManager; }
  TNOXDatabaseContainer& Database() override { return *FDatabase; }
  TNOXCatalog& Catalog() override { return *FCatalog; }
  TNOXCatalogManager& CatalogManager() override { return *FCatalogManager; }
  TNOXDatabaseLockManager& LockManager() override { return *FLockManager; }
  TNOXTableManagers& TableManagers() override { return *FTableManagers; }
  TNOXViewManagers& ViewManagers() override { return *FViewManagers; }
  TNOXRoutineManagers& RoutineManagers() override { return *FRoutineManagers; }
  TNOXFileManager& FileManager() { return *FFileManager; }
  // The container's Path when absolute, else the configuration path with a separator, then Path.
  String GetDatabaseFullPath() override;
  // The database's file manager for "" or "Default" (case and trailing blanks ignored), the
  // Configuration database's for "Information"; raises the catalog's not-found error otherwise.
  TNOXFileManager& GetFileManagerForSchema(StringView SchemaName) override;
  // The file manager for SchemaName as above; nullptr for any other schema.
  TNOXFileManager* FindFileManagerForSchema(StringView SchemaName);
  // Refills an Information table through its filler, as the System user for the current user,
  // and keeps its manager open (noxlocalinfoschema.cpp).
  void LoadInformationTable(TNOXTableManager& TableManager) override;
  // Settles a table rename a crashed writer left (SettleRecordedTableRename) under a catalog update
  // of its own; nothing while this session updates the catalog (the record is then its own) or
  // without a record. A read-only database or catalog with a record raises 403.
  void SettleTableRename() override;

  int32_t UseCount() const { return FUseCount; }
  bool CreateSchemaInformation() const { return FCreateSchemaInformation; }
  bool InformationSchemaCreated() const { return FInformationSchemaCreated; }
  TNOXTableManager* InformationTableManager() const { return FInformationTableManager; }
  void SetInformationTableManager(TNOXTableManager* Value) { FInformationTableManager = Value; }
  TNOXBaseTable* LastCreatedTable() const { return FLastCreatedTable; }
  void SetLastCreatedTable(TNOXBaseTable* Value) { FLastCreatedTable = Value; }

  // ---- Open and close ---------------------------------------------------------------------------------
  // Creates a missing folder (401 when it cannot), opens the lock and catalog files, locks the
  // database with DatabaseLockType and counts one use; the first open takes the catalog's
  // read-only flag and registers the Information tables once. A failure releases this call's lock
  // and, with no use left, closes the two files again.
  void Open(TNOXLockType DatabaseLockType) override;
  // Counts one use less; the last (or ForceClose) rolls back a transaction, releases prepared
  // objects, closes routines, views and tables, drops temporary views and tables, unlocks and
  // closes the files. Logged with code 34 when it fails.
  void Close(bool ForceClose) override;
  // Locks the database in its lock file with no time limit; False for ltNone or a lock held.
  bool LockDatabase(TNOXLockType DatabaseLockType);
  // Releases such a lock; nothing for ltNone.
  void UnlockDatabase(TNOXLockType DatabaseLockType);
  // Deletes the database's files and folder under an exclusive lock, unless the folder is missing;
  // KeepContents deletes nothing but still takes and gives back the exclusive lock (300 while
  // another session or process has the database open).
  virtual void Drop(bool KeepContents);
  // Gives the container NewName under an exclusive lock; the folder and files keep their names.
  virtual void Rename(const String& NewName);
  // The catalog's version (ten-thousandths); 0 when the folder or the catalog cannot be read.
  int64_t CatalogVersion();
  // The character set recorded in the catalog file; 0 when it cannot be read.
  int32_t CatalogCharacterSet();

  // ---- Guards and raisers ------------------------------------------------------------------------------
  // 402 naming Operation unless open.
  void CheckOpen(StringView Operation);
  // 403 naming Operation when the database is read-only.
  void CheckWritable(StringView Operation);
  // 404 naming Operation while a transaction is active.
  void CheckNoTransaction(StringView Operation);
  // 404 naming Operation without an active transaction.
  void CheckTransaction(StringView Operation);
  [[noreturn]] virtual void RaiseNotOpenError(StringView Operation);
  [[noreturn]] virtual void RaiseReadOnlyError(StringView Operation);
  [[noreturn]] virtual void RaisePathNotFoundError(StringView Operation);
  // 404 "Transaction error: Msg".
  [[noreturn]] virtual void RaiseTransactionError(StringView Msg);
  [[noreturn]] virtual void RaiseActiveTransactionError(StringView Operation);
  [[noreturn]] virtual void RaiseNoTransactionError(StringView Operation);
  [[noreturn]] void RaiseBackupError(StringView Detail) override;
  [[noreturn]] void RaiseRestoreError(StringView Detail) override;
  [[noreturn]] void RaisePublishError(StringView Detail);
  [[noreturn]] void RaiseUnpublishError(StringView Detail);
  [[noreturn]] void RaiseSaveUpdatesError(StringView Detail) override;
  [[noreturn]] void RaiseLoadUpdatesError(StringView Detail) override;

  // ---- Schema objects and prepared objects -------------------------------------------------------------
  // The Default schema for an empty name, else the schema of that name (raising when missing).
  TNOXSchema* GetSchema(StringView SchemaName);
  // Opens the table or view TableName of SchemaName for the current user (maintenance tables with
  // their references and no lock) and brings it up to date; returns its manager.
  TNOXSchemaObjectManager* OpenSchemaObjectManager(StringView SchemaName, StringView TableName, bool Exclusive);
  // An indexed cursor on the primary key of the table or view (OPEN TABLE); logged with 123.
  TNOXCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // A plain shared cursor without an active index, for a cursor value; logged with 123.
  TNOXCursor* OpenQueryTable(const String& SchemaName, const String& TableName, bool OpenReadOnly);
  // The routine's manager opened shared, for the current user.
  TNOXSchemaObjectManager* OpenRoutine(StringView SchemaName, StringView RoutineName);
  TNOXStatementManager* PrepareStatement(const String& StatementToPrepare) override;
  // A prepared statement whose text starts at StartLine and StartColumn of its source; logged with 250.
  virtual TNOXStatementManager* PrepareStatement(const String& StatementToPrepare, int32_t StartLine,
                                                 int32_t StartColumn);
  // Logged with 260.
  TNOXProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) override;
  // Logged with 360.
  TNOXScriptManager* PrepareScript(const String& ScriptToPrepare) override;
  // Releases (without freeing) what scripts, procedures, statements and cursors hold.
  void ResetPreparedObjects();

  // ---- Transactions (noxlocaldbmgr_trans.cpp) -----------------------------------------------------------
  // START TRANSACTION ON the tables named (every table of the Default schema for none): 404 while
  // one is active; locks them in lock-slot order (the whole database once when they are every
  // table), waiting up to LockTimeout ms for each (-1: the lock's own retries), and switches the
  // open table managers into transaction mode. A failure leaves no transaction, no lock taken by
  // this call and an empty table list. Logged with code 40.
  void StartTransaction(const std::vector<String>& TableNames, int32_t LockTimeout) override;
  // COMMIT: 404 without a transaction; writes every table's changes as one step under write locks
  // (flushed to disk with Flush or the session's FlushWrites), then, unless KeepLocks, ends the
  // transaction and releases its locks. Logged with code 41.
  void Commit(bool Flush, bool KeepLocks) override;
  // ROLLBACK: 404 without a transaction; discards every table's changes, ends the transaction and
  // releases its locks. Logged with code 42.
  void Rollback() override;
  // Fills the Default schema's transaction list with the tables named (all for none), visible to
  // the current user, sorted by lock slot without duplicates; a name not found raises the
  // catalog's not-found error and leaves the list empty.
  void SetTransactionTables(const std::vector<String>& TableNames);
  // Empties the transaction list.
  void ClearTransactionTables();
  // Locks the listed tables with LockType in list order (the database once when they are every
  // table); a failure releases what this call locked, last first, and raises.
  void LockTransactionTables(TNOXLockType LockType, int32_t LockTimeout);
  // Releases such locks: the database's when it holds the whole transaction lock, else each listed
  // table's, last first.
  void UnlockTransactionTables(TNOXLockType UnlockType);

  // ---- Backup and restore (noxlocaldbmgr_backup.cpp) ------------------------------------------------
  // BACKUP DATABASE into the store StoreName (Backup privilege, no transaction; Create on the
  // store, and Drop when a file of the name is replaced): the catalog (BackupCatalog), every table
  // or those named (none with BackupCatalogOnly) held under transaction locks, their published
  // updates unless BackupUpdates is False, compressed at BackupCompression. The file is written
  // under a ".Tmp" name and replaces an older backup of the name by one rename once synced. False
  // (and no file left behind) when the progress asked to stop; errors raise 1300.
  bool Backup(const String& BackupName, const String& StoreName, const std::vector<String>& TablesToBackup,
              const String& BackupDescription, int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly,
              bool BackupUpdates);
  // RESTORE DATABASE from the backup BackupName in StoreName (Restore privilege, no transaction,
  // the database opened exclusively and writable): the catalog (RestoreCatalog, with new publish
  // IDs when ResetPublishedTables), then every table or those named (none with RestoreCatalogOnly)
  // whose structure matches the catalog. A table whose restore fails or is stopped gets its
  // previous files back. False when the progress asked to stop; errors raise 1301.
  bool Restore(const String& BackupName, const String& StoreName, const std::vector<String>& TablesToRestore,
               bool RestoreCatalog, bool RestoreCatalogOnly, bool ResetPublishedTables);
  // Fills the Default schema's batch list with the tables named (every table for none), visible
  // to the current user, sorted by ID without duplicates, their batch fields reset; a name not
  // found raises the catalog's not-found error and leaves the list empty.
  void SetBatchTables(const std::vector<String>& TableNames);
  // Resets the batch fields of the listed tables, last first, and empties the list.
  void ClearBatchTables();
  // The backup file name of BackupName: BackupName itself when it ends in the engine's backup
  // extension (compared without case), else BackupName with that extension appended.
  String BackupFileName(const String& BackupName);

  // ---- Catalog hooks --------------------------------------------------------------------------------------
  // Marks every Information table to be filled again at its next open.
  void InvalidateInformationTables();
  // The catalog takes the engine's catalog version just before it is written.
  void StampCatalogVersion();
  // A derived table's temporary view was added or is no longer needed.
  void AddTemporaryView(TNOXView* ViewToAdd);
  void RemoveTemporaryView(TNOXView* ViewToRemove);

  // ---- Information tables (noxlocalinfoschema.cpp) -------------------------------------------------------
  // Marks the Information table TableName to be filled again at its next open; nothing when the
  // database has no such table. For the changes only one table shows: session temporary tables
  // ("TemporaryTables") and views ("TemporaryViews") made or dropped, triggers enabled or disabled
  // ("Triggers").
  void InvalidateInformationTable(StringView TableName);

  // ---- Compare, migrate, repair, verify, optimize, import and export (noxlocaldbmgr_maint.cpp) ----------
  // Builds the Default schema's SchemaDifference from this database's objects to the target's, with
  // StatementTerminator ending each statement, and marks Information.SchemaDifference to be filled
  // again; both databases are opened shared for it. True.
  bool Compare(TNOXLocalDatabaseManager& TargetDatabaseManager, Char StatementTerminator);
  // MIGRATE FROM MigratorName: the migrator's module, given the parameter values of the USING
  // clause Parameters (each argument a name = value pair; none for nullptr), delivers the
  // statements that build the database (with MigrateData also its rows). Reports the migration's
  // status; a stop through the progress event ends it without an error.
  void Migrate(const String& MigratorName, TNOXExprToken* Parameters, bool MigrateData);
  // The migration's statements from Source, run in order; False when the progress stopped it.
  bool MigrateFrom(TNOXMigrationSource& Source, bool MigrateData);
  // Prepares StatementText, executes it and frees the statement (and any result cursor), also when
  // executing raises.
  void ExecuteMigrationStatement(const String& StatementText);
  // REPAIR and VERIFY TABLE: whether the table's check found errors (a repair mends them).
  bool RepairTable(const String& TableName, bool StructureOnly);
  bool VerifyTable(const String& TableName, bool StructureOnly);
  // OPTIMIZE TABLE: rewrites the table's files in the order of IndexName (the primary key for an
  // empty name); a stopped or failed optimization leaves the files as they were.
  void OptimizeTable(const String& TableName, const String& IndexName);
  // IMPORT TABLE: the rows of ImportFile in the store StoreName go into the table through a cursor.
  void ImportTable(const String& SchemaName, const String& TableName, const String& ImportFile,
                   const String& StoreName, const TNOXTableTextArguments& Arguments);
  // EXPORT TABLE: the table's rows are written to ExportFile in the store StoreName; the file
  // appears only complete, and a stopped export leaves none (nor changes an older one).
  void ExportTable(const String& SchemaName, const String& TableName, const String& ExportFile,
                   const String& StoreName, const TNOXTableTextArguments& Arguments);
  // ---- Database DDL (noxlocaldbmgr_ddl*.cpp) ---------------------------------------------------------------
  // Every change runs between the catalog manager's BeginUpdate and its EndUpdate or CancelUpdate;
  // the checks name the statement's SQL text (402, 403, 404, 503, 502, 200). A Begin operation is
  // followed by exactly one End or Cancel with the object it returned.
public:
  // The kinds of object GRANT and REVOKE name.
  enum TNOXPrivilegedCatalogObjectType : int32_t { otTable = 0, otView = 1, otProcedure = 2, otFunction = 3 };

  // CREATE TABLE: a new table owned by the current user (name, internal name, lock slot, default
  // privileges) for the caller to fill. End adds it, moves stray files of its name aside as backup
  // copies, writes the catalog and remembers it in LastCreatedTable; Cancel frees it unless listed.
  TNOXBaseTable* BeginCreateTable(const String& NewTableName);
  void EndCreateTable(TNOXBaseTable* NewTable);
  void CancelCreateTable(TNOXBaseTable* NewTable);
  // A temporary table (SessionScope: CREATE TEMPORARY TABLE, else an internal one) with a name
  // unique across the process's sessions; no catalog update.
  TNOXBaseTable* BeginCreateTemporaryTable(const String& TableName, bool SessionScope);
  void EndCreateTemporaryTable(TNOXBaseTable* NewTable);
  void CancelCreateTemporaryTable(TNOXBaseTable* NewTable);
  // Deletes the table from the temporary list, frees it and clears the variable (nothing for none).
  void RemoveTemporaryTable(TNOXBaseTable*& ExistingTable);
  // Drops every temporary table, last first, with its files and their backup copies.
  void DropAllTemporaryTables();
  // ALTER TABLE: Begin finds and checks the table; CreateAlterTableCopy makes the working copy the
  // caller changes; End rebuilds what the copy's alter states ask and writes the catalog (a rebuild
  // that stops leaves everything as it was); Cancel drops the copy and the update.
  TNOXBaseTable* BeginAlterTable(const String& ExistingTableName);
  TNOXBaseTable* CreateAlterTableCopy(TNOXBaseTable* ExistingTable);
  void EndAlterTable(TNOXBaseTable* ExistingTable, TNOXBaseTable*& NewTable);
  void CancelAlterTable(TNOXBaseTable* ExistingTable, TNOXBaseTable*& NewTable);
  // DROP TABLE: the catalog is written first, then the files go; a failed write leaves both.
  void DropTable(const String& TableName);
  // RENAME TABLE: files renamed, then the catalog written; a failed write renames them back.
  void RenameTable(const String& ExistingTableName, const String& NewTableName);
  // EMPTY TABLE (IgnoreConstraints needs an administrator instead of the Delete privilege).
  void EmptyTable(const String& ExistingTableName, bool IgnoreConstraints);

  // Views: create, alter, drop and rename as for tables, without files.
  TNOXView* BeginCreateView(const String& NewViewName);
  void EndCreateView(TNOXView* NewView);
  void CancelCreateView(TNOXView* NewView);
  TNOXView* BeginAlterView(const String& ExistingViewName);
  void EndAlterView(TNOXView* ExistingView);
  void CancelAlterView(TNOXView* ExistingView);
  void DropView(const String& ViewName);
  void RenameView(const String& ExistingViewName, const String& NewViewName);
  // Drops every temporary view, last first.
  void DropAllTemporaryViews();

  // Indexes of a table or view; the index file's change and the catalog's save are one journal
  // commit of the table manager.
  TNOXIndex* BeginCreateIndex(const String& TableName, TNOXVirtualTable*& ExistingTable, const String& NewIndexName);
  void EndCreateIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* NewIndex);
  void CancelCreateIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* NewIndex);
  TNOXIndex* BeginAlterIndex(const String& TableName, TNOXVirtualTable*& ExistingTable,
                             const String& ExistingIndexName);
  void EndAlterIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* ExistingIndex);
  void CancelAlterIndex(TNOXVirtualTable* ExistingTable, TNOXIndex* ExistingIndex);
  void DropIndex(const String& TableName, const String& IndexName);
  void RenameIndex(const String& TableName, const String& ExistingIndexName, const String& NewIndexName);

  // Triggers of a base table; ENABLE and DISABLE change only this session's catalog in memory.
  TNOXTrigger* BeginCreateTrigger(const String& TableName, TNOXBaseTable*& ExistingTable,
                                  const String& NewTriggerName);
  void EndCreateTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* NewTrigger);
  void CancelCreateTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* NewTrigger);
  TNOXTrigger* BeginAlterTrigger(const String& TableName, TNOXBaseTable*& ExistingTable,
                                 const String& ExistingTriggerName);
  void EndAlterTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* ExistingTrigger);
  void CancelAlterTrigger(TNOXBaseTable* ExistingTable, TNOXTrigger* ExistingTrigger);
  void DropTrigger(const String& TableName, const String& TriggerName);
  void RenameTrigger(const String& TableName, const String& ExistingTriggerName, const String& NewTriggerName);
  void EnableTrigger(const String& TableName, const String& TriggerName);
  void EnableTriggers(const String& TableName);
  void DisableTrigger(const String& TableName, const String& TriggerName);
  void DisableTriggers(const String& TableName);

  // Functions and procedures: as views, with the routine managers.
  TNOXFunction* BeginCreateFunction(const String& NewFunctionName);
  void EndCreateFunction(TNOXFunction* NewFunction);
  void CancelCreateFunction(TNOXFunction* NewFunction);
  TNOXFunction* BeginAlterFunction(const String& ExistingFunctionName);
  void EndAlterFunction(TNOXFunction* ExistingFunction);
  void CancelAlterFunction(TNOXFunction* ExistingFunction);
  void DropFunction(const String& FunctionName);
  void RenameFunction(const String& ExistingFunctionName, const String& NewFunctionName);
  TNOXProcedure* BeginCreateProcedure(const String& NewProcedureName);
  void EndCreateProcedure(TNOXProcedure* NewProcedure);
  void CancelCreateProcedure(TNOXProcedure* NewProcedure);
  TNOXProcedure* BeginAlterProcedure(const String& ExistingProcedureName);
  void EndAlterProcedure(TNOXProcedure* ExistingProcedure);
  void CancelAlterProcedure(TNOXProcedure* ExistingProcedure);
  void DropProcedure(const String& ProcedureName);
  void RenameProcedure(const String& ExistingProcedureName, const String& NewProcedureName);

  // GRANT and REVOKE of a privilege (0 Select .. 11 All) on a table, view, procedure or function.
  void GrantPrivilege(const String& AuthorizationName, const String& ObjectName, TNOXPrivilegedCatalogObjectType ObjectType,
                      int32_t PrivilegeToGrant);
  void RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                       TNOXPrivilegedCatalogObjectType ObjectType, int32_t PrivilegeToRevoke);

private:
  // Empties Tables and lists the Default schema's tables named (all for none), visible to the
  // current user; a name not found raises the catalog's not-found error and leaves Tables empty.
  void ListSchemaTables(TNOXReferencedTables& Tables, const std::vector<String>& TableNames);
  // The checks every DDL operation starts with: open (402), then writable (403) unless OpenOnly.
  void CheckDDLAccess(StringView OperationText, bool OpenOnly = false);
  // 503 naming OperationText unless the current user holds Privilege on Object.
  void CheckDDLPrivilege(TNOXPrivilegedConfigObject& Object, int32_t Privilege, StringView OperationText);
  // 503 naming OperationText unless the current user owns Object or is an administrator: a body
  // that runs with Object's owner's rights is written by that owner only.
  void CheckBodyOwner(TNOXPrivilegedConfigObject& Object, StringView OperationText);
  // Object's CheckSystemObject (200) unless the current user is the System user.
  void CheckDDLSystemObject(TNOXConfigObject& Object);
  // The catalog's update brackets: Begin refreshes and locks, then settles a table rename a crashed
  // writer left; Cancel never raises.
  void BeginCatalogUpdate();
  void CancelCatalogUpdate() noexcept;
  // Cancels the catalog update a DDL of Table began when Table lives outside the catalog file (an
  // engine's or a session's temporary table); answers whether it does.
  bool LeaveCatalogForTemporary(const TNOXConfigObject& Table) noexcept;
  // The record of a table rename under way (noxtablerename.h), beside the catalog file.
  String TableRenameRecordName();
  // Whether the record exists (never for a database in memory).
  bool TableRenameRecorded();
  // Under the catalog update: when the record names a table that the catalog gives one of the
  // record's two internal names, puts each of its files found only under the other name back under
  // that one and logs it; then deletes the record.
  void SettleRecordedTableRename();
  // Deletes the record when Recorded (this rename wrote it, or began to), under the update's lock.
  void DropTableRenameRecord(bool Recorded);
  // The table TableName as the current user sees it (temporary tables first).
  TNOXBaseTable* FindDDLTable(StringView TableName);
  // The table's manager (made when missing).
  TNOXTableManager& DDLTableManager(TNOXBaseTable& Table);
  // Runs Step, then saves Table's new checksum and the catalog, as one journal commit of Manager;
  // Step answers False to stop before the save. A failure closes the manager by force and passes on.
  bool RunIndexSchemaChange(TNOXTableManager& Manager, TNOXBaseTable& Table, const std::function<bool()>& Step);
  // A new internal name for a temporary table, unique among every session of the process.
  String NewTemporaryTableName();
  // ALTER TABLE's work once the copy is filled (noxlocaldbmgr_ddl_alter.cpp).
  bool RebuildAlteredTable(TNOXBaseTable& ExistingTable, TNOXBaseTable*& WorkingCopy, TNOXTableManager& ExistingManager);
  bool CheckAlteredRows(TNOXBaseTable& NewTable, TNOXTableManager& ExistingManager, bool Rebuilding);
  void InstallAlteredDefinition(TNOXBaseTable& ExistingTable, TNOXBaseTable& NewTable);
  // Triggers: sets Enabled of one trigger or all (TriggerName empty) of the table.
  void SetTriggersEnabled(const String& TableName, const String& TriggerName, bool Enable);
  // Shared steps of views and routines (the manager collection is the view or routine managers).
  TNOXPrivilegedConfigObject* BeginCreateSchemaObject(TNOXPrivilegedConfigObjects& List, const String& Name,
                                                      StringView Template);
  void EndCreateSchemaObject(TNOXPrivilegedConfigObjects& List, TNOXPrivilegedConfigObject* NewObject);
  void CancelCreateSchemaObject(TNOXPrivilegedConfigObject* NewObject);
  TNOXPrivilegedConfigObject* BeginAlterSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                     TNOXSchemaObjectManagers& Managers, const String& Name,
                                                     StringView Template);
  void EndAlterSchemaObject(TNOXPrivilegedConfigObject* Object, TNOXSchemaObjectManagers& Managers);
  void CancelAlterSchemaObject(TNOXPrivilegedConfigObject* Object, TNOXSchemaObjectManagers& Managers) noexcept;
  // Views are looked up among the temporary views first (TemporaryList); routines have none.
  void DropSchemaObject(TNOXPrivilegedConfigObjects& List, TNOXPrivilegedConfigObjects* TemporaryList,
                        TNOXSchemaObjectManagers& Managers, const String& Name, StringView Template);
  void RenameSchemaObject(TNOXPrivilegedConfigObjects& List, TNOXPrivilegedConfigObjects* TemporaryList,
                          TNOXSchemaObjectManagers& Managers, const String& Name, const String& NewName,
                          StringView Template);
  // The object Name of List (or first of TemporaryList) as the current user sees it.
  TNOXPrivilegedConfigObject* FindDDLSchemaObject(TNOXPrivilegedConfigObjects& List,
                                                  TNOXPrivilegedConfigObjects* TemporaryList, StringView Name);
  // GRANT and REVOKE share everything but the change.
  void ChangePrivilege(const String& AuthorizationName, const String& ObjectName,
                       TNOXPrivilegedCatalogObjectType ObjectType, int32_t Privilege, bool Grant);
  // ---- End of the database DDL ------------------------------------------------------------------------------

public:
  // ---- Publishing and update files (noxlocaldbmgr_publish.cpp) ---------------------------------------------
  // Each checks the Maintain privilege (503) and that no transaction is active (404), naming its SQL
  // text, and opens and closes the database itself.
  // PUBLISH DATABASE: the tables named (all for none) record their row changes from now on, with
  // PublishBy as their publish type; a table published already stays as it is. Each table's switch
  // and the catalog's save are one commit: tables switched before a failure stay switched. A
  // session's temporary table raises 1302 before any table changes.
  bool Publish(const std::vector<String>& TablesToPublish, int32_t PublishBy);
  // UNPUBLISH DATABASE: as Publish; each table's log becomes its backup copy (1303).
  bool Unpublish(const std::vector<String>& TablesToUnpublish);
  // SAVE UPDATES: writes the logs of the tables named (all for none) into the update file
  // UpdatesName of the store (Create on it, and Drop to replace a file), then empties the logs of
  // what the file holds. With OnlyIfNotEmpty and empty logs no file is written. False when the
  // progress asked to stop: no file then, the logs untouched. Raises 1304.
  bool SaveUpdates(const String& UpdatesName, const String& StoreName, const std::vector<String>& TablesToSave,
                   const String& UpdatesDescription, int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  // LOAD UPDATES: applies the records of the tables named (all for none) in timestamp order (a tie
  // puts the referenced table first) in one transaction, then raises the engine's timestamps past
  // the file's. False when the progress asked to stop: what was applied is committed. Raises 1305;
  // any failure rolls the whole load back.
  bool LoadUpdates(const String& UpdatesName, const String& StoreName, const std::vector<String>& TablesToLoad,
                   bool IgnoreMissingUpdates, bool NoTriggers);
  // Raises what reading the update file UpdatesName of the store StoreName would raise first: the
  // store's and the file's read checks (503) and a header that does not hold (1305).
  void CheckUpdateFileReadable(const String& UpdatesName, const String& StoreName);
  // Describes the records of the tables named (all for none) as rows of the updates table
  // TableToUse, in the order LOAD UPDATES applies them; no checks and no transaction. Raises 1305.
  void LoadUpdatesIntoTable(const String& UpdatesName, const String& StoreName, const std::vector<String>& TablesToLoad,
                            TNOXBaseTable* TableToUse);

private:
  // What a load does with the file once the batch tables are primed.
  using TNOXUpdateFileReader =
      std::function<void(TNOXFileStream& File, int64_t Total, const TNOXUpdateFileHeader& Header)>;
  void ChangePublishing(const std::vector<String>& TableNames, bool Publishing, int32_t PublishBy);
  // The names of the tables to switch, by ID (1302 or 1303 for a session's temporary table).
  std::vector<String> PublishingTableNames(const std::vector<String>& TableNames, bool Publishing);
  void ChangeTablePublishing(const String& TableName, bool Publishing, int32_t PublishBy);
  // The batch list's clean-up after a save (Locked: the transaction locks were taken).
  void FinishSaveUpdates(bool Locked);
  TNOXUpdateFileHeader UpdateFileHeader(const String& UpdatesDescription, int64_t CreatedOn, int32_t UpdatesCompression);
  // Writes HeaderLength and Header at offset 0 of File; 1304 when it goes short.
  void WriteUpdateFileHeaderAt0(TNOXFileStream& File, const TNOXUpdateFileHeader& Header);
  // The log bytes of every batch table (1304 for a table that is not published).
  int64_t PublishedUpdatesTotal();
  bool WriteUpdateFile(const String& UpdatesName, const String& StoreName, const String& UpdatesDescription,
                       int32_t UpdatesCompression, bool OnlyIfNotEmpty, const String& OperationText);
  // Each batch table's records; CreatedOn becomes the latest record's timestamp. False when stopped.
  bool WriteTableRecords(TNOXFileStream& File, int64_t Total, int32_t UpdatesCompression, int64_t& CreatedOn);
  void EmptyBatchTableLogs();
  // Opens the database, the store and the file, reads the header, selects the batch tables with
  // records in the file and primes them, then runs Apply (nothing when no table has records).
  void ReadUpdateFile(const String& UpdatesName, const String& StoreName, const std::vector<String>& TablesToLoad,
                      bool NoTriggers, const TNOXUpdateFileReader& Apply);
  // 1305 for a header cut short, damaged or of another signature.
  TNOXUpdateFileHeader ReadUpdateFileHeaderOf(TNOXFileStream& File, int64_t FileSize);
  // Gives the batch tables their records' place and drops those without records; the bytes in all.
  int64_t SelectBatchTablesInFile(const TNOXUpdateFileHeader& Header);
  // Opens each batch table's manager in load mode (listed in Primed) and reads its first record.
  void PrimeBatchTables(TNOXFileStream& File, int32_t Compression, bool NoTriggers, std::vector<TNOXBaseTable*>& Primed);
  // Reads Table's next record into Manager; 1305 when it would end beyond the table's records or
  // carries the largest timestamp.
  void ReadNextRecord(TNOXTableManager& Manager, TNOXBaseTable& Table, TNOXFileStream& File, int32_t Compression);
  // Runs Apply on the earliest record of all batch tables until none is left; False when stopped.
  bool MergeBatchTables(TNOXFileStream& File, int64_t Total, int32_t Compression,
                        const std::function<void(TNOXTableManager&)>& Apply);
  void FillUpdatesTable(TNOXTableManager& Target, TNOXFileStream& File, int64_t Total, int32_t Compression);
  // Ends load mode and closes the managers of Primed, by ID, then clears the batch list.
  void EndBatchTables(std::vector<TNOXBaseTable*>& Primed, bool NoTriggers);
  // ---- End of publishing and update files -------------------------------------------------------------------

private:
  // Raises Code with Template filled with the database's type name, name and Operation.
  [[noreturn]] void RaiseDatabaseError(int32_t Code, StringView Template, StringView Operation);
  // Whether the database's folder exists.
  bool FolderExists();
  // Opens the lock and catalog files; a failure closes what was opened.
  void OpenFiles();
  // Closes the catalog manager, then closes (or, in memory with session isolation, drops) the
  // lock manager; both run, the first failure goes on.
  void CloseFiles();
  // Runs Read over the catalog, opening and closing the files around it when the database is not
  // open; any failure yields 0.
  template <class F>
  auto ReadCatalogValue(F&& Read) noexcept -> decltype(Read());
  // The close steps after the rollback (nested clean-ups).
  void CloseObjects();
  // Drops every temporary view and every temporary table of the Default schema.
  void DropTemporaryObjects();
  // Deletes the tables, views, procedures and functions of the Default schema with their files.
  void DropSchemaObjects();
  // Takes the exclusive lock of the database in its lock file and gives it back, raising the lock
  // error (300) while another session or process has it open; creates no file.
  void CheckNoOtherOpen();
  // Registers Manager in Registry and returns it; a full registry frees it and raises.
  template <class TManager>
  TManager* RegisterPrepared(TNOXHandleObjects& Registry, std::unique_ptr<TManager> Manager);

  TNOXLocalSessionManager* FSessionManager;
  TNOXDatabaseContainer* FDatabase;
  std::unique_ptr<TNOXCatalog> FCatalog;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreateSchemaInformation;
  std::unique_ptr<TNOXDatabaseLockManager> FLockManager;
  std::unique_ptr<TNOXCatalogManager> FCatalogManager;
  TNOXFileManager* FFileManager;
  std::unique_ptr<TNOXTableManagers> FTableManagers;
  std::unique_ptr<TNOXViewManagers> FViewManagers;
  std::unique_ptr<TNOXRoutineManagers> FRoutineManagers;
  bool FInformationSchemaCreated = false;
  TNOXTableManager* FInformationTableManager = nullptr;
  TNOXBaseTable* FLastCreatedTable = nullptr;
};

}  // namespace nox
