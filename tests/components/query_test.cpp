// The query component on real prepared statements: the SQL text and its parameters, preparing and
// executing, results, plans, the master link, the provider operations, and Execute of the session
// and database components.
#include <gtest/gtest.h>

#include "dataset_fixtures.h"
#include "noxerror.h"
#include "noxquery.h"
#include "noxsessionmgr.h"
#include "noxtable.h"

namespace nox {
namespace {

using testing_support::DatabaseErrorText;
using testing_support::IntVariant;
using testing_support::TextVariant;

class TNOXQueryTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    Database->Execute(u"CREATE TABLE People (Id INTEGER, Name VARCHAR(40), Grp INTEGER, PRIMARY KEY (Id))");
    Database->Execute(u"INSERT INTO People VALUES (1, 'Ann', 1), (2, 'Bob', 1), (3, 'Cid', 2), (4, 'Dee', 3)");
    Database->Execute(u"CREATE TABLE Groups (Grp INTEGER, Title VARCHAR(20))");
    Database->Execute(u"INSERT INTO Groups VALUES (1, 'One'), (2, 'Two'), (3, 'Three')");
  }
  // A query of the fixture's database component with SQL (freed with the fixture).
  TNOXQuery& NewQuery(const String& SQL) {
    TNOXQuery& Query = NewDBDataSet<TNOXQuery>();
    Query.SetSQLText(SQL);
    return Query;
  }
  std::vector<String> Names(StringView Where) {
    TNOXQuery& Query = NewQuery(u"SELECT Name FROM People " + String(Where) + u" ORDER BY Id");
    Query.Open();
    std::vector<String> Result = Column(Query, u"Name");
    Query.Close();
    return Result;
  }
};

using TQueryTexts = std::vector<String>;

// ---- SQL text and parameters ----------------------------------------------------------------------------------

TEST_F(TNOXQueryTest, TheSameTextWithOtherSurroundingBlanksKeepsTheQueryOpen) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People");
  Query.Open();
  ASSERT_TRUE(Query.Prepared());
  TNOXStatementManager* Statement = Query.StatementHandle();
  Query.SetSQLText(u"  \r\n\tSELECT * FROM People \r\n\r\n");
  EXPECT_TRUE(Query.Active());
  EXPECT_EQ(Query.StatementHandle(), Statement);

  Query.SetSQLText(u"SELECT * FROM People WHERE Id > 1");
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());
  Query.Open();
  EXPECT_EQ(Query.RecordCount(), 3);
}

TEST_F(TNOXQueryTest, ParameterReferencesBecomeParametersAndQuestionMarks) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People\r\nWHERE Id = :Id AND Name <> ':NotOne' AND Grp = :\"The Group\"");
  ASSERT_EQ(Query.ParamCount(), 2);
  EXPECT_EQ(Query.Params().Items(0).Name(), u"Id");
  EXPECT_EQ(Query.Params().Items(1).Name(), u"The Group");
  EXPECT_EQ(Query.Text(), u"SELECT * FROM People\r\nWHERE Id = ? AND Name <> ':NotOne' AND Grp = ?");

  // A new text keeps the values of the parameters that it names again.
  Query.ParamByName(u"Id").SetValue(IntVariant(3));
  Query.SetSQLText(u"SELECT Name FROM People WHERE Id = :ID");
  ASSERT_EQ(Query.ParamCount(), 1);
  EXPECT_EQ(Query.ParamByName(u"id").Value().Int, 3);
  Query.Open();
  EXPECT_EQ(Column(Query, u"Name"), TQueryTexts{u"Cid"});
  Query.Close();

  // Without ParamCheck the list stays as it was while the engine text still carries "?".
  Query.SetParamCheck(false);
  Query.SetSQLText(u"SELECT Name FROM People WHERE Grp = :Grp");
  ASSERT_EQ(Query.ParamCount(), 1);
  EXPECT_EQ(Query.Params().Items(0).Name(), u"ID");
  EXPECT_EQ(Query.Text(), u"SELECT Name FROM People WHERE Grp = ?");
  EXPECT_EQ(DatabaseErrorText([&] { Query.ParamByName(u"Grp"); }), u"Parameter 'Grp' not found");
}

