// Power cuts at every file operation of a writer: DDL that restructures a table or rewrites the
// catalog, and statements that commit on their own. The writer's file operations on the database
// folder are recorded; for each operation a folder is rebuilt as a power cut right after it could
// leave the disk (unsynced changes dropped, surviving in random pages or up to a random point, or
// all kept as after a kill), and a fresh session opens it: the database must show the state after
// the last statement that returned, or after the one under way, never a mix, and VERIFY must find
// every table sound (or, before the first statement, as damaged as the case made it).
//
// Bounded (./test): every cut under "drop" and under one of the other three models in turn, one
// draw each. NOX_POWERCUT_ROUNDS replays every cut under every model with that many random draws
// of the pages and prefix models; scripts/powercut.sh runs these tests so. The database lives in /dev/shm when
// there is one: its syncs cost nothing there, and the replay does not depend on them.
//
// Failed syncs: each sync a statement's clean run makes fails in turn after it really synced (a
// write-back error), from the same start: what the writer is told is what the disk holds, at once,
// after a reopen and after a crash (RunSyncSweep).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "exec_fixture.h"
#include "failing_syncs.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxdblockmgr.h"
#include "noxenv.h"
#include "noxindexes.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "noxtables.h"
#include "powercut.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

struct TPowerCutCase {
  const char* Name;
  std::vector<String> Setup;     // run before recording
  std::vector<String> Workload;  // recorded, each statement committing on its own; a RESTORE runs
                                 // from the Configuration database with p closed
  std::function<void(TFolderFiles&)> Damage = nullptr;  // applied to the folder before recording
};

// The random draws per cut of the pages and prefix models; 0 when unset (the bounded run).
int PagesRounds() {
  const char* Text = std::getenv("NOX_POWERCUT_ROUNDS");
  return Text != nullptr && std::atoi(Text) > 0 ? std::atoi(Text) : 0;
}

// Whether the cut after operation Cut is replayed under Model: always with NOX_POWERCUT_ROUNDS
// set; in the bounded run every cut under "drop" and under one of the other models in turn.
bool ReplaysCut(TCutModel Model, size_t Cut) {
  if (PagesRounds() > 0 || Model == TCutModel::Drop) return true;
  return int(Model) == int(Cut % 3) + 1;
}

class TPowerCutTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
    Database->Close(true);
    std::string Template = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/noxcutXXXXXX");
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    DatabaseFolder = Template;
    TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"p");
    Entry->SetPath(FromUtf8(DatabaseFolder + "/p"));
    AdminSession->EndCreateDatabase(Entry);
  }

  void TearDown() override {
    TNOXExecTest::TearDown();
    std::filesystem::remove_all(DatabaseFolder);
  }

  // Every table of the default schema with its columns, indexes and rows, by name.
  static String Describe(TNOXLocalDatabaseManager& Db) {
    Db.CatalogManager().BeginRead();
    Db.CatalogManager().EndRead();
    TNOXBaseTables& List = Db.Catalog().DefaultSchema()->Tables();
    std::vector<TNOXBaseTable*> Tables;
    for (int32_t i = 0; i < List.Count(); ++i) Tables.push_back(static_cast<TNOXBaseTable*>(List.Objects(i)));
    std::sort(Tables.begin(), Tables.end(), [](auto* A, auto* B) { return A->GetName() < B->GetName(); });
    String Text;
    for (TNOXBaseTable* Table : Tables) {
      const String Name = Table->GetName();
      Text += Name + u"(";
      for (int32_t i = 0; i < Table->Columns().Count(); ++i) Text += Table->Columns().GetColumn(i)->GetName() + u" ";
      Text += u"|";
      for (int32_t i = 0; i < Table->Indexes().Count(); ++i) Text += u" " + Table->Indexes().GetIndex(i)->GetName();
      Text += u")\n" + RunSqlScriptStatement(Db, u"SELECT * FROM \"" + Name + u"\" ORDER BY 1") + u"\n";
    }
    return Text;
  }

  // Describe, with any VERIFY finding.
  static String DescribeVerified(TNOXLocalDatabaseManager& Db) {
    String Text = Describe(Db);
    TNOXBaseTables& List = Db.Catalog().DefaultSchema()->Tables();
    for (int32_t i = 0; i < List.Count(); ++i) {
      const String Name = List.Objects(i)->GetName();
      const String Verified = RunSqlScriptStatement(Db, u"VERIFY TABLE \"" + Name + u"\"", true);
      if (Verified != u"result FALSE") Text += u"VERIFY " + Name + u": " + Verified + u"\n";
    }
    return Text;
  }

  // The state of the folder as the checker's fresh open shows it, with any VERIFY finding.
  String OpenAndCheck(TNOXLocalSessionManager& Checker) {
    try {
      TNOXLocalDatabaseManager& Db = OpenDatabase(Checker, u"p");
      String Text = DescribeVerified(Db);
      Db.Close(true);
      return Text;
    } catch (const std::exception& E) {
      return u"open failed: " + FromUtf8(E.what());
    }
  }

  // Runs Sql in Writer on p (reopened when the statement needed it closed); the outcome's text.
  static String RunWorkloadStatement(TNOXLocalSessionManager& Writer, TNOXLocalDatabaseManager*& Db, const String& Sql) {
    if (Sql.rfind(u"RESTORE", 0) != 0) return RunSqlScriptStatement(*Db, Sql);
    // A restore opens p exclusively: it runs from the Configuration database.
    TNOXLocalDatabaseManager& Configuration = OpenDatabase(Writer, u"Configuration");
    Db->Close(false);
    const String Outcome = RunSqlScriptStatement(Configuration, Sql);
    Db = &OpenDatabase(Writer, u"p");
    Configuration.Close(false);
    return Outcome;
  }

  // Runs Setup on p in a session of its own; the database's folder.
  std::string RunSetup(const std::vector<String>& Setup) {
    std::unique_ptr<TNOXLocalSessionManager> Session = OtherAdminSession(u"Setup");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"p");
    for (const String& Sql : Setup) EXPECT_EQ(RunSqlScriptStatement(Db, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
    return ToOSPath(Db.GetDatabaseFullPath());
  }

  void RunCase(const TPowerCutCase& Case) {
    std::vector<String> States;
    const std::string Folder = RunSetup(Case.Setup);
    TFolderFiles Before = ReadFolderFiles(Folder);
    if (Case.Damage) {
      Case.Damage(Before);
      WriteFolderFiles(Folder, Before);
    }
    {
      std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
      States.push_back(OpenAndCheck(*Checker));
    }
    if (Case.Damage) {
      ASSERT_NE(States[0].find(u"VERIFY"), String::npos) << "the damage goes unseen:\n" << ToUtf8(States[0]);
    }
    // What the writer starts from (the check's open may have tidied the folder).
    Before = ReadFolderFiles(Folder);

    TFileOperationRecorder Recorder(Folder);
    std::vector<size_t> Starts, Ends;
    {
      Recorder.Start();
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
      for (const String& Sql : Case.Workload) {
        Starts.push_back(Recorder.Count());
        const String Outcome = RunWorkloadStatement(*Writer, Db, Sql);
        ASSERT_EQ(Outcome.rfind(u"error", 0), String::npos) << ToUtf8(Sql) << ": " << ToUtf8(Outcome);
        Ends.push_back(Recorder.Count());
        States.push_back(Describe(*Db));
      }
    }
    Recorder.Stop();
    const size_t Total = Recorder.Count();
    ASSERT_GT(Total, Case.Workload.size()) << Case.Name;

    std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
    std::map<TFolderFiles, String> Opened;
    int Failures = 0;
    for (const TCutModel Model : {TCutModel::Drop, TCutModel::Pages, TCutModel::Prefix, TCutModel::Kill}) {
      const int Rounds = Model == TCutModel::Pages || Model == TCutModel::Prefix ? std::max(PagesRounds(), 1) : 1;
      for (size_t Cut = 0; Cut <= Total && Failures < 3; ++Cut) {
        if (!ReplaysCut(Model, Cut)) continue;
        for (int Round = 0; Round < Rounds && Failures < 3; ++Round) {
          std::mt19937 Random(uint32_t(Cut * 7919 + size_t(Round)));
          TFolderFiles Files = Recorder.AfterCut(Before, Cut, Model, Random);
          const size_t Done = size_t(std::count_if(Ends.begin(), Ends.end(), [&](size_t End) { return End <= Cut; }));
          const bool UnderWay = Done < Starts.size() && Starts[Done] < Cut;
          // Many cuts leave the same files (under "drop", everything between two syncs): each
          // distinct folder is opened once.
          auto Seen = Opened.find(Files);
          if (Seen == Opened.end()) {
            WriteFolderFiles(Folder, Files);
            Seen = Opened.emplace(std::move(Files), OpenAndCheck(*Checker)).first;
            if (Seen->second.rfind(u"open failed", 0) == 0) Checker = OtherAdminSession(u"Checker");
          }
          const String& Got = Seen->second;
          if (Got == States[Done] || (UnderWay && Got == States[Done + 1])) continue;
          ++Failures;
          ADD_FAILURE() << Case.Name << ": cut after operation " << Cut << " of " << Total << " ("
 << CutModelName(Model) << ", round " << Round << ", "
                        << Done << " statements done)\ngot:\n"
                        << ToUtf8(Got) << "expected:\n"
                        << ToUtf8(States[Done]) << (UnderWay ? "or:\n" + ToUtf8(States[Done + 1]) : std::string())
                        << (Failures == 1 ? "operations:\n" + Recorder.Listing() : std::string());
        }
      }
    }
  }

  // Runs Workload on p in Writer until a statement fails; True when every one succeeded (Failure
  // then empty).
  static bool RunUntilFailure(TNOXLocalSessionManager& Writer, TNOXLocalDatabaseManager*& Db,
                              const std::vector<String>& Workload, String& Failure) {
    Failure.clear();
    for (const String& Sql : Workload) {
      String Outcome;
      try {
        // A transaction is begun and committed through the database manager's calls.
        if (Sql == u"START TRANSACTION")
          Db->StartTransaction({}, -1);
        else if (Sql == u"COMMIT")
          Db->Commit(false, false);
        else
          Outcome = RunWorkloadStatement(Writer, Db, Sql);
      } catch (const Exception& Error) {
        // A failed sync raises the plain exception with the system's text.
        Outcome = u"error: " + Error.Message();
      }
      if (Outcome.rfind(u"error", 0) == 0) {
        Failure = Sql + u": " + Outcome;
        return false;
      }
    }
    return true;
  }

  // What the sweep of one case did.
  struct TSweepCounts {
    int Runs = 0;      // workloads run with a sync to fail
    int Injected = 0;  // of them, those whose chosen sync came and failed
    int Failed = 0;    // workloads that reported a failure
  };

  // Fails each sync the workload makes in turn (the n-th of each kind of file of the folder, for
  // every n a clean run reaches), each run from the files Before of p's Folder: the outcome the
  // writer is told (all of the workload or none of it) is what the writer's session reads at once,
  // what a fresh open of the folder shows, and what a crash right after the outcome leaves; a
  // crash at the failed sync itself leaves one of the two; VERIFY is clean in each.
  // Kinds (TFailingSyncs::KindOf), when given, are the only kinds failed.
  TSweepCounts RunSyncSweep(const std::string& Folder, const TFolderFiles& Before, const std::vector<String>& Workload,
                            const std::vector<std::string>& Kinds = {}) {
    TSweepCounts Counts;
    WriteFolderFiles(Folder, Before);
    std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
    const String None = OpenAndCheck(*Checker);
    TFailingSyncs Syncs(Folder);
    String Failure;
    String All;
    std::map<std::string, int> Made;
    {
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
      Syncs.Reset();
      EXPECT_TRUE(RunUntilFailure(*Writer, Db, Workload, Failure)) << ToUtf8(Failure);
      Made = Syncs.Counts();
      All = DescribeVerified(*Db);
    }
    // What a fresh open of a folder holding Files shows; each distinct folder is opened once (a
    // checker whose open failed is made anew).
    std::map<TFolderFiles, String> Seen;
    const auto Opened = [&](TFolderFiles Files) {
      auto Found = Seen.find(Files);
      if (Found != Seen.end()) return Found->second;
      WriteFolderFiles(Folder, Files);
      const String Got = OpenAndCheck(*Checker);
      if (Got.rfind(u"open failed", 0) == 0) Checker = OtherAdminSession(u"Checker");
      return Seen.emplace(std::move(Files), Got).first->second;
    };
    const auto Check = [&](const char* When, const String& Got, const String& Expected) {
      EXPECT_EQ(ToUtf8(Got), ToUtf8(Expected)) << When;
    };
    for (const auto& [Kind, Total] : Made) {
      if (!Kinds.empty() && std::find(Kinds.begin(), Kinds.end(), Kind) == Kinds.end()) continue;
      for (int At = 1; At <= Total; ++At) {
        SCOPED_TRACE(Kind + " sync " + std::to_string(At) + " of " + std::to_string(Total));
        WriteFolderFiles(Folder, Before);
        TFolderFiles AtCrash;
        bool Succeeded = false;
        TFolderFiles AfterOutcome;
        {
          std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
          TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
          Syncs.FailAt(Kind, At, [&] { AtCrash = ReadFolderFiles(Folder); });
          Succeeded = RunUntilFailure(*Writer, Db, Workload, Failure);
          Syncs.Disarm();
          ++Counts.Runs;
          Counts.Injected += Syncs.Injected() ? 1 : 0;
          Counts.Failed += Succeeded ? 0 : 1;
          Check("the writer's session", DescribeVerified(*Db), Succeeded ? All : None);
          AfterOutcome = ReadFolderFiles(Folder);
        }
        const String& Told = Succeeded ? All : None;
        Check("a fresh open", Opened(ReadFolderFiles(Folder)), Told);
        Check("a crash after the outcome", Opened(std::move(AfterOutcome)), Told);
        if (!AtCrash.empty()) {
          const String Got = Opened(std::move(AtCrash));
          EXPECT_TRUE(Got == None || Got == All) << "a crash at the failed sync:\n" << ToUtf8(Got);
        }
        if (HasFailure()) return Counts;
      }
    }
    return Counts;
  }

  std::string DatabaseFolder;
};

