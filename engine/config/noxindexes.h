// Indexes of a table or view: the index definition (`TNOXIndex`: plain, the three constraint kinds,
// text), its ordered index columns with collation and direction (`TNOXIndexColumn`), the key and
// page size the columns need (`TNOXIndexColumns`), and a table's index list, which picks the index
// that serves a column reference or a row value (`TNOXIndexes`).
//
// Key size: a text index holds words of TextWordLength characters plus 3 bytes; any other index the
// sum of its source columns' Size + 1. The index page must hold four keys and 51 bytes of page
// header: RequiredPageSize = 4 * KeySize + 51 rounded up to a multiple of 8.
//
// Record of an index (after the base record; CatalogVersion in ten-thousandths):
//   IndexType int32 | IndexColumns list record | (type 1..3) OwnerConstraintID int32 |
//   (type 4) TextWordLength int32 | TextFilterTypeColumnID int32 |
//            (>= 20300) WordGeneratorName string, (< 20300) WordGeneratorID int32
// Index column record: ID int32 | Hidden bool | ReadOnly bool | SourceColumnID int32 |
//   Collation int32 | DefaultCollation bool | Descending bool
// Checksum form: Name string | Hidden bool | IndexType int32 | int32 count, then per index column
//   Hidden bool | source column name string | Collation int32 | (type 4) TextWordLength int32.
#pragma once

#include <cstdint>
#include <span>

#include "noxcatalogobj.h"
#include "noxcolumns.h"

namespace nox {

class TNOXConstraint;
class TNOXIndex;
class TNOXWordGenerator;
class TNOXVirtualTable;

// Index types.
inline constexpr int32_t itPlain = 0;
inline constexpr int32_t itPrimaryKey = 1;
inline constexpr int32_t itForeignKey = 2;
inline constexpr int32_t itUnique = 3;
inline constexpr int32_t itText = 4;

// The key of a table without a declared primary key.
inline constexpr StringView SystemPrimaryKeyName = u"__PrimaryKey";

// A column reference that an index may serve: the referenced column's name (its origin name when it
// has one) and the collation the reference compares with.
struct TNOXColumnReference {
  StringView Name;
  int32_t Collation = 0;
};

class TNOXIndexColumn : public TNOXCatalogObject {
public:
  TNOXIndexColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t SourceColumnID() const { return FSourceColumnID; }
  // The indexed column, from the index list's columns; a stale ID raises the column list's 401.
  virtual TNOXColumn* GetSourceColumn();
  // The same, nullptr for a stale ID unless RaiseException.
  TNOXColumn* FindSourceColumn(bool RaiseException);
  // Indexes Column; a Char or CLOB column gives its collation (ignore-case in a text index).
  void SetSourceColumn(TNOXColumn* Column);
  int32_t Collation() const { return FCollation; }
  // Only for Char and CLOB source columns: the collation no longer follows the column.
  void SetCollation(int32_t Value);
  bool DefaultCollation() const { return FDefaultCollation; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value);
  // After Column changed: the collation follows it where it is the source column.
  void ResetCollation(TNOXColumn* Column);

  // The index that holds the list, or nullptr.
  TNOXIndex* Index() const;

  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // Source column (by ID, else by name), collation, default collation and direction.
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

