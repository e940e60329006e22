// The script debugger: debug runs on the debugger thread with breakpoints, steps, resume and stop,
// failures with and without debug exceptions, the variable data it shows, and the use of the
// session from the test's thread while the script runs (these tests also run under the thread
// sanitizer, scripts/tsan.sh).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "exec_fixture.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxscriptmgr.h"
#include "noxstrings.h"

namespace nox::test {
namespace {

// What the session's debugger handlers heard, filled on the debugger thread.
class TDebugProbe {
public:
  // Line is the script line the run stands at. The tests compare it with the line numbers noted
  // beside the script texts.
  struct TNotification {
    int32_t Line;
    int32_t ErrorCode;  // 0: a step or breakpoint
    bool PauseOnException;
  };

  // Both handlers keep a plain pointer to this probe and run on the debugger thread, so a debug
  // run has to be over before the probe goes away. They only record under FLock and wake the
  // waiting test.
  void Attach(TNOXLocalSessionManager& Session) {
    Session.OnDebugNotification = [this](int32_t Line, const std::exception* Exception, bool PauseOnException) {
      // A dynamic_cast of a null pointer gives null, so a plain pause and an exception of another
      // type are both recorded with ErrorCode 0.
      const auto* Engine = dynamic_cast<const ENOXException*>(Exception);
      std::lock_guard<std::mutex> Lock(FLock);
      FNotifications.push_back({Line, Engine != nullptr ? Engine->ErrorCode() : 0, PauseOnException});
      FChanged.notify_all();
    };
    // FStopped keeps only the latest result, while FCompletions adds up over the runs of a test.
    Session.OnDebugCompletion = [this](bool Stopped) {
      std::lock_guard<std::mutex> Lock(FLock);
      ++FCompletions;
      FStopped = Stopped;
      FChanged.notify_all();
    };
  }

  // Waits until Count notifications arrived; the last one (a failure when none arrived in time).
  TNotification WaitNotification(size_t Count) {
    // The predicate is checked before the first wait, so a notification that came before this call
    // counts too and no wakeup can be missed.
    std::unique_lock<std::mutex> Lock(FLock);
    if (!FChanged.wait_for(Lock, std::chrono::seconds(60), [&] { return FNotifications.size() >= Count; })) {
      ADD_FAILURE() << "no notification " << Count;
      return {-1, -1, false};
    }
    // This is entry number Count, counted from 1, even if more have arrived since. It is copied
    // while the lock is held because a later push_back may move the vector's storage.
    return FNotifications[Count - 1];
  }

  // Waits for Count completions; whether the last reported Stopped.
  bool WaitCompletion(int32_t Count = 1) {
    // Count covers the whole test, not one run: after a second Debug the caller has to pass 2, or
    // the first run's completion satisfies the wait at once. After a timeout the value returned is
    // just the last one known, false if nothing completed.
    std::unique_lock<std::mutex> Lock(FLock);
    if (!FChanged.wait_for(Lock, std::chrono::seconds(60), [&] { return FCompletions >= Count; }))
      ADD_FAILURE() << "no completion " << Count;
    return FStopped;
  }

  // This does not wait, so the number is final only once the run has completed or stands paused.
  size_t Notifications() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FNotifications.size();
  }
  int32_t Completions() {
    std::lock_guard<std::mutex> Lock(FLock);
    return FCompletions;
  }

private:
  // Guards the notifications, the completion count and the stopped flag, which the debugger thread
  // writes and the test's thread reads.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TNotification> FNotifications;
  int32_t FCompletions = 0;
  bool FStopped = false;
};

constexpr StringView kStepsScript =
    u"SCRIPT\n"                          // 1
    u"BEGIN\n"                           // 2
    u"  DECLARE x INTEGER DEFAULT 0;\n"  // 3
    u"  SET x = 1;\n"                    // 4
    u"  SET x = 2;\n"                    // 5
    u"  SET x = 3;\n"                    // 6
    u"  SET x = 4;\n"                    // 7
    u"END";                              // 8

class TScriptDebuggerTest : public TNOXExecTest {
protected:
  // The base set-up has to come first, as it provides the session that the probe hooks into.
  void SetUp() override {
    TNOXExecTest::SetUp();
    Probe.Attach(*AdminSession);
  }

