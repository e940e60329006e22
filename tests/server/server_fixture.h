// What the server tests share: a temporary drive, the server settings file as the tool writes it,
// a free loopback port, and running the ZEPServer program as a child (its stderr, its ready report
// and its exit code collected).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "free_port.h"
#include "noxenginesettings.h"
#include "noxdefs.h"

namespace zep::testing_support {

// A fresh folder standing for the tool's drive, removed with the object.
class TServerDrive {
public:
  TServerDrive() {
    char Template[] = "/tmp/zepserverXXXXXX";
    FPath = mkdtemp(Template);
    std::filesystem::create_directories(FPath + "/ZEP-HRW/Servers");
    std::filesystem::create_directories(FPath + "/ZEP-HRW/Data");
  }
  ~TServerDrive() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }
  std::string Servers() const { return FPath + "/ZEP-HRW/Servers"; }

private:
  std::string FPath;
};

// The server settings file's lines as the tool writes them for Drive: [Server], then [Layout].
inline std::vector<std::string> ToolServerIniLines(const std::string& Drive) {
  return {"[Server]",
          "Configuration In Memory=0",
          "Configuration Folder=" + Drive + "/ZEP-HRW/Data",
          "Configuration Name=ZEP",
          "Large File Support=0",
          "Standard NULL Behavior=1",
          "Maximum Log File Size=1048576",
          "Log Information Events=1",
          "Log Warning Events=1",
          "Log Error Events=1",
          "Catalog Name=ZEP",
          "Configuration File Extension=.Cfg",
          "Lock Files Extension=.Lck",
          "Log File Extension=.Log",
          "Backup Files Extension=.ZEPBkp",
          "Update Files Extension=.ZEPUpd",
          "Catalog Files Extension=.Cat",
          "Table Files Extension=.ZEPTbl",
          "Table Index Files Extension=.ZEPIdx",
          "Table BLOB Files Extension=.ZEPBlb",
          "Table Publish Files Extension=.ZEPPbl",
          "Signature=" + nox::ToUtf8(nox::DefaultEngineSignature),
          "Temporary Tables Folder=" + Drive + "/ZEP-HRW/Temp",
          "Server Name=ZEPServer",
          "Server Description=ZEP Server",
          "Server Run Jobs=1",
          "Server Job Category=",
          "Server Address=",
          "Server Port=12010",
          "Server Thread Cache Size=10",
          "Server Encrypted Only=0",
          "Server Session Timeout=180",
          "Server Dead Session Interval=30",
          "Server Dead Session Expiration=10",
          "Server Maximum Dead Sessions=0",
          "Server Authorized Addresses=*<#CR#><#LF#>",
          "Server Blocked Addresses=",
          "Current Folder=",
          "",
          "[Layout]",
          "Task Panel Width=225",
          "Window State=0",
          "Window Top=76",
          "Window Left=113",
          "Window Height=585",
          "Window Width=798"};
}

// Writes Lines, each ended by CR LF, as FileName with Mode; returns FileName.
inline std::string WriteIni(const std::string& FileName, const std::vector<std::string>& Lines, mode_t Mode = 0600) {
  {
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    for (const std::string& Line : Lines) File << Line << "\r\n";
  }
  chmod(FileName.c_str(), Mode);
  return FileName;
}

// Lines with the line that starts with Key replaced by Key + Value (appended to [Server] when absent).
inline std::vector<std::string> WithKey(std::vector<std::string> Lines, const std::string& Key, const std::string& Value) {
  for (std::string& Line : Lines)
    if (Line.rfind(Key + "=", 0) == 0) {
      Line = Key + "=" + Value;
      return Lines;
    }
  Lines.insert(Lines.begin() + 1, Key + "=" + Value);
  return Lines;
}

