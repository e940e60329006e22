// ALTER TABLE on the local database manager: the working copy the statement changes, the rebuild
// of the files its alter states ask for through the table manager's alteration steps, and the
// installation of the new definition. The rebuilt files take the old ones' place together with the
// catalog's save as one journal commit (ReplaceFiles); a change without a rebuild checks the rows
// and saves the catalog with the new checksum as one commit (RunSchemaChange). A step that stops
// or fails leaves the table, its files and the catalog as they were.
#include "noxcatalog.h"
#include "noxcolumns.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxliteral.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

constexpr char16_t AlterTableText[] = u"ALTER TABLE %s";
constexpr char16_t AlterationStartedLog[] = u"Alteration of the %s %s started at %s";
constexpr char16_t AlterationEndedLog[] = u"Alteration of the %s %s ended at %s";

// Whether the stored rows must be checked against the new CHECK constraints and NOT NULL columns:
// only when a check constraint was added or altered and none dropped.
bool NeedsCheckConstraintScan(TNOXAlterStates States) {
  if (!States.Contains(asConstraintsAltered) || States.Contains(asCheckConstraintDropped)) return false;
  return States.Contains(asCheckConstraintAdded) || States.Contains(asCheckConstraintAltered);
}

// Closes a manager opened for the alteration: forced, with its references. The existing table's
// manager keeps its exclusive lock (Unlock false) until the new definition is in place: a session
// that got in between would write rows the swap discards, or rows the new checks were not run on.
void CloseAltered(TNOXTableManager& Manager, bool Unlock) {
  Manager.SetKeepOpen(false);
  Manager.Close(true, true, Unlock);
}

}  // namespace

TNOXBaseTable* TNOXLocalDatabaseManager::BeginAlterTable(const String& ExistingTableName) {
  const String Text = FormatMsg(AlterTableText, {ExistingTableName});
  CheckDDLAccess(Text);
  BeginCatalogUpdate();
  TNOXBaseTable* Table = nullptr;
  try {
    Table = FindDDLTable(ExistingTableName);
    LeaveCatalogForTemporary(*Table);
    const bool SessionTable = Table->TemporaryForSession();
    if (!SessionTable) CheckNoTransaction(Text);
    FSessionManager->AlterationStatusMessage(smStarted, *Table, u"");
    if (!SessionTable) CheckDDLPrivilege(*FDatabase, prAlter, Text);
    // System tables stay as they are for every user, the System user included.
    Table->CheckSystemObject();
  } catch (...) {
    TNOXBaseTable* None = nullptr;
    CancelAlterTable(Table, None);
    throw;
  }
  return Table;
}

TNOXBaseTable* TNOXLocalDatabaseManager::CreateAlterTableCopy(TNOXBaseTable* ExistingTable) {
  TNOXTemporaryTables& List = FCatalog->DefaultSchema()->TemporaryTables();
  std::unique_ptr<TNOXBaseTable> Copy(
      static_cast<TNOXBaseTable*>(List.GetNewObject(FSessionManager->CurrentUser())));
  Copy->SetMaintenance(true);
  Copy->Assign(ExistingTable, true);
  Copy->SetTemporaryForSession(true);
  Copy->SetTemporaryMaintenance(ExistingTable->TemporaryForSession());
  Copy->AssignCheckSum(ExistingTable->CheckSum());
  Copy->SetInternalName(NewTemporaryTableName());
  Copy->SetParent(&List);
  TNOXColumns& Columns = Copy->Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TNOXColumn* Column = Columns.GetColumn(I);
    Column->SetOldPosition(Column->Position());
    Column->SetAlterRestartIdentity(false);
  }
  List.Add(Copy.get());
  ExistingTable->SetMaintaining(true);
  return Copy.release();
}