// RENAME TABLE renames the rows, index and BLOB files before the catalog's save names them.
TEST_F(TPowerCutTest, RenameTableOfATableWithRowsAnIndexAndAClob) {
  RunCase({"rename",
           {u"CREATE TABLE r (a INTEGER PRIMARY KEY, b VARCHAR(20), c CLOB)", u"CREATE INDEX rb ON r (b)",
            u"INSERT INTO r VALUES (1, 'one', 'x'), (2, 'two', NULL)"},
           {u"RENAME TABLE r TO r2", u"INSERT INTO r2 VALUES (3, 'three', 'y')"}});
}

TEST_F(TPowerCutTest, AlterTableAddColumnOnATableWithAnIndexAndRows) {
  RunCase({"alter",
           {u"CREATE TABLE x2 (a INTEGER, b VARCHAR(20))", u"CREATE INDEX x2b ON x2 (b)",
            u"INSERT INTO x2 VALUES (1, 'one')", u"INSERT INTO x2 VALUES (2, 'two')"},
           {u"ALTER TABLE x2 ADD COLUMN z INTEGER"}});
}

// The first BLOB column (a CLOB): the swap creates the table's BLOB file, which the old table never had.
TEST_F(TPowerCutTest, AlterTableAddsTheFirstBlobColumnThenWritesIt) {
  RunCase({"blob",
           {u"CREATE TABLE xb (a INTEGER PRIMARY KEY, b VARCHAR(20))", u"INSERT INTO xb VALUES (1, 'one')",
            u"INSERT INTO xb VALUES (2, 'two')"},
           {u"ALTER TABLE xb ADD COLUMN m CLOB", u"UPDATE xb SET m = 'a blob value' WHERE a = 2"}});
}

