// Database DDL of the local database manager: the checks and catalog-update brackets every DDL
// operation shares, CREATE, DROP, RENAME and EMPTY TABLE, and the temporary tables of sessions and
// queries. ALTER TABLE lives in noxlocaldbmgr_ddl_alter.cpp, indexes and triggers in
// noxlocaldbmgr_ddl_index.cpp, views, routines and privileges in noxlocaldbmgr_ddl_objects.cpp.
//
// Catalog first, files second: DROP TABLE writes the catalog before it deletes the table's files,
// and RENAME TABLE renames the files back when the catalog cannot be written, so a failure never
// leaves a catalog that names files which are gone, nor files under a name the catalog lacks.
#include <exception>
#include <optional>

#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxenginemgr.h"
#include "noxenginesettings.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxlocaldbmgr.h"
#include "noxlocaldbmgr_names.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtablerename.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr char16_t CreateTableText[] = u"CREATE TABLE %s";
constexpr char16_t CreateTemporaryTableText[] = u"CREATE TEMPORARY TABLE %s";
constexpr char16_t DropTableText[] = u"DROP TABLE %s";
constexpr char16_t RenameTableText[] = u"RENAME TABLE %s TO %s";
constexpr char16_t EmptyTableText[] = u"EMPTY TABLE %s";
constexpr char16_t RenameSettledText[] =
    u"A RENAME TABLE cut short left files of the table %s under the name %s: they are back under the name the "
    u"catalog gives them";
constexpr char16_t SettleRenameText[] = u"putting back the files of a RENAME TABLE cut short";
constexpr char16_t TableRenameRecordExtension[] = u".Renaming";
constexpr char16_t TemporaryTablesInfoTable[] = u"TemporaryTables";

}  // namespace

// ---- Shared checks and brackets --------------------------------------------------------------------------

void TNOXLocalDatabaseManager::CheckDDLAccess(StringView OperationText, bool OpenOnly) {
  CheckOpen(OperationText);
  if (!OpenOnly) CheckWritable(OperationText);
}

void TNOXLocalDatabaseManager::CheckDDLPrivilege(TNOXPrivilegedConfigObject& Object, int32_t Privilege,
                                                 StringView OperationText) {
  FSessionManager->CheckPrivilege(Object, Privilege, OperationText);
}

void TNOXLocalDatabaseManager::CheckBodyOwner(TNOXPrivilegedConfigObject& Object, StringView OperationText) {
  TNOXUser* Owner = Object.Owner();  // nullptr when the owner names no user
  if (FSessionManager->IsAdministrator() || (Owner != nullptr && Owner == FSessionManager->CurrentUser())) return;
  FSessionManager->RaisePrivilegeError(OperationText);
}

void TNOXLocalDatabaseManager::CheckDDLSystemObject(TNOXConfigObject& Object) {
  if (!FSessionManager->IsSystemUser()) Object.CheckSystemObject();
}

void TNOXLocalDatabaseManager::BeginCatalogUpdate() {
  const bool Nested = FCatalogManager->Updating();
  FCatalogManager->BeginUpdate();
  if (Nested) return;
  try {
    SettleRecordedTableRename();
  } catch (...) {
    CancelCatalogUpdate();
    throw;
  }
}

void TNOXLocalDatabaseManager::CancelCatalogUpdate() noexcept {
  RunIgnoringFailure([&] { FCatalogManager->CancelUpdate(); });
}

bool TNOXLocalDatabaseManager::LeaveCatalogForTemporary(const TNOXConfigObject& Table) noexcept {
  // A session's table (CREATE TEMPORARY TABLE) lives in the temporary tables as the engine's own
  // do, never in the catalog file: its DDL neither locks nor writes that file.
  if (!Table.Temporary() && !Table.TemporaryForSession()) return false;
  CancelCatalogUpdate();
  return true;
}

TNOXBaseTable* TNOXLocalDatabaseManager::FindDDLTable(StringView TableName) {
  return FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, true, true, FSessionManager->CurrentUser());
}

TNOXTableManager& TNOXLocalDatabaseManager::DDLTableManager(TNOXBaseTable& Table) {
  return *static_cast<TNOXTableManager*>(FTableManagers->Get(&Table, true));
}

