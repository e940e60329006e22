// The server's admission guard on a clock the test moves: tries per address and per user name,
// each user's known addresses, ends without login and their refusals, rate-limited log entries,
// and the bounds of its tables.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <vector>

#include "noxerror.h"
#include "noxserver_admission.h"
#include "noxstring.h"

namespace nox::test {
namespace {

using namespace std::chrono_literals;

// One step of a case: after Seconds more, Count tries of Name from Address (from Address followed
// by the try's number when Spread), each expecting Expect; with Succeed each allowed try
// succeeds, else it stays counted as a refused password. The clock moves 1 ms after each try.
struct TGuardStep {
  std::chrono::seconds After;
  const char16_t* Address;
  const char16_t* Name;
  int32_t Count;
  bool Spread;
  TNOXLoginTry Expect;
  bool Succeed;
};

struct TGuardCase {
  const char* Title;
  std::vector<TGuardStep> Steps;
};

constexpr auto Allowed = TNOXLoginTry::Allowed;
constexpr auto NameLocked = TNOXLoginTry::NameLocked;
constexpr auto AddressRefused = TNOXLoginTry::AddressRefused;
constexpr auto UserBusy = TNOXLoginTry::UserBusy;
constexpr int32_t Lock = MaxUserLoginFailures;
constexpr std::chrono::seconds Known = KnownAddressTime;

// Takes a try of Name from Address; an allowed one succeeds when Succeed.
TNOXLoginTry Try(TNOXServerAddressGuard& Guard, const String& Address, const String& Name, bool Succeed = false) {
  TNOXLoginTicket Ticket;
  const TNOXLoginTry Verdict = Guard.TakeTry(Address, Name, Ticket);
  if (Succeed && Verdict == Allowed) Guard.TrySucceeded(Ticket);
  return Verdict;
}

TEST(TNOXServerAddressGuardTest, GuessingANameNeverRefusesItsUsersKnownAddress) {
  const std::vector<TGuardCase> Cases = {
      {"others' guesses lock a name for new addresses only, for its minute",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {1s, u"10.1.0.", u"ANN", Lock, true, Allowed, false},
        {0s, u"10.1.1.", u"ann", 3, true, NameLocked, true},
        {0s, u"10.0.0.1", u"Ann", 5, false, Allowed, true},
        {0s, u"10.0.0.1", u"ann", 1, false, Allowed, false},
        {61s, u"10.1.1.", u"ann", 1, true, Allowed, true}}},
      {"tries being checked count, and a success gives its try back",
       {{0s, u"10.1.0.", u"ann", Lock - 1, true, Allowed, false},
        {0s, u"10.2.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.1.1.", u"ann", 1, true, Allowed, false},
        {0s, u"10.1.2.", u"ann", 1, true, NameLocked, false}}},
      {"a known address is kept for its time after the last login",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {Known - 1s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {Known - 1s, u"10.1.0.", u"ann", Lock, true, Allowed, false},
        {0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {Known, u"10.1.1.", u"ann", Lock, true, Allowed, false},
        {0s, u"10.0.0.1", u"ann", 1, false, NameLocked, true}}},
      {"an address is known for the user who logged in from it only",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.1.0.", u"bob", Lock, true, Allowed, false},
        {0s, u"10.0.0.1", u"bob", 1, false, NameLocked, true},
        {0s, u"10.1.0.1", u"bob", 1, false, NameLocked, true}}},
      {"a refusal for the name's count counts against nothing",
       {{0s, u"10.1.0.", u"ann", Lock, true, Allowed, false},
        {0s, u"10.3.0.1", u"ann", 3 * MaxAddressLoginFailures, false, NameLocked, true},
        {0s, u"10.3.0.1", u"bob", MaxAddressLoginFailures, false, Allowed, false},
        {0s, u"10.3.0.1", u"bob", 1, false, AddressRefused, true}}},
      {"a user's mistypes at her known addresses never count against her name",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.0.0.2", u"ann", 1, false, Allowed, true},
        {0s, u"10.0.0.1", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {6s, u"10.0.0.1", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {10s, u"10.0.0.2", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {5s, u"10.0.0.2", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {0s, u"10.1.0.", u"ann", Lock, true, Allowed, false},
        {0s, u"10.1.1.", u"ann", 1, true, NameLocked, true}}},
      {"a known address has its own tries only",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.0.0.1", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {5s, u"10.0.0.1", u"ann", MaxAddressLoginFailures / 2, false, Allowed, false},
        {0s, u"10.0.0.1", u"ann", 1, false, AddressRefused, true},
        {0s, u"10.0.0.2", u"ann", 1, false, Allowed, true}}},
      {"a try without a name counts against its address",
       {{0s, u"10.0.0.1", u"", MaxAddressLoginFailures, false, Allowed, false},
        {0s, u"10.0.0.1", u"ann", 1, false, AddressRefused, true}}},
      {"trailing blanks name the same user, for her count and her known addresses",
       {{0s, u"10.0.0.1", u"ann  ", 1, false, Allowed, true},
        {0s, u"10.1.0.", u"ann ", Lock, true, Allowed, false},
        {0s, u"10.1.1.", u"ANN", 1, true, NameLocked, true},
        {0s, u"10.0.0.1", u"ann", 1, false, Allowed, true}}},
      {"a user keeps her most recent known addresses",
       {{0s, u"10.4.0.", u"ann", MaxKnownAddressesPerUser + 1, true, Allowed, true},
        {0s, u"10.5.0.", u"ann", Lock, true, Allowed, false},
        {0s, u"10.4.0.0", u"ann", 1, false, NameLocked, true},
        {0s, u"10.4.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.4.0.16", u"ann", 1, false, Allowed, true}}},
      {"a name's checks from its known addresses, right or wrong, are bounded by its bucket",
       {{0s, u"10.0.0.1", u"ann", 1, false, Allowed, true},
        {0s, u"10.0.0.2", u"ann", 1, false, Allowed, true},
        {0s, u"10.0.0.1", u"ann", MaxUserKnownChecks - 4, false, Allowed, true},
        {0s, u"10.0.0.2", u"ANN", 4, false, Allowed, false},
        {0s, u"10.0.0.1", u"ann", 3, false, UserBusy, true},
        {0s, u"10.0.0.2", u"ann", 3, false, UserBusy, true},
        {0s, u"10.0.0.3", u"ann", 1, false, Allowed, false},
        {0s, u"10.0.0.1", u"bob", 2, false, Allowed, true},
        {1s, u"10.0.0.1", u"ann", int32_t(1s / UserKnownCheckRefill), false, Allowed, true},
        {0s, u"10.0.0.1", u"ann", 1, false, UserBusy, true},
        {40s, u"10.0.0.2", u"ann", MaxUserKnownChecks, false, Allowed, true},
        {0s, u"10.0.0.2", u"ann", 1, false, UserBusy, true}}},
  };
  for (const TGuardCase& Case : Cases) {
    auto Now = std::chrono::steady_clock::now();
    TNOXServerAddressGuard Guard([&] { return Now; });
    for (size_t Step = 0; Step < Case.Steps.size(); ++Step) {
      const TGuardStep& S = Case.Steps[Step];
      Now += S.After;
      for (int32_t I = 0; I < S.Count; ++I) {
        const String Address = S.Spread ? S.Address + IntegerToStr(I) : String(S.Address);
        EXPECT_EQ(Try(Guard, Address, S.Name, S.Succeed), S.Expect) << Case.Title << ", step " << Step << ", try " << I;
        Now += 1ms;
      }
    }
  }
}

TEST(TNOXServerAddressGuardTest, EntriesGoWithTheirMinuteAndHeldBackCountsAreHandedOut) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  std::vector<TNOXServerAddressGuard::THeldBack> HeldBack;
  int32_t Suppressed = 0;
  for (int32_t I = 0; I < 100; ++I) {
    const String Address = u"10.0.0." + IntegerToStr(I);
    EXPECT_TRUE(Guard.ShouldLog(Address, ErrAddressBlocked, u"blocked " + Address, Suppressed, HeldBack));
    EXPECT_FALSE(Guard.ShouldLog(Address, ErrAddressBlocked, u"blocked " + Address, Suppressed, HeldBack));
    Guard.LoginFailed(Address);
  }
  EXPECT_EQ(Guard.EntryCount(), 200u);
  EXPECT_TRUE(HeldBack.empty());
  Now += std::chrono::seconds(61);
  EXPECT_TRUE(Guard.ShouldLog(u"10.0.1.1", ErrAddressBlocked, u"blocked", Suppressed, HeldBack));
  EXPECT_EQ(Suppressed, 0);
  // Only the entry of this minute is left; the counts held back in the last one come out once.
  EXPECT_EQ(Guard.EntryCount(), 1u);
  ASSERT_EQ(HeldBack.size(), 100u);
  EXPECT_EQ(HeldBack[0].Count, 1);
  EXPECT_EQ(HeldBack[0].Msg.rfind(u"blocked 10.0.0.", 0), 0u);
  // A failure window that ended no longer counts.
  EXPECT_TRUE(Guard.LoginAllowed(u"10.0.0.1"));
}

// Ends of an address's connections without a login: forgiven within the grace, then a refusal
// that doubles up to its bound, unchanged by an end during it; one end is forgotten for each decay
// period without one, and an address whose ends are all forgotten leaves the table.
TEST(TNOXServerAddressGuardTest, EndsWithoutALoginRefuseForADoublingBoundedTimeAndAreForgotten) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  const TNOXAddressPenaltyRule Rule{2, 1, 4, 100};
  const String Address = u"10.0.0.1";
  EXPECT_FALSE(Guard.ConnectionFailed(Address, Rule));
  EXPECT_FALSE(Guard.ConnectionFailed(Address, Rule));
  EXPECT_FALSE(Guard.Refused(Address));
  const auto ExpectRefusedFor = [&](int32_t Seconds) {
    Now += std::chrono::seconds(Seconds) - std::chrono::milliseconds(1);
    EXPECT_TRUE(Guard.Refused(Address)) << Seconds;
    Now += std::chrono::milliseconds(1);
    EXPECT_FALSE(Guard.Refused(Address)) << Seconds;
  };
  for (const int32_t Seconds : {1, 2, 4, 4}) {
    EXPECT_TRUE(Guard.ConnectionFailed(Address, Rule)) << Seconds;
    EXPECT_FALSE(Guard.ConnectionFailed(Address, Rule)) << Seconds;
    ExpectRefusedFor(Seconds);
  }
  EXPECT_FALSE(Guard.Refused(u"10.0.0.2"));
  // Six ends; three are forgotten after 300 s: the next is the fourth, refused for 2 s.
  Now += std::chrono::seconds(300);
  EXPECT_TRUE(Guard.ConnectionFailed(Address, Rule));
  ExpectRefusedFor(2);
  Now += std::chrono::seconds(1000);
  Guard.LoginFailed(u"10.0.0.9");
  EXPECT_EQ(Guard.EntryCount(), 1u);
}

// A flood of distinct addresses, user names, known addresses and their buckets, all within their time, leaves the
// tables bounded: entries that refuse nothing make room for new ones, while an address serving its
// refusal, a locked name and a user's known address stay; a try that cannot be counted is refused.
TEST(TNOXServerAddressGuardTest, AFloodOfDistinctAddressesAndNamesKeepsTheTablesBounded) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  const TNOXAddressPenaltyRule Rule{0, 300, 300, 300};
  ASSERT_TRUE(Guard.ConnectionFailed(u"10.9.9.9", Rule));
  ASSERT_EQ(Try(Guard, u"10.6.0.1", u"Administrator", true), Allowed);
  for (int32_t I = 0; I < MaxUserLoginFailures; ++I)
    ASSERT_EQ(Try(Guard, u"10.8." + IntegerToStr(I), u"Administrator"), Allowed);
  const String Long(500, u'x');
  std::vector<TNOXServerAddressGuard::THeldBack> HeldBack;
  int32_t Logged = 0, Suppressed = 0;
  for (int32_t I = 0; I < 3 * MaxAddressGuardEntries; ++I) {
    if (I % 1000 == 0) Now += std::chrono::milliseconds(1001);
    const String Key = IntegerToStr(I);
    Guard.ConnectionFailed(u"10." + Key, TNOXAddressPenaltyRule{5, 1, 300, 300});
    Try(Guard, u"10." + Key, Key + Long);
    Try(Guard, u"11." + Key, u"user" + Key, true);
    Try(Guard, u"11." + Key, u"user" + Key, true);  // from her known address: her bucket
    Logged += Guard.ShouldLog(u"12." + Key, ErrLoginFailed, u"refused", Suppressed, HeldBack) ? 1 : 0;
  }
  EXPECT_LE(Guard.EntryCount(), size_t(6 * MaxAddressGuardEntries));
  EXPECT_LE(Logged, MaxAddressGuardEntries);
  EXPECT_TRUE(Guard.Refused(u"10.9.9.9"));
  Now += std::chrono::milliseconds(1001);
  EXPECT_EQ(Try(Guard, u"10.7.0.1", u"ADMINISTRATOR"), NameLocked);
  EXPECT_EQ(Try(Guard, u"10.6.0.1", u"ADMINISTRATOR"), Allowed);
  EXPECT_EQ(Try(Guard, u"10.7.0.2", u"clerk"), Allowed);
  // Every log entry that found no room is handed out, counted, once its minute is over.
  Now += std::chrono::seconds(61);
  Guard.ShouldLog(u"12.x", ErrLoginFailed, u"refused", Suppressed, HeldBack);
  int32_t HandedOut = 0;
  for (const auto& Entry : HeldBack) HandedOut += Entry.Count;
  EXPECT_EQ(Logged + HandedOut, 3 * MaxAddressGuardEntries);
}

