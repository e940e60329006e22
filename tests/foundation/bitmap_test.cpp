// Dense and sparse bitmaps: sizing, searches, run counts, set operations against std::set, stored
// objects, and random runs of operations against a model set (bitmap_model.h).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "bitmap_model.h"
#include "noxbitmap.h"
#include "noxstream.h"

namespace nox {
namespace {

using Bits = std::set<int32_t>;

TNOXBitmap Dense(int32_t bitCount, const Bits& bits) {
  TNOXBitmap b;
  b.SetBitCount(bitCount);
  for (int32_t v : bits) b.SetBit(v);
  return b;
}

Bits Members(const TNOXBitmap& b) {
  Bits out;
  for (int32_t v = 0; b.NextBitSet(v);) out.insert(v);
  return out;
}

// The set bits a walk finds.
Bits Members(const TNOXSparseBitmap& b) {
  Bits out;
  for (int32_t v = 0; b.NextBitSet(v);) out.insert(v);
  return out;
}

Bits RandomBits(std::mt19937& rng, int32_t count, int32_t limit) {
  Bits out;
  std::uniform_int_distribution<int32_t> pick(1, limit);
  while (int32_t(out.size()) < count) {
    const int32_t start = pick(rng);
    for (int32_t v = start; v <= std::min(limit, start + int32_t(rng() % 40)); ++v) out.insert(v);  // runs too
  }
  return out;
}

TEST(TNOXBitmap, SizingKeepsTheTailClear) {
  TNOXBitmap b;
  b.SetBitCount(40);
  EXPECT_EQ(b.WordCount(), 2);
  EXPECT_EQ(b.Capacity(), 8);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));  // 41 lies beyond BitCount
  b.SetBitCount(33);
  EXPECT_EQ(b.TotalBitsSet(), 33);
  b.SetBitCount(40);
  EXPECT_EQ(b.TotalBitsSet(), 33);
  EXPECT_FALSE(b.BitSet(34));
  b.SetBitCount(1000);
  EXPECT_EQ(b.Capacity(), 32);
  b.SetBitCount(10);  // shrinking clears the words given up
  b.SetBitCount(1000);
  EXPECT_EQ(Members(b), (Bits{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(TNOXBitmap, SearchesAndRuns) {
  const TNOXBitmap b = Dense(70, {5, 6, 7, 33, 64, 70});
  struct Case { const char* what; bool (TNOXBitmap::*search)(int32_t&) const; int32_t from; bool found; int32_t to; };
  const Case cases[] = {
      {"next set from 0", &TNOXBitmap::NextBitSet, 0, true, 5},
      {"next set crosses words", &TNOXBitmap::NextBitSet, 7, true, 33},
      {"next set from BitCount", &TNOXBitmap::NextBitSet, 70, false, 70},
      {"next clear skips run", &TNOXBitmap::NextBitClear, 4, true, 8},
      {"next clear at the end", &TNOXBitmap::NextBitClear, 69, false, 69},
      {"prior set from top", &TNOXBitmap::PriorBitSet, 71, true, 70},
      {"prior set crosses words", &TNOXBitmap::PriorBitSet, 33, true, 7},
      {"prior set from 1", &TNOXBitmap::PriorBitSet, 1, false, 1},
      {"prior clear", &TNOXBitmap::PriorBitClear, 8, true, 4},
      {"prior clear below 1", &TNOXBitmap::PriorBitClear, 2, true, 1},
  };
  for (const Case& c : cases) {
    int32_t v = c.from;
    EXPECT_EQ((b.*c.search)(v), c.found) << c.what;
    EXPECT_EQ(v, c.to) << c.what;
  }
  int32_t none = 0;
  EXPECT_FALSE(TNOXBitmap().NextBitSet(none));

  int32_t v = 4, count = 0;
  EXPECT_TRUE(b.NextBitsSet(v, count, 100));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(count, 3);
  v = 4, count = 0;
  EXPECT_TRUE(b.NextBitsSet(v, count, 2));
  EXPECT_EQ(v, 6);
  EXPECT_EQ(count, 2);
  v = 8, count = 0;
  EXPECT_TRUE(b.PriorBitsSet(v, count, 100));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(count, 3);
  v = 7, count = 0;
  EXPECT_FALSE(b.NextBitsSet(v, count, 100));
}

TEST(TNOXBitmap, SetOperationsAgreeWithStdSet) {
  std::mt19937 rng(7);
  for (int32_t bitCount : {1, 31, 32, 40, 257, 1000}) {
    const Bits a = RandomBits(rng, bitCount / 3 + 1, bitCount), s = RandomBits(rng, bitCount / 3 + 1, bitCount);
    Bits andBits, orBits = a, xorBits, notBits;
    for (int32_t v : a)
      if (s.count(v)) andBits.insert(v);
    orBits.insert(s.begin(), s.end());
    for (int32_t v = 1; v <= bitCount; ++v) {
      if (a.count(v) != s.count(v)) xorBits.insert(v);
      if (!a.count(v)) notBits.insert(v);
    }
    const TNOXBitmap source = Dense(bitCount + 64, s);  // the source may be larger
    TNOXBitmap x = Dense(bitCount, a);
    x.AndBits(source);
    EXPECT_EQ(Members(x), andBits) << bitCount;
    x = Dense(bitCount, a);
    x.OrBits(source);
    EXPECT_EQ(Members(x), orBits) << bitCount;
    x = Dense(bitCount, a);
    x.XorBits(source);
    EXPECT_EQ(Members(x), xorBits) << bitCount;
    x = Dense(bitCount, a);
    x.NotBits();
    EXPECT_EQ(Members(x), notBits) << bitCount;
    EXPECT_EQ(x.TotalBitsSet(), int32_t(notBits.size()));
  }
}

TEST(TNOXSparseBitmap, TreeShapeAndMinimalCleanup) {
  TNOXSparseBitmap b(true, true, 0);
  b.SetBitCount(100000);
  for (int32_t v : {1, 300, 70000}) b.SetBit(v);
  const TNOXSparseBitmapNode& root = b.RootNode();
  EXPECT_EQ(root.Level(), 0);
  EXPECT_EQ(root.Bitmap().TotalBitsSet(), 1);
  ASSERT_NE(root.Node(1), nullptr);
  const TNOXSparseBitmapNode& level1 = *root.Node(1);
  EXPECT_EQ(level1.Bitmap().TotalBitsSet(), 2);  // one child per 65,536-bit block
  EXPECT_TRUE(level1.Bitmap().BitSet(1));
  EXPECT_TRUE(level1.Bitmap().BitSet(2));
  EXPECT_EQ(b.TotalBitsSet(), 3);

  int32_t v = 1;
  EXPECT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 300);
  EXPECT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 70000);
  EXPECT_FALSE(b.NextBitSet(v));

  for (int32_t bit : {1, 300, 70000}) b.ClearBit(bit, true);
  EXPECT_EQ(root.Bitmap().TotalBitsSet(), 0);
  // Emptied, the tree keeps only the chain of nodes it emptied last (level 1's other child went),
  // and the next bit set, anywhere, takes that chain instead of new nodes, holding no stale object.
  ASSERT_NE(root.Node(1), nullptr);
  const TNOXSparseBitmapNode* kept = root.Node(1);
  EXPECT_EQ(kept->Node(1), nullptr);
  ASSERT_NE(kept->Node(2), nullptr);
  const TNOXSparseBitmapNode* keptBelow = kept->Node(2);
  b.SetBit(70000, new TNOXStoredObject, true);
  b.ClearBit(70000, true);
  b.SetBit(5);
  EXPECT_EQ(root.Node(1), kept);
  EXPECT_EQ(kept->Node(1), keptBelow);
  EXPECT_EQ(kept->Node(2), nullptr);
  EXPECT_EQ(b.TotalBitsSet(), 1);
  TNOXStoredObject* object = nullptr;
  EXPECT_TRUE(b.BitSet(5, object));
  EXPECT_EQ(object, nullptr);
  v = 0;
  EXPECT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(b.NextBitSet(v));
}

TEST(TNOXSparseBitmap, NonMinimalKeepsEmptiedNodes) {
  TNOXSparseBitmap b(false, false, 0);
  b.SetBitCount(1000);
  b.SetBit(5);
  b.ClearBit(5, false);
  EXPECT_NE(b.RootNode().Node(1), nullptr);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitSet(v));
  EXPECT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 1);
}

