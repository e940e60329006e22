// Failed syncs of the statements that save the catalog outside the journal (CREATE, DROP and
// RENAME TABLE, the creation of a CREATE TABLE ... AS SELECT, views, triggers, procedures) and of
// those that write or read a store (SAVE UPDATES, LOAD UPDATES, BACKUP, RESTORE). Each sync a
// clean run of a statement makes fails in turn after it really synced (a write-back error), alone
// and followed by a failure of the next sync, whatever it is (a double fault): what the writer is
// told is what its session reads, what another session that had read the database reads, what a
// fresh open shows and what a copy of the folders taken right after the outcome shows; a copy
// taken at a failed sync (a crash there) shows the state before or after the statement; VERIFY
// is clean in each. The database and the store live in /dev/shm when there is one.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "exec_fixture.h"
#include "failing_syncs.h"
#include "limited_filesystems.h"
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxdblockmgr.h"
#include "noxenv.h"
#include "noxindexes.h"
#include "noxlocalsession.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxstmtmgr.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxviews.h"
#include "powercut.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

// The files of the database's folder and of the store's, as a crash would find them.
struct TDisk {
  TFolderFiles Database;
  TFolderFiles Store;
  bool operator<(const TDisk& Other) const {
    return std::tie(Database, Store) < std::tie(Other.Database, Other.Store);
  }
};

// What a sweep of one workload did.
struct TSweepCounts {
  int Runs = 0;      // runs with a sync to fail
  int Injected = 0;  // runs whose chosen sync was failed
  int Failed = 0;    // runs whose workload reported a failure
  int Doubles = 0;   // runs whose next sync after the failed one was failed too
};

// Which failed syncs (kind, n) meet a known fault, mended elsewhere or left, at which check (Where:
// "crash" for a copy taken at a failed sync, "told" for a failure reported as success, else the view).
using TPending = std::function<bool(const std::string& Kind, int At, const std::string& Where)>;

class TFailedSyncCatalogTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RegisterStatementPrepareFactory();
    Database->Close(true);
    std::string Template = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/noxcatXXXXXX");
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Root = Template;
    StoreFolder = Root + "/store";
    std::filesystem::create_directory(StoreFolder);
    for (const char16_t* Name : {u"p", u"src"}) {
      TNOXDatabaseContainer* Entry = AdminSession->BeginCreateDatabase(Name);
      Entry->SetPath(FromUtf8(Root + "/") + Name);
      AdminSession->EndCreateDatabase(Entry);
    }
  }

  void TearDown() override {
    TNOXExecTest::TearDown();
    std::filesystem::remove_all(Root);
  }

  TDisk ReadDisk() const { return {ReadFolderFiles(DatabaseFolder), ReadFolderFiles(StoreFolder)}; }
  void WriteDisk(const TDisk& Disk) const {
    WriteFolderFiles(DatabaseFolder, Disk.Database);
    WriteFolderFiles(StoreFolder, Disk.Store);
  }

  // The rows of Sql on Db, or its error.
  static String Rows(TNOXLocalDatabaseManager& Db, const String& Sql) { return RunSqlScriptStatement(Db, Sql) + u"\n"; }

  // The log blocks of a published table: the entries SAVE UPDATES has still to save.
  static String LogOf(TNOXLocalDatabaseManager& Db, TNOXBaseTable& Table) {
    auto& Manager = static_cast<TNOXTableManager&>(*Db.TableManagers().Open(&Table, ltShared));
    Manager.BeginBatchRead();
    const int32_t Blocks = Manager.GetPublishedUpdatesManager()->LastNumber();
    Manager.Close(false, true, true);
    return u" log " + IntegerToStr(Blocks);
  }

  // Every table (columns, indexes, triggers, rows, a published table's log), view (rows) and
  // procedure of p's default schema by name, with any VERIFY finding, and the store's files.
  String Describe(TNOXLocalDatabaseManager& Db) const {
    Db.CatalogManager().BeginRead();
    Db.CatalogManager().EndRead();
    TNOXSchema& Schema = *Db.Catalog().DefaultSchema();
    std::map<String, String> Objects;
    TNOXBaseTables& Tables = Schema.Tables();
    for (int32_t i = 0; i < Tables.Count(); ++i) {
      auto& Table = *static_cast<TNOXBaseTable*>(Tables.Objects(i));
      const String Name = Table.GetName();
      String Text = u"table " + Name + u"(";
      for (int32_t c = 0; c < Table.Columns().Count(); ++c) Text += Table.Columns().GetColumn(c)->GetName() + u" ";
      Text += u"|";
      for (int32_t x = 0; x < Table.Indexes().Count(); ++x) Text += u" " + Table.Indexes().GetIndex(x)->GetName();
      Text += u"|";
      for (int32_t t = 0; t < Table.Triggers().Count(); ++t) Text += u" " + Table.Triggers().GetTrigger(t)->GetName();
      Text += u")" + (Table.IsPublished() ? LogOf(Db, Table) : String()) + u"\n";
      Text += Rows(Db, u"SELECT * FROM \"" + Name + u"\" ORDER BY 1");
      const String Verified = RunSqlScriptStatement(Db, u"VERIFY TABLE \"" + Name + u"\"", true);
      if (Verified != u"result FALSE") Text += u"VERIFY: " + Verified + u"\n";
      Objects[Name] = Text;
    }
    for (int32_t i = 0; i < Schema.Views().Count(); ++i) {
      const String Name = Schema.Views().Objects(i)->GetName();
      Objects[Name] = u"view " + Name + u"\n" + Rows(Db, u"SELECT * FROM \"" + Name + u"\" ORDER BY 1");
    }
    for (int32_t i = 0; i < Schema.Procedures().Count(); ++i) {
      const String Name = Schema.Procedures().Objects(i)->GetName();
      Objects[Name] = u"procedure " + Name + u"\n";
    }
    String Text;
    for (const auto& [Name, Object] : Objects) Text += Object;
    // A crash may leave a store write's temporary file, or the second name of the older file a save
    // replaced: neither is a file of the store (the sweep checks that no outcome leaves one).
    Text += u"store:";
    for (const auto& Entry : ReadFolderFiles(StoreFolder))
      if (!IsLeftOver(Entry.first))
        Text += u" " + FromUtf8(Entry.first) + u"(" + IntegerToStr(int64_t(Entry.second.size())) + u")";
    return Text + u"\n";
  }

  // Whether Name in the store is what only a crash in a write may leave behind: a temporary file,
  // or an older file kept under a second name (a save's, or one renamed aside where the file system
  // refuses to exchange it).
  static bool IsLeftOver(const std::string& Name) {
    return Name.ends_with(".Tmp") || Name.find(".Prior") != std::string::npos;
  }

  // What a fresh open of the folders as they are shows.
  String OpenAndDescribe() {
    std::unique_ptr<TNOXLocalSessionManager> Checker = OtherAdminSession(u"Checker");
    try {
      TNOXLocalDatabaseManager& Db = OpenDatabase(*Checker, u"p");
      String Text = Describe(Db);
      Db.Close(true);
      return Text;
    } catch (const std::exception& E) {
      return u"open failed: " + FromUtf8(E.what());
    }
  }

  // Runs Sql on p in Writer (a RESTORE from the Configuration database, p closed and reopened);
  // the outcome's text.
  static String RunStatement(TNOXLocalSessionManager& Writer, TNOXLocalDatabaseManager*& Db, const String& Sql) {
    if (Sql.rfind(u"RESTORE", 0) != 0) return Outcome(*Db, Sql);
    TNOXLocalDatabaseManager& Configuration = OpenDatabase(Writer, u"Configuration");
    Db->Close(false);
    const String Told = Outcome(Configuration, Sql);
    Db = &OpenDatabase(Writer, u"p");
    Configuration.Close(false);
    return Told;
  }

  // What running Sql on Db gave; a failed sync may raise the plain exception with the system's text.
  static String Outcome(TNOXLocalDatabaseManager& Db, const String& Sql) {
    try {
      return RunSqlScriptStatement(Db, Sql);
    } catch (const Exception& Error) {
      return u"error: " + Error.Message();
    }
  }

  // Runs Workload in Writer until a statement fails; the failure ("statement: outcome"), empty
  // when every statement succeeded; Done counts the statements that succeeded. After each one
  // that did, Each runs.
  static String RunWorkload(TNOXLocalSessionManager& Writer, TNOXLocalDatabaseManager*& Db,
                            const std::vector<String>& Workload, size_t& Done,
                            const std::function<void()>& Each = nullptr) {
    for (Done = 0; Done < Workload.size(); ++Done) {
      const String Outcome = RunStatement(Writer, Db, Workload[Done]);
      if (Outcome.rfind(u"error", 0) == 0) return Workload[Done] + u": " + Outcome;
      if (Each) Each();
    }
    return String();
  }

  // Builds the sweep's start: in src a published table whose saved updates wait in the store as
  // "upd0" (LOAD UPDATES applies them to p), in p the same table published with entries in its
  // log, two more tables, one with an index and a trigger, a view, a procedure, and a backup "b"
  // of p made before the last rows were written.
  void BuildStart() {
    std::unique_ptr<TNOXLocalSessionManager> Session = OtherAdminSession(u"Setup");
    const auto Run = [](TNOXLocalDatabaseManager& Db, const String& Sql) {
      const std::string Outcome = ToUtf8(RunSqlScriptStatement(Db, Sql));
      EXPECT_EQ(Outcome.rfind("error", 0), std::string::npos) << ToUtf8(Sql) << ": " << Outcome;
    };
    TNOXLocalDatabaseManager& Src = OpenDatabase(*Session, u"src");
    Run(Src, u"CREATE STORE s AS LOCAL PATH '" + FromUtf8(StoreFolder) + u"'");
    for (const char16_t* Sql : {u"CREATE TABLE pub (a INTEGER PRIMARY KEY, b INTEGER)", u"PUBLISH DATABASE src TABLES pub",
                                u"INSERT INTO pub VALUES (100, 1)", u"INSERT INTO pub VALUES (101, 2)",
                                u"SAVE UPDATES FOR DATABASE src AS upd0 TO STORE s"})
      Run(Src, Sql);
    Src.Close(true);
    TNOXLocalDatabaseManager& Db = OpenDatabase(*Session, u"p");
    for (const char16_t* Sql :
         {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c VARCHAR(20))", u"CREATE INDEX tb ON t (b)",
          u"CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)", u"CREATE TABLE pub (a INTEGER PRIMARY KEY, b INTEGER)",
          u"CREATE TABLE pub2 (a INTEGER PRIMARY KEY)", u"PUBLISH DATABASE p TABLES pub, pub2", u"INSERT INTO t VALUES (1, 1, 'one')", u"INSERT INTO t VALUES (2, 2, 'two')",
          u"INSERT INTO u VALUES (1, 10)", u"INSERT INTO pub VALUES (1, 1)",
          u"CREATE VIEW v AS SELECT a, b FROM t WHERE b = 1",
          u"CREATE TRIGGER tr BEFORE INSERT ON u BEGIN IF NewRow.a = 0 THEN RAISE ERROR CODE 10001 MESSAGE 'no 0'; END IF; END",
          u"CREATE PROCEDURE pr () BEGIN END", u"BACKUP DATABASE p AS b TO STORE s INCLUDE CATALOG",
          u"INSERT INTO t VALUES (3, 1, 'three')", u"INSERT INTO pub VALUES (2, 2)", u"INSERT INTO pub2 VALUES (5)", u"UPDATE u SET b = 11"})
      Run(Db, Sql);
    DatabaseFolder = ToOSPath(Db.GetDatabaseFullPath());
    if (!DatabaseFolder.empty() && DatabaseFolder.back() == '/') DatabaseFolder.pop_back();
    Db.Close(true);
    Start = ReadDisk();
  }

  // What a fresh open of a copy of the folders holding Disk shows; each distinct copy is opened once
  // a sweep.
  String Opened(const TDisk& Disk) {
    auto Found = SeenCopies.find(Disk);
    if (Found != SeenCopies.end()) return Found->second;
    WriteDisk(Disk);
    return SeenCopies.emplace(Disk, OpenAndDescribe()).first->second;
  }

  // Runs Workload from Start in a clean run: the state before it and after each of its statements,
  // and the syncs of each kind it made.
  std::vector<String> CleanRun(TFailingSyncs& Syncs, const std::vector<String>& Workload,
                               std::map<std::string, int>& Made) {
    WriteDisk(Start);
    std::vector<String> States = {OpenAndDescribe()};
    std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
    TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
    Syncs.Reset();
    size_t Done = 0;
    const String Failure = RunWorkload(*Writer, Db, Workload, Done, [&] {
      const std::map<std::string, int> Counted = Syncs.Counts();
      States.push_back(Describe(*Db));
      Syncs.Reset();
      for (const auto& [Kind, Count] : Counted) Made[Kind] += Count;
    });
    EXPECT_TRUE(Failure.empty()) << ToUtf8(Failure);
    EXPECT_NE(ToUtf8(States.back()), ToUtf8(States.front())) << "the workload changes nothing";
    return States;
  }

  // One run of a sweep: what the writer was told and what was seen.
  struct TRun {
    String Failure;                // empty when the workload succeeded
    size_t Done = 0;               // the statements that succeeded
    std::vector<TDisk> AtCrash;    // the folders at each failed sync
    bool Second = false;           // the sync after the failed one was failed too
    std::vector<std::pair<std::string, String>> Views;  // where, what it showed
  };

  // Runs Workload from Start with the At-th sync of Kind failed (and the next one, when Double), in
  // a writer's session beside a session that read p before (after the outcome for a RESTORE, which
  // needs p to itself); then a fresh open and a copy of the folders taken after the outcome.
  TRun RunFailing(TFailingSyncs& Syncs, const std::vector<String>& Workload, const std::string& Kind, int At,
                  bool Double) {
    TRun Run;
    WriteDisk(Start);
    TDisk AfterOutcome;
    {
      const bool Restore = Workload.front().rfind(u"RESTORE", 0) == 0;
      std::unique_ptr<TNOXLocalSessionManager> Reader = OtherAdminSession(u"Reader");
      TNOXLocalDatabaseManager* Read = Restore ? nullptr : &OpenDatabase(*Reader, u"p");
      if (Read != nullptr) Describe(*Read);
      std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
      TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
      Syncs.FailAt(Kind, At, [&] {
        Run.AtCrash.push_back(ReadDisk());
        if (Double)
          Syncs.FailAt(TFailingSyncs::AnyKind, 1, [&] {
            Run.AtCrash.push_back(ReadDisk());
            Run.Second = true;
          });
      });
      Run.Failure = RunWorkload(*Writer, Db, Workload, Run.Done);
      Syncs.Disarm();
      AfterOutcome = ReadDisk();
      Run.Views.emplace_back("the writer's session", Describe(*Db));
      if (Read == nullptr) Read = &OpenDatabase(*Reader, u"p");
      Run.Views.emplace_back("another session", Describe(*Read));
    }
    for (const auto& Entry : AfterOutcome.Store)
      EXPECT_EQ(Entry.first.find(".Prior"), std::string::npos) << "left after the outcome: " << Entry.first;
    Run.Views.emplace_back("a fresh open", OpenAndDescribe());
    Run.Views.emplace_back("a copy after the outcome", Opened(AfterOutcome));
    return Run;
  }

  // Checks Run against the states of the clean run: each view shows the state the writer was told,
  // a copy taken at a failed sync the state before or after the statement that met it, and a failed
  // sync is reported. Answers whether a check that Known names (a known fault) did not hold; the
  // others fail the test.
  bool CheckRun(const TRun& Run, const std::vector<String>& States, bool CrashMayKeepBoth,
                const std::function<bool(const std::string& Where)>& Known) {
    bool KnownMismatch = false;
    const auto Mismatch = [&](const std::string& Where) {
      KnownMismatch = KnownMismatch || Known(Where);
      return !Known(Where);
    };
    if (!Run.AtCrash.empty() && Run.Failure.empty() && Mismatch("told")) ADD_FAILURE() << "a failed sync reported as success";
    const String& Told = States[Run.Done];
    for (const auto& [Where, Got] : Run.Views)
      if (Got != Told && Mismatch(Where))
        ADD_FAILURE() << Where << " after " << (Run.Failure.empty() ? "success" : ToUtf8(Run.Failure)) << ":\n"
                      << ToUtf8(Got) << "expected:\n"
                      << ToUtf8(Told);
    const size_t Failing = std::min(Run.Done, States.size() - 2);
    const String& Before = States[Failing];
    const String& After = States[Failing + 1];
    // A save of updates cut between its file's naming and the emptying of the logs leaves both.
    const String Both = Before.substr(0, Before.rfind(u"store:")) + After.substr(After.rfind(u"store:"));
    for (const TDisk& Disk : Run.AtCrash) {
      const String Got = Opened(Disk);
      if (Got != Before && Got != After && !(CrashMayKeepBoth && Got == Both) && Mismatch("crash"))
        ADD_FAILURE() << "a crash at a failed sync:\n" << ToUtf8(Got);
    }
    return KnownMismatch;
  }

  // Fails each sync that a clean run of Workload makes in turn (the n-th of each kind of file of
  // both folders), alone and, when Double, followed by a failure of the next sync; each run from
  // Start (see RunFailing and CheckRun; a crash in a SAVE UPDATES may also leave the new file
  // beside the logs it has not yet emptied: the save's design keeps the changes in both rather
  // than in neither). A run whose failed sync Pending names (kind, n) is checked too, but its
  // mismatches there are counted in PendingMismatches, not reported: the fault is known.
  TSweepCounts Sweep(const std::vector<String>& Workload, bool Double, const TPending& Pending,
                     int& PendingMismatches) {
    TSweepCounts Counts;
    TFailingSyncs Syncs(DatabaseFolder);
    Syncs.AlsoCount(StoreFolder, "store");
    std::map<std::string, int> Made;
    const std::vector<String> States = CleanRun(Syncs, Workload, Made);
    SeenCopies.clear();
    for (const auto& [Kind, Total] : Made)
      for (int At = 1; At <= Total; ++At) {
        SCOPED_TRACE(Kind + " sync " + std::to_string(At) + " of " + std::to_string(Total) + (Double ? ", double" : ""));
        const TRun Run = RunFailing(Syncs, Workload, Kind, At, Double);
        ++Counts.Runs;
        Counts.Injected += Run.AtCrash.empty() ? 0 : 1;
        Counts.Failed += Run.Failure.empty() ? 0 : 1;
        Counts.Doubles += Run.Second ? 1 : 0;
        const bool CrashMayKeepBoth = Workload.front().rfind(u"SAVE UPDATES", 0) == 0;
        if (CheckRun(Run, States, CrashMayKeepBoth,
                     [&](const std::string& Where) { return Pending && Pending(Kind, At, Where); }))
          ++PendingMismatches;
        if (HasFailure()) return Counts;
      }
    return Counts;
  }

  // Sweeps Workload alone and with double faults, and reports the counts.
  void SweepBoth(const std::vector<String>& Workload, const TPending& Pending = nullptr) {
    for (const bool Double : {false, true}) {
      int PendingMismatches = 0;
      const TSweepCounts Counts = Sweep(Workload, Double, Pending, PendingMismatches);
      std::printf("sync sweep%s: %s: %d runs, %d syncs failed, %d doubles, %d reported failure, %d pending\n",
                  Double ? " (double)" : "", ToUtf8(Workload.front()).c_str(), Counts.Runs, Counts.Injected,
                  Counts.Doubles, Counts.Failed, PendingMismatches);
      EXPECT_EQ(Counts.Injected, Counts.Runs);
      if (HasFailure()) return;
    }
  }

  // A session that has read p (what it read: Before) and a writer's session on p.
  struct TSessions {
    std::unique_ptr<TNOXLocalSessionManager> Reader;
    TNOXLocalDatabaseManager* Read = nullptr;
    String Before;
    std::unique_ptr<TNOXLocalSessionManager> Writer;
    TNOXLocalDatabaseManager* Db = nullptr;
  };
  TSessions ReaderAndWriter() {
    TSessions Sessions;
    Sessions.Reader = OtherAdminSession(u"Reader");
    Sessions.Read = &OpenDatabase(*Sessions.Reader, u"p");
    Sessions.Before = Describe(*Sessions.Read);
    Sessions.Writer = OtherAdminSession(u"Writer");
    Sessions.Db = &OpenDatabase(*Sessions.Writer, u"p");
    return Sessions;
  }

  std::string Root;
  std::string StoreFolder;
  std::string DatabaseFolder;
  TDisk Start;
  // What a fresh open of each copy of the folders showed, in the running sweep.
  std::map<TDisk, String> SeenCopies;
};

