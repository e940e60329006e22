// Privileges and privileged objects: who owns an object, which privileges are granted on it and to
// whom, the default grants of a new object, and the effective privileges of a user (his own grants
// plus those of the roles granted to him). Databases, stores and the schemas, tables, views and
// routines of a catalog are privileged objects; their lists hide from a user what he may not see.
//
// Owners, grantees and grantors are held by name. The effective-privilege mask of an object is
// cached per user and checked against the authorization generation (noxusers.h) on every read, so
// a role granted or revoked anywhere counts at once.
//
// Records (little-endian; strings as the memory stream writes them):
//   privilege:         ID int32 | Hidden bool | ReadOnly bool | Number int32 | GrantedToName string |
//                      GrantedByName string
//   privileged object: lockable record (base record plus Attributes), then in the full form only:
//                      OwnerName string (configurations from 2.00 on; an older one holds the owner's
//                      user ID as int32) | Privileges list (int32 count of non-system privileges,
//                      then their records)
#pragma once

#include <cstdint>
#include <memory>

#include "noxusers.h"

namespace nox {

class TNOXPrivileges;

// Privilege numbers; a privilege mask has bit n for privilege n.
enum TNOXPrivilegeNumber : int32_t {
  prSelect = 0,
  prInsert = 1,
  prUpdate = 2,
  prDelete = 3,
  prCreate = 4,
  prAlter = 5,
  prDrop = 6,
  prMaintain = 7,
  prBackup = 8,
  prRestore = 9,
  prExecute = 10,
  prAll = 11
};

// Bits of an object's state set (one byte); never stored.
enum TNOXObjectState : int32_t { osInTransaction = 0, osInBatchUpdate = 1, osInRepair = 2, osUpdatingCheckSum = 3 };

// One privilege granted on one object.
class TNOXPrivilege : public TNOXConfigObject {
public:
  explicit TNOXPrivilege(TNOXConfigObject* OwnerConfig);

  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value);
  // The user or role holding the privilege; nullptr when it no longer exists.
  TNOXAuthorization* GrantedTo() const;
  void SetGrantedTo(TNOXAuthorization* Value);
  const String& GrantedToName() const { return FGrantedToName; }
  // The user who granted the privilege; System when that user no longer exists.
  TNOXUser* GrantedBy() const;
  void SetGrantedBy(TNOXUser* Value);
  const String& GrantedByName() const { return FGrantedByName; }
  // Renames the grantee or grantor (marking the object modified when the name differs).
  void SetGrantedToName(StringView Value);
  void SetGrantedByName(StringView Value);

  // The privilege's name ("Select" ...).
  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // Same number, grantee and grantor (names without case).
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;

private:
  int32_t FNumber = 0;
  mutable TNOXAuthorizationRef<TNOXAuthorization> FGrantedTo;
  String FGrantedToName;
  mutable TNOXAuthorizationRef<TNOXUser> FGrantedBy;
  String FGrantedByName;
};

// An object with an owner and privileges.
class TNOXPrivilegedConfigObject : public TNOXLockableConfigObject {
public:
  // Owned by OwnerUser, or by the System user when OwnerUser is nullptr.
  explicit TNOXPrivilegedConfigObject(TNOXConfigObject* OwnerConfig, TNOXUser* OwnerUser = nullptr);
  ~TNOXPrivilegedConfigObject() override;

  bool DynamicCreation() const { return FDynamicCreation; }
  void SetDynamicCreation(bool Value) { FDynamicCreation = Value; }
  bool DynamicallyCreated() const { return FDynamicallyCreated; }
  // The owner: the user named OwnerName; nullptr when that name names no user (OwnerName stays).
  // Raises 401 when only an owner ID of an old configuration names a missing user.
  TNOXUser* Owner();
  // The user a body of the object runs as: its owner. Raises 503 naming the object when OwnerName
  // names no user (a dropped author, a catalog restored from elsewhere): such a body never runs.
  TNOXUser* BodyOwner();
  // Makes Value the owner (marking the object modified when the name changes).
  void SetOwner(TNOXUser* Value);
  const String& OwnerName() const { return FOwnerName; }
  TNOXPrivileges& Privileges() { return *FPrivileges; }
  // The last mask built by the privilege checks.
  uint32_t EffectivePrivileges() const { return FEffectivePrivileges; }
  bool InObjectState(TNOXObjectState State) const { return (FObjectState & (1u << State)) != 0; }
  uint8_t ObjectState() const { return FObjectState; }
  int32_t ManagerHandle() const { return FManagerHandle; }
  void SetManagerHandle(int32_t Value) { FManagerHandle = Value; }

