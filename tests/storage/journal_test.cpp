// The rollback journal: a commit over several tables and a catalog file interrupted at every
// write, cut and sync leaves all of them as before or after it; a failed flush is rolled back at once or, when the
// files cannot be written, by the next recovery; a live writer's journal is left alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "journal_fixtures.h"

namespace nox::test {
namespace {

// The changes of the commit: row 3 deleted, rows 21..30 appended (the first reusing row 3's slot).
void MakeChanges(TJournalTable& T) {
  T.Delete(3);
  for (int32_t i = 21; i <= 30; ++i) T.Insert(i);
}

// A writing session over a folder with both tables open and the commit's changes made; with
// JournalEveryFlush their flushes go through the journal by themselves.
struct TChangedSession {
  TChangedSession(const TTempFolder& Folder, bool JournalEveryFlush)
      : Journal(Files, FolderOf(Folder), &Files), A(Files, u"Alpha", FolderOf(Folder)), B(Files, u"Beta", FolderOf(Folder)) {
    for (TJournalTable* T : {&A, &B}) {
      T->Open(false, JournalEveryFlush ? &Journal : nullptr);
      MakeChanges(*T);
    }
  }

  TFailingDiskFileManager Files;
  TNOXRollbackJournal Journal;
  TJournalTable A, B;
};

// Two tables holding rows 1..20 and a catalog-like file in a base folder.
struct JournalTest : ::testing::Test {
  JournalTest() {
    TNOXOSFileManager Files(nullptr);
    TJournalTable A(Files, u"Alpha", FolderOf(Base)), B(Files, u"Beta", FolderOf(Base));
    for (TJournalTable* T : {&A, &B}) {
      T->Open(true);
      for (int32_t i = 1; i <= 20; ++i) T->Insert(i);
      for (TNOXTableFileManager* F : T->Files()) F->FlushFile(true);
    }
    Before = A.Numbers();
    WriteCatalog(Files, FolderOf(Base), OldCatalog);
  }
  // Rewrites the whole catalog-like file of Folder with Text.
  static void WriteCatalog(TNOXFileManager& Files, const String& Folder, const std::string& Text) {
    const String Name = Folder + u"/Catalog.NOXCat";
    std::unique_ptr<TNOXFileStream> Stream =
        Files.FileExists(Name) ? Files.OpenFile(Name, false, false, false) : Files.CreateFile(Name, false, false, false);
    Stream->SetPosition(0);
    if (Stream->Write(Text.data(), int32_t(Text.size())) != int32_t(Text.size())) throw Exception(u"Catalog not written");
    Stream->SetSize(int64_t(Text.size()));
    Stream->Flush();
  }
  static std::string ReadCatalog(const String& Folder) {
    TNOXOSFileManager Files(nullptr);
    const TBytes Bytes = FileBytes(Files, Folder + u"/Catalog.NOXCat");
    return std::string(Bytes.begin(), Bytes.end());
  }
  // Copies the base folder's files into Folder.
  void CopyBase(const TTempFolder& Folder) {
    for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Base))))
      std::filesystem::copy_file(Entry.path(), ToUtf8(FolderOf(Folder)) + "/" + Entry.path().filename().string());
  }
  // The rows of both tables of Folder read through a fresh file manager, after its recovery.
  std::pair<std::vector<int32_t>, std::vector<int32_t>> Recover(const TTempFolder& Folder, int32_t* RolledBack = nullptr) {
    TNOXOSFileManager Files(nullptr);
    const int32_t Count = TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder));
    if (RolledBack != nullptr) *RolledBack = Count;
    TJournalTable A(Files, u"Alpha", FolderOf(Folder)), B(Files, u"Beta", FolderOf(Folder));
    A.Open(false);
    B.Open(false);
    return {A.Numbers(), B.Numbers()};
  }
  // Leaves a journal with the images of a failed commit, unlocked, as a writer that died mid-commit
  // leaves it (a flush and then the restore fail).
  static void LeaveDeadJournal(TChangedSession& Session) {
    Session.Files.Operations = 0;
    Session.Files.FailAfter = 22;  // within the second table's flush
    EXPECT_THROW(CommitTables(Session.Journal, {&Session.A, &Session.B}, true), std::exception);
  }
  // Moves the folder's modification time an hour back, as for a folder left unchanged for long.
  static void AgeFolder(const TTempFolder& Folder) {
    const std::filesystem::path Path = ToUtf8(FolderOf(Folder));
    std::filesystem::last_write_time(Path, std::filesystem::last_write_time(Path) - std::chrono::hours(1));
  }
  static std::string JournalFile(const TTempFolder& Folder) {
    for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Folder))))
      if (Entry.path().extension() == ".NOXJnl") return Entry.path().string();
    return {};
  }
  static size_t JournalFileCount(const TTempFolder& Folder) {
    size_t Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Folder))))
      Count += Entry.path().extension() == ".NOXJnl";
    return Count;
  }
  // Runs Commit with the writer's file operation Step and every one after it failing (-1: none),
  // then crashes: nothing more reaches the disk and, on a power loss, what no sync of its file
  // followed is lost. Answers whether Commit completed.
  template <class F>
  static bool CommitUntilCrash(TFailingDiskFileManager& Files, int32_t Step, bool PowerLoss, F&& Commit) {
    bool Completed = false;
    Files.FailAfter = Step;
    Files.KeepUnsynced = PowerLoss;
    try {
      Commit();
      Completed = true;
    } catch (const std::exception&) {
      EXPECT_GE(Step, 0) << "the reference run failed";
    }
    Files.FailAfter = 0;
    Files.LoseUnsynced();
    return Completed;
  }
  // Calls Run(Step, Folder) on a fresh copy of the base folder for Step -1 (the reference run, which
  // completes), then 0, 1, ... until a run completes: Run fails its writer's file operation Step
  // and every one after it, as a crash there would, and answers whether its commit completed.
  template <class F>
  void AtEveryFailurePoint(F&& Run) {
    bool Completed = false;
    for (int32_t Step = -1; !Completed; ++Step) {
      ASSERT_LT(Step, 1000);
      TTempFolder Folder;
      CopyBase(Folder);
      Completed = Run(Step, Folder) && Step >= 0;
    }
  }

  TTempFolder Base;
  std::vector<int32_t> Before;
  const std::string OldCatalog = "the catalog of rows 1 to 20, a longer text than the new one";
  const std::string NewCatalog = "the catalog of rows 1 to 30";
};