TEST(TNOXSparseBitmap, SearchesAgreeWithStdSet) {
  std::mt19937 rng(11);
  for (int32_t limit : {300, 70000, 40000000}) {
    const Bits bits = RandomBits(rng, std::min(500, limit / 3), limit);
    TNOXSparseBitmap b(true, false, 0);
    b.SetBitCount(limit);
    for (int32_t v : bits) b.SetBit(v);
    EXPECT_EQ(Members(b), bits);
    EXPECT_EQ(b.TotalBitsSet(), int64_t(bits.size()));
    Bits backwards;
    for (int32_t v = limit + 1; b.PriorBitSet(v);) backwards.insert(v);
    EXPECT_EQ(backwards, bits);
    for (int i = 0; i < 200; ++i) {
      const int32_t from = int32_t(rng() % limit);
      int32_t next = from, prior = from + 1;
      int32_t expectNext = from + 1, expectPrior = from;
      while (bits.count(expectNext)) ++expectNext;
      while (expectPrior > 0 && bits.count(expectPrior)) --expectPrior;
      ASSERT_TRUE(b.NextBitClear(next));
      EXPECT_EQ(next, expectNext);
      EXPECT_EQ(b.PriorBitClear(prior), expectPrior > 0);
      if (expectPrior > 0) {
        EXPECT_EQ(prior, expectPrior);
      }
      int32_t run = 0;
      for (int32_t x = from + 1; bits.count(x) && run < 1000; ++x) ++run;
      EXPECT_EQ(b.NextBitsSet(from, 1000), std::max(run, 1)) << from;
    }
  }
}

