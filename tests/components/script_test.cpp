// The script component: ConvertSQL, its refusals, prepare and run with parameters, ExecuteScript
// of the session and database components, and debug runs whose events arrive on the debugger
// thread (these also run under the thread sanitizer, scripts/tsan.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "noxcomperror.h"
#include "noxsessionmgr.h"
#include "script_fixtures.h"

namespace nox {
namespace {

using testing_support::DatabaseErrorText;
using testing_support::IntVariant;

// What the debugger told a script, collected from the debugger thread.
class TDebugEvents {
public:
  // Holds plain values copied out of the error, because the error passed to the handler can be a
  // local of the debugger thread that is gone by the time a test reads the log.
  struct TNotification {
    int32_t Line;
    int32_t ErrorCode;  // 0 without an exception
    int32_t ErrorLine;
  };

  // Binds the script's notification and completion events to this log.
  void Attach(TNOXScript& Script) {
    // The handler captures this log by address, and the fixture frees its scripts only after a
    // test's locals are gone. A run must therefore have ended before the log goes out of scope.
    Script.OnDebugNotification = [this](TComponent*, int32_t Line, const ENOXError* Error) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FNotifications.push_back({Line, Error ? Error->ErrorCode() : 0, Error ? Error->ErrorLine() : 0});
      FChanged.notify_all();
    };
    Script.OnDebugCompletion = [this](TComponent*) {
      std::lock_guard<std::mutex> Lock(FMutex);
      ++FCompletions;
      FChanged.notify_all();
    };
  }
  // Waits (bounded, so a fault fails instead of hanging) until Count notifications arrived.
  bool WaitNotifications(size_t Count) {
    // The predicate is tested under the lock before the first wait, so an event that arrived
    // earlier still counts. Count is a running total for the log, not the number of new events:
    // after one pause, the next is awaited with 2. On a timeout the result is the predicate's last
    // value, normally false.
    std::unique_lock<std::mutex> Lock(FMutex);
    return FChanged.wait_for(Lock, std::chrono::seconds(20), [&] { return FNotifications.size() >= Count; });
  }
  bool WaitCompletion(int32_t Count = 1) {
    std::unique_lock<std::mutex> Lock(FMutex);
    return FChanged.wait_for(Lock, std::chrono::seconds(20), [&] { return FCompletions >= Count; });
  }
  // Returns a copy taken under the lock, since the debugger thread may still append while the test
  // looks at the entries.
  std::vector<TNotification> Notifications() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FNotifications;
  }
  // Reads the count without waiting. Tests use it right after a call that must itself have ended
  // the run, so a completion that came late would show up as a wrong count.
  int32_t Completions() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FCompletions;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TNotification> FNotifications;
  int32_t FCompletions = 0;
};

class TNOXScriptTest : public testing_support::TScriptComponentTest {
protected:
  // SCRIPT (INOUT X) that doubles X on line 3, runs line 4 and returns a cursor on T (line 5).
  TNOXScript& Doubling() {
    return NewScript({u"SCRIPT (INOUT X)", u"BEGIN", u"DOUBLE X", u"SET Y = 1", u"RETURN T", u"END"});
  }
  // A script stopped at its breakpoint on line 3, with the events logged in Events.
  TNOXScript& PausedAtLine3(TDebugEvents& Events) {
    // The order matters: the handlers must be bound before the run starts or the first
    // notification is missed, and SetBreakpoint is refused on a script that is not prepared.
    TNOXScript& Script = Doubling();
    Events.Attach(Script);
    Script.Prepare();
    EXPECT_TRUE(Script.SetBreakpoint(3));
    Script.StartDebugScript();
    EXPECT_TRUE(Events.WaitNotifications(1));
    return Script;
  }
};

