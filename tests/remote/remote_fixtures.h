// Helpers of the client/server tests: a connected pair of socket wrappers on 127.0.0.1, bounded
// waiting for a condition, a communications manager that records what it reports, and a raw client
// of the database server (socket, comms manager and the protocol codecs) with the server fixture.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "noxcommsmgr.h"
#include "noxcompressmgr.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxprotocol.h"
#include "noxserver.h"
#include "noxsocket.h"
#include "noxstring.h"
#include "config_fixtures.h"
#include "error_fixtures.h"
#include "../server/loopback_peer.h"

namespace nox::test {

inline constexpr char16_t Loopback[] = u"127.0.0.1";
// How long a test waits for something that should come at once (ms). Generous, so that a loaded
// machine does not fail a test; a passing test never waits it out.
inline constexpr int32_t PatientWait = 30000;

// Polls Condition every 5 ms for at most Limit; True when it came true.
inline bool WaitUntil(const std::function<bool()>& Condition,
                      std::chrono::milliseconds Limit = std::chrono::milliseconds(PatientWait)) {
  const auto end = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Milliseconds since Start.
inline int64_t ElapsedMs(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

// The message of what Action raises as a socket exception; empty when it raises nothing.
inline String SocketFailure(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ENOXSocketException& e) {
    return e.Message();
  }
  return String();
}

// A listening wrapper on an ephemeral loopback port, a client connected to it and the accepted side.
struct TLoopbackPair {
  TNOXSocketWrapper Listener;
  TNOXClientSocketWrapper Client;
  std::unique_ptr<TNOXSocketWrapper> Server;

  TLoopbackPair() {
    Listener.Listen(u"", Loopback, u"", 0, true);
    Client.Open(u"", Loopback, u"", Listener.LocalPort(), PatientWait, true);
    const int handle = Listener.Accept();
    EXPECT_NE(handle, -1);
    Server = std::make_unique<TNOXSocketWrapper>(handle);
  }
};

// Connections from other loopback addresses (shared with the server program's tests).
using zep::testing_support::ConnectFrom;
using zep::testing_support::TSilentConnection;

// Runs Work on its own thread and joins it when destroyed.
class TPeer {
public:
  explicit TPeer(std::function<void()> Work) : FThread(std::move(Work)) {}
  ~TPeer() { FThread.join(); }

private:
  std::thread FThread;
};

// A communications manager whose reports are recorded; DoError raises like the real ones.
class TTestCommsManager : public TNOXCommsManager {
public:
  explicit TTestCommsManager(TNOXEngineManagerSettings& Settings)
      : TNOXCommsManager(&Environment(), &Settings, &FCompressor) {}

  static TNOXEnvironment& Environment() {
    static TNOXEnvironment environment;
    return environment;
  }

  std::vector<String> Errors;
  std::vector<int64_t> SendReports;
  std::vector<int64_t> ReceiveReports;
  std::vector<TNOXCommsTrace> Traces;
  int32_t Timeouts = 0;
  // Answers a time-out; without one the receive gives up.
  std::function<bool(int32_t Count)> KeepWaiting;

protected:
  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    StayConnected = KeepWaiting && KeepWaiting(Timeouts);
  }
  void DoSendProgress(int64_t NumBytes, int32_t) override { SendReports.push_back(NumBytes); }
  void DoReceiveProgress(int64_t NumBytes, int32_t) override { ReceiveReports.push_back(NumBytes); }
  void DoError(StringView Msg) override {
    Errors.emplace_back(Msg);
    throw Exception(String(Msg));
  }
  void DoTrace(TNOXCommsTrace& Trace) override { Traces.push_back(Trace); }

private:
  TNOXCompressionManager FCompressor;
};

// A client made of the socket layer, a comms manager and the codecs.
class TRawClient {
public:
  // Connected to the server on 127.0.0.1, from the loopback address Source when one is given.
  explicit TRawClient(TNOXServerEngineManager& Server, const char* Source = nullptr)
      : FSocket(Source != nullptr ? ConnectFrom(Source, Server.ListeningPort()) : -1), FComms(Server.Settings()) {
    if (Source == nullptr) FSocket.Open(u"", Loopback, u"", Server.ListeningPort(), PatientWait, true);
    FComms.Open(&FSocket);
    FComms.SetTimeout(30);
  }
  ~TRawClient() {
    FComms.Close();
    try {
      FSocket.Close();
    } catch (...) {
    }
  }

