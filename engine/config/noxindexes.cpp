// Indexes: index columns and their collations, key and page sizes, index choice, validation, ALTER
// effects, definition text and the index record.
#include "noxindexes.h"

#include <algorithm>
#include <climits>

#include "noxconfig.h"
#include "noxconstraints.h"
#include "noxmodules.h"
#include "noxerror.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// Lists at or above this version keep an index's word generator by name, lists below it by ID;
// lookup, record and validation must all pick the same side.
constexpr int64_t WordGeneratorNameVersion = 20300;
constexpr int32_t MaxIndexCount = 512;
constexpr int32_t MinWordLength = 1;
constexpr int32_t MaxWordLength = 1024;
// Added once to a text index's key size: a word length of 30 at 2 bytes per character gives 2 * 30
// + 3 = 63.
constexpr int32_t TextKeyOverhead = 3;
constexpr int32_t PageHeaderSize = 51;
// The required page size is this many keys plus the page header, so a key size of 100 needs 4 *
// 100 + 51 = 451 before rounding.
constexpr int32_t KeysPerPage = 4;
// Set on top of the column's own collation for text indexes: collation 5 becomes 5 + 1048576 =
// 1048581.
constexpr int32_t IgnoreCaseFlag = 1 << 20;

// The call must stay qualified: inside this namespace the one-argument overload hides the
// two-argument function of nox.
bool IsCharOrClob(const TNOXColumn& Column) { return nox::IsCharOrClob(Column.DataType(), Column.SubType()); }

// The version comes from the list that holds Object, so an index in no list is treated as being in
// the current catalog format.
int64_t ListVersion(const TNOXConfigObject* Object) {
  auto* List = dynamic_cast<const TNOXCatalogObjects*>(Object->Parent());
  return List ? List->CatalogVersion() : CatalogFormatVersion;
}

}  // namespace

// --- TNOXIndexColumn ---

TNOXIndexColumn::TNOXIndexColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog) {}

// An index column's parent is the column list, whose parent is the index; the result is nullptr
// while either link is missing.
TNOXIndex* TNOXIndexColumn::Index() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXIndex*>(List->Parent()) : nullptr;
}

TNOXColumn* TNOXIndexColumn::GetSourceColumn() { return FindSourceColumn(true); }

// Resolves the stored ID through the index and its list to the table's columns, and caches the
// result. ID 0 means no column is set. When the chain to the table is broken the result is nullptr
// even with RaiseException, and since nothing was cached the next call tries again.
TNOXColumn* TNOXIndexColumn::FindSourceColumn(bool RaiseException) {
  if (FSourceColumn || FSourceColumnID == 0) return FSourceColumn;
  TNOXIndex* Owner = Index();
  auto* List = Owner ? dynamic_cast<TNOXIndexes*>(Owner->Parent()) : nullptr;
  TNOXColumns* Columns = List ? List->GetColumns() : nullptr;
  if (Columns) FSourceColumn = static_cast<TNOXColumn*>(Columns->FindByID(FSourceColumnID, RaiseException));
  return FSourceColumn;
}

// A nullptr or a column with the stored ID replaces just the cached pointer. A different ID makes
// the element follow the new column: a character column's collation is taken over, with the
// ignore-case bit in a text index, and any earlier explicit collation choice ends.
void TNOXIndexColumn::SetSourceColumn(TNOXColumn* Column) {
  FSourceColumn = Column;
  if (!Column || Column->ID() == FSourceColumnID) return;
  FSourceColumnID = Column->ID();
  if (IsCharOrClob(*Column)) {
    TNOXIndex* Owner = Index();
    FCollation = Column->Collation() | (Owner && Owner->IndexType() == itText ? IgnoreCaseFlag : 0);
  }
  FDefaultCollation = true;
  SetModified(true);
  // The key size sums the columns' sizes, so it must follow the new column.
  if (auto* List = dynamic_cast<TNOXIndexColumns*>(Parent())) List->UpdateKeySize();
}

// Marks the collation as chosen explicitly, after which ResetCollation leaves it alone while the
// column stays a character column. Columns of other types ignore the call.
void TNOXIndexColumn::SetCollation(int32_t Value) {
  TNOXColumn* Column = GetSourceColumn();
  if (!Column || !IsCharOrClob(*Column)) return;
  // Setting the value the element already has by default still goes on, because it turns the
  // default into an explicit choice.
  if (FCollation == Value && !FDefaultCollation) return;
  FCollation = Value;
  FDefaultCollation = false;
  SetModified(true);
}

void TNOXIndexColumn::SetDescending(bool Value) {
  if (FDescending == Value) return;
  FDescending = Value;
  SetModified(true);
}

