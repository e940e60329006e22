// The server's admission guard: who may wait for a login, and whose password may be tried.
//
// The accept thread asks TNOXServerAddressGuard::Refused (an address serving its penalty for
// connections that ended without a login) and TNOXPendingConnections::Admits (at most
// MaxPendingConnections waiting in all, MaxPendingPerAddress of one address, and the LoginQueue
// rule while many wait). A connection thread asks TakeTry before each password it hands to the
// session, and tells the guard the outcome of each try it allowed: TrySucceeded when the password
// matched, GiveBackTry when it was never checked (nothing, when it was refused or withdrawn); an
// end without a login goes to ConnectionFailed.
//
// The rule against guessing:
// - An allowed try counts against its address, and against its user name (without case) when the
//   address is not one of the name's known addresses, from the moment it is taken, so tries still
//   being checked count too and no burst of parallel logins passes a limit. A matched or unchecked
//   try is given back to the minute it was counted in (never to a later one), but a logged-in
//   connection's login again keeps its try whatever its outcome (Again). An address gets
//   MaxAddressLoginFailures tries a minute; a name gets MaxUserLoginFailures a minute from the
//   addresses it does not know (a minute starts with its first try).
// - An address that a user logged in from successfully is that user's known address for
//   KnownAddressTime after the last such login (at most MaxKnownAddressesPerUser per user, her
//   oldest giving way): its tries of that user's name neither count against the name nor are
//   refused for the name's count, only for the address's own; its ticket says so, and its password
//   is checked in the gate's Known lane, in her share. So others' guessing never refuses the right
//   password from a known address, and a user's own mistypes there never lock her name.
// - The checks of a name from its known addresses, right or wrong, first logins or logins again,
//   are bounded by the name's bucket: MaxUserKnownChecks at once, filled again at one a
//   UserKnownCheckRefill. A try from a known address that finds its name's bucket empty is refused
//   unchecked (UserBusy), which tells nothing about its password; so no user, with any number of
//   connections and known addresses, makes the server hash more than that for her.
// - The bucket also marks a name whose last check from a known address was refused (TryRefused),
//   until a password of it matches: the ticket of such a name's try, and of any login again, says
//   Low, and the gate runs such checks behind those in good standing, KnownLowHashLimit at once.
// - A refusal counts nothing here: neither a try of the address nor one of the name. (The
//   connection thread closes a connection refused for the name's count at once and counts its end
//   against nothing either.)
//
// Every table (tries per address and per name, buckets, ends, known addresses, log entries) holds at most
// MaxAddressGuardEntries entries under a flood of distinct addresses or names: entries that refuse
// nothing now make room; in a full table of known addresses a user's new one takes the place of
// her own least recently used, and a user without one is not remembered (nobody's logins push out
// another user's); a log entry that finds no room is not logged on its own but counted with the
// others that found none, handed out once their minute ends. The clock is injected, so tests move
// time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "noxstring.h"

namespace nox {

class TNOXServerConnectionSocket;

// Connections that have not logged in yet: in all, and from one address.
inline constexpr int32_t MaxPendingConnections = 256;
inline constexpr int32_t MaxPendingPerAddress = 16;
// Failed logins of one connection before it is closed; tries of one address, and of one user name
// (without case, from the addresses it has not logged in from), within a minute before more are
// refused until that minute ends. One address alone cannot keep a user name refused.
inline constexpr int32_t MaxConnectionLoginFailures = 3;
inline constexpr int32_t MaxAddressLoginFailures = 10;
inline constexpr int32_t MaxUserLoginFailures = 20;
// The entries of each table of the address guard (tries per address and per user name, ends
// without login per address, known addresses, log entries): a flood of distinct addresses or names
// cannot grow it further.
inline constexpr int32_t MaxAddressGuardEntries = 16384;
// How long after a user's last successful login from an address it stays her known address, and
// how many known addresses one user keeps.
inline constexpr std::chrono::hours KnownAddressTime{30 * 24};
inline constexpr int32_t MaxKnownAddressesPerUser = 16;
// The checks of one user name from its known addresses: at most MaxUserKnownChecks at once, then
// one more each UserKnownCheckRefill (so at most 184 within any minute). The gate runs one check of
// a user at a time, so a burst (a pool of connections logging in) is checked in turn.
inline constexpr int32_t MaxUserKnownChecks = 64;
inline constexpr std::chrono::milliseconds UserKnownCheckRefill{500};

// The refusal of new connections while many wait for their login: below Start waiting connections
// none is refused; from Start on, a connection of an address that has some waiting already is
// refused with a probability rising linearly from Rate percent at Start to all at Full. (An address
// with none waiting is taken up to MaxPendingConnections: a client that opens one connection at a
// time is not refused for the connections that others leave waiting.)
struct TNOXLoginQueueRule {
  int32_t Start = 32;
  int32_t Rate = 30;
  int32_t Full = 128;
  // The percentage (0 to 100) of such connections refused while Waiting connections wait.
  int32_t RefusedPercent(int32_t Waiting) const;
};

// The refusal of an address whose connections end without a login (silence until the time limit,
// a message that breaks the rules, failed logins, a close): Grace such ends are forgiven; each
// further one refuses the address's new connections for Base seconds, doubled with each, at most
// Max, and shuts its waiting connections that have sent nothing valid yet. An end while the
// address is refused changes nothing. One end is forgotten for each Decay seconds without one.
// Base 0: no address is refused.
struct TNOXAddressPenaltyRule {
  int32_t Grace = 5;
  int32_t Base = 1;
  int32_t Max = 300;
  int32_t Decay = 300;
};

// What TakeTry decided about a password.
enum class TNOXLoginTry {
  Allowed,         // to be checked: counted as its ticket says
  AddressRefused,  // the address has had its tries this minute
  NameLocked,      // the name has had its tries this minute from addresses it has not logged in from
  UserBusy         // from a known address: the name's bucket of checks is empty
};

// What an allowed try counted, so that its outcome is told to the minutes it was counted in.
struct TNOXLoginTicket {
  String Address;
  String Key;    // the name's key (empty: no name)
  bool Known = false;        // Address is the name's known address: the name was not counted
  bool NameCounted = false;  // the try counts against the name
  bool Again = false;        // a logged-in connection's login again: never given back
  bool Low = false;          // a Low check in the gate: a login again, or the name's last known check refused
  std::chrono::steady_clock::time_point AddressMinute{}, NameMinute{};  // the minutes it counts in
};

// Per-address counters of tries and of connections that ended without a login (with the
// address's refusal), per-user-name counters of tries, each user's known addresses, and
// rate-limited log entries. A counter of tries or log entries lives for its minute, one of ends
// until it is forgotten and its refusal is over, a known address for KnownAddressTime: entries
// past that are pruned (at most once a second), so the tables hold only what was seen lately.
class TNOXServerAddressGuard {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // A log entry's count held back in a minute that ended without a further entry.
  struct THeldBack {
    String Address;
    int32_t Code;
    String Msg;
    int32_t Count;
  };

