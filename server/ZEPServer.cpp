// ZEPServer: the database server program. It reads its settings file, makes the engine component a
// server engine with those settings, starts it, and runs in the foreground until SIGTERM or SIGINT,
// then stops the engine and ends.
//
//   ZEPServer [--ini FILE]
//
// Exit codes: 0 after a clean stop; 1 when the engine cannot start or stop (the engine's message
// on stderr); 2 for a usage error or a settings file that cannot be used (file, line and key named).
// It never forks. Started as a service (ZEP_SERVICE_LOCK_FD set), it writes the line "starting" to that
// descriptor before the engine starts, "ready" once the server listens, and keeps the descriptor open
// until it ends. It writes one
// line to stderr per start, stop or failure; no password or signature is ever printed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZEPServerHost.h"
#include "ZEPServerIni.h"

// The server layer registers its engine with the components by an explicit start-up call.
#include "noxserverstart.h"

namespace zep {

namespace {

constexpr const char* UsageText = "usage: ZEPServer [--ini FILE]\n";

// What the command line asks for.
struct TOptions {
  std::string IniFileName;
  bool Help = false;
};

// Parses the arguments; false for anything it does not know.
bool ParseArguments(int argc, char** argv, TOptions& Options) {
  Options.IniFileName = DefaultServerIniFileName(argc > 0 ? argv[0] : nullptr);
  for (int Index = 1; Index < argc; ++Index) {
    const std::string Argument = argv[Index];
    if (Argument == "--help" || Argument == "-h")
      Options.Help = true;
    else if (Argument == "--ini" && Index + 1 < argc && argv[Index + 1][0] != 0)
      Options.IniFileName = argv[++Index];
    else
      return false;
  }
  return true;
}

// The descriptor named by ZEP_SERVICE_LOCK_FD: -1 when unset, -2 when it is not a descriptor number.
int ServiceLockFd() {
  const char* Value = std::getenv("ZEP_SERVICE_LOCK_FD");
  if (Value == nullptr) return -1;
  char* End = nullptr;
  errno = 0;
  const long Fd = std::strtol(Value, &End, 10);
  if (errno != 0 || End == Value || *End != 0 || Fd < 0 || Fd > 65535) return -2;
  return int(Fd);
}

int Main(int argc, char** argv) {
  // Stop signals are blocked before any engine thread exists, so every thread inherits the mask
  // and only the main thread takes them (also while the start runs on its own thread).
  sigset_t StopSignals;
  sigemptyset(&StopSignals);
  sigaddset(&StopSignals, SIGTERM);
  sigaddset(&StopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &StopSignals, nullptr);

  TOptions Options;
  if (!ParseArguments(argc, argv, Options)) {
    std::fputs(UsageText, stderr);
    return ExitUsage;
  }
  if (Options.Help) {
    std::fputs(UsageText, stdout);
    return ExitStopped;
  }
  const int LockFd = ServiceLockFd();
  if (LockFd == -2) {
    ReportLine("ZEP_SERVICE_LOCK_FD is not a descriptor number");
    return ExitUsage;
  }
  TZEPServerIni Ini;
  try {
    Ini = TZEPServerIni::Read(Options.IniFileName);
  } catch (const EZEPServerIniError& E) {
    ReportLine(E.what());
    return ExitUsage;
  }
  nox::StartServerLayer();
  return RunServerEngine(Ini, LockFd, StopSignals);
}

}  // namespace

}  // namespace zep

int main(int argc, char** argv) { return zep::Main(argc, argv); }
