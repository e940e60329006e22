// The local script manager on the exec fixture's database, prepared through the database's
// PrepareScript: breakpoints as a table of lines, parameters, Execute's status messages and event
// log entries, the debugger commands without a debug run, and the teardown's failure rules.
#include "exec_fixture.h"
#include "noxdblockmgr.h"
#include "noxexpr.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxscriptmgr.h"
#include "noxstrings.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

// The tests keep plain references to the managers the database hands out. One that ends a manager
// early deletes it through its address and must not use the reference afterwards.
class TScriptManagerTest : public TNOXExecTest {
protected:
  TNOXLocalScriptManager& PrepareScript(StringView Text) {
    return static_cast<TNOXLocalScriptManager&>(*Database->PrepareScript(String(Text)));
  }

  // Reaches the local evaluator behind the administrator's session, where the tests count the
  // contexts still pushed or use them all up. The cast is unchecked, so it relies on that session
  // being a local one.
  TNOXLocalExprEvaluator& Evaluator() const { return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()); }
};

// One statement or condition per line; line 1 is "SCRIPT".
constexpr StringView kBranchesScript =
    u"SCRIPT\n"                       // 1
    u"BEGIN\n"                        // 2
    u"  DECLARE x INTEGER DEFAULT 0;\n"  // 3
    u"  SET x = 1;\n"                 // 4
    u"  IF x > 0 THEN\n"              // 5
    u"    SET x = 2;\n"               // 6
    u"  ELSEIF x < 0 THEN\n"          // 7
    u"    SET x = 3;\n"               // 8
    u"  ELSE\n"                       // 9
    u"    SET x = 4;\n"               // 10
    u"  END IF;\n"                    // 11
    u"  CASE\n"                       // 12
    u"  WHEN x = 2 THEN\n"            // 13
    u"    SET x = 5;\n"               // 14
    u"  END CASE;\n"                  // 15
    u"  WHILE x < 10 DO\n"            // 16
    u"    SET x = x + 1;\n"           // 17
    u"  END WHILE;\n"                 // 18
    u"  REPEAT\n"                     // 19
    u"    SET x = x - 1;\n"           // 20
    u"  UNTIL x < 3 END REPEAT;\n"    // 21
    u"  BEGIN\n"                      // 22
    u"    SET x = 7;\n"               // 23
    u"  END;\n"                       // 24
    u"  L1: LOOP\n"                   // 25
    u"    LEAVE L1;\n"                // 26
    u"  END LOOP L1;\n"               // 27
    u"END";                           // 28

TEST_F(TScriptManagerTest, BreakpointsFindStatementsAndConditionsByLine) {
  TNOXLocalScriptManager& Script = PrepareScript(kBranchesScript);
  // Lines without a statement (the declaration, BEGIN, ELSE, END IF, the CASE keyword) have none.
  const struct {
    int32_t Line;
    bool Found;
  } Cases[] = {{1, false}, {2, false},  {3, false},  {4, true},  {5, true},   {6, true},   {7, true},
               {8, true},  {9, false},  {10, true},  {11, false}, {12, false}, {13, true},  {14, true},
               {16, true}, {17, true},  {18, false}, {20, true},  {21, true},  {23, true},  {26, true},
               {28, false}, {99, false}};
  // Breakpoints are never cleared between rounds, so after the loop every line marked true holds
  // one. The removal checks below build on that.
  for (const auto& Case : Cases) {
    EXPECT_EQ(Script.SetBreakpoint(Case.Line), Case.Found) << "line " << Case.Line;
    // A refused line must not enter the table either, so the lookup has to give the same answer as
    // the attempt to set it.
    EXPECT_EQ(Script.BreakpointSet(Case.Line), Case.Found) << "line " << Case.Line;
  }
  EXPECT_TRUE(Script.RemoveBreakpoint(6));
  EXPECT_FALSE(Script.BreakpointSet(6));
  EXPECT_TRUE(Script.BreakpointSet(7)) << "removing one leaves the others";
  EXPECT_FALSE(Script.RemoveBreakpoint(9));
}