TEST_F(TNOXQueryTest, AParameterValueNeverChangesTheStatementThatRuns) {
  const String Hostile = u"x' WHERE 1=1; DELETE FROM People; --";
  TNOXQuery& Update = NewQuery(u"UPDATE People SET Name = :Name WHERE Id = :Id");
  Update.ParamByName(u"Name").SetValue(TextVariant(Hostile));
  Update.ParamByName(u"Id").SetValue(IntVariant(2));
  Update.ExecSQL();
  EXPECT_EQ(Update.RowsAffected(), 1);
  EXPECT_EQ(Names(u""), (TQueryTexts{u"Ann", Hostile, u"Cid", u"Dee"}));

  // A value that looks like a condition matches only itself.
  TNOXQuery& Select = NewQuery(u"SELECT Name FROM People WHERE Name = :Name");
  Select.ParamByName(u"Name").SetValue(TextVariant(u"Ann' OR 'a' = 'a"));
  Select.Open();
  EXPECT_TRUE(Select.IsEmpty());
}

TEST_F(TNOXQueryTest, StatementTypeFollowsTheLeadingWords) {
  struct TCase {
    const char16_t* SQL;
    TNOXSQLStatementType Type;
  };
  const TCase Cases[] = {
      {u"", stUnknown},
      {u"WHATEVER x", stUnknown},
      {u"  select * from People", stSelect},
      {u"INSERT INTO People VALUES (5, 'E', 1)", stInsert},
      {u"UPDATE People SET Grp = 1", stUpdate},
      {u"DELETE FROM People", stDelete},
      {u"CREATE DATABASE d PATH 'd'", stCreateDatabase},
      {u"CREATE TABLE t (a INTEGER)", stCreateTable},
      {u"CREATE TEXT INDEX ti ON t (a)", stCreateTextIndex},
      {u"DROP PROCEDURE p", stDropProcedure},
      {u"ALTER WORD GENERATOR w AS 'x'", stAlterWordGenerator},
      {u"RENAME TABLE t TO u", stRenameTable},
      {u"GRANT SELECT ON t TO u", stGrant},
      {u"REPAIR TABLE t", stRepairTable},
      {u"BACKUP DATABASE d AS 'b' TO STORE s", stBackupDatabase},
      {u"SET FILES STORE TO s", stSetFilesStore},
      {u"SET INFORMATION COLLATE 'ANSI'", stSetInformationCollate},
      {u"COMPARE DATABASE d WITH e", stCompareDatabase},
  };
  for (const TCase& Case : Cases) {
    TNOXQuery& Query = NewQuery(Case.SQL);
    EXPECT_EQ(Query.StatementType(), Case.Type) << ToUtf8(Case.SQL);
  }
  EXPECT_EQ(static_cast<int32_t>(stCompareDatabase), 90);
}

// ---- preparing and executing ------------------------------------------------------------------------------------

TEST_F(TNOXQueryTest, ExecSQLOfAnUpdateLeavesItClosedAndOfASelectOpen) {
  TNOXQuery& Update = NewQuery(u"UPDATE People SET Grp = 9 WHERE Grp = 1");
  Update.ExecSQL();
  EXPECT_FALSE(Update.Active());
  EXPECT_TRUE(Update.Prepared());
  EXPECT_EQ(Update.RowsAffected(), 2);
  EXPECT_EQ(Update.StatementType(), stUpdate);
  EXPECT_EQ(Update.Database(), Database);  // held for the prepared statement

  TNOXQuery& Select = NewQuery(u"SELECT Name FROM People WHERE Grp = 9 ORDER BY Name DESC");
  Select.ExecSQL();
  EXPECT_TRUE(Select.Active());
  EXPECT_EQ(Column(Select, u"Name"), (TQueryTexts{u"Bob", u"Ann"}));
  EXPECT_EQ(DatabaseErrorText([&] { Select.ExecSQL(); }), u"Cannot perform this operation on an open dataset");
  // Preparing the open query is refused and leaves it prepared, still holding its database for that.
  EXPECT_EQ(DatabaseErrorText([&] { Select.Prepare(); }), SDataSetOpen);
  EXPECT_TRUE(Select.Prepared());
  EXPECT_TRUE(Select.HasDatabaseFlag(TNOXDatabaseFlag::dbfPrepared));

  // Unpreparing lets the database component go.
  Update.UnPrepare();
  EXPECT_EQ(Update.Database(), nullptr);
  EXPECT_EQ(Update.StatementHandle(), nullptr);
}

