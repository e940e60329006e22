// The Information schema: registering its 25 tables in a database's catalog, filling one when a
// read finds it not loaded, and marking one or all of them to be filled again.
#include "noxlocalinfoschema.h"

#include <memory>

#include "noxcatalog.h"
#include "noxerror.h"
#include "noxinfotables.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsystable.h"
#include "noxroutines.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtriggers.h"
#include "noxviews.h"

namespace nox {

namespace {

using TIS = TNOXInformationSchema;

// The tables in registration order with their fillers.
struct TInformationTableEntry {
  StringView Name;
  TIS::TFiller Filler;
};

// A name added here also needs a definition that FindInformationTableDefinition can find; without
// one, CreateInformationSchema throws when it reaches the entry, after the tables above it have
// been added.
constexpr TInformationTableEntry InformationTables[] = {
    {u"SchemaObjects", &TIS::LoadSchemaObjects},
    {u"SchemaDifference", &TIS::LoadSchemaDifference},
    {u"Dependencies", &TIS::LoadDependencies},
    {u"Tables", &TIS::LoadTables},
    {u"TemporaryTables", &TIS::LoadTemporaryTables},
    {u"TablePrivileges", &TIS::LoadTablePrivileges},
    {u"TableColumns", &TIS::LoadTableColumns},
    {u"Constraints", &TIS::LoadConstraints},
    {u"ConstraintColumns", &TIS::LoadConstraintColumns},
    {u"Indexes", &TIS::LoadIndexes},
    {u"IndexColumns", &TIS::LoadIndexColumns},
    {u"Triggers", &TIS::LoadTriggers},
    {u"TriggerColumns", &TIS::LoadTriggerColumns},
    {u"Views", &TIS::LoadViews},
    {u"TemporaryViews", &TIS::LoadTemporaryViews},
    {u"ViewPrivileges", &TIS::LoadViewPrivileges},
    {u"ViewColumns", &TIS::LoadViewColumns},
    {u"ViewIndexes", &TIS::LoadViewIndexes},
    {u"ViewIndexColumns", &TIS::LoadViewIndexColumns},
    {u"Procedures", &TIS::LoadProcedures},
    {u"ProcedurePrivileges", &TIS::LoadProcedurePrivileges},
    {u"ProcedureParams", &TIS::LoadProcedureParams},
    {u"Functions", &TIS::LoadFunctions},
    {u"FunctionPrivileges", &TIS::LoadFunctionPrivileges},
    {u"FunctionParams", &TIS::LoadFunctionParams},
};

// The definition of the Information table Name, from the catalog class that describes it
// ("Dependencies" shows what the configuration's table of that name shows).
const TNOXInfoTable* FindInformationTableDefinition(StringView Name) {
  // The finders are asked in this order and the first non-null answer is taken, so a name that two
  // catalog classes described would get the definition of the earlier one.
  for (auto* Find : {&FindSchemaInfoTable, &FindTableListInfoTable, &FindTablePartsInfoTable, &FindTriggerInfoTable,
                     &FindViewInfoTable, &FindRoutineInfoTable})
    if (const TNOXInfoTable* Definition = Find(Name)) return Definition;
  // FindInfoTable is asked for this one name alone. Any other name the finders above don't know
  // ends as nullptr, which the caller turns into an exception.
  if (SameTextIgnoreCase(Name, u"Dependencies")) return FindInfoTable(Name);
  return nullptr;
}

// Adds one Information table: built on first use from Definition, a temporary read-only system
// table filled by Filler of Fillers.
void AddInformationTable(TNOXSchema& Information, const TNOXInfoTable& Definition,
                         const std::shared_ptr<TNOXInformationSchema>& Fillers, TIS::TFiller Filler) {
  TNOXBaseTables& Tables = Information.Tables();
  std::unique_ptr<TNOXBaseTable> Table(static_cast<TNOXBaseTable*>(Tables.GetNewObject()));
  Table->SetInfoTable(&Definition);
  Table->SetSystemObject(true);
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  Table->SetName(Definition.Name);
  Table->SetInternalName(Definition.Name);
  // The lambda holds Fillers by shared pointer, so the filler object lives as long as any table's
  // load method refers to it. That object refers to the database manager by plain reference, so
  // the manager must outlive each load.
  Table->SetTableLoadMethod([Fillers, Filler](TNOXBaseTable* Loaded) { Fillers->Fill(*Loaded, Filler); });
  Table->SetAlwaysLoadTable(false);
  Table->SetNonCatalogTableLoad(false);
  Tables.Add(Table.get());
  // The unique_ptr gives the table up after Add has returned; an exception in a step before that
  // destroys the half-built table instead of leaking it.
  Table.release();
}

}  // namespace

void CreateInformationSchema(TNOXLocalDatabaseManager& Database) {
  TNOXSchema* Information = Database.Catalog().InformationSchema();
  if (!Database.CreateSchemaInformation() || Information == nullptr) return;
  // One filler object serves all the tables registered by this call; they share its FRows, which
  // Fill sets for the time of one table.
  auto Fillers = std::make_shared<TNOXInformationSchema>(Database);
  for (const TInformationTableEntry& Entry : InformationTables) {
    // A table already registered is left as it is, so running this again adds just the names still
    // absent and keeps the loaded state of the others.
    if (Information->Tables().FindByName(Entry.Name, false) != nullptr) continue;
    const TNOXInfoTable* Definition = FindInformationTableDefinition(Entry.Name);
    if (Definition == nullptr)
      throw ENOXException(ErrOther, FormatMsg(u"The Information table %s has no definition", {Entry.Name}));
    AddInformationTable(*Information, *Definition, Fillers, Entry.Filler);
  }
}

// Runs as the last step of a chain: LoadInformationTable sets the current manager, calls the
// table's load method, and the lambda stored by AddInformationTable calls this with its filler.
void TNOXInformationSchema::Fill(TNOXBaseTable& Table, TFiller Filler) {
  TNOXTableManager* Manager = FDatabase.InformationTableManager();
  // The current manager must belong to this very table, compared by address. A load method called
  // outside LoadInformationTable finds no manager, or that of another table, and is refused before
  // a row is written.
  if (Manager == nullptr || &Manager->BaseTable() != &Table || Table.InfoTable() == nullptr)
    throw ENOXException(ErrLocalConfig, RsnInformationTablesNotAvailable);
  FillSystemTable(FDatabase.LocalSession(), *Manager, *Table.InfoTable(), [&](TNOXSystemTableRows& Rows) {
    // Fillers take no arguments and write through FRows, which points to a row writer that belongs
    // to FillSystemTable. It is therefore set here and cleared on both ways out, so that no stale
    // pointer remains after the callback.
    FRows = &Rows;
    try {
      (this->*Filler)();
    } catch (...) {
      FRows = nullptr;
      throw;
    }
    FRows = nullptr;
  });
}

// ---- The database manager's side ---------------------------------------------------------------------

void TNOXLocalDatabaseManager::LoadInformationTable(TNOXTableManager& TableManager) {
  TNOXBaseTable& Table = TableManager.BaseTable();
  if (!Table.TableLoadMethod()) throw ENOXException(ErrLocalConfig, RsnInformationTablesNotAvailable);
  // The previous manager is kept and put back on success and on failure, so a load started while
  // another is running doesn't take away the outer one's manager.
  TNOXTableManager* Previous = FInformationTableManager;
  FInformationTableManager = &TableManager;
  // The rows stay only while the table stays open: closing an Information table forgets them.
  try {
    Table.TableLoadMethod()(&Table);
  } catch (...) {
    // A failed load also leaves the table marked to be kept open, and restores the manager before
    // the exception travels on.
    TableManager.SetKeepOpen(true);
    FInformationTableManager = Previous;
    throw;
  }
  TableManager.SetKeepOpen(true);
  FInformationTableManager = Previous;
}

// Clears the loaded mark and nothing else; the rows are not rebuilt until a read finds the table
// not loaded. A missing schema or an unknown table name is ignored without an error.
void TNOXLocalDatabaseManager::InvalidateInformationTable(StringView TableName) {
  TNOXSchema* Schema = FCatalog->InformationSchema();
  if (Schema == nullptr) return;
  if (auto* Table = static_cast<TNOXBaseTable*>(Schema->Tables().FindByName(TableName, false)))
    Table->SetTableLoaded(false);
}

}  // namespace nox
