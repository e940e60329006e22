// Rows a transaction appends past what the rows cache holds go ahead of the commit into the rows
// file manager's scratch file: the table's files, other readers, a rollback and a writer killed in
// the middle of the transaction must all find only what was committed.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "journal_fixtures.h"
#include "noxfilemgr.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// Rows of about 4 KB: a few hundred outgrow the rows cache and a run of the write list.
constexpr int32_t Committed = 50;
constexpr int32_t Appended = 1000;

struct WriteAheadTest : RowOperationsTest {
  // Id (the primary key), Text and Tail VarChar(1000), both holding the row's text.
  TNOXBaseTable& AddWide(StringView Name, bool Encrypted) {
    return AddTable(Name, [Encrypted](TTableBuilder& B) {
      B.Table().SetEncrypted(Encrypted);
      TNOXColumn* Id = B.Column(u"Id", dtInteger);
      B.Column(u"Text", dtChar, [](TNOXColumn& C) { C.SetLength(1000); });
      B.Column(u"Tail", dtChar, [](TNOXColumn& C) { C.SetLength(1000); });
      AddKey(B, u"WideKey", ctPrimaryKey, {Id});
    });
  }
  static String TextOf(int32_t Id) { return IntegerToStr(Id) + String(900, char16_t(u'a' + Id % 26)); }
  static std::function<void(TTestRow&)> Fill(int32_t Id) {
    return [Id](TTestRow& R) {
      R[1].SetAsInteger(Id);
      R[2].SetAsString(TextOf(Id));
      R[3].SetAsString(TextOf(Id));
    };
  }
  void InsertRange(TNOXTableManager& Manager, int32_t From, int32_t To) {
    for (int32_t Id = From; Id <= To; ++Id) Insert(Manager, Fill(Id));
  }
  void StartTransaction(TNOXBaseTable& Table) {
    Table.StartTransaction();
    StartTableTransactions(Database.TableManagers());
  }
  // The Ids a fresh manager (its own descriptors: to the kernel another process) reads through the
  // primary key, each row's text checked against the one it was given (or Changed for ChangedId).
  std::vector<int32_t> IdsOnDisk(TNOXBaseTable& Table, int32_t ChangedId = 0, const String& Changed = String()) {
    TNOXTableManager Reader(&Database, &Table);
    Reader.Open(false);
    std::vector<int32_t> Ids;
    for (const int32_t Number : IndexRows(Reader, 0)) {
      std::unique_ptr<TTestRow> Row = Read(Reader, Number);
      if (Row == nullptr) break;
      const int32_t Id = (*Row)[1].AsInteger();
      EXPECT_EQ((*Row)[2].AsString(), Id == ChangedId ? Changed : TextOf(Id)) << Id;
      EXPECT_EQ((*Row)[3].AsString(), TextOf(Id)) << Id;
      Ids.push_back(Id);
    }
    EXPECT_EQ(Reader.GetRowCount(), int32_t(Ids.size()));
    bool Found = false;
    EXPECT_TRUE(Reader.Verify(Found, false, false));
    EXPECT_FALSE(Found) << "verification finds nothing";
    Reader.ForceClose();
    return Ids;
  }
  static std::vector<int32_t> Range(int32_t Last) {
    std::vector<int32_t> Ids;
    for (int32_t Id = 1; Id <= Last; ++Id) Ids.push_back(Id);
    return Ids;
  }
  // The manager of a new wide table holding the committed rows 1..Committed.
  TNOXTableManager& OpenWithCommitted(bool Encrypted) {
    TNOXTableManager& Manager = Open(AddWide(Encrypted ? u"Secret" : u"Wide", Encrypted));
    InsertRange(Manager, 1, Committed);
    return Manager;
  }
  // Every row read in each of Directions with read-ahead, as a scan reads them; Expected gives the
  // Id row Number must hold (its texts follow from it).
  void Scan(TNOXRowsetManager& Rows, std::initializer_list<int32_t> Directions,
            const std::function<int32_t(int32_t)>& Expected) {
    TNOXRowsetRowValues Values(&Rows, &Rows.TableManager()->Table().Columns(), false);
    const int32_t Last = Rows.LastNumber();
    for (const int32_t Direction : Directions) {
      for (int32_t i = 1; i <= Last; ++i) {
        const int32_t Number = Direction == dirForward ? i : Last + 1 - i;
        TNOXRowsetRow* Row = Rows.GetRow(Number, true, Direction, Rows.MaxReadAheadBuffers());
        Values.SetRow(Row);
        const int32_t Id = Expected(Number);
        EXPECT_EQ(Values[1].AsInteger(), Id) << Number;
        EXPECT_EQ(Values[2].AsString(), TextOf(Id)) << Number;
        Values.SetRow(nullptr);
        Rows.PutRow(Row);
      }
    }
  }
  std::set<std::string> FolderEntries() {
    std::set<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(ToOSPath(Database.GetDatabaseFullPath())))
      Names.insert(Entry.path().filename().string());
    return Names;
  }
};

