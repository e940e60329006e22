// Index keys, pages and the index file: key order, in-page searches, insert, split, delete and
// merge, the per-index headers and index costs.
#include <cmath>
#include <optional>
#include <random>
#include <span>

#include "index_fixtures.h"
#include "noxbitmap.h"
#include "noxcollation.h"
#include "noxindexpage.h"

namespace nox::test {
namespace {

struct IndexPageTest : ::testing::Test {
  IndexPageTest() {
    A = Catalog.AddColumn(u"A", dtInteger);
    B = Catalog.AddColumn(u"B", dtInteger);
    C = Catalog.AddColumn(u"C", dtInteger);
    D = Catalog.AddColumn(u"D", dtInteger);
    Name = Catalog.AddColumn(u"Name", dtChar, 8);
  }
  void Open() { Owner.Index().CreateAndOpen(); }
  // A detached page of the index Number, empty, of PageType.
  std::unique_ptr<TNOXIndexPage> NewPage(int32_t Number, uint8_t PageType = ptExternal) {
    Owner.Index().SetIndexNumber(Number);
    auto Page = Owner.Index().CreateNewPage();
    Page->Initialize();
    Page->SetPageType(PageType);
    return Page;
  }
  // The first column of every entry of a page, in page order (with the RowID for non-unique).
  static std::vector<std::pair<int32_t, int32_t>> Entries(TNOXIndexPage& Page, TNOXIndexKey& Key) {
    std::vector<std::pair<int32_t, int32_t>> List;
    Key.SetIndexPage(&Page);
    Key.First();
    if (Page.KeyCount() == 0) return List;
    do List.emplace_back(Key[0].AsInteger(), Key.GetRowID());
    while (Key.Next());
    return List;
  }

  TIndexTable Catalog;
  TNOXColumn *A, *B, *C, *D, *Name;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
};

TEST_F(IndexPageTest, HeaderHoldsOneEntryPerIndexAndCostsCountLeafPages) {
  Catalog.Table.SetIndexPageSize(4096);
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Catalog.AddIndex(u"ByB", itPlain, {B});
  Catalog.AddIndex(u"ByC", itPlain, {C});
  Open();
  TNOXIndexManager& Index = Owner.Index();
  EXPECT_EQ(Index.ActualHeaderSize(), 120);
  for (int32_t i = 0; i < 3; ++i) {
    Index.SetIndexNumber(i);
    Index.SetRootNumber(100 + i);
  }
  Index.FlushFile(false);
  const TBytes Bytes = FileBytes(Files, Index.FullFileName());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Int32At(Bytes, size_t(54 + 20 * i)), 100 + i);

  Index.SetIndexNumber(1);
  Index.SetExternalPages(1);
  Index.SetExternalKeys(50);
  for (auto [Count, Cost] : {std::pair{0, 4096}, {50, 4096}, {51, 8192}, {100, 8192}, {101, 12288}})
    EXPECT_EQ(Index.GetCostForCount(Count), Cost) << Count;
}

TEST_F(IndexPageTest, UniqueLeafHoldsItsKeysAndSplitsTheUpperHalfAway) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A, B, C, D});
  Open();
  TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(0);
  ASSERT_EQ(Index->IndexColumns().KeySize(), 20);
  auto Page = NewPage(0);
  EXPECT_EQ(Page->MaxKeyCount(), 42);
  EXPECT_EQ(Page->MinKeyCount(), 21);

  TNOXIndexKey Key(csUnicode, Index);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  // The upper half goes, or with LastOnly the last key alone.
  for (const auto& [Count, LastOnly] : {std::pair{8, true}, {7, false}, {8, false}}) {
    Page->Initialize();
    for (int32_t i = Count; i >= 1; --i) {  // descending input lands sorted
      SetIntKey(Values, {i * 10, 0, 0, 0});
      Page->InsertKey(Values, i, Key);
      EXPECT_EQ(Key.Number(), i);
    }
    auto Upper = NewPage(0);
    Page->Split(*Upper, LastOnly);
    const int32_t Kept = LastOnly ? Count - 1 : 4;
    EXPECT_EQ(Page->KeyCount(), Kept) << Count;
    EXPECT_EQ(Upper->KeyCount(), Count - Kept) << Count;
    Key.SetIndexPage(Upper.get());
    Key.First();
    EXPECT_EQ(Key[0].AsInteger(), (Kept + 1) * 10);
    EXPECT_EQ(Key.Number(), Kept + 1);
    EXPECT_EQ(Upper->TotalPageSize(), 11 + (Count - Kept) * 24);
  }
  // A second insert of a key is refused and changes nothing.
  SetIntKey(Values, {10, 0, 0, 0});
  EXPECT_EQ(ErrorCodeOf([&] { Page->InsertKey(Values, 99, Key); }), ErrCorrupt);
  EXPECT_EQ(Page->KeyCount(), 4);
}

