// Trigger bodies and routines run with their owner's privileges: a user who may only create objects
// in a database cannot have a body do what he may not do himself, and a body the Administrator owns
// keeps doing its work for users who could not do that work themselves.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "error_fixtures.h"
#include "routine_fixture.h"

namespace nox::test {
namespace {

// Ann's function Peek, which counts the rows of the table secret.
constexpr char16_t PeekSecret[] =
    u"CREATE FUNCTION Peek () RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; "
    u"PREPARE s FROM 'SELECT COUNT(*) FROM secret'; OPEN c; FETCH FROM c INTO n; CLOSE c; RETURN n; END";

class TBodyPrivilegesTest : public TNOXRoutineTest {
protected:
  void SetUp() override {
    TNOXRoutineTest::SetUp();
    // As CREATE USER would have: the database's Select reaches Ann through Public.
    AdminSession->GrantRole(PlainUserName, u"Public");
    ASSERT_EQ(ToUtf8(Sql(u"GRANT CREATE ON DATABASE d TO \"Ann\"")), "ok");
    AnnDatabase = &OpenDatabase(*UserSession, u"d");
  }

  void TearDown() override {
    if (AnnDatabase != nullptr) AnnDatabase->Close(false);
    TNOXRoutineTest::TearDown();
  }

  // Runs Text on Ann's session; the outcome in the script notation.
  std::string AnnSql(StringView Text) { return ToUtf8(RunSqlScriptStatement(*AnnDatabase, String(Text))); }
  std::string AdminSql(StringView Text) { return ToUtf8(Sql(Text)); }
  // Makes the Administrator's table Name (k INTEGER) holding the one row Value, out of Public's
  // reach: only Ann may read it when AnnReads.
  void MakeAdminTable(const String& Name, const String& Value, bool AnnReads) {
    ASSERT_EQ(AdminSql(u"CREATE TABLE " + Name + u" (k INTEGER)"), "ok");
    ASSERT_EQ(AdminSql(u"INSERT INTO " + Name + u" (k) VALUES (" + Value + u")"), "affected 1");
    ASSERT_EQ(AdminSql(u"REVOKE ALL PRIVILEGES ON TABLE " + Name + u" FROM \"Public\""), "ok");
    if (AnnReads) {
      ASSERT_EQ(AdminSql(u"GRANT SELECT ON TABLE " + Name + u" TO \"Ann\""), "ok");
    }
  }

  // Makes the Administrator's tables t2 and audit (k INTEGER), audit out of Public's reach, and his
  // trigger on t2 that writes Logged (an expression over NewRow) into audit through a statement
  // it prepares; Ann may insert into t2.
  void MakeAuditedTable(const String& Logged) {
    ASSERT_EQ(AdminSql(u"CREATE TABLE t2 (k INTEGER)"), "ok");
    ASSERT_EQ(AdminSql(u"CREATE TABLE audit (k INTEGER)"), "ok");
    ASSERT_EQ(AdminSql(u"REVOKE ALL PRIVILEGES ON TABLE audit FROM \"Public\""), "ok");
    ASSERT_EQ(AdminSql(u"CREATE TRIGGER log AFTER INSERT ON t2 BEGIN DECLARE s STATEMENT; "
                       u"PREPARE s FROM 'INSERT INTO audit (k) VALUES (?)'; EXECUTE s USING " + Logged + u"; END"),
              "ok");
    ASSERT_EQ(AdminSql(u"GRANT INSERT ON TABLE t2 TO \"Ann\""), "ok");
  }

  // Runs Prepared and answers its k values, each after a "|", or "error <code>".
  static std::string RunPrepared(TNOXStatementManager& Prepared) {
    std::string Outcome;
    const int32_t Code = ErrorCodeOf([&] {
      std::unique_ptr<TNOXCursor> Rows(Prepared.Execute());
      std::unique_ptr<TNOXCursorRow> Row = Rows->CreateRow(false);
      for (Rows->First(); !Rows->GetEoF(); Rows->Next()) {
        Rows->ReadCurrentRow(*Row);
        Outcome += "|" + ToUtf8(Value(*Row, u"k").AsString());
      }
    });
    return Code == 0 ? Outcome : "error " + std::to_string(Code);
  }

  // Runs Text (a RESTORE of d) on Session's Configuration database with d closed in both sessions,
  // then opens d again where it was open; the outcome in the script notation.
  std::string RestoreAs(TNOXLocalSessionManager& Session, const String& Text) {
    const bool AnnHadD = AnnDatabase != nullptr;
    if (AnnHadD) AnnDatabase->Close(false);
    Database->Close(false);
    TNOXLocalDatabaseManager& Config = OpenDatabase(Session, u"Configuration");
    const std::string Outcome = ToUtf8(RunSqlScriptStatement(Config, Text));
    Config.Close(false);
    Database = &OpenDatabase(*AdminSession, u"d");
    AnnDatabase = AnnHadD ? &OpenDatabase(*UserSession, u"d") : nullptr;
    return Outcome;
  }

