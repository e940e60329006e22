// The login-flood driver (scripts/login-flood.sh runs it): for SECONDS it opens RATE TCP
// connections a second to the database server on 127.0.0.1:PORT, each from one of ADDRESSES
// loopback addresses in turn (127.0.0.2 on, bound before the connect), and does with each what KIND
// says:
//   connect     nothing: it never sends a byte (the default)
//   silence     sends a session handshake (an unencrypted Connect Session request) and then nothing
//   garbage     sends the handshake and then 200 random bytes
//   guess       logs in as the client's user with a wrong password (from up to 16 threads; an
//               attempt that no thread can start within 1 s of its turn is skipped)
//   spread      logs in with a wrong password as one of NOX_FLOOD_NAMES (50) real users in turn
//               (flood1, flood2, ...; the driver creates them first), as guess does; meanwhile a
//               user who has never logged in (newcomer1, newcomer2, ...) logs in every 2 s from an
//               address of her own (127.0.1.1 on), a first login each
//   lockout     guesses the client's user as guess does, while she logs in from an address she has
//               never used (127.0.4.1), once a second from 5 s on until she is in
//   timing      no flood: 200 logins with a wrong password for real users (flood1 on) and 200 for
//               made-up names, taking turns, one at a time, each login from an address of its own
//               (127.0.2.1 on), and their answers' times
//   handshakes  sends the handshake and closes once it is answered; no client logs in, so the
//               server's cost of RATE x SECONDS handshakes can be read off its process
// The users kinds take RATE as C, the connections of each user, and ADDRESSES as K, the users (K x
// C at most 256): the driver creates K plain users (plain1 ..), each logs in once from her own
// address (127.0.5.k), which so becomes her known address, and then each of her C connections
// does from there, for SECONDS, until the server ends it and again 200 ms later:
//   wrong       a wrong password, and another each time the server asks for one
//   again       her right password, and then the same login again and again on the logged-in
//               connection (after a refusal, 200 ms later)
//   giveup      as wrong, but giving up after 2 s instead of the client's 10
// Each attacking connection gives up at its time-out (NOX_FLOOD_TIMEOUT seconds, default the
// client's 10; 2 for giveup) and closes, as a client does, while its check waits or runs: those
// are the checks abandoned. Meanwhile the Administrator logs in from 127.0.0.1, her known address,
// every 500 ms (NOX_FLOOD_ADMIN_INTERVAL ms) with the client's 10 s time-out. The wrong passwords
// are the flood's own, each used once; with NOX_FLOOD_HASH_LOG (the log login_flood_hashlog.cpp
// writes in the server) the driver tells, for each abandoned check of a wrong password, whether
// the server never hashed it, hashed it after its client gave up, or was hashing it then. With
// NOX_FLOOD_SERVER_PID it prints the server's CPU seconds over the attack.
// Connect, silence and garbage connections are closed when the server closes them or at the end.
// Meanwhile (for connect, silence, garbage, guess and spread) a legitimate client on 127.0.0.1
// opens a remote session, logs in and logs out every 50 ms (the next starts when the last one
// ended if that took longer) and counts its successes; for guess and spread she has logged in once
// from there before the flood starts. It prints both sides' figures and asserts nothing. Only
// loopback is reached; connects, seconds and open sockets are bounded.
//
// Usage: nox_login_flood PORT RATE ADDRESSES [SECONDS [KIND]]   (RATE 0..5000, ADDRESSES 1..250,
// SECONDS 1..120, default 20). The legitimate client logs in as NOX_FLOOD_USER (Administrator)
// with NOX_FLOOD_PASSWORD (the built-in default); for spread, timing and the users kinds that user
// must be an administrator, who creates the users.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "login_flood_hashlog.h"
#include "noxcommsmgr.h"
#include "noxcompressmgr.h"
#include "noxcursor.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxprotocol.h"
#include "noxremote.h"
#include "noxsocket.h"
#include "noxstring.h"

namespace nox::bench {
namespace {

using TClock = std::chrono::steady_clock;

constexpr auto LoginInterval = std::chrono::milliseconds(50);
// A server close seen this soon after the connect counts as refused (at the accept or by a shut).
constexpr auto QuickClose = std::chrono::seconds(1);
// How long the handshakes kind waits for the answers still due at the end.
constexpr auto AnswerWait = std::chrono::seconds(30);
constexpr size_t GarbageBytes = 200;
constexpr int GuessThreads = 16;
// How long a guess waits for its connect and for each answer.
constexpr int GuessTimeoutSeconds = 10;
// The newcomers' first logins (spread), the victim's tries (lockout) and the timing logins.
constexpr auto NewcomerInterval = std::chrono::seconds(2);
constexpr auto VictimStart = std::chrono::seconds(5);
constexpr auto VictimInterval = std::chrono::seconds(1);
constexpr int TimingLogins = 200;
// The users kinds: the Administrator's login interval, the client's default time-out, the pause
// before an attacking connection the server ended is made again, the most attacking connections.
constexpr auto AdministratorInterval = std::chrono::milliseconds(500);
constexpr int ClientTimeoutSeconds = 10;
constexpr int GiveUpSeconds = 2;
constexpr auto AttackPause = std::chrono::milliseconds(200);
constexpr int MaxAttackConnections = 256;
// The server's hash log is read once it has not grown for HashLogQuiet (the checks that waited
// still being hashed), or after HashLogWait at most.
constexpr auto HashLogQuiet = std::chrono::seconds(3);
constexpr auto HashLogWait = std::chrono::seconds(60);

enum class TKind { Connect, Silence, Garbage, Guess, Spread, Lockout, Timing, Handshakes, Wrong, Again, GiveUp };

// What the flood's side saw.
struct TFloodFigures {
  int64_t Connects = 0;
  int64_t ConnectFailures = 0;  // the socket, bind or connect failed
  int64_t Skipped = 0;          // no descriptor (or, for guesses, no thread) to spare
  int64_t Answered = 0;         // the server answered the handshake
  int64_t ClosedQuickly = 0;
  int64_t ClosedLater = 0;
  std::map<std::string, int64_t> Guesses;  // how each guess ended
};

// What the legitimate client saw.
struct TLoginFigures {
  int64_t Tried = 0;
  int64_t Succeeded = 0;
  std::vector<double> Milliseconds;  // of the successful ones
  std::map<std::string, int64_t> Failures;
};

// Logins over a raw connection: how each ended, and the time from the connect to its answer.
struct TTimedLogins {
  std::map<std::string, int64_t> Outcomes;
  std::vector<double> Milliseconds;
  // Seconds from the first try to the first that logged in (lockout); negative: none did.
  double SecondsUntilIn = -1;
};

// A connection of the flood: its socket, when it was made, what it still has to send and whether
// the server has answered.
struct TBare {
  int Handle;
  TClock::time_point Made;
  bool Sent;
  bool Answered = false;
};

// A communications manager for the guessing clients: failures raise, time-outs give up.
class TFloodComms : public TNOXCommsManager {
public:
  explicit TFloodComms(TNOXEngineManagerSettings& Settings) : TNOXCommsManager(&Environment(), &Settings, &FCompressor) {}

