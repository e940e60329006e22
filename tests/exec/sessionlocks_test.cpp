// Locks and waits between sessions and processes: a row operation of one session meets the row
// locks of another session's open transaction (a foreign key's target row deleted or its key
// changed, in this process or another) and ends with the row-lock error, or with what the other
// side's commit or rollback leaves; an explicit row lock given back before COMMIT keeps a row the
// transaction changed locked to its end, and one given back in the next transaction goes at once;
// a COMMIT refused for a failed row operation ends the transaction with its locks, and every
// statement before it fails at once; two sessions writing through one checked view meet its row
// locks and its check.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "background_sync.h"
#include "exec_fixture.h"
#include "noxenv.h"
#include "noxfileobserver.h"
#include "noxjournal.h"
#include "noxlocalsession.h"
#include "noxstmtmgr.h"
#include "noxtablemgr.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace sessionlocks {

// Far above any normal run: a statement that has not returned by then hangs.
constexpr auto kHangBound = std::chrono::seconds(30);
// The same for a worker process, whose bound also covers starting this whole test binary again
// (seconds under the sanitizers on a loaded machine).
constexpr auto kWorkerHangBound = std::chrono::seconds(120);
// Environment of a worker process (this test binary started again with the worker test).
constexpr char kWorkerFolder[] = "NOX_SESSIONLOCKS_FOLDER";
constexpr char kWorkerStatement[] = "NOX_SESSIONLOCKS_STATEMENT";

// A worker that kills itself (SIGKILL) at the n-th write of a file other than its journal made
// while its journal holds a commit.
constexpr char kWorkerKillInCommitAt[] = "NOX_SESSIONLOCKS_KILL_IN_COMMIT_AT";

// The first bytes of a journal that holds a commit.
constexpr char kJournalCommitMagic[] = "NOXJRNL1";

// The exit code of a worker whose statement raised Code (0: it succeeded).
int WorkerExitCode(int32_t Code) { return Code == 0 ? 0 : Code == ErrRowLock ? 1 : 2; }

// Kills its process (SIGKILL) at the KillAt-th write of a file other than a journal made while a
// journal of the process holds a commit: from the write of a header that starts a commit to the
// write or cut that empties it. The kill lands inside a commit, after KillAt - 1 writes of its
// files reached them and one more did, whatever the machine's speed.
class TKillInCommit : public TNOXFileObserver {
public:
  explicit TKillInCommit(int64_t KillAt) : FKillAt(KillAt) {}

  void FileCreated(const std::string&) override {}
  void FileWritten(const std::string& Path, int64_t Offset, const void* Bytes, int32_t Count) override {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (IsJournal(Path)) {
      if (Offset == 0) FInCommit = Count >= 8 && std::memcmp(Bytes, kJournalCommitMagic, 8) == 0;
    } else if (FInCommit && ++FWrites == FKillAt) {
      kill(getpid(), SIGKILL);
    }
  }
  void FileResized(const std::string& Path, int64_t Size) override {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (Size == 0 && IsJournal(Path)) FInCommit = false;
  }
  void FileSynced(const std::string&) override {}
  void FileRenamed(const std::string&, const std::string&) override {}
  void FileDeleted(const std::string& Path) override {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (IsJournal(Path)) FInCommit = false;
  }
  void FolderSynced(const std::string&) override {}

private:
  static bool IsJournal(const std::string& Path) {
    return std::filesystem::path(Path).extension() == ToOSPath(JournalFileExtension);
  }

  const int64_t FKillAt;
  std::mutex FMutex;
  bool FInCommit = false;
  int64_t FWrites = 0;
};

// The body of a worker process; skipped when the binary runs its tests. It runs the statement
// kWorkerStatement names on database "d" of the configuration in kWorkerFolder, with the session's
// default row-lock retries, and exits with WorkerExitCode of the outcome (3: it could not start).
TEST(TSessionLockWorker, Run) {
  const char* Folder = getenv(kWorkerFolder);
  if (Folder == nullptr) GTEST_SKIP() << "runs only as a worker process";
  int Code = 3;
  std::unique_ptr<TKillInCommit> Killer;
  if (const char* KillAt = getenv(kWorkerKillInCommitAt)) {
    Killer = std::make_unique<TKillInCommit>(std::atoll(KillAt));
    SetFileObserver(Killer.get());
  }
  try {
    TNOXEngineManager Engine;
    auto Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
    Session->LocalSettings().SetConfigPath(FromUtf8(Folder));
    Session->Open(u"host:1", u"Worker", u"Test worker");
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    auto* Database = static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    try {
      std::unique_ptr<TNOXCursor>(Database->PrepareStatement(FromUtf8(getenv(kWorkerStatement)))->Execute());
      Code = WorkerExitCode(0);
    } catch (const ENOXException& E) {
      Code = WorkerExitCode(E.ErrorCode());
    }
    Database->Close(true);
  } catch (...) {
    Code = 3;
  }
  _exit(Code);
}

class TSessionLockTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    Run(*Database, u"CREATE TABLE parent (id INTEGER PRIMARY KEY, label INTEGER)");
    Run(*Database, u"CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER, FOREIGN KEY (pid) REFERENCES parent (id))");
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (1, 10)");
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (2, 20)");
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (3, 30)");
    Second = OtherAdminSession();
    Second->SetRowLockRetries(3);
    Second->SetRowLockWait(10);
    SecondDatabase = &OpenDatabase(*Second, u"d");
  }
  void TearDown() override {
    if (SecondDatabase != nullptr) SecondDatabase->Close(true);
    Second.reset();
    TNOXExecTest::TearDown();
  }
  static std::string Run(TNOXLocalDatabaseManager& On, StringView Sql) {
    return ToUtf8(RunSqlScriptStatement(On, String(Sql)));
  }
  // Runs Sql in the second session on a thread of its own; fails the test when it has not
  // returned within the hang bound (Release, when given, then ends what it waits for).
  std::string RunInSecond(StringView Sql, const std::function<void()>& Release = {}) {
    std::future<std::string> Outcome =
        std::async(std::launch::async, [this, Text = String(Sql)] { return Run(*SecondDatabase, Text); });
    if (Outcome.wait_for(kHangBound) != std::future_status::ready) {
      ADD_FAILURE() << "the statement did not return within the bound: " << ToUtf8(String(Sql));
      if (Release) Release();
    }
    return Outcome.get();
  }
  // Fails a row operation of this session's transaction on table Name beyond taking back.
  void FailRowOperationOf(StringView Name) {
    int32_t Handle = 0;
    TNOXSchemaObjectManager* Manager = nullptr;
    while (Database->TableManagers().NextManager(Handle, Manager)) {
      auto& Table = static_cast<TNOXTableManager&>(*Manager);
      if (Table.BaseTable().GetName() == Name) Table.DiscardRowOperation();
    }
  }
  // How many rows a statement changes in table Name before it writes them to its files.
  int32_t BatchSizeOf(StringView Name) {
    TNOXCursor& Open = OpenTable(*Database, Name);
    int32_t Batch = 0;
    int32_t Handle = 0;
    TNOXSchemaObjectManager* Manager = nullptr;
    while (Database->TableManagers().NextManager(Handle, Manager)) {
      auto& Table = static_cast<TNOXTableManager&>(*Manager);
      if (Table.BaseTable().GetName() == Name) Batch = Table.GetBatchSize();
    }
    CloseTable(*Database, Open);
    return Batch;
  }
  // What a statement of a transaction failed so is refused with.
  static constexpr char Refused[] =
      "error 100: There is an error in the metadata for the table parent (A row operation of the transaction "
      "failed and could not be taken back: the transaction can only be rolled back)";
  // Whether the second session cannot lock the row with id Id of table Table for an edit.
  bool LockedElsewhere(int32_t Id, StringView Table = u"parent") {
    TNOXCursor& Other = OpenTable(*SecondDatabase, Table);
    GoToId(Other, Id);
    std::unique_ptr<TNOXCursorRow> Row = Other.CreateRow(false);
    Other.GetCurrentRow(*Row, false);
    const int32_t Code = ErrorCodeOf([&] { Other.GetCurrentRow(*Row, true); });
    if (Code == 0) Other.Cancel(*Row);
    CloseTable(*SecondDatabase, Other);
    EXPECT_TRUE(Code == 0 || Code == ErrRowLock) << Code;
    return Code == ErrRowLock;
  }
  // Runs Step at the first progress call of this session's next statement (every call reports).
  void AtFirstProgress(std::function<void()> Step) {
    AdminSession->SetProgressInterval(0);
    AdminSession->OnProgress = [Step = std::move(Step), Done = false](int32_t, bool& Continue) mutable {
      Continue = true;
      if (Done) return;
      Done = true;
      Step();
    };
  }
  // Makes table "big", larger than its cache: 4096 rows, id the row number, cat id - 1, amount 0.
  void CreateBigTable() {
    const String Pad = u"'" + String(150, u'p') + u"'";
    Run(*Database,
        u"CREATE TABLE big (id INTEGER PRIMARY KEY, cat INTEGER, amount INTEGER, pad VARCHAR(200)) MAX ROW BUFFER SIZE 4");
    Run(*Database, u"INSERT INTO big (id, cat, amount, pad) VALUES (1, 0, 0, " + Pad + u")");
    for (int32_t Rows = 1; Rows < 4096; Rows *= 2)
      ASSERT_EQ(Run(*Database, u"INSERT INTO big (id, cat, amount, pad) SELECT id + " + IntegerToStr(Rows) +
                                   u", id + " + IntegerToStr(Rows) + u" - 1, 0, pad FROM big"),
                "affected " + std::to_string(Rows));
  }
  // Starts a worker process that runs Sql on this test's folder; its pid.
  // KillInCommitAt, when above 0, makes it kill itself at that write inside a commit (TKillInCommit).
  pid_t StartWorker(const char* Sql, int64_t KillInCommitAt = 0) {
    const std::string Folder = ToUtf8(FolderPath());
    const std::string KillAt = std::to_string(KillInCommitAt);
    const pid_t Child = fork();
    if (Child == 0) {
      setenv(kWorkerFolder, Folder.c_str(), 1);
      setenv(kWorkerStatement, Sql, 1);
      if (KillInCommitAt > 0) setenv(kWorkerKillInCommitAt, KillAt.c_str(), 1);
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      execl("/proc/self/exe", "test_exec", "--gtest_filter=TSessionLockWorker.Run", "--gtest_brief=1",
            static_cast<char*>(nullptr));
      _exit(99);
    }
    return Child;
  }
  // Runs Sql in a worker process; its exit code (WorkerExitCode), -1 when it had to be killed.
  int RunInOtherProcess(const char* Sql) {
    const int Status = WaitForWorker(StartWorker(Sql), Sql);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  // Waits for the worker Child that runs Sql; its wait status. One that has not ended within the
  // hang bound is killed and fails the test.
  static int WaitForWorker(pid_t Child, const char* Sql) {
    const auto Until = std::chrono::steady_clock::now() + kWorkerHangBound;
    int Status = 0;
    while (waitpid(Child, &Status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= Until) {
        kill(Child, SIGKILL);
        waitpid(Child, &Status, 0);
        ADD_FAILURE() << "the worker's statement did not return within the bound: " << Sql;
        return Status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Status;
  }

  std::unique_ptr<TNOXLocalSessionManager> Second;
  TNOXLocalDatabaseManager* SecondDatabase = nullptr;
};

// The parent row's delete or key change, uncommitted in a transaction on the parent table, holds
// the row's lock: a child that refers to it waits for that lock with the session's row-lock retries
// and gives up with the row-lock error, in another session or process; after the rollback the
// insert goes through, after the commit it is refused for want of a parent.
TEST_F(TSessionLockTest, AChildInsertMeetsTheParentRowAnOpenTransactionChanged) {
  struct TCase {
    const char16_t* Change;
    bool Commit;
    const char* Child;
    const char* AfterEnd;
  };
  const TCase Cases[] = {
      {u"DELETE FROM parent WHERE id = 1", false, "INSERT INTO child (id, pid) VALUES (1, 1)", "affected 1"},
      {u"UPDATE parent SET id = 5 WHERE id = 2", false, "INSERT INTO child (id, pid) VALUES (2, 2)", "affected 1"},
      {u"DELETE FROM parent WHERE id = 3", true, "INSERT INTO child (id, pid) VALUES (3, 3)", "error"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(String(Case.Change)));
    Database->StartTransaction({u"parent"}, -1);
    ASSERT_EQ(Run(*Database, Case.Change), "affected 1");
    const std::string InSession = RunInSecond(FromUtf8(Case.Child), [&] { Database->Rollback(); });
    EXPECT_EQ(InSession.rfind("error 1005:", 0), 0u) << InSession;
    EXPECT_EQ(RunInOtherProcess(Case.Child), WorkerExitCode(ErrRowLock));
    if (Case.Commit)
      Database->Commit(false, false);
    else
      Database->Rollback();
    EXPECT_EQ(Run(*SecondDatabase, FromUtf8(Case.Child)).rfind(Case.AfterEnd, 0), 0u);
  }
}

// A set UPDATE or DELETE outside a transaction locks the run of adjoining rows it changes in fewer
// calls than rows. A row another session or process holds inside that run still stops it with the
// row-lock error and the statement changes nothing; a held row it does not change does not stop
// it; and once it ends (failed or done) no row stays locked for another session.
TEST_F(TSessionLockTest, ASetStatementMeetsARowHeldInsideItsRunAndLeavesNoRowLocked) {
  for (int32_t Id = 4; Id <= 60; ++Id)
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (" + IntegerToStr(Id) + u", 0)");
  AdminSession->SetRowLockRetries(2);
  AdminSession->SetRowLockWait(10);
  const std::string Labels = Run(*Database, u"SELECT SUM(label), COUNT(*) FROM parent");
  const char16_t* Statements[] = {u"UPDATE parent SET label = label + 1", u"UPDATE parent SET label = label + 1 WHERE label >= 0",
                                  u"DELETE FROM parent WHERE id > 3"};
  for (const char16_t* Statement : Statements) {
    SCOPED_TRACE(ToUtf8(String(Statement)));
    // Held by the second session for an edit.
    TNOXCursor& Holder = OpenTable(*SecondDatabase, u"parent");
    GoToId(Holder, 40);
    std::unique_ptr<TNOXCursorRow> Row = Holder.CreateRow(false);
    Holder.GetCurrentRow(*Row, true);
    EXPECT_EQ(Run(*Database, Statement).rfind("error 1005:", 0), 0u);
    EXPECT_EQ(Run(*Database, u"SELECT SUM(label), COUNT(*) FROM parent"), Labels);
    Holder.Cancel(*Row);
    CloseTable(*SecondDatabase, Holder);
    for (const int32_t Id : {1, 2, 39, 41, 60}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
    // Held by this session for an edit, the statement running in another process.
    TNOXCursor& Own = OpenTable(*Database, u"parent");
    GoToId(Own, 40);
    std::unique_ptr<TNOXCursorRow> OwnRow = Own.CreateRow(false);
    Own.GetCurrentRow(*OwnRow, true);
    EXPECT_EQ(RunInOtherProcess(ToUtf8(String(Statement)).c_str()), WorkerExitCode(ErrRowLock));
    EXPECT_EQ(Run(*Database, u"SELECT SUM(label), COUNT(*) FROM parent"), Labels);
    EXPECT_EQ(RunInOtherProcess("UPDATE parent SET label = label + 1 WHERE id <> 40"), WorkerExitCode(0));
    Own.Cancel(*OwnRow);
    CloseTable(*Database, Own);
    ASSERT_EQ(Run(*Database, u"UPDATE parent SET label = label - 1 WHERE id <> 40"), "affected 59");
    for (const int32_t Id : {1, 2, 39, 40, 41, 60}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
  }
}

// An UPDATE outside a transaction whose changes outgrow what a statement holds in the cache writes
// part of them to the table's files before it ends. Another session reading the table meanwhile
// reads none of its changes, or (waiting for it) all of them once it has ended: never the part
// written, as it reads none of an open transaction's.
TEST_F(TSessionLockTest, AnotherSessionReadsNoPartOfAnUncommittedSetUpdate) {
  Run(*Database, u"CREATE TABLE wide (id INTEGER PRIMARY KEY, flag INTEGER, pad VARCHAR(240))");
  Run(*Database, u"INSERT INTO wide (id, flag, pad) VALUES (1, 0, '" + String(240, u'x') + u"')");
  // 16,384 rows of about 500 bytes: four times what the statement holds before it writes.
  for (int32_t Rows = 1; Rows < 16384; Rows *= 2)
    Run(*Database, u"INSERT INTO wide (id, flag, pad) SELECT id + " + IntegerToStr(Rows) + u", flag, pad FROM wide");
  for (const bool InTransaction : {false, true}) {
    SCOPED_TRACE(InTransaction ? "in a transaction" : "outside a transaction");
    std::future<std::string> Read;
    AdminSession->SetProgressInterval(0);
    AdminSession->OnProgress = [&](int32_t Percent, bool& Continue) {
      Continue = true;
      if (Read.valid() || Percent < 75) return;
      Read = std::async(std::launch::async, [this] { return Run(*SecondDatabase, u"SELECT COUNT(*) FROM wide WHERE flag = 1"); });
      Read.wait_for(std::chrono::milliseconds(500));
    };
    if (InTransaction) Database->StartTransaction({}, -1);
    EXPECT_EQ(Run(*Database, u"UPDATE wide SET flag = 1"), "affected 16384");
    AdminSession->OnProgress = nullptr;
    ASSERT_TRUE(Read.valid());
    if (InTransaction) {
      EXPECT_EQ(Read.get(), "rows\n0");
      Database->Rollback();
    } else {
      const std::string Seen = Read.get();
      EXPECT_TRUE(Seen == "rows\n0" || Seen == "rows\n16384") << Seen;
      Run(*Database, u"UPDATE wide SET flag = 0");
    }
  }
}

// A set UPDATE or DELETE chooses the rows it changes ahead of its writes and locks each run of
// adjoining ones in one call: the rows between two runs (not changed) stay free for another session
// while its transaction holds the rest, and a WHERE that fails halfway through the walk reports its
// own error, changes nothing and leaves no row locked.
TEST_F(TSessionLockTest, ASetStatementHoldsOnlyItsChosenRowsAndAFailingWhereLeavesNoneLocked) {
  for (int32_t Id = 4; Id <= 60; ++Id)
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (" + IntegerToStr(Id) + u", 0)");
  const std::string Labels = Run(*Database, u"SELECT SUM(label), COUNT(*) FROM parent");
  const char16_t* Statements[] = {u"UPDATE parent SET label = label + 1 WHERE id <> 20 AND id <> 40",
                                  u"DELETE FROM parent WHERE id <> 20 AND id <> 40"};
  for (const char16_t* Statement : Statements) {
    SCOPED_TRACE(ToUtf8(String(Statement)));
    Database->StartTransaction({u"parent"}, -1);
    ASSERT_EQ(Run(*Database, Statement), "affected 58");
    for (const int32_t Id : {20, 40}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
    for (const int32_t Id : {1, 19, 21, 39, 41, 60}) EXPECT_TRUE(LockedElsewhere(Id)) << Id;
    Database->Rollback();
    for (const int32_t Id : {1, 19, 20, 21, 60}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
  }
  const char16_t* Failing[] = {u"UPDATE parent SET label = label + 1 WHERE CAST(CASE WHEN id = 50 THEN 'x' ELSE '1' END AS INTEGER) = 1",
                               u"DELETE FROM parent WHERE CAST(CASE WHEN id = 50 THEN 'x' ELSE '1' END AS INTEGER) = 1"};
  for (const char16_t* Statement : Failing) {
    SCOPED_TRACE(ToUtf8(String(Statement)));
    const std::string Outcome = Run(*Database, Statement);
    EXPECT_EQ(Outcome.rfind("error ", 0), 0u) << Outcome;
    EXPECT_EQ(Outcome.find("error 1005"), std::string::npos) << Outcome;
    EXPECT_EQ(Run(*Database, u"SELECT SUM(label), COUNT(*) FROM parent"), Labels);
    for (const int32_t Id : {1, 49, 50, 51, 60}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
  }
}

// A set UPDATE or DELETE of scattered rows (every second of 256) locks its first 64 rows one by one
// and each row after them together with the rows between it and the row before: inside a
// transaction the rows between the first ones stay free, those between the later ones are refused
// to another session (an edit) and another process (a foreign key's check of its target row) until
// the transaction ends, as are the changed rows; outside one nothing stays locked after the
// statement. A row another session holds between changed rows is never taken (the statement goes
// through, the row is free once its holder lets go, and the rows past it are held again); one held
// among the rows the statement changes stops it with the row-lock error, in this session or in
// another process, and the statement changes nothing.
TEST_F(TSessionLockTest, ScatteredChangesHoldTheRowsBetweenPastTheBoundAndNeverARowHeldElsewhere) {
  Run(*Database, u"CREATE TABLE p (id INTEGER PRIMARY KEY, v INTEGER)");
  Run(*Database, u"CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER, FOREIGN KEY (pid) REFERENCES p (id))");
  Run(*Database, u"INSERT INTO p (id, v) VALUES (1, 0)");
  for (int32_t Rows = 1; Rows < 256; Rows *= 2)
    Run(*Database, u"INSERT INTO p (id, v) SELECT id + " + IntegerToStr(Rows) + u", v FROM p");
  AdminSession->SetRowLockRetries(2);
  AdminSession->SetRowLockWait(10);
  const String Sums = u"SELECT SUM(v), COUNT(*) FROM p";
  // Holds row Id of p for an edit in On until the returned step gives it back.
  const auto Hold = [](TNOXLocalDatabaseManager& On, int32_t Id) {
    TNOXCursor& Holder = OpenTable(On, u"p");
    GoToId(Holder, Id);
    std::shared_ptr<TNOXCursorRow> Row = Holder.CreateRow(false);
    Holder.GetCurrentRow(*Row, true);
    return [&On, &Holder, Row] {
      Holder.Cancel(*Row);
      CloseTable(On, Holder);
    };
  };
  for (const char16_t* Statement :
       {u"UPDATE p SET v = v + 1 WHERE id MOD 2 = 0", u"DELETE FROM p WHERE id MOD 2 = 0"}) {
    SCOPED_TRACE(ToUtf8(String(Statement)));
    const std::string Before = Run(*Database, Sums);
    const auto LetGo = Hold(*SecondDatabase, 201);
    Database->StartTransaction({u"p"}, -1);
    ASSERT_EQ(Run(*Database, Statement), "affected 128");
    LetGo();
    EXPECT_FALSE(LockedElsewhere(201, u"p"));
    for (const int32_t Id : {1, 3, 127}) EXPECT_FALSE(LockedElsewhere(Id, u"p")) << Id;
    for (const int32_t Id : {2, 128, 129, 131, 199, 203, 255, 256}) EXPECT_TRUE(LockedElsewhere(Id, u"p")) << Id;
    // Another process meets the rows both statements leave alike: asked once (each worker waits
    // its default retries).
    if (Statement[0] == u'U') {
      EXPECT_EQ(RunInOtherProcess("INSERT INTO c (id, pid) VALUES (1, 3)"), WorkerExitCode(0));
      EXPECT_EQ(RunInOtherProcess("INSERT INTO c (id, pid) VALUES (2, 131)"), WorkerExitCode(ErrRowLock));
    }
    Database->Rollback();
    Run(*Database, u"DELETE FROM c");
    for (const int32_t Id : {2, 131, 203, 256}) EXPECT_FALSE(LockedElsewhere(Id, u"p")) << Id;

    const auto Held = Hold(*SecondDatabase, 200);
    EXPECT_EQ(Run(*Database, Statement).rfind("error 1005:", 0), 0u);
    EXPECT_EQ(Run(*Database, Sums), Before);
    Held();
    const auto Own = Hold(*Database, 200);
    EXPECT_EQ(RunInOtherProcess(ToUtf8(String(Statement)).c_str()), WorkerExitCode(ErrRowLock));
    EXPECT_EQ(Run(*Database, Sums), Before);
    Own();
    EXPECT_EQ(Run(*Database, Statement), "affected 128");
    for (const int32_t Id : {1, 131, 201, 203}) EXPECT_FALSE(LockedElsewhere(Id, u"p")) << Id;
  }
}

// A set UPDATE or DELETE of a table larger than one batch whose write fails in the first batch
// (a check constraint, a foreign key that still refers to the row) ends with that write's own error,
// inside a transaction or outside, and changes nothing.
TEST_F(TSessionLockTest, ASetStatementWhoseWriteFailsInItsFirstBatchEndsWithThatWritesError) {
  Run(*Database, u"CREATE TABLE many (id INTEGER PRIMARY KEY, label INTEGER, CONSTRAINT small CHECK (label < 2))");
  Run(*Database, u"CREATE TABLE ref (id INTEGER PRIMARY KEY, mid INTEGER, FOREIGN KEY (mid) REFERENCES many (id))");
  Run(*Database, u"INSERT INTO many (id, label) VALUES (1, 0)");
  const int32_t Batch = BatchSizeOf(u"many");
  ASSERT_GT(Batch, 0);
  for (int32_t Rows = 1; Rows < 2 * Batch + 10; Rows *= 2)
    Run(*Database, u"INSERT INTO many (id, label) SELECT id + " + IntegerToStr(Rows) + u", label FROM many");
  Run(*Database, u"UPDATE many SET label = 1 WHERE id = 10");
  Run(*Database, u"INSERT INTO ref (id, mid) VALUES (1, 10)");
  const std::string Before = Run(*Database, u"SELECT SUM(label), COUNT(*) FROM many");
  for (const bool InTransaction : {false, true}) {
    for (const char16_t* Statement : {u"UPDATE many SET label = label + 1", u"DELETE FROM many"}) {
      SCOPED_TRACE(ToUtf8(String(Statement)));
      if (InTransaction) Database->StartTransaction({u"many"}, -1);
      const std::string Outcome = Run(*Database, Statement);
      EXPECT_EQ(Outcome.rfind("error 1004:", 0), 0u) << Outcome;
      if (InTransaction) Database->Rollback();
      EXPECT_EQ(Run(*Database, u"SELECT SUM(label), COUNT(*) FROM many"), Before);
    }
  }
}

// A set UPDATE or DELETE along an index over several batches, whose changes move the rows it
// walks (keys raised past the walk's end, lowered into its range) or take them out, changes each
// chosen row once and no other.
TEST_F(TSessionLockTest, ASetStatementAlongAnIndexOverSeveralBatchesChangesEachRowOnce) {
  Run(*Database, u"CREATE TABLE many (id INTEGER PRIMARY KEY, k INTEGER)");
  Run(*Database, u"CREATE INDEX many_k ON many (k)");
  Run(*Database, u"INSERT INTO many (id, k) VALUES (1, 1)");
  ASSERT_LT(2 * BatchSizeOf(u"many"), 3000);
  for (int32_t Rows = 1; Rows < 4096; Rows *= 2)
    Run(*Database, u"INSERT INTO many (id, k) SELECT id + " + IntegerToStr(Rows) + u", k + " + IntegerToStr(Rows) + u" FROM many");
  EXPECT_EQ(Run(*Database, u"UPDATE many SET k = k + 100000 WHERE k >= 100"), "affected 3997");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM many WHERE k >= 200000"), "rows\n0");
  EXPECT_EQ(Run(*Database, u"UPDATE many SET k = k - 100050 WHERE k >= 100000"), "affected 3997");
  EXPECT_EQ(Run(*Database, u"SELECT SUM(k), COUNT(*) FROM many"), "rows\n8190806|4096");
  EXPECT_EQ(Run(*Database, u"DELETE FROM many WHERE k >= 50 AND k < 3000"), "affected 3000");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM many"), "rows\n1096");
}

// A set UPDATE over several batches whose WHERE the target's filters decide whole (its walk reads
// none of the rows it chooses; each write reads its row where it stands) gives every chosen row
// values from its own row, and leaves the rows between them (runs of one or two) as they were; the
// DELETE after it removes exactly the chosen rows.
TEST_F(TSessionLockTest, ASetStatementOverSeveralBatchesReadsEachChosenRowsOwnValues) {
  Run(*Database, u"CREATE TABLE many (id INTEGER PRIMARY KEY, g INTEGER, a INTEGER, b INTEGER)");
  Run(*Database, u"INSERT INTO many (id, g, a, b) VALUES (1, 0, 2, 3)");
  ASSERT_LT(2 * BatchSizeOf(u"many"), 3000);
  // g alternates in the pattern 0 1 1 0 1 0 0 1 ...; a = 2 id, b = 3 id.
  for (int32_t Rows = 1; Rows < 4096; Rows *= 2) {
    const String R = IntegerToStr(Rows);
    Run(*Database, u"INSERT INTO many (id, g, a, b) SELECT id + " + R + u", 1 - g, a + " + IntegerToStr(2 * Rows) +
                       u", b + " + IntegerToStr(3 * Rows) + u" FROM many");
  }
  EXPECT_EQ(Run(*Database, u"UPDATE many SET a = b, b = a WHERE g = 1"), "affected 2048");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM many WHERE g = 1 AND a = 3 * id AND b = 2 * id"), "rows\n2048");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM many WHERE g = 0 AND a = 2 * id AND b = 3 * id"), "rows\n2048");
  EXPECT_EQ(Run(*Database, u"DELETE FROM many WHERE g = 1"), "affected 2048");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*), SUM(g), SUM(a) FROM many"), "rows\n2048|0|8390656");
}

// A row the session holds for an edit from before a set UPDATE, beside the runs of rows the
// statement changes or among them, stays held against another process and another session when
// the statement's locks go (the transaction's commit, the statement's end); every row the
// statement changed is free again for both.
TEST_F(TSessionLockTest, ARowTheSessionHeldBeforeASetStatementStaysHeldWhenItsRowsGo) {
  for (int32_t Id = 4; Id <= 60; ++Id)
    Run(*Database, u"INSERT INTO parent (id, label) VALUES (" + IntegerToStr(Id) + u", 0)");
  struct TCase {
    const char16_t* Statement;
    bool InTransaction;
    const char* Outcome;
  };
  // The statement that changes the held row too meets its edit lock as any other session's.
  const TCase Cases[] = {{u"UPDATE parent SET label = label + 1 WHERE id <> 40", true, "affected 59"},
                         {u"UPDATE parent SET label = label + 1 WHERE id <> 40", false, "affected 59"},
                         {u"UPDATE parent SET label = label + 1", false, "error 1005:"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(String(Case.Statement)));
    TNOXCursor& Own = OpenTable(*Database, u"parent");
    GoToId(Own, 40);
    std::unique_ptr<TNOXCursorRow> OwnRow = Own.CreateRow(false);
    Own.GetCurrentRow(*OwnRow, true);
    if (Case.InTransaction) Database->StartTransaction({u"parent"}, -1);
    const std::string Outcome = Run(*Database, Case.Statement);
    EXPECT_EQ(Outcome.rfind(Case.Outcome, 0), 0u) << Outcome;
    if (Case.InTransaction) {
      EXPECT_TRUE(LockedElsewhere(39));
      Database->Commit(false, false);
    }
    EXPECT_TRUE(LockedElsewhere(40));
    EXPECT_EQ(RunInOtherProcess("UPDATE parent SET label = 0 WHERE id = 40"), WorkerExitCode(ErrRowLock));
    EXPECT_EQ(RunInOtherProcess("UPDATE parent SET label = 0 WHERE id <> 40"), WorkerExitCode(0));
    for (const int32_t Id : {1, 39, 41, 60}) EXPECT_FALSE(LockedElsewhere(Id)) << Id;
    Own.Cancel(*OwnRow);
    CloseTable(*Database, Own);
    EXPECT_FALSE(LockedElsewhere(40));
  }
}

// A transaction's set UPDATEs and DELETEs over rows it holds already in every way (changes kept
// for the transaction above and below the rows they walk, a row a cursor locked, changed and
// unlocked, rows changed twice, rows deleted and their slots taken by inserts, a walk in
// descending row order along an index, a trigger changing another row of the table per deleted
// row, more rows than a small lock set keeps) hold every changed row against another session until
// the transaction ends; the rollback restores every row and the commit keeps every change, and
// after either no row stays locked, for another session or another process (which updates every
// row, the transaction's inserts included).
TEST_F(TSessionLockTest, SetStatementsOverRowsTheTransactionHoldsKeepEveryRowToItsEnd) {
  Run(*Database, u"CREATE TABLE t (id INTEGER PRIMARY KEY, neg INTEGER, v INTEGER)");
  Run(*Database, u"CREATE INDEX t_neg ON t (neg)");
  for (int32_t Id = 0; Id <= 90; ++Id)
    Run(*Database, u"INSERT INTO t (id, neg, v) VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(-Id) + u", 0)");
  Run(*Database, u"CREATE TRIGGER d BEFORE DELETE ON t BEGIN EXECUTE IMMEDIATE 'UPDATE t SET v = v + 1 WHERE id = 0'; END");
  const String Sums = u"SELECT SUM(v), COUNT(*), SUM(id), SUM(neg) FROM t";
  const std::string Before = Run(*Database, Sums);
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Database->StartTransaction({u"t"}, -1);
    ASSERT_EQ(Run(*Database, u"UPDATE t SET v = 1 WHERE id = 50"), "affected 1");
    ASSERT_EQ(Run(*Database, u"UPDATE t SET v = 1 WHERE id = 10"), "affected 1");
    TNOXCursor& Cursor = OpenTable(*Database, u"t");
    GoToId(Cursor, 30);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.GetCurrentRow(*Row, false);
    Cursor.LockRow(*Row, -1, -1);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"v").SetAsInteger(3);
    ASSERT_TRUE(Cursor.Update(*Row));
    Cursor.UnlockRow(*Row);
    ASSERT_EQ(Run(*Database, u"UPDATE t SET v = v + 1 WHERE id BETWEEN 20 AND 60"), "affected 41");
    ASSERT_EQ(Run(*Database, u"DELETE FROM t WHERE id BETWEEN 61 AND 65"), "affected 5");
    for (int32_t Id = 101; Id <= 105; ++Id)
      ASSERT_EQ(Run(*Database, u"INSERT INTO t (id, neg, v) VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(-Id) +
                                   u", 7)"),
                "affected 1");
    ASSERT_EQ(Run(*Database, u"UPDATE t SET v = v + 1 WHERE neg BETWEEN -200 AND -1"), "affected 90");
    ASSERT_EQ(Run(*Database, u"UPDATE t SET v = v + 1"), "affected 91");
    const std::string During = Run(*Database, Sums);
    for (const int32_t Id : {0, 1, 10, 20, 30, 31, 50, 60, 66, 89, 90}) EXPECT_TRUE(LockedElsewhere(Id, u"t")) << Id;
    if (Commit)
      Database->Commit(false, false);
    else
      Database->Rollback();
    EXPECT_EQ(Run(*Database, Sums), Commit ? During : Before);
    CloseTable(*Database, Cursor);
    for (const int32_t Id : {0, 1, 10, 20, 30, 31, 50, 60, 66, 89, 90}) EXPECT_FALSE(LockedElsewhere(Id, u"t")) << Id;
    EXPECT_EQ(RunInOtherProcess("UPDATE t SET v = v + 0"), WorkerExitCode(0));
    EXPECT_EQ(Run(*Database, Sums), Commit ? During : Before);
  }
}

// A set UPDATE outside a transaction whose trigger deletes another row of the same table (one the
// walk has not reached yet): the row goes, every other row is changed once, and no row stays
// locked. The same statement failing on its last rows takes every change back, the trigger's
// delete included, and leaves no row locked either.
TEST_F(TSessionLockTest, ASetUpdateWhoseTriggerDeletesARowOfItsTableLeavesNoRowLocked) {
  Run(*Database, u"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  for (int32_t Id = 0; Id <= 90; ++Id) Run(*Database, u"INSERT INTO t (id, v) VALUES (" + IntegerToStr(Id) + u", 0)");
  Run(*Database, u"CREATE TRIGGER u AFTER UPDATE ON t BEGIN EXECUTE IMMEDIATE 'DELETE FROM t WHERE id = 90'; END");
  const String Sums = u"SELECT SUM(v), COUNT(*), SUM(id) FROM t";
  const std::string Before = Run(*Database, Sums);
  EXPECT_EQ(Run(*Database, u"UPDATE t SET v = v + 1, id = CASE WHEN id = 89 THEN 0 ELSE id END").rfind("error", 0), 0u);
  EXPECT_EQ(Run(*Database, Sums), Before);
  for (const int32_t Id : {0, 1, 45, 89, 90}) EXPECT_FALSE(LockedElsewhere(Id, u"t")) << Id;
  const std::string Outcome = Run(*Database, u"UPDATE t SET v = v + 1");
  EXPECT_EQ(Outcome.rfind("affected", 0), 0u) << Outcome;
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM t WHERE v = 1"), Run(*Database, u"SELECT COUNT(*) FROM t"));
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM t WHERE id = 90"), Run(*Database, u"SELECT COUNT(*) FROM t WHERE id < 0"));
  for (const int32_t Id : {0, 1, 45, 89}) EXPECT_FALSE(LockedElsewhere(Id, u"t")) << Id;
  EXPECT_EQ(RunInOtherProcess("UPDATE t SET v = v + 1"), WorkerExitCode(0));
}

// A transaction without a table list holds every table of the database: a child insert of another
// session waits for the child table's transaction lock (not the parent row's) and goes through as
// soon as the transaction ends.
TEST_F(TSessionLockTest, AChildInsertWaitsForAWholeDatabaseTransactionAndGoesThroughAtItsEnd) {
  Database->StartTransaction({}, -1);
  ASSERT_EQ(Run(*Database, u"DELETE FROM parent WHERE id = 1"), "affected 1");
  std::thread End([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Database->Rollback();
  });
  EXPECT_EQ(RunInSecond(u"INSERT INTO child (id, pid) VALUES (1, 1)"), "affected 1");
  End.join();
}

// A row locked by LockRow, changed and then unlocked by its holder before COMMIT stays locked for
// the transaction: no other session can lock it for an edit of the row as it was before the commit,
// and one can once the commit is in.
TEST_F(TSessionLockTest, AChangedRowStaysLockedWhenItsExplicitLockIsGivenBackBeforeCommit) {
  for (const bool LockFirst : {true, false}) {
    SCOPED_TRACE(LockFirst ? "locked, then changed" : "changed, then locked");
    Database->StartTransaction({}, -1);
    TNOXCursor& Cursor = OpenTable(*Database, u"parent");
    Cursor.First();
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    const auto Change = [&] {
      Cursor.GetCurrentRow(*Row, true);
      Value(*Row, u"label").SetAsInteger(LockFirst ? 11 : 12);
      ASSERT_TRUE(Cursor.Update(*Row));
    };
    Cursor.GetCurrentRow(*Row, false);
    if (!LockFirst) Change();
    Cursor.LockRow(*Row, -1, -1);
    if (LockFirst) Change();
    Cursor.UnlockRow(*Row);
    EXPECT_TRUE(LockedElsewhere(1));
    CloseTable(*Database, Cursor);
    Database->Commit(false, false);
    EXPECT_FALSE(LockedElsewhere(1));
  }
}

// An explicit lock of a row a transaction changed outlives that transaction's COMMIT or ROLLBACK,
// but it was kept for that transaction only: given back inside the next transaction it goes at
// once, not at that one's end.
TEST_F(TSessionLockTest, AnExplicitLockKeptOverATransactionsEndGoesWhenGivenBackInTheNext) {
  for (const bool Commit : {true, false}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    TNOXCursor& Cursor = OpenTable(*Database, u"parent");
    Cursor.First();
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Database->StartTransaction({}, -1);
    Cursor.GetCurrentRow(*Row, false);
    Cursor.LockRow(*Row, -1, -1);
    Cursor.GetCurrentRow(*Row, true);
    Value(*Row, u"label").SetAsInteger(31);
    ASSERT_TRUE(Cursor.Update(*Row));
    if (Commit)
      Database->Commit(false, false);
    else
      Database->Rollback();
    EXPECT_TRUE(LockedElsewhere(1));
    Database->StartTransaction({}, -1);
    Cursor.GetCurrentRow(*Row, false);
    Cursor.UnlockRow(*Row);
    EXPECT_FALSE(LockedElsewhere(1));
    Database->Commit(false, false);
    CloseTable(*Database, Cursor);
  }
}

// A row operation that failed inside a transaction after changing its table's cache (its changes
// dropped, as on an index refusing a key) makes the COMMIT fail: the whole transaction is rolled
// back and ended with it. The other table's change is not kept, and the database's transaction lock
// and the changed row go at once: another session changes the row without waiting, and the session
// can start its next transaction.
TEST_F(TSessionLockTest, ACommitRefusedForAFailedRowOperationEndsTheTransactionWithItsLocks) {
  Database->StartTransaction({}, -1);
  ASSERT_EQ(Run(*Database, u"UPDATE parent SET label = 21 WHERE id = 2"), "affected 1");
  ASSERT_EQ(Run(*Database, u"INSERT INTO child (id, pid) VALUES (1, 1)"), "affected 1");
  FailRowOperationOf(u"child");
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Database->Commit(false, false); }, &Message), 100);
  EXPECT_NE(Message.find(u"A row operation of the transaction failed"), String::npos) << ToUtf8(Message);
  EXPECT_EQ(RunInSecond(u"UPDATE parent SET label = 22 WHERE id = 2 AND label = 20", [&] { Database->Rollback(); }),
            "affected 1");
  EXPECT_EQ(Run(*SecondDatabase, u"DELETE FROM child"), "affected 0");
  EXPECT_EQ(ErrorCodeOf([&] { Database->StartTransaction({u"parent"}, -1); }), 0);
  Database->Rollback();
}

