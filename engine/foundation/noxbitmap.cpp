// The dense bitmap and the sparse bitmap tree: searches, set operations and the debugging dump.
// The stream records are read and written in noxbitmap_stream.cpp.
#include "noxbitmap.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "noxcommon.h"
#include "noxstring.h"

namespace nox {

namespace {

// A node takes 8 bits of a bit number, so four levels span 32 bits. ChildOf, ChildRange and
// RootCover have that 8 written into their shifts and must change together with this constant.
constexpr int32_t kNodeBits = 256;
constexpr int32_t kNodeWords = kNodeBits / 32;

// Bits 0..n-1 of a word (n in 0..32).
uint32_t LowBits(int32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

}  // namespace

// ---- TNOXBitmap -------------------------------------------------------------------------------

void TNOXBitmap::SetBitCount(int32_t n) {
  // A negative count is taken as 0. For n = 40 the edge is 8 bits, 64 bits are allocated in 2
  // words, and the capacity rounds up to 8 words.
  n = std::max(n, 0);
  if (n == FBitCount) return;
  const int32_t oldWordCount = FWordCount;
  FEdgeBitCount = n % 32;
  FAllocatedBitCount = RoundUpToMultiple(n, 32);
  FWordCount = FAllocatedBitCount / 32;
  FBitCount = n;
  const int32_t capacity = RoundUpToMultiple(FWordCount, 8);
  // Storage is resized only when the count crosses a multiple of 8 words (256 bits), so small
  // changes of the count leave the vector alone. Shrinking gives the memory back.
  if (capacity != FCapacity) {
    FBitmap.resize(capacity, 0);
    FBitmap.shrink_to_fit();
    FCapacity = capacity;
  }
  // Words no longer in use and the tail of the last word keep the invariant: always zero.
  for (int32_t w = FWordCount; w < std::min(oldWordCount, FCapacity); ++w) FBitmap[w] = 0;
  // A smaller count can leave set bits behind in the word that is now last. The searches and
  // TotalBitsSet read whole words and would report them.
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

uint32_t TNOXBitmap::EdgeMask() const { return FEdgeBitCount == 0 ? 0xFFFFFFFFu : LowBits(FEdgeBitCount); }

// Bits are numbered from 1: bit 33 is bit 0 of word 1. Nothing checks the range here or in SetBit
// and ClearBit, so the caller must pass 1..FBitCount; 0 would index far outside the vector.
bool TNOXBitmap::BitSet(int32_t value) const {
  return (FBitmap[(value - 1) >> 5] >> ((value - 1) & 31)) & 1u;
}

void TNOXBitmap::SetBit(int32_t value) { FBitmap[(value - 1) >> 5] |= 1u << ((value - 1) & 31); }

void TNOXBitmap::ClearBit(int32_t value) { FBitmap[(value - 1) >> 5] &= ~(1u << ((value - 1) & 31)); }

// Whole words can be counted because the tail of the last word is kept zero.
int32_t TNOXBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t w = 0; w < FWordCount; ++w) total += std::popcount(FBitmap[w]);
  return total;
}

bool TNOXBitmap::Empty() const {
  for (int32_t w = 0; w < FWordCount; ++w)
    if (FBitmap[w] != 0) return false;
  return true;
}

// Searches strictly after value, so passing each answer back in walks all set bits, starting from
// 0. On failure value is left as it was, and a negative value starts at bit 1.
bool TNOXBitmap::NextBitSet(int32_t& value) const {
  // Widened to 64 bits so that adding 1 to the largest int32 does not overflow.
  const int64_t start = int64_t(std::max(value, 0)) + 1;
  if (start > FBitCount) return false;
  int32_t w = int32_t((start - 1) >> 5);
  // The mask hides the bits up to and including value. For value = 33, start is 34, the word is 1
  // and its lowest bit, which is bit 33, is masked off.
  uint32_t word = FBitmap[w] & ~LowBits(int32_t((start - 1) & 31));
  while (word == 0) {
    if (++w >= FWordCount) return false;
    word = FBitmap[w];
  }
  // No test against FBitCount is needed, as the bits past the count are zero and cannot be found.
  value = w * 32 + std::countr_zero(word) + 1;
  return true;
}

bool TNOXBitmap::NextBitClear(int32_t& value) const {
  const int64_t start = int64_t(std::max(value, 0)) + 1;
  if (start > FBitCount) return false;
  int32_t w = int32_t((start - 1) >> 5);
  // Inverting the word lets the search for a clear bit run as a search for a set one.
  uint32_t word = ~FBitmap[w] & ~LowBits(int32_t((start - 1) & 31));
  while (word == 0) {
    if (++w >= FWordCount) return false;
    word = ~FBitmap[w];
  }
  const int32_t found = w * 32 + std::countr_zero(word) + 1;
  // The zero tail of the last word reads as ones once inverted. With 40 bits all set, the search
  // finds 41, which is past the count and must be refused.
  if (found > FBitCount) return false;
  value = found;
  return true;
}

bool TNOXBitmap::PriorBitSet(int32_t& value) const {
  // The search is exclusive of value, and a value beyond the end starts at the last bit, so
  // FBitCount + 1 searches the whole bitmap.
  const int32_t start = std::min(value - 1, FBitCount);
  if (start < 1) return false;
  int32_t w = (start - 1) >> 5;
  // Keeps the bits up to start. For start = 32 the mask length is 32, which LowBits answers with a
  // full word.
  uint32_t word = FBitmap[w] & LowBits(((start - 1) & 31) + 1);
  while (word == 0) {
    if (--w < 0) return false;
    word = FBitmap[w];
  }
  value = w * 32 + (31 - std::countl_zero(word)) + 1;
  return true;
}

bool TNOXBitmap::PriorBitClear(int32_t& value) const {
  const int32_t start = std::min(value - 1, FBitCount);
  if (start < 1) return false;
  int32_t w = (start - 1) >> 5;
  // Starting at or below FBitCount keeps the inverted tail out of the result, so no check of the
  // found bit is needed as in NextBitClear.
  uint32_t word = ~FBitmap[w] & LowBits(((start - 1) & 31) + 1);
  while (word == 0) {
    if (--w < 0) return false;
    word = ~FBitmap[w];
  }
  value = w * 32 + (31 - std::countl_zero(word)) + 1;
  return true;
}

// Value is the last bit already taken and moves to the end of the run, while count adds to what
// the caller passed in, so that a run can be continued across leaves. With bits 31..40 set and
// value 30, the first word gives 2 and the next 8, leaving value 40 and count 10.
bool TNOXBitmap::NextBitsSet(int32_t& value, int32_t& count, int32_t maxBits) const {
  // A word at a time: the run's length in each word is the count of its trailing ones from the
  // bit after value.
  bool counted = false;
  while (count < maxBits && value >= 0 && value < FBitCount) {
    const int32_t shift = value & 31;
    const int32_t run = std::countr_one(FBitmap[value >> 5] >> shift);
    // The shift brings zeros in from the top, so a run never exceeds 32 - shift; the other two
    // limits stop it at maxBits and at the end of the bitmap.
    const int32_t taken = std::min({run, maxBits - count, FBitCount - value});
    if (taken <= 0) break;
    value += taken;
    count += taken;
    counted = true;
    if (taken < 32 - shift) break;  // the run ended in this word, or a limit was reached
  }
  return counted;
}

// Value is one above the first bit to take and ends on the lowest bit taken. With bits 30..34 set
// and value 35, word 1 gives 2 bits and word 0 gives 3, leaving value 30 and count 5.
bool TNOXBitmap::PriorBitsSet(int32_t& value, int32_t& count, int32_t maxBits) const {
  // The same downwards: bit value - 1 is word bit (value - 2) & 31; the run below it is the count of
  // leading ones once that bit is shifted to the top.
  bool counted = false;
  while (count < maxBits && value > 1 && value - 1 <= FBitCount) {
    const int32_t top = (value - 2) & 31;
    const int32_t run = std::countl_one(FBitmap[(value - 2) >> 5] << (31 - top));
    const int32_t taken = std::min({run, maxBits - count, value - 1});
    if (taken <= 0) break;
    value -= taken;
    count += taken;
    counted = true;
    if (taken < top + 1) break;
  }
  return counted;
}

template <typename Op>
void TNOXBitmap::Combine(const TNOXBitmap& source, Op op) {
  // The source must have at least as many words as this bitmap; nothing here checks it. The last
  // word is combined separately when only part of it is in use, so that bits of a longer source
  // cannot enter the tail.
  const int32_t full = FEdgeBitCount == 0 ? FWordCount : FWordCount - 1;
  for (int32_t w = 0; w < full; ++w) FBitmap[w] = op(FBitmap[w], source.FBitmap[w]);
  if (full < FWordCount) {
    const uint32_t mask = EdgeMask();
    FBitmap[full] = (FBitmap[full] & ~mask) | (op(FBitmap[full], source.FBitmap[full]) & mask);
  }
}

void TNOXBitmap::AndBits(const TNOXBitmap& source) {
  Combine(source, [](uint32_t a, uint32_t b) { return a & b; });
}

void TNOXBitmap::OrBits(const TNOXBitmap& source) {
  Combine(source, [](uint32_t a, uint32_t b) { return a | b; });
}

void TNOXBitmap::XorBits(const TNOXBitmap& source) {
  Combine(source, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void TNOXBitmap::NotBits() {
  for (int32_t w = 0; w < FWordCount; ++w) FBitmap[w] = ~FBitmap[w];
  // The inversion turned the zero tail into ones, so it has to be cleared again.
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TNOXBitmap::ClearBits() { std::fill(FBitmap.begin(), FBitmap.end(), 0u); }

void TNOXBitmap::SetBits() {
  // Fills only the words in use; the spare capacity behind them has to stay zero for a later
  // growth of the count.
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0xFFFFFFFFu);
  if (FEdgeBitCount != 0) FBitmap[FWordCount - 1] &= EdgeMask();
}

void TNOXBitmap::Assign(const TNOXBitmap& source) {
  if (&source == this) return;
  // Setting the count first gives the vector room for the source's words before they are copied.
  SetBitCount(source.FBitCount);
  std::copy(source.FBitmap.begin(), source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

// ---- TNOXSparseBitmapNode ---------------------------------------------------------------------

namespace {
// The child (1..256) of a node at level that covers its bit v (1..the node's cover): a shift, as the
// ranges children cover are powers of two.
int32_t ChildOf(int32_t level, int64_t v) { return int32_t(((v - 1) >> (8 * (3 - level))) + 1); }
}  // namespace

// The level is clamped to 0..3: a level 3 node holds the bits themselves, and each level above it
// covers 256 times as many. The bitmap of a node has 256 bits at any level, one for each bit or
// child.
TNOXSparseBitmapNode::TNOXSparseBitmapNode(int32_t level, TNOXSparseBitmapNode* upperNode, bool minimal,
                                           bool ownsObjects)
    : FLevel(std::clamp(level, 0, 3)), FUpperNode(upperNode), FMinimal(minimal), FOwnsObjects(ownsObjects) {
  FBitmap.SetBitCount(kNodeBits);
}

// Only the stored objects need deleting by hand, and only when owned; the children go with their
// unique pointers.
TNOXSparseBitmapNode::~TNOXSparseBitmapNode() {
  if (FOwnsObjects)
    for (TNOXStoredObject* object : FObjects) delete object;
}

// The bits one child covers: 256 at level 2, 65536 at level 1 and 16777216 at level 0.
int64_t TNOXSparseBitmapNode::ChildRange() const { return int64_t(1) << (8 * (3 - FLevel)); }

const TNOXSparseBitmapNode* TNOXSparseBitmapNode::Node(int32_t c) const { return Child(c); }

// Null both for an empty slot and for a number past the slots allocated so far. Callers that
// follow a set bit of FBitmap do not test for null: a set bit must have a child behind it.
TNOXSparseBitmapNode* TNOXSparseBitmapNode::Child(int32_t c) const {
  return c >= 1 && size_t(c) <= FNodes.size() ? FNodes[c - 1].get() : nullptr;
}

// Returns the child, creating it when needed, but leaves its bit in FBitmap to the caller. Slots
// grow in steps of 32, so child 33 makes room for 64. A spare fits any slot since all children of
// a node share its level and parent.
TNOXSparseBitmapNode& TNOXSparseBitmapNode::MakeChild(int32_t c) {
  if (FNodes.size() < size_t(c)) FNodes.resize(RoundUpToMultiple(c, 32));
  // The spare serves any slot as it is, uncleared: it leans on DropChild keeping only a child that
  // holds no bit (and whose own spare, if any, holds none either).
  if (!FNodes[c - 1] && FSpare != 0) FNodes[c - 1] = std::move(FNodes[FSpare - 1]);
  FSpare = 0;
  if (!FNodes[c - 1]) FNodes[c - 1] = std::make_unique<Node_>(FLevel + 1, this, FMinimal, FOwnsObjects);
  return *FNodes[c - 1];
}

// Without FMinimal the child is emptied and kept for reuse. With it the child is freed, except
// that a node left without bits keeps one empty child as a spare, so setting and clearing a lone
// bit does not allocate each time. The bit is cleared first so that the Empty test sees the node
// without this child.
void TNOXSparseBitmapNode::DropChild(int32_t c) {
  FBitmap.ClearBit(c);
  if (Node_* child = Child(c)) {
    if (!FMinimal)
      child->ClearBits();
    else if (FBitmap.Empty() && (FSpare == 0 || FSpare == c) && child->Empty())
      FSpare = c;
    else
      FNodes[c - 1].reset();
  }
}

TNOXStoredObject* TNOXSparseBitmapNode::Object(int64_t bit) const {
  return size_t(bit) <= FObjects.size() ? FObjects[bit - 1] : nullptr;
}

// The slot is nulled whether or not the object is deleted; with freeObject false, or in a bitmap
// that does not own its objects, the object lives on.
void TNOXSparseBitmapNode::DropObject(int64_t bit, bool freeObject) {
  if (size_t(bit) > FObjects.size()) return;
  TNOXStoredObject*& slot = FObjects[bit - 1];
  if (freeObject && FOwnsObjects) delete slot;
  slot = nullptr;
}

// Called after whole words were changed at once, when objects may remain at bits that are no
// longer set.
void TNOXSparseBitmapNode::DropObjectsOfClearBits() {
  for (size_t i = 0; i < FObjects.size(); ++i)
    if (FObjects[i] && !FBitmap.BitSet(int32_t(i + 1))) DropObject(int64_t(i + 1), true);
}

// Each level looks up its child and passes down the position inside it. At level 2, bit 300 is
// child 2 and becomes bit 44 there.
bool TNOXSparseBitmapNode::BitSet(int64_t v, TNOXStoredObject** storedObject) const {
  if (IsLeaf()) {
    const bool set = FBitmap.BitSet(int32_t(v));
    if (storedObject) *storedObject = set ? Object(v) : nullptr;
    return set;
  }
  const int64_t r = ChildRange();
  const int32_t c = ChildOf(FLevel, v);
  if (!FBitmap.BitSet(c)) {
    if (storedObject) *storedObject = nullptr;
    return false;
  }
  return Child(c)->BitSet(v - (c - 1) * r, storedObject);
}

// Marks the path on the way down and returns the leaf, which the bitmap remembers for the next
// SetBit. Without withObject an object already stored at the bit stays.
TNOXSparseBitmapNode* TNOXSparseBitmapNode::SetBit(int64_t v, TNOXStoredObject* storedObject, bool withObject,
                                                   bool freeStoredObject) {
  if (IsLeaf()) {
    FBitmap.SetBit(int32_t(v));
    if (!withObject) return this;
    if (FObjects.size() < size_t(v)) FObjects.resize(RoundUpToMultiple(int32_t(v), 32), nullptr);
    TNOXStoredObject*& slot = FObjects[v - 1];
    // Storing the same pointer again must not delete it, as it would then be left dangling in the
    // slot.
    if (slot != storedObject && freeStoredObject && FOwnsObjects) delete slot;
    slot = storedObject;
    return this;
  }
  const int64_t r = ChildRange();
  const int32_t c = ChildOf(FLevel, v);
  FBitmap.SetBit(c);
  return MakeChild(c).SetBit(v - (c - 1) * r, storedObject, withObject, freeStoredObject);
}

void TNOXSparseBitmapNode::ClearBit(int64_t v, bool freeStoredObject) {
  if (IsLeaf()) {
    DropObject(v, freeStoredObject);
    FBitmap.ClearBit(int32_t(v));
    return;
  }
  const int64_t r = ChildRange();
  const int32_t c = ChildOf(FLevel, v);
  // A clear bit here means nothing below is set, so no child is created just to clear in it.
  if (!FBitmap.BitSet(c)) return;
  Node_* child = Child(c);
  child->ClearBit(v - (c - 1) * r, freeStoredObject);
  // Keeps the rule that a set bit stands for a child holding at least one bit. The test repeats at
  // each level on the way back up, so an emptied branch disappears as far as it is empty.
  if (child->Empty()) DropChild(c);
}

int64_t TNOXSparseBitmapNode::TotalBitsSet() const {
  if (IsLeaf()) return FBitmap.TotalBitsSet();
  int64_t total = 0;
  for (int32_t c = 0; FBitmap.NextBitSet(c);) total += Child(c)->TotalBitsSet();
  return total;
}

// Looks first in the child that holds v, then in each later child with a set bit from its start. V
// is relative to this node and is converted back with the child's offset; on failure it stays
// unchanged.
bool TNOXSparseBitmapNode::NextBitSet(int64_t& v, TNOXStoredObject** storedObject) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    if (!FBitmap.NextBitSet(bit)) return false;
    v = bit;
    if (storedObject) *storedObject = Object(bit);
    return true;
  }
  const int64_t r = ChildRange();
  // The start v = 256 at level 2 gives child 1 with sub 256; that child finds nothing after its
  // last bit, and the loop moves on to the next one.
  int32_t c = v == 0 ? 1 : int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  if (!FBitmap.BitSet(c)) {
    if (!FBitmap.NextBitSet(c)) return false;
    sub = 0;
  }
  for (;;) {
    int64_t found = sub;
    if (Child(c)->NextBitSet(found, storedObject)) {
      v = (c - 1) * r + found;
      return true;
    }
    if (!FBitmap.NextBitSet(c)) return false;
    sub = 0;
  }
}

// An inner bit only tells that a child is not empty, not that it is full, so set children must be
// searched while a clear one answers at once.
bool TNOXSparseBitmapNode::NextBitClear(int64_t& v) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    if (!FBitmap.NextBitClear(bit)) return false;
    v = bit;
    return true;
  }
  const int64_t r = ChildRange();
  int32_t c = v == 0 ? 1 : int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  for (; c <= kNodeBits; ++c, sub = 0) {
    // The start is the last bit of this child, so the next candidate is the first bit of the
    // following one.
    if (sub >= r) continue;
    if (!FBitmap.BitSet(c)) {  // an empty child: the very next bit is clear
      v = (c - 1) * r + sub + 1;
      return true;
    }
    int64_t found = sub;
    if (Child(c)->NextBitClear(found)) {
      v = (c - 1) * r + found;
      return true;
    }
  }
  return false;
}

bool TNOXSparseBitmapNode::PriorBitSet(int64_t& v, TNOXStoredObject** storedObject) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    if (!FBitmap.PriorBitSet(bit)) return false;
    v = bit;
    if (storedObject) *storedObject = Object(bit);
    return true;
  }
  const int64_t r = ChildRange();
  int32_t c = int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  // A start one above the node's cover falls into child 257. It is turned into the last child with
  // a start of r + 1, just above that child's last bit, so the whole child is searched.
  if (c > kNodeBits) c = kNodeBits, sub = r + 1;
  if (!FBitmap.BitSet(c)) {
    if (!FBitmap.PriorBitSet(c)) return false;
    sub = r + 1;
  }
  for (;;) {
    int64_t found = sub;
    if (Child(c)->PriorBitSet(found, storedObject)) {
      v = (c - 1) * r + found;
      return true;
    }
    if (!FBitmap.PriorBitSet(c)) return false;
    sub = r + 1;
  }
}

