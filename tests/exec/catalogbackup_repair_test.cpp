// A database whose catalog file did not load and was read from its backup copy, one change older,
// while its table's files were saved for the structure of the change the backup copy lacks: every
// open refuses them (100) until REPAIR TABLE gives them the catalog's structure, which it does only
// when the rows still read under the catalog's columns (the index file kept aside, every index
// rebuilt). The table then takes writes that another process reads. Rows saved for other columns
// are refused and left as they are.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "error_fixtures.h"
#include "exec_fixture.h"
#include "kill_fixtures.h"
#include "noxerror.h"
#include "noxlocalsession.h"
#include "noxstmtmgr.h"
#include "powercut.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

class TCatalogBackupRepairTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
  }

  static String Run(TNOXLocalDatabaseManager& On, StringView Sql) { return RunSqlScriptStatement(On, String(Sql)); }

  fs::path Folder() const { return fs::path(ToOSPath(FolderPath())) / "d"; }

  // The bytes of the file at Path.
  static std::string FileBytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  // The files of table T by name, with their bytes.
  std::map<std::string, std::string> TableFiles() const {
    std::map<std::string, std::string> Files;
    for (const auto& Entry : fs::directory_iterator(Folder())) {
      const std::string Name = Entry.path().filename().string();
      if (Name.rfind("T.", 0) == 0) Files[Name] = FileBytes(Entry.path());
    }
    return Files;
  }

  // Makes T by Create, fills it, runs Changes, then cuts d's catalog file in half and opens d in a
  // new session, which reads the catalog's backup copy (without the last change).
  TNOXLocalDatabaseManager& DamagedAfter(StringView Create, std::initializer_list<StringView> Changes) {
    std::vector<StringView> Statements{Create, u"INSERT INTO T (Id, Name) VALUES (1, 'b'), (2, 'a'), (3, 'c')"};
    Statements.insert(Statements.end(), Changes);
    for (const StringView Sql : Statements)
      EXPECT_EQ(Run(*Database, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
    Database->Close(true);
    Database = nullptr;
    const fs::path Catalog = Folder() / "NOXDatabase.NOXCat";
    fs::resize_file(Catalog, fs::file_size(Catalog) / 2);
    Later = OtherAdminSession();
    TNOXLocalDatabaseManager& Reopened = OpenDatabase(*Later, u"d");
    EXPECT_EQ(Later->TakeRecoveryNotices().size(), 1u) << "the catalog's backup copy was read";
    return Reopened;
  }

  // Opens d in Session, runs each of Statements on it and closes it; answers what they gave (as
  // Run; VERIFY and REPAIR as their result), one per line after a "-- ".
  static std::string RunOnD(TNOXLocalSessionManager& Session, std::initializer_list<StringView> Statements) {
    TNOXLocalDatabaseManager& Db = OpenDatabase(Session, u"d");
    std::string Outcome;
    for (const StringView Sql : Statements) {
      const bool Maintenance = Sql.starts_with(u"VERIFY") || Sql.starts_with(u"REPAIR");
      Outcome += (Outcome.empty() ? "" : "\n-- ") + ToUtf8(RunSqlScriptStatement(Db, String(Sql), Maintenance));
    }
    Db.Close(true);
    return Outcome;
  }

  // Runs Sql on d in one new session of another process and answers what it gave (as Run).
  String RunInOtherProcess(StringView Sql) {
    return InOtherProcess([&] { return RunOnD(*OtherAdminSession(), {Sql}); });
  }

  std::unique_ptr<TNOXLocalSessionManager> Later;
};

// The last change an index made: the repair keeps the rows, rebuilds the catalog's indexes, keeps
// the index file aside; writes follow, another process reads and writes, and the index made again
// is sound.
TEST_F(TCatalogBackupRepairTest, FilesOfTheLaterIndexAreRepairedToTheCatalogAndThenWrittenAndReadByAnotherProcess) {
  TNOXLocalDatabaseManager& Db =
      DamagedAfter(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20))", {u"CREATE INDEX ByName ON T (Name)"});
  const String Refused = Run(Db, u"SELECT Id FROM T");
  EXPECT_EQ(Refused.rfind(u"error 100", 0), 0u) << ToUtf8(Refused);
  EXPECT_NE(Refused.find(RsnInternalStructure), String::npos) << ToUtf8(Refused);
  const std::string IndexFile = TableFiles().at("T.NOXIdx");

  ASSERT_EQ(Run(Db, u"REPAIR TABLE T"), u"ok");
  EXPECT_EQ(TableFiles().at("T.NOXIdx.SetAside1"), IndexFile) << "the other structure's index file is kept whole";
  EXPECT_EQ(Run(Db, u"INSERT INTO T (Id, Name) VALUES (4, 'd')"), u"affected 1");
  EXPECT_EQ(Run(Db, u"UPDATE T SET Name = 'z' WHERE Id = 2"), u"affected 1");
  EXPECT_EQ(Run(Db, u"INSERT INTO T (Id, Name) VALUES (1, 'x')").rfind(u"error 1004", 0), 0u) << "the primary key holds";

  EXPECT_EQ(RunInOtherProcess(u"SELECT Id, Name FROM T ORDER BY Id"), u"rows\n1|b\n2|z\n3|c\n4|d");
  EXPECT_EQ(RunInOtherProcess(u"INSERT INTO T (Id, Name) VALUES (5, 'e')"), u"affected 1");

  EXPECT_EQ(Run(Db, u"CREATE INDEX ByName ON T (Name)"), u"ok");
  EXPECT_EQ(RunSqlScriptStatement(Db, u"VERIFY TABLE T", true), u"result FALSE");
  EXPECT_EQ(Run(Db, u"SELECT Id FROM T WHERE Name >= 'c' ORDER BY Name"), u"rows\n3\n4\n5\n2");
}

