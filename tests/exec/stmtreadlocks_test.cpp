// Statements read one committed state: movers shift amounts between rows of "accounts" in
// committed transactions (the total never changes) while readers run SUM/COUNT and a static
// row-by-row read outside transactions, in other processes and in sessions of this process; a
// prepared query run again after the movers stop sees their last commit; a writer behind a long
// query waits for it and then succeeds; an open result cursor that is not read holds no writer out;
// movers killed with SIGKILL in the middle of their commits leave readers reading committed totals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "exec_fixture.h"
#include "noxchangeregion.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxindexnav.h"
#include "noxinlinelist.h"
#include "noxlocalcursor.h"
#include "noxlocalsession.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxquerymgr.h"
#include "noxrowsetfile.h"
#include "noxstmtmgr.h"
#include "noxstmtreadlocks.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxviewmgr.h"
#include "noxvirtualtable.h"
#include "noxwaitcycle.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

constexpr int32_t kAccounts = 20;
constexpr int64_t kStartAmount = 10000;
constexpr int64_t kTotal = kAccounts * kStartAmount;
// How long movers and readers run.
constexpr auto kRunTime = std::chrono::milliseconds(1500);
// Environment of a worker process (this test binary started again with the worker test).
constexpr char kWorkerRole[] = "NOX_ACCOUNTS_ROLE";
constexpr char kWorkerFolder[] = "NOX_ACCOUNTS_FOLDER";
constexpr char kWorkerPipe[] = "NOX_ACCOUNTS_PIPE";
// A mover's report pipe: a byte written before and one after each of its commits.
constexpr char kWorkerReport[] = "NOX_ACCOUNTS_REPORT";
// The statement a "statement" worker runs.
constexpr char kWorkerStatement[] = "NOX_ACCOUNTS_STATEMENT";

using TClock = std::chrono::steady_clock;

// A prepared statement of a database, freed with its owner.
struct TStatementFree {
  TNOXLocalDatabaseManager* Database;
  void operator()(TNOXStatementManager* Statement) const {
    Database->StatementManagers().RemoveObject(Statement, true);
    delete Statement;
  }
};
using TStatement = std::unique_ptr<TNOXStatementManager, TStatementFree>;

TStatement Prepare(TNOXLocalDatabaseManager& Database, StringView Sql) {
  return TStatement(Database.PrepareStatement(String(Sql)), {&Database});
}

// A query whose result is a static table of its own (not a live cursor on the source).
TStatement PrepareStatic(TNOXLocalDatabaseManager& Database, StringView Sql) {
  TStatement Statement = Prepare(Database, Sql);
  Statement->SetWantLiveResult(false);
  return Statement;
}

void RunOnce(TNOXLocalDatabaseManager& Database, StringView Sql) {
  TStatement Statement = Prepare(Database, Sql);
  std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
}

// The places of a result cursor's visible columns in its rows.
std::vector<int32_t> VisibleColumns(TNOXCursor& Cursor) {
  std::vector<int32_t> Visible;
  TNOXCursorColumns& Mapped = Cursor.CursorColumns();
  for (int32_t C = 0; C < Mapped.Count(); ++C) Visible.push_back(Mapped.GetCursorColumn(C)->SourceColumn()->Position());
  if (Visible.empty())
    for (int32_t C = 0; C < Cursor.Columns().Count(); ++C)
      if (!Cursor.Columns().GetColumn(C)->Hidden()) Visible.push_back(C);
  return Visible;
}

// The cursor's current row (read into Row) as its Visible values read as integers.
std::vector<int64_t> CurrentValues(TNOXCursor& Cursor, TNOXCursorRow& Row, const std::vector<int32_t>& Visible) {
  Cursor.ReadCurrentRow(Row);
  std::vector<int64_t> Values;
  for (int32_t C : Visible) Values.push_back(Row.Values()[C].AsLargeInt());
  return Values;
}

// The rows of a result cursor (at most MaxRows, with no step past the last), each as its visible
// values read as integers.
std::vector<std::vector<int64_t>> ResultRows(TNOXCursor& Cursor, size_t MaxRows = SIZE_MAX) {
  const std::vector<int32_t> Visible = VisibleColumns(Cursor);
  std::vector<std::vector<int64_t>> Rows;
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  for (Cursor.First(); !Cursor.GetEoF() && MaxRows > 0; Cursor.Next()) {
    Rows.push_back(CurrentValues(Cursor, *Row, Visible));
    if (Rows.size() == MaxRows) break;
  }
  return Rows;
}

std::vector<std::vector<int64_t>> ResultOf(TNOXStatementManager& Statement) {
  std::unique_ptr<TNOXCursor> Cursor(Statement.Execute());
  return ResultRows(*Cursor);
}

// The first row of Statement's result read as a point lookup's caller reads it: the run's row
// only, without a step past it (a step reads the live result after its run, under a lock of its
// own); empty when there is none.
std::vector<std::vector<int64_t>> FirstRowOf(TNOXStatementManager& Statement) {
  std::unique_ptr<TNOXCursor> Cursor(Statement.Execute());
  return ResultRows(*Cursor, 1);
}

// The amounts by id that a static read of every row gives.
std::map<int64_t, int64_t> Amounts(TNOXStatementManager& Statement) {
  std::map<int64_t, int64_t> ById;
  for (const std::vector<int64_t>& Row : ResultOf(Statement)) ById[Row[0]] = Row[1];
  return ById;
}

// A bumper's commits: each adds kBump to account 1's amount, kBumps times.
constexpr int64_t kBump = 7;
constexpr int32_t kBumps = 20;

// What a mover writes to its report pipe before and after each commit.
constexpr char kCommitStarts = 'b';
constexpr char kCommitEnded = 'c';

// Writes Byte to Fd (nothing when Fd is -1).
void Report(int Fd, char Byte) {
  if (Fd >= 0 && write(Fd, &Byte, 1) != 1) _exit(3);
}

// One session of the accounts database, in whatever process or thread runs it.
class TAccountsSession {
public:
  explicit TAccountsSession(TNOXLocalDatabaseManager& Database) : FDatabase(Database) {}

  // Moves random amounts between two accounts in committed transactions until Until; a
  // transaction refused by a lock is rolled back. Returns the commits made. With a ReportFd, each
  // commit is announced there before it starts and after it ends.
  int32_t Move(TClock::time_point Until, uint32_t Seed, int ReportFd = -1) {
    std::mt19937 Random(Seed);
    TStatement Take = Prepare(FDatabase, u"UPDATE accounts SET amount = amount - ? WHERE id = ?");
    TStatement Give = Prepare(FDatabase, u"UPDATE accounts SET amount = amount + ? WHERE id = ?");
    int32_t Commits = 0;
    while (TClock::now() < Until) {
      const int32_t From = int32_t(Random() % kAccounts) + 1;
      const int32_t To = int32_t(Random() % kAccounts) + 1;
      const int32_t Amount = int32_t(Random() % 500) + 1;
      try {
        FDatabase.StartTransaction({}, -1);
        try {
          Take->ParamValues()[0].SetAsInteger(Amount);
          Take->ParamValues()[1].SetAsInteger(From);
          std::unique_ptr<TNOXCursor>(Take->Execute());
          Give->ParamValues()[0].SetAsInteger(Amount);
          Give->ParamValues()[1].SetAsInteger(To);
          std::unique_ptr<TNOXCursor>(Give->Execute());
          Report(ReportFd, kCommitStarts);
          FDatabase.Commit(false, false);
          ++Commits;
          Report(ReportFd, kCommitEnded);
        } catch (const ENOXException&) {
          FDatabase.Rollback();
        }
      } catch (const ENOXException&) {
        // START TRANSACTION refused while another mover holds the database.
      }
    }
    return Commits;
  }

  // Reads the total through SUM/COUNT and row by row until Until; returns the reads whose total
  // or row count was not the constant one. The row query stays prepared for Stale.
  int32_t Read(TClock::time_point Until) {
    return Read([&] { return TClock::now() >= Until; });
  }

  // The same, until Done answers true (asked after each read, at least two reads).
  int32_t Read(const std::function<bool()>& Done) {
    TStatement Sum = Prepare(FDatabase, u"SELECT SUM(amount), COUNT(*) FROM accounts");
    FRows = PrepareStatic(FDatabase, u"SELECT id, amount FROM accounts");
    int32_t Wrong = 0;
    for (int32_t Reads = 0; Reads < 2 || !Done(); ++Reads) {
      const std::vector<std::vector<int64_t>> Totals = ResultOf(*Sum);
      if (Totals.size() != 1 || Totals[0] != std::vector<int64_t>{kTotal, kAccounts}) ++Wrong;
      int64_t Total = 0;
      const std::map<int64_t, int64_t> ById = Amounts(*FRows);
      for (const auto& [Id, Amount] : ById) Total += Amount;
      if (Total != kTotal || ById.size() != size_t(kAccounts)) ++Wrong;
    }
    return Wrong;
  }

  // The amount of account Id through a prepared point lookup kept between calls (each run after
  // the first may read without locks); -1 when there is no such row.
  int64_t LookUp(int32_t Id) {
    if (!FPoint) FPoint = Prepare(FDatabase, u"SELECT amount FROM accounts WHERE id = ?");
    FPoint->ParamValues()[0].SetAsInteger(Id);
    const std::vector<std::vector<int64_t>> Rows = FirstRowOf(*FPoint);
    return Rows.empty() ? -1 : Rows[0][0];
  }

  // The sum of every account's LookUp: the total while no writer writes.
  int64_t LookedUpTotal() {
    int64_t Total = 0;
    for (int32_t Id = 1; Id <= kAccounts; ++Id) Total += LookUp(Id);
    return Total;
  }

  // Looks account 1 up until Done answers true (asked after each lookup, at least two); returns the
  // lookups that gave no amount a bumper commits (kStartAmount + kBump x n, n <= kBumps) or one
  // older than an earlier lookup's.
  int32_t LookUpBumped(const std::function<bool()>& Done) {
    int32_t Wrong = 0;
    int64_t Last = kStartAmount;
    for (int32_t Reads = 0; Reads < 2 || !Done(); ++Reads) {
      const int64_t Amount = LookUp(1);
      if (Amount < Last || Amount > kStartAmount + kBump * kBumps || (Amount - kStartAmount) % kBump != 0) ++Wrong;
      Last = std::max(Last, Amount);
    }
    return Wrong;
  }

  // Whether the row query Read prepared, run again, differs from a new statement's read.
  bool Stale() {
    TStatement Fresh = PrepareStatic(FDatabase, u"SELECT id, amount FROM accounts");
    return Amounts(*FRows) != Amounts(*Fresh);
  }

private:
  TNOXLocalDatabaseManager& FDatabase;
  TStatement FRows{nullptr, {nullptr}};
  TStatement FPoint{nullptr, {nullptr}};
};

// A session of its own on the configuration in Folder (another process's view of the database).
class TWorkerSession {
public:
  explicit TWorkerSession(const char* Folder) {
    FSession = std::make_unique<TNOXLocalSessionManager>(&FEngine, false, true);
    FSession->LocalSettings().SetConfigPath(FromUtf8(Folder));
    FSession->Open(u"host:1", u"Worker", u"Test worker");
    FSession->Login(AdminName, FEngine.Settings().AdministratorPassword());
    FDatabase = static_cast<TNOXLocalDatabaseManager*>(FSession->OpenDatabase(u"d", ltShared));
  }
  ~TWorkerSession() { FDatabase->Close(true); }
  TNOXLocalDatabaseManager& Database() { return *FDatabase; }

private:
  TNOXEngineManager FEngine;
  std::unique_ptr<TNOXLocalSessionManager> FSession;
  TNOXLocalDatabaseManager* FDatabase = nullptr;
};

// Whether the pipe Fd's last write end has closed (a read would give end of file at once).
bool PipeClosed(int Fd) {
  pollfd Poll{Fd, POLLIN, 0};
  return poll(&Poll, 1, 0) == 1 && (Poll.revents & POLLHUP) != 0;
}

// The body of a worker process; skipped when the binary runs its tests. Exit codes: 0 right,
// 1 wrong totals read, 2 a stale prepared result, 3 a failure, 4 no commit made, 5 the lock error. A "mover" moves
// for kRunTime, an "endless mover" until it is killed (reporting each commit); a "reader" reads for
// kRunTime, a "steady reader" until the movers' pipe closes; a "lookup reader" looks account 1 up
// until that pipe closes (LookUpBumped), then once more for the last bump; a "rekey" commits two
// changes to the table "keyed" (a key moved, a label changed); a "statement" runs the statement
// kWorkerStatement names.
TEST(TStatementReadLockWorker, Run) {
  const char* Role = getenv(kWorkerRole);
  if (Role == nullptr) GTEST_SKIP() << "runs only as a worker process";
  int Code = 3;
  try {
    TWorkerSession Worker(getenv(kWorkerFolder));
    TAccountsSession Accounts(Worker.Database());
    const TClock::time_point Until = TClock::now() + kRunTime;
    const int Pipe = atoi(getenv(kWorkerPipe));
    if (std::string(Role) == "statement") {
      RunOnce(Worker.Database(), FromUtf8(getenv(kWorkerStatement)));
      Code = 0;
    } else if (std::string(Role) == "rekey") {
      RunOnce(Worker.Database(), u"UPDATE keyed SET k = 7 WHERE id = 2");
      RunOnce(Worker.Database(), u"UPDATE keyed SET label = 99 WHERE id = 3");
      Code = 0;
    } else if (std::string(Role) == "lookup reader") {
      Code = Accounts.LookUpBumped([&] { return PipeClosed(Pipe); }) == 0 ? 0 : 1;
      // The bumps are done when the pipe's last write end closes: the next lookup reads the last.
      if (Code == 0 && Accounts.LookUp(1) != kStartAmount + kBump * kBumps) Code = 2;
    } else if (std::string(Role) == "mover") {
      Code = Accounts.Move(Until, uint32_t(getpid())) > 0 ? 0 : 4;
    } else if (std::string(Role) == "endless mover") {
      Code = Accounts.Move(TClock::time_point::max(), uint32_t(getpid()), atoi(getenv(kWorkerReport))) > 0 ? 0 : 4;
    } else {
      const bool Steady = std::string(Role) == "steady reader";
      Code = (Steady ? Accounts.Read([&] { return PipeClosed(Pipe); }) : Accounts.Read(Until)) == 0 ? 0 : 1;
      // The movers are done when the pipe's last write end closes.
      char Byte = 0;
      while (read(Pipe, &Byte, 1) > 0) {
      }
      if (Code == 0 && Accounts.Stale()) Code = 2;
    }
  } catch (const ENOXException& E) {
    fprintf(stderr, "%s worker: error %d: %s\n", Role, int(E.ErrorCode()), ToUtf8(E.ErrorMsg()).c_str());
    Code = E.ErrorCode() == ErrLock ? 5 : 3;
  } catch (...) {
    Code = 3;
  }
  _exit(Code);
}

class TStatementReadLockTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    RunOnce(*Database, u"CREATE TABLE accounts (id INTEGER PRIMARY KEY, amount INTEGER)");
    TStatement Insert = Prepare(*Database, u"INSERT INTO accounts (id, amount) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    for (int32_t Id = 1; Id <= kAccounts; ++Id) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsInteger(kStartAmount);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
    Database->Commit(false, false);
  }

  // Starts this test binary again as a worker of Role; Pipe's read end is what readers wait on,
  // and only this process keeps its write end. An endless mover writes a byte to ReportFd before
  // and one after each commit.
  pid_t StartWorker(const char* Role, const int (&Pipe)[2], int ReportFd = -1) {
    const std::string Folder = ToUtf8(FolderPath());
    const pid_t Child = fork();
    if (Child == 0) {
      close(Pipe[1]);
      setenv(kWorkerRole, Role, 1);
      setenv(kWorkerFolder, Folder.c_str(), 1);
      setenv(kWorkerPipe, std::to_string(Pipe[0]).c_str(), 1);
      setenv(kWorkerReport, std::to_string(ReportFd).c_str(), 1);
      // A sharded run of this binary must not shard the worker's one test away.
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      execl("/proc/self/exe", "test_exec", "--gtest_filter=TStatementReadLockWorker.Run", "--gtest_brief=1",
            static_cast<char*>(nullptr));
      _exit(99);
    }
    return Child;
  }

  // The exit code of Child (-1 when it did not exit normally).
  static int ExitCode(pid_t Child) {
    int Status = 0;
    if (waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) return -1;
    return WEXITSTATUS(Status);
  }

  // Runs Sql once in a worker process on the test's database; the worker's exit code.
  int InOtherProcess(const char* Sql) {
    int Pipe[2];
    EXPECT_EQ(pipe(Pipe), 0);
    setenv(kWorkerStatement, Sql, 1);
    const int Code = ExitCode(StartWorker("statement", Pipe));
    unsetenv(kWorkerStatement);
    close(Pipe[0]);
    close(Pipe[1]);
    return Code;
  }

  // Every file of Table cut to a few bytes while Read runs, which must fail; then put back whole.
  template <class F>
  void ExpectReadFailsWhileCut(StringView Table, F&& Read) {
    std::map<std::filesystem::path, std::string> Kept;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(ToUtf8(FolderPath())))
      if (Entry.is_regular_file() && Entry.path().stem() == ToUtf8(String(Table))) {
        std::ifstream In(Entry.path(), std::ios::binary);
        Kept[Entry.path()].assign(std::istreambuf_iterator<char>(In), {});
      }
    ASSERT_FALSE(Kept.empty());
    for (const auto& [Path, Bytes] : Kept) std::filesystem::resize_file(Path, 3);
    EXPECT_THROW(Read(), ENOXException);
    for (const auto& [Path, Bytes] : Kept) std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
  }

  // A session of the test session class TSession named Name, logged in as the Administrator.
  template <class TSession>
  std::unique_ptr<TSession> LoggedInSession(StringView Name) {
    auto Session = std::make_unique<TSession>(&Engine, false, true);
    Session->LocalSettings().SetConfigPath(FolderPath());
    Session->Open(u"host:1", String(Name), u"Test session");
    Session->Login(AdminName, Engine.Settings().AdministratorPassword());
    return Session;
  }

  // Writer runs Sql without error and without waiting out its lock retries (no read lock is left
  // held by this session).
  static void ExpectWriteRuns(TNOXLocalDatabaseManager& Writer, StringView Sql) {
    std::future<void> Write = std::async(std::launch::async, [&] { RunOnce(Writer, Sql); });
    ASSERT_EQ(Write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NO_THROW(Write.get());
  }
};

TEST_F(TStatementReadLockTest, ReadersInOtherProcessesSeeOnlyCommittedTotals) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  std::vector<pid_t> Movers, Readers;
  for (int I = 0; I < 3; ++I) Movers.push_back(StartWorker("mover", Pipe));
  for (int I = 0; I < 2; ++I) Readers.push_back(StartWorker("reader", Pipe));
  for (pid_t Mover : Movers) EXPECT_EQ(ExitCode(Mover), 0);
  close(Pipe[1]);
  for (pid_t Reader : Readers) EXPECT_EQ(ExitCode(Reader), 0);
  close(Pipe[0]);
  TStatement Sum = Prepare(*Database, u"SELECT SUM(amount), COUNT(*) FROM accounts");
  EXPECT_EQ(ResultOf(*Sum), (std::vector<std::vector<int64_t>>{{kTotal, kAccounts}}));
}

TEST_F(TStatementReadLockTest, ReadersInSessionsOfOneProcessSeeOnlyCommittedTotals) {
  std::vector<std::unique_ptr<TNOXLocalSessionManager>> Sessions;
  std::vector<std::unique_ptr<TAccountsSession>> Accounts;
  for (int I = 0; I < 5; ++I) {
    Sessions.push_back(OtherAdminSession());
    Accounts.push_back(std::make_unique<TAccountsSession>(OpenDatabase(*Sessions.back(), u"d")));
  }
  const TClock::time_point Until = TClock::now() + kRunTime;
  std::vector<std::future<int32_t>> Movers, Readers;
  for (int I = 0; I < 3; ++I)
    Movers.push_back(std::async(std::launch::async, [&, I] { return Accounts[I]->Move(Until, uint32_t(I + 1)); }));
  for (int I = 3; I < 5; ++I)
    Readers.push_back(std::async(std::launch::async, [&, I] { return Accounts[I]->Read(Until); }));
  for (auto& Mover : Movers) EXPECT_GT(Mover.get(), 0);
  for (auto& Reader : Readers) EXPECT_EQ(Reader.get(), 0);
  for (int I = 3; I < 5; ++I) EXPECT_FALSE(Accounts[I]->Stale());
  Accounts.clear();
}

// Runs SELECT SUM(amount) in this test's session; a report from inside its build (the first comes
// as progress starts) starts Write, another session's UPDATE of account 1 by +5, holds the query
// 300 ms while the writer waits, then runs Meanwhile, still inside the build. Returns whether the
// writer was still waiting after those 300 ms; the sum must be the one before the update. WriterSql
// is the writer's statement when it is not that UPDATE.
bool RunWithAWriterBehind(TNOXLocalSessionManager& Session, TNOXLocalDatabaseManager& Reader,
                                                 TNOXLocalDatabaseManager& Writer, std::future<void>& Write,
                                                 const std::function<void()>& Meanwhile,
                                                 StringView WriterSql = u"UPDATE accounts SET amount = amount + 5 WHERE id = 1") {
  TStatement Sum = Prepare(Reader, u"SELECT SUM(amount) FROM accounts");
  bool WriterWaited = false;
  int32_t Reports = 0;
  Session.SetProgressInterval(0);
  Session.OnProgress = [&](int32_t, bool& Continue) {
    Continue = true;
    if (++Reports < 2 || Write.valid()) return;
    Write = std::async(std::launch::async, [&] { RunOnce(Writer, WriterSql); });
    WriterWaited = Write.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
    Meanwhile();
  };
  EXPECT_EQ(ResultOf(*Sum), (std::vector<std::vector<int64_t>>{{kTotal}}));
  Session.OnProgress = nullptr;
  return WriterWaited;
}