bool TNOXSparseBitmapNode::PriorBitClear(int64_t& v) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    if (!FBitmap.PriorBitClear(bit)) return false;
    v = bit;
    return true;
  }
  const int64_t r = ChildRange();
  int32_t c = int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  if (c > kNodeBits) c = kNodeBits, sub = r + 1;
  for (; c >= 1; --c, sub = r + 1) {
    // Nothing in this child lies below its first bit, so the search goes on from the top of the
    // previous child.
    if (sub <= 1) continue;
    if (!FBitmap.BitSet(c)) {  // an empty child: the bit just below the start is clear
      v = (c - 1) * r + sub - 1;
      return true;
    }
    int64_t found = sub;
    if (Child(c)->PriorBitClear(found)) {
      v = (c - 1) * r + found;
      return true;
    }
  }
  return false;
}

// The result tells whether the run reached the end of this node, so that the parent may continue
// it in the next child; the length is in count, which is shared by all levels. A clear child ends
// the run at once.
bool TNOXSparseBitmapNode::NextBitsSet(int64_t& v, int32_t& count, int32_t maxBits) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    FBitmap.NextBitsSet(bit, count, maxBits);
    v = bit;
    return bit == kNodeBits;
  }
  const int64_t r = ChildRange();
  int32_t c = v == 0 ? 1 : int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  if (sub >= r) ++c, sub = 0;  // the run starts in the next child
  for (; c <= kNodeBits; ++c, sub = 0) {
    if (!FBitmap.BitSet(c)) return false;
    const bool reachedEnd = Child(c)->NextBitsSet(sub, count, maxBits);
    v = (c - 1) * r + sub;
    // The run goes on only if the child was taken to its last bit and room is left under maxBits.
    if (!reachedEnd || count >= maxBits) return false;
  }
  return true;
}

