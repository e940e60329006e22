// Constraints: parts by type, references resolved by ID, validation, source-constraint cleanup,
// ALTER effects, definition text and the constraint record.
#include "noxconstraints.h"

#include "noxerror.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// The lowest catalog version whose constraint records carry an error code and message. Load
// compares the version of the owning list with it before reading those two fields, while Save
// writes them every time.
constexpr int64_t ConstraintErrorCodeVersion = 20400;

// The constraint whose part list holds Element (the list's Parent).
TNOXConstraint* OwningConstraint(const TNOXConfigObject* Element) {
  TNOXConfigObject* List = Element->Parent();
  return List ? dynamic_cast<TNOXConstraint*>(List->Parent()) : nullptr;
}

// The shared answer of the three part classes when asked for their dependency parent. A part
// inside a constraint passes the question on to that constraint, which answers with its table, so
// a column entry leads to the table. A part that belongs to no constraint stands for itself.
TNOXConfigObject* ConstraintDependencyParent(TNOXConstraint* Owner, TNOXConfigObject* Self) {
  return Owner ? Owner->GetDependencyParentObject() : Self;
}

}  // namespace

// These words end up upper-cased in the ON UPDATE and ON DELETE clauses. A number outside the five
// actions gives an empty string instead of an error. Having a name here does not make an action
// acceptable, as TNOXConstraint::Validate admits only No Action and Restrict.
String GetCreateActionName(int32_t Action) {
  switch (Action) {
    case caNoAction: return u"No Action";
    case caCascade: return u"Cascade";
    case caSetNull: return u"Set Null";
    case caSetDefault: return u"Set Default";
    case caRestrict: return u"Restrict";
    default: return String();
  }
}

// --- TNOXConstraintColumn ---

TNOXConstraintColumn::TNOXConstraintColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

TNOXConstraint* TNOXConstraintColumn::Constraint() const { return OwningConstraint(this); }

// Resolves the stored ID on first use and caches the pointer. An ID of 0 means that no column was
// set. The lookup needs the whole chain from entry to list to constraint to table, so an entry
// outside a table yields nullptr and is tried again at the next call.
TNOXColumn* TNOXConstraintColumn::GetColumn() {
  if (FColumn || FColumnID == 0) return FColumn;
  TNOXConstraint* Owner = Constraint();
  TNOXBaseTable* Table = Owner ? Owner->Table() : nullptr;
  if (Table) FColumn = static_cast<TNOXColumn*>(Table->Columns().FindByID(FColumnID, true));
  return FColumn;
}

// Passing nullptr drops the cached pointer but leaves the ID in place, so the next GetColumn
// resolves the same column again. It does not turn the entry into one without a column.
void TNOXConstraintColumn::SetColumn(TNOXColumn* Column) {
  FColumn = Column;
  if (Column) StoreModified<int32_t>(*this, FColumnID, Column->ID());
}

String TNOXConstraintColumn::GetName() const {
  // The entry stores no name of its own and takes the column's current one, so a renamed column
  // needs no update here. The const_cast is needed because GetColumn may fill its cache.
  TNOXColumn* Column = const_cast<TNOXConstraintColumn*>(this)->GetColumn();
  return Column ? Column->GetName() : String();
}

String TNOXConstraintColumn::GetTypeName() const { return u"constraint column"; }

// The cached pointer does not own the column and must not outlive it. After this call the ID alone
// remains, and GetColumn looks the column up afresh.
void TNOXConstraintColumn::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FColumn = nullptr;
}

TNOXConfigObject* TNOXConstraintColumn::GetDependencyParentObject() {
  return ConstraintDependencyParent(Constraint(), this);
}

// Enters the owning constraint, not this entry, as the dependent, because the constraint is the
// object that a user can name or drop. The class test comes with the ID test since objects of
// another class may carry the same number.
void TNOXConstraintColumn::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXConstraint* Owner = Constraint();
  if (Owner && dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FColumnID)
    ReferencedObject->Dependencies().Add(Owner);
}

// ReferencedObject must still carry its old ID when this runs, as that is what the stored ID is
// matched against.
void TNOXConstraintColumn::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FColumnID)
    StoreModified(*this, FColumnID, NewID);
}

void TNOXConstraintColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  // The resolved pointer is not copied, since it refers to a column reached through the source's
  // table.
  if (auto* From = dynamic_cast<TNOXConstraintColumn*>(FromObject)) FColumnID = From->FColumnID;
}

// With CompareID the stored numbers decide. Without it the column names decide, ignoring case, so
// that entries from two catalogs which number their columns differently can still be equal.
bool TNOXConstraintColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXConstraintColumn*>(ObjectToCompare);
  if (!Other) return false;
  return CompareID ? FColumnID == Other->FColumnID : SameTextIgnoreCase(GetName(), Other->GetName());
}

void TNOXConstraintColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FColumnID);
}

void TNOXConstraintColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
}

// A blob column cannot be part of a key or foreign key. An entry that has no column to resolve
// passes.
void TNOXConstraintColumn::Validate() {
  TNOXColumn* Column = GetColumn();
  if (Column && Column->DataType() == dtBlob) BlobColumnError();
}

String TNOXConstraintColumn::GetCreateSQL(bool, bool, bool) { return QuotedName(GetName()); }

void TNOXConstraintColumn::BlobColumnError() {
  TNOXColumn* Column = GetColumn();
  MetadataError(FormatMsg(RsnBlobConstraintColumn, {Column ? Column->GetName() : String()}), 0, 0);
}

// --- TNOXTargetTableColumn ---

TNOXTargetTableColumn::TNOXTargetTableColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

TNOXConstraint* TNOXTargetTableColumn::Constraint() const { return OwningConstraint(this); }

// Works like TNOXConstraintColumn::GetColumn, but searches the table that the foreign key refers
// to instead of the constraint's own. The owner's GetTargetTable may itself have to resolve an ID
// first, so one call here can fill two caches.
TNOXColumn* TNOXTargetTableColumn::GetTargetColumn() {
  if (FTargetColumn || FTargetColumnID == 0) return FTargetColumn;
  TNOXConstraint* Owner = Constraint();
  TNOXBaseTable* Target = Owner ? Owner->GetTargetTable() : nullptr;
  if (Target) FTargetColumn = static_cast<TNOXColumn*>(Target->Columns().FindByID(FTargetColumnID, true));
  return FTargetColumn;
}

