// The local session: settings, start-up, open and close, the manager caches and the callbacks the
// session gives its configuration.
#include "noxlocalsession.h"

#include <cstring>

#include "noxcatalog.h"
#include "noxcompressmgr.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxinfotables.h"
#include "noxlocalcache.h"
#include "noxlocalconfigdb.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalevaluator.h"
#include "noxlocalstores.h"
#include "noxmodules.h"
#include "noxroutines.h"
#include "noxschemamgr.h"
#include "noxsqllanguage.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxtablefile.h"
#include "noxtables.h"
#include "noxviews.h"

namespace nox {

// SessionManager is kept as a plain pointer and is not dereferenced here. That matters because the
// session builds this object in its own constructor, before the session itself is complete.
TNOXLocalSessionEngineManagerSettings::TNOXLocalSessionEngineManagerSettings(TNOXEngineManager* EngineManager,
                                                                             TNOXLocalSessionManager* SessionManager)
    : TNOXEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

// The test is made on the session, not on the engine manager: once FSessionManager reports that it
// is open, the operation is refused with an error that carries OperationName.
void TNOXLocalSessionEngineManagerSettings::CheckEngineClosed(StringView OperationName) {
  if (FSessionManager->Opened()) RaiseEngineOpenError(OperationName);
}

// Only the settings object is made here. The configuration, managers and evaluator come from
// InitializeSession during Open, so a session that was never opened has nothing else to free.
TNOXLocalSessionManager::TNOXLocalSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TNOXEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TNOXLocalSessionEngineManagerSettings>(EngineManagerToUse, this)),
      FCreateConfigInformation(CreateConfigInformation) {
  // The session reads its own FSettings from here on, and those start out from the engine
  // manager's settings.
  FSettings->Assign(&EngineManagerToUse->Settings());
}

// Close returns at once when the session is not open, so destroying a session that was closed
// explicitly does no work twice.
TNOXLocalSessionManager::~TNOXLocalSessionManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close has freed what it made in every case.
  }
}

// Valid for the whole life of the session, since FSettings is made in the constructor. The
// accessors for the configuration and its managers below do not share this.
const TNOXEngineManagerSettings& TNOXLocalSessionManager::Settings() { return *FSettings; }
// The base method has the same name and returns a pointer; without the class qualifier this would
// call itself.
TNOXEngineManager& TNOXLocalSessionManager::EngineManager() { return *TNOXEngineSessionManager::EngineManager(); }
// Requires an initialized session: the pointer behind this accessor and the three after it is null
// before InitializeSession and again after FinalizeSession, and none of them checks it.
TNOXConfig& TNOXLocalSessionManager::Config() { return *FConfig; }
TNOXCompressionManager& TNOXLocalSessionManager::CompressionManager() { return *FCompressionManager; }
TNOXLogManager& TNOXLocalSessionManager::LogManager() { return *FLogManager; }
TNOXStorageEvaluator& TNOXLocalSessionManager::Evaluator() { return *FEvaluator; }

int32_t TNOXLocalSessionManager::CharacterSet() { return FSettings->CharacterSet(); }
uint32_t TNOXLocalSessionManager::GetTicks() { return EngineManager().Environment().TickCount(); }

uint32_t TNOXLocalSessionManager::TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const {
  return TNOXEnvironment::CalcElapsedTime(StartTicks, EndTicks);
}

String TNOXLocalSessionManager::GetCollationName(int32_t ID) {
  return EngineManager().Environment().GetCollationName(static_cast<uint32_t>(ID), CharacterSet());
}

void TNOXLocalSessionManager::LogMessage(StringView Text) { TNOXSessionManager::LogMessage(Text); }

// ---- Start-up ---------------------------------------------------------------------------------------

