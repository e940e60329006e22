// A backup or update file of a store holds every row of its database: every statement that reads
// one (CREATE [TEMPORARY] TABLE ... FROM UPDATES, LOAD UPDATES, RESTORE, IMPORT, COPY FILE inside
// a store or into another) reads it only for a user who may back up or restore the database its
// header names, or an administrator, whatever database the statement writes into. What RESTORE
// takes for a backup only the engine wrote: no user puts her own bytes under such a name, or moves
// a backup she may not read; and a catalog restore needs Backup as well as Restore. Each write's
// temporary file is its own (no other open reaches it between its check and its rename, and no
// write touches another's ".Tmp" file), and a write whose folder sync fails reports the failure.
#include <string>

#include "failing_syncs.h"
#include "limited_filesystems.h"
#include "noxstream.h"
#include "routine_fixture.h"
#include "store_write_fixtures.h"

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

  // Runs Text (a RESTORE of d) on On (an open of another database), with every open of d closed
  // meanwhile.
  std::string RestoreOfD(TNOXLocalDatabaseManager& On, StringView Text) {
    AnnD->Close(false);
    Database->Close(false);
    const std::string Outcome = ToUtf8(RunSqlScriptStatement(On, String(Text)));
    Database = &OpenDatabase(*AdminSession, u"d");
    AnnD = &OpenDatabase(*UserSession, u"d");
    return Outcome;
  }
  // Ann saves Bytes as the file Name of store s through the session's stream copy; the error
  // code it raises (0 for none).
  int32_t AnnWrites(const String& Name, const std::string& Bytes) {
    TNOXMemoryStream Source;
    Source.Write(Bytes.data(), int32_t(Bytes.size()));
    Source.SetPosition(0);
    return ErrorCodeOf([&] { UserSession->SaveStreamToStoreFile(u"s", Name, Source); });
  }
  // The whole file Name of store s, read by Session.
  static std::string ReadStoreFile(TNOXLocalSessionManager& Session, const String& Name) {
    TNOXMemoryStream Read;
    Session.SaveStoreFileToStream(u"s", Name, Read);
    return std::string(reinterpret_cast<const char*>(Read.Memory()), size_t(Read.Size()));
  }

  // Gives Ann Drop on s and answers the bytes of her backup of dA, which she may read: a signed
  // file of her own.
  std::string AnnsSignedFile() {
    EXPECT_EQ(ConfigSql(u"GRANT DROP ON STORE s TO \"Ann\""), "ok");
    EXPECT_EQ(AnnSql(u"BACKUP DATABASE dA AS mine TO STORE s COMPRESSION 0 INCLUDE CATALOG"), "ok");
    return ReadStoreFile(*UserSession, u"mine.NOXBkp");
  }
  // Ann's second session, logged in.
  std::unique_ptr<TNOXLocalSessionManager> AnnAgain() {
    std::unique_ptr<TNOXLocalSessionManager> Session = OpenedSession(u"Ann2");
    Session->Login(PlainUserName, PlainUserPassword);
    return Session;
  }
  // Two of Ann's sessions race over the name x.txt as the attack did (store_write_fixtures.h);
  // Label names the race in its counts.
  void RaceAsAnn(const char* Label) {
    const std::string Signed = AnnsSignedFile();
    const std::string Plain(64, 'p');
    std::unique_ptr<TNOXLocalSessionManager> Second = AnnAgain();
    TNOXStoreManager* B = Second->OpenStore(u"s", ltShared, false);
    const TStoreRaceCounts Counts = RaceOverOneName(
        *B, u"x.txt", Signed, Plain, [&] { return AnnWrites(u"x.txt", Plain); },
        [&] { return ReadStoreFile(*UserSession, u"x.txt"); },
        [&] { RunSqlScriptStatement(*AnnDA, u"DELETE FILE \"x.txt\" FROM STORE s"); });
    Second->CloseStore(B);
    CheckStoreRace(Counts, Label);
  }
  // The temporary files of writes in store s's folder.
  std::vector<std::string> TempFiles() const { return TempFilesIn(Folder.File("store")); }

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
  // A refused statement made no table: once she may, the same statements run.
  ASSERT_EQ(ConfigSql(u"GRANT BACKUP ON DATABASE d TO \"Ann\""), "ok");
  EXPECT_EQ(AnnSql(u"CREATE TABLE grab FROM UPDATES u IN STORE s"), "ok");
  EXPECT_EQ(AnnSql(u"CREATE TEMPORARY TABLE grab2 FROM UPDATES u IN STORE s"), "ok");
  EXPECT_EQ(AnnSql(u"SELECT COUNT(*) FROM grab2"), "rows\n1");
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

