// Prepared statements run again after their table changed shape: a statement released by the
// database's reset of its prepared objects, whose table another statement of this session or
// another session then altered (a column dropped, added before, moved or retyped), compiles its
// text again before it runs, with the parameter values the caller set; a text that names a dropped
// column fails as its fresh prepare fails. No run reads or writes by the old column positions.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "error_fixtures.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxscriptmgr.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "query_fixture.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

using TRows = std::vector<String>;

class TStatementRecompileTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    RegisterStatementPrepareFactory();
  }

  static void Run(TNOXLocalDatabaseManager& On, StringView Sql) {
    const String Outcome = RunSqlScriptStatement(On, String(Sql));
    ASSERT_EQ(Outcome.rfind(u"error", 0), String::npos) << ToUtf8(Sql) << ": " << ToUtf8(Outcome);
  }

  // Each row's Id and B ("-" for NULL), read by name: a live result shows the table's columns.
  static TRows IdAndB(TNOXCursor& Cursor) {
    TRows Result;
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    const auto Text = [&](StringView Column) {
      const TNOXValue& Cell = Value(*Row, Column);
      return Cell.Null() ? String(u"-") : Cell.AsString();
    };
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
      Cursor.ReadCurrentRow(*Row);
      Result.push_back(Text(u"Id") + u"|" + Text(u"B"));
    }
    return Result;
  }

  // Alt holds the rows (1, 100) and (2, 200) in Id and B, whatever B's type (by parameters: a
  // literal number does not go into a text column).
  void RefillAlt() {
    Run(*Database, u"DELETE FROM Alt");
    std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO Alt (Id, B) VALUES (?, ?)"));
    for (const int32_t Id : {1, 2}) {
      Insert->ParamValues().Param(0).SetAsInteger(Id);
      Insert->ParamValues().Param(1).SetAsInteger(Id * 100);
      Insert->Execute();
    }
  }

  // Runs Statement with Params; its result's rows, or the table's rows after a DML run.
  TRows RunWith(TNOXStatementManager& Statement, const std::vector<int32_t>& Params) {
    for (size_t i = 0; i < Params.size(); ++i)
      Statement.ParamValues().Param(static_cast<int32_t>(i)).SetAsInteger(Params[i]);
    std::unique_ptr<TNOXCursor> Cursor(Statement.Execute());
    if (Cursor) return IdAndB(*Cursor);
    std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt ORDER BY Id"));
    std::unique_ptr<TNOXCursor> Rows(Select->Execute());
    return IdAndB(*Rows);
  }
};

