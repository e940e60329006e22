// Tables: schema objects, the shared part of tables and views, and base tables with their storage
// settings, lock layout, system key, foreign-key bookkeeping, ALTER effects, record and checksum.
#include "noxtables.h"

#include <algorithm>
#include <vector>

#include "noxcatalog.h"
#include "noxcompressmgr.h"
#include "noxdatetime.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtablelimits.h"
#include "noxtablelists.h"
#include "noxtriggers.h"
#include "noxtype.h"

namespace nox {

namespace {

// The code holds the definition of a table: its columns, indexes, triggers and constraints, and
// the sizes its storage works with. Calls that concern the whole table are passed down, each class
// calling its base first and then its own parts. Foreign keys tie tables together, and the tables
// reached through them are collected on demand, cached in lock-slot order and cleared on reset.
// Save and Load must agree on the field order, and Load also follows the layouts of older catalog
// versions. Validate recomputes the row size and checks the storage limits once the parts are
// valid.
constexpr int64_t TriggersVersion = 10200;       // triggers follow the indexes above 1.02
constexpr int64_t BufferSizesVersion = 10400;    // the first three buffer sizes above 1.04
constexpr int64_t PublishingVersion = 20000;
constexpr int64_t UserVersionVersion = 20400;    // UserVersion and PublishType from 2.04

constexpr int32_t SizeMultiple = 8;

}  // namespace

// With a default schema the request goes to its combined list, so each table and view there can
// record its use of Object. A table without a catalog or default schema can ask just itself.
void RegisterDependencyInSchema(TNOXVirtualTable* Table, TNOXConfigObject* Object) {
  TNOXCatalog* Catalog = Table->Catalog();
  if (TNOXSchema* Schema = Catalog ? Catalog->DefaultSchema() : nullptr)
    Schema->VirtualTables().RegisterDependency(Object);
  else
    Table->RegisterDependency(Object);
}

// The same routing as for registering: a rename must reach each table and view that may mention
// Object, not just the table it came from.
void ReferenceRenamedInSchema(TNOXVirtualTable* Table, TNOXConfigObject* Object, StringView NewName) {
  TNOXCatalog* Catalog = Table->Catalog();
  if (TNOXSchema* Schema = Catalog ? Catalog->DefaultSchema() : nullptr)
    Schema->VirtualTables().ReferenceRenamed(Object, NewName);
  else
    Table->ReferenceRenamed(Object, NewName);
}

// Resolves a table ID as seen from Table. Within a schema the schema's lists answer; outside one,
// the table itself is tried and then the list that holds it.
TNOXBaseTable* FindSchemaTable(TNOXBaseTable* Table, int32_t TableID, bool RaiseException) {
  if (TNOXSchema* Schema = SchemaOfList(Table->Parent())) {
    // The working copy is looked up under the same ID, so it must carry the ID of the table it
    // stands for. References made during an ALTER thus see the new definition.
    auto* Found = static_cast<TNOXBaseTable*>(Schema->Tables().FindByID(TableID, RaiseException));
    // A table under alteration is represented by its working copy.
    if (Found && Found->Maintaining())
      return static_cast<TNOXBaseTable*>(Schema->TemporaryTables().FindByID(TableID, RaiseException));
    return Found;
  }
  if (Table->ID() == TableID) return Table;
  auto* List = dynamic_cast<TNOXConfigObjects*>(Table->Parent());
  return List ? dynamic_cast<TNOXBaseTable*>(List->FindByID(TableID, RaiseException)) : nullptr;
}

// --- TNOXPrivilegedSchemaObject ---

TNOXPrivilegedSchemaObject::TNOXPrivilegedSchemaObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog,
                                                       TNOXUser* OwnerUser)
    : TNOXPrivilegedCatalogObject(OwnerConfig, OwnerCatalog, OwnerUser) {}

void TNOXPrivilegedSchemaObject::SetUserVersion(int64_t Value) { StoreModified(*this, FUserVersion, Value); }

// The parent is the list that holds the object and the list's parent is the schema, hence two
// steps. An object outside a list has no schema.
TNOXConfigObject* TNOXPrivilegedSchemaObject::Schema() const { return Parent() ? Parent()->Parent() : nullptr; }

void TNOXPrivilegedSchemaObject::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXPrivilegedSchemaObject*>(FromObject)) FUserVersion = From->FUserVersion;
}

// The base comparison runs first. The null test on Other precedes the field access, so an object
// of another kind compares as unequal.
bool TNOXPrivilegedSchemaObject::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXPrivilegedSchemaObject*>(ObjectToCompare);
  return TNOXPrivilegedCatalogObject::Compare(ObjectToCompare, CompareID) && Other &&
         FUserVersion == Other->FUserVersion;
}

void TNOXPrivilegedSchemaObject::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
}

void TNOXPrivilegedSchemaObject::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedCatalogObject::Load(Stream);
  // Records before 2.04 hold the user version further on, in the table's own part, where
  // TNOXBaseTable::Load reads it. Exactly one of the two reads runs for a table; running both or
  // none would shift the fields that follow.
  if (CatalogRecordVersion(*this) >= UserVersionVersion) FUserVersion = Stream.ReadCurrency();
}

// Each clause begins with its line break, so the text can be put straight behind a statement.
// VERSION is always present, while an empty description or empty attributes are left out.
String TNOXPrivilegedSchemaObject::GetClausesSQL() const {
  String SQL;
  if (!Description().empty()) SQL += u"\r\nDESCRIPTION " + QuotedLiteral(Description());
  SQL += u"\r\nVERSION " + FormatCurrency(FUserVersion, 2);
  if (!Attributes().empty()) SQL += u"\r\nATTRIBUTES " + QuotedLiteral(Attributes());
  return SQL;
}