TEST_F(TScriptManagerTest, AStatementInsideAForLoopTakesNoBreakpoint) {
  TNOXLocalScriptManager& Script = PrepareScript(kBranchesScript);
  ASSERT_TRUE(Script.SetBreakpoint(26)) << "found while it is a LOOP";
  // The LOOP of lines 25 to 27 made a FOR: the walk neither matches nor searches it.
  TNOXExprToken* Statements = Script.Script()->Tokens()->Argument(5)->Argument(1);
  // The labelled loop is the last statement of the script's outer block. A statement added after
  // it in kBranchesScript would make the operator check below stop the test.
  TNOXExprToken* Loop = Statements->Argument(Statements->NumArguments() - 1);
  ASSERT_EQ(Loop->TokenOperator(), toLOOP);
  // Changes the token in the manager's own tree, without preparing again, so the next calls walk
  // the altered tree.
  Loop->SetTokenOperator(toFOR);
  EXPECT_FALSE(Script.SetBreakpoint(26));
  EXPECT_FALSE(Script.BreakpointSet(26));
  EXPECT_FALSE(Script.SetBreakpoint(25));
}

TEST_F(TScriptManagerTest, ExecuteRunsTheScriptWithItsParametersAndReportsItsPhases) {
  std::vector<String> Messages;
  CollectStatusMessages(*AdminSession, Messages);
  TNOXLocalScriptManager& Script =
      PrepareScript(u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\n  SET b = a * 2;\nEND");
  ASSERT_EQ(Script.ParamValues().Count(), 2);
  Script.ParamValues()[0].SetAsInteger(21);
  // The script declares no cursor WITH RETURN, so there is no cursor to hand back.
  EXPECT_EQ(Script.Execute(), nullptr);
  EXPECT_EQ(Script.ParamValues()[1].AsInteger(), 42);
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[0], u"Executing the script...");
  // Only the start of the text is compared, because the time that follows differs from run to run.
  EXPECT_EQ(Messages[1].rfind(u"The script was executed successfully in ", 0), 0U) << ToUtf8(Messages[1]);
  EXPECT_NE(Messages[1].find(u" seconds"), String::npos);
  EXPECT_EQ(Script.ElapsedTime(), AdminSession->TotalProgressTime());
}

// A prepared script that opens a set operation's prepared query twice (other parameters, a row
// added between) gives the rows a query prepared afresh gives, its member's included, on every run
// of the kept script as its parameters and the rows change.
TEST_F(TScriptManagerTest, ASetOperationOpenedAgainGivesWhatAFreshPrepareGives) {
  InsertPeople(4);
  // Reads the whole open cursor into r, as ' 1 3' for the rows 1 and 3, and closes it. It resets i
  // itself because the script uses it three times; with no rows the loop is skipped and r stays as
  // it was.
  const String Read = u"  SET i = 0;\n  WHILE i < ROWCOUNT(c) DO\n"
                      u"    IF i = 0 THEN FETCH FIRST FROM c INTO n; ELSE FETCH NEXT FROM c INTO n; END IF;\n"
                      u"    SET r = r + ' ' + CAST(n AS VARCHAR(5));\n    SET i = i + 1;\n  END WHILE;\n  CLOSE c;\n";
  for (const String Op : {u"UNION", u"UNION ALL", u"INTERSECT", u"EXCEPT"}) {
    SCOPED_TRACE(ToUtf8(Op));
    // Goes into the script inside a quoted literal, which works undoubled only because it holds no
    // quote itself. The first marker takes the group, the second the lowest Id.
    const String Query = u"SELECT Id FROM People WHERE Grp = ? " + Op + u" SELECT Id FROM People WHERE Id >= ? ORDER BY 1";
    // With a 1, b 3 and added 11, the kept query is first opened with 0 and 2. Then row 11 is
    // inserted with group 11 - 10 = 1, so it meets both members when the query is opened again
    // with 1 and 3. Clearing r before that drops the first reading; only the second is compared
    // with the fresh prepare.
    TNOXLocalScriptManager& Script = PrepareScript(
        u"SCRIPT (IN a INTEGER, IN b INTEGER, IN added INTEGER, OUT kept VARCHAR(200), OUT fresh VARCHAR(200))\n"
        u"BEGIN\n  DECLARE n, i INTEGER;\n  DECLARE r VARCHAR(200) DEFAULT '';\n  DECLARE c CURSOR FOR s;\n"
        u"  DECLARE w STATEMENT;\n  PREPARE s FROM '" + Query + u"';\n  OPEN c USING 1 - a, 5 - b;\n" + Read +
        u"  PREPARE w FROM 'INSERT INTO People (Id, Name, Grp) VALUES (?, ''p'', ?)';\n  EXECUTE w USING added, added - 10;\n"
        u"  SET r = '';\n  OPEN c USING a, b;\n" + Read + u"  SET kept = r;\n  SET r = '';\n"
        u"  PREPARE s FROM '" + Query + u"';\n  OPEN c USING a, b;\n" + Read + u"  SET fresh = r;\nEND");
    const struct {
      int32_t A, B;
    } Runs[] = {{1, 3}, {0, 2}, {1, 1}, {0, 4}};
    int32_t Added = 10;
    for (const auto& Run : Runs) {
      SCOPED_TRACE(testing::Message() << "a " << Run.A << ", b " << Run.B);
      Script.ParamValues()[0].SetAsInteger(Run.A);
      Script.ParamValues()[1].SetAsInteger(Run.B);
      // The four runs insert the Ids 11 to 14, with groups 1 to 4, so each run adds a row of its
      // own.
      Script.ParamValues()[2].SetAsInteger(++Added);
      Script.Execute();
      // No fixed rows are expected: the fresh prepare in the same run, over the same data, is the
      // measure.
      EXPECT_EQ(ToUtf8(Script.ParamValues()[3].AsString()), ToUtf8(Script.ParamValues()[4].AsString()));
    }
    // Takes out the rows 11 to 14 before the next operator inserts them again. The count also
    // proves that each run added its row.
    ASSERT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"DELETE FROM People WHERE Id > 10")), "affected 4");
  }
}