  void BlobColumnError();
  void TextColumnError();

private:
  int32_t FSourceColumnID = 0;
  TNOXColumn* FSourceColumn = nullptr;
  int32_t FCollation = 0;
  bool FDefaultCollation = false;
  bool FDescending = false;
};

class TNOXIndexColumns : public TNOXCatalogObjects {
public:
  TNOXIndexColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXIndexColumn* GetIndexColumn(int32_t Index) const { return static_cast<TNOXIndexColumn*>(Objects(Index)); }
  int32_t KeySize() const { return FKeySize; }
  // Stores the key size and the page size it needs.
  void SetKeySize(int32_t Value);
  int32_t RequiredPageSize() const { return FRequiredPageSize; }
  // Recomputes KeySize and RequiredPageSize from the index columns.
  void UpdateKeySize();

  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // Always false: a column may appear twice.
  bool SameName(TNOXConfigObject*, TNOXConfigObject*) override { return false; }
  void Changed() override { UpdateKeySize(); }
  String GetCreateSQLSeparator() const override { return u", "; }
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;

private:
  int32_t FKeySize = 0;
  int32_t FRequiredPageSize = 0;
};

class TNOXIndex : public TNOXCatalogObject {
public:
  // A plain index without columns, word length 30.
  TNOXIndex(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXIndex() override;

  int32_t IndexType() const { return FIndexType; }
  void SetIndexType(int32_t Value);
  // True exactly for a primary key index (set by Validate).
  bool UniqueKeys() const { return FUniqueKeys; }
  TNOXIndexColumns& IndexColumns() { return *FIndexColumns; }
  int32_t OwnerConstraintID() const { return FOwnerConstraintID; }
  // The constraint the index enforces; nullptr for a stale ID while the table is in maintenance.
  TNOXConstraint* GetOwnerConstraint();
  void SetOwnerConstraint(TNOXConstraint* Constraint);
  int32_t TextWordLength() const { return FTextWordLength; }
  void SetTextWordLength(int32_t Value);
  int32_t TextFilterTypeColumnID() const { return FTextFilterTypeColumnID; }
  // The column holding each row's text filter type, or nullptr.
  TNOXColumn* GetTextFilterTypeColumn();
  // nullptr removes it (always marks modified).
  void SetTextFilterTypeColumn(TNOXColumn* Column);
  int32_t WordGeneratorID() const { return FWordGeneratorID; }
  void SetWordGeneratorID(int32_t Value);
  const String& WordGeneratorName() const { return FWordGeneratorName; }
  // The generator named (from catalog version 2.03) or numbered (before); the configuration's
  // default generator when there is none; nullptr outside a configuration.
  TNOXWordGenerator* GetWordGenerator();
  // nullptr forgets the generator; otherwise its name (2.03 on) or ID (before) is stored.
  void SetWordGenerator(TNOXWordGenerator* Generator);
  // Compared ignoring case and trailing blanks.
  void SetWordGeneratorName(StringView Value);
  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }
  bool RequiresRebuild() const { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) { FRequiresRebuild = Value; }
  // A hidden "__OrderBy", "__Distinct" or "__GroupBy" index of a result set.
  bool ResultSetIndex() const;
  // The index columns on Column follow its collation.
  void ResetCollation(TNOXColumn* Column);
  // The effects of turning OldIndex into this index; marks the index altered.
  TNOXAlterStates GetAlterState(TNOXIndex* OldIndex);
  // "INDEX" or "TEXT INDEX", the names and columns, and with IncludeOptions the option clauses.
  String GetDefinitionSQL(bool IncludeOptions);

  // The table or view that owns the index, or nullptr.
  TNOXVirtualTable* Table() const;
  int32_t GetConfigCharacterSet() const override;

  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  String GetTypeName() const override;
  void ResetReferences() override;
  void DoUpdateDependencies() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  // A text index follows the rename of its word generator.
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  // A text index forgets a dropped word generator.
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  // A constraint's index is never selected on its own.
  void AddToSelection(TNOXSelectedConfigObjects* Selection) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  // Raises 200 for a constraint's index: it changes only through its constraint.
  void CheckSystemObject() override;
  // Empty for constraint indexes.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  void WordSizeBelowMinimumError(int32_t Minimum);
  void WordSizeAboveMaximumError(int32_t Maximum);
  void FilterTypeColumnError();

private:
  String AlterClauses(TNOXIndex& Other);
  // The name the definition text gives the word generator.
  String WordGeneratorText();
  bool NamesWordGenerator(TNOXConfigObject* Object) const;

  int32_t FIndexType = itPlain;
  bool FUniqueKeys = false;
  std::unique_ptr<TNOXIndexColumns> FIndexColumns;
  int32_t FOwnerConstraintID = 0;
  TNOXConstraint* FOwnerConstraint = nullptr;
  int32_t FTextWordLength = 30;
  int32_t FTextFilterTypeColumnID = 0;
  TNOXColumn* FTextFilterTypeColumn = nullptr;
  int32_t FWordGeneratorID = 0;
  String FWordGeneratorName;
  TNOXWordGenerator* FWordGenerator = nullptr;
  bool FAltered = false;
  bool FRequiresRebuild = false;
  String FAlterSQL;
};

class TNOXIndexes : public TNOXCatalogObjects {
public:
  TNOXIndexes(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXIndex* GetIndex(int32_t Index) const { return static_cast<TNOXIndex*>(Objects(Index)); }
  // The column list of the owning table or view, or nullptr (a cursor's copy answers its own).
  virtual TNOXColumns* GetColumns() const;
  // The position of the non-text index with the smallest key whose leading columns serve the
  // references in order (one direction, matching Char collations); -1 when none does.
  int32_t GetIndexNumberForColumns(std::span<const TNOXColumnReference> References);
  // The position of the first text index whose leading columns serve the references; -1 when none.
  int32_t GetTextIndexNumberForColumns(std::span<const TNOXColumnReference> References);
  // The position of the first index of that type; -1 when none.
  int32_t GetIndexNumberForType(int32_t IndexType) const;

  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // 512.
  int32_t GetMaxCount() const override;
};

}  // namespace nox