// Every statement kind names Id and B of Alt (Id, A, B), prepared once; each ALTER in turn moves B
// or changes its type, made by this session or another one. While the statements are prepared
// their table is held (the ALTER is refused); once the database's reset released them, the ALTER
// runs and each statement's next run compiles again and acts on the new definition.
TEST_F(TStatementRecompileTest, AStatementReleasedAndItsTableAlteredRunsOnTheNewDefinition) {
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  struct TStatementCase {
    const char16_t* Sql;
    bool Live;
    std::vector<int32_t> Params;
    TRows Expected;
  };
  const std::vector<TStatementCase> Cases = {
      {u"INSERT INTO Alt (Id, B) VALUES (?, ?)", false, {3, 300}, {u"1|100", u"2|200", u"3|300"}},
      {u"INSERT INTO Alt (Id, B) SELECT Id + 10, B FROM Alt WHERE Id = ?", false, {2}, {u"1|100", u"2|200", u"12|200"}},
      {u"UPDATE Alt SET B = ? WHERE Id = ?", false, {222, 2}, {u"1|100", u"2|222"}},
      {u"DELETE FROM Alt WHERE B = ?", false, {100}, {u"2|200"}},
      {u"SELECT Id, B FROM Alt WHERE Id = ?", false, {2}, {u"2|200"}},
      {u"SELECT Id, B FROM Alt WHERE Id = ?", true, {2}, {u"2|200"}},
  };
  for (TNOXLocalDatabaseManager* Altering : {Database, &Other}) {
    Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
    std::vector<std::unique_ptr<TNOXStatementManager>> Statements;
    for (const TStatementCase& Case : Cases) {
      Statements.emplace_back(Database->PrepareStatement(String(Case.Sql)));
      Statements.back()->SetWantLiveResult(Case.Live);
    }
    for (const char16_t* Alter : {u"DROP COLUMN A", u"ADD COLUMN C INTEGER AT 1", u"ALTER COLUMN B MOVE TO 1",
                                  u"ALTER COLUMN B AS VARCHAR(10)"}) {
      const String AlterSql = u"ALTER TABLE Alt " + String(Alter);
      SCOPED_TRACE(ToUtf8(AlterSql) + (Altering == Database ? " here" : " in another session"));
      EXPECT_EQ(RunSqlScriptStatement(*Altering, AlterSql).rfind(u"error 300", 0), 0u)
          << "the prepared statements hold their table";
      Database->ResetPreparedObjects();
      Run(*Altering, AlterSql);
      for (size_t i = 0; i < Cases.size(); ++i) {
        SCOPED_TRACE(ToUtf8(Cases[i].Sql) + (Cases[i].Live ? " (live)" : ""));
        RefillAlt();
        EXPECT_EQ(RunWith(*Statements[i], Cases[i].Params), Cases[i].Expected);
      }
    }
    Statements.clear();
    Run(*Database, u"DROP TABLE Alt");
  }
}

// A released statement whose column was dropped fails as a fresh prepare of its text fails, on
// every run while the column is missing, and runs again once the column is back.
TEST_F(TStatementRecompileTest, AStatementWhoseColumnWasDroppedFailsAsItsFreshPrepare) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
  Run(*Database, u"INSERT INTO Alt VALUES (1, 10, 100), (2, 20, 200)");
  std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(u"UPDATE Alt SET B = ? WHERE Id = ?"));
  Database->ResetPreparedObjects();
  Run(*Database, u"ALTER TABLE Alt DROP COLUMN B");
  String Fresh;
  const int32_t FreshCode =
      ErrorCodeOf([&] { std::unique_ptr<TNOXStatementManager>(Database->PrepareStatement(u"UPDATE Alt SET B = ? WHERE Id = ?")); }, &Fresh);
  ASSERT_NE(FreshCode, 0);
  for (int32_t Attempt = 0; Attempt < 2; ++Attempt) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { RunWith(*Statement, {5, 1}); }, &Message), FreshCode);
    EXPECT_EQ(Message, Fresh);
  }
  Run(*Database, u"ALTER TABLE Alt ADD COLUMN B INTEGER");
  EXPECT_EQ(RunWith(*Statement, {7, 2}), (TRows{u"1|-", u"2|7"}));
}

// A script's prepared statement and an ALTER of its table between two of its runs: while the
// statement holds the table the script's ALTER is refused (the row of its first run stays); the
// database's reset unprepares the script, which prepared again after another session's ALTER
// runs on the new definition.
TEST_F(TStatementRecompileTest, AScriptsPreparedStatementAndAnAlterOfItsTable) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
  RefillAlt();
  const String Text = u"SCRIPT (IN i INTEGER, IN ddl VARCHAR(60))\nBEGIN\n  DECLARE st STATEMENT;\n"
                      u"  PREPARE st FROM 'INSERT INTO Alt (Id, B) VALUES (?, ?)';\n  EXECUTE st USING i, i * 100;\n"
                      u"  EXECUTE IMMEDIATE ddl;\n  EXECUTE st USING i + 1, i * 100 + 100;\nEND";
  std::unique_ptr<TNOXLocalScriptManager> Script(static_cast<TNOXLocalScriptManager*>(Database->PrepareScript(Text)));
  const auto RunScript = [&](int32_t Id, StringView Ddl) {
    Script->ParamValues()[0].SetAsInteger(Id);
    Script->ParamValues()[1].SetAsString(String(Ddl));
    std::unique_ptr<TNOXCursor>(Script->Execute());
  };
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { RunScript(3, u"ALTER TABLE Alt DROP COLUMN A"); }, &Message), ErrLock) << ToUtf8(Message);
  auto OtherSession = OtherAdminSession();
  Database->ResetPreparedObjects();
  Run(OpenDatabase(*OtherSession, u"d"), u"ALTER TABLE Alt DROP COLUMN A");
  Script->Prepare(Text);
  RunScript(5, u"SELECT 1 FROM Alt");
  std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt ORDER BY Id"));
  std::unique_ptr<TNOXCursor> Rows(Select->Execute());
  EXPECT_EQ(IdAndB(*Rows), (TRows{u"1|100", u"2|200", u"3|300", u"5|500", u"6|600"}));
}