TEST_F(IndexPageTest, KeysOrderNullsFirstDescendingReversedAndRowIDsWithinAKey) {
  Catalog.AddIndex(u"Up", itPlain, {A});
  Catalog.AddIndex(u"Down", itPlain, {A}, {A});
  Open();
  for (int32_t Number : {0, 1}) {
    TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(Number);
    auto Page = NewPage(Number);
    TNOXIndexKey Key(csUnicode, Index);
    TNOXContainedIndexKeyValues Values(csUnicode, Index);
    const std::pair<std::optional<int32_t>, int32_t> Input[] = {{5, 9}, {std::nullopt, 3}, {-2, 1}, {5, 4}, {7, 2}};
    for (const auto& [Value, RowID] : Input) {
      SetIntKey(Values, {Value}, RowID);
      Page->InsertKey(Values, RowID * 100, Key);
    }
    std::vector<std::pair<std::optional<int32_t>, int32_t>> Seen;
    Key.First();
    do Seen.emplace_back(Key[0].Null() ? std::nullopt : std::optional(Key[0].AsInteger()), Key.GetRowID());
    while (Key.Next());
    using E = std::vector<std::pair<std::optional<int32_t>, int32_t>>;
    if (Number == 0) EXPECT_EQ(Seen, (E{{std::nullopt, 3}, {-2, 1}, {5, 4}, {5, 9}, {7, 2}}));
    else EXPECT_EQ(Seen, (E{{7, 2}, {5, 4}, {5, 9}, {-2, 1}, {std::nullopt, 3}}));
    EXPECT_EQ(Page->KeyCount(), 4);
    EXPECT_EQ(Page->RowCount(), 5);
    // Next past the last entry fails and stays.
    Key.Last();
    EXPECT_FALSE(Key.Next());
    EXPECT_EQ(Key.GetRowID(), 3 * (Number == 1) + 2 * (Number == 0));
  }
}

TEST_F(IndexPageTest, RowSearchUnderOneKeyPositionsBetweenRowIDs) {
  Catalog.AddIndex(u"ByA", itPlain, {A});
  Open();
  TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(0);
  auto Page = NewPage(0);
  TNOXIndexKey Key(csUnicode, Index);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  for (int32_t RowID : {12, 5, 9}) {
    SetIntKey(Values, {1}, RowID);
    Page->InsertKey(Values, RowID, Key);
  }
  struct TCase {
    int32_t RowID, Result, StaysOn, InsertResult, InsertRow;
  };
  for (const TCase& Case : {TCase{10, 1, 12, 1, 2}, {13, -1, 12, -1, 3}, {9, 0, 9, 0, 1}, {1, 1, 5, 1, 0}}) {
    Key.MoveTo(0);
    EXPECT_EQ(Key.SearchRow(Case.RowID), Case.Result) << Case.RowID;
    EXPECT_EQ(Key.GetRowID(), Case.StaysOn) << Case.RowID;
    Key.MoveTo(0);
    EXPECT_EQ(Key.SearchRowForInsert(Case.RowID), Case.InsertResult) << Case.RowID;
    EXPECT_EQ(Key.RowIndex(), Case.InsertRow) << Case.RowID;
  }
  // The same (key, RowID) again is a duplicate.
  SetIntKey(Values, {1}, 9);
  EXPECT_EQ(ErrorCodeOf([&] { Page->InsertKey(Values, 9, Key); }), ErrCorrupt);

  // Bitmap fills set the row numbers from the cursor to the key's end (or start), skipping numbers
  // past the bitmap, and leave the cursor on that end.
  TNOXSparseBitmap Bitmap(false, false, 0);
  Bitmap.SetBitCount(10);
  Key.MoveTo(0);
  Key.MoveToRow(1);
  Key.SetNextBitmapValue(Bitmap);
  EXPECT_TRUE(Bitmap.BitSet(9));
  EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
  EXPECT_EQ(Key.RowIndex(), 2);
  Bitmap.ClearBits();
  Key.SetPriorBitmapValue(Bitmap);
  EXPECT_TRUE(Bitmap.BitSet(5) && Bitmap.BitSet(9));
  EXPECT_EQ(Bitmap.TotalBitsSet(), 2);
  EXPECT_EQ(Key.RowIndex(), 0);
}

