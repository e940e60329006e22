// The service control stand-in. A service is a record file "<name>.service" in a services folder
// (lines Name=, DisplayName=, Binary=, StartType=, Group=; mode 0600, written under ".Tmp" and
// renamed). Starting it runs its binary as a detached process of the caller's user that holds an
// exclusive flock on "<name>.lock" (its pid inside) and writes its output to "<name>.log"; the
// service is running while that lock is held. Stopping sends SIGTERM to its process group.
#pragma once

#include <cstdint>
#include <memory>

#include "noxdefs.h"

namespace nox {

// Service states as the manager reports them; -1 for a service without a record.
constexpr int32_t ssNotInstalled = -1;
constexpr int32_t ssStopped = 1;
constexpr int32_t ssStartPending = 2;
constexpr int32_t ssStopPending = 3;
constexpr int32_t ssRunning = 4;

// A service counts as started once it wrote "ready", or held its lock this long without having
// written "starting" (its promise to write "ready" once it serves).
constexpr int64_t ServiceReadyAfterMs = 2000;
// The wait hint reported while a service is pending.
constexpr uint32_t ServiceWaitHintMs = 200;
// The environment variable that names the service's descriptor of its lock file.
inline constexpr const char* ServiceLockFdVariable = "ZEP_SERVICE_LOCK_FD";

struct TServiceStatus {
  int32_t CurrentState = ssNotInstalled;
  uint32_t CheckPoint = 0;  // rises with each query while pending
  uint32_t WaitHint = 0;    // milliseconds
};

struct TServiceRecord {
  String Name;
  String DisplayName;
  String Binary;  // absolute path
  String StartType;
  String Group;
};

// An open services folder. Every operation answers False with the reason in Reason on failure;
// nothing raises.
class TServiceManager {
public:
  // Opens the services folder Folder; FullAccess creates it (mode 0700) and needs it writable.
  // Null with the reason when that fails.
  static std::unique_ptr<TServiceManager> Open(const String& Folder, bool FullAccess, String& Reason);

  // True when Name has a record.
  bool Exists(const String& Name) const;
  // Writes the record of a new service; refuses an existing name, a value with a line break, a
  // name that is no plain file name and an unsafe binary (see CheckServiceBinary).
  bool Create(const TServiceRecord& Record, String& Reason);
  // Reads Name's record.
  bool ReadRecord(const String& Name, TServiceRecord& Record, String& Reason) const;
  // The state of Name (ssNotInstalled without a record); False when it cannot be read.
  bool QueryStatus(const String& Name, TServiceStatus& Status);
  // Starts Name's binary as a detached service; False when it is running already, its binary is
  // unsafe or cannot be executed.
  bool Start(const String& Name, String& Reason);
  // Notes "stopping" in the lock file and sends SIGTERM to the service's process group; False
  // when it is not running.
  bool Stop(const String& Name, String& Reason);
  // Removes Name's record; a running service cannot be deleted.
  bool Delete(const String& Name, String& Reason);
  // The size of Name's log in bytes (0 when it has none): what a start adds begins there.
  int64_t LogSize(const String& Name) const;
  // The last line of Name's log from byte From on that holds more than blanks, without its line
  // end ("" when there is none); only the log's last 4 KiB are read.
  String LastLogLine(const String& Name, int64_t From) const;

  const std::string& Folder() const { return FFolder; }

private:
  TServiceManager(std::string Folder, bool FullAccess) : FFolder(std::move(Folder)), FFullAccess(FullAccess) {}
  std::string PathOf(const String& Name, const char* Extension) const;

  std::string FFolder;
  bool FFullAccess;
  uint32_t FCheckPoint = 0;
};

// True when Binary may run as a service: an absolute path to an existing regular file that the
// caller can execute, neither it nor its folder writable by group or others.
bool CheckServiceBinary(const String& Binary, String& Reason);

}  // namespace nox
