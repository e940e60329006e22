// The index navigator: searches and walks one index B-tree of a table in key order, and inserts and
// deletes its entries with splits, new roots, merges and root collapse.
//
// Tree shape: a one-page tree is a page of type 3; otherwise an internal root (type 0) over
// internal pages (type 1) over leaves (type 2), all leaves at one depth and chained in key order.
// Every entry of an internal page is a copy of its child's first entry (key values and, for a
// non-unique index, RowID) with the child's page number.
//
// Between operations the navigator holds no cache page, only a private copy of the leaf of its
// current entry; each operation selects its index in the shared manager first and releases every
// page it took when it ends, also when an exception passes.
//
// Subclasses may limit the walk to a key range and to entries matching a restricting key through
// the six range and restriction hooks; this navigator has neither. Searches, First, Last, Next and
// Prior stop at the range's ends and at the first entry past the restricting key.
#pragma once

#include <memory>
#include <vector>

#include "noxindexfile.h"
#include "noxindexkey.h"
#include "noxnavigate.h"

namespace nox {

// One level of a path through the tree: a held page and a key cursor on it.
class TNOXIndexLevel {
public:
  TNOXIndexLevel(int32_t CharacterSetToUse, TNOXIndex* Index) : FKey(CharacterSetToUse, Index) {}

  TNOXIndexPage* Page() const { return FPage; }
  TNOXIndexKey& Key() { return FKey; }
  // Binds the cursor to the page and puts it on the first entry; nullptr only forgets the page.
  void SetPage(TNOXIndexPage* Value);

private:
  TNOXIndexPage* FPage = nullptr;
  TNOXIndexKey FKey;
};

// A work level made on first use: most navigators (a cursor of a point query, a filter's probe)
// never step to a neighbour page, split, merge or grow a root, and each level costs a key's
// allocations when it is made. Making it may fail (no memory): callers make it before they take a
// page for it or change the tree, so that a failure leaves no page held and nothing half done.
class TNOXLazyIndexLevel {
public:
  TNOXLazyIndexLevel(int32_t CharacterSetToUse, TNOXIndex* Index) : FCharacterSet(CharacterSetToUse), FIndex(Index) {}

  // The level, made now if it was not yet.
  TNOXIndexLevel& Made();
  // The level if it was made, else nullptr.
  TNOXIndexLevel* IfMade() const { return FLevel.get(); }

private:
  int32_t FCharacterSet;
  TNOXIndex* FIndex;
  std::unique_ptr<TNOXIndexLevel> FLevel;
};

// The memory of a navigator's private leaf: a block of the index's buffer stream size, taken from
// a few blocks freed earlier on this thread and given back to the freeing thread's blocks (a
// prepared point query makes and frees two navigators a run). Not pooled in the index manager: a
// navigator may outlive its table's file managers. Every byte of a block is initialised: zero in a
// new block, a former leaf's in a kept one. A leaf reads only the bytes it was given after it was
// made empty (Initialize, then copies of a page's used bytes), so a kept block is not zeroed again.
class TNOXLeafMemory {
public:
  // Raises bad_alloc when no block can be had.
  explicit TNOXLeafMemory(int32_t Size);
  ~TNOXLeafMemory();
  TNOXLeafMemory(const TNOXLeafMemory&) = delete;
  TNOXLeafMemory& operator=(const TNOXLeafMemory&) = delete;

  uint8_t* Memory() const { return FMemory; }
  // Exchanges the blocks of two leaves of one size; False, nothing exchanged, for different sizes.
  bool Exchange(TNOXLeafMemory& Other);

private:
  int32_t FSize;
  uint8_t* FMemory;
};

class TNOXIndexNavigator : public TNOXNavigator {
public:
  TNOXIndexNavigator(TNOXIndexManager* Owner, int32_t Number);
  ~TNOXIndexNavigator() override;

  TNOXIndexManager* IndexManager() const { return FIndexManager; }
  int32_t IndexNumber() const { return FIndexNumber; }
  // The index's new position after an index before it left the list; the index stays the same.
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  // The current entry (on the private leaf copy).
  const TNOXIndexKey& Key() const { return FKey; }