TEST_F(IndexPageTest, NonUniqueSplitDividesAKeyAndMergeJoinsItAgain) {
  Catalog.AddIndex(u"ByA", itPlain, {A});
  Open();
  TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(0);
  auto Page = NewPage(0);
  TNOXIndexKey Key(csUnicode, Index);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  // Key 1 with one row, then key 2 with rows until the page overflows.
  SetIntKey(Values, {1}, 1);
  Page->InsertKey(Values, 1, Key);
  int32_t RowID = 2;
  while (!Page->Overflowed()) {
    SetIntKey(Values, {2}, RowID);
    Page->InsertKey(Values, RowID, Key);
    ++RowID;
  }
  const auto Before = Entries(*Page, Key);
  auto Upper = NewPage(0);
  Page->Split(*Upper, false);
  EXPECT_FALSE(Page->Overflowed());
  EXPECT_FALSE(Upper->Overflowed());
  auto Lower = Entries(*Page, Key);
  const auto UpperEntries = Entries(*Upper, Key);
  EXPECT_EQ(Page->KeyCount(), 2);
  EXPECT_EQ(Upper->KeyCount(), 1);  // key 2 lies in both pages, the lower RowIDs here
  EXPECT_LT(Lower.back().second, UpperEntries.front().second);
  auto Joined = Lower;
  Joined.insert(Joined.end(), UpperEntries.begin(), UpperEntries.end());
  EXPECT_EQ(Joined, Before);

  // Merge back: the upper page's first key continues the lower page's last key.
  Key.SetIndexPage(Page.get());
  Key.Last();
  Key.FirstRow();
  TNOXIndexKey UpperKey(csUnicode, Index);
  UpperKey.SetIndexPage(Upper.get());
  UpperKey.First();
  // Empty the upper page down to a few rows so that both fit.
  while (Upper->RowCount() > 3) Upper->DeleteKey(UpperKey);
  const auto Rest = Entries(*Upper, UpperKey);
  UpperKey.First();
  Key.IncRowCount(UpperKey.RowCount());
  ASSERT_TRUE(Page->CanMerge(*Upper));
  Upper->Merge(*Page, 1);
  EXPECT_EQ(Page->KeyCount(), 2);
  EXPECT_EQ(Upper->KeyCount(), 0);
  Lower.insert(Lower.end(), Rest.begin(), Rest.end());
  EXPECT_EQ(Entries(*Page, Key), Lower);
}

TEST_F(IndexPageTest, DeletingTheOnlyRowOfTheLastKeyLeavesNoTrace) {
  Catalog.AddIndex(u"ByA", itPlain, {A});
  Open();
  TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(0);
  auto Page = NewPage(0);
  TNOXIndexKey Key(csUnicode, Index);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  for (auto [Value, RowID] : {std::pair{1, 1}, {1, 2}, {3, 3}}) {
    SetIntKey(Values, {Value}, RowID);
    Page->InsertKey(Values, RowID, Key);
  }
  const int32_t Total = Page->TotalPageSize();
  Key.Last();
  Page->DeleteKey(Key);
  EXPECT_EQ(Page->TotalPageSize(), Total - Page->KeyStreamSize() - 8);
  EXPECT_EQ(Entries(*Page, Key), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}}));
  Key.First();
  Page->DeleteKey(Key);
  EXPECT_EQ(Entries(*Page, Key), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  EXPECT_EQ(Owner.Index().ExternalKeys(), 1);
}

TEST_F(IndexPageTest, TextValuesAreCutToTheColumnLengthInThePage) {
  Catalog.AddIndex(u"ByName", itPrimaryKey, {Name});
  Open();
  TNOXIndex* Index = Catalog.Table.Indexes().GetIndex(0);
  auto Page = NewPage(0);
  TNOXIndexKey Key(csUnicode, Index);
  TNOXContainedIndexKeyValues Values(csUnicode, Index);
  Values[0].SetAsString(u"Alexandrina");  // 11 characters into 8
  Page->InsertKey(Values, 1, Key);
  EXPECT_EQ(Key[0].AsString(), u"Alexandr");
  EXPECT_EQ(Key[0].GetLength(), 8);
  Values[0].SetAsString(u"Alex");
  EXPECT_EQ(Page->Search(Values, false, Key), 1);
  EXPECT_EQ(Page->SearchPartial(Values, 4, false, Key, false), 0);
}

TEST_F(IndexPageTest, APageWhoseCountsCannotFitIsRefused) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  TNOXIndexManager& Index = Owner.Index();
  Index.SetIndexNumber(0);
  TNOXIndexPage* Page = Index.GetNextFreePage(ptRootExternal);
  const int32_t Number = Page->Number();
  Index.PutPage(Page);
  Index.FlushFile(false);
  Index.FreeBuffers(false);
  {
    std::unique_ptr<TNOXFileStream> Stream = Files.OpenFile(Index.FullFileName(), false, true, false);
    const uint8_t KeyCount[2] = {0xFF, 0xFF};  // 65535 keys cannot fit a page
    Stream->SetPosition(Index.AvailableHeaderSize() + (Number - 1) * 1024 + 9);
    Stream->Write(KeyCount, 2);
  }
  EXPECT_EQ(ErrorCodeOf([&] { Index.PutPage(Index.GetPage(Number)); }), ErrCorrupt);
}