void TNOXLocalSessionManager::InitializeSession() {
  // A call on an initialized session keeps the existing objects; building them again would free a
  // configuration that the managers point to.
  if (FInitialized) return;
  try {
    // Runs before anything is created, so a missing path costs no clean-up beyond resetting empty
    // pointers.
    CheckConfigPath();
    FEvaluator = std::make_unique<TNOXLocalExprEvaluator>(*this, FSettings->CharacterSet(), FSettings->StandardNullBehavior());
    FContext = std::make_unique<TNOXEvaluatorContext>();
    // The evaluator context expects the answer in its Continue argument, so the result of
    // SetProgress is passed back through the reference. The three callbacks capture this, and
    // FinalizeSession frees the context while the session still exists.
    FContext->FOnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = SetProgress(PercentDone); };
    FContext->FOnStatusMessage = [this](StringView Msg) { StatusMessage(Msg, false); };
    FContext->FOnLogMessage = [this](StringView Msg) { LogMessage(Msg); };
    FCompressionManager = std::make_unique<TNOXCompressionManager>();
    // Must exist before CreateConfig, which hands the configuration a raw pointer to it.
    FLanguage = std::make_unique<TNOXSQLLanguage>(FSettings->StandardNullBehavior());
    CreateConfig();
    CreateDataTypes();
    CreateCollations();
    // Borrowed from the engine manager: only the address is stored, and FinalizeSession clears the
    // pointer without deleting anything. It must be set before CreateConfigManagers, where the
    // lock, configuration and log managers all receive it.
    FConfigFileManager =
        &EngineManager().GetConfigFileManager(FSettings->ConfigMemory(), FSettings->LargeFileSupport());
    CreateConfigManagers();
    FConfigurationDatabase = std::make_unique<TNOXConfigurationDatabase>(*this);
    // Set last, so a failure in any step above leaves the flag false and the next attempt starts
    // from the beginning.
    FInitialized = true;
  } catch (...) {
    // Copes with a half-built session: resetting a null smart pointer does nothing, and the
    // configuration is touched only if it was made. The original exception then goes on to the
    // caller.
    FinalizeSession();
    throw;
  }
}

// Builds the configuration from the settings and connects its events to this session. The handlers
// capture this and some use managers that are created later, so those managers must be in place
// before an event that needs them can fire.
void TNOXLocalSessionManager::CreateConfig() {
  FConfig = std::make_unique<TNOXConfig>(nullptr, FSettings->AdministratorPassword());
  FConfig->SetName(FSettings->ConfigName());
  FConfig->SetCharacterSet(FSettings->CharacterSet());
  FConfig->SetPath(FSettings->ConfigPath());
  FConfig->SetCacheModuleDLLs(FSettings->CacheModuleDLLs());
  // The configuration gets a bare pointer while FLanguage keeps ownership, so FinalizeSession
  // frees the configuration before the language.
  FConfig->SetLanguage(FLanguage.get());
  // Lets the session drop the cached manager of a database, store or schema object when the
  // configuration removes that object.
  FConfig->OnObjectRemoved = [this](TNOXConfigObject* Object) { ConfigObjectRemoved(Object); };
  FConfig->OnBeginReadCatalog = [this](TNOXDatabaseContainer* Database) { BeginReadCatalog(Database); };
  FConfig->OnEndReadCatalog = [this](TNOXDatabaseContainer* Database) { EndReadCatalog(Database); };
  FConfig->OnBeginUpdateCatalog = [this](TNOXDatabaseContainer* Database) { BeginUpdateCatalog(Database); };
  FConfig->OnEndUpdateCatalog = [this](TNOXDatabaseContainer* Database) { EndUpdateCatalog(Database); };
  FConfig->OnCancelUpdateCatalog = [this](TNOXDatabaseContainer* Database) { CancelUpdateCatalog(Database); };
  FConfig->OnModuleLoad = [this](TNOXModule* Module) { ModuleLoad(Module); };
  FConfig->OnModuleUnload = [this](TNOXModule* Module) { ModuleUnload(Module); };
  // The error arrives as an exception_ptr, which lets ModuleLoadError throw it again and log it as
  // the current exception.
  FConfig->OnModuleLoadError = [this](TNOXModule* Module, std::exception_ptr E) { ModuleLoadError(Module, E); };
  // The module itself is not used. DataSize stays a reference all the way down, because it carries
  // sizes and answers back to the module.
  FConfig->OnModuleCallback = [this](TNOXModule*, int32_t ID, intptr_t Data, int32_t& DataSize) {
    ModuleCallback(ID, Data, DataSize);
  };
  FConfig->OnGetCollationName = [this](int32_t ID) { return GetCollationName(ID); };
  FConfig->OnGetInformationCollationName = [this](int32_t ID) { return GetInformationCollationName(ID); };
}

