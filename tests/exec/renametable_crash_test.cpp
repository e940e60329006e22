// RENAME TABLE cut short. The statement renames the table's files (rows, index, BLOB) before it
// saves the catalog: a process killed at each of its file operations in turn, or at random times
// while it renames a table back and forth, must leave the table whole under one of its two names
// for the next session to open it (every row, VERIFY clean, its primary key enforced, writable). An open of a
// table whose rows file is gone while its other files remain is refused and logged, never made
// empty in silence.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "exec_fixture.h"
#include "kill_fixtures.h"
#include "noxenginesettings.h"
#include "noxfileobserver.h"
#include "noxlocalsession.h"
#include "noxstmtmgr.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

namespace fs = std::filesystem;

class TRenameTableCrashTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
    String Insert = u"INSERT INTO t (id, v, b) VALUES ";
    for (int Id = 1; Id <= 300; ++Id)
      Insert += (Id > 1 ? u", (" : u"(") + IntegerToStr(Id) + u", 'v" + IntegerToStr(Id % 17) + u"', 'blob')";
    for (const String& Sql : {String(u"CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(20), b CLOB)"), Insert,
                              String(u"CREATE INDEX ByV ON t (v)")}) {
      const String Outcome = RunSqlScriptStatement(*Database, Sql);
      ASSERT_EQ(Outcome.rfind(u"error", 0), String::npos) << ToUtf8(Outcome);
    }
    Database->Close(true);
    Database = nullptr;
  }

  fs::path Folder() const { return fs::path(ToOSPath(FolderPath())) / "d"; }

  // What a fresh session (of this process, which holds nothing of d) finds of t and of t2: for
  // each, its row count and sums, VERIFY's result, an insert of a new key and of a key it holds,
  // and the delete of the new key (so the rows stay as they were); the query's error for a table
  // that is not there. With Rename, the table is then renamed to its other name.
  String Found(bool Rename = false) {
    auto Session = OtherAdminSession(u"Checker");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"d");
    String Text;
    String Name;
    for (const String Each : {u"t", u"t2"}) {
      const String Rows = RunSqlScriptStatement(Db, u"SELECT COUNT(*), SUM(id), COUNT(b) FROM " + Each);
      Text += Each + u": " + Rows + u"\n";
      if (Rows.rfind(u"error", 0) == 0) continue;
      Name = Each;
      for (const String& Sql : {u"VERIFY TABLE " + Each, u"INSERT INTO " + Each + u" (id, v) VALUES (1000, 'n')",
                                u"INSERT INTO " + Each + u" (id, v) VALUES (7, 'dup')",
                                u"DELETE FROM " + Each + u" WHERE id = 1000"})
        Text += RunSqlScriptStatement(Db, Sql, Sql.rfind(u"VERIFY", 0) == 0) + u"\n";
    }
    if (Rename && !Name.empty()) {
      const String Other = Name == u"t" ? u"t2" : u"t";
      Text += RunSqlScriptStatement(Db, u"RENAME TABLE " + Name + u" TO " + Other) + u"\n";
      Text += RunSqlScriptStatement(Db, u"SELECT COUNT(*), SUM(id), COUNT(b) FROM " + Other) + u"\n";
    }
    Db.Close(true);
    return Text;
  }

  // RENAME TABLE From TO To in another process, killed at its KillAt-th file operation on d's
  // folder; "<outcome> after <count>" when it got through.
  String RenameKilledAt(size_t KillAt, StringView From, StringView To) {
    return InOtherProcess([&] {
      TKillAtOperation Killer(Folder(), KillAt);
      auto Session = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"d");
      SetFileObserver(&Killer);
      const String Outcome = RunSqlScriptStatement(Db, u"RENAME TABLE " + String(From) + u" TO " + String(To));
      SetFileObserver(nullptr);
      return ToUtf8(Outcome) + " after " + std::to_string(Killer.Count());
    });
  }
};