// Through the table manager's explicit journaling of each table's files, and through the flush
// hook alone (every flush inside a commit journals itself); a process that dies (what it wrote
// stays), and a power loss (what no sync of its file followed is lost): a commit that returned is
// never lost, and each sync the commit does is one the crash points need.
class JournalCrashPointTest : public JournalTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(JournalCrashPointTest, AnInterruptionAtEveryWriteCutOrSyncLeavesTablesAndCatalogBeforeOrAfterTheCommit) {
  const auto [ThroughHook, PowerLoss] = GetParam();
  std::vector<int32_t> After;
  int32_t RolledBackCount = 0;
  AtEveryFailurePoint([&](int32_t Step, const TTempFolder& Folder) {
    bool Completed = false;
    {
      TChangedSession Session(Folder, ThroughHook);
      auto& [Files, Journal, A, B] = Session;
      Completed = CommitUntilCrash(Files, Step, PowerLoss, [&] {
        // The catalog is saved inside the same commit, after the files.
        Journal.BeginCommit();
        if (ThroughHook) {
          for (TJournalTable* T : {&A, &B})
            for (TNOXTableFileManager* F : T->Files()) F->FlushFile(true);
        } else {
          CommitTables(Journal, {&A, &B}, true, false);
        }
        Journal.JournalWholeFile(FolderOf(Folder) + u"/Catalog.NOXCat", true);
        WriteCatalog(Files, FolderOf(Folder), NewCatalog);
        Journal.EndCommit(true);
      });
    }
    int32_t RolledBack = 0;
    const auto [RowsA, RowsB] = Recover(Folder, &RolledBack);
    // A journal whose commit the power loss took back, or that was emptied before its failed
    // rollback could write its header again, holds nothing: the next journal made sweeps it.
    if (!PowerLoss) {
      EXPECT_EQ(JournalsHoldingACommit(ToUtf8(FolderOf(Folder))), 0u) << "step " << Step;
    }
    if (Step < 0) {
      After = RowsA;
      EXPECT_NE(After, Before);
      EXPECT_EQ(RowsB, After);
      EXPECT_EQ(ReadCatalog(FolderOf(Folder)), NewCatalog);
      return Completed;
    }
    RolledBackCount += RolledBack;
    if (Completed) {
      EXPECT_EQ(RowsA, After);
      EXPECT_EQ(RolledBack, 0);
    } else {
      EXPECT_TRUE(RowsA == Before || RowsA == After) << "step " << Step;
    }
    EXPECT_EQ(RowsB, RowsA) << "step " << Step;
    EXPECT_EQ(ReadCatalog(FolderOf(Folder)), RowsA == Before ? OldCatalog : NewCatalog) << "step " << Step;
    return Completed;
  });
  EXPECT_GT(RolledBackCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, JournalCrashPointTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// A commit that flushes the same buffers twice (a large statement writing as it goes) journals
// each range once, and only within the file's length before the commit: the first image is the
// one a rollback needs. Interrupted at every write, cut and sync of its second commit, the table
// must hold the first commit's rows or the second's, never its first flush's. The first commit
// wrote the same row slot and BLOB blocks, so a range taken for journaled across commits shows too.
// With Ahead, the images of each flush's buffers also go to the journal ahead of it, in steps, as
// a statement's waiting changes do, while later changes rewrite buffers journaled ahead and add
// new ones; a process that dies and a power loss (what no sync of its file followed is lost).
class JournalFlushTwiceTest : public JournalTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(JournalFlushTwiceTest, ACommitThatFlushesTheSameBuffersTwiceIsRolledBackToItsStart) {
  const auto [Ahead, PowerLoss] = GetParam();
  const auto Commit = [](TNOXRollbackJournal& Journal, const std::function<void()>& Flushes) {
    Journal.BeginCommit();
    Flushes();
    Journal.EndCommit(true);
  };
  // Only a commit's last flush syncs the files, as a statement's flushes do.
  const auto FlushAll = [](TJournalTable& T, bool Last) {
    for (TNOXTableFileManager* F : T.Files()) F->FlushFile(Last);
  };
  std::vector<int32_t> First, Second;
  int32_t RolledBackCount = 0;
  AtEveryFailurePoint([&](int32_t Step, const TTempFolder& Folder) {
    bool Completed = false;
    {
      TFailingDiskFileManager Files;
      TNOXRollbackJournal Journal(Files, FolderOf(Folder), &Files);
      TJournalTable A(Files, u"Alpha", FolderOf(Folder));
      A.Open(false, &Journal);
      const auto JournalAhead = [&] {
        if (Ahead) Journal.JournalAhead(A.Files());
      };
      // Row 5's slot and BLOB blocks go onto the free lists.
      A.Delete(5);
      Commit(Journal, [&] { FlushAll(A, true); });
      First = A.Numbers();
      // Step -1: the reference run, which completes.
      Completed = CommitUntilCrash(Files, Step, PowerLoss, [&] {
        Commit(Journal, [&] {
          // Slot 5 and its blocks taken again, slot 21 appended past the file's end, row 8 deleted.
          ASSERT_EQ(A.Insert(41), 5);
          JournalAhead();
          ASSERT_EQ(A.Insert(42), 21);
          A.Delete(8);
          JournalAhead();
          FlushAll(A, false);
          // The same slots and blocks written again: freed and taken once more.
          A.Delete(5);
          A.Delete(21);
          JournalAhead();
          ASSERT_EQ(A.Insert(43), 21);
          ASSERT_EQ(A.Insert(44), 5);
          A.Delete(9);
          JournalAhead();
          A.Delete(10);
          FlushAll(A, true);
        });
      });
    }
    int32_t RolledBack = 0;
    const std::vector<int32_t> Rows = Recover(Folder, &RolledBack).first;
    if (Step < 0) {
      Second = Rows;
      EXPECT_NE(Second, First);
      return Completed;
    }
    RolledBackCount += RolledBack;
    EXPECT_TRUE(Rows == First || Rows == Second) << "step " << Step;
    if (Completed) {
      EXPECT_EQ(Rows, Second);
    }
    return Completed;
  });
  EXPECT_GT(RolledBackCount, 0);
}

INSTANTIATE_TEST_SUITE_P(AheadAndPowerLoss, JournalFlushTwiceTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// A session's journal keeps its length between commits, so a commit shorter than the one before
// has that one's records, whole and with valid checksums, past its own; both commits journal the
// catalog first, so a stale record starts right where the new one ends. Interrupted at every write,
// cut and sync of the short commit, by a dying process or a power loss, the tables hold the long
// commit's rows or the short one's: the stale images are never put back.
class JournalStaleRecordsTest : public JournalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JournalStaleRecordsTest, AShortCommitAfterALongOneIsRolledBackToTheLongOnesRowsAndNoFurther) {
  const bool PowerLoss = GetParam();
  std::vector<int32_t> First, Second;
  int32_t RolledBackCount = 0;
  AtEveryFailurePoint([&](int32_t Step, const TTempFolder& Folder) {
    const String Catalog = FolderOf(Folder) + u"/Catalog.NOXCat";
    bool Completed = false;
    {
      TChangedSession Session(Folder, false);
      auto& [Files, Journal, A, B] = Session;
      // The catalog keeps its length: its record is as long in both commits.
      Journal.BeginCommit();
      Journal.JournalWholeFile(Catalog, true);
      WriteCatalog(Files, FolderOf(Folder), OldCatalog);
      CommitTables(Journal, {&A, &B}, true);
      Journal.EndCommit(true);
      First = A.Numbers();
      Completed = CommitUntilCrash(Files, Step, PowerLoss, [&] {
        A.Insert(31);
        Journal.BeginCommit();
        Journal.JournalWholeFile(Catalog, true);
        WriteCatalog(Files, FolderOf(Folder), OldCatalog);
        CommitTables(Journal, {&A}, true, false);
        Journal.EndCommit(true);
      });
    }
    int32_t RolledBack = 0;
    const auto [RowsA, RowsB] = Recover(Folder, &RolledBack);
    RolledBackCount += RolledBack;
    EXPECT_EQ(ReadCatalog(FolderOf(Folder)), OldCatalog) << "step " << Step;
    EXPECT_EQ(RowsB, First) << "step " << Step;
    if (Step < 0) {
      Second = RowsA;
      EXPECT_NE(Second, First);
      return Completed;
    }
    EXPECT_TRUE(RowsA == First || RowsA == Second) << "step " << Step;
    if (Completed) {
      EXPECT_EQ(RowsA, Second) << "step " << Step;
    }
    return Completed;
  });
  EXPECT_GT(RolledBackCount, 0);
}

INSTANTIATE_TEST_SUITE_P(DeathAndPowerLoss, JournalStaleRecordsTest, ::testing::Bool());

// A writer of the table Gamma in Folder with a journal of its own; it dies when it goes out of
// scope, leaving a commit it did not end in its journal.
struct TGammaWriter {
  explicit TGammaWriter(const TTempFolder& Folder)
      : Journal(Files, FolderOf(Folder)), T(Files, u"Gamma", FolderOf(Folder)) {
    T.Open(true, &Journal);
  }
  // Flushes every file of the table, synced with Sync.
  void Flush(bool Sync = false) {
    for (TNOXTableFileManager* F : T.Files()) F->FlushFile(Sync);
  }
  // Commits Count rows numbered Step, 2 * Step, ... (Step 5: rows without BLOBs) into row slots 1 to
  // Count; answers the table's rows.
  std::vector<int32_t> CommitRows(int32_t Count, int32_t Step) {
    Journal.BeginCommit();
    for (int32_t i = 1; i <= Count; ++i) EXPECT_EQ(T.Insert(Step * i), i);
    Flush();
    Journal.EndCommit(true);
    return T.Numbers();
  }

  TNOXOSFileManager Files{nullptr};
  TNOXRollbackJournal Journal;
  TJournalTable T;
};

// The recovery of Folder after a writer of Gamma died: one journal rolled back, the rows Before.
void ExpectGammaRolledBackTo(const TTempFolder& Folder, const std::vector<int32_t>& Before) {
  TNOXOSFileManager Files(nullptr);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), 1);
  TJournalTable T(Files, u"Gamma", FolderOf(Folder));
  T.Open(false);
  EXPECT_EQ(T.Numbers(), Before);
}