// The last change dropped an index: the backup copy still names it, and the repair builds it again
// from the rows; the table then takes another process's write in both orders.
TEST_F(TCatalogBackupRepairTest, FilesOfADroppedIndexAreRepairedToTheCatalogThatStillNamesIt) {
  TNOXLocalDatabaseManager& Db = DamagedAfter(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20))",
                                              {u"CREATE INDEX ByName ON T (Name)", u"DROP INDEX ByName FROM T"});
  ASSERT_EQ(Run(Db, u"REPAIR TABLE T"), u"ok");
  EXPECT_EQ(RunInOtherProcess(u"INSERT INTO T (Id, Name) VALUES (4, 'd')"), u"affected 1");
  EXPECT_EQ(RunSqlScriptStatement(Db, u"VERIFY TABLE T", true), u"result FALSE");
  EXPECT_EQ(Run(Db, u"SELECT Id FROM T WHERE Name >= 'b' ORDER BY Name"), u"rows\n1\n3\n4");
}

// The last change added a column: the rows file holds longer rows than the catalog's columns, and
// the repair refuses it, changing no file.
TEST_F(TCatalogBackupRepairTest, RowsSavedForOtherColumnsAreRefusedAndLeftAsTheyAre) {
  TNOXLocalDatabaseManager& Db = DamagedAfter(u"CREATE TABLE T (Id INTEGER, Name VARCHAR(20))",
                                              {u"ALTER TABLE T ADD COLUMN Extra VARCHAR(40)"});
  const auto Before = TableFiles();
  const String Refused = Run(Db, u"REPAIR TABLE T");
  EXPECT_EQ(Refused.rfind(u"error 100", 0), 0u) << ToUtf8(Refused);
  EXPECT_NE(Refused.find(u"the rows do not read under the catalog's columns"), String::npos) << ToUtf8(Refused);
  EXPECT_EQ(TableFiles(), Before);
  // The repair's open lets nothing through after it: a query and a write of the session are refused.
  for (const StringView Sql : {StringView(u"SELECT Id FROM T"), StringView(u"INSERT INTO T (Id, Name) VALUES (9, 'z')")})
    EXPECT_EQ(Run(Db, Sql).rfind(u"error 100", 0), 0u) << ToUtf8(Sql);
  EXPECT_EQ(TableFiles(), Before);
}

