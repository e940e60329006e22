// The local statement manager on the query fixture's database, prepared through the database's
// PrepareStatement: the executor each kind of statement gets, parameters, the catalog lock and a
// syntax error, status messages and event-log entries of Execute, repeated runs of one prepared
// query, and the teardown's failure rules.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include "noxcatalog.h"
#include "noxdblockmgr.h"
#include "noxexpr_tree.h"
#include "noxschemas.h"
#include "noxtables.h"
#include "noxvirtualtable.h"
#include "error_fixtures.h"
#include "noxerror.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "query_fixture.h"

namespace nox::test {
namespace {

class TStatementManagerTest : public TNOXQueryTest {
protected:
  void SetUp() override {
    TNOXQueryTest::SetUp();
    FillPeople(u"People", 1, 5, 2);
  }

  // Prepares one statement on a database, runs it and frees it with its result.
  static void RunStatement(TNOXDatabaseManager& On, StringView Sql) {
    std::unique_ptr<TNOXStatementManager> Statement(On.PrepareStatement(String(Sql)));
    std::unique_ptr<TNOXCursor>(Statement->Execute());
  }

  // A prepared statement whose query results are result tables (their rows read as the select
  // list has them).
  TNOXLocalStatementManager& Prepare(StringView Sql) {
    auto& Statement = static_cast<TNOXLocalStatementManager&>(*Database->PrepareStatement(String(Sql)));
    Statement.SetWantLiveResult(false);
    return Statement;
  }

  // Executes Statement and reads its result cursor (freed afterwards).
  static std::vector<String> RunRows(TNOXStatementManager& Statement) {
    std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Statement.Execute()));
    if (!Cursor) return {u"<no cursor>"};
    return CursorRows(*Cursor);
  }

  // The first dynamic-parameter reference of Statement's tree.
  static TNOXExprToken* FirstParamReference(TNOXLocalStatementManager& Statement) {
    TNOXExprToken* Found = nullptr;
    ForEachTreeNodePostOrder(Statement.Statement().Tokens(), [&](TNOXExprToken& Node) {
      if (Found == nullptr && Node.TokenType() == ttDYNPARAMREF) Found = &Node;
    });
    return Found;
  }
};

using TStmtRows = std::vector<String>;

TEST_F(TStatementManagerTest, StatementsOtherThanQueriesAndDMLRunInTheEvaluator) {
  for (StringView Sql : {StringView(u"CREATE TABLE t (a INTEGER)"), StringView(u"CREATE INDEX ta ON t (a)")}) {
    TNOXLocalStatementManager& Statement = Prepare(Sql);
    EXPECT_EQ(Statement.Execute(), nullptr) << ToUtf8(Sql);
    EXPECT_TRUE(Statement.ExecutionPlan().empty());
    EXPECT_EQ(Statement.AffectedRowCount(), 0);
    EXPECT_FALSE(Statement.LiveResult());
    EXPECT_FALSE(Statement.StmtResult());
    EXPECT_EQ(Statement.ElapsedTime(), AdminSession->TotalProgressTime());
    EXPECT_EQ(Statement.ParamValues().Count(), 0);
  }
  EXPECT_NE(Database->Catalog().DefaultSchema()->Tables().FindByName(u"t", true), nullptr);
}

TEST_F(TStatementManagerTest, CreateTableAsListsTheParametersOfItsQueryAndFillsWithTheirValues) {
  TNOXLocalStatementManager& Statement = Prepare(u"CREATE TABLE c AS SELECT Id FROM People WHERE Id > ? AND Grp = ? WITH DATA");
  ASSERT_EQ(Statement.ParamValues().Count(), 2);
  Statement.ParamValues()[0].SetAsInteger(1);
  Statement.ParamValues()[1].SetAsInteger(1);
  EXPECT_EQ(Statement.Execute(), nullptr);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id FROM c ORDER BY Id")), (TStmtRows{u"3", u"5"}));
}

TEST_F(TStatementManagerTest, ASyntaxErrorLeavesNoManagerAndNoCatalogLock) {
  const int32_t Before = HandleCount(Database->StatementManagers());
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Database->PrepareStatement(u"SELECT Id\nFROM People WHERE WHERE"); }, &Message), 700);
  EXPECT_NE(Message.find(u"line 2"), String::npos) << ToUtf8(Message);
  EXPECT_NE(Message.find(u"column"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(HandleCount(Database->StatementManagers()), Before);
  EXPECT_EQ(Database->CatalogManager().ReadLockCounter(), 0);
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcPrepareStatement);
}

TEST_F(TStatementManagerTest, AQueryAndADMLStatementGetTheirExecutors) {
  TNOXLocalStatementManager& Query = Prepare(u"SELECT Id FROM People WHERE Grp = ?");
  ASSERT_EQ(Query.ParamValues().Count(), 1);
  Query.ParamValues()[0].SetAsInteger(0);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"2", u"4"}));
  EXPECT_EQ(Query.AffectedRowCount(), 2);
  TNOXLocalStatementManager& Update = Prepare(u"UPDATE People SET Name = 'x' WHERE Grp = ?");
  Update.SetWantExecutionPlan(true);
  Update.ParamValues()[0].SetAsInteger(1);
  EXPECT_EQ(Update.Execute(), nullptr);
  EXPECT_EQ(Update.AffectedRowCount(), 3);
  EXPECT_FALSE(Update.ExecutionPlan().empty());
  EXPECT_FALSE(Update.LiveResult());
}

TEST_F(TStatementManagerTest, ExecuteReportsItsPhasesAndLogsAFailure) {
  std::vector<String> Messages;
  CollectStatusMessages(*AdminSession, Messages);
  TNOXLocalStatementManager& Delete = Prepare(u"DELETE FROM People WHERE Grp = 1");
  Delete.Execute();
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[0], u"Executing the statement...");
  EXPECT_EQ(Messages[1].rfind(u"The statement was executed successfully, 3 rows were affected in ", 0), 0U)
      << ToUtf8(Messages[1]);
  Messages.clear();
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO People (Id, Name, Grp) VALUES (2, 'again', 0)");
  String Message;
  const int32_t Code = ErrorCodeOf([&] { Insert.Execute(); }, &Message);
  EXPECT_NE(Code, 0);
  ASSERT_EQ(Messages.size(), 2U);
  EXPECT_EQ(Messages[1].rfind(u"The execution of the statement did not complete, 0 rows were affected in ", 0), 0U)
      << ToUtf8(Messages[1]);
  ExpectLastLoggedFailure(*AdminSession, fcExecuteStatement, Code, Message);
}

TEST_F(TStatementManagerTest, APreparedQueryRunAgainRerunsItsSubQueriesAndDerivedTables) {
  // The sub-query runs once per execution (it ran at Prepare already): only the reset before each
  // run lets it see the parameter's value; the derived table sees the row added between the runs.
  TNOXLocalStatementManager& Query = Prepare(
      u"SELECT d.Id, (SELECT COUNT(*) FROM People WHERE Grp = ?) FROM (SELECT Id FROM People WHERE Grp = 0) AS d "
      u"ORDER BY d.Id");
  ASSERT_EQ(Query.ParamValues().Count(), 1);
  Query.ParamValues()[0].SetAsInteger(0);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"2|2", u"4|2"}));
  AddPerson(u"People", 6, u"six", 0);
  Query.ParamValues()[0].SetAsInteger(1);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"2|3", u"4|3", u"6|3"}));
}

TEST_F(TStatementManagerTest, ADerivedTableFiltersOnTheParameterValuesOfEachRun) {
  // The derived tables are opened at Prepare, before any parameter has a value; the live ones keep
  // their cursor and filter from then on.
  const struct {
    const char16_t* Sql;
    int32_t First, Second;
    TStmtRows FirstRows, SecondRows;
  } Cases[] = {
      {u"SELECT d.Id FROM (SELECT Id FROM People WHERE Grp = ?) AS d ORDER BY d.Id", 0, 1, {u"2", u"4"},
       {u"1", u"3", u"5"}},
      {u"SELECT d.Id FROM (SELECT Id FROM People WHERE Id = ?) AS d", 2, 5, {u"2"}, {u"5"}},
      {u"SELECT d.Id FROM (SELECT DISTINCT Id, Grp FROM People WHERE Grp = ?) AS d WHERE d.Id > 1", 1, 0, {u"3", u"5"},
       {u"2", u"4"}},
      {u"SELECT d.Grp, d.n FROM (SELECT Grp, COUNT(*) AS n FROM People WHERE Id > ? GROUP BY Grp) AS d "
       u"ORDER BY d.Grp",
       3, 1, {u"0|1", u"1|1"}, {u"0|2", u"1|2"}},
  };
  for (const auto& Case : Cases) {
    TNOXLocalStatementManager& Query = Prepare(Case.Sql);
    ASSERT_EQ(Query.ParamValues().Count(), 1);
    Query.ParamValues()[0].SetAsInteger(Case.First);
    EXPECT_EQ(RunRows(Query), Case.FirstRows) << ToUtf8(Case.Sql);
    Query.ParamValues()[0].SetAsInteger(Case.Second);
    EXPECT_EQ(RunRows(Query), Case.SecondRows) << ToUtf8(Case.Sql);
  }
}