// The sync of the folder after the catalog's renames fails: DROP TABLE reports it, and the old
// catalog is back before it does. The table with its rows is there for the writer, for a session
// that had read the database, for a fresh open and in a copy of the folder; a DROP run again
// succeeds, and the table is gone for all of them.
TEST_F(TFailedSyncCatalogTest, ADropTableWhoseCatalogRenameIsNotSyncedLeavesTheTableEverywhere) {
  BuildStart();
  TFailingSyncs Syncs(DatabaseFolder);
  auto [Reader, Read, Before, Writer, Db] = ReaderAndWriter();
  // The catalog's rewrite syncs the folder after its new file is made, then after the renames.
  Syncs.FailAt("folder", 2);
  const String Failed = RunStatement(*Writer, Db, u"DROP TABLE u");
  Syncs.Disarm();
  ASSERT_TRUE(Syncs.Injected());
  EXPECT_NE(Failed.find(u"Cannot rename the file"), String::npos) << ToUtf8(Failed);
  EXPECT_NE(Failed.find(GetOSErrorText(EIO)), String::npos) << ToUtf8(Failed);
  const TDisk Copy = ReadDisk();
  EXPECT_EQ(ToUtf8(Describe(*Db)), ToUtf8(Before)) << "the writer";
  EXPECT_EQ(ToUtf8(Describe(*Read)), ToUtf8(Before)) << "another session";
  EXPECT_EQ(ToUtf8(OpenAndDescribe()), ToUtf8(Before)) << "a fresh open";
  ASSERT_EQ(ToUtf8(RunStatement(*Writer, Db, u"DROP TABLE u")), "ok");
  const String After = Describe(*Db);
  EXPECT_EQ(After.find(u"table u("), String::npos);
  EXPECT_EQ(ToUtf8(Describe(*Read)), ToUtf8(After));
  Read->Close(true);
  Db->Close(true);
  EXPECT_EQ(ToUtf8(OpenAndDescribe()), ToUtf8(After));
  WriteDisk(Copy);
  EXPECT_EQ(ToUtf8(OpenAndDescribe()), ToUtf8(Before)) << "the copy taken after the failure";
}

