// Bit sets with 1-based bit numbers.
//
// TNOXBitmap is a dense, fixed-size set kept in 32-bit words: bit n is bit (n - 1) mod 32 (0 = least
// significant) of word (n - 1) div 32. TNOXSparseBitmap covers the positive 32-bit range as a tree of
// 256-way nodes (a level-0 root, leaves at level 3) and can keep one object per set bit.
//
// Stream records (little-endian 32-bit integers):
//   TNOXBitmap            Int32 BitCount, Int32 WordCount (= ceil(BitCount / 32)), WordCount x UInt32 words
//   TNOXSparseBitmapNode  Int32 Level, the node's TNOXBitmap record (BitCount 256, WordCount 8, 32 bytes),
//                         then for an inner node the record of each child whose bit is set, in ascending
//                         child order (so 44 bytes followed by the children)
//   TNOXSparseBitmap      Int32 BitCount, then the root node record; stored objects are not saved
#pragma once

#include <memory>
#include <vector>

#include "noxdefs.h"

namespace nox {

class TNOXStream;

// Base of the objects a sparse bitmap can keep with its bits (and free, when it owns them).
class TNOXStoredObject {
public:
  virtual ~TNOXStoredObject() = default;
};

class TNOXBitmap {
public:
  TNOXBitmap() = default;

  int32_t BitCount() const { return FBitCount; }
  // Resizes to n bits; bits above n are cleared, bits gained are clear.
  void SetBitCount(int32_t n);
  // Words in use (ceil(BitCount / 32)).
  int32_t WordCount() const { return FWordCount; }
  // Words allocated: WordCount rounded up to a multiple of 8.
  int32_t Capacity() const { return FCapacity; }

  // Bit value (1..BitCount; the caller keeps to that range).
  bool BitSet(int32_t value) const;
  void SetBit(int32_t value);
  void ClearBit(int32_t value);
  int32_t TotalBitsSet() const;
  // True when no bit is set.
  bool Empty() const;

  // The lowest set bit above value (start with 0); value is left unchanged when there is none.
  bool NextBitSet(int32_t& value) const;
  // The lowest clear bit above value, never beyond BitCount.
  bool NextBitClear(int32_t& value) const;
  // The highest set bit below value (start with BitCount + 1).
  bool PriorBitSet(int32_t& value) const;
  // The highest clear bit below value.
  bool PriorBitClear(int32_t& value) const;
  // Counts the run of set bits after value (value + 1, value + 2, ...) into count, at most maxBits;
  // value becomes the last bit counted. True when at least one bit was counted.
  bool NextBitsSet(int32_t& value, int32_t& count, int32_t maxBits) const;
  // The same downwards from value - 1.
  bool PriorBitsSet(int32_t& value, int32_t& count, int32_t maxBits) const;

  // Combine source's bits 1..BitCount into these (source has at least this bitmap's BitCount).
  void AndBits(const TNOXBitmap& source);
  void OrBits(const TNOXBitmap& source);
  void XorBits(const TNOXBitmap& source);
  // Inverts bits 1..BitCount.
  void NotBits();
  void ClearBits();
  // Sets bits 1..BitCount.
  void SetBits();
  // Takes source's BitCount and bits.
  void Assign(const TNOXBitmap& source);

  // Writes the record of the header comment.
  void Save(TNOXStream& stream) const;
  // Reads a record written by Save; a record that does not fit the stream or contradicts itself raises.
  void Load(TNOXStream& stream);

private:
  friend class TNOXSparseBitmapNode;
  uint32_t EdgeMask() const;
  template <typename Op>
  void Combine(const TNOXBitmap& source, Op op);

  std::vector<uint32_t> FBitmap;
  int32_t FWordCount = 0;
  int32_t FCapacity = 0;
  int32_t FBitCount = 0;
  int32_t FAllocatedBitCount = 0;
  int32_t FEdgeBitCount = 0;
};

class TNOXSparseBitmapNode;

class TNOXSparseBitmap {
public:
  // A root node at initialLevel (0 covers every positive 32-bit bit number). minimal frees nodes that
  // become empty; ownsObjects frees stored objects with their bits.
  TNOXSparseBitmap(bool minimal, bool ownsObjects, int32_t initialLevel);
  ~TNOXSparseBitmap();
  TNOXSparseBitmap(const TNOXSparseBitmap&) = delete;
  TNOXSparseBitmap& operator=(const TNOXSparseBitmap&) = delete;