// A statement that changes rows far apart keeps one journaled span a row only up to a bound; past
// it, ranges are journaled again when rewritten. A writer that dies after flushes on both sides of
// the bound (rows deleted, their slots taken and freed again) leaves a journal that puts every row
// back as the commit found it.
TEST(JournalSpanBoundTest, AWriterDeadAfterFlushesPastTheBoundOfKeptSpansIsRolledBackToItsStart) {
  constexpr int32_t Rows = 140000;  // every other row deleted: 70,000 spans, past the bound
  TTempFolder Folder;
  std::vector<int32_t> Before;
  {
    TGammaWriter Writer(Folder);
    auto& [Files, Journal, T] = Writer;
    const auto Flush = [&] { Writer.Flush(); };
    Before = Writer.CommitRows(Rows, 5);
    Journal.BeginCommit();
    // Flushes of 500 rows: small records, as a statement's many batches write them.
    for (int32_t Row = 1; Row <= Rows; Row += 2) {
      T.Delete(Row);
      if (Row % 1000 == 999) Flush();
    }
    // The slots freed last, past the bound, are taken and freed again at two more flushes.
    std::vector<int32_t> Taken;
    for (int32_t i = 0; i < 2000; ++i) Taken.push_back(T.Insert(10));
    Flush();
    for (const int32_t Row : Taken) T.Delete(Row);
    Flush();
    // The writer dies here, its journal still holding the commit.
  }
  ExpectGammaRolledBackTo(Folder, Before);
}

// Images journaled ahead of a flush, in steps, while later changes rewrite rows journaled ahead and
// change others, are the ones the flush relies on: a writer that dies after its flushes wrote every
// change leaves a journal that puts every row back as the commit found it.
TEST(JournalAheadTest, AWriterDeadAfterFlushingImagesJournaledAheadIsRolledBackToItsStart) {
  TTempFolder Folder;
  std::vector<int32_t> Before;
  {
    TGammaWriter Writer(Folder);
    auto& [Files, Journal, T] = Writer;
    const auto Flush = [&] { Writer.Flush(); };
    Before = Writer.CommitRows(300, 1);
    Journal.BeginCommit();
    for (const int32_t Row : {10, 50}) T.Delete(Row);
    Journal.JournalAhead(T.Files());
    // Row 50's slot taken again (journaled ahead), rows far from the first ones deleted.
    T.Insert(7);
    for (const int32_t Row : {100, 150, 151}) T.Delete(Row);
    Journal.JournalAhead(T.Files());
    T.Delete(200);
    Flush();
    // After the flush: rows journaled ahead before it and rows not yet journaled, changed again.
    for (const int32_t Row : {100, 250}) T.Insert(Row);
    T.Delete(120);
    Journal.JournalAhead(T.Files());
    T.Delete(290);
    Flush();
    ASSERT_NE(T.Numbers(), Before);
    // The writer dies here, its journal still holding the commit.
  }
  ExpectGammaRolledBackTo(Folder, Before);
}