void TNOXLocalSessionManager::CreateConfigManagers() {
  // Comes first because both the configuration manager and the log manager are given its pointer.
  FLockManager = CreateLockManager();
  FLockManager->SetFileName(FSettings->ConfigName() + FSettings->LockExtension());

  FConfigManager = std::make_unique<TNOXConfigManager>(FConfig.get(), FLockManager.get(), FConfigFileManager, this);
  FConfigManager->Initialize();
  FConfigManager->SetFileName(FSettings->ConfigName() + FSettings->ConfigExtension());
  // The copy extension is added to the complete file name, so the name must be set first. With a
  // configuration name of "ZEP", an extension of ".Cfg" and a copy extension of ".Old", the file
  // is "ZEP.Cfg" and its copy "ZEP.Cfg.Old".
  FConfigManager->SetBackupCopyFileName(FConfigManager->FileName() + FSettings->CopyExtension());
  FConfigManager->OnSaveConfigObject = [this](TNOXConfigObject*) { SaveConfigObject(); };
  FConfigManager->ConfigObjectChanged = [this](TNOXConfigObject*) { ConfigChanged(); };
  FConfigManager->OnBackupCopyRead = [this](const String& Notice) { NoteRecovery(Notice); };

  FLog = std::make_unique<TNOXLog>(FConfig.get());
  FLogManager = std::make_unique<TNOXLocalLogManager>(FLog.get(), FLockManager.get(), FConfigFileManager, this);
  FLogManager->SetFileName(FSettings->ConfigName() + FSettings->LogExtension());
  // The log's errors name it ("updating the log ZEP.Log"): without a name they show a gap.
  FLog->SetName(FLogManager->FileName());
  FLogManager->SetMaximumFileSize(FSettings->MaximumLogFileSize());
  FLogManager->SetLogEventsChanged([this](TNOXLockableConfigObject*) { LogChanged(); });

  // Points to the log manager, so it is created after it and freed before it.
  FEvent = std::make_unique<TNOXLogEvent>(FLogManager.get());
}

// Frees the objects in roughly the reverse order of their creation, so that each goes before those
// it was given pointers to. It closes no files: on an opened session CloseConfiguration has to run
// first. It must not throw, since it is called while another exception is being handled.
void TNOXLocalSessionManager::FinalizeSession() noexcept {
  // Null when InitializeSession failed before CreateConfig, for example on an empty configuration
  // path.
  if (FConfig) {
    // Freeing the configuration releases the module libraries still in use; their callbacks
    // would reach the lock manager freed before it.
    FConfig->OnObjectRemoved = nullptr;
    FConfig->OnModuleLoad = nullptr;
    FConfig->OnModuleUnload = nullptr;
    FConfig->OnModuleLoadError = nullptr;
    FConfig->OnModuleCallback = nullptr;
  }
  FCachedUpdatesManager.reset();
  FConfigurationDatabase.reset();
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  FConfig.reset();
  FLanguage.reset();
  FCompressionManager.reset();
  FContext.reset();
  FEvaluator.reset();
  // Not freed, because the engine manager handed it out and the session only kept its address.
  FConfigFileManager = nullptr;
  // The users went with the configuration: system work left unfinished must not bring one back.
  FCurrentUser = nullptr;
  FNumCurrentUsers = 0;
  FInitialized = false;
}

// An empty path is accepted only for a configuration kept in memory; otherwise it is an error.
void TNOXLocalSessionManager::CheckConfigPath() {
  if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty()) RaiseConfigurationError(RsnConfigPathEmpty);
}