TEST(TNOXSparseBitmap, SetOperationsAgreeWithStdSet) {
  std::mt19937 rng(3);
  const int32_t limit = 200000;
  for (int round = 0; round < 4; ++round) {
    const Bits a = RandomBits(rng, 800, limit + 5000), s = RandomBits(rng, 800, limit + 5000);
    auto make = [&](const Bits& bits) {
      auto b = std::make_unique<TNOXSparseBitmap>(round % 2 == 0, false, 0);
      b->SetBitCount(limit);
      for (int32_t v : bits) b->SetBit(v);
      return b;
    };
    const auto source = make(s);
    Bits andBits, orBits, notBits;
    for (int32_t v : a)
      if (v <= limit && s.count(v)) andBits.insert(v);
    for (const Bits* bits : {&a, &s})
      for (int32_t v : *bits)
        if (v <= limit) orBits.insert(v);
    for (int32_t v = 1; v <= limit; ++v)
      if (!a.count(v)) notBits.insert(v);

    auto x = make(a);
    x->AndBits(*source);
    EXPECT_EQ(Members(*x), andBits);
    x = make(a);
    x->OrBits(*source);
    EXPECT_EQ(Members(*x), orBits);
    for (int32_t v : s) EXPECT_EQ(x->BitSet(v), v <= limit || a.count(v)) << v;  // only bits up to BitCount
    x = make(a);
    x->NotBits();
    EXPECT_EQ(Members(*x), notBits);
    EXPECT_EQ(x->TotalBitsSet(), int64_t(notBits.size()));
    x->SetBits();
    EXPECT_EQ(x->TotalBitsSet(), limit);
    int32_t v = 0;
    ASSERT_TRUE(x->NextBitClear(v));
    EXPECT_EQ(v, limit + 1);
    x->ClearBits();
    EXPECT_EQ(x->TotalBitsSet(), 0);
    TNOXSparseBitmap copy(true, false, 0);
    copy.Assign(*source);
    EXPECT_EQ(Members(copy), Members(*source));
  }
}

