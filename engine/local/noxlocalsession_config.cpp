// CREATE, ALTER, DROP and RENAME of the configuration's users, roles, jobs, stores, modules, text
// filters, word generators and migrators. One set of steps serves every kind; a table entry per
// kind says which list holds it, which checks it makes (through the operation table of the checks
// unit) and which extra steps its drop and rename take.
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxjobs.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"
#include "noxlocalstores.h"
#include "noxmodules.h"
#include "noxschemamgr.h"
#include "noxstores.h"
#include "noxusers.h"

namespace nox {

namespace {

// The extra steps of a kind, in the order they run.
enum TKindStep : uint32_t {
  ksPrivileged = 1,          // a new object is owned by the current user and has default privileges
  ksGrantPublic = 2,         // a new user is granted the role Public by the current user
  ksCheckModulePath = 4,     // CREATE and ALTER: administrator and an absolute library path
  ksDropDependencies = 8,    // DROP: what depends on the object goes first
  ksCheckDependencies = 16,  // DROP: refused while another object still depends on it
  ksDropStoreContents = 32,  // DROP: the store manager deletes the store's files (unless kept)
  ksAlterDependencies = 64,  // RENAME: what names the object takes the new name
  ksRenameStore = 128,       // RENAME: the store manager renames, and the internal name follows
  ksRenameJobText = 256,     // RENAME: the name inside the job's definition text follows
  ksCheckOwnedBodies = 512,  // DROP: refused while the user owns a body that runs with its owner's rights
};

// Refuses (201) to drop User while a catalog holds a body that runs with User's rights: once User
// is gone its owner would become the System user, and the body would run with every right.
void CheckOwnsNoBody(TNOXConfig& Config, TNOXUser& User) {
  TNOXDatabaseContainers& Databases = Config.Databases();
  for (int32_t i = 0; i < Databases.Count(); ++i) Databases.GetDatabase(i)->CheckOwnsNoBody(User, u"dropped");
}

}  // namespace

struct TNOXLocalSessionManager::TNOXConfigKind {
  TNOXSessionOperation Create, Alter, Drop, Rename;
  TNOXConfigObjects& (*List)(TNOXConfig& Config);
  // Gives a new object the smallest lock slot its kind leaves free; nullptr for kinds without.
  void (*AssignLockSlot)(TNOXConfig& Config, TNOXConfigObject& Object);
  uint32_t Steps;
};

namespace {

using TKind = TNOXLocalSessionManager;

const TNOXLocalSessionManager::TNOXConfigKind UserKind{
    TKind::soCreateUser, TKind::soAlterUser, TKind::soDropUser, TKind::soRenameUser,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Users(); },
    [](TNOXConfig& C, TNOXConfigObject& O) { static_cast<TNOXUser&>(O).SetLockSlot(C.GetNewUserLockSlot()); },
    ksGrantPublic | ksCheckOwnedBodies | ksDropDependencies | ksCheckDependencies | ksAlterDependencies};
const TNOXLocalSessionManager::TNOXConfigKind RoleKind{
    TKind::soCreateRole, TKind::soAlterRole, TKind::soDropRole, TKind::soRenameRole,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Roles(); }, nullptr,
    ksDropDependencies | ksCheckDependencies | ksAlterDependencies};
const TNOXLocalSessionManager::TNOXConfigKind JobKind{
    TKind::soCreateJob, TKind::soAlterJob, TKind::soDropJob, TKind::soRenameJob,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Jobs(); },
    [](TNOXConfig& C, TNOXConfigObject& O) { static_cast<TNOXJob&>(O).SetLockSlot(C.GetNewJobLockSlot()); },
    ksCheckDependencies | ksRenameJobText};
const TNOXLocalSessionManager::TNOXConfigKind StoreKind{
    TKind::soCreateStore, TKind::soAlterStore, TKind::soDropStore, TKind::soRenameStore,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Stores(); },
    [](TNOXConfig& C, TNOXConfigObject& O) { static_cast<TNOXStore&>(O).SetLockSlot(C.GetNewStoreLockSlot()); },
    ksPrivileged | ksDropStoreContents | ksRenameStore};
