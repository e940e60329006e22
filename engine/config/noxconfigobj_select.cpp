// Selections and differences: non-owning lists of configuration objects ordered so that every object
// follows the objects it references, and the added, altered and dropped objects between two of them.
//
// Dependency ordering numbers the elements in passes. In each pass an element that is not yet
// numbered gets the next number unless it references an unnumbered element that does not reference
// it back (only the first such referenced element in list order decides). A pass that numbers
// nothing means a cycle of one-way references: the rest are then numbered in list order.
#include "noxconfigobj.h"

namespace nox {

int CompareByID(const TNOXConfigObject* First, const TNOXConfigObject* Second) {
  if (First->ID() < Second->ID()) return -1;
  return First->ID() > Second->ID() ? 1 : 0;
}

int CompareByDependencyOrder(const TNOXConfigObject* First, const TNOXConfigObject* Second) {
  if (First->DependencyOrder() < Second->DependencyOrder()) return -1;
  return First->DependencyOrder() > Second->DependencyOrder() ? 1 : 0;
}

TNOXSelectedConfigObjects::TNOXSelectedConfigObjects(TNOXConfigObject* OwnerConfig)
    : TNOXConfigObjects(OwnerConfig, false) {}

void TNOXSelectedConfigObjects::SortByID() { Sort(CompareByID); }

void TNOXSelectedConfigObjects::SortByDependencyOrder() { Sort(CompareByDependencyOrder); }

void TNOXSelectedConfigObjects::RemoveDuplicates() {
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (Objects(i)->ID() == Objects(i - 1)->ID()) Delete(i);
}

namespace {

// True when Element references an unnumbered other element of Selection that does not reference it back.
bool IsBlocked(const TNOXSelectedConfigObjects& Selection, TNOXConfigObject* Element) {
  for (int32_t i = 0; i < Selection.Count(); ++i) {
    TNOXConfigObject* Other = Selection.Objects(i);
    if (Other == Element || Other->DependencyOrder() != 0) continue;
    if (Other->DependencyExists(Element, true)) return !Element->DependencyExists(Other, true);
  }
  return false;
}

}  // namespace

void TNOXSelectedConfigObjects::SetDependencyOrder() {
  int32_t Counter = 0;
  while (Counter < Count()) {
    bool NumberedAny = false;
    for (int32_t i = 0; i < Count(); ++i) {
      TNOXConfigObject* Element = Objects(i);
      if (Element->DependencyOrder() != 0 || IsBlocked(*this, Element)) continue;
      Element->SetDependencyOrder(++Counter);
      NumberedAny = true;
    }
    if (NumberedAny) continue;
    bool NumberedRest = false;
    for (int32_t i = 0; i < Count(); ++i)
      if (Objects(i)->DependencyOrder() == 0) {
        Objects(i)->SetDependencyOrder(++Counter);
        NumberedRest = true;
      }
    // Nothing left unnumbered although Counter is below Count: an object is in the selection
    // more than once (it is numbered once), so the numbering is complete.
    if (!NumberedRest) break;
  }
}

TNOXConfigObject* TNOXSelectedConfigObjects::GetNewObjectFor(TNOXConfigObject*) { return nullptr; }

void TNOXSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  SelectObjects();
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  FBuilt = true;
}

void TNOXSelectedConfigObjects::Clear() {
  TNOXConfigObjects::Clear();
  FBuilt = false;
}

void TNOXSelectedConfigObjects::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Objects(i)->ID() == ReferencedObject->ID() && Parent()) ReferencedObject->Dependencies().Add(Parent());
}

void TNOXSelectedConfigObjects::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Objects(i)->ID() == ReferencedObject->ID()) {
      Objects(i)->SetID(NewID);
      SortByID();
      return;
    }
}

// --- differences ---

TNOXConfigObjectsDifference::TNOXConfigObjectsDifference(TNOXConfigObject* OwnerConfig)
    : TNOXSelectedConfigObjects(OwnerConfig), FNewObjects(std::make_unique<TNOXSelectedConfigObjects>(OwnerConfig)) {}

TNOXConfigObjectsDifference::~TNOXConfigObjectsDifference() { FreeNewObjects(); }

void TNOXConfigObjectsDifference::FreeNewObjects() {
  for (int32_t i = FNewObjects->Count() - 1; i >= 0; --i) delete FNewObjects->Objects(i);
  FNewObjects->Clear();
}

void TNOXConfigObjectsDifference::Clear() {
  FreeNewObjects();
  TNOXSelectedConfigObjects::Clear();
}

namespace {

// The first element of Selection that is the same object as Object (same class and name).
TNOXConfigObject* FindSame(TNOXSelectedConfigObjects& Selection, TNOXConfigObject* Object) {
  for (int32_t i = 0; i < Selection.Count(); ++i)
    if (Selection.Objects(i)->Same(Object)) return Selection.Objects(i);
  return nullptr;
}

// Terminator that the statements of added and dropped objects are built with.
constexpr Char AddDropTerminator = u'!';

}  // namespace

void TNOXConfigObjectsDifference::Build(TNOXSelectedConfigObjects& SourceObjects,
                                        TNOXSelectedConfigObjects& TargetObjects, Char StatementTerminator) {
  Clear();
  SourceObjects.Build();
  TargetObjects.Build();
  for (int32_t i = 0; i < TargetObjects.Count(); ++i) {
    TNOXConfigObject* Target = TargetObjects.Objects(i);
    if (Target->Hidden()) continue;
    if (TNOXConfigObject* Source = FindSame(SourceObjects, Target)) {
      Source->BuildAlterSQL(atAlter, Target, StatementTerminator);
      if (!Source->GetAlterSQL().empty()) Add(Source);
      continue;
    }
    TNOXConfigObject* Added = TargetObjects.GetNewObjectFor(Target);
    if (!Added) continue;
    FNewObjects->Add(Added);
    Added->Assign(Target, false);
    Added->BuildAlterSQL(atAdd, nullptr, AddDropTerminator);
    Add(Added);
  }
  for (int32_t i = SourceObjects.Count() - 1; i >= 0; --i) {
    TNOXConfigObject* Source = SourceObjects.Objects(i);
    if (Source->Hidden() || FindSame(TargetObjects, Source)) continue;
    Source->BuildAlterSQL(atDrop, nullptr, AddDropTerminator);
    Add(Source);
  }
}

}  // namespace nox