// Another process's ALTER of the table of a released statement: this session's next run reads the
// catalog file that process wrote and compiles the text again.
TEST_F(TStatementRecompileTest, AStatementReleasedAndItsTableAlteredByAnotherProcessRunsOnTheNewDefinition) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
  RefillAlt();
  std::unique_ptr<TNOXStatementManager> Update(Database->PrepareStatement(u"UPDATE Alt SET B = ? WHERE Id = ?"));
  std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt WHERE Id = ?"));
  Database->ResetPreparedObjects();
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    int Code = 1;
    try {
      auto Session = OtherAdminSession();
      TNOXLocalDatabaseManager& Other = OpenDatabase(*Session, u"d");
      Code = RunSqlScriptStatement(Other, u"ALTER TABLE Alt DROP COLUMN A").rfind(u"error", 0) == 0 ? 2 : 0;
    } catch (...) {
      Code = 3;
    }
    _exit(Code);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  ASSERT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(RunWith(*Update, {222, 2}), (TRows{u"1|100", u"2|222"}));
  EXPECT_EQ(RunWith(*Select, {1}), (TRows{u"1|100"}));
}

// A temporary table dropped and created again under its name, or altered, between two runs of a
// released statement: its definitions live outside the catalog file, and the statement still
// compiles again rather than run on the freed table or on the old table's column positions. (The
// altered temporary table is left to the session's end: dropping it is a fault of its own.)
TEST_F(TStatementRecompileTest, AStatementOnATemporaryTableChangedBetweenRunsRunsOnTheNewDefinition) {
  for (const char16_t* Change : {u"DROP TABLE Alt; CREATE TEMPORARY TABLE Alt (B INTEGER, Id INTEGER PRIMARY KEY)",
                                 u"ALTER TABLE Alt DROP COLUMN A"}) {
    SCOPED_TRACE(ToUtf8(Change));
    Run(*Database, u"CREATE TEMPORARY TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
    RefillAlt();
    std::unique_ptr<TNOXStatementManager> Update(Database->PrepareStatement(u"UPDATE Alt SET B = ? WHERE Id = ?"));
    std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt WHERE Id = ?"));
    std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO Alt (Id, B) VALUES (?, ?)"));
    Database->ResetPreparedObjects();
    const String Text(Change);
    for (size_t Start = 0; Start < Text.size();) {
      const size_t End = std::min(Text.find(u"; ", Start), Text.size());
      Run(*Database, StringView(Text).substr(Start, End - Start));
      Start = End + 2;
    }
    RefillAlt();
    EXPECT_EQ(RunWith(*Update, {222, 2}), (TRows{u"1|100", u"2|222"}));
    EXPECT_EQ(RunWith(*Select, {1}), (TRows{u"1|100"}));
    EXPECT_EQ(RunWith(*Insert, {3, 300}), (TRows{u"1|100", u"2|222", u"3|300"}));
    if (Text.rfind(u"DROP", 0) == 0) {
      Update.reset();
      Select.reset();
      Insert.reset();
      Run(*Database, u"DROP TABLE Alt");
    }
  }
}

// Another session's CREATE INDEX and DROP INDEX on the table of this session's prepared query and
// insert: refused with the lock error while they hold the table, done once the database's reset
// released them; every run, before and after, finds the rows the table holds, through the index
// or without it.
TEST_F(TStatementRecompileTest, AnotherSessionsIndexDDLBetweenRunsOfPreparedStatements) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
  RefillAlt();
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt WHERE B >= ? ORDER BY Id"));
  std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO Alt (Id, B) VALUES (?, ?)"));
  TRows Expected{u"1|100", u"2|200"};
  int32_t Next = 3;
  // Inserts the next row and reads all rows and the new one back.
  const auto RunBoth = [&] {
    RunWith(*Insert, {Next, Next * 100});
    Expected.push_back(IntegerToStr(Next) + u"|" + IntegerToStr(Next * 100));
    EXPECT_EQ(RunWith(*Select, {100}), Expected);
    EXPECT_EQ(RunWith(*Select, {Next * 100}), TRows{Expected.back()});
    ++Next;
  };
  for (const char16_t* Ddl : {u"CREATE INDEX ByB ON Alt (B)", u"DROP INDEX ByB FROM Alt"}) {
    SCOPED_TRACE(ToUtf8(Ddl));
    RunBoth();
    const String Held = RunSqlScriptStatement(Other, Ddl);
    EXPECT_EQ(Held.rfind(u"error 300", 0), 0u) << ToUtf8(Held);
    RunBoth();
    Database->ResetPreparedObjects();
    EXPECT_EQ(RunSqlScriptStatement(Other, Ddl), u"ok");
    RunBoth();
  }
  EXPECT_EQ(RunSqlScriptStatement(*Database, u"VERIFY TABLE Alt", true), u"result FALSE");
}