// The sync after the catalog's renames fails and so does the one after the old file was put
// back: what the folder holds may still be undone by a crash. Nothing reads it until a sync of
// the folder succeeds: a session whose read meets a third failed sync is refused, the next read
// settles the folder and shows the table, and so does a copy of the folder.
TEST_F(TFailedSyncCatalogTest, ACatalogPutBackWhoseSyncFailsIsReadOnlyOnceTheFolderIsSynced) {
  BuildStart();
  TFailingSyncs Syncs(DatabaseFolder);
  auto [Reader, Read, Before, Writer, Db] = ReaderAndWriter();
  Syncs.FailAt("folder", 2, [&] { Syncs.FailAt("folder", 1); });
  EXPECT_EQ(RunStatement(*Writer, Db, u"DROP TABLE u").rfind(u"error", 0), 0u);
  ASSERT_TRUE(Syncs.Injected()) << "the put-back's sync";
  const TDisk Copy = ReadDisk();
  Syncs.FailAt("folder", 1);
  EXPECT_THROW(Read->CatalogManager().BeginRead(), Exception);
  ASSERT_TRUE(Syncs.Injected()) << "the settling sync";
  Syncs.Reset();
  EXPECT_EQ(ToUtf8(Describe(*Read)), ToUtf8(Before)) << "another session";
  EXPECT_EQ(Syncs.Counts()["folder"], 1) << "settled once";
  EXPECT_EQ(ToUtf8(Describe(*Db)), ToUtf8(Before)) << "the writer";
  Read->Close(true);
  Db->Close(true);
  WriteDisk(Copy);
  EXPECT_EQ(ToUtf8(OpenAndDescribe()), ToUtf8(Before)) << "the copy taken after the failure";
}

