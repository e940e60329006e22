// The index navigator: the descent path, searches, First and Last, and the row-count estimates.
// Walking the leaf chain and the range checks are in noxindexnav_walk.cpp.
#include "noxindexnav.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "noxcollation.h"
#include "noxindexes.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {

// Makes index Number the manager's active one (as Select does) and returns it.
TNOXIndex* SelectedIndex(TNOXIndexManager* Manager, int32_t Number) {
  Manager->SetIndexNumber(Number);
  return Manager->ActiveIndex();
}

// The leaf blocks this thread freed, kept for its next navigators. Trivially destructible, so that
// it stays usable while the thread's other objects are destroyed; the closer below frees it.
struct TLeafBlocks {
  static constexpr int32_t Capacity = 4;
  int32_t Count = 0;
  bool Closed = false;
  uint8_t* Blocks[Capacity] = {};
  int32_t Sizes[Capacity] = {};
};

thread_local TLeafBlocks LeafBlocks;

// Frees the thread's kept blocks when the thread ends; a block given back after that is freed.
struct TLeafBlocksCloser {
  ~TLeafBlocksCloser() {
    for (int32_t i = 0; i < LeafBlocks.Count; ++i) std::free(LeafBlocks.Blocks[i]);
    LeafBlocks.Count = 0;
    LeafBlocks.Closed = true;
  }
  // Registers the closer for this thread (its first use).
  void Arm() {}
};

thread_local TLeafBlocksCloser LeafBlocksCloser;

// Empties a navigator's private leaf and puts its cursor on the first slot. A kept block still
// holds a former leaf's bytes: the header and the first entry's slot, which the cursor of an empty
// leaf stands on, are zeroed so that they read as no entry (NULL key, row 0), as in a new block.
void EmptyLeaf(TNOXIndexPage& Page, TNOXIndexKey& Key) {
  Page.Initialize();
  std::fill_n(Page.Memory(), Page.HeaderSize() + Page.KeyStreamSize(), uint8_t(0));
  Key.SetIndexPage(&Page);
  Key.First();
}

}  // namespace

TNOXLeafMemory::TNOXLeafMemory(int32_t Size) : FSize(Size), FMemory(nullptr) {
  TLeafBlocks& Kept = LeafBlocks;
  for (int32_t i = Kept.Count - 1; i >= 0; --i) {
    if (Kept.Sizes[i] != Size) continue;
    FMemory = Kept.Blocks[i];
    --Kept.Count;
    Kept.Blocks[i] = Kept.Blocks[Kept.Count];
    Kept.Sizes[i] = Kept.Sizes[Kept.Count];
    return;
  }
  FMemory = static_cast<uint8_t*>(std::calloc(1, size_t(Size)));
  if (FMemory == nullptr) throw std::bad_alloc();
}

TNOXLeafMemory::~TNOXLeafMemory() {
  TLeafBlocks& Kept = LeafBlocks;
  if (Kept.Closed || Kept.Count == TLeafBlocks::Capacity) {
    std::free(FMemory);
    return;
  }
  LeafBlocksCloser.Arm();
  Kept.Blocks[Kept.Count] = FMemory;
  Kept.Sizes[Kept.Count] = FSize;
  ++Kept.Count;
}

bool TNOXLeafMemory::Exchange(TNOXLeafMemory& Other) {
  if (Other.FSize != FSize) return false;
  std::swap(FMemory, Other.FMemory);
  return true;
}

void TNOXIndexLevel::SetPage(TNOXIndexPage* Value) {
  FPage = Value;
  if (Value == nullptr) return;
  FKey.SetIndexPage(Value);
  FKey.First();
}

TNOXIndexLevel& TNOXLazyIndexLevel::Made() {
  if (!FLevel) FLevel = std::make_unique<TNOXIndexLevel>(FCharacterSet, FIndex);
  return *FLevel;
}

TNOXIndexNavigator::TNOXIndexNavigator(TNOXIndexManager* Owner, int32_t Number)
    : FIndexManager(Owner),
      FIndexNumber(Number),
      FIndex(SelectedIndex(Owner, Number)),
      FLeafMemory(Owner->BufferStreamSize()),
      FPage(Owner, FLeafMemory.Memory()),
      FKey(Owner->CharacterSet(), FIndex),
      FNavigateLevel(Owner->CharacterSet(), FIndex),
      FRootLevel(Owner->CharacterSet(), FIndex),
      FSplitLevel(Owner->CharacterSet(), FIndex),
      FMergeLevel(Owner->CharacterSet(), FIndex) {
  EmptyLeaf(FPage, FKey);
  // Room for the path of most trees: a descent then grows no vector.
  FLevels.reserve(4);
  FLevels.push_back(std::make_unique<TNOXIndexLevel>(Owner->CharacterSet(), FIndex));
}

