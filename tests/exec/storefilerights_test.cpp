// A backup or update file of a store holds every row of its database: every statement that reads
// one (CREATE [TEMPORARY] TABLE ... FROM UPDATES, LOAD UPDATES, RESTORE, IMPORT, COPY FILE inside
// a store or into another) reads it only for a user who may back up or restore the database its
// header names, or an administrator, whatever database the statement writes into.
#include "routine_fixture.h"

namespace nox::test {
namespace {

// Ann's refusal: the read of FileName in store s.
std::string ReadRefused(const std::string& FileName) {
  return "error 503: The current user does not have the proper privileges to perform this operation (READ FILE " +
         FileName + " IN STORE s)";
}

class TStoreFileRightsTest : public TNOXRoutineTest {
protected:
  void SetUp() override {
    TNOXRoutineTest::SetUp();
    // As CREATE USER would have: the databases' Select reaches Ann through Public.
    AdminSession->GrantRole(PlainUserName, u"Public");
    Config = &OpenDatabase(*AdminSession, u"Configuration");
    for (const char16_t* Text :
         {u"CREATE STORE s AS LOCAL PATH 'store'", u"CREATE STORE s2 AS LOCAL PATH 'store2'",
          u"CREATE DATABASE dA PATH 'dA'", u"GRANT SELECT, CREATE ON STORE s TO \"Ann\"",
          u"GRANT SELECT, CREATE ON STORE s2 TO \"Ann\"", u"GRANT CREATE ON DATABASE dA TO \"Ann\"",
          u"GRANT MAINTAIN ON DATABASE dA TO \"Ann\"", u"GRANT BACKUP ON DATABASE dA TO \"Ann\"",
          u"GRANT RESTORE ON DATABASE dA TO \"Ann\""})
      ASSERT_EQ(ConfigSql(Text), "ok") << ToUtf8(Text);
    // The Administrator's secret table of d, out of Public's reach, in d's backup and update file.
    ASSERT_EQ(ToUtf8(Sql(u"CREATE TABLE secret (k INTEGER PRIMARY KEY)")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"REVOKE ALL PRIVILEGES ON TABLE secret FROM \"Public\"")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"PUBLISH DATABASE d TABLES secret BY ROW")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO secret (k) VALUES (42)")), "affected 1");
    ASSERT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES secret")), "ok");
    ASSERT_EQ(ToUtf8(Sql(u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG")), "ok");
    AnnD = &OpenDatabase(*UserSession, u"d");
    AnnDA = &OpenDatabase(*UserSession, u"dA");
    // Ann's own published table of the same shape, for LOAD UPDATES to fill.
    ASSERT_EQ(AnnSql(u"CREATE TABLE secret (k INTEGER PRIMARY KEY)"), "ok");
    ASSERT_EQ(AnnSql(u"PUBLISH DATABASE dA TABLES secret BY ROW"), "ok");
  }

  void TearDown() override {
    if (AnnDA != nullptr) AnnDA->Close(false);
    if (AnnD != nullptr) AnnD->Close(false);
    Config->Close(false);
    TNOXRoutineTest::TearDown();
  }

  std::string ConfigSql(StringView Text) { return ToUtf8(RunSqlScriptStatement(*Config, String(Text))); }
  // Runs Text on Ann's open of dA; the outcome in the script notation.
  std::string AnnSql(StringView Text) { return ToUtf8(RunSqlScriptStatement(*AnnDA, String(Text))); }
  // RESTORE DATABASE dA takes dA exclusively: Ann runs it from d, with her open of dA closed.
  std::string AnnRestore(StringView Text) {
    AnnDA->Close(false);
    AnnDA = nullptr;
    const std::string Outcome = ToUtf8(RunSqlScriptStatement(*AnnD, String(Text)));
    AnnDA = &OpenDatabase(*UserSession, u"dA");
    return Outcome;
  }

  TNOXLocalDatabaseManager* Config = nullptr;
  TNOXLocalDatabaseManager* AnnD = nullptr;
  TNOXLocalDatabaseManager* AnnDA = nullptr;
};

// Ann may create, maintain, back up and restore dA and write into both stores, and nothing on d:
// no statement of hers reads d's files, each refused before it changes anything; once she may back
// up d, each reads them.
TEST_F(TStoreFileRightsTest, EveryReaderOfAnotherDatabasesFileNeedsTheRightsOnThatDatabase) {
  struct TCase {
    const char16_t* Sql;
    std::string File;
    std::string Granted;  // the outcome once Ann may back up d; empty: anything but a refusal
  };
  const TCase Cases[] = {
      {u"CREATE TABLE grab FROM UPDATES u IN STORE s", "u.NOXUpd", "ok"},
      {u"CREATE TEMPORARY TABLE grab2 FROM UPDATES u IN STORE s", "u.NOXUpd", "ok"},
      {u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s", "u.NOXUpd", "ok"},
      {u"IMPORT TABLE secret FROM \"b.NOXBkp\" IN STORE s", "b.NOXBkp", ""},
      {u"COPY FILE \"b.NOXBkp\" IN STORE s TO \"c.NOXBkp\"", "b.NOXBkp", "ok"},
      {u"COPY FILE \"u.NOXUpd\" IN STORE s TO \"u.NOXUpd\" IN STORE s2", "u.NOXUpd", "ok"},
      {u"RESTORE DATABASE dA FROM b IN STORE s INCLUDE CATALOG", "b.NOXBkp", "ok"},
  };
  const auto Run = [&](const TCase& Case) {
    const bool Restore = String(Case.Sql).starts_with(u"RESTORE");
    return Restore ? AnnRestore(Case.Sql) : AnnSql(Case.Sql);
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Run(Case), ReadRefused(Case.File)) << ToUtf8(Case.Sql);
  EXPECT_EQ(AnnSql(u"SELECT k FROM secret"), "rows");
  EXPECT_EQ(AnnSql(u"SELECT COUNT(*) FROM grab"), "rows\n0");

  ASSERT_EQ(ConfigSql(u"GRANT BACKUP ON DATABASE d TO \"Ann\""), "ok");
  for (const TCase& Case : Cases) {
    const std::string Outcome = Run(Case);
    if (Case.Granted.empty())
      EXPECT_NE(Outcome.rfind("error 503", 0), 0u) << ToUtf8(Case.Sql) << ": " << Outcome;
    else
      EXPECT_EQ(Outcome, Case.Granted) << ToUtf8(Case.Sql);
    if (String(Case.Sql).starts_with(u"LOAD")) {
      EXPECT_EQ(AnnSql(u"SELECT k FROM secret"), "rows\n42");
    }
  }
  EXPECT_EQ(AnnSql(u"SELECT COUNT(*) FROM grab2"), "rows\n1");
}

// An administrator reads every database's files; Restore on d alone is enough for a plain user too.
TEST_F(TStoreFileRightsTest, AnAdministratorOrWhoMayRestoreTheDatabaseReadsItsFiles) {
  ASSERT_EQ(ConfigSql(u"GRANT \"Administrators\" TO \"Ann\""), "ok");
  EXPECT_EQ(AnnSql(u"CREATE TABLE grab FROM UPDATES u IN STORE s"), "ok");
  ASSERT_EQ(ConfigSql(u"REVOKE \"Administrators\" FROM \"Ann\""), "ok");
  EXPECT_EQ(AnnSql(u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s"), ReadRefused("u.NOXUpd"));
  ASSERT_EQ(ConfigSql(u"GRANT RESTORE ON DATABASE d TO \"Ann\""), "ok");
  EXPECT_EQ(AnnSql(u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s"), "ok");
  EXPECT_EQ(AnnSql(u"SELECT k FROM secret"), "rows\n42");
}

}  // namespace
}  // namespace nox::test
