// The table manager's safety rules: a lock scope gives back only the locks it took; a BLOB file
// missing beside rows asks for a rebuild; two processes create a table once; a schema
// change and the catalog's save are one journal commit (a kill between the file writes and the
// catalog save, or a failure there, leaves both as before); a journal naming a file outside the
// database's folder is refused before anything is written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "journal_fixtures.h"
#include "noxdblockmgr.h"
#include "noxtablemgr_scopes.h"
#include "rowops_fixture.h"

namespace nox::test {
namespace {

// ---- lock scopes ----------------------------------------------------------------------------

struct LockScopeTest : TableManagerTest {};

TEST_F(LockScopeTest, AScopeReleasesOnlyTheLockItTookItself) {
  TNOXTableManager& Manager = OpenItems();
  struct TCase {
    TNOXLockType Type;
    TNOXLockState State;
  };
  for (const TCase& C : {TCase{ltRead, lsReadLocked}, TCase{ltWrite, lsWriteLocked}}) {
    SCOPED_TRACE(int32_t(C.Type));
    // A write lock is taken only under the table's one transaction lock.
    const bool Write = C.Type == ltWrite;
    if (Write) {
      ASSERT_TRUE(Manager.LockObject(ltTransaction));
    }
    // Not held before: taken and given back.
    { TNOXObjectLockScope Scope(Manager, C.Type); EXPECT_TRUE(Items.IsLocked(C.State)); }
    EXPECT_FALSE(Items.IsLocked(C.State));
    { TNOXObjectUnlockScope Scope(Manager, C.Type); Manager.LockObject(C.Type); }
    EXPECT_FALSE(Items.IsLocked(C.State));
    // Held by the caller: still held after either scope.
    ASSERT_TRUE(Manager.LockObject(C.Type));
    { TNOXObjectLockScope Scope(Manager, C.Type); }
    EXPECT_TRUE(Items.IsLocked(C.State));
    { TNOXObjectUnlockScope Scope(Manager, C.Type); }
    EXPECT_TRUE(Items.IsLocked(C.State));
    Manager.UnlockObject(C.Type);
    if (Write) Manager.UnlockObject(ltTransaction);
  }
  // The transaction lock is counted: a scope inside the caller's leaves the caller's in place.
  ASSERT_TRUE(Manager.LockObject(ltTransaction));
  { TNOXObjectLockScope Scope(Manager, ltTransaction); EXPECT_EQ(Items.TransactionLockCount(), 2); }
  EXPECT_TRUE(Items.IsLocked(lsTransactionLocked));
  EXPECT_EQ(Items.TransactionLockCount(), 1);
  Manager.UnlockObject(ltTransaction);
  EXPECT_FALSE(Items.IsLocked(lsTransactionLocked));
  CloseItems(Manager);
}

// ---- a file of the set missing at open -----------------------------------------------------------

TEST_F(TableManagerTest, MissingBlobFileMarksIndexesForRebuild) {
  TNOXBaseTable& Table = AddItemsTable(Database, u"Photos");
  TTableBuilder(Table).Column(u"Memo", dtBlob);
  Table.Columns().SetupColumns();
  Table.SetRowsetRowSize(Table.Columns().RowsetRowSize());
  Table.SetCheckSum();
  TNOXTableManager& Manager = OpenTable(Table);
  StoreRow(Manager, 1, u"one", 10);
  CloseItems(Manager);
  Database.Files().DeleteFile(Database.GetDatabaseFullPath() + Table.InternalName() + Session.Settings().BlobExtension());

  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { OpenTable(Table); }, &Message), 100);
  EXPECT_NE(Message.find(u"The BLOB file is missing"), String::npos) << ToUtf8(Message);
  for (int32_t i = 0; i < Table.Indexes().Count(); ++i) EXPECT_TRUE(Table.Indexes().GetIndex(i)->RequiresRebuild());
  EXPECT_EQ(ErrorCodeOf([&] { OpenTable(Table); }), 100) << "still refused: the file was not made empty";
}

