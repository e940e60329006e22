// The index file over whole trees: creating, altering and dropping indexes, the space statistics,
// the verification of headers, the free list and the trees with its messages and repair, and a
// change made by another process while a walk is under way.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "index_fixtures.h"
#include "noxindexnav.h"
#include "noxstring.h"

namespace nox::test {
namespace {

// A table whose rows file ends at RowsLast and whose progress stops after StopAfter reports.
class TVerifiedTable : public TTestTable {
public:
  using TTestTable::TTestTable;
  int32_t RowsLastNumber() override { return RowsLast; }
  bool CheckProgressInterval(int32_t Percent) override {
    Progress.push_back(Percent);
    return StopAfter < 0 || int32_t(Progress.size()) <= StopAfter;
  }

  int32_t RowsLast = 100000;
  int32_t StopAfter = -1;
  std::vector<int32_t> Progress;
};

struct IndexFileTest : ::testing::Test {
  IndexFileTest() : Catalog(128) {
    A = Catalog.AddColumn(u"A", dtInteger);
    B = Catalog.AddColumn(u"B", dtInteger);
    Catalog.AddIndex(u"Key", itPrimaryKey, {A});
    Catalog.AddIndex(u"ByB", itPlain, {B});
    Catalog.AddIndex(u"ByA", itPlain, {A});
    Catalog.Table.SetMaxIndexBufferSize(1024);  // a cache of 8 pages: walks read from the file
    Index().CreateAndOpen();
  }
  TNOXIndexManager& Index() { return Owner.Index(); }
  TNOXIndex* IndexDef(int32_t i) { return Catalog.Table.Indexes().GetIndex(i); }
  // Rows From..To of every index: A = row, B = row mod 7, RowID = row number = row.
  void Fill(int32_t From, int32_t To) {
    for (int32_t i = 0; i < Catalog.Table.Indexes().Count(); ++i) {
      TNOXIndexNavigator Navigator(&Index(), i);
      TNOXContainedIndexKeyValues Key(csUnicode, IndexDef(i));
      for (int32_t Row = From; Row <= To; ++Row) {
        SetIntKey(Key, {i == 1 ? Row % 7 : Row}, Row);
        Navigator.Insert(Key, Row);
      }
    }
  }
  // Every row number of an index in key order.
  std::vector<int32_t> Rows(int32_t i) {
    std::vector<int32_t> List;
    TNOXIndexNavigator Navigator(&Index(), i);
    bool Changes = false;
    for (bool More = Navigator.First(Changes); More; More = Navigator.Next(Changes)) List.push_back(Navigator.RowNumber());
    return List;
  }
  TNOXIndexHeader Header(int32_t i) { return Index().IndexHeader(i); }
  // Verifies the file as it stands on disk; answers the logged lines (there are some exactly
  // when errors were found).
  std::vector<String> Verify(bool Repair) {
    Index().FlushFile(false);
    Owner.Messages.clear();
    bool Found = false;
    EXPECT_TRUE(Index().Verify(Found, Repair));
    EXPECT_EQ(Found, !Owner.Messages.empty());
    return Owner.Messages;
  }
  // The line of a finding, naming the index when IndexName is given.
  String Line(StringView IndexName, StringView Msg, bool Fixed) {
    const String Prefix = IndexName.empty() ? String() : String(u"index ") + String(IndexName) + u" in the ";
    return u"Verification error for the " + Prefix + u"People table file " + Index().FullFileName() + u" (" +
           String(Msg) + u") - " + (Fixed ? u"Fixed" : u"Not Fixed");
  }
  bool AllRequireRebuild(bool Value) {
    for (int32_t i = 0; i < Catalog.Table.Indexes().Count(); ++i)
      if (IndexDef(i)->RequiresRebuild() != Value) return false;
    return true;
  }
  // Writes Bytes into the file at Offset of page Number (the cache is dropped first).
  void Poke(int32_t Number, int32_t Offset, std::initializer_list<uint8_t> Bytes) {
    Index().FlushFile(false);
    Index().FreeBuffers(false);
    std::unique_ptr<TNOXFileStream> File = Files.OpenFile(Index().FullFileName(), false, false, false);
    File->SetPosition(Index().AvailableHeaderSize() + int64_t(Number - 1) * 128 + Offset);
    for (uint8_t Byte : Bytes) File->Write(&Byte, 1);
  }
  // Puts back a file image.
  void Restore(const TBytes& Image) {
    Index().Close();
    std::unique_ptr<TNOXFileStream> File = Files.OpenFile(Index().FullFileName(), false, false, false);
    File->SetPosition(0);
    File->Write(Image.data(), int32_t(Image.size()));
    File->SetSize(int64_t(Image.size()));
    File.reset();
    Index().Open();
  }
  // Calls Use with the root page of index i and a key cursor on its entry number Entry.
  void AtRootEntry(int32_t i, int32_t Entry, const std::function<void(TNOXIndexPage&, TNOXIndexKey&)>& Use) {
    Index().SetIndexNumber(i);
    TNOXIndexPage* Page = Index().GetPage(Header(i).RootNumber);
    TNOXIndexKey Key(csUnicode, IndexDef(i));
    Key.SetIndexPage(Page);
    Key.First();
    for (int32_t e = 0; e < Entry; ++e) EXPECT_TRUE(Key.Next());
    Use(*Page, Key);
    Index().PutPage(Page);
  }
  // The first leaf of index i (its leftmost page at the bottom of the tree).
  int32_t FirstLeaf(int32_t i) {
    Index().SetIndexNumber(i);
    int32_t Number = Index().RootNumber();
    TNOXIndexKey Key(csUnicode, IndexDef(i));
    for (;;) {
      TNOXIndexPage* Page = Index().GetPage(Number);
      const bool Leaf = Page->IsLeaf();
      Key.SetIndexPage(Page);
      Key.First();
      const int32_t Child = Key.Number();
      Index().PutPage(Page);
      if (Leaf) return Number;
      Number = Child;
    }
  }