// The values written come from Other, so the text leads from this object to Other. A description
// that was removed is written as an empty literal, which is how the script clears it.
String TNOXPrivilegedSchemaObject::GetChangedClausesSQL(const TNOXPrivilegedSchemaObject& Other) const {
  String SQL;
  if (Other.Description() != Description()) SQL += u"\r\nDESCRIPTION " + QuotedLiteral(Other.Description());
  if (Other.FUserVersion != FUserVersion) SQL += u"\r\nVERSION " + FormatCurrency(Other.FUserVersion, 2);
  if (Other.Attributes() != Attributes()) SQL += u"\r\nATTRIBUTES " + QuotedLiteral(Other.Attributes());
  return SQL;
}

// --- TNOXVirtualTable ---

TNOXVirtualTable::TNOXVirtualTable(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXPrivilegedSchemaObject(OwnerConfig, OwnerCatalog, OwnerUser),
      FColumns(std::make_unique<TNOXColumns>(OwnerConfig, OwnerCatalog)),
      FIndexes(std::make_unique<TNOXIndexes>(OwnerConfig, OwnerCatalog)),
      FTriggers(std::make_unique<TNOXTriggers>(OwnerConfig, OwnerCatalog)) {
  // The parts find their table, and through it the schema, by walking up the parents. The link is
  // therefore made before anything is added to the lists.
  FColumns->SetParent(this);
  FIndexes->SetParent(this);
  FTriggers->SetParent(this);
}

TNOXVirtualTable::~TNOXVirtualTable() = default;

// One trigger is enough to make the answer true.
bool TNOXVirtualTable::RunsBodyAsOwner() { return FTriggers->Count() > 0; }

void TNOXVirtualTable::SetLockSlot(int32_t Value) { StoreModified(*this, FLockSlot, Value); }

void TNOXVirtualTable::CreateSystemColumns() {
  auto* Column = static_cast<TNOXColumn*>(FColumns->GetNewObject());
  // Until the list has taken the column, this pointer frees it if a setter or the insert throws.
  // It is released after the insert, because from then on the list owns the column.
  std::unique_ptr<TNOXColumn> Pending(Column);
  Column->SetName(RowIDColumnName);
  Column->SetDataType(dtInteger);
  Column->SetHidden(true);
  // The column goes in front, so columns already present move up by one. CreateSystemConstraint
  // builds its key on column 0, which makes this the key column when the system columns are
  // created first.
  FColumns->Insert(0, Column);
  Pending.release();
}

// The offset depends on the slot and the lock type. Two tables with the same slot would share
// their lock area, so a slot has to be unique among tables that are locked together.
int64_t TNOXVirtualTable::GetLockOffset(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Table, LockType, FLockSlot).Offset;
}

int64_t TNOXVirtualTable::GetLockRange(TNOXLockType LockType) {
  return GetLockArea(TNOXLockObjectKind::Table, LockType, FLockSlot).Length;
}

// The flag is handed to the parts as well, so that a column, index or trigger does not differ from
// its table. The other two flag setters work alike, and the base table adds its constraints.
void TNOXVirtualTable::SetSystemObject(bool Value) {
  TNOXPrivilegedSchemaObject::SetSystemObject(Value);
  FColumns->SetSystemObject(Value);
  FIndexes->SetSystemObject(Value);
  FTriggers->SetSystemObject(Value);
}

void TNOXVirtualTable::SetTemporary(bool Value) {
  TNOXPrivilegedSchemaObject::SetTemporary(Value);
  FColumns->SetTemporary(Value);
  FIndexes->SetTemporary(Value);
  FTriggers->SetTemporary(Value);
}

void TNOXVirtualTable::SetTemporaryForSession(bool Value) {
  TNOXPrivilegedSchemaObject::SetTemporaryForSession(Value);
  FColumns->SetTemporaryForSession(Value);
  FIndexes->SetTemporaryForSession(Value);
  FTriggers->SetTemporaryForSession(Value);
}

String TNOXVirtualTable::GetTypeName() const { return u"table or view"; }

void TNOXVirtualTable::DoUpdateDependencies() { RegisterDependencyInSchema(this, this); }

void TNOXVirtualTable::DoAlterDependencies(StringView NewName) { ReferenceRenamedInSchema(this, this, NewName); }

// The request visits the table's own references and then those of its parts, so a use of
// ReferencedObject in a column or a trigger is found as well as one in the table itself.
void TNOXVirtualTable::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXPrivilegedSchemaObject::RegisterDependency(ReferencedObject);
  FColumns->RegisterDependency(ReferencedObject);
  FIndexes->RegisterDependency(ReferencedObject);
  FTriggers->RegisterDependency(ReferencedObject);
}

// References are kept by ID in the parts, so each list has to swap the old ID for the new one; a
// list left out would go on pointing at the old ID.
void TNOXVirtualTable::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  TNOXPrivilegedSchemaObject::ReferenceIDChanged(ReferencedObject, NewID);
  FColumns->ReferenceIDChanged(ReferencedObject, NewID);
  FIndexes->ReferenceIDChanged(ReferencedObject, NewID);
  FTriggers->ReferenceIDChanged(ReferencedObject, NewID);
}

void TNOXVirtualTable::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXPrivilegedSchemaObject::ReferenceRenamed(ReferencedObject, NewName);
  FColumns->ReferenceRenamed(ReferencedObject, NewName);
  FIndexes->ReferenceRenamed(ReferencedObject, NewName);
  FTriggers->ReferenceRenamed(ReferencedObject, NewName);
}

void TNOXVirtualTable::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  TNOXPrivilegedSchemaObject::ReferenceDropped(ReferencedObject);
  FIndexes->ReferenceDropped(ReferencedObject);
}

bool TNOXVirtualTable::DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) {
  return TNOXPrivilegedSchemaObject::DependencyExists(SourceObject, OrderedOnly) ||
         FColumns->DependencyExists(SourceObject, OrderedOnly) || FTriggers->DependencyExists(SourceObject, OrderedOnly);
}

