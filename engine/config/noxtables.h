// Tables: the schema object base of tables, views and routines (`TNOXPrivilegedSchemaObject`), the
// part tables share with views (`TNOXVirtualTable`: columns, indexes, triggers, lock slot) and the
// base table (`TNOXBaseTable`: storage settings of its four files, encryption, publishing,
// constraints and the structure checksum every file of the table carries in its header).
//
// Record of a base table (after the privileged-object record; gates by the catalog's version):
//   UserVersion int64 (>= 20400) | Columns list | Indexes list | Triggers list (> 10200) |
//   LockSlot int32 | CheckSum uint32 | [< 20400: UserVersion int64] | Encrypted bool |
//   RowsetRowSize int32 | IndexPageSize int32 | BlobBlockSize int32 | PublishBlockSize int32 (>= 20000) |
//   Constraints list | [< 10300: Triggers list] | MaxRowBufferSize, MaxIndexBufferSize,
//   MaxBlobBufferSize int32 (> 10400) | MaxPublishBufferSize int32, PublishCompression int32,
//   IsPublished bool, PublishedOn int64, PublishID string (>= 20000) | PublishType int32 (>= 20400)
// The writer always writes every field in the newest order.
//
// Checksum form (the structure checksum is the engine's CRC-32 of these bytes, written into a
// memory stream of the configuration's character set):
//   Name string | Hidden bool | UserVersion int64 | Columns: int32 count, each column's checksum form |
//   Indexes: int32 count, each index's checksum form (a table in maintenance: no count, the plain
//   and text indexes and the constraint indexes whose constraint still exists, system ones too) |
//   Encrypted bool | RowsetRowSize, IndexPageSize, BlobBlockSize, PublishBlockSize,
//   PublishCompression int32 | IsPublished bool
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxcatalogobj.h"
#include "noxcolumns.h"
#include "noxconstraints.h"
#include "noxindexes.h"

namespace nox {

class TNOXBaseTable;
class TNOXBaseTableObjects;
class TNOXStringsList;
class TNOXTriggers;
class TNOXVirtualTable;
struct TNOXInfoTable;

// The tables and views of the catalog's Default schema (outside a catalog, the table itself)
// register what refers to Object.
void RegisterDependencyInSchema(TNOXVirtualTable* Table, TNOXConfigObject* Object);
// The same objects learn that Object is being renamed to NewName (ReferenceRenamed).
void ReferenceRenamedInSchema(TNOXVirtualTable* Table, TNOXConfigObject* Object, StringView NewName);
// The base table with that ID among the tables of Table's schema (the working copy of a table
// under alteration); outside a schema among Table's own list. nullptr (or 401 when RaiseException)
// when there is none.
TNOXBaseTable* FindSchemaTable(TNOXBaseTable* Table, int32_t TableID, bool RaiseException);

// Appends Text to an ALTER script, after StatementTerminator and an empty line when Script
// holds text already (noxtablelists_sql.cpp).
void AppendStatement(String& Script, StringView Text, Char StatementTerminator);

// The ALTER text of Object for AlterType: its CREATE text; "ALTER ", Other's definition without
// clauses and the changed clauses (empty when the two compare equal); or its DROP text.
template <class TObject>
String BuildObjectAlterSQL(TObject& Object, TNOXAlterType AlterType, TNOXConfigObject* OtherObject) {
  switch (AlterType) {
    case atAdd:
      return Object.GetCreateSQL(false, false, false);
    case atAlter: {
      auto* Other = static_cast<TObject*>(OtherObject);
      if (Object.Compare(Other, false)) return String();
      return u"ALTER " + Other->GetDefinitionSQL(false) + Object.GetAlterChangesSQL(Other);
    }
    case atDrop:
      return Object.GetDropSQL(false, false);
  }
  return String();
}

// The information tables that show columns, indexes, index columns, constraints and constraint
// columns, by name (case ignored); nullptr for any other name.
const TNOXInfoTable* FindTablePartsInfoTable(StringView TableName);

// A table, view or routine: an owned, privileged catalog object in a schema with a user version.
class TNOXPrivilegedSchemaObject : public TNOXPrivilegedCatalogObject {
public:
  // UserVersion 1.00.
  TNOXPrivilegedSchemaObject(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);