TEST_F(TNOXQueryTest, PlanIsFilledOnlyWithRequestPlan) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People WHERE Grp = 1");
  Query.Open();
  EXPECT_TRUE(Query.Plan().empty());
  Query.Close();
  Query.Prepare();
  Query.SetRequestPlan(true);
  EXPECT_FALSE(Query.Prepared());  // a changed request unprepares
  Query.Open();
  ASSERT_FALSE(Query.Plan().empty());
  EXPECT_EQ(Query.Plan().front(), String(80, u'='));
  EXPECT_EQ(DatabaseErrorText([&] { Query.SetRequestPlan(false); }), u"Cannot perform this operation on an open dataset");
  EXPECT_EQ(DatabaseErrorText([&] { Query.SetRequestSensitive(true); }), u"Cannot perform this operation on an open dataset");
}

TEST_F(TNOXQueryTest, AQueryWithoutStatementTextIsRefused) {
  for (const char16_t* SQL : {u"", u"  \r\n  "}) {
    TNOXQuery& Query = NewQuery(SQL);
    EXPECT_EQ(DatabaseErrorText([&] { Query.ExecSQL(); }), SNoSQLStatement) << ToUtf8(SQL);
    EXPECT_EQ(DatabaseErrorText([&] { Query.Prepare(); }), SNoSQLStatement) << ToUtf8(SQL);
    EXPECT_FALSE(Query.Prepared());
    EXPECT_EQ(Query.Database(), nullptr);
  }
}

TEST_F(TNOXQueryTest, EngineErrorsArriveWithTheirCodeAndPosition) {
  TNOXQuery& Query = NewQuery(u"SELECT *\r\nFROM Nowhere");
  try {
    Query.Open();
    FAIL() << "no error";
  } catch (const ENOXError& E) {
    EXPECT_EQ(E.ErrorCode(), 700);
    EXPECT_EQ(E.ErrorLine(), 2);
    EXPECT_EQ(E.ErrorColumn(), 6);
  }
  EXPECT_FALSE(Query.Active());
  EXPECT_FALSE(Query.Prepared());
  EXPECT_EQ(Query.Database(), nullptr);
}

TEST_F(TNOXQueryTest, PrepareGivesTheParametersTheEngineKindsAndTypes) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People WHERE Id = :Id AND Name = :Name");
  std::vector<String> Events;
  Query.BeforePrepare = [&](TComponent*) { Events.push_back(u"before prepare"); };
  Query.AfterPrepare = [&](TComponent*) { Events.push_back(u"after prepare"); };
  Query.BeforeUnPrepare = [&](TComponent*) { Events.push_back(u"before unprepare"); };
  Query.AfterUnPrepare = [&](TComponent*) { Events.push_back(u"after unprepare"); };
  Query.SetPrepared(true);
  EXPECT_EQ(Query.Params().Items(0).ParamType(), ptInput);
  EXPECT_EQ(Query.Params().Items(0).DataType(), ftInteger);
  EXPECT_EQ(Query.Params().Items(1).DataType(), ftWideString);
  Query.SetPrepared(false);
  EXPECT_EQ(Events, (TQueryTexts{u"before prepare", u"after prepare", u"before unprepare", u"after unprepare"}));
}