// While it lives the process can open no further descriptor: the soft limit sits at the lowest
// free one.
class TNoSpareDescriptors {
public:
  TNoSpareDescriptors() {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    const int Lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(Lowest);
    rlimit Low = FSaved;
    Low.rlim_cur = rlim_t(Lowest);
    setrlimit(RLIMIT_NOFILE, &Low);
  }
  ~TNoSpareDescriptors() { setrlimit(RLIMIT_NOFILE, &FSaved); }
  TNoSpareDescriptors(const TNoSpareDescriptors&) = delete;
  TNoSpareDescriptors& operator=(const TNoSpareDescriptors&) = delete;

private:
  rlimit FSaved{};
};

// A commit that fails before its first flush leaves the files it only journaled ahead byte for
// byte as they were (their images are not written back over them, header counters included).
TEST(JournalAheadTest, AnAbortBeforeAnyFlushLeavesTheFilesJournaledAheadUntouched) {
  TTempFolder Folder;
  TGammaWriter Writer(Folder);
  auto& [Files, Journal, T] = Writer;
  const std::vector<int32_t> Before = Writer.CommitRows(20, 1);
  std::vector<TBytes> Bytes;
  for (TNOXTableFileManager* F : T.Files()) Bytes.push_back(FileBytes(Files, F->FullFileName()));
  Journal.BeginCommit();
  T.Delete(3);
  T.Insert(40);
  Journal.JournalAhead(T.Files());
  Journal.AbortCommit();
  for (size_t i = 0; i < Bytes.size(); ++i) EXPECT_EQ(FileBytes(Files, T.Files()[i]->FullFileName()), Bytes[i]);
  EXPECT_EQ(T.Numbers(), Before);
}

// A journal longer than the length it keeps is cut after its commit while the writer goes on: the
// next commit's images, written right after, are never cut away, and a writer that dies in that
// commit leaves a journal that puts its rows back. With no descriptor to spare for the cut (its
// thread's own), the long commit still ends as committed, its journal cut or left long.
class JournalLongCutTest : public ::testing::TestWithParam<bool> {};

TEST_P(JournalLongCutTest, TheCommitAfterALongOneKeepsItsImagesWhileTheLongJournalIsCut) {
  const bool SpareDescriptors = GetParam();
  constexpr int32_t Rows = 30000;  // every row deleted: more than a megabyte of images
  TTempFolder Folder;
  std::vector<int32_t> Before;
  {
    TGammaWriter Writer(Folder);
    auto& [Files, Journal, T] = Writer;
    const auto Commit = [&](const std::function<void()>& Change) {
      Journal.BeginCommit();
      Change();
      Writer.Flush(true);
    };
    Writer.CommitRows(Rows, 5);
    Commit([&] {
      for (int32_t Row = 1; Row <= Rows; ++Row) T.Delete(Row);
    });
    {
      std::optional<TNoSpareDescriptors> NoSpare;
      if (!SpareDescriptors) NoSpare.emplace();
      EXPECT_NO_THROW(Journal.EndCommit(true));
    }
    Before = T.Numbers();
    Commit([&] {
      for (int32_t i = 1; i <= 5; ++i) T.Insert(5 * i);
    });
    ASSERT_NE(T.Numbers(), Before);
    // The writer dies here, its journal still holding the commit.
  }
  ExpectGammaRolledBackTo(Folder, Before);
}

INSTANTIATE_TEST_SUITE_P(SpareDescriptors, JournalLongCutTest, ::testing::Bool());

TEST_F(JournalTest, AFailedFlushIsRolledBackAtOnceOrByTheNextRecoveryWhenTheFilesCannotBeWritten) {
  struct TCase {
    bool Transient;  // the failure passes: the writer rolls back itself
    int32_t FailAfter;
  };
  // A commit of the two tables takes about 33 writes, cuts and syncs; the 23rd lies within the
  // second table's flush.
  for (const TCase Case : {TCase{true, 22}, TCase{false, 22}}) {
    SCOPED_TRACE(Case.Transient ? "transient" : "persistent");
    TTempFolder Folder;
    CopyBase(Folder);
    int32_t CounterBefore = 0;
    {
      TChangedSession Session(Folder, true);
      auto& [Files, Journal, A, B] = Session;
      CounterBefore = A.Owner.Rows().UpdateCounter();
      Files.Operations = 0;
      Files.FailAfter = Case.FailAfter;
      Files.Transient = Case.Transient;
      EXPECT_THROW(CommitTables(Journal, {&A, &B}, true), std::exception);
      if (Case.Transient) {
        // Put back at once: both tables read their rows from before the commit, and the next
        // commit works.
        EXPECT_EQ(A.Numbers(), Before);
        EXPECT_EQ(B.Numbers(), Before);
        A.Insert(99);
        CommitTables(Journal, {&A}, true);
      } else {
        EXPECT_FALSE(Journal.InCommit());
        EXPECT_EQ(JournalFileCount(Folder), 1u);  // left for the next recovery
      }
    }
    int32_t RolledBack = 0;
    const auto [RowsA, RowsB] = Recover(Folder, &RolledBack);
    std::vector<int32_t> Expected = Before;
    if (Case.Transient) Expected.push_back(99);
    EXPECT_EQ(RowsA, Expected);
    EXPECT_EQ(RowsB, Before);
    EXPECT_EQ(RolledBack, Case.Transient ? 0 : 1);
    EXPECT_EQ(JournalFileCount(Folder), 0u);
    if (!Case.Transient) {
      // The restored header moved its counter past what the failed commit wrote.
      TNOXOSFileManager Files(nullptr);
      TJournalTable A(Files, u"Alpha", FolderOf(Folder));
      A.Open(false);
      EXPECT_EQ(A.Owner.Rows().UpdateCounter(), CounterBefore + 65536);
    }
  }
}

