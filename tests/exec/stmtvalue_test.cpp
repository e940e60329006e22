// Statement and routine values inside stored procedures run through the procedure manager:
// EXECUTE of an unprepared statement, a failing dynamic statement's position and code, a cursor
// declared FOR a prepared SELECT (its name, FETCH, the closed-cursor, no-row and column-count
// errors), recursive calls keeping each level's parameters, and the limit on nested calls.
#include <memory>
#include <string>
#include <thread>

#include "noxlocalcursor.h"
#include "noxparam.h"
#include "noxprocmgr.h"
#include "noxstmtmgr.h"
#include "noxstmtvalue.h"
#include "noxstring.h"
#include "routine_fixture.h"

namespace nox::test {
namespace {

// Each test builds routines from SQL text on the fixture's database, prepares them with PrepareOn,
// runs them through the returned manager and then checks parameters, cursor, rows or error text.
// Error positions are counted from the first line of the CREATE text, so the line breaks and
// indentation inside the literals are part of what is expected. Parameters are set before Execute
// and outputs read after it, and one manager may be run several times. The value tests start from
// three rows in People, while the script test at the end uses the base fixture without them.
class TStatementValueTest : public TNOXRoutineTest {
protected:
  // Later tests rely on these rows: Grp 1 holds a and c but not b, Id 1 is taken, and no Id is
  // above 5.
  void SetUp() override {
    TNOXRoutineTest::SetUp();
    for (StringView Row : {StringView(u"(1, 'a', 1)"), StringView(u"(2, 'b', 2)"), StringView(u"(3, 'c', 1)")})
      ASSERT_EQ(Sql(u"INSERT INTO People (Id, Name, Grp) VALUES " + String(Row)), u"affected 1");
  }

  // Creates the procedure whose CREATE text is Text and prepares it.
  TNOXLocalProcedureManager& Create(StringView Text, StringView Name) {
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_EQ(Sql(Text), u"ok") << ToUtf8(Text);
    return PrepareOn(*Database, Name);
  }
};

TEST_F(TStatementValueTest, ExecuteOfAnUnpreparedStatementNamesItAtTheExecute) {
  TNOXLocalProcedureManager& Procedure =
      Create(u"CREATE PROCEDURE NoPrep ()\nBEGIN\n  DECLARE s STATEMENT;\n  EXECUTE s;\nEND", u"NoPrep");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Procedure.Execute(); }, &Message), 900);
  EXPECT_EQ(Message, u"An error occurred with the statement at line 4 and column 11 "
                     u"(An attempt was made to execute the unprepared statement s)");
}

TEST_F(TStatementValueTest, AFailingStatementKeepsItsCodeWithItsLineAndColumn) {
  const String Direct = Sql(u"INSERT INTO People (Id, Name, Grp) VALUES (1, 'again', 1)");
  ASSERT_EQ(Direct.rfind(u"error ", 0), 0U) << ToUtf8(Direct);
  // Takes the digits between "error " (6 characters) and the colon: in "error 700: x" the colon is
  // at 9, so 3 characters from 6 give 700. The assertion above guarantees the prefix.
  const int32_t Code = std::stoi(ToUtf8(Direct.substr(6, Direct.find(u':') - 6)));
  TNOXLocalProcedureManager& Procedure =
      Create(u"CREATE PROCEDURE Twice ()\nBEGIN\n  DECLARE s STATEMENT;\n"
             u"  PREPARE s FROM 'INSERT INTO People (Id, Name, Grp) VALUES (9, ''x'', 1)';\n"
             u"  EXECUTE s;\n  EXECUTE s;\nEND",
             u"Twice");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Procedure.Execute(); }, &Message), Code);
  EXPECT_EQ(Message.rfind(u"An error occurred with the statement at line 6 and column 11 (", 0), 0U) << ToUtf8(Message);
  EXPECT_EQ(Sql(u"SELECT Name FROM People WHERE Id = 9"), u"rows\nx") << "the first run's row stays";
}

