// Schemas of a catalog. A schema owns its tables, temporary tables, views, temporary views,
// procedures and functions, and keeps two combined non-owning lists that name lookups walk: all
// tables followed by all views (VirtualTables, at most 4,095 together) and all functions followed
// by all procedures (Routines). It passes write and transaction locks, lock counts and transaction
// states on to the tables of the current transaction.
//
// Schema record (little-endian): the privileged object's record (base record, Attributes, owner,
// privileges), then the list records of Tables, Views, Procedures and Functions in this order.
// Temporary tables, temporary views and the other lists are never written.
#pragma once

#include <array>
#include <memory>

#include "noxcatalogobj.h"
#include "noxroutines.h"
#include "noxtablelists.h"
#include "noxviews.h"

namespace nox {

class TNOXSchema;
struct TNOXInfoTable;

// The definition of the information table "Schema", "SchemaObjects" or "SchemaDifference" (case
// ignored); nullptr for any other name.
const TNOXInfoTable* FindSchemaInfoTable(StringView TableName);

// The objects of one schema selected for scripting: its tables, views, functions and procedures.
class TNOXSchemaObjects : public TNOXSelectedConfigObjects {
public:
  TNOXSchemaObjects(TNOXConfigObject* OwnerConfig, TNOXSchema* OwnerSchema);

  TNOXSchema* Schema() const { return FSchema; }
  // Tables, Views, Functions and Procedures add their non-hidden objects, in this order.
  void SelectObjects() override;
  // A new object of SourceObject's kind in the schema's matching list, owned by the source's owner;
  // nullptr for other kinds.
  TNOXConfigObject* GetNewObjectFor(TNOXConfigObject* SourceObject) override;

private:
  TNOXSchema* FSchema;
};

// The objects added, altered and dropped between two versions of a schema.
class TNOXSchemaDifference : public TNOXConfigObjectsDifference {
public:
  explicit TNOXSchemaDifference(TNOXConfigObject* OwnerConfig);
};

class TNOXSchema : public TNOXPrivilegedCatalogObject {
public:
  // Owned by OwnerUser (System when nullptr); every list has the schema as its Parent.
  TNOXSchema(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  ~TNOXSchema() override;

  TNOXVirtualTables& VirtualTables() { return *FVirtualTables; }
  TNOXBaseTables& Tables() { return *FTables; }
  TNOXTemporaryTables& TemporaryTables() { return *FTemporaryTables; }
  TNOXReferencedTables& BatchTables() { return *FBatchTables; }
  TNOXReferencedTables& TransactionTables() { return *FTransactionTables; }
  TNOXViews& Views() { return *FViews; }
  TNOXTemporaryViews& TemporaryViews() { return *FTemporaryViews; }
  TNOXRoutines& Routines() { return *FRoutines; }
  TNOXProcedures& Procedures() { return *FProcedures; }
  TNOXFunctions& Functions() { return *FFunctions; }
  TNOXSchemaObjects& SchemaObjects() { return *FSchemaObjects; }
  TNOXSchemaDifference& SchemaDifference() { return *FSchemaDifference; }

  // Tables followed by Views; raises 405 when that makes 4,096 entries (the list stays rebuilt).
  void RefreshVirtualTables();
  // Raises 405 of VirtualTables when one more table or view would fill it: checked before a table
  // or view is added, so a refused object never enters a list.
  void CheckVirtualTablesRoom();
  // Functions followed by Procedures.
  void RefreshRoutines();
  // Whether a table, temporary table, view or temporary view of the schema is named Name (their one
  // name space; case ignored).
  bool TableNameTaken(StringView Name);
  // Prefix followed by the smallest number from 1 that makes a name TableNameTaken finds free.
  String FreeTableName(StringView Prefix);

  String GetTypeName() const override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void ResetReferences() override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  // Compiling a schema does nothing: its objects compile on demand.
  void Compile() override {}
  void Decompile() override;
  // The schema's own state; write and transaction locks then go to every transaction table.
  void Lock(TNOXLockType LockType) override;
  // Write and transaction locks of the transaction tables first, then the schema's own state.
  void Unlock(TNOXLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

private:
  // The lists that carry the schema's flags and are reset, compared and validated with it.
  std::array<TNOXConfigObjects*, 4> StoredLists();
  // Every list of the schema.
  std::array<TNOXConfigObjects*, 12> AllLists();

  std::unique_ptr<TNOXVirtualTables> FVirtualTables;
  std::unique_ptr<TNOXBaseTables> FTables;
  std::unique_ptr<TNOXTemporaryTables> FTemporaryTables;
  std::unique_ptr<TNOXReferencedTables> FBatchTables;
  std::unique_ptr<TNOXReferencedTables> FTransactionTables;
  std::unique_ptr<TNOXViews> FViews;
  std::unique_ptr<TNOXTemporaryViews> FTemporaryViews;
  std::unique_ptr<TNOXRoutines> FRoutines;
  std::unique_ptr<TNOXProcedures> FProcedures;
  std::unique_ptr<TNOXFunctions> FFunctions;
  std::unique_ptr<TNOXSchemaObjects> FSchemaObjects;
  std::unique_ptr<TNOXSchemaDifference> FSchemaDifference;
};

// The schemas of a catalog.
class TNOXSchemas : public TNOXPrivilegedCatalogObjects {
public:
  TNOXSchemas(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXSchema* GetSchema(int32_t Index) const { return static_cast<TNOXSchema*>(Objects(Index)); }
  String GetTypeName() const override;
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
};

}  // namespace nox
