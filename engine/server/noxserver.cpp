// The server engine manager: start and stop, the accept filter (the address check, then the
// admission guard of noxserver_admission.h), the user sessions (connect, find, reconnect, disconnect,
// remove), the dead-session sweep and the server's event log.
#include "noxserver.h"
#include "noxserver_jobs.h"
#include "noxserver_thread.h"

#include <algorithm>

#include "noxcollation.h"
#include "noxdatetime.h"
#include "noxexecstart.h"
#include "noxerror.h"
#include "noxlogmgr.h"
#include "noxprotocol.h"
#include "noxstring.h"

namespace nox {

namespace {

// Lock attempts and back-off base (ms) of session lookups, of the sweep.
constexpr uint32_t SweepLockAttempts = 100;
constexpr uint32_t SessionLockWait = 10;

String ExceptionText(const std::exception& E) {
  if (const auto* Engine = dynamic_cast<const ENOXException*>(&E)) return Engine->ErrorMsg();
  if (const auto* Own = dynamic_cast<const Exception*>(&E)) return Own->Message();
  return FromUtf8(E.what());
}

// Whether the user session Session is served by Owner (any connection, or none, without Owner).
bool IsServedBy(TNOXEngineSessionManager& Session, const TNOXServerThread* Owner) {
  return Owner == nullptr || static_cast<TNOXServerUserSessionManager&>(Session).Thread() == Owner;
}

}  // namespace

// ---- TNOXServerEngineManager ----

TNOXServerEngineManager::TNOXServerEngineManager()
    : FServerSocket(std::make_unique<TNOXServerSocket>()), FJobs(std::make_unique<TNOXServerJobScheduler>(*this)) {}

TNOXServerEngineManager::~TNOXServerEngineManager() {
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; Close logs its own failures.
  }
  // Jobs that outlived a stop end before the sessions they use go.
  FJobs.reset();
}

int64_t TNOXServerEngineManager::UpTime() {
  if (!FListening.load()) return -1;
  return (CurrentTimeStamp(false) - FStartTime.load()) / 1000;
}

int32_t TNOXServerEngineManager::SessionCount() {
  int32_t Count = 0;
  BeginSessionManagerLoop();
  int32_t Handle = 0;
  TNOXEngineSessionManager* Session = nullptr;
  while (NextSessionManager(Handle, Session, 0, false, 1, 0)) ++Count;
  EndSessionManagerLoop();
  return Count;
}

int32_t TNOXServerEngineManager::ConnectedSessionCount() {
  int32_t Count = 0;
  BeginSessionManagerLoop();
  int32_t Handle = 0;
  TNOXEngineSessionManager* Session = nullptr;
  while (NextSessionManager(Handle, Session, 0, false, 1, 0))
    if (static_cast<TNOXServerUserSessionManager*>(Session)->Connected()) ++Count;
  EndSessionManagerLoop();
  return Count;
}

int32_t TNOXServerEngineManager::ListeningPort() {
  return FListening.load() ? FServerSocket->SocketWrapper().LocalPort() : 0;
}

bool TNOXServerEngineManager::CheckAddress(const String& RemoteAddress) {
  bool Authorized = false;
  for (const String& Pattern : AuthorizedAddresses)
    if (MatchesWildcard(RemoteAddress, Pattern, 0, false)) {
      Authorized = true;
      break;
    }
  if (!Authorized) return false;
  for (const String& Pattern : BlockedAddresses)
    if (MatchesWildcard(RemoteAddress, Pattern, 0, false)) return false;
  return true;
}

void TNOXServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                             StringView EventDescription, int32_t EventErrorCode) {
  std::lock_guard<std::mutex> Guard(FLogSection);
  if (FLogSessionManager)
    FLogSessionManager->LogEvent(EventCategory, EventFunctionCode, EventDescription, EventErrorCode);
}

void TNOXServerEngineManager::HandleServerException(int32_t EventFunctionCode) noexcept {
  try {
    throw;
  } catch (const ENOXException& E) {
    try {
      LogServerEvent(lcError, EventFunctionCode, E.ErrorMsg(), E.ErrorCode());
    } catch (...) {
      // The log itself failed: the server goes on, there is nowhere else to report it.
    }
  } catch (const std::exception& E) {
    try {
      LogServerEvent(lcError, EventFunctionCode, ExceptionText(E), ErrOther);
    } catch (...) {
      // The log itself failed: the server goes on, there is nowhere else to report it.
    }
  } catch (...) {
    // Nothing is known of a foreign exception; this handler must not raise.
  }
}

