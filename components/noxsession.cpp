// The session component: settings, connecting and disconnecting, names and auto-sessions, the
// database list, listings, store copies and the remote-only operations.
#include "noxsession.h"

#include <algorithm>
#include <mutex>

#include "noxcommsmgr.h"
#include "noxcomperror.h"
#include "noxcursor.h"
#include "noxdatabase.h"
#include "noxdatetime.h"
#include "noxformat.h"
#include "noxmixedsession.h"
#include "noxnavigate.h"
#include "noxquery.h"
#include "noxscript.h"
#include "noxsessionmgr.h"
#include "noxstreamwrapper.h"
#include "noxstring.h"
#include "noxtracerecord.h"

namespace nox {

namespace {

// Runs a local or remote engine session for an application and looks after the database components
// that use it. Setters store values in fields; Connect hands these to a new session manager held
// in FHandle, opens it and logs in, while Disconnect closes the databases first and that manager
// last. Some settings are refused while the session is open, others are passed straight on to the
// running manager. Callbacks from the manager reach the application's event handlers through the
// Do methods, and engine failures are turned into component errors with RaiseComponentError.
// FDatabases is shared state guarded by FDatabaseSection.
constexpr char16_t ClosedSessionMsg[] = u"Cannot perform this operation on a closed session";
constexpr char16_t OpenSessionMsg[] = u"Cannot perform this operation on an open session";
constexpr char16_t OpenAutoSessionMsg[] = u"Cannot perform this operation on the open auto-session";
constexpr char16_t SessionNameExistsMsg[] = u"Session name '%s' already exists";
constexpr char16_t SessionNameMissingMsg[] = u"Session name is missing";
constexpr char16_t RemoteWithServerMsg[] = u"Cannot connect a remote session with the server engine";
constexpr char16_t OnlyAutoSessionMsg[] = u"The open auto-session can be the only open session";
constexpr char16_t AutoSessionExistsMsg[] = u"This auto-session already exists";
constexpr char16_t RequiresRemoteMsg[] = u"This method requires a remote session";

// One dialog serves all sessions of the program. The function-local static is built on first use,
// so SetRemoteLoginDialog also works when it is called during static initialisation of another
// unit.
TNOXRemoteLoginDialog& RemoteLoginDialog() {
  static TNOXRemoteLoginDialog Dialog;
  return Dialog;
}

// For code that cannot go on without an engine. The dereference relies on DatabaseError not
// returning; code that can do without an engine, such as the constructor, tests
// TNOXEngine::Instance() itself.
TNOXEngineInstance& EngineInstance() {
  TNOXEngineInstance* Instance = TNOXEngine::Instance();
  if (!Instance) DatabaseError(EngineNotStartedMsg);
  return *Instance;
}

// Trailing spaces and case do not count, leading spaces do: "Sales " matches "SALES", but " Sales"
// does not.
bool SameName(StringView A, StringView B) {
  return SameTextIgnoreCase(TrimRightChar(A, u' '), TrimRightChar(B, u' '));
}

// A session component of Owner other than Except; with AutoOnly only one whose AutoSessionName is on.
TNOXSession* OwnerSession(TComponent* Owner, const TNOXSession* Except, bool AutoOnly) {
  // A session without an owner has no siblings to conflict with, so the auto-session rules do not
  // apply to it.
  if (!Owner) return nullptr;
  for (int32_t I = 0; I < Owner->ComponentCount(); ++I) {
    auto* Session = dynamic_cast<TNOXSession*>(Owner->Components(I));
    if (Session && Session != Except && (!AutoOnly || Session->AutoSessionName())) return Session;
  }
  return nullptr;
}

// Sorts Names as a sorted string list of the class library does: without regard to case.
void SortNames(std::vector<String>& Names) {
  // Names that differ just in case compare as equal, so their order among themselves is
  // unspecified. Duplicates stay in the list.
  std::sort(Names.begin(), Names.end(),
            [](const String& A, const String& B) { return CompareTextIgnoreCase(A, B) < 0; });
}

// Takes Object out of Registry (when it holds it) and frees it.
void FreeFromRegistry(TNOXHandleObjects& Registry, TNOXHandleObject* Object) {
  // The object leaves the registry before it is deleted, so the registry is not left with a
  // pointer to freed memory. Object must not be used after this call.
  Registry.RemoveObject(Object, false);
  delete Object;
}

}  // namespace

// Runs SQL and appends one name per row to Names, without clearing or sorting it, so that
// ListQueryNames can gather several queries into one list. If reading fails midway, the names read
// so far remain in Names; the callers therefore collect into a local vector and hand it over when
// all has worked.
void AppendNameColumns(TNOXDatabaseManager& Database, StringView SQL, std::vector<String>& Names) {
  TNOXStatementManager* Statement = Database.PrepareStatement(String(SQL));
  TNOXCursor* Cursor = nullptr;
  try {
    Statement->SetWantLiveResult(true);
    Cursor = Statement->Execute();
    // A statement that gives no cursor adds no names; the statement itself is still freed below.
    if (Cursor) {
      std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
      for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        // The name is taken from index 1 of the row's values whatever the column is called, so a
        // query passed in must deliver the name at that position.
        Names.push_back(Row->Values()[1].AsString());
      }
    }
  } catch (...) {
    // The cursor goes before the statement that produced it, here as on the normal path. Cursor is
    // still null when PrepareStatement has succeeded but Execute has failed, hence the test.
    if (Cursor) FreeFromRegistry(Database.Cursors(), Cursor);
    FreeFromRegistry(Database.StatementManagers(), Statement);
    throw;
  }
  if (Cursor) FreeFromRegistry(Database.Cursors(), Cursor);
  FreeFromRegistry(Database.StatementManagers(), Statement);
}

namespace {

// The server's version "2.25" from fixed point with four decimals: at least two decimals.
String VersionText(int64_t Version) {
  // Adding 10000 keeps the leading zeros of the decimals, and substr(1) drops the added digit. For
  // 20500 the remainder 500 becomes "10500", then "0500", and trimming zeros down to two digits
  // gives "05", so the result is "2.05". 22500 gives "2.25" and 20000 gives "2.00".
  String Decimals = LargeIntToStr(Version % 10000 + 10000).substr(1);
  while (Decimals.size() > 2 && Decimals.back() == u'0') Decimals.pop_back();
  // The whole part comes from integer division, so the formula expects a version that is not
  // negative.
  return LargeIntToStr(Version / 10000) + u"." + Decimals;
}

}  // namespace