void TNOXLocalSessionManager::RaiseConfigurationError(StringView Msg) { throw ENOXException(ErrLocalConfig, String(Msg)); }

void TNOXLocalSessionManager::RaiseModuleError(TNOXModule& Module, StringView Msg) {
  throw ENOXException(ErrModule, FormatMsg(MsgModule, {Module.GetTypeName(), Module.GetName(), Msg}));
}

// Reads FConfig and FConfigFileManager, so both must be set before the call; InitializeSession
// sees to that order.
std::unique_ptr<TNOXConfigLockManager> TNOXLocalSessionManager::CreateLockManager() {
  return std::make_unique<TNOXConfigLockManager>(FConfig.get(), FConfigFileManager, this);
}

// ---- Open and close ---------------------------------------------------------------------------------

void TNOXLocalSessionManager::CheckPathPartName(StringView Name) {
  // The names become folders of the session's in-memory files; an empty name adds no folder.
  if (!Name.empty()) CheckFilePathName(Name);
}

void TNOXLocalSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                   const String& SessionDescription) {
  // Opening an open session does nothing, and the names passed in are ignored.
  if (Opened()) return;
  // Both names are checked before anything is created, so a bad name raises its error and leaves
  // the session as it was.
  CheckPathPartName(SessionProcessName);
  CheckPathPartName(SessionName);
  InitializeSession();
  // The base class opens first because OpenConfiguration builds a path from the process name,
  // handle and session name.
  TNOXSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    OpenConfiguration();
  } catch (...) {
    // OpenConfiguration may have failed at any of its steps, so everything that did open is closed
    // again here.
    try {
      CloseConfiguration();
    } catch (...) {
      // The open's own failure is the one to report.
    }
    // Calls the base version on purpose: this class's Close would also run Logout and close the
    // configuration a second time.
    TNOXSessionManager::Close();
    FinalizeSession();
    throw;
  }
}

// For process name "App", handle 7 and session name "Main" the result is "App\7\Main\". The handle
// is part of the path, so two sessions that use the same names but have different handles get
// different folders.
String TNOXLocalSessionManager::SessionFolderPath() {
  return AddTrailingBackslash(ProcessName()) + AddTrailingBackslash(IntegerToStr(Handle())) +
         AddTrailingBackslash(Name());
}

void TNOXLocalSessionManager::OpenConfiguration() {
  // Opened ahead of the configuration and log managers, which were both built with a pointer to
  // it. CloseConfiguration closes it after them.
  FLockManager->Open();
  FConfigManager->Open();
  FLogManager->Open();
  TNOXDatabaseContainer* ConfigDatabase = FConfig->ConfigDatabase();
  // The path must be set before the configuration database opens. With the folder "App\7\Main\"
  // and a database named "Cfg" it becomes "App\7\Main\Cfg".
  ConfigDatabase->SetPath(SessionFolderPath() + ConfigDatabase->GetName());
  FConfigurationDatabase->Open();
  CreateConfigurationTables();
}

// Goes through the whole shutdown even if Logout or CloseConfiguration fails, and reports the
// first of those failures at the end. A caller that catches such an error therefore has a closed
// session, not one to close again.
void TNOXLocalSessionManager::Close() {
  if (!Opened()) return;
  std::exception_ptr Failure;
  try {
    Logout();
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    CloseConfiguration();
  } catch (...) {
    // A failure of Logout came earlier and is kept; this one is recorded only when Logout
    // succeeded.
    if (!Failure) Failure = std::current_exception();
  }
  TNOXSessionManager::Close();
  FinalizeSession();
  // Rethrown only after FinalizeSession, so the error cannot cut the clean-up short.
  if (Failure) std::rethrow_exception(Failure);
}

// Runs Step; keeps the first failure in Failure and goes on.
template <class TStep>
static void RunCloseStep(std::exception_ptr& Failure, TStep&& Step) {
  try {
    Step();
  } catch (...) {
    // If the second step fails with error A and the fourth with error B, A is kept, B is dropped,
    // and the steps in between and after still run.
    if (!Failure) Failure = std::current_exception();
  }
}