int64_t TNOXVirtualTable::GetMemorySize() {
  return TNOXPrivilegedSchemaObject::GetMemorySize() + FColumns->GetMemorySize() + FIndexes->GetMemorySize() +
         FTriggers->GetMemorySize();
}

int64_t TNOXVirtualTable::GetMemoryCount() {
  return TNOXPrivilegedSchemaObject::GetMemoryCount() + FColumns->GetMemoryCount() + FIndexes->GetMemoryCount() +
         FTriggers->GetMemoryCount();
}

void TNOXVirtualTable::Reset() {
  TNOXPrivilegedSchemaObject::Reset();
  FColumns->Reset();
  FIndexes->Reset();
  FTriggers->Reset();
}

// A source that is not a table or view supplies just the fields of the base classes, and the lists
// here stay as they were.
void TNOXVirtualTable::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXVirtualTable*>(FromObject);
  if (!From) return;
  FColumns->Assign(From->FColumns.get(), CopyReferences);
  FIndexes->Assign(From->FIndexes.get(), CopyReferences);
  FTriggers->Assign(From->FTriggers.get(), CopyReferences);
}

// Parts are compared list by list and the first difference ends the comparison, since the
// remaining calls are not evaluated.
bool TNOXVirtualTable::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXVirtualTable*>(ObjectToCompare);
  return TNOXPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID) && Other &&
         FColumns->Compare(Other->FColumns.get(), CompareID) && FIndexes->Compare(Other->FIndexes.get(), CompareID) &&
         FTriggers->Compare(Other->FTriggers.get(), CompareID);
}

// A separate virtual step lets the base table choose which indexes count towards the checksum
// while it is a working copy.
void TNOXVirtualTable::SaveIndexesChecksum(TNOXMemoryStream& Stream) { FIndexes->Save(Stream, true); }

void TNOXVirtualTable::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXPrivilegedSchemaObject::Save(Stream, CRCOnly);
  FColumns->Save(Stream, CRCOnly);
  // Triggers and the lock slot stay out of the checksum form, so changing either leaves the
  // checksum as it was.
  if (CRCOnly) {
    SaveIndexesChecksum(Stream);
    return;
  }
  FIndexes->Save(Stream, false);
  FTriggers->Save(Stream, false);
  Stream.WriteInteger(FLockSlot);
}

void TNOXVirtualTable::Load(TNOXMemoryStream& Stream) {
  TNOXPrivilegedSchemaObject::Load(Stream);
  FColumns->Load(Stream);
  FIndexes->Load(Stream);
  // In records up to 1.02 the triggers come after the constraints and are read by
  // TNOXBaseTable::Load. The lock slot directly follows the indexes there.
  if (CatalogRecordVersion(*this) > TriggersVersion) FTriggers->Load(Stream);
  FLockSlot = Stream.ReadInteger();
}

void TNOXVirtualTable::Validate() {
  TNOXPrivilegedSchemaObject::Validate();
  FColumns->Validate();
  FIndexes->Validate();
  FTriggers->Validate();
}

void TNOXVirtualTable::Compile() {
  FColumns->Compile();
  FTriggers->Compile();
}

void TNOXVirtualTable::Decompile() {
  FColumns->Decompile();
  FTriggers->Decompile();
}

// --- TNOXBaseTable: construction and settings ---

TNOXBaseTable::TNOXBaseTable(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser)
    : TNOXVirtualTable(OwnerConfig, OwnerCatalog, OwnerUser),
      FIndexPageSize(GetDefaultIndexPageSize(GetConfigCharacterSet())),
      FBlobBlockSize(GetDefaultBlobBlockSize(GetConfigCharacterSet())),
      FPublishBlockSize(GetDefaultPublishBlockSize(GetConfigCharacterSet())),
      FConstraints(std::make_unique<TNOXConstraints>(OwnerConfig, OwnerCatalog)),
      FUpdatePublishIDs(std::make_unique<TNOXStringsList>()) {
  FConstraints->SetParent(this);
  // The column list is still empty here, so this is a starting value. Validate computes it again
  // from the real columns.
  FRowsetRowSize = RoundUpTo8(Columns().RowsetRowSize());
}

TNOXBaseTable::~TNOXBaseTable() = default;

uint32_t TNOXBaseTable::ComputeCheckSum() { return CRC32(); }

// SetCheckSum computes the value from the current definition, so it belongs after the last change
// to it. AssignCheckSum takes a value the caller already has.
void TNOXBaseTable::SetCheckSum() {
  FCheckSum = ComputeCheckSum();
  SetModified(true);
}

void TNOXBaseTable::AssignCheckSum(uint32_t NewCheckSum) {
  FCheckSum = NewCheckSum;
  SetModified(true);
}

