// The remote session against the scripted fake server: connecting and its failures, the session
// lock, reconnecting with and without a resend, error replies, callbacks with the lock released,
// pings, logging out, and the database, store, statement and script objects opened through it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakeserver.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxstrings.h"
#include "protocol_fuzz.h"
#include "remote_fixtures.h"

namespace nox {
namespace {

using namespace nox::test;

// Packs a major and a minor number into the single integer the protocol uses, so that versions can
// be ordered with plain comparisons, as in Case.Version >= V(2, 16).
constexpr int64_t V(int32_t Major, int32_t Minor) { return ProtocolVersionOf(Major, Minor); }

// What an action raised.
struct TRaised {
  int32_t Code = -1;  // -1: nothing raised; -2: an abort
  String Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Runs Action and turns what it raised into a value the test can compare. Only the two engine
// exception types are caught, so anything else leaves this function and fails the test. Inside a
// std::thread it would end the process.
TRaised Raised(const std::function<void()>& Action) {
  TRaised Result;
  try {
    Action();
  } catch (const ENOXException& E) {
    Result = {E.ErrorCode(), E.ErrorMsg(), E.ErrorLine(), E.ErrorColumn()};
  } catch (const ENOXAbortException& E) {
    // An abort carries only a text here, so Line and Column keep their default of 0.
    Result = {-2, E.Message()};
  }
  // When Action returned normally Result is untouched, and its Code of -1 is what the tests check
  // for success.
  return Result;
}

// Builds the expected text with the engine's own message format, the server's address first and
// the reason second, so a test states just the reason it expects.
String LostText(StringView Reason) { return FormatMsg(MsgConnectionLost, {u"127.0.0.1", Reason}); }

// The tests declare the fake server before the session. Locals are destroyed in reverse order, so
// the session closes its connection first, and that close is what a script sitting in WaitForClose
// needs in order to end.
class TRemoteSessionTest : public ::testing::Test {
protected:
  // An unopened session on Port that waits patiently for replies and does not ping.
  std::unique_ptr<TNOXRemoteSessionManager> NewSession(int32_t Port, int32_t Timeout = 30) {
    // The session is given a pointer to the fixture's engine. It lives as a local of the test
    // body, so it is gone before the fixture and its engine are destroyed.
    auto Session = std::make_unique<TNOXRemoteSessionManager>(&Engine, false);
    Session->SetPort(Port);
    Session->SetTimeout(Timeout);
    // The scripts expect an exact sequence of requests, and a ping arriving in between would fail
    // the next Expect. The ping tests switch it on again before they open the session.
    Session->SetPing(false);
    return Session;
  }
  // Opening also connects and shakes hands with the server. A connection failure is therefore
  // raised from here and not from the first request.
  static void Open(TNOXRemoteSessionManager& Session) { Session.Open(u"proc", u"S", u"tests"); }

  TNOXEngineManager Engine;
};

// A script step: the open database request answered with handle 4.
void DatabaseOpened(TFakeConnection& C) {
  // Tests using this step must open the database under the name "db", and must expect handle 4 in
  // each later request on the database, down to its close.
  auto Request = C.Expect<TNOXOpenObjectRequest>(rqOpenDatabase);
  EXPECT_EQ(Request.Name, u"db");
  C.Reply(TNOXIntegerReply{4});
}

// A script step: the free or close request Code of Handle, answered.
void Freed(TFakeConnection& C, int32_t Code, int32_t Handle) {
  // The request code goes into the failure text because several kinds of objects are freed through
  // this one step, often one after the other.
  EXPECT_EQ(C.Expect<TNOXHandleRequest>(Code).Handle, Handle) << "request " << Code;
  C.ReplyEmpty();
}

// ---- the session lock, connecting, time-outs ---------------------------------------------------------

TEST_F(TRemoteSessionTest, TheLockWaitCountFollowsTheTimeoutAndIsNeverZero) {
  // The count grows with the time-out, 60 giving 6 and 180 giving 19, while short time-outs stop
  // at the floor: 5 and 1 both give 1.
  const struct { int32_t Timeout, Count; } Cases[] = {{180, 19}, {60, 6}, {5, 1}, {1, 1}};
  for (const auto& Case : Cases)
    EXPECT_EQ(TNOXRemoteSessionManager::LockWaitCountFor(Case.Timeout), Case.Count) << Case.Timeout;
}

// A time-out set on an open session and set back (a connection made with a shorter wait) leaves the
// lock waits of the time-out in force, not of the one the session opened with.
TEST_F(TRemoteSessionTest, AnOpenSessionsLockWaitCountFollowsItsTimeout) {
  // The list holds one script for each connection the server takes, in order. WaitForClose keeps
  // this connection open for as long as the session lives, whereas a script that simply returns
  // hangs up on the client.
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port(), 60);
  Open(*Session);
  EXPECT_EQ(Session->LockWaitCount(), 6);
  // The count must be worked out again here, from 6 to 19. If it were computed only while opening,
  // it would still be 6.
  Session->SetTimeout(180);
  EXPECT_EQ(Session->LockWaitCount(), 19);
}

TEST_F(TRemoteSessionTest, NothingListeningRaisesTheConnectErrorAndLeavesTheSessionClosed) {
  auto Session = NewSession(ClosedPort());
  const TRaised E = Raised([&] { Open(*Session); });
  EXPECT_EQ(E.Code, ErrConnect);
  // The text includes the system's own error name and number. 111 is the Linux value of a refused
  // connection, so this expectation is tied to that platform.
  EXPECT_EQ(E.Message,
            u"A connection to the server at '127.0.0.1' cannot be established ('Socket error: "
            u"Connection refused (111), on API 'connect'')");
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Connected());
  // After the failed Open a request is turned away as not open. It does not try to connect by
  // itself, as a request on an open session with a lost connection does.
  EXPECT_EQ(Raised([&] { Session->GetRemoteServerName(); }).Code, ErrNotOpen) << "refused, nothing half-made";
}

TEST_F(TRemoteSessionTest, ASilentServerTimesOutAndTheSessionEndsDisconnected) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    // The first request is answered so that the test shows the short time-out still lets the
    // session lock be taken and a normal exchange pass, before the second request is left without
    // a reply.
    C.Expect<TNOXEmptyMessage>(rqGetServerName);
    C.Reply(TNOXStringReply{u"srv"});
    C.ExpectRaw(rqGetServerDescription);
    C.WaitForClose();  // no reply: the client gives up after its time-out
  }});
  // The shortest time-out of the table above keeps the test quick, as the second request has to
  // wait it out in full.
  auto Session = NewSession(Server.Port(), 1);
  Open(*Session);
  // A wait count of 0 would refuse this with the session-lock error.
  EXPECT_EQ(Session->LockWaitCount(), 1);
  EXPECT_EQ(Session->GetRemoteServerName(), u"srv");
  const TRaised E = Raised([&] { Session->GetRemoteServerDescription(); });
  EXPECT_EQ(E.Code, ErrConnectionLost);
  EXPECT_EQ(E.Message, LostText(u"Timed out while receiving stream"));
  // A time-out leaves the session disconnected. This differs from a hang-up or a bad signature,
  // after which the session has already reconnected by the time the error is raised.
  EXPECT_FALSE(Session->Connected());
}

