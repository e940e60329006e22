// Rows a transaction appends past what the rows cache holds go ahead of the commit into the rows
// file manager's scratch file: the table's files, other readers, a rollback and a writer killed in
// the middle of the transaction must all find only what was committed.
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace nox::test