const TNOXLocalSessionManager::TNOXConfigKind ModuleKind{
    TKind::soCreateModule, TKind::soAlterModule, TKind::soDropModule, TKind::soRenameModule,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Modules(); },
    [](TNOXConfig& C, TNOXConfigObject& O) { static_cast<TNOXModule&>(O).SetLockSlot(C.GetNewModuleLockSlot()); },
    ksCheckModulePath | ksDropDependencies | ksCheckDependencies | ksAlterDependencies};
const TNOXLocalSessionManager::TNOXConfigKind TextFilterKind{
    TKind::soCreateTextFilter, TKind::soAlterTextFilter, TKind::soDropTextFilter, TKind::soRenameTextFilter,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.TextFilters(); }, nullptr, ksCheckDependencies};
const TNOXLocalSessionManager::TNOXConfigKind WordGeneratorKind{
    TKind::soCreateWordGenerator, TKind::soAlterWordGenerator, TKind::soDropWordGenerator,
    TKind::soRenameWordGenerator, [](TNOXConfig& C) -> TNOXConfigObjects& { return C.WordGenerators(); }, nullptr,
    ksDropDependencies | ksAlterDependencies};
const TNOXLocalSessionManager::TNOXConfigKind MigratorKind{
    TKind::soCreateMigrator, TKind::soAlterMigrator, TKind::soDropMigrator, TKind::soRenameMigrator,
    [](TNOXConfig& C) -> TNOXConfigObjects& { return C.Migrators(); }, nullptr, ksCheckDependencies};

}  // namespace

// ---- the steps every kind shares ------------------------------------------------------------------------

TNOXConfigObject* TNOXLocalSessionManager::BeginCreateObject(const TNOXConfigKind& Kind, const String& NewName) {
  CheckOperation(Kind.Create, {NewName});
  FConfigManager->BeginUpdate();
  try {
    TNOXConfigObjects& List = Kind.List(*FConfig);
    TNOXConfigObject* Object = (Kind.Steps & ksPrivileged)
                                   ? static_cast<TNOXPrivilegedConfigObjects&>(List).GetNewObject(FCurrentUser)
                                   : List.GetNewObject();
    try {
      Object->SetName(NewName);
      if (Kind.AssignLockSlot != nullptr) Kind.AssignLockSlot(*FConfig, *Object);
      if (Kind.Steps & ksPrivileged) static_cast<TNOXPrivilegedConfigObject*>(Object)->GrantDefaultPrivileges();
    } catch (...) {
      delete Object;
      throw;
    }
    CreationStatusMessage(smStarted, *Object);
    return Object;
  } catch (...) {
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    throw;
  }
}

void TNOXLocalSessionManager::EndCreateObject(const TNOXConfigKind& Kind, TNOXConfigObject* NewObject) {
  if (Kind.Steps & ksCheckModulePath) {
    auto* Module = static_cast<TNOXModule*>(NewObject);
    FConfig->Modules().CheckChange(FCurrentUser, CheckOperation(Kind.Create, {Module->GetName()}),
                                   Module->GetName(), Module->Path());
  }
  Kind.List(*FConfig).Add(NewObject);
  if (Kind.Steps & ksGrantPublic) static_cast<TNOXUser*>(NewObject)->GrantRole(FCurrentUser, FConfig->GetPublicRole());
  FConfigManager->EndUpdate();
  CreationStatusMessage(smCompleted, *NewObject);
}

void TNOXLocalSessionManager::CancelCreateObject(TNOXConfigObject* NewObject) {
  if (NewObject != nullptr) {
    CreationStatusMessage(smNotCompleted, *NewObject);
    if (NewObject->Position() == -1) delete NewObject;
  }
  FConfigManager->CancelUpdate();
}