bool TNOXSparseBitmapNode::PriorBitsSet(int64_t& v, int32_t& count, int32_t maxBits) const {
  if (IsLeaf()) {
    int32_t bit = int32_t(v);
    FBitmap.PriorBitsSet(bit, count, maxBits);
    v = bit;
    // After a downward run, 1 means that the first bit was taken or that the search already stood
    // there, so the run may continue in the previous child.
    return bit == 1;
  }
  const int64_t r = ChildRange();
  int32_t c = int32_t((v - 1) / r + 1);
  int64_t sub = v - (c - 1) * r;
  if (c > kNodeBits) c = kNodeBits, sub = r + 1;
  if (sub <= 1) --c, sub = r + 1;  // the run starts in the previous child
  for (; c >= 1; --c, sub = r + 1) {
    if (!FBitmap.BitSet(c)) return false;
    const bool reachedStart = Child(c)->PriorBitsSet(sub, count, maxBits);
    v = (c - 1) * r + sub;
    if (!reachedStart || count >= maxBits) return false;
  }
  return true;
}

namespace {

// The number of the child that holds bit limit (0 when limit is 0), at most 256.
int32_t LimitChild(int64_t limit, int64_t r) {
  // For limit 300 and children of 256 bits this gives child 2; ChildLimit then gives 256 for child
  // 1 and 44 for child 2.
  return limit <= 0 ? 0 : int32_t(std::min<int64_t>(kNodeBits, (limit - 1) / r + 1));
}

// The part of limit that falls into child c.
int64_t ChildLimit(int64_t limit, int64_t r, int32_t c) { return std::min(limit - (c - 1) * r, r); }

// Mask of the bits of leaf word w (0..7) that lie at or below limit.
uint32_t LeafMask(int64_t limit, int32_t w) {
  // With limit 44, word 0 keeps all 32 bits, word 1 keeps 12 and the words after it none.
  return LowBits(int32_t(std::clamp<int64_t>(limit - int64_t(w) * 32, 0, 32)));
}

}  // namespace

