// The index navigator's walk along the leaf chain: Next and Prior, the range and restricting-key
// checks that end a walk, and the probing of BoF and EoF after a repositioning.
#include "noxindexnav.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {
// Whether an entry on Side of the range or restricting key (-1 below, 1 above, 0 inside) qualifies
// when moving in Direction; StopSearch when every entry further that way lies beyond it too.
bool Qualifies(int32_t Side, int32_t Direction, bool& StopSearch) {
  if (Side == 0) return true;
  if (Direction == dirNone || Direction == dirForward) {
    StopSearch = Side > 0;
    return false;
  }
  if (Direction == dirBackward) {
    StopSearch = Side < 0;
    return false;
  }
  return true;
}
}  // namespace

bool TNOXIndexNavigator::IsValidPosition(int32_t, int32_t Direction, bool& StopSearch) {
  StopSearch = false;
  const TNOXIndexKey* Key = CurrentKey();
  if (GetRangeInEffect() && !Qualifies(CompareToRange(Key), Direction, StopSearch)) return false;
  return !GetRestrictedKeyInEffect() || Qualifies(CompareToRestrictedKey(Key), Direction, StopSearch);
}

bool TNOXIndexNavigator::Beyond(const TNOXKeyValues& Key, bool Forward) {
  const int32_t End = Forward ? 1 : -1;
  return CompareToRange(&Key) == End || CompareToRestrictedKey(&Key) == End;
}

bool TNOXIndexNavigator::TakeScannedLeaf(int32_t Number, bool& FoundChanges) {
  TNOXBaseTable& Table = FIndexManager->Table();
  if (!Table.ResultSet() || !Table.Temporary() || !FIndexManager->ScansPastCache() || GetRangeInEffect() ||
      GetRestrictedKeyInEffect())
    return false;
  // Each leaf of the read-back is read once, in file order as the build appended them: a cache
  // buffer taken (and first made) for it would be pushed out again unused.
  const int32_t From = FPage.Number();
  if (Number < 1 || Number > FIndexManager->LastNumber())
    FIndexManager->IndexCorruptError(FormatMsg(u"Invalid %s pointer (%s)", {u"index page", IntegerToStr(Number)}));
  const uint8_t* Image = FIndexManager->ScanImage(Number, FIndexManager->ScanRunBuffers(), this, FoundChanges);
  if (Image == nullptr) return false;
  FPage.LoadImage(Number, Image);
  FLeafChangeCount = FIndexManager->ChangeCount();
  FKey.SetIndexPage(&FPage);
  if (!FPage.Damaged() && FPage.IsLeaf() && FPage.KeyCount() > 0) {
    FKey.First();
    return true;
  }
  // A page the walk cannot take: the private leaf is page From again, on its last entry where the
  // step began, and the cache's path reads page Number and refuses it, so that the walk stays where
  // it stood and a step on is refused again.
  TNOXIndexPage* Page = FIndexManager->GetPage(From);
  FPage.AssignPage(*Page);
  FIndexManager->PutPage(Page);
  FKey.SetIndexPage(&FPage);
  FKey.Last();
  return false;
}

TNOXIndexNavigator::TNeighbour TNOXIndexNavigator::MoveToNeighbour(bool Forward, bool& FoundChanges) {
  const int32_t Number = Forward ? FPage.NextNumber() : FPage.PriorNumber();
  if (Number == 0 || FPage.KeyCount() == 0) return TNeighbour::End;
  if (Forward && TakeScannedLeaf(Number, FoundChanges)) return TNeighbour::Moved;
  if (FoundChanges) return TNeighbour::End;
  TNOXIndexLevel& Neighbour = FNavigateLevel.Made();
  TPathGuard Guard(this);
  TNOXIndexPage* Page = GetLinkedPage(Number, FoundChanges, false);
  if (Page == nullptr) return TNeighbour::End;
  Neighbour.SetPage(Page);
  if (!Page->IsLeaf() || Page->KeyCount() == 0)
    FIndexManager->IndexCorruptError(
        FormatMsg(u"Invalid next %s %s pointer (%s)", {u"index page", IntegerToStr(FPage.Number()), IntegerToStr(Number)}));
  if (!Forward) Neighbour.Key().Last();
  if (Beyond(Neighbour.Key(), Forward)) return TNeighbour::Beyond;
  CopyPosition(*Page, Neighbour.Key());
  return TNeighbour::Moved;
}

bool TNOXIndexNavigator::StepWithinLeaf(bool Forward) {
  if (FPage.KeyCount() == 0 || !(Forward ? FKey.Next() : FKey.Prior())) return false;
  SetBoF(false);
  SetEoF(false);
  return true;
}

bool TNOXIndexNavigator::Step(bool Forward, bool& FoundChanges) {
  // Forward: BoF is the flag left behind and EoF the one ahead; backward the other way round.
  auto SetAhead = [&](bool Value) { Forward ? SetEoF(Value) : SetBoF(Value); };
  // The walk ends on the current entry: the end ahead is reached.
  auto StopHere = [&] {
    SetAhead(true);
    ValidatePosition(Forward ? dirBackward : dirForward, FoundChanges);
    return false;
  };
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return false;
  Forward ? SetBoF(false) : SetEoF(false);
  if (FPage.KeyCount() > 0 && (Forward ? FKey.Next() : FKey.Prior())) {
    if (Beyond(FKey, Forward)) {
      Forward ? FKey.Prior() : FKey.Next();
      return StopHere();
    }
  } else {
    switch (MoveToNeighbour(Forward, FoundChanges)) {
      case TNeighbour::Moved:
        break;
      case TNeighbour::Beyond:
        return StopHere();
      case TNeighbour::End:
        if (!FoundChanges) SetAhead(true);
        return false;
    }
  }
  SetAhead(false);
  ValidatePosition(Forward ? dirForward : dirBackward, FoundChanges);
  return !FoundChanges && !(Forward ? EoF() : BoF());
}

bool TNOXIndexNavigator::Next(bool& FoundChanges) { return Step(true, FoundChanges); }

bool TNOXIndexNavigator::Prior(bool& FoundChanges) { return Step(false, FoundChanges); }

void TNOXIndexNavigator::CheckBoundaries(bool CheckBoF, bool CheckEoF, bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (FIndexManager->RootNumber() == 0 || CompareToRange(CurrentKey()) != 0) {
    SetBoF(true);
    SetEoF(true);
    return;
  }
  // BoF: a step back that fails stands on the first entry; one that succeeds is undone.
  const bool SavedEoF = EoF();
  if (!CheckBoF) {
    SetBoF(false);
  } else if (!BoF()) {
    Prior(FoundChanges);
    if (!FoundChanges && !BoF()) Next(FoundChanges);
    SetEoF(SavedEoF);
  }
  if (BoF() || FoundChanges) return;
  if (!CheckEoF) {
    SetEoF(false);
    return;
  }
  if (EoF()) return;
  const bool SavedBoF = BoF();
  Next(FoundChanges);
  if (!FoundChanges && !EoF()) Prior(FoundChanges);
  SetBoF(SavedBoF);
}

}  // namespace nox