struct Counted : TNOXStoredObject {
  explicit Counted(int& alive) : FAlive(alive) { ++FAlive; }
  ~Counted() override { --FAlive; }
  int& FAlive;
};

TEST(TNOXSparseBitmap, OwnedObjectsAreFreedOnlyWhenAsked) {
  int alive = 0;
  {
    TNOXSparseBitmap b(true, true, 0);
    b.SetBitCount(INT32_MAX);
    auto* kept = new Counted(alive);
    b.SetBit(10, kept, true);
    b.ClearBit(10, false);  // forgotten, not freed
    EXPECT_EQ(alive, 1);
    delete kept;
    b.SetBit(10, new Counted(alive), true);
    b.SetBit(10, new Counted(alive), true);  // replaced: the first one is freed
    EXPECT_EQ(alive, 1);
    TNOXStoredObject* found = nullptr;
    int32_t v = 0;
    EXPECT_TRUE(b.NextBitSet(v, found));
    EXPECT_NE(found, nullptr);
    b.ClearBit(10, true);
    EXPECT_EQ(alive, 0);
    b.SetBit(INT32_MAX, new Counted(alive), true);
    b.SetBit(1, new Counted(alive), true);
    EXPECT_TRUE(b.BitSet(INT32_MAX, found));
    EXPECT_NE(found, nullptr);
  }
  EXPECT_EQ(alive, 0);  // destruction frees what is left
}

TEST(TNOXSparseBitmap, RunsCrossNodeBoundaries) {
  TNOXSparseBitmap b(true, false, 0);
  b.SetBitCount(1000000);
  for (int32_t v = 257; v <= 700; ++v) b.SetBit(v);  // leaf 1 is empty, the run spans leaves 2 and 3
  for (int32_t v = 65530; v <= 65540; ++v) b.SetBit(v);  // a run across two level-1 blocks
  EXPECT_EQ(b.NextBitsSet(256, 1000), 444);
  EXPECT_EQ(b.NextBitsSet(300, 5), 5);
  EXPECT_EQ(b.PriorBitsSet(701, 1000), 444);
  EXPECT_EQ(b.NextBitsSet(65529, 100), 11);
  EXPECT_EQ(b.PriorBitsSet(65541, 100), 11);
  EXPECT_EQ(b.NextBitsSet(700, 100), 1);  // no run: the hint is still 1
}

// Runs counted a word at a time against a walk bit by bit: dense stretches whose runs cross words,
// leaves and level-2 blocks, empty leaves between them, isolated bits, and every limit from a run's
// middle to past the bit count.
TEST(TNOXSparseBitmap, RunCountsAgreeWithABitByBitWalk) {
  std::mt19937 rng(11);
  const int32_t limit = 70000;
  for (int round = 0; round < 3; ++round) {
    std::vector<bool> set(size_t(limit) + 2, false);
    TNOXSparseBitmap b(round != 1, false, 0);
    b.SetBitCount(limit - int32_t(rng() % 100));
    for (int32_t v = 1; v <= limit;) {
      const int32_t length = int32_t(rng() % (round == 2 ? 700 : 90));
      const bool on = rng() % 3 != 0;
      for (int32_t i = 0; i < length && v <= limit; ++i, ++v)
        if (on) {
          set[size_t(v)] = true;
          b.SetBit(v);
        }
      v += int32_t(rng() % 300);  // gaps up to a whole leaf and more
    }
    const int32_t count = b.BitCount();
    auto runAfter = [&](int32_t from, int32_t maxBits) {
      int32_t run = 0;
      for (int32_t x = from + 1; x <= count && run < maxBits && set[size_t(x)]; ++x) ++run;
      return std::max(run, 1);
    };
    auto runBefore = [&](int32_t from, int32_t maxBits) {
      int32_t run = 0;
      for (int32_t x = std::min(from - 1, limit); x >= 1 && run < maxBits && set[size_t(x)]; --x) ++run;
      return std::max(run, 1);
    };
    for (int i = 0; i < 3000; ++i) {
      const int32_t from = int32_t(rng() % (limit + 2));
      const int32_t maxBits = i % 5 == 0 ? 1000 : 1 + int32_t(rng() % 64);
      ASSERT_EQ(b.NextBitsSet(from, maxBits), runAfter(from, maxBits)) << round << " " << from << " " << maxBits;
      ASSERT_EQ(b.PriorBitsSet(from, maxBits), runBefore(from, maxBits)) << round << " " << from << " " << maxBits;
    }
    // A forward walk that clears each bit it finds and some ahead of itself (a minimal bitmap frees
    // the leaves it empties) still finds exactly the bits left.
    std::vector<int32_t> expected, found;
    for (int32_t x = 1; x <= count; ++x)
      if (set[size_t(x)] && !(x % 7 == 3 && x > 300)) expected.push_back(x);
    int32_t clearedTo = 0;
    for (int32_t v = 0; b.NextBitSet(v);) {
      found.push_back(v);
      b.ClearBit(v, true);  // taken: a leaf emptied so is freed under the search's feet
      for (clearedTo = std::max(clearedTo, v); clearedTo < std::min(v + 2000, count);)
        if (++clearedTo % 7 == 3 && clearedTo > 300) b.ClearBit(clearedTo, true);
    }
    // The search may step past BitCount to a set bit beyond it, once: only the bits up to it count here.
    std::erase_if(found, [&](int32_t x) { return x > count; });
    ASSERT_EQ(found, expected) << round;
  }
}

