// The scripted fake server (see fakeserver.h).
#include "fakeserver.h"

#include <chrono>

#include "noxenv.h"
#include "noxerror.h"
#include "noxsocket.h"
#include "remote_fixtures.h"

namespace nox::test {

namespace {

// How long the server waits for a client's message (s): far beyond any test's own waits.
constexpr int32_t ServerTimeout = 30;

// A script that stops on a failed expectation (already reported).
struct TScriptStopped {};

}  // namespace

TFakeCommsManager::TFakeCommsManager(TNOXEngineManagerSettings& Settings)
    : TNOXCommsManager(&TTestCommsManager::Environment(), &Settings, &FCompressor) {
  SetTimeout(ServerTimeout);
  SetAdaptiveCompression(true);
}

// ---- connection ------------------------------------------------------------------------------------

TFakeConnection::TFakeConnection(TNOXSocketWrapper& Socket, int64_t Version, bool Encrypted)
    : FSocket(Socket), FVersion(Version), FComms(std::make_unique<TFakeCommsManager>(FSettings)) {
  FComms->SetEncrypted(Encrypted);
  FComms->SetInitializingConnection(true);
  FComms->Open(&FSocket);
  FRequest = FComms->GetNewRequest();
}

TFakeConnection::~TFakeConnection() {
  FComms->PutRequest(std::move(FRequest));
  FComms->Close();
}

int64_t TFakeConnection::ReadVersion(int32_t Code) const {
  return Code == rqConnectSession ? ProtocolVersion : FVersion;
}

int64_t TFakeConnection::WriteVersion() const { return FHandshaking ? ProtocolVersion : FVersion; }

TBytes TFakeConnection::ReceivedBody() {
  TNOXCommsMemoryStream& Stream = Received();
  return TBytes(Stream.Memory() + CommsHeaderSize, Stream.Memory() + Stream.Size());
}

int32_t TFakeConnection::ReceiveAny() {
  bool StayConnected = false;
  FComms->Receive(FRequest, StayConnected);
  if (!StayConnected) {
    ADD_FAILURE() << "the client sent nothing where a request was expected";
    throw TScriptStopped();
  }
  FRequest->StartReading();
  return FRequest->ReadStream().Code();
}

TNOXMemoryStream& TFakeConnection::ExpectRaw(int32_t Code) {
  const int32_t Got = ReceiveAny();
  if (Got != Code) {
    ADD_FAILURE() << "the client sent " << Got << " where " << Code << " was expected";
    throw TScriptStopped();
  }
  return FRequest->ReadStream();
}

void TFakeConnection::Send(int32_t Code, const std::function<void(TNOXMemoryStream& Body)>& Write) {
  std::unique_ptr<TNOXCommsRequest> Out = FComms->GetNewRequest();
  Out->StartWriting(Code);
  Write(Out->Stream());
  Out->FinishWriting();
  FComms->Send(*Out);
  FComms->PutRequest(std::move(Out));
}

void TFakeConnection::Error(int32_t Code, const String& Message, int32_t Line, int32_t Column) {
  TNOXErrorReply Reply{Code, Message, Line, Column};
  Send(Code, [&](TNOXMemoryStream& Body) { Reply.Write(Body, WriteVersion()); });
}

void TFakeConnection::ReplyWithSignature(const String& Signature) {
  TNOXEngineManagerSettings Other(nullptr);
  Other.SetSignature(Signature);
  TFakeCommsManager OtherComms(Other);
  OtherComms.Open(&FSocket);
  std::unique_ptr<TNOXCommsRequest> Out = OtherComms.GetNewRequest();
  Out->StartWriting(0);
  Out->FinishWriting();
  OtherComms.Send(*Out);
  OtherComms.PutRequest(std::move(Out));
  OtherComms.Close();
}

TNOXConnectSessionRequest TFakeConnection::Handshake(int32_t Handle, const String& UniqueID) {
  auto Request = Expect<TNOXConnectSessionRequest>(rqConnectSession);
  TNOXConnectSessionReply Reply;
  Reply.ServerVersion = FVersion;
  Reply.SessionHandle = Handle;
  Reply.UniqueID = UniqueID;
  Reply.ServerBuild = 3;
  Reply.ServerType = u"FAKE";
  Send(0, [&](TNOXMemoryStream& Body) { Reply.Write(Body, ProtocolVersion); });
  FHandshaking = false;
  FComms->SetInitializingConnection(false);
  return Request;
}

TNOXReconnectSessionRequest TFakeConnection::Reconnected() {
  auto Request = Expect<TNOXReconnectSessionRequest>(rqReconnectSession);
  Send(0, [](TNOXMemoryStream&) {});
  FHandshaking = false;
  FComms->SetInitializingConnection(false);
  return Request;
}

TNOXLoginRequest TFakeConnection::LoggedIn() {
  auto Request = Expect<TNOXLoginRequest>(rqLogin);
  ReplyEmpty();
  return Request;
}

void TFakeConnection::WaitForClose() {
  bool StayConnected = false;
  try {
    FComms->Receive(FRequest, StayConnected);
  } catch (const Exception&) {
    return;  // the client closed the connection
  }
  if (StayConnected) ADD_FAILURE() << "the client sent " << FRequest->ReadStream().Code() << " instead of closing";
}

bool TFakeConnection::Quiet(int32_t Ms) { return !FSocket.WaitForData(Ms); }

// ---- server ----------------------------------------------------------------------------------------------

TFakeServer::TFakeServer(std::vector<TFakeScript> Scripts, int64_t Version, bool Encrypted)
    : FScripts(std::move(Scripts)),
      FVersion(Version),
      FEncrypted(Encrypted),
      FListener(std::make_unique<TNOXSocketWrapper>()) {
  FListener->Listen(u"", Loopback, u"", 0, true);
  FPort = FListener->LocalPort();
  FThread = std::thread([this] { Run(); });
}

TFakeServer::~TFakeServer() {
  FListener->Disconnect();
  FThread.join();
}

bool TFakeServer::WaitForScripts() {
  return WaitUntil([this] { return FDone.load(); });
}

void TFakeServer::Run() {
  for (size_t i = 0; i < FScripts.size(); ++i) {
    const int Handle = FListener->Accept();
    if (Handle < 0) {
      ADD_FAILURE() << "script " << i + 1 << " of " << FScripts.size() << " never got a connection";
      break;
    }
    ++FConnections;
    TNOXSocketWrapper Connection(Handle);
    try {
      TFakeConnection Scripted(Connection, FVersion, FEncrypted);
      FScripts[i](Scripted);
    } catch (const TScriptStopped&) {
      // Reported where it stopped.
    } catch (const std::exception& E) {
      ADD_FAILURE() << "script " << i + 1 << " failed: " << E.what();
    }
    // After the last script the server is gone before its last connection ends, so that the
    // client's reconnect finds nobody listening.
    if (i + 1 == FScripts.size()) FListener->Disconnect();
    Connection.Disconnect();
  }
  FListener->Disconnect();
  FDone = true;
}

int32_t ClosedPort() {
  TNOXSocketWrapper Listener;
  Listener.Listen(u"", Loopback, u"", 0, true);
  const int32_t Port = Listener.LocalPort();
  Listener.Disconnect();
  return Port;
}

}  // namespace nox::test