// Sets Value to the Pick-th (0 to 7) of a few values of Type, so that equal ones meet: 0 is NULL;
// DecimalStep spaces the Decimal values.
void SetDrawnValue(TNOXValue& Value, int32_t Type, int32_t Pick, int64_t DecimalStep) {
  static const double Doubles[] = {std::nan(""), -0.0, 0.0, 1.5, -1.5, 2.0, -HUGE_VAL, HUGE_VAL};
  static const char16_t* const Texts[] = {u"a", u"A", u"ab", u"aB", u"b", u"B", u"ba"};
  if (Pick == 0) return Value.SetNull(true);
  switch (Type) {
    case dtBoolean: return Value.SetAsBoolean(Pick % 2 == 0);
    case dtFloat: return Value.SetAsDouble(Doubles[Pick]);
    case dtDecimal: return Value.SetAsCurrency((Pick - 4) * DecimalStep);
    case dtDate: return Value.SetAsDate(730000 + Pick);
    case dtTime: return Value.SetAsTime(Pick * 1000);
    case dtTimeStamp: return Value.SetAsTimeStamp(int64_t(730000 + Pick % 4) * 86400000);
    case dtYearMonthInterval: return Value.SetYearMonthInterval((Pick - 4) * 7, iqYearToMonth);
    case dtDayTimeInterval: return Value.SetDayTimeInterval(int64_t(Pick - 4) * 3601000, iqDayToSecond);
    case dtChar: return Value.SetAsString(Texts[Pick - 1]);
    case dtByte: {
      const uint8_t Bytes[] = {uint8_t(Pick % 3), uint8_t(Pick % 2)};
      return Value.SetAsBytes(std::span(Bytes, size_t(1 + Pick % 2)));
    }
    default: return Value.SetAsInteger(Pick - 4);
  }
}

// The opened index file of Catalog's first index and one empty page of it.
struct TOnePageIndex {
  explicit TOnePageIndex(TIndexTable& Catalog) : Owner{Files, Catalog.Table} {
    Owner.Index().CreateAndOpen();
    Owner.Index().SetIndexNumber(0);
    Page = Owner.Index().CreateNewPage();
    Page->Initialize();
  }
  TRecordingFileManager Files;
  TTestTable Owner;
  std::unique_ptr<TNOXIndexPage> Page;
};

// The general compare of the page's key k with Values; Key is left on k.
int32_t GeneralCompare(TNOXIndexKey& Key, int32_t k, const TNOXValues& Values) {
  Key.MoveTo(k);
  return Key.TNOXKeyValues::Compare(Values, 0, false);
}

// Searches Page (a leaf) for Probe, whole (Search, SearchNext) or as a partial key of length 0
// (SearchPartial, SearchNextPartial), and expects each to land where the general compare's order
// puts it: the first key not below it with that key's compare, the first key above it.
void ExpectSearchesLandInTheGeneralOrder(TNOXIndexPage& Page, TNOXIndexKey& Key, const TNOXValues& Probe, bool Whole,
                                         int32_t Round) {
  const auto Sign = [](int32_t r) { return (r > 0) - (r < 0); };
  int32_t Lower = 0, Upper = 0;
  while (Lower < Page.KeyCount() && GeneralCompare(Key, Lower, Probe) < 0) ++Lower;
  while (Upper < Page.KeyCount() && GeneralCompare(Key, Upper, Probe) <= 0) ++Upper;
  const int32_t Last = Page.KeyCount() - 1;
  const int32_t LowerResult = GeneralCompare(Key, std::min(Lower, Last), Probe);
  const int32_t Result = Whole ? Page.Search(Probe, false, Key) : Page.SearchPartial(Probe, 0, false, Key, false);
  EXPECT_EQ(std::pair(Key.KeyIndex(), Sign(Result)), std::pair(std::min(Lower, Last), Sign(LowerResult))) << Round;
  if (Whole) Page.SearchNext(Probe, false, Key);
  else Page.SearchNextPartial(Probe, 0, false, Key, false);
  EXPECT_EQ(Key.KeyIndex(), std::min(Upper, Last)) << Round;
}