// The reset before each run acts on the nodes it collected before the first run; the filters the
// runs add then rewrite the condition's tree (the NOT pushed into the IN, the column moved to the
// left of its comparison), and every later run still takes its parameters' values.
TEST_F(TStatementManagerTest, AConditionItsFiltersRewriteTakesTheParametersOfEveryRun) {
  const struct {
    const char16_t* Sql;
    std::vector<std::vector<int32_t>> Runs;
    std::vector<TStmtRows> Rows;
  } Cases[] = {
      {u"SELECT Id FROM People WHERE NOT (Id IN (?, ?)) ORDER BY Id",
       {{1, 2}, {4, 5}, {3, 3}},
       {{u"3", u"4", u"5"}, {u"1", u"2", u"3"}, {u"1", u"2", u"4", u"5"}}},
      {u"SELECT Id FROM People WHERE ? = Id", {{2}, {5}, {9}}, {{u"2"}, {u"5"}, {}}},
      {u"SELECT Id FROM People WHERE NOT (Grp IN (?, ?)) AND ? < Id",
       {{0, 0, 1}, {1, 1, 3}, {0, 1, 0}},
       {{u"3", u"5"}, {u"4"}, {}}},
  };
  for (const auto& Case : Cases) {
    TNOXLocalStatementManager& Query = Prepare(Case.Sql);
    for (size_t Run = 0; Run < Case.Runs.size(); ++Run) {
      for (size_t i = 0; i < Case.Runs[Run].size(); ++i)
        Query.ParamValues()[int32_t(i)].SetAsInteger(Case.Runs[Run][i]);
      EXPECT_EQ(RunRows(Query), Case.Rows[Run]) << ToUtf8(Case.Sql) << " run " << Run;
    }
  }
}
// Each run of a prepared query gives what a statement prepared afresh gives for the same parameter
// values, over the shapes whose nodes the reset before a run acts on or that the runs rewrite:
// correlated and uncorrelated sub-queries, IN lists, RUNSUM, members of a set operation (at the
// top, in a sub-query and in a derived table), joins the run may reorder, views and derived tables,
// NOTs the filters push down; result tables and live results.
TEST_F(TStatementManagerTest, EachRunOfAPreparedQueryGivesWhatAFreshPrepareGives) {
  RunStatement(*Database, u"CREATE TABLE Few (Id INTEGER, Grp INTEGER)");
  RunStatement(*Database, u"INSERT INTO Few VALUES (1, 1)");
  RunStatement(*Database, u"INSERT INTO Few VALUES (2, 0)");
  RunStatement(*Database, u"CREATE VIEW Odd AS SELECT Id, Grp FROM People WHERE Grp = 1");
  RunStatement(*Database, u"CREATE TABLE Spelled (Id INTEGER, Name VARCHAR(20) COLLATE UNI_CI, Grp INTEGER)");
  RunStatement(*Database, u"INSERT INTO Spelled VALUES (1, 'N1', 1), (2, 'n2', 0), (3, 'n3', 0), (4, 'N4', 0), (5, 'n5', 1), "
                           u"(6, 'N3', 1)");
  const struct {
    const char16_t* Sql;
    std::vector<std::vector<int32_t>> Runs;
  } Cases[] = {
      // Texts of two collations: the tested side's collation decides, whatever the sub-query holds.
      {u"SELECT Id FROM People WHERE Name IN (SELECT Name FROM Spelled WHERE Grp = ?) ORDER BY Id",
       {{0}, {1}, {0}}},
      {u"SELECT Id FROM Spelled WHERE Name IN (SELECT Name FROM People WHERE Id > ?) ORDER BY Id",
       {{0}, {3}, {0}}},
      {u"SELECT Id FROM Spelled s WHERE Name NOT IN (SELECT Name FROM People p WHERE p.Id >= s.Id + ?) ORDER BY Id",
       {{0}, {1}, {0}}},
      {u"SELECT Id FROM People p WHERE NOT EXISTS (SELECT Id FROM People q WHERE q.Id = p.Id + ?) ORDER BY Id",
       {{1}, {2}, {-1}, {0}}},
      {u"SELECT Id FROM People p WHERE EXISTS (SELECT Id FROM People q WHERE q.Id = p.Id + ?) ORDER BY Id",
       {{1}, {3}, {-2}}},
      {u"SELECT Id FROM People WHERE Id IN (SELECT Id FROM People WHERE Grp = ?) ORDER BY Id", {{0}, {1}, {0}}},
      {u"SELECT Id FROM People WHERE Id NOT IN (SELECT Id FROM People WHERE Id IN (?, ?)) ORDER BY Id",
       {{1, 2}, {3, 4}, {5, 5}}},
      {u"SELECT Id FROM People WHERE CASE WHEN Id IN (?, ?) THEN 1 ELSE 0 END = 1 ORDER BY Id",
       {{1, 2}, {4, 5}, {3, 3}}},
      {u"SELECT Id FROM People WHERE Id IN (SELECT Id FROM People WHERE Grp = ? UNION SELECT Id FROM Few "
       u"WHERE Id = ?) ORDER BY Id",
       {{0, 1}, {1, 2}, {0, 1}}},
      {u"SELECT d.Id FROM (SELECT Id FROM People WHERE Grp = ? UNION SELECT Id FROM Few WHERE Id = ?) AS d "
       u"ORDER BY d.Id",
       {{0, 1}, {1, 2}, {0, 1}}},
      {u"SELECT Id FROM People WHERE Id = ? UNION SELECT Id FROM People WHERE Id = ? UNION ALL SELECT Id "
       u"FROM Few WHERE Id = ? ORDER BY 1",
       {{1, 2, 1}, {3, 4, 2}, {5, 5, 3}}},
      {u"SELECT Id FROM People WHERE Grp = ? INTERSECT SELECT Id FROM People WHERE Id > ? ORDER BY 1",
       {{0, 1}, {1, 2}, {0, 3}}},
      {u"SELECT Id FROM People WHERE Grp = ? EXCEPT SELECT Id FROM People WHERE Id > ? ORDER BY 1",
       {{0, 1}, {1, 2}, {0, 3}}},
      {u"SELECT Grp, RUNSUM(Id) FROM People WHERE Id > ? GROUP BY Grp ORDER BY Grp", {{0}, {2}, {4}}},
      {u"SELECT Id, RUNSUM(Id) FROM People WHERE Id > ? GROUP BY Id ORDER BY Id", {{0}, {2}, {4}}},
      {u"SELECT Id FROM People WHERE Grp = ? UNION SELECT Id FROM People WHERE Id IN (?, ?) ORDER BY 1",
       {{0, 1, 3}, {1, 2, 4}, {0, 5, 5}}},
      {u"SELECT Id FROM People WHERE Grp = ? UNION ALL SELECT Id FROM Few WHERE Id NOT IN (?, ?) ORDER BY 1",
       {{0, 1, 3}, {1, 2, 4}, {0, 1, 2}}},
      {u"SELECT a.Id, b.Id FROM People a INNER JOIN People b ON b.Grp = a.Grp AND b.Id > ? "
       u"WHERE a.Id IN (?, ?) ORDER BY 1, 2",
       {{0, 1, 2}, {3, 4, 5}, {1, 1, 3}}},
      {u"SELECT a.Id, f.Id FROM People a INNER JOIN Few f ON f.Grp = a.Grp WHERE f.Id IN (?, ?) AND a.Id > ? "
       u"ORDER BY 1, 2",
       {{1, 2, 0}, {2, 2, 2}, {1, 1, 3}}},
      {u"SELECT a.Id, f.Id FROM People a, Few f WHERE f.Grp = a.Grp AND f.Id = ? AND NOT (a.Id IN (?, ?)) "
       u"ORDER BY 1, 2",
       {{1, 1, 3}, {2, 2, 4}, {1, 5, 5}}},
      {u"SELECT d.Id FROM (SELECT Id FROM People WHERE Id IN (?, ?)) AS d ORDER BY d.Id", {{1, 2}, {3, 4}, {5, 5}}},
      {u"SELECT d.Id FROM (SELECT Id FROM People WHERE Id NOT IN (?, ?) AND Grp = ?) AS d ORDER BY d.Id",
       {{1, 2, 1}, {3, 4, 0}, {5, 5, 1}}},
      {u"SELECT Id FROM Odd WHERE Id NOT IN (?, ?) ORDER BY Id", {{1, 2}, {3, 4}, {5, 5}}},
      {u"SELECT p.Id, (SELECT COUNT(*) FROM People q WHERE q.Grp = p.Grp AND q.Id < ?) FROM People p ORDER BY p.Id",
       {{2}, {4}, {6}}},
      {u"SELECT p.Id, (SELECT MAX(q.Id) FROM People q WHERE q.Id IN (?, ?) AND q.Grp = p.Grp) FROM People p "
       u"ORDER BY p.Id",
       {{1, 2}, {3, 4}, {5, 5}}},
      {u"SELECT Grp, COUNT(*) FROM People GROUP BY Grp HAVING COUNT(*) IN (?, ?) ORDER BY Grp",
       {{2, 9}, {3, 9}, {1, 2}}},
      {u"SELECT Id FROM People WHERE NOT (Id = ? OR Id = ?) ORDER BY Id", {{1, 2}, {3, 4}, {5, 5}}},
      {u"SELECT Id FROM People WHERE NOT (Id > ? AND Grp IN (?, ?)) ORDER BY Id", {{1, 0, 0}, {2, 1, 1}, {0, 0, 1}}},
      {u"SELECT Id FROM People WHERE Id IN (?, ?) AND EXISTS (SELECT Id FROM People q WHERE q.Id IN (?, ?) "
       u"AND q.Grp = People.Grp) ORDER BY Id",
       {{1, 2, 3, 3}, {1, 2, 4, 4}, {3, 4, 5, 2}}},
      {u"SELECT Id FROM People WHERE ? = Id OR Id IN (?, ?) ORDER BY Id", {{1, 2, 3}, {4, 5, 5}, {9, 9, 9}}},
      {u"SELECT Id FROM People WHERE Id BETWEEN ? AND ? AND NOT (Grp IN (?)) ORDER BY Id",
       {{1, 4, 0}, {2, 5, 1}, {1, 5, 2}}},
  };
  for (bool Live : {false, true}) {
    for (const auto& Case : Cases) {
      TNOXLocalStatementManager& Query = Prepare(Case.Sql);
      Query.SetWantLiveResult(Live);
      for (size_t Run = 0; Run < Case.Runs.size(); ++Run) {
        std::unique_ptr<TNOXLocalStatementManager> Fresh(&Prepare(Case.Sql));
        Fresh->SetWantLiveResult(Live);
        for (size_t i = 0; i < Case.Runs[Run].size(); ++i) {
          Query.ParamValues()[int32_t(i)].SetAsInteger(Case.Runs[Run][i]);
          Fresh->ParamValues()[int32_t(i)].SetAsInteger(Case.Runs[Run][i]);
        }
        const TStmtRows Expected = RunRows(*Fresh);
        EXPECT_EQ(RunRows(Query), Expected) << ToUtf8(Case.Sql) << " run " << Run << " live " << Live;
      }
    }
  }
}