TEST_F(TScriptManagerTest, AFailingRunReportsItsStopAndIsLoggedWith361) {
  std::vector<String> Messages;
  CollectStatusMessages(*AdminSession, Messages);
  TNOXLocalScriptManager& Script =
      PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE a INTEGER ARRAY[2];\n  SET a[5] = 1;\nEND");
  String Message;
  // Index 5 lies outside the array of two, so the assignment raises. The text caught here is
  // compared with the logged one below.
  const int32_t Code = ErrorCodeOf([&] { Script.Execute(); }, &Message);
  EXPECT_EQ(Code, 1011);
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[1].rfind(u"The execution of the script did not complete and was stopped at ", 0), 0U)
      << ToUtf8(Messages[1]);
  ExpectLastLoggedFailure(*AdminSession, fcExecuteScript, Code, Message);
  EXPECT_EQ(Evaluator().ContextDepth(), 0) << "the script's context was popped";
  // The manager runs again after a failure.
  EXPECT_EQ(ErrorCodeOf([&] { Script.Execute(); }), 1011);
}

TEST_F(TScriptManagerTest, ExecuteReturnsTheCursorDeclaredWithReturn) {
  InsertPeople(3);
  TNOXLocalScriptManager& Script = PrepareScript(
      u"SCRIPT (IN g INTEGER)\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR st;\n"
      u"  PREPARE st FROM 'SELECT Id FROM People WHERE Grp = ?';\n  OPEN c USING g;\nEND");
  Script.ParamValues()[0].SetAsInteger(1);
  // The caller owns the returned cursor, hence the unique_ptr.
  std::unique_ptr<TNOXCursor> Cursor(Script.Execute());
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetRowCount(), 2);
  EXPECT_EQ(Script.GetDebugCursor(), Cursor.get());
  // The cursor outlives the script: it owns the statement it came from.
  Script.Free();
  // Script dangles from here on; only Cursor may still be used.
  delete &Script;
  EXPECT_EQ(Cursor->GetRowCount(), 2);
}

TEST_F(TScriptManagerTest, ExecuteAndPrepareDuringADebugRunStopThatRunFirst) {
  int32_t Completions = 0;
  bool Stopped = false;
  AdminSession->OnDebugNotification = [](int32_t, const std::exception*, bool) {};
  AdminSession->OnDebugCompletion = [&](bool WasStopped) {
    ++Completions;
    Stopped = WasStopped;
  };
  TNOXLocalScriptManager& Script =
      PrepareScript(u"SCRIPT (OUT b INTEGER)\nBEGIN\n  SET b = 1;\n  SET b = 2;\nEND");
  ASSERT_TRUE(Script.SetBreakpoint(4));
  Script.Debug();
  Script.Execute();
  // One completion only: that of the debug run. The plain run by Execute reports none.
  EXPECT_EQ(Completions, 1);
  EXPECT_TRUE(Stopped);
  EXPECT_EQ(Script.ParamValues()[0].AsInteger(), 2);
  Script.Debug();
  Script.Prepare(u"SCRIPT (OUT b INTEGER)\nBEGIN\n  SET b = 3;\nEND");
  EXPECT_EQ(Completions, 2);
  EXPECT_FALSE(Script.Debugging());
  Script.Execute();
  EXPECT_EQ(Script.ParamValues()[0].AsInteger(), 3);
}