  TNOXLocalScriptManager& PrepareScript(StringView Text) {
    return static_cast<TNOXLocalScriptManager&>(*Database->PrepareScript(String(Text)));
  }

  // The steps script in a debug run, paused at its breakpoint on Line.
  TNOXLocalScriptManager& PausedAt(int32_t Line) {
    // The breakpoint is set before Debug starts the thread, otherwise the run could pass the line
    // first.
    TNOXLocalScriptManager& Script = PrepareScript(kStepsScript);
    EXPECT_TRUE(Script.SetBreakpoint(Line));
    Script.Debug();
    // Waits for the first notification of the test, so this helper suits only a test's first debug
    // run.
    Probe.WaitNotification(1);
    return Script;
  }

  TDebugProbe Probe;
};

TEST_F(TScriptDebuggerTest, ABreakpointPausesAndStepOverRunsExactlyOneStatement) {
  TNOXLocalScriptManager& Script = PrepareScript(kStepsScript);
  ASSERT_TRUE(Script.SetBreakpoint(5));
  Script.Debug();
  TDebugProbe::TNotification Paused = Probe.WaitNotification(1);
  EXPECT_EQ(Paused.Line, 5);
  EXPECT_EQ(Paused.ErrorCode, 0);
  // The flag is true for an ordinary breakpoint as well. It is false only for a failure that ends
  // the run without a pause.
  EXPECT_TRUE(Paused.PauseOnException);
  EXPECT_EQ(Script.GetVariableData(u"x").Value, u"1");
  Script.StepOver();
  EXPECT_EQ(Probe.WaitNotification(2).Line, 6);
  // The name is asked for in upper case here: variable lookup ignores case.
  EXPECT_EQ(Script.GetVariableData(u"X").Value, u"2") << "one statement ran";
  // A breakpoint set while paused is honoured by the resumed run.
  ASSERT_TRUE(Script.SetBreakpoint(7));
  Script.Resume();
  EXPECT_EQ(Probe.WaitNotification(3).Line, 7);
  EXPECT_EQ(Script.GetVariableData(u"x").Value, u"3");
  Script.Resume();
  // False means the script ran to its end. True would mean that it was stopped or failed.
  EXPECT_FALSE(Probe.WaitCompletion());
  EXPECT_EQ(Probe.Notifications(), 3U);
  // The script opens no cursor to return, so there is none to hand over even after a normal end.
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { Script.Resume(); }), 701) << "the run has ended";
}

TEST_F(TScriptDebuggerTest, StopWhilePausedEndsTheRunAsStopped) {
  TNOXLocalScriptManager& Script = PausedAt(5);
  Script.Stop();
  // Stop waited for the thread: the completion has been reported already.
  EXPECT_EQ(Probe.Completions(), 1);
  // The completion is already there, so this returns at once and serves to read the stopped flag.
  EXPECT_TRUE(Probe.WaitCompletion());
  EXPECT_FALSE(Script.Debugging());
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
  EXPECT_EQ(Probe.Notifications(), 1U);
  EXPECT_EQ(ErrorCodeOf([&] { Script.StepOver(); }), 701);
}

// The loop has no end of its own, so only Stop can finish this run. Whether Stop arrives before
// the first statement or inside the loop, the run must complete as stopped without a notification.
TEST_F(TScriptDebuggerTest, StopEndsARunningScriptThatNeverPauses) {
  TNOXLocalScriptManager& Script =
      PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  WHILE 1 = 1 DO\n    SET i = i + 1;\n  END WHILE;\nEND");
  Script.Debug();
  Script.Stop();
  EXPECT_TRUE(Probe.WaitCompletion());
  EXPECT_EQ(Probe.Notifications(), 0U);
}