  TIndexTable Catalog;
  TNOXColumn *A, *B;
  TRecordingFileManager Files;
  TVerifiedTable Owner{Files, Catalog.Table};
};

// A private result table's index larger than its cache (the read-back of an ordered result): a
// forward walk takes each next leaf from a run read past the cache, so the cache keeps what it had;
// a page this session changed meanwhile is still read from the cache, and a damaged leaf is refused
// as on the cache's path.
TEST_F(IndexFileTest, AResultIndexWalkedForwardPastItsCacheSeesItsOwnChangesAndRefusesDamagedLeaves) {
  Catalog.Table.SetResultSet(true);
  Catalog.Table.SetTemporary(true);
  Fill(1, 3000);
  Index().FlushFile(false);
  Index().FreeBuffers(false);
  ASSERT_GT(Index().LastNumber(), 4 * Index().ConfiguredBufferCount());
  std::vector<int32_t> Expected(3000);
  std::iota(Expected.begin(), Expected.end(), 1);
  const int64_t ReadsBefore = Index().Reads();
  EXPECT_EQ(Rows(0), Expected);
  // Only the descent to the first leaf went through the cache; the leaves after it came in runs.
  EXPECT_LT(Index().BufferCount(), Index().ConfiguredBufferCount() / 4);
  EXPECT_LE(Index().Reads() - ReadsBefore, Index().LastNumber() / Index().ScanRunBuffers() + 4);

  // Keys inserted (and not written) past the end while a walk is under way, after the walk's run
  // was read: the walk meets them on the changed pages the cache holds.
  TNOXIndexNavigator Walk(&Index(), 0);
  bool Changes = false;
  ASSERT_TRUE(Walk.First(Changes));
  for (int32_t Step = 1; Step < 1000; ++Step) ASSERT_TRUE(Walk.Next(Changes));
  ASSERT_EQ(Walk.RowNumber(), 1000);
  {
    TNOXIndexNavigator Writer(&Index(), 0);
    TNOXContainedIndexKeyValues Key(csUnicode, IndexDef(0));
    for (int32_t Value = 3001; Value <= 3040; ++Value) {
      SetIntKey(Key, {Value}, Value);
      Writer.Insert(Key, Value);
    }
  }
  std::vector<int32_t> Seen;
  while (Walk.Next(Changes)) Seen.push_back(Walk.RowNumber());
  EXPECT_FALSE(Changes);
  std::vector<int32_t> Ahead(2040);
  std::iota(Ahead.begin(), Ahead.end(), 1001);
  EXPECT_EQ(Seen, Ahead);

  // A leaf past the first whose key count cannot fit its page.
  Index().FlushFile(false);
  Index().FreeBuffers(false);
  Index().SetIndexNumber(0);
  TNOXIndexPage* First = Index().GetPage(FirstLeaf(0));
  const int32_t Second = First->NextNumber();
  Index().PutPage(First);
  Poke(Second, 9, {0xFF, 0});
  EXPECT_THROW(Rows(0), ENOXException);
  // The refused step leaves the walk on the first leaf's last entry, as the cache's path does: a
  // step on is refused again (never taken as the end), and a step back goes on from there.
  TNOXIndexNavigator Damaged(&Index(), 0);
  ASSERT_TRUE(Damaged.First(Changes));
  int32_t LastOfFirst = 0;
  try {
    for (;;) {
      LastOfFirst = Damaged.RowNumber();
      Damaged.Next(Changes);
    }
  } catch (const ENOXException&) {
  }
  ASSERT_GT(LastOfFirst, 1);
  EXPECT_EQ(Damaged.RowNumber(), LastOfFirst);
  EXPECT_THROW(Damaged.Next(Changes), ENOXException);
  EXPECT_EQ(Damaged.RowNumber(), LastOfFirst);
  EXPECT_TRUE(Damaged.Prior(Changes));
  EXPECT_EQ(Damaged.RowNumber(), LastOfFirst - 1);
}

TEST_F(IndexFileTest, StatisticsWalkEveryPageOfTheTree) {
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Index().CalculateSpace(i) + Index().CalculateSlackSpace(i), 0);
  Fill(1, 3);  // one page of three 9-byte entries after an 11-byte header
  EXPECT_EQ(Index().CalculateSpace(0), 38);
  EXPECT_EQ(Index().CalculateSlackSpace(0), 128 - 38);
  EXPECT_EQ(Index().CalculateInternalPages(0), 0);
  Fill(4, 300);
  for (int32_t i = 0; i < 3; ++i) {
    const TNOXIndexHeader H = Header(i);
    const int32_t Pages = H.InternalPages + H.ExternalPages + 1;  // the internal root counts in neither
    EXPECT_EQ(Index().CalculateSpace(i) + Index().CalculateSlackSpace(i), Pages * 128) << i;
    EXPECT_GT(Index().CalculateSlackSpace(i), 0) << i;
    EXPECT_EQ(Index().CalculateInternalPages(i), H.InternalPages) << i;
    EXPECT_GT(H.InternalPages, 0) << i;
  }
  EXPECT_TRUE(Verify(false).empty());

