// Schema object managers, their registries and trigger states.
#include "noxschemamgr.h"

#include "noxerror.h"
#include "noxrowsetfile.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

namespace {
[[noreturn]] void NotBuilt(StringView What) { throw ENOXException(ErrOther, String(What) + u" are not available"); }
}  // namespace

TNOXSchemaObjectManager::TNOXSchemaObjectManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                 TNOXPrivilegedSchemaObject* SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager),
      FSchemaObject(SchemaObjectToManage),
      FEvaluator(&OwnerDatabaseManager->SessionManager().Evaluator()),
      FContext(std::make_unique<TNOXEvaluatorContext>()) {}

TNOXSchemaObjectManager::~TNOXSchemaObjectManager() = default;

TNOXStorageSessionManager& TNOXSchemaObjectManager::SessionManager() const { return FDatabaseManager->SessionManager(); }

void TNOXSchemaObjectManager::CheckPrivilege(int32_t, StringView) { NotBuilt(u"Schema object managers"); }
bool TNOXSchemaObjectManager::LockObject(TNOXLockType) { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManager::UnlockObject(TNOXLockType) { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManager::ForceClose() { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManager::Open(bool) { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManager::Close(bool, bool, bool) { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManager::InitializeOrFinalize() {}
void TNOXSchemaObjectManager::OpenSteps() {}

TNOXSchemaObjectManagers::TNOXSchemaObjectManagers(TNOXStorageDatabaseManager* OwnerDatabaseManager)
    : FDatabaseManager(OwnerDatabaseManager) {}
TNOXSchemaObjectManagers::~TNOXSchemaObjectManagers() = default;
TNOXSchemaObjectManager* TNOXSchemaObjectManagers::Get(TNOXPrivilegedSchemaObject*, bool) {
  NotBuilt(u"Schema object managers");
}
TNOXSchemaObjectManager* TNOXSchemaObjectManagers::Open(TNOXPrivilegedSchemaObject*, TNOXLockType) {
  NotBuilt(u"Schema object managers");
}
void TNOXSchemaObjectManagers::Remove(TNOXPrivilegedSchemaObject*) {}
void TNOXSchemaObjectManagers::CloseAllUnused() {}
void TNOXSchemaObjectManagers::CloseAll() {}
void TNOXSchemaObjectManagers::RemoveAllUnused() {}
bool TNOXSchemaObjectManagers::NextManager(int32_t&, TNOXSchemaObjectManager*&) const { return false; }
TNOXHandleObjects& TNOXSchemaObjectManagers::Managers() { NotBuilt(u"Schema object managers"); }
void TNOXSchemaObjectManagers::Discard(TNOXSchemaObjectManager*) {}

std::unique_ptr<TNOXSchemaObjectManager> TNOXTableManagers::CreateManager(TNOXStorageDatabaseManager*,
                                                                          TNOXPrivilegedSchemaObject*) {
  NotBuilt(u"Table managers");
}
std::unique_ptr<TNOXSchemaObjectManager> TNOXViewManagers::CreateManager(TNOXStorageDatabaseManager*,
                                                                         TNOXPrivilegedSchemaObject*) {
  NotBuilt(u"View managers");
}
std::unique_ptr<TNOXSchemaObjectManager> TNOXRoutineManagers::CreateManager(TNOXStorageDatabaseManager*,
                                                                            TNOXPrivilegedSchemaObject*) {
  NotBuilt(u"Routine managers");
}

TNOXTriggerState::TNOXTriggerState(TNOXVirtualTableManager* Owner) : FVirtualTableManager(Owner) {}
TNOXTriggerState::~TNOXTriggerState() = default;
void TNOXTriggerState::Initialize(int32_t) { NotBuilt(u"Trigger states"); }
void TNOXTriggerState::CopyReferencedColumn(int32_t, std::vector<bool>&) {}

}  // namespace nox