TEST_F(TStatementValueTest, ACursorForAPreparedSelectIsNamedAfterTheCursorAndFetches) {
  // The cursor is declared for s before s is prepared; only OPEN needs the prepared text, and its
  // USING value fills the question mark. With Grp = 1 the rows are a and c, hence First, Second
  // and a count of 2.
  TNOXLocalProcedureManager& Procedure =
      Create(u"CREATE PROCEDURE Walk (OUT First VARCHAR(20), OUT Second VARCHAR(20), OUT Total INTEGER)\n"
             u"BEGIN\n  DECLARE c CURSOR WITH RETURN FOR s;\n"
             u"  PREPARE s FROM 'SELECT Name, Grp FROM People WHERE Grp = ? ORDER BY Id';\n"
             u"  OPEN c USING 1;\n  FETCH FIRST FROM c INTO First;\n"
             u"  FETCH NEXT FROM c INTO Second;\n  SET Total = ROWCOUNT(c);\nEND",
             u"Walk");
  std::unique_ptr<TNOXCursor> Cursor(Procedure.Execute());
  EXPECT_EQ(Procedure.ParamValues().Param(0).AsString(), u"a");
  EXPECT_EQ(Procedure.ParamValues().Param(1).AsString(), u"c");
  EXPECT_EQ(Procedure.ParamValues().Param(2).AsInteger(), 2);
  ASSERT_NE(Cursor, nullptr) << "the WITH RETURN cursor is handed out";
  EXPECT_EQ(Cursor->Name(), u"c");
  EXPECT_EQ(Cursor->GetRowCount(), 2);
  // A cursor the caller leaves open is freed with its statement when the database closes.
  ASSERT_NE(Procedure.Execute(), nullptr);
}

TEST_F(TStatementValueTest, CursorErrorsNameTheCursorWithItsPosition) {
  struct TCase {
    const char16_t* Body;
    const char16_t* Reason;
  };
  // The SELECT matches no row, so OPEN succeeds on an empty result. The cases are a cursor never
  // opened, a DELETE without a current row, and one column fetched into two variables, which is
  // refused although there is no row to fetch.
  const TCase Cases[] = {
      {u"  FETCH FROM c INTO x;\n", u"An attempt was made to access a closed cursor"},
      {u"  OPEN c;\n  DELETE FROM c;\n", u"The cursor has no active row"},
      {u"  OPEN c;\n  FETCH FROM c INTO x, y;\n",
       u"The number of columns in the cursor does not match the source or target values for the FETCH"},
  };
  int32_t Number = 0;
  for (const TCase& Case : Cases) {
    // Every case needs its own procedure name, Bad1 to Bad3, because all of them are created in
    // the same database.
    const String Name = u"Bad" + IntegerToStr(++Number);
    TNOXLocalProcedureManager& Procedure =
        Create(u"CREATE PROCEDURE " + Name +
                   u" ()\nBEGIN\n  DECLARE x VARCHAR(20);\n  DECLARE y VARCHAR(20);\n"
                   u"  DECLARE c CURSOR FOR s;\n  PREPARE s FROM 'SELECT Name FROM People WHERE Id > 5';\n" +
                   Case.Body + u"END",
               Name);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Procedure.Execute(); }, &Message), 1000) << ToUtf8(Name);
    EXPECT_EQ(Message.rfind(u"An error occurred with the cursor c at line ", 0), 0U) << ToUtf8(Message);
    EXPECT_NE(Message.find(Case.Reason), String::npos) << ToUtf8(Message);
  }
}

// Each level multiplies by n after its nested call has returned, so 6 * 120 = 720 comes out only
// if the inner calls leave the outer n alone.
TEST_F(TStatementValueTest, ARecursiveProcedureKeepsEachLevelsParameters) {
  TNOXLocalProcedureManager& Procedure =
      Create(u"CREATE PROCEDURE Fact (IN n INTEGER, OUT r INTEGER)\nBEGIN\n  DECLARE sub INTEGER;\n"
             u"  IF n <= 1 THEN\n    SET r = 1;\n  ELSE\n    CALL Fact(n - 1, sub);\n    SET r = n * sub;\n"
             u"  END IF;\nEND",
             u"Fact");
  Procedure.ParamValues().Param(0).SetAsInteger(6);
  Procedure.Execute();
  EXPECT_EQ(Procedure.ParamValues().Param(1).AsInteger(), 720);
  EXPECT_EQ(Procedure.ParamValues().Param(0).AsInteger(), 6) << "the outer call's parameter is its own";
}