// Brings the element in line after Column's type or collation changed. A column that no longer
// holds text gets collation 0 and the default mark back, dropping even an explicit choice; a text
// column passes its collation on just to elements that still follow the default.
void TNOXIndexColumn::ResetCollation(TNOXColumn* Column) {
  if (!Column || Column->ID() != FSourceColumnID) return;
  if (!IsCharOrClob(*Column)) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    TNOXIndex* Owner = Index();
    FCollation = Column->Collation() | (Owner && Owner->IndexType() == itText ? IgnoreCaseFlag : 0);
  }
}

// The name is read from the table's column, so a rename of the column shows here without touching
// the index. The const_cast is needed because the lookup fills the cache.
String TNOXIndexColumn::GetName() const {
  TNOXColumn* Column = const_cast<TNOXIndexColumn*>(this)->GetSourceColumn();
  return Column ? Column->GetName() : String();
}

String TNOXIndexColumn::GetTypeName() const { return u"index column"; }

// Only the pointer goes; the ID stays, and the next lookup resolves it again.
void TNOXIndexColumn::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

TNOXConfigObject* TNOXIndexColumn::GetDependencyParentObject() {
  TNOXIndex* Owner = Index();
  return Owner ? Owner->GetDependencyParentObject() : this;
}

// The index is registered as the dependent, not this element, so a column's dependencies name
// objects that can be dropped on their own. Hidden indexes are left out.
void TNOXIndexColumn::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  TNOXIndex* Owner = Index();
  if (Owner && !Owner->Hidden() && dynamic_cast<TNOXColumn*>(ReferencedObject) &&
      ReferencedObject->ID() == FSourceColumnID)
    ReferencedObject->Dependencies().Add(Owner);
}

// Must run while ReferencedObject still has its old ID, since that is what the stored ID is
// matched against.
void TNOXIndexColumn::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TNOXColumn*>(ReferencedObject) && ReferencedObject->ID() == FSourceColumnID) {
    FSourceColumnID = NewID;
    SetModified(true);
  }
}

// The ID is copied but not From's cached pointer, which may belong to another table's columns.
void TNOXIndexColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXIndexColumn*>(FromObject);
  if (!From) return;
  FSourceColumnID = From->FSourceColumnID;
  FCollation = From->FCollation;
  FDefaultCollation = From->FDefaultCollation;
  FDescending = From->FDescending;
}

// With CompareID the elements must refer to the same column ID; otherwise equal column names are
// enough, which suits tables whose IDs were given out separately.
bool TNOXIndexColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TNOXIndexColumn*>(ObjectToCompare);
  if (!Other) return false;
  const bool SameColumn =
      CompareID ? FSourceColumnID == Other->FSourceColumnID : SameTextIgnoreCase(GetName(), Other->GetName());
  return SameColumn && FCollation == Other->FCollation && FDefaultCollation == Other->FDefaultCollation &&
         FDescending == Other->FDescending;
}

void TNOXIndexColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  // The checksum form takes the column's name in place of its ID; Load reads the full form below.
  if (CRCOnly) {
    Stream.WriteString(GetName());
    Stream.WriteInteger(FCollation);
    return;
  }
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

// Reads the fields in the order in which the full form of Save writes them; the column itself is
// looked up on first use.
void TNOXIndexColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FDefaultCollation = Stream.ReadBoolean();
  FDescending = Stream.ReadBoolean();
}

// A text index accepts character and Clob columns; the other index types accept whatever is not
// stored as dtBlob. The lookup itself raises when the table's columns have no such ID.
void TNOXIndexColumn::Validate() {
  TNOXColumn* Column = GetSourceColumn();
  if (!Column) return;
  TNOXIndex* Owner = Index();
  if (Owner && Owner->IndexType() == itText) {
    if (!IsCharOrClob(*Column)) TextColumnError();
  } else if (Column->DataType() == dtBlob) {
    BlobColumnError();
  }
}

String TNOXIndexColumn::GetCreateSQL(bool, bool, bool) {
  String SQL = QuotedName(GetName());
  TNOXColumn* Column = GetSourceColumn();
  // Other column types have no collation to name, so COLLATE is written for text columns alone.
  // Ascending order is left unwritten.
  if (Column && IsCharOrClob(*Column)) SQL += u" COLLATE " + QuotedName(InformationCollationName(Config(), FCollation));
  if (FDescending) SQL += u" DESC";
  return SQL;
}

void TNOXIndexColumn::BlobColumnError() { MetadataError(RsnBlobIndexColumn, 0, 0); }
void TNOXIndexColumn::TextColumnError() { MetadataError(RsnTextIndexColumn, 0, 0); }