// Also runs after a failed open, so the cached-updates manager may not exist and some managers may
// never have been opened. Each step goes through RunCloseStep, so one failure does not keep the
// other files open.
void TNOXLocalSessionManager::CloseConfiguration() {
  std::exception_ptr Failure;
  if (FCachedUpdatesManager) RunCloseStep(Failure, [&] { FCachedUpdatesManager->Close(); });
  if (FConfig) {
    // Module libraries are closed while the lock manager is still open, because ModuleUnload gives
    // back the shared lock through it.
    RunCloseStep(Failure, [&] { FConfig->TextFilters().CloseModules(); });
    RunCloseStep(Failure, [&] { FConfig->WordGenerators().CloseModules(); });
  }
  // NextObject takes both arguments by reference and moves Handle along the registry; zero starts
  // from the beginning, which is why it is reset before the stores are walked.
  int32_t Handle = 0;
  TNOXHandleObject* Object = nullptr;
  while (DatabaseManagers().NextObject(Handle, Object))
    RunCloseStep(Failure, [&] { static_cast<TNOXDatabaseManager*>(Object)->Close(true); });
  Handle = 0;
  while (StoreManagers().NextObject(Handle, Object))
    RunCloseStep(Failure, [&] { static_cast<TNOXStoreManager*>(Object)->Close(true); });
  RunCloseStep(Failure, [&] { DropConfigurationDatabase(); });
  // The managers are freed only after every one is closed and the configuration database is
  // dropped. Freeing them inside the loops would change the registry while it is being walked.
  DatabaseManagers().FreeObjects();
  StoreManagers().FreeObjects();
  // Both settings must be on for the configuration, log and lock files to be dropped. With either
  // one off they are just closed.
  const bool DropFiles = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
  if (FConfigManager) RunCloseStep(Failure, [&] { DropFiles ? FConfigManager->Drop() : FConfigManager->Close(); });
  if (FLogManager) RunCloseStep(Failure, [&] { DropFiles ? FLogManager->Drop() : FLogManager->Close(); });
  // Last of the three, since the configuration and log managers hold a pointer to it and may need
  // it while they close.
  if (FLockManager) RunCloseStep(Failure, [&] { DropFiles ? FLockManager->Drop() : FLockManager->Close(); });
  if (Failure) std::rethrow_exception(Failure);
}

// ---- Manager caches ---------------------------------------------------------------------------------

std::unique_ptr<TNOXStorageDatabaseManager> TNOXLocalSessionManager::CreateDatabaseManager(
    TNOXDatabaseContainer& Database) {
  // The file manager depends on whether the database is in memory, so an in-memory database and
  // one on disk can have the same manager class with different storage beneath it.
  TNOXFileManager& Files =
      EngineManager().GetFileManagerForDatabase(Database.InMemory(), Database.GetName(), FSettings->LargeFileSupport());
  // The cached-updates database has no Information tables.
  const bool CreateSchemaInformation = !SameTextIgnoreCase(Database.GetName(), CursorCacheDatabaseName);
  return std::make_unique<TNOXLocalDatabaseManager>(&Database, &Files, this, CreateSchemaInformation);
}

std::unique_ptr<TNOXLocalStoreManager> TNOXLocalSessionManager::CreateStoreManager(TNOXStore& Store) {
  return std::make_unique<TNOXLocalStoreManager>(
      &Store, &EngineManager().GetFileManagerForStore(FSettings->LargeFileSupport()), this);
}

