// The buffer cache: appends, write runs, read-ahead limits, the write behaviours when the cache is
// full, buffers in use during a flush, and trimming.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "noxfilemap.h"
#include "noxlocktype.h"
#include "storage_fixtures.h"

namespace nox::test {
namespace {

struct CacheTest : ::testing::Test {
  explicit CacheTest(int32_t RowSize = 64) {
    Catalog.AddColumn(u"Value", dtInteger);
    Catalog.Table.SetRowsetRowSize(RowSize);
    Catalog.Table.SetMaxRowBufferSize(4096);
    Rows().CreateAndOpen();
  }
  TNOXRowsetManager& Rows() { return Owner.Rows(); }
  // Appends Count rows, each stamped with its number in InternalCounter.
  void Append(int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      TNOXRowsetRow* Row = Rows().GetNextFreeRow();
      Row->SetInternalCounter(Row->Number());
      Rows().PutRow(Row);
    }
  }
  void Touch(int32_t Number, int32_t Stamp) {
    TNOXRowsetRow* Row = Rows().GetRow(Number, false, dirNone, 0);
    Row->SetInternalCounter(Stamp);
    Rows().PutRow(Row);
  }
  // The InternalCounter of row Number as the file holds it.
  int32_t StampOnDisk(int32_t Number) {
    const TBytes Bytes = FileBytes(Files, Rows().FullFileName());
    return Int32At(Bytes, size_t(Rows().AvailableHeaderSize() + (Number - 1) * Rows().BufferSize() + 13));
  }
  // The buffer writes recorded since the last clear.
  std::vector<TFileEvent> BufferWrites() {
    std::vector<TFileEvent> Writes;
    for (const TFileEvent& E : Files.Events)
      if (!E.IsSync() && E.Offset >= Rows().AvailableHeaderSize()) Writes.push_back(E);
    return Writes;
  }
  void LockExclusively() {
    Catalog.Table.Lock(ltExclusive);
    Rows().ResetWriteBehavior();
  }

  TTestCatalogTable Catalog;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
};

TEST_F(CacheTest, AppendingTakesNextNumberWithoutReadingAndNumberZeroIsRefused) {
  bool Changes = false;
  TNOXTableFileBuffer* Buffer = Rows().GetBuffer(1, false, dirNone, 0, Changes);
  EXPECT_EQ(Rows().NextNumber(), 2);
  EXPECT_EQ(Rows().Reads(), 0);
  Rows().PutBuffer(Buffer);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Rows().GetBuffer(0, false, dirNone, 0, Changes); }, &Message), ErrCorrupt);
  EXPECT_NE(Message.find(u"Invalid row number specified for retrieval from cache"), String::npos);
  EXPECT_EQ(ErrorCodeOf([&] { Rows().GetBuffer(5, false, dirNone, 0, Changes); }), ErrCorrupt);
}

// A rows file freed without a close while exclusive access holds its changes in the cache writes
// them as it closes (the close used to run in the base destructor, where the flush's calls of the
// manager's own overrides end the process).
TEST_F(CacheTest, ARowsFileFreedWithUnwrittenChangesUnderExclusiveAccessWritesThem) {
  Append(4);
  Rows().FlushFile(false);
  LockExclusively();
  Touch(2, 202);
  const int64_t Offset = Rows().AvailableHeaderSize() + Rows().BufferSize() + 13;
  const String Name = Rows().FullFileName();
  Owner.Reset();
  EXPECT_EQ(Int32At(FileBytes(Files, Name), size_t(Offset)), 202);
}

TEST_F(CacheTest, PendingBuffersAreWrittenInRunsOfConsecutiveNumbers) {
  Append(8);
  Rows().FlushFile(false);
  for (int32_t Number : {8, 2, 7, 1, 3}) Touch(Number, 100 + Number);
  Touch(2, 202);  // released twice while modified: listed once
  Files.Events.clear();
  Rows().FlushFile(false);
  const std::vector<TFileEvent> Writes = BufferWrites();
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0].Offset, Rows().AvailableHeaderSize());
  EXPECT_EQ(Writes[0].Count, 3 * Rows().BufferSize());
  EXPECT_EQ(Writes[1].Offset, Rows().AvailableHeaderSize() + 6 * Rows().BufferSize());
  EXPECT_EQ(Writes[1].Count, 2 * Rows().BufferSize());
  EXPECT_EQ(StampOnDisk(2), 202);
  EXPECT_EQ(StampOnDisk(8), 108);
}