void SetRemoteLoginDialog(TNOXRemoteLoginDialog Dialog) { RemoteLoginDialog() = std::move(Dialog); }

// ---- life -------------------------------------------------------------------------------------------------

TNOXSession::TNOXSession(TComponent* AOwner) : TNOXSessionBase(AOwner) {
  // An auto-session must be the sole session of its owner, so a second session is refused as soon
  // as it is constructed. SetAutoSessionName checks the same rule from the other side.
  if (OwnerSession(AOwner, this, true)) DatabaseError(AutoSessionExistsMsg);
  static std::once_flag FactorySet;
  // The first session built registers how the engine makes sessions of its own; these have no
  // owner. call_once keeps the registration to a single run even when several threads construct
  // their first session together.
  std::call_once(FactorySet, [] { TNOXEngine::SetSessionFactory([] { return new TNOXSession(nullptr); }); });
  TNOXEngineInstance* Engine = TNOXEngine::Instance();
  // Without an engine instance the fields keep the defaults of their declarations. Otherwise the
  // engine's values are copied once here, so a later change to the engine does not reach a session
  // that already exists.
  if (!Engine) return;
  FCharacterSet = Engine->FCharacterSet;
  FLocalLargeFileSupport = Engine->FLargeFileSupport;
  FLocalStandardNullBehavior = Engine->FStandardNullBehavior;
  FLocalSignature = Engine->FSignature;
  FLocalEncryptionPassword = Engine->FEncryptionPassword;
  FLocalConfigMemory = Engine->FConfigMemory;
  FLocalConfigPath = Engine->FConfigPath;
  FLocalConfigName = Engine->FConfigName;
  FLocalConfigExtension = Engine->FConfigExtension;
  FLocalLockExtension = Engine->FLockExtension;
  FLocalLogExtension = Engine->FLogExtension;
  FLocalMaxLogFileSize = Engine->FMaxLogFileSize;
  FLocalLogCategories = Engine->FLogCategories;
  FLocalCatalogName = Engine->FCatalogName;
  FLocalCatalogExtension = Engine->FCatalogExtension;
  FLocalBackupExtension = Engine->FBackupExtension;
  FLocalUpdateExtension = Engine->FUpdateExtension;
  FLocalTableExtension = Engine->FTableExtension;
  FLocalTableIndexExtension = Engine->FTableIndexExtension;
  FLocalTableBlobExtension = Engine->FTableBlobExtension;
  FLocalTablePublishExtension = Engine->FTablePublishExtension;
  FLocalTempTablesPath = Engine->FTempTablesPath;
  FLocalShowUserPasswords = Engine->FShowUserPasswords;
  FLocalShowDatabaseCatalogInfo = Engine->FShowDatabaseCatalogInfo;
  FLocalCacheModules = Engine->FCacheModules;
  // The remote settings start from the same engine signature and password as the local ones, but
  // are fields of their own and can be set apart from them afterwards.
  FRemoteSignature = Engine->FSignature;
  FRemoteEncryptionPassword = Engine->FEncryptionPassword;
}

TNOXSession::~TNOXSession() {
  try {
    if (Connected()) Disconnect();
  } catch (...) {
    // A destructor cannot raise; Disconnect has freed the session manager already.
  }
  // Owned database components use the database list: free them while it still exists.
  DestroyComponents();
  std::vector<TNOXDatabase*> Remaining;
  {
    // The list is copied under the lock and walked outside it, because a notified database may
    // take itself out of FDatabases, which would invalidate an iteration over the list itself.
    TSectionGuard Lock(FDatabaseSection);
    Remaining = FDatabases;
  }
  // These databases belong to other owners and outlive the session, so they must be told to drop
  // their pointer to it.
  for (TNOXDatabase* Database : Remaining) Database->Notification(this, TOperation::opRemove);
  // Gives the auto-session number back so that it can be allocated again. When the engine instance
  // has gone first, there is nothing to give it back to.
  if (FAutoSessionName && TNOXEngine::Instance()) TNOXEngine::Instance()->FreeSessionNumber(FSessionNumber);
}

String TNOXSession::EngineVersion() const { return u"2.25 Build 5"; }

// ---- connecting ---------------------------------------------------------------------------------------------

void TNOXSession::SetConnected(bool Value) {
  // While the component is being loaded its other properties may not be set yet, so the wish to
  // connect is just remembered; Loaded carries it out.
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  // Asking for the present state does nothing, so the connect and disconnect events are not fired
  // again.
  if (Value == Connected()) return;
  if (Value)
    Connect();
  else
    Disconnect();
}

void TNOXSession::Loaded() {
  TComponent::Loaded();
  try {
    // The owner's databases get the session name before the connection is opened, as they find
    // their session by that name.
    if (FAutoSessionName) SetOwnerSessionNames();
    if (FStreamedConnected) SetConnected(true);
    FStreamedConnected = false;
  } catch (...) {
    // The remembered wish is cleared on failure as well, so that a later Loaded does not try to
    // connect again. In the designer the error is shown instead of raised, so the form being
    // loaded can still be opened.
    FStreamedConnected = false;
    if (!IsDesigning()) throw;
    HandleApplicationException(this);
  }
}