// Waits (at most 60 s) until a writer of Database's tables has announced its wait: it then holds
// the intent byte of the database's lock file. True when it did; False at once when Done answers
// true first.
bool AWriterIsAnnounced(TNOXLocalDatabaseManager& Database, const std::function<bool()>& Done = [] { return false; }) {
  const std::string Name = ToUtf8(Database.LockManager().GetFullFileName());
  const int Fd = ::open(Name.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return false;
  bool Announced = false;
  for (int Attempt = 0; Attempt < 6000 && !Announced && !Done(); ++Attempt) {
    struct flock Range {};
    Range.l_type = F_WRLCK;
    Range.l_whence = SEEK_SET;
    Range.l_start = TNOXDatabaseLockManager::kWriteIntentOffset;
    Range.l_len = 1;
    Announced = fcntl(Fd, F_OFD_GETLK, &Range) == 0 && Range.l_type != F_UNLCK;
    if (!Announced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(Fd);
  return Announced;
}

// How many sessions (of slots 1 to 64) wait for a table's write lock of Database now: each holds
// a byte of its row of the lock file's wait-for area while it waits.
int32_t WaitingWriters(TNOXLocalDatabaseManager& Database) {
  const std::string Name = ToUtf8(Database.LockManager().GetFullFileName());
  const int Fd = ::open(Name.c_str(), O_RDWR | O_CLOEXEC);
  if (Fd < 0) return 0;
  int32_t Count = 0;
  for (int64_t Slot = 1; Slot <= 64; ++Slot) {
    struct flock Range {};
    Range.l_type = F_WRLCK;
    Range.l_whence = SEEK_SET;
    Range.l_start = TNOXWaitCycle::kWaitForOffset + (Slot - 1) * 4096;
    Range.l_len = 4096;
    Count += fcntl(Fd, F_OFD_GETLK, &Range) == 0 && Range.l_type != F_UNLCK;
  }
  ::close(Fd);
  return Count;
}

TEST_F(TStatementReadLockTest, AWriterBehindALongQueryWaitsAndThenSucceeds) {
  auto WriterSession = OtherAdminSession();
  std::future<void> Write;
  EXPECT_TRUE(RunWithAWriterBehind(*AdminSession, *Database, OpenDatabase(*WriterSession, u"d"),
                                                          Write, [] {}));
  ASSERT_TRUE(Write.valid());
  EXPECT_NO_THROW(Write.get());
  TStatement Sum = Prepare(*Database, u"SELECT SUM(amount) FROM accounts");
  EXPECT_EQ(ResultOf(*Sum), (std::vector<std::vector<int64_t>>{{kTotal + 5}}));
}

// A writer that holds read locks itself (an UPDATE with a sub-query on another table) waits behind
// a long query as long as the query runs, seconds past the point where a wait in a cycle of
// statements is given up, and then succeeds: the query waits for nothing, so no cycle is closed.
TEST_F(TStatementReadLockTest, AWriterHoldingReadLocksBehindALongQueryWaitsAndThenSucceeds) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 5)");
  auto WriterSession = OtherAdminSession();
  std::future<void> Write;
  EXPECT_TRUE(RunWithAWriterBehind(
      *AdminSession, *Database, OpenDatabase(*WriterSession, u"d"), Write,
      [] { std::this_thread::sleep_for(std::chrono::seconds(3)); },
      u"UPDATE accounts SET amount = amount + (SELECT amount FROM bonus WHERE id = 1) WHERE id = 1"));
  ASSERT_TRUE(Write.valid());
  EXPECT_NO_THROW(Write.get());
  TStatement Sum = Prepare(*Database, u"SELECT SUM(amount) FROM accounts");
  EXPECT_EQ(ResultOf(*Sum), (std::vector<std::vector<int64_t>>{{kTotal + 5}}));
}

// A writer that waits behind a long query has announced itself: a statement of a third session
// that starts meanwhile waits for it rather than taking its read locks beside the long query's,
// and then reads the writer's commit.
TEST_F(TStatementReadLockTest, AStatementStartedWhileAWriterWaitsReadsAfterTheWritersCommit) {
  auto WriterSession = OtherAdminSession();
  auto ReaderSession = OtherAdminSession();
  TStatement Later = Prepare(OpenDatabase(*ReaderSession, u"d"), u"SELECT amount FROM accounts WHERE id = ?");
  Later->ParamValues()[0].SetAsInteger(1);
  std::future<void> Write;
  std::future<std::vector<std::vector<int64_t>>> Read;
  bool ReaderWaited = false;
  EXPECT_TRUE(RunWithAWriterBehind(*AdminSession, *Database, OpenDatabase(*WriterSession, u"d"),
                                                          Write, [&] {
    // Under load the writer may take longer than the wait above to reach its announcement.
    ASSERT_TRUE(AWriterIsAnnounced(*Database)) << "the waiting writer did not announce itself";
    Read = std::async(std::launch::async, [&] { return ResultOf(*Later); });
    ReaderWaited = Read.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
  }));
  ASSERT_TRUE(Write.valid() && Read.valid());
  EXPECT_TRUE(ReaderWaited) << "the later statement did not wait for the announced writer";
  EXPECT_NO_THROW(Write.get());
  EXPECT_EQ(Read.get(), (std::vector<std::vector<int64_t>>{{kStartAmount + 5}}));
}

// UPDATE, DELETE and a query hold the tables their sub-queries read from their first row to their
// last (also across a sub-query that opens a live result): a commit to such a table made from
// inside the statement waits for its end, so every row sees the value the statement started with.
TEST_F(TStatementReadLockTest, StatementsReadTheirSubQueriesInOneState) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  struct TCase {
    const char16_t* Statement;
    const char16_t* Check;
    int64_t Expected;
  };
  const TCase Cases[] = {
      // No check statement: the query's own rows, each (id, the sub-query's value), all give 7.
      {u"SELECT id, (SELECT amount FROM bonus WHERE id = 1) FROM accounts", nullptr, kAccounts},
      {u"UPDATE accounts SET amount = (SELECT amount FROM bonus WHERE id = 1)",
       u"SELECT COUNT(*) FROM accounts WHERE amount = 7", kAccounts},
      {u"DELETE FROM accounts WHERE EXISTS (SELECT id FROM bonus WHERE bonus.amount = accounts.amount)",
       u"SELECT COUNT(*) FROM accounts", 0},
  };
  AdminSession->SetProgressInterval(0);
  for (const TCase& Case : Cases) {
    RunOnce(*Database, u"DELETE FROM bonus");
    RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 7)");
    std::future<void> Write;
    bool WriterWaited = false;
    int32_t Reports = 0;
    AdminSession->OnProgress = [&](int32_t, bool& Continue) {
      Continue = true;
      if (++Reports < 3 || Write.valid()) return;
      Write = std::async(std::launch::async, [&] { RunOnce(Writer, u"UPDATE bonus SET amount = 8"); });
      WriterWaited = Write.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
    };
    std::vector<std::vector<int64_t>> Rows;
    if (Case.Check == nullptr)
      Rows = ResultOf(*PrepareStatic(*Database, Case.Statement));
    else
      RunOnce(*Database, Case.Statement);
    AdminSession->OnProgress = nullptr;
    ASSERT_TRUE(Write.valid()) << ToUtf8(Case.Statement);
    EXPECT_TRUE(WriterWaited) << ToUtf8(Case.Statement);
    EXPECT_NO_THROW(Write.get());
    if (Case.Check == nullptr) {
      EXPECT_EQ(std::count_if(Rows.begin(), Rows.end(), [](const auto& Row) { return Row[1] == 7; }), Case.Expected);
      continue;
    }
    TStatement Check = Prepare(*Database, Case.Check);
    EXPECT_EQ(ResultOf(*Check), (std::vector<std::vector<int64_t>>{{Case.Expected}})) << ToUtf8(Case.Statement);
  }
}

// A prepared grouped query (groups gathered in memory, DISTINCT sets per group) run again after
// another session's commit builds its groups afresh from the committed rows; run again without a
// change it gives the same rows.
TEST_F(TStatementReadLockTest, APreparedGroupedQueryRunAgainSeesAnotherSessionsCommit) {
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  TStatement Grouped =
      PrepareStatic(*Database, u"SELECT amount, COUNT(*), COUNT(DISTINCT id) FROM accounts GROUP BY amount");
  EXPECT_EQ(ResultOf(*Grouped), (std::vector<std::vector<int64_t>>{{kStartAmount, kAccounts, kAccounts}}));
  RunOnce(Writer, u"UPDATE accounts SET amount = 5 WHERE id <= 3");
  const std::vector<std::vector<int64_t>> After{{5, 3, 3}, {kStartAmount, kAccounts - 3, kAccounts - 3}};
  EXPECT_EQ(ResultOf(*Grouped), After);
  EXPECT_EQ(ResultOf(*Grouped), After);
}

// A prepared range total (its rows past the first read where the row navigator holds them) run
// while another session holds uncommitted changes in the range (a changed amount, a NULL, a
// deleted row) sees only the committed rows; run again after that session's commit, and after
// another process's commit, it sees each.
TEST_F(TStatementReadLockTest, APreparedRangeTotalSeesOnlyTheCommitsOfOthers) {
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  TStatement Range =
      PrepareStatic(*Database, u"SELECT SUM(amount), COUNT(*), COUNT(amount) FROM accounts WHERE id BETWEEN 5 AND 14");
  using TRows = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(ResultOf(*Range), (TRows{{10 * kStartAmount, 10, 10}}));
  Writer.StartTransaction({}, -1);
  RunOnce(Writer, u"UPDATE accounts SET amount = amount + 7 WHERE id BETWEEN 3 AND 6");
  RunOnce(Writer, u"UPDATE accounts SET amount = NULL WHERE id = 9");
  RunOnce(Writer, u"DELETE FROM accounts WHERE id = 12");
  EXPECT_EQ(ResultOf(*Range), (TRows{{10 * kStartAmount, 10, 10}}));
  Writer.Commit(false, false);
  EXPECT_EQ(ResultOf(*Range), (TRows{{8 * kStartAmount + 14, 9, 8}}));
  EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 1 WHERE id = 14"), 0);
  EXPECT_EQ(ResultOf(*Range), (TRows{{7 * kStartAmount + 15, 9, 8}}));
}

// A prepared point query on the key (its key range taken from the parameter) and a join probing a
// table small enough to stay whole in its row cache, run again after another session's commits to
// both tables, see those commits.
TEST_F(TStatementReadLockTest, APreparedPointQueryAndJoinRunAgainSeeAnotherSessionsCommits) {
  RunOnce(*Database, u"CREATE TABLE labels (id INTEGER PRIMARY KEY, label INTEGER)");
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO labels (id, label) VALUES (?, ?)");
    for (int32_t Id = 1; Id <= 200; ++Id) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsInteger(Id * 100);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
  }
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  TStatement Point = Prepare(*Database, u"SELECT amount FROM accounts WHERE id = ?");
  auto AmountOf = [&](int32_t Id) {
    Point->ParamValues()[0].SetAsInteger(Id);
    return ResultOf(*Point);
  };
  using TRows = std::vector<std::vector<int64_t>>;
  TStatement Join = PrepareStatic(*Database, u"SELECT SUM(l.label) FROM accounts a JOIN labels l ON l.id = a.id");
  TStatement Labels = PrepareStatic(*Database, u"SELECT SUM(label) FROM labels");
  EXPECT_EQ(AmountOf(3), (TRows{{kStartAmount}}));
  EXPECT_EQ(AmountOf(kAccounts + 1), TRows{});
  EXPECT_EQ(ResultOf(*Join), (TRows{{21000}}));
  EXPECT_EQ(ResultOf(*Labels), (TRows{{2010000}}));
  RunOnce(Writer, u"UPDATE accounts SET amount = 7 WHERE id = 3");
  RunOnce(Writer, u"UPDATE labels SET label = 0 WHERE id = 3");
  RunOnce(Writer, u"DELETE FROM labels WHERE id = 150");
  EXPECT_EQ(AmountOf(3), (TRows{{7}}));
  EXPECT_EQ(AmountOf(4), (TRows{{kStartAmount}}));
  EXPECT_EQ(ResultOf(*Join), (TRows{{20700}}));
  EXPECT_EQ(ResultOf(*Labels), (TRows{{2010000 - 300 - 15000}}));
}

// The caller's First on a prepared point query's cursor keeps the row the run positioned it on only
// while nothing changed since the run: another session's or process's commit, this session's change
// (also one inside a transaction, and that transaction's rollback) and another process's commit to
// the table a sub-query of the query reads, made between the run and the First, are what that First
// reads; a cursor moved off its row comes back to it; a filter-row event bound after the run (as a
// filtered dataset binds its event) refuses the row the run stood on.
TEST_F(TStatementReadLockTest, TheFirstAfterAPointQuerysRunReadsWhatChangedSinceTheRun) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY)");
  RunOnce(*Database, u"INSERT INTO bonus (id) VALUES (4)");
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  TStatement Point = Prepare(*Database, u"SELECT amount FROM accounts WHERE id = ?");
  TStatement WithBonus =
      Prepare(*Database, u"SELECT amount FROM accounts WHERE id = ? AND id IN (SELECT id FROM bonus)");
  using TRows = std::vector<std::vector<int64_t>>;
  auto ReadAfter = [&](TNOXStatementManager& Query, int32_t Id, const std::function<void()>& Between) {
    Query.ParamValues()[0].SetAsInteger(Id);
    std::unique_ptr<TNOXCursor> Cursor(Query.Execute());
    Between();
    return ResultRows(*Cursor);
  };
  EXPECT_EQ(ReadAfter(*Point, 3, [] {}), (TRows{{kStartAmount}}));
  EXPECT_EQ(ReadAfter(*Point, 3, [&] { RunOnce(Writer, u"UPDATE accounts SET amount = 7 WHERE id = 3"); }),
            (TRows{{7}}));
  EXPECT_EQ(ReadAfter(*Point, 3, [&] { RunOnce(*Database, u"UPDATE accounts SET amount = 8 WHERE id = 3"); }),
            (TRows{{8}}));
  EXPECT_EQ(ReadAfter(*Point, 3, [&] { EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 9 WHERE id = 3"), 0); }),
            (TRows{{9}}));
  EXPECT_EQ(ReadAfter(*Point, 3, [&] { RunOnce(Writer, u"DELETE FROM accounts WHERE id = 3"); }), TRows{});
  EXPECT_EQ(ReadAfter(*Point, kAccounts + 1, [&] {
              RunOnce(Writer, u"INSERT INTO accounts (id, amount) VALUES (" + FromUtf8(std::to_string(kAccounts + 1)) +
                                  u", 6)");
            }),
            (TRows{{6}}));
  EXPECT_EQ(ReadAfter(*WithBonus, 4, [&] { EXPECT_EQ(InOtherProcess("DELETE FROM bonus WHERE id = 4"), 0); }), TRows{});
  Database->StartTransaction({}, -1);
  EXPECT_EQ(ReadAfter(*Point, 4, [&] { RunOnce(*Database, u"UPDATE accounts SET amount = 11 WHERE id = 4"); }),
            (TRows{{11}}));
  EXPECT_EQ(ReadAfter(*Point, 4, [&] { Database->Rollback(); }), (TRows{{kStartAmount}}));
  Point->ParamValues()[0].SetAsInteger(4);
  std::unique_ptr<TNOXCursor> Cursor(Point->Execute());
  Cursor->Next();
  EXPECT_TRUE(Cursor->GetEoF());
  EXPECT_EQ(ResultRows(*Cursor), (TRows{{kStartAmount}}));
  TStatement Range = Prepare(*Database, u"SELECT id FROM accounts WHERE id <= ?");
  Range->ParamValues()[0].SetAsInteger(2);
  std::unique_ptr<TNOXCursor> Filtered(Range->Execute());
  std::unique_ptr<TNOXCursorRow> FilterRow = Filtered->CreateRow(false);
  const int32_t Id = Filtered->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
  Filtered->SetFilterRow(FilterRow.get());
  Filtered->SetOnFilterRow([&](bool& Accept) { Accept = FilterRow->Values()[Id].AsInteger() != 1; });
  EXPECT_EQ(ResultRows(*Filtered), (TRows{{2}}));
  Filtered->SetOnFilterRow(nullptr);
}

// A prepared point query whose cursors were freed between runs (the last one kept for the next
// run) holds no more of the table than the statement itself: another process's ALTER TABLE between
// runs meets the prepared statement's table as it would without a kept cursor, the next runs read
// that process's and this session's commits, and once the statement is freed that process alters
// the table.
TEST_F(TStatementReadLockTest, AnotherProcessesDDLBetweenRunsOfAPreparedPointQuery) {
  TStatement Point = Prepare(*Database, u"SELECT amount FROM accounts WHERE id = ?");
  auto AmountOf = [&](int32_t Id) {
    Point->ParamValues()[0].SetAsInteger(Id);
    return ResultOf(*Point);
  };
  using TRows = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(AmountOf(3), (TRows{{kStartAmount}}));
  EXPECT_EQ(AmountOf(4), (TRows{{kStartAmount}}));
  // Refused with the lock error (5) while the prepared statement holds its table, as without a
  // kept cursor.
  const int Between = InOtherProcess("ALTER TABLE accounts ADD COLUMN note INTEGER");
  EXPECT_TRUE(Between == 5 || Between == 0) << Between;
  EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 9 WHERE id = 3"), 0);
  RunOnce(*Database, u"UPDATE accounts SET amount = 5 WHERE id = 4");
  EXPECT_EQ(AmountOf(3), (TRows{{9}}));
  EXPECT_EQ(AmountOf(4), (TRows{{5}}));
  Point = TStatement(nullptr, {nullptr});
  if (Between != 0) {
    EXPECT_EQ(InOtherProcess("ALTER TABLE accounts ADD COLUMN note INTEGER"), 0) << "a freed statement leaves it";
  }
  TStatement Fresh = Prepare(*Database, u"SELECT amount, note FROM accounts WHERE id = 4");
  EXPECT_EQ(ResultOf(*Fresh).size(), 1u);
}

// Joins whose condition is a lone equality on an integer key of the joined table (probed through
// its index without a filter bitmap) give the rows, in their order, that the same joins give when
// "0 +" keeps the index from serving the condition; so do joins that the probe leaves to the
// bitmap (more than a few equal keys, a descending key, a decimal operand, AND, OR, a filtered
// joined table), and joins of a view of the probed table. Run again after this and another session
// changed the joined tables, both see the changes.
TEST_F(TStatementReadLockTest, JoinsProbingAKeyGiveTheRowsOfTheSameJoinsWithoutTheIndex) {
  RunOnce(*Database, u"CREATE TABLE p (id INTEGER PRIMARY KEY, cat INTEGER, amt DECIMAL(10,2))");
  RunOnce(*Database, u"CREATE TABLE q (id INTEGER PRIMARY KEY, grp INTEGER, h INTEGER, d INTEGER, v INTEGER)");
  RunOnce(*Database, u"CREATE INDEX QByGrp ON q (grp)");
  RunOnce(*Database, u"CREATE INDEX QByH ON q (h)");
  RunOnce(*Database, u"CREATE INDEX QByD ON q (d DESC)");
  RunOnce(*Database, u"CREATE TABLE r (id INTEGER PRIMARY KEY, w INTEGER)");
  RunOnce(*Database, u"CREATE VIEW vq AS SELECT id, grp, v FROM q WHERE v > 4");
  Database->StartTransaction({}, -1);
  for (int32_t Id = 1; Id <= 40; ++Id) {
    // Keys 0 and 12 to 14 have no row of q; every tenth row has a NULL key.
    const String Cat = Id % 10 == 0 ? String(u"NULL") : FromUtf8(std::to_string(Id % 15));
    RunOnce(*Database, u"INSERT INTO p (id, cat, amt) VALUES (" + FromUtf8(std::to_string(Id)) + u", " + Cat + u", " +
                           Cat + u")");
  }
  // q's rows in an order whose RowIDs differ from the order of their keys; grp repeats up to 7
  // times, h up to 10 times.
  for (int32_t Id : {11, 3, 7, 1, 9, 5, 2, 10, 4, 8, 6, 20, 13, 17, 15, 19, 18, 16, 14, 12}) {
    const std::string Row = std::to_string(Id) + ", " + std::to_string(Id % 3) + ", " + std::to_string(Id % 2) +
                            ", " + std::to_string(Id) + ", " + std::to_string(Id * 2 % 25);
    if (Id <= 11 || Id >= 15) RunOnce(*Database, u"INSERT INTO q (id, grp, h, d, v) VALUES (" + FromUtf8(Row) + u")");
  }
  for (int32_t Id = 1; Id <= 30; ++Id)
    RunOnce(*Database, u"INSERT INTO r (id, w) VALUES (" + FromUtf8(std::to_string(Id)) + u", " +
                           FromUtf8(std::to_string(Id * 10)) + u")");
  Database->Commit(false, false);

  const StringView Joins[] = {
      u"SELECT p.id, q.v FROM p JOIN q ON q.id = p.cat",
      u"SELECT p.id, COALESCE(q.v, -1) FROM p LEFT OUTER JOIN q ON q.id = p.cat",
      u"SELECT p.id, q.id FROM p JOIN q ON q.grp = p.cat",
      u"SELECT p.id, q.id FROM p JOIN q ON q.h = p.cat",
      u"SELECT p.id, q.id FROM p JOIN q ON q.d = p.cat",
      u"SELECT p.id, q.id, r.w FROM p JOIN q ON q.id = p.cat JOIN r ON r.id = q.v",
      u"SELECT p.id, q.id, COALESCE(r.w, -1) FROM p JOIN q ON q.grp = p.cat LEFT OUTER JOIN r ON r.id = q.v",
      u"SELECT p.id, q.id FROM p JOIN q ON q.id = p.cat WHERE q.v > 10",
      u"SELECT p.id, q.id FROM p JOIN q ON q.id = p.amt",
      u"SELECT p.id, q.id FROM p JOIN q ON q.id = p.cat AND q.v > 10",
      u"SELECT p.id, q.id FROM p JOIN q ON q.id = p.cat OR q.id = p.id",
      u"SELECT p.id, vq.id, vq.v FROM p JOIN vq ON vq.grp = p.cat",
      u"SELECT p.id, COALESCE(vq.v, -1) FROM p LEFT OUTER JOIN vq ON vq.id = p.cat",
      // Keys repeated from row to row, the joined row's own join failing for some of them (no r
      // of id 0), with grouping, HAVING and ORDER BY over the joined columns.
      u"SELECT p.id, q.v, COALESCE(r.w, -1) FROM p JOIN q ON q.id = p.cat LEFT OUTER JOIN r ON r.id = q.grp",
      u"SELECT p.id, r.w FROM p JOIN q ON q.id = p.cat JOIN r ON r.id = q.grp",
      u"SELECT q.grp, COUNT(*), SUM(p.id) FROM p JOIN q ON q.id = p.cat JOIN r ON r.id = q.h "
      u"GROUP BY q.grp HAVING COUNT(*) > 3 ORDER BY q.grp DESC",
  };
  using TRows = std::vector<std::vector<int64_t>>;
  std::vector<std::pair<TStatement, TStatement>> Statements;
  for (StringView Join : Joins) {
    String Unindexed(Join);
    for (const char16_t* On : {u"ON q.", u"ON r.", u"ON vq."}) {
      const size_t At = Unindexed.find(On);
      if (At != String::npos) Unindexed.insert(At + 3, u"0 + ");
    }
    Statements.emplace_back(PrepareStatic(*Database, Join), PrepareStatic(*Database, Unindexed));
  }
  auto Check = [&] {
    std::vector<TRows> Results;
    for (size_t i = 0; i < Statements.size(); ++i) {
      SCOPED_TRACE(ToUtf8(String(Joins[i])));
      TRows Rows = ResultOf(*Statements[i].first);
      EXPECT_FALSE(Rows.empty());
      EXPECT_EQ(Rows, ResultOf(*Statements[i].second));
      Results.push_back(std::move(Rows));
    }
    return Results;
  };
  const std::vector<TRows> Before = Check();
  EXPECT_EQ(Before[1].size(), 40u);

  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"UPDATE q SET v = 24, grp = 4 WHERE id = 3");
  RunOnce(Writer, u"DELETE FROM q WHERE id = 5");
  RunOnce(Writer, u"INSERT INTO q (id, grp, h, d, v) VALUES (12, 1, 1, 12, 3)");
  RunOnce(*Database, u"UPDATE q SET d = 14 WHERE id = 1");
  const std::vector<TRows> After = Check();
  for (size_t i = 0; i < After.size(); ++i) {
    SCOPED_TRACE(ToUtf8(String(Joins[i])));
    EXPECT_NE(After[i], Before[i]);
  }
}