// Drops the children wholly above limit. The child that limit falls into is left as it is:
// AndBits, NotBits and SetBits go down into it afterwards with its ChildLimit.
void TNOXSparseBitmapNode::ClearAbove(int64_t limit) {
  if (IsLeaf()) {
    for (int32_t w = 0; w < kNodeWords; ++w) FBitmap.FBitmap[w] &= LeafMask(limit, w);
    DropObjectsOfClearBits();
    return;
  }
  const int32_t last = LimitChild(limit, ChildRange());
  // Children without a set bit are dropped too, as an emptied or spare child may still sit in a
  // slot.
  for (int32_t c = last + 1; c <= kNodeBits; ++c)
    if (FBitmap.BitSet(c) || Child(c)) DropChild(c);
}

// Both nodes must be at the same level, since words and children are paired by position; the same
// holds for OrBits. Objects of bits that get cleared are dropped by ClearAbove in the leaf.
void TNOXSparseBitmapNode::AndBits(const TNOXSparseBitmapNode& source, int64_t limit) {
  if (IsLeaf()) {
    for (int32_t w = 0; w < kNodeWords; ++w) FBitmap.FBitmap[w] &= source.FBitmap.FBitmap[w];
    ClearAbove(limit);
    return;
  }
  const int64_t r = ChildRange();
  ClearAbove(limit);
  for (int32_t c = 0; FBitmap.NextBitSet(c);) {
    if (!source.FBitmap.BitSet(c)) {
      DropChild(c);
      continue;
    }
    Node_* child = Child(c);
    child->AndBits(*source.Child(c), ChildLimit(limit, r, c));
    if (child->Empty()) DropChild(c);
  }
}

