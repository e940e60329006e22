// The database server: its engine manager, its sessions and the connection thread that serves a
// client.
//
// TNOXServerEngineManager owns the listener (a TNOXServerSocket whose pooled threads are
// TNOXServerThread), the two system sessions (the server's event log, the job scheduler), the
// dead-session sweep and the server's log. Every client session is a TNOXServerUserSessionManager
// registered in the engine's session registry: it outlives its connection, is reconnected by its
// unique ID, and is removed by a logout, REMOVE SESSION or the sweep.
//
// A connection goes through: accept (closed there, unanswered, when its address is refused or is
// serving a penalty for connections that ended without a login, when MaxPendingPerAddress of its
// address or MaxPendingConnections in all wait for their login, or, while many wait, by the
// LoginQueue rule; a connection that waits is never dropped to make room for a newer one, so the
// listener never pauses; MaxServerConnections in all),
// handshake (the first message must be 2 or 5, within FirstMessageTimeout seconds), then until login
// only 3, 4, 8 and 800 (login within LoginTimeout seconds of the accept, messages of at most
// PreLoginMessageSize bytes, three failed logins close the connection), then the session's requests.
// A request that breaks these rules is answered 1103 and, before login, the connection is closed.
//
// Request payloads are read and written only through the codecs of noxprotocol.h. The connection
// thread and its comms manager are declared in noxserver_thread.h.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "noxcommsmgr.h"
#include "noxlocalconfigmgr.h"
#include "noxmixedsession.h"
#include "noxnavigate.h"
#include "noxserver_admission.h"
#include "noxservertrace.h"
#include "noxthread.h"

