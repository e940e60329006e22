// The local session: one session of the engine whose configuration and databases lie in local
// files (or in the engine's memory files). It owns its copy of the engine settings, the SQL
// language and evaluator, the configuration with its lock, file and log managers, the caches of
// database and store managers, and the current-user state; it logs in and out, writes the event
// log, and runs system work as the System user through the current-user stack.
//
// The unit is split by topic: noxlocalsession.cpp (creation, start-up, open, close, caches,
// configuration callbacks), noxlocalsession_login.cpp (login, logout, the current-user stack),
// noxlocalsession_log.cpp (the event log), noxlocalsession_checks.cpp and
// noxlocalsession_status.cpp (the checks of configuration operations and the status messages),
// noxlocalsession_config*.cpp (the configuration DDL of users, roles, jobs, stores and modules,
// grants, job runs and store files).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxstorageservices.h"
#include "noxusers.h"

namespace nox {

class TNOXCachedUpdatesManager;
class TNOXCompressionManager;
class TNOXConfig;
class TNOXConfigLockManager;
class TNOXConfigManager;
class TNOXConfigObject;
class TNOXConfigurationDatabase;
class TNOXDatabaseContainer;
class TNOXFileManager;
class TNOXLocalDatabaseManager;
class TNOXLocalExprEvaluator;
class TNOXLocalLogManager;
class TNOXLocalSessionManager;
class TNOXLocalStoreManager;
class TNOXLog;
class TNOXLogEvent;
class TNOXJob;
class TNOXLockableConfigObject;
class TNOXMigrator;
class TNOXModule;
class TNOXPrivilegedConfigObject;
class TNOXRole;
class TNOXSQLLanguage;
class TNOXStore;
class TNOXTextFilter;
class TNOXUser;
class TNOXWordGenerator;

// The session's own copy of the engine settings: a change is refused (408) while the owning
// session is open, instead of while the engine is open.
class TNOXLocalSessionEngineManagerSettings : public TNOXEngineManagerSettings {
public:
  TNOXLocalSessionEngineManagerSettings(TNOXEngineManager* EngineManager, TNOXLocalSessionManager* SessionManager);

  TNOXLocalSessionManager* SessionManager() const { return FSessionManager; }

protected:
  // Raises 408 naming OperationName when the owning session is open.
  void CheckEngineClosed(StringView OperationName) override;

private:
  TNOXLocalSessionManager* FSessionManager;
};

// The server's fields of a session, as the Configuration database's server session tables list
// them (timestamps in engine milliseconds). IsServerSession is False for a session of a local engine.
struct TNOXServerSessionInfo {
  bool IsServerSession = false;
  int64_t Created = 0;
  int64_t LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  String Address;
  // The session's name, description, process and logged-in user, as another thread may read them
  // while the session opens, logs in or out.
  String Name;
  String Description;
  String ProcessName;
  String UserName;
};

// Function codes the session logs its own events with.
inline constexpr int32_t fcOpenSession = 1;
inline constexpr int32_t fcLoginSession = 3;
inline constexpr int32_t fcLogoutSession = 4;

// Status-message phases of long operations.
inline constexpr int32_t smStarted = 0;
inline constexpr int32_t smNotCompleted = 1;
inline constexpr int32_t smCompleted = 2;

// One lock a session holds, as its lock list shows it: the object's database, name and type name
// (each word capitalised), the lock type (TNOXLockType 1 to 5, or ltRowLock) and the row number
// of a row lock (0 otherwise).
inline constexpr int32_t ltRowLock = 6;
struct TNOXLock {
  String FDatabaseName;
  String FObjectName;
  String FObjectType;
  int32_t FLockType = 0;
  int32_t FNumber = 0;
};

// The buffer counters of one file of an open table, as the session's statistics list shows them.
// Sizes in bytes; HitRatio in ten-thousandths, rounded to two decimals.
struct TNOXStatistics {
  String FDatabaseName;
  String FTableName;
  String FBufferManagerName;
  int32_t FMaxBufferSize = 0;
  int32_t FCurrentBufferSize = 0;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FHitRatio = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
};

// Hits / (Hits + Misses) in ten-thousandths, rounded half away from zero to two decimals; 0
// without accesses.
int64_t BufferHitRatio(int64_t Hits, int64_t Misses);

class TNOXLocalSessionManager : public TNOXStorageSessionManager, public TNOXEngineSessionManager {
public:
  // Registers the session with EngineManagerToUse (its lock taken when AcquireLock) and copies
  // the engine settings; nothing else is made until the first Open.
  TNOXLocalSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  // Closes the session (errors swallowed), then frees the settings.
  ~TNOXLocalSessionManager() override;

  // ---- Settings, identity and what storage asks of the session --------------------------------
  // The session's settings, to change between creation and Open (408 while open).
  TNOXLocalSessionEngineManagerSettings& LocalSettings() { return *FSettings; }
  const TNOXEngineManagerSettings& Settings() override;
  TNOXEngineManager& EngineManager() override;
  // The configuration; valid while the session is initialised.
  TNOXConfig& Config() override;
  TNOXCompressionManager& CompressionManager() override;
  TNOXLogManager& LogManager() override;
  TNOXStorageEvaluator& Evaluator() override;
  // The session's base evaluator context (progress, status and log go to the session).
  TNOXEvaluatorContext& Context() { return *FContext; }
  TNOXConfigLockManager& ConfigLockManager() { return *FLockManager; }
  TNOXConfigManager& ConfigManager() { return *FConfigManager; }
  // The folders of the session's own in-memory files: process name, handle and session name, each
  // followed by a separator (an empty name adds none).
  String SessionFolderPath();
  // Whether start-up objects exist (between the first Open and Close).
  bool Initialized() const { return FInitialized; }
  bool CreateConfigInformation() const { return FCreateConfigInformation; }

