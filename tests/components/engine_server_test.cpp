// The built-in database server started by the engine component, and a server engine against a
// fake server engine manager: settings copied at start, tracing,
// queries, and the four hooks that reach the application's handlers; a remote session component's
// trace, which the ping timer's thread reports beside the application's requests (scripts/tsan.sh
// runs it under the thread sanitizer).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "config_fixtures.h"
#include "engine_fixtures.h"
#include "noxcommsmgr.h"
#include "noxcomperror.h"
#include "noxenginemgr.h"
#include "noxremote.h"
#include "noxserver.h"
#include "noxsession.h"
#include "noxserverstart.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {
namespace {

using testing_support::TFakeServerEngine;
using testing_support::TFakeServerFactory;

// A server session, user or system.
class TFakeServerSession : public TNOXServerSessionSource {
public:
  // The flag is the sole difference between a user and a system session here, so any difference in
  // the records built from them comes from the component.
  explicit TFakeServerSession(bool User) : FUser(User) {}
  int32_t Handle() const override { return 12; }
  String Name() const override { return u"Sales"; }
  String Description() const override { return u"Sales desk"; }
  String CurrentUserName() const override { return u"Admin"; }
  String ProcessName() const override { return u"app:42"; }
  double Created() const override { return 45000; }
  bool IsUserSession() const override { return FUser; }
  double LastConnected() const override { return 45001; }
  // These three answers are the opposite of what a system session's record must show. The test can
  // thus see that the component fills in its own values there and does not copy these.
  bool Connected() const override { return false; }
  bool Encrypted() const override { return true; }
  String Address() const override { return u"10.0.0.5"; }
  // The slot for the application's own pointer. It lives in the session source, so a value set by
  // one event handler is still there after the event.
  void* UserObject() const override { return FUserObject; }
  void SetUserObject(void* Value) override { FUserObject = Value; }

private:
  bool FUser;
  void* FUserObject = nullptr;
};

// A procedure call with an input and an output parameter; records the callbacks.
class TFakeProcedureCall : public TNOXServerProcedureCall {
public:
  // Both parameters start at 21, index 0 as input and index 1 as output. A procedure that doubles
  // its input must leave 42 in the second and 21 in the first.
  TFakeProcedureCall() : FValues(csUnicode) {
    for (int32_t Kind : {ptInput, ptOutput}) {
      TNOXParamValue& Value = FValues.CreateNew();
      Value.SetParamType(Kind);
      Value.SetName(Kind == ptInput ? u"Amount" : u"Total");
      Value.SetDataType(dtInteger);
      Value.SetAsInteger(21);
    }
  }
  String Name() const override { return u"Double"; }
  TNOXParamValues& ParamValues() override { return FValues; }
  int32_t SessionID() const override { return 12; }
  String UserName() const override { return u"Clerk"; }
  void SendProgress(int32_t PercentDone, bool& Continue) override {
    Sent.push_back(u"progress " + IntegerToStr(PercentDone));
    // Clearing the flag lets the test check that the answer travels back through the component to
    // the procedure.
    Continue = false;
  }
  void SendStatusMessage(const String& StatusMsg) override { Sent.push_back(u"status " + StatusMsg); }
  void SendLogMessage(const String& LogMsg) override { Sent.push_back(u"log " + LogMsg); }
  std::vector<String> Sent;

private:
  TNOXParamValues FValues;
};

TEST(ServerEngine, TheServerTypeRunsTheDatabaseServer) {
  test::TTempFolder Folder;
  // A loopback port that was free a moment ago, and a connect to it.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  // The port in Address is still zero, so bind lets the system pick a free one and getsockname
  // writes it back into Address. Closing the probe releases the port for the engine, and the same
  // Address serves the connect later on.
  const int Probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
  close(Probe);
  const int32_t Port = ntohs(Address.sin_port);
  StartServerLayer();  // as the server program does
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  Engine.SetConfigPath(Folder.File(""));
  Engine.SetServerPort(Port);
  Engine.Open();
  EXPECT_GE(Engine.GetServerUpTime(), 0);
  EXPECT_EQ(Engine.GetServerSessionCount(), 0);
  // A bare TCP connection is enough to show that the server listens; no login is sent.
  const int Client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(Client, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  close(Client);
  Engine.Close();
}

TEST(ServerEngine, StartCopiesServerSettingsAndTheServerPassword) {
  // The factory is declared before the engine, so it is in place when the engine asks for a server
  // and is destroyed after the engine. The other tests with a fake server keep the same order.
  TFakeServerFactory Factory;
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  // Choosing the server type already makes the server, before Open. From here on the engine's
  // manager is the one inside the fake.
  ASSERT_NE(Factory.Last, nullptr);
  EXPECT_EQ(&Engine.Handle(), &Factory.Last->Manager);
  // The two passwords differ so that a mix-up would show: the first must end up as the engine's
  // encryption password, the second as the one for communication.
  Engine.SetEncryptionPassword(u"client-secret");
  Engine.SetServerEncryptionPassword(u"server-secret");
  Engine.SetServerPort(15000);
  Engine.SetServerBlockedAddresses({u"10.1.*"});
  Engine.SetServerJobCategory(u"Nightly");
  Engine.Open();
  const TNOXServerEngineSettings& Applied = Factory.Last->Settings;
  // A single call shows that the setters above do not each push the settings; they are handed over
  // together.
  EXPECT_EQ(Factory.Last->ApplyCount, 1);
  // Name, the authorized addresses, the timeout and EncryptedOnly were not set by this test, so
  // these checks pin the component's defaults.
  EXPECT_EQ(Applied.Name, u"NOXSrvr");
  EXPECT_EQ(Applied.Port, 15000);
  EXPECT_EQ(Applied.AuthorizedAddresses, std::vector<String>{u"*"});
  EXPECT_EQ(Applied.BlockedAddresses, std::vector<String>{u"10.1.*"});
  EXPECT_EQ(Applied.JobCategory, u"Nightly");
  EXPECT_EQ(Applied.SessionTimeout, 180);
  EXPECT_FALSE(Applied.EncryptedOnly);
  EXPECT_EQ(Engine.Handle().Settings().EncryptionPassword(), u"client-secret");
  EXPECT_EQ(Engine.Handle().Settings().CommsEncryptionPassword(), u"server-secret");
  // The numbers come from the fake, which also says yes to session 1 and no to any other. The
  // checks show that the engine passes calls and answers through.
  EXPECT_EQ(Engine.GetServerUpTime(), 77);
  EXPECT_EQ(Engine.GetServerConnectedSessionCount(), 2);
  EXPECT_TRUE(Engine.RemoveServerSession(1));
  EXPECT_FALSE(Engine.DisconnectServerSession(2));
  // Tracing reaches the running server at once.
  Engine.SetServerTrace(true);
  EXPECT_TRUE(Factory.Last->Tracing);
  Engine.Close();
  Engine.SetEngineType(etClient);
  EXPECT_FALSE(Engine.Handle().Opened());
}

TEST(ServerEngine, SessionEventFillsTheRecordAndKeepsTheUserObject) {
  TFakeServerFactory Factory;
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  TNOXServerEngineHooks& Hooks = Factory.Last->Hooks;
  TFakeServerSession User(true), System(false);
  Hooks.SessionEvent(seOpen, User);  // no handler: nothing happens
  std::vector<TNOXServerSession> Seen;
  int Marker = 0;
  // UserObject is passed by reference, and what the handler writes there is stored in the session
  // source after the call.
  Engine.SetOnServerSessionEvent(
      [&](TComponent* Sender, TNOXServerSessionEventType EventType, const TNOXServerSession& Session, void*& UserObject) {
        EXPECT_EQ(Sender, &Engine);
        EXPECT_EQ(EventType, seLogin);
        Seen.push_back(Session);
        UserObject = &Marker;
      });
  Hooks.SessionEvent(seLogin, User);
  // This source reports the same data as the user session. The differences checked below come from
  // its IsUserSession answer alone.
  Hooks.SessionEvent(seLogin, System);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].ID, 12);
  EXPECT_EQ(Seen[0].UserName, u"Admin");
  EXPECT_EQ(Seen[0].Address, u"10.0.0.5");
  EXPECT_FALSE(Seen[0].Connected);
  EXPECT_TRUE(Seen[0].Encrypted);
  EXPECT_EQ(Seen[0].LastConnected, 45001);
  // A system session has no client: connected, unencrypted, no address.
  EXPECT_TRUE(Seen[1].Connected);
  EXPECT_FALSE(Seen[1].Encrypted);
  EXPECT_EQ(Seen[1].Address, u"");
  EXPECT_EQ(Seen[1].LastConnected, 0);
  EXPECT_EQ(User.UserObject(), &Marker);
}