// While the transaction runs, the cache stays bounded, nothing reaches the table's files and a
// reader sees the committed rows only; the transaction reads its own rows back from the scratch
// file and changes one of them. A rollback leaves the files byte for byte as they were; the same
// rows then go in again, and the commit puts every one into the file, the changed one with its later
// text. Plain and enciphered (the scratch file holds the images as the file would).
TEST_F(WriteAheadTest, RowsWrittenAheadStayTheTransactionsOwnUntilItCommits) {
  for (const bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted ? "enciphered" : "plain");
    TNOXTableManager& Wide = OpenWithCommitted(Encrypted);
    TNOXBaseTable& Table = Wide.BaseTable();
    TNOXRowsetManager& Rows = *Wide.GetRowsetManager();
    const TBytes RowsBefore = FileOnDisk(Rows);
    const TBytes IndexBefore = FileOnDisk(*Wide.GetIndexManager());
    for (const bool Commit : {false, true}) {
      SCOPED_TRACE(Commit ? "commit" : "rollback");
      StartTransaction(Table);
      std::vector<int32_t> Numbers;
      int32_t MostCached = 0;
      for (int32_t Id = Committed + 1; Id <= Committed + Appended; ++Id) {
        Numbers.push_back(Insert(Wide, Fill(Id))->Number);
        MostCached = std::max(MostCached, Rows.BufferCount());
      }
      EXPECT_GT(Rows.WrittenAheadCount(), Appended / 2);
      EXPECT_LT(MostCached, Appended / 2) << "the cache stays bounded";
      EXPECT_EQ(FileOnDisk(Rows), RowsBefore) << "nothing reaches the rows file before the commit";
      EXPECT_EQ(IdsOnDisk(Table), Range(Committed)) << "another reader sees the committed rows";
      for (const size_t i : {size_t(0), size_t(1), size_t(300), size_t(Appended - 1)}) {
        std::unique_ptr<TTestRow> Row = Read(Wide, Numbers[i]);
        ASSERT_NE(Row, nullptr) << i;
        EXPECT_EQ((*Row)[1].AsInteger(), Committed + 1 + int32_t(i));
        EXPECT_EQ((*Row)[2].AsString(), TextOf(Committed + 1 + int32_t(i)));
      }
      // Every row walked in both directions with read-ahead, as a scan reads them: the walks cross
      // the end on disk and the rows that went ahead.
      Scan(Rows, {dirForward, dirBackward}, [](int32_t Number) { return Number; });
      EXPECT_LT(Rows.BufferCount(), Appended / 2);
      std::unique_ptr<TTestRow> Changed = Read(Wide, Numbers[10]);
      ASSERT_NE(Changed, nullptr);
      Update(Wide, *Changed, [](TTestRow& R) { R[2].SetAsString(u"changed"); });
      if (Commit)
        EXPECT_EQ(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
      else
        RollbackTableTransactions(Database.TableManagers());
      Table.EndTransaction();
      EXPECT_EQ(Rows.WrittenAheadCount(), 0);
      if (Commit) continue;
      EXPECT_EQ(FileOnDisk(Rows), RowsBefore);
      EXPECT_EQ(FileOnDisk(*Wide.GetIndexManager()), IndexBefore);
      EXPECT_EQ(Wide.GetRowCount(), Committed);
      EXPECT_EQ(IndexRows(Wide, 0).size(), size_t(Committed));
    }
    EXPECT_EQ(IdsOnDisk(Table, Committed + 11, u"changed"), Range(Committed + Appended));
  }
}