// As with SetColumn, nullptr clears the cached pointer and keeps the ID.
void TNOXTargetTableColumn::SetTargetColumn(TNOXColumn* Column) {
  FTargetColumn = Column;
  if (Column) StoreModified<int32_t>(*this, FTargetColumnID, Column->ID());
}

String TNOXTargetTableColumn::GetName() const {
  TNOXColumn* Column = const_cast<TNOXTargetTableColumn*>(this)->GetTargetColumn();
  return Column ? Column->GetName() : String();
}

String TNOXTargetTableColumn::GetTypeName() const { return u"constraint column"; }

void TNOXTargetTableColumn::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FTargetColumn = nullptr;
}

TNOXConfigObject* TNOXTargetTableColumn::GetDependencyParentObject() {
  return ConstraintDependencyParent(Constraint(), this);
}

void TNOXTargetTableColumn::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FTargetColumnID)
    StoreModified(*this, FTargetColumnID, NewID);
}

void TNOXTargetTableColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXTargetTableColumn*>(FromObject)) FTargetColumnID = From->FTargetColumnID;
}

// The two ways of comparing match those of TNOXConstraintColumn: numbers within one catalog, names
// ignoring case across catalogs.
bool TNOXTargetTableColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXTargetTableColumn*>(ObjectToCompare);
  if (!Other) return false;
  return CompareID ? FTargetColumnID == Other->FTargetColumnID : SameTextIgnoreCase(GetName(), Other->GetName());
}

void TNOXTargetTableColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FTargetColumnID);
}

void TNOXTargetTableColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FTargetColumnID = Stream.ReadInteger();
}

String TNOXTargetTableColumn::GetCreateSQL(bool, bool, bool) { return QuotedName(GetName()); }

// --- TNOXSourceConstraint ---

TNOXSourceConstraint::TNOXSourceConstraint(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

TNOXConstraint* TNOXSourceConstraint::Constraint() const { return OwningConstraint(this); }

// The source table is the one holding the foreign key that refers to this key. It is searched for
// starting from the key's own table, so an entry must sit in a constraint of a table before its ID
// can be resolved.
TNOXBaseTable* TNOXSourceConstraint::GetSourceTable() {
  if (FSourceTable || FSourceTableID == 0) return FSourceTable;
  TNOXConstraint* Owner = Constraint();
  TNOXBaseTable* KeyTable = Owner ? Owner->Table() : nullptr;
  if (KeyTable) FSourceTable = FindSchemaTable(KeyTable, FSourceTableID, true);
  return FSourceTable;
}

void TNOXSourceConstraint::SetSourceTable(TNOXBaseTable* Table) {
  FSourceTable = Table;
  if (Table) StoreModified<int32_t>(*this, FSourceTableID, Table->ID());
}

// Fills in an ID only where none is stored. An ID that is already known is never overwritten,
// which makes it harmless to call this for every entry of a list.
void TNOXSourceConstraint::SetMissingSourceTableID(int32_t Value) {
  if (FSourceTableID == 0) StoreModified(*this, FSourceTableID, Value);
}

// RaiseException is handed to the search in the table's constraints. Validate and
// RemoveSourceConstraint pass false because they must cope with an entry whose foreign key is
// gone. A cached pointer is returned without any search, so ResetReferences has to run before a
// constraint it points to is freed.
TNOXConstraint* TNOXSourceConstraint::FindSourceTableConstraint(bool RaiseException) {
  if (FSourceTableConstraint) return FSourceTableConstraint;
  TNOXBaseTable* Table = GetSourceTable();
  if (Table)
    FSourceTableConstraint =
        static_cast<TNOXConstraint*>(Table->Constraints().FindByID(FSourceTableConstraintID, RaiseException));
  return FSourceTableConstraint;
}

void TNOXSourceConstraint::SetSourceTableConstraint(TNOXConstraint* Constraint) {
  FSourceTableConstraint = Constraint;
  if (Constraint) StoreModified<int32_t>(*this, FSourceTableConstraintID, Constraint->ID());
}

String TNOXSourceConstraint::GetTypeName() const { return u"source constraint"; }

// Both pointers go together, because the foreign key was found through the table.
void TNOXSourceConstraint::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

TNOXConfigObject* TNOXSourceConstraint::GetDependencyParentObject() {
  return ConstraintDependencyParent(Constraint(), this);
}

void TNOXSourceConstraint::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TNOXBaseTable*>(ReferencedObject) && ReferencedObject->ID() == FSourceTableID)
    StoreModified(*this, FSourceTableID, NewID);
}

void TNOXSourceConstraint::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXSourceConstraint*>(FromObject)) {
    FSourceTableID = From->FSourceTableID;
    FSourceTableConstraintID = From->FSourceTableConstraintID;
  }
}

// By ID, both numbers must agree. By name, the table and the foreign key must resolve on both
// sides and have equal names ignoring case. If any of the four is nullptr the entries count as
// different, even when the same one is absent on both sides.
bool TNOXSourceConstraint::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXSourceConstraint*>(ObjectToCompare);
  if (!Other) return false;
  if (CompareID)
    return FSourceTableID == Other->FSourceTableID && FSourceTableConstraintID == Other->FSourceTableConstraintID;
  TNOXBaseTable* Table = GetSourceTable();
  TNOXBaseTable* OtherTable = Other->GetSourceTable();
  TNOXConstraint* Key = GetSourceTableConstraint();
  TNOXConstraint* OtherKey = Other->GetSourceTableConstraint();
  return Table && OtherTable && Key && OtherKey && SameTextIgnoreCase(Table->GetName(), OtherTable->GetName()) &&
         SameTextIgnoreCase(Key->GetName(), OtherKey->GetName());
}

// Load reads the two IDs in this same order, so a change to one method needs the same change in
// the other.
void TNOXSourceConstraint::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TNOXSourceConstraint::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FSourceTableID = Stream.ReadInteger();
  FSourceTableConstraintID = Stream.ReadInteger();
}

// --- element lists ---

TNOXConstraintColumns::TNOXConstraintColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}
String TNOXConstraintColumns::GetTypeName() const { return u"constraint column"; }
TNOXConfigObject* TNOXConstraintColumns::CreateObject() { return new TNOXConstraintColumn(Config(), Catalog()); }

