// The index navigator over whole trees: random inserts and deletes against a model, searches,
// walks in both directions and the tree's shape after every step, and operations whose work level
// cannot be made.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "index_fixtures.h"
#include "noxcollation.h"
#include "noxindexnav.h"
#include "noxtype.h"

namespace {
// The next operator new of exactly this many bytes on this thread throws bad_alloc; 0: none.
thread_local size_t FailingAllocationSize = 0;
}  // namespace

// Forwards to the operator new this replaces (the sanitizer's or the library's) unless a failure
// of the size is asked for.
void* operator new(size_t Size) {
  if (FailingAllocationSize != 0 && Size == FailingAllocationSize) {
    FailingAllocationSize = 0;
    throw std::bad_alloc();
  }
  static const auto Next = reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "_Znwm"));
  return Next(Size);
}

namespace nox::test {
namespace {

using TEntry = std::tuple<std::optional<int32_t>, std::optional<int32_t>, int32_t>;  // A, B, RowID

// Index order: A ascending with NULL first, B descending (NULL last), then RowID.
struct TEntryOrder {
  bool operator()(const TEntry& X, const TEntry& Y) const {
    if (std::get<0>(X) != std::get<0>(Y)) return std::get<0>(X) < std::get<0>(Y);
    if (std::get<1>(X) != std::get<1>(Y)) return std::get<1>(Y) < std::get<1>(X);
    return std::get<2>(X) < std::get<2>(Y);
  }
};

struct IndexNavigatorTest : ::testing::Test {
  IndexNavigatorTest() : Catalog(128) {
    A = Catalog.AddColumn(u"A", dtInteger);
    B = Catalog.AddColumn(u"B", dtInteger);
  }
  void Open() {
    Owner.Index().CreateAndOpen();
    Navigator = std::make_unique<TNOXIndexNavigator>(&Owner.Index(), 0);
    Values = std::make_unique<TNOXContainedIndexKeyValues>(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  }
  TNOXContainedIndexKeyValues& Key(const TEntry& E) {
    SetIntKey(*Values, {std::get<0>(E), std::get<1>(E)}, std::get<2>(E));
    return *Values;
  }
  TEntry Current() const {
    const TNOXIndexKey& K = Navigator->Key();
    auto Get = [&](int32_t i) { return K[i].Null() ? std::nullopt : std::optional(K[i].AsInteger()); };
    return {Get(0), Values->Count() > 1 ? Get(1) : std::nullopt, Navigator->RowNumber()};
  }
  std::vector<TEntry> WalkForward() { return WalkIndex<TEntry>(*Navigator, true, [&] { return Current(); }); }
  std::vector<TEntry> WalkBackward() { return WalkIndex<TEntry>(*Navigator, false, [&] { return Current(); }); }
  // What a walk of the tree counts, as the header keeps it.
  struct TCounts {
    int32_t InternalPages = 0, InternalKeys = 0, ExternalPages = 0, ExternalKeys = 0, Pages = 0;
  };
  // Walks the tree from Number: separators equal their child's first entry, leaves lie at one
  // depth; counts the pages and entries under Number.
  void CheckPage(int32_t Number, int32_t Depth, const TNOXIndexKey* Separator, std::set<int32_t>& LeafDepths,
                 TCounts& Counts) {
    TNOXIndexManager& Index = Owner.Index();
    TNOXIndex* IndexDef = Catalog.Table.Indexes().GetIndex(0);
    TNOXIndexPage* Page = Index.GetPage(Number);
    TNOXIndexKey K(csUnicode, IndexDef);
    K.SetIndexPage(Page);
    K.First();
    if (Separator != nullptr) {
      EXPECT_EQ(K.Compare(*Separator, 0, false), 0) << "page " << Number;
      EXPECT_EQ(K.GetRowID(), Separator->GetRowID()) << "page " << Number;
    }
    ++Counts.Pages;
    if (Page->IsLeaf()) {
      LeafDepths.insert(Depth);
      ++Counts.ExternalPages;
      Counts.ExternalKeys += Page->RowCount();
    } else {
      if (Page->PageType() == ptInternal) {
        ++Counts.InternalPages;
        Counts.InternalKeys += Page->RowCount();
      }
      do CheckPage(K.Number(), Depth + 1, &K, LeafDepths, Counts);
      while (K.Next());
    }
    Index.PutPage(Page);
  }
  // Pages on the free list.
  int32_t FreePages() {
    TNOXIndexManager& Index = Owner.Index();
    int32_t Count = 0;
    for (int32_t Number = Index.NextFreeNumber(); Number > 0 && Number <= Index.LastNumber(); ++Count) {
      TNOXIndexPage* Page = Index.GetPage(Number);
      Number = Page->NextNumber();
      Index.PutPage(Page);
    }
    return Count;
  }
  void CheckTree(const std::multiset<TEntry, TEntryOrder>& Model) {
    const std::vector<TEntry> Expected(Model.begin(), Model.end());
    ASSERT_EQ(WalkForward(), Expected);
    ASSERT_EQ(WalkBackward(), Expected);
    TNOXIndexManager& Index = Owner.Index();
    ASSERT_EQ(Index.ExternalKeys(), int32_t(Model.size()));
    TCounts Counts;
    std::set<int32_t> LeafDepths;
    if (Index.RootNumber() != 0) CheckPage(Index.RootNumber(), 0, nullptr, LeafDepths, Counts);
    ASSERT_EQ(Counts.ExternalKeys, int32_t(Model.size()));
    ASSERT_LE(LeafDepths.size(), 1u);
    // The header counts what the tree holds, and every page of the file is in the tree or free.
    ASSERT_EQ(Index.InternalPages(), Counts.InternalPages);
    ASSERT_EQ(Index.InternalKeys(), Counts.InternalKeys);
    ASSERT_EQ(Index.ExternalPages(), Counts.ExternalPages);
    ASSERT_EQ(Counts.Pages + FreePages(), Index.LastNumber());
  }

  TIndexTable Catalog;
  TNOXColumn *A, *B;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  std::unique_ptr<TNOXIndexNavigator> Navigator;
  std::unique_ptr<TNOXContainedIndexKeyValues> Values;
};

TEST_F(IndexNavigatorTest, RandomInsertsAndDeletesKeepTheTreeEqualToAModel) {
  Catalog.AddIndex(u"ByAB", itPlain, {A, B}, {B});
  Open();
  std::mt19937 Random(22);
  std::multiset<TEntry, TEntryOrder> Model;
  // RowIDs come in random order (and signed), so rows join their key anywhere, also first.
  std::vector<int32_t> RowIDs(1500);
  std::iota(RowIDs.begin(), RowIDs.end(), -749);
  std::shuffle(RowIDs.begin(), RowIDs.end(), Random);
  size_t NextRowID = 0;
  auto Value = [&]() -> std::optional<int32_t> {
    const int32_t v = int32_t(Random() % 12);
    return v == 0 ? std::nullopt : std::optional(v);
  };
  for (int32_t Step = 0; Step < 1500; ++Step) {
    const bool Grow = Model.empty() || Random() % 100 < (Step < 900 ? 70 : 25);
    if (Grow) {
      const TEntry E{Value(), Value(), RowIDs[NextRowID++]};
      Navigator->Insert(Key(E), std::get<2>(E));
      Model.insert(E);
    } else {
      auto It = Model.begin();
      std::advance(It, Random() % Model.size());
      Navigator->Delete(Key(*It), std::get<2>(*It));
      Model.erase(It);
    }
    CheckTree(Model);
    if (HasFatalFailure()) FAIL() << "after step " << Step;
  }
  while (!Model.empty()) {
    Navigator->Delete(Key(*Model.begin()), 0);
    Model.erase(Model.begin());
  }
  CheckTree(Model);
  EXPECT_EQ(Owner.Index().RootNumber(), 0);
  bool Changes = false;
  EXPECT_FALSE(Navigator->First(Changes));
  EXPECT_TRUE(Navigator->BoF());
  EXPECT_TRUE(Navigator->EoF());
}

// An entry past every key of the index is split off alone, so that keys inserted in ascending order
// fill their leaves; a key's rows appended past it, keys below the first and keys among the others
// still split leaves in halves, and the tree stays equal to the model throughout.
TEST_F(IndexNavigatorTest, AscendingKeysFillTheirLeavesAndOtherOrdersStayCorrect) {
  Catalog.AddIndex(u"ByA", itPlain, {A});
  Open();
  Owner.Index().SetIndexNumber(0);
  std::unique_ptr<TNOXIndexPage> Leaf = Owner.Index().CreateNewPage();
  Leaf->Initialize();
  Leaf->SetPageType(ptExternal);
  const int32_t Full = Leaf->MaxKeyCount();
  std::multiset<TEntry, TEntryOrder> Model;
  int32_t Row = 0;
  auto Add = [&](int32_t Value) {
    const TEntry E{Value, std::nullopt, ++Row};
    Navigator->Insert(Key(E), Row);
    Model.insert(E);
  };
  for (int32_t Value = 1; Value <= 10 * Full; ++Value) Add(Value);
  CheckTree(Model);
  EXPECT_EQ(Owner.Index().ExternalPages(), 10);
  for (int32_t i = 0; i < 3 * Full; ++i) Add(10 * Full);  // one key's rows, appended
  CheckTree(Model);
  for (int32_t Value = -1; Value >= -2 * Full; --Value) Add(Value);  // descending below the first
  CheckTree(Model);
  std::mt19937 Random(31);
  for (int32_t i = 0; i < 3 * Full; ++i) Add(int32_t(Random() % uint32_t(10 * Full)));
  CheckTree(Model);
}

// Entries past the last one (split off alone): the last key's rows again, a lower value of the
// descending column, a higher first column; mixed with deletes of the last entries, which empty the
// last leaf so that the next append lands on its left neighbour, and inserts anywhere.
TEST_F(IndexNavigatorTest, AppendsAfterDeletesOfTheLastEntriesKeepTheTreeEqualToAModel) {
  Catalog.AddIndex(u"ByAB", itPlain, {A, B}, {B});
  Open();
  std::mt19937 Random(5);
  std::multiset<TEntry, TEntryOrder> Model;
  int32_t Row = 0;
  for (int32_t Step = 0; Step < 4000; ++Step) {
    const uint32_t Pick = Random() % 100;
    if (Model.empty() || Pick < 60) {
      // Past the last entry: the same key again, a lower B under the last A, or a higher A.
      TEntry E{1, 1000, ++Row};
      if (!Model.empty()) {
        const TEntry& L = *Model.rbegin();
        const uint32_t How = Random() % 3;
        const int32_t LA = std::get<0>(L).value_or(0);
        if (How == 0) E = TEntry{std::get<0>(L), std::get<1>(L), Row};
        else if (How == 1 && std::get<1>(L).has_value()) E = TEntry{std::get<0>(L), *std::get<1>(L) - int32_t(Random() % 3), Row};
        else E = TEntry{LA + 1 + int32_t(Random() % 2), int32_t(Random() % 50), Row};
      }
      Navigator->Insert(Key(E), std::get<2>(E));
      Model.insert(E);
    } else if (Pick < 85) {
      const int32_t Count = 1 + int32_t(Random() % 12);
      for (int32_t i = 0; i < Count && !Model.empty(); ++i) {
        auto It = std::prev(Model.end());
        Navigator->Delete(Key(*It), std::get<2>(*It));
        Model.erase(It);
      }
    } else {
      const TEntry E{int32_t(Random() % 200), int32_t(Random() % 50), ++Row};
      Navigator->Insert(Key(E), std::get<2>(E));
      Model.insert(E);
    }
    if (Step % 7 == 0) CheckTree(Model);
    if (HasFatalFailure()) FAIL() << "after step " << Step;
  }
  CheckTree(Model);
}

TEST_F(IndexNavigatorTest, UniqueTreeGrowsAndShrinksAndSearchesLandOnTheNextEntry) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  std::mt19937 Random(7);
  std::multiset<TEntry, TEntryOrder> Model;
  std::vector<int32_t> Keys(400);
  for (int32_t i = 0; i < 400; ++i) Keys[size_t(i)] = i * 2;
  std::shuffle(Keys.begin(), Keys.end(), Random);
  for (int32_t k : Keys) {
    Navigator->Insert(Key({k, std::nullopt, 0}), k + 1);
    Model.insert({k, std::nullopt, k + 1});
  }
  CheckTree(Model);
  EXPECT_GT(Owner.Index().InternalPages(), 0);
  // A duplicate is refused.
  EXPECT_EQ(ErrorCodeOf([&] { Navigator->Insert(Key({10, std::nullopt, 0}), 99); }), ErrCorrupt);