  // The file Name of the store s (local path 'store' of the configuration folder).
  std::filesystem::path StoreFile(const std::string& Name) const {
    return std::filesystem::path(ToOSPath(FolderPath())) / "store" / Name;
  }

  // Copies the store file From to To with each UTF-16 name "Ann" the file holds as a stored name
  // (not the quoted "Ann" of a body's text) written as Owner, a name of the same length.
  void WriteWithOwner(const std::string& From, const std::string& To, const std::string& Owner) {
    std::ifstream In(StoreFile(From), std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), {});
    const std::string Ann("A\0n\0n\0", 6);
    std::string Replacement;
    for (char C : Owner) Replacement += std::string{C, '\0'};
    int32_t Replaced = 0;
    for (size_t At = Bytes.find(Ann); At != std::string::npos; At = Bytes.find(Ann, At + 1)) {
      if (At >= 2 && Bytes.compare(At - 2, 2, std::string("\"\0", 2)) == 0) continue;
      Bytes.replace(At, Ann.size(), Replacement);
      ++Replaced;
    }
    ASSERT_GT(Replaced, 0);
    std::ofstream(StoreFile(To), std::ios::binary) << Bytes;
  }

  TNOXLocalDatabaseManager* AnnDatabase = nullptr;
};

TEST_F(TBodyPrivilegesTest, ABodyOfAUserWhoMayOnlyCreateCannotDoWhatHeMayNot) {
  ASSERT_EQ(AnnSql(u"CREATE TABLE a (k INTEGER)"), "ok");
  // What Ann is refused herself, each as the body of her own trigger.
  const std::string GrantRefused = AnnSql(u"GRANT \"Administrators\" TO \"Ann\"");
  const std::string AlterRefused = AnnSql(u"ALTER USER \"Administrator\" PASSWORD 'owned'");
  ASSERT_EQ(GrantRefused.rfind("error 502:", 0), 0u) << GrantRefused;
  ASSERT_EQ(AlterRefused.rfind("error 502:", 0), 0u) << AlterRefused;
  struct TCase {
    const char16_t* Statement;
    std::string Refused;
  };
  for (const TCase& Case : {TCase{u"GRANT \"Administrators\" TO \"Ann\"", GrantRefused},
                            TCase{u"ALTER USER \"Administrator\" PASSWORD ''owned''", AlterRefused}}) {
    const String Statement(Case.Statement);
    ASSERT_EQ(AnnSql(u"CREATE TRIGGER g BEFORE INSERT ON a BEGIN EXECUTE IMMEDIATE '" + Statement + u"'; END"), "ok");
    const std::string Insert = AnnSql(u"INSERT INTO a (k) VALUES (1)");
    EXPECT_NE(Insert.find(Case.Refused.substr(Case.Refused.find(':') + 2)), std::string::npos)
        << "the body is refused what its owner is refused: " << Insert;
    EXPECT_EQ(Insert.rfind("error 50", 0), 0u) << Insert;
    ASSERT_EQ(AnnSql(u"DROP TRIGGER g FROM a"), "ok");
  }
  EXPECT_EQ(AnnSql(u"SELECT k FROM a"), "rows") << "the refused inserts left no row";
  EXPECT_EQ(AnnSql(u"GRANT \"Administrators\" TO \"Ann\""), GrantRefused) << "Ann is no administrator";
}

TEST_F(TBodyPrivilegesTest, ARoutineOfAUserCannotPrepareATableHeMayNotRead) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"secret", u"7", false));
  const std::string Refused = AnnSql(u"SELECT COUNT(*) FROM secret");
  ASSERT_EQ(Refused.rfind("error ", 0), 0u) << Refused;
  ASSERT_EQ(AnnSql(u"CREATE TABLE one (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"INSERT INTO one (k) VALUES (1)"), "affected 1");
  ASSERT_EQ(AnnSql(PeekSecret), "ok");
  const std::string Peek = AnnSql(u"SELECT Peek() FROM one");
  EXPECT_EQ(Peek.rfind("error ", 0), 0u) << Peek;
  EXPECT_NE(Peek.find("secret"), std::string::npos) << Peek;
  // The Administrator's own call runs the body as Ann too: an owner's rights, never the caller's.
  const std::string AdminPeek = AdminSql(u"SELECT \"Peek\"() FROM \"one\"");
  EXPECT_EQ(AdminPeek.rfind("error ", 0), 0u) << AdminPeek;
}

TEST_F(TBodyPrivilegesTest, AnAdministratorsTriggerStillWritesATableTheInsertingUserMayNot) {
  ASSERT_EQ(AdminSql(u"CREATE FUNCTION Doubled (IN v INTEGER) RETURNS INTEGER BEGIN RETURN v * 2; END"), "ok");
  MakeAuditedTable(u"Doubled(NewRow.k)");
  const std::string Direct = AnnSql(u"INSERT INTO audit (k) VALUES (6)");
  EXPECT_EQ(Direct.rfind("error ", 0), 0u) << "Ann may not write the audit table herself: " << Direct;
  EXPECT_EQ(AnnSql(u"INSERT INTO t2 (k) VALUES (5)"), "affected 1");
  EXPECT_EQ(AdminSql(u"SELECT k FROM audit"), "rows\n10");
}

TEST_F(TBodyPrivilegesTest, AViewOfAUserShowsOnlyWhatHeMayRead) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"secret", u"7", false));
  const std::string Create = AnnSql(u"CREATE VIEW peek AS SELECT k FROM secret");
  if (Create == "ok") {
    const std::string Peek = AnnSql(u"SELECT k FROM peek");
    EXPECT_EQ(Peek.rfind("error ", 0), 0u) << "Ann reads the secret through her view: " << Peek;
  } else {
    EXPECT_EQ(Create.rfind("error ", 0), 0u) << Create;
  }
}