namespace nox {

class TNOXCompressionManager;
class TNOXCursor;
class TNOXParamValues;
class TNOXPreparedManager;
class TNOXServerConnectionSocket;
class TNOXServerEngineManager;
class TNOXServerJobScheduler;
class TNOXServerSocket;
class TNOXServerThread;

// Function codes of the server's own log events.
inline constexpr int32_t fcConnectSession = 2;
inline constexpr int32_t fcReconnectSession = 5;
inline constexpr int32_t fcDisconnectSession = 6;
inline constexpr int32_t fcCloseSession = 7;
inline constexpr int32_t fcExecuteJob = 94;
inline constexpr int32_t fcStartServer = 305;
inline constexpr int32_t fcStopServer = 306;
inline constexpr int32_t fcCheckDeadSessions = 307;

// The session slots of the server's configuration lock file: the lock file's slot area. (More
// slots would overlap the object lock areas that follow it, see noxlockmgr.h.)
inline constexpr int32_t MaxServerSessionSlots = 4096;
// Connections in all.
inline constexpr int32_t MaxServerConnections = 1024;
// The largest message before login (bytes, header included).
inline constexpr int32_t PreLoginMessageSize = 16384;
// The rows of one block, and the bytes a block stops before.
inline constexpr int32_t MaxBlockRows = 4096;
inline constexpr int32_t MaxBlockBytes = 16 * 1024 * 1024;

// Where a row's BLOB starts: the row's version and the BLOB's first block.
struct TNOXBlobStart {
  int32_t RowVersion = 0;
  int32_t BlockNumber = 0;
  bool operator==(const TNOXBlobStart&) const = default;
};

// The BLOB starts of the rows a cursor sent recently: a ring of at most MaxSentBlobs entries, the
// oldest dropped first, so that a client reading ahead may still read the BLOBs of rows it
// buffered from earlier blocks.
class TNOXSentBlobs {
public:
  static constexpr size_t MaxSentBlobs = 8192;
  // Remembers Blob, dropping the oldest start when the ring is full.
  void Add(const TNOXBlobStart& Blob);
  // Whether Blob is one of the starts remembered.
  bool Contains(const TNOXBlobStart& Blob) const;

private:
  std::vector<TNOXBlobStart> FStarts;
  size_t FNext = 0;  // where the next start goes once the ring is full
};

// The rows a cursor sent that were read from unwritten changes (a transaction's or a batch's), by row
// number, with the version, update counter and rollback count of that read. A client row sent back
// for a change names its row only by number, version and update counter, which a throw-away of
// those changes and a later commit can give to another row in the same slot: the row gets the
// count of its read back (Restore), so that the cursor refuses the change once a throw-away came
// since. A row sent again replaces its entry (one read from written contents drops it). A cursor
// that sent more than MaxSentReads such rows forgets them but keeps the oldest count among them:
// from then on every send is remembered, and a row it cannot match takes that count, so a change
// through a forgotten read is refused once a throw-away came since (a row sent before from written
// contents then needs a fresh read) instead of going through unchecked.
class TNOXSentReads {
public:
  static constexpr size_t MaxSentReads = 65536;
  // Remembers the read Row was sent from, or forgets its number when it was read from written
  // contents and no read was forgotten.
  void Note(const TNOXCursorRow& Row);
  // Gives Row the rollback count of the read remembered under its number, version and update
  // counter, else the oldest forgotten read's (a row of the client's making, numbered below 1,
  // keeps its own).
  void Restore(TNOXCursorRow& Row) const;

private:
  struct TRead {
    int32_t Version;
    int32_t UpdateCounter;
    uint64_t RollbackCount;
  };
  std::unordered_map<int32_t, TRead> FReads;
  uint64_t FForgotten = NoReadRollbackCount;  // the oldest count of the reads forgotten at the bound
};

// Session events reported to the engine manager.
enum TNOXServerSessionEventKind : int32_t { skOpened, skConnected, skLoggedIn, skLoggedOut, skDisconnected, skClosed };

// The configuration lock manager of a server session: the slot is kept in this object and the
// lowest free slot is taken first.
class TNOXServerConfigLockManager : public TNOXConfigLockManager {
public:
  using TNOXConfigLockManager::TNOXConfigLockManager;
  int32_t GetMaxSessionSlots() override { return MaxServerSessionSlots; }
};

// A session of the server: a mixed session with its creation time, without cached updates.
class TNOXServerSessionManager : public TNOXMixedSessionManager {
public:
  TNOXServerSessionManager(TNOXServerEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  // Engine timestamp (ms) of the creation.
  int64_t Created() const { return FCreated; }
  TNOXServerEngineManager& ServerEngine() const { return *FServerEngine; }
  // The object the application attached to the session (not owned).
  void* UserObject() const { return FUserObject; }
  void SetUserObject(void* Value) { FUserObject = Value; }

protected:
  std::unique_ptr<TNOXConfigLockManager> CreateLockManager() override;
  // No cached-updates manager on the server.
  std::unique_ptr<TNOXCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // Reports Kind to the engine manager's session event.
  void ReportEvent(TNOXServerSessionEventKind Kind);
  // Raises 502 unless the current user is an administrator: ending a session is theirs alone.
  void CheckSessionAdministrator(StringView Statement, int32_t SessionHandle);

private:
  TNOXServerEngineManager* FServerEngine;
  int64_t FCreated;
  void* FUserObject = nullptr;
};

// What a request names by handle: the objects the client opened in its session.
enum class TNOXServerObjectKind { Cursor, Statement, Procedure, Script };

// The session of one client.
class TNOXServerUserSessionManager : public TNOXServerSessionManager {
public:
  TNOXServerUserSessionManager(TNOXServerEngineManager* EngineManagerToUse, bool CreateConfigInformation,
                               bool AcquireLock);
  ~TNOXServerUserSessionManager() override;

  int32_t ThreadID() override { return FThreadID.load(); }
  // Once only: the local open, then the opened event.
  void Open(const String& SessionProcessName, const String& SessionName, const String& SessionDescription) override;
  // When open: the local close, then the closed event (also when the close fails).
  void Close() override;
  void Login(const String& UserName, const String& Password) override;
  void Logout() override;
  // Closes the serving connection: the running operation's next progress check stops it.
  void CancelProgress() override;
  // Whether the running request is to give up its lock waits: only while a request runs (see
  // TRequestScope), once the server stops, the session lost its connection, its serving thread is
  // ending or its client's connection is closed or gone. Outside a request (the cleanup of a
  // connection, a disconnect, a close) lock waits run as usual.
  bool StopRequested() override;
  // DISCONNECT and REMOVE SESSION: 1108 for this session's own handle, 502 for a user who is no
  // administrator, 1107 for a gone session.
  void DisconnectSession(int32_t SessionHandle) override;
  void RemoveSession(int32_t SessionHandle) override;
  // The fields of the server's session tables.
  TNOXServerSessionInfo ServerSessionInfo() override;
  // The debugger's reports, then the serving connection is told: a pause (PauseOnException) or
  // the end of the run (noxserver_scripts.cpp).
  void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException) override;
  void DebugCompletion(bool Stopped) override;