// Once a row operation of the transaction failed beyond taking back, every later statement of it
// fails at once with 100 (an UPDATE, a SELECT, a cursor's post) instead of appearing to succeed
// and being rolled back at COMMIT; the COMMIT still refuses with its own error, and the session
// goes on afterwards.
TEST_F(TSessionLockTest, AStatementOfATransactionThatFailedFailsAtOnce) {
  TNOXCursor& Cursor = OpenTable(*Database, u"parent");
  Database->StartTransaction({}, -1);
  ASSERT_EQ(Run(*Database, u"UPDATE parent SET label = 21 WHERE id = 2"), "affected 1");
  FailRowOperationOf(u"parent");
  EXPECT_EQ(Run(*Database, u"INSERT INTO child (id, pid) VALUES (1, 1)"), Refused);
  EXPECT_EQ(Run(*Database, u"SELECT id FROM child"), Refused);
  Cursor.First();
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, false);
  Value(*Row, u"label").SetAsInteger(11);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), 100);
  EXPECT_EQ(ErrorCodeOf([&] { Database->Commit(false, false); }), 100);
  CloseTable(*Database, Cursor);
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|10\n2|20\n3|30");
  EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM child"), "rows\n0");
  EXPECT_EQ(Run(*Database, u"UPDATE parent SET label = 12 WHERE id = 1"), "affected 1");
}