TEST_F(TNOXQueryTest, StatusMessagesReachTheQueryOnlyWhileItRuns) {
  TNOXQuery& Query = NewQuery(u"UPDATE People SET Grp = 5");
  std::vector<String> Messages;
  TComponent* Sender = nullptr;
  Query.OnStatusMessage = [&](TComponent* From, const String& Message) {
    Sender = From;
    Messages.push_back(Message);
  };
  Query.ExecSQL();
  EXPECT_FALSE(Messages.empty());
  EXPECT_EQ(Sender, &Query);
  EXPECT_FALSE(Session->Handle()->OnStatusMessage);
  EXPECT_FALSE(Session->Handle()->OnProgress);
}

TEST_F(TNOXQueryTest, ClosingOrFreeingTheDatabaseClosesAndUnpreparesItsQueries) {
  TNOXQuery& Reader = NewQuery(u"SELECT * FROM People");
  TNOXQuery& Writer = NewQuery(u"UPDATE People SET Grp = 1");
  TNOXQuery& Provider = NewQuery(u"SELECT * FROM Groups");
  const auto Attach = [&] {
    Reader.Open();
    Writer.Prepare();
    Provider.PSStartTransaction();  // a flag that closing the query leaves set
    ASSERT_EQ(Database->DataSetCount(), 3);
  };
  const auto ExpectLetGo = [&] {
    for (TNOXQuery* Query : {&Reader, &Writer, &Provider}) {
      EXPECT_FALSE(Query->Active());
      EXPECT_FALSE(Query->Prepared());
      EXPECT_EQ(Query->StatementHandle(), nullptr);
      EXPECT_EQ(Query->Database(), nullptr);
    }
  };
  Attach();
  Database->Close();
  ExpectLetGo();
  EXPECT_EQ(Database->DataSetCount(), 0);
  EXPECT_FALSE(Database->InTransaction());

  // They run again on the database opened anew, and let go of it when it is freed.
  Attach();
  EXPECT_EQ(Reader.RecordCount(), 4);
  Writer.ExecSQL();
  EXPECT_EQ(Writer.RowsAffected(), 4);
  delete std::exchange(Database, nullptr);
  ExpectLetGo();
}

TEST_F(TNOXQueryTest, AQueryThatFailsToCloseKeepsTheDatabaseOpenForIt) {
  TNOXQuery& Other = NewQuery(u"SELECT * FROM Groups");
  TNOXQuery& Stubborn = NewQuery(u"SELECT * FROM People");
  Other.Open();
  Stubborn.Open();
  Stubborn.BeforeClose = [](TDataSet*) { DatabaseError(u"Not now"); };
  EXPECT_EQ(DatabaseErrorText([&] { Database->Close(); }), u"Not now");
  EXPECT_FALSE(Other.Active());  // the others close all the same
  EXPECT_TRUE(Database->Connected());
  EXPECT_EQ(Database->RefCount(), 1);
  EXPECT_EQ(Column(Stubborn, u"Name"), (TQueryTexts{u"Ann", u"Bob", u"Cid", u"Dee"}));  // its cursor lives on
  Stubborn.BeforeClose = nullptr;
  Database->Close();
  EXPECT_FALSE(Stubborn.Active());
}

TEST_F(TNOXQueryTest, ATemporaryDatabaseSurvivesItsQueryLettingGoWhileItCloses) {
  Session->SetKeepConnections(false);  // its last reference dropped would free it
  TNOXQuery& Query = NewQuery(u"SELECT * FROM People");
  Query.SetDatabaseName(u"Main");
  Query.Open();
  TNOXDatabase* Temporary = Query.Database();
  ASSERT_TRUE(Temporary->Temporary());
  Temporary->Close();
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(Session->FindDatabase(u"Main"), Temporary);
  EXPECT_FALSE(Temporary->Connected());

  // A disconnecting session frees it, closing the query first.
  Query.Open();
  Session->Close();
  EXPECT_FALSE(Query.Active());
  EXPECT_EQ(Query.Database(), nullptr);
  EXPECT_EQ(Session->FindDatabase(u"Main"), nullptr);
}

// ---- master link --------------------------------------------------------------------------------------------------

