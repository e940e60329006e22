// Columns: type attributes and their rules, options, row layout, validation, ALTER effects,
// definition text and the column record.
#include "noxcolumns.h"

#include <atomic>
#include <climits>
#include <vector>

#include "noxcatalog.h"
#include "noxcompressmgr.h"
#include "noxconfig.h"
#include "noxconfigservices.h"
#include "noxconstraints.h"
#include "noxerror.h"
#include "noxdatabases.h"
#include "noxindexes.h"
#include "noxschemas.h"
#include "noxsqlscan.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtables.h"
#include "noxtype.h"

namespace nox {

namespace {

// Record gates, in ten-thousandths.
constexpr int64_t GeneratedVersion = 10000;   // Generated is stored above 1.00
// OriginFlagsVersion and ErrorCodeVersion are tested with >=, so a record of exactly 10700 already
// holds the origin flags. GeneratedVersion is tested with >, so a record of exactly 10000 has no
// generated flag. Save and Load must keep the same test for each gate.
constexpr int64_t OriginFlagsVersion = 10700;
constexpr int64_t ErrorCodeVersion = 20400;

constexpr int32_t MaxColumnCount = 2048;
// Validate holds dtChar and dtByte columns to this range, 1 to 1024. SetLength names the same
// limits in its errors.
constexpr int32_t MinCharLength = 1;
constexpr int32_t MaxCharLength = 1024;
// The most bytes a column value other than a BLOB takes in a row: a Unicode VARCHAR(1024) with
// its 4-byte length prefix. A BLOB's value lives in the BLOB file; its slot has a fixed size.
constexpr int32_t MaxStoredSize = 2 * MaxCharLength + 4;
// The four ignore flags live in the same integer as the rest of the collation, so flipping one
// makes FCollation differ and GetAlterState treats it as a changed collation.
constexpr int32_t IgnoreCaseBit = 20;
constexpr int32_t IgnoreAccentBit = 21;
constexpr int32_t IgnoreKanaBit = 22;
constexpr int32_t IgnoreWidthBit = 23;

// Two expression texts are the same when they differ only in case, trailing blanks and line breaks.
bool SameExpressionText(StringView A, StringView B) {
  return SameTextIgnoreCase(TrimDescription(A), TrimDescription(B));
}

}  // namespace

// Examples: 13 gives 20 / 8 * 8 = 16, and 16 gives 23 / 8 * 8 = 16. The last seven int32 values
// come back unrounded, because adding 7 to them would overflow.
int32_t RoundUpTo8(int32_t Value) { return Value > INT32_MAX - 7 ? Value : (Value + 7) / 8 * 8; }

// GetDefinitionSQL uses this to decide whether a COLLATE clause belongs in the column's text; a
// BLOB passes with the dstCLOB subtype alone.
bool IsCharOrClob(int32_t DataType, int32_t SubType) {
  return DataType == dtChar || (DataType == dtBlob && SubType == dstCLOB);
}

// The name comes from the root configuration object; when Config is null or another kind of object
// the result is an empty string.
String InformationCollationName(TNOXConfigObject* Config, int32_t Collation) {
  auto* Root = dynamic_cast<TNOXConfig*>(Config);
  return Root ? Root->DoGetInformationCollationName(Collation) : String();
}

// --- TNOXColumn ---

namespace {

// The next column's serial: columns are made on any thread (each session copies its cursors').
uint64_t NextColumnSerial() {
  // Relaxed order is enough: the counter hands out distinct numbers and publishes no other data.
  // The first serial is 1, so 0 can stand for no column.
  static std::atomic<uint64_t> Last{0};
  return Last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The serial belongs to this object: Assign does not copy it, so a copy of a column keeps the
// number it got when it was made.
TNOXColumn::TNOXColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObject(OwnerConfig, OwnerCatalog), FSerial(NextColumnSerial()) {}

TNOXColumn::~TNOXColumn() = default;

TNOXColumns* TNOXColumn::Columns() const { return dynamic_cast<TNOXColumns*>(Parent()); }

// The way up is column, then list, then table. The result is nullptr for a column outside a list
// and for a list whose parent is not a table, so callers test it.
TNOXVirtualTable* TNOXColumn::Table() const {
  TNOXColumns* List = Columns();
  return List ? dynamic_cast<TNOXVirtualTable*>(List->Parent()) : nullptr;
}

// A column outside a list has no catalog to ask, so its sizes are worked out with character set 1.
int32_t TNOXColumn::GetConfigCharacterSet() const {
  TNOXColumns* List = Columns();
  return List ? List->CatalogCharacterSet() : 1;
}

namespace {

// The version that gates the column's record: the holding list's, else the catalog's, else the
// newest format.
int64_t ColumnRecordVersion(const TNOXColumn& Column) {
  if (TNOXColumns* List = Column.Columns()) return List->CatalogVersion();
  return Column.Catalog() ? Column.GetConfigVersion() : CatalogFormatVersion;
}

}  // namespace

void TNOXColumn::SetDataType(int32_t Value) {
  if (FDataType == Value) return;
  // The fields themselves are handed to ApplyDataType, because a new type also affects collation,
  // scale, size, length and subtype. Assigning FDataType alone would leave these describing the
  // old type.
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FCollation, FScale, FSize, FLength, FSubType);
  SetModified(true);
}

void TNOXColumn::SetSubType(int32_t Value) {
  if (FSubType == Value) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FCollation, FScale, FSize, FLength, FSubType);
  SetModified(true);
}

void TNOXColumn::SetLength(int32_t Value) {
  if (FLength == Value) return;
  // FSize goes in together with FLength, since the stored size follows from the length. On refusal
  // the sign picks the message: -5 reports the minimum of 1, 2000 the maximum of 1024.
  if (!ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, true, FSize, FLength, Value)) {
    if (Value < 0) SizeBelowMinimumError(MinCharLength);
    SizeAboveMaximumError(MaxCharLength);
  }
  SetModified(true);
}

void TNOXColumn::SetScale(int32_t Value) {
  if (FScale == Value) return;
  // A refused scale returns before SetModified, so the column is not marked as changed.
  if (!ApplyScale(FDataType, Value, FScale)) {
    if (Value < 0)
      ScaleBelowMinimumError(0);
    else
      ScaleAboveMaximumError(MaxDecimalScale);
    return;
  }
  SetModified(true);
}

void TNOXColumn::SetCollation(int32_t Value) {
  if (FCollation == Value) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
  // This comes after FCollation is set, because the table's indexes are handed this column and
  // have to find the new collation in it.
  UpdateTableIndexCollations();
}

// The flag is shifted down to bit 0 and masked: a collation of 1048577 is bit 20 plus 1, shifts to
// 1 and so ignores case.
bool TNOXColumn::IgnoreCase() const { return (FCollation >> IgnoreCaseBit) & 1; }
bool TNOXColumn::IgnoreAccent() const { return (FCollation >> IgnoreAccentBit) & 1; }
bool TNOXColumn::IgnoreKana() const { return (FCollation >> IgnoreKanaBit) & 1; }
bool TNOXColumn::IgnoreWidth() const { return (FCollation >> IgnoreWidthBit) & 1; }

