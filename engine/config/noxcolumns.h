// Columns: the definition of one column of a table, view, result set, cursor or information table
// (`TNOXColumn`), the owning list of a table's columns that lays them out in the row buffer
// (`TNOXColumns`), and non-owning selections of columns (`TNOXSelectedColumns`). The set of
// effects an ALTER TABLE must carry out (`TNOXAlterState`) lives here too: columns are the first
// of the catalog objects that compute it.
//
// Row buffer layout: a 17-byte row header, then each stored column at its RowOffset in list order:
// one flag byte (1 = has a value) and the value area (Size bytes; BLOB and CLOB a 32-bit block
// number and a 32-bit size). Computed columns take no bytes: their RowOffset is that of the next
// stored column.
//
// Record of a column (after the base record of a configuration object; gated by the holding list's
// CatalogVersion, in ten-thousandths):
//   DataType int32 | SubType int32 | Length int32 | Size int32 | Scale int32 | Collation int32 |
//   Required bool | [>= 20400: ErrorCode int32 | ErrorMessage string] |
//   [> 10000: Generated bool | (Generated) generate text string] |
//   Identity bool | DefaultIdentity bool | SeedValue int32 | IncrementValue int32 |
//   Computed bool | (Computed) compute text string | Defaulted bool | (Defaulted) default text string |
//   BlobCompression int32 | Origin string | [>= 10700: OriginUnique bool | OriginKey bool]
// Checksum form: Name string | Hidden bool | DataType | SubType | Length | Size | Scale (int32) |
//   Identity bool | Computed bool | BlobCompression int32.
#pragma once

#include <cstdint>
#include <memory>

#include "noxcatalogexpr.h"
#include "noxcatalogobj.h"

namespace nox {

class TNOXColumns;
class TNOXSelectedColumns;
class TNOXVirtualTable;

// The name the configuration's information collation-name event gives a collation; empty without
// a configuration root or a handler.
String InformationCollationName(TNOXConfigObject* Config, int32_t Collation);

// Stores Value into Field and marks Object modified when it differs.
template <typename T>
void StoreModified(TNOXConfigObject& Object, T& Field, const T& Value) {
  if (Field == Value) return;
  Field = Value;
  Object.SetModified(true);
}

// Value rounded up to a multiple of 8 (sizes of rows, pages and blocks); values within 7 of the
// int32 maximum stay as they are.
int32_t RoundUpTo8(int32_t Value);

// Char, VarChar and GUID text, and CLOB: the types that carry a collation.
bool IsCharOrClob(int32_t DataType, int32_t SubType);

// What an ALTER TABLE must carry out; bit n of TNOXAlterStates is value n.
enum TNOXAlterState : int32_t {
  asRebuild, asRebuildAll, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes, asRebuildUpdates,
  asIdentityColumnsAltered, asColumnsAltered, asColumnAdded, asColumnAltered, asColumnDropped,
  asIndexesAltered, asIndexesDropped, asConstraintsAltered, asKeyConstraintAdded, asKeyConstraintAltered,
  asKeyConstraintDropped, asCheckConstraintAdded, asCheckConstraintAltered, asCheckConstraintDropped,
  asIndexAltered, asRebuildIndex
};

// A set of TNOXAlterState values (32 bits).
class TNOXAlterStates {
public:
  constexpr TNOXAlterStates() = default;
  constexpr TNOXAlterStates(std::initializer_list<TNOXAlterState> States) {
    for (TNOXAlterState State : States) FBits |= Bit(State);
  }
  constexpr bool Contains(TNOXAlterState State) const { return (FBits & Bit(State)) != 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr TNOXAlterStates& operator+=(TNOXAlterStates Other) {
    FBits |= Other.FBits;
    return *this;
  }
  constexpr bool operator==(const TNOXAlterStates&) const = default;

private:
  static constexpr uint32_t Bit(TNOXAlterState State) { return 1u << static_cast<uint32_t>(State); }
  uint32_t FBits = 0;
};

// Size of the row header that precedes the columns in a row buffer.
inline constexpr int32_t RowHeaderSize = 17;
// The hidden system column every table built by the engine has first.
inline constexpr StringView RowIDColumnName = u"__RowID";

class TNOXColumn : public TNOXCatalogObject, public TNOXColumnExprOwner {
public:
  // No type, IncrementValue 1.
  TNOXColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXColumn() override;

