// Users and roles: passwords and login, what the saved configuration holds of a password, the
// shared name space, role grants, their texts, and renames and drops reaching the grants.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "noxstring.h"
#include "password_gate_fixture.h"
#include "security_fixtures.h"

namespace nox::test {
namespace {

// Whether Text occurs in Bytes as UTF-16LE or as single bytes.
bool BytesContain(const TNOXMemoryStream& Stream, StringView Text) {
  const uint8_t* Begin = Stream.Memory();
  const uint8_t* End = Begin + Stream.Size();
  std::vector<uint8_t> Wide;
  std::vector<uint8_t> Narrow;
  for (Char C : Text) {
    Wide.push_back(static_cast<uint8_t>(C & 0xFF));
    Wide.push_back(static_cast<uint8_t>(C >> 8));
    Narrow.push_back(static_cast<uint8_t>(C));
  }
  return std::search(Begin, End, Wide.begin(), Wide.end()) != End ||
         std::search(Begin, End, Narrow.begin(), Narrow.end()) != End;
}

class UsersTest : public ::testing::Test {
protected:
  TTestConfig Config;
};

TEST_F(UsersTest, LoginRule) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  EXPECT_FALSE(Anna->Login(u"")) << "a user without a password cannot log in";
  Anna->SetPassword(u"Tide-Pool7");
  Config.System->SetPassword(u"Tide-Pool7");

  struct Case {
    const char16_t* Password;
    bool Expected;
  };
  for (const Case& C : {Case{u"Tide-Pool7", true}, Case{u"Tide-Pool7   ", true}, Case{u"tide-pool7", false},
                        Case{u"Tide-Pool", false}, Case{u"", false}})
    EXPECT_EQ(Anna->Login(C.Password), C.Expected) << ToUtf8(C.Password);

  EXPECT_FALSE(Config.System->Login(u"Tide-Pool7")) << "System never logs in";
  Anna->SetDisabled(true);
  EXPECT_FALSE(Anna->Login(u"Tide-Pool7")) << "a disabled user cannot log in";
}

// A login's check costs one hash whatever it checks against, so its time does not tell whether
// the name has a user who may log in; a blank password is refused unhashed for every name alike.
TEST_F(UsersTest, ALoginCheckCostsOneHashWhateverItChecksAgainst) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  Anna->SetPassword(u"Tide-Pool7");
  TNOXUser* Dora = Config.AddUser(u"Dora");
  Dora->SetPassword(u"Tide-Pool7");
  Dora->SetDisabled(true);
  Config.System->SetPassword(u"Tide-Pool7");
  // A verifier of another cost than this engine's.
  String Foreign = Anna->LoginVerifier();
  Foreign.insert(Foreign.find(u",t=") + 3, u"9");
  // The verifier that no password matches is made at the first check that needs it.
  CheckLoginPassword(u"", u"warm", {TNOXPasswordLane::Known, u"", {}});
  using enum TNOXPasswordCheck;
  const struct {
    const char* Title;
    String Stored;
    const char16_t* Password;
    TNOXPasswordCheck Expected;
    int64_t Hashes;
  } Cases[] = {{"the right password", Anna->LoginVerifier(), u"Tide-Pool7", Matched, 1},
               {"a wrong password", Anna->LoginVerifier(), u"Tide-Pool8", Refused, 1},
               {"a name without a user", u"", u"Tide-Pool7", Refused, 1},
               {"a disabled user", Dora->LoginVerifier(), u"Tide-Pool7", Refused, 1},
               {"System", Config.System->LoginVerifier(), u"Tide-Pool7", Refused, 1},
               {"a verifier of another cost", Foreign, u"Tide-Pool7", Refused, 1},
               {"a clear password of an older engine", u"Tide-Pool7", u"Tide-Pool7", Matched, 1},
               {"a wrong clear password", u"Tide-Pool7", u"Tide-Pool8", Refused, 1},
               {"a blank password", Anna->LoginVerifier(), u"   ", Refused, 0},
               {"a blank password without a user", u"", u"", Refused, 0}};
  for (const auto& Case : Cases)
    for (const auto Lane : {TNOXPasswordLane::Known, TNOXPasswordLane::Unknown}) {
      const int64_t Before = PasswordHashesRun();
      EXPECT_EQ(CheckLoginPassword(Case.Stored, Case.Password, {Lane, u"", {}}), Case.Expected) << Case.Title;
      EXPECT_EQ(PasswordHashesRun() - Before, Case.Hashes) << Case.Title;
    }
}