String TNOXLocalDatabaseManager::NewTemporaryTableName() {
  // All sessions of the process write their temporary tables into the same folder: the
  // process-wide counter that GetUniqueInternalName adds keeps two sessions apart even on one
  // thread within one tick.
  TNOXEnvironment& Environment = FSessionManager->EngineManager().Environment();
  const String Prefix = Environment.ComputerName() + IntegerToStr(Environment.ProcessID()) +
                        IntegerToStr(Environment.ThreadID()) + IntegerToStr(int64_t(Environment.TickCount())) +
                        FDatabase->GetName();
  return FCatalog->DefaultSchema()->TemporaryTables().GetUniqueInternalName(Prefix);
}

// ---- CREATE TABLE -----------------------------------------------------------------------------------------

TNOXBaseTable* TNOXLocalDatabaseManager::BeginCreateTable(const String& NewTableName) {
  const String Text = FormatMsg(CreateTableText, {NewTableName});
  CheckDDLAccess(Text);
  CheckNoTransaction(Text);
  CheckDDLPrivilege(*FDatabase, prCreate, Text);
  CheckDDLSystemObject(*FDatabase);
  BeginCatalogUpdate();
  TNOXBaseTable* Table = nullptr;
  try {
    Table = static_cast<TNOXBaseTable*>(FCatalog->DefaultSchema()->Tables().GetNewObject(FSessionManager->CurrentUser()));
    Table->SetName(NewTableName);
    Table->SetInternalName(NewTableName);
    Table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    Table->GrantDefaultPrivileges();
    FSessionManager->CreationStatusMessage(smStarted, *Table);
  } catch (...) {
    delete Table;
    CancelCatalogUpdate();
    throw;
  }
  return Table;
}

void TNOXLocalDatabaseManager::EndCreateTable(TNOXBaseTable* NewTable) {
  try {
    FCatalog->DefaultSchema()->Tables().Add(NewTable);
    NewTable->SetCheckSum();
    // Files left under the new table's name (a table dropped by hand, a failed restore) are kept
    // as backup copies; the new table starts without files.
    TNOXTableManager& Manager = DDLTableManager(*NewTable);
    Manager.CreateBackupCopy(true, true, true, true, true);
    Manager.Drop();
    FCatalogManager->EndUpdate();
  } catch (...) {
    CancelCreateTable(NewTable);
    throw;
  }
  FSessionManager->CreationStatusMessage(smCompleted, *NewTable);
  FLastCreatedTable = NewTable;
}

void TNOXLocalDatabaseManager::CancelCreateTable(TNOXBaseTable* NewTable) {
  // A Cancel after a completed End (the statement failed while filling the new table) leaves the
  // finished update and the table alone.
  if (NewTable != nullptr && NewTable == FLastCreatedTable && !FCatalogManager->Updating()) return;
  if (NewTable != nullptr) {
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewTable); });
    RunIgnoringFailure([&] { FTableManagers->Remove(NewTable); });
    // The table is not in the catalog file: it leaves the list whether End added it or not.
    TNOXBaseTables& Tables = FCatalog->DefaultSchema()->Tables();
    if (NewTable->Position() >= 0 && NewTable->Position() < Tables.Count() &&
        Tables.Objects(NewTable->Position()) == NewTable)
      Tables.Delete(NewTable->Position());
    delete NewTable;
  }
  CancelCatalogUpdate();
  FLastCreatedTable = nullptr;
}

// ---- Temporary tables -------------------------------------------------------------------------------------

TNOXBaseTable* TNOXLocalDatabaseManager::BeginCreateTemporaryTable(const String& TableName, bool SessionScope) {
  if (SessionScope) {
    const String Text = FormatMsg(CreateTemporaryTableText, {TableName});
    CheckDDLAccess(Text);
    CheckDDLSystemObject(*FDatabase);
  }
  TNOXTemporaryTables& List = FCatalog->DefaultSchema()->TemporaryTables();
  std::unique_ptr<TNOXBaseTable> Table(
      static_cast<TNOXBaseTable*>(List.GetNewObject(FSessionManager->CurrentUser())));
  if (SessionScope)
    Table->SetTemporaryForSession(true);
  else
    Table->SetTemporary(true);
  Table->SetInternalName(NewTemporaryTableName());
  if (SessionScope)
    Table->SetName(TableName);
  else if (TableName.empty())
    Table->SetName(Table->InternalName());
  else
    Table->SetName(FCatalog->DefaultSchema()->TableNameTaken(TableName)
                       ? FCatalog->DefaultSchema()->FreeTableName(TableName)
                       : TableName);
  Table->SetParent(&List);
  Table->GrantDefaultPrivileges();
  if (SessionScope) FSessionManager->CreationStatusMessage(smStarted, *Table);
  return Table.release();
}