TNOXTargetTableColumns::TNOXTargetTableColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}
String TNOXTargetTableColumns::GetTypeName() const { return u"constraint column"; }
TNOXConfigObject* TNOXTargetTableColumns::CreateObject() { return new TNOXTargetTableColumn(Config(), Catalog()); }

TNOXSourceConstraints::TNOXSourceConstraints(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}
String TNOXSourceConstraints::GetTypeName() const { return u"source constraint"; }
TNOXConfigObject* TNOXSourceConstraints::CreateObject() { return new TNOXSourceConstraint(Config(), Catalog()); }

namespace {

// Puts the catalog's change flag back to the value it had when the guard was made.
class TModifiedGuard {
public:
  // Notes the flag at construction, so the guard must be made before the change that it is meant
  // to hide.
  explicit TModifiedGuard(TNOXConfigObject& Object) : FObject(Object), FWasModified(Object.GetModified()) {}
  ~TModifiedGuard() {
    // Writes the flag only if it really differs, which spares the object a needless SetModified
    // call.
    if (FObject.GetModified() != FWasModified) FObject.SetModified(FWasModified);
  }
  // A copy would put the flag back a second time, at the end of its own scope, so copying is ruled
  // out.
  TModifiedGuard(const TModifiedGuard&) = delete;
  TModifiedGuard& operator=(const TModifiedGuard&) = delete;

private:
  TNOXConfigObject& FObject;
  bool FWasModified;
};

}  // namespace

// Drops the entries whose foreign key can no longer be found, or whose foreign key now refers to
// another key. An entry stays if its foreign key names the ID of this list's constraint as its
// target. A list without a constraint as parent keeps nothing.
void TNOXSourceConstraints::Validate() {
  TNOXCatalogObjects::Validate();
  auto* Key = dynamic_cast<TNOXConstraint*>(Parent());
  // Running from the end keeps the remaining indexes valid, since deleting entry i shifts only the
  // entries behind it.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TNOXSourceConstraint* Entry = GetSourceConstraint(i);
    TNOXConstraint* ForeignKey = Entry->FindSourceTableConstraint(false);
    if (ForeignKey && Key && ForeignKey->TargetTableConstraintID() == Key->ID()) continue;
    // A stale back-reference is dropped without counting as a change of the catalog; changes made
    // earlier in the same update keep their flag.
    TModifiedGuard Guard(*this);
    // Delete takes the entry out of the list without freeing it, so the pointer is held here and
    // released at the end of the pass. Locals are destroyed in reverse order, which means that the
    // entry is freed first and the guard then restores the flag.
    std::unique_ptr<TNOXSourceConstraint> Freed(Entry);
    Delete(i);
  }
}

// --- TNOXCheckExpr ---

TNOXCheckExpr::TNOXCheckExpr(TNOXConfigObject* ParentObject) : TNOXCatalogExpr(ParentObject) {}

TNOXConstraint* TNOXCheckExpr::Constraint() const { return dynamic_cast<TNOXConstraint*>(Parent()); }

// For a constraint named CheckAge this gives "CheckAge check constraint expression". Without an
// owner the name and the space are left out.
String TNOXCheckExpr::TypeName() const {
  TNOXConstraint* Owner = Constraint();
  return (Owner ? Owner->GetName() + u" " : String()) + u"check constraint expression";
}

TNOXConfigObject* TNOXCheckExpr::GetOwnerTable() const {
  TNOXConstraint* Owner = Constraint();
  return Owner ? Owner->Table() : nullptr;
}

// Names in the expression that carry no schema belong to the schema of the constraint's table,
// which is found from the list that holds the table. An empty string means that the expression is
// not attached to a table in a schema.
String TNOXCheckExpr::GetDefaultSchemaName(const TNOXExprToken&) {
  TNOXConfigObject* Table = GetOwnerTable();
  TNOXSchema* Schema = Table ? SchemaOfList(Table->Parent()) : nullptr;
  return Schema ? Schema->GetName() : String();
}

String TNOXCheckExpr::GetDefaultTableName(const TNOXExprToken&) {
  TNOXConfigObject* Table = GetOwnerTable();
  return Table ? Table->GetName() : String();
}

// Collects the table columns that the expression uses, so that RegisterDependency and
// ReferenceIDChanged can find them without reading the expression again. A token with a source
// token is passed over, and so is a position outside the table's column list, because Position
// serves as an index into it. The same column may be added several times here.
void TNOXCheckExpr::ColumnFound(TNOXExprToken& Token) {
  TNOXConstraint* Owner = Constraint();
  TNOXBaseTable* Table = Owner ? Owner->Table() : nullptr;
  if (!Table || Token.SourceToken() || !Owner->ReferencedCheckColumns()) return;
  if (Token.Position() < 0 || Token.Position() >= Table->Columns().Count()) return;
  Owner->ReferencedCheckColumns()->Add(Table->Columns().GetColumn(Token.Position()));
}

void TNOXCheckExpr::AfterCompile() {
  TNOXCatalogExpr::AfterCompile();
  TNOXConstraint* Owner = Constraint();
  if (!Owner || !Owner->ReferencedCheckColumns()) return;
  // RemoveDuplicates compares neighbours only, so the sort has to come first. Columns found with
  // the IDs 7, 3, 7 become 3, 7, 7 and then 3, 7.
  Owner->ReferencedCheckColumns()->SortByID();
  Owner->ReferencedCheckColumns()->RemoveDuplicates();
}

// The column list is valid only while the expression is compiled. Emptying it here keeps the next
// compilation from adding to old results.
void TNOXCheckExpr::AfterDecompile() {
  TNOXCatalogExpr::AfterDecompile();
  TNOXConstraint* Owner = Constraint();
  if (Owner && Owner->ReferencedCheckColumns()) Owner->ReferencedCheckColumns()->Clear();
}

// --- TNOXConstraint ---

