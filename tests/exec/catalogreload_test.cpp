// A session that reads its catalog again (a refresh before a statement, or a close and reopen of
// the database) after another session dropped a table, view or routine it had used: the objects
// the new catalog lacks go, and their cached managers with them, so nothing reaches a freed object
// afterwards (not the next statements, not the session's close).
#include "exec_fixture.h"
#include "noxlocalsession.h"
#include "noxstmtmgr.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

class TCatalogReloadTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
  }

  static void ExpectRuns(TNOXLocalDatabaseManager& Db, const String& Sql) {
    EXPECT_EQ(RunSqlScriptStatement(Db, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
  }
};

TEST_F(TCatalogReloadTest, ManagersOfObjectsAnotherSessionDroppedGoWithThem) {
  for (const bool Reopen : {false, true}) {
    SCOPED_TRACE(Reopen ? "closed and reopened" : "refreshed");
    // This session uses the table, the view and the function: each gets its cached manager.
    for (const String& Sql : {String(u"CREATE TABLE Gone (x INTEGER, y CHAR(5), PRIMARY KEY (x))"),
                              String(u"CREATE INDEX ByY ON Gone (y)"),
                              String(u"INSERT INTO Gone VALUES (1, 'a')"),
                              String(u"CREATE VIEW GoneView AS SELECT x FROM Gone"),
                              String(u"CREATE FUNCTION GoneFn (IN v INTEGER) RETURNS INTEGER BEGIN RETURN v; END"),
                              String(u"SELECT * FROM Gone"), String(u"SELECT * FROM GoneView"),
                              String(u"SELECT GoneFn(x) FROM Gone")})
      ExpectRuns(*Database, Sql);
    {
      std::unique_ptr<TNOXLocalSessionManager> Other = OtherAdminSession();
      TNOXLocalDatabaseManager& OtherDb = OpenDatabase(*Other, u"d");
      for (const String& Sql : {String(u"DROP FUNCTION GoneFn"), String(u"DROP VIEW GoneView"),
                                String(u"DROP TABLE Gone")})
        ExpectRuns(OtherDb, Sql);
      OtherDb.Close(true);
    }
    if (Reopen) {
      Database->Close(true);
      Database = &OpenDatabase(*AdminSession, u"d");
    }
    EXPECT_EQ(RunSqlScriptStatement(*Database, u"SELECT * FROM Gone").rfind(u"error", 0), 0u);
    ExpectRuns(*Database, u"INSERT INTO People VALUES (1, 'p', 1)");
    ExpectRuns(*Database, u"DELETE FROM People");
  }
  // The session's close frees every manager it still caches.
  Database->Close(true);
  Database = nullptr;
  AdminSession.reset();
}

}  // namespace
}  // namespace nox::test
