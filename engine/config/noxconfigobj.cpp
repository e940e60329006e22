// Configuration objects: identity, flags, names, records, errors and the dependency framework of
// `TNOXConfigObject`, and the unit helpers and name tables. Lists are in noxconfigobj_list.cpp,
// selections and differences in noxconfigobj_select.cpp.
#include "noxconfigobj.h"

#include <atomic>
#include <thread>
#include <typeinfo>

#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"

namespace nox {

namespace {

// Longest name ValidateName accepts for an object that is not temporary: 40 characters pass, 41
// raise the invalid identifier error.
constexpr int32_t MaxNameLength = 40;
constexpr int32_t CRCStreamBlockSize = 16384;

}  // namespace

TNOXConfigObject::TNOXConfigObject(TNOXConfigObject* OwnerConfig) : FConfig(OwnerConfig) {}

TNOXConfigObject::~TNOXConfigObject() = default;

// Setting the same ID again returns early, so it does not raise the change flag. Load, Assign and
// ResetID write FID directly where this check or the flag would get in their way.
void TNOXConfigObject::SetID(int32_t Value) {
  if (FID == Value) return;
  FID = Value;
  SetModified(true);
}

void TNOXConfigObject::SetName(StringView Value) {
  if (FName == Value) return;
  // Trailing blanks are cut here and in Load alike, so a name reads the same before and after a
  // save. The name is not validated at this point; Validate does that.
  FName = TrimRightChar(Value, u' ');
  SetModified(true);
}

void TNOXConfigObject::SetDescription(StringView Value) {
  if (FDescription == Value) return;
  FDescription = String(Value);
  SetModified(true);
}

// Runs the virtual Save with CRCOnly set, so the checksum covers whatever the class writes in that
// mode. The base record then leaves out ID, description and the read-only flag: changing one of
// these alone does not alter its part of the checksum.
uint32_t TNOXConfigObject::CRC32() {
  TNOXMemoryStream Stream(GetConfigCharacterSet());
  Stream.SetBlockSize(CRCStreamBlockSize);
  Save(Stream, true);
  return Stream.CalculateCRC32(0);
}

// --- errors ---

String TNOXConfigObject::FormatNamed(const TNOXParentTemplate& Template, std::initializer_list<StringView> Tail) const {
  return FormatObjectMsg(Template, GetTypeName(), GetName(), GetParentTypeName(), GetParentName(), Tail);
}

void TNOXConfigObject::MetadataError(StringView Msg, int32_t Line, int32_t Column) {
  throw ENOXException(ErrMetadata, FormatNamed(MsgMetadata, {Msg}), Line, Column);
}

void TNOXConfigObject::CheckVersion(int64_t StoredVersion) {
  if (StoredVersion > CatalogFormatVersion) MetadataError(RsnNewerVersion, 0, 0);
}

// New IDs are counted up from LastID, so it must not lie below an ID already taken. With LastID 34
// and a loaded object 40, the sixth new object would get 40 a second time; equal values pass.
void TNOXConfigObject::CheckLastID(int32_t LastID, int32_t HighestLoadedID) {
  if (LastID < HighestLoadedID)
    MetadataError(FormatMsg(RsnLastIDBelowIDInUse, {IntegerToStr(LastID), IntegerToStr(HighestLoadedID)}), 0, 0);
}

// Takes the rejected name as a parameter because it may be a candidate that GetName() does not
// return.
void TNOXConfigObject::InvalidIdentifierError(StringView Name) {
  throw ENOXException(ErrInvalidIdentifier, FormatObjectMsg(MsgInvalidIdentifier, GetTypeName(), Name,
                                                            GetParentTypeName(), GetParentName()));
}

void TNOXConfigObject::SystemObjectError() { throw ENOXException(ErrSystemObject, FormatNamed(MsgSystemObject)); }

void TNOXConfigObject::StillReferencedError(TNOXConfigObject* Referencing, StringView OperationName) {
  // Entries 0 to 3 describe this object and its parent, 4 to 7 the object that still refers to it
  // and that object's parent.
  const String Names[8] = {GetTypeName(),
                           GetName(),
                           GetParentTypeName(),
                           GetParentName(),
                           Referencing->GetTypeName(),
                           Referencing->GetName(),
                           Referencing->GetParentTypeName(),
                           Referencing->GetParentName()};
  throw ENOXException(ErrStillReferenced,
                      FormatStillReferencedMsg({Names[0], Names[1], Names[2], Names[3]}, OperationName,
                                               {Names[4], Names[5], Names[6], Names[7]}));
}

// --- root services ---

int32_t TNOXConfigObject::GetConfigCharacterSet() const { return FConfig ? FConfig->GetConfigCharacterSet() : -1; }

// The root services pass the question up to the owning configuration until a class such as
// TNOXConfig answers it itself. An object without an owner gets the neutral answer, here 0.
int64_t TNOXConfigObject::GetConfigVersion() const { return FConfig ? FConfig->GetConfigVersion() : 0; }

bool TNOXConfigObject::GetModified() const { return FConfig ? FConfig->GetModified() : false; }

void TNOXConfigObject::SetModified(bool Value) {
  // Changes to system and temporary objects, or to an object that has no parent yet, leave the
  // configuration's flag as it is. The root overrides this method and stores the flag.
  if (!FConfig || !FParent || FSystemObject || FTemporary || FTemporaryForSession) return;
  FConfig->SetModified(Value);
}

// Only an override hands out real IDs. With this 0, AssignNewID leaves the object without an ID,
// since SetID(0) on ID 0 does nothing.
int32_t TNOXConfigObject::GetNextID() { return 0; }

void TNOXConfigObject::DoObjectRemoved(TNOXConfigObject*) {}

// --- flags ---

void TNOXConfigObject::SetHidden(bool Value) { FHidden = Value; }
void TNOXConfigObject::SetReadOnly(bool Value) { FReadOnly = Value; }
void TNOXConfigObject::SetSystemObject(bool Value) { FSystemObject = Value; }
void TNOXConfigObject::SetTemporary(bool Value) { FTemporary = Value; }
void TNOXConfigObject::SetTemporaryForSession(bool Value) { FTemporaryForSession = Value; }

// --- naming ---

String TNOXConfigObject::GetName() const { return FName; }
bool TNOXConfigObject::GetNameRequired() const { return true; }
bool TNOXConfigObject::GetNameValidation() const { return true; }
String TNOXConfigObject::GetTypeName() const { return u"object"; }

// An element of a list is named by what the list answers as its own parent (the object that owns
// the list, unless the list class says otherwise); any other Parent names itself.
String TNOXConfigObject::GetParentName() const {
  if (!FParent) return String();
  if (const auto* List = dynamic_cast<const TNOXConfigObjects*>(FParent)) return List->GetParentName();
  return FParent->GetName();
}

String TNOXConfigObject::GetParentTypeName() const {
  if (!FParent) return String();
  if (const auto* List = dynamic_cast<const TNOXConfigObjects*>(FParent)) return List->GetParentTypeName();
  return FParent->GetTypeName();
}

// The nox:: qualifier selects the free function; without it this method would call itself without
// end.
bool TNOXConfigObject::IsValidIdentifier(StringView Name) const { return nox::IsValidIdentifier(Name); }

void TNOXConfigObject::ValidateName(StringView Name) {
  if (Name.empty()) {
    if (GetNameRequired()) InvalidIdentifierError(Name);
    return;
  }
  if (!GetNameValidation()) return;
  // Temporary objects are excused from the length limit only; their names must still be valid
  // identifiers.
  if (!IsValidIdentifier(Name) || (!FTemporary && static_cast<int32_t>(Name.size()) > MaxNameLength))
    InvalidIdentifierError(Name);
}

// --- dependencies ---

void TNOXConfigObject::ResetReferences() {
  // Empties the list but keeps the list object, so a pointer obtained from GetDependencies stays
  // usable. The cleared flag makes the next UpdateDependencies collect again.
  if (FDependencies) FDependencies->Clear();
  FDependenciesSet = false;
}

// Looks only at what has been collected so far. Callers that need a current answer run
// UpdateDependencies first, as CheckDependencies does.
bool TNOXConfigObject::GetHasDependencies() { return FDependencies && FDependencies->Count() > 0; }

// The list holds the objects that refer to this one. If B is in the list of A, the result is true
// when A is also in the list of B, meaning each refers to the other.
bool TNOXConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  if (!FDependencies) return false;
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    TNOXConfigObject* Referencing = FDependencies->Objects(i)->GetDependencyParentObject();
    if (Referencing->DependencyExists(this, false)) return true;
  }
  return false;
}

