// The index navigator: the descent path, searching and walking the leaf chain.
#include "noxindexnav.h"

#include "noxindexes.h"
#include "noxstring.h"
#include "noxtables.h"

namespace nox {

namespace {
// A path deeper than this can only come from a loop of links in a damaged file.
constexpr int32_t MaxTreeDepth = 48;
}  // namespace

void TNOXIndexLevel::SetPage(TNOXIndexPage* Value) {
  FPage = Value;
  if (Value == nullptr) return;
  FKey.SetIndexPage(Value);
  FKey.First();
}

TNOXIndexNavigator::TNOXIndexNavigator(TNOXIndexManager* Owner, int32_t Number)
    : FIndexManager(Owner), FIndexNumber(Number) {
  Select();
  FIndex = Owner->ActiveIndex();
  const int32_t CharacterSet = Owner->CharacterSet();
  FPage = Owner->CreateNewPage();
  FPage->Initialize();
  FKey = std::make_unique<TNOXIndexKey>(CharacterSet, FIndex);
  FReadAheadKey = std::make_unique<TNOXIndexKey>(CharacterSet, FIndex);
  FKey->SetIndexPage(FPage.get());
  FReadAheadKey->SetIndexPage(FPage.get());
  FKey->First();
  FLevels.push_back(std::make_unique<TNOXIndexLevel>(CharacterSet, FIndex));
  FNavigateLevel = std::make_unique<TNOXIndexLevel>(CharacterSet, FIndex);
  FRootLevel = std::make_unique<TNOXIndexLevel>(CharacterSet, FIndex);
  FSplitLevel = std::make_unique<TNOXIndexLevel>(CharacterSet, FIndex);
  FMergeLevel = std::make_unique<TNOXIndexLevel>(CharacterSet, FIndex);
}

TNOXIndexNavigator::~TNOXIndexNavigator() = default;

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
  for (TNOXIndexLevel* Work : {FNavigateLevel.get(), FRootLevel.get(), FSplitLevel.get(), FMergeLevel.get()})
    ReleaseLevel(*Work);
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
  if (FLevel + 1 >= MaxTreeDepth) FIndexManager->IndexCorruptError(u"The index tree is too deep");
  TNOXIndexPage* Child = GetLinkedPage(Current().Key().Number(), FoundChanges, Plain);
  if (Child == nullptr) return false;
  ++FLevel;
  if (FLevel >= int32_t(FLevels.size()))
    FLevels.push_back(std::make_unique<TNOXIndexLevel>(FKey->CharacterSet(), FIndex));
  Current().SetPage(Child);
  // Below an internal page lie internal pages or leaves, never roots or empty pages.
  if ((Child->PageType() != ptInternal && Child->PageType() != ptExternal) || Child->KeyCount() == 0)
    FIndexManager->IndexCorruptError(
        FormatMsg(u"Invalid %s %s key page pointer (%s)", {u"index page", IntegerToStr(Child->Number()), u"child"}));
  return true;
}

