// The server's connection thread and its communications manager (see noxserver.h for a
// connection's course).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "noxcommsmgr.h"
#include "noxprotocol.h"
#include "noxserver.h"
#include "noxsocket.h"

namespace nox {

class ENOXException;
struct TNOXCursorState;

// The state of Cursor as a cursor reply carries it.
TNOXCursorState StateOf(TNOXCursor& Cursor);

class TNOXScriptManager;

// The session handlers an execution with callbacks replaces, and the object that ran before it.
struct TNOXExecutionHandlers {
  TNOXProgressEvent Progress;
  TNOXStatusMessageEvent Status;
  TNOXLogMessageEvent Log;
  TNOXDebugNotificationEvent DebugNotification;
  TNOXDebugCompletionEvent DebugCompletion;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  bool WantLogMessages = false;
  void* Running = nullptr;
};

// The server's communications manager: reports go to its thread.
class TNOXServerCommsManager : public TNOXCommsManager {
public:
  using TNOXCommsManager::TNOXCommsManager;
  void SetThread(TNOXServerThread* Value) { FThread = Value; }

protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int64_t, int32_t) override {}
  void DoReceiveProgress(int64_t, int32_t) override {}
  // Raises 1102 "The client connection has been lost ('Msg')".
  void DoError(StringView Msg) override;
  // Hands the trace with the client's details to the engine manager's trace event.
  void DoTrace(TNOXCommsTrace& Trace) override;

private:
  TNOXServerThread* FThread = nullptr;
};

// An accepted connection: it counts as waiting for its login from its creation (after the accept
// filter) until EndPending, at the latest until it is freed, so that a connection that fails
// anywhere between the accept and its login never leaves the count raised (its address would
// keep a place among those waiting).
class TNOXServerConnectionSocket : public TNOXServerClientSocketWrapper {
public:
  TNOXServerConnectionSocket(int ASocket, TNOXServerSocketWrapper* Listener, TNOXServerEngineManager& Engine);
  ~TNOXServerConnectionSocket() override;
  // Stops counting the connection (once).
  void EndPending();
  // The connection has sent a valid handshake: its address's refusal no longer shuts it.
  void MarkHandshaken() { FEngine.Pending().MarkHandshaken(*this); }
  // Shuts the connection down from any thread (the waiting list's drop): its serving thread's
  // receive ends and the thread closes it.
  void Drop() { WakeBlockedCalls(); }

private:
  TNOXServerEngineManager& FEngine;
  std::atomic<bool> FPending{true};
};

// One pooled connection thread (see the top of this file for a connection's course).
class TNOXServerThread : public TNOXServerClientThread {
public:
  TNOXServerThread(TNOXServerSocketWrapper* Listener, TNOXServerEngineManager* EngineManager);
  ~TNOXServerThread() override;

  // Wakes a request waiting in a callback, then the base termination.
  void Terminate() override;

  int32_t SessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t Value) { FSessionHandle.store(Value); }
  // Closes the client socket (errors ignored); a blocked receive wakes.
  void CloseConnection();
  // What the client said in its handshake.
  int64_t ClientVersion() const { return FClientVersion; }
  int32_t ClientBuild() const { return FClientBuild; }
  int32_t ClientThreadID() const { return FClientThreadID; }
  bool ClientEncrypted() const { return FClientEncrypted; }
  const String& ClientAddress() const { return FClientAddress; }
  const String& ClientProcessName() const { return FClientProcessName; }
  const String& ClientName() const { return FClientName; }
  const String& ClientDescription() const { return FClientDescription; }

  // The callbacks to the client while a request runs; each serves the requests the client sends
  // meanwhile. Progress answers False when the client does not answer or stops.
  bool SendProgress(int32_t PercentDone);
  void SendMessageCallback(int32_t Code, StringView Msg);
  bool SendLoginCallback(String& UserName, String& Password, bool& Continue);

  // Whether the client is still there: the socket is open and the peer has not closed it. The
  // peer is looked at no more often than every ClientCheckInterval: a run of short requests asks
  // this once or twice each, and a client seen a moment ago counts as there.
  bool ClientAlive();
  static constexpr std::chrono::milliseconds ClientCheckInterval{20};
  // The session's debugger reports (on the debugger thread): a pause wakes the waiting request;
  // the end of the run puts back the handlers the debug request replaced and wakes it.
  void DebuggerPaused() { FDebugEvent.Signal(); }
  void DebugRunEnded(TNOXServerUserSessionManager& Session);
  // At the end of a debug run (on the debugger thread): its result cursor, if any, becomes the
  // session's, registered under the script's database, whether or not the client asks for it.
  void KeepDebugResult(TNOXServerUserSessionManager& Session) noexcept;
  // Stops the debug run this connection started in Session (its connection closed first, so the
  // run tells no one); nothing without one. Called when the session is disconnected.
  void EndDebugRun(TNOXServerUserSessionManager& Session) noexcept;

