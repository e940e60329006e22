// What the writer's session reads, and what its next statements write, after a statement whose
// commit met a failed sync: the n-th sync of each file a workload touches fails in turn (after it
// really synced, as a write-back error does), for every n a clean run reaches, and the workload goes
// on after the failure. Each statement's outcome must be the one a clean run of the statements that
// reported success gives (the failed one left out, or leaving what it may leave of itself), and that
// state is what the writer's session reads, what a session that read the tables before reads, what a
// fresh open shows and what a crash right after the workload leaves; a crash at the failed sync leaves
// the state before the failed statement or after it; VERIFY is clean throughout. A double fault also
// fails the next sync of the journal inside the failed statement (the one of its rollback).
//
// Cases: CREATE TABLE ... AS SELECT followed by writes to its table (single and double faults), and
// the schema changes that save the catalog inside the journal (ALTER TABLE adding a column or
// changing a column's type, CREATE and DROP INDEX) under double faults followed by a write.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "exec_fixture.h"
#include "failing_syncs.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxtables.h"
#include "powercut.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

// A statement of a workload and what it may leave when it reports failure besides nothing: the
// statement whose effect it may keep (empty: none).
struct TSweepStatement {
  String Sql;
  String Partial = {};
};

class TFailedSyncSessionTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
    Database->Close(true);
    std::string Template =
        (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/noxfsyncXXXXXX");
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Root = Template;
    TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(u"p");
    Entry->SetPath(FromUtf8(Root + "/p"));
    AdminSession->EndCreateDatabase(Entry);
  }

  void TearDown() override {
    Checker.reset();
    TNOXExecTest::TearDown();
    std::filesystem::remove_all(Root);
  }

  // Every table of the default schema with its columns and rows, by name, with any VERIFY finding.
  static String State(TNOXLocalDatabaseManager& Db) {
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
      Text += u")\n" + RunSqlScriptStatement(Db, u"SELECT * FROM \"" + Name + u"\" ORDER BY 1") + u"\n";
      const String Verified = RunSqlScriptStatement(Db, u"VERIFY TABLE \"" + Name + u"\"", true);
      if (Verified != u"result FALSE") Text += u"VERIFY " + Name + u": " + Verified + u"\n";
    }
    return Text;
  }

  // The state a fresh open of the folder shows.
  String Opened(TNOXLocalSessionManager& Checker) {
    try {
      TNOXLocalDatabaseManager& Db = OpenDatabase(Checker, u"p");
      String Text = State(Db);
      Db.Close(true);
      return Text;
    } catch (const std::exception& E) {
      return u"open failed: " + FromUtf8(E.what());
    }
  }

  // Runs Sql in Db; True when it succeeded.
  static bool Run(TNOXLocalDatabaseManager& Db, const String& Sql) {
    try {
      return RunSqlScriptStatement(Db, Sql).rfind(u"error", 0) != 0;
    } catch (const Exception&) {
      // A failed sync raises the plain exception with the system's text.
      return false;
    }
  }

  // Runs Setup on p in a session of its own; the database's folder.
  std::string RunSetup(const std::vector<String>& Setup) {
    std::unique_ptr<TNOXLocalSessionManager> Session = OtherAdminSession(u"Setup");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"p");
    for (const String& Sql : Setup) EXPECT_TRUE(Run(Db, Sql)) << ToUtf8(Sql);
    return ToOSPath(Db.GetDatabaseFullPath());
  }

  // A clean run of a list of statements from the files Before: each one's outcome and the state.
  struct TReplay {
    std::vector<bool> Outcomes;
    String State;
  };
  const TReplay& Replay(const std::vector<String>& Statements) {
    auto Found = Replays.find(Statements);
    if (Found != Replays.end()) return Found->second;
    WriteFolderFiles(Folder, Before);
    TReplay Made;
    {
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Replay");
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Writer, u"p");
      for (const String& Sql : Statements) Made.Outcomes.push_back(Run(Db, Sql));
      Made.State = State(Db);
    }
    return Replays.emplace(Statements, std::move(Made)).first->second;
  }

  // The statements of Workload before the Index-th, then Instead in its place (nothing when empty),
  // then those after it when Rest.
  static std::vector<String> With(const std::vector<TSweepStatement>& Workload, size_t Index, const String& Instead,
                                  bool Rest) {
    std::vector<String> Statements;
    for (size_t i = 0; i < Workload.size(); ++i) {
      if (i > Index && !Rest) break;
      if (i != Index)
        Statements.push_back(Workload[i].Sql);
      else if (!Instead.empty())
        Statements.push_back(Instead);
    }
    return Statements;
  }

  // What the sweep did.
  struct TSweepCounts {
    int Runs = 0;      // workloads run with a sync to fail
    int Injected = 0;  // of them, those whose chosen sync came and failed
    int Second = 0;    // of those, double faults whose second sync came and failed too
    int Failed = 0;    // runs in which a statement reported failure
  };

  // One run of a workload with a sync failed: what each statement reported, what the writer and a
  // reader read after it, what a fresh open shows after the writer closed, and the folder as a kill
  // (every write kept) and a power cut (only what was synced) leave it at the failed sync and
  // right after the workload.
  struct TSweepRun {
    bool First = false;
    bool Second = false;
    std::vector<bool> Outcomes;
    String Writes, Reads, AfterClose;
    TFolderFiles KillAtFailure, CutAtFailure, KillAfter, CutAfter;
  };

  // The syncs of each kind a clean run of Statements makes.
  std::map<std::string, int> CleanSyncs(TFailingSyncs& Syncs, const std::vector<String>& Statements) {
    WriteFolderFiles(Folder, Before);
    std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Writer, u"p");
    Syncs.Reset();
    for (const String& Sql : Statements) EXPECT_TRUE(Run(Db, Sql)) << "a clean run: " << ToUtf8(Sql);
    return Syncs.Counts();
  }

  // Runs Statements from the files Before with the At-th sync of Kind failed (and, when Double, the
  // next sync of the journal inside the same statement), each statement whatever the one before
  // reported.
  TSweepRun RunFailing(TFailingSyncs& Syncs, const std::string& Kind, int At, const std::vector<String>& Statements,
                       bool Double) {
    TSweepRun Made;
    WriteFolderFiles(Folder, Before);
    TFileOperationRecorder Recorder(Folder);
    Recorder.Start();
    size_t AtFailure = 0;
    {
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Writer, u"p");
      // A session that has read every table already: no open of its own settles the folder.
      std::unique_ptr<TNOXLocalSessionManager> Reader = OtherAdminSession(u"Reader");
      TNOXLocalDatabaseManager& Read = OpenDatabase(*Reader, u"p");
      State(Read);
      Syncs.FailAt(Kind, At, [&] {
        Made.First = true;
        Made.KillAtFailure = ReadFolderFiles(Folder);
        AtFailure = Recorder.Count();
        if (Double) Syncs.FailAt("journal", 1);
      });
      for (const String& Sql : Statements) {
        Made.Outcomes.push_back(Run(Db, Sql));
        // The double fault stays inside the statement that met the first failure.
        if (!Made.Outcomes.back()) Syncs.Disarm();
      }
      Syncs.Disarm();
      Made.Second = Made.First && Double && Syncs.Injected();
      Made.Writes = State(Db);
      Made.Reads = State(Read);
      Made.KillAfter = ReadFolderFiles(Folder);
      std::mt19937 Random(1);
      Made.CutAfter = Recorder.AfterCut(Before, Recorder.Count(), TCutModel::Drop, Random);
      if (Made.First) Made.CutAtFailure = Recorder.AfterCut(Before, AtFailure, TCutModel::Drop, Random);
    }
    Recorder.Stop();
    Made.AfterClose = OpenedCopy(ReadFolderFiles(Folder));
    return Made;
  }

  // What a fresh open of a folder holding Files shows; each distinct folder is opened once.
  String OpenedCopy(TFolderFiles Files) {
    auto Found = Seen.find(Files);
    if (Found != Seen.end()) return Found->second;
    WriteFolderFiles(Folder, Files);
    const String Got = Opened(*Checker);
    if (Got.rfind(u"open failed", 0) == 0) Checker = OtherAdminSession(u"Checker");
    return Seen.emplace(std::move(Files), Got).first->second;
  }

  // The state a clean run gives that reports what Run reported, the statement at Index (the one
  // that met the failed sync) left out or replaced by its partial effect; none when no clean run does.
  std::optional<String> Told(const std::vector<TSweepStatement>& Workload, const TSweepRun& Run, size_t Index) {
    std::vector<bool> Others = Run.Outcomes;
    Others.erase(Others.begin() + std::ptrdiff_t(Index));
    std::vector<String> Choices = {String()};
    if (!Workload[Index].Partial.empty()) Choices.push_back(Workload[Index].Partial);
    for (const String& Instead : Choices) {
      const TReplay& Clean = Replay(With(Workload, Index, Instead, true));
      std::vector<bool> Reported = Clean.Outcomes;
      if (!Instead.empty()) Reported.erase(Reported.begin() + std::ptrdiff_t(Index));
      if (Reported == Others && Clean.State == Run.Writes) return Clean.State;
    }
    return std::nullopt;
  }

  // Checks one run against what its writer was told (see the head of the file).
  void CheckRun(const std::vector<TSweepStatement>& Workload, const TSweepRun& Run) {
    const auto Failed = std::find(Run.Outcomes.begin(), Run.Outcomes.end(), false);
    if (Failed == Run.Outcomes.end()) {
      if (Run.First) ADD_FAILURE() << "the failed sync was reported as success";
      return;
    }
    const size_t Index = size_t(Failed - Run.Outcomes.begin());
    const std::optional<String> Expected = Told(Workload, Run, Index);
    if (!Expected) {
      std::string Reported;
      for (const bool Succeeded : Run.Outcomes) Reported += Succeeded ? " succeeded" : " failed";
      ADD_FAILURE() << ToUtf8(Workload[Index].Sql) << " failed (the statements:" << Reported
                    << "); no clean run reports the other outcomes and reads:\n"
                    << ToUtf8(Run.Writes) << "the run without it reads:\n"
                    << ToUtf8(Replay(With(Workload, Index, u"", true)).State);
      return;
    }
    const auto Check = [&](const char* Who, const String& Got) { EXPECT_EQ(ToUtf8(Got), ToUtf8(*Expected)) << Who; };
    Check("a session that read the tables before", Run.Reads);
    Check("a fresh open after the writer closed", Run.AfterClose);
    Check("a kill right after the workload", OpenedCopy(Run.KillAfter));
    Check("a power cut right after the workload", OpenedCopy(Run.CutAfter));
    // A crash at the failed sync leaves the state before the statement or after it (or after its
    // partial effect).
    std::vector<String> Allowed;
    for (const String& Instead : {String(), Workload[Index].Sql, Workload[Index].Partial})
      if (Allowed.empty() || !Instead.empty()) Allowed.push_back(Replay(With(Workload, Index, Instead, false)).State);
    for (const auto& [Who, Files] : {std::pair{"a kill at the failed sync", &Run.KillAtFailure},
                                     std::pair{"a power cut at the failed sync", &Run.CutAtFailure}}) {
      const String Got = OpenedCopy(*Files);
      EXPECT_NE(std::find(Allowed.begin(), Allowed.end(), Got), Allowed.end()) << Who << ":\n" << ToUtf8(Got);
    }
  }

  // The sweep over Workload from the files of p after Setup (see the head of the file); Double fails
  // the next sync of the journal too, inside the statement that met the first failure.
  TSweepCounts Sweep(const std::vector<String>& Setup, const std::vector<TSweepStatement>& Workload, bool Double) {
    // Each sweep starts from an empty database.
    if (!Folder.empty()) WriteFolderFiles(Folder, {});
    Folder = RunSetup(Setup);
    Before = ReadFolderFiles(Folder);
    Replays.clear();
    Seen.clear();
    Checker = OtherAdminSession(u"Checker");
    std::vector<String> Statements;
    for (const TSweepStatement& Statement : Workload) Statements.push_back(Statement.Sql);
    TSweepCounts Counts;
    TFailingSyncs Syncs(Folder);
    for (const auto& [Kind, Total] : CleanSyncs(Syncs, Statements)) {
      for (int At = 1; At <= Total; ++At) {
        SCOPED_TRACE(Kind + " sync " + std::to_string(At) + " of " + std::to_string(Total));
        const TSweepRun Run = RunFailing(Syncs, Kind, At, Statements, Double);
        ++Counts.Runs;
        Counts.Injected += Run.First ? 1 : 0;
        Counts.Second += Run.Second ? 1 : 0;
        Counts.Failed += std::count(Run.Outcomes.begin(), Run.Outcomes.end(), false) > 0 ? 1 : 0;
        if (Run.First)
          CheckRun(Workload, Run);
        else
          EXPECT_EQ(ToUtf8(Run.Writes), ToUtf8(Replay(Statements).State)) << "a run whose chosen sync never came";
        if (HasFailure()) return Counts;
      }
    }
    return Counts;
  }

  // Prints the counts of a sweep and expects each run's chosen sync to have failed.
  static void Report(const char* Name, const TSweepCounts& Counts, bool Double) {
    std::printf("failed-sync sweep: %s: %d runs, %d syncs failed, %d second syncs failed, %d reported failure\n", Name,
                Counts.Runs, Counts.Injected, Counts.Second, Counts.Failed);
    EXPECT_EQ(Counts.Injected, Counts.Runs) << Name;
    EXPECT_EQ(Counts.Failed, Counts.Injected) << Name;
    if (Double) {
      EXPECT_GT(Counts.Second, 0) << Name;
    }
  }

  std::string Root;
  std::string Folder;
  TFolderFiles Before;
  std::map<std::vector<String>, TReplay> Replays;
  std::map<TFolderFiles, String> Seen;
  std::unique_ptr<TNOXLocalSessionManager> Checker;
};