TEST_F(TPowerCutTest, CreateTableThenInsert) {
  RunCase({"create", {}, {u"CREATE TABLE n (a INTEGER, b VARCHAR(10))", u"INSERT INTO n VALUES (1, 'x')"}});
}

TEST_F(TPowerCutTest, AutocommitInsertAndUpdate) {
  RunCase({"autocommit",
           {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(10))", u"INSERT INTO t VALUES (1, 'one')"},
           {u"INSERT INTO t VALUES (2, 'two')", u"UPDATE t SET b = 'ONE' WHERE a = 1"}});
}

// Statements large enough that their changes leave the cache before they end (each flush joins the
// statement's one journal commit, the files synced only at its end): cut anywhere, the table shows
// all of a statement or none of it, and what a returned statement changed survives.
std::vector<String> ManyRowsSetup() {
  std::vector<String> Setup = {u"CREATE TABLE m (a INTEGER PRIMARY KEY, b INTEGER)", u"INSERT INTO m VALUES (1, 0)"};
  for (int32_t Rows = 1; Rows < 8192; Rows *= 2)
    Setup.push_back(u"INSERT INTO m SELECT a + " + IntegerToStr(Rows) + u", b FROM m");
  return Setup;
}

TEST_F(TPowerCutTest, AutocommitUpdateAndDeleteOfManyRows) {
  RunCase({"many rows", ManyRowsSetup(), {u"UPDATE m SET b = b + 1", u"DELETE FROM m WHERE a > 100"}});
}