// --- TNOXIndexColumns ---

TNOXIndexColumns::TNOXIndexColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

// Keeps the required page size in step with the key size, so code that changes FKeySize should
// come through here. The product is formed in 64 bits because four large keys can exceed int32.
void TNOXIndexColumns::SetKeySize(int32_t Value) {
  if (FKeySize == Value) return;
  FKeySize = Value;
  // A key size read from a damaged record may be far too large: the page size saturates.
  const int64_t Required = int64_t{KeysPerPage} * FKeySize + PageHeaderSize;
  FRequiredPageSize = RoundUpTo8(static_cast<int32_t>(std::clamp<int64_t>(Required, INT32_MIN, INT32_MAX)));
}

// Recomputes the key size from the index type. A text index stores words, so its columns' sizes do
// not count: the size is the word length times the character size plus the overhead. Other indexes
// add up their columns, so sizes 12 and 40 give 52. The columns can reach the sizes only through
// their parent index and its table.
void TNOXIndexColumns::UpdateKeySize() {
  auto* Owner = dynamic_cast<TNOXIndex*>(Parent());
  if (Owner && Owner->IndexType() == itText) {
    // The word length is checked by the index's Validate, after a load has already come here.
    const int64_t Size = int64_t{CharacterSetCharSize(CatalogCharacterSet())} * Owner->TextWordLength() + TextKeyOverhead;
    SetKeySize(static_cast<int32_t>(std::clamp<int64_t>(Size, INT32_MIN, INT32_MAX)));
    return;
  }
  int64_t Size = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    // A column the table does not hold yet counts once it does (Validate raises for it).
    if (TNOXColumn* Column = GetIndexColumn(i)->FindSourceColumn(false)) Size += Column->IndexSize();
  }
  SetKeySize(static_cast<int32_t>(std::min<int64_t>(Size, INT32_MAX)));
}

String TNOXIndexColumns::GetTypeName() const { return u"index column"; }

TNOXConfigObject* TNOXIndexColumns::CreateObject() { return new TNOXIndexColumn(Config(), Catalog()); }

// The sizes are copied rather than computed, so they hold even if this list cannot reach a table
// yet.
void TNOXIndexColumns::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObjects::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TNOXIndexColumns*>(FromObject)) {
    FKeySize = From->FKeySize;
    FRequiredPageSize = From->FRequiredPageSize;
  }
}

void TNOXIndexColumns::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObjects::Load(Stream);
  // For a text index this still uses the word length from before the load, as the record holds it
  // after the columns; TNOXIndex::Load therefore computes the size once more.
  UpdateKeySize();
}

void TNOXIndexColumns::Validate() {
  TNOXCatalogObjects::Validate();
  // The columns have been checked by now, so the size counts them in full before the index
  // compares it with the page size.
  UpdateKeySize();
}

// --- TNOXIndex ---

TNOXIndex::TNOXIndex(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog),
      FIndexColumns(std::make_unique<TNOXIndexColumns>(OwnerConfig, OwnerCatalog)) {
  // The columns find their index, and through it the table, by way of this link; without it each
  // lookup would end in nullptr.
  FIndexColumns->SetParent(this);
}

TNOXIndex::~TNOXIndex() = default;

// The index's parent is the table's index list and that list's parent is the table; nullptr while
// the index is in no list.
TNOXVirtualTable* TNOXIndex::Table() const {
  TNOXConfigObject* List = Parent();
  return List ? dynamic_cast<TNOXVirtualTable*>(List->Parent()) : nullptr;
}

// An index outside a list asks its own column list for the character set instead.
int32_t TNOXIndex::GetConfigCharacterSet() const {
  auto* List = dynamic_cast<TNOXCatalogObjects*>(Parent());
  return List ? List->CatalogCharacterSet() : FIndexColumns->CatalogCharacterSet();
}

void TNOXIndex::SetIndexType(int32_t Value) {
  if (FIndexType == Value) return;
  FIndexType = Value;
  SetModified(true);
  // The type decides which formula gives the key size.
  FIndexColumns->UpdateKeySize();
}

void TNOXIndex::SetTextWordLength(int32_t Value) {
  if (FTextWordLength == Value) return;
  FTextWordLength = Value;
  SetModified(true);
  FIndexColumns->UpdateKeySize();
}

// Resolves the ID among the base table's constraints and caches it. A missing constraint raises,
// except while the table is under maintenance, when the result is nullptr.
TNOXConstraint* TNOXIndex::GetOwnerConstraint() {
  if (FOwnerConstraint || FOwnerConstraintID == 0) return FOwnerConstraint;
  auto* Owner = dynamic_cast<TNOXBaseTable*>(Table());
  if (!Owner) return nullptr;
  FOwnerConstraint =
      static_cast<TNOXConstraint*>(Owner->Constraints().FindByID(FOwnerConstraintID, !Owner->Maintenance()));
  return FOwnerConstraint;
}