// A walk over the set bits remembers the leaf it is in; every change of the tree in the middle of
// the walk (one that frees or replaces that leaf among them) must leave the walk's next answer that of
// a fresh search. Both kinds of bitmap (a minimal one frees the leaves it empties).
TEST(TNOXSparseBitmap, AWalkGoesOnRightAfterEveryChangeOfTheTree) {
  const auto Fill = [](TNOXSparseBitmap& b) {
    b.SetBitCount(3000);
    for (const int32_t v : {5, 300, 301, 302, 700, 2900}) b.SetBit(v);
  };
  TNOXSparseBitmap other(true, false, 0);
  Fill(other);
  other.ClearBit(301, false);
  other.SetBit(1500);
  TNOXMemoryStream saved;
  other.Save(saved);
  const std::vector<std::pair<const char*, std::function<void(TNOXSparseBitmap&)>>> changes = {
      {"clear the walk's leaf", [](TNOXSparseBitmap& b) { b.ClearBit(302, false); b.ClearBit(300, false); }},
      {"empty the walk's leaf", [](TNOXSparseBitmap& b) { for (int32_t x : {300, 301, 302}) b.ClearBit(x, false); }},
      {"set a bit", [](TNOXSparseBitmap& b) { b.SetBit(303); }},
      {"clear all", [](TNOXSparseBitmap& b) { b.ClearBits(); }},
      {"set all", [](TNOXSparseBitmap& b) { b.SetBits(); }},
      {"not", [](TNOXSparseBitmap& b) { b.NotBits(); }},
      {"and", [&](TNOXSparseBitmap& b) { b.AndBits(other); }},
      {"or", [&](TNOXSparseBitmap& b) { b.OrBits(other); }},
      {"assign", [&](TNOXSparseBitmap& b) { b.Assign(other); }},
      {"load", [&](TNOXSparseBitmap& b) { saved.SetPosition(0); b.Load(saved); }},
      {"shrink", [](TNOXSparseBitmap& b) { b.SetBitCount(301); }},
  };
  for (const bool minimal : {true, false})
    for (const auto& [name, change] : changes) {
      TNOXSparseBitmap b(minimal, false, 0);
      Fill(b);
      int32_t v = 0;
      ASSERT_TRUE(b.NextBitSet(v));
      ASSERT_TRUE(b.NextBitSet(v));
      ASSERT_EQ(v, 300);
      change(b);
      // The rest of the walk, against bit-by-bit tests of the changed bitmap.
      std::vector<int32_t> walked, expected;
      for (int32_t x = v; b.NextBitSet(x) && x <= b.BitCount();) walked.push_back(x);
      for (int32_t x = v + 1; x <= b.BitCount(); ++x)
        if (b.BitSet(x)) expected.push_back(x);
      EXPECT_EQ(walked, expected) << name << (minimal ? " minimal" : "");
      // Bits set next (in the walk's leaf, which a set remembers, and beyond it) are found by a
      // walk from the start and by every bit test.
      for (const int32_t x : {304, 303, 1200}) b.SetBit(x);
      b.SetBitCount(3000);
      Bits tested;
      for (int32_t x = 1; x <= 3000; ++x)
        if (b.BitSet(x)) tested.insert(x);
      EXPECT_EQ(Members(b), tested) << name << (minimal ? " minimal" : "");
      EXPECT_TRUE(tested.count(303) && tested.count(304) && tested.count(1200)) << name;
    }
}

