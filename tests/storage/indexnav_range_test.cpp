// The index navigator limited by a key range and by a restricting key, walked both ways against a
// model; boundary probing; the leaf search of partial keys under a locale; row-count estimates.
#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "index_fixtures.h"
#include "noxindexnav.h"

namespace nox::test {
namespace {

using TValue = std::optional<int32_t>;                 // nullopt: NULL
using TKey = std::vector<TValue>;                      // A, B, possibly only A
using TEntry = std::tuple<TValue, TValue, int32_t>;    // A, B, RowID

// Fills the first Key.size() values (Count follows) and the RowID.
void SetKey(TNOXContainedIndexKeyValues& Values, const TKey& Key, int32_t RowID = 0) {
  Values.SetCount(int32_t(Key.size()));
  for (size_t i = 0; i < Key.size(); ++i) {
    if (Key[i]) Values[int32_t(i)].SetAsInteger(*Key[i]);
    else Values[int32_t(i)].SetNull(true);
  }
  Values.SetRowID(RowID);
}

// A navigator with a range whose ends are each inclusive or exclusive, and a restricting key.
class TRangeNavigator : public TNOXIndexNavigator {
public:
  TRangeNavigator(TNOXIndexManager* Owner, TNOXIndex* Index)
      : TNOXIndexNavigator(Owner, 0), FStart(csUnicode, Index), FEnd(csUnicode, Index), FRestricted(csUnicode, Index) {}

  void SetRange(const std::optional<TKey>& Start, bool StartInclusive, const std::optional<TKey>& End,
                bool EndInclusive) {
    FRange = true;
    FHasStart = Start.has_value();
    FHasEnd = End.has_value();
    if (Start) SetKey(FStart, *Start);
    if (End) SetKey(FEnd, *End);
    FStartInclusive = StartInclusive;
    FEndInclusive = EndInclusive;
  }
  void ClearRange() { FRange = false; }
  void SetRestrictedKey(const TKey& Key) {
    FRestrictedKey = true;
    SetKey(FRestricted, Key);
  }
  void ClearRestrictedKey() { FRestrictedKey = false; }

