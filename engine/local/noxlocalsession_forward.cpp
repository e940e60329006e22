// The database operations a local session forwards to a database's manager (BACKUP, RESTORE,
// COMPARE, PUBLISH, UNPUBLISH, SAVE and LOAD UPDATES) and the one frame they all run in: the
// caller checks with the operation's SQL form, a configuration read held for the whole run (so
// nobody updates the configuration meanwhile), the database found by name, the three phases of
// the operation's status message, the system-object check, and the failure written to the event
// log with the operation's function code before it is raised again.
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalsession_config.h"

namespace nox {

namespace {

using TNOXSessionOperation = TNOXLocalSessionManager::TNOXSessionOperation;

// The function code each forwarded operation's failures are logged with (the statement's code).
int32_t ForwardedFunctionCode(TNOXSessionOperation Operation) {
  switch (Operation) {
    case TNOXLocalSessionManager::soBackupDatabase: return 51;
    case TNOXLocalSessionManager::soRestoreDatabase: return 53;
    case TNOXLocalSessionManager::soCompareDatabase: return 36;
    case TNOXLocalSessionManager::soPublishDatabase: return 55;
    case TNOXLocalSessionManager::soUnpublishDatabase: return 56;
    case TNOXLocalSessionManager::soSaveUpdates: return 57;
    case TNOXLocalSessionManager::soLoadUpdates: return 59;
    default: throw ENOXException(ErrOther, u"The operation is not forwarded to a database");
  }
}

}  // namespace

void TNOXLocalSessionManager::ForwardedStatusMessage(TNOXSessionOperation Operation, int32_t Phase,
                                                     TNOXConfigObject& Database, TNOXConfigObject* Target) {
  switch (Operation) {
    case soBackupDatabase: BackupStatusMessage(Phase, Database); break;
    case soRestoreDatabase: RestoreStatusMessage(Phase, Database); break;
    case soCompareDatabase: ComparisonStatusMessage(Phase, Database, *Target); break;
    case soPublishDatabase: PublishStatusMessage(Phase, Database); break;
    case soUnpublishDatabase: UnpublishStatusMessage(Phase, Database); break;
    case soSaveUpdates: SaveUpdatesStatusMessage(Phase, Database); break;
    case soLoadUpdates: LoadUpdatesStatusMessage(Phase, Database); break;
    default: break;
  }
}

bool TNOXLocalSessionManager::RunForwardedOperation(TNOXSessionOperation Operation, const String& DatabaseName,
                                                    const String& TargetDatabaseName,
                                                    const TNOXForwardedOperation& Run) {
  const int32_t FunctionCode = ForwardedFunctionCode(Operation);
  const bool HasTarget = Operation == soCompareDatabase;
  try {
    const String OperationText = HasTarget ? CheckOperation(Operation, {DatabaseName, TargetDatabaseName})
                                           : CheckOperation(Operation, {DatabaseName});
    TNOXConfigReadScope Read(*FConfigManager);
    auto& Databases = FConfig->Databases();
    auto* Database = static_cast<TNOXDatabaseContainer*>(Databases.FindByName(DatabaseName, true));
    auto* Target =
        HasTarget ? static_cast<TNOXDatabaseContainer*>(Databases.FindByName(TargetDatabaseName, true)) : nullptr;
    ForwardedStatusMessage(Operation, smStarted, *Database, Target);
    bool Completed = false;
    try {
      CheckOperationObject(Operation, *Database, OperationText);
      if (Target != nullptr) CheckOperationObject(Operation, *Target, OperationText);
      Completed = Run(GetLocalDatabaseManager(*Database), Target ? &GetLocalDatabaseManager(*Target) : nullptr);
    } catch (...) {
      ForwardedStatusMessage(Operation, smNotCompleted, *Database, Target);
      throw;
    }
    ForwardedStatusMessage(Operation, Completed ? smCompleted : smNotCompleted, *Database, Target);
    return Completed;
  } catch (...) {
    LogCurrentException(FunctionCode);
    throw;
  }
}

// ---- BACKUP and RESTORE DATABASE -------------------------------------------------------------------

bool TNOXLocalSessionManager::BackupDatabase(const String& DatabaseName, const String& BackupName,
                                             const String& StoreName, const std::vector<String>& TablesToBackup,
                                             const String& BackupDescription, int32_t BackupCompression,
                                             bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  return RunForwardedOperation(soBackupDatabase, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 return Database.Backup(BackupName, StoreName, TablesToBackup, BackupDescription,
                                                        BackupCompression, BackupCatalog, BackupCatalogOnly,
                                                        BackupUpdates);
                               });
}

bool TNOXLocalSessionManager::RestoreDatabase(const String& DatabaseName, const String& BackupName,
                                              const String& StoreName, const std::vector<String>& TablesToRestore,
                                              bool RestoreCatalog, bool RestoreCatalogOnly,
                                              bool ResetPublishedTables) {
  return RunForwardedOperation(soRestoreDatabase, DatabaseName, String(),
                               [&](TNOXLocalDatabaseManager& Database, TNOXLocalDatabaseManager*) {
                                 return Database.Restore(BackupName, StoreName, TablesToRestore, RestoreCatalog,
                                                         RestoreCatalogOnly, ResetPublishedTables);
                               });
}

}  // namespace nox