// While the Unknown lane is full (UnknownLaneHashLimit of its checks hold their places, the rest of
// its UnknownLaneChecks wait), a Known check runs at once and a further Unknown one is not made.
TEST_F(UsersTest, AKnownCheckNeverWaitsBehindAFullUnknownLane) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  int32_t Held = 0;
  SetPasswordHashHook([&](TNOXPasswordLane Lane, const String&) {
    if (Lane != TNOXPasswordLane::Unknown) return;
    std::unique_lock<std::mutex> Hold(Lock);
    ++Held;
    Changed.wait(Hold, [&] { return Release; });
  });
  std::vector<std::future<TNOXPasswordCheck>> Guesses;
  struct TRelease {
    std::mutex& Lock;
    std::condition_variable& Changed;
    bool& Release;
    ~TRelease() {
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Release = true;
      }
      Changed.notify_all();
      SetPasswordHashHook({});
    }
  };
  {
    const TRelease Releasing{Lock, Changed, Release};
    for (int32_t I = 0; I < UnknownLaneChecks; ++I)
      Guesses.push_back(std::async(std::launch::async, [&] {
        return CheckLoginPassword(Verifier, u"Tide-Pool8", {TNOXPasswordLane::Unknown, u"", {}});
      }));
    const auto Full = [&] {
      std::lock_guard<std::mutex> Hold(Lock);
      return Held == UnknownLaneHashLimit && PasswordHashesInLane(TNOXPasswordLane::Unknown) == UnknownLaneChecks;
    };
    for (int32_t Polls = 0; Polls < 6000 && !Full(); ++Polls)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Full());
    EXPECT_EQ(CheckLoginPassword(Verifier, u"Tide-Pool7", {TNOXPasswordLane::Known, u"", {}}), TNOXPasswordCheck::Matched);
    EXPECT_EQ(CheckLoginPassword(Verifier, u"Tide-Pool7", {TNOXPasswordLane::Unknown, u"", {}}), TNOXPasswordCheck::LaneFull);
    std::lock_guard<std::mutex> Hold(Lock);
    EXPECT_EQ(Held, UnknownLaneHashLimit);
  }
  for (auto& Guess : Guesses) EXPECT_EQ(Guess.get(), TNOXPasswordCheck::Refused);
  EXPECT_EQ(PasswordHashesInLane(TNOXPasswordLane::Unknown), 0);
  EXPECT_LE(PasswordHashPeak(), PasswordHashLimit);
}

// The Known lane gives each user a share: the shares take turns, one check of each, and a share runs
// one check at a time, so while more users than the gate has places keep checks waiting (each
// with a full share, here held in their places), a check of another user waits behind at most one
// check of each of them; a further check of a user whose share is full is not made.
TEST_F(UsersTest, AKnownCheckWaitsBehindAtMostOneCheckOfEachOtherUser) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  constexpr int32_t Others = PasswordHashLimit + 1;
  const auto Known = [](const String& Name) { return TNOXPasswordPlace{TNOXPasswordLane::Known, Name, {}}; };
  std::vector<std::future<TNOXPasswordCheck>> Checks;
  THeldGate Gate([](TNOXPasswordLane, const String& Share) { return Share != u"ADMINISTRATOR"; });
  // The first user fills her share; the others keep a few checks each.
  const auto ChecksOf = [](int32_t User) { return User == 0 ? KnownLaneChecksPerUser : 3; };
  int32_t InLine = 0;
  for (int32_t User = 0; User < Others; ++User)
    for (int32_t I = 0; I < ChecksOf(User); ++I, ++InLine)
      Checks.push_back(std::async(std::launch::async, [&, User] {
        return CheckLoginPassword(Verifier, u"Tide-Pool8", Known(u"user" + IntegerToStr(User)));
      }));
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesInLane(TNOXPasswordLane::Known) == InLine; }));
  ASSERT_TRUE(Gate.WaitHeld(PasswordHashLimit));
  const int64_t Before = PasswordHashesRun();
  EXPECT_EQ(CheckLoginPassword(Verifier, u"Tide-Pool7", Known(u"USER0  ")), TNOXPasswordCheck::LaneFull);
  EXPECT_EQ(PasswordHashesRun(), Before);
  auto Admin = std::async(std::launch::async, [&] { return CheckLoginPassword(Verifier, u"Tide-Pool7", Known(u"Administrator")); });
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesOfShare(u"administrator") == 1; }));
  const size_t Queued = Gate.Order().size();
  ASSERT_TRUE(Gate.StepUntilServed(Queued, u"ADMINISTRATOR"));
  const std::vector<String> Ahead = Gate.Before(Queued, u"ADMINISTRATOR");
  EXPECT_LE(Ahead.size(), size_t(Others));
  EXPECT_TRUE(NoShareTwice(Ahead)) << "a user served twice ahead of her";
  EXPECT_EQ(Admin.get(), TNOXPasswordCheck::Matched);
  Gate.ReleaseAll();
  for (auto& Check : Checks) EXPECT_EQ(Check.get(), TNOXPasswordCheck::Refused);
  EXPECT_LE(PasswordHashPeak(), PasswordHashLimit);
}

