// The database server through a raw client on 127.0.0.1 (socket, comms manager and the protocol
// codecs): handshakes and what a connection may send before it logs in, login, logout, reconnect,
// the dead-session sweep, REMOVE SESSION, the server session tables, a client breaking off inside
// a message or stopping its statement, and a failed start.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "config_fixtures.h"
#include "noxconfig.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxprotocol.h"
#include "protocol_fuzz.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxstring.h"
#include "noxusers.h"
#include "password_gate_fixture.h"
#include "remote_fixtures.h"

namespace pf = noxfuzz::protocol;

namespace nox::test {
namespace {

TEST_F(TNOXServerTest, HandshakesAndRequestsBeforeLogin) {
  Server.Open();
  {  // A first message that is no handshake.
    TRawClient Client(Server);
    EXPECT_EQ(Client.Call(rqFirstRow), ErrUnknownRequest);
    EXPECT_EQ(Client.LastError, MsgUnknownRequest);
    EXPECT_TRUE(Client.Closed());
  }
  {  // A connect: the server's version, build, type, the handle and the unique ID.
    TRawClient Client(Server);
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.LastConnect.ServerVersion, 22500);
    EXPECT_EQ(Client.LastConnect.ServerBuild, 5);
    EXPECT_EQ(Client.LastConnect.ServerType, u"VERURAZU");
    EXPECT_GT(Client.Handle, 0);
    EXPECT_FALSE(Client.UniqueID.empty());
    EXPECT_EQ(Server.SessionCount(), 1);
    // A second handshake is refused and the connection closed; the session goes with it.
    EXPECT_EQ(Client.Connect(), ErrUnknownRequest);
    EXPECT_TRUE(Client.Closed());
    EXPECT_TRUE(SessionsBecome(0));
  }
  // Before login: database requests and user-defined requests are refused and close the connection.
  for (const int32_t Code : {int32_t(rqOpenDatabase), int32_t(rqUserDefined), int32_t(rqGetServerName)}) {
    TRawClient Client(Server);
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.Call(Code, [](TNOXMemoryStream& S) { S.WriteInteger(0); }), ErrUnknownRequest) << Code;
    EXPECT_TRUE(Client.Closed());
  }
  EXPECT_EQ(ProcedureEvents.load(), 0);
  {  // A login text longer than 40 characters never reaches the login event.
    TRawClient Client(Server);
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.Login(String(41, u'a'), u"x"), ErrLoginFailed);
    EXPECT_EQ(Client.LastError, u"Login failed (Login not allowed)");
    EXPECT_EQ(LoginEvents.load(), 0);
    // Pings and row-locking settings are allowed before login.
    Client.Send(rqPingServer);
    TNOXRowLockingRequest Locking;
    EXPECT_EQ(Client.Call(rqSetRowLocking, [&](TNOXMemoryStream& S) { Locking.Write(S, ProtocolVersion); }), 0);
  }
  {  // A message larger than a connection may send before login closes it.
    TRawClient Client(Server);
    TNOXConnectSessionRequest Big = TRawClient::Defaults();
    Big.SessionDescription = String(PreLoginMessageSize, u'd');
    EXPECT_EQ(Client.Connect(Big), -1);
  }
  EXPECT_TRUE(SessionsBecome(0));
}

// A connection that sends its first message a byte at a time, each byte well within the wait,
// is still closed once the first message's time since the accept is over: trickling keeps no
// connection waiting for its login.
TEST_F(TNOXServerTest, AFirstMessageTrickledByteByByteIsCutOffAtItsTimeLimit) {
  Server.FirstMessageTimeout = 1;
  Server.Open();
  TTestCommsManager Comms(Server.Settings());
  std::unique_ptr<TNOXCommsRequest> Request = Comms.GetNewRequest();
  Request->StartWriting(rqConnectSession);
  TRawClient::Defaults().Write(Request->Stream(), ProtocolVersion);
  Request->FinishWriting();
  TNOXCommsMemoryStream& Message = Request->WriteStream();
  TNOXClientSocketWrapper Trickler;
  Trickler.Open(u"", Loopback, u"", Server.ListeningPort(), PatientWait, true);
  const auto Start = std::chrono::steady_clock::now();
  bool Closed = false;
  // A hang detector, not a timing: at most 10 times the limit (a byte every 300 ms).
  for (int32_t Sent = 0; Sent < std::min(Message.Size(), 34) && !Closed; ++Sent) {
    Message.SetPosition(Sent);
    Closed = SocketFailure([&] { Trickler.SendStream(Message, 1, PatientWait); }) != u"" || Trickler.PeerClosed();
    if (!Closed) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(Closed || Trickler.PeerClosed()) << "still served after " << ElapsedMs(Start) << " ms";
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; }));
}

// The login time is counted from the accept: requests allowed before login (row-locking settings,
// also sent between pings) do not keep a connection that never logs in.
TEST_F(TNOXServerTest, RequestsBeforeLoginDoNotExtendTheLoginTime) {
  Server.LoginTimeout = 1;
  Server.Open();
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  TNOXRowLockingRequest Locking;
  int32_t Reply = 0;
  for (int Round = 0; Round < 40 && Reply == 0; ++Round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
      Client.Send(rqPingServer);
      Reply = Client.Call(rqSetRowLocking, [&](TNOXMemoryStream& S) { Locking.Write(S, ProtocolVersion); });
    } catch (const Exception&) {
      // The server closed the connection at the time limit before this send (broken pipe).
      Reply = -1;
    }
  }
  EXPECT_EQ(Reply, -1);
  EXPECT_TRUE(SessionsBecome(0));
}

TEST_F(TNOXServerTest, RefusedAddressesAndUnencryptedClients) {
  Server.AuthorizedAddresses = {u"10.*"};
  Server.Open();
  {
    // Closed at the accept: the client's handshake gets no answer.
    TRawClient Client(Server);
    EXPECT_EQ(Client.Connect(), -1);
    EXPECT_EQ(Server.SessionCount(), 0);
    EXPECT_EQ(Server.PendingConnections(), 0);
  }
  Server.Close();
  Server.AuthorizedAddresses = {u"127.0.0.*"};
  Server.BlockedAddresses = {u"127.0.0.2"};
  Server.EncryptedOnly = true;
  Server.Open();
  EXPECT_TRUE(Server.CheckAddress(u"127.0.0.1"));
  EXPECT_FALSE(Server.CheckAddress(u"127.0.0.2"));
  EXPECT_FALSE(Server.CheckAddress(u"10.0.0.1"));
  TRawClient Client(Server);
  EXPECT_EQ(Client.Connect(), ErrEncryptionRequired);
  EXPECT_EQ(Client.LastError, MsgEncryptionRequired);
  EXPECT_TRUE(Client.Closed());
  EXPECT_EQ(Server.SessionCount(), 0);
}

TEST_F(TNOXServerTest, LoginRequestsAndLogout) {
  Server.Open();
  auto Client = LoggedIn();
  EXPECT_EQ(LoginEvents.load(), 1);
  // Codes the server does not serve are answered 1103 and the connection stays open.
  for (const int32_t Code : {182, 191, 242, 244}) {
    EXPECT_EQ(Client->Call(Code, [](TNOXMemoryStream& S) { S.WriteInteger(1); }), ErrUnknownRequest) << Code;
  }
  // A handle that names nothing of the session.
  TNOXHandleRequest Unknown{12345};
  EXPECT_EQ(Client->Call(rqFreeCursor, [&](TNOXMemoryStream& S) { Unknown.Write(S, ProtocolVersion); }),
            ErrUnknownRequest);
  String Name;
  EXPECT_EQ(Client->Call(rqGetServerName, {},
                         [&](TNOXMemoryStream& S) {
                           TNOXStringReply R;
                           R.Read(S, ProtocolVersion);
                           Name = R.Value;
                         }),
            0);
  EXPECT_EQ(Name, u"NOXSrvr");
  // The procedure event learns the caller's session and user.
  TNOXParamValues Params(1);
  TNOXUserRequest User{u"Proc", &Params};
  EXPECT_EQ(Client->Call(rqUserDefined, [&](TNOXMemoryStream& S) { User.Write(S, ProtocolVersion); },
                         [&](TNOXMemoryStream& S) {
                           TNOXOutParamsReply R{&Params};
                           R.Read(S, ProtocolVersion);
                         }),
            0);
  EXPECT_EQ(ProcedureEvents.load(), 1);
  EXPECT_EQ(ProcedureSession, Client->Handle);
  EXPECT_EQ(ProcedureUser, AdminName);
  // Logout: no reply, the connection closes and the session is gone.
  Client->Send(rqLogout);
  EXPECT_TRUE(Client->Closed());
  EXPECT_TRUE(SessionsBecome(0));
}

// A handshake opens a session for a client nobody knows yet: building its configuration hashes no
// password (after the configuration file exists, and while the connections wait for their login).
TEST_F(TNOXServerTest, HandshakesHashNoPassword) {
  Server.Open();
  LoggedIn();
  const int64_t Before = PasswordHashesRun();
  std::vector<std::unique_ptr<TRawClient>> Waiting;
  for (int32_t i = 1; i <= 4; ++i) {
    Waiting.push_back(std::make_unique<TRawClient>(Server, ("127.0.6." + std::to_string(i)).c_str()));
    ASSERT_EQ(Waiting.back()->Connect(), 0);
  }
  EXPECT_EQ(PasswordHashesRun(), Before);
  EXPECT_EQ(Waiting.back()->Login(AdminName, AdminPassword()), 0) << ToUtf8(Waiting.back()->LastError);
}

// Many clients logging in at once: never more than PasswordHashLimit password hashes run at once,
// and every one of them logs in.
TEST_F(TNOXServerTest, ConcurrentLoginsRunABoundedNumberOfPasswordHashes) {
  Server.Open();
  constexpr int32_t Clients = 16;
  std::vector<int32_t> Codes(Clients, -2);
  {
    std::vector<std::unique_ptr<TPeer>> Peers;
    for (int32_t i = 0; i < Clients; ++i)
      Peers.push_back(std::make_unique<TPeer>([&, i] {
        TRawClient Client(Server, ("127.0.7." + std::to_string(1 + i)).c_str());
        Codes[i] = Client.Connect();
        if (Codes[i] == 0) Codes[i] = Client.Login(AdminName, AdminPassword());
      }));
  }
  EXPECT_EQ(Codes, std::vector<int32_t>(Clients, 0));
  EXPECT_GE(PasswordHashPeak(), 1);
  EXPECT_LE(PasswordHashPeak(), PasswordHashLimit);
}

