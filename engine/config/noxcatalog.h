// The catalog root: one database's catalog. It hands out the catalog's object IDs, carries the
// catalog's format version and change flag, and is the body of the catalog file.
//
// Catalog file body (little-endian; no base record of a configuration object):
//   Version  int64 (ten-thousandths; the engine's catalog format version 2.05 = 20500 when written)
//   LastID   int32 (the last ID handed out to a catalog object)
//   Schemas  list record of the schemas (the system schema "Information" is not written)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "noxdatabases.h"
#include "noxexpr_tree.h"
#include "noxlockable.h"

namespace nox {

class TNOXSchema;
class TNOXSchemas;
class TNOXBaseTable;
class TNOXVirtualTable;
class TNOXColumn;
class TNOXColumns;
class TNOXIndex;
class TNOXUser;
class TNOXView;

// A base table's index pages must hold Index's keys: its page size grows to the index's required
// size rounded up to a multiple of the character set's default page size. Other tables keep theirs.
void AdjustIndexPageSize(TNOXVirtualTable* Table, TNOXIndex& Index);

class TNOXCatalog : public TNOXLockableConfigObject, public TNOXCatalogLink {
public:
  // ID 1; the system schema "Information" and the schema "Default" take IDs 3 and 4; not modified.
  // OwnerConfig is the configuration of the database entry.
  explicit TNOXCatalog(TNOXConfigObject* OwnerConfig);
  ~TNOXCatalog() override;

  TNOXSchemas& Schemas() { return *FSchemas; }
  // The system schema "Information": its tables are built by the session, never saved.
  TNOXSchema* InformationSchema() const { return FInformationSchema; }
  // The schema "Default", which holds the database's tables, views and routines.
  TNOXSchema* DefaultSchema() const { return FDefaultSchema; }

  int32_t LastID() const { return FLastID; }
  int64_t Version() const { return FVersion; }
  // Stores Value and marks the catalog modified when it differs.
  void SetVersion(int64_t Value);
  bool Modified() const { return FModified; }
  // The database entry whose catalog this is (the catalog's Parent), or nullptr.
  TNOXDatabaseContainer* Database() const;

  // --- root services of the catalog's objects ---
  int64_t GetConfigVersion() const override { return FVersion; }
  bool GetModified() const override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  // LastID + 1 (1 after the largest int32); marks the catalog modified.
  int32_t GetNextID() override;
  void NoteLoadedID(int32_t ID) override;

  // --- configuration object ---
  bool GetNameRequired() const override { return false; }
  String GetTypeName() const override;
  String GetParentName() const override { return String(); }
  String GetParentTypeName() const override { return String(); }
  // Transaction lock at 0x2000 (1 byte), read and write locks at 0x2001 (4,096 bytes).
  int64_t GetLockOffset(TNOXLockType LockType) override;
  int64_t GetLockRange(TNOXLockType LockType) override;
  // Writes the catalog file body; the catalog is no longer modified.
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  // Reads the catalog file body (a newer version raises 100 after it was stored, as does a stored
  // LastID below an ID in use), then reconciles the owners and grants of its objects with the
  // configuration's users and roles.
  void Load(TNOXMemoryStream& Stream) override;
  // The catalog's flag and the Default schema's.
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void Reset() override;
  // From another catalog also Version, LastID and the schemas' contents.
  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  // For another catalog also equal Versions and schemas.
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  // The name check (the catalog carries the database's name), then the schemas.
  void Validate() override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;

  // Drops grants to, and hands to System what is granted by, names that are no longer a user or
  // role of the configuration, and what such a name owns unless it holds a body, in every schema
  // and its stored lists. True when anything changed (the catalog is then modified).
  bool ReconcileAuthorizations();
  // The first table, view, procedure or function of a schema that holds a body run with its
  // owner's rights (RunsBodyAsOwner) and is not owned by UserName (nullptr when none).
  TNOXPrivilegedConfigObject* FindBodyNotOwnedBy(StringView UserName);
  // The smallest lock slot from 1 that no table or view of the Default schema uses.
  int32_t GetNewVirtualTableLockSlot();
  // The smallest lock slot from 1 that no procedure or function of the Default schema uses.
  int32_t GetNewRoutineLockSlot();

