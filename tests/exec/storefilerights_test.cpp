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
  // Runs Text as AnnSql does; RESTORE DATABASE dA takes dA exclusively, so Ann runs it from d,
  // with her open of dA closed.
  std::string AnnRun(StringView Text) {
    if (!Text.starts_with(u"RESTORE")) return AnnSql(Text);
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

// One statement of Ann's that reads a file of d, and what it gives once she may back up d: its
// outcome (empty: anything but a refusal) and, when Probe is given, what Probe then answers.
struct TStoreFileReader {
  const char16_t* Sql;
  std::string File;
  std::string Granted;
  const char16_t* Probe = nullptr;
  std::string Probed;
};

// RESTORE comes last: it replaces dA's catalog.
const TStoreFileReader StoreFileReaders[] = {
    {u"CREATE TABLE grab FROM UPDATES u IN STORE s", "u.NOXUpd", "ok", u"SELECT COUNT(*) FROM grab", "rows\n1"},
    {u"CREATE TEMPORARY TABLE grab2 FROM UPDATES u IN STORE s", "u.NOXUpd", "ok", u"SELECT COUNT(*) FROM grab2",
     "rows\n1"},
    {u"LOAD UPDATES FOR DATABASE dA FROM u IN STORE s", "u.NOXUpd", "ok", u"SELECT k FROM secret", "rows\n42"},
    {u"IMPORT TABLE secret FROM \"b.NOXBkp\" IN STORE s", "b.NOXBkp", "", nullptr, ""},
    {u"COPY FILE \"b.NOXBkp\" IN STORE s TO \"c.NOXBkp\"", "b.NOXBkp", "ok", nullptr, ""},
    {u"COPY FILE \"u.NOXUpd\" IN STORE s TO \"u.NOXUpd\" IN STORE s2", "u.NOXUpd", "ok", nullptr, ""},
    {u"RESTORE DATABASE dA FROM b IN STORE s INCLUDE CATALOG", "b.NOXBkp", "ok", nullptr, ""},
};

// Ann may create, maintain, back up and restore dA and write into both stores, and nothing on d:
// no statement of hers reads d's files, and none brings a row of d into dA.
TEST_F(TStoreFileRightsTest, EveryReaderOfAnotherDatabasesFileNeedsTheRightsOnThatDatabase) {
  for (const TStoreFileReader& Reader : StoreFileReaders)
    EXPECT_EQ(AnnRun(Reader.Sql), ReadRefused(Reader.File)) << ToUtf8(Reader.Sql);
  EXPECT_EQ(AnnSql(u"SELECT k FROM secret"), "rows");
  // A table the statement made before its read failed stays, empty, as for any failed read.
  EXPECT_EQ(AnnSql(u"SELECT COUNT(*) FROM grab"), "rows\n0");
}

// Once Ann may back up d, each of the same statements reads d's files.
TEST_F(TStoreFileRightsTest, WhoMayBackUpTheDatabaseReadsItsFilesThroughEveryReader) {
  ASSERT_EQ(ConfigSql(u"GRANT BACKUP ON DATABASE d TO \"Ann\""), "ok");
  for (const TStoreFileReader& Reader : StoreFileReaders) {
    SCOPED_TRACE(ToUtf8(Reader.Sql));
    const std::string Outcome = AnnRun(Reader.Sql);
    if (Reader.Granted.empty())
      EXPECT_NE(Outcome.rfind("error 503", 0), 0u) << Outcome;
    else
      EXPECT_EQ(Outcome, Reader.Granted);
    if (Reader.Probe != nullptr) {
      EXPECT_EQ(AnnSql(Reader.Probe), Reader.Probed);
    }
  }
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