  // Serves the session on Thread (nothing when Thread serves it already): takes the thread's client
  // fields, restores the session's handlers, logs (2) and reports the connected event.
  void Connect(TNOXServerThread& ConnectThread);
  // When connected: logs (6), puts the handlers aside, closes the serving connection, clears the
  // thread's session handle and reports the disconnected event. The session ends disconnected
  // even when the log or the event fails; their first failure is raised afterwards.
  void Disconnect();
  // Without the session's lock (its holder never lets go): stops naming Thread, if it still does,
  // so that the session counts as disconnected for the sweep and never touches the thread again.
  void ForgetThread(const TNOXServerThread& Thread);
  // Marks one request of the session as running for its lifetime (nested ones from a callback
  // count too): StopRequested answers only inside it.
  class TRequestScope {
  public:
    explicit TRequestScope(TNOXServerUserSessionManager& Session) : FSession(Session) { ++FSession.FRunningRequests; }
    ~TRequestScope() { --FSession.FRunningRequests; }
    TRequestScope(const TRequestScope&) = delete;
    TRequestScope& operator=(const TRequestScope&) = delete;

  private:
    TNOXServerUserSessionManager& FSession;
  };
  bool Connected() const { return FThread.load() != nullptr; }
  TNOXServerThread* Thread() const { return FThread.load(); }
  int64_t LastConnected() const { return FLastConnected.load(); }
  String Address();
  bool Encrypted() const { return FEncrypted.load(); }
  int64_t ClientVersion() const { return FVersion.load(); }

  // 1107 / 1108 naming SessionHandle.
  [[noreturn]] void RaiseSessionNotFoundError(int32_t SessionHandle);
  [[noreturn]] void RaiseCurrentSessionError(int32_t SessionHandle);

  // The objects of the session by handle. Add registers Object (of Kind, made under Parent: the
  // database handle of a statement or table cursor, the prepared object's handle of a result
  // cursor) and returns its handle; Find answers nullptr for a handle that names no object of Kind.
  int32_t AddObject(TNOXServerObjectKind Kind, void* Object, int32_t Parent);
  void* FindObject(TNOXServerObjectKind Kind, int32_t ObjectHandle) const;
  // The handle under which Object of Kind is registered; 0 when it is not.
  int32_t FindObjectHandle(TNOXServerObjectKind Kind, const void* Object) const;
  // The parent an object was registered under (0 when there is no such object).
  int32_t ObjectParent(int32_t ObjectHandle) const;
  // Forgets the object and, recursively, every object registered under it.
  void ForgetObject(int32_t ObjectHandle);
  // Forgets the objects registered under Parent (Parent itself stays).
  void ForgetChildren(int32_t Parent);
  // The handles of the objects registered under Parent, in handle order.
  std::vector<int32_t> ChildHandles(int32_t Parent) const;
  // The kind of the object ObjectHandle names; false when it names none.
  bool FindObjectKind(int32_t ObjectHandle, TNOXServerObjectKind& Kind) const;
  // Frees the result cursors of the statement StatementHandle (the client's to free: a local
  // statement leaves them to its database until it closes) and forgets them.
  void FreeResultCursors(int32_t StatementHandle);
  // Whether the client holds DatabaseHandle open once only, so that closing it ends its use.
  bool LastClientOpen(int32_t DatabaseHandle) const;
  // Opens DatabaseName for the client (33): one more of the client's opens of it.
  TNOXDatabaseManager* OpenClientDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType);
  // The database the client holds open under DatabaseHandle; nullptr when none (also when only a
  // statement's live result still holds it open).
  TNOXDatabaseManager* FindDatabase(int32_t DatabaseHandle);
  // Closes one of the client's opens of Database (34). The client's last open forgets the handles
  // of the objects still made on it before the close (the connection frees them first).
  void CloseClientDatabase(TNOXDatabaseManager& Database);
  TNOXStoreManager* FindStore(int32_t StoreHandle);
  // The BLOBs a client may read through a cursor: those that start in the rows of the cursor's
  // recent blocks. nullptr for a handle that names no object.
  TNOXSentBlobs* CursorBlobs(int32_t CursorHandle);
  // The reads from unwritten changes that the cursor's blocks sent; nullptr as above.
  TNOXSentReads* CursorReads(int32_t CursorHandle);

protected:
  void InitializeLogEvent() override;

private:
  // Disconnect's part under FThreadUse: ends the debug run, puts the handlers aside, closes the
  // connection and stops naming Thread.
  void ReleaseThread(TNOXServerThread& Thread);
  // Copies Name, Description, ProcessName and the current user's name into FShown.
  void ShowIdentity();