TEST(ServerEngine, LoginIsAllowedUnlessTheHandlerRefuses) {
  TFakeServerFactory Factory;
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  TNOXServerEngineHooks& Hooks = Factory.Last->Hooks;
  // Without a handler the login is let through, whatever the name and password.
  EXPECT_TRUE(Hooks.SessionLogin(u"Admin", u"pw", u"app", 1, 22500, 5));
  // The handler decides by writing AllowLogin. The version number is checked to see that the
  // hook's arguments arrive in their places.
  Engine.SetOnServerSessionLogin([](TComponent*, const String& UserName, const String& UserPassword, const String&,
                                    int32_t, int64_t ReleaseNumber, int32_t, bool& AllowLogin) {
    EXPECT_EQ(ReleaseNumber, 22500);
    AllowLogin = UserName == u"Admin" && UserPassword == u"pw";
  });
  EXPECT_TRUE(Hooks.SessionLogin(u"Admin", u"pw", u"app", 1, 22500, 5));
  EXPECT_FALSE(Hooks.SessionLogin(u"Admin", u"wrong", u"app", 1, 22500, 5));
}

TEST(ServerEngine, ProcedureSeesCallerParamsAndReturnsOutputs) {
  TFakeServerFactory Factory;
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  TFakeProcedureCall Call;
  Engine.SetOnServerProcedure([](TComponent*, TNOXServerProcedure& Procedure) {
    EXPECT_EQ(Procedure.Name(), u"Double");
    EXPECT_EQ(Procedure.SessionID(), 12);
    EXPECT_EQ(Procedure.UserName(), u"Clerk");
    TParam& In = Procedure.Params().ParamByName(u"Amount");
    TNOXVariant Out;
    Out.Kind = TNOXVariantKind::Integer;
    // With Amount at 21 this gives 42. The same value is then written to both parameters, so that
    // the results can differ only through their kind.
    Out.Int = In.Value().Int * 2;
    Procedure.Params().ParamByName(u"Total").SetValue(Out);
    In.SetValue(Out);  // an input parameter is not sent back
    bool Continue = true;
    Procedure.SendProgress(50, Continue);
    EXPECT_FALSE(Continue);
    Procedure.SendStatusMessage(u"half");
    Procedure.SendLogMessage(u"done");
  });
  // The hook copies the parameters in, runs the handler and copies the outputs back into the call.
  // The results are therefore read from Call and not from the handler's Params.
  Factory.Last->Hooks.Procedure(Call);
  EXPECT_EQ(Call.ParamValues().Param(1).AsInteger(), 42);
  EXPECT_EQ(Call.ParamValues().Param(0).AsInteger(), 21);
  EXPECT_EQ(Call.Sent, (std::vector<String>{u"progress 50", u"status half", u"log done"}));
}