// Passing nullptr clears the pointer but keeps the ID, so the index still counts as a constraint's
// and the next GetOwnerConstraint looks it up again.
void TNOXIndex::SetOwnerConstraint(TNOXConstraint* Constraint) {
  FOwnerConstraint = Constraint;
  if (!Constraint || Constraint->ID() == FOwnerConstraintID) return;
  FOwnerConstraintID = Constraint->ID();
  SetModified(true);
}

TNOXColumn* TNOXIndex::GetTextFilterTypeColumn() {
  if (FTextFilterTypeColumn || FTextFilterTypeColumnID == 0) return FTextFilterTypeColumn;
  if (TNOXVirtualTable* Owner = Table())
    FTextFilterTypeColumn = static_cast<TNOXColumn*>(Owner->Columns().FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

// Unlike SetOwnerConstraint, nullptr also clears the ID here: the filter column is optional and
// this is how it is removed.
void TNOXIndex::SetTextFilterTypeColumn(TNOXColumn* Column) {
  FTextFilterTypeColumn = Column;
  if (!Column) {
    FTextFilterTypeColumnID = 0;
    SetModified(true);
  } else if (Column->ID() != FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = Column->ID();
    SetModified(true);
  }
}

void TNOXIndex::SetWordGeneratorID(int32_t Value) {
  if (FWordGeneratorID == Value) return;
  FWordGeneratorID = Value;
  SetModified(true);
}

void TNOXIndex::SetWordGeneratorName(StringView Value) {
  // A change of letter case alone is not stored, as generators are matched without regard to case.
  if (SameTextIgnoreCase(FWordGeneratorName, Value)) return;
  FWordGeneratorName = String(Value);
  SetModified(true);
}

// Looks the generator up by name or by ID, depending on the list's version, and falls back to the
// configuration's default generator when none is found. The result, fallback included, stays
// cached until the references are reset or the generator is replaced or dropped. Without a
// configuration root the result is nullptr.
TNOXWordGenerator* TNOXIndex::GetWordGenerator() {
  if (FWordGenerator) return FWordGenerator;
  auto* Root = dynamic_cast<TNOXConfig*>(Config());
  if (!Root) return nullptr;
  TNOXConfigObject* Found = ListVersion(this) >= WordGeneratorNameVersion
                                ? Root->WordGenerators().FindByName(FWordGeneratorName, false)
                                : Root->WordGenerators().FindByID(FWordGeneratorID, false);
  FWordGenerator = Found ? static_cast<TNOXWordGenerator*>(Found) : Root->DefaultWordGenerator();
  return FWordGenerator;
}

void TNOXIndex::SetWordGenerator(TNOXWordGenerator* Generator) {
  FWordGenerator = Generator;
  if (!Generator) {
    FWordGeneratorName.clear();
    SetModified(true);
  } else if (ListVersion(this) >= WordGeneratorNameVersion) {
    SetWordGeneratorName(Generator->GetName());
  } else {
    SetWordGeneratorID(Generator->ID());
  }
}

// Tells whether a rename or drop of Object concerns this index. It goes by the stored name, so an
// index that merely fell back to the default generator is not counted.
bool TNOXIndex::NamesWordGenerator(TNOXConfigObject* Object) const {
  return FIndexType == itText && dynamic_cast<TNOXWordGenerator*>(Object) && !FWordGeneratorName.empty() &&
         SameTextIgnoreCase(Object->GetName(), FWordGeneratorName);
}

String TNOXIndex::WordGeneratorText() {
  TNOXWordGenerator* Generator = GetWordGenerator();
  // The stored name stands in when there is no configuration to look the generator up in.
  return Generator ? Generator->GetName() : FWordGeneratorName;
}

// Both tests are needed: a visible index may carry one of these names without being an index built
// for a result set.
bool TNOXIndex::ResultSetIndex() const {
  return Hidden() && (SameTextIgnoreCase(GetName(), u"__OrderBy") || SameTextIgnoreCase(GetName(), u"__Distinct") ||
                      SameTextIgnoreCase(GetName(), u"__GroupBy"));
}

void TNOXIndex::ResetCollation(TNOXColumn* Column) {
  // Passes Column to each element; those built on another column ignore it by its ID.
  for (int32_t i = 0; i < FIndexColumns->Count(); ++i) FIndexColumns->GetIndexColumn(i)->ResetCollation(Column);
}

// --- flags, naming, dependencies ---

void TNOXIndex::SetHidden(bool Value) {
  if (Hidden() == Value) return;
  TNOXCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TNOXIndex::SetSystemObject(bool Value) {
  TNOXCatalogObject::SetSystemObject(Value);
  // The column list carries its own copy of the flag, so it has to be set along with the index's;
  // the two temporary flags below work the same way.
  FIndexColumns->SetSystemObject(Value);
}

void TNOXIndex::SetTemporary(bool Value) {
  TNOXCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TNOXIndex::SetTemporaryForSession(bool Value) {
  TNOXCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

String TNOXIndex::GetTypeName() const { return u"index"; }

// Drops the cached pointers before the objects behind them may change; the stored IDs and the
// generator's name remain, and the getters resolve them anew.
void TNOXIndex::ResetReferences() {
  TNOXCatalogObject::ResetReferences();
  FOwnerConstraint = nullptr;
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
}

void TNOXIndex::DoUpdateDependencies() {
  if (TNOXVirtualTable* Owner = Table()) RegisterDependencyInSchema(Owner, this);
}

// An index counts as part of its table for dependencies; it stands for itself only while it has no
// table.
TNOXConfigObject* TNOXIndex::GetDependencyParentObject() {
  TNOXVirtualTable* Owner = Table();
  return Owner ? static_cast<TNOXConfigObject*>(Owner) : this;
}

void TNOXIndex::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  // The indexes of constraints register nothing here.
  if (FIndexType != itPlain && FIndexType != itText) return;
  FIndexColumns->RegisterDependency(ReferencedObject);
  // The filter column need not be among the indexed columns, so it is matched separately.
  if (FIndexType == itText && FTextFilterTypeColumnID != 0 && dynamic_cast<TNOXColumn*>(ReferencedObject) &&
      ReferencedObject->ID() == FTextFilterTypeColumnID)
    ReferencedObject->Dependencies().Add(this);
  if (NamesWordGenerator(ReferencedObject)) ReferencedObject->Dependencies().Add(this);
}

void TNOXIndex::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  if (!NamesWordGenerator(ReferencedObject)) return;
  // The cached generator is still the same object under its new name, so the pointer can stay.
  FWordGeneratorName = String(NewName);
  SetModified(true);
}

void TNOXIndex::ReferenceDropped(TNOXConfigObject* ReferencedObject) {
  if (!NamesWordGenerator(ReferencedObject)) return;
  // With the name empty, the next Validate stores the default generator's name in lists that keep
  // names. The pointer is cleared too, or GetWordGenerator would go on returning the dropped
  // object.
  FWordGeneratorName.clear();
  FWordGenerator = nullptr;
  SetModified(true);
}

void TNOXIndex::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  FIndexColumns->ReferenceIDChanged(ReferencedObject, NewID);
  // As with the index columns, the match is made on the old ID, before the object takes NewID.
  if (FIndexType == itText && FTextFilterTypeColumnID != 0 && dynamic_cast<TNOXColumn*>(ReferencedObject) &&
      ReferencedObject->ID() == FTextFilterTypeColumnID) {
    FTextFilterTypeColumnID = NewID;
    SetModified(true);
  }
}

void TNOXIndex::AddToSelection(TNOXSelectedConfigObjects* Selection) {
  // A constraint's index is not selected by itself.
  if (FOwnerConstraintID == 0) TNOXCatalogObject::AddToSelection(Selection);
}

void TNOXIndex::CheckSystemObject() {
  // An index that belongs to a constraint is guarded like a system object.
  if (FOwnerConstraintID != 0) SystemObjectError();
}

// --- ALTER ---

TNOXAlterStates TNOXIndex::GetAlterState(TNOXIndex* OldIndex) {
  // Called on the new state with the old one as argument. Different columns, or in a text index a
  // different word length, filter column or generator, change the stored keys and ask for a
  // rebuild; a new description alone leaves just asIndexAltered. Columns are compared by ID, so
  // renaming one is no reason to rebuild.
  FAltered = true;
  TNOXAlterStates States{asIndexAltered};
  if (!FIndexColumns->Compare(OldIndex->FIndexColumns.get(), true)) States += {asRebuildIndex};
  if (FIndexType == itText &&
      (FTextWordLength != OldIndex->FTextWordLength || FTextFilterTypeColumnID != OldIndex->FTextFilterTypeColumnID ||
       FWordGeneratorID != OldIndex->FWordGeneratorID ||
       !SameTextIgnoreCase(FWordGeneratorName, OldIndex->FWordGeneratorName)))
    States += {asRebuildIndex};
  return States;
}

// The part shared by CREATE and ALTER. CREATE includes the options in full; ALTER leaves them out,
// because AlterClauses adds the ones that differ.
String TNOXIndex::GetDefinitionSQL(bool IncludeOptions) {
  TNOXVirtualTable* Owner = Table();
  String SQL = FIndexType == itText ? u"TEXT INDEX " : u"INDEX ";
  SQL += QuotedName(GetName()) + u" ON " + QuotedName(Owner ? Owner->GetName() : String()) + u" (" +
         FIndexColumns->GetCreateSQL(false, false, false) + u")";
  if (!IncludeOptions) return SQL;
  if (!Description().empty()) SQL += u"\r\nDESCRIPTION " + QuotedLiteral(Description());
  if (FIndexType == itText) {
    SQL += u"\r\nINDEXED WORD LENGTH " + IntegerToStr(FTextWordLength);
    if (TNOXColumn* Filter = GetTextFilterTypeColumn()) SQL += u"\r\nFILTER TYPE COLUMN " + QuotedName(Filter->GetName());
    SQL += u"\r\nWORD GENERATOR " + QuotedName(WordGeneratorText());
  }
  return SQL;
}

String TNOXIndex::GetCreateSQL(bool, bool, bool) {
  // Constraint indexes have no CREATE text of their own and give an empty string.
  if (FIndexType != itPlain && FIndexType != itText) return String();
  return u"CREATE " + GetDefinitionSQL(true);
}

String TNOXIndex::GetDropSQL(bool, bool) {
  TNOXVirtualTable* Owner = Table();
  return u"DROP INDEX " + QuotedName(GetName()) + u" FROM " + QuotedName(Owner ? Owner->GetName() : String());
}

// This index is the present state and Other the wanted one, so the values written are Other's.
// Going from word length 30 to 50 yields INDEXED WORD LENGTH 50, while an equal length yields no
// clause.
String TNOXIndex::AlterClauses(TNOXIndex& Other) {
  String SQL;
  // An emptied description is written as an empty literal, since leaving the clause out would mean
  // no change.
  if (Description() != Other.Description())
    SQL += u"\r\nDESCRIPTION " + QuotedLiteral(Other.Description());
  if (Other.FIndexType != itText) return SQL;
  if (FTextWordLength != Other.FTextWordLength) SQL += u"\r\nINDEXED WORD LENGTH " + IntegerToStr(Other.FTextWordLength);
  TNOXColumn* Filter = GetTextFilterTypeColumn();
  TNOXColumn* OtherFilter = Other.GetTextFilterTypeColumn();
  // The first test catches a filter that was added or removed, the second one that was replaced.
  // Removal is written as an empty column name.
  if ((Filter == nullptr) != (OtherFilter == nullptr) ||
      (Filter && !SameTextIgnoreCase(Filter->GetName(), OtherFilter->GetName())))
    SQL += u"\r\nFILTER TYPE COLUMN " + QuotedName(OtherFilter ? OtherFilter->GetName() : String());
  const String OtherGenerator = Other.WordGeneratorText();
  if (!SameTextIgnoreCase(WordGeneratorText(), OtherGenerator)) SQL += u"\r\nWORD GENERATOR " + QuotedName(OtherGenerator);
  return SQL;
}

void TNOXIndex::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char) {
  switch (AlterType) {
    case atAdd:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case atAlter: {
      auto* Other = static_cast<TNOXIndex*>(OtherObject);
      // An empty text tells that nothing differs. OtherObject must be an index, as the cast is not
      // checked.
      FAlterSQL = Compare(Other, false) ? String() : u"ALTER " + Other->GetDefinitionSQL(false) + AlterClauses(*Other);
      break;
    }
    case atDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// --- copy, comparison, record ---

int64_t TNOXIndex::GetMemorySize() {
  return TNOXCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TNOXIndex)) +
         FIndexColumns->GetMemorySize() + 2 * static_cast<int64_t>(FWordGeneratorName.size());
}

int64_t TNOXIndex::GetMemoryCount() { return 1 + FIndexColumns->Count(); }

void TNOXIndex::Reset() {
  TNOXCatalogObject::Reset();
  FIndexColumns->Reset();
}

// IDs and the generator's name are copied, the cached pointers are not; the getters resolve them
// in this index's own table and configuration.
void TNOXIndex::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXIndex*>(FromObject);
  if (!From) return;
  FIndexType = From->FIndexType;
  FIndexColumns->Assign(From->FIndexColumns.get(), CopyReferences);
  FOwnerConstraintID = From->FOwnerConstraintID;
  FTextWordLength = From->FTextWordLength;
  FTextFilterTypeColumnID = From->FTextFilterTypeColumnID;
  FWordGeneratorID = From->FWordGeneratorID;
  FWordGeneratorName = From->FWordGeneratorName;
}