struct RowLockScopeTest : RowOperationsTest {
  RowLockScopeTest() : Table(AddItemsTable(Database)) {}
  TNOXBaseTable& Table;
};

TEST_F(RowLockScopeTest, ARowOperationKeepsTheLocksItsCallerHolds) {
  TNOXTableManager& Items = Open(Table);
  ASSERT_TRUE(Items.LockObject(ltTransaction));
  ASSERT_TRUE(Items.LockObject(ltWrite));
  Insert(Items, [](TTestRow& R) { R[1].SetAsInteger(1); });
  EXPECT_TRUE(Table.IsLocked(lsWriteLocked));
  EXPECT_TRUE(Table.IsLocked(lsTransactionLocked));
  EXPECT_EQ(Table.TransactionLockCount(), 1);
  Items.UnlockObject(ltWrite);
  Items.UnlockObject(ltTransaction);
  // Without the caller's locks the operation takes and gives back its own.
  Insert(Items, [](TTestRow& R) { R[1].SetAsInteger(2); });
  EXPECT_FALSE(Table.IsLocked(lsWriteLocked));
  EXPECT_FALSE(Table.IsLocked(lsTransactionLocked));
  EXPECT_EQ(IndexRows(Items, 0).size(), 2u);
}

// ---- schema changes and the catalog ------------------------------------------------------------

// The bytes of a file image after its header (whose update counter a rollback moves on).
TBytes AfterHeader(const TBytes& Bytes, size_t HeaderSize) {
  return Bytes.size() < HeaderSize ? TBytes() : TBytes(Bytes.begin() + ptrdiff_t(HeaderSize), Bytes.end());
}

struct SchemaChangeTest : RowOperationsTest {
  SchemaChangeTest() : Table(AddItemsTable(Database)) {}

