// The local database manager's transactions: START TRANSACTION, COMMIT and ROLLBACK over a set of
// tables of the Default schema. The set is the schema's transaction list, sorted by lock slot so
// that two sessions locking overlapping sets always lock in the same order; a set of every table
// takes the database's own transaction lock once. The table managers keep the uncommitted changes
// and write them as one journaled step at COMMIT. None of the three runs inside a statement of the
// database (a trigger body or a routine that an INSERT, UPDATE or DELETE runs, or a function that a
// query reading the database's tables runs while it builds its result): the statement holds
// its tables' changes in one commit of the rollback journal until it ends, so a transaction begun
// there would escape the statement's rollback, and one ended there would leave its tables' images
// in the statement's journal after its locks went (other writers would wait for it as for a dead
// writer's, and the statement's failure would put back what the COMMIT had committed); a query would
// build its result from rows taken back or committed half-way through it.
#include <exception>

#include "noxcatalog.h"
#include "noxdatabases.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxschemamgr.h"
#include "noxschemas.h"
#include "noxstring.h"
#include "noxtablelists.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

// Function codes the transactions log their failures with.
constexpr int32_t fcStartTransaction = 40;
constexpr int32_t fcCommitTransaction = 41;
constexpr int32_t fcRollbackTransaction = 42;

// Brackets a read of the catalog: EndRead also when the read raises.
class TTransactionCatalogRead {
public:
  explicit TTransactionCatalogRead(TNOXCatalogManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TTransactionCatalogRead() { RunIgnoringFailure([&] { FManager.EndRead(); }); }
  TTransactionCatalogRead(const TTransactionCatalogRead&) = delete;
  TTransactionCatalogRead& operator=(const TTransactionCatalogRead&) = delete;

private:
  TNOXCatalogManager& FManager;
};

// Ends the transaction of Manager: the transaction state goes, its locks are released, table
// managers no longer in use close and the list is emptied (also when releasing raises).
void EndTransactionAndUnlock(TNOXLocalDatabaseManager& Manager) {
  Manager.Database().EndTransaction();
  try {
    Manager.UnlockTransactionTables(ltTransaction);
    Manager.TableManagers().CloseAllUnused();
  } catch (...) {
    Manager.ClearTransactionTables();
    throw;
  }
  Manager.ClearTransactionTables();
}

// A row operation of the transaction failed after changing Failed's cache, whose changes are gone:
// nothing of the transaction is committed. It is rolled back whole and ended (its locks go, as
// the error says), then Failed's error is raised.
[[noreturn]] void EndFailedTransaction(TNOXLocalDatabaseManager& Manager, TNOXTableManager& Failed) {
  std::exception_ptr Error;
  try {
    Failed.FailedTransactionError();
  } catch (...) {
    Error = std::current_exception();
  }
  RollbackTableTransactions(Manager.TableManagers());
  EndTransactionAndUnlock(Manager);
  std::rethrow_exception(Error);
}

}  // namespace

void TNOXLocalDatabaseManager::ListSchemaTables(TNOXReferencedTables& Tables, const std::vector<String>& TableNames) {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  Tables.Clear();
  try {
    if (TableNames.empty()) {
      TNOXBaseTables& All = Schema->Tables();
      for (int32_t I = 0; I < All.Count(); ++I) Tables.Add(All.Objects(I));
    } else {
      for (const String& Name : TableNames)
        Tables.Add(FCatalog->FindTable(Schema, Name, false, true, FSessionManager->CurrentUser()));
    }
  } catch (...) {
    // A name that cannot be resolved must not leave the tables before it listed: locking the
    // database would pass its locks on to them.
    Tables.Clear();
    throw;
  }
}

void TNOXLocalDatabaseManager::SetTransactionTables(const std::vector<String>& TableNames) {
  TNOXReferencedTables& Tables = FCatalog->DefaultSchema()->TransactionTables();
  ListSchemaTables(Tables, TableNames);
  Tables.SortByLockSlot();
  Tables.RemoveDuplicates();
}

void TNOXLocalDatabaseManager::ClearTransactionTables() { FCatalog->DefaultSchema()->TransactionTables().Clear(); }