// Takes over only the bits, not the source's stored objects. Bits already set here above limit
// stay.
void TNOXSparseBitmapNode::OrBits(const TNOXSparseBitmapNode& source, int64_t limit) {
  if (IsLeaf()) {
    for (int32_t w = 0; w < kNodeWords; ++w) FBitmap.FBitmap[w] |= source.FBitmap.FBitmap[w] & LeafMask(limit, w);
    return;
  }
  const int64_t r = ChildRange();
  const int32_t last = LimitChild(limit, r);
  for (int32_t c = 0; source.FBitmap.NextBitSet(c) && c <= last;) {
    Node_& child = MakeChild(c);
    child.OrBits(*source.Child(c), ChildLimit(limit, r, c));
    // The child can remain empty when the source's bits in it all lie above limit; its bit must
    // then stay clear.
    if (child.Empty())
      DropChild(c);
    else
      FBitmap.SetBit(c);
  }
}

void TNOXSparseBitmapNode::NotBits(int64_t limit) {
  if (IsLeaf()) {
    for (int32_t w = 0; w < kNodeWords; ++w) FBitmap.FBitmap[w] = ~FBitmap.FBitmap[w];
    ClearAbove(limit);
    return;
  }
  const int64_t r = ChildRange();
  ClearAbove(limit);
  // Visits absent children as well, since an empty one becomes full. The inverse of a sparse
  // bitmap therefore allocates a leaf for each 256 bits up to limit.
  for (int32_t c = 1; c <= LimitChild(limit, r); ++c) {
    Node_& child = MakeChild(c);
    child.NotBits(ChildLimit(limit, r, c));
    if (child.Empty())
      DropChild(c);
    else
      FBitmap.SetBit(c);
  }
}