// The commit that empties the saved logs fails (the sync of a log file): SAVE UPDATES reports it
// and leaves no update file, the logs keep their entries, and the save run again makes one file
// that holds them once, its logs then empty.
TEST_F(TFailedSyncCatalogTest, AFailedSaveUpdatesLeavesNoFileAndItsRetrySavesTheEntriesOnce) {
  BuildStart();
  TFailingSyncs Syncs(DatabaseFolder);
  Syncs.AlsoCount(StoreFolder, "store");
  std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
  TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
  const String Before = Describe(*Db);
  const TFolderFiles Store = ReadFolderFiles(StoreFolder);
  // A save into a new name, and one that replaces the older file of its name, which comes back.
  for (const char16_t* Name : {u"upd1", u"upd0"})
    for (const char* Kind : {"pub.NOXPbl", "pub2.NOXPbl", "journal"}) {
      SCOPED_TRACE(std::string(Kind) + " " + ToUtf8(Name));
      Syncs.FailAt(Kind, 1);
      const String Save = u"SAVE UPDATES FOR DATABASE p AS " + String(Name) + u" TO STORE s TABLES pub, pub2";
      EXPECT_EQ(RunStatement(*Writer, Db, Save).rfind(u"error", 0), 0u);
      Syncs.Disarm();
      ASSERT_TRUE(Syncs.Injected());
      EXPECT_EQ(ToUtf8(Describe(*Db)), ToUtf8(Before));
      EXPECT_TRUE(ReadFolderFiles(StoreFolder) == Store);
    }
  ASSERT_EQ(ToUtf8(RunStatement(*Writer, Db, u"SAVE UPDATES FOR DATABASE p AS upd2 TO STORE s TABLES pub, pub2")), "ok");
  const String After = Describe(*Db);
  EXPECT_EQ(ToUtf8(After.substr(After.rfind(u"store:"))).rfind("store: b.NOXBkp(", 0), 0u);
  EXPECT_EQ(ReadFolderFiles(StoreFolder).size(), Store.size() + 1) << ToUtf8(After);
  EXPECT_NE(After.find(u"table pub(__RowID a b | PrimaryKey|) log 0"), String::npos) << ToUtf8(After);
  EXPECT_NE(After.find(u"table pub2(__RowID a | PrimaryKey|) log 0"), String::npos) << ToUtf8(After);
  ASSERT_EQ(ToUtf8(RunStatement(*Writer, Db, u"CREATE TABLE saved FROM UPDATES upd2 IN STORE s")), "ok");
  EXPECT_EQ(ToUtf8(Rows(*Db, u"SELECT TableName, COUNT(*) FROM saved GROUP BY TableName ORDER BY 1")),
            "rows\npub|2\npub2|1\n");
}

