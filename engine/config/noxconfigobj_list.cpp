// Lists of configuration objects: adding with name and count checks, ID assignment, finding,
// unique names, sorting, the list record and the merge-by-ID load.
//
// Loading a list merges the stored records into the existing elements by ID (or by what the
// list's FindStoredElement matches on), so that objects that other structures point at keep their
// identity: an element whose ID is stored is moved to its stored place after the system elements
// and loads its record there; a stored ID without an element gets a new one; an element (not a
// system one) whose ID is no longer stored is announced to the root (DoObjectRemoved) and freed.
// When a record fails to load, the error passes on and the list keeps the elements loaded before
// it; no element is left behind without its record.
#include <algorithm>

#include "noxconfigobj.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Implements one pointer array that serves both owning lists and selections; the ownership flag
// fixed at construction decides whether an operation acts on the elements or just on the
// references. Single objects enter through Insert, which checks, numbers and validates them, while
// SetCount and Load create elements in bulk through GetNewObject and bypass those checks. In an
// owning list Position mirrors the index: Remove looks elements up by it, so code that shifts
// elements has to renumber them. Save and Load mirror each other, and a selection neither writes
// nor reads anything.
constexpr int32_t ArrayGrowthStep = 8;
// Smallest stored element record: its int32 ID and two Booleans.
constexpr int64_t MinElementRecordSize = 6;


}  // namespace

TNOXConfigObjects::TNOXConfigObjects(TNOXConfigObject* OwnerConfig) : TNOXConfigObjects(OwnerConfig, true) {}

// Ownership arrives as an argument because a virtual call made during construction would reach
// this class's GetDefaultOwnsObjects and not the subclass's.
TNOXConfigObjects::TNOXConfigObjects(TNOXConfigObject* OwnerConfig, bool OwnsObjects)
    : TNOXConfigObject(OwnerConfig), FOwnsObjects(OwnsObjects) {}

// Frees the elements from last to first without calling ElementRemoved, Changed or SetModified, so
// subclasses get no notice of elements that go down with the list.
TNOXConfigObjects::~TNOXConfigObjects() {
  if (!FOwnsObjects) return;
  for (auto It = FObjects.rbegin(); It != FObjects.rend(); ++It) delete *It;
}

void TNOXConfigObjects::FreeElement(TNOXConfigObject* Element) {
  if (FOwnsObjects) delete Element;
}

// Rounds up to a multiple of 8: 5 gives 8, and 9 gives (9 + 7) / 8 * 8 = 16. FCapacity is kept
// apart from the vector's own capacity because GetMemorySize reports it.
void TNOXConfigObjects::Reserve(int32_t Needed) {
  if (Needed <= FCapacity) return;
  FCapacity = (Needed + ArrayGrowthStep - 1) / ArrayGrowthStep * ArrayGrowthStep;
  FObjects.reserve(static_cast<size_t>(FCapacity));
}

void TNOXConfigObjects::RenumberPositions(int32_t FromPos) {
  for (int32_t i = FromPos; i < Count(); ++i) FObjects[static_cast<size_t>(i)]->SetPosition(i);
}

// A negative Value counts as 0. Elements created here get no ID, name check or validation, unlike
// those passed to Insert; Assign relies on this and fills them afterwards. Changed is not called,
// so callers that need the hook call it themselves.
void TNOXConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == Count()) return;
  if (Value < Count()) {
    while (Count() > Value) {
      TNOXConfigObject* Last = FObjects.back();
      FObjects.pop_back();
      // The element has left the array but is still alive, so the hook can read it while Count()
      // already excludes it.
      if (FOwnsObjects) ElementRemoved(Last);
      FreeElement(Last);
    }
  } else {
    // A selection has nothing to fill new places with: it only shrinks.
    if (!FOwnsObjects) return;
    Reserve(Value);
    while (Count() < Value) {
      TNOXConfigObject* NewObject = GetNewObject();
      // Count() is the index the element is about to receive, so the position must be set before
      // the push.
      NewObject->SetPosition(Count());
      FObjects.push_back(NewObject);
    }
  }
  if (FOwnsObjects) SetModified(true);
}

// --- flags and forwarding ---

void TNOXConfigObjects::SetSystemObject(bool Value) {
  // The flag reaches nested lists through their own override. There is no ownership test, so
  // setting it on a selection also changes the objects it refers to.
  TNOXConfigObject::SetSystemObject(Value);
  for (TNOXConfigObject* Element : FObjects) Element->SetSystemObject(Value);
}