TEST(TNOXScriptConvert, StatementsBecomeExecuteImmediateLines) {
  struct TCase {
    String Text;
    std::vector<String> Lines;
  };
  // In the second case the semicolon inside the quoted text does not split the statement, and
  // every quote is doubled for the outer literal: the two quotes in it''s become four, and the
  // final three are the doubled closing quote plus the literal's own end. A tab inside a statement
  // is spliced in as #9, and empty statements yield no line.
  const TCase Cases[] = {
      {u"DELETE FROM A; ; DELETE FROM B",
       {u"SCRIPT ()", u"BEGIN", u"   EXECUTE IMMEDIATE 'DELETE FROM A';", u"   EXECUTE IMMEDIATE 'DELETE FROM B';",
        u"END"}},
      {u"UPDATE T SET N = 'it''s; ok';\r\n",
       {u"SCRIPT ()", u"BEGIN", u"   EXECUTE IMMEDIATE 'UPDATE T SET N = ''it''''s; ok''';", u"END"}},
      {u"DELETE\tFROM A", {u"SCRIPT ()", u"BEGIN", u"   EXECUTE IMMEDIATE 'DELETE'+#9+'FROM A';", u"END"}},
      {u" ; \t ; ", {u"SCRIPT ()", u"BEGIN", u"END"}},
      // Blanks, tabs and line breaks at either end of a statement go, in any mix.
      {u"DELETE FROM A;\r\n DELETE FROM B;\t\r\n\tDELETE FROM C \r\n",
       {u"SCRIPT ()", u"BEGIN", u"   EXECUTE IMMEDIATE 'DELETE FROM A';", u"   EXECUTE IMMEDIATE 'DELETE FROM B';",
        u"   EXECUTE IMMEDIATE 'DELETE FROM C';", u"END"}},
  };
  for (const TCase& Case : Cases) {
    // Conversion works on the text alone, so the script needs neither an owner nor a database.
    TNOXScript Script(nullptr);
    Script.SetSQLText(Case.Text);
    Script.ConvertSQL(3);
    EXPECT_EQ(Script.SQL(), Case.Lines) << ToUtf8(Case.Text);
  }
}

TEST_F(TNOXScriptTest, RefusalsNameWhatIsMissing) {
  TNOXScript& Empty = NewScript({});
  // Lines holding nothing but blanks and tabs count as no script at all, just like an empty list.
  TNOXScript& Blank = NewScript({u"", u" \t", u""});
  TNOXScript& Script = Doubling();
  const struct {
    std::function<void()> Action;
    const Char* Message;
  } Cases[] = {
      {[&] { Empty.Prepare(); }, SNoSQLScript},
      {[&] { Empty.ExecScript(); }, SNoSQLScript},
      {[&] { Empty.StartDebugScript(); }, SNoSQLScript},
      {[&] { Blank.Prepare(); }, SNoSQLScript},
      {[&] { Script.SetBreakpoint(3); }, SScriptNotPrepared},
      {[&] { Script.BreakpointSet(3); }, SScriptNotPrepared},
      {[&] { Script.RemoveBreakpoint(3); }, SScriptNotPrepared},
      {[&] { Script.EndDebugScript(); }, SScriptNotPrepared},
      {[&] { Script.Pause(); }, SScriptNotDebugging},
      {[&] { Script.StepOver(); }, SScriptNotDebugging},
      {[&] { Script.Resume(); }, SScriptNotDebugging},
      {[&] { Script.Stop(); }, SScriptNotDebugging},
      {[&] { std::vector<String> Names; Script.GetDebugVariableNames(Names); }, SScriptNotDebugging},
      {[&] { Script.GetDebugVariable(u"A"); }, SScriptNotDebugging},
  };
  // The cases share the three scripts, so this also relies on a refused call leaving its script as
  // it was. If one of them prepared Script, the later SScriptNotPrepared cases would fail.
  for (const auto& Case : Cases) EXPECT_EQ(DatabaseErrorText(Case.Action), Case.Message);
  // A refused call must not keep a hold on the database, hence no flag may be left behind.
  EXPECT_EQ(Empty.DatabaseFlags(), 0);
  EXPECT_EQ(Blank.DatabaseFlags(), 0);
  EXPECT_EQ(Script.DatabaseFlags(), 0);
}

