// The server's connection thread and its communications manager (see noxserver.h for a
// connection's course).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "noxcommsmgr.h"
#include "noxserver.h"
#include "noxsocket.h"

namespace nox {

class ENOXException;
struct TNOXCursorState;

// The state of Cursor as a cursor reply carries it.
TNOXCursorState StateOf(TNOXCursor& Cursor);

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
  void DoTrace(TNOXCommsTrace&) override {}

private:
  TNOXServerThread* FThread = nullptr;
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

protected:
  void RunConnection() override;

private:
  friend class TNOXServerCommsManager;
  // Binds the comms manager and clears the client fields; checks the address.
  void Setup();
  // Disconnects the served session and unbinds the comms manager.
  void Reset();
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
  // A failed login (501) counts against the address and the connection (closed after the third)
  // and is logged at most once a minute per address.
  void CountLoginFailure(const ENOXException& E);
  // Runs the session request of Code; False for a code that is not served.
  bool Dispatch(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback);
  bool DispatchDatabase(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  bool DispatchStatement(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session, bool InCallback);
  bool DispatchCursor(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
  bool DispatchServer(TNOXCommsRequest& Request, TNOXServerUserSessionManager& Session);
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
  // connection's time to send its first message or log in. False when that time is up.
  bool ArmReceiveTimeout();
  // Session handlers of an execution with callbacks, set and put back.
  void SetExecutionHandlers(TNOXServerUserSessionManager& Session, bool Progress, bool Status, bool Log);

  TNOXServerEngineManager* FEngineManager;
  std::atomic<int32_t> FSessionHandle{0};
  std::unique_ptr<TNOXCompressionManager> FCompressionManager;
  std::unique_ptr<TNOXServerCommsManager> FCommsManager;
  bool FCloseAfterSend = false;
  bool FAddressAllowed = true;
  bool FHandshakeDone = false;
  bool FLoggedIn = false;
  bool FCountedPending = false;
  int32_t FLoginFailures = 0;
  std::chrono::steady_clock::time_point FAcceptTime{};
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
};

}  // namespace nox