  // A number no other column of the process had or will have: unlike the column's address, never
  // taken again once the column is freed.
  uint64_t Serial() const { return FSerial; }

  // --- type ---
  int32_t RowOffset() const { return FRowOffset; }
  void SetRowOffset(int32_t Value) { FRowOffset = Value; }
  int32_t DataType() const { return FDataType; }
  int32_t SubType() const { return FSubType; }
  int32_t Length() const { return FLength; }
  int32_t Size() const { return FSize; }
  int32_t Scale() const { return FScale; }
  int32_t Collation() const { return FCollation; }
  // Sets the type and resets the other type attributes to its defaults.
  void SetDataType(int32_t Value);
  // Sets the sub-type where the type allows it (may change the other attributes).
  void SetSubType(int32_t Value);
  // Sets the declared length and the matching storage size.
  void SetLength(int32_t Value);
  // Sets a Decimal's scale; a scale outside 0..4 of a Decimal raises 100.
  void SetScale(int32_t Value);
  // Sets the collation of a Char or CLOB column and passes it to the table's constraint indexes.
  void SetCollation(int32_t Value);
  bool IgnoreCase() const;
  bool IgnoreAccent() const;
  bool IgnoreKana() const;
  bool IgnoreWidth() const;
  // Set or clear one insensitivity bit; always mark modified; index collations are not updated.
  void SetIgnoreCase(bool Value);
  void SetIgnoreAccent(bool Value);
  void SetIgnoreKana(bool Value);
  void SetIgnoreWidth(bool Value);
  // The type's display name ("VarChar").
  String DataTypeName() const;
  // Bytes in the row buffer: 9 for BLOB and CLOB, else Size + 1 (the flag byte).
  int32_t RowsetSize() const;
  // Bytes in an index key: Size + 1.
  int32_t IndexSize() const { return FSize + 1; }

  // --- rules and options ---
  bool Required() const { return FRequired; }
  void SetRequired(bool Value);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const String& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(StringView Value);
  bool Generated() const { return FGenerated; }
  // True clears Computed and makes the column read-only; False keeps it read-only.
  void SetGenerated(bool Value);
  // The GENERATED ALWAYS AS expression (nullptr unless Generated) and its text.
  TNOXGeneratedColumnExpr* GenerateExpr() const { return FGenerateExpr.get(); }
  const String& GenerateExpression() const;
  void SetGenerateExpression(StringView Value);
  bool Identity() const { return FIdentity; }
  void SetIdentity(bool Value);
  bool DefaultIdentity() const { return FDefaultIdentity; }
  void SetDefaultIdentity(bool Value);
  int32_t SeedValue() const { return FSeedValue; }
  void SetSeedValue(int32_t Value);
  int32_t IncrementValue() const { return FIncrementValue; }
  void SetIncrementValue(int32_t Value);
  bool Computed() const { return FComputed; }
  // True clears Generated and makes the column read-only.
  void SetComputed(bool Value);
  TNOXComputedColumnExpr* ComputeExpr() const { return FComputeExpr.get(); }
  // The compiled tree of the computed expression, compiled now when a language can compile it;
  // nullptr when the column is not computed or no language is at hand. Ask on every evaluation:
  // a new text, a reload or a recompile replaces the tree.
  TNOXExprToken* ComputeTokens();
  const String& ComputeExpression() const;
  void SetComputeExpression(StringView Value);
  bool Defaulted() const { return FDefaulted; }
  void SetDefaulted(bool Value);
  TNOXDefaultColumnExpr* DefaultExpr() const { return FDefaultExpr.get(); }
  const String& DefaultExpression() const;
  void SetDefaultExpression(StringView Value);
  int32_t BlobCompression() const { return FBlobCompression; }
  void SetBlobCompression(int32_t Value);