  String CatalogFile() { return Database.CatalogManager().GetFullFileName(); }
  // Stands for the catalog's save: the whole file rewritten.
  void SaveCatalog(const std::string& Text) {
    std::ofstream File(ToUtf8(CatalogFile()), std::ios::binary | std::ios::trunc);
    File << Text;
  }
  std::string CatalogText() {
    std::ifstream File(ToUtf8(CatalogFile()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
  }
  // A plain index on Amount added to the catalog table, as CREATE INDEX does; its number.
  int32_t AddAmountIndex() {
    TTableBuilder Builder(Table);
    Builder.Index(u"ByAmount", itPlain, {Table.Columns().GetColumn(3)})->Validate();
    return Table.Indexes().Count() - 1;
  }
  // What the caller does when the change did not complete: the catalog table forgets the index.
  void ForgetIndex(int32_t Number) {
    TNOXIndex* Index = Table.Indexes().GetIndex(Number);
    Table.Indexes().Remove(Index);
    delete Index;
  }
  // A table of Count rows, written, with the catalog saved as "old".
  TNOXTableManager& FilledTable(int32_t Count, TNOXLockType LockType) {
    TNOXTableManager& Manager = Open(Table, LockType);
    for (int32_t i = 1; i <= Count; ++i)
      Insert(Manager, [&](TTestRow& R) {
        R[1].SetAsInteger(i);
        R[2].SetAsString(u"n" + IntegerToStr(i));
        R[3].SetAsInteger(Count - i);
      });
    Manager.Flush();
    SaveCatalog("old");
    return Manager;
  }
  size_t JournalsWithImages() { return JournalsHoldingACommit(ToUtf8(Database.GetDatabaseFullPath())); }

  TNOXBaseTable& Table;
};

TEST_F(SchemaChangeTest, AKillBetweenTheFileWritesAndTheCatalogSaveLeavesFilesAndCatalogAsBefore) {
  // The child is the writing session (its journal is its own): it fills the table, reports, waits
  // for the go, then changes the index file inside a schema change and is killed in the middle of
  // the catalog's save. Held exclusively, the index build writes whenever the small cache fills.
  Table.SetMaxIndexBufferSize(8192);
  int Report[2], Go[2];
  ASSERT_EQ(pipe(Report), 0);
  ASSERT_EQ(pipe(Go), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    close(Report[0]);
    close(Go[1]);
    try {
      TNOXTableManager& Items = FilledTable(400, ltExclusive);
      const char Filled = 1;
      char Start = 0;
      if (write(Report[1], &Filled, 1) != 1 || read(Go[0], &Start, 1) != 1) _exit(5);
      const int32_t Index = AddAmountIndex();
      Items.RunSchemaChange([&] {
        if (!Items.CreateIndex(Index, false)) _exit(4);
        Items.Flush();
        SaveCatalog("half");  // the catalog's save has begun
        const char Written = 2;
        if (write(Report[1], &Written, 1) != 1) _exit(5);
        pause();  // killed here, before the catalog's save completes
      });
    } catch (...) {
    }
    _exit(3);
  }
  close(Report[1]);
  close(Go[0]);
  const String Path = Database.GetDatabaseFullPath() + Table.InternalName();
  const String IndexName = Path + Session.Settings().IndexExtension();
  const String RowsName = Path + Session.Settings().RowExtension();
  char Step = 0;
  const bool Filled = read(Report[0], &Step, 1) == 1 && Step == 1;
  const TBytes IndexBefore = Filled ? FileBytes(Database.Files(), IndexName) : TBytes();
  const TBytes RowsBefore = Filled ? FileBytes(Database.Files(), RowsName) : TBytes();
  const bool Reached = Filled && write(Go[1], "g", 1) == 1 && read(Report[0], &Step, 1) == 1 && Step == 2;
  if (Reached) {
    EXPECT_NE(FileBytes(Database.Files(), IndexName).size(), IndexBefore.size()) << "the new index reached the file";
    EXPECT_EQ(CatalogText(), "half");
  }
  close(Report[0]);
  close(Go[1]);
  int Status = 0;
  ASSERT_EQ(kill(Child, SIGKILL), 0);
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(Reached);
  EXPECT_EQ(JournalsWithImages(), 1u);

  // The next session: its open rolls the dead writer's journal back. A restored header carries
  // its update counter moved on, so the bytes after the headers and the lengths are compared.
  TNOXTableManager& Again = Open(Table);
  const size_t IndexHeader = size_t(Again.GetIndexManager()->AvailableHeaderSize());
  const size_t RowsHeader = size_t(Again.GetRowsetManager()->AvailableHeaderSize());
  EXPECT_EQ(FileBytes(Database.Files(), IndexName).size(), IndexBefore.size());
  EXPECT_TRUE(AfterHeader(FileBytes(Database.Files(), IndexName), IndexHeader) == AfterHeader(IndexBefore, IndexHeader));
  EXPECT_TRUE(FileBytes(Database.Files(), RowsName) == RowsBefore ||
              AfterHeader(FileBytes(Database.Files(), RowsName), RowsHeader) == AfterHeader(RowsBefore, RowsHeader));
  EXPECT_EQ(CatalogText(), "old");
  EXPECT_EQ(JournalsWithImages(), 0u);
  EXPECT_EQ(Again.GetIndexManager()->IndexCount(), 2);
  EXPECT_EQ(IndexRows(Again, 1).size(), 400u);
  bool Found = false;
  EXPECT_TRUE(Again.GetIndexManager()->Verify(Found, false));
  EXPECT_FALSE(Found);
}

TEST_F(SchemaChangeTest, AFailedCatalogSavePutsTheFilesBackAndACompletedChangeKeepsBoth) {
  TNOXTableManager& Items = FilledTable(50, ltExclusive);
  const String IndexName = Items.GetIndexManager()->FullFileName();
  const TBytes IndexBefore = FileBytes(Database.Files(), IndexName);
  const int32_t Index = AddAmountIndex();
  String Message;
  EXPECT_EQ(ErrorCodeOf(
                [&] {
                  Items.RunSchemaChange([&] {
                    ASSERT_TRUE(Items.CreateIndex(Index, false));
                    SaveCatalog("half");
                    throw ENOXException(ErrFileManager, u"the catalog could not be saved");
                  });
                },
                &Message),
            ErrFileManager);
  EXPECT_EQ(Message, u"the catalog could not be saved");
  // Put back at once: the index entry is gone, the pages are as before (the header's update
  // counter moved on, so that other processes drop their caches).
  const size_t Header = size_t(Items.GetIndexManager()->AvailableHeaderSize());
  const TBytes IndexAfter = FileBytes(Database.Files(), IndexName);
  EXPECT_EQ(IndexAfter.size(), IndexBefore.size());
  EXPECT_TRUE(AfterHeader(IndexAfter, Header) == AfterHeader(IndexBefore, Header));
  EXPECT_EQ(CatalogText(), "old");
  EXPECT_EQ(JournalsWithImages(), 0u);
  CloseAll();
  ForgetIndex(Index);

  TNOXTableManager& Again = Open(Table, ltExclusive);
  const int32_t Kept = AddAmountIndex();
  Again.RunSchemaChange([&] {
    ASSERT_TRUE(Again.CreateIndex(Kept, false));
    SaveCatalog("new");
  });
  EXPECT_EQ(CatalogText(), "new");
  EXPECT_NE(FileBytes(Database.Files(), IndexName), IndexBefore);
  EXPECT_EQ(JournalsWithImages(), 0u);
  CloseAll();
  TNOXTableManager& Reopened = Open(Table);
  EXPECT_EQ(IndexRows(Reopened, Kept).size(), 50u);
}

// ---- two processes creating the same table -----------------------------------------------------

TEST_F(RowLockScopeTest, TwoProcessesOpeningATableWithoutFilesCreateItOnceAndBothWriteToIt) {
  const String RowsName = Database.GetDatabaseFullPath() + Table.InternalName() + Session.Settings().RowExtension();
  ASSERT_FALSE(Database.Files().FileExists(RowsName));
  int Go[2];
  ASSERT_EQ(pipe(Go), 0);
  std::vector<pid_t> Children;
  for (int32_t Id = 1; Id <= 2; ++Id) {
    const pid_t Child = fork();
    if (Child == 0) {
      close(Go[1]);
      char Start = 0;
      if (read(Go[0], &Start, 1) != 1) _exit(4);
      try {
        // A session of its own: its own handle on the lock file (locks belong to a handle) and
        // its own slot in it.
        Database.LockManager().Close();
        Database.LockManager().Open();
        TNOXTableManager& Items = Open(Table);
        Insert(Items, [&](TTestRow& R) { R[1].SetAsInteger(Id); });
        CloseAll();
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    Children.push_back(Child);
  }
  close(Go[0]);
  // Both start at once: one creates the files under the transaction lock, the other opens them.
  ASSERT_EQ(write(Go[1], "ss", 2), 2);
  close(Go[1]);
  for (const pid_t Child : Children) {
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  }
  TNOXTableManager& Items = Open(Table);
  EXPECT_EQ(Items.GetRowCount(), 2);
  std::vector<int32_t> Ids;
  for (const int32_t Row : IndexRows(Items, 0)) Ids.push_back((*Read(Items, Row))[1].AsInteger());
  EXPECT_EQ(Ids, (std::vector<int32_t>{1, 2}));
}

// ---- journal records naming files outside the folder ------------------------------------------

// A journal file image: the header of CommitID and one record per entry, each naming a file and
// its length and holding one range.
struct TJournalEntry {
  String FileName;
  int64_t FileLength;
  int64_t Offset;
  std::string Bytes;
};

TBytes JournalImage(uint64_t CommitID, const std::vector<TJournalEntry>& Entries) {
  TNOXMemoryStream Image;
  Image.Write("NOXJRNL1", 8);
  Image.WriteLargeInt(int64_t(CommitID));
  Image.WriteLongWord(CalculateCRC32(Image.Memory(), 16));
  for (const TJournalEntry& Entry : Entries) {
    TNOXMemoryStream Record;
    Record.WriteInteger(0);
    Record.WriteLargeInt(int64_t(CommitID));
    Record.WriteLargeInt(Entry.FileLength);
    Record.WriteInteger(int32_t(Entry.FileName.size()));
    for (const char16_t C : Entry.FileName) Record.WriteWord(uint16_t(C));
    Record.WriteInteger(1);
    Record.WriteLargeInt(Entry.Offset);
    Record.WriteInteger(int32_t(Entry.Bytes.size()));
    Record.Write(Entry.Bytes.data(), int32_t(Entry.Bytes.size()));
    Record.SetPosition(0);
    Record.WriteInteger(Record.Size() + 4);
    Record.SetPosition(Record.Size());
    Record.WriteLongWord(CalculateCRC32(Record.Memory(), size_t(Record.Size())));
    Image.Write(Record.Memory(), Record.Size());
  }
  return TBytes(Image.Memory(), Image.Memory() + Image.Size());
}

void WriteFile(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

TEST(JournalFolderTest, ARecordNamingAFileOutsideTheFolderFailsTheRecoveryBeforeAnythingIsWritten) {
  TTempFolder Base;
  const std::filesystem::path Root = ToUtf8(FolderOf(Base));
  const std::filesystem::path Folder = Root / "db";
  std::filesystem::create_directories(Folder / "sub");
  WriteFile(Root / "victim.dat", "outside");
  WriteFile(Folder / "sub" / "inner.dat", "inner");
  WriteFile(Folder / "Items.NOXRow", "current rows");
  const String Path = FromUtf8(Folder.string());
  const String Absolute = FromUtf8((Root / "victim.dat").string());
  for (const String& Foreign : {String(u"../victim.dat"), Absolute, String(u"sub/inner.dat"), String(u"sub\\inner.dat"),
                                String(u".."), String(u"Items.NOXRow\0x", 14)}) {
    SCOPED_TRACE(ToUtf8(Foreign));
    // A record of the folder's own file comes first: it must not be applied either.
    const TBytes Image = JournalImage(77, {{u"Items.NOXRow", 5, 0, "older"}, {Foreign, 3, 0, "bad"}});
    WriteFile(Folder / "Journal-1-1.NOXJnl", std::string(Image.begin(), Image.end()));
    TNOXOSFileManager Files(nullptr);
    String Message;
    EXPECT_EQ(ErrorCodeOf([&] { TNOXRollbackJournal::RecoverFolder(Files, Path); }, &Message), ErrFileManager);
    EXPECT_NE(Message.find(u"outside the database's folder"), String::npos) << ToUtf8(Message);
    EXPECT_EQ(ReadFile(Root / "victim.dat"), "outside");
    EXPECT_EQ(ReadFile(Folder / "sub" / "inner.dat"), "inner");
    EXPECT_EQ(ReadFile(Folder / "Items.NOXRow"), "current rows");
  }
  // The same record naming the folder's own file is rolled back.
  const TBytes Image = JournalImage(78, {{u"Items.NOXRow", 5, 0, "older"}});
  WriteFile(Folder / "Journal-1-1.NOXJnl", std::string(Image.begin(), Image.end()));
  TNOXOSFileManager Files(nullptr);
  EXPECT_EQ(TNOXRollbackJournal::RecoverFolder(Files, Path), 1);
  EXPECT_EQ(ReadFile(Folder / "Items.NOXRow"), "older");
  EXPECT_FALSE(std::filesystem::exists(Folder / "Journal-1-1.NOXJnl"));
}

TEST(JournalFolderTest, AFileOutsideTheFolderIsNeverJournaled) {
  TTempFolder Base;
  const std::filesystem::path Root = ToUtf8(FolderOf(Base));
  std::filesystem::create_directories(Root / "db");
  WriteFile(Root / "victim.dat", "outside");
  TNOXOSFileManager Files(nullptr);
  TNOXRollbackJournal Journal(Files, FromUtf8((Root / "db").string()));
  Journal.BeginCommit();
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Journal.JournalWholeFile(FromUtf8((Root / "victim.dat").string()), true); }, &Message),
            ErrFileManager);
  EXPECT_NE(Message.find(u"outside the database's folder"), String::npos) << ToUtf8(Message);
  Journal.AbortCommit();
  EXPECT_EQ(ReadFile(Root / "victim.dat"), "outside");
}

}  // namespace
}  // namespace nox::test