TEST(ServerEngine, TraceRecordJoinsSessionAndRequest) {
  TFakeServerFactory Factory;
  TNOXEngine Engine(nullptr);
  Engine.SetEngineType(etServer);
  TNOXServerTrace Seen;
  Engine.SetOnServerTrace([&](TComponent*, const TNOXServerTrace& Trace) { Seen = Trace; });
  TNOXServerTraceSession Session;
  Session.Name = u"Sales";
  Session.ThreadID = 9;
  TNOXCommsTrace Trace;
  Trace.FunctionCode = 212;
  Trace.ElapsedTime = 15;
  Trace.Info = u"row";
  Factory.Last->Hooks.Trace(Session, Trace);
  EXPECT_EQ(Seen.SessionName, u"Sales");
  EXPECT_EQ(Seen.SessionThreadID, 9);
  EXPECT_EQ(Seen.FunctionCode, 212);
  // The trace carries a code and derives the name from it, so the record is compared with that
  // derived name instead of a fixed text.
  EXPECT_EQ(Seen.FunctionName, Trace.FunctionName());
  EXPECT_EQ(Seen.ElapsedTime, 15u);
  EXPECT_EQ(Seen.Info, u"row");
}

// The ping's traces arrive on the timer's thread while the application's requests trace on its
// own: each reaches the handler whole, as a record of its own.
TEST(RemoteSessionTrace, PingAndRequestTracesReachTheHandlerFromBothThreads) {
  test::TTempFolder ServerFolder;
  TNOXServerEngineManager Server;
  Server.Settings().SetConfigPath(ServerFolder.File(""));
  // Port 0 leaves the choice to the system, so the session below has to ask for ListeningPort()
  // after the server is open.
  Server.Port = 0;
  Server.AuthorizedAddresses = {u"*"};
  Server.Open();
  TNOXEngine Engine(nullptr);
  // Guards Seen, to which the ping timer's thread and this one both append. Both are declared
  // outside the session's block, so they outlive the handler that uses them.
  std::mutex Lock;
  std::vector<TNOXRemoteTrace> Seen;
  const auto Pinged = [&] {
    // Pinged takes the lock itself. It must not be called with Lock already held, since a
    // std::mutex cannot be locked twice by one thread.
    const std::lock_guard<std::mutex> Guard(Lock);
    for (const TNOXRemoteTrace& Trace : Seen)
      if (Trace.FunctionCode == rqPingServer) return true;
    return false;
  };
  {
    TNOXSession Session(nullptr);
    Session.SetSessionName(u"Traced");
    Session.SetLoginUser(u"Administrator");
    Session.SetLoginPassword(Engine.Handle().Settings().AdministratorPassword());
    Session.SetSessionType(stRemote);
    Session.SetRemoteAddress(u"127.0.0.1");
    Session.SetRemotePort(Server.ListeningPort());
    Session.SetRemoteTrace(true);
    // The handler is set before Open, so it is in place before the ping timer can trace anything
    // and is not changed while that thread runs.
    Session.OnRemoteTrace = [&](TNOXSession* Sender, const TNOXRemoteTrace& Trace) {
      EXPECT_EQ(Sender, &Session);
      const std::lock_guard<std::mutex> Guard(Lock);
      Seen.push_back(Trace);
    };
    Session.Open();
    // A ping every second (the component holds the interval at 30 s or more).
    dynamic_cast<TNOXRemoteSessionManager&>(*Session.Handle()).SetPingInterval(1);
    // The wait ends with the first ping seen; the deadline merely keeps a failing run from
    // hanging, and the ASSERT below then reports it.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Requests with pauses between them, in which a tick finds the session free.
    const auto Request = [&] {
      Session.GetRemoteDateTime();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    while (!Pinged() && std::chrono::steady_clock::now() < Deadline) Request();
    // More of them while the next pings come.
    for (int I = 0; I < 100; ++I) Request();
    Session.Close();
  }
  Server.Close();
  // The session has been closed and destroyed by now, so no ping can append any more. That is why
  // the loop below reads Seen without the lock.
  ASSERT_TRUE(Pinged());
  bool SawRequest = false;
  for (const TNOXRemoteTrace& Trace : Seen) {
    EXPECT_FALSE(Trace.FunctionName.empty()) << Trace.FunctionCode;
    // A ping must carry its own code and name together. A record mixed from both threads would
    // pair the ping code with another name.
    if (Trace.FunctionCode == rqPingServer) {
      EXPECT_EQ(Trace.FunctionName, u"Ping Server");
    }
    SawRequest = SawRequest || Trace.FunctionCode != rqPingServer;
  }
  EXPECT_TRUE(SawRequest);
}

}  // namespace
}  // namespace nox