  int32_t CharacterSet() override;
  // The logged-in user's name, also while system work runs as another user.
  String CurrentUserName() override;
  uint32_t GetTicks() override;
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override;
  // The environment's collation name for ID in the session's character set.
  String GetCollationName(int32_t ID) override;
  // Passes Text to the session's log-message handler.
  void LogMessage(StringView Text) override;

  // ---- Open, close, login, logout ---------------------------------------------------------------
  // Starts the session up on first use, opens it and its configuration; a failure leaves the
  // session closed and uninitialised. Nothing on an open session. Raises 409 without a
  // configuration path, 600 for a process or session name that cannot be a path part.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // Logs out, closes the configuration and frees the start-up objects; nothing on a closed session.
  void Close() override;
  // Logs UserName in (three attempts through the login handler); raises 501 on failure. No lock of
  // the configuration is held while the handler is asked or a password is checked.
  void Login(const String& UserName, const String& Password) override;
  // Where the session's next checks wait in the password gate: the Known lane until set (a local
  // process has no peer address; a server sets it for each password a peer sends), in the share of
  // the user name tried; Withdrawn (empty: nothing) withdraws a check that waits; Low makes them
  // Low checks of the Known lane (a login again of a logged-in session always is).
  void SetPasswordPlace(TNOXPasswordLane Lane, std::function<bool()> Withdrawn = {}, bool Low = false) {
    FPasswordLane = Lane;
    FPasswordWithdrawn = std::move(Withdrawn);
    FPasswordLow = Low;
  }
  // The outcome of the last password check of the last Login (Refused when it checked none).
  TNOXPasswordCheck LastPasswordCheck() const { return FLastPasswordCheck; }
  // Releases the logged-in user; nothing when nobody is logged in.
  void Logout() override;
  TNOXDatabaseManager* OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) override;
  // Opens the store named StoreName for the current user (LocalOnly refuses a remote store).
  TNOXStoreManager* OpenStore(const String& StoreName, TNOXLockType StoreLockType, bool LocalOnly) override;

  // Whether a user is logged in.
  bool LoggedIn() const { return FCurrentUser != nullptr; }
  // Raises 500 naming OperationText when nobody is logged in.
  virtual void CheckLoggedIn(StringView OperationText);
  // Raises 501 "Login failed (Reason)".
  [[noreturn]] virtual void RaiseLoginError(StringView Reason);
  // Raises 500 naming OperationText.
  [[noreturn]] virtual void RaiseNotLoggedInError(StringView OperationText);
  // Raises 409 with Msg as its text.
  [[noreturn]] virtual void RaiseConfigurationError(StringView Msg);
  // Raises 409 "The configuration path is empty" without ConfigMemory and ConfigPath.
  virtual void CheckConfigPath();
  // Raises 202 naming the module and Msg.
  [[noreturn]] void RaiseModuleError(TNOXModule& Module, StringView Msg);
  // DISCONNECT and REMOVE SESSION of the server session SessionHandle; a local session has none
  // and does nothing.
  virtual void DisconnectSession(int32_t /*SessionHandle*/) {}
  virtual void RemoveSession(int32_t /*SessionHandle*/) {}
  // The server's fields of this session (IsServerSession False here).
  virtual TNOXServerSessionInfo ServerSessionInfo() { return {}; }

  // ---- Current user -----------------------------------------------------------------------------
  int32_t CurrentUserID() const { return FCurrentUserID; }
  // The user whose rights apply now; nullptr when nobody is logged in.
  TNOXUser* CurrentUser() const { return FCurrentUser; }
  int32_t NumCurrentUsers() const { return FNumCurrentUsers; }
  // Saves the current user on the stack.
  void PushCurrentUser() override;
  // Makes User (nullptr allowed) the current user; the reported name stays the logged-in one.
  void SetCurrentUser(TNOXUser* User) override;
  // Restores the user saved by the matching push; nothing at depth 0.
  void PopCurrentUser() override;
  // The user on top of the stack (the one who asked for the system work); nullptr at depth 0.
  TNOXUser* GetEffectiveUser() const;
  // The logged-in user, whom the session reports also while system work runs as another user
  // (the bottom of the stack; the current user at depth 0).
  TNOXUser* ReportedUser() const { return FNumCurrentUsers == 0 ? FCurrentUser : FCurrentUsers[0]; }
  // Whether User (the current user when nullptr) is the System user.
  bool IsSystemUser(TNOXUser* User = nullptr) const;
  // Whether User (the current user when nullptr) is the System user or an administrator.
  bool IsAdministrator(TNOXUser* User = nullptr) const;

