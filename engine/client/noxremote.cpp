// The remote session manager: working objects, connection, handshake, reconnection, the request
// pattern with its one reconnect, server callbacks and the ping timer.
#include "noxremote.h"

#include <algorithm>

#include "noxcompressmgr.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxlocalcache.h"
#include "noxparam.h"
#include "noxsocket.h"
#include "noxsqllanguage.h"
#include "noxstring.h"
#include "noxthread.h"

namespace nox {

void StartRemoteSessions() {
  SetRemoteSessionFactory([](TNOXEngineManager* EngineManager, bool AcquireLock) {
    return std::unique_ptr<TNOXRemoteSessionBase>(
        std::make_unique<TNOXRemoteSessionManager>(EngineManager, AcquireLock));
  });
}

// ---- settings and comms manager --------------------------------------------------------------------

TNOXRemoteSessionEngineManagerSettings::TNOXRemoteSessionEngineManagerSettings(TNOXEngineManager* EngineManager,
                                                                               TNOXRemoteSessionManager* SessionManager)
    : TNOXEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

void TNOXRemoteSessionEngineManagerSettings::CheckEngineClosed(StringView OperationName) {
  if (FSessionManager->Opened()) RaiseEngineOpenError(OperationName);
}

TNOXRemoteCommsManager::TNOXRemoteCommsManager(TNOXEnvironment* EnvironmentToUse,
                                               TNOXRemoteSessionManager* SessionManagerToUse,
                                               TNOXCompressionManager* CompressionManagerToUse,
                                               TNOXEngineManagerSettings* SettingsToUse)
    : TNOXCommsManager(EnvironmentToUse, SettingsToUse, CompressionManagerToUse),
      FSessionManager(SessionManagerToUse) {}

void TNOXRemoteCommsManager::DoTimeout(bool& StayConnected) {
  StayConnected = false;
  if (!InitializingConnection()) FSessionManager->DoTimeout(StayConnected);
}

void TNOXRemoteCommsManager::DoSendProgress(int64_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoSendProgress(NumBytes, PercentDone);
}

void TNOXRemoteCommsManager::DoReceiveProgress(int64_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoReceiveProgress(NumBytes, PercentDone);
}

void TNOXRemoteCommsManager::DoError(StringView Msg) {
  if (InitializingConnection()) FSessionManager->RaiseConnectError(Msg);
  FSessionManager->ConnectionLost(Msg, false);
}

void TNOXRemoteCommsManager::DoTrace(TNOXCommsTrace& Trace) { FSessionManager->DoTrace(Trace); }

// ---- helpers ----------------------------------------------------------------------------------------

namespace {

// A request of the pool, given back when it ends.
class TPooledRequest {
public:
  explicit TPooledRequest(TNOXCommsManager& Manager) : FManager(Manager), FRequest(Manager.GetNewRequest()) {}
  ~TPooledRequest() { FManager.PutRequest(std::move(FRequest)); }
  TPooledRequest(const TPooledRequest&) = delete;
  TPooledRequest& operator=(const TPooledRequest&) = delete;
  std::unique_ptr<TNOXCommsRequest>& Ptr() { return FRequest; }
  TNOXCommsRequest* operator->() { return FRequest.get(); }
  TNOXCommsRequest& operator*() { return *FRequest; }

private:
  TNOXCommsManager& FManager;
  std::unique_ptr<TNOXCommsRequest> FRequest;
};

}  // namespace

// ---- lifecycle ------------------------------------------------------------------------------------------

TNOXRemoteSessionManager::TNOXRemoteSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock)
    : TNOXRemoteSessionBase(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TNOXRemoteSessionEngineManagerSettings>(EngineManagerToUse, this)) {
  FSettings->Assign(&EngineManagerToUse->Settings());
  FParamValues = std::make_unique<TNOXParamValues>(FSettings->CharacterSet());
}