TEST_F(TStatementManagerTest, AParameterTypeChangedBetweenRunsIsTakenUp) {
  TNOXLocalStatementManager& Query = Prepare(u"SELECT Id FROM People WHERE Id = ?");
  TNOXParamValue& Param = Query.ParamValues().Param(0);
  Param.SetDataType(dtInteger);
  Param.SetAsInteger(3);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"3"}));
  Param.SetDataType(dtBigInt);
  Param.SetAsLargeInt(4);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"4"}));
  TNOXExprToken* Reference = FirstParamReference(Query);
  ASSERT_NE(Reference, nullptr);
  ASSERT_NE(Reference->Value(), nullptr);
  EXPECT_EQ(Reference->Value()->DataType(), dtBigInt);
}

// One prepared INSERT run for many rows in key order (the index searches' last-key-first path): a
// case-insensitive primary key and a descending plain index take every row, a parameter's type
// changed halfway is taken up, keys equal to the last one or a middle one under the collation (other
// case, a trailing blank) are refused as duplicates, and the statement goes on after the refusal.
TEST_F(TStatementManagerTest, APreparedInsertInKeyOrderKeepsItsIndexesAndRefusesEqualKeys) {
  for (StringView Sql : {StringView(u"CREATE TABLE k (Name VARCHAR(10) COLLATE UNI_CI, n INTEGER, PRIMARY KEY (Name))"),
                         StringView(u"CREATE INDEX kn ON k (n DESC)")})
    EXPECT_EQ(Prepare(Sql).Execute(), nullptr) << ToUtf8(Sql);
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO k VALUES (?, ?)");
  ASSERT_EQ(Insert.ParamValues().Count(), 2);
  TNOXParamValue& Name = Insert.ParamValues().Param(0);
  TNOXParamValue& Number = Insert.ParamValues().Param(1);
  auto Run = [&](StringView Text, int32_t N) {
    Name.SetAsString(String(Text));
    if (Number.DataType() == dtBigInt) Number.SetAsLargeInt(N);
    else Number.SetAsInteger(N);
    EXPECT_EQ(Insert.Execute(), nullptr);
  };
  auto KeyOf = [](int32_t i) { return u"k" + String(4 - IntegerToStr(i).size(), u'0') + IntegerToStr(i); };
  for (int32_t i = 0; i < 60; ++i) {
    if (i == 30) Number.SetDataType(dtBigInt);
    Run(KeyOf(i), 1000 - i);
  }
  EXPECT_EQ(Name.AsString(), u"k0059") << "an INOUT parameter reads back its own value";
  for (StringView Twin : {StringView(u"K0059 "), StringView(u"K0030")}) {
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { Run(Twin, 1); }, &Message), ErrConstraint) << ToUtf8(Twin);
    EXPECT_NE(Message.find(u"Duplicate key"), String::npos) << ToUtf8(Message);
  }
  Run(u"k0060", 940);
  EXPECT_EQ(RunRows(Prepare(u"SELECT COUNT(*), MIN(Name), MAX(Name) FROM k")), (TStmtRows{u"61|k0000|k0060"}));
  EXPECT_EQ(RunRows(Prepare(u"SELECT Name FROM k WHERE Name = 'K0059'")), (TStmtRows{u"k0059"}));
  EXPECT_EQ(RunRows(Prepare(u"SELECT Name FROM k WHERE n IN (940, 970, 1) ORDER BY Name")), (TStmtRows{u"k0030", u"k0060"}));
}

// A prepared INSERT whose VALUES name no column of the target skips reading the target's first
// row on each run; one whose VALUES name a column reads that row afresh on each run. Either way
// its kept cursor sees another session's commits between runs (a row it added, its key refused;
// a change of the first row), holds the table against the other session's ALTER, and lets it go
// with the statement.
TEST_F(TStatementManagerTest, APreparedInsertSeesOtherSessionsCommitsWhetherItReadsTheTargetOrNot) {
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  struct TCase {
    const char16_t* Sql;
    bool ReadsFirstRow;
  };
  for (const TCase& Case : {TCase{u"INSERT INTO Kept (Id, Val) VALUES (?, ?)", false},
                            TCase{u"INSERT INTO Kept (Id, Val) VALUES (?, Val + ?)", true}}) {
    SCOPED_TRACE(ToUtf8(Case.Sql));
    RunStatement(*Database, u"CREATE TABLE Kept (Id INTEGER PRIMARY KEY, Val INTEGER)");
    RunStatement(*Database, u"INSERT INTO Kept VALUES (1, 10)");
    auto* Insert = &Prepare(Case.Sql);
    auto Put = [&](int32_t Id, int32_t Val) {
      Insert->ParamValues().Param(0).SetAsInteger(Id);
      Insert->ParamValues().Param(1).SetAsInteger(Val);
      Insert->Execute();
    };
    // The stored value for parameter Val while the first row holds First.
    auto Stored = [&](int32_t First, int32_t Val) {
      return IntegerToStr(Case.ReadsFirstRow ? First + Val : Val);
    };
    Put(2, 1);
    RunStatement(Other, u"INSERT INTO Kept VALUES (3, 30)");
    RunStatement(Other, u"UPDATE Kept SET Val = 15 WHERE Id = 1");
    EXPECT_EQ(ErrorCodeOf([&] { Put(3, 2); }), ErrConstraint) << "the other session's key is seen";
    Insert->SetWantExecutionPlan(true);
    Put(4, 3);
    EXPECT_NE(Insert->ExecutionPlan().find(u"Kept: 3 rows"), String::npos) << "the plan counts the other's row";
    EXPECT_EQ(ErrorCodeOf([&] { RunStatement(Other, u"ALTER TABLE Kept ADD COLUMN Note VARCHAR(5)"); }), ErrLock)
        << "the prepared statement's cursor holds the table";
    RunStatement(Other, u"UPDATE Kept SET Val = 20 WHERE Id = 1");
    Put(5, 4);
    std::unique_ptr<TNOXLocalStatementManager> Select(&Prepare(u"SELECT Id, Val FROM Kept ORDER BY Id"));
    EXPECT_EQ(RunRows(*Select), (TStmtRows{u"1|20", u"2|" + Stored(10, 1), u"3|30", u"4|" + Stored(15, 3),
                                           u"5|" + Stored(20, 4)}));
    Select.reset();
    delete Insert;
    RunStatement(Other, u"DROP TABLE Kept");
  }
}

// A prepared INSERT puts a bare parameter into its column straight from the parameter's value:
// the caller's type for it, changed between runs, converts into the column as an evaluated value
// did (text into an integer, a float rounded into a Decimal of scale 2), a value the column
// refuses fails that run and stores nothing, and each INOUT parameter reads back the stored form.
TEST_F(TStatementManagerTest, APreparedInsertConvertsBareParametersOfTheCallersTypes) {
  RunStatement(*Database, u"CREATE TABLE Typed (Id INTEGER PRIMARY KEY, Price DECIMAL(9,2))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Typed VALUES (?, ?)");
  TNOXParamValue& Id = Insert.ParamValues().Param(0);
  TNOXParamValue& Price = Insert.ParamValues().Param(1);
  Id.SetAsInteger(1);
  Price.SetAsString(u"1.25");
  Insert.Execute();
  Id.SetDataType(dtChar);
  Id.SetAsString(u"2");
  Price.SetDataType(dtFloat);
  Price.SetAsDouble(2.006);
  Insert.Execute();
  EXPECT_EQ(Id.AsString(), u"2");
  EXPECT_DOUBLE_EQ(Price.AsDouble(), 2.01) << "the stored, rounded price is read back";
  Id.SetAsString(u"three");
  EXPECT_NE(ErrorCodeOf([&] { Insert.Execute(); }), 0);
  Id.SetDataType(dtInteger);
  Id.SetAsInteger(4);
  Price.SetNull(true);
  Insert.Execute();
  EXPECT_TRUE(Price.Null());
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Price FROM Typed ORDER BY Id")), (TStmtRows{u"1|1.25", u"2|2.01", u"4|-"}));
}

