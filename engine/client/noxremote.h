// The client side of a session on a database server: the remote session manager and the database,
// store, statement, procedure, script and cursor objects opened through it. Each object holds the
// server's handle of its counterpart and turns every operation into one request of the request
// protocol (noxprotocol.h), sent through the session under the session lock.
//
// One exchange (Exchange): lock the session (LockWaitCount tries, 10 ms back-off), reconnect when
// the connection is down, write the request, send it, receive the reply (answering the server's
// callbacks 9000 to 9005 on the way, with the lock released while the application's event runs),
// raise the reply's error, read the reply, unlock. A lost connection is reconnected once with
// request 5; the request is sent again only when its own send failed or it only reads, so that a
// request that ran on the server but lost its reply never runs twice. Frees and closes of server
// objects run from destructors: they send only on a live connection and never reconnect.
//
// A dropped result cursor of a statement run again, that only read rows, is held for the next
// request instead of costing a request of its own: when that request runs or frees the same
// statement, the server frees the statement's earlier results itself and FreeCursor is never
// sent; before any other request it is sent first; and a session that stays idle sends it from
// its timer within two ticks (HeldFreeInterval), so that no dropped result keeps its table open
// while the client does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "noxcursor.h"
#include "noxdatabasemgr.h"
#include "noxmixedsession.h"
#include "noxprotocol.h"
#include "noxstoremgr.h"

namespace nox {

class TNOXCachedUpdatesManager;
class TNOXClientSocket;
class TNOXCompressionManager;
class TNOXRemoteDatabaseManager;
class TNOXRemoteSessionManager;
class TNOXSQLLanguage;
class TNOXThreadTimer;

// Registers the remote session manager as the engine's remote session factory. Each program start
// calls it (the engine component does); calling it again registers the same factory again.
void StartRemoteSessions();

// The session's copy of the engine settings: a change is refused (408) while the session is open.
class TNOXRemoteSessionEngineManagerSettings : public TNOXEngineManagerSettings {
public:
  TNOXRemoteSessionEngineManagerSettings(TNOXEngineManager* EngineManager, TNOXRemoteSessionManager* SessionManager);

protected:
  // Raises 408 naming OperationName when the owning session is open.
  void CheckEngineClosed(StringView OperationName) override;

private:
  TNOXRemoteSessionManager* FSessionManager;
};

// The session's communications manager: reports go to the session.
class TNOXRemoteCommsManager : public TNOXCommsManager {
public:
  TNOXRemoteCommsManager(TNOXEnvironment* EnvironmentToUse, TNOXRemoteSessionManager* SessionManagerToUse,
                         TNOXCompressionManager* CompressionManagerToUse, TNOXEngineManagerSettings* SettingsToUse);

protected:
  // Gives up; outside a handshake the session's OnTimeout may decide to keep waiting.
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int64_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int64_t NumBytes, int32_t PercentDone) override;
  // Raises 1100 during a handshake, else disconnects and raises 1101, with Msg as the reason.
  void DoError(StringView Msg) override;
  void DoTrace(TNOXCommsTrace& Trace) override;

private:
  TNOXRemoteSessionManager* FSessionManager;
};

// Reads a reply body without fields (a TNOXRemoteSessionManager::TBodyReader).
inline void ReadEmptyReply(TNOXMemoryStream& Body, int64_t ServerVersion) { TNOXEmptyMessage().Read(Body, ServerVersion); }

class TNOXRemoteSessionManager : public TNOXRemoteSessionBase {
public:
  // Writes a request body for the server's version; reads a reply body from the server's version.
  using TBodyWriter = std::function<void(TNOXMemoryStream& Body, int64_t ServerVersion)>;
  using TBodyReader = std::function<void(TNOXMemoryStream& Body, int64_t ServerVersion)>;

