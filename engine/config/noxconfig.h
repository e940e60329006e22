// The configuration root: owns every configuration list, creates the built-in objects, hands out
// object IDs, carries the format version, the character set and the one change flag of the whole
// configuration, and fires the events through which its session serves catalogs and modules.
//
// Body of the configuration file (TNOXConfig::Save; no base record of the root):
//   Version currency (int64 ten-thousandths) | LastID int32 | TextFilters | WordGenerators |
//   Migrators | Users | Roles | Databases | Jobs | Stores | Modules     (each a list record)
// Load refuses a Version above 2.05 before reading anything else, reads Migrators only above 1.02,
// Stores from 2.00 on and Modules from 2.04 on; skipped lists keep what the constructor built.
//
// Built-in objects and their IDs (system objects are never saved; every process re-creates them
// with the same IDs): word generator "Default" 3, user "System" 4, roles "Administrators" 5 and
// "Public" 6, the grant of Administrators to "Administrator" 7, user "Administrator" 8, the
// privileges of "Configuration" 9..17, database "Configuration" 18, the privileges of
// "__Cursor__Cache" 19..33, database "__Cursor__Cache" 34.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "noxconfigservices.h"
#include "noxlockable.h"

namespace nox {

class TNOXDataTypes;
class TNOXCollations;
class TNOXModule;
class TNOXModules;
class TNOXTextFilters;
class TNOXWordGenerator;
class TNOXWordGenerators;
class TNOXMigrators;
class TNOXDatabaseContainers;
class TNOXJobs;
class TNOXStores;
class TNOXExprLanguage;

// What a module asks of the engine through the module callback; the session answers each.
enum TNOXModuleCallbackID : int32_t {
  mcConfigPath = 1,      // copy the configuration path into the buffer (or tell its size)
  mcTempTablesPath = 2,  // the same for the temporary tables path
  mcProgress = 3,        // report progress Data; DataSize := 1 to go on, 0 to abort
  mcStatusMessage = 4,   // show the text at Data as a status message
  mcLogMessage = 5,      // write the text at Data to the log
};

// The one callback handed to every external module, in the C calling convention: Instance is the
// TNOXModule the engine passed to the module; the call goes to its configuration's
// OnModuleCallback. True when the handler completed, false when it raised or Instance names no
// module whose library is loaded; no exception crosses into the module.
extern "C" bool NOXModuleCallback(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize) noexcept;

class TNOXConfig : public TNOXLockableConfigObject, public TNOXConfigServices {
public:
  using TDatabaseEvent = std::function<void(TNOXDatabaseContainer* Database)>;
  using TObjectEvent = std::function<void(TNOXConfigObject* ConfigObject)>;
  using TCollationNameEvent = std::function<String(int32_t Collation)>;
  using TModuleEvent = std::function<void(TNOXModule* Module)>;
  using TModuleLoadErrorEvent = std::function<void(TNOXModule* Module, std::exception_ptr LoadException)>;
  using TModuleCallbackEvent =
      std::function<void(TNOXModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize)>;

  // ID 1, LastID 2, the twelve lists, then the built-in objects (LastID 34 afterwards). The
  // administrator starts with AdministratorPassword.
  TNOXConfig(TNOXConfigObject* OwnerConfig, StringView AdministratorPassword);
  ~TNOXConfig() override;

  int32_t LastID() const { return FLastID; }
  int64_t Version() const { return FVersion; }
  // Stores the version and marks the configuration modified when it differs.
  void SetVersion(int64_t Value);
  bool FixModuleLockSlot() const { return FFixModuleLockSlot; }
  void SetFixModuleLockSlot(bool Value) { FFixModuleLockSlot = Value; }
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }
  const String& Path() const { return FPath; }
  void SetPath(StringView Value) { FPath = String(Value); }
  bool CacheModuleDLLs() const { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value) { FCacheModuleDLLs = Value; }
  bool Modified() const { return FModified; }

  TNOXWordGenerator* DefaultWordGenerator() const { return FDefaultWordGenerator; }
  // The built-in administrator (the user with its fixed ID), looked up when asked: nullptr once it
  // was dropped, here or by a reload or copy.
  TNOXUser* AdminUser() const;
  TNOXDatabaseContainer* ConfigDatabase() const { return FConfigDatabase; }
  TNOXDatabaseContainer* CacheDatabase() const { return FCacheDatabase; }
  TNOXDataTypes& DataTypes() { return *FDataTypes; }
  TNOXCollations& Collations() { return *FCollations; }
  TNOXModules& Modules() { return *FModules; }
  TNOXTextFilters& TextFilters() { return *FTextFilters; }
  TNOXWordGenerators& WordGenerators() { return *FWordGenerators; }
  TNOXMigrators& Migrators() { return *FMigrators; }
  TNOXUsers& Users() { return *FUsers; }
  TNOXRoles& Roles() { return *FRoles; }
  TNOXDatabaseContainers& Databases() { return *FDatabases; }
  TNOXJobs& Jobs() { return *FJobs; }
  TNOXStores& Stores() { return *FStores; }

  // The SQL language the configuration's and its catalogs' expressions compile through (not
  // owned); nullptr until the session hands one over, and then nothing compiles.
  TNOXExprLanguage* Language() const { return FLanguage; }
  void SetLanguage(TNOXExprLanguage* Value) { FLanguage = Value; }

