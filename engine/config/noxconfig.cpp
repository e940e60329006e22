// The configuration root (body layout and built-in IDs in noxconfig.h).
#include "noxconfig.h"

#include <algorithm>
#include <climits>

#include "noxdatabases.h"
#include "noxenginesettings.h"
#include "noxinfotables.h"
#include "noxjobs.h"
#include "noxmodules.h"
#include "noxstores.h"
#include "noxstream.h"
#include "noxusers.h"

namespace nox {

namespace {

// Versions (ten-thousandths) from which the body carries a list.
constexpr int64_t VersionAfterMigrators = 10200;  // Migrators only above this one
// This bound and the next are inclusive (tested with >=), while the one for migrators is
// exclusive: a body of version 10200 has no migrators, and one of version 20000 has stores but no
// modules.
constexpr int64_t VersionWithStores = 20000;
constexpr int64_t VersionWithModules = 20400;

// The smallest slot from 1 up that no element of List uses; SlotOf reads an element's slot.
template <class TElement>
int32_t FirstFreeSlot(const TNOXConfigObjects& List) {
  int32_t Candidate = 1;
  for (int32_t i = 0; i < List.Count(); ++i) {
    // The cast is unchecked, so TElement must be the element type that List really holds.
    if (static_cast<TElement*>(List.Objects(i))->LockSlot() != Candidate) continue;
    ++Candidate;
    // Elements already passed may hold the new candidate, so the scan starts over (the loop's ++i
    // makes this 0). Slots 2, 1: candidate 1 is found at the second element, candidate 2 at the
    // first on the next pass, and 3 is returned. Each restart raises the candidate, so the loop
    // ends; an empty list gives 1.
    i = -1;
  }
  return Candidate;
}

}  // namespace

template <class TList>
std::unique_ptr<TList> TNOXConfig::MakeList() {
  auto List = std::make_unique<TList>(this);
  List->SetParent(this);
  return List;
}

TNOXConfig::TNOXConfig(TNOXConfigObject* OwnerConfig, StringView AdministratorPassword)
    : TNOXLockableConfigObject(OwnerConfig) {
  SetID(1);
  FDataTypes = MakeList<TNOXDataTypes>();
  FCollations = MakeList<TNOXCollations>();
  FModules = MakeList<TNOXModules>();
  FTextFilters = MakeList<TNOXTextFilters>();
  FWordGenerators = MakeList<TNOXWordGenerators>();
  FMigrators = MakeList<TNOXMigrators>();
  FAuthorizations = MakeList<TNOXAuthorizations>();
  FUsers = MakeList<TNOXUsers>();
  FRoles = MakeList<TNOXRoles>();
  FDatabases = MakeList<TNOXDatabaseContainers>();
  FJobs = MakeList<TNOXJobs>();
  FStores = MakeList<TNOXStores>();
  // The lists must exist by now: the built-in objects are added to them, and free user slots are
  // looked up in FUsers.
  CreateBuiltInObjects(AdministratorPassword);
  // Remembers the last ID the built-in objects drew; Load uses it as the floor for the highest ID
  // seen.
  FBuiltInLastID = FLastID;
}

TNOXConfig::~TNOXConfig() = default;

// The order matters. The administrator's grant needs FSystemUser and FAdminRole, and the databases
// need FSystemUser and FPublicRole. Objects draw their IDs on the way, so moving a step shifts the
// IDs after it, while AdminUser looks for the fixed AdministratorID.
void TNOXConfig::CreateBuiltInObjects(StringView AdministratorPassword) {
  auto Generator = std::make_unique<TNOXWordGenerator>(this);
  Generator->SetName(u"Default");
  Generator->SetDescription(u"Default Word Generator");
  Generator->SetSystemObject(true);
  // The unique_ptr keeps the object until Add has returned, so an exception before that frees it;
  // release then leaves it to the list, and the field is a plain pointer that owns nothing. The
  // other built-in objects follow the same pattern.
  FWordGenerators->Add(Generator.get());
  FDefaultWordGenerator = Generator.release();

  auto System = std::make_unique<TNOXUser>(this);
  System->SetName(u"System");
  System->SetDescription(u"System User");
  System->SetSystemObject(true);
  System->SetLockSlot(GetNewUserLockSlot());
  FUsers->Add(System.get());
  FSystemUser = System.release();

  // Each entry carries the address of the field that receives the role. The literals decay to
  // pointers in the tuple, which gives both entries the one type a braced list needs.
  for (auto [Name, Description, Role] : {std::tuple{u"Administrators", u"Administrators Role", &FAdminRole},
                                         std::tuple{u"Public", u"Public Role", &FPublicRole}}) {
    auto NewRole = std::make_unique<TNOXRole>(this);
    NewRole->SetName(Name);
    NewRole->SetDescription(Description);
    NewRole->SetSystemObject(true);
    FRoles->Add(NewRole.get());
    *Role = NewRole.release();
  }

  // The grant draws its ID before the user does.
  auto Admin = std::make_unique<TNOXUser>(this);
  Admin->SetName(u"Administrator");
  Admin->SetDescription(u"Administrator User");
  Admin->SetBuiltInPassword(AdministratorPassword);
  // Drawn while the administrator is not yet in FUsers but System is, so System's slot is skipped.
  Admin->SetLockSlot(GetNewUserLockSlot());
  Admin->GrantRole(FSystemUser, FAdminRole);
  FUsers->Add(Admin.get());
  Admin.release();

  FConfigDatabase = CreateBuiltInDatabase(ConfigurationDatabaseName, u"Configuration Database", true);
  FCacheDatabase = CreateBuiltInDatabase(CursorCacheDatabaseName, u"Cached Cursors Database", false);
}

// The privileges draw their IDs before the database does. The cursor cache lets everybody do
// everything a database allows; the configuration database can only be read.
TNOXDatabaseContainer* TNOXConfig::CreateBuiltInDatabase(StringView Name, StringView Description, bool ReadOnly) {
  auto Database = std::make_unique<TNOXDatabaseContainer>(this, FSystemUser);
  Database->SetName(Name);
  Database->SetDescription(Description);
  Database->SetSystemObject(true);
  Database->SetReadOnly(ReadOnly);
  Database->SetSessionIsolation(true);
  Database->GrantDefaultPrivileges();
  if (!ReadOnly) Database->GrantAllPrivileges(FSystemUser, FPublicRole);
  FDatabases->Add(Database.get());
  return Database.release();
}

// Keeps the maximum, so the order in which IDs are reported does not matter: from 40, the IDs 35
// and 52 leave 52.
void TNOXConfig::NoteLoadedID(int32_t ID) { FHighestLoadedID = std::max(FHighestLoadedID, ID); }

TNOXUser* TNOXConfig::AdminUser() const {
  return static_cast<TNOXUser*>(FUsers->FindByID(AdministratorID, false));
}

void TNOXConfig::SetVersion(int64_t Value) {
  if (FVersion == Value) return;
  FVersion = Value;
  FModified = true;
}

int32_t TNOXConfig::GetNextID() {
  // After INT32_MAX the count goes on at 1, because a signed overflow would be undefined.
  FLastID = FLastID == INT32_MAX ? 1 : FLastID + 1;
  // The last ID is part of the saved body, so drawing one is a change even if the ID ends up
  // unused.
  FModified = true;
  return FLastID;
}

// Slots are numbered separately for each kind of object. Nothing is reserved: until an element
// with the returned slot is in the list, a second call gives the same number.
int32_t TNOXConfig::GetNewUserLockSlot() const { return FirstFreeSlot<TNOXUser>(*FUsers); }
int32_t TNOXConfig::GetNewJobLockSlot() const { return FirstFreeSlot<TNOXJob>(*FJobs); }
int32_t TNOXConfig::GetNewStoreLockSlot() const { return FirstFreeSlot<TNOXStore>(*FStores); }
int32_t TNOXConfig::GetNewModuleLockSlot() const { return FirstFreeSlot<TNOXModule>(*FModules); }

bool TNOXConfig::IsAdministrator(TNOXUser* EffectiveUser) const {
  // A null user is no administrator. The system user is recognised by its address, since
  // CreateBuiltInObjects grants it no role.
  return EffectiveUser && (EffectiveUser == FSystemUser || EffectiveUser->HasBeenGrantedRole(FAdminRole));
}

String TNOXConfig::DoGetInformationCollationName(int32_t Collation) {
  return OnGetInformationCollationName ? OnGetInformationCollationName(Collation) : String();
}

// Handlers are optional: without one, this and the other event methods do nothing, and reference
// arguments keep their values.
void TNOXConfig::DoModuleLoad(TNOXModule* Module) {
  if (OnModuleLoad) OnModuleLoad(Module);
}
void TNOXConfig::DoModuleLoadError(TNOXModule* Module, std::exception_ptr LoadException) {
  if (OnModuleLoadError) OnModuleLoadError(Module, std::move(LoadException));
}
void TNOXConfig::DoModuleCallback(TNOXModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
  if (OnModuleCallback) OnModuleCallback(Module, ID, Data, DataSize);
}
void TNOXConfig::DoModuleUnload(TNOXModule* Module) {
  if (OnModuleUnload) OnModuleUnload(Module);
}

// Finds the configuration through the module's instance and passes the call on. No exception may
// leave a noexcept function, as that would end the process, so a throwing handler is reported as
// false, like an unknown instance or a null DataSize.
extern "C" bool NOXModuleCallback(intptr_t Instance, int32_t CallbackID, intptr_t Data, int32_t* DataSize) noexcept {
  try {
    TNOXModule* Module = TNOXModule::FindByInstance(Instance);
    auto* Config = Module ? dynamic_cast<TNOXConfig*>(Module->Config()) : nullptr;
    if (!Config || !DataSize) return false;
    Config->DoModuleCallback(Module, CallbackID, Data, *DataSize);
    // True means that the configuration took the call, even when no OnModuleCallback handler is
    // set.
    return true;
  } catch (...) {
    return false;
  }
}

TNOXConfigObjects* TNOXConfig::GetDatabases() { return FDatabases.get(); }
TNOXConfigObjects* TNOXConfig::GetJobs() { return FJobs.get(); }
TNOXConfigObjects* TNOXConfig::GetStores() { return FStores.get(); }

void TNOXConfig::RefreshAuthorizations() {
  // The constructor creates FAuthorizations before FUsers and FRoles; a refresh requested in
  // between does nothing.
  if (FAuthorizations && FUsers && FRoles) FAuthorizations->Refresh(*FUsers, *FRoles);
}

void TNOXConfig::DoBeginReadCatalog(TNOXDatabaseContainer* Database) {
  if (OnBeginReadCatalog) OnBeginReadCatalog(Database);
}
void TNOXConfig::DoEndReadCatalog(TNOXDatabaseContainer* Database) {
  if (OnEndReadCatalog) OnEndReadCatalog(Database);
}
void TNOXConfig::DoBeginUpdateCatalog(TNOXDatabaseContainer* Database) {
  if (OnBeginUpdateCatalog) OnBeginUpdateCatalog(Database);
}
void TNOXConfig::DoEndUpdateCatalog(TNOXDatabaseContainer* Database) {
  if (OnEndUpdateCatalog) OnEndUpdateCatalog(Database);
}
void TNOXConfig::DoCancelUpdateCatalog(TNOXDatabaseContainer* Database) {
  if (OnCancelUpdateCatalog) OnCancelUpdateCatalog(Database);
}
void TNOXConfig::DoObjectRemoved(TNOXConfigObject* RemovedObject) {
  if (OnObjectRemoved) OnObjectRemoved(RemovedObject);
}

String TNOXConfig::GetTypeName() const { return u"configuration"; }

int64_t TNOXConfig::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Config, LockType, 0).Offset;
}

