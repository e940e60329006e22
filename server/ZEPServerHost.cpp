// The server's run (see ZEPServerHost.h).
#include "ZEPServerHost.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <string>
#include <string_view>

#include "ZEPServerIni.h"
#include "noxcomps.h"

namespace zep {

namespace {

// How long a start may go on once a stop signal came during it, before the program gives it up.
constexpr std::chrono::seconds StartStopWait{5};
// The slices in which the run looks for a stop signal while the start runs.
constexpr timespec SignalSlice{0, 50'000'000};
// What the start answers when the server listens.
constexpr int Running = -1;

// Writes Line whole to the service manager's descriptor; false when the descriptor cannot take it.
bool ReportToServiceManager(int Fd, std::string_view Line) {
  size_t Done = 0;
  while (Done < Line.size()) {
    const ssize_t Written = write(Fd, Line.data() + Done, Line.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Done += size_t(Written);
  }
  return true;
}

// Reports that the line Line could not be written and the server therefore stops.
void ReportLineFailure(const char* Line) {
  ReportLine(std::string("cannot report ") + Line + " on ZEP_SERVICE_LOCK_FD (" + std::strerror(errno) +
             "): the server stops");
}

std::string ListenText(const nox::TNOXEngine& Engine) {
  const std::string Address = Engine.ServerAddress().empty() ? "*" : nox::ToUtf8(Engine.ServerAddress());
  return Address + ":" + std::to_string(Engine.ServerPort());
}

// Stops the engine; false (with the message reported) when stopping fails.
bool StopEngine(nox::TNOXEngine& Engine) {
  try {
    Engine.SetActive(false);
    return true;
  } catch (const std::exception& E) {
    ReportLine(E.what());
    return false;
  }
}

// The start: "starting", the engine started with Ini's settings, "ready". Running once the server
// listens, else the exit code (the engine is stopped again when "ready" cannot be written).
int StartServer(nox::TNOXEngine& Engine, const TZEPServerIni& Ini, int LockFd) {
  // "starting" tells the service manager that "ready" will follow: however long the start takes,
  // the service counts as running only once the server listens.
  if (LockFd != -1 && !ReportToServiceManager(LockFd, "starting\n")) {
    ReportLineFailure("starting");
    return ExitEngineFailure;
  }
  try {
    Engine.SetEngineType(nox::etServer);
    Ini.ApplyTo(Engine);
    Engine.SetActive(true);
  } catch (const std::exception& E) {
    ReportLine(E.what());
    return ExitEngineFailure;
  }
  if (LockFd != -1 && !ReportToServiceManager(LockFd, "ready\n")) {
    ReportLineFailure("ready");
    StopEngine(Engine);
    return ExitEngineFailure;
  }
  ReportLine("server " + nox::ToUtf8(Engine.ServerName()) + " started, listening on " + ListenText(Engine));
  return Running;
}

// Waits until Start has ended or one of StopSignals came: the signal, 0 when the start ended first.
int WaitWhileStarting(const std::future<int>& Start, const sigset_t& StopSignals) {
  while (Start.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const int Signal = sigtimedwait(&StopSignals, nullptr, &SignalSlice);
    if (Signal > 0) return Signal;
  }
  return 0;
}

std::string SignalName(int Signal) { return "SIG" + std::string(sigabbrev_np(Signal)); }

}  // namespace

void ReportLine(const std::string& Text) { std::fprintf(stderr, "ZEPServer: %s\n", Text.c_str()); }

int RunServerEngine(const TZEPServerIni& Ini, int LockFd, const sigset_t& StopSignals) {
  // A reader that has gone (the ready pipe, a stderr pipe) makes a write fail with EPIPE instead
  // of ending the server without stopping its engine.
  signal(SIGPIPE, SIG_IGN);
  nox::TNOXEngine Engine(nullptr);
  // The start runs on a thread of its own (which, as every engine thread made from it, keeps the
  // stop signals blocked), so that this thread takes a stop signal that comes meanwhile: whatever
  // the start waits for (a service descriptor nobody reads, a file that never answers), a stop
  // still ends the program.
  std::future<int> Start = std::async(std::launch::async, [&] { return StartServer(Engine, Ini, LockFd); });
  int Signal = WaitWhileStarting(Start, StopSignals);
  if (Signal != 0 && Start.wait_for(StartStopWait) != std::future_status::ready) {
    ReportLine(SignalName(Signal) + " during the start: the start did not end within " +
               std::to_string(StartStopWait.count()) + " s, the server ends");
    // The start's thread still uses the engine: the process ends without freeing anything.
    _exit(ExitEngineFailure);
  }
  const int Started = Start.get();
  if (Started != Running) return Started;
  while (Signal == 0 && sigwait(&StopSignals, &Signal) != 0) {
  }
  if (!StopEngine(Engine)) return ExitEngineFailure;
  ReportLine("server " + nox::ToUtf8(Engine.ServerName()) + " stopped (" + SignalName(Signal) + ")");
  return ExitStopped;
}

}  // namespace zep