void TNOXLocalDatabaseManager::EndAlterTable(TNOXBaseTable* ExistingTable, TNOXBaseTable*& NewTable) {
  const String TypeName = ExistingTable->GetTypeName();
  const String TableName = ExistingTable->GetName();
  auto Log = [&](StringView Template) {
    FSessionManager->LogMessage(
        FormatMsg(Template, {TypeName, TableName, FormatTimeStamp(CurrentTimeStamp(false), true)}));
  };
  TNOXTableManager* Manager = nullptr;
  bool Locked = false;
  try {
    NewTable->Validate();
    // Its check conditions and computed columns are evaluated against the stored rows.
    NewTable->Compile();
    Log(AlterationStartedLog);
    Manager = &DDLTableManager(*ExistingTable);
    Locked = Manager->LockObject(ltExclusive);
    const TNOXAlterStates States = NewTable->AlterState();
    bool Result = true;
    if (States.Contains(asRebuild)) {
      Result = RebuildAlteredTable(*ExistingTable, NewTable, *Manager);
    } else {
      const bool ScanRows = NeedsCheckConstraintScan(States) || States.Contains(asIdentityColumnsAltered) ||
                            States.Contains(asColumnsAltered);
      if (ScanRows) Result = CheckAlteredRows(*NewTable, *Manager, false);
      if (Result) {
        // No file is rebuilt: the catalog's save and the new checksum in the table's headers are
        // one commit.
        NewTable->SetCheckSum();
        const bool NewCheckSum = NewTable->CheckSum() != ExistingTable->CheckSum();
        if (NewCheckSum) {
          ExistingTable->StartUpdatingCheckSum();
          try {
            Manager->Open(false);
            try {
              Manager->RunSchemaChange([&] {
                const uint32_t CheckSum = NewTable->CheckSum();
                InstallAlteredDefinition(*ExistingTable, *NewTable);
                Manager->UpdateCheckSum(CheckSum);
              });
            } catch (...) {
              RunIgnoringFailure([&] { Manager->ReloadFiles(); });
              RunIgnoringFailure([&] { CloseAltered(*Manager, false); });
              throw;
            }
            CloseAltered(*Manager, false);
          } catch (...) {
            ExistingTable->EndUpdatingCheckSum();
            throw;
          }
          ExistingTable->EndUpdatingCheckSum();
        } else {
          InstallAlteredDefinition(*ExistingTable, *NewTable);
        }
        RemoveTemporaryTable(NewTable);
        FSessionManager->AlterationStatusMessage(smCompleted, *ExistingTable, u"");
      }
    }
    if (!Result) CancelAlterTable(ExistingTable, NewTable);
  } catch (...) {
    if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
    CancelAlterTable(ExistingTable, NewTable);
    RunIgnoringFailure([&] { Log(AlterationEndedLog); });
    throw;
  }
  if (Locked) RunIgnoringFailure([&] { Manager->UnlockObject(ltExclusive); });
  Log(AlterationEndedLog);
}

bool TNOXLocalDatabaseManager::CheckAlteredRows(TNOXBaseTable& NewTable, TNOXTableManager& ExistingManager,
                                                bool Rebuilding) {
  const TNOXAlterStates States = NewTable.AlterState();
  const bool Scan = NeedsCheckConstraintScan(States);
  const bool Identity = !Rebuilding && States.Contains(asIdentityColumnsAltered);
  if (!Scan && !Identity) return true;
  if (Rebuilding) return ExistingManager.AlterCheckConstraints(NewTable);
  ExistingManager.Open(false);
  bool Result = true;
  try {
    if (Scan) Result = ExistingManager.AlterCheckConstraints(NewTable);
    if (Result && Identity) Result = ExistingManager.AlterIdentityColumns(NewTable);
  } catch (...) {
    RunIgnoringFailure([&] { CloseAltered(ExistingManager, false); });
    throw;
  }
  CloseAltered(ExistingManager, false);
  return Result;
}