  // A root whose second entry names its first child again: the walk refuses the page met twice
  // instead of repeating its subtree.
  const int32_t Root = Header(0).RootNumber;
  int32_t Child = 0, Offset = 0;
  AtRootEntry(0, 0, [&](TNOXIndexPage& Page, TNOXIndexKey& Key) {
    Child = Key.Number();
    Offset = Page.HeaderSize() + Page.KeyStreamSize() + Page.KeySize();
  });
  Poke(Root, Offset, {uint8_t(Child), uint8_t(Child >> 8), 0, 0});
  EXPECT_EQ(ErrorCodeOf([&] { Index().CalculateSpace(0); }), ErrCorrupt);
}

TEST_F(IndexFileTest, APageIsReadOnlyForTheIndexItWasReadFor) {
  Fill(1, 50);
  const int32_t Leaf = FirstLeaf(1);
  Index().SetIndexNumber(0);
  EXPECT_EQ(ErrorCodeOf([&] { Index().PutPage(Index().GetPage(Leaf)); }), ErrCorrupt);
}

TEST_F(IndexFileTest, DropFreesTheTreeAndMovesLaterEntriesDown) {
  Fill(1, 200);
  const TNOXIndexHeader Third = Header(2);
  const int32_t Last = Index().LastNumber();
  ASSERT_TRUE(Index().DropIndex(1));
  EXPECT_EQ(Index().IndexNumber(), 0);
  ASSERT_EQ(Index().IndexCount(), 2);
  EXPECT_EQ(Header(1).RootNumber, Third.RootNumber);
  EXPECT_EQ(Header(1).ExternalKeys, Third.ExternalKeys);
  // On disk at once: the third entry is now the second.
  const TBytes Bytes = FileBytes(Files, Index().FullFileName());
  EXPECT_EQ(Int32At(Bytes, 54 + 20), Third.RootNumber);
  EXPECT_EQ(Int32At(Bytes, 54 + 20 + 16), Third.ExternalKeys);
  EXPECT_EQ(Owner.Progress.back(), 100);

  // The catalog drops its index; the freed pages serve the next inserts before the file grows.
  std::unique_ptr<TNOXIndex> Dropped(IndexDef(1));
  Catalog.Table.Indexes().Delete(1);
  EXPECT_TRUE(Verify(false).empty());
  std::vector<int32_t> Expected(200);
  for (int32_t Row = 1; Row <= 200; ++Row) Expected[size_t(Row - 1)] = Row;
  EXPECT_EQ(Rows(1), Expected);
  Fill(201, 230);
  EXPECT_EQ(Index().LastNumber(), Last);
  EXPECT_TRUE(Verify(false).empty());
}

TEST_F(IndexFileTest, DroppingAnEmptyIndexStillRemovesItsEntry) {
  Fill(1, 50);
  Index().AlterIndex(1);
  const TNOXIndexHeader Third = Header(2);
  ASSERT_TRUE(Index().DropIndex(1));
  ASSERT_EQ(Index().IndexCount(), 2);
  EXPECT_EQ(Header(1).RootNumber, Third.RootNumber);
  EXPECT_EQ(Header(1).ExternalKeys, 50);
}

TEST_F(IndexFileTest, StoppedDropKeepsTheIndexAndWhatOtherWorkWrote) {
  Fill(1, 200);
  Index().FlushFile(false);
  // Unflushed work of another index: it must survive the stopped drop.
  Fill(201, 210);
  const TNOXIndexHeader Before = Header(1);
  Owner.StopAfter = 2;
  EXPECT_FALSE(Index().DropIndex(1));
  Owner.StopAfter = -1;
  ASSERT_EQ(Index().IndexCount(), 3);
  EXPECT_EQ(Header(1).RootNumber, Before.RootNumber);
  EXPECT_EQ(Header(1).ExternalPages, Before.ExternalPages);
  EXPECT_EQ(Rows(0).size(), 210u);
  EXPECT_EQ(Rows(1).size(), 210u);
  EXPECT_TRUE(Verify(false).empty());
}

// A drop of index 1 under write-when-full is stopped, then completed; the catalog loses the index
// after the file, as a schema change does, so each tree left is verified under its own index.
void StopThenCompleteDropUnderWriteBehind(IndexFileTest& T) {
  T.Fill(1, 1200);
  T.Index().FlushFile(false);
  T.Index().FreeBuffers(false);  // the cache starts empty and fills during the drop
  const TBytes Before = FileBytes(T.Files, T.Index().FullFileName());
  T.Index().SetWriteBehavior(wbWhenFull);
  T.Owner.Progress.clear();
  T.Owner.StopAfter = 150;
  const int64_t WritesBefore = T.Index().Writes();
  EXPECT_FALSE(T.Index().DropIndex(1));
  EXPECT_EQ(T.Index().Writes(), WritesBefore);
  T.Owner.StopAfter = -1;
  ASSERT_GT(T.Owner.Progress.size(), 150u);
  EXPECT_EQ(FileBytes(T.Files, T.Index().FullFileName()), Before);
  EXPECT_EQ(T.Rows(1).size(), 1200u);
  EXPECT_TRUE(T.Verify(false).empty());
  // The next change still writes when the cache is full, and a completed drop frees the tree.
  ASSERT_TRUE(T.Index().DropIndex(1));
  EXPECT_EQ(T.Index().WriteBehavior(), wbWhenFull);
  TNOXIndexes& Indexes = T.Catalog.Table.Indexes();
  std::unique_ptr<TNOXIndex> Dropped(Indexes.GetIndex(1));
  Indexes.Remove(Dropped.get());
  EXPECT_EQ(T.Rows(0).size(), 1200u);
  EXPECT_EQ(T.Rows(1).size(), 1200u);
  EXPECT_TRUE(T.Verify(false).empty());
}

TEST_F(IndexFileTest, StoppedDropUnderWriteBehindLeavesTheFileByteForByteAsItWas) {
  // Held exclusively, the cache (64 pages: the smallest cache size) writes whenever it is full;
  // the drop is stopped once far more pages were freed than the cache holds.
  StopThenCompleteDropUnderWriteBehind(*this);
}

// With the whole file cached, the pages of the index after the dropped one stay cached through the
// drop and are read again as that index's pages.
TEST_F(IndexFileTest, StoppedDropWithTheWholeIndexCachedLeavesEveryOtherTreeWhole) {
  Catalog.Table.SetMaxIndexBufferSize(1024 * 1024);
  Index().Close();
  Index().Open();
  StopThenCompleteDropUnderWriteBehind(*this);
}

TEST_F(IndexFileTest, AlterEmptiesTheIndexAndCreateAddsAnEntry) {
  Fill(1, 100);
  Index().AlterIndex(0);
  EXPECT_EQ(Header(0).RootNumber, 0);
  EXPECT_EQ(Header(0).ExternalKeys, 0);
  EXPECT_TRUE(Rows(0).empty());
  EXPECT_EQ(Rows(2).size(), 100u);
  // An index with a key larger than the others: the pages cached for the smaller keys must take
  // its entries.
  Fill(101, 130);
  TNOXColumn* Name = Catalog.AddColumn(u"Name", dtChar, 8);
  TNOXIndex* ByName = Catalog.AddIndex(u"ByName", itPlain, {Name});
  Index().CreateIndex(3);
  ASSERT_EQ(Index().IndexCount(), 4);
  EXPECT_EQ(Header(3).RootNumber, 0);
  EXPECT_EQ(Int32At(FileBytes(Files, Index().FullFileName()), 54 + 60 + 16), 0);
  TNOXIndexNavigator Navigator(&Index(), 3);
  TNOXContainedIndexKeyValues Key(csUnicode, ByName);
  for (int32_t Row = 1; Row <= 60; ++Row) {
    Key[0].SetAsString(String(size_t(1 + Row % 8), char16_t(u'a' + Row % 26)));
    Key.SetRowID(Row);
    Navigator.Insert(Key, Row);
  }
  EXPECT_EQ(Rows(3).size(), 60u);
  EXPECT_TRUE(Verify(false).empty());
}

TEST_F(IndexFileTest, VerifyFindsDamagedTreesAndRepairEmptiesTheFile) {
  Fill(1, 300);
  Index().FlushFile(false);
  const int32_t Root = Header(0).RootNumber;
  const int32_t Leaf = FirstLeaf(0);
  const String Num = IntegerToStr(Leaf);
  struct TCase {
    const char* Name;
    std::function<void()> Damage;
    StringView IndexName;
    String Msg;
  };
  const std::vector<TCase> Cases = {
      {"root on the free list", [&] { Index().SetNextFreeNumber(Root); }, u"Key",
       u"Invalid recursive root index page pointer (" + IntegerToStr(Root) + u")"},
      {"first key differs from its separator", [&] { Poke(Leaf, 12, {0}); }, u"Key",
       u"Invalid index page " + Num + u" key value (0)"},
      {"row pointer past the rows file", [&] { Owner.RowsLast = 1; }, u"Key",
       u"Invalid index page " + Num + u" key row pointer (2)"},
      {"next link past the file", [&] { Poke(Leaf, 0, {0x0F, 0x27, 0, 0}); }, u"",
       u"Invalid next index page " + Num + u" pointer (9999)"},
      {"leaf linked to a page that is not its neighbour",
       [&] { Poke(Leaf, 5, {uint8_t(Root), uint8_t(Root >> 8), 0, 0}); }, u"",
       u"Invalid prior index page " + Num + u" pointer (" + IntegerToStr(Root) + u")"},
      {"leaf chained past its neighbour", [&] { Poke(Leaf, 0, {uint8_t(Root), uint8_t(Root >> 8), 0, 0}); }, u"",
       u"Invalid next index page " + Num + u" pointer (" + IntegerToStr(Root) + u")"},
      {"empty leaf", [&] { Poke(Leaf, 9, {0, 0}); }, u"Key", u"Invalid index page " + Num + u" key count (0)"},
      {"only page below the root", [&] { Poke(Leaf, 4, {ptRootExternal}); }, u"Key",
       u"Invalid index page " + Num + u" type (3)"},
      {"key count past the page", [&] { Poke(Leaf, 9, {0xFF, 0}); }, u"", u"Error accessing index page (" + Num + u")"},
  };
  const TBytes Healthy = FileBytes(Files, Index().FullFileName());
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Damage();
    Index().FlushFile(false);
    Index().FreeBuffers(false);
    std::vector<String> Lines = Verify(false);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines[0], Line(Case.IndexName, Case.Msg, false));
    EXPECT_TRUE(AllRequireRebuild(true));
    EXPECT_FALSE(Index().Emptied());
    Owner.RowsLast = 100000;
    Restore(Healthy);
  }
  // Repair empties the file: every tree is to be rebuilt, and the file then verifies clean.
  Index().SetNextFreeNumber(Root);
  const std::vector<String> Lines = Verify(true);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], Line(u"Key", u"Invalid recursive root index page pointer (" + IntegerToStr(Root) + u")", true));
  EXPECT_TRUE(AllRequireRebuild(true));
  EXPECT_EQ(Header(0).RootNumber, 0);
  EXPECT_EQ(Index().NextNumber(), 1);
  Index().FlushFile(false);
  EXPECT_TRUE(Verify(false).empty());
  EXPECT_TRUE(AllRequireRebuild(false));
}