void TNOXBaseTable::SetEncrypted(bool Value) { StoreModified(*this, FEncrypted, Value); }
// The row size is kept as a multiple of 8: 13 becomes 16, and 16 stays 16.
void TNOXBaseTable::SetRowsetRowSize(int32_t Value) { StoreModified(*this, FRowsetRowSize, RoundUpTo8(Value)); }
// Rounding up means a value set here meets the multiple-of-8 rule of ValidateStorage. The minimum
// for the character set is not applied here; ValidateStorage reports a value below it.
void TNOXBaseTable::SetIndexPageSize(int32_t Value) { StoreModified(*this, FIndexPageSize, RoundUpTo8(Value)); }
void TNOXBaseTable::SetBlobBlockSize(int32_t Value) { StoreModified(*this, FBlobBlockSize, RoundUpTo8(Value)); }
void TNOXBaseTable::SetPublishBlockSize(int32_t Value) { StoreModified(*this, FPublishBlockSize, RoundUpTo8(Value)); }
// A smaller value is raised to the minimum without an error: 1000 is stored as 4096. The minimum
// test in ValidateStorage therefore concerns values that came in another way, such as from a
// loaded record.
void TNOXBaseTable::SetMaxRowBufferSize(int32_t Value) {
  StoreModified(*this, FMaxRowBufferSize, std::max(Value, MinRowBufferSize));
}
void TNOXBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  StoreModified(*this, FMaxIndexBufferSize, std::max(Value, MinIndexBufferSize));
}
void TNOXBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  StoreModified(*this, FMaxBlobBufferSize, std::max(Value, MinBlobBufferSize));
}
void TNOXBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  StoreModified(*this, FMaxPublishBufferSize, std::max(Value, MinPublishBufferSize));
}
// The level is stored as given; ValidateStorage rejects one outside 0 to MaxCompressionLevel.
void TNOXBaseTable::SetPublishCompression(int32_t Value) { StoreModified(*this, FPublishCompression, Value); }
void TNOXBaseTable::SetPublishType(int32_t Value) { StoreModified(*this, FPublishType, Value); }

void TNOXBaseTable::SetIsPublished(bool Value) {
  // Publishing a table that is already published must keep its time and ID, so an equal value ends
  // the call. A real change sets all three fields together: time and ID are new when publishing
  // starts and empty when it ends.
  if (FIsPublished == Value) return;
  FIsPublished = Value;
  FPublishedOn = Value ? CurrentTimeStamp(false) : 0;
  FPublishID = Value ? NewGUIDString() : String();
  SetModified(true);
}

// Puts back a known state as it was. Unlike SetIsPublished it makes no new ID or time and does not
// mark the table modified.
void TNOXBaseTable::RestorePublishing(bool IsPublished, int64_t PublishedOn, const String& PublishID) {
  FIsPublished = IsPublished;
  FPublishedOn = PublishedOn;
  FPublishID = PublishID;
}

void TNOXBaseTable::ResetPublishID() {
  // A table that is not published has an empty ID, and it must stay empty.
  if (!FIsPublished) return;
  FPublishID = NewGUIDString();
  SetModified(true);
}

// --- constraints ---

void TNOXBaseTable::CheckForPrimaryKeyConstraint() {
  // A hidden system key counts as a primary key too, so calling this twice does not add a second
  // one. Without any primary key, the system key is made together with its index.
  for (int32_t i = 0; i < FConstraints->Count(); ++i)
    if (FConstraints->GetConstraint(i)->ConstraintType() == ctPrimaryKey) return;
  CreateSystemConstraint(false);
}

void TNOXBaseTable::CreateSystemConstraint(bool Altering) {
  // The system key covers the first column alone. In a table without columns the key and its index
  // are still made, but with no key columns.
  TNOXColumn* FirstColumn = Columns().Count() > 0 ? Columns().GetColumn(0) : nullptr;
  auto Key = std::unique_ptr<TNOXConstraint>(static_cast<TNOXConstraint*>(FConstraints->GetNewObject()));
  Key->SetName(SystemPrimaryKeyName);
  Key->SetHidden(true);
  Key->SetConstraintType(ctPrimaryKey);
  if (FirstColumn) {
    auto KeyColumn = std::unique_ptr<TNOXConstraintColumn>(
        static_cast<TNOXConstraintColumn*>(Key->ConstraintColumns()->GetNewObject()));
    KeyColumn->SetColumn(FirstColumn);
    // The list takes the column first and the pointer lets go afterwards. If Add throws, the
    // column is still freed here. The constraint and the index below follow the same pattern.
    Key->ConstraintColumns()->Add(KeyColumn.get());
    KeyColumn.release();
  }
  FConstraints->Add(Key.get());
  TNOXConstraint* Added = Key.release();
  // During an ALTER just the constraint is added; the index is left to the caller.
  // RemoveSystemConstraint takes the same flag and leaves indexes alone in the same way.
  if (Altering) return;
  auto Index = std::unique_ptr<TNOXIndex>(static_cast<TNOXIndex*>(Indexes().GetNewObject()));
  Index->SetName(SystemPrimaryKeyName);
  Index->SetHidden(true);
  Index->SetIndexType(itPrimaryKey);
  // Constraint and index refer to each other: the index names its owner here, and the constraint
  // gets its enforcing index at the end, once the index is in the list.
  Index->SetOwnerConstraint(Added);
  if (FirstColumn) {
    auto IndexColumn = std::unique_ptr<TNOXIndexColumn>(
        static_cast<TNOXIndexColumn*>(Index->IndexColumns().GetNewObject()));
    IndexColumn->SetSourceColumn(FirstColumn);
    Index->IndexColumns().Add(IndexColumn.get());
    IndexColumn.release();
  }
  Indexes().Add(Index.get());
  Added->SetEnforcingIndex(Index.release());
}

bool TNOXBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* Key = FConstraints->GetConstraint(i);
    // Both the hidden flag and the name must match, so a primary key the user declared under the
    // system name stays if it is visible.
    if (!Key->Hidden() || !SameTextIgnoreCase(Key->GetName(), SystemPrimaryKeyName)) continue;
    // The index is looked up while the key still exists, because its ID is read from the key. A
    // missing index gives nullptr instead of an error, and just the key is removed.
    TNOXIndex* Index = Altering || !Key->EnforcingIndexSet()
                           ? nullptr
                           : static_cast<TNOXIndex*>(Indexes().FindByID(Key->EnforcingIndexID(), false));
    // The code counts on Delete taking the entry out of the list without freeing it, and so
    // deletes the object itself. The index is handled the same way below.
    FConstraints->Delete(i);
    delete Key;
    if (Index) {
      Indexes().Remove(Index);
      delete Index;
    }
    return true;
  }
  return false;
}