// Low checks (logins again, names whose last known check was refused) of several users wait while
// the places are full: a check in good standing takes the next free place before all of them.
TEST_F(UsersTest, AKnownCheckInGoodStandingGoesBeforeWaitingLowChecks) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  const auto Place = [](const String& Name, bool Low) { return TNOXPasswordPlace{TNOXPasswordLane::Known, Name, {}, Low}; };
  std::vector<std::future<TNOXPasswordCheck>> Checks;
  THeldGate Gate([](TNOXPasswordLane, const String& Share) { return Share != u"ADMINISTRATOR"; });
  for (int32_t User = 0; User < PasswordHashLimit; ++User)
    Checks.push_back(std::async(std::launch::async, [&, User] {
      return CheckLoginPassword(Verifier, u"Tide-Pool8", Place(u"busy" + IntegerToStr(User), false));
    }));
  ASSERT_TRUE(Gate.WaitHeld(PasswordHashLimit));
  constexpr int32_t LowUsers = 5, LowEach = 3;
  for (int32_t User = 0; User < LowUsers; ++User)
    for (int32_t I = 0; I < LowEach; ++I)
      Checks.push_back(std::async(std::launch::async, [&, User] {
        return CheckLoginPassword(Verifier, u"Tide-Pool8", Place(u"low" + IntegerToStr(User), true));
      }));
  const int32_t InLine = PasswordHashLimit + LowUsers * LowEach;
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesInLane(TNOXPasswordLane::Known) == InLine; }));
  auto Admin = std::async(std::launch::async, [&] { return CheckLoginPassword(Verifier, u"Tide-Pool7", Place(u"Administrator", false)); });
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesOfShare(u"administrator") == 1; }));
  const size_t Queued = Gate.Order().size();
  ASSERT_TRUE(Gate.Step());
  EXPECT_TRUE(Gate.Before(Queued, u"ADMINISTRATOR").empty()) << "a low check went first";
  EXPECT_EQ(Admin.get(), TNOXPasswordCheck::Matched);
  Gate.ReleaseAll();
  for (auto& Check : Checks) EXPECT_EQ(Check.get(), TNOXPasswordCheck::Refused);
}