TEST_F(TNOXScriptTest, ExecScriptRunsWithParametersAndOpensTheResult) {
  TNOXScript& Script = Doubling();
  Script.Prepare();
  EXPECT_NE(Script.DatabaseFlags() & DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared), 0);
  ASSERT_EQ(Script.ParamCount(), 1);
  EXPECT_EQ(Script.Params().Items(0).ParamType(), ptInputOutput);
  // The value goes in as 21, DOUBLE X makes it 42 in the engine's parameter, and the component has
  // to copy it back after the run. RETURN T supplies the cursor that makes the dataset active.
  Script.ParamByName(u"X").SetValue(IntVariant(21));
  Script.ExecScript();
  EXPECT_TRUE(Script.Active());
  EXPECT_EQ(Script.ParamByName(u"X").Value().Int, 42);
  // The fake reports a fixed elapsed time of 1500, which the component gives as 1.5.
  EXPECT_DOUBLE_EQ(Script.ExecutionTime(), 1.5);
  // Preparing the open script is refused and leaves it prepared, holding its database.
  EXPECT_EQ(DatabaseErrorText([&] { Script.Prepare(); }), SDataSetOpen);
  EXPECT_TRUE(Script.Prepared());
  EXPECT_NE(Script.DatabaseFlags() & DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared), 0);
  // A new text closes, unprepares, lets the database go and forgets the parameters.
  Script.SetSQL({u"BEGIN", u"SET Y = 1", u"END"});
  EXPECT_FALSE(Script.Active());
  EXPECT_FALSE(Script.Prepared());
  EXPECT_EQ(Script.ParamCount(), 0);
  EXPECT_EQ(Script.DatabaseFlags(), 0);
  // Without a result the dataset stays closed and holds only the prepared flag.
  Script.ExecScript();
  EXPECT_FALSE(Script.Active());
  EXPECT_EQ(Script.DatabaseFlags(), DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared));
  // The same text with other blanks, tabs and line breaks at the ends changes nothing.
  Script.SetSQL({u"", u"\tBEGIN", u"SET Y = 1", u"END  \t"});
  EXPECT_TRUE(Script.Prepared());
}

TEST_F(TNOXScriptTest, CopyParamsPreparesOnlyForTheCopy) {
  TNOXScript& Script = Doubling();
  TParams Copy;
  // The parameters come from the prepared script, so the component has to prepare for the copy and
  // then undo it. The checks below see that neither the preparation nor the hold on the database
  // remains.
  Script.CopyParams(Copy);
  ASSERT_EQ(Copy.Count(), 1);
  EXPECT_EQ(Copy.Items(0).Name(), u"X");
  EXPECT_FALSE(Script.Prepared());
  EXPECT_EQ(Script.DatabaseFlags(), 0);
}

TEST_F(TNOXScriptTest, SessionAndDatabaseExecuteScriptReturnTheOutputValues) {
  const String Text = u"SCRIPT (INOUT X)\r\nBEGIN\r\nDOUBLE X\r\nEND";
  TParams Params;
  // The same list serves both calls, so the second starts from the first one's output: 5 becomes
  // 10, then 20. A value lost on the way in or out would break one of the two results.
  Params.CreateParam(ftInteger, u"X", ptInputOutput).SetValue(IntVariant(5));
  Database->ExecuteScript(Text, &Params);
  EXPECT_EQ(Params.Items(0).Value().Int, 10);
  Session->ExecuteScript(Text, &Params);
  EXPECT_EQ(Params.Items(0).Value().Int, 20);
  // Through a given script, which keeps its result open.
  TNOXScript& Script = NewScript({});
  // The given script starts without text or a result. ExecuteScript supplies the text, and a null
  // parameter list is accepted because this script declares none.
  Database->ExecuteScript(u"BEGIN\r\nRETURN T\r\nEND", nullptr, &Script);
  EXPECT_TRUE(Script.Active());
  EXPECT_EQ(Script.DatabaseName(), u"DB");
}