TEST_F(TBodyPrivilegesTest, AViewReadsAndWritesNoMoreThanItsOwnerMayNow) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"s", u"7", true));
  ASSERT_EQ(AnnSql(u"CREATE VIEW v AS SELECT k FROM s"), "ok");
  EXPECT_EQ(AnnSql(u"SELECT k FROM v"), "rows\n7");
  // Ann may only read s: her view writes it no more than she may herself.
  for (const char16_t* Write : {u"INSERT INTO v (k) VALUES (8)", u"UPDATE v SET k = 9", u"DELETE FROM v"}) {
    const std::string Outcome = AnnSql(Write);
    EXPECT_EQ(Outcome.rfind("error 503:", 0), 0u) << ToUtf8(Write) << ": " << Outcome;
  }
  EXPECT_EQ(AdminSql(u"SELECT k FROM s"), "rows\n7");
  // The Administrator's view over s still serves Ann, who may read that view.
  ASSERT_EQ(AdminSql(u"CREATE VIEW av AS SELECT k FROM s"), "ok");
  // Once Ann lost her right to read s, her view reads it no longer.
  ASSERT_EQ(AdminSql(u"REVOKE SELECT ON TABLE s FROM \"Ann\""), "ok");
  ASSERT_EQ(AnnSql(u"SELECT k FROM s").rfind("error ", 0), 0u);
  const std::string Peek = AnnSql(u"SELECT k FROM v");
  EXPECT_EQ(Peek.rfind("error 503:", 0), 0u) << "Ann reads s through her view: " << Peek;
  EXPECT_EQ(AdminSql(u"SELECT \"k\" FROM \"v\"").rfind("error 503:", 0), 0u) << "the view runs as Ann for anyone";
  EXPECT_EQ(AnnSql(u"SELECT k FROM av"), "rows\n7");
}

TEST_F(TBodyPrivilegesTest, AViewChecksItsOwnerOnEveryTableItsQueryReadsAlsoAfterARecompile) {
  ASSERT_EQ(AdminSql(u"CREATE TABLE s (k INTEGER)"), "ok");
  ASSERT_EQ(AdminSql(u"CREATE TABLE pub (k INTEGER)"), "ok");
  ASSERT_EQ(AdminSql(u"INSERT INTO s (k) VALUES (7)"), "affected 1");
  ASSERT_EQ(AdminSql(u"INSERT INTO pub (k) VALUES (7)"), "affected 1");
  ASSERT_EQ(AdminSql(u"REVOKE ALL PRIVILEGES ON TABLE s FROM \"Public\""), "ok");
  ASSERT_EQ(AdminSql(u"GRANT SELECT ON TABLE s TO \"Ann\""), "ok");
  ASSERT_EQ(AdminSql(u"CREATE VIEW av AS SELECT k FROM s"), "ok");
  // s read in each place a query can name it; the last through the Administrator's view.
  const std::vector<String> Views = {u"CREATE VIEW vj AS SELECT pub.k FROM pub LEFT OUTER JOIN s ON s.k = pub.k",
                                     u"CREATE VIEW vx AS SELECT k FROM pub WHERE EXISTS (SELECT k FROM s)",
                                     u"CREATE VIEW vc AS SELECT (SELECT MAX(k) FROM s) AS k FROM pub",
                                     u"CREATE VIEW vd AS SELECT k FROM (SELECT k FROM s) AS d",
                                     u"CREATE VIEW vu AS SELECT k FROM pub UNION SELECT k FROM s",
                                     u"CREATE VIEW vav AS SELECT k FROM av"};
  for (const String& View : Views) ASSERT_EQ(AnnSql(View), "ok") << ToUtf8(View);
  ASSERT_EQ(AdminSql(u"CREATE VIEW \"overvx\" AS SELECT \"k\" FROM \"vx\""), "ok");
  ASSERT_EQ(AdminSql(u"REVOKE SELECT ON TABLE s FROM \"Ann\""), "ok");
  // An ALTER of s recompiles the views over it: the check holds also then.
  for (const char16_t* Alter : {u"", u"ALTER TABLE \"s\" ADD COLUMN \"z\" INTEGER"}) {
    if (*Alter != u'\0') {
      ASSERT_EQ(AdminSql(Alter), "ok");
    }
    for (const char16_t* Name : {u"vj", u"vx", u"vc", u"vd", u"vu", u"overvx"}) {
      const std::string Peek = AnnSql(u"SELECT k FROM " + String(Name));
      EXPECT_EQ(Peek.rfind("error 503:", 0), 0u) << ToUtf8(Name) << " " << ToUtf8(Alter) << ": " << Peek;
    }
    EXPECT_EQ(AnnSql(u"SELECT k FROM vav"), "rows\n7") << "the Administrator's view still serves Ann's";
  }
}

