// Crash tests of the rollback journal: a child process commits over several tables in a loop (at
// the file level, and as database transactions through the table managers) and is killed at
// random points; after each kill the tables open without repair and hold exactly the rows of the
// commits the child reported, or of one commit more (it ended but was not reported).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "journal_fixtures.h"
#include "read_counting_files.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// Whether the thread sanitizer instruments this build.
#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
#else
constexpr bool UnderThreadSanitizer = false;
#endif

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

// Writes one report to the parent; a child that cannot ends.
void Reports(int Report, int32_t Value) {
  if (write(Report, &Value, sizeof(Value)) != sizeof(Value)) _exit(4);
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
    Reports(Report, 0);
    for (int32_t k = Last + 1;; ++k) {
      for (int32_t t = 0; t < TableCount; ++t) {
        if (k % 4 == 0) {
          Tables[t]->Delete(RowOf[t][k - 3]);
          RowOf[t].erase(k - 3);
        }
        RowOf[t][k] = Tables[t]->Insert(k);
      }
      CommitTables(Journal, All, false);
      Reports(Report, k);
    }
  } catch (...) {
    _exit(3);
  }
}

// Forks a child that runs Commit (reporting 0 once it is ready, then the number of each commit
// through the pipe it is given, and never returning), kills it a random time after its first
// commit and answers the last commit it reported; 0 when the child did not behave. Reported is
// the last commit before the child started.
int32_t KillAfterFirstCommit(std::mt19937& Random, int32_t Reported, const std::function<void(int)>& Commit) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return 0;
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    try {
      Commit(Pipe[1]);
    } catch (...) {
    }
    _exit(3);
  }
  close(Pipe[1]);
  int32_t Ready = -1;
  const bool Started = Child > 0 && read(Pipe[0], &Ready, sizeof(Ready)) == ssize_t(sizeof(Ready)) &&
                       read(Pipe[0], &Reported, sizeof(Reported)) == ssize_t(sizeof(Reported));
  usleep(useconds_t(std::uniform_int_distribution<int>(0, 10000)(Random)));
  int Status = 0;
  const bool Killed = Child > 0 && kill(Child, SIGKILL) == 0 && waitpid(Child, &Status, 0) == Child && WIFSIGNALED(Status);
  for (int32_t k = 0; read(Pipe[0], &k, sizeof(k)) == sizeof(k);) Reported = k;
  close(Pipe[0]);
  return Started && Killed ? Reported : 0;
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
    const int32_t Reported =
        KillAfterFirstCommit(Random, Committed, [&](int Report) { CommitForever(Path, Report); });
    ASSERT_GT(Reported, 0) << "kill " << Kill;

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

// A reader's check of files nobody wrote since its last check reads nothing; another writer's
// flush is seen at the next check.
TEST(ChangeRegionTest, AnUnchangedTableIsCheckedWithoutReadingItsFiles) {
  TTempFolder Folder;
  const String Path = FolderOf(Folder);
  TNOXOSFileManager WriterFiles(nullptr);
  TJournalTable Writer(WriterFiles, u"Orders", Path);
  Writer.Open(true);
  TReadCountingFileManager ReaderFiles;
  TJournalTable Reader(ReaderFiles, u"Orders", Path);
  Reader.Open(false);
  EXPECT_TRUE(Reader.Numbers().empty());
  const int32_t Reads = ReaderFiles.Reads;
  EXPECT_FALSE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(ReaderFiles.Reads, Reads);

  Writer.Insert(7);
  for (TNOXTableFileManager* File : Writer.Files()) File->FlushFile(false);
  EXPECT_TRUE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(Reader.Numbers(), std::vector<int32_t>{7});
}

// The region is made with the rights the folder's other files get (0666 less the umask), never
// more open; a file's sequence moves when the file is deleted and when a new one is renamed into
// place under its name, so a reader holding the old value never takes the new file for unchanged.
TEST(ChangeRegionTest, TheRegionHasTheTableFilesRightsAndReplacingAFileMovesItsSequence) {
  TTempFolder Folder;
  const String Path = FolderOf(Folder);
  const mode_t Mask = ::umask(027);
  TNOXOSFileManager WriterFiles(nullptr);
  TJournalTable Writer(WriterFiles, u"Orders", Path);
  Writer.Open(true);
  ::umask(Mask);
  struct stat Region {}, Rows {};
  ASSERT_EQ(::stat(ToOSPath(AddTrailingBackslash(Path) + u"Changes.NOXChg").c_str(), &Region), 0);
  ASSERT_EQ(::stat(ToOSPath(Writer.Owner.Rows().FullFileName()).c_str(), &Rows), 0);
  EXPECT_EQ(Region.st_mode & 07777, 0640u);
  EXPECT_EQ(Region.st_mode & 07777, Rows.st_mode & 07777);

  TNOXOSFileManager ReaderFiles(nullptr);
  TJournalTable Reader(ReaderFiles, u"Orders", Path);
  Reader.Open(false);
  const uint32_t Held = Reader.Owner.Rows().ChangeSequence();
  Writer.Owner.Rows().Close();
  Writer.Owner.Rows().Drop();
  const uint32_t Dropped = Reader.Owner.Rows().ChangeSequence();
  EXPECT_NE(Dropped, Held);
  EXPECT_EQ(Dropped % 2, 0u);
  TNOXOSFileManager RemakerFiles(nullptr);
  TJournalTable Remade(RemakerFiles, u"Orders", Path);
  Remade.Open(true);
  EXPECT_NE(Reader.Owner.Rows().ChangeSequence(), Dropped);
  EXPECT_EQ(Reader.Owner.Rows().ChangeSequence() % 2, 0u);
}