TNOXRemoteSessionManager::~TNOXRemoteSessionManager() {
  try {
    Close();
  } catch (...) {
    // Close raises nothing of its own; a destructor must not raise at all.
  }
}

void TNOXRemoteSessionManager::CheckOpen(int32_t Code) {
  if (FInitialized) return;
  TNOXCommsTrace Request;
  Request.FunctionCode = Code;
  throw ENOXException(ErrNotOpen, FormatMsg(MsgNotOpen, {TextSession, Name(), Request.FunctionName()}));
}

int32_t TNOXRemoteSessionManager::LockWaitCountFor(int32_t Timeout) {
  return std::max<int32_t>(1, (Timeout + Timeout / 10) / 10);
}

void TNOXRemoteSessionManager::Open(const String& SessionProcessName, const String& SessionName,
                                    const String& SessionDescription) {
  TNOXSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    InitializeRemoteSession();
    OpenConnection();
  } catch (...) {
    CloseConnection();
    TNOXSessionManager::Close();
    FinalizeRemoteSession();
    throw;
  }
}

void TNOXRemoteSessionManager::Close() {
  if (FPingTimer) FPingTimer->SetEnabled(false);
  if (FHeldFreeTimer) FHeldFreeTimer->SetEnabled(false);
  // A logged-in session logs out first (on a live connection only): the server then frees at once
  // what the session still holds, where a session that merely disconnected would keep its
  // transaction, locks and cursors until the dead-session sweep. Disconnected afterwards, nothing
  // more is sent for the objects freed here.
  Logout();
  CloseConnection();
  FreeOpenObjects();
  FLoggedIn = false;
  if (Opened()) TNOXSessionManager::Close();
  FinalizeRemoteSession();
}

void TNOXRemoteSessionManager::InitializeRemoteSession() {
  if (FInitialized) return;
  try {
    TNOXEnvironment& Environment = EngineManager()->Environment();
    FThreadID = Environment.ThreadID();
    FLockWaitCount = LockWaitCountFor(FTimeout);
    FSocket = std::make_unique<TNOXClientSocket>();
    FCompressionManager = std::make_unique<TNOXCompressionManager>();
    FCommsManager =
        std::make_unique<TNOXRemoteCommsManager>(&Environment, this, FCompressionManager.get(), FSettings.get());
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeout(FTimeout);
    FLanguage = std::make_unique<TNOXSQLLanguage>(*FSettings);
    FPingTimer = std::make_unique<TNOXThreadTimer>();
    FPingTimer->SetOnTimer([this](TNOXThreadTimer&) { PingTick(); });
    FHeldFreeTimer = std::make_unique<TNOXThreadTimer>();
    FHeldFreeTimer->SetInterval(HeldFreeInterval);
    FHeldFreeTimer->SetOnTimer([this](TNOXThreadTimer&) { HeldFreeTick(); });
    FInitialized = true;
  } catch (...) {
    FinalizeRemoteSession();
    throw;
  }
}

