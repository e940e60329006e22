// Users and roles: the authorizations of a configuration. A user logs in and owns objects, a role
// collects privileges, and a user holds the privileges of the roles granted to him (his UserRoles).
// Users and roles share one name space. Password verifiers and the authorization generation (the
// counter that invalidates every cached privilege mask and authorization reference) live here too.
//
// Records (little-endian; strings as the memory stream writes them; "lockable record" = the base
// record plus Attributes):
//   user:         lockable record | Password string | PasswordChanged int64 (read from 2.04 on) |
//                 Disabled bool | LockSlot int32 | MaxSessionCount int32 |
//                 UserRoles list (int32 count of non-system grants, then each grant's record)
//   role:         lockable record
//   granted role: ID int32 | Hidden bool | ReadOnly bool | RoleID int32 | GrantedByName string
// The Password field holds a password verifier ("$argon2id$..."), never the password. A field that
// does not start with "$argon2" is a password in clear written by an older engine: it still logs in
// and is replaced by a verifier when the configuration is next written. The checksum form of a user
// leaves the Password field out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "noxlockable.h"

namespace nox {

class TNOXRole;
class TNOXUserRoles;

// Most password hashes (a verifier made or checked) that run at once in a process, so that the
// hashes' memory stays within this many times 64 MB. The others wait in line in one of two lanes.
inline constexpr int32_t PasswordHashLimit = 4;
// The lane a password check waits in. Known: a login from an address its user has logged in from
// before, a local process's login, a verifier being made. The Known lane gives each user a share of
// her own (by her name without case; the verifiers being made share the gate's own): the shares
// take turns, one check of each in turn, and a share has at most one check running and at most
// KnownLaneChecksPerUser in line (running or waiting; the gate's own share has no such bound), so a
// Known check waits behind at most one check of each other user, however many connections and
// addresses each has, and never behind a Low check of its own share. An administrator's check in
// good standing (of a user granted the Administrators role) is taken before any other: plain users,
// however many, hold it behind no more than the checks already running and one check of each other
// administrator; a plain user's check waits behind the administrators' checks waiting and one
// check of each other plain user. A Low check (a logged-in connection's login again, or a check of
// a name whose last check from a known address was refused) is taken only when no share has a
// check in good standing it may run, and at most KnownLowHashLimit Low checks run at once: a check
// in good standing waits behind at most one such check of each other user and KnownLowHashLimit
// Low ones. A Known
// check takes a free place before a waiting Unknown one (which takes it
// when every share with a check waiting runs one already). Unknown: a
// login from an address its name does not know; at most UnknownLaneHashLimit of them run at once
// and at most UnknownLaneChecks are in that lane (running or waiting), across all names and
// addresses. A check that finds its lane (or its share) full is not made.
enum class TNOXPasswordLane { Known, Unknown };
inline constexpr int32_t KnownLaneChecksPerUser = 64;
inline constexpr int32_t KnownLowHashLimit = 1;
inline constexpr int32_t UnknownLaneHashLimit = 2;
inline constexpr int32_t UnknownLaneChecks = 8;
// How often a waiting check asks whether its login was withdrawn (ms).
inline constexpr int32_t PasswordWithdrawPollMs = 100;
// The outcome of a login's password check.
enum class TNOXPasswordCheck {
  Matched,   // the password matches the user's verifier
  Refused,   // a wrong password, a name without a user, or a user who may not log in
  LaneFull,  // not checked: its lane or its user's share was full
  Withdrawn  // not checked: its login was withdrawn (its client gone) before its turn
};
// Where a login's check waits in the gate: its lane, whose share of the Known lane it takes (a user
// name, any case; empty: the gate's own), and what withdraws it while it waits (empty: nothing;
// asked every PasswordWithdrawPollMs without any lock of the gate, true withdraws it), whether
// it is a Low check of the Known lane, and whether it is an administrator's (taken first when not Low).
struct TNOXPasswordPlace {
  TNOXPasswordLane Lane = TNOXPasswordLane::Known;
  String Share;
  std::function<bool()> Withdrawn;
  bool Low = false;
  bool Administrator = false;
};

// The key of UserName among users' shares and counts: its first 128 characters without trailing
// blanks, in upper case (empty: no name).
String LoginNameKey(StringView UserName);
// Verifier of Password (trailing blanks dropped): an "$argon2id$" text with its own random salt.
String MakePasswordVerifier(StringView Password);
// A verifier of the built-in Administrator's first password: made once per process for each such
// password and shared by every configuration the process builds, so opening a session hashes nothing.
String BuiltInPasswordVerifier(StringView Password);
// Sets the cost of the password hashes the process makes, which is also the only cost of the
// verifiers it checks (Operations passes over MemoryBytes; the interactive cost of 2 passes over
// 64 MB until set). Called before the first hash: tests lower it, the programs keep the default.
void SetPasswordHashCost(uint64_t Operations, size_t MemoryBytes);
// How many password hashes (verifiers made or checked) this process has run so far.
int64_t PasswordHashesRun();
// The most password hashes this process has run at once so far.
int32_t PasswordHashPeak();
// How many password hashes of Lane are in line now, running or waiting.
int32_t PasswordHashesInLane(TNOXPasswordLane Lane);
// How many checks of the Known lane's share of UserName are in line now, running or waiting.
int32_t PasswordHashesOfShare(StringView UserName);
// For tests: Hook (empty: none) runs in each password hash's place in the line, before it hashes,
// with the hash's lane and share key; a hook that waits holds that place.
void SetPasswordHashHook(std::function<void(TNOXPasswordLane, const String&)> Hook);
// True when Stored is a verifier rather than a password kept in clear.
bool IsPasswordVerifier(StringView Stored);
// True when Password (trailing blanks not significant, case significant) matches Stored, a
// verifier or a clear password of an older engine; an empty Stored, a Password of blanks only, or a
// verifier with other cost parameters than this engine's, matches nothing.
bool VerifyPassword(StringView Stored, StringView Password);
// Makes the verifier that CheckLoginPassword checks a Stored that can match nothing against (at
// the current cost), so that the first such check costs no more than any other.
void PrepareLoginChecks();
// A login's check of Password against Stored as VerifyPassword matches it, waiting at Place. A Stored that
// can match nothing (empty: a name without a user or a user who may not log in; a verifier of
// another cost) costs one hash all the same, against a verifier nobody's password matches, and so
// does a clear password of an older engine before it is compared, so the time of the answer does
// not tell which it was.
TNOXPasswordCheck CheckLoginPassword(StringView Stored, StringView Password, const TNOXPasswordPlace& Place);

// The authorization generation: it moves on whenever users, roles or role grants change, and a
// cache of authorization objects or privilege masks is valid only for the generation it was made in.
uint64_t GetAuthorizationGeneration();
void NoteAuthorizationChange();

// A cached reference to a user or role, good only in the authorization generation it was taken in
// (a later change of the lists may have freed the object).
template <typename T>
class TNOXAuthorizationRef {
public:
  // The cached object, or nullptr when none is cached or the cache is stale.
  T* Get() const { return FObject && FGeneration == GetAuthorizationGeneration() ? FObject : nullptr; }
  void Set(T* Value) {
    FObject = Value;
    FGeneration = GetAuthorizationGeneration();
  }
  void Clear() { FObject = nullptr; }

private:
  T* FObject = nullptr;
  uint64_t FGeneration = 0;
};

class TNOXUser;
class TNOXAuthorization;

// The user called Name in Root's configuration, or nullptr.
TNOXUser* FindUser(TNOXConfigObject* Root, StringView Name);
// The user or role called Name in Root's configuration, or nullptr.
TNOXAuthorization* FindAuthorization(TNOXConfigObject* Root, StringView Name);
// The user called Name, else the System user (nullptr outside a configuration).
TNOXUser* FindUserOrSystem(TNOXConfigObject* Root, StringView Name);

// The optional CREATE clauses of a described object: CR LF DESCRIPTION '...' when Description is
// not empty, then CR LF ATTRIBUTES '...' when Attributes is not empty (texts trimmed, quotes doubled).
String DescriptiveClauses(StringView Description, StringView Attributes);

// The common base of users and roles.
class TNOXAuthorization : public TNOXLockableConfigObject {
public:
  explicit TNOXAuthorization(TNOXConfigObject* OwnerConfig);