// A DELETE of three rows in four beside a second index of 16 keys, in a table whose small rows cache
// makes the statement write its changes before it ends: the leaves of every key are written at
// that batch and again at the statement's commit, inside one journal commit that holds the image
// of each from before the statement once. Cut anywhere, the table and both indexes show all of the
// DELETE or none of it.
TEST_F(TPowerCutTest, AutocommitDeleteBesideASecondIndexWrittenAtSeveralBatches) {
  std::vector<String> Setup = {u"CREATE TABLE w (a INTEGER PRIMARY KEY, c INTEGER) MAX ROW BUFFER SIZE 1",
                               u"INSERT INTO w VALUES (1, 1)"};
  for (int32_t Rows = 1; Rows < 8192; Rows *= 2)
    Setup.push_back(u"INSERT INTO w SELECT a + " + IntegerToStr(Rows) + u", (a + " + IntegerToStr(Rows) + u") MOD 16 FROM w");
  Setup.push_back(u"CREATE INDEX wc ON w (c)");
  RunCase({"indexed rows", Setup, {u"DELETE FROM w WHERE a > 2048"}});
}

// The same statements without a cut: one that fails at its last row, after its earlier changes left
// the cache, leaves nothing; the ones that succeed are what a reopen shows.
TEST_F(TPowerCutTest, AStatementWhoseChangesLeftTheCacheCommitsOrFailsWhole) {
  std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
  TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
  for (const String& Sql : ManyRowsSetup()) ASSERT_EQ(RunSqlScriptStatement(*Db, Sql).rfind(u"error", 0), String::npos);
  const String Sum = u"SELECT COUNT(*), SUM(b) FROM m";
  const String Before = RunSqlScriptStatement(*Db, Sum);
  const String Failed =
      RunSqlScriptStatement(*Db, u"UPDATE m SET b = b + 1, a = CASE WHEN a = 8192 THEN 1 ELSE a END");
  EXPECT_EQ(Failed.rfind(u"error", 0), 0u) << ToUtf8(Failed);
  EXPECT_EQ(RunSqlScriptStatement(*Db, Sum), Before);
  ASSERT_EQ(RunSqlScriptStatement(*Db, u"DELETE FROM m WHERE a > 100").rfind(u"error", 0), String::npos);
  ASSERT_EQ(RunSqlScriptStatement(*Db, u"UPDATE m SET b = b + 1").rfind(u"error", 0), String::npos);
  const String After = RunSqlScriptStatement(*Db, Sum);
  EXPECT_NE(After, Before);
  Db->Close(true);
  std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
  TNOXLocalDatabaseManager& Reopened = OpenDatabase(*Checker, u"p");
  EXPECT_EQ(RunSqlScriptStatement(Reopened, Sum), After);
  EXPECT_EQ(RunSqlScriptStatement(Reopened, u"VERIFY TABLE m", true), u"result FALSE");
}

TEST_F(TPowerCutTest, CatalogRewritesOfCreateIndexAndDropTable) {
  RunCase({"catalog",
           {u"CREATE TABLE c (a INTEGER, b VARCHAR(10))", u"CREATE TABLE gone (a INTEGER)",
            u"INSERT INTO c VALUES (1, 'x')", u"INSERT INTO gone VALUES (5)"},
           {u"CREATE INDEX cb ON c (b)", u"DROP TABLE gone"}});
}