// The refusal is the failed transaction's own: a statement that failed and was taken back alone
// (a key the index refused) leaves the transaction usable, another session on the same database
// reads meanwhile, and the ROLLBACK of the failed transaction ends the refusal.
TEST_F(TSessionLockTest, OnlyAFailedTransactionRefusesItsStatementsAndItsRollbackEndsThat) {
  Database->StartTransaction({}, -1);
  EXPECT_EQ(Run(*Database, u"INSERT INTO parent (id, label) VALUES (1, 11)").rfind("error ", 0), 0u);
  EXPECT_EQ(Run(*Database, u"UPDATE parent SET label = 21 WHERE id = 2"), "affected 1");
  Database->Commit(false, false);
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|10\n2|21\n3|30");

  Database->StartTransaction({}, -1);
  ASSERT_EQ(Run(*Database, u"UPDATE parent SET label = 22 WHERE id = 2"), "affected 1");
  FailRowOperationOf(u"parent");
  EXPECT_EQ(RunInSecond(u"SELECT id, label FROM parent WHERE id > 1 ORDER BY id"), "rows\n2|21\n3|30");
  EXPECT_EQ(Run(*Database, u"SELECT id FROM parent WHERE id = 1"), Refused);
  Database->Rollback();
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|10\n2|21\n3|30");
  Database->StartTransaction({}, -1);
  EXPECT_EQ(Run(*Database, u"UPDATE parent SET label = 23 WHERE id = 2"), "affected 1");
  Database->Commit(false, false);
  EXPECT_EQ(Run(*Database, u"SELECT label FROM parent WHERE id = 2"), "rows\n23");
}

// Two sessions write through one view WITH CHECK OPTION: the row this session's cursor on the view
// holds for an edit stays locked against the other session's UPDATE through the view (the row-lock
// error, nothing changed), the check refuses this session's edit that leaves the view and then
// takes the one that stays, and the other session's UPDATE, bound by the check alike, goes
// through once the row is given back.
TEST_F(TSessionLockTest, TwoSessionsWritingThroughOneCheckedViewMeetTheRowLockAndTheCheck) {
  ASSERT_EQ(Run(*Database, u"CREATE VIEW lowp AS SELECT id, label FROM parent WHERE label < 100 WITH CHECK OPTION"), "ok");
  TNOXCursor& Cursor = OpenTable(*Database, u"lowp");
  Cursor.First();
  Cursor.Next();
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  ASSERT_EQ(Value(*Row, u"id").AsInteger(), 2);
  const std::string Blocked = RunInSecond(u"UPDATE lowp SET label = label + 1 WHERE id > 1");
  EXPECT_EQ(Blocked.rfind("error 1005:", 0), 0u) << Blocked;
  Value(*Row, u"label").SetAsInteger(500);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), ErrCursorConstraint);
  Value(*Row, u"label").SetAsInteger(25);
  EXPECT_TRUE(Cursor.Update(*Row));
  CloseTable(*Database, Cursor);
  EXPECT_EQ(RunInSecond(u"UPDATE lowp SET label = 500 WHERE id = 3").rfind("error 1009:", 0), 0u);
  EXPECT_EQ(RunInSecond(u"UPDATE lowp SET label = label + 1 WHERE id > 1"), "affected 2");
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|10\n2|26\n3|31");
}

// Inside the second session's transaction an UPDATE of every parent meets the row this session
// locked for an edit and fails with the row-lock error after changing two rows: both come back, and
// the transaction goes on with its earlier and later changes. Another process reads the committed
// labels until the COMMIT, and the commit's afterwards.
TEST_F(TSessionLockTest, AStatementFailingOnARowLockInATransactionIsTakenBackAlone) {
  Run(*Database, u"CREATE TABLE seen (total INTEGER)");
  const char* const Look = "INSERT INTO seen (total) SELECT SUM(label) FROM parent";
  TNOXCursor& Cursor = OpenTable(*Database, u"parent");
  GoToId(Cursor, 3);
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.GetCurrentRow(*Row, true);
  SecondDatabase->StartTransaction({u"parent"}, -1);
  ASSERT_EQ(Run(*SecondDatabase, u"UPDATE parent SET label = label + 1 WHERE id = 1"), "affected 1");
  EXPECT_EQ(Run(*SecondDatabase, u"UPDATE parent SET label = label + 100").rfind("error 1005:", 0), 0u);
  EXPECT_EQ(Run(*SecondDatabase, u"SELECT SUM(label) FROM parent"), "rows\n61");
  EXPECT_EQ(RunInOtherProcess(Look), 0);
  Cursor.Cancel(*Row);
  CloseTable(*Database, Cursor);
  ASSERT_EQ(Run(*SecondDatabase, u"UPDATE parent SET label = label + 1000 WHERE id = 2"), "affected 1");
  EXPECT_EQ(RunInOtherProcess(Look), 0);
  SecondDatabase->Commit(false, false);
  EXPECT_EQ(RunInOtherProcess(Look), 0);
  EXPECT_EQ(Run(*Database, u"SELECT total FROM seen"), "rows\n60\n60\n1061");
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|11\n2|1020\n3|30");
}