// Changes one bit and leaves the others alone, so the collation proper and the other flags
// survive. Bit 21, for example, is the mask 2097152.
void TNOXColumn::SetCollationBit(int32_t Bit, bool Value) {
  if (Value)
    FCollation |= (1 << Bit);
  else
    FCollation &= ~(1 << Bit);
  SetModified(true);
}

void TNOXColumn::SetIgnoreCase(bool Value) { SetCollationBit(IgnoreCaseBit, Value); }
void TNOXColumn::SetIgnoreAccent(bool Value) { SetCollationBit(IgnoreAccentBit, Value); }
void TNOXColumn::SetIgnoreKana(bool Value) { SetCollationBit(IgnoreKanaBit, Value); }
void TNOXColumn::SetIgnoreWidth(bool Value) { SetCollationBit(IgnoreWidthBit, Value); }

String TNOXColumn::DataTypeName() const { return String(GetDataTypeName(FDataType, FSubType)); }

// What the column adds to the row when SetupColumns lays it out. A BLOB takes 9 bytes whatever its
// FSize; any other type takes one byte more than its size, so an FSize of 4 takes 5. Load's limits
// on FSize keep the + 1 from overflowing.
int32_t TNOXColumn::RowsetSize() const { return FDataType == dtBlob ? 9 : FSize + 1; }

void TNOXColumn::UpdateTableIndexCollations() {
  // Does nothing for a column without a table or in a table that is not a base table, so Assign
  // can call it on free-standing columns too.
  if (auto* BaseTable = dynamic_cast<TNOXBaseTable*>(Table())) BaseTable->UpdateIndexCollations(this);
}

void TNOXColumn::SetRequired(bool Value) { StoreModified(*this, FRequired, Value); }
void TNOXColumn::SetErrorCode(int32_t Value) { StoreModified(*this, FErrorCode, Value); }
void TNOXColumn::SetErrorMessage(StringView Value) { StoreModified(*this, FErrorMessage, String(Value)); }
// Does not look at the data type or the default. Rules that span several attributes wait for
// Validate, so a caller may set the attributes in any order.
void TNOXColumn::SetIdentity(bool Value) { StoreModified(*this, FIdentity, Value); }
void TNOXColumn::SetDefaultIdentity(bool Value) { StoreModified(*this, FDefaultIdentity, Value); }
void TNOXColumn::SetSeedValue(int32_t Value) { StoreModified(*this, FSeedValue, Value); }
void TNOXColumn::SetIncrementValue(int32_t Value) { StoreModified(*this, FIncrementValue, Value); }
// The allowed range depends on the data type, so it is checked in Validate and not here.
void TNOXColumn::SetBlobCompression(int32_t Value) { StoreModified(*this, FBlobCompression, Value); }

void TNOXColumn::SetOrigin(StringView Value) {
  // An origin that differs in case alone counts as the same, so it is neither stored nor marks the
  // column modified.
  if (SameTextIgnoreCase(FOrigin, Value)) return;
  FOrigin = String(Value);
  SetModified(true);
}

template <typename TExpr>
std::unique_ptr<TExpr> TNOXColumn::NewExpr() {
  // The expression gets this column as its owner; through that link the compiler reports back to
  // the Expr... methods below, which fill the reference lists.
  auto Expr = std::make_unique<TExpr>(this);
  Expr->SetCatalog(Catalog());
  return Expr;
}

void TNOXColumn::SetGenerated(bool Value) {
  if (FGenerated == Value) return;
  // A column is generated or computed, never both through these setters. The other kind is
  // switched off while FGenerated is still false, so SetComputed finds no expression left and
  // clears the shared reference list. The call does not come back here, since SetComputed calls
  // SetGenerated just when turning on.
  if (Value) SetComputed(false);
  FGenerated = Value;
  if (Value) {
    FGenerateExpr = NewExpr<TNOXGeneratedColumnExpr>();
    SetReadOnly(true);
  } else {
    // FReferencedColumns serves both the generate and the compute expression, so it is emptied
    // when neither is left.
    if (!FComputed && FReferencedColumns) FReferencedColumns->Clear();
    FGenerateExpr.reset();
  }
  SetModified(true);
}

void TNOXColumn::SetComputed(bool Value) {
  if (FComputed == Value) return;
  // Mirrors SetGenerated: the other kind goes first, while FComputed is still false, so that its
  // references are cleared before the new expression adds its own.
  if (Value) SetGenerated(false);
  FComputed = Value;
  if (Value) {
    FComputeExpr = NewExpr<TNOXComputedColumnExpr>();
    SetReadOnly(true);
  } else {
    if (!FGenerated && FReferencedColumns) FReferencedColumns->Clear();
    FComputeExpr.reset();
  }
  SetModified(true);
}

void TNOXColumn::SetDefaulted(bool Value) {
  if (FDefaulted == Value) return;
  FDefaulted = Value;
  if (Value) {
    FDefaultExpr = NewExpr<TNOXDefaultColumnExpr>();
  } else {
    // The default expression has a reference list of its own, so it can be dropped whole without
    // regard to the other two expressions. A default does not make the column read-only, as the
    // other two do.
    FReferencedDefaultColumns.reset();
    FDefaultExpr.reset();
  }
  SetModified(true);
}

namespace {

const String& TextOf(const TNOXCompiledExpr* Expr) {
  // The getters below return a reference, so a column without an expression needs an empty string
  // that outlives the call. A reference to a real expression's text must not be kept across a
  // setter that resets that expression.
  static const String Empty;
  return Expr ? Expr->Expression() : Empty;
}

}  // namespace

const String& TNOXColumn::GenerateExpression() const { return TextOf(FGenerateExpr.get()); }
const String& TNOXColumn::ComputeExpression() const { return TextOf(FComputeExpr.get()); }
const String& TNOXColumn::DefaultExpression() const { return TextOf(FDefaultExpr.get()); }

void TNOXColumn::SetGenerateExpression(StringView Value) {
  // Text for a column that is not generated is dropped silently, so SetGenerated(true) has to come
  // first. The compute and default texts below follow the same rule with their own flags.
  if (FGenerateExpr) FGenerateExpr->SetExpression(String(Value));
}

void TNOXColumn::SetComputeExpression(StringView Value) {
  if (FComputeExpr) FComputeExpr->SetExpression(String(Value));
}

void TNOXColumn::SetDefaultExpression(StringView Value) {
  if (FDefaultExpr) FDefaultExpr->SetExpression(String(Value));
}

void TNOXColumn::SetAlterRestartIdentity(bool Value) {
  if (FAlterRestartIdentity == Value) return;
  // Restarting makes sense for an identity column alone, so FIdentity must be set before this
  // flag. The flag steers an alteration and is no part of the definition: Save, Compare and Assign
  // leave it out, and setting it does not mark the column modified.
  if (Value && !FIdentity) RestartIdentityError();
  FAlterRestartIdentity = Value;
}

TNOXSelectedColumns& TNOXColumn::ReferencedColumns() {
  // The list is made on first use. Code that just wants to know whether there are references
  // should test the pointer, since calling this creates an empty list.
  if (!FReferencedColumns) {
    FReferencedColumns = std::make_unique<TNOXSelectedColumns>(Config());
    FReferencedColumns->SetParent(this);
  }
  return *FReferencedColumns;
}