// CREATE INDEX over keys of a quarter of the index page (a tree of several levels built
// bottom-up, its pages written past a small cache), then a row into it: cut anywhere, the table
// shows the index whole or not at all, and verifies.
TEST_F(TPowerCutTest, CreateIndexOfADeepTreeThenAnInsert) {
  std::vector<String> Setup = {u"CREATE TABLE d (a INTEGER PRIMARY KEY, b VARCHAR(500)) INDEX PAGE SIZE 4096 "
                               u"MAX ROW BUFFER SIZE 1 MAX INDEX BUFFER SIZE 1",
                               u"INSERT INTO d VALUES (1, 'k')"};
  for (int32_t Rows = 1; Rows < 256; Rows *= 2)
    Setup.push_back(u"INSERT INTO d SELECT a + " + IntegerToStr(Rows) + u", REPEAT('k', (a * 37) MOD 480) FROM d");
  RunCase({"deep index", Setup, {u"CREATE INDEX db ON d (b)", u"INSERT INTO d VALUES (0, 'kk')"}});
}

TEST_F(TPowerCutTest, OptimizeTable) {
  RunCase({"optimize",
           {u"CREATE TABLE o (a INTEGER PRIMARY KEY, b VARCHAR(20))", u"CREATE INDEX ob ON o (b)",
            u"INSERT INTO o VALUES (3, 'three')", u"INSERT INTO o VALUES (1, 'one')", u"INSERT INTO o VALUES (2, 'two')",
            u"DELETE FROM o WHERE a = 3"},
           {u"OPTIMIZE TABLE o"}});
}

// The index file's first buffer overwritten: VERIFY finds the index damaged, REPAIR empties the
// file and builds every index again, and the repaired table is written at once.
TEST_F(TPowerCutTest, RepairRebuildsADamagedIndex) {
  RunCase({"repair",
           {u"CREATE TABLE r (a INTEGER PRIMARY KEY, b VARCHAR(20))", u"CREATE INDEX rb ON r (b)",
            u"INSERT INTO r VALUES (1, 'one')", u"INSERT INTO r VALUES (2, 'two')"},
           {u"REPAIR TABLE r", u"INSERT INTO r VALUES (3, 'three')"},
           [](TFolderFiles& Files) {
             std::string& Index = Files.at("r.NOXIdx");
             ASSERT_GE(Index.size(), 8192u + 64u);
             std::fill(Index.begin() + 8192, Index.begin() + 8192 + 64, '\xff');
           }});
}

// The setup shared by the restore cases: two tables, r with an index, and a backup of them with the
// catalog.
std::vector<String> RestoreSetup(std::vector<String> After) {
  std::vector<String> Setup = {u"CREATE STORE s AS LOCAL PATH 'store'",
                               u"CREATE TABLE r (a INTEGER PRIMARY KEY, b VARCHAR(20))",
                               u"CREATE INDEX rb ON r (b)",
                               u"CREATE TABLE q (a INTEGER)",
                               u"INSERT INTO r VALUES (1, 'one')",
                               u"INSERT INTO q VALUES (7)",
                               u"BACKUP DATABASE p AS b TO STORE s INCLUDE CATALOG",
                               u"INSERT INTO r VALUES (2, 'two')",
                               u"UPDATE r SET b = 'ONE' WHERE a = 1",
                               u"DELETE FROM q"};
  Setup.insert(Setup.end(), After.begin(), After.end());
  return Setup;
}

// Two tables back as the backup holds them, in one commit.
TEST_F(TPowerCutTest, RestoreTables) {
  RunCase({"restore", RestoreSetup({}), {u"RESTORE DATABASE p FROM b IN STORE s"}});
}

// The backup's catalog with its tables: a table created after the backup goes, a column added after
// it too, and a table dropped after it comes back with new files. (The statements that prepare this
// run before recording: their own cuts are the other cases'.)
TEST_F(TPowerCutTest, RestoreTheCatalogWithItsTables) {
  RunCase({"restore catalog",
           RestoreSetup({u"CREATE TABLE later (a INTEGER)", u"ALTER TABLE q ADD COLUMN z INTEGER", u"DROP TABLE r"}),
           {u"RESTORE DATABASE p FROM b IN STORE s INCLUDE CATALOG"}});
}

// ---- failed syncs --------------------------------------------------------------------------------

// A small table with a second index, and a second table, as every sync case starts from.
std::vector<String> SyncSetup() {
  std::vector<String> Setup = {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(20))",
                               u"CREATE INDEX tb ON t (b)", u"CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)",
                               u"INSERT INTO u VALUES (1, 1)"};
  for (int32_t Id = 1; Id <= 12; ++Id)
    Setup.push_back(u"INSERT INTO t VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(Id % 4) + u", 'w" +
                    IntegerToStr(Id) + u" text')");
  return Setup;
}