TEST_F(TScriptDebuggerTest, PauseStopsARunningScriptBeforeItsNextStatement) {
  TNOXLocalScriptManager& Script =
      PrepareScript(u"SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  WHILE 1 = 1 DO\n    SET i = i + 1;\n  END WHILE;\nEND");
  Script.Debug();
  Script.Pause();
  const int32_t Line = Probe.WaitNotification(1).Line;
  EXPECT_TRUE(Line == 4 || Line == 5) << Line;
  // Two reads in a row must agree. If the loop were still going, i could change between them.
  const String Before = Script.GetVariableData(u"i").Value;
  EXPECT_EQ(Script.GetVariableData(u"i").Value, Before) << "a paused script does not run on";
  Script.Stop();
  EXPECT_TRUE(Probe.WaitCompletion());
}

TEST_F(TScriptDebuggerTest, ReadsFromAnotherThreadWaitForAPauseOrTheEnd) {
  // A reader thread reads the variables and breakpoints while the debugger thread runs the loop:
  // each read waits until the script pauses at line 9, after the loop, so every read sees the
  // loop's end (the thread sanitizer checks that nothing is read while the loop writes).
  TNOXLocalScriptManager& Script = PrepareScript(
      u"SCRIPT\nBEGIN\n  DECLARE i INTEGER DEFAULT 0;\n  DECLARE s VARCHAR(20) DEFAULT 'a';\n"
      u"  WHILE i < 20000 DO\n    SET i = i + 1;\n    SET s = CAST(i AS VARCHAR(20));\n  END WHILE;\n"
      u"  SET s = 'end';\nEND");
  ASSERT_TRUE(Script.SetBreakpoint(9));
  Script.Debug();
  // Only the reader thread touches this vector until it is joined, so it needs no lock.
  std::vector<String> Seen;
  std::thread Reader([&] {
    TNOXStringsList Names;
    for (int32_t Round = 0; Round < 20; ++Round) {
      Seen.push_back(Script.GetVariableData(u"s").Value + u"/" + Script.GetVariableData(u"i").Value);
      // The result is not used. The call is there to reach the breakpoints from a second thread
      // during the run.
      Script.BreakpointSet(6);
      Script.GetVariableNames(Names);
    }
  });
  EXPECT_EQ(Probe.WaitNotification(1).Line, 9);
  Reader.join();
  EXPECT_EQ(Seen, std::vector<String>(20, u"20000/20000"));
  Script.Resume();
  EXPECT_FALSE(Probe.WaitCompletion());
}

TEST_F(TScriptDebuggerTest, AHandlerOnTheDebuggerThreadReadsAndStopsTheRun) {
  TNOXLocalScriptManager& Script = PrepareScript(kStepsScript);
  ASSERT_TRUE(Script.SetBreakpoint(5));
  String Seen;
  int32_t ExecuteCode = 0;
  // Replaces the probe's notification handler but leaves its completion handler, so WaitCompletion
  // still works here while WaitNotification would not. The locals are written on the debugger
  // thread and read by the test only after the completion.
  AdminSession->OnDebugNotification = [&](int32_t, const std::exception*, bool) {
    Seen = Script.GetVariableData(u"x").Value;
    ExecuteCode = ErrorCodeOf([&] { Script.Execute(); });
    // Called on the debugger thread itself, so unlike a Stop from the test's thread it cannot wait
    // for that thread to end. The test waits for the completion instead.
    Script.Stop();
  };
  Script.Debug();
  EXPECT_TRUE(Probe.WaitCompletion());
  EXPECT_EQ(Seen, u"1") << "the handler holds the evaluator already";
  EXPECT_EQ(ExecuteCode, 701) << "the thread cannot wait for its own end";
  EXPECT_FALSE(Script.Debugging());
  // The ended thread is joined by the next use.
  EXPECT_EQ(Script.Execute(), nullptr);
}