  // Ten-thousandths (10000 = 1.00).
  int64_t UserVersion() const { return FUserVersion; }
  void SetUserVersion(int64_t Value);
  // The schema that holds the object's list, or nullptr.
  TNOXConfigObject* Schema() const;
  // The DESCRIPTION (when set), VERSION and ATTRIBUTES (when set) clauses, each on a new line.
  String GetClausesSQL() const;
  // The same clauses where Other's value differs (descriptions and attributes compared exactly).
  String GetChangedClausesSQL(const TNOXPrivilegedSchemaObject& Other) const;

  bool GetUseAttributes() const override { return true; }
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  // Appends UserVersion (also to the checksum form).
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Reads UserVersion from catalog version 2.04 on.
  void Load(TNOXMemoryStream& Stream) override;

private:
  int64_t FUserVersion = 10000;
};

// What tables and views share: columns, indexes, triggers and the lock slot.
class TNOXVirtualTable : public TNOXPrivilegedSchemaObject {
public:
  TNOXVirtualTable(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  ~TNOXVirtualTable() override;

  TNOXColumns& Columns() { return *FColumns; }
  TNOXIndexes& Indexes() { return *FIndexes; }
  TNOXTriggers& Triggers() { return *FTriggers; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  bool Maintenance() const { return FMaintenance; }
  void SetMaintenance(bool Value) { FMaintenance = Value; }
  bool Maintaining() const { return FMaintaining; }
  void SetMaintaining(bool Value) { FMaintaining = Value; }
  // Working states of storage and execution: a working copy of a session table, a table taking part
  // in a backup or restore, a cache table being filled, a table that caches a cursor's rows.
  bool TemporaryMaintenance() const { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool Value) { FTemporaryMaintenance = Value; }
  bool BatchOperation() const { return FBatchOperation; }
  void SetBatchOperation(bool Value) { FBatchOperation = Value; }
  bool LoadingCache() const { return FLoadingCache; }
  void SetLoadingCache(bool Value) { FLoadingCache = Value; }
  bool Cached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  // Adds the hidden Integer column "__RowID" to the columns.
  void CreateSystemColumns();
  // Refuses indexes on objects that cannot have them; tables can.
  virtual void CheckIndexable() {}
  // Whether following a result column's Origin stops at this object: always for tables (views
  // that pass their rows through to a table answer false).
  virtual bool EndsOriginChain() const { return true; }
  // Its triggers run with the owner's rights.
  bool RunsBodyAsOwner() override;

  // Shared and exclusive locks, read and write locks, and the one-byte transaction lock of the
  // table's lock slot in the database lock file.
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // Names are validated unless the table is a working copy.
  bool GetNameValidation() const override { return !FMaintenance; }
  String GetTypeName() const override;
  void DoUpdateDependencies() override;
  void DoAlterDependencies(StringView NewName) override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  // The owner part and the indexes (a dropped word generator).
  void ReferenceDropped(TNOXConfigObject* ReferencedObject) override;
  bool DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;

protected:
  // The indexes in the checksum form (the whole list in the base).
  virtual void SaveIndexesChecksum(TNOXMemoryStream& Stream);

private:
  std::unique_ptr<TNOXColumns> FColumns;
  std::unique_ptr<TNOXIndexes> FIndexes;
  std::unique_ptr<TNOXTriggers> FTriggers;
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FMaintaining = false;
  bool FTemporaryMaintenance = false;
  bool FBatchOperation = false;
  bool FLoadingCache = false;
  bool FCached = false;
};

// Fills an information table with its rows (the session binds it to its own loader).
using TNOXTableLoadEvent = std::function<void(TNOXBaseTable* Table)>;

class TNOXBaseTable : public TNOXVirtualTable {
public:
  // Storage defaults of the configuration's character set.
  TNOXBaseTable(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, TNOXUser* OwnerUser = nullptr);
  ~TNOXBaseTable() override;

  // --- storage settings ---
  uint32_t CheckSum() const { return FCheckSum; }
  // CheckSum := the CRC-32 of the checksum form; marks modified.
  void SetCheckSum();
  // Stores a checksum computed elsewhere (the new version of an altered table); marks modified.
  void AssignCheckSum(uint32_t NewCheckSum);
  // The CRC-32 of the table's checksum form.
  uint32_t ComputeCheckSum();
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  int32_t RowsetRowSize() const { return FRowsetRowSize; }
  int32_t IndexPageSize() const { return FIndexPageSize; }
  int32_t BlobBlockSize() const { return FBlobBlockSize; }
  int32_t PublishBlockSize() const { return FPublishBlockSize; }
  // The four sizes are stored rounded up to a multiple of 8.
  void SetRowsetRowSize(int32_t Value);
  void SetIndexPageSize(int32_t Value);
  void SetBlobBlockSize(int32_t Value);
  void SetPublishBlockSize(int32_t Value);
  int32_t MaxRowBufferSize() const { return FMaxRowBufferSize; }
  int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  int32_t MaxPublishBufferSize() const { return FMaxPublishBufferSize; }
  // The buffer sizes never go below their minimums (4,096; 8,192 for the index buffer).
  void SetMaxRowBufferSize(int32_t Value);
  void SetMaxIndexBufferSize(int32_t Value);
  void SetMaxBlobBufferSize(int32_t Value);
  void SetMaxPublishBufferSize(int32_t Value);
  int32_t PublishCompression() const { return FPublishCompression; }
  void SetPublishCompression(int32_t Value);
  int32_t PublishType() const { return FPublishType; }
  void SetPublishType(int32_t Value);
  bool IsPublished() const { return FIsPublished; }
  // True stamps the time and a new publish ID; False clears both.
  void SetIsPublished(bool Value);
  int64_t PublishedOn() const { return FPublishedOn; }
  const String& PublishID() const { return FPublishID; }
  // A published table gets a new publish ID.
  void ResetPublishID();
  // Puts back a publishing state read before a change that failed (flag, time and ID as they were).
  void RestorePublishing(bool IsPublished, int64_t PublishedOn, const String& PublishID);

  // --- constraints ---
  TNOXConstraints& Constraints() { return *FConstraints; }
  // Without a primary key, the system key "__PrimaryKey" on the first column.
  void CheckForPrimaryKeyConstraint();
  // Adds the hidden "__PrimaryKey" constraint on the first column, and unless Altering its index.
  void CreateSystemConstraint(bool Altering);
  // Removes the hidden "__PrimaryKey" constraint (and unless Altering its index); true when found.
  bool RemoveSystemConstraint(bool Altering);
  // Foreign keys to this table take its ID; keys of target tables learn their source table.
  void LinkSourceConstraints();
  // Constraint indexes on Column take its collation.
  void UpdateIndexCollations(TNOXColumn* Column);
  // Tables linked to this one by foreign keys, sorted by lock slot.
  void SetupConstraintTables();
  void ResetConstraintTables();
  TNOXSelectedConfigObjects& ConstraintTables();
  bool IsTargetOfForeignKey() const { return FIsTargetOfForeignKey; }
  bool ProcessingConstraintTables() const { return FProcessingConstraintTables; }
  // Takes this table's foreign keys out of the source constraints of their targets.
  void RemoveSourceConstraints();
  // Whether this table reaches Table through its foreign keys (its own foreign keys to itself do
  // not count).
  bool DependsUponTable(TNOXBaseTable* Table);
  // The primary key or unique constraint on exactly these columns; 100 when there is none.
  TNOXConstraint* GetConstraintForColumns(TNOXSelectedColumns& TargetColumns);
  bool AlteringConstraint() const { return FAlteringConstraint; }
  void SetAlteringConstraint(bool Value) { FAlteringConstraint = Value; }
  // Finds what refers to the table anew and decompiles every view among it, so that each view
  // compiles against the table's new definition when next used.
  void DecompileDependentViews();

  // --- ALTER ---
  TNOXAlterStates AlterState() const { return FAlterState; }
  void SetAlterState(TNOXAlterStates Value) { FAlterState = Value; }
  // The effects of the table-level settings of turning OldTable into this table.
  TNOXAlterStates GetAlterState(TNOXBaseTable* OldTable);

  // --- working states of storage and sessions (never saved, copied or compared) ---
  // Batch updates, backups and restores: where the table's part of a backup lies, how far it was
  // processed, and the time stamp that orders the tables of a batch.
  int64_t BatchOffset() const { return FBatchOffset; }
  void SetBatchOffset(int64_t Value) { FBatchOffset = Value; }
  int64_t BatchSize() const { return FBatchSize; }
  void SetBatchSize(int64_t Value) { FBatchSize = Value; }
  int64_t BatchPos() const { return FBatchPos; }
  void SetBatchPos(int64_t Value) { FBatchPos = Value; }
  int64_t BatchTimeStamp() const { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t Value) { FBatchTimeStamp = Value; }
  // Constraints checked at the end of the statement; published updates being loaded into the
  // table; a result set's table; files recreated without a warning in the event log.
  bool DelayedConstraintCheck() const { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool Value) { FDelayedConstraintCheck = Value; }
  bool LoadingUpdates() const { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) { FLoadingUpdates = Value; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool SuppressCreateWarning() const { return FSuppressCreateWarning; }
  void SetSuppressCreateWarning(bool Value) { FSuppressCreateWarning = Value; }
  // The publish IDs met while loading updates (empty otherwise).
  TNOXStringsList& UpdatePublishIDs() { return *FUpdatePublishIDs; }
  // Information tables: the loader that fills the rows (the definition is InfoTable), whether the
  // rows are filled, whether a manual refresh reloads them, and whether their source is outside
  // the catalog and configuration files.
  const TNOXTableLoadEvent& TableLoadMethod() const { return FTableLoadMethod; }
  void SetTableLoadMethod(TNOXTableLoadEvent Value) { FTableLoadMethod = std::move(Value); }
  bool TableLoaded() const { return FTableLoaded; }
  void SetTableLoaded(bool Value) { FTableLoaded = Value; }
  bool AlwaysLoadTable() const { return FAlwaysLoadTable; }
  void SetAlwaysLoadTable(bool Value) { FAlwaysLoadTable = Value; }
  bool NonCatalogTableLoad() const { return FNonCatalogTableLoad; }
  void SetNonCatalogTableLoad(bool Value) { FNonCatalogTableLoad = Value; }

  // --- definition text (noxtablelists_sql.cpp) ---
  // CREATE TABLE with columns, constraints (foreign keys only with IncludeDependentObjects) and
  // every storage clause; indexes and triggers are not part of it.
  String GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) override;
  // For mutually dependent tables: ALTER TABLE adding the foreign keys; else empty.
  String GetPostCreateSQL() override;
  // For mutually dependent tables: ALTER TABLE dropping the foreign keys; else empty.
  String GetPreDropSQL() override;
  String GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) override;
  // The script that adds this table, turns it into OtherObject, or drops it; kept in AlterSQL.
  void BuildAlterSQL(TNOXAlterType AlterType, TNOXConfigObject* OtherObject, Char StatementTerminator) override;
  String GetAlterSQL() override { return FAlterSQL; }
  // The table-level clauses whose value differs in OtherTable, each on its own line.
  String GetAlterChangesSQL(TNOXBaseTable* OtherTable);
  // The table's columns, constraints, indexes and triggers as ALTER scripts compare them.
  TNOXBaseTableObjects& TableObjects();
  TNOXConfigObjectsDifference& TableDifference();

  // --- information tables (noxtables_info.cpp) ---
  // The definition an information table is built from on first use (nullptr for other tables).
  const TNOXInfoTable* InfoTable() const { return FInfoTable; }
  // Makes the table an information table of Definition, built on first use.
  void SetInfoTable(const TNOXInfoTable* Definition);
  // Configuration tables: the definition the table is built from on first use, like an
  // information table's, while the table stays an ordinary table of its schema (nullptr for others).
  const TNOXInfoTable* TableLoadClass() const { return FTableLoadClass; }
  void SetTableLoadClass(const TNOXInfoTable* Definition);
  // Adds the definition's columns after "__RowID", its one-column plain indexes and the settings
  // every information table has.
  void BuildInfoTable(const TNOXInfoTable& Definition);
  // "__RowID", the system key, default privileges and Select for Public, then the definition's
  // columns and indexes; validated.
  void DynamicCreate() override;

  // --- configuration object ---
  // "temporary table" for a session table that is not a working copy, else "table".
  String GetTypeName() const override;
  // Also clears the working states of an ALTER: Maintaining, DelayedConstraintCheck,
  // AlteringConstraint and AlterState, and empties TableObjects.
  void ResetReferences() override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void RegisterDependency(TNOXConfigObject* ReferencedObject) override;
  void ReferenceIDChanged(TNOXConfigObject* ReferencedObject, int32_t NewID) override;
  void ReferenceRenamed(TNOXConfigObject* ReferencedObject, StringView NewName) override;
  bool DependencyExists(TNOXConfigObject* SourceObject, bool OrderedOnly) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  // Select, Insert, Update, Delete, Create, Alter and Drop.
  void GrantAllPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;
  // Select, and for a table that is not a system object also Insert, Update and Delete.
  void GrantRestrictedPrivileges(TNOXUser* EffectiveUser, TNOXAuthorization* GrantTo) override;

  void NoCandidateKeyError(TNOXSelectedColumns& TargetColumns);
  void InvalidCompressionError();

protected:
  void SaveIndexesChecksum(TNOXMemoryStream& Stream) override;

private:
  void ValidateStorage();

  const TNOXInfoTable* FInfoTable = nullptr;
  const TNOXInfoTable* FTableLoadClass = nullptr;

  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize;
  int32_t FBlobBlockSize;
  int32_t FPublishBlockSize;
  std::unique_ptr<TNOXConstraints> FConstraints;
  bool FConstraintTablesSet = false;
  bool FProcessingConstraintTables = false;
  std::unique_ptr<TNOXSelectedConfigObjects> FConstraintTables;
  bool FIsTargetOfForeignKey = false;
  int32_t FMaxRowBufferSize = 32768;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxPublishBufferSize = 32768;
  int32_t FPublishCompression = 0;
  bool FIsPublished = false;
  int64_t FPublishedOn = 0;
  String FPublishID;
  int32_t FPublishType = 0;
  bool FAlteringConstraint = false;
  TNOXAlterStates FAlterState;
  int64_t FBatchOffset = 0;
  int64_t FBatchSize = 0;
  int64_t FBatchPos = 0;
  int64_t FBatchTimeStamp = 0;
  bool FDelayedConstraintCheck = false;
  bool FLoadingUpdates = false;
  bool FResultSet = false;
  bool FSuppressCreateWarning = false;
  std::unique_ptr<TNOXStringsList> FUpdatePublishIDs;
  TNOXTableLoadEvent FTableLoadMethod;
  bool FTableLoaded = false;
  bool FAlwaysLoadTable = false;
  bool FNonCatalogTableLoad = false;
  std::unique_ptr<TNOXBaseTableObjects> FTableObjects;
  std::unique_ptr<TNOXConfigObjectsDifference> FTableDifference;
  String FAlterSQL;
};

}  // namespace nox