// A failed SAVE UPDATES undoes only what it made. A file of the second name's first choice that is
// there already is not reused. Files another writer puts in place meanwhile (here at the failed
// sync of the log, one rename each, as a store's write makes them) stay as they were put: one under
// the second name the save chose (the older file is then not put back: the new one stays beside
// the logs), one under the save's own name.
TEST_F(TFailedSyncCatalogTest, AFailedSaveUpdatesLeavesFilesItDidNotMake) {
  BuildStart();
  TFailingSyncs Syncs(DatabaseFolder);
  std::unique_ptr<TNOXLocalSessionManager> Writer = OtherAdminSession(u"Writer");
  TNOXLocalDatabaseManager* Db = &OpenDatabase(*Writer, u"p");
  const std::string Other = "another writer's file";
  const auto Write = [&](const std::string& Name, const std::string& Bytes) {
    std::ofstream(StoreFolder + "/" + Name, std::ios::binary) << Bytes;
  };
  const auto PutInPlace = [&](const std::string& Name) {
    Write("other.Tmp", Other);
    ASSERT_EQ(std::rename((StoreFolder + "/other.Tmp").c_str(), (StoreFolder + "/" + Name).c_str()), 0);
  };
  Write("upd0.NOXUpd.Prior1", "there before");
  const TFolderFiles Store = ReadFolderFiles(StoreFolder);
  struct TCase {
    const char16_t* Save;
    std::string Replaced;  // the name another writer puts a file under
  };
  for (const TCase& Case : {TCase{u"upd0", "upd0.NOXUpd.Prior2"}, TCase{u"upd1", "upd1.NOXUpd"}}) {
    SCOPED_TRACE(Case.Replaced);
    WriteFolderFiles(StoreFolder, Store);
    Syncs.FailAt("pub.NOXPbl", 1, [&] { PutInPlace(Case.Replaced); });
    EXPECT_EQ(RunStatement(*Writer, Db, u"SAVE UPDATES FOR DATABASE p AS " + String(Case.Save) + u" TO STORE s TABLES pub")
                  .rfind(u"error", 0),
              0u);
    Syncs.Disarm();
    ASSERT_TRUE(Syncs.Injected());
    TFolderFiles After = ReadFolderFiles(StoreFolder);
    EXPECT_EQ(After[Case.Replaced], Other);
    EXPECT_EQ(After["upd0.NOXUpd.Prior1"], "there before");
    After.erase(Case.Replaced);
    TFolderFiles Expected = Store;
    Expected.erase(Case.Replaced);
    // The save's own file stays under its name when the older one could not be put back.
    if (Case.Replaced != "upd1.NOXUpd") Expected.erase("upd0.NOXUpd"), After.erase("upd0.NOXUpd");
    EXPECT_TRUE(After == Expected);
  }
}