  // Sends Code with the body Write writes (the handshake messages unencrypted).
  void Send(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write = {}) {
    FComms.SetInitializingConnection(Code == rqConnectSession || Code == rqReconnectSession);
    std::unique_ptr<TNOXCommsRequest> Request = FComms.GetNewRequest();
    Request->StartWriting(Code);
    if (Write) Write(Request->Stream());
    Request->FinishWriting();
    FComms.Send(*Request);
    FComms.PutRequest(std::move(Request));
  }
  // The next reply (callbacks are answered on the way: login by OnLogin or not handled, progress
  // continues);
  // nullptr when the server closed the connection.
  std::unique_ptr<TNOXCommsRequest> Receive() {
    for (;;) {
      std::unique_ptr<TNOXCommsRequest> Reply;
      bool Stay = true;
      try {
        FComms.Receive(Reply, Stay);
      } catch (...) {
        return nullptr;
      }
      if (!Stay || !Reply) return nullptr;
      Reply->StartReading();
      FComms.SetInitializingConnection(false);
      const int32_t Code = Reply->Stream().Code();
      if (Code == cbLogin) {
        const TNOXLoginAnswer Answer = OnLogin ? OnLogin() : TNOXLoginAnswer{};
        Send(cbLoginAnswer, [&](TNOXMemoryStream& S) { Answer.Write(S, ProtocolVersion); });
      } else if (Code >= cbProgress && Code <= cbDebugCompletion) {
        if (OnCallback) OnCallback(Code);
        const bool Answer = Code != cbProgress || ContinueProgress;
        Send(cbAnswer, [&](TNOXMemoryStream& S) { TNOXCallbackAnswer{Answer}.Write(S, ProtocolVersion); });
      } else {
        return Reply;
      }
    }
  }
  // The code of the next message, a callback left unanswered (-1 when the connection closed).
  int32_t ReceiveUnanswered() {
    std::unique_ptr<TNOXCommsRequest> Message;
    bool Stay = true;
    try {
      FComms.Receive(Message, Stay);
    } catch (...) {
      return -1;
    }
    if (!Stay || !Message) return -1;
    Message->StartReading();
    return Message->Stream().Code();
  }
  // Sends and returns the reply's code (-1 when the connection closed); Read reads a success body.
  int32_t Call(int32_t Code, const std::function<void(TNOXMemoryStream&)>& Write = {},
               const std::function<void(TNOXMemoryStream&)>& Read = {}) {
    Send(Code, Write);
    std::unique_ptr<TNOXCommsRequest> Reply = Receive();
    if (!Reply) return -1;
    LastReplySize = Reply->Stream().UnalignedSize();
    const int32_t ReplyCode = Reply->Stream().Code();
    if (ReplyCode != 0) {
      TNOXErrorReply Error;
      Error.Read(Reply->Stream(), ProtocolVersion);
      LastError = Error.Message;
    } else if (Read) {
      Read(Reply->Stream());
    }
    return ReplyCode;
  }
  // The compression level of the client's requests.
  void SetCompression(int32_t Level) { FComms.SetCompression(Level); }
  // The largest message the client accepts.
  void SetMaxMessageSize(int32_t Value) { FComms.SetMaxMessageSize(Value); }
  // Whether the server closed the connection (a receive ends without a message).
  bool Closed() { return Receive() == nullptr; }