  // --- result and view columns ---
  const String& Origin() const { return FOrigin; }
  // Compared ignoring case and trailing blanks.
  void SetOrigin(StringView Value);
  bool OriginUnique() const { return FOriginUnique; }
  void SetOriginUnique(bool Value) { FOriginUnique = Value; }
  bool OriginKey() const { return FOriginKey; }
  void SetOriginKey(bool Value) { FOriginKey = Value; }
  int32_t OriginPosition() const { return FOriginPosition; }
  void SetOriginPosition(int32_t Value) { FOriginPosition = Value; }
  // The column at the end of the Origin chain: the first column of a base table (or of a view that
  // ends the chain) reached; the column itself without an Origin. Unknown names raise 401.
  TNOXColumn* BaseColumn();
  // OriginKey / OriginUnique from the first primary key or unique constraint of the base table at
  // the end of the chain (empty database names resolve in the catalog reached so far, from Table's)
  // that holds the origin column.
  void SetOriginConstraintInfo(TNOXVirtualTable* Table);

  // --- expression references (filled while the expressions compile) ---
  // Columns of the same list the generated or computed expression uses.
  TNOXSelectedColumns& ReferencedColumns();
  // Generated or computed columns of the list whose expression uses this column.
  TNOXSelectedColumns& ReferencingColumns();
  bool HasReferencingColumns() const;
  // Columns of the same list the default expression uses.
  TNOXSelectedColumns& ReferencedDefaultColumns();
  bool ReferencesFunctions() const { return FReferencesFunctions; }
  void SetReferencesFunctions(bool Value) { FReferencesFunctions = Value; }

  // --- ALTER TABLE working state ---
  int32_t OldPosition() const { return FOldPosition; }
  void SetOldPosition(int32_t Value) { FOldPosition = Value; }
  bool AlterRestartIdentity() const { return FAlterRestartIdentity; }
  // True on a column that is not an identity column raises 100; never marks modified.
  void SetAlterRestartIdentity(bool Value);
  // The effects of turning OldColumn into this column; marks dependent indexes and constraints.
  TNOXAlterStates GetAlterState(TNOXColumn* OldColumn);

  // --- definition text ---
  // The type and every option, with the description when IncludeDescription.
  String GetDefinitionSQL(bool IncludeDescription);

  // The owning list, or nullptr.
  TNOXColumns* Columns() const;
  // The table or view that owns the list, or nullptr.
  TNOXVirtualTable* Table() const;
  // The owning list's CatalogCharacterSet (Unicode without a list).
  int32_t GetConfigCharacterSet() const override;

  // --- what the column's expressions ask while they compile ---
  int32_t ExprRequiredDataType() const override { return FDataType; }
  int32_t ExprRequiredSubType() const override { return FSubType; }
  TNOXConfigObject* ExprOwnerTable() const override;
  TNOXExprLanguage* ExprListLanguage() const override;
  // Types a column reference from the list's column of that name (401 when there is none).
  void ExprResolveListColumn(TNOXExprToken& Token) override;
  // Records the column at the token's position (not the column itself) as referenced.
  void ExprColumnFound(TNOXCompiledExpr& Expr, TNOXExprToken& Token) override;
  // A generated or computed expression that calls a function references functions.
  void ExprFunctionFound(TNOXCompiledExpr& Expr, TNOXExprToken& Token) override;
  // Also enters this column in the ReferencingColumns of the columns it now uses, which a
  // recompile after a new text or a reload needs (ExprDecompiled took it out of them).
  void ExprCompiled(TNOXCompiledExpr& Expr) override;
  void ExprDecompiled(TNOXCompiledExpr& Expr) override;

