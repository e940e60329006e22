// Procedures, scripts, the script debugger and stores through a real remote session against the
// in-process database server: parameters and results, requests sent from inside a callback of the
// running routine, a debug session stepped remotely, a client that drops during a debug wait, and
// store files written, listed, read and guarded by the store's privileges (two connections writing
// one name included).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "config_fixtures.h"
#include "noxerror.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxserver.h"
#include "noxstream.h"
#include "noxstrings.h"
#include "remote_fixtures.h"
#include "store_write_fixtures.h"

namespace nox::test {
namespace {

class TServerScriptsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Settings().SetConfigPath(Folder.File(""));
    Server.Port = 0;
    Server.AuthorizedAddresses = {u"*"};
    Server.Open();
    Client = Connect(u"Administrator", Server.Settings().AdministratorPassword());
    Config = Client->OpenDatabase(u"Configuration", ltShared);
    Run(*Config, u"CREATE DATABASE d PATH 'd'");
    Database = Client->OpenDatabase(u"d", ltShared);
    Run(*Database, u"CREATE TABLE People (Id INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (int32_t Id = 1; Id <= 3; ++Id)
      Run(*Database, u"INSERT INTO People VALUES (" + IntegerToStr(Id) + u", 'p" + IntegerToStr(Id) + u"')");
  }
  void TearDown() override {
    Client.reset();
    Server.Close();
  }

  // A remote session on the server, logged in as UserName.
  std::unique_ptr<TNOXRemoteSessionManager> Connect(const String& UserName, const String& Password) {
    auto Session = std::make_unique<TNOXRemoteSessionManager>(&ClientEngine, false);
    Session->SetPort(Server.ListeningPort());
    Session->SetTimeout(30);
    Session->SetPing(false);
    Session->Open(u"proc", u"S", u"tests");
    Session->Login(UserName, Password);
    return Session;
  }
  // Runs SQL as a remote statement.
  static void Run(TNOXDatabaseManager& On, const String& SQL) {
    std::unique_ptr<TNOXStatementManager> Statement(On.PrepareStatement(SQL));
    std::unique_ptr<TNOXCursor> Result(Statement->Execute());
  }
  // The Ids of a result cursor's rows, read through the remote session from first to last.
  static std::vector<int32_t> Ids(TNOXCursor& Result) {
    std::vector<int32_t> Read;
    std::unique_ptr<TNOXCursorRow> Row = Result.CreateRow(false);
    const int32_t Column = Result.Columns().FindByName(u"Id", true)->Position();
    for (Result.First(); !Result.GetEoF(); Result.Next()) {
      Result.GetCurrentRow(*Row, false);
      Read.push_back(Row->Values().RowValue(Column).AsInteger());
    }
    return Read;
  }
  // The Ids of the People rows, read by a remote statement.
  std::vector<int32_t> PeopleIds() {
    std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"SELECT Id FROM People"));
    std::unique_ptr<TNOXCursor> Result(Statement->Execute());
    return Result != nullptr ? Ids(*Result) : std::vector<int32_t>{};
  }
  // The local store s and the store far: s again, reached through a remote session of the server's
  // own that logs in as the Administrator.
  void CreateFarStore() {
    StartRemoteSessions();
    String Password = Server.Settings().AdministratorPassword();
    for (size_t At = Password.find(u'\''); At != String::npos; At = Password.find(u'\'', At + 2))
      Password.insert(At, 1, u'\'');
    Run(*Config, u"CREATE STORE s AS LOCAL PATH 'store'");
    Run(*Config, u"CREATE STORE far AS REMOTE ADDRESS '127.0.0.1' PORT " + IntegerToStr(Server.ListeningPort()) +
                     u" USER Administrator PASSWORD '" + Password + u"' STORE s");
  }
  // A prepared script (the database frees it when it closes).
  TNOXScriptManager& Script(const String& Text) { return *Database->PrepareScript(Text); }

  TTempFolder Folder;
  TNOXServerEngineManager Server;
  TNOXEngineManager ClientEngine;
  std::unique_ptr<TNOXRemoteSessionManager> Client;
  TNOXDatabaseManager* Config = nullptr;
  TNOXDatabaseManager* Database = nullptr;
};

// ---- procedures and scripts ----------------------------------------------------------------------

TEST_F(TServerScriptsTest, ProceduresAndScriptsRunWithParametersAndResultCursors) {
  Run(*Database, u"CREATE PROCEDURE Twice (IN x INTEGER, OUT y INTEGER) BEGIN SET y = x * 2; END");
  Run(*Database,
      u"CREATE PROCEDURE Above (IN g INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR st; "
      u"PREPARE st FROM 'SELECT Id FROM People WHERE Id > ?'; OPEN c USING g; END");
  Run(*Database, u"CREATE PROCEDURE Fails () BEGIN RAISE ERROR CODE 10042 MESSAGE 'it broke'; END");
  {
    std::unique_ptr<TNOXProcedureManager> Twice(Database->PrepareProcedure(u"Twice"));
    ASSERT_EQ(Twice->ParamValues().Count(), 2);
    Twice->ParamValues()[0].SetAsInteger(21);
    EXPECT_EQ(Twice->Execute(), nullptr);
    EXPECT_EQ(Twice->ParamValues()[1].AsInteger(), 42);
  }
  std::unique_ptr<TNOXProcedureManager> Above(Database->PrepareProcedure(u"Above"));
  Above->ParamValues()[0].SetAsInteger(1);
  std::unique_ptr<TNOXCursor> First(Above->Execute());
  ASSERT_NE(First, nullptr);
  // A second run gives a second cursor; the first is not taken from its holder.
  Above->ParamValues()[0].SetAsInteger(2);
  std::unique_ptr<TNOXCursor> Second(Above->Execute());
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Ids(*Second), std::vector<int32_t>{3});
  // The result cursors outlive their procedure on the server, as locally: their rows still read.
  Above.reset();
  EXPECT_EQ(Ids(*First), (std::vector<int32_t>{2, 3}));
  First.reset();
  // Second stays open: the server frees it with its database (the leak check watches this).
  Second.release();

  String Message;
  std::unique_ptr<TNOXProcedureManager> Fails(Database->PrepareProcedure(u"Fails"));
  EXPECT_EQ(ErrorCodeOf([&] { Fails->Execute(); }, &Message), 10042);
  EXPECT_EQ(Message, u"it broke");
  EXPECT_NE(ErrorCodeOf([&] { Database->PrepareProcedure(u"Missing"); }), 0);

  // A script writes and returns a cursor; its output parameter comes back.
  TNOXScriptManager& Writer = Script(
      u"SCRIPT (IN n INTEGER, OUT t INTEGER)\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR st;\n"
      u"  EXECUTE IMMEDIATE 'INSERT INTO People VALUES (' || CAST(n AS VARCHAR(10)) || ', ''new'')';\n"
      u"  SET t = n + 1;\n"
      u"  PREPARE st FROM 'SELECT Id FROM People';\n  OPEN c;\nEND");
  Writer.ParamValues()[0].SetAsInteger(10);
  std::unique_ptr<TNOXCursor> All(Writer.Execute());
  EXPECT_EQ(Writer.ParamValues()[1].AsInteger(), 11);
  ASSERT_NE(All, nullptr);
  EXPECT_EQ(Ids(*All), (std::vector<int32_t>{1, 2, 3, 10}));
  // The same cursor asked for again keeps its one server handle: freeing both frees it once.
  std::unique_ptr<TNOXCursor> Again(Writer.GetDebugCursor());
  ASSERT_NE(Again, nullptr);
  EXPECT_EQ(static_cast<TNOXRemoteCursor&>(*Again).ServerHandle(), static_cast<TNOXRemoteCursor&>(*All).ServerHandle());
  EXPECT_EQ(Ids(*Again), (std::vector<int32_t>{1, 2, 3, 10}));
}

