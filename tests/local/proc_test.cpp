// Routine bodies run by the local evaluator: each case is a script body compiled by the parser
// and validator and run through ExecuteRoutine; what it wrote with SET LOG MESSAGE (and the error
// that ended it) is compared with the expected text. Cursors run over a small in-memory result
// registered through the statement-value factory, and EXECUTE IMMEDIATE over a database whose
// prepared statements are fakes. What a body computes is checked end to end by the SQL script
// tests, which run bodies as triggers (procedural.sql).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "noxcursor.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxlocalevaluator.h"
#include "noxlocalsession.h"
#include "noxlocalvalues.h"
#include "noxparam.h"
#include "noxstring.h"
#include "noxtype.h"
#include "validater_fixtures.h"

namespace nox {
namespace {

// ---- a result cursor over the numbers 1 to 10 in one column "n" --------------------------------

class TNumbersCursor : public TNOXProcResultCursor {
public:
  explicit TNumbersCursor(int32_t CharacterSet) : FValue(CharacterSet) { FValue.SetDataType(dtInteger); }
  bool Bof() override { return FBof; }
  bool Eof() override { return FEof; }
  void First() override { MoveTo(1); }
  void Last() override { MoveTo(kRows); }
  void Next() override {
    if (FRow >= kRows) {
      FEof = true;
      return;
    }
    MoveTo(FRow + 1);
  }
  void Prior() override {
    if (FRow <= 1) {
      FBof = true;
      return;
    }
    MoveTo(FRow - 1);
  }
  void SetToSequenceNumber(int32_t Number) override { MoveTo(std::clamp(Number, 1, kRows)); }
  int64_t RowCount() override { return kRows; }
  int32_t ColumnCount() override { return 1; }
  String ColumnName(int32_t) override { return u"n"; }
  int32_t FindColumn(StringView Name) override {
    if (Name != u"n") throw ENOXException(ErrCursor, u"no column " + String(Name));
    return 0;
  }
  bool HasCurrentRow() override { return FRow > 0; }
  void ReadCurrentRow(bool) override { FValue.SetAsInteger(FRow); }
  TNOXValue& RowValue(int32_t) override { return FValue; }
  void InitializeRow() override { FValue.SetNull(true); }
  void Insert() override {}
  void Update() override {}
  void Delete() override {}
  void Cancel() override {}
  void Refresh() override {}

private:
  static constexpr int32_t kRows = 10;
  void MoveTo(int32_t Row) {
    FRow = Row;
    FBof = FEof = false;
  }
  int32_t FRow = 0;
  bool FBof = true, FEof = false;
  TNOXContainedValue FValue;
};

// The statement value of a declared cursor or statement: OPEN opens the numbers.
class TFakeStatementValue : public TNOXContainedValue, public TNOXProcStatementValue {
public:
  explicit TFakeStatementValue(int32_t CharacterSet) : TNOXContainedValue(CharacterSet) {}
  void SetWantLiveResult(bool Value) override { FLive = Value; }
  bool LiveResult() override { return FLive; }
  bool Prepared() override { return FPrepared; }
  void Prepare(StringView, int32_t, int32_t) override { FPrepared = true; }
  void UnPrepare() override { FPrepared = false; }
  void Execute(TNOXExprToken&, int32_t, int32_t) override {
    FCursor = std::make_unique<TNumbersCursor>(CharacterSet());
  }
  TNOXProcResultCursor* ResultCursor() override { return FCursor.get(); }
  void CloseCursor() override { FCursor.reset(); }
  int64_t RowsAffected() override { return 4; }
  bool StatementResult() override { return true; }

private:
  bool FLive = false, FPrepared = false;
  std::unique_ptr<TNumbersCursor> FCursor;
};

// ---- a database whose statements are fakes ------------------------------------------------------

// A prepared statement whose execution fails with 1011 "boom".
class TFailingStatement : public TNOXStatementManager {
public:
  explicit TFailingStatement(int32_t CharacterSet)
      : TNOXStatementManager(std::make_unique<TNOXParamValues>(CharacterSet)) {}
  uint32_t ElapsedTime() override { return 0; }
  TNOXCursor* Execute() override { throw ENOXException(ErrValue, u"boom"); }
  bool LiveResult() override { return false; }
  String ExecutionPlan() override { return {}; }
  int32_t AffectedRowCount() override { return 0; }
  bool StmtResult() override { return false; }
};

[[noreturn]] void Unused() { throw std::logic_error("not used by these tests"); }

class TFakeDatabase : public TNOXStorageDatabaseManager {
public:
  std::vector<std::string> Calls;