// A cursor's Post inside a transaction is a statement of its own: an insert, and an edit that moves
// the row's key, each refused by a trigger after the trigger logged it, leave no row, key or log
// line behind, and the transaction commits what it did besides.
TEST_F(TSessionLockTest, AFailedPostOfACursorInATransactionLeavesNoRowKeyOrLogLine) {
  Run(*Database, u"CREATE TABLE plog (id INTEGER)");
  for (const char16_t* Event : {u"INSERT", u"UPDATE"})
    Run(*Database, String(u"CREATE TRIGGER refuse") + Event + u" AFTER " + Event +
                       u" ON parent BEGIN EXECUTE IMMEDIATE 'INSERT INTO plog (id) VALUES (' || "
                       u"CAST(NewRow.id AS VARCHAR(10)) || ')'; IF NewRow.label > 90 THEN "
                       u"RAISE ERROR CODE 10001 MESSAGE 'refused'; END IF; END");
  Database->StartTransaction({}, -1);
  TNOXCursor& Cursor = OpenTable(*Database, u"parent");
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.InitializeRow(*Row);
  Value(*Row, u"id").SetAsInteger(4);
  Value(*Row, u"label").SetAsInteger(99);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Insert(*Row); }), 10001);
  GoToId(Cursor, 2);
  Cursor.GetCurrentRow(*Row, true);
  Value(*Row, u"id").SetAsInteger(7);
  Value(*Row, u"label").SetAsInteger(99);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.Update(*Row); }), 10001);
  Cursor.Cancel(*Row);
  CloseTable(*Database, Cursor);
  ASSERT_EQ(Run(*Database, u"INSERT INTO parent (id, label) VALUES (5, 50)"), "affected 1");
  Database->Commit(false, false);
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|10\n2|20\n3|30\n5|50");
  EXPECT_EQ(Run(*Database, u"SELECT id FROM parent WHERE id IN (4, 7)"), "rows");
  EXPECT_EQ(Run(*Database, u"SELECT label FROM parent WHERE id = 2"), "rows\n20");
  EXPECT_EQ(Run(*Database, u"SELECT id FROM plog"), "rows\n5");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE parent", true)), "result FALSE");
}

// Cursors of the session stay on their rows through a failed statement's undo inside a
// transaction. A DELETE of every parent, whose trigger inserts a row into each slot it frees, is
// refused at the third row: a table cursor and a live result standing on the second row (deleted,
// its slot taken by the trigger's insert) and the first (changed earlier in the transaction) read
// the rows as they were, and every walk shows the three rows.
TEST_F(TSessionLockTest, CursorsOnRowsOfAFailedStatementReadThemAsTheyWere) {
  Run(*Database, u"CREATE TRIGGER again AFTER DELETE ON parent BEGIN EXECUTE IMMEDIATE 'INSERT INTO parent (id, label) "
                 u"VALUES (' || CAST(OldRow.id + 10 AS VARCHAR(10)) || ', 0)'; IF OldRow.id = 3 THEN "
                 u"RAISE ERROR CODE 10001 MESSAGE 'refused'; END IF; END");
  // An insert into the slot of the row its statement is deleting tries that row's lock, which the
  // session holds already, through every retry: one retry keeps the test short.
  AdminSession->SetRowLockRetries(1);
  Database->StartTransaction({}, -1);
  ASSERT_EQ(Run(*Database, u"UPDATE parent SET label = 11 WHERE id = 1"), "affected 1");
  TNOXCursor& Table = OpenTable(*Database, u"parent");
  std::unique_ptr<TNOXStatementManager> Query(Database->PrepareStatement(u"SELECT id, label FROM parent"));
  Query->SetWantLiveResult(true);
  std::unique_ptr<TNOXCursor> Live(Query->Execute());
  for (TNOXCursor* Cursor : {&Table, Live.get()}) {
    for (const auto& [Id, Label] : {std::pair{2, 20}, std::pair{1, 11}}) {
      SCOPED_TRACE(std::string(Cursor == &Table ? "table cursor" : "live result") + " on id " + std::to_string(Id));
      GoToId(*Cursor, Id);
      EXPECT_EQ(Run(*Database, u"DELETE FROM parent"), "error 10001: refused");
      std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
      Cursor->GetCurrentRow(*Row, false);
      EXPECT_EQ(Row->Status(), 0);
      EXPECT_EQ(Value(*Row, u"id").AsInteger(), Id);
      EXPECT_EQ(Value(*Row, u"label").AsInteger(), Label);
      EXPECT_EQ(Ids(*Cursor), (std::vector<int32_t>{1, 2, 3}));
    }
  }
  Live.reset();
  Database->StatementManagers().RemoveObject(Query.get(), true);
  Query.reset();
  CloseTable(*Database, Table);
  Database->Commit(false, false);
  EXPECT_EQ(Run(*Database, u"SELECT id, label FROM parent ORDER BY id"), "rows\n1|11\n2|20\n3|30");
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE parent", true)), "result FALSE");
}

// An index built after another session or process changed rows at both ends of a table whose
// index file outgrows its cache takes its pages from the free list and page count the other
// writer left: both indexes then verify whole in this session and in the other.
TEST_F(TSessionLockTest, AnIndexBuiltAfterAnotherWritersChangesWalksWhole) {
  for (const bool OtherProcess : {false, true}) {
    SCOPED_TRACE(OtherProcess ? "other process" : "other session");
    ASSERT_EQ(Run(*Database, u"CREATE TABLE big (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER) INDEX PAGE SIZE 2048 "
                             u"MAX INDEX BUFFER SIZE 8192"), "ok");
    for (int32_t Id = 1; Id <= 1500; ++Id) {
      const String N = FromUtf8(std::to_string(Id));
      ASSERT_EQ(Run(*Database, u"INSERT INTO big (id, a, b) VALUES (" + N + u", " + N + u", " + N + u")"), "affected 1");
    }
    ASSERT_EQ(Run(*Database, u"CREATE INDEX bya ON big (a)").rfind("error", 0), std::string::npos);
    const char* Update = "UPDATE big SET a = a + 100000 WHERE id <= 150 OR id > 1350";
    const char* Delete = "DELETE FROM big WHERE id <= 75 OR id > 1425";
    if (OtherProcess) {
      ASSERT_EQ(RunInOtherProcess(Update), WorkerExitCode(0));
      ASSERT_EQ(RunInOtherProcess(Delete), WorkerExitCode(0));
    } else {
      ASSERT_EQ(RunInSecond(FromUtf8(Update)), "affected 300");
      ASSERT_EQ(RunInSecond(FromUtf8(Delete)), "affected 150");
    }
    ASSERT_EQ(Run(*Database, u"CREATE INDEX byb ON big (b)").rfind("error", 0), std::string::npos);
    EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM big WHERE b > 0"), "rows\n1350");
    EXPECT_EQ(Run(*Database, u"SELECT COUNT(*) FROM big WHERE a > 0"), "rows\n1350");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE big", true)), "result FALSE");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*SecondDatabase, u"VERIFY TABLE big", true)), "result FALSE");
    Run(*Database, u"DROP TABLE big");
  }
}

// Set DELETEs and an UPDATE of an indexed column on one table, by this session and by another
// session or process in turn, with a rollback of a set DELETE and a trigger that writes another
// table for each deleted row: each delete finds its index entries (the primary key in key order
// and in the order of another index, a key with many rows), and the table verifies clean.
TEST_F(TSessionLockTest, SetDeletesOfOneTableAcrossSessionsARollbackAndATriggerKeepItsIndexesWhole) {
  for (const bool OtherProcess : {false, true}) {
    SCOPED_TRACE(OtherProcess ? "other process" : "other session");
    ASSERT_EQ(Run(*Database, u"CREATE TABLE sd (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER) INDEX PAGE SIZE 2048"), "ok");
    ASSERT_EQ(Run(*Database, u"CREATE TABLE lg (id INTEGER PRIMARY KEY)"), "ok");
    std::map<int32_t, std::pair<int32_t, int32_t>> Model;  // id: g, v
    for (int32_t From = 1; From <= 1200; From += 100) {
      String Values;
      for (int32_t Id = From; Id < From + 100; ++Id) {
        Model[Id] = {Id % 7, Id * 337 % 1201};
        Values += String(Values.empty() ? u"" : u", ") + u"(" + IntegerToStr(Id) + u", " + IntegerToStr(Id % 7) + u", " +
                  IntegerToStr(Id * 337 % 1201) + u")";
      }
      ASSERT_EQ(Run(*Database, u"INSERT INTO sd (id, g, v) VALUES " + Values), "affected 100");
    }
    ASSERT_EQ(Run(*Database, u"CREATE INDEX byg ON sd (g)").rfind("error", 0), std::string::npos);
    ASSERT_EQ(Run(*Database, u"CREATE INDEX byv ON sd (v)").rfind("error", 0), std::string::npos);
    ASSERT_EQ(Run(*Database, u"CREATE TRIGGER sdgone AFTER DELETE ON sd BEGIN EXECUTE IMMEDIATE 'INSERT INTO lg (id) "
                             u"VALUES (' || CAST(OldRow.id AS VARCHAR(10)) || ')'; END"),
              "ok");
    const auto Erase = [&](const std::function<bool(int32_t, int32_t, int32_t)>& Chosen) {
      int32_t Count = 0;
      for (auto It = Model.begin(); It != Model.end();)
        if (Chosen(It->first, It->second.first, It->second.second)) {
          It = Model.erase(It);
          ++Count;
        } else {
          ++It;
        }
      return "affected " + std::to_string(Count);
    };
    const auto InOther = [&](const char* Sql, const std::string& Expected) {
      if (OtherProcess) EXPECT_EQ(RunInOtherProcess(Sql), WorkerExitCode(0)) << Sql;
      else EXPECT_EQ(RunInSecond(FromUtf8(Sql)), Expected) << Sql;
    };

    Database->StartTransaction({}, 0);
    EXPECT_EQ(Run(*Database, u"DELETE FROM sd WHERE id <= 600"), "affected 600");
    Database->Rollback();
    InOther("DELETE FROM sd WHERE id > 900", Erase([](int32_t Id, int32_t, int32_t) { return Id > 900; }));
    EXPECT_EQ(Run(*Database, u"DELETE FROM sd WHERE v < 400"), Erase([](int32_t, int32_t, int32_t V) { return V < 400; }));
    InOther("UPDATE sd SET g = g + 10 WHERE id BETWEEN 100 AND 500", [&] {
      int32_t Count = 0;
      for (auto& [Id, Row] : Model)
        if (Id >= 100 && Id <= 500) Row.first += 10, ++Count;
      return "affected " + std::to_string(Count);
    }());
    EXPECT_EQ(Run(*Database, u"DELETE FROM sd WHERE g = 3"), Erase([](int32_t, int32_t G, int32_t) { return G == 3; }));
    Database->StartTransaction({}, 0);
    EXPECT_EQ(Run(*Database, u"DELETE FROM sd WHERE id BETWEEN 200 AND 300"),
              Erase([](int32_t Id, int32_t, int32_t) { return Id >= 200 && Id <= 300; }));
    Database->Commit(true, false);
    InOther("DELETE FROM sd WHERE g >= 10", Erase([](int32_t, int32_t G, int32_t) { return G >= 10; }));

    int64_t Sum = 0, GSum = 0;
    for (const auto& [Id, Row] : Model) Sum += Id, GSum += Row.first;
    const std::string Left = "rows\n" + std::to_string(Model.size()) + "|" + std::to_string(Sum) + "|" + std::to_string(GSum);
    for (TNOXLocalDatabaseManager* Db : {Database, SecondDatabase}) {
      EXPECT_EQ(Run(*Db, u"SELECT COUNT(*), SUM(id), SUM(g) FROM sd"), Left);
      EXPECT_EQ(Run(*Db, u"SELECT COUNT(*) FROM lg"), "rows\n" + std::to_string(1200 - Model.size()));
      EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Db, u"VERIFY TABLE sd", true)), "result FALSE");
    }
    Run(*Database, u"DROP TABLE sd");
    Run(*Database, u"DROP TABLE lg");
  }
}

