// The abstract session of the engine: what local and remote sessions share. It keeps the
// session's identity and names, the registries of everything the session opens, the row-locking
// settings, the progress, status, log, login and debugger events, and copies files between a
// store and a stream in 64 KB chunks with progress and status messages.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "noxdatabasemgr.h"
#include "noxdefs.h"
#include "noxhandles.h"
#include "noxstoremgr.h"

namespace nox {

class TNOXStream;

enum TNOXRowLockProtocol : int32_t { rpPessimistic = 0, rpOptimistic = 1 };

// Asks the application for a user name and password; Handled tells whether it supplied them.
using TNOXHandledLoginEvent = std::function<void(bool& Handled, String& UserName, String& Password, bool& Continue)>;
// Reports a percentage; clearing Continue asks the running operation to stop.
using TNOXProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TNOXStatusMessageEvent = std::function<void(StringView StatusMessage)>;
using TNOXLogMessageEvent = std::function<void(StringView LogMessage)>;
// A debugged script stopped at SourceLine (Exception set when it stopped on one).
using TNOXDebugNotificationEvent =
    std::function<void(int32_t SourceLine, const std::exception* Exception, bool PauseOnException)>;
using TNOXDebugCompletionEvent = std::function<void(bool Stopped)>;

// Registry sizes of one session.
inline constexpr int32_t MaxSessionDatabases = 4096;
inline constexpr int32_t MaxSessionStores = 4096;
inline constexpr int32_t MaxSessionCursors = 16384;
inline constexpr int32_t MaxSessionStatements = 8192;
inline constexpr int32_t MaxSessionProcedures = 4096;
inline constexpr int32_t MaxSessionScripts = 8192;
// The chunk in which files travel between a store and a stream.
inline constexpr int32_t StoreFileChunkSize = 65536;

class TNOXSessionManager;
class TNOXEngineSessionManager;

// The progress of a session: ticks, reports, status and log messages go to the session.
class TNOXSessionProgress : public TNOXProgress {
public:
  explicit TNOXSessionProgress(TNOXSessionManager* SessionManagerToUse);

protected:
  uint32_t GetTicks() override;
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override;
  bool DoProgress() override;
  void DoStatus(StringView Msg) override;
  void DoLog(StringView Msg) override;

private:
  TNOXSessionManager* FSessionManager;
};

// The abstract session. One thread uses it at a time; Lock/TryLock/Unlock serialise callers.
class TNOXSessionManager : public TNOXHandleObject {
public:
  // A new unique ID, the session progress, the six registries and the row-locking defaults.
  TNOXSessionManager();
  // Frees what the registries still hold: scripts, procedures, statements, cursors, stores,
  // databases; then the progress.
  ~TNOXSessionManager() override;

