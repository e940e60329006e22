// Crash test of the rollback journal: a child process commits over three tables in a loop and is
// killed at random points; after each kill the tables open without repair and hold exactly the
// rows of the commits the child reported, or of one commit more (it ended but was not reported).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "journal_fixtures.h"

namespace nox::test {
namespace {

constexpr int32_t TableCount = 3;
const char16_t* const TableNames[TableCount] = {u"Orders", u"Lines", u"Stock"};

// The numbers the tables hold after commits 1..Commits: commit k appends k and, when k is a
// multiple of 4, deletes k - 3 (so later commits overwrite freed slots and buffers on disk).
std::multiset<int32_t> ExpectedAfter(int32_t Commits) {
  std::multiset<int32_t> Numbers;
  for (int32_t k = 1; k <= Commits; ++k) {
    Numbers.insert(k);
    if (k % 4 == 0) Numbers.erase(k - 3);
  }
  return Numbers;
}

// The child: goes on from the committed state; reports 0 once its tables are open, then each
// commit's number, through Report.
[[noreturn]] void CommitForever(const String& Folder, int Report) {
  try {
    TNOXOSFileManager Files(nullptr);
    TNOXRollbackJournal Journal(Files, Folder);
    std::vector<std::unique_ptr<TJournalTable>> Tables;
    std::vector<std::map<int32_t, int32_t>> RowOf(TableCount);  // number -> row number
    int32_t Last = 0;
    for (int32_t t = 0; t < TableCount; ++t) {
      Tables.push_back(std::make_unique<TJournalTable>(Files, TableNames[t], Folder));
      Tables[t]->Open(false, &Journal);
      bool Changes = false;
      TNOXRowsetNavigator& Walk = *Tables[t]->Navigator;
      for (bool More = Walk.First(Changes); More; More = Walk.Next(Changes)) {
        const int32_t Number = Walk.RowValues()[1].AsInteger();
        RowOf[t][Number] = Walk.Row().Number();
        Last = std::max(Last, Number);
      }
    }
    std::vector<TJournalTable*> All;
    for (auto& T : Tables) All.push_back(T.get());
    const int32_t Ready = 0;
    if (write(Report, &Ready, sizeof(Ready)) != sizeof(Ready)) _exit(4);
    for (int32_t k = Last + 1;; ++k) {
      for (int32_t t = 0; t < TableCount; ++t) {
        if (k % 4 == 0) {
          Tables[t]->Delete(RowOf[t][k - 3]);
          RowOf[t].erase(k - 3);
        }
        RowOf[t][k] = Tables[t]->Insert(k);
      }
      CommitTables(Journal, All, false);
      if (write(Report, &k, sizeof(k)) != sizeof(k)) _exit(4);
    }
  } catch (...) {
    _exit(3);
  }
}

TEST(JournalCrashTest, TablesKilledInTheMiddleOfCommitsHoldExactlyTheCommittedRows) {
  TTempFolder Folder;
  const String Path = FolderOf(Folder);
  {
    TNOXOSFileManager Files(nullptr);
    for (const char16_t* Name : TableNames) {
      TJournalTable T(Files, Name, Path);
      T.Open(true);
    }
  }
  std::mt19937 Random(20261213);
  int32_t Committed = 0;
  int32_t RolledBack = 0;
  for (int32_t Kill = 0; Kill < 20; ++Kill) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      close(Pipe[0]);
      CommitForever(Path, Pipe[1]);
    }
    close(Pipe[1]);
    // The kill lands a random time after the child's first commit of its life.
    int32_t Reported = Committed;
    int32_t Ready = -1;
    ASSERT_EQ(read(Pipe[0], &Ready, sizeof(Ready)), ssize_t(sizeof(Ready)));
    ASSERT_EQ(read(Pipe[0], &Reported, sizeof(Reported)), ssize_t(sizeof(Reported)));
    usleep(useconds_t(std::uniform_int_distribution<int>(0, 10000)(Random)));
    kill(Child, SIGKILL);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the child ended by itself with " << WEXITSTATUS(Status);
    for (int32_t k = 0; read(Pipe[0], &k, sizeof(k)) == sizeof(k);) Reported = k;
    close(Pipe[0]);

    TNOXOSFileManager Files(nullptr);
    RolledBack += TNOXRollbackJournal::RecoverFolder(Files, Path);
    std::vector<std::multiset<int32_t>> Held;
    for (const char16_t* Name : TableNames) {
      TJournalTable T(Files, Name, Path);
      ASSERT_EQ(ErrorCodeOf([&] { T.Open(false); }), 0) << "kill " << Kill;
      const std::vector<int32_t> Numbers = T.Numbers();
      Held.emplace_back(Numbers.begin(), Numbers.end());
    }
    for (int32_t t = 1; t < TableCount; ++t) ASSERT_EQ(Held[t], Held[0]) << "kill " << Kill;
    if (Held[0] == ExpectedAfter(Reported)) {
      Committed = Reported;
    } else {
      ASSERT_EQ(Held[0], ExpectedAfter(Reported + 1)) << "kill " << Kill << ", reported " << Reported;
      Committed = Reported + 1;
    }
  }
  // Every child committed, and kills met children in the middle of commits, not only between them.
  EXPECT_GE(Committed, 20);
  EXPECT_GT(RolledBack, 0);
}

}  // namespace
}  // namespace nox::test