TEST_F(IndexFileTest, VerifyMendsCountersWithoutARebuild) {
  Fill(1, 300);
  const TNOXIndexHeader Healthy = Header(1);
  Index().SetIndexNumber(1);
  Index().SetInternalKeys(Healthy.InternalKeys + 3);
  Index().SetExternalPages(0);
  for (bool Repair : {false, true}) {
    const std::vector<String> Expected = {
        Line(u"ByB", u"Invalid internal index page key count (" + IntegerToStr(Healthy.InternalKeys + 3) + u")", Repair),
        Line(u"ByB", u"Invalid external index page count (0)", Repair)};
    EXPECT_EQ(Verify(Repair), Expected);
    EXPECT_TRUE(AllRequireRebuild(false));
  }
  EXPECT_EQ(Header(1).InternalKeys, Healthy.InternalKeys);
  EXPECT_EQ(Header(1).ExternalPages, Healthy.ExternalPages);
  EXPECT_TRUE(Verify(false).empty());
}

TEST_F(IndexFileTest, AnInvalidRootIsClearedWithTheCountersOfItsTree) {
  Fill(1, 50);
  const TNOXIndexHeader Healthy = Header(2);
  const String BadRoot = IntegerToStr(Index().LastNumber() + 5);
  Index().SetIndexNumber(2);
  Index().SetRootNumber(Index().LastNumber() + 5);
  EXPECT_EQ(Verify(false), (std::vector<String>{Line(u"ByA", u"Invalid root index page pointer (" + BadRoot + u")", false),
                                                Line(u"", u"Error accessing index page (" + BadRoot + u")", false)}));
  EXPECT_TRUE(AllRequireRebuild(true));
  // Repaired, the index holds no tree: its counters follow.
  std::vector<String> Expected = {Line(u"ByA", u"Invalid root index page pointer (" + BadRoot + u")", true)};
  for (const auto& [Template, Value] : {std::pair{u"Invalid internal index page count (%s)", Healthy.InternalPages},
                                        {u"Invalid internal index page key count (%s)", Healthy.InternalKeys},
                                        {u"Invalid external index page count (%s)", Healthy.ExternalPages},
                                        {u"Invalid external index page key count (%s)", Healthy.ExternalKeys}})
    if (Value != 0) Expected.push_back(Line(u"ByA", FormatMsg(Template, {IntegerToStr(Value)}), true));
  EXPECT_EQ(Verify(true), Expected);
  // Its entries are gone: it alone is built again.
  for (int32_t i = 0; i < Catalog.Table.Indexes().Count(); ++i) EXPECT_EQ(IndexDef(i)->RequiresRebuild(), i == 2) << i;
  EXPECT_EQ(Header(2).RootNumber, 0);
  EXPECT_EQ(Header(2).ExternalKeys, 0);
  EXPECT_TRUE(Verify(false).empty());
}