// A key of fixed-width columns compares and copies through its direct path exactly as the values'
// own compare and assign do: each scalar type with NULLs, NaN and signed zeros, ascending and
// descending, against values of its own type and of another (which go the general way); so does
// the compare with values a page search read once.
TEST(IndexKeyFixedWidthTest, DirectCompareAndAssignMatchTheGeneralOnes) {
  struct TKind {
    const char* Name;
    int32_t DataType, OtherType;
  };
  const TKind Kinds[] = {{"Boolean", dtBoolean, dtInteger},  {"SmallInt", dtSmallInt, dtBigInt},
                         {"Integer", dtInteger, dtDecimal},  {"BigInt", dtBigInt, dtDecimal},
                         {"Float", dtFloat, dtInteger},      {"Decimal", dtDecimal, dtInteger},
                         {"Date", dtDate, dtTimeStamp},      {"TimeStamp", dtTimeStamp, dtDate}};
  std::mt19937 Random(20261215);
  // A value of Type drawn from a few, so that equal ones meet.
  auto Fill = [&](TNOXValue& Value, int32_t Type) {
    Value.SetDataType(Type);
    if (Type == dtDecimal) Value.SetScale(2);
    SetDrawnValue(Value, Type, int32_t(Random() % 8), 2500);
  };
  for (const TKind& Kind : Kinds)
    for (const bool Descending : {false, true}) {
      SCOPED_TRACE(std::string(Kind.Name) + (Descending ? ", descending" : ""));
      TIndexTable Catalog;
      TNOXColumn* A = Catalog.AddColumn(u"A", Kind.DataType);
      if (Kind.DataType == dtDecimal) {
        A->SetScale(2);
        Catalog.Layout();
      }
      TNOXColumn* B = Catalog.AddColumn(u"B", dtInteger);
      TNOXIndex* Index = Descending ? Catalog.AddIndex(u"K", itPlain, {A, B}, {A}) : Catalog.AddIndex(u"K", itPlain, {A, B});
      const TOnePageIndex Paged{Catalog};
      const std::unique_ptr<TNOXIndexPage>& Page = Paged.Page;
      TNOXIndexKey Key(csUnicode, Index);
      TNOXContainedIndexKeyValues Entry(csUnicode, Index);
      for (int32_t Row = 1; Row <= 2; ++Row) {
        Fill(Entry[0], Kind.DataType);
        Entry[1].SetAsInteger(Row);
        Entry.SetRowID(Row);
        Page->InsertKey(Entry, Row, Key);
      }
      TNOXValues Probe(csUnicode);
      Probe.Add(new TNOXContainedValue(csUnicode));
      Probe.Add(new TNOXContainedValue(csUnicode));
      for (int32_t Round = 0; Round < 400; ++Round) {
        Fill(Probe[0], Random() % 4 == 0 ? Kind.OtherType : Kind.DataType);
        Fill(Probe[1], dtInteger);
        Key.MoveTo(int32_t(Random() % 2));
        const int32_t Count = 1 + int32_t(Random() % 2);  // a partial probe too
        Probe.SetCount(Count);
        // A conversion the general way refuses is refused the same way.
        const auto Compared = [&](bool Direct) -> std::optional<int32_t> {
          try {
            return Direct ? Key.Compare(Probe, 0, false) : Key.TNOXKeyValues::Compare(Probe, 0, false);
          } catch (...) {
            return std::nullopt;
          }
        };
        ASSERT_EQ(Compared(true), Compared(false)) << Round;
        // A page search reads values of the columns' own types once and compares the same.
        TNOXIndexKey::TStoredValues Stored;
        ASSERT_EQ(Key.PrepareStored(Probe, Stored), Probe[0].DataType() == Kind.DataType) << Round;
        if (Probe[0].DataType() == Kind.DataType) {
          ASSERT_EQ(std::optional(Key.CompareStored(Stored)), Compared(false)) << Round;
        }
        Probe.SetCount(2);
        // The direct copy writes the slot's bytes as the general one does.
        const std::vector<uint8_t> Before(Key.KeyMemory(), Key.KeyMemory() + Key.KeySize());
        const auto Copied = [&](bool Direct) -> std::optional<std::vector<uint8_t>> {
          std::copy(Before.begin(), Before.end(), Key.KeyMemory());
          try {
            if (Direct) Key.Assign(Probe);
            else Key.TNOXKeyValues::Assign(Probe);
          } catch (...) {
            return std::nullopt;
          }
          return std::vector<uint8_t>(Key.KeyMemory(), Key.KeyMemory() + Key.KeySize());
        };
        ASSERT_EQ(Copied(true), Copied(false)) << Round;
      }
    }
}