TEST_F(TNOXScriptTest, ADebugRunStopsAtItsBreakpointStepsAndResumes) {
  TDebugEvents Events;
  TNOXScript& Paused = PausedAtLine3(Events);
  EXPECT_TRUE(Paused.Debugging());
  EXPECT_TRUE(Paused.Paused());
  EXPECT_TRUE(Paused.BreakpointSet(3));
  EXPECT_FALSE(Paused.BreakpointSet(4));
  Paused.StepOver();
  ASSERT_TRUE(Events.WaitNotifications(2));
  Paused.Resume();
  ASSERT_TRUE(Events.WaitCompletion());
  const auto Notes = Events.Notifications();
  ASSERT_EQ(Notes.size(), 2u);
  EXPECT_EQ(Notes[0].Line, 3);
  EXPECT_EQ(Notes[1].Line, 4);
  EXPECT_EQ(Notes[0].ErrorCode, 0);
  EXPECT_FALSE(Paused.Debugging());
  EXPECT_FALSE(Paused.Paused());
  EXPECT_FALSE(Paused.Stopped());
  // True means the run finished by itself. The call also fetches the cursor that RETURN T left,
  // which opens the dataset.
  EXPECT_TRUE(Paused.EndDebugScript());
  EXPECT_TRUE(Paused.Active());
  EXPECT_DOUBLE_EQ(Paused.ExecutionTime(), 1.5);
  // Taking the result unbinds the session's debugger handlers.
  EXPECT_FALSE(Session->Handle()->OnDebugNotification);
  EXPECT_FALSE(Session->Handle()->OnDebugCompletion);
}

TEST_F(TNOXScriptTest, ANewDebugStartEndsTheRunStillGoing) {
  TDebugEvents Events;
  TNOXScript& Script = PausedAtLine3(Events);
  Script.StartDebugScript();
  EXPECT_EQ(Events.Completions(), 1);
  ASSERT_TRUE(Events.WaitNotifications(2));
  EXPECT_TRUE(Script.Debugging());
  // The old run was stopped, but that state must not carry over to the new one.
  EXPECT_FALSE(Script.Stopped());
  Script.Resume();
  ASSERT_TRUE(Events.WaitCompletion(2));
  EXPECT_FALSE(Script.Stopped());
  EXPECT_TRUE(Script.EndDebugScript());
}

TEST_F(TNOXScriptTest, StartDebugScriptHoldsItsDatabaseWithoutAnEarlierPrepare) {
  TDebugEvents Events;
  TNOXScript& Script = Doubling();
  Events.Attach(Script);
  bool Started = false;
  Script.OnDebugStart = [&](TComponent*) { Started = true; };
  Script.StartDebugScript();
  ASSERT_TRUE(Events.WaitCompletion());
  EXPECT_TRUE(Started);
  EXPECT_TRUE(Script.Prepared());
  EXPECT_NE(Script.DatabaseFlags() & DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared), 0);
  // With no breakpoint and no pause requested, the fake passes every statement without notifying.
  EXPECT_TRUE(Events.Notifications().empty());
  EXPECT_TRUE(Script.EndDebugScript());
  EXPECT_TRUE(Script.Active());
}

TEST_F(TNOXScriptTest, ARunWithoutEventHandlersStillEnds) {
  TNOXScript& Script = Doubling();
  Script.StartDebugScript();
  // There is no completion handler to wake the test, so it polls Debugging. The deadline turns a
  // run that never ends into a failed check below.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Script.Debugging() && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
  EXPECT_FALSE(Script.Debugging());
  EXPECT_FALSE(Script.Stopped());
  EXPECT_TRUE(Script.EndDebugScript());
  EXPECT_TRUE(Script.Active());
}

TEST_F(TNOXScriptTest, AfterStopEndDebugScriptAnswersFalseAndStaysClosed) {
  TDebugEvents Events;
  TNOXScript& Script = PausedAtLine3(Events);
  Script.Stop();
  // Stop returns only after the debugger thread has been joined, so the completion can be checked
  // without a wait.
  EXPECT_EQ(Events.Completions(), 1);
  EXPECT_TRUE(Script.Stopped());
  EXPECT_FALSE(Script.Debugging());
  EXPECT_FALSE(Script.EndDebugScript());
  EXPECT_FALSE(Script.Active());
  EXPECT_EQ(Script.DatabaseFlags(), DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared));
}