// Ann may create and rename the files of s and back up dA; her accomplice Zadministrato owns a
// trigger of dA that makes Ann an administrator. She reads her backup of dA and writes it as the
// Administrator's owner ("Administrator", a name of the same length). No way of putting those
// bytes under the name of the Administrator's backup b, or b out of the way, is left to her, and
// his routine restore of d from b leaves her a plain user. Her own backup she still renames and
// copies: its bytes are the engine's.
TEST_F(TStoreFileRightsTest, NoUserPutsHerOwnBytesWhereARestoreTakesABackup) {
  ASSERT_EQ(ConfigSql(u"GRANT ALTER ON STORE s TO \"Ann\""), "ok");
  ASSERT_EQ(ConfigSql(u"CREATE USER \"Zadministrato\" PASSWORD 'Zad-Secret1'"), "ok");
  ASSERT_EQ(ConfigSql(u"GRANT CREATE ON DATABASE dA TO \"Zadministrato\""), "ok");
  {
    std::unique_ptr<TNOXLocalSessionManager> Zad = OpenedSession(u"Zad");
    Zad->Login(u"Zadministrato", u"Zad-Secret1");
    TNOXLocalDatabaseManager& ZadDA = OpenDatabase(*Zad, u"dA");
    ASSERT_EQ(ToUtf8(RunSqlScriptStatement(ZadDA, u"CREATE TABLE t (k INTEGER)")), "ok");
    ASSERT_EQ(ToUtf8(RunSqlScriptStatement(ZadDA, u"CREATE TRIGGER g BEFORE INSERT ON t BEGIN EXECUTE IMMEDIATE "
                                                  u"'GRANT \"Administrators\" TO \"Ann\"'; END")),
              "ok");
    ZadDA.Close(false);
  }
  ASSERT_EQ(AnnSql(u"BACKUP DATABASE dA AS mine TO STORE s COMPRESSION 0 INCLUDE CATALOG"), "ok");
  std::string Forged = ReadStoreFile(*UserSession, u"mine.NOXBkp");
  const std::string From("Z\0a\0d\0m\0i\0n\0i\0s\0t\0r\0a\0t\0o\0", 26);
  const std::string To("A\0d\0m\0i\0n\0i\0s\0t\0r\0a\0t\0o\0r\0", 26);
  int32_t Replaced = 0;
  for (size_t At = Forged.find(From); At != std::string::npos; At = Forged.find(From, At + 1), ++Replaced)
    Forged.replace(At, From.size(), To);
  ASSERT_GT(Replaced, 0);
  const std::string Backup = ReadStoreFile(*AdminSession, u"b.NOXBkp");

  // The Administrator's backup is neither renamed nor deleted, and her bytes go under no name.
  const std::string ReadB = ReadRefused("b.NOXBkp");
  EXPECT_EQ(AnnSql(u"RENAME FILE \"b.NOXBkp\" IN STORE s TO \"old.NOXBkp\""), ReadB);
  EXPECT_EQ(AnnSql(u"RENAME FILE \"b.NOXBkp\" IN STORE s TO \"old.txt\""), ReadB);
  EXPECT_EQ(AnnWrites(u"b.NOXBkp", Forged), ErrNoPrivilege);
  EXPECT_EQ(AnnWrites(u"f.NOXBkp", Forged), ErrNoPrivilege);
  EXPECT_EQ(AnnWrites(u"f.NOXUpd", "plain"), ErrNoPrivilege) << "an update file's name";
  EXPECT_EQ(AnnWrites(u"f.txt", Forged), ErrNoPrivilege) << "a signed file under another name";
  // A plain file of hers takes no backup's name either.
  EXPECT_EQ(AnnWrites(u"plain.txt", Forged.substr(0, 4) + std::string(40, 'x')), 0);
  EXPECT_EQ(AnnSql(u"RENAME FILE \"plain.txt\" IN STORE s TO \"f.NOXBkp\"").rfind("error 503:", 0), 0u);
  EXPECT_EQ(AnnSql(u"COPY FILE \"plain.txt\" IN STORE s TO \"f.NOXBkp\"").rfind("error 503:", 0), 0u);
  EXPECT_EQ(AnnSql(u"COPY FILE \"plain.txt\" IN STORE s TO \"f.NOXBkp\" IN STORE s2").rfind("error 503:", 0), 0u);
  EXPECT_EQ(AnnSql(u"EXPORT TABLE secret TO \"f.NOXBkp\" IN STORE s").rfind("error 503:", 0), 0u);
  // A write of hers that a crash cut short left its ".Tmp" file, never checked: it moves nowhere.
  TNOXMemoryStream CutShort;
  CutShort.Write(Forged.data(), int32_t(Forged.size()));
  CutShort.SetPosition(0);
  AdminSession->SaveStreamToStoreFile(u"s", u"f.txt.Tmp", CutShort);
  for (const char16_t* Sql : {u"RENAME FILE \"f.txt.Tmp\" IN STORE s TO \"f.NOXBkp\"",
                              u"RENAME FILE \"f.txt.Tmp\" IN STORE s TO \"f.txt\"",
                              u"COPY FILE \"f.txt.Tmp\" IN STORE s TO \"f.NOXBkp\"",
                              u"COPY FILE \"f.txt.Tmp\" IN STORE s TO \"f.NOXBkp\" IN STORE s2"})
    EXPECT_EQ(AnnSql(Sql), ReadRefused("f.txt.Tmp")) << ToUtf8(Sql);
  // Her own backup takes no second spelling of b's name, which RESTORE would open as well.
  EXPECT_EQ(AnnSql(u"RENAME FILE \"mine.NOXBkp\" IN STORE s TO \"B.NOXBKP\"").rfind("error ", 0), 0u);
  // Who may also drop the store's files still replaces or deletes no backup she may not read.
  ASSERT_EQ(ConfigSql(u"GRANT DROP ON STORE s TO \"Ann\""), "ok");
  EXPECT_EQ(AnnSql(u"DELETE FILE \"b.NOXBkp\" FROM STORE s"), ReadB);
  EXPECT_EQ(AnnSql(u"COPY FILE \"mine.NOXBkp\" IN STORE s TO \"b.NOXBkp\""), ReadB);
  EXPECT_EQ(AnnSql(u"BACKUP DATABASE dA AS b TO STORE s INCLUDE CATALOG"), ReadB);
  EXPECT_EQ(AnnWrites(u"b.NOXBkp", "plain"), ErrNoPrivilege);
  EXPECT_EQ(ReadStoreFile(*AdminSession, u"b.NOXBkp"), Backup);
  for (const char16_t* Name : {u"f.NOXBkp", u"f.NOXUpd", u"f.txt", u"old.NOXBkp", u"old.txt"})
    EXPECT_NE(ErrorCodeOf([&] { ReadStoreFile(*AdminSession, Name); }), 0) << ToUtf8(Name) << " was made";

  // The engine's own bytes move as their reader likes.
  EXPECT_EQ(AnnSql(u"RENAME FILE \"mine.NOXBkp\" IN STORE s TO \"mine2.NOXBkp\""), "ok");
  EXPECT_EQ(AnnSql(u"COPY FILE \"mine2.NOXBkp\" IN STORE s TO \"mine3.NOXBkp\" IN STORE s2"), "ok");
  EXPECT_EQ(AnnSql(u"DELETE FILE \"mine2.NOXBkp\" FROM STORE s"), "ok");

  EXPECT_EQ(RestoreOfD(*Config, u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG"), "ok");
  EXPECT_EQ(ToUtf8(Sql(u"SELECT k FROM secret")), "rows\n42") << "d is the Administrator's";
  EXPECT_FALSE(UserSession->IsAdministrator());
  EXPECT_EQ(AnnSql(u"GRANT \"Administrators\" TO \"Ann\"").rfind("error 502:", 0), 0u);
}

// Ann may restore d but not back it up, nor read its secret table. A catalog from her own dA, with
// a secret table of the same shape, restored over d's files would give her d's rows: with or
// without the tables, a catalog restore needs Backup on d as well; a table restore does not.
TEST_F(TStoreFileRightsTest, ACatalogRestoreNeedsBackupAsWellAsRestore) {
  ASSERT_EQ(ConfigSql(u"GRANT RESTORE ON DATABASE d TO \"Ann\""), "ok");
  ASSERT_EQ(AnnSql(u"BACKUP DATABASE dA AS f TO STORE s INCLUDE CATALOG ONLY"), "ok");
  const std::string Refused =
      "error 503: The current user does not have the proper privileges to perform this operation (RESTORE "
      "DATABASE d)";
  EXPECT_EQ(RestoreOfD(*AnnDA, u"RESTORE DATABASE d FROM f IN STORE s INCLUDE CATALOG ONLY"), Refused);
  EXPECT_EQ(RestoreOfD(*AnnDA, u"RESTORE DATABASE d FROM f IN STORE s INCLUDE CATALOG"), Refused);
  EXPECT_EQ(RestoreOfD(*AnnDA, u"RESTORE DATABASE d FROM b IN STORE s"), "ok");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*AnnD, u"SELECT k FROM secret")).rfind("error", 0), 0u);
  EXPECT_EQ(ToUtf8(Sql(u"SELECT k FROM secret")), "rows\n42");
  ASSERT_EQ(ConfigSql(u"GRANT BACKUP ON DATABASE d TO \"Ann\""), "ok");
  EXPECT_EQ(RestoreOfD(*AnnDA, u"RESTORE DATABASE d FROM f IN STORE s INCLUDE CATALOG ONLY"), "ok");
}

