// The database's maintenance operations: the schema difference of two databases (COMPARE), the
// migration of a database from another product through a migrator module (MIGRATE), REPAIR, VERIFY
// and OPTIMIZE TABLE on a table's files, and IMPORT and EXPORT TABLE between a table and a text file
// in a store. Each checks the database's state, takes the locks it needs, reports its status
// messages and leaves the work on files to the table manager or to a cursor of the execution layer.
//
// OPTIMIZE writes the table's rows into a working copy's new files in the order of an index and
// puts them in the table's place as one journal commit (the way ALTER TABLE does), so that a crash
// or failure leaves the old files or the new ones, never a mix. EXPORT writes into the store's
// ".Tmp" file and gives it its name only when the cursor finished; a stopped export leaves no file.
#include <memory>

#include "noxcatalog.h"
#include "noxconfig.h"
#include "noxcursor.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxindexes.h"
#include "noxindexfile.h"
#include "noxlocaldbmgr.h"
#include "noxlocaldbmgr_maint.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxmodules.h"
#include "noxparam.h"
#include "noxprivileges.h"
#include "noxschemas.h"
#include "noxstores.h"
#include "noxstring.h"
#include "noxstrings.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtablemgr_scopes.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr char16_t MigrateText[] = u"MIGRATE FROM %s";
constexpr char16_t RepairTableText[] = u"REPAIR TABLE %s";
constexpr char16_t VerifyTableText[] = u"VERIFY TABLE %s";
constexpr char16_t OptimizeTableText[] = u"OPTIMIZE TABLE %s";
constexpr char16_t ImportTableText[] = u"IMPORT TABLE %s";
constexpr char16_t ExportTableText[] = u"EXPORT TABLE %s";
constexpr char16_t SchemaDifferenceTable[] = u"SchemaDifference";
constexpr char16_t TableObjectType[] = u"TABLE";

TNOXCursorTextTransfer& TextTransfer() {
  static TNOXCursorTextTransfer Transfer;
  return Transfer;
}

// The catalog's read lock for a scope.
class TMaintCatalogRead {
public:
  explicit TMaintCatalogRead(TNOXCatalogManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TMaintCatalogRead() { RunIgnoringFailure([&] { FManager.EndRead(); }); }
  TMaintCatalogRead(const TMaintCatalogRead&) = delete;
  TMaintCatalogRead& operator=(const TMaintCatalogRead&) = delete;

private:
  TNOXCatalogManager& FManager;
};

// A cursor of the database, freed at the end of the scope (taken out of the database's registry
// first).
class TMaintCursor {
public:
  TMaintCursor(TNOXLocalDatabaseManager& Database, TNOXCursor* Cursor) : FDatabase(Database), FCursor(Cursor) {}
  ~TMaintCursor() {
    FDatabase.Cursors().RemoveObject(FCursor, true);
    delete FCursor;
  }
  TMaintCursor(const TMaintCursor&) = delete;
  TMaintCursor& operator=(const TMaintCursor&) = delete;
  TNOXCursor& Cursor() const { return *FCursor; }

private:
  TNOXLocalDatabaseManager& FDatabase;
  TNOXCursor* FCursor;
};

// A store of the session opened shared and local only for one transfer, closed at the end.
class TMaintStore {
public:
  TMaintStore(TNOXLocalSessionManager& Session, const String& StoreName)
      : FSession(Session), FManager(Session.OpenStore(StoreName, ltShared, true)) {}
  ~TMaintStore() { RunIgnoringFailure([&] { FSession.CloseStore(FManager); }); }
  TMaintStore(const TMaintStore&) = delete;
  TMaintStore& operator=(const TMaintStore&) = delete;
  TNOXLocalStoreManager& Manager() const { return *static_cast<TNOXLocalStoreManager*>(FManager); }

private:
  TNOXLocalSessionManager& FSession;
  TNOXStoreManager* FManager;
};

// The text transfer the execution layer registered; 900 while there is none.
TNOXCursorTextTransfer& RegisteredTextTransfer() {
  TNOXCursorTextTransfer& Transfer = TextTransfer();
  if (!Transfer) throw ENOXException(ErrStatement, String(RsnStatementNotAvailable));
  return Transfer;
}

std::vector<String> ListOf(const TNOXStringsList& List) {
  std::vector<String> Names;
  Names.reserve(size_t(List.Count()));
  for (int32_t i = 0; i < List.Count(); ++i) Names.push_back(List.Strings(i));
  return Names;
}

// A configuration migrator whose module is open: the migration's statements come from it.
class TModuleMigrationSource : public TNOXMigrationSource {
public:
  explicit TModuleMigrationSource(TNOXMigrator& Migrator) : FMigrator(Migrator) {}