TNOXIndexNavigator::~TNOXIndexNavigator() {
  if (FPreparedValues != nullptr || FAppendLeafHeld) ReleaseLevels();
}

// ---- path -----------------------------------------------------------------------------------------

void TNOXIndexNavigator::ReleaseLevel(TNOXIndexLevel& Level) {
  if (Level.Page() == nullptr) return;
  FIndexManager->PutPage(Level.Page());
  Level.SetPage(nullptr);
}

void TNOXIndexNavigator::ReleaseLevels() {
  // Held pages are always put back: a page the cache dropped while it was held (a change by
  // another process) stays valid until this last release frees it.
  for (auto It = FLevels.rbegin(); It != FLevels.rend(); ++It) ReleaseLevel(**It);
  for (const TNOXLazyIndexLevel* Work : {&FNavigateLevel, &FRootLevel, &FSplitLevel, &FMergeLevel})
    if (TNOXIndexLevel* Level = Work->IfMade()) ReleaseLevel(*Level);
  FLevel = 0;
}

TNOXIndexPage* TNOXIndexNavigator::GetLinkedPage(int32_t Number, bool& FoundChanges, bool Plain) {
  // Links come from the file and are used as page numbers: only pages the file holds are read.
  if (Number < 1 || Number > FIndexManager->LastNumber())
    FIndexManager->IndexCorruptError(FormatMsg(u"Invalid %s pointer (%s)", {u"index page", IntegerToStr(Number)}));
  if (Plain) return FIndexManager->GetPage(Number);
  return FIndexManager->GetPage(Number, FoundChanges);
}

bool TNOXIndexNavigator::PutRoot(bool& FoundChanges, bool Plain) {
  FLevel = 0;
  TNOXIndexPage* Root = GetLinkedPage(FIndexManager->RootNumber(), FoundChanges, Plain);
  if (Root == nullptr) return false;
  Level(0).SetPage(Root);
  const bool RootType = Root->PageType() == ptRoot || Root->PageType() == ptRootExternal;
  if (!RootType || Root->KeyCount() == 0)
    FIndexManager->IndexCorruptError(FormatMsg(u"Invalid root %s pointer (%s)", {u"index page", IntegerToStr(Root->Number())}));
  return true;
}

bool TNOXIndexNavigator::Descend(bool& FoundChanges, bool Plain) {
  if (FLevel + 1 >= MaxIndexTreeDepth) FIndexManager->IndexCorruptError(u"The index tree is too deep");
  // The level is made before the child is taken: a failure to make it leaves no page held.
  if (FLevel + 1 >= int32_t(FLevels.size()))
    FLevels.push_back(std::make_unique<TNOXIndexLevel>(FKey.CharacterSet(), FIndex));
  TNOXIndexPage* Child = GetLinkedPage(Current().Key().Number(), FoundChanges, Plain);
  if (Child == nullptr) return false;
  ++FLevel;
  Current().SetPage(Child);
  // Below an internal page lie internal pages or leaves, never roots or empty pages.
  if ((Child->PageType() != ptInternal && Child->PageType() != ptExternal) || Child->KeyCount() == 0)
    FIndexManager->IndexCorruptError(
        FormatMsg(u"Invalid %s %s key page pointer (%s)", {u"index page", IntegerToStr(Child->Number()), u"child"}));
  return true;
}

void TNOXIndexNavigator::CopyPosition(const TNOXIndexPage& Page, const TNOXIndexKey& Key) {
  FPage.AssignPage(Page);
  FLeafChangeCount = FIndexManager->ChangeCount();
  FKey.SetIndexPage(&FPage);
  FKey.MoveToKey(Key);
}