void TNOXRemoteSessionManager::FinalizeRemoteSession() noexcept {
  FCachedUpdatesManager.reset();
  FPingTimer.reset();
  FHeldFreeTimer.reset();
  FHeldFree = THeldFree();
  FLanguage.reset();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

void TNOXRemoteSessionManager::CloseConnection() noexcept {
  try {
    if (FCachedUpdatesManager) FCachedUpdatesManager->Close();
  } catch (...) {
    // The cache is private to this process; closing the connection goes on.
  }
  Disconnect();
}

void TNOXRemoteSessionManager::FreeOpenObjects() noexcept {
  int32_t Handle = 0;
  TNOXHandleObject* Object = nullptr;
  while (DatabaseManagers().NextObject(Handle, Object)) {
    auto* Database = static_cast<TNOXDatabaseManager*>(Object);
    CloseDatabase(Database);
  }
  Handle = 0;
  while (StoreManagers().NextObject(Handle, Object)) {
    auto* Store = static_cast<TNOXStoreManager*>(Object);
    CloseStore(Store);
  }
}

TNOXCachedUpdatesManager& TNOXRemoteSessionManager::CachedUpdatesManager() {
  if (!FCachedUpdatesManager) FCachedUpdatesManager = std::make_unique<TNOXCachedUpdatesManager>(EngineManager(), this);
  // The cache cursors read the cursor streams the server signs with the signature this session
  // shares with it.
  if (!FCachedUpdatesManager->Opened())
    FCachedUpdatesManager->CacheSession().LocalSettings().SetSignature(FSettings->Signature());
  FCachedUpdatesManager->Open();
  return *FCachedUpdatesManager;
}

// ---- properties ---------------------------------------------------------------------------------------

void TNOXRemoteSessionManager::SetEncrypted(bool Value) {
  if (!FConnected) FEncrypted = Value;
}

void TNOXRemoteSessionManager::SetCompression(int32_t Value) {
  FCompression = Value;
  if (FCommsManager) FCommsManager->SetCompression(Value);
}

void TNOXRemoteSessionManager::SetTimeout(int32_t Value) {
  FTimeout = Value;
  // An open session's lock waits follow too: a time-out set for a while and set back would
  // otherwise leave the session with the passing time-out's tries.
  FLockWaitCount = LockWaitCountFor(Value);
  if (FCommsManager) FCommsManager->SetTimeout(Value);
}

void TNOXRemoteSessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (Value)
    StartPing();
  else
    StopPing();
}

void TNOXRemoteSessionManager::SetPingInterval(int32_t Value) {
  if (Value == FPingInterval) return;
  FPingInterval = Value;
  StartPing();
}

int32_t TNOXRemoteSessionManager::CharacterSet() { return FSettings->CharacterSet(); }

String TNOXRemoteSessionManager::CurrentUserName() { return FLoggedIn ? FCurrentUserName : String(); }

uint32_t TNOXRemoteSessionManager::GetTicks() { return EngineManager()->Environment().TickCount(); }

uint32_t TNOXRemoteSessionManager::TicksBetween(uint32_t StartTicks, uint32_t EndTicks) const {
  return TNOXEnvironment::CalcElapsedTime(StartTicks, EndTicks);
}

String TNOXRemoteSessionManager::GetCollationName(int32_t ID) {
  return EngineManager()->Environment().GetCollationName(uint32_t(ID), CharacterSet());
}

// ---- connection ---------------------------------------------------------------------------------------

void TNOXRemoteSessionManager::RaiseConnectError(StringView Msg) {
  throw ENOXException(ErrConnect, FormatMsg(MsgConnect, {ServerName(), Msg}));
}

void TNOXRemoteSessionManager::ConnectionLost(StringView Msg, bool AbortOnly) {
  String Text = FormatMsg(MsgConnectionLost, {ServerName(), Msg});
  if (AbortOnly) throw ENOXAbortException(std::move(Text));
  Disconnect();
  throw ENOXException(ErrConnectionLost, std::move(Text));
}

void TNOXRemoteSessionManager::OpenSocket(bool WithConnectTimeout) {
  TNOXClientSocket& Socket = *FSocket;
  try {
    Socket.Close();
    Socket.SetPort(FPort);
    Socket.SetHost(FHost);
    Socket.SetAddress(FAddress);
    Socket.SetService(FService);
    if (WithConnectTimeout) Socket.SetConnectTimeout(FConnectionTimeout * 1000);
    Socket.Open();
  } catch (const Exception& E) {
    RaiseConnectError(E.Message());
  }
}

void TNOXRemoteSessionManager::Disconnect() {
  if (!FConnected) return;
  FConnected = false;
  FCommsManager->Close();
  try {
    FSocket->Close();
  } catch (...) {
    // A failing close still leaves the connection closed.
  }
}