  // The highest bit number of interest, set by the owner.
  int32_t BitCount() const { return FBitCount; }
  void SetBitCount(int32_t value) { FBitCount = value; }
  bool Minimal() const;
  bool OwnsObjects() const;
  const TNOXSparseBitmapNode& RootNode() const { return *FRootNode; }

  bool BitSet(int32_t value) const;
  // The same, giving the object stored with the bit (nullptr when the bit is clear or holds none).
  bool BitSet(int32_t value, TNOXStoredObject*& storedObject) const;
  // Sets the bit, creating nodes on the way.
  void SetBit(int32_t value);
  // Sets the bit and stores storedObject with it; the object the bit held before is freed first when
  // freeStoredObject is set and the bitmap owns its objects.
  void SetBit(int32_t value, TNOXStoredObject* storedObject, bool freeStoredObject);
  // Clears the bit and drops its object (freed when freeStoredObject is set and the bitmap owns it).
  void ClearBit(int32_t value, bool freeStoredObject);
  int64_t TotalBitsSet() const;

  // The lowest set bit above value and at most BitCount; False at once when value >= BitCount.
  bool NextBitSet(int32_t& value) const;
  bool NextBitSet(int32_t& value, TNOXStoredObject*& storedObject) const;
  // The lowest clear bit above value, which may lie above BitCount; False at once when value >= BitCount.
  bool NextBitClear(int32_t& value) const;
  // The highest set bit below value; False at once when value <= 0.
  bool PriorBitSet(int32_t& value) const;
  bool PriorBitSet(int32_t& value, TNOXStoredObject*& storedObject) const;
  // The highest clear bit below value; False at once when value <= 0.
  bool PriorBitClear(int32_t& value) const;
  // Length (at most maxBits) of the run of set bits after value; 1 when there is no such run.
  int32_t NextBitsSet(int32_t value, int32_t maxBits) const;
  // The same downwards from value - 1.
  int32_t PriorBitsSet(int32_t value, int32_t maxBits) const;

  // Set operations over bits 1..BitCount; AND, NOT and SetBits leave the bits above BitCount clear,
  // OR leaves them as they were.
  void AndBits(const TNOXSparseBitmap& source);
  void OrBits(const TNOXSparseBitmap& source);
  void NotBits();
  void SetBits();
  // Clears every bit, freeing owned objects.
  void ClearBits();
  // Takes source's BitCount and a copy of its tree. Stored objects are copied as references, except
  // when both bitmaps own their objects: then only the bits are copied, so nothing is freed twice.
  void Assign(const TNOXSparseBitmap& source);

  // Writes the record of the header comment (without the stored objects).
  void Save(TNOXStream& stream) const;
  // Clears the bitmap, then reads a record written by Save; a damaged record raises.
  void Load(TNOXStream& stream);
  // A debugging text of the tree.
  String Dump() const;

private:
  // A forward search's found bit as value: False (value unchanged) when it lies above BitCount.
  bool WithinCount(int64_t found, int32_t& value) const;
  // Remembers the leaf that holds bit v (none when there is no such leaf).
  void RememberLeaf(int64_t v) const;

  int32_t FBitCount = 0;
  std::unique_ptr<TNOXSparseBitmapNode> FRootNode;
  // The leaf the last forward search ended in and the bit number before its first bit: a walk over
  // consecutive set bits searches there first. Every change of the tree forgets it, so it never
  // outlives a freed node. The bitmap is therefore not safe for searches from two threads at once.
  mutable const TNOXSparseBitmapNode* FLastLeaf = nullptr;
  mutable int64_t FLastLeafBase = 0;
};

// One node of a sparse bitmap: a leaf (level 3) holds 256 bits and their objects; an inner node holds
// one bit per child, set while that child holds a set bit.
class TNOXSparseBitmapNode {
public:
  TNOXSparseBitmapNode(int32_t level, TNOXSparseBitmapNode* upperNode, bool minimal, bool ownsObjects);
  ~TNOXSparseBitmapNode();
  TNOXSparseBitmapNode(const TNOXSparseBitmapNode&) = delete;
  TNOXSparseBitmapNode& operator=(const TNOXSparseBitmapNode&) = delete;

