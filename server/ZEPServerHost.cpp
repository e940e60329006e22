// The server's run (see ZEPServerHost.h).
#include "ZEPServerHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "ZEPServerIni.h"
#include "noxcomps.h"

namespace zep {

namespace {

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

}  // namespace

void ReportLine(const std::string& Text) { std::fprintf(stderr, "ZEPServer: %s\n", Text.c_str()); }

int RunServerEngine(const TZEPServerIni& Ini, int LockFd, const sigset_t& StopSignals) {
  // A reader that has gone (the ready pipe, a stderr pipe) makes a write fail with EPIPE instead
  // of ending the server without stopping its engine.
  signal(SIGPIPE, SIG_IGN);
  // "starting" tells the service manager that "ready" will follow: however long the start takes,
  // the service counts as running only once the server listens.
  if (LockFd != -1 && !ReportToServiceManager(LockFd, "starting\n")) {
    ReportLineFailure("starting");
    return ExitEngineFailure;
  }
  nox::TNOXEngine Engine(nullptr);
  try {
    Engine.SetEngineType(nox::etServer);
    Ini.ApplyTo(Engine);
    Engine.SetActive(true);
  } catch (const std::exception& E) {
    ReportLine(E.what());
    return ExitEngineFailure;
  }
  const std::string Name = nox::ToUtf8(Engine.ServerName());
  if (LockFd != -1 && !ReportToServiceManager(LockFd, "ready\n")) {
    ReportLineFailure("ready");
    StopEngine(Engine);
    return ExitEngineFailure;
  }
  ReportLine("server " + Name + " started, listening on " + ListenText(Engine));
  int Signal = 0;
  while (sigwait(&StopSignals, &Signal) != 0) {
  }
  if (!StopEngine(Engine)) return ExitEngineFailure;
  ReportLine("server " + Name + " stopped (SIG" + std::string(sigabbrev_np(Signal)) + ")");
  return ExitStopped;
}

}  // namespace zep
