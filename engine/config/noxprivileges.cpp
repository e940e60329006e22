// Privileges, privileged objects and their lists: owners, grants, default grants, effective
// privileges, visibility, and how renames and drops of users and roles reach them. The record
// layouts are described in noxprivileges.h.
#include "noxprivileges.h"

#include "noxconfigservices.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Configurations from this version on store the owner's name instead of the owner's ID.
constexpr int64_t OwnerNameVersion = 20000;

// True for users and roles alike, false for null. The dependency methods below use it to ignore
// tables, views and other objects that cannot be an owner, grantee or grantor.
bool IsAuthorization(const TNOXConfigObject* Object) { return dynamic_cast<const TNOXAuthorization*>(Object); }

}  // namespace

// --- TNOXPrivilege ---

TNOXPrivilege::TNOXPrivilege(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}

String TNOXPrivilege::GetTypeName() const { return u"privilege"; }

// The name comes from the number alone, so grants of one privilege to two grantees share it. That
// is why TNOXPrivileges::SameName compares the grantee as well.
String TNOXPrivilege::GetName() const { return GetPrivilegeName(FNumber); }

void TNOXPrivilege::SetNumber(int32_t Value) {
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// The stored name is the truth and the pointer a cache: an empty cache is filled by looking the
// name up. A name that finds nobody gives null, which BuildEffectivePrivileges counts as no grant.
TNOXAuthorization* TNOXPrivilege::GrantedTo() const {
  if (TNOXAuthorization* Cached = FGrantedTo.Get()) return Cached;
  FGrantedTo.Set(FindAuthorization(Config(), FGrantedToName));
  return FGrantedTo.Get();
}

void TNOXPrivilege::SetGrantedTo(TNOXAuthorization* Value) {
  // The name goes first, since SetGrantedToName clears the cached pointer; in the other order the
  // pointer set here would be lost.
  SetGrantedToName(Value->GetName());
  FGrantedTo.Set(Value);
}

TNOXUser* TNOXPrivilege::GrantedBy() const {
  if (TNOXUser* Cached = FGrantedBy.Get()) return Cached;
  FGrantedBy.Set(FindUserOrSystem(Config(), FGrantedByName));
  return FGrantedBy.Get();
}

void TNOXPrivilege::SetGrantedBy(TNOXUser* Value) {
  SetGrantedByName(Value->GetName());
  FGrantedBy.Set(Value);
}

void TNOXPrivilege::SetGrantedToName(StringView Value) {
  // The cache is dropped even when the name stays the same, so the next GrantedTo looks the name
  // up again. A change of letter case alone, such as "bob" to "Bob", keeps the old spelling and
  // does not mark the privilege modified.
  FGrantedTo.Clear();
  if (SameTextIgnoreCase(Value, FGrantedToName)) return;
  FGrantedToName = String(Value);
  SetModified(true);
}

void TNOXPrivilege::SetGrantedByName(StringView Value) {
  // As for the grantee: the cached user goes in any case, and a difference in letter case alone is
  // not stored.
  FGrantedBy.Clear();
  if (SameTextIgnoreCase(Value, FGrantedByName)) return;
  FGrantedByName = String(Value);
  SetModified(true);
}

void TNOXPrivilege::ResetReferences() {
  TNOXConfigObject::ResetReferences();
  FGrantedTo.Clear();
  FGrantedBy.Clear();
}

// Counts two bytes per character of the names: a grantee of 5 characters and a grantor of 6 add 22
// bytes to the base size.
int64_t TNOXPrivilege::GetMemorySize() {
  return TNOXConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FGrantedToName.size() + FGrantedByName.size());
}

void TNOXPrivilege::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXPrivilege*>(FromObject);
  // An object of another type passes on its base part only; number and names then stay as they
  // were.
  if (!From) return;
  FNumber = From->FNumber;
  FGrantedToName = From->FGrantedToName;
  FGrantedByName = From->FGrantedByName;
  // The pointers are cleared rather than copied, so that the copy resolves the names in its own
  // configuration, which may hold other user and role objects.
  FGrantedTo.Clear();
  FGrantedBy.Clear();
}