TNOXSelectedConfigObjects* TNOXConfigObject::GetDependencies() {
  // The list is created on first request, so the other methods must allow for a null
  // FDependencies.
  if (!FDependencies) {
    FDependencies = std::make_unique<TNOXSelectedConfigObjects>(FConfig);
    FDependencies->SetParent(this);
  }
  return FDependencies.get();
}

void TNOXConfigObject::DoAlterDependencies(StringView) {}

void TNOXConfigObject::DoResetID(int32_t) {}

TNOXConfigObject* TNOXConfigObject::GetDependencyParentObject() { return this; }

void TNOXConfigObject::RegisterDependency(TNOXConfigObject*) {}

void TNOXConfigObject::ReferenceIDChanged(TNOXConfigObject*, int32_t) {}

void TNOXConfigObject::ReferenceRenamed(TNOXConfigObject*, StringView) {}

void TNOXConfigObject::ReferenceDropped(TNOXConfigObject*) {}

// An entry matches either as itself or through the object it answers for, so a search for an owner
// also finds entries that name it as their dependency parent.
bool TNOXConfigObject::IsDependencyObject(TNOXConfigObject* SourceObject) {
  return SourceObject == this || SourceObject == GetDependencyParentObject();
}

void TNOXConfigObject::AddToSelection(TNOXSelectedConfigObjects* Selection) {
  if (FHidden) return;
  // Clears the order left from an earlier selection. DependencyExists with OrderedOnly set
  // considers only entries whose order is 0.
  FDependencyOrder = 0;
  Selection->Add(this);
}