  struct TObjectEntry {
    TNOXServerObjectKind Kind;
    void* Object;
    int32_t Parent;
    // A cursor's BLOBs of its recent blocks, and the reads from unwritten changes it sent.
    TNOXSentBlobs Blobs{};
    TNOXSentReads Reads{};
  };

  std::atomic<int64_t> FLastConnected;
  std::atomic<TNOXServerThread*> FThread{nullptr};
  // Held while a holder uses the named thread and while a stop forgets it (ForgetThread), so that a
  // thread forgotten is no longer in anyone's hands when the stop frees it.
  std::mutex FThreadUse;
  // The requests of the session running now (TRequestScope).
  std::atomic<int32_t> FRunningRequests{0};
  std::mutex FClientSection;  // guards FAddress and FShown
  String FAddress;
  // The identity the session tables show: the session's own fields change under its lock, which
  // their reader does not take (a busy session would hold the table's read up).
  TNOXServerSessionInfo FShown;
  std::atomic<int64_t> FVersion{0};
  std::atomic<int32_t> FBuild{0};
  std::atomic<int32_t> FThreadID{0};
  std::atomic<bool> FEncrypted{false};
  std::map<int32_t, TObjectEntry> FObjects;
  int32_t FNextObjectHandle = 0;
  // The client's opens of each database by handle: the manager's own use count also counts the
  // opens of the session's statements (a live result holds its database open).
  std::map<int32_t, int32_t> FClientDatabaseOpens;
  // The last log event's function code (connect, reconnect and disconnect carry the client's version).
  int32_t FLogFunctionCode = 0;
};

class TNOXServerEngineManagerProcedure;

// A session of the server itself: its event log and its job scheduler.
class TNOXServerSystemSessionManager : public TNOXServerSessionManager {
public:
  using TNOXServerSessionManager::TNOXServerSessionManager;

  // Makes the configuration's System user current, without password and event.
  void LoginSystemUser();
  void LogoutSystemUser();
  // DISCONNECT and REMOVE SESSION: 502 for a (job) user who is no administrator, 1107 for a gone
  // session.
  void DisconnectSession(int32_t SessionHandle) override;
  void RemoveSession(int32_t SessionHandle) override;
};

// The application's view of the server (the engine component fills it through these hooks).
struct TNOXServerCallbacks {
  // A session was opened, connected, logged in, logged out, disconnected or closed.
  std::function<void(TNOXServerSessionEventKind Kind, TNOXServerSessionManager& Session)> SessionEvent;
  // Whether UserName may log in; the only place that sees a password.
  std::function<bool(const String& UserName, const String& Password, const String& ProcessName, int32_t ThreadID,
                     int64_t ReleaseNumber, int32_t BuildNumber)>
      Login;
  // A user-defined request (10000): Name, its parameters (output values go back), the calling
  // session's handle and user, and the thread for progress, status and log callbacks.
  std::function<void(TNOXServerEngineManagerProcedure& Procedure)> Procedure;
  // A message a connection received or sent while the server traces (no contents: code, result,
  // size, compression, time and the error text of an error reply).
  std::function<void(const TNOXServerTraceClient& Client, const TNOXCommsTrace& Trace)> Trace;
};