struct LargeRowCacheTest : CacheTest {
  LargeRowCacheTest() : CacheTest(1024) {}
};

TEST_F(LargeRowCacheTest, ARunStopsAfterOneMegabyteAndOneBuffer) {
  Append(2000);
  Files.Events.clear();
  Rows().FlushFile(false);
  const std::vector<TFileEvent> Writes = BufferWrites();
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0].Count, 1025 * 1024);
  EXPECT_EQ(Writes[1].Count, 975 * 1024);
}

TEST_F(CacheTest, ReadAheadStopsAtTheEndsOfTheFile) {
  Append(10);
  Rows().FlushFile(false);
  struct Case {
    int32_t Number, Direction, Count, ExpectedBuffers;
  };
  for (const Case& C : {Case{8, dirForward, 100, 3}, Case{3, dirBackward, 100, 3}, Case{2, dirForward, 4, 4},
                        Case{9, dirBackward, 4, 4}, Case{5, dirNone, 100, 1}}) {
    SCOPED_TRACE(C.Number * 10 + C.Direction);
    TTestTable Reader(Files, Catalog.Table);
    Reader.Rows().Open();
    TNOXRowsetRow* Row = Reader.Rows().GetRow(C.Number, true, C.Direction, C.Count);
    EXPECT_EQ(Row->InternalCounter(), C.Number);
    Reader.Rows().PutRow(Row);
    EXPECT_EQ(Reader.Rows().Reads(), 1);
    EXPECT_EQ(Reader.Rows().BytesRead(), int64_t(C.ExpectedBuffers) * Reader.Rows().BufferSize());
    EXPECT_EQ(Reader.Rows().BufferCount(), C.ExpectedBuffers);
  }
}

// A read-ahead run hands each cached buffer the image at its own number, either way, and passes
// over a buffer changed in the cache: the change stays, unwritten as it is.
TEST_F(CacheTest, AReadAheadRunFillsEachBufferWithItsOwnImageAndKeepsACachedChange) {
  Append(10);
  Rows().FlushFile(false);
  for (const int32_t Direction : {dirForward, dirBackward}) {
    SCOPED_TRACE(Direction);
    TTestTable Reader(Files, Catalog.Table);
    TNOXRowsetManager& Cache = Reader.Rows();
    Cache.Open();
    TNOXRowsetRow* Changed = Cache.GetRow(5, false, dirNone, 0);
    Changed->SetInternalCounter(-5);
    Cache.PutRow(Changed);
    Cache.PutRow(Cache.GetRow(Direction == dirForward ? 1 : 10, true, Direction, 10));
    EXPECT_EQ(Cache.Reads(), 2);
    for (int32_t Number = 1; Number <= 10; ++Number) {
      TNOXRowsetRow* Row = Cache.GetRow(Number, false, dirNone, 0);
      EXPECT_EQ(Row->Number(), Number);
      EXPECT_EQ(Row->InternalCounter(), Number == 5 ? -5 : Number) << Number;
      Cache.PutRow(Row);
    }
    EXPECT_EQ(Cache.Reads(), 2);
    EXPECT_EQ(StampOnDisk(5), 5);
    Cache.FreeBuffers(true);
  }
}

// Rows of 4 KB: three times the configured 64 buffers make a file larger than a small file kept
// whole in its cache.
struct PageRowCacheTest : CacheTest {
  PageRowCacheTest() : CacheTest(4096) {}
};

TEST_F(PageRowCacheTest, AFullCacheGrowsUnderNormalWritingAndFlushesWhenExclusive) {
  const int32_t Size = Rows().ConfiguredBufferCount();
  ASSERT_EQ(Size, 64);
  Append(3 * Size);
  EXPECT_EQ(Rows().BufferCount(), 3 * Size);
  EXPECT_EQ(Rows().Writes(), 0);
  Rows().Commit(false, true);  // flushed, then trimmed back to the cache size
  EXPECT_EQ(Rows().BufferCount(), Size);

  LockExclusively();
  EXPECT_EQ(Rows().WriteBehavior(), wbWhenFull);
  for (int32_t Number = 1; Number <= 3 * Size; ++Number) Touch(Number, -Number);
  Append(Size);
  EXPECT_LE(Rows().BufferCount(), Size);
  EXPECT_GT(Rows().Writes(), 0);
  Rows().Close();
  Rows().Open();
  EXPECT_EQ(Rows().NextNumber(), 4 * Size + 1);
  EXPECT_EQ(StampOnDisk(1), -1);
  EXPECT_EQ(StampOnDisk(4 * Size), 4 * Size);
}