void TNOXIndexNavigator::TakeLeaf(TNOXIndexNavigator& Source) {
  // A block made before an index with a larger entry was created differs in size: copied.
  if (!FLeafMemory.Exchange(Source.FLeafMemory)) {
    CopyPosition(Source.FPage, Source.FKey);
    return;
  }
  FPage.TakeImage(Source.FPage);
  FLeafChangeCount = Source.FLeafChangeCount;
  FKey.SetIndexPage(&FPage);
  FKey.MoveToKey(Source.FKey);
  EmptyLeaf(Source.FPage, Source.FKey);
}

bool TNOXIndexNavigator::EmptyIndex() {
  if (FIndexManager->RootNumber() != 0) return false;
  Initialize();
  SetBoF(true);
  SetEoF(true);
  return true;
}

// ---- navigator ------------------------------------------------------------------------------------

int32_t TNOXIndexNavigator::GetRowCount() {
  Select();
  return FIndexManager->ExternalKeys();
}

void TNOXIndexNavigator::Initialize() { EmptyLeaf(FPage, FKey); }

int32_t TNOXIndexNavigator::GetRowNumber() { return FPage.KeyCount() == 0 ? 0 : FKey.Number(); }

int32_t TNOXIndexNavigator::GetReadAhead(int32_t, int32_t Direction, int32_t MaxReadAhead) {
  if (FPage.KeyCount() == 0 || Direction == dirNone) return 1;
  if (!FReadAheadKey) {
    FReadAheadKey = std::make_unique<TNOXIndexKey>(FKey.CharacterSet(), FIndex);
    FReadAheadKey->SetIndexPage(&FPage);
  }
  FReadAheadKey->MoveToKey(FKey);
  return FPage.GetReadAhead(*FReadAheadKey, Direction, MaxReadAhead);
}

bool TNOXIndexNavigator::StepToNextLeaf(bool& FoundChanges) {
  TNOXIndexLevel& Leaf = Current();
  const int32_t NextNumber = Leaf.Page()->NextNumber();
  if (NextNumber == 0) return true;
  TNOXIndexPage* Next = GetLinkedPage(NextNumber, FoundChanges, false);
  if (Next == nullptr) return false;
  ReleaseLevel(Leaf);
  Leaf.SetPage(Next);
  if (Next->KeyCount() == 0) FIndexManager->IndexCorruptError(FormatMsg(u"The %s is empty", {u"index page"}));
  return true;
}

int32_t TNOXIndexNavigator::PlaceOutsideRange(const TNOXValues& Values, bool& FoundChanges) {
  const int32_t Side = CompareToRange(&Values);
  if (Side < 0) First(FoundChanges);
  else if (Side > 0) Last(FoundChanges);
  return Side;
}

bool TNOXIndexNavigator::UseSequentialSearch(const TNOXValues& SearchValues, int32_t PartialLength) const {
  const int32_t Count = SearchValues.Count();
  if (PartialLength <= 0 || Count == 0 || Count > FIndex->IndexColumns().Count()) return false;
  uint32_t Locale = uint32_t(FIndex->IndexColumns().GetIndexColumn(Count - 1)->Collation());
  ClearCollationFlags(Locale);
  return Locale != 0;
}

int32_t TNOXIndexNavigator::SearchDown(const TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                       bool ToNext, bool& FoundChanges) {
  // A whole key of a unique index is found by value; anything else searches for the first entry
  // not below (or above) the values, every level comparing only PartialLength characters of the
  // last: the keys a prefix matches lie together, and where its column is descending the longest
  // of them come first, which a whole compare of the prefix would place it after. Under a locale
  // the first characters of texts need not keep their texts' order, so above the leaves an
  // ascending column compares the prefix whole: every text the prefix begins sorts at or after it.
  // Ignoring case, keys that differ only in case all match: the search must find the first of them.
  const bool Exact = FIndex->UniqueKeys() && SearchValues.Count() >= FIndex->IndexColumns().Count() &&
                     PartialLength == 0 && !CaseInsensitive;
  const bool Sequential = !Exact && UseSequentialSearch(SearchValues, PartialLength);
  const bool WholeAboveLeaves =
      Sequential && !FIndex->IndexColumns().GetIndexColumn(SearchValues.Count() - 1)->Descending();
  if (!PutRoot(FoundChanges, false)) return 1;
  for (;;) {
    TNOXIndexLevel& L = Current();
    TNOXIndexPage& Page = *L.Page();
    const bool Leaf = Page.IsLeaf();
    int32_t Result = 0;
    if (Exact) {
      Result = ToNext ? Page.SearchNext(SearchValues, CaseInsensitive, L.Key())
                      : Page.Search(SearchValues, CaseInsensitive, L.Key());
    } else {
      const bool LeafSequential = Leaf && Sequential;
      const int32_t Partial = Leaf || !WholeAboveLeaves ? PartialLength : 0;
      Result = ToNext ? Page.SearchNextPartial(SearchValues, Partial, CaseInsensitive, L.Key(), LeafSequential)
                      : Page.SearchPartial(SearchValues, Partial, CaseInsensitive, L.Key(), LeafSequential);
    }
    if (Leaf) return Result;
    if (!Descend(FoundChanges, false)) return 1;
  }
}