TEST_F(TFailedSyncCatalogTest, TableStatements) {
  BuildStart();
  for (const std::vector<String>& Workload :
       {std::vector<String>{u"DROP TABLE u"},
        {u"CREATE TABLE n (a INTEGER, b VARCHAR(10))", u"INSERT INTO n VALUES (1, 'x')"}}) {
    SCOPED_TRACE(ToUtf8(Workload.front()));
    SweepBoth(Workload);
    if (HasFailure()) return;
  }
}

// RENAME TABLE renames the table's files before it saves the catalog: a crash between the two (a
// process killed at the catalog's first sync) leaves the record of the rename, and the next open
// puts the files back under the name the catalog still gives them.
TEST_F(TFailedSyncCatalogTest, RenameTable) {
  BuildStart();
  SweepBoth({u"RENAME TABLE u TO u2", u"INSERT INTO u2 VALUES (2, 20)"});
}

// The creation's catalog save is swept here. A failure in the fill that follows it (the table's
// files and their commit) leaves the created table in place, as a failed fill does: those runs
// are swept with the writes that follow them in TFailedSyncSessionTest, whose model keeps the
// created table, and are not judged here.
TEST_F(TFailedSyncCatalogTest, CreateTableAsSelect) {
  BuildStart();
  SweepBoth({u"CREATE TABLE c AS SELECT a, b FROM t WITH NO DATA", u"INSERT INTO c VALUES (9, 9)"},
            [](const std::string& Kind, int At, const std::string&) {
              return Kind != "NOXDatabase.NOXCat.New" && !(Kind == "folder" && At <= 2);
            });
}