// Stricter than TNOXPrivileges::SameName: the grantor must match too, so the same grant made by
// two users compares as different.
bool TNOXPrivilege::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXPrivilege*>(ObjectToCompare);
  return Other && TNOXConfigObject::Compare(ObjectToCompare, CompareID) && FNumber == Other->FNumber &&
         SameTextIgnoreCase(FGrantedToName, Other->FGrantedToName) &&
         SameTextIgnoreCase(FGrantedByName, Other->FGrantedByName);
}

// Number, grantee and grantor are written in the order Load reads them, and also when CRCOnly is
// set. Any change here must be made in Load as well.
void TNOXPrivilege::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName);
  Stream.WriteString(FGrantedByName);
}

void TNOXPrivilege::Load(TNOXMemoryStream& Stream) {
  TNOXConfigObject::Load(Stream);
  FNumber = Stream.ReadInteger();
  FGrantedToName = Stream.ReadString();
  FGrantedByName = Stream.ReadString();
  FGrantedTo.Clear();
  FGrantedBy.Clear();
}

// --- TNOXPrivilegedConfigObject ---

TNOXPrivilegedConfigObject::TNOXPrivilegedConfigObject(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser)
    : TNOXLockableConfigObject(OwnerConfig), FPrivileges(std::make_unique<TNOXPrivileges>(OwnerConfig)) {
  // Makes this object the list's parent, to which TNOXPrivileges passes its modified flag; without
  // it, changes of the grants would not mark the object modified.
  FPrivileges->SetParent(this);
  // Without an owner the object belongs to System. When the services or the System user cannot be
  // had, the name stays empty and Owner falls back on the stored ID.
  FOwnerName = OwnerUser ? OwnerUser->GetName() : SystemUserName();
  if (OwnerUser) FOwner.Set(OwnerUser);
}

TNOXPrivilegedConfigObject::~TNOXPrivilegedConfigObject() = default;

String TNOXPrivilegedConfigObject::GetTypeName() const { return u"privileged object"; }

String TNOXPrivilegedConfigObject::SystemUserName() const {
  TNOXConfigServices* S = ObjectServices(this);
  TNOXUser* System = S ? S->GetSystemUser() : nullptr;
  return System ? System->GetName() : String();
}

// Resolves the owner from the cached pointer, then by name, and by ID when the name is empty. Null
// means that there are no services or users to ask, or that the name matches no user; callers have
// to expect it.
TNOXUser* TNOXPrivilegedConfigObject::Owner() {
  if (TNOXUser* Cached = FOwner.Get()) return Cached;
  TNOXConfigServices* S = ObjectServices(this);
  if (!S) return nullptr;
  TNOXUser* Found;
  if (!FOwnerName.empty()) {
    Found = FindUser(Config(), FOwnerName);
    if (!Found) return nullptr;
  } else {
    TNOXUsers* Users = S->GetUsers();
    if (!Users) return nullptr;
    Found = static_cast<TNOXUser*>(Users->FindByID(FOwnerID, true));
    // Keeps the name found through the ID, so that later calls go by name. The object is not
    // marked modified, since its owner is still the same user.
    FOwnerName = Found->GetName();
  }
  FOwner.Set(Found);
  return Found;
}

// For callers that need a real user to run a body as: where Owner would give null, this raises the
// missing privilege error with the object and the unresolved owner name in its text.
TNOXUser* TNOXPrivilegedConfigObject::BodyOwner() {
  if (TNOXUser* Found = Owner()) return Found;
  const String Operation =
      FormatMsg(u"run the body of %s %s, whose owner %s is no user", {GetTypeName(), GetName(), FOwnerName});
  throw ENOXException(ErrNoPrivilege, FormatMsg(MsgNoPrivilege, {Operation}));
}

void TNOXPrivilegedConfigObject::SetOwner(TNOXUser* Value) {
  // The pointer is stored before the name is compared, so it is refreshed even when the owner's
  // name is unchanged and the object is not marked modified.
  FOwner.Set(Value);
  if (SameTextIgnoreCase(Value->GetName(), FOwnerName)) return;
  FOwnerName = Value->GetName();
  SetModified(true);
}

void TNOXPrivilegedConfigObject::SetOwnerName(StringView Value, bool MarkModified) {
  FOwner.Clear();
  // An exact comparison, unlike the one in SetOwner: a rename from "bob" to "Bob" is stored. The
  // effective mask needs no reset, since it is built from the grants and not from the owner.
  if (FOwnerName == Value) return;
  FOwnerName = String(Value);
  if (MarkModified) SetModified(true);
}