// The manager of Object registered in Registry under Object's handle, or a new one from Create,
// registered and remembered in Object.
template <class TManager, class TObject, class TCreate>
static TManager* CachedManager(TNOXHandleObjects& Registry, TObject& Object, TCreate&& Create) {
  // Zero means no manager was made yet. A handle that is no longer registered, or that belongs to
  // another class, makes the cast give null, and a new manager is created.
  if (Object.ManagerHandle() != 0)
    if (auto* Found = dynamic_cast<TManager*>(Registry.FindObject(Object.ManagerHandle()))) return Found;
  std::unique_ptr<TManager> Manager = Create();
  // The unique_ptr still owns the manager here, so it is freed if registration throws.
  // Registration also has to come before the handle is read and stored in the object.
  Registry.AddObject(Manager.get(), false);
  Object.SetManagerHandle(Manager->Handle());
  // Ownership passes to the registry's keeping: the manager is later deleted by FreeRegistered or
  // by FreeObjects when the configuration closes.
  return Manager.release();
}

// Creates the manager on first use and returns the same one afterwards. The caller must not delete
// it, and must not keep the pointer past FreeDatabaseManager or CloseConfiguration.
TNOXStorageDatabaseManager* TNOXLocalSessionManager::GetDatabaseManager(TNOXDatabaseContainer& Database) {
  return CachedManager<TNOXStorageDatabaseManager>(DatabaseManagers(), Database,
                                                   [&] { return CreateDatabaseManager(Database); });
}

TNOXLocalStoreManager* TNOXLocalSessionManager::GetStoreManager(TNOXStore& Store) {
  return CachedManager<TNOXLocalStoreManager>(StoreManagers(), Store, [&] { return CreateStoreManager(Store); });
}

// Removes the object registered under Handle from Registry and frees it.
static void FreeRegistered(TNOXHandleObjects& Registry, int32_t Handle) {
  if (Handle == 0) return;
  TNOXHandleObject* Object = Registry.FindObject(Handle);
  if (Object == nullptr) return;
  // Taken out of the registry before the delete, so that no lookup can return a freed object.
  Registry.RemoveObject(Object, false);
  delete Object;
}

void TNOXLocalSessionManager::FreeDatabaseManager(TNOXDatabaseContainer& Database) {
  FreeRegistered(DatabaseManagers(), Database.ManagerHandle());
  // With the handle back at zero, the next GetDatabaseManager goes straight to creating a new
  // manager.
  Database.SetManagerHandle(0);
}

// Closes the database, deletes its files with the catalog's backup copy, and frees its manager.
// When Manager is the one registered for Database, the reference is dead on return and must not be
// used again.
void TNOXLocalSessionManager::DropSessionMemoryDatabase(TNOXStorageDatabaseManager& Manager,
                                                        TNOXDatabaseContainer& Database) {
  Manager.Close(true);
  if (auto* Local = dynamic_cast<TNOXLocalDatabaseManager*>(&Manager)) {
    // The name is fetched before Drop, while the catalog is still there to give it. Drop is
    // followed by a separate check for the copy, which is deleted only if it still exists.
    const String CatalogCopy = Local->CatalogManager().GetFullBackupCopyFileName();
    Local->Drop(false);
    if (Local->FileManager().FileExists(CatalogCopy)) Local->FileManager().DeleteFile(CatalogCopy);
  }
  FreeDatabaseManager(Database);
}

void TNOXLocalSessionManager::FreeStoreManager(TNOXStore& Store) {
  FreeRegistered(StoreManagers(), Store.ManagerHandle());
  Store.SetManagerHandle(0);
}

// Error 1306 naming Store with Msg.
static ENOXException StoreException(TNOXStore& Store, StringView Msg) {
  return ENOXException(ErrStore, FormatMsg(MsgStore, {Store.GetTypeName(), Store.GetName(), Msg}));
}

void TNOXLocalSessionManager::RaiseStoreError(TNOXStore& Store, StringView Msg) { throw StoreException(Store, Msg); }

void TNOXLocalSessionManager::RaiseRemoteStoreError(TNOXStore& Store) {
  throw StoreException(Store, RsnRemoteStoreLocal);
}

void TNOXLocalSessionManager::RaiseStoreReadError(TNOXStore& Store, StringView FileName) {
  // The message is built in two layers: the file name goes into the read message, and that text
  // becomes the reason within the store message.
  throw StoreException(Store, FormatMsg(MsgStoreFileRead, {FileName}));
}