TEST_F(TNOXQueryTest, ADetailQueryRunsAgainWhenItsMasterScrolls) {
  TNOXQuery& Master = NewQuery(u"SELECT * FROM Groups ORDER BY Grp");
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  TNOXQuery& Detail = NewQuery(u"SELECT Name FROM People WHERE Grp = :Grp ORDER BY Id");
  Detail.SetDataSource(&Source);
  Master.Open();
  Detail.Open();
  EXPECT_EQ(Column(Detail, u"Name"), (TQueryTexts{u"Ann", u"Bob"}));
  Master.Next();
  EXPECT_EQ(Column(Detail, u"Name"), TQueryTexts{u"Cid"});
  Master.Last();
  EXPECT_EQ(Column(Detail, u"Name"), TQueryTexts{u"Dee"});

  std::vector<TField*> MasterFields, DetailFields;
  Detail.GetDetailLinkFields(MasterFields, DetailFields);
  EXPECT_EQ(MasterFields, std::vector<TField*>{&Master.FieldByName(u"Grp")});
  EXPECT_TRUE(DetailFields.empty());  // the detail shows no Grp field

  // A source whose dataset follows this query would close the circle.
  TDataSource DetailSource(nullptr);
  DetailSource.SetDataSet(&Detail);
  EXPECT_EQ(DatabaseErrorText([&] { Master.SetDataSource(&DetailSource); }), SCircularDataLink);
  Detail.Close();
  Master.Close();
}

TEST_F(TNOXQueryTest, ADetailQueryWaitsWhileItsMasterEditsAKey) {
  TNOXTable Master(nullptr);
  Master.SetSessionName(u"S");
  Master.SetDatabaseName(u"DB");
  Master.SetTableName(u"Groups");
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  TNOXQuery& Detail = NewQuery(u"SELECT Name FROM People WHERE Grp = :Grp");
  Detail.SetDataSource(&Source);
  int32_t Runs = 0;
  Detail.AfterOpen = [&](TDataSet*) { ++Runs; };
  Master.Open();
  Detail.Open();
  Master.SetKey();
  EXPECT_EQ(Runs, 1);
  Master.Cancel();  // back in browse state the master's record counts again
  EXPECT_EQ(Runs, 2);
  Master.Next();
  EXPECT_EQ(Runs, 3);
  Detail.Close();
  Master.Close();
}

// ---- provider -------------------------------------------------------------------------------------------------------

TEST_F(TNOXQueryTest, ProviderTableNameAndOrderComeFromTheSQL) {
  struct TCase {
    const char16_t* SQL;
    const char16_t* Table;
    const char16_t* Fields;  // null: no order
    const char16_t* DescFields;
  };
  const TCase Cases[] = {
      {u"SELECT * FROM People ORDER BY Name DESC, Id", u"People", u"Name;Id", u"Name"},
      {u"SELECT * FROM Archive.People p WHERE Id = 1 ORDER BY p.Grp ASC", u"Archive.People", u"Grp", u""},
      {u"SELECT * FROM People, Groups", u"", nullptr, nullptr},
      {u"SELECT * FROM People INNER JOIN Groups ON People.Grp = Groups.Grp ORDER BY UPPER(Name)", u"", nullptr, nullptr},
      {u"UPDATE People SET Grp = 1", u"", nullptr, nullptr},
  };
  for (const TCase& Case : Cases) {
    TNOXQuery& Query = NewQuery(Case.SQL);
    EXPECT_EQ(Query.PSGetTableName(), Case.Table) << ToUtf8(Case.SQL);
    std::unique_ptr<TIndexDef> Order = Query.PSGetDefaultOrder();
    ASSERT_EQ(Order != nullptr, Case.Fields != nullptr) << ToUtf8(Case.SQL);
    if (!Order) continue;
    EXPECT_EQ(Order->Fields, Case.Fields);
    EXPECT_EQ(Order->DescFields, Case.DescFields);
  }
}