  String GetTypeName() const override;
  bool GetUseAttributes() const override { return true; }
  // The identifier rule, with dots allowed after the first character.
  bool IsValidIdentifier(StringView Name) const override;
  // Asks the users, roles, databases, jobs and stores lists to register what names this one.
  void DoUpdateDependencies() override;
  // Passes the rename to the same lists.
  void DoAlterDependencies(StringView NewName) override;
  // Passes the drop to the same lists.
  void DoDropDependencies() override;

private:
  template <typename Fn>
  void ForEachReferencingList(Fn&& Call);
};

class TNOXUser : public TNOXAuthorization {
public:
  explicit TNOXUser(TNOXConfigObject* OwnerConfig);
  ~TNOXUser() override;

  // Keeps a verifier of Value and stamps PasswordChanged; raises 100 for a Value that is empty or
  // blanks only; a Value that the stored password already matches changes nothing.
  void SetPassword(StringView Value);
  // SetPassword for the built-in Administrator of a configuration being built: keeps the shared
  // BuiltInPasswordVerifier of Value.
  void SetBuiltInPassword(StringView Value);
  // The text shown for the password wherever a user is shown (its CREATE text, the "Users"
  // information table), also when the engine settings allow showing passwords: only a verifier is kept.
  static constexpr StringView DisplayPassword() { return u"<Password>"; }
  // Local timestamp of the last password change; 0 when never changed.
  int64_t PasswordChanged() const { return FPasswordChanged; }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool Value);
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  TNOXUserRoles& UserRoles() { return *FUserRoles; }

