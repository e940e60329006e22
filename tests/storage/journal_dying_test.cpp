// A writer killed in its commit lets its locks go one descriptor at a time as its process ends: its
// table locks can be gone while its journal still looks held. A table opened then, and a writer
// that starts then, must still roll that journal back before they read or write the table's files.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "journal_fixtures.h"
#include "noxchangeregion.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// A table of Ids (its primary key) holding rows 1..3, and a dead writer's journal over its files.
struct DyingWriterTest : RowOperationsTest {
  DyingWriterTest() {
    Table = &AddTable(u"Numbers", [](TTableBuilder& B) {
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      AddKey(B, u"NumbersKey", ctPrimaryKey, {Id});
    });
    TNOXTableManager& Manager = Open(*Table);
    for (int32_t Id = 1; Id <= 3; ++Id) InsertId(Manager, Id);
    Names = {Manager.GetRowsetManager()->FullFileName(), Manager.GetIndexManager()->FullFileName()};
    CloseAll();
  }
  ~DyingWriterTest() override {
    if (Dying >= 0) ::close(Dying);
  }
  void InsertId(TNOXTableManager& Manager, int32_t Id) {
    Insert(Manager, [Id](TTestRow& R) { R[1].SetAsInteger(Id); });
  }
  // The Ids of the stored rows, the primary key's index naming exactly those rows.
  std::vector<int32_t> Ids(TNOXTableManager& Manager) {
    std::vector<int32_t> Result;
    for (int32_t n = 1;; ++n) {
      std::unique_ptr<TTestRow> Row = Read(Manager, n);
      if (Row == nullptr) break;
      Result.push_back((*Row)[1].AsInteger());
    }
    EXPECT_EQ(IndexRows(Manager, 0).size(), Result.size());
    return Result;
  }
  // A writer's journal with the images of the table's files, left by a process that died in the
  // commit: its descriptor still holds the journal's writer lock until EndDying. With HalfWritten
  // it died in the flush of the file Names[Torn]: its header says Writing and its change sequence
  // is odd.
  void DieInCommit(bool HalfWritten, size_t Torn = 0) {
    const String Folder = Database.GetDatabaseFullPath();
    TNOXOSFileManager Files(nullptr);
    std::string JournalName;
    {
      TNOXRollbackJournal Journal(Files, Folder);
      Journal.BeginCommit();
      for (const String& Name : Names) Journal.JournalWholeFile(Name, true);
      JournalName = ToOSPath(Journal.FileName());
    }  // its file stays: it holds a commit
    Dying = HoldJournalAsDyingWriter(JournalName);
    ASSERT_GE(Dying, 0);
    if (!HalfWritten) return;
    const std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(Names[Torn]);
    ASSERT_NE(Region, nullptr);
    Region->BeginChange(Region->Slot(Names[Torn]));
    const int File = ::open(ToOSPath(Names[Torn]).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(File, 0);
    const uint8_t Writing = 1;
    ASSERT_EQ(::pwrite(File, &Writing, 1, 53), 1);
    ::close(File);
  }
  // The dying process's last descriptor closes a little later, on another thread.
  std::thread EndDying() {
    return std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::close(Dying);
      Dying = -1;
    });
  }
  // Journals holding a commit, whose header is a journal's (the session's own stays while it lives,
  // its header emptied between commits).
  size_t JournalCount() { return JournalsHoldingACommit(ToOSPath(Database.GetDatabaseFullPath())); }

  TNOXBaseTable* Table = nullptr;
  std::vector<String> Names;
  int Dying = -1;
};