void TNOXConfigObjects::SetTemporary(bool Value) {
  TNOXConfigObject::SetTemporary(Value);
  for (TNOXConfigObject* Element : FObjects) Element->SetTemporary(Value);
}

void TNOXConfigObjects::SetTemporaryForSession(bool Value) {
  TNOXConfigObject::SetTemporaryForSession(Value);
  for (TNOXConfigObject* Element : FObjects) Element->SetTemporaryForSession(Value);
}

bool TNOXConfigObjects::GetNameRequired() const { return false; }

// The referenced object is skipped so that it does not register as a dependency of itself when it
// is an element of this list.
void TNOXConfigObjects::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  for (TNOXConfigObject* Element : FObjects)
    if (Element != ReferencedObject) Element->RegisterDependency(ReferencedObject);
}

void TNOXConfigObjects::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  for (TNOXConfigObject* Element : FObjects) Element->ReferenceIDChanged(ReferencedObject, NewID);
}

void TNOXConfigObjects::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  for (TNOXConfigObject* Element : FObjects) Element->ReferenceRenamed(ReferencedObject, NewName);
}

void TNOXConfigObjects::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  for (TNOXConfigObject* Element : FObjects) Element->ReferenceDropped(ReferencedObject);
}

void TNOXConfigObjects::AddToSelection(TNOXSelectedConfigObjects* Selection) {
  for (TNOXConfigObject* Element : FObjects) Element->AddToSelection(Selection);
}

int64_t TNOXConfigObjects::GetMemorySize() {
  // Counts reserved places, not used ones. Only an owning list adds its elements, so an object
  // that also appears in selections is not counted again there.
  int64_t Size = TNOXConfigObject::GetMemorySize() + 4 * static_cast<int64_t>(FCapacity);
  if (FOwnsObjects)
    for (TNOXConfigObject* Element : FObjects) Size += Element->GetMemorySize();
  return Size;
}

int64_t TNOXConfigObjects::GetMemoryCount() {
  int64_t Result = 1;
  if (FOwnsObjects)
    for (TNOXConfigObject* Element : FObjects) Result += Element->GetMemoryCount();
  return Result;
}

void TNOXConfigObjects::Reset() {
  TNOXConfigObject::Reset();
  for (TNOXConfigObject* Element : FObjects) Element->Reset();
}

// The list itself takes no new ID, only its elements do. A selection does nothing, since its
// objects get theirs through the list that owns them.
void TNOXConfigObjects::ResetID() {
  if (!FOwnsObjects) return;
  for (TNOXConfigObject* Element : FObjects) Element->ResetID();
}

// Copies elements by index, not by ID or name: assigning a list of 3 to one of 5 frees the last
// two and overwrites the first three in place. The base Assign is not called, so the list keeps
// its own ID, name and flags. A FromObject that is no list leaves the elements alone, and just
// Changed runs.
void TNOXConfigObjects::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  if (auto* FromList = dynamic_cast<TNOXConfigObjects*>(FromObject)) {
    if (FOwnsObjects) {
      SetCount(FromList->Count());
      for (int32_t i = 0; i < Count(); ++i) Objects(i)->Assign(FromList->Objects(i), CopyReferences);
    } else {
      FObjects.clear();
      Reserve(FromList->Count());
      FObjects.insert(FObjects.end(), FromList->FObjects.begin(), FromList->FObjects.end());
    }
  }
  Changed();
}

// Order counts: the same elements in another sequence compare as different. An owning list
// compares contents pairwise; a selection requires the very same objects and ignores CompareID.
bool TNOXConfigObjects::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXConfigObjects*>(ObjectToCompare);
  if (!Other || Other->Count() != Count()) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (FOwnsObjects ? !Objects(i)->Compare(Other->Objects(i), CompareID) : Objects(i) != Other->Objects(i))
      return false;
  }
  return true;
}

void TNOXConfigObjects::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  if (!FOwnsObjects) return;
  // The count must equal the number of records that follow, so both loops use the same
  // system-object test. It is written in the checksum form too.
  int32_t Stored = 0;
  for (TNOXConfigObject* Element : FObjects)
    if (!Element->SystemObject()) ++Stored;
  Stream.WriteInteger(Stored);
  for (TNOXConfigObject* Element : FObjects)
    if (!Element->SystemObject()) Element->Save(Stream, CRCOnly);
}

