// The server's sessions: the user session of a client (connect, disconnect, its objects by
// handle), the system sessions and the server session base.
#include "noxconfig.h"
#include "noxlocalcache.h"
#include "noxdatetime.h"
#include "noxerror.h"
#include "noxlogmgr.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstring.h"
#include "noxlocalsession_config.h"

namespace nox {

namespace {

// The statements that end another session, as their errors name them.
constexpr char16_t TextDisconnectSession[] = u"DISCONNECT SERVER SESSION ";
constexpr char16_t TextRemoveSession[] = u"REMOVE SERVER SESSION ";

}  // namespace

// ---- TNOXServerSessionManager ----

TNOXServerSessionManager::TNOXServerSessionManager(TNOXServerEngineManager* EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TNOXMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FServerEngine(EngineManagerToUse),
      FCreated(CurrentTimeStamp(false)) {}

std::unique_ptr<TNOXConfigLockManager> TNOXServerSessionManager::CreateLockManager() {
  return std::make_unique<TNOXServerConfigLockManager>(&Config(), ConfigFileManager(), this);
}

std::unique_ptr<TNOXCachedUpdatesManager> TNOXServerSessionManager::CreateCachedUpdatesManager() { return nullptr; }

void TNOXServerSessionManager::ReportEvent(TNOXServerSessionEventKind Kind) {
  FServerEngine->SessionManagerEvent(Kind, *this);
}

void TNOXServerSessionManager::CheckSessionAdministrator(StringView Statement, int32_t SessionHandle) {
  CheckAdministrator(String(Statement) + IntegerToStr(SessionHandle));
}

// ---- TNOXServerUserSessionManager ----

TNOXServerUserSessionManager::TNOXServerUserSessionManager(TNOXServerEngineManager* EngineManagerToUse,
                                                           bool CreateConfigInformation, bool AcquireLock)
    : TNOXServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FLastConnected(CurrentTimeStamp(false)) {
  MarkUserSession();
  // A peer's password is checked in the Unknown lane unless its connection knows better.
  SetPasswordPlace(TNOXPasswordLane::Unknown);
}

TNOXServerUserSessionManager::~TNOXServerUserSessionManager() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor must not raise; the close below still runs.
  }
  try {
    Close();
  } catch (...) {
    // A destructor must not raise; a failed close leaves nothing held that the engine's close would not free.
  }
}

void TNOXServerUserSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                        const String& SessionDescription) {
  if (Opened()) return;
  TNOXServerSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  ShowIdentity();
  ReportEvent(skOpened);
}

void TNOXServerUserSessionManager::Close() {
  if (!Opened()) return;
  struct TReport {
    TNOXServerUserSessionManager* Session;
    ~TReport() {
      try {
        Session->ReportEvent(skClosed);
      } catch (...) {
        // The close's report runs from a destructor: a failing event handler does not stop the close.
      }
    }
  } Report{this};
  FObjects.clear();
  FClientDatabaseOpens.clear();
  TNOXServerSessionManager::Close();
}

void TNOXServerUserSessionManager::Login(const String& UserName, const String& Password) {
  TNOXServerSessionManager::Login(UserName, Password);
  ShowIdentity();
  ReportEvent(skLoggedIn);
}

void TNOXServerUserSessionManager::Logout() {
  if (!LoggedIn()) return;
  TNOXServerSessionManager::Logout();
  ShowIdentity();
  ReportEvent(skLoggedOut);
}

void TNOXServerUserSessionManager::CancelProgress() {
  std::lock_guard<std::mutex> Use(FThreadUse);
  if (TNOXServerThread* Thread = FThread.load()) Thread->CloseConnection();
}

bool TNOXServerUserSessionManager::StopRequested() {
  if (FRunningRequests.load() == 0) return false;
  if (ServerEngine().Stopping()) return true;
  // A request runs on its serving thread, which therefore outlives this look.
  TNOXServerThread* Thread = FThread.load();
  return Thread == nullptr || Thread->Terminated() || !Thread->ClientAlive();
}

void TNOXServerUserSessionManager::DisconnectSession(int32_t SessionHandle) {
  if (SessionHandle == Handle()) RaiseCurrentSessionError(SessionHandle);
  CheckSessionAdministrator(TextDisconnectSession, SessionHandle);
  if (!ServerEngine().DisconnectServerSession(SessionHandle)) RaiseSessionNotFoundError(SessionHandle);
}

void TNOXServerUserSessionManager::RemoveSession(int32_t SessionHandle) {
  if (SessionHandle == Handle()) RaiseCurrentSessionError(SessionHandle);
  CheckSessionAdministrator(TextRemoveSession, SessionHandle);
  if (!ServerEngine().RemoveServerSession(SessionHandle)) RaiseSessionNotFoundError(SessionHandle);
}

void TNOXServerUserSessionManager::ShowIdentity() {
  String User = CurrentUserName();
  std::lock_guard<std::mutex> Guard(FClientSection);
  FShown.Name = Name();
  FShown.Description = Description();
  FShown.ProcessName = ProcessName();
  FShown.UserName = std::move(User);
}