  bool GetRangeInEffect() override { return FRange; }
  const TNOXKeyValues* GetRangeStartValues() override { return FHasStart ? &FStart : nullptr; }
  const TNOXKeyValues* GetRangeEndValues() override { return FHasEnd ? &FEnd : nullptr; }
  int32_t CompareToRange(const TNOXValues* Key) override {
    if (!FRange) return 0;
    if (Key == nullptr) return -1;
    // The range's values compare in index order; Key against them is the reverse. An end without
    // values does not limit.
    if (FHasStart && FStart.Count() > 0) {
      const int32_t Side = -FStart.Compare(*Key, 0, false);
      if (Side < 0 || (Side == 0 && !FStartInclusive)) return -1;
    }
    if (FHasEnd && FEnd.Count() > 0) {
      const int32_t Side = -FEnd.Compare(*Key, 0, false);
      if (Side > 0 || (Side == 0 && !FEndInclusive)) return 1;
    }
    return 0;
  }
  bool GetRestrictedKeyInEffect() override { return FRestrictedKey; }
  int32_t CompareToRestrictedKey(const TNOXKeyValues* Key) override {
    if (!FRestrictedKey) return 0;
    return Key == nullptr ? 1 : Key->Compare(FRestricted, 0, false);
  }

private:
  TNOXContainedIndexKeyValues FStart, FEnd, FRestricted;
  bool FRange = false, FHasStart = false, FHasEnd = false, FStartInclusive = true, FEndInclusive = true;
  bool FRestrictedKey = false;
};

// Index order of one column: NULL lowest, the whole order reversed for a descending column.
int32_t CompareValue(const TValue& X, const TValue& Y, bool Descending) {
  const int32_t r = X == Y ? 0 : (X < Y ? -1 : 1);
  return Descending ? -r : r;
}

struct TVariant {
  const char* Name;
  bool DescendingA, DescendingB;
};

// A non-unique index over (A, B), its navigator and the sorted model of its entries.
struct TRangeTree {
  TRangeTree() : Catalog(128) {
    A = Catalog.AddColumn(u"A", dtInteger);
    B = Catalog.AddColumn(u"B", dtInteger);
  }
  // A non-unique index over (A, B) holding Count random entries over several leaves.
  void Build(const TVariant& Variant, int32_t Count) {
    FVariant = Variant;
    TNOXIndex* Index = Variant.DescendingA   ? Catalog.AddIndex(u"ByAB", itPlain, {A, B}, {A})
                       : Variant.DescendingB ? Catalog.AddIndex(u"ByAB", itPlain, {A, B}, {B})
                                             : Catalog.AddIndex(u"ByAB", itPlain, {A, B});
    Owner.Index().CreateAndOpen();
    Navigator = std::make_unique<TRangeNavigator>(&Owner.Index(), Index);
    Values = std::make_unique<TNOXContainedIndexKeyValues>(csUnicode, Index);
    std::mt19937 Random(4111);
    auto Value = [&](int32_t Top) { const int32_t v = int32_t(Random() % (Top + 1)); return v == 0 ? TValue() : TValue(v); };
    for (int32_t RowID = 1; RowID <= Count; ++RowID) {
      const TEntry E{Value(6), Value(4), RowID};
      Navigator->Insert(Key({std::get<0>(E), std::get<1>(E)}, RowID), RowID);
      Model.push_back(E);
    }
    std::sort(Model.begin(), Model.end(), [&](const TEntry& X, const TEntry& Y) {
      const int32_t r = Compare(X, {std::get<0>(Y), std::get<1>(Y)});
      return r != 0 ? r < 0 : std::get<2>(X) < std::get<2>(Y);
    });
    ASSERT_GT(Owner.Index().ExternalPages(), 3);
  }
  TNOXContainedIndexKeyValues& Key(const TKey& K, int32_t RowID = 0) {
    SetKey(*Values, K, RowID);
    return *Values;
  }
  // An entry against a possibly partial key, in index order.
  int32_t Compare(const TEntry& E, const TKey& K) const {
    if (K.empty()) return 0;
    int32_t r = CompareValue(std::get<0>(E), K[0], FVariant.DescendingA);
    if (r == 0 && K.size() > 1) r = CompareValue(std::get<1>(E), K[1], FVariant.DescendingB);
    return r;
  }
  TEntry Current() const {
    const TNOXIndexKey& K = Navigator->Key();
    auto Get = [&](int32_t i) { return K[i].Null() ? TValue() : TValue(K[i].AsInteger()); };
    return {Get(0), Get(1), Navigator->RowNumber()};
  }
  std::vector<TEntry> WalkForward() { return WalkIndex<TEntry>(*Navigator, true, [&] { return Current(); }); }
  std::vector<TEntry> WalkBackward() { return WalkIndex<TEntry>(*Navigator, false, [&] { return Current(); }); }
  // Stands on entry E through its key values and RowID.
  void Goto(const TEntry& E) {
    bool Changes = false;
    ASSERT_EQ(Navigator->GotoKey(Key({std::get<0>(E), std::get<1>(E)}, std::get<2>(E)), Changes), 0);
    ASSERT_EQ(Current(), E);
  }