void TNOXConfigObject::BuildAlterSQL(TNOXAlterType, TNOXConfigObject*, Char) {}

void TNOXConfigObject::ReportLoadedID() {
  if (FConfig) FConfig->NoteLoadedID(FID);
}

// Acts only on ID 0, so an object that already has an ID keeps it. ResetID clears the ID first for
// this reason.
void TNOXConfigObject::AssignNewID() {
  if (FConfig && FID == 0) SetID(FConfig->GetNextID());
}

int64_t TNOXConfigObject::GetMemorySize() {
  // Strings count two bytes per character. The size is that of the base class, so a derived class
  // has to add its own fields.
  int64_t Size = static_cast<int64_t>(sizeof(TNOXConfigObject)) +
                 2 * static_cast<int64_t>(FName.size() + FInternalName.size() + FDescription.size());
  if (FDependencies) Size += FDependencies->GetMemorySize();
  return Size;
}

int64_t TNOXConfigObject::GetMemoryCount() { return 1; }

// --- life cycle and persistence ---

void TNOXConfigObject::Reset() { ResetReferences(); }

// DoResetID must run while the object still carries its old ID, with the new one as argument. With
// old ID 12 and next ID 35, FID goes 12, 0, 35, back to 12 during DoResetID(35), and ends at 35.
void TNOXConfigObject::ResetID() {
  const int32_t OldID = FID;
  FID = 0;
  AssignNewID();
  const int32_t NewID = FID;
  FID = OldID;
  struct StoreNewID {
    TNOXConfigObject* Object;
    int32_t ID;
    // Runs on every exit, so the new ID is stored even when DoResetID throws.
    ~StoreNewID() { Object->FID = ID; }
  } Store{this, NewID};
  DoResetID(NewID);
}

// Copies the saved identity, but not the internal name or the system and temporary flags, which
// stay those of the target. The collected dependencies are discarded because they belonged to the
// former content.
void TNOXConfigObject::Assign(TNOXConfigObject* FromObject, bool) {
  FPosition = FromObject->FPosition;
  FID = FromObject->FID;
  FName = FromObject->FName;
  FDescription = FromObject->FDescription;
  FHidden = FromObject->FHidden;
  FReadOnly = FromObject->FReadOnly;
  SetModified(true);
  ResetReferences();
}

// Names match without regard to case, descriptions must match exactly: "Orders" equals "ORDERS",
// but a description "a" differs from "A". The hidden and read-only flags are not compared.
bool TNOXConfigObject::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  return (!CompareID || FID == ObjectToCompare->FID) && SameTextIgnoreCase(GetName(), ObjectToCompare->GetName()) &&
         FDescription == ObjectToCompare->FDescription;
}