void TNOXServerEngineManager::LogRateLimited(const String& ClientAddress, int32_t FunctionCode, int32_t ErrorCode,
                                             const String& Msg) {
  int32_t Suppressed = 0;
  std::vector<TNOXServerAddressGuard::THeldBack> HeldBack;
  const bool LogThis = FAddressGuard.ShouldLog(ClientAddress, ErrorCode, Msg, Suppressed, HeldBack);
  const auto Log = [&](int32_t Code, const String& Text, int32_t Count) {
    try {
      LogServerEvent(lcError, FunctionCode, Count > 0 ? Text + u" (" + IntegerToStr(Count) + u" more in the last minute)"
                                                      : Text, Code);
    } catch (...) {
      // A refusal that cannot be logged is still refused.
    }
  };
  // Counts held back in minutes that ended quietly are not lost with their entries.
  for (const auto& Entry : HeldBack) Log(Entry.Code, Entry.Msg, Entry.Count);
  if (LogThis) Log(ErrorCode, Msg, Suppressed);
}

void TNOXServerEngineManager::SessionManagerEvent(TNOXServerSessionEventKind Kind, TNOXServerSessionManager& Session) {
  if (Callbacks.SessionEvent) Callbacks.SessionEvent(Kind, Session);
}

bool TNOXServerEngineManager::SessionManagerLoginEvent(const String& UserName, const String& Password,
                                                       const TNOXServerThread& Thread) {
  if (!Callbacks.Login) return true;
  return Callbacks.Login(UserName, Password, Thread.ClientProcessName(), Thread.ClientThreadID(),
                         Thread.ClientVersion(), Thread.ClientBuild());
}

void TNOXServerEngineManager::ServerProcedureEvent(TNOXServerEngineManagerProcedure& Procedure) {
  if (Callbacks.Procedure) Callbacks.Procedure(Procedure);
}

void TNOXServerEngineManager::ServerTraceEvent(const TNOXServerTraceClient& Client, const TNOXCommsTrace& Trace) {
  if (Callbacks.Trace) Callbacks.Trace(Client, Trace);
}

bool TNOXServerEngineManager::AcceptConnection(const String& PeerAddress) {
  if (FServerSocket->SocketWrapper().ActiveConnections() >= MaxServerConnections) return false;
  if (!CheckAddress(PeerAddress)) {
    // Closed at once: a refused address takes no thread and no place among those waiting.
    LogRateLimited(PeerAddress, fcConnectSession, ErrAddressBlocked, FormatMsg(MsgAddressBlocked, {PeerAddress}));
    return false;
  }
  if (FAddressGuard.Refused(PeerAddress)) return false;
  // The connection's wrapper counts it (only this accept thread adds).
  return FPending.Admits(PeerAddress, LoginQueue);
}

void TNOXServerEngineManager::ConnectionEndedWithoutLogin(const String& PeerAddress) {
  if (FAddressGuard.ConnectionFailed(PeerAddress, AddressPenalty)) FPending.DropSilent(PeerAddress);
}

std::unique_ptr<TNOXServerSystemSessionManager> TNOXServerEngineManager::NewSystemSession(
    const String& SessionName, const String& SessionDescription) {
  auto Session = std::make_unique<TNOXServerSystemSessionManager>(this, false, false);
  Session->Open(UniqueProcessText(*this), SessionName, SessionDescription);
  Session->LoginSystemUser();
  return Session;
}

void TNOXServerEngineManager::FreeLogSession() noexcept {
  std::lock_guard<std::mutex> Guard(FLogSection);
  if (!FLogSessionManager) return;
  try {
    FLogSessionManager->LogoutSystemUser();
    FLogSessionManager->Close();
  } catch (...) {
    // The log session goes in any case; a failing logout has nowhere to be logged.
  }
  RemoveSessionManager(FLogSessionManager.get(), false);
  FLogSessionManager.reset();
}