// The outcome of a try is told to the minutes it was counted in: a success or an unchecked try
// whose answer comes after its minute turned gives nothing back to the next one.
TEST(TNOXServerAddressGuardTest, ATryIsGivenBackOnlyToTheMinuteItWasCountedIn) {
  for (const bool Succeeded : {true, false}) {
    auto Now = std::chrono::steady_clock::now();
    TNOXServerAddressGuard Guard([&] { return Now; });
    TNOXLoginTicket Late;
    ASSERT_EQ(Guard.TakeTry(u"10.2.0.1", u"ann", Late), Allowed);
    Now += std::chrono::seconds(61);
    for (int32_t I = 0; I < Lock; ++I) ASSERT_EQ(Try(Guard, u"10.1.0." + IntegerToStr(I), u"ann"), Allowed) << I;
    for (int32_t I = 0; I < MaxAddressLoginFailures - 1; ++I) ASSERT_EQ(Try(Guard, u"10.2.0.1", u"bob"), Allowed) << I;
    if (Succeeded)
      Guard.TrySucceeded(Late);
    else
      Guard.GiveBackTry(Late);
    EXPECT_EQ(Try(Guard, u"10.1.1.1", u"ann"), NameLocked) << Succeeded;
    EXPECT_EQ(Try(Guard, u"10.2.0.1", u"bob"), Allowed) << Succeeded;
    EXPECT_EQ(Try(Guard, u"10.2.0.1", u"bob"), AddressRefused) << Succeeded;
  }
}

