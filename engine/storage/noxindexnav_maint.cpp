// Index tree maintenance: inserting and deleting entries with splits, new roots, merges of
// underfull leaves, root collapse and the upkeep of separators.
#include <utility>

#include "noxindexes.h"
#include "noxindexnav.h"
#include "noxstring.h"

namespace nox {

void TNOXIndexNavigator::Insert(const TNOXKeyValues& NewValues, int32_t NewNumber) {
  // Made before anything changes: a split must not fail halfway for want of its levels.
  FSplitLevel.Made();
  FRootLevel.Made();
  // The path PrepareInsert held serves only the same values with nothing changed in the file: a
  // page split, another index's change or a cache dropped for another process's change moves the
  // count, and the path is released and walked again.
  const bool Prepared = FPreparedValues == &NewValues && FPreparedChangeCount == FIndexManager->ChangeCount();
  if (Prepared) FPreparedValues = nullptr;
  Select();
  FIndexManager->NoteChange();
  FLastLeafNumber = 0;
  FLastInsertAppended = false;
  TPathGuard Guard(this);
  if (Prepared && FPreparedAppend) {
    AppendToLastLeaf(NewValues, NewNumber);
    return;
  }
  if (!Prepared) {
    FLevel = 0;
    if (FIndexManager->RootNumber() == 0) {
      TNOXIndexPage* Root = FIndexManager->GetNextFreePage(ptRootExternal);
      Level(0).SetPage(Root);
      FIndexManager->SetRootNumber(Root->Number());
      Root->InsertKey(NewValues, NewNumber, Level(0).Key());
      return;
    }
    bool FoundChanges = false;
    PutRoot(FoundChanges, true);
    while (!Current().Page()->IsLeaf()) {
      Current().Page()->SearchKey(NewValues, Current().Key(), true);
      Descend(FoundChanges, true);
    }
  }
  Current().Page()->InsertKey(NewValues, NewNumber, Current().Key());
  TNOXIndexPage& Leaf = *Current().Page();
  FixPath();
  RememberLastLeaf(Leaf);
}

void TNOXIndexNavigator::AppendToLastLeaf(const TNOXKeyValues& NewValues, int32_t NewNumber) {
  // Made before anything changes, as the levels of a split are.
  TNOXIndexLevel& Held = FNavigateLevel.Made();
  TNOXIndexPage& Leaf = *Current().Page();
  if (FPreparedAppendRow)
    Leaf.AppendRow(NewValues, NewNumber, Current().Key());
  else
    Leaf.AppendKey(NewValues, NewNumber, Current().Key());
  if (Leaf.Overflowed()) {
    // The split needs the path from the root, found again by the new key the leaf now holds; the
    // leaf stays held meanwhile, so that it is never written overflowing.
    Held.SetPage(&Leaf);
    Level(0).SetPage(nullptr);
    bool FoundChanges = false;
    DescendToKey(NewValues, FoundChanges, true, true);
    ReleaseLevel(Held);
    FixPath();
  }
  RememberLastLeaf(Leaf);
  FLastInsertAppended = true;
}

bool TNOXIndexNavigator::AppendFollowing(const TNOXKeyValues& NewValues, int32_t NewNumber, bool SameKey,
                                         bool KeepLeaf) {
  if (!FLastInsertAppended || FPreparedValues != nullptr) return false;
  // Made before anything changes, as Insert makes them.
  FSplitLevel.Made();
  FRootLevel.Made();
  FIndexManager->SetIndexNumber(FIndexNumber);
  const bool LastLeafKnown = FLastLeafNumber != 0 && FLastLeafRoot == FIndexManager->RootNumber() &&
                             FLastLeafChangeCount == FIndexManager->ChangeCount();
  TNOXIndexPage* Leaf = nullptr;
  const bool Held = FAppendLeafHeld && LastLeafKnown;
  if (Held) {
    // The leaf the last append kept: nothing changed in the file since, so it is still the last.
    FAppendLeafHeld = false;
    Leaf = Level(0).Page();
  } else {
    Select();
    if (!LastLeafKnown) return false;
  }
  TPathGuard Guard(this);
  if (Leaf == nullptr) {
    bool FoundChanges = false;
    Leaf = GetLinkedPage(FLastLeafNumber, FoundChanges, false);
    if (Leaf == nullptr) return false;
    FLevel = 0;
    Level(0).SetPage(Leaf);
    // The leaf still ends with the entry the last insert appended (the count shows no change since).
    if (FoundChanges || !Leaf->IsLeaf() || Leaf->NextNumber() != 0 || Leaf->KeyCount() == 0) return false;
  }
  if (SameKey && Leaf->Unique()) return false;
  if (Held && SameKey && Leaf->RowFits()) {
    // A row of the key that ends the held leaf: its entry goes at the page's end, no cursor moved.
    FIndexManager->NoteChange();
    Leaf->AppendLastKeyRow(NewValues.GetRowID(), NewNumber);
    FLastLeafChangeCount = FIndexManager->ChangeCount();
    FLastInsertAppended = true;
    if (KeepLeaf) {
      Guard.Keep();
      FAppendLeafHeld = true;
    }
    return true;
  }
  FIndexManager->NoteChange();
  FLastLeafNumber = 0;
  FLastInsertAppended = false;
  FPreparedAppendRow = SameKey;
  AppendToLastLeaf(NewValues, NewNumber);
  // Kept while it is still the last leaf (not split) for the next append.
  if (KeepLeaf && FLastLeafNumber == Leaf->Number() && FLevel == 0 && Level(0).Page() == Leaf) {
    Guard.Keep();
    FAppendLeafHeld = true;
  }
  return true;
}

void TNOXIndexNavigator::RememberLastLeaf(const TNOXIndexPage& Leaf) {
  // A split may have moved the new key to another page: the next insert descends and remembers.
  if (!Leaf.IsLeaf() || Leaf.NextNumber() != 0 || Leaf.Overflowed()) return;
  FLastLeafNumber = Leaf.Number();
  FLastLeafRoot = FIndexManager->RootNumber();
  FLastLeafChangeCount = FIndexManager->ChangeCount();
}

bool TNOXIndexNavigator::PrepareInsert(const TNOXKeyValues& NewValues) {
  // A change by another process found on the way drops the caches: the descent runs again.
  for (;;) {
    Select();
    if (FIndexManager->RootNumber() == 0) return false;
    TPathGuard Guard(this);
    bool FoundChanges = false;
    const bool Append = PrepareAppend(NewValues, FoundChanges);
    const int32_t Result = Append || FoundChanges ? 1 : DescendToKey(NewValues, FoundChanges, false, true);
    if (FoundChanges) continue;
    if (Result == 0) return true;
    Guard.Keep();
    FPreparedValues = &NewValues;
    FPreparedAppend = Append;
    FPreparedChangeCount = FIndexManager->ChangeCount();
    return false;
  }
}

bool TNOXIndexNavigator::PrepareAppend(const TNOXKeyValues& NewValues, bool& FoundChanges) {
  if (FLastLeafNumber == 0 || FLastLeafRoot != FIndexManager->RootNumber() ||
      FLastLeafChangeCount != FIndexManager->ChangeCount())
    return false;
  TNOXIndexPage* Leaf = GetLinkedPage(FLastLeafNumber, FoundChanges, false);
  if (Leaf == nullptr) return false;
  FLevel = 0;
  TNOXIndexLevel& Last = Level(0);
  Last.SetPage(Leaf);
  // Still the last leaf, and the key lies past its last key: past every key of the index.
  if (Leaf->IsLeaf() && Leaf->NextNumber() == 0 && Leaf->KeyCount() > 0) {
    TNOXIndexKey& LastKey = Last.Key();
    LastKey.MoveTo(Leaf->KeyCount() - 1);
    const int32_t Result = LastKey.Compare(NewValues, 0, false);
    FPreparedAppendRow = false;
    if (Result < 0) return true;
    if (Result == 0 && !Leaf->Unique()) {
      // Rows of one key lie in RowID order: a RowID past the last row's goes after it.
      LastKey.LastRow();
      FPreparedAppendRow = LastKey.GetRowID() < NewValues.GetRowID();
      if (FPreparedAppendRow) return true;
    }
  }
  ReleaseLevel(Last);
  return false;
}

void TNOXIndexNavigator::DropPreparedInsert() {
  if (FPreparedValues == nullptr && !FAppendLeafHeld) return;
  FPreparedValues = nullptr;
  FAppendLeafHeld = false;
  ReleaseLevels();
}

void TNOXIndexNavigator::Update(const TNOXKeyValues&, int32_t) { Select(); }

void TNOXIndexNavigator::MissingKeyError() {
  FIndexManager->IndexCorruptError(FormatMsg(u"The index %s is missing a required key", {FIndex->GetName()}));
}

void TNOXIndexNavigator::Delete(const TNOXKeyValues& ExistingValues, int32_t) {
  // Made before anything changes: a merge or root collapse must not fail halfway for want of them.
  FMergeLevel.Made();
  FRootLevel.Made();
  Select();
  const bool DeleteLeafKnown = FDeleteLeafNumber != 0 && FDeleteLeafRoot == FIndexManager->RootNumber() &&
                               FDeleteLeafChangeCount == FIndexManager->ChangeCount();
  const int32_t DeleteLeaf = std::exchange(FDeleteLeafNumber, 0);
  FIndexManager->NoteChange();
  const bool TextIndex = FIndex->IndexType() == itText;
  if (FIndexManager->RootNumber() == 0) {
    if (TextIndex) return;
    MissingKeyError();
  }
  TPathGuard Guard(this);
  if (DeleteLeafKnown && !TextIndex) {
    if (DeleteInLeaf(DeleteLeaf, ExistingValues)) return;
    ReleaseLevels();
  }
  bool FoundChanges = false;
  if (DescendToKey(ExistingValues, FoundChanges, true) != 0) {
    if (TextIndex) return;
    MissingKeyError();
  }
  TNOXIndexPage& Leaf = *Current().Page();
  Leaf.DeleteKey(Current().Key());
  const bool Underflowed = Leaf.Underflowed();
  while (Current().Page()->Underflowed() && ShrinkCurrent()) {
  }
  FixPath();
  // A leaf that kept enough entries stays where it is (no merge): the next delete of a key near
  // this one looks there first.
  if (!Underflowed && !TextIndex) RememberDeleteLeaf(Leaf);
}

bool TNOXIndexNavigator::DeleteInLeaf(int32_t LeafNumber, const TNOXKeyValues& ExistingValues) {
  bool FoundChanges = false;
  TNOXIndexPage* Leaf = GetLinkedPage(LeafNumber, FoundChanges, true);
  FLevel = 0;
  TNOXIndexLevel& L = Level(0);
  L.SetPage(Leaf);
  // Only a leaf below the root that keeps enough entries (no merge), and not its first entry (the
  // separator its parent holds): the other pages of the tree stay as a descent would leave them.
  if (Leaf->PageType() != ptExternal || Leaf->RowCount() <= Leaf->MinKeyCount()) return false;
  if (Leaf->SearchKey(ExistingValues, L.Key(), false) != 0 || L.Key().KeyIndex() == 0) return false;
  Leaf->DeleteKey(L.Key());
  RememberDeleteLeaf(*Leaf);
  return true;
}

void TNOXIndexNavigator::RememberDeleteLeaf(const TNOXIndexPage& Leaf) {
  if (Leaf.PageType() != ptExternal) return;
  FDeleteLeafNumber = Leaf.Number();
  FDeleteLeafRoot = FIndexManager->RootNumber();
  FDeleteLeafChangeCount = FIndexManager->ChangeCount();
}

// ---- shrinking ------------------------------------------------------------------------------------

void TNOXIndexNavigator::Unlink(TNOXIndexPage& Page) {
  bool FoundChanges = false;
  if (Page.PriorNumber() != 0) {
    TNOXIndexPage* Prior = GetLinkedPage(Page.PriorNumber(), FoundChanges, true);
    Prior->SetNextNumber(Page.NextNumber());
    FIndexManager->PutPage(Prior);
  }
  if (Page.NextNumber() != 0) {
    TNOXIndexPage* Next = GetLinkedPage(Page.NextNumber(), FoundChanges, true);
    Next->SetPriorNumber(Page.PriorNumber());
    FIndexManager->PutPage(Next);
  }
}

bool TNOXIndexNavigator::ShrinkCurrent() {
  TNOXIndexPage& Page = *Current().Page();
  bool FoundChanges = false;
  switch (Page.PageType()) {
    case ptRootExternal:
      if (Page.KeyCount() > 0) return false;
      FIndexManager->SetNextFreePage(&Page);
      FIndexManager->SetRootNumber(0);
      return false;
    case ptRoot: {
      if (Page.KeyCount() == 0) {
        FIndexManager->SetNextFreePage(&Page);
        FIndexManager->SetRootNumber(0);
        return false;
      }
      if (Page.RowCount() != 1) return false;
      // The only child becomes the root.
      TNOXIndexLevel& NewRoot = FRootLevel.Made();
      Current().Key().First();
      TNOXIndexPage* Child = GetLinkedPage(Current().Key().Number(), FoundChanges, true);
      NewRoot.SetPage(Child);
      FIndexManager->SetNextFreePage(&Page);
      if (Child->IsLeaf()) {
        Child->SetPageType(ptRootExternal);
      } else {
        Child->SetPageType(ptRoot);
        FIndexManager->DecInternalPages();
        FIndexManager->SetInternalKeys(FIndexManager->InternalKeys() - Child->RowCount());
      }
      Child->SetNextNumber(0);
      Child->SetPriorNumber(0);
      FIndexManager->SetRootNumber(Child->Number());
      return false;
    }
    default: break;
  }
  if (Page.KeyCount() > 0) {
    // Only leaves have a left neighbour to merge into.
    if (Page.PriorNumber() == 0) return false;
    TNOXIndexLevel& Merge = FMergeLevel.Made();
    TNOXIndexPage* Prior = GetLinkedPage(Page.PriorNumber(), FoundChanges, true);
    Merge.SetPage(Prior);
    if (!Prior->IsLeaf() || Prior->KeyCount() == 0)
      FIndexManager->IndexCorruptError(FormatMsg(u"Invalid prior %s %s pointer (%s)",
                                                 {u"index page", IntegerToStr(Page.Number()), IntegerToStr(Prior->Number())}));
    if (!Prior->CanMerge(Page)) {
      FIndexManager->PutPage(Prior);
      Merge.SetPage(nullptr);
      return false;
    }
    int32_t Adjust = 0;
    if (!Page.Unique()) {
      TNOXIndexKey& PriorKey = Merge.Key();
      TNOXIndexKey& FirstKey = Current().Key();
      PriorKey.Last();
      FirstKey.First();
      if (PriorKey.Compare(FirstKey, 0, false) == 0) {
        PriorKey.IncRowCount(FirstKey.RowCount());
        Adjust = 1;
      }
    }
    Page.Merge(*Prior, Adjust);
  }
  Unlink(Page);
  FIndexManager->SetNextFreePage(&Page);
  --FLevel;
  Current().Page()->DeleteKey(Current().Key());
  if (TNOXIndexLevel& Merge = FMergeLevel.Made(); Merge.Page() != nullptr) {
    FIndexManager->PutPage(Merge.Page());
    Merge.SetPage(nullptr);
  }
  return true;
}

// ---- growing and separators -----------------------------------------------------------------------

void TNOXIndexNavigator::FixPath() {
  for (;;) {
    TNOXIndexLevel& L = Current();
    if (L.Page()->Overflowed()) {
      const bool NewRoot = L.Page()->PageType() == ptRoot || L.Page()->PageType() == ptRootExternal;
      SplitCurrent();
      if (NewRoot) return;
      --FLevel;
      continue;
    }
    const bool OnFirst = L.Key().KeyIndex() == 0 && L.Key().RowIndex() == 0;
    if (FLevel == 0 || !OnFirst || L.Page()->KeyCount() == 0) return;
    // The page's first entry changed: its separator in the parent is replaced.
    TNOXIndexLevel& Parent = Level(FLevel - 1);
    Parent.Page()->DeleteKey(Parent.Key());
    L.Key().First();
    Parent.Page()->InsertKey(L.Key(), L.Page()->Number(), Parent.Key());
    --FLevel;
  }
}

void TNOXIndexNavigator::SplitCurrent() {
  TNOXIndexLevel& L = Current();
  TNOXIndexPage& Page = *L.Page();
  const bool OnFirst = L.Key().KeyIndex() == 0 && L.Key().RowIndex() == 0;
  const uint8_t Type = Page.PageType();
  const bool NewRoot = Type == ptRoot || Type == ptRootExternal;
  TNOXIndexLevel& Split = FSplitLevel.Made();
  TNOXIndexLevel* Root = NewRoot ? &FRootLevel.Made() : nullptr;
  // A new entry past every key of the index (the last entry of the last leaf) is split off alone:
  // keys inserted in ascending order then fill their leaves instead of leaving each half empty.
  const TNOXIndexKey& Entry = L.Key();
  const bool LastOnly = Page.IsLeaf() && Page.NextNumber() == 0 && Entry.KeyIndex() == Page.KeyCount() - 1 &&
                        Entry.RowIndex() == Entry.RowCount() - 1;
  TNOXIndexPage* New = FIndexManager->GetNextFreePage(Type <= ptInternal ? ptInternal : ptExternal);
  Split.SetPage(New);
  if (New->IsLeaf()) {
    New->SetPriorNumber(Page.Number());
    New->SetNextNumber(Page.NextNumber());
    if (Page.NextNumber() != 0) {
      bool FoundChanges = false;
      TNOXIndexPage* After = GetLinkedPage(Page.NextNumber(), FoundChanges, true);
      After->SetPriorNumber(New->Number());
      FIndexManager->PutPage(After);
    }
    Page.SetNextNumber(New->Number());
  }
  Page.Split(*New, LastOnly);
  Split.Key().First();
  if (NewRoot) {
    if (Type == ptRootExternal) {
      Page.SetPageType(ptExternal);
    } else {
      Page.SetPageType(ptInternal);
      FIndexManager->IncInternalPages();
      FIndexManager->SetInternalKeys(FIndexManager->InternalKeys() + Page.RowCount() + New->RowCount());
    }
    TNOXIndexPage* RootPage = FIndexManager->GetNextFreePage(ptRoot);
    Root->SetPage(RootPage);
    L.Key().First();
    RootPage->InsertKey(L.Key(), Page.Number(), Root->Key());
    RootPage->InsertKey(Split.Key(), New->Number(), Root->Key());
    FIndexManager->SetRootNumber(RootPage->Number());
    return;
  }
  TNOXIndexLevel& Parent = Level(FLevel - 1);
  if (OnFirst) {
    Parent.Page()->DeleteKey(Parent.Key());
    Parent.Page()->InsertKey(Split.Key(), New->Number(), Parent.Key());
    L.Key().First();
    Parent.Page()->InsertKey(L.Key(), Page.Number(), Parent.Key());
  } else {
    Parent.Page()->InsertKey(Split.Key(), New->Number(), Parent.Key());
  }
  FIndexManager->PutPage(New);
  Split.SetPage(nullptr);
}

}  // namespace nox