  // ---- Event log ---------------------------------------------------------------------------------
  // Writes an event when its category is logged (1008 and 1010 always as warnings).
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                int32_t EventErrorCode) override;
  // Logs Exception as an error event (1005 not at all, others than engine exceptions as 9999).
  // Never raises: a failed write must not replace the exception being reported.
  void LogException(const std::exception& Exception, int32_t FunctionCode) noexcept override;
  // LogException for the exception in flight, whatever its type.
  void LogCurrentException(int32_t FunctionCode) noexcept;
  // The event record the session fills; valid while initialised.
  TNOXLogEvent& Event() { return *FEvent; }

  // ---- Manager caches ----------------------------------------------------------------------------
  // The database's manager from the cache, made (unopened) when missing.
  TNOXStorageDatabaseManager* GetDatabaseManager(TNOXDatabaseContainer& Database);
  // Removes and frees the database's cached manager.
  void FreeDatabaseManager(TNOXDatabaseContainer& Database);
  // Closes Manager with force, drops its database, which lives only in this session's memory files
  // (with the copy of its catalog a drop keeps: nobody could read it again), and frees Manager.
  void DropSessionMemoryDatabase(TNOXStorageDatabaseManager& Manager, TNOXDatabaseContainer& Database);
  // The store's manager from the cache, made (unopened) when missing.
  TNOXLocalStoreManager* GetStoreManager(TNOXStore& Store);
  // Removes and frees the store's cached manager.
  void FreeStoreManager(TNOXStore& Store);
  using TNOXSessionManager::RaiseStoreError;
  // Raises 1306 naming the store with Msg.
  [[noreturn]] virtual void RaiseStoreError(TNOXStore& Store, StringView Msg);
  // 1306: a remote store cannot be used by a local operation.
  [[noreturn]] virtual void RaiseRemoteStoreError(TNOXStore& Store);
  // 1306: reading FileName failed.
  [[noreturn]] virtual void RaiseStoreReadError(TNOXStore& Store, StringView FileName);
  // 1306: writing FileName failed.
  [[noreturn]] virtual void RaiseStoreWriteError(TNOXStore& Store, StringView FileName);

  // The session's cached-updates manager, made and opened on first use (noxlocalcache.cpp);
  // nullptr for a session that has none.
  TNOXCachedUpdatesManager* GetCachedUpdatesManager();

  // Fills a system table of the Configuration database.
  void LoadConfigurationTable(TNOXTableManager& TableManager) override;
  // A read of the configuration (of the event log for "LogEvents"), which marks tables not loaded
  // when another writer changed it.
  void RefreshConfigurationTable(TNOXTableManager& TableManager) override;

  // ---- Databases of the configuration (noxlocalsession_databases.cpp) -----------------------------
  // CREATE DATABASE: checks, begins a configuration update and returns a new database owned by the
  // current user with its default privileges, not yet in the list; End adds it and writes the
  // configuration, Cancel frees it (when not in the list) and re-reads the configuration.
  TNOXDatabaseContainer* BeginCreateDatabase(const String& NewDatabaseName);
  void EndCreateDatabase(TNOXDatabaseContainer* NewDatabase);
  void CancelCreateDatabase(TNOXDatabaseContainer* NewDatabase);
  // ALTER DATABASE: checks, begins an update and returns the existing database; the caller fills a
  // new definition and passes both to End (which takes the definition, rewriting the catalog where
  // it moves or changes its encryption, and frees NewDatabase) or Cancel.
  TNOXDatabaseContainer* BeginAlterDatabase(const String& ExistingDatabaseName);
  void EndAlterDatabase(TNOXDatabaseContainer* ExistingDatabase, TNOXDatabaseContainer*& NewDatabase);
  void CancelAlterDatabase(TNOXDatabaseContainer* ExistingDatabase, TNOXDatabaseContainer*& NewDatabase);
  // DROP DATABASE: deletes the database's files (unless KeepContents) and its entry.
  void DropDatabase(const String& DatabaseName, bool KeepContents);
  // RENAME DATABASE: renames the entry only; the folder and files keep their names.
  void RenameDatabase(const String& ExistingDatabaseName, const String& NewDatabaseName);
  // The database's local manager from the cache (made, unopened, when missing).
  TNOXLocalDatabaseManager& GetLocalDatabaseManager(TNOXDatabaseContainer& Database);

  // ---- Checks and status messages (owned by the checks and status units) --------------------------
  // Raises 502 naming OperationText unless the current user is an administrator.
  void CheckAdministrator(StringView OperationText);
  // Raises 403 naming the configuration and OperationText when the configuration is read-only.
  void CheckConfigWritable(StringView OperationText);
  // Raises 503 naming OperationText unless the current user holds PrivilegeNumber on Object.
  void CheckPrivilege(TNOXPrivilegedConfigObject& Object, int32_t PrivilegeNumber, StringView OperationText) override;
  [[noreturn]] virtual void RaiseAdministratorError(StringView OperationText);
  [[noreturn]] virtual void RaiseReadOnlyError(StringView OperationText);
  [[noreturn]] virtual void RaisePrivilegeError(StringView OperationText);
  // "Fixed" or "Not Fixed".
  String GetFixedText(bool Fixed) override;
  // The three-phase status messages of long operations (Phase: smStarted, smNotCompleted,
  // smCompleted); Detail follows the object's name in the started message only.
  void CreationStatusMessage(int32_t Phase, TNOXConfigObject& Object);
  void AlterationStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView Detail) override;
  void DropStatusMessage(int32_t Phase, TNOXConfigObject& Object);
  void RenameStatusMessage(int32_t Phase, TNOXConfigObject& Object);
  void EmptyStatusMessage(int32_t Phase, TNOXConfigObject& Table);
  void VerifyStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView Detail) override;
  void OptimizationStatusMessage(int32_t Phase, TNOXConfigObject& Table);
  void ImportStatusMessage(int32_t Phase, TNOXConfigObject& Table);
  void ExportStatusMessage(int32_t Phase, TNOXConfigObject& Table);
  void BackupStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void RestoreStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void MigrationStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void PublishStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void UnpublishStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void SaveUpdatesStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void LoadUpdatesStatusMessage(int32_t Phase, TNOXConfigObject& Database);
  void ComparisonStatusMessage(int32_t Phase, TNOXConfigObject& Database, TNOXConfigObject& TargetDatabase);
  void CopyFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName);
  void RenameFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName);
  void DeleteFileStatusMessage(int32_t Phase, TNOXConfigObject& Store, StringView FileName);
  void GrantPrivilegeStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView PrivilegeName);
  void RevokePrivilegeStatusMessage(int32_t Phase, TNOXConfigObject& Object, StringView PrivilegeName);
  void GrantRoleStatusMessage(int32_t Phase, TNOXConfigObject& User, TNOXConfigObject& Role);
  void RevokeRoleStatusMessage(int32_t Phase, TNOXConfigObject& User, TNOXConfigObject& Role);
  void SetStatusMessage(StringView SelectionName);
  void ResetStatusMessage(TNOXConfigObject& Object);
  void EnableStatusMessage(TNOXConfigObject& Object);
  void DisableStatusMessage(TNOXConfigObject& Object);
  // A statement's messages: RowsAffected when HasRowCount, ElapsedMilliseconds when HasElapsedTime.
  void StatementStatusMessage(int32_t Phase, StringView StatementTypeName, int64_t RowsAffected, bool HasRowCount,
                              int64_t ElapsedMilliseconds, bool HasElapsedTime);
  // The configuration operations whose checks follow one table (noxlocalsession_checks.cpp), each
  // with its SQL form: "CREATE DATABASE %s" ... "DELETE FILE %s".
  enum TNOXSessionOperation : int32_t {
    soCreateDatabase, soCreateUser, soCreateRole, soCreateJob, soCreateStore, soCreateModule, soCreateTextFilter,
    soCreateWordGenerator, soCreateMigrator,
    soAlterDatabase, soAlterRole, soAlterUser, soAlterJob, soAlterStore, soAlterModule, soAlterTextFilter,
    soAlterWordGenerator, soAlterMigrator,
    soDropDatabase, soDropRole, soDropStore, soDropUser, soDropJob, soDropModule, soDropTextFilter,
    soDropWordGenerator, soDropMigrator,
    soRenameDatabase, soRenameRole, soRenameStore, soRenameUser, soRenameJob, soRenameModule, soRenameTextFilter,
    soRenameWordGenerator, soRenameMigrator,
    soGrantRole, soRevokeRole, soGrantPrivilege, soRevokePrivilege,
    soEnableJob, soDisableJob, soEnableJobs, soDisableJobs, soResetJob, soPrepareJob, soExecuteJob,
    soOpenDatabase, soOpenStore, soBackupDatabase, soRestoreDatabase, soCompareDatabase, soSaveUpdates,
    soLoadUpdates, soPublishDatabase, soUnpublishDatabase,
    soCopyFile, soRenameFile, soDeleteFile,
    soOperationCount
  };
  // Fills Operation's SQL form with Names and runs its caller checks in order: logged in (500),
  // administrator (502; not for a user altering itself), configuration writable (403). Returns
  // the filled SQL form, which the other checks and errors of the operation name.
  String CheckOperation(TNOXSessionOperation Operation, std::initializer_list<StringView> Names);
  // Operation's checks of the object it found: system object (200; S* lets the System user pass)
  // and privilege (503 naming OperationText).
  void CheckOperationObject(TNOXSessionOperation Operation, TNOXConfigObject& Object, StringView OperationText);
  // Whether Operation holds its object locked exclusively while it runs (not for a user altering
  // itself).
  bool OperationLocksObject(TNOXSessionOperation Operation, std::initializer_list<StringView> Names);
  // Whether Operation is ALTER USER naming the current user (names compared without case).
  bool IsSelfOperation(TNOXSessionOperation Operation, std::initializer_list<StringView> Names) const;
  // ---- End of the checks and status messages -----------------------------------------------------

  // ---- Database operations forwarded to the database manager (noxlocalsession_forward.cpp) -------
  // What a forwarded operation runs on the database's manager (Target: the second database of
  // COMPARE, else nullptr): True when it completed, False when the user stopped it through the
  // progress event. The manager's operation opens and closes the database itself.
  using TNOXForwardedOperation =
      std::function<bool(TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager* Target)>;
  // The frame of BACKUP, RESTORE, COMPARE, PUBLISH, UNPUBLISH, SAVE and LOAD UPDATES (Operation
  // one of soBackupDatabase .. soUnpublishDatabase; TargetDatabaseName only for COMPARE): the
  // caller checks of the operation table with its SQL form (500; 403 for PUBLISH and UNPUBLISH),
  // a configuration read held for the whole run, the database (and target) found by name, phase 0
  // of the operation's status message, the system-object check (200), then Run; phase 2 when Run
  // answers True, phase 1 when it answers False or anything raises after phase 0. A failure is
  // written to the event log with the operation's function code (its statement's) and raised
  // again, so statement handlers that call a forwarded operation do not log it a second time.
  bool RunForwardedOperation(TNOXSessionOperation Operation, const String& DatabaseName,
                             const String& TargetDatabaseName, const TNOXForwardedOperation& Run);
  // Phase Phase of Operation's status message for Database (and Target, for COMPARE).
  void ForwardedStatusMessage(TNOXSessionOperation Operation, int32_t Phase, TNOXConfigObject& Database,
                              TNOXConfigObject* Target);
  // BACKUP DATABASE and RESTORE DATABASE through the frame (the database manager's Backup and
  // Restore with the arguments unchanged); False when the user stopped the operation.
  bool BackupDatabase(const String& DatabaseName, const String& BackupName, const String& StoreName,
                      const std::vector<String>& TablesToBackup, const String& BackupDescription,
                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates);
  bool RestoreDatabase(const String& DatabaseName, const String& BackupName, const String& StoreName,
                       const std::vector<String>& TablesToRestore, bool RestoreCatalog, bool RestoreCatalogOnly,
                       bool ResetPublishedTables);
  // ---- End of the forwarded operations -------------------------------------------------------------
  // COMPARE DATABASE name TO target (noxlocalsession_compare.cpp): the source database's schema
  // difference towards the target's, read from the source's Information.SchemaDifference, with
  // StatementTerminator ending each statement of its script.
  void CompareDatabase(const String& DatabaseName, const String& TargetDatabaseName, Char StatementTerminator);

  // ---- Users, roles, privileges, jobs, stores and modules (noxlocalsession_config*.cpp) ----------
  // Every kind follows the same three steps as databases. CREATE: Begin checks (500, 502, 403),
  // begins a configuration update and returns a new object of the name, not yet in its list (users,
  // jobs, stores and modules with a free lock slot, stores with their default privileges); the
  // caller fills it; End adds it and writes the configuration (a user is granted Public by the
  // current user; a module's path must be absolute), Cancel frees it when in no list and re-reads
  // the configuration. ALTER: Begin returns the existing object, which the caller changes in place;
  // users (but a user altering itself), jobs, stores and modules stay locked exclusively in the
  // configuration's lock file until End (writes) or Cancel (re-reads); End raises 502 when a user
  // that is no administrator changed more of itself than its password. DROP and RENAME run whole.
  TNOXUser* BeginCreateUser(const String& NewUserName);
  void EndCreateUser(TNOXUser* NewUser);
  void CancelCreateUser(TNOXUser* NewUser);
  TNOXUser* BeginAlterUser(const String& ExistingUserName);
  void EndAlterUser(TNOXUser* ExistingUser);
  void CancelAlterUser(TNOXUser* ExistingUser);
  void DropUser(const String& UserName);
  void RenameUser(const String& ExistingUserName, const String& NewUserName);
  TNOXRole* BeginCreateRole(const String& NewRoleName);
  void EndCreateRole(TNOXRole* NewRole);
  void CancelCreateRole(TNOXRole* NewRole);
  TNOXRole* BeginAlterRole(const String& ExistingRoleName);
  void EndAlterRole(TNOXRole* ExistingRole);
  void CancelAlterRole(TNOXRole* ExistingRole);
  // Drops what depends on the role first; raises the still-referenced error for what remains.
  void DropRole(const String& RoleName);
  void RenameRole(const String& ExistingRoleName, const String& NewRoleName);
  TNOXJob* BeginCreateJob(const String& NewJobName);
  void EndCreateJob(TNOXJob* NewJob);
  void CancelCreateJob(TNOXJob* NewJob);
  TNOXJob* BeginAlterJob(const String& ExistingJobName);
  void EndAlterJob(TNOXJob* ExistingJob);
  void CancelAlterJob(TNOXJob* ExistingJob);
  void DropJob(const String& JobName);
  // Renames the job and the name inside its definition text.
  void RenameJob(const String& ExistingJobName, const String& NewJobName);
  TNOXStore* BeginCreateStore(const String& NewStoreName);
  void EndCreateStore(TNOXStore* NewStore);
  void CancelCreateStore(TNOXStore* NewStore);
  TNOXStore* BeginAlterStore(const String& ExistingStoreName);
  void EndAlterStore(TNOXStore* ExistingStore);
  void CancelAlterStore(TNOXStore* ExistingStore);
  // Deletes the store's files (unless KeepContents) and its entry.
  void DropStore(const String& StoreName, bool KeepContents);
  void RenameStore(const String& ExistingStoreName, const String& NewStoreName);
  TNOXModule* BeginCreateModule(const String& NewModuleName);
  void EndCreateModule(TNOXModule* NewModule);
  void CancelCreateModule(TNOXModule* NewModule);
  TNOXModule* BeginAlterModule(const String& ExistingModuleName);
  void EndAlterModule(TNOXModule* ExistingModule);
  void CancelAlterModule(TNOXModule* ExistingModule);
  void DropModule(const String& ModuleName);
  void RenameModule(const String& ExistingModuleName, const String& NewModuleName);
  TNOXTextFilter* BeginCreateTextFilter(const String& NewTextFilterName);
  void EndCreateTextFilter(TNOXTextFilter* NewTextFilter);
  void CancelCreateTextFilter(TNOXTextFilter* NewTextFilter);
  TNOXTextFilter* BeginAlterTextFilter(const String& ExistingTextFilterName);
  void EndAlterTextFilter(TNOXTextFilter* ExistingTextFilter);
  void CancelAlterTextFilter(TNOXTextFilter* ExistingTextFilter);
  void DropTextFilter(const String& TextFilterName);
  void RenameTextFilter(const String& ExistingTextFilterName, const String& NewTextFilterName);
  TNOXWordGenerator* BeginCreateWordGenerator(const String& NewWordGeneratorName);
  void EndCreateWordGenerator(TNOXWordGenerator* NewWordGenerator);
  void CancelCreateWordGenerator(TNOXWordGenerator* NewWordGenerator);
  TNOXWordGenerator* BeginAlterWordGenerator(const String& ExistingWordGeneratorName);
  void EndAlterWordGenerator(TNOXWordGenerator* ExistingWordGenerator);
  void CancelAlterWordGenerator(TNOXWordGenerator* ExistingWordGenerator);
  void DropWordGenerator(const String& WordGeneratorName);
  void RenameWordGenerator(const String& ExistingWordGeneratorName, const String& NewWordGeneratorName);
  TNOXMigrator* BeginCreateMigrator(const String& NewMigratorName);
  void EndCreateMigrator(TNOXMigrator* NewMigrator);
  void CancelCreateMigrator(TNOXMigrator* NewMigrator);
  TNOXMigrator* BeginAlterMigrator(const String& ExistingMigratorName);
  void EndAlterMigrator(TNOXMigrator* ExistingMigrator);
  void CancelAlterMigrator(TNOXMigrator* ExistingMigrator);
  void DropMigrator(const String& MigratorName);
  void RenameMigrator(const String& ExistingMigratorName, const String& NewMigratorName);

  // The list a GRANT or REVOKE of privileges finds its object in.
  enum TNOXPrivilegedConfigObjectType : int32_t { otDatabase = 0, otStore = 1 };
  // GRANT role TO user and REVOKE role FROM user, granted by the current user.
  void GrantRole(const String& UserName, const String& RoleName);
  void RevokeRole(const String& UserName, const String& RoleName);
  // GRANT and REVOKE of privilege 0 to 10 on a database or store; prAll (11) grants or revokes
  // every privilege of the object's kind once.
  void GrantPrivilege(const String& AuthorizationName, const String& ObjectName,
                      TNOXPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToGrant);
  void RevokePrivilege(const String& AuthorizationName, const String& ObjectName,
                       TNOXPrivilegedConfigObjectType ObjectType, int32_t PrivilegeToRevoke);

  // Set or clear the Enabled flag of one job (of every job) in the loaded configuration only,
  // after the checks of "ENABLE JOB %s" and its other forms (500, 502, the job found, 200).
  void EnableJob(const String& JobName);
  void DisableJob(const String& JobName);
  void EnableJobs();
  void DisableJobs();
  // The job's Enabled flag; false when there is no such job.
  bool JobEnabled(const String& JobName);
  // ENABLE and DISABLE JOB (an empty JobName: JOBS) as statements run them: the same checks as
  // EnableJob, then the engine manager switches the job's scheduling and the Jobs table is
  // marked not loaded.
  void SetJobScheduling(const String& JobName, bool Enable);
  // RESET JOB: the job's LastRun becomes 0 (never run), written to the configuration.
  void ResetJob(const String& JobName);
  // Compiles the job's body and readies the evaluator for it; logs a failure (93) and answers
  // nullptr instead of raising.
  TNOXJob* PrepareJob(const String& JobName);
  // Runs the job's body once under the job's exclusive lock and stamps its LastRun; logs a
  // failure (94) instead of raising, and a failed run keeps the LastRun it had.
  void ExecuteJob(TNOXJob* Job);

  // COPY FILE: within one store (DestStoreName empty or the same) the store's own copy, needing
  // Create on it; between stores a chunked copy with progress, needing Create on the destination,
  // that leaves no destination file when stopped or failed.
  void CopyStoreFile(const String& SourceStoreName, const String& SourceFileName, const String& DestFileName,
                     const String& DestStoreName);
  // RENAME FILE (Alter on the store) and DELETE FILE (Drop on the store).
  void RenameStoreFile(const String& StoreName, const String& FileName, const String& NewFileName);
  void DeleteStoreFile(const String& StoreName, const String& FileName);

  // What the Begin, End, Cancel, Drop and Rename steps of one kind of object need (the unit holds
  // one per kind).
  struct TNOXConfigKind;