bool TNOXIndex::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXIndex*>(ObjectToCompare);
  if (!Other || FIndexType != Other->FIndexType || !FIndexColumns->Compare(Other->FIndexColumns.get(), CompareID))
    return false;
  // Constraint IDs are compared just in the ID comparison, as equal definitions in two tables can
  // have different ones.
  if (CompareID && FOwnerConstraintID != Other->FOwnerConstraintID) return false;
  if (FTextWordLength != Other->FTextWordLength || FTextFilterTypeColumnID != Other->FTextFilterTypeColumnID)
    return false;
  if (!CompareID && FTextFilterTypeColumnID != 0) {
    TNOXColumn* Filter = GetTextFilterTypeColumn();
    TNOXColumn* OtherFilter = Other->GetTextFilterTypeColumn();
    if (Filter && OtherFilter && !SameTextIgnoreCase(Filter->GetName(), OtherFilter->GetName())) return false;
  }
  if (CompareID && FWordGeneratorID != Other->FWordGeneratorID) return false;
  return SameTextIgnoreCase(FWordGeneratorName, Other->FWordGeneratorName);
}

// The type goes first because it decides which fields follow. Any change to the order or the
// conditions must be made in Load as well.
void TNOXIndex::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FIndexType);
  FIndexColumns->Save(Stream, CRCOnly);
  if (CRCOnly) {
    if (FIndexType == itText) Stream.WriteInteger(FTextWordLength);
    return;
  }
  // Relies on the constraint types lying together between itPrimaryKey and itUnique; Load uses the
  // same range.
  if (FIndexType >= itPrimaryKey && FIndexType <= itUnique) Stream.WriteInteger(FOwnerConstraintID);
  if (FIndexType != itText) return;
  Stream.WriteInteger(FTextWordLength);
  Stream.WriteInteger(FTextFilterTypeColumnID);
  if (ListVersion(this) >= WordGeneratorNameVersion)
    Stream.WriteString(FWordGeneratorName);
  else
    Stream.WriteInteger(FWordGeneratorID);
}