TEST_F(TNOXQueryTest, ProviderParametersAndCommandText) {
  TNOXQuery& Query = NewQuery(u"SELECT Name FROM People WHERE Id = :Id");
  Query.PSSetCommandText(u"");
  EXPECT_EQ(Query.Text(), u"SELECT Name FROM People WHERE Id = ?");
  TParams Given;
  Given.CreateParam(ftInteger, u"Id", ptInput).SetValue(IntVariant(4));
  Query.Open();
  Query.PSSetParams(Given);
  EXPECT_FALSE(Query.Active());
  Query.Open();
  EXPECT_EQ(Column(Query, u"Name"), TQueryTexts{u"Dee"});
  EXPECT_EQ(&Query.PSGetParams(), &Query.Params());
}

// ---- Execute of the database and session components ------------------------------------------------------------

TEST_F(TNOXQueryTest, DatabaseExecuteAnswersRowsAffectedAndTakesParametersByName) {
  TParams Params;
  Params.CreateParam(ftInteger, u"Grp", ptInput).SetValue(IntVariant(1));
  Params.CreateParam(ftWideString, u"Unused", ptInput).SetValue(TextVariant(u"kept"));
  EXPECT_EQ(Database->Execute(u"UPDATE People SET Grp = 7 WHERE Grp = :Grp", &Params), 2);
  EXPECT_EQ(Params.Items(1).Value().Text, u"kept");
  EXPECT_EQ(Names(u"WHERE Grp = 7"), (TQueryTexts{u"Ann", u"Bob"}));
  EXPECT_EQ(Database->Execute(u"DELETE FROM People WHERE Grp = 7"), 2);
  EXPECT_EQ(Database->Execute(u"CREATE TABLE Extra (a INTEGER)"), 0);
}

TEST_F(TNOXQueryTest, DatabaseExecuteRaisesEngineErrorsAndOpensTheComponent) {
  Database->Close();
  try {
    Database->Execute(u"DELETE FROM Nowhere");
    FAIL() << "no error";
  } catch (const ENOXError& E) {
    EXPECT_EQ(E.ErrorCode(), 700);
  }
  EXPECT_TRUE(Database->Connected());
  EXPECT_EQ(Database->Execute(u"DELETE FROM People WHERE Id = 1"), 1);
}

TEST_F(TNOXQueryTest, ExecuteWithACallersQueryKeepsItAndItsHandlers) {
  TNOXQuery& Query = NewQuery(u"SELECT * FROM Groups");
  int32_t Calls = 0;
  Query.OnStatusMessage = [&](TComponent*, const String&) { ++Calls; };
  Database->OnStatusMessage = [&](TComponent*, const String&) { ADD_FAILURE() << "the component's handler ran"; };
  EXPECT_EQ(Database->Execute(u"UPDATE People SET Grp = 4 WHERE Id = 4", nullptr, &Query), 1);
  EXPECT_GT(Calls, 0);
  EXPECT_TRUE(Query.RequestSensitive());
  EXPECT_EQ(Query.DatabaseName(), u"DB");

  // A query made by Execute takes the component's handlers.
  Database->OnStatusMessage = [&](TComponent* Sender, const String&) { EXPECT_NE(Sender, &Query); ++Calls; };
  const int32_t Before = Calls;
  Database->Execute(u"UPDATE People SET Grp = 4 WHERE Id = 3");
  EXPECT_GT(Calls, Before);
}

TEST_F(TNOXQueryTest, SessionExecuteRunsOnTheConfiguration) {
  TParams Params;
  Params.CreateParam(ftWideString, u"Name", ptInput).SetValue(TextVariant(u"Main"));
  TNOXQuery& Query = NewQuery(u"");
  Session->Execute(u"SELECT Name, Path FROM Databases WHERE Name = :Name", &Params, &Query);
  EXPECT_EQ(Query.DatabaseName(), u"Configuration");
  ASSERT_TRUE(Query.Active());
  EXPECT_EQ(Column(Query, u"Name"), TQueryTexts{u"Main"});
  Query.Close();
  EXPECT_EQ(testing_support::ComponentErrorCode([&] { Session->Execute(u"SELECT * FROM Nothing"); }), 700);
}

}  // namespace
}  // namespace nox