// The rows cache keeps the buffers of its last read-ahead run by number. A long transaction's rows
// that went ahead are read back in runs both ways, the transaction rolls back, and another session
// appends different rows under the same numbers and commits: the first session's scans, both ways
// with read-ahead, then see only the other session's rows, never a rolled-back one from its cache or
// its last run. Plain and enciphered.
TEST_F(WriteAheadTest, RowsRolledBackAreNeverServedAfterAnotherSessionCommitsUnderTheirNumbers) {
  constexpr int32_t Others = 40;
  constexpr int32_t Rolled = 400;  // enough to go ahead, fewer than the other tests' for time
  constexpr int32_t OtherIds = 5000;
  for (const bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted ? "enciphered" : "plain");
    TNOXTableManager& Wide = OpenWithCommitted(Encrypted);
    TNOXBaseTable& Table = Wide.BaseTable();
    TNOXRowsetManager& Rows = *Wide.GetRowsetManager();
    StartTransaction(Table);
    InsertRange(Wide, Committed + 1, Committed + Rolled);
    ASSERT_GT(Rows.WrittenAheadCount(), 0);
    Scan(Rows, {dirForward, dirBackward, dirForward}, [](int32_t Number) { return Number; });
    RollbackTableTransactions(Database.TableManagers());
    Table.EndTransaction();
    {
      TNOXTableManager Other(&Database, &Table);
      Other.Open(false);
      InsertRange(Other, OtherIds + Committed + 1, OtherIds + Committed + Others);
      Other.ForceClose();
    }
    // As a statement does when it starts: the table is checked for changes once.
    Wide.CheckForChanges(false);
    ASSERT_EQ(Rows.LastNumber(), Committed + Others);
    Scan(Rows, {dirForward, dirBackward, dirForward},
         [](int32_t Number) { return Number <= Committed ? Number : OtherIds + Number; });
  }
}