  const String& UniqueID() const { return FUniqueID; }
  // The engine session this is (nullptr for any other), known before the engine registers it: its
  // engine reaches it from the registry without a cast, which would read the vtable pointers that
  // a constructor or destructor on another thread may be writing.
  TNOXEngineSessionManager* EngineSession() const { return FEngineSession; }
  bool Opened() const { return FOpened; }
  const String& Name() const { return FName; }
  const String& Description() const { return FDescription; }
  const String& ProcessName() const { return FProcessName; }
  TNOXHandleObjects& DatabaseManagers() { return *FDatabaseManagers; }
  TNOXHandleObjects& StoreManagers() { return *FStoreManagers; }
  TNOXHandleObjects& Cursors() { return *FCursors; }
  TNOXHandleObjects& StatementManagers() { return *FStatementManagers; }
  TNOXHandleObjects& ProcedureManagers() { return *FProcedureManagers; }
  TNOXHandleObjects& ScriptManagers() { return *FScriptManagers; }

  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  TNOXRowLockProtocol RowLockProtocol() const { return FRowLockProtocol; }
  // The four row-lock setters call RowLockSettingsChanged when the value changes.
  void SetRowLockProtocol(TNOXRowLockProtocol Value);
  int32_t RowLockRetries() const { return FRowLockRetries; }
  void SetRowLockRetries(int32_t Value);
  // Milliseconds.
  int32_t RowLockWait() const { return FRowLockWait; }
  void SetRowLockWait(int32_t Value);
  bool DetectRowChanges() const { return FDetectRowChanges; }
  void SetDetectRowChanges(bool Value);
  bool FlushWrites() const { return FFlushWrites; }
  void SetFlushWrites(bool Value) { FFlushWrites = Value; }
  int32_t ODBCVersion() const { return FODBCVersion; }
  void SetODBCVersion(int32_t Value) { FODBCVersion = Value; }
  uint32_t ProgressInterval() const { return FProgress->Interval(); }
  void SetProgressInterval(uint32_t Value) { FProgress->SetInterval(Value); }
  uint32_t TotalProgressTime() const { return FProgress->TotalTime(); }
  bool WantProgress() const { return FWantProgress; }
  void SetWantProgress(bool Value) { FWantProgress = Value; }
  bool WantStatusMessages() const { return FWantStatusMessages; }
  void SetWantStatusMessages(bool Value) { FWantStatusMessages = Value; }
  bool WantLogMessages() const { return FWantLogMessages; }
  void SetWantLogMessages(bool Value) { FWantLogMessages = Value; }
  // Keeps Notice (a file read from its backup copy instead) for the program; one kept before is
  // not kept again, however often the file is read so.
  void NoteRecovery(StringView Notice);
  // The notices kept since the last call, oldest first; a notice is given once per session.
  std::vector<String> TakeRecoveryNotices();

  TNOXHandledLoginEvent OnLogin;
  TNOXProgressEvent OnProgress;
  TNOXStatusMessageEvent OnStatusMessage;
  TNOXLogMessageEvent OnLogMessage;
  TNOXDebugNotificationEvent OnDebugNotification;
  TNOXDebugCompletionEvent OnDebugCompletion;
  // Puts the six event handlers aside and clears them.
  void SuspendEvents();
  // Puts the handlers set aside by SuspendEvents back.
  void RestoreEvents();

  // Calls OnLogin with its arguments by reference; returns whether the handler supplied them.
  virtual bool DoLogin(String& UserName, String& Password, bool& Continue);
  // Calls OnProgress; returns whether to continue (True without a handler).
  virtual bool DoProgress(int32_t PercentDone);
  // Whether the session's work is being stopped from outside (a job whose server stops): its lock
  // waits give up. False in the base.
  virtual bool StopRequested() { return false; }
  virtual void DoStatusMessage(StringView Msg);
  virtual void DoLogMessage(StringView Msg);
  virtual int32_t CharacterSet() = 0;
  virtual String CurrentUserName() = 0;
  // The tick count in ms that the session's progress uses.
  virtual uint32_t GetTicks() = 0;
  // Milliseconds from StartTicks to EndTicks.
  virtual uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const = 0;
  // The store errors, all 1306 naming the store.
  virtual void RaiseStoreError(StringView StoreName, StringView Msg);
  virtual void RaiseFileReadError(StringView StoreName, StringView FileName);
  virtual void RaiseFileWriteError(StringView StoreName, StringView FileName);
  virtual void RaiseStreamReadError(StringView StoreName, StringView FileName);
  virtual void RaiseStreamWriteError(StringView StoreName, StringView FileName);
  // Called after a row-lock setting changed; implementations pass the settings on.
  virtual void RowLockSettingsChanged() {}
  virtual String GetCollationName(int32_t ID) = 0;
  // Locks the session for one caller; raises when it cannot.
  virtual void Lock(uint32_t WaitCount, uint32_t WaitTime) = 0;
  virtual bool TryLock(uint32_t WaitCount, uint32_t WaitTime) = 0;
  virtual void Unlock() = 0;
  // Marks the session open and keeps its three names.
  virtual void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription);
  virtual void Close();
  virtual void Login(const String& UserName, const String& Password) = 0;
  virtual void Logout() = 0;
  virtual TNOXDatabaseManager* OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) = 0;
  // Closes the database (it stays registered) and clears the variable.
  virtual void CloseDatabase(TNOXDatabaseManager*& DatabaseManagerToClose);
  virtual TNOXStoreManager* OpenStore(const String& StoreName, TNOXLockType StoreLockType, bool LocalOnly) = 0;
  // Closes the store (it stays registered) and clears the variable.
  virtual void CloseStore(TNOXStoreManager*& StoreManagerToClose);
  virtual void StartProgress();
  // Records PercentDone and reports it when the interval has passed; False asks to stop.
  virtual bool CheckProgressInterval(int32_t PercentDone);
  virtual bool CheckProgressInterval();
  // Records PercentDone and reports it at once; False asks to stop.
  virtual bool SetProgress(int32_t PercentDone);
  // Asks a running operation to stop; the server's sessions use it.
  virtual void CancelProgress() {}
  virtual void EndProgress();
  // Passes Msg to OnStatusMessage while no progress runs (or at depth 1 with UserStatus).
  virtual void StatusMessage(StringView Msg, bool UserStatus);
  virtual void LogMessage(StringView Msg);
  // Calls the debug-notification handler with every event of the session suspended.
  virtual void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException);
  virtual void DebugCompletion(bool Stopped);
  // Copies a store file into DestStream.
  virtual void SaveStoreFileToStream(const String& StoreName, const String& FileName, TNOXStream& DestStream);
  // Copies SourceStream from its position into a store file. A copy that is stopped or fails is
  // abandoned, so the store never holds a partial file under FileName.
  virtual void SaveStreamToStoreFile(const String& StoreName, const String& FileName, TNOXStream& SourceStream);