TNOXServerSessionInfo TNOXServerUserSessionManager::ServerSessionInfo() {
  TNOXServerSessionInfo Info;
  {
    std::lock_guard<std::mutex> Guard(FClientSection);
    Info = FShown;
    Info.Address = FAddress;
  }
  Info.IsServerSession = true;
  Info.Created = Created();
  Info.LastConnected = LastConnected();
  Info.Connected = Connected();
  Info.Encrypted = Encrypted();
  return Info;
}

String TNOXServerUserSessionManager::Address() {
  std::lock_guard<std::mutex> Guard(FClientSection);
  return FAddress;
}

void TNOXServerUserSessionManager::Connect(TNOXServerThread& ConnectThread) {
  if (FThread.load() == &ConnectThread) return;
  ConnectThread.SetSessionHandle(Handle());
  FThread.store(&ConnectThread);
  {
    std::lock_guard<std::mutex> Guard(FClientSection);
    FAddress = ConnectThread.ClientAddress();
  }
  FVersion.store(ConnectThread.ClientVersion());
  FBuild.store(ConnectThread.ClientBuild());
  FThreadID.store(ConnectThread.ClientThreadID());
  FEncrypted.store(ConnectThread.ClientEncrypted());
  FLastConnected.store(CurrentTimeStamp(false));
  RestoreEvents();
  FLogFunctionCode = fcConnectSession;
  LogEvent(lcInformation, fcConnectSession, u"", 0);
  FLogFunctionCode = 0;
  ReportEvent(skConnected);
}