TEST_F(IndexFileTest, VerifyFindsASeparatorWhoseRowIDDiffersFromItsChild) {
  // ByB holds seven values over many rows: its separators are rows of one key, told apart by RowID.
  Fill(1, 300);
  Index().FlushFile(false);
  const int32_t Root = Header(1).RootNumber;
  int32_t Offset = 0, Child = 0, RowID = 0;
  String Values;
  AtRootEntry(1, 1, [&](TNOXIndexPage&, TNOXIndexKey& Key) {
    Offset = Key.RowIDPageOffset();
    Child = Key.Number();
    RowID = Key.GetRowID() + 1;
    Values = KeyValuesToCommaText(Key);
  });
  // A delete of the child's first row would descend to the wrong child and miss it.
  Poke(Root, Offset, {uint8_t(RowID), uint8_t(RowID >> 8), 0, 0});
  const std::vector<String> Lines = Verify(false);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], Line(u"ByB", u"Invalid index page " + IntegerToStr(Child) + u" key value (" + Values + u")", false));
  EXPECT_TRUE(AllRequireRebuild(true));
}

TEST_F(IndexFileTest, VerifyStopsAtALoopOfFreePages) {
  Fill(1, 100);
  Index().AlterIndex(1);  // its pages go to the free list
  const int32_t Head = Index().NextFreeNumber();
  Index().SetIndexNumber(0);
  TNOXIndexPage* Page = Index().GetNextFreePage(ptExternal);  // take the head, then hand it back twice
  Index().SetNextFreePage(Page);
  Page->SetNextNumber(Head);
  Index().PutPage(Page);
  Index().FlushFile(false);
  const std::vector<String> Lines = Verify(false);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0], Line(u"", u"Recursive next index page pointer (" + IntegerToStr(Head) + u")", false));
  // Without repair the trees are still checked and sound.
  EXPECT_TRUE(AllRequireRebuild(false));
  Owner.Progress.clear();
  Owner.StopAfter = 0;
  bool Found = false;
  EXPECT_FALSE(Index().Verify(Found, false));
}