  // Settings copied from the engine; Address 127.0.0.1, Port 12010, ConnectionTimeout 15 s,
  // Ping on every 60 s, Timeout 180 s, no encryption or compression.
  TNOXRemoteSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock);
  // Close (errors swallowed).
  ~TNOXRemoteSessionManager() override;

  // The session lock's wait count for a time-out in seconds: (Timeout + Timeout div 10) div 10,
  // at least 1 (0 would refuse every operation).
  static int32_t LockWaitCountFor(int32_t Timeout);

  // ---- settings (TNOXRemoteSessionBase) ----
  TNOXEngineManagerSettings& RemoteSettings() override { return *FSettings; }
  bool Encrypted() const { return FEncrypted; }
  // Refused (ignored) while connected; the connection takes it at the next Open.
  void SetEncrypted(bool Value) override;
  int32_t Compression() const { return FCompression; }
  // Also reaches the open connection.
  void SetCompression(int32_t Value) override;
  const String& Host() const { return FHost; }
  void SetHost(const String& Value) override { FHost = Value; }
  const String& Address() const { return FAddress; }
  void SetAddress(const String& Value) override { FAddress = Value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) override { FPort = Value; }
  const String& Service() const { return FService; }
  void SetService(const String& Value) override { FService = Value; }
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) override { FTracing = Value; }
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  bool Ping() const { return FPing; }
  // Starts or stops the ping timer.
  void SetPing(bool Value) override;
  int32_t PingInterval() const { return FPingInterval; }
  // Restarts the ping timer with the new interval.
  void SetPingInterval(int32_t Value) override;
  int32_t Timeout() const { return FTimeout; }
  // Also reaches the open connection and, on an open session, the lock wait count.
  void SetTimeout(int32_t Value) override;
  int32_t LockWaitCount() const { return FLockWaitCount; }
  // Host when given, else Address.
  String ServerName() const { return FHost.empty() ? FAddress : FHost; }

  // ---- state ----
  bool Connected() const { return FConnected; }
  bool LoggedIn() const { return FLoggedIn; }
  // True while the ping timer's tick runs an exchange.
  bool Pinging() const { return FPinging; }
  int32_t ServerHandle() override { return FServerHandle; }
  int64_t ServerEngineVersion() override { return FServerEngineVersion; }
  int32_t ServerEngineBuild() override { return FServerEngineBuild; }
  const String& ServerEngineType() const { return FServerEngineType; }
  // The language (parser, validater, builder) the remote cursors' columns compile through.
  TNOXSQLLanguage& Language() { return *FLanguage; }
  // The session's cached-updates manager, opened on first use.
  TNOXCachedUpdatesManager& CachedUpdatesManager();

  // ---- TNOXSessionManager ----
  int32_t CharacterSet() override;
  String CurrentUserName() override;
  uint32_t GetTicks() override;
  uint32_t TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const override;
  String GetCollationName(int32_t ID) override;
  // Request 8 with the row-lock settings, when connected.
  void RowLockSettingsChanged() override;
  // Makes the working objects and connects (handshake 2); a failure leaves the session closed.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // Frees the databases and stores still open, disconnects and frees the working objects; raises nothing.
  void Close() override;
  // Request 3; then logged in and pinging. The trace shows the user name only.
  void Login(const String& UserName, const String& Password) override;
  // When logged in: request 4 without awaiting a reply (only on a live connection, no reconnect;
  // LoggedIn is cleared only when it was sent), then disconnects. Raises nothing.
  void Logout() override;
  // Request 33; a remote database manager, registered in this session and opened.
  TNOXDatabaseManager* OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) override;
  // Closes the database (its cursors and prepared objects are freed), sends 34 when connected and
  // frees it; raises nothing from the server.
  void CloseDatabase(TNOXDatabaseManager*& DatabaseManagerToClose) override;
  // Request 38; a remote store manager, registered in this session and opened.
  TNOXStoreManager* OpenStore(const String& StoreName, TNOXLockType StoreLockType, bool LocalOnly) override;
  // As CloseDatabase with 39.
  void CloseStore(TNOXStoreManager*& StoreManagerToClose) override;

  // ---- server requests (TNOXRemoteSessionBase) ----
  String GetRemoteServerName() override;
  String GetRemoteServerDescription() override;
  double GetRemoteDateTime() override;
  double GetRemoteUTCDateTime() override;
  TNOXParamValues& ParamValues() override { return *FParamValues; }
  // Request 10000 with ParamValues; output values come back into them.
  void CallServerProcedure(const String& NameOfProcedure) override;

  // ---- connection ----
  // Opens the socket and performs the handshake (request 2); nothing when connected, 402 while the
  // session is not open. Clears the refusal to reconnect.
  void Connect();
  // Closes the connection when connected.
  void Disconnect();
  // Reconnects (asking OnReconnect unless pinging) when not connected.
  void CheckConnected();
  // Raises 1100 naming the server with Msg.
  [[noreturn]] void RaiseConnectError(StringView Msg);
  // Raises ENOXAbortException with the 1101 text (AbortOnly), or disconnects and raises 1101.
  [[noreturn]] void ConnectionLost(StringView Msg, bool AbortOnly);

  // ---- the request pattern (for the objects opened through this session) ----
  // One exchange of request Code under the session lock, as described at the top of this file;
  // Read runs on a successful reply. A reply body that breaks the protocol disconnects and raises
  // 1101 with the reason "The message received is invalid".
  // ResultsOf names the statement whose earlier result cursors the server frees with this request
  // (ExecuteStatement): a held free of its result is then left to the server (and sent after a
  // failed exchange).
  void Exchange(int32_t Code, StringView TraceInfo, const TBodyWriter& Write, const TBodyReader& Read,
                int32_t ResultsOf = 0);
  // Frees or closes the server object Handle with request Code (184, 252, 262, 362, 34, 39): only
  // on a live connection, without reconnecting or asking anyone; every failure is swallowed.
  void FreeServerObject(int32_t Code, int32_t Handle, StringView TraceInfo) noexcept;
  // Frees result cursor Handle of statement Statement as FreeServerObject does, but held for the
  // next request (see the top of this file); Statement 0 frees at once.
  void FreeResultCursor(int32_t Handle, int32_t Statement, StringView TraceInfo) noexcept;
  // How often an idle session looks for a held free, in ms.
  static constexpr uint32_t HeldFreeInterval = 50;
  // Whether request Code only reads, so that running it twice changes nothing on the server.
  static bool RequestOnlyReads(int32_t Code);

  // ---- events used by the comms manager ----
  void DoTimeout(bool& StayConnected);
  // Fire OnSendProgress / OnReceiveProgress unless pinging.
  void DoSendProgress(int64_t NumBytes, int32_t PercentDone);
  void DoReceiveProgress(int64_t NumBytes, int32_t PercentDone);
  void DoTrace(TNOXCommsTrace& Trace);
  // OnReconnect's answer; False without a handler.
  bool DoReconnect(bool& Continue, bool& StopAsking);