// The sync that empties the journal (the commit point) fails after it really synced: the statement
// or COMMIT that reports the failure leaves nothing, in its session at once and after a reopen; the
// failed workload run again is applied once (a failed COMMIT ended its transaction). Every
// statement commits through the same emptying: the sweep below fails it for the other kinds.
TEST_F(TPowerCutTest, AFailedSyncOfTheJournalsEmptyingRollsTheChangeBackBeforeTheErrorIsRaised) {
  const std::string Folder = RunSetup(SyncSetup());
  const TFolderFiles Setup = ReadFolderFiles(Folder);
  const std::vector<std::vector<String>> Workloads = {
      {u"UPDATE t SET b = b + 1"},
      {u"START TRANSACTION", u"UPDATE t SET b = b + 1", u"INSERT INTO u VALUES (2, 2)", u"COMMIT"}};
  TFailingSyncs Syncs(Folder);
  std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
  for (const std::vector<String>& Workload : Workloads) {
    SCOPED_TRACE(ToUtf8(Workload.back()));
    String Failure;
    String Once;
    int Emptying = 0;
    {
      WriteFolderFiles(Folder, Setup);
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
      Syncs.Reset();
      ASSERT_TRUE(RunUntilFailure(*Writer, Db, Workload, Failure)) << ToUtf8(Failure);
      Emptying = Syncs.Counts()["journal"];
      Once = DescribeVerified(*Db);
    }
    WriteFolderFiles(Folder, Setup);
    std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
    TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
    const String None = DescribeVerified(*Db);
    Syncs.FailAt("journal", Emptying);
    EXPECT_FALSE(RunUntilFailure(*Writer, Db, Workload, Failure));
    Syncs.Disarm();
    EXPECT_TRUE(Syncs.Injected());
    EXPECT_NE(Failure.find(GetOSErrorText(EIO)), String::npos) << ToUtf8(Failure);
    EXPECT_EQ(ToUtf8(DescribeVerified(*Db)), ToUtf8(None));
    EXPECT_TRUE(RunUntilFailure(*Writer, Db, Workload, Failure)) << ToUtf8(Failure);
    EXPECT_EQ(ToUtf8(DescribeVerified(*Db)), ToUtf8(Once));
    Db->Close(true);
    Writer.reset();
    EXPECT_EQ(ToUtf8(OpenAndCheck(*Checker)), ToUtf8(Once));
  }
}

// The emptying's sync fails and so does the sync of the header its rollback writes again: the
// images stay in the journal, which the session lets go to the next recovery, and the statement
// reports the failure. Nothing reads the changed files meanwhile: the writer's session, another
// session of the process and a fresh open after the writer closed all show the table as before,
// VERIFY clean, and the session's next statement commits through a new journal.
TEST_F(TPowerCutTest, AFailedEmptyingWhoseRollbackFailsTooLeavesTheChangeToRecoveryAndUnread) {
  const std::string Folder = RunSetup(SyncSetup());
  const std::vector<String> Workload = {u"UPDATE t SET b = b + 1"};
  TFailingSyncs Syncs(Folder);
  std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
  std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
  TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
  Syncs.Reset();
  String Failure;
  ASSERT_TRUE(RunUntilFailure(*Writer, Db, Workload, Failure)) << ToUtf8(Failure);
  const int Emptying = Syncs.Counts()["journal"];
  const String First = DescribeVerified(*Db);
  // A reader of another session that has read the table already: no open recovers for it.
  std::unique_ptr<TNOXLocalSessionManager> Reader = OtherAdminSession(u"Reader");
  TNOXLocalDatabaseManager& Read = OpenDatabase(*Reader, u"p");
  ASSERT_EQ(ToUtf8(Describe(Read)), ToUtf8(Describe(*Db)));
  // The next journal sync after the failed emptying is the one of the header its rollback writes.
  Syncs.FailAt("journal", Emptying, [&] { Syncs.FailAt("journal", 1); });
  EXPECT_FALSE(RunUntilFailure(*Writer, Db, Workload, Failure));
  Syncs.Disarm();
  EXPECT_TRUE(Syncs.Injected()) << "the rollback's sync";
  EXPECT_EQ(ToUtf8(Describe(Read)), ToUtf8(Describe(*Db))) << "a reader of another session";
  EXPECT_EQ(ToUtf8(OpenAndCheck(*Checker)), ToUtf8(First)) << "a fresh open";
  EXPECT_EQ(ToUtf8(DescribeVerified(*Db)), ToUtf8(First)) << "the writer's session";
  ASSERT_TRUE(RunUntilFailure(*Writer, Db, Workload, Failure)) << ToUtf8(Failure);
  const String Second = DescribeVerified(*Db);
  EXPECT_NE(ToUtf8(Second), ToUtf8(First));
  Read.Close(true);
  Db->Close(true);
  Writer.reset();
  EXPECT_EQ(ToUtf8(OpenAndCheck(*Checker)), ToUtf8(Second));
}