void TNOXServerEngineManager::OpenListener() {
  if (FListening.load()) return;
  // The first login of a name without a user then takes as long as any wrong password.
  PrepareLoginChecks();
  TNOXServerSocketWrapper& Wrapper = FServerSocket->SocketWrapper();
  Wrapper.OnGetThread = [this](TNOXServerSocketWrapper& Sender, std::unique_ptr<TNOXServerClientThread>& Thread) {
    Thread = std::make_unique<TNOXServerThread>(&Sender, this);
  };
  Wrapper.OnAcceptFilter = [this](TNOXServerSocketWrapper&, const String& PeerAddress) {
    return AcceptConnection(PeerAddress);
  };
  Wrapper.OnGetSocketWrapper = [this](TNOXServerSocketWrapper& Sender, int Socket,
                                      std::unique_ptr<TNOXSocketWrapper>& Connection) {
    Connection = std::make_unique<TNOXServerConnectionSocket>(Socket, &Sender, *this);
  };
  try {
    FServerSocket->SetAddress(Address);
    FServerSocket->SetPort(Port);
    FServerSocket->SetThreadCacheSize(ThreadCacheSize);
    FServerSocket->Open();
  } catch (const std::exception& E) {
    try {
      FServerSocket->Close();
    } catch (...) {
      // The open's failure is the one passed on.
    }
    const String Msg = FormatMsg(MsgServerStart, {TextNoxbase, TextServer, ExceptionText(E)});
    LogServerEvent(lcError, fcStartServer, Msg, ErrServer);
    throw ENOXException(ErrServer, Msg);
  }
  FStartTime.store(CurrentTimeStamp(false));
  FListening.store(true);
  LogServerEvent(lcInformation, fcStartServer, u"", 0);
}

void TNOXServerEngineManager::CloseListener() {
  if (!FListening.load()) return;
  FListening.store(false);
  try {
    FServerSocket->Close();
  } catch (const std::exception& E) {
    const String Msg = FormatMsg(MsgServerStop, {TextNoxbase, TextServer, ExceptionText(E)});
    LogServerEvent(lcError, fcStopServer, Msg, ErrServer);
    throw ENOXException(ErrServer, Msg);
  }
  LogServerEvent(lcInformation, fcStopServer, u"", 0);
}

void TNOXServerEngineManager::DoOpen() {
  TNOXEngineManager::DoOpen();
  // The server's sessions prepare statements and open cursors through the execution layer.
  StartExecutionLayer();
  FStopping.store(false);
  try {
    FLogSessionManager = NewSystemSession(u"LogManager", u"Log Manager Session");
    FJobs->Open();
    OpenListener();
  } catch (...) {
    // A failed start leaves nothing behind: the system sessions are freed with their slots.
    std::vector<String> Running;
    FJobs->Stop(std::chrono::milliseconds(0), Running);
    FreeLogSession();
    throw;
  }
  FDeadSessionTimer.SetOnTimer([this](TNOXThreadTimer&) { CheckDeadSessions(); });
  FDeadSessionTimer.SetInterval(uint32_t(std::max(DeadSessionInterval, 1)) * 1000);
  FDeadSessionTimer.SetEnabled(true);
  // Jobs start once the server is up: a failed start runs none.
  FJobs->Start(RunJobs, JobInterval);
}