TEST_F(TNOXScriptTest, AFailureIsReportedOnceThenTheRunCompletesStopped) {
  // The two settings take different paths in the fake. Without pausing, the error is reported once
  // the exception has left the statement loop; with pausing, it is reported at the statement and
  // the outer report is skipped. Either way there must be one notification, not two.
  for (const bool PauseOnExceptions : {false, true}) {
    SCOPED_TRACE(PauseOnExceptions);
    TDebugEvents Events;
    TNOXScript& Script = NewScript({u"BEGIN", u"SET Y = 1", u"FAIL", u"END"});
    Events.Attach(Script);
    Script.SetPauseOnExceptions(PauseOnExceptions);
    Script.StartDebugScript();
    ASSERT_TRUE(Events.WaitNotifications(1));
    if (PauseOnExceptions) {
      // The failing statement pauses the run until it is resumed.
      EXPECT_TRUE(Script.Paused());
      Script.Resume();
    }
    ASSERT_TRUE(Events.WaitCompletion());
    const auto Notes = Events.Notifications();
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Line, 3);
    EXPECT_EQ(Notes[0].ErrorCode, 1001);
    EXPECT_EQ(Notes[0].ErrorLine, 3);
    // An exception leaves the fake's run marked as stopped, even though nobody called Stop, so
    // EndDebugScript has no result to give.
    EXPECT_TRUE(Script.Stopped());
    EXPECT_FALSE(Script.Paused());
    EXPECT_FALSE(Script.EndDebugScript());
  }
}

TEST_F(TNOXScriptTest, DebugVariablesMapTheEngineKinds) {
  // A kind outside the known ones maps to vtNone instead of being cast to an undefined enumerator.
  EXPECT_EQ(DebugVariableTypeOf(5), TNOXDebugVariableType::vtNone);
  TDebugEvents Events;
  TNOXScript& Script = PausedAtLine3(Events);
  // The old entry proves that the call replaces the list rather than adding to it.
  std::vector<String> Names{u"stale"};
  Script.GetDebugVariableNames(Names);
  EXPECT_EQ(Names, (std::vector<String>{u"A", u"B"}));
  const std::pair<const Char*, TNOXDebugVariableType> Kinds[] = {
      {u"V-1", TNOXDebugVariableType::vtNone},  {u"V0", TNOXDebugVariableType::vtSimple},
      {u"V1", TNOXDebugVariableType::vtArray},  {u"V2", TNOXDebugVariableType::vtRow},
      {u"V3", TNOXDebugVariableType::vtCursor}, {u"V4", TNOXDebugVariableType::vtStatement},
  };
  for (const auto& [Name, Kind] : Kinds) {
    // The fake reads the engine kind from the digits after the V, so V-1 arrives as -1 and V3 as
    // 3; the other fields are fixed values that must pass through unchanged.
    const TNOXDebugVariable Variable = Script.GetDebugVariable(Name);
    EXPECT_EQ(Variable.VariableType, Kind) << ToUtf8(Name);
    EXPECT_EQ(Variable.Name, Name);
    EXPECT_EQ(Variable.Line, 3);
    EXPECT_EQ(Variable.Column, 5);
    EXPECT_EQ(Variable.DataType, u"INTEGER");
    EXPECT_EQ(Variable.Count, 1);
    EXPECT_EQ(Variable.Value, u"7");
  }
  // An engine abort gives the cleared record.
  const TNOXDebugVariable Aborted = Script.GetDebugVariable(u"ABORT");
  EXPECT_EQ(Aborted.VariableType, TNOXDebugVariableType::vtNone);
  EXPECT_TRUE(Aborted.Name.empty());
  EXPECT_EQ(Aborted.Line, 0);
  EXPECT_TRUE(Aborted.Value.empty());
  // The run must end here, because its handlers point to Events, which is destroyed before the
  // script.
  Script.Resume();
  ASSERT_TRUE(Events.WaitCompletion());
}