TNOXConfigObject* TNOXLocalSessionManager::BeginAlterObject(const TNOXConfigKind& Kind, const String& ExistingName) {
  FSelfAlterSettings.reset();
  const String Operation = CheckOperation(Kind.Alter, {ExistingName});
  FConfigManager->BeginUpdate();
  TNOXConfigObject* Object = nullptr;
  try {
    Object = Kind.List(*FConfig).FindByName(ExistingName, true);
    AlterationStatusMessage(smStarted, *Object, u"");
    CheckOperationObject(Kind.Alter, *Object, Operation);
    if (OperationLocksObject(Kind.Alter, {ExistingName})) {
      auto* Lockable = dynamic_cast<TNOXLockableConfigObject*>(Object);
      if (Lockable != nullptr && FLockManager->LockObject(Lockable, ltExclusive, -1)) FAlterLockedObject = Lockable;
    }
    // The checks let a user that is no administrator alter only itself, and only its password.
    if (Kind.Alter == soAlterUser && !IsAdministrator())
      FSelfAlterSettings = TNOXSelfAlterableSettings::Of(static_cast<TNOXUser&>(*Object));
    return Object;
  } catch (...) {
    RunIgnoringFailure([&] { CancelAlterObject(Object); });
    throw;
  }
}

void TNOXLocalSessionManager::EndAlterObject(const TNOXConfigKind& Kind, TNOXConfigObject* ExistingObject) {
  if (Kind.Steps & ksCheckModulePath) {
    auto* Module = static_cast<TNOXModule*>(ExistingObject);
    FConfig->Modules().CheckChange(FCurrentUser, CheckOperation(Kind.Alter, {Module->GetName()}),
                                   Module->GetName(), Module->Path());
  }
  if (FSelfAlterSettings) CheckSelfAlteration(Kind, static_cast<TNOXUser&>(*ExistingObject));
  // Written while still locked: nobody else sees the object between the release and the write.
  FConfigManager->EndUpdate();
  ReleaseAlterLock(ExistingObject);
  AlterationStatusMessage(smCompleted, *ExistingObject, u"");
}

void TNOXLocalSessionManager::CheckSelfAlteration(const TNOXConfigKind& Kind, TNOXUser& User) {
  const TNOXSelfAlterableSettings Before = *FSelfAlterSettings;
  FSelfAlterSettings.reset();
  if (Before != TNOXSelfAlterableSettings::Of(User)) RaiseAdministratorError(CheckOperation(Kind.Alter, {Before.Name}));
}

TNOXLocalSessionManager::TNOXSelfAlterableSettings TNOXLocalSessionManager::TNOXSelfAlterableSettings::Of(
    const TNOXUser& User) {
  return {User.GetName(), User.Description(), User.Attributes(), User.Disabled(), User.MaxSessionCount()};
}

void TNOXLocalSessionManager::CancelAlterObject(TNOXConfigObject* ExistingObject) {
  FSelfAlterSettings.reset();
  if (ExistingObject != nullptr) {
    ReleaseAlterLock(ExistingObject);
    AlterationStatusMessage(smNotCompleted, *ExistingObject, u"");
  }
  FConfigManager->CancelUpdate();
}

void TNOXLocalSessionManager::ReleaseAlterLock(TNOXConfigObject* Object) {
  if (FAlterLockedObject == nullptr || FAlterLockedObject != Object) return;
  TNOXLockableConfigObject* Locked = FAlterLockedObject;
  FAlterLockedObject = nullptr;
  FLockManager->UnlockObject(Locked, ltExclusive);
}