// ---- the temporary file of a write --------------------------------------------------------------

// Ann saves 64 plain bytes as x.txt in one session; between the check of those bytes and their
// rename, her second session begins a write of the same name and writes other bytes: her own
// signed backup (the attack), or other plain bytes (a second honest writer). Neither reaches the
// file being renamed, and no other open of it is had meanwhile: x.txt is the first writer's bytes
// whole, then the second's whole or nothing (her signed bytes are refused when her write ends).
TEST_F(TStoreFileRightsTest, NoOtherWriteOrOpenReachesAFinishedFileBeforeItsRename) {
  const std::string Signed = AnnsSignedFile();
  const std::string Plain(64, 'p');
  std::unique_ptr<TNOXLocalSessionManager> Second = AnnAgain();
  TNOXStoreManager* A = UserSession->OpenStore(u"s", ltShared, false);
  TNOXStoreManager* B = Second->OpenStore(u"s", ltShared, false);
  TNOXFileManager& Files = Engine.GetFileManagerForStore(UserSession->Settings().LargeFileSupport());
  for (const TSecondWriter& Case : SecondWriters(Signed)) {
    SCOPED_TRACE(Case.Case);
    int32_t Runs = 0;
    {
      TCommitHookScope Hook([&](const String& TempName) {
        if (Runs++ > 0) return;
        EXPECT_NE(ErrorCodeOf([&] { Files.OpenFile(TempName, false, false, false); }), 0) << "opened for writing";
        EXPECT_NE(ErrorCodeOf([&] { Files.OpenFile(TempName, false, true, false); }), 0) << "opened for reading";
        BeginWriting(*B, u"x.txt", Case.Bytes);
      });
      BeginWriting(*A, u"x.txt", Plain);
      A->EndWriteFile();
    }
    ASSERT_EQ(Runs, 1);
    EXPECT_TRUE(ReadStoreFile(*AdminSession, u"x.txt") == Plain);
    EXPECT_EQ(ErrorCodeOf([&] { B->EndWriteFile(); }), Case.Ends);
    EXPECT_TRUE(ReadStoreFile(*AdminSession, u"x.txt") == (Case.Ends == 0 ? Case.Bytes : Plain));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
  Second->CloseStore(B);
  UserSession->CloseStore(A);
}

// A ".Tmp" file is the Administrator's (the leftover of a failed write may be the only copy of
// what it held), as is a ".PriorN" name (an older file a save keeps): Ann, who may create and drop
// the files of s, writes, copies and renames nothing into such a name, reads and deletes none, and
// her writes, cancels and copies of the name z leave the Administrator's z.Tmp as it was.
TEST_F(TStoreFileRightsTest, ATmpFileIsTheAdministratorsOnEveryPath) {
  ASSERT_EQ(ConfigSql(u"GRANT ALTER, DROP ON STORE s TO \"Ann\""), "ok");
  ASSERT_EQ(ConfigSql(u"GRANT ALTER, DROP ON STORE s2 TO \"Ann\""), "ok");
  TNOXMemoryStream Kept;
  Kept.Write("the only copy", 13);
  Kept.SetPosition(0);
  AdminSession->SaveStreamToStoreFile(u"s", u"z.Tmp", Kept);
  ASSERT_EQ(AnnWrites(u"mine.txt", "mine"), 0);
  for (const char16_t* Name : {u"x.NOXBkp.Tmp", u"x.txt.Tmp", u"x.tmp", u"x.TMP", u"x.NOXUpd.Prior1", u"x.prior12"})
    EXPECT_EQ(AnnWrites(Name, "plain"), ErrNoPrivilege) << ToUtf8(Name);
  for (const char16_t* Name : {u"x.Prior", u"x.Prior1a"}) EXPECT_EQ(AnnWrites(Name, "plain"), 0) << ToUtf8(Name);
  for (const char16_t* Sql : {u"RENAME FILE \"mine.txt\" IN STORE s TO \"w.Tmp\"",
                              u"RENAME FILE \"absent.txt\" IN STORE s TO \"w.Tmp\"",
                              u"COPY FILE \"mine.txt\" IN STORE s TO \"w.Tmp\"",
                              u"COPY FILE \"mine.txt\" IN STORE s TO \"w.Tmp\" IN STORE s2",
                              u"EXPORT TABLE secret TO \"w.Tmp\" IN STORE s"})
    EXPECT_EQ(AnnSql(Sql).rfind("error 503:", 0), 0u) << ToUtf8(Sql);
  EXPECT_EQ(AnnSql(u"DELETE FILE \"z.Tmp\" FROM STORE s"), ReadRefused("z.Tmp"));
  EXPECT_EQ(AnnSql(u"RENAME FILE \"z.Tmp\" IN STORE s TO \"z.txt\""), ReadRefused("z.Tmp"));

  EXPECT_EQ(AnnWrites(u"z", "abc"), 0);
  TNOXStoreManager* Store = UserSession->OpenStore(u"s", ltShared, false);
  BeginWriting(*Store, u"z", "cancelled");
  Store->CancelWriteFile();
  UserSession->CloseStore(Store);
  EXPECT_EQ(AnnSql(u"COPY FILE \"mine.txt\" IN STORE s TO \"z\""), "ok");
  EXPECT_EQ(ReadStoreFile(*AdminSession, u"z.Tmp"), "the only copy");
  EXPECT_EQ(ReadStoreFile(*AdminSession, u"z"), "mine");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{"z.Tmp"});
  // The Administrator moves it where he likes.
  EXPECT_EQ(ConfigSql(u"RENAME FILE \"z.Tmp\" IN STORE s TO \"z.kept\""), "ok");
  EXPECT_EQ(ConfigSql(u"COPY FILE \"z.kept\" IN STORE s TO \"z2.Tmp\""), "ok");
}

