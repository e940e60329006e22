// A services folder and a servers folder in a fresh temporary drive, with the stub service copied
// in as a binary; helpers that wait (bounded) for a service's state and for a process to end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "noxservices.h"

namespace nox::test {

// True once Condition holds, polled for at most TimeoutMs.
inline bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 10000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// True when Pid no longer runs (gone, or a zombie waiting for its reaper).
inline bool ProcessGone(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  if (Text.empty()) return true;
  const size_t Paren = Text.rfind(')');
  return Paren != std::string::npos && Paren + 2 < Text.size() && Text[Paren + 2] == 'Z';
}

// A temporary drive with "Servers" (the stub as ZEPWebServer.Exe and ZEPServer.Exe) and the mode
// the stub runs in; every service still running is killed at the end.
class TServiceDrive {
public:
  TServiceDrive() {
    char Template[] = "/tmp/zepsvcXXXXXX";
    FRoot = mkdtemp(Template);
    std::filesystem::create_directories(FRoot + "/ZEP-HRW/Servers");
    chmod((FRoot + "/ZEP-HRW/Servers").c_str(), 0755);
    for (const char* Name : {"ZEPWebServer.Exe", "ZEPServer.Exe"}) CopyStub(Servers() + "/" + Name);
    unsetenv("ZEP_STUB_MODE");
  }
  ~TServiceDrive() {
    for (const pid_t Pid : ServicePids()) kill(-Pid, SIGKILL);
    unsetenv("ZEP_STUB_MODE");
    std::error_code Ignored;
    std::filesystem::remove_all(FRoot, Ignored);
  }
  TServiceDrive(const TServiceDrive&) = delete;
  TServiceDrive& operator=(const TServiceDrive&) = delete;

  const std::string& Root() const { return FRoot; }
  std::string Servers() const { return FRoot + "/ZEP-HRW/Servers"; }
  std::string Services() const { return FRoot + "/ZEP-HRW/Services"; }
  static void SetStubMode(const char* Mode) { setenv("ZEP_STUB_MODE", Mode, 1); }

  static void CopyStub(const std::string& Path, mode_t Mode = 0755) {
    std::filesystem::copy_file(ZEP_STUB_SERVICE, Path, std::filesystem::copy_options::overwrite_existing);
    chmod(Path.c_str(), Mode);
  }
  // The text of a file in the services folder ("" when missing).
  std::string ServiceFile(const std::string& Name) const {
    std::ifstream File(Services() + "/" + Name);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
  }
  // The pid a service's lock file names (0 when none).
  pid_t ServicePid(const std::string& Name) const { return pid_t(atol(ServiceFile(Name + ".lock").c_str())); }

private:
  std::vector<pid_t> ServicePids() const {
    std::vector<pid_t> Pids;
    std::error_code Failed;
    for (const auto& Entry : std::filesystem::directory_iterator(Services(), Failed))
      if (Entry.path().extension() == ".lock") {
        // Only a service whose lock is still held is ours to end: a stale pid may be reused.
        const std::string Name = Entry.path().stem().string();
        String Reason;
        auto Manager = TServiceManager::Open(FromUtf8(Services()), false, Reason);
        TServiceStatus Status;
        const pid_t Pid = ServicePid(Name);
        if (Manager && Manager->QueryStatus(FromUtf8(Name), Status) && Status.CurrentState > ssStopped && Pid > 1)
          Pids.push_back(Pid);
      }
    return Pids;
  }
  std::string FRoot;
};

}  // namespace nox::test