int32_t TNOXIndexNavigator::Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return 1;
  if (const int32_t Side = PlaceOutsideRange(SearchValues, FoundChanges)) return Side;
  TPathGuard Guard(this);
  int32_t Result = SearchDown(SearchValues, PartialLength, CaseInsensitive, false, FoundChanges);
  if (FoundChanges) return Result;
  if (Result < 0 && Current().Page()->NextNumber() != 0) {
    if (!StepToNextLeaf(FoundChanges)) return 1;
    Result = Current().Key().Compare(SearchValues, PartialLength, CaseInsensitive);
  }
  CopyPosition(*Current().Page(), Current().Key());
  SetBoF(false);
  SetEoF(false);
  ReleaseLevels();
  ValidatePosition(dirNone, FoundChanges);
  if (FoundChanges) return Result;
  return FPage.KeyCount() == 0 ? 1 : FKey.Compare(SearchValues, PartialLength, CaseInsensitive);
}

int32_t TNOXIndexNavigator::DescendToKey(const TNOXKeyValues& Values, bool& FoundChanges, bool Plain,
                                         bool LastKeyFirst) {
  if (!PutRoot(FoundChanges, Plain)) return 1;
  for (;;) {
    TNOXIndexLevel& L = Current();
    const int32_t Result = L.Page()->SearchKey(Values, L.Key(), LastKeyFirst);
    if (L.Page()->IsLeaf()) return Result;
    if (!Descend(FoundChanges, Plain)) return 1;
  }
}

int32_t TNOXIndexNavigator::GotoKey(const TNOXKeyValues& NewKeyValues, bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return 1;
  if (const int32_t Side = PlaceOutsideRange(NewKeyValues, FoundChanges)) return Side;
  TPathGuard Guard(this);
  const int32_t Result = DescendToKey(NewKeyValues, FoundChanges, false);
  if (FoundChanges) return Result;
  CopyPosition(*Current().Page(), Current().Key());
  SetBoF(false);
  SetEoF(false);
  ReleaseLevels();
  ValidatePosition(dirNone, FoundChanges);
  if (FoundChanges || FPage.KeyCount() == 0) return 1;
  return FKey.Compare(NewKeyValues, 0, false);
}

bool TNOXIndexNavigator::GotoNumber(int32_t, int32_t, bool& FoundChanges) {
  FoundChanges = false;
  return false;
}

void TNOXIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  Select();
  if (EmptyIndex()) {
    FoundChanges = false;
    return;
  }
  bool Changed = false;
  do {
    const int32_t Count = FIndexManager->ExternalKeys();
    if (NewSequenceNumber > Count) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > Count / 2) {
      Last(FoundChanges);
      if (!FoundChanges && !BoF()) {
        SetEoF(false);
        for (int32_t i = Count - NewSequenceNumber; i > 0 && !FoundChanges && !BoF(); --i) Prior(FoundChanges);
      }
    } else {
      First(FoundChanges);
      if (!FoundChanges && !EoF()) {
        SetBoF(false);
        for (int64_t i = int64_t(NewSequenceNumber) - 1; i > 0 && !FoundChanges && !EoF(); --i) Next(FoundChanges);
      }
    }
    Changed = FoundChanges;
  } while (Changed && !EmptyIndex());
}

