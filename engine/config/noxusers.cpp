// Users, roles, role grants, the authorization lists, password verifiers and the authorization
// generation. The record layouts are described in noxusers.h.
#include "noxusers.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "noxconfigservices.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr StringView SVerifierPrefix = u"$argon2";
constexpr int32_t MaxUserCount = 4096;
constexpr int64_t PasswordChangedVersion = 20400;

std::atomic<uint64_t> AuthorizationGeneration{1};

// The cost of the hashes the process makes and of the only verifiers it checks.
std::atomic<uint64_t> HashOperations{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<size_t> HashMemoryBytes{crypto_pwhash_MEMLIMIT_INTERACTIVE};

// UTF-8 of a password without its trailing blanks; wiped when it goes out of scope.
class TSecretUtf8 {
public:
  explicit TSecretUtf8(StringView Text) : FText(ToUtf8(TrimRightChar(Text, u' '))) {}
  ~TSecretUtf8() { sodium_memzero(FText.data(), FText.size()); }
  TSecretUtf8(const TSecretUtf8&) = delete;
  TSecretUtf8& operator=(const TSecretUtf8&) = delete;
  const char* Data() const { return FText.data(); }
  unsigned long long Size() const { return FText.size(); }

private:
  std::string FText;
};

void EnsureSodium() {
  if (sodium_init() < 0) throw Exception(MsgPasswordLibraryInit);
}

// Lets at most PasswordHashLimit password hashes run at once, in two lanes that each wait their
// turn in the order they came: a Known hash takes any free place before a waiting Unknown one; an
// Unknown hash runs only while fewer than UnknownLaneHashLimit of its lane run, and finds no place
// in line once UnknownLaneChecks of its lane are in it. Records the most that ran at once.
class TPasswordHashGate {
public:
  // Runs Hash in Lane when its turn comes: true; false without running it when Lane is full.
  template <typename Fn>
  bool Run(TNOXPasswordLane Lane, Fn&& Hash) {
    if (!Enter(Lane)) return false;
    const TLeave Leaving{*this, Lane};
    RunHook(Lane);
    Hash();
    return true;
  }
  // How many hashes have been let in so far.
  int64_t Admitted() {
    std::lock_guard<std::mutex> Hold(FLock);
    return int64_t(FLanes[0].Admitted + FLanes[1].Admitted);
  }
  // The most that ran at once so far.
  int32_t Peak() {
    std::lock_guard<std::mutex> Hold(FLock);
    return FPeak;
  }
  // See PasswordHashesInLane.
  int32_t InLane(TNOXPasswordLane Lane) {
    std::lock_guard<std::mutex> Hold(FLock);
    const TLane& Of = LaneOf(Lane);
    return int32_t(Of.Waiting()) + Of.Running;
  }
  // See SetPasswordHashHook.
  void SetHook(std::function<void(TNOXPasswordLane)> Hook) {
    std::lock_guard<std::mutex> Hold(FLock);
    FHook = std::move(Hook);
  }

private:
  struct TLane {
    uint64_t NextTicket = 0;
    uint64_t Admitted = 0;
    int32_t Running = 0;
    // Tickets handed out and not yet let in.
    uint64_t Waiting() const { return NextTicket - Admitted; }
  };
  struct TLeave {
    TPasswordHashGate& Gate;
    TNOXPasswordLane Lane;
    ~TLeave() { Gate.Leave(Lane); }
  };

  TLane& LaneOf(TNOXPasswordLane Lane) { return FLanes[Lane == TNOXPasswordLane::Known ? 0 : 1]; }
  // Whether a hash of Lane may start now; FLock is held.
  bool HasPlace(TNOXPasswordLane Lane) {
    if (FRunning >= PasswordHashLimit) return false;
    return Lane == TNOXPasswordLane::Known ||
           (LaneOf(TNOXPasswordLane::Known).Waiting() == 0 && LaneOf(Lane).Running < UnknownLaneHashLimit);
  }
  bool Enter(TNOXPasswordLane Lane) {
    std::unique_lock<std::mutex> Hold(FLock);
    TLane& Mine = LaneOf(Lane);
    if (Lane == TNOXPasswordLane::Unknown && Mine.Waiting() + Mine.Running >= uint64_t(UnknownLaneChecks))
      return false;
    const uint64_t Ticket = Mine.NextTicket++;
    FTurn.wait(Hold, [&] { return Ticket == Mine.Admitted && HasPlace(Lane); });
    ++Mine.Admitted;
    ++Mine.Running;
    FPeak = std::max(FPeak, ++FRunning);
    // The next in line, of either lane, may have a place too.
    FTurn.notify_all();
    return true;
  }
  void Leave(TNOXPasswordLane Lane) {
    {
      std::lock_guard<std::mutex> Hold(FLock);
      --LaneOf(Lane).Running;
      --FRunning;
    }
    FTurn.notify_all();
  }
  void RunHook(TNOXPasswordLane Lane) {
    std::function<void(TNOXPasswordLane)> Hook;
    {
      std::lock_guard<std::mutex> Hold(FLock);
      Hook = FHook;
    }
    if (Hook) Hook(Lane);
  }

  std::mutex FLock;
  std::condition_variable FTurn;
  std::array<TLane, 2> FLanes;
  int32_t FRunning = 0;
  int32_t FPeak = 0;
  std::function<void(TNOXPasswordLane)> FHook;
};

TPasswordHashGate& HashGate() {
  static TPasswordHashGate Gate;
  return Gate;
}

// The built-in Administrator's verifiers made so far, under a keyed digest of their password (the
// key is the process's own), so that the passwords themselves are not kept.
class TBuiltInVerifiers {
public:
  TBuiltInVerifiers() { crypto_generichash_keygen(FKey.data()); }

  String Get(StringView Password) {
    TDigest Digest;
    {
      const TSecretUtf8 Secret(Password);
      crypto_generichash(Digest.data(), Digest.size(), reinterpret_cast<const unsigned char*>(Secret.Data()),
                         Secret.Size(), FKey.data(), FKey.size());
    }
    std::lock_guard<std::mutex> Hold(FLock);
    auto Found = FVerifiers.find(Digest);
    if (Found == FVerifiers.end()) Found = FVerifiers.emplace(Digest, MakePasswordVerifier(Password)).first;
    return Found->second;
  }

private:
  using TDigest = std::array<unsigned char, crypto_generichash_BYTES>;
  std::array<unsigned char, crypto_generichash_KEYBYTES> FKey;
  std::mutex FLock;
  std::map<TDigest, String> FVerifiers;
};

// The system user's name, or empty outside a configuration.
String SystemUserName(const TNOXConfigObject* Object) {
  TNOXConfigServices* S = ObjectServices(Object);
  TNOXUser* System = S ? S->GetSystemUser() : nullptr;
  return System ? System->GetName() : String();
}

}  // namespace

