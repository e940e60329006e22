// The catalog root: IDs, version, change flag, lock areas, the schemas and the catalog file body.
#include "noxcatalog.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {

// The ID the Default schema takes in a new catalog (after the catalog 1, LastID 2 and "Information").
constexpr int32_t DefaultSchemaID = 4;

}  // namespace

// The schema collection is created with a pointer to a catalog still under construction, before
// the body has set the catalog's ID.
TNOXCatalog::TNOXCatalog(TNOXConfigObject* OwnerConfig)
    : TNOXLockableConfigObject(OwnerConfig), FSchemas(std::make_unique<TNOXSchemas>(OwnerConfig, this)) {
  SetID(1);
  FSchemas->SetParent(this);
  // The two built-in schemas must be added in this order. The catalog has ID 1 and LastID begins
  // at 2, so Information gets 3 and Default gets 4, the value DefaultSchemaID repeats.
  FInformationSchema = AddSchema(u"Information", u"Information Schema", true, 0);
  FDefaultSchema = AddSchema(u"Default", u"Default Schema", false, 0);
  // Remembers the last ID used by the built-in objects; Load starts its search for the highest ID
  // from it.
  FBuiltInLastID = FLastID;
  // Handing out IDs marks the catalog as changed, so the flag is reset to let a new catalog begin
  // unmodified.
  FModified = false;
}

TNOXSchema* TNOXCatalog::AddSchema(StringView Name, StringView Description, bool System, int32_t ID) {
  auto Schema = std::make_unique<TNOXSchema>(Config(), this);
  Schema->SetID(ID);
  Schema->SetName(Name);
  Schema->SetDescription(Description);
  Schema->SetSystemObject(System);
  FSchemas->Add(Schema.get());
  // Released only after Add has returned, so a failing Add frees the schema. From then on the
  // collection holds it and the result is just a reference to it.
  return Schema.release();
}

// Makes FDefaultSchema valid again after a load may have replaced the schemas. The loop compares
// pointers only, since the old schema may already be gone and must not be dereferenced.
void TNOXCatalog::KeepDefaultSchema() {
  for (int32_t i = 0; i < FSchemas->Count(); ++i)
    if (FSchemas->Objects(i) == FDefaultSchema) return;
  FDefaultSchema = dynamic_cast<TNOXSchema*>(FSchemas->FindByName(u"Default", false));
  // Given its fixed ID explicitly, because the next free ID in a loaded catalog can be far beyond
  // 4.
  if (!FDefaultSchema) FDefaultSchema = AddSchema(u"Default", u"Default Schema", false, DefaultSchemaID);
  FModified = true;
}

TNOXCatalog::~TNOXCatalog() {
  try {
    FSchemas->Decompile();
  } catch (...) {
    // Decompiling only frees token trees; nothing is lost when it fails while the catalog goes.
  }
}

void TNOXCatalog::SetVersion(int64_t Value) {
  if (FVersion == Value) return;
  FVersion = Value;
  FModified = true;
}

TNOXDatabaseContainer* TNOXCatalog::Database() const { return dynamic_cast<TNOXDatabaseContainer*>(Parent()); }

// The counter wraps from INT32_MAX to 1, as adding one there would be signed overflow. Each call
// marks the catalog as changed, because Save stores the counter.
int32_t TNOXCatalog::GetNextID() {
  FLastID = FLastID == INT32_MAX ? 1 : FLastID + 1;
  FModified = true;
  return FLastID;
}

void TNOXCatalog::NoteLoadedID(int32_t ID) { FHighestLoadedID = std::max(FHighestLoadedID, ID); }

String TNOXCatalog::GetTypeName() const { return u"catalog"; }

int64_t TNOXCatalog::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Catalog, LockType, 0).Offset;
}

int64_t TNOXCatalog::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Catalog, LockType, 0).Length;
}

// Writes the version, the last ID and the schemas, in the order Load reads them. The version
// becomes the current format's, also for a catalog loaded from an older one.
void TNOXCatalog::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  FVersion = CatalogFormatVersion;
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FSchemas->Save(Stream, CRCOnly);
  FModified = false;
}

void TNOXCatalog::Load(TNOXMemoryStream& Stream) {
  FVersion = Stream.ReadCurrency();
  // Checked before anything else is read, since the rest of the layout depends on the version.
  CheckVersion(FVersion);
  FLastID = Stream.ReadInteger();
  FHighestLoadedID = FBuiltInLastID;
  FSchemas->Load(Stream);
  // Can only run after the schemas are loaded, when the highest ID among them is known.
  CheckLastID(FLastID, FHighestLoadedID);
  FModified = false;
  // Follows the reset of the flag, so that a repaired default schema or changed authorizations
  // leave the catalog marked as modified.
  KeepDefaultSchema();
  ReconcileAuthorizations();
}

// Passed on to the Default schema only; Information keeps its own setting. SetTemporaryForSession
// and Reset do likewise.
void TNOXCatalog::SetTemporary(bool Value) {
  TNOXLockableConfigObject::SetTemporary(Value);
  FDefaultSchema->SetTemporary(Value);
}

void TNOXCatalog::SetTemporaryForSession(bool Value) {
  TNOXLockableConfigObject::SetTemporaryForSession(Value);
  FDefaultSchema->SetTemporaryForSession(Value);
}