void TNOXServerEngineManager::DoClose() {
  FStopping.store(true);
  // A start that failed (not opened yet) does not wait for jobs of the last run: a refused start
  // returns at once, and the jobs keep their sessions until they end.
  const std::chrono::milliseconds Bound = Opened() ? std::chrono::seconds(std::max(JobStopWait, 0))
                                                   : std::chrono::milliseconds(0);
  std::vector<String> Running;
  const bool JobsEnded = FJobs->Stop(Bound, Running);
  FDeadSessionTimer.SetEnabled(false);
  std::exception_ptr Failure;
  try {
    CloseListener();
  } catch (...) {
    Failure = std::current_exception();
  }
  if (!JobsEnded) {
    // The running jobs keep their sessions (and the job session) until they end; every other
    // session goes now, and the stop fails.
    const String Reason = FormatMsg(MsgJobsStillRunning, {IntegerToStr(JobStopWait), JobNamesText(Running)});
    const String Msg = FormatMsg(MsgServerStop, {TextNoxbase, TextServer, Reason});
    try {
      LogServerEvent(lcError, fcStopServer, Msg, ErrServer);
    } catch (...) {
      // The stop's failure is raised below whether or not it could be logged.
    }
    FreeUserSessions();
    FreeLogSession();
    throw ENOXException(ErrServer, Msg);
  }
  FreeLogSession();
  TNOXEngineManager::DoClose();
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXServerEngineManager::EnableJob(const String& JobName) { FJobs->EnableJob(JobName, true); }
void TNOXServerEngineManager::EnableJobs() { FJobs->EnableJobs(true); }
void TNOXServerEngineManager::DisableJob(const String& JobName) { FJobs->EnableJob(JobName, false); }
void TNOXServerEngineManager::DisableJobs() { FJobs->EnableJobs(false); }
bool TNOXServerEngineManager::JobEnabled(const String& JobName) { return FJobs->JobEnabled(JobName); }

TNOXServerUserSessionManager* TNOXServerEngineManager::ConnectServerSession(const TNOXConnectSessionRequest& Request,
                                                                            TNOXServerThread& Thread) {
  auto Session = std::make_unique<TNOXServerUserSessionManager>(this, true, true);
  Session->SetReleaseLockOnFree(true);
  Session->SetKeepTablesOpen(Request.KeepTablesOpen);
  Session->SetRowLockProtocol(Request.RowLockProtocol);
  Session->SetRowLockRetries(Request.RowLockRetries);
  Session->SetRowLockWait(Request.RowLockWait);
  Session->SetDetectRowChanges(Request.DetectRowChanges);
  Session->SetFlushWrites(Request.FlushWrites);
  Session->SetProgressInterval(Request.ProgressInterval);
  if (Request.ClientVersion >= ProtocolVersionOf(2, 1)) Session->SetODBCVersion(Request.ODBCVersion);
  try {
    Session->Open(Thread.ClientProcessName(), Thread.ClientName(), Thread.ClientDescription());
    Session->Connect(Thread);
  } catch (...) {
    Thread.SetSessionHandle(0);
    try {
      Session->Disconnect();
      Session->Close();
    } catch (...) {
      // The failure of the open or connect is the one passed on.
    }
    RemoveSessionManager(Session.get(), true);
    throw;
  }
  return Session.release();
}

TNOXServerUserSessionManager* TNOXServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock,
                                                                            const TNOXServerThread* Owner) {
  if (Handle <= 0) return nullptr;
  TNOXEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, AcquireLock, SessionLockAttempts, SessionLockWait, false)) return nullptr;
  if (Found->IsUserSession() && IsServedBy(*Found, Owner)) return static_cast<TNOXServerUserSessionManager*>(Found);
  if (AcquireLock) Found->Unlock();
  return nullptr;
}

bool TNOXServerEngineManager::ReconnectServerSession(TNOXServerThread& Thread, int32_t Handle, const String& UniqueID) {
  if (Handle <= 0 || UniqueID.empty()) return false;
  // The unique ID is checked before the session's holder is asked to stop: a client that does not
  // know it cannot close the connection of a busy session.
  TNOXSessionIdentity Identity;
  Identity.UniqueID = UniqueID;
  TNOXEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, true, SessionLockAttempts, SessionLockWait, true, Identity)) return false;
  if (!Found->IsUserSession()) {
    Found->Unlock();
    return false;
  }
  auto* Session = static_cast<TNOXServerUserSessionManager*>(Found);
  try {
    // The connection that served the session until now is closed and forgets it first; its own
    // reset then has nothing to disconnect and cannot close this new connection.
    if (Session->Thread() != &Thread) Session->Disconnect();
    Session->Connect(Thread);
  } catch (...) {
    Session->Unlock();
    throw;
  }
  Session->Unlock();
  return true;
}

bool TNOXServerEngineManager::DisconnectServerSession(int32_t Handle, const TNOXServerThread* Owner) {
  if (Handle <= 0) return false;
  for (;;) {
    try {
      return DisconnectFoundSession(Handle, Owner);
    } catch (const ENOXException& E) {
      if (E.ErrorCode() != ErrSessionLock) {
        HandleServerException(fcDisconnectSession);
        return false;
      }
      // Another holder keeps the session's lock. A caller asking for another session is told so;
      // the connection's own end waits it out (logging each round), since a session left naming
      // its thread would count as connected for good while the thread serves others. A stop
      // cannot wait for a holder that never lets go: the session stops naming the thread, which
      // the stop frees, and the stop's free of the sessions takes it.
      if (Owner == nullptr) throw;
      HandleServerException(fcDisconnectSession);
      if (Stopping()) {
        ForgetSessionThread(Handle, *Owner);
        return false;
      }
    } catch (...) {
      HandleServerException(fcDisconnectSession);
      return false;
    }
  }
}

bool TNOXServerEngineManager::DisconnectFoundSession(int32_t Handle, const TNOXServerThread* Owner) {
  TNOXEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, true, SessionLockAttempts, SessionLockWait, true)) return false;
  if (!Found->IsUserSession() || !IsServedBy(*Found, Owner)) {
    Found->Unlock();
    return false;
  }
  auto* Session = static_cast<TNOXServerUserSessionManager*>(Found);
  try {
    Session->Disconnect();
  } catch (...) {
    HandleServerException(fcDisconnectSession);
  }
  // A session that never logged in cannot be used again: it goes with its connection.
  if (!Session->LoggedIn()) {
    FreeLockedSession(Session, fcDisconnectSession);
  } else {
    Session->Unlock();
  }
  return true;
}