  // --- name lookup for SQL (noxcatalog_resolve.cpp) ---
  // The schema of a token's qualifier (SourceName); the Default schema without one.
  TNOXSchema* GetTokenSchema(const TNOXExprToken& Token, bool RaiseException);
  // With IncludeTemporary first the schema's temporary tables and views (no visibility check),
  // then its tables and views as visible to User; 401 when missing and RaiseException.
  TNOXVirtualTable* FindVirtualTable(TNOXSchema* Schema, StringView TableName, bool IncludeTemporary,
                                     bool RaiseException, TNOXUser* User);
  // The same over temporary tables and base tables only.
  TNOXBaseTable* FindTable(TNOXSchema* Schema, StringView TableName, bool IncludeTemporary, bool RaiseException,
                           TNOXUser* User);
  // The table or view a column reference belongs to (raising when it does not exist).
  TNOXVirtualTable* FindColumnTable(const TNOXExprToken& Token, TNOXUser* User, bool IncludeTemporary,
                                    StringView DefaultTableName, StringView SchemaName, TNOXConfigObject* DefaultTable);
  // Whether ColumnToken is a column reference to a column of the table TableToken names.
  bool TableHasColumn(const TNOXExprToken& TableToken, const TNOXExprToken& ColumnToken, TNOXUser* User);
  // Binds Token by Kind (collation, column, function, procedure, row column or table reference).
  void ResolveReference(TNOXExprToken& Token, TNOXTokenType Kind, StringView DefaultTableName, StringView SchemaName,
                        TNOXConfigObject* DefaultTable, TNOXUser* User);
  // A temporary view owned by User for the derived query of Token (its first argument), added to
  // the schema's temporary views; Token takes the view's ID and name. A failure frees the view.
  void CreateDerivedTable(TNOXExprToken& Token, TNOXUser* User);
  // The temporary view of a derived-table token goes to OnRemoveTemporaryView, or without a
  // handler is removed and freed.
  void ReleaseDerivedTable(TNOXExprToken& Token, TNOXUser* User);
  // Whether the column behind a column reference has a text index of its table usable for it.
  bool IsTextIndexedColumn(const TNOXExprToken& Token, TNOXUser* User, StringView DefaultTableName,
                           StringView SchemaName, TNOXConfigObject* DefaultTable);
  // Inserts at Position one copy of SelectItem per visible column of Table; Position moves on.
  void ExpandColumnsWildcard(TNOXVirtualTable* Table, int32_t& Position, TNOXExprToken& SelectItem,
                             TNOXExprToken& TableToken);
  // Appends one resolved column reference per visible column of Table to ListToken.
  void AddTableColumns(TNOXVirtualTable* Table, TNOXExprToken& TableToken, TNOXExprToken& ListToken);
  // A new token typed like parameter Index of that stored function or procedure, or nil.
  TNOXExprTree GetFunctionParamToken(const String& FunctionName, int32_t Index);
  TNOXExprTree GetProcedureParamToken(const String& ProcedureName, int32_t Index);