void TNOXConfigObjects::Load(TNOXMemoryStream& Stream) {
  if (FOwnsObjects) {
    // The count is tested for a short read first, then against the bytes left, before anything is
    // allocated from it. With 60 bytes available, at most 60 / 6 = 10 records are accepted.
    const int32_t StoredCount = Stream.ReadInteger();
    CheckNotPastEnd(Stream);
    if (StoredCount < 0 || StoredCount > GetMaxCount() || StoredCount > Stream.Available() / MinElementRecordSize)
      MetadataError(FormatMsg(RsnInvalidStoredCount, {IntegerToStr(StoredCount)}), 0, 0);
    // A stored count of 0 goes to MergeByID even when the list has elements, because the merge is
    // what removes those no longer stored.
    if (StoredCount > 0 && Count() == 0)
      LoadIntoEmptyList(Stream, StoredCount);
    else
      MergeByID(Stream, StoredCount);
  }
  Changed();
}

// A count or record cut short reads as zeros and empty texts: it is refused (100) before the list
// keeps a blank object, or drops every object because a missing count read as 0.
void TNOXConfigObjects::CheckNotPastEnd(const TNOXMemoryStream& Stream) {
  if (Stream.ReadPastEnd()) MetadataError(RsnRecordPastEnd, 0, 0);
}

void TNOXConfigObjects::LoadIntoEmptyList(TNOXMemoryStream& Stream, int32_t StoredCount) {
  Reserve(StoredCount);
  for (int32_t i = 0; i < StoredCount; ++i) FObjects.push_back(GetNewObject());
  // Counts the elements read whole, and is declared outside the try so that the handler can use
  // it. If the third of 5 records fails, Done is 2 and the elements at 2 to 4 are freed.
  int32_t Done = 0;
  try {
    for (; Done < StoredCount; ++Done) {
      Objects(Done)->Load(Stream);
      CheckNotPastEnd(Stream);
      Objects(Done)->SetPosition(Done);
    }
  } catch (...) {
    // Elements whose records were not read whole would stay behind as blank objects, and a later
    // save would write them: only the elements loaded in full are kept.
    while (Count() > Done) {
      delete FObjects.back();
      FObjects.pop_back();
    }
    throw;
  }
}

// Example: the list is S (system), A (ID 1), B (ID 2), C (ID 3) and the stored IDs are 3, 1, 4. C
// moves to index 1, A is found at 2, and a new D goes in at 3, giving S, C, A, D, B. B was not
// loaded, so the sweep at the end removes it.
void TNOXConfigObjects::MergeByID(TNOXMemoryStream& Stream, int32_t StoredCount) {
  // The final sweep keeps non-system elements by this flag alone, so it must start cleared, and an
  // element's Load has to set it.
  for (TNOXConfigObject* Element : FObjects) Element->SetLoaded(false);
  // Becomes the index after the last system element, or 0 without one; stored record j belongs at
  // SystemEnd + j.
  int32_t SystemEnd = 0;
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Objects(i)->SystemObject()) {
      SystemEnd = i + 1;
      break;
    }
  try {
    for (int32_t j = 0; j < StoredCount; ++j) {
      // The search starts at Target, so places already filled by this load are not matched again;
      // with the base search, a repeated stored ID therefore yields a second element.
      const int32_t Target = SystemEnd + j;
      TNOXConfigObject* Element = nullptr;
      if (const int32_t Found = FindStoredElement(Stream, Target); Found >= 0) {
        Element = Objects(Found);
        // Takes the element out without freeing it; it goes back in at its stored place below, so
        // pointers to it stay valid.
        FObjects.erase(FObjects.begin() + Found);
      }
      const bool Created = !Element;
      if (Created) {
        Element = GetNewObject();
        Reserve(Count() + 1);
      }
      Element->SetPosition(Target);
      // The minimum keeps the insert inside the array should an override of FindStoredElement
      // return an index before Target: with 3 elements and Target 3, taking one out leaves 2, and
      // the element goes to 2.
      const int32_t Place = std::min(Target, Count());
      FObjects.insert(FObjects.begin() + Place, Element);
      // Only an element created for this record is freed on failure. A matched one stays in the
      // list, because other structures may point at it.
      try {
        Element->Load(Stream);
        CheckNotPastEnd(Stream);
      } catch (...) {
        // A new element whose record was not read whole is not kept as a blank object.
        if (Created) {
          FObjects.erase(FObjects.begin() + Place);
          delete Element;
        }
        throw;
      }
    }
  } catch (...) {
    // Moves made before the failure have shifted elements, and Remove depends on correct
    // positions. The sweep is skipped, so elements not yet matched survive a failed load.
    RenumberPositions(0);
    throw;
  }
  // Runs backwards so that erasing an element does not shift those still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TNOXConfigObject* Element = Objects(i);
    if (Element->Loaded() || Element->SystemObject()) continue;
    // The root is told while the element is still in the list, whereas ElementRemoved runs after
    // it has left; both need it alive, so the delete comes last.
    if (Config()) Config()->DoObjectRemoved(Element);
    FObjects.erase(FObjects.begin() + i);
    ElementRemoved(Element);
    delete Element;
  }
  RenumberPositions(0);
}