TNOXConstraint::TNOXConstraint(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

// The column list is shared by keys and foreign keys, and each of the last two calls spares it for
// the other kind. Between them they release it whatever the type is: for a foreign key the second
// call does so, and for a key the third.
TNOXConstraint::~TNOXConstraint() {
  FreeCheckParts();
  FreeForeignKeyParts();
  FreeKeyParts();
}

// Makes a part list that already has this constraint as its parent, which the entries need to find
// their constraint and table. The flags are taken over here because a list created later misses
// the earlier calls of SetSystemObject, SetTemporary and SetTemporaryForSession.
template <typename TList>
std::unique_ptr<TList> TNOXConstraint::NewPart() {
  auto List = std::make_unique<TList>(Config(), Catalog());
  List->SetParent(this);
  if (SystemObject()) List->SetSystemObject(true);
  if (Temporary()) List->SetTemporary(true);
  if (TemporaryForSession()) List->SetTemporaryForSession(true);
  return List;
}

// Creates what the type needs and leaves existing parts alone, so it can be called repeatedly
// without losing contents. Keys get columns and source constraints, foreign keys get columns and
// target columns, and checks get an expression with its column list. It frees nothing, so Assign
// and Load call the Free methods beforehand.
void TNOXConstraint::CreateParts(int32_t Type) {
  if (Type == ctPrimaryKey || Type == ctUnique || Type == ctForeignKey)
    if (!FConstraintColumns) FConstraintColumns = NewPart<TNOXConstraintColumns>();
  if ((Type == ctPrimaryKey || Type == ctUnique) && !FSourceConstraints)
    FSourceConstraints = NewPart<TNOXSourceConstraints>();
  if (Type == ctForeignKey && !FTargetTableColumns) FTargetTableColumns = NewPart<TNOXTargetTableColumns>();
  if (Type == ctCheck && !FCheckExpr) {
    FCheckExpr = std::make_unique<TNOXCheckExpr>(this);
    FCheckExpr->SetCatalog(Catalog());
    FReferencedCheckColumns = std::make_unique<TNOXSelectedColumns>(Config());
    // The list's RegisterDependency enters its Parent as the dependent object, so without this
    // line a check constraint would not be registered with the columns that it uses.
    FReferencedCheckColumns->SetParent(this);
  }
}

// Decides by the current FConstraintType, so the new type must be stored before the call. When a
// primary key turns into a foreign key, the source constraints go and the column list stays for
// reuse.
void TNOXConstraint::FreeKeyParts() {
  if (FConstraintType != ctForeignKey) FConstraintColumns.reset();
  FSourceConstraints.reset();
}

// The counterpart of FreeKeyParts: the column list survives if the new type is a key.
void TNOXConstraint::FreeForeignKeyParts() {
  if (!IsKey()) FConstraintColumns.reset();
  FTargetTableColumns.reset();
}

void TNOXConstraint::FreeCheckParts() {
  // The column list may go first because the callbacks of the expression test for it before they
  // use it.
  FReferencedCheckColumns.reset();
  FCheckExpr.reset();
}

// Must run before the columns, target columns or check expression are filled, as those parts do
// not exist until a type asks for them. Setting the same type again changes nothing and does not
// mark the constraint as modified.
void TNOXConstraint::SetConstraintType(int32_t Value) {
  if (FConstraintType == Value) return;
  FConstraintType = Value;
  CreateParts(Value);
  SetModified(true);
}

String TNOXConstraint::ConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey: return u"primary key constraint";
    case ctForeignKey: return u"foreign key constraint";
    case ctUnique: return u"unique constraint";
    case ctCheck: return u"check constraint";
    default: return String();
  }
}

String TNOXConstraint::GetCreateConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey: return u"Primary Key";
    case ctForeignKey: return u"Foreign Key";
    case ctUnique: return u"Unique";
    case ctCheck: return u"Check";
    default: return String();
  }
}

// The table is two steps up: the parent of the constraint is the list, and the parent of the list
// is the table. The result is nullptr for a constraint that is not in a table's list.
TNOXBaseTable* TNOXConstraint::Table() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXBaseTable*>(List->Parent()) : nullptr;
}

// Searches the indexes of the constraint's own table. An ID of 0 means that there is no enforcing
// index, and nullptr is returned without a search.
TNOXIndex* TNOXConstraint::GetEnforcingIndex() {
  if (FEnforcingIndex || FEnforcingIndexID == 0) return FEnforcingIndex;
  if (TNOXBaseTable* Owner = Table())
    FEnforcingIndex = static_cast<TNOXIndex*>(Owner->Indexes().FindByID(FEnforcingIndexID, true));
  return FEnforcingIndex;
}

// Unlike the setters of the column entries, nullptr is stored here as ID 0, so it really removes
// the reference. SetTargetTable and SetTargetTableConstraint do the same.
void TNOXConstraint::SetEnforcingIndex(TNOXIndex* Index) {
  FEnforcingIndex = Index;
  StoreModified<int32_t>(*this, FEnforcingIndexID, Index ? Index->ID() : 0);
}

TNOXBaseTable* TNOXConstraint::GetTargetTable() {
  if (FTargetTable || FTargetTableID == 0) return FTargetTable;
  if (TNOXBaseTable* Owner = Table()) FTargetTable = FindSchemaTable(Owner, FTargetTableID, true);
  return FTargetTable;
}

// A foreign key may not join a session's temporary table with a table that is not one, in either
// direction, unless the temporary side is in maintenance. Two temporary tables or two permanent
// ones pass. The test is skipped while the constraint has no table or Target is nullptr, and it
// comes before either field is written.
void TNOXConstraint::SetTargetTable(TNOXBaseTable* Target) {
  TNOXBaseTable* Owner = Table();
  if (Owner && Target) {
    const bool OwnerTemporary = Owner->TemporaryForSession() && !Owner->Maintenance();
    const bool TargetTemporary = Target->TemporaryForSession() && !Target->Maintenance();
    if (Owner->TemporaryForSession() != Target->TemporaryForSession() && (OwnerTemporary || TargetTemporary))
      MetadataError(RsnTemporaryForeignKey, 0, 0);
  }
  FTargetTable = Target;
  StoreModified<int32_t>(*this, FTargetTableID, Target ? Target->ID() : 0);
}

// Supplies the ID where none is stored and leaves a known one untouched.
void TNOXConstraint::SetMissingTargetTableID(int32_t Value) {
  if (FTargetTableID == 0) StoreModified(*this, FTargetTableID, Value);
}

void TNOXConstraint::SetMissingSourceTableIDs(int32_t Value) {
  if (!FSourceConstraints) return;
  for (int32_t i = 0; i < FSourceConstraints->Count(); ++i)
    FSourceConstraints->GetSourceConstraint(i)->SetMissingSourceTableID(Value);
}