// --- password verifiers ---

String MakePasswordVerifier(StringView Password) {
  EnsureSodium();
  TSecretUtf8 Secret(Password);
  char Verifier[crypto_pwhash_STRBYTES];
  int Made = -1;
  HashGate().Run(TNOXPasswordLane::Known, [&] {
    Made = crypto_pwhash_str(Verifier, Secret.Data(), Secret.Size(), HashOperations.load(), HashMemoryBytes.load());
  });
  if (Made != 0) throw Exception(MsgPasswordVerifier);
  return FromUtf8(Verifier);
}

String BuiltInPasswordVerifier(StringView Password) {
  EnsureSodium();
  static TBuiltInVerifiers Verifiers;
  return Verifiers.Get(Password);
}

void SetPasswordHashCost(uint64_t Operations, size_t MemoryBytes) {
  HashOperations.store(Operations);
  HashMemoryBytes.store(MemoryBytes);
}

int64_t PasswordHashesRun() { return HashGate().Admitted(); }

int32_t PasswordHashPeak() { return HashGate().Peak(); }

int32_t PasswordHashesInLane(TNOXPasswordLane Lane) { return HashGate().InLane(Lane); }

void SetPasswordHashHook(std::function<void(TNOXPasswordLane)> Hook) { HashGate().SetHook(std::move(Hook)); }

bool IsPasswordVerifier(StringView Stored) { return Stored.substr(0, SVerifierPrefix.size()) == SVerifierPrefix; }