TEST_F(TRemoteSessionTest, AReplyOfAnotherSignatureIsALostConnection) {
  TFakeServer Server({[](TFakeConnection& C) {
                        C.Handshake();
                        C.ExpectRaw(rqSetRowLocking);
                        C.ReplyWithSignature(u"Another engine");
                        C.WaitForClose();
                      },
                      [](TFakeConnection& C) {
                        C.Reconnected();
                        C.WaitForClose();  // a request that writes is not sent again
                      }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  // Setting the retries sends the row locking request, which changes state on the server, so the
  // lost reply surfaces as an error although the reconnection itself succeeds.
  const TRaised E = Raised([&] { Session->SetRowLockRetries(3); });
  EXPECT_EQ(E.Code, ErrConnectionLost);
  EXPECT_EQ(E.Message, LostText(u"The stream signature received is invalid"));
  EXPECT_TRUE(Session->Connected()) << "reconnected for the next operation";
}

// ---- reconnecting ---------------------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, AHangUpReconnectsAndResendsOnlyARequestThatReads) {
  // Whether a request is sent again depends on its code. A lost reply does not tell whether the
  // server carried the request out, so repeating an insert or a commit could do the work twice,
  // while repeating a read is harmless. The server name request appears twice to cover a server of
  // 2.15, which is reconnected to without the session's ID.
  const struct {
    int32_t Code;
    bool Reads;
    int64_t Version;
  } Cases[] = {{rqFirstRow, true, ProtocolVersion},       {rqGetServerName, true, ProtocolVersion},
               {rqListStoreFiles, true, ProtocolVersion}, {rqGetServerName, true, V(2, 15)},
               {rqInsertRow, false, ProtocolVersion},     {rqExecuteStatement, false, ProtocolVersion},
               {rqWriteFile, false, ProtocolVersion},     {rqCommit, false, ProtocolVersion}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "request " << Case.Code << " from " << Case.Version);
    // Written by the first script and read by the second, so it is declared ahead of the server
    // and outlives both.
    TBytes FirstBody;
    TFakeServer Server({[&](TFakeConnection& C) {
                          C.Handshake(7, u"U-1");
                          C.ExpectRaw(Case.Code);
                          FirstBody = C.ReceivedBody();
                          // hangs up without a reply
                        },
                        [&](TFakeConnection& C) {
                          const TNOXReconnectSessionRequest Again = C.Reconnected();
                          // The handle and ID that the first handshake gave out come back in the
                          // reconnect request, which is how the server can find the old session
                          // again.
                          EXPECT_EQ(Again.SessionHandle, 7);
                          // The ID travels from protocol 2.16 on. For the 2.15 case the field must
                          // arrive empty, while the current version brings back U-1.
                          EXPECT_EQ(Again.UniqueID, Case.Version >= V(2, 16) ? u"U-1" : u"");
                          if (Case.Reads) {
                            C.ExpectRaw(Case.Code);
                            // The request sent again must match the first one byte for byte.
                            EXPECT_EQ(C.ReceivedBody(), FirstBody);
                            C.Reply(TNOXStringReply{u"rows"});
                          }
                          // For a request that writes this is reached straight after the
                          // reconnection, so a wrongly repeated request would arrive where only
                          // the close is expected.
                          C.WaitForClose();
                        }},
                       Case.Version);
    auto Session = NewSession(Server.Port());
    Open(*Session);
    String Got;
    const TRaised E = Raised([&] {
      // Exchange is driven directly, which lets one body serve all the codes: the writer sends
      // just the integer 5 and the reader decodes a string reply, whatever the code normally
      // carries. The reader has nothing to read in the cases without a second reply.
      Session->Exchange(
          Case.Code, u"t", [](TNOXMemoryStream& Body, int64_t) { Body.WriteInteger(5); },
          [&](TNOXMemoryStream& Body, int64_t Version) {
            TNOXStringReply Reply;
            Reply.Read(Body, Version);
            Got = Reply.Value;
          });
    });
    if (Case.Reads) {
      EXPECT_EQ(E.Code, -1) << ToUtf8(E.Message);
      EXPECT_EQ(Got, u"rows");
    } else {
      EXPECT_EQ(E.Code, ErrConnectionLost);
    }
    // Both kinds of request leave the session connected, and only the outcome of the interrupted
    // operation differs.
    EXPECT_TRUE(Session->Connected());
    // Closing the session here lets the second script finish before the next case sets up its own
    // server.
    Session.reset();
  }
}

TEST_F(TRemoteSessionTest, ARefusedReconnectCancelsThenAbortsUntilTheNextConnect) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    C.ExpectRaw(rqGetServerName);  // then the server is gone
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  int32_t Asked = 0;
  // Handled with Continue off refuses this reconnection. StopAsking makes the refusal stick, so
  // later operations abort without calling the event.
  Session->OnReconnect = [&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++Asked;
    Handled = true;
    Continue = false;
    StopAsking = true;
  };
  // The first operation meets the dead connection, asks once and reports the refusal as an
  // ordinary lost connection error, with the cancellation as its reason.
  TRaised E = Raised([&] { Session->GetRemoteServerName(); });
  EXPECT_EQ(E.Code, ErrConnectionLost);
  EXPECT_EQ(E.Message, LostText(u"The reconnection was cancelled"));
  // The only script has to be over by now, because the Connect further down is expected to find no
  // server.
  ASSERT_TRUE(Server.WaitForScripts());
  E = Raised([&] { Session->GetRemoteServerName(); });
  EXPECT_EQ(E.Code, -2) << "an abort, without asking again";
  EXPECT_EQ(E.Message, LostText(u"The reconnection was cancelled"));
  EXPECT_EQ(Asked, 1);
  // Connect fails as there is no server left, yet it still forgets the refusal. The next request
  // therefore asks again and raises the lost connection error instead of an abort, which takes
  // Asked from 1 to 2. Connect itself does not ask.
  EXPECT_EQ(Raised([&] { Session->Connect(); }).Code, ErrConnect);
  EXPECT_EQ(Raised([&] { Session->GetRemoteServerName(); }).Code, ErrConnectionLost);
  EXPECT_EQ(Asked, 2) << "Connect cleared the refusal";
}