// While plain users' checks fill the places and more wait, an administrator's check in good
// standing takes the next free place, though a Low check of her own (a login again) came before
// it; a Low one still waits behind every check in good standing.
TEST_F(UsersTest, AnAdministratorsCheckTakesTheNextFreePlaceUnlessItIsLow) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  const auto Place = [](const String& Name, bool Low, bool Administrator = false) {
    return TNOXPasswordPlace{TNOXPasswordLane::Known, Name, {}, Low, Administrator};
  };
  std::vector<std::future<TNOXPasswordCheck>> Checks;
  std::future<TNOXPasswordCheck> Keeper;  // joined after the gate lets every check go
  // Every hash is held, so each place is given only when the test lets one go, and the order in
  // which they are recorded is the order in which the gate gave them.
  THeldGate Gate([](TNOXPasswordLane, const String&) { return true; });
  // One wrong password of Name in line, in the order of the calls; whether it got there.
  const auto Wrong = [&](const String& Name, bool Low, bool Administrator = false) {
    Checks.push_back(std::async(std::launch::async, [&, Name, Low, Administrator] {
      return CheckLoginPassword(Verifier, u"Tide-Pool8", Place(Name, Low, Administrator));
    }));
    return GateWaitUntil([&] { return PasswordHashesOfShare(Name) == 1; });
  };
  for (int32_t User = 0; User < PasswordHashLimit; ++User) ASSERT_TRUE(Wrong(u"busy" + IntegerToStr(User), false));
  ASSERT_TRUE(Gate.WaitHeld(PasswordHashLimit));
  constexpr int32_t Plain = 3;
  for (int32_t User = 0; User < Plain; ++User) ASSERT_TRUE(Wrong(u"plain" + IntegerToStr(User), false));
  ASSERT_TRUE(Wrong(u"warden", true, true));
  ASSERT_TRUE(Wrong(u"low0", true));
  ASSERT_TRUE(Wrong(u"keeper", true, true));
  Keeper = std::async(std::launch::async, [&] { return CheckLoginPassword(Verifier, u"Tide-Pool7", Place(u"Keeper", false, true)); });
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesOfShare(u"keeper") == 2; }));
  const size_t Queued = Gate.Order().size();
  ASSERT_TRUE(Gate.Step());
  ASSERT_TRUE(Gate.Before(Queued, u"KEEPER").empty()) << "a plain user's check went first";
  ASSERT_TRUE(Gate.StepUntilServed(Queued, u"WARDEN"));
  const std::vector<String> Ahead = Gate.Before(Queued, u"WARDEN");
  for (int32_t User = 0; User < Plain; ++User)
    EXPECT_NE(std::find(Ahead.begin(), Ahead.end(), u"PLAIN" + IntegerToStr(User)), Ahead.end()) << User;
  Gate.ReleaseAll();
  EXPECT_EQ(Keeper.get(), TNOXPasswordCheck::Matched);
  for (auto& Check : Checks) EXPECT_EQ(Check.get(), TNOXPasswordCheck::Refused);
}

// Low checks alone in the lane are still served, one at a time however many places are free.
TEST_F(UsersTest, LowChecksAloneAreServedAtMostKnownLowHashLimitAtOnce) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  constexpr int32_t LowUsers = PasswordHashLimit, LowEach = 3;
  std::vector<std::future<TNOXPasswordCheck>> Checks;
  THeldGate Gate([](TNOXPasswordLane, const String&) { return true; });
  for (int32_t User = 0; User < LowUsers; ++User)
    for (int32_t I = 0; I < LowEach; ++I)
      Checks.push_back(std::async(std::launch::async, [&, User] {
        return CheckLoginPassword(Verifier, u"Tide-Pool8",
                                  {TNOXPasswordLane::Known, u"low" + IntegerToStr(User), {}, true});
      }));
  ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesInLane(TNOXPasswordLane::Known) == LowUsers * LowEach; }));
  ASSERT_TRUE(Gate.WaitHeld(KnownLowHashLimit));
  for (int32_t Served = 1; Served < LowUsers * LowEach; ++Served) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Gate.Held(), KnownLowHashLimit) << "after " << Served;
    ASSERT_TRUE(Gate.Step());
  }
  Gate.ReleaseAll();
  for (auto& Check : Checks) EXPECT_EQ(Check.get(), TNOXPasswordCheck::Refused);
}

// A check whose login is withdrawn while it waits for its place (its client gone) leaves its line
// unhashed, in either lane; the checks held in their places are hashed as ever.
TEST_F(UsersTest, ACheckWithdrawnWhileItWaitsIsNeverHashed) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  for (const auto Lane : {TNOXPasswordLane::Known, TNOXPasswordLane::Unknown}) {
    std::atomic<bool> Gone{false};
    std::vector<std::future<TNOXPasswordCheck>> Checks;
    std::future<TNOXPasswordCheck> Waiting;
    THeldGate Gate([](TNOXPasswordLane, const String&) { return true; });
    const int64_t Before = PasswordHashesRun();
    for (int32_t User = 0; User < PasswordHashLimit; ++User)
      Checks.push_back(std::async(std::launch::async, [&, User] {
        return CheckLoginPassword(Verifier, u"Tide-Pool8", {TNOXPasswordLane::Known, u"user" + IntegerToStr(User), {}});
      }));
    ASSERT_TRUE(Gate.WaitHeld(PasswordHashLimit));
    const int32_t InLane = PasswordHashesInLane(Lane);
    Waiting = std::async(std::launch::async, [&] {
      return CheckLoginPassword(Verifier, u"Tide-Pool7", {Lane, u"Anna", [&] { return Gone.load(); }});
    });
    ASSERT_TRUE(GateWaitUntil([&] { return PasswordHashesInLane(Lane) == InLane + 1; }));
    Gone = true;
    EXPECT_EQ(Waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still waits";
    EXPECT_EQ(PasswordHashesInLane(Lane), InLane);
    Gate.ReleaseAll();
    EXPECT_EQ(Waiting.get(), TNOXPasswordCheck::Withdrawn);
    for (auto& Check : Checks) EXPECT_EQ(Check.get(), TNOXPasswordCheck::Refused);
    EXPECT_EQ(PasswordHashesRun() - Before, PasswordHashLimit);
  }
}