  // The verifier a login of the user checks: empty for System and a disabled user, whom no
  // password logs in.
  String LoginVerifier() const;
  // True only for an enabled user other than System whose password matches LoginPassword (checked
  // in the Known lane).
  bool Login(StringView LoginPassword);
  // Whether Role is granted to the user.
  bool HasBeenGrantedRole(const TNOXRole* Role) const;
  // Grants RoleToGrant by EffectiveUser unless already granted.
  void GrantRole(TNOXUser* EffectiveUser, TNOXRole* RoleToGrant);
  // Takes RoleToRevoke back when granted.
  void RevokeRole(TNOXRole* RoleToRevoke);

  String GetTypeName() const override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  // Copies the lockable part, the password, its timestamp, Disabled, MaxSessionCount and the roles.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // Writes the record; a password kept in clear becomes a verifier first (full form only).
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;

private:
  // Refuses a blank Value (100), then keeps Verifier(Value) and stamps PasswordChanged.
  void KeepVerifier(StringView Value, String (*Verifier)(StringView));

  String FPassword;  // a verifier, or a clear password loaded from an older configuration
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = 4096;
  std::unique_ptr<TNOXUserRoles> FUserRoles;
};

class TNOXRole : public TNOXAuthorization {
public:
  explicit TNOXRole(TNOXConfigObject* OwnerConfig);

  String GetTypeName() const override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
};

// One role granted to one user; held in the user's UserRoles.
class TNOXUserRole : public TNOXConfigObject {
public:
  explicit TNOXUserRole(TNOXConfigObject* OwnerConfig);

  // The granted role; raises 401 when it no longer exists.
  TNOXRole* Role() const;
  void SetRole(TNOXRole* Value);
  int32_t RoleID() const { return FRoleID; }
  // The user who granted the role; System when that user no longer exists.
  TNOXUser* GrantedBy() const;
  void SetGrantedBy(TNOXUser* Value);
  const String& GrantedByName() const { return FGrantedByName; }
  // The user that holds the grant (the owner of the list), or nullptr.
  TNOXUser* Grantee() const;

  // The granted role's name.
  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Reads the record; the role ID it names counts among the root's IDs in use.
  void Load(TNOXMemoryStream& Stream) override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

private:
  void SetRoleID(int32_t Value);
  void SetGrantedByName(StringView Value);

  mutable TNOXAuthorizationRef<TNOXRole> FRole;
  int32_t FRoleID = 0;
  mutable TNOXAuthorizationRef<TNOXUser> FGrantedBy;
  String FGrantedByName;
};

// The roles granted to one user; two grants are the same when they grant the same role.
class TNOXUserRoles : public TNOXConfigObjects {
public:
  explicit TNOXUserRoles(TNOXConfigObject* OwnerConfig);

  TNOXUserRole* UserRole(int32_t Index) const { return static_cast<TNOXUserRole*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  bool SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) override;
  void Changed() override;
};

// The common base of the users and roles lists: one name space over both lists, the name rule of
// authorizations, and the authorization list and generation kept up to date.
class TNOXAuthorizationList : public TNOXConfigObjects {
public:
  // Checks this list, then the other one.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // Also refuses a name the other list holds.
  void CheckRename(TNOXConfigObject* ObjectToRename, StringView NewName) override;
  // The rule of authorization names, which renames are checked against.
  bool IsValidIdentifier(StringView Name) const override;
  // Moves the authorization generation on and refreshes the authorization list.
  void Changed() override;

protected:
  explicit TNOXAuthorizationList(TNOXConfigObject* OwnerConfig);
  // The list that shares the name space with this one (roles for users, users for roles).
  virtual TNOXConfigObjects* GetOtherList() const = 0;

private:
  bool FCheckingDuplicates = false;
};

// The users of a configuration (at most 4,096).
class TNOXUsers : public TNOXAuthorizationList {
public:
  explicit TNOXUsers(TNOXConfigObject* OwnerConfig);

  TNOXUser* User(int32_t Index) const { return static_cast<TNOXUser*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  int32_t GetMaxCount() const override;

protected:
  TNOXConfigObjects* GetOtherList() const override;
};

// The roles of a configuration.
class TNOXRoles : public TNOXAuthorizationList {
public:
  explicit TNOXRoles(TNOXConfigObject* OwnerConfig);

  TNOXRole* Role(int32_t Index) const { return static_cast<TNOXRole*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;

protected:
  TNOXConfigObjects* GetOtherList() const override;
};

// All users, then all roles, in list order; refers to them without owning them.
class TNOXAuthorizations : public TNOXConfigObjects {
public:
  explicit TNOXAuthorizations(TNOXConfigObject* OwnerConfig);

  TNOXAuthorization* Authorization(int32_t Index) const { return static_cast<TNOXAuthorization*>(Objects(Index)); }
  String GetTypeName() const override;
  bool GetDefaultOwnsObjects() const override { return false; }
  // Clears the list and adds every user of Users, then every role of Roles.
  void Refresh(TNOXUsers& Users, TNOXRoles& Roles);
};

}  // namespace nox