// Ann's view over the Administrator's view of s, read by a statement Ann prepared once: each
// REVOKE or GRANT on the inner view decides the next run of the prepared statement as it decides
// a fresh one, for the inner view and for her view over it.
TEST_F(TBodyPrivilegesTest, ARightOnTheInnerViewDecidesEveryRunOfAPreparedReadOfTheOuterOne) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"s", u"7", false));
  ASSERT_EQ(AdminSql(u"CREATE VIEW iv AS SELECT k FROM s"), "ok");
  ASSERT_EQ(AdminSql(u"REVOKE ALL PRIVILEGES ON VIEW iv FROM \"Public\""), "ok");
  ASSERT_EQ(AdminSql(u"GRANT SELECT ON VIEW iv TO \"Ann\""), "ok");
  ASSERT_EQ(AnnSql(u"CREATE VIEW ov AS SELECT k FROM iv WHERE k > 0"), "ok");
  std::unique_ptr<TNOXStatementManager> Prepared(AnnDatabase->PrepareStatement(u"SELECT k FROM ov"));
  const auto PreparedRun = [&] { return RunPrepared(*Prepared); };
  EXPECT_EQ(PreparedRun(), "|7");
  for (bool Granted : {false, true}) {
    SCOPED_TRACE(Granted ? "granted again" : "revoked");
    ASSERT_EQ(AdminSql(Granted ? u"GRANT SELECT ON VIEW iv TO \"Ann\"" : u"REVOKE SELECT ON VIEW iv FROM \"Ann\""), "ok");
    const std::string Fresh = AnnSql(u"SELECT k FROM ov");
    EXPECT_EQ(Fresh.rfind(Granted ? "rows\n7" : "error 503:", 0), 0u) << Fresh;
    EXPECT_EQ(AnnSql(u"SELECT k FROM iv").rfind(Granted ? "rows\n7" : "error ", 0), 0u);
    EXPECT_EQ(PreparedRun(), Granted ? "|7" : "error 503");
  }
  EXPECT_EQ(AdminSql(u"SELECT k FROM s"), "rows\n7");
}

// The Administrator's view over Ann's view of s, held open by a statement the Administrator
// prepared: once Ann may no longer read s, neither a fresh read nor the prepared statement's next
// run gets s's rows through the outer view, however deep her view lies under it.
TEST_F(TBodyPrivilegesTest, ARightTheInnermostViewsOwnerLostDecidesEveryOpenOfTheViewsOverIt) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"s", u"7", true));
  ASSERT_EQ(AnnSql(u"CREATE VIEW av AS SELECT k FROM s"), "ok");
  ASSERT_EQ(AdminSql(u"CREATE VIEW \"mid\" AS SELECT \"k\" FROM \"av\""), "ok");
  ASSERT_EQ(AdminSql(u"CREATE VIEW \"top\" AS SELECT \"k\" FROM \"mid\" WHERE \"k\" > 0"), "ok");
  for (const char16_t* Outer : {u"mid", u"top"}) {
    SCOPED_TRACE(ToUtf8(Outer));
    ASSERT_EQ(AdminSql(u"GRANT SELECT ON TABLE s TO \"Ann\""), "ok");
    const String Query = u"SELECT \"k\" FROM \"" + String(Outer) + u"\"";
    std::unique_ptr<TNOXStatementManager> Prepared(Database->PrepareStatement(Query));
    EXPECT_EQ(RunPrepared(*Prepared), "|7");
    ASSERT_EQ(AdminSql(u"REVOKE SELECT ON TABLE s FROM \"Ann\""), "ok");
    const std::string Fresh = AdminSql(Query);
    EXPECT_EQ(Fresh.rfind("error 503:", 0), 0u) << Fresh;
    EXPECT_EQ(RunPrepared(*Prepared), "error 503");
  }
}