bool TNOXConfigObject::Same(TNOXConfigObject* ObjectToCompare) {
  // Requires the same dynamic class, so an object of a derived class is not the same as one of its
  // base, even under an equal name.
  return typeid(*this) == typeid(*ObjectToCompare) && SameTextIgnoreCase(GetName(), ObjectToCompare->GetName());
}

// Load reads these fields in the same order, so both must change together. GetNameRequired must
// answer alike on both sides, or every later field is read from the wrong place. Output written
// with CRCOnly lacks fields and cannot be loaded.
void TNOXConfigObject::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  if (!CRCOnly) Stream.WriteInteger(FID);
  if (GetNameRequired()) {
    Stream.WriteString(FName);
    if (!CRCOnly) Stream.WriteString(FDescription);
  }
  Stream.WriteBoolean(FHidden);
  if (!CRCOnly) Stream.WriteBoolean(FReadOnly);
}

void TNOXConfigObject::Load(TNOXMemoryStream& Stream) {
  FID = Stream.ReadInteger();
  ReportLoadedID();
  if (GetNameRequired()) {
    FName = TrimRightChar(Stream.ReadString(), u' ');
    FDescription = Stream.ReadString();
  }
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  // Keeps the name as stored; a later SetName changes FName and leaves this one.
  FInternalName = FName;
  ResetReferences();
  FLoaded = true;
}

// Works because the base record starts with the ID. The position is put back, so a following Load
// reads the record from its start.
int32_t TNOXConfigObject::PeekID(TNOXMemoryStream& Stream) {
  const int64_t Start = Stream.Position();
  const int32_t Result = Stream.ReadInteger();
  Stream.SetPosition(Start);
  return Result;
}

void TNOXConfigObject::Validate() { ValidateName(GetName()); }

void TNOXConfigObject::CheckSystemObject() {
  if (FSystemObject) SystemObjectError();
}

namespace {

// Sets a Boolean for the lifetime of the guard and clears it again.
class TFlagGuard {
public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  // Clears the flag rather than restoring its former value, so a guard may be created only after
  // testing that the flag is false; a nested one would end the outer protection early.
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
  bool& FFlag;
};

}  // namespace

void TNOXConfigObject::UpdateDependencies() {
  // A call that comes back here through a cycle of references while the object is being processed
  // returns at once instead of recursing.
  if (FDependenciesSet || FProcessingDependencies) return;
  {
    TFlagGuard Guard(FProcessingDependencies);
    DoUpdateDependencies();
    if (FDependencies && FDependencies->Count() > 0) {
      // An object may be registered more than once. After the sort, the entry CheckDependencies
      // reports depends on the IDs and not on the order of registration.
      FDependencies->SortByID();
      FDependencies->RemoveDuplicates();
    }
  }
  // Reached only when collecting succeeded; after an exception the flag stays false and the next
  // call tries again.
  FDependenciesSet = true;
}

void TNOXConfigObject::RebuildDependencies() {
  // Clearing the list now would pull it from under a loop that is walking it, such as the one in
  // DependencyExists.
  if (FProcessingDependencies) return;
  if (FDependencies) FDependencies->Clear();
  FDependenciesSet = false;
  UpdateDependencies();
}

void TNOXConfigObject::CheckDependencies(StringView OperationName) {
  UpdateDependencies();
  if (GetHasDependencies()) StillReferencedError(FDependencies->Objects(0), OperationName);
}

void TNOXConfigObject::AlterDependencies(StringView NewName) {
  if (FProcessingDependencies) return;
  // Two objects that refer to each other would otherwise pass the change back and forth without
  // end.
  TFlagGuard Guard(FProcessingDependencies);
  DoAlterDependencies(NewName);
}

void TNOXConfigObject::DropDependencies() {
  if (FProcessingDependencies) return;
  {
    TFlagGuard Guard(FProcessingDependencies);
    DoDropDependencies();
  }
  // The dropped objects make the collected state outdated, so the next query collects again.
  FDependenciesSet = false;
}

bool TNOXConfigObject::DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) {
  // Must come before the guard, because UpdateDependencies does nothing while the processing flag
  // is set.
  UpdateDependencies();
  // A repeated entry means this object is already being searched further up the call chain;
  // answering false ends the cycle.
  if (FProcessingDependencies || !FDependencies) return false;
  TFlagGuard Guard(FProcessingDependencies);
  for (int32_t i = 0; i < FDependencies->Count(); ++i) {
    TNOXConfigObject* Entry = FDependencies->Objects(i);
    if (OrderedOnly && Entry->DependencyOrder() != 0) continue;
    if (Entry->IsDependencyObject(SourceObject)) return true;
  }
  return false;
}