TEST(JournalEncryptionTest, AnEncipheredHeaderIsPutBackWithItsCounterMovedOn) {
  TTempFolder Folder;
  int32_t CounterBefore = 0;
  std::vector<int32_t> Before;
  {
    TFailingDiskFileManager Files;
    TNOXRollbackJournal Journal(Files, FolderOf(Folder), &Files);
    TJournalTable T(Files, u"Secret", FolderOf(Folder));
    T.Catalog.Table.SetEncrypted(true);
    T.Open(true, &Journal);
    for (int32_t i = 1; i <= 5; ++i) T.Insert(i);
    CommitTables(Journal, {&T}, true);
    Before = T.Numbers();
    CounterBefore = T.Owner.Rows().UpdateCounter();
    T.Insert(6);
    Files.FailAfter = 8;  // within the flushes, after the journal
    EXPECT_THROW(CommitTables(Journal, {&T}, true), std::exception);
  }
  TNOXOSFileManager Files(nullptr);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), 1);
  TJournalTable T(Files, u"Secret", FolderOf(Folder));
  T.Catalog.Table.SetEncrypted(true);
  T.Open(false);
  EXPECT_EQ(T.Numbers(), Before);
  EXPECT_EQ(T.Owner.Rows().UpdateCounter(), CounterBefore + 65536);
}

// Two commits in a row, the second over one table (as an autocommit statement's): each syncs the
// journal once a table before any file of it is written, each file once, and the journal once
// more after every file is synced, when it is emptied. The emptying overwrites the header and
// does not cut: the journal keeps its length, and so its blocks, yet holds nothing to roll back.
TEST_F(JournalTest, TheJournalIsSyncedBeforeAnyFileIsWrittenAndEmptiedOnlyAfterEveryFileIsSynced) {
  TTempFolder Folder;
  CopyBase(Folder);
  TChangedSession Session(Folder, true);
  auto& [Files, Journal, A, B] = Session;
  const auto IsJournal = [](const String& Name) { return GetFileExtension(Name) == JournalFileExtension; };
  for (const bool BothTables : {true, false}) {
    SCOPED_TRACE(BothTables ? "two tables" : "one table");
    if (!BothTables) A.Insert(31);
    Files.Log.clear();
    CommitTables(Journal, BothTables ? std::vector<TJournalTable*>{&A, &B} : std::vector<TJournalTable*>{&A}, true);
    bool JournalUnsynced = false;  // a journal write not yet followed by its sync
    std::map<String, bool> FileUnsynced;
    std::map<String, int32_t> FileSyncs;
    size_t Emptied = 0;  // the journal's last write
    int32_t JournalSyncs = 0;
    for (size_t i = 0; i < Files.Log.size(); ++i) {
      const auto& [Name, Kind] = Files.Log[i];
      if (IsJournal(Name)) {
        EXPECT_NE(Kind, 'T') << "the journal is cut";
        if (Kind == 'W') {
          JournalUnsynced = true;
          Emptied = i;
        }
        if (Kind == 'S') {
          JournalUnsynced = false;
          ++JournalSyncs;
        }
        continue;
      }
      if (Kind == 'W') {
        EXPECT_FALSE(JournalUnsynced) << "a write of " << ToUtf8(Name) << " before the journal's sync";
      }
      FileUnsynced[Name] = Kind != 'S';
      if (Kind == 'S') ++FileSyncs[Name];
    }
    ASSERT_GT(Emptied, 0u);
    EXPECT_EQ(FileUnsynced.size(), BothTables ? 4u : 2u);
    for (const auto& [Name, Unsynced] : FileUnsynced) EXPECT_FALSE(Unsynced) << ToUtf8(Name);
    for (const auto& [Name, Syncs] : FileSyncs) EXPECT_EQ(Syncs, 1) << ToUtf8(Name);
    // One sync of the records a table, and the one of the emptying.
    EXPECT_EQ(JournalSyncs, BothTables ? 3 : 2);
    // Nothing of the files follows the emptying, so they were all synced before it; it is synced.
    for (size_t i = Emptied; i < Files.Log.size(); ++i)
      EXPECT_TRUE(IsJournal(Files.Log[i].first)) << "a file written after the journal was emptied";
    EXPECT_EQ(Files.Log.back(), std::make_pair(Files.Log[Emptied].first, 'S'));
  }
  EXPECT_GT(std::filesystem::file_size(JournalFile(Folder)), 0u);
  TNOXOSFileManager Other(nullptr);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Other, FolderOf(Folder)), 0);
}

// A table file written without a sync inside a commit (a statement's batch flush) and closed before
// the commit ends is synced by its close: the commit's end empties the journal after syncing the
// files still open only. Outside a commit a close adds no sync.
TEST_F(JournalTest, AFileClosedBetweenAnUnsyncedFlushAndTheCommitsEndIsSyncedByTheClose) {
  TTempFolder Folder;
  CopyBase(Folder);
  TChangedSession Session(Folder, true);
  auto& [Files, Journal, A, B] = Session;
  const auto Synced = [&](TNOXTableFileManager& File) {
    const auto Sync = std::make_pair(StripFilePath(File.FullFileName()), 'S');
    return std::find(Files.Log.begin(), Files.Log.end(), Sync) != Files.Log.end();
  };
  Journal.BeginCommit();
  for (TNOXTableFileManager* File : A.Files()) File->FlushFile(false);
  Files.Log.clear();
  for (TNOXTableFileManager* File : A.Files()) {
    File->Close();
    EXPECT_TRUE(Synced(*File)) << ToUtf8(File->FullFileName());
  }
  Journal.EndCommit(true);
  for (TNOXTableFileManager* File : B.Files()) File->FlushFile(false);
  Files.Log.clear();
  for (TNOXTableFileManager* File : B.Files()) {
    File->Close();
    EXPECT_FALSE(Synced(*File)) << ToUtf8(File->FullFileName());
  }
  EXPECT_EQ(Recover(Folder).first, (std::vector<int32_t>{1, 2, 21, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                        18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
}

TEST_F(JournalTest, ADeadWritersJournalIsRolledBackWhetherOrNotTheFolderChangedSinceTheLastCheck) {
  // The journal is made after the reader's last look at the folder (a new entry), or was there,
  // empty and live, and its writer fills it and dies without the folder changing.
  for (const bool JournalMadeFirst : {false, true}) {
    SCOPED_TRACE(JournalMadeFirst ? "journal there before" : "journal made after");
    TTempFolder Folder;
    CopyBase(Folder);
    TNOXOSFileManager Reader(nullptr);
    {
      TChangedSession Session(Folder, true);
      if (JournalMadeFirst) {
        Session.Journal.BeginCommit();
        Session.Journal.EndCommit(true);
      }
      AgeFolder(Folder);
      EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Reader, FolderOf(Folder)), 0);
      EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Reader, FolderOf(Folder)), 0);
      LeaveDeadJournal(Session);
      EXPECT_EQ(JournalFileCount(Folder), 1u);
      EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Reader, FolderOf(Folder)), 1);
    }
    int32_t RolledBack = 0;
    const auto [RowsA, RowsB] = Recover(Folder, &RolledBack);
    EXPECT_EQ(RolledBack, 0);
    EXPECT_EQ(RowsA, Before);
    EXPECT_EQ(RowsB, Before);
    EXPECT_EQ(JournalFileCount(Folder), 0u);
  }
}

