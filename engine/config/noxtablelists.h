// Table lists of a schema: its tables, its temporary tables (session tables and the working copies
// of tables under alteration), the combined non-owning list of its tables and views, and the
// non-owning lists of tables used for foreign-key links, lock ordering and batch ordering; the
// selection of a table's parts that ALTER scripts are built from.
//
// Names are unique among a schema's tables, temporary tables, views and temporary views: each of
// the owning lists checks the other three before it accepts a name.
//
// The list records are those of every owning list (int32 count of non-system elements, then their
// records); temporary tables are never written.
#pragma once

#include <cstdint>

#include "noxcatalogobj.h"

namespace nox {

class TNOXBaseTable;
class TNOXVirtualTable;
class TNOXSchema;

struct TNOXInfoTable;

// The definitions of the information tables "Tables", "TemporaryTables" and "TablePrivileges"
// (case ignored); nullptr for any other name.
const TNOXInfoTable* FindTableListInfoTable(StringView TableName);

// The schema that holds List (the list's Parent), or nullptr.
TNOXSchema* SchemaOfList(const TNOXConfigObject* List);

// The tables followed by the views of a schema; never owns them.
class TNOXVirtualTables : public TNOXPrivilegedCatalogObjects {
public:
  TNOXVirtualTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXVirtualTable* GetVirtualTable(int32_t Index) const;
  bool GetDefaultOwnsObjects() const override { return false; }
  // 4,096: the rebuilt list raises 405 when it holds that many.
  int32_t GetMaxCount() const override;
  String GetTypeName() const override;
};

// A selection of tables and views.
class TNOXReferencedVirtualTables : public TNOXSelectedConfigObjects {
public:
  explicit TNOXReferencedVirtualTables(TNOXConfigObject* OwnerConfig);

  TNOXVirtualTable* GetVirtualTable(int32_t Index) const;
};

// The base tables of a schema.
class TNOXBaseTables : public TNOXPrivilegedCatalogObjects {
public:
  // An owning list.
  TNOXBaseTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  TNOXBaseTable* GetTable(int32_t Index) const;
  // Set while a duplicate check of this list runs through the schema's other lists.
  bool CheckingDuplicates() const { return FCheckingDuplicates; }
  // A new PublishID for every published table of the list.
  void ResetPublishIDs();

  String GetTypeName() const override;
  // A new base table owned by System.
  TNOXConfigObject* CreateObject() override;
  TNOXPrivilegedConfigObject* CreateObjectForOwner(TNOXUser* OwnerUser) override;
  // 400 when a table, temporary table, view or temporary view of the schema has the name.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  // 405 of the schema's tables and views when they are full (the schema's Tables list only);
  // otherwise the plain insert.
  void Insert(int32_t InsertPos, TNOXConfigObject* NewObject) override;
  // The schema rebuilds its list of tables and views.
  void Changed() override;

protected:
  // A list of tables that owns them or not.
  TNOXBaseTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog, bool OwnsObjects);
  // The plain duplicate check of this list and of the schema's other lists of tables and views,
  // under the guard.
  void CheckNameInSchema(TNOXConfigObject* NewObject);

private:
  bool FCheckingDuplicates = false;
};

// The temporary tables of a schema; they never mark the catalog modified.
class TNOXTemporaryTables : public TNOXBaseTables {
public:
  TNOXTemporaryTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  String GetTypeName() const override;
  void SetModified(bool) override {}
  // Nothing for a working copy (it carries the name of the table it replaces); otherwise 400 when a
  // temporary table, table, view or temporary view of the schema has the name.
  void CheckDuplicateName(TNOXConfigObject* NewObject) override;
  void Changed() override {}
};

// Tables linked by foreign keys, or taking part in a batch update or a transaction; never owns them.
class TNOXReferencedTables : public TNOXBaseTables {
public:
  TNOXReferencedTables(TNOXConfigObject* OwnerConfig, TNOXCatalog* OwnerCatalog);

  bool GetDefaultOwnsObjects() const override { return false; }
  String GetTypeName() const override;
  void SetModified(bool) override {}
  void Changed() override {}
  // No check: a reference list holds tables of their own lists.
  void CheckDuplicateName(TNOXConfigObject*) override {}

  // Ascending LockSlot.
  void SortByLockSlot();
  // Ascending ID.
  void SortByID();
  // Ascending BatchTimeStamp; on equal stamps a table sorts after the tables it depends upon.
  void SortByTimeStamp();
  // On a sorted list: drops each entry whose ID equals its predecessor's.
  void RemoveDuplicates();
};

// The parts of one table (columns, constraints, indexes, triggers) that ALTER scripts compare.
class TNOXBaseTableObjects : public TNOXSelectedConfigObjects {
public:
  TNOXBaseTableObjects(TNOXConfigObject* OwnerConfig, TNOXBaseTable* OwnerTable);

  TNOXBaseTable* Table() const { return FTable; }
  // The table's columns, constraints, indexes and triggers, in this order, without hidden objects
  // and constraint indexes.
  void SelectObjects() override;
  // A new object of Source's kind from the table's matching list; nullptr for other kinds.
  TNOXConfigObject* GetNewObjectFor(TNOXConfigObject* SourceObject) override;

private:
  TNOXBaseTable* FTable;
};

// Orders two tables of equal batch time stamps: the one depending on the other after it.
int CompareTablesByTimeStamp(const TNOXConfigObject* First, const TNOXConfigObject* Second);

}  // namespace nox