// A prepared INSERT of VarChar parameters whose caller gave them a longer length than their
// columns: each INOUT parameter reads back the characters its row keeps (a VarChar cut to its
// length where only blanks go, a fixed Char padded or cut), and keeps its own text where the row
// holds it whole (a surrogate pair counts as two characters).
TEST_F(TStatementManagerTest, APreparedInsertReadsBackTheTextItsRowKeeps) {
  RunStatement(*Database, u"CREATE TABLE Texts (Id INTEGER PRIMARY KEY, Short VARCHAR(3), Fixed CHAR(4))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Texts VALUES (?, ?, ?)");
  TNOXParamValue& Id = Insert.ParamValues().Param(0);
  TNOXParamValue& Short = Insert.ParamValues().Param(1);
  TNOXParamValue& Fixed = Insert.ParamValues().Param(2);
  Short.SetLength(10);
  // The caller's VarChar for the fixed column: the row pads what it stores.
  Fixed.SetSubType(0);
  Fixed.SetLength(10);
  struct TCase {
    const char16_t* Short;
    const char16_t* ShortReadBack;
    const char16_t* Fixed;
    const char16_t* FixedReadBack;
  };
  const TCase Cases[] = {{u"abc", u"abc", u"wxyz", u"wxyz"}, {u"ab   ", u"ab ", u"ab", u"ab  "},
                         {u"xyz ", u"xyz", u"", u"    "},     {u"", u"", u"q    ", u"q   "},
                         {u"de", u"de", u"rstu", u"rstu"},
                         {u"a\U0001F600", u"a\U0001F600", u"\U0001F600", u"\U0001F600  "}};
  int32_t Key = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Short) + "/" + ToUtf8(Case.Fixed));
    Id.SetAsInteger(++Key);
    Short.SetAsString(Case.Short);
    Fixed.SetAsString(Case.Fixed);
    Insert.Execute();
    EXPECT_EQ(Short.AsString(), Case.ShortReadBack);
    EXPECT_EQ(Fixed.AsString(), Case.FixedReadBack);
  }
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Short || '.', Fixed || '.' FROM Texts ORDER BY Id")),
            (TStmtRows{u"1|abc.|wxyz.", u"2|ab .|ab  .", u"3|xyz.|    .", u"4|.|q   .", u"5|de.|rstu.",
                        u"6|a\U0001F600.|\U0001F600  ."}));
}

// A prepared INSERT of INOUT parameters decides at prepare whether its rows keep the values as given
// (no trigger, identity or generated column) and then reads nothing back. Its cursor holds the table
// against a new trigger or default while its executor lives; once the database's prepared objects
// are reset the DDL goes in, and the next run prepares anew: the trigger's value and the default
// reach the parameters.
TEST_F(TStatementManagerTest, APreparedInsertReadsBackWhatADefinitionMadeBetweenRunsChanges) {
  RunStatement(*Database, u"CREATE TABLE Given (Id INTEGER PRIMARY KEY, Amount INTEGER, Note VARCHAR(5))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Given VALUES (?, ?, ?)");
  TNOXParamValues& Params = Insert.ParamValues();
  // Runs the INSERT and answers the Amount and Note parameters as read back.
  auto Put = [&](int32_t Id, bool NullNote) {
    Params.Param(0).SetAsInteger(Id);
    Params.Param(1).SetAsInteger(Id);
    if (NullNote) Params.Param(2).SetNull(true);
    else Params.Param(2).SetAsString(u"n");
    Insert.Execute();
    return IntegerToStr(Params.Param(1).AsInteger()) + u"|" + (Params.Param(2).Null() ? u"-" : Params.Param(2).AsString());
  };
  const auto Define = [&](StringView Sql) {
    EXPECT_EQ(ErrorCodeOf([&] { RunStatement(*Database, Sql); }), ErrLock) << "the statement holds the table";
    Database->ResetPreparedObjects();
    RunStatement(*Database, Sql);
  };
  EXPECT_EQ(Put(1, false), u"1|n");
  Define(u"CREATE TRIGGER Raise BEFORE INSERT ON Given BEGIN SET NewRow.Amount = NewRow.Amount * 100; END");
  EXPECT_EQ(Put(2, false), u"200|n") << "the new trigger's value";
  Define(u"DROP TRIGGER Raise FROM Given");
  EXPECT_EQ(Put(3, true), u"3|-");
  Define(u"ALTER TABLE Given ALTER COLUMN Note SET 'dflt'");
  EXPECT_EQ(Put(4, true), u"4|dflt") << "the new default fills the NULL";
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Amount, Note FROM Given ORDER BY Id")),
            (TStmtRows{u"1|1|n", u"2|200|n", u"3|3|-", u"4|4|dflt"}));
}

// A prepared INSERT of bare parameters between runs of which another process commits: a key it
// added is refused, a parent row it deleted fails the foreign key, the keys of the rows it deleted
// go in again, identities and defaults go on from the rows it wrote, and a table it emptied takes
// the keys it held again. Once with a plan, whose row count the run reads after bringing the table
// up to date first, and once without, where the insert's own change check is the only one.
TEST_F(TStatementManagerTest, APreparedInsertSeesAnotherProcesssCommitsBetweenRuns) {
  for (const bool WantPlan : {true, false}) {
    SCOPED_TRACE(WantPlan ? "with a plan" : "without a plan");
    // The run's own tables: the names with a suffix of the run.
    const String Suffix = WantPlan ? u"P" : u"N";
    const auto Sql = [&Suffix](StringView Text) {
      String Named(Text);
      for (const StringView Name : {StringView(u"Kid"), StringView(u"Parent")})
        for (size_t At = Named.find(Name); At != String::npos; At = Named.find(Name, At + Name.size() + Suffix.size()))
          Named.insert(At + Name.size(), Suffix);
      return Named;
    };
    RunStatement(*Database, Sql(u"CREATE TABLE Parent (Id INTEGER PRIMARY KEY)"));
    RunStatement(*Database, Sql(u"INSERT INTO Parent VALUES (1), (2)"));
    RunStatement(*Database, Sql(u"CREATE TABLE Kid (Seq INTEGER GENERATED ALWAYS AS IDENTITY, Id INTEGER PRIMARY KEY, "
                                u"Parent INTEGER, Note VARCHAR(5) DEFAULT 'z', FOREIGN KEY (Parent) REFERENCES Parent (Id))"));
    TNOXLocalStatementManager& Insert = Prepare(Sql(u"INSERT INTO Kid (Id, Parent) VALUES (?, ?)"));
    Insert.SetWantExecutionPlan(WantPlan);
    auto Put = [&](int32_t Id, int32_t Parent) {
      Insert.ParamValues().Param(0).SetAsInteger(Id);
      Insert.ParamValues().Param(1).SetAsInteger(Parent);
      return ErrorCodeOf([&] { Insert.Execute(); });
    };
    // Runs Sql in another process, each statement on its own; 0 when every one succeeded.
    auto Elsewhere = [&](std::initializer_list<const char16_t*> Texts) {
      const pid_t Child = fork();
      if (Child == 0) {
        int Code = 0;
        try {
          auto Session = OtherAdminSession();
          TNOXLocalDatabaseManager& Other = OpenDatabase(*Session, u"d");
          for (const char16_t* Text : Texts) {
            ++Code;
            RunStatement(Other, Sql(Text));
          }
          Code = 0;
        } catch (...) {
        }
        _exit(Code);
      }
      int Status = 0;
      if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) return -1;
      return WEXITSTATUS(Status);
    };
    EXPECT_EQ(Put(1, 1), 0);
    ASSERT_EQ(Elsewhere({u"INSERT INTO Kid (Id, Parent) VALUES (2, 1)", u"DELETE FROM Parent WHERE Id = 2"}), 0);
    EXPECT_EQ(Put(2, 1), ErrConstraint) << "the other process's key";
    EXPECT_EQ(Put(3, 2), ErrConstraint) << "the parent the other process deleted";
    EXPECT_EQ(Put(3, 1), 0);
    ASSERT_EQ(Elsewhere({u"DELETE FROM Kid WHERE Id < 3"}), 0);
    EXPECT_EQ(Put(1, 1), 0);
    if (WantPlan) {
      EXPECT_NE(Insert.ExecutionPlan().find(Sql(u"Kid: 1 rows")), String::npos) << ToUtf8(Insert.ExecutionPlan());
    }
    ASSERT_EQ(Elsewhere({u"DELETE FROM Kid", u"INSERT INTO Kid (Id, Parent, Note) VALUES (7, 1, 'x')"}), 0);
    EXPECT_EQ(Put(7, 1), ErrConstraint);
    EXPECT_EQ(Put(3, 1), 0);
    EXPECT_EQ(RunRows(Prepare(Sql(u"SELECT Seq, Id, Parent, Note FROM Kid ORDER BY Seq"))),
              (TStmtRows{u"5|7|1|x", u"6|3|1|z"}));
    ASSERT_EQ(Elsewhere({u"EMPTY TABLE Kid"}), 0);
    EXPECT_EQ(Put(7, 1), 0);
    EXPECT_EQ(Put(7, 1), ErrConstraint);
    EXPECT_EQ(RunRows(Prepare(Sql(u"SELECT Id, Parent, Note FROM Kid"))), (TStmtRows{u"7|1|z"}));
  }
}

