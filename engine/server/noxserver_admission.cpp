// The server's admission guard: the login-queue rule, the address guard (tries per address and per
// user name, each user's known addresses, ends without login, rate-limited log entries) and the
// connections waiting for their login. The rule is told in noxserver_admission.h.
#include "noxserver_admission.h"
#include "noxserver_thread.h"
#include "noxusers.h"

#include <algorithm>

namespace nox {

namespace {

// The longest an address's ends without login are remembered (ten years): the time stays far
// from overflowing whatever the penalty rule's decay.
constexpr int64_t MaxForgetSeconds = int64_t(10) * 365 * 24 * 3600;

}  // namespace

// ---- TNOXLoginQueueRule ----

int32_t TNOXLoginQueueRule::RefusedPercent(int32_t Waiting) const {
  // Below Start nobody is refused, from Full on everybody is, and in between the percentage climbs
  // in a straight line from Rate to 100. With Start 10, Rate 30 and Full 60, 35 waiting gives 30 +
  // 70 * 25 / 50 = 65. If Full is not above Start, one of the two returns is always taken, so the
  // division never sees a zero.
  if (Waiting < Start) return 0;
  if (Waiting >= Full) return 100;
  const int32_t From = std::clamp(Rate, 0, 100);
  return From + int32_t(int64_t(100 - From) * (Waiting - Start) / (Full - Start));
}

// ---- TNOXServerAddressGuard ----

bool TNOXServerAddressGuard::InWindow(const TWindow& Window, TTime Now) {
  // A window is one fixed minute from its first count, not a sliding one: later counts do not move
  // Start.
  return Now - Window.Start < std::chrono::minutes(1);
}

// Callers hold FSection. The full walk over the tables runs at most once a second, so an expired
// entry can still be met afterwards and the other methods test the time themselves.
void TNOXServerAddressGuard::Prune(TTime Now, std::vector<THeldBack>* HeldBack) {
  if (Now - FLastPrune < std::chrono::seconds(1)) return;
  FLastPrune = Now;
  for (auto* Failures : {&FFailures, &FUserFailures})
    for (auto It = Failures->begin(); It != Failures->end();)
      It = InWindow(It->second, Now) ? std::next(It) : Failures->erase(It);
  // A bucket that has refilled says nothing more than a missing one, unless its LastFailed mark is
  // still needed by TakeTry.
  std::erase_if(FKnownChecks,
                [&](const auto& Bucket) { return Bucket.second.FullAt <= Now && !Bucket.second.LastFailed; });
  for (auto It = FEnds.begin(); It != FEnds.end();)
    It = Now < It->second.RefusedUntil || Now < It->second.ForgottenAt ? std::next(It) : FEnds.erase(It);
  ForgetExpiredKnown(Now);
  for (auto It = FLogged.begin(); It != FLogged.end();) {
    if (InWindow(It->second, Now)) {
      ++It;
      continue;
    }
    if (It->second.Count > 0 && HeldBack != nullptr)
      HeldBack->push_back({It->first.first, It->first.second, It->second.Msg, It->second.Count});
    It = FLogged.erase(It);
  }
  if (HeldBack != nullptr) HandOutUnlisted(Now, *HeldBack);
}

// FUnlisted gathers the log entries that found no place in FLogged. Once its minute is over they
// go out as one entry with an empty address, and the reset to a count of 0 lets ShouldLog open a
// new window.
void TNOXServerAddressGuard::HandOutUnlisted(TTime Now, std::vector<THeldBack>& HeldBack) {
  if (InWindow(FUnlisted, Now)) return;
  if (FUnlisted.Count > 0) HeldBack.push_back({String(), FUnlistedCode, FUnlisted.Msg, FUnlisted.Count});
  FUnlisted = TWindow{};
}

bool TNOXServerAddressGuard::BelowLimit(std::map<String, TWindow>& Failures, const String& Key, TTime Now,
                                        int32_t Limit) {
  // A key without a window, or with an expired one, has used up nothing. Otherwise the limit is
  // the number of counts allowed: with a limit of 5, a count of 4 still passes and 5 does not.
  const auto It = Failures.find(Key);
  if (It == Failures.end()) return true;
  if (!InWindow(It->second, Now)) {
    Failures.erase(It);
    return true;
  }
  return It->second.Count < Limit;
}

template <class TKey, class TValue, class TIdle>
bool TNOXServerAddressGuard::HasRoom(std::map<TKey, TValue>& Table, const TKey& Key, TTime Now, TTime& Squeezed,
                                     TIdle Idle) {
  // A key already in the table needs no new place, so a full table never stops it from being
  // counted further.
  if (Table.size() < size_t(MaxAddressGuardEntries) || Table.count(Key) != 0) return true;
  // Making room walks the whole table, so it is done at most once a second per table. Until then
  // new keys are turned away cheaply.
  if (Now - Squeezed < std::chrono::seconds(1)) return false;
  Squeezed = Now;
  std::erase_if(Table, [&](const auto& Entry) { return Idle(Entry.second); });
  return Table.size() < size_t(MaxAddressGuardEntries);
}

bool TNOXServerAddressGuard::CountFailure(std::map<String, TWindow>& Failures, const String& Key, TTime Now,
                                          int32_t Limit, TTime& Squeezed, TTime& Minute) {
  // In a full table, windows still below the limit give way as well as expired ones. Those that
  // have reached it stay, so filling the table with new keys does not lift a block.
  const auto Idle = [&](const TWindow& Window) { return !InWindow(Window, Now) || Window.Count < Limit; };
  if (!HasRoom(Failures, Key, Now, Squeezed, Idle)) return false;
  TWindow& Window = Failures[Key];
  if (!InWindow(Window, Now)) Window = TWindow{Now, 0, {}};
  ++Window.Count;
  // The window's start is handed back so that GiveBack can later tell whether the count it takes
  // off still belongs to this same window.
  Minute = Window.Start;
  return true;
}

void TNOXServerAddressGuard::GiveBack(std::map<String, TWindow>& Failures, const String& Key, TTime Minute,
                                      TTime Now) {
  // A try may end after its window did. If it was counted in a window begun at 12:00:00 and a new
  // one began at 12:01:02, the starts differ and the new window keeps its count.
  const auto It = Failures.find(Key);
  if (It != Failures.end() && It->second.Start == Minute && InWindow(It->second, Now) && It->second.Count > 0)
    --It->second.Count;
}

void TNOXServerAddressGuard::GiveBack(const TNOXLoginTicket& Ticket, TTime Now) {
  // A logged-in connection's login again keeps its try whatever its outcome.
  if (Ticket.Again) return;
  GiveBack(FFailures, Ticket.Address, Ticket.AddressMinute, Now);
  if (Ticket.NameCounted) GiveBack(FUserFailures, Ticket.Key, Ticket.NameMinute, Now);
}

// One bucket per user name, shared by all her known addresses. FullAt is the moment it is full
// again, and each check pushes it one refill later. With 3 checks and a refill of 10 seconds,
// checks at second 0 move FullAt to 10, 20 and 30; a fourth would reach 40 and is refused until
// second 10. A refused check leaves FullAt alone.
bool TNOXServerAddressGuard::TakeKnownCheck(const String& Key, TTime Now) {
  const auto Full = [&](const TKnownBucket& Bucket) { return Bucket.FullAt <= Now; };
  if (!HasRoom(FKnownChecks, Key, Now, FKnownChecksSqueezed, Full)) return false;
  TTime& FullAt = FKnownChecks[Key].FullAt;
  // Starting from Now when FullAt has passed keeps idle time from saving up more than a full
  // bucket.
  const TTime Next = std::max(FullAt, Now) + UserKnownCheckRefill;
  if (Next - Now > MaxUserKnownChecks * UserKnownCheckRefill) return false;
  FullAt = Next;
  return true;
}

bool TNOXServerAddressGuard::IsKnown(const String& Key, const String& Address, TTime Now) const {
  const auto It = FKnown.find({Key, Address});
  return It != FKnown.end() && Now - It->second.Last < KnownAddressTime;
}

// FKnown finds an entry by user and address, FKnownAge holds the same keys ordered by last use,
// oldest first. Each FKnown entry keeps its place in the list, and splice moves the node to the
// end without invalidating that iterator.
void TNOXServerAddressGuard::RememberKnown(const String& Key, const String& Address, TTime Now) {
  const auto Found = FKnown.find({Key, Address});
  if (Found != FKnown.end()) {
    Found->second.Last = Now;
    FKnownAge.splice(FKnownAge.end(), FKnownAge, Found->second.Age);
    return;
  }
  // Past the user's bound, or in a table full of addresses within their time, her least recently
  // used address gives way. Another user's is never forgotten to make room: a user who has none is
  // not remembered while the table is full.
  if (FKnown.size() >= size_t(MaxAddressGuardEntries)) ForgetExpiredKnown(Now);
  const bool Full = FKnown.size() >= size_t(MaxAddressGuardEntries);
  auto Oldest = FKnown.end();
  int32_t Count = 0;
  // The map is sorted by user, then address, and an empty address sorts first, so the walk covers
  // just this user's entries.
  for (auto It = FKnown.lower_bound({Key, String()}); It != FKnown.end() && It->first.first == Key; ++It, ++Count)
    if (Oldest == FKnown.end() || It->second.Last < Oldest->second.Last) Oldest = It;
  if (Count >= MaxKnownAddressesPerUser || (Full && Count > 0))
    ForgetKnown(Oldest);
  else if (Full)
    return;
  // The list node comes first because the map entry stores an iterator to it.
  FKnownAge.push_back({Key, Address});
  FKnown.emplace(FKnownAge.back(), TKnown{Now, std::prev(FKnownAge.end())});
}

void TNOXServerAddressGuard::ForgetExpiredKnown(TTime Now) {
  // The list is ordered by last use, so the first address still within its time ends the search.
  while (!FKnownAge.empty() && !IsKnown(FKnownAge.front().first, FKnownAge.front().second, Now))
    ForgetKnown(FKnown.find(FKnownAge.front()));
}

void TNOXServerAddressGuard::ForgetKnown(std::map<TKnownKey, TKnown>::iterator It) {
  // The list node is reached through the map entry, so it has to go before that entry does.
  FKnownAge.erase(It->second.Age);
  FKnown.erase(It);
}

// Only looks and counts nothing; the count is made by LoginFailed. TakeTry does both under one
// lock.
bool TNOXServerAddressGuard::LoginAllowed(const String& Address) {
  std::lock_guard<std::mutex> Guard(FSection);
  return BelowLimit(FFailures, Address, FClock(), MaxAddressLoginFailures);
}

void TNOXServerAddressGuard::LoginFailed(const String& Address) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Now = FClock();
  Prune(Now, nullptr);
  TTime Minute;
  CountFailure(FFailures, Address, Now, MaxAddressLoginFailures, FFailuresSqueezed, Minute);
}