TEST_F(CacheTest, ABufferInUseWhenTheWriteListIsRebuiltReachesTheFileLater) {
  Append(2);
  Rows().FlushFile(false);
  LockExclusively();
  Touch(1, 11);
  Touch(2, 22);
  TNOXRowsetRow* Held = Rows().GetRow(2, false, dirNone, 0);
  Rows().FlushFile(false);
  EXPECT_EQ(StampOnDisk(1), 11);
  EXPECT_EQ(StampOnDisk(2), 2);
  Rows().PutRow(Held);
  Rows().FlushFile(false);
  EXPECT_EQ(StampOnDisk(2), 22);
}

TEST_F(CacheTest, ABufferInUseOnTheWriteListCannotBeFlushed) {
  Append(1);
  TNOXRowsetRow* Held = Rows().GetRow(1, false, dirNone, 0);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Rows().FlushFile(false); }, &Message), ErrCorrupt);
  EXPECT_NE(Message.find(u"Attempted to flush a row from the cache while it is in use"), String::npos);
  // The failed flush dropped the cache; the held buffer stays usable until it is released, and
  // what is done to it then never reaches the file.
  EXPECT_EQ(Rows().FindBuffer(1), nullptr);
  Held->SetInternalCounter(99);
  Rows().PutRow(Held);
  EXPECT_EQ(Rows().WriteBufferCount(), 0);
}

TEST_F(CacheTest, BuffersCountedUnderExclusiveAccessAreWrittenAfterTheBehaviourChanges) {
  Append(2);
  Rows().FlushFile(false);
  LockExclusively();
  Touch(1, 11);
  Rows().SetWriteBehavior(wbNormal);  // as after the exclusive lock ends
  Touch(2, 22);
  Rows().FlushFile(false);
  EXPECT_EQ(StampOnDisk(1), 11);
  EXPECT_EQ(StampOnDisk(2), 22);
}

TEST_F(PageRowCacheTest, TrimmingNeverFreesModifiedOrUsedBuffers) {
  const int32_t Size = Rows().ConfiguredBufferCount();
  Append(2 * Size);
  Rows().TrimCache(false);
  EXPECT_EQ(Rows().BufferCount(), 2 * Size);  // all modified
  Rows().FlushFile(false);
  TNOXRowsetRow* Held = Rows().GetRow(1, false, dirNone, 0);
  Touch(2, 5);
  Rows().TrimCache(false);
  EXPECT_EQ(Rows().BufferCount(), Size);
  EXPECT_NE(Rows().FindBuffer(1), nullptr);
  EXPECT_NE(Rows().FindBuffer(2), nullptr);
  Rows().PutRow(Held);
}