// Depends on GetTargetTable, because the constraint's ID is searched for among the constraints of
// the target table. Without a target table the result stays nullptr.
TNOXConstraint* TNOXConstraint::GetTargetTableConstraint() {
  if (FTargetTableConstraint || FTargetTableConstraintID == 0) return FTargetTableConstraint;
  if (TNOXBaseTable* Target = GetTargetTable())
    FTargetTableConstraint =
        static_cast<TNOXConstraint*>(Target->Constraints().FindByID(FTargetTableConstraintID, true));
  return FTargetTableConstraint;
}

void TNOXConstraint::SetTargetTableConstraint(TNOXConstraint* Constraint) {
  FTargetTableConstraint = Constraint;
  StoreModified<int32_t>(*this, FTargetTableConstraintID, Constraint ? Constraint->ID() : 0);
}

void TNOXConstraint::SetUpdateAction(int32_t Value) { StoreModified(*this, FUpdateAction, Value); }
void TNOXConstraint::SetDeleteAction(int32_t Value) { StoreModified(*this, FDeleteAction, Value); }
const String& TNOXConstraint::CheckExpression() const {
  // The method returns a reference, so the empty result needs storage that outlives the call.
  static const String Empty;
  return FCheckExpr ? FCheckExpr->Expression() : Empty;
}

// Compiling is what fills the list of referenced columns. Without an expression language the step
// is skipped, and the list stays as it is.
void TNOXConstraint::CompileForReferences() {
  if (ExprLanguage(Config())) Compile();
}

void TNOXConstraint::Compile() {
  if (FConstraintType == ctCheck && FCheckExpr) FCheckExpr->Compile();
}

void TNOXConstraint::Decompile() {
  if (FCheckExpr) FCheckExpr->Decompile();
}

// Does nothing unless the constraint already has a check expression, so the type has to be set to
// check first.
void TNOXConstraint::SetCheckExpression(StringView Value) {
  if (FCheckExpr) FCheckExpr->SetExpression(String(Value));
}
void TNOXConstraint::SetErrorCode(int32_t Value) { StoreModified(*this, FErrorCode, Value); }
void TNOXConstraint::SetErrorMessage(StringView Value) { StoreModified(*this, FErrorMessage, String(Value)); }

// Altering a constraint may change its definition but not its kind. Another kind requires dropping
// the constraint and adding a new one.
void TNOXConstraint::CheckConstraintTypeAlter(int32_t NewConstraintType) {
  if (NewConstraintType != FConstraintType) MetadataError(RsnConstraintTypeAlter, 0, 0);
}

// Called on a key to forget one foreign key that refers to it. At most one entry is removed, and a
// foreign key that is not listed is reported as an unknown ID.
void TNOXConstraint::RemoveSourceConstraint(TNOXConstraint* ForeignKey) {
  if (FSourceConstraints)
    for (int32_t i = 0; i < FSourceConstraints->Count(); ++i) {
      TNOXSourceConstraint* Entry = FSourceConstraints->GetSourceConstraint(i);
      TNOXConstraint* Source = Entry->FindSourceTableConstraint(false);
      // If the entry resolves, the ID of the constraint found decides. If it does not, because the
      // foreign key has already left its table, the ID stored in the entry is used instead.
      if (Source ? Source->ID() != ForeignKey->ID() : Entry->SourceTableConstraintID() != ForeignKey->ID()) continue;
      // Takes over ownership before the entry leaves the list, as in
      // TNOXSourceConstraints::Validate.
      std::unique_ptr<TNOXSourceConstraint> Freed(Entry);
      FSourceConstraints->Delete(i);
      return;
    }
  // The error is raised through a list so that it names the right kind of object. A constraint
  // that has no source constraints borrows an empty list for this.
  TNOXSourceConstraints Empty(Config(), Catalog());
  (FSourceConstraints ? *FSourceConstraints : Empty).IDNotFoundError(ForeignKey->ID());
}

// --- flags, naming, dependencies ---

std::vector<TNOXConfigObject*> TNOXConstraint::Parts() const {
  // Gathers the lists that exist for the current type, so that flags, Reset and memory size can be
  // handled in one loop. The referenced columns of a check are left out because they belong to the
  // table and not to the constraint.
  std::vector<TNOXConfigObject*> Result;
  for (TNOXConfigObject* Part : {static_cast<TNOXConfigObject*>(FConstraintColumns.get()),
                                 static_cast<TNOXConfigObject*>(FSourceConstraints.get()),
                                 static_cast<TNOXConfigObject*>(FTargetTableColumns.get())})
    if (Part) Result.push_back(Part);
  return Result;
}

// Hiding counts as a change of the constraint, so the modified flag is set, though only when the
// value really differs.
void TNOXConstraint::SetHidden(bool Value) {
  if (Hidden() == Value) return;
  TNOXCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TNOXConstraint::SetSystemObject(bool Value) {
  TNOXCatalogObject::SetSystemObject(Value);
  for (TNOXConfigObject* Part : Parts()) Part->SetSystemObject(Value);
}

void TNOXConstraint::SetTemporary(bool Value) {
  TNOXCatalogObject::SetTemporary(Value);
  for (TNOXConfigObject* Part : Parts()) Part->SetTemporary(Value);
}

void TNOXConstraint::SetTemporaryForSession(bool Value) {
  TNOXCatalogObject::SetTemporaryForSession(Value);
  for (TNOXConfigObject* Part : Parts()) Part->SetTemporaryForSession(Value);
}

String TNOXConstraint::GetTypeName() const { return u"constraint"; }

// Clears the pointers resolved from IDs. The IDs stay, so each getter finds its object again at
// the next call.
void TNOXConstraint::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

void TNOXConstraint::DoUpdateDependencies() {
  if (TNOXBaseTable* Owner = Table()) RegisterDependencyInSchema(Owner, this);
}

// Dependencies between objects are ordered by whole tables, so a constraint answers with its table
// and falls back to itself when it has none.
TNOXConfigObject* TNOXConstraint::GetDependencyParentObject() {
  TNOXBaseTable* Owner = Table();
  return Owner ? static_cast<TNOXConfigObject*>(Owner) : this;
}

// Enters this constraint with ReferencedObject if it refers to it. A check does so through its
// compiled columns and then stops. Keys and foreign keys test the enforcing index, foreign keys
// also the target table and target constraint, and finally the column entries are asked.
void TNOXConstraint::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  // Has to come first, since an expression that is not compiled has an empty column list and would
  // report no references.
  CompileForReferences();
  if (FConstraintType == ctCheck && FReferencedCheckColumns) FReferencedCheckColumns->RegisterDependency(ReferencedObject);
  if (!IsKey() && FConstraintType != ctForeignKey) return;
  bool Refers = dynamic_cast<TNOXIndex*>(ReferencedObject) && ReferencedObject->ID() == FEnforcingIndexID;
  if (FConstraintType == ctForeignKey)
    Refers = Refers ||
             (dynamic_cast<TNOXBaseTable*>(ReferencedObject) && ReferencedObject->ID() == FTargetTableID) ||
             (dynamic_cast<TNOXConstraint*>(ReferencedObject) && ReferencedObject->ID() == FTargetTableConstraintID);
  if (Refers) ReferencedObject->Dependencies().Add(this);
  if (FConstraintColumns) FConstraintColumns->RegisterDependency(ReferencedObject);
}