// Counts the try before its outcome is known, so tries running side by side cannot all slip under
// the limit. TrySucceeded and GiveBackTry take the count off again; after TryRefused it stays.
TNOXLoginTry TNOXServerAddressGuard::TakeTry(const String& Address, const String& UserName, TNOXLoginTicket& Ticket,
                                             bool Again) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Now = FClock();
  Prune(Now, nullptr);
  Ticket = TNOXLoginTicket{Address, LoginNameKey(UserName)};
  Ticket.Again = Again;
  const String& Key = Ticket.Key;
  // From a known address the name's lock does not apply, so strangers failing on her name cannot
  // shut the user out; her own bucket of checks limits her there. An empty name is counted by
  // address only.
  Ticket.Known = !Key.empty() && IsKnown(Key, Address, Now);
  const bool CountsName = !Key.empty() && !Ticket.Known;
  if (!BelowLimit(FFailures, Address, Now, MaxAddressLoginFailures)) return TNOXLoginTry::AddressRefused;
  if (CountsName && !BelowLimit(FUserFailures, Key, Now, MaxUserLoginFailures)) return TNOXLoginTry::NameLocked;
  if (Ticket.Known && !TakeKnownCheck(Key, Now)) return TNOXLoginTry::UserBusy;
  // TakeKnownCheck has just made sure that the bucket exists, so the lookup adds no entry.
  Ticket.Low = Again || (Ticket.Known && FKnownChecks[Key].LastFailed);
  // A try that cannot be counted (a table full of live entries) is refused, but from a known address.
  if (!CountFailure(FFailures, Address, Now, MaxAddressLoginFailures, FFailuresSqueezed, Ticket.AddressMinute) &&
      !Ticket.Known)
    return TNOXLoginTry::AddressRefused;
  if (!CountsName) return TNOXLoginTry::Allowed;
  Ticket.NameCounted =
      CountFailure(FUserFailures, Key, Now, MaxUserLoginFailures, FUserFailuresSqueezed, Ticket.NameMinute);
  if (Ticket.NameCounted) return TNOXLoginTry::Allowed;
  // The name could not be counted and the try does not go ahead, so the address must not pay for
  // it.
  GiveBack(FFailures, Address, Ticket.AddressMinute, Now);
  return TNOXLoginTry::NameLocked;
}

