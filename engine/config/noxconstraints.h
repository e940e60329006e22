// Constraints of a base table: primary key, unique, foreign key and check constraints
// (`TNOXConstraint`), their column lists, the target columns of a foreign key and the back
// references a key keeps to the foreign keys that refer to it (source constraints).
//
// Record of a constraint (after the base record):
//   ConstraintType int32 |
//   (1, 3) ConstraintColumns list | EnforcingIndexID int32 | SourceConstraints list
//   (2)    ConstraintColumns list | EnforcingIndexID int32 | TargetTableID int32 |
//          TargetTableColumns list | TargetTableConstraintID int32 | UpdateAction int32 | DeleteAction int32
//   (4)    check condition text string
//   | ErrorCode int32 | ErrorMessage string   (read from catalog version 2.04 on)
// Element records (after ID int32 | Hidden bool | ReadOnly bool): constraint column ColumnID int32;
// target column TargetColumnID int32; source constraint SourceTableID int32 |
// SourceTableConstraintID int32. The checksum form writes the same fields after the checksum form
// of the base record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "noxcatalogobj.h"
#include "noxcolumns.h"

namespace nox {

class TNOXBaseTable;
class TNOXConstraint;
class TNOXIndex;

// Constraint types.
inline constexpr int32_t ctNone = 0;
inline constexpr int32_t ctPrimaryKey = 1;
inline constexpr int32_t ctForeignKey = 2;
inline constexpr int32_t ctUnique = 3;
inline constexpr int32_t ctCheck = 4;

// Foreign key actions; only No Action and Restrict are carried out.
inline constexpr int32_t caNoAction = 0;
inline constexpr int32_t caCascade = 1;
inline constexpr int32_t caSetNull = 2;
inline constexpr int32_t caSetDefault = 3;
inline constexpr int32_t caRestrict = 4;

// "No Action" ... "Restrict"; empty for an unknown code.
String GetCreateActionName(int32_t Action);

// One column of a key or foreign key: a column of the table that owns the constraint.
class TNOXConstraintColumn : public TNOXCatalogObject {
public:
  TNOXConstraintColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t ColumnID() const { return FColumnID; }
  // The column of the owning table; a stale ID raises the column list's 401.
  TNOXColumn* GetColumn();
  void SetColumn(TNOXColumn* Column);
  // The constraint that holds the list, or nullptr.
  TNOXConstraint* Constraint() const;

  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  // Adds the constraint to the dependencies of its column.
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // By column ID, else by column name.
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  // A BLOB or CLOB column raises 100.
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

  void BlobColumnError();

private:
  int32_t FColumnID = 0;
  TNOXColumn* FColumn = nullptr;
};

// One referenced column of a foreign key: a column of its target table.
class TNOXTargetTableColumn : public TNOXCatalogObject {
public:
  TNOXTargetTableColumn(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t TargetColumnID() const { return FTargetColumnID; }
  TNOXColumn* GetTargetColumn();
  void SetTargetColumn(TNOXColumn* Column);
  TNOXConstraint* Constraint() const;

  String GetName() const override;
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override {}
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;

private:
  int32_t FTargetColumnID = 0;
  TNOXColumn* FTargetColumn = nullptr;
};

// A foreign key (of any table of the schema) that refers to the key holding this entry.
class TNOXSourceConstraint : public TNOXCatalogObject {
public:
  TNOXSourceConstraint(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  int32_t SourceTableID() const { return FSourceTableID; }
  int32_t SourceTableConstraintID() const { return FSourceTableConstraintID; }
  // The table of the foreign key; a stale ID raises the table list's 401.
  TNOXBaseTable* GetSourceTable();
  void SetSourceTable(TNOXBaseTable* Table);
  // Stores ID only when no source table ID is stored yet.
  void SetMissingSourceTableID(int32_t Value);
  // The foreign key; nullptr when RaiseException is false and it is gone.
  TNOXConstraint* FindSourceTableConstraint(bool RaiseException);
  TNOXConstraint* GetSourceTableConstraint() { return FindSourceTableConstraint(true); }
  void SetSourceTableConstraint(TNOXConstraint* Constraint);
  // The key constraint that holds the list, or nullptr.
  TNOXConstraint* Constraint() const;

  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  void ResetReferences() override;
  TNOXConfigObject* GetDependencyParentObject() override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override {}

private:
  int32_t FSourceTableID = 0;
  int32_t FSourceTableConstraintID = 0;
  TNOXBaseTable* FSourceTable = nullptr;
  TNOXConstraint* FSourceTableConstraint = nullptr;
};

// The compiled condition of a check constraint; unqualified names are the constraint's table's.
class TNOXCheckExpr : public TNOXCatalogExpr {
public:
  // ParentObject is the constraint.
  explicit TNOXCheckExpr(TNOXConfigObject* ParentObject);

