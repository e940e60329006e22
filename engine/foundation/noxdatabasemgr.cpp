// The abstract database manager and prepared-object managers.
#include "noxdatabasemgr.h"

#include "noxparam.h"

namespace nox {

// ---- TNOXDatabaseManager ----

TNOXDatabaseManager::TNOXDatabaseManager()
    : FCursors(std::make_unique<TNOXHandleObjects>(MaxDatabaseCursors, false)),
      FStatementManagers(std::make_unique<TNOXHandleObjects>(MaxDatabaseStatements, false)),
      FProcedureManagers(std::make_unique<TNOXHandleObjects>(MaxDatabaseProcedures, false)),
      FScriptManagers(std::make_unique<TNOXHandleObjects>(MaxDatabaseScripts, false)) {}

// A derived class's part is already destroyed here, so a virtual call on this manager from an
// object being freed would not reach its overrides.
TNOXDatabaseManager::~TNOXDatabaseManager() {
  FScriptManagers.reset();
  FProcedureManagers.reset();
  FStatementManagers.reset();
  FCursors.reset();
}

void TNOXDatabaseManager::Open(TNOXLockType) { FOpened = true; }

void TNOXDatabaseManager::Close(bool) {
  // Cleared before anything is freed, so Opened() already returns false while the registered
  // objects go. The registries themselves stay allocated.
  FOpened = false;
  FreeRegistered();
}

void TNOXDatabaseManager::FreeRegistered() {
  FScriptManagers->FreeObjects();
  FProcedureManagers->FreeObjects();
  FStatementManagers->FreeObjects();
  FCursors->FreeObjects();
}

// ---- TNOXPreparedManager ----

TNOXPreparedManager::TNOXPreparedManager(std::unique_ptr<TNOXParamValues> ParamValues)
    : FParamValues(std::move(ParamValues)) {}

// Defined here because destroying FParamValues needs the complete TNOXParamValues, which the
// header only declares.
TNOXPreparedManager::~TNOXPreparedManager() = default;

}  // namespace nox