private:
  TNOXConfigObject* BeginCreateObject(const TNOXConfigKind& Kind, const String& NewName);
  void EndCreateObject(const TNOXConfigKind& Kind, TNOXConfigObject* NewObject);
  void CancelCreateObject(TNOXConfigObject* NewObject);
  TNOXConfigObject* BeginAlterObject(const TNOXConfigKind& Kind, const String& ExistingName);
  void EndAlterObject(const TNOXConfigKind& Kind, TNOXConfigObject* ExistingObject);
  void CancelAlterObject(TNOXConfigObject* ExistingObject);
  void DropObject(const TNOXConfigKind& Kind, const String& Name, bool KeepContents);
  void RenameObject(const TNOXConfigKind& Kind, const String& ExistingName, const String& NewName);
  // Releases the lock ALTER took on Object, when it took one.
  void ReleaseAlterLock(TNOXConfigObject* Object);
  // Runs Action on the job named JobName (every job when empty) under a configuration read, after
  // Operation's checks (the object checks for each job).
  void ForEachCheckedJob(TNOXSessionOperation Operation, const String& JobName,
                         const std::function<void(TNOXJob&)>& Action);
  void ChangePrivilege(TNOXSessionOperation Operation, const String& AuthorizationName, const String& ObjectName,
                       TNOXPrivilegedConfigObjectType ObjectType, int32_t Privilege);
  void ChangeRole(TNOXSessionOperation Operation, const String& UserName, const String& RoleName);
  // The configuration's catalog events: a database's catalog read or updated from the configuration
  // (dependencies of a dropped or renamed user, role, module or word generator), with the database's
  // manager opened shared from Begin to End or Cancel.
  void BeginReadCatalog(TNOXDatabaseContainer* Database);
  void EndReadCatalog(TNOXDatabaseContainer* Database);
  void BeginUpdateCatalog(TNOXDatabaseContainer* Database);
  void EndUpdateCatalog(TNOXDatabaseContainer* Database);
  void CancelUpdateCatalog(TNOXDatabaseContainer* Database);
  // Raises 502 when a user that is no administrator changed more of itself than its password.
  void CheckSelfAlteration(const TNOXConfigKind& Kind, TNOXUser& User);
  // The object ALTER holds locked exclusively from Begin to End or Cancel; nullptr when none.
  TNOXLockableConfigObject* FAlterLockedObject = nullptr;
  // What a user that is no administrator may not change of itself: all but its password.
  struct TNOXSelfAlterableSettings {
    String Name, Description, Attributes;
    bool Disabled = false;
    int32_t MaxSessionCount = 0;
    bool operator==(const TNOXSelfAlterableSettings&) const = default;
    // User's settings now.
    static TNOXSelfAlterableSettings Of(const TNOXUser& User);
  };
  // Those settings as they were when such a user's ALTER of itself began; empty otherwise.
  std::optional<TNOXSelfAlterableSettings> FSelfAlterSettings;

