// Configuration and administration statements run as SQL: each case parses a statement with the
// SQL parser, runs it through the Administrator session's evaluator and checks the Configuration
// database's tables, or the configuration object where a table hides the value (secrets). What
// the statements leave in the tables alone is checked by the SQL script tests (config.sql); the
// cases here check the event log, objects, files, sessions and trees the grammar never makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <tuple>
#include <memory>
#include <utility>
#include <vector>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxexpr_compiled.h"
#include "noxfilemgr.h"
#include "noxinfotables.h"
#include "noxjobs.h"
#include "noxlocalconfigdb.h"
#include "noxlocalevaluator.h"
#include "noxparser.h"
#include "noxrow.h"
#include "noxrowsetfile.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxusers.h"
#include "parser_fixture.h"

namespace nox::test {
namespace {

using TStatementRows = std::vector<std::vector<String>>;

class TConfigStatementTest : public TLocalSessionTest {
protected:
  TNOXLocalExprEvaluator& Evaluator() { return static_cast<TNOXLocalExprEvaluator&>(AdminSession->Evaluator()); }

  // Parses Sql as one statement and runs it through Target (the session's evaluator by default).
  void Run(const String& Sql, TNOXLocalExprEvaluator* Target = nullptr) {
    RunChanged(Sql, [](TNOXExprToken&) {}, Target);
  }
  // The same, with Change applied to the parsed statement first (for trees the grammar never makes).
  template <class F>
  void RunChanged(const String& Sql, F&& Change, TNOXLocalExprEvaluator* Target = nullptr) {
    FStatementExpr.SetExpression(Sql);
    FStatementParser.Initialize(&FStatementExpr);
    TNOXExprTree Statement = FStatementParser.ParseStatement(kStatementOptions);
    Change(*Statement);
    (Target != nullptr ? *Target : Evaluator()).ExecuteStatement(*Statement);
  }
  TNOXStore& StoreNamed(StringView Name) {
    return *static_cast<TNOXStore*>(AdminSession->Config().Stores().FindByName(Name, true));
  }
  TNOXJob& JobNamed(StringView Name) {
    return *static_cast<TNOXJob*>(AdminSession->Config().Jobs().FindByName(Name, true));
  }

  // The engine error code Sql fails with (0: none), its message in Message.
  int32_t FailureOf(const String& Sql, String* Message = nullptr) {
    try {
      Run(Sql);
    } catch (const ENOXException& Failure) {
      if (Message != nullptr) *Message = Failure.ErrorMsg();
      return Failure.ErrorCode();
    }
    return 0;
  }

  // The function code of the session's last logged event.
  int32_t LastLoggedCode() {
    const std::vector<TLoggedEvent> Events = LoggedEvents(*AdminSession);
    return Events.empty() ? 0 : Events.back().FunctionCode;
  }

  // Every row of the Configuration table TableName as the session reads it now, each the texts of
  // Columns in order ("NULL" for a NULL).
  TStatementRows TableRows(StringView TableName, const std::vector<StringView>& Columns) {
    TNOXStorageDatabaseManager& Database = *AdminSession->ConfigurationDatabase().DatabaseManager();
    auto* Table = static_cast<TNOXBaseTable*>(Database.Catalog().DefaultSchema()->Tables().FindByName(
        TableName, AdminSession->Config().GetSystemUser(), true));
    auto* Manager = static_cast<TNOXTableManager*>(Database.TableManagers().Open(Table, ltShared));
    TStatementRows Result;
    try {
      Manager->CheckForChanges(false);
      if (Table->IsLocked(lsReadLocked)) Manager->UnlockObject(ltRead);
      std::unique_ptr<TNOXRowsetRow> Row = Manager->CreateNewRow();
      TNOXRowsetRowValues Values(Manager->GetRowsetManager(), &Manager->GetColumns(), true);
      Values.SetRow(Row.get());
      for (int32_t Number = 1; Number <= Manager->GetPhysicalRowCount(); ++Number) {
        if (!Manager->ReadRow(Number, *Row)) continue;
        Values.Reset();
        std::vector<String> Texts;
        for (StringView Column : Columns) {
          TNOXRowValue& Value = Values.RowValue(Table->Columns().FindByName(Column, true)->Position());
          Texts.push_back(Value.GetNull() ? String(u"NULL") : Value.AsString());
        }
        Result.push_back(std::move(Texts));
      }
    } catch (...) {
      Manager->Close(false, true, true);
      throw;
    }
    Manager->Close(false, true, true);
    return Result;
  }