void TNOXServerAddressGuard::TrySucceeded(const TNOXLoginTicket& Ticket) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Now = FClock();
  GiveBack(Ticket, Now);
  if (Ticket.Key.empty()) return;
  // This also runs for a login again, whose counts GiveBack leaves in place.
  RememberKnown(Ticket.Key, Ticket.Address, Now);
  const auto Bucket = FKnownChecks.find(Ticket.Key);
  if (Bucket != FKnownChecks.end()) Bucket->second.LastFailed = false;
}

// The counts from TakeTry simply stay. For a known address the mark makes the user's next tries
// from known addresses Low until one succeeds.
void TNOXServerAddressGuard::TryRefused(const TNOXLoginTicket& Ticket) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Bucket = FKnownChecks.find(Ticket.Key);
  if (Ticket.Known && Bucket != FKnownChecks.end()) Bucket->second.LastFailed = true;
}

// For a try that ends without a verdict: the counts go back, but a check taken from the known
// bucket stays spent and LastFailed is unchanged.
void TNOXServerAddressGuard::GiveBackTry(const TNOXLoginTicket& Ticket) {
  std::lock_guard<std::mutex> Guard(FSection);
  GiveBack(Ticket, FClock());
}

// Returns true only when this end starts a new refusal.
bool TNOXServerAddressGuard::ConnectionFailed(const String& Address, const TNOXAddressPenaltyRule& Rule) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Now = FClock();
  Prune(Now, nullptr);
  // Under a flood of distinct addresses, those serving a refusal keep their place.
  if (!HasRoom(FEnds, Address, Now, FEndsSqueezed, [&](const TEnds& Ends) { return Now >= Ends.RefusedUntil; }))
    return false;
  TEnds& Ends = FEnds[Address];
  // The end of a connection accepted before the refusal began does not lengthen it.
  if (Now < Ends.RefusedUntil) return false;
  const int64_t Decay = std::max(Rule.Decay, 1);
  const int32_t Grace = std::max(Rule.Grace, 0);
  // One end is forgotten for each full Decay since the last one, never more than there are. Last
  // then moves to Now, so a started Decay period is lost: with a Decay of 10, ends 9 seconds apart
  // forget nothing.
  Ends.Count -= int32_t(std::min<int64_t>((Now - Ends.Last) / std::chrono::seconds(Decay), Ends.Count));
  // Ends past those that reach the longest refusal are not counted, so neither the count nor the
  // time it takes to forget overflows.
  Ends.Count = int32_t(std::min<int64_t>(int64_t(Ends.Count) + 1, int64_t(Grace) + 32));
  Ends.Last = Now;
  Ends.ForgottenAt = Now + std::chrono::seconds(std::min<int64_t>(Decay * Ends.Count, MaxForgetSeconds));
  const int32_t Over = Ends.Count - Grace;
  if (Over <= 0 || Rule.Base <= 0) return false;
  // The refusal doubles with each end past Grace. With Grace 3, Base 10 and Max 300, and nothing
  // forgotten in between, the 4th end gives 10 seconds, the 5th 20, the 6th 40 and the 9th 300
  // instead of 320. The shift stops at 30 so the 64-bit product cannot overflow, and a Max below
  // Base counts as Base.
  const int64_t Seconds = std::min<int64_t>(int64_t(Rule.Base) << std::min(Over - 1, 30), std::max(Rule.Max, Rule.Base));
  Ends.RefusedUntil = Now + std::chrono::seconds(Seconds);
  return true;
}