void TNOXSparseBitmapNode::SetBits(int64_t limit) {
  if (IsLeaf()) {
    FBitmap.SetBits();
    ClearAbove(limit);
    return;
  }
  const int64_t r = ChildRange();
  ClearAbove(limit);
  for (int32_t c = 1; c <= LimitChild(limit, r); ++c) {
    MakeChild(c).SetBits(ChildLimit(limit, r, c));
    FBitmap.SetBit(c);
  }
}

// Objects are deleted here when the bitmap owns them. The spare is forgotten, as a minimal node
// has just freed the child it referred to.
void TNOXSparseBitmapNode::ClearBits() {
  if (IsLeaf()) {
    for (size_t i = 0; i < FObjects.size(); ++i) DropObject(int64_t(i + 1), true);
  } else {
    for (auto& child : FNodes) {
      if (!child) continue;
      if (FMinimal)
        child.reset();
      else
        child->ClearBits();
    }
    FSpare = 0;
  }
  FBitmap.ClearBits();
}

// Meant for a fresh node of the source's level: the bitmap is copied first and then tells which
// children to create. Objects are copied as pointers, not duplicated.
void TNOXSparseBitmapNode::CopyFrom(const TNOXSparseBitmapNode& source, bool withObjects) {
  FBitmap.Assign(source.FBitmap);
  if (IsLeaf()) {
    if (withObjects) FObjects = source.FObjects;
    return;
  }
  for (int32_t c = 0; FBitmap.NextBitSet(c);) MakeChild(c).CopyFrom(*source.Child(c), withObjects);
}

// Writes this node's counts and set bits, then its children depth first. A leaf lists each set bit
// with the address of its object as a number, 0 when there is none.
void TNOXSparseBitmapNode::Dump(String& out, int32_t childNumber) const {
  auto line = [&out](StringView label, int64_t value) {
    out.append(label).append(LargeIntToStr(value)).append(u"\r\n");
  };
  line(u"Node: ", childNumber);
  line(u"Level: ", FLevel);
  line(u"Total Bits Set: ", TotalBitsSet());
  out.append(u"Bit Set:");
  if (IsLeaf()) {
    for (int32_t b = 0; FBitmap.NextBitSet(b);) {
      const auto identity = int64_t(reinterpret_cast<intptr_t>(Object(b)));
      out.append(u"\r\n\r\n").append(IntegerToStr(b)).append(u": ").append(LargeIntToStr(identity));
    }
    return;
  }
  for (int32_t c = 0; FBitmap.NextBitSet(c);) out.append(u" ").append(IntegerToStr(c));
  for (int32_t c = 0; FBitmap.NextBitSet(c);) {
    out.append(u"\r\n\r\n");
    Child(c)->Dump(out, c);
  }
}