void TNOXLocalSessionManager::RaiseStoreWriteError(TNOXStore& Store, StringView FileName) {
  throw StoreException(Store, FormatMsg(MsgStoreFileWrite, {FileName}));
}

// ---- Configuration callbacks ------------------------------------------------------------------------

// The registry in Manager that keeps the managers of Object's kind, or nullptr for a kind without.
static TNOXSchemaObjectManagers* ManagersOfKind(TNOXStorageDatabaseManager& Manager, TNOXConfigObject& Object) {
  if (dynamic_cast<TNOXView*>(&Object) != nullptr) return &Manager.ViewManagers();
  if (dynamic_cast<TNOXBaseTable*>(&Object) != nullptr) return &Manager.TableManagers();
  if (dynamic_cast<TNOXRoutine*>(&Object) != nullptr) return &Manager.RoutineManagers();
  return nullptr;
}

// Frees the cached manager of a catalog object that is about to be freed (a catalog read again
// lacks it: another session dropped it), so that no manager outlives the object it points to.
static void FreeSchemaObjectManager(TNOXHandleObjects& DatabaseManagers, TNOXPrivilegedSchemaObject& Object) {
  // Without a handle there is no cached manager to free, and without a catalog there is no way to
  // reach the database that would hold it.
  if (Object.ManagerHandle() == 0 || Object.Catalog() == nullptr) return;
  TNOXDatabaseContainer* Database = Object.Catalog()->Database();
  if (Database == nullptr || Database->ManagerHandle() == 0) return;
  // Looks the manager up directly and not through GetDatabaseManager, which would create one just
  // to remove something from it.
  auto* Manager = dynamic_cast<TNOXStorageDatabaseManager*>(DatabaseManagers.FindObject(Database->ManagerHandle()));
  if (Manager == nullptr) return;
  // Kinds without a registry give null here and are left alone.
  if (TNOXSchemaObjectManagers* Managers = ManagersOfKind(*Manager, Object)) Managers->Remove(&Object);
}

// Called by the configuration when it removes an object. Databases and stores have their managers
// in the session's own registries, while schema objects have theirs inside the database's manager.
// Other kinds of object need nothing.
void TNOXLocalSessionManager::ConfigObjectRemoved(TNOXConfigObject* Object) {
  if (auto* Database = dynamic_cast<TNOXDatabaseContainer*>(Object))
    FreeDatabaseManager(*Database);
  else if (auto* Store = dynamic_cast<TNOXStore*>(Object))
    FreeStoreManager(*Store);
  else if (auto* SchemaObject = dynamic_cast<TNOXPrivilegedSchemaObject*>(Object))
    FreeSchemaObjectManager(DatabaseManagers(), *SchemaObject);
}

// The configuration file carries the format version this engine writes (its catalog version), so
// that an older engine refuses it and this one reads it back.
void TNOXLocalSessionManager::SaveConfigObject() { FConfig->SetVersion(EngineManager().CatalogVersion()); }

void TNOXLocalSessionManager::ModuleLoad(TNOXModule* Module) {
  // A module already locked exclusively gets no shared lock on top; ModuleUnload makes the same
  // test, so the two stay in balance.
  if (!Module->IsLocked(lsExclusiveLocked)) FLockManager->LockObject(Module, ltShared, -1);
}

void TNOXLocalSessionManager::ModuleUnload(TNOXModule* Module) {
  // The shared lock is checked too because ModuleLoadError calls this for a module whose load may
  // have failed before the lock was taken. Unlocking without it would release a lock nobody holds.
  if (!Module->IsLocked(lsExclusiveLocked) && Module->IsLocked(lsSharedLocked))
    FLockManager->UnlockObject(Module, ltShared);
}