  // Connect Session; fills Handle and UniqueID from the reply.
  int32_t Connect(TNOXConnectSessionRequest Request = Defaults()) {
    return Call(
        rqConnectSession, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); },
        [&](TNOXMemoryStream& S) {
          LastConnect.Read(S, ProtocolVersion);
          Handle = LastConnect.SessionHandle;
          UniqueID = LastConnect.UniqueID;
        });
  }
  int32_t Login(const String& UserName, const String& Password) {
    TNOXLoginRequest Request{UserName, Password};
    return Call(rqLogin, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  }
  int32_t Reconnect(int32_t SessionHandle, const String& ID, int64_t Version = ProtocolVersion) {
    TNOXReconnectSessionRequest Request;
    Request.ClientVersion = Version;
    Request.ProcessName = u"host:1";
    Request.SessionName = u"S";
    Request.ClientThreadID = 7;
    Request.SessionHandle = SessionHandle;
    Request.UniqueID = ID;
    return Call(rqReconnectSession, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  }
  // Open Database: the reply code; Database gets the handle.
  int32_t OpenDatabase(const String& Name, int32_t& Database) {
    TNOXOpenObjectRequest Open{Name, ltShared};
    return Call(rqOpenDatabase, [&](TNOXMemoryStream& S) { Open.Write(S, ProtocolVersion); },
                [&](TNOXMemoryStream& S) {
                  TNOXIntegerReply R;
                  R.Read(S, ProtocolVersion);
                  Database = R.Value;
                });
  }
  // Open Database (DatabaseName) and Prepare Statement: the reply code (-2 when the database does not
  // open); LastDatabase and LastStatement get the handles, Params the statement's parameters.
  int32_t PrepareSQL(const String& SQL, TNOXParamValues& Params, const String& DatabaseName = u"Configuration") {
    int32_t Database = 0, Statement = 0;
    if (OpenDatabase(DatabaseName, Database) != 0) return -2;
    TNOXHandleTextRequest Prepare{Database, SQL};
    const int32_t Prepared = Call(
        rqPrepareStatement, [&](TNOXMemoryStream& S) { Prepare.Write(S, ProtocolVersion); },
        [&](TNOXMemoryStream& S) {
          TNOXPrepareReply R;
          R.Params = &Params;
          R.Read(S, ProtocolVersion);
          Statement = R.Handle;
        });
    LastDatabase = Database;
    LastStatement = Statement;
    return Prepared;
  }
  // Sends Execute Statement for the last statement prepared, without waiting for its reply.
  void SendExecute(TNOXParamValues& Params) {
    Send(rqExecuteStatement, [&](TNOXMemoryStream& S) { ExecuteRequest(Params).Write(S, ProtocolVersion); });
  }
  // Open Database (DatabaseName), Prepare and Execute Statement: the execution's reply code.
  int32_t RunSQL(const String& SQL, const std::function<void(TNOXMemoryStream&, TNOXParamValues&)>& ReadReply = {},
                 const String& DatabaseName = u"Configuration") {
    TNOXParamValues Params(1);
    const int32_t Prepared = PrepareSQL(SQL, Params, DatabaseName);
    if (Prepared != 0) return Prepared;
    return Call(rqExecuteStatement, [&](TNOXMemoryStream& S) { ExecuteRequest(Params).Write(S, ProtocolVersion); },
                [&](TNOXMemoryStream& S) {
                  if (ReadReply) ReadReply(S, Params);
                });
  }
  // Closes the connection from this side (a receive blocked on another thread wakes).
  void Disconnect() { FSocket.Disconnect(); }
  // Sends Count bytes of Message from From (its start by default) as they stand, past the comms
  // manager's framing.
  void SendRaw(TNOXMemoryStream& Message, int32_t Count, int32_t From = 0) {
    Message.SetPosition(From);
    FSocket.SendStream(Message, Count, PatientWait);
  }

  static TNOXConnectSessionRequest Defaults() {
    TNOXConnectSessionRequest Request;
    Request.ProcessName = u"host:1";
    Request.SessionName = u"S";
    Request.SessionDescription = u"raw client";
    Request.ClientThreadID = 7;
    return Request;
  }

  int32_t Handle = 0;
  String UniqueID;
  // The unaligned size (header included) of the last reply Call received.
  int32_t LastReplySize = 0;
  String LastError;
  TNOXConnectSessionReply LastConnect;
  bool WantProgress = false;
  bool WantStatusMessages = false;
  int32_t LastDatabase = 0;
  int32_t LastStatement = 0;
  std::function<void(int32_t Code)> OnCallback;
  // The answer to the server's progress callbacks: false asks it to stop the running statement.
  bool ContinueProgress = true;
  // The answer to the server's login callback (9000); without it the login is not handled.
  std::function<TNOXLoginAnswer()> OnLogin;

private:
  TNOXExecuteStatementRequest ExecuteRequest(TNOXParamValues& Params) const {
    TNOXExecuteStatementRequest Execute;
    Execute.Handle = LastStatement;
    Execute.WantProgress = WantProgress;
    Execute.WantStatusMessages = WantStatusMessages;
    Execute.Params = &Params;
    return Execute;
  }

  TNOXClientSocketWrapper FSocket;
  TTestCommsManager FComms;
};

class TNOXServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Settings().SetConfigPath(Folder.File(""));
    Server.Port = 0;
    Server.AuthorizedAddresses = {u"*"};
    Server.Callbacks.Login = [this](const String&, const String&, const String&, int32_t, int64_t, int32_t) {
      ++LoginEvents;
      return true;
    };
    Server.Callbacks.Procedure = [this](TNOXServerEngineManagerProcedure& Procedure) {
      ++ProcedureEvents;
      ProcedureSession = Procedure.SessionID();
      ProcedureUser = Procedure.UserName();
    };
  }
  void TearDown() override { Server.Close(); }

  String AdminPassword() { return Server.Settings().AdministratorPassword(); }
  // A raw client connected and logged in as the Administrator.
  std::unique_ptr<TRawClient> LoggedIn() {
    auto Client = std::make_unique<TRawClient>(Server);
    EXPECT_EQ(Client->Connect(), 0);
    EXPECT_EQ(Client->Login(AdminName, AdminPassword()), 0) << ToUtf8(Client->LastError);
    return Client;
  }
  bool SessionsBecome(int32_t Count, int32_t LimitMs = PatientWait) {
    return WaitUntil([&] { return Server.SessionCount() == Count; }, std::chrono::milliseconds(LimitMs));
  }

  static constexpr char16_t AdminName[] = u"Administrator";
  TTempFolder Folder;
  TNOXServerEngineManager Server;
  std::atomic<int32_t> LoginEvents{0};
  std::atomic<int32_t> ProcedureEvents{0};
  int32_t ProcedureSession = 0;
  String ProcedureUser;
};

}  // namespace nox::test