void TNOXPrivilegedConfigObject::DynamicCreate() { FDynamicallyCreated = true; }

// The flag set by DynamicCreate makes this a one-time step. An implementation that leaves the flag
// unset would be run again at the next lookup or visibility check.
void TNOXPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) DynamicCreate();
}

// Walks the numbers from prSelect to prExecute, so it relies on the constants being consecutive.
// Privileges already held are skipped by GrantPrivilege, which makes a repeated call harmless.
void TNOXPrivilegedConfigObject::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  for (int32_t Number = prSelect; Number <= prExecute; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

// The same walk, stopped at prDelete: the privileges numbered above it, up to prExecute, are left
// out.
void TNOXPrivilegedConfigObject::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  for (int32_t Number = prSelect; Number <= prDelete; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

// State is a bit position, not a mask, and must stay below 8 to fit the byte. From 1, setting
// state 2 adds 4 and gives 5; clearing state 0 then leaves 4. The other states are untouched.
void TNOXPrivilegedConfigObject::SetObjectState(TNOXObjectState State, bool Value) {
  if (Value)
    FObjectState = static_cast<uint8_t>(FObjectState | (1u << State));
  else
    FObjectState = static_cast<uint8_t>(FObjectState & ~(1u << State));
}

// These pairs do not nest: a state is one bit, so after two starts the first end already clears
// it.
void TNOXPrivilegedConfigObject::StartTransaction() { SetObjectState(osInTransaction, true); }
void TNOXPrivilegedConfigObject::EndTransaction() { SetObjectState(osInTransaction, false); }
void TNOXPrivilegedConfigObject::StartBatchUpdate() { SetObjectState(osInBatchUpdate, true); }
void TNOXPrivilegedConfigObject::EndBatchUpdate() { SetObjectState(osInBatchUpdate, false); }
void TNOXPrivilegedConfigObject::StartRepair() { SetObjectState(osInRepair, true); }
void TNOXPrivilegedConfigObject::EndRepair() { SetObjectState(osInRepair, false); }
void TNOXPrivilegedConfigObject::StartUpdatingCheckSum() { SetObjectState(osUpdatingCheckSum, true); }
void TNOXPrivilegedConfigObject::EndUpdatingCheckSum() { SetObjectState(osUpdatingCheckSum, false); }

void TNOXPrivilegedConfigObject::GrantDefaultPrivileges() {
  TNOXConfigServices* S = ObjectServices(this);
  if (!S) return;
  TNOXUser* System = S->GetSystemUser();
  // On a system object the admin role gets the restricted set, and only System gets the full one.
  // On other objects System, the admin role and the owner all get the full set.
  if (SystemObject()) {
    GrantAllPrivileges(System, System);
    GrantRestrictedPrivileges(System, S->GetAdminRole());
  } else {
    TNOXUser* ObjectOwner = Owner();
    // When System is the owner, the grant to the owner below already covers it.
    if (ObjectOwner != System) GrantAllPrivileges(System, System);
    GrantAllPrivileges(System, S->GetAdminRole());
    GrantAllPrivileges(System, ObjectOwner);
  }
  // Runs for both kinds of object. The restricted set includes prSelect, which is enough for
  // ObjectVisible, so holders of the public role can see a new object.
  GrantRestrictedPrivileges(System, S->GetPublicRole());
}

void TNOXPrivilegedConfigObject::GrantOwnerPrivileges() {
  TNOXConfigServices* S = ObjectServices(this);
  if (S) GrantAllPrivileges(S->GetSystemUser(), Owner());
}

// Number and grantee, compared without letter case, identify a grant; the grantor does not matter.
// This is the same rule as in TNOXPrivileges::SameName.
TNOXPrivilege* TNOXPrivilegedConfigObject::FindPrivilege(TNOXAuthorization* GrantTo, int32_t Number) {
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    if (Privilege->Number() == Number && SameTextIgnoreCase(Privilege->GrantedToName(), GrantTo->GetName()))
      return Privilege;
  }
  return nullptr;
}

void TNOXPrivilegedConfigObject::GrantPrivilege(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo, int32_t Number) {
  // A second grant of the same privilege changes nothing, so the first grantor stays on record.
  if (FindPrivilege(GrantTo, Number)) return;
  auto Privilege = std::make_unique<TNOXPrivilege>(Config());
  Privilege->SetNumber(Number);
  Privilege->SetGrantedTo(GrantTo);
  Privilege->SetGrantedBy(EffectiveUser);
  FPrivileges->Add(Privilege.get());
  // Ownership passes to the list only after Add has returned; if Add raises, the unique pointer
  // still frees the privilege.
  Privilege.release();
  ResetEffectivePrivileges();
}

void TNOXPrivilegedConfigObject::RevokePrivilege(TNOXAuthorization* WasGrantedTo, int32_t Number) {
  TNOXPrivilege* Privilege = FindPrivilege(WasGrantedTo, Number);
  if (!Privilege) return;
  // The list must let go of the privilege before it is deleted, or it would keep a dangling
  // pointer.
  FPrivileges->Remove(Privilege);
  delete Privilege;
  ResetEffectivePrivileges();
}

void TNOXPrivilegedConfigObject::RevokeAllPrivileges(TNOXAuthorization* WasGrantedTo) {
  for (int32_t Number = prSelect; Number <= prExecute; ++Number) RevokePrivilege(WasGrantedTo, Number);
}

// Collects the privileges the user holds directly or through roles into one bit mask. The result
// is kept for one user at a time, so calls that alternate between two users rebuild it at each
// switch. No user means no privileges.
uint32_t TNOXPrivilegedConfigObject::BuildEffectivePrivileges(TNOXUser* EffectiveUser) {
  if (!EffectiveUser) return 0;
  // Taken before the grants are walked: if the authorizations change meanwhile, the mask is stored
  // under the older generation and the next call builds it again.
  const uint64_t Generation = GetAuthorizationGeneration();
  if (FEffectivePrivilegesSet && FEffectiveUserID == EffectiveUser->ID() && FEffectiveGeneration == Generation)
    return FEffectivePrivileges;
  uint32_t Mask = 0;
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    TNOXAuthorization* Grantee = Privilege->GrantedTo();
    // A user grant counts when the IDs match, a role grant when the user has the role. An
    // unresolved grantee is null, fails both casts and adds nothing, so a grant to a name that is
    // gone has no effect.
    const bool Counts = dynamic_cast<TNOXUser*>(Grantee)   ? Grantee->ID() == EffectiveUser->ID()
                        : dynamic_cast<TNOXRole*>(Grantee) ? EffectiveUser->HasBeenGrantedRole(static_cast<TNOXRole*>(Grantee))
                                                           : false;
    if (Counts) AddPrivilegeBit(Mask, Privilege->Number());
  }
  FEffectivePrivileges = Mask;
  FEffectiveUserID = EffectiveUser->ID();
  FEffectiveGeneration = Generation;
  FEffectivePrivilegesSet = true;
  return Mask;
}