int32_t TNOXConfigObjects::FindStoredElement(TNOXMemoryStream& Stream, int32_t FromPos) {
  // Only peeks, because the element's own Load reads the record from its start, ID included.
  const int32_t StoredID = PeekID(Stream);
  for (int32_t k = FromPos; k < Count(); ++k)
    if (Objects(k)->ID() == StoredID) return k;
  return -1;
}

void TNOXConfigObjects::Validate() {
  TNOXConfigObject::Validate();
  if (FOwnsObjects) CheckMaxCount();
  for (TNOXConfigObject* Element : FObjects) Element->Validate();
}

void TNOXConfigObjects::Compile() {
  for (TNOXConfigObject* Element : FObjects) Element->Compile();
}

void TNOXConfigObjects::Decompile() {
  for (TNOXConfigObject* Element : FObjects) Element->Decompile();
}

bool TNOXConfigObjects::DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) {
  for (TNOXConfigObject* Element : FObjects)
    if (Element->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

// Hidden elements and empty texts are skipped before the separator is added, so the result has no
// leading, trailing or doubled separator: "a", "" and "b" give "a", the separator, "b".
String TNOXConfigObjects::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  String Result;
  const String Separator = GetCreateSQLSeparator();
  for (TNOXConfigObject* Element : FObjects) {
    if (Element->Hidden()) continue;
    const String Text = Element->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += Separator;
    Result += Text;
  }
  return Result;
}

String TNOXConfigObjects::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  String Result;
  // Uses the CREATE separator as well, so overriding GetCreateSQLSeparator changes the DROP text
  // too.
  const String Separator = GetCreateSQLSeparator();
  for (TNOXConfigObject* Element : FObjects) {
    if (Element->Hidden()) continue;
    const String Text = Element->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += Separator;
    Result += Text;
  }
  return Result;
}

// --- list operations ---

TNOXConfigObject* TNOXConfigObjects::CreateObject() { return nullptr; }

// NewObject must not be in the list yet, or it would be found as its own duplicate. The test goes
// through SameName, so subclasses can change what counts as equal.
void TNOXConfigObjects::CheckDuplicateName(TNOXConfigObject* NewObject) {
  for (TNOXConfigObject* Element : FObjects)
    if (SameName(NewObject, Element)) AlreadyExistsError(Element);
}

bool TNOXConfigObjects::SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) {
  return SameTextIgnoreCase(Object1->GetName(), Object2->GetName());
}

void TNOXConfigObjects::AlreadyExistsError(TNOXConfigObject* ExistingObject) {
  // Names the element already present, with its own spelling, and takes the parent texts from the
  // list.
  throw ENOXException(ErrAlreadyExists, FormatObjectMsg(MsgAlreadyExists, ExistingObject->GetTypeName(),
                                                        ExistingObject->GetName(), GetParentTypeName(),
                                                        GetParentName()));
}

namespace {

// Error 401 of List for the object named or numbered What.
ENOXException NotFoundError(const TNOXConfigObjects& List, StringView What) {
  return ENOXException(ErrDoesNotExist, FormatObjectMsg(MsgDoesNotExist, List.GetTypeName(), What,
                                                        List.GetParentTypeName(), List.GetParentName()));
}

}  // namespace

void TNOXConfigObjects::IDNotFoundError(int32_t SearchID) { throw NotFoundError(*this, IntegerToStr(SearchID)); }

void TNOXConfigObjects::NameNotFoundError(StringView SearchName) { throw NotFoundError(*this, SearchName); }

void TNOXConfigObjects::MaxCountError() {
  throw ENOXException(ErrMaximumReached, FormatParentMsg(MsgMaximumReached, {GetTypeName()}, GetParentTypeName(),
                                                         GetParentName(), {IntegerToStr(GetMaxCount())}));
}

int32_t TNOXConfigObjects::GetMaxCount() const { return INT32_MAX; }

bool TNOXConfigObjects::GetDefaultOwnsObjects() const { return true; }