// The cache's lists against a plain model, by a random sequence of reads, holds, changes, flushes
// and trims of a file four times the cache's size, under normal writing and then exclusively: a
// buffer changed or in use is never taken for another row (the model's changes and held buffers are
// still cached as they were), and the cache grows past its size only while every other buffer is
// changed or in use (normal writing also keeps a read-ahead's worth of buffers besides its changes).
TEST_F(PageRowCacheTest, TheCacheTakesOnlyBuffersNeitherChangedNorInUseAgainstAModel) {
  const int32_t Size = Rows().ConfiguredBufferCount();
  const int32_t RowCount = 4 * Size;
  Append(RowCount);
  Rows().Commit(false, true);
  std::map<int32_t, int32_t> Stamps;     // the model: each row's stamp
  std::set<int32_t> Changed;             // rows changed since the last flush
  std::map<int32_t, TNOXRowsetRow*> Held;  // rows in use
  for (int32_t Number = 1; Number <= RowCount; ++Number) Stamps[Number] = Number;
  std::mt19937 Random(7);
  for (int32_t Phase = 0; Phase < 2; ++Phase) {
    if (Phase == 1) LockExclusively();
    for (int32_t Step = 0; Step < 4000; ++Step) {
      const int32_t Before = Rows().BufferCount();
      const int32_t Number = 1 + int32_t(Random() % uint32_t(RowCount));
      const uint32_t Operation = Random() % 100;
      if (Operation < 50) {
        TNOXRowsetRow* Row = Rows().GetRow(Number, false, dirNone, 0);
        ASSERT_EQ(Row->InternalCounter(), Stamps[Number]) << Number;
        Rows().PutRow(Row);
      } else if (Operation < 75) {
        Touch(Number, Stamps[Number] = Step + 1000000 * (Phase + 1));
        Changed.insert(Number);
      } else if (Operation < 88) {
        if (Held.size() < 8 && Held.count(Number) == 0) Held[Number] = Rows().GetRow(Number, false, dirNone, 0);
      } else if (Operation < 98) {
        if (!Held.empty()) {
          Rows().PutRow(Held.begin()->second);
          Held.erase(Held.begin());
        }
      } else if (Held.empty()) {
        Rows().FlushFile(false);
        Changed.clear();
        if (Operation == 99) Rows().TrimCache(false);
      }
      for (const auto& [Row, Buffer] : Held) ASSERT_EQ(Rows().FindBuffer(Row), Buffer) << Row << " step " << Step;
      for (const int32_t Row : Changed) {
        const TNOXTableFileBuffer* Buffer = Rows().FindBuffer(Row);
        ASSERT_NE(Buffer, nullptr) << Row << " step " << Step;
        ASSERT_EQ(static_cast<const TNOXRowsetRow*>(Buffer)->InternalCounter(), Stamps[Row]);
      }
      const int32_t Kept = int32_t(Changed.size() + Held.size()) + (Phase == 0 ? Rows().MaxReadAheadBuffers() : 0);
      if (Rows().BufferCount() > Before) {
        ASSERT_LE(Rows().BufferCount(), std::max(Size, Kept + 1)) << "step " << Step;
      }
    }
  }
  for (const auto& [Row, Buffer] : Held) Rows().PutRow(Buffer);
  Rows().FlushFile(false);
  for (const auto& [Row, Stamp] : Stamps) ASSERT_EQ(StampOnDisk(Row), Stamp) << Row;
}

// A forward scan with read-ahead takes the rows that follow from the last run without lookups;
// what it hands out must still be the cache's current buffer for that number: buffers of earlier
// runs reused under other numbers, a row changed in this cache, another writer's flush between two
// reads, and a row held while the cache is dropped.
TEST_F(PageRowCacheTest, AScanFromTheLastReadRunSeesEveryChangeOfTheCache) {
  const int32_t Size = Rows().ConfiguredBufferCount();
  const int32_t Run = Rows().MaxReadAheadBuffers();
  ASSERT_GT(Run, 2);
  Append(3 * Size);
  Rows().Commit(false, true);
  TTestTable Reader(Files, Catalog.Table);
  TNOXRowsetManager& Scan = Reader.Rows();
  Scan.Open();
  const auto Read = [&](int32_t Number) {
    TNOXRowsetRow* Row = Scan.GetRow(Number, true, dirForward, Run);
    EXPECT_EQ(Row->Number(), Number);
    const int32_t Stamp = Row->InternalCounter();
    Scan.PutRow(Row);
    return Stamp;
  };
  // Two passes over a file three times the cache: every buffer is reused under other numbers.
  for (int32_t Pass = 0; Pass < 2; ++Pass)
    for (int32_t Number = 1; Number <= 3 * Size; ++Number) ASSERT_EQ(Read(Number), Number) << Pass;
  EXPECT_EQ(Scan.Reads(), 2 * 3 * Size / Run);  // one read per run: the rest were hits
  // A row of the current run changed in the reader's own cache is seen at once.
  EXPECT_EQ(Read(1), 1);
  TNOXRowsetRow* Row = Scan.GetRow(2, false, dirNone, 0);
  Row->SetInternalCounter(-2);
  Scan.PutRow(Row);
  EXPECT_EQ(Read(2), -2);
  Scan.FreeBuffers(true);  // the reader's change is dropped unwritten
  // Another writer flushes a row of the reader's run; the reader's change check drops its cache.
  EXPECT_EQ(Read(1), 1);
  Touch(3, 33);
  Rows().FlushFile(false);
  EXPECT_TRUE(Scan.CheckForChanges());
  EXPECT_EQ(Read(3), 33);
  // A row held while the cache is dropped leaves with its last release; the run does not bring it back.
  TNOXRowsetRow* Held = Scan.GetRow(4, false, dirNone, 0);
  Scan.FreeBuffers(false);
  const int64_t ReadsBefore = Scan.Reads();
  TNOXRowsetRow* Again = Scan.GetRow(4, true, dirForward, Run);
  EXPECT_NE(Again, Held);
  EXPECT_EQ(Scan.Reads(), ReadsBefore + 1);
  Scan.PutRow(Again);
  Scan.PutRow(Held);
  EXPECT_EQ(Read(5), 5);
}