bool TNOXLocalDatabaseManager::RebuildAlteredTable(TNOXBaseTable& ExistingTable, TNOXBaseTable*& WorkingCopy,
                                                   TNOXTableManager& ExistingManager) {
  TNOXBaseTable& NewTable = *WorkingCopy;
  const TNOXAlterStates States = NewTable.AlterState();
  TNOXTableManager& NewManager = DDLTableManager(NewTable);
  if (ExistingManager.Opened() && ExistingManager.UseCount() == 0) ExistingManager.ForceClose();
  bool Result = false;
  ExistingManager.Open(true);
  try {
    NewManager.LockObject(ltExclusive);
    NewManager.Open(false);
    try {
      if (States.Contains(asRebuildAll)) {
        Result = ExistingManager.Alter(NewManager);
      } else if (States.Contains(asRebuildRows)) {
        Result = ExistingManager.AlterRows(NewManager);
      } else {
        Result = CheckAlteredRows(NewTable, ExistingManager, true);
        if (Result && States.Contains(asIdentityColumnsAltered))
          Result = ExistingManager.AlterIdentityColumns(NewTable);
      }
      if (Result && States.Contains(asRebuildIndexes)) {
        if (States.Contains(asRebuildAllIndexes) || States.Contains(asIndexesAltered) ||
            States.Contains(asIndexesDropped))
          Result = ExistingManager.AlterIndexes(NewManager);
        if (Result && States.Contains(asConstraintsAltered) &&
            (States.Contains(asKeyConstraintAdded) || States.Contains(asKeyConstraintAltered) ||
             States.Contains(asKeyConstraintDropped)))
          Result = ExistingManager.AlterConstraints(NewManager);
      }
      if (Result && States.Contains(asRebuildUpdates)) Result = ExistingManager.AlterPublishedUpdates(NewManager);
      // The new files carry the new definition's checksum.
      if (Result) {
        NewTable.SetCheckSum();
        NewManager.UpdateCheckSum(NewTable.CheckSum());
      }
    } catch (...) {
      RunIgnoringFailure([&] { CloseAltered(NewManager, true); });
      throw;
    }
    CloseAltered(NewManager, true);
  } catch (...) {
    RunIgnoringFailure([&] { CloseAltered(ExistingManager, false); });
    RunIgnoringFailure([&] { NewManager.Drop(); });
    throw;
  }
  CloseAltered(ExistingManager, false);
  if (!Result) {
    NewManager.Drop();
    return false;
  }
  // The rebuilt files, the catalog's save and the new checksum in the headers of the files the
  // alteration did not rebuild are one commit: a failure anywhere in it leaves the old files with
  // the old catalog file, so that catalog and headers never disagree.
  ExistingManager.ReplaceFiles(NewManager, FCatalog->Temporary() ? String() : FCatalogManager->GetFullFileName(),
                               [&] { InstallAlteredDefinition(ExistingTable, NewTable); });
  RemoveTemporaryTable(WorkingCopy);
  FSessionManager->AlterationStatusMessage(smCompleted, ExistingTable, u"");
  return true;
}

void TNOXLocalDatabaseManager::InstallAlteredDefinition(TNOXBaseTable& ExistingTable, TNOXBaseTable& NewTable) {
  const uint32_t CheckSum = NewTable.CheckSum();
  NewTable.ResetConstraintTables();
  NewTable.Decompile();
  const int32_t Position = ExistingTable.Position();
  const int32_t ID = ExistingTable.ID();
  const String Name = ExistingTable.GetName();
  ExistingTable.Assign(&NewTable, true);
  ExistingTable.SetPosition(Position);
  ExistingTable.SetID(ID);
  ExistingTable.SetName(Name);
  ExistingTable.AssignCheckSum(CheckSum);
  ExistingTable.SetMaintaining(false);
  ExistingTable.ResetConstraintTables();
  ExistingTable.Decompile();
  ExistingTable.Compile();
  ExistingTable.Validate();
  ExistingTable.DecompileDependentViews();
  FCatalogManager->EndUpdate();
}

void TNOXLocalDatabaseManager::CancelAlterTable(TNOXBaseTable* ExistingTable, TNOXBaseTable*& NewTable) {
  if (ExistingTable != nullptr) {
    RunIgnoringFailure([&] { FSessionManager->AlterationStatusMessage(smNotCompleted, *ExistingTable, u""); });
    ExistingTable->SetMaintaining(false);
  }
  RunIgnoringFailure([&] { RemoveTemporaryTable(NewTable); });
  CancelCatalogUpdate();
}

}  // namespace nox