void TNOXCatalog::Reset() {
  TNOXLockableConfigObject::Reset();
  FDefaultSchema->Reset();
}

void TNOXCatalog::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXCatalog*>(FromObject);
  if (!From) return;
  FVersion = From->FVersion;
  FLastID = From->FLastID;
  FSchemas->Assign(From->FSchemas.get(), false);
}

bool TNOXCatalog::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXCatalog*>(ObjectToCompare);
  if (!Other) return true;
  // FLastID is not compared, so two catalogs that differ only in that counter count as equal.
  return FVersion == Other->FVersion && FSchemas->Compare(Other->FSchemas.get(), CompareID);
}

void TNOXCatalog::Validate() {
  TNOXLockableConfigObject::Validate();
  FSchemas->Validate();
}

int64_t TNOXCatalog::GetMemorySize() { return TNOXLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize(); }

int64_t TNOXCatalog::GetMemoryCount() {
  return TNOXLockableConfigObject::GetMemoryCount() + FSchemas->GetMemoryCount();
}

namespace {

// Calls Visit with the stored privileged lists of each schema (tables, views, procedures,
// functions) until it answers true; answers whether one did.
template <class F>
bool AnySchemaList(TNOXSchemas& Schemas, F&& Visit) {
  for (int32_t i = 0; i < Schemas.Count(); ++i) {
    TNOXSchema* Schema = Schemas.GetSchema(i);
    for (TNOXPrivilegedConfigObjects* List : std::initializer_list<TNOXPrivilegedConfigObjects*>{
             &Schema->Tables(), &Schema->Views(), &Schema->Procedures(), &Schema->Functions()})
      if (Visit(*List)) return true;
  }
  return false;
}

}  // namespace

bool TNOXCatalog::ReconcileAuthorizations() {
  bool Changed = FSchemas->ReconcileAuthorizations();
  AnySchemaList(*FSchemas, [&](TNOXPrivilegedConfigObjects& List) {
    // The call stands left of the || on purpose: the other way round, the first change would
    // short-circuit it and the remaining lists would not be reconciled.
    Changed = List.ReconcileAuthorizations() || Changed;
    // Answering false keeps the walk going through all lists.
    return false;
  });
  if (Changed) FModified = true;
  return Changed;
}

TNOXPrivilegedConfigObject* TNOXCatalog::FindBodyNotOwnedBy(StringView UserName) {
  TNOXPrivilegedConfigObject* Found = nullptr;
  AnySchemaList(*FSchemas, [&](TNOXPrivilegedConfigObjects& List) {
    for (int32_t i = 0; i < List.Count() && Found == nullptr; ++i) {
      auto* Object = static_cast<TNOXPrivilegedConfigObject*>(List.Objects(i));
      // Owner names are compared without regard to case, so an object of "Admin" is not reported
      // for "ADMIN". The loop and the walk both stop at the first match.
      if (Object->RunsBodyAsOwner() && !SameTextIgnoreCase(Object->OwnerName(), UserName)) Found = Object;
    }
    return Found != nullptr;
  });
  return Found;
}

namespace {

// The smallest slot from 1 that SlotOf answers for no element of List.
template <class F>
int32_t SmallestFreeSlot(const TNOXConfigObjects& List, F&& SlotOf) {
  // Index 0 is unused, which leaves slots 1 to Count + 1. Count elements cannot fill them all, so
  // the search below always ends inside the vector.
  std::vector<bool> Used(static_cast<size_t>(List.Count()) + 2, false);
  for (int32_t i = 0; i < List.Count(); ++i) {
    const int32_t Slot = SlotOf(List.Objects(i));
    // Larger slots cannot affect the answer and are skipped. With slots 1, 2 and 5 there are three
    // elements and five entries, 5 is ignored and the result is 3.
    if (Slot >= 1 && Slot < static_cast<int32_t>(Used.size())) Used[static_cast<size_t>(Slot)] = true;
  }
  int32_t Slot = 1;
  while (Used[static_cast<size_t>(Slot)]) ++Slot;
  return Slot;
}

}  // namespace

// Looks at the Default schema's tables only and reserves nothing: until a table takes the slot, a
// second call returns the same number.
int32_t TNOXCatalog::GetNewVirtualTableLockSlot() {
  return SmallestFreeSlot(FDefaultSchema->VirtualTables(),
                          [](TNOXConfigObject* Table) { return static_cast<TNOXVirtualTable*>(Table)->LockSlot(); });
}

int32_t TNOXCatalog::GetNewRoutineLockSlot() {
  return SmallestFreeSlot(FDefaultSchema->Routines(),
                          [](TNOXConfigObject* Routine) { return static_cast<TNOXRoutine*>(Routine)->LockSlot(); });
}

TNOXPrivilegedConfigObject* TNOXCatalog::GetDefaultSchema() { return FDefaultSchema; }

// Pointers into the current Default schema, not copies. Fetch them again after a Load, which may
// put another schema in its place.
std::array<TNOXConfigObjects*, 4> TNOXCatalog::GetDefaultSchemaObjectLists() {
  return {&FDefaultSchema->Tables(), &FDefaultSchema->Views(), &FDefaultSchema->Procedures(),
          &FDefaultSchema->Functions()};
}

}  // namespace nox