  TIndexTable Catalog;
  TNOXColumn *A, *B;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  std::unique_ptr<TRangeNavigator> Navigator;
  std::unique_ptr<TNOXContainedIndexKeyValues> Values;
  std::vector<TEntry> Model;
  TVariant FVariant{};
};

// Runs Check on a tree of 700 random entries for each order of the two columns.
template <typename TCheck>
void ForEachVariant(TCheck Check) {
  for (const TVariant& Variant : {TVariant{"ascending", false, false}, {"A descending", true, false},
                                  {"B descending", false, true}}) {
    SCOPED_TRACE(Variant.Name);
    TRangeTree Test;
    Test.Build(Variant, 700);
    if (::testing::Test::HasFatalFailure()) return;
    Check(Test);
  }
}

struct TRangeCase {
  const char* Name;
  std::optional<TKey> Start;
  bool StartInclusive;
  std::optional<TKey> End;
  bool EndInclusive;
};

const TValue Null;
const TRangeCase RangeCases[] = {
    {"partial keys, inclusive", TKey{2}, true, TKey{4}, true},
    {"partial keys, exclusive", TKey{2}, false, TKey{4}, false},
    {"whole keys, inclusive", TKey{2, 2}, true, TKey{4, 1}, true},
    {"whole keys, exclusive start", TKey{2, 2}, false, TKey{4, 1}, true},
    {"mixed lengths, exclusive end", TKey{3}, true, TKey{5, 2}, false},
    {"NULL first column", TKey{Null}, true, TKey{1}, true},
    {"NULL second column", TKey{3, Null}, true, TKey{3, Null}, true},
    {"one partial key", TKey{3}, true, TKey{3}, true},
    {"one key, exclusive start: empty", TKey{3}, false, TKey{3}, true},
    {"start after end", TKey{4}, true, TKey{2}, true},
    {"above every key", TKey{9}, true, TKey{12}, true},
    {"below every key", TKey{-5}, true, TKey{0}, true},
    {"open start", std::nullopt, true, TKey{2}, true},
    {"open end", TKey{5}, false, std::nullopt, true},
    {"start without values", TKey{}, true, TKey{2}, true},
    {"end without values", TKey{4}, true, TKey{}, true},
};

TEST(IndexRangeTest, RangesLimitEveryWalkAndSearch) {
  ForEachVariant([](TRangeTree& Test) {
    for (const TRangeCase& Case : RangeCases) {
      SCOPED_TRACE(Case.Name);
      auto Inside = [&](const TEntry& E) {
        if (Case.Start) {
          const int32_t r = Test.Compare(E, *Case.Start);
          if (r < 0 || (r == 0 && !Case.StartInclusive)) return -1;
        }
        if (Case.End) {
          const int32_t r = Test.Compare(E, *Case.End);
          if (r > 0 || (r == 0 && !Case.EndInclusive)) return 1;
        }
        return 0;
      };
      std::vector<TEntry> Expected;
      for (const TEntry& E : Test.Model)
        if (Inside(E) == 0) Expected.push_back(E);
      Test.Navigator->SetRange(Case.Start, Case.StartInclusive, Case.End, Case.EndInclusive);
      EXPECT_EQ(Test.WalkForward(), Expected);
      EXPECT_EQ(Test.WalkBackward(), Expected);
      bool Changes = false;
      if (Expected.empty()) {
        EXPECT_FALSE(Test.Navigator->First(Changes));
        EXPECT_TRUE(Test.Navigator->BoF() && Test.Navigator->EoF());
        EXPECT_EQ(Test.Navigator->RowNumber(), 0);
      }

      // A search stands on the first entry of the range not below the values, or on the nearer
      // end of the range when the values lie outside it.
      for (const TKey& Search : {TKey{Null}, TKey{0}, TKey{2}, TKey{3}, TKey{3, 2}, TKey{4, Null}, TKey{5}, TKey{8}}) {
        SCOPED_TRACE(testing::PrintToString(Search));
        const int32_t Result = Test.Navigator->Search(Test.Key(Search), 0, false, Changes);
        if (Expected.empty()) {
          EXPECT_NE(Result, 0);
          EXPECT_EQ(Test.Navigator->RowNumber(), 0);
          continue;
        }
        const int32_t Side = Test.Navigator->CompareToRange(&Test.Key(Search));
        auto It = std::find_if(Expected.begin(), Expected.end(), [&](const TEntry& E) { return Test.Compare(E, Search) >= 0; });
        const TEntry& Landing = Side < 0 ? Expected.front() : Side > 0 || It == Expected.end() ? Expected.back() : *It;
        EXPECT_EQ(Test.Current(), Landing);
        EXPECT_EQ(Result, Side != 0 ? Side : Test.Compare(Landing, Search));
      }

      // Boundary probing after a repositioning (which clears both flags) on the first, a middle
      // and the last entry of the range.
      if (Expected.size() >= 3) {
        using TProbe = std::tuple<size_t, bool, bool>;
        for (const auto& [Index, BoF, EoF] : {TProbe{0, true, false}, {Expected.size() / 2, false, false},
                                              {Expected.size() - 1, false, true}}) {
          Test.Goto(Expected[Index]);
          Test.Navigator->CheckBoundaries(true, true, Changes);
          EXPECT_EQ(Test.Navigator->BoF(), BoF) << Index;
          EXPECT_EQ(Test.Navigator->EoF(), EoF) << Index;
          EXPECT_EQ(Test.Current(), Expected[Index]) << "probing moves the navigator back";
        }
      }
      Test.Navigator->ClearRange();
    }
    // An entry outside the range is beyond both boundaries.
    Test.Goto(Test.Model.front());
    Test.Navigator->SetRange(TKey{2}, true, TKey{4}, true);
    bool Changes = false;
    Test.Navigator->CheckBoundaries(true, true, Changes);
    EXPECT_TRUE(Test.Navigator->BoF() && Test.Navigator->EoF());
  });
}

TEST(IndexRangeTest, RestrictedKeyVisitsOnlyMatchingEntries) {
  ForEachVariant([](TRangeTree& Test) {
    for (const TKey& Restricted : {TKey{3}, TKey{Null}, TKey{3, Null}, TKey{3, 2}, TKey{6, 4}, TKey{7}}) {
      SCOPED_TRACE(testing::PrintToString(Restricted));
      std::vector<TEntry> Expected;
      for (const TEntry& E : Test.Model)
        if (Test.Compare(E, Restricted) == 0) Expected.push_back(E);
      Test.Navigator->SetRestrictedKey(Restricted);
      bool Changes = false;
      const int32_t Result = Test.Navigator->Search(Test.Key(Restricted), 0, false, Changes);
      if (Expected.empty()) {
        EXPECT_NE(Result, 0);
        EXPECT_TRUE(Test.Navigator->BoF() && Test.Navigator->EoF());
        EXPECT_EQ(Test.Navigator->RowNumber(), 0);
        Test.Navigator->ClearRestrictedKey();
        continue;
      }
      EXPECT_EQ(Result, 0);
      std::vector<TEntry> Forward{Test.Current()};
      EXPECT_FALSE(Test.Navigator->Prior(Changes)) << "nothing before the first match";
      EXPECT_TRUE(Test.Navigator->BoF());
      EXPECT_EQ(Test.Current(), Expected.front());
      while (Test.Navigator->Next(Changes)) Forward.push_back(Test.Current());
      EXPECT_TRUE(Test.Navigator->EoF());
      EXPECT_EQ(Forward, Expected);
      std::vector<TEntry> Backward{Test.Current()};
      while (Test.Navigator->Prior(Changes)) Backward.push_back(Test.Current());
      EXPECT_EQ(std::vector<TEntry>(Backward.rbegin(), Backward.rend()), Expected);
      Test.Navigator->ClearRestrictedKey();
    }
  });
}

// A one-column index of a table of its own, open, with a navigator and key values.
struct TOneColumnIndex {
  TOneColumnIndex(int32_t DataType, int32_t IndexType, int32_t Length = 0, int32_t Collation = 0) {
    TNOXColumn* Column = Catalog.AddColumn(u"A", DataType, Length);
    if (Collation != 0) Column->SetCollation(Collation);
    Index = Catalog.AddIndex(u"ByA", IndexType, {Column});
    Owner.Index().CreateAndOpen();
    Navigator = std::make_unique<TNOXIndexNavigator>(&Owner.Index(), 0);
    Values = std::make_unique<TNOXContainedIndexKeyValues>(csUnicode, Index);
  }