// Bits set above the count (the owner's bound) are never answered: not right after the last bit,
// not when the count ends a word, a leaf or an inner node, not from a remembered leaf.
TEST(TNOXSparseBitmap, AForwardSearchAnswersOnlyBitsWithinTheCount) {
  for (const int32_t Count : {1, 31, 32, 255, 256, 257, 65536, 16777216}) {
    SCOPED_TRACE(Count);
    TNOXSparseBitmap b(true, true, 0);
    b.SetBitCount(Count);
    int32_t v = 0;
    EXPECT_FALSE(b.NextBitSet(v));  // empty
    b.SetBit(Count + 1, new TNOXStoredObject, true);
    b.SetBit(Count + 300, new TNOXStoredObject, true);
    v = 0;
    TNOXStoredObject* Object = nullptr;
    EXPECT_FALSE(b.NextBitSet(v, Object));  // only bits past the count
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Object, nullptr);
    b.SetBit(Count);
    if (Count > 1) b.SetBit(Count - 1);
    EXPECT_EQ(Members(b), Count > 1 ? Bits({Count - 1, Count}) : Bits({Count}));
    v = Count - 1;
    EXPECT_TRUE(b.NextBitSet(v));
    EXPECT_EQ(v, Count);
    EXPECT_FALSE(b.NextBitSet(v));
    EXPECT_EQ(v, Count);
  }
}

TEST(TNOXSparseBitmap, NextBitClearNeverOverflows) {
  TNOXSparseBitmap b(true, false, 0);
  b.SetBitCount(INT32_MAX);
  b.SetBit(INT32_MAX);
  int32_t v = INT32_MAX - 1;
  EXPECT_FALSE(b.NextBitClear(v));
  EXPECT_EQ(v, INT32_MAX - 1);
}

TEST(TNOXSparseBitmap, DumpShowsTheTree) {
  TNOXSparseBitmap b(true, false, 0);
  b.SetBit(3);
  EXPECT_EQ(b.Dump(),
            u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\n"
            u"Node: 1\r\nLevel: 1\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\n"
            u"Node: 1\r\nLevel: 2\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\n"
            u"Node: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0");
}

TEST(BitmapRecords, SaveLoadRoundTripAndDamagedRecords) {
  TNOXMemoryStream stream;
  const TNOXBitmap dense = Dense(40, {1, 33, 40});
  dense.Save(stream);
  EXPECT_EQ(stream.Size(), 16);
  TNOXSparseBitmap sparse(true, false, 0);
  sparse.SetBitCount(100000);
  for (int32_t v : {1, 300, 70000}) sparse.SetBit(v);
  sparse.Save(stream);
  // BitCount, then 44 bytes per node: the root, one level-1 node, two level-2 nodes, three leaves.
  EXPECT_EQ(stream.Size(), 16 + 4 + 7 * 44);

  stream.SetPosition(0);
  TNOXBitmap denseCopy;
  denseCopy.Load(stream);
  EXPECT_EQ(denseCopy.BitCount(), 40);
  EXPECT_EQ(Members(denseCopy), (Bits{1, 33, 40}));
  TNOXSparseBitmap sparseCopy(true, false, 0);
  sparseCopy.SetBit(5);  // Load replaces the content
  sparseCopy.Load(stream);
  EXPECT_EQ(sparseCopy.BitCount(), 100000);
  EXPECT_EQ(Members(sparseCopy), (Bits{1, 300, 70000}));

  struct Case { const char* what; std::vector<int32_t> ints; };
  const Case damaged[] = {
      {"word count does not fit the bit count", {40, 3, 0, 0, 0}},
      {"more words than the stream holds", {1000, 32}},
      {"negative bit count", {-1, 0}},
      {"truncated header", {40}},
  };
  for (const Case& c : damaged) {
    TNOXMemoryStream bad;
    for (int32_t v : c.ints) bad.WriteInteger(v);
    bad.SetPosition(0);
    TNOXBitmap b;
    EXPECT_THROW(b.Load(bad), Exception) << c.what;
  }
  TNOXMemoryStream wrongLevel;
  wrongLevel.WriteInteger(100);
  wrongLevel.WriteInteger(2);  // a level-2 node where the root (level 0) belongs
  wrongLevel.SetPosition(0);
  EXPECT_THROW(sparseCopy.Load(wrongLevel), Exception);
  EXPECT_EQ(sparseCopy.TotalBitsSet(), 0);
}