TNOXSelectedColumns& TNOXColumn::ReferencingColumns() {
  if (!FReferencingColumns) {
    FReferencingColumns = std::make_unique<TNOXSelectedColumns>(Config());
    FReferencingColumns->SetParent(this);
  }
  return *FReferencingColumns;
}

TNOXSelectedColumns& TNOXColumn::ReferencedDefaultColumns() {
  if (!FReferencedDefaultColumns) {
    FReferencedDefaultColumns = std::make_unique<TNOXSelectedColumns>(Config());
    FReferencedDefaultColumns->SetParent(this);
  }
  return *FReferencedDefaultColumns;
}

// Asks without creating the list; an absent list and an empty one both mean that no column uses
// this one.
bool TNOXColumn::HasReferencingColumns() const { return FReferencingColumns && FReferencingColumns->Count() > 0; }

// --- origin of result columns ---

TNOXColumn* TNOXColumn::FindOriginColumn(TNOXCatalog* StartCatalog) const {
  // The parts are database, schema, table and column. An empty database part means StartCatalog
  // and an empty schema part the default schema of the catalog found, so an origin of just table
  // and column is looked up in StartCatalog's default schema.
  const std::array<String, 4> Parts = SplitQualifiedName(FOrigin);
  TNOXCatalog* Found = StartCatalog;
  if (!Parts[0].empty()) {
    TNOXConfigServices* Services = ConfigServices(Config());
    TNOXConfigObjects* Databases = Services ? Services->GetDatabases() : nullptr;
    if (!Databases) return nullptr;
    // Passes true where InOwnVersion passes false to get nullptr for a missing object; the results
    // of the lookups here are used without a null test.
    auto* Database = static_cast<TNOXDatabaseContainer*>(Databases->FindByName(Parts[0], true));
    Found = dynamic_cast<TNOXCatalog*>(Database->Catalog());
  }
  if (!Found) return nullptr;
  TNOXSchema* Schema = Parts[1].empty() ? Found->DefaultSchema()
                                        : static_cast<TNOXSchema*>(Found->Schemas().FindByName(Parts[1], true));
  TNOXVirtualTable* Source = Found->FindVirtualTable(Schema, Parts[2], true, true, nullptr);
  return static_cast<TNOXColumn*>(Source->Columns().FindByName(Parts[3], true));
}

TNOXColumn* TNOXColumn::BaseColumn() {
  TNOXColumn* Column = this;
  // Follows the origins step by step, say from a cursor's column through a view's column to a
  // table's. The result is the last column reached and never null: with no origin, or when the
  // first step finds nothing, it is this column itself.
  while (!Column->FOrigin.empty()) {
    TNOXColumn* Next = Column->FindOriginColumn(Catalog());
    if (!Next) break;
    Column = Next;
    // A column without a table, or one whose table declares itself the end of the chain, is the
    // answer even if it names a further origin.
    if (!Column->Table() || Column->Table()->EndsOriginChain()) break;
  }
  return Column;
}

void TNOXColumn::SetOriginConstraintInfo(TNOXVirtualTable* Table) {
  // Both flags are cleared first, so that each early return below leaves the answer at neither key
  // nor unique.
  FOriginUnique = false;
  FOriginKey = false;
  TNOXColumn* Column = this;
  TNOXCatalog* Reached = Table ? Table->Catalog() : Catalog();
  TNOXBaseTable* Base = nullptr;
  while (!Column->FOrigin.empty()) {
    TNOXColumn* Next = Column->FindOriginColumn(Reached);
    if (!Next || !Next->Table()) return;
    Column = Next;
    // An origin without a database part is relative to the catalog of the table it stands in, so
    // the starting catalog moves along with the chain.
    Reached = Column->Table()->Catalog();
    Base = dynamic_cast<TNOXBaseTable*>(Column->Table());
    if (Base) break;
  }
  // Base is still null when the column had no origin at all or the chain ran out at something
  // other than a base table; such a column has no key to report.
  if (!Base) return;
  for (int32_t i = 0; i < Base->Constraints().Count(); ++i) {
    TNOXConstraint* Key = Base->Constraints().GetConstraint(i);
    if (!Key->IsKey()) continue;
    TNOXConstraintColumns* KeyColumns = Key->ConstraintColumns();
    for (int32_t c = 0; c < KeyColumns->Count(); ++c) {
      // Matching any one column of a multi-column key is enough. The first key that holds the
      // column decides which flag is set and ends the search, so at most one of the two flags is
      // true afterwards.
      if (KeyColumns->GetConstraintColumn(c)->ColumnID() != Column->ID()) continue;
      (Key->ConstraintType() == ctPrimaryKey ? FOriginKey : FOriginUnique) = true;
      return;
    }
  }
}

// --- flags and naming ---

void TNOXColumn::SetHidden(bool Value) {
  if (Hidden() == Value) return;
  TNOXCatalogObject::SetHidden(Value);
  SetModified(true);
}

void TNOXColumn::SetReadOnly(bool Value) {
  if (ReadOnly() == Value) return;
  TNOXCatalogObject::SetReadOnly(Value);
  SetModified(true);
}

String TNOXColumn::GetTypeName() const { return u"column"; }

void TNOXColumn::CheckSystemObject() {
  // The name of the row ID column is reserved in any mix of case.
  if (SameTextIgnoreCase(GetName(), RowIDColumnName)) SystemObjectError();
}

// --- dependencies ---

void TNOXColumn::DoUpdateDependencies() {
  // Dependents are looked for in the schema of the owning table, so a column without a table has
  // none to register.
  if (TNOXVirtualTable* Owner = Table()) RegisterDependencyInSchema(Owner, this);
}

void TNOXColumn::DoAlterDependencies(StringView NewName) {
  if (TNOXVirtualTable* Owner = Table()) ReferenceRenamedInSchema(Owner, this, NewName);
}

void TNOXColumn::ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) {
  TNOXCatalogObject::ReferenceRenamed(ReferencedObject, NewName);
  if (!ExprLanguage(Config()) && !ExprListLanguage()) return;  // no parser to read the texts
  TNOXTokenType Symbol;
  // Two renames matter to the expressions: that of a column in the same list and that of the
  // owning table. Symbol has a value just when this returns true.
  if (!RenamedSymbolType(ReferencedObject, Columns(), Table(), Symbol)) return;
  // The old name is still read from the object, so this must run before the rename takes effect
  // there.
  const String OldName = ReferencedObject->GetName();
  const String New(NewName);
  bool Changed = false;
  // RenameSymbols stands left of || so that it always runs. With the operands swapped, a change in
  // one expression would keep the later ones from being renamed.
  if (FGenerated) Changed = FGenerateExpr->RenameSymbols(Symbol, OldName, New) || Changed;
  if (FComputed) Changed = FComputeExpr->RenameSymbols(Symbol, OldName, New) || Changed;
  if (FDefaulted) Changed = FDefaultExpr->RenameSymbols(Symbol, OldName, New) || Changed;
  if (Changed) SetModified(true);
}

void TNOXColumn::CompileForReferences() {
  // The reference lists are filled by compiling, so callers need this before reading them. Without
  // an expression language there is nothing to compile with and the lists stay as they are.
  if (ExprLanguage(Config()) || ExprListLanguage()) Compile();
}