// Each round kills the rename of the table from the name it has to its other name at the next
// file operation, so the folder only ever moves forward as a disk does.
TEST_F(TRenameTableCrashTest, AKillAtEachFileOperationLeavesTheTableWholeUnderOneOfItsNames) {
  const String UnderOld = Found();
  ASSERT_NE(UnderOld.find(u"t: rows\n300|45150|300\nresult FALSE\naffected 1\nerror 1004"), String::npos)
      << ToUtf8(UnderOld);
  const std::string Whole = ToUtf8(RenameKilledAt(SIZE_MAX, u"t", u"t2"));
  ASSERT_EQ(Whole.rfind("ok after ", 0), 0u) << Whole;
  const size_t Operations = std::stoul(Whole.substr(Whole.rfind(' ') + 1));
  const String UnderNew = Found();
  ASSERT_NE(UnderNew.find(u"t2: rows\n300|45150|300\nresult FALSE\naffected 1\nerror 1004"), String::npos)
      << ToUtf8(UnderNew);
  const String Renamed = u"ok\nrows\n300|45150|300\n";
  bool AtOld = false;
  int Before = 0, After = 0;
  for (size_t KillAt = 1; KillAt <= Operations; ++KillAt) {
    SCOPED_TRACE("killed at file operation " + std::to_string(KillAt) + " of " + std::to_string(Operations));
    ASSERT_EQ(RenameKilledAt(KillAt, AtOld ? u"t" : u"t2", AtOld ? u"t2" : u"t"), u"killed");
    // The table is found whole under one name, and the next rename, to its other name, goes
    // through and keeps every row.
    const String Got = Found(true);
    ASSERT_TRUE(Got == UnderOld + Renamed || Got == UnderNew + Renamed) << ToUtf8(Got);
    const bool WasAtOld = Got == UnderOld + Renamed;
    (WasAtOld == AtOld ? Before : After) += 1;
    AtOld = !WasAtOld;
  }
  std::printf("RENAME TABLE killed at each of its %zu file operations: %d found before it, %d after\n",
              Operations, Before, After);
  EXPECT_GT(Before, 0);
  EXPECT_GT(After, 0);
}

// A process renames t to t2 and back in a loop and is killed (SIGKILL) at a random time once its
// first rename began; the next process finds the table whole under one of the names each time.
TEST_F(TRenameTableCrashTest, KillsAtRandomTimesWhileRenamingInALoopLeaveTheTableWhole) {
  const String UnderOld = Found();
  ASSERT_EQ(ToUtf8(RenameKilledAt(SIZE_MAX, u"t", u"t2")).rfind("ok after ", 0), 0u);
  const String UnderNew = Found();
  const unsigned Seed = std::random_device{}();
  std::mt19937 Random(Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  int Old = 0, New = 0;
  for (int Round = 0; Round < 20; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    const String Outcome = InOtherProcess(
        [&] {
          close(Ready[0]);
          auto Session = OtherAdminSession(u"Writer");
          TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"d");
          String From = u"t", To = u"t2";
          if (RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t").rfind(u"error", 0) == 0) std::swap(From, To);
          if (write(Ready[1], "r", 1) != 1) return std::string("no pipe");
          for (int Rename = 0; Rename < 100000; ++Rename) {
            const String Done = RunSqlScriptStatement(Db, u"RENAME TABLE " + From + u" TO " + To);
            if (Done != u"ok") return ToUtf8(Done);
            std::swap(From, To);
          }
          return std::string("never killed");
        },
        [&](pid_t Child) {
          close(Ready[1]);
          char Byte = 0;
          if (read(Ready[0], &Byte, 1) == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(Random)));
          kill(Child, SIGKILL);
          close(Ready[0]);
        });
    ASSERT_EQ(Outcome, u"killed");
    const String Got = Found();
    Old += Got == UnderOld ? 1 : 0;
    New += Got == UnderNew ? 1 : 0;
    ASSERT_TRUE(Got == UnderOld || Got == UnderNew) << ToUtf8(Got);
  }
  std::printf("RENAME TABLE loop killed 20 times: %d under the old name, %d under the new\n", Old, New);
}