// A key of Unicode text in the engine's code order compares a row's characters read in place, in
// the page and in the row, as copies of both compare: NULL first, case and trailing blanks under
// each collation, text cut to the column length, descending, whole and partial.
TEST(IndexKeyTextTest, InPlaceCompareWithARowMatchesTheCompareOfCopies) {
  constexpr int32_t CI = 1 << CollationCaseInsensitiveBit;
  static const char16_t* const Texts[] = {nullptr, u"", u"a", u"A", u"a ", u"ab", u"aB", u"abcdef", u"abcd", u"b"};
  for (const int32_t Collation : {0, CI})
    for (const bool Descending : {false, true}) {
      SCOPED_TRACE(std::string(Collation == CI ? "case-insensitive" : "code order") + (Descending ? ", descending" : ""));
      TIndexTable Catalog;
      TNOXColumn* Name = Catalog.AddColumn(u"Name", dtChar, 4);
      Name->SetCollation(Collation);
      Catalog.Layout();
      TNOXColumn* B = Catalog.AddColumn(u"B", dtInteger);
      TNOXIndex* Index = Descending ? Catalog.AddIndex(u"K", itPlain, {Name, B}, {Name}) : Catalog.AddIndex(u"K", itPlain, {Name, B});
      TOnePageIndex Paged{Catalog};
      TNOXIndexKey Key(csUnicode, Index);
      TNOXContainedIndexKeyValues Entry(csUnicode, Index), KeyCopy(csUnicode, Index), RowCopy(csUnicode, Index);
      const auto SetText = [](TNOXValue& Value, const char16_t* Text) {
        if (Text == nullptr) Value.SetNull(true);
        else Value.SetAsString(Text);
      };
      int32_t Row = 0;
      for (const char16_t* Text : Texts) {
        SetText(Entry[0], Text);
        Entry[1].SetAsInteger(++Row % 2);
        Entry.SetRowID(Row);
        Paged.Page->InsertKey(Entry, Row, Key);
      }
      Paged.Owner.Rows().CreateAndOpen();
      TNOXRowsetRow Buffer{&Paged.Owner.Rows()};
      Buffer.SetNumber(0);
      TNOXRowsetRowValues Values{&Paged.Owner.Rows(), &Catalog.Table.Columns(), false};
      Values.SetRow(&Buffer);
      Values.SetRaiseTruncationErrors(false);  // the row cuts "abcdef" as the key does
      TNOXIndexKeyValues Probe(csUnicode, Index);
      Probe.Add(Values.Item(Name->Position()));
      Probe.Add(Values.Item(B->Position()));
      for (const char16_t* Text : Texts)
        for (int32_t Number = 0; Number < 2; ++Number)
          for (const int32_t Count : {1, 2})
            for (const int32_t Partial : {0, 1, 3})
              for (int32_t k = 0; k < Paged.Page->KeyCount(); ++k) {
                SetText(Values[Name->Position()], Text);
                Values[B->Position()].SetAsInteger(Number);
                Probe.SetCount(Count);
                bool Null = false;
                std::span<const uint8_t> Bytes;
                ASSERT_TRUE(Probe[0].ReadCharsInPlace(Null, Bytes)) << "the row's characters are read in place";
                Key.MoveTo(k);
                KeyCopy.Assign(Key);
                RowCopy.Assign(Probe);
                ASSERT_EQ(Key.Compare(Probe, Partial, false), KeyCopy.TNOXKeyValues::Compare(RowCopy, Partial, false))
                    << "key " << k << ", count " << Count << ", partial " << Partial;
              }
    }
}

