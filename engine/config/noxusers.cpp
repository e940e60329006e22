// Users, roles, role grants, the authorization lists, password verifiers and the authorization
// generation. The record layouts are described in noxusers.h.
#include "noxusers.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
constexpr size_t MaxLoginNameKeyLength = 128;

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

// Lets at most PasswordHashLimit password hashes run at once. A free place goes to the Known lane
// first: its shares with a check waiting and none running take turns (a share that was served goes
// to the back of the turns) by rank: a share with an administrator's check in good standing
// waiting before the others; then one with a check in good standing; a share with only Low checks
// only while fewer than KnownLowHashLimit Low checks run. A share's checks of one rank go in the
// order they came. Else it goes to the first waiting
// Unknown hash while fewer than UnknownLaneHashLimit of that lane run. A check finds no place in
// line once its share holds KnownLaneChecksPerUser or the Unknown lane UnknownLaneChecks. A waiting
// check whose login is withdrawn leaves its line unhashed. Records the most that ran at once.
class TPasswordHashGate {
public:
  enum class TEntry { Ran, Full, Withdrawn };
  // Runs Hash at Place when its turn comes (Ran); Full or Withdrawn without running it.
  template <typename Fn>
  TEntry Run(const TNOXPasswordPlace& Place, Fn&& Hash) {
    const bool Known = Place.Lane == TNOXPasswordLane::Known;
    TWaiter Me{Place.Lane, Known ? LoginNameKey(Place.Share) : String(), KnownRank(Place)};
    const TEntry Entered = Enter(Me, Place.Withdrawn);
    if (Entered != TEntry::Ran) return Entered;
    const TLeave Leaving{*this, Me};
    // The client may have gone since the gate last asked: asked once more at the turn, a check
    // withdrawn then costs no hash.
    if (Place.Withdrawn && Place.Withdrawn()) return TEntry::Withdrawn;
    StartHash(Me);
    Hash();
    return TEntry::Ran;
  }
  // How many hashes have started so far.
  int64_t Admitted() {
    std::lock_guard<std::mutex> Hold(FLock);
    return FAdmitted;
  }
  // The most that ran at once so far.
  int32_t Peak() {
    std::lock_guard<std::mutex> Hold(FLock);
    return FPeak;
  }
  // See PasswordHashesInLane.
  int32_t InLane(TNOXPasswordLane Lane) {
    std::lock_guard<std::mutex> Hold(FLock);
    return Lane == TNOXPasswordLane::Known ? FKnownInLine : int32_t(FUnknown.size()) + FUnknownRunning;
  }
  // See PasswordHashesOfShare.
  int32_t OfShare(const String& Key) {
    std::lock_guard<std::mutex> Hold(FLock);
    const auto Found = FShares.find(Key);
    return Found == FShares.end() ? 0 : Found->second.InLine();
  }
  // See SetPasswordHashHook.
  void SetHook(std::function<void(TNOXPasswordLane, const String&)> Hook) {
    std::lock_guard<std::mutex> Hold(FLock);
    FHook = std::move(Hook);
  }

private:
  // The order in which the Known lane takes its shares' next checks.
  enum class TRank { Administrator, Good, Low };
  struct TWaiter {
    TNOXPasswordLane Lane;
    String Share;  // the share key (Known lane only)
    TRank Rank;    // its rank in the Known lane (Good in the Unknown lane)
    bool Admitted = false;
  };
  static TRank KnownRank(const TNOXPasswordPlace& Place) {
    if (Place.Lane != TNOXPasswordLane::Known) return TRank::Good;
    if (Place.Low) return TRank::Low;
    return Place.Administrator ? TRank::Administrator : TRank::Good;
  }
  // One share of the Known lane: its waiting checks in the order they came, and whether one runs.
  struct TShare {
    std::deque<TWaiter*> Waiting;
    int32_t Running = 0;
    std::array<int32_t, 3> Ranked{};  // how many of Waiting have each rank
    int32_t InLine() const { return int32_t(Waiting.size()) + Running; }
  };
  struct TLeave {
    TPasswordHashGate& Gate;
    const TWaiter& Me;
    ~TLeave() { Gate.Leave(Me); }
  };