void TNOXRemoteSessionManager::Handshake(int32_t Code, const TBodyWriter& Write, const TBodyReader& Read) {
  FCommsManager->Open(&FSocket->SocketWrapper());
  FConnected = true;
  FCommsManager->SetInitializingConnection(true);
  try {
    TPooledRequest Request(*FCommsManager);
    Request->StartWriting(Code);
    Write(Request->Stream(), ProtocolVersion);
    Request->FinishWriting();
    SendRequest(*Request, Code == rqConnectSession ? ServerName() : IntegerToStr(FServerHandle));
    if (!ReceiveReply(Request.Ptr())) ConnectionLost(RsnReceiveTimeout, false);
    CheckReply(*Request);
    Read(Request->Stream(), ProtocolVersion);
  } catch (...) {
    FCommsManager->SetInitializingConnection(false);
    Disconnect();
    throw;
  }
  FCommsManager->SetInitializingConnection(false);
}

void TNOXRemoteSessionManager::Connect() {
  if (FConnected) return;
  CheckOpen(rqConnectSession);
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  OpenSocket(true);
  TNOXConnectSessionRequest Request;
  Request.ClientVersion = EngineManager()->Version();
  Request.ClientBuild = EngineManager()->BuildNumber();
  Request.Encrypted = FCommsManager->Encrypted();
  Request.ProcessName = ProcessName();
  Request.SessionName = Name();
  Request.SessionDescription = Description();
  Request.ClientThreadID = FThreadID;
  Request.KeepTablesOpen = KeepTablesOpen();
  Request.RowLockProtocol = RowLockProtocol();
  Request.RowLockRetries = RowLockRetries();
  Request.RowLockWait = RowLockWait();
  Request.DetectRowChanges = DetectRowChanges();
  Request.FlushWrites = FlushWrites();
  Request.ProgressInterval = ProgressInterval();
  Request.ODBCVersion = ODBCVersion();
  TNOXConnectSessionReply Reply;
  Handshake(
      rqConnectSession, [&](TNOXMemoryStream& Body, int64_t Version) { Request.Write(Body, Version); },
      [&](TNOXMemoryStream& Body, int64_t Version) { Reply.Read(Body, Version); });
  FServerEngineVersion = Reply.ServerVersion;
  FServerEngineBuild = Reply.ServerBuild;
  FServerEngineType = Reply.ServerType;
  FServerHandle = Reply.SessionHandle;
  FServerUniqueID = Reply.UniqueID;
}

void TNOXRemoteSessionManager::ReconnectSession() {
  if (FConnected) return;
  OpenSocket(false);
  TNOXReconnectSessionRequest Request;
  Request.ClientVersion = EngineManager()->Version();
  Request.ClientBuild = EngineManager()->BuildNumber();
  Request.Encrypted = FCommsManager->Encrypted();
  Request.ProcessName = ProcessName();
  Request.SessionName = Name();
  Request.ClientThreadID = FThreadID;
  Request.SessionHandle = FServerHandle;
  Request.UniqueID = FServerUniqueID;
  // Written for the server's version: servers before 2.16 get no unique ID.
  const int64_t ServerVersion = FServerEngineVersion;
  Handshake(
      rqReconnectSession, [&](TNOXMemoryStream& Body, int64_t) { Request.Write(Body, ServerVersion); },
      [&](TNOXMemoryStream& Body, int64_t) { TNOXEmptyMessage().Read(Body, ServerVersion); });
}

void TNOXRemoteSessionManager::Reconnect() {
  if (FReconnectStopAsking) ConnectionLost(RsnReconnectCancelled, true);
  bool Continue = true;
  const bool Handled = FPinging || DoReconnect(Continue, FReconnectStopAsking);
  if (Handled) {
    if (!Continue) ConnectionLost(RsnReconnectCancelled, false);
    FReconnectStopAsking = false;
  }
  ReconnectSession();
}

void TNOXRemoteSessionManager::CheckConnected() {
  if (!FConnected) Reconnect();
}

