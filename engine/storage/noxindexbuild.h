// Builds the tree of an empty non-unique index bottom-up from entries handed in key order: each
// level's page is filled in memory, its key entries and row entries apart, and written into the
// cache once the next entry no longer fits, the entry that overflowed starting the level's next
// page; each page's first entry goes up as its separator in the level above, whose pages fill the
// same way; at the end the top level's only page becomes the root.
//
// The tree is one that inserts in key order would leave, with the same page layout, links,
// separators (a page's first entry, RowID included; equal separator keys one key with several
// row entries) and header counters. Leaves fill as appends past the last key fill them (a leaf
// takes entries while its used bytes stay within the page size; a row of a key that does not fit
// starts the next leaf with a copy of the key); internal pages fill the same way instead of being
// split in halves. Nothing of the tree is reachable before Finish sets the root and the counters:
// a build abandoned for a failure of its caller leaves the index holding the entries added so
// far, one that failed itself leaves the index empty.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxindexfile.h"

namespace nox {

class TNOXIndexKey;
class TNOXKeyValues;

class TNOXIndexBulkBuilder {
public:
  // Whether index IndexNumber of Manager can be built here: not unique, not a text index, no
  // entries yet, and a page holds at least three whole entries.
  static bool Applies(TNOXIndexManager& Manager, int32_t IndexNumber);
  // For index IndexNumber of Manager, which Applies.
  TNOXIndexBulkBuilder(TNOXIndexManager& Manager, int32_t IndexNumber, int32_t CharacterSet);
  // Touches no page: the owner ends a build with Finish or Abandon while the index file is open.
  ~TNOXIndexBulkBuilder() = default;
  TNOXIndexBulkBuilder(const TNOXIndexBulkBuilder&) = delete;
  TNOXIndexBulkBuilder& operator=(const TNOXIndexBulkBuilder&) = delete;

  // Adds the entry of the key whose slot bytes are KeyImage (the index's KeySize bytes; nullptr:
  // the key's values equal those of the entry added last) with RowID for row Number. The entry
  // sorts after every entry added before it.
  void Add(const uint8_t* KeyImage, int32_t RowID, int32_t Number);
  // Add of Key's values and RowID (SameKey: the values equal those of the entry added last).
  void Add(const TNOXKeyValues& Key, int32_t Number, bool SameKey);
  // Writes the pages still open and makes the tree the index's (after an Add that failed: leaves
  // the index empty, as Abandon does).
  void Finish();
  // After a failure: Finish where the failure came from outside the builder (the index then holds
  // the entries added), else the index is left empty (the pages taken stay unused).
  void Abandon() noexcept;

private:
  // One level of the tree being built: the page being filled and what its level above needs.
  struct TLevel {
    std::vector<uint8_t> Keys;  // the page's key entries (slot, row count), room for a page
    std::vector<uint8_t> Rows;  // its row entries (RowID, number), room for a page
    int32_t KeyCount = 0;
    int32_t RowCount = 0;
    int32_t Number = 0;  // the page being filled, 0 before the level's first entry
    int32_t Prior = 0;   // the page written before it on this level
    int32_t Pages = 0;   // pages begun on this level
    // The last key of the page written last, which a row continuing it copies to the next page.
    std::vector<uint8_t> Carried;
    // The first entry of the level's first page, its separator once a second page begins.
    std::vector<uint8_t> FirstKey;
    int32_t FirstRowID = 0;
  };

  // Adds an entry to level Depth (KeyImage nullptr: the key added last there again).
  void AddEntry(size_t Depth, const uint8_t* KeyImage, int32_t RowID, int32_t Number);
  // The level's first page, taken.
  void StartLevel(TLevel& Level, bool Leaf);
  // Writes the level's full page and takes the next one.
  void StartNextPage(TLevel& Level, bool Leaf);
  // The slot of the key added last to the level, nullptr before any.
  const uint8_t* LastKey(const TLevel& Level) const;
  // Gives the entry's separator to the level above once the level has two pages.
  void AddSeparator(size_t Depth, const uint8_t* KeyImage, int32_t RowID, int32_t Number);
  // A new page of Type taken for the tree; answers its number.
  int32_t TakePage(uint8_t Type);
  // Writes level Depth's page as a page of Type with Next as its next leaf, and counts it.
  void WritePage(TLevel& Level, uint8_t Type, int32_t Next);
  // Writes each level's open page, the top level's as the root.
  void WriteOpenPages();
  // Sets the header's counters to those of the pages written.
  void StoreCounters();

  TNOXIndexManager& FManager;
  int32_t FIndexNumber;
  int32_t FPageSize;
  int32_t FKeySize;
  int32_t FKeyStreamSize;
  std::vector<TLevel> FLevels;
  // What the pages written hold, for the header's counters.
  TNOXIndexHeader FCounted;
  bool FFinished = false;
  // A failure passed through the builder: its levels may not make a tree.
  bool FBroken = false;
  // A page outside the cache whose first key slot encodes one key at a time (Add of key values).
  std::unique_ptr<TNOXIndexPage> FScratchPage;
  std::unique_ptr<TNOXIndexKey> FScratchKey;
};

}  // namespace nox