String TNOXConfigObject::GetCreateSQL(bool, bool, bool) { return {}; }
String TNOXConfigObject::GetPostCreateSQL() { return {}; }
String TNOXConfigObject::GetAlterSQL() { return {}; }
String TNOXConfigObject::GetPreDropSQL() { return {}; }
String TNOXConfigObject::GetDropSQL(bool, bool) { return {}; }

// --- unit helpers ---

String TrimDescription(StringView Text) {
  // Blanks go first, then whole CR LF pairs from the end: "abc", two line ends and two blanks
  // become "abc". A lone line feed stays.
  String Result = TrimRightChar(Text, u' ');
  while (Result.size() >= 2 && Result[Result.size() - 2] == u'\r' && Result.back() == u'\n') Result.resize(Result.size() - 2);
  return Result;
}

String QuotedName(StringView Name) { return QuoteText(Name, u'"'); }

String QuotedString(StringView Text) { return QuoteText(Text, u'\''); }

// Unlike QuotedString, trims the text as a description before quoting it.
String QuotedLiteral(StringView Text) { return QuoteText(TrimDescription(Text), u'\''); }

namespace {

// Only character set 1 selects the Unicode size. Every other value, including the -1 of an object
// without a configuration, selects the Ansi size: GetMinIndexPageSize gives 2048 for 1 and 1024
// for -1.
int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) { return CharacterSet == 1 ? Unicode : Ansi; }

}  // namespace

int32_t GetMinIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 1024, 2048); }
int32_t GetDefaultIndexPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 4096, 8192); }
int32_t GetMinBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t GetDefaultBlobBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
int32_t GetMinPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t GetDefaultPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }

// Privilege n is bit n, so mask 5 holds privileges 0 and 2, Select and Update. The remainder keeps
// the shift within 32 bits; AddPrivilegeBit must use the same rule.
bool HasPrivilegeBit(uint32_t Mask, int32_t Privilege) {
  return (Mask & (1u << (static_cast<uint32_t>(Privilege) % 32))) != 0;
}

void AddPrivilegeBit(uint32_t& Mask, int32_t Privilege) { Mask |= 1u << (static_cast<uint32_t>(Privilege) % 32); }

// The position is the privilege number used by both lookups below, so reordering the names would
// change what a number means.
const StringView PrivilegeNames[12] = {u"Select", u"Insert", u"Update",  u"Delete",  u"Create",  u"Alter",
                                       u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};
// Short names take 0 to 6 and full names 7 to 13 in the same order, so the index modulo 7 gives
// the day for either form: "Wed" is 2, "Wednesday" is 9.
const StringView DayNames[14] = {u"Mon",    u"Tue",     u"Wed",       u"Thu",      u"Fri",    u"Sat",      u"Sun",
                                 u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
const StringView WeekOrdinalNames[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};

String GetPrivilegeName(int32_t Number) {
  if (Number < 0 || Number >= 12) return {};
  return String(PrivilegeNames[Number]);
}

// Ignores case and gives -1 for an unknown name, which GetPrivilegeName turns into an empty
// string.
int32_t GetPrivilegeNumber(StringView Name) {
  for (int32_t i = 0; i < 12; ++i)
    if (SameTextIgnoreCase(PrivilegeNames[i], Name)) return i;
  return -1;
}

namespace {

// Shared by all threads of the process; starting at 0 makes 1 the first number handed out.
std::atomic<int32_t> InternalNameCounter{0};

}  // namespace

int32_t GetNextInternalNameNumber() {
  int32_t Current = InternalNameCounter.load();
  for (;;) {
    // After the largest int32 the count starts again at 1, so 0 and negative numbers are never
    // returned.
    const int32_t Next = Current == INT32_MAX ? 1 : Current + 1;
    // Only the thread whose exchange succeeds gets Next, so two callers cannot take the same step.
    // A failed exchange puts the current counter value into Current, which is why the loop does
    // not load it again.
    if (InternalNameCounter.compare_exchange_weak(Current, Next)) return Next;
    std::this_thread::yield();
  }
}

}  // namespace nox