// ---- error replies ------------------------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, ErrorRepliesKeepCodeTextAndPositionButAnEncryptedLoginSaysNoMore) {
  // The server is given position 3, 5 in the plain cases. Protocol 1.8 does not deliver it, so the
  // client reports 0, 0 with the same code and text. On an encrypted session a failed login gets
  // one fixed text and no position, whatever the server put into the reply.
  const struct {
    int64_t Version;
    bool Encrypted;
    int32_t Code;
    String Message;
    int32_t Line, Column;
  } Cases[] = {{ProtocolVersion, false, 700, u"Syntax error", 3, 5},
               {V(1, 8), false, 700, u"Syntax error", 0, 0},
               {ProtocolVersion, false, ErrLoginFailed, u"Login failed (Login not allowed)", 3, 5},
               {ProtocolVersion, true, ErrLoginFailed, u"Login failed (The user name or password is incorrect)", 0, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Code << " from " << Case.Version << (Case.Encrypted ? " encrypted" : ""));
    TFakeServer Server({[&](TFakeConnection& C) {
                         C.Handshake();
                         C.ExpectRaw(rqLogin);
                         if (Case.Encrypted)  // a body the client must not read
                           C.Send(ErrLoginFailed, [](TNOXMemoryStream& Body) { Body.WriteByte(9); });
                         else
                           C.Error(Case.Code, Case.Message, 3, 5);
                         C.WaitForClose();
                       }},
                       Case.Version, Case.Encrypted);
    auto Session = NewSession(Server.Port());
    // Encryption is chosen before opening and has to agree with the last argument of the fake
    // server, since the handshake already depends on it.
    Session->SetEncrypted(Case.Encrypted);
    Open(*Session);
    const TRaised E = Raised([&] { Session->Login(u"bob", u"pw"); });
    EXPECT_EQ(E.Code, Case.Code);
    EXPECT_EQ(E.Message, Case.Message);
    EXPECT_EQ(E.Line, Case.Line);
    EXPECT_EQ(E.Column, Case.Column);
    EXPECT_FALSE(Session->LoggedIn());
    // An error reply is a complete answer, so the stream is still in step and the connection is
    // kept. Only the login has failed.
    EXPECT_TRUE(Session->Connected());
    Session.reset();
  }
}

// ---- callbacks --------------------------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, CallbacksAreAnsweredWithWhatTheHandlersDecide) {
  // The client sends one request and then stays in its receive loop. Each callback message is
  // passed to a handler and answered before the server goes on, and a message with result code 0
  // ends the call.
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    C.ExpectRaw(rqUserDefined);
    C.Send(cbProgress, [](TNOXMemoryStream& Body) { TNOXProgressCallback{40}.Write(Body, ProtocolVersion); });
    EXPECT_FALSE(C.Expect<TNOXCallbackAnswer>(cbAnswer).Value) << "the handler stopped the query";
    // The callback's last flag is sent as true. The handler does not touch it, so it comes back as
    // true in the answer beside the user name and password the handler filled in.
    C.Send(cbLogin, [](TNOXMemoryStream& Body) {
      TNOXLoginCallback{u"asked", u"", true}.Write(Body, ProtocolVersion);
    });
    // Decoded by the server's own manager, which reads 9998 encrypted only.
    EXPECT_EQ(C.Expect<TNOXLoginAnswer>(cbLoginAnswer), (TNOXLoginAnswer{true, u"bob", u"pw-9", true}));
    C.Send(cbDebugNotification, [](TNOXMemoryStream& Body) {
      TNOXDebugNotificationCallback{12, 700, u"bad", 3, 5}.Write(Body, ProtocolVersion);
    });
    // The debug handler gets its arguments by value and cannot refuse, so the answer to a
    // notification is true.
    EXPECT_TRUE(C.Expect<TNOXCallbackAnswer>(cbAnswer).Value);
    C.Send(0, [](TNOXMemoryStream&) {});
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  int32_t Percent = -1;
  // Turning Continue off only changes the answer sent to the server. The client goes on reading
  // until the server ends the call, so the two later callbacks are still handled.
  Session->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    Percent = PercentDone;
    Continue = false;
  };
  Session->OnLogin = [](bool& Handled, String& UserName, String& Password, bool&) {
    Handled = true;
    UserName = u"bob";
    Password = u"pw-9";
  };
  int32_t DebugLine = 0;
  int32_t DebugCode = 0;
  // The error arrives as a pointer to the standard base class and its code is reached through
  // dynamic_cast, which yields null for another type or a null pointer and then leaves DebugCode
  // at 0.
  Session->OnDebugNotification = [&](int32_t Line, const std::exception* E, bool) {
    DebugLine = Line;
    if (const auto* Engine = dynamic_cast<const ENOXException*>(E)) DebugCode = Engine->ErrorCode();
  };
  Session->CallServerProcedure(u"p");
  EXPECT_EQ(Percent, 40);
  EXPECT_EQ(DebugLine, 12);
  EXPECT_EQ(DebugCode, 700);
}

TEST_F(TRemoteSessionTest, WhileACallbackEventRunsAnotherThreadsRequestGoesThrough) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    C.ExpectRaw(rqUserDefined);
    C.Send(cbStatusMessage, [](TNOXMemoryStream& Body) { TNOXStringReply{u"busy"}.Write(Body, ProtocolVersion); });
    // The second thread's request arrives on the same connection before the callback has been
    // answered, and it gets its own reply first. The server must be ready for this order.
    C.ExpectRaw(rqGetServerName);
    C.Reply(TNOXStringReply{u"srv"});
    EXPECT_TRUE(C.Expect<TNOXCallbackAnswer>(cbAnswer).Value);
    C.Send(0, [](TNOXMemoryStream&) {});
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  String Name;
  TRaised Other;
  // The handler waits for the other thread to finish. If the session kept its lock while the event
  // runs, that request could never get through and its error would end up in Other.
  Session->OnStatusMessage = [&](StringView) {
    // Raised is used within the thread because an exception leaving a thread function would
    // terminate the whole test program.
    std::thread Thread([&] { Other = Raised([&] { Name = Session->GetRemoteServerName(); }); });
    Thread.join();
  };
  Session->CallServerProcedure(u"p");
  EXPECT_EQ(Other.Code, -1) << ToUtf8(Other.Message);
  EXPECT_EQ(Name, u"srv");
}