// Three failed logins close the connection, also the logins of a session that is logged in: its
// user's login again checks the password (the right one is kept, a wrong one fails) and counts
// against the connection's three whatever its outcome.
TEST_F(TNOXServerTest, ThreeFailedLoginsCloseTheConnection) {
  Server.Open();
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_TRUE(Client.Closed());
  EXPECT_TRUE(SessionsBecome(0));
  auto Again = LoggedIn();
  EXPECT_EQ(Again->Login(AdminName, AdminPassword()), 0);
  EXPECT_EQ(Again->Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_EQ(Again->LastError, FormatMsg(MsgLoginFailed, {RsnBadUserOrPassword}));
  EXPECT_EQ(Again->Call(rqGetServerName), 0);
  EXPECT_EQ(Again->Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_TRUE(Again->Closed());
}

// How many more tries Address gets this minute (each of a name it has not logged in as); takes them.
int32_t TriesLeft(TNOXServerEngineManager& Server, const char* Address) {
  int32_t Allowed = 0;
  TNOXLoginTicket Ticket;
  while (Server.AddressGuard().TakeTry(FromUtf8(Address), u"ghost", Ticket) == TNOXLoginTry::Allowed) ++Allowed;
  return Allowed;
}

// A logged-in connection's login again counts against the connection and its address whatever
// its outcome: three with the right password are answered, the next is refused unchecked and ends
// the connection, and the address keeps those tries for its minute.
TEST_F(TNOXServerTest, ALoginAgainCountsAgainstItsConnectionAndAddressWhateverItsOutcome) {
  Server.Open();
  const char* Hers = "127.0.16.2";
  TRawClient Client(Server, Hers);
  ASSERT_EQ(Client.Connect(), 0);
  ASSERT_EQ(Client.Login(AdminName, AdminPassword()), 0) << ToUtf8(Client.LastError);
  for (int32_t i = 0; i < MaxConnectionLoginFailures; ++i)
    EXPECT_EQ(Client.Login(AdminName, AdminPassword()), 0) << i << ": " << ToUtf8(Client.LastError);
  const int64_t Before = PasswordHashesRun();
  EXPECT_EQ(Client.Login(AdminName, AdminPassword()), ErrLoginFailed);
  EXPECT_EQ(Client.LastError, FormatMsg(MsgLoginFailed, {RsnTooManyLoginAttempts}));
  EXPECT_EQ(PasswordHashesRun(), Before);
  EXPECT_TRUE(Client.Closed());
  EXPECT_EQ(TriesLeft(Server, Hers), MaxAddressLoginFailures - MaxConnectionLoginFailures - 1);
}

// A login again whose user's password changes while it is checked (she changes it from another
// connection of hers) is refused, as a first login is: the password checked must still be the
// user's when the login is answered. The connection stays logged in and takes the new password.
TEST_F(TNOXServerTest, ALoginAgainWhosePasswordChangedWhileItWasCheckedIsRefused) {
  Server.Open();
  {
    auto Admin = LoggedIn();
    ASSERT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  }
  TRawClient Clerk(Server, "127.0.16.1");
  ASSERT_EQ(Clerk.Connect(), 0);
  ASSERT_EQ(Clerk.Login(u"clerk", u"Clerk-Secret1"), 0) << ToUtf8(Clerk.LastError);
  TRawClient Herself(Server, "127.0.16.3");
  ASSERT_EQ(Herself.Connect(), 0);
  ASSERT_EQ(Herself.Login(u"clerk", u"Clerk-Secret1"), 0) << ToUtf8(Herself.LastError);
  int32_t Code = -2;
  {
    THeldGate Gate([](TNOXPasswordLane, const String& Share) { return Share == u"CLERK"; });
    std::thread Again([&] { Code = Clerk.Login(u"clerk", u"Clerk-Secret1"); });
    const bool Held = Gate.WaitHeld(1);
    EXPECT_TRUE(Held);
    if (Held) {
      EXPECT_EQ(Herself.RunSQL(u"ALTER USER clerk PASSWORD 'Clerk-Secret2'"), 0) << ToUtf8(Herself.LastError);
    }
    Gate.ReleaseAll();
    Again.join();
  }
  EXPECT_EQ(Code, ErrLoginFailed);
  EXPECT_EQ(Clerk.LastError, FormatMsg(MsgLoginFailed, {RsnBadUserOrPassword}));
  EXPECT_EQ(Clerk.Call(rqGetServerName), 0);
  EXPECT_EQ(Clerk.Login(u"clerk", u"Clerk-Secret2"), 0) << ToUtf8(Clerk.LastError);
}

TEST_F(TNOXServerTest, AnAddressWithTenFailuresInAMinuteIsRefused) {
  Server.Open();
  for (int32_t i = 0; i < MaxAddressLoginFailures; ++i) Server.AddressGuard().LoginFailed(u"127.0.0.1");
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  // The right password is refused without the login event.
  EXPECT_EQ(Client.Login(AdminName, AdminPassword()), ErrLoginFailed);
  EXPECT_EQ(Client.LastError, u"Login failed (Login not allowed)");
  EXPECT_EQ(LoginEvents.load(), 0);
}

// A login whose passwords come through the login callback tries up to three in one request. Each
// refused password counts as a failed login of the address, which is asked for no more once it has
// had its ten this minute, and is then refused even the right password.
TEST_F(TNOXServerTest, EachPasswordRefusedThroughTheLoginCallbackCountsAgainstTheAddress) {
  Server.Open();
  int32_t Prompts = 0;
  auto WrongLogin = [&](const String& Expected) {
    TRawClient Client(Server);
    Client.OnLogin = [&] {
      ++Prompts;
      return TNOXLoginAnswer{true, AdminName, u"wrong", true};
    };
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
    EXPECT_EQ(Client.LastError, Expected);
  };
  // Three requests of three passwords each (the request's own and two asked for): nine failures.
  for (int32_t i = 0; i < 3; ++i) WrongLogin(FormatMsg(MsgLoginFailed, {RsnTooManyLoginAttempts}));
  EXPECT_EQ(Prompts, 6);
  // The next request's own password is the tenth: nothing more is asked for.
  WrongLogin(u"Login failed (Login not allowed)");
  EXPECT_EQ(Prompts, 6);
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  EXPECT_EQ(Client.Login(AdminName, AdminPassword()), ErrLoginFailed);
  EXPECT_EQ(Client.LastError, u"Login failed (Login not allowed)");
}

// A connection that has had two failed logins is closed by its third: a login that then tries a
// password through the callback is refused when its own is, and never logs in on the way out.
TEST_F(TNOXServerTest, AConnectionsThirdRefusedPasswordEndsItsLoginThroughTheCallback) {
  Server.Open();
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  for (int32_t i = 0; i < MaxConnectionLoginFailures - 1; ++i) EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
  int32_t Prompts = 0;
  Client.OnLogin = [&] {
    ++Prompts;
    return TNOXLoginAnswer{true, AdminName, AdminPassword(), true};
  };
  EXPECT_EQ(Client.Login(AdminName, u"wrong"), ErrLoginFailed);
  EXPECT_EQ(Client.LastError, FormatMsg(MsgLoginFailed, {RsnTooManyLoginAttempts}));
  EXPECT_EQ(Prompts, 0);
  EXPECT_TRUE(Client.Closed());
  EXPECT_TRUE(SessionsBecome(0));
}

TEST_F(TNOXServerTest, ReconnectNeedsTheUniqueIDAndDetachesTheOldConnection) {
  Server.Open();
  auto A = LoggedIn();
  {
    TRawClient Wrong(Server);
    EXPECT_EQ(Wrong.Reconnect(A->Handle, u"{00000000-0000-0000-0000-000000000000}"), ErrSessionGone);
    EXPECT_EQ(Wrong.LastError, u"The session ID " + IntegerToStr(A->Handle) + u" is no longer present on the server");
    EXPECT_TRUE(Wrong.Closed());
  }
  {  // A client older than 2.16 sends no unique ID: refused even with the right one at hand.
    TRawClient Old(Server);
    EXPECT_EQ(Old.Reconnect(A->Handle, A->UniqueID, ProtocolVersionOf(2, 15)), ErrSessionGone);
  }
  TRawClient B(Server);
  ASSERT_EQ(B.Reconnect(A->Handle, A->UniqueID), 0);
  EXPECT_TRUE(A->Closed());
  // B serves the session, logged in, and A's reset did not close B.
  EXPECT_EQ(B.Call(rqGetServerName), 0);
  EXPECT_EQ(Server.SessionCount(), 1);
  EXPECT_EQ(Server.ConnectedSessionCount(), 1);
}

TEST_F(TNOXServerTest, SweepRemovesDeadSessions) {
  Server.DeadSessionInterval = 1;
  Server.DeadSessionExpiration = 2;
  Server.Open();
  {  // Never logged in: gone at the disconnect.
    TRawClient Client(Server);
    ASSERT_EQ(Client.Connect(), 0);
  }
  EXPECT_TRUE(SessionsBecome(0));
  { auto Client = LoggedIn(); }
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
  EXPECT_EQ(Server.SessionCount(), 1);
  EXPECT_TRUE(SessionsBecome(0));
}

// While it lives, no file of the process can be written (as on a full disk): writes fail.
class TFilesCannotGrow {
public:
  TFilesCannotGrow() {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit None = FOld;
    None.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &None);
  }
  ~TFilesCannotGrow() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  TFilesCannotGrow(const TFilesCannotGrow&) = delete;
  TFilesCannotGrow& operator=(const TFilesCannotGrow&) = delete;

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = SIG_DFL;
};

// A disconnect whose log entry cannot be written still leaves the session disconnected: it names
// no connection thread (those serve others and go at the stop), and the sweep removes it.
TEST_F(TNOXServerTest, ADisconnectWhoseLogEntryFailsStillDisconnects) {
  Server.DeadSessionInterval = 1;
  Server.DeadSessionExpiration = 2;
  Server.Open();
  auto Client = LoggedIn();
  {
    TFilesCannotGrow Full;
    Client.reset();
    EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 0; }));
  }
  EXPECT_TRUE(SessionsBecome(0));
}