TNOXExprToken* TNOXColumn::ComputeTokens() {
  if (!FComputed || !FComputeExpr) return nullptr;
  // Compiles on first demand. Without a language the tokens are returned as they stand, so callers
  // must be ready for an expression that was not compiled.
  if (!FComputeExpr->Compiled() && (ExprLanguage(Config()) || ExprListLanguage())) FComputeExpr->Compile();
  return FComputeExpr->Tokens();
}

void TNOXColumn::RegisterDependency(TNOXConfigObject* ReferencedObject) {
  CompileForReferences();
  // The references of a default are kept apart from those of a generated or computed expression,
  // so each list is passed on under its own flag.
  if ((FGenerated || FComputed) && FReferencedColumns) FReferencedColumns->RegisterDependency(ReferencedObject);
  if (FDefaulted && FReferencedDefaultColumns) FReferencedDefaultColumns->RegisterDependency(ReferencedObject);
}

void TNOXColumn::ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) {
  CompileForReferences();
  // The lists look columns up by ID, so a changed ID has to reach both of them.
  if ((FGenerated || FComputed) && FReferencedColumns) FReferencedColumns->ReferenceIDChanged(ReferencedObject, NewID);
  if (FDefaulted && FReferencedDefaultColumns) FReferencedDefaultColumns->ReferenceIDChanged(ReferencedObject, NewID);
}

// --- compile ---

void TNOXColumn::Compile() {
  TNOXColumns* List = Columns();
  if (FGenerated && List && List->Parent()) FGenerateExpr->Compile();
  if (FComputed) FComputeExpr->Compile();
  if (FDefaulted) FDefaultExpr->Compile();
}

void TNOXColumn::Decompile() {
  if (FGenerated) FGenerateExpr->Decompile();
  if (FComputed) FComputeExpr->Decompile();
  if (FDefaulted) FDefaultExpr->Decompile();
}

TNOXConfigObject* TNOXColumn::ExprOwnerTable() const { return Table(); }

TNOXExprLanguage* TNOXColumn::ExprListLanguage() const { return Columns() ? Columns()->Language() : nullptr; }

void TNOXColumn::ExprResolveListColumn(TNOXExprToken& Token) {
  TNOXColumns* List = Columns();
  if (!List) return;
  auto* Column = static_cast<TNOXColumn*>(List->FindByName(Token.Name(), true));
  // A column that records the place it came from is addressed by that place: own position 2 with
  // origin position 5 gives 5, while an origin position of 0 means none and gives 2.
  Token.SetPosition(Column->OriginPosition() != 0 ? Column->OriginPosition() : Column->Position());
  Token.SetDataType(Column->DataType());
  Token.SetSubType(Column->SubType());
  Token.SetLength(Column->Length());
  Token.SetScale(Column->Scale());
  Token.SetCollation(Column->Collation());
}

bool TNOXColumn::IsReferencingExpr(const TNOXCompiledExpr& Expr) const {
  // Tells the expressions apart by address. What is neither the generate nor the compute
  // expression is treated as the default, and its references go to the separate default list.
  return &Expr == FGenerateExpr.get() || &Expr == FComputeExpr.get();
}

void TNOXColumn::ExprColumnFound(TNOXCompiledExpr& Expr, TNOXExprToken& Token) {
  TNOXColumns* List = Columns();
  // The position is used as an index into this column's list, so tokens outside 0 to Count() - 1
  // are passed over, as are source tokens, which are not recorded here.
  if (Token.SourceToken() || !List || Token.Position() < 0 || Token.Position() >= List->Count()) return;
  TNOXColumn* Used = List->GetColumn(Token.Position());
  // A column that mentions itself is not its own dependency, so it is not recorded.
  if (Used == this) return;
  (IsReferencingExpr(Expr) ? ReferencedColumns() : ReferencedDefaultColumns()).Add(Used);
}

void TNOXColumn::ExprFunctionFound(TNOXCompiledExpr& Expr, TNOXExprToken&) {
  // Kept for generate and compute expressions alone; a function in a default does not set the
  // flag.
  if (IsReferencingExpr(Expr)) FReferencesFunctions = true;
}

void TNOXColumn::ExprCompiled(TNOXCompiledExpr& Expr) {
  TNOXSelectedColumns& Used = IsReferencingExpr(Expr) ? ReferencedColumns() : ReferencedDefaultColumns();
  // ExprColumnFound adds a column once for each mention, so A + B * A arrives as A, B, A and
  // leaves here as A, B in ID order.
  Used.SortByID();
  Used.RemoveDuplicates();
  // This needs the finished list: the back links are made from the references just cleaned up.
  if (IsReferencingExpr(Expr)) AddToReferencingColumns();
}

void TNOXColumn::AddToReferencingColumns() {
  // Enters this column in the list of users of each column it reads. FReferencedColumns exists
  // here because ExprCompiled has just obtained it.
  for (int32_t i = 0; i < FReferencedColumns->Count(); ++i) {
    TNOXSelectedColumns& Users = FReferencedColumns->GetColumn(i)->ReferencingColumns();
    if (Users.FindColumnByID(ID())) continue;
    Users.Add(this);
    Users.SortByID();
  }
}

void TNOXColumn::ExprDecompiled(TNOXCompiledExpr& Expr) {
  // A default makes no back links, so emptying its own list is all there is to undo.
  if (!IsReferencingExpr(Expr)) {
    if (FReferencedDefaultColumns) FReferencedDefaultColumns->Clear();
    return;
  }
  if (FReferencedColumns)
    for (int32_t i = 0; i < FReferencedColumns->Count(); ++i) {
      TNOXColumn* Used = FReferencedColumns->GetColumn(i);
      // Asked first because ReferencingColumns() would create an empty list where none is needed.
      if (!Used->HasReferencingColumns()) continue;
      TNOXSelectedColumns& Users = Used->ReferencingColumns();
      for (int32_t k = 0; k < Users.Count(); ++k)
        if (Users.Objects(k)->ID() == ID()) {
          // The loop ends right after the deletion, since the index no longer fits the shortened
          // list.
          Users.Delete(k);
          break;
        }
    }
  // Cleared after the loop above, which needs the list to find the columns that still name this
  // one as a user.
  if (FReferencedColumns) FReferencedColumns->Clear();
  FReferencesFunctions = false;
}

// --- ALTER ---

bool TNOXColumn::StorageDiffers(const TNOXColumn& Old) const {
  // A difference here means that the stored rows no longer fit. The text of a computed column is
  // left out, as such a column takes no room in the row; GetAlterState compares it separately
  // because it still affects indexes and constraints.
  return FDataType != Old.FDataType || FLength != Old.FLength || FSize != Old.FSize ||
         FGenerated != Old.FGenerated ||
         (FGenerated && !SameExpressionText(GenerateExpression(), Old.GenerateExpression())) ||
         FComputed != Old.FComputed;
}