void TNOXLocalDatabaseManager::LockTransactionTables(TNOXLockType LockType, int32_t LockTimeout) {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  TNOXReferencedTables& Tables = Schema->TransactionTables();
  if (Tables.Count() == Schema->Tables().Count()) {
    FLockManager->LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  int32_t Locked = 0;
  try {
    for (; Locked < Tables.Count(); ++Locked) FLockManager->LockObject(Tables.GetTable(Locked), LockType, LockTimeout);
  } catch (...) {
    for (int32_t I = Locked - 1; I >= 0; --I)
      RunIgnoringFailure([&] { FLockManager->UnlockObject(Tables.GetTable(I), LockType); });
    throw;
  }
}

void TNOXLocalDatabaseManager::UnlockTransactionTables(TNOXLockType UnlockType) {
  TNOXSchema* Schema = FCatalog->DefaultSchema();
  if (Schema->IsLocked(lsTransactionLocked)) {
    FLockManager->UnlockObject(FDatabase, UnlockType);
    return;
  }
  TNOXReferencedTables& Tables = Schema->TransactionTables();
  for (int32_t I = Tables.Count() - 1; I >= 0; --I) FLockManager->UnlockObject(Tables.GetTable(I), UnlockType);
}

void TNOXLocalDatabaseManager::StartTransaction(const std::vector<String>& TableNames, int32_t LockTimeout) {
  try {
    CheckNoTransaction(FormatMsg(u"START TRANSACTION ON %s", {FDatabase->GetName()}));
    TTransactionCatalogRead Read(*FCatalogManager);
    SetTransactionTables(TableNames);
    try {
      LockTransactionTables(ltTransaction, LockTimeout);
      try {
        FDatabase->StartTransaction();
        StartTableTransactions(*FTableManagers);
      } catch (...) {
        // Table managers started before the one that failed go back to writing at once.
        RunIgnoringFailure([&] { RollbackTableTransactions(*FTableManagers); });
        FDatabase->EndTransaction();
        RunIgnoringFailure([&] { UnlockTransactionTables(ltTransaction); });
        throw;
      }
    } catch (...) {
      ClearTransactionTables();
      throw;
    }
  } catch (...) {
    FSessionManager->LogCurrentException(fcStartTransaction);
    throw;
  }
}

void TNOXLocalDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  try {
    CheckTransaction(FormatMsg(u"COMMIT ON %s", {FDatabase->GetName()}));
    if (TNOXTableManager* Failed = FailedTableTransaction(*FTableManagers)) EndFailedTransaction(*this, *Failed);
    LockTransactionTables(ltWrite, -1);
    try {
      CommitTableTransactions(*FTableManagers, Flush || FSessionManager->FlushWrites(), KeepLocks);
    } catch (...) {
      // The journal put back whatever the commit wrote: nothing of the transaction is committed,
      // so it is rolled back whole and ended, its locks with it (a later COMMIT would otherwise
      // commit the tables the failure had not reached yet, without the others).
      RunIgnoringFailure([&] { UnlockTransactionTables(ltWrite); });
      RunIgnoringFailure([&] { RollbackTableTransactions(*FTableManagers); });
      RunIgnoringFailure([&] { EndTransactionAndUnlock(*this); });
      throw;
    }
    UnlockTransactionTables(ltWrite);
    // A table manager's commit ends the transaction of its files: one that goes on must hold its
    // next changes back again (and stay open), or they would be lost when its cursor closes.
    if (KeepLocks)
      StartTableTransactions(*FTableManagers);
    else
      EndTransactionAndUnlock(*this);
  } catch (...) {
    FSessionManager->LogCurrentException(fcCommitTransaction);
    throw;
  }
}

void TNOXLocalDatabaseManager::Rollback() {
  try {
    CheckTransaction(FormatMsg(u"ROLLBACK ON %s", {FDatabase->GetName()}));
    RollbackTableTransactions(*FTableManagers);
    EndTransactionAndUnlock(*this);
  } catch (...) {
    FSessionManager->LogCurrentException(fcRollbackTransaction);
    throw;
  }
}

}  // namespace nox