// One integer column in rows of 4,096 bytes each: a few rows fill the cache.
void AddPageRows(TTestCatalogTable& Catalog) {
  Catalog.AddColumn(u"Value", dtInteger);
  Catalog.Table.SetRowsetRowSize(4096);
  Catalog.Table.SetMaxRowBufferSize(4096);
}

// Fills a new rows file with Count rows, each row's internal counter its number, and commits them.
void AddStampedRows(TNOXRowsetManager& Rows, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    TNOXRowsetRow* Row = Rows.GetNextFreeRow();
    Row->SetInternalCounter(Row->Number());
    Rows.PutRow(Row);
  }
  Rows.SetRowCount(Count);  // a navigator walks no rows while the header counts none
  Rows.Commit(true, true);
}

// A navigator's forward scan of a file larger than its cache copies the rows from a run of its
// own, past the cache; what it reads must still be the table's current row: another writer's flush
// found by the reader's change check, the reader's own change ahead of the scan in the current run,
// such a change after its flush once the cache has let it go, and a change thrown away; the same
// for an enciphered file, whose run must be deciphered like a read into the cache. On disk the
// folder's change region lets the reader's checks after its own flush skip the header read, so
// only the flush itself can tell the run that it is stale.
void ScanPastTheCache(TNOXFileManager& Files, StringView Folder, bool Encrypted = false) {
  TTestCatalogTable Catalog;
  Catalog.Table.SetEncrypted(Encrypted);
  AddPageRows(Catalog);
  TTestTable Owner(Files, Catalog.Table, Folder);
  TNOXRowsetManager& Rows = Owner.Rows();
  Rows.CreateAndOpen();
  const int32_t Size = Rows.ConfiguredBufferCount();
  AddStampedRows(Rows, 3 * Size);
  TTestTable Reader(Files, Catalog.Table, Folder);
  TNOXRowsetManager& Scan = Reader.Rows();
  Scan.Open();
  TNOXRowsetNavigator Walk(&Scan);
  bool Changes = false;
  const auto Stamp = [&] { return Walk.Row().InternalCounter(); };
  const auto Set = [&](TNOXRowsetManager& Manager, int32_t Number, int32_t Value) {
    TNOXRowsetRow* Row = Manager.GetRow(Number, false, dirNone, 0);
    Row->SetInternalCounter(Value);
    Manager.PutRow(Row);
  };
  int32_t Count = 0;
  for (bool More = Walk.First(Changes); More; More = Walk.Next(Changes)) ASSERT_EQ(Stamp(), ++Count);
  EXPECT_FALSE(Changes);
  EXPECT_EQ(Count, 3 * Size);
  EXPECT_EQ(Scan.BufferCount(), 0);  // nothing went through the cache
  EXPECT_EQ(Scan.Reads(), 3 * Size / Scan.MaxReadAheadBuffers());  // one read per run of 64 KB
  // A live cursor checks the table before each row; where no change region answers (a memory
  // file) the check reads the header, which finds nothing new and must not cost the run.
  const int64_t ReadsBefore = Scan.Reads();
  Count = 0;
  for (bool More = Walk.First(Changes); More; More = Walk.Next(Changes)) {
    ASSERT_EQ(Stamp(), ++Count);
    ASSERT_FALSE(Reader.CheckForChanges());
  }
  EXPECT_EQ(Count, 3 * Size);
  // The first scan's last run may still be there for the second.
  EXPECT_LE(Scan.Reads() - ReadsBefore, 3 * Size / Scan.MaxReadAheadBuffers());

  // Another writer flushes a row of the reader's run.
  ASSERT_TRUE(Walk.First(Changes));
  Set(Rows, 3, -3);
  Rows.FlushFile(true);
  EXPECT_TRUE(Scan.CheckForChanges());
  ASSERT_TRUE(Walk.Next(Changes));
  ASSERT_TRUE(Walk.Next(Changes));
  EXPECT_EQ(Stamp(), -3);
  // The reader's own change of a row in the current run.
  Set(Scan, 5, -5);
  ASSERT_TRUE(Walk.Next(Changes));
  ASSERT_TRUE(Walk.Next(Changes));
  EXPECT_EQ(Stamp(), -5);
  // Written, then pushed out of the cache by other reads: the run read before the write is stale.
  Set(Scan, 7, -7);
  Scan.FlushFile(true);
  for (int32_t Number = Size; Number < 3 * Size; ++Number) Scan.PutRow(Scan.GetRow(Number, false, dirNone, 0));
  ASSERT_EQ(Scan.FindBuffer(7), nullptr);
  ASSERT_TRUE(Walk.Next(Changes));
  ASSERT_TRUE(Walk.Next(Changes));
  EXPECT_EQ(Stamp(), -7);
  // A change thrown away.
  Set(Scan, 9, -9);
  ASSERT_TRUE(Walk.Next(Changes));
  ASSERT_TRUE(Walk.Next(Changes));
  EXPECT_EQ(Stamp(), -9);
  Scan.DiscardChanges();
  ASSERT_TRUE(Walk.Prior(Changes));
  ASSERT_TRUE(Walk.Next(Changes));
  EXPECT_EQ(Stamp(), 9);
}

