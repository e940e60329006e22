// The server's connection thread: the connection loop, the handshake (connect, reconnect), login
// and logout with the rules of a connection that has not logged in yet, error replies and the
// callbacks to the client.
#include <optional>

#include "noxcompressmgr.h"
#include "noxerror.h"
#include "noxprotocol.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstring.h"

namespace nox {

namespace {

// Requests a connection may send between its handshake and its login.
bool IsPreLoginRequest(int32_t Code) {
  return Code == rqLogin || Code == rqLogout || Code == rqSetRowLocking || Code == rqPingServer;
}

// Requests refused while a callback of the running request waits for its answer: they would
// change the session or free what the running request uses.
bool RefusedInCallback(int32_t Code) {
  switch (Code) {
    case rqConnectSession: case rqLogin: case rqLogout: case rqReconnectSession: case rqCloseDatabase:
    case rqCloseStore: case rqFreeCursor: case rqFreeStatement: case rqFreeProcedure: case rqFreeScript:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TNOXServerCommsManager::DoError(StringView Msg) {
  throw ENOXException(ErrClientLost, FormatMsg(MsgClientLost, {Msg}));
}

void TNOXServerCommsManager::DoTrace(TNOXCommsTrace& Trace) {
  if (FThread == nullptr) return;
  TNOXServerTraceClient Client;
  Client.Version = FThread->FClientVersion;
  Client.Build = FThread->FClientBuild;
  Client.Type = FThread->FClientType;
  Client.Address = FThread->FClientAddress;
  Client.ProcessName = FThread->FClientProcessName;
  Client.Name = FThread->FClientName;
  Client.Description = FThread->FClientDescription;
  Client.ThreadID = FThread->FClientThreadID;
  Client.Encrypted = FThread->FClientEncrypted;
  FThread->FEngineManager->ServerTraceEvent(Client, Trace);
}

// ---- TNOXServerEngineManagerProcedure ----

TNOXServerEngineManagerProcedure::TNOXServerEngineManagerProcedure(TNOXServerThread& Thread, String Name,
                                                                   TNOXParamValues& Params, int32_t SessionID,
                                                                   String UserName)
    : FThread(Thread), FName(std::move(Name)), FParams(Params), FSessionID(SessionID), FUserName(std::move(UserName)) {}

void TNOXServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  Continue = FThread.SendProgress(PercentDone);
}

void TNOXServerEngineManagerProcedure::SendStatusMessage(const String& StatusMsg) {
  FThread.SendMessageCallback(cbStatusMessage, StatusMsg);
}

void TNOXServerEngineManagerProcedure::SendLogMessage(const String& LogMsg) {
  FThread.SendMessageCallback(cbLogMessage, LogMsg);
}

// ---- TNOXServerConnectionSocket ----

TNOXServerConnectionSocket::TNOXServerConnectionSocket(int ASocket, TNOXServerSocketWrapper* Listener,
                                                       TNOXServerEngineManager& Engine)
    : TNOXServerClientSocketWrapper(ASocket, Listener), FEngine(Engine) {
  FEngine.Pending().Add(*this, RemoteAddress());
}

TNOXServerConnectionSocket::~TNOXServerConnectionSocket() { EndPending(); }

void TNOXServerConnectionSocket::EndPending() {
  if (FPending.exchange(false)) FEngine.Pending().Remove(*this);
}

// ---- TNOXServerThread ----

TNOXServerThread::TNOXServerThread(TNOXServerSocketWrapper* Listener, TNOXServerEngineManager* EngineManager)
    : TNOXServerClientThread(Listener),
      FEngineManager(EngineManager),
      FCompressionManager(std::make_unique<TNOXCompressionManager>()) {
  FCommsManager = std::make_unique<TNOXServerCommsManager>(&EngineManager->Environment(), &EngineManager->Settings(),
                                                           FCompressionManager.get());
  FCommsManager->SetAdaptiveCompression(true);
}

TNOXServerThread::~TNOXServerThread() { TerminateAndWait(); }

void TNOXServerThread::Terminate() {
  // Marked terminated first: a debug wait woken by the signal must see why.
  TNOXServerClientThread::Terminate();
  FDebugEvent.Signal();
}

void TNOXServerThread::CloseConnection() {
  TNOXSocketWrapper* Socket = ClientSocketWrapper();
  if (Socket == nullptr || !Socket->Connected()) return;
  try {
    Socket->Disconnect();
  } catch (...) {
    // The connection ends either way; the peer may have gone already.
  }
}

void TNOXServerThread::Setup() {
  FCommsManager->SetThread(this);
  FCommsManager->SetInitializingConnection(true);
  FCommsManager->SetEncrypted(false);
  FCommsManager->SetMaxMessageSize(PreLoginMessageSize);
  FCommsManager->Open(ClientSocketWrapper());
  FSessionHandle.store(0);
  FCloseAfterSend = false;
  FHandshakeDone = false;
  FLoggedIn = false;
  FLoginFailures = 0;
  FEndUncounted = false;
  FAcceptTime = std::chrono::steady_clock::now();
  FClientVersion = 0;
  FClientBuild = 0;
  FClientType.clear();
  FClientUniqueID.clear();
  FClientProcessName.clear();
  FClientName.clear();
  FClientDescription.clear();
  FClientThreadID = 0;
  FClientEncrypted = false;
  FRunningObject = nullptr;
  FDebugScript = 0;
  FClientAddress = ClientSocketWrapper()->RemoteAddress();
}

void TNOXServerThread::TraceMessage(TNOXCommsRequest& Message, int32_t RequestCode, const String& Info) {
  if (!FEngineManager->Tracing()) return;
  try {
    if (RequestCode == 0) {
      FCommsManager->TraceRequest(Message, u"");
    } else {
      // Callbacks traced meanwhile changed the trace's function code.
      FCommsManager->Trace().FunctionCode = RequestCode;
      FCommsManager->TraceReply(Message, Info);
    }
  } catch (...) {
    // A trace handler's failure never ends the connection.
  }
}

TNOXServerConnectionSocket* TNOXServerThread::Connection() const {
  return dynamic_cast<TNOXServerConnectionSocket*>(ClientSocketWrapper());
}

void TNOXServerThread::EndPending() {
  if (auto* Accepted = Connection()) Accepted->EndPending();
}

void TNOXServerThread::HandshakeDone() {
  FHandshakeDone = true;
  if (auto* Accepted = Connection()) Accepted->MarkHandshaken();
}

void TNOXServerThread::Reset() {
  FClientSeenAt.store(0);
  FCommsManager->SetInitializingConnection(false);
  FCloseAfterSend = false;
  const int32_t Handle = FSessionHandle.exchange(0);
  if (Handle != 0) FEngineManager->DisconnectServerSession(Handle, this);
  FCommsManager->Close();
  FCommsManager->SetThread(nullptr);
}

bool TNOXServerThread::ArmReceiveTimeout() {
  if (FLoggedIn) {
    FCommsManager->SetReceiveDeadline(std::nullopt);
    FCommsManager->SetTimeout(FEngineManager->Timeout);
    return true;
  }
  // Counted from the accept, so that pings or row-locking settings cannot keep a connection that
  // never logs in.
  const int32_t Limit = FHandshakeDone ? FEngineManager->LoginTimeout : FEngineManager->FirstMessageTimeout;
  const auto Passed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FAcceptTime).count();
  const int32_t Rest = Limit - int32_t(Passed);
  if (Rest <= 0) return false;
  FCommsManager->SetTimeout(Rest);
  // Also within one message: a client that trickles its bytes gets no more time.
  FCommsManager->SetReceiveDeadline(FAcceptTime + std::chrono::seconds(Limit));
  return true;
}

void TNOXServerThread::RunConnection() {
  // However the connection ends (also before its setup), it no longer waits for its login.
  struct TEndPending {
    TNOXServerThread& Thread;
    ~TEndPending() { Thread.EndPending(); }
  } EndPendingAtEnd{*this};
  if (Terminated() || ClientSocketWrapper() == nullptr || !ClientSocketWrapper()->Connected()) return;
  bool SetUp = false;
  try {
    Setup();
    SetUp = true;
    while (!Terminated() && ClientSocketWrapper()->Connected()) {
      bool Continue = false;
      try {
        Continue = ServeOne();
      } catch (...) {
        Continue = false;
      }
      if (!Continue) {
        CloseConnection();
        break;
      }
    }
  } catch (...) {
    // A failure of the connection's setup or loop ends that connection only.
  }
  try {
    Reset();
  } catch (...) {
    // The thread goes back to the pool whatever the reset met.
  }
  // Silence, a broken rule, failed logins, logins refused unseen or a close before login count
  // against the address (not a stop's end), while the connection still waits: once none wait,
  // every end has been counted. A connection closed for its name's count of tries or for a full
  // lane of the password gate is not counted: others' guessing caused it, and it holds nothing.
  if (SetUp && !FLoggedIn && !FEndUncounted && !FEngineManager->Stopping()) {
    try {
      FEngineManager->ConnectionEndedWithoutLogin(FClientAddress);
    } catch (...) {
      // Counting is best effort: the connection is over either way.
    }
  }
}

bool TNOXServerThread::PreLoginAllowed(int32_t Code) const {
  if (!FHandshakeDone) return Code == rqConnectSession || Code == rqReconnectSession;
  return IsPreLoginRequest(Code);
}

bool TNOXServerThread::ServeOne() {
  if (!ArmReceiveTimeout()) return false;
  std::unique_ptr<TNOXCommsRequest> Request;
  bool StayConnected = true;
  FCommsManager->Receive(Request, StayConnected);
  if (!StayConnected || !Request) {
    if (Request) FCommsManager->PutRequest(std::move(Request));
    return false;
  }
  struct TGiveBack {
    TNOXServerCommsManager& Manager;
    std::unique_ptr<TNOXCommsRequest>& Request;
    ~TGiveBack() {
      if (Request) Manager.PutRequest(std::move(Request));
    }
  } GiveBack{*FCommsManager, Request};
  Request->StartReading();
  FExceptionInfo.clear();
  TraceMessage(*Request);
  const int32_t Code = Request->Stream().Code();
  if (!FLoggedIn && !PreLoginAllowed(Code)) {
    WriteError(*Request, ErrUnknownRequest, MsgUnknownRequest);
    FCloseAfterSend = true;
  } else if (!HandleReceive(*Request, false)) {
    return !FCloseAfterSend && ClientSocketWrapper()->Connected();
  }
  if (Terminated() || !ClientSocketWrapper()->Connected()) return false;
  Request->FinishWriting();
  FCommsManager->Send(*Request);
  TraceMessage(*Request, Code, FExceptionInfo);
  FCommsManager->SetInitializingConnection(false);
  return !FCloseAfterSend;
}

void TNOXServerThread::WriteError(TNOXCommsRequest& Request, int32_t Code, const String& Msg) {
  FExceptionInfo = Msg;
  TNOXErrorReply Reply;
  Reply.Code = Code;
  Reply.Message = Msg;
  Request.StartWriting(Code);
  Reply.Write(Request.Stream(), FClientVersion == 0 ? ProtocolVersion : FClientVersion);
}

void TNOXServerThread::WriteErrorReply(TNOXCommsRequest& Request) {
  TNOXErrorReply Reply = TNOXErrorReply::UnknownRequest();
  try {
    throw;
  } catch (const ENOXException& E) {
    Reply = TNOXErrorReply::FromException(E);
    // A body that breaks the protocol is an invalid request.
    if (Reply.Code == ErrInvalidMessage) Reply = TNOXErrorReply::UnknownRequest();
  } catch (const std::exception& E) {
    Reply = TNOXErrorReply::FromException(E);
  } catch (...) {
    // An unknown exception keeps the unknown-request reply.
  }
  FExceptionInfo = Reply.Message;
  Request.StartWriting(Reply.Code);
  Reply.Write(Request.Stream(), FClientVersion == 0 ? ProtocolVersion : FClientVersion);
}

bool TNOXServerThread::HandleReceive(TNOXCommsRequest& Request, bool InCallback) {
  const int32_t Code = Request.Stream().Code();
  if (Code == rqPingServer) return false;
  if (Code == rqConnectSession || Code == rqReconnectSession) {
    if (FHandshakeDone || InCallback) {
      // A second handshake would leave a session naming this thread: refused, connection closed.
      WriteError(Request, ErrUnknownRequest, MsgUnknownRequest);
      FCloseAfterSend = true;
      return true;
    }
    try {
      if (Code == rqConnectSession) {
        HandleConnect(Request);
      } else {
        HandleReconnect(Request);
      }
    } catch (...) {
      FEngineManager->HandleServerException(Code == rqConnectSession ? fcConnectSession : fcReconnectSession);
      WriteErrorReply(Request);
      FCloseAfterSend = true;
    }
    return true;
  }
  TNOXServerUserSessionManager* Session = nullptr;
  try {
    Session = FEngineManager->AcquireServerSession(FSessionHandle.load(), !InCallback, this);
  } catch (...) {
    WriteErrorReply(Request);
    return true;
  }
  if (Session == nullptr) {
    WriteError(Request, ErrUnknownRequest, MsgUnknownRequest);
    if (!FLoggedIn) FCloseAfterSend = true;
    return true;
  }
  if (InCallback && RefusedInCallback(Code)) {
    WriteError(Request, ErrUnknownRequest, MsgUnknownRequest);
    return true;
  }
  if (Code == rqLogout) {
    // The session goes; the connection closes without a reply.
    FSessionHandle.store(0);
    FCloseAfterSend = true;
    FEngineManager->FreeLockedSession(Session, fcCloseSession);
    return false;
  }
  bool Served = false;
  try {
    // Only the request's own lock waits give up at a stop or when the client goes; the
    // connection's cleanup (its reset, the session's disconnect) runs outside this scope.
    TNOXServerUserSessionManager::TRequestScope Running(*Session);
    Served = Dispatch(Request, *Session, InCallback);
    if (!Served) {
      WriteError(Request, ErrUnknownRequest, MsgUnknownRequest);
      if (!FLoggedIn) FCloseAfterSend = true;
    }
  } catch (...) {
    WriteErrorReply(Request);
  }
  if (!InCallback) Session->Unlock();
  return true;
}

template <class THandshake>
void TNOXServerThread::TakeClientHandshake(const THandshake& Handshake, int32_t FunctionCode) {
  FClientVersion = Handshake.ClientVersion;
  FClientBuild = Handshake.ClientBuild;
  FClientType = Handshake.ClientType;
  FClientEncrypted = Handshake.Encrypted;
  FClientProcessName = Handshake.ProcessName;
  FClientName = Handshake.SessionName;
  FClientThreadID = Handshake.ClientThreadID;
  FCommsManager->SetEncrypted(FClientEncrypted);
  if (FEngineManager->EncryptedOnly && !FClientEncrypted) {
    FEngineManager->LogServerEvent(lcError, FunctionCode, MsgEncryptionRequired, ErrEncryptionRequired);
    throw ENOXException(ErrEncryptionRequired, MsgEncryptionRequired);
  }
}

void TNOXServerThread::HandleConnect(TNOXCommsRequest& Request) {
  TNOXConnectSessionRequest Connect;
  Connect.Read(Request.Stream(), ProtocolVersion);
  FClientDescription = Connect.SessionDescription;
  FClientUniqueID.clear();
  TakeClientHandshake(Connect, fcConnectSession);
  TNOXServerUserSessionManager* Session = FEngineManager->ConnectServerSession(Connect, *this);
  FClientUniqueID = Session->UniqueID();
  TNOXConnectSessionReply Reply;
  Reply.SessionHandle = Session->Handle();
  Reply.UniqueID = FClientUniqueID;
  Session->Unlock();
  HandshakeDone();
  Request.StartWriting(0);
  Reply.Write(Request.Stream(), FClientVersion);
}

void TNOXServerThread::HandleReconnect(TNOXCommsRequest& Request) {
  TNOXReconnectSessionRequest Reconnect;
  Reconnect.Read(Request.Stream(), ProtocolVersion);
  TakeClientHandshake(Reconnect, fcReconnectSession);
  // A reconnect must prove it knows the session's unique ID: older clients, which send none, and
  // a wrong ID find no session.
  const bool Known = Reconnect.ClientVersion >= ProtocolVersionOf(2, 16) && !FClientProcessName.empty() &&
                     FClientThreadID != 0 &&
                     FEngineManager->ReconnectServerSession(*this, Reconnect.SessionHandle, Reconnect.UniqueID);
  if (!Known) {
    const String Msg = FormatMsg(MsgSessionGone, {IntegerToStr(Reconnect.SessionHandle)});
    FEngineManager->LogServerEvent(lcError, fcReconnectSession, Msg, ErrSessionGone);
    throw ENOXException(ErrSessionGone, Msg);
  }
  FClientUniqueID = Reconnect.UniqueID;
  HandshakeDone();
  // A reconnected session that is logged in may be used at once.
  TNOXServerUserSessionManager* Session =
      FEngineManager->AcquireServerSession(FSessionHandle.load(), true, this);
  if (Session != nullptr) {
    FLoggedIn = Session->LoggedIn();
    Session->Unlock();
  }
  if (FLoggedIn) {
    EndPending();
    FCommsManager->SetMaxMessageSize(FEngineManager->MaxMessageSize);
  }
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
}

void TNOXServerThread::CountLoginFailure(const ENOXException& E, bool PasswordTried) {
  if (E.ErrorCode() == ErrLoginFailed) CountFailedLogin(E.ErrorMsg(), PasswordTried);
}

void TNOXServerThread::CountFailedLogin(const String& Msg, bool PasswordTried) {
  if (!PasswordTried) FEngineManager->AddressGuard().LoginFailed(FClientAddress);
  FEngineManager->LogRateLimited(FClientAddress, fcLoginSession, ErrLoginFailed, Msg);
  if (++FLoginFailures >= MaxConnectionLoginFailures) FCloseAfterSend = true;
}

bool TNOXServerThread::ClientGone() {
  TNOXSocketWrapper* Socket = ClientSocketWrapper();
  return Terminated() || Socket == nullptr || Socket->PeerClosed();
}

bool TNOXServerThread::AddressMayLogIn() { return FEngineManager->AddressGuard().LoginAllowed(FClientAddress); }

void TNOXServerThread::LoginAskingClient(TNOXServerUserSessionManager& Session, const TNOXLoginRequest& Login) {
  // The session asks the client (9000) when the request lacks the name or the password and again
  // after each password it refuses, three in all: being asked again tells that the password just
  // tried was refused, and a connection that has had its failures, or an address that may log in
  // no more, is asked no more. Each password goes to the session only once the guard gave it a try
  // (Take); it is checked in the gate's Known lane, in the name's share, when the address is the
  // name's known address (a Low check there when the guard's ticket says so), else in the Unknown
  // lane, and withdrawn while it waits once the client
  // has closed the connection. What each outcome counts against:
  //
  //   outcome                              | tries of address   | connection's | its end   | known
  //                                        | and name           | three        | (no login)| address
  //   password matched (logged in, or the  | given back         | -            | counted   | made
  //     login failed after: a user lock)   |                    |              |           |
  //   password matched, a login again      | kept               | one          | -         | made
  //   password refused (wrong, or a name   | kept               | one          | counted   | -
  //     without a user: the same check)    |                    |              |           |
  //   withdrawn (the client gone while     | kept               | -            | counted   | -
  //     its check waited: never hashed)    |                    |              |           |
  //   never checked (lane or share full)   | given back (a      | closed now   | not       | -
  //                                        |   login again's    |              |           |
  //                                        |   kept)            |              |           |
  //   refused for the name's count, or for | none taken         | closed now   | not       | -
  //     the name's checks from known       |                    |              |           |
  //     addresses (its bucket empty)       |                    |              |           |
  //   refused for the address's count, or  | one more of the    | one          | counted   | -
  //     before any password (none given,   | address            |              |           |
  //     aborted at a prompt, a login again |                    |              |           |
  //     past the connection's three)       |                    |              |           |
  //
  // A login refused after a password refused in the same request counts nothing more; "closed
  // now" spares a connection that is logged in already (its user logging in again).
  TNOXServerAddressGuard& Guard = FEngineManager->AddressGuard();
  std::optional<TNOXLoginTicket> Pending;  // the try of the password handed to the session, not yet settled
  bool Counted = false;                    // this request has counted a failure or closed the connection
  const auto CloseUncounted = [&] {
    FCloseAfterSend = FCloseAfterSend || !FLoggedIn;
    FEndUncounted = true;
    Counted = true;
  };
  const auto Take = [&](const String& UserName) {
    if (FLoginFailures >= MaxConnectionLoginFailures) Session.RaiseLoginError(RsnTooManyLoginAttempts);
    TNOXLoginTicket Ticket;
    const TNOXLoginTry Verdict = Guard.TakeTry(FClientAddress, UserName, Ticket, FLoggedIn);
    if (Verdict == TNOXLoginTry::NameLocked || Verdict == TNOXLoginTry::UserBusy) CloseUncounted();
    if (Verdict != TNOXLoginTry::Allowed) Session.RaiseLoginError(RsnLoginNotAllowed);
    Session.SetPasswordPlace(Ticket.Known ? TNOXPasswordLane::Known : TNOXPasswordLane::Unknown,
                             [this] { return ClientGone(); }, Ticket.Low);
    Pending = std::move(Ticket);
  };
  const auto Settle = [&] {
    if (!Pending) return;
    const TNOXLoginTicket Ticket = std::move(*Pending);
    Pending.reset();
    switch (Session.LastPasswordCheck()) {
      case TNOXPasswordCheck::Matched:
        Guard.TrySucceeded(Ticket);
        if (Ticket.Again) ++FLoginFailures;
        break;
      case TNOXPasswordCheck::Withdrawn:
        FCloseAfterSend = true;
        Counted = true;
        break;
      case TNOXPasswordCheck::LaneFull:
        Guard.GiveBackTry(Ticket);
        CloseUncounted();
        break;
      case TNOXPasswordCheck::Refused:
        Guard.TryRefused(Ticket);
        CountFailedLogin(FormatMsg(MsgLoginFailed, {RsnBadUserOrPassword}), true);
        Counted = true;
        break;
    }
  };
  Session.OnLogin = [&](bool& Handled, String& UserName, String& Password, bool& Continue) {
    Settle();
    if (FLoginFailures >= MaxConnectionLoginFailures) Session.RaiseLoginError(RsnTooManyLoginAttempts);
    if (!AddressMayLogIn()) Session.RaiseLoginError(RsnLoginNotAllowed);
    Handled = SendLoginCallback(UserName, Password, Continue);
    if (Handled && Continue) Take(UserName);
  };
  struct TClearHandler {
    TNOXServerUserSessionManager& Session;
    ~TClearHandler() {
      Session.OnLogin = nullptr;
      Session.SetPasswordPlace(TNOXPasswordLane::Unknown);
    }
  } Clear{Session};
  try {
    if (!Login.UserName.empty() && !Login.Password.empty()) Take(Login.UserName);
    Session.Login(Login.UserName, Login.Password);
  } catch (const ENOXException& E) {
    Settle();
    if (!Counted) CountLoginFailure(E);
    throw;
  }
  Settle();
}

void TNOXServerThread::HandleLogin(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session) {
  TNOXLoginRequest Login;
  try {
    Login.Read(Request.Stream(), FClientVersion);
    if (!AddressMayLogIn() || !FEngineManager->SessionManagerLoginEvent(Login.UserName, Login.Password, *this))
      Session.RaiseLoginError(RsnLoginNotAllowed);
  } catch (const ENOXException& E) {
    CountLoginFailure(E);
    throw;
  }
  LoginAskingClient(Session, Login);
  FLoggedIn = true;
  EndPending();
  FCommsManager->SetMaxMessageSize(FEngineManager->MaxMessageSize);
  Request.StartWriting(0);
  TNOXEmptyMessage().Write(Request.Stream(), FClientVersion);
}

bool TNOXServerThread::Callback(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write,
                                TNOXCommsRequest*& Answer, std::unique_ptr<TNOXCommsRequest>& Holder) {
  Answer = nullptr;
  if (Terminated() || ClientSocketWrapper() == nullptr || !ClientSocketWrapper()->Connected()) return false;
  try {
    Holder = FCommsManager->GetNewRequest();
    Holder->StartWriting(Code);
    Write(Holder->Stream());
    Holder->FinishWriting();
    FCommsManager->Send(*Holder);
    TraceMessage(*Holder);
    while (!Terminated() && ClientSocketWrapper()->Connected()) {
      bool StayConnected = true;
      if (!ArmReceiveTimeout()) break;
      FCommsManager->Receive(Holder, StayConnected);
      if (!StayConnected || !Holder) break;
      Holder->StartReading();
      const int32_t Reply = Holder->Stream().Code();
      if (Reply == cbAnswer || Reply == cbLoginAnswer) {
        TraceMessage(*Holder, Code, u"");
        Answer = Holder.get();
        return true;
      }
      // A request the client sent meanwhile is served without taking the session lock again; the
      // error text of the running request's reply is kept.
      TraceMessage(*Holder);
      const String OuterInfo = FExceptionInfo;
      FExceptionInfo.clear();
      const bool CloseBefore = FCloseAfterSend;
      if (HandleReceive(*Holder, true)) {
        Holder->FinishWriting();
        FCommsManager->Send(*Holder);
        TraceMessage(*Holder, Reply, FExceptionInfo);
      }
      FExceptionInfo = OuterInfo;
      if (FCloseAfterSend && !CloseBefore) break;
    }
  } catch (...) {
    // A lost connection ends the callback's wait: the caller finds no answer.
  }
  CloseConnection();
  return false;
}

bool TNOXServerThread::SendProgress(int32_t PercentDone) {
  TNOXCommsRequest* Answer = nullptr;
  std::unique_ptr<TNOXCommsRequest> Holder;
  TNOXProgressCallback Progress;
  Progress.PercentDone = PercentDone;
  bool Continue = false;
  if (Callback(cbProgress, [&](TNOXMemoryStream& S) { Progress.Write(S, FClientVersion); }, Answer, Holder)) {
    try {
      TNOXCallbackAnswer Reply;
      Reply.Read(Answer->Stream(), FClientVersion);
      Continue = Reply.Value;
    } catch (...) {
      Continue = false;
    }
  }
  if (Holder) FCommsManager->PutRequest(std::move(Holder));
  return Continue;
}

void TNOXServerThread::SendMessageCallback(int32_t Code, StringView Msg) {
  TNOXCommsRequest* Answer = nullptr;
  std::unique_ptr<TNOXCommsRequest> Holder;
  TNOXMessageCallback Message;
  Message.Value = String(Msg);
  Callback(Code, [&](TNOXMemoryStream& S) { Message.Write(S, FClientVersion); }, Answer, Holder);
  if (Holder) FCommsManager->PutRequest(std::move(Holder));
}

bool TNOXServerThread::SendLoginCallback(String& UserName, String& Password, bool& Continue) {
  TNOXCommsRequest* Answer = nullptr;
  std::unique_ptr<TNOXCommsRequest> Holder;
  TNOXLoginCallback Login{UserName, Password, Continue};
  bool Handled = false;
  if (Callback(cbLogin, [&](TNOXMemoryStream& S) { Login.Write(S, FClientVersion); }, Answer, Holder) &&
      Answer->Stream().Code() == cbLoginAnswer) {
    try {
      TNOXLoginAnswer Reply;
      Reply.Read(Answer->Stream(), FClientVersion);
      Handled = Reply.Handled;
      if (Handled) {
        UserName = Reply.UserName;
        Password = Reply.Password;
        Continue = Reply.Continue;
      }
    } catch (...) {
      Handled = false;
    }
  }
  if (!Handled) Continue = false;
  if (Holder) FCommsManager->PutRequest(std::move(Holder));
  return Handled;
}

}  // namespace nox