  bool Changes = false;
  TNOXContainedIndexKeyValues Search(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  for (auto [Value, Result, Row] : {std::tuple{11, 1, 13}, {10, 0, 11}, {-5, 1, 1}, {2000, -1, 799}}) {
    Search[0].SetAsInteger(Value);
    EXPECT_EQ(Navigator->Search(Search, 0, false, Changes), Result) << Value;
    EXPECT_EQ(Navigator->RowNumber(), Row) << Value;
  }
  Navigator->GotoSequenceNumber(1, Changes);
  EXPECT_EQ(Navigator->RowNumber(), 1);
  Navigator->GotoSequenceNumber(400, Changes);
  EXPECT_EQ(Navigator->RowNumber(), 799);
  Navigator->GotoSequenceNumber(300, Changes);
  EXPECT_EQ(Navigator->RowNumber(), 599);

  // A key that is not there cannot be deleted.
  EXPECT_EQ(ErrorCodeOf([&] { Navigator->Delete(Key({11, std::nullopt, 0}), 0); }), ErrCorrupt);
  std::shuffle(Keys.begin(), Keys.end(), Random);
  for (int32_t k : Keys) {
    Navigator->Delete(Key({k, std::nullopt, 0}), k + 1);
    Model.erase({k, std::nullopt, k + 1});
    if (Model.size() % 50 == 0) CheckTree(Model);
  }
  EXPECT_EQ(Owner.Index().RootNumber(), 0);
  EXPECT_EQ(Owner.Index().ExternalPages(), 0);
  EXPECT_EQ(Owner.Index().InternalPages(), 0);
}

// PrepareInsert answers whether a key exists and otherwise holds the path for the next Insert of the
// same values. That path is taken only while nothing changed: another navigator's inserts that
// split the held leaf, or the cache dropped under it (as a change check does), send the Insert
// down again, and the tree stays equal to the model. A key that exists holds nothing.
TEST_F(IndexNavigatorTest, APreparedInsertPathIsTakenOnlyWhileNothingChanged) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  TNOXIndexNavigator Other(&Owner.Index(), 0);
  TNOXContainedIndexKeyValues OtherKey(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  std::multiset<TEntry, TEntryOrder> Model;
  for (int32_t k = 0; k < 1000; k += 10) {
    Navigator->Insert(Key({k, std::nullopt, 0}), k + 1);
    Model.insert({k, std::nullopt, k + 1});
  }
  enum TBetween { Nothing, OtherInserts, CacheDropped };
  for (const TBetween Between : {Nothing, OtherInserts, CacheDropped}) {
    SCOPED_TRACE(Between);
    for (int32_t k = 1 + 3 * Between; k < 1000; k += 10) {
      // Written first: pages held by a prepared path are never flushed.
      if (Between == CacheDropped) Owner.Index().FlushFile(false);
      ASSERT_FALSE(Navigator->PrepareInsert(Key({k, std::nullopt, 0}))) << k;
      if (Between == OtherInserts) {
        for (int32_t n = k + 1; n <= k + 2; ++n) {
          SetIntKey(OtherKey, {n});
          Other.Insert(OtherKey, n + 1);
          Model.insert({n, std::nullopt, n + 1});
        }
      } else if (Between == CacheDropped) {
        Owner.Index().FreeBuffers(false);
      }
      Navigator->Insert(Key({k, std::nullopt, 0}), k + 1);
      Model.insert({k, std::nullopt, k + 1});
    }
    CheckTree(Model);
  }
  EXPECT_TRUE(Navigator->PrepareInsert(Key({10, std::nullopt, 0})));
  EXPECT_EQ(ErrorCodeOf([&] { Navigator->Insert(Key({10, std::nullopt, 0}), 99); }), ErrCorrupt);
  CheckTree(Model);
}

// Keys past the end go onto the last leaf the navigator inserted into, found without a descent.
// Between two such runs another navigator changes the tree: it empties the last leaves (freed
// pages, merges, a collapsed root), or fills the freed pages again with keys before the end, or
// deletes everything. The appends that follow land where a descent puts them: the tree equals the
// model, and a key equal to the last one is still found.
TEST_F(IndexNavigatorTest, AppendsAfterTheLastLeafFollowAnotherNavigatorsChanges) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  TNOXIndexNavigator Other(&Owner.Index(), 0);
  TNOXContainedIndexKeyValues OtherKey(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  std::multiset<TEntry, TEntryOrder> Model;
  int32_t Next = 0;
  auto Append = [&](int32_t Count) {
    for (int32_t i = 0; i < Count; ++i, Next += 2) {
      ASSERT_FALSE(Navigator->PrepareInsert(Key({Next, std::nullopt, 0}))) << Next;
      Navigator->Insert(Key({Next, std::nullopt, 0}), Next + 1);
      Model.insert({Next, std::nullopt, Next + 1});
    }
  };
  enum TBetween { DeleteTheEnd, RefillBeforeTheEnd, DeleteAll };
  for (const TBetween Between : {DeleteTheEnd, RefillBeforeTheEnd, DeleteAll}) {
    SCOPED_TRACE(Between);
    Append(400);
    if (HasFatalFailure()) return;
    CheckTree(Model);
    const int32_t Keep = Between == DeleteAll ? 0 : int32_t(Model.size()) / 2;
    while (int32_t(Model.size()) > Keep) {
      const TEntry Last = *Model.rbegin();
      SetIntKey(OtherKey, {std::get<0>(Last)});
      Other.Delete(OtherKey, std::get<2>(Last));
      Model.erase(std::prev(Model.end()));
    }
    if (Between == RefillBeforeTheEnd) {
      // Odd keys below the end take the freed pages again.
      for (int32_t k = 1; k < Next / 2; k += 2) {
        SetIntKey(OtherKey, {k});
        Other.Insert(OtherKey, k + 1);
        Model.insert({k, std::nullopt, k + 1});
      }
    }
    Next = Model.empty() ? 0 : *std::get<0>(*Model.rbegin()) + 2;
    Append(300);
    if (HasFatalFailure()) return;
    CheckTree(Model);
    EXPECT_TRUE(Navigator->PrepareInsert(Key(*Model.rbegin())));
  }
}

// A set DELETE removes its rows' keys in key order: a delete looks in the leaf the last one changed
// first. Runs of entries in order with gaps between them (the gaps keep leaves from emptying, the
// runs empty others), a leaf's first entry among them; between runs the navigator inserts, or
// another navigator deletes or inserts elsewhere (merges, freed pages, moved separators). The tree
// equals the model throughout, for a unique key and for a key with many rows.
void DeleteRunsInKeyOrder(IndexNavigatorTest& T, bool Unique) {
  if (Unique)
    T.Catalog.AddIndex(u"Key", itPrimaryKey, {T.A});
  else
    T.Catalog.AddIndex(u"ByAB", itPlain, {T.A, T.B}, {T.B});
  T.Open();
  TNOXIndexNavigator& Navigator = *T.Navigator;
  TNOXIndexNavigator Other(&T.Owner.Index(), 0);
  TNOXContainedIndexKeyValues OtherKey(csUnicode, T.Catalog.Table.Indexes().GetIndex(0));
  std::multiset<TEntry, TEntryOrder> Model;
  std::mt19937 Random(Unique ? 41 : 43);
  for (int32_t i = 0; i < 3000; ++i) {
    const TEntry E = Unique ? TEntry{i, std::nullopt, i + 1} : TEntry{i / 7, i % 3, i + 1};
    Navigator.Insert(T.Key(E), std::get<2>(E));
    Model.insert(E);
  }
  int32_t Row = 10000;
  for (int32_t Pass = 0; Pass < 3; ++Pass) {
    // Runs of Run entries deleted, Gap kept, in index order; the last pass deletes everything.
    const int32_t Run = Pass == 2 ? 1 : 5 + Pass * 20, Gap = Pass == 2 ? 0 : 3 + Pass * 4;
    const std::vector<TEntry> Order(Model.begin(), Model.end());
    for (size_t At = 0; At < Order.size(); At += size_t(Run + Gap)) {
      for (size_t i = At; i < std::min(Order.size(), At + size_t(Run)); ++i) {
        auto It = Model.find(Order[i]);
        if (It == Model.end()) continue;  // taken by the other navigator
        Navigator.Delete(T.Key(*It), std::get<2>(*It));
        Model.erase(It);
      }
      const uint32_t Between = Random() % 8;
      if (Between == 0 && !Model.empty()) {
        auto It = Model.begin();
        std::advance(It, Random() % Model.size());
        SetIntKey(OtherKey, {std::get<0>(*It), std::get<1>(*It)}, std::get<2>(*It));
        Other.Delete(OtherKey, std::get<2>(*It));
        Model.erase(It);
      } else if (Between <= 2 && Pass < 2) {
        ++Row;
        const TEntry E = Unique ? TEntry{-Row, std::nullopt, Row} : TEntry{int32_t(Random() % 450), 7, Row};
        SetIntKey(OtherKey, {std::get<0>(E), std::get<1>(E)}, std::get<2>(E));
        if (Between == 1) Other.Insert(OtherKey, std::get<2>(E));
        else Navigator.Insert(T.Key(E), std::get<2>(E));
        Model.insert(E);
      }
      if (At % 160 == 0) T.CheckTree(Model);
      if (T.HasFatalFailure()) FAIL() << "pass " << Pass << " at " << At;
    }
    T.CheckTree(Model);
  }
  EXPECT_TRUE(Model.empty());
  EXPECT_EQ(T.Owner.Index().RootNumber(), 0);
}

TEST_F(IndexNavigatorTest, DeletesInKeyOrderOfAUniqueKeyKeepTheTreeEqualToAModel) { DeleteRunsInKeyOrder(*this, true); }

TEST_F(IndexNavigatorTest, DeletesInKeyOrderOfAKeyWithManyRowsKeepTheTreeEqualToAModel) {
  DeleteRunsInKeyOrder(*this, false);
}

// A delete looks first in the leaf the last delete changed. Deletes in descending order of a key
// with many rows (each a leaf's later entry, then its first), then changes thrown away with the
// file's cache (as a rollback does) under the remembered leaf, and deletes in random order after:
// every delete takes its own entry and the tree equals the model.
TEST_F(IndexNavigatorTest, DeletesInDescendingOrderAndAfterThrownAwayChangesTakeTheirOwnEntries) {
  Catalog.AddIndex(u"ByAB", itPlain, {A, B}, {B});
  Open();
  std::multiset<TEntry, TEntryOrder> Model;
  for (int32_t Row = 1; Row <= 2400; ++Row) {
    const TEntry E{Row % 30, std::nullopt, Row};
    Navigator->Insert(Key(E), Row);
    Model.insert(E);
  }
  Owner.Index().FlushFile(true);
  const std::multiset<TEntry, TEntryOrder> Written = Model;
  for (int32_t i = 0; i < 600; ++i) {
    auto It = std::prev(Model.end());
    Navigator->Delete(Key(*It), std::get<2>(*It));
    Model.erase(It);
  }
  CheckTree(Model);
  Owner.Index().DiscardChanges();
  Model = Written;
  CheckTree(Model);
  std::mt19937 Random(47);
  for (int32_t i = 0; i < 1500; ++i) {
    auto It = Model.begin();
    std::advance(It, Random() % Model.size());
    Navigator->Delete(Key(*It), std::get<2>(*It));
    Model.erase(It);
    if (i % 250 == 0) CheckTree(Model);
    if (HasFatalFailure()) FAIL() << "at " << i;
  }
  CheckTree(Model);
}

// An insert's search compares each page's last key first. Keys in ascending order (every one past
// the last), in descending order (none past it), and ascending runs that step back or tie with the
// last key all land where the binary search puts them: the tree equals the model after every
// pattern, and the last key's duplicate is found and refused.
TEST_F(IndexNavigatorTest, AnInsertsSearchFromTheLastKeyLandsWhereTheBinarySearchWould) {
  enum TOrder { Ascending, Descending, AscendingWithStepsBack };
  auto KeyAt = [](TOrder Order, int32_t i) {
    if (Order == Ascending) return i * 3;
    if (Order == Descending) return 3000 - i * 3;
    return i % 7 == 6 ? i * 3 - 10 : i * 3;  // every seventh key falls back among earlier ones
  };
  for (const bool Unique : {true, false}) {
    for (const TOrder Order : {Ascending, Descending, AscendingWithStepsBack}) {
      SCOPED_TRACE(testing::Message() << (Unique ? "unique" : "plain") << " order " << Order);
      TIndexTable Table(128);
      TNOXColumn* KeyA = Table.AddColumn(u"A", dtInteger);
      TNOXColumn* KeyB = Table.AddColumn(u"B", dtInteger);
      if (Unique) Table.AddIndex(u"Key", itPrimaryKey, {KeyA});
      else Table.AddIndex(u"ByAB", itPlain, {KeyA, KeyB}, {KeyB});
      TRecordingFileManager TableFiles;
      TTestTable TableOwner{TableFiles, Table.Table};
      TableOwner.Index().CreateAndOpen();
      TNOXIndexNavigator Nav(&TableOwner.Index(), 0);
      TNOXContainedIndexKeyValues KeyValues(csUnicode, Table.Table.Indexes().GetIndex(0));
      std::vector<TEntry> Model;
      int32_t Row = 0;
      auto Insert = [&](int32_t A, int32_t B) {
        ++Row;
        SetIntKey(KeyValues, {A, B}, Row);  // a primary key on A takes A alone
        // The primary key goes the way of a row's insert: the uniqueness check holds the path.
        if (Unique) {
          ASSERT_FALSE(Nav.PrepareInsert(KeyValues)) << A;
        }
        Nav.Insert(KeyValues, Row);
        Model.push_back({A, Unique ? std::nullopt : std::optional(B), Row});
      };
      for (int32_t i = 0; i < 700; ++i) {
        Insert(KeyAt(Order, i), 5);
        // A plain index also takes the same key again: a lower B sorts after it (descending), a
        // higher one before it, and its RowID goes last among the key's rows.
        if (!Unique && i % 5 == 0) {
          Insert(KeyAt(Order, i), 1);
          Insert(KeyAt(Order, i), 9);
          Insert(KeyAt(Order, i), 5);
        }
        if (HasFatalFailure()) return;
      }
      std::sort(Model.begin(), Model.end(), TEntryOrder());
      auto Walk = [&](bool Forward) {
        return WalkIndex<TEntry>(Nav, Forward, [&] {
          const TNOXIndexKey& K = Nav.Key();
          return TEntry{K[0].AsInteger(), Unique ? std::nullopt : std::optional(K[1].AsInteger()), Nav.RowNumber()};
        });
      };
      EXPECT_EQ(Walk(true), Model);
      EXPECT_EQ(Walk(false), Model);
      EXPECT_EQ(TableOwner.Index().ExternalKeys(), int32_t(Model.size()));
      EXPECT_GT(TableOwner.Index().InternalPages(), 0);
      if (Unique) {
        // The last key, and one in the middle, exist: found, and a second insert is refused.
        for (const TEntry& Existing : {Model.back(), Model[Model.size() / 2]}) {
          SetIntKey(KeyValues, {std::get<0>(Existing)}, 0);
          EXPECT_TRUE(Nav.PrepareInsert(KeyValues));
          EXPECT_EQ(ErrorCodeOf([&] { Nav.Insert(KeyValues, 99999); }), ErrCorrupt);
        }
      }
    }
  }
}

// An insert's searches compare a page's last key first. Over every kind of key the index orders
// (text in code order with trailing blanks, case-insensitive, under a locale, fixed Char; NULLs;
// descending and composite keys; Float with NaN and signed zeros), with many keys equal under their
// collation, every page answers each probe from the last key first exactly as the binary search
// does, a leaf's insert position is the first key not below the probe, a leaf's entry compares to a
// probe (whole or partial) as the probe compares to it, and the tree stays ordered.
TEST(IndexInsertSearchTest, LastKeyFirstLandsWhereTheBinarySearchDoesForEveryKeyKind) {
  constexpr int32_t CI = 1 << CollationCaseInsensitiveBit, AI = 1 << CollationAccentInsensitiveBit;
  struct TKind {
    const char* Name;
    int32_t DataType, SubType, Collation, IndexType;
    bool Descending, WithInteger;
  };
  const TKind Kinds[] = {
      {"code order", dtChar, 0, 0, itPrimaryKey, false, false},
      {"code order, case-insensitive, descending", dtChar, 0, CI, itPlain, true, true},
      {"locale, case- and accent-insensitive", dtChar, 0, 1033 | CI | AI, itUnique, false, false},
      {"locale, descending, with an Integer", dtChar, 0, 1033, itPlain, true, true},
      {"fixed Char", dtChar, dstFixed, 0, itUnique, true, false},
      {"Float", dtFloat, 0, 0, itPrimaryKey, false, true},
      {"Float, descending", dtFloat, 0, 0, itPlain, true, false},
  };
  const char16_t* Texts[] = {u"", u" ", u"a", u"A", u"a ", u"\u00e1", u"ab", u"aB", u"\u00e1b", u"b", u"B  ", u"ba", u"zz"};
  const double Doubles[] = {std::nan(""), -0.0, 0.0, 1.5, -1.5, 1e300, -HUGE_VAL, HUGE_VAL, 2.0, 3.0};
  std::mt19937 Random(20261214);
  for (const TKind& Kind : Kinds) {
    SCOPED_TRACE(Kind.Name);
    TIndexTable Catalog(256);
    TNOXColumn* Column = Catalog.AddColumn(u"A", Kind.DataType, Kind.DataType == dtChar ? 6 : 0);
    if (Kind.SubType != 0) Column->SetSubType(Kind.SubType);
    if (Kind.Collation != 0) Column->SetCollation(Kind.Collation);
    Catalog.Layout();
    TNOXColumn* Second = Kind.WithInteger ? Catalog.AddColumn(u"B", dtInteger) : Column;
    auto AddIndex = [&](std::initializer_list<TNOXColumn*> Columns) {
      return Kind.Descending ? Catalog.AddIndex(u"K", Kind.IndexType, Columns, {Column})
                             : Catalog.AddIndex(u"K", Kind.IndexType, Columns);
    };
    TNOXIndex* Index = Kind.WithInteger ? AddIndex({Column, Second}) : AddIndex({Column});
    TRecordingFileManager Files;
    TTestTable Owner{Files, Catalog.Table};
    TNOXIndexManager& Manager = Owner.Index();
    Manager.CreateAndOpen();
    TNOXIndexNavigator Nav(&Manager, 0);
    const bool Unique = Kind.IndexType != itPlain;
    auto Fill = [&](TNOXContainedIndexKeyValues& Values, int32_t RowID) {
      if (Random() % 9 == 0) Values[0].SetNull(true);
      else if (Kind.DataType == dtChar) {
        String Text = String(Texts[Random() % std::size(Texts)]) + Texts[Random() % std::size(Texts)];
        if (Random() % 2 == 0) Text += char16_t(u'0' + Random() % 10);
        Values[0].SetAsString(Text);
      } else {
        Values[0].SetAsDouble(Random() % 3 == 0 ? Doubles[Random() % std::size(Doubles)] : (Random() % 400) / 4.0);
      }
      if (Kind.WithInteger) {
        if (Random() % 5 == 0) Values[1].SetNull(true);
        else Values[1].SetAsInteger(int32_t(Random() % 4));
      }
      Values.SetRowID(Unique ? 0 : RowID);
    };
    TNOXContainedIndexKeyValues Values(csUnicode, Index);
    int32_t Inserted = 0;
    for (int32_t Row = 1; Row <= 600; ++Row) {
      Fill(Values, Row);
      // A unique index takes a row's way: the uniqueness check first, a duplicate left out.
      if (Unique && Nav.PrepareInsert(Values)) continue;
      Nav.Insert(Values, Row);
      ++Inserted;
    }
    ASSERT_EQ(Manager.ExternalKeys(), Inserted);
    ASSERT_GT(Manager.InternalPages(), 0);
    // Every page of the tree, every probe: the same key, row and result either way.
    std::vector<std::unique_ptr<TNOXContainedIndexKeyValues>> Probes;
    for (int32_t p = 0; p < 120; ++p) {
      Probes.push_back(std::make_unique<TNOXContainedIndexKeyValues>(csUnicode, Index));
      Fill(*Probes.back(), int32_t(Random() % 700));
    }
    std::vector<int32_t> Pending{Manager.RootNumber()};
    while (!Pending.empty()) {
      TNOXIndexPage* Page = Manager.GetPage(Pending.back());
      Pending.pop_back();
      TNOXIndexKey Fast(csUnicode, Index), Binary(csUnicode, Index), Probe(csUnicode, Index);
      for (TNOXIndexKey* K : {&Fast, &Binary, &Probe}) K->SetIndexPage(Page);
      TNOXContainedIndexKeyValues Partial(csUnicode, Index);
      auto Sign = [](int32_t r) { return (r > 0) - (r < 0); };
      for (const auto& Each : Probes) {
        const TNOXContainedIndexKeyValues& Values = *Each;
        Fast.First();
        Binary.First();
        const int32_t FastResult = Page->SearchKey(Values, Fast, true);
        const int32_t BinaryResult = Page->SearchKey(Values, Binary, false);
        ASSERT_EQ(std::tuple(FastResult, Fast.KeyIndex(), Fast.RowIndex()),
                  std::tuple(BinaryResult, Binary.KeyIndex(), Binary.RowIndex()))
            << "page " << Page->Number();
        if (!Page->IsLeaf()) continue;
        int32_t First = 0, Result = -1;
        for (; First < Page->KeyCount(); ++First) {
          Probe.MoveTo(First);
          if ((Result = Probe.Compare(Values, 0, false)) >= 0) break;
        }
        const int32_t InsertResult = Page->SearchKeyForInsert(Values, Fast);
        ASSERT_EQ(Fast.KeyIndex(), First) << "page " << Page->Number();
        ASSERT_EQ(InsertResult == 0, Result == 0) << "page " << Page->Number();
        // A cursor's range check compares its own entry to a bound from the entry's side: each
        // entry against the bound, whole and of its first column alone, answers as the bound's side.
        Partial.AssignFirst(Values[0]);
        const TNOXContainedIndexKeyValues* Bounds[] = {&Values, &Partial};
        for (int32_t k = 0; k < Page->KeyCount(); ++k) {
          Probe.MoveTo(k);
          for (const TNOXContainedIndexKeyValues* Bound : Bounds)
            ASSERT_EQ(Sign(Probe.Compare(*Bound, 0, false)), -Sign(Bound->Compare(Probe, 0, false)))
                << "page " << Page->Number() << ", entry " << k << ", bound of " << Bound->Count();
        }
      }
      if (!Page->IsLeaf()) {
        Probe.First();
        do Pending.push_back(Probe.Number());
        while (Probe.Next());
      }
      Manager.PutPage(Page);
    }
    // The walk meets the entries in index order.
    TNOXContainedIndexKeyValues Prior(csUnicode, Index);
    int32_t Walked = 0;
    bool Changes = false;
    for (bool More = Nav.First(Changes); More; More = Nav.Next(Changes), ++Walked) {
      if (Walked > 0) {
        const int32_t Order = Nav.Key().Compare(Prior, 0, false);
        ASSERT_TRUE(Unique ? Order > 0 : Order >= 0) << Walked;
      }
      Prior.Assign(Nav.Key());
    }
    EXPECT_EQ(Walked, Inserted);
  }
}

TEST_F(IndexNavigatorTest, DamagedLinksAreRefusedInsteadOfFollowed) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  for (int32_t k = 1; k <= 300; ++k) Navigator->Insert(Key({k, std::nullopt, 0}), k);
  TNOXIndexManager& Index = Owner.Index();
  TNOXIndexKey K(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  // The first child of page Number.
  auto FirstChild = [&](int32_t Number) {
    TNOXIndexPage* Page = Index.GetPage(Number);
    K.SetIndexPage(Page);
    K.First();
    const int32_t Child = K.Number();
    Index.PutPage(Page);
    return Child;
  };
  const int32_t Root = Index.RootNumber();
  const int32_t Internal = FirstChild(Root);
  const int32_t Leaf = FirstChild(Internal);
  TNOXIndexPage* InternalPage = Index.GetPage(Internal);
  const uint8_t InternalType = InternalPage->PageType();
  Index.PutPage(InternalPage);
  ASSERT_EQ(InternalType, ptInternal);
  // The 4 bytes at Offset of the cached page Number (offset 0: its Next link) set to Value;
  // answers what they held.
  auto Set = [&](int32_t Number, int32_t Offset, int32_t Value) {
    TNOXIndexPage* Page = Index.GetPage(Number);
    int32_t Old = Page->NextNumber();
    if (Offset == 0) {
      Page->SetNextNumber(Value);
    } else {
      uint8_t* At = Page->Memory() + Offset;
      std::memcpy(&Old, At, 4);
      std::memcpy(At, &Value, 4);
    }
    Index.PutPage(Page);
    return Old;
  };
  const int32_t FirstEntryNumber = 7 + 5;  // internal header, one Integer column
  struct TCase {
    const char* Name;
    int32_t Page, Offset, Value;
  };
  const TCase Cases[] = {
      {"an internal page that is its own child (a path without end)", Internal, FirstEntryNumber, Internal},
      {"a child that is the root", Root, FirstEntryNumber, Root},
      {"a child past the file", Root, FirstEntryNumber, 9999},
      {"a next leaf past the file", Leaf, 0, 9999},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int32_t Old = Set(Case.Page, Case.Offset, Case.Value);
    EXPECT_EQ(ErrorCodeOf([&] {
                bool Changes = false;
                for (bool More = Navigator->First(Changes); More; More = Navigator->Next(Changes)) {
                }
              }),
              ErrCorrupt);
    Set(Case.Page, Case.Offset, Old);
  }
  // Every page went back to the cache: the tree is whole again.
  std::multiset<TEntry, TEntryOrder> Model;
  for (int32_t k = 1; k <= 300; ++k) Model.insert({k, std::nullopt, k});
  CheckTree(Model);
}

TEST_F(IndexNavigatorTest, ReadAheadCountsConsecutiveRowNumbersEitherWay) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  const int32_t Numbers[] = {10, 11, 12, 20, INT32_MAX, INT32_MIN};
  for (int32_t k = 0; k < 6; ++k) Navigator->Insert(Key({k, std::nullopt, 0}), Numbers[k]);
  TNOXContainedIndexKeyValues Search(csUnicode, Catalog.Table.Indexes().GetIndex(0));
  struct TCase {
    int32_t Key, Direction, Max, Expected;
  };
  // Row numbers at the ends of the integer range count without overflowing.
  const TCase Cases[] = {{0, dirForward, 10, 3}, {0, dirForward, 2, 2}, {2, dirBackward, 10, 3},
                         {3, dirForward, 10, 1}, {0, dirNone, 10, 1},     {4, dirForward, 10, 1},
                         {5, dirBackward, 10, 1}};
  for (const TCase& Case : Cases) {
    bool Changes = false;
    Search[0].SetAsInteger(Case.Key);
    ASSERT_EQ(Navigator->Search(Search, 0, false, Changes), 0);
    EXPECT_EQ(Navigator->GetReadAhead(0, Case.Direction, Case.Max), Case.Expected) << Case.Key << " " << Case.Direction;
    EXPECT_EQ(Navigator->RowNumber(), Numbers[Case.Key]) << "the navigator stays where it was";
  }
}

// A navigator makes its levels (work levels and those of a deeper path) when it first needs them.
// When making one fails (no memory), the operation fails before it took a page or changed the
// tree: every insert, delete and walk step below runs on a navigator that has not made its levels
// yet, with the making of the first level failing; run again, it succeeds.
TEST_F(IndexNavigatorTest, ALevelThatCannotBeMadeFailsTheOperationBeforeItTakesAPageOrChangesTheTree) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Open();
  TNOXIndexManager& Index = Owner.Index();
  int32_t Failures = 0;
  // Operation (on Navigator) with the next level's allocation failing; after a failure no page of
  // the file is held and the entries are as before, and Operation runs again. Answers its result.
  auto FailingOnce = [&](TNOXIndexNavigator& Navigator, auto Operation) {
    const int32_t Entries = Index.ExternalKeys();
    FailingAllocationSize = sizeof(TNOXIndexLevel);
    try {
      const bool Result = Operation(Navigator);
      FailingAllocationSize = 0;
      return Result;
    } catch (const std::bad_alloc&) {
      ++Failures;
    }
    for (int32_t Number = 1; Number <= Index.LastNumber(); ++Number) {
      TNOXIndexPage* Page = Index.GetPage(Number);
      EXPECT_EQ(Page->UseCount(), 1) << "page " << Number << " held";
      Index.PutPage(Page);
    }
    EXPECT_EQ(Index.ExternalKeys(), Entries);
    return Operation(Navigator);
  };
  std::mt19937 Random(11);
  std::vector<int32_t> Keys(600);
  std::iota(Keys.begin(), Keys.end(), 0);
  std::shuffle(Keys.begin(), Keys.end(), Random);
  std::multiset<TEntry, TEntryOrder> Model;
  // Inserts split leaves, internal pages and roots.
  for (int32_t k : Keys) {
    TNOXIndexNavigator Fresh(&Index, 0);
    FailingOnce(Fresh, [&](TNOXIndexNavigator& N) { return N.Insert(Key({k, std::nullopt, 0}), k + 1), true; });
    Model.insert({k, std::nullopt, k + 1});
  }
  EXPECT_EQ(Failures, int32_t(Keys.size()));
  CheckTree(Model);
  // Walks descend and step to neighbouring leaves.
  for (const bool Forward : {true, false}) {
    Failures = 0;
    TNOXIndexNavigator Walker(&Index, 0);
    bool Changes = false;
    std::vector<int32_t> Seen;
    bool More = FailingOnce(Walker, [&](TNOXIndexNavigator& N) { return Forward ? N.First(Changes) : N.Last(Changes); });
    for (; More; More = FailingOnce(Walker, [&](TNOXIndexNavigator& N) { return Forward ? N.Next(Changes) : N.Prior(Changes); }))
      Seen.push_back(Walker.RowNumber());
    EXPECT_EQ(Failures, 2) << "a level of the path below the root, then the neighbour level";
    if (!Forward) std::reverse(Seen.begin(), Seen.end());
    std::vector<int32_t> Expected(Keys.size());
    std::iota(Expected.begin(), Expected.end(), 1);
    EXPECT_EQ(Seen, Expected);
  }
  // Deletes merge leaves and collapse roots.
  Failures = 0;
  Keys.resize(Keys.size() * 2 / 3);
  for (int32_t k : Keys) {
    TNOXIndexNavigator Fresh(&Index, 0);
    FailingOnce(Fresh, [&](TNOXIndexNavigator& N) { return N.Delete(Key({k, std::nullopt, 0}), k + 1), true; });
    Model.erase({k, std::nullopt, k + 1});
  }
  EXPECT_EQ(Failures, int32_t(Keys.size()));
  CheckTree(Model);
}

TEST_F(IndexNavigatorTest, DumpListsPagesKeysAndRows) {
  Catalog.AddIndex(u"Key", itPrimaryKey, {A});
  Catalog.AddIndex(u"ByA", itPlain, {A});
  Open();
  TNOXIndexNavigator Plain(&Owner.Index(), 1);
  TNOXContainedIndexKeyValues PlainKey(csUnicode, Catalog.Table.Indexes().GetIndex(1));
  using TRow = std::pair<std::optional<int32_t>, int32_t>;
  for (const auto& [Value, RowID] : {TRow{2, 2}, TRow{std::nullopt, 3}, TRow{1, 1}})
    Navigator->Insert(Key({Value, std::nullopt, 0}), RowID * 10);
  for (int32_t RowID : {2, 1}) {
    SetIntKey(PlainKey, {5}, RowID);
    Plain.Insert(PlainKey, RowID * 10);
  }
  const String Head = u"\r\n\r\nRoot/External Page # 1\r\n==============================\r\nPrior Page #: 0\r\n"
                      u"Next Page #: 0\r\nKey Count: 3\r\nRow Count: 3\r\nTotal Page Size: 38\r\n"
                      u"==============================\r\n";
  EXPECT_EQ(Owner.Index().DumpIndex(0, false), Head + u"\r\nNULL\r\n\r\nRow/Page Pointer: 30\r\n"
                                                      u"\r\n1\r\n\r\nRow/Page Pointer: 10\r\n"
                                                      u"\r\n2\r\n\r\nRow/Page Pointer: 20\r\n");
  const String PlainText = u"\r\n\r\nRoot/External Page # 2\r\n==============================\r\nPrior Page #: 0\r\n"
                           u"Next Page #: 0\r\nKey Count: 1\r\nRow Count: 2\r\nTotal Page Size: 34\r\n"
                           u"==============================\r\n\r\n5\r\n\r\nRow Count: 2\r\nFirst Row ID: 1\r\n"
                           u"First Row/Page Pointer: 10";
  EXPECT_EQ(Owner.Index().DumpIndex(1, true), PlainText + u"\r\n1-10|2-20\r\n");
  EXPECT_EQ(Owner.Index().DumpIndex(1, false), PlainText + u"\r\n");
}

// A one-column primary key of Count keys from First on, in pages of PageSize bytes, and its
// navigators.
struct TLeafTree {
  TLeafTree(int32_t PageSize, int32_t First, int32_t Count) : Catalog(PageSize) {
    Catalog.AddIndex(u"Key", itPrimaryKey, {Catalog.AddColumn(u"A", dtInteger)});
    Owner.Index().CreateAndOpen();
    TNOXIndexNavigator Writer(&Owner.Index(), 0);
    TNOXContainedIndexKeyValues Key(csUnicode, Catalog.Table.Indexes().GetIndex(0));
    for (int32_t k = First; k < First + Count; ++k) {
      SetIntKey(Key, {k});
      Writer.Insert(Key, k + 1);
      Expected.push_back(k + 1);
    }
  }
  std::unique_ptr<TNOXIndexNavigator> NewNavigator() { return std::make_unique<TNOXIndexNavigator>(&Owner.Index(), 0); }
  // Walks Navigator forward and backward, then from the first leaf searches the last key: no
  // entry follows it.
  void Check(TNOXIndexNavigator& Navigator) {
    auto Row = [&] { return Navigator.RowNumber(); };
    EXPECT_EQ(WalkIndex<int32_t>(Navigator, true, Row), Expected);
    EXPECT_EQ(WalkIndex<int32_t>(Navigator, false, Row), Expected);
    TNOXContainedIndexKeyValues Search(csUnicode, Catalog.Table.Indexes().GetIndex(0));
    SetIntKey(Search, {Expected.back() - 1});
    bool Changes = false;
    EXPECT_EQ(Navigator.Search(Search, 0, false, Changes), 0);
    EXPECT_EQ(Navigator.RowNumber(), Expected.back());
    EXPECT_FALSE(Navigator.Next(Changes));
    EXPECT_EQ(Navigator.RowNumber(), Expected.back());
  }
  TIndexTable Catalog;
  TRecordingFileManager Files;
  TTestTable Owner{Files, Catalog.Table};
  std::vector<int32_t> Expected;
};

// A navigator's private leaf lies in a block kept for the next navigator of the thread that frees
// it. Indexes of different page sizes never get each other's blocks (the sanitizer sees a leaf
// copied past a smaller block), a block freed on another thread, also after the thread that made
// it ended, serves that thread, and a leaf copied over an earlier, fuller one reads only its own
// entries.
TEST(IndexNavigatorLeafMemoryTest, NavigatorsOfAnyPageSizeMadeAndFreedOnAnyThreadReadOnlyTheirOwnLeaves) {
  TLeafTree Small(128, 0, 300), Large(2048, 5000, 301);
  for (int32_t Round = 0; Round < 3; ++Round) {
    auto A = Large.NewNavigator();
    auto B = Small.NewNavigator();
    Large.Check(*A);
    Small.Check(*B);
    if (Round % 2 == 0) A.reset();
    B.reset();
    A.reset();
  }
  std::unique_ptr<TNOXIndexNavigator> Moved;
  std::thread([&] {
    Moved = Small.NewNavigator();
    Small.Check(*Moved);
  }).join();
  std::thread([&] {
    Small.Check(*Moved);
    Moved.reset();
    auto Next = Large.NewNavigator();
    Large.Check(*Next);
  }).join();
  auto Last = Small.NewNavigator();
  Small.Check(*Last);
}

// A kept block is not zeroed again: it still holds the former leaf's bytes. A navigator given the
// block of a full leaf over an empty tree, or a tree of one key, shows only its own entries, and a
// key of the former leaf is not found there.
TEST(IndexNavigatorLeafMemoryTest, AKeptBlockShowsNoneOfItsFormerLeafsEntries) {
  TLeafTree Full(128, 0, 300), Empty(128, 0, 0), One(128, 7000, 1);
  for (TLeafTree* Tree : {&Empty, &One, &Empty}) {
    Full.Check(*Full.NewNavigator());
    auto Navigator = Tree->NewNavigator();
    auto Row = [&] { return Navigator->RowNumber(); };
    EXPECT_EQ(WalkIndex<int32_t>(*Navigator, true, Row), Tree->Expected);
    EXPECT_EQ(WalkIndex<int32_t>(*Navigator, false, Row), Tree->Expected);
    TNOXContainedIndexKeyValues Search(csUnicode, Tree->Catalog.Table.Indexes().GetIndex(0));
    SetIntKey(Search, {Full.Expected.back() - 1});
    bool Changes = false;
    EXPECT_NE(Navigator->Search(Search, 0, false, Changes), 0);
    const int32_t Found = Navigator->RowNumber();
    EXPECT_TRUE(Found == 0 || std::count(Tree->Expected.begin(), Tree->Expected.end(), Found) == 1) << Found;
  }
}

// The cursor of an empty private leaf stands on the first entry's slot, which callers may read
// (a sequence range over an index whose header counts entries its tree lacks reads the key there):
// in a kept block it reads as no key, NULL with row 0, as in a new block, never the former leaf's
// first entry; the same after the navigator's own tree became empty.
TEST(IndexNavigatorLeafMemoryTest, AnEmptyLeafInAKeptBlockReadsNoFormerEntry) {
  TLeafTree Full(128, 5, 300), Empty(128, 0, 0);
  auto ExpectNoEntry = [](const TNOXIndexNavigator& Navigator, const char* Where) {
    EXPECT_TRUE(Navigator.Key().AllNull(1)) << Where;
    EXPECT_EQ(Navigator.Key().Number(), 0) << Where;
  };
  auto Former = Full.NewNavigator();
  Full.Check(*Former);
  bool Changes = false;
  ASSERT_TRUE(Former->First(Changes));
  Former.reset();
  auto Navigator = Empty.NewNavigator();
  ExpectNoEntry(*Navigator, "new");
  Navigator->GotoSequenceNumber(1, Changes);
  ExpectNoEntry(*Navigator, "sequence number on an empty tree");
  auto Reused = Full.NewNavigator();
  ASSERT_TRUE(Reused->First(Changes));
  Reused->Initialize();
  ExpectNoEntry(*Reused, "emptied");
}

// FirstFrom takes the other navigator's private leaf instead of copying it: the taker stands on
// that entry and walks on across leaves, while the other stands on no entry, refuses a second
// FirstFrom, and searches again in the taker's former block without touching the taker's leaf. A
// change of the file since the other's search is refused and takes nothing; so is another index.
TEST(IndexNavigatorLeafMemoryTest, FirstFromTakesTheOthersLeafWhileTheFileIsUnchanged) {
  TLeafTree Tree(128, 0, 300), Other(128, 0, 300);
  TNOXContainedIndexKeyValues Search(csUnicode, Tree.Catalog.Table.Indexes().GetIndex(0));
  bool Changes = false;
  auto SearchFor = [&](TNOXIndexNavigator& Navigator, int32_t Key) {
    TNOXContainedIndexKeyValues Values(csUnicode, Navigator.IndexManager()->ActiveIndex());
    SetIntKey(Values, {Key});
    ASSERT_EQ(Navigator.Search(Values, 0, false, Changes), 0);
    ASSERT_EQ(Navigator.RowNumber(), Key + 1);
  };
  auto RowsFrom = [&](TNOXIndexNavigator& Navigator) {
    std::vector<int32_t> Rows;
    do Rows.push_back(Navigator.RowNumber());
    while (Navigator.Next(Changes));
    return Rows;
  };
  auto Walker = Tree.NewNavigator();
  auto Taker = Tree.NewNavigator();
  auto OtherWalker = Other.NewNavigator();
  SearchFor(*OtherWalker, 150);
  EXPECT_FALSE(Taker->FirstFrom(*OtherWalker, Changes));
  EXPECT_EQ(OtherWalker->RowNumber(), 151);
  SearchFor(*Walker, 150);
  ASSERT_TRUE(Taker->FirstFrom(*Walker, Changes));
  EXPECT_FALSE(Changes);
  EXPECT_EQ(Taker->RowNumber(), 151);
  EXPECT_EQ(Walker->RowNumber(), 0);
  EXPECT_TRUE(Walker->Key().AllNull(1));
  EXPECT_FALSE(Taker->FirstFrom(*Walker, Changes));
  SearchFor(*Walker, 20);
  EXPECT_EQ(RowsFrom(*Taker), std::vector<int32_t>(Tree.Expected.begin() + 150, Tree.Expected.end()));
  EXPECT_EQ(RowsFrom(*Walker), std::vector<int32_t>(Tree.Expected.begin() + 20, Tree.Expected.end()));
  // A key inserted after the walk's search: the walk's leaf no longer shows the file.
  SearchFor(*Walker, 40);
  TNOXIndexNavigator Writer(&Tree.Owner.Index(), 0);
  SetIntKey(Search, {1000});
  Writer.Insert(Search, 1001);
  EXPECT_FALSE(Taker->FirstFrom(*Walker, Changes));
  EXPECT_EQ(Walker->RowNumber(), 41);
  EXPECT_EQ(Taker->RowNumber(), 300);
  Tree.Expected.push_back(1001);
  Tree.Check(*Taker);
  Tree.Check(*Walker);
}

// Navigators made before and after an index with a larger entry was added hold blocks of different
// sizes: FirstFrom then copies the other's leaf, either way, and leaves it standing where it was.
TEST(IndexNavigatorLeafMemoryTest, FirstFromCopiesTheLeafOfABlockOfAnotherSize) {
  TLeafTree Tree(512, 0, 300);
  auto Before = Tree.NewNavigator();
  const int32_t Size = Tree.Owner.Index().BufferStreamSize();
  Tree.Catalog.AddIndex(u"Wide", itPlain, {Tree.Catalog.AddColumn(u"W", dtChar, 10)});
  ASSERT_GT(Tree.Owner.Index().BufferStreamSize(), Size);
  auto After = Tree.NewNavigator();
  bool Changes = false;
  TNOXContainedIndexKeyValues Values(csUnicode, Tree.Catalog.Table.Indexes().GetIndex(0));
  for (auto [Walker, Taker] : {std::pair(Before.get(), After.get()), std::pair(After.get(), Before.get())}) {
    SetIntKey(Values, {150});
    ASSERT_EQ(Walker->Search(Values, 0, false, Changes), 0);
    ASSERT_TRUE(Taker->FirstFrom(*Walker, Changes));
    EXPECT_EQ(Taker->RowNumber(), 151);
    EXPECT_EQ(Walker->RowNumber(), 151);
    Tree.Check(*Taker);
    Tree.Check(*Walker);
  }
}

// The blocks a thread keeps go when it ends, in whatever order its objects are destroyed: a
// navigator in a thread_local made before the thread first kept a block is freed after the list
// closed, one made after it gives its block back before the list is freed, and one in a static is
// freed at process exit after the main thread's list closed. The child process ends with the leak
// checker's verdict (a block left in an ended thread's list is a leak) and its own checks.
TEST(IndexNavigatorLeafMemoryTest, NavigatorsFreedAsThreadsAndTheProcessEndLeaveNoBlockBehind) {
  EXPECT_EXIT(
      {
        static TLeafTree Tree(128, 0, 100);
        static std::unique_ptr<TNOXIndexNavigator> Kept = Tree.NewNavigator();
        for (const bool KeptFirst : {true, false}) {
          std::thread([&] {
            auto Held = []() -> std::unique_ptr<TNOXIndexNavigator>& {
              thread_local std::unique_ptr<TNOXIndexNavigator> Navigator;
              return Navigator;
            };
            if (KeptFirst) Held() = Tree.NewNavigator();
            Tree.Check(*Tree.NewNavigator());
            if (!KeptFirst) Held() = Tree.NewNavigator();
            Tree.Check(*Held());
          }).join();
        }
        Tree.Check(*Tree.NewNavigator());
        Tree.Check(*Kept);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nox::test