// A session whose lock another holder keeps longer than the server waits for it: DISCONNECT and
// REMOVE SERVER SESSION say so (506), not that the session is gone, and a hang-up of its client
// does not send the connection's thread back to the pool with the session still naming it
// (connected for good, never swept, touched after the stop frees the thread): the session is
// disconnected once the lock is free, and then swept.
TEST_F(TNOXServerTest, ASessionWhoseLockIsHeldElsewhereIsRefusedClearlyAndStillDisconnects) {
  Server.SessionLockAttempts = 20;
  Server.DeadSessionInterval = 1;
  Server.DeadSessionExpiration = 2;
  Server.Open();
  auto Admin = LoggedIn();
  auto Client = LoggedIn();
  TNOXEngineSessionManager* Held = nullptr;
  ASSERT_TRUE(Server.FindSessionManager(Client->Handle, Held, true, 1, 0, false));
  for (const char16_t* Statement : {u"DISCONNECT SERVER SESSION ", u"REMOVE SERVER SESSION "}) {
    EXPECT_EQ(Admin->RunSQL(Statement + IntegerToStr(Client->Handle)), ErrSessionLock) << ToUtf8(Statement);
    EXPECT_EQ(Admin->LastError, u"Cannot lock the session manager (ID: " + IntegerToStr(Client->Handle) + u")");
  }
  Client->Disconnect();
  // Long enough for the connection's reset to run out of several rounds of attempts.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Held->Unlock();
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 1; }));
  EXPECT_TRUE(SessionsBecome(1));
}

// A stop does not hang behind a connection whose session's lock a holder never gives back: the
// connection's end stops waiting once the server stops, and the session no longer names the thread
// the stop frees (its free would otherwise touch it). The lock dies with the session.
TEST_F(TNOXServerTest, AStopDoesNotWaitForeverForASessionLockThatIsNeverGivenBack) {
  Server.SessionLockAttempts = 20;
  Server.Open();
  auto Client = LoggedIn();
  TNOXEngineSessionManager* Held = nullptr;
  ASSERT_TRUE(Server.FindSessionManager(Client->Handle, Held, true, 1, 0, false));
  Client->Disconnect();
  auto Stop = std::async(std::launch::async, [&] { Server.Close(); });
  // A hang detector, not a timing: a stop that waits for the holder never ends by itself.
  const bool Ended = Stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(Ended) << "the stop waited for the session's lock";
  if (!Ended) Held->Unlock();
  Stop.get();
}

TEST_F(TNOXServerTest, SweepKeepsAtMostMaxDeadSessions) {
  Server.DeadSessionInterval = 1;
  Server.DeadSessionExpiration = 0;
  Server.MaxDeadSessions = 1;
  Server.Open();
  { auto Client = LoggedIn(); }
  { auto Client = LoggedIn(); }
  EXPECT_TRUE(SessionsBecome(1));
  // The one kept is not removed by age (expiration 0).
  EXPECT_EQ(Server.SessionCount(), 1);
}

// Clients come and go while another reads the session table over and over: half of them log out,
// half drop their connection after a statement. Every statement succeeds, the logged-out sessions
// are gone and the dropped ones stay (disconnected) until removed, no connection is left waiting
// for its login, and a late client is served.
TEST_F(TNOXServerTest, ClientsComingAndGoingWhileStatementsRunLeaveTheRightSessions) {
  constexpr int32_t Threads = 6, Rounds = 4;
  Server.Open();
  auto Steady = LoggedIn();
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Failures{0}, Reads{0};
  std::thread Reader([&] {
    while (!Stop) {
      if (Steady->RunSQL(u"SELECT ID, Connected FROM ServerSessions") != 0) ++Failures;
      ++Reads;
    }
  });
  std::vector<std::thread> Comers;
  for (int32_t T = 0; T < Threads; ++T)
    Comers.emplace_back([&, T] {
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        TRawClient Client(Server);
        if (Client.Connect() != 0 || Client.Login(AdminName, AdminPassword()) != 0 ||
            Client.RunSQL(u"SELECT COUNT(*) FROM ServerSessions") != 0) {
          ++Failures;
          continue;
        }
        if ((T + Round) % 2 == 0) {
          Client.Send(rqLogout);
          if (!Client.Closed()) ++Failures;
        }
      }
    });
  for (std::thread& Comer : Comers) Comer.join();
  EXPECT_TRUE(WaitUntil([&] { return Reads > 0; }));
  Stop = true;
  Reader.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 1; })) << Server.ConnectedSessionCount();
  // A logged-out session leaves the list just after its connection ends.
  EXPECT_TRUE(SessionsBecome(1 + Threads * Rounds / 2)) << Server.SessionCount();
  EXPECT_EQ(Server.PendingConnections(), 0);
  auto Late = LoggedIn();
  EXPECT_EQ(Late->Call(rqGetServerName), 0);
}

// The rows of SQL on the Configuration database (the Columns, as text), as the session of Reader
// (an administrator's) reads them.
std::vector<std::vector<String>> ReadRows(TNOXServerEngineManager& Server, int32_t Reader, const String& SQL,
                                          std::initializer_list<const char16_t*> Columns) {
  std::vector<std::vector<String>> Rows;
  TNOXServerUserSessionManager* Session = Server.AcquireServerSession(Reader, true);
  if (Session == nullptr) return Rows;
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"Configuration", ltShared);
  {
    std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(SQL));
    std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::vector<String>& Shown = Rows.emplace_back();
      for (const char16_t* Column : Columns)
        Shown.push_back(Row->Values().RowValue(Cursor->Columns().FindByName(Column, true)->Position()).AsString());
    }
  }
  Session->CloseDatabase(Database);
  Session->Unlock();
  return Rows;
}

// The ServerSessions row of session Handle (User, Name, Process, Description), as the session of
// Reader reads it.
std::vector<String> ShownSession(TNOXServerEngineManager& Server, int32_t Reader, int32_t Handle) {
  std::vector<std::vector<String>> Rows = ReadRows(Server, Reader, u"SELECT * FROM ServerSessions WHERE ID = " +
                                                   IntegerToStr(Handle), {u"User", u"Name", u"Process", u"Description"});
  return Rows.empty() ? std::vector<String>() : Rows.front();
}

// The session table shows a client's name, process and description from its connect on, and its
// user once it has logged in.
TEST_F(TNOXServerTest, TheSessionTableShowsEachClientsNameProcessAndUser) {
  Server.Open();
  auto Reader = LoggedIn();
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  const std::vector<String> Connected{u"", u"S", u"host:1", u"raw client"};
  EXPECT_EQ(ShownSession(Server, Reader->Handle, Client.Handle), Connected);
  ASSERT_EQ(Client.Login(AdminName, AdminPassword()), 0) << ToUtf8(Client.LastError);
  std::vector<String> Named = Connected;
  Named[0] = AdminName;
  EXPECT_EQ(ShownSession(Server, Reader->Handle, Client.Handle), Named);
}