// ---- TNOXSparseBitmap -------------------------------------------------------------------------

TNOXSparseBitmap::TNOXSparseBitmap(bool minimal, bool ownsObjects, int32_t initialLevel)
    : FRootNode(std::make_unique<TNOXSparseBitmapNode>(initialLevel, nullptr, minimal, ownsObjects)) {}

TNOXSparseBitmap::~TNOXSparseBitmap() = default;

bool TNOXSparseBitmap::Minimal() const { return FRootNode->Minimal(); }

bool TNOXSparseBitmap::OwnsObjects() const { return FRootNode->OwnsObjects(); }

namespace {

// The bits a root node covers (256 children of its range).
int64_t RootCover(const TNOXSparseBitmapNode& root) { return int64_t(1) << (8 * (4 - root.Level())); }

// Whether v lies in the range the root covers.
bool InRoot(const TNOXSparseBitmapNode& root, int64_t v) { return v >= 1 && v <= RootCover(root); }

// A forward search start: below the root's cover.
bool ForwardStart(const TNOXSparseBitmapNode& root, int32_t value, int64_t& v) {
  // A negative start counts as 0, before the first bit. A start at the cover is refused, as the
  // root has no bit after it.
  v = std::max(value, 0);
  return v < RootCover(root);
}

// A backward search start: at most one above the root's cover.
int64_t BackwardStart(const TNOXSparseBitmapNode& root, int32_t value) {
  // One above the cover is enough to search all of it, and the nodes handle exactly that position
  // as child 257.
  return std::min<int64_t>(value, RootCover(root) + 1);
}

// A 64-bit search result back in the 32-bit range, or False when it does not fit.
bool Narrow(int64_t found, int32_t& value) {
  // A level 0 root covers 2^32 bits, more than an int32 can name.
  if (found > INT32_MAX) return false;
  value = int32_t(found);
  return true;
}

}  // namespace

bool TNOXSparseBitmap::BitSet(int32_t value) const {
  return InRoot(*FRootNode, value) && FRootNode->BitSet(value, nullptr);
}

bool TNOXSparseBitmap::BitSet(int32_t value, TNOXStoredObject*& storedObject) const {
  storedObject = nullptr;
  return InRoot(*FRootNode, value) && FRootNode->BitSet(value, &storedObject);
}

void TNOXSparseBitmap::SetBit(int32_t value) {
  // Bits set in order (the rows of an index walk over a key range) mostly fall in the leaf of the
  // bit before: it is written at once, without a walk down the tree. The remembered leaf holds a
  // set bit, so every node above it has its bit set already.
  if (FLastLeaf != nullptr && value > FLastLeafBase && value <= FLastLeafBase + kNodeBits) {
    // The leaf is kept as a const pointer because const searches record it too; it belongs to this
    // bitmap's own tree.
    const_cast<TNOXSparseBitmapNode*>(FLastLeaf)->FBitmap.SetBit(int32_t(value - FLastLeafBase));
    return;
  }
  FLastLeaf = nullptr;
  // The root does not grow: a value outside its cover is ignored.
  if (!InRoot(*FRootNode, value)) return;
  FLastLeaf = FRootNode->SetBit(value, nullptr, false, false);
  // The number of bits before the leaf: 256 gives 0 and 257 gives 256.
  FLastLeafBase = (int64_t(value) - 1) & ~int64_t(kNodeBits - 1);
}

void TNOXSparseBitmap::SetBit(int32_t value, TNOXStoredObject* storedObject, bool freeStoredObject) {
  FLastLeaf = nullptr;
  if (InRoot(*FRootNode, value)) FRootNode->SetBit(value, storedObject, true, freeStoredObject);
}

void TNOXSparseBitmap::ClearBit(int32_t value, bool freeStoredObject) {
  // Clearing may free the remembered leaf or leave it empty under a cleared parent bit, where the
  // short way in SetBit would write a bit that no search from the root could reach. The set
  // operations and Assign forget it for the same reason.
  FLastLeaf = nullptr;
  if (InRoot(*FRootNode, value)) FRootNode->ClearBit(value, freeStoredObject);
}

int64_t TNOXSparseBitmap::TotalBitsSet() const { return FRootNode->TotalBitsSet(); }

bool TNOXSparseBitmap::NextBitSet(int32_t& value) const {
  if (value >= FBitCount) return false;
  // A walk over the set bits stays in one leaf for up to 256 bits: it is searched first.
  if (FLastLeaf != nullptr && value >= FLastLeafBase && value < FLastLeafBase + kNodeBits) {
    int32_t bit = int32_t(value - FLastLeafBase);
    // A bit found in the leaf is the nearest one, so if it lies past FBitCount the search is over.
    // Only when the rest of the leaf is empty does the search start again from the root.
    if (FLastLeaf->FBitmap.NextBitSet(bit)) return WithinCount(FLastLeafBase + bit, value);
  }
  TNOXStoredObject* ignored;
  if (!NextBitSet(value, ignored)) return false;
  RememberLeaf(value);
  return true;
}