TEST_F(TScriptDebuggerTest, DebugDuringARunStopsThatRunFirst) {
  TNOXLocalScriptManager& Script = PausedAt(5);
  Script.Debug();
  // Read without waiting: Debug returns only after the earlier run has reported its completion.
  EXPECT_EQ(Probe.Completions(), 1) << "the first run ended before the second started";
  EXPECT_EQ(Probe.WaitNotification(2).Line, 5);
  EXPECT_EQ(Script.GetVariableData(u"x").Value, u"1");
  Script.Resume();
  EXPECT_FALSE(Probe.WaitCompletion(2));
}

TEST_F(TScriptDebuggerTest, FreeStopsARunningDebugger) {
  TNOXLocalScriptManager* Script = &PausedAt(4);
  // Free ends the paused run and waits for its completion but leaves the object itself, which the
  // test deletes last.
  Script->Free();
  EXPECT_EQ(Probe.Completions(), 1);
  EXPECT_TRUE(Probe.WaitCompletion());
  delete Script;
}

constexpr StringView kFailingScript =
    u"SCRIPT\n"                          // 1
    u"BEGIN\n"                           // 2
    u"  DECLARE x INTEGER DEFAULT 1;\n"  // 3
    u"  DECLARE a INTEGER ARRAY[2];\n"   // 4
    u"  IF x = 1 THEN\n"                 // 5
    u"    SET a[5] = 1;\n"               // 6
    u"  END IF;\n"                       // 7
    u"  SET x = 2;\n"                    // 8
    u"END";                              // 9

TEST_F(TScriptDebuggerTest, AFailureWithoutDebugExceptionsIsNotifiedOnceThenCompletesStopped) {
  TNOXLocalScriptManager& Script = PrepareScript(kFailingScript);
  Script.Debug();
  EXPECT_TRUE(Probe.WaitCompletion());
  // Counted after the completion, when no further notification of this run can come.
  ASSERT_EQ(Probe.Notifications(), 1U);
  const TDebugProbe::TNotification Notified = Probe.WaitNotification(1);
  EXPECT_EQ(Notified.ErrorCode, 1011);
  EXPECT_FALSE(Notified.PauseOnException);
  // A failed debug run is logged under the same function code as an ordinary execution.
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcExecuteScript);
}

TEST_F(TScriptDebuggerTest, AFailureWithDebugExceptionsPausesAtTheFailingStatement) {
  TNOXLocalScriptManager& Script = PrepareScript(kFailingScript);
  Script.SetWantDebugExceptions(true);
  Script.Debug();
  const TDebugProbe::TNotification Paused = Probe.WaitNotification(1);
  EXPECT_EQ(Paused.Line, 6);
  EXPECT_EQ(Paused.ErrorCode, 1011);
  EXPECT_TRUE(Paused.PauseOnException);
  EXPECT_EQ(Script.GetVariableData(u"x").Value, u"1");
  Script.Resume();
  EXPECT_TRUE(Probe.WaitCompletion());
  EXPECT_EQ(Probe.Notifications(), 1U) << "the IF around it does not pause again, nor the thread's end";
}