// The INOUT read-back of a prepared INSERT leaves a parameter as it is only where the row stored
// its value as given: a BEFORE trigger's changes, a column default for a NULL and a Decimal of a
// finer scale than its column's come back into the parameters; a plain table gives each parameter
// its own value back, a NULL included.
TEST_F(TStatementManagerTest, APreparedInsertReadsBackWhatTheRowStored) {
  RunStatement(*Database, u"CREATE TABLE Plain (Id INTEGER PRIMARY KEY, Note VARCHAR(8), Amount DECIMAL(9,2))");
  RunStatement(*Database, u"CREATE TABLE Dflt (Id INTEGER PRIMARY KEY, Note VARCHAR(8) DEFAULT 'dflt', "
                          u"Amount DECIMAL(9,2))");
  RunStatement(*Database, u"CREATE TABLE Trig (Id INTEGER PRIMARY KEY, Note VARCHAR(8), Amount DECIMAL(9,2))");
  RunStatement(*Database, u"CREATE TRIGGER shift BEFORE INSERT ON Trig BEGIN SET NewRow.Amount = NewRow.Amount + 1; "
                          u"SET NewRow.Note = 'trig'; END");
  struct TCase {
    const char16_t* Table;
    bool NullNote;
    int32_t AmountScale;  // the caller's scale for the Amount parameter; 0 keeps the column's
    const char16_t* Note;
    int64_t Amount;  // in ten-thousandths
  };
  for (const TCase& Case : {TCase{u"Plain", false, 0, u"abc", 12500}, TCase{u"Plain", true, 0, u"-", 12500},
                            TCase{u"Plain", false, 4, u"abc", 12300}, TCase{u"Dflt", true, 0, u"dflt", 12500},
                            TCase{u"Dflt", false, 0, u"abc", 12500}, TCase{u"Trig", false, 0, u"trig", 22500}}) {
    SCOPED_TRACE(ToUtf8(String(Case.Table)) + (Case.NullNote ? " NULL" : "") + " scale " + std::to_string(Case.AmountScale));
    TNOXLocalStatementManager& Insert = Prepare(String(u"INSERT INTO ") + Case.Table + u" VALUES (?, ?, ?)");
    TNOXParamValues& Params = Insert.ParamValues();
    for (const int32_t Id : {1, 2}) {
      Params.Param(0).SetAsInteger(Id);
      if (Case.NullNote) Params.Param(1).SetNull(true);
      else Params.Param(1).SetAsString(u"abc");
      if (Case.AmountScale != 0) Params.Param(2).SetScale(Case.AmountScale);
      Params.Param(2).SetAsCurrency(Case.AmountScale != 0 ? 12345 : 12500);
      Insert.Execute();
      EXPECT_EQ(Params.Param(0).AsInteger(), Id);
      EXPECT_EQ(Params.Param(1).Null() ? String(u"-") : Params.Param(1).AsString(), Case.Note);
      EXPECT_EQ(Params.Param(2).AsCurrency(), Case.Amount);
    }
    RunStatement(*Database, String(u"DELETE FROM ") + Case.Table);
  }
}

// The INOUT read-back of a prepared INSERT for each kind of value the row may store in a form of
// its own (a fixed CHAR padded, a VARCHAR with trailing blanks or longer than its column, a
// Boolean, date, time, timestamp, float and Decimal, a NULL): each parameter ends as the row holds it,
// and a value the column refuses stores nothing.
TEST_F(TStatementManagerTest, APreparedInsertReadsBackEachKindOfValueAsTheRowHoldsIt) {
  RunStatement(*Database, u"CREATE TABLE Kinds (Id INTEGER PRIMARY KEY, B BOOLEAN, D DATE, T TIME, S TIMESTAMP, "
                          u"F FLOAT, C CHAR(4), V VARCHAR(4), M DECIMAL(9,2))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  TNOXParamValues& Params = Insert.ParamValues();
  struct TCase {
    int32_t Param;
    int32_t CallersLength;  // a VARCHAR of this length set by the caller; 0 keeps the prepared type
    const char16_t* Value;  // nullptr: NULL
  };
  int32_t Id = 0;
  for (const TCase& Case : {TCase{6, 0, u"ab"}, TCase{7, 0, u"ab  "}, TCase{7, 10, u"abcdef"},
                            TCase{1, 0, u"False"}, TCase{2, 0, u"2026-12-15"}, TCase{3, 0, u"10:11:12.345"},
                            TCase{4, 0, u"2026-12-15 10:11:12.345"}, TCase{5, 0, u"1.0625"}, TCase{8, 0, u"-3.5"},
                            TCase{8, 0, nullptr}, TCase{6, 0, nullptr}}) {
    SCOPED_TRACE("parameter " + std::to_string(Case.Param) + " " + (Case.Value ? ToUtf8(Case.Value) : "NULL"));
    Params.Param(0).SetAsInteger(++Id);
    const char16_t* Plain[] = {u"True", u"2026-01-02", u"01:02:03", u"2026-01-02 01:02:03", u"2.5", u"wxyz", u"v",
                               u"1.25"};
    for (int32_t i = 1; i < Params.Count(); ++i) Params.Param(i).SetAsString(Plain[i - 1]);
    TNOXParamValue& Param = Params.Param(Case.Param);
    if (Case.CallersLength != 0) {
      Param.SetDataType(dtChar);
      Param.SetLength(Case.CallersLength);
    }
    if (Case.Value) Param.SetAsString(Case.Value);
    else Param.SetNull(true);
    const String Select = u"SELECT * FROM Kinds WHERE Id = " + IntegerToStr(Id);
    if (ErrorCodeOf([&] { Insert.Execute(); }) != 0) {
      EXPECT_EQ(RunRows(Prepare(Select)), TStmtRows{}) << "a refused value stores nothing";
    } else {
      String Returned;
      for (int32_t i = 0; i < Params.Count(); ++i)
        Returned += (i ? u"|" : u"") + (Params.Param(i).Null() ? String(u"-") : Params.Param(i).AsString());
      EXPECT_EQ(RunRows(Prepare(Select)), (TStmtRows{Returned}));
    }
    if (Case.CallersLength != 0) Param.SetLength(4);
  }
}

// A prepared INSERT whose column list names a column twice: the INOUT read-back gives both
// parameters what the row stored, as for any other column.
TEST_F(TStatementManagerTest, APreparedInsertNamingAColumnTwiceReadsTheStoredValueIntoBoth) {
  RunStatement(*Database, u"CREATE TABLE Twice (Id INTEGER PRIMARY KEY, A INTEGER)");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Twice (Id, A, A) VALUES (?, ?, ?)");
  TNOXParamValues& Params = Insert.ParamValues();
  Params.Param(0).SetAsInteger(1);
  Params.Param(1).SetAsInteger(5);
  Params.Param(2).SetAsInteger(7);
  Insert.Execute();
  const TStmtRows Stored = RunRows(Prepare(u"SELECT A FROM Twice"));
  ASSERT_EQ(Stored.size(), 1u);
  EXPECT_EQ(Params.Param(1).AsString(), Stored[0]);
  EXPECT_EQ(Params.Param(2).AsString(), Stored[0]);
}

// A prepared INSERT without a plan (its run does not bring the open target up to date; the insert's
// own change check does) between runs of which another session tries to add a trigger (the kept
// cursor holds the table), empties the table and inserts a key, and its own transaction rolls
// back: the emptied keys go in again, the other session's key is refused and the rolled-back key
// goes in again.
TEST_F(TStatementManagerTest, APreparedInsertWithoutAPlanMeetsAnotherSessionsTriggerEmptyAndKey) {
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  RunStatement(*Database, u"CREATE TABLE Late (Id INTEGER PRIMARY KEY, Note VARCHAR(8), Amount DECIMAL(9,2))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Late VALUES (?, ?, ?)");
  TNOXParamValues& Params = Insert.ParamValues();
  auto Put = [&](int32_t Id) {
    Params.Param(0).SetAsInteger(Id);
    Params.Param(1).SetAsString(u"n");
    Params.Param(2).SetAsCurrency(12500);
    return ErrorCodeOf([&] { Insert.Execute(); });
  };
  EXPECT_EQ(Put(1), 0);
  EXPECT_EQ(ErrorCodeOf([&] { RunStatement(Other, u"CREATE TRIGGER Bump BEFORE INSERT ON Late BEGIN END"); }), ErrLock)
      << "the prepared statement's cursor holds the table against a new trigger";
  EXPECT_EQ(Put(2), 0);
  RunStatement(Other, u"EMPTY TABLE Late");
  EXPECT_EQ(Put(1), 0) << "the emptied key goes in again";
  RunStatement(Other, u"INSERT INTO Late VALUES (5, 'o', 1)");
  EXPECT_EQ(Put(5), ErrConstraint) << "the other session's key";
  Database->StartTransaction({}, 0);
  EXPECT_EQ(Put(6), 0);
  Database->Rollback();
  EXPECT_EQ(Put(6), 0) << "the rolled-back key goes in again";
  EXPECT_EQ(Put(6), ErrConstraint);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Note, Amount FROM Late ORDER BY Id")),
            (TStmtRows{u"1|n|1.25", u"5|o|1", u"6|n|1.25"}));
}