  // --- query shape (noxcatalog_query.cpp); Query is a query token ---
  // No FROM clause.
  bool ReturnsNoTableResult(const TNOXExprToken& Query) const;
  // An INTO clause.
  bool ReturnsParamsResult(const TNOXExprToken& Query) const;
  bool ReturnsGroupedResult(const TNOXExprToken& Query) const;
  bool ReturnsOrderedResult(const TNOXExprToken& Query) const;
  // A next query of a set operation.
  bool ReturnsMergedResult(const TNOXExprToken& Query) const;
  // DISTINCT, or a set operation other than UNION ALL joining the query or its next query.
  bool ReturnsDistinctResult(const TNOXExprToken& Query) const;
  // The query's set operation is one of the six set operations.
  bool ReturnsMergedInputResult(const TNOXExprToken& Query) const;
  // Aggregates without GROUP BY: some select item has one and no other item has a column
  // reference, or HAVING makes the whole table one group.
  bool ReturnsSingleRowResult(const TNOXExprToken& Query) const;
  // A RANGE clause.
  bool ReturnsRangedResult(const TNOXExprToken& Query) const;
  // COUNT(*), or MAX or MIN of a column that leads an index, over one table without a correlated
  // sub-query in WHERE.
  bool ReturnsFunctionResult(const TNOXExprToken& Query);
  // Whether the result can be a cursor on the source table itself; LiveIndex is the index that
  // orders it (-1 when not live).
  bool ReturnsLiveResult(const TNOXExprToken& Query, int32_t& LiveIndex);
  // The table or view of the first FROM item (in another database's catalog when qualified), or
  // nullptr without FROM.
  TNOXVirtualTable* GetQuerySourceTable(const TNOXExprToken& Query, bool FollowViews);
  // Whether the items of ListToken (ORDER BY or select items) match the leading columns of Index
  // by name, collation and direction.
  bool IndexMatchesTokens(const TNOXExprToken& Query, TNOXVirtualTable* Table, const TNOXExprToken* ListToken,
                          TNOXIndex* Index);

  // --- result tables (noxcatalog_result.cpp) ---
  // Defines Table as the result of Query: the row ID, one column per select item (with its origin
  // column when WithOrigins), the hidden "__GroupBy", "__Distinct" and "__OrderBy" indexes, and
  // with CheckPrimaryKey the system key; then validates it.
  void BuildResultTable(const TNOXExprToken& Query, TNOXVirtualTable* Table, bool WithOrigins, bool CheckPrimaryKey);
  // Defines Table as a live result of Query: the row ID and one column per item that is not a
  // hidden column of the source table; then validates it.
  void BuildLiveResultTable(const TNOXExprToken& Query, TNOXVirtualTable* Table);
  // Defines Table as the table of published updates.
  void BuildUpdatesTable(TNOXBaseTable* Table);
  // Appends to Index one index column per item of ListToken (at most MaxColumns, hidden items
  // skipped) on the result column the item stands for.
  void BuildResultIndex(TNOXColumns& Columns, TNOXIndex* Index, int32_t MaxColumns, const TNOXExprToken* ListToken);
  // Orders a result without ORDER BY like the source table's primary key (or its first index), else
  // by the row ID.
  void BuildDefaultResultIndex(const TNOXExprToken& Query, TNOXColumns& Columns, const TNOXExprToken* SelectList,
                               TNOXIndex* Index);

  // Fired after a derived table's temporary view was added, and when it is no longer needed.
  std::function<void(TNOXView* ViewToAdd)> OnAddTemporaryView;
  std::function<void(TNOXView* ViewToRemove)> OnRemoveTemporaryView;

  // --- TNOXCatalogLink ---
  TNOXPrivilegedConfigObject* GetDefaultSchema() override;
  std::array<TNOXConfigObjects*, 4> GetDefaultSchemaObjectLists() override;

private:
  // A new schema added to Schemas (owned by the list); ID 0 draws the next catalog ID.
  TNOXSchema* AddSchema(StringView Name, StringView Description, bool System, int32_t ID);
  // A damaged body may lack the record of the Default schema (ID 4), and the merge by ID then
  // drops that schema: the loaded schema named "Default" takes its place, else a new empty one,
  // and the catalog stays modified so that the mended body is written.
  void KeepDefaultSchema();
  // Token.Collation := the configuration's collation of the name's base, with its switches.
  void ResolveCollation(TNOXExprToken& Token);

  std::unique_ptr<TNOXSchemas> FSchemas;
  TNOXSchema* FInformationSchema = nullptr;
  TNOXSchema* FDefaultSchema = nullptr;
  int32_t FLastID = 2;
  // LastID after the built-in schemas; the highest ID the current load met (at least the former).
  int32_t FBuiltInLastID = 2;
  int32_t FHighestLoadedID = 0;
  int64_t FVersion = CatalogFormatVersion;
  bool FModified = false;
};

}  // namespace nox