// Has to follow changes of the privilege list, because the generation test in
// BuildEffectivePrivileges does not look at this object's own grants. The stored generation can
// stay, since the cleared flag alone forces a rebuild.
void TNOXPrivilegedConfigObject::ResetEffectivePrivileges() {
  FEffectiveUserID = 0;
  FEffectivePrivilegesSet = false;
  FEffectivePrivileges = 0;
}

bool TNOXPrivilegedConfigObject::CheckPrivilege(TNOXUser* EffectiveUser, int32_t Number) {
  return HasPrivilegeBit(BuildEffectivePrivileges(EffectiveUser), Number);
}

bool TNOXPrivilegedConfigObject::ObjectVisible(TNOXUser* EffectiveUser) {
  // Runs before the mask is built, so that grants made by the creation would already count. Either
  // prSelect or prExecute makes the object visible; a user with prDelete alone does not see it.
  CheckDynamicCreation();
  const uint32_t Mask = BuildEffectivePrivileges(EffectiveUser);
  return HasPrivilegeBit(Mask, prSelect) || HasPrivilegeBit(Mask, prExecute);
}

// Hands the object to System without marking it modified. An object that runs its body as its
// owner keeps the old name instead, since its body would otherwise run with System as its owner.
void TNOXPrivilegedConfigObject::RemoveOwner(TNOXUser* OwnerToRemove) {
  if (SameTextIgnoreCase(OwnerToRemove->GetName(), FOwnerName) && !RunsBodyAsOwner())
    SetOwnerName(SystemUserName(), false);
}