  // Whether Me finds no place in its line; FLock is held.
  bool LineFull(const TWaiter& Me) {
    if (Me.Lane == TNOXPasswordLane::Unknown) return int32_t(FUnknown.size()) + FUnknownRunning >= UnknownLaneChecks;
    const auto Found = FShares.find(Me.Share);
    return !Me.Share.empty() && Found != FShares.end() && Found->second.InLine() >= KnownLaneChecksPerUser;
  }
  // Puts Me at the end of its line; FLock is held.
  void Queue(TWaiter& Me) {
    if (Me.Lane == TNOXPasswordLane::Unknown) {
      FUnknown.push_back(&Me);
      return;
    }
    TShare& Share = FShares[Me.Share];
    if (Share.Waiting.empty()) FTurns.push_back(Me.Share);
    Share.Waiting.push_back(&Me);
    ++Share.Ranked[size_t(Me.Rank)];
    ++FKnownInLine;
  }
  // Takes the waiting Me out of its line; FLock is held.
  void Unqueue(TWaiter& Me) {
    if (Me.Lane == TNOXPasswordLane::Unknown) {
      std::erase(FUnknown, &Me);
      return;
    }
    TShare& Share = FShares[Me.Share];
    std::erase(Share.Waiting, &Me);
    --Share.Ranked[size_t(Me.Rank)];
    --FKnownInLine;
    if (Share.Waiting.empty()) std::erase(FTurns, Me.Share);
    if (Share.InLine() == 0) FShares.erase(Me.Share);
  }
  // The next Known check to run, taken out of its share's line: the first check of the first share
  // in turn with none running that has an administrator's check waiting, else one in good
  // standing, else (while fewer than KnownLowHashLimit Low checks run) a Low one; that share then
  // goes to the back of the turns. A share's checks are all of one name, so its check of a higher
  // rank does not wait behind its own Low ones. nullptr when none may run. FLock is held.
  TWaiter* NextKnown() {
    TRank Rank = TRank::Administrator;
    auto Turn = FirstTurn(Rank);
    if (Turn == FTurns.end()) Turn = FirstTurn(Rank = TRank::Good);
    if (Turn == FTurns.end() && FKnownLowRunning < KnownLowHashLimit) Turn = FirstTurn(Rank = TRank::Low);
    if (Turn == FTurns.end()) return nullptr;
    TShare& Share = FShares[*Turn];
    const auto Found = std::find_if(Share.Waiting.begin(), Share.Waiting.end(),
                                    [&](const TWaiter* Waiter) { return Waiter->Rank == Rank; });
    TWaiter* Next = *Found;
    Share.Waiting.erase(Found);
    --Share.Ranked[size_t(Rank)];
    ++Share.Running;
    if (Rank == TRank::Low) ++FKnownLowRunning;
    const String Key = std::move(*Turn);
    FTurns.erase(Turn);
    if (!Share.Waiting.empty()) FTurns.push_back(Key);
    return Next;
  }
  // The first share in turn with none running that has a check of Rank waiting; FLock is held.
  std::deque<String>::iterator FirstTurn(TRank Rank) {
    return std::find_if(FTurns.begin(), FTurns.end(), [&](const String& Key) {
      const TShare& Share = FShares[Key];
      return Share.Running == 0 && Share.Ranked[size_t(Rank)] > 0;
    });
  }
  // Lets waiting checks in while places are free; FLock is held.
  void Dispatch() {
    bool Any = false;
    while (FRunning < PasswordHashLimit) {
      TWaiter* Next = NextKnown();
      if (Next == nullptr && !FUnknown.empty() && FUnknownRunning < UnknownLaneHashLimit) {
        Next = FUnknown.front();
        FUnknown.pop_front();
        ++FUnknownRunning;
      }
      if (Next == nullptr) break;
      Next->Admitted = true;
      FPeak = std::max(FPeak, ++FRunning);
      Any = true;
    }
    if (Any) FTurn.notify_all();
  }
  TEntry Enter(TWaiter& Me, const std::function<bool()>& Withdrawn) {
    std::unique_lock<std::mutex> Hold(FLock);
    if (LineFull(Me)) return TEntry::Full;
    Queue(Me);
    Dispatch();
    while (!Me.Admitted) {
      if (!Withdrawn) {
        FTurn.wait(Hold);
        continue;
      }
      FTurn.wait_for(Hold, std::chrono::milliseconds(PasswordWithdrawPollMs));
      if (Me.Admitted) break;
      // Asked without the gate's lock: it may look at a socket.
      Hold.unlock();
      const bool Gone = Withdrawn();
      Hold.lock();
      if (Gone && !Me.Admitted) {
        Unqueue(Me);
        return TEntry::Withdrawn;
      }
    }
    return TEntry::Ran;
  }
  void Leave(const TWaiter& Me) {
    std::lock_guard<std::mutex> Hold(FLock);
    --FRunning;
    if (Me.Lane == TNOXPasswordLane::Unknown) {
      --FUnknownRunning;
    } else {
      TShare& Share = FShares[Me.Share];
      --Share.Running;
      --FKnownInLine;
      if (Me.Rank == TRank::Low) --FKnownLowRunning;
      if (Share.InLine() == 0) FShares.erase(Me.Share);
    }
    Dispatch();
  }
  // Counts the hash about to run and runs the test's hook for it.
  void StartHash(const TWaiter& Me) {
    std::function<void(TNOXPasswordLane, const String&)> Hook;
    {
      std::lock_guard<std::mutex> Hold(FLock);
      ++FAdmitted;
      Hook = FHook;
    }
    if (Hook) Hook(Me.Lane, Me.Share);
  }