TEST_F(TRemoteSessionTest, ACallbackThatCannotRetakeTheLockLeavesTheOtherThreadsLockAlone) {
  // The two flags fix the order between the threads: the server sees the second request and sets
  // OtherSent, the handler returns, the first thread fails to retake the lock and tests it, sets
  // Checked, and only then does the server reply.
  std::atomic<bool> OtherSent{false};
  std::atomic<bool> Checked{false};
  TFakeServer Server({[&](TFakeConnection& C) {
    C.Handshake();
    C.ExpectRaw(rqUserDefined);
    C.Send(cbStatusMessage, [](TNOXMemoryStream& Body) { TNOXStringReply{u"busy"}.Write(Body, ProtocolVersion); });
    C.ExpectRaw(rqGetServerName);
    OtherSent = true;
    // Holding the reply back keeps the second thread inside its exchange, and so in possession of
    // the lock, for as long as the test examines it.
    EXPECT_TRUE(WaitUntil([&] { return Checked.load(); }));
    C.Reply(TNOXStringReply{u"srv"});
    C.WaitForClose();
  }});
  // Timeout 5: a wait count of 1, so retaking the lock held by the other thread fails at once.
  auto Session = NewSession(Server.Port(), 5);
  Open(*Session);
  std::thread Other;
  String Name;
  Session->OnStatusMessage = [&](StringView) {
    Other = std::thread([&] { Name = Session->GetRemoteServerName(); });
    // Once the server has received the request, the other thread certainly owns the lock.
    // Returning earlier could let this thread retake it first and the expected error would not
    // come.
    EXPECT_TRUE(WaitUntil([&] { return OtherSent.load(); }));
  };
  // The call fails before the callback is answered, so the script expects no answer message.
  EXPECT_EQ(Raised([&] { Session->CallServerProcedure(u"p"); }).Code, ErrSessionLock);
  // Probes from the thread whose call just failed. If the failure path had released a lock it did
  // not own, this attempt would succeed.
  const bool Taken = Session->TryLock(1, 0);
  // A lock taken against expectation is given back, so that a failing test does not also block the
  // session's later work.
  if (Taken) Session->Unlock();
  EXPECT_FALSE(Taken) << "the other thread still holds the lock while it waits for its reply";
  Checked = true;
  // Must come before the session goes out of scope, as the thread is still using it, and
  // destroying a thread that was not joined terminates the program.
  Other.join();
  EXPECT_EQ(Name, u"srv");
}