// A statement that writes the table its join probes: an UPDATE whose correlated sub-query joins
// the updated table by an integer key sees, row after row, the keys the statement already changed,
// as the same statement does when "0 +" keeps the index from serving the join.
TEST_F(TStatementReadLockTest, AJoinProbingTheTableItsStatementUpdatesSeesTheUpdatedKeys) {
  using TRows = std::vector<std::vector<int64_t>>;
  auto Final = [&](StringView Table, StringView On) {
    RunOnce(*Database, u"CREATE TABLE " + String(Table) + u" (id INTEGER PRIMARY KEY, k INTEGER, n INTEGER)");
    RunOnce(*Database, u"CREATE INDEX " + String(Table) + u"ByK ON " + String(Table) + u" (k)");
    for (int32_t Id = 1; Id <= 8; ++Id)
      RunOnce(*Database, u"INSERT INTO " + String(Table) + u" (id, k, n) VALUES (" + FromUtf8(std::to_string(Id)) +
                             u", " + FromUtf8(std::to_string(Id % 3)) + u", 0)");
    RunOnce(*Database, u"UPDATE " + String(Table) + u" SET k = k + 3, n = (SELECT COUNT(*) FROM accounts a JOIN " +
                           String(Table) + u" x ON " + String(On) + u" WHERE a.id = " + String(Table) + u".id)");
    return ResultOf(*PrepareStatic(*Database, u"SELECT id, k, n FROM " + String(Table) + u" ORDER BY id"));
  };
  const TRows Probed = Final(u"probed", u"x.k = a.id");
  EXPECT_EQ(Probed, Final(u"scanned", u"0 + x.k = a.id"));
}

// A prepared join probing the keys of a small table, run again inside a transaction that changed
// keys there, after its rollback and after another process committed a moved key and a changed
// row, gives the joined rows of that state, as the same join does when "0 +" keeps the index from
// serving it.
TEST_F(TStatementReadLockTest, APreparedJoinRunAgainSeesAnotherProcessesCommitsToTheProbedKeys) {
  RunOnce(*Database, u"CREATE TABLE keyed (id INTEGER PRIMARY KEY, k INTEGER, label INTEGER)");
  RunOnce(*Database, u"CREATE INDEX KeyedByK ON keyed (k)");
  for (int32_t Id = 1; Id <= 6; ++Id)
    RunOnce(*Database, u"INSERT INTO keyed (id, k, label) VALUES (" + FromUtf8(std::to_string(Id)) + u", " +
                           FromUtf8(std::to_string(Id)) + u", " + FromUtf8(std::to_string(Id * 10)) + u")");
  TStatement Join = PrepareStatic(*Database, u"SELECT a.id, x.label FROM accounts a JOIN keyed x ON x.k = a.id");
  TStatement Scan = PrepareStatic(*Database, u"SELECT a.id, x.label FROM accounts a JOIN keyed x ON 0 + x.k = a.id");
  using TRows = std::vector<std::vector<int64_t>>;
  const TRows Before{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}};
  EXPECT_EQ(ResultOf(*Join), Before);
  // This session's uncommitted changes are joined, and gone after the rollback.
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"UPDATE keyed SET k = 9 WHERE id = 4");
  RunOnce(*Database, u"INSERT INTO keyed (id, k, label) VALUES (7, 5, 70)");
  const TRows Uncommitted{{1, 10}, {2, 20}, {3, 30}, {5, 50}, {5, 70}, {6, 60}, {9, 40}};
  EXPECT_EQ(ResultOf(*Join), Uncommitted);
  EXPECT_EQ(ResultOf(*Scan), Uncommitted);
  Database->Rollback();
  EXPECT_EQ(ResultOf(*Join), Before);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  EXPECT_EQ(ExitCode(StartWorker("rekey", Pipe)), 0);
  close(Pipe[0]);
  close(Pipe[1]);
  const TRows After{{1, 10}, {3, 99}, {4, 40}, {5, 50}, {6, 60}, {7, 20}};
  EXPECT_EQ(ResultOf(*Join), After);
  EXPECT_EQ(ResultOf(*Scan), After);
}

// Joins probing SmallInt, Integer and BigInt keys with operands of another integer type, values
// past the key field's range among them (2^40 and 2^32 + 1 against Integer and SmallInt keys, that
// would land on 0 and 1 if cut to the field), give the rows of the same joins without the index.
TEST_F(TStatementReadLockTest, JoinsProbingKeysWithOperandsPastTheFieldsRangeGiveTheUnindexedRows) {
  RunOnce(*Database, u"CREATE TABLE o (id INTEGER PRIMARY KEY, big BIGINT, small SMALLINT)");
  RunOnce(*Database, u"CREATE TABLE s (id INTEGER PRIMARY KEY, si SMALLINT, bi BIGINT)");
  RunOnce(*Database, u"CREATE INDEX SBySi ON s (si)");
  RunOnce(*Database, u"CREATE INDEX SByBi ON s (bi)");
  const char16_t* Outer[] = {u"1, 1099511627776, 1",  u"2, 4294967297, -1", u"3, -2147483649, 0", u"4, 0, NULL",
                             u"5, 1, 32767",          u"6, NULL, -32768",   u"7, 65537, 2",      u"8, -1, 1"};
  for (const char16_t* Row : Outer) RunOnce(*Database, u"INSERT INTO o (id, big, small) VALUES (" + String(Row) + u")");
  const char16_t* Inner[] = {u"0, 0, 1099511627776", u"1, 1, 4294967297", u"2, -1, 0",   u"3, 32767, -2147483649",
                             u"4, -32768, 1",        u"5, 1, 32767",       u"6, 0, NULL"};
  for (const char16_t* Row : Inner) RunOnce(*Database, u"INSERT INTO s (id, si, bi) VALUES (" + String(Row) + u")");
  const char16_t* Ons[] = {u"s.id = o.big", u"s.si = o.big", u"s.bi = o.big", u"s.bi = o.small",
                           u"s.si = o.small", u"s.id = o.small"};
  for (const char16_t* On : Ons) {
    SCOPED_TRACE(ToUtf8(String(On)));
    const String Select = u"SELECT o.id, s.id FROM o JOIN s ON ";
    const std::vector<std::vector<int64_t>> Probed = ResultOf(*PrepareStatic(*Database, Select + On));
    EXPECT_EQ(Probed, ResultOf(*PrepareStatic(*Database, Select + u"0 + " + On)));
    EXPECT_FALSE(Probed.empty());
  }
}

// A prepared equality on a one-field integer key (a SmallInt primary key, a descending Integer
// index), its parameter bound again between runs to negative values, the field's limits and NULL,
// selects exactly the rows whose key equals it, also after a run refused a value past the field.
TEST_F(TStatementReadLockTest, APreparedKeyEqualityReboundToExtremeValuesSelectsTheEqualRows) {
  RunOnce(*Database, u"CREATE TABLE keyed (s SMALLINT PRIMARY KEY, v INTEGER)");
  RunOnce(*Database, u"CREATE INDEX ByV ON keyed (v DESC)");
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO keyed (s, v) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    auto Add = [&](int32_t S, int64_t V) {
      Insert->ParamValues()[0].SetAsInteger(S);
      Insert->ParamValues()[1].SetAsLargeInt(V);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    };
    for (int32_t S = -500; S < 500; ++S) Add(S, int64_t(S) * 3);
    Add(INT16_MAX, INT32_MAX);
    Add(INT16_MIN, INT32_MIN);
    Add(600, 0);
    Database->Commit(false, false);
  }
  using TRows = std::vector<std::vector<int64_t>>;
  TStatement ByS = Prepare(*Database, u"SELECT s, v FROM keyed WHERE s = ?");
  TStatement ByV = Prepare(*Database, u"SELECT s, v FROM keyed WHERE v = ?");
  auto Run = [](TStatement& Statement, std::optional<int64_t> Value) {
    if (Value)
      Statement->ParamValues()[0].SetAsLargeInt(*Value);
    else
      Statement->ParamValues()[0].SetNull(true);
    TRows Rows = ResultOf(*Statement);
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  };
  // A value past what the parameter's field holds is refused; the statement runs on afterwards.
  const std::pair<std::optional<int64_t>, TRows> SCases[] = {
      {-500, {{-500, -1500}}}, {INT16_MAX, {{INT16_MAX, INT32_MAX}}}, {INT16_MIN, {{INT16_MIN, INT32_MIN}}},
      {std::nullopt, {}}, {0, {{0, 0}}}, {499, {{499, 1497}}}, {500, {}}};
  for (const auto& [Value, Rows] : SCases) {
    SCOPED_TRACE(Value ? std::to_string(*Value) : "NULL");
    EXPECT_EQ(Run(ByS, Value), Rows);
    EXPECT_ANY_THROW(Run(ByS, int64_t(INT16_MAX) + 1));
  }
  const std::pair<std::optional<int64_t>, TRows> VCases[] = {
      {0, {{0, 0}, {600, 0}}}, {-1500, {{-500, -1500}}}, {INT32_MIN, {{INT16_MIN, INT32_MIN}}},
      {INT32_MAX, {{INT16_MAX, INT32_MAX}}}, {std::nullopt, {}}, {1497, {{499, 1497}}}, {1, {}}};
  for (const auto& [Value, Rows] : VCases) {
    SCOPED_TRACE(Value ? std::to_string(*Value) : "NULL");
    EXPECT_EQ(Run(ByV, Value), Rows);
    EXPECT_ANY_THROW(Run(ByV, int64_t(1) << 32));
  }
}

// A prepared equality on the result cursor's active index, one-field and integer (the primary key,
// a non-unique index named by ORDER BY), is probed through that index without a filter bitmap. Its
// runs give what the same query gives on the bitmap path (the equality written twice): rows, row
// count, the moves First/Next/Last/Prior with their BoF and EoF, positioning by row number, the key
// range in effect, a later user filter and another active index on the cursor, for present and
// missing keys, NULL, a value past the field, a descending index (left to the bitmap) and many
// equal keys; and again after another session's commit changed the keys.
TEST_F(TStatementReadLockTest, AnEqualityOnTheActiveKeyIsProbedAndNavigatesAsTheBitmapDoes) {
  RunOnce(*Database, u"CREATE TABLE pk (id INTEGER PRIMARY KEY, g INTEGER, d INTEGER, v INTEGER)");
  RunOnce(*Database, u"CREATE INDEX PkByG ON pk (g)");
  RunOnce(*Database, u"CREATE INDEX PkByD ON pk (d DESC)");
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO pk (id, g, d, v) VALUES (?, ?, ?, ?)");
    Database->StartTransaction({}, -1);
    // Rows in an order whose RowIDs differ from the keys' order; g repeats 6 times (3 % of the rows,
    // too many to bound the index), some g are NULL.
    for (int32_t I = 0; I < 200; ++I) {
      const int32_t Id = (I * 37) % 200 + 1;
      Insert->ParamValues()[0].SetAsInteger(Id);
      if (Id % 50 == 0)
        Insert->ParamValues()[1].SetNull(true);
      else
        Insert->ParamValues()[1].SetAsInteger(Id % 33);
      Insert->ParamValues()[2].SetAsInteger(Id);
      Insert->ParamValues()[3].SetAsInteger(Id % 7);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
    Database->Commit(false, false);
  }
  struct TQuery {
    StringView Probed, Bitmap;
    bool Probes;
  };
  const TQuery Queries[] = {
      {u"SELECT id, v FROM pk WHERE id = ?", u"SELECT id, v FROM pk WHERE id = ? AND id = ?", true},
      {u"SELECT id, v FROM pk WHERE g = ? ORDER BY g", u"SELECT id, v FROM pk WHERE g = ? AND g = ? ORDER BY g", true},
      {u"SELECT id, v FROM pk WHERE d = ? ORDER BY d DESC", u"SELECT id, v FROM pk WHERE d = ? AND d = ? ORDER BY d DESC",
       false},
  };
  // Every step of a walk over the cursor, with the current id, BoF, EoF and the row count.
  auto Trace = [](TNOXCursor& Cursor) {
    std::vector<String> Steps;
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    const int32_t IdColumn = Cursor.CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    auto Note = [&](const char* Step) {
      String Id = u"-";
      if (!Cursor.GetBoF() || !Cursor.GetEoF()) {
        Cursor.ReadCurrentRow(*Row);
        Id = Row->Values()[IdColumn].AsString();
      }
      Steps.push_back(FromUtf8(Step) + u":" + Id + (Cursor.GetBoF() ? u"b" : u"") + (Cursor.GetEoF() ? u"e" : u"") +
                      u"#" + IntegerToStr(Cursor.GetRowCount()) + (Cursor.GetRangeInEffect() ? u"r" : u""));
    };
    Cursor.First();
    Note("first");
    for (int i = 0; i < 7; ++i) {
      Cursor.Next();
      Note("next");
    }
    Cursor.Last();
    Note("last");
    for (int i = 0; i < 7; ++i) {
      Cursor.Prior();
      Note("prior");
    }
    for (int32_t Number : {1, 2, 6, 7}) {
      try {
        Cursor.SetRowNumber(Number);
        Note("row");
      } catch (const ENOXException& E) {
        Steps.push_back(u"row error " + IntegerToStr(E.ErrorCode()));
      }
    }
    const int32_t Filter = Cursor.CreateFilter(u"v > 2", false, false, false);
    Cursor.ActivateFilter(Filter);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) Note("filtered");
    Cursor.DropFilter(Filter);
    for (Cursor.Last(); !Cursor.GetBoF(); Cursor.Prior()) Note("unfiltered");
    // Another index made active walks the same rows in its order.
    Cursor.SetActiveIndex((Cursor.GetActiveIndex() + 1) % 3);
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) Note("reordered");
    return Steps;
  };
  // The trace of one run with Value (NULL when none) bound to every parameter, or its error.
  auto Run = [&](TStatement& Statement, std::optional<int64_t> Value, bool& Probed) {
    try {
      for (int32_t P = 0; P < Statement->ParamValues().Count(); ++P) {
        if (Value)
          Statement->ParamValues()[P].SetAsLargeInt(*Value);
        else
          Statement->ParamValues()[P].SetNull(true);
      }
      std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
      Probed = static_cast<TNOXLocalCursor&>(*Cursor).KeyProbe() != nullptr;
      return Trace(*Cursor);
    } catch (const ENOXException& E) {
      Probed = false;
      return std::vector<String>{u"error " + IntegerToStr(E.ErrorCode())};
    }
  };
  std::vector<std::pair<TStatement, TStatement>> Statements;
  for (const TQuery& Query : Queries)
    Statements.emplace_back(Prepare(*Database, Query.Probed), Prepare(*Database, Query.Bitmap));
  const std::optional<int64_t> Values[] = {1, 37, 200, 0, 201, -5, std::nullopt, 11, 32, int64_t(1) << 40, 150};
  auto Check = [&] {
    for (size_t Q = 0; Q < Statements.size(); ++Q) {
      for (const std::optional<int64_t>& Value : Values) {
        SCOPED_TRACE(ToUtf8(String(Queries[Q].Probed)) + " with " + (Value ? std::to_string(*Value) : "NULL"));
        bool Probed = false, Bitmap = false;
        const std::vector<String> Steps = Run(Statements[Q].first, Value, Probed);
        EXPECT_EQ(Steps, Run(Statements[Q].second, Value, Bitmap));
        EXPECT_FALSE(Bitmap);
        // A value past the field is refused by the parameter; every other run of the first two
        // queries is a probe.
        if (Steps.size() > 1) {
          EXPECT_EQ(Probed, Queries[Q].Probes);
        }
      }
    }
  };
  Check();
  // A present key of the primary key: one row on a bounded range.
  bool Probed = false;
  EXPECT_EQ(Run(Statements[0].first, 37, Probed).front(), u"first:37b#1r");
  EXPECT_TRUE(Probed);
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"UPDATE pk SET id = 1000, g = 11, d = 1000 WHERE id = 37");
  RunOnce(Writer, u"DELETE FROM pk WHERE id = 200");
  RunOnce(Writer, u"INSERT INTO pk (id, g, d, v) VALUES (201, 11, 201, 6)");
  EXPECT_EQ(Run(Statements[0].first, 37, Probed).front(), u"first:-be#0r");
  EXPECT_EQ(Run(Statements[0].first, 201, Probed).front(), u"first:201b#1r");
  Check();
  // Edits through the probed cursor itself: a row inserted on the key and the first row moved off
  // it are followed as on the bitmap path.
  auto EditAndTrace = [&](TStatement& Statement) {
    for (int32_t P = 0; P < Statement->ParamValues().Count(); ++P) Statement->ParamValues()[P].SetAsInteger(32);
    std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
    EXPECT_EQ(static_cast<TNOXLocalCursor&>(*Cursor).KeyProbe() != nullptr, Statement == Statements[1].first);
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->InitializeRow(*Row);
    Value(*Row, u"id").SetAsInteger(500);
    Value(*Row, u"g").SetAsInteger(32);
    Value(*Row, u"d").SetAsInteger(500);
    Value(*Row, u"v").SetAsInteger(5);
    EXPECT_TRUE(Cursor->Insert(*Row));
    Cursor->First();
    Cursor->GetCurrentRow(*Row, true);
    Value(*Row, u"g").SetAsInteger(7);
    EXPECT_TRUE(Cursor->Update(*Row));
    std::vector<String> Steps = Trace(*Cursor);
    Cursor.reset();
    RunOnce(*Database, u"DELETE FROM pk WHERE id = 500");
    RunOnce(*Database, u"UPDATE pk SET g = 32 WHERE id = 65");
    return Steps;
  };
  const std::vector<String> Edited = EditAndTrace(Statements[1].first);
  EXPECT_EQ(Edited, EditAndTrace(Statements[1].second));
  EXPECT_EQ(Edited.front(), u"first:131b#6");
  // Correlated sub-queries re-activate their key equality once per outer row (a cursor without an
  // active index: the probe remembers keys from its second run on).
  for (StringView Sql : {StringView(u"SELECT p.id, (SELECT x.v FROM pk x WHERE x.id = p.g + 1) FROM pk p"),
                         StringView(u"SELECT p.id, p.v FROM pk p WHERE EXISTS (SELECT x.id FROM pk x WHERE x.id = p.v * 30)"),
                         StringView(u"SELECT p.id, p.v FROM pk p WHERE p.v IN (SELECT x.v FROM pk x WHERE x.g = p.id)")}) {
    SCOPED_TRACE(ToUtf8(String(Sql)));
    String Unindexed(Sql);
    Unindexed.insert(Unindexed.find(u"WHERE x.") + 6, u"0 + ");
    const std::vector<std::vector<int64_t>> Rows = ResultOf(*PrepareStatic(*Database, Sql));
    EXPECT_EQ(Rows, ResultOf(*PrepareStatic(*Database, Unindexed)));
    EXPECT_FALSE(Rows.empty());
  }
}