// A reader of the session lock table waits for a busy session's lock (its client's long request
// holds it) without holding up the server's other sessions: a client connects and logs in while
// the read waits, and the read then lists the busy session's locks.
TEST_F(TNOXServerTest, AReadOfTheSessionLocksWaitingForABusySessionHoldsUpNoNewSession) {
  Server.Open();
  auto Reader = LoggedIn();
  ASSERT_EQ(Reader->RunSQL(u"CREATE DATABASE d1 PATH '" + Folder.File("d1") + u"'"), 0) << ToUtf8(Reader->LastError);
  auto Busy = LoggedIn();
  int32_t Database = 0;
  ASSERT_EQ(Busy->OpenDatabase(u"d1", Database), 0);
  TNOXEngineSessionManager* Held = nullptr;
  ASSERT_TRUE(Server.FindSessionManager(Busy->Handle, Held, true, 1, 0, false));
  auto Read = std::async(std::launch::async, [&] {
    return ReadRows(Server, Reader->Handle, u"SELECT SessionID FROM ServerSessionLocks", {u"SessionID"});
  });
  // Time for the read to reach the busy session: one that has not yet shows nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto Comer = std::async(std::launch::async, [&] { return LoggedIn(); });
  // A hang detector, not a timing: held up by the read, the comer waits until the read gives up.
  const bool Served = Comer.wait_for(std::chrono::milliseconds(PatientWait)) == std::future_status::ready;
  EXPECT_TRUE(Served) << "the new session waited for the read of the lock table";
  EXPECT_EQ(Read.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the read no longer waited";
  Held->Unlock();
  const std::vector<std::vector<String>> Rows = Read.get();
  EXPECT_NE(std::find(Rows.begin(), Rows.end(), std::vector<String>{IntegerToStr(Busy->Handle)}), Rows.end());
  EXPECT_EQ(Comer.get()->Call(rqGetServerName), 0);
}

TEST_F(TNOXServerTest, RemoveSessionAndTheSessionTables) {
  Server.Open();
  auto Client = LoggedIn();
  auto Other = LoggedIn();
  EXPECT_EQ(Client->RunSQL(u"REMOVE SERVER SESSION " + IntegerToStr(Client->Handle)), ErrSessionRemove);
  EXPECT_EQ(Client->RunSQL(u"REMOVE SERVER SESSION 4000"), ErrSessionGone);
  // The Configuration database lists both sessions with the server's fields.
  TNOXServerUserSessionManager* Session = Server.AcquireServerSession(Client->Handle, true);
  ASSERT_NE(Session, nullptr);
  int32_t Rows = 0, ConnectedRows = 0;
  {
    TNOXDatabaseManager* Database = Session->OpenDatabase(u"Configuration", ltShared);
    TNOXStatementManager* Statement =
        Database->PrepareStatement(u"SELECT ID FROM ServerSessions WHERE Connected AND IPAddress = '127.0.0.1'");
    TNOXCursor* Cursor = Statement->Execute();
    ASSERT_NE(Cursor, nullptr);
    ConnectedRows = Cursor->GetRowCount();
    Rows = ConnectedRows;
    Session->CloseDatabase(Database);
  }
  Session->Unlock();
  EXPECT_EQ(Rows, 2);
  EXPECT_EQ(ConnectedRows, 2);
  EXPECT_EQ(Client->RunSQL(u"REMOVE SERVER SESSION " + IntegerToStr(Other->Handle)), 0) << ToUtf8(Client->LastError);
  EXPECT_TRUE(Other->Closed());
  EXPECT_EQ(Server.SessionCount(), 1);
}

// Ending another user's session is an administrator's work: a plain user can neither disconnect
// nor remove the Administrator's session, which goes on serving.
TEST_F(TNOXServerTest, OnlyAnAdministratorDisconnectsOrRemovesAnotherSession) {
  Server.Open();
  auto Admin = LoggedIn();
  ASSERT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  TRawClient Clerk(Server);
  ASSERT_EQ(Clerk.Connect(), 0);
  ASSERT_EQ(Clerk.Login(u"clerk", u"Clerk-Secret1"), 0) << ToUtf8(Clerk.LastError);
  for (const char16_t* Statement : {u"DISCONNECT SERVER SESSION ", u"REMOVE SERVER SESSION "}) {
    EXPECT_EQ(Clerk.RunSQL(Statement + IntegerToStr(Admin->Handle)), ErrAdminRequired) << ToUtf8(Statement);
    EXPECT_EQ(Admin->Call(rqGetServerName), 0) << ToUtf8(Statement);
  }
  EXPECT_EQ(Server.ConnectedSessionCount(), 2);
  EXPECT_EQ(Admin->RunSQL(u"DISCONNECT SERVER SESSION " + IntegerToStr(Clerk.Handle)), 0) << ToUtf8(Admin->LastError);
  EXPECT_TRUE(Clerk.Closed());
}

TEST_F(TNOXServerTest, RequestsDuringACallbackRunWithoutTheSessionLock) {
  Server.Open();
  auto Client = LoggedIn();
  Client->WantStatusMessages = true;
  std::vector<int32_t> Answers;
  int32_t Messages = 0;
  Client->OnCallback = [&](int32_t Code) {
    if (Code != cbStatusMessage || Messages++ > 0) return;
    // The running statement and its database cannot be freed or closed from inside its callback;
    // other requests are served.
    TNOXHandleRequest Statement{Client->LastStatement}, Database{Client->LastDatabase};
    // A reconnect that does not know the busy session's unique ID neither waits for it nor makes
    // its holder stop (which would close this connection).
    TRawClient Intruder(Server);
    Answers.push_back(Intruder.Reconnect(Client->Handle, u"{00000000-0000-0000-0000-000000000000}"));
    Answers.push_back(Client->Call(rqFreeStatement, [&](TNOXMemoryStream& S) { Statement.Write(S, ProtocolVersion); }));
    Answers.push_back(Client->Call(rqCloseDatabase, [&](TNOXMemoryStream& S) { Database.Write(S, ProtocolVersion); }));
    Answers.push_back(Client->Call(rqLogout));
    Answers.push_back(Client->Call(rqGetServerName));
  };
  const String Path = Folder.File("d1");
  EXPECT_EQ(Client->RunSQL(u"CREATE DATABASE d1 PATH '" + Path + u"'"), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Answers,
            (std::vector<int32_t>{ErrSessionGone, ErrUnknownRequest, ErrUnknownRequest, ErrUnknownRequest, 0}));
  EXPECT_GT(Messages, 0);
  // The statement is still there: it can run again and be freed.
  TNOXHandleRequest Statement{Client->LastStatement};
  EXPECT_EQ(Client->Call(rqFreeStatement, [&](TNOXMemoryStream& S) { Statement.Write(S, ProtocolVersion); }), 0);
}

// Connections that never send a byte hold no other client off: a refused address's are closed at
// the accept and never wait, another address keeps at most MaxPendingPerAddress waiting, and a
// login from a third address goes through at once while those are still held.
TEST_F(TNOXServerTest, SilentConnectionsDoNotHoldOffALoginFromAnotherAddress) {
  Server.Address = Loopback;
  Server.BlockedAddresses = {u"127.0.0.2"};
  // The silent connections outlast the test: only the caps can make room.
  Server.FirstMessageTimeout = 300;
  Server.Open();
  const int32_t Port = Server.ListeningPort();
  // A login before the silent connections, for the record beside the one they must not delay.
  const auto Before = std::chrono::steady_clock::now();
  LoggedIn();
  RecordProperty("LoginAloneMs", std::to_string(ElapsedMs(Before)));
  std::vector<std::unique_ptr<TSilentConnection>> Refused, Silent;
  for (int32_t i = 0; i < MaxPendingConnections; ++i) Refused.push_back(std::make_unique<TSilentConnection>("127.0.0.2", Port));
  for (int32_t i = 0; i < MaxPendingConnections; ++i) Silent.push_back(std::make_unique<TSilentConnection>("127.0.0.1", Port));
  const auto ClosedCount = [](const std::vector<std::unique_ptr<TSilentConnection>>& Connections) {
    return std::count_if(Connections.begin(), Connections.end(), [](const auto& C) { return C->Closed(); });
  };
  ASSERT_TRUE(WaitUntil([&] { return ClosedCount(Refused) == MaxPendingConnections; })) << ClosedCount(Refused);
  ASSERT_TRUE(WaitUntil([&] { return ClosedCount(Silent) == MaxPendingConnections - MaxPendingPerAddress; }))
      << ClosedCount(Silent);
  EXPECT_EQ(Server.PendingConnections(), MaxPendingPerAddress);
  // A login alone takes well under a second on an idle machine, several on a loaded one under the
  // sanitizers. The bound is generous for that and far below the 300 s a listener that waited for
  // a silent connection to go would hold this login (the client gives up after 30 s).
  constexpr int64_t LoginBoundMs = 10000;
  const auto Start = std::chrono::steady_clock::now();
  TRawClient Late(Server, "127.0.0.3");
  ASSERT_EQ(Late.Connect(), 0) << ToUtf8(Late.LastError);
  ASSERT_EQ(Late.Login(AdminName, AdminPassword()), 0) << ToUtf8(Late.LastError);
  const int64_t LoginMs = ElapsedMs(Start);
  EXPECT_LT(LoginMs, LoginBoundMs);
  RecordProperty("LoginWhileHeldOffMs", std::to_string(LoginMs));
  EXPECT_EQ(ClosedCount(Silent), MaxPendingConnections - MaxPendingPerAddress);
  EXPECT_EQ(Server.PendingConnections(), MaxPendingPerAddress);
}

// A connection that has sent its handshake is never dropped to make room for newer ones: a burst
// of bare connects from other addresses, well past the connections that may wait, leaves it
// waiting, and it logs in, as does a client of yet another address that comes after the burst.
TEST_F(TNOXServerTest, AHandshakenConnectionOutlastsABurstOfBareConnectsAndLogsIn) {
  Server.Address = Loopback;
  Server.FirstMessageTimeout = 300;
  Server.Open();
  const int32_t Port = Server.ListeningPort();
  TRawClient Early(Server, "127.0.2.1");
  ASSERT_EQ(Early.Connect(), 0) << ToUtf8(Early.LastError);
  constexpr int32_t Addresses = 6;
  std::vector<std::unique_ptr<TSilentConnection>> Burst;
  for (int32_t i = 0; i < Addresses * MaxPendingPerAddress; ++i)
    Burst.push_back(std::make_unique<TSilentConnection>(("127.0.1." + std::to_string(1 + i % Addresses)).c_str(), Port));
  // The accept thread takes connections in their order: once this later handshake is answered,
  // every connect of the burst has been through the accept filter.
  TRawClient Late(Server, "127.0.3.1");
  ASSERT_EQ(Late.Connect(), 0) << ToUtf8(Late.LastError);
  EXPECT_EQ(Early.Login(AdminName, AdminPassword()), 0) << ToUtf8(Early.LastError);
  EXPECT_EQ(Late.Login(AdminName, AdminPassword()), 0) << ToUtf8(Late.LastError);
}

// While many connections wait for their login, an address that has some waiting gets no more once
// LoginQueue.Full wait (only some between Start and Full); a client of an address with none
// waiting still gets in and logs in.
TEST_F(TNOXServerTest, BareConnectsPastTheLoginQueueAreRefusedWhileAnotherAddressGetsIn) {
  Server.Address = Loopback;
  Server.FirstMessageTimeout = 300;
  Server.LoginQueue = {4, 50, 8};
  Server.Open();
  std::vector<std::unique_ptr<TSilentConnection>> Bare;
  for (int32_t i = 0; i < MaxPendingPerAddress; ++i)
    Bare.push_back(std::make_unique<TSilentConnection>("127.0.0.2", Server.ListeningPort()));
  // Accepted after every bare connect (connections are accepted in their order).
  TRawClient Other(Server, "127.0.0.3");
  ASSERT_EQ(Other.Connect(), 0) << ToUtf8(Other.LastError);
  const int32_t Waiting = Server.PendingConnections() - 1;
  EXPECT_GE(Waiting, Server.LoginQueue.Start);
  EXPECT_LE(Waiting, Server.LoginQueue.Full);
  EXPECT_TRUE(WaitUntil([&] {
    return std::count_if(Bare.begin(), Bare.end(), [](const auto& C) { return C->Closed(); }) ==
           MaxPendingPerAddress - Waiting;
  }));
  EXPECT_EQ(Other.Login(AdminName, AdminPassword()), 0) << ToUtf8(Other.LastError);
}

// The server's address guard on a clock the test moves (seconds added to the steady clock).
class TNOXServerClockTest : public TNOXServerTest {
protected:
  void SetUp() override {
    TNOXServerTest::SetUp();
    Server.AddressGuard().SetClock([this] { return std::chrono::steady_clock::now() + std::chrono::seconds(Skipped.load()); });
  }
  std::atomic<int64_t> Skipped{0};
};

// An address whose connections end without a login (a first message that is no handshake, a
// connection closed silent, failed logins) is refused past its grace for a time that doubles with
// each such end, up to the bound: its new connections are closed at the accept and its waiting
// connections that sent nothing are shut, while its connection that has sent its handshake logs in
// and other addresses are served; once the time is over it is served again.
TEST_F(TNOXServerClockTest, AnAddressWhoseConnectionsEndWithoutALoginIsRefusedForAGrowingTime) {
  Server.FirstMessageTimeout = 300;
  Server.AddressPenalty = {1, 10, 25, 1000};
  Server.Open();
  const char* Address = "127.0.0.2";
  const int32_t Port = Server.ListeningPort();
  const auto Refused = [&] { return Server.AddressGuard().Refused(FromUtf8(Address)); };
  {  // Within the grace.
    TRawClient Garbage(Server, Address);
    EXPECT_EQ(Garbage.Call(rqFirstRow), ErrUnknownRequest);
    EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; }));
    EXPECT_FALSE(Refused());
  }
  TRawClient Handshaken(Server, Address);
  ASSERT_EQ(Handshaken.Connect(), 0);
  TSilentConnection Waiting(Address, Port);
  ASSERT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 2; }));
  std::make_unique<TSilentConnection>(Address, Port).reset();
  ASSERT_TRUE(WaitUntil(Refused));
  EXPECT_TRUE(WaitUntil([&] { return Waiting.Closed(); }));
  EXPECT_EQ(Handshaken.Login(AdminName, AdminPassword()), 0) << ToUtf8(Handshaken.LastError);
  EXPECT_EQ(TRawClient(Server, Address).Connect(), -1);
  {
    TRawClient Elsewhere(Server, "127.0.0.3");
    ASSERT_EQ(Elsewhere.Connect(), 0);
    EXPECT_EQ(Elsewhere.Login(AdminName, AdminPassword()), 0);
  }
  Skipped += 11;
  {  // Served again; three failed logins end the next connection: 20 s.
    TRawClient Guesser(Server, Address);
    ASSERT_EQ(Guesser.Connect(), 0);
    for (int32_t i = 0; i < MaxConnectionLoginFailures; ++i) EXPECT_EQ(Guesser.Login(AdminName, u"wrong"), ErrLoginFailed);
    EXPECT_TRUE(Guesser.Closed());
  }
  ASSERT_TRUE(WaitUntil(Refused));
  Skipped += 11;
  EXPECT_TRUE(Refused());
  EXPECT_EQ(TRawClient(Server, Address).Connect(), -1);
  Skipped += 10;
  {  // Then 40 s, bounded to 25.
    TRawClient Garbage(Server, Address);
    EXPECT_EQ(Garbage.Call(rqFirstRow), ErrUnknownRequest);
  }
  ASSERT_TRUE(WaitUntil(Refused));
  Skipped += 24;
  EXPECT_TRUE(Refused());
  Skipped += 2;
  TRawClient Later(Server, Address);
  ASSERT_EQ(Later.Connect(), 0);
  EXPECT_EQ(Later.Login(AdminName, AdminPassword()), 0) << ToUtf8(Later.LastError);
}