// Completes foreign keys and the keys they point at by handing over this table's ID. It needs
// resolvable targets, so Validate leaves it out for a table under alteration and for its working
// copy.
void TNOXBaseTable::LinkSourceConstraints() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* ForeignKey = FConstraints->GetConstraint(i);
    if (ForeignKey->ConstraintType() != ctForeignKey) continue;
    // This comes before GetTargetTable, so that the key can use the ID when its target is looked
    // up.
    ForeignKey->SetMissingTargetTableID(ID());
    TNOXBaseTable* Target = ForeignKey->GetTargetTable();
    // A foreign key whose target cannot be found is passed over, and the remaining ones are still
    // linked.
    if (!Target) continue;
    for (int32_t k = 0; k < Target->FConstraints->Count(); ++k) {
      TNOXConstraint* Key = Target->FConstraints->GetConstraint(k);
      if (Key->IsKey()) Key->SetMissingSourceTableIDs(ID());
    }
  }
}

void TNOXBaseTable::UpdateIndexCollations(TNOXColumn* Column) {
  for (int32_t i = 0; i < Indexes().Count(); ++i) {
    TNOXIndex* Index = Indexes().GetIndex(i);
    // The range test relies on the order of the index type values: types from itPrimaryKey to
    // itUnique follow the column's collation, others keep their own.
    if (Index->IndexType() < itPrimaryKey || Index->IndexType() > itUnique) continue;
    TNOXIndexColumns& Elements = Index->IndexColumns();
    for (int32_t c = 0; c < Elements.Count(); ++c)
      if (Elements.GetIndexColumn(c)->SourceColumnID() == Column->ID())
        Elements.GetIndexColumn(c)->SetCollation(Column->Collation());
  }
}

// The selection is made on first use; filling it is the work of SetupConstraintTables, which has
// to run before the contents mean anything.
TNOXSelectedConfigObjects& TNOXBaseTable::ConstraintTables() {
  if (!FConstraintTables) {
    FConstraintTables = std::make_unique<TNOXSelectedConfigObjects>(Config());
    FConstraintTables->SetParent(this);
  }
  return *FConstraintTables;
}

namespace {

// Sets a Boolean for the lifetime of the guard.
class TGuard {
public:
  // The destructor sets the flag to false rather than to its earlier value, so guards on one flag
  // must not nest. The methods using it test the flag first and return when it is already set.
  explicit TGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TGuard() { FFlag = false; }
  TGuard(const TGuard&) = delete;
  TGuard& operator=(const TGuard&) = delete;

private:
  bool& FFlag;
};

// A fixed order by slot gives tables that share foreign keys the same relative order in every such
// list.
int CompareByLockSlot(const TNOXConfigObject* First, const TNOXConfigObject* Second) {
  const int32_t A = static_cast<const TNOXVirtualTable*>(First)->LockSlot();
  const int32_t B = static_cast<const TNOXVirtualTable*>(Second)->LockSlot();
  return A < B ? -1 : (A > B ? 1 : 0);
}

}  // namespace

// Gathers the tables at the other end of this table's foreign keys, in both directions: those that
// refer to its keys and those its own foreign keys refer to. The result is kept until
// ResetConstraintTables.
void TNOXBaseTable::SetupConstraintTables() {
  // The second test stops a call that comes back to this table while its list is being filled,
  // which would clear the list halfway through.
  if (FConstraintTablesSet || FProcessingConstraintTables) return;
  {
    TGuard Guard(FProcessingConstraintTables);
    FIsTargetOfForeignKey = false;
    TNOXSelectedConfigObjects& Tables = ConstraintTables();
    Tables.Clear();
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
      TNOXConstraint* Constraint = FConstraints->GetConstraint(i);
      // Resetting first makes the lookups below start anew, so that a table replaced since the
      // last run is not taken from an old reference.
      Constraint->ResetReferences();
      if (Constraint->IsKey()) {
        TNOXSourceConstraints* Sources = Constraint->SourceConstraints();
        // The mark depends on the entries and not on finding their tables: it is set even if a
        // source table cannot be resolved.
        if (Sources->Count() > 0) FIsTargetOfForeignKey = true;
        for (int32_t s = 0; s < Sources->Count(); ++s) {
          TNOXSourceConstraint* Source = Sources->GetSourceConstraint(s);
          Source->ResetReferences();
          if (TNOXBaseTable* Table = Source->GetSourceTable()) Tables.Add(Table);
        }
      } else if (Constraint->ConstraintType() == ctForeignKey) {
        if (TNOXBaseTable* Target = Constraint->GetTargetTable()) Tables.Add(Target);
      }
    }
    Tables.Sort(CompareByLockSlot);
    // The comparison looks at neighbours, so it needs the sort above. A table with slot 3 found
    // through two foreign keys and one with slot 7 give 3, 3, 7, which becomes 3, 7. Going
    // backwards keeps the remaining indexes valid.
    for (int32_t i = Tables.Count() - 1; i > 0; --i)
      if (Tables.Objects(i)->ID() == Tables.Objects(i - 1)->ID()) Tables.Delete(i);
  }
  // Set after the guarded block, so if a lookup throws, the list counts as not set and the next
  // call builds it again.
  FConstraintTablesSet = true;
}

void TNOXBaseTable::ResetConstraintTables() {
  // While the list is being built or dependencies are being followed, the references in use must
  // not be dropped, so the reset is ignored.
  if (FProcessingConstraintTables) return;
  FIsTargetOfForeignKey = false;
  if (FConstraintTables) FConstraintTables->Clear();
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* Constraint = FConstraints->GetConstraint(i);
    Constraint->ResetReferences();
    if (!Constraint->IsKey()) continue;
    TNOXSourceConstraints* Sources = Constraint->SourceConstraints();
    for (int32_t s = 0; s < Sources->Count(); ++s) Sources->GetSourceConstraint(s)->ResetReferences();
  }
  FConstraintTablesSet = false;
}