// Triggers another session creates on the table of a prepared INSERT fire from its next run on,
// once its release let the DDL through: an ERROR trigger, the table's only one, on the row that
// fails (the failure swallowed), then an AFTER trigger beside it on each row written.
TEST_F(TStatementRecompileTest, AnotherSessionsTriggersFireOnTheNextRunOfAPreparedInsert) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
  Run(*Database, u"CREATE TABLE Seen (Id INTEGER, Kind VARCHAR(5))");
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO Alt (Id, B) VALUES (?, ?)"));
  const auto SeenRows = [&] {
    std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, Kind FROM Seen ORDER BY Kind, Id"));
    std::unique_ptr<TNOXCursor> Rows(Select->Execute());
    TRows Result;
    std::unique_ptr<TNOXCursorRow> Row = Rows->CreateRow(false);
    for (Rows->First(); !Rows->GetEoF(); Rows->Next()) {
      Rows->ReadCurrentRow(*Row);
      Result.push_back(Value(*Row, u"Id").AsString() + u"|" + Value(*Row, u"Kind").AsString());
    }
    return Result;
  };
  const auto Logging = [](StringView Name, StringView Timing) {
    return u"CREATE TRIGGER " + String(Name) + u" " + String(Timing) + u" INSERT ON Alt BEGIN EXECUTE IMMEDIATE " +
           u"'INSERT INTO Seen (Id, Kind) VALUES (' || CAST(NewRow.Id AS VARCHAR(10)) || ', ''" + String(Name) +
           u"'')'; END";
  };
  EXPECT_EQ(RunWith(*Insert, {1, 100}), (TRows{u"1|100"}));
  EXPECT_NE(ErrorCodeOf([&] { RunWith(*Insert, {1, 101}); }), 0) << "a duplicate key without triggers fails";
  int32_t Next = 2;
  for (const auto& [Name, Timing] : {std::pair{u"err", u"ERROR"}, std::pair{u"aft", u"AFTER"}}) {
    SCOPED_TRACE(ToUtf8(Timing));
    const String Ddl = Logging(Name, Timing);
    const String Held = RunSqlScriptStatement(Other, Ddl);
    EXPECT_EQ(Held.rfind(u"error 300", 0), 0u) << ToUtf8(Held);
    Database->ResetPreparedObjects();
    EXPECT_EQ(RunSqlScriptStatement(Other, Ddl), u"ok");
    EXPECT_EQ(ErrorCodeOf([&] { RunWith(*Insert, {1, 111}); }), 0) << "the ERROR trigger swallows the duplicate";
    EXPECT_EQ(RunWith(*Insert, {Next, Next * 100}).size(), static_cast<size_t>(Next));
    ++Next;
  }
  EXPECT_EQ(SeenRows(), (TRows{u"3|aft", u"1|err", u"1|err"}));
}