TEST(ScanCacheTest, AScanPastTheCacheSeesTheCachedRowsAndEveryWrite) {
  {
    SCOPED_TRACE("memory");
    TRecordingFileManager Files;
    ScanPastTheCache(Files, u"db");
  }
  {
    SCOPED_TRACE("memory, enciphered");
    TRecordingFileManager Files;
    ScanPastTheCache(Files, u"db", true);
  }
  {
    SCOPED_TRACE("disk");
    TTempFolder Folder;
    TNOXOSFileManager Files(nullptr);
    ScanPastTheCache(Files, StripTrailingBackslash(StripFileName(Folder.File("x"))));
  }
  // Read through the file's map, deciphered after the copy.
  SCOPED_TRACE("disk, enciphered");
  TTempFolder Folder;
  TNOXOSFileManager Files(nullptr);
  ScanPastTheCache(Files, StripTrailingBackslash(StripFileName(Folder.File("x"))), true);
}

// A memory rows file, plain or enciphered, of stamped 4,096-byte rows three times its cache,
// committed and gone from the cache.
struct TStampedRowsFile {
  TTestCatalogTable Catalog;
  TRecordingFileManager Files;
  std::unique_ptr<TTestTable> Owner;
  TNOXRowsetManager* Rows = nullptr;
  int32_t Count = 0;
  explicit TStampedRowsFile(bool Encrypted) {
    Catalog.Table.SetEncrypted(Encrypted);
    AddPageRows(Catalog);
    Owner = std::make_unique<TTestTable>(Files, Catalog.Table);
    Rows = &Owner->Rows();
    Rows->CreateAndOpen();
    Count = 3 * Rows->ConfiguredBufferCount();
    AddStampedRows(*Rows, Count);
    Rows->FreeBuffers(false);
  }
};

// Two scans of one file larger than its cache taken in turns (two cursors stepped alternately, a
// join of the table with itself): each reads its rows from a run of its own, once per 64 KB run,
// and not again after each step of the other; both see a change of a row ahead of them, and a
// scan of the whole file run inside the other's (the inner side of a join) leaves the outer's run.
TEST(ScanCacheTest, ScansTakenInTurnsKeepARunEach) {
  TStampedRowsFile File(false);
  TNOXRowsetManager& Rows = *File.Rows;
  const int32_t Count = File.Count;
  TNOXRowsetNavigator One(&Rows), Two(&Rows);
  bool Changes = false;
  const int32_t RunReads = Count / Rows.MaxReadAheadBuffers();
  // Two follows One a few runs behind, both stepped in turns.
  const int32_t Lag = 2 * Rows.MaxReadAheadBuffers() + 3;
  int64_t ReadsBefore = Rows.Reads();
  ASSERT_TRUE(One.First(Changes));
  for (int32_t Number = 2; Number <= Lag + 1; ++Number) ASSERT_TRUE(One.Next(Changes));
  ASSERT_TRUE(Two.First(Changes));
  const int32_t Changed = Count / 2;
  for (int32_t Number = 2; Number + Lag <= Count; ++Number) {
    if (Number + Lag + 1 == Changed) {
      // A change of a row both scans have ahead of them.
      TNOXRowsetRow* Row = Rows.GetRow(Changed, false, dirNone, 0);
      Row->SetInternalCounter(-1);
      Rows.PutRow(Row);
    }
    ASSERT_TRUE(One.Next(Changes));
    ASSERT_TRUE(Two.Next(Changes));
    ASSERT_EQ(One.Row().InternalCounter(), Number + Lag == Changed ? -1 : Number + Lag);
    ASSERT_EQ(Two.Row().InternalCounter(), Number == Changed ? -1 : Number);
  }
  EXPECT_LE(Rows.Reads() - ReadsBefore, 2 * RunReads + 4);
  // The inner side of a join: a whole scan for each of the outer scan's rows of its first run.
  ReadsBefore = Rows.Reads();
  int32_t Outer = 0;
  for (bool More = One.First(Changes); More && Outer < Rows.MaxReadAheadBuffers(); More = One.Next(Changes)) {
    ASSERT_EQ(One.Row().Number(), ++Outer);
    int32_t Inner = 0;
    for (bool InnerMore = Two.First(Changes); InnerMore; InnerMore = Two.Next(Changes)) ++Inner;
    ASSERT_EQ(Inner, Count);
  }
  EXPECT_LE(Rows.Reads() - ReadsBefore, int64_t(Outer) * RunReads + 2);
}