void TNOXIndex::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  FIndexType = Stream.ReadInteger();
  FIndexColumns->Load(Stream);
  // Types without a constraint ID in the record get 0, which the rest of the class reads as no
  // owner.
  FOwnerConstraintID = FIndexType >= itPrimaryKey && FIndexType <= itUnique ? Stream.ReadInteger() : 0;
  if (FIndexType == itText) {
    FTextWordLength = Stream.ReadInteger();
    FTextFilterTypeColumnID = Stream.ReadInteger();
    // Uses the version of the list the index sits in, so the index must have its parent before it
    // is loaded; otherwise the current format is assumed.
    if (ListVersion(this) >= WordGeneratorNameVersion)
      FWordGeneratorName = Stream.ReadString();
    else
      FWordGeneratorID = Stream.ReadInteger();
  }
  // Now that the word length is known, a text index's key size comes out right.
  FIndexColumns->UpdateKeySize();
}

// The columns are validated first because that brings the key size up to date for the page size
// check. For a key size of 300 the table's index pages must hold at least 4 * 300 + 51 = 1251
// bytes, rounded up. The remaining checks concern text indexes, where word lengths 1 to 1024 pass.
void TNOXIndex::Validate() {
  TNOXCatalogObject::Validate();
  FIndexColumns->Validate();
  if (auto* Owner = dynamic_cast<TNOXBaseTable*>(Table()))
    if (Owner->IndexPageSize() < FIndexColumns->RequiredPageSize())
      MetadataError(FormatMsg(RsnIndexPageSizeRequired, {IntegerToStr(FIndexColumns->RequiredPageSize())}), 0, 0);
  FUniqueKeys = FIndexType == itPrimaryKey;
  if (FIndexType != itText) return;
  if (FTextWordLength < MinWordLength) WordSizeBelowMinimumError(MinWordLength);
  if (FTextWordLength > MaxWordLength) WordSizeAboveMaximumError(MaxWordLength);
  if (TNOXColumn* Filter = GetTextFilterTypeColumn())
    if (Filter->DataType() != dtChar) FilterTypeColumnError();
  // Looks at the field that this version's record keeps; the other one says nothing about whether
  // a generator was chosen.
  const bool GeneratorSet =
      ListVersion(this) >= WordGeneratorNameVersion ? !FWordGeneratorName.empty() : FWordGeneratorID != 0;
  if (!GeneratorSet)
    if (auto* Root = dynamic_cast<TNOXConfig*>(Config())) SetWordGenerator(Root->DefaultWordGenerator());
}