// Searches linearly and returns the first match in list order; without RaiseException a miss gives
// nullptr.
TNOXConfigObject* TNOXConfigObjects::FindByID(int32_t SearchID, bool RaiseException) {
  for (TNOXConfigObject* Element : FObjects)
    if (Element->ID() == SearchID) return Element;
  if (RaiseException) IDNotFoundError(SearchID);
  return nullptr;
}

TNOXConfigObject* TNOXConfigObjects::FindByName(StringView SearchName, bool RaiseException) {
  for (TNOXConfigObject* Element : FObjects)
    if (SameTextIgnoreCase(Element->GetName(), SearchName)) return Element;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

TNOXConfigObject* TNOXConfigObjects::FindByInternalName(StringView SearchName, bool RaiseException) {
  for (TNOXConfigObject* Element : FObjects)
    if (SameTextIgnoreCase(Element->InternalName(), SearchName)) return Element;
  if (RaiseException) NameNotFoundError(SearchName);
  return nullptr;
}

// Each element leaves the array before it is freed, so the list never holds a pointer to a dead
// object. ElementRemoved is not called for them; subclasses learn of the clearing through Changed.
// An owning list reports a modification even when it was already empty.
void TNOXConfigObjects::Clear() {
  if (FOwnsObjects) {
    while (!FObjects.empty()) {
      TNOXConfigObject* Last = FObjects.back();
      FObjects.pop_back();
      delete Last;
    }
    SetModified(true);
  } else {
    FObjects.clear();
  }
  Changed();
}

// The caller owns the result until it is placed in the list. A list class that does not override
// CreateObject raises 100 here.
TNOXConfigObject* TNOXConfigObjects::GetNewObject() {
  TNOXConfigObject* NewObject = CreateObject();
  if (!NewObject) MetadataError(RsnNoElementClass, 0, 0);
  NewObject->SetParent(this);
  NewObject->SetSystemObject(SystemObject());
  NewObject->SetTemporary(Temporary());
  NewObject->SetTemporaryForSession(TemporaryForSession());
  return NewObject;
}

void TNOXConfigObjects::AssignObjectID(TNOXConfigObject* NewObject) {
  if (NewObject->Temporary() && NewObject->ID() == 0) {
    // Local IDs run 1, 2, ... and return to 1 after the largest int32, where adding 1 would
    // overflow. They are counted per list, apart from the IDs of the root.
    FLastLocalID = FLastLocalID == INT32_MAX ? 1 : FLastLocalID + 1;
    NewObject->SetID(FLastLocalID);
  } else {
    NewObject->AssignNewID();
  }
}

// InsertPos must lie in 0..Count(); Insert clamps it before calling.
void TNOXConfigObjects::InsertReference(int32_t InsertPos, TNOXConfigObject* NewObject) {
  Reserve(Count() + 1);
  FObjects.insert(FObjects.begin() + InsertPos, NewObject);
}

void TNOXConfigObjects::Add(TNOXConfigObject* NewObject) { Insert(Count(), NewObject); }

void TNOXConfigObjects::Insert(int32_t InsertPos, TNOXConfigObject* NewObject) {
  // In a list of 4, -3 becomes 0 and 99 becomes 4 (append).
  InsertPos = std::clamp(InsertPos, 0, Count());
  // A selection stores the reference and leaves Parent and Position alone, since these describe
  // the object's place in its owning list. The same object may be added twice.
  if (!FOwnsObjects) {
    InsertReference(InsertPos, NewObject);
    Changed();
    return;
  }
  // Every step that can refuse the object comes before InsertReference, so a raise leaves the
  // array unchanged and NewObject with the caller, though its parent, flags and ID may already be
  // set.
  CheckMaxCount();
  CheckDuplicateName(NewObject);
  NewObject->SetParent(this);
  if (SystemObject() && !NewObject->SystemObject()) NewObject->SetSystemObject(true);
  if (Temporary() && !NewObject->Temporary()) NewObject->SetTemporary(true);
  // Must follow the flag lines above: Temporary decides whether the ID comes from the list's
  // counter or from the root.
  AssignObjectID(NewObject);
  NewObject->Validate();
  InsertReference(InsertPos, NewObject);
  // Elements behind the new one moved up by one place, so numbering resumes at the insert
  // position.
  RenumberPositions(InsertPos);
  if (!NewObject->SystemObject() && !NewObject->Temporary()) SetModified(true);
  Changed();
}

// Only checks; the caller does the renaming. The object itself is excluded, so changing just the
// case of its name passes. Names are compared directly, so an override of SameName has no effect
// here.
void TNOXConfigObjects::CheckRename(TNOXConfigObject* ObjectToRename, StringView NewName) {
  ValidateName(NewName);
  if (!FOwnsObjects) return;
  for (TNOXConfigObject* Element : FObjects)
    if (Element != ObjectToRename && SameTextIgnoreCase(Element->GetName(), NewName)) AlreadyExistsError(Element);
}

// DeletePos must be a valid index; it is not checked. The element is not returned, so a caller
// that has to free it must fetch its pointer first.
void TNOXConfigObjects::Delete(int32_t DeletePos) {
  TNOXConfigObject* Element = Objects(DeletePos);
  FObjects.erase(FObjects.begin() + DeletePos);
  if (FOwnsObjects) {
    ElementRemoved(Element);
    RenumberPositions(DeletePos);
    SetModified(true);
  }
  Changed();
}

String TNOXConfigObjects::GetCreateSQLSeparator() const { return u",\r\n"; }

void TNOXConfigObjects::Remove(TNOXConfigObject* ObjectToRemove) {
  if (FOwnsObjects) {
    // Position gives the index without a search; comparing the pointer then rejects an object
    // whose Position refers to another list.
    const int32_t Pos = ObjectToRemove->Position();
    if (Pos < 0 || Pos >= Count() || Objects(Pos) != ObjectToRemove) return;  // not an element of this list
    Delete(Pos);
    // Set before the root is told, so DoObjectRemoved sees an object marked as removed and already
    // out of the list.
    ObjectToRemove->SetRemoved(true);
    // Sessions keep managers of some objects (databases, stores): they free them here.
    if (Config()) Config()->DoObjectRemoved(ObjectToRemove);
    return;
  }
  // Position cannot be used here because it belongs to the owning list. Searching from the end and
  // stopping at the first hit removes one entry when the object is listed twice.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Objects(i) == ObjectToRemove) {
      Delete(i);
      return;
    }
}