// Walks down to the leaf of v, adding up the bits before each child passed. Though const, it
// changes the remembered leaf, so even a plain search alters state that SetBit uses.
void TNOXSparseBitmap::RememberLeaf(int64_t v) const {
  const TNOXSparseBitmapNode* node = FRootNode.get();
  int64_t base = 0;
  while (!node->IsLeaf()) {
    const int64_t r = node->ChildRange();
    const int32_t c = int32_t((v - base - 1) / r + 1);
    node = node->Child(c);
    if (node == nullptr) {
      FLastLeaf = nullptr;
      return;
    }
    base += (c - 1) * r;
  }
  FLastLeaf = node;
  FLastLeafBase = base;
}

bool TNOXSparseBitmap::NextBitSet(int32_t& value, TNOXStoredObject*& storedObject) const {
  storedObject = nullptr;
  int64_t v;
  if (value >= FBitCount || !ForwardStart(*FRootNode, value, v)) return false;
  if (FRootNode->NextBitSet(v, &storedObject) && WithinCount(v, value)) return true;
  // The node may have filled in the object of a bit above the count, which must not be returned
  // along with False.
  storedObject = nullptr;
  return false;
}

bool TNOXSparseBitmap::WithinCount(int64_t found, int32_t& value) const {
  // Bits above BitCount may be set (the count is the owner's); a search never answers them.
  return found <= FBitCount && Narrow(found, value);
}

bool TNOXSparseBitmap::NextBitClear(int32_t& value) const {
  int64_t v;
  if (value >= FBitCount || !ForwardStart(*FRootNode, value, v)) return false;
  return FRootNode->NextBitClear(v) && Narrow(v, value);
}

bool TNOXSparseBitmap::PriorBitSet(int32_t& value) const {
  TNOXStoredObject* ignored;
  return PriorBitSet(value, ignored);
}

bool TNOXSparseBitmap::PriorBitSet(int32_t& value, TNOXStoredObject*& storedObject) const {
  storedObject = nullptr;
  if (value <= 0) return false;
  int64_t v = BackwardStart(*FRootNode, value);
  return FRootNode->PriorBitSet(v, &storedObject) && Narrow(v, value);
}

bool TNOXSparseBitmap::PriorBitClear(int32_t& value) const {
  if (value <= 0) return false;
  int64_t v = BackwardStart(*FRootNode, value);
  return FRootNode->PriorBitClear(v) && Narrow(v, value);
}

// Answers the length of the run after value, capped by maxBits and by the bits left up to
// FBitCount, but never less than 1, even when the next bit is clear.
int32_t TNOXSparseBitmap::NextBitsSet(int32_t value, int32_t maxBits) const {
  int64_t v;
  if (value >= FBitCount || !ForwardStart(*FRootNode, value, v)) return 1;
  int32_t count = 0;
  FRootNode->NextBitsSet(v, count, int32_t(std::min<int64_t>(maxBits, FBitCount - v)));
  return std::max(count, 1);
}

int32_t TNOXSparseBitmap::PriorBitsSet(int32_t value, int32_t maxBits) const {
  // No bit lies below 1, and the smallest answer is 1 here as well.
  if (value <= 1) return 1;
  int32_t count = 0;
  int64_t v = BackwardStart(*FRootNode, value);
  FRootNode->PriorBitsSet(v, count, maxBits);
  return std::max(count, 1);
}

void TNOXSparseBitmap::AndBits(const TNOXSparseBitmap& source) {
  FLastLeaf = nullptr;
  FRootNode->AndBits(*source.FRootNode, FBitCount);
}

void TNOXSparseBitmap::OrBits(const TNOXSparseBitmap& source) {
  FLastLeaf = nullptr;
  FRootNode->OrBits(*source.FRootNode, FBitCount);
}

void TNOXSparseBitmap::NotBits() {
  FLastLeaf = nullptr;
  FRootNode->NotBits(FBitCount);
}

void TNOXSparseBitmap::SetBits() {
  FLastLeaf = nullptr;
  FRootNode->SetBits(FBitCount);
}

void TNOXSparseBitmap::ClearBits() {
  FLastLeaf = nullptr;
  FRootNode->ClearBits();
}

void TNOXSparseBitmap::Assign(const TNOXSparseBitmap& source) {
  if (&source == this) return;
  FLastLeaf = nullptr;
  // The new root takes the source's level, so that nodes pair up in CopyFrom, but keeps this
  // bitmap's own Minimal and OwnsObjects. The old tree goes with the assignment, together with the
  // objects it owns.
  FRootNode = std::make_unique<TNOXSparseBitmapNode>(source.FRootNode->Level(), nullptr, Minimal(), OwnsObjects());
  FBitCount = source.FBitCount;
  // Object pointers are left out when both bitmaps own theirs, as each would delete the same
  // objects.
  FRootNode->CopyFrom(*source.FRootNode, !(OwnsObjects() && source.OwnsObjects()));
}

String TNOXSparseBitmap::Dump() const {
  String out;
  FRootNode->Dump(out, 1);
  return out;
}

}  // namespace nox