// A column widened between two runs of a released statement: its parameters take the new
// definition's types, so a value longer than the old column fits, as it does in a fresh prepare.
TEST_F(TStatementRecompileTest, AParameterOfAWidenedColumnTakesTheNewLength) {
  Run(*Database, u"CREATE TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B VARCHAR(5))");
  Run(*Database, u"INSERT INTO Alt (Id, B) VALUES (1, 'abc')");
  std::unique_ptr<TNOXStatementManager> Update(Database->PrepareStatement(u"UPDATE Alt SET B = ? WHERE Id = ?"));
  Database->ResetPreparedObjects();
  Run(*Database, u"ALTER TABLE Alt ALTER COLUMN B AS VARCHAR(20)");
  Update->ParamValues().Param(0).SetAsString(u"abcd");
  Update->ParamValues().Param(1).SetAsInteger(1);
  std::unique_ptr<TNOXCursor>(Update->Execute());
  Update->ParamValues().Param(0).SetAsString(u"abcdefghijkl");
  std::unique_ptr<TNOXCursor>(Update->Execute());
  std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Alt"));
  std::unique_ptr<TNOXCursor> Rows(Select->Execute());
  EXPECT_EQ(IdAndB(*Rows), (TRows{u"1|abcdefghijkl"}));
}

// A column retyped between two runs of a released statement whose parameter took its type from
// the column: the parameter set before the run behaves as the same value set on a fresh prepare
// of the text, converted to the new type (a retyped parameter finds the row or fails as the fresh
// one does), not compared or stored in the old column's type.
TEST_F(TStatementRecompileTest, AParameterOfARetypedColumnBehavesAsInAFreshPrepare) {
  struct TCase {
    const char16_t *Before, *After, *Sql, *Value;
    TRows Expected;  // the fresh prepare's rows
  };
  const TCase Cases[] = {
      {u"VARCHAR(40)", u"INTEGER", u"SELECT Id, B FROM Ret WHERE B = ?", u"0100", {u"1|100"}},
      {u"VARCHAR(40)", u"INTEGER", u"SELECT Id, B FROM Ret WHERE B > ?", u"0150", {u"2|200"}},
      {u"DECIMAL(10,2)", u"DECIMAL(10,0)", u"SELECT Id, B FROM Ret WHERE B = ?", u"100.4", {u"1|100"}},
      {u"INTEGER", u"VARCHAR(40)", u"SELECT Id, B FROM Ret WHERE B < ?", u"1000", {u"1|100"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Sql) + " " + ToUtf8(Case.Before) + " -> " + ToUtf8(Case.After));
    Run(*Database, u"CREATE TABLE Ret (Id INTEGER PRIMARY KEY, B " + String(Case.Before) + u")");
    Run(*Database, String(u"INSERT INTO Ret (Id, B) VALUES ") +
                       (String(Case.Before).rfind(u"VARCHAR", 0) == 0 ? u"(1, '100'), (2, '200')" : u"(1, 100), (2, 200)"));
    std::unique_ptr<TNOXStatementManager> Kept(Database->PrepareStatement(String(Case.Sql)));
    Database->ResetPreparedObjects();
    Run(*Database, u"ALTER TABLE Ret ALTER COLUMN B AS " + String(Case.After));
    // The run's rows (the table's after a DML run), or the error code it fails with.
    const auto Outcome = [&](TNOXStatementManager& Statement) {
      TRows Rows;
      const int32_t Set = ErrorCodeOf([&] { Statement.ParamValues().Param(0).SetAsString(Case.Value); });
      const int32_t Code = Set != 0 ? Set : ErrorCodeOf([&] {
        std::unique_ptr<TNOXCursor> Cursor(Statement.Execute());
        if (Cursor) Rows = IdAndB(*Cursor);
      });
      return Code != 0 ? TRows{u"error " + IntegerToStr(Code)} : Rows;
    };
    std::unique_ptr<TNOXStatementManager> Fresh(Database->PrepareStatement(String(Case.Sql)));
    const TRows FreshRows = Outcome(*Fresh);
    EXPECT_EQ(FreshRows, Case.Expected);
    Fresh.reset();
    EXPECT_EQ(Outcome(*Kept), FreshRows);
    Kept.reset();
    Run(*Database, u"DROP TABLE Ret");
  }
}