void TNOXLocalSessionManager::DropObject(const TNOXConfigKind& Kind, const String& Name, bool KeepContents) {
  const String Operation = CheckOperation(Kind.Drop, {Name});
  FConfigManager->BeginUpdate();
  TNOXConfigObjects& List = Kind.List(*FConfig);
  TNOXConfigObject* Object = nullptr;
  bool Removed = false;
  try {
    Object = List.FindByName(Name, true);
    DropStatusMessage(smStarted, *Object);
    try {
      CheckOperationObject(Kind.Drop, *Object, Operation);
      TNOXExclusiveObjectLock Lock(*FLockManager);
      if (OperationLocksObject(Kind.Drop, {Name})) Lock.Take(*Object);
      if (Kind.Steps & ksCheckOwnedBodies) CheckOwnsNoBody(*FConfig, static_cast<TNOXUser&>(*Object));
      if (Kind.Steps & ksDropDependencies) Object->DropDependencies();
      if (Kind.Steps & ksCheckDependencies) Object->CheckDependencies(u"dropped");
      if (Kind.Steps & ksDropStoreContents) {
        auto* Store = static_cast<TNOXStore*>(Object);
        GetStoreManager(*Store)->Drop(KeepContents);
        FreeStoreManager(*Store);
      }
      List.Remove(Object);
      Removed = true;
      FConfigManager->EndUpdate();
    } catch (...) {
      DropStatusMessage(smNotCompleted, *Object);
      throw;
    }
  } catch (...) {
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    // Re-reading the configuration brought the object back as a new one: this one is nobody's.
    if (Removed) delete Object;
    throw;
  }
  DropStatusMessage(smCompleted, *Object);
  delete Object;
}

void TNOXLocalSessionManager::RenameObject(const TNOXConfigKind& Kind, const String& ExistingName,
                                           const String& NewName) {
  const String Operation = CheckOperation(Kind.Rename, {ExistingName, NewName});
  FConfigManager->BeginUpdate();
  TNOXConfigObjects& List = Kind.List(*FConfig);
  TNOXConfigObject* Object = nullptr;
  try {
    Object = List.FindByName(ExistingName, true);
    RenameStatusMessage(smStarted, *Object);
    try {
      CheckOperationObject(Kind.Rename, *Object, Operation);
      List.CheckRename(Object, NewName);
      TNOXExclusiveObjectLock Lock(*FLockManager);
      if (OperationLocksObject(Kind.Rename, {ExistingName, NewName})) Lock.Take(*Object);
      if (Kind.Steps & ksAlterDependencies) Object->AlterDependencies(NewName);
      if (Kind.Steps & ksRenameStore) {
        GetStoreManager(*static_cast<TNOXStore*>(Object))->Rename(NewName);
        Object->SetInternalName(NewName);
      } else {
        Object->SetName(NewName);
      }
      if (Kind.Steps & ksRenameJobText) static_cast<TNOXJob*>(Object)->Definition()->Rename(NewName);
      // The log names the session's user by its new name from now on.
      if (Object == ReportedUser()) FCurrentUserName = CurrentUserName();
      FConfigManager->EndUpdate();
    } catch (...) {
      RenameStatusMessage(smNotCompleted, *Object);
      throw;
    }
  } catch (...) {
    RunIgnoringFailure([&] { FConfigManager->CancelUpdate(); });
    throw;
  }
  RenameStatusMessage(smCompleted, *Object);
}

// ---- the catalogs that dependency steps reach ----------------------------------------------------------

namespace {

// Runs Step on Manager's catalog manager; Manager is closed when Step raises, and after it when
// CloseAfter (the last step of a read or an update).
template <class F>
void RunCatalogStep(TNOXLocalDatabaseManager& Manager, bool CloseAfter, F&& Step) {
  try {
    Step(Manager.CatalogManager());
  } catch (...) {
    RunIgnoringFailure([&] { Manager.Close(false); });
    throw;
  }
  if (CloseAfter) Manager.Close(false);
}

}  // namespace

void TNOXLocalSessionManager::BeginReadCatalog(TNOXDatabaseContainer* Database) {
  TNOXLocalDatabaseManager& Manager = GetLocalDatabaseManager(*Database);
  Manager.Open(ltShared);
  RunCatalogStep(Manager, false, [](TNOXCatalogManager& Catalog) { Catalog.BeginRead(); });
}

void TNOXLocalSessionManager::EndReadCatalog(TNOXDatabaseContainer* Database) {
  RunCatalogStep(GetLocalDatabaseManager(*Database), true, [](TNOXCatalogManager& Catalog) { Catalog.EndRead(); });
}

void TNOXLocalSessionManager::BeginUpdateCatalog(TNOXDatabaseContainer* Database) {
  TNOXLocalDatabaseManager& Manager = GetLocalDatabaseManager(*Database);
  Manager.Open(ltShared);
  RunCatalogStep(Manager, false, [](TNOXCatalogManager& Catalog) { Catalog.BeginUpdate(); });
}