// Whether a journal under Folder (an OS path) holds a commit: its writer died inside it.
bool JournalHoldsACommit(const std::string& Folder) {
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (Entry.path().extension() != ToOSPath(JournalFileExtension)) continue;
    char Magic[8] = {};
    std::ifstream(Entry.path(), std::ios::binary).read(Magic, sizeof(Magic));
    if (std::memcmp(Magic, kJournalCommitMagic, sizeof(Magic)) == 0) return true;
  }
  return false;
}

// A set UPDATE of another process, killed while its batches flush (each flush journals the row
// images it overwrites before it writes them), is rolled back whole by the journal it leaves: this
// session reads every row either changed by each UPDATE that returned or by none, and its next
// UPDATE writes over the rolled-back files. The worker kills itself at its 1st, 2nd, 4th, 8th, ...
// write of the table's files inside the commit, until one runs past its last: each kill leaves a
// journal that holds a commit.
TEST_F(TSessionLockTest, ASetUpdateKilledWhileItsBatchesFlushIsRolledBackWhole) {
  const String Pad = u"'" + String(150, u'p') + u"'";
  // A small rows cache: the statement flushes its batches many times inside its commit.
  Run(*Database,
      u"CREATE TABLE wide (id INTEGER PRIMARY KEY, cat INTEGER, amount INTEGER, pad VARCHAR(200)) MAX ROW BUFFER SIZE 4");
  Run(*Database, u"INSERT INTO wide (id, cat, amount, pad) VALUES (1, 0, 1, " + Pad + u")");
  // Rows 1..16384, amount = id, in blocks of 512 rows of cat 0 and 1 by turns: the statement
  // changes every other block.
  for (int32_t Rows = 1; Rows < 16384; Rows *= 2)
    ASSERT_EQ(Run(*Database, u"INSERT INTO wide (id, cat, amount, pad) SELECT id + " + IntegerToStr(Rows) + u", " +
                                 (Rows == 512 ? u"1 - cat" : u"cat") + u", amount + " + IntegerToStr(Rows) +
                                 u", pad FROM wide"),
              "affected " + std::to_string(Rows));
  const char* Update = "UPDATE wide SET amount = amount + 1 WHERE cat = 1";
  // The offsets of amount from id among the changed and the untouched rows.
  auto Offsets = [&] {
    return Run(*Database, u"SELECT MIN(amount - id), MAX(amount - id) FROM wide WHERE cat = 1") + "/" +
           Run(*Database, u"SELECT MIN(amount - id), MAX(amount - id), COUNT(*) FROM wide WHERE cat = 0");
  };
  auto Expected = [](int32_t Updates) {
    return "rows\n" + std::to_string(Updates) + "|" + std::to_string(Updates) + "/rows\n0|0|8192";
  };
  ASSERT_EQ(RunInOtherProcess(Update), 0);
  int32_t Updates = 1;
  ASSERT_EQ(Offsets(), Expected(Updates));
  int32_t Killed = 0;
  for (int64_t KillAt = 1;; KillAt *= 2) {
    SCOPED_TRACE("killed at write " + std::to_string(KillAt) + " inside the commit");
    const std::string Folder = ToUtf8(FolderPath());
    const int Status = WaitForWorker(StartWorker(Update, KillAt), Update);
    if (WIFEXITED(Status)) {
      // The commit wrote fewer files' pieces than KillAt: the statement ran whole.
      ASSERT_EQ(WEXITSTATUS(Status), 0);
      ASSERT_EQ(Offsets(), Expected(++Updates));
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL);
    ++Killed;
    EXPECT_TRUE(JournalHoldsACommit(Folder)) << "the kill left no commit in the journal";
    ASSERT_EQ(Offsets(), Expected(Updates));
  }
  // The commit writes the table's files at more than one flush: kills met it at its first and later.
  EXPECT_GE(Killed, 2);
  EXPECT_EQ(Run(*Database, String(FromUtf8(Update))), "affected 8192");
  EXPECT_EQ(Offsets(), Expected(Updates + 1));
}

// A set UPDATE that fails at its last row after the images of its waiting changes went to the
// journal ahead of their flush leaves every row as it was, while another session reads the table
// all along: each read sees the rows as they were, the journal holds no commit after it, the table
// verifies and takes the next UPDATE whole.
TEST_F(TSessionLockTest, ASetUpdateFailingAfterItsImagesWereJournaledAheadLeavesEveryRowAsItWas) {
  const String Pad = u"'" + String(150, u'p') + u"'";
  Run(*Database,
      u"CREATE TABLE wide (id INTEGER PRIMARY KEY, amount INTEGER, pad VARCHAR(200)) MAX ROW BUFFER SIZE 4");
  Run(*Database, u"INSERT INTO wide (id, amount, pad) VALUES (1, 0, " + Pad + u")");
  int32_t Rows = 1;
  const auto GrowTo = [&](int32_t Count) {
    for (; Rows < Count; Rows *= 2)
      ASSERT_EQ(Run(*Database, u"INSERT INTO wide (id, amount, pad) SELECT id + " + IntegerToStr(Rows) +
                                   u", 0, pad FROM wide"),
                "affected " + std::to_string(Rows));
  };
  const std::string Unchanged = "rows\n0|0";
  const String Sum = u"SELECT SUM(amount), MAX(amount) FROM wide";
  // 2,048 rows: the images go ahead and the statement fails before its first flush; 8,192: it
  // fails after a flush wrote part of its changes, and images went ahead after it.
  for (const int32_t Count : {2048, 8192}) {
    GrowTo(Count);
    SCOPED_TRACE(Count);
    std::atomic<bool> Done{false};
    std::future<std::string> Reads = std::async(std::launch::async, [&] {
      std::string Odd;
      while (!Done && Odd.empty()) {
        const std::string Seen = Run(*SecondDatabase, Sum);
        if (Seen != Unchanged) Odd = Seen;
      }
      return Odd;
    });
    // The last row takes the first row's key: the statement fails there.
    const std::string Failed = Run(*Database, u"UPDATE wide SET amount = amount + 1, id = CASE WHEN id = " +
                                                  IntegerToStr(Rows) + u" THEN 1 ELSE id END");
    Done = true;
    EXPECT_EQ(Failed.rfind("error", 0), 0u) << Failed;
    EXPECT_EQ(Reads.get(), "");
    EXPECT_FALSE(JournalHoldsACommit(ToUtf8(FolderPath())));
    EXPECT_EQ(Run(*Database, Sum), Unchanged);
    EXPECT_EQ(Run(*SecondDatabase, Sum), Unchanged);
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE wide", true)), "result FALSE");
  }
  EXPECT_EQ(Run(*Database, u"UPDATE wide SET amount = amount + 1"), "affected " + std::to_string(Rows));
  EXPECT_EQ(Run(*SecondDatabase, Sum), "rows\n" + std::to_string(Rows) + "|1");
}

// A set UPDATE whose images went to the journal ahead of their flush, where the background sync of
// those images failed (a write-back error, which the system reports once), fails with that error
// instead of writing over rows whose images may never have reached the disk: every row stays as it
// was, the journal holds no commit, the table verifies and takes the next UPDATE whole. 2,048 rows:
// the failure meets the commit; 8,192: the statement's first flush.
TEST_F(TSessionLockTest, ASetUpdateWhoseImagesBackgroundSyncFailedFailsAndLeavesEveryRowAsItWas) {
  Run(*Database,
      u"CREATE TABLE wide (id INTEGER PRIMARY KEY, amount INTEGER, pad VARCHAR(200)) MAX ROW BUFFER SIZE 4");
  Run(*Database, u"INSERT INTO wide (id, amount, pad) VALUES (1, 0, '" + String(150, u'p') + u"')");
  const String Sum = u"SELECT SUM(amount), MAX(amount) FROM wide";
  int32_t Rows = 1;
  for (const int32_t Count : {2048, 8192}) {
    SCOPED_TRACE(Count);
    for (; Rows < Count; Rows *= 2)
      Run(*Database, u"INSERT INTO wide (id, amount, pad) SELECT id + " + IntegerToStr(Rows) + u", 0, pad FROM wide");
    {
      TBackgroundSyncHook Sync(ENOSPC);
      // A failed sync raises the plain exception with the system's text, as every failed flush does.
      std::string Failed;
      try {
        Failed = Run(*Database, u"UPDATE wide SET amount = amount + 1");
      } catch (const Exception& Error) {
        Failed = ToUtf8(Error.Message());
      }
      EXPECT_EQ(Failed, ToUtf8(GetOSErrorText(ENOSPC)));
      EXPECT_GE(Sync.Ended(), 1);
    }
    EXPECT_FALSE(JournalHoldsACommit(ToUtf8(FolderPath())));
    EXPECT_EQ(Run(*Database, Sum), "rows\n0|0");
    EXPECT_EQ(Run(*SecondDatabase, Sum), "rows\n0|0");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE wide", true)), "result FALSE");
  }
  EXPECT_EQ(Run(*Database, u"UPDATE wide SET amount = amount + 1"), "affected 8192");
  EXPECT_EQ(Run(*SecondDatabase, Sum), "rows\n8192|1");
}

// A set UPDATE or DELETE whose WHERE lies whole in the target's filters takes its rows from the
// filters' bitmap, built before its walk. Another session that deletes a row, changes it out of the
// WHERE, or deletes it and inserts a row into its place, after the first row was chosen: the
// statement passes over that row and never writes the row inserted; every other row goes.
TEST_F(TSessionLockTest, ASetStatementPassesOverRowsAnotherSessionChangedAfterItsRowsWereChosen) {
  struct TCase {
    const char16_t* Statement;
    const char16_t* Meddling;
    const char* After;
  };
  const TCase Cases[] = {
      {u"UPDATE parent SET label = label + 1 WHERE label >= 0", u"DELETE FROM parent WHERE id = 50",
       "rows\n59|59|1|1|60"},
      {u"UPDATE parent SET label = label + 1 WHERE label >= 0", u"UPDATE parent SET label = -7 WHERE id = 51",
       "rows\n60|52|-7|1|60"},
      {u"UPDATE parent SET label = label + 1 WHERE label >= 0",
       u"DELETE FROM parent WHERE id = 52; INSERT INTO parent (id, label) VALUES (500, -3)", "rows\n60|56|-3|1|500"},
      {u"DELETE FROM parent WHERE label >= 0",
       u"DELETE FROM parent WHERE id = 53; INSERT INTO parent (id, label) VALUES (501, -4)", "rows\n1|-4|-4|-4|501"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(String(Case.Meddling)));
    Run(*Database, u"DELETE FROM parent");
    for (int32_t Id = 1; Id <= 60; ++Id)
      Run(*Database, u"INSERT INTO parent (id, label) VALUES (" + IntegerToStr(Id) + u", 0)");
    bool Meddled = false;
    AtFirstProgress([&] {
      Meddled = true;
      const String Text(Case.Meddling);
      const size_t Split = Text.find(u"; ");
      EXPECT_EQ(RunInSecond(Text.substr(0, Split)), "affected 1");
      if (Split != String::npos) {
        EXPECT_EQ(RunInSecond(Text.substr(Split + 2)), "affected 1");
      }
    });
    EXPECT_EQ(Run(*Database, Case.Statement), "affected 59");
    AdminSession->OnProgress = nullptr;
    EXPECT_TRUE(Meddled);
    EXPECT_EQ(Run(*Database, u"SELECT COUNT(*), SUM(label), MIN(label), MAX(label), MAX(id) FROM parent"), Case.After);
  }
}