namespace {

// Whether Verifier has this engine's own cost parameters: only those are checked, as the
// parameters come from the file and foreign ones could make the check allocate or compute without
// bound.
bool HasOwnCost(const std::string& Verifier) {
  return crypto_pwhash_str_needs_rehash(Verifier.c_str(), HashOperations.load(), HashMemoryBytes.load()) == 0;
}

// A verifier at the current cost of a random password nobody knows: made once for each cost (out of
// any lock, a second one made meanwhile giving way to the first).
std::string MatchlessVerifier() {
  static std::mutex Lock;
  static std::string Kept;
  {
    std::lock_guard<std::mutex> Hold(Lock);
    if (!Kept.empty() && HasOwnCost(Kept)) return Kept;
  }
  std::array<unsigned char, 32> Random;
  randombytes_buf(Random.data(), Random.size());
  std::array<char, 2 * 32 + 1> Password;
  sodium_bin2hex(Password.data(), Password.size(), Random.data(), Random.size());
  const std::string Made = ToUtf8(MakePasswordVerifier(FromUtf8(Password.data())));
  sodium_memzero(Password.data(), Password.size());
  std::lock_guard<std::mutex> Hold(Lock);
  if (Kept.empty() || !HasOwnCost(Kept)) Kept = Made;
  return Kept;
}

// Hashes Password against Verifier in Lane: whether it matches, or LaneFull.
TNOXPasswordCheck RunCheck(const std::string& Verifier, StringView Password, TNOXPasswordLane Lane) {
  TSecretUtf8 Secret(Password);
  int Verified = -1;
  const auto Verify = [&] { Verified = crypto_pwhash_str_verify(Verifier.c_str(), Secret.Data(), Secret.Size()); };
  if (!HashGate().Run(Lane, Verify)) return TNOXPasswordCheck::LaneFull;
  return Verified == 0 ? TNOXPasswordCheck::Matched : TNOXPasswordCheck::Refused;
}

}  // namespace

bool VerifyPassword(StringView Stored, StringView Password) {
  // Trailing blanks do not count, so a password of blanks only is a blank one.
  if (Stored.empty() || TrimRightChar(Password, u' ').empty()) return false;
  if (!IsPasswordVerifier(Stored)) return TrimRightChar(Stored, u' ') == TrimRightChar(Password, u' ');
  EnsureSodium();
  const std::string Verifier = ToUtf8(Stored);
  return HasOwnCost(Verifier) && RunCheck(Verifier, Password, TNOXPasswordLane::Known) == TNOXPasswordCheck::Matched;
}

void PrepareLoginChecks() {
  EnsureSodium();
  MatchlessVerifier();
}

TNOXPasswordCheck CheckLoginPassword(StringView Stored, StringView Password, TNOXPasswordLane Lane) {
  // A blank password is refused unhashed for every name alike.
  if (TrimRightChar(Password, u' ').empty()) return TNOXPasswordCheck::Refused;
  EnsureSodium();
  const std::string Verifier = ToUtf8(Stored);
  if (HasOwnCost(Verifier)) return RunCheck(Verifier, Password, Lane);
  const TNOXPasswordCheck Check = RunCheck(MatchlessVerifier(), Password, Lane);
  if (Check == TNOXPasswordCheck::LaneFull) return Check;
  // A clear password of an older engine is compared after the same hash as any other check, so that
  // its quick answer does not tell that the name has a user.
  const bool Clear = !Stored.empty() && !IsPasswordVerifier(Stored);
  return Clear && VerifyPassword(Stored, Password) ? TNOXPasswordCheck::Matched : TNOXPasswordCheck::Refused;
}

// --- authorization generation ---

uint64_t GetAuthorizationGeneration() { return AuthorizationGeneration.load(std::memory_order_acquire); }

void NoteAuthorizationChange() { AuthorizationGeneration.fetch_add(1, std::memory_order_acq_rel); }

TNOXUser* FindUser(TNOXConfigObject* Root, StringView Name) {
  TNOXConfigServices* S = ConfigServices(Root);
  TNOXUsers* Users = S ? S->GetUsers() : nullptr;
  return Users ? static_cast<TNOXUser*>(Users->FindByName(Name, false)) : nullptr;
}

TNOXAuthorization* FindAuthorization(TNOXConfigObject* Root, StringView Name) {
  TNOXConfigServices* S = ConfigServices(Root);
  TNOXAuthorizations* All = S ? S->GetAuthorizations() : nullptr;
  return All ? static_cast<TNOXAuthorization*>(All->FindByName(Name, false)) : nullptr;
}