// Compares with the user's present name, so it has to be called before the user takes NewName. The
// object is not marked modified here; ReferenceRenamed does the same change with the mark.
void TNOXPrivilegedConfigObject::UpdateOwner(TNOXUser* OwnerToUpdate, StringView NewName) {
  if (!SameTextIgnoreCase(OwnerToUpdate->GetName(), FOwnerName)) return;
  SetOwnerName(NewName, false);
  ResetReferences();
}

// Repairs names that no longer resolve: a missing owner or grantor becomes System, and a grant to
// a missing user or role is deleted. True tells the caller that something changed. Without
// services nothing can be looked up, so nothing is touched.
bool TNOXPrivilegedConfigObject::ReconcileAuthorizations() {
  if (!ObjectServices(this)) return false;
  const String SystemName = SystemUserName();
  bool Changed = false;
  // An empty owner name is left alone, because Owner can still resolve it through the ID.
  if (!FOwnerName.empty() && !FindUser(Config(), FOwnerName) && !RunsBodyAsOwner()) {
    SetOwnerName(SystemName, true);
    Changed = true;
  }
  // Runs from the end, because removing entry 2 moves entry 3 into its place; a forward loop would
  // then step over it.
  for (int32_t i = FPrivileges->Count() - 1; i >= 0; --i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    if (!FindAuthorization(Config(), Privilege->GrantedToName())) {
      FPrivileges->Remove(Privilege);
      delete Privilege;
      Changed = true;
    } else if (!FindUser(Config(), Privilege->GrantedByName())) {
      Privilege->SetGrantedByName(SystemName);
      Changed = true;
    }
  }
  if (Changed) ResetEffectivePrivileges();
  return Changed;
}

// This and the two setters below repeat the flag on the privilege list, so that the grants are
// classed like the object they belong to.
void TNOXPrivilegedConfigObject::SetSystemObject(bool Value) {
  TNOXLockableConfigObject::SetSystemObject(Value);
  FPrivileges->SetSystemObject(Value);
}

void TNOXPrivilegedConfigObject::SetTemporary(bool Value) {
  TNOXLockableConfigObject::SetTemporary(Value);
  FPrivileges->SetTemporary(Value);
}

void TNOXPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  TNOXLockableConfigObject::SetTemporaryForSession(Value);
  FPrivileges->SetTemporaryForSession(Value);
}

void TNOXPrivilegedConfigObject::ResetReferences() {
  TNOXLockableConfigObject::ResetReferences();
  FOwner.Clear();
  ResetEffectivePrivileges();
}

// Enters this object in the dependencies of a user or role that it names as owner, grantee or
// grantor. These are the names ReferenceRenamed and ReferenceDropped act on, so a new kind of
// reference belongs in all three. The loop ends at the first match, and the object is added once.
void TNOXPrivilegedConfigObject::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  const String Name = ReferencedObject->GetName();
  bool Refers = SameTextIgnoreCase(FOwnerName, Name);
  for (int32_t i = 0; i < FPrivileges->Count() && !Refers; ++i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    Refers = SameTextIgnoreCase(Privilege->GrantedToName(), Name) || SameTextIgnoreCase(Privilege->GrantedByName(), Name);
  }
  if (Refers) ReferencedObject->Dependencies().Add(this);
}

void TNOXPrivilegedConfigObject::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  if (!IsAuthorization(ReferencedObject)) return;
  // The referenced object must still bear its old name here, as that name is what the stored ones
  // are matched against.
  const String Name = ReferencedObject->GetName();
  if (SameTextIgnoreCase(FOwnerName, Name)) SetOwnerName(NewName, true);
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    // Two separate tests, since one privilege can name the same user twice:
    // GrantDefaultPrivileges, for example, lets System grant to itself.
    if (SameTextIgnoreCase(Privilege->GrantedToName(), Name)) Privilege->SetGrantedToName(NewName);
    if (SameTextIgnoreCase(Privilege->GrantedByName(), Name)) Privilege->SetGrantedByName(NewName);
  }
  ResetEffectivePrivileges();
}