// A schema change whose catalog save meets a failed sync (of the catalog's new file, or of the
// folder after it was made or renamed) fails and leaves its table as before: it reads, verifies and
// reopens as it did, and a crash leaves it so too. OPTIMIZE and REPAIR, which swap or rewrite the
// files in one commit, have each of their syncs failed. (CREATE INDEX and ALTER TABLE have every
// sync failed in the sweep below.)
TEST_F(TPowerCutTest, ASchemaChangeWhoseCatalogSaveMeetsAFailedSyncLeavesItsTableAsBefore) {
  std::vector<String> Setup = SyncSetup();
  Setup.push_back(u"CREATE TEXT INDEX tc ON t (c)");
  Setup.push_back(u"CREATE INDEX tcb ON t (c, b)");
  const std::string Folder = RunSetup(Setup);
  const TFolderFiles Before = ReadFolderFiles(Folder);
  for (const String& Change : {String(u"DROP INDEX tcb FROM t"), String(u"CREATE TEXT INDEX uc ON t (c)"),
                               String(u"DROP INDEX tc FROM t"), String(u"OPTIMIZE TABLE t"), String(u"REPAIR TABLE t")}) {
    SCOPED_TRACE(ToUtf8(Change));
    // The folder's syncs too with NOX_POWERCUT_ROUNDS set (the sweep below fails them for CREATE
    // INDEX and ALTER TABLE in every run). OPTIMIZE and REPAIR save no catalog: every sync of
    // their commits fails in turn.
    std::vector<std::string> Kinds = {"NOXDatabase.NOXCat.New"};
    if (PagesRounds() > 0) Kinds.push_back("folder");
    if (Change.find(u"TABLE") != String::npos) Kinds.clear();
    const TSweepCounts Counts = RunSyncSweep(Folder, Before, {Change}, Kinds);
    std::printf("sync sweep: %s: %d runs, %d syncs failed, %d reported failure\n", ToUtf8(Change).c_str(), Counts.Runs,
                Counts.Injected, Counts.Failed);
    EXPECT_GT(Counts.Failed, 0);
    if (HasFailure()) return;
  }
}

// The n-th sync of each file a statement touches fails, for every n a clean run reaches, over
// statements that write rows, schema changes and a transaction over two tables: see RunSyncSweep.
TEST_F(TPowerCutTest, EverySyncOfAStatementFailedInTurnLeavesWhatItsCallerWasTold) {
  const std::vector<std::vector<String>> Workloads = {
      {u"UPDATE t SET b = b + 1"},
      {u"INSERT INTO t SELECT a + 100, b, c FROM t"},
      {u"DELETE FROM t WHERE a > 4"},
      {u"CREATE INDEX tba ON t (b, a)"},
      {u"ALTER TABLE t ADD COLUMN z INTEGER"},
      {u"START TRANSACTION", u"UPDATE t SET b = b + 1", u"DELETE FROM t WHERE a = 3", u"INSERT INTO u VALUES (2, 2)",
       u"COMMIT"}};
  const std::string Folder = RunSetup(SyncSetup());
  const TFolderFiles Before = ReadFolderFiles(Folder);
  for (const std::vector<String>& Workload : Workloads) {
    SCOPED_TRACE(ToUtf8(Workload.back()));
    const TSweepCounts Counts = RunSyncSweep(Folder, Before, Workload);
    std::printf("sync sweep: %s: %d runs, %d syncs failed, %d reported failure\n", ToUtf8(Workload.back()).c_str(),
                Counts.Runs, Counts.Injected, Counts.Failed);
    EXPECT_EQ(Counts.Injected, Counts.Runs);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace nox::test