private:
  enum TCopyStatus { csCopying, csNotCompleted, csCompleted };
  void CopyStatus(TCopyStatus Kind, StringView StoreName, StringView FileName);
  // Opens the store, runs Copy between the copy's status messages and progress, closes the store.
  void RunStoreCopy(const String& StoreName, const String& FileName,
                    const std::function<bool(TNOXStoreManager& Store, TNOXMemoryStream& Buffer)>& Copy);

  friend class TNOXEngineSessionManager;  // sets FEngineSession before it registers
  TNOXEngineSessionManager* FEngineSession = nullptr;
  String FUniqueID;
  bool FOpened = false;
  std::unique_ptr<TNOXHandleObjects> FDatabaseManagers;
  std::unique_ptr<TNOXHandleObjects> FStoreManagers;
  std::unique_ptr<TNOXHandleObjects> FCursors;
  std::unique_ptr<TNOXHandleObjects> FStatementManagers;
  std::unique_ptr<TNOXHandleObjects> FProcedureManagers;
  std::unique_ptr<TNOXHandleObjects> FScriptManagers;
  String FName;
  String FDescription;
  String FProcessName;
  bool FKeepTablesOpen = false;
  TNOXRowLockProtocol FRowLockProtocol = rpPessimistic;
  int32_t FRowLockRetries = 15;
  int32_t FRowLockWait = 100;
  bool FDetectRowChanges = false;
  // Writes and commits are synced unless a session turns it off: a power cut then keeps every
  // write whole (see the storage README's rollback journal).
  bool FFlushWrites = true;
  int32_t FODBCVersion = 3;
  std::unique_ptr<TNOXSessionProgress> FProgress;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
  TNOXHandledLoginEvent FSaveOnLogin;
  TNOXProgressEvent FSaveOnProgress;
  TNOXStatusMessageEvent FSaveOnStatusMessage;
  TNOXLogMessageEvent FSaveOnLogMessage;
  TNOXDebugNotificationEvent FSaveOnDebugNotification;
  TNOXDebugCompletionEvent FSaveOnDebugCompletion;
  // Every notice kept, each once; those before FRecoveryNoticesTaken were taken.
  std::vector<String> FRecoveryNotices;
  size_t FRecoveryNoticesTaken = 0;
};

}  // namespace nox
