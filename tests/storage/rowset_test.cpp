// The rows file: slot reuse through the free list with its BLOB chains, counters, navigation and
// search, and row locks between sessions and processes.
#include <sys/wait.h>
#include <unistd.h>

#include "noxstring.h"
#include "storage_fixtures.h"

namespace nox::test {
namespace {

// "__RowID", Age and a BLOB, laid out before the navigator and values are made over it.
struct TPeopleCatalog : TTestCatalogTable {
  // The tests address columns by position: 0 is the row ID, 1 is Age and 2 is Photo.
  TPeopleCatalog() {
    AddColumn(u"Age", dtInteger);
    AddColumn(u"Photo", dtBlob, 100000);
  }
};

// One detached buffer serves as the source of every insert. Tests that look at the same files
// through a second TTestTable flush Owner first, since the second table reads what has been
// written out.
struct RowsetTest : ::testing::Test {
  RowsetTest() {
    Owner.Rows().CreateAndOpen();
    Owner.Blobs().CreateAndOpen();
    Buffer.SetNumber(0);
    Values.SetRow(&Buffer);
  }
  // Inserts a row with Age and a BLOB of BlobBytes bytes; answers its row number.
  int32_t Insert(int32_t Age, int32_t BlobBytes = 0) {
    Values.Clear();
    // GetLastRowID hands out the next ID rather than repeating the last one, so the first rows of
    // a new file get 1, 2, 3.
    Values[0].SetAsInteger(Owner.Rows().GetLastRowID());
    Values[1].SetAsInteger(Age);
    if (BlobBytes > 0) {
      // The BLOB is filled with the low byte of Age, so its content tells which insert wrote it.
      // Age 70 gives bytes of 70, and Age 259 gives bytes of 3.
      const TBytes Data(static_cast<size_t>(BlobBytes), static_cast<uint8_t>(Age));
      Values.RowValue(2).GetBlobStream()->Write(Data.data(), BlobBytes);
    }
    int32_t Number = 0, Counter = 0;
    Navigator.Insert(Owner.Rows().GetLastVersion(), Values, Number, Counter);
    return Number;
  }
  void Delete(int32_t Number) {
    int32_t Counter = 0;
    Navigator.Delete(Values, Number, Counter);
  }