// A remote user's script runs with his rights; a procedure's body runs as its owner, and the
// caller reads its result rows through his session; his own rights are back after it.
TEST_F(TServerScriptsTest, RemoteRoutinesRunWithTheCallersRights) {
  Run(*Database,
      u"CREATE PROCEDURE Above (IN g INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR st; "
      u"PREPARE st FROM 'SELECT Id FROM People WHERE Id > ?'; OPEN c USING g; END");
  Run(*Database, u"CREATE PROCEDURE MakeTable () BEGIN EXECUTE IMMEDIATE 'CREATE TABLE Made (Id INTEGER)'; END");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT SELECT ON DATABASE d TO Ann");
  Run(*Database, u"GRANT EXECUTE ON PROCEDURE Above TO Ann");
  Run(*Database, u"GRANT EXECUTE ON PROCEDURE MakeTable TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  TNOXScriptManager* Maker =
      AnnDatabase->PrepareScript(u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'CREATE TABLE Mine (Id INTEGER)';\nEND");
  EXPECT_EQ(ErrorCodeOf([&] { Maker->Execute(); }), ErrNoPrivilege) << "Ann may not create in d";

  std::unique_ptr<TNOXProcedureManager> Above(AnnDatabase->PrepareProcedure(u"Above"));
  Above->ParamValues()[0].SetAsInteger(1);
  std::unique_ptr<TNOXCursor> Rows(Above->Execute());
  ASSERT_NE(Rows, nullptr);
  EXPECT_EQ(Ids(*Rows), (std::vector<int32_t>{2, 3}));
  std::unique_ptr<TNOXProcedureManager> MakeTable(AnnDatabase->PrepareProcedure(u"MakeTable"));
  EXPECT_EQ(ErrorCodeOf([&] { MakeTable->Execute(); }), 0) << "the body runs as its owner";
  EXPECT_EQ(ErrorCodeOf([&] { Maker->Execute(); }), ErrNoPrivilege) << "the owner's rights ended with the body";
  // A debug run (on the server's debugger thread) has the caller's rights too: its failure is told.
  std::vector<int32_t> Told;
  AnnSession->OnDebugNotification = [&](int32_t, const std::exception* Exception, bool) {
    const auto* Engine = dynamic_cast<const ENOXException*>(Exception);
    Told.push_back(Engine != nullptr ? Engine->ErrorCode() : 0);
  };
  Maker->SetWantDebug(true);
  Maker->Debug();
  EXPECT_EQ(Told, std::vector<int32_t>{ErrNoPrivilege});
}

// While a callback of a running script waits, the client's requests are served, but none that
// names the running script; a procedure run from the callback leaves the script's handlers in place.
TEST_F(TServerScriptsTest, RequestsFromACallbackOfARunningScript) {
  Run(*Database, u"CREATE PROCEDURE Twice (IN x INTEGER, OUT y INTEGER) BEGIN SET y = x * 2; END");
  std::unique_ptr<TNOXProcedureManager> Twice(Database->PrepareProcedure(u"Twice"));
  TNOXScriptManager& Running =
      Script(u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO People VALUES (7, ''x'')';\nEND");
  Running.SetWantStatusMessages(true);
  // A debug run outlives the request that starts it: none starts inside a callback.
  TNOXScriptManager& Debugged = Script(u"SCRIPT\nBEGIN\n  DECLARE x INTEGER DEFAULT 0;\n  SET x = 1;\nEND");
  Debugged.SetWantDebug(true);
  ASSERT_TRUE(Debugged.SetBreakpoint(4));
  std::vector<String> Messages;
  std::vector<int32_t> Codes;
  Client->OnStatusMessage = [&](StringView Msg) {
    Messages.emplace_back(Msg);
    if (Messages.size() != 1) return;
    TNOXStringsList Names;
    Codes.push_back(ErrorCodeOf([&] { Running.GetVariableNames(Names); }));
    Codes.push_back(ErrorCodeOf([&] { Running.SetBreakpoint(3); }));
    Codes.push_back(ErrorCodeOf([&] { Client->GetRemoteServerName(); }));
    Twice->ParamValues()[0].SetAsInteger(4);
    Codes.push_back(ErrorCodeOf([&] { Twice->Execute(); }));
    Codes.push_back(ErrorCodeOf([&] { Debugged.Debug(); }));
  };
  EXPECT_EQ(Running.Execute(), nullptr);
  EXPECT_EQ(Codes, (std::vector<int32_t>{ErrUnknownRequest, ErrUnknownRequest, 0, 0, ErrUnknownRequest}));
  EXPECT_EQ(Twice->ParamValues()[1].AsInteger(), 8);
  // The script's own end is still reported: the nested run put its handlers back.
  ASSERT_GE(Messages.size(), 2U);
  EXPECT_EQ(PeopleIds(), (std::vector<int32_t>{1, 2, 3, 7}));

  // A procedure asked to run again from inside its own callback is refused the same way.
  Codes.clear();
  Twice->SetWantStatusMessages(true);
  Client->OnStatusMessage = [&](StringView) {
    if (Codes.empty()) Codes.push_back(ErrorCodeOf([&] { Twice->Execute(); }));
  };
  Twice->Execute();
  EXPECT_EQ(Codes, std::vector<int32_t>{ErrUnknownRequest});
}

// A script's result cursor is the session's once its run ends, also a debug run's: the client
// reads its rows through 364; a cursor the client has freed is not handed out again; one nobody
// asks for is freed with its database (the leak check watches this).
TEST_F(TServerScriptsTest, AScriptsResultCursorIsHandedOutWhileTheSessionHoldsIt) {
  TNOXScriptManager& Lister = Script(
      u"SCRIPT\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR st;\n  PREPARE st FROM 'SELECT Id FROM People';\n"
      u"  OPEN c;\nEND");
  Lister.SetWantDebug(false);
  Lister.Debug();
  std::unique_ptr<TNOXCursor> Rows(Lister.GetDebugCursor());
  ASSERT_NE(Rows, nullptr);
  EXPECT_EQ(Ids(*Rows), (std::vector<int32_t>{1, 2, 3}));
  Rows.reset();
  EXPECT_EQ(Lister.GetDebugCursor(), nullptr) << "freed by the client";
  Rows.reset(Lister.Execute());
  ASSERT_NE(Rows, nullptr);
  Rows.reset();
  EXPECT_EQ(Lister.GetDebugCursor(), nullptr) << "freed by the client";
  Lister.Debug();
}

// ---- the debugger ------------------------------------------------------------------------------------

constexpr StringView kStepsScript =
    u"SCRIPT\n"                          // 1
    u"BEGIN\n"                           // 2
    u"  DECLARE x INTEGER DEFAULT 0;\n"  // 3
    u"  SET x = 1;\n"                    // 4
    u"  SET x = 2;\n"                    // 5
    u"  SET x = 3;\n"                    // 6
    u"END";                              // 7

constexpr StringView kEndlessScript =
    u"SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  WHILE 1 = 1 DO\n    SET i = i + 1;\n  END WHILE;\nEND";

// What the client's debugger handlers heard.
struct TDebugLog {
  std::vector<int32_t> Lines;
  std::vector<bool> Completions;

  void Attach(TNOXSessionManager& Session) {
    Session.OnDebugNotification = [this](int32_t Line, const std::exception*, bool) { Lines.push_back(Line); };
    Session.OnDebugCompletion = [this](bool Stopped) { Completions.push_back(Stopped); };
  }
};

TEST_F(TServerScriptsTest, AScriptIsSteppedRemotely) {
  TDebugLog Log;
  Log.Attach(*Client);
  TNOXScriptManager& Steps = Script(String(kStepsScript));
  Steps.SetWantDebug(true);
  EXPECT_TRUE(Steps.SetBreakpoint(5));
  EXPECT_FALSE(Steps.SetBreakpoint(99));
  EXPECT_TRUE(Steps.BreakpointSet(5));
  // Debug answers once the debugger has stopped at the breakpoint.
  Steps.Debug();
  EXPECT_EQ(Log.Lines, std::vector<int32_t>{5});
  EXPECT_EQ(Steps.GetVariableData(u"x").Value, u"1");
  TNOXStringsList Names;
  Steps.GetVariableNames(Names);
  ASSERT_EQ(Names.Count(), 1);
  EXPECT_EQ(Names.Strings(0), u"x");
  // Pause and StepInto release nothing: they answer at once and the run stays where it is.
  Steps.Pause();
  Steps.StepInto();
  Steps.StepOver();
  EXPECT_EQ(Log.Lines, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(Steps.GetVariableData(u"X").Value, u"2");
  EXPECT_TRUE(Steps.RemoveBreakpoint(5));
  Steps.Resume();
  EXPECT_EQ(Log.Completions, std::vector<bool>{false});
  EXPECT_EQ(Steps.GetDebugCursor(), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { Steps.Resume(); }), ErrDebugger) << "the run has ended";

  // A second run stopped while paused; then an ordinary run of the same script.
  Steps.SetBreakpoint(4);
  Steps.Debug();
  EXPECT_EQ(Log.Lines.back(), 4);
  Steps.Stop();
  EXPECT_EQ(Log.Completions, (std::vector<bool>{false, true}));
  EXPECT_EQ(Steps.Execute(), nullptr);
  // Without WantDebug the run goes through its breakpoints and Debug answers at its end.
  Steps.SetWantDebug(false);
  const size_t Notified = Log.Lines.size();
  Steps.Debug();
  EXPECT_EQ(Log.Lines.size(), Notified);
  EXPECT_EQ(ErrorCodeOf([&] { Steps.StepOver(); }), ErrDebugger);
  // Freeing a paused script ends its run (reported) and frees it.
  Steps.SetWantDebug(true);
  Steps.Debug();
  const size_t Ended = Log.Completions.size();
  delete &Steps;
  EXPECT_EQ(Log.Completions.size(), Ended + 1);
  EXPECT_TRUE(Log.Completions.back());
}

constexpr StringView kFailingScript =
    u"SCRIPT\n"                          // 1
    u"BEGIN\n"                           // 2
    u"  DECLARE x INTEGER DEFAULT 1;\n"  // 3
    u"  DECLARE a INTEGER ARRAY[2];\n"   // 4
    u"  SET a[5] = 1;\n"                 // 5
    u"  SET x = 2;\n"                    // 6
    u"END";                              // 7

// A failing statement reaches the client with its error: with debug exceptions the run pauses on
// it; without, the failure is told and the run ends.
TEST_F(TServerScriptsTest, AFailureInADebuggedScriptIsToldWithItsError) {
  for (const bool WantExceptions : {true, false}) {
    std::vector<int32_t> Codes;
    std::vector<int32_t> Lines;
    std::vector<bool> Completions;
    Client->OnDebugNotification = [&](int32_t Line, const std::exception* Exception, bool) {
      Lines.push_back(Line);
      const auto* Engine = dynamic_cast<const ENOXException*>(Exception);
      Codes.push_back(Engine != nullptr ? Engine->ErrorCode() : 0);
    };
    Client->OnDebugCompletion = [&](bool Stopped) { Completions.push_back(Stopped); };
    TNOXScriptManager& Failing = Script(String(kFailingScript));
    Failing.SetWantDebug(true);
    Failing.SetWantDebugExceptions(WantExceptions);
    Failing.Debug();
    ASSERT_EQ(Codes.size(), 1U) << WantExceptions;
    EXPECT_NE(Codes[0], 0);
    if (WantExceptions) {
      EXPECT_EQ(Lines[0], 5);
      EXPECT_TRUE(Completions.empty()) << "paused on the failing statement";
      EXPECT_EQ(Failing.GetVariableData(u"x").Value, u"1");
      Failing.Resume();
    }
    EXPECT_EQ(Completions.size(), 1U) << WantExceptions;
  }
}

// A client that gives up during a debug wait (here by its own receive time-out) drops the
// connection: the server stops the script within about a second, frees the session's evaluator and
// lets the session be reconnected.
TEST_F(TServerScriptsTest, ADroppedConnectionStopsTheDebuggedScript) {
  TDebugLog Log;
  Log.Attach(*Client);
  TNOXScriptManager& Endless = Script(String(kEndlessScript));
  Endless.SetWantDebug(true);
  ASSERT_TRUE(Endless.SetBreakpoint(5));
  Endless.Debug();
  ASSERT_EQ(Log.Lines, std::vector<int32_t>{5});
  ASSERT_TRUE(Endless.RemoveBreakpoint(5));
  Client->SetTimeout(1);
  EXPECT_EQ(ErrorCodeOf([&] { Endless.Resume(); }), ErrConnectionLost);
  EXPECT_FALSE(Client->Connected());
  const auto Dropped = std::chrono::steady_clock::now();
  Client->SetTimeout(30);
  // The reconnect waits for the session, which the server holds until the script has stopped.
  TNOXStringsList Names;
  EXPECT_EQ(ErrorCodeOf([&] { Endless.GetVariableNames(Names); }), ErrDebugger) << "the run has stopped";
  EXPECT_LT(ElapsedMs(Dropped), 10000);
  // The evaluator is free again: the script runs under the debugger once more.
  Endless.SetBreakpoint(5);
  Endless.Debug();
  EXPECT_EQ(Log.Lines.back(), 5);
  Endless.Stop();
  EXPECT_TRUE(Log.Completions.back());
}

// A client that goes away while its script is paused (after another script's debug request was
// refused): the session is disconnected, which stops the run; the reconnected session finds the
// script no longer debugged and debugs it again, its callbacks now reaching the new connection.
TEST_F(TServerScriptsTest, ADisconnectedSessionStopsItsPausedScript) {
  TDebugLog Log;
  Log.Attach(*Client);
  TNOXScriptManager& Steps = Script(String(kStepsScript));
  Steps.SetWantDebug(true);
  ASSERT_TRUE(Steps.SetBreakpoint(5));
  Steps.Debug();
  ASSERT_EQ(Log.Lines, std::vector<int32_t>{5});
  // Another script cannot be debugged meanwhile, and its refusal leaves this run in place.
  TNOXScriptManager& Other = Script(String(kStepsScript));
  Other.SetWantDebug(true);
  EXPECT_EQ(ErrorCodeOf([&] { Other.Debug(); }), ErrDebugger);
  EXPECT_EQ(Steps.GetVariableData(u"x").Value, u"1");
  Client->Disconnect();
  TNOXStringsList Names;
  EXPECT_EQ(ErrorCodeOf([&] { Steps.GetVariableNames(Names); }), ErrDebugger);
  EXPECT_TRUE(Log.Completions.empty()) << "the run ended without telling the closed connection";
  Steps.Debug();
  EXPECT_EQ(Log.Lines, (std::vector<int32_t>{5, 5}));
  Steps.Resume();
  EXPECT_EQ(Log.Completions, std::vector<bool>{false});
}

// Closing the database of a paused script stops the run (told to the client) and frees the script;
// the session's evaluator is free for the next debug run and its handlers are the session's again.
TEST_F(TServerScriptsTest, ClosingTheDatabaseOfAPausedScriptStopsIt) {
  TDebugLog Log;
  Log.Attach(*Client);
  TNOXScriptManager& Steps = Script(String(kStepsScript));
  Steps.SetWantDebug(true);
  ASSERT_TRUE(Steps.SetBreakpoint(5));
  Steps.Debug();
  ASSERT_EQ(Log.Lines, std::vector<int32_t>{5});
  Client->CloseDatabase(Database);
  EXPECT_EQ(Log.Completions, std::vector<bool>{true});
  Database = Client->OpenDatabase(u"d", ltShared);
  TNOXScriptManager& Again = Script(String(kStepsScript));
  Again.SetWantDebug(true);
  ASSERT_TRUE(Again.SetBreakpoint(6));
  Again.Debug();
  EXPECT_EQ(Log.Lines, (std::vector<int32_t>{5, 6}));
  Again.Resume();
  EXPECT_EQ(Log.Completions, (std::vector<bool>{true, false}));
  EXPECT_EQ(PeopleIds(), (std::vector<int32_t>{1, 2, 3}));
}

// A server that stops while a request waits for a running debugged script ends the wait and the
// script: the stop does not hang on it.
TEST_F(TServerScriptsTest, StoppingTheServerEndsADebugWait) {
  TDebugLog Log;
  Log.Attach(*Client);
  TNOXScriptManager& Endless = Script(String(kEndlessScript));
  Endless.SetWantDebug(true);
  ASSERT_TRUE(Endless.SetBreakpoint(5));
  Endless.Debug();
  ASSERT_TRUE(Endless.RemoveBreakpoint(5));
  std::atomic<bool> Sent{false};
  Client->SetTracing(true);
  Client->OnTrace = [&](TNOXCommsTrace& Trace) {
    if (Trace.FunctionCode == rqResumeScript) Sent = true;
  };
  int32_t Code = 0;
  std::thread Resumer([&] { Code = ErrorCodeOf([&] { Endless.Resume(); }); });
  ASSERT_TRUE(WaitUntil([&] { return Sent.load(); }));
  const auto Stopping = std::chrono::steady_clock::now();
  Server.Close();
  EXPECT_LT(ElapsedMs(Stopping), 10000);
  Resumer.join();
  EXPECT_NE(Code, 0);
}

// A session that closes while it holds a table cursor, a statement's live result and a paused debug
// run: the server frees them all with it, so the table it held can be dropped at once.
TEST_F(TServerScriptsTest, ASessionClosedWithOpenObjectsLeavesTheServerNothingHeld) {
  auto Other = Connect(u"Administrator", Server.Settings().AdministratorPassword());
  TNOXDatabaseManager* OtherDatabase = Other->OpenDatabase(u"d", ltShared);
  TNOXCursor* Table = OtherDatabase->OpenTable(u"", u"People", false, false);
  ASSERT_NE(Table, nullptr);
  Table->First();
  TNOXStatementManager* Select = OtherDatabase->PrepareStatement(u"SELECT Id, Name FROM People WHERE Id > 1");
  TNOXCursor* Result = Select->Execute();
  ASSERT_NE(Result, nullptr);
  Result->First();
  TDebugLog Log;
  Log.Attach(*Other);
  TNOXScriptManager* Steps = OtherDatabase->PrepareScript(String(kStepsScript));
  Steps->SetWantDebug(true);
  ASSERT_TRUE(Steps->SetBreakpoint(5));
  Steps->Debug();
  ASSERT_EQ(Log.Lines, std::vector<int32_t>{5});
  EXPECT_NE(ErrorCodeOf([&] { Run(*Database, u"DROP TABLE People"); }), 0) << "the other session holds People";
  Other->Close();
  Other.reset();
  EXPECT_TRUE(WaitUntil([&] { return Server.SessionCount() == 1; })) << "the closed session stayed on the server";
  EXPECT_EQ(ErrorCodeOf([&] { Run(*Database, u"DROP TABLE People"); }), 0);
}

// A remote user's INSERT fires a trigger whose body writes a table she may not touch (it runs as its
// owner); her own ALTER and DROP are refused, and her rights are back after the body.
TEST_F(TServerScriptsTest, ARemoteUsersTriggerRunsAsItsOwnerAndHerDDLNeedsHerRights) {
  Run(*Database, u"CREATE TABLE Audit (Id INTEGER)");
  Run(*Database, u"CREATE TRIGGER Audited AFTER INSERT ON People BEGIN DECLARE s STATEMENT; "
                 u"PREPARE s FROM 'INSERT INTO Audit (Id) VALUES (?)'; EXECUTE s USING NewRow.Id; END");
  for (const char16_t* Table : {u"Audit", u"People"})
    Run(*Database, u"REVOKE ALL PRIVILEGES ON TABLE " + String(Table) + u" FROM \"Public\"");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Database, u"GRANT SELECT, INSERT ON TABLE People TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"INSERT INTO People VALUES (4, 'p4')"); }), 0);
  // Audit is not even seen by her; People she may read and fill, not change.
  for (const char16_t* Refused : {u"INSERT INTO Audit VALUES (5)", u"DROP TABLE Audit"})
    EXPECT_NE(ErrorCodeOf([&] { Run(*AnnDatabase, Refused); }), 0) << ToUtf8(Refused);
  for (const char16_t* DDL : {u"ALTER TABLE People ADD COLUMN Extra INTEGER", u"DROP TABLE People",
                              u"DROP TRIGGER Audited FROM People"})
    EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, DDL); }), ErrNoPrivilege) << ToUtf8(DDL);
  std::unique_ptr<TNOXStatementManager> Audited(Database->PrepareStatement(u"SELECT Id FROM Audit"));
  std::unique_ptr<TNOXCursor> Rows(Audited->Execute());
  ASSERT_NE(Rows, nullptr);
  EXPECT_EQ(Ids(*Rows), std::vector<int32_t>{4});
  EXPECT_EQ(PeopleIds(), (std::vector<int32_t>{1, 2, 3, 4}));
}

