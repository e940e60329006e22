// The engine instance (settings, start and stop, session components and numbers, server queries
// and hooks) and the engine component's life, loading and setters.
#include "noxcomps.h"

#include <algorithm>

#include "noxcommsmgr.h"
#include "noxcomperror.h"
#include "noxdatetime.h"
#include "noxenginemgr.h"
#include "noxenv.h"
#include "noxexecstart.h"
#include "noxliteral.h"
#include "noxremote.h"
#include "noxstring.h"
#include "noxtablefile.h"
#include "noxthread.h"
#include "noxtracerecord.h"

namespace nox {

namespace {

constexpr char16_t EngineStartedMsg[] = u"Cannot perform this operation when the engine has been started";
constexpr char16_t NoSessionFactoryMsg[] = u"This program cannot create session components";
constexpr char16_t IndexCacheBudgetInvalidMsg[] = u"The index cache budget must be from 0 to %s MB, not %s";

// The defaults in MB and in bytes are separate constants. They must agree, because
// CopySettingsToEngine multiplies the MB setting at each start and would otherwise move an
// untouched budget away from the byte default.
static_assert(int64_t(DefaultIndexCacheBudgetMB) * 1048576 == DefaultIndexCacheBudget);

// Set once by the session unit, read on the application's thread.
TNOXSessionFactory GSessionFactory;

// A slot without a handler is skipped, so callers fire their events without testing first.
void Fire(const TNOXEventSlot<TNotifyEvent>& Slot) {
  if (Slot.Handler) Slot.Handler(Slot.Sender);
}

// Case and trailing spaces do not tell sessions apart: "Main  " and "main" name the same one.
bool SameSessionName(StringView A, StringView B) {
  return SameTextIgnoreCase(TrimRightChar(A, u' '), TrimRightChar(B, u' '));
}

}  // namespace

// ---- instance ---------------------------------------------------------------------------------------

TNOXEngineInstance::TNOXEngineInstance() {
  // Must precede SetDefaults, which reads the temporary directory through FHandle.
  CreateEngineManager(etClient);
  SetDefaults();
}

TNOXEngineInstance::~TNOXEngineInstance() {
  try {
    // Stopping comes before the sessions are freed, so they are disconnected while the manager is
    // still open.
    SetActive(false);
  } catch (...) {
    // A destructor cannot raise; the engine manager closes itself when it is freed below.
  }
  FreeSessions();
}

void TNOXEngineInstance::SetDefaults() {
  // Goes first: on a started server engine it raises before any setting has changed. It also puts
  // the client manager in place whose environment supplies the temporary path below.
  SetEngineType(etClient);
  FUseLocalSessionEngineSettings = false;
  FSignature = DefaultEngineSignature;
  FEncryptionPassword = DefaultEncryptionPassword;
  FLargeFileSupport = false;
  FExclusiveFileAccess = false;
  FCharacterSet = csUnicode;
  FStandardNullBehavior = true;
  FConfigMemory = false;
  FConfigPath.clear();
  FConfigName = u"NOXConfig";
  FConfigExtension = u".NOXCfg";
  FLockExtension = u".NOXLck";
  FLogExtension = u".NOXLog";
  FMaxLogFileSize = DefaultMaximumLogFileSize;
  FLogCategories = AllLogCategories;
  FCatalogName = u"NOXDatabase";
  FCatalogExtension = u".NOXCat";
  FBackupExtension = u".NOXBkp";
  FUpdateExtension = u".NOXUpd";
  FTableExtension = u".NOXTbl";
  FTableIndexExtension = u".NOXIdx";
  FTableBlobExtension = u".NOXBlb";
  FTablePublishExtension = u".NOXPbl";
  FTempTablesPath = FHandle->Environment().TempDirectory();
  FShowUserPasswords = false;
  FShowDatabaseCatalogInfo = true;
  FCacheModules = false;
  FIndexCacheBudgetMB = DefaultIndexCacheBudgetMB;
  FServerName = u"NOXSrvr";
  FServerDescription = u"Noxbase Server";
  FServerAddress.clear();
  FServerPort = 12010;
  FServerThreadCacheSize = 10;
  FServerEncryptionPassword = DefaultEncryptionPassword;
  FServerEncryptedOnly = false;
  FServerSessionTimeout = 180;
  FServerDeadSessionInterval = 30;
  FServerDeadSessionExpiration = 300;
  FServerMaxDeadSessions = 64;
  FServerAuthorizedAddresses.assign(1, u"*");
  FServerBlockedAddresses.clear();
  FServerRunJobs = true;
  FServerJobCategory.clear();
  FServerTrace = false;
  FStoreActive = true;
  FBeforeStart = {};
  FBeforeStop = {};
  FAfterStart = {};
  FAfterStop = {};
  FOnServerSessionEvent = {};
}

// The manager's own open state is the answer; no separate flag is kept that could disagree with
// it.
bool TNOXEngineInstance::GetActive() const { return FHandle->Opened(); }

void TNOXEngineInstance::SetActive(bool Value) {
  // Setting the current state again does nothing, so the start and stop events are not fired a
  // second time.
  if (Value == GetActive()) return;
  if (Value)
    Start();
  else
    Stop();
}

// Settings are held in this object and handed to the manager here, at each start. That is why a
// new manager needs no settings when it is created, and why most setters are refused while the
// engine runs.
void TNOXEngineInstance::Start() {
  // Outside the try block: an exception from this handler reaches the caller unwrapped, with the
  // engine still closed and no stop events fired.
  Fire(FBeforeStart);
  try {
    // Sessions reach cursors and prepared statements through the execution layer's factories, and
    // remote sessions through the remote session factory.
    StartExecutionLayer();
    StartRemoteSessions();
    // Must come before Open, so that the manager opens with the current settings.
    CopySettingsToEngine();
    if (FServer) CopyServerSettings();
    FHandle->Open();
    // Inside the try block, so a handler that raises turns the whole start into a failure and
    // closes the engine again.
    Fire(FAfterStart);
  } catch (const Exception& E) {
    // Runs before the throw, so the caller receives the error with the engine already stopped.
    UndoStart();
    throw ENOXError(E);
  } catch (...) {
    // Foreign exceptions pass unchanged, but the engine still ends stopped.
    FHandle->Close();
    throw;
  }
}

// The stop events also fire when Open itself failed and AfterStart never ran, so their handlers
// cannot count on a completed start.
void TNOXEngineInstance::UndoStart() {
  // A failed AfterStart would otherwise leave the engine open while the start reports failure.
  FHandle->Close();
  Fire(FBeforeStop);
  Fire(FAfterStop);
}

void TNOXEngineInstance::Stop() {
  // A handler that raises here prevents the stop: no session has been closed yet and the manager
  // stays open.
  Fire(FBeforeStop);
  // Sessions disconnect before the manager they work on is closed.
  CloseAllSessions();
  FHandle->Close();
  Fire(FAfterStop);
}

void TNOXEngineInstance::CopySettingsToEngine() {
  TNOXEngineManagerSettings& Settings = FHandle->Settings();
  Settings.SetSignature(FSignature);
  Settings.SetEncryptionPassword(FEncryptionPassword);
  // The communications password starts out equal to the engine's own; on a server engine
  // CopyServerSettings replaces it afterwards.
  Settings.SetCommsEncryptionPassword(FEncryptionPassword);
  Settings.SetLargeFileSupport(FLargeFileSupport);
  Settings.SetExclusiveFileAccess(FExclusiveFileAccess);
  Settings.SetCharacterSet(FCharacterSet);
  Settings.SetStandardNullBehavior(FStandardNullBehavior);
  Settings.SetConfigMemory(FConfigMemory);
  Settings.SetConfigPath(FConfigPath);
  Settings.SetConfigName(FConfigName);
  Settings.SetConfigExtension(FConfigExtension);
  Settings.SetLockExtension(FLockExtension);
  Settings.SetLogExtension(FLogExtension);
  Settings.SetMaximumLogFileSize(FMaxLogFileSize);
  // Rebuilt from the three known categories, so no other bit of FLogCategories can reach the
  // manager.
  TNOXLogCategories Categories = 0;
  for (TNOXLogCategory Category : {lcInformation, lcWarning, lcError})
    if (IsLogCategoryIncluded(FLogCategories, Category)) IncludeLogCategory(Categories, Category);
  Settings.SetLogCategories(Categories);
  Settings.SetCatalogName(FCatalogName);
  Settings.SetCatalogExtension(FCatalogExtension);
  Settings.SetBackupExtension(FBackupExtension);
  Settings.SetUpdateExtension(FUpdateExtension);
  Settings.SetRowExtension(FTableExtension);
  Settings.SetIndexExtension(FTableIndexExtension);
  Settings.SetBlobExtension(FTableBlobExtension);
  Settings.SetPublishExtension(FTablePublishExtension);
  Settings.SetTempTablesPath(FTempTablesPath);
  Settings.SetShowPasswords(FShowUserPasswords);
  Settings.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  Settings.SetCacheModuleDLLs(FCacheModules);
  // Widened before multiplying: 2048 MB is 2147483648 bytes, one more than an int32_t can hold.
  SetIndexCacheBudget(int64_t(FIndexCacheBudgetMB) * 1048576);
}

// Needs a server engine, and must run after CopySettingsToEngine: both write the communications
// password, and the server's own has to be the one that remains.
void TNOXEngineInstance::CopyServerSettings() {
  TNOXServerEngineSettings Server;
  Server.Name = FServerName;
  Server.Description = FServerDescription;
  Server.SessionTimeout = FServerSessionTimeout;
  Server.DeadSessionInterval = FServerDeadSessionInterval;
  Server.DeadSessionExpiration = FServerDeadSessionExpiration;
  Server.MaxDeadSessions = FServerMaxDeadSessions;
  Server.AuthorizedAddresses = FServerAuthorizedAddresses;
  Server.BlockedAddresses = FServerBlockedAddresses;
  Server.RunJobs = FServerRunJobs;
  Server.JobCategory = FServerJobCategory;
  Server.Address = FServerAddress;
  Server.Port = FServerPort;
  Server.ThreadCacheSize = FServerThreadCacheSize;
  Server.EncryptedOnly = FServerEncryptedOnly;
  FServer->ApplySettings(Server);
  FHandle->Settings().SetCommsEncryptionPassword(FServerEncryptionPassword);
}

void TNOXEngineInstance::CheckStarted() const {
  if (!GetActive()) DatabaseError(EngineNotStartedMsg);
}

// The guard behind the setters. Settings are copied only at a start, so a change accepted on a
// running engine would show in the component without being in force.
void TNOXEngineInstance::CheckNotStarted() const {
  if (GetActive()) DatabaseError(EngineStartedMsg);
}

void TNOXEngineInstance::SetEngineType(TNOXEngineType Value) {
  // Asking for the current type again is allowed on a started engine and keeps the manager.
  if (FHandle && Value == FEngineType) return;
  if (FHandle) CheckNotStarted();
  // If this raises, FEngineType is not reached and still describes the manager in use.
  CreateEngineManager(Value);
  FEngineType = Value;
}

// Exactly one of FServer and FClientManager is set afterwards. It owns the manager, and FHandle
// merely points to it, so FHandle has to be reassigned whenever the owner changes.
void TNOXEngineInstance::CreateEngineManager(TNOXEngineType Type) {
  // The new manager is made before the old one goes, so a refused server leaves the engine as it was.
  if (Type == etServer) {
    // The hooks capture this instance, so the server must not outlive it; FServer owns the server
    // and goes with the instance. Each hook forwards to a method that looks up its event slot at
    // call time, so handlers can be assigned after the server is created.
    TNOXServerEngineHooks Hooks;
    Hooks.SessionEvent = [this](TNOXServerSessionEventType EventType, TNOXServerSessionSource& Session) {
      ServerSessionEvent(EventType, Session);
    };
    Hooks.SessionLogin = [this](const String& UserName, const String& UserPassword, const String& ProcessName,
                                int32_t ThreadID, int64_t ReleaseNumber, int32_t BuildNumber) {
      return ServerSessionLogin(UserName, UserPassword, ProcessName, ThreadID, ReleaseNumber, BuildNumber);
    };
    Hooks.Procedure = [this](TNOXServerProcedureCall& Procedure) { ServerProcedure(Procedure); };
    Hooks.Trace = [this](const TNOXServerTraceSession& Session, const TNOXCommsTrace& Trace) {
      ServerTrace(Session, Trace);
    };
    std::unique_ptr<TNOXServerEngineControl> Server = ServerEngineFactory()(std::move(Hooks));
    // Tracing is handed over here because CopyServerSettings does not carry it. A flag set while
    // the engine was a client thus reaches the server made later.
    Server->SetTracing(FServerTrace);
    FClientManager.reset();
    FServer = std::move(Server);
    FHandle = &FServer->EngineManager();
  } else {
    auto Client = std::make_unique<TNOXEngineManager>();
    FServer.reset();
    FClientManager = std::move(Client);
    FHandle = FClientManager.get();
  }
}

// Clears the slots assigned through Sender and leaves those of other components alone, as the
// instance is shared. Without it a later event would call a handler with a destroyed sender.
void TNOXEngineInstance::ForgetSender(TComponent* Sender) {
  // A generic lambda, because the slots hold different handler types.
  auto Forget = [Sender](auto& Slot) {
    if (Slot.Sender == Sender) Slot = {};
  };
  Forget(FBeforeStart);
  Forget(FBeforeStop);
  Forget(FAfterStart);
  Forget(FAfterStop);
  Forget(FOnServerSessionEvent);
  Forget(FOnServerSessionLogin);
  Forget(FOnServerProcedure);
  Forget(FOnServerTrace);
}

// ---- session components -----------------------------------------------------------------------------

void TNOXEngineInstance::AddSession(TNOXSessionBase* Session) {
  TSectionGuard Lock(FSessionSection);
  // The first session to join an empty list becomes the default one, which FindSession returns for
  // an empty name.
  if (FSessions.empty()) Session->SetDefault(true);
  FSessions.push_back(Session);
}

void TNOXEngineInstance::RemoveSession(TNOXSessionBase* Session) {
  TSectionGuard Lock(FSessionSection);
  auto It = std::find(FSessions.begin(), FSessions.end(), Session);
  // A session that is not in the list is ignored. FreeSessions relies on this, as it takes a
  // session off the list before deleting it.
  if (It != FSessions.end()) FSessions.erase(It);
}

// Disconnects the sessions from the last to the first but keeps them in the list, so they can be
// connected again after the next start.
void TNOXEngineInstance::CloseAllSessions() {
  TSectionGuard Lock(FSessionSection);
  // The test before the decrement makes the index run 2, 1, 0 for three sessions and skips an
  // empty list, without wrapping the unsigned index below zero. The size is checked again each
  // time because disconnecting a session may shorten the list.
  for (size_t I = FSessions.size(); I-- > 0;)
    if (I < FSessions.size()) FSessions[I]->SetConnected(false);
}

// The list owns the sessions that are left when the instance goes. Deleting one calls
// RemoveSession on the same thread while the lock is held, so the section must let its holder
// enter again.
void TNOXEngineInstance::FreeSessions() {
  TSectionGuard Lock(FSessionSection);
  while (!FSessions.empty()) {
    TNOXSessionBase* Session = FSessions.back();
    // Taken off first, so the session's destructor finds nothing to erase and the loop goes on
    // with a consistent list.
    FSessions.pop_back();
    delete Session;
  }
}

int32_t TNOXEngineInstance::GetSessionCount() {
  TSectionGuard Lock(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

// Index must be from 0 to GetSessionCount() - 1. The lock covers only the lookup, so the pointer
// is good only as long as nobody deletes the session.
TNOXSessionBase* TNOXEngineInstance::GetSession(int32_t Index) {
  TSectionGuard Lock(FSessionSection);
  return FSessions[static_cast<size_t>(Index)];
}

// An empty name asks for the default session, not for one whose name is empty. Otherwise the first
// match in order of registration wins; null means there is none.
TNOXSessionBase* TNOXEngineInstance::FindSession(const String& Name) {
  TSectionGuard Lock(FSessionSection);
  for (TNOXSessionBase* Session : FSessions)
    if (Name.empty() ? Session->Default() : SameSessionName(Session->SessionName(), Name)) return Session;
  return nullptr;
}

// The raising form of FindSession, for callers that cannot go on without a session.
TNOXSessionBase* TNOXEngineInstance::GetSessionByName(const String& Name) {
  TNOXSessionBase* Session = FindSession(Name);
  if (!Session) DatabaseError(FormatMsg(SessionNameInvalidMsg, {Name}));
  return Session;
}

void TNOXEngineInstance::GetSessionNames(std::vector<String>& List) {
  TSectionGuard Lock(FSessionSection);
  List.clear();
  for (TNOXSessionBase* Session : FSessions) List.push_back(Session->SessionName());
}

// Finds the session or makes it, then connects it. Without a registered factory an unknown name
// raises, while existing sessions can still be opened.
TNOXSessionBase* TNOXEngineInstance::OpenSession(const String& Name) {
  TNOXSessionBase* Session = FindSession(Name);
  if (!Session) {
    if (!GSessionFactory) DatabaseError(NoSessionFactoryMsg);
    // No AddSession is needed: the TNOXSessionBase constructor registers the new session with the
    // instance.
    Session = GSessionFactory();
    Session->SetSessionName(Name);
  }
  Session->SetConnected(true);
  return Session;
}

// Finding a free number and marking it happen under one lock, so two threads cannot be given the
// same number. The number stays taken until FreeSessionNumber clears its bit.
int32_t TNOXEngineInstance::AllocSessionNumber() {
  TSectionGuard Lock(FSessionSection);
  const int32_t Number = FSessionNumbers.OpenBit();
  FSessionNumbers.SetBit(Number, true);
  return Number;
}

void TNOXEngineInstance::FreeSessionNumber(int32_t Number) {
  // A negative number stands for none allocated, so callers may pass it without a test.
  if (Number < 0) return;
  TSectionGuard Lock(FSessionSection);
  FSessionNumbers.SetBit(Number, false);
}

// ---- server queries ---------------------------------------------------------------------------------

double TNOXEngineInstance::GetServerUTCDateTime() {
  // The server queries raise on a stopped engine. On a started client engine they answer with a
  // neutral value instead, here 0.
  CheckStarted();
  return FServer ? FServer->UTCDateTime() : 0;
}

int64_t TNOXEngineInstance::GetServerUpTime() {
  CheckStarted();
  // A client engine answers -1, since 0 could be the up time of a server that has just started.
  return FServer ? FServer->UpTime() : -1;
}

int32_t TNOXEngineInstance::GetServerSessionCount() {
  CheckStarted();
  return FServer ? FServer->SessionCount() : 0;
}

int32_t TNOXEngineInstance::GetServerConnectedSessionCount() {
  CheckStarted();
  return FServer ? FServer->ConnectedSessionCount() : 0;
}

bool TNOXEngineInstance::DisconnectServerSession(int32_t SessionID) {
  CheckStarted();
  // False on a client engine, which has no server to ask.
  return FServer && FServer->DisconnectSession(SessionID);
}

bool TNOXEngineInstance::RemoveServerSession(int32_t SessionID) {
  CheckStarted();
  return FServer && FServer->RemoveSession(SessionID);
}

// ---- server hooks -----------------------------------------------------------------------------------

void TNOXEngineInstance::ServerSessionEvent(TNOXServerSessionEventType EventType,
                                            TNOXServerSessionSource& SessionManager) {
  // Without a handler nothing is copied and the session's user object stays as it is.
  if (!FOnServerSessionEvent.Handler) return;
  TNOXServerSession Session;
  Session.ID = SessionManager.Handle();
  Session.Name = SessionManager.Name();
  Session.Description = SessionManager.Description();
  Session.UserName = SessionManager.CurrentUserName();
  Session.ProcessName = SessionManager.ProcessName();
  Session.Created = SessionManager.Created();
  // Connection details are read only from user sessions. Any other session is reported as
  // connected, and its remaining fields keep their defaults.
  if (SessionManager.IsUserSession()) {
    Session.LastConnected = SessionManager.LastConnected();
    Session.Connected = SessionManager.Connected();
    Session.Encrypted = SessionManager.Encrypted();
    Session.Address = SessionManager.Address();
  } else {
    Session.Connected = true;
  }
  // The handler gets the session's user object and may replace it. The value is written back
  // afterwards, so the next event of the same session sees it; if the handler raises, the old one
  // stays.
  void* UserObject = SessionManager.UserObject();
  FOnServerSessionEvent.Handler(FOnServerSessionEvent.Sender, EventType, Session, UserObject);
  SessionManager.SetUserObject(UserObject);
}

bool TNOXEngineInstance::ServerSessionLogin(const String& UserName, const String& UserPassword,
                                            const String& ProcessName, int32_t ThreadID, int64_t ReleaseNumber,
                                            int32_t BuildNumber) {
  // Logins are allowed unless a handler says otherwise, so an engine without a handler adds no
  // check of its own here.
  bool AllowLogin = true;
  if (FOnServerSessionLogin.Handler)
    FOnServerSessionLogin.Handler(FOnServerSessionLogin.Sender, UserName, UserPassword, ProcessName, ThreadID,
                                  ReleaseNumber, BuildNumber, AllowLogin);
  return AllowLogin;
}

void TNOXEngineInstance::ServerProcedure(TNOXServerProcedureCall& Procedure) {
  if (!FOnServerProcedure.Handler) return;
  // The handler works on this wrapper rather than on the engine's call object, so its output
  // parameters have to be handed back explicitly.
  TNOXServerProcedure Wrapper(Procedure);
  FOnServerProcedure.Handler(FOnServerProcedure.Sender, Wrapper);
  // Reached only when the handler returns normally; an exception leaves the output parameters
  // unreturned.
  Wrapper.ReturnOutputParams();
}

void TNOXEngineInstance::ServerTrace(const TNOXServerTraceSession& Session, const TNOXCommsTrace& Trace) {
  // Tested first, so no record is built when nobody listens.
  if (!FOnServerTrace.Handler) return;
  TNOXServerTrace Record;
  Record.SessionVersion = Session.Version;
  Record.SessionBuild = Session.Build;
  Record.SessionType = Session.Type;
  Record.SessionAddress = Session.Address;
  Record.SessionProcessName = Session.ProcessName;
  Record.SessionName = Session.Name;
  Record.SessionDescription = Session.Description;
  Record.SessionThreadID = Session.ThreadID;
  Record.SessionEncrypted = Session.Encrypted;
  // Adds the part taken from the trace itself; the lines above supply only the session's identity.
  FillTraceRecord(Trace, Record);
  FOnServerTrace.Handler(FOnServerTrace.Sender, Record);
}

// ---- session base -----------------------------------------------------------------------------------

TNOXSessionBase::TNOXSessionBase(TComponent* AOwner) : TComponent(AOwner) {
  // A session created while no engine component exists joins no list, so FindSession will not find
  // it later either.
  if (TNOXEngineInstance* Instance = TNOXEngine::Instance()) Instance->AddSession(this);
}

TNOXSessionBase::~TNOXSessionBase() {
  // The instance is looked up again, as it may have gone since the session was created.
  if (TNOXEngineInstance* Instance = TNOXEngine::Instance()) Instance->RemoveSession(this);
}

// ---- engine component -------------------------------------------------------------------------------

TNOXEngine::TNOXEngine(TComponent* AOwner) : TComponent(AOwner) {
  // All engine components share one instance: the first creates it and later ones only raise the
  // count. A setting made through one component is therefore seen through the others.
  if (!FInstance) {
    FInstance = new TNOXEngineInstance();
  } else if (IsDesigning() && FEngineCount == 1) {
    // A fresh engine on a designer starts from the defaults.
    FInstance->SetActive(false);
    // Only after the stop above, because SetDefaults may have to change the engine type, which a
    // started engine refuses.
    FInstance->SetDefaults();
  }
  ++FEngineCount;
}

TNOXEngine::~TNOXEngine() {
  // Handlers assigned through this component belong to its owner, which is going too.
  if (FInstance) FInstance->ForgetSender(this);
  // With two components, the first to go leaves the count at 1 and the engine running; the second
  // brings it to 0 and frees the instance.
  if (--FEngineCount == 0) {
    // Kept reachable while it frees the remaining sessions, which unregister through it.
    delete FInstance;
    FInstance = nullptr;
  }
}

void TNOXEngine::SetSessionFactory(TNOXSessionFactory Factory) { GSessionFactory = std::move(Factory); }

bool TNOXEngine::Active() const { return Inst().GetActive(); }

void TNOXEngine::SetActive(bool Value) {
  // While properties are being loaded, the wish to be active is only remembered. The engine is
  // stopped meanwhile, so that setters loaded after this one are not refused; Loaded then applies
  // the remembered value.
  if (IsLoading()) {
    FStreamedActive = Value;
    Inst().SetActive(false);
    return;
  }
  Inst().SetActive(Value);
}

void TNOXEngine::Loaded() {
  TComponent::Loaded();
  const bool Value = FStreamedActive;
  // Cleared before the start is tried, so a failed start leaves no old request behind.
  FStreamedActive = false;
  try {
    Inst().SetActive(Value);
  } catch (...) {
    // In a designer the failure is reported and loading goes on, so the component can still be
    // opened and corrected. In a running program it is raised.
    if (!IsDesigning()) throw;
    HandleApplicationException(this);
  }
}

String TNOXEngine::EngineVersion() const {
  const TNOXEngineManager& Manager = Inst().Handle();
  return FormatCurrency(Manager.Version(), 2) + u" Build " + IntegerToStr(Manager.BuildNumber());
}

String TNOXEngine::GetTempTablesPath() const { return Inst().Handle().Environment().TempDirectory(); }

// The pattern of most setters: an equal value returns before the check and is accepted even on a
// started engine, while a real change raises there and leaves the field as it was.
void TNOXEngine::SetRefused(bool& Field, bool Value) {
  if (Field == Value) return;
  Inst().CheckNotStarted();
  Field = Value;
}

void TNOXEngine::SetRefused(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  Inst().CheckNotStarted();
  Field = Value;
}

void TNOXEngine::SetRefused(String& Field, const String& Value) {
  if (Field == Value) return;
  Inst().CheckNotStarted();
  Field = Value;
}

// Too small a value is raised to Minimum without an error. A session timeout of 20 becomes max(20,
// 60) = 60, and if the field already holds 60 this counts as no change.
void TNOXEngine::SetAtLeast(int32_t& Field, int32_t Value, int32_t Minimum) {
  SetRefused(Field, std::max(Value, Minimum));
}

// An empty value is ignored, so an extension cannot be cleared. A missing leading dot is added:
// "Cat" is stored as ".Cat", while ".Cat" is stored unchanged.
void TNOXEngine::SetExtension(String& Field, const String& Value) {
  if (Value.empty() || Value == Field) return;
  Inst().CheckNotStarted();
  Field = Value.front() == u'.' ? Value : u"." + Value;
}

// Compares with case but without trailing spaces, so a value that differs only in trailing spaces
// counts as unchanged and the stored text stays.
void TNOXEngine::SetSecret(String& Field, const String& Value) {
  if (SameTextCaseSensitive(TrimRightChar(Field, u' '), TrimRightChar(Value, u' '))) return;
  Inst().CheckNotStarted();
  Field = Value;
}

void TNOXEngine::SetUseLocalSessionEngineSettings(bool Value) { SetRefused(Inst().FUseLocalSessionEngineSettings, Value); }
void TNOXEngine::SetSignature(const String& Value) { SetSecret(Inst().FSignature, Value); }
void TNOXEngine::SetEncryptionPassword(const String& Value) { SetSecret(Inst().FEncryptionPassword, Value); }
void TNOXEngine::SetLargeFileSupport(bool Value) { SetRefused(Inst().FLargeFileSupport, Value); }
void TNOXEngine::SetExclusiveFileAccess(bool Value) { SetRefused(Inst().FExclusiveFileAccess, Value); }

void TNOXEngine::SetCharacterSet(TNOXCharacterSet Value) {
  if (Inst().FCharacterSet == Value) return;
  Inst().CheckNotStarted();
  Inst().FCharacterSet = Value;
}

void TNOXEngine::SetStandardNullBehavior(bool Value) { SetRefused(Inst().FStandardNullBehavior, Value); }
void TNOXEngine::SetConfigMemory(bool Value) { SetRefused(Inst().FConfigMemory, Value); }
void TNOXEngine::SetConfigPath(const String& Value) { SetRefused(Inst().FConfigPath, Value); }
void TNOXEngine::SetConfigName(const String& Value) { SetRefused(Inst().FConfigName, Value); }
void TNOXEngine::SetConfigExtension(const String& Value) { SetExtension(Inst().FConfigExtension, Value); }
void TNOXEngine::SetLockExtension(const String& Value) { SetExtension(Inst().FLockExtension, Value); }
void TNOXEngine::SetLogExtension(const String& Value) { SetExtension(Inst().FLogExtension, Value); }
void TNOXEngine::SetMaxLogFileSize(int32_t Value) { SetAtLeast(Inst().FMaxLogFileSize, Value, MinimumLogFileSize); }
// Masked before the comparison, so bits outside the known categories are neither stored nor taken
// for a change.
void TNOXEngine::SetLogCategories(TNOXLogCategories Value) { SetRefused(Inst().FLogCategories, Value & AllLogCategories); }
void TNOXEngine::SetCatalogName(const String& Value) { SetRefused(Inst().FCatalogName, Value); }
void TNOXEngine::SetCatalogExtension(const String& Value) { SetExtension(Inst().FCatalogExtension, Value); }
void TNOXEngine::SetBackupExtension(const String& Value) { SetExtension(Inst().FBackupExtension, Value); }
void TNOXEngine::SetUpdateExtension(const String& Value) { SetExtension(Inst().FUpdateExtension, Value); }
void TNOXEngine::SetTableExtension(const String& Value) { SetExtension(Inst().FTableExtension, Value); }
void TNOXEngine::SetTableIndexExtension(const String& Value) { SetExtension(Inst().FTableIndexExtension, Value); }
void TNOXEngine::SetTableBlobExtension(const String& Value) { SetExtension(Inst().FTableBlobExtension, Value); }
void TNOXEngine::SetTablePublishExtension(const String& Value) { SetExtension(Inst().FTablePublishExtension, Value); }
void TNOXEngine::SetShowUserPasswords(bool Value) { SetRefused(Inst().FShowUserPasswords, Value); }
void TNOXEngine::SetShowDatabaseCatalogInfo(bool Value) { SetRefused(Inst().FShowDatabaseCatalogInfo, Value); }
void TNOXEngine::SetCacheModules(bool Value) { SetRefused(Inst().FCacheModules, Value); }

void TNOXEngine::SetIndexCacheBudgetMB(int32_t Value) {
  // Unlike the settings with a minimum, a value out of range raises instead of being adjusted.
  // This is tested first, so it raises the range message on a started engine too.
  if (Value < 0 || Value > MaxIndexCacheBudgetMB)
    DatabaseError(FormatMsg(IndexCacheBudgetInvalidMsg, {IntegerToStr(MaxIndexCacheBudgetMB), IntegerToStr(Value)}));
  SetRefused(Inst().FIndexCacheBudgetMB, Value);
}
void TNOXEngine::SetServerName(const String& Value) { SetRefused(Inst().FServerName, Value); }
void TNOXEngine::SetServerDescription(const String& Value) { SetRefused(Inst().FServerDescription, Value); }
void TNOXEngine::SetServerAddress(const String& Value) { SetRefused(Inst().FServerAddress, Value); }
void TNOXEngine::SetServerPort(int32_t Value) { SetRefused(Inst().FServerPort, Value); }
void TNOXEngine::SetServerThreadCacheSize(int32_t Value) { SetAtLeast(Inst().FServerThreadCacheSize, Value, 1); }
void TNOXEngine::SetServerEncryptionPassword(const String& Value) { SetSecret(Inst().FServerEncryptionPassword, Value); }
void TNOXEngine::SetServerEncryptedOnly(bool Value) { SetRefused(Inst().FServerEncryptedOnly, Value); }
void TNOXEngine::SetServerSessionTimeout(int32_t Value) { SetAtLeast(Inst().FServerSessionTimeout, Value, 60); }
void TNOXEngine::SetServerDeadSessionInterval(int32_t Value) { SetAtLeast(Inst().FServerDeadSessionInterval, Value, 30); }
void TNOXEngine::SetServerDeadSessionExpiration(int32_t Value) {
  SetAtLeast(Inst().FServerDeadSessionExpiration, Value, 10);
}
void TNOXEngine::SetServerMaxDeadSessions(int32_t Value) { SetAtLeast(Inst().FServerMaxDeadSessions, Value, 1); }

void TNOXEngine::SetServerAuthorizedAddresses(const std::vector<String>& Value) {
  // The lists are compared element by element and in order, so the same addresses in another order
  // count as a change.
  if (Inst().FServerAuthorizedAddresses == Value) return;
  Inst().CheckNotStarted();
  Inst().FServerAuthorizedAddresses = Value;
}

void TNOXEngine::SetServerBlockedAddresses(const std::vector<String>& Value) {
  if (Inst().FServerBlockedAddresses == Value) return;
  Inst().CheckNotStarted();
  Inst().FServerBlockedAddresses = Value;
}

void TNOXEngine::SetServerRunJobs(bool Value) { SetRefused(Inst().FServerRunJobs, Value); }

void TNOXEngine::SetServerJobCategory(const String& Value) {
  // A change of case alone is ignored, and the stored spelling stays.
  if (SameTextIgnoreCase(Inst().FServerJobCategory, Value)) return;
  Inst().CheckNotStarted();
  Inst().FServerJobCategory = Value;
}

// Can be changed while the engine runs: the value goes straight to the server if there is one.
// Otherwise it is only kept, and CreateEngineManager passes it to the next server.
void TNOXEngine::SetServerTrace(bool Value) {
  Inst().FServerTrace = Value;
  if (Inst().FServer) Inst().FServer->SetTracing(Value);
}

void TNOXEngine::SetTempTablesPath(const String& Value) { SetRefused(Inst().FTempTablesPath, Value); }

}  // namespace nox