// A rename killed once every file was renamed, before the catalog's save, met by a session that
// may not write the database: it cannot put the files back, so its read of the table is refused
// rather than answered from empty files made under the old name; a writer then puts them back,
// logs it and finds every row.
TEST_F(TRenameTableCrashTest, AReadOnlyOpenOfARenameCutShortReadsNoEmptyTable) {
  const String UnderOld = Found();
  // Each kill at the next operation moves the folder on, and each open settles it back, until a
  // kill lands after the last file's rename.
  for (size_t KillAt = 1; !fs::exists(Folder() / "t2.NOXBlb"); ++KillAt)
    ASSERT_EQ(RenameKilledAt(KillAt, u"t", u"t2"), u"killed");
  ASSERT_FALSE(fs::exists(Folder() / "t.NOXTbl"));
  {
    auto Session = OtherAdminSession(u"Reader");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"d");
    Db.Database().SetReadOnly(true);
    const String Got = RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t");
    EXPECT_EQ(Got.rfind(u"error 403: ", 0), 0u) << ToUtf8(Got);
    Db.Database().SetReadOnly(false);
    // A writer's open puts the files back and says so in the event log.
    EXPECT_EQ(RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t"), u"rows\n300");
    bool Logged = false;
    for (const TLoggedEvent& Event : LoggedEvents(*Session))
      Logged = Logged || (Event.Category == lcWarning &&
                          Event.Description == u"A RENAME TABLE cut short left files of the table t under the name t2: "
                                               u"they are back under the name the catalog gives them");
    EXPECT_TRUE(Logged);
    Db.Close(true);
  }
  EXPECT_FALSE(fs::exists(Folder() / "t2.NOXTbl"));
  EXPECT_EQ(Found(), UnderOld);
}

// The rows file is gone while the index and BLOB files remain (a rename cut between its files
// by an engine that kept no record, a file deleted by hand): the open is refused with 100 and
// logged, and no empty rows file is made; REPAIR TABLE makes it, empty, when asked.
TEST_F(TRenameTableCrashTest, AnOpenOfATableWhoseRowsFileIsGoneIsRefusedAndLogged) {
  const String Rows = FromUtf8((Folder() / "t").string()) + u".NOXTbl";
  ASSERT_TRUE(fs::remove(ToOSPath(Rows)));
  std::unique_ptr<TNOXLocalSessionManager> Session = OtherAdminSession(u"Reader");
  TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"d");
  const String Detail =
      u"The rows file " + Rows + u" is missing while " + FromUtf8((Folder() / "t").string()) + u".NOXIdx exists; " +
      u"a repair is required to create it empty";
  const String Got = RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t");
  EXPECT_EQ(Got.rfind(u"error 100: ", 0), 0u) << ToUtf8(Got);
  EXPECT_NE(Got.find(Detail), String::npos) << ToUtf8(Got);
  bool Logged = false;
  for (const TLoggedEvent& Event : LoggedEvents(*Session))
    Logged = Logged || (Event.Category == lcError && Event.ErrorCode == 100 && Event.Description == Detail);
  EXPECT_TRUE(Logged);
  EXPECT_FALSE(fs::exists(ToOSPath(Rows)));
  EXPECT_EQ(RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t").rfind(u"error 100: ", 0), 0u) << "every open refuses";
  EXPECT_EQ(RunSqlScriptStatement(Db, u"REPAIR TABLE t", true), u"result TRUE");
  EXPECT_EQ(RunSqlScriptStatement(Db, u"SELECT COUNT(*) FROM t"), u"rows\n0");
  EXPECT_EQ(RunSqlScriptStatement(Db, u"VERIFY TABLE t", true), u"result FALSE");
}

}  // namespace
}  // namespace nox::test