// All privileges on the Administrator's table do not let Ann write a trigger of it, which would run
// with his rights; the function she wrote holds back her DROP USER (naming it), since once she is
// gone it would run as the System user.
TEST_F(TServerScriptsTest, ARemoteUserWritesNoBodyThatRunsWithAnothersRights) {
  Run(*Database, u"CREATE TABLE Secret (Id INTEGER)");
  Run(*Database, u"REVOKE ALL PRIVILEGES ON TABLE Secret FROM \"Public\"");
  Run(*Database, u"CREATE TRIGGER Logged AFTER INSERT ON People BEGIN END");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Database, u"GRANT ALL PRIVILEGES ON TABLE People TO Ann");
  Run(*Config, u"GRANT CREATE ON DATABASE d TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  const String Body = u" BEGIN EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Ann\"'; END";
  for (const String& Refused : {u"CREATE TRIGGER g BEFORE INSERT ON People" + Body,
                                u"ALTER TRIGGER Logged AFTER INSERT ON People" + Body})
    EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, Refused); }), ErrNoPrivilege) << ToUtf8(Refused);
  Run(*AnnDatabase, u"INSERT INTO People VALUES (4, 'p4')");
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"GRANT \"Administrators\" TO \"Ann\""); }), ErrAdminRequired)
      << "Ann is no administrator";

  Run(*AnnDatabase, u"CREATE FUNCTION Peek () RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; "
                    u"PREPARE s FROM 'SELECT COUNT(*) FROM Secret'; OPEN c; FETCH FROM c INTO n; CLOSE c; RETURN n; END");
  // A logged-in user cannot be dropped: Ann leaves first.
  AnnSession->Logout();
  AnnSession.reset();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Run(*Config, u"DROP USER Ann"); }, &Message), ErrStillReferenced);
  EXPECT_NE(Message.find(u"function Peek"), String::npos) << ToUtf8(Message);
  Run(*Database, u"DROP FUNCTION Peek");
  EXPECT_EQ(ErrorCodeOf([&] { Run(*Config, u"DROP USER Ann"); }), 0);
}