public:
  // ---- End of users, roles, privileges, jobs, stores and modules ---------------------------------

  // ---- Configuration database (noxlocalconfigdb*.cpp) -----------------------------------------------
  // The session's Configuration database and its selections; valid while initialised.
  TNOXConfigurationDatabase& ConfigurationDatabase() { return *FConfigurationDatabase; }
  // Registers the Configuration tables (the end of opening the configuration).
  void CreateConfigurationTables();
  // Drops the Configuration database as the System user (closing the configuration).
  void DropConfigurationDatabase();
  // ---- Publishing and update files (noxlocalsession_publish.cpp) -----------------------------------
  // PUBLISH, UNPUBLISH, SAVE UPDATES and LOAD UPDATES of the database DatabaseName through the
  // forwarded-operation frame (checks, configuration read, status phases, failure logged with 55,
  // 56, 57 or 59) and the database manager's operation with the other arguments unchanged. True
  // when it completed; False when the progress asked to stop (phase "did not complete").
  bool PublishDatabase(const String& DatabaseName, const std::vector<String>& TablesToPublish, int32_t PublishBy);
  bool UnpublishDatabase(const String& DatabaseName, const std::vector<String>& TablesToUnpublish);
  bool SaveDatabaseUpdates(const String& DatabaseName, const String& UpdatesName, const String& StoreName,
                           const std::vector<String>& TablesToSave, const String& UpdatesDescription,
                           int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  bool LoadDatabaseUpdates(const String& DatabaseName, const String& UpdatesName, const String& StoreName,
                           const std::vector<String>& TablesToLoad, bool IgnoreMissingUpdates, bool NoTriggers);
  // ---- End of publishing and update files -----------------------------------------------------------

  // The selections of SET BACKUPS STORE, SET UPDATES STORE, SET FILES STORE and of a migrator; an
  // empty name clears one. A store must be visible to the current user.
  void SetBackupsStore(const String& StoreName);
  void SetUpdatesStore(const String& StoreName);
  void SetFilesStore(const String& StoreName);
  void SetMigrator(const String& MigratorName);
  // Marks the "Jobs" table not loaded.
  void ResetJobsTable();
  // Sets the collation of Information and Configuration table columns; marks the Information
  // tables of every open database not loaded.
  void SetInformationCollation(const String& CollationName);
  // The collation name of an Information or Configuration table column of collation ID.
  String GetInformationCollationName(int32_t ID);
  // Marks the Information tables of every open database not loaded.
  void DatabaseCatalogsChanged();
  // After a login or logout: every Configuration table and every open database's Information
  // tables are marked not loaded, since their rows were filled for the user before.
  void LoggedInUserChanged();
  // The character set (-1 when unknown) and version (0 when unreadable) of Database's catalog, as
  // its manager reads them; a manager made only for this is freed again.
  void ReadCatalogInfo(TNOXDatabaseContainer& Database, int32_t& CatalogCharacterSet, int64_t& CatalogVersion);

  // ---- Locks and statistics (noxlocalsession_locks.cpp) ------------------------------------------------
  // The lock list that GetLocks appends to.
  const std::vector<TNOXLock>& Locks() const { return FLocks; }
  // Appends every lock the session's open databases hold (the Configuration database's aside).
  void GetLocks();
  // Empties the lock list; its capacity stays.
  void EmptyLocks() { FLocks.clear(); }
  // The statistics list that GetStatistics appends to.
  const std::vector<TNOXStatistics>& Statistics() const { return FStatistics; }
  // Appends the buffer counters of every file of the session's open tables.
  void GetStatistics();
  // Empties the statistics list; its capacity stays.
  void EmptyStatistics() { FStatistics.clear(); }
  // Resets the buffer counters of every file of the session's open tables.
  void ClearStatistics();
  // ClearStatistics while holding the session's own registry lock.
  void LockedClearStatistics();

protected:
  // Fills the fields of the session's event that identify the session and the engine.
  virtual void InitializeLogEvent();
  // A new lock manager for the configuration file manager and this session.
  virtual std::unique_ptr<TNOXConfigLockManager> CreateLockManager();
  // The file manager of the configuration (set while the session starts up).
  TNOXFileManager* ConfigFileManager() const { return FConfigFileManager; }
  // A new (unopened) store manager for Store.
  virtual std::unique_ptr<TNOXLocalStoreManager> CreateStoreManager(TNOXStore& Store);
  // A new (unopened) database manager for Database.
  virtual std::unique_ptr<TNOXStorageDatabaseManager> CreateDatabaseManager(TNOXDatabaseContainer& Database);
  // A new (unopened) cached-updates manager for this session (noxlocalcache.cpp).
  virtual std::unique_ptr<TNOXCachedUpdatesManager> CreateCachedUpdatesManager();
  // Locks the session's slot, reads the configuration and opens the event log.
  virtual void OpenConfiguration();
  // Closes the managers of the configuration, its databases and stores.
  virtual void CloseConfiguration();

private:
  // Makes the start-up objects once; a failure frees what was made and re-raises.
  void InitializeSession();
  // Frees the start-up objects in reverse order and forgets the current-user stack.
  void FinalizeSession() noexcept;
  void CreateConfig();
  // Fill the configuration's lists of data types and of collations.
  void CreateDataTypes();
  void CreateCollations();
  void CreateConfigManagers();
  // Raises 600 when Name (a process or session name) would not stay one part of a path.
  static void CheckPathPartName(StringView Name);
  // Checks Password of UserName (Again: of the logged-in user, who stays so) and, when it matches
  // and is still the user's, makes the user current; whether it did. Raises 501 for another user
  // than the logged-in one, when the gate's lane is full and when the check was withdrawn.
  bool TryLoginUser(const String& UserName, const String& Password, bool Again);
  // What a login of UserName checks, read under the configuration's read lock: the verifier (empty
  // when no user of that name may log in) and whether the user is an administrator.
  struct TLoginVerifier {
    String Verifier;
    bool Administrator = false;
  };
  // The TLoginVerifier of UserName; raises 501 when Again and UserName is not the current user.
  TLoginVerifier ReadLoginVerifier(const String& UserName, bool Again);
  // Under the configuration's read lock: makes UserName current when its verifier is still
  // Verifier (the one checked); whether it did.
  bool BecomeUser(const String& UserName, const String& Verifier);
  // Under the configuration's read lock: whether UserName is still the current user and its
  // verifier still Verifier (a login again's password was checked against the user's own).
  bool StillLoggedInAs(const String& UserName, const String& Verifier);
  // The user UserName when its verifier is still Verifier, else nullptr; the read lock is held.
  TNOXUser* UserStillChecked(const String& UserName, const String& Verifier);
  // The configuration callbacks.
  void ConfigObjectRemoved(TNOXConfigObject* Object);
  void ConfigChanged();
  void LogChanged();
  void SaveConfigObject();
  void ModuleLoad(TNOXModule* Module);
  void ModuleUnload(TNOXModule* Module);
  void ModuleLoadError(TNOXModule* Module, std::exception_ptr LoadException);
  void ModuleCallback(int32_t ID, intptr_t Data, int32_t& DataSize);

  bool FInitialized = false;
  std::unique_ptr<TNOXLocalSessionEngineManagerSettings> FSettings;
  bool FCreateConfigInformation;
  std::unique_ptr<TNOXCompressionManager> FCompressionManager;
  // The parser, validater and builder, lent to the configuration.
  std::unique_ptr<TNOXSQLLanguage> FLanguage;
  std::unique_ptr<TNOXConfig> FConfig;
  std::unique_ptr<TNOXConfigManager> FConfigManager;
  TNOXFileManager* FConfigFileManager = nullptr;
  std::unique_ptr<TNOXConfigLockManager> FLockManager;
  std::unique_ptr<TNOXLog> FLog;
  std::unique_ptr<TNOXLocalLogManager> FLogManager;
  int32_t FCurrentUserID = 0;
  String FCurrentUserName;
  TNOXUser* FCurrentUser = nullptr;
  TNOXPasswordLane FPasswordLane = TNOXPasswordLane::Known;
  std::function<bool()> FPasswordWithdrawn;
  bool FPasswordLow = false;
  TNOXPasswordCheck FLastPasswordCheck = TNOXPasswordCheck::Refused;
  int32_t FNumCurrentUsers = 0;
  std::vector<TNOXUser*> FCurrentUsers;
  std::unique_ptr<TNOXLogEvent> FEvent;
  std::unique_ptr<TNOXLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TNOXEvaluatorContext> FContext;
  std::unique_ptr<TNOXConfigurationDatabase> FConfigurationDatabase;
  std::unique_ptr<TNOXCachedUpdatesManager> FCachedUpdatesManager;
  std::vector<TNOXLock> FLocks;
  std::vector<TNOXStatistics> FStatistics;
};

}  // namespace nox
