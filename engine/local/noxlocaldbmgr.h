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
class TNOXSchema;
class TNOXSchemaObjectManager;
class TNOXView;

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

// Registers the Information schema tables of a database in its catalog (made once per manager, at
// its first open); nothing until the Information tables are built in.
using TNOXInformationSchemaFactory = std::function<void(TNOXLocalDatabaseManager& Database)>;
void SetInformationSchemaFactory(TNOXInformationSchemaFactory Factory);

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
  // Deletes the database's files and folder under an exclusive lock, unless KeepContents or the
  // folder is missing.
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