// Only a check constraint holds names as text, while the other kinds refer by ID and need nothing
// here. RenamedSymbolType tells which kind of symbol the object is within this table, and a false
// result means that the expression cannot mention it. The object still has its old name, which is
// the one searched for.
void TNOXConstraint::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXCatalogObject::ReferenceRenamed(ReferencedObject, NewName);
  if (FConstraintType != ctCheck || !FCheckExpr || !ExprLanguage(Config())) return;
  TNOXBaseTable* Owner = Table();
  TNOXTokenType Symbol;
  if (!RenamedSymbolType(ReferencedObject, Owner ? &Owner->Columns() : nullptr, Owner, Symbol)) return;
  // The constraint counts as modified only if the expression did contain the symbol.
  if (FCheckExpr->RenameSymbols(Symbol, ReferencedObject->GetName(), String(NewName))) SetModified(true);
}

// Must be called while ReferencedObject still has its old ID, since each stored ID is compared
// with it. Compiling beforehand makes sure that the columns of a check are listed and can be
// found.
void TNOXConstraint::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  CompileForReferences();
  const int32_t OldID = ReferencedObject->ID();
  if (IsKey()) {
    if (dynamic_cast<TNOXIndex*>(ReferencedObject) && OldID == FEnforcingIndexID) StoreModified(*this, FEnforcingIndexID, NewID);
    if (FConstraintColumns) FConstraintColumns->ReferenceIDChanged(ReferencedObject, NewID);
    if (FSourceConstraints) FSourceConstraints->ReferenceIDChanged(ReferencedObject, NewID);
  } else if (FConstraintType == ctForeignKey) {
    if (dynamic_cast<TNOXIndex*>(ReferencedObject) && OldID == FEnforcingIndexID)
      StoreModified(*this, FEnforcingIndexID, NewID);
    else if (dynamic_cast<TNOXBaseTable*>(ReferencedObject) && OldID == FTargetTableID)
      StoreModified(*this, FTargetTableID, NewID);
    else if (dynamic_cast<TNOXConstraint*>(ReferencedObject) && OldID == FTargetTableConstraintID)
      StoreModified(*this, FTargetTableConstraintID, NewID);
    if (FConstraintColumns) FConstraintColumns->ReferenceIDChanged(ReferencedObject, NewID);
    if (FTargetTableColumns) FTargetTableColumns->ReferenceIDChanged(ReferencedObject, NewID);
  } else if (FConstraintType == ctCheck && FReferencedCheckColumns) {
    // This selection holds the columns themselves and not copies of their IDs, so it sets the new
    // ID on the matching column and sorts itself again.
    FReferencedCheckColumns->ReferenceIDChanged(ReferencedObject, NewID);
  }
}

// --- ALTER ---