  std::mutex FLock;
  std::condition_variable FTurn;
  std::map<String, TShare> FShares;  // the Known lane's shares with checks in line
  std::deque<String> FTurns;         // the shares with a check waiting, in their turn
  int32_t FKnownInLine = 0;
  int32_t FKnownLowRunning = 0;  // the Low checks of the Known lane that run
  std::deque<TWaiter*> FUnknown;  // the Unknown lane's waiting checks
  int32_t FUnknownRunning = 0;
  int32_t FRunning = 0;
  int64_t FAdmitted = 0;
  int32_t FPeak = 0;
  std::function<void(TNOXPasswordLane, const String&)> FHook;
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
  HashGate().Run(TNOXPasswordPlace{}, [&] {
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

int32_t PasswordHashesOfShare(StringView UserName) { return HashGate().OfShare(LoginNameKey(UserName)); }

void SetPasswordHashHook(std::function<void(TNOXPasswordLane, const String&)> Hook) {
  HashGate().SetHook(std::move(Hook));
}

String LoginNameKey(StringView UserName) {
  // Trailing blanks name the same user at the login, so they never make another key.
  return UpperCaseText(StringView(TrimRightChar(UserName, u' ')).substr(0, MaxLoginNameKeyLength));
}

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

// Hashes Password against Verifier at Place: whether it matches, or why it was not hashed.
TNOXPasswordCheck RunCheck(const std::string& Verifier, StringView Password, const TNOXPasswordPlace& Place) {
  TSecretUtf8 Secret(Password);
  int Verified = -1;
  const auto Verify = [&] { Verified = crypto_pwhash_str_verify(Verifier.c_str(), Secret.Data(), Secret.Size()); };
  switch (HashGate().Run(Place, Verify)) {
    case TPasswordHashGate::TEntry::Full:
      return TNOXPasswordCheck::LaneFull;
    case TPasswordHashGate::TEntry::Withdrawn:
      return TNOXPasswordCheck::Withdrawn;
    case TPasswordHashGate::TEntry::Ran:
      break;
  }
  return Verified == 0 ? TNOXPasswordCheck::Matched : TNOXPasswordCheck::Refused;
}

}  // namespace

bool VerifyPassword(StringView Stored, StringView Password) {
  // Trailing blanks do not count, so a password of blanks only is a blank one.
  if (Stored.empty() || TrimRightChar(Password, u' ').empty()) return false;
  if (!IsPasswordVerifier(Stored)) return TrimRightChar(Stored, u' ') == TrimRightChar(Password, u' ');
  EnsureSodium();
  const std::string Verifier = ToUtf8(Stored);
  return HasOwnCost(Verifier) && RunCheck(Verifier, Password, TNOXPasswordPlace{}) == TNOXPasswordCheck::Matched;
}

void PrepareLoginChecks() {
  EnsureSodium();
  MatchlessVerifier();
}

TNOXPasswordCheck CheckLoginPassword(StringView Stored, StringView Password, const TNOXPasswordPlace& Place) {
  // A blank password is refused unhashed for every name alike.
  if (TrimRightChar(Password, u' ').empty()) return TNOXPasswordCheck::Refused;
  EnsureSodium();
  const std::string Verifier = ToUtf8(Stored);
  if (HasOwnCost(Verifier)) return RunCheck(Verifier, Password, Place);
  const TNOXPasswordCheck Check = RunCheck(MatchlessVerifier(), Password, Place);
  if (Check == TNOXPasswordCheck::LaneFull || Check == TNOXPasswordCheck::Withdrawn) return Check;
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
  const TNOXPasswordPlace Place{TNOXPasswordLane::Known, GetName(), {}};
  return CheckLoginPassword(LoginVerifier(), LoginPassword, Place) == TNOXPasswordCheck::Matched;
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