// A set UPDATE over a table larger than its cache finds its rows with a scan and reads each run of
// them again as it locks it. Rows another process changed or deleted after this session last read
// them, a row held by another session, and a rolled-back set UPDATE: the statement changes the rows
// as they stand when it locks them, or none.
TEST_F(TSessionLockTest, ASetUpdateOverALargeTableLocksTheRowsAsAnotherProcessLeftThem) {
  ASSERT_NO_FATAL_FAILURE(CreateBigTable());
  const char16_t* Update = u"UPDATE big SET amount = amount + 1 WHERE cat >= 2048";
  auto Sums = [&] { return Run(*Database, u"SELECT SUM(amount), COUNT(*) FROM big WHERE cat >= 2048"); };
  ASSERT_EQ(Run(*Database, Update), "affected 2048");
  ASSERT_EQ(Sums(), "rows\n2048|2048");
  // Another process changes or deletes rows the statement is to change, inside and at the ends of
  // its runs, after this session read them all.
  struct TCase {
    const char* Other;
    const char* Affected;
    const char* After;
  };
  const TCase Cases[] = {
      {"UPDATE big SET amount = amount + 1000 WHERE id IN (2049, 2500, 3000, 4096)", "affected 2048",
       "rows\n8096|2048"},
      {"DELETE FROM big WHERE id IN (2050, 2600, 4095)", "affected 2045", "rows\n10135|2045"},
      {"UPDATE big SET cat = 0 WHERE id BETWEEN 3001 AND 3100", "affected 1945", "rows\n11780|1945"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Other);
    Run(*Database, u"SELECT SUM(amount) FROM big");
    ASSERT_EQ(RunInOtherProcess(Case.Other), WorkerExitCode(0));
    EXPECT_EQ(Run(*Database, Update), Case.Affected);
    EXPECT_EQ(Sums(), Case.After);
  }
  // A row held by another session stops the statement, which changes nothing; a rolled-back one
  // leaves every row as it was.
  const std::string Before = Sums();
  TNOXCursor& Holder = OpenTable(*SecondDatabase, u"big");
  GoToId(Holder, 3500);
  std::unique_ptr<TNOXCursorRow> Row = Holder.CreateRow(false);
  Holder.GetCurrentRow(*Row, true);
  AdminSession->SetRowLockRetries(2);
  AdminSession->SetRowLockWait(10);
  EXPECT_EQ(Run(*Database, Update).rfind("error 1005:", 0), 0u);
  EXPECT_EQ(Sums(), Before);
  Holder.Cancel(*Row);
  CloseTable(*SecondDatabase, Holder);
  Database->StartTransaction({u"big"}, -1);
  EXPECT_EQ(Run(*Database, Update), "affected 1945");
  Database->Rollback();
  EXPECT_EQ(Sums(), Before);
  EXPECT_EQ(RunInOtherProcess("UPDATE big SET amount = amount + 1 WHERE cat >= 2048"), WorkerExitCode(0));
  EXPECT_EQ(Run(*Database, Update), "affected 1945");
  EXPECT_EQ(Sums(), "rows\n" + std::to_string(11780 + 2 * 1945) + "|1945");
}

// A filter's scan of a table larger than its cache decides a lone comparison of a stored scalar
// column from the row images where they lie. It chooses the rows that the same condition, evaluated
// row by row (wrapped as (c) = TRUE, which no stored form decides), chooses: with NULLs, deleted
// rows, another process's commits between runs, this session's uncommitted changes and after
// their rollback, on a plain and an enciphered table; the conditions the scan leaves to the
// evaluator (a computed, CLOB or collated column, two comparisons) agree too. UPDATE and DELETE
// over the scanned comparison change exactly the rows the evaluated one counts.
TEST_F(TSessionLockTest, AScannedComparisonChoosesTheRowsTheEvaluatorChoosesAsTheTableChanges) {
  const char* const Conditions[] = {
      "cat >= 2048", "cat < 500", "cat = 1029", "cat <> 505", "cat > CAST(NULL AS INTEGER)",
      "amount > 1.5", "amount <= 0", "ts >= TIMESTAMP '2026-03-01 00:00:00'", "twice > 3000",
      "memo = 'm'", "name = 'ABC'", "cat >= 2048 AND amount > 0",
  };
  // Larger than its cache (read from the scan's runs), the same enciphered, and held whole in its
  // cache (this session's changes and deletes then lie in cached rows, whose status is their field).
  const std::pair<std::string, std::string> Tables[] = {
      {"scan", " MAX ROW BUFFER SIZE 4"}, {"scanx", " ENCRYPTED MAX ROW BUFFER SIZE 4"}, {"scanc", ""}};
  for (const auto& [Table, Options] : Tables) {
    SCOPED_TRACE(Table);
    ASSERT_EQ(Run(*Database, FromUtf8("CREATE TABLE " + Table +
                                      " (id INTEGER PRIMARY KEY, cat INTEGER, amount DECIMAL(19,4), ts TIMESTAMP, "
                                      "name VARCHAR(20) COLLATE UNI_CI, memo CLOB, twice INTEGER COMPUTED ALWAYS AS "
                                      "cat * 2, pad VARCHAR(200))" +
                                      Options)),
              "ok");
    const char* const Seeds[] = {
        "1, NULL, 1.5, TIMESTAMP '2026-03-01 00:00:00', 'abc', 'm'", "2, 5, NULL, NULL, 'ABC', NULL",
        "3, 900, 2.25, TIMESTAMP '2026-02-28 23:59:59', 'x', 'n'",  "4, 499, 0, NULL, NULL, 'm'",
        "5, 500, -1, TIMESTAMP '2026-03-02 00:00:00', 'Abc', NULL", "6, NULL, 3, NULL, 'y', 'm'",
        "7, 0, NULL, TIMESTAMP '2026-01-01 00:00:00', 'abc ', 'M'", "8, 999, 10, NULL, 'z', NULL",
    };
    for (const char* Seed : Seeds)
      ASSERT_EQ(Run(*Database, FromUtf8("INSERT INTO " + Table + " (id, cat, amount, ts, name, memo, pad) VALUES (" +
                                        Seed + ", '" + std::string(150, 'p') + "')")),
                "affected 1");
    for (int32_t Rows = 8; Rows < 4096; Rows *= 2)
      ASSERT_EQ(Run(*Database, FromUtf8("INSERT INTO " + Table + " (id, cat, amount, ts, name, memo, pad) SELECT id + " +
                                        std::to_string(Rows) + ", cat + " + std::to_string(Rows) +
                                        ", amount, ts, name, memo, pad FROM " + Table)),
                "affected " + std::to_string(Rows));
    ASSERT_EQ(Run(*Database, FromUtf8("DELETE FROM " + Table + " WHERE id IN (1, 9, 1029, 2048, 4096)")), "affected 5");
    const auto Chosen = [&](const std::string& Where) {
      return Run(*Database, FromUtf8("SELECT COUNT(*), SUM(id) FROM " + Table + " WHERE " + Where));
    };
    const auto Compare = [&](const char* Stage) {
      for (const char* Condition : Conditions)
        EXPECT_EQ(Chosen(Condition), Chosen("(" + std::string(Condition) + ") = TRUE")) << Stage << ": " << Condition;
    };
    Compare("as filled");
    const std::string Other = "UPDATE " + Table + " SET cat = cat + 3000 WHERE id BETWEEN 1000 AND 1100";
    ASSERT_EQ(RunInOtherProcess(Other.c_str()), WorkerExitCode(0));
    const std::string OtherDelete = "DELETE FROM " + Table + " WHERE id BETWEEN 2000 AND 2010 OR id = 3";
    ASSERT_EQ(RunInOtherProcess(OtherDelete.c_str()), WorkerExitCode(0));
    Compare("after another process's commits");
    const std::string Committed = Chosen("cat >= 2048");
    Database->StartTransaction({FromUtf8(Table)}, -1);
    ASSERT_EQ(Run(*Database, FromUtf8("UPDATE " + Table + " SET cat = cat + 5000, amount = NULL WHERE id <= 700")),
              "affected 697");
    ASSERT_EQ(Run(*Database, FromUtf8("DELETE FROM " + Table + " WHERE id BETWEEN 3000 AND 3050")), "affected 51");
    Compare("inside a transaction");
    const auto Count = [&](const std::string& Where) {
      const std::string Rows = Chosen("(" + Where + ") = TRUE");
      return Rows.substr(5, Rows.find('|') - 5);
    };
    const std::string Updated = Count("cat >= 2048");
    EXPECT_EQ(Run(*Database, FromUtf8("UPDATE " + Table + " SET amount = amount + 1 WHERE cat >= 2048")),
              "affected " + Updated);
    const std::string Deleted = Count("cat < 500");
    EXPECT_EQ(Run(*Database, FromUtf8("DELETE FROM " + Table + " WHERE cat < 500")), "affected " + Deleted);
    Compare("after the statements over scanned comparisons");
    Database->Rollback();
    Compare("after the rollback");
    EXPECT_EQ(Chosen("cat >= 2048"), Committed);
  }
}

// A filter's scan past the cache decides the rows of a run of images together, up to the next row
// the cache holds. Another process's commit read into the runs, and this transaction's changes
// and deletes scattered through them (rows the cache holds between the run's images, some of them
// moved into the chosen rows and some out): the scan, and a set UPDATE and DELETE over it, choose
// what the condition evaluated row by row chooses, and after the rollback the file's rows again.
TEST_F(TSessionLockTest, AScannedComparisonTakesThisSessionsChangesBetweenTheImagesOfItsRuns) {
  ASSERT_NO_FATAL_FAILURE(CreateBigTable());
  ASSERT_EQ(RunInOtherProcess("UPDATE big SET cat = cat + 3000 WHERE id MOD 11 = 0"), WorkerExitCode(0));
  const auto Chosen = [&](const std::string& Where) {
    return Run(*Database, FromUtf8("SELECT COUNT(*), SUM(id), SUM(amount) FROM big WHERE " + Where));
  };
  const auto Compare = [&](const char* Stage) {
    for (const char* Condition : {"cat >= 2048", "cat < 1000", "cat <> 4000"})
      EXPECT_EQ(Chosen(Condition), Chosen("(" + std::string(Condition) + ") = TRUE")) << Stage << ": " << Condition;
  };
  const std::string Committed = Chosen("cat >= 2048");
  Compare("after another process's commit");
  Database->StartTransaction({u"big"}, -1);
  // cat is id - 1 (3000 more on every eleventh row): 4095 - cat swaps the low half and the high.
  ASSERT_EQ(Run(*Database, u"UPDATE big SET cat = 4095 - cat WHERE id MOD 37 = 5"), "affected 111");
  ASSERT_EQ(Run(*Database, u"DELETE FROM big WHERE id MOD 53 = 7"), "affected 78");
  {
    // Row numbers are the ids: changed rows lie in the cache, between rows a scan reads past it.
    int32_t Handle = 0;
    TNOXSchemaObjectManager* Manager = nullptr;
    TNOXRowsetManager* Rows = nullptr;
    while (Database->TableManagers().NextManager(Handle, Manager))
      if (auto& Table = static_cast<TNOXTableManager&>(*Manager); Table.BaseTable().GetName() == u"big")
        Rows = Table.GetRowsetManager();
    ASSERT_NE(Rows, nullptr);
    EXPECT_TRUE(Rows->ScansPastCache());
    for (int32_t Number : {42, 2003, 4075}) EXPECT_NE(Rows->FindBuffer(Number), nullptr) << Number;
  }
  Compare("inside the transaction");
  const std::string Before = Chosen("(cat >= 2048) = TRUE");
  const std::string Count = Before.substr(5, Before.find('|') - 5);
  EXPECT_EQ(Run(*Database, u"UPDATE big SET amount = amount + 1 WHERE cat >= 2048"), "affected " + Count);
  // Every chosen row had amount 0: their sum is their count.
  EXPECT_EQ(Chosen("(cat >= 2048) = TRUE"), Before.substr(0, Before.rfind('|') + 1) + Count);
  Compare("after the set UPDATE");
  const std::string Low = Chosen("(cat < 1000) = TRUE");
  EXPECT_EQ(Run(*Database, u"DELETE FROM big WHERE cat < 1000"), "affected " + Low.substr(5, Low.find('|') - 5));
  EXPECT_EQ(Chosen("(cat < 1000) = TRUE"), "rows\n0|NULL|NULL");
  Compare("after the DELETE");
  Database->Rollback();
  Compare("after the rollback");
  EXPECT_EQ(Chosen("cat >= 2048"), Committed);
}