TNOXAlterStates TNOXConstraint::GetAlterState(TNOXConstraint* OldConstraint) {
  FAltered = true;
  const auto SameColumns = [](TNOXCatalogObjects* A, TNOXCatalogObjects* B) {
    // If one list is absent the two are equal only when both are, since the comparison of pointers
    // then holds for nullptr with nullptr alone.
    return A && B ? A->Compare(B, true) : A == B;
  };
  if (IsKey()) {
    if (SameColumns(FConstraintColumns.get(), OldConstraint->FConstraintColumns.get())) return {asConstraintsAltered};
    return {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
  }
  if (FConstraintType == ctForeignKey) {
    if (!SameColumns(FConstraintColumns.get(), OldConstraint->FConstraintColumns.get()))
      return {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
    if (FTargetTableID == OldConstraint->FTargetTableID &&
        SameColumns(FTargetTableColumns.get(), OldConstraint->FTargetTableColumns.get()) &&
        FTargetTableConstraintID == OldConstraint->FTargetTableConstraintID &&
        FUpdateAction == OldConstraint->FUpdateAction && FDeleteAction == OldConstraint->FDeleteAction)
      return {asConstraintsAltered};
    return {asConstraintsAltered, asKeyConstraintAltered};
  }
  if (FConstraintType == ctCheck &&
      !FCheckExpr->Compare(*OldConstraint->FCheckExpr))
    return {asConstraintsAltered, asCheckConstraintAltered};
  return {asConstraintsAltered};
}

// --- definition text ---

String TNOXConstraint::GetDefinitionSQL(bool IncludeDescription) {
  String SQL = UpperCaseText(GetCreateConstraintTypeName());
  // The type is tested as well as the list, because SetConstraintType leaves the parts of the
  // former type in place and a check may still have a column list.
  if (FConstraintColumns && FConstraintType != ctCheck)
    SQL += u" (" + FConstraintColumns->GetCreateSQL(false, false, false) + u")";
  if (FConstraintType == ctForeignKey) {
    TNOXBaseTable* Target = GetTargetTable();
    SQL += u" REFERENCES " + QuotedName(Target ? Target->GetName() : String()) + u" (" +
           FTargetTableColumns->GetCreateSQL(false, false, false) + u")\r\n   ON UPDATE " +
           UpperCaseText(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
           UpperCaseText(GetCreateActionName(FDeleteAction));
  } else if (FConstraintType == ctCheck) {
    SQL += u" " + CheckExpression();
  }
  // An error code of 0 means that none was given, and the message is then left out too.
  if (FErrorCode != 0)
    SQL += u"\r\nERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " + QuotedLiteral(FErrorMessage);
  // Alter statements pass false here, because GetAlterChangesSQL adds the description for them.
  if (IncludeDescription && !Description().empty()) SQL += u"\r\nDESCRIPTION " + QuotedLiteral(Description());
  return SQL;
}

// Foreign keys are the dependent objects, since they need another table to exist. With both
// arguments false they are left out, with IncludeDependentObjects they join the rest, and with
// DependentObjectsOnly they are the sole ones chosen, whatever the first argument says.
bool TNOXConstraint::SelectedFor(bool IncludeDependentObjects, bool DependentObjectsOnly) const {
  if (DependentObjectsOnly) return FConstraintType == ctForeignKey;
  return FConstraintType != ctForeignKey || IncludeDependentObjects;
}

// Inside a CREATE TABLE the text starts with CONSTRAINT. When only dependent objects are wanted it
// starts with ADD CONSTRAINT, as it then belongs to a later ALTER TABLE. An empty string means
// that this constraint is not part of the request.
String TNOXConstraint::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool) {
  if (!SelectedFor(IncludeDependentObjects, DependentObjectsOnly)) return String();
  return (DependentObjectsOnly ? u"ADD CONSTRAINT " : u"CONSTRAINT ") + QuotedName(GetName()) + u" " +
         GetDefinitionSQL(true);
}

String TNOXConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  if (!SelectedFor(IncludeDependentObjects, DependentObjectsOnly)) return String();
  return u"DROP CONSTRAINT " + QuotedName(GetName());
}

// Writes the new description only if it differs. Removing a description yields an empty literal,
// whereas a create statement would leave the clause out.
String TNOXConstraint::GetAlterChangesSQL(TNOXConstraint* Other) {
  if (Other->Description() == Description()) return String();
  return u"\r\nDESCRIPTION " + QuotedLiteral(Other->Description());
}

// This object is the old state and OtherObject the new one, which is used for atAlter only and
// must then be a constraint. The result goes into FAlterSQL, and the difference builder takes an
// empty text to mean that nothing changed.
void TNOXConstraint::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char) {
  switch (AlterType) {
    case atAdd:
      FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
      break;
    case atAlter: {
      auto* Other = static_cast<TNOXConstraint*>(OtherObject);
      // Compares by name and not by ID, because the two constraints may come from catalogs that
      // number their objects differently.
      if (Compare(Other, false)) {
        FAlterSQL.clear();
        break;
      }
      FAlterSQL.clear();
      String Name = GetName();
      // Only a primary key can arrive here under a different name, since Same matches two primary
      // keys whatever they are called. Going from PK_Old to PK_New first renames, and the ALTER
      // CONSTRAINT after the comma must then use PK_New.
      if (FConstraintType == ctPrimaryKey && !SameTextIgnoreCase(Name, Other->GetName())) {
        FAlterSQL = u"RENAME CONSTRAINT " + QuotedName(Name) + u" TO " + QuotedName(Other->GetName()) + u",\r\n";
        Name = Other->GetName();
      }
      FAlterSQL += u"ALTER CONSTRAINT " + QuotedName(Name) + u" AS " + Other->GetDefinitionSQL(false) +
                   GetAlterChangesSQL(Other);
      break;
    }
    case atDrop:
      FAlterSQL = GetDropSQL(true, false);
      break;
  }
}

// --- copy, comparison, record ---

int64_t TNOXConstraint::GetMemorySize() {
  // Strings count two bytes for each character. CheckExpression gives an empty string when there
  // is no check, so no test is needed.
  int64_t Size = TNOXCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TNOXConstraint)) +
                 2 * static_cast<int64_t>(FErrorMessage.size() + CheckExpression().size());
  for (TNOXConfigObject* Part : Parts()) Size += Part->GetMemorySize();
  return Size;
}

// Counts the constraint itself and its entries. A primary key on two columns that one foreign key
// refers to gives 1 + 2 + 1 = 4.
int64_t TNOXConstraint::GetMemoryCount() {
  int64_t Count = 1;
  if (FConstraintColumns) Count += FConstraintColumns->Count();
  if (FSourceConstraints) Count += FSourceConstraints->Count();
  if (FTargetTableColumns) Count += FTargetTableColumns->Count();
  return Count;
}

void TNOXConstraint::Reset() {
  TNOXCatalogObject::Reset();
  for (TNOXConfigObject* Part : Parts()) Part->Reset();
}

// Copies the definition and turns this constraint into the type of the source. References are
// copied as IDs and not as resolved pointers, which point into the source's surroundings. An
// object of another class contributes only what the base class copies.
void TNOXConstraint::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXConstraint*>(FromObject);
  if (!From) return;
  FConstraintType = From->FConstraintType;
  // The type is already the new one at this point, as the Free methods rely on it to decide
  // whether the shared column list stays. CreateParts then adds what is missing, so the
  // assignments below may use the parts without testing them.
  if (FConstraintType != ctCheck) FreeCheckParts();
  if (FConstraintType != ctForeignKey) FreeForeignKeyParts();
  if (!IsKey()) FreeKeyParts();
  CreateParts(FConstraintType);
  if (IsKey() || FConstraintType == ctForeignKey) {
    FConstraintColumns->Assign(From->FConstraintColumns.get(), CopyReferences);
    FEnforcingIndexID = From->FEnforcingIndexID;
  }
  if (IsKey()) FSourceConstraints->Assign(From->FSourceConstraints.get(), CopyReferences);
  if (FConstraintType == ctForeignKey) {
    FTargetTableID = From->FTargetTableID;
    FTargetTableColumns->Assign(From->FTargetTableColumns.get(), CopyReferences);
    FTargetTableConstraintID = From->FTargetTableConstraintID;
    FUpdateAction = From->FUpdateAction;
    FDeleteAction = From->FDeleteAction;
  }
  if (FConstraintType == ctCheck) FCheckExpr->Assign(*From->FCheckExpr, CopyReferences);
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
}