namespace {

// Dependencies are found among the schema's tables, where a table being altered still stands in its
// old version: an index or constraint of that version (Dependent of DependentTable) is taken by ID
// from OwnList of Own, the version the column belongs to, which the alteration builds. One of another
// table stays as found; nullptr when Own has none of that ID.
template <typename T>
T* InOwnVersion(T* Dependent, TNOXVirtualTable* DependentTable, TNOXVirtualTable* Own, TNOXConfigObjects& OwnList) {
  // A different table object with the same ID is the other version of the table being altered, and
  // just that case is mapped. With any pointer missing, with the same object, or with another ID,
  // the dependent is returned as found.
  if (!Dependent || !Own || !DependentTable || DependentTable == Own || DependentTable->ID() != Own->ID())
    return Dependent;
  return static_cast<T*>(OwnList.FindByID(Dependent->ID(), false));
}

}  // namespace

void TNOXColumn::AlterDependents(TNOXAlterStates& States) {
  // The known dependencies are dropped and collected afresh before they are read, so that the
  // marks below are not set from an outdated list.
  ResetReferences();
  UpdateDependencies();
  if (!GetHasDependencies()) return;
  TNOXVirtualTable* Own = Table();
  auto* OwnBase = dynamic_cast<TNOXBaseTable*>(Own);
  TNOXSelectedConfigObjects& Dependents = Dependencies();
  for (int32_t i = 0; i < Dependents.Count(); ++i) {
    auto* Constraint = dynamic_cast<TNOXConstraint*>(Dependents.Objects(i));
    // The mapping may give nullptr when the new version has no such constraint, so the null test
    // has to follow it.
    if (Constraint && OwnBase) Constraint = InOwnVersion(Constraint, Constraint->Table(), Own, OwnBase->Constraints());
    if (!Constraint) continue;
    Constraint->SetAltered(true);
    // Keys and foreign keys ask for new indexes and a check of the keys; a check constraint has no
    // index and is just marked for checking again.
    if (Constraint->IsKey() || Constraint->ConstraintType() == ctForeignKey)
      States += {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
    else if (Constraint->ConstraintType() == ctCheck)
      States += {asConstraintsAltered, asCheckConstraintAltered};
  }
  for (int32_t i = 0; i < Dependents.Count(); ++i) {
    auto* Index = dynamic_cast<TNOXIndex*>(Dependents.Objects(i));
    if (Index && Own) Index = InOwnVersion(Index, Index->Table(), Own, Own->Indexes());
    // Index types other than plain and text are passed over; a key that uses the column asks for
    // its rebuild in the loop above.
    if (!Index || (Index->IndexType() != itPlain && Index->IndexType() != itText)) continue;
    Index->SetAltered(true);
    Index->ResetCollation(this);
    States += {asRebuild, asRebuildIndexes, asIndexesAltered};
  }
}

TNOXAlterStates TNOXColumn::GetAlterState(TNOXColumn* OldColumn) {
  TNOXAlterStates States{asColumnsAltered, asColumnAltered};
  const bool Storage = StorageDiffers(*OldColumn);
  // Storage is worked out once, since it decides both about rewriting the rows here and about the
  // dependents further down.
  if (Storage) States += {asRebuild, asRebuildRows};
  // Compression matters for a BLOB alone; changing it rewrites the rows even though type and size
  // stay the same.
  if (FDataType == dtBlob && FBlobCompression != OldColumn->FBlobCompression) States += {asRebuild, asRebuildRows};
  // Rows stored while the column allowed nulls have to be checked once it becomes required.
  // Dropping NOT NULL needs no such check.
  if (FRequired && !OldColumn->FRequired) States += {asConstraintsAltered, asCheckConstraintAltered};
  // Changed storage, collation or compute text can alter what indexes hold and what constraints
  // test, even where the rows themselves stay valid.
  if (Storage || FCollation != OldColumn->FCollation ||
      (FComputed && OldColumn->FComputed && !SameExpressionText(ComputeExpression(), OldColumn->ComputeExpression())))
    AlterDependents(States);
  const bool Regenerated = FGenerated && OldColumn->FGenerated &&
                           !SameExpressionText(GenerateExpression(), OldColumn->GenerateExpression());
  // Values stored under the old generate text no longer match the new one, so the column gets -1
  // in place of an old position. A column that was not generated before, or whose text is the
  // same, keeps the position.
  FOldPosition = Regenerated ? -1 : OldColumn->FOldPosition;
  return States;
}

// --- definition text ---

String TNOXColumn::GetDefinitionSQL(bool IncludeDescription) {
  String SQL = GetDataTypeDeclaration(FDataType, FSubType, FLength, FScale);
  if (IsCharOrClob(FDataType, FSubType))
    SQL += u" COLLATE " + QuotedName(InformationCollationName(Config(), FCollation));
  if (FDataType == dtBlob && FBlobCompression != 0) SQL += u" COMPRESSION " + IntegerToStr(FBlobCompression);
  // One of these clauses at most is written, and the order decides when several flags are set:
  // generated, identity, computed, default.
  if (FGenerated) {
    SQL += u" GENERATED ALWAYS AS " + TrimDescription(GenerateExpression());
  } else if (FIdentity) {
    SQL += FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                            : u" GENERATED ALWAYS AS IDENTITY (START WITH ";
    // A seed of 10 and an increment of 5 give (START WITH 10, INCREMENT BY 5).
    SQL += IntegerToStr(FSeedValue) + u", INCREMENT BY " + IntegerToStr(FIncrementValue) + u")";
  } else if (FComputed) {
    SQL += u" COMPUTED ALWAYS AS " + TrimDescription(ComputeExpression());
  } else if (FDefaulted) {
    SQL += u" DEFAULT " + TrimDescription(DefaultExpression());
  }
  if (FRequired) {
    SQL += u" NOT NULL";
    // The code decides whether the clause appears: with code 0 a message is left out of the text.
    if (FErrorCode != 0)
      SQL += u" ERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " + QuotedLiteral(FErrorMessage);
  }
  if (IncludeDescription && !Description().empty()) SQL += u" DESCRIPTION " + QuotedLiteral(Description());
  return SQL;
}

String TNOXColumn::GetCreateSQL(bool, bool, bool) { return QuotedName(GetName()) + u" " + GetDefinitionSQL(true); }

String TNOXColumn::GetDropSQL(bool, bool) { return u"DROP COLUMN " + QuotedName(GetName()); }

void TNOXColumn::BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char) {
  switch (AlterType) {
    case atAdd:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
      break;
    case atAlter: {
      auto* Other = static_cast<TNOXColumn*>(OtherObject);
      // When the definitions agree apart from the ID the text is left empty, so an unchanged
      // column adds nothing to the ALTER statement.
      if (Compare(Other, false)) {
        FAlterSQL.clear();
        break;
      }
      // Called on the old column with the new one as OtherObject: the old name finds the column,
      // the rest comes from the new definition. The description is written even when empty, so
      // that an alteration can clear it; this is why GetDefinitionSQL is told to leave it out.
      FAlterSQL = u"ALTER COLUMN " + QuotedName(GetName()) + u" AS " + Other->GetDefinitionSQL(false) +
                  u" DESCRIPTION " + QuotedLiteral(Other->Description());
      break;
    }
    case atDrop:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// --- copy and comparison ---

int64_t TNOXColumn::GetMemorySize() {
  // Text takes two bytes per character, as the strings are UTF-16, hence the factor 2.
  int64_t Size = TNOXCatalogObject::GetMemorySize() + static_cast<int64_t>(sizeof(TNOXColumn)) +
                 2 * static_cast<int64_t>(FErrorMessage.size() + FOrigin.size() + GenerateExpression().size() +
                                          ComputeExpression().size() + DefaultExpression().size());
  if (FReferencedColumns) Size += FReferencedColumns->GetMemorySize();
  if (FReferencingColumns) Size += FReferencingColumns->GetMemorySize();
  return Size;
}

template <typename TExpr>
void TNOXColumn::AssignExpr(bool& Flag, std::unique_ptr<TExpr>& Expr, bool FromFlag, const TExpr* From,
                            bool CopyReferences) {
  // Copies flag and expression together. An expression object that is already there is reused; one
  // the source lacks is destroyed.
  Flag = FromFlag;
  if (!FromFlag || !From) {
    Expr.reset();
    return;
  }
  if (!Expr) Expr = NewExpr<TExpr>();
  Expr->Assign(*From, CopyReferences);
}

void TNOXColumn::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXColumn*>(FromObject);
  if (!From) return;
  // Fields are copied directly and not through the setters, which would mark the column modified,
  // switch other attributes and update the indexes at each step.
  FRowOffset = From->FRowOffset;
  FDataType = From->FDataType;
  FSubType = From->FSubType;
  FLength = From->FLength;
  FSize = From->FSize;
  FScale = From->FScale;
  FCollation = From->FCollation;
  FRequired = From->FRequired;
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
  AssignExpr(FGenerated, FGenerateExpr, From->FGenerated, From->FGenerateExpr.get(), CopyReferences);
  FIdentity = From->FIdentity;
  FDefaultIdentity = From->FDefaultIdentity;
  FSeedValue = From->FSeedValue;
  FIncrementValue = From->FIncrementValue;
  AssignExpr(FComputed, FComputeExpr, From->FComputed, From->FComputeExpr.get(), CopyReferences);
  FReferencesFunctions = From->FReferencesFunctions;
  // The copied lists may still name the columns of the source's list. For a whole list,
  // TNOXColumns::Assign redirects them to the copies through RebindReferences.
  if (From->FReferencedColumns)
    ReferencedColumns().Assign(From->FReferencedColumns.get(), CopyReferences);
  else
    FReferencedColumns.reset();
  if (From->HasReferencingColumns())
    ReferencingColumns().Assign(From->FReferencingColumns.get(), CopyReferences);
  else
    FReferencingColumns.reset();
  AssignExpr(FDefaulted, FDefaultExpr, From->FDefaulted, From->FDefaultExpr.get(), CopyReferences);
  if (From->FReferencedDefaultColumns)
    ReferencedDefaultColumns().Assign(From->FReferencedDefaultColumns.get(), CopyReferences);
  else
    FReferencedDefaultColumns.reset();
  FBlobCompression = From->FBlobCompression;
  FOrigin = From->FOrigin;
  FOriginUnique = From->FOriginUnique;
  FOriginKey = From->FOriginKey;
  // Done once at the end, when the type and collation fields all have their new values.
  UpdateTableIndexCollations();
}

bool TNOXColumn::Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) {
  if (!TNOXCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TNOXColumn*>(ObjectToCompare);
  // Against an object that is not a column, the comparison made by the base class is the whole
  // answer.
  if (!Other) return true;
  // Each flag is compared before its expression, so the other column's expression is read just
  // when both flags are set. Row offset, origin and reference lists are left out, as they do not
  // belong to the definition.
  return FDataType == Other->FDataType && FSubType == Other->FSubType && FLength == Other->FLength &&
         FSize == Other->FSize && FScale == Other->FScale && FCollation == Other->FCollation &&
         FRequired == Other->FRequired && FErrorCode == Other->FErrorCode && FErrorMessage == Other->FErrorMessage &&
         FGenerated == Other->FGenerated &&
         (!FGenerated || FGenerateExpr->Compare(*Other->FGenerateExpr)) &&
         FIdentity == Other->FIdentity && FDefaultIdentity == Other->FDefaultIdentity &&
         FSeedValue == Other->FSeedValue && FIncrementValue == Other->FIncrementValue &&
         FComputed == Other->FComputed &&
         (!FComputed || FComputeExpr->Compare(*Other->FComputeExpr)) &&
         FDefaulted == Other->FDefaulted &&
         (!FDefaulted || FDefaultExpr->Compare(*Other->FDefaultExpr)) &&
         FBlobCompression == Other->FBlobCompression;
}

// --- record ---

void TNOXColumn::Save(TNOXMemoryStream& Stream, bool CRCOnly) {
  TNOXCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FDataType);
  Stream.WriteInteger(FSubType);
  Stream.WriteInteger(FLength);
  Stream.WriteInteger(FSize);
  Stream.WriteInteger(FScale);
  // The checksum form ends here with a few attributes. Collation, NOT NULL, defaults and
  // expressions do not enter it, so changing those leaves this column's own part of the checksum
  // as it was.
  if (CRCOnly) {
    Stream.WriteBoolean(FIdentity);
    Stream.WriteBoolean(FComputed);
    Stream.WriteInteger(FBlobCompression);
    return;
  }
  const int64_t Version = ColumnRecordVersion(*this);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FRequired);
  // Each gated group is left out whole for older versions. Load reads by position, so the order
  // and the gates here must match it exactly.
  if (Version >= ErrorCodeVersion) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
  if (Version > GeneratedVersion) {
    Stream.WriteBoolean(FGenerated);
    // The expression directly follows its flag and is missing when the flag is false; LoadExpr
    // depends on that.
    if (FGenerated) FGenerateExpr->Save(Stream);
  }
  Stream.WriteBoolean(FIdentity);
  Stream.WriteBoolean(FDefaultIdentity);
  Stream.WriteInteger(FSeedValue);
  Stream.WriteInteger(FIncrementValue);
  Stream.WriteBoolean(FComputed);
  if (FComputed) FComputeExpr->Save(Stream);
  Stream.WriteBoolean(FDefaulted);
  if (FDefaulted) FDefaultExpr->Save(Stream);
  Stream.WriteInteger(FBlobCompression);
  Stream.WriteString(FOrigin);
  if (Version >= OriginFlagsVersion) {
    Stream.WriteBoolean(FOriginUnique);
    Stream.WriteBoolean(FOriginKey);
  }
}