// The server's session tables list its sessions (users, addresses, processes) to administrators
// only: Ann, logged in beside the Administrator, sees none of them, while he sees both sessions.
TEST_F(TServerScriptsTest, ARemoteUserThatIsNoAdministratorSeesNoServerSession) {
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnConfig = AnnSession->OpenDatabase(u"Configuration", ltShared);
  const auto RowCount = [](TNOXDatabaseManager& On, const String& Table) {
    std::unique_ptr<TNOXStatementManager> Statement(On.PrepareStatement(u"SELECT * FROM " + Table));
    std::unique_ptr<TNOXCursor> Result(Statement->Execute());
    return Result->GetRowCount();
  };
  for (const char16_t* Table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics"})
    EXPECT_EQ(RowCount(*AnnConfig, Table), 0) << ToUtf8(Table);
  EXPECT_EQ(RowCount(*Config, u"ServerSessions"), 2);
}

// Over the wire as locally: Ann, who may back up and restore d and write files of the store s, reads
// her backup of d, writes it again with "Zed" as the owner of her table (whose trigger grants her
// the Administrators role) and restores it with the catalog: refused, naming the table, and her
// insert still runs the trigger as her.
TEST_F(TServerScriptsTest, ARemoteUsersRestoreGivesNoBodyAnOwnerWhoseRightsSheLacks) {
  Run(*Config, u"CREATE STORE s AS LOCAL PATH 'store'");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT CREATE, BACKUP, RESTORE ON DATABASE d TO Ann");
  Run(*Config, u"GRANT SELECT, CREATE ON STORE s TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  Run(*AnnDatabase, u"CREATE TABLE mine (k INTEGER)");
  Run(*AnnDatabase, u"CREATE TRIGGER g BEFORE INSERT ON mine BEGIN "
                    u"EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Ann\"'; END");
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"INSERT INTO mine (k) VALUES (1)"); }), ErrAdminRequired);
  Run(*AnnDatabase, u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 0 INCLUDE CATALOG");
  TNOXMemoryStream Backup;
  AnnSession->SaveStoreFileToStream(u"s", u"b.NOXBkp", Backup);
  // Her name as the catalog stores it (not the quoted one of the trigger's text) becomes "Zed".
  auto* Bytes = reinterpret_cast<char*>(Backup.Memory());
  const std::string Ann("A\0n\0n\0", 6);
  int32_t Replaced = 0;
  for (int64_t At = 2; At + 6 <= Backup.Size(); ++At)
    if (std::string(Bytes + At, 6) == Ann && Bytes[At - 2] != '"') {
      Bytes[At] = 'Z';
      Bytes[At + 2] = 'e';
      Bytes[At + 4] = 'd';
      ++Replaced;
    }
  ASSERT_GT(Replaced, 0);
  // Her own bytes make no backup: the Administrator puts them in place, unaware.
  Backup.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { AnnSession->SaveStreamToStoreFile(u"s", u"c.NOXBkp", Backup); }), ErrNoPrivilege);
  Backup.SetPosition(0);
  Client->SaveStreamToStoreFile(u"s", u"c.NOXBkp", Backup);

  AnnSession->CloseDatabase(AnnDatabase);
  Client->CloseDatabase(Database);
  Database = nullptr;
  TNOXDatabaseManager* AnnConfig = AnnSession->OpenDatabase(u"Configuration", ltShared);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"RESTORE DATABASE d FROM c IN STORE s INCLUDE CATALOG"); }, &Message),
            ErrNoPrivilege);
  EXPECT_NE(Message.find(u"table mine"), String::npos) << ToUtf8(Message);
  AnnSession->CloseDatabase(AnnConfig);
  AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"INSERT INTO mine (k) VALUES (2)"); }), ErrAdminRequired)
      << "the trigger runs as Ann";
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"GRANT \"Administrators\" TO \"Ann\""); }), ErrAdminRequired);
}