// With CompareID the IDs of index, target table and target constraint count as well. Without it a
// foreign key compares its target by table name, and the index and target constraint are ignored
// because their numbers mean nothing across catalogs. The source constraints of a key are never
// compared.
bool TNOXConstraint::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXConstraint*>(ObjectToCompare);
  if (!Other || FConstraintType != Other->FConstraintType || FErrorCode != Other->FErrorCode ||
      !SameTextIgnoreCase(FErrorMessage, Other->FErrorMessage))
    return false;
  const auto SameList = [CompareID](TNOXCatalogObjects* A, TNOXCatalogObjects* B) {
    return A && B ? A->Compare(B, CompareID) : A == B;
  };
  if (IsKey())
    return SameList(FConstraintColumns.get(), Other->FConstraintColumns.get()) &&
           (!CompareID || FEnforcingIndexID == Other->FEnforcingIndexID);
  if (FConstraintType == ctForeignKey) {
    if (!SameList(FConstraintColumns.get(), Other->FConstraintColumns.get())) return false;
    if (CompareID) {
      if (FEnforcingIndexID != Other->FEnforcingIndexID || FTargetTableID != Other->FTargetTableID) return false;
    } else {
      TNOXBaseTable* Target = GetTargetTable();
      TNOXBaseTable* OtherTarget = Other->GetTargetTable();
      // A target that cannot be resolved on either side makes the constraints different.
      if (!Target || !OtherTarget || !SameTextIgnoreCase(Target->GetName(), OtherTarget->GetName())) return false;
    }
    return SameList(FTargetTableColumns.get(), Other->FTargetTableColumns.get()) &&
           (!CompareID || FTargetTableConstraintID == Other->FTargetTableConstraintID) &&
           FUpdateAction == Other->FUpdateAction && FDeleteAction == Other->FDeleteAction;
  }
  if (FConstraintType == ctCheck)
    return FCheckExpr->Compare(*Other->FCheckExpr);
  return true;
}

// Decides whether two constraints are old and new states of one object. Primary keys match without
// regard to their names, which is how a renamed one becomes an alteration instead of a drop and an
// add.
bool TNOXConstraint::Same(TNOXConfigObject* ObjectToCompare) {
  auto* Other = dynamic_cast<TNOXConstraint*>(ObjectToCompare);
  if (!Other || Other->FConstraintType != FConstraintType) return false;
  if (FConstraintType == ctPrimaryKey) return true;
  return TNOXCatalogObject::Same(ObjectToCompare);
}

// The order and conditions of the fields must mirror Load. The type is written first because it
// determines which fields follow.
void TNOXConstraint::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FConstraintType);
  if (IsKey() || FConstraintType == ctForeignKey) {
    FConstraintColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FEnforcingIndexID);
  }
  if (IsKey()) FSourceConstraints->Save(Stream, CRCOnly);
  if (FConstraintType == ctForeignKey) {
    Stream.WriteInteger(FTargetTableID);
    FTargetTableColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FTargetTableConstraintID);
    Stream.WriteInteger(FUpdateAction);
    Stream.WriteInteger(FDeleteAction);
  }
  if (FConstraintType == ctCheck) FCheckExpr->Save(Stream);
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(FErrorMessage);
}

// Frees and creates parts as Assign does, since the object may have had another type before. The
// parts must exist before their contents are read.
void TNOXConstraint::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FConstraintType = Stream.ReadInteger();
  if (FConstraintType != ctCheck) FreeCheckParts();
  if (FConstraintType != ctForeignKey) FreeForeignKeyParts();
  if (!IsKey()) FreeKeyParts();
  CreateParts(FConstraintType);
  if (IsKey() || FConstraintType == ctForeignKey) {
    FConstraintColumns->Load(Stream);
    FEnforcingIndexID = Stream.ReadInteger();
  }
  if (IsKey()) FSourceConstraints->Load(Stream);
  if (FConstraintType == ctForeignKey) {
    FTargetTableID = Stream.ReadInteger();
    FTargetTableColumns->Load(Stream);
    FTargetTableConstraintID = Stream.ReadInteger();
    FUpdateAction = Stream.ReadInteger();
    FDeleteAction = Stream.ReadInteger();
  }
  if (FConstraintType == ctCheck) FCheckExpr->Load(Stream);
  // Both fields are cleared first, so that a record without them does not leave values from an
  // earlier load.
  FErrorCode = 0;
  FErrorMessage.clear();
  auto* List = dynamic_cast<TNOXCatalogObjects*>(Parent());
  // A list with version 20300 has records that end before the error code, and reading on would
  // consume the start of whatever follows. A constraint outside a catalog list is taken to use the
  // current format.
  if ((List ? List->CatalogVersion() : CatalogFormatVersion) >= ConstraintErrorCodeVersion) {
    FErrorCode = Stream.ReadInteger();
    FErrorMessage = Stream.ReadString();
  }
}

// Rejects a type outside the range from primary key to check, lets a key drop its stale source
// constraints, and allows foreign keys just the actions No Action and Restrict.
void TNOXConstraint::Validate() {
  TNOXCatalogObject::Validate();
  if (FConstraintType < ctPrimaryKey || FConstraintType > ctCheck) InvalidTypeError();
  if (IsKey()) FSourceConstraints->Validate();
  if (FConstraintType == ctForeignKey) {
    if (FUpdateAction != caNoAction && FUpdateAction != caRestrict) InvalidActionError();
    if (FDeleteAction != caNoAction && FDeleteAction != caRestrict) InvalidActionError();
  }
}

void TNOXConstraint::InvalidTypeError() { MetadataError(RsnInvalidConstraintType, 0, 0); }
void TNOXConstraint::InvalidActionError() { MetadataError(RsnInvalidConstraintAction, 0, 0); }

// --- TNOXConstraints ---

TNOXConstraints::TNOXConstraints(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

String TNOXConstraints::GetTypeName() const { return u"constraint"; }

TNOXConfigObject* TNOXConstraints::CreateObject() { return new TNOXConstraint(Config(), Catalog()); }

// Makes two primary keys clash even when their names differ, which limits a table to one of them.
bool TNOXConstraints::SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) {
  if (TNOXCatalogObjects::SameName(Object1, Object2)) return true;
  auto* First = dynamic_cast<TNOXConstraint*>(Object1);
  auto* Second = dynamic_cast<TNOXConstraint*>(Object2);
  return First && Second && First->ConstraintType() == ctPrimaryKey && Second->ConstraintType() == ctPrimaryKey;
}

}  // namespace nox