// Every record of a dead writer's journal is checked against its CRC: the journal as written is
// rolled back whole, and one whose first record lost a byte (torn by the crash) puts nothing back.
TEST_F(JournalTest, ADeadWritersJournalIsRolledBackWholeAndNotAtAllFromATornFirstRecord) {
  for (const bool Torn : {false, true}) {
    SCOPED_TRACE(Torn ? "torn" : "whole");
    TTempFolder Folder;
    CopyBase(Folder);
    {
      TChangedSession Session(Folder, true);
      LeaveDeadJournal(Session);
    }
    const std::string Journal = JournalFile(Folder);
    ASSERT_FALSE(Journal.empty());
    std::map<std::string, TBytes> Left;  // the table files as the dead writer left them
    {
      TNOXOSFileManager Files(nullptr);
      for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Folder))))
        if (Entry.path().string() != Journal) Left[Entry.path().string()] = FileBytes(Files, FromUtf8(Entry.path().string()));
    }
    if (Torn) {
      // The first record follows the 20-byte header; its last image byte lies just before its CRC.
      std::fstream File(Journal, std::ios::in | std::ios::out | std::ios::binary);
      uint8_t Size[4] = {};
      File.seekg(20);
      File.read(reinterpret_cast<char*>(Size), 4);
      const std::streamoff Last = 20 + std::streamoff(Size[0] | Size[1] << 8 | Size[2] << 16 | Size[3] << 24) - 5;
      char Byte = 0;
      File.seekg(Last);
      File.get(Byte);
      File.seekp(Last);
      File.put(char(Byte ^ 0x5A));
    }
    TNOXOSFileManager Files(nullptr);
    TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder));
    EXPECT_EQ(JournalFileCount(Folder), 0u);
    if (Torn) {
      for (const auto& [Name, Bytes] : Left) EXPECT_EQ(FileBytes(Files, FromUtf8(Name)), Bytes) << Name;
      continue;
    }
    const auto [RowsA, RowsB] = Recover(Folder);
    EXPECT_EQ(RowsA, Before);
    EXPECT_EQ(RowsB, Before);
  }
}

TEST_F(JournalTest, ADeadWritersJournalThatCannotBeOpenedFailsTheRecovery) {
  TTempFolder Folder;
  CopyBase(Folder);
  {
    TChangedSession Session(Folder, true);
    LeaveDeadJournal(Session);
  }
  // Another holder's exclusive lock on the file makes every open of it fail.
  const int Holder = ::open(JournalFile(Folder).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Holder, 0);
  ASSERT_EQ(flock(Holder, LOCK_EX | LOCK_NB), 0);
  TNOXOSFileManager Files(nullptr);
  EXPECT_THROW(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), std::exception);
  ::close(Holder);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), 1);
  EXPECT_EQ(JournalFileCount(Folder), 0u);
}

// A killed writer's process lets its locks go one descriptor at a time as it ends, so its journal
// can still look held just after its table locks went. A reader that found a file half written
// while no writer can write it tries again until the journal is let go and rolls it back.
TEST_F(JournalTest, AReaderOfAHalfWrittenFileRollsBackAJournalItsDyingWriterStillHolds) {
  TTempFolder Folder;
  CopyBase(Folder);
  {
    TChangedSession Session(Folder, true);
    LeaveDeadJournal(Session);
  }
  // The dying writer's descriptor of its journal, not yet closed, with the journal's writer lock.
  const int Dying = HoldJournalAsDyingWriter(JournalFile(Folder));
  ASSERT_GE(Dying, 0);
  TNOXOSFileManager Files(nullptr);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), 0);
  // Nothing half written: a held journal is a live writer's, not waited for.
  TNOXRollbackJournal::RecoverHalfWritten(Files, FolderOf(Folder), [] { return false; }, String());
  EXPECT_EQ(JournalFileCount(Folder), 1u);
  std::thread Ends([Dying] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(Dying);
  });
  TNOXRollbackJournal::RecoverHalfWritten(Files, FolderOf(Folder), [&] { return JournalFileCount(Folder) > 0; }, String());
  Ends.join();
  EXPECT_EQ(JournalFileCount(Folder), 0u);
  const auto [RowsA, RowsB] = Recover(Folder);
  EXPECT_EQ(RowsA, Before);
  EXPECT_EQ(RowsB, Before);
}

TEST(JournalLifetimeTest, AJournalMayOutliveTheFileManagerOfItsTables) {
  TTempFolder Folder;
  auto Files = std::make_unique<TNOXOSFileManager>(nullptr);
  TNOXRollbackJournal Journal(*Files, FolderOf(Folder));
  Journal.BeginCommit();
  Journal.EndCommit(true);
  Files.reset();  // as a database's file managers go before the journal its base class keeps
}