// A region file cut to nothing (a copy over the folder, a restore) under a reader and a writer that
// hold it mapped kills neither: both go on as if the folder had no region, reading headers, and
// see each other's writes and those of another process that opens the table afterwards.
TEST(ChangeRegionTest, ARegionCutUnderAReaderAndAWriterLeavesThemReadingHeaders) {
  // The sanitizer's own atomics touch the cut region: the bus error is raised inside them, where
  // the guard cannot recover it.
  if (UnderThreadSanitizer) GTEST_SKIP() << "the bus error guard cannot recover a fault inside the thread sanitizer";
  TTempFolder Folder;
  const String Path = FolderOf(Folder);
  TNOXOSFileManager WriterFiles(nullptr);
  TJournalTable Writer(WriterFiles, u"Orders", Path);
  Writer.Open(true);
  TNOXOSFileManager ReaderFiles(nullptr);
  TJournalTable Reader(ReaderFiles, u"Orders", Path);
  Reader.Open(false);
  // A writer looks for other writers' changes first, as one under the table's lock does.
  const auto Write = [](TJournalTable& Table, int32_t Number) {
    Table.Owner.CheckForChanges();
    Table.Insert(Number);
    for (TNOXTableFileManager* File : Table.Files()) File->FlushFile(false);
  };
  Write(Writer, 7);
  EXPECT_TRUE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(Reader.Numbers(), std::vector<int32_t>{7});

  ASSERT_EQ(::truncate(ToOSPath(AddTrailingBackslash(Path) + u"Changes.NOXChg").c_str(), 0), 0);
  Write(Writer, 8);
  EXPECT_TRUE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(Reader.Numbers(), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(Reader.Owner.Rows().ChangeSequence() % 2, 1u) << "never trusted again";

  // Another process opens the table (making the region whole again) and writes.
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    try {
      TNOXOSFileManager Files(nullptr);
      TJournalTable Other(Files, u"Orders", Path);
      Other.Open(false);
      Write(Other, 9);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  EXPECT_TRUE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(Reader.Numbers(), (std::vector<int32_t>{7, 8, 9}));
  Write(Writer, 10);
  EXPECT_TRUE(Reader.Owner.CheckForChanges());
  EXPECT_EQ(Reader.Numbers(), (std::vector<int32_t>{7, 8, 9, 10}));
}

// A reader that stays open keeps its cache across the commits of children killed at random points,
// some in the middle of a flush (their files' change sequences left odd): after each kill and the
// recovery of the dead child's journal, its check and reads give what a table opened afresh gives,
// and a check with no writer left mends the odd sequences.
TEST(JournalCrashTest, AReaderThatStaysOpenReadsWhatTheDiskHoldsAfterWritersKilledInTheirFlushes) {
  TTempFolder Folder;
  const String Path = FolderOf(Folder);
  TNOXOSFileManager ReaderFiles(nullptr);
  std::vector<std::unique_ptr<TJournalTable>> Readers;
  for (const char16_t* Name : TableNames) {
    Readers.push_back(std::make_unique<TJournalTable>(ReaderFiles, Name, Path));
    Readers.back()->Open(true);
  }
  std::mt19937 Random(20261214);
  int32_t Committed = 0;
  int32_t KilledInFlush = 0;
  // How often a random kill meets a flush depends on how long the disk's syncs take: at least 20
  // kills, and more (up to 100) until two have landed in a flush.
  for (int32_t Kill = 0; Kill < 20 || (KilledInFlush < 2 && Kill < 100); ++Kill) {
    for (auto& Reader : Readers) Reader->Numbers();  // the cache is warm when the child writes
    Committed = KillAfterFirstCommit(Random, Committed, [&](int Report) { CommitForever(Path, Report); });
    ASSERT_GT(Committed, 0) << "kill " << Kill;
    bool InFlush = false;
    for (auto& Reader : Readers)
      for (TNOXTableFileManager* File : Reader->Files()) InFlush = InFlush || File->ChangeSequence() % 2 == 1u;
    KilledInFlush += InFlush ? 1 : 0;

    TNOXOSFileManager Files(nullptr);
    TNOXRollbackJournal::RecoverFolder(Files, Path);
    for (int32_t t = 0; t < TableCount; ++t) {
      Readers[t]->Owner.CheckForChanges();
      for (TNOXTableFileManager* File : Readers[t]->Files()) {
        File->MendChangeSequence();
        EXPECT_EQ(File->ChangeSequence() % 2, 0u) << "kill " << Kill;
      }
      TJournalTable Fresh(Files, TableNames[t], Path);
      Fresh.Open(false);
      ASSERT_EQ(Readers[t]->Numbers(), Fresh.Numbers()) << "kill " << Kill << ", table " << t;
    }
  }
  EXPECT_GT(KilledInFlush, 0);
}

}  // namespace
}  // namespace nox::test