TNOXUser* FindUserOrSystem(TNOXConfigObject* Root, StringView Name) {
  if (TNOXUser* User = FindUser(Root, Name)) return User;
  TNOXConfigServices* S = ConfigServices(Root);
  return S ? S->GetSystemUser() : nullptr;
}

String DescriptiveClauses(StringView Description, StringView Attributes) {
  String Result;
  if (!Description.empty()) Result += u"\r\nDESCRIPTION " + QuoteText(TrimDescription(Description), u'\'');
  if (!Attributes.empty()) Result += u"\r\nATTRIBUTES " + QuoteText(TrimDescription(Attributes), u'\'');
  return Result;
}

// --- TNOXAuthorization ---

TNOXAuthorization::TNOXAuthorization(TNOXConfigObject* OwnerConfig) : TNOXLockableConfigObject(OwnerConfig) {}

String TNOXAuthorization::GetTypeName() const { return u"authorization"; }

bool TNOXAuthorization::IsValidIdentifier(StringView Name) const { return IsValidQualifiedIdentifier(Name); }

template <typename Fn>
void TNOXAuthorization::ForEachReferencingList(Fn&& Call) {
  TNOXConfigServices* S = ObjectServices(this);
  if (!S) return;
  TNOXConfigObjects* Lists[] = {S->GetUsers(), S->GetRoles(), S->GetDatabases(), S->GetJobs(), S->GetStores()};
  for (TNOXConfigObjects* List : Lists)
    if (List) Call(*List);
}

void TNOXAuthorization::DoUpdateDependencies() {
  ForEachReferencingList([this](TNOXConfigObjects& List) { List.RegisterDependency(this); });
}

void TNOXAuthorization::DoAlterDependencies(StringView NewName) {
  NoteAuthorizationChange();
  ForEachReferencingList([this, NewName](TNOXConfigObjects& List) { List.ReferenceRenamed(this, NewName); });
}

void TNOXAuthorization::DoDropDependencies() {
  ForEachReferencingList([this](TNOXConfigObjects& List) { List.ReferenceDropped(this); });
  NoteAuthorizationChange();
}

// --- TNOXUser ---

TNOXUser::TNOXUser(TNOXConfigObject* OwnerConfig)
    : TNOXAuthorization(OwnerConfig), FUserRoles(std::make_unique<TNOXUserRoles>(OwnerConfig)) {
  FUserRoles->SetParent(this);
}

TNOXUser::~TNOXUser() = default;

String TNOXUser::GetTypeName() const { return u"user"; }

void TNOXUser::SetPassword(StringView Value) {
  if (VerifyPassword(FPassword, Value)) return;
  KeepVerifier(Value, MakePasswordVerifier);
}

void TNOXUser::SetBuiltInPassword(StringView Value) { KeepVerifier(Value, BuiltInPasswordVerifier); }

void TNOXUser::KeepVerifier(StringView Value, String (*Verifier)(StringView)) {
  if (TrimRightChar(Value, u' ').empty()) MetadataError(RsnBlankPassword, 0, 0);
  FPassword = Verifier(Value);
  FPasswordChanged = CurrentTimeStamp(false);
  SetModified(true);
}

void TNOXUser::SetDisabled(bool Value) {
  if (Value == FDisabled) return;
  FDisabled = Value;
  SetModified(true);
}

void TNOXUser::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TNOXUser::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

String TNOXUser::LoginVerifier() const {
  TNOXConfigServices* S = ObjectServices(this);
  if (SystemObject() || (S && S->GetSystemUser() == this) || FDisabled) return String();
  return FPassword;
}

bool TNOXUser::Login(StringView LoginPassword) {
  return CheckLoginPassword(LoginVerifier(), LoginPassword, TNOXPasswordLane::Known) == TNOXPasswordCheck::Matched;
}

bool TNOXUser::HasBeenGrantedRole(const TNOXRole* Role) const {
  if (!Role) return false;
  for (int32_t i = 0; i < FUserRoles->Count(); ++i)
    if (FUserRoles->UserRole(i)->RoleID() == Role->ID()) return true;
  return false;
}