// An unchecked try is given back to its address and name alike, and makes no known address.
TEST(TNOXServerAddressGuardTest, AnUncheckedTryIsGivenBackWithoutMakingTheAddressKnown) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  for (int32_t I = 0; I < 2 * Lock; ++I) {
    TNOXLoginTicket Ticket;
    ASSERT_EQ(Guard.TakeTry(u"10.1.0." + IntegerToStr(I % 2), u"ann", Ticket), Allowed) << I;
    EXPECT_FALSE(Ticket.Known);
    Guard.GiveBackTry(Ticket);
  }
  TNOXLoginTicket Ticket;
  ASSERT_EQ(Guard.TakeTry(u"10.1.0.0", u"ann", Ticket), Allowed);
  EXPECT_FALSE(Ticket.Known);
  Guard.TrySucceeded(Ticket);
  ASSERT_EQ(Guard.TakeTry(u"10.1.0.0", u"ANN ", Ticket), Allowed);
  EXPECT_TRUE(Ticket.Known);
}

// A logged-in connection's login again keeps its try whatever its outcome: logins again with the
// right password from her known address, or never checked (their lane full), use up the address's
// tries for the minute.
TEST(TNOXServerAddressGuardTest, ALoginAgainKeepsItsTryWhateverItsOutcome) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  ASSERT_EQ(Try(Guard, u"10.0.0.1", u"ann", true), Allowed);
  for (int32_t I = 0; I < MaxAddressLoginFailures; ++I) {
    Now += 1s;
    TNOXLoginTicket Ticket;
    ASSERT_EQ(Guard.TakeTry(u"10.0.0.1", u"ann", Ticket, true), Allowed) << I;
    EXPECT_TRUE(Ticket.Known);
    if (I % 2 == 0)
      Guard.TrySucceeded(Ticket);
    else
      Guard.GiveBackTry(Ticket);
  }
  EXPECT_EQ(Try(Guard, u"10.0.0.1", u"ann", true), AddressRefused);
  EXPECT_EQ(Try(Guard, u"10.0.0.2", u"ann", true), Allowed);
}