// A writer killed in the middle of such a transaction leaves the table's files as they were and
// nothing beside them (its scratch file has no name); the next writer's long transaction commits.
TEST_F(WriteAheadTest, AWriterKilledWithRowsWrittenAheadLeavesTheFilesAsTheyWere) {
  TNOXBaseTable& Table = AddWide(u"Wide", false);
  TNOXTableManager& Wide = Open(Table);
  InsertRange(Wide, 1, Committed);
  const TBytes RowsBefore = FileOnDisk(*Wide.GetRowsetManager());
  const std::set<std::string> EntriesBefore = FolderEntries();
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    StartTransaction(Table);
    InsertRange(Wide, Committed + 1, Committed + Appended);
    if (Wide.GetRowsetManager()->WrittenAheadCount() == 0) _exit(1);
    raise(SIGKILL);
    _exit(2);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << "the child wrote ahead: " << Status;
  EXPECT_EQ(FileOnDisk(*Wide.GetRowsetManager()), RowsBefore);
  EXPECT_EQ(FolderEntries(), EntriesBefore) << "no scratch file is left";
  EXPECT_EQ(IdsOnDisk(Table), Range(Committed));

  StartTransaction(Table);
  InsertRange(Wide, Committed + 1, Committed + Appended);
  EXPECT_GT(Wide.GetRowsetManager()->WrittenAheadCount(), 0);
  EXPECT_EQ(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
  Table.EndTransaction();
  EXPECT_EQ(IdsOnDisk(Table), Range(Committed + Appended));
}


// Rows that went ahead are deleted (their slots taken again by later inserts), one is changed,
// goes ahead again with its change and is changed once more, and an insert with a duplicate key
// is refused in between: the commit stores each row's last image and no deleted one.
TEST_F(WriteAheadTest, RowsChangedDeletedAndReusedAfterTheyWentAheadCommitTheirLastImages) {
  TNOXBaseTable& Table = AddWide(u"Wide", false);
  TNOXTableManager& Wide = Open(Table);
  TNOXRowsetManager& Rows = *Wide.GetRowsetManager();
  InsertRange(Wide, 1, Committed);
  StartTransaction(Table);
  std::vector<int32_t> Numbers;
  for (int32_t Id = Committed + 1; Id <= Committed + Appended; ++Id) Numbers.push_back(Insert(Wide, Fill(Id))->Number);
  ASSERT_GT(Rows.WrittenAheadCount(), 0);
  const int32_t Ahead = Rows.WrittenAheadCount();
  for (const size_t i : {size_t(100), size_t(101)}) {
    std::unique_ptr<TTestRow> Row = Read(Wide, Numbers[i]);
    ASSERT_NE(Row, nullptr);
    Delete(Wide, *Row);
  }
  std::unique_ptr<TTestRow> Changed = Read(Wide, Numbers[10]);
  Update(Wide, *Changed, [](TTestRow& R) { R[2].SetAsString(u"first"); });
  EXPECT_NE(ErrorCodeOf([&] { Insert(Wide, Fill(Committed + 5)); }), 0) << "a duplicate key";
  const int32_t Last = Committed + Appended + 1200;
  InsertRange(Wide, Committed + Appended + 1, Committed + Appended + 600);
  EXPECT_GT(Rows.WrittenAheadCount(), Ahead);
  Changed = Read(Wide, Numbers[10]);
  EXPECT_EQ((*Changed)[2].AsString(), u"first");
  Update(Wide, *Changed, [](TTestRow& R) { R[2].SetAsString(u"changed"); });
  InsertRange(Wide, Committed + Appended + 601, Last);
  EXPECT_EQ(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
  Table.EndTransaction();
  std::vector<int32_t> Expected = Range(Last);
  Expected.erase(Expected.begin() + Committed + 100, Expected.begin() + Committed + 102);
  EXPECT_EQ(IdsOnDisk(Table, Committed + 11, u"changed"), Expected);
}

// An EMPTY inside a transaction, with or without rows gone ahead before it: a rollback takes the
// empty back with the rest (the next write must not cut the file), a commit keeps only what came
// after it.
TEST_F(WriteAheadTest, AnEmptyInsideATransactionGoesWithItsRollbackAndStaysWithItsCommit) {
  for (const int32_t Before : {0, Appended}) {
    for (const bool Commit : {false, true}) {
      SCOPED_TRACE(testing::Message() << Before << (Commit ? " commit" : " rollback"));
      TNOXBaseTable& Table = AddWide(FromUtf8("W" + std::to_string(Before) + (Commit ? "c" : "r")), false);
      TNOXTableManager& Wide = Open(Table);
      InsertRange(Wide, 1, Committed);
      StartTransaction(Table);
      InsertRange(Wide, Committed + 1, Committed + Before);
      Wide.Empty(true);
      InsertRange(Wide, 1, Appended);
      if (Commit) {
        EXPECT_EQ(ErrorCodeOf([&] { CommitTableTransactions(Database.TableManagers(), false); }), 0);
      } else {
        RollbackTableTransactions(Database.TableManagers());
      }
      Table.EndTransaction();
      const int32_t Kept = Commit ? Appended : Committed;
      EXPECT_EQ(IdsOnDisk(Table), Range(Kept));
      Insert(Wide, Fill(Kept + 1));
      EXPECT_EQ(IdsOnDisk(Table), Range(Kept + 1)) << "the next write keeps the table";
    }
  }
}


// Disk files of which one write fails: the FailAt-th write to the file named Name.
class TOneWriteFailsFileManager : public TNOXOSFileManager {
public:
  TOneWriteFailsFileManager() : TNOXOSFileManager(nullptr) {}
  std::unique_ptr<TNOXFile> CreateFileObject() override;
  bool Take(const String& FileName, int32_t Count) {
    if (FileName != Name || ++Writes != FailAt) return true;
    FailedBytes = Count;
    return false;
  }
  String Name;
  int32_t FailAt = 0;
  int32_t Writes = 0;
  int32_t FailedBytes = 0;
};

class TOneWriteFailsFile : public TNOXOSFile {
public:
  explicit TOneWriteFailsFile(TOneWriteFailsFileManager* Owner) : TNOXOSFile(Owner), FOwner(Owner) {}
  using TNOXOSFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override {
    return FOwner->Take(FileName(), Count) ? TNOXOSFile::Write(Buffer, Count) : -1;
  }

private:
  TOneWriteFailsFileManager* FOwner;
};

std::unique_ptr<TNOXFile> TOneWriteFailsFileManager::CreateFileObject() {
  return std::make_unique<TOneWriteFailsFile>(this);
}

// A commit whose copy of the rows that went ahead fails after the journal and the header's
// writing mark reached the disk (a full disk), in its first part or in a later one (after the
// scratch file gave back the part copied before): the journal puts the files back at once, the
// table reads its committed rows and verifies clean, and the next long transaction commits. Each
// transaction also deletes a committed row and one that went ahead (their slots taken again by
// later rows), so that its write list is neither divided nor in number order when rows go ahead.
TEST(WriteAheadJournalTest, ACommitFailingInItsCopyOfTheRowsAheadIsRolledBackAndTheNextOneCommits) {
  TTempFolder Folder;
  TOneWriteFailsFileManager Files;
  TNOXRollbackJournal Journal(Files, FolderOf(Folder), &Files);
  TJournalTable T(Files, u"Wide", FolderOf(Folder));
  for (const StringView Name : {u"Filler1", u"Filler2"}) T.Catalog.AddColumn(Name, dtChar, 1000);  // rows of about 2 KB: a few hundred go ahead
  T.Open(true, &Journal);
  TNOXRowsetManager& Rows = T.Owner.Rows();
  // Row i holds 5 * i (numbers divisible by 5 carry no BLOB).
  std::vector<int32_t> RowOf(1501, 0);
  const auto Append = [&](int32_t From, int32_t To) {
    for (int32_t i = From; i <= To; ++i) RowOf[size_t(i)] = T.Insert(5 * i);
  };
  // The values of rows 1..Last less the deleted ones, in value order.
  const auto Expected = [](int32_t Last, std::initializer_list<int32_t> Deleted) {
    std::vector<int32_t> Values;
    for (int32_t i = 1; i <= Last; ++i)
      if (std::find(Deleted.begin(), Deleted.end(), i) == Deleted.end()) Values.push_back(5 * i);
    return Values;
  };
  const auto Stored = [](TJournalTable& Table) {
    std::vector<int32_t> Values = Table.Numbers();
    std::sort(Values.begin(), Values.end());
    return Values;
  };
  const auto LongTransaction = [&] {
    for (TNOXTableFileManager* File : T.Files()) File->StartTransaction();
    Append(21, 700);
    ASSERT_GT(Rows.WrittenAheadCount(), 0);
    T.Delete(RowOf[3]);
    T.Delete(RowOf[30]);
    Append(701, 1500);
  };
  const auto VerifiesClean = [&] {
    bool Found = false;
    for (TNOXTableFileManager* File : T.Files()) EXPECT_TRUE(File->Verify(Found, false));
    return !Found;
  };
  Append(1, 20);
  CommitTables(Journal, {&T}, true);

  // The header's writing mark, then the copy in parts of 1 MB (about 3 MB went ahead).
  for (const int32_t FailAt : {2, 3}) {
    LongTransaction();
    Files.Name = Rows.FullFileName();
    Files.Writes = 0;
    Files.FailAt = FailAt;
    EXPECT_THROW(CommitTables(Journal, {&T}, true), std::exception) << FailAt;
    EXPECT_GT(Files.FailedBytes, 100000) << "the copy failed, not the header";
    Files.Name.clear();
    EXPECT_EQ(Rows.WrittenAheadCount(), 0);
    EXPECT_EQ(Stored(T), Expected(20, {})) << FailAt;
    EXPECT_TRUE(VerifiesClean()) << FailAt;
  }

  LongTransaction();
  CommitTables(Journal, {&T}, true);
  for (TNOXTableFileManager* File : T.Files()) File->Commit(false, false);  // ends the transaction
  EXPECT_EQ(Stored(T), Expected(1500, {3, 30}));
  EXPECT_TRUE(VerifiesClean());
  TNOXOSFileManager Plain(nullptr);
  TJournalTable Reader(Plain, u"Wide", FolderOf(Folder));
  for (const StringView Name : {u"Filler1", u"Filler2"}) Reader.Catalog.AddColumn(Name, dtChar, 1000);
  Reader.Open(false);
  EXPECT_EQ(Stored(Reader), Expected(1500, {3, 30}));
}

// A row counted under exclusive access and still in use when the transaction's start flushed the
// file stays counted, not listed; rows going ahead later in the transaction must not drop it from
// the count, or the commit would never write it.
TEST(WriteAheadCountTest, ARowInUseWhenTheTransactionStartedIsWrittenByACommitAfterRowsWentAhead) {
  TTempFolder Folder;
  TNOXOSFileManager Files(nullptr);
  TTestCatalogTable Catalog(u"Counted");
  Catalog.AddColumn(u"Value", dtInteger);
  Catalog.Table.SetRowsetRowSize(4096);
  Catalog.Table.SetMaxRowBufferSize(4096);
  TTestTable Owner(Files, Catalog.Table, FolderOf(Folder));
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  const auto Append = [&](int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      TNOXRowsetRow* Row = Rows.GetNextFreeRow();
      Row->SetInternalCounter(Row->Number());
      Rows.PutRow(Row);
    }
  };
  Append(2);
  Rows.FlushFile(false);
  Catalog.Table.Lock(ltExclusive);
  Rows.ResetWriteBehavior();
  TNOXRowsetRow* Row = Rows.GetRow(1, false, dirNone, 0);
  Row->SetInternalCounter(11);
  Rows.PutRow(Row);  // counted
  TNOXRowsetRow* Held = Rows.GetRow(1, false, dirNone, 0);
  Rows.StartTransaction();  // its flush passes over the row in use
  Rows.PutRow(Held);
  Append(1000);
  ASSERT_GT(Rows.WrittenAheadCount(), 0);
  Rows.Commit(false, true);
  TTestTable Reader(Files, Catalog.Table, FolderOf(Folder));
  Reader.Rows().Open();
  TNOXRowsetRow* Stored = Reader.Rows().GetRow(1, true, dirNone, 0);
  EXPECT_EQ(Stored->InternalCounter(), 11);
  Reader.Rows().PutRow(Stored);
  EXPECT_EQ(Reader.Rows().NextNumber(), 1003);
}

}  // namespace
}  // namespace nox::test