  bool ObjectMigrator() override { return FMigrator.Module()->ObjectMigratorModule(); }
  std::vector<String> ObjectNames() override { return Names(&TNOXMigrator::GetObjectNames); }
  String CreateObjectStatement(const String& ObjectName, const String& ObjectType, bool PostCreate) override {
    return FMigrator.GetCreateObjectStatement(ObjectName, ObjectType, PostCreate);
  }
  std::vector<String> TableNames() override { return Names(&TNOXMigrator::GetTableNames); }
  std::vector<String> ViewNames() override { return Names(&TNOXMigrator::GetViewNames); }
  std::vector<String> FunctionNames() override { return Names(&TNOXMigrator::GetFunctionNames); }
  std::vector<String> ProcedureNames() override { return Names(&TNOXMigrator::GetProcedureNames); }
  std::vector<String> IndexNames(const String& TableName) override {
    TNOXStringsList List;
    FMigrator.GetIndexNames(TableName, List);
    return ListOf(List);
  }
  std::vector<String> TriggerNames(const String& TableName) override {
    TNOXStringsList List;
    FMigrator.GetTriggerNames(TableName, List);
    return ListOf(List);
  }
  String CreateTableStatement(const String& TableName) override { return FMigrator.GetCreateTableStatement(TableName); }
  String CreateIndexStatement(const String& TableName, const String& IndexName) override {
    return FMigrator.GetCreateIndexStatement(TableName, IndexName);
  }
  String CreateTriggerStatement(const String& TableName, const String& TriggerName) override {
    return FMigrator.GetCreateTriggerStatement(TableName, TriggerName);
  }
  String CreateViewStatement(const String& ViewName) override { return FMigrator.GetCreateViewStatement(ViewName); }
  String CreateFunctionStatement(const String& FunctionName) override {
    return FMigrator.GetCreateFunctionStatement(FunctionName);
  }
  String CreateProcedureStatement(const String& ProcedureName) override {
    return FMigrator.GetCreateProcedureStatement(ProcedureName);
  }
  int32_t RowsToInsert(const String& TableName) override { return FMigrator.GetRowsToInsert(TableName); }
  String InsertStatement(const String& TableName) override { return FMigrator.GetInsertStatement(TableName); }

private:
  std::vector<String> Names(void (TNOXMigrator::*Get)(TNOXStringsList&)) {
    TNOXStringsList List;
    (FMigrator.*Get)(List);
    return ListOf(List);
  }

  TNOXMigrator& FMigrator;
};

// The name and type of an object migrator's "name=type" entry.
struct TMigratedObject {
  String Name;
  String Type;
};

std::vector<TMigratedObject> SplitObjectNames(const std::vector<String>& Entries) {
  TNOXStringsList List;
  for (const String& Entry : Entries) List.Add(Entry);
  std::vector<TMigratedObject> Objects;
  for (int32_t i = 0; i < List.Count(); ++i) Objects.push_back({List.GetName(i), List.GetValueFromIndex(i)});
  return Objects;
}

bool IsTableObject(const TMigratedObject& Object) { return SameTextIgnoreCase(Object.Type, TableObjectType); }

// The state every change of a database's files needs, the errors naming Text: open (402),
// writable (403), no active transaction (404).
void CheckMaintainable(TNOXLocalDatabaseManager& Database, StringView Text) {
  Database.CheckOpen(Text);
  Database.CheckWritable(Text);
  Database.CheckNoTransaction(Text);
}

}  // namespace

void SetCursorTextTransfer(TNOXCursorTextTransfer Transfer) { TextTransfer() = std::move(Transfer); }

// ---- COMPARE ----------------------------------------------------------------------------------------------

