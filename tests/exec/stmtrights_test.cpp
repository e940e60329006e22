// Prepared statements, procedures and scripts run with the rights their user holds at each run: a REVOKE
// made between two runs, by another session or another process, refuses the next run with the
// error a fresh prepare and run gives, and a GRANT back lets the run after it through.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "noxparam.h"
#include "noxrowsetfile.h"
#include "routine_fixture.h"

namespace nox::test {
namespace {

constexpr char kRightsWorkerFolder[] = "NOX_RIGHTS_FOLDER";
constexpr char kRightsWorkerSql[] = "NOX_RIGHTS_SQL";

// The body of the process that runs one statement as the Administrator on database d of the
// folder kRightsWorkerFolder names; skipped when the binary runs its tests. Exit 0 when it ran.
TEST(TStatementRightsWorker, Run) {
  const char* Sql = getenv(kRightsWorkerSql);
  if (Sql == nullptr) GTEST_SKIP() << "runs only as a worker process";
  int Code = 1;
  try {
    TNOXEngineManager Engine;
    TNOXLocalSessionManager Session(&Engine, false, true);
    Session.LocalSettings().SetConfigPath(FromUtf8(getenv(kRightsWorkerFolder)));
    Session.Open(u"host:1", u"Worker", u"Rights worker");
    Session.Login(AdminName, Engine.Settings().AdministratorPassword());
    auto* Database = static_cast<TNOXLocalDatabaseManager*>(Session.OpenDatabase(u"d", ltShared));
    const String Outcome = RunSqlScriptStatement(*Database, FromUtf8(Sql));
    if (Outcome.rfind(u"error", 0) != 0) Code = 0;
    else fprintf(stderr, "rights worker: %s\n", ToUtf8(Outcome).c_str());
    Database->Close(true);
  } catch (...) {
    Code = 2;
  }
  _exit(Code);
}

class TStatementRightsTest : public TNOXRoutineTest {
protected:
  void SetUp() override {
    TNOXRoutineTest::SetUp();
    // As CREATE USER would have: the database's Select reaches Ann through Public.
    AdminSession->GrantRole(PlainUserName, u"Public");
    ASSERT_EQ(ToUtf8(Sql(u"CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER)")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO t (k, v) VALUES (1, 10), (2, 20)")), "affected 2");
    ASSERT_EQ(ToUtf8(Sql(u"REVOKE ALL PRIVILEGES ON TABLE t FROM \"Public\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"GRANT ALL PRIVILEGES ON TABLE t TO \"Ann\"")), "ok");
    // Ann reads u only through a role: the right lives in the configuration, not in the catalog.
    ASSERT_EQ(ToUtf8(Sql(u"CREATE TABLE u (k INTEGER PRIMARY KEY)")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"REVOKE ALL PRIVILEGES ON TABLE u FROM \"Public\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"CREATE ROLE \"Readers\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"GRANT SELECT ON TABLE u TO \"Readers\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"GRANT \"Readers\" TO \"Ann\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"CREATE PROCEDURE Touch (IN x INTEGER) BEGIN END")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"REVOKE EXECUTE ON PROCEDURE Touch FROM \"Public\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"GRANT EXECUTE ON PROCEDURE Touch TO \"Ann\"")), "ok");
    AnnDatabase = &OpenDatabase(*UserSession, u"d");
  }

  void TearDown() override {
    if (AnnDatabase != nullptr) AnnDatabase->Close(false);
    TNOXRoutineTest::TearDown();
  }

  // Runs Text as the Administrator in a process of its own; true when it ran.
  bool RunInOtherProcess(StringView Text) {
    const std::string Folder = ToUtf8(FolderPath());
    const std::string Statement = ToUtf8(String(Text));
    const pid_t Child = fork();
    if (Child == 0) {
      setenv(kRightsWorkerFolder, Folder.c_str(), 1);
      setenv(kRightsWorkerSql, Statement.c_str(), 1);
      // A sharded run of this binary must not shard the worker's one test away.
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      execl("/proc/self/exe", "test_exec", "--gtest_filter=TStatementRightsWorker.Run", "--gtest_brief=1",
            static_cast<char*>(nullptr));
      _exit(99);
    }
    int Status = 0;
    return waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }

  // Sets Statement's parameters to Params and runs it, freeing a result cursor at once; the error
  // code (0: it ran) and, in Message, the error's text.
  static int32_t RunWith(TNOXPreparedManager& Statement, const std::vector<int32_t>& Params, String* Message) {
    return ErrorCodeOf(
        [&] {
          for (size_t i = 0; i < Params.size(); ++i)
            Statement.ParamValues().Param(static_cast<int32_t>(i)).SetAsInteger(Params[i]);
          std::unique_ptr<TNOXCursor> Cursor(Statement.Execute());
          if (Cursor) Cursor->First();
        },
        Message);
  }

  TNOXLocalDatabaseManager* AnnDatabase = nullptr;
};

// Each statement kind, a procedure and two scripts are prepared by Ann and run twice (a query's
// freed cursor is kept for the next run); the Administrator's other session or another process
// revokes Ann's rights on the table (the procedure; the role that holds them), and the next run
// (before anything else of Ann's looks at the files) fails as the fresh statement fails, on every
// run until the grant is back.
TEST_F(TStatementRightsTest, ARevokeBetweenTwoRunsRefusesTheNextRunUntilGrantedBack) {
  struct TCase {
    const char16_t* Sql;  // nullptr: the procedure
    bool Live;
    std::vector<int32_t> Params;
    const char16_t* Rights = u"ALL PRIVILEGES ON TABLE t";  // what is revoked and granted back
    const char16_t* Grantee = u"\"Ann\"";                    // from whom, and to whom
    // A fresh script finds its CALL's procedure gone at its compile; a prepared one at its run.
    bool SameError = true;
  };
  const std::vector<TCase> Cases = {
      {u"SELECT k, v FROM t WHERE k = ?", false, {1}},
      {u"SELECT k, v FROM t WHERE k = ?", true, {2}},
      {u"INSERT INTO t (k, v) VALUES (?, 0)", false, {}},
      {u"UPDATE t SET v = ? WHERE k = 1", false, {11}},
      // A run that writes many rows takes the right at its first write.
      {u"UPDATE t SET v = v + ? WHERE k > 0", false, {1}},
      {u"DELETE FROM t WHERE k = ?", false, {}},
      {nullptr, false, {5}, u"EXECUTE ON PROCEDURE Touch"},
      {u"SELECT k FROM u WHERE k = ?", false, {1}, u"\"Readers\""},
      // A script prepares its statements at each run.
      {u"SCRIPT (IN x INTEGER) BEGIN EXECUTE IMMEDIATE 'UPDATE t SET v = 13 WHERE k = 1'; END", false, {3}},
      {u"SCRIPT (IN x INTEGER) BEGIN CALL Touch(x); END", false, {3}, u"EXECUTE ON PROCEDURE Touch", u"\"Ann\"", false},
  };
  auto Prepare = [&](const TCase& Case) -> std::unique_ptr<TNOXPreparedManager> {
    if (Case.Sql == nullptr) return std::unique_ptr<TNOXPreparedManager>(AnnDatabase->PrepareProcedure(u"Touch"));
    if (String(Case.Sql).rfind(u"SCRIPT", 0) == 0)
      return std::unique_ptr<TNOXPreparedManager>(AnnDatabase->PrepareScript(String(Case.Sql)));
    std::unique_ptr<TNOXStatementManager> Statement(AnnDatabase->PrepareStatement(String(Case.Sql)));
    Statement->SetWantLiveResult(Case.Live);
    return Statement;
  };
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  int32_t NextKey = 100;
  for (const bool ByProcess : {false, true}) {
    auto Admin = [&](StringView Text) {
      if (ByProcess) return RunInOtherProcess(Text);
      return RunSqlScriptStatement(Other, String(Text)).rfind(u"error", 0) != 0;
    };
    for (const TCase& Case : Cases) {
      SCOPED_TRACE((Case.Sql != nullptr ? ToUtf8(Case.Sql) : std::string("procedure")) + (Case.Live ? " (live)" : "") +
                   (ByProcess ? " by another process" : " by another session"));
      const String Rights = Case.Rights;
      // The INSERT adds a new key and the DELETE removes one on every run.
      auto Params = [&] { return Case.Params.empty() ? std::vector<int32_t>{NextKey++} : Case.Params; };
      std::unique_ptr<TNOXPreparedManager> Statement = Prepare(Case);
      for (int32_t Run = 0; Run < 2; ++Run) ASSERT_EQ(RunWith(*Statement, Params(), nullptr), 0);
      ASSERT_TRUE(Admin(u"REVOKE " + Rights + u" FROM " + Case.Grantee));
      // The prepared one runs first: nothing else in this session has looked at the files since.
      String Kept;
      const int32_t KeptCode = RunWith(*Statement, Params(), &Kept);
      String Fresh;
      const int32_t FreshCode = ErrorCodeOf(
          [&] {
            std::unique_ptr<TNOXPreparedManager> New = Prepare(Case);
            String Message;
            if (const int32_t Code = RunWith(*New, Params(), &Message))
              throw ENOXException(Code, Message);
          },
          &Fresh);
      ASSERT_NE(FreshCode, 0) << "a fresh statement is refused";
      auto ExpectRefused = [&](int32_t Code, const String& Message) {
        if (!Case.SameError) {
          EXPECT_NE(Code, 0);
          EXPECT_NE(Message.find(u"Touch does not exist"), String::npos) << ToUtf8(Message);
          return;
        }
        EXPECT_EQ(Code, FreshCode) << ToUtf8(Message);
        EXPECT_EQ(Message, Fresh);
      };
      ExpectRefused(KeptCode, Kept);
      for (int32_t Run = 0; Run < 2; ++Run) {
        String Message;
        const int32_t Code = RunWith(*Statement, Params(), &Message);
        ExpectRefused(Code, Message);
      }
      ASSERT_TRUE(Admin(u"GRANT " + Rights + u" TO " + Case.Grantee));
      EXPECT_EQ(RunWith(*Statement, Params(), nullptr), 0) << "the grant is back";
    }
  }
  Other.Close(false);
}

}  // namespace
}  // namespace nox::test

namespace nox::test {
namespace {
// A cursor of the last run that its owner still holds when the rights' count moved (another
// session changed the configuration) is not freed by the next run's compile: the owner may still
// use (or at least free) it.
TEST_F(TStatementRightsTest, ARunAfterARightsChangeLeavesTheHeldCursorToItsOwner) {
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  for (const bool Live : {false, true}) {
    SCOPED_TRACE(Live ? "live" : "static");
    std::unique_ptr<TNOXStatementManager> Statement(AnnDatabase->PrepareStatement(u"SELECT k, v FROM t WHERE k >= ?"));
    Statement->SetWantLiveResult(Live);
    Statement->ParamValues().Param(0).SetAsInteger(1);
    std::unique_ptr<TNOXCursor> Held(Statement->Execute());
    ASSERT_TRUE(Held);
    Held->First();
    ASSERT_EQ(ToUtf8(RunSqlScriptStatement(Other, Live ? u"CREATE ROLE \"R2\"" : u"CREATE ROLE \"R1\"")), "ok");
    std::unique_ptr<TNOXCursor> Next(Statement->Execute());
    ASSERT_TRUE(Next);
    Next->First();
    EXPECT_EQ(Next->GetRowCount(), 2);
    // The held cursor may be closed by the compile, but it is still there to use and free.
    ErrorCodeOf([&] { Held->First(); }, nullptr);
    Held.reset();
  }
  Other.Close(false);
}

}  // namespace
}  // namespace nox::test