bool TNOXServerAddressGuard::Refused(const String& Address) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto It = FEnds.find(Address);
  return It != FEnds.end() && FClock() < It->second.RefusedUntil;
}

// The first entry per address and code in a minute is logged, repeats are only counted. HeldBack
// can be filled even when the result is false, while Suppressed is set only when it is true.
bool TNOXServerAddressGuard::ShouldLog(const String& Address, int32_t Code, const String& Msg, int32_t& Suppressed,
                                       std::vector<THeldBack>& HeldBack) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto Now = FClock();
  Prune(Now, &HeldBack);
  const std::pair<String, int32_t> Key{Address, Code};
  const auto Found = FLogged.find(Key);
  if (Found != FLogged.end() && InWindow(Found->second, Now)) {
    ++Found->second.Count;
    return false;
  }
  // Entries whose counts are still to be handed out keep their place until Prune hands them out.
  const auto Idle = [&](const TWindow& Window) { return !InWindow(Window, Now) && Window.Count == 0; };
  if (!HasRoom(FLogged, Key, Now, FLoggedSqueezed, Idle)) {
    // Prune may have returned early, so an unlisted window that has run out is closed here before
    // anything new is counted in it.
    HandOutUnlisted(Now, HeldBack);
    // The first entry's message and code stand for all that are counted in this window.
    if (FUnlisted.Count == 0) {
      FUnlisted = TWindow{Now, 0, Msg};
      FUnlistedCode = Code;
    }
    ++FUnlisted.Count;
    return false;
  }
  // Found is still valid: HasRoom returns before erasing anything when the key is in the table. An
  // expired entry that Prune has not yet reached passes its count on here and is then overwritten,
  // so the count is not reported twice.
  Suppressed = Found != FLogged.end() ? Found->second.Count : 0;
  FLogged[Key] = TWindow{Now, 0, Msg};
  return true;
}