private:
  // Holds the session lock taken by its creator until it ends.
  class TLockScope {
  public:
    explicit TLockScope(TNOXRemoteSessionManager& Session) : FSession(Session) { FSession.SessionLock(); }
    ~TLockScope() { FSession.SessionUnlock(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

  private:
    TNOXRemoteSessionManager& FSession;
  };
  using TRequestPtr = std::unique_ptr<TNOXCommsRequest>;

  // Raises 402 naming request Code while the session is not open.
  void CheckOpen(int32_t Code);
  void InitializeRemoteSession();
  void FinalizeRemoteSession() noexcept;
  void OpenConnection() { Connect(); }
  void CloseConnection() noexcept;
  // Frees every database and store manager still registered (their frees go to the server).
  void FreeOpenObjects() noexcept;
  // Opens the socket with the connection settings; socket failures raise 1100.
  void OpenSocket(bool WithConnectTimeout);
  // Sends the handshake request in Write's body and receives its reply; raises its error.
  void Handshake(int32_t Code, const TBodyWriter& Write, const TBodyReader& Read);
  // The question (unless pinging), then ReconnectSession; a refusal raises.
  void Reconnect();
  void ReconnectSession();
  void StartPing();
  void StopPing();
  // Sends 6 when the lock is free; its traces are reported after the tick let go of the lock and
  // of its request, so that a trace handler may use the session as any caller, also close it.
  void PingTick();
  // Sends a held free that no request took within HeldFreeInterval, as a ping tick sends 6.
  void HeldFreeTick();
  // Runs Work as a timer's tick when the lock is free: quietly (no progress events, no reconnect
  // question), its traces reported after the lock is let go.
  void QuietTick(const std::function<void()>& Work);
  // A dropped result cursor whose FreeCursor waits for the next request.
  struct THeldFree {
    int32_t Cursor = 0;
    int32_t Statement = 0;
    String TraceInfo;
    std::chrono::steady_clock::time_point Since;
  };
  // Takes the held free out: returned when it is a result of statement ResultsOf (whose execution
  // or free frees it on the server), else sent now and an empty one returned.
  THeldFree TakeHeldFree(int32_t ResultsOf);
  // Sends Held's FreeCursor, if any, on the lock already held.
  void SendHeldFree(THeldFree& Held) noexcept;
  // FreeServerObject on the lock already held.
  void FreeServerObjectLocked(int32_t Code, int32_t Handle, StringView TraceInfo) noexcept;
  void SendRequest(TNOXCommsRequest& Request, StringView TraceInfo);
  // Receives the reply, answering callbacks; False when the receive gave up.
  bool ReceiveReply(TRequestPtr& Request);
  // Sends request Code and receives its reply with one reconnect (see the top of this file).
  void SendAndReceive(TRequestPtr& Request, int32_t Code, StringView TraceInfo);
  // Raises the reply's error, if any.
  void CheckReply(TNOXCommsRequest& Request);
  // Runs Work; a reply that breaks the protocol (1106) disconnects and raises 1101.
  void GuardReply(const std::function<void()>& Work);
  // Request Code written by Write and its reply read by Read, on the lock already held.
  void ExchangeLocked(int32_t Code, StringView TraceInfo, const TBodyWriter& Write, const TBodyReader& Read);
  // Answers the server's callback in Request's read stream.
  void AnswerCallback(TNOXCommsRequest& Request);
  // Sends Answer (written by Write) as message Code without awaiting a reply.
  void SendAnswer(int32_t Code, const TBodyWriter& Write);
  // The lock released while Event runs, taken again afterwards (also when Event raises).
  void RunUnlocked(const std::function<void()>& Event);
  // Lock (LockWaitCount, 10), noting this thread as the holder; waits on while a timer's tick
  // holds it (see FTicks).
  void SessionLock();
  // Unlocks only when this thread holds the lock: a callback that could not take it back must not
  // release the lock of the thread that holds it now.
  void SessionUnlock();

  bool FInitialized = false;
  int32_t FServerHandle = 0;
  String FServerUniqueID;
  int32_t FThreadID = 0;
  // Set by the application's thread, read by any thread that runs an exchange.
  std::atomic<int32_t> FLockWaitCount{1};
  std::unique_ptr<TNOXRemoteSessionEngineManagerSettings> FSettings;
  std::unique_ptr<TNOXCompressionManager> FCompressionManager;
  std::unique_ptr<TNOXSQLLanguage> FLanguage;
  int64_t FServerEngineVersion = 0;
  int32_t FServerEngineBuild = 0;
  String FServerEngineType;
  std::atomic<bool> FConnected{false};
  bool FLoggedIn = false;
  bool FReconnectStopAsking = false;
  String FHost;
  String FAddress = u"127.0.0.1";
  int32_t FPort = 12010;
  String FService;
  bool FTracing = false;
  String FCurrentUserName;
  std::unique_ptr<TNOXClientSocket> FSocket;
  std::unique_ptr<TNOXRemoteCommsManager> FCommsManager;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  int32_t FConnectionTimeout = 15;
  bool FPing = true;
  int32_t FPingInterval = 60;
  std::atomic<bool> FPinging{false};
  // The timers' ticks trying or holding the lock now: the application's requests wait for them
  // instead of failing (a tick's exchange ends within the time-out).
  std::atomic<int32_t> FTicks{0};
  // Counts a tick for its lifetime.
  class TTickCount {
  public:
    explicit TTickCount(TNOXRemoteSessionManager& Session) : FSession(Session) { ++FSession.FTicks; }
    ~TTickCount() { --FSession.FTicks; }
    TTickCount(const TTickCount&) = delete;
    TTickCount& operator=(const TTickCount&) = delete;

  private:
    TNOXRemoteSessionManager& FSession;
  };
  std::atomic<std::thread::id> FLockHolder{};
  std::unique_ptr<TNOXThreadTimer> FPingTimer;
  // The traces of the running ping tick, kept for its end (only the tick's thread touches them).
  std::vector<TNOXCommsTrace> FPingTraces;
  // Under the session lock.
  THeldFree FHeldFree;
  std::unique_ptr<TNOXThreadTimer> FHeldFreeTimer;
  int32_t FTimeout = 180;
  std::unique_ptr<TNOXCachedUpdatesManager> FCachedUpdatesManager;
  std::unique_ptr<TNOXParamValues> FParamValues;
};

// A database opened through a remote session: every operation is a request naming its handle.
class TNOXRemoteDatabaseManager : public TNOXDatabaseManager {
public:
  TNOXRemoteDatabaseManager(TNOXRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse);
  // Close (ForceClose): frees the cursors and prepared objects still registered.
  ~TNOXRemoteDatabaseManager() override;

  TNOXRemoteSessionManager& SessionManager() const { return *FSessionManager; }
  int32_t ServerHandle() const { return FServerHandle; }

  // Request 123: a remote cursor with the table's columns, cursor columns, indexes and state, no
  // rows yet; read-only as the server says (servers before 1.06: never), default cursor columns
  // from servers before 2.03.
  TNOXCursor* OpenTable(const String& SchemaName, const String& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // Requests 250, 260, 360: the prepared object with the server's handle and parameters.
  TNOXStatementManager* PrepareStatement(const String& StatementToPrepare) override;
  TNOXProcedureManager* PrepareProcedure(const String& ProcedureToPrepare) override;
  TNOXScriptManager* PrepareScript(const String& ScriptToPrepare) override;
  // Request 40 (lock time-out to servers of 2.03 or later), 41, 42.
  void StartTransaction(const std::vector<String>& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  // Reads a CURSOR block or an open-table reply into a new remote cursor: the maker for the codec.
  // The cursor made is kept by Made until the caller takes it, so that a failed read frees it.
  TNOXCursorMaker CursorMaker(std::unique_ptr<TNOXCursor>& Made);
  // Gives a cursor read by the codec its language, compiles its columns, maps default cursor
  // columns when the reply had none, and applies its first state.
  void FinishCursor(TNOXCursor& Cursor, const TNOXCursorState& State, bool HasState);

private:
  String HandleText() const;

  TNOXRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

// A store opened through a remote session. Trace texts are the store's handle.
class TNOXRemoteStoreManager : public TNOXStoreManager {
public:
  TNOXRemoteStoreManager(TNOXRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse);

  int32_t ServerHandle() const { return FServerHandle; }

  // Empties FilesList, then request 401.
  void RefreshFiles(const String& FilesToList) override;
  int64_t BeginReadFile(const String& FileToRead) override;
  // Request 403: the reply brings at most BytesToRead bytes, copied to DestStream's position.
  int32_t ReadFile(TNOXMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const String& FileToWrite) override;
  // Request 407 with BytesToWrite bytes from SourceStream's position; the server's count written.
  int32_t WriteFile(TNOXMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const String& FileToCopy, const String& NewFileName) override;
  void RenameFile(const String& FileToRename, const String& NewFileName) override;
  void DeleteFile(const String& FileToDelete) override;

private:
  // A request of the handle alone with an empty reply.
  void HandleOnly(int32_t Code);
  void HandleAndText(int32_t Code, const String& Text);
  void FileRename(int32_t Code, const String& FileName, const String& NewFileName);

  TNOXRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

// What the three remote prepared objects share: the database, the handle and their freeing.
class TNOXRemotePreparedObject {
public:
  TNOXRemotePreparedObject(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse)
      : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {}

  TNOXRemoteDatabaseManager& DatabaseManager() const { return *FDatabaseManager; }
  TNOXRemoteSessionManager& SessionManager() const { return FDatabaseManager->SessionManager(); }
  int32_t ServerHandle() const { return FServerHandle; }

protected:
  // The handle in decimal.
  String HandleText() const;
  // Runs Exchange (with ResultsOf) with the session's progress started around it when WantProgress.
  void ExchangeWithProgress(bool WantProgress, int32_t Code, const TNOXRemoteSessionManager::TBodyWriter& Write,
                            const TNOXRemoteSessionManager::TBodyReader& Read, int32_t ResultsOf = 0);
  // Request Code written by Write, its routine reply (261, 361, 364) read into Params and
  // ElapsedTime; the result cursor (the caller's) or nullptr.
  TNOXCursor* ExecuteRoutine(int32_t Code, bool WantProgress, const TNOXRemoteSessionManager::TBodyWriter& Write,
                             TNOXParamValues& Params, uint32_t& ElapsedTime);

  TNOXRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
};

class TNOXRemoteStatementManager : public TNOXStatementManager, public TNOXRemotePreparedObject {
public:
  // Registered in the database's statements, with the parameters the preparation brought.
  TNOXRemoteStatementManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                             std::unique_ptr<TNOXParamValues> Params);
  // Leaves the database's list and frees the server statement (252) when connected.
  ~TNOXRemoteStatementManager() override;

  bool LiveResult() override { return FLiveResult; }
  String ExecutionPlan() override { return FExecutionPlan; }
  int32_t AffectedRowCount() override { return FAffectedRowCount; }
  uint32_t ElapsedTime() override { return FElapsedTime; }
  // False from servers before 2.08.
  bool StmtResult() override { return FStmtResult; }
  // Request 251: the result cursor (the caller's), or nullptr.
  TNOXCursor* Execute() override;

private:
  bool FLiveResult = false;
  // Runs so far: the results of the second and later runs are freed through the next run.
  int32_t FRuns = 0;
  String FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
};

class TNOXRemoteProcedureManager : public TNOXProcedureManager, public TNOXRemotePreparedObject {
public:
  TNOXRemoteProcedureManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                             std::unique_ptr<TNOXParamValues> Params);
  // Leaves the database's list and frees the server procedure (262) when connected.
  ~TNOXRemoteProcedureManager() override;

  uint32_t ElapsedTime() override { return FElapsedTime; }
  // Request 261.
  TNOXCursor* Execute() override;

private:
  uint32_t FElapsedTime = 0;
};

class TNOXRemoteScriptManager : public TNOXScriptManager, public TNOXRemotePreparedObject {
public:
  TNOXRemoteScriptManager(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                          std::unique_ptr<TNOXParamValues> Params);
  // Leaves the database's list and frees the server script (362) when connected.
  ~TNOXRemoteScriptManager() override;

  uint32_t ElapsedTime() override { return FElapsedTime; }
  // Request 361.
  TNOXCursor* Execute() override;
  // Requests 365 to 367: the server's answer.
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Request 363; with WantProgress the session's progress stays started until GetDebugCursor
  // (ended at once when the request fails).
  void Debug() override;
  // Request 364; ends the progress Debug started.
  TNOXCursor* GetDebugCursor() override;
  // Requests 368 to 372.
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  // Request 373.
  void GetVariableNames(TNOXStringsList& VariableNames) override;
  // Request 374.
  TNOXVariableData GetVariableData(const String& VariableName) override;

private:
  bool LineRequest(int32_t Code, int32_t LineNumber);
  void HandleOnly(int32_t Code);

  uint32_t FElapsedTime = 0;
  bool FDebugProgress = false;
};

// A filter of a remote cursor: the client's handle (its position in the cursor's filter list) is
// what callers see; the server's own handle travels in the requests.
class TNOXRemoteFilter : public TNOXFilter {
public:
  explicit TNOXRemoteFilter(StringView FilterExpression) : FFilter(FilterExpression) {}

  int32_t ServerHandle() const { return FServerHandle; }
  void SetServerHandle(int32_t Value) { FServerHandle = Value; }
  const String& Filter() const { return FFilter; }

private:
  int32_t FServerHandle = 0;
  String FFilter;
};

// A cursor whose real cursor lives on the server. Made by the database and prepared objects with
// its columns, cursor columns, indexes and first state; it holds no rows until its first
// positioning. Every reply that positions the server cursor brings STATE and a BLOCK of rows, kept
// in the row cache: moves inside the block send nothing, a move past either end asks the server
// with SYNC (the client's row by its bookmark), so the server first returns to the client's row.
//
// Row cache: the block's entries (int32 row number, then the row's record of exactly the columns'
// rowset row size). While a row is current the cache's position is the start of its record; the
// synchronisation row and bookmark are taken from that row when a request is sent.
class TNOXRemoteCursor : public TNOXCursor {
public:
  // Registered in the database's cursors; active index -1 until a state names one.
  TNOXRemoteCursor(TNOXRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse, StringView CursorName,
                   bool OpenReadOnly, bool OpenExclusive);
  // Frees the caching cursor, forgets the row locks (no request), leaves the database's list and
  // frees the server cursor (184) when connected, held for the next request when it is a result
  // of a statement run again that only read (see the session); raises nothing.
  ~TNOXRemoteCursor() override;
  // Marks the cursor as a result of statement Statement (server handle) run again.
  void SetRerunResultOf(int32_t Statement) { FRerunResultOf = Statement; }

  TNOXRemoteDatabaseManager& DatabaseManager() const { return *FDatabaseManager; }
  int32_t ServerHandle() const { return FServerHandle; }
  // Takes the server cursor's state: a new active index (the synchronisation row, bookmark and
  // range values are made anew for it, and made at the first state whatever its index), filters,
  // range and row counts.
  void ApplyState(const TNOXCursorState& State);
  // The row cache (the last block); its position marks the current row's record.
  const TNOXMemoryStream& CachedRowsStream() const { return FCachedRowsStream; }

  int32_t GetActiveIndex() const override { return FActiveIndex; }
  // Request 200; state and block.
  void SetActiveIndex(int32_t Value) override;
  bool GetRangeInEffect() override { return FRangeInEffect; }
  // The range last set through this cursor (empty after CancelRange).
  TNOXKeyValues* GetRangeStartValues() override;
  TNOXKeyValues* GetRangeEndValues() override;
  // The last block's flags, cleared by every move inside the block.
  bool GetBoF() override { return FCachedBOF; }
  bool GetEoF() override { return FCachedEOF; }
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  // The environment's collation name in the cursor's character set.
  String GetCollationName(int32_t ID) override;

  // Request 215 / 214 / 216; state and block.
  void SetRowNumber(int32_t Value) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TNOXRowValues& Values) override;
  // Request 217; the server's found flag.
  bool SetToBookmark(TNOXKeyValues& BookmarkValues) override;
  // The current cached row into Row (all values NULL and number 0 when the cache holds none).
  // Sends nothing.
  void ReadCurrentRow(TNOXCursorRow& Row) override;
  // To the next / previous cached entry; past the block's end, request 212 / 213.
  void MoveNext() override;
  void MovePrior() override;
  // Requests 210 / 211 / 212 / 213 (the last two only past the block's ends), then the row filter.
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  // Request 180; the server's result (false from servers before 2.01).
  bool Refresh() override;

  // Request 218 / 219; the server's found flag, or whether the row the client's row filter moved
  // to matches the search.
  bool Locate(TNOXMappedCursorColumns& ColumnsToSearch, TNOXValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TNOXKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  // Requests 220, 221 (the range values follow), 226, 227.
  void SetRange(TNOXKeyValues& StartValues, TNOXKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // Request 222; the new filter's client handle (1, 2, ...). A full list (256) raises before any
  // request.
  int32_t CreateFilter(StringView FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  // Requests 223 / 224 / 225 with the filter's server handle; an unknown client handle raises 1001
  // "Filter not found" without a request.
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;

  // The base's clearing, then from servers of 1.03 or later request 233's row (the server's defaults).
  void InitializeRow(TNOXCursorRow& NewRow) override;
  // With LockIt request 234 (the server locks the row); then ReadCurrentRow.
  void GetCurrentRow(TNOXCursorRow& CurrentRow, bool LockIt) override;
  // Request 230 (retry count and wait to servers of 2.04 or later), then the base's row-lock list.
  void LockRow(TNOXCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  // Request 231 / 232, then the base's row-lock list.
  void UnlockRow(TNOXCursorRow& RowToUnlock) override;
  void UnlockAllRows() override;
  // Requests 235 / 236 / 237; the row comes back as the server stored it. True.
  bool Insert(TNOXCursorRow& NewRow) override;
  bool Update(TNOXCursorRow& ExistingRow) override;
  bool Delete(TNOXCursorRow& ExistingRow) override;
  // Request 238 to servers of 1.04 or later, else UnlockRow.
  void Cancel(TNOXCursorRow& ExistingRow) override;
  // Request 181.
  void Flush() override;
  // Request 183; state and block.
  void Empty(bool IgnoreConstraints) override;
  // Request 190: Stream holds exactly the bytes the server sent.
  void ReadBlob(int32_t RowVersion, int32_t BlockNumber, TNOXMemoryStream& Stream, bool Compressed) override;
  // Nothing: BLOB contents reach the server inside the inserted and updated rows.
  void WriteBlob(int32_t RowVersion, int32_t& BlockNumber, int32_t& Size, int32_t Compression,
                 TNOXMemoryStream& Stream) override;
  // Evaluates on the client with RowValues as the row; sends nothing.
  void EvaluateColumnExpression(TNOXExprToken* Tokens, TNOXValue& Value, TNOXRowValues& RowValues) override;

  // Request 240 with BytesToLoad bytes from SourceStream's position (0: to its end); a stream
  // shorter than that raises 1003 and sends nothing.
  void LoadFromStream(TNOXStream& SourceStream, int32_t BytesToLoad) override;
  // Request 241; the cursor stream is written to DestinationStream, after its Int32 size with WriteSize.
  void SaveToStream(TNOXStream& DestinationStream, bool WriteSize) override;
  // Copies nothing; the row filter only.
  void Copy(TNOXCursor& DestinationCursor) override;
  // The caching cursor of the session's cached-updates manager (made once), loaded from this cursor.
  TNOXCursor* StartCachedUpdates() override;
  // Request 243 with the cached updates; only its success discards them and empties the row cache.
  void ApplyCachedUpdates(bool IgnoreMissingUpdates) override;
  // Discards the cached updates and empties the row cache; no request.
  void CancelCachedUpdates() override;

private:
  using TFill = std::function<void(TNOXCursorRequest& Request)>;

  TNOXRemoteSessionManager& Session() const;
  // The cursor's name, or the name, ": " and Number.
  String Trace() const { return Name(); }
  String Trace(int32_t Number) const;
  // The synchronisation row and bookmark and the range values for the active index.
  void MakeSynchronizeObjects();
  // Request Code with the fields Fill sets (SYNC and N are the cursor's); its reply, checked
  // against the row size and N. Changes nothing of the cursor.
  TNOXCursorReply ExchangePosition(int32_t Code, StringView TraceInfo, const TFill& Fill = nullptr);
  // Takes a reply's state and block.
  void TakePosition(const TNOXCursorReply& Reply);
  // ExchangePosition, then TakePosition.
  TNOXCursorReply Position(int32_t Code, StringView TraceInfo, const TFill& Fill = nullptr);
  // A request of the handle alone (181, 232) whose reply is empty.
  void HandleOnly(int32_t Code);
  // A cursor request whose reply is empty.
  void ExchangeEmpty(int32_t Code, StringView TraceInfo, const TFill& Fill);
  // The session's Exchange of a request on this cursor; one that does more than read rows makes
  // the cursor's free immediate.
  void Exchange(int32_t Code, StringView TraceInfo, const TNOXRemoteSessionManager::TBodyWriter& Write,
                const TNOXRemoteSessionManager::TBodyReader& Read);
  // The block's flags and, unless it is empty, its rows with the current row at its start.
  void ReadBlock(const TNOXRowBlock& Block);
  // The current cache entry's record into Row; the cache's position stays.
  void LoadCurrentEntry(TNOXCursorRow& Row);
  // The synchronisation row and bookmark take the current cache entry (kept without one). Moves
  // inside the block only read row numbers: the row is loaded once per request, not per move.
  void SynchronizeWithCurrentEntry();
  // One step inside the block (clearing the cached flags either way); False past its end.
  bool MoveInsideBlock(bool Forward);
  // No cached row any more.
  void EmptyRowCache();
  // The filter of a client handle; RaiseFilterError("Filter not found") for any other.
  TNOXRemoteFilter& FindFilter(int32_t FilterHandle);
  // Request Code (223 to 225) for a filter.
  void FilterRequest(int32_t Code, TNOXRemoteFilter& Filter);
  // A request carrying Row (and SYNC, N where Code has them) that positions: state, block, the
  // row read back and the row filter.
  void EditRow(int32_t Code, TNOXCursorRow& Row);
  TNOXCachedUpdatesManager& CachedUpdates() const;

  TNOXRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  // The statement run again whose result this is (0 none); cleared by any request that does more
  // than read (a lock, an edit, a filter), so that such a cursor is freed at once.
  int32_t FRerunResultOf = 0;
  std::unique_ptr<TNOXCursorRow> FSynchronizeRow;
  std::unique_ptr<TNOXContainedBookmarkValues> FSynchronizeBookmarkValues;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = false;
  bool FCachedEOF = false;
  std::unique_ptr<TNOXHandleObjects> FFilters;
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  std::unique_ptr<TNOXContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TNOXContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  TNOXMemoryStream FCachedRowsStream;
  std::unique_ptr<TNOXCursor> FCachedUpdatesCursor;
};

}  // namespace nox