// Guessing one user's password from many addresses (none past its own limit): past
// MaxUserLoginFailures failures in a minute, written in any case, the name is refused from every
// address it has not logged in from, even with its right password, in the request or through the
// login callback; other users log in, and once the minute is over so does this one.
TEST_F(TNOXServerClockTest, AUserNameGuessedFromManyAddressesIsRefusedUntilItsMinuteEnds) {
  Server.Open();
  {
    auto Admin = LoggedIn();
    ASSERT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  }
  int32_t Failures = 0;
  for (int32_t Host = 1; Failures < MaxUserLoginFailures; ++Host) {
    TRawClient Guesser(Server, ("127.0.1." + std::to_string(Host)).c_str());
    ASSERT_EQ(Guesser.Connect(), 0);
    for (int32_t i = 0; i < MaxConnectionLoginFailures && Failures < MaxUserLoginFailures; ++i, ++Failures)
      EXPECT_EQ(Guesser.Login(i % 2 == 0 ? u"administrator" : u"ADMINISTRATOR", u"wrong"), ErrLoginFailed);
  }
  for (const bool ThroughCallback : {false, true}) {
    TRawClient Client(Server, "127.0.3.1");
    ASSERT_EQ(Client.Connect(), 0);
    Client.OnLogin = [&] { return TNOXLoginAnswer{true, AdminName, AdminPassword(), true}; };
    EXPECT_EQ(ThroughCallback ? Client.Login(u"", u"") : Client.Login(AdminName, AdminPassword()), ErrLoginFailed);
    EXPECT_EQ(Client.LastError, u"Login failed (Login not allowed)");
  }
  {
    TRawClient Client(Server, "127.0.3.1");
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_EQ(Client.Login(u"clerk", u"Clerk-Secret1"), 0) << ToUtf8(Client.LastError);
  }
  Skipped += 61;
  auto Again = LoggedIn();
  EXPECT_EQ(Again->Call(rqGetServerName), 0);
}

// A user name locked by others' guessing is refused unseen, and the refusal closes its connection
// at once and counts against nothing: neither the connection's nor the address's tries, nor as an
// end without a login, so the user's new address is never refused for it however often she tries
// (in the request or through the login callback), and she logs in once the name's minute is over.
TEST_F(TNOXServerClockTest, ARefusalForANamesCountClosesAtOnceAndCountsAgainstNothing) {
  Server.Open();
  for (int32_t Failures = 0, Host = 1; Failures < MaxUserLoginFailures; ++Host) {
    TRawClient Guesser(Server, ("127.0.1." + std::to_string(Host)).c_str());
    ASSERT_EQ(Guesser.Connect(), 0);
    for (int32_t i = 0; i < MaxConnectionLoginFailures && Failures < MaxUserLoginFailures; ++i, ++Failures)
      EXPECT_EQ(Guesser.Login(AdminName, u"wrong"), ErrLoginFailed);
  }
  Skipped += 30;
  const char* Hers = "127.0.2.1";
  for (int32_t i = 0; i < MaxAddressLoginFailures + Server.AddressPenalty.Grace; ++i) {
    TRawClient Client(Server, Hers);
    ASSERT_EQ(Client.Connect(), 0) << i;
    Client.OnLogin = [&] { return TNOXLoginAnswer{true, AdminName, AdminPassword(), true}; };
    EXPECT_EQ(i % 2 == 0 ? Client.Login(AdminName, AdminPassword()) : Client.Login(u"", u""), ErrLoginFailed) << i;
    EXPECT_EQ(Client.LastError, u"Login failed (Login not allowed)") << i;
    EXPECT_EQ(Client.ReceiveUnanswered(), -1) << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; }));
  EXPECT_FALSE(Server.AddressGuard().Refused(FromUtf8(Hers)));
  Skipped += 31;
  TRawClient Client(Server, Hers);
  ASSERT_EQ(Client.Connect(), 0);
  EXPECT_EQ(Client.Login(AdminName, AdminPassword()), 0) << ToUtf8(Client.LastError);
}

// A connection already logged in that tries a login as a name locked by others' guessing is told
// so and stays open and logged in: however often it tries, the refusal counts against nothing.
TEST_F(TNOXServerClockTest, ALoggedInConnectionRefusedForANamesCountStaysLoggedIn) {
  Server.Open();
  TRawClient Mine(Server, "127.0.3.1");
  ASSERT_EQ(Mine.Connect(), 0);
  ASSERT_EQ(Mine.Login(AdminName, AdminPassword()), 0) << ToUtf8(Mine.LastError);
  for (int32_t Failures = 0, Host = 1; Failures < MaxUserLoginFailures; ++Host) {
    TRawClient Guesser(Server, ("127.0.1." + std::to_string(Host)).c_str());
    ASSERT_EQ(Guesser.Connect(), 0);
    for (int32_t i = 0; i < MaxConnectionLoginFailures && Failures < MaxUserLoginFailures; ++i, ++Failures)
      EXPECT_EQ(Guesser.Login(u"ghost", u"wrong"), ErrLoginFailed);
  }
  for (int32_t i = 0; i < MaxConnectionLoginFailures + 1; ++i) {
    EXPECT_EQ(Mine.Login(u"ghost", u"wrong"), ErrLoginFailed) << i;
    EXPECT_EQ(Mine.LastError, u"Login failed (Login not allowed)") << i;
  }
  EXPECT_EQ(Mine.Call(rqGetServerName), 0) << ToUtf8(Mine.LastError);
  EXPECT_FALSE(Server.AddressGuard().Refused(u"127.0.3.1"));
}

// A made-up user name is answered like a real one with a wrong password: the same reply, one
// password hash each, and counted alike, against the connection's three tries and the name's
// count of tries from the addresses it does not know.
TEST_F(TNOXServerTest, AMadeUpNameIsAnsweredAndCountedLikeAWrongPassword) {
  Server.Open();
  {
    auto Admin = LoggedIn();
    ASSERT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  }
  const String Wrong = FormatMsg(MsgLoginFailed, {RsnBadUserOrPassword});
  const String TooMany = FormatMsg(MsgLoginFailed, {RsnTooManyLoginAttempts});
  {  // The verifier that no password matches is made at the first check that needs it.
    TRawClient Warm(Server, "127.0.10.1");
    ASSERT_EQ(Warm.Connect(), 0);
    EXPECT_EQ(Warm.Login(u"nobody", u"wrong"), ErrLoginFailed);
  }
  const struct {
    const char16_t* Name;
    const char* Prefix;
  } Cases[] = {{u"clerk", "127.0.8."}, {u"ghost", "127.0.9."}};
  for (const auto& Case : Cases) {
    const std::string Prefix = Case.Prefix;
    TRawClient Client(Server, (Prefix + "200").c_str());
    ASSERT_EQ(Client.Connect(), 0);
    for (int32_t i = 0; i < MaxConnectionLoginFailures; ++i) {
      const int64_t Before = PasswordHashesRun();
      EXPECT_EQ(Client.Login(Case.Name, u"wrong"), ErrLoginFailed);
      EXPECT_EQ(Client.LastError, i + 1 < MaxConnectionLoginFailures ? Wrong : TooMany) << ToUtf8(Case.Name);
      EXPECT_EQ(PasswordHashesRun() - Before, 1) << ToUtf8(Case.Name);
    }
    EXPECT_EQ(Client.ReceiveUnanswered(), -1) << ToUtf8(Case.Name);
    for (int32_t Host = 1; Host <= MaxUserLoginFailures - MaxConnectionLoginFailures; ++Host) {
      TRawClient Guesser(Server, (Prefix + std::to_string(Host)).c_str());
      ASSERT_EQ(Guesser.Connect(), 0);
      EXPECT_EQ(Guesser.Login(Case.Name, u"wrong"), ErrLoginFailed);
      EXPECT_EQ(Guesser.LastError, Wrong) << ToUtf8(Case.Name);
    }
    TRawClient Locked(Server, (Prefix + "201").c_str());
    ASSERT_EQ(Locked.Connect(), 0);
    EXPECT_EQ(Locked.Login(Case.Name, u"wrong"), ErrLoginFailed);
    EXPECT_EQ(Locked.LastError, u"Login failed (Login not allowed)") << ToUtf8(Case.Name);
  }
}