// Whether a First of Cursor took the private leaf of its key probe's walk, which had ended on the
// one probed row (FirstFrom): the walk then stands on no entry.
bool FirstStartedAtTheProbe(TNOXCursor& Cursor) {
  const TNOXKeyProbe* Probe = static_cast<TNOXLocalCursor&>(Cursor).KeyProbe();
  return Probe != nullptr && Probe->Count == 1 && Probe->Walked != nullptr && Probe->Walked->GetRowNumber() == 0;
}

// A primary key over many index pages, probed by a prepared equality whose First starts where the
// probe's walk ended, gives what the same query gives on the bitmap path (the equality written
// twice) for parameters of other types than the key's (whole and fractional numbers, text, NULL),
// changing from run to run; and the First after a run reads what changed since it: this session's
// uncommitted moves of the key (and their rollback) and another process's commits.
TEST_F(TStatementReadLockTest, APrimaryKeyProbedOverManyPagesFollowsParameterTypesAndChanges) {
  RunOnce(*Database, u"CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER)");
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO big (id, v) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    // Keys inserted out of order: row numbers differ from the keys' order.
    for (int32_t I = 0; I < 3000; ++I) {
      const int32_t Id = (I * 7) % 3000 + 1;
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsInteger(Id * 10);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
    Database->Commit(false, false);
  }
  using TRows = std::vector<std::vector<int64_t>>;
  TStatement Probed = Prepare(*Database, u"SELECT id, v FROM big WHERE id = ?");
  TStatement Bitmap = Prepare(*Database, u"SELECT id, v FROM big WHERE id = ? AND id = ?");
  auto Run = [](TStatement& Statement, const std::function<void(TNOXValue&)>& Bind) -> std::pair<TRows, bool> {
    try {
      for (int32_t P = 0; P < Statement->ParamValues().Count(); ++P) Bind(Statement->ParamValues()[P]);
      std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
      const bool FromProbe = FirstStartedAtTheProbe(*Cursor);
      return {ResultRows(*Cursor), FromProbe};
    } catch (const ENOXException& E) {
      return {TRows{{-1, E.ErrorCode()}}, false};
    }
  };
  const std::pair<const char*, std::function<void(TNOXValue&)>> Binds[] = {
      {"1500", [](TNOXValue& P) { P.SetAsInteger(1500); }},
      {"3000 large", [](TNOXValue& P) { P.SetAsLargeInt(3000); }},
      {"1 small", [](TNOXValue& P) { P.SetAsSmallInt(1); }},
      {"1500.0", [](TNOXValue& P) { P.SetAsDouble(1500.0); }},
      {"1500.5", [](TNOXValue& P) { P.SetAsDouble(1500.5); }},
      {"'1500'", [](TNOXValue& P) { P.SetAsString(u"1500"); }},
      {"' 7'", [](TNOXValue& P) { P.SetAsString(u" 7"); }},
      {"'x'", [](TNOXValue& P) { P.SetAsString(u"x"); }},
      {"NULL", [](TNOXValue& P) { P.SetNull(true); }},
      {"2999", [](TNOXValue& P) { P.SetAsInteger(2999); }},
      {"3001", [](TNOXValue& P) { P.SetAsInteger(3001); }},
  };
  for (const auto& [Name, Bind] : Binds) {
    SCOPED_TRACE(Name);
    const auto [Rows, FromProbe] = Run(Probed, Bind);
    EXPECT_EQ(Rows, Run(Bitmap, Bind).first);
    // The parameter takes the key's type: every run that finds the key starts its First at the probe.
    EXPECT_EQ(FromProbe, Rows.size() == 1 && Rows[0][0] > 0);
  }
  // A cursor of a run, its First taken after Between (a key the filter has not remembered, so that
  // the run walks to it).
  auto ReadAfter = [&](int32_t Id, const std::function<void()>& Between) {
    Probed->ParamValues()[0].SetAsInteger(Id);
    std::unique_ptr<TNOXCursor> Cursor(Probed->Execute());
    EXPECT_TRUE(FirstStartedAtTheProbe(*Cursor)) << Id;
    Between();
    return ResultRows(*Cursor);
  };
  Database->StartTransaction({}, -1);
  EXPECT_EQ(ReadAfter(1498, [&] { RunOnce(*Database, u"UPDATE big SET id = 5000 WHERE id = 1498"); }), TRows{});
  EXPECT_EQ(ReadAfter(1499, [&] {
              RunOnce(*Database, u"DELETE FROM big WHERE id = 1499");
              RunOnce(*Database, u"INSERT INTO big (id, v) VALUES (1499, 1)");
            }),
            (TRows{{1499, 1}}));
  EXPECT_EQ(ReadAfter(1499, [&] { Database->Rollback(); }), (TRows{{1499, 14990}}));
  EXPECT_EQ(ReadAfter(1500, [] {}), (TRows{{1500, 15000}}));
  EXPECT_EQ(ReadAfter(1500, [&] {
              EXPECT_EQ(InOtherProcess("UPDATE big SET id = 6000 WHERE id = 1500"), 0);
              EXPECT_EQ(InOtherProcess("UPDATE big SET id = 1500 WHERE id = 1501"), 0);
            }),
            (TRows{{1500, 15010}}));
  EXPECT_EQ(ReadAfter(1500, [&] { EXPECT_EQ(InOtherProcess("UPDATE big SET v = 3 WHERE id = 1500"), 0); }),
            (TRows{{1500, 3}}));
  EXPECT_EQ(Run(Probed, [](TNOXValue& P) { P.SetAsInteger(1501); }).first, TRows{});
  EXPECT_EQ(Run(Probed, [](TNOXValue& P) { P.SetAsInteger(6000); }).first, (TRows{{6000, 15000}}));
  // Runs back to back with a change between them (another session's or process's commit, this
  // session's move or delete of the key): each run reads the table as it is then, never the leaf an
  // earlier run's First took from its walk.
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  auto RunAfter = [&](int32_t Id, const std::function<void()>& Before) {
    Before();
    return Run(Probed, [Id](TNOXValue& P) { P.SetAsInteger(Id); }).first;
  };
  EXPECT_EQ(RunAfter(1200, [] {}), (TRows{{1200, 12000}}));
  EXPECT_EQ(RunAfter(1200, [&] { RunOnce(Writer, u"UPDATE big SET v = 1 WHERE id = 1200"); }), (TRows{{1200, 1}}));
  EXPECT_EQ(RunAfter(1200, [&] { RunOnce(*Database, u"UPDATE big SET id = 7000 WHERE id = 1200"); }), TRows{});
  EXPECT_EQ(RunAfter(7000, [] {}), (TRows{{7000, 1}}));
  EXPECT_EQ(RunAfter(7000, [&] { RunOnce(*Database, u"DELETE FROM big WHERE id = 7000"); }), TRows{});
  EXPECT_EQ(RunAfter(1201, [&] { EXPECT_EQ(InOtherProcess("UPDATE big SET v = 2 WHERE id = 1201"), 0); }),
            (TRows{{1201, 2}}));
  EXPECT_EQ(RunAfter(1201, [&] { RunOnce(Writer, u"DELETE FROM big WHERE id = 1201"); }), TRows{});
}

// A primary key larger than the index's configured cache stays in this session's cache as its
// lookups read it. Another process's commit that splits and empties the cached leaves must reach
// the next lookups: every key is then found with the other process's value or not at all.
TEST_F(TStatementReadLockTest, LookupsOverAWholeCachedIndexSeeAnotherProcessesSplitsAndDeletes) {
  RunOnce(*Database, u"CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER)");
  constexpr int32_t Keys = 12000;  // about 200 KB of index against a 64 KB configured cache
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO big (id, v) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    for (int32_t Id = 2; Id <= 2 * Keys; Id += 2) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsInteger(Id);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
    }
    Database->Commit(false, false);
  }
  TStatement Point = Prepare(*Database, u"SELECT v FROM big WHERE id = ?");
  auto LookUp = [&](int32_t Id) {
    Point->ParamValues()[0].SetAsInteger(Id);
    const auto Rows = FirstRowOf(*Point);
    return Rows.empty() ? int64_t(-1) : Rows[0][0];
  };
  auto Expected = [](int32_t Id) -> int64_t {
    if (Id % 2 == 0) return Id > 6000 && Id <= 9000 ? -1 : Id;  // the deleted range
    return Id > 12002 && Id < 20000 ? -Id : -1;                  // the inserted odd keys
  };
  for (int32_t Id = 1; Id <= 2 * Keys; Id += 3) ASSERT_EQ(LookUp(Id), Id % 2 == 0 ? Id : -1) << Id;
  EXPECT_EQ(InOtherProcess("INSERT INTO big (id, v) SELECT id + 1, -(id + 1) FROM big WHERE id > 12000 AND id < 20000"), 0);
  EXPECT_EQ(InOtherProcess("DELETE FROM big WHERE id > 6000 AND id <= 9000"), 0);
  for (int32_t Id = 1; Id <= 2 * Keys; ++Id) ASSERT_EQ(LookUp(Id), Expected(Id)) << Id;
}

// Prepared range queries over the primary key and over a descending index (bounds equal on a key
// and between keys, crossed, beyond either end, the whole table; SUM and COUNT, COUNT(DISTINCT) over
// the range) run again after another process and another session of this process inserted and
// deleted keys inside the ranges; an open live result read row by row meets another session's
// commit inside its range at its next step.
TEST_F(TStatementReadLockTest, RangeWalksSeeOtherWritersCommitsBetweenRunsAndBetweenSteps) {
  RunOnce(*Database, u"CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER)");
  RunOnce(*Database, u"CREATE INDEX BigByV ON big (v DESC)");
  std::map<int64_t, int64_t> Model;  // v by id
  {
    TStatement Insert = Prepare(*Database, u"INSERT INTO big (id, v) VALUES (?, ?)");
    Database->StartTransaction({}, -1);
    for (int32_t Id = 2; Id <= 4000; Id += 2) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      Insert->ParamValues()[1].SetAsInteger(Id);
      std::unique_ptr<TNOXCursor>(Insert->Execute());
      Model[Id] = Id;
    }
    Database->Commit(false, false);
  }
  TStatement ById = Prepare(*Database, u"SELECT SUM(v), COUNT(*), COUNT(DISTINCT v) FROM big WHERE id BETWEEN ? AND ?");
  TStatement ByV = Prepare(*Database, u"SELECT SUM(id), COUNT(*) FROM big WHERE v BETWEEN ? AND ?");
  const std::vector<std::pair<int32_t, int32_t>> Bounds = {{100, 100}, {101, 101}, {300, 200},  {-50, 10},
                                                           {3990, 9000}, {-9000, 9000}, {1000, 1999}, {-1499, -1001}};
  auto ExpectModel = [&](const char* When) {
    for (const auto& [Low, High] : Bounds) {
      int64_t SumById = 0, CountById = 0, SumByV = 0, CountByV = 0;
      for (const auto& [Id, V] : Model) {
        if (Id >= Low && Id <= High) SumById += V, ++CountById;
        if (V >= Low && V <= High) SumByV += Id, ++CountByV;
      }
      for (TNOXStatementManager* Statement : {ById.get(), ByV.get()}) {
        Statement->ParamValues()[0].SetAsInteger(Low);
        Statement->ParamValues()[1].SetAsInteger(High);
      }
      EXPECT_EQ(ResultOf(*ById), (std::vector<std::vector<int64_t>>{{SumById, CountById, CountById}}))
          << When << " id " << Low << ".." << High;
      EXPECT_EQ(ResultOf(*ByV), (std::vector<std::vector<int64_t>>{{SumByV, CountByV}}))
          << When << " v " << Low << ".." << High;
    }
  };
  ExpectModel("before");
  ASSERT_EQ(InOtherProcess("INSERT INTO big (id, v) SELECT id + 1, -(id + 1) FROM big WHERE id > 1000 AND id < 1500"), 0);
  ASSERT_EQ(InOtherProcess("DELETE FROM big WHERE id > 3000 AND id <= 3995"), 0);
  for (int64_t Id = 1003; Id < 1500; Id += 2) Model[Id] = -Id;
  Model.erase(Model.upper_bound(3000), Model.upper_bound(3995));
  ExpectModel("after another process");
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"DELETE FROM big WHERE id BETWEEN 90 AND 110");
  RunOnce(Writer, u"INSERT INTO big (id, v) VALUES (101, 101)");
  Model.erase(Model.lower_bound(90), Model.upper_bound(110));
  Model[101] = 101;
  ExpectModel("after another session");

  TStatement Live = Prepare(*Database, u"SELECT id FROM big WHERE id BETWEEN 1900 AND 2100");
  std::unique_ptr<TNOXCursor> Cursor(Live->Execute());
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  const int32_t IdColumn = Cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
  std::vector<int64_t> Seen;
  Cursor->First();
  for (int32_t Step = 0; Step < 3 && !Cursor->GetEoF(); ++Step, Cursor->Next()) {
    Cursor->ReadCurrentRow(*Row);
    Seen.push_back(Row->Values()[IdColumn].AsLargeInt());
  }
  RunOnce(Writer, u"INSERT INTO big (id, v) VALUES (1951, 1951)");
  RunOnce(Writer, u"DELETE FROM big WHERE id = 2000");
  for (; !Cursor->GetEoF(); Cursor->Next()) {
    Cursor->ReadCurrentRow(*Row);
    Seen.push_back(Row->Values()[IdColumn].AsLargeInt());
  }
  std::sort(Seen.begin(), Seen.end());
  std::vector<int64_t> Expected;
  for (int64_t Id = 1900; Id <= 2100; Id += 2)
    if (Id != 2000) Expected.push_back(Id);
  Expected.insert(std::upper_bound(Expected.begin(), Expected.end(), 1951), 1951);
  EXPECT_EQ(Seen, Expected);
}

// A prepared query's correlated sub-query keeps its cursor and key equality from run to run, and
// the keys it probed are remembered by the table's update counter. A transaction of this session
// moves that counter through values that a rollback takes back and another session's commit gives
// again with other rows: keys probed inside the transaction are not answered after it. The same
// sub-query with its equality written twice (evaluated afresh on every probe) is the reference.
TEST_F(TStatementReadLockTest, KeysProbedInsideARolledBackTransactionAreNotAnsweredAfterIt) {
  RunOnce(*Database, u"CREATE TABLE q (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  RunOnce(*Database, u"CREATE INDEX QByK ON q (k)");
  RunOnce(*Database, u"CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER)");
  for (int32_t Id = 1; Id <= 6; ++Id)
    RunOnce(*Database, u"INSERT INTO q (id, k, v) VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(Id) + u", " +
                           IntegerToStr(Id * 10) + u")");
  for (auto [Id, K] : {std::pair{1, 1}, {2, 7}, {3, 8}, {4, 2}, {5, 7}, {6, 8}})
    RunOnce(*Database, u"INSERT INTO o (id, k) VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(K) + u")");
  TStatement Probed = PrepareStatic(*Database, u"SELECT o.id, (SELECT x.v FROM q x WHERE x.k = o.k) FROM o");
  TStatement Twice =
      PrepareStatic(*Database, u"SELECT o.id, (SELECT x.v FROM q x WHERE x.k = o.k AND x.k = o.k) FROM o");
  using TRows = std::vector<std::vector<int64_t>>;
  const TRows Before{{1, 10}, {2, 0}, {3, 0}, {4, 20}, {5, 0}, {6, 0}};
  EXPECT_EQ(ResultOf(*Probed), Before);
  EXPECT_EQ(ResultOf(*Twice), Before);
  // Inside the transaction key 7 has a row and key 8 none.
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"INSERT INTO q (id, k, v) VALUES (100, 7, 70)");
  RunOnce(*Database, u"UPDATE q SET v = 71 WHERE id = 100");
  const TRows Inside{{1, 10}, {2, 71}, {3, 0}, {4, 20}, {5, 71}, {6, 0}};
  EXPECT_EQ(ResultOf(*Probed), Inside);
  EXPECT_EQ(ResultOf(*Twice), Inside);
  Database->Rollback();
  // Another session's commit reuses the row the transaction had inserted, now with key 8.
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"INSERT INTO q (id, k, v) VALUES (101, 8, 80)");
  RunOnce(Writer, u"INSERT INTO o (id, k) VALUES (7, 8)");
  const TRows After{{1, 10}, {2, 0}, {3, 80}, {4, 20}, {5, 0}, {6, 80}, {7, 80}};
  EXPECT_EQ(ResultOf(*Twice), After);
  EXPECT_EQ(ResultOf(*Probed), After);
}

// A table q (id, k, v) with rows 1 to 6, k = id and v = id * 10, and a way for another session, or
// another process, to commit a statement to it.
class TRolledBackTransactionTest : public TStatementReadLockTest {
protected:
  using TRows = std::vector<std::vector<int64_t>>;

  void SetUp() override {
    TStatementReadLockTest::SetUp();
    RunOnce(*Database, u"CREATE TABLE q (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
    for (int32_t Id = 1; Id <= 6; ++Id)
      RunOnce(*Database, u"INSERT INTO q (id, k, v) VALUES (" + IntegerToStr(Id) + u", " + IntegerToStr(Id) + u", " +
                             IntegerToStr(Id * 10) + u")");
  }

  // Who commits a statement after this session's transaction.
  enum class TWriter { ThisSession, OtherSession, OtherProcess };

  // Runs Sql, committed, as Writer.
  void Commit(TWriter Writer, StringView Sql) {
    switch (Writer) {
      case TWriter::ThisSession:
        RunOnce(*Database, Sql);
        return;
      case TWriter::OtherSession: {
        auto Session = OtherAdminSession();
        RunOnce(OpenDatabase(*Session, u"d"), Sql);
        return;
      }
      case TWriter::OtherProcess: {
        int Pipe[2];
        ASSERT_EQ(pipe(Pipe), 0);
        setenv(kWorkerStatement, ToUtf8(String(Sql)).c_str(), 1);
        EXPECT_EQ(ExitCode(StartWorker("statement", Pipe)), 0);
        unsetenv(kWorkerStatement);
        close(Pipe[0]);
        close(Pipe[1]);
        return;
      }
    }
  }

  // In a transaction of this session: inserts (100, 7, 70) and sets its v to 71.
  void ChangeRow100() {
    Database->StartTransaction({}, -1);
    RunOnce(*Database, u"INSERT INTO q (id, k, v) VALUES (100, 7, 70)");
    RunOnce(*Database, u"UPDATE q SET v = 71 WHERE id = 100");
  }

  static constexpr TWriter kWriters[] = {TWriter::ThisSession, TWriter::OtherSession, TWriter::OtherProcess};
};

// A prepared query's result is kept while the update counters of its tables stay as they were when
// it was built. A transaction of this session moves those counters through values that its rollback
// takes back and a later commit (of anyone) gives again with other rows: a result built, and kept,
// inside the transaction is built again after its rollback, also a grouped one (a private result
// table), and one built inside a transaction that then commits sees every later commit.
TEST_F(TRolledBackTransactionTest, AResultBuiltInsideATransactionIsBuiltAgainAfterItsRollbackOrCommit) {
  for (TWriter Writer : kWriters) {
    for (bool RolledBack : {true, false}) {
      // A commit followed by another process's commit shows nothing another session does not.
      if (!RolledBack && Writer == TWriter::OtherProcess) continue;
      SCOPED_TRACE(::testing::Message() << "writer " << int(Writer) << (RolledBack ? ", rollback" : ", commit"));
      RunOnce(*Database, u"DELETE FROM q WHERE id > 6");
      TStatement Rows = PrepareStatic(*Database, u"SELECT x.id, x.v FROM q x WHERE x.id > 0");
      TStatement Groups = PrepareStatic(*Database, u"SELECT x.k, SUM(x.v) FROM q x GROUP BY x.k");
      const TRows Before{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}};
      EXPECT_EQ(ResultOf(*Rows), Before);
      EXPECT_EQ(ResultOf(*Groups), Before);
      ChangeRow100();
      TRows Inside = Before;
      Inside.push_back({100, 71});
      // The second run inside the transaction keeps the result the first one built.
      EXPECT_EQ(ResultOf(*Rows), Inside);
      EXPECT_EQ(ResultOf(*Rows), Inside);
      Inside.back() = {7, 71};
      EXPECT_EQ(ResultOf(*Groups), Inside);
      EXPECT_EQ(ResultOf(*Groups), Inside);
      if (RolledBack)
        Database->Rollback();
      else
        Database->Commit(false, false);
      Commit(Writer, u"INSERT INTO q (id, k, v) VALUES (101, 8, 80)");
      TRows After = Before;
      if (!RolledBack) After.push_back({100, 71});
      After.push_back({101, 80});
      EXPECT_EQ(ResultOf(*Rows), After);
      if (!RolledBack) After[6] = {7, 71};
      After.back() = {8, 80};
      EXPECT_EQ(ResultOf(*Groups), After);
      // Unchanged sources keep the rebuilt result.
      EXPECT_EQ(ResultOf(*Groups), After);
    }
  }
}