void TNOXIndexNavigator::CopyPosition(TNOXIndexPage& Page, const TNOXIndexKey& Key) {
  FPage->Assign(Page);
  FKey->SetIndexPage(FPage.get());
  FKey->MoveToKey(Key);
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

void TNOXIndexNavigator::Initialize() {
  FPage->Initialize();
  FKey->SetIndexPage(FPage.get());
  FKey->First();
}

int32_t TNOXIndexNavigator::GetRowNumber() { return FPage->KeyCount() == 0 ? 0 : FKey->Number(); }

int32_t TNOXIndexNavigator::GetReadAhead(int32_t, int32_t Direction, int32_t MaxReadAhead) {
  if (FPage->KeyCount() == 0 || Direction == dirNone) return 1;
  FReadAheadKey->MoveToKey(*FKey);
  return FPage->GetReadAhead(*FReadAheadKey, Direction, MaxReadAhead);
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

int32_t TNOXIndexNavigator::Search(TNOXValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return 1;
  TPathGuard Guard(this);
  const int32_t Columns = FIndex->IndexColumns().Count();
  const bool Exact = FIndex->UniqueKeys() && SearchValues.Count() >= Columns && PartialLength == 0;
  if (!PutRoot(FoundChanges, false)) return 1;
  int32_t Result = 0;
  for (;;) {
    TNOXIndexLevel& L = Current();
    const bool Leaf = L.Page()->IsLeaf();
    Result = Exact ? L.Page()->Search(SearchValues, CaseInsensitive, L.Key())
                   : L.Page()->SearchPartial(SearchValues, Leaf ? PartialLength : 0, CaseInsensitive, L.Key(), false);
    if (Leaf) break;
    if (!Descend(FoundChanges, false)) return 1;
  }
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
  return FPage->KeyCount() == 0 ? 1 : FKey->Compare(SearchValues, PartialLength, CaseInsensitive);
}

int32_t TNOXIndexNavigator::DescendToKey(const TNOXKeyValues& Values, bool& FoundChanges, bool Plain) {
  if (!PutRoot(FoundChanges, Plain)) return 1;
  for (;;) {
    TNOXIndexLevel& L = Current();
    const int32_t Result = L.Page()->SearchKey(Values, L.Key());
    if (L.Page()->IsLeaf()) return Result;
    if (!Descend(FoundChanges, Plain)) return 1;
  }
}

int32_t TNOXIndexNavigator::GotoKey(const TNOXKeyValues& NewKeyValues, bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return 1;
  TPathGuard Guard(this);
  const int32_t Result = DescendToKey(NewKeyValues, FoundChanges, false);
  if (FoundChanges) return Result;
  CopyPosition(*Current().Page(), Current().Key());
  SetBoF(false);
  SetEoF(false);
  ReleaseLevels();
  ValidatePosition(dirNone, FoundChanges);
  if (FoundChanges || FPage->KeyCount() == 0) return 1;
  return FKey->Compare(NewKeyValues, 0, false);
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
        for (int32_t i = NewSequenceNumber - 1; i > 0 && !FoundChanges && !EoF(); --i) Next(FoundChanges);
      }
    }
    Changed = FoundChanges;
  } while (Changed && !EmptyIndex());
}

bool TNOXIndexNavigator::DescendToEdge(bool ToFirst, bool& FoundChanges) {
  if (!PutRoot(FoundChanges, false)) return false;
  for (;;) {
    TNOXIndexLevel& L = Current();
    if (!ToFirst) L.Key().Last();
    if (L.Page()->IsLeaf()) return true;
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

bool TNOXIndexNavigator::MoveToNeighbour(bool Forward, bool& FoundChanges) {
  const int32_t Number = Forward ? FPage->NextNumber() : FPage->PriorNumber();
  if (Number == 0 || FPage->KeyCount() == 0) return false;
  TPathGuard Guard(this);
  TNOXIndexPage* Page = GetLinkedPage(Number, FoundChanges, false);
  if (Page == nullptr) return false;
  FNavigateLevel->SetPage(Page);
  if (!Page->IsLeaf() || Page->KeyCount() == 0)
    FIndexManager->IndexCorruptError(
        FormatMsg(u"Invalid next %s %s pointer (%s)", {u"index page", IntegerToStr(FPage->Number()), IntegerToStr(Number)}));
  if (!Forward) FNavigateLevel->Key().Last();
  CopyPosition(*Page, FNavigateLevel->Key());
  return true;
}

bool TNOXIndexNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return false;
  SetBoF(false);
  if (FPage->KeyCount() > 0 && FKey->Next()) {
    SetEoF(false);
  } else if (MoveToNeighbour(true, FoundChanges)) {
    SetEoF(false);
  } else {
    if (!FoundChanges) SetEoF(true);
    return false;
  }
  ValidatePosition(dirForward, FoundChanges);
  return !FoundChanges && !EoF();
}

bool TNOXIndexNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  Select();
  if (EmptyIndex()) return false;
  SetEoF(false);
  if (FPage->KeyCount() > 0 && FKey->Prior()) {
    SetBoF(false);
  } else if (MoveToNeighbour(false, FoundChanges)) {
    SetBoF(false);
  } else {
    if (!FoundChanges) SetBoF(true);
    return false;
  }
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

}  // namespace nox