// A login from the address its user has logged in from is checked while the gate's Unknown lane
// is full: UnknownLaneHashLimit guesses from other addresses hold their places in the gate (the
// hook holds them) and the rest of the lane waits. A further guess finds the lane full: it is
// refused unchecked, its connection closed at once, and neither its try nor its end counts, so
// its address is never refused for it.
TEST_F(TNOXServerTest, AKnownAddressIsCheckedAheadOfAFullLaneOfGuesses) {
  Server.Open();
  const char* Hers = "127.0.0.5";
  {
    TRawClient First(Server, Hers);
    ASSERT_EQ(First.Connect(), 0);
    ASSERT_EQ(First.Login(AdminName, AdminPassword()), 0) << ToUtf8(First.LastError);
  }
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  int32_t Held = 0;
  SetPasswordHashHook([&](TNOXPasswordLane Lane, const String&) {
    if (Lane != TNOXPasswordLane::Unknown) return;
    std::unique_lock<std::mutex> Hold(Lock);
    ++Held;
    Changed.wait(Hold, [&] { return Release; });
  });
  std::vector<int32_t> Codes(UnknownLaneChecks, -2);
  std::vector<std::thread> Guessers;
  struct TRelease {
    std::mutex& Lock;
    std::condition_variable& Changed;
    bool& Release;
    std::vector<std::thread>& Threads;
    ~TRelease() {
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Release = true;
      }
      Changed.notify_all();
      for (auto& Thread : Threads) Thread.join();
      SetPasswordHashHook({});
    }
  } Releasing{Lock, Changed, Release, Guessers};
  for (int32_t G = 0; G < UnknownLaneChecks; ++G)
    Guessers.emplace_back([&, G] {
      TRawClient Guesser(Server, ("127.0.11." + std::to_string(G + 1)).c_str());
      Codes[G] = Guesser.Connect();
      if (Codes[G] == 0) Codes[G] = Guesser.Login(AdminName, u"wrong");
    });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Hold(Lock);
    return Held == UnknownLaneHashLimit && PasswordHashesInLane(TNOXPasswordLane::Unknown) == UnknownLaneChecks;
  }));
  {
    TRawClient Her(Server, Hers);
    ASSERT_EQ(Her.Connect(), 0);
    EXPECT_EQ(Her.Login(AdminName, AdminPassword()), 0) << ToUtf8(Her.LastError);
  }
  const char* Late = "127.0.12.1";
  for (int32_t i = 0; i < MaxAddressLoginFailures + Server.AddressPenalty.Grace; ++i) {
    TRawClient Guesser(Server, Late);
    ASSERT_EQ(Guesser.Connect(), 0) << i;
    EXPECT_EQ(Guesser.Login(AdminName, u"wrong"), ErrLoginFailed) << i;
    EXPECT_EQ(Guesser.LastError, FormatMsg(MsgLoginFailed, {RsnLoginsBusy})) << i;
    EXPECT_EQ(Guesser.ReceiveUnanswered(), -1) << i;
  }
  {
    std::lock_guard<std::mutex> Hold(Lock);
    EXPECT_EQ(Held, UnknownLaneHashLimit);
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == UnknownLaneChecks; }));
  EXPECT_FALSE(Server.AddressGuard().Refused(FromUtf8(Late)));
  TNOXLoginTicket Ticket;
  EXPECT_EQ(Server.AddressGuard().TakeTry(FromUtf8(Late), AdminName, Ticket), TNOXLoginTry::Allowed);
}

// Releases a held gate and joins the threads whose checks it held.
struct TReleaseAndJoin {
  THeldGate& Gate;
  std::vector<std::thread>& Threads;
  ~TReleaseAndJoin() {
    Gate.ReleaseAll();
    for (auto& Thread : Threads) Thread.join();
  }
};

// A client that closes its connection while its password check waits for a place in the gate
// (here behind guesses held in their places) has its check withdrawn: it is never hashed, and its
// try stays counted against its address.
TEST_F(TNOXServerTest, ACheckWhoseClientClosedWhileItWaitedIsNeverHashed) {
  Server.Open();
  std::vector<std::thread> Guessers;
  THeldGate Gate([](TNOXPasswordLane Lane, const String&) { return Lane == TNOXPasswordLane::Unknown; });
  const TReleaseAndJoin Releasing{Gate, Guessers};
  for (int32_t G = 0; G < UnknownLaneHashLimit; ++G)
    Guessers.emplace_back([&, G] {
      TRawClient Guesser(Server, ("127.0.11." + std::to_string(G + 1)).c_str());
      if (Guesser.Connect() == 0) Guesser.Login(AdminName, u"wrong");
    });
  ASSERT_TRUE(Gate.WaitHeld(UnknownLaneHashLimit));
  const int64_t Before = PasswordHashesRun();
  const char* Gone = "127.0.15.1";
  {
    TRawClient Client(Server, Gone);
    ASSERT_EQ(Client.Connect(), 0);
    Client.Send(rqLogin, [](TNOXMemoryStream& S) { TNOXLoginRequest{AdminName, u"wrong"}.Write(S, ProtocolVersion); });
    ASSERT_TRUE(WaitUntil([] { return PasswordHashesInLane(TNOXPasswordLane::Unknown) == UnknownLaneHashLimit + 1; }));
  }
  EXPECT_TRUE(WaitUntil([] { return PasswordHashesInLane(TNOXPasswordLane::Unknown) == UnknownLaneHashLimit; }));
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == UnknownLaneHashLimit; }));
  Gate.ReleaseAll();
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; }));
  EXPECT_EQ(PasswordHashesRun(), Before);
  EXPECT_EQ(TriesLeft(Server, Gone), MaxAddressLoginFailures - 1);
}

// Plain users, each from her own known address with several connections, keep wrong passwords
// waiting in the gate (held in their places) while the Administrator, Keeper (granted the
// Administrators role) and Clerk (a plain user) log in from theirs: the two administrators take the
// next free places ahead of every plain user, Clerk waits behind at most one check of each, and
// all three log in.
TEST_F(TNOXServerTest, PlainUsersAtTheirKnownAddressesHoldNoAdministratorAndAnotherUserBehindOneCheckEach) {
  Server.Open();
  constexpr int32_t Users = PasswordHashLimit + 1;
  constexpr int32_t Connections = 3;
  const auto AddressOf = [](int32_t User) { return "127.0.17." + std::to_string(User + 1); };
  const auto NameOf = [](int32_t User) { return u"plain" + IntegerToStr(User); };
  struct TLogin {
    String Name;
    String Password;
    std::string Address;
  };
  const std::vector<TLogin> Theirs{
      {AdminName, AdminPassword(), "127.0.0.5"}, {u"Keeper", u"Keeper-Secret1", "127.0.18.1"}, {u"Clerk", u"Clerk-Secret1", "127.0.18.2"}};
  const auto LogInOnce = [&](const TLogin& Login) {
    TRawClient First(Server, Login.Address.c_str());
    ASSERT_EQ(First.Connect(), 0);
    ASSERT_EQ(First.Login(Login.Name, Login.Password), 0) << ToUtf8(First.LastError);
  };
  {
    auto Admin = LoggedIn();
    ASSERT_EQ(Admin->RunSQL(u"CREATE USER Keeper PASSWORD 'Keeper-Secret1'"), 0);
    ASSERT_EQ(Admin->RunSQL(u"GRANT Administrators TO Keeper"), 0);
    ASSERT_EQ(Admin->RunSQL(u"CREATE USER Clerk PASSWORD 'Clerk-Secret1'"), 0);
    for (int32_t User = 0; User < Users; ++User) {
      ASSERT_EQ(Admin->RunSQL(u"CREATE USER " + NameOf(User) + u" PASSWORD 'Plain-Secret1'"), 0);
      LogInOnce({NameOf(User), u"Plain-Secret1", AddressOf(User)});
    }
  }
  for (const TLogin& Login : Theirs) LogInOnce(Login);
  std::vector<std::atomic<int32_t>> Codes(Theirs.size());
  std::vector<std::thread> Threads;
  // Every hash is held, so each place is given only when the test lets one go, and the order in
  // which they are recorded is the order in which the gate gave them.
  THeldGate Gate([](TNOXPasswordLane, const String&) { return true; });
  const TReleaseAndJoin Releasing{Gate, Threads};
  for (int32_t User = 0; User < Users; ++User)
    for (int32_t C = 0; C < Connections; ++C)
      Threads.emplace_back([&, User] {
        TRawClient Attacker(Server, AddressOf(User).c_str());
        if (Attacker.Connect() == 0) Attacker.Login(NameOf(User), u"wrong");
      });
  ASSERT_TRUE(WaitUntil([] { return PasswordHashesInLane(TNOXPasswordLane::Known) == Users * Connections; }));
  ASSERT_TRUE(Gate.WaitHeld(PasswordHashLimit));
  const size_t Queued = Gate.Order().size();
  for (size_t I = 0; I < Theirs.size(); ++I) {
    Codes[I] = -2;
    Threads.emplace_back([&, I] {
      TRawClient Client(Server, Theirs[I].Address.c_str());
      Codes[I] = Client.Connect();
      if (Codes[I] == 0) Codes[I] = Client.Login(Theirs[I].Name, Theirs[I].Password);
    });
  }
  for (const TLogin& Login : Theirs)
    ASSERT_TRUE(WaitUntil([&] { return PasswordHashesOfShare(Login.Name) == 1; })) << ToUtf8(Login.Name);
  ASSERT_TRUE(Gate.StepUntilServed(Queued, u"CLERK"));
  std::vector<String> Ahead = Gate.Before(Queued, u"CLERK");
  ASSERT_GE(Ahead.size(), 2u);
  EXPECT_TRUE((std::vector<String>(Ahead.begin(), Ahead.begin() + 2) == std::vector<String>{u"ADMINISTRATOR", u"KEEPER"} ||
               std::vector<String>(Ahead.begin(), Ahead.begin() + 2) == std::vector<String>{u"KEEPER", u"ADMINISTRATOR"}))
      << "a plain user's check went before an administrator's: " << ToUtf8(Ahead[0]) << ", " << ToUtf8(Ahead[1]);
  Ahead.erase(Ahead.begin(), Ahead.begin() + 2);
  EXPECT_LE(Ahead.size(), size_t(Users));
  EXPECT_TRUE(NoShareTwice(Ahead)) << "a user served twice ahead of Clerk";
  Gate.ReleaseAll();
  for (size_t I = 0; I < Theirs.size(); ++I) {
    EXPECT_TRUE(WaitUntil([&] { return Codes[I].load() != -2; })) << I;
    EXPECT_EQ(Codes[I].load(), 0) << I;
  }
}