// Checks, opens and announces a connection. The inner try turns engine errors into component
// errors; an exception from the AfterConnect handler passes it by unchanged, but the outer try
// still undoes the connection. Failures before the outer try, such as a missing name or an
// exception from BeforeConnect, leave without a call of Disconnect because no session manager has
// been made yet.
void TNOXSession::Connect() {
  TNOXEngineInstance& Engine = EngineInstance();
  if (Engine.FEngineType == etServer && FSessionType == stRemote) DatabaseError(RemoteWithServerMsg);
  Engine.SetActive(true);
  DoBeforeConnect();
  // Tested after the BeforeConnect event, so that its handler can still supply the name.
  if (FSessionName.empty()) DatabaseError(SessionNameMissingMsg);
  try {
    try {
      CreateAndOpenHandle();
    } catch (...) {
      RaiseComponentError();
    }
    DoAfterConnect();
  } catch (...) {
    // The connect's own failure is the one to report, not one raised while cleaning up.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Builds the session manager, passes it the stored settings, opens it and logs in, in that order.
// FHandle is assigned first, so when a later step throws, Connect's call of Disconnect finds the
// manager there and frees it.
void TNOXSession::CreateAndOpenHandle() {
  TNOXEngineInstance& Engine = EngineInstance();
  TNOXEngineManager& EngineManager = Engine.Handle();
  // FSessionType decides the class of the manager, and the casts in ApplyLocalSettings and
  // ApplyRemoteSettings depend on that match. It holds for the whole connection because
  // SetSessionType is refused while the session is open. A remote manager is made for the host
  // name, or for the address when the host is empty.
  if (FSessionType == stLocal)
    FHandle = std::make_unique<TNOXMixedSessionManager>(&EngineManager, false, true);
  else
    FHandle = CreateRemoteSessionManager(&EngineManager, false, FRemoteHost.empty() ? FRemoteAddress : FRemoteHost);
  TNOXSessionManager& Manager = *FHandle;
  Manager.SetKeepTablesOpen(FKeepTablesOpen);
  Manager.SetRowLockProtocol(static_cast<TNOXRowLockProtocol>(FRecordLockProtocol));
  Manager.SetRowLockRetries(FRecordLockRetryCount);
  Manager.SetRowLockWait(FRecordLockWaitTime);
  Manager.SetDetectRowChanges(FRecordChangeDetection);
  Manager.SetFlushWrites(FForceBufferFlush);
  Manager.SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
  if (FSessionType == stLocal) {
    // The session's own local settings count just when the engine asks for them with this flag;
    // otherwise the FLocal fields are not passed on.
    if (Engine.FUseLocalSessionEngineSettings) ApplyLocalSettings(Manager);
  } else {
    ApplyRemoteSettings(Manager);
  }
  Manager.Open(UniqueProcessText(EngineManager), FSessionName, FSessionDescription);
  // Set before Login, which may need the callback to ask for a user name and password. Capturing
  // this is sound because the component owns the manager through FHandle.
  Manager.OnLogin = [this](bool& Handled, String& UserName, String& Password, bool& Continue) {
    LoginCallback(Handled, UserName, Password, Continue);
  };
  Manager.Login(FLoginUser, FLoginPassword);
}

void TNOXSession::ApplyLocalSettings(TNOXSessionManager& Manager) {
  TNOXEngineManagerSettings& Settings = dynamic_cast<TNOXLocalSessionManager&>(Manager).LocalSettings();
  Settings.SetCharacterSet(FCharacterSet);
  Settings.SetSignature(FLocalSignature);
  Settings.SetEncryptionPassword(FLocalEncryptionPassword);
  // One password serves both purposes in a local session: encryption of stored data and of
  // communication. A remote session sets the communication password alone.
  Settings.SetCommsEncryptionPassword(FLocalEncryptionPassword);
  Settings.SetLargeFileSupport(FLocalLargeFileSupport);
  Settings.SetStandardNullBehavior(FLocalStandardNullBehavior);
  Settings.SetConfigMemory(FLocalConfigMemory);
  Settings.SetConfigPath(FLocalConfigPath);
  Settings.SetConfigName(FLocalConfigName);
  Settings.SetConfigExtension(FLocalConfigExtension);
  Settings.SetLockExtension(FLocalLockExtension);
  Settings.SetLogExtension(FLocalLogExtension);
  Settings.SetMaximumLogFileSize(FLocalMaxLogFileSize);
  // The mask drops bits that are not known log categories, so a stored value with extra bits does
  // not reach the engine.
  Settings.SetLogCategories(FLocalLogCategories & AllLogCategories);
  Settings.SetCatalogName(FLocalCatalogName);
  Settings.SetCatalogExtension(FLocalCatalogExtension);
  Settings.SetBackupExtension(FLocalBackupExtension);
  Settings.SetUpdateExtension(FLocalUpdateExtension);
  // The component speaks of table files where the engine speaks of rows: the table extension
  // becomes the row extension, and the index, blob and publish extensions follow the same mapping.
  Settings.SetRowExtension(FLocalTableExtension);
  Settings.SetIndexExtension(FLocalTableIndexExtension);
  Settings.SetBlobExtension(FLocalTableBlobExtension);
  Settings.SetPublishExtension(FLocalTablePublishExtension);
  Settings.SetTempTablesPath(FLocalTempTablesPath);
  Settings.SetShowPasswords(FLocalShowUserPasswords);
  Settings.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
  Settings.SetCacheModuleDLLs(FLocalCacheModules);
}

void TNOXSession::ApplyRemoteSettings(TNOXSessionManager& Manager) {
  // The cast to a reference throws std::bad_cast if the manager is not a remote one, so this may
  // be called for stRemote sessions alone.
  auto& Remote = dynamic_cast<TNOXRemoteSessionBase&>(Manager);
  TNOXEngineManagerSettings& Settings = Remote.RemoteSettings();
  Settings.SetCharacterSet(FCharacterSet);
  Remote.SetCompression(FRemoteCompression);
  Settings.SetSignature(FRemoteSignature);
  Remote.SetEncrypted(FRemoteEncryption);
  Settings.SetCommsEncryptionPassword(FRemoteEncryptionPassword);
  // Host and address are both passed on, although CreateAndOpenHandle has already picked one of
  // them to choose the manager.
  Remote.SetHost(FRemoteHost);
  Remote.SetAddress(FRemoteAddress);
  Remote.SetPort(FRemotePort);
  Remote.SetService(FRemoteService);
  Remote.SetTracing(FRemoteTrace);
  Remote.SetConnectionTimeout(FRemoteConnectionTimeout);
  Remote.SetPing(FRemotePing);
  Remote.SetPingInterval(FRemotePingInterval);
  Remote.SetTimeout(FRemoteTimeout);
  // The callbacks below route the manager's notices to the Do methods, which test whether the
  // application has set a handler. That test is made at each call, so a handler assigned after
  // connecting takes effect at once.
  Remote.OnSendProgress = [this](int32_t NumBytes, int32_t PercentDone) { DoRemoteSendProgress(NumBytes, PercentDone); };
  Remote.OnReceiveProgress = [this](int32_t NumBytes, int32_t PercentDone) {
    DoRemoteReceiveProgress(NumBytes, PercentDone);
  };
  Remote.OnTrace = [this](TNOXCommsTrace& Trace) { DoRemoteTrace(Trace); };
  Remote.OnTimeout = [this](bool& StayConnected) { StayConnected = DoRemoteTimeout(); };
  // Handled tells the manager whether the application has answered; without a handler it is false
  // and the other two flags keep the manager's values.
  Remote.OnReconnect = [this](bool& Handled, bool& Continue, bool& StopAsking) {
    Handled = DoRemoteReconnect(Continue, StopAsking);
  };
}

// The session's own OnLogin handler takes precedence over the program-wide dialog. With neither
// present Handled goes back as false and Continue is left as it came.
void TNOXSession::LoginCallback(bool& Handled, String& UserName, String& Password, bool& Continue) {
  Handled = true;
  if (OnLogin)
    OnLogin(this, UserName, Password, Continue);
  else if (RemoteLoginDialog())
    Continue = RemoteLoginDialog()(UserName, Password);
  else
    Handled = false;
}

// Closes databases, logs out and closes the manager, carrying on after a failure and keeping the
// first one to raise at the end. AfterDisconnect is therefore fired even when a step has failed.
// Connect also calls this to clean up after a failed attempt, so FHandle may be empty here.
void TNOXSession::Disconnect() {
  DoBeforeDisconnect();
  std::exception_ptr Failure;
  CloseDatabases(Failure);
  if (FHandle) {
    // The component ends disconnected whatever the session manager reports.
    std::unique_ptr<TNOXSessionManager> Manager = std::move(FHandle);
    // Logout and Close each have a try of their own, so that Close still runs when Logout throws,
    // for instance because the connection is already lost.
    for (auto Step : {&TNOXSessionManager::Logout, &TNOXSessionManager::Close}) {
      try {
        ((*Manager).*Step)();
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
    }
  }
  DoAfterDisconnect();
  if (!Failure) return;
  try {
    // Rethrowing lets the type of the stored exception decide: an engine abort ends silently,
    // anything else becomes a component error.
    std::rethrow_exception(Failure);
  } catch (const ENOXAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

void TNOXSession::CloseDatabases(std::exception_ptr& Failure) {
  TSectionGuard Lock(FDatabaseSection);
  // Walks backwards, since deleting a temporary database takes entries out of the list. Closing
  // one may remove more than one entry: with three databases, if the step at index 2 leaves a
  // single entry, index 1 is skipped by the test below and index 0 is still handled.
  for (size_t I = FDatabases.size(); I-- > 0;) {
    if (I >= FDatabases.size()) continue;
    TNOXDatabase* Database = FDatabases[I];
    try {
      if (Database->Temporary())
        delete Database;
      else
        Database->Close();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
      // Its database manager goes with the session manager: the component must not keep it.
      try {
        Database->DoDisconnect();
      } catch (...) {
      }
    }
  }
}

// Connects on demand, unlike ConnectedHandle, which raises an error on a closed session. The
// pointer stays owned by the component and is invalid after Disconnect.
TNOXSessionManager* TNOXSession::Handle() {
  if (!Connected()) SetConnected(true);
  return FHandle.get();
}

String TNOXSession::CurrentUser() { return FHandle ? FHandle->CurrentUserName() : String(); }

// Gives 0 for a local session and for a closed one, as RemoteHandle is null in both cases.
int32_t TNOXSession::CurrentRemoteID() {
  TNOXRemoteSessionBase* Remote = RemoteHandle();
  return Remote ? Remote->ServerHandle() : 0;
}

TNOXSessionManager& TNOXSession::ConnectedHandle() {
  if (!FHandle) DatabaseError(ClosedSessionMsg);
  return *FHandle;
}

// dynamic_cast passes a null pointer through, so a closed session and a local one look alike here.
// Callers that must tell them apart call ConnectedHandle first.
TNOXRemoteSessionBase* TNOXSession::RemoteHandle() { return dynamic_cast<TNOXRemoteSessionBase*>(FHandle.get()); }

void TNOXSession::CheckDisconnected() {
  if (Connected()) DatabaseError(OpenSessionMsg);
}

// ---- events ---------------------------------------------------------------------------------------------------

void TNOXSession::DoBeforeConnect() {
  if (BeforeConnect) BeforeConnect(this);
}

void TNOXSession::DoAfterConnect() {
  if (AfterConnect) AfterConnect(this);
}

void TNOXSession::DoBeforeDisconnect() {
  if (BeforeDisconnect) BeforeDisconnect(this);
}

void TNOXSession::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}

bool TNOXSession::DoRemoteTimeout() {
  // Without a handler the answer is not to stay connected.
  bool StayConnected = false;
  if (OnRemoteTimeout) OnRemoteTimeout(this, StayConnected);
  return StayConnected;
}

bool TNOXSession::DoRemoteReconnect(bool& Continue, bool& StopAsking) {
  // The result says whether a handler was asked, not whether to reconnect; that answer travels in
  // Continue.
  if (!OnRemoteReconnect) return false;
  OnRemoteReconnect(this, Continue, StopAsking);
  return true;
}

void TNOXSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
}

void TNOXSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
}

void TNOXSession::DoRemoteTrace(const TNOXCommsTrace& Trace) {
  if (!OnRemoteTrace) return;
  // A record of this call's own: the ping timer's thread reports its traces while the
  // application's thread may report those of its requests.
  TNOXRemoteTrace Record;
  FillTraceRecord(Trace, Record);
  OnRemoteTrace(this, Record);
}

bool TNOXSession::DoProgress(int32_t PercentDone) {
  // Without a handler, or with one that leaves the flag alone, the operation goes on.
  bool Continue = true;
  if (OnProgress) OnProgress(this, PercentDone, Continue);
  return Continue;
}

void TNOXSession::DoStatusMessage(StringView Msg) {
  if (OnStatusMessage) OnStatusMessage(this, String(Msg));
}

void TNOXSession::DoLogMessage(StringView Msg) {
  if (OnLogMessage) OnLogMessage(this, String(Msg));
}

// ---- names -------------------------------------------------------------------------------------------------

void TNOXSession::SetSessionName(const String& Value) {
  // Setting the present name again is accepted even on an open session or an auto-session, because
  // this test comes before the checks.
  if (Value == FSessionName) return;
  // The name of an auto-session is generated, so the application may not set it.
  // UpdateAutoSessionName raises the flag to get its own name past this check.
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(OpenAutoSessionMsg);
  CheckDisconnected();
  // An empty name is stored without looking for duplicates, so several sessions may be unnamed;
  // Connect refuses to open one. A name that is not empty needs a started engine, as
  // EngineInstance raises an error without one.
  if (!Value.empty()) {
    TNOXSessionBase* Holder = EngineInstance().FindSession(Value);
    if (Holder && Holder != this) DatabaseError(FormatMsg(SessionNameExistsMsg, {Value}));
  }
  FSessionName = Value;
}

void TNOXSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckDisconnected();
    if (OwnerSession(Owner(), this, false)) DatabaseError(OnlyAutoSessionMsg);
    const String OldName = FSessionName;
    // The number is taken and the flag set before the name is built, because the name contains the
    // number and SetName tests the flag. If naming fails, the call with false below gives the
    // number back and clears the flag, and the old name is then written directly to the field.
    FSessionNumber = EngineInstance().AllocSessionNumber();
    FAutoSessionName = true;
    try {
      UpdateAutoSessionName();
    } catch (...) {
      // A name that cannot be had leaves the session as it was.
      SetAutoSessionName(false);
      FSessionName = OldName;
      throw;
    }
  } else {
    // Turning the feature off keeps the generated name; it just becomes an ordinary one that can
    // be changed. The number is set to -1 to show that none is held.
    if (TNOXEngineInstance* Engine = TNOXEngine::Instance()) Engine->FreeSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TNOXSession::SetName(const String& Value) {
  TNOXSessionBase::SetName(Value);
  // The generated name contains the component's name, so it must follow a renaming. On an open
  // session SetSessionName refuses the change.
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TNOXSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // Numbers count from 0 but names from 1: component "Session1" with number 0 becomes
    // "Session1_1". The flag is lowered on both ways out, since leaving it raised would let the
    // application rename an auto-session.
    SetSessionName(Name() + u"_" + LargeIntToStr(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  SetOwnerSessionNames();
}

void TNOXSession::SetOwnerSessionNames() {
  TComponent* Holder = Owner();
  if (!Holder) return;
  // Databases of the same owner take this session's name whatever name they had before. Names that
  // differ just in case are left alone, which avoids a needless change on a database that is
  // already attached.
  for (int32_t I = 0; I < Holder->ComponentCount(); ++I)
    if (auto* Database = dynamic_cast<TNOXDatabase*>(Holder->Components(I)))
      if (!SameTextIgnoreCase(Database->SessionName(), FSessionName)) Database->SetSessionName(FSessionName);
}

void TNOXSession::Notification(TComponent* AComponent, TOperation Operation) {
  TNOXSessionBase::Notification(AComponent, Operation);
  // For a component that is not a database the cast gives null, which RemoveDatabase ignores.
  if (Operation == TOperation::opRemove) RemoveDatabase(dynamic_cast<TNOXDatabase*>(AComponent));
}

// ---- settings ------------------------------------------------------------------------------------------------

template <class T>
void TNOXSession::SetRefused(T& Field, const T& Value) {
  // An unchanged value passes even on an open session; a real change is refused until the session
  // is closed. The setters built on this serve settings that are handed over when the manager is
  // created.
  if (Field == Value) return;
  CheckDisconnected();
  Field = Value;
}

void TNOXSession::SetExtension(String& Field, const String& Value) {
  // An empty extension is ignored, so the present one cannot be cleared. A missing dot is added:
  // "lck" is stored as ".lck", while ".lck" stays as it is.
  if (Value.empty()) return;
  SetRefused(Field, Value.front() == u'.' ? Value : u"." + Value);
}

void TNOXSession::SetSecret(String& Field, const String& Value) {
  // Trailing spaces do not count in signatures and passwords. A value that differs from the stored
  // one just by them is taken as unchanged and is not stored; case does count.
  if (TrimRightChar(Field, u' ') == TrimRightChar(Value, u' ')) return;
  SetRefused(Field, Value);
}

template <class T>
void TNOXSession::SetApplied(T& Field, const T& Value, const std::function<void(TNOXSessionManager&)>& Apply) {
  // For settings that may change during a connection. The comparison comes before the assignment,
  // which would hide the change. The field is stored even without a manager, and
  // CreateAndOpenHandle passes it on at the next connect.
  const bool Changed = Field != Value;
  Field = Value;
  if (Changed && FHandle) {
    try {
      Apply(*FHandle);
    } catch (...) {
      RaiseComponentError();
    }
  }
}

template <class T>
void TNOXSession::SetRemoteApplied(T& Field, const T& Value, bool Changed,
                                   const std::function<void(TNOXRemoteSessionBase&)>& Apply) {
  // Changed is worked out by the caller, since the field is overwritten here before it is used. On
  // a local or closed session the value is just stored for the next remote connection.
  Field = Value;
  TNOXRemoteSessionBase* Remote = RemoteHandle();
  if (Changed && Remote) {
    try {
      Apply(*Remote);
    } catch (...) {
      RaiseComponentError();
    }
  }
}

void TNOXSession::SetSessionDescription(const String& Value) { SetRefused(FSessionDescription, Value); }
void TNOXSession::SetKeepTablesOpen(bool Value) { SetRefused(FKeepTablesOpen, Value); }
void TNOXSession::SetForceBufferFlush(bool Value) { SetRefused(FForceBufferFlush, Value); }

void TNOXSession::SetRecordLockProtocol(TNOXRecordLockProtocol Value) {
  SetApplied(FRecordLockProtocol, Value,
             [Value](TNOXSessionManager& M) { M.SetRowLockProtocol(static_cast<TNOXRowLockProtocol>(Value)); });
}

void TNOXSession::SetRecordLockRetryCount(int32_t Value) {
  // A negative count is stored as 0, and the lambda passes on this adjusted value so that field
  // and manager agree.
  const int32_t Stored = std::max(Value, 0);
  SetApplied(FRecordLockRetryCount, Stored, [Stored](TNOXSessionManager& M) { M.SetRowLockRetries(Stored); });
}

void TNOXSession::SetRecordLockWaitTime(int32_t Value) {
  const int32_t Stored = std::max(Value, 0);
  SetApplied(FRecordLockWaitTime, Stored, [Stored](TNOXSessionManager& M) { M.SetRowLockWait(Stored); });
}

void TNOXSession::SetRecordChangeDetection(bool Value) {
  SetApplied(FRecordChangeDetection, Value, [Value](TNOXSessionManager& M) { M.SetDetectRowChanges(Value); });
}

void TNOXSession::SetLoginUser(const String& Value) { SetRefused(FLoginUser, Value); }
void TNOXSession::SetLoginPassword(const String& Value) { SetRefused(FLoginPassword, Value); }
// Values below 100 are raised to 100, so setting 50 stores 100. The limit is applied before the
// comparison, so 50 counts as unchanged when 100 is already stored and is then accepted on an open
// session.
void TNOXSession::SetProgressTimeInterval(int32_t Value) { SetRefused(FProgressTimeInterval, std::max(Value, 100)); }
void TNOXSession::SetSessionType(TNOXSessionType Value) { SetRefused(FSessionType, Value); }
void TNOXSession::SetCharacterSet(TNOXCharacterSet Value) { SetRefused(FCharacterSet, Value); }
void TNOXSession::SetLocalSignature(const String& Value) { SetSecret(FLocalSignature, Value); }
void TNOXSession::SetLocalEncryptionPassword(const String& Value) { SetSecret(FLocalEncryptionPassword, Value); }
void TNOXSession::SetLocalLargeFileSupport(bool Value) { SetRefused(FLocalLargeFileSupport, Value); }
void TNOXSession::SetLocalStandardNullBehavior(bool Value) { SetRefused(FLocalStandardNullBehavior, Value); }
void TNOXSession::SetLocalConfigMemory(bool Value) { SetRefused(FLocalConfigMemory, Value); }
void TNOXSession::SetLocalConfigPath(const String& Value) { SetRefused(FLocalConfigPath, Value); }
void TNOXSession::SetLocalConfigName(const String& Value) { SetRefused(FLocalConfigName, Value); }
void TNOXSession::SetLocalConfigExtension(const String& Value) { SetExtension(FLocalConfigExtension, Value); }
void TNOXSession::SetLocalLockExtension(const String& Value) { SetExtension(FLocalLockExtension, Value); }
void TNOXSession::SetLocalLogExtension(const String& Value) { SetExtension(FLocalLogExtension, Value); }
void TNOXSession::SetLocalMaxLogFileSize(int32_t Value) { SetRefused(FLocalMaxLogFileSize, Value); }
void TNOXSession::SetLocalLogCategories(TNOXLogCategories Value) { SetRefused(FLocalLogCategories, Value); }
void TNOXSession::SetLocalCatalogName(const String& Value) { SetRefused(FLocalCatalogName, Value); }
void TNOXSession::SetLocalCatalogExtension(const String& Value) { SetExtension(FLocalCatalogExtension, Value); }
void TNOXSession::SetLocalBackupExtension(const String& Value) { SetExtension(FLocalBackupExtension, Value); }
void TNOXSession::SetLocalUpdateExtension(const String& Value) { SetExtension(FLocalUpdateExtension, Value); }
void TNOXSession::SetLocalTableExtension(const String& Value) { SetExtension(FLocalTableExtension, Value); }
void TNOXSession::SetLocalTableIndexExtension(const String& Value) { SetExtension(FLocalTableIndexExtension, Value); }
void TNOXSession::SetLocalTableBlobExtension(const String& Value) { SetExtension(FLocalTableBlobExtension, Value); }
void TNOXSession::SetLocalTablePublishExtension(const String& Value) {
  SetExtension(FLocalTablePublishExtension, Value);
}
void TNOXSession::SetLocalTempTablesPath(const String& Value) { SetRefused(FLocalTempTablesPath, Value); }
void TNOXSession::SetLocalShowUserPasswords(bool Value) { SetRefused(FLocalShowUserPasswords, Value); }
void TNOXSession::SetLocalShowDatabaseCatalogInfo(bool Value) { SetRefused(FLocalShowDatabaseCatalogInfo, Value); }
void TNOXSession::SetLocalCacheModules(bool Value) { SetRefused(FLocalCacheModules, Value); }

void TNOXSession::SetRemoteCompression(int32_t Value) {
  // Limits the level to 0 to 9: 12 becomes 9 and -1 becomes 0. An open remote session takes the
  // new level at once.
  const int32_t Stored = std::clamp(Value, 0, 9);
  SetRemoteApplied(FRemoteCompression, Stored, Stored != FRemoteCompression,
                   [Stored](TNOXRemoteSessionBase& R) { R.SetCompression(Stored); });
}

void TNOXSession::SetRemoteSignature(const String& Value) { SetSecret(FRemoteSignature, Value); }
void TNOXSession::SetRemoteEncryption(bool Value) { SetRefused(FRemoteEncryption, Value); }
void TNOXSession::SetRemoteEncryptionPassword(const String& Value) { SetSecret(FRemoteEncryptionPassword, Value); }
void TNOXSession::SetRemoteHost(const String& Value) { SetRefused(FRemoteHost, Value); }
void TNOXSession::SetRemoteAddress(const String& Value) { SetRefused(FRemoteAddress, Value); }
void TNOXSession::SetRemotePort(int32_t Value) { SetRefused(FRemotePort, Value); }
void TNOXSession::SetRemoteService(const String& Value) { SetRefused(FRemoteService, Value); }

void TNOXSession::SetRemoteTrace(bool Value) {
  SetRemoteApplied(FRemoteTrace, Value, Value != FRemoteTrace, [Value](TNOXRemoteSessionBase& R) { R.SetTracing(Value); });
}

void TNOXSession::SetRemoteConnectionTimeout(int32_t Value) {
  const int32_t Stored = std::max(Value, 1);
  SetRemoteApplied(FRemoteConnectionTimeout, Stored, Stored != FRemoteConnectionTimeout,
                   [Stored](TNOXRemoteSessionBase& R) { R.SetConnectionTimeout(Stored); });
}

void TNOXSession::SetRemotePing(bool Value) {
  SetRemoteApplied(FRemotePing, Value, Value != FRemotePing, [Value](TNOXRemoteSessionBase& R) { R.SetPing(Value); });
}

void TNOXSession::SetRemotePingInterval(int32_t Value) {
  const int32_t Stored = std::max(Value, 30);
  SetRemoteApplied(FRemotePingInterval, Stored, Value != FRemotePingInterval,
                   [Stored](TNOXRemoteSessionBase& R) { R.SetPingInterval(Stored); });
}

void TNOXSession::SetRemoteTimeout(int32_t Value) {
  // The smallest value kept is 60. Setting 30 while 60 is stored is no change, so the running
  // session is not called.
  const int32_t Stored = std::max(Value, 60);
  SetRemoteApplied(FRemoteTimeout, Stored, Stored != FRemoteTimeout,
                   [Stored](TNOXRemoteSessionBase& R) { R.SetTimeout(Stored); });
}

// ---- database components ---------------------------------------------------------------------------------

int32_t TNOXSession::DatabaseCount() {
  // The lock covers this one read; another thread may change the list before a following
  // GetDatabase.
  TSectionGuard Lock(FDatabaseSection);
  return static_cast<int32_t>(FDatabases.size());
}

TNOXDatabase* TNOXSession::GetDatabase(int32_t Index) {
  TSectionGuard Lock(FDatabaseSection);
  // Index must lie in 0 to DatabaseCount() - 1, as the vector access does no range check.
  return FDatabases[static_cast<size_t>(Index)];
}

void TNOXSession::AddDatabase(TNOXDatabase* Database) {
  TSectionGuard Lock(FDatabaseSection);
  FDatabases.push_back(Database);
}

void TNOXSession::RemoveDatabase(TNOXDatabase* Database) {
  if (!Database) return;
  TSectionGuard Lock(FDatabaseSection);
  auto It = std::find(FDatabases.begin(), FDatabases.end(), Database);
  // A database that is not in the list is ignored, so a removal may be reported more than once.
  if (It != FDatabases.end()) FDatabases.erase(It);
}

TNOXDatabase* TNOXSession::FindDatabase(const String& Name) {
  TSectionGuard Lock(FDatabaseSection);
  for (TNOXDatabase* Database : FDatabases)
    if (SameName(Database->DatabaseName(), Name)) return Database;
  return nullptr;
}

// Finds a database of this session by name, or makes a temporary one, opens it and counts a
// reference. Each successful call needs a matching CloseDatabase, which may delete a temporary
// database.
TNOXDatabase* TNOXSession::OpenDatabase(const String& DatabaseName) {
  SetConnected(true);
  TNOXDatabase* Database = FindDatabase(DatabaseName);
  TNOXDatabase* Made = nullptr;
  try {
    if (!Database) {
      // Made is set just for a database created here, so that a failed Open deletes this one but
      // leaves an existing component of the application alone. The reference is added after Open,
      // so a failure leaves no count behind.
      Made = Database = new TNOXDatabase(this);
      Database->SetTemporary(true);
      Database->SetDatabaseName(DatabaseName);
      Database->SetDatabase(DatabaseName);
      Database->SetKeepConnection(FKeepConnections);
    }
    Database->Open();
  } catch (...) {
    delete Made;
    throw;
  }
  Database->AddReference();
  return Database;
}

void TNOXSession::CloseDatabase(TNOXDatabase* Database) {
  if (!Database) return;
  Database->ReleaseReference();
  // Other users or the keep-connection setting hold the database open. A temporary one kept this
  // way stays in the list with no references until DropConnections or Disconnect deletes it.
  if (Database->RefCount() > 0 || Database->KeepConnection()) return;
  if (!Database->Temporary())
    Database->Close();
  else if (!Database->IsDestroying())
    delete Database;
}

void TNOXSession::DropConnections() {
  TSectionGuard Lock(FDatabaseSection);
  // Goes backwards and checks the index again for the same reason as CloseDatabases: a delete can
  // shorten the list. Databases that are still referenced and those of the application are kept.
  for (size_t I = FDatabases.size(); I-- > 0;) {
    if (I >= FDatabases.size()) continue;
    TNOXDatabase* Database = FDatabases[I];
    if (Database->Temporary() && Database->RefCount() == 0) delete Database;
  }
}

// Lists the database components attached to this session without connecting; GetDatabases reads
// the databases known to the engine instead. Sorting is done after the lock is released.
void TNOXSession::GetDatabaseNames(std::vector<String>& List) {
  std::vector<String> Names;
  {
    TSectionGuard Lock(FDatabaseSection);
    for (TNOXDatabase* Database : FDatabases) Names.push_back(Database->DatabaseName());
  }
  SortNames(Names);
  List = std::move(Names);
}

std::vector<String> TNOXSession::TakeRecoveryNotices() {
  return FHandle ? FHandle->TakeRecoveryNotices() : std::vector<String>();
}

void TNOXSession::GetDatabases(std::vector<String>& List) {
  List.clear();
  // Connects if need be. This stands outside the try because Connect already turns its failures
  // into component errors.
  TNOXSessionManager* Manager = Handle();
  std::vector<String> Names;
  try {
    TNOXDatabaseManager* Configuration = Manager->OpenDatabase(u"Configuration", ltShared);
    try {
      AppendNameColumns(*Configuration, u"SELECT * FROM Databases", Names);
    } catch (...) {
      // The Configuration database is closed on both paths, as it was opened directly on the
      // manager and no database component will close it.
      Manager->CloseDatabase(Configuration);
      throw;
    }
    Manager->CloseDatabase(Configuration);
  } catch (...) {
    RaiseComponentError();
  }
  SortNames(Names);
  List = std::move(Names);
}

void TNOXSession::ListQueryNames(const String& DatabaseName, std::initializer_list<StringView> Queries,
                                 std::vector<String>& List) {
  List.clear();
  // Takes a reference that the CloseDatabase calls below return, one on each way out. The inner
  // try translates the engine's error while the database is still there; the outer one closes it
  // and passes the error on.
  TNOXDatabase* Database = OpenDatabase(DatabaseName);
  std::vector<String> Names;
  try {
    try {
      for (StringView SQL : Queries) AppendNameColumns(*Database->Handle(), SQL, Names);
    } catch (...) {
      RaiseComponentError();
    }
  } catch (...) {
    CloseDatabase(Database);
    throw;
  }
  CloseDatabase(Database);
  SortNames(Names);
  List = std::move(Names);
}

void TNOXSession::GetTableNames(const String& DatabaseName, std::vector<String>& List) {
  // Tables and views end up in one sorted list with nothing to tell them apart.
  ListQueryNames(DatabaseName, {u"SELECT * FROM Information.Tables", u"SELECT * FROM Information.Views"}, List);
}

void TNOXSession::GetStoredProcNames(const String& DatabaseName, std::vector<String>& List) {
  ListQueryNames(DatabaseName, {u"SELECT * FROM Information.Procedures", u"SELECT * FROM Information.Functions"},
                 List);
}

// ---- SQL on the Configuration database -------------------------------------------------------------------------

int32_t TNOXSession::Execute(const String& SQL, TParams* Params, TNOXQuery* Query) {
  Open();
  return ExecuteSQL(SQL, Params, Query, FSessionName, u"Configuration", {OnProgress, OnStatusMessage, OnLogMessage});
}

// ---- store files and CRC ------------------------------------------------------------------------------------

void TNOXSession::RunStoreCopy(const std::function<void(TNOXSessionManager& Manager)>& Copy) {
  // Runs Copy with the manager's progress and status callbacks tied to the application's handlers
  // for that time. Unlike Handle, this does not connect: a closed session raises an error.
  TNOXSessionManager& Manager = ConnectedHandle();
  // The manager is asked for progress just when the application has a handler for it.
  Manager.SetWantProgress(static_cast<bool>(OnProgress));
  if (OnProgress) Manager.OnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = DoProgress(PercentDone); };
  Manager.SetWantStatusMessages(static_cast<bool>(OnStatusMessage));
  if (OnStatusMessage) Manager.OnStatusMessage = [this](StringView Msg) { DoStatusMessage(Msg); };
  Manager.SetWantLogMessages(false);
  auto Unbind = [&Manager] {
    Manager.OnProgress = nullptr;
    Manager.OnStatusMessage = nullptr;
  };
  try {
    Copy(Manager);
  } catch (...) {
    // The callbacks must be taken off before RaiseComponentError leaves the method, or later work
    // on the same manager would still report to these handlers.
    Unbind();
    RaiseComponentError();
  }
  Unbind();
}

void TNOXSession::SaveStoreFileToStream(const String& StoreName, const String& FileName, TNOXStream& DestStream) {
  TNOXStreamWrapper Wrapper(DestStream);
  RunStoreCopy([&](TNOXSessionManager& Manager) { Manager.SaveStoreFileToStream(StoreName, FileName, Wrapper); });
}

void TNOXSession::SaveStreamToStoreFile(const String& StoreName, const String& FileName, TNOXStream& SourceStream) {
  TNOXStreamWrapper Wrapper(SourceStream);
  RunStoreCopy([&](TNOXSessionManager& Manager) { Manager.SaveStreamToStoreFile(StoreName, FileName, Wrapper); });
}

uint32_t TNOXSession::CalculateCRC32ForStream(TNOXStream& Stream) {
  // The checksum needs nothing from the session manager, but a closed session is refused as in the
  // store copies.
  ConnectedHandle();
  TNOXStreamWrapper Wrapper(Stream);
  try {
    return Wrapper.CalculateCRC32(0);
  } catch (...) {
    // RaiseComponentError must not return: this function has no value to give after a failure.
    // AskRemote relies on the same.
    RaiseComponentError();
  }
}

// ---- remote-only operations ---------------------------------------------------------------------------------

void TNOXSession::CallRemoteProcedure(const String& NameOfProcedure) {
  // Checked first so that a closed session is reported as closed; RemoteHandle is null for it too
  // and would lead to the message that a remote session is required.
  ConnectedHandle();
  TNOXRemoteSessionBase* Remote = RemoteHandle();
  if (!Remote) DatabaseError(RequiresRemoteMsg);
  Remote->OnProgress = [this](int32_t PercentDone, bool& Continue) { Continue = DoProgress(PercentDone); };
  Remote->OnStatusMessage = [this](StringView Msg) { DoStatusMessage(Msg); };
  Remote->OnLogMessage = [this](StringView Msg) { DoLogMessage(Msg); };
  auto Unbind = [Remote] {
    Remote->OnProgress = nullptr;
    Remote->OnStatusMessage = nullptr;
    Remote->OnLogMessage = nullptr;
  };
  try {
    // The parameters travel through the manager's values: FRemoteParams is copied in, the call
    // runs, and the output values are copied back. When the call throws, the copy back is skipped
    // and FRemoteParams keeps what it held.
    SaveParamsToValues(FRemoteParams, Remote->ParamValues());
    Remote->CallServerProcedure(NameOfProcedure);
    LoadOutputParamsFromValues(FRemoteParams, Remote->ParamValues());
  } catch (...) {
    Unbind();
    RaiseComponentError();
  }
  Unbind();
}

// Runs Query on the connected remote session; Fallback for a local session or an engine abort.
template <class T, class TQuery>
static T AskRemote(TNOXRemoteSessionBase* Remote, T Fallback, TQuery&& Query) {
  // T is deduced from Fallback, which is why callers pass String() or 0.0: the query's result is
  // converted to that type. Fallback is also the answer after an abort, so a caller cannot tell
  // that case from a local session.
  if (!Remote) return Fallback;
  try {
    return Query(*Remote);
  } catch (const ENOXAbortException&) {
    return Fallback;
  } catch (...) {
    RaiseComponentError();
  }
}

String TNOXSession::GetRemoteServerVersion() {
  ConnectedHandle();
  return AskRemote(RemoteHandle(), String(), [](TNOXRemoteSessionBase& R) {
    // A server version of 22500 with build 5 reads "2.25 Build 5", the same form as EngineVersion.
    return VersionText(R.ServerEngineVersion()) + u" Build " + LargeIntToStr(R.ServerEngineBuild());
  });
}

double TNOXSession::GetRemoteDateTime() {
  ConnectedHandle();
  // A result of 0 means that no server time was had, from a local session or after an abort; the
  // UTC variant behaves the same.
  return AskRemote(RemoteHandle(), 0.0, [](TNOXRemoteSessionBase& R) { return R.GetRemoteDateTime(); });
}

double TNOXSession::GetRemoteUTCDateTime() {
  ConnectedHandle();
  return AskRemote(RemoteHandle(), 0.0, [](TNOXRemoteSessionBase& R) { return R.GetRemoteUTCDateTime(); });
}

String TNOXSession::GetRemoteServerName() {
  ConnectedHandle();
  return AskRemote(RemoteHandle(), String(), [](TNOXRemoteSessionBase& R) { return R.GetRemoteServerName(); });
}

String TNOXSession::GetRemoteServerDescription() {
  ConnectedHandle();
  return AskRemote(RemoteHandle(), String(), [](TNOXRemoteSessionBase& R) { return R.GetRemoteServerDescription(); });
}

// ---- scripts -----------------------------------------------------------------------------------------------

void TNOXSession::ExecuteScript(const String& SQL, TParams* Params, TNOXScript* Script) {
  // Called for its effect of connecting the session; the script is then run by session name, so
  // the returned pointer is not needed.
  Handle();
  ExecuteScriptOn(SessionName(), u"Configuration", SQL, Params, Script, {OnProgress, OnStatusMessage, OnLogMessage});
}

}  // namespace nox