// Removes the traces of this table's foreign keys from the keys they point at, so those keys no
// longer list it as a source. The foreign keys themselves stay in this table.
void TNOXBaseTable::RemoveSourceConstraints() {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* ForeignKey = FConstraints->GetConstraint(i);
    if (ForeignKey->ConstraintType() != ctForeignKey) continue;
    TNOXBaseTable* Target = ForeignKey->GetTargetTable();
    if (!Target) continue;
    // The target is marked as altered even when its key cannot be found. ResetReferences clears
    // the mark.
    Target->SetAlteringConstraint(true);
    if (TNOXConstraint* Key = ForeignKey->GetTargetTableConstraint()) Key->RemoveSourceConstraint(ForeignKey);
  }
}

// Follows foreign keys from table to table. If A refers to B and B to C, then A depends upon C, by
// way of B's own answer.
bool TNOXBaseTable::DependsUponTable(TNOXBaseTable* Table) {
  // The flag marks tables already on the path. With A and B referring to each other and C asked
  // for, the walk returns to A, gets false there and ends; without it the recursion would not
  // stop.
  if (FProcessingConstraintTables) return false;
  TGuard Guard(FProcessingConstraintTables);
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* ForeignKey = FConstraints->GetConstraint(i);
    if (ForeignKey->ConstraintType() != ctForeignKey) continue;
    TNOXBaseTable* Target = ForeignKey->GetTargetTable();
    // A foreign key to the table's own rows says nothing about other tables.
    if (!Target || Target == this) continue;
    // The direct match is tested first, so a ring is recognised: if A and B refer to each other,
    // asking A about A reaches B, whose target is A, and gives true.
    if (Target == Table || Target->DependsUponTable(Table)) return true;
  }
  return false;
}

// Finds the key that a foreign key can point at. Number, order, identity and data type of the
// columns must agree, so a key on (A, B) does not serve columns given as (B, A).
TNOXConstraint* TNOXBaseTable::GetConstraintForColumns(TNOXSelectedColumns& TargetColumns) {
  for (int32_t i = 0; i < FConstraints->Count(); ++i) {
    TNOXConstraint* Key = FConstraints->GetConstraint(i);
    if (!Key->IsKey()) continue;
    TNOXConstraintColumns* KeyColumns = Key->ConstraintColumns();
    if (KeyColumns->Count() != TargetColumns.Count()) continue;
    bool Matches = true;
    for (int32_t c = 0; c < KeyColumns->Count() && Matches; ++c) {
      TNOXColumn* Column = KeyColumns->GetConstraintColumn(c)->GetColumn();
      TNOXColumn* Target = TargetColumns.GetColumn(c);
      // A key column that no longer resolves makes the key unusable instead of being read through
      // a null pointer.
      Matches = Column && Column->ID() == Target->ID() && Column->DataType() == Target->DataType();
    }
    if (Matches) return Key;
  }
  NoCandidateKeyError(TargetColumns);
  return nullptr;
}

// --- ALTER ---

TNOXAlterStates TNOXBaseTable::GetAlterState(TNOXBaseTable* OldTable) {
  // A change of encryption affects everything stored, so the full rebuild is returned at once and
  // the finer states are not needed.
  if (FEncrypted != OldTable->FEncrypted) return {asRebuild, asRebuildAll};
  TNOXAlterStates States;
  for (int32_t i = 0; i < Indexes().Count(); ++i)
    if (Indexes().GetIndex(i)->ResultSetIndex()) States += {asRebuild, asRebuildIndexes, asIndexesDropped};
  if (FIndexPageSize != OldTable->FIndexPageSize) States += {asRebuild, asRebuildIndexes, asRebuildAllIndexes};
  // The states add up: a new BLOB block size together with a new index page size asks for both
  // rows and indexes to be rebuilt.
  if (FBlobBlockSize != OldTable->FBlobBlockSize) States += {asRebuild, asRebuildRows};
  if (FPublishBlockSize != OldTable->FPublishBlockSize || FPublishCompression != OldTable->FPublishCompression)
    States += {asRebuild, asRebuildUpdates};
  return States;
}

void TNOXBaseTable::DecompileDependentViews() {
  // The dependencies are collected anew, so that views created or changed since the last time are
  // included.
  RebuildDependencies();
  if (!GetHasDependencies()) return;
  // Decompiling a view may change what refers to the table: the views are gathered first. A
  // virtual table that is not a base table is a view.
  std::vector<TNOXVirtualTable*> Views;
  TNOXSelectedConfigObjects& Dependents = Dependencies();
  for (int32_t i = 0; i < Dependents.Count(); ++i) {
    auto* View = dynamic_cast<TNOXVirtualTable*>(Dependents.Objects(i)->GetDependencyParentObject());
    // A dependent object may be a column or trigger inside a table or view, so its parent object
    // is examined. The search in Views keeps a view that uses the table in several places from
    // being entered twice.
    if (View && !dynamic_cast<TNOXBaseTable*>(View) && std::find(Views.begin(), Views.end(), View) == Views.end())
      Views.push_back(View);
  }
  for (TNOXVirtualTable* View : Views) View->Decompile();
}

// --- configuration object ---

String TNOXBaseTable::GetTypeName() const {
  // A working copy under alteration is reported as a table, because it stands for one in messages
  // to the user.
  return (Temporary() || TemporaryForSession()) && !Maintenance() ? u"temporary table" : u"table";
}

// Ends the state of an ALTER: the marks, the collected rebuild states and the selection of parts
// all go. The selection is cleared but kept for the next script.
void TNOXBaseTable::ResetReferences() {
  TNOXVirtualTable::ResetReferences();
  SetMaintaining(false);
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = TNOXAlterStates();
  if (FTableObjects) FTableObjects->Clear();
}