// ---- the request pattern ----------------------------------------------------------------------------------

void TNOXRemoteSessionManager::SessionLock() {
  // A timer's tick holds the lock for one exchange at most (its receive gives up at the time-out):
  // the application waits for it to end, where another thread of its own refuses it the lock.
  while (!TryLock(uint32_t(FLockWaitCount), 10)) {
    if (FTicks.load() == 0) {
      Lock(uint32_t(FLockWaitCount), 10);
      break;
    }
  }
  FLockHolder = std::this_thread::get_id();
}

void TNOXRemoteSessionManager::SessionUnlock() {
  if (FLockHolder.load() != std::this_thread::get_id()) return;
  FLockHolder = std::thread::id();
  Unlock();
}

bool TNOXRemoteSessionManager::RequestOnlyReads(int32_t Code) {
  // Cursor positionings, searches and ranges; the server's name, description and clock.
  if ((Code >= rqFirstRow && Code <= rqCancelRange) || (Code >= rqGetServerName && Code <= rqGetServerUTCDateTime))
    return true;
  switch (Code) {
    case rqRefreshCursor:
    case rqReadBlob:
    case rqSetActiveIndex:
    case rqInitializeRow:
    case rqGetVariableNames:
    case rqGetVariableData:
    case rqListStoreFiles:
      return true;
    default:
      return false;
  }
}

void TNOXRemoteSessionManager::SendRequest(TNOXCommsRequest& Request, StringView TraceInfo) {
  FCommsManager->Send(Request);
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

bool TNOXRemoteSessionManager::ReceiveReply(TRequestPtr& Request) {
  for (;;) {
    bool StayConnected = false;
    FCommsManager->Receive(Request, StayConnected);
    if (!StayConnected) return false;
    Request->StartReading();
    if (FTracing) FCommsManager->TraceReply(*Request, u"");
    const int32_t Code = Request->ReadStream().Code();
    if (Code < cbLogin || Code > cbDebugCompletion) return true;
    AnswerCallback(*Request);
  }
}

void TNOXRemoteSessionManager::SendAndReceive(TRequestPtr& Request, int32_t Code, StringView TraceInfo) {
  try {
    SendRequest(*Request, TraceInfo);
  } catch (const ENOXException& E) {
    // Nothing reached the server: sending again cannot run the request twice.
    if (E.ErrorCode() != ErrConnectionLost) throw;
    Reconnect();
    SendRequest(*Request, TraceInfo);
  }
  bool Received = false;
  try {
    Received = ReceiveReply(Request);
  } catch (const ENOXException& E) {
    if (E.ErrorCode() != ErrConnectionLost) throw;
    if (!RequestOnlyReads(Code)) {
      // The request may have run on the server: it is not sent again, and the lost connection is
      // what the caller learns, also when the reconnect fails (the next operation tries again).
      try {
        Reconnect();
      } catch (const ENOXException&) {
      }
      throw;
    }
    Reconnect();
    SendRequest(*Request, TraceInfo);
    Received = ReceiveReply(Request);
  }
  if (!Received) ConnectionLost(RsnReceiveTimeout, false);
}

void TNOXRemoteSessionManager::CheckReply(TNOXCommsRequest& Request) {
  const int32_t Code = Request.ReadStream().Code();
  if (Code == 0) return;
  // An encrypted connection says no more than that the login failed.
  if (FCommsManager->Encrypted() && Code == ErrLoginFailed)
    throw ENOXException(ErrLoginFailed, FormatMsg(MsgLoginFailed, {RsnBadUserOrPassword}));
  TNOXErrorReply Error;
  Error.Read(Request.Stream(), FConnected && FServerEngineVersion != 0 ? FServerEngineVersion : ProtocolVersion);
  throw ENOXException(Code, Error.Message, Error.Line, Error.Column);
}

void TNOXRemoteSessionManager::GuardReply(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const ENOXException& E) {
    // A reply that breaks the protocol leaves the stream out of step: the connection is lost.
    if (E.ErrorCode() != ErrInvalidMessage) throw;
    ConnectionLost(E.ErrorMsg(), false);
  }
}