// ---- stores ----------------------------------------------------------------------------------------

// A backup holds every row of its database: Ann, who may see the store but neither back up nor
// restore d, reads none of its backup, whether through the store, the session's stream copy or
// IMPORT TABLE; a plain file of the store she imports as before, and the backup once she may back
// up d.
TEST_F(TServerScriptsTest, ARemoteUserReadsNoBackupOfADatabaseSheMayNotBackUp) {
  Run(*Config, u"CREATE STORE s AS LOCAL PATH 'store'");
  Run(*Database, u"BACKUP DATABASE d AS b TO STORE s");
  TNOXStoreManager* Store = Client->OpenStore(u"s", ltShared, false);
  TNOXMemoryStream Plain;
  Plain.Write("Id\n9\n", 5);
  Plain.SetPosition(0);
  Store->BeginWriteFile(u"plain.csv");
  EXPECT_EQ(Store->WriteFile(Plain, 5), 5);
  Store->EndWriteFile();
  Client->CloseStore(Store);
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT CREATE ON DATABASE d TO Ann");

  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDatabase = AnnSession->OpenDatabase(u"d", ltShared);
  Run(*AnnDatabase, u"CREATE TABLE Mine (Id VARCHAR(200))");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"IMPORT TABLE Mine FROM \"b.NOXBkp\" IN STORE s"); }, &Message),
            ErrNoPrivilege);
  EXPECT_NE(Message.find(u"READ FILE b.NOXBkp IN STORE s"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDatabase, u"IMPORT TABLE Mine FROM \"plain.csv\" IN STORE s USE HEADERS"); }), 0);
  TNOXMemoryStream Copy;
  EXPECT_EQ(ErrorCodeOf([&] { AnnSession->SaveStoreFileToStream(u"s", u"b.NOXBkp", Copy); }), ErrNoPrivilege);
  EXPECT_EQ(Copy.Size(), 0);
  TNOXStoreManager* AnnStore = AnnSession->OpenStore(u"s", ltShared, false);
  EXPECT_EQ(ErrorCodeOf([&] { AnnStore->BeginReadFile(u"b.NOXBkp"); }), ErrNoPrivilege);
  TNOXMemoryStream Read;
  EXPECT_EQ(AnnStore->ReadFile(Read, 1024), 0) << "the refused read left nothing open";
  AnnSession->CloseStore(AnnStore);
  Run(*Config, u"GRANT BACKUP ON DATABASE d TO Ann");
  AnnStore = AnnSession->OpenStore(u"s", ltShared, false);
  EXPECT_GT(AnnStore->BeginReadFile(u"b.NOXBkp"), 0);
  EXPECT_GT(AnnStore->ReadFile(Read, 1024), 0);
  AnnStore->EndReadFile();
  AnnSession->CloseStore(AnnStore);
}

// Ann may create, maintain, back up and restore dA and create files in s, and nothing on d: over
// TCP no statement of hers reads d's update file or backup (CREATE [TEMPORARY] TABLE ... FROM
// UPDATES, LOAD UPDATES, RESTORE, COPY FILE) and no store request copies it; once she may back up
// d, LOAD UPDATES brings d's rows into her table.
TEST_F(TServerScriptsTest, ARemoteUserReadsNoFileOfADatabaseSheMayNotBackUpThroughAnyStatement) {
  Run(*Config, u"CREATE STORE s AS LOCAL PATH 'store'");
  Run(*Database, u"PUBLISH DATABASE d TABLES People BY ROW");
  Run(*Database, u"INSERT INTO People VALUES (4, 'p4')");
  Run(*Database, u"SAVE UPDATES FOR DATABASE d AS u TO STORE s");
  Run(*Database, u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG");
  Run(*Config, u"CREATE DATABASE dA PATH 'dA'");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  for (const char16_t* Right : {u"CREATE", u"MAINTAIN", u"BACKUP", u"RESTORE"})
    Run(*Config, u"GRANT " + String(Right) + u" ON DATABASE dA TO Ann");
  Run(*Config, u"GRANT SELECT, CREATE ON STORE s TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnConfig = AnnSession->OpenDatabase(u"Configuration", ltShared);
  TNOXDatabaseManager* AnnDA = AnnSession->OpenDatabase(u"dA", ltShared);
  Run(*AnnDA, u"CREATE TABLE People (Id INTEGER PRIMARY KEY, Name VARCHAR(20))");
  Run(*AnnDA, u"PUBLISH DATABASE dA TABLES People BY ROW");
  const auto Refused = [&](TNOXDatabaseManager& On, const String& Sql, const String& File) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Run(On, Sql); }, &Message), ErrNoPrivilege) << ToUtf8(Sql);
    EXPECT_NE(Message.find(u"READ FILE " + File + u" IN STORE s"), String::npos) << ToUtf8(Message);
  };
  Refused(*AnnDA, u"CREATE TABLE grab FROM UPDATES u IN STORE s", u"u.NOXUpd");
  Refused(*AnnDA, u"CREATE TEMPORARY TABLE grab2 FROM UPDATES u IN STORE s", u"u.NOXUpd");
  Refused(*AnnDA, u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s", u"u.NOXUpd");
  Refused(*AnnDA, u"COPY FILE \"b.NOXBkp\" IN STORE s TO \"c.NOXBkp\"", u"b.NOXBkp");
  AnnSession->CloseDatabase(AnnDA);
  Refused(*AnnConfig, u"RESTORE DATABASE dA FROM b IN STORE s INCLUDE CATALOG", u"b.NOXBkp");
  TNOXStoreManager* AnnStore = AnnSession->OpenStore(u"s", ltShared, false);
  EXPECT_EQ(ErrorCodeOf([&] { AnnStore->CopyFile(u"u.NOXUpd", u"v.NOXUpd"); }), ErrNoPrivilege);
  AnnSession->CloseStore(AnnStore);

  Run(*Config, u"GRANT BACKUP ON DATABASE d TO Ann");
  AnnDA = AnnSession->OpenDatabase(u"dA", ltShared);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnDA, u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s"); }), 0);
  std::unique_ptr<TNOXStatementManager> Statement(AnnDA->PrepareStatement(u"SELECT Id FROM People"));
  std::unique_ptr<TNOXCursor> Result(Statement->Execute());
  EXPECT_EQ(Ids(*Result), std::vector<int32_t>{4});
}