TEST_F(TBodyPrivilegesTest, AFailedStatementOfOneUserLeavesNoLockForAnother) {
  ASSERT_EQ(AnnSql(u"CREATE TABLE c (k INTEGER, CONSTRAINT small CHECK (k < 3))"), "ok");
  ASSERT_EQ(AnnSql(u"INSERT INTO c (k) VALUES (1), (2)"), "affected 2");
  ASSERT_EQ(AnnSql(u"UPDATE c SET k = k + 1").rfind("error 1004", 0), 0u);
  ASSERT_EQ(AnnSql(u"INSERT INTO c (k) VALUES (0), (9)").rfind("error 1004", 0), 0u);
  // The Administrator's session writes every row the failed statements touched, then Ann's again.
  EXPECT_EQ(AdminSql(u"UPDATE \"c\" SET \"k\" = \"k\" - 1"), "affected 2");
  EXPECT_EQ(AnnSql(u"DELETE FROM c WHERE k = 0"), "affected 1");
  EXPECT_EQ(AdminSql(u"SELECT \"k\" FROM \"c\""), "rows\n1");
}


// A trigger body writes no table its owner may only read, whoever's statement fires it: each write
// of Ann's trigger (INSERT ... VALUES and ... SELECT, UPDATE, DELETE) into a table she may only read
// is refused, for her own insert and for the Administrator's, and takes the firing insert with it.
TEST_F(TBodyPrivilegesTest, ATriggerWritesNoTableItsOwnerMayOnlyRead) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"ledger", u"1", true));
  ASSERT_EQ(AnnSql(u"CREATE TABLE mine (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"SELECT k FROM ledger"), "rows\n1");
  for (const char16_t* Write : {u"INSERT INTO ledger (k) VALUES (5)", u"INSERT INTO ledger (k) SELECT k FROM mine",
                                u"UPDATE ledger SET k = 9", u"DELETE FROM ledger"}) {
    const String Text(Write);
    ASSERT_EQ(AnnSql(u"CREATE TRIGGER w AFTER INSERT ON mine BEGIN EXECUTE IMMEDIATE '" + Text + u"'; END"), "ok");
    for (bool ByAnn : {true, false}) {
      SCOPED_TRACE(ToUtf8(Text) + (ByAnn ? ", Ann's insert" : ", the Administrator's insert"));
      const std::string Insert = ByAnn ? AnnSql(u"INSERT INTO mine (k) VALUES (2)") : AdminSql(u"INSERT INTO \"mine\" (k) VALUES (2)");
      EXPECT_EQ(Insert.rfind("error 503:", 0), 0u) << Insert;
    }
    ASSERT_EQ(AnnSql(u"DROP TRIGGER w FROM mine"), "ok");
  }
  EXPECT_EQ(AdminSql(u"SELECT k FROM ledger"), "rows\n1");
  EXPECT_EQ(AnnSql(u"SELECT k FROM mine"), "rows") << "each refused trigger took its insert back";
}

// Inside Ann's transaction her UPDATE fires her trigger, which logs each row into a table of hers
// and then, at the last row, writes a table she may only read: refused (503). The UPDATE had moved
// the keys of rows committed before the transaction and of a row the transaction had changed; the
// rows, their keys and the log lines go back, and the transaction commits what it did besides.
TEST_F(TBodyPrivilegesTest, ARefusedWriteOfATriggerInATransactionTakesBackItsStatementAlone) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"ledger", u"1", true));
  ASSERT_EQ(AnnSql(u"CREATE TABLE mine (k INTEGER PRIMARY KEY, v INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TABLE trail (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"INSERT INTO mine (k, v) VALUES (1, 10), (2, 20), (3, 30)"), "affected 3");
  ASSERT_EQ(AnnSql(u"CREATE TRIGGER w AFTER UPDATE ON mine BEGIN EXECUTE IMMEDIATE 'INSERT INTO trail (k) VALUES (' "
                   u"|| CAST(NewRow.k AS VARCHAR(10)) || ')'; IF NewRow.k = 13 THEN "
                   u"EXECUTE IMMEDIATE 'UPDATE ledger SET k = 9'; END IF; END"),
            "ok");
  AnnDatabase->StartTransaction({}, -1);
  ASSERT_EQ(AnnSql(u"UPDATE mine SET v = 21 WHERE k = 2"), "affected 1");
  const std::string Refused = AnnSql(u"UPDATE mine SET k = k + 10, v = v + 100");
  EXPECT_EQ(Refused.rfind("error 503:", 0), 0u) << Refused;
  EXPECT_EQ(AnnSql(u"SELECT k, v FROM mine WHERE k > 10"), "rows");
  EXPECT_EQ(AnnSql(u"INSERT INTO mine (k, v) VALUES (4, 40)"), "affected 1");
  AnnDatabase->Commit(false, false);
  EXPECT_EQ(AnnSql(u"SELECT k, v FROM mine ORDER BY k"), "rows\n1|10\n2|21\n3|30\n4|40");
  EXPECT_EQ(AnnSql(u"SELECT k FROM trail"), "rows\n2");
  EXPECT_EQ(AdminSql(u"SELECT k FROM ledger"), "rows\n1");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE \"mine\"", true)), "result FALSE");
}