// A source table with a second index: Doublings doublings of one row.
std::vector<String> SourceSetup(int32_t Doublings) {
  std::vector<String> Setup = {u"CREATE TABLE src (id INTEGER PRIMARY KEY, grp INTEGER, pad VARCHAR(40))",
                               u"CREATE INDEX srcgrp ON src (grp)", u"INSERT INTO src VALUES (1, 1, 'p')"};
  for (int32_t Rows = 1, i = 0; i < Doublings; ++i, Rows *= 2)
    Setup.push_back(u"INSERT INTO src SELECT id + " + IntegerToStr(Rows) + u", (id * 5) MOD 7, REPEAT('p', id MOD 40) "
                    u"FROM src");
  return Setup;
}

// The table that CREATE TABLE ... AS SELECT fills from a query: a failed fill leaves the table empty
// (its creation committed) or gone, for the writer as for everyone, and the writes that follow and
// report success are on disk; also when the rollback of the fill's batch fails too (its journal left
// to the next recovery).
TEST_F(TFailedSyncSessionTest, CreateTableAsSelectThenWritesToIt) {
  for (const bool Double : {false, true}) {
    SCOPED_TRACE(Double ? "double faults" : "single faults");
    const TSweepCounts Counts =
        Sweep(SourceSetup(8),
              {{u"CREATE TABLE ctas AS SELECT id, grp, pad FROM src WITH DATA",
                u"CREATE TABLE ctas AS SELECT id, grp, pad FROM src WITH NO DATA"},
               {u"INSERT INTO ctas (id, grp, pad) VALUES (999999, 1, 'later')"},
               {u"UPDATE ctas SET grp = grp + 10 WHERE id <= 3 OR id = 999999"}},
              Double);
    Report(Double ? "CREATE TABLE ... AS SELECT, writes, double faults" : "CREATE TABLE ... AS SELECT, writes",
           Counts, Double);
    if (HasFailure()) return;
  }
}