// The context of one user-defined request.
class TNOXServerEngineManagerProcedure {
public:
  TNOXServerEngineManagerProcedure(TNOXServerThread& Thread, String Name, TNOXParamValues& Params, int32_t SessionID,
                      String UserName);
  const String& Name() const { return FName; }
  TNOXParamValues& ParamValues() { return FParams; }
  int32_t SessionID() const { return FSessionID; }
  const String& UserName() const { return FUserName; }
  // The callbacks 9001, 9002 and 9003 to the calling client.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const String& StatusMsg);
  void SendLogMessage(const String& LogMsg);

private:
  TNOXServerThread& FThread;
  String FName;
  TNOXParamValues& FParams;
  int32_t FSessionID;
  String FUserName;
};

class TNOXServerEngineManager : public TNOXEngineManager {
public:
  TNOXServerEngineManager();
  ~TNOXServerEngineManager() override;

  // Settings (set before Open, which starts the server).
  String Name = u"NOXSrvr";
  String Description = u"Noxbase Server";
  String Address;
  int32_t Port = 12010;
  int32_t ThreadCacheSize = 10;
  // Seconds a receive of a logged-in connection may wait.
  int32_t Timeout = 180;
  int32_t DeadSessionInterval = 30;
  int32_t DeadSessionExpiration = 300;
  int32_t MaxDeadSessions = 64;
  std::vector<String> AuthorizedAddresses;
  std::vector<String> BlockedAddresses;
  bool EncryptedOnly = false;
  // False: no job is started. Only jobs of JobRunCategory run (empty: all; no case, trailing blanks
  // ignored).
  bool RunJobs = true;
  String JobRunCategory;
  // Milliseconds between two rounds of the job scheduler.
  uint32_t JobInterval = 60000;
  // Seconds Stop waits for cancelled jobs to end before it fails (505).
  int32_t JobStopWait = 30;
  // Seconds for the first message and for the login after the accept.
  int32_t FirstMessageTimeout = 10;
  int32_t LoginTimeout = 30;
  // The refusal of new connections while many wait for their login, and of addresses whose
  // connections end without a login.
  TNOXLoginQueueRule LoginQueue;
  TNOXAddressPenaltyRule AddressPenalty;
  // Attempts (about 10 ms apart) to take a session's lock for a request, a reconnect or a disconnect.
  uint32_t SessionLockAttempts = 3000;
  // The largest message after login.
  int32_t MaxMessageSize = DefaultMaxMessageSize;
  TNOXServerCallbacks Callbacks;

  // Seconds since the listener opened; -1 while it is closed.
  int64_t UpTime();
  int32_t SessionCount();
  int32_t ConnectedSessionCount();
  // The listening port (the one the system chose for port 0); 0 while closed.
  int32_t ListeningPort();
  // Whether the server is being stopped (from the stop's start until the next start).
  bool Stopping() const { return FStopping.load(); }
  // Whether RemoteAddress matches an authorized pattern and no blocked one.
  bool CheckAddress(const String& RemoteAddress);