// A remote store's own login (here the Administrator's) may read more than the user reading
// through it: a read or copy of d's backup through the store far is refused to Ann as it is through
// s, while a plain file reads whole. Her Backup on the local d does not reach the remote server's
// d, whatever its name: the backup reads byte for byte only by a local administrator.
TEST_F(TServerScriptsTest, AReadThroughARemoteStoreIsCheckedAsALocalRead) {
  CreateFarStore();
  Run(*Database, u"BACKUP DATABASE d AS b TO STORE s");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT SELECT, CREATE ON STORE far TO Ann");
  TNOXStoreManager* Store = Client->OpenStore(u"s", ltShared, false);
  const auto ReadAll = [](TNOXStoreManager& From, const String& Name) {
    TNOXMemoryStream Read;
    const int64_t Size = From.BeginReadFile(Name);
    while (Read.Size() < Size && From.ReadFile(Read, 1000) > 0) {
    }
    From.EndReadFile();
    return std::string(reinterpret_cast<const char*>(Read.Memory()), size_t(Read.Size()));
  };
  const std::string Backup = ReadAll(*Store, u"b.NOXBkp");
  TNOXMemoryStream Plain;
  Plain.Write("plain file", 10);
  Plain.SetPosition(0);
  Store->BeginWriteFile(u"plain.txt");
  Store->WriteFile(Plain, 10);
  Store->EndWriteFile();
  Client->CloseStore(Store);

  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXStoreManager* Far = AnnSession->OpenStore(u"far", ltShared, false);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Far->BeginReadFile(u"b.NOXBkp"); }, &Message), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"READ FILE b.NOXBkp IN STORE far"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(ErrorCodeOf([&] { Far->CopyFile(u"b.NOXBkp", u"c.NOXBkp"); }), ErrNoPrivilege);
  TNOXMemoryStream Copy;
  EXPECT_EQ(ErrorCodeOf([&] { AnnSession->SaveStoreFileToStream(u"far", u"b.NOXBkp", Copy); }), ErrNoPrivilege);
  EXPECT_EQ(ReadAll(*Far, u"plain.txt"), "plain file");
  AnnSession->CloseStore(Far);
  Run(*Config, u"GRANT BACKUP ON DATABASE d TO Ann");
  Far = AnnSession->OpenStore(u"far", ltShared, false);
  EXPECT_EQ(ErrorCodeOf([&] { Far->BeginReadFile(u"b.NOXBkp"); }), ErrNoPrivilege);
  AnnSession->CloseStore(Far);
  Far = Client->OpenStore(u"far", ltShared, false);
  EXPECT_TRUE(ReadAll(*Far, u"b.NOXBkp") == Backup);
  Client->CloseStore(Far);
}

// Over the wire as locally: Ann may create, rename and drop the files of s and back up dA. No store
// request or statement of hers puts her own bytes where RESTORE takes a backup, or moves the
// Administrator's backup b of d; her RESTORE of d's catalog needs Backup on d as well as Restore.
// Through the remote store far (the same files, reached with the Administrator's login) she moves
// and makes none either.
TEST_F(TServerScriptsTest, ARemoteUserPutsNoBytesOfHerOwnWhereARestoreTakesABackup) {
  CreateFarStore();
  Run(*Database, u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG");
  Run(*Config, u"CREATE DATABASE dA PATH 'dA'");
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT CREATE, BACKUP ON DATABASE dA TO Ann");
  Run(*Config, u"GRANT SELECT, CREATE, ALTER, DROP ON STORE s TO Ann");
  Run(*Config, u"GRANT SELECT, CREATE, ALTER, DROP ON STORE far TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXDatabaseManager* AnnDA = AnnSession->OpenDatabase(u"dA", ltShared);
  Run(*AnnDA, u"CREATE TABLE t (k INTEGER)");
  Run(*AnnDA, u"BACKUP DATABASE dA AS mine TO STORE s COMPRESSION 0 INCLUDE CATALOG");
  TNOXMemoryStream Forged;
  AnnSession->SaveStoreFileToStream(u"s", u"mine.NOXBkp", Forged);
  // What a write cut short by a crash leaves: a ".Tmp" file whose bytes nothing checked.
  Forged.SetPosition(0);
  Client->SaveStreamToStoreFile(u"s", u"cut.txt.Tmp", Forged);

  for (const char16_t* StoreName : {u"s", u"far"}) {
    SCOPED_TRACE(ToUtf8(StoreName));
    TNOXStoreManager* Store = AnnSession->OpenStore(StoreName, ltShared, false);
    const auto Write = [&](const String& Name, TNOXMemoryStream& Bytes) {
      Store->BeginWriteFile(Name);
      Bytes.SetPosition(0);
      while (Bytes.Available() > 0)
        if (Store->WriteFile(Bytes, 4096) <= 0) break;
      Store->EndWriteFile();
    };
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(u"b.NOXBkp", u"old.txt"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->DeleteFile(u"b.NOXBkp"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Write(u"b.NOXBkp", Forged); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Write(u"f.txt", Forged); }), ErrNoPrivilege) << "signed";
    TNOXMemoryStream Plain;
    Plain.Write("plain text, long enough to hold a signature", 43);
    EXPECT_EQ(ErrorCodeOf([&] { Write(u"plain.txt", Plain); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(u"plain.txt", u"f.NOXBkp"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"plain.txt", u"f.NOXUpd"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"mine.NOXBkp", u"b.NOXBkp"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(u"cut.txt.Tmp", u"cut.txt"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"cut.txt.Tmp", u"cut.NOXBkp"); }), ErrNoPrivilege);
    EXPECT_NE(ErrorCodeOf([&] { Store->RenameFile(u"mine.NOXBkp", u"B.NOXBKP"); }), 0) << "b's second spelling";
    Store->DeleteFile(u"plain.txt");
    Store->RefreshFiles(u"*.*");
    std::vector<String> Names;
    for (int32_t I = 0; I < Store->FilesList().NumStoreFiles(); ++I) Names.push_back(Store->FilesList().StoreFile(I).Name());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<String>{u"b.NOXBkp", u"cut.txt.Tmp", u"mine.NOXBkp"}));
    AnnSession->CloseStore(Store);
  }
  TNOXDatabaseManager* AnnConfig = AnnSession->OpenDatabase(u"Configuration", ltShared);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"RENAME FILE \"b.NOXBkp\" IN STORE s TO \"old.NOXBkp\""); }),
            ErrNoPrivilege);
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"BACKUP DATABASE dA AS b TO STORE s"); }), ErrNoPrivilege);
  // Her own backup's bytes are the engine's: she renames them, and copies them to the remote store.
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"RENAME FILE \"mine.NOXBkp\" IN STORE s TO \"mine2.NOXBkp\""); }), 0);
  EXPECT_EQ(ErrorCodeOf([&] {
              Run(*AnnConfig, u"COPY FILE \"mine2.NOXBkp\" IN STORE s TO \"mine3.NOXBkp\" IN STORE far");
            }),
            0);
  Run(*AnnDA, u"BACKUP DATABASE dA AS cat TO STORE s INCLUDE CATALOG ONLY");
  Run(*Config, u"GRANT RESTORE ON DATABASE d TO Ann");
  Client->CloseDatabase(Database);
  Database = nullptr;
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"RESTORE DATABASE d FROM cat IN STORE s INCLUDE CATALOG ONLY"); },
                        &Message),
            ErrNoPrivilege);
  EXPECT_NE(Message.find(u"RESTORE DATABASE d"), String::npos) << ToUtf8(Message);
  Run(*Config, u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG");
  Database = Client->OpenDatabase(u"d", ltShared);
  EXPECT_EQ(PeopleIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ErrorCodeOf([&] { Run(*AnnConfig, u"GRANT \"Administrators\" TO \"Ann\""); }), ErrAdminRequired);
}