// A scan's run handed over image after image (TakeFromScanRun, as a filter's scan decides the rows
// after one ScanImage gave): each image is the file's row and counts as one hit, as ScanImage
// counts it. The walk stops before a row the cache holds (the cache's copy is the one to read),
// before the row its user refuses, after the last row asked for and at the run's end, and takes
// nothing where no run holds the first row; plain and enciphered.
TEST(ScanCacheTest, ARunIsTakenImageAfterImageUpToTheNextRowTheCacheHolds) {
  for (const bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted);
    TStampedRowsFile File(Encrypted);
    TNOXRowsetManager& Rows = *File.Rows;
    const int32_t Count = File.Count;
    std::unique_ptr<TNOXRowsetRow> Probe = Rows.CreateNewRow();
    // Takes First on up to Last (refusing Refused); checks the rows and the hits; the count taken.
    const auto Take = [&](int32_t First, int32_t Last, int32_t Refused = 0) {
      const int64_t Hits = Rows.Hits();
      int32_t Expected = First;
      const int32_t Taken = Rows.TakeFromScanRun(First, Last, [&](int32_t Number, const uint8_t* Image) {
        if (Number == Refused) return false;
        EXPECT_EQ(Number, Expected++);
        Probe->LoadImage(Number, Image);
        EXPECT_EQ(Probe->InternalCounter(), Number);
        return true;
      });
      EXPECT_EQ(Taken, Expected - First);
      EXPECT_EQ(Rows.Hits() - Hits, Taken);
      return Taken;
    };
    EXPECT_EQ(Take(2, Count), 0);
    TNOXRowsetNavigator Scanner(&Rows);
    bool Changes = false;
    ASSERT_NE(Rows.ScanImage(1, Rows.MaxReadAheadBuffers(), &Scanner, Changes), nullptr);
    const int32_t RunEnd = std::min(Rows.ScanRunBuffers(), Count);
    ASSERT_GT(RunEnd, 14);
    Rows.PutRow(Rows.GetRow(6, false, dirNone, 0));
    ASSERT_NE(Rows.FindBuffer(6), nullptr);
    EXPECT_EQ(Take(2, Count), 4);
    EXPECT_EQ(Take(6, Count), 0);
    EXPECT_EQ(Take(7, 12, 9), 2);
    EXPECT_EQ(Take(9, 12), 4);
    EXPECT_EQ(Take(13, Count), RunEnd - 12);
    EXPECT_EQ(Take(RunEnd + 1, Count), 0);
  }
}

// A small file read in a cycle longer than its configured cache (the inner table of a join) stays
// whole in the cache: the second cycle reads nothing. Under exclusive access it is written only
// when flushed.
TEST(CacheChainTest, NumbersOfAnyStrideSpreadOverTheChains) {
  // The cache keeps its chains at most half full: 512 numbers in 1024 chains. A pattern that
  // piles them into a few chains turns every lookup into a walk of the whole cache.
  constexpr int32_t Bits = 10;
  struct TCase {
    int32_t First;
    int32_t Stride;
  };
  const TCase Cases[] = {{1, 1},        {INT32_MAX - 511, 1}, {2, 2},          {7, 7},
                         {1024, 1024},  {1023, 1023},         {1025, 1025},    {65536, 65536},
                         {1, 1024 * 1024}};
  for (const TCase& Case : Cases) {
    std::vector<int32_t> Lengths(size_t(1) << Bits, 0);
    for (int64_t i = 0; i < 512; ++i)
      ++Lengths[TNOXTableFileManager::ChainOf(int32_t(Case.First + i * Case.Stride), Bits)];
    EXPECT_LE(*std::max_element(Lengths.begin(), Lengths.end()), 4) << "stride " << Case.Stride;
  }
}