TEST_F(TScriptManagerTest, ASyntaxErrorLeavesNoScriptAndNoCatalogLock) {
  // Compared again after the failure: the manager whose prepare failed must not stay in the
  // database's registry.
  const int32_t Before = HandleCount(Database->ScriptManagers());
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Database->PrepareScript(u"SCRIPT\nBEGIN\n  SET x = ;\nEND"); }, &Message), 700);
  EXPECT_NE(Message.find(u"line 3"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(HandleCount(Database->ScriptManagers()), Before);
  EXPECT_EQ(Database->CatalogManager().ReadLockCounter(), 0);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareScript);
}

TEST_F(TScriptManagerTest, DebuggerCommandsWithoutADebugRunRaise701) {
  TNOXLocalScriptManager& Script = PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE x INTEGER;\nEND");
  TNOXStringsList Names;
  const std::function<void()> Commands[] = {[&] { Script.Pause(); },  [&] { Script.StepOver(); },
                                            [&] { Script.StepInto(); }, [&] { Script.Resume(); },
                                            [&] { Script.Stop(); },   [&] { Script.GetVariableNames(Names); }};
  for (const auto& Command : Commands) {
    try {
      Command();
      // Reached only when a command returns without raising. It records the failure and lets the
      // remaining commands be tried.
      ADD_FAILURE() << "no error";
    } catch (const ENOXException& E) {
      EXPECT_EQ(E.ErrorCode(), 701);
      EXPECT_EQ(E.Message(), u"Noxbase Error #701 Debugger error (Debugger not active)");
    }
  }
  // Variable data without a debug run is empty rather than an error.
  const TNOXVariableData Data = Script.GetVariableData(u"x");
  // The script does declare x, but without a debug run there is no variable to describe.
  EXPECT_EQ(Data.VariableType, vtNone);
  EXPECT_TRUE(Data.Name.empty());
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
}

TEST_F(TScriptManagerTest, AnExplicitFreeRaisesItsFailureAndTheDestructorDropsIt) {
  // Every context the evaluator can hold is taken, so the release of the script cannot push its own.
  auto* Explicit = &PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE x INTEGER;\nEND");
  auto* Dropped = &PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE y INTEGER;\nEND");
  // Taken after both prepares, so that only events logged from here on count as failures of the
  // release.
  const size_t EventsBefore = LoggedEvents(*AdminSession).size();
  TExhaustedContexts Exhausted(Evaluator());
  const int32_t Code = ErrorCodeOf([&] { Explicit->Free(); });
  EXPECT_NO_THROW(delete Dropped);
  // The contexts are given back before Explicit is deleted, so only the two releases above meet
  // the shortage.
  Exhausted.Release();
  EXPECT_EQ(Code, 903);
  // The failed Free left the object itself to be deleted. Two logged failures are expected in all,
  // one for each manager, so this delete must not add a third.
  delete Explicit;
  ExpectTwoFreeFailuresLogged(*AdminSession, EventsBefore, fcFreeScript);
  EXPECT_EQ(HandleCount(Database->ScriptManagers()), 0) << "both left the database's registry";
}

TEST_F(TScriptManagerTest, AReleasedScriptPreparesAgain) {
  TNOXLocalScriptManager& Script = PrepareScript(u"SCRIPT (OUT b INTEGER)\nBEGIN\n  SET b = 1;\nEND");
  // Releases the prepared script but leaves the manager object alive, so the reference can still
  // be used below.
  Database->ResetPreparedObjects();
  EXPECT_EQ(ErrorCodeOf([&] { Script.Execute(); }), 701);
  // Sets b to 2 where the first script set 1, so the result shows which text ran.
  Script.Prepare(u"SCRIPT (OUT b INTEGER)\nBEGIN\n  SET b = 2;\nEND");
  Script.Execute();
  EXPECT_EQ(Script.ParamValues()[0].AsInteger(), 2);
}

}  // namespace
}  // namespace nox::test