namespace nox::test {
namespace {

// Two tables with an integer primary key and a label, written in database transactions.
struct TableManagerCrashTest : RowOperationsTest {
  TNOXBaseTable& AddNumbers(StringView Name) {
    const String KeyName = String(Name) + u"Key";
    return AddTable(Name, [&](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      B.Column(u"Label", dtChar, [](TNOXColumn& C) { C.SetLength(20); });
      AddKey(B, KeyName, ctPrimaryKey, {Id});
    });
  }
  // Commit k inserts row k into every table in one transaction.
  void CommitRow(const std::vector<TNOXBaseTable*>& Tables, const std::vector<TNOXTableManager*>& Managers, int32_t k) {
    for (TNOXBaseTable* Table : Tables) Table->StartTransaction();
    StartTableTransactions(Database.TableManagers());
    for (TNOXTableManager* Manager : Managers)
      Insert(*Manager, [&](TTestRow& R) {
        R[1].SetAsInteger(k);
        R[2].SetAsString(u"row " + IntegerToStr(k));
      });
    CommitTableTransactions(Database.TableManagers(), false);
    for (TNOXBaseTable* Table : Tables) Table->EndTransaction();
  }
  // The Ids of the stored rows; the primary key's index must name exactly these rows.
  std::multiset<int32_t> StoredIds(TNOXTableManager& Manager) {
    std::multiset<int32_t> Ids;
    int32_t Count = 0;
    for (int32_t n = 1;; ++n) {
      std::unique_ptr<TTestRow> Row = Read(Manager, n);
      if (Row == nullptr) break;
      Ids.insert((*Row)[1].AsInteger());
      ++Count;
    }
    EXPECT_EQ(int32_t(IndexRows(Manager, 0).size()), Count);
    return Ids;
  }
};

TEST_F(TableManagerCrashTest, TransactionsKilledInTheMiddleOfTheirCommitsLeaveEveryTableAndIndexAsCommitted) {
  std::vector<TNOXBaseTable*> Tables = {&AddNumbers(u"Orders"), &AddNumbers(u"Lines")};
  std::mt19937 Random(1213);
  int32_t Committed = 0;
  for (int32_t Kill = 0; Kill < 12; ++Kill) {
    std::vector<TNOXTableManager*> Managers;
    for (TNOXBaseTable* Table : Tables) Managers.push_back(&Open(*Table));
    const int32_t Reported = KillAfterFirstCommit(Random, Committed, [&](int Report) {
      Reports(Report, 0);
      for (int32_t k = Committed + 1;; ++k) {
        CommitRow(Tables, Managers, k);
        Reports(Report, k);
      }
    });
    ASSERT_GT(Reported, 0) << "kill " << Kill;
    // Reopened as the next session would: the open rolls the dead child's journal back.
    CloseAll();
    Managers.clear();
    for (TNOXBaseTable* Table : Tables) Managers.push_back(&Open(*Table));
    const std::multiset<int32_t> Held = StoredIds(*Managers[0]);
    EXPECT_EQ(StoredIds(*Managers[1]), Held) << "kill " << Kill;
    std::multiset<int32_t> Expected;
    for (int32_t k = 1; k <= Reported; ++k) Expected.insert(k);
    if (Held != Expected) Expected.insert(Reported + 1);
    ASSERT_EQ(Held, Expected) << "kill " << Kill << ", reported " << Reported;
    Committed = int32_t(Held.size());
    CloseAll();
  }
  EXPECT_GE(Committed, 12);
}

}  // namespace
}  // namespace nox::test