// Schema changes under double faults: whichever sync fails first, the next sync of the journal (its
// rollback's) fails too. The change reports the failure; the writer's next read, a reader's and a
// fresh open's read the table as before, and the write that follows commits.
TEST_F(TFailedSyncSessionTest, SchemaChangesUnderDoubleFaultsThenAWrite) {
  std::vector<String> Setup = {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(20))",
                               u"CREATE INDEX tb ON t (b)"};
  for (int32_t Id = 1; Id <= 12; ++Id)
    Setup.push_back(u"INSERT INTO t VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(Id % 4) + u", 'w" +
                    IntegerToStr(Id) + u"')");
  const TSweepStatement Write = {u"INSERT INTO t (a, b, c) VALUES (100, 1, 'later')"};
  for (const String& Change : {String(u"ALTER TABLE t ADD COLUMN z INTEGER"), String(u"ALTER TABLE t ALTER COLUMN b AS BIGINT"),
                               String(u"CREATE INDEX tc ON t (c)"), String(u"DROP INDEX tb FROM t")}) {
    SCOPED_TRACE(ToUtf8(Change));
    const TSweepCounts Counts = Sweep(Setup, {{Change}, Write}, true);
    Report(ToUtf8(Change).c_str(), Counts, true);
    if (HasFailure()) return;
  }
}

