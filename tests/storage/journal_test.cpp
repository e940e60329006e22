// The rollback journal: a commit over several tables interrupted at every write, cut and sync
// leaves every table as before or after it; a failed flush is rolled back at once or, when the
// files cannot be written, by the next recovery; a live writer's journal is left alone.
#include <filesystem>

#include "journal_fixtures.h"

namespace nox::test {
namespace {

// Two tables holding rows 1..20 in a folder, and the commit that deletes row 3 and appends
// rows 21..30 (the first reusing row 3's slot) in both.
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
  }
  // Copies the base folder's files into Folder.
  void CopyBase(const TTempFolder& Folder) {
    for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Base))))
      std::filesystem::copy_file(Entry.path(), ToUtf8(FolderOf(Folder)) + "/" + Entry.path().filename().string());
  }
  static void MakeChanges(TJournalTable& T) {
    T.Delete(3);
    for (int32_t i = 21; i <= 30; ++i) T.Insert(i);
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
  static size_t JournalFileCount(const TTempFolder& Folder) {
    size_t Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(ToUtf8(FolderOf(Folder))))
      Count += Entry.path().extension() == ".NOXJnl";
    return Count;
  }

  TTempFolder Base;
  std::vector<int32_t> Before;
};

// Through the table manager's explicit journaling of each table's files, and through the flush
// hook alone (every flush inside a commit journals itself).
class JournalCrashPointTest : public JournalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JournalCrashPointTest, AnInterruptionAtEveryWriteCutOrSyncLeavesBothTablesBeforeOrAfterTheCommit) {
  const bool ThroughHook = GetParam();
  std::vector<int32_t> After;
  bool Completed = false;
  int32_t RolledBackCount = 0;
  for (int32_t Step = -1; !Completed; ++Step) {
    ASSERT_LT(Step, 1000);
    TTempFolder Folder;
    CopyBase(Folder);
    {
      TFailingDiskFileManager Files;
      TNOXRollbackJournal Journal(Files, FolderOf(Folder));
      TJournalTable A(Files, u"Alpha", FolderOf(Folder)), B(Files, u"Beta", FolderOf(Folder));
      for (TJournalTable* T : {&A, &B}) {
        T->Open(false, ThroughHook ? &Journal : nullptr);
        MakeChanges(*T);
      }
      Files.FailAfter = Step;  // -1: the reference run, which completes
      try {
        if (ThroughHook) {
          Journal.BeginCommit();
          for (TJournalTable* T : {&A, &B})
            for (TNOXTableFileManager* F : T->Files()) F->FlushFile(true);
          Journal.EndCommit(true);
        } else {
          CommitTables(Journal, {&A, &B}, true, false);
        }
        Completed = Step >= 0;
      } catch (const std::exception&) {
        ASSERT_GE(Step, 0) << "the reference run failed";
      }
      Files.FailAfter = 0;  // the crash: nothing else reaches the disk
    }
    int32_t RolledBack = 0;
    const auto [RowsA, RowsB] = Recover(Folder, &RolledBack);
    EXPECT_EQ(JournalFileCount(Folder), 0u) << "step " << Step;
    if (Step < 0) {
      After = RowsA;
      ASSERT_NE(After, Before);
      EXPECT_EQ(RowsB, After);
      continue;
    }
    RolledBackCount += RolledBack;
    if (Completed) {
      EXPECT_EQ(RowsA, After);
      EXPECT_EQ(RolledBack, 0);
    } else {
      EXPECT_TRUE(RowsA == Before || RowsA == After) << "step " << Step;
    }
    EXPECT_EQ(RowsB, RowsA) << "step " << Step;
  }
  EXPECT_GT(RolledBackCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, JournalCrashPointTest, ::testing::Values(false, true));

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
      TFailingDiskFileManager Files;
      TNOXRollbackJournal Journal(Files, FolderOf(Folder));
      TJournalTable A(Files, u"Alpha", FolderOf(Folder)), B(Files, u"Beta", FolderOf(Folder));
      for (TJournalTable* T : {&A, &B}) {
        T->Open(false, &Journal);
        MakeChanges(*T);
      }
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

TEST_F(JournalTest, ALiveWritersJournalIsLeftAloneAndItsEmptyFileGoesWithIt) {
  TTempFolder Folder;
  CopyBase(Folder);
  TNOXOSFileManager Files(nullptr);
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
    EXPECT_EQ(JournalFileCount(Folder), 1u);  // kept, empty, while the session writes
  }
  EXPECT_EQ(JournalFileCount(Folder), 0u);
  int32_t RolledBack = 0;
  const auto Rows = Recover(Folder, &RolledBack);
  EXPECT_EQ(RolledBack, 0);
  EXPECT_NE(Rows.first, Before);
}

}  // namespace
}  // namespace nox::test