  // --- configuration object ---
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  String GetTypeName() const override;
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  // A column of the same list or the column's table being renamed: the generated, computed and
  // default expressions that name it get their text rewritten.
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  int64_t GetMemorySize() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  // The generated expression only in a table or view; the computed and default ones always.
  void Compile() override;
  void Decompile() override;
  // Raises 200 for the system column "__RowID" (the SystemObject flag does not count).
  void CheckSystemObject() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  // --- validation errors (each raises 100) ---
  void InvalidDataTypeError();
  void SizeBelowMinimumError(int32_t Minimum);
  void SizeAboveMaximumError(int32_t Maximum);
  void ScaleBelowMinimumError(int32_t Minimum);
  void ScaleAboveMaximumError(int32_t Maximum);
  void InvalidIdentityTypeError();
  void IdentityDefaultError();
  void RestartIdentityError();
  void InvalidCompressionError();
  void IdentityGeneratedError();
  void GeneratedDefaultError();

private:
  friend class TNOXColumns;  // re-points the reference selections after a list copy
  void SetCollationBit(int32_t Bit, bool Value);
  // The table's constraint indexes on this column follow its collation.
  void UpdateTableIndexCollations();
  // Dependent indexes and constraints take the change of type or expression.
  void AlterDependents(TNOXAlterStates& States);
  // Compiles the expressions so that they record what they use; without an SQL language (a
  // configuration that has no parser) only what was recorded before counts.
  void CompileForReferences();
  // A new expression of the column, resolving names in the column's catalog.
  template <typename TExpr>
  std::unique_ptr<TExpr> NewExpr();
  // Copies an expression part: the flag, and the expression created, assigned or freed with it.
  template <typename TExpr>
  void AssignExpr(bool& Flag, std::unique_ptr<TExpr>& Expr, bool FromFlag, const TExpr* From, bool CopyReferences);
  // Reads an expression part: with the stored flag set, the expression's text.
  template <typename TExpr>
  void LoadExpr(TNOXMemoryStream& Stream, bool& Flag, std::unique_ptr<TExpr>& Expr, bool StoredFlag);
  // The generated or computed expression: what it uses goes to ReferencedColumns.
  // Enters this column in the ReferencingColumns of every column in ReferencedColumns.
  void AddToReferencingColumns();
  bool IsReferencingExpr(const TNOXCompiledExpr& Expr) const;
  // The column Origin names; an empty database part means Catalog.
  TNOXColumn* FindOriginColumn(TNOXCatalog* Catalog) const;
  // A type, length, size or expression change that rebuilds rows.
  bool StorageDiffers(const TNOXColumn& Old) const;

  const uint64_t FSerial;
  int32_t FRowOffset = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  bool FRequired = false;
  int32_t FErrorCode = 0;
  String FErrorMessage;
  bool FGenerated = false;
  std::unique_ptr<TNOXGeneratedColumnExpr> FGenerateExpr;
  bool FIdentity = false;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  bool FComputed = false;
  std::unique_ptr<TNOXComputedColumnExpr> FComputeExpr;
  bool FDefaulted = false;
  std::unique_ptr<TNOXDefaultColumnExpr> FDefaultExpr;
  std::unique_ptr<TNOXSelectedColumns> FReferencedDefaultColumns;
  int32_t FBlobCompression = 0;
  String FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  std::unique_ptr<TNOXSelectedColumns> FReferencedColumns;
  std::unique_ptr<TNOXSelectedColumns> FReferencingColumns;
  bool FReferencesFunctions = false;
  int32_t FOldPosition = 0;
  bool FAlterRestartIdentity = false;
  String FAlterSQL;
};

// What a rename of Object means to an expression of a table whose columns are Columns: a
// column reference (Object is one of Columns) or a table qualifier (Object is Table). False for
// anything else.
bool RenamedSymbolType(const TNOXConfigObject* Object, const TNOXColumns* Columns, const TNOXConfigObject* Table,
                       TNOXTokenType& Symbol);

// A non-owning selection of columns.
class TNOXSelectedColumns : public TNOXSelectedConfigObjects {
public:
  explicit TNOXSelectedColumns(TNOXConfigObject* OwnerConfig);