// The bytes of a random run for TBitmapModelRun: every operation kind on every pair of bitmaps,
// bit numbers at node edges of every level; BitCounts reach past the edge of 16,777,216 only when
// Large (a NOT then fills 65,536 leaves).
std::vector<uint8_t> RandomRun(std::mt19937& rng, uint8_t modes, int32_t operations, bool large) {
  std::vector<uint8_t> bytes{modes};
  auto position = [&](int32_t bases) {
    bytes.push_back(uint8_t((rng() % bases) | (rng() & 8)));
    bytes.push_back(uint8_t(rng()));
  };
  for (int32_t i = 0; i < operations; ++i) {
    const uint8_t op = uint8_t(rng());
    bytes.push_back(op);
    switch (op & 15) {
      case 0: case 1: case 2: case 15: position(8); break;
      case 3: case 4: position(8); bytes.push_back(uint8_t(rng())); break;
      case 12: position(large ? 8 : 6); break;
      default: break;
    }
  }
  return bytes;
}

TEST(TNOXSparseBitmap, RandomRunsAgreeWithAModelSetInBothModes) {
  std::mt19937 rng(5489);
  // Modes: bits 0-2 minimal bitmaps (all, none, mixed), bit 3 owned objects.
  for (uint8_t modes : {0x7, 0x0, 0x5, 0x2, 0xF, 0x8, 0xD}) {
    for (int32_t round = 0; round < 6; ++round) {
      const std::vector<uint8_t> bytes = RandomRun(rng, modes, 300, false);
      ASSERT_EQ(test::TBitmapModelRun::Run(bytes.data(), bytes.size()), "")
          << "modes " << int(modes) << " round " << round;
    }
    const std::vector<uint8_t> bytes = RandomRun(rng, modes, 40, true);
    ASSERT_EQ(test::TBitmapModelRun::Run(bytes.data(), bytes.size()), "") << "modes " << int(modes) << " large";
  }
}

// The runs that met the spare an AND left filled: rows it dropped came back in a later OR or NOT.
TEST(TNOXSparseBitmap, AnAndLeavesNoDroppedBitsForALaterOrOrNot) {
  for (const bool minimal : {true, false}) {
    for (const bool byNot : {false, true}) {
      TNOXSparseBitmap target(minimal, true, 0), source(minimal, true, 0), other(minimal, true, 0);
      for (TNOXSparseBitmap* b : {&target, &source, &other}) b->SetBitCount(1000);
      target.SetBit(1);
      target.SetBit(2);   // leaf 1
      source.SetBit(700);  // leaf 3: no common leaf
      other.SetBit(3);
      target.AndBits(source);
      EXPECT_EQ(Members(target), Bits{});
      byNot ? target.NotBits() : target.OrBits(other);
      Bits expected{3};
      if (byNot) {
        expected.clear();
        for (int32_t v = 1; v <= 1000; ++v) expected.insert(v);
      }
      EXPECT_EQ(Members(target), expected) << minimal << byNot;
    }
  }
}

}  // namespace
}  // namespace nox