TEST_F(CacheTest, ASmallFileStaysWholeInItsCache) {
  const int32_t Size = Rows().ConfiguredBufferCount();
  ASSERT_EQ(Size, 64);
  Append(3 * Size);
  Rows().Commit(false, true);
  EXPECT_EQ(Rows().BufferCount(), 3 * Size);
  TTestTable Reader(Files, Catalog.Table);
  Reader.Rows().Open();
  for (int32_t Cycle = 0; Cycle < 2; ++Cycle)
    for (int32_t Number = 1; Number <= 3 * Size; ++Number) {
      TNOXRowsetRow* Row = Reader.Rows().GetRow(Number, false, dirNone, 0);
      EXPECT_EQ(Row->InternalCounter(), Number);
      Reader.Rows().PutRow(Row);
    }
  EXPECT_EQ(Reader.Rows().Reads(), 3 * Size);
  EXPECT_EQ(Reader.Rows().BufferCount(), 3 * Size);
  LockExclusively();
  const int64_t WritesBefore = Rows().Writes();
  for (int32_t Number = 1; Number <= 3 * Size; ++Number) Touch(Number, -Number);
  EXPECT_EQ(Rows().Writes(), WritesBefore);
  Rows().FlushFile(false);
  EXPECT_EQ(StampOnDisk(3 * Size), -3 * Size);
}

// A reader whose rows come through the file's map, while another writer of the table cuts the file
// (an emptied table) and makes it grow again: each of its reads after a change check gives the rows
// the file holds then, never the old ones or a fault of the map.
TEST(MappedRowsTest, AReaderSeesAnotherWritersCutAndGrowthOfTheFile) {
  TTempFolder Folder;
  TNOXOSFileManager Files(nullptr);
  const String Path = StripTrailingBackslash(StripFileName(Folder.File("x")));
  TTestCatalogTable Catalog;
  AddPageRows(Catalog);
  TTestTable Writer(Files, Catalog.Table, Path);
  TNOXRowsetManager& Rows = Writer.Rows();
  Rows.CreateAndOpen();
  const auto Append = [&](int32_t Count, int32_t Sign) {
    for (int32_t i = 0; i < Count; ++i) {
      TNOXRowsetRow* Row = Rows.GetNextFreeRow();
      Row->SetInternalCounter(Sign * Row->Number());
      Rows.PutRow(Row);
    }
    Rows.SetRowCount(Rows.LastNumber());
    Rows.Commit(true, true);
  };
  const int32_t Many = 600;  // 2.4 MB of rows, far past the reader's cache
  Append(Many, 1);
  TTestTable Reader(Files, Catalog.Table, Path);
  TNOXRowsetManager& Read = Reader.Rows();
  Read.Open();
  const auto Stamp = [&](int32_t Number) {
    TNOXRowsetRow* Row = Read.GetRow(Number, false, dirNone, 0);
    const int32_t Value = Row->InternalCounter();
    Read.PutRow(Row);
    return Value;
  };
  const int64_t MappedBefore = FileMapBytes();
  EXPECT_EQ(Stamp(Many), Many);
  EXPECT_GT(FileMapBytes(), MappedBefore);  // read through a map
  Rows.Empty();
  Append(10, -1);
  EXPECT_TRUE(Reader.CheckForChanges());
  EXPECT_EQ(Read.NextNumber(), 11);
  EXPECT_EQ(Stamp(10), -10);
  Append(Many - 10, -1);
  EXPECT_TRUE(Reader.CheckForChanges());
  EXPECT_EQ(Stamp(Many - 1), 1 - Many);
  EXPECT_EQ(Stamp(20), -20);
  Read.Close();
  EXPECT_EQ(FileMapBytes(), MappedBefore);  // the map went with the file
}

}  // namespace
}  // namespace nox::test