void TNOXLocalSessionManager::EndUpdateCatalog(TNOXDatabaseContainer* Database) {
  RunCatalogStep(GetLocalDatabaseManager(*Database), true, [](TNOXCatalogManager& Catalog) { Catalog.EndUpdate(); });
}

void TNOXLocalSessionManager::CancelUpdateCatalog(TNOXDatabaseContainer* Database) {
  RunCatalogStep(GetLocalDatabaseManager(*Database), true,
                 [](TNOXCatalogManager& Catalog) { Catalog.CancelUpdate(); });
}

// ---- the operations of each kind -----------------------------------------------------------------------

#define NOX_CONFIG_KIND_OPERATIONS(KindName, Type, Kind)                                                         \
  Type* TNOXLocalSessionManager::BeginCreate##KindName(const String& NewName) {                               \
    return static_cast<Type*>(BeginCreateObject(Kind, NewName));                                               \
  }                                                                                                            \
  void TNOXLocalSessionManager::EndCreate##KindName(Type* NewObject) { EndCreateObject(Kind, NewObject); }     \
  void TNOXLocalSessionManager::CancelCreate##KindName(Type* NewObject) { CancelCreateObject(NewObject); }     \
  Type* TNOXLocalSessionManager::BeginAlter##KindName(const String& ExistingName) {                           \
    return static_cast<Type*>(BeginAlterObject(Kind, ExistingName));                                           \
  }                                                                                                            \
  void TNOXLocalSessionManager::EndAlter##KindName(Type* ExistingObject) { EndAlterObject(Kind, ExistingObject); } \
  void TNOXLocalSessionManager::CancelAlter##KindName(Type* ExistingObject) { CancelAlterObject(ExistingObject); } \
  void TNOXLocalSessionManager::Rename##KindName(const String& ExistingName, const String& NewName) {          \
    RenameObject(Kind, ExistingName, NewName);                                                                 \
  }

NOX_CONFIG_KIND_OPERATIONS(User, TNOXUser, UserKind)
NOX_CONFIG_KIND_OPERATIONS(Role, TNOXRole, RoleKind)
NOX_CONFIG_KIND_OPERATIONS(Job, TNOXJob, JobKind)
NOX_CONFIG_KIND_OPERATIONS(Store, TNOXStore, StoreKind)
NOX_CONFIG_KIND_OPERATIONS(Module, TNOXModule, ModuleKind)
NOX_CONFIG_KIND_OPERATIONS(TextFilter, TNOXTextFilter, TextFilterKind)
NOX_CONFIG_KIND_OPERATIONS(WordGenerator, TNOXWordGenerator, WordGeneratorKind)
NOX_CONFIG_KIND_OPERATIONS(Migrator, TNOXMigrator, MigratorKind)

#undef NOX_CONFIG_KIND_OPERATIONS

void TNOXLocalSessionManager::DropUser(const String& UserName) { DropObject(UserKind, UserName, false); }
void TNOXLocalSessionManager::DropRole(const String& RoleName) { DropObject(RoleKind, RoleName, false); }
void TNOXLocalSessionManager::DropJob(const String& JobName) { DropObject(JobKind, JobName, false); }
void TNOXLocalSessionManager::DropStore(const String& StoreName, bool KeepContents) {
  DropObject(StoreKind, StoreName, KeepContents);
}
void TNOXLocalSessionManager::DropModule(const String& ModuleName) { DropObject(ModuleKind, ModuleName, false); }
void TNOXLocalSessionManager::DropTextFilter(const String& TextFilterName) {
  DropObject(TextFilterKind, TextFilterName, false);
}
void TNOXLocalSessionManager::DropWordGenerator(const String& WordGeneratorName) {
  DropObject(WordGeneratorKind, WordGeneratorName, false);
}
void TNOXLocalSessionManager::DropMigrator(const String& MigratorName) {
  DropObject(MigratorKind, MigratorName, false);
}

}  // namespace nox