// A check whose login is withdrawn by the time its turn comes (its client gone before the gate
// asked it while it waited, or with a place free at once) is not hashed either, in either lane.
TEST_F(UsersTest, ACheckWithdrawnByItsTurnIsNeverHashed) {
  const String Verifier = MakePasswordVerifier(u"Tide-Pool7");
  for (const auto Lane : {TNOXPasswordLane::Known, TNOXPasswordLane::Unknown}) {
    const int64_t Before = PasswordHashesRun();
    EXPECT_EQ(CheckLoginPassword(Verifier, u"Tide-Pool7", {Lane, u"Anna", [] { return true; }}),
              TNOXPasswordCheck::Withdrawn);
    EXPECT_EQ(PasswordHashesRun(), Before);
    EXPECT_EQ(PasswordHashesInLane(Lane), 0);
  }
}

TEST_F(UsersTest, PasswordWriter) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  EXPECT_EQ(Anna->MaxSessionCount(), 4096);
  EXPECT_EQ(Anna->PasswordChanged(), 0);
  // Trailing blanks do not count at login, so blanks alone are a blank password too.
  for (StringView Blank : {u"", u"   "}) {
    const String Msg = ErrorOf(ErrMetadata, [&] { Anna->SetPassword(Blank); });
    EXPECT_NE(Msg.find(u"The user password cannot be blank"), String::npos);
  }

  Anna->SetPassword(u"first");
  const int64_t Changed = Anna->PasswordChanged();
  EXPECT_GT(Changed, 0);
  Config.Modified = false;
  Anna->SetPassword(u"first");
  EXPECT_EQ(Anna->PasswordChanged(), Changed);
  EXPECT_FALSE(Config.Modified) << "the same password again changes nothing";
  Anna->SetPassword(u"second");
  EXPECT_TRUE(Config.Modified);
  EXPECT_TRUE(Anna->Login(u"second"));
  EXPECT_FALSE(Anna->Login(u"first"));
}

TEST(PasswordVerifier, OnlyThisEnginesParametersAreChecked) {
  const String Verifier = MakePasswordVerifier(u"Heron");
  EXPECT_TRUE(IsPasswordVerifier(Verifier));
  EXPECT_TRUE(VerifyPassword(Verifier, u"Heron"));
  const size_t At = Verifier.find(u"m=");
  ASSERT_NE(At, String::npos);
  String Costly = Verifier;
  Costly.replace(At, Verifier.find(u',', At) - At, u"m=4194304");
  EXPECT_FALSE(VerifyPassword(Costly, u"Heron"));
  EXPECT_FALSE(VerifyPassword(u"$argon2id$garbage", u"Heron"));
  // Blanks in clear from an older engine, or a verifier of nothing, let no empty login in.
  EXPECT_FALSE(VerifyPassword(u"   ", u""));
  EXPECT_FALSE(VerifyPassword(MakePasswordVerifier(u"  "), u" "));
}

TEST_F(UsersTest, SavedConfigurationHoldsNoPassword) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  Anna->SetPassword(u"Marigold42");
  TNOXMemoryStream Stream;
  Config.Users.Save(Stream, false);
  EXPECT_FALSE(BytesContain(Stream, u"Marigold42"));
  EXPECT_TRUE(BytesContain(Stream, u"$argon2id$"));

  TTestConfig Other;
  Stream.SetPosition(0);
  Other.Users.Load(Stream);
  auto* Loaded = static_cast<TNOXUser*>(Other.Users.FindByName(u"Anna", true));
  EXPECT_TRUE(Loaded->Login(u"Marigold42"));
  EXPECT_FALSE(Loaded->Login(u"Marigold4"));
  EXPECT_EQ(Loaded->PasswordChanged(), Anna->PasswordChanged());
}