// The journal's emptying fails and so does the header sync of its rollback: the images stay in the
// journal for the next recovery. The first read after it, the writer's or another session's, reads
// the table as before (the catalog's file is rolled back before it is read again), and the writer's
// next write commits.
TEST_F(TFailedSyncSessionTest, AnAlterationWhoseEmptyingAndRollbackFailIsReadAsBeforeByTheFirstReader) {
  const std::vector<String> Setup = {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(20))",
                                     u"CREATE INDEX tb ON t (b)", u"INSERT INTO t VALUES (1, 1, 'x')"};
  const String Rows = u"rows\n1|1|x";
  Folder = RunSetup(Setup);
  Before = ReadFolderFiles(Folder);
  for (const String& Change : {String(u"ALTER TABLE t ADD COLUMN z INTEGER"), String(u"ALTER TABLE t ALTER COLUMN b AS BIGINT")}) {
    for (const bool WriterFirst : {true, false}) {
      SCOPED_TRACE(ToUtf8(Change) + (WriterFirst ? ", the writer reads first" : ", another session reads first"));
      TFailingSyncs Syncs(Folder);
      const int Emptying = CleanSyncs(Syncs, {Change})["journal"];
      WriteFolderFiles(Folder, Before);
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
      std::unique_ptr<TNOXLocalSessionManager> Reader = OtherAdminSession(u"Reader");
      TNOXLocalDatabaseManager& Read = OpenDatabase(*Reader, u"p");
      ASSERT_EQ(RunSqlScriptStatement(Read, u"SELECT * FROM t"), Rows);
      Syncs.FailAt("journal", Emptying, [&] { Syncs.FailAt("journal", 1); });
      EXPECT_FALSE(Run(*Db, Change));
      Syncs.Disarm();
      ASSERT_TRUE(Syncs.Injected()) << "the rollback's sync";
      TNOXLocalDatabaseManager& First = WriterFirst ? *Db : Read;
      TNOXLocalDatabaseManager& Second = WriterFirst ? Read : *Db;
      EXPECT_EQ(RunSqlScriptStatement(First, u"SELECT * FROM t"), Rows);
      EXPECT_EQ(RunSqlScriptStatement(Second, u"SELECT * FROM t"), Rows);
      EXPECT_EQ(RunSqlScriptStatement(*Db, u"INSERT INTO t (a, b, c) VALUES (2, 2, 'y')"), u"affected 1");
      Read.Close(true);
      Db->Close(true);
      Writer.reset();
      EXPECT_EQ(RunSqlScriptStatement(OpenDatabase(*Reader, u"p"), u"SELECT * FROM t"), Rows + u"\n2|2|y");
      if (HasFailure()) return;
      Reader.reset();
    }
  }
}

}  // namespace
}  // namespace nox::test