// Clients silent at their login prompts hold no write of the configuration: an administrator's
// CREATE USER completes while ten of them still wait, connected and silent.
TEST_F(TNOXServerTest, ClientsSilentAtTheirLoginPromptsHoldUpNoConfigurationWrite) {
  Server.LoginTimeout = 120;
  Server.Open();
  auto Admin = LoggedIn();
  std::vector<std::unique_ptr<TRawClient>> Silent;
  for (int32_t i = 0; i < 10; ++i) {
    Silent.push_back(std::make_unique<TRawClient>(Server, ("127.0.13." + std::to_string(i + 1)).c_str()));
    ASSERT_EQ(Silent.back()->Connect(), 0);
    Silent.back()->Send(rqLogin, [](TNOXMemoryStream& S) { TNOXLoginRequest{u"", u""}.Write(S, ProtocolVersion); });
    ASSERT_EQ(Silent.back()->ReceiveUnanswered(), cbLogin) << i;
  }
  EXPECT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  EXPECT_EQ(Server.PendingConnections(), 10);
  TRawClient Clerk(Server, "127.0.14.1");
  ASSERT_EQ(Clerk.Connect(), 0);
  EXPECT_EQ(Clerk.Login(u"clerk", u"Clerk-Secret1"), 0) << ToUtf8(Clerk.LastError);
}

// A password that matched gives its try back and makes the address the user's known address also
// when the login then fails for another reason (here the user's lock, held by another session).
TEST_F(TNOXServerTest, AMatchedPasswordWhoseLoginFailsAfterGivesItsTryBack) {
  Server.SessionLockAttempts = 20;
  Server.Open();
  auto Admin = LoggedIn();
  ASSERT_EQ(Admin->RunSQL(u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"), 0) << ToUtf8(Admin->LastError);
  TNOXEngineSessionManager* Held = nullptr;
  ASSERT_TRUE(Server.FindSessionManager(Admin->Handle, Held, true, 1, 0, false));
  auto* Holder = dynamic_cast<TNOXLocalSessionManager*>(Held);
  ASSERT_NE(Holder, nullptr);
  TNOXUser* Clerk = FindUser(&Holder->Config(), u"clerk");
  Holder->ConfigLockManager().LockObject(Clerk, ltExclusive, -1);
  const char* Address = "127.0.14.2";
  {
    TRawClient Client(Server, Address);
    ASSERT_EQ(Client.Connect(), 0);
    EXPECT_NE(Client.Login(u"clerk", u"Clerk-Secret1"), 0);
  }
  Holder->ConfigLockManager().UnlockObject(Clerk, ltExclusive);
  Held->Unlock();
  TNOXLoginTicket Ticket;
  ASSERT_EQ(Server.AddressGuard().TakeTry(FromUtf8(Address), u"clerk", Ticket), TNOXLoginTry::Allowed);
  EXPECT_TRUE(Ticket.Known);
  EXPECT_EQ(TriesLeft(Server, Address), MaxAddressLoginFailures - 1);
}

// Others have used all but the last Racing tries of the Administrator's name (taken from the guard
// directly, which spares a password check each); three addresses race for those in parallel. Then
// she logs in from the address she has logged in from before (in the request and through the login
// callback): each of her logins succeeds and her address is never refused, the guessers got
// exactly the Racing tries (the guard's clock stands still, so the minute never ends), and an
// address that never logged in is refused her right password.
TEST_F(TNOXServerTest, GuessingFromOtherAddressesNeverRefusesTheUserAtHerKnownAddress) {
  const auto Frozen = std::chrono::steady_clock::now();
  Server.AddressGuard().SetClock([Frozen] { return Frozen; });
  Server.Open();
  const char* Hers = "127.0.0.5";
  {
    TRawClient First(Server, Hers);
    ASSERT_EQ(First.Connect(), 0);
    ASSERT_EQ(First.Login(AdminName, AdminPassword()), 0) << ToUtf8(First.LastError);
  }
  constexpr int32_t Racing = 3;
  TNOXLoginTicket Ticket;
  for (int32_t I = 0; I < MaxUserLoginFailures - Racing; ++I)
    ASSERT_EQ(Server.AddressGuard().TakeTry(u"10.6.0." + IntegerToStr(I), AdminName, Ticket), TNOXLoginTry::Allowed);
  std::atomic<bool> Done{false};
  std::atomic<int32_t> PasswordsRefused{0};
  std::vector<std::thread> Guessers;
  for (int32_t G = 1; G <= 3; ++G)
    Guessers.emplace_back([&, G] {
      const std::string Address = "127.0.6." + std::to_string(G);
      while (!Done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TRawClient Guesser(Server, Address.c_str());
        if (Guesser.Connect() != 0) continue;
        // A refusal for the name's count closes the connection.
        for (int32_t i = 0; i < MaxConnectionLoginFailures && !Done; ++i) {
          if (Guesser.Login(AdminName, u"wrong") != ErrLoginFailed ||
              Guesser.LastError == u"Login failed (Login not allowed)")
            break;
          ++PasswordsRefused;
        }
      }
    });
  struct TJoin {
    std::atomic<bool>& Done;
    std::vector<std::thread>& Threads;
    ~TJoin() {
      Done = true;
      for (auto& Thread : Threads) Thread.join();
    }
  } Join{Done, Guessers};
  ASSERT_TRUE(WaitUntil([&] { return PasswordsRefused.load() >= Racing; }, std::chrono::minutes(5)));
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(Server.AddressGuard().Refused(FromUtf8(Hers))) << i;
    TRawClient Client(Server, Hers);
    ASSERT_EQ(Client.Connect(), 0) << i;
    // Every other login gives her name and password through the login callback.
    Client.OnLogin = [&] { return TNOXLoginAnswer{true, u"ADMINISTRATOR", AdminPassword(), true}; };
    EXPECT_EQ(i % 2 == 0 ? Client.Login(AdminName, AdminPassword()) : Client.Login(u"", u""), 0)
        << i << ": " << ToUtf8(Client.LastError);
  }
  // No more connections than the address penalty forgives: each ends without a login.
  for (int32_t i = 0; i < Server.AddressPenalty.Grace; ++i) {
    TRawClient Stranger(Server, "127.0.7.1");
    ASSERT_EQ(Stranger.Connect(), 0) << i;
    EXPECT_EQ(Stranger.Login(AdminName, AdminPassword()), ErrLoginFailed) << i;
    EXPECT_EQ(Stranger.LastError, u"Login failed (Login not allowed)") << i;
  }
  Done = true;
  EXPECT_EQ(PasswordsRefused.load(), Racing);
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; }));
  EXPECT_FALSE(Server.AddressGuard().Refused(FromUtf8(Hers)));
}

TEST_F(TNOXServerTest, ResultCursorBlocksForwardAndBackward) {
  Server.Open();
  auto Client = LoggedIn();
  noxfuzz::protocol::TWorld World(csUnicode);
  TNOXExecuteStatementReply Result;
  Result.Cursor.MakeCursor = World.Maker();
  ASSERT_EQ(Client->RunSQL(u"SELECT Name FROM Users",
                           [&](TNOXMemoryStream& S, TNOXParamValues& Params) {
                             Result.OutParams = &Params;
                             Result.Read(S, ProtocolVersion);
                           }),
            0)
      << ToUtf8(Client->LastError);
  ASSERT_GT(Result.Cursor.Handle, 0);
  ASSERT_NE(Result.Cursor.Cursor, nullptr);
  const int32_t Rows = Result.Cursor.State.RowCount;
  ASSERT_GT(Rows, 0);
  const int32_t EntrySize = 4 + Result.Cursor.Cursor->Columns().RowsetRowSize();
  // First and Last with room for every row; the backward block starts at its last entry.
  for (const int32_t Code : {int32_t(rqFirstRow), int32_t(rqLastRow)}) {
    TNOXCursorRequest Move;
    Move.Code = Code;
    Move.Handle = Result.Cursor.Handle;
    Move.RowsToRead = 7;
    TNOXCursorReply Reply;
    Reply.Code = Code;
    Reply.Block.RowSize = EntrySize - 4;
    Reply.Block.MaxRows = 7;
    ASSERT_EQ(Client->Call(Code, [&](TNOXMemoryStream& S) { Move.Write(S, ProtocolVersion); },
                           [&](TNOXMemoryStream& S) { Reply.Read(S, ProtocolVersion); }),
              0)
        << Code << ToUtf8(Client->LastError);
    EXPECT_EQ(int32_t(Reply.Block.Rows.size()), Rows * EntrySize) << Code;
    EXPECT_EQ(Reply.Block.Start, Code == rqFirstRow ? 0 : (Rows - 1) * EntrySize) << Code;
    EXPECT_EQ(Reply.State.RowCount, Rows);
  }
  // A freed cursor's handle names nothing: 1103, and the connection stays open.
  TNOXHandleRequest Free{Result.Cursor.Handle};
  EXPECT_EQ(Client->Call(rqFreeCursor, [&](TNOXMemoryStream& S) { Free.Write(S, ProtocolVersion); }), 0);
  TNOXCursorRequest First;
  First.Code = rqFirstRow;
  First.Handle = Result.Cursor.Handle;
  EXPECT_EQ(Client->Call(rqFirstRow, [&](TNOXMemoryStream& S) { First.Write(S, ProtocolVersion); }), ErrUnknownRequest);
  EXPECT_EQ(Client->Call(rqGetServerName), 0);
}