bool TNOXLocalDatabaseManager::Compare(TNOXLocalDatabaseManager& TargetDatabaseManager, Char StatementTerminator) {
  Open(ltShared);
  try {
    TargetDatabaseManager.Open(ltShared);
    try {
      TNOXSchema& Source = *FCatalog->DefaultSchema();
      TNOXSchema& Target = *TargetDatabaseManager.Catalog().DefaultSchema();
      // Both selections are made afresh: either catalog may have changed since the last compare.
      Source.SchemaObjects().Clear();
      Target.SchemaObjects().Clear();
      Source.SchemaDifference().Build(Source.SchemaObjects(), Target.SchemaObjects(), StatementTerminator);
      InvalidateInformationTable(SchemaDifferenceTable);
    } catch (...) {
      RunIgnoringFailure([&] { TargetDatabaseManager.Close(false); });
      throw;
    }
    TargetDatabaseManager.Close(false);
  } catch (...) {
    RunIgnoringFailure([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

// ---- MIGRATE ------------------------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::ExecuteMigrationStatement(const String& StatementText) {
  TNOXStatementManager* Statement = PrepareStatement(StatementText);
  // Frees a registered object (nothing for none), taken out of its registry first.
  struct TFree {
    TNOXHandleObject* Object;
    TNOXHandleObjects& Registry;
    ~TFree() {
      if (Object == nullptr) return;
      Registry.RemoveObject(Object, true);
      delete Object;
    }
  };
  TFree FreeStatement{Statement, StatementManagers()};
  TFree FreeCursor{Statement->Execute(), Cursors()};
}

void TNOXLocalDatabaseManager::Migrate(const String& MigratorName, TNOXExprToken* Parameters, bool MigrateData) {
  const String Text = FormatMsg(MigrateText, {MigratorName});
  CheckMaintainable(*this, Text);
  FSessionManager->MigrationStatusMessage(smStarted, *FDatabase);
  bool Completed = false;
  try {
    auto* Migrator =
        static_cast<TNOXMigrator*>(FSessionManager->Config().Migrators().FindByName(MigratorName, true));
    Migrator->OpenModule();
    try {
      Migrator->GetParams();
      if (Parameters != nullptr) {
        TNOXStorageEvaluator& Evaluator = FSessionManager->Evaluator();
        for (TNOXExprToken* Assignment : Parameters->ArgumentTokens()) {
          TNOXParamValue& Param = Migrator->ParamValues().FindByName(Assignment->LeftToken()->Name());
          Evaluator.Evaluate(Assignment->RightToken());
          Param.Assign(*Assignment->RightToken()->Value());
        }
      }
      Migrator->SetParams();
      TModuleMigrationSource Source(*Migrator);
      Completed = MigrateFrom(Source, MigrateData);
    } catch (...) {
      RunIgnoringFailure([&] { Migrator->CloseModule(); });
      throw;
    }
    Migrator->CloseModule();
  } catch (...) {
    RunIgnoringFailure([&] { FSessionManager->MigrationStatusMessage(smNotCompleted, *FDatabase); });
    throw;
  }
  FSessionManager->MigrationStatusMessage(Completed ? smCompleted : smNotCompleted, *FDatabase);
}

bool TNOXLocalDatabaseManager::MigrateFrom(TNOXMigrationSource& Source, bool MigrateData) {
  // Copies the rows of TableName through INSERT statements in one batch update of the table;
  // False when the progress asked to stop.
  const auto CopyRows = [&](const String& TableName) {
    auto& Manager = static_cast<TNOXTableManager&>(*OpenSchemaObjectManager(u"", TableName, false));
    bool Continue = true;
    try {
      FSessionManager->MigrationStatusMessage(smStarted, Manager.BaseTable());
      TNOXProgressScope Progress(*FSessionManager);
      Manager.BeginBatchUpdate();
      try {
        const int32_t RowsToInsert = Source.RowsToInsert(TableName);
        const int32_t BatchSize = Manager.GetBatchSize();
        for (int32_t Done = 0; Done < RowsToInsert && Continue;) {
          const String Insert = Source.InsertStatement(TableName);
          if (Insert.empty()) break;
          ExecuteMigrationStatement(Insert);
          ++Done;
          if (BatchSize > 0 && Done % BatchSize == 0) Manager.FlushBatchUpdate();
          Continue = FSessionManager->CheckProgressInterval(TruncPercent(Done, RowsToInsert));
        }
      } catch (...) {
        RunIgnoringFailure([&] { Manager.AbortBatchUpdate(); });
        throw;
      }
      Manager.EndBatchUpdate();
    } catch (...) {
      RunIgnoringFailure([&] { Manager.Close(false, true, true); });
      throw;
    }
    Manager.Close(false, true, true);
    return Continue;
  };
  const auto CreateIndexesAndTriggers = [&](const String& TableName) {
    for (const String& Index : Source.IndexNames(TableName))
      ExecuteMigrationStatement(Source.CreateIndexStatement(TableName, Index));
    for (const String& Trigger : Source.TriggerNames(TableName))
      ExecuteMigrationStatement(Source.CreateTriggerStatement(TableName, Trigger));
  };

  bool Continue = true;
  if (Source.ObjectMigrator()) {
    const std::vector<TMigratedObject> Objects = SplitObjectNames(Source.ObjectNames());
    for (const TMigratedObject& Object : Objects)
      ExecuteMigrationStatement(Source.CreateObjectStatement(Object.Name, Object.Type, false));
    if (MigrateData)
      for (size_t i = 0; i < Objects.size() && Continue; ++i)
        if (IsTableObject(Objects[i])) Continue = CopyRows(Objects[i].Name);
    if (!Continue) return false;
    for (const TMigratedObject& Object : Objects)
      if (IsTableObject(Object)) CreateIndexesAndTriggers(Object.Name);
    for (const TMigratedObject& Object : SplitObjectNames(Source.ObjectNames())) {
      const String PostCreate = Source.CreateObjectStatement(Object.Name, Object.Type, true);
      if (!PostCreate.empty()) ExecuteMigrationStatement(PostCreate);
    }
    return true;
  }
  for (const String& TableName : Source.TableNames()) {
    SetLastCreatedTable(nullptr);
    ExecuteMigrationStatement(Source.CreateTableStatement(TableName));
    // The rows go into the table the statement made, under the name the catalog gave it.
    if (MigrateData && LastCreatedTable() != nullptr) Continue = CopyRows(LastCreatedTable()->GetName());
    if (!Continue) return false;
    CreateIndexesAndTriggers(TableName);
  }
  for (const String& View : Source.ViewNames()) ExecuteMigrationStatement(Source.CreateViewStatement(View));
  for (const String& Function : Source.FunctionNames())
    ExecuteMigrationStatement(Source.CreateFunctionStatement(Function));
  for (const String& Procedure : Source.ProcedureNames())
    ExecuteMigrationStatement(Source.CreateProcedureStatement(Procedure));
  return true;
}

// ---- REPAIR and VERIFY ----------------------------------------------------------------------------------

namespace {

// Runs the table manager's Verify of TableName for REPAIR (Repair) or VERIFY on Database; the status
// messages bracket it. Answers whether errors were found.
template <class TOpen>
bool RunTableCheck(TNOXLocalSessionManager& Session, TNOXBaseTable& Table, bool Repair, bool StructureOnly,
                   TOpen&& OpenManager) {
  TNOXTableManager& Manager = OpenManager();
  bool FoundErrors = false;
  try {
    Session.VerifyStatusMessage(smStarted, Table, u"");
    bool Completed = false;
    try {
      if (Repair) {
        Completed = Manager.Verify(FoundErrors, true, StructureOnly);
      } else {
        TNOXObjectLockScope ReadLock(Manager, ltRead);
        Completed = Manager.Verify(FoundErrors, false, StructureOnly);
      }
    } catch (...) {
      RunIgnoringFailure([&] { Session.VerifyStatusMessage(smNotCompleted, Table, u""); });
      throw;
    }
    Session.VerifyStatusMessage(Completed ? smCompleted : smNotCompleted, Table, u"");
  } catch (...) {
    RunIgnoringFailure([&] { Manager.Close(false, true, true); });
    throw;
  }
  Manager.Close(false, true, true);
  return FoundErrors;
}

}  // namespace

bool TNOXLocalDatabaseManager::RepairTable(const String& TableName, bool StructureOnly) {
  const String Text = FormatMsg(RepairTableText, {TableName});
  CheckMaintainable(*this, Text);
  TMaintCatalogRead Read(*FCatalogManager);
  TNOXBaseTable& Table = *FindDDLTable(TableName);
  CheckDDLPrivilege(*FDatabase, prMaintain, Text);
  CheckDDLSystemObject(Table);
  Table.StartRepair();
  try {
    const bool FoundErrors = RunTableCheck(*FSessionManager, Table, true, StructureOnly, [&]() -> TNOXTableManager& {
      return *static_cast<TNOXTableManager*>(FTableManagers->Open(&Table, ltExclusive));
    });
    Table.EndRepair();
    return FoundErrors;
  } catch (...) {
    RunIgnoringFailure([&] { Table.EndRepair(); });
    throw;
  }
}

bool TNOXLocalDatabaseManager::VerifyTable(const String& TableName, bool StructureOnly) {
  const String Text = FormatMsg(VerifyTableText, {TableName});
  CheckMaintainable(*this, Text);
  TMaintCatalogRead Read(*FCatalogManager);
  TNOXBaseTable& Table = *FindDDLTable(TableName);
  CheckDDLPrivilege(*FDatabase, prMaintain, Text);
  CheckDDLSystemObject(Table);
  return RunTableCheck(*FSessionManager, Table, false, StructureOnly, [&]() -> TNOXTableManager& {
    return *static_cast<TNOXTableManager*>(FTableManagers->Open(&Table, ltShared));
  });
}

// ---- OPTIMIZE ---------------------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::OptimizeTable(const String& TableName, const String& IndexName) {
  const String Text = FormatMsg(OptimizeTableText, {TableName});
  CheckMaintainable(*this, Text);
  TMaintCatalogRead Read(*FCatalogManager);
  TNOXBaseTable& Table = *FindDDLTable(TableName);
  TNOXIndexes& Indexes = Table.Indexes();
  // A missing index raises here, before any file is touched.
  TNOXIndex* Index = nullptr;
  if (!IndexName.empty()) {
    Index = static_cast<TNOXIndex*>(Indexes.FindByName(IndexName, true));
  } else {
    const int32_t KeyNumber = Indexes.GetIndexNumberForType(itPrimaryKey);
    Index = Indexes.GetIndex(KeyNumber >= 0 ? KeyNumber : 0);
  }
  CheckDDLPrivilege(*FDatabase, prMaintain, Text);
  CheckDDLSystemObject(Table);

  TNOXBaseTable* Copy = CreateAlterTableCopy(&Table);
  TNOXTableManager& Manager = DDLTableManager(Table);
  TNOXTableManager* CopyManager = nullptr;
  bool Locked = false;
  // Closes a manager opened here: forced, with its references. The table keeps its exclusive lock
  // until the new files are in place, so that no session writes rows the swap would discard.
  const auto CloseManager = [](TNOXTableManager& ToClose, bool Unlock) {
    ToClose.SetKeepOpen(false);
    ToClose.Close(true, true, Unlock);
  };
  try {
    if (Manager.Opened() && Manager.UseCount() == 0) Manager.ForceClose();
    Locked = Manager.LockObject(ltExclusive);
    CopyManager = &DDLTableManager(*Copy);
    CopyManager->LockObject(ltExclusive);
    FSessionManager->OptimizationStatusMessage(smStarted, Table);
    bool Optimized = false;
    Manager.Open(true);
    try {
      CopyManager->Open(false);
      try {
        Optimized = Manager.Optimize(*CopyManager, *Index);
      } catch (...) {
        RunIgnoringFailure([&] { CloseManager(*CopyManager, true); });
        throw;
      }
      CloseManager(*CopyManager, true);
    } catch (...) {
      RunIgnoringFailure([&] { CloseManager(Manager, false); });
      RunIgnoringFailure([&] { CopyManager->Drop(); });
      throw;
    }
    CloseManager(Manager, false);
    if (Optimized) {
      // The copy's files take the table's place as one journal commit; the catalog is unchanged.
      Manager.ReplaceFiles(*CopyManager, String(), [] {});
      FSessionManager->OptimizationStatusMessage(smCompleted, Table);
    } else {
      CopyManager->Drop();
      FSessionManager->OptimizationStatusMessage(smNotCompleted, Table);
    }
  } catch (...) {
    RunIgnoringFailure([&] { FSessionManager->OptimizationStatusMessage(smNotCompleted, Table); });
    if (Locked) RunIgnoringFailure([&] { Manager.UnlockObject(ltExclusive); });
    Table.SetMaintaining(false);
    RunIgnoringFailure([&] { RemoveTemporaryTable(Copy); });
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { Manager.UnlockObject(ltExclusive); });
  Table.SetMaintaining(false);
  RemoveTemporaryTable(Copy);
}

// ---- IMPORT and EXPORT ----------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::ImportTable(const String& SchemaName, const String& TableName, const String& ImportFile,
                                           const String& StoreName, const TNOXTableTextArguments& Arguments) {
  const String Text = FormatMsg(ImportTableText, {TableName});
  TNOXCursorTextTransfer& Transfer = RegisteredTextTransfer();
  TMaintStore Store(*FSessionManager, StoreName);
  TNOXLocalStoreManager& Files = Store.Manager();
  Files.BeginReadFile(ImportFile);
  try {
    TMaintCursor Cursor(*this, OpenQueryTable(SchemaName, TableName, false));
    TNOXVirtualTable* Table = nullptr;
    {
      TMaintCatalogRead Read(*FCatalogManager);
      Table = FCatalog->FindVirtualTable(GetSchema(SchemaName), TableName, true, true, FSessionManager->CurrentUser());
    }
    TNOXSchemaObjectManagers& Managers =
        dynamic_cast<TNOXBaseTable*>(Table) != nullptr ? static_cast<TNOXSchemaObjectManagers&>(*FTableManagers)
                                                       : static_cast<TNOXSchemaObjectManagers&>(*FViewManagers);
    static_cast<TNOXVirtualTableManager*>(Managers.Get(Table, true))->CheckReadOnly(Text);
    CheckDDLSystemObject(*Table);
    FSessionManager->ImportStatusMessage(smStarted, *Table);
    bool Completed = false;
    try {
      Completed = Transfer(Cursor.Cursor(), *Files.FileStream(), true, Arguments);
    } catch (...) {
      RunIgnoringFailure([&] { FSessionManager->ImportStatusMessage(smNotCompleted, *Table); });
      throw;
    }
    Files.EndReadFile();
    FSessionManager->ImportStatusMessage(Completed ? smCompleted : smNotCompleted, *Table);
  } catch (...) {
    RunIgnoringFailure([&] { Files.CancelReadFile(); });
    throw;
  }
}

void TNOXLocalDatabaseManager::ExportTable(const String& SchemaName, const String& TableName, const String& ExportFile,
                                           const String& StoreName, const TNOXTableTextArguments& Arguments) {
  const String Text = FormatMsg(ExportTableText, {TableName});
  TNOXCursorTextTransfer& Transfer = RegisteredTextTransfer();
  TMaintStore Store(*FSessionManager, StoreName);
  TNOXLocalStoreManager& Files = Store.Manager();
  Files.CheckWritePrivileges(ExportFile, Text, TNOXStoreWriteSource::Raw);
  TMaintCursor Cursor(*this, OpenTable(SchemaName, TableName, true, false));
  TNOXVirtualTable* Table = nullptr;
  {
    TMaintCatalogRead Read(*FCatalogManager);
    Table = FCatalog->FindVirtualTable(GetSchema(SchemaName), TableName, true, true, FSessionManager->CurrentUser());
  }
  CheckDDLSystemObject(*Table);
  FSessionManager->ExportStatusMessage(smStarted, *Table);
  bool Completed = false;
  try {
    Files.BeginStoreWrite(ExportFile, Text, TNOXStoreWriteSource::Raw);
    try {
      Completed = Transfer(Cursor.Cursor(), *Files.FileStream(), false, Arguments);
    } catch (...) {
      RunIgnoringFailure([&] { Files.CancelWriteFile(); });
      throw;
    }
    // A stopped export leaves no file: the ".Tmp" file goes and an older file stays as it was.
    if (Completed)
      Files.EndWriteFile();
    else
      Files.CancelWriteFile();
  } catch (...) {
    RunIgnoringFailure([&] { FSessionManager->ExportStatusMessage(smNotCompleted, *Table); });
    throw;
  }
  FSessionManager->ExportStatusMessage(Completed ? smCompleted : smNotCompleted, *Table);
}

}  // namespace nox