// A user record as an engine of version 2.03 wrote it: no Attributes, no PasswordChanged, and the
// password in clear.
void WriteOldUserRecord(TNOXMemoryStream& Stream, int32_t ID, StringView Name, StringView Password,
                        int32_t LockSlot = 3) {
  Stream.WriteInteger(1);  // list count
  Stream.WriteInteger(ID);
  Stream.WriteString(Name);
  Stream.WriteString(u"");  // description
  Stream.WriteBoolean(false);
  Stream.WriteBoolean(false);
  Stream.WriteString(Password);
  Stream.WriteBoolean(false);  // disabled
  Stream.WriteInteger(LockSlot);
  Stream.WriteInteger(10);     // max sessions
  Stream.WriteInteger(0);      // no roles
}

TEST_F(UsersTest, ClearPasswordOfAnOlderEngineBecomesAVerifierWhenWritten) {
  TNOXMemoryStream Old;
  WriteOldUserRecord(Old, 50, u"Bert", u"OldSecret");
  Old.SetPosition(0);
  Config.Version = 20300;
  Config.Users.Load(Old);
  auto* Bert = static_cast<TNOXUser*>(Config.Users.FindByName(u"Bert", true));
  EXPECT_EQ(Bert->PasswordChanged(), 0);
  EXPECT_EQ(Bert->LockSlot(), 3);
  EXPECT_TRUE(Bert->Login(u"OldSecret"));
  EXPECT_FALSE(Bert->Login(u"oldsecret"));
  EXPECT_EQ(Bert->GetCreateSQL(false, false, false), u"CREATE USER \"Bert\"\r\nPASSWORD '<Password>'");

  Config.Version = 20500;
  TNOXMemoryStream Saved;
  Config.Users.Save(Saved, false);
  EXPECT_FALSE(BytesContain(Saved, u"OldSecret"));
  TTestConfig Other;
  Saved.SetPosition(0);
  Other.Users.Load(Saved);
  EXPECT_TRUE(static_cast<TNOXUser*>(Other.Users.FindByName(u"Bert", true))->Login(u"OldSecret"));
}

TEST_F(UsersTest, StoredLockSlotOutsideTheLockFileAreaIsRefused) {
  Config.Version = 20300;
  for (int32_t Slot : {0, -1, 4097}) {
    TNOXMemoryStream Old;
    WriteOldUserRecord(Old, 50, u"Bert", u"x", Slot);
    Old.SetPosition(0);
    const String Msg = ErrorOf(ErrMetadata, [&] { Config.Users.Load(Old); });
    EXPECT_NE(Msg.find(u"lock slot (" + IntegerToStr(Slot) + u")"), String::npos) << ToUtf8(Msg);
  }
}

TEST_F(UsersTest, UsersAndRolesShareOneNameSpace) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  Config.AddRole(u"Clerks");
  EXPECT_EQ(ErrorOf(ErrAlreadyExists, [&] { Config.AddRole(u"ANNA"); }), u"The user Anna already exists");
  EXPECT_EQ(ErrorOf(ErrAlreadyExists, [&] { Config.AddUser(u"clerks"); }), u"The role Clerks already exists");
  EXPECT_EQ(ErrorOf(ErrAlreadyExists, [&] { Config.Rename(Anna, u"Clerks"); }), u"The role Clerks already exists");
  EXPECT_EQ(Config.Users.Count(), 2);
  EXPECT_EQ(Config.Roles.Count(), 3);
  EXPECT_EQ(Config.Authorizations.Count(), 5) << "the authorization list follows both lists";
}

TEST_F(UsersTest, DotsInNames) {
  EXPECT_EQ(Config.AddUser(u"anna.berg")->GetName(), u"anna.berg");
  EXPECT_EQ(Config.AddRole(u"Sales.Clerks")->GetName(), u"Sales.Clerks");
  ErrorOf(ErrInvalidIdentifier, [&] { Config.AddUser(u".anna"); });
}