// A table file cut short (a full disk, a copy broken off): the repair mends the file, the table
// takes writes, the index is sound, and another process reads what this one wrote.
TEST_F(TCatalogBackupRepairTest, ATableFileCutShortIsRepairedThenWrittenAndReadByAnotherProcess) {
  struct TCut {
    const char* File;
    const char16_t* Kept;  // the rows left after the repair and one insert (a lost CLOB emptied)
  };
  for (const TCut& Cut : {TCut{"T.NOXIdx", u"rows\n1|b\n2|a\n3|c\n4|d"}, TCut{"T.NOXTbl", u"rows\n1|b\n2|a\n4|d"},
                          TCut{"T.NOXBlb", u"rows\n1|b\n2|a\n3|\n4|d"}}) {
    SCOPED_TRACE(Cut.File);
    Run(*Database, u"DROP TABLE T");
    for (const StringView Sql : {u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Note CLOB)",
                                 u"INSERT INTO T (Id, Note) VALUES (1, 'b'), (2, 'a'), (3, 'c')"})
      ASSERT_EQ(Run(*Database, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
    Database->Close(true);
    fs::resize_file(Folder() / Cut.File, fs::file_size(Folder() / Cut.File) - 7);
    Database = &OpenDatabase(*AdminSession, u"d");
    ASSERT_EQ(RunSqlScriptStatement(*Database, u"REPAIR TABLE T", true), u"result TRUE");
    EXPECT_EQ(Run(*Database, u"INSERT INTO T (Id, Note) VALUES (4, 'd')"), u"affected 1");
    EXPECT_EQ(RunSqlScriptStatement(*Database, u"VERIFY TABLE T", true), u"result FALSE");
    EXPECT_EQ(RunInOtherProcess(u"SELECT Id, Note FROM T WHERE Id > 0 ORDER BY Id"), Cut.Kept);
  }
}

// The catalog and its backup copy both damaged: the database does not open, says why, and every
// file stays as it was.
TEST_F(TCatalogBackupRepairTest, ACatalogWhoseBackupCopyIsDamagedTooIsSaidAndLeftAsItIs) {
  for (const StringView Sql : {StringView(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20))"),
                               StringView(u"CREATE INDEX ByName ON T (Name)")})
    ASSERT_EQ(Run(*Database, Sql), u"ok");
  Database->Close(true);
  Database = nullptr;
  for (const char* Name : {"NOXDatabase.NOXCat", "NOXDatabase.NOXCat.Old"})
    fs::resize_file(Folder() / Name, fs::file_size(Folder() / Name) / 2);
  std::map<std::string, uintmax_t> Before;
  for (const auto& Entry : fs::directory_iterator(Folder())) Before[Entry.path().filename().string()] = Entry.file_size();
  Later = OtherAdminSession();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { OpenDatabase(*Later, u"d"); }, &Message), ErrMetadata);
  EXPECT_EQ(Message.rfind(u"There is an error in the metadata for the catalog d (", 0), 0u) << ToUtf8(Message);
  std::map<std::string, uintmax_t> After;
  for (const auto& Entry : fs::directory_iterator(Folder())) After[Entry.path().filename().string()] = Entry.file_size();
  EXPECT_EQ(After, Before);
}

// Tables of every kind of column (BLOB, CLOB, an identity) with a deleted row, plain and
// encrypted: the repair takes their files over and the rows read as before.
TEST_F(TCatalogBackupRepairTest, RowsOfEveryKindOfColumnPlainOrEncryptedAreTakenOverWithTheirDeletedRows) {
  for (const StringView Create :
       {StringView(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20), S SMALLINT, B BIGINT, F FLOAT, "
                   u"D DECIMAL(10,2), Dt DATE, Tm TIME, Ts TIMESTAMP, Bo BOOLEAN, Ch CHAR(3), Bl BLOB, Cl CLOB, "
                   u"Ai INTEGER GENERATED ALWAYS AS IDENTITY)"),
        StringView(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Bl BLOB, Cl CLOB) ENCRYPTED")}) {
    SCOPED_TRACE(ToUtf8(Create));
    if (Database == nullptr) Database = &OpenDatabase(*AdminSession, u"d");
    Run(*Database, u"DROP TABLE T");
    TNOXLocalDatabaseManager& Db = DamagedAfter(Create, {u"INSERT INTO T (Id, Name, Cl) VALUES (4, 'dd', 'long')",
                                                         u"DELETE FROM T WHERE Id = 2", u"CREATE INDEX ByName ON T (Name)"});
    ASSERT_EQ(Run(Db, u"REPAIR TABLE T"), u"ok");
    EXPECT_EQ(Run(Db, u"SELECT Id, Name, Cl FROM T ORDER BY Id"), u"rows\n1|b|NULL\n3|c|NULL\n4|dd|long");
    EXPECT_EQ(RunSqlScriptStatement(Db, u"VERIFY TABLE T", true), u"result FALSE");
    Db.Close(true);
    Database = nullptr;
    Later.reset();
  }
}