// Releases the module's lock and logs the load error without passing it on, so one module that
// fails to load does not by itself stop the operation in progress. LoadException must hold an
// exception, since rethrowing a null one is undefined.
void TNOXLocalSessionManager::ModuleLoadError(TNOXModule* Module, std::exception_ptr LoadException) {
  try {
    ModuleUnload(Module);
  } catch (...) {
    // The load error is the one to report.
  }
  try {
    // Thrown again only to make it the current exception, which is what LogCurrentException works
    // from.
    std::rethrow_exception(LoadException);
  } catch (...) {
    LogCurrentException(fcOpenSession);
  }
}

// Copies Text into the module's buffer at Data in the configuration's character set when DataSize
// is large enough; without a buffer tells the size needed.
static void CopyTextToModule(StringView Text, int32_t CharacterSet, intptr_t Data, int32_t& DataSize) {
  const bool Ansi = CharacterSet == csAnsi;
  std::string AnsiText;
  if (Ansi) AnsiText = UnicodeToAnsiText(Text, GetSystemAnsiCodePage());
  // The size is in bytes and counts no terminator. "abc" needs 3 bytes as ANSI text in a
  // single-byte code page, but 3 * 2 = 6 bytes as wide text.
  const int64_t Needed = Ansi ? static_cast<int64_t>(AnsiText.size()) : static_cast<int64_t>(Text.size()) * 2;
  if (Data == 0) {
    DataSize = static_cast<int32_t>(Needed);
    return;
  }
  // A buffer that is too small gets nothing, not a shortened text: with 4 bytes offered and 6
  // needed, both the buffer and DataSize stay as they were.
  if (DataSize < Needed) return;
  std::memcpy(reinterpret_cast<void*>(Data), Ansi ? static_cast<const void*>(AnsiText.data()) : Text.data(),
              static_cast<size_t>(Needed));
}

// The text a module passes at Data: DataSize bytes in the configuration's character set.
static String TextFromModule(int32_t CharacterSet, intptr_t Data, int32_t DataSize) {
  // A negative size has to stop here, because the casts to size_t below would turn it into a huge
  // length.
  if (Data == 0 || DataSize <= 0) return {};
  const char* Bytes = reinterpret_cast<const char*>(Data);
  if (CharacterSet == csAnsi) return AnsiToUnicodeText(std::string_view(Bytes, static_cast<size_t>(DataSize)),
                                                       GetSystemAnsiCodePage());
  // Two bytes make one character, and an odd byte at the end is dropped: 7 bytes give 3
  // characters, and 6 bytes are copied.
  String Text(static_cast<size_t>(DataSize) / 2, u'\0');
  // Copied as bytes because the module's buffer need not be aligned for 16-bit characters.
  std::memcpy(Text.data(), Bytes, Text.size() * 2);
  return Text;
}

// What Data and DataSize mean depends on ID: Data is an output buffer, a plain number or an input
// text, and DataSize is a buffer size, an answer or a text length.
void TNOXLocalSessionManager::ModuleCallback(int32_t ID, intptr_t Data, int32_t& DataSize) {
  const int32_t CharSet = FConfig->CharacterSet();
  switch (ID) {
    // A module can call twice for a path: first with Data at zero to learn the size in DataSize,
    // then with a buffer of at least that many bytes.
    case mcConfigPath:
      CopyTextToModule(FSettings->ConfigPath(), CharSet, Data, DataSize);
      break;
    case mcTempTablesPath:
      CopyTextToModule(FSettings->TempTablesPath(), CharSet, Data, DataSize);
      break;
    case mcProgress:
      // Data is the progress value itself here, not an address. The answer goes back in DataSize:
      // 1 when SetProgress returns true, which means continue, and 0 otherwise.
      DataSize = SetProgress(static_cast<int32_t>(Data)) ? 1 : 0;
      break;
    case mcStatusMessage:
      StatusMessage(TextFromModule(CharSet, Data, DataSize), true);
      break;
    case mcLogMessage:
      LogMessage(TextFromModule(CharSet, Data, DataSize));
      break;
    // An unknown ID is ignored without an error, and DataSize keeps the value the module passed.
    default:
      break;
  }
}

}  // namespace nox