TEST_F(UsersTest, RoleGrantsAndTheirTexts) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  Anna->GrantRole(Config.System, Clerks);
  Anna->GrantRole(Config.System, Clerks);
  ASSERT_EQ(Anna->UserRoles().Count(), 1) << "granting twice changes nothing";
  TNOXUserRole* Grant = Anna->UserRoles().UserRole(0);
  EXPECT_TRUE(Anna->HasBeenGrantedRole(Clerks));
  EXPECT_EQ(Grant->GetCreateSQL(false, false, false), u"GRANT \"Clerks\" TO \"Anna\"");
  EXPECT_EQ(Grant->GetDropSQL(false, false), u"REVOKE \"Clerks\" FROM \"Anna\"");
  EXPECT_EQ(Grant->GrantedBy(), Config.System);

  Anna->RevokeRole(Clerks);
  Anna->RevokeRole(Clerks);
  EXPECT_EQ(Anna->UserRoles().Count(), 0);
  EXPECT_FALSE(Anna->HasBeenGrantedRole(Clerks));
}

TEST_F(UsersTest, CreateAndDropTexts) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  Anna->SetPassword(u"Secret");
  Anna->SetDescription(u"Anna's account\r\n\r\n");
  Anna->SetAttributes(u"x=1");
  EXPECT_EQ(Anna->GetCreateSQL(false, false, true),
            u"CREATE USER \"Anna\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Anna''s account'\r\nATTRIBUTES 'x=1'");
  EXPECT_EQ(Anna->GetDropSQL(false, false), u"DROP USER \"Anna\"");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  EXPECT_EQ(Clerks->GetCreateSQL(false, false, false), u"CREATE ROLE \"Clerks\"");
  EXPECT_EQ(Clerks->GetDropSQL(false, false), u"DROP ROLE \"Clerks\"");
}

TEST_F(UsersTest, RenameAndDropOfAGrantorReachTheGrants) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXUser* Bert = Config.AddUser(u"Bert");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  Bert->GrantRole(Anna, Clerks);
  Anna->UpdateDependencies();
  ASSERT_EQ(Anna->Dependencies().Count(), 1);
  EXPECT_EQ(Anna->Dependencies().Objects(0), Bert);

  Config.Rename(Anna, u"Anna.Berg");
  EXPECT_EQ(Bert->UserRoles().UserRole(0)->GrantedByName(), u"Anna.Berg");
  EXPECT_EQ(Bert->UserRoles().UserRole(0)->GrantedBy(), Anna);
  Config.Drop(Anna);
  EXPECT_EQ(Bert->UserRoles().UserRole(0)->GrantedByName(), u"System");
  EXPECT_TRUE(Bert->HasBeenGrantedRole(Clerks));
}

TEST_F(UsersTest, GrantsSurviveARoundTrip) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  Anna->SetPassword(u"pw");
  Anna->SetLockSlot(2);
  Anna->GrantRole(Config.System, Clerks);
  TNOXMemoryStream Stream;
  Config.Users.Save(Stream, false);
  Config.Roles.Save(Stream, false);

  TTestConfig Other;
  Stream.SetPosition(0);
  Other.Users.Load(Stream);
  Other.Roles.Load(Stream);
  auto* Loaded = static_cast<TNOXUser*>(Other.Users.FindByName(u"Anna", true));
  EXPECT_TRUE(Loaded->HasBeenGrantedRole(static_cast<TNOXRole*>(Other.Roles.FindByName(u"Clerks", true))));
  EXPECT_EQ(Loaded->GetLockOffset(ltShared), 16386);
  EXPECT_EQ(Loaded->GetLockRange(ltExclusive), 4096);
  EXPECT_EQ(Loaded->GetLockRange(ltRead), 0);
}

TEST_F(UsersTest, GrantOfADroppedRoleReportsTheRoleMissing) {
  TNOXUser* Anna = Config.AddUser(u"Anna");
  TNOXRole* Clerks = Config.AddRole(u"Clerks");
  Anna->GrantRole(Config.System, Clerks);
  Config.Drop(Clerks);
  ErrorOf(ErrDoesNotExist, [&] { Anna->UserRoles().UserRole(0)->GetName(); });
  TNOXRole* Again = Config.AddRole(u"Clerks");
  EXPECT_FALSE(Anna->HasBeenGrantedRole(Again)) << "a new role of the same name is not the granted one";
}

}  // namespace
}  // namespace nox::test