  TNOXColumn* GetColumn(int32_t Index) const { return static_cast<TNOXColumn*>(Objects(Index)); }
  // The first element with that ID, or nullptr.
  TNOXColumn* FindColumnByID(int32_t SearchID) const;
};

// The owning list of a table's or view's columns; it lays them out in the row buffer.
class TNOXColumns : public TNOXCatalogObjects {
public:
  TNOXColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXColumns() override;

  TNOXColumn* GetColumn(int32_t Index) const { return static_cast<TNOXColumn*>(Objects(Index)); }
  // Bytes of one row buffer (header and stored columns).
  int32_t RowsetRowSize() const { return FRowsetRowSize; }
  // Selections of the special columns (created empty on first use).
  TNOXSelectedColumns& BlobColumns();
  TNOXSelectedColumns& RequiredColumns();
  TNOXSelectedColumns& GeneratedColumns();
  TNOXSelectedColumns& IdentityColumns();
  TNOXSelectedColumns& ComputedColumns();
  TNOXSelectedColumns& DefaultColumns();
  bool HasBlobColumns() const { return HasAny(FBlobColumns); }
  bool HasRequiredColumns() const { return HasAny(FRequiredColumns); }
  bool HasGeneratedColumns() const { return HasAny(FGeneratedColumns); }
  bool HasIdentityColumns() const { return HasAny(FIdentityColumns); }
  bool HasComputedColumns() const { return HasAny(FComputedColumns); }
  bool HasDefaultColumns() const { return HasAny(FDefaultColumns); }

  // Lays the columns out in the row buffer and rebuilds the six selections.
  void SetupColumns();
  // Rebuilds every column's ReferencingColumns from the others' ReferencedColumns.
  void SetupReferencingColumns();
  // The language the expressions of columns outside a catalog (cursor and result columns) compile
  // through (not owned); nullptr: the configuration's.
  TNOXExprLanguage* Language() const { return FLanguage; }
  void SetLanguage(TNOXExprLanguage* Value) { FLanguage = Value; }
  // The list's language, else its configuration's; nullptr without either.
  TNOXExprLanguage* EffectiveLanguage() const;

  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // 2,048.
  int32_t GetMaxCount() const override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  // A column that leaves the list is decompiled and leaves every reference selection of the others
  // and of the list, and forgets the columns it referred to: neither side keeps a pointer to the other.
  void ElementRemoved(TNOXConfigObject* Element) override;

protected:
  // A list that owns its columns or only refers to them (selections of another list's columns).
  TNOXColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects);

private:
  // After a copy from From the columns' reference selections name From's columns: each entry
  // becomes this list's column at the same position (entries of neither list are dropped), so that
  // nothing here points into a list that may be freed first.
  void RebindReferences(const TNOXColumns& From);
  static bool HasAny(const std::unique_ptr<TNOXSelectedColumns>& Selection) {
    return Selection && Selection->Count() > 0;
  }
  TNOXSelectedColumns& Selection(std::unique_ptr<TNOXSelectedColumns>& Holder);

  std::unique_ptr<TNOXSelectedColumns> FBlobColumns;
  std::unique_ptr<TNOXSelectedColumns> FRequiredColumns;
  std::unique_ptr<TNOXSelectedColumns> FGeneratedColumns;
  std::unique_ptr<TNOXSelectedColumns> FIdentityColumns;
  std::unique_ptr<TNOXSelectedColumns> FComputedColumns;
  std::unique_ptr<TNOXSelectedColumns> FDefaultColumns;
  int32_t FRowsetRowSize = RowHeaderSize;
  TNOXExprLanguage* FLanguage = nullptr;
};

}  // namespace nox