TEST_F(TStatementValueTest, AFunctionCallsItselfAndReturnsThroughItsRoutineValue) {
  ASSERT_EQ(Sql(u"CREATE FUNCTION Fib (IN n INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER; IF n < 2 THEN SET r = n; "
                u"ELSE SET r = Fib(n - 1) + Fib(n - 2); END IF; RETURN r; END"),
            u"ok");
  // The arguments are 6, 7 and 8, giving 8, 13 and 21. Both self-calls sit in one expression, so
  // the first result must survive the second call.
  EXPECT_EQ(Sql(u"SELECT Id, Fib(Id + 5) FROM People ORDER BY Id"), u"rows\n1|8\n2|13\n3|21");
}

// Deep(n) makes n nested calls: Deep(2) calls Deep(1), which calls Deep(0), which calls nothing.
// The parameter therefore sets the depth exactly.
TEST_F(TStatementValueTest, CallsNestAtMostTheLimitDeep) {
  TNOXLocalProcedureManager& Procedure =
      Create(u"CREATE PROCEDURE Deep (IN n INTEGER)\nBEGIN\n  IF n > 0 THEN\n    CALL Deep(n - 1);\n  END IF;\nEND",
             u"Deep");
  // The procedure manager's own run is no nested call: n nested calls follow it.
  Procedure.ParamValues().Param(0).SetAsInteger(MaxRoutineNesting);
  EXPECT_NO_THROW(Procedure.Execute());
  Procedure.ParamValues().Param(0).SetAsInteger(MaxRoutineNesting + 1);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Procedure.Execute(); }, &Message), 901);
  EXPECT_NE(Message.find(u"(Routines cannot call each other more than " + IntegerToStr(MaxRoutineNesting) +
                         u" levels deep)"),
            String::npos)
      << ToUtf8(Message);
  // The deepest call also fits on a thread of the engine's own kind (the default stack size).
  Procedure.ParamValues().Param(0).SetAsInteger(MaxRoutineNesting);
  // Starts at -1 so that the final check for 0 passes only if the thread stored a result.
  int32_t ThreadCode = -1;
  // The error is turned into a code inside the thread, since an exception leaving a thread's
  // function ends the whole process.
  std::thread Worker([&] { ThreadCode = ErrorCodeOf([&] { Procedure.Execute(); }); });
  // The join must come before ThreadCode is read and before Procedure is used again here, as both
  // are shared without a lock.
  Worker.join();
  EXPECT_EQ(ThreadCode, 0);
  // A call without end stops there too, and the procedure runs again afterwards.
  ASSERT_EQ(Sql(u"CREATE PROCEDURE Endless () BEGIN CALL Endless(); END"), u"ok");
  TNOXLocalProcedureManager& Endless = PrepareOn(*Database, u"Endless");
  EXPECT_EQ(ErrorCodeOf([&] { Endless.Execute(); }), 901);
  // Three levels fit only if the refused endless call gave back the levels it had used.
  Procedure.ParamValues().Param(0).SetAsInteger(3);
  EXPECT_NO_THROW(Procedure.Execute());
}

}  // namespace
}  // namespace nox::test

namespace nox::test {
namespace {

// The routines script on the exec fixture's empty People table.
class TRoutineScriptTest : public TNOXRoutineTest {};

TEST_F(TRoutineScriptTest, RoutinesRunThroughPreparedStatements) {
  const std::vector<TSqlScriptCase> Cases = LoadSqlScript("routines.sql");
  // Without this an empty script would pass with nothing checked.
  ASSERT_FALSE(Cases.empty());
  // Statements run in file order on one database, so a later case sees what earlier ones left; a
  // mismatch is reported and the rest still run.
  for (const TSqlScriptCase& Case : Cases)
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, Case.Sql)), ToUtf8(Case.Expected))
        << "routines.sql:" << Case.Line << ": " << ToUtf8(Case.Sql);
}

}  // namespace
}  // namespace nox::test