void TNOXServerUserSessionManager::Disconnect() {
  if (FThread.load() == nullptr) return;
  // A log that cannot be written must not leave the session naming a thread that serves others
  // (or is freed) and counting as connected, which the dead-session sweep never removes.
  std::exception_ptr Failure;
  try {
    FLogFunctionCode = fcDisconnectSession;
    LogEvent(lcInformation, fcDisconnectSession, u"", 0);
  } catch (...) {
    Failure = std::current_exception();
  }
  FLogFunctionCode = 0;
  {
    // The thread is used only while it is still named: a stop's ForgetThread waits for this use.
    std::lock_guard<std::mutex> Use(FThreadUse);
    if (TNOXServerThread* Thread = FThread.load()) ReleaseThread(*Thread);
  }
  try {
    ReportEvent(skDisconnected);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TNOXServerUserSessionManager::ReleaseThread(TNOXServerThread& Thread) {
  // A script debugged through the connection stops before the handlers it set are put aside.
  Thread.EndDebugRun(*this);
  SuspendEvents();
  // The thread's handle is cleared first, so that its own reset finds nothing left to disconnect.
  Thread.SetSessionHandle(0);
  Thread.CloseConnection();
  FLastConnected.store(CurrentTimeStamp(false));
  FEncrypted.store(false);
  FThread.store(nullptr);
}

void TNOXServerUserSessionManager::ForgetThread(const TNOXServerThread& Thread) {
  // Waits for a holder's use of the thread (Disconnect, CancelProgress) to end: once the thread
  // is no longer named, nobody touches it again, and the stop may free it.
  std::lock_guard<std::mutex> Use(FThreadUse);
  TNOXServerThread* Expected = const_cast<TNOXServerThread*>(&Thread);
  if (FThread.compare_exchange_strong(Expected, nullptr)) FLastConnected.store(CurrentTimeStamp(false));
}

void TNOXServerUserSessionManager::RaiseSessionNotFoundError(int32_t SessionHandle) {
  throw ENOXException(ErrSessionGone, FormatMsg(MsgSessionGone, {IntegerToStr(SessionHandle)}));
}

void TNOXServerUserSessionManager::RaiseCurrentSessionError(int32_t SessionHandle) {
  throw ENOXException(ErrSessionRemove, FormatMsg(MsgSessionRemove, {IntegerToStr(SessionHandle)}));
}

void TNOXServerUserSessionManager::InitializeLogEvent() {
  TNOXServerSessionManager::InitializeLogEvent();
  TNOXLogEvent& E = Event();
  if (FLogFunctionCode == fcConnectSession || FLogFunctionCode == fcReconnectSession ||
      FLogFunctionCode == fcDisconnectSession) {
    E.Version = FVersion.load();
    E.Build = FBuild.load();
  }
  E.ThreadID = FThreadID.load();
  E.Address = Address();
  E.Encrypted = FEncrypted.load();
}

int32_t TNOXServerUserSessionManager::AddObject(TNOXServerObjectKind Kind, void* Object, int32_t Parent) {
  // Handles are never reused within a session, so a stale handle cannot name a newer object.
  if (FNextObjectHandle == INT32_MAX) throw ENOXException(ErrUnknownRequest, MsgUnknownRequest);
  const int32_t NewHandle = ++FNextObjectHandle;
  FObjects.emplace(NewHandle, TObjectEntry{Kind, Object, Parent});
  return NewHandle;
}

void* TNOXServerUserSessionManager::FindObject(TNOXServerObjectKind Kind, int32_t ObjectHandle) const {
  const auto It = FObjects.find(ObjectHandle);
  return It == FObjects.end() || It->second.Kind != Kind ? nullptr : It->second.Object;
}

int32_t TNOXServerUserSessionManager::FindObjectHandle(TNOXServerObjectKind Kind, const void* Object) const {
  for (const auto& [ObjectHandle, Entry] : FObjects)
    if (Entry.Kind == Kind && Entry.Object == Object) return ObjectHandle;
  return 0;
}

int32_t TNOXServerUserSessionManager::ObjectParent(int32_t ObjectHandle) const {
  const auto It = FObjects.find(ObjectHandle);
  return It == FObjects.end() ? 0 : It->second.Parent;
}

std::vector<int32_t> TNOXServerUserSessionManager::ChildHandles(int32_t Parent) const {
  std::vector<int32_t> Children;
  for (const auto& [ChildHandle, Entry] : FObjects)
    if (Entry.Parent == Parent) Children.push_back(ChildHandle);
  return Children;
}

bool TNOXServerUserSessionManager::FindObjectKind(int32_t ObjectHandle, TNOXServerObjectKind& Kind) const {
  const auto It = FObjects.find(ObjectHandle);
  if (It == FObjects.end()) return false;
  Kind = It->second.Kind;
  return true;
}

void TNOXServerUserSessionManager::ForgetChildren(int32_t Parent) {
  for (const int32_t Child : ChildHandles(Parent)) ForgetObject(Child);
}

void TNOXServerUserSessionManager::ForgetObject(int32_t ObjectHandle) {
  if (FObjects.erase(ObjectHandle) == 0) return;
  ForgetChildren(ObjectHandle);
}

TNOXDatabaseManager* TNOXServerUserSessionManager::OpenClientDatabase(const String& DatabaseName,
                                                                       TNOXLockType DatabaseLockType) {
  TNOXDatabaseManager* Database = OpenDatabase(DatabaseName, DatabaseLockType);
  try {
    ++FClientDatabaseOpens[Database->Handle()];
  } catch (...) {
    TNOXDatabaseManager* Closing = Database;
    RunIgnoringFailure([&] { CloseDatabase(Closing); });
    throw;
  }
  return Database;
}

TNOXDatabaseManager* TNOXServerUserSessionManager::FindDatabase(int32_t DatabaseHandle) {
  // Database handles are the session's own registry handles; they are kept negative in the
  // object table's parent field so that they never meet an object handle.
  if (FClientDatabaseOpens.count(DatabaseHandle) == 0) return nullptr;
  auto* Manager = static_cast<TNOXDatabaseManager*>(DatabaseManagers().FindObject(DatabaseHandle));
  return Manager != nullptr && Manager->Opened() ? Manager : nullptr;
}

bool TNOXServerUserSessionManager::LastClientOpen(int32_t DatabaseHandle) const {
  const auto Opens = FClientDatabaseOpens.find(DatabaseHandle);
  return Opens != FClientDatabaseOpens.end() && Opens->second == 1;
}

void TNOXServerUserSessionManager::CloseClientDatabase(TNOXDatabaseManager& Database) {
  // The same database opened twice is one manager with a use count: a close that leaves the client
  // another open forgets nothing. The client's last close forgets the handles before the close
  // frees the objects, so that nothing it stops meanwhile (a debug run) finds a freed object by its
  // handle. A close beyond the client's opens never closes a statement's open.
  const auto Opens = FClientDatabaseOpens.find(Database.Handle());
  if (Opens == FClientDatabaseOpens.end()) return;
  if (--Opens->second == 0) {
    FClientDatabaseOpens.erase(Opens);
    ForgetChildren(-Database.Handle());
  }
  TNOXDatabaseManager* Closing = &Database;
  CloseDatabase(Closing);
}

TNOXStoreManager* TNOXServerUserSessionManager::FindStore(int32_t StoreHandle) {
  auto* Manager = static_cast<TNOXStoreManager*>(StoreManagers().FindObject(StoreHandle));
  return Manager != nullptr && Manager->Opened() ? Manager : nullptr;
}

// ---- TNOXServerSystemSessionManager ----

void TNOXServerSystemSessionManager::LoginSystemUser() {
  TNOXConfigReadScope Read(ConfigManager());
  SetCurrentUser(Config().GetSystemUser());
}

void TNOXServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TNOXServerSystemSessionManager::DisconnectSession(int32_t SessionHandle) {
  CheckSessionAdministrator(TextDisconnectSession, SessionHandle);
  if (!ServerEngine().DisconnectServerSession(SessionHandle))
    throw ENOXException(ErrSessionGone, FormatMsg(MsgSessionGone, {IntegerToStr(SessionHandle)}));
}

void TNOXServerSystemSessionManager::RemoveSession(int32_t SessionHandle) {
  CheckSessionAdministrator(TextRemoveSession, SessionHandle);
  if (!ServerEngine().RemoveServerSession(SessionHandle))
    throw ENOXException(ErrSessionGone, FormatMsg(MsgSessionGone, {IntegerToStr(SessionHandle)}));
}

}  // namespace nox