// Two of Ann's sessions race over the name x.txt as the attack did (store_write_fixtures.h): no signed and no
// mixed bytes are ever read under the name.
TEST_F(TStoreFileRightsTest, TwoSessionsRacingOverOneNameLandNoSignedOrMixedFile) { RaceAsAnn("store race"); }

// The same race where the file system refuses renameat2's flags and hard links: a write checks
// that a name is free and renames under the store folder's lock, which the other sessions' writes
// and deletes take too, so the race lands the same.
TEST_F(TStoreFileRightsTest, TwoSessionsRacingOverOneNameOnAFileSystemWithoutRenameFlagsOrLinks) {
  const TLimitedFileSystem FileSystem(TFileSystemClass::Bare);
  RaceAsAnn("store race without rename flags or links");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// ---- a failed sync of the store's folder -------------------------------------------------------

// The folder sync after a store file's rename fails: BACKUP and SAVE UPDATES report the failure,
// leave no file of theirs behind, and SAVE UPDATES keeps its published log for the next save.
TEST_F(TStoreFileRightsTest, AFailedSyncOfTheStoresFolderFailsBackupAndSaveUpdates) {
  TFailingSyncs Syncs(ToUtf8(Folder.File("store")));
  Syncs.FailAt("folder", 1);
  EXPECT_EQ(ToUtf8(Sql(u"BACKUP DATABASE d AS b2 TO STORE s")).rfind("error ", 0), 0u);
  EXPECT_TRUE(Syncs.Injected());
  ASSERT_EQ(ToUtf8(Sql(u"INSERT INTO secret (k) VALUES (43)")), "affected 1");
  Syncs.FailAt("folder", 1);
  EXPECT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u2 TO STORE s TABLES secret")).rfind("error ", 0), 0u);
  EXPECT_TRUE(Syncs.Injected());
  Syncs.Disarm();
  for (const char16_t* Name : {u"b2.NOXBkp", u"u2.NOXUpd"})
    EXPECT_NE(ErrorCodeOf([&] { ReadStoreFile(*AdminSession, Name); }), 0) << ToUtf8(Name) << " was left";
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // The failed save gave up nothing: the next one holds the row.
  ASSERT_EQ(ToUtf8(Sql(u"SAVE UPDATES FOR DATABASE d AS u3 TO STORE s TABLES secret")), "ok");
  ASSERT_EQ(ToUtf8(Sql(u"CREATE TABLE again FROM UPDATES u3 IN STORE s")), "ok");
  EXPECT_EQ(ToUtf8(Sql(u"SELECT COUNT(*) FROM again")), "rows\n1");
  // A backup over an older one whose folder sync fails leaves the older one.
  const std::string Older = ReadStoreFile(*AdminSession, u"b.NOXBkp");
  Syncs.FailAt("folder", 1);
  EXPECT_EQ(ToUtf8(Sql(u"BACKUP DATABASE d AS b TO STORE s")).rfind("error ", 0), 0u);
  Syncs.Disarm();
  EXPECT_TRUE(ReadStoreFile(*AdminSession, u"b.NOXBkp") == Older);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nox::test