size_t TNOXServerAddressGuard::EntryCount() {
  std::lock_guard<std::mutex> Guard(FSection);
  return FFailures.size() + FUserFailures.size() + FKnownChecks.size() + FEnds.size() + FKnown.size() + FLogged.size();
}

// ---- TNOXPendingConnections ----

TNOXPendingConnections::TNOXPendingConnections() : FRandom(std::random_device{}()) {}

// An address with nothing waiting is refused only by the overall bound; the queue rule's chance
// falls on those that already have a connection waiting. No place is reserved here, it is taken by
// Add.
bool TNOXPendingConnections::Admits(const String& Address, const TNOXLoginQueueRule& Rule) {
  std::lock_guard<std::mutex> Guard(FSection);
  const int32_t Waiting = int32_t(FWaiting.size());
  if (Waiting >= MaxPendingConnections) return false;
  const auto It = FPerAddress.find(Address);
  if (It == FPerAddress.end()) return true;
  if (It->second >= MaxPendingPerAddress) return false;
  const int32_t Percent = Rule.RefusedPercent(Waiting);
  // The draw is 0 to 99, so a Percent of 30 lets 70 of the 100 values through.
  return Percent <= 0 || (Percent < 100 && int32_t(FRandom() % 100) >= Percent);
}

// Only a pointer is kept, so the connection must be taken out with Remove before it is freed.
void TNOXPendingConnections::Add(TNOXServerConnectionSocket& Connection, const String& Address) {
  std::lock_guard<std::mutex> Guard(FSection);
  FWaiting.push_back(TEntry{&Connection, Address});
  ++FPerAddress[Address];
  FCount.store(int32_t(FWaiting.size()));
}

// A marked connection still counts as waiting, but DropSilent passes it over.
void TNOXPendingConnections::MarkHandshaken(const TNOXServerConnectionSocket& Connection) {
  std::lock_guard<std::mutex> Guard(FSection);
  for (TEntry& Entry : FWaiting)
    if (Entry.Connection == &Connection) Entry.Handshaken = true;
}

// Drop is called with FSection held, and the mutex is not recursive: Drop must not call back into
// this class on the same thread.
void TNOXPendingConnections::DropSilent(const String& Address) {
  std::lock_guard<std::mutex> Guard(FSection);
  for (auto It = FWaiting.begin(); It != FWaiting.end();) {
    if (It->Handshaken || It->Address != Address) {
      ++It;
      continue;
    }
    // Still registered, so still alive: its wrapper leaves this list before it is freed.
    It->Connection->Drop();
    It = Erase(It);
  }
}

void TNOXPendingConnections::Remove(const TNOXServerConnectionSocket& Connection) {
  std::lock_guard<std::mutex> Guard(FSection);
  const auto It = std::find_if(FWaiting.begin(), FWaiting.end(),
                               [&](const TEntry& Entry) { return Entry.Connection == &Connection; });
  // Finding nothing is normal, since DropSilent may already have taken the connection out.
  if (It != FWaiting.end()) Erase(It);
}

// Callers hold FSection. The address's count is lowered before the entry that holds the address is
// erased, and a count of 0 is removed because Admits takes a missing one to mean that nothing is
// waiting.
std::list<TNOXPendingConnections::TEntry>::iterator TNOXPendingConnections::Erase(std::list<TEntry>::iterator It) {
  const auto Count = FPerAddress.find(It->Address);
  if (--Count->second == 0) FPerAddress.erase(Count);
  const auto Next = FWaiting.erase(It);
  FCount.store(int32_t(FWaiting.size()));
  return Next;
}

}  // namespace nox