template <typename TExpr>
void TNOXColumn::LoadExpr(TNOXMemoryStream& Stream, bool& Flag, std::unique_ptr<TExpr>& Expr, bool StoredFlag) {
  // The caller has already read the flag, so the stream now stands at the expression if there is
  // one.
  Flag = StoredFlag;
  if (!Flag) {
    Expr.reset();
    return;
  }
  if (!Expr) Expr = NewExpr<TExpr>();
  Expr->Load(Stream);
}

void TNOXColumn::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObject::Load(Stream);
  const int64_t Version = ColumnRecordVersion(*this);
  FDataType = Stream.ReadInteger();
  FSubType = Stream.ReadInteger();
  FLength = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  // The row layout and key sizes add up the sizes: a damaged one must not move a column outside
  // its row or overflow a sum.
  if (FSize < 0) SizeBelowMinimumError(0);
  // For other types the limit is 2 * 1024 + 4 = 2052 bytes. With at most 2048 columns the sizes in
  // a row then add up to little more than 4 million, far from overflowing an int32.
  const int32_t MaxSize = FDataType == dtBlob ? INT32_MAX - 1 : MaxStoredSize;
  if (FSize > MaxSize) SizeAboveMaximumError(MaxSize);
  // Row values read and write Length characters or bytes: the Size must leave room for them.
  if (FDataType == dtChar || FDataType == dtByte) {
    // ApplyLength works on these locals, so the loaded fields stay untouched while the needed size
    // is derived again. If the length needs 204 bytes, a stored size of 150 is refused, while 204
    // or more passes.
    int32_t Needed = 0, Length = 0;
    if (FLength < 0) SizeBelowMinimumError(0);
    if (!ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, true, Needed, Length, FLength) || Needed > FSize)
      SizeAboveMaximumError(FSize);
  }
  FScale = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FRequired = Stream.ReadBoolean();
  // Set before the gate, so that an object being loaded again does not keep an older value when
  // the record has none.
  FErrorCode = 0;
  FErrorMessage.clear();
  if (Version >= ErrorCodeVersion) {
    FErrorCode = Stream.ReadInteger();
    FErrorMessage = Stream.ReadString();
  }
  // The && reads the flag just when the record holds one. Reading it from an older record would
  // consume the next field and shift all that follows.
  LoadExpr(Stream, FGenerated, FGenerateExpr, Version > GeneratedVersion && Stream.ReadBoolean());
  FIdentity = Stream.ReadBoolean();
  FDefaultIdentity = Stream.ReadBoolean();
  FSeedValue = Stream.ReadInteger();
  FIncrementValue = Stream.ReadInteger();
  LoadExpr(Stream, FComputed, FComputeExpr, Stream.ReadBoolean());
  LoadExpr(Stream, FDefaulted, FDefaultExpr, Stream.ReadBoolean());
  FBlobCompression = Stream.ReadInteger();
  FOrigin = Stream.ReadString();
  FOriginUnique = false;
  FOriginKey = false;
  if (Version >= OriginFlagsVersion) {
    FOriginUnique = Stream.ReadBoolean();
    FOriginKey = Stream.ReadBoolean();
  }
  // Neither expression is left that could own these references, so entries from before the load
  // are dropped.
  if (!FGenerated && !FComputed && FReferencedColumns) FReferencedColumns->Clear();
}