int64_t TNOXConfig::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Config, LockType, 0).Length;
}

// The order is that of the body: Save writes the lists in it and Load must read them in the same
// one, with modules last. Data types, collations and authorizations are not stored, so the memory
// totals add them separately. A new list needs a place here and a version test in Load.
std::array<TNOXConfigObjects*, 9> TNOXConfig::SavedLists() const {
  return {FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FUsers.get(), FRoles.get(),
          FDatabases.get(),   FJobs.get(),           FStores.get(),    FModules.get()};
}

int64_t TNOXConfig::GetMemorySize() {
  // A path character takes two bytes; the cast makes the product 64-bit.
  int64_t Size = TNOXLockableConfigObject::GetMemorySize() + 2 * int64_t(FPath.size()) + FDataTypes->GetMemorySize() +
                 FCollations->GetMemorySize() + FAuthorizations->GetMemorySize();
  for (TNOXConfigObjects* List : SavedLists()) Size += List->GetMemorySize();
  return Size;
}

int64_t TNOXConfig::GetMemoryCount() {
  int64_t Count = TNOXLockableConfigObject::GetMemoryCount() + FDataTypes->GetMemoryCount() +
                  FCollations->GetMemoryCount() + FAuthorizations->GetMemoryCount();
  for (TNOXConfigObjects* List : SavedLists()) Count += List->GetMemoryCount();
  return Count;
}