// A page search reads the probe's values once when they are of the key columns' own fixed-width
// types, and goes the general way otherwise (text under a collation, bytes, a probe of another type,
// more values than it reads at once). Over every key column type, ascending and descending, unique
// and not, the page keeps its keys in the general compare's order and each search lands where that
// order puts the probe: the first key not below it, the first key above it.
TEST(IndexPageSearchTest, EveryKeyTypeSearchesInTheGeneralCompareOrder) {
  constexpr int32_t CI = 1 << CollationCaseInsensitiveBit;
  struct TKind {
    const char* Name;
    int32_t DataType, SubType, Length, Scale, Collation, OtherType;
  };
  const TKind Kinds[] = {
      {"Boolean", dtBoolean, 0, 0, 0, 0, dtInteger},
      {"SmallInt", dtSmallInt, 0, 0, 0, 0, dtBigInt},
      {"Integer", dtInteger, 0, 0, 0, 0, dtDecimal},
      {"BigInt", dtBigInt, 0, 0, 0, 0, dtFloat},
      {"Float", dtFloat, 0, 0, 0, 0, dtInteger},
      {"Decimal, scale 0", dtDecimal, 0, 0, 0, 0, dtInteger},
      {"Decimal, scale 2", dtDecimal, 0, 0, 2, 0, dtFloat},
      {"Date", dtDate, 0, 0, 0, 0, dtTimeStamp},
      {"Time", dtTime, 0, 0, 0, 0, dtTime},
      {"TimeStamp", dtTimeStamp, 0, 0, 0, 0, dtDate},
      {"Year to month", dtYearMonthInterval, iqYearToMonth, 0, 0, 0, dtYearMonthInterval},
      {"Day to second", dtDayTimeInterval, iqDayToSecond, 0, 0, 0, dtDayTimeInterval},
      {"Char, case-insensitive", dtChar, 0, 4, 0, CI, dtChar},
      {"Byte", dtByte, 0, 2, 0, 0, dtByte},
  };
  std::mt19937 Random(20261215);
  // A value of Type drawn from a few, so that equal ones meet; a probe's Decimal keeps 4 places.
  auto Fill = [&](TNOXValue& Value, int32_t Type, const TKind& Kind, bool Probe) {
    if (Probe) {
      Value.SetDataType(Type);
      Value.SetSubType(Type == Kind.DataType ? Kind.SubType : 0);
      if (Type == dtDecimal) Value.SetScale(4);
    }
    SetDrawnValue(Value, Type, int32_t(Random() % 8), 4321);
  };
  for (const TKind& Kind : Kinds)
    for (const bool Descending : {false, true})
      for (const bool Unique : {false, true}) {
        SCOPED_TRACE(std::string(Kind.Name) + (Descending ? ", descending" : "") + (Unique ? ", unique" : ""));
        TIndexTable Catalog(4096);
        TNOXColumn* A = Catalog.AddColumn(u"A", Kind.DataType, Kind.Length);
        A->SetSubType(Kind.SubType);
        A->SetScale(Kind.Scale);
        A->SetCollation(Kind.Collation);
        Catalog.Layout();
        // Five columns: a probe of all five is more than a search reads at once.
        TNOXColumn* B = Catalog.AddColumn(u"B", dtInteger);
        TNOXColumn* C = Catalog.AddColumn(u"C", dtInteger);
        TNOXColumn* D = Catalog.AddColumn(u"D", dtInteger);
        TNOXColumn* E = Catalog.AddColumn(u"E", dtInteger);
        const int32_t Type = Unique ? itUnique : itPlain;
        TNOXIndex* Index = Descending ? Catalog.AddIndex(u"K", Type, {A, B, C, D, E}, {A, C})
                                      : Catalog.AddIndex(u"K", Type, {A, B, C, D, E});
        const TOnePageIndex Paged{Catalog};
        const std::unique_ptr<TNOXIndexPage>& Page = Paged.Page;
        TNOXIndexKey Key(csUnicode, Index), Next(csUnicode, Index);
        Key.SetIndexPage(Page.get());
        Next.SetIndexPage(Page.get());
        const auto General = [&](int32_t k, const TNOXValues& Values) { return GeneralCompare(Key, k, Values); };
        TNOXContainedIndexKeyValues Entry(csUnicode, Index);
        for (int32_t Row = 1; Row <= 40; ++Row) {
          Fill(Entry[0], Kind.DataType, Kind, false);
          for (int32_t i = 1; i < 5; ++i) Fill(Entry[i], dtInteger, Kind, false);
          Entry.SetRowID(Unique ? 0 : Row);
          bool Taken = false;
          for (int32_t k = 0; k < Page->KeyCount() && Unique && !Taken; ++k) Taken = General(k, Entry) == 0;
          if (!Taken) Page->InsertKey(Entry, Row, Key);
        }
        ASSERT_FALSE(Page->Overflowed());
        ASSERT_GT(Page->KeyCount(), 8);
        for (int32_t k = 0; k + 1 < Page->KeyCount(); ++k) {
          Next.MoveTo(k + 1);
          ASSERT_LT(General(k, Next), 0) << "key " << k;
        }
        TNOXValues Probe(csUnicode);
        for (int32_t i = 0; i < 5; ++i) Probe.Add(new TNOXContainedValue(csUnicode));
        for (int32_t Round = 0; Round < 200; ++Round) {
          Fill(Probe[0], Random() % 4 == 0 ? Kind.OtherType : Kind.DataType, Kind, true);
          for (int32_t i = 1; i < 5; ++i) Fill(Probe[i], dtInteger, Kind, true);
          Probe.SetCount(1 + int32_t(Random() % 5));
          ExpectSearchesLandInTheGeneralOrder(*Page, Key, Probe, false, Round);
          Probe.SetCount(5);  // the list frees the values it counts
        }
      }
}