// A program run as a child process with its stderr on a pipe and, when LockFdValue is "pipe",
// ZEP_SERVICE_LOCK_FD naming a pipe at descriptor 3 (another non-empty LockFdValue is set as it
// is; an empty one unsets the variable). With "stdout" the variable is unset and that pipe is the
// child's stdout instead (a helper that prints "ready"). A child that cannot be started raises
// std::system_error; one still running when the object goes is killed and reaped.
class TServerChild {
public:
  TServerChild(const std::string& Program, const std::vector<std::string>& Args, const std::string& LockFdValue = "") {
    // Everything the child needs is made before the fork: the test process has threads, and the
    // child of a threaded process may only make async-signal-safe calls until it execs.
    const std::vector<std::string> Environment = ChildEnvironment(LockFdValue);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    std::vector<char*> Envp;
    for (const std::string& Entry : Environment) Envp.push_back(const_cast<char*>(Entry.c_str()));
    Envp.push_back(nullptr);
    int ErrPipe[2] = {-1, -1};
    int ReadyPipe[2] = {-1, -1};
    const int Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (Null < 0 || pipe2(ErrPipe, O_CLOEXEC) != 0 || pipe2(ReadyPipe, O_CLOEXEC) != 0 || (FPid = fork()) < 0) {
      const int Error = errno;
      for (int Fd : {Null, ErrPipe[0], ErrPipe[1], ReadyPipe[0], ReadyPipe[1]})
        if (Fd >= 0) close(Fd);
      throw std::system_error(Error, std::generic_category(), "cannot start " + Program);
    }
    if (FPid == 0) {
      dup2(LockFdValue == "stdout" ? ReadyPipe[1] : Null, 1);
      dup2(ErrPipe[1], 2);
      if (LockFdValue == "pipe") dup2(ReadyPipe[1], 3);
      execve(Program.c_str(), Argv.data(), Envp.data());
      _exit(127);
    }
    close(Null);
    close(ErrPipe[1]);
    close(ReadyPipe[1]);
    FErr = ErrPipe[0];
    FReady = ReadyPipe[0];
  }
  ~TServerChild() {
    if (!FEnded) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FErr);
    close(FReady);
  }
  TServerChild(const TServerChild&) = delete;
  TServerChild& operator=(const TServerChild&) = delete;

  pid_t Pid() const { return FPid; }
  // What the child wrote to stderr so far (all of it once WaitExit returned).
  const std::string& Stderr() const { return FStderr; }
  // What the child wrote to the ready pipe so far.
  const std::string& Ready() const { return FReadyText; }

  // Waits at most Limit for the line "ready" on the ready pipe; False when it did not come (the
  // pipe closed, or the time ran out).
  bool WaitReady(std::chrono::milliseconds Limit = std::chrono::seconds(30)) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (FReadyText.find("ready\n") == std::string::npos)
      if (ReadSome(FReady, FReadyText, Deadline) != TRead::Data) return false;
    return true;
  }

  // Sends Signal to the child while it has not been reaped (its process ID is not reused then).
  void Signal(int Signal) const {
    if (!FEnded) kill(FPid, Signal);
  }

  // Reads stderr until the child closes it and reaps the child, all within Limit: its exit code,
  // or -1 when it ended by a signal or is killed for running past Limit.
  int WaitExit(std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    TRead Read = TRead::Data;
    while (Read == TRead::Data) Read = ReadSome(FErr, FStderr, Deadline);
    int Status = 0;
    // Closing stderr comes just before the end: the exit is awaited in short steps up to Limit.
    bool Reaped = false;
    while (Read == TRead::Closed && !(Reaped = waitpid(FPid, &Status, WNOHANG) == FPid) &&
           std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!Reaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &Status, 0);
    }
    FEnded = true;
    while (ReadSome(FReady, FReadyText, std::chrono::steady_clock::now()) == TRead::Data) {
    }
    return Reaped && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

private:
  enum class TRead { Data, Closed, TimedOut };

  // Appends what Fd has to Into, waiting for it until Deadline.
  static TRead ReadSome(int Fd, std::string& Into, std::chrono::steady_clock::time_point Deadline) {
    for (;;) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd Wait{Fd, POLLIN, 0};
      const int Polled = poll(&Wait, 1, int(std::max<int64_t>(Left.count(), 0)));
      if (Polled < 0 && errno == EINTR) continue;
      if (Polled <= 0) return TRead::TimedOut;
      char Buffer[4096];
      const ssize_t Got = read(Fd, Buffer, sizeof(Buffer));
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) return TRead::Closed;
      Into.append(Buffer, size_t(Got));
      return TRead::Data;
    }
  }

  // The test's environment for the child, with ZEP_SERVICE_LOCK_FD as LockFdValue asks.
  static std::vector<std::string> ChildEnvironment(const std::string& LockFdValue) {
    static const std::string Key = "ZEP_SERVICE_LOCK_FD=";
    std::vector<std::string> Environment;
    for (char** Entry = environ; *Entry != nullptr; ++Entry)
      if (std::string_view(*Entry).substr(0, Key.size()) != Key) Environment.emplace_back(*Entry);
    if (LockFdValue == "pipe") Environment.push_back(Key + "3");
    else if (!LockFdValue.empty() && LockFdValue != "stdout") Environment.push_back(Key + LockFdValue);
    return Environment;
  }

  pid_t FPid = -1;
  int FErr = -1;
  int FReady = -1;
  bool FEnded = false;
  std::string FStderr;
  std::string FReadyText;
};

// How a child run of the program ended.
struct TServerRun {
  int ExitCode = -1;     // -1 when it did not end by itself within the limit
  std::string Stderr;
  std::string Ready;     // what it wrote to ZEP_SERVICE_LOCK_FD
};

// Runs Program with Args (ZEP_SERVICE_LOCK_FD as TServerChild takes it) until it ends; a child
// still running after 60 seconds is killed and reported with ExitCode -1.
inline TServerRun RunServerProgram(const std::string& Program, const std::vector<std::string>& Args,
                                   const std::string& LockFdValue = "") {
  TServerChild Child(Program, Args, LockFdValue);
  TServerRun Run;
  Run.ExitCode = Child.WaitExit(std::chrono::seconds(60));
  Run.Stderr = Child.Stderr();
  Run.Ready = Child.Ready();
  return Run;
}

}  // namespace zep::testing_support