// An open cursor whose WHERE filter was evaluated inside a transaction of this session keeps that
// evaluation while the table's update counter stays as it was. After the rollback a commit that
// gives the counter its value again (with another row in the rolled-back row's place) must still
// reach the cursor: the filter is evaluated again, with and without an index serving it.
TEST_F(TRolledBackTransactionTest, AnOpenFilteredCursorSeesACommitAfterARolledBackTransaction) {
  for (bool Indexed : {false, true}) {
    if (Indexed) RunOnce(*Database, u"CREATE INDEX QByK ON q (k)");
    for (TWriter Writer : kWriters) {
      SCOPED_TRACE(::testing::Message() << "writer " << int(Writer) << (Indexed ? ", indexed" : ""));
      RunOnce(*Database, u"DELETE FROM q WHERE id > 6");
      TStatement Query = Prepare(*Database, u"SELECT x.id, x.v FROM q x WHERE x.k = 8");
      Query->SetWantLiveResult(true);
      std::unique_ptr<TNOXCursor> Open(Query->Execute());
      EXPECT_EQ(ResultRows(*Open), TRows{});
      ChangeRow100();
      EXPECT_EQ(ResultRows(*Open), TRows{});
      Database->Rollback();
      Commit(Writer, u"INSERT INTO q (id, k, v) VALUES (101, 8, 80)");
      EXPECT_EQ(ResultRows(*Open), (TRows{{101, 80}}));
    }
  }
}

// A rollback takes a table back to where it was, and a later commit (of anyone) can put another row
// in the rolled-back row's slot with the same version and update counter. An open live cursor that
// read that table inside the transaction, directly or through its filter's sub-query (whose result
// is built by reading the table through a cursor of its own), reads the committed row afterwards.
TEST_F(TRolledBackTransactionTest, AnOpenLiveCursorReadsTheRowCommittedInARolledBackRowsPlace) {
  struct TCase {
    const char16_t* Sql;
    TRows Inside, After;  // inside the transaction (s holds (1, 2)), after the commit of (1, 3)
  };
  const TRows All{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}};
  const TCase Cases[] = {
      {u"SELECT y.id, y.k FROM s y", {{1, 2}}, {{1, 3}}},
      {u"SELECT x.id, x.v FROM q x WHERE x.k IN (SELECT y.k FROM s y)", {{2, 20}}, {{3, 30}}},
      {u"SELECT x.id, x.v FROM q x WHERE EXISTS (SELECT y.id FROM s y WHERE y.k = 2)", All, {}},
      {u"SELECT x.id, x.v FROM q x WHERE x.k = (SELECT MAX(y.k) FROM s y)", {{2, 20}}, {{3, 30}}},
  };
  RunOnce(*Database, u"CREATE TABLE s (id INTEGER PRIMARY KEY, k INTEGER)");
  for (const TCase& Case : Cases) {
    for (TWriter Writer : kWriters) {
      SCOPED_TRACE(::testing::Message() << ToUtf8(String(Case.Sql)) << ", writer " << int(Writer));
      RunOnce(*Database, u"DELETE FROM s");
      TStatement Query = Prepare(*Database, Case.Sql);
      Query->SetWantLiveResult(true);
      std::unique_ptr<TNOXCursor> Open(Query->Execute());
      EXPECT_EQ(ResultRows(*Open), TRows{});
      Database->StartTransaction({}, -1);
      RunOnce(*Database, u"INSERT INTO s (id, k) VALUES (1, 2)");
      EXPECT_EQ(ResultRows(*Open), Case.Inside);
      Database->Rollback();
      Commit(Writer, u"INSERT INTO s (id, k) VALUES (1, 3)");
      EXPECT_EQ(ResultRows(*Open), Case.After);
    }
  }
}

// A row this session read from its transaction's unwritten changes (a row the transaction inserted,
// one it updated by statement, one it changed through the held row itself) is gone with the
// rollback, also when a later commit (of anyone) gives its slot the same version and update counter
// with other contents: an update or delete through the row as it was read fails with the usual
// "modified since last cached" error, under either row-lock protocol and without DetectRowChanges,
// and the committed row stays.
TEST_F(TRolledBackTransactionTest, AChangeOfARowReadInARolledBackTransactionLeavesALaterCommitAlone) {
  RunOnce(*Database, u"CREATE TABLE s (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  TStatement All = PrepareStatic(*Database, u"SELECT y.id, y.k, y.v FROM s y");
  struct TCase {
    const char* Name;
    const char16_t* Before;  // committed before the transaction (nullptr: nothing)
    const char16_t* Inside;  // run inside it before the row is read (nullptr: the row is read first
                             // and changed through itself)
    const char16_t* Later;   // the later commit
  };
  const TCase Cases[] = {
      {"inserted", nullptr, u"INSERT INTO s (id, k, v) VALUES (1, 2, 20)", u"INSERT INTO s (id, k, v) VALUES (1, 3, 30)"},
      {"updated", u"INSERT INTO s (id, k, v) VALUES (1, 2, 20)", u"UPDATE s SET v = 25", u"UPDATE s SET k = 3, v = 30"},
      {"changed through the row", u"INSERT INTO s (id, k, v) VALUES (1, 2, 20)", nullptr, u"UPDATE s SET k = 3, v = 30"},
  };
  for (const TCase& Case : Cases) {
    for (const TNOXRowLockProtocol Protocol : {rpPessimistic, rpOptimistic}) {
      AdminSession->SetRowLockProtocol(Protocol);
      // A pessimistic reader locks the row it changes inside the transaction (a lock held past the
      // rollback would keep the later commit out of the slot).
      const bool Lock = Protocol == rpPessimistic;
      for (bool Delete : {false, true}) {
        for (TWriter Writer : kWriters) {
          SCOPED_TRACE(::testing::Message() << Case.Name << ", protocol " << int(Protocol)
                                            << (Delete ? ", delete" : ", update") << ", writer " << int(Writer));
          RunOnce(*Database, u"DELETE FROM s");
          if (Case.Before != nullptr) RunOnce(*Database, Case.Before);
          TNOXCursor& Cursor = OpenTable(*Database, u"s");
          std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
          if (Case.Inside == nullptr) {
            Cursor.First();
            Cursor.GetCurrentRow(*Row, Lock);
          }
          Database->StartTransaction({}, -1);
          if (Case.Inside != nullptr) {
            RunOnce(*Database, Case.Inside);
            Cursor.First();
            Cursor.GetCurrentRow(*Row, false);
          } else {
            Value(*Row, u"v").SetAsInteger(25);
            ASSERT_TRUE(Cursor.Update(*Row));
          }
          Database->Rollback();
          Commit(Writer, Case.Later);
          Value(*Row, u"v").SetAsInteger(21);
          EXPECT_EQ(ErrorCodeOf([&] { Delete ? Cursor.Delete(*Row) : Cursor.Update(*Row); }), ErrRowModified);
          // Read again, the row is the committed one.
          Cursor.First();
          Cursor.GetCurrentRow(*Row, false);
          EXPECT_EQ(Value(*Row, u"k").AsInteger(), 3);
          CloseTable(*Database, Cursor);
          EXPECT_EQ(ResultOf(*All), (TRows{{1, 3, 30}}));
        }
      }
    }
  }
}

// A row read from written contents stays changeable across a rollback of the table's other changes,
// and one read inside a transaction stays changeable after its commit: only a throw-away of what a
// row was read from makes it stale. A pessimistic GetCurrentRow reads the row again once it locked
// it, also when the cursor's copy is older than a rollback.
TEST_F(TRolledBackTransactionTest, ARowReadFromWrittenContentsOutlivesARollbackOfOtherChanges) {
  RunOnce(*Database, u"CREATE TABLE s (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  RunOnce(*Database, u"INSERT INTO s (id, k, v) VALUES (1, 2, 20)");
  TStatement All = PrepareStatic(*Database, u"SELECT y.id, y.k, y.v FROM s y");
  AdminSession->SetRowLockProtocol(rpOptimistic);
  TNOXCursor& Cursor = OpenTable(*Database, u"s");
  std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
  Cursor.First();
  Cursor.GetCurrentRow(*Row, false);
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"INSERT INTO s (id, k, v) VALUES (2, 4, 40)");
  Database->Rollback();
  Value(*Row, u"v").SetAsInteger(21);
  EXPECT_TRUE(Cursor.Update(*Row));
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"INSERT INTO s (id, k, v) VALUES (3, 6, 60)");
  Cursor.First();
  Cursor.GetCurrentRow(*Row, false);
  Database->Commit(true, false);
  Value(*Row, u"v").SetAsInteger(22);
  EXPECT_TRUE(Cursor.Update(*Row));
  AdminSession->SetRowLockProtocol(rpPessimistic);
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"UPDATE s SET v = 23 WHERE id = 1");
  Cursor.First();
  Database->Rollback();
  Cursor.GetCurrentRow(*Row, true);
  EXPECT_EQ(Value(*Row, u"v").AsInteger(), 22);
  Value(*Row, u"v").SetAsInteger(24);
  EXPECT_TRUE(Cursor.Update(*Row));
  CloseTable(*Database, Cursor);
  EXPECT_EQ(ResultOf(*All), (TRows{{1, 2, 24}, {3, 6, 60}}));
}

// A view over a join hands a cursor's change check the rollback counts of the tables its query
// reads beside their update counters (both its result's): a rollback of a change to one of them
// moves the view's count.
TEST_F(TRolledBackTransactionTest, AViewOverAJoinCountsItsTablesRollbacks) {
  RunOnce(*Database, u"CREATE TABLE s (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)");
  RunOnce(*Database, u"CREATE VIEW qs AS SELECT x.id, y.v FROM q x, s y WHERE x.id = y.id");
  auto& View = dynamic_cast<TNOXViewManager&>(*Database->OpenSchemaObjectManager(u"", u"qs", false));
  View.CheckForChanges(false);
  const uint64_t Before = View.GetRollbackCount();
  EXPECT_EQ(Before, View.BaseTableManager()->GetRollbackCount());
  Database->StartTransaction({}, -1);
  RunOnce(*Database, u"INSERT INTO s (id, k, v) VALUES (1, 2, 20)");
  Database->Rollback();
  EXPECT_GT(View.GetRollbackCount(), Before);
}

// The read lock an UPDATE holds on its sub-query's table meets the session's own writes to that
// table from a trigger body (no wait on itself), and goes when the statement fails half-way: the
// other session's write that follows runs at once instead of waiting out its lock retries.
TEST_F(TStatementReadLockTest, AnUpdatesSubQueryTableTakesItsTriggersWritesAndIsFreeAfterAFailure) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 7)");
  RunOnce(*Database, u"CREATE TRIGGER bump AFTER UPDATE ON accounts BEGIN DECLARE s STATEMENT; "
                     u"PREPARE s FROM 'UPDATE bonus SET amount = amount + 1'; EXECUTE s; END");
  RunOnce(*Database, u"UPDATE accounts SET amount = (SELECT amount FROM bonus WHERE id = 1)");
  TStatement Bonus = Prepare(*Database, u"SELECT amount FROM bonus");
  EXPECT_EQ(ResultOf(*Bonus), (std::vector<std::vector<int64_t>>{{7 + kAccounts}}));
  RunOnce(*Database, u"DROP TRIGGER bump FROM accounts");
  // Every row gets the id 7, which another row has: the statement fails after taking its locks.
  EXPECT_THROW(RunOnce(*Database, u"UPDATE accounts SET id = (SELECT amount FROM bonus WHERE id = 1)"), ENOXException);
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  std::future<void> Write = std::async(std::launch::async, [&] { RunOnce(Writer, u"UPDATE bonus SET amount = 1"); });
  ASSERT_EQ(Write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NO_THROW(Write.get());
  EXPECT_EQ(ResultOf(*Bonus), (std::vector<std::vector<int64_t>>{{1}}));
}

// An open live cursor checks the table its filter's sub-query reads under that table's read lock
// and gives the lock up at once, also when the check fails (here: the table's files cut short
// after another session's commit, so that reading their headers again fails): the other session's
// next write runs instead of waiting out its lock retries, and the cursor reads on once the files
// are whole again.
TEST_F(TStatementReadLockTest, AFailedCheckOfALiveCursorsSubQueryTableGivesItsReadLockUp) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  TStatement Query = Prepare(*Database, u"SELECT a.id, a.amount FROM accounts a WHERE a.id IN (SELECT b.id FROM bonus b)");
  Query->SetWantLiveResult(true);
  std::unique_ptr<TNOXCursor> Open(Query->Execute());
  EXPECT_EQ(ResultRows(*Open), (std::vector<std::vector<int64_t>>{}));
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"INSERT INTO bonus (id, amount) VALUES (2, 5)");
  ExpectReadFailsWhileCut(u"bonus", [&] { ResultRows(*Open); });
  ExpectWriteRuns(Writer, u"UPDATE bonus SET id = 3");
  EXPECT_EQ(ResultRows(*Open), (std::vector<std::vector<int64_t>>{{3, kStartAmount}}));
}

// A view's change check takes its base table's read lock and gives it up, also when the check
// fails (the base table's files cut short after another session's commit): the other session's
// next write runs instead of waiting out its lock retries.
TEST_F(TStatementReadLockTest, AFailedCheckOfAViewsBaseTableGivesItsReadLockUp) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"CREATE VIEW vb AS SELECT id, amount FROM bonus");
  auto& View = dynamic_cast<TNOXViewManager&>(*Database->OpenSchemaObjectManager(u"", u"vb", false));
  TNOXVirtualTableManager& Base = *View.BaseTableManager();
  View.CheckForChanges(false);
  EXPECT_FALSE(Base.SchemaObject()->IsLocked(lsReadLocked));
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"INSERT INTO bonus (id, amount) VALUES (2, 5)");
  ExpectReadFailsWhileCut(u"bonus", [&] { View.CheckForChanges(false); });
  EXPECT_FALSE(Base.SchemaObject()->IsLocked(lsReadLocked));
  ExpectWriteRuns(Writer, u"UPDATE bonus SET amount = 6");
  EXPECT_TRUE(View.CheckForChanges(false));
  EXPECT_FALSE(Base.SchemaObject()->IsLocked(lsReadLocked));
}

// Movers killed with SIGKILL at random points, several in the middle of a commit (their journal
// left behind, their table files half written, their change sequences odd): readers in other
// processes and a session of this one, reading after each kill with no writer left to roll the
// dead one's journal back (this one through prepared point lookups too, which read without locks
// while nothing changed), only ever see a committed total and meet no error.
TEST_F(TStatementReadLockTest, MoversKilledInTheirCommitsLeaveReadersReadingCommittedTotals) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  std::vector<pid_t> Readers;
  for (int I = 0; I < 2; ++I) Readers.push_back(StartWorker("steady reader", Pipe));
  TAccountsSession Here(*Database);
  std::mt19937 Random(20261214);
  int32_t KilledInCommit = 0;
  // Starts a mover, kills it a random time after its first commit and answers whether it was
  // killed (after a commit); a failure leaves the readers to the pipe's close below.
  auto KillAMover = [&](int32_t Kill) {
    int Report[2];
    if (pipe(Report) != 0) return false;
    const pid_t Mover = StartWorker("endless mover", Pipe, Report[1]);
    close(Report[1]);
    char Byte = 0;
    bool Committed = false;
    while (!Committed && read(Report[0], &Byte, 1) == 1) Committed = Byte == kCommitEnded;
    usleep(useconds_t(std::uniform_int_distribution<int>(0, 20000)(Random)));
    kill(Mover, SIGKILL);
    int Status = 0;
    const bool Killed = waitpid(Mover, &Status, 0) == Mover && WIFSIGNALED(Status);
    // The last report tells whether the kill met a commit.
    while (read(Report[0], &Byte, 1) == 1) {
    }
    close(Report[0]);
    EXPECT_TRUE(Committed && Killed) << "kill " << Kill;
    KilledInCommit += Byte == kCommitStarts ? 1 : 0;
    return Committed && Killed;
  };
  // Kills go on until two of them landed inside a commit (how often one does depends on how long a
  // commit's syncs take on the machine), and at most MaxKills.
  constexpr int32_t MaxKills = 15;
  for (int32_t Kill = 0; KilledInCommit < 2 && Kill < MaxKills && KillAMover(Kill); ++Kill) {
    // Read what the dead mover left before anyone writes again; the readers read meanwhile.
    const TClock::time_point Until = TClock::now() + std::chrono::milliseconds(50);
    try {
      // Point lookups first (the first one meets the dead mover's files), run again and again.
      EXPECT_EQ(Here.LookedUpTotal(), kTotal) << "kill " << Kill;
      EXPECT_EQ(Here.LookedUpTotal(), kTotal) << "kill " << Kill;
      EXPECT_EQ(Here.Read(Until), 0) << "kill " << Kill;
    } catch (const ENOXException& E) {
      ADD_FAILURE() << "kill " << Kill << ": error " << E.ErrorCode() << ": " << ToUtf8(E.ErrorMsg());
      break;
    }
  }
  close(Pipe[1]);
  for (pid_t Reader : Readers) EXPECT_EQ(ExitCode(Reader), 0);
  close(Pipe[0]);
  EXPECT_GT(KilledInCommit, 0);
  TStatement Sum = Prepare(*Database, u"SELECT SUM(amount), COUNT(*) FROM accounts");
  EXPECT_EQ(ResultOf(*Sum), (std::vector<std::vector<int64_t>>{{kTotal, kAccounts}}));
}

TEST_F(TStatementReadLockTest, AnOpenResultCursorThatIsNotReadHoldsNoWriterOut) {
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  for (bool Live : {true, false}) {
    TStatement Query = Prepare(*Database, u"SELECT id, amount FROM accounts");
    Query->SetWantLiveResult(Live);
    std::unique_ptr<TNOXCursor> Open(Query->Execute());
    Open->First();
    std::future<void> Write =
        std::async(std::launch::async, [&] { RunOnce(Writer, u"UPDATE accounts SET amount = amount + 1 WHERE id = 2"); });
    const bool Done = Write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(Done) << (Live ? "live" : "static");
    // A writer that still waits goes on once the cursor is gone.
    Open.reset();
    EXPECT_NO_THROW(Write.get());
  }
}


// A trigger body that tries START TRANSACTION ... COMMIT while its INSERT runs is refused: the
// commit could neither be undone by the statement's failure nor outlive it. The body goes on past
// the refusal, and while its statement still runs, a writer in another session and one in another
// process write the table the transaction named at once (no journal of the statement names it);
// the statement's later failure takes nothing of theirs.
TEST_F(TStatementReadLockTest, TransactionControlInsideAStatementIsRefusedAndHoldsNoWriterOut) {
  RunOnce(*Database, u"CREATE TABLE audit (k INTEGER)");
  RunOnce(*Database, u"CREATE TABLE orders (k INTEGER)");
  RunOnce(*Database,
          u"CREATE TRIGGER logged AFTER INSERT ON orders BEGIN DECLARE m VARCHAR(300) DEFAULT 'committed'; "
          u"BEGIN START TRANSACTION ON TABLES 'audit'; EXECUTE IMMEDIATE 'INSERT INTO audit (k) VALUES (1)'; COMMIT; "
          u"EXCEPTION SET m = ERRORMSG(); END; "
          u"SET LOG MESSAGE TO m; RAISE ERROR CODE 10001 MESSAGE 'late'; END");
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  String Refusal;
  String InSession;
  int InProcess = -1;
  AdminSession->SetWantLogMessages(true);
  AdminSession->OnLogMessage = [&](StringView Msg) {
    Refusal = String(Msg);
    InSession = RunSqlScriptStatement(Other, u"INSERT INTO audit (k) VALUES (2)");
    int Pipe[2];
    if (pipe(Pipe) != 0) return;
    setenv(kWorkerStatement, "INSERT INTO audit (k) VALUES (3)", 1);
    InProcess = ExitCode(StartWorker("statement", Pipe));
    unsetenv(kWorkerStatement);
    close(Pipe[0]);
    close(Pipe[1]);
  };
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"INSERT INTO orders (k) VALUES (1)")), "error 10001: late");
  AdminSession->OnLogMessage = nullptr;
  EXPECT_EQ(ToUtf8(Refusal),
            "Transaction error: This operation cannot be performed while a statement is running on the database d "
            "(START TRANSACTION ON d)");
  EXPECT_EQ(ToUtf8(InSession), "affected 1");
  EXPECT_EQ(InProcess, 0);
  EXPECT_EQ(ResultOf(*Prepare(*Database, u"SELECT k FROM audit ORDER BY k")),
            (std::vector<std::vector<int64_t>>{{2}, {3}}));
  EXPECT_TRUE(ResultOf(*Prepare(*Database, u"SELECT k FROM orders")).empty());
  Other.Close(true);
}