// A prepared INSERT of parameters resets only the nodes that need it on each run, collected once
// per executor: a parameter's type changed between runs is still taken up by its reference, and
// after the executor is released, or the statement is prepared again with other text, the nodes
// are collected anew from the tree it has then.
TEST_F(TStatementManagerTest, APreparedInsertTakesUpParameterTypesAcrossReleasesAndNewText) {
  std::unique_ptr<TNOXStatementManager>(Database->PrepareStatement(u"CREATE TABLE Halves (Id INTEGER PRIMARY KEY, Val FLOAT)"))
      ->Execute();
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Halves VALUES (?, ? / 2)");
  // Runs the INSERT with the Id parameter at IdParam and the other of ValueType; the type the
  // other parameter's reference took.
  auto Put = [&](int32_t Id, int32_t IdParam, int32_t ValueType, int32_t Value) {
    TNOXParamValue& Param = Insert.ParamValues().Param(1 - IdParam);
    Insert.ParamValues().Param(IdParam).SetAsInteger(Id);
    Param.SetDataType(ValueType);
    if (ValueType == dtFloat) Param.SetAsDouble(Value);
    else Param.SetAsInteger(Value);
    Insert.Execute();
    // The VALUES row's references come in column-list order.
    std::vector<TNOXExprToken*> References;
    ForEachTreeNodePostOrder(Insert.Statement().Tokens(), [&](TNOXExprToken& Node) {
      if (Node.TokenType() == ttDYNPARAMREF) References.push_back(&Node);
    });
    const TNOXValue* Reference = References.size() == 2 ? References[1 - IdParam]->Value() : nullptr;
    return Reference != nullptr ? Reference->DataType() : -1;
  };
  EXPECT_EQ(Put(1, 0, dtInteger, 3), dtInteger);
  EXPECT_EQ(Put(2, 0, dtFloat, 3), dtFloat);
  Database->ResetPreparedObjects();
  EXPECT_EQ(Put(3, 0, dtFloat, 5), dtFloat);
  EXPECT_EQ(Put(4, 0, dtInteger, 5), dtInteger);
  Insert.Prepare(u"INSERT INTO Halves (Val, Id) VALUES (? / 4, ?)");
  EXPECT_EQ(Put(5, 1, dtFloat, 1), dtFloat);
  EXPECT_EQ(Put(6, 1, dtInteger, 1), dtInteger);
  EXPECT_EQ(Put(7, 1, dtFloat, 3), dtFloat);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Val FROM Halves ORDER BY Id")),
            (TStmtRows{u"1|1.5", u"2|1.5", u"3|2.5", u"4|2.5", u"5|0.25", u"6|0.25", u"7|0.75"}));
}

// One statement manager prepared again with text of another kind runs the new statement only:
// the INSERT executor of the old text (its tree gone with the text) is dropped, whatever the new
// text is, and a later INSERT text gets its reset nodes from its own tree.
TEST_F(TStatementManagerTest, AStatementPreparedAgainWithOtherKindOfTextRunsOnlyTheNewText) {
  std::unique_ptr<TNOXStatementManager>(Database->PrepareStatement(u"CREATE TABLE Redo (Id INTEGER PRIMARY KEY, Val INTEGER)"))
      ->Execute();
  TNOXLocalStatementManager& Statement = Prepare(u"INSERT INTO Redo VALUES (?, ?)");
  auto Put = [&](int32_t Id, int32_t Val) {
    Statement.ParamValues().Param(0).SetAsInteger(Id);
    Statement.ParamValues().Param(1).SetAsInteger(Val);
    return Statement.Execute();
  };
  Put(1, 10);
  Put(2, 20);
  Statement.Prepare(u"UPDATE Redo SET Val = ? WHERE Id = ?");
  EXPECT_EQ(Put(7, 2), nullptr);
  EXPECT_EQ(Statement.AffectedRowCount(), 1);
  Statement.Prepare(u"CREATE INDEX RedoVal ON Redo (Val)");
  EXPECT_EQ(Statement.Execute(), nullptr);
  Statement.Prepare(u"INSERT INTO Redo VALUES (?, ?)");
  Put(3, 30);
  Statement.Prepare(u"DELETE FROM Redo WHERE Id = ?");
  Statement.ParamValues().Param(0).SetAsInteger(1);
  EXPECT_EQ(Statement.Execute(), nullptr);
  EXPECT_EQ(Statement.AffectedRowCount(), 1);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Val FROM Redo ORDER BY Id")), (TStmtRows{u"2|7", u"3|30"}));
  EXPECT_NE(Database->Catalog().DefaultSchema()->Tables().FindByName(u"Redo", true), nullptr);
}

// A prepared INSERT of parameters run inside a transaction that is rolled back, then again after
// another session's commit put a row with the rolled-back key: its kept cursor sees the commit
// (the key refused), the plan counts the committed rows only, and its own later rows stay.
TEST_F(TStatementManagerTest, APreparedInsertRunAgainAfterARollbackAndAnotherSessionsCommit) {
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  RunStatement(*Database, u"CREATE TABLE Back (Id INTEGER PRIMARY KEY, Val INTEGER)");
  RunStatement(*Database, u"INSERT INTO Back VALUES (1, 10)");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Back VALUES (?, ? * 2)");
  Insert.SetWantExecutionPlan(true);
  auto Put = [&](int32_t Id, int32_t Val) {
    Insert.ParamValues().Param(0).SetAsInteger(Id);
    Insert.ParamValues().Param(1).SetAsInteger(Val);
    Insert.Execute();
  };
  Database->StartTransaction({}, 0);
  Put(2, 1);
  Put(3, 1);
  Database->Rollback();
  RunStatement(Other, u"INSERT INTO Back VALUES (2, 99)");
  EXPECT_EQ(ErrorCodeOf([&] { Put(2, 5); }), ErrConstraint) << "the other session's row is seen";
  Put(3, 6);
  EXPECT_NE(Insert.ExecutionPlan().find(u"Back: 2 rows"), String::npos) << ToUtf8(Insert.ExecutionPlan());
  Database->StartTransaction({}, 0);
  Put(4, 7);
  Database->Commit(true, false);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Val FROM Back ORDER BY Id")), (TStmtRows{u"1|10", u"2|99", u"3|12", u"4|14"}));
}

// A prepared INSERT of parameters (its cursor does not move to the rows it inserts) between
// changes its own trigger makes to another row of the table, NULLs and duplicates of a unique
// text key, a duplicate of the last key inserted refused mid-transaction, a rollback, and the
// INOUT read-back of each stored row.
TEST_F(TStatementManagerTest, APreparedInsertMeetsItsTriggerDuplicateKeysNullsAndARollback) {
  RunStatement(*Database, u"CREATE TABLE Stay (Id INTEGER PRIMARY KEY, Name VARCHAR(10) UNIQUE, Amount INTEGER)");
  RunStatement(*Database, u"CREATE INDEX StayByName ON Stay (Name DESC)");
  RunStatement(*Database, u"INSERT INTO Stay VALUES (100, 'z', 0)");
  RunStatement(*Database, u"CREATE TRIGGER Count AFTER INSERT ON Stay BEGIN "
                          u"EXECUTE IMMEDIATE 'UPDATE Stay SET Amount = Amount + 1 WHERE Id = 100'; END");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Stay (Id, Name, Amount) VALUES (?, ?, ?)");
  Insert.SetWantExecutionPlan(true);
  auto Put = [&](int32_t Id, const char16_t* Name) {
    Insert.ParamValues().Param(0).SetAsInteger(Id);
    if (Name != nullptr) Insert.ParamValues().Param(1).SetAsString(Name);
    else Insert.ParamValues().Param(1).SetNull(true);
    Insert.ParamValues().Param(2).SetAsInteger(Id * 10);
    Insert.Execute();
    // The INOUT parameters take the stored values back.
    EXPECT_EQ(Insert.ParamValues().Param(0).AsInteger(), Id);
    EXPECT_EQ(Insert.ParamValues().Param(1).Null(), Name == nullptr);
  };
  Database->StartTransaction({}, 0);
  Put(1, u"a");
  Put(2, nullptr);
  Put(3, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { Put(3, u"b"); }), ErrConstraint) << "the key inserted last";
  EXPECT_EQ(ErrorCodeOf([&] { Put(4, u"a"); }), ErrConstraint) << "a text key inserted before";
  Put(4, u"c");
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Amount FROM Stay WHERE Id IN (3, 4, 100) ORDER BY Id")),
            (TStmtRows{u"3|30", u"4|40", u"100|4"}));
  Database->Rollback();
  Put(3, u"b");
  EXPECT_NE(Insert.ExecutionPlan().find(u"Stay: 1 rows"), String::npos) << ToUtf8(Insert.ExecutionPlan());
  Put(2, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { Put(2, u"x"); }), ErrConstraint);
  Put(1, u"a");
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Name, Amount FROM Stay ORDER BY Id")),
            (TStmtRows{u"1|a|10", u"2|-|20", u"3|b|30", u"100|z|3"}));
  EXPECT_EQ(RunRows(Prepare(u"SELECT Name FROM Stay WHERE Name >= 'a' ORDER BY Name DESC")),
            (TStmtRows{u"z", u"b", u"a"}));
}

// A prepared UPDATE with parameters in SET and WHERE changes the rows of each run's values: a
// value set again, of another type, or NULL.
TEST_F(TStatementManagerTest, APreparedUpdateRunAgainUsesEachRunsParameterValues) {
  TNOXLocalStatementManager& Update = Prepare(u"UPDATE People SET Grp = ? + 10 WHERE Id = ?");
  auto Set = [&](std::function<void(TNOXParamValue&)> Grp, std::function<void(TNOXParamValue&)> Id) {
    Grp(Update.ParamValues().Param(0));
    Id(Update.ParamValues().Param(1));
    Update.Execute();
    return Update.AffectedRowCount();
  };
  EXPECT_EQ(Set([](TNOXParamValue& P) { P.SetAsInteger(1); }, [](TNOXParamValue& P) { P.SetAsInteger(1); }), 1);
  EXPECT_EQ(Set([](TNOXParamValue& P) { P.SetAsInteger(2); }, [](TNOXParamValue& P) { P.SetAsInteger(2); }), 1);
  EXPECT_EQ(Set([](TNOXParamValue& P) { P.SetDataType(dtFloat); P.SetAsDouble(3); },
                [](TNOXParamValue& P) { P.SetDataType(dtFloat); P.SetAsDouble(3); }), 1);
  EXPECT_EQ(Set([](TNOXParamValue& P) { P.SetNull(true); }, [](TNOXParamValue& P) { P.SetDataType(dtInteger); P.SetAsInteger(4); }), 1);
  EXPECT_EQ(Set([](TNOXParamValue& P) { P.SetDataType(dtInteger); P.SetAsInteger(9); }, [](TNOXParamValue& P) { P.SetNull(true); }), 0);
  EXPECT_EQ(RunRows(Prepare(u"SELECT Id, Grp FROM People ORDER BY Id")), (TStmtRows{u"1|11", u"2|12", u"3|13", u"4|-", u"5|1"}));
}