// ALTER and DROP DATABASE close or free the database they change: while the same client holds it
// open, even exclusively, with a table cursor, each is refused with the lock error (also a drop
// that keeps the files) and the client's cursor goes on; once the client let go the ALTER goes
// through.
TEST_F(TNOXServerTest, AlterOrDropOfADatabaseTheClientHoldsOpenIsRefusedAndTheClientGoesOn) {
  Server.Open();
  {
    auto Maker = LoggedIn();
    ASSERT_EQ(Maker->RunSQL(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Maker->LastError);
    ASSERT_EQ(Maker->RunSQL(u"CREATE TABLE T (Id INTEGER PRIMARY KEY)", {}, u"d"), 0) << ToUtf8(Maker->LastError);
    ASSERT_EQ(Maker->RunSQL(u"INSERT INTO T VALUES (1)", {}, u"d"), 0) << ToUtf8(Maker->LastError);
    Maker->Send(rqLogout);
    EXPECT_TRUE(Maker->Closed());
    ASSERT_TRUE(SessionsBecome(0));
  }
  auto Client = LoggedIn();
  // Opened exclusively: the session's own exclusive lock does not stop the ALTER.
  int32_t Database = 0;
  TNOXOpenObjectRequest OpenDatabase{u"d", ltExclusive};
  ASSERT_EQ(Client->Call(rqOpenDatabase, [&](TNOXMemoryStream& S) { OpenDatabase.Write(S, ProtocolVersion); },
                         [&](TNOXMemoryStream& S) {
                           TNOXIntegerReply Reply;
                           Reply.Read(S, ProtocolVersion);
                           Database = Reply.Value;
                         }),
            0);
  noxfuzz::protocol::TWorld World(csUnicode);
  TNOXOpenTableRequest Open{Database, u"", u"T", false, false};
  TNOXOpenTableReply Opened;
  Opened.MakeCursor = World.Maker();
  ASSERT_EQ(Client->Call(rqOpenTable, [&](TNOXMemoryStream& S) { Open.Write(S, ProtocolVersion); },
                         [&](TNOXMemoryStream& S) { Opened.Read(S, ProtocolVersion); }),
            0)
      << ToUtf8(Client->LastError);
  const auto FirstRow = [&] {
    TNOXCursorRequest First;
    First.Code = rqFirstRow;
    First.Handle = Opened.CursorHandle;
    First.RowsToRead = 1;
    return Client->Call(rqFirstRow, [&](TNOXMemoryStream& S) { First.Write(S, ProtocolVersion); });
  };
  const auto Send = [&](int32_t Code, int32_t Handle) {
    TNOXHandleRequest Request{Handle};
    return Client->Call(Code, [&](TNOXMemoryStream& S) { Request.Write(S, ProtocolVersion); });
  };
  ASSERT_EQ(FirstRow(), 0) << ToUtf8(Client->LastError);
  const String Alter = u"ALTER DATABASE d PATH '" + Folder.File("d") + u"' DESCRIPTION 'changed'";
  for (const String& Change : {Alter, String(u"DROP DATABASE d"), String(u"DROP DATABASE d KEEP CONTENTS")}) {
    EXPECT_EQ(Client->RunSQL(Change), ErrLock) << ToUtf8(Change);
    EXPECT_EQ(Client->LastError, u"Cannot lock the database d for exclusive access");
    EXPECT_EQ(FirstRow(), 0) << ToUtf8(Client->LastError);
  }
  // Once the client let go, the ALTER goes through and the database opens again.
  EXPECT_EQ(Send(rqFreeCursor, Opened.CursorHandle), 0);
  EXPECT_EQ(Send(rqCloseDatabase, Database), 0);
  EXPECT_EQ(Client->RunSQL(Alter), 0) << ToUtf8(Client->LastError);
  EXPECT_EQ(Client->RunSQL(u"SELECT Id FROM T", {}, u"d"), 0) << ToUtf8(Client->LastError);
  Client->Send(rqLogout);
  EXPECT_TRUE(Client->Closed());
  EXPECT_TRUE(SessionsBecome(0));
}

TEST_F(TNOXServerTest, PortInUseFailsTheStartAndALaterStartWorks) {
  Server.Open();
  TNOXServerEngineManager Second;
  Second.Settings().SetConfigPath(Folder.File(""));
  Second.Port = Server.ListeningPort();
  Second.AuthorizedAddresses = {u"*"};
  try {
    Second.Open();
    FAIL() << "the second server started";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrServer);
    EXPECT_EQ(E.ErrorMsg(),
              u"The Noxbase server cannot be started (Socket error: Address already in use (98), on API 'bind')");
  }
  EXPECT_FALSE(Second.Opened());
  EXPECT_EQ(Second.UpTime(), -1);
  Server.Close();
  EXPECT_EQ(Server.UpTime(), -1);
  Second.Open();
  EXPECT_GE(Second.UpTime(), 0);
  TRawClient Client(Second);
  EXPECT_EQ(Client.Connect(), 0);
  Second.Close();
}

// Opens database d exclusively for Client: the reply code; Database gets the handle.
int32_t OpenExclusively(TRawClient& Client, int32_t& Database) {
  TNOXOpenObjectRequest Open{u"d", ltExclusive};
  return Client.Call(rqOpenDatabase, [&](TNOXMemoryStream& S) { Open.Write(S, ProtocolVersion); },
                     [&](TNOXMemoryStream& S) {
                       TNOXIntegerReply Reply;
                       Reply.Read(S, ProtocolVersion);
                       Database = Reply.Value;
                     });
}

// A Prepare Statement message of a Length-character text, framed by a comms manager of Server's.
std::unique_ptr<TNOXCommsRequest> FramedPrepare(TTestCommsManager& Comms, int32_t Length) {
  std::unique_ptr<TNOXCommsRequest> Request = Comms.GetNewRequest();
  Request->StartWriting(rqPrepareStatement);
  TNOXHandleTextRequest{1, String(Length, u'x')}.Write(Request->Stream(), ProtocolVersion);
  Request->FinishWriting();
  return Request;
}

// Once logged in, a connection's receives have no deadline: a request whose bytes arrive slowly
// until well past the connection's login limit is still read whole and answered.
TEST_F(TNOXServerTest, ALoggedInClientsSlowRequestOutlastsTheLoginLimit) {
  Server.LoginTimeout = 5;
  Server.Open();
  const auto Start = std::chrono::steady_clock::now();
  auto Client = LoggedIn();
  TTestCommsManager Comms(Server.Settings());
  std::unique_ptr<TNOXCommsRequest> Request = FramedPrepare(Comms, 1000);
  TNOXCommsMemoryStream& Message = Request->WriteStream();
  const String Failure = SocketFailure([&] {
    int32_t Sent = Message.Size() / 2;
    Client->SendRaw(Message, Sent);
    while (ElapsedMs(Start) < (Server.LoginTimeout + 1) * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Client->SendRaw(Message, 1, Sent++);
    }
    Client->SendRaw(Message, Message.Size() - Sent, Sent);
  });
  EXPECT_TRUE(Failure.empty()) << ToUtf8(Failure);
  EXPECT_NE(Client->Receive(), nullptr) << "the connection was closed";
}

// A logged-in client breaks off in the middle of the protocol. The server drops that connection
// alone: another client is served meanwhile, and the broken client's session and the exclusive
// lock it held on a database are freed (at the sweep, as for any client that went away).
TEST_F(TNOXServerTest, AClientBreakingOffInsideAMessageLosesOnlyItsOwnConnectionSessionAndLocks) {
  Server.DeadSessionInterval = 1;
  Server.DeadSessionExpiration = 2;
  Server.MaxMessageSize = 1 << 20;
  Server.Open();
  auto Other = LoggedIn();
  ASSERT_EQ(Other->RunSQL(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Other->LastError);
  TTestCommsManager Comms(Server.Settings());
  struct TCase {
    const char* Name;
    std::function<void(TRawClient&)> BreakOff;
  };
  const TCase Cases[] = {
      {"a truncated message, then a hang-up",
       [&](TRawClient& Victim) {
         std::unique_ptr<TNOXCommsRequest> Request = FramedPrepare(Comms, 1000);
         Victim.SendRaw(Request->WriteStream(), Request->WriteStream().Size() / 2);
         Victim.Disconnect();
       }},
      {"a header of another signature",
       [&](TRawClient& Victim) {
         TNOXMemoryStream Garbage;
         for (int32_t i = 0; i < CommsHeaderSize; ++i) Garbage.WriteByte(0x5A);
         Victim.SendRaw(Garbage, CommsHeaderSize);
       }},
      {"a header announcing 2 GiB",
       [&](TRawClient& Victim) {
         std::unique_ptr<TNOXCommsRequest> Request = FramedPrepare(Comms, 10);
         TNOXCommsMemoryStream& Message = Request->WriteStream();
         Message.SetPosition(16);
         Message.WriteInteger(0x7FFFFFF8);
         Message.WriteInteger(0x7FFFFFF8);
         Victim.SendRaw(Message, Message.Size());
       }},
      {"a body that inflates past the largest message",
       [&](TRawClient& Victim) {
         Victim.SetCompression(9);
         Victim.Send(rqPrepareStatement, [](TNOXMemoryStream& S) {
           TNOXHandleTextRequest{1, String(8 << 20, u'x')}.Write(S, ProtocolVersion);
         });
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Victim = LoggedIn();
    int32_t Held = 0;
    ASSERT_EQ(OpenExclusively(*Victim, Held), 0) << ToUtf8(Victim->LastError);
    Case.BreakOff(*Victim);
    EXPECT_TRUE(WaitUntil([&] { return Server.ConnectedSessionCount() == 1; })) << Server.ConnectedSessionCount();
    EXPECT_EQ(Other->Call(rqGetServerName), 0) << ToUtf8(Other->LastError);
    EXPECT_TRUE(SessionsBecome(1)) << Server.SessionCount();
    int32_t Database = 0;
    ASSERT_EQ(OpenExclusively(*Other, Database), 0) << ToUtf8(Other->LastError);
    TNOXHandleRequest Close{Database};
    EXPECT_EQ(Other->Call(rqCloseDatabase, [&](TNOXMemoryStream& S) { Close.Write(S, ProtocolVersion); }), 0);
  }
}

// A client answers the progress of its running UPDATE with a stop: the statement ends with a
// reply, the session takes the next statement, and the table's lock is free for another client.
TEST_F(TNOXServerTest, AClientStoppingItsRunningStatementKeepsItsSessionAndFreesTheTable) {
  Server.Open();
  TRawClient Client(Server);
  TNOXConnectSessionRequest Connect = TRawClient::Defaults();
  Connect.ProgressInterval = 0;
  ASSERT_EQ(Client.Connect(Connect), 0);
  ASSERT_EQ(Client.Login(AdminName, AdminPassword()), 0);
  ASSERT_EQ(Client.RunSQL(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Client.LastError);
  ASSERT_EQ(Client.RunSQL(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10))", {}, u"d"), 0);
  String Insert = u"INSERT INTO T VALUES (1, 'n')";
  for (int32_t Id = 2; Id <= 400; ++Id) Insert += u", (" + IntegerToStr(Id) + u", 'n')";
  ASSERT_EQ(Client.RunSQL(Insert, {}, u"d"), 0) << ToUtf8(Client.LastError);
  Client.WantProgress = true;
  Client.ContinueProgress = false;
  int32_t Progress = 0;
  Client.OnCallback = [&](int32_t Code) { Progress += Code == cbProgress ? 1 : 0; };
  EXPECT_EQ(Client.RunSQL(u"UPDATE T SET Name = 'y'", {}, u"d"), 0) << ToUtf8(Client.LastError);
  EXPECT_GT(Progress, 0);
  Client.ContinueProgress = true;
  EXPECT_EQ(Client.RunSQL(u"UPDATE T SET Name = 'z' WHERE Id = 1", {}, u"d"), 0) << ToUtf8(Client.LastError);
  auto Other = LoggedIn();
  EXPECT_EQ(Other->RunSQL(u"UPDATE T SET Name = 'o'", {}, u"d"), 0) << ToUtf8(Other->LastError);
}

}  // namespace
}  // namespace nox::test