  // Text starting with "BAD" fails as the parser would: 700 at its own position.
  TNOXStatementManager* PrepareStatement(const String& Text) override {
    if (Text.rfind(u"BAD", 0) == 0) throw ENOXException(700, u"Expected SELECT but instead found BAD", 1, 1);
    return new TFailingStatement(1);
  }
  void StartTransaction(const std::vector<String>& Tables, int32_t Timeout) override {
    Calls.push_back("start " + std::to_string(Tables.size()) + " " + std::to_string(Timeout));
  }
  void Commit(bool Flush, bool) override { Calls.push_back(Flush ? "commit flush" : "commit no flush"); }
  void Rollback() override { Calls.push_back("rollback"); }

  TNOXCursor* OpenTable(const String&, const String&, bool, bool) override { Unused(); }
  TNOXProcedureManager* PrepareProcedure(const String&) override { Unused(); }
  TNOXScriptManager* PrepareScript(const String&) override { Unused(); }
  TNOXStorageSessionManager& SessionManager() override { Unused(); }
  TNOXDatabaseContainer& Database() override { Unused(); }
  TNOXCatalog& Catalog() override { Unused(); }
  TNOXCatalogManager& CatalogManager() override { Unused(); }
  TNOXDatabaseLockManager& LockManager() override { Unused(); }
  TNOXTableManagers& TableManagers() override { Unused(); }
  TNOXViewManagers& ViewManagers() override { Unused(); }
  TNOXRoutineManagers& RoutineManagers() override { Unused(); }
  String GetDatabaseFullPath() override { Unused(); }
  TNOXFileManager& GetFileManagerForSchema(StringView) override { Unused(); }
  void LoadInformationTable(TNOXTableManager&) override { Unused(); }
  [[noreturn]] void RaiseBackupError(StringView) override { Unused(); }
  [[noreturn]] void RaiseRestoreError(StringView) override { Unused(); }
  [[noreturn]] void RaiseSaveUpdatesError(StringView) override { Unused(); }
  [[noreturn]] void RaiseLoadUpdatesError(StringView) override { Unused(); }
};

// ---- the fixture --------------------------------------------------------------------------------

class Routines : public test::ValidaterFixture {
protected:
  void SetUp() override {
    SetStatementValueFactory([](TNOXStorageEvaluator& Evaluator, TNOXExprToken&) {
      return TNOXValuePtr(new TFakeStatementValue(Evaluator.CharacterSet()));
    });
    FContext.SetDatabaseManager(&FDatabase);
    FContext.FOnLogMessage = [this](StringView Text) { FOutput.push_back(ToUtf8(Text)); };
    FContext.FOnProgress = [](int32_t, bool& Continue) { Continue = false; };
  }
  void TearDown() override { SetStatementValueFactory(nullptr); }

  // Runs a script with Body; the logged lines joined by "|", then "error <code>: <message>" when
  // the script failed. WithExceptionHandling compiles the whole body as an EXCEPTION part is.
  std::string Run(const String& Body, bool WithExceptionHandling = false) {
    FOutput.clear();
    if (WithExceptionHandling) {
      FExpr.useDefaultOptions = false;
      FExpr.options = TNOXParseOptions{poAllowDatabaseUse, poAllowCursorReturn, poCheckEndRoutine,
                                       poAllowExceptionHandling};
    }
    TNOXExprToken* script = Valid(u"SCRIPT BEGIN " + Body + u" END", Entry::Script);
    FExpr.useDefaultOptions = true;
    if (script == nullptr) return "does not compile";
    try {
      TNOXEvaluatorContextScope scope(FEvaluator, FContext);
      FEvaluator.ExecuteRoutine(*script);
      FAborted = FEvaluator.Context()->FAborted;
    } catch (const ENOXException& e) {
      FOutput.push_back("error " + std::to_string(e.ErrorCode()) + ": " + ToUtf8(e.ErrorMsg()));
    }
    std::string text;
    for (const std::string& line : FOutput) text += (text.empty() ? "" : "|") + line;
    return text;
  }