  explicit TNOXServerAddressGuard(TClock Clock = std::chrono::steady_clock::now) : FClock(std::move(Clock)) {}
  // Replaces the time source (before the server opens).
  void SetClock(TClock Clock) { FClock = std::move(Clock); }
  // Whether Address may try a login now (fewer than MaxAddressLoginFailures tries this minute).
  bool LoginAllowed(const String& Address);
  // Counts a login of Address refused before any password was tried.
  void LoginFailed(const String& Address);
  // Whether a password of UserName (empty: no name, the address alone decides) from Address may be
  // checked now (Again: by a logged-in connection); Allowed counts the try (see the rule above) and
  // fills Ticket, the refusals count nothing.
  TNOXLoginTry TakeTry(const String& Address, const String& UserName, TNOXLoginTicket& Ticket, bool Again = false);
  // The password of Ticket's try matched: gives the try back (but a login again's) and makes its
  // address the name's known address.
  void TrySucceeded(const TNOXLoginTicket& Ticket);
  // The password of Ticket's try was refused: from a known address, marks its name (see Low).
  void TryRefused(const TNOXLoginTicket& Ticket);
  // The password of Ticket's try was never checked (its lane full): gives the try back (but a login
  // again's).
  void GiveBackTry(const TNOXLoginTicket& Ticket);
  // Counts a connection of Address that ended without a login under Rule; True when this starts
  // a refusal of the address.
  bool ConnectionFailed(const String& Address, const TNOXAddressPenaltyRule& Rule);
  // Whether new connections of Address are refused now.
  bool Refused(const String& Address);
  // Whether an entry of Code for Address (text Msg) is to be logged now (once a minute);
  // Suppressed gets how many were held back since the last one. HeldBack gets the held-back
  // counts of the pruned entries, which are to be logged now as well.
  bool ShouldLog(const String& Address, int32_t Code, const String& Msg, int32_t& Suppressed,
                 std::vector<THeldBack>& HeldBack);
  // Entries kept in all tables.
  size_t EntryCount();

private:
  using TTime = std::chrono::steady_clock::time_point;
  struct TWindow {
    TTime Start{};
    int32_t Count = 0;
    String Msg;
  };
  // The connections of an address that ended without a login, not yet forgotten.
  struct TEnds {
    int32_t Count = 0;
    TTime Last{};
    TTime RefusedUntil{};
    TTime ForgottenAt{};  // when the last of Count is forgotten
  };
  // A user's known address: (LoginNameKey, address), with its last successful login and its place in
  // FKnownAge.
  using TKnownKey = std::pair<String, String>;
  struct TKnown {
    TTime Last{};
    std::list<TKnownKey>::iterator Age;
  };
  static bool InWindow(const TWindow& Window, TTime Now);
  // Whether Key has had fewer than Limit tries in its window of Failures; FSection is held.
  static bool BelowLimit(std::map<String, TWindow>& Failures, const String& Key, TTime Now, int32_t Limit);
  // Counts a try of Key in its window of Failures when it has room (see HasRoom: entries at
  // Limit are kept); whether it was counted, with Minute the start of the window it counts in.
  // FSection is held.
  static bool CountFailure(std::map<String, TWindow>& Failures, const String& Key, TTime Now, int32_t Limit,
                           TTime& Squeezed, TTime& Minute);
  // Takes one try of Key back from its window of Failures if that is still the window that
  // started at Minute; FSection is held.
  static void GiveBack(std::map<String, TWindow>& Failures, const String& Key, TTime Minute, TTime Now);
  // Gives Ticket's try back (but a login again's); FSection is held.
  void GiveBack(const TNOXLoginTicket& Ticket, TTime Now);
  // Takes one check from Key's bucket: false when it is empty (or cannot be kept); FSection is held.
  bool TakeKnownCheck(const String& Key, TTime Now);
  // Whether Table holds Key or may take it: below MaxAddressGuardEntries, or once the entries
  // that refuse nothing now (Idle) are dropped, which is done at most once a second (Squeezed);
  // FSection is held.
  template <class TKey, class TValue, class TIdle>
  static bool HasRoom(std::map<TKey, TValue>& Table, const TKey& Key, TTime Now, TTime& Squeezed, TIdle Idle);
  // Whether Address is Key's known address now; FSection is held.
  bool IsKnown(const String& Key, const String& Address, TTime Now) const;
  // Remembers Address as Key's known address, making room within the bounds from Key's own
  // addresses only; FSection is held.
  void RememberKnown(const String& Key, const String& Address, TTime Now);
  // Forgets the known addresses whose time is over; FSection is held.
  void ForgetExpiredKnown(TTime Now);
  // Forgets the known address at It; FSection is held.
  void ForgetKnown(std::map<TKnownKey, TKnown>::iterator It);
  // Hands the count of the unlisted log entries out when their minute is over; FSection is held.
  void HandOutUnlisted(TTime Now, std::vector<THeldBack>& HeldBack);
  // Drops the entries whose time is over (once a second at most); FSection is held.
  void Prune(TTime Now, std::vector<THeldBack>* HeldBack);
  TClock FClock;
  std::mutex FSection;
  TTime FLastPrune{};
  std::map<String, TWindow> FFailures;
  std::map<String, TWindow> FUserFailures;  // by LoginNameKey
  // Each name's bucket of checks from its known addresses: the time it is full again (each check
  // taken moves it on by UserKnownCheckRefill), and whether its last such check was refused (kept
  // until a match, or until the table needs its room).
  struct TKnownBucket {
    TTime FullAt{};
    bool LastFailed = false;
  };
  std::map<String, TKnownBucket> FKnownChecks;
  std::map<String, TEnds> FEnds;
  std::map<TKnownKey, TKnown> FKnown;
  std::list<TKnownKey> FKnownAge;  // the known addresses, least recently logged in from first
  TTime FFailuresSqueezed{}, FUserFailuresSqueezed{}, FKnownChecksSqueezed{}, FEndsSqueezed{}, FLoggedSqueezed{};
  std::map<std::pair<String, int32_t>, TWindow> FLogged;
  // The entries of the minute that found no room in FLogged: Msg and Code of the first, and their count.
  TWindow FUnlisted;
  int32_t FUnlistedCode = 0;
};

// The accepted connections that have not logged in yet, with their count per address. Only the
// accept thread adds; a connection leaves when it logs in or ends, or when its address is refused
// before it has sent a valid handshake. None is dropped to make room for another.
class TNOXPendingConnections {
public:
  TNOXPendingConnections();
  // Whether a connection from Address may wait for its login: fewer than MaxPendingConnections
  // wait, and, when some of Address wait already, fewer than MaxPendingPerAddress of them and
  // Rule does not refuse it.
  bool Admits(const String& Address, const TNOXLoginQueueRule& Rule);
  // Counts Connection (from Address) as waiting.
  void Add(TNOXServerConnectionSocket& Connection, const String& Address);
  // Notes that Connection has sent a valid handshake: it is no longer shut by DropSilent.
  void MarkHandshaken(const TNOXServerConnectionSocket& Connection);
  // Stops counting Connection; nothing when it no longer counts.
  void Remove(const TNOXServerConnectionSocket& Connection);
  // Stops counting the connections of Address that have sent no valid handshake and shuts their
  // sockets down, which ends them.
  void DropSilent(const String& Address);
  // How many wait now.
  int32_t Count() const { return FCount.load(); }

private:
  struct TEntry {
    TNOXServerConnectionSocket* Connection;
    String Address;
    bool Handshaken = false;
  };
  // Takes the entry at It out of the counts; the next entry. FSection is held.
  std::list<TEntry>::iterator Erase(std::list<TEntry>::iterator It);

  std::mutex FSection;
  std::list<TEntry> FWaiting;
  std::map<String, int32_t> FPerAddress;
  std::atomic<int32_t> FCount{0};
  std::minstd_rand FRandom;  // the LoginQueue rule's draws
};

}  // namespace nox