void TNOXRemoteSessionManager::ExchangeLocked(int32_t Code, StringView TraceInfo, const TBodyWriter& Write,
                                              const TBodyReader& Read) {
  TPooledRequest Request(*FCommsManager);
  Request->StartWriting(Code);
  if (Write) Write(Request->Stream(), FServerEngineVersion);
  Request->FinishWriting();
  SendAndReceive(Request.Ptr(), Code, TraceInfo);
  GuardReply([&] {
    CheckReply(*Request);
    if (Read) Read(Request->Stream(), FServerEngineVersion);
  });
}

void TNOXRemoteSessionManager::Exchange(int32_t Code, StringView TraceInfo, const TBodyWriter& Write,
                                        const TBodyReader& Read, int32_t ResultsOf) {
  CheckOpen(Code);
  TLockScope Lock(*this);
  CheckConnected();
  THeldFree Held = TakeHeldFree(ResultsOf);
  try {
    ExchangeLocked(Code, TraceInfo, Write, Read);
  } catch (...) {
    // The request may have failed before the server freed the earlier result.
    SendHeldFree(Held);
    throw;
  }
}

void TNOXRemoteSessionManager::FreeServerObject(int32_t Code, int32_t Handle, StringView TraceInfo) noexcept {
  try {
    if (!FInitialized || !FConnected) return;
    TLockScope Lock(*this);
    // Freeing the statement frees its results on the server too.
    THeldFree Held = TakeHeldFree(Code == rqFreeStatement ? Handle : 0);
    FreeServerObjectLocked(Code, Handle, TraceInfo);
  } catch (...) {
    // The server frees the object with the session in any case.
  }
}

void TNOXRemoteSessionManager::FreeServerObjectLocked(int32_t Code, int32_t Handle, StringView TraceInfo) noexcept {
  try {
    if (!FConnected) return;
    TPooledRequest Request(*FCommsManager);
    Request->StartWriting(Code);
    TNOXHandleRequest{Handle}.Write(Request->Stream(), FServerEngineVersion);
    Request->FinishWriting();
    SendRequest(*Request, TraceInfo);
    if (!ReceiveReply(Request.Ptr())) Disconnect();
  } catch (...) {
    // The server frees the object with the session in any case.
  }
}

void TNOXRemoteSessionManager::FreeResultCursor(int32_t Handle, int32_t Statement, StringView TraceInfo) noexcept {
  if (Statement == 0) {
    FreeServerObject(rqFreeCursor, Handle, TraceInfo);
    return;
  }
  try {
    if (!FInitialized || !FConnected) return;
    TLockScope Lock(*this);
    if (!FConnected) return;
    TakeHeldFree(0);
    FHeldFree = THeldFree{Handle, Statement, String(TraceInfo), std::chrono::steady_clock::now()};
    FHeldFreeTimer->SetEnabled(true);
  } catch (...) {
    // As a free that failed: the server frees the cursor with its statement or session.
  }
}

TNOXRemoteSessionManager::THeldFree TNOXRemoteSessionManager::TakeHeldFree(int32_t ResultsOf) {
  THeldFree Held = std::move(FHeldFree);
  FHeldFree = THeldFree();
  if (Held.Cursor == 0 || (ResultsOf != 0 && ResultsOf == Held.Statement)) return Held;
  SendHeldFree(Held);
  return THeldFree();
}

void TNOXRemoteSessionManager::SendHeldFree(THeldFree& Held) noexcept {
  if (Held.Cursor == 0) return;
  const int32_t Cursor = Held.Cursor;
  Held.Cursor = 0;
  FreeServerObjectLocked(rqFreeCursor, Cursor, Held.TraceInfo);
}