// Inserts the entries A = From, From + Step, ... up to To into the unique index of Owner's file
// and flushes to disk.
void InsertAndFlush(TTestTable& Owner, int32_t From, int32_t To, int32_t Step) {
  TNOXIndexNavigator Navigator(&Owner.Index(), 0);
  TNOXContainedIndexKeyValues Key(csUnicode, Owner.Table().Indexes().GetIndex(0));
  for (int32_t Value = From; Value <= To; Value += Step) {
    SetIntKey(Key, {Value});
    Navigator.Insert(Key, Value);
  }
  Owner.Index().FlushFile(true);
}

TEST(IndexFileProcessTest, AWalkNoticesAnotherProcessChangingTheTree) {
  TTempFolder Folder;
  const String Path = StripTrailingBackslash(StripFileName(Folder.File("x")));
  TIndexTable Catalog(128);
  Catalog.AddIndex(u"Key", itPrimaryKey, {Catalog.AddColumn(u"A", dtInteger)});
  Catalog.Table.SetMaxIndexBufferSize(1024);
  TNOXOSFileManager Files(nullptr);
  TTestTable Owner(Files, Catalog.Table, Path);
  Owner.Index().CreateAndOpen();
  InsertAndFlush(Owner, 2, 400, 2);
  Owner.Index().FreeBuffers(false);  // a cold cache: every leaf is read from the file

  TNOXIndexNavigator Navigator(&Owner.Index(), 0);
  bool Changes = false;
  ASSERT_TRUE(Navigator.First(Changes));
  ASSERT_FALSE(Changes);

  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    TNOXOSFileManager ChildFiles(nullptr);
    TTestTable Other(ChildFiles, Catalog.Table, Path);
    Other.Index().Open();
    InsertAndFlush(Other, 1, 99, 2);
    _exit(Other.Index().IndexHeader(0).ExternalKeys == 250 ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

  // The walk goes on in its copy of the first leaf; the next leaf it reads shows the change.
  int32_t Steps = 0;
  while (Navigator.Next(Changes) && Steps < 300) ++Steps;
  EXPECT_TRUE(Changes);
  EXPECT_LT(Steps, 20);
  // Positioned again, the walk sees both processes' entries in order.
  std::vector<int32_t> Seen;
  for (bool More = Navigator.First(Changes); More; More = Navigator.Next(Changes)) Seen.push_back(Navigator.RowNumber());
  EXPECT_FALSE(Changes);
  ASSERT_EQ(Seen.size(), 250u);
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_EQ(Owner.Index().ExternalKeys(), 250);
}


// An index file of 40,000 ascending keys in a folder of its own, larger than its configured
// cache (CacheBytes), flushed and with a cold cache; more sessions' managers open the same file.
struct TLookupIndexFile {
  explicit TLookupIndexFile(int32_t CacheBytes) {
    Catalog.AddIndex(u"Key", itPrimaryKey, {Catalog.AddColumn(u"A", dtInteger)});
    Catalog.Table.SetMaxIndexBufferSize(CacheBytes);
    Sessions.push_back(std::make_unique<TTestTable>(Files, Catalog.Table, Path));
    Index(0).CreateAndOpen();
    // Keys in ascending order fill their leaves: 40,000 make many times the configured cache.
    InsertAndFlush(*Sessions[0], 1, Keys, 1);
    Index(0).FreeBuffers(false);
  }
  // Another session's manager of the same file, opened.
  TNOXIndexManager& OpenSession() {
    Sessions.push_back(std::make_unique<TTestTable>(Files, Catalog.Table, Path));
    Sessions.back()->Index().Open();
    return Sessions.back()->Index();
  }
  TNOXIndexManager& Index(size_t Session) { return Sessions[Session]->Index(); }
  // Looks up every 37th key through Session's manager; True when that read anything from the file.
  bool LookUpAllReads(size_t Session) {
    TNOXIndexNavigator Navigator(&Index(Session), 0);
    TNOXContainedIndexKeyValues Key(csUnicode, Catalog.Table.Indexes().GetIndex(0));
    const int64_t ReadsBefore = Index(Session).Reads();
    bool Changes = false;
    for (int32_t Value = 1; Value <= Keys; Value += 37) {
      SetIntKey(Key, {Value});
      EXPECT_EQ(Navigator.Search(Key, 0, false, Changes), 0);
      EXPECT_EQ(Navigator.RowNumber(), Value);
    }
    return Index(Session).Reads() != ReadsBefore;
  }

  static constexpr int32_t Keys = 40000;
  TTempFolder Folder;
  String Path = StripTrailingBackslash(StripFileName(Folder.File("x")));
  TIndexTable Catalog;
  TNOXOSFileManager Files{nullptr};
  std::vector<std::unique_ptr<TTestTable>> Sessions;
};

// Random point lookups on an index larger than its configured cache read a leaf from the file per
// lookup unless the whole index stays cached: it does, up to its bound, except under the smallest
// index cache, which stays a limit. A second walk after the first read every page reads nothing.
TEST(IndexCacheTest, AnIndexLargerThanItsConfiguredCacheStaysWholeUnlessTheSmallestCacheIsSet) {
  for (const int32_t CacheBytes : {65536, SmallestIndexCacheSize}) {
    SCOPED_TRACE(CacheBytes);
    TLookupIndexFile File(CacheBytes);
    ASSERT_GT(File.Index(0).LastNumber(), 4 * File.Index(0).ConfiguredBufferCount());
    EXPECT_TRUE(File.LookUpAllReads(0));
    EXPECT_EQ(File.LookUpAllReads(0), CacheBytes == SmallestIndexCacheSize);
  }
}

// The sessions of a process share one budget for whole index caches: a second session finds it
// taken and keeps a bounded cache, which reads again; once the first closes its file, its share
// comes back and the second session's cache grows whole.
TEST(IndexCacheTest, SessionsShareTheIndexCacheBudgetAndAClosedFileGivesItsShareBack) {
  const int64_t Budget = IndexCacheBudget();
  struct TRestore {
    int64_t Budget;
    ~TRestore() { SetIndexCacheBudget(Budget); }
  } Restore{Budget};
  TLookupIndexFile File(65536);
  const int64_t Whole = int64_t(File.Index(0).LastNumber()) * File.Index(0).BufferStreamSize();
  const int64_t UsedBefore = IndexCacheBudgetUsed();
  SetIndexCacheBudget(UsedBefore + Whole + Whole / 2);  // room for one whole index, not two

  ASSERT_TRUE(File.LookUpAllReads(0));
  EXPECT_FALSE(File.LookUpAllReads(0));  // kept whole
  const int64_t FirstShare = IndexCacheBudgetUsed() - UsedBefore;
  EXPECT_GT(FirstShare, Whole / 2);

  File.OpenSession();
  ASSERT_TRUE(File.LookUpAllReads(1));
  EXPECT_TRUE(File.LookUpAllReads(1));  // the budget ran out: a bounded cache reads again
  EXPECT_LE(IndexCacheBudgetUsed(), IndexCacheBudget());
  EXPECT_FALSE(File.LookUpAllReads(0));  // the first session keeps what it holds

  const int64_t UsedByBoth = IndexCacheBudgetUsed();
  File.Index(0).Close();
  EXPECT_EQ(IndexCacheBudgetUsed(), UsedByBoth - FirstShare);
  ASSERT_TRUE(File.LookUpAllReads(1));
  EXPECT_FALSE(File.LookUpAllReads(1));  // now kept whole
  File.Index(1).Close();
  EXPECT_EQ(IndexCacheBudgetUsed(), UsedBefore);
}

// A session whose budget is full only reads the shared counter on its cache misses: another thread
// never sees a charge taken and given back, which would put the counter past the budget.
TEST(IndexCacheTest, ASessionOverAFullBudgetLeavesTheSharedCounterAlone) {
  struct TRestore {
    int64_t Budget = IndexCacheBudget();
    ~TRestore() { SetIndexCacheBudget(Budget); }
  } Restore;
  TLookupIndexFile File(65536);
  const int64_t UsedBefore = IndexCacheBudgetUsed();
  SetIndexCacheBudget(UsedBefore);
  std::atomic<bool> Done{false};
  int64_t MostSeen = UsedBefore;
  std::thread Watcher([&] {
    while (!Done.load()) MostSeen = std::max(MostSeen, IndexCacheBudgetUsed());
  });
  for (int32_t Pass = 0; Pass < 4; ++Pass) EXPECT_TRUE(File.LookUpAllReads(0));
  Done = true;
  Watcher.join();
  EXPECT_EQ(MostSeen, UsedBefore);
}

}  // namespace
}  // namespace nox::test