// A column retyped between two runs of a released UPDATE whose first parameter holds a value the
// new type refuses: the run fails as setting that value on a fresh prepare fails, and the other
// parameter keeps the value the caller set, so that the run after the refused one is set again
// changes the row it names.
TEST_F(TStatementRecompileTest, AParameterValueTheNewTypeRefusesLeavesTheOtherParametersTheirValues) {
  Run(*Database, u"CREATE TABLE Ret (Id INTEGER PRIMARY KEY, B VARCHAR(40))");
  Run(*Database, u"INSERT INTO Ret (Id, B) VALUES (1, '100'), (2, '200')");
  std::unique_ptr<TNOXStatementManager> Update(Database->PrepareStatement(u"UPDATE Ret SET B = ? WHERE Id = ?"));
  Database->ResetPreparedObjects();
  Run(*Database, u"ALTER TABLE Ret ALTER COLUMN B AS INTEGER");
  Update->ParamValues().Param(0).SetAsString(u"abc");
  Update->ParamValues().Param(1).SetAsInteger(2);
  EXPECT_NE(ErrorCodeOf([&] { std::unique_ptr<TNOXCursor>(Update->Execute()); }), 0);
  Update->ParamValues().Param(0).SetAsString(u"222");
  std::unique_ptr<TNOXCursor>(Update->Execute());
  std::unique_ptr<TNOXStatementManager> Select(Database->PrepareStatement(u"SELECT Id, B FROM Ret"));
  std::unique_ptr<TNOXCursor> Rows(Select->Execute());
  EXPECT_EQ(IdAndB(*Rows), (TRows{u"1|100", u"2|222"}));
}

// DROP TABLE of a session's temporary table, also one altered before, removes that table from the
// session's temporary tables only: the catalog's tables stay (the first of them, People, too), and
// the name can be created again.
TEST_F(TStatementRecompileTest, DroppingATemporaryTableLeavesTheCatalogsTablesAlone) {
  for (const char16_t* Before : {u"SELECT 1 FROM Alt", u"ALTER TABLE Alt DROP COLUMN A"}) {
    SCOPED_TRACE(ToUtf8(Before));
    Run(*Database, u"CREATE TEMPORARY TABLE Alt (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
    Run(*Database, Before);
    Run(*Database, u"DROP TABLE Alt");
    Run(*Database, u"SELECT COUNT(*) FROM People");
    Run(*Database, u"CREATE TEMPORARY TABLE Alt (Id INTEGER PRIMARY KEY, B INTEGER)");
    Run(*Database, u"DROP TABLE Alt");
  }
  auto OtherSession = OtherAdminSession();
  Run(OpenDatabase(*OtherSession, u"d"), u"SELECT COUNT(*) FROM People");
}

}  // namespace
}  // namespace nox::test