TEST_F(TStatementManagerTest, AnInListOfParametersTakesTheNewValuesOnEveryRun) {
  // Name has no index: every row is tested against the list.
  TNOXLocalStatementManager& Query = Prepare(u"SELECT Id FROM People WHERE Name IN (?, ?) ORDER BY Id");
  Query.ParamValues()[0].SetAsString(u"n5");
  Query.ParamValues()[1].SetAsString(u"n1");
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"1", u"5"}));
  Query.ParamValues()[0].SetAsString(u"n2");
  Query.ParamValues()[1].SetAsString(u"n4");
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"2", u"4"}));
}

// A parameter cast to a type takes that type, so that a text, a number or a NULL given for it runs
// (before, it stayed untyped and every value given was refused with 1011), in a WHERE condition
// and in an INSERT's values.
TEST_F(TStatementManagerTest, AParameterCastToATypeTakesValuesOfThatType) {
  RunStatement(*Database, u"CREATE TABLE Prices (Id INTEGER, Price DECIMAL(9,3))");
  TNOXLocalStatementManager& Insert = Prepare(u"INSERT INTO Prices (Id, Price) VALUES (?, CAST(? AS DECIMAL(9,3)))");
  TNOXLocalStatementManager& Query =
      Prepare(u"SELECT Id FROM Prices WHERE Price = CAST(? AS DECIMAL(9,3)) OR Id = CAST(? AS INTEGER) ORDER BY Id");
  const std::vector<std::function<void(TNOXParamValue&)>> Prices = {
      [](TNOXParamValue& Param) { Param.SetAsString(u"1.26"); },
      [](TNOXParamValue& Param) { Param.SetAsDouble(2.5); },
      [](TNOXParamValue& Param) { Param.SetAsInteger(3); },
  };
  for (size_t I = 0; I < Prices.size(); ++I) {
    Insert.ParamValues().Param(0).SetAsInteger(int32_t(I) + 1);
    Prices[I](Insert.ParamValues().Param(1));
    ASSERT_EQ(ErrorCodeOf([&] { std::unique_ptr<TNOXCursor>(Insert.Execute()); }), 0) << I;
  }
  for (const auto& [Price, Id, Expected] : {std::tuple{u"1.26", u"9", u"1"}, std::tuple{u"2.500", u"3", u"2|3"}}) {
    Query.ParamValues().Param(0).SetAsString(Price);
    Query.ParamValues().Param(1).SetAsString(Id);
    const std::vector<String> Rows = RunRows(Query);
    String Joined;
    for (const String& Row : Rows) Joined += (Joined.empty() ? u"" : u"|") + Row;
    EXPECT_EQ(Joined, Expected);
  }
}

// A parameter that a cast's format clause parses takes text, which the cast reads by that format
// (before, it took the target type and the text was refused with 1011 when given).
TEST_F(TStatementManagerTest, AParameterCastWithAFormatTakesTextInThatFormat) {
  RunStatement(*Database, u"CREATE TABLE Days (Id INTEGER, D DATE, Amount DECIMAL(9,2))");
  TNOXLocalStatementManager& Insert = Prepare(
      u"INSERT INTO Days (Id, D, Amount) VALUES (1, CAST(? AS DATE DATE FORMAT 'dd.mm.yyyy'), "
      u"CAST(? AS DECIMAL(9,2) DECIMAL CHAR ','))");
  ASSERT_EQ(ErrorCodeOf([&] {
              Insert.ParamValues().Param(0).SetAsString(u"31.12.2019");
              Insert.ParamValues().Param(1).SetAsString(u"2,50");
              std::unique_ptr<TNOXCursor>(Insert.Execute());
            }),
            0);
  TNOXLocalStatementManager& Query =
      Prepare(u"SELECT Id FROM Days WHERE D = CAST(? AS DATE DATE FORMAT 'dd.mm.yyyy') AND Amount = 2.5");
  Query.ParamValues().Param(0).SetAsString(u"31.12.2019");
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"1"}));
}

TEST_F(TStatementManagerTest, AReleasedResultLeavesTheStatementExecutableWithItsParameters) {
  TNOXLocalStatementManager& Query = Prepare(u"SELECT Id FROM People WHERE Grp = ?");
  TNOXParamValue& Param = Query.ParamValues().Param(0);
  Param.SetAsInteger(1);
  TNOXCursor* Cursor = Query.Execute();
  ASSERT_NE(Cursor, nullptr);
  const int32_t Handle = Cursor->Handle();
  Database->ResetPreparedObjects();
  EXPECT_FALSE(Database->Cursors().ObjectExists(Handle)) << "the result cursor was freed";
  ASSERT_EQ(&Query.ParamValues().Param(0), &Param) << "the caller's parameter outlives the release";
  Param.SetAsInteger(0);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"2", u"4"}));
}

TEST_F(TStatementManagerTest, APreparedLiveQueryRunAgainSeesTheNewValuesAndLaterChanges) {
  auto& Query = static_cast<TNOXLocalStatementManager&>(*Database->PrepareStatement(u"SELECT Id, Name FROM People WHERE Id = ?"));
  TNOXParamValue& Param = Query.ParamValues().Param(0);
  Param.SetAsInteger(3);
  TNOXLocalCursor* First = static_cast<TNOXLocalCursor*>(Query.Execute());
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(CursorRows(*First), (TStmtRows{u"3|n3|1"}));
  const int32_t Handle = First->Handle();
  delete First;
  EXPECT_FALSE(Database->Cursors().ObjectExists(Handle)) << "a freed cursor leaves the registry";
  // Changes made between the runs, through other cursors and statements.
  AddPerson(u"People", 6, u"n6", 0);
  TNOXStatementManager& Update = *Database->PrepareStatement(u"UPDATE People SET Name = 'x4' WHERE Id = 4");
  Update.Execute();
  for (auto [Id, Row] : {std::pair{4, u"4|x4|0"}, std::pair{6, u"6|n6|0"}, std::pair{3, u"3|n3|1"}}) {
    Param.SetAsInteger(Id);
    std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Query.Execute()));
    EXPECT_EQ(CursorRows(*Cursor), (TStmtRows{String(Row)}));
  }
  // A change rolled back between two runs is gone from the kept cursor's next result.
  Database->StartTransaction({}, -1);
  TNOXStatementManager& Rename = *Database->PrepareStatement(u"UPDATE People SET Name = 'r3' WHERE Id = 3");
  Rename.Execute();
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"3|r3|1"}));
  Database->Rollback();
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"3|n3|1"}));
  DeletePerson(u"People", 3);
  std::unique_ptr<TNOXLocalCursor> Held(static_cast<TNOXLocalCursor*>(Query.Execute()));
  EXPECT_EQ(CursorRows(*Held), TStmtRows{}) << "a deleted row is gone";
  // A cursor still held when the statement runs again is not shared: each reads its own rows.
  Param.SetAsInteger(2);
  std::unique_ptr<TNOXLocalCursor> Next(static_cast<TNOXLocalCursor*>(Query.Execute()));
  EXPECT_NE(Next.get(), Held.get());
  EXPECT_EQ(CursorRows(*Next), (TStmtRows{u"2|n2|0"}));
  Held.reset();
  EXPECT_EQ(CursorRows(*Next), (TStmtRows{u"2|n2|0"}));
  Next.reset();
  // After the database's reset of prepared objects the statement runs again.
  Database->ResetPreparedObjects();
  Param.SetAsInteger(5);
  EXPECT_EQ(RunRows(Query), (TStmtRows{u"5|n5|1"}));
}

TEST_F(TStatementManagerTest, ACursorItsOwnerChangedLeavesTheNextRunAsNew) {
  auto& Query = static_cast<TNOXLocalStatementManager&>(*Database->PrepareStatement(u"SELECT Id FROM People WHERE Grp = ?"));
  Query.ParamValues().Param(0).SetAsInteger(1);
  // Added last: in key order it comes first, in the rows' natural order last.
  AddPerson(u"People", -1, u"m1", 1);
  const std::vector<std::pair<const char*, std::function<void(TNOXLocalCursor&)>>> Changes = {
      {"user filter", [](TNOXLocalCursor& Cursor) { Cursor.ActivateFilter(Cursor.CreateFilter(u"Id > 2", false, false, false)); }},
      {"filter layer", [](TNOXLocalCursor& Cursor) { Cursor.PushFilterLayer(); }},
      {"active index", [](TNOXLocalCursor& Cursor) { Cursor.SetActiveIndex(1 - Cursor.GetActiveIndex()); }},
  };
  for (const auto& [Name, Change] : Changes) {
    TNOXLocalCursor* Changed = static_cast<TNOXLocalCursor*>(Query.Execute());
    Change(*Changed);
    delete Changed;
    std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Query.Execute()));
    EXPECT_EQ(CursorRows(*Cursor), (TStmtRows{u"-1|m1|1", u"1|n1|1", u"3|n3|1", u"5|n5|1"})) << Name;
  }
}