TEST_F(TScriptDebuggerTest, VariableDataShowsVariablesAndArrays) {
  TNOXLocalScriptManager& Script = PrepareScript(
      u"SCRIPT\n"
      u"BEGIN\n"
      u"  DECLARE a INTEGER ARRAY[3];\n"
      u"  DECLARE s, t VARCHAR(20) DEFAULT 'hi';\n"
      u"  DECLARE n DECIMAL(10,2);\n"
      u"  DECLARE c CURSOR FOR st;\n"
      u"  SET a[1] = 1;\n"
      u"  SET a[3] = 3;\n"
      u"  SET n = NULL;\n"
      u"END");
  ASSERT_TRUE(Script.SetBreakpoint(9));
  Script.Debug();
  Probe.WaitNotification(1);
  TNOXStringsList Names;
  Script.GetVariableNames(Names);
  // Names come in order of declaration. The last one, st, has no DECLARE of its own and comes from
  // the cursor's FOR clause.
  EXPECT_EQ(Names.Items(), (std::vector<String>{u"a", u"s", u"t", u"n", u"c", u"st"}));
  const TNOXVariableData Array = Script.GetVariableData(u"A");
  EXPECT_EQ(Array.Name, u"a");
  EXPECT_EQ(Array.VariableType, vtArray);
  EXPECT_EQ(Array.Line, 3);
  // Columns count from 1 and point at the name: two blanks, DECLARE and one more blank take ten
  // columns.
  EXPECT_EQ(Array.Column, 11);
  EXPECT_EQ(Array.DataType, u"INTEGER");
  EXPECT_EQ(Array.Count, 3);
  EXPECT_EQ(Array.Value, u"[1, NULL, 3]");
  const TNOXVariableData Text = Script.GetVariableData(u"t");
  EXPECT_EQ(Text.VariableType, vtVariable);
  EXPECT_EQ(Text.DataType, u"VARCHAR(20)");
  EXPECT_EQ(Text.Value, u"hi");
  EXPECT_EQ(Text.Line, 4);
  const TNOXVariableData Number = Script.GetVariableData(u"n");
  EXPECT_EQ(Number.DataType, u"DECIMAL(19,2)") << "decimals declare with the engine's fixed precision";
  EXPECT_EQ(Number.Value, u"NULL");
  const TNOXVariableData Cursor = Script.GetVariableData(u"c");
  EXPECT_EQ(Cursor.VariableType, vtCursor);
  EXPECT_EQ(Cursor.Value, u"Not Prepared");
  const TNOXVariableData Statement = Script.GetVariableData(u"ST");
  EXPECT_EQ(Statement.VariableType, vtStatement);
  EXPECT_EQ(Statement.Name, u"st");
  EXPECT_EQ(Statement.Value, u"Not Prepared");
  // An unknown name is answered with vtNone instead of an error.
  EXPECT_EQ(Script.GetVariableData(u"nothing").VariableType, vtNone);
  Script.Resume();
  EXPECT_FALSE(Probe.WaitCompletion());
}