TEST_F(TServerScriptsTest, StoreFilesAreWrittenListedReadAndGuarded) {
  Run(*Config, u"CREATE STORE s AS LOCAL PATH 'store'");
  TNOXStoreManager* Store = Client->OpenStore(u"s", ltShared, false);
  TNOXMemoryStream Source;
  const char Text[] = "hello store";
  Source.Write(Text, int32_t(sizeof Text - 1));
  Source.SetPosition(0);
  Store->BeginWriteFile(u"a.txt");
  EXPECT_EQ(Store->WriteFile(Source, 100), int32_t(sizeof Text - 1));
  Store->EndWriteFile();
  Store->CopyFile(u"a.txt", u"b.txt");
  Store->RenameFile(u"b.txt", u"c.txt");
  Store->RefreshFiles(u"*.*");
  ASSERT_EQ(Store->FilesList().NumStoreFiles(), 2);
  std::vector<String> Names{Store->FilesList().StoreFile(0).Name(), Store->FilesList().StoreFile(1).Name()};
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<String>{u"a.txt", u"c.txt"}));
  EXPECT_EQ(Store->FilesList().StoreFile(0).Size(), int64_t(sizeof Text - 1));

  // Reading asks for far more than the file holds: the smaller count comes back.
  EXPECT_EQ(Store->BeginReadFile(u"c.txt"), int64_t(sizeof Text - 1));
  TNOXMemoryStream Dest;
  EXPECT_EQ(Store->ReadFile(Dest, INT32_MAX), int32_t(sizeof Text - 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dest.Memory()), size_t(Dest.Size())), Text);
  EXPECT_EQ(Store->ReadFile(Dest, 10), 0);
  Store->EndReadFile();
  // Names outside the store's folder are refused.
  for (const String& Name : {String(u"../x"), String(u"/etc/passwd"), String(u"..")}) {
    EXPECT_EQ(ErrorCodeOf([&] { Store->BeginReadFile(Name); }), ErrStore) << ToUtf8(Name);
    EXPECT_EQ(ErrorCodeOf([&] { Store->BeginWriteFile(Name); }), ErrStore) << ToUtf8(Name);
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"a.txt", Name); }), ErrStore) << ToUtf8(Name);
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(u"a.txt", Name); }), ErrStore) << ToUtf8(Name);
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(Name, u"y.txt"); }), ErrStore) << ToUtf8(Name);
    EXPECT_EQ(ErrorCodeOf([&] { Store->DeleteFile(Name); }), ErrStore) << ToUtf8(Name);
  }

  // Another user may open the store and read; he renames and deletes only as SQL would let him
  // (Alter and Drop on the store): here he may delete but not rename.
  Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
  Run(*Config, u"GRANT SELECT, DROP ON STORE s TO Ann");
  auto AnnSession = Connect(u"Ann", u"Ann-Secret1");
  TNOXStoreManager* AnnStore = AnnSession->OpenStore(u"s", ltShared, false);
  EXPECT_EQ(AnnStore->BeginReadFile(u"a.txt"), int64_t(sizeof Text - 1));
  AnnStore->EndReadFile();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { AnnStore->RenameFile(u"a.txt", u"z.txt"); }, &Message), ErrNoPrivilege);
  EXPECT_NE(Message.find(u"RENAME FILE a.txt IN STORE s TO z.txt"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(ErrorCodeOf([&] { AnnStore->CopyFile(u"a.txt", u"z.txt"); }), ErrNoPrivilege) << "no Create";
  EXPECT_EQ(ErrorCodeOf([&] { AnnStore->BeginWriteFile(u"z.txt"); }), ErrNoPrivilege) << "no Create";
  Source.SetPosition(0);
  EXPECT_EQ(AnnStore->WriteFile(Source, 100), 0) << "nothing is written without a begun write";
  AnnStore->DeleteFile(u"c.txt");
  Store->RefreshFiles(u"*.*");
  ASSERT_EQ(Store->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(Store->FilesList().StoreFile(0).Name(), u"a.txt");
  AnnSession->CloseStore(AnnStore);
  Client->CloseStore(Store);
}

// A remote store of the server's configuration is reached through a session of the server's own
// (here back to the same server, as the Administrator). A user's write or copy into it is checked
// against her privileges on that store, as on a local store: Create, and Drop to replace a file the
// remote store holds; the login of the store's own session grants her nothing.
TEST_F(TServerScriptsTest, WritesIntoARemoteStoreNeedTheUsersPrivilegesOnIt) {
  CreateFarStore();
  // Ann may only read the store, Bob may also create files in it, Cy may also replace them.
  const std::vector<std::pair<String, String>> Users = {
      {u"Ann", u"SELECT"}, {u"Bob", u"SELECT, CREATE"}, {u"Cy", u"SELECT, CREATE, DROP"}};
  for (const auto& [User, Rights] : Users) {
    Run(*Config, u"CREATE USER " + User + u" PASSWORD '" + User + u"-Secret1'");
    Run(*Config, u"GRANT " + Rights + u" ON STORE far TO " + User);
  }
  TNOXMemoryStream Source;
  Source.Write("remote", 6);
  for (const auto& [User, Rights] : Users) {
    SCOPED_TRACE(ToUtf8(User));
    auto Session = Connect(User, User + u"-Secret1");
    TNOXStoreManager* Far = Session->OpenStore(u"far", ltShared, false);
    const auto Write = [&](const String& Name) {
      Far->BeginWriteFile(Name);
      Source.SetPosition(0);
      EXPECT_EQ(Far->WriteFile(Source, 6), 6);
      Far->EndWriteFile();
    };
    const auto Names = [&] {
      Far->RefreshFiles(u"*.*");
      std::vector<String> Listed;
      for (int32_t I = 0; I < Far->FilesList().NumStoreFiles(); ++I) Listed.push_back(Far->FilesList().StoreFile(I).Name());
      std::sort(Listed.begin(), Listed.end());
      return Listed;
    };
    const String New = User + u".txt";
    String Message;
    const int32_t Created = ErrorCodeOf([&] { Write(New); }, &Message);
    const int32_t Copied = ErrorCodeOf([&] { Far->CopyFile(New, New + u".copy"); });
    // Writing her own file again replaces it, named in another case too.
    String Again;
    const int32_t Rewritten = ErrorCodeOf([&] { Write(UpperCaseText(New)); }, &Again);
    // Replacing a file the remote store holds: Ann's own file is not there, the others' are.
    const int32_t Replaced = ErrorCodeOf([&] { Write(u"Ann.txt"); }, &Message);
    const int32_t CopiedOver = ErrorCodeOf([&] { Far->CopyFile(u"Bob.txt", u"Bob.txt.copy"); });
    if (User == u"Ann") {
      EXPECT_EQ(Created, ErrNoPrivilege);
      EXPECT_NE(Message.find(u"WRITE FILE Ann.txt IN STORE far"), String::npos) << ToUtf8(Message);
      EXPECT_EQ(Copied, ErrNoPrivilege);
      EXPECT_EQ(Rewritten, ErrNoPrivilege);
      EXPECT_EQ(Names(), std::vector<String>{});
    } else if (User == u"Bob") {
      EXPECT_EQ(Created, 0);
      EXPECT_EQ(Copied, 0);
      EXPECT_EQ(Rewritten, ErrNoPrivilege) << "Bob.txt is there";
      EXPECT_NE(Again.find(u"IN STORE far"), String::npos) << ToUtf8(Again);
      EXPECT_EQ(Replaced, 0) << "Ann.txt was not there yet";
      EXPECT_EQ(CopiedOver, ErrNoPrivilege) << "Bob.txt.copy is there";
      EXPECT_EQ(Names(), (std::vector<String>{u"Ann.txt", u"Bob.txt", u"Bob.txt.copy"}));
    } else {
      EXPECT_EQ(Created, 0);
      EXPECT_EQ(Copied, 0);
      EXPECT_EQ(Rewritten, 0);
      EXPECT_EQ(Replaced, 0);
      EXPECT_EQ(CopiedOver, 0);
      EXPECT_EQ(Names(), (std::vector<String>{u"Ann.txt", u"Bob.txt", u"Bob.txt.copy", u"Cy.txt", u"Cy.txt.copy"}));
    }
    Session->CloseStore(Far);
  }
}

// ---- the temporary file of a write ----------------------------------------------------------------

// A store over the wire with Ann's two connections: the Administrator's backup of d (signed bytes),
// and helpers to write, read and list the files of a store.
class TServerStoreWritesTest : public TServerScriptsTest {
protected:
  void SetUp() override {
    TServerScriptsTest::SetUp();
    CreateFarStore();
    Run(*Database, u"BACKUP DATABASE d AS b TO STORE s");
    Signed = ReadAll(*Client, u"s", u"b.NOXBkp");
    Run(*Config, u"CREATE USER Ann PASSWORD 'Ann-Secret1'");
    for (const char16_t* Store : {u"s", u"far"})
      Run(*Config, String(u"GRANT SELECT, CREATE, ALTER, DROP ON STORE ") + Store + u" TO Ann");
    AnnA = Connect(u"Ann", u"Ann-Secret1");
    AnnB = Connect(u"Ann", u"Ann-Secret1");
  }
  void TearDown() override {
    AnnA.reset();
    AnnB.reset();
    TServerScriptsTest::TearDown();
  }
  // The whole file Name of the store StoreName, read by Session.
  static std::string ReadAll(TNOXSessionManager& Session, const String& StoreName, const String& Name) {
    TNOXMemoryStream Read;
    Session.SaveStoreFileToStream(StoreName, Name, Read);
    return std::string(reinterpret_cast<const char*>(Read.Memory()), size_t(Read.Size()));
  }
  // Session's saves Bytes as Name of StoreName; the error code (0 for none).
  static int32_t Writes(TNOXSessionManager& Session, const String& StoreName, const String& Name,
                        const std::string& Bytes) {
    TNOXMemoryStream Source;
    Source.Write(Bytes.data(), int32_t(Bytes.size()));
    Source.SetPosition(0);
    return ErrorCodeOf([&] { Session.SaveStreamToStoreFile(StoreName, Name, Source); });
  }
  // The names of store s that end in ".Tmp", as the Administrator lists them.
  std::vector<String> TempFiles() {
    TNOXStoreManager* Store = Client->OpenStore(u"s", ltShared, false);
    Store->RefreshFiles(u"*.Tmp");
    std::vector<String> Names;
    for (int32_t I = 0; I < Store->FilesList().NumStoreFiles(); ++I) Names.push_back(Store->FilesList().StoreFile(I).Name());
    Client->CloseStore(Store);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Signed;
  std::unique_ptr<TNOXRemoteSessionManager> AnnA;
  std::unique_ptr<TNOXRemoteSessionManager> AnnB;
};

// Ann's connection A saves 64 plain bytes as x.txt through s, or through far (whose own login is
// the Administrator's); between the server's check of those bytes and their rename, her connection
// B begins a write of the same name and writes a signed file (the attack) or other plain bytes (a
// second honest writer). x.txt is A's bytes whole, then B's whole or, for the signed file, A's.
TEST_F(TServerStoreWritesTest, AnotherConnectionsWriteReachesNoFinishedFileBeforeItsRename) {
  const std::string Plain(64, 'p');
  for (const char16_t* StoreName : {u"s", u"far"}) {
    TNOXStoreManager* A = AnnA->OpenStore(StoreName, ltShared, false);
    TNOXStoreManager* B = AnnB->OpenStore(StoreName, ltShared, false);
    for (const TSecondWriter& Case : SecondWriters(Signed)) {
      SCOPED_TRACE(ToUtf8(StoreName) + ": " + Case.Case);
      std::atomic<int32_t> Runs{0};
      {
        TCommitHookScope Hook([&](const String&) {
          if (Runs++ == 0) BeginWriting(*B, u"x.txt", Case.Bytes);
        });
        BeginWriting(*A, u"x.txt", Plain);
        A->EndWriteFile();
      }
      ASSERT_EQ(Runs, 1);
      EXPECT_TRUE(ReadAll(*Client, u"s", u"x.txt") == Plain);
      EXPECT_EQ(ErrorCodeOf([&] { B->EndWriteFile(); }), Case.Ends);
      EXPECT_TRUE(ReadAll(*Client, u"s", u"x.txt") == (Case.Ends == 0 ? Case.Bytes : Plain));
      EXPECT_EQ(TempFiles(), std::vector<String>{});
    }
    AnnB->CloseStore(B);
    AnnA->CloseStore(A);
  }
}

// Over the wire, through s and through far: a ".Tmp" file is the Administrator's. Ann writes,
// copies and renames nothing into such a name and deletes none, and her write, cancel and copy of
// the name z leave his z.Tmp as it was.
TEST_F(TServerStoreWritesTest, ATmpFileIsTheAdministratorsThroughEveryRequest) {
  ASSERT_EQ(Writes(*Client, u"s", u"z.Tmp", "the only copy"), 0);
  for (const char16_t* StoreName : {u"s", u"far"}) {
    SCOPED_TRACE(ToUtf8(StoreName));
    ASSERT_EQ(Writes(*AnnA, StoreName, u"mine.txt", "mine"), 0);
    EXPECT_EQ(Writes(*AnnA, StoreName, u"x.NOXBkp.Tmp", "plain"), ErrNoPrivilege);
    TNOXStoreManager* Store = AnnA->OpenStore(StoreName, ltShared, false);
    EXPECT_EQ(ErrorCodeOf([&] { Store->RenameFile(u"mine.txt", u"w.Tmp"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"mine.txt", u"w.Tmp"); }), ErrNoPrivilege);
    EXPECT_EQ(ErrorCodeOf([&] { Store->DeleteFile(u"z.Tmp"); }), ErrNoPrivilege);
    EXPECT_EQ(Writes(*AnnA, StoreName, u"z", "abc"), 0);
    BeginWriting(*Store, u"z", "cancelled");
    Store->CancelWriteFile();
    EXPECT_EQ(ErrorCodeOf([&] { Store->CopyFile(u"mine.txt", u"z"); }), 0);
    AnnA->CloseStore(Store);
    EXPECT_EQ(ReadAll(*Client, u"s", u"z"), "mine");
    EXPECT_EQ(ReadAll(*Client, u"s", u"z.Tmp"), "the only copy");
    EXPECT_EQ(TempFiles(), std::vector<String>{u"z.Tmp"});
  }
}

// A file that comes under the name after Ann's write through s began (the Administrator's signed
// backup, which she may not read) is replaced only by who may replace it, asked of the file the
// server holds at the rename: her write is refused and leaves his file.
TEST_F(TServerStoreWritesTest, AFileThatCameAfterAWriteBeganIsReplacedOnlyByWhoMayReplaceIt) {
  TNOXStoreManager* Store = AnnA->OpenStore(u"s", ltShared, false);
  BeginWriting(*Store, u"late.bin", "Ann's bytes");
  ASSERT_EQ(Writes(*Client, u"s", u"late.bin", Signed), 0);
  EXPECT_EQ(ErrorCodeOf([&] { Store->EndWriteFile(); }), ErrNoPrivilege);
  AnnA->CloseStore(Store);
  EXPECT_TRUE(ReadAll(*Client, u"s", u"late.bin") == Signed);
  EXPECT_EQ(TempFiles(), std::vector<String>{});
}

// Ann's two connections race over x.txt in s as the attack did (store_write_fixtures.h): no signed and no
// mixed bytes are ever read under the name.
TEST_F(TServerStoreWritesTest, TwoConnectionsRacingOverOneNameLandNoSignedOrMixedFile) {
  const std::string Plain(64, 'p');
  TNOXStoreManager* A = AnnA->OpenStore(u"s", ltShared, false);
  TNOXStoreManager* B = AnnB->OpenStore(u"s", ltShared, false);
  const TStoreRaceCounts Counts = RaceOverOneName(
      *B, u"x.txt", Signed, Plain, [&] { return Writes(*AnnA, u"s", u"x.txt", Plain); }, [&] { return ReadAll(*AnnA, u"s", u"x.txt"); },
      [&] { A->DeleteFile(u"x.txt"); });
  AnnB->CloseStore(B);
  AnnA->CloseStore(A);
  CheckStoreRace(Counts, "store race through the server");
}

}  // namespace
}  // namespace nox::test