// Bodies reached through a view run as their owners. Ann's view calls her function, which reads a
// table she may not read: refused for Ann and for the Administrator alike. A write through Ann's
// view fires her trigger, which writes a table she may only read: refused, and the write through
// the view is taken back. A write through Ann's view of the Administrator's table fires the
// Administrator's trigger, which writes a table Ann may not: done.
TEST_F(TBodyPrivilegesTest, BodiesReachedThroughAViewRunAsTheirOwners) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"secret", u"7", false));
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"ledger", u"1", true));
  ASSERT_EQ(AnnSql(u"CREATE TABLE one (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"INSERT INTO one (k) VALUES (1)"), "affected 1");
  ASSERT_EQ(AnnSql(PeekSecret), "ok");
  ASSERT_EQ(AnnSql(u"CREATE VIEW vp AS SELECT k, Peek() AS n FROM one"), "ok");
  for (const std::string& Peek : {AnnSql(u"SELECT k, n FROM vp"), AdminSql(u"SELECT \"k\", \"n\" FROM \"vp\"")}) {
    EXPECT_EQ(Peek.rfind("error ", 0), 0u) << "the function reads the secret through the view: " << Peek;
    EXPECT_NE(Peek.find("secret"), std::string::npos) << Peek;
  }

  ASSERT_EQ(AnnSql(u"CREATE VIEW vone AS SELECT k FROM one"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TRIGGER w AFTER INSERT ON one BEGIN EXECUTE IMMEDIATE 'UPDATE ledger SET k = 9'; END"), "ok");
  for (bool ByAnn : {true, false}) {
    SCOPED_TRACE(ByAnn ? "Ann's insert" : "the Administrator's insert");
    const std::string Insert =
        ByAnn ? AnnSql(u"INSERT INTO vone (k) VALUES (2)") : AdminSql(u"INSERT INTO \"vone\" (\"k\") VALUES (2)");
    EXPECT_EQ(Insert.rfind("error 503:", 0), 0u) << Insert;
  }
  EXPECT_EQ(AnnSql(u"SELECT k FROM one"), "rows\n1") << "the refused trigger took the insert through the view back";
  EXPECT_EQ(AdminSql(u"SELECT k FROM ledger"), "rows\n1");

  MakeAuditedTable(u"NewRow.k + 100");
  ASSERT_EQ(AnnSql(u"CREATE VIEW v2 AS SELECT k FROM t2"), "ok");
  EXPECT_EQ(AnnSql(u"INSERT INTO v2 (k) VALUES (5)"), "affected 1");
  const std::string Direct = AnnSql(u"INSERT INTO audit (k) VALUES (6)");
  EXPECT_EQ(Direct.rfind("error ", 0), 0u) << "Ann may not write the audit table herself: " << Direct;
  EXPECT_EQ(AdminSql(u"SELECT k FROM audit"), "rows\n105");
}

// Ann plants bodies before she is removed: a trigger on her table that makes Bob an administrator,
// a function that reads a table she may not, a view. While any of them is left, DROP USER is refused
// naming it (once she is gone each would run as the System user); her table without triggers holds
// nothing back.
TEST_F(TBodyPrivilegesTest, AUserWhoOwnsABodyCannotBeDropped) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"secret", u"7", false));
  ASSERT_EQ(AdminSql(u"CREATE USER \"Bob\" PASSWORD 'Bob-Secret1'"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TABLE plain (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TABLE a (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TRIGGER g AFTER INSERT ON a BEGIN "
                   u"EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Bob\"'; END"),
            "ok");
  ASSERT_EQ(AnnSql(PeekSecret), "ok");
  ASSERT_EQ(AnnSql(u"CREATE VIEW v AS SELECT k FROM plain"), "ok");
  // A logged-in user cannot be dropped: Ann leaves first.
  AnnDatabase->Close(false);
  AnnDatabase = nullptr;
  UserSession->Logout();

  struct TStep {
    const char* Named;        // what the refusal names
    const char16_t* Removal;  // what the Administrator removes next
  };
  for (const TStep& Step : {TStep{"table a", u"DROP TRIGGER g FROM a"}, TStep{"view v", u"DROP VIEW v"},
                            TStep{"function Peek", u"DROP FUNCTION Peek"}}) {
    const std::string Refused = AdminSql(u"DROP USER \"Ann\"");
    EXPECT_EQ(Refused.rfind("error 201:", 0), 0u) << Refused;
    EXPECT_NE(Refused.find(Step.Named), std::string::npos) << Refused;
    ASSERT_EQ(AdminSql(Step.Removal), "ok") << ToUtf8(Step.Removal);
  }
  EXPECT_EQ(AdminSql(u"DROP USER \"Ann\""), "ok");
  EXPECT_EQ(AdminSql(u"SELECT k FROM plain"), "rows");
}

// Rights on another user's table, function or view let Ann change what that object holds, but not
// write a body that runs with its owner's rights: creating or altering a trigger of the
// Administrator's table, and altering his function or view, are refused (503) whatever Ann holds
// on the table or the database; the Administrator's bodies stay as he wrote them.
TEST_F(TBodyPrivilegesTest, OnlyTheOwnerWritesABodyThatRunsWithHisRights) {
  ASSERT_NO_FATAL_FAILURE(MakeAuditedTable(u"NewRow.k"));
  ASSERT_EQ(AdminSql(u"CREATE FUNCTION One () RETURNS INTEGER BEGIN RETURN 1; END"), "ok");
  ASSERT_EQ(AdminSql(u"CREATE VIEW av AS SELECT k FROM t2"), "ok");
  ASSERT_EQ(AdminSql(u"GRANT ALL PRIVILEGES ON TABLE t2 TO \"Ann\""), "ok");
  ASSERT_EQ(AdminSql(u"GRANT ALL PRIVILEGES ON DATABASE d TO \"Ann\""), "ok");
  const String Grant = u"BEGIN EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Ann\"'; END";
  for (const String& Statement : {u"CREATE TRIGGER g BEFORE INSERT ON t2 " + Grant,
                                  u"ALTER TRIGGER log AFTER INSERT ON t2 " + Grant,
                                  String(u"ALTER FUNCTION One () RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
                                         u"'GRANT \"Administrators\" TO \"Ann\"'; RETURN 1; END"),
                                  String(u"ALTER VIEW av AS SELECT k + 1 AS k FROM t2")}) {
    const std::string Outcome = AnnSql(Statement);
    EXPECT_EQ(Outcome.rfind("error 503:", 0), 0u) << ToUtf8(Statement) << ": " << Outcome;
  }
  EXPECT_EQ(AnnSql(u"INSERT INTO t2 (k) VALUES (5)"), "affected 1");
  EXPECT_EQ(AnnSql(u"SELECT One() FROM t2"), "rows\n1");
  EXPECT_EQ(AnnSql(u"GRANT \"Administrators\" TO \"Ann\"").rfind("error 502:", 0), 0u) << "Ann is no administrator";
  EXPECT_EQ(AdminSql(u"SELECT k FROM audit"), "rows\n5");
}

// Ann may back up and restore d and write files into the store s, nothing more. Her trigger that
// grants her the Administrators role runs as her and is refused. She backs d up with its catalog and
// writes the file again with another owner in place of her name: a name that is no user, or an
// administrator's. Her restore of either is refused naming her table (the catalog would give its
// trigger rights she lacks); her own backup restores. The Administrator's restore of the file that
// names no user brings the trigger back, and it never runs: Ann's insert is refused naming the table.
TEST_F(TBodyPrivilegesTest, ARestoredCatalogGivesNoBodyAnOwnerWhoseRightsTheRestorerLacks) {
  ASSERT_EQ(AdminSql(u"CREATE USER \"Amy\" PASSWORD 'Amy-Secret1'"), "ok");
  ASSERT_EQ(AdminSql(u"GRANT \"Administrators\" TO \"Amy\""), "ok");
  ASSERT_EQ(AdminSql(u"CREATE STORE s AS LOCAL PATH 'store'"), "ok");
  ASSERT_EQ(AdminSql(u"GRANT BACKUP, RESTORE ON DATABASE d TO \"Ann\""), "ok");
  ASSERT_EQ(AdminSql(u"GRANT CREATE ON STORE s TO \"Ann\""), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TABLE mine (k INTEGER)"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TRIGGER g BEFORE INSERT ON mine BEGIN "
                   u"EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Ann\"'; END"),
            "ok");
  ASSERT_EQ(AnnSql(u"INSERT INTO mine (k) VALUES (1)").rfind("error 502:", 0), 0u);
  ASSERT_EQ(AnnSql(u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 0 INCLUDE CATALOG"), "ok");
  for (const std::string Owner : {"Zed", "Amy"}) {
    SCOPED_TRACE(Owner);
    ASSERT_NO_FATAL_FAILURE(WriteWithOwner("b.NOXBkp", Owner + ".NOXBkp", Owner));
    const std::string Restore = RestoreAs(*UserSession, u"RESTORE DATABASE d FROM " + FromUtf8(Owner) +
                                                            u" IN STORE s INCLUDE CATALOG");
    EXPECT_EQ(Restore.rfind("error 503:", 0), 0u) << Restore;
    EXPECT_NE(Restore.find("table mine"), std::string::npos) << Restore;
    EXPECT_EQ(AnnSql(u"INSERT INTO mine (k) VALUES (2)").rfind("error 502:", 0), 0u) << "the trigger runs as Ann";
  }
  EXPECT_EQ(RestoreAs(*UserSession, u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG"), "ok");
  const std::string OwnInsert = AnnSql(u"INSERT INTO mine (k) VALUES (3)");
  EXPECT_EQ(OwnInsert.rfind("error 502:", 0), 0u) << OwnInsert;

  EXPECT_EQ(RestoreAs(*AdminSession, u"RESTORE DATABASE d FROM Zed IN STORE s INCLUDE CATALOG"), "ok");
  const std::string Insert = AnnSql(u"INSERT INTO mine (k) VALUES (4)");
  EXPECT_EQ(Insert.rfind("error 503:", 0), 0u) << Insert;
  EXPECT_NE(Insert.find("table mine"), std::string::npos) << Insert;
  EXPECT_EQ(AnnSql(u"GRANT \"Administrators\" TO \"Ann\"").rfind("error 502:", 0), 0u) << "Ann is no administrator";
  EXPECT_EQ(AdminSql(u"SELECT k FROM mine"), "rows");
}

// Ann plants bodies that run with her rights: a trigger that makes Bob an administrator, a function
// and a view that read the secret table only she may read. The Administrator backs d up with its
// catalog; the bodies are dropped, then Ann. His routine restore of the older backup brings the
// bodies back, owned by a name that is no user: each is refused naming it when Bob reaches it, and
// Bob stays a plain user.
TEST_F(TBodyPrivilegesTest, BodiesOfADroppedUserRestoredFromAnOlderBackupNeverRun) {
  ASSERT_NO_FATAL_FAILURE(MakeAdminTable(u"secret", u"7", true));
  ASSERT_EQ(AdminSql(u"CREATE TABLE one (k INTEGER)"), "ok");
  ASSERT_EQ(AdminSql(u"INSERT INTO one (k) VALUES (1)"), "affected 1");
  ASSERT_EQ(AdminSql(u"CREATE USER \"Bob\" PASSWORD 'Bob-Secret1'"), "ok");
  ASSERT_EQ(AdminSql(u"CREATE STORE s AS LOCAL PATH 'store'"), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TABLE mine (k INTEGER)"), "ok");
  ASSERT_EQ(AdminSql(u"GRANT INSERT ON TABLE mine TO \"Bob\""), "ok");
  ASSERT_EQ(AnnSql(u"CREATE TRIGGER g AFTER INSERT ON mine BEGIN "
                   u"EXECUTE IMMEDIATE 'GRANT \"Administrators\" TO \"Bob\"'; END"),
            "ok");
  ASSERT_EQ(AnnSql(u"CREATE FUNCTION leak () RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; "
                   u"PREPARE s FROM 'SELECT k FROM secret'; OPEN c; FETCH FROM c INTO n; CLOSE c; RETURN n; END"),
            "ok");
  ASSERT_EQ(AnnSql(u"CREATE VIEW peek AS SELECT k FROM secret"), "ok");
  ASSERT_EQ(AdminSql(u"BACKUP DATABASE d AS old TO STORE s INCLUDE CATALOG"), "ok");
  for (const char16_t* Drop : {u"DROP TRIGGER g FROM mine", u"DROP FUNCTION leak", u"DROP VIEW peek"})
    ASSERT_EQ(AdminSql(Drop), "ok") << ToUtf8(Drop);
  AnnDatabase->Close(false);
  AnnDatabase = nullptr;
  UserSession->Logout();
  ASSERT_EQ(AdminSql(u"DROP USER \"Ann\""), "ok");
  ASSERT_EQ(RestoreAs(*AdminSession, u"RESTORE DATABASE d FROM old IN STORE s INCLUDE CATALOG"), "ok");

  std::unique_ptr<TNOXLocalSessionManager> Bob = OpenedSession(u"Bob");
  Bob->Login(u"Bob", u"Bob-Secret1");
  TNOXLocalDatabaseManager& BobDatabase = OpenDatabase(*Bob, u"d");
  const auto BobSql = [&](StringView Text) { return ToUtf8(RunSqlScriptStatement(BobDatabase, String(Text))); };
  struct TCase {
    const char16_t* Statement;
    const char* Named;
  };
  for (const TCase& Case : {TCase{u"SELECT leak() FROM one", "function leak"},
                            TCase{u"SELECT k FROM peek", "view peek"},
                            TCase{u"INSERT INTO mine (k) VALUES (1)", "table mine"}}) {
    const std::string Outcome = BobSql(Case.Statement);
    EXPECT_EQ(Outcome.rfind("error 503:", 0), 0u) << ToUtf8(Case.Statement) << ": " << Outcome;
    EXPECT_NE(Outcome.find(Case.Named), std::string::npos) << Outcome;
  }
  EXPECT_EQ(BobSql(u"GRANT \"Administrators\" TO \"Bob\"").rfind("error 502:", 0), 0u) << "Bob is no administrator";
  EXPECT_EQ(AdminSql(u"SELECT k FROM mine"), "rows");
  BobDatabase.Close(false);
}

}  // namespace
}  // namespace nox::test