// A search of a one-column key whose stored forms order as plain integers (SmallInt, Integer,
// BigInt, Decimal, Date, Time, TimeStamp, intervals) reads the keys' slots in place; descending keys,
// Float, Boolean and NULL probes go the general way. Either way the whole and the partial searches
// and the range end's search land where the general compare's order puts the probe, over negative
// and positive values far apart, the least and greatest of each integer width, and a NULL key.
TEST(IndexPageSearchTest, AOneColumnIntegerKeySearchesInPlaceInTheGeneralCompareOrder) {
  const int32_t Types[] = {dtSmallInt, dtInteger, dtBigInt, dtDecimal, dtDate, dtTime, dtTimeStamp,
                           dtYearMonthInterval, dtDayTimeInterval, dtFloat, dtBoolean};
  std::mt19937 Random(20261215);
  // Type's value of Pick, -66 to 66 spread over the type's range; 0 the NULL, from 64 on the
  // greatest and to -64 the least of the integer widths.
  const auto Fill = [](TNOXValue& Value, int32_t Type, int32_t Pick) {
    if (Pick == 0) return Value.SetNull(true);
    const bool Edge = Pick <= -64 || Pick >= 64;
    switch (Type) {
      case dtSmallInt: return Value.SetAsInteger(Edge ? (Pick < 0 ? INT16_MIN : INT16_MAX) : Pick * 500);
      case dtInteger: return Value.SetAsInteger(Edge ? (Pick < 0 ? INT32_MIN : INT32_MAX) : Pick * 30000000);
      case dtBigInt:
        return Value.SetAsLargeInt(Edge ? (Pick < 0 ? INT64_MIN : INT64_MAX) : int64_t(Pick) * 140000000000000000LL);
      case dtDecimal: return Value.SetAsCurrency(int64_t(Pick) * 1234567890000LL);
      case dtDate: return Value.SetAsDate(730000 + Pick * 1000);
      case dtTime: return Value.SetAsTime((66 + Pick) * 600000);
      case dtTimeStamp: return Value.SetAsTimeStamp((730000 + int64_t(Pick)) * 86400000);
      case dtYearMonthInterval: return Value.SetYearMonthInterval(Pick * 7, iqYearToMonth);
      case dtDayTimeInterval: return Value.SetDayTimeInterval(int64_t(Pick) * 3601000, iqDayToSecond);
      case dtFloat: return Value.SetAsDouble(Pick * 1.5);
      default: return Value.SetAsBoolean(Pick > 0);
    }
  };
  const auto SubTypeOf = [](int32_t Type) {
    return Type == dtYearMonthInterval ? iqYearToMonth : (Type == dtDayTimeInterval ? iqDayToSecond : 0);
  };
  for (const int32_t Type : Types)
    for (const bool Descending : {false, true}) {
      SCOPED_TRACE(std::to_string(Type) + (Descending ? ", descending" : ""));
      TIndexTable Catalog(4096);
      TNOXColumn* A = Catalog.AddColumn(u"A", Type);
      A->SetSubType(SubTypeOf(Type));
      Catalog.Layout();
      TNOXIndex* Index = Descending ? Catalog.AddIndex(u"K", itUnique, {A}, {A}) : Catalog.AddIndex(u"K", itUnique, {A});
      const TOnePageIndex Paged{Catalog};
      const std::unique_ptr<TNOXIndexPage>& Page = Paged.Page;
      TNOXIndexKey Key(csUnicode, Index);
      Key.SetIndexPage(Page.get());
      const auto General = [&](int32_t k, const TNOXValues& Values) { return GeneralCompare(Key, k, Values); };
      TNOXContainedIndexKeyValues Entry(csUnicode, Index);
      for (int32_t Pick = -66; Pick <= 66; Pick += 3) {
        Fill(Entry[0], Type, Pick);
        bool Taken = false;
        for (int32_t k = 0; k < Page->KeyCount() && !Taken; ++k) Taken = General(k, Entry) == 0;
        if (!Taken) Page->InsertKey(Entry, Pick + 100, Key);
      }
      ASSERT_GE(Page->KeyCount(), 2);
      TNOXValues Probe(csUnicode);
      Probe.Add(new TNOXContainedValue(csUnicode));
      Probe[0].SetDataType(Type);
      Probe[0].SetSubType(SubTypeOf(Type));
      TNOXContainedIndexKeyValues Bound(csUnicode, Index);
      for (int32_t Round = 0; Round < 300; ++Round) {
        Fill(Probe[0], Type, int32_t(Random() % 131) - 65);
        ExpectSearchesLandInTheGeneralOrder(*Page, Key, Probe, Round % 2 == 0, Round);
        // The range end's search ends on the last key not above the probe (the first if none is).
        int32_t Upper = 0;
        while (Upper < Page->KeyCount() && General(Upper, Probe) <= 0) ++Upper;
        Bound.AssignFirst(Probe[0]);
        Page->SearchRangeEndKey(Bound, Key);
        EXPECT_EQ(Key.KeyIndex(), std::max(Upper - 1, 0)) << Round;
      }
    }
}

}  // namespace
}  // namespace nox::test