TEST_F(JournalTest, ALiveWritersJournalIsLeftAloneAndEmptyJournalsGoWithTheirSessions) {
  TTempFolder Folder;
  CopyBase(Folder);
  TNOXOSFileManager Files(nullptr);
  // A dead session's empty journal is not even opened by a recovery; the next journal made sweeps it.
  Files.CreateFile(FolderOf(Folder) + u"/Journal-999999-1.NOXJnl", false, false, false).reset();
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, FolderOf(Folder)), 0);
  EXPECT_EQ(JournalFileCount(Folder), 1u);
  {
    TNOXRollbackJournal Journal(Files, FolderOf(Folder));
    TJournalTable A(Files, u"Alpha", FolderOf(Folder));
    A.Open(false, &Journal);
    MakeChanges(A);
    Journal.BeginCommit();
    for (TNOXTableFileManager* F : A.Files()) F->FlushFile(true);
    // Another session (its own descriptors) sees a journal whose writer holds it.
    {
      TNOXOSFileManager Other(nullptr);
      EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Other, FolderOf(Folder)), 0);
    }
    EXPECT_EQ(JournalFileCount(Folder), 1u);
    EXPECT_NE(A.Numbers(), Before);
    Journal.EndCommit(true);
    EXPECT_EQ(JournalFileCount(Folder), 1u);  // kept, holding no commit, while the session writes
    // Emptied, it keeps its length but holds nothing: a reader of a half-written file and a writer
    // of its table pass it over at once, never waiting for it as for a dying writer's (30 s).
    {
      TNOXOSFileManager Other(nullptr);
      const auto Start = std::chrono::steady_clock::now();
      TNOXRollbackJournal::RecoverHalfWritten(Other, FolderOf(Folder), [] { return true; }, String());
      EXPECT_NO_THROW(
          TNOXRollbackJournal::RecoverForWriter(Other, FolderOf(Folder), {A.Owner.Rows().FullFileName()}, String()));
      EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(15));
    }
  }
  EXPECT_EQ(JournalFileCount(Folder), 0u);
  int32_t RolledBack = 0;
  const auto Rows = Recover(Folder, &RolledBack);
  EXPECT_EQ(RolledBack, 0);
  EXPECT_NE(Rows.first, Before);
}

// A commit whose emptying of the journal failed once (its caller is told it failed) is rolled back
// before the error is raised; the session's next commit, which journals nothing and is aborted,
// leaves the tables so.
TEST_F(JournalTest, ACommitWhoseEmptyingFailedIsRolledBackAndTheNextAbortLeavesTheTablesSo) {
  const auto Run = [&](int32_t FailAt, std::vector<std::pair<String, char>>* Log) {
    TTempFolder Folder;
    CopyBase(Folder);
    {
      TChangedSession Session(Folder, false);
      auto& [Files, Journal, A, B] = Session;
      Files.FailAfter = FailAt;
      Files.Transient = true;
      try {
        CommitTables(Journal, {&A, &B}, true);
      } catch (const std::exception&) {
        EXPECT_GE(FailAt, 0);
      }
      Journal.BeginCommit();
      Journal.AbortCommit();
      if (Log != nullptr) *Log = Files.Log;
    }
    return Recover(Folder).first;
  };
  std::vector<std::pair<String, char>> Log;
  const std::vector<int32_t> After = Run(-1, &Log);
  ASSERT_NE(After, Before);
  // The emptying is the commit's last write of its journal.
  int32_t Emptying = -1;
  for (int32_t i = 0; i < int32_t(Log.size()); ++i)
    if (Log[size_t(i)].second == 'W' && Log[size_t(i)].first.compare(0, 7, u"Journal") == 0) Emptying = i;
  ASSERT_GE(Emptying, 0);
  EXPECT_EQ(Run(Emptying, nullptr), Before);
}

// A file manager that opens every file for this process alone, as an engine set to exclusive file
// access does; a journal's own file stays shared.
struct TExclusiveFileManager : TNOXOSFileManager {
  TExclusiveFileManager() : TNOXOSFileManager(nullptr) {}
  bool ExclusiveFileAccess() const override { return true; }
};

// Two writing sessions of one process with exclusive file access: the journal a session keeps
// between commits cannot be opened by the other's sweep of dead sessions' journals when it makes
// its own, and holds no commit, so it is passed over, not taken for one with images.
TEST_F(JournalTest, AnotherSessionsJournalBetweenCommitsDoesNotFailTheSweepOfAnExclusiveProcess) {
  TTempFolder Folder;
  CopyBase(Folder);
  TExclusiveFileManager Files;
  TNOXRollbackJournal First(Files, FolderOf(Folder)), Second(Files, FolderOf(Folder));
  TJournalTable A(Files, u"Alpha", FolderOf(Folder)), B(Files, u"Beta", FolderOf(Folder));
  A.Open(false);
  B.Open(false);
  A.Delete(3);
  CommitTables(First, {&A}, true);
  B.Delete(4);
  EXPECT_NO_THROW(CommitTables(Second, {&B}, true));
  EXPECT_EQ(JournalFileCount(Folder), 2u);
  EXPECT_EQ(JournalsHoldingACommit(ToUtf8(FolderOf(Folder))), 0u);
}

// Reads the little-endian integer of Width bytes at Offset of Bytes.
uint64_t UnsignedAt(const TBytes& Bytes, size_t Offset, int Width) {
  uint64_t Value = 0;
  for (int i = Width - 1; i >= 0; --i) Value = Value << 8 | Bytes.at(Offset + size_t(i));
  return Value;
}

using TRanges = std::vector<std::pair<int64_t, int64_t>>;

// The records of a journal's Bytes (one commit), each checked whole: its CRC, its CommitID, its
// file's length and images against Images (by recorded name). Per record the name and its ranges.
std::vector<std::pair<String, TRanges>> JournalRecords(const TBytes& Bytes, std::map<String, TBytes>& Images) {
  std::vector<std::pair<String, TRanges>> Records;
  EXPECT_GE(Bytes.size(), 20u);
  if (Bytes.size() < 20) return Records;
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + 8), "NOXJRNL1");
  const uint64_t CommitID = UnsignedAt(Bytes, 8, 8);
  EXPECT_EQ(UnsignedAt(Bytes, 16, 4), CalculateCRC32(Bytes.data(), 16));
  size_t At = 20;
  while (At < Bytes.size()) {
    const size_t Size = size_t(UnsignedAt(Bytes, At, 4));
    EXPECT_LE(At + Size, Bytes.size());
    if (At + Size > Bytes.size()) break;
    EXPECT_EQ(UnsignedAt(Bytes, At + Size - 4, 4), CalculateCRC32(Bytes.data() + At, Size - 4));
    EXPECT_EQ(UnsignedAt(Bytes, At + 4, 8), CommitID);
    const int64_t Length = int64_t(UnsignedAt(Bytes, At + 12, 8));
    const size_t NameLength = size_t(UnsignedAt(Bytes, At + 20, 4));
    String Name;
    for (size_t i = 0; i < NameLength; ++i) Name.push_back(char16_t(UnsignedAt(Bytes, At + 24 + 2 * i, 2)));
    EXPECT_EQ(Images.count(Name), 1u);
    EXPECT_EQ(Length, int64_t(Images[Name].size()));
    size_t Field = At + 24 + 2 * NameLength;
    const int64_t RangeCount = int64_t(UnsignedAt(Bytes, Field, 4));
    Field += 4;
    Records.emplace_back(Name, TRanges{});
    for (int64_t r = 0; r < RangeCount; ++r) {
      const int64_t Offset = int64_t(UnsignedAt(Bytes, Field, 8));
      const int64_t Count = int64_t(UnsignedAt(Bytes, Field + 8, 4));
      Field += 12;
      EXPECT_LE(size_t(Offset + Count), Images[Name].size());
      if (size_t(Offset + Count) > Images[Name].size()) return Records;
      EXPECT_TRUE(std::equal(Bytes.begin() + ptrdiff_t(Field), Bytes.begin() + ptrdiff_t(Field + size_t(Count)),
                             Images[Name].begin() + Offset));
      Records.back().second.emplace_back(Offset, Count);
      Field += size_t(Count);
    }
    EXPECT_EQ(Field + 4, At + Size);
    At += Size;
  }
  return Records;
}