  // The index's ExternalKeys.
  int32_t GetRowCount() override;
  // False when the current entry lies outside the range or does not match the restricting key;
  // StopSearch when no entry further in Direction can qualify.
  bool IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) override;
  // Empties the private leaf.
  void Initialize() override;
  // The row number of the current entry, 0 without one.
  int32_t GetRowNumber() override;
  // Consecutive row numbers from the current entry in Direction, 1 without a direction.
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // Stands on the first entry not below SearchValues (the last entry when all are below); 0 for a
  // match, -1 or 1 otherwise. Values below the range do First and answer -1, above it Last and 1.
  int32_t Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                 bool& FoundChanges) override;
  // Stands on the entry of the key values and RowID, or the first after them.
  int32_t GotoKey(const TNOXKeyValues& NewKeyValues, bool& FoundChanges);
  // Row numbers have no place in index order: False.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // Stands on the NewSequenceNumber-th entry in index order (from 1).
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  // The first (last) qualifying entry of the index or of the range in effect; False without one.
  bool First(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;
  // First without a descent, for a caller that knows Source's entry is the first qualifying one (in
  // the range, the restricting key and the filters): stands there unchecked (Source's private leaf
  // taken over; Source then stands on no entry). False, with nothing done, when Source navigates
  // another index, stands on no entry or its leaf was copied before the file's last change.
  bool FirstFrom(TNOXIndexNavigator& Source, bool& FoundChanges);
  // One entry further (back); False, staying on the entry, at the end of the index, of the range
  // or of the entries matching the restricting key.
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  // Next (Prior) within the private leaf, for a navigator that sets no range or restricting key and
  // keeps the base IsValidPosition (every entry then qualifies): one entry further (back) on the
  // leaf, as Next (Prior) would, without the checks that cannot fail there. False, with nothing
  // done, at the leaf's end, where Next (Prior) moves on to the neighbour leaf.
  bool StepWithinLeaf(bool Forward);
  // Recomputes BoF (CheckBoF) and EoF (CheckEoF) of a repositioned navigator by probing its
  // neighbours; an empty index or an entry outside the range sets both.
  void CheckBoundaries(bool CheckBoF, bool CheckEoF, bool& FoundChanges);
  // The estimated position (from 0) in index order of the first entry not below SearchValues.
  int32_t GetRowCountEstimate(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                              bool& FoundChanges);
  // The estimated position (from 0) of the first entry above SearchValues.
  int32_t GetNextRowCountEstimate(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                  bool& FoundChanges);
  // True when the entry of the key values (and RowID) exists with ExistingNumber.
  bool Verify(const TNOXKeyValues& ExistingValues, int32_t ExistingNumber);

  // ---- range and restricting key (none here) ----
  // Whether a key range limits the navigator.
  virtual bool GetRangeInEffect() { return false; }
  // The range's first and last key values, possibly partial; nullptr or no values: unbounded.
  virtual const TNOXKeyValues* GetRangeStartValues() { return nullptr; }
  virtual const TNOXKeyValues* GetRangeEndValues() { return nullptr; }
  // -1 when Key (key or search values; nullptr: no key) lies below the range, 1 above it, 0 inside
  // or without a range.
  virtual int32_t CompareToRange(const TNOXValues* /*Key*/) { return 0; }
  // Whether only entries matching a restricting key qualify.
  virtual bool GetRestrictedKeyInEffect() { return false; }
  // 0 when Key matches the restricting values or without a restriction, else -1 below and 1 above.
  virtual int32_t CompareToRestrictedKey(const TNOXKeyValues* /*Key*/) { return 0; }

  // Adds the entry of NewValues (with RowID) for row NewNumber; a duplicate raises 601. After
  // PrepareInsert of the same NewValues object with nothing changed in the file since, it inserts
  // on the held path without descending again.
  void Insert(const TNOXKeyValues& NewValues, int32_t NewNumber);
  // For an index whose keys carry no RowID: True when an entry with the key values of NewValues
  // exists. Otherwise the path down to where the entry would go (only the last leaf when the key
  // goes past the last key of the last leaf this navigator inserted into) stays held for the next Insert
  // of NewValues, until that Insert, any other operation of this navigator or DropPreparedInsert;
  // meanwhile the file is not flushed (a held page is never written).
  bool PrepareInsert(const TNOXKeyValues& NewValues);
  // Releases a path PrepareInsert held, or a leaf AppendFollowing kept.
  void DropPreparedInsert();
  // Adds the entry of NewValues (with RowID) for row NewNumber when it follows, in key order, the
  // entry this navigator's last Insert appended past every key of the index (SameKey: with key
  // values equal to it, and a greater RowID) and the file is unchanged since: onto the last leaf
  // with neither a descent nor a compare. Answers false, having changed nothing, otherwise.
  // KeepLeaf: the leaf stays held for the next AppendFollowing, until any other operation of this
  // navigator or DropPreparedInsert (meanwhile the file is not flushed, as after PrepareInsert).
  bool AppendFollowing(const TNOXKeyValues& NewValues, int32_t NewNumber, bool SameKey, bool KeepLeaf = false);
  // Selects the index only: an update is a Delete and an Insert.
  void Update(const TNOXKeyValues& ExistingValues, int32_t ExistingNumber);
  // Removes the entry of ExistingValues (with RowID); a missing entry raises 601 (a text index
  // ignores it).
  void Delete(const TNOXKeyValues& ExistingValues, int32_t ExistingNumber);

private:
  // Releases every page of the path when an operation ends, also when an exception passes.
  class TPathGuard {
  public:
    explicit TPathGuard(TNOXIndexNavigator* Navigator) : FNavigator(Navigator) {}
    ~TPathGuard() {
      if (FNavigator != nullptr) FNavigator->ReleaseLevels();
    }
    TPathGuard(const TPathGuard&) = delete;
    TPathGuard& operator=(const TPathGuard&) = delete;
    // The path stays held after the operation.
    void Keep() { FNavigator = nullptr; }

  private:
    TNOXIndexNavigator* FNavigator;
  };

  // What moving to a neighbouring leaf found.
  enum class TNeighbour { Moved, End, Beyond };

  // Makes this navigator's index the manager's active one; a prepared path goes first.
  void Select() {
    if (FPreparedValues != nullptr || FAppendLeafHeld) DropPreparedInsert();
    FIndexManager->SetIndexNumber(FIndexNumber);
  }
  TNOXIndexLevel& Level(int32_t Depth) { return *FLevels[size_t(Depth)]; }
  TNOXIndexLevel& Current() { return Level(FLevel); }
  // The current entry, nullptr on an empty private leaf.
  const TNOXIndexKey* CurrentKey() const { return FPage.KeyCount() == 0 ? nullptr : &FKey; }
  // Puts the root on level 0; False on a change.
  bool PutRoot(bool& FoundChanges, bool Plain);
  // Puts the child of the current entry on the next level; False on a change.
  bool Descend(bool& FoundChanges, bool Plain);
  // A page linked from another page, checked before use; nullptr on a change.
  TNOXIndexPage* GetLinkedPage(int32_t Number, bool& FoundChanges, bool Plain);
  void ReleaseLevels();
  void ReleaseLevel(TNOXIndexLevel& Level);
  // The private leaf becomes a copy of Page with the cursor where Key stands.
  void CopyPosition(const TNOXIndexPage& Page, const TNOXIndexKey& Key);
  // The private leaves change places (CopyPosition where their blocks differ in size): this
  // navigator stands where Source stood, and Source's leaf is emptied.
  void TakeLeaf(TNOXIndexNavigator& Source);
  bool EmptyIndex();
  // Values below the range do First and answer -1, above it Last and 1; inside 0 (nothing moves).
  int32_t PlaceOutsideRange(const TNOXValues& Values, bool& FoundChanges);
  // Whether a partial search compares prefixes under a locale, whose order may differ from the
  // order of whole values: the leaf is then searched key by key.
  bool UseSequentialSearch(const TNOXValues& SearchValues, int32_t PartialLength) const;
  // Searches from the root to a leaf (ToNext: for the first entry above the values) and answers
  // the leaf's result, 1 on a change; the path stays held.
  int32_t SearchDown(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool ToNext,
                     bool& FoundChanges);
  // The estimated position of the entry SearchDown reaches.
  int32_t EstimatePosition(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                           bool ToNext, bool& FoundChanges);
  // Descends to the first or last entry of the index, or of the range in effect.
  bool DescendToEdge(bool ToFirst, bool& FoundChanges);
  // After a leaf search that ended below every entry of the leaf: the first entry of the next leaf.
  bool StepToNextLeaf(bool& FoundChanges);
  // Whether Key lies past the range or the restricting key when walking forward (else backward).
  bool Beyond(const TNOXKeyValues& Key, bool Forward);
  // Next (Forward) or Prior.
  bool Step(bool Forward, bool& FoundChanges);
  // Moves the private leaf to its neighbour through Next or Prior unless the neighbour's nearest
  // entry lies beyond the range or the restricting key.
  TNeighbour MoveToNeighbour(bool Forward, bool& FoundChanges);
  // The forward walk of a private result table's index larger than its cache (the read-back of an
  // ordered result), which no range or restricting key limits: the private leaf becomes page Number
  // taken from a scan's run past the cache (ScanImage), its first entry current. False, with
  // nothing done, for any other walk or where the cache must give the page (FoundChanges: another
  // process changed the file; a page that is no leaf or is damaged, which the cache's path refuses,
  // the private leaf being its former page again, on its last entry).
  bool TakeScannedLeaf(int32_t Number, bool& FoundChanges);
  // Descends with SearchKey to the leaf and answers the leaf's result (LastKeyFirst: an insert's
  // descent, see SearchKey).
  int32_t DescendToKey(const TNOXKeyValues& Values, bool& FoundChanges, bool Plain, bool LastKeyFirst = false);
  // Splits overflowing pages and replaces separators from the current level up.
  void FixPath();
  void SplitCurrent();
  // Removes the underfull page of the current level where the tree allows; False to stop.
  bool ShrinkCurrent();
  // The leaf chain around Page skips it.
  void Unlink(TNOXIndexPage& Page);
  [[noreturn]] void MissingKeyError();

  TNOXIndexManager* FIndexManager;
  int32_t FIndexNumber;
  TNOXIndex* FIndex;
  // Declared before the page that lies in it.
  TNOXLeafMemory FLeafMemory;
  // The private leaf and the cursor on it.
  TNOXIndexPage FPage;
  TNOXIndexKey FKey;
  // The file's ChangeCount when the private leaf was last copied from a page.
  uint64_t FLeafChangeCount = 0;
  std::unique_ptr<TNOXIndexKey> FReadAheadKey;
  std::vector<std::unique_ptr<TNOXIndexLevel>> FLevels;
  int32_t FLevel = 0;
  TNOXLazyIndexLevel FNavigateLevel;
  TNOXLazyIndexLevel FRootLevel;
  TNOXLazyIndexLevel FSplitLevel;
  TNOXLazyIndexLevel FMergeLevel;
  // Whether PrepareInsert holds only the last leaf: the key goes past every key of the index, or
  // (FPreparedAppendRow) a non-unique key equal to the last one goes past its last row.
  bool PrepareAppend(const TNOXKeyValues& NewValues, bool& FoundChanges);
  // Appends to the last leaf PrepareAppend held; a leaf that overflows is split through its path.
  void AppendToLastLeaf(const TNOXKeyValues& NewValues, int32_t NewNumber);
  // Remembers Leaf, just inserted into, as the index's last leaf when it is that and did not overflow.
  void RememberLastLeaf(const TNOXIndexPage& Leaf);
  // Deletes the entry of ExistingValues from the leaf LeafNumber the last delete changed, held on
  // level 0, where that needs no other page (see Delete); False to descend instead.
  bool DeleteInLeaf(int32_t LeafNumber, const TNOXKeyValues& ExistingValues);
  // Remembers Leaf, just deleted from, for the next delete when it is a leaf below the root.
  void RememberDeleteLeaf(const TNOXIndexPage& Leaf);

  // The key values PrepareInsert left a held path for, and the file's ChangeCount then.
  const TNOXKeyValues* FPreparedValues = nullptr;
  uint64_t FPreparedChangeCount = 0;
  // The held path is the last leaf alone (PrepareAppend).
  bool FPreparedAppend = false;
  // The held append adds a row to the last key instead of a key.
  bool FPreparedAppendRow = false;
  // The last leaf of the index after this navigator's last insert (0: none known), with the root
  // and the file's ChangeCount then: keys arriving in ascending order go past its last key, found
  // without a descent while the count shows no change of the file since.
  int32_t FLastLeafNumber = 0;
  int32_t FLastLeafRoot = 0;
  uint64_t FLastLeafChangeCount = 0;
  // The last insert appended its entry past every key of the index (AppendToLastLeaf).
  bool FLastInsertAppended = false;
  // The leaf this navigator's last delete changed (0: none known), with the root and the file's
  // ChangeCount then: the rows of a set DELETE lie in key order, and their keys are looked for
  // there first, without a descent, while the count shows no change of the file since.
  int32_t FDeleteLeafNumber = 0;
  int32_t FDeleteLeafRoot = 0;
  uint64_t FDeleteLeafChangeCount = 0;
  // AppendFollowing kept the last leaf held on level 0 (KeepLeaf).
  bool FAppendLeafHeld = false;
};

}  // namespace nox