bool TNOXIndexNavigator::DescendToEdge(bool ToFirst, bool& FoundChanges) {
  const TNOXKeyValues* Bound = nullptr;
  if (GetRangeInEffect()) Bound = ToFirst ? GetRangeStartValues() : GetRangeEndValues();
  // A bound without values limits nothing (it would compare below every key).
  if (Bound != nullptr && Bound->Count() == 0) Bound = nullptr;
  if (!PutRoot(FoundChanges, false)) return false;
  for (;;) {
    TNOXIndexLevel& L = Current();
    TNOXIndexPage& Page = *L.Page();
    int32_t Result = 0;
    if (Bound != nullptr)
      Result = ToFirst ? Page.SearchRangeStartKey(*Bound, L.Key()) : Page.SearchRangeEndKey(*Bound, L.Key());
    else if (!ToFirst)
      L.Key().Last();
    // Every entry of the leaf lies below the range's start: it begins in the next leaf.
    if (Page.IsLeaf()) return !ToFirst || Result >= 0 || StepToNextLeaf(FoundChanges);
    if (!Descend(FoundChanges, false)) return false;
  }
}

bool TNOXIndexNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return false;
  {
    TPathGuard Guard(this);
    if (!DescendToEdge(true, FoundChanges)) return false;
    CopyPosition(*Current().Page(), Current().Key());
  }
  SetBoF(true);
  SetEoF(false);
  ValidatePosition(dirForward, FoundChanges);
  return !FoundChanges && !EoF();
}

bool TNOXIndexNavigator::FirstFrom(TNOXIndexNavigator& Source, bool& FoundChanges) {
  FoundChanges = false;
  if (Source.FIndexManager != FIndexManager || Source.FIndex != FIndex || Source.FPage.KeyCount() == 0 ||
      Source.FLeafChangeCount != FIndexManager->ChangeCount())
    return false;
  Select();
  if (&Source != this) TakeLeaf(Source);
  // What First's position check would leave on a qualifying entry.
  SetBoF(true);
  SetEoF(false);
  return true;
}

bool TNOXIndexNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return false;
  {
    TPathGuard Guard(this);
    if (!DescendToEdge(false, FoundChanges)) return false;
    CopyPosition(*Current().Page(), Current().Key());
  }
  SetBoF(false);
  SetEoF(true);
  ValidatePosition(dirBackward, FoundChanges);
  return !FoundChanges && !BoF();
}

bool TNOXIndexNavigator::Verify(const TNOXKeyValues& ExistingValues, int32_t ExistingNumber) {
  Select();
  if (FIndexManager->RootNumber() == 0) return false;
  TPathGuard Guard(this);
  bool FoundChanges = false;
  if (DescendToKey(ExistingValues, FoundChanges, true) != 0) return false;
  return Current().Key().Number() == ExistingNumber;
}

// ---- estimates ----------------------------------------------------------------------------------

int32_t TNOXIndexNavigator::EstimatePosition(const TNOXValues& SearchValues, int32_t PartialLength,
                                             bool CaseInsensitive, bool ToNext, bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (FIndexManager->RootNumber() == 0) return 0;
  TPathGuard Guard(this);
  const int32_t Result = SearchDown(SearchValues, PartialLength, CaseInsensitive, ToNext, FoundChanges);
  if (Level(0).Page() == nullptr) return 0;
  // Each entry before the path's entry at a level stands for a subtree of the next level's
  // average page; the position is exact when every page of a level holds its average.
  const int64_t Internal = std::max(FIndexManager->AverageInternalKeys(), 0);
  const int64_t External = std::max(FIndexManager->AverageExternalKeys(), 0);
  int64_t Position = 0;
  for (int32_t Depth = 0; Depth <= FLevel; ++Depth) {
    TNOXIndexLevel& L = Level(Depth);
    const int64_t Average = L.Page()->IsLeaf() ? External : Internal;
    Position = std::min<int64_t>(Position * Average + L.Page()->GetEntryPosition(L.Key()), INT32_MAX);
  }
  // A leaf search that ended on an entry before the searched position (the last of its leaf)
  // answers the position after it.
  if (!FoundChanges && (Result < 0 || (ToNext && Result == 0))) Position = std::min<int64_t>(Position + 1, INT32_MAX);
  return int32_t(Position);
}

int32_t TNOXIndexNavigator::GetRowCountEstimate(const TNOXValues& SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive, bool& FoundChanges) {
  return EstimatePosition(SearchValues, PartialLength, CaseInsensitive, false, FoundChanges);
}

int32_t TNOXIndexNavigator::GetNextRowCountEstimate(const TNOXValues& SearchValues, int32_t PartialLength,
                                                    bool CaseInsensitive, bool& FoundChanges) {
  return EstimatePosition(SearchValues, PartialLength, CaseInsensitive, true, FoundChanges);
}

}  // namespace nox