  TNOXConstraint* Constraint() const;
  // The constraint's name and "check constraint expression".
  String TypeName() const override;
  TNOXConfigObject* GetOwnerTable() const override;
  String GetDefaultSchemaName(const TNOXExprToken& Token) override;
  String GetDefaultTableName(const TNOXExprToken& Token) override;
  // A resolved column of the table (not one of a sub-query) is recorded as used.
  void ColumnFound(TNOXExprToken& Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
};

class TNOXConstraintColumns : public TNOXCatalogObjects {
public:
  TNOXConstraintColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  TNOXConstraintColumn* GetConstraintColumn(int32_t Index) const {
    return static_cast<TNOXConstraintColumn*>(Objects(Index));
  }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  bool SameName(TNOXConfigObject*, TNOXConfigObject*) override { return false; }
  String GetCreateSQLSeparator() const override { return u", "; }
};

class TNOXTargetTableColumns : public TNOXCatalogObjects {
public:
  TNOXTargetTableColumns(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  TNOXTargetTableColumn* GetTargetTableColumn(int32_t Index) const {
    return static_cast<TNOXTargetTableColumn*>(Objects(Index));
  }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  bool SameName(TNOXConfigObject*, TNOXConfigObject*) override { return false; }
  String GetCreateSQLSeparator() const override { return u", "; }
};

class TNOXSourceConstraints : public TNOXCatalogObjects {
public:
  TNOXSourceConstraints(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  TNOXSourceConstraint* GetSourceConstraint(int32_t Index) const {
    return static_cast<TNOXSourceConstraint*>(Objects(Index));
  }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  bool SameName(TNOXConfigObject*, TNOXConfigObject*) override { return false; }
  // Drops the entries whose foreign key is gone or now refers to another key; the catalog's change
  // flag keeps the value it had before.
  void Validate() override;
};

class TNOXConstraint : public TNOXCatalogObject {
public:
  // Type 0 until the type is set.
  TNOXConstraint(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);
  ~TNOXConstraint() override;

  int32_t ConstraintType() const { return FConstraintType; }
  // Creates the parts the new type needs; parts of an earlier type stay until Assign or Load.
  void SetConstraintType(int32_t Value);
  // Primary key or unique.
  bool IsKey() const { return FConstraintType == ctPrimaryKey || FConstraintType == ctUnique; }
  // "primary key constraint" ... "check constraint"; empty for other types.
  String ConstraintTypeName() const;
  // "Primary Key", "Foreign Key", "Unique" or "Check"; empty for other types.
  String GetCreateConstraintTypeName() const;
  // The parts of the type (nullptr when the type has none).
  TNOXConstraintColumns* ConstraintColumns() const { return FConstraintColumns.get(); }
  TNOXTargetTableColumns* TargetTableColumns() const { return FTargetTableColumns.get(); }
  TNOXSourceConstraints* SourceConstraints() const { return FSourceConstraints.get(); }