void TNOXUser::GrantRole(TNOXUser* EffectiveUser, TNOXRole* RoleToGrant) {
  if (HasBeenGrantedRole(RoleToGrant)) return;
  auto Grant = std::make_unique<TNOXUserRole>(Config());
  Grant->SetRole(RoleToGrant);
  Grant->SetGrantedBy(EffectiveUser);
  FUserRoles->Add(Grant.get());
  Grant.release();
}

void TNOXUser::RevokeRole(TNOXRole* RoleToRevoke) {
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    TNOXUserRole* Grant = FUserRoles->UserRole(i);
    if (Grant->RoleID() != RoleToRevoke->ID()) continue;
    FUserRoles->Remove(Grant);
    delete Grant;
    return;
  }
}

void TNOXUser::SetSystemObject(bool Value) {
  TNOXAuthorization::SetSystemObject(Value);
  FUserRoles->SetSystemObject(Value);
}

void TNOXUser::SetTemporary(bool Value) {
  TNOXAuthorization::SetTemporary(Value);
  FUserRoles->SetTemporary(Value);
}

void TNOXUser::SetTemporaryForSession(bool Value) {
  TNOXAuthorization::SetTemporaryForSession(Value);
  FUserRoles->SetTemporaryForSession(Value);
}

void TNOXUser::RegisterDependency(TNOXConfigObject* ReferencedObject) { FUserRoles->RegisterDependency(ReferencedObject); }

void TNOXUser::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  FUserRoles->ReferenceRenamed(ReferencedObject, NewName);
}

void TNOXUser::ReferenceDropped(TNOXConfigObject* ReferencedObject) { FUserRoles->ReferenceDropped(ReferencedObject); }

int64_t TNOXUser::GetMemorySize() {
  return TNOXAuthorization::GetMemorySize() + 2 * static_cast<int64_t>(FPassword.size()) + FUserRoles->GetMemorySize();
}

int64_t TNOXUser::GetMemoryCount() { return TNOXAuthorization::GetMemoryCount() + FUserRoles->GetMemoryCount(); }

void TNOXUser::Reset() {
  TNOXAuthorization::Reset();
  FUserRoles->Reset();
}

void TNOXUser::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXAuthorization::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXUser*>(FromObject);
  if (!From) return;
  FPassword = From->FPassword;
  FPasswordChanged = From->FPasswordChanged;
  FDisabled = From->FDisabled;
  FMaxSessionCount = From->FMaxSessionCount;
  FUserRoles->Assign(From->FUserRoles.get(), CopyReferences);
}

void TNOXUser::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXAuthorization::Save(Stream, CRCOnly);
  if (!CRCOnly) {
    if (!FPassword.empty() && !IsPasswordVerifier(FPassword)) FPassword = MakePasswordVerifier(FPassword);
    Stream.WriteString(FPassword);
  }
  Stream.WriteLargeInt(FPasswordChanged);
  Stream.WriteBoolean(FDisabled);
  Stream.WriteInteger(FLockSlot);
  Stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(Stream, CRCOnly);
}

void TNOXUser::Load(TNOXMemoryStream& Stream) {
  TNOXAuthorization::Load(Stream);
  FPassword = Stream.ReadString();
  FPasswordChanged = GetConfigVersion() >= PasswordChangedVersion ? Stream.ReadLargeInt() : 0;
  FDisabled = Stream.ReadBoolean();
  FLockSlot = Stream.ReadInteger();
  // The slot places the user's locks in the lock file: outside 1..4,096 they would overlap other areas.
  if (FLockSlot < 1 || FLockSlot > MaxUserCount) MetadataError(FormatMsg(RsnInvalidLockSlot, {IntegerToStr(FLockSlot)}), 0, 0);
  FMaxSessionCount = Stream.ReadInteger();
  FUserRoles->Load(Stream);
}

String TNOXUser::GetCreateSQL(bool, bool, bool) {
  return u"CREATE USER " + QuoteText(GetName(), u'"') + u"\r\nPASSWORD '" + String(DisplayPassword()) + u"'" +
         DescriptiveClauses(Description(), Attributes());
}

String TNOXUser::GetDropSQL(bool, bool) { return u"DROP USER " + QuoteText(GetName(), u'"'); }

int64_t TNOXUser::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::User, LockType, FLockSlot).Offset;
}

int64_t TNOXUser::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::User, LockType, FLockSlot).Length;
}