void TNOXPrivilegedConfigObject::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  if (!IsAuthorization(ReferencedObject)) return;
  const String Name = ReferencedObject->GetName();
  const String SystemName = SystemUserName();
  if (SameTextIgnoreCase(FOwnerName, Name)) SetOwnerName(SystemName, true);
  // Backwards again because of the removals. The grantor is looked at only when the grantee did
  // not match, as the privilege is deleted in that case. Grants that the dropped user made to
  // others survive with System as their grantor.
  for (int32_t i = FPrivileges->Count() - 1; i >= 0; --i) {
    TNOXPrivilege* Privilege = FPrivileges->Privilege(i);
    if (SameTextIgnoreCase(Privilege->GrantedToName(), Name)) {
      FPrivileges->Remove(Privilege);
      delete Privilege;
    } else if (SameTextIgnoreCase(Privilege->GrantedByName(), Name)) {
      Privilege->SetGrantedByName(SystemName);
    }
  }
  ResetEffectivePrivileges();
}

int64_t TNOXPrivilegedConfigObject::GetMemorySize() {
  return TNOXLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FOwnerName.size()) +
         FPrivileges->GetMemorySize();
}

int64_t TNOXPrivilegedConfigObject::GetMemoryCount() {
  return TNOXLockableConfigObject::GetMemoryCount() + FPrivileges->GetMemoryCount();
}

void TNOXPrivilegedConfigObject::Reset() {
  TNOXLockableConfigObject::Reset();
  FPrivileges->Reset();
}

void TNOXPrivilegedConfigObject::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXPrivilegedConfigObject*>(FromObject);
  if (!From) return;
  // Copies the name without a modified mark and clears the cached owner, so that the copy finds
  // the user in its own configuration.
  SetOwnerName(From->FOwnerName, false);
  FPrivileges->Assign(From->FPrivileges.get(), CopyReferences);
  // The grants were just replaced, so a mask built from the former ones must not be used again.
  ResetEffectivePrivileges();
}

void TNOXPrivilegedConfigObject::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXLockableConfigObject::Save(Stream, CRCOnly);
  // Owner and grants stay out of the checksum stream, so granting a privilege or changing the
  // owner does not alter the checksum through this class.
  if (CRCOnly) return;
  // The version picks the layout, and Load makes the same test: 19999 stores the owner as an
  // integer ID, 20000 as a string. An empty name is first filled in through Owner.
  if (GetConfigVersion() >= OwnerNameVersion) {
    if (FOwnerName.empty())
      if (TNOXUser* Current = Owner()) FOwnerName = Current->GetName();
    Stream.WriteString(FOwnerName);
  } else {
    TNOXUser* Current = Owner();
    // When the owner cannot be resolved, the ID read earlier is written back unchanged.
    Stream.WriteInteger(Current ? Current->ID() : FOwnerID);
  }
  FPrivileges->Save(Stream, false);
}

void TNOXPrivilegedConfigObject::Load(TNOXMemoryStream& Stream) {
  TNOXLockableConfigObject::Load(Stream);
  FOwner.Clear();
  if (GetConfigVersion() >= OwnerNameVersion) {
    FOwnerName = Stream.ReadString();
  } else {
    // The stored owner ID decides, also over the System default a new element starts with.
    FOwnerID = Stream.ReadInteger();
    // The lookup is asked not to raise, so an ID without a user gives an empty name and loading
    // goes on.
    TNOXConfigServices* S = ObjectServices(this);
    TNOXConfigObject* User = S && S->GetUsers() ? S->GetUsers()->FindByID(FOwnerID, false) : nullptr;
    FOwnerName = User ? User->GetName() : String();
  }
  // An owner that names nobody goes to System, as reconciliation does for a user that is gone:
  // the object could not be saved otherwise.
  if (FOwnerName.empty()) FOwnerName = SystemUserName();
  // Must follow the owner field, in the order Save writes. The mask is then dropped, as it
  // belonged to the grants held before the load.
  FPrivileges->Load(Stream);
  ResetEffectivePrivileges();
}

void TNOXPrivilegedConfigObject::Validate() {
  TNOXLockableConfigObject::Validate();
  FPrivileges->Validate();
}

// --- TNOXPrivileges ---

TNOXPrivileges::TNOXPrivileges(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}

// The list keeps no modified flag of its own but reads and sets its parent's. Without a parent it
// reports false, and SetModified does nothing.
bool TNOXPrivileges::GetModified() const { return Parent() ? Parent()->GetModified() : false; }

void TNOXPrivileges::SetModified(bool Value) {
  if (Parent()) Parent()->SetModified(Value);
}

String TNOXPrivileges::GetTypeName() const { return u"privilege"; }