// The sweeps run as suites of their own, so that they run side by side.
class TFailedSyncObjectTest : public TFailedSyncCatalogTest {};
class TFailedSyncStoreTest : public TFailedSyncCatalogTest {};
class TFailedSyncRestoreTest : public TFailedSyncCatalogTest {};

TEST_F(TFailedSyncObjectTest, ViewTriggerAndProcedureStatements) {
  BuildStart();
  for (const std::vector<String>& Workload :
       {std::vector<String>{u"CREATE VIEW w AS SELECT a FROM u"}, {u"DROP VIEW v"},
        {u"CREATE TRIGGER tt BEFORE DELETE ON t BEGIN IF OldRow.a = 1 THEN RAISE ERROR CODE 10002 MESSAGE 'kept'; END IF; END"}, {u"DROP TRIGGER tr FROM u"},
        {u"CREATE PROCEDURE pr2 () BEGIN END"}, {u"DROP PROCEDURE pr"}}) {
    SCOPED_TRACE(ToUtf8(Workload.front()));
    SweepBoth(Workload);
    if (HasFailure()) return;
  }
}

TEST_F(TFailedSyncStoreTest, SaveUpdatesLoadUpdatesAndBackup) {
  BuildStart();
  for (const std::vector<String>& Workload :
       {std::vector<String>{u"SAVE UPDATES FOR DATABASE p AS upd1 TO STORE s TABLES pub, pub2"},
        {u"SAVE UPDATES FOR DATABASE p AS upd0 TO STORE s TABLES pub, pub2"},
        {u"LOAD UPDATES FOR DATABASE p FROM upd0 IN STORE s"}, {u"BACKUP DATABASE p AS b2 TO STORE s"}}) {
    SCOPED_TRACE(ToUtf8(Workload.front()));
    SweepBoth(Workload);
    if (HasFailure()) return;
  }
}

// A store write over an older file where the file system refuses renameat2's flags or hard links
// (limited_filesystems.h): the older file is renamed aside rather than exchanged, a save's older
// file kept by that rename rather than a link; the outcome told is the outcome on disk as on any
// other file system. A SAVE UPDATES over its older file takes both paths (the full file system's
// runs are the sweep above; every other store write meets the same commit).
class TFailedSyncFileSystemTest : public TFailedSyncCatalogTest,
                                  public ::testing::WithParamInterface<TFileSystemClass> {};

TEST_P(TFailedSyncFileSystemTest, SaveUpdatesOverAnOlderFile) {
  BuildStart();
  const TLimitedFileSystem FileSystem(GetParam());
  SweepBoth({u"SAVE UPDATES FOR DATABASE p AS upd0 TO STORE s TABLES pub, pub2"});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TFailedSyncFileSystemTest,
                         ::testing::Values(TFileSystemClass::NoRenameFlags, TFileSystemClass::NoExchange,
                                           TFileSystemClass::NoLinks, TFileSystemClass::Bare),
                         [](const auto& Info) { return std::string(FileSystemClassName(Info.param)); });

TEST_F(TFailedSyncRestoreTest, RestoreTablesAndTheCatalog) {
  BuildStart();
  for (const std::vector<String>& Workload :
       {std::vector<String>{u"RESTORE DATABASE p FROM b IN STORE s"}, {u"RESTORE DATABASE p FROM b IN STORE s INCLUDE CATALOG"}}) {
    SCOPED_TRACE(ToUtf8(Workload.front()));
    SweepBoth(Workload);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace nox::test