void TNOXLocalDatabaseManager::EndCreateTemporaryTable(TNOXBaseTable* NewTable) {
  FCatalog->DefaultSchema()->TemporaryTables().Add(NewTable);
  if (!NewTable->TemporaryForSession()) return;
  InvalidateInformationTable(TemporaryTablesInfoTable);
  FSessionManager->CreationStatusMessage(smCompleted, *NewTable);
}

void TNOXLocalDatabaseManager::CancelCreateTemporaryTable(TNOXBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  if (NewTable->TemporaryForSession())
    RunIgnoringFailure([&] { FSessionManager->CreationStatusMessage(smNotCompleted, *NewTable); });
  if (NewTable->Position() < 0) delete NewTable;
}

void TNOXLocalDatabaseManager::RemoveTemporaryTable(TNOXBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  TNOXTemporaryTables& List = FCatalog->DefaultSchema()->TemporaryTables();
  // Its manager goes first: it refers to the table (and drops a session table's files).
  FTableManagers->Remove(ExistingTable);
  for (int32_t I = List.Count() - 1; I >= 0; --I)
    if (List.Objects(I) == ExistingTable) List.Delete(I);
  delete ExistingTable;
  ExistingTable = nullptr;
}

void TNOXLocalDatabaseManager::DropAllTemporaryTables() {
  std::exception_ptr Failure;
  TNOXTemporaryTables& List = FCatalog->DefaultSchema()->TemporaryTables();
  for (int32_t I = List.Count() - 1; I >= 0; --I) {
    auto* Table = static_cast<TNOXBaseTable*>(List.Objects(I));
    try {
      TNOXTableManager& Manager = DDLTableManager(*Table);
      Manager.ForceClose();
      Manager.Drop();
      Manager.DropBackupCopy();
      List.Delete(I);
      FTableManagers->Remove(Table);
      delete Table;
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

// ---- DROP TABLE -------------------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::DropTable(const String& TableName) {
  const String Text = FormatMsg(DropTableText, {TableName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  bool Updating = true;
  TNOXBaseTable* Table = nullptr;
  TNOXTableManager* Manager = nullptr;
  bool Locked = false;
  try {
    Table = FindDDLTable(TableName);
    const bool SessionTable = Table->TemporaryForSession();
    const bool TemporaryTable = LeaveCatalogForTemporary(*Table);
    if (TemporaryTable) Updating = false;
    if (!SessionTable) CheckNoTransaction(Text);
    FSessionManager->DropStatusMessage(smStarted, *Table);
    if (!SessionTable) CheckDDLPrivilege(*FDatabase, prDrop, Text);
    CheckDDLSystemObject(*Table);
    Table->CheckDependencies(u"dropped");
    Manager = &DDLTableManager(*Table);
    Locked = Manager->LockObject(ltExclusive);
    if (Manager->Opened() && Manager->UseCount() == 0) Manager->ForceClose();
    if (TemporaryTable) {
      Manager->Drop();
      if (SessionTable) Manager->DropBackupCopy();
      TNOXTemporaryTables& List = FCatalog->DefaultSchema()->TemporaryTables();
      List.Delete(Table->Position());
      InvalidateInformationTable(TemporaryTablesInfoTable);
    } else {
      // The catalog is written first: until it is, the table and its files stay as they were.
      TNOXBaseTables& Tables = FCatalog->DefaultSchema()->Tables();
      const int32_t Position = Table->Position();
      Table->RemoveSourceConstraints();
      Tables.Delete(Position);
      try {
        FCatalogManager->EndUpdate();
      } catch (...) {
        Tables.Insert(Position, Table);
        Table->LinkSourceConstraints();
        throw;
      }
      Updating = false;
      Manager->Drop();
    }
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
    if (Table != nullptr) RunIgnoringFailure([&] { FSessionManager->DropStatusMessage(smNotCompleted, *Table); });
    if (Updating) CancelCatalogUpdate();
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
  FTableManagers->Remove(Table);
  FSessionManager->DropStatusMessage(smCompleted, *Table);
  if (FLastCreatedTable == Table) FLastCreatedTable = nullptr;
  delete Table;
}

// ---- RENAME TABLE -----------------------------------------------------------------------------------------
//
// The table's files are renamed before the catalog is saved: a record of the rename, synced before
// the first file is renamed and deleted once the catalog is saved, lets the next catalog update, or
// the open of a table whose files are missing, put them back after a crash in between.

String TNOXLocalDatabaseManager::TableRenameRecordName() {
  return FCatalogManager->GetFullFileName() + TableRenameRecordExtension;
}

bool TNOXLocalDatabaseManager::TableRenameRecorded() {
  return !FFileManager->VirtualOnly() && FFileManager->FileExists(TableRenameRecordName());
}

void TNOXLocalDatabaseManager::SettleRecordedTableRename() {
  // A live writer holds the catalog update for its whole rename: a record found under it is a
  // crashed writer's, or one whose catalog save finished before the record went.
  if (!TableRenameRecorded()) return;
  const String RecordName = TableRenameRecordName();
  if (const std::optional<TNOXTableRename> Rename = ReadTableRenameRecord(*FFileManager, RecordName)) {
    auto* Table = dynamic_cast<TNOXBaseTable*>(FCatalog->DefaultSchema()->Tables().FindByID(Rename->TableID, false));
    const String Named = Table != nullptr ? Table->InternalName() : String();
    // Each file found only under the name the catalog does not give the table goes back under the
    // one it does: the old name when the save never happened, the new one when a failed save's
    // undoing was cut short after the new catalog reached the disk.
    if (Named == Rename->OldName || Named == Rename->NewName) {
      const TNOXTableRename Back = Named == Rename->OldName
                                       ? *Rename
                                       : TNOXTableRename{Rename->TableID, Rename->NewName, Rename->OldName};
      if (PutRenamedTableFilesBack(*FFileManager, AddTrailingBackslash(GetDatabaseFullPath()),
                                   TableFileExtensions(*Table, FSessionManager->Settings()), Back) > 0)
        FSessionManager->LogEvent(lcWarning, 0, FormatMsg(RenameSettledText, {Back.OldName, Back.NewName}), 0);
    }
  }
  DeleteTableRenameRecord(*FFileManager, RecordName);
}

void TNOXLocalDatabaseManager::DropTableRenameRecord(bool Recorded) {
  if (Recorded) DeleteTableRenameRecord(*FFileManager, TableRenameRecordName());
}

void TNOXLocalDatabaseManager::SettleTableRename() {
  if (FCatalogManager->Updating() || !TableRenameRecorded()) return;
  // Files made now under the name the catalog gives would take the place of the renamed ones.
  if (FCatalog->ReadOnly() || FDatabase->ReadOnly()) RaiseReadOnlyError(SettleRenameText);
  BeginCatalogUpdate();
  CancelCatalogUpdate();
}

void TNOXLocalDatabaseManager::RenameTable(const String& ExistingTableName, const String& NewTableName) {
  const String Text = FormatMsg(RenameTableText, {ExistingTableName, NewTableName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  bool Updating = true;
  TNOXBaseTable* Table = nullptr;
  TNOXTableManager* Manager = nullptr;
  bool Locked = false;
  bool Recorded = false;
  bool FilesRenamed = false;
  String OldName;
  TNOXTableRename Rename;
  // Puts the files already renamed back under the old internal name; the record goes once they are.
  auto RenameFilesBack = [&] {
    RunIgnoringFailure([&] {
      PutRenamedTableFilesBack(Manager->FileManager(), TableFilePath(Manager->PathParts()),
                               TableFileExtensions(*Table, FSessionManager->Settings()), Rename);
      DropTableRenameRecord(Recorded);
    });
    Table->SetInternalName(Rename.OldName);
  };
  try {
    Table = FindDDLTable(ExistingTableName);
    const bool TemporaryTable = LeaveCatalogForTemporary(*Table);
    if (TemporaryTable) Updating = false;
    const bool SessionTable = Table->TemporaryForSession();
    if (!SessionTable) CheckNoTransaction(Text);
    FSessionManager->RenameStatusMessage(smStarted, *Table);
    if (!SessionTable) CheckDDLPrivilege(*FDatabase, prAlter, Text);
    CheckDDLSystemObject(*Table);
    TNOXSchema* Schema = FCatalog->DefaultSchema();
    TNOXBaseTables& List = TemporaryTable ? Schema->TemporaryTables() : Schema->Tables();
    List.CheckRename(Table, NewTableName);
    // A temporary table named like a permanent one would hide it from the session.
    CheckTableOrViewNameFree(*Schema, Table, NewTableName);
    Manager = &DDLTableManager(*Table);
    Locked = Manager->LockObject(ltExclusive);
    if (Manager->Opened() && Manager->UseCount() == 0) Manager->ForceClose();
    OldName = Table->GetName();
    Rename = {Table->ID(), Table->InternalName(), NewTableName};
    if (!SessionTable) {
      if (!TemporaryTable && !FFileManager->VirtualOnly()) {
        Recorded = true;
        WriteTableRenameRecord(*FFileManager, TableRenameRecordName(), Rename);
      }
      FilesRenamed = true;
      Manager->Rename(NewTableName, true, true, true, true);
    }
    Table->AlterDependencies(NewTableName);
    Table->SetName(NewTableName);
    if (!SessionTable) Table->SetInternalName(NewTableName);
    // Once the catalog names the new files the record has done its work; it goes before the
    // update's lock does, so that it is never another renamer's (one a crash leaves is dropped by
    // the next settle, which finds the table under its new name).
    if (Updating) FCatalogManager->EndUpdate([&] { RunIgnoringFailure([&] { DropTableRenameRecord(Recorded); }); });
    Updating = false;
  } catch (...) {
    if (FilesRenamed)
      RenameFilesBack();
    else
      RunIgnoringFailure([&] { DropTableRenameRecord(Recorded); });
    if (Table != nullptr && !OldName.empty()) Table->SetName(OldName);
    if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
    if (Table != nullptr) RunIgnoringFailure([&] { FSessionManager->RenameStatusMessage(smNotCompleted, *Table); });
    if (Updating) CancelCatalogUpdate();
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
  if (Table->TemporaryForSession()) InvalidateInformationTable(TemporaryTablesInfoTable);
  FSessionManager->RenameStatusMessage(smCompleted, *Table);
}

// ---- EMPTY TABLE ------------------------------------------------------------------------------------------

void TNOXLocalDatabaseManager::EmptyTable(const String& ExistingTableName, bool IgnoreConstraints) {
  const String Text = FormatMsg(EmptyTableText, {ExistingTableName});
  CheckDDLAccess(Text);
  // The catalog is read afresh for the find: another session may have changed the table.
  FCatalogManager->BeginRead();
  TNOXBaseTable* Table = nullptr;
  try {
    Table = FindDDLTable(ExistingTableName);
  } catch (...) {
    RunIgnoringFailure([&] { FCatalogManager->EndRead(); });
    throw;
  }
  FCatalogManager->EndRead();
  FSessionManager->EmptyStatusMessage(smStarted, *Table);
  bool Emptied = false;
  try {
    if (!Table->TemporaryForSession()) {
      CheckNoTransaction(Text);
      if (IgnoreConstraints)
        FSessionManager->CheckAdministrator(Text);
      else
        CheckDDLPrivilege(*Table, prDelete, Text);
    }
    CheckDDLSystemObject(*Table);
    auto* Manager = static_cast<TNOXTableManager*>(FTableManagers->Open(Table, ltShared));
    try {
      Emptied = Manager->Empty(IgnoreConstraints);
    } catch (...) {
      RunIgnoringFailure([&] { Manager->Close(false, true, true); });
      throw;
    }
    Manager->Close(false, true, true);
  } catch (...) {
    RunIgnoringFailure([&] { FSessionManager->EmptyStatusMessage(smNotCompleted, *Table); });
    throw;
  }
  FSessionManager->EmptyStatusMessage(Emptied ? smCompleted : smNotCompleted, *Table);
}

}  // namespace nox