void TNOXIndex::WordSizeBelowMinimumError(int32_t Minimum) {
  MetadataError(FormatMsg(RsnWordSizeBelowMinimum, {IntegerToStr(Minimum)}), 0, 0);
}
void TNOXIndex::WordSizeAboveMaximumError(int32_t Maximum) {
  MetadataError(FormatMsg(RsnWordSizeAboveMaximum, {IntegerToStr(Maximum)}), 0, 0);
}
void TNOXIndex::FilterTypeColumnError() { MetadataError(RsnFilterTypeColumn, 0, 0); }

// --- TNOXIndexes ---

TNOXIndexes::TNOXIndexes(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

TNOXColumns* TNOXIndexes::GetColumns() const {
  auto* Owner = dynamic_cast<TNOXVirtualTable*>(Parent());
  return Owner ? &Owner->Columns() : nullptr;
}

namespace {

// Index column Element serves Reference: a Char column's collation must match, then the name.
bool ServesReference(TNOXIndexColumn& Element, const TNOXColumnReference& Reference) {
  TNOXColumn* Column = Element.GetSourceColumn();
  if (!Column) return false;
  // For columns of other types a differing collation does not rule the index out.
  if (Element.Collation() != Reference.Collation && Column->DataType() == dtChar) return false;
  return SameTextIgnoreCase(Column->GetName(), Reference.Name);
}

// A text index column serves Reference: the collation, without the ignore-case bit the index added
// by default, must equal the reference's, and so must the name.
bool ServesTextReference(TNOXIndexColumn& Element, const TNOXColumnReference& Reference) {
  int32_t Collation = Element.Collation();
  // A default collation of 1048581 is compared as 5 with a reference of 5, but stays whole for a
  // reference of 1048581. An explicitly chosen collation must match bit for bit.
  if (Reference.Collation != Collation && Element.DefaultCollation()) Collation &= ~IgnoreCaseFlag;
  if (Reference.Collation != Collation) return false;
  TNOXColumn* Column = Element.GetSourceColumn();
  return Column && SameTextIgnoreCase(Column->GetName(), Reference.Name);
}

}  // namespace

// Finds the index with the smallest key whose leading columns are the references in the same
// order, or -1. For references A, B an index on A, B with key size 24 beats one on A, B, C with
// 32, and one on B, A does not qualify. Of equal sizes the first in the list wins.
int32_t TNOXIndexes::GetIndexNumberForColumns(std::span<const TNOXColumnReference> References) {
  const auto Needed = static_cast<int32_t>(References.size());
  int32_t Best = -1;
  int32_t BestKeySize = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXIndex* Index = GetIndex(i);
    TNOXIndexColumns& Columns = Index->IndexColumns();
    if (Index->IndexType() == itText || Needed == 0 || Columns.Count() < Needed) continue;
    bool Matches = true;
    for (int32_t c = 0; c < Needed && Matches; ++c) {
      TNOXIndexColumn* Element = Columns.GetIndexColumn(c);
      // Directions must agree with the first column's, not be ascending: an index descending
      // throughout still serves, read backwards, but a mixed one does not.
      Matches = Element->Descending() == Columns.GetIndexColumn(0)->Descending() &&
                ServesReference(*Element, References[static_cast<size_t>(c)]);
    }
    if (Matches && (Best < 0 || Columns.KeySize() < BestKeySize)) {
      Best = i;
      BestKeySize = Columns.KeySize();
    }
  }
  return Best;
}

// Returns the first text index whose leading columns match in order, without weighing key sizes;
// empty References give -1.
int32_t TNOXIndexes::GetTextIndexNumberForColumns(std::span<const TNOXColumnReference> References) {
  const auto Needed = static_cast<int32_t>(References.size());
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXIndex* Index = GetIndex(i);
    TNOXIndexColumns& Columns = Index->IndexColumns();
    if (Index->IndexType() != itText || Needed == 0 || Columns.Count() < Needed) continue;
    bool Matches = true;
    for (int32_t c = 0; c < Needed && Matches; ++c)
      Matches = ServesTextReference(*Columns.GetIndexColumn(c), References[static_cast<size_t>(c)]);
    if (Matches) return i;
  }
  return -1;
}

// Several indexes may share a type, in which case the first in the list is returned; -1 if there
// is none.
int32_t TNOXIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetIndex(i)->IndexType() == IndexType) return i;
  return -1;
}

String TNOXIndexes::GetTypeName() const { return u"index"; }

TNOXConfigObject* TNOXIndexes::CreateObject() { return new TNOXIndex(Config(), Catalog()); }

int32_t TNOXIndexes::GetMaxCount() const { return MaxIndexCount; }

}  // namespace nox