void TNOXConfig::Validate() {
  TNOXLockableConfigObject::Validate();
  // The element type is spelled out because the pointers have different list types and cannot be
  // deduced to their common base.
  for (TNOXConfigObjects* List : std::initializer_list<TNOXConfigObjects*>{
           FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get(), FModules.get()})
    List->Validate();
}

void TNOXConfig::Reset() {
  TNOXLockableConfigObject::Reset();
  for (TNOXConfigObjects* List : std::initializer_list<TNOXConfigObjects*>{
           FTextFilters.get(), FWordGenerators.get(), FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(),
           FStores.get(), FModules.get()})
    List->Reset();
}

void TNOXConfig::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  // The base part is copied whatever the source is; the rest needs another configuration.
  auto* From = dynamic_cast<TNOXConfig*>(FromObject);
  if (!From) return;
  FVersion = From->FVersion;
  // Copied with the lists so that new IDs go on after those of the source.
  FLastID = From->FLastID;
  const auto Targets = SavedLists();
  const auto Sources = From->SavedLists();
  // Lists are paired by position, which works because both arrays come from SavedLists.
  for (size_t i = 0; i < Targets.size(); ++i) Targets[i]->Assign(Sources[i], CopyReferences);
}

void TNOXConfig::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  // The version goes first because Load decides by it which lists follow. The lists are written
  // without regard to it, so FVersion must be at least 20400 for Load to read all of them back.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  for (TNOXConfigObjects* List : SavedLists()) List->Save(Stream, CRCOnly);
  FModified = false;
}

void TNOXConfig::Load(TNOXMemoryStream& Stream) {
  FVersion = Stream.ReadCurrency();
  // Checked before anything else is read, since the layout of the rest depends on it.
  CheckVersion(FVersion);
  FLastID = Stream.ReadInteger();
  // NoteLoadedID can only raise this, so the built-in IDs count in the check at the end even if
  // the body holds lower ones.
  FHighestLoadedID = FBuiltInLastID;
  FTextFilters->Load(Stream);
  FWordGenerators->Load(Stream);
  // A list that the version rules out is not touched and keeps what it held.
  if (FVersion > VersionAfterMigrators) FMigrators->Load(Stream);
  FUsers->Load(Stream);
  FRoles->Load(Stream);
  FDatabases->Load(Stream);
  FJobs->Load(Stream);
  if (FVersion >= VersionWithStores) FStores->Load(Stream);
  if (FVersion >= VersionWithModules) FModules->Load(Stream);
  // Has to follow the last list, when the highest ID is known.
  CheckLastID(FLastID, FHighestLoadedID);
  // Cleared last, so that changes marked during loading do not make a freshly read configuration
  // look modified; if loading throws, this is not reached.
  FModified = false;
}

}  // namespace nox