  // The row of TableName whose Name is Name (Name first, then Columns); empty when none.
  std::vector<String> RowNamed(StringView TableName, StringView Name, std::initializer_list<StringView> Columns) {
    std::vector<StringView> All{u"Name"};
    All.insert(All.end(), Columns.begin(), Columns.end());
    for (std::vector<String>& Row : TableRows(TableName, All))
      if (Row.at(0) == Name) return std::move(Row);
    return {};
  }

  // The first column of every row.
  static std::vector<String> Names(const TStatementRows& Rows) {
    std::vector<String> Result;
    for (const auto& Row : Rows) Result.push_back(Row.at(0));
    return Result;
  }

  TNOXCompiledExpr FStatementExpr;
  TNOXExprParser FStatementParser;
};

// ---- databases ----------------------------------------------------------------------------------

TEST_F(TConfigStatementTest, AFailingDatabaseStatementIsLoggedWithItsFunctionCode) {
  Run(u"CREATE DATABASE \"n\" PATH 'n'");
  const struct {
    const char16_t* Sql;
    int32_t ErrorCode;
    int32_t LogCode;
  } Cases[] = {
      {u"CREATE DATABASE \"n\" PATH 'x'", ErrAlreadyExists, 30},
      {u"RENAME DATABASE \"none\" TO \"other\"", ErrDoesNotExist, 35},
      {u"ALTER DATABASE \"none\" PATH 'x'", ErrDoesNotExist, 31},
      {u"DROP DATABASE \"none\" KEEP CONTENTS", ErrDoesNotExist, 32},
  };
  for (const auto& Case : Cases) {
    const size_t Before = LoggedEvents(*AdminSession).size();
    EXPECT_EQ(FailureOf(Case.Sql), Case.ErrorCode) << ToUtf8(Case.Sql);
    EXPECT_EQ(LastLoggedCode(), Case.LogCode) << ToUtf8(Case.Sql);
    EXPECT_EQ(LoggedEvents(*AdminSession).size(), Before + 1) << "logged once: " << ToUtf8(Case.Sql);
  }
  // The failed CREATE left nothing behind: the first definition stands alone.
  EXPECT_EQ(RowNamed(u"Databases", u"n", {u"Path"}), (std::vector<String>{u"n", u"n"}));
}

TEST_F(TConfigStatementTest, ADatabaseMovedToAnEncryptedCatalogOpensAgain) {
  Run(u"CREATE DATABASE d PATH 'd1'");
  TNOXDatabaseManager* Opened = AdminSession->OpenDatabase(u"d", ltShared);
  AdminSession->CloseDatabase(Opened);
  Run(u"ALTER DATABASE d PATH 'd2' ENCRYPTED CATALOG");
  EXPECT_EQ(RowNamed(u"Databases", u"d", {u"Path", u"EncryptedCatalog"}), (std::vector<String>{u"d", u"d2", u"TRUE"}));
  Opened = AdminSession->OpenDatabase(u"d", ltShared);
  EXPECT_TRUE(Opened->Opened());
  AdminSession->CloseDatabase(Opened);
}

// ---- stores -----------------------------------------------------------------------------------------

TEST_F(TConfigStatementTest, ARemoteStoreGetsTheDefaultsOfEveryClauseLeftOut) {
  const String Remote = u"AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD 'p' STORE rs";
  Run(u"CREATE STORE r " + Remote);
  // The table hides the secrets (its row is checked by config.sql); the store holds the settings'
  // signature and password.
  TNOXStore* Store = &StoreNamed(u"r");
  EXPECT_EQ(Store->Signature(), AdminSession->Settings().Signature());
  EXPECT_EQ(Store->Signature(), u"pkl_quorumfax");
  EXPECT_EQ(Store->EncryptionPassword(), u"quillmarket");
  EXPECT_FALSE(Store->Encrypted());
  // A small PING is raised to 30 seconds; each ALTER that leaves a clause out sets its default.
  Run(u"ALTER STORE r " + Remote + u" SIGNATURE 'sig' ENCRYPTED WITH PASSWORD 'pw' COMPRESSION 9 PING 10");
  Store = &StoreNamed(u"r");
  EXPECT_EQ(std::make_tuple(Store->Signature(), Store->Encrypted(), Store->EncryptionPassword(), Store->Compression(),
                            Store->Ping(), Store->PingInterval()),
            std::make_tuple(String(u"sig"), true, String(u"pw"), 9, true, 30));
  Run(u"ALTER STORE r " + Remote + u" PING 45");
  Store = &StoreNamed(u"r");
  EXPECT_EQ(std::make_tuple(Store->Signature(), Store->Encrypted(), Store->Compression(), Store->PingInterval()),
            std::make_tuple(String(u"pkl_quorumfax"), false, 6, 45));
}

TEST_F(TConfigStatementTest, TheRemoteDefaultsFollowTheSessionsSettings) {
  std::unique_ptr<TNOXLocalSessionManager> Session = NewSession();
  Session->LocalSettings().SetCommsEncryptionPassword(u"another");
  Session->Open(u"Test", u"Other", u"");
  Session->Login(AdminName, Engine.Settings().AdministratorPassword());
  auto& Other = static_cast<TNOXLocalExprEvaluator&>(Session->Evaluator());
  Run(u"CREATE STORE r AS REMOTE HOST 'h' SERVICE 's' USER u PASSWORD 'p' STORE rs", &Other);
  auto* Store = static_cast<TNOXStore*>(Session->Config().Stores().FindByName(u"r", true));
  EXPECT_EQ(Store->EncryptionPassword(), u"another");
  EXPECT_EQ(std::make_tuple(Store->HostName(), Store->Address(), Store->Service(), Store->Port()),
            std::make_tuple(String(u"h"), String(), String(u"s"), 0));
}

TEST_F(TConfigStatementTest, AStoreAlteredFromRemoteToLocalKeepsItsRemoteSettings) {
  Run(u"CREATE STORE r AS REMOTE ADDRESS '10.0.0.1' PORT 7 USER u PASSWORD 'p' STORE rs TIMEOUT 20 "
      u"DESCRIPTION 'remote'");
  Run(u"ALTER STORE r AS LOCAL PATH 'here'");
  // The table shows a local store's folder only (config.sql); the remote settings stay in the store.
  const TNOXStore& Store = StoreNamed(u"r");
  EXPECT_EQ(std::make_tuple(Store.Address(), Store.Port(), Store.Timeout(), Store.UserName(), Store.RemoteStore()),
            std::make_tuple(String(u"10.0.0.1"), 7, 20, String(u"u"), String(u"rs")));
}

// ---- jobs -----------------------------------------------------------------------------------------

const char16_t JobHead[] = u"JOB j RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' ";
const char16_t JobTimes[] = u" BETWEEN TIME '08:00' AND TIME '17:00' ";

TEST_F(TConfigStatementTest, AJobsScheduleComesFromItsClauses) {
  // The Jobs table's rows are checked by config.sql; the version shows only in the job.
  Run(u"CREATE " + String(JobHead) + u"WEEKLY ON Mon, Fri" + JobTimes + u"CATEGORY 'nightly' BEGIN END VERSION 1.5");
  EXPECT_EQ(JobNamed(u"j").UserVersion(), 15000);
  // WEEKLY reached without its list (the grammar always gives one) runs on all seven days too.
  RunChanged(u"ALTER " + String(JobHead) + u"WEEKLY ON Tue" + JobTimes + u"BEGIN END",
             [](TNOXExprToken& Job) {
               TNOXExprTree Days(Job.Argument(6));
               Job.SetArgument(6, nullptr);
             });
  for (int32_t Day = 1; Day <= 7; ++Day) EXPECT_TRUE(JobNamed(u"j").Days(Day)) << Day;
}

TEST_F(TConfigStatementTest, MonthlyAndRepeatingSchedulesStartFromACleanSlate) {
  Run(u"CREATE " + String(JobHead) + u"MONTHLY ON LAST Fri OF Jan, Dec" + JobTimes + u"BEGIN END");
  TNOXJob* Job = &JobNamed(u"j");
  EXPECT_EQ(std::make_tuple(Job->RunType(), Job->DayOfMonth(), Job->DayOfWeek(), Job->DayNumber()),
            std::make_tuple(3, 5, 5, 0));
  for (int32_t Month = 1; Month <= 12; ++Month) EXPECT_EQ(Job->Months(Month), Month == 1 || Month == 12) << Month;
  Run(u"ALTER " + String(JobHead) + u"MONTHLY ON DAY 15 OF Jun" + JobTimes + u"BEGIN END");
  Job = &JobNamed(u"j");
  EXPECT_EQ(std::make_tuple(Job->DayOfMonth(), Job->DayOfWeek(), Job->DayNumber(), Job->Months(12), Job->Months(6)),
            std::make_tuple(0, 0, 15, false, true));
  Run(u"ALTER " + String(JobHead) + u"EVERY 5 MINUTES ON Wed" + JobTimes + u"BEGIN END");
  Job = &JobNamed(u"j");
  EXPECT_EQ(std::make_tuple(Job->RunType(), Job->Interval(), Job->Days(3), Job->Days(1), Job->DayNumber(),
                            Job->Months(6)),
            std::make_tuple(8, 5, true, false, 0, false));
  Run(u"ALTER " + String(JobHead) + u"AT SERVER START" + JobTimes + u"BEGIN END");
  EXPECT_EQ(std::make_tuple(JobNamed(u"j").RunType(), JobNamed(u"j").Interval(), JobNamed(u"j").Days(3)),
            std::make_tuple(9, 0, false));
}

// config.sql checks the message and that no job is made; here the failure's log code.
TEST_F(TConfigStatementTest, AJobForAMissingUserIsLogged) {
  String Message;
  EXPECT_EQ(FailureOf(u"CREATE JOB j RUN AS nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE" +
                          String(JobTimes) + u"BEGIN END",
                      &Message),
            ErrDoesNotExist)
      << ToUtf8(Message);
  EXPECT_EQ(LastLoggedCode(), 90);
}

// config.sql checks what the statements leave in the Jobs table; here the failures' log codes.
TEST_F(TConfigStatementTest, AFailedJobSwitchIsLoggedWithItsFunctionCode) {
  Run(u"CREATE " + String(JobHead) + u"ONCE" + JobTimes + u"BEGIN END");
  for (const char16_t* Sql : {u"DISABLE JOB j", u"ENABLE JOB j", u"DISABLE JOBS", u"ENABLE JOBS", u"RESET JOB j",
                              u"RENAME JOB j TO k"})
    EXPECT_EQ(FailureOf(Sql), 0) << ToUtf8(Sql);
  const struct {
    const char16_t* Sql;
    int32_t LogCode;
  } Failures[] = {{u"ENABLE JOB j", 96}, {u"DISABLE JOB j", 97}, {u"RESET JOB j", 98}};
  for (const auto& Case : Failures) {
    EXPECT_EQ(FailureOf(Case.Sql), ErrDoesNotExist) << ToUtf8(Case.Sql);
    EXPECT_EQ(LastLoggedCode(), Case.LogCode) << ToUtf8(Case.Sql);
  }
}

// ---- users, roles, modules ---------------------------------------------------------------------------

// The statements' effects on the Users, Roles and UserRoles tables are in the SQL script
// config.sql; here the altered password logs in.
TEST_F(TConfigStatementTest, AnAlteredPasswordLogsIn) {
  Run(u"CREATE USER \"Bob\" PASSWORD 'Bob-Secret1' DESCRIPTION 'clerk'");
  Run(u"ALTER USER \"Bob\" PASSWORD 'Bob-Secret2'");
  std::unique_ptr<TNOXLocalSessionManager> Bob = OpenedSession(u"Bob");
  Bob->Login(u"Bob", u"Bob-Secret2");
  EXPECT_TRUE(Bob->LoggedIn());
}

TEST_F(TConfigStatementTest, APlainUserChangesOnlyItsOwnPassword) {
  auto& Own = static_cast<TNOXLocalExprEvaluator&>(UserSession->Evaluator());
  Run(u"ALTER USER \"Ann\" PASSWORD 'Ann-Secret2'", &Own);
  int32_t Code = 0;
  try {
    Run(u"ALTER USER \"Ann\" PASSWORD 'Ann-Secret3' DESCRIPTION 'boss'", &Own);
  } catch (const ENOXException& Failure) {
    Code = Failure.ErrorCode();
  }
  EXPECT_EQ(Code, ErrAdminRequired);
  EXPECT_EQ(LoggedEvents(*UserSession).back().FunctionCode, 61);
  // The cancelled ALTER kept the password the first one set.
  std::unique_ptr<TNOXLocalSessionManager> Ann = OpenedSession(u"Ann");
  Ann->Login(PlainUserName, u"Ann-Secret2");
  EXPECT_TRUE(Ann->LoggedIn());
  EXPECT_EQ(RowNamed(u"Users", u"Ann", {u"Description"}), (std::vector<String>{u"Ann", u"NULL"}));
}

TEST_F(TConfigStatementTest, ModulesAndTheirUsersAreCheckedForTheirType) {
  const String Library = FromUtf8(NOX_TEST_MODULE_FILTER);
  Run(u"CREATE MODULE m PATH '" + Library + u"' DESCRIPTION 'filters'");
  Run(u"CREATE TEXT FILTER tf TYPE 'HTML' MODULE m DESCRIPTION 'tags'");
  EXPECT_EQ(RowNamed(u"TextFilters", u"tf", {u"ModuleName", u"Description"}),
            (std::vector<String>{u"tf", u"m", u"tags"}));
  Run(u"ALTER TEXT FILTER tf DESCRIPTION 'no tags'");
  EXPECT_EQ(RowNamed(u"TextFilters", u"tf", {u"Description"}), (std::vector<String>{u"tf", u"no tags"}));
  // A module of another type is refused before End: nothing is made.
  const struct {
    const char16_t* Sql;
    int32_t LogCode;
    const char16_t* Name;
    const char16_t* Table;
  } WrongType[] = {{u"CREATE MIGRATOR mg MODULE m", 114, u"mg", u"Migrators"},
                   {u"CREATE WORD GENERATOR wg MODULE m", 110, u"wg", u"WordGenerators"}};
  for (const auto& Case : WrongType) {
    EXPECT_EQ(FailureOf(Case.Sql), ErrModule) << ToUtf8(Case.Sql);
    EXPECT_EQ(LastLoggedCode(), Case.LogCode);
    EXPECT_TRUE(RowNamed(Case.Table, Case.Name, {}).empty());
  }
  // A library that is not there or is no module of this engine: CREATE is cancelled, ALTER leaves
  // the module as it was.
  const String Missing = FolderPath() + u"missing.so";
  const String Foreign = FromUtf8(NOX_TEST_MODULE_NOVALIDATE);
  String Message;
  EXPECT_EQ(FailureOf(u"CREATE MODULE gone PATH '" + Missing + u"'", &Message), ErrModule);
  EXPECT_EQ(Message, u"An error occurred with the module gone (The module " + Missing + u" does not exist)");
  EXPECT_EQ(LastLoggedCode(), 20);
  EXPECT_TRUE(RowNamed(u"Modules", u"gone", {}).empty());
  EXPECT_EQ(FailureOf(u"ALTER MODULE m PATH '" + Foreign + u"'", &Message), ErrModule);
  EXPECT_EQ(Message,
            u"An error occurred with the module m (The module " + Foreign + u" is not a valid Noxbase module)");
  EXPECT_EQ(LastLoggedCode(), 21);
  EXPECT_EQ(RowNamed(u"Modules", u"m", {u"FilePath"}), (std::vector<String>{u"m", Library}));
}

// ---- SET statements and store files ----------------------------------------------------------------------

TEST_F(TConfigStatementTest, SetStatementsSelectStoresAndTheMigrator) {
  Run(u"CREATE STORE s AS LOCAL PATH 'store'");
  Run(u"SET BACKUPS STORE TO s");
  Run(u"SET UPDATES STORE TO s");
  Run(u"SET FILES STORE TO s");
  TNOXConfigurationDatabase& Selections = AdminSession->ConfigurationDatabase();
  EXPECT_EQ(std::make_tuple(Selections.BackupsStore(), Selections.UpdatesStore(), Selections.FilesStore()),
            std::make_tuple(String(u"s"), String(u"s"), String(u"s")));
  EXPECT_EQ(FailureOf(u"SET FILES STORE TO nowhere"), ErrDoesNotExist);
  EXPECT_EQ(LastLoggedCode(), 400);
  Run(u"SET INFORMATION COLLATE TO");
  EXPECT_EQ(Selections.InformationCollation(), u"");
}

TEST_F(TConfigStatementTest, StoreFilesAreCopiedRenamedAndDeleted) {
  Run(u"CREATE STORE s AS LOCAL PATH 'store'");
  Run(u"CREATE STORE t AS LOCAL PATH 'other'");
  std::filesystem::create_directories(ToOSPath(FolderPath() + u"store"));
  std::ofstream(ToOSPath(FolderPath() + u"store/a.txt")) << "contents";
  Run(u"COPY FILE \"a.txt\" IN STORE s TO \"b.txt\"");
  Run(u"COPY FILE \"a.txt\" IN STORE s TO \"c.txt\" IN STORE t");
  Run(u"RENAME FILE \"b.txt\" IN STORE s TO \"d.txt\"");
  Run(u"DELETE FILE \"a.txt\" FROM STORE s");
  Run(u"SET FILES STORE TO s");
  std::vector<String> Files = Names(TableRows(u"Files", {u"Name"}));
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(Files, std::vector<String>{u"d.txt"});
  EXPECT_TRUE(std::filesystem::exists(ToOSPath(FolderPath() + u"other/c.txt")));
  EXPECT_EQ(FailureOf(u"DELETE FILE \"a.txt\" FROM STORE nowhere"), ErrDoesNotExist);
  EXPECT_EQ(LastLoggedCode(), 412);
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------------

// An evaluator that records the privilege calls of GRANT and REVOKE instead of making them.
class TPrivilegeRecorder : public TNOXLocalExprEvaluator {
public:
  explicit TPrivilegeRecorder(TNOXLocalSessionManager& Session) : TNOXLocalExprEvaluator(Session, 1, true) {}
  void ChangePrivilege(bool Grant, const String& Authorization, const TNOXExprToken& ObjectToken,
                       int32_t Privilege) override {
    Calls.push_back(ToUtf8((Grant ? u"+" : u"-") + ObjectToken.Name() + u" " + Authorization + u" ") +
                    std::to_string(Privilege));
  }
  std::vector<std::string> Calls;
};

TEST_F(TConfigStatementTest, PrivilegesAreChangedPrivilegeByPrivilegeThenGranteeByGrantee) {
  TPrivilegeRecorder Recorder(*AdminSession);
  Run(u"GRANT SELECT, INSERT ON TABLE t TO a, b", &Recorder);
  EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"+t a 0", "+t b 0", "+t a 1", "+t b 1"}));
  // ALL is one call: the session or database grants the kind's own privileges once each.
  Recorder.Calls.clear();
  Run(u"GRANT ALL PRIVILEGES ON DATABASE d TO a", &Recorder);
  Run(u"REVOKE EXECUTE, DELETE ON PROCEDURE p FROM r", &Recorder);
  EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"+d a 11", "-p r 10", "-p r 3"}));
}