  // Events the session fills; an unassigned event is skipped.
  TDatabaseEvent OnBeginReadCatalog, OnEndReadCatalog, OnBeginUpdateCatalog, OnEndUpdateCatalog,
      OnCancelUpdateCatalog;
  TObjectEvent OnObjectRemoved;
  TCollationNameEvent OnGetCollationName, OnGetInformationCollationName;
  // A module's library was loaded, failed to load, or was unloaded; a module called back.
  TModuleEvent OnModuleLoad, OnModuleUnload;
  TModuleLoadErrorEvent OnModuleLoadError;
  TModuleCallbackEvent OnModuleCallback;

  // The smallest slot from 1 up that no user (job, store, module) uses.
  int32_t GetNewUserLockSlot() const;
  int32_t GetNewJobLockSlot() const;
  int32_t GetNewStoreLockSlot() const;
  int32_t GetNewModuleLockSlot() const;
  // True for the System user and for users granted the Administrators role.
  bool IsAdministrator(TNOXUser* EffectiveUser) const;
  // The name OnGetInformationCollationName gives; empty without a handler.
  String DoGetInformationCollationName(int32_t Collation);
  // Fire the module events when they are assigned.
  void DoModuleLoad(TNOXModule* Module);
  void DoModuleLoadError(TNOXModule* Module, std::exception_ptr LoadException);
  void DoModuleCallback(TNOXModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize);
  void DoModuleUnload(TNOXModule* Module);

  // --- configuration services ---
  TNOXUsers* GetUsers() override { return FUsers.get(); }
  TNOXRoles* GetRoles() override { return FRoles.get(); }
  TNOXAuthorizations* GetAuthorizations() override { return FAuthorizations.get(); }
  TNOXUser* GetSystemUser() override { return FSystemUser; }
  TNOXRole* GetAdminRole() override { return FAdminRole; }
  TNOXRole* GetPublicRole() override { return FPublicRole; }
  TNOXConfigObjects* GetDatabases() override;
  TNOXConfigObjects* GetJobs() override;
  TNOXConfigObjects* GetStores() override;
  void RefreshAuthorizations() override;
  void DoBeginReadCatalog(TNOXDatabaseContainer* Database) override;
  void DoEndReadCatalog(TNOXDatabaseContainer* Database) override;
  void DoBeginUpdateCatalog(TNOXDatabaseContainer* Database) override;
  void DoEndUpdateCatalog(TNOXDatabaseContainer* Database) override;
  void DoCancelUpdateCatalog(TNOXDatabaseContainer* Database) override;
  TNOXExprLanguage* GetLanguage() override { return FLanguage; }

  // --- root services ---
  int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  // LastID + 1, or 1 after the largest int32; marks the configuration modified.
  int32_t GetNextID() override;
  void DoObjectRemoved(TNOXConfigObject* RemovedObject) override;
  void NoteLoadedID(int32_t ID) override;

  bool GetNameRequired() const override { return false; }
  bool GetNameValidation() const override { return false; }
  String GetTypeName() const override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Validate() override;
  void Reset() override;
  // Copies Version and LastID and assigns every saved list from FromObject's (never shared).
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // Writes the body (no base record) and clears Modified.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Reads the body through the version gates and clears Modified; 100 when the stored LastID is
  // below an ID in use.
  void Load(TNOXMemoryStream& Stream) override;

private:
  // Each list, with the root as its owning configuration and Parent.
  template <class TList>
  std::unique_ptr<TList> MakeList();
  void CreateBuiltInObjects(StringView AdministratorPassword);
  TNOXDatabaseContainer* CreateBuiltInDatabase(StringView Name, StringView Description, bool ReadOnly);
  // The lists of the body, in file order.
  std::array<TNOXConfigObjects*, 9> SavedLists() const;

  // The ID the built-in administrator takes (see the unit comment).
  static constexpr int32_t AdministratorID = 8;

  int32_t FLastID = 2;
  // LastID after the built-in objects; the highest ID the current load met (at least the former).
  int32_t FBuiltInLastID = 2;
  int32_t FHighestLoadedID = 0;
  int64_t FVersion = 0;
  bool FFixModuleLockSlot = false;
  int32_t FCharacterSet = 1;
  String FPath;
  bool FCacheModuleDLLs = false;
  TNOXWordGenerator* FDefaultWordGenerator = nullptr;
  TNOXUser* FSystemUser = nullptr;
  TNOXRole* FAdminRole = nullptr;
  TNOXRole* FPublicRole = nullptr;
  TNOXDatabaseContainer* FConfigDatabase = nullptr;
  TNOXDatabaseContainer* FCacheDatabase = nullptr;
  // Declared in creation order; destroyed in reverse (Stores first, DataTypes last).
  std::unique_ptr<TNOXDataTypes> FDataTypes;
  std::unique_ptr<TNOXCollations> FCollations;
  std::unique_ptr<TNOXModules> FModules;
  std::unique_ptr<TNOXTextFilters> FTextFilters;
  std::unique_ptr<TNOXWordGenerators> FWordGenerators;
  std::unique_ptr<TNOXMigrators> FMigrators;
  std::unique_ptr<TNOXAuthorizations> FAuthorizations;
  std::unique_ptr<TNOXUsers> FUsers;
  std::unique_ptr<TNOXRoles> FRoles;
  std::unique_ptr<TNOXDatabaseContainers> FDatabases;
  std::unique_ptr<TNOXJobs> FJobs;
  std::unique_ptr<TNOXStores> FStores;
  TNOXExprLanguage* FLanguage = nullptr;
  bool FModified = false;
};

// The configuration Object belongs to; nullptr when its root is no configuration.
inline TNOXConfig* RootConfig(const TNOXConfigObject* Object) { return dynamic_cast<TNOXConfig*>(Object->Config()); }

}  // namespace nox