// A repair taking over files of the later structure, killed (SIGKILL) at its file operations, from
// the first to the last: another process then finds the table as before the repair (refused, 100)
// or as after it, never between. It repairs it, reads every row, writes, and the primary key and
// VERIFY find the indexes sound; every kept copy of the index file is whole and none is the live one.
TEST_F(TCatalogBackupRepairTest, ATakeoverKilledAtAnyFileOperationIsRepairedAndWrittenByAnotherProcess) {
  TNOXLocalDatabaseManager& Db =
      DamagedAfter(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(20))", {u"CREATE INDEX ByName ON T (Name)"});
  Db.Close(true);
  Later.reset();
  const TFolderFiles Damaged = ReadFolderFiles(Folder().string());
  const std::string IndexFile = Damaged.at("T.NOXIdx");
  const fs::path RecoveredCopy = Folder().parent_path() / "T.NOXIdx.Recovered";
  // REPAIR in another process, killed at its KillAt-th file operation; "<result> after <count>"
  // when it got through.
  const auto RepairKilledAt = [&](size_t KillAt) {
    return InOtherProcess([&] {
      TKillAtOperation Killer(Folder(), KillAt);
      auto Session = OtherAdminSession();
      TNOXLocalDatabaseManager& Repairing = OpenDatabase(*Session, u"d");
      SetFileObserver(&Killer);
      const String Outcome = RunSqlScriptStatement(Repairing, u"REPAIR TABLE T", true);
      SetFileObserver(nullptr);
      return ToUtf8(Outcome) + " after " + std::to_string(Killer.Count());
    });
  };
  const std::string Whole = ToUtf8(RepairKilledAt(SIZE_MAX));
  ASSERT_EQ(Whole.rfind("result TRUE after ", 0), 0u) << Whole;
  const size_t Operations = std::stoul(Whole.substr(Whole.rfind(' ') + 1));
  ASSERT_GT(Operations, 10u);
  const size_t Stride = std::max<size_t>(Operations / 60, 1);
  for (size_t KillAt = 1; KillAt <= Operations; KillAt += (KillAt + Stride > Operations ? 1 : Stride)) {
    SCOPED_TRACE("killed at operation " + std::to_string(KillAt) + " of " + std::to_string(Operations));
    WriteFolderFiles(Folder().string(), Damaged);
    ASSERT_EQ(RepairKilledAt(KillAt), u"killed");
    // One session of another process checks: its first open recovers what the killed repair left,
    // reads and verifies; with d closed the index file is kept beside the folder; a second open
    // repairs and writes.
    const std::string Checked = ToUtf8(InOtherProcess([&] {
      auto Session = OtherAdminSession();
      const std::string Found = RunOnD(*Session, {u"SELECT Id, Name FROM T ORDER BY Id", u"VERIFY TABLE T"});
      fs::copy_file(Folder() / "T.NOXIdx", RecoveredCopy, fs::copy_options::overwrite_existing);
      return Found + "\n-- " +
             RunOnD(*Session, {u"REPAIR TABLE T", u"INSERT INTO T (Id, Name) VALUES (4, 'd')",
                               u"INSERT INTO T (Id, Name) VALUES (1, 'x')", u"SELECT Id, Name FROM T ORDER BY Id",
                               u"VERIFY TABLE T"});
    }));
    const std::string Recovered = FileBytes(RecoveredCopy);
    std::vector<std::string> Parts;
    for (size_t At = 0, Next; At != std::string::npos; At = Next == std::string::npos ? Next : Next + 4) {
      Next = Checked.find("\n-- ", At);
      Parts.push_back(Checked.substr(At, Next == std::string::npos ? Next : Next - At));
    }
    ASSERT_EQ(Parts.size(), 7u) << Checked;
    const bool Before = Parts[0].rfind("error 100", 0) == 0;
    if (!Before) {
      EXPECT_EQ(Parts[0], "rows\n1|b\n2|a\n3|c") << "the takeover committed";
      EXPECT_EQ(Parts[1], "result FALSE");
    }
    EXPECT_EQ(Parts[2].rfind("result ", 0), 0u) << Parts[2];
    EXPECT_EQ(Parts[3], "affected 1");
    EXPECT_EQ(Parts[4].rfind("error 1004", 0), 0u) << "the primary key holds: " << Parts[4];
    EXPECT_EQ(Parts[5], "rows\n1|b\n2|a\n3|c\n4|d");
    EXPECT_EQ(Parts[6], "result FALSE") << "VERIFY finds nothing";
    const TFolderFiles After = ReadFolderFiles(Folder().string());
    EXPECT_NE(After.at("T.NOXIdx"), IndexFile) << "the later structure's index file is not live";
    // A copy is the index file the killed repair found, or the one the next repair found after the
    // recovery (its header's update counter moved on by the rollback).
    for (const auto& [Name, Bytes] : After)
      if (Name.rfind("T.NOXIdx.SetAside", 0) == 0) {
        EXPECT_TRUE(Bytes == IndexFile || Bytes == Recovered) << Name << " is no whole copy";
      }
  }
}

}  // namespace
}  // namespace nox::test