TEST_F(TRemoteSessionTest, AFailingCallbackEventDropsTheConnectionSoNoStaleReplyIsReadLater) {
  TFakeServer Server({[](TFakeConnection& C) {
                        C.Handshake();
                        C.ExpectRaw(rqUserDefined);
                        C.Send(cbProgress,
                               [](TNOXMemoryStream& Body) { TNOXProgressCallback{10}.Write(Body, ProtocolVersion); });
                        C.WaitForClose();  // no answer comes: the client gave up the exchange
                      },
                      [](TFakeConnection& C) {
                        C.Reconnected();
                        C.ExpectRaw(rqGetServerName);
                        C.Reply(TNOXStringReply{u"srv"});
                        C.WaitForClose();
                      }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  // The exception passes through the receive loop in the middle of the exchange, while the server
  // still waits for an answer and would send more for this call.
  Session->OnProgress = [](int32_t, bool&) { throw ENOXException(999, u"handler failed"); };
  const TRaised E = Raised([&] { Session->CallServerProcedure(u"p"); });
  EXPECT_EQ(E.Code, 999) << "the handler's own error";
  EXPECT_FALSE(Session->Connected());
  // The session connects again on demand for the next operation, so this reply comes from the
  // second script on a fresh stream.
  EXPECT_EQ(Session->GetRemoteServerName(), u"srv");
}

// ---- ping and logout -----------------------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, PingsComeEverySecondWithoutReplyButNeverDuringAnOperation) {
  std::atomic<int32_t> Pings{0};
  TFakeServer Server({[&](TFakeConnection& C) {
    C.Handshake();
    C.LoggedIn();
    // The script answers neither ping. A client that waited for a ping's reply would hang here or
    // take the next reply for it.
    C.ExpectRaw(rqPingServer);
    C.ExpectRaw(rqPingServer);
    Pings = 2;
    C.ExpectRaw(rqGetServerName);
    // A tick falls into this wait; the operation holds the lock, so it sends nothing.
    EXPECT_TRUE(C.Quiet(1500));
    C.Reply(TNOXStringReply{u"srv"});
    // Between the reply and the logout the timer may tick again, so further pings are skipped
    // until another request arrives, which has to be the logout.
    int32_t Code = C.ReceiveAny();
    while (Code == rqPingServer) Code = C.ReceiveAny();
    EXPECT_EQ(Code, rqLogout);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  // Undoes the setting made by NewSession. Both ping settings are made before opening.
  Session->SetPing(true);
  Session->SetPingInterval(1);
  Open(*Session);
  Session->Login(u"bob", u"pw");
  // Waits for the two pings first, since a request sent earlier would reach the script where it
  // still expects a ping.
  ASSERT_TRUE(WaitUntil([&] { return Pings.load() == 2; }));
  EXPECT_EQ(Session->GetRemoteServerName(), u"srv") << "no ping took this reply";
  Session->Logout();
  EXPECT_FALSE(Session->LoggedIn());
  // Logging out also gives up the connection, and the script's WaitForClose relies on that.
  EXPECT_FALSE(Session->Connected());
}

// A trace handler that closes its session on the ping's own tick (the timer's thread) gets the
// close of any other caller: the logout is sent, the session ends closed, nothing is raised, and
// no ping follows.
TEST_F(TRemoteSessionTest, ASessionClosedByTheTraceOfItsOwnPingLogsOutAndCloses) {
  TFakeServer Server({[&](TFakeConnection& C) {
    C.Handshake();
    C.LoggedIn();
    C.ExpectRaw(rqPingServer);
    C.ExpectRaw(rqLogout);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Session->SetPing(true);
  Session->SetPingInterval(1);
  Session->SetTracing(true);
  std::atomic<bool> Closed{false}, Failed{false};
  Session->OnTrace = [&](TNOXCommsTrace& Trace) {
    // Tracing is still on while Close runs, so the handler is entered again for the logout that
    // Close sends. The check of the function code lets that pass, and Closed prevents a second
    // close.
    if (Trace.FunctionCode != rqPingServer || Closed) return;
    try {
      Session->Close();
    } catch (...) {
      // This runs on the timer's thread, from which an exception could not reach the test. It is
      // recorded here, ahead of Closed, so that Failed is final once the waiting test sees Closed.
      Failed = true;
    }
    Closed = true;
  };
  Open(*Session);
  Session->Login(u"bob", u"pw");
  ASSERT_TRUE(WaitUntil([&] { return Closed.load(); }));
  EXPECT_FALSE(Failed);
  EXPECT_FALSE(Session->Opened());
  EXPECT_FALSE(Session->Connected());
  EXPECT_FALSE(Session->LoggedIn());
  // The trace handler refers to Closed and Failed, which were declared after the session and would
  // be destroyed before it. Ending the session here keeps them alive for its last traces.
  Session.reset();
}

TEST_F(TRemoteSessionTest, LoggingOutWithTheServerGoneRaisesNothingAndSendsNothing) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    C.LoggedIn();
    C.ExpectRaw(rqSetRowLocking);  // then the server is gone
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  Session->Login(u"bob", u"pw");
  // This request finds the connection cut, and with no second script the reconnection fails too.
  // The reconnect event is set only afterwards, so that this attempt is not counted.
  EXPECT_EQ(Raised([&] { Session->SetRowLockWait(50); }).Code, ErrConnectionLost);
  int32_t Asked = 0;
  Session->OnReconnect = [&](bool&, bool&, bool&) { ++Asked; };
  // Logging out must not try to reconnect just to say goodbye: nothing is raised and the event is
  // not asked.
  Session->Logout();
  EXPECT_FALSE(Session->Connected());
  EXPECT_TRUE(Session->LoggedIn()) << "the logout request was never sent";
  EXPECT_EQ(Asked, 0);
}

TEST_F(TRemoteSessionTest, TracesShowTheUserButNeverThePasswordOrTheSessionID) {
  TFakeServer Server({[](TFakeConnection& C) {
                        // The script returns after the name request, which hangs up. A name
                        // request only reads, so the session reconnects and sends it again, and
                        // the traces then cover the login as well as a reconnect carrying the
                        // session's ID.
                        C.Handshake(7, u"SECRET-ID");
                        C.LoggedIn();
                        C.ExpectRaw(rqGetServerName);
                      },
                      [](TFakeConnection& C) {
                        EXPECT_EQ(C.Reconnected().UniqueID, u"SECRET-ID");
                        C.ExpectRaw(rqGetServerName);
                        C.Reply(TNOXStringReply{u"srv"});
                        C.ExpectRaw(rqLogout);  // the session's close logs it out
                        C.WaitForClose();
                      }});
  auto Session = NewSession(Server.Port());
  std::vector<TNOXCommsTrace> Traces;
  Session->SetTracing(true);
  Session->OnTrace = [&](TNOXCommsTrace& Trace) { Traces.push_back(Trace); };
  Open(*Session);
  Session->Login(u"bob", u"pw-123");
  EXPECT_EQ(Session->GetRemoteServerName(), u"srv");
  bool LoginTraced = false;
  // The search goes through the whole list, so it also covers the messages of the handshake and
  // the reconnection.
  for (const TNOXCommsTrace& Trace : Traces) {
    EXPECT_EQ(Trace.Info.find(u"pw-123"), String::npos);
    EXPECT_EQ(Trace.Info.find(u"SECRET-ID"), String::npos);
    // Picks the login's trace with a ResultCode of -1 and demands that its text is the user name
    // and nothing else. If there were several, the last would decide.
    if (Trace.FunctionCode == rqLogin && Trace.ResultCode == -1) LoginTraced = Trace.Info == u"bob";
  }
  EXPECT_TRUE(LoginTraced);
  // The close's logout is traced too, after Traces is gone.
  Session->OnTrace = nullptr;
}

// ---- databases and stores -----------------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, StartTransactionWithoutTablesSendsACountOfZero) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    DatabaseOpened(C);
    const auto Request = C.Expect<TNOXStartTransactionRequest>(rqStartTransaction);
    // Compares the decoded fields: database handle 4, an empty list of tables and the lock
    // time-out of 250 that the test passes in.
    EXPECT_EQ(Request, (TNOXStartTransactionRequest{4, {}, 250}));
    // Three integers of 4 bytes make 12. The decoded request alone would not show it if extra
    // bytes followed.
    EXPECT_EQ(C.ReceivedBody().size(), 12u) << "handle, a count of 0, no names, the lock time-out";
    C.ReplyEmpty();
    EXPECT_EQ(C.Expect<TNOXCommitRequest>(rqCommit), (TNOXCommitRequest{4, false, true}));
    C.ReplyEmpty();
    Freed(C, rqCloseDatabase, 4);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  Database->StartTransaction({}, 250);
  Database->Commit(false, true);
  // The close takes the caller's pointer by reference and sets it to null, so a stale pointer
  // cannot be used by mistake afterwards.
  Session->CloseDatabase(Database);
  EXPECT_EQ(Database, nullptr);
}

TEST_F(TRemoteSessionTest, AnOpenedTableHasTheServersColumnsAndStateButNoRows) {
  // The script fills in the same reply each time and the protocol version decides how much
  // arrives. The current version delivers everything, 2.2 has the columns and the read-only flag
  // but no state, hence index -1 and 0 rows, and 1.5 has neither, which gives a writable cursor
  // without columns.
  const struct {
    int64_t Version;
    bool ReadOnly;
    int32_t Columns, ActiveIndex, TotalRows;
  } Cases[] = {{ProtocolVersion, true, 3, 0, 25}, {V(2, 2), true, 3, -1, 0}, {V(1, 5), false, 0, -1, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "server " << Case.Version);
    // The reply points to this cursor, so it is declared before the server whose script uses it.
    noxfuzz::protocol::TProtocolCursor Table(csUnicode);
    TFakeServer Server({[&](TFakeConnection& C) {
                         C.Handshake();
                         DatabaseOpened(C);
                         const auto Request = C.Expect<TNOXOpenTableRequest>(rqOpenTable);
                         EXPECT_EQ(Request, (TNOXOpenTableRequest{4, u"", u"Members", false, true}));
                         TNOXOpenTableReply Reply;
                         Reply.CursorHandle = 9;
                         Reply.ReadOnly = true;
                         Reply.Cursor = &Table;
                         Reply.State.ActiveIndex = 0;
                         Reply.State.TotalRowCount = 25;
                         C.Reply(Reply);
                         Freed(C, rqFreeCursor, 9);
                         Freed(C, rqCloseDatabase, 4);
                         C.WaitForClose();
                       }},
                       Case.Version);
    auto Session = NewSession(Server.Port());
    Open(*Session);
    TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
    std::unique_ptr<TNOXCursor> Cursor(Database->OpenTable(u"", u"Members", false, true));
    // The name, like the exclusive flag below, is right even for the 1.5 server, whose reply
    // brings so little: both were given in the call.
    EXPECT_EQ(Cursor->Name(), u"Members");
    EXPECT_EQ(Cursor->ReadOnly(), Case.ReadOnly);
    EXPECT_TRUE(Cursor->Exclusive());
    EXPECT_EQ(Cursor->Columns().Count(), Case.Columns);
    EXPECT_EQ(Cursor->CursorColumns().Count(), Case.Columns) << "the server's or the default mapping";
    EXPECT_EQ(Cursor->GetActiveIndex(), Case.ActiveIndex);
    EXPECT_EQ(Cursor->GetTotalRowCount(), Case.TotalRows);
    // The cursor is released before its database because the script expects the two requests in
    // this order.
    Cursor.reset();
    Session->CloseDatabase(Database);
    Session.reset();
  }
}

TEST_F(TRemoteSessionTest, ReadingPastTheEndGivesTheSmallerCountAndAnOversizedReplyIsRefused) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    EXPECT_EQ(C.Expect<TNOXOpenObjectRequest>(rqOpenStore).Name, u"st");
    C.Reply(TNOXIntegerReply{6});
    EXPECT_EQ(C.Expect<TNOXHandleTextRequest>(rqBeginReadFile), (TNOXHandleTextRequest{6, u"f.bin"}));
    C.Reply(TNOXFileSizeReply{3});
    // The client passes on the 100 bytes asked for, although the file has only 3, and leaves it to
    // the server to send fewer.
    EXPECT_EQ(C.Expect<TNOXReadFileRequest>(rqReadFile), (TNOXReadFileRequest{6, 100}));
    C.Reply(TNOXBytesReply{{1, 2, 3}});
    EXPECT_EQ(C.Expect<TNOXReadFileRequest>(rqReadFile).BytesWanted, 2);
    C.Reply(TNOXBytesReply{{1, 2, 3}});  // more than was asked for
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  TNOXStoreManager* Store = Session->OpenStore(u"st", ltShared, false);
  EXPECT_EQ(Store->BeginReadFile(u"f.bin"), 3);
  TNOXMemoryStream Data;
  // The result is the number of bytes received, so a caller has to use it and not the 100 it asked
  // for.
  EXPECT_EQ(Store->ReadFile(Data, 100), 3);
  ASSERT_EQ(Data.GetSize(), 3);
  EXPECT_EQ(Data.Memory()[2], 3);
  // Two bytes are asked for and three arrive. The length is checked before anything is written to
  // Data, and the reply is treated as a broken stream, not as a short or long read.
  const TRaised E = Raised([&] { Store->ReadFile(Data, 2); });
  EXPECT_EQ(E.Code, ErrConnectionLost);
  EXPECT_EQ(E.Message, LostText(u"The message received is invalid"));
  EXPECT_EQ(Data.GetSize(), 3) << "nothing of the refused reply was written";
  // Closed on a lost connection: nothing is sent, nothing raised.
  Session->CloseStore(Store);
}

// ---- statements, procedures, scripts ------------------------------------------------------------------------

TEST_F(TRemoteSessionTest, AStatementWithoutResultSetGivesNilButItsCountsAndTheResultByVersion) {
  // Only the statement's result depends on the version here: a 2.7 server does not deliver it and
  // the client reports false, while the row count, elapsed time and output value arrive from both.
  const struct {
    int64_t Version;
    bool StmtResult;
  } Cases[] = {{ProtocolVersion, true}, {V(2, 7), false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "server " << Case.Version);
    TFakeServer Server(
        {[&](TFakeConnection& C) {
          C.Handshake();
          DatabaseOpened(C);
          EXPECT_EQ(C.Expect<TNOXHandleTextRequest>(rqPrepareStatement), (TNOXHandleTextRequest{4, u"DELETE FROM T"}));
          // Makes two parameters. They serve first as the description sent with the prepare reply
          // and later, with the first value changed, as the output values of the run.
          auto Params = noxfuzz::protocol::MakeParams(csUnicode);
          C.Reply(TNOXPrepareReply{11, Params.get()});
          // Receives the parameters decoded from the execute request, so the value set by the
          // client can be told apart from the script's own copy.
          TNOXMessageTargets Targets;
          const auto Execute = C.Expect<TNOXExecuteStatementRequest>(rqExecuteStatement, &Targets);
          EXPECT_EQ(Execute.Handle, 11);
          EXPECT_EQ(Targets.Params().Param(1).AsString(), u"Jones") << "the input value travels";
          Params->Param(0).SetAsInteger(43);
          // The cursor part is left at its defaults, with no handle, and this is what makes
          // Execute return null.
          TNOXExecuteStatementReply Reply;
          Reply.OutParams = Params.get();
          Reply.AffectedRowCount = 3;
          Reply.ElapsedTime = 25;
          Reply.StmtResult = true;
          C.Reply(Reply);
          Freed(C, rqFreeStatement, 11);
          Freed(C, rqCloseDatabase, 4);
          C.WaitForClose();
        }},
        Case.Version);
    auto Session = NewSession(Server.Port());
    Open(*Session);
    TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
    std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"DELETE FROM T"));
    // Stops the test if the prepare reply did not bring both parameters, since the next line
    // addresses the second one.
    ASSERT_EQ(Statement->ParamValues().Count(), 2);
    Statement->ParamValues().Param(1).SetAsString(u"Jones");
    EXPECT_EQ(Statement->Execute(), nullptr);
    EXPECT_EQ(Statement->AffectedRowCount(), 3);
    EXPECT_EQ(Statement->ElapsedTime(), 25u);
    EXPECT_EQ(Statement->StmtResult(), Case.StmtResult);
    EXPECT_EQ(Statement->ParamValues().Param(0).AsInteger(), 43) << "the output value came back";
    // Frees statement 11 while the database is still open, the order in which the script expects
    // the requests.
    Statement.reset();
    Session->CloseDatabase(Database);
    Session.reset();
  }
}

// The server's side of statement 11 whose dropped results the client may hold. Held is the result
// the client may still free (0 none): its FreeCursor may come before any request, sent by the idle
// session's timer when the test's thread was slow to send the next one.
struct THeldResults {
  TFakeConnection& C;
  // Set by a script right after the run whose result may be held, and cleared by Next once its
  // free has come.
  int32_t Held = 0;

  // The next request, after such a FreeCursor (answered); a failure unless it is Code.
  TNOXMemoryStream& Next(int32_t Code) {
    // Goes round at most twice. With Held at 23, a free of 23 is answered and clears Held, and the
    // following request is returned. A second free would then find Held at 0 and be reported as
    // unexpected, unless that is the code asked for.
    for (;;) {
      const int32_t Got = C.ReceiveAny();
      if (Got != rqFreeCursor || Held == 0) {
        EXPECT_EQ(Got, Code);
        // The body is handed back undecoded, and the caller must read it before the next message
        // is received.
        return C.Received();
      }
      TNOXHandleRequest Free{};
      Free.Read(C.Received(), C.Version());
      EXPECT_EQ(Free.Handle, Held);
      C.ReplyEmpty();
      Held = 0;
    }
  }
  // Connected, database 4 opened, statement 11 prepared and run once: its result 21 is freed at once.
  void FirstRun(TNOXParamValues& Params, noxfuzz::protocol::TProtocolCursor& Table) {
    C.Handshake();
    DatabaseOpened(C);
    C.Expect<TNOXHandleTextRequest>(rqPrepareStatement);
    C.Reply(TNOXPrepareReply{11, &Params});
    // Nothing is held at this point, so a free arriving ahead of this first run counts as a
    // failure.
    Executed(Params, Table, 21);
    Freed(C, rqFreeCursor, 21);
  }
  // Request 251 of statement 11 answered with result cursor Handle (0: error 1001).
  void Executed(TNOXParamValues& Params, noxfuzz::protocol::TProtocolCursor& Table, int32_t Handle) {
    TNOXMessageTargets Targets;
    TNOXExecuteStatementRequest Request{};
    // The request is decoded by hand because it came through Next, which may first have answered a
    // held free, something Expect would have reported as the wrong request.
    Request.Read(Next(rqExecuteStatement), C.Version(), &Targets);
    EXPECT_EQ(Request.Handle, 11);
    if (Handle == 0) {
      C.Error(1001, u"refused");
      return;
    }
    TNOXExecuteStatementReply Reply;
    Reply.OutParams = &Params;
    // The handle tells the client that there is a result set, and it is the number that comes back
    // in the later free.
    Reply.Cursor.Handle = Handle;
    Reply.Cursor.Cursor = &Table;
    Reply.Cursor.State.ActiveIndex = 0;
    C.Reply(Reply);
  }
};

TEST_F(TRemoteSessionTest, ADroppedResultOfAStatementRunAgainIsFreedByTheNextRunOrBeforeAnyOtherRequest) {
  noxfuzz::protocol::TProtocolCursor Table(csUnicode);
  TNOXParamValues None(csUnicode);
  std::atomic<bool> IdleFreeCame{false};
  // Result numbers count the runs: 21 is freed at once, 22 is replaced by the run giving 23, 23 is
  // freed ahead of the transaction, 24 by the idle session, 25 around the failed run, and 26
  // together with the statement. Held is set after each run whose free may be delayed or left out.
  TFakeServer Server({[&](TFakeConnection& C) {
    THeldResults S{C};
    S.FirstRun(None, Table);
    S.Executed(None, Table, 22);
    S.Held = 22;
    S.Executed(None, Table, 23);  // 22 went with this run on the server
    S.Held = 23;
    TNOXStartTransactionRequest Start{};
    Start.Read(S.Next(rqStartTransaction), C.Version());
    // Next clears Held only when it has seen the free, so 0 proves that it came ahead of the
    // transaction request.
    EXPECT_EQ(S.Held, 0) << "23 is freed before any other request";
    EXPECT_EQ(Start.Handle, 4);
    C.ReplyEmpty();
    S.Executed(None, Table, 24);
    // Expected directly and not through Next, because here the free has to come by itself, with
    // the test sending no other request.
    Freed(C, rqFreeCursor, 24);  // sent by the idle session itself
    IdleFreeCame = true;
    S.Executed(None, Table, 25);
    S.Held = 25;
    S.Executed(None, Table, 0);
    // If the timer's free of 25 came before the failed run, Next has already answered it and
    // cleared Held. Otherwise the client still owes it, and it must be the next request.
    if (S.Held != 0) Freed(C, rqFreeCursor, 25);  // the failed run may not have freed it
    S.Held = 0;
    S.Executed(None, Table, 26);
    S.Held = 26;
    TNOXHandleRequest FreeStatement{};
    FreeStatement.Read(S.Next(rqFreeStatement), C.Version());
    EXPECT_EQ(FreeStatement.Handle, 11);  // frees 26 with the statement
    C.ReplyEmpty();
    Freed(C, rqCloseDatabase, 4);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"SELECT * FROM Members"));
  // The cursor is destroyed as soon as it is returned, so its release happens in the destructor
  // and on this thread.
  const auto RunAndDrop = [&] { std::unique_ptr<TNOXCursor>(Statement->Execute()).reset(); };
  for (int Run = 0; Run < 3; ++Run) RunAndDrop();
  Database->StartTransaction({}, -1);
  RunAndDrop();
  // Waits in steps of 10 milliseconds up to 1000 times, about ten seconds, without touching the
  // session, as a request from here would itself push the free out.
  for (int Waited = 0; !IdleFreeCame && Waited < 1000; ++Waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(IdleFreeCame) << "an idle session keeps no dropped result on the server";
  RunAndDrop();
  // Runs while 25 may still be held. The error must reach the caller and must not make the client
  // forget the cursor the server still keeps.
  EXPECT_EQ(Raised([&] { Statement->Execute(); }).Code, 1001);
  RunAndDrop();
  Statement.reset();
  Session->CloseDatabase(Database);
  Session.reset();
  // Confirms that the script came to its end, so no expected request was left out without notice.
  EXPECT_TRUE(Server.WaitForScripts());
}

// The idle session's timer holds the session lock while its FreeCursor waits for the reply: the
// application's next request (and a free from a destructor) waits for that tick to end instead of
// failing with the session-lock error or being dropped, at a time-out whose wait count is 1.
TEST_F(TRemoteSessionTest, ARequestMeetingTheIdleTimersFreeWaitsForItInsteadOfFailing) {
  noxfuzz::protocol::TProtocolCursor Table(csUnicode);
  TNOXParamValues None(csUnicode);
  std::atomic<bool> TickFreeCame{false};
  TFakeServer Server({[&](TFakeConnection& C) {
    THeldResults S{C};
    S.FirstRun(None, Table);
    S.Executed(None, Table, 22);
    EXPECT_EQ(C.Expect<TNOXHandleRequest>(rqFreeCursor).Handle, 22);
    TickFreeCame = true;
    // Keeps the timer's exchange open long enough for the test's thread to ask for the lock while
    // the tick holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    C.ReplyEmpty();
    C.ExpectRaw(rqGetServerName);
    C.Reply(TNOXStringReply{u"srv"});
    Freed(C, rqFreeStatement, 11);
    Freed(C, rqCloseDatabase, 4);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port(), 5);
  Open(*Session);
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"SELECT * FROM Members"));
  // The first result is freed at once, and the second is the one kept back for the timer, so two
  // runs are needed.
  for (int Run = 0; Run < 2; ++Run) std::unique_ptr<TNOXCursor>(Statement->Execute()).reset();
  // The request is sent only after the free has reached the server, which makes sure the two
  // really meet.
  ASSERT_TRUE(WaitUntil([&] { return TickFreeCame.load(); }));
  const TRaised E = Raised([&] { EXPECT_EQ(Session->GetRemoteServerName(), u"srv"); });
  EXPECT_EQ(E.Code, -1) << ToUtf8(E.Message);
  Statement.reset();
  Session->CloseDatabase(Database);
  Session.reset();
  EXPECT_TRUE(Server.WaitForScripts());
}

// A held free whose reply does not come within the time-out: the timer's tick gives up quietly
// (the connection is dropped) and never asks the application's OnTimeout on the timer's thread,
// where a handler that keeps waiting would hold the session lock for ever.
TEST_F(TRemoteSessionTest, TheIdleTimersFreeThatTimesOutAsksNoTimeoutHandler) {
  noxfuzz::protocol::TProtocolCursor Table(csUnicode);
  TNOXParamValues None(csUnicode);
  TFakeServer Server({[&](TFakeConnection& C) {
    THeldResults S{C};
    S.FirstRun(None, Table);
    S.Executed(None, Table, 22);
    EXPECT_EQ(C.Expect<TNOXHandleRequest>(rqFreeCursor).Handle, 22);
    C.WaitForClose();  // no reply
  }});
  // With a time-out of 1 the tick gives up soon, and the connection drops without any call from
  // the test.
  auto Session = NewSession(Server.Port(), 1);
  std::atomic<bool> Asked{false};
  // Answers with StayConnected off, so that a wrong call to this event shows up as a failed check
  // and not as an endless wait.
  Session->OnTimeout = [&](bool& StayConnected) {
    Asked = true;
    StayConnected = false;
  };
  Open(*Session);
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"SELECT * FROM Members"));
  for (int Run = 0; Run < 2; ++Run) std::unique_ptr<TNOXCursor>(Statement->Execute()).reset();
  EXPECT_TRUE(WaitUntil([&] { return !Session->Connected(); }));
  EXPECT_FALSE(Asked);
  // The connection is gone by now, so these releases must pass without a request, and the script
  // expects none.
  Statement.reset();
  Session->CloseDatabase(Database);
  Session.reset();
  EXPECT_TRUE(Server.WaitForScripts());
}

TEST_F(TRemoteSessionTest, ObjectsFreedOnALostConnectionSendNothingAndRaiseNothing) {
  noxfuzz::protocol::TProtocolCursor Table(csUnicode);
  TFakeServer Server({[&](TFakeConnection& C) {
    C.Handshake();
    DatabaseOpened(C);
    C.Expect<TNOXHandleTextRequest>(rqPrepareStatement);
    TNOXParamValues None(csUnicode);
    C.Reply(TNOXPrepareReply{11, &None});
    TNOXMessageTargets Targets;
    C.Expect<TNOXExecuteStatementRequest>(rqExecuteStatement, &Targets);
    TNOXExecuteStatementReply Reply;
    Reply.OutParams = &None;
    // The statement has run only once, so this result would normally be freed at once with a
    // request of its own, which here has no connection to go to.
    Reply.Cursor.Handle = 12;
    Reply.Cursor.Cursor = &Table;
    Reply.Cursor.State.ActiveIndex = 0;
    Reply.Cursor.State.TotalRowCount = 25;
    C.Reply(Reply);
    C.ExpectRaw(rqCommit);  // then the server is gone
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"SELECT * FROM Members"));
  std::unique_ptr<TNOXCursor> Result(Statement->Execute());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->Name(), u"Members");
  EXPECT_EQ(Result->Columns().Count(), 3);
  EXPECT_EQ(Result->GetTotalRowCount(), 25);
  EXPECT_EQ(Result->GetActiveIndex(), 0);
  // A commit changes data, so it is not sent again and its failure is reported. It serves here to
  // make the session notice that the server is gone.
  EXPECT_EQ(Raised([&] { Database->Commit(true, false); }).Code, ErrConnectionLost);
  ASSERT_TRUE(Server.WaitForScripts());
  int32_t Asked = 0;
  // Set after the failed commit, so it counts only what the three releases below would ask.
  Session->OnReconnect = [&](bool&, bool&, bool&) { ++Asked; };
  // The objects go from the innermost outwards, the result before its statement and the statement
  // before its database, and each must notice the lost connection by itself without trying to
  // restore it.
  Result.reset();
  Statement.reset();
  Session->CloseDatabase(Database);
  EXPECT_EQ(Asked, 0);
  EXPECT_FALSE(Session->Connected());
}

TEST_F(TRemoteSessionTest, AFailedDebugEndsItsProgressAndASuccessfulOneEndsItAtTheCursor) {
  TFakeServer Server({[](TFakeConnection& C) {
    C.Handshake();
    DatabaseOpened(C);
    C.Expect<TNOXHandleTextRequest>(rqPrepareScript);
    TNOXParamValues None(csUnicode);
    C.Reply(TNOXPrepareReply{13, &None});
    TNOXMessageTargets Targets;
    EXPECT_TRUE(C.Expect<TNOXDebugScriptRequest>(rqDebugScript, &Targets).WantProgress);
    // Refuses the first debug request. The script sends no progress callback at all, so the
    // reports the test collects are made by the client itself.
    C.Error(700, u"no debugger");
    C.Expect<TNOXDebugScriptRequest>(rqDebugScript, &Targets);
    C.ReplyEmpty();
    EXPECT_EQ(C.Expect<TNOXHandleIntegerRequest>(rqSetBreakpoint), (TNOXHandleIntegerRequest{13, 4}));
    C.Reply(TNOXBooleanReply{true});
    C.Expect<TNOXHandleRequest>(rqGetScriptCursor);
    // Has no cursor set, so the debug cursor comes back as null, while the elapsed time is still
    // taken over.
    TNOXExecuteRoutineReply Reply;
    Reply.OutParams = &None;
    Reply.ElapsedTime = 5;
    C.Reply(Reply);
    Freed(C, rqFreeScript, 13);
    Freed(C, rqCloseDatabase, 4);
    C.WaitForClose();
  }});
  auto Session = NewSession(Server.Port());
  Open(*Session);
  std::vector<int32_t> Reports;
  Session->OnProgress = [&](int32_t PercentDone, bool&) { Reports.push_back(PercentDone); };
  TNOXDatabaseManager* Database = Session->OpenDatabase(u"db", ltShared);
  std::unique_ptr<TNOXScriptManager> Script(Database->PrepareScript(u"x"));
  Script->SetWantProgress(true);
  EXPECT_EQ(Raised([&] { Script->Debug(); }).Code, 700);
  // The client reports 0 on starting and must add 100 when the start fails, or an application's
  // progress display would stay open.
  EXPECT_EQ(Reports, (std::vector<int32_t>{0, 100}));
  Script->Debug();
  EXPECT_TRUE(Script->SetBreakpoint(4));
  // The second run has started and is still going, since setting a breakpoint does not finish it.
  // Only its 0 has been added so far.
  EXPECT_EQ(Reports, (std::vector<int32_t>{0, 100, 0}));
  EXPECT_EQ(Script->GetDebugCursor(), nullptr);
  // Fetching the cursor ends the debug run, and this is where the closing 100 is reported, even
  // though there is no result set.
  EXPECT_EQ(Reports, (std::vector<int32_t>{0, 100, 0, 100}));
  EXPECT_EQ(Script->ElapsedTime(), 5u);
  Script.reset();
  Session->CloseDatabase(Database);
}

}  // namespace
}  // namespace nox