TNOXConfigObject* TNOXPrivileges::CreateObject() { return new TNOXPrivilege(Config()); }

// Decides when two entries are the same grant: equal number and equal grantee without letter case,
// whoever granted it. The casts are unchecked, so the list may hold nothing but TNOXPrivilege
// objects.
bool TNOXPrivileges::SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) {
  auto* First = static_cast<TNOXPrivilege*>(Object1);
  auto* Second = static_cast<TNOXPrivilege*>(Object2);
  return First->Number() == Second->Number() && SameTextIgnoreCase(First->GrantedToName(), Second->GrantedToName());
}

// --- TNOXPrivilegedConfigObjects ---

TNOXPrivilegedConfigObjects::TNOXPrivilegedConfigObjects(TNOXConfigObject* OwnerConfig)
    : TNOXConfigObjects(OwnerConfig) {}

TNOXPrivilegedConfigObjects::TNOXPrivilegedConfigObjects(TNOXConfigObject* OwnerConfig, bool OwnsObjects)
    : TNOXConfigObjects(OwnerConfig, OwnsObjects) {}

// This version creates nothing; GetNewObject passes the null on, so its callers must be ready for
// it.
TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::CreateObjectForOwner(TNOXUser*) { return nullptr; }

// The new object takes this list as parent and its system and temporary flags, but is not added to
// the list here; that is left to the caller.
TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::GetNewObject(TNOXUser* OwnerUser) {
  TNOXPrivilegedConfigObject* NewObject = CreateObjectForOwner(OwnerUser);
  if (!NewObject) return nullptr;
  NewObject->SetParent(this);
  NewObject->SetSystemObject(SystemObject());
  NewObject->SetTemporary(Temporary());
  NewObject->SetTemporaryForSession(TemporaryForSession());
  return NewObject;
}

// Finishes a found object's deferred creation before it is handed out. Null, for a search without
// a result, passes through.
TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::Prepared(TNOXConfigObject* Found) {
  auto* Object = static_cast<TNOXPrivilegedConfigObject*>(Found);
  if (Object) Object->CheckDynamicCreation();
  return Object;
}

// Visibility is enforced only for lookups that may raise and that name a user. With RaiseException
// false an object the user may not see is still returned, so such a caller has to check privileges
// itself.
bool TNOXPrivilegedConfigObjects::HiddenFrom(TNOXPrivilegedConfigObject* Found, TNOXUser* EffectiveUser,
                                             bool RaiseException) {
  return Found && EffectiveUser && RaiseException && !Found->ObjectVisible(EffectiveUser);
}

TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::FindByID(int32_t SearchID, TNOXUser* EffectiveUser,
                                                                  bool RaiseException) {
  TNOXPrivilegedConfigObject* Found = Prepared(FindByID(SearchID, RaiseException));
  // A hidden object is reported as not found rather than as forbidden, so the error does not tell
  // the user that it exists. The two lookups by name do the same.
  if (HiddenFrom(Found, EffectiveUser, RaiseException)) IDNotFoundError(SearchID);
  return Found;
}

TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::FindByName(StringView SearchName, TNOXUser* EffectiveUser,
                                                                    bool RaiseException) {
  TNOXPrivilegedConfigObject* Found = Prepared(FindByName(SearchName, RaiseException));
  if (HiddenFrom(Found, EffectiveUser, RaiseException)) NameNotFoundError(SearchName);
  return Found;
}

TNOXPrivilegedConfigObject* TNOXPrivilegedConfigObjects::FindByInternalName(StringView SearchName,
                                                                            TNOXUser* EffectiveUser,
                                                                            bool RaiseException) {
  TNOXPrivilegedConfigObject* Found = Prepared(FindByInternalName(SearchName, RaiseException));
  if (HiddenFrom(Found, EffectiveUser, RaiseException)) NameNotFoundError(SearchName);
  return Found;
}

bool TNOXPrivilegedConfigObjects::ReconcileAuthorizations() {
  bool Changed = false;
  // The call stands before the "||" on purpose: with Changed first, the objects after the first
  // changed one would be skipped. If the first of three changes, the other two are still
  // reconciled.
  for (int32_t i = 0; i < Count(); ++i)
    Changed = static_cast<TNOXPrivilegedConfigObject*>(Objects(i))->ReconcileAuthorizations() || Changed;
  return Changed;
}

}  // namespace nox