  // The server's event log, through the log session (serialised).
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                      int32_t EventErrorCode);
  // Logs the exception in flight as an error (9999 for a non-engine one).
  void HandleServerException(int32_t EventFunctionCode) noexcept;
  // Logs Msg for Address at most once a minute per code, with the count held back.
  void LogRateLimited(const String& Address, int32_t FunctionCode, int32_t ErrorCode, const String& Msg);
  // Counts a connection of Address that ended without a login (AddressPenalty); when this starts
  // the address's refusal, its waiting connections that have sent no valid handshake are shut.
  void ConnectionEndedWithoutLogin(const String& Address);
  TNOXServerAddressGuard& AddressGuard() { return FAddressGuard; }

  // Creates, opens and connects a user session for Thread from Request; returned locked.
  TNOXServerUserSessionManager* ConnectServerSession(const struct TNOXConnectSessionRequest& Request,
                                                     TNOXServerThread& Thread);
  // The user session of Handle (locked with AcquireLock), or nullptr. With Owner, only while Owner
  // serves it: a connection whose session was removed or taken over meanwhile never gets that
  // session, nor a new one that was given the same handle.
  TNOXServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock,
                                                     const TNOXServerThread* Owner = nullptr);
  // Connects the session of Handle whose unique ID is UniqueID to Thread (detaching the connection
  // that served it); False when there is none.
  bool ReconnectServerSession(TNOXServerThread& Thread, int32_t Handle, const String& UniqueID);
  // Disconnects the session (freeing it when not logged in); False when not found. With Owner, only
  // while Owner serves it: a connection that ends never touches a session that was removed and
  // whose handle went to another connection, nor one another connection took over; it waits as
  // long as another holder keeps the session's lock, until the server stops, when the session
  // stops naming Owner unlocked instead (False). Without Owner that lock raises 506.
  bool DisconnectServerSession(int32_t Handle, const TNOXServerThread* Owner = nullptr);
  // Logs out, disconnects, closes and frees the session; False when not found, 506 when another
  // holder keeps its lock.
  bool RemoveServerSession(int32_t Handle);
  // Logs out, disconnects and closes Session (locked by the caller), takes it out of the registry
  // and frees it; failures are logged under FunctionCode. A session leaves the registry before
  // its destructors run, so a walk of the registry never meets one half destroyed.
  void FreeLockedSession(TNOXServerUserSessionManager* Session, int32_t FunctionCode) noexcept;
  // One round of the dead-session sweep.
  void CheckDeadSessions();
  // The listener (its wrapper's events are the application's, beside those the server sets).
  TNOXServerSocket& ServerSocket() { return *FServerSocket; }

  // Calls the session event, the login event and the procedure event when set.
  void SessionManagerEvent(TNOXServerSessionEventKind Kind, TNOXServerSessionManager& Session);
  bool SessionManagerLoginEvent(const String& UserName, const String& Password, const TNOXServerThread& Thread);
  void ServerProcedureEvent(TNOXServerEngineManagerProcedure& Procedure);
  void ServerTraceEvent(const TNOXServerTraceClient& Client, const TNOXCommsTrace& Trace);
  // Whether every message of every connection is traced (switched at any time).
  bool Tracing() const { return FTracing.load(); }
  void SetTracing(bool Value) { FTracing.store(Value); }

  // ENABLE and DISABLE JOB(S) and the enabled flag, in the job session (nothing while stopped).
  void EnableJob(const String& JobName) override;
  void EnableJobs() override;
  void DisableJob(const String& JobName) override;
  void DisableJobs() override;
  bool JobEnabled(const String& JobName) override;

  // Connections accepted that have not logged in yet.
  int32_t PendingConnections() const { return FPending.Count(); }
  // Those connections: an accepted one counts from its wrapper's creation until it logs in, ends or
  // is dropped.
  TNOXPendingConnections& Pending() { return FPending; }

protected:
  // Start and Stop.
  void DoOpen() override;
  void DoClose() override;

private:
  // One attempt of DisconnectServerSession: raises 506 when the session's lock cannot be taken.
  bool DisconnectFoundSession(int32_t Handle, const TNOXServerThread* Owner);
  // Makes the registered session Handle stop naming Owner without its lock (the stop's last resort).
  void ForgetSessionThread(int32_t Handle, const TNOXServerThread& Owner);
  std::unique_ptr<TNOXServerSystemSessionManager> NewSystemSession(const String& SessionName,
                                                                   const String& SessionDescription);
  void OpenListener();
  void CloseListener();
  void FreeLogSession() noexcept;
  // Visits each registered user session, locked (LockAttempts, cancelling its progress with
  // CancelProgress); Visit unlocks or frees it. Failures are logged under FunctionCode.
  void VisitUserSessions(uint32_t LockAttempts, bool CancelProgress, int32_t FunctionCode,
                         const std::function<void(TNOXServerUserSessionManager&)>& Visit);
  // Frees every user session (a stop whose jobs still run).
  void FreeUserSessions() noexcept;
  // The accept filter: refuses (closing it unanswered) a connection beyond MaxServerConnections,
  // from a refused address (logged at most once a minute per address), from an address serving
  // its penalty, or one that the connections waiting for their login leave no room for.
  bool AcceptConnection(const String& PeerAddress);

  std::unique_ptr<TNOXServerSocket> FServerSocket;
  std::atomic<int64_t> FStartTime{0};
  std::atomic<bool> FListening{false};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FTracing{false};
  TNOXThreadTimer FDeadSessionTimer;
  std::mutex FLogSection;
  std::unique_ptr<TNOXServerSystemSessionManager> FLogSessionManager;
  std::unique_ptr<TNOXServerJobScheduler> FJobs;
  TNOXPendingConnections FPending;
  TNOXServerAddressGuard FAddressGuard;
};

}  // namespace nox