  // Builds the object's contents on first use (the base only records that it ran).
  virtual void DynamicCreate();
  // Whether the object holds a body that runs with its owner's rights (a routine, a view, a table
  // with triggers); none in the base.
  virtual bool RunsBodyAsOwner() { return false; }
  // Grants every privilege of the object's full set to GrantTo (0 to 10 in the base).
  virtual void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo);
  // Grants the restricted set to GrantTo (Select, Insert, Update, Delete in the base).
  virtual void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo);
  virtual void StartTransaction();
  virtual void EndTransaction();
  virtual void StartBatchUpdate();
  virtual void EndBatchUpdate();
  virtual void StartRepair();
  virtual void EndRepair();
  virtual void StartUpdatingCheckSum();
  virtual void EndUpdatingCheckSum();

  // The grants of a new object, all by System, in their fixed order.
  void GrantDefaultPrivileges();
  // The full set for the owner.
  void GrantOwnerPrivileges();
  // Grants Number to GrantTo unless already granted.
  void GrantPrivilege(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo, int32_t Number);
  // Takes Number back from WasGrantedTo when granted.
  void RevokePrivilege(TNOXAuthorization* WasGrantedTo, int32_t Number);
  // Takes privileges 0 to 10 back from WasGrantedTo.
  void RevokeAllPrivileges(TNOXAuthorization* WasGrantedTo);
  // The privilege Number granted to GrantTo, or nullptr.
  TNOXPrivilege* FindPrivilege(TNOXAuthorization* GrantTo, int32_t Number);
  // Whether EffectiveUser holds Select or Execute on the object.
  bool ObjectVisible(TNOXUser* EffectiveUser);
  // Whether EffectiveUser holds Number on the object.
  bool CheckPrivilege(TNOXUser* EffectiveUser, int32_t Number);
  // The privileges EffectiveUser holds on the object, directly or through his roles.
  uint32_t BuildEffectivePrivileges(TNOXUser* EffectiveUser);
  void ResetEffectivePrivileges();
  // Hands the object to System when OwnerToRemove owns it and it holds no body (not marked
  // modified); a body keeps the name of an owner that is gone, and so never runs.
  void RemoveOwner(TNOXUser* OwnerToRemove);
  // Renames the owner when OwnerToUpdate owns it (not marked modified).
  void UpdateOwner(TNOXUser* OwnerToUpdate, StringView NewName);
  // Runs DynamicCreate once when the object builds its contents on first use.
  void CheckDynamicCreation();
  // Drops the privileges granted to, and hands to System what is granted by, names that are no
  // longer a user or role of the configuration; so too the object when such a name owns it, unless
  // it holds a body (which keeps the name, and so never runs). For objects whose catalog a rename
  // or drop could not reach, and every catalog loaded. True when anything changed.
  bool ReconcileAuthorizations();

  String GetTypeName() const override;
  bool GetUseAttributes() const override { return true; }
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void ResetReferences() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  // The lockable part, OwnerName and the privileges.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;

private:
  void SetObjectState(TNOXObjectState State, bool Value);
  // OwnerName := Value; the cache is dropped.
  void SetOwnerName(StringView Value, bool MarkModified);
  String SystemUserName() const;

  bool FDynamicCreation = false;
  bool FDynamicallyCreated = false;
  TNOXAuthorizationRef<TNOXUser> FOwner;
  int32_t FOwnerID = 0;
  String FOwnerName;
  std::unique_ptr<TNOXPrivileges> FPrivileges;
  int32_t FEffectiveUserID = 0;
  uint64_t FEffectiveGeneration = 0;
  bool FEffectivePrivilegesSet = false;
  uint32_t FEffectivePrivileges = 0;
  uint8_t FObjectState = 0;
  int32_t FManagerHandle = 0;
};

// The privileges granted on one object (its Parent). Its change flag is the object's.
class TNOXPrivileges : public TNOXConfigObjects {
public:
  explicit TNOXPrivileges(TNOXConfigObject* OwnerConfig);

  TNOXPrivilege* Privilege(int32_t Index) const { return static_cast<TNOXPrivilege*>(Objects(Index)); }
  bool GetModified() const override;
  void SetModified(bool Value) override;
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // Same number and same grantee name (without case).
  bool SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) override;
};

// The base of the lists of privileged objects. Its finds that take an effective user hide the
// objects that user cannot see.
class TNOXPrivilegedConfigObjects : public TNOXConfigObjects {
public:
  explicit TNOXPrivilegedConfigObjects(TNOXConfigObject* OwnerConfig);

  using TNOXConfigObjects::FindByID;
  using TNOXConfigObjects::FindByInternalName;
  using TNOXConfigObjects::FindByName;
  using TNOXConfigObjects::GetNewObject;

  // A new element owned by OwnerUser (nullptr in the base).
  virtual TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser);
  // CreateObjectForOwner with Parent and the list's system and temporary flags set.
  virtual TNOXPrivilegedConfigObject* GetNewObject(TNOXUser* OwnerUser);
  // The plain find; with RaiseException, an object EffectiveUser cannot see raises 401 as if missing.
  virtual TNOXPrivilegedConfigObject* FindByID(int32_t SearchID, TNOXUser* EffectiveUser, bool RaiseException);
  virtual TNOXPrivilegedConfigObject* FindByName(StringView SearchName, TNOXUser* EffectiveUser, bool RaiseException);
  virtual TNOXPrivilegedConfigObject* FindByInternalName(StringView SearchName, TNOXUser* EffectiveUser,
                                                         bool RaiseException);
  // ReconcileAuthorizations of every element; true when anything changed.
  bool ReconcileAuthorizations();

protected:
  // A list that owns its elements or only refers to them (combined lists of a catalog schema).
  TNOXPrivilegedConfigObjects(TNOXConfigObject* OwnerConfig, bool OwnsObjects);

private:
  // Found as a privileged object, its contents built when it builds them on first use.
  static TNOXPrivilegedConfigObject* Prepared(TNOXConfigObject* Found);
  // Whether a find that raises must report Found as missing to EffectiveUser.
  static bool HiddenFrom(TNOXPrivilegedConfigObject* Found, TNOXUser* EffectiveUser, bool RaiseException);
};

}  // namespace nox
