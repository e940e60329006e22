// The server's run: the engine component made a server engine with the settings file's values,
// started, reported ready to the service manager, kept running until a stop signal, and stopped.
// Every outcome is one line on stderr; no password or signature is printed.
#pragma once

#include <signal.h>

#include <string>

namespace zep {

class TZEPServerIni;

// Exit codes of the program.
inline constexpr int ExitStopped = 0;        // a clean stop
inline constexpr int ExitEngineFailure = 1;  // the engine could not start or stop
inline constexpr int ExitUsage = 2;          // a usage error or a settings file that cannot be used

// Writes "ZEPServer: " + Text as one line to stderr.
void ReportLine(const std::string& Text);

// Writes "starting" to LockFd (when it is not -1), starts the server engine with Ini's settings,
// writes "ready" to LockFd once the server listens, waits for one of StopSignals (the caller has
// blocked them in every thread), stops the engine and returns the exit code. The start runs on a
// thread of its own while the caller's thread takes the signals: one that comes during the start
// stops the server as soon as the start ends, and when the start does not end within 5 seconds
// the process ends at once (_exit with ExitEngineFailure). A start or stop that fails, or a ready
// report that cannot be written (the engine is then stopped), returns ExitEngineFailure; so does a
// "starting" that cannot be written (the engine is not started). SIGPIPE is ignored from then on
// in the whole process.
int RunServerEngine(const TZEPServerIni& Ini, int LockFd, const sigset_t& StopSignals);

}  // namespace zep
