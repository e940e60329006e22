// The Information schema of an open database: 25 read-only tables in the catalog's system schema
// "Information" that describe the database's own catalog (its objects in dependency order, the
// last COMPARE DATABASE difference, dependencies, tables, temporary tables, columns, constraints,
// indexes, triggers, views, functions and procedures with their parameters and privileges).
//
// The tables are registered once per database manager, at its first open (the cached-updates
// database gets none), built on first use from their definitions and filled from the catalog in
// memory by the fillers here whenever a read finds them not loaded; any catalog change marks them
// not loaded again. Their files live in the Configuration database's file manager. Fillers run as
// the System user and show what the user who asked may see.
//
// The unit is split by job: noxlocalinfoschema.cpp (registering, loading, invalidating) and
// noxlocalinfoschema_fillers.cpp (the fillers).
#pragma once

#include <functional>

#include "noxdefs.h"

namespace nox {

class TNOXBaseTable;
class TNOXConfigObject;
class TNOXConfigObjects;
class TNOXLocalDatabaseManager;
class TNOXPrivilegedConfigObject;
class TNOXRoutine;
class TNOXSchema;
class TNOXSystemTableRows;
class TNOXVirtualTable;

// Registers the 25 Information tables of Database in its catalog's Information schema, in their
// fixed order, each filled by its filler bound to Database.
void CreateInformationSchema(TNOXLocalDatabaseManager& Database);

// The fillers of one database's Information tables.
class TNOXInformationSchema {
public:
  using TFiller = void (TNOXInformationSchema::*)();

  explicit TNOXInformationSchema(TNOXLocalDatabaseManager& Database) : FDatabase(Database) {}

  // Fills Table (one of this database's Information tables) through the database's current
  // Information table manager, running Filler.
  void Fill(TNOXBaseTable& Table, TFiller Filler);

  // ---- Fillers (noxlocalinfoschema_fillers.cpp), in registration order ----
  void LoadSchemaObjects();
  void LoadSchemaDifference();
  void LoadDependencies();
  void LoadTables();
  void LoadTemporaryTables();
  void LoadTablePrivileges();
  void LoadTableColumns();
  void LoadConstraints();
  void LoadConstraintColumns();
  void LoadIndexes();
  void LoadIndexColumns();
  void LoadTriggers();
  void LoadTriggerColumns();
  void LoadViews();
  void LoadTemporaryViews();
  void LoadViewPrivileges();
  void LoadViewColumns();
  void LoadViewIndexes();
  void LoadViewIndexColumns();
  void LoadProcedures();
  void LoadProcedurePrivileges();
  void LoadProcedureParams();
  void LoadFunctions();
  void LoadFunctionPrivileges();
  void LoadFunctionParams();

private:
  // The database's Default schema.
  TNOXSchema& Schema();
  // Calls Fill for each table of the Default schema the asking user may see, in catalog order.
  void ForEachVisibleTable(const std::function<void(TNOXBaseTable&)>& Fill);
  // Whether Object is shown (schema objects, differences, dependencies): to administrators, when it
  // is a privileged object visible to the user, or when it is not privileged and the privileged
  // object that owns it is visible.
  bool ObjectOrOwnerVisible(TNOXConfigObject& Object);
  // Whether the user may read the definition of Object: administrators and its owner.
  bool DefinitionVisible(TNOXPrivilegedConfigObject& Object);
  // Whether the user may read the SQL texts of a selection or difference entry: the texts of a view
  // or routine hold its definition, so they follow DefinitionVisible; those of others are shown.
  bool SQLTextVisible(TNOXConfigObject& Object);
  // The shared part of Tables and TemporaryTables.
  void SetTableRow(TNOXBaseTable& Table);
  // The dependency rows of Object (its dependencies computed once).
  void AddDependencyRows(TNOXConfigObject& Object);
  // Index rows or index column rows of Table (a table or view) under OwnerColumn.
  void AddIndexRows(TNOXVirtualTable& Table, StringView OwnerColumn, bool TableIndexes);
  void AddIndexColumnRows(TNOXVirtualTable& Table, StringView OwnerColumn);
  // The privilege rows of every visible object of List.
  void AddPrivilegeRowsOf(TNOXConfigObjects& List);
  // The shared part of Procedures and Functions.
  void SetRoutineRow(TNOXRoutine& Routine);
  // The parameter rows of every visible routine of List under OwnerColumn.
  void AddParamRows(TNOXConfigObjects& List, StringView OwnerColumn);

  TNOXLocalDatabaseManager& FDatabase;
  // The rows of the table being filled; valid inside Fill only.
  TNOXSystemTableRows* FRows = nullptr;
};

}  // namespace nox