// --- TNOXRole ---

TNOXRole::TNOXRole(TNOXConfigObject* OwnerConfig) : TNOXAuthorization(OwnerConfig) {}

String TNOXRole::GetTypeName() const { return u"role"; }

String TNOXRole::GetCreateSQL(bool, bool, bool) {
  return u"CREATE ROLE " + QuoteText(GetName(), u'"') + DescriptiveClauses(Description(), Attributes());
}

String TNOXRole::GetDropSQL(bool, bool) { return u"DROP ROLE " + QuoteText(GetName(), u'"'); }

// --- TNOXUserRole ---

TNOXUserRole::TNOXUserRole(TNOXConfigObject* OwnerConfig) : TNOXConfigObject(OwnerConfig) {}

String TNOXUserRole::GetTypeName() const { return u"granted role"; }

TNOXRole* TNOXUserRole::Role() const {
  if (TNOXRole* Cached = FRole.Get()) return Cached;
  TNOXConfigServices* S = ObjectServices(this);
  TNOXRoles* Roles = S ? S->GetRoles() : nullptr;
  if (!Roles)
    throw ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, u"role", IntegerToStr(FRoleID), u"", u""));
  FRole.Set(static_cast<TNOXRole*>(Roles->FindByID(FRoleID, true)));
  return FRole.Get();
}

void TNOXUserRole::SetRole(TNOXRole* Value) {
  FRole.Set(Value);
  SetRoleID(Value->ID());
}

void TNOXUserRole::SetRoleID(int32_t Value) {
  if (Value == FRoleID) return;
  FRoleID = Value;
  SetModified(true);
}

TNOXUser* TNOXUserRole::GrantedBy() const {
  if (TNOXUser* Cached = FGrantedBy.Get()) return Cached;
  FGrantedBy.Set(FindUserOrSystem(Config(), FGrantedByName));
  return FGrantedBy.Get();
}

void TNOXUserRole::SetGrantedBy(TNOXUser* Value) {
  FGrantedBy.Set(Value);
  SetGrantedByName(Value->GetName());
}

void TNOXUserRole::SetGrantedByName(StringView Value) {
  FGrantedBy.Clear();
  if (SameTextIgnoreCase(Value, FGrantedByName)) return;
  FGrantedByName = String(Value);
  SetModified(true);
}

TNOXUser* TNOXUserRole::Grantee() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXUser*>(List->Parent()) : nullptr;
}

String TNOXUserRole::GetName() const { return Role()->GetName(); }

void TNOXUserRole::ResetReferences() {
  TNOXConfigObject::ResetReferences();
  FRole.Clear();
  FGrantedBy.Clear();
}

void TNOXUserRole::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  const bool IsRole = dynamic_cast<TNOXRole*>(ReferencedObject) && ReferencedObject->ID() == FRoleID;
  const bool IsGrantor =
      dynamic_cast<TNOXUser*>(ReferencedObject) && SameTextIgnoreCase(ReferencedObject->GetName(), FGrantedByName);
  if (!IsRole && !IsGrantor) return;
  if (TNOXUser* User = Grantee()) ReferencedObject->Dependencies().Add(User);
}

void TNOXUserRole::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  if (dynamic_cast<TNOXUser*>(ReferencedObject) && SameTextIgnoreCase(ReferencedObject->GetName(), FGrantedByName))
    SetGrantedByName(NewName);
}

void TNOXUserRole::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  if (dynamic_cast<TNOXUser*>(ReferencedObject) && SameTextIgnoreCase(ReferencedObject->GetName(), FGrantedByName))
    SetGrantedByName(SystemUserName(this));
}

int64_t TNOXUserRole::GetMemorySize() {
  return TNOXConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FGrantedByName.size());
}

void TNOXUserRole::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXUserRole*>(FromObject);
  if (!From) return;
  FRole.Clear();
  FGrantedBy.Clear();
  FRoleID = From->FRoleID;
  FGrantedByName = From->FGrantedByName;
}

void TNOXUserRole::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FRoleID);
  Stream.WriteString(FGrantedByName);
}