// A function that a query runs while it builds its result cannot roll back, commit or start a
// transaction of the database whose rows the query reads (its result would mix rows taken back or
// committed half-way through it): the query fails with the refusal, the transaction keeps its rows
// and the session commits it afterwards. A result cursor fetched after its query ended holds no
// COMMIT back.
TEST_F(TStatementReadLockTest, AFunctionAQueryRunsCannotEndOrStartATransactionUnderItsRows) {
  RunOnce(*Database, u"CREATE TABLE a (k INTEGER)");
  RunOnce(*Database, u"CREATE FUNCTION Rb (IN k INTEGER) RETURNS INTEGER BEGIN ROLLBACK; RETURN k; END");
  RunOnce(*Database, u"CREATE FUNCTION Cm (IN k INTEGER) RETURNS INTEGER BEGIN COMMIT; RETURN k; END");
  RunOnce(*Database,
          u"CREATE FUNCTION St (IN k INTEGER) RETURNS INTEGER BEGIN START TRANSACTION ON TABLES 'a'; RETURN k; END");
  RunOnce(*Database, u"INSERT INTO a (k) VALUES (1)");
  const auto Refusal = [](const std::string& Function, const std::string& Operation) {
    return "error 404: An error occurred with the " + Function +
           " routine at line 1 and column 8 (Transaction error: This operation cannot be performed while a "
           "statement is running on the database d (" +
           Operation + " d))";
  };
  const auto Select = [&](const std::string& Function) {
    return ToUtf8(RunSqlScriptStatement(*Database, FromUtf8("SELECT " + Function + "(k), k FROM a ORDER BY k")));
  };
  Database->StartTransaction({u"a"}, -1);
  RunOnce(*Database, u"INSERT INTO a (k) VALUES (2), (3)");
  EXPECT_EQ(Select("Rb"), Refusal("Rb", "ROLLBACK ON"));
  EXPECT_EQ(Select("Cm"), Refusal("Cm", "COMMIT ON"));
  EXPECT_TRUE(Database->Database().InObjectState(osInTransaction));
  EXPECT_EQ(ResultOf(*Prepare(*Database, u"SELECT k FROM a ORDER BY k")),
            (std::vector<std::vector<int64_t>>{{1}, {2}, {3}}));

  TStatement Query = Prepare(*Database, u"SELECT k FROM a");
  std::unique_ptr<TNOXCursor> Open(Query->Execute());
  Open->First();
  EXPECT_NO_THROW(Database->Commit(false, false));
  Open->Next();
  EXPECT_FALSE(Open->GetEoF());
  Open.reset();

  EXPECT_EQ(Select("St"), Refusal("St", "START TRANSACTION ON"));
  EXPECT_FALSE(Database->Database().InObjectState(osInTransaction));
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  EXPECT_EQ(ResultOf(*Prepare(Other, u"SELECT k FROM a ORDER BY k")), (std::vector<std::vector<int64_t>>{{1}, {2}, {3}}));
  Other.Close(true);
}

// A statement that reads more tables than its per-run lists hold in place (six, joined) marks its
// database as read and read-locks every table for its run, and gives each mark and lock back after
// it, run after run: a function it runs cannot commit under its rows, then this session commits
// and another session writes every table at once.
TEST_F(TStatementReadLockTest, AStatementOverSixTablesHoldsAndGivesBackEveryTablesLockAndMark) {
  String Join = u"SELECT Cm(j1.k) FROM j1";
  for (int32_t i = 1; i <= 6; ++i) {
    const String Name = u"j" + IntegerToStr(i);
    RunOnce(*Database, u"CREATE TABLE " + Name + u" (k INTEGER)");
    RunOnce(*Database, u"INSERT INTO " + Name + u" (k) VALUES (1)");
    if (i > 1) Join += u" JOIN " + Name + u" ON " + Name + u".k = j1.k";
  }
  RunOnce(*Database, u"CREATE FUNCTION Cm (IN k INTEGER) RETURNS INTEGER BEGIN COMMIT; RETURN k; END");
  Database->StartTransaction({u"j1"}, -1);
  RunOnce(*Database, u"INSERT INTO j1 (k) VALUES (2)");
  TStatement Query = Prepare(*Database, Join);
  for (int32_t Run = 0; Run < 2; ++Run) {
    EXPECT_THROW(std::unique_ptr<TNOXCursor>(Query->Execute()), ENOXException);
    EXPECT_TRUE(Database->Database().InObjectState(osInTransaction));
  }
  EXPECT_NO_THROW(Database->Commit(false, false));
  auto OtherSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Other = OpenDatabase(*OtherSession, u"d");
  for (int32_t i = 1; i <= 6; ++i) {
    std::future<void> Write = std::async(std::launch::async, [&] {
      RunOnce(Other, u"UPDATE j" + IntegerToStr(i) + u" SET k = 2");
    });
    EXPECT_EQ(Write.wait_for(std::chrono::seconds(10)), std::future_status::ready) << i;
    EXPECT_NO_THROW(Write.get());
  }
  EXPECT_EQ(ResultOf(*Prepare(*Database, u"SELECT SUM(k) FROM j6")), (std::vector<std::vector<int64_t>>{{2}}));
  Other.Close(true);
}

// A live result's fetch after its Execute evaluates the filter again once the table changed: a
// function the filter calls cannot commit or roll back the transaction under its rows there either.
TEST_F(TStatementReadLockTest, AFunctionALiveResultsFetchRunsCannotEndTheTransactionUnderItsRows) {
  RunOnce(*Database, u"CREATE TABLE a (k INTEGER)");
  RunOnce(*Database, u"CREATE FUNCTION Cm (IN k INTEGER) RETURNS INTEGER BEGIN IF k = 4 THEN COMMIT; END IF; RETURN k; END");
  RunOnce(*Database, u"CREATE FUNCTION Rb (IN k INTEGER) RETURNS INTEGER BEGIN IF k = 4 THEN ROLLBACK; END IF; RETURN k; END");
  RunOnce(*Database, u"INSERT INTO a (k) VALUES (1), (2), (3)");
  for (const auto& [Function, Operation] : {std::pair{u"Cm", "(COMMIT ON d)"}, std::pair{u"Rb", "(ROLLBACK ON d)"}}) {
    SCOPED_TRACE(ToUtf8(Function));
    Database->StartTransaction({u"a"}, -1);
    TStatement Query = Prepare(*Database, u"SELECT k FROM a WHERE " + String(Function) + u"(k) > 0");
    std::unique_ptr<TNOXCursor> Open(Query->Execute());
    ASSERT_TRUE(dynamic_cast<TNOXLocalCursor&>(*Open).QueryManager()->LiveResult());
    // The function meets k = 4 only when the fetch evaluates the filter again.
    RunOnce(*Database, u"INSERT INTO a (k) VALUES (4)");
    std::string Failure;
    try {
      Open->First();
    } catch (const ENOXException& E) {
      Failure = E.what();
    }
    EXPECT_NE(Failure.find("while a statement is running on the database d " + std::string(Operation)), std::string::npos)
        << Failure;
    EXPECT_TRUE(Database->Database().InObjectState(osInTransaction));
    Open.reset();
    Query.reset();
    Database->Rollback();
    EXPECT_EQ(ResultOf(*Prepare(*Database, u"SELECT k FROM a ORDER BY k")),
              (std::vector<std::vector<int64_t>>{{1}, {2}, {3}}));
  }
}

// A live result whose filter calls a function that adds rows to the table it reads shows the rows
// present when its filter was evaluated: the rows the evaluation added do not start another one
// (before, every fetch evaluated the filter again over the rows the last one added, without end).
TEST_F(TStatementReadLockTest, ALiveResultDoesNotReadTheRowsItsFilterFunctionAdds) {
  RunOnce(*Database, u"CREATE TABLE a (k INTEGER)");
  RunOnce(*Database, u"CREATE FUNCTION Grow (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE s STATEMENT; "
                     u"PREPARE s FROM 'INSERT INTO a (k) VALUES (?)'; IF k < 50 THEN EXECUTE s USING k + 10; END IF; "
                     u"RETURN k; END");
  RunOnce(*Database, u"INSERT INTO a (k) VALUES (1), (2), (3)");
  TStatement Query = Prepare(*Database, u"SELECT k FROM a WHERE Grow(k) > 0");
  std::future<std::vector<std::vector<int64_t>>> Rows = std::async(std::launch::async, [&] {
    std::unique_ptr<TNOXCursor> Open(Query->Execute());
    EXPECT_TRUE(dynamic_cast<TNOXLocalCursor&>(*Open).QueryManager()->LiveResult());
    return ResultRows(*Open, 100);
  });
  ASSERT_EQ(Rows.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the fetch did not end";
  EXPECT_EQ(Rows.get(), (std::vector<std::vector<int64_t>>{{1}, {2}, {3}}));
  EXPECT_EQ(ResultOf(*Prepare(*Database, u"SELECT COUNT(*) FROM a")), (std::vector<std::vector<int64_t>>{{6}}));
}

// Queries calling functions that write nothing (one of them reads the table the query scans), run
// again after another session's commit, see its updated, deleted and added rows; so does a live
// result of such a query opened before the commit and fetched after it.
TEST_F(TStatementReadLockTest, QueriesCallingFunctionsThatWriteNothingSeeAnotherSessionsCommits) {
  RunOnce(*Database, u"CREATE FUNCTION Same (IN v INTEGER) RETURNS INTEGER BEGIN RETURN v; END");
  RunOnce(*Database, u"CREATE FUNCTION Below (IN v INTEGER) RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR "
                     u"FOR s; PREPARE s FROM 'SELECT COUNT(*) FROM accounts WHERE amount < ?'; OPEN c USING v; FETCH "
                     u"FROM c INTO n; CLOSE c; RETURN n; END");
  using TRows = std::vector<std::vector<int64_t>>;
  auto Sorted = [](TRows Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  };
  struct TCase {
    const char16_t* Sql;
    TRows Before, After;
  };
  const TCase Cases[] = {
      {u"SELECT id, Same(amount) FROM accounts WHERE id <= 4",
       {{1, kStartAmount}, {2, kStartAmount}, {3, kStartAmount}, {4, kStartAmount}},
       {{1, kStartAmount}, {2, 5}, {3, 5}}},
      {u"SELECT SUM(Same(amount)), COUNT(*) FROM accounts", {{kStartAmount * kAccounts, kAccounts}},
       {{kStartAmount * (kAccounts - 3) + 15, kAccounts}}},
      {u"SELECT amount, COUNT(*) FROM accounts WHERE Same(amount) > 0 GROUP BY amount",
       {{kStartAmount, kAccounts}}, {{5, 3}, {kStartAmount, kAccounts - 3}}},
      {u"SELECT DISTINCT Below(amount + 1) FROM accounts", {{kAccounts}}, {{3}, {kAccounts}}},
      {u"SELECT id FROM accounts WHERE Same(amount) < 100", {}, {{2}, {3}, {kAccounts + 1}}},
  };
  std::vector<TStatement> Queries;
  for (const TCase& Case : Cases) {
    Queries.push_back(PrepareStatic(*Database, Case.Sql));
    EXPECT_EQ(Sorted(ResultOf(*Queries.back())), Case.Before) << ToUtf8(Case.Sql);
  }
  TStatement Live = Prepare(*Database, u"SELECT id FROM accounts WHERE Same(amount) < 100");
  std::unique_ptr<TNOXCursor> Open(Live->Execute());
  ASSERT_TRUE(dynamic_cast<TNOXLocalCursor&>(*Open).QueryManager()->LiveResult());
  EXPECT_EQ(ResultRows(*Open), TRows{});
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  RunOnce(Writer, u"UPDATE accounts SET amount = 5 WHERE id IN (2, 3)");
  RunOnce(Writer, u"DELETE FROM accounts WHERE id = 4");
  RunOnce(Writer, u"INSERT INTO accounts (id, amount) VALUES (21, 5)");
  for (size_t i = 0; i < Queries.size(); ++i)
    EXPECT_EQ(Sorted(ResultOf(*Queries[i])), Cases[i].After) << ToUtf8(Cases[i].Sql);
  EXPECT_EQ(Sorted(ResultRows(*Open)), (TRows{{2}, {3}, {kAccounts + 1}}));
}

// TNOXInlineList, which holds a statement's lists of marked databases and locked tables: items held
// in place up to the inline capacity, on the heap past it; copies are independent, and a list moved
// from is empty and usable again, wherever its items were held.
using TList = TNOXInlineList<int*, 4>;

std::vector<int*> Items(const TList& List) { return {List.begin(), List.end()}; }

TEST(InlineListTest, CopiesAndMovesKeepTheItemsAndLeaveTheSourceEmptyAndUsable) {
  int Cells[8] = {};
  for (size_t Count : {size_t(3), size_t(4), size_t(6)}) {
    TList List;
    std::vector<int*> Expected;
    for (size_t i = 0; i < Count; ++i) {
      List.push_back(&Cells[i]);
      Expected.push_back(&Cells[i]);
    }
    TList Copy(List);
    Copy.push_back(&Cells[7]);
    EXPECT_EQ(Items(List), Expected) << Count;
    TList Moved(std::move(List));
    EXPECT_EQ(Items(Moved), Expected) << Count;
    EXPECT_TRUE(List.empty()) << Count;
    EXPECT_EQ(List.begin(), List.end()) << Count;
    List.push_back(&Cells[7]);
    EXPECT_EQ(Items(List), std::vector<int*>{&Cells[7]}) << Count;
    TList Assigned;
    Assigned.push_back(&Cells[0]);
    Assigned = std::move(Moved);
    EXPECT_EQ(Items(Assigned), Expected) << Count;
    EXPECT_TRUE(Moved.empty()) << Count;
    Assigned = Copy;
    Expected.push_back(&Cells[7]);
    EXPECT_EQ(Items(Assigned), Expected) << Count;
  }
}

// A list reserved for its items takes them without a new allocation (a statement's read locks are
// recorded right after each is taken, where a failed allocation would leave one held): past the
// inline capacity the items stay where the reserve put them, also after a clear.
TEST(InlineListTest, AReservedListTakesItsItemsWhereTheReservePutThem) {
  int Cells[20] = {};
  std::vector<int*> Expected;
  for (int& Cell : Cells) Expected.push_back(&Cell);
  TList List;
  List.reserve(std::size(Cells));
  for (int32_t Round = 0; Round < 2; ++Round) {
    int* const* Heap = nullptr;
    for (int& Cell : Cells) {
      List.push_back(&Cell);
      if (List.size() == 5) Heap = List.begin();
    }
    EXPECT_EQ(List.begin(), Heap) << Round;
    EXPECT_EQ(Items(List), Expected) << Round;
    List.clear();
  }
}

// A session whose work is being stopped from outside once Stop is set, as a stopped job's is.
class TStoppableSession : public TNOXLocalSessionManager {
public:
  using TNOXLocalSessionManager::TNOXLocalSessionManager;
  bool StopRequested() override { return Stop.load(); }
  std::atomic<bool> Stop{false};
};

// A statement whose read lock another session's write lock holds off gives up with the lock error
// once its session is being stopped. A join takes its first table's lock with the lock manager's
// wait (which the stop ends) and its others by a try, and went on retaking them all for minutes;
// either table may be the one held. The session reads again once no longer stopped.
TEST_F(TStatementReadLockTest, AStatementWaitingForItsReadLocksGivesUpOnceItsSessionIsStopped) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 5)");
  auto Session = LoggedInSession<TStoppableSession>(u"Stoppable");
  TNOXLocalDatabaseManager& Stoppable = OpenDatabase(*Session, u"d");
  for (const char16_t* HeldTable : {u"accounts", u"bonus"}) {
    SCOPED_TRACE(ToUtf8(HeldTable));
    TStatement Join = Prepare(Stoppable, u"SELECT a.amount + b.amount FROM accounts a, bonus b WHERE a.id = b.id");
    TNOXCursor& Holder = OpenTable(*Database, HeldTable);
    TNOXVirtualTableManager& Held = *dynamic_cast<TNOXLocalCursor&>(Holder).TableManager();
    ASSERT_TRUE(Held.LockObject(ltTransaction));
    ASSERT_TRUE(Held.LockObject(ltWrite));
    Session->Stop = true;
    std::future<int32_t> Read = std::async(std::launch::async, [&] {
      try {
        ResultOf(*Join);
        return 0;
      } catch (const ENOXException& E) {
        return E.ErrorCode();
      }
    });
    const bool Ended = Read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Held.UnlockObject(ltWrite);
    Held.UnlockObject(ltTransaction);
    CloseTable(*Database, Holder);
    EXPECT_TRUE(Ended) << "the stopped session's statement went on taking its read locks";
    EXPECT_EQ(Read.get(), ErrLock);
    Session->Stop = false;
    EXPECT_EQ(ResultOf(*Join), (std::vector<std::vector<int64_t>>{{kStartAmount + 5}}));
  }
}

// A change through a live cursor whose filter calls a function that reads another table: when that
// read is refused (the other table write-locked while the session is being stopped), the change is
// stored and reported made (its owner must not make it again), and the cursor's next operation
// reports the refusal instead of showing the row as filtered out.
// A filter that fails on the row's values (a division by zero) still leaves the change reported as
// made and the row unseen.
TEST_F(TStatementReadLockTest, AChangeWhoseFilterCannotReadAnotherTableIsReportedMadeAndTheNextReadFails) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 5)");
  RunOnce(*Database, u"CREATE FUNCTION Bonuses (IN k INTEGER) RETURNS INTEGER BEGIN DECLARE n INTEGER; "
                     u"DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT COUNT(*) FROM bonus'; OPEN c; "
                     u"FETCH FROM c INTO n; CLOSE c; RETURN n + k; END");
  auto Session = LoggedInSession<TStoppableSession>(u"Stoppable");
  TNOXLocalDatabaseManager& Stoppable = OpenDatabase(*Session, u"d");
  TStatement Query = Prepare(Stoppable, u"SELECT id, amount FROM accounts WHERE 10 / (amount - 7) + Bonuses(id) > 0");
  std::unique_ptr<TNOXCursor> Open(Query->Execute());
  // Sets the amount of Open's first row; the error code of the update, 0 for none.
  const auto SetFirstAmount = [&](int64_t Amount) {
    Open->First();
    std::unique_ptr<TNOXCursorRow> Row = Open->CreateRow(false);
    Open->GetCurrentRow(*Row, true);
    Value(*Row, u"amount").SetAsInteger(int32_t(Amount));
    return ErrorCodeOf([&] { EXPECT_TRUE(Open->Update(*Row)); });
  };
  TNOXCursor& Holder = OpenTable(*Database, u"bonus");
  TNOXVirtualTableManager& Held = *dynamic_cast<TNOXLocalCursor&>(Holder).TableManager();
  ASSERT_TRUE(Held.LockObject(ltTransaction));
  ASSERT_TRUE(Held.LockObject(ltWrite));
  Session->Stop = true;
  EXPECT_EQ(SetFirstAmount(kStartAmount + 1), 0) << "the change is stored: it is reported made";
  EXPECT_NE(ErrorCodeOf([&] { Open->First(); }), 0) << "the next operation reports the refused read";
  Session->Stop = false;
  Held.UnlockObject(ltWrite);
  Held.UnlockObject(ltTransaction);
  CloseTable(*Database, Holder);
  EXPECT_EQ(ErrorCodeOf([&] { Open->First(); }), 0);
  const auto CountOf = [&](int64_t Amount) {
    TStatement Count = PrepareStatic(*Database, u"SELECT COUNT(*) FROM accounts WHERE amount = ?");
    Count->ParamValues()[0].SetAsInteger(int32_t(Amount));
    return ResultOf(*Count).at(0).at(0);
  };
  EXPECT_EQ(CountOf(kStartAmount + 1), 1);
  EXPECT_EQ(SetFirstAmount(7), 0);
  EXPECT_EQ(CountOf(7), 1);
}

// A session whose next CURRENT_USER, once Armed, ends its operation with an abort.
class TAbortingSession : public TStoppableSession {
public:
  using TStoppableSession::TStoppableSession;
  String CurrentUserName() override {
    if (std::exchange(Armed, false)) RaiseAbort(u"stopped");
    return TStoppableSession::CurrentUserName();
  }
  bool Armed = false;
};

// An abort raised while a live cursor's filter is evaluated over the row it just changed: the change
// is stored, so it is reported made (its owner must not make it again), and the cursor's next
// operation evaluates the filter anew and shows the row.
TEST_F(TStatementReadLockTest, AnAbortInTheFiltersOfAChangedRowLeavesTheChangeReportedMade) {
  auto Session = LoggedInSession<TAbortingSession>(u"Aborting");
  TNOXLocalDatabaseManager& Aborting = OpenDatabase(*Session, u"d");
  TStatement Query = Prepare(Aborting, u"SELECT id, amount FROM accounts WHERE CURRENT_USER <> 'nobody' AND id = 1");
  std::unique_ptr<TNOXCursor> Open(Query->Execute());
  Open->First();
  std::unique_ptr<TNOXCursorRow> Row = Open->CreateRow(false);
  Open->GetCurrentRow(*Row, true);
  Value(*Row, u"amount").SetAsInteger(int32_t(kStartAmount + 7));
  Session->Armed = true;
  EXPECT_NO_THROW(EXPECT_TRUE(Open->Update(*Row)));
  EXPECT_FALSE(Session->Armed) << "the filter was not evaluated over the changed row";
  EXPECT_EQ(ResultRows(*Open), (std::vector<std::vector<int64_t>>{{1, kStartAmount + 7}}));
}

// A stoppable session that runs Hook once, from the construction of a cursor while Marked answers
// True (a statement's run marks its table read without the lock).
class THookedSession : public TStoppableSession {
public:
  using TStoppableSession::TStoppableSession;
  int32_t CharacterSet() override {
    if (Marked && Marked()) {
      ++MarkedCalls;
      if (Hook) std::exchange(Hook, nullptr)();
    }
    return TStoppableSession::CharacterSet();
  }
  std::function<bool()> Marked;
  std::function<void()> Hook;
  // The calls while Marked answered True (each cursor made then is one).
  int32_t MarkedCalls = 0;
};