TEST_F(TNOXScriptTest, FreeingAPausedScriptEndsTheRunAndItsHandlers) {
  TDebugEvents Events;
  TNOXScript& Script = PausedAtLine3(Events);
  (void)Script;
  DBDataSets.clear();
  EXPECT_EQ(Events.Completions(), 1);
  // Handlers left on the session would point to the freed script and be called by a later debug
  // run.
  EXPECT_FALSE(Session->Handle()->OnDebugNotification);
  EXPECT_FALSE(Session->Handle()->OnDebugCompletion);
}

TEST_F(TNOXScriptTest, ClosingTheDatabaseComponentEndsADebugRun) {
  TDebugEvents Events;
  TNOXScript& Script = PausedAtLine3(Events);
  // Closing has to stop the run before it can unprepare the script and release the database;
  // Stopped still answers true afterwards.
  Database->Close();
  EXPECT_EQ(Events.Completions(), 1);
  EXPECT_TRUE(Script.Stopped());
  EXPECT_FALSE(Script.Prepared());
  EXPECT_EQ(Script.DatabaseFlags(), 0);
  EXPECT_FALSE(Session->Handle()->OnDebugNotification);
  EXPECT_FALSE(Session->Handle()->OnDebugCompletion);
}

// The same component over the engine's own script manager and debugger thread.
class TNOXScriptEngineTest : public testing_support::TScriptComponentTest {
protected:
  // Passing false leaves the engine's own script factory in place; table T is still created.
  TNOXScriptEngineTest() : TScriptComponentTest(false) {}
};

TEST_F(TNOXScriptEngineTest, ADebugRunOfARealScriptStepsResumesAndReturnsItsParameters) {
  TDebugEvents Events;
  TNOXScript& Script = NewScript({u"SCRIPT (INOUT X INTEGER)", u"BEGIN", u"  DECLARE Y INTEGER DEFAULT 5;",
                                  u"  SET X = X * 2;", u"  SET X = X + Y;", u"END"});
  Events.Attach(Script);
  Script.Prepare();
  ASSERT_EQ(Script.ParamCount(), 1);
  Script.ParamByName(u"X").SetValue(IntVariant(10));
  EXPECT_TRUE(Script.SetBreakpoint(4));
  EXPECT_FALSE(Script.SetBreakpoint(2));
  Script.StartDebugScript();
  ASSERT_TRUE(Events.WaitNotifications(1));
  const TNOXDebugVariable Y = Script.GetDebugVariable(u"y");
  EXPECT_EQ(Y.VariableType, TNOXDebugVariableType::vtSimple);
  EXPECT_EQ(Y.Value, u"5");
  Script.StepOver();
  ASSERT_TRUE(Events.WaitNotifications(2));
  Script.Resume();
  ASSERT_TRUE(Events.WaitCompletion());
  const auto Notes = Events.Notifications();
  ASSERT_EQ(Notes.size(), 2u);
  EXPECT_EQ(Notes[0].Line, 4);
  EXPECT_EQ(Notes[1].Line, 5);
  EXPECT_FALSE(Script.Stopped());
  EXPECT_TRUE(Script.EndDebugScript());
  // This script returns no cursor, so the dataset stays closed although the run ended normally.
  EXPECT_FALSE(Script.Active());
  EXPECT_EQ(Script.ParamByName(u"X").Value().Int, 25);
}

TEST_F(TNOXScriptEngineTest, AStoppedRealRunEndsWithoutItsResult) {
  TDebugEvents Events;
  TNOXScript& Script =
      NewScript({u"SCRIPT ()", u"BEGIN", u"  DECLARE Y INTEGER DEFAULT 5;", u"  SET Y = Y + 1;", u"END"});
  Events.Attach(Script);
  Script.Prepare();
  // Without the breakpoint the run would finish unpaused and the wait below would only time out,
  // so the test gives up here.
  ASSERT_TRUE(Script.SetBreakpoint(4));
  Script.StartDebugScript();
  ASSERT_TRUE(Events.WaitNotifications(1));
  EXPECT_TRUE(Script.Paused());
  Script.Stop();
  EXPECT_EQ(Events.Completions(), 1);
  EXPECT_TRUE(Script.Stopped());
  EXPECT_FALSE(Script.Debugging());
  EXPECT_FALSE(Script.EndDebugScript());
  EXPECT_FALSE(Script.Active());
  EXPECT_EQ(Script.DatabaseFlags(), DatabaseFlagBit(TNOXDatabaseFlag::dbfPrepared));
}