  int32_t Level() const { return FLevel; }
  const TNOXBitmap& Bitmap() const { return FBitmap; }
  TNOXSparseBitmapNode* UpperNode() const { return FUpperNode; }
  bool Minimal() const { return FMinimal; }
  bool OwnsObjects() const { return FOwnsObjects; }
  // The child c (1..256) when allocated, else nullptr.
  const TNOXSparseBitmapNode* Node(int32_t c) const;
  // Allocated child slots.
  int32_t NumNodes() const { return static_cast<int32_t>(FNodes.size()); }

private:
  friend class TNOXSparseBitmap;
  using Node_ = TNOXSparseBitmapNode;

  bool IsLeaf() const { return FLevel >= 3; }
  // Bits one child covers; 1 in a leaf.
  int64_t ChildRange() const;
  bool Empty() const { return FBitmap.Empty(); }
  TNOXSparseBitmapNode* Child(int32_t c) const;
  // Child c, allocated (or the spare taken) when missing; it holds no bit unless its bit is set.
  TNOXSparseBitmapNode& MakeChild(int32_t c);
  // Frees (minimal) or clears child c and clears its bit. A minimal node left empty keeps the
  // child as its spare when it holds no bit (one dropped with bits, as an AND drops it, is freed),
  // which its next MakeChild takes instead of a new node: a bitmap that gains and loses one bit
  // again and again (a lock set) makes and frees no node each time.
  void DropChild(int32_t c);
  TNOXStoredObject* Object(int64_t bit) const;
  // Frees (when owned) and forgets the objects of clear bits.
  void DropObjectsOfClearBits();
  void DropObject(int64_t bit, bool freeObject);

  bool BitSet(int64_t v, TNOXStoredObject** storedObject) const;
  // Sets bit v (with its object when withObject), creating nodes on the way; gives the leaf that holds it.
  Node_* SetBit(int64_t v, TNOXStoredObject* storedObject, bool withObject, bool freeStoredObject);
  void ClearBit(int64_t v, bool freeStoredObject);
  int64_t TotalBitsSet() const;
  bool NextBitSet(int64_t& v, TNOXStoredObject** storedObject) const;
  bool NextBitClear(int64_t& v) const;
  bool PriorBitSet(int64_t& v, TNOXStoredObject** storedObject) const;
  bool PriorBitClear(int64_t& v) const;
  // Continues a run count after v; returns True when the run reached the end of this node.
  bool NextBitsSet(int64_t& v, int32_t& count, int32_t maxBits) const;
  bool PriorBitsSet(int64_t& v, int32_t& count, int32_t maxBits) const;
  // The set operations on the first limit bits of this node; bits above limit end up clear.
  void AndBits(const TNOXSparseBitmapNode& source, int64_t limit);
  void OrBits(const TNOXSparseBitmapNode& source, int64_t limit);
  void NotBits(int64_t limit);
  void SetBits(int64_t limit);
  void ClearBits();
  void ClearAbove(int64_t limit);
  void CopyFrom(const TNOXSparseBitmapNode& source, bool withObjects);
  void Save(TNOXStream& stream) const;
  void Load(TNOXStream& stream);
  void Dump(String& out, int32_t childNumber) const;

  int32_t FLevel;
  TNOXBitmap FBitmap;
  TNOXSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TNOXSparseBitmapNode>> FNodes;  // slot c - 1 holds child c
  std::vector<TNOXStoredObject*> FObjects;                    // leaf: slot b - 1 holds bit b's object
  int32_t FSpare = 0;  // minimal, while no bit is set: the slot of the emptied child kept (0: none)
};

}  // namespace nox