// A prepared point lookup on accounts whose first run is held open, so that the runs after it make
// cursors of their own; the session's Marked answers whether accounts is marked read without locks.
struct THeldPointLookup {
  THeldPointLookup(THookedSession& Session, TNOXLocalDatabaseManager& Database)
      : Point(Prepare(Database, u"SELECT amount FROM accounts WHERE id = ?")) {
    Point->ParamValues()[0].SetAsInteger(2);
    Open.reset(Point->Execute());
    Accounts = &dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(*Open).TableManager());
    RowsFile = Accounts->GetRowsetManager()->FullFileName();
    Session.Marked = [this] { return Accounts->BaseTable().IsLocked(lsReadLocked); };
  }
  TStatement Point;
  std::unique_ptr<TNOXCursor> Open;
  TNOXTableManager* Accounts = nullptr;
  String RowsFile;
};

// A SELECT ... INTO run without read locks meets a writer (one begins to write accounts' rows file
// while it reads) and is thrown away; its run again under the lock fails (the table is write-locked
// elsewhere and the session is being stopped). The targets keep the values they had before the
// statement, and the statement counts no row: the thrown-away run's row is not left in them. Once
// the table is free the next run gives them the row.
TEST_F(TStatementReadLockTest, AThrownAwaySelectIntoRunLeavesItsTargetsAlone) {
  RunOnce(*Database, u"UPDATE accounts SET amount = 333 WHERE id = 3");
  auto Session = LoggedInSession<THookedSession>(u"Hooked");
  TNOXLocalDatabaseManager& Hooked = OpenDatabase(*Session, u"d");
  TStatement Into = Prepare(Hooked, u"SELECT amount INTO ? FROM accounts WHERE id = ?");
  TStatement Point = Prepare(Hooked, u"SELECT amount FROM accounts WHERE id = 3");
  std::unique_ptr<TNOXCursor> Open(Point->Execute());
  auto& Accounts = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(*Open).TableManager());
  Open.reset();
  Into->ParamValues()[1].SetAsInteger(2);
  std::unique_ptr<TNOXCursor>(Into->Execute());
  ASSERT_EQ(Into->ParamValues()[0].AsInteger(), kStartAmount);
  ASSERT_TRUE(Accounts.UnchangedSinceLockedCheck());
  TNOXCursor& Holder = OpenTable(*Database, u"accounts");
  TNOXVirtualTableManager& Held = *dynamic_cast<TNOXLocalCursor&>(Holder).TableManager();
  const String RowsFile = Accounts.GetRowsetManager()->FullFileName();
  Session->Marked = [&] { return Accounts.BaseTable().IsLocked(lsReadLocked); };
  Session->Hook = [&] {
    { TNOXFileChangeScope Writer(RowsFile, false); }
    EXPECT_TRUE(Held.LockObject(ltTransaction));
    EXPECT_TRUE(Held.LockObject(ltWrite));
    Session->Stop = true;
  };
  Into->ParamValues()[0].SetAsInteger(-5);
  Into->ParamValues()[1].SetAsInteger(3);
  EXPECT_EQ(ErrorCodeOf([&] { std::unique_ptr<TNOXCursor>(Into->Execute()); }), ErrLock);
  EXPECT_FALSE(Session->Hook) << "the run took the lock instead of marking the table";
  EXPECT_EQ(Into->AffectedRowCount(), 0) << "the failed statement counts the thrown-away run's row";
  Session->Stop = false;
  Held.UnlockObject(ltWrite);
  Held.UnlockObject(ltTransaction);
  CloseTable(*Database, Holder);
  EXPECT_EQ(Into->ParamValues()[0].AsInteger(), -5);
  std::unique_ptr<TNOXCursor>(Into->Execute());
  EXPECT_EQ(Into->ParamValues()[0].AsInteger(), 333);
}

// A hooked session that keeps the descriptions of the error events it logs.
class TErrorKeepingSession : public THookedSession {
public:
  using THookedSession::THookedSession;
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, StringView EventDescription,
                int32_t EventErrorCode) override {
    if (EventCategory == lcError) Errors.emplace_back(EventDescription);
    THookedSession::LogEvent(EventCategory, EventFunctionCode, EventDescription, EventErrorCode);
  }
  std::vector<String> Errors;
};

// A point lookup run without locks whose read meets a writer (one begins to write accounts' rows
// file while its pages are read from the file) fails; the run is thrown away and made again under
// the lock, which reads the row. The thrown-away run's failure is no fault of the database and
// logs nothing. A lookup over damaged files fails in every run and is logged, as the damage.
TEST_F(TStatementReadLockTest, AThrownAwayRunsFailureIsNotLoggedWhereARealOneIs) {
  auto Session = LoggedInSession<TErrorKeepingSession>(u"Keeping");
  THeldPointLookup Held(*Session, OpenDatabase(*Session, u"d"));
  TStatement& Point = Held.Point;
  TNOXTableManager& Accounts = *Held.Accounts;
  const String& RowsFile = Held.RowsFile;
  ASSERT_TRUE(Accounts.UnchangedSinceLockedCheck());
  // The run reads its pages from the files (accounts has no BLOB file).
  const auto EmptyCaches = [&] {
    Accounts.GetRowsetManager()->FreeBuffers(false);
    Accounts.GetIndexManager()->FreeBuffers(false);
  };
  Session->Hook = [&] {
    EmptyCaches();
    TNOXFileChangeScope Writer(RowsFile, false);
  };
  Point->ParamValues()[0].SetAsInteger(4);
  using TRows = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(FirstRowOf(*Point), (TRows{{kStartAmount}}));
  EXPECT_FALSE(Session->Hook) << "the run took the lock instead of marking the table";
  EXPECT_EQ(Session->Errors, std::vector<String>{}) << "the thrown-away run's failure was logged";
  Held.Open.reset();
  EmptyCaches();
  ExpectReadFailsWhileCut(u"accounts", [&] { FirstRowOf(*Point); });
  ASSERT_FALSE(Session->Errors.empty()) << "the damaged file's failure was not logged";
  for (const String& Error : Session->Errors) EXPECT_NE(Error.find(u"Error reading"), String::npos) << ToUtf8(Error);
}

// INSERT ... SELECT reads the state its rows go into: the target is held for the insert before the
// query runs. Another session's insert of the next key, begun while the query builds its result
// (MAX of the keys), waits for the statement instead of committing that key between the query and
// the insert, which would then fail on a key it read as free.
TEST_F(TStatementReadLockTest, AnInsertsQueryReadsTheTargetAsItsRowsFindIt) {
  auto Session = LoggedInSession<THookedSession>(u"Hooked");
  TNOXLocalDatabaseManager& Hooked = OpenDatabase(*Session, u"d");
  TStatement Point = Prepare(Hooked, u"SELECT amount FROM accounts WHERE id = 3");
  std::unique_ptr<TNOXCursor> Open(Point->Execute());
  TNOXBaseTable& Accounts = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(*Open).TableManager()).BaseTable();
  Open.reset();
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  std::future<String> Write;
  Session->Marked = [&] { return Accounts.IsLocked(lsReadLocked) || Accounts.IsLocked(lsTransactionLocked); };
  Session->Hook = [&] {
    Write = std::async(std::launch::async, [&] {
      return RunSqlScriptStatement(Writer, u"INSERT INTO accounts (id, amount) VALUES (" +
                                               IntegerToStr(kAccounts + 1) + u", 7)");
    });
    Write.wait_for(std::chrono::milliseconds(300));
  };
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(Hooked, u"INSERT INTO accounts (id, amount) SELECT MAX(id) + 1, 5 FROM accounts")),
            "affected 1");
  ASSERT_TRUE(Write.valid()) << "no cursor was made while the query read the target";
  EXPECT_EQ(ToUtf8(Write.get()).rfind("error ", 0), 0u) << "the writer's key went in first";
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT id, amount FROM accounts WHERE id > 20")),
            "rows\n21|5");
}

// A statement that writes one table and reads another holds no table it reads while it waits for
// the one it writes: another session's transaction that holds the target and then commits (its
// commit waits for every reader of the database) goes through, and the statement then runs after
// that commit. Holding the read lock while waiting for the target's transaction lock, the two
// waited on each other until one ran out of lock retries.
TEST_F(TStatementReadLockTest, AWriterFromAnotherTableWaitsForItsTargetHoldingNoSource) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 5)");
  auto Session = LoggedInSession<TStoppableSession>(u"Stoppable");
  TNOXLocalDatabaseManager& Statement = OpenDatabase(*Session, u"d");
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  struct TCase {
    const char16_t* Sql;
    const char* Rows;
  };
  const TCase Cases[] = {
      {u"INSERT INTO accounts (id, amount) SELECT id + 100, amount FROM bonus", "rows\n50|7\n101|5"},
      {u"UPDATE accounts SET amount = (SELECT amount + 1 FROM bonus WHERE id = 1) WHERE id > 20",
       "rows\n50|6\n101|6"},
      {u"DELETE FROM accounts WHERE id IN (SELECT id + 100 FROM bonus)", "rows\n50|7"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Sql));
    Writer.StartTransaction({}, -1);
    RunOnce(Writer, u"INSERT INTO accounts (id, amount) VALUES (50, 7)");
    std::future<String> Run = std::async(std::launch::async, [&] { return RunSqlScriptStatement(Statement, Case.Sql); });
    ASSERT_EQ(Run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the statement did not wait for the transaction's table";
    std::future<void> Commit = std::async(std::launch::async, [&] { Writer.Commit(false, false); });
    const bool Committed = Commit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Ends a deadlock: the statement's waits give up.
    if (!Committed) Session->Stop = true;
    EXPECT_TRUE(Committed) << "the commit and the statement waited for each other";
    EXPECT_NO_THROW(Commit.get());
    EXPECT_EQ(ToUtf8(Run.get()).rfind("affected ", 0), 0u);
    Session->Stop = false;
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT id, amount FROM accounts WHERE id > 20")), Case.Rows);
    RunOnce(*Database, u"DELETE FROM accounts WHERE id = 50");
  }
}

// An INSERT ... SELECT that fails (in its query's filter, in a select item while its rows go in,
// with its source the target itself or another table, inside a transaction and outside) leaves no
// lock behind: another session then writes the target and the source at once.
TEST_F(TStatementReadLockTest, AFailedInsertFromAQueryLeavesNoLockBehind) {
  RunOnce(*Database, u"CREATE TABLE bonus (id INTEGER PRIMARY KEY, amount INTEGER)");
  RunOnce(*Database, u"INSERT INTO bonus (id, amount) VALUES (1, 5), (2, 6)");
  auto WriterSession = OtherAdminSession();
  TNOXLocalDatabaseManager& Writer = OpenDatabase(*WriterSession, u"d");
  const char16_t* Failing[] = {
      u"INSERT INTO accounts (id, amount) SELECT id + 100, amount FROM bonus "
      u"WHERE CAST(CAST(amount AS VARCHAR(5)) || 'x' AS INTEGER) > 0",
      u"INSERT INTO accounts (id, amount) SELECT id + 100, CAST(CAST(amount AS VARCHAR(5)) || 'x' AS INTEGER) FROM bonus",
      u"INSERT INTO accounts (id, amount) SELECT id + 100, CAST(CAST(amount AS VARCHAR(5)) || 'x' AS INTEGER) "
      u"FROM accounts",
      u"INSERT INTO accounts (id, amount) SELECT id, amount FROM bonus",
  };
  int32_t Key = 200;
  for (bool InTransaction : {false, true}) {
    for (const char16_t* Sql : Failing) {
      SCOPED_TRACE(ToUtf8(Sql));
      if (InTransaction) Database->StartTransaction({}, -1);
      EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, Sql)).rfind("error ", 0), 0u);
      if (InTransaction) Database->Rollback();
      ++Key;
      ExpectWriteRuns(Writer, u"INSERT INTO accounts (id, amount) VALUES (" + IntegerToStr(Key) + u", 1)");
      ExpectWriteRuns(Writer, u"UPDATE bonus SET amount = amount + 1");
    }
  }
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM accounts WHERE id > 20")), "rows\n8");
}

// Two statements each writing the table the other reads, each over more rows than a batch holds:
// the tables a and b (id, v), and the second statement started while the first one is writing its
// rows, in another session or in another process.
// Whether Outcome is a statement's success (of 300 rows) as given in this process ("affected
// 300") or by a worker ("done").
bool UpdatedAll(const std::string& Outcome) { return Outcome == "affected 300" || Outcome == "done"; }

class TEachOthersTargetTest : public TStatementReadLockTest {
protected:
  static constexpr int32_t kRows = 300;  // about five batches of tables with a small row cache

  void SetUp() override {
    TStatementReadLockTest::SetUp();
    for (const char16_t* Table : {u"a", u"b"}) {
      RunOnce(*Database, u"CREATE TABLE " + String(Table) + u" (id INTEGER PRIMARY KEY, v INTEGER) MAX ROW BUFFER SIZE 1");
      RunOnce(*Database, u"INSERT INTO " + String(Table) + u" (id, v) SELECT id, amount FROM accounts");
      for (int32_t Rows = kAccounts; Rows < kRows; Rows *= 2)
        RunOnce(*Database, u"INSERT INTO " + String(Table) + u" (id, v) SELECT id + " + IntegerToStr(Rows) + u", v FROM " +
                               String(Table) + u" WHERE id <= " + IntegerToStr(kRows - Rows));
    }
    ASSERT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM a")), "rows\n300");
    Session = LoggedInSession<TStoppableSession>(u"Stoppable");
    First = &OpenDatabase(*Session, u"d");
    OtherSession = LoggedInSession<TStoppableSession>(u"Other");
    Other = &OpenDatabase(*OtherSession, u"d");
  }

  // What the crossed UPDATEs gave: each reads the other's target in a sub-query.
  struct TCrossedUpdates {
    std::string FirstGave, SecondGave;
    bool FirstDone, SecondDone;
  };

  // Runs UPDATE b (reading a) against UPDATE a (reading b) through MeetHalfWay; expects exactly one
  // to finish.
  TCrossedUpdates CrossUpdates(bool InProcess) {
    const auto [FirstGave, SecondGave] =
        MeetHalfWay("UPDATE b SET v = v + 1 WHERE id IN (SELECT id FROM a WHERE v > 0)",
                    "UPDATE a SET v = v + 2 WHERE id IN (SELECT id FROM b WHERE v > 0)", InProcess);
    const TCrossedUpdates Outcome{FirstGave, SecondGave, UpdatedAll(FirstGave), UpdatedAll(SecondGave)};
    EXPECT_NE(Outcome.FirstDone, Outcome.SecondDone) << "exactly one finishes: " << FirstGave << " / " << SecondGave;
    return Outcome;
  }

  // Runs FirstSql in Session and, from its second progress report (as its rows go in), SecondSql in
  // OtherSession (InProcess) or in a worker process; answers what each gave (a worker: "done", the
  // lock error "error 300", else "failed <exit code>"). When the first has not ended after Patience,
  // both sessions are stopped and "waited: " comes before its outcome.
  std::pair<std::string, std::string> MeetHalfWay(const char* FirstSql, const char* SecondSql, bool InProcess,
                                                  std::chrono::seconds Patience = std::chrono::seconds(60)) {
    std::future<String> Second;
    pid_t Worker = 0;
    int WorkerCode = -1;
    const auto SecondDone = [&] {
      if (InProcess) return Second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      int Status = 0;
      if (WorkerCode == -1 && waitpid(Worker, &Status, WNOHANG) == Worker) WorkerCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 99;
      return WorkerCode != -1;
    };
    int Pipe[2];
    if (pipe(Pipe) != 0) return {"no pipe", ""};
    int32_t Reports = 0;
    Session->SetProgressInterval(0);
    Session->OnProgress = [&](int32_t, bool& Continue) {
      Continue = true;
      // The first report comes as progress starts; the next ones as the rows go in.
      if (++Reports != 2) return;
      if (InProcess) {
        Second = std::async(std::launch::async, [&] { return RunSqlScriptStatement(*Other, FromUtf8(SecondSql)); });
      } else {
        setenv(kWorkerStatement, SecondSql, 1);
        Worker = StartWorker("statement", Pipe);
        unsetenv(kWorkerStatement);
      }
      AWriterIsAnnounced(*Database, SecondDone);
    };
    std::future<String> Run = std::async(std::launch::async, [&] { return RunSqlScriptStatement(*First, FromUtf8(FirstSql)); });
    const bool Finished = Run.wait_for(Patience) == std::future_status::ready;
    // Ends a deadlock: the waits of this process's statements give up.
    if (!Finished) Session->Stop = OtherSession->Stop = true;
    std::pair<std::string, std::string> Outcomes{(Finished ? "" : "waited: ") + ToUtf8(Run.get()), ""};
    if (InProcess) {
      Outcomes.second = ToUtf8(Second.get());
    } else {
      while (!SecondDone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Outcomes.second = WorkerCode == 0 ? "done" : WorkerCode == 5 ? "error 300" : "failed " + std::to_string(WorkerCode);
    }
    close(Pipe[0]);
    close(Pipe[1]);
    Session->OnProgress = nullptr;
    Session->Stop = OtherSession->Stop = false;
    return Outcomes;
  }

  std::unique_ptr<TStoppableSession> Session;
  std::unique_ptr<TStoppableSession> OtherSession;
  TNOXLocalDatabaseManager* First = nullptr;
  TNOXLocalDatabaseManager* Other = nullptr;
};

// Two INSERT ... SELECT the other way round (one from a into b, one from b into a) both finish with
// the rows of the state they read. Each held the table it read while its batch flushes waited for
// the target's readers, so each waited for the other until one ran out of lock retries.
TEST_F(TEachOthersTargetTest, TwoInsertsFromEachOthersTargetBothFinish) {
  for (bool InProcess : {true, false}) {
    SCOPED_TRACE(InProcess ? "another session" : "another process");
    const auto [FirstGave, SecondGave] = MeetHalfWay("INSERT INTO b (id, v) SELECT id + 1000, v FROM a",
                                                     "INSERT INTO a (id, v) SELECT id + 1000, v FROM b", InProcess);
    EXPECT_EQ(FirstGave, "affected 300");
    EXPECT_EQ(SecondGave, InProcess ? "affected 300" : "done");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*), MIN(id), MAX(id) FROM a WHERE id > 1000")),
              "rows\n300|1001|1300");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*), MIN(id), MAX(id) FROM b WHERE id > 1000")),
              "rows\n300|1001|1300");
    RunOnce(*Database, u"DELETE FROM a WHERE id > 1000");
    RunOnce(*Database, u"DELETE FROM b WHERE id > 1000");
  }
}

// Each table of Tables (name, the amount its statement added, whether that statement finished) holds
// every row changed or none, and every session of Writers writes it (no lock left behind).
void ExpectWholeAndFree(TNOXLocalDatabaseManager& Database, const std::vector<TNOXLocalDatabaseManager*>& Writers,
                        const std::vector<std::tuple<const char16_t*, int64_t, bool>>& Tables) {
  for (const auto& [Table, Added, Done] : Tables) {
    const std::string V = std::to_string(kStartAmount + (Done ? Added : 0));
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(Database, u"SELECT COUNT(*), MIN(v), MAX(v) FROM " + String(Table))),
              "rows\n300|" + V + "|" + V)
        << ToUtf8(Table);
  }
  for (TNOXLocalDatabaseManager* Writer : Writers)
    for (const auto& [Table, Added, Done] : Tables)
      EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Writer, u"UPDATE " + String(Table) + u" SET v = " + IntegerToStr(kStartAmount))),
                "affected 300");
}

// UPDATE a with a sub-query on b meets UPDATE b with a sub-query on a. Each holds the table its
// sub-query reads to its last row, so that every row's sub-query sees one state, and its batch's
// flushes wait for its target's readers: the two wait for each other. The wait is found within a
// moment (a write lock's retries took over three minutes): one statement ends with the lock error,
// its changes undone, the other finishes, and no lock is left behind.
TEST_F(TEachOthersTargetTest, TwoUpdatesReadingEachOthersTargetEndWithOneLockError) {
  for (bool InProcess : {true, false}) {
    SCOPED_TRACE(InProcess ? "another session" : "another process");
    const auto [FirstGave, SecondGave, FirstDone, SecondDone] = CrossUpdates(InProcess);
    EXPECT_EQ((FirstDone ? SecondGave : FirstGave).rfind("error 300", 0), 0u) << FirstGave << " / " << SecondGave;
    ExpectWholeAndFree(*Database, {Database, First, Other}, {{u"b", 1, FirstDone}, {u"a", 2, SecondDone}});
  }
}

// The same cycle with an AFTER UPDATE trigger on each target that logs every changed row in a
// table of its own: the loser's trigger rows go with its changes, the winner's all stay.
TEST_F(TEachOthersTargetTest, TheLosersTriggerWritesAreUndoneWithItsRows) {
  for (const char16_t* Table : {u"a", u"b"}) {
    RunOnce(*Database, u"CREATE TABLE l" + String(Table) + u" (id INTEGER)");
    RunOnce(*Database, u"CREATE TRIGGER t" + String(Table) + u" AFTER UPDATE ON " + String(Table) +
                           u" BEGIN DECLARE s STATEMENT; PREPARE s FROM 'INSERT INTO l" + String(Table) +
                           u" (id) VALUES (?)'; EXECUTE s USING NewRow.id; END");
  }
  for (bool InProcess : {true, false}) {
    SCOPED_TRACE(InProcess ? "another session" : "another process");
    const auto [FirstGave, SecondGave, FirstDone, SecondDone] = CrossUpdates(InProcess);
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM lb")), FirstDone ? "rows\n300" : "rows\n0");
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM la")), SecondDone ? "rows\n300" : "rows\n0");
    ExpectWholeAndFree(*Database, {Database}, {{u"b", 1, FirstDone}, {u"a", 2, SecondDone}});
    RunOnce(*Database, u"DELETE FROM la");
    RunOnce(*Database, u"DELETE FROM lb");
  }
}