TEST_F(TScriptDebuggerTest, VariableDataShowsCursorsAndStatements) {
  // Grp is Id % 2, so Ids 2 and 4 are in group 0 and Ids 1 and 3 in group 1. Both the SELECT and
  // the UPDATE below therefore count 2 rows.
  InsertPeople(4);
  TNOXLocalScriptManager& Script = PrepareScript(
      u"SCRIPT\n"                                                          // 1
      u"BEGIN\n"                                                           // 2
      u"  DECLARE x INTEGER;\n"                                            // 3
      u"  DECLARE c CURSOR FOR st;\n"                                      // 4
      u"  DECLARE up STATEMENT;\n"                                         // 5
      u"  PREPARE st FROM 'SELECT Id FROM People\nWHERE Grp = 0';\n"      // 6, 7
      u"  SET x = 1;\n"                                                    // 8
      u"  OPEN c;\n"                                                       // 9
      u"  FETCH NEXT FROM c INTO x;\n"                                     // 10
      u"  PREPARE up FROM 'UPDATE People SET Name = ''z'' WHERE Grp = 1';\n"  // 11
      u"  EXECUTE up;\n"                                                   // 12
      u"  SET x = 2;\n"                                                    // 13
      u"END");
  ASSERT_TRUE(Script.SetBreakpoint(8));
  ASSERT_TRUE(Script.SetBreakpoint(10));
  ASSERT_TRUE(Script.SetBreakpoint(13));
  Script.Debug();
  Probe.WaitNotification(1);
  EXPECT_EQ(Script.GetVariableData(u"c").Value, u"Not Open");
  const TNOXVariableData Prepared = Script.GetVariableData(u"st");
  EXPECT_EQ(Prepared.VariableType, vtStatement);
  EXPECT_EQ(Prepared.Line, 4);
  EXPECT_EQ(Prepared.Value, u"SELECT Id FROM People WHERE Grp = 0") << "line breaks shown as blanks";
  EXPECT_EQ(Script.GetVariableData(u"up").Value, u"Not Prepared");
  Script.Resume();
  Probe.WaitNotification(2);
  const TNOXVariableData Open = Script.GetVariableData(u"c");
  EXPECT_EQ(Open.VariableType, vtCursor);
  EXPECT_EQ(Open.Value, u"Sensitive=TRUE, BOF=TRUE, EOF=FALSE") << "before its first FETCH";
  // For an open cursor Count is its number of rows.
  EXPECT_EQ(Open.Count, 2);
  Script.Resume();
  Probe.WaitNotification(3);
  // The FETCH has moved to the first of two rows, so the cursor is at neither end.
  EXPECT_EQ(Script.GetVariableData(u"c").Value, u"Sensitive=TRUE, BOF=FALSE, EOF=FALSE");
  const TNOXVariableData Update = Script.GetVariableData(u"up");
  EXPECT_EQ(Update.Value, u"UPDATE People SET Name = 'z' WHERE Grp = 1");
  // For an executed UPDATE Count is the number of rows it changed.
  EXPECT_EQ(Update.Count, 2);
  Script.Resume();
  EXPECT_FALSE(Probe.WaitCompletion());
}

TEST_F(TScriptDebuggerTest, ACompletedDebugRunHandsOverItsResultCursor) {
  TNOXCursor& People = OpenTable(*Database);
  for (int32_t Id = 1; Id <= 3; ++Id) InsertPerson(People, Id, u"p", 0);
  CloseTable(*Database, People);
  constexpr StringView Text =
      u"SCRIPT\nBEGIN\n  DECLARE c CURSOR WITH RETURN FOR st;\n  PREPARE st FROM 'SELECT Id FROM People';\n"
      u"  OPEN c;\nEND";
  TNOXLocalScriptManager& Script = PrepareScript(Text);
  Script.Debug();
  EXPECT_FALSE(Probe.WaitCompletion());
  // The caller owns the cursor that is handed over, hence the unique_ptr.
  std::unique_ptr<TNOXCursor> Cursor(Script.GetDebugCursor());
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetRowCount(), 3);
  // A stopped run hands over none.
  ASSERT_TRUE(Script.SetBreakpoint(5));
  Script.Debug();
  // The first run never paused, so this pause is still notification 1. It stands before OPEN c.
  Probe.WaitNotification(1);
  Script.Stop();
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
}

TEST_F(TScriptDebuggerTest, ASecondScriptCannotDebugWhileAnotherIsPaused) {
  // The paused run's context stays on the session's evaluator: a second run would push over it.
  TNOXLocalScriptManager& First = PrepareScript(kStepsScript);
  TNOXLocalScriptManager& Second = PrepareScript(kStepsScript);
  ASSERT_TRUE(First.SetBreakpoint(5));
  First.Debug();
  Probe.WaitNotification(1);
  String Message;
  // The refusal is raised in the calling thread, and the second script does not start.
  EXPECT_EQ(ErrorCodeOf([&] { Second.Debug(); }, &Message), 701);
  EXPECT_EQ(Message, u"Debugger error (The session is busy with another script)");
  EXPECT_FALSE(Second.Debugging());
  First.Resume();
  EXPECT_FALSE(Probe.WaitCompletion());
  Second.Debug();
  // Completion 1 was the first script's and this is number 2, so the refused Debug reported none.
  EXPECT_FALSE(Probe.WaitCompletion(2)) << "the session is free again";
}

}  // namespace
}  // namespace nox::test