  struct Case {
    const char16_t* Body;
    const char* Expected;
  };
  void ExpectOutputs(std::initializer_list<Case> Cases) {
    for (const Case& c : Cases) EXPECT_EQ(Run(c.Body), c.Expected) << ToUtf8(c.Body);
  }

  TNOXEngineManager FEngine;
  TNOXLocalSessionManager FSession{&FEngine, false, true};
  TNOXLocalExprEvaluator FEvaluator{FSession, 1, true};
  TFakeDatabase FDatabase;
  TNOXEvaluatorContext FContext;
  std::vector<std::string> FOutput;
  bool FAborted = false;
};

// Declarations, assignments, loops, conditions and the outcomes of exceptions are run as trigger
// bodies by the SQL script tests (procedural.sql); the cases here need the log of a run.

TEST_F(Routines, AbortMarksTheRunAndTheStatementsGoOn) {
  EXPECT_EQ(Run(u"ABORT; SET LOG MESSAGE TO 'still runs';"), "still runs");
  EXPECT_TRUE(FAborted);
}

TEST_F(Routines, FunctionReturnsThroughItsResultParameter) {
  TNOXExprToken* function =
      Valid(u"FUNCTION Answer() RETURNS INTEGER BEGIN DECLARE v INTEGER DEFAULT 40; RETURN v + 2; END", Entry::Function);
  ASSERT_NE(function, nullptr);
  TNOXEvaluatorContextScope scope(FEvaluator, FContext);
  FEvaluator.ExecuteRoutine(*function);
  EXPECT_EQ(function->Argument(2)->Argument(0)->Value()->AsInteger(), 42);
}

TEST_F(Routines, TriggerRowThatTheOperationLacksRaises) {
  TNOXExprToken* trigger =
      Valid(u"TRIGGER tr BEGIN DECLARE v INTEGER; SET v = OldRow.i; END", Entry::Trigger);
  ASSERT_NE(trigger, nullptr);
  TNOXEvaluatorContextScope scope(FEvaluator, FContext);
  FEvaluator.Context()->FOperationType = toInsertRow;
  FEvaluator.AttachRowValues(*trigger->Argument(1)->Argument(0), nullptr);
  try {
    FEvaluator.ExecuteRoutine(*trigger);
    ADD_FAILURE() << "no error";
  } catch (const ENOXException& e) {
    EXPECT_EQ(ToUtf8(e.ErrorMsg()),
              "An error occurred with the row OldRow (The row value cannot be referenced in an INSERT operation)");
  }
}

// A debugger that stops the run ends every loop and block at the next step.
TEST_F(Routines, StopEndsAnEndlessLoop) {
  int32_t steps = 0;
  FContext.FOnNotification = [&](TNOXExprToken&, const ENOXException*) {
    if (++steps == 3) FEvaluator.Context()->FEvaluationState = esStop;
  };
  EXPECT_EQ(Run(u"L: LOOP SET LOG MESSAGE TO 'x'; END LOOP L; SET LOG MESSAGE TO 'after';"), "x");
}

TEST_F(Routines, ProgressAnsweredWithStopAbortsAndTheRunGoesOn) {
  EXPECT_EQ(Run(u"SET PROGRESS TO 50; SET LOG MESSAGE TO 'next';"), "next");
  EXPECT_TRUE(FAborted);
  EXPECT_EQ(Run(u"SET LOG MESSAGE TO 'plain';"), "plain");
  EXPECT_FALSE(FAborted);
}

TEST_F(Routines, AHandlerOrFinallyRunsBeforeTheErrorLeaves) {
  ExpectOutputs({
      {u"BEGIN RAISE ERROR CODE 10001 MESSAGE 'x'; EXCEPTION SET LOG MESSAGE TO 'handled'; RAISE; END;",
       "handled|error 10001: x"},
      {u"BEGIN RAISE ERROR CODE 10003 MESSAGE 'z'; FINALLY SET LOG MESSAGE TO 'finally'; END; "
       u"SET LOG MESSAGE TO 'after';",
       "finally|error 10003: z"},
  });
}

// These bodies are compiled as an EXCEPTION part is, so that ERRORCODE() and a bare RAISE may stand
// outside one.
TEST_F(Routines, TheHandledExceptionOutlivesItsHandler) {
  EXPECT_EQ(Run(u"SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(10)) + '[' + ERRORMSG() + ']';", true), "0[]");
  EXPECT_EQ(Run(u"BEGIN RAISE ERROR CODE 10002 MESSAGE 'y'; EXCEPTION SET LOG MESSAGE TO 'handled'; END; "
                u"SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(10)) + ' ' + ERRORMSG();",
                true),
            "handled|10002 y");
  // A bare RAISE after the handler raises that exception again.
  EXPECT_EQ(Run(u"BEGIN RAISE ERROR CODE 10004 MESSAGE 'w'; EXCEPTION END; SET LOG MESSAGE TO 'next'; RAISE; "
                u"SET LOG MESSAGE TO 'not reached';",
                true),
            "next|error 10004: w");
}

TEST_F(Routines, BareRaiseWithoutAHandledExceptionEndsTheStatementsSilently) {
  EXPECT_EQ(Run(u"SET LOG MESSAGE TO 'a'; BEGIN RAISE; SET LOG MESSAGE TO 'b'; END; SET LOG MESSAGE TO 'c';", true),
            "a");
}

TEST_F(Routines, TransactionsGoToTheCurrentDatabase) {
  EXPECT_EQ(Run(u"START TRANSACTION; COMMIT; START TRANSACTION ON TABLES 'a', 'b' TIMEOUT 7; COMMIT NO FLUSH; "
                u"ROLLBACK;"),
            "");
  EXPECT_EQ(FDatabase.Calls,
            (std::vector<std::string>{"start 0 -1", "commit flush", "start 2 7", "commit no flush", "rollback"}));
}

TEST_F(Routines, ExecuteImmediate) {
  ExpectOutputs({
      // The preparation's error passes on as the parser gave it.
      {u"EXECUTE IMMEDIATE 'BAD TEXT';", "error 700: Expected SELECT but instead found BAD"},
      // An error while the statement runs names the EXECUTE IMMEDIATE statement (the parser places
      // it at its text).
      {u"EXECUTE IMMEDIATE 'DELETE FROM t';",
       "error 1011: An error occurred with the statement at line 1 and column 32 (boom)"},
  });
}

TEST_F(Routines, Cursors) {
  const String open = u"DECLARE v INTEGER; DECLARE back INTEGER DEFAULT -2; DECLARE c CURSOR FOR s; OPEN c; ";
  ExpectOutputs({
      {(open + u"FETCH LAST FROM c INTO v; FETCH RELATIVE back FROM c INTO v; "
               u"SET LOG MESSAGE TO CAST(v AS VARCHAR(5));").c_str(),
       "8"},
      {(open + u"FETCH ABSOLUTE 8 FROM c INTO v; FETCH RELATIVE 5 FROM c INTO v; "
               u"SET LOG MESSAGE TO CAST(v AS VARCHAR(5)) + ' ' + CAST(EOF(c) AS VARCHAR(5));").c_str(),
       "10 TRUE"},
      {(open + u"FETCH FIRST FROM c ('n') INTO v; FETCH FROM c INTO v; SET LOG MESSAGE TO CAST(v AS VARCHAR(5));")
           .c_str(),
       "1"},
      {(open + u"SET LOG MESSAGE TO '[' + COLUMNNAME(c, 0) + '][' + COLUMNNAME(c, 1) + '][' + COLUMNNAME(c, 2) + ']';")
           .c_str(),
       "[][n][]"},
      {u"DECLARE v INTEGER; DECLARE c CURSOR FOR s; FETCH NEXT FROM c INTO v;",
       "error 1000: An error occurred with the cursor c at line 1 and column 73 (An attempt was made to access a "
       "closed cursor)"},
  });
}

TEST_F(Routines, CursorStatementsNeedTheExecutionLayer) {
  SetStatementValueFactory(nullptr);
  const std::string output = Run(u"DECLARE c CURSOR FOR s; OPEN c;");
  EXPECT_EQ(output.rfind("error 900: An error occurred with the statement at line 1", 0), 0u) << output;
}

}  // namespace
}  // namespace nox