// Three statements in a cycle: UPDATE b reading a, UPDATE c reading b, UPDATE a reading c, each
// started while the one before writes its rows, and the first writing on only once the other two
// wait. The cycle is found: one ends with the lock error, the other two finish.
TEST_F(TEachOthersTargetTest, ThreeUpdatesInACycleEndWithOneLockError) {
  RunOnce(*Database, u"CREATE TABLE c (id INTEGER PRIMARY KEY, v INTEGER) MAX ROW BUFFER SIZE 1");
  RunOnce(*Database, u"INSERT INTO c (id, v) SELECT id, v FROM a");
  auto ThirdSession = LoggedInSession<TStoppableSession>(u"Third");
  TNOXLocalDatabaseManager& Third = OpenDatabase(*ThirdSession, u"d");
  std::future<String> Second;
  std::future<String> Last;
  int32_t FirstReports = 0;
  int32_t SecondReports = 0;
  const auto Ended = [](std::future<String>& Run) {
    return Run.valid() && Run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  OtherSession->SetProgressInterval(0);
  OtherSession->OnProgress = [&](int32_t, bool& Continue) {
    Continue = true;
    if (++SecondReports != 2) return;
    Last = std::async(std::launch::async, [&] {
      return RunSqlScriptStatement(Third, u"UPDATE a SET v = v + 4 WHERE id IN (SELECT id FROM c WHERE v > 0)");
    });
    AWriterIsAnnounced(*Database, [&] { return Ended(Last); });
  };
  Session->SetProgressInterval(0);
  Session->OnProgress = [&](int32_t, bool& Continue) {
    Continue = true;
    if (++FirstReports != 2) return;
    Second = std::async(std::launch::async, [&] {
      return RunSqlScriptStatement(*Other, u"UPDATE c SET v = v + 2 WHERE id IN (SELECT id FROM b WHERE v > 0)");
    });
    for (int32_t I = 0; I < 6000 && WaitingWriters(*Database) < 2 && !Ended(Second); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::future<String> Run = std::async(std::launch::async, [&] {
    return RunSqlScriptStatement(*First, u"UPDATE b SET v = v + 1 WHERE id IN (SELECT id FROM a WHERE v > 0)");
  });
  const bool Finished = Run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Ends a deadlock: the waits of the three statements give up.
  if (!Finished) Session->Stop = OtherSession->Stop = ThirdSession->Stop = true;
  const std::string Gave[] = {ToUtf8(Run.get()), ToUtf8(Second.get()), ToUtf8(Last.get())};
  Session->OnProgress = OtherSession->OnProgress = nullptr;
  Session->Stop = OtherSession->Stop = ThirdSession->Stop = false;
  EXPECT_TRUE(Finished) << "the cycle was not found";
  const bool Done[] = {UpdatedAll(Gave[0]), UpdatedAll(Gave[1]), UpdatedAll(Gave[2])};
  EXPECT_EQ(Done[0] + Done[1] + Done[2], 2) << Gave[0] << " / " << Gave[1] << " / " << Gave[2];
  for (int32_t I = 0; I < 3; ++I) {
    if (!Done[I]) {
      EXPECT_EQ(Gave[I].rfind("error 300", 0), 0u) << Gave[I];
    }
  }
  ExpectWholeAndFree(*Database, {Database, First, Other, &Third},
                     {{u"b", 1, Done[0]}, {u"c", 2, Done[1]}, {u"a", 4, Done[2]}});
}

// A live result's run without read locks that meets a writer is thrown away with its cursor: the
// run made again under the lock builds a cursor of its own instead of taking back the thrown-away
// one (as a cursor kept for the next run), and reads the row as committed.
TEST_F(TStatementReadLockTest, AThrownAwayRunsCursorIsNotKeptForTheRunMadeAgain) {
  auto Session = LoggedInSession<THookedSession>(u"Hooked");
  THeldPointLookup Held(*Session, OpenDatabase(*Session, u"d"));
  TStatement& Point = Held.Point;
  const String& RowsFile = Held.RowsFile;
  ASSERT_TRUE(Held.Accounts->UnchangedSinceLockedCheck());
  Session->Hook = [&] { TNOXFileChangeScope Writer(RowsFile, false); };
  Point->ParamValues()[0].SetAsInteger(4);
  using TRows = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(FirstRowOf(*Point), (TRows{{kStartAmount}}));
  EXPECT_FALSE(Session->Hook) << "the run took the lock instead of marking the table";
  EXPECT_GE(Session->MarkedCalls, 2) << "the run made again took the thrown-away run's cursor back";
}

// A prepared point lookup run again while nothing was written since its last run takes no read
// lock: it reads the committed row at once while another session holds the table's write lock (as
// a writer does through its flush), where a statement that needs the lock gives up (its session
// being stopped, so that it does not wait). Once another process's commit has moved the table's
// files, the next run takes the lock again and reads that commit.
TEST_F(TStatementReadLockTest, APointLookupRunAgainOverUnchangedFilesTakesNoReadLock) {
  auto Session = LoggedInSession<TStoppableSession>(u"Stoppable");
  TNOXLocalDatabaseManager& Stoppable = OpenDatabase(*Session, u"d");
  TStatement Point = Prepare(Stoppable, u"SELECT amount FROM accounts WHERE id = ?");
  TStatement Sum = Prepare(Stoppable, u"SELECT SUM(amount) FROM accounts");
  Point->ParamValues()[0].SetAsInteger(2);
  using TRows = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(FirstRowOf(*Point), (TRows{{kStartAmount}}));
  // Runs Read while this test's session holds the write lock of accounts and the reader is stopped;
  // the error code it ended with, 0 for none.
  auto WhileWriteLocked = [&](const std::function<void()>& Read) {
    TNOXCursor& Holder = OpenTable(*Database, u"accounts");
    TNOXVirtualTableManager& Held = *dynamic_cast<TNOXLocalCursor&>(Holder).TableManager();
    EXPECT_TRUE(Held.LockObject(ltTransaction));
    EXPECT_TRUE(Held.LockObject(ltWrite));
    Session->Stop = true;
    int32_t Code = 0;
    try {
      Read();
    } catch (const ENOXException& E) {
      Code = E.ErrorCode();
    }
    Session->Stop = false;
    Held.UnlockObject(ltWrite);
    Held.UnlockObject(ltTransaction);
    CloseTable(*Database, Holder);
    return Code;
  };
  EXPECT_EQ(WhileWriteLocked([&] { EXPECT_EQ(FirstRowOf(*Point), (TRows{{kStartAmount}})); }), 0);
  EXPECT_EQ(WhileWriteLocked([&] { ResultOf(*Sum); }), ErrLock);
  EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 3 WHERE id = 2"), 0);
  EXPECT_EQ(WhileWriteLocked([&] { FirstRowOf(*Point); }), ErrLock);
  EXPECT_EQ(FirstRowOf(*Point), (TRows{{3}}));
  EXPECT_EQ(WhileWriteLocked([&] { EXPECT_EQ(FirstRowOf(*Point), (TRows{{3}})); }), 0);
}

// The read marks of a statement that takes no locks hold no writer out, and its run counts only
// while no writer has begun since its start: another process's commit made under the marks makes
// ReadOneState false (the run is made again under the locks), and the next scope takes the lock,
// whose check makes the table unchanged again for the scope after it.
TEST_F(TStatementReadLockTest, ReadMarksHoldNoWriterOutAndAWriteUnderThemVoidsTheRun) {
  TNOXCursor& Open = OpenTable(*Database, u"accounts");
  auto& Accounts = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(Open).TableManager());
  const std::vector<TNOXVirtualTableManager*> Sources{&Accounts};
  { TNOXStatementReadLocks Locked(Sources); }
  ASSERT_TRUE(Accounts.UnchangedSinceLockedCheck());
  {
    TNOXStatementReadLocks Marked(Sources, nullptr, true);
    EXPECT_TRUE(Accounts.BaseTable().IsLocked(lsReadLocked));
    EXPECT_TRUE(Marked.ReadOneState());
    EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 4 WHERE id = 5"), 0);
    EXPECT_FALSE(Marked.ReadOneState());
  }
  EXPECT_FALSE(Accounts.BaseTable().IsLocked(lsReadLocked));
  EXPECT_FALSE(Accounts.UnchangedSinceLockedCheck());
  { TNOXStatementReadLocks Relocked(Sources, nullptr, true); }
  EXPECT_TRUE(Accounts.UnchangedSinceLockedCheck());
  CloseTable(*Database, Open);
}

// A run without locks that met another process's commit empties, before it is made again, the
// caches of the files that commit wrote and keeps the others': an UPDATE of an amount writes the
// rows file only, so the index pages stay cached; an UPDATE of a key writes the index as well, and
// its pages go. The reads under the lock then see each commit.
TEST_F(TStatementReadLockTest, AThrownAwayRunEmptiesOnlyTheCachesOfTheFilesTheCommitWrote) {
  TNOXCursor& Open = OpenTable(*Database, u"accounts");
  auto& Accounts = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(Open).TableManager());
  const std::vector<TNOXVirtualTableManager*> Sources{&Accounts};
  const TNOXTableFileManager& Index = *Accounts.GetIndexManager();
  // The rows under the lock (which reads the index pages into the cache), then Sql committed in
  // another process under a mark: the run is thrown away.
  const auto CommitUnderMark = [&](const char* Sql) {
    {
      TNOXStatementReadLocks Locked(Sources);
      ResultRows(Open);
    }
    ASSERT_GT(Index.BufferCount(), 0);
    TNOXStatementReadLocks Marked(Sources, nullptr, true);
    EXPECT_EQ(InOtherProcess(Sql), 0);
    EXPECT_FALSE(Marked.ReadOneState());
  };
  // The amount the rows under the lock give account Id, -1 without it.
  const auto AmountOf = [&](int64_t Id) {
    TNOXStatementReadLocks Locked(Sources);
    for (const std::vector<int64_t>& Row : ResultRows(Open))
      if (Row[0] == Id) return Row[1];
    return int64_t(-1);
  };
  CommitUnderMark("UPDATE accounts SET amount = 77 WHERE id = 3");
  EXPECT_GT(Index.BufferCount(), 0) << "the index pages no writer touched were dropped";
  EXPECT_EQ(AmountOf(3), 77);
  CommitUnderMark("UPDATE accounts SET id = 1000 WHERE id = 3");
  EXPECT_EQ(Index.BufferCount(), 0) << "the index pages the commit wrote stayed cached";
  EXPECT_EQ(AmountOf(3), -1);
  EXPECT_EQ(AmountOf(1000), 77);
  CloseTable(*Database, Open);
}

// Prepared point lookups in two other processes and another session of this one, run back to back,
// neither starve a writer (each of its UPDATEs waits for the read locks of the runs that take
// them, and runs meanwhile) nor read anything but its commits in order; each reader's next lookup
// after the last commit reads it.
TEST_F(TStatementReadLockTest, PointLookupsLoopingAroundAWritersCommitsReadEachCommitInOrder) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  std::vector<pid_t> Readers;
  for (int I = 0; I < 2; ++I) Readers.push_back(StartWorker("lookup reader", Pipe));
  auto ReaderSession = OtherAdminSession();
  TAccountsSession Near(OpenDatabase(*ReaderSession, u"d"));
  std::atomic<bool> Bumped{false};
  std::future<int32_t> Looping =
      std::async(std::launch::async, [&] { return Near.LookUpBumped([&] { return Bumped.load(); }); });
  // The reader processes are looking up by then, on a machine that is not overloaded.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::future<void> Bumps = std::async(std::launch::async, [&] {
    for (int32_t I = 0; I < kBumps; ++I) RunOnce(*Database, u"UPDATE accounts SET amount = amount + 7 WHERE id = 1");
  });
  EXPECT_EQ(Bumps.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the writer was starved";
  EXPECT_NO_THROW(Bumps.get());
  Bumped = true;
  EXPECT_EQ(Looping.get(), 0);
  EXPECT_EQ(Near.LookUp(1), kStartAmount + kBump * kBumps);
  close(Pipe[1]);
  for (pid_t Reader : Readers) EXPECT_EQ(ExitCode(Reader), 0);
  close(Pipe[0]);
}

// Replaces the first 4 bytes of File that hold From (as the file stores a 32-bit integer) with
// To; whether they were found.
bool ReplaceStoredInteger(const std::string& File, int32_t From, int32_t To) {
  std::fstream Stream(File, std::ios::in | std::ios::out | std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  const size_t At = Bytes.find(std::string(reinterpret_cast<const char*>(&From), sizeof From));
  if (At == std::string::npos) return false;
  Stream.clear();
  Stream.seekp(std::streamoff(At));
  Stream.write(reinterpret_cast<const char*>(&To), sizeof To);
  Stream.flush();
  return bool(Stream);
}

// A run without locks that reads a row while a writer writes its page fails and is thrown away; the writer
// then dies and its journal puts the page back, header and update counter as they were. What the
// run read of the half-written page must not stay in the cache, where the check under the lock of
// the run made again (which finds the header unchanged) would leave it for every later run.
TEST_F(TStatementReadLockTest, WhatAThrownAwayRunReadOfAPageBeingWrittenIsNotReadAfterTheWritersRollback) {
  constexpr int32_t Committed = 123456789;
  constexpr int32_t HalfWritten = 987654321;
  RunOnce(*Database, u"UPDATE accounts SET amount = 123456789 WHERE id = 7");
  TNOXCursor& Open = OpenTable(*Database, u"accounts");
  auto& Accounts = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(Open).TableManager());
  const std::vector<TNOXVirtualTableManager*> Sources{&Accounts};
  const String RowsFile = Accounts.GetRowsetManager()->FullFileName();
  // The amount of account 7 as the open table reads it.
  auto Amount7 = [&] {
    for (const std::vector<int64_t>& Row : ResultRows(Open))
      if (Row[0] == 7) return Row[1];
    return int64_t(-1);
  };
  { TNOXStatementReadLocks Locked(Sources); }
  // The row's page is not cached (as in a table larger than its cache).
  Accounts.GetRowsetManager()->FreeBuffers(false);
  {
    TNOXStatementReadLocks Marked(Sources, nullptr, true);
    ASSERT_TRUE(Accounts.UnchangedSinceLockedCheck());
    TNOXFileChangeScope Writer(RowsFile, false);
    ASSERT_TRUE(ReplaceStoredInteger(ToUtf8(RowsFile), Committed, HalfWritten));
    // The read raises instead of handing out what it read: the statement runs again under the lock.
    EXPECT_THROW(Amount7(), ENOXException);
    EXPECT_FALSE(Marked.ReadOneState());
    // The dead writer's journal puts the committed bytes back.
    ASSERT_TRUE(ReplaceStoredInteger(ToUtf8(RowsFile), HalfWritten, Committed));
  }
  {
    TNOXStatementReadLocks Locked(Sources);
    EXPECT_EQ(Amount7(), Committed);
  }
  CloseTable(*Database, Open);
}


// An ordered static result read back row by row keeps the rows of its build while its source
// changes: another process's commit, another session's and this session's own, made half way
// through a forward read; the rest forward, then back to the first row, give the build's rows, its
// row count and a bookmark taken before the changes; a refresh then gives every change.
TEST_F(TStatementReadLockTest, AnOrderedResultReadBackBothWaysKeepsItsBuildWhileItsSourceChanges) {
  TStatement Ordered = PrepareStatic(*Database, u"SELECT id, amount FROM accounts ORDER BY amount DESC, id");
  using TRows = std::vector<std::vector<int64_t>>;
  const TRows Built = ResultOf(*Ordered);
  ASSERT_EQ(Built.size(), size_t(kAccounts));
  std::unique_ptr<TNOXCursor> Cursor(Ordered->Execute());
  const int32_t Total = Cursor->GetTotalRowCount();
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  const std::vector<int32_t> Visible = VisibleColumns(*Cursor);
  const auto Current = [&] { return CurrentValues(*Cursor, *Row, Visible); };
  TRows Forward;
  Cursor->First();
  for (size_t I = 0; I < Built.size() / 2; ++I, Cursor->Next()) Forward.push_back(Current());
  TNOXContainedBookmarkValues Bookmark(Cursor.get());
  Bookmark.Assign(Row->BookmarkValues());
  const std::vector<int64_t> Marked = Forward.back();
  EXPECT_EQ(InOtherProcess("UPDATE accounts SET amount = 1 WHERE id = 2"), 0);
  {
    TWorkerSession Other(ToUtf8(FolderPath()).c_str());
    RunOnce(Other.Database(), u"UPDATE accounts SET amount = 2 WHERE id = 3");
  }
  RunOnce(*Database, u"UPDATE accounts SET amount = 3 WHERE id = 4");
  for (; !Cursor->GetEoF(); Cursor->Next()) Forward.push_back(Current());
  EXPECT_EQ(Forward, Built);
  TRows Backward;
  for (Cursor->Last(); !Cursor->GetBoF(); Cursor->Prior()) Backward.push_back(Current());
  EXPECT_TRUE(std::equal(Backward.rbegin(), Backward.rend(), Built.begin(), Built.end()));
  EXPECT_EQ(Cursor->GetTotalRowCount(), Total);
  ASSERT_TRUE(Cursor->SetToBookmark(Bookmark));
  EXPECT_EQ(Current(), Marked);
  Cursor->Refresh();
  TRows Refreshed;
  for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) Refreshed.push_back(Current());
  ASSERT_EQ(Refreshed.size(), size_t(kAccounts));
  EXPECT_EQ(Refreshed[Refreshed.size() - 3], (std::vector<int64_t>{4, 3}));
  EXPECT_EQ(Refreshed[Refreshed.size() - 2], (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(Refreshed.back(), (std::vector<int64_t>{2, 1}));
}

// Runs without locks over an encrypted table with a secondary index are thrown away by another
// process's commit made while they read (an amount: the rows file alone; a key moved: the index
// too; a row deleted; a row inserted under a key already there): each run made again under the
// lock, and the lockless runs after it, read what a session opened after the commit reads, by key
// and whole in key order (an ordered result built without locks).
TEST_F(TStatementReadLockTest, RunsThrownAwayOverAnEncryptedTableReadTheCommitThatVoidedThem) {
  RunOnce(*Database, u"CREATE TABLE sealed (id INTEGER PRIMARY KEY, k INTEGER, amount INTEGER) ENCRYPTED");
  RunOnce(*Database, u"CREATE INDEX sealed_k ON sealed (k)");
  RunOnce(*Database, u"INSERT INTO sealed (id, k, amount) SELECT id, id * 10, amount + id FROM accounts");
  TNOXCursor& Open = OpenTable(*Database, u"sealed");
  auto& Sealed = dynamic_cast<TNOXTableManager&>(*dynamic_cast<TNOXLocalCursor&>(Open).TableManager());
  const std::vector<TNOXVirtualTableManager*> Sources{&Sealed};
  using TRows = std::vector<std::vector<int64_t>>;
  // Lookups of keys 30 and 70 and the whole table in key order, as Db reads them.
  const auto Read = [](TNOXLocalDatabaseManager& Db) {
    TStatement ByKey = Prepare(Db, u"SELECT id, amount FROM sealed WHERE k = ?");
    TStatement Ordered = PrepareStatic(Db, u"SELECT id, k, amount FROM sealed ORDER BY k DESC, id");
    std::vector<TRows> Seen;
    for (const int32_t Key : {30, 70}) {
      ByKey->ParamValues()[0].SetAsInteger(Key);
      Seen.push_back(ResultOf(*ByKey));
    }
    Seen.push_back(ResultOf(*Ordered));
    return Seen;
  };
  for (const char* Commit : {"UPDATE sealed SET amount = 5 WHERE id = 3", "UPDATE sealed SET k = 70 WHERE id = 3",
                             "DELETE FROM sealed WHERE id = 7",
                             "INSERT INTO sealed (id, k, amount) VALUES (1000, 30, 1)"}) {
    SCOPED_TRACE(Commit);
    { TNOXStatementReadLocks Locked(Sources); Read(*Database); }
    {
      TNOXStatementReadLocks Marked(Sources, nullptr, true);
      ASSERT_TRUE(Sealed.UnchangedSinceLockedCheck());
      Read(*Database);
      EXPECT_EQ(InOtherProcess(Commit), 0);
      // The run reads on after the commit as far as it gets.
      try {
        Read(*Database);
      } catch (const ENOXException&) {
      }
      EXPECT_FALSE(Marked.ReadOneState());
    }
    std::vector<TRows> Committed;
    {
      TWorkerSession Fresh(ToUtf8(FolderPath()).c_str());
      Committed = Read(Fresh.Database());
    }
    {
      TNOXStatementReadLocks Locked(Sources);
      EXPECT_EQ(Read(*Database), Committed);
    }
    TNOXStatementReadLocks Marked(Sources, nullptr, true);
    EXPECT_EQ(Read(*Database), Committed);
    EXPECT_TRUE(Marked.ReadOneState());
  }
  CloseTable(*Database, Open);
}

}  // namespace
}  // namespace nox::test