protected:
  void RunConnection() override;

private:
  friend class TNOXServerCommsManager;
  // Binds the comms manager and clears the client fields.
  void Setup();
  // Disconnects the served session and unbinds the comms manager.
  void Reset();
  // The accepted connection this thread serves (nullptr before one is assigned).
  TNOXServerConnectionSocket* Connection() const;
  // The connection no longer waits for its login (logged in, or over).
  void EndPending();
  // The connection sent a valid handshake (connect or reconnect).
  void HandshakeDone();
  // While the server traces: traces Message, received (RequestCode 0) or sent as the answer to
  // RequestCode with Info (the error text of an error reply).
  void TraceMessage(TNOXCommsRequest& Message, int32_t RequestCode = 0, const String& Info = {});
  // Receives, handles and answers one message; False when the connection is to close.
  bool ServeOne();
  // Handles Request and rewrites it as the reply; False when no reply goes out.
  bool HandleReceive(TNOXCommsRequest& Request, bool InCallback);
  void HandleConnect(TNOXCommsRequest& Request);
  // Takes the client's version, build, type, process, name, thread and encryption from a connect
  // or reconnect request; 1105 when the server asks for encryption and the client has none.
  template <class THandshake>
  void TakeClientHandshake(const THandshake& Handshake, int32_t FunctionCode);
  void HandleReconnect(TNOXCommsRequest& Request);
  void HandleLogin(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  // Logs the session in with the request's name and password, asking the client for others
  // (9000) as the session needs them; what each outcome counts against is told at its top.
  void LoginAskingClient(TNOXServerUserSessionManager& Session, const TNOXLoginRequest& Login);
  // A failed login (501) counts against the connection (closed after the third) and is logged at
  // most once a minute per address; one refused before any password was tried counts against the
  // address too (a password tried counted when its try was taken).
  void CountLoginFailure(const ENOXException& E, bool PasswordTried = false);
  // Counts one failed login, whose error text is Msg, as above.
  void CountFailedLogin(const String& Msg, bool PasswordTried);
  // Whether the client's address may try a login now.
  bool AddressMayLogIn();
  // Whether the client has closed the connection (or the server stops): a password check that
  // waits in the gate is then withdrawn.
  bool ClientGone();
  // Runs the session request of Code; False for a code that is not served.
  bool Dispatch(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback);
  bool DispatchDatabase(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  bool DispatchStatement(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback);
  bool DispatchCursor(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  bool DispatchServer(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  // Procedures and scripts (260 to 262, 360 to 374; noxserver_scripts.cpp).
  bool DispatchRoutine(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback);
  bool DispatchScript(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, TNOXScriptManager& Script,
                      int32_t Handle);
  // Stores and their files (38, 39, 401 to 412; noxserver_stores.cpp).
  bool DispatchStore(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  // Writes the error reply of the exception in flight.
  void WriteErrorReply(TNOXCommsRequest& Request);
  void WriteError(TNOXCommsRequest& Request, int32_t Code, const String& Msg);
  // Sends Callback (code and body written by Write) and waits for its answer, serving the client's
  // requests meanwhile; False when no answer came.
  bool Callback(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write, TNOXCommsRequest*& Answer,
                std::unique_ptr<TNOXCommsRequest>& Holder);
  // Whether the handshake, login and size rules of a connection not logged in allow Code.
  bool PreLoginAllowed(int32_t Code) const;
  // Sets the receive time-out (seconds): the session time-out once logged in, else the rest of the
  // connection's time to send its first message or log in, which also ends the receive of a
  // message that is still arriving then. False when that time is up.
  bool ArmReceiveTimeout();
  // Session handlers of an execution with callbacks, set and put back.
  void SetExecutionHandlers(TNOXServerUserSessionManager& Session, bool Progress, bool Status, bool Log);
  // The session's execution handlers and the running object, kept and put back.
  TNOXExecutionHandlers SaveHandlers(TNOXServerUserSessionManager& Session) const;
  void RestoreHandlers(TNOXServerUserSessionManager& Session, const TNOXExecutionHandlers& Handlers);
  // Sets the handlers of an execution of Running with callbacks; puts the outer ones back when it
  // ends, so that a nested execution (from a callback) leaves the outer one's handlers in place.
  class TExecutionScope {
  public:
    TExecutionScope(TNOXServerThread& Thread, TNOXServerUserSessionManager& Session, bool Progress, bool Status,
                    bool Log, void* Running);
    ~TExecutionScope() { FThread.RestoreHandlers(FSession, FOuter); }
    TExecutionScope(const TExecutionScope&) = delete;
    TExecutionScope& operator=(const TExecutionScope&) = delete;

  private:
    TNOXServerThread& FThread;
    TNOXServerUserSessionManager& FSession;
    TNOXExecutionHandlers FOuter;
  };
  // Frees the client's object Handle as its free request does (a statement with its result
  // cursors, a script's debug run stopped first) after forgetting its handle; nothing for a handle
  // that names nothing.
  void FreeClientObject(TNOXServerUserSessionManager& Session, int32_t Handle);
  // Frees every object the client made on the database DatabaseHandle (its last close): what the
  // client can no longer reach holds the database open no longer. Failures are ignored (the
  // objects go all the same).
  void FreeClientObjectsOf(TNOXServerUserSessionManager& Session, int32_t DatabaseHandle);
  // Stops the debug run of Script (Handle) when this connection started one; its end puts back
  // the handlers it replaced.
  void StopDebugRunOf(TNOXScriptManager& Script, int32_t Handle);
  // Starts a debug run of Script (Handle) with the debugger callbacks when WantDebug.
  void StartDebugRun(TNOXServerUserSessionManager& Session, TNOXScriptManager& Script, int32_t Handle,
                     const TNOXDebugScriptRequest& Debug);
  // Runs Command on the debugged Script and waits (in 1-second slices) until the debugger stops
  // again or the run ends; a client that is gone meanwhile, or a server that stops, stops the run.
  void WaitForDebugger(TNOXScriptManager& Script, const std::function<void()>& Command);
  // The debugger callbacks 9004 and 9005 (sent on the debugger thread).
  void SendDebugNotification(int32_t LineNumber, const std::exception* Exception);
  void SendDebugCompletion(bool Stopped);
  // Sends callback Code written by Write and waits for the answer, which is not read.
  void NotifyClient(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write);
  // The reply's CURSOR block of a routine's result cursor, registered under its database
  // (ParentHandle); a cursor handed out before keeps its handle.
  TNOXResultCursor RoutineCursor(TNOXServerUserSessionManager& Session, TNOXCursor* Cursor, int32_t ParentHandle);

  TNOXServerEngineManager* FEngineManager;
  std::atomic<int32_t> FSessionHandle{0};
  std::unique_ptr<TNOXCompressionManager> FCompressionManager;
  std::unique_ptr<TNOXServerCommsManager> FCommsManager;
  bool FCloseAfterSend = false;
  // The error text of the reply being written, for its trace.
  String FExceptionInfo;
  bool FHandshakeDone = false;
  bool FLoggedIn = false;
  // Failed logins of the connection and its logins again, whatever their outcome.
  int32_t FLoginFailures = 0;
  // The connection was closed for its name's count of tries or checks, or a full gate lane: its end without a
  // login counts against nothing.
  bool FEndUncounted = false;
  std::chrono::steady_clock::time_point FAcceptTime{};
  // When ClientAlive last found the peer there (steady-clock ticks; 0 not yet on this connection).
  std::atomic<int64_t> FClientSeenAt{0};
  int64_t FClientVersion = 0;
  int32_t FClientBuild = 0;
  String FClientType;
  String FClientAddress;
  String FClientUniqueID;
  String FClientProcessName;
  String FClientName;
  String FClientDescription;
  int32_t FClientThreadID = 0;
  bool FClientEncrypted = false;
  // The prepared object a request with callbacks runs (requests naming it during a callback get 1103).
  void* FRunningObject = nullptr;
  // Signalled when a debugged script pauses or ends (and by Terminate).
  TNOXEvent FDebugEvent;
  // The script debugged through this connection (its handle; 0: none) and the handlers its debug
  // request replaced, put back when the run ends.
  int32_t FDebugScript = 0;
  TNOXExecutionHandlers FDebugOuter;
};

}  // namespace nox