// A set UPDATE over a table larger than its cache chooses its rows in a scan, and later takes each
// run of them into the cache as it locks the run's first row. Another process that changes or
// deletes rows after they were chosen and before their lock (the first and the last rows of the
// runs of the lock's read and of the statement's batches), another session that locks one then,
// and this transaction's own earlier changes: each row is changed as it stands when it is locked.
TEST_F(TSessionLockTest, ASetUpdateLocksRowsAsAnotherProcessLeftThemAfterItChoseThem) {
  ASSERT_NO_FATAL_FAILURE(CreateBigTable());
  // Row numbers are the ids; the chosen rows 2049..4096 lie in one run of adjoining rows.
  const int32_t Batch = BatchSizeOf(u"big");
  int32_t ReadAhead = 0;
  {
    TNOXCursor& Open = OpenTable(*Database, u"big");
    int32_t Handle = 0;
    TNOXSchemaObjectManager* Manager = nullptr;
    while (Database->TableManagers().NextManager(Handle, Manager)) {
      auto& Table = static_cast<TNOXTableManager&>(*Manager);
      if (Table.BaseTable().GetName() == u"big") ReadAhead = Table.GetRowsetManager()->MaxReadAheadBuffers();
    }
    CloseTable(*Database, Open);
  }
  ASSERT_GE(ReadAhead, 2);
  ASSERT_LT(Batch, 1024) << "the statement is to run over several batches";
  const int32_t First = 2049;
  const auto Ids = [](const std::set<int32_t>& Values) {
    std::string Text;
    for (int32_t Value : Values) Text += (Text.empty() ? "" : ", ") + std::to_string(Value);
    return Text;
  };
  const char16_t* Update = u"UPDATE big SET amount = amount + 1 WHERE cat >= 2048";
  auto Amounts = [&] { return Run(*Database, u"SELECT COUNT(*), SUM(amount) FROM big WHERE cat >= 2048"); };
  // The other process meddles at the walk's first progress call: the scan has chosen the rows, none
  // was read again or locked yet (once the statement writes, it holds other writers out to its end).
  // It changes the first and the last rows of the lock's first reads, of the first batch and of the
  // whole run, and deletes others.
  {
    const std::set<int32_t> ChangedRows = {First, First + ReadAhead - 1, First + ReadAhead, First + Batch - 1, 4096};
    std::set<int32_t> DeletedRows;
    for (int32_t Row : {First + 2 * ReadAhead - 1, First + Batch, 4095})
      if (ChangedRows.count(Row) == 0) DeletedRows.insert(Row);
    const std::string Changed = Ids(ChangedRows);
    const std::string Deleted = Ids(DeletedRows);
    const int64_t Gone = int64_t(DeletedRows.size());
    const std::string Before = Amounts();
    const int64_t Count = std::stoll(Before.substr(5));
    const int64_t Sum = std::stoll(Before.substr(Before.find('|') + 1));
    bool Meddled = false;
    AtFirstProgress([&] {
      Meddled = true;
      const std::string Change = "UPDATE big SET amount = amount + 1000 WHERE id IN (" + Changed + ")";
      const std::string Delete = "DELETE FROM big WHERE id IN (" + Deleted + ")";
      EXPECT_EQ(RunInOtherProcess(Change.c_str()), WorkerExitCode(0));
      EXPECT_EQ(RunInOtherProcess(Delete.c_str()), WorkerExitCode(0));
    });
    EXPECT_EQ(Run(*Database, Update), "affected " + std::to_string(Count - Gone));
    AdminSession->OnProgress = nullptr;
    EXPECT_TRUE(Meddled);
    // Every row was 0 before: the deleted ones take nothing from the sum.
    EXPECT_EQ(Sum, 0);
    EXPECT_EQ(Amounts(), "rows\n" + std::to_string(Count - Gone) + "|" +
                             std::to_string(Count - Gone + 1000 * int64_t(ChangedRows.size())));
  }
  // A row another session locks after it was chosen (the last row of the lock's first read) stops
  // the statement, which changes nothing.
  const std::string Before = Amounts();
  TNOXCursor& Holder = OpenTable(*SecondDatabase, u"big");
  std::unique_ptr<TNOXCursorRow> Row = Holder.CreateRow(false);
  AdminSession->SetRowLockRetries(2);
  AdminSession->SetRowLockWait(10);
  AtFirstProgress([&] {
    GoToId(Holder, First + ReadAhead - 1);
    Holder.GetCurrentRow(*Row, true);
  });
  EXPECT_EQ(Run(*Database, Update).rfind("error 1005:", 0), 0u);
  AdminSession->OnProgress = nullptr;
  EXPECT_EQ(Amounts(), Before);
  Holder.Cancel(*Row);
  CloseTable(*SecondDatabase, Holder);
  // This transaction's own changes of rows at the ends of the lock's reads stay under the set
  // UPDATE that reads their runs again, through its rollback and through its commit.
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit);
    const std::string Start = Amounts();
    const int64_t Count = std::stoll(Start.substr(5));
    const int64_t Sum = std::stoll(Start.substr(Start.find('|') + 1));
    Database->StartTransaction({u"big"}, -1);
    EXPECT_EQ(Run(*Database, u"UPDATE big SET amount = amount + 100 WHERE id IN (" +
                                 FromUtf8(Ids({First + 2, First + ReadAhead + 1, First + Batch + 3, 4096})) + u")"),
              "affected 4");
    EXPECT_EQ(Run(*Database, Update), "affected " + std::to_string(Count));
    if (Commit) {
      Database->Commit(true, false);
    } else {
      Database->Rollback();
    }
    EXPECT_EQ(Amounts(), Commit ? "rows\n" + std::to_string(Count) + "|" + std::to_string(Sum + Count + 400) : Start);
  }
}

// The scanned comparison of a Boolean, a Double, a date and a time column (other widths of stored
// form than an INTEGER's), with a first row whose values are all NULL, SMALLINT and BIGINT columns
// against INTEGER constants (left to the evaluator), NOT and OR over comparisons and a view's
// condition over the scanned table: each chooses
// the rows the same condition evaluated row by row chooses, as filled, while another session holds
// uncommitted changes, and while this session's transaction has appended more rows than the cache
// holds (its rows then go ahead of the commit) and changed and deleted others, and after its rollback.
TEST_F(TSessionLockTest, AScannedComparisonOfEachWidthAgreesWithTheEvaluatorUnderNotOrViewsAndAheadRows) {
  ASSERT_EQ(Run(*Database, u"CREATE TABLE w (id INTEGER PRIMARY KEY, s SMALLINT, l BIGINT, d DOUBLE PRECISION, b BOOLEAN, "
                           u"dt DATE, tm TIME, pad VARCHAR(200)) MAX ROW BUFFER SIZE 4"),
            "ok");
  ASSERT_EQ(Run(*Database, u"CREATE VIEW wv AS SELECT id, s, l, d, b, dt, tm FROM w WHERE l > 100"), "ok");
  const char* const Seeds[] = {
      "1, NULL, NULL, NULL, NULL, NULL, NULL",
      "2, 3, 3, 0.25, TRUE, DATE '2026-01-02', TIME '11:59:59'",
      "3, -7, -3000000000, -0.0, FALSE, DATE '2025-12-31', TIME '12:00:00'",
      "4, 5, 2048, 1.0, NULL, DATE '2026-01-01', NULL",
      "5, NULL, 4001, 2.5, TRUE, NULL, TIME '00:00:00'",
      "6, 2, NULL, NULL, FALSE, DATE '2026-06-30', TIME '23:59:59'",
      "7, 6, 99, 1.5, TRUE, DATE '2026-01-02', TIME '12:00:01'",
      "8, 0, 5000000000, -2.5, NULL, NULL, TIME '06:00:00'",
  };
  for (const char* Seed : Seeds)
    ASSERT_EQ(Run(*Database, FromUtf8(std::string("INSERT INTO w (id, s, l, d, b, dt, tm, pad) VALUES (") + Seed +
                                      ", '" + std::string(150, 'p') + "')")),
              "affected 1");
  const auto Double = [&](int32_t From, int32_t Rows) {
    const std::string Step = std::to_string(Rows);
    return Run(*Database, FromUtf8("INSERT INTO w (id, s, l, d, b, dt, tm, pad) SELECT id + " + Step + ", s + " +
                                   std::to_string(Rows % 4096) + ", l + " + Step + ", d + " + Step +
                                   ", b, dt, tm, pad FROM w WHERE id > " + std::to_string(From)));
  };
  for (int32_t Rows = 8; Rows < 4096; Rows *= 2) ASSERT_EQ(Double(0, Rows), "affected " + std::to_string(Rows));
  const char* const Conditions[] = {
      "s > 1000", "s = 3", "s > 2.5", "l >= 2048", "l = 3", "l < -1", "d < 0.5", "d > 1", "d = 0",
      "b = TRUE", "b <> FALSE", "dt >= DATE '2026-01-02'", "tm < TIME '12:00:00'", "NOT (l >= 2048)",
      "l < 100 OR l > 4000", "NOT (s > 5 OR d IS NULL)", "s >= 0 AND NOT (b = FALSE)",
  };
  const auto Chosen = [&](const char* From, const std::string& Where) {
    return Run(*Database, FromUtf8(std::string("SELECT COUNT(*), SUM(id) FROM ") + From + " WHERE " + Where));
  };
  const auto Compare = [&](const char* Stage) {
    for (const char* From : {"w", "wv"})
      for (const char* Condition : Conditions) {
        const std::string Rows = Chosen(From, Condition);
        EXPECT_EQ(Rows.rfind("rows\n", 0), 0u) << Rows;
        EXPECT_EQ(Rows, Chosen(From, "(" + std::string(Condition) + ") = TRUE"))
            << Stage << ", " << From << ": " << Condition;
      }
  };
  Compare("as filled");
  SecondDatabase->StartTransaction({u"w"}, -1);
  ASSERT_EQ(Run(*SecondDatabase, u"UPDATE w SET l = l + 10000, b = NOT b WHERE id BETWEEN 100 AND 300"),
            "affected 201");
  Compare("beside another session's uncommitted changes");
  SecondDatabase->Rollback();
  Database->StartTransaction({u"w"}, -1);
  ASSERT_EQ(Double(0, 4096), "affected 4096");
  ASSERT_EQ(Run(*Database, u"UPDATE w SET s = NULL, d = d * -1 WHERE id BETWEEN 2 AND 600"), "affected 599");
  ASSERT_EQ(Run(*Database, u"DELETE FROM w WHERE id BETWEEN 5000 AND 5100 OR id = 2"), "affected 102");
  Compare("inside a transaction past the cache");
  Database->Rollback();
  Compare("after the rollback");
}

}  // namespace sessionlocks
}  // namespace nox::test