  // Whether a receive gave up at the time-out (the client closes its connection then).
  bool TimedOut() const { return FTimedOut; }

private:
  static TNOXEnvironment& Environment() {
    static TNOXEnvironment Shared;
    return Shared;
  }
  void DoTimeout(bool& StayConnected) override {
    StayConnected = false;
    FTimedOut = true;
  }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  void DoError(StringView Msg) override { throw Exception(String(Msg)); }
  void DoTrace(TNOXCommsTrace&) override {}

  TNOXCompressionManager FCompressor;
  bool FTimedOut = false;
};

// The Connect Session request a client sends first.
TNOXConnectSessionRequest HandshakeRequest() {
  TNOXConnectSessionRequest Request;
  Request.ProcessName = u"loginflood:" + IntegerToStr(int32_t(getpid()));
  Request.SessionName = u"Flood";
  return Request;
}

// Sends Code with the body Write writes (the handshake unencrypted).
void SendRequest(TFloodComms& Comms, int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write) {
  Comms.SetInitializingConnection(Code == rqConnectSession);
  std::unique_ptr<TNOXCommsRequest> Request = Comms.GetNewRequest();
  Request->StartWriting(Code);
  Write(Request->Stream());
  Request->FinishWriting();
  Comms.Send(*Request);
  Comms.PutRequest(std::move(Request));
}

// The reply's code; -1 when the connection ended without one. Message gets an error reply's text.
int32_t ReceiveCode(TFloodComms& Comms, std::string* Message = nullptr) {
  std::unique_ptr<TNOXCommsRequest> Reply;
  bool Stay = true;
  Comms.Receive(Reply, Stay);
  if (!Stay || !Reply) return -1;
  Reply->StartReading();
  Comms.SetInitializingConnection(false);
  const int32_t Code = Reply->Stream().Code();
  if (Message != nullptr && Code > 0 && Code < cbLogin) {
    TNOXErrorReply Error;
    Error.Read(Reply->Stream(), ProtocolVersion);
    *Message = ToUtf8(Error.Message);
  }
  return Code;
}

// The bytes of a handshake as a client sends them, written through a local socket pair.
std::string HandshakeBytes(TNOXEngineManagerSettings& Settings) {
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) throw Exception(u"no socket pair");
  std::string Bytes;
  {
    TNOXClientSocketWrapper Writer(Pair[0]);
    TFloodComms Comms(Settings);
    Comms.Open(&Writer);
    const TNOXConnectSessionRequest Request = HandshakeRequest();
    SendRequest(Comms, rqConnectSession, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
    Comms.Close();
    shutdown(Pair[0], SHUT_WR);
    char Buffer[4096];
    for (ssize_t Got; (Got = read(Pair[1], Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, size_t(Got));
  }
  close(Pair[1]);
  return Bytes;
}

// What a flood connection sends once connected: nothing, the handshake, or it and garbage.
std::string Payload(TKind Kind, TNOXEngineManagerSettings& Settings) {
  if (Kind == TKind::Connect) return {};
  std::string Bytes = HandshakeBytes(Settings);
  if (Kind != TKind::Garbage) return Bytes;
  std::mt19937 Random{std::random_device{}()};
  for (size_t i = 0; i < GarbageBytes; ++i) Bytes.push_back(char(Random()));
  return Bytes;
}

// A non-blocking TCP connect to 127.0.0.1:Port from Source; -1 when it cannot be made.
int BareConnect(const std::string& Source, int Port) {
  const int Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Handle < 0) return -1;
  sockaddr_in Local{}, Remote{};
  Local.sin_family = Remote.sin_family = AF_INET;
  Remote.sin_port = htons(uint16_t(Port));
  Remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is chosen at the connect, for the whole address pair: many connects from one source
  // address do not run out of ports held in TIME_WAIT.
  const int One = 1;
  setsockopt(Handle, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &One, sizeof One);
  if (inet_pton(AF_INET, Source.c_str(), &Local.sin_addr) == 1 &&
      bind(Handle, reinterpret_cast<sockaddr*>(&Local), sizeof Local) == 0 &&
      (connect(Handle, reinterpret_cast<sockaddr*>(&Remote), sizeof Remote) == 0 || errno == EINPROGRESS))
    return Handle;
  close(Handle);
  return -1;
}

// The same connect, waited for up to Seconds and then blocking; -1 when it was not made.
int ConnectedFrom(const std::string& Source, int Port, int Seconds) {
  const int Handle = BareConnect(Source, Port);
  if (Handle < 0) return -1;
  pollfd Wait{Handle, POLLOUT, 0};
  int Error = 0;
  socklen_t Size = sizeof Error;
  const int One = 1;
  if (poll(&Wait, 1, Seconds * 1000) == 1 && getsockopt(Handle, SOL_SOCKET, SO_ERROR, &Error, &Size) == 0 &&
      Error == 0 && fcntl(Handle, F_SETFL, fcntl(Handle, F_GETFL) & ~O_NONBLOCK) == 0 &&
      setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One) == 0)
    return Handle;
  close(Handle);
  return -1;
}

// Sends Payload on the connections that have connected since, reads (and drops) what the server
// sent, and closes those it has closed (or reset), counting them; with CloseAnswered also those
// it has answered.
void Tend(std::vector<TBare>& Open, const std::string& Payload, bool CloseAnswered, TFloodFigures& Figures) {
  std::vector<pollfd> Polls;
  Polls.reserve(Open.size());
  for (const TBare& Bare : Open)
    Polls.push_back({Bare.Handle, short(POLLIN | POLLRDHUP | (Bare.Sent ? 0 : POLLOUT)), 0});
  if (poll(Polls.data(), Polls.size(), 0) <= 0) return;
  const TClock::time_point Now = TClock::now();
  std::vector<TBare> Kept;
  Kept.reserve(Open.size());
  for (size_t i = 0; i < Open.size(); ++i) {
    TBare& Bare = Open[i];
    bool Closed = (Polls[i].revents & (POLLHUP | POLLERR)) != 0;
    if (!Closed && !Bare.Sent && (Polls[i].revents & POLLOUT) != 0) {
      // Loopback takes a few hundred bytes at once; a short send is as good as a stalled client.
      Closed = send(Bare.Handle, Payload.data(), Payload.size(), MSG_NOSIGNAL) < 0;
      Bare.Sent = true;
    }
    if (!Closed && (Polls[i].revents & (POLLIN | POLLRDHUP)) != 0) {
      char Buffer[4096];
      const ssize_t Got = recv(Bare.Handle, Buffer, sizeof Buffer, MSG_DONTWAIT);
      Closed = Got == 0 || (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      if (Got > 0 && !Bare.Answered) {
        Bare.Answered = true;
        ++Figures.Answered;
      }
    }
    if (Closed) ++(Now - Bare.Made < QuickClose ? Figures.ClosedQuickly : Figures.ClosedLater);
    if (Closed || (CloseAnswered && Bare.Answered))
      close(Bare.Handle);
    else
      Kept.push_back(Bare);
  }
  Open.swap(Kept);
}

// The most descriptors the flood may hold, leaving room for the client and the process's own.
size_t MaxOpenConnections() {
  rlimit Limit{};
  getrlimit(RLIMIT_NOFILE, &Limit);
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
  getrlimit(RLIMIT_NOFILE, &Limit);
  return Limit.rlim_cur > 256 ? size_t(Limit.rlim_cur - 128) : 128;
}

std::string SourceAddress(int64_t i, int Addresses) { return "127.0.0." + std::to_string(2 + i % Addresses); }

// RATE connections a second for Seconds, from Addresses loopback addresses in turn, each sent
// Payload; with CloseAnswered each is closed once answered, and answers are waited for at the end.
TFloodFigures Flood(int Port, int Rate, int Addresses, int Seconds, const std::string& Payload, bool CloseAnswered) {
  TFloodFigures Figures;
  const size_t MaxOpen = MaxOpenConnections();
  std::vector<TBare> Open;
  const TClock::time_point Start = TClock::now();
  const int64_t Total = int64_t(Rate) * Seconds;
  for (int64_t i = 0; i < Total; ++i) {
    std::this_thread::sleep_until(Start + std::chrono::microseconds(i * 1000000 / Rate));
    Tend(Open, Payload, CloseAnswered, Figures);
    if (Open.size() >= MaxOpen) {
      ++Figures.Skipped;
      continue;
    }
    const int Handle = BareConnect(SourceAddress(i, Addresses), Port);
    if (Handle < 0) {
      ++Figures.ConnectFailures;
      continue;
    }
    ++Figures.Connects;
    Open.push_back({Handle, TClock::now(), Payload.empty()});
  }
  for (const TClock::time_point End = TClock::now() + AnswerWait; CloseAnswered && !Open.empty() && TClock::now() < End;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tend(Open, Payload, CloseAnswered, Figures);
  }
  Tend(Open, Payload, CloseAnswered, Figures);
  for (const TBare& Bare : Open) close(Bare.Handle);
  return Figures;
}

// One login as User with Password from Source: how it ended; Milliseconds gets the time from the
// connect to the login's answer (or to the end).
std::string LoginFrom(TNOXEngineManagerSettings& Settings, const std::string& Source, int Port, const String& User,
                      const String& Password, double* Milliseconds = nullptr) {
  const TClock::time_point Began = TClock::now();
  const int Handle = ConnectedFrom(Source, Port, GuessTimeoutSeconds);
  if (Handle < 0) return "connect failed";
  TNOXClientSocketWrapper Socket(Handle);
  TFloodComms Comms(Settings);
  Comms.Open(&Socket);
  Comms.SetTimeout(GuessTimeoutSeconds);
  std::string Outcome;
  try {
    const TNOXConnectSessionRequest Handshake = HandshakeRequest();
    SendRequest(Comms, rqConnectSession, [&](TNOXMemoryStream& S) { Handshake.Write(S, ProtocolVersion); });
    int32_t Code = ReceiveCode(Comms);
    if (Code == 0) {
      const TNOXLoginRequest Login{User, Password};
      SendRequest(Comms, rqLogin, [&](TNOXMemoryStream& S) { Login.Write(S, ProtocolVersion); });
      std::string Message;
      Code = ReceiveCode(Comms, &Message);
      // A refused password is answered by the server's request for another (the login callback).
      Outcome = Code == 0         ? "logged in"
                : Code == cbLogin ? "password refused (asked for another)"
                : Code < 0        ? "closed at the login"
                                  : "login refused, error " + std::to_string(Code) + " " + Message;
    } else {
      Outcome = Code < 0 ? "closed at the handshake" : "handshake refused, error " + std::to_string(Code);
    }
  } catch (const std::exception& Error) {
    Outcome = std::string("failed: ") + Error.what();
  }
  if (Milliseconds != nullptr) *Milliseconds = std::chrono::duration<double, std::milli>(TClock::now() - Began).count();
  Comms.Close();
  Socket.Close();
  return Outcome;
}

// RATE wrong-password logins a second for Seconds, the i-th as NameOf(i), from Addresses loopback
// addresses in turn, spread over GuessThreads threads.
TFloodFigures Guess(TNOXEngineManagerSettings& Settings, int Port, int Rate, int Addresses, int Seconds,
                    const std::function<String(int64_t)>& NameOf) {
  TFloodFigures Figures;
  std::mutex Lock;
  std::atomic<int64_t> Next{0};
  const int64_t Total = int64_t(Rate) * Seconds;
  const TClock::time_point Start = TClock::now();
  auto Work = [&] {
    for (int64_t i; (i = Next.fetch_add(1)) < Total;) {
      const TClock::time_point Turn = Start + std::chrono::microseconds(i * 1000000 / Rate);
      std::this_thread::sleep_until(Turn);
      const bool Late = TClock::now() - Turn > std::chrono::seconds(1);
      const String Wrong = u"wrong-" + IntegerToStr(int32_t(i));
      const std::string Outcome =
          Late ? std::string() : LoginFrom(Settings, SourceAddress(i, Addresses), Port, NameOf(i), Wrong);
      std::lock_guard<std::mutex> Hold(Lock);
      if (Late)
        ++Figures.Skipped;
      else
        ++Figures.Guesses[Outcome];
    }
  };
  std::vector<std::thread> Threads;
  for (int t = 0; t < GuessThreads; ++t) Threads.emplace_back(Work);
  for (std::thread& Thread : Threads) Thread.join();
  return Figures;
}

// Counts one timed login into Figures.
void Note(TTimedLogins& Figures, const std::string& Outcome, double Milliseconds) {
  ++Figures.Outcomes[Outcome];
  Figures.Milliseconds.push_back(Milliseconds);
}

// Every NewcomerInterval for Seconds, the next newcomer's first login from an address of her own.
TTimedLogins Newcomers(TNOXEngineManagerSettings& Settings, int Port, int Seconds) {
  TTimedLogins Figures;
  const TClock::time_point Start = TClock::now();
  for (int K = 1; Start + K * NewcomerInterval <= Start + std::chrono::seconds(Seconds); ++K) {
    std::this_thread::sleep_until(Start + K * NewcomerInterval);
    double Milliseconds = 0;
    const std::string Outcome = LoginFrom(Settings, "127.0.1." + std::to_string(K), Port, u"newcomer" + IntegerToStr(K),
                                          u"Newcomer-Secret" + IntegerToStr(K), &Milliseconds);
    Note(Figures, Outcome, Milliseconds);
  }
  return Figures;
}

// The victim of a lockout: from VictimStart on, a login from a new address every VictimInterval
// until one succeeds or Seconds are over.
TTimedLogins Victim(TNOXEngineManagerSettings& Settings, int Port, int Seconds, const String& User,
                    const String& Password) {
  TTimedLogins Figures;
  const TClock::time_point Start = TClock::now(), End = Start + std::chrono::seconds(Seconds);
  const TClock::time_point First = Start + VictimStart;
  for (TClock::time_point Next = First; Next < End; Next += VictimInterval) {
    std::this_thread::sleep_until(Next);
    double Milliseconds = 0;
    const std::string Outcome = LoginFrom(Settings, "127.0.4.1", Port, User, Password, &Milliseconds);
    Note(Figures, Outcome, Milliseconds);
    if (Outcome == "logged in") {
      Figures.SecondsUntilIn = std::chrono::duration<double>(TClock::now() - First).count();
      break;
    }
  }
  return Figures;
}

// TimingLogins wrong-password logins for real users and as many for made-up names, taking turns.
std::pair<TTimedLogins, TTimedLogins> Timing(TNOXEngineManagerSettings& Settings, int Port, int Names) {
  std::pair<TTimedLogins, TTimedLogins> Figures;
  for (int i = 0; i < 2 * TimingLogins; ++i) {
    const bool Real = i % 2 == 0;
    const String User = Real ? u"flood" + IntegerToStr(1 + (i / 2) % Names) : u"nobody" + IntegerToStr(i / 2);
    // Each login from an address of its own: the first failed login of an address is logged and
    // the next within its minute is not, which would favour whichever kind came second.
    const std::string Source = "127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
    double Milliseconds = 0;
    const std::string Outcome = LoginFrom(Settings, Source, Port, User, u"wrong-" + IntegerToStr(i), &Milliseconds);
    Note(Real ? Figures.first : Figures.second, Outcome, Milliseconds);
  }
  return Figures;
}

// The plain users of the users kinds (wrong, again, giveup): plain1 .. plainK, each with her own
// known address 127.0.5.k.
String PlainUser(int K) { return u"plain" + IntegerToStr(K); }
String PlainPassword(int K) { return u"Plain-Secret" + IntegerToStr(K); }
std::string PlainAddress(int K) { return "127.0.5." + std::to_string(K); }

// A login whose client gave up while its check waited or ran: the digest of its password (0 for
// a right one, which the hash log does not tell apart) and when it gave up (steady clock, ns).
struct TAbandoned {
  uint64_t Digest;
  int64_t GaveUpNs;
};

// What the attacking connections of the users kinds saw, counted under one lock.
struct TAttackFigures {
  std::mutex Lock;
  int64_t Connects = 0;
  std::map<std::string, int64_t> Answers;  // how each login (or login again) ended
  std::vector<TAbandoned> Abandoned;

  void Count(const std::string& How) {
    std::lock_guard<std::mutex> Hold(Lock);
    ++Answers[How];
  }
  void Abandon(const String& Password) {
    const std::string Bytes = ToUtf8(Password);
    const int64_t Now = std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> Hold(Lock);
    Abandoned.push_back({FloodPasswordDigest(Bytes.data(), Bytes.size()), Now});
  }
};

// The next of the flood's own wrong passwords, each used once (the hash log knows them apart).
String FloodPassword() {
  static std::atomic<int32_t> Next{0};
  return FromUtf8(FloodPasswordPrefix) + IntegerToStr(Next.fetch_add(1));
}

// How a login's answer ended for an attacker; a time-out is the client giving up, its connection
// closed while the check waited (or ran).
std::string AttackOutcome(const TFloodComms& Comms, int32_t Code, const std::string& Message) {
  if (Code == 0) return "logged in";
  if (Code == cbLogin) return "password refused (asked for another)";
  if (Code < 0) return Comms.TimedOut() ? "gave up at the time-out, check abandoned" : "closed by the server";
  return "refused, error " + std::to_string(Code) + " " + Message;
}

// One connection of plain user K from her address, until End or the server ends it: a wrong
// password, and another each time the server asks for one (Again false); or her right password,
// then the same login again and again on the logged-in connection, also after a refusal (Again
// true). Each receive gives up after TimeoutSeconds, closing the connection, as the client does
// at its time-out.
void AttackOnce(TNOXEngineManagerSettings& Settings, int Port, int K, bool Again, int TimeoutSeconds,
                TClock::time_point End, TAttackFigures& Figures) {
  const int Handle = ConnectedFrom(PlainAddress(K), Port, TimeoutSeconds);
  if (Handle < 0) return Figures.Count("connect failed");
  {
    std::lock_guard<std::mutex> Hold(Figures.Lock);
    ++Figures.Connects;
  }
  TNOXClientSocketWrapper Socket(Handle);
  TFloodComms Comms(Settings);
  Comms.Open(&Socket);
  Comms.SetTimeout(TimeoutSeconds);
  bool Handshaken = false;
  try {
    const TNOXConnectSessionRequest Handshake = HandshakeRequest();
    SendRequest(Comms, rqConnectSession, [&](TNOXMemoryStream& S) { Handshake.Write(S, ProtocolVersion); });
    if (const int32_t Code = ReceiveCode(Comms); Code != 0) {
      Figures.Count(Comms.TimedOut() ? "gave up at the handshake" : "handshake refused or closed");
    } else {
      Handshaken = true;
      const TNOXLoginRequest Login{PlainUser(K), Again ? PlainPassword(K) : FloodPassword()};
      String Sent = Login.Password;
      SendRequest(Comms, rqLogin, [&](TNOXMemoryStream& S) { Login.Write(S, ProtocolVersion); });
      bool LoggedIn = false;
      for (;;) {
        std::string Message;
        const int32_t Code = ReceiveCode(Comms, &Message);
        Figures.Count((LoggedIn ? "again: " : "") + AttackOutcome(Comms, Code, Message));
        if (Code < 0 && Comms.TimedOut()) Figures.Abandon(Sent);
        LoggedIn = LoggedIn || Code == 0;
        // A logged-in connection whose login again was refused keeps trying, AttackPause later.
        const bool Next = Again ? Code == 0 || (LoggedIn && Code > 0) : Code == cbLogin;
        if (!Next || TClock::now() >= End) break;
        if (Again) {
          if (Code != 0) std::this_thread::sleep_for(AttackPause);
          SendRequest(Comms, rqLogin, [&](TNOXMemoryStream& S) { Login.Write(S, ProtocolVersion); });
        } else {
          const TNOXLoginAnswer Another{true, PlainUser(K), FloodPassword(), true};
          Sent = Another.Password;
          SendRequest(Comms, cbLoginAnswer, [&](TNOXMemoryStream& S) { Another.Write(S, ProtocolVersion); });
        }
      }
    }
  } catch (const std::exception& Error) {
    // A connection the server closes before the handshake's answer was refused at the accept.
    Figures.Count(Handshaken ? std::string("failed: ") + Error.what() : "closed before the handshake's answer");
  }
  Comms.Close();
  Socket.Close();
}

// Users plain users with Connections connections each, each from its user's address, for
// Seconds, counted into Figures: a connection that ended is made again after AttackPause.
void Attack(TNOXEngineManagerSettings& Settings, int Port, int Users, int Connections, int Seconds, bool Again,
            int TimeoutSeconds, TAttackFigures& Figures) {
  const TClock::time_point End = TClock::now() + std::chrono::seconds(Seconds);
  std::vector<std::thread> Threads;
  for (int K = 1; K <= Users; ++K)
    for (int C = 0; C < Connections; ++C)
      Threads.emplace_back([&, K] {
        while (TClock::now() < End) {
          AttackOnce(Settings, Port, K, Again, TimeoutSeconds, End, Figures);
          std::this_thread::sleep_for(AttackPause);
        }
      });
  for (std::thread& Thread : Threads) Thread.join();
}

// The legitimate client's user and password.
struct TLegitimate {
  String User;
  String Password;
};

TLegitimate LegitimateClient(TNOXEngineManager& Engine) {
  const char* User = getenv("NOX_FLOOD_USER");
  const char* Password = getenv("NOX_FLOOD_PASSWORD");
  return {User != nullptr ? FromUtf8(User) : String(u"Administrator"),
          Password != nullptr ? FromUtf8(Password) : Engine.Settings().AdministratorPassword()};
}

// One login of the legitimate client that runs Statements (on the configuration) and logs out;
// empty on success, else why it failed.
std::string LoginOnce(TNOXEngineManager& Engine, int Port, const TLegitimate& Client,
                      const std::vector<String>& Statements = {}) {
  try {
    TNOXRemoteSessionManager Session(&Engine, false);
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(Port);
    Session.SetPing(false);
    Session.SetTimeout(10);
    Session.Open(u"loginflood:" + IntegerToStr(int32_t(getpid())), u"Legitimate", u"login-flood driver");
    Session.Login(Client.User, Client.Password);
    if (!Statements.empty()) {
      TNOXDatabaseManager* Database = Session.OpenDatabase(u"Configuration", ltShared);
      for (const String& Text : Statements) {
        TNOXStatementManager* Statement = Database->PrepareStatement(Text);
        std::unique_ptr<TNOXCursor> None(Statement->Execute());
        Database->StatementManagers().RemoveObject(Statement, true);
        delete Statement;
      }
      Session.CloseDatabase(Database);
    }
    Session.Logout();
    return {};
  } catch (const ENOXException& Error) {
    return std::to_string(Error.ErrorCode()) + " " + ToUtf8(Error.ErrorMsg());
  } catch (const std::exception& Error) {
    return Error.what();
  }
}

// The CREATE USER statements of the real users that spread and timing guess (flood1 ..) and of
// the newcomers of spread (newcomer1 .., one for each NewcomerInterval of Seconds).
std::vector<String> UserStatements(int Names, int Seconds) {
  std::vector<String> Statements;
  for (int i = 1; i <= Names; ++i)
    Statements.push_back(u"CREATE USER flood" + IntegerToStr(i) + u" PASSWORD 'Flood-Secret" + IntegerToStr(i) + u"'");
  for (int K = 1; K * NewcomerInterval <= std::chrono::seconds(Seconds); ++K)
    Statements.push_back(u"CREATE USER newcomer" + IntegerToStr(K) + u" PASSWORD 'Newcomer-Secret" + IntegerToStr(K) +
                         u"'");
  return Statements;
}

// The CREATE USER statements of the plain users of the users kinds.
std::vector<String> PlainUserStatements(int Users) {
  std::vector<String> Statements;
  for (int K = 1; K <= Users; ++K)
    Statements.push_back(u"CREATE USER " + PlainUser(K) + u" PASSWORD '" + PlainPassword(K) + u"'");
  return Statements;
}

// A login every Interval for Seconds.
TLoginFigures Logins(TNOXEngineManager& Engine, int Port, int Seconds, const TLegitimate& Client,
                     std::chrono::milliseconds Interval) {
  TLoginFigures Figures;
  const TClock::time_point End = TClock::now() + std::chrono::seconds(Seconds);
  for (TClock::time_point Next = TClock::now(); Next < End; Next += Interval) {
    std::this_thread::sleep_until(Next);
    const TClock::time_point Began = TClock::now();
    const std::string Failure = LoginOnce(Engine, Port, Client);
    ++Figures.Tried;
    if (Failure.empty()) {
      ++Figures.Succeeded;
      Figures.Milliseconds.push_back(std::chrono::duration<double, std::milli>(TClock::now() - Began).count());
    } else {
      ++Figures.Failures[Failure];
    }
    Next = std::max(Next, TClock::now() - Interval);
  }
  return Figures;
}

// The P-th percentile (0..100) of Values, which it sorts; 0 when empty.
double Percentile(std::vector<double>& Values, int P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[std::min(Values.size() - 1, Values.size() * size_t(P) / 100)];
}

int ArgumentIn(const char* Text, int Low, int High, const char* Name) {
  char* End = nullptr;
  const long Value = strtol(Text, &End, 10);
  if (End == Text || *End != 0 || Value < Low || Value > High) {
    fprintf(stderr, "nox_login_flood: %s must be %d to %d\n", Name, Low, High);
    exit(2);
  }
  return int(Value);
}

// The environment variable Name, Low to High, or Default when it is not set.
int EnvArgument(const char* Name, int Low, int High, int Default) {
  const char* Text = getenv(Name);
  return Text != nullptr ? ArgumentIn(Text, Low, High, Name) : Default;
}

constexpr std::pair<const char*, TKind> KindNames[] = {{"connect", TKind::Connect},
                                                       {"silence", TKind::Silence},
                                                       {"garbage", TKind::Garbage},
                                                       {"guess", TKind::Guess},
                                                       {"spread", TKind::Spread},
                                                       {"lockout", TKind::Lockout},
                                                       {"timing", TKind::Timing},
                                                       {"handshakes", TKind::Handshakes},
                                                       {"wrong", TKind::Wrong},
                                                       {"again", TKind::Again},
                                                       {"giveup", TKind::GiveUp}};

TKind KindArgument(const char* Text) {
  for (const auto& [Name, Kind] : KindNames)
    if (strcmp(Text, Name) == 0) return Kind;
  fprintf(stderr,
          "nox_login_flood: KIND must be connect, silence, garbage, guess, spread, lockout, timing, handshakes, wrong, "
          "again or giveup\n");
  exit(2);
}

const char* KindName(TKind Kind) {
  for (const auto& [Name, Each] : KindNames)
    if (Each == Kind) return Name;
  return "";
}

void PrintFlood(TKind Kind, int Rate, int Addresses, int Seconds, const TFloodFigures& Flooded) {
  if (Rate == 0) {
    printf("flood: none\n");
    return;
  }
  if (Kind == TKind::Guess || Kind == TKind::Spread || Kind == TKind::Lockout) {
    printf("flood: %d %s/s from %d addresses for %d s: %lld skipped\n", Rate, KindName(Kind), Addresses, Seconds,
           (long long)Flooded.Skipped);
    for (const auto& [How, Count] : Flooded.Guesses) printf("  guess %lld x: %s\n", (long long)Count, How.c_str());
    return;
  }
  printf("flood: %d %s/s from %d addresses for %d s: %lld made, %lld answered, %lld closed by the server within 1 s, "
         "%lld later, %lld failed, %lld skipped\n",
         Rate, KindName(Kind), Addresses, Seconds, (long long)Flooded.Connects, (long long)Flooded.Answered,
         (long long)Flooded.ClosedQuickly, (long long)Flooded.ClosedLater, (long long)Flooded.ConnectFailures,
         (long long)Flooded.Skipped);
}

void PrintAttack(TKind Kind, int Users, int Connections, int Seconds, int TimeoutSeconds,
                 const TAttackFigures& Attacked) {
  printf("flood: %s, %d plain users x %d connections, each from her own known address, for %d s, giving up after "
         "%d s: %lld connects\n",
         KindName(Kind), Users, Connections, Seconds, TimeoutSeconds, (long long)Attacked.Connects);
  for (const auto& [How, Count] : Attacked.Answers) printf("  %lld x: %s\n", (long long)Count, How.c_str());
}

void PrintTimed(const char* Title, TTimedLogins& Timed) {
  std::vector<double>& Ms = Timed.Milliseconds;
  printf("%s: %zu; connect to answer ms: p50 %.1f, p90 %.1f, p99 %.1f, max %.1f\n", Title, Ms.size(),
         Percentile(Ms, 50), Percentile(Ms, 90), Percentile(Ms, 99), Percentile(Ms, 100));
  for (const auto& [How, Count] : Timed.Outcomes) printf("  %lld x: %s\n", (long long)Count, How.c_str());
  if (Timed.SecondsUntilIn >= 0) printf("  in after %.1f s from her first try\n", Timed.SecondsUntilIn);
}

void PrintLogins(TLoginFigures& Logged) {
  const double Share = Logged.Tried > 0 ? 100.0 * double(Logged.Succeeded) / double(Logged.Tried) : 0;
  const double P50 = Percentile(Logged.Milliseconds, 50), P90 = Percentile(Logged.Milliseconds, 90),
               P99 = Percentile(Logged.Milliseconds, 99), Longest = Percentile(Logged.Milliseconds, 100);
  const auto Within = std::count_if(Logged.Milliseconds.begin(), Logged.Milliseconds.end(),
                                    [](double Ms) { return Ms <= ClientTimeoutSeconds * 1000.0; });
  printf("logins from 127.0.0.1: %lld of %lld succeeded (%.1f %%), %lld within %d s; login+logout ms: p50 %.1f, "
         "p90 %.1f, p99 %.1f, max %.1f\n",
         (long long)Logged.Succeeded, (long long)Logged.Tried, Share, (long long)Within, ClientTimeoutSeconds, P50, P90,
         P99, Longest);
  for (const auto& [Why, Count] : Logged.Failures) printf("  failed %lld x: %s\n", (long long)Count, Why.c_str());
}

// One line of the server's hash log (login_flood_hashlog.cpp): a check's start and end (steady
// clock, ns) and its password's digest (0: not one of the flood's).
struct THash {
  int64_t StartNs;
  int64_t EndNs;
  uint64_t Digest;
};

// The hash log at Path, read once it has stopped growing.
std::vector<THash> ReadHashLog(const char* Path) {
  const TClock::time_point Last = TClock::now() + HashLogWait;
  TClock::time_point Changed = TClock::now();
  for (off_t Size = -1; TClock::now() < Last && TClock::now() - Changed < HashLogQuiet;) {
    struct stat Info {};
    const off_t Now = stat(Path, &Info) == 0 ? Info.st_size : 0;
    if (Now != Size) Changed = TClock::now(), Size = Now;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<THash> Hashes;
  if (FILE* Log = fopen(Path, "r")) {
    long long Start = 0, End = 0;
    unsigned long long Digest = 0;
    while (fscanf(Log, "%lld %lld %llu", &Start, &End, &Digest) == 3) Hashes.push_back({Start, End, Digest});
    fclose(Log);
  }
  return Hashes;
}

// Which of the abandoned checks the server hashed, and when: never (withdrawn), after their client
// gave up, or already hashing then; and the server's hashes since FromNs.
void PrintAbandoned(const std::vector<TAbandoned>& Abandoned, const std::vector<THash>& Hashes, int64_t FromNs) {
  std::map<uint64_t, int64_t> StartOf;
  int64_t Since = 0, FloodSince = 0;
  for (const THash& Hash : Hashes) {
    if (Hash.Digest != 0) StartOf[Hash.Digest] = Hash.StartNs;
    if (Hash.StartNs < FromNs) continue;
    ++Since;
    FloodSince += Hash.Digest != 0;
  }
  int64_t Right = 0, Never = 0, After = 0, Running = 0, LatestNs = 0;
  for (const TAbandoned& Each : Abandoned) {
    const auto It = StartOf.find(Each.Digest);
    ++(Each.Digest == 0 ? Right : It == StartOf.end() ? Never : It->second >= Each.GaveUpNs ? After : Running);
    if (Each.Digest != 0 && It != StartOf.end()) LatestNs = std::max(LatestNs, It->second - Each.GaveUpNs);
  }
  printf("checks abandoned (their client gave up): %zu; of the wrong passwords among them %lld never hashed, %lld "
         "hashed after the client gave up (at most %.0f ms after), %lld being hashed then; %lld right passwords (not "
         "told apart)\n",
         Abandoned.size(), (long long)Never, (long long)After, double(LatestNs) / 1e6, (long long)Running,
         (long long)Right);
  printf("server's password checks from the attack's start: %lld (%lld of the flood's wrong passwords)\n",
         (long long)Since, (long long)FloodSince);
}

// The CPU seconds (user and system) the server NOX_FLOOD_SERVER_PID has used so far; negative
// when no server is named or it cannot be read.
double ServerCpuSeconds() {
  const char* Pid = getenv("NOX_FLOOD_SERVER_PID");
  if (Pid == nullptr) return -1;
  FILE* Stat = fopen(("/proc/" + std::string(Pid) + "/stat").c_str(), "r");
  if (Stat == nullptr) return -1;
  unsigned long long User = 0, System = 0;
  // The fields after the command's closing parenthesis: state and 10 numbers, then utime and stime.
  const int Got = fscanf(Stat, "%*[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &User, &System);
  fclose(Stat);
  return Got == 2 ? double(User + System) / double(sysconf(_SC_CLK_TCK)) : -1;
}

// The users kinds: the Administrator and Users plain users log in once each (the plain users
// from their own addresses, which become known), then Users x Connections attacking connections
// run for Seconds while the Administrator logs in every AdministratorInterval; 1 when the setup
// fails.
int RunUsersKind(TNOXEngineManager& Engine, int Port, int Connections, int Users, int Seconds, TKind Kind,
                 const TLegitimate& Client) {
  if (Users * Connections > MaxAttackConnections) {
    fprintf(stderr, "nox_login_flood: at most %d attacking connections\n", MaxAttackConnections);
    return 2;
  }
  const int TimeoutSeconds = EnvArgument("NOX_FLOOD_TIMEOUT", 1, 60,
                                         Kind == TKind::GiveUp ? GiveUpSeconds : ClientTimeoutSeconds);
  std::string Failure = LoginOnce(Engine, Port, Client, PlainUserStatements(Users));
  for (int K = 1; K <= Users && Failure.empty(); ++K)
    if (const std::string Outcome = LoginFrom(Engine.Settings(), PlainAddress(K), Port, PlainUser(K), PlainPassword(K));
        Outcome != "logged in")
      Failure = "plain user " + std::to_string(K) + ": " + Outcome;
  if (!Failure.empty()) {
    fprintf(stderr, "nox_login_flood: the setup's logins failed: %s\n", Failure.c_str());
    return 1;
  }
  TAttackFigures Attacked;
  const double CpuBefore = ServerCpuSeconds();
  const TClock::time_point Began = TClock::now();
  const int64_t BeganNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Began.time_since_epoch()).count();
  std::thread Attacker([&] {
    Attack(Engine.Settings(), Port, Users, Connections, Seconds, Kind == TKind::Again, TimeoutSeconds, Attacked);
  });
  const std::chrono::milliseconds Every{
      EnvArgument("NOX_FLOOD_ADMIN_INTERVAL", 50, 10000, int(AdministratorInterval.count()))};
  TLoginFigures Logged = Logins(Engine, Port, Seconds, Client, Every);
  Attacker.join();
  const double CpuSeconds = ServerCpuSeconds() - CpuBefore;
  const double Elapsed = std::chrono::duration<double>(TClock::now() - Began).count();
  PrintAttack(Kind, Users, Connections, Seconds, TimeoutSeconds, Attacked);
  PrintLogins(Logged);
  if (CpuBefore >= 0)
    printf("server under the flood: %.1f CPU s in %.1f s, %.1f CPU s a minute\n", CpuSeconds, Elapsed,
           CpuSeconds * 60 / Elapsed);
  if (const char* Log = getenv("NOX_FLOOD_HASH_LOG")) PrintAbandoned(Attacked.Abandoned, ReadHashLog(Log), BeganNs);
  return 0;
}

}  // namespace
}  // namespace nox::bench

int main(int argc, char** argv) {
  using namespace nox::bench;
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: nox_login_flood PORT RATE ADDRESSES [SECONDS [KIND]]\n");
    return 2;
  }
  const int Port = ArgumentIn(argv[1], 1, 65535, "PORT");
  const int Rate = ArgumentIn(argv[2], 0, 5000, "RATE");
  const int Addresses = ArgumentIn(argv[3], 1, 250, "ADDRESSES");
  const int Seconds = argc >= 5 ? ArgumentIn(argv[4], 1, 120, "SECONDS") : 20;
  const TKind Kind = argc == 6 ? KindArgument(argv[5]) : TKind::Connect;
  nox::TNOXEngineManager Engine;
  const TLegitimate Client = LegitimateClient(Engine);
  const int Names = ArgumentIn(getenv("NOX_FLOOD_NAMES") != nullptr ? getenv("NOX_FLOOD_NAMES") : "50", 1, 1000,
                               "NOX_FLOOD_NAMES");
  if (Kind == TKind::Guess || Kind == TKind::Spread || Kind == TKind::Timing) {
    // The real user has logged in from her address before anyone guesses; the users guessed exist.
    std::vector<nox::String> Users;
    if (Kind != TKind::Guess) Users = UserStatements(Names, Seconds);
    const std::string Failure = LoginOnce(Engine, Port, Client, Users);
    if (!Failure.empty()) {
      fprintf(stderr, "nox_login_flood: the client's first login failed: %s\n", Failure.c_str());
      return 1;
    }
  }
  if (Kind == TKind::Wrong || Kind == TKind::Again || Kind == TKind::GiveUp)
    return RunUsersKind(Engine, Port, Rate, Addresses, Seconds, Kind, Client);
  if (Kind == TKind::Timing) {
    auto [Real, MadeUp] = Timing(Engine.Settings(), Port, Names);
    PrintTimed("wrong passwords of real users", Real);
    PrintTimed("made-up names", MadeUp);
    return 0;
  }
  const std::string Sent = Payload(Kind, Engine.Settings());
  const std::function<nox::String(int64_t)> NameOf = [&](int64_t i) {
    return Kind == TKind::Spread ? u"flood" + nox::IntegerToStr(int32_t(1 + i % Names)) : Client.User;
  };
  TFloodFigures Flooded;
  std::thread Attacker;
  if (Rate > 0)
    Attacker = std::thread([&] {
      const bool Guessing = Kind == TKind::Guess || Kind == TKind::Spread || Kind == TKind::Lockout;
      Flooded = Guessing ? Guess(Engine.Settings(), Port, Rate, Addresses, Seconds, NameOf)
                         : Flood(Port, Rate, Addresses, Seconds, Sent, Kind == TKind::Handshakes);
    });
  TTimedLogins Others;
  std::thread Newcomer;
  if (Kind == TKind::Spread) Newcomer = std::thread([&] { Others = Newcomers(Engine.Settings(), Port, Seconds); });
  TLoginFigures Logged;
  if (Kind == TKind::Lockout)
    Others = Victim(Engine.Settings(), Port, Seconds, Client.User, Client.Password);
  else if (Kind != TKind::Handshakes)
    Logged = Logins(Engine, Port, Seconds, Client, LoginInterval);
  if (Attacker.joinable()) Attacker.join();
  if (Newcomer.joinable()) Newcomer.join();
  PrintFlood(Kind, Rate, Addresses, Seconds, Flooded);
  if (Kind == TKind::Spread) PrintTimed("newcomers' first logins, each from an address of her own", Others);
  if (Kind == TKind::Lockout) PrintTimed("her logins from 127.0.4.1", Others);
  if (Kind != TKind::Handshakes && Kind != TKind::Lockout) PrintLogins(Logged);
  return 0;
}