  // Declaration order matters here: Owner is built from Files and Catalog, and the navigator,
  // buffer and values from Owner's rows. Destruction then runs the other way round.
  TPeopleCatalog Catalog;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  TNOXRowsetNavigator Navigator{&Owner.Rows()};
  TNOXRowsetRow Buffer{&Owner.Rows()};
  TNOXRowsetRowValues Values{&Owner.Rows(), &Catalog.Table.Columns(), false};
};

TEST_F(RowsetTest, DeletedSlotsAreReusedLastDeletedFirstWithTheirBlobChains) {
  for (int32_t i = 1; i <= 8; ++i) Insert(i, 600);
  const int32_t Blocks = Owner.Blobs().LastNumber();
  Delete(3);
  Delete(7);
  EXPECT_EQ(Owner.Rows().RowCount(), 6);
  // The free list is last in, first out: after deleting 3 and then 7 its head is 7, followed by 3.
  // The third insert finds the list empty and extends the file to row 9. RowCount counts active
  // rows, so it goes from 8 to 6 and then to 9.
  EXPECT_EQ(Insert(70, 600), 7);
  EXPECT_EQ(Insert(30, 600), 3);
  EXPECT_EQ(Insert(90), 9);
  EXPECT_EQ(Owner.Rows().RowCount(), 9);
  EXPECT_EQ(Owner.Blobs().LastNumber(), Blocks);  // the reused slots overwrote their chains

  bool Changes = false;
  ASSERT_TRUE(Navigator.GotoNumber(7, dirForward, Changes));
  EXPECT_EQ(Navigator.RowValues()[1].AsInteger(), 70);
  TNOXMemoryStream* Photo = Navigator.RowValues().RowValue(2).GetBlobStream();
  ASSERT_EQ(Photo->Size(), 600);
  // Index 599 is the last of the 600 bytes. A 70 there, and not the 7 of the deleted row, shows
  // that the chain was overwritten to its end.
  EXPECT_EQ(Photo->Memory()[599], 70);
  EXPECT_EQ(Navigator.Row().Status(), rsActive);
}

TEST_F(RowsetTest, AFreeSlotTakenByAnotherWriterIsNotTakenAgain) {
  for (int32_t i = 1; i <= 3; ++i) Insert(i);
  Delete(2);
  Owner.Rows().FlushFile(false);
  TTestTable Other(Files, Catalog.Table);
  Other.Rows().Open();  // its free list starts at row 2, which it has not cached
  EXPECT_EQ(Insert(20), 2);
  Owner.Rows().FlushFile(false);
  // Other still holds 2 as the head of its list, but Owner has filled that row and flushed it.
  // Other has to notice this and go to 4, the first number past the three rows.
  TNOXRowsetRow* Row = Other.Rows().GetNextFreeRow();
  EXPECT_EQ(Row->Number(), 4);
  // Rows obtained from GetNextFreeRow or GetRow are given back with PutRow.
  Other.Rows().PutRow(Row);
}

TEST_F(RowsetTest, VersionsAndRowIDsKeepRisingAndWrap) {
  Insert(1);
  Owner.Rows().FlushFile(false);
  const int32_t Version = Owner.Rows().LastVersion();
  Owner.Rows().Empty();
  Insert(2);
  // Emptying the table must not restart the version, or a row written afterwards could carry a
  // version that was already used.
  EXPECT_GT(Owner.Rows().LastVersion(), Version);
  // 2147483647 is the largest 32-bit signed value, so the next ID starts again at 1 instead of
  // turning negative.
  Owner.Rows().SetLastRowID(2147483647);
  EXPECT_EQ(Owner.Rows().GetLastRowID(), 1);
}

TEST_F(RowsetTest, NavigationAndSearchWalkTheRowsInNumberOrder) {
  bool Changes = false;
  EXPECT_FALSE(Navigator.First(Changes));
  EXPECT_TRUE(Navigator.BoF() && Navigator.EoF());
  TNOXRowsetRowValues Search(&Owner.Rows(), &Catalog.Table.Columns(), false);
  EXPECT_EQ(Navigator.Search(Search, 0, false, Changes), 1);

  for (int32_t i = 1; i <= 5; ++i) Insert(i * 10);
  Delete(4);
  EXPECT_TRUE(Navigator.First(Changes));
  EXPECT_EQ(Navigator.RowNumber(), 1);
  EXPECT_TRUE(Navigator.Next(Changes));
  EXPECT_EQ(Navigator.RowValues()[1].AsInteger(), 20);
  // The return value of Last is left open as long as the navigator is at the end. What counts is
  // the position on row 5.
  EXPECT_TRUE(Navigator.Last(Changes) || Navigator.EoF());
  EXPECT_EQ(Navigator.RowNumber(), 5);
  EXPECT_FALSE(Navigator.Next(Changes));
  EXPECT_TRUE(Navigator.EoF());
  EXPECT_TRUE(Navigator.Prior(Changes));
  // Row 4 is the deleted slot. Prior steps by row number and does not skip it.
  EXPECT_EQ(Navigator.RowNumber(), 4);

  // Search compares the row's values in column order: a RowID and an Age.
  TNOXRowsetRow SearchRow(&Owner.Rows());
  Search.SetRow(&SearchRow);
  Search.Clear();
  Search[0].SetAsInteger(3);
  Search[1].SetAsInteger(30);
  // Search answers 0 for a match and leaves the navigator on the matching row. An answer of 1
  // means that no row matched.
  EXPECT_EQ(Navigator.Search(Search, 0, false, Changes), 0);
  EXPECT_EQ(Navigator.RowNumber(), 3);
  Search[0].SetAsInteger(4);  // the deleted row
  Search[1].SetAsInteger(40);
  // Row 4 held exactly these values, 4 and 40, before it was deleted, so its status alone keeps it
  // from matching.
  EXPECT_EQ(Navigator.Search(Search, 0, false, Changes), 1);
  EXPECT_TRUE(Navigator.EoF());
}

TEST_F(RowsetTest, RowsSurviveAFlushAndAReopen) {
  // Every seventh row gets a BLOB, 42 of the 300, so rows with and without a chain alternate in
  // the file.
  for (int32_t i = 1; i <= 300; ++i) Insert(i, i % 7 == 0 ? 1500 : 0);
  Owner.Rows().FlushFile(true);
  Owner.Blobs().FlushFile(true);
  TTestTable Reader(Files, Catalog.Table);
  Reader.Rows().Open();
  Reader.Blobs().Open();
  TNOXRowsetNavigator Walk(&Reader.Rows());
  bool Changes = false;
  int32_t Count = 0;
  for (bool More = Walk.First(Changes); More; More = Walk.Next(Changes)) {
    ++Count;
    // Rows were inserted in order into an empty file, so the running count equals both the row
    // number and the Age.
    EXPECT_EQ(Walk.RowValues()[1].AsInteger(), Count);
    EXPECT_EQ(Walk.RowValues().RowValue(2).GetBlobStream()->Size(), Count % 7 == 0 ? 1500 : 0);
  }
  EXPECT_EQ(Count, 300);
  EXPECT_EQ(Reader.Rows().RowCount(), 300);
}

TEST_F(RowsetTest, AFreeListLoopIsReportedOnceAndRepairPutsEveryDeletedRowBack) {
  for (int32_t i = 1; i <= 6; ++i) Insert(i);
  for (int32_t Number : {2, 4, 6}) Delete(Number);  // list 6, 4, 2
  TNOXRowsetRow* Row = Owner.Rows().GetRow(2, false, dirNone, 0);
  Row->SetNextNumber(6);  // 2 links back to the head
  Owner.Rows().PutRow(Row);
  Owner.Rows().FlushFile(false);

  bool Found = false;
  // The return value says that verification ran through, not that the file is in order. It is true
  // here although the loop was found and left in place.
  EXPECT_TRUE(Owner.Rows().Verify(Found, false));
  ASSERT_EQ(Owner.Messages.size(), 1u);
  EXPECT_NE(Owner.Messages[0].find(u"(Recursive next row pointer (6)) - Not Fixed"), String::npos);

  Owner.Messages.clear();
  EXPECT_TRUE(Owner.Rows().Verify(Found, true));
  for (int32_t i = 0; i < 3; ++i) Insert(10 + i);
  // The three inserts took slots 2, 4 and 6, so the next number is one past the six slots. Had the
  // rebuilt list lost a slot, one insert would have extended the file and moved this on to 8.
  EXPECT_EQ(Owner.Rows().NextNumber(), 7);  // every deleted slot was on the rebuilt list
  EXPECT_EQ(Owner.Rows().RowCount(), 6);
}

TEST_F(RowsetTest, VerificationFindsBadRowHeadersAndCounters) {
  for (int32_t i = 1; i <= 3; ++i) Insert(i);
  TNOXRowsetRow* Row = Owner.Rows().GetRow(2, false, dirNone, 0);
  Row->SetRowID(1);  // the RowID of row 1 again
  Row->SetUpdateCounter(-4);
  Owner.Rows().PutRow(Row);
  Owner.Rows().SetRowCount(7);
  Owner.Rows().FlushFile(false);  // verification checks the file as it stands on disk
  bool Found = false;
  EXPECT_TRUE(Owner.Rows().Verify(Found, true));
  ASSERT_EQ(Owner.Messages.size(), 3u);
  EXPECT_NE(Owner.Messages[0].find(u"(Invalid row 2 update counter (-4)) - Fixed"), String::npos);
  EXPECT_NE(Owner.Messages[1].find(u"(Invalid row 2 ID (1)) - Fixed"), String::npos);
  EXPECT_NE(Owner.Messages[2].find(u"(Invalid row count (7)) - Fixed"), String::npos);
  EXPECT_EQ(Owner.Rows().RowCount(), 3);
  Owner.Messages.clear();
  // Found is cleared by hand so that the result comes from the second pass and not from the repair
  // before it.
  Found = false;
  EXPECT_TRUE(Owner.Rows().Verify(Found, false));
  EXPECT_FALSE(Found);
}

TEST(RowLockTest, ALockedRowIsSeenByAnotherSessionAndAnotherProcess) {
  TTempFolder Folder;
  const String Path = StripTrailingBackslash(StripFileName(Folder.File("x")));
  TTestCatalogTable Catalog;
  Catalog.AddColumn(u"Age", dtInteger);
  TNOXOSFileManager Files(nullptr);
  TTestTable First(Files, Catalog.Table, Path);
  First.Rows().CreateAndOpen();
  TTestTable Second(Files, Catalog.Table, Path);
  Second.Rows().Open();

  // Both tables live in one process. POSIX record locks conflict only between processes, so a
  // refusal between sessions of the same process needs its own check beside the one with fork.
  ASSERT_TRUE(First.Rows().LockRow(5));
  EXPECT_FALSE(Second.Rows().LockRow(5));  // another session of this process
  EXPECT_TRUE(Second.Rows().LockRow(6));

  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The child opens the files itself. Descriptors inherited through fork share the parent's open
    // files and would not stand for an independent process.
    TNOXOSFileManager ChildFiles(nullptr);
    TTestTable Other(ChildFiles, Catalog.Table, Path);
    Other.Rows().Open();
    const bool Five = Other.Rows().LockRow(5);
    const bool Seven = Other.Rows().LockRow(7);
    // The verdict travels in the exit status: 0 if row 5 was refused and row 7 granted. _exit
    // skips destructors and exit handlers, so the child does not run the cleanup of the test it
    // was forked from.
    _exit(!Five && Seven ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

  EXPECT_TRUE(First.Rows().UnlockRow(5));
  EXPECT_TRUE(Second.Rows().LockRow(5));
}

}  // namespace
}  // namespace nox::test