void TNOXRemoteSessionManager::Logout() {
  if (!FLoggedIn) return;
  StopPing();
  if (!FInitialized) return;
  try {
    TLockScope Lock(*this);
    // The server frees what the session holds with its logout.
    FHeldFree = THeldFree();
    try {
      // Only on a live connection, without reconnecting: the server ends a lost session itself.
      if (FConnected) {
        TPooledRequest Request(*FCommsManager);
        Request->StartWriting(rqLogout);
        Request->FinishWriting();
        SendRequest(*Request, FCurrentUserName);
        FLoggedIn = false;
      }
    } catch (...) {
      // Logging out ends disconnected whatever the server says.
    }
    Disconnect();
  } catch (...) {
    // Not even the lock: the session stays as it is, and raises nothing.
  }
}

// ---- callbacks ------------------------------------------------------------------------------------------

void TNOXRemoteSessionManager::RunUnlocked(const std::function<void()>& Event) {
  SessionUnlock();
  try {
    Event();
  } catch (...) {
    SessionLock();
    // The server waits for an answer that will not come: its next message would be read as the
    // reply of another request.
    Disconnect();
    throw;
  }
  SessionLock();
}

void TNOXRemoteSessionManager::SendAnswer(int32_t Code, const TBodyWriter& Write) {
  // A request of its own: the caller's request keeps its encoded body for a resend.
  TPooledRequest Answer(*FCommsManager);
  Answer->StartWriting(Code);
  Write(Answer->Stream(), FServerEngineVersion);
  Answer->FinishWriting();
  SendRequest(*Answer, u"");
}

void TNOXRemoteSessionManager::AnswerCallback(TNOXCommsRequest& Request) {
  TNOXMemoryStream& Body = Request.Stream();
  const int64_t Version = FServerEngineVersion;
  const auto AnswerBool = [this](bool Value) {
    SendAnswer(cbAnswer, [Value](TNOXMemoryStream& Out, int64_t V) { TNOXCallbackAnswer{Value}.Write(Out, V); });
  };
  switch (Request.ReadStream().Code()) {
    case cbLogin: {
      TNOXLoginCallback Callback;
      GuardReply([&] { Callback.Read(Body, Version); });
      TNOXLoginAnswer Answer{false, Callback.UserName, Callback.Password, Callback.Continue};
      RunUnlocked([&] { Answer.Handled = DoLogin(Answer.UserName, Answer.Password, Answer.Continue); });
      FCurrentUserName = Answer.UserName;
      SendAnswer(cbLoginAnswer, [&](TNOXMemoryStream& Out, int64_t V) { Answer.Write(Out, V); });
      break;
    }
    case cbProgress: {
      TNOXProgressCallback Callback;
      GuardReply([&] { Callback.Read(Body, Version); });
      bool Continue = true;
      RunUnlocked([&] { Continue = DoProgress(Callback.PercentDone); });
      AnswerBool(Continue);
      break;
    }
    case cbStatusMessage:
    case cbLogMessage: {
      const bool Status = Request.ReadStream().Code() == cbStatusMessage;
      TNOXMessageCallback Callback;
      GuardReply([&] { Callback.Read(Body, Version); });
      RunUnlocked([&] { Status ? DoStatusMessage(Callback.Value) : DoLogMessage(Callback.Value); });
      AnswerBool(true);
      break;
    }
    case cbDebugNotification: {
      TNOXDebugNotificationCallback Callback;
      GuardReply([&] { Callback.Read(Body, Version); });
      std::unique_ptr<ENOXException> Error;
      if (Callback.ErrorCode != 0)
        Error = std::make_unique<ENOXException>(Callback.ErrorCode, Callback.ErrorMessage, Callback.ErrorLine,
                                                Callback.ErrorColumn);
      RunUnlocked([&] { DebugNotification(Callback.LineNumber, Error.get(), false); });
      AnswerBool(true);
      break;
    }
    default: {
      TNOXDebugCompletionCallback Callback;
      GuardReply([&] { Callback.Read(Body, Version); });
      RunUnlocked([&] { DebugCompletion(Callback.Value); });
      AnswerBool(true);
      break;
    }
  }
}