// Runs of a prepared query whose cursors were freed leave no use of its table behind once the
// statement is freed: the table closes, so another session can drop it and make a new one.
TEST_F(TStatementManagerTest, AFreedCursorLeavesItsTableToAnotherSessionsDDL) {
  RunStatement(*Database, u"CREATE TABLE Kept (Id INTEGER PRIMARY KEY, Val INTEGER)");
  RunStatement(*Database, u"INSERT INTO Kept VALUES (1, 10)");
  auto& Query = static_cast<TNOXLocalStatementManager&>(*Database->PrepareStatement(u"SELECT Id, Val FROM Kept WHERE Id = ?"));
  Query.ParamValues().Param(0).SetAsInteger(1);
  TNOXVirtualTableManager* Manager = nullptr;
  for (int32_t Runs = 0; Runs < 3; ++Runs) {
    std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Query.Execute()));
    Manager = Cursor->TableManager();
    EXPECT_EQ(CursorRows(*Cursor), (TStmtRows{u"1|10"}));
  }
  delete &Query;
  EXPECT_FALSE(Manager->Opened()) << "the table closes with its last cursor and statement";
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  RunStatement(Other, u"DROP TABLE Kept");
  RunStatement(Other, u"CREATE TABLE Kept (Id INTEGER PRIMARY KEY, Val INTEGER)");
  RunStatement(Other, u"INSERT INTO Kept VALUES (1, 20)");
  EXPECT_EQ(RunRows(*Database->PrepareStatement(u"SELECT Id, Val FROM Kept")), (TStmtRows{u"1|20"}));
}

// A prepared point query hands the cursor its owner freed out again with the new values. The kept
// cursor holds no use of its table and goes with the table's file managers: a forced close of the
// table (the close that DROP and ALTER run) or of the database frees it before them (the
// sanitizers see any read of freed ones); the next run reads the table afresh, and the database's
// close frees a statement that still keeps one.
TEST_F(TStatementManagerTest, AKeptCursorIsHandedOutAgainUntilItsTableOrDatabaseCloses) {
  RunStatement(*Database, u"CREATE TABLE Kept (Id INTEGER PRIMARY KEY, Val INTEGER)");
  RunStatement(*Database, u"INSERT INTO Kept VALUES (1, 10)");
  RunStatement(*Database, u"INSERT INTO Kept VALUES (2, 20)");
  for (const bool CloseDatabase : {false, true}) {
    std::unique_ptr<TNOXStatementManager> Query(Database->PrepareStatement(u"SELECT Id, Val FROM Kept WHERE Id = ?"));
    TNOXParamValue& Param = Query->ParamValues().Param(0);
    Param.SetAsInteger(1);
    TNOXCursor* First = Query->Execute();
    TNOXVirtualTableManager& Manager = *static_cast<TNOXLocalCursor*>(First)->TableManager();
    const int32_t Uses = Manager.UseCount();
    delete First;
    EXPECT_EQ(Manager.UseCount(), Uses - 1) << "the kept cursor gave its table use back";
    Param.SetAsInteger(2);
    std::unique_ptr<TNOXCursor> Again(Query->Execute());
    EXPECT_EQ(Again.get(), First) << "the freed cursor is handed out again";
    EXPECT_EQ(Manager.UseCount(), Uses) << "with the run's use only";
    EXPECT_EQ(CursorRows(static_cast<TNOXLocalCursor&>(*Again)), (TStmtRows{u"2|20"}));
    Again.reset();
    if (CloseDatabase) {
      // The close frees the statement (still registered) with its kept cursor.
      Database->Close(true);
      Query.release();
      Database = &OpenDatabase(*AdminSession, u"d");
      continue;
    }
    Manager.Close(true, true, true);
    EXPECT_FALSE(Manager.Opened());
    Param.SetAsInteger(1);
    EXPECT_EQ(RunRows(*Query), (TStmtRows{u"1|10"}));
    RunStatement(*Database, u"UPDATE Kept SET Val = 11 WHERE Id = 1");
    EXPECT_EQ(RunRows(*Query), (TStmtRows{u"1|11"}));
  }
  EXPECT_EQ(RunRows(*Database->PrepareStatement(u"SELECT Id, Val FROM Kept")), (TStmtRows{u"1|11", u"2|20"}));
}

// A prepared point query on a primary key over several index pages: the run's First starts where
// its key probe's walk ended. The result cursor's moves, and changes made between the run and its
// owner's next First (this session's, another session's commit), show what a descent would find.
TEST_F(TStatementManagerTest, APrimaryKeyPointQueryShowsItsRowAcrossMovesAndChanges) {
  RunStatement(*Database, u"CREATE TABLE Points (Id INTEGER PRIMARY KEY, Val INTEGER)");
  {
    std::unique_ptr<TNOXStatementManager> Insert(Database->PrepareStatement(u"INSERT INTO Points VALUES (?, ?)"));
    for (int32_t Id = 1; Id <= 3000; ++Id) {
      Insert->ParamValues().Param(0).SetAsInteger(Id);
      Insert->ParamValues().Param(1).SetAsInteger(Id * 10);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
  }
  std::unique_ptr<TNOXStatementManager> Query(Database->PrepareStatement(u"SELECT Id, Val FROM Points WHERE Id = ?"));
  auto Run = [&](int32_t Id) {
    Query->ParamValues().Param(0).SetAsInteger(Id);
    return std::unique_ptr<TNOXLocalCursor>(static_cast<TNOXLocalCursor*>(Query->Execute()));
  };
  // The first, a middle and the last key, and keys below and above every key.
  for (const int32_t Id : {1, 1500, 3000, 0, 3001}) {
    const TStmtRows Expected = Id >= 1 && Id <= 3000 ? TStmtRows{IntegerToStr(Id) + u"|" + IntegerToStr(Id * 10)} : TStmtRows{};
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(Id);
    EXPECT_EQ(CursorRows(*Cursor), Expected) << Id;
    EXPECT_EQ(CursorRows(*Cursor), Expected) << Id << ": First again after running off the end";
    Cursor->Last();
    Cursor->Prior();
    EXPECT_TRUE(Cursor->GetBoF()) << Id;
    EXPECT_EQ(CursorRows(*Cursor), Expected) << Id << ": First after Last and Prior";
  }
  {
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(1500);
    RunStatement(*Database, u"UPDATE Points SET Id = 4000 WHERE Id = 1500");
    EXPECT_EQ(CursorRows(*Cursor), TStmtRows{}) << "the key moved away";
    RunStatement(*Database, u"INSERT INTO Points VALUES (1500, 7)");
    EXPECT_EQ(CursorRows(*Cursor), (TStmtRows{u"1500|7"})) << "a new row took the key";
  }
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  {
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(1500);
    RunStatement(Other, u"DELETE FROM Points WHERE Id BETWEEN 1000 AND 2000");
    RunStatement(Other, u"INSERT INTO Points VALUES (1500, 8)");
    EXPECT_EQ(CursorRows(*Cursor), (TStmtRows{u"1500|8"})) << "another session's commits";
  }
  EXPECT_EQ(CursorRows(*Run(1500)), (TStmtRows{u"1500|8"}));
  EXPECT_EQ(CursorRows(*Run(1499)), TStmtRows{});
  EXPECT_EQ(CursorRows(*Run(2001)), (TStmtRows{u"2001|20010"}));
}

// A run whose filter fails on its parameter's value frees the cursor it was readying, a new one
// or the one kept from the last run: no cursor of that run keeps a use of the table, and the next
// run with a good value reads as before.
TEST_F(TStatementManagerTest, ARunWhoseFilterFailsLeavesNoCursorBehind) {
  RunStatement(*Database, u"CREATE TABLE Kept (Id INTEGER PRIMARY KEY, Val DOUBLE PRECISION)");
  RunStatement(*Database, u"INSERT INTO Kept VALUES (1, 1.0E308)");
  // Val * 10 overflows: the filter raises.
  std::unique_ptr<TNOXStatementManager> Query(Database->PrepareStatement(u"SELECT Id FROM Kept WHERE Val * ? >= 0"));
  TNOXParamValue& Param = Query->ParamValues().Param(0);
  Param.SetAsDouble(1);
  std::unique_ptr<TNOXLocalCursor> Cursor(static_cast<TNOXLocalCursor*>(Query->Execute()));
  TNOXVirtualTableManager& Manager = *Cursor->TableManager();
  Cursor.reset();
  const int32_t Uses = Manager.UseCount();
  for (const bool KeptBefore : {true, false}) {
    // A cursor still held makes the failing run build a new one.
    std::unique_ptr<TNOXCursor> Held(KeptBefore ? nullptr : Query->Execute());
    const int32_t Before = Manager.UseCount();
    Param.SetAsDouble(10);
    EXPECT_NE(ErrorCodeOf([&] { delete Query->Execute(); }), 0) << KeptBefore;
    EXPECT_EQ(Manager.UseCount(), Before) << "the failed run's cursor is freed, kept before: " << KeptBefore;
    Held.reset();
    Param.SetAsDouble(1);
    EXPECT_EQ(RunRows(*Query), (TStmtRows{u"1|1E+308"}));
    EXPECT_EQ(Manager.UseCount(), Uses);
  }
}

TEST_F(TStatementManagerTest, AnExplicitFreeRaisesItsFailureTheDestructorOnlyLogsIt) {
  // Every context the evaluator can hold is taken, so the release of the tree cannot push its own.
  auto* Explicit = &Prepare(u"SELECT Id FROM People");
  auto* Dropped = &Prepare(u"SELECT Name FROM People");
  const size_t EventsBefore = LoggedEvents(*AdminSession).size();
  TExhaustedContexts Exhausted(Evaluator());
  const int32_t Code = ErrorCodeOf([&] { Explicit->Free(); });
  EXPECT_NO_THROW(delete Dropped);
  Exhausted.Release();
  EXPECT_EQ(Code, 903);
  delete Explicit;
  ExpectTwoFreeFailuresLogged(*AdminSession, EventsBefore, fcFreeStatement);
  EXPECT_EQ(HandleCount(Database->StatementManagers()), 0) << "both left the database's registry";
}

}  // namespace
}  // namespace nox::test