  int32_t EnforcingIndexID() const { return FEnforcingIndexID; }
  bool EnforcingIndexSet() const { return FEnforcingIndexID != 0; }
  TNOXIndex* GetEnforcingIndex();
  void SetEnforcingIndex(TNOXIndex* Index);
  int32_t TargetTableID() const { return FTargetTableID; }
  // The referenced table; a stale ID raises the table list's 401.
  TNOXBaseTable* GetTargetTable();
  // A link between a table temporary for the session and one that is not raises 100.
  void SetTargetTable(TNOXBaseTable* Table);
  // Stores ID only when no target table ID is stored yet (a foreign key to its own table).
  void SetMissingTargetTableID(int32_t Value);
  // Each source constraint without a source table ID takes Value.
  void SetMissingSourceTableIDs(int32_t Value);
  int32_t TargetTableConstraintID() const { return FTargetTableConstraintID; }
  TNOXConstraint* GetTargetTableConstraint();
  void SetTargetTableConstraint(TNOXConstraint* Constraint);
  int32_t UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(int32_t Value);
  int32_t DeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(int32_t Value);
  // The check condition (nullptr for other types) and its text.
  TNOXCheckExpr* CheckExpr() const { return FCheckExpr.get(); }
  const String& CheckExpression() const;
  // The table's columns the compiled condition uses (nullptr for other types).
  TNOXSelectedColumns* ReferencedCheckColumns() const { return FReferencedCheckColumns.get(); }
  void SetCheckExpression(StringView Value);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const String& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(StringView Value);
  bool Altered() const { return FAltered; }
  void SetAltered(bool Value) { FAltered = Value; }

  // The base table that owns the constraint, or nullptr.
  TNOXBaseTable* Table() const;
  // Raises 100 when NewConstraintType differs from the type.
  void CheckConstraintTypeAlter(int32_t NewConstraintType);
  // Removes the entry of ForeignKey from the source constraints; 401 when it has none.
  void RemoveSourceConstraint(TNOXConstraint* ForeignKey);
  // The effects of turning OldConstraint into this constraint; marks the constraint altered.
  TNOXAlterStates GetAlterState(TNOXConstraint* OldConstraint);
  // "PRIMARY KEY (...)" and so on, with the error clause and, when asked, the description.
  String GetDefinitionSQL(bool IncludeDescription);
  // The DESCRIPTION clause when Other's description differs; else empty.
  String GetAlterChangesSQL(TNOXConstraint* Other);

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
  // A column of the table or the table itself being renamed: a check condition that names it
  // gets its text rewritten.
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  // A check constraint compiles its condition; other types have nothing to compile.
  void Compile() override;
  void Decompile() override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  // Two primary keys are always the same object; otherwise same type and name.
  bool Same(TNOXConfigObject* ObjectToCompare) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  String GetAlterSQL() override { return FAlterSQL; }
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;

  void InvalidTypeError();
  void InvalidActionError();

private:
  // Compiles a check condition so that it records its columns; without an SQL language only what
  // was recorded before counts.
  void CompileForReferences();
  // The element lists the constraint has now.
  std::vector<TNOXConfigObject*> Parts() const;
  void CreateParts(int32_t Type);
  void FreeKeyParts();
  void FreeForeignKeyParts();
  void FreeCheckParts();
  // Whether this constraint is selected by the dependent-object flags of the SQL getters.
  bool SelectedFor(bool IncludeDependentObjects, bool DependentObjectsOnly) const;
  template <typename TList>
  std::unique_ptr<TList> NewPart();

  int32_t FConstraintType = ctNone;
  std::unique_ptr<TNOXConstraintColumns> FConstraintColumns;
  std::unique_ptr<TNOXTargetTableColumns> FTargetTableColumns;
  std::unique_ptr<TNOXSourceConstraints> FSourceConstraints;
  int32_t FEnforcingIndexID = 0;
  TNOXIndex* FEnforcingIndex = nullptr;
  int32_t FTargetTableID = 0;
  TNOXBaseTable* FTargetTable = nullptr;
  int32_t FTargetTableConstraintID = 0;
  TNOXConstraint* FTargetTableConstraint = nullptr;
  int32_t FUpdateAction = caNoAction;
  int32_t FDeleteAction = caNoAction;
  std::unique_ptr<TNOXCheckExpr> FCheckExpr;
  std::unique_ptr<TNOXSelectedColumns> FReferencedCheckColumns;
  int32_t FErrorCode = 0;
  String FErrorMessage;
  bool FAltered = false;
  String FAlterSQL;
};

class TNOXConstraints : public TNOXCatalogObjects {
public:
  TNOXConstraints(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXConstraint* GetConstraint(int32_t Index) const { return static_cast<TNOXConstraint*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  // Equal names, or two primary keys: a table has one primary key.
  bool SameName(TNOXConfigObject* Object1, TNOXConfigObject* Object2) override;
};

}  // namespace nox
