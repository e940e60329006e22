// The virtual table manager: cursors, triggers, the row-operation frames and the row errors.
#include "noxvirtualtable.h"

#include "noxcursor.h"
#include "noxerror.h"
#include "noxrowsetfile.h"
#include "noxtables.h"
#include "noxtriggers.h"

namespace nox {

namespace {
[[noreturn]] void NotBuilt() { throw ENOXException(ErrOther, u"Virtual table managers are not available"); }
}  // namespace

void SetTableCursorFactory(TNOXTableCursorFactory) {}

TNOXVirtualTableManager::TNOXVirtualTableManager(TNOXStorageDatabaseManager* OwnerDatabaseManager,
                                                 TNOXVirtualTable* VirtualTable)
    : TNOXSchemaObjectManager(OwnerDatabaseManager, VirtualTable), FVirtualTable(VirtualTable) {}
TNOXVirtualTableManager::~TNOXVirtualTableManager() = default;

std::unique_ptr<TNOXCursor> TNOXVirtualTableManager::CreateCursor(StringView, bool, bool, bool) { NotBuilt(); }
void TNOXVirtualTableManager::InitializeTriggers() {}
void TNOXVirtualTableManager::ResetTriggers() {}
void TNOXVirtualTableManager::RowLockError() { NotBuilt(); }
void TNOXVirtualTableManager::RowUnlockError() { NotBuilt(); }
void TNOXVirtualTableManager::RowDeletedError() { NotBuilt(); }
void TNOXVirtualTableManager::RowModifiedError() { NotBuilt(); }
void TNOXVirtualTableManager::RowNotVisibleError() { NotBuilt(); }
void TNOXVirtualTableManager::ReadOnlyError(StringView) { NotBuilt(); }
void TNOXVirtualTableManager::SetDefaultValues(TNOXRowValues&) {}
bool TNOXVirtualTableManager::Empty(bool) { return true; }
void TNOXVirtualTableManager::CheckReadOnly(StringView) {}
void TNOXVirtualTableManager::CreateTriggerStates() {}
void TNOXVirtualTableManager::FreeTriggerStates() {}
void TNOXVirtualTableManager::PushTriggerState(int32_t) {}
void TNOXVirtualTableManager::PopTriggerState() {}
bool TNOXVirtualTableManager::ExecuteTrigger(TNOXTrigger&, TNOXTableOperation, bool&, bool&, const ENOXException*,
                                             TNOXRowValues*, TNOXRowValues*) {
  NotBuilt();
}
void TNOXVirtualTableManager::ExecuteBeforeTriggers(TNOXRowValues*, TNOXRowValues*, bool&, TNOXTableOperation,
                                                    int32_t) {}
void TNOXVirtualTableManager::ExecuteAfterTriggers(TNOXRowValues*, TNOXRowValues*, bool&, TNOXTableOperation,
                                                   int32_t) {}
bool TNOXVirtualTableManager::ExecuteErrorTriggers(const ENOXException&, TNOXRowValues*, bool&, bool&,
                                                   TNOXTableOperation, int32_t, TNOXRowValues*) {
  return false;
}
bool TNOXVirtualTableManager::Insert(TNOXRowValues&, int32_t&, int32_t&, int32_t&, bool) { NotBuilt(); }
bool TNOXVirtualTableManager::Update(TNOXRowLockOwner, TNOXRowValues&, int32_t, int32_t, int32_t&) { NotBuilt(); }
bool TNOXVirtualTableManager::Delete(TNOXRowLockOwner, TNOXRowValues&, int32_t, int32_t, int32_t&) { NotBuilt(); }
bool TNOXVirtualTableManager::HasTriggers() const { return false; }
TNOXReferencedTriggers& TNOXVirtualTableManager::TriggerList(int32_t, int32_t) const { NotBuilt(); }
void TNOXVirtualTableManager::ExecuteTriggerList(int32_t, TNOXRowValues*, TNOXRowValues*, bool&, TNOXTableOperation,
                                                 int32_t) {}
bool TNOXVirtualTableManager::RunWithTriggers(int32_t, TNOXRowValues*, TNOXRowValues*, const std::function<void()>&) {
  NotBuilt();
}
void TNOXVirtualTableManager::RaiseRowError(int32_t, StringView) { NotBuilt(); }

}  // namespace nox