void TNOXBaseTable::SetSystemObject(bool Value) {
  TNOXVirtualTable::SetSystemObject(Value);
  FConstraints->SetSystemObject(Value);
}

void TNOXBaseTable::SetTemporary(bool Value) {
  TNOXVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}

void TNOXBaseTable::SetTemporaryForSession(bool Value) {
  TNOXVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

void TNOXBaseTable::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXVirtualTable::RegisterDependency(ReferencedObject);
  FConstraints->RegisterDependency(ReferencedObject);
}

void TNOXBaseTable::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  TNOXVirtualTable::ReferenceIDChanged(ReferencedObject, NewID);
  FConstraints->ReferenceIDChanged(ReferencedObject, NewID);
}

void TNOXBaseTable::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXVirtualTable::ReferenceRenamed(ReferencedObject, NewName);
  Constraints().ReferenceRenamed(ReferencedObject, NewName);
}

bool TNOXBaseTable::DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) {
  return TNOXVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

int64_t TNOXBaseTable::GetMemorySize() {
  // The publish ID is counted at 2 bytes for each UTF-16 character, so an ID of 36 characters adds
  // 72 bytes.
  return TNOXVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() + 2 * static_cast<int64_t>(FPublishID.size());
}

int64_t TNOXBaseTable::GetMemoryCount() { return TNOXVirtualTable::GetMemoryCount() + FConstraints->GetMemoryCount(); }

void TNOXBaseTable::Reset() {
  TNOXVirtualTable::Reset();
  FConstraints->Reset();
}

// Values are copied straight into the fields, so they are neither rounded nor raised to a minimum
// on the way. The checksum is not copied; SetCheckSum, AssignCheckSum or Load supplies it.
void TNOXBaseTable::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXVirtualTable::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXBaseTable*>(FromObject);
  if (!From) return;
  FEncrypted = From->FEncrypted;
  FRowsetRowSize = From->FRowsetRowSize;
  FIndexPageSize = From->FIndexPageSize;
  FBlobBlockSize = From->FBlobBlockSize;
  FPublishBlockSize = From->FPublishBlockSize;
  // Constraints come after the columns and indexes, which the base class has copied by now and
  // which constraints refer to.
  FConstraints->Assign(From->FConstraints.get(), CopyReferences);
  FMaxRowBufferSize = From->FMaxRowBufferSize;
  FMaxIndexBufferSize = From->FMaxIndexBufferSize;
  FMaxBlobBufferSize = From->FMaxBlobBufferSize;
  FMaxPublishBufferSize = From->FMaxPublishBufferSize;
  FPublishCompression = From->FPublishCompression;
  FIsPublished = From->FIsPublished;
  FPublishedOn = From->FPublishedOn;
  FPublishID = From->FPublishID;
  FPublishType = From->FPublishType;
}

bool TNOXBaseTable::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXBaseTable*>(ObjectToCompare);
  // The stored checksum takes part, so two tables with equal settings still differ if their
  // checksums do.
  return Other && FCheckSum == Other->FCheckSum && FEncrypted == Other->FEncrypted &&
         FRowsetRowSize == Other->FRowsetRowSize && FIndexPageSize == Other->FIndexPageSize &&
         FBlobBlockSize == Other->FBlobBlockSize && FPublishBlockSize == Other->FPublishBlockSize &&
         FConstraints->Compare(Other->FConstraints.get(), CompareID) &&
         FMaxRowBufferSize == Other->FMaxRowBufferSize && FMaxIndexBufferSize == Other->FMaxIndexBufferSize &&
         FMaxBlobBufferSize == Other->FMaxBlobBufferSize;
}

void TNOXBaseTable::SaveIndexesChecksum(TNOXMemoryStream& Stream) {
  if (!Maintenance()) {
    TNOXVirtualTable::SaveIndexesChecksum(Stream);
    return;
  }
  // In a working copy an index counts if it is plain or text, or if its constraint is still
  // present. An index whose constraint the ALTER has removed is thus left out, as it will not be
  // part of the finished table.
  for (int32_t i = 0; i < Indexes().Count(); ++i) {
    TNOXIndex* Index = Indexes().GetIndex(i);
    const bool Plain = Index->IndexType() == itPlain || Index->IndexType() == itText;
    if (Plain || FConstraints->FindByID(Index->OwnerConstraintID(), false)) Index->Save(Stream, true);
  }
}

void TNOXBaseTable::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXVirtualTable::Save(Stream, CRCOnly);
  // The checksum form holds what shapes the stored data and leaves out the checksum field, buffer
  // limits, publish time and publish ID. Including the old checksum would make the new one depend
  // on it.
  if (CRCOnly) {
    Stream.WriteBoolean(FEncrypted);
    Stream.WriteInteger(FRowsetRowSize);
    Stream.WriteInteger(FIndexPageSize);
    Stream.WriteInteger(FBlobBlockSize);
    Stream.WriteInteger(FPublishBlockSize);
    Stream.WriteInteger(FPublishCompression);
    Stream.WriteBoolean(FIsPublished);
    return;
  }
  // This is the current record layout. Load reads the same fields in the same order, so a new
  // field goes at the end and needs a version test there.
  Stream.WriteLongWord(FCheckSum);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  FConstraints->Save(Stream, false);
  Stream.WriteInteger(FMaxRowBufferSize);
  Stream.WriteInteger(FMaxIndexBufferSize);
  Stream.WriteInteger(FMaxBlobBufferSize);
  Stream.WriteInteger(FMaxPublishBufferSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FIsPublished);
  Stream.WriteLargeInt(FPublishedOn);
  Stream.WriteString(FPublishID);
  Stream.WriteInteger(FPublishType);
}

