// The login-flood driver (scripts/login-flood.sh runs it): for SECONDS it opens RATE bare TCP
// connections a second to the database server on 127.0.0.1:PORT, each from one of ADDRESSES
// loopback addresses in turn (127.0.0.2 on, bound before the connect), which never send a byte
// and are closed when the server closes them or at the end; meanwhile a legitimate client on
// 127.0.0.1 opens a remote session, logs in and logs out every 50 ms (the next starts when the
// last one ended if that took longer) and counts its successes. It prints both sides' figures and
// asserts nothing. Only loopback is reached; connects, seconds and open sockets are bounded.
//
// Usage: nox_login_flood PORT RATE ADDRESSES [SECONDS]   (RATE 0..5000, ADDRESSES 1..250,
// SECONDS 1..120, default 20). The legitimate client logs in as NOX_FLOOD_USER (Administrator)
// with NOX_FLOOD_PASSWORD (the built-in default).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "noxerror.h"
#include "noxremote.h"
#include "noxstring.h"

namespace nox::bench {
namespace {

using TClock = std::chrono::steady_clock;

constexpr auto LoginInterval = std::chrono::milliseconds(50);
// A server close seen this soon after the connect counts as refused (at the accept or by a shut).
constexpr auto QuickClose = std::chrono::seconds(1);

// What the flood's side saw.
struct TFloodFigures {
  int64_t Connects = 0;
  int64_t ConnectFailures = 0;  // the socket, bind or connect failed
  int64_t Skipped = 0;          // no descriptor to spare
  int64_t ClosedQuickly = 0;
  int64_t ClosedLater = 0;
};

// What the legitimate client saw.
struct TLoginFigures {
  int64_t Tried = 0;
  int64_t Succeeded = 0;
  std::vector<double> Milliseconds;  // of the successful ones
  std::map<std::string, int64_t> Failures;
};

// A bare connection of the flood: its socket and when it was made.
struct TBare {
  int Handle;
  TClock::time_point Made;
};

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

// Closes the bare connections the server has closed (or reset), counting them.
void ReapClosed(std::vector<TBare>& Open, TFloodFigures& Figures) {
  std::vector<pollfd> Polls;
  Polls.reserve(Open.size());
  for (const TBare& Bare : Open) Polls.push_back({Bare.Handle, POLLIN | POLLRDHUP, 0});
  if (poll(Polls.data(), Polls.size(), 0) <= 0) return;
  const TClock::time_point Now = TClock::now();
  std::vector<TBare> Kept;
  Kept.reserve(Open.size());
  for (size_t i = 0; i < Open.size(); ++i) {
    if ((Polls[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0) {
      Kept.push_back(Open[i]);
      continue;
    }
    ++(Now - Open[i].Made < QuickClose ? Figures.ClosedQuickly : Figures.ClosedLater);
    close(Open[i].Handle);
  }
  Open.swap(Kept);
}

// RATE bare connects a second for Seconds, from Addresses loopback addresses in turn.
TFloodFigures Flood(int Port, int Rate, int Addresses, int Seconds) {
  TFloodFigures Figures;
  rlimit Limit{};
  getrlimit(RLIMIT_NOFILE, &Limit);
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
  getrlimit(RLIMIT_NOFILE, &Limit);
  // Room kept for the legitimate client and the process's own descriptors.
  const size_t MaxOpen = Limit.rlim_cur > 256 ? size_t(Limit.rlim_cur - 128) : 128;
  std::vector<TBare> Open;
  const TClock::time_point Start = TClock::now();
  const int64_t Total = int64_t(Rate) * Seconds;
  for (int64_t i = 0; i < Total; ++i) {
    std::this_thread::sleep_until(Start + std::chrono::microseconds(i * 1000000 / Rate));
    ReapClosed(Open, Figures);
    if (Open.size() >= MaxOpen) {
      ++Figures.Skipped;
      continue;
    }
    const int Handle = BareConnect("127.0.0." + std::to_string(2 + i % Addresses), Port);
    if (Handle < 0) {
      ++Figures.ConnectFailures;
      continue;
    }
    ++Figures.Connects;
    Open.push_back({Handle, TClock::now()});
  }
  ReapClosed(Open, Figures);
  for (const TBare& Bare : Open) close(Bare.Handle);
  return Figures;
}

// One login and logout of the legitimate client; empty on success, else why it failed.
std::string LoginOnce(TNOXEngineManager& Engine, int Port, const String& User, const String& Password) {
  try {
    TNOXRemoteSessionManager Session(&Engine, false);
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(Port);
    Session.SetPing(false);
    Session.SetTimeout(10);
    Session.Open(u"loginflood:" + IntegerToStr(int32_t(getpid())), u"Legitimate", u"login-flood driver");
    Session.Login(User, Password);
    Session.Logout();
    return {};
  } catch (const ENOXException& Error) {
    return std::to_string(Error.ErrorCode()) + " " + ToUtf8(Error.ErrorMsg());
  } catch (const std::exception& Error) {
    return Error.what();
  }
}

// A login every LoginInterval for Seconds.
TLoginFigures Logins(int Port, int Seconds) {
  TLoginFigures Figures;
  TNOXEngineManager Engine;
  const char* User = getenv("NOX_FLOOD_USER");
  const char* Password = getenv("NOX_FLOOD_PASSWORD");
  const String UserName = User != nullptr ? FromUtf8(User) : String(u"Administrator");
  const String Secret = Password != nullptr ? FromUtf8(Password) : Engine.Settings().AdministratorPassword();
  const TClock::time_point End = TClock::now() + std::chrono::seconds(Seconds);
  for (TClock::time_point Next = TClock::now(); Next < End; Next += LoginInterval) {
    std::this_thread::sleep_until(Next);
    const TClock::time_point Began = TClock::now();
    const std::string Failure = LoginOnce(Engine, Port, UserName, Secret);
    ++Figures.Tried;
    if (Failure.empty()) {
      ++Figures.Succeeded;
      Figures.Milliseconds.push_back(std::chrono::duration<double, std::milli>(TClock::now() - Began).count());
    } else {
      ++Figures.Failures[Failure];
    }
    Next = std::max(Next, TClock::now() - LoginInterval);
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

}  // namespace
}  // namespace nox::bench

int main(int argc, char** argv) {
  using namespace nox::bench;
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: nox_login_flood PORT RATE ADDRESSES [SECONDS]\n");
    return 2;
  }
  const int Port = ArgumentIn(argv[1], 1, 65535, "PORT");
  const int Rate = ArgumentIn(argv[2], 0, 5000, "RATE");
  const int Addresses = ArgumentIn(argv[3], 1, 250, "ADDRESSES");
  const int Seconds = argc == 5 ? ArgumentIn(argv[4], 1, 120, "SECONDS") : 20;
  TFloodFigures Flooded;
  std::thread Attacker;
  if (Rate > 0) Attacker = std::thread([&] { Flooded = Flood(Port, Rate, Addresses, Seconds); });
  TLoginFigures Logged = Logins(Port, Seconds);
  if (Attacker.joinable()) Attacker.join();
  if (Rate > 0)
    printf("flood: %d connects/s from %d addresses for %d s: %lld made, %lld closed by the server within 1 s, "
           "%lld later, %lld failed, %lld skipped\n",
           Rate, Addresses, Seconds, (long long)Flooded.Connects, (long long)Flooded.ClosedQuickly,
           (long long)Flooded.ClosedLater, (long long)Flooded.ConnectFailures, (long long)Flooded.Skipped);
  else
    printf("flood: none\n");
  const double Share = Logged.Tried > 0 ? 100.0 * double(Logged.Succeeded) / double(Logged.Tried) : 0;
  const double Median = Percentile(Logged.Milliseconds, 50), P90 = Percentile(Logged.Milliseconds, 90),
               Longest = Percentile(Logged.Milliseconds, 100);
  printf("logins from 127.0.0.1: %lld of %lld succeeded (%.1f %%); login+logout ms: median %.1f, p90 %.1f, max %.1f\n",
         (long long)Logged.Succeeded, (long long)Logged.Tried, Share, Median, P90, Longest);
  for (const auto& [Why, Count] : Logged.Failures) printf("  failed %lld x: %s\n", (long long)Count, Why.c_str());
  return 0;
}