TEST_F(TConfigStatementTest, PrivilegesOnCatalogObjectsWaitForTheDatabasesDDL) {
  EXPECT_EQ(FailureOf(u"GRANT SELECT ON TABLE t TO a"), ErrStatement);
  EXPECT_EQ(LastLoggedCode(), 80);
  EXPECT_EQ(FailureOf(u"REVOKE SELECT ON VIEW v FROM a"), ErrStatement);
  EXPECT_EQ(LastLoggedCode(), 81);
}

// ---- server sessions --------------------------------------------------------------------------------

TEST_F(TConfigStatementTest, ServerSessionStatementsDoNothingInALocalSession) {
  const size_t Before = LoggedEvents(*AdminSession).size();
  for (const char16_t* Sql : {u"DISCONNECT SERVER SESSION 5", u"REMOVE SERVER SESSION 5"})
    EXPECT_EQ(FailureOf(Sql), 0) << ToUtf8(Sql);
  EXPECT_EQ(LoggedEvents(*AdminSession).size(), Before);
  EXPECT_TRUE(AdminSession->LoggedIn());
}

TEST_F(TConfigStatementTest, ResetServerSessionStatisticsClearsTheSessionsOwnCounters) {
  // A table of a database of the session, open, with the counters of one inserted row.
  Run(u"CREATE DATABASE s PATH 's'");
  auto& Sales = static_cast<TNOXStorageDatabaseManager&>(*AdminSession->OpenDatabase(u"s", ltShared));
  TNOXBaseTables& Tables = Sales.Catalog().DefaultSchema()->Tables();
  Sales.CatalogManager().BeginUpdate();
  auto* Orders = static_cast<TNOXBaseTable*>(Tables.GetNewObject());
  Orders->SetName(u"Orders");
  Orders->SetInternalName(u"Orders");
  Orders->SetLockSlot(Sales.Catalog().GetNewVirtualTableLockSlot());
  Orders->SetTableLoadClass(FindInfoTable(u"Collations"));
  Tables.Add(Orders);
  Sales.CatalogManager().EndUpdate();
  Orders->CheckDynamicCreation();
  auto* Manager = static_cast<TNOXTableManager*>(Sales.TableManagers().Open(Orders, ltShared));
  std::unique_ptr<TNOXRowsetRow> Row = Manager->CreateNewRow();
  TNOXRowsetRowValues Values(Manager->GetRowsetManager(), &Manager->GetColumns(), true);
  Values.SetRow(Row.get());
  Manager->SetDefaultValues(Values);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager->InsertRow(Values, Number, Version, Counter, false);
  const auto Accesses = [&] {
    AdminSession->EmptyStatistics();
    AdminSession->GetStatistics();
    int64_t Sum = 0;
    for (const TNOXStatistics& Entry : AdminSession->Statistics())
      Sum += Entry.FHits + Entry.FMisses + Entry.FReads + Entry.FWrites;
    return Sum;
  };
  EXPECT_GT(Accesses(), 0);
  Run(u"RESET SERVER SESSION STATISTICS 5");
  EXPECT_EQ(Accesses(), 0);
  Manager->Close(false, true, true);
  Sales.Close(false);
}

}  // namespace
}  // namespace nox::test