TEST_F(DyingWriterTest, ATableOpenedWhileItsHalfWrittenFilesWriterIsDyingRollsItsJournalBack) {
  DieInCommit(true);
  std::thread Ends = EndDying();
  int32_t Error = 0;
  TNOXTableManager* Manager = nullptr;
  Error = ErrorCodeOf([&] { Manager = &Open(*Table); });
  Ends.join();
  ASSERT_EQ(Error, 0) << "the open met the half-written rows file";
  EXPECT_EQ(Ids(*Manager), std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(JournalCount(), 0u);
}

// A change sequence left odd by no live writer (a process that died in an unjournaled flush under
// exclusive access) while the session's own commit holds images: the open must not wait for the
// session's journal as if it were a dying writer's (it would wait the whole bound for itself).
TEST_F(DyingWriterTest, ATableOpenedWhileTheSessionsOwnCommitIsOpenDoesNotWaitForItsOwnJournal) {
  TNOXRollbackJournal& Own = *Database.RollbackJournal(Database.GetFileManagerForSchema(u""));
  Own.BeginCommit();
  Own.JournalWholeFile(Names[1], true);
  const std::shared_ptr<TNOXChangeRegion> Region = TNOXChangeRegion::ForFile(Names[0]);
  ASSERT_NE(Region, nullptr);
  Region->BeginChange(Region->Slot(Names[0]));
  // Bounded: a wait for the own journal would run far past it.
  std::future<int32_t> Opened = std::async(std::launch::async, [&] { return ErrorCodeOf([&] { Open(*Table); }); });
  const bool Ended = Opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const int32_t Error = Opened.get();
  // The open mends the slot once it found the headers whole.
  if (Region->Load(Region->Slot(Names[0])) & 1) Region->EndChange(Region->Slot(Names[0]));
  Own.EndCommit(true);
  EXPECT_TRUE(Ended) << "the open waited for its own session's journal";
  EXPECT_EQ(Error, 0);
}

// A published table's row operations flush its log file with the others: a writer dying in that
// flush leaves the log half written, which the open must roll back as well before it reads it.
TEST_F(DyingWriterTest, APublishedTableOpenedWhileItsDyingWriterHalfWroteItsLogRollsTheJournalBack) {
  Table->Lock(ltExclusive);
  {
    TNOXTableManager Publisher(&Database, Table);
    Publisher.Publish(1, [] {});
  }
  Table->Unlock(ltExclusive);
  TNOXTableManager& Published = Open(*Table);
  InsertId(Published, 4);
  Names.push_back(Published.GetPublishedUpdatesManager()->FullFileName());
  CloseAll();
  DieInCommit(true, 2);
  std::thread Ends = EndDying();
  TNOXTableManager* Manager = nullptr;
  const int32_t Error = ErrorCodeOf([&] { Manager = &Open(*Table); });
  Ends.join();
  ASSERT_EQ(Error, 0) << "the open met the half-written log";
  EXPECT_EQ(Ids(*Manager), std::vector<int32_t>({1, 2, 3, 4}));
  EXPECT_EQ(JournalCount(), 0u);
}

// A writer that takes the table while the dead writer's journal still looks held must roll it
// back before it writes: rolled back later, the journal's old images would go over its commit.
TEST_F(DyingWriterTest, AWriterStartingWhileADyingWritersJournalNamesItsTableRollsItBackBeforeWriting) {
  for (const bool Transaction : {true, false}) {
    SCOPED_TRACE(Transaction ? "transaction" : "single row operation");
    TNOXTableManager& Manager = Open(*Table);
    DieInCommit(false);
    std::thread Ends = EndDying();
    const int32_t Id = Transaction ? 4 : 5;
    const int32_t Error = ErrorCodeOf([&] {
      if (!Transaction) return InsertId(Manager, Id);
      Table->StartTransaction();
      StartTableTransactions(Database.TableManagers());
      InsertId(Manager, Id);
      CommitTableTransactions(Database.TableManagers(), true);
      Table->EndTransaction();
    });
    Ends.join();
    ASSERT_EQ(Error, 0);
    // A later process finds nothing left to roll back over the commit.
    TNOXOSFileManager Later(nullptr);
    EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Later, Database.GetDatabaseFullPath()), 0);
    EXPECT_EQ(JournalCount(), 0u);
    CloseAll();
    std::vector<int32_t> Expected = {1, 2, 3, 4};
    if (!Transaction) Expected.push_back(5);
    EXPECT_EQ(Ids(Open(*Table)), Expected);
    CloseAll();
  }
}

}  // namespace
}  // namespace nox::test