void TNOXBaseTable::Load(TNOXMemoryStream& Stream) {
  TNOXVirtualTable::Load(Stream);
  const int64_t Version = CatalogRecordVersion(*this);
  FCheckSum = Stream.ReadLongWord();
  // From 2.04 the base class has already read this value. Older records keep it here, right behind
  // the checksum.
  if (Version < UserVersionVersion) SetUserVersion(Stream.ReadCurrency());
  FEncrypted = Stream.ReadBoolean();
  FRowsetRowSize = Stream.ReadInteger();
  FIndexPageSize = Stream.ReadInteger();
  FBlobBlockSize = Stream.ReadInteger();
  if (Version >= PublishingVersion) FPublishBlockSize = Stream.ReadInteger();
  FConstraints->Load(Stream);
  // The other half of the test in TNOXVirtualTable::Load: a record of 1.02 has its triggers here,
  // one of 1.03 had them read after the indexes. Together the two tests read the triggers once.
  if (Version <= TriggersVersion) Triggers().Load(Stream);
  // Fields that an older record lacks keep the values they had, which for a new table are its
  // defaults. A record of exactly 1.04 has no buffer sizes, since the test excludes that version.
  if (Version > BufferSizesVersion) {
    FMaxRowBufferSize = Stream.ReadInteger();
    FMaxIndexBufferSize = Stream.ReadInteger();
    FMaxBlobBufferSize = Stream.ReadInteger();
  }
  // A record of 2.00 contains these publishing fields but not the publish type, which needs 2.04.
  if (Version >= PublishingVersion) {
    FMaxPublishBufferSize = Stream.ReadInteger();
    FPublishCompression = Stream.ReadInteger();
    FIsPublished = Stream.ReadBoolean();
    FPublishedOn = Stream.ReadLargeInt();
    FPublishID = Stream.ReadString();
  }
  if (Version >= UserVersionVersion) FPublishType = Stream.ReadInteger();
}

void TNOXBaseTable::Validate() {
  TNOXVirtualTable::Validate();
  FConstraints->Validate();
  if (!Maintaining() && !Maintenance()) LinkSourceConstraints();
  // The row size follows from the columns, so whatever was loaded or set is replaced here, after
  // the base class has validated the columns.
  FRowsetRowSize = RoundUpTo8(Columns().RowsetRowSize());
  ValidateStorage();
}

void TNOXBaseTable::ValidateStorage() {
  const int32_t CharacterSet = GetConfigCharacterSet();
  // Each message is built only when its test fails, with the limit that was missed filled in.
  const auto Check = [this](bool Failed, const char16_t* Reason, int32_t Limit) {
    if (Failed) MetadataError(FormatMsg(Reason, {IntegerToStr(Limit)}), 0, 0);
  };
  const int32_t MinPage = GetMinIndexPageSize(CharacterSet);
  Check(FIndexPageSize < MinPage, RsnIndexPageSizeMinimum, MinPage);
  // Minimum and multiple are separate rules. With a multiple of 8, a page size of 8196 leaves a
  // remainder of 4 and is reported even if it is above the minimum.
  Check(FIndexPageSize % SizeMultiple != 0, RsnIndexPageSizeMultiple, SizeMultiple);
  const int32_t MinBlob = GetMinBlobBlockSize(CharacterSet);
  Check(FBlobBlockSize < MinBlob, RsnBlobBlockSizeMinimum, MinBlob);
  Check(FBlobBlockSize % SizeMultiple != 0, RsnBlobBlockSizeMultiple, SizeMultiple);
  const int32_t MinPublish = GetMinPublishBlockSize(CharacterSet);
  Check(FPublishBlockSize < MinPublish, RsnPublishBlockSizeMinimum, MinPublish);
  Check(FPublishBlockSize % SizeMultiple != 0, RsnPublishBlockSizeMultiple, SizeMultiple);
  Check(FMaxRowBufferSize < MinRowBufferSize, RsnRowBufferSizeMinimum, MinRowBufferSize);
  Check(FMaxIndexBufferSize < MinIndexBufferSize, RsnIndexBufferSizeMinimum, MinIndexBufferSize);
  Check(FMaxBlobBufferSize < MinBlobBufferSize, RsnBlobBufferSizeMinimum, MinBlobBufferSize);
  Check(FMaxPublishBufferSize < MinPublishBufferSize, RsnPublishBufferSizeMinimum, MinPublishBufferSize);
  if (FPublishCompression < 0 || FPublishCompression > MaxCompressionLevel) InvalidCompressionError();
}

void TNOXBaseTable::Compile() {
  TNOXVirtualTable::Compile();
  FConstraints->Compile();
}

void TNOXBaseTable::Decompile() {
  TNOXVirtualTable::Decompile();
  FConstraints->Decompile();
}

void TNOXBaseTable::GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  // The loop relies on the privilege numbers from prSelect to prDrop following one another; a
  // number added between them is granted here as well.
  for (int32_t Number = prSelect; Number <= prDrop; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TNOXBaseTable::GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prSelect);
  // On a system table the restricted grant ends with reading. Other tables also get the privileges
  // from prInsert to prDelete.
  if (SystemObject()) return;
  for (int32_t Number = prInsert; Number <= prDelete; ++Number) GrantPrivilege(EffectiveUser, GrantTo, Number);
}

// Lists the wanted columns in the order they were given, since the order is part of what a key has
// to match.
void TNOXBaseTable::NoCandidateKeyError(TNOXSelectedColumns& TargetColumns) {
  String Names;
  for (int32_t i = 0; i < TargetColumns.Count(); ++i) AppendWithSeparator(Names, TargetColumns.GetColumn(i)->GetName(), u",");
  MetadataError(FormatMsg(RsnNoCandidateKey, {GetName(), Names}), 0, 0);
}

void TNOXBaseTable::InvalidCompressionError() {
  MetadataError(FormatMsg(RsnInvalidCompression, {IntegerToStr(FPublishCompression)}), 0, 0);
}

}  // namespace nox