TEST_F(TNOXScriptEngineTest, ARealRunsResultOpensOnceAndEndingARunStillGoingStopsIt) {
  TDebugEvents Events;
  // The cursor declared WITH RETURN and still open at the end becomes the script's result.
  TNOXScript& Script = NewScript({u"SCRIPT ()", u"BEGIN", u"  DECLARE C CURSOR WITH RETURN FOR S;",
                                  u"  PREPARE S FROM 'SELECT Id FROM T';", u"  OPEN C;", u"END"});
  Events.Attach(Script);
  Script.StartDebugScript();
  ASSERT_TRUE(Events.WaitCompletion());
  EXPECT_TRUE(Script.EndDebugScript());
  EXPECT_TRUE(Script.Active());
  // The engine hands the result out once: a second end, or one after a plain run, opens nothing.
  Script.Close();
  EXPECT_FALSE(Script.EndDebugScript());
  Script.ExecScript();
  Script.Close();
  EXPECT_FALSE(Script.EndDebugScript());
  EXPECT_FALSE(Script.Active());
  // Ending a run paused at its breakpoint stops it.
  ASSERT_TRUE(Script.SetBreakpoint(5));
  Script.StartDebugScript();
  // The first debug run had no breakpoint and logged no notification, so this pause is the first.
  ASSERT_TRUE(Events.WaitNotifications(1));
  EXPECT_FALSE(Script.EndDebugScript());
  // Two debug runs completed, the first one and the one just stopped; the plain ExecScript between
  // them adds no completion.
  EXPECT_EQ(Events.Completions(), 2);
  EXPECT_TRUE(Script.Stopped());
  EXPECT_FALSE(Script.Active());
}

TEST_F(TNOXScriptEngineTest, ExecuteScriptBindsTheCallersParametersByName) {
  TParams Params;
  // The list is in the opposite order to the script's header. By name, B becomes 1 * 10 + 2 = 12;
  // by position it would have been 2 * 10 + 1 = 21.
  Params.CreateParam(ftInteger, u"B", ptInputOutput).SetValue(IntVariant(2));
  Params.CreateParam(ftInteger, u"A", ptInput).SetValue(IntVariant(1));
  Database->ExecuteScript(u"SCRIPT (IN A INTEGER, INOUT B INTEGER)\r\nBEGIN\r\n  SET B = A * 10 + B;\r\nEND", &Params);
  EXPECT_EQ(Params.ParamByName(u"B").Value().Int, 12);
  EXPECT_EQ(Params.ParamByName(u"A").Value().Int, 1);
}

TEST_F(TNOXScriptEngineTest, AFailingRealScriptIsReportedOnceAndStops) {
  TDebugEvents Events;
  // A SMALLINT holds at most 32767, so assigning 100000 fails at run time with ErrValue.
  TNOXScript& Script = NewScript({u"SCRIPT ()", u"BEGIN", u"  DECLARE S SMALLINT;", u"  SET S = 100000;", u"END"});
  Events.Attach(Script);
  Script.StartDebugScript();
  // Pausing on exceptions was not switched on, so the run ends without a Resume. Reading the log
  // only after completion lets a second report of the same error show up in the count.
  ASSERT_TRUE(Events.WaitCompletion());
  const auto Notes = Events.Notifications();
  ASSERT_EQ(Notes.size(), 1u);
  EXPECT_EQ(Notes[0].ErrorCode, ErrValue);
  EXPECT_TRUE(Script.Stopped());
  EXPECT_FALSE(Script.EndDebugScript());
}

}  // namespace
}  // namespace nox