void TNOXServerEngineManager::ForgetSessionThread(int32_t Handle, const TNOXServerThread& Owner) {
  // A registered session is not freed while the registry is read: its holder takes it out first.
  BeginSessionManagerLoop();
  int32_t Current = 0;
  TNOXEngineSessionManager* Session = nullptr;
  while (NextSessionManager(Current, Session, 0, false, 1, 0)) {
    if (Current != Handle) continue;
    if (Session->IsUserSession()) static_cast<TNOXServerUserSessionManager*>(Session)->ForgetThread(Owner);
    break;
  }
  EndSessionManagerLoop();
}

void TNOXServerEngineManager::FreeLockedSession(TNOXServerUserSessionManager* Session, int32_t FunctionCode) noexcept {
  try {
    Session->Logout();
  } catch (...) {
    HandleServerException(FunctionCode);
  }
  try {
    Session->Disconnect();
  } catch (...) {
    HandleServerException(FunctionCode);
  }
  try {
    Session->Close();
  } catch (...) {
    HandleServerException(FunctionCode);
  }
  RemoveSessionManager(Session, true);
  delete Session;
}

bool TNOXServerEngineManager::RemoveServerSession(int32_t Handle) {
  if (Handle <= 0) return false;
  try {
    TNOXEngineSessionManager* Found = nullptr;
    if (!FindSessionManager(Handle, Found, true, SessionLockAttempts, SessionLockWait, true)) return false;
    if (!Found->IsUserSession()) {
      Found->Unlock();
      return false;
    }
    FreeLockedSession(static_cast<TNOXServerUserSessionManager*>(Found), fcCloseSession);
    return true;
  } catch (const ENOXException& E) {
    // A session whose lock another holder keeps is not gone: the caller is told so.
    if (E.ErrorCode() == ErrSessionLock) throw;
    HandleServerException(fcCloseSession);
    return false;
  } catch (...) {
    HandleServerException(fcCloseSession);
    return false;
  }
}

void TNOXServerEngineManager::VisitUserSessions(uint32_t LockAttempts, bool CancelProgress, int32_t FunctionCode,
                                                const std::function<void(TNOXServerUserSessionManager&)>& Visit) {
  // A session that a connection serves is not dead: it is passed over without waiting for its
  // lock, which its connection takes for every request (waiting out each busy session held the
  // sweep up for seconds, and a dead session behind them kept its locks meanwhile).
  const auto Served = [](TNOXEngineSessionManager& Session) {
    return static_cast<TNOXServerUserSessionManager&>(Session).Connected();
  };
  // Each session is looked up on its own, so that removing one never happens inside a walk of the
  // registry (the registry's write lock is needed to free it).
  int32_t Handle = 0;
  for (;;) {
    const int32_t Before = Handle;
    TNOXEngineSessionManager* Locked = nullptr;
    try {
      if (!LockNextUserSession(Handle, Locked, 0, LockAttempts, SessionLockWait, CancelProgress, Served)) return;
      Visit(static_cast<TNOXServerUserSessionManager&>(*Locked));
    } catch (...) {
      HandleServerException(FunctionCode);
      // A walk that failed before it reached a session cannot go on.
      if (Handle == Before) return;
    }
  }
}

void TNOXServerEngineManager::FreeUserSessions() noexcept {
  try {
    VisitUserSessions(SessionLockAttempts, true, fcCloseSession,
                      [this](TNOXServerUserSessionManager& Session) { FreeLockedSession(&Session, fcCloseSession); });
  } catch (...) {
    HandleServerException(fcCloseSession);
  }
}

void TNOXServerEngineManager::CheckDeadSessions() {
  int32_t DeadCount = 0;
  const int64_t Now = CurrentTimeStamp(false);
  VisitUserSessions(SweepLockAttempts, false, fcCheckDeadSessions, [&](TNOXServerUserSessionManager& Session) {
    if (Session.Connected()) {
      Session.Unlock();
      return;
    }
    ++DeadCount;
    const bool Expired =
        DeadSessionExpiration > 0 && Now - Session.LastConnected() > int64_t(DeadSessionExpiration) * 1000;
    if (DeadCount > MaxDeadSessions || Expired) {
      FreeLockedSession(&Session, fcCloseSession);
    } else {
      Session.Unlock();
    }
  });
}

}  // namespace nox
