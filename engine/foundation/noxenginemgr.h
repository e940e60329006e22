// The engine itself, one per process: version numbers, the operating-system environment, the
// engine settings, the file managers every engine file goes through, the registry of all live
// sessions with one lock per session, strictly increasing timestamps and the debug strings.
// TNOXEngineSessionManager is the session base that registers itself there, so every session of
// the process has an engine-wide handle and can be found, locked and cancelled by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "noxcommon.h"
#include "noxdefs.h"
#include "noxenginesettings.h"
#include "noxhandles.h"
#include "noxsessionmgr.h"
#include "noxstrings.h"

namespace nox {

class TNOXEnvironment;
class TNOXFileManager;
class TNOXMemoryFileManager;
class TNOXOSFileManager;

// The most sessions one engine holds.
inline constexpr int32_t MaxEngineSessions = 4098;

// A strings list that grows in large steps: the engine collects many debug strings.
class TNOXDebugStringsList : public TNOXStringsList {
public:
  int32_t GetExpandCount() const override { return 65536; }
};

// Who a caller expects a session to be. With UniqueID set only it counts; otherwise, with
// ProcessName set, ProcessName, Name (both without case) and ThreadID must match; otherwise any
// session matches.
struct TNOXSessionIdentity {
  String UniqueID;
  String ProcessName;
  String Name;
  int32_t ThreadID = 0;
};

class TNOXEngineSessionManager;

class TNOXEngineManager {
public:
  // Version 2.25, build 5, catalog version 2.05; closed.
  TNOXEngineManager();
  // Closes the engine, then frees what it made in reverse order. A subclass whose DoClose does
  // more than the base's calls Close() in its own destructor (the base's runs too late for it).
  virtual ~TNOXEngineManager();
  TNOXEngineManager(const TNOXEngineManager&) = delete;
  TNOXEngineManager& operator=(const TNOXEngineManager&) = delete;

  bool Opened() const { return FOpened; }
  // Fixed point with four decimals.
  int64_t Version() const { return FVersion; }
  int32_t BuildNumber() const { return FBuildNumber; }
  // The catalog version this engine writes, fixed point with four decimals.
  int64_t CatalogVersion() const { return FCatalogVersion; }
  TNOXEnvironment& Environment() { return *FEnvironment; }
  TNOXEngineManagerSettings& Settings() { return *FSettings; }

  // DoOpen, then Opened; when DoOpen fails, DoClose runs and the engine stays closed.
  virtual void Open();
  // DoClose, then closed, also when DoClose fails.
  virtual void Close();
  // A strictly increasing millisecond timestamp of local time, within this process.
  virtual int64_t GetNextTimeStamp();
  // Raises the floor of GetNextTimeStamp to Value when Value is larger; never lowers it. A Value
  // past the calendar's last millisecond (damaged input) is ignored.
  void SetTimeStamp(int64_t Value);

  // Scheduled jobs exist only in the database server's engine; here they do nothing.
  virtual void EnableJob(const String& JobName);
  virtual void EnableJobs();
  virtual void DisableJob(const String& JobName);
  virtual void DisableJobs();
  virtual bool JobEnabled(const String& JobName);

  // The file manager of the configuration: memory, large OS or OS files.
  TNOXFileManager& GetConfigFileManager(bool InMemory, bool LargeFileSupport);
  // The file manager of a database: memory-database files for an in-memory database, memory
  // files for the system databases "Configuration" and "__Cursor__Cache", else large OS or OS files.
  TNOXFileManager& GetFileManagerForDatabase(bool InMemory, StringView DatabaseName, bool LargeFileSupport);
  // The file manager of a store: large OS or OS files.
  TNOXFileManager& GetFileManagerForStore(bool LargeFileSupport);

  // The two sides of the lock that guards the session registry.
  void BeginEngineRead() { FEngineSection.BeginRead(1); }
  void EndEngineRead() { FEngineSection.EndRead(); }
  void BeginEngineWrite() { FEngineSection.BeginWrite(1); }
  void EndEngineWrite() { FEngineSection.EndWrite(); }