// The ticket says Low for a login again, and for a name whose last check from a known address was
// refused, until a password of it matches; a refusal from an unknown address marks nothing, and
// the mark outlives the name's bucket being full again.
TEST(TNOXServerAddressGuardTest, ALoginAgainOrANameWhoseLastKnownCheckFailedIsLow) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  const auto Take = [&](const String& Address, bool Again, TNOXLoginTicket& Ticket) {
    Now += 1s;
    EXPECT_EQ(Guard.TakeTry(Address, u"ann", Ticket, Again), Allowed);
  };
  TNOXLoginTicket Ticket;
  Take(u"10.0.0.1", false, Ticket);
  EXPECT_FALSE(Ticket.Low);
  Guard.TrySucceeded(Ticket);
  Take(u"10.0.0.1", true, Ticket);
  EXPECT_TRUE(Ticket.Known);
  EXPECT_TRUE(Ticket.Low) << "a login again";
  Guard.TrySucceeded(Ticket);
  Take(u"10.0.0.9", false, Ticket);
  Guard.TryRefused(Ticket);
  Take(u"10.0.0.1", false, Ticket);
  EXPECT_FALSE(Ticket.Low) << "marked by a refusal from an unknown address";
  Guard.TryRefused(Ticket);
  Now += 10min;
  Take(u"10.0.0.1", false, Ticket);
  EXPECT_TRUE(Ticket.Low) << "after a wrong password from a known address";
  Guard.TrySucceeded(Ticket);
  Take(u"10.0.0.1", false, Ticket);
  EXPECT_FALSE(Ticket.Low) << "after a match";
}

// Penalty rules with extreme values neither overflow the times nor the count of ends.
TEST(TNOXServerAddressGuardTest, ExtremePenaltyRulesDoNotOverflow) {
  auto Now = std::chrono::steady_clock::now();
  TNOXServerAddressGuard Guard([&] { return Now; });
  const TNOXAddressPenaltyRule Longest{0, INT32_MAX, INT32_MAX, INT32_MAX};
  for (int32_t I = 0; I < 40; ++I) {
    Guard.ConnectionFailed(u"10.0.0.1", TNOXAddressPenaltyRule{0, 1, 300, INT32_MAX});
    Now += std::chrono::seconds(301);
  }
  EXPECT_TRUE(Guard.ConnectionFailed(u"10.0.0.2", Longest));
  Now += std::chrono::hours(24 * 365);
  EXPECT_TRUE(Guard.Refused(u"10.0.0.2"));
  EXPECT_FALSE(Guard.ConnectionFailed(u"10.0.0.2", Longest));
}

}  // namespace
}  // namespace nox::test
