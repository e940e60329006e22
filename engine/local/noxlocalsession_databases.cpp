// The session's operations on databases and stores of its configuration: opening and closing them
// by name, and CREATE, ALTER, DROP and RENAME DATABASE.
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxerror.h"
#include "noxlocalconfigmgr.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxlocalstores.h"
#include "noxschemamgr.h"
#include "noxstores.h"
#include "noxstring.h"

namespace nox {

// Function codes of opening a database and a store.
inline constexpr int32_t fcOpenDatabase = 33;
inline constexpr int32_t fcOpenStore = 38;

namespace {

// Brackets a read of the configuration: EndRead also when the read raises.
class TConfigRead {
public:
  explicit TConfigRead(TNOXConfigManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TConfigRead() { RunIgnoringFailure([&] { FManager.EndRead(); }); }
  TConfigRead(const TConfigRead&) = delete;
  TConfigRead& operator=(const TConfigRead&) = delete;

private:
  TNOXConfigManager& FManager;
};

}  // namespace

TNOXDatabaseManager* TNOXLocalSessionManager::OpenDatabase(const String& DatabaseName, TNOXLockType DatabaseLockType) {
  try {
    CheckOperation(soOpenDatabase, {DatabaseName});
    TConfigRead Read(*FConfigManager);
    auto* Database =
        static_cast<TNOXDatabaseContainer*>(FConfig->Databases().FindByName(DatabaseName, FCurrentUser, true));
    TNOXStorageDatabaseManager* Manager = GetDatabaseManager(*Database);
    Manager->Open(DatabaseLockType);
    return Manager;
  } catch (...) {
    LogCurrentException(fcOpenDatabase);
    throw;
  }
}

TNOXStoreManager* TNOXLocalSessionManager::OpenStore(const String& StoreName, TNOXLockType StoreLockType,
                                                     bool LocalOnly) {
  try {
    CheckOperation(soOpenStore, {StoreName});
    TConfigRead Read(*FConfigManager);
    auto* Store = static_cast<TNOXStore*>(FConfig->Stores().FindByName(StoreName, FCurrentUser, true));
    if (LocalOnly && Store->StoreType() == stoRemote) RaiseRemoteStoreError(*Store);
    TNOXLocalStoreManager* Manager = GetStoreManager(*Store);
    Manager->Open(StoreLockType);
    return Manager;
  } catch (...) {
    LogCurrentException(fcOpenStore);
    throw;
  }
}

}  // namespace nox