void TNOXConfigObjects::CheckMaxCount() {
  if (Count() == GetMaxCount()) MaxCountError();
}

// Case is ignored: with T1, t2 and T4 present, the prefix T gives T3. The test for the largest
// int32 ends the loop before the counter could overflow, and returns that last candidate even if
// it is taken.
String TNOXConfigObjects::GetUniqueName(StringView Prefix) {
  String Candidate;
  for (int32_t i = 1;; ++i) {
    Candidate = String(Prefix) + IntegerToStr(i);
    if (!FindByName(Candidate, false) || i == INT32_MAX) return Candidate;
  }
}

// The number comes from a counter shared by the process, so each attempt uses one up and results
// need not start at 1. The search runs on the converted text, as the conversion may alter the
// candidate.
String TNOXConfigObjects::GetUniqueInternalName(StringView Prefix) {
  for (;;) {
    String Candidate = MakeValidIdentifier(String(Prefix) + IntegerToStr(GetNextInternalNameNumber()));
    if (!FindByInternalName(Candidate, false)) return Candidate;
  }
}

// Moves references only and does not update Position.
void TNOXConfigObjects::Sort(TNOXConfigObjectsCompare CompareFunction) {
  if (Count() > 1) QuickSort(0, Count() - 1, CompareFunction);
}

// L and R are inclusive. For the IDs 3, 1, 2 the pivot is 1: 3 and 1 are swapped, leaving 1, 3, 2
// with I = 1 and J = 0; the next pass takes 3 as pivot and swaps it with 2.
void TNOXConfigObjects::QuickSort(int32_t L, int32_t R, TNOXConfigObjectsCompare CompareFunction) {
  while (L < R) {
    int32_t I = L;
    int32_t J = R;
    // Holds the object and not its index, so the pivot stays the same when the swaps move it.
    const TNOXConfigObject* Pivot = Objects((L + R) / 2);
    do {
      // The bounds keep a comparison that is not a strict order from reading outside [L, R].
      while (I < R && CompareFunction(Objects(I), Pivot) < 0) ++I;
      while (J > L && CompareFunction(Objects(J), Pivot) > 0) --J;
      // Equality is included so that both indices step past each other when they meet; otherwise
      // the loop would not end.
      if (I <= J) {
        std::swap(FObjects[static_cast<size_t>(I)], FObjects[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(L, J, CompareFunction);
    // The right part is handled by looping instead of a second recursive call.
    L = I;
  }
}

}  // namespace nox
