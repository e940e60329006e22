// What the server tests share: a temporary drive, the server settings file as the tool writes it,
// a free loopback port, and running the ZEPServer program as a child (its stderr, its ready report
// and its exit code collected).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, read back, closed).
inline int FreeLoopbackPort() {
  const int Probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  int Port = 0;
  if (bind(Probe, reinterpret_cast<sockaddr*>(&Address), Size) == 0 &&
      getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
    Port = ntohs(Address.sin_port);
  close(Probe);
  return Port;
}

// A program run as a child process with its stderr on a pipe and, when LockFdValue is "pipe",
// ZEP_SERVICE_LOCK_FD naming a pipe at descriptor 3 (another non-empty LockFdValue is set as it
// is; an empty one unsets the variable). With "stdout" the variable is unset and that pipe is the
// child's stdout instead (a helper that prints "ready"). A child still running when the object
// goes is killed.
class TServerChild {
public:
  TServerChild(const std::string& Program, const std::vector<std::string>& Args, const std::string& LockFdValue = "") {
    int ErrPipe[2];
    int ReadyPipe[2];
    if (pipe2(ErrPipe, O_CLOEXEC) != 0 || pipe2(ReadyPipe, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      const int Null = open("/dev/null", O_WRONLY);
      dup2(LockFdValue == "stdout" ? ReadyPipe[1] : Null, 1);
      dup2(ErrPipe[1], 2);
      if (LockFdValue == "pipe") {
        dup2(ReadyPipe[1], 3);
        setenv("ZEP_SERVICE_LOCK_FD", "3", 1);
      } else if (!LockFdValue.empty() && LockFdValue != "stdout") {
        setenv("ZEP_SERVICE_LOCK_FD", LockFdValue.c_str(), 1);
      } else {
        unsetenv("ZEP_SERVICE_LOCK_FD");
      }
      std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
      for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
      Argv.push_back(nullptr);
      execv(Program.c_str(), Argv.data());
      _exit(127);
    }
    close(ErrPipe[1]);
    close(ReadyPipe[1]);
    FErr = ErrPipe[0];
    FReady = ReadyPipe[0];
  }
  ~TServerChild() {
    if (FPid > 0 && !FEnded) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FErr >= 0) close(FErr);
    if (FReady >= 0) close(FReady);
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
    while (FReadyText.find("ready\n") == std::string::npos) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd Wait{FReady, POLLIN, 0};
      if (Left.count() <= 0 || poll(&Wait, 1, int(Left.count())) <= 0) return false;
      char Buffer[64];
      const ssize_t Got = read(FReady, Buffer, sizeof(Buffer));
      if (Got <= 0) return false;
      FReadyText.append(Buffer, size_t(Got));
    }
    return true;
  }

  // Sends Signal to the child.
  void Signal(int Signal) const { kill(FPid, Signal); }

  // Reads stderr until the child closes it, at most Limit, and reaps the child: its exit code, or
  // -1 when it ended by a signal or is killed for running past Limit.
  int WaitExit(std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    bool TimedOut = false;
    for (;;) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd Wait{FErr, POLLIN, 0};
      if (Left.count() <= 0 || poll(&Wait, 1, int(Left.count())) == 0) {
        TimedOut = true;
        kill(FPid, SIGKILL);
        break;
      }
      char Buffer[4096];
      const ssize_t Got = read(FErr, Buffer, sizeof(Buffer));
      if (Got <= 0) break;
      FStderr.append(Buffer, size_t(Got));
    }
    int Status = 0;
    waitpid(FPid, &Status, 0);
    FEnded = true;
    char Buffer[256];
    pollfd Wait{FReady, POLLIN, 0};
    while (poll(&Wait, 1, 0) > 0) {
      const ssize_t Got = read(FReady, Buffer, sizeof(Buffer));
      if (Got <= 0) break;
      FReadyText.append(Buffer, size_t(Got));
    }
    return !TimedOut && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

private:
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