// --- validation ---

void TNOXColumn::Validate() {
  TNOXCatalogObject::Validate();
  if (FDataType == dtUnknown) InvalidDataTypeError();
  // Load accepts a length of 0, while a validated column needs at least 1.
  if (FDataType == dtChar || FDataType == dtByte) {
    if (FLength < MinCharLength) SizeBelowMinimumError(MinCharLength);
    if (FLength > MaxCharLength) SizeAboveMaximumError(MaxCharLength);
  }
  if (FDataType == dtDecimal) {
    if (FScale < 0) ScaleBelowMinimumError(0);
    if (FScale > MaxDecimalScale) ScaleAboveMaximumError(MaxDecimalScale);
  }
  // A BLOB may use 0 to MaxCompressionLevel, where 0 means no COMPRESSION clause; any other type
  // must have 0.
  if (FDataType == dtBlob ? (FBlobCompression < 0 || FBlobCompression > MaxCompressionLevel) : FBlobCompression != 0)
    InvalidCompressionError();
  // An identity column must be an integer and may have neither a default nor a generate
  // expression, because each of these would supply the value.
  if (FIdentity) {
    if (FDataType != dtInteger) InvalidIdentityTypeError();
    if (FDefaulted) IdentityDefaultError();
  }
  if (FGenerated) {
    if (FIdentity) IdentityGeneratedError();
    if (FDefaulted) GeneratedDefaultError();
  }
}

void TNOXColumn::InvalidDataTypeError() { MetadataError(FormatMsg(RsnInvalidDataType, {DataTypeName()}), 0, 0); }
void TNOXColumn::SizeBelowMinimumError(int32_t Minimum) {
  MetadataError(FormatMsg(RsnSizeBelowMinimum, {IntegerToStr(Minimum)}), 0, 0);
}
void TNOXColumn::SizeAboveMaximumError(int32_t Maximum) {
  MetadataError(FormatMsg(RsnSizeAboveMaximum, {IntegerToStr(Maximum)}), 0, 0);
}
void TNOXColumn::ScaleBelowMinimumError(int32_t Minimum) {
  MetadataError(FormatMsg(RsnScaleBelowMinimum, {IntegerToStr(Minimum)}), 0, 0);
}
void TNOXColumn::ScaleAboveMaximumError(int32_t Maximum) {
  MetadataError(FormatMsg(RsnScaleAboveMaximum, {IntegerToStr(Maximum)}), 0, 0);
}
void TNOXColumn::InvalidIdentityTypeError() {
  MetadataError(FormatMsg(RsnInvalidIdentityType, {DataTypeName()}), 0, 0);
}
void TNOXColumn::IdentityDefaultError() { MetadataError(RsnIdentityDefault, 0, 0); }
void TNOXColumn::RestartIdentityError() { MetadataError(RsnRestartIdentity, 0, 0); }
void TNOXColumn::InvalidCompressionError() {
  MetadataError(FormatMsg(RsnInvalidCompression, {IntegerToStr(FBlobCompression)}), 0, 0);
}
void TNOXColumn::IdentityGeneratedError() { MetadataError(RsnIdentityGenerated, 0, 0); }
void TNOXColumn::GeneratedDefaultError() { MetadataError(RsnGeneratedDefault, 0, 0); }

// --- TNOXSelectedColumns ---

TNOXSelectedColumns::TNOXSelectedColumns(TNOXConfigObject* OwnerConfig) : TNOXSelectedConfigObjects(OwnerConfig) {}

// Columns are matched by the list object that holds them, so a column of the same name in another
// table is not taken for one of ours. Symbol is left untouched when the result is false.
bool RenamedSymbolType(const TNOXConfigObject* Object, const TNOXColumns* Columns, const TNOXConfigObject* Table,
                       TNOXTokenType& Symbol) {
  if (!Object) return false;
  if (const auto* Column = dynamic_cast<const TNOXColumn*>(Object); Column && Columns && Column->Columns() == Columns) {
    Symbol = ttCOLUMNREF;
    return true;
  }
  if (Table && Object == Table) {
    Symbol = ttTABLEREF;
    return true;
  }
  return false;
}

TNOXColumn* TNOXSelectedColumns::FindColumnByID(int32_t SearchID) const {
  // A plain scan that does not count on the list being sorted, so it also works while a list is
  // still being filled.
  for (int32_t i = 0; i < Count(); ++i)
    if (Objects(i)->ID() == SearchID) return GetColumn(i);
  return nullptr;
}

// --- TNOXColumns ---

TNOXExprLanguage* TNOXColumns::EffectiveLanguage() const { return FLanguage ? FLanguage : ExprLanguage(Config()); }

TNOXColumns::TNOXColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog) {}

TNOXColumns::TNOXColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects)
    : TNOXCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}

TNOXColumns::~TNOXColumns() = default;