// Writes a file of Size patterned bytes per name in Folder; gives their images by name.
std::map<String, TBytes> WritePatternedFiles(TNOXFileManager& Files, const String& Folder,
                                             const std::vector<std::pair<String, size_t>>& Written) {
  std::map<String, TBytes> Images;
  for (const auto& [Name, Size] : Written) {
    TBytes& Image = Images[Name];
    for (size_t i = 0; i < Size; ++i) Image.push_back(uint8_t(i * 7 + Size));
    std::unique_ptr<TNOXFileStream> Stream = Files.CreateFile(Folder + u"/" + Name, false, false, false);
    Stream->Write(Image.data(), int32_t(Image.size()));
  }
  return Images;
}

const std::vector<std::pair<String, size_t>> LargeAndSmall = {{u"Large.NOXCat", 2 * 1048576 + 17}, {u"Small.NOXCat", 100}};

// The journal's bytes keep their documented layout exactly (what a recovery of any build reads):
// the header with its CRC, then per file and step records of the whole file's image cut at 1 MB,
// each with the commit's CommitID, the file's length and name, its ranges and a CRC over all of it;
// the commit's second file's record follows with no header of its own.
TEST_F(JournalTest, RecordsKeepTheirLayoutAcrossCutRangesAndFiles) {
  TTempFolder Folder;
  TNOXOSFileManager Files(nullptr);
  std::map<String, TBytes> Images = WritePatternedFiles(Files, FolderOf(Folder), LargeAndSmall);
  TNOXRollbackJournal Journal(Files, FolderOf(Folder));
  Journal.BeginCommit();
  for (const auto& [Name, Size] : LargeAndSmall) Journal.JournalWholeFile(FolderOf(Folder) + u"/" + Name, false);
  const TBytes Bytes = FileBytes(Files, Journal.FileName());
  Journal.EndCommit(false);
  const std::vector<std::pair<String, TRanges>> Expected = {{u"Large.NOXCat", {{0, 1048576}}},
                                                            {u"Large.NOXCat", {{1048576, 1048576}}},
                                                            {u"Large.NOXCat", {{2097152, 17}}},
                                                            {u"Small.NOXCat", {{0, 100}}}};
  EXPECT_EQ(JournalRecords(Bytes, Images), Expected);
}

// Disk files of which Large.NOXCat is cut to a little past 1 MB, as by another process, as soon as
// a read past 1 MB of it begins: that read comes back short.
class TShrinkingFileManager : public TNOXOSFileManager {
public:
  TShrinkingFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;
};

class TShrinkingFile : public TNOXOSFile {
public:
  explicit TShrinkingFile(TNOXOSFileManager* Owner) : TNOXOSFile(Owner) {}
  using TNOXOSFile::Read;
  int32_t Read(void* Buffer, int32_t Count) override {
    if (StripFilePath(FileName()) == u"Large.NOXCat" && Seek(0, orCurrent) >= 1048576) {
      EXPECT_EQ(::ftruncate(PhysicalHandle(), 1048576 + 5), 0);
    }
    return TNOXOSFile::Read(Buffer, Count);
  }
};

std::unique_ptr<TNOXFile> TShrinkingFileManager::CreateFileObject() { return std::make_unique<TShrinkingFile>(this); }

// A file cut short by another process while its images are read fails the commit's journaling:
// the journal then holds the records written before it, each whole, and no record of the range
// that could not be read; the commit goes back, and the next one over the same journal (its record
// laid out in the buffer the failed one left) writes a whole record again.
TEST_F(JournalTest, AFileCutShortWhileItIsJournaledLeavesNoRecordOfTheRangeNotRead) {
  TTempFolder Folder;
  TShrinkingFileManager Files;
  const std::vector<std::pair<String, size_t>> Written = {LargeAndSmall[1], LargeAndSmall[0]};
  std::map<String, TBytes> Images = WritePatternedFiles(Files, FolderOf(Folder), Written);
  TNOXRollbackJournal Journal(Files, FolderOf(Folder));
  Journal.BeginCommit();
  for (const auto& [Name, Size] : Written) {
    if (Name == u"Large.NOXCat")
      EXPECT_THROW(Journal.JournalWholeFile(FolderOf(Folder) + u"/" + Name, true), ENOXException);
    else
      Journal.JournalWholeFile(FolderOf(Folder) + u"/" + Name, true);
  }
  const std::vector<std::pair<String, TRanges>> Expected = {{u"Small.NOXCat", {{0, 100}}},
                                                            {u"Large.NOXCat", {{0, 1048576}}}};
  EXPECT_EQ(JournalRecords(FileBytes(Files, Journal.FileName()), Images), Expected);
  Journal.AbortCommit();
  Images[u"Small.NOXCat"] = FileBytes(Files, FolderOf(Folder) + u"/Small.NOXCat");
  Journal.BeginCommit();
  Journal.JournalWholeFile(FolderOf(Folder) + u"/Small.NOXCat", true);
  const std::vector<std::pair<String, TRanges>> Next = {{u"Small.NOXCat", {{0, 100}}}};
  TBytes Bytes = FileBytes(Files, Journal.FileName());
  Journal.EndCommit(true);
  // Only this commit's record (a journal kept short may hold older bytes past it).
  Bytes.resize(std::min(Bytes.size(), size_t(20 + UnsignedAt(Bytes, 20, 4))));
  EXPECT_EQ(JournalRecords(Bytes, Images), Next);
}

}  // namespace
}  // namespace nox::test