// ---- events ------------------------------------------------------------------------------------------------

void TNOXRemoteSessionManager::DoTimeout(bool& StayConnected) {
  // A tick gives up quietly: the application's handler is not asked on the timer's thread.
  if (FPinging && FLockHolder.load() == std::this_thread::get_id())
    StayConnected = false;
  else if (OnTimeout)
    OnTimeout(StayConnected);
  else
    StayConnected = false;
}

void TNOXRemoteSessionManager::DoSendProgress(int64_t NumBytes, int32_t PercentDone) {
  if (!FPinging && OnSendProgress) OnSendProgress(int32_t(std::min<int64_t>(NumBytes, INT32_MAX)), PercentDone);
}

void TNOXRemoteSessionManager::DoReceiveProgress(int64_t NumBytes, int32_t PercentDone) {
  if (!FPinging && OnReceiveProgress) OnReceiveProgress(int32_t(std::min<int64_t>(NumBytes, INT32_MAX)), PercentDone);
}

void TNOXRemoteSessionManager::DoTrace(TNOXCommsTrace& Trace) {
  if (FPinging && FLockHolder.load() == std::this_thread::get_id()) {
    FPingTraces.push_back(Trace);
    return;
  }
  if (OnTrace) OnTrace(Trace);
}

bool TNOXRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  bool Handled = false;
  if (OnReconnect) OnReconnect(Handled, Continue, StopAsking);
  return Handled;
}

// ---- ping ---------------------------------------------------------------------------------------------------

void TNOXRemoteSessionManager::StartPing() {
  if (!FLoggedIn || !FPing || !FPingTimer) return;
  FPingTimer->SetInterval(uint32_t(std::max(FPingInterval, 1)) * 1000u);
  FPingTimer->SetEnabled(true);
}

void TNOXRemoteSessionManager::StopPing() {
  if (FLoggedIn && FPingTimer) FPingTimer->SetEnabled(false);
}

void TNOXRemoteSessionManager::PingTick() {
  QuietTick([this] {
    CheckConnected();
    TPooledRequest Request(*FCommsManager);
    Request->StartWriting(rqPingServer);
    Request->FinishWriting();
    SendRequest(*Request, u"");
  });
}

void TNOXRemoteSessionManager::HeldFreeTick() {
  QuietTick([this] {
    // Sent only by an idle session: a busy one sends it with its next request.
    if (FHeldFree.Cursor == 0 || std::chrono::steady_clock::now() - FHeldFree.Since <
                                     std::chrono::milliseconds(HeldFreeInterval))
      return;
    TakeHeldFree(0);
  });
}

void TNOXRemoteSessionManager::QuietTick(const std::function<void()>& Work) {
  std::vector<TNOXCommsTrace> Traces;
  {
    // Counted before the lock is tried and until it is let go, so that an application thread
    // refused the lock meanwhile waits for this tick.
    TTickCount Tick(*this);
    // An operation holds the lock: it talks to the server anyway.
    if (!TryLock(1, 0)) return;
    FLockHolder = std::this_thread::get_id();
    FPinging = true;
    try {
      Work();
    } catch (...) {
      // A tick that fails says nothing: the next operation finds the lost connection.
    }
    FPinging = false;
    Traces = std::move(FPingTraces);
    FPingTraces.clear();
    SessionUnlock();
  }
  // Nothing of the session is touched from here on: a handler may have closed it.
  const TNOXCommsTraceEvent Handler = OnTrace;
  if (!Handler) return;
  try {
    for (TNOXCommsTrace& Trace : Traces) Handler(Trace);
  } catch (...) {
    // As a failing ping: the timer ticks on.
  }
}

}  // namespace nox