void TNOXUserRole::Load(TNOXMemoryStream& Stream) {
  TNOXConfigObject::Load(Stream);
  FRoleID = Stream.ReadInteger();
  // The role's ID counts as in use: a stored LastID below it would hand it to the next new role,
  // which this user would then hold without a grant.
  if (Config()) Config()->NoteLoadedID(FRoleID);
  FGrantedByName = Stream.ReadString();
  FRole.Clear();
  FGrantedBy.Clear();
}

String TNOXUserRole::GetCreateSQL(bool, bool, bool) {
  TNOXUser* User = Grantee();
  return u"GRANT " + QuoteText(GetName(), u'"') + u" TO " + QuoteText(User ? User->GetName() : String(), u'"');
}

String TNOXUserRole::GetDropSQL(bool, bool) {
  TNOXUser* User = Grantee();
  return u"REVOKE " + QuoteText(GetName(), u'"') + u" FROM " + QuoteText(User ? User->GetName() : String(), u'"');
}

// --- TNOXUserRoles ---

TNOXUserRoles::TNOXUserRoles(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}

String TNOXUserRoles::GetTypeName() const { return u"granted role"; }

TNOXConfigObject* TNOXUserRoles::CreateObject() { return new TNOXUserRole(Config()); }

bool TNOXUserRoles::SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) {
  return static_cast<TNOXUserRole*>(Object1)->RoleID() == static_cast<TNOXUserRole*>(Object2)->RoleID();
}

void TNOXUserRoles::Changed() { NoteAuthorizationChange(); }

// --- TNOXAuthorizationList ---

TNOXAuthorizationList::TNOXAuthorizationList(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig) {}

void TNOXAuthorizationList::CheckDuplicateName(TNOXConfigObject* NewObject) {
  if (FCheckingDuplicates) return;
  FCheckingDuplicates = true;
  try {
    TNOXConfigObjects::CheckDuplicateName(NewObject);
    if (TNOXConfigObjects* Other = GetOtherList()) Other->CheckDuplicateName(NewObject);
  } catch (...) {
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TNOXAuthorizationList::CheckRename(TNOXConfigObject* ObjectToRename, StringView NewName) {
  TNOXConfigObjects::CheckRename(ObjectToRename, NewName);
  TNOXConfigObjects* Other = GetOtherList();
  if (TNOXConfigObject* Existing = Other ? Other->FindByName(NewName, false) : nullptr) Other->AlreadyExistsError(Existing);
}

bool TNOXAuthorizationList::IsValidIdentifier(StringView Name) const { return IsValidQualifiedIdentifier(Name); }

void TNOXAuthorizationList::Changed() {
  NoteAuthorizationChange();
  if (TNOXConfigServices* S = ObjectServices(this)) S->RefreshAuthorizations();
}

// --- TNOXUsers ---

TNOXUsers::TNOXUsers(TNOXConfigObject* OwnerConfig) : TNOXAuthorizationList(OwnerConfig) {}

String TNOXUsers::GetTypeName() const { return u"user"; }

TNOXConfigObject* TNOXUsers::CreateObject() { return new TNOXUser(Config()); }

int32_t TNOXUsers::GetMaxCount() const { return MaxUserCount; }

TNOXConfigObjects* TNOXUsers::GetOtherList() const {
  TNOXConfigServices* S = ObjectServices(this);
  return S ? S->GetRoles() : nullptr;
}

// --- TNOXRoles ---

TNOXRoles::TNOXRoles(TNOXConfigObject* OwnerConfig) : TNOXAuthorizationList(OwnerConfig) {}

String TNOXRoles::GetTypeName() const { return u"role"; }

TNOXConfigObject* TNOXRoles::CreateObject() { return new TNOXRole(Config()); }

TNOXConfigObjects* TNOXRoles::GetOtherList() const {
  TNOXConfigServices* S = ObjectServices(this);
  return S ? S->GetUsers() : nullptr;
}

// --- TNOXAuthorizations ---

TNOXAuthorizations::TNOXAuthorizations(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig, false) {}

String TNOXAuthorizations::GetTypeName() const { return u"authorization"; }

void TNOXAuthorizations::Refresh(TNOXUsers& Users, TNOXRoles& Roles) {
  Clear();
  for (int32_t i = 0; i < Users.Count(); ++i) Add(Users.Objects(i));
  for (int32_t i = 0; i < Roles.Count(); ++i) Add(Roles.Objects(i));
}

}  // namespace nox