  TIndexTable Catalog;
  TNOXIndex* Index = nullptr;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  std::unique_ptr<TNOXIndexNavigator> Navigator;
  std::unique_ptr<TNOXContainedIndexKeyValues> Values;
};

// Keys of a text column under a locale, in collation order: the first characters of the keys
// ("a", "a", "\u00e1", "a", "a") are not in order, so a binary search over prefixes misses "ác".
TEST(IndexLocaleTest, PartialSearchUnderALocaleScansTheLeaf) {
  TOneColumnIndex Tree(dtChar, itPlain, 10, 1033);
  ASSERT_EQ(Tree.Index->IndexColumns().GetIndexColumn(0)->Collation(), 1033);
  TNOXIndexNavigator& Navigator = *Tree.Navigator;
  TNOXContainedIndexKeyValues& Values = *Tree.Values;
  int32_t RowID = 0;
  for (const char16_t* Text : {u"af", u"ad", u"\u00e1c", u"ae", u"ab"}) {
    Values[0].SetAsString(Text);
    Values.SetRowID(++RowID);
    Navigator.Insert(Values, RowID);
  }
  bool Changes = false;
  Values[0].SetAsString(u"\u00e1");
  EXPECT_EQ(Navigator.Search(Values, 1, false, Changes), 0);
  EXPECT_EQ(Navigator.Key()[0].AsString(), String(u"\u00e1c"));
  EXPECT_EQ(Navigator.GetRowCountEstimate(Values, 1, false, Changes), 1);
}

// A case-insensitive search of a unique index finds the first of the keys that differ only in case,
// as a walk from there must meet them all.
TEST(IndexLocaleTest, CaseInsensitiveSearchOfAUniqueIndexStandsOnTheFirstMatch) {
  TOneColumnIndex Tree(dtChar, itPrimaryKey, 10, 1033);
  TNOXIndexNavigator& Navigator = *Tree.Navigator;
  TNOXContainedIndexKeyValues& Values = *Tree.Values;
  int32_t Row = 0;
  for (const char16_t* Text : {u"B", u"a", u"b", u"A"}) {
    Values[0].SetAsString(Text);
    Navigator.Insert(Values, ++Row);
  }
  std::vector<String> Order;
  bool Changes = false;
  for (bool More = Navigator.First(Changes); More; More = Navigator.Next(Changes))
    Order.push_back(Navigator.Key()[0].AsString());
  ASSERT_EQ(Order, (std::vector<String>{u"a", u"A", u"b", u"B"}));
  for (const auto& [Text, First] : {std::pair{u"A", u"a"}, {u"b", u"b"}}) {
    SCOPED_TRACE(ToUtf8(Text));
    Values[0].SetAsString(Text);
    EXPECT_EQ(Navigator.Search(Values, 0, true, Changes), 0);
    EXPECT_EQ(Navigator.Key()[0].AsString(), String(First));
    // The next estimate counts past every match.
    EXPECT_EQ(Navigator.GetNextRowCountEstimate(Values, 0, true, Changes) -
                  Navigator.GetRowCountEstimate(Values, 0, true, Changes),
              2);
  }
}

// Estimates of a tree whose pages of each level all hold that level's average are exact.
TEST(IndexEstimateTest, UniformTreeEstimatesExactPositions) {
  TOneColumnIndex Tree(dtInteger, itPrimaryKey);
  TNOXIndexManager& Manager = Tree.Owner.Index();
  TNOXIndexNavigator& Navigator = *Tree.Navigator;
  TNOXContainedIndexKeyValues& Values = *Tree.Values;
  // Ascending inserts fill every leaf (112 entries: an entry past every key is split off alone) and
  // leave every split internal page with 57 entries: 171 leaves under 3 internal pages.
  constexpr int32_t Count = 112 * 171;
  for (int32_t k = 0; k < Count; ++k) {
    Values[0].SetAsInteger(k * 2);
    Navigator.Insert(Values, k + 1);
  }
  ASSERT_EQ(Manager.ExternalPages(), 171);
  ASSERT_EQ(Manager.InternalPages(), 3);
  ASSERT_EQ(Manager.AverageExternalKeys() * 171, Count);
  ASSERT_EQ(Manager.AverageInternalKeys() * 3, Manager.InternalKeys());
  bool Changes = false;
  for (int32_t v = -1; v <= Count * 2; ++v) {
    Values[0].SetAsInteger(v);
    const int32_t Below = std::clamp((v + 1) / 2, 0, Count);  // keys 0, 2, 4, ... below v
    const int32_t NotAbove = std::clamp(v / 2 + 1, 0, Count);
    ASSERT_EQ(Navigator.GetRowCountEstimate(Values, 0, false, Changes), Below) << v;
    ASSERT_EQ(Navigator.GetNextRowCountEstimate(Values, 0, false, Changes), v < 0 ? 0 : NotAbove) << v;
  }
  EXPECT_FALSE(Changes);
}

TEST(IndexEstimateTest, DuplicateKeysCountTheirRowsUpToTheLastEntry) {
  TOneColumnIndex Tree(dtInteger, itPlain);
  TNOXIndexNavigator& Navigator = *Tree.Navigator;
  TNOXContainedIndexKeyValues& Values = *Tree.Values;
  bool Changes = false;
  Values[0].SetAsInteger(1);
  EXPECT_EQ(Navigator.GetRowCountEstimate(Values, 0, false, Changes), 0) << "empty index";
  int32_t RowID = 0;
  for (int32_t v : {5, 1, 2, 2, 1, 2}) {
    SetIntKey(Values, {v}, ++RowID);
    Navigator.Insert(Values, RowID);
  }
  // Entries in order: 1 1 2 2 2 5.
  using TCase = std::tuple<TValue, int32_t, int32_t>;  // value, first position, position after
  for (const auto& [Value, First, After] : {TCase{Null, 0, 0}, {0, 0, 0}, {1, 0, 2}, {2, 2, 5}, {3, 5, 5}, {5, 5, 6}, {9, 6, 6}}) {
    SetIntKey(Values, {Value});
    EXPECT_EQ(Navigator.GetRowCountEstimate(Values, 0, false, Changes), First) << testing::PrintToString(Value);
    EXPECT_EQ(Navigator.GetNextRowCountEstimate(Values, 0, false, Changes), After) << testing::PrintToString(Value);
  }
}

}  // namespace
}  // namespace nox::test