// Shared by the six getters below: the holder is filled on first use, so a list without BLOB
// columns, for instance, need not carry a selection for them.
TNOXSelectedColumns& TNOXColumns::Selection(std::unique_ptr<TNOXSelectedColumns>& Holder) {
  if (!Holder) {
    Holder = std::make_unique<TNOXSelectedColumns>(Config());
    Holder->SetParent(this);
  }
  return *Holder;
}

TNOXSelectedColumns& TNOXColumns::BlobColumns() { return Selection(FBlobColumns); }
TNOXSelectedColumns& TNOXColumns::RequiredColumns() { return Selection(FRequiredColumns); }
TNOXSelectedColumns& TNOXColumns::GeneratedColumns() { return Selection(FGeneratedColumns); }
TNOXSelectedColumns& TNOXColumns::IdentityColumns() { return Selection(FIdentityColumns); }
TNOXSelectedColumns& TNOXColumns::ComputedColumns() { return Selection(FComputedColumns); }
TNOXSelectedColumns& TNOXColumns::DefaultColumns() { return Selection(FDefaultColumns); }

void TNOXColumns::SetupColumns() {
  FRowsetRowSize = RowHeaderSize;
  // Selections from an earlier run are emptied but not created, so this can run again whenever the
  // columns have changed.
  for (auto* Holder : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns,
                       &FDefaultColumns})
    if (*Holder) (*Holder)->Clear();
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXColumn* Column = GetColumn(i);
    // The offset is the row size so far. With a header of H, a column of size 4, a BLOB, a
    // computed column and a further one start at H, H + 5, H + 14 and H + 14.
    Column->SetRowOffset(FRowsetRowSize);
    if (Column->DataType() == dtBlob) BlobColumns().Add(Column);
    if (Column->Required()) RequiredColumns().Add(Column);
    if (Column->Generated()) GeneratedColumns().Add(Column);
    if (Column->Identity()) IdentityColumns().Add(Column);
    if (Column->Computed()) ComputedColumns().Add(Column);
    if (Column->Defaulted()) DefaultColumns().Add(Column);
    // A computed column has no stored value, so it adds nothing and shares its offset with the
    // column that follows it.
    if (!Column->Computed()) FRowsetRowSize += Column->RowsetSize();
  }
}

void TNOXColumns::SetupReferencingColumns() {
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXColumn* Column = GetColumn(i);
    // The user lists are built anew from the references, so what was in them before must go first.
    if (Column->HasReferencingColumns()) Column->ReferencingColumns().Clear();
    for (int32_t j = 0; j < Count(); ++j) {
      TNOXColumn* User = GetColumn(j);
      // A default does not make a column a user of another one, so just generated and computed
      // columns are looked at.
      if (User == Column || !(User->Generated() || User->Computed())) continue;
      // Reads what compiling has recorded, which is why Compile calls this method last.
      if (User->ReferencedColumns().FindColumnByID(Column->ID())) Column->ReferencingColumns().Add(User);
    }
    if (Column->HasReferencingColumns()) {
      Column->ReferencingColumns().SortByID();
      Column->ReferencingColumns().RemoveDuplicates();
    }
  }
}

String TNOXColumns::GetTypeName() const { return u"column"; }

// The new column is handed over as a plain pointer, so whoever receives it has to take ownership.
TNOXConfigObject* TNOXColumns::CreateObject() { return new TNOXColumn(Config(), Catalog()); }

int32_t TNOXColumns::GetMaxCount() const { return MaxColumnCount; }

void TNOXColumns::Assign(TNOXConfigObject* FromObject, bool CopyReferences) {
  TNOXCatalogObjects::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TNOXColumns*>(FromObject);
  // A list that owns its columns has made copies, whose references must move over to those copies.
  // A list that does not own them is left as it is.
  if (OwnsObjects() && From && From != this) RebindReferences(*From);
  SetupColumns();
}

namespace {

void ForgetColumn(TNOXSelectedColumns* Selection, TNOXConfigObject* Column) {
  if (!Selection) return;
  // Runs backwards, so that deleting an entry does not shift the ones still to be looked at.
  for (int32_t i = Selection->Count() - 1; i >= 0; --i)
    if (Selection->Objects(i) == Column) Selection->Delete(i);
}

}  // namespace

void TNOXColumns::ElementRemoved(TNOXConfigObject* Element) {
  // Once the column has left, no column of this list and none of its selections may keep a pointer
  // to it, because it may be destroyed or go to another list.
  auto* Gone = static_cast<TNOXColumn*>(Element);
  // Compiled again where it goes next, the column records its references anew.
  Gone->Decompile();
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXColumn* Column = GetColumn(i);
    for (TNOXSelectedColumns* Selection : {Column->FReferencedColumns.get(), Column->FReferencingColumns.get(),
                                           Column->FReferencedDefaultColumns.get()})
      ForgetColumn(Selection, Gone);
  }
  // The other direction: the removed column must not keep pointers to columns that stay behind.
  for (TNOXSelectedColumns* Selection : {Gone->FReferencedColumns.get(), Gone->FReferencingColumns.get(),
                                         Gone->FReferencedDefaultColumns.get()})
    if (Selection) Selection->Clear();
  for (auto* Holder : {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns,
                       &FDefaultColumns})
    ForgetColumn(Holder->get(), Gone);
}

void TNOXColumns::RebindReferences(const TNOXColumns& From) {
  // The copy holds From's columns in From's order: a column of From maps to this list's column
  // at the same position.
  const auto OwnColumn = [&](TNOXConfigObject* Other) -> TNOXConfigObject* {
    // If From holds A, B, C and the copy of C still names A, then A is found at position 0 and
    // replaced by the copy at position 0.
    for (int32_t k = 0; k < From.Count() && k < Count(); ++k)
      if (From.Objects(k) == Other) return Objects(k);
    // An entry that already belongs to this list is kept. One that belongs to neither list gives
    // nullptr and is dropped by the loop below.
    for (int32_t k = 0; k < Count(); ++k)
      if (Objects(k) == Other) return Other;
    return nullptr;
  };
  for (int32_t i = 0; i < Count(); ++i) {
    TNOXColumn* Column = GetColumn(i);
    for (TNOXSelectedColumns* Selection : {Column->FReferencedColumns.get(), Column->FReferencingColumns.get(),
                                           Column->FReferencedDefaultColumns.get()}) {
      if (!Selection) continue;
      // The entries are set aside first, since the selection is emptied and then refilled with the
      // mapped columns.
      std::vector<TNOXConfigObject*> Copied;
      for (int32_t j = 0; j < Selection->Count(); ++j) Copied.push_back(Selection->Objects(j));
      Selection->Clear();
      for (TNOXConfigObject* Other : Copied)
        if (TNOXConfigObject* Own = OwnColumn(Other)) Selection->Add(Own);
    }
  }
}

void TNOXColumns::Load(TNOXMemoryStream& Stream) {
  TNOXCatalogObjects::Load(Stream);
  // Row offsets and selections are not taken from the stream here but derived from the loaded
  // columns.
  SetupColumns();
}

void TNOXColumns::Validate() {
  TNOXCatalogObjects::Validate();
  SetupColumns();
}

void TNOXColumns::Compile() {
  // The columns are compiled first, because the user lists are then rebuilt from the references
  // that compiling finds.
  TNOXCatalogObjects::Compile();
  SetupReferencingColumns();
}

}  // namespace nox