  // Registers a session under the lowest free handle; with AcquireLock its handle lock is taken
  // at once. Raises the registry's capacity error when it is full.
  void AddSessionManager(TNOXEngineSessionManager* SessionManager, bool AcquireLock);
  // Unregisters a session, releasing its handle lock when asked.
  void RemoveSessionManager(TNOXEngineSessionManager* SessionManager, bool ReleaseLock);
  // Takes the session's lock (WaitCount attempts, random back-off from WaitTime ms); raises 506.
  void LockSessionManager(TNOXEngineSessionManager* SessionManager, uint32_t WaitCount, uint32_t WaitTime);
  // The same without raising; returns whether it got the lock.
  bool TryLockSessionManager(TNOXEngineSessionManager* SessionManager, uint32_t WaitCount, uint32_t WaitTime);
  void UnlockSessionManager(TNOXEngineSessionManager* SessionManager);
  bool SessionManagerExists(int32_t Handle);
  // Finds the session registered under Handle. With AcquireLock it also takes the session's lock,
  // retrying (WaitCount attempts, 0 = no limit; then 506) and, with CancelSessionProgress, asking
  // the holder of a user session to stop its long operation; a session that is not the expected one
  // is left alone.
  bool FindSessionManager(int32_t Handle, TNOXEngineSessionManager*& SessionManager, bool AcquireLock,
                          uint32_t WaitCount, uint32_t WaitTime, bool CancelSessionProgress,
                          const TNOXSessionIdentity& Identity = {});
  // Read side of the registry's lock over a walk with NextSessionManager.
  void BeginSessionManagerLoop() { BeginEngineRead(); }
  void EndSessionManagerLoop() { EndEngineRead(); }
  // The next user session after Handle (start with 0), locked with AcquireLock unless it is the
  // caller's own (CurHandle); False when there is none or WaitCount is 0. Call it inside a loop.
  bool NextSessionManager(int32_t& Handle, TNOXEngineSessionManager*& SessionManager, int32_t CurHandle,
                          bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime);
  // The next user session after Handle (start with 0) that Skip does not pass over, locked unless it
  // is the caller's own (CurHandle). The registry's lock is held only to find it, never while its
  // lock is waited for (WaitCount attempts, random back-off from WaitTime ms, then 506; with
  // CancelSessionProgress its holder is asked to stop), so sessions come and go meanwhile. Handle
  // moves to it before the wait. False when no session follows.
  bool LockNextUserSession(int32_t& Handle, TNOXEngineSessionManager*& SessionManager, int32_t CurHandle,
                           uint32_t WaitCount, uint32_t WaitTime, bool CancelSessionProgress,
                           const std::function<bool(TNOXEngineSessionManager&)>& Skip = {});
  // Frees every registered session.
  void FreeSessionManagers();

  // Adds a line to the engine's debug strings.
  void AddDebugString(StringView Text);
  // A copy of the debug strings.
  String DebugStringsText();

protected:
  virtual std::unique_ptr<TNOXOSFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TNOXOSFileManager> CreateLargeOSFileManager();
  virtual void DoOpen() {}
  // Frees every registered session.
  virtual void DoClose();
  // Raises 506 naming Handle.
  virtual void RaiseSessionLockError(int32_t Handle);

private:
  TNOXOSFileManager& OSFileManager(bool LargeFileSupport);
  bool IsExpectedSession(TNOXSessionManager& Session, const TNOXSessionIdentity& Identity);
  void BackOff(uint32_t& Attempt, uint32_t WaitCount, uint32_t WaitTime, int32_t Handle);

  bool FOpened = false;
  int64_t FVersion = 22500;
  int32_t FBuildNumber = 5;
  int64_t FCatalogVersion = 20500;
  std::unique_ptr<TNOXEnvironment> FEnvironment;
  std::unique_ptr<TNOXEngineManagerSettings> FSettings;
  std::unique_ptr<TNOXMemoryFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TNOXMemoryFileManager> FMemoryFileManager;
  // Made on first use by the virtual factories, so that a subclass's factories are the ones used.
  std::once_flag FOSFileManagersMade;
  std::unique_ptr<TNOXOSFileManager> FOSFileManager;
  std::unique_ptr<TNOXOSFileManager> FLargeOSFileManager;
  TNOXReadWriteSection FEngineSection;
  std::unique_ptr<TNOXHandleObjects> FSessionManagers;
  int64_t FTimeStamp;
  std::mutex FTimeStampSection;
  std::mutex FDebugStringsSection;
  std::unique_ptr<TNOXDebugStringsList> FDebugStrings;
};

// A session registered in its engine's session registry; its handle is its engine-wide handle.
// The session base is virtual so that a session can also implement the interfaces that higher
// layers derive from TNOXSessionManager (the local session does).
class TNOXEngineSessionManager : public virtual TNOXSessionManager {
public:
  // Registers the session; with AcquireLock its lock is taken at once.
  TNOXEngineSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock);
  // Unregisters the session, releasing its lock when ReleaseLockOnFree is set.
  ~TNOXEngineSessionManager() override;

  TNOXEngineManager* EngineManager() const { return FEngineManager; }
  bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
  void SetReleaseLockOnFree(bool Value) { FReleaseLockOnFree = Value; }
  // The thread a server user session runs on; 0 here.
  virtual int32_t ThreadID() { return 0; }
  // Whether this is a server user session: False until MarkUserSession. Not virtual, so that a
  // walk of the registry may ask a session that is still being built or torn down.
  bool IsUserSession() const { return FUserSession.load(); }
  // Marks a server user session, at the end of its construction.
  void MarkUserSession() { FUserSession.store(true); }

  void Lock(uint32_t WaitCount, uint32_t WaitTime) override;
  bool TryLock(uint32_t WaitCount, uint32_t WaitTime) override;
  void Unlock() override;

private:
  TNOXEngineManager* FEngineManager;
  bool FReleaseLockOnFree = false;
  std::atomic<bool> FUserSession{false};
};

}  // namespace nox
