// The table manager's constraint checks: NOT NULL, primary key, unique, foreign key and CHECK; the
// locks on referenced rows; the pass over all rows and Empty. Until they are built each raises a
// clear engine error.
#include "noxtablemgr.h"

namespace nox {

namespace {

[[noreturn]] void NotBuilt(const char16_t* Operation) {
  throw ENOXException(9999, String(u"The table operation ") + Operation + u" is not available yet");
}

}  // namespace

void TNOXTableManager::CheckConstraints(TNOXRowValues&, int32_t, TNOXTableOperation, bool) { NotBuilt(u"CheckConstraints"); }
void TNOXTableManager::CheckConstraint(TNOXConstraint&, TNOXRowValues&, int32_t, TNOXTableOperation, bool) { NotBuilt(u"CheckConstraint"); }
bool TNOXTableManager::KeyExists(TNOXKeyValues&, int32_t, int32_t) { NotBuilt(u"KeyExists"); }
bool TNOXTableManager::KeyMatches(const TNOXKeyValues&, int32_t) { NotBuilt(u"KeyMatches"); }
bool TNOXTableManager::LockConstraintKey(int32_t) { NotBuilt(u"LockConstraintKey"); }
bool TNOXTableManager::UnlockConstraintKeys() { NotBuilt(u"UnlockConstraintKeys"); }
void TNOXTableManager::UnlockForeignKeyTargets() { NotBuilt(u"UnlockForeignKeyTargets"); }
bool TNOXTableManager::CheckRows(TNOXTableOperation, StringView, StringView) { NotBuilt(u"CheckRows"); }
bool TNOXTableManager::Empty(bool) { NotBuilt(u"Empty"); }
void TNOXTableManager::ConstraintLockError(TNOXConstraint&, StringView) { NotBuilt(u"ConstraintLockError"); }
void TNOXTableManager::ConstraintUnlockError(TNOXConstraint&, StringView) { NotBuilt(u"ConstraintUnlockError"); }
void TNOXTableManager::CheckRequiredColumns(TNOXBaseTable&, TNOXRowValues&) { NotBuilt(u"CheckRequiredColumns"); }
void TNOXTableManager::CheckCheckConstraints(TNOXBaseTable&, TNOXRowValues&) { NotBuilt(u"CheckCheckConstraints"); }
void TNOXTableManager::ColumnNullError(TNOXColumn&) { NotBuilt(u"ColumnNullError"); }
void TNOXTableManager::ObjectNotOpenError(TNOXBaseTable&) { NotBuilt(u"ObjectNotOpenError"); }
void TNOXTableManager::ConstraintError(TNOXConstraint&, StringView) { NotBuilt(u"ConstraintError"); }

}  // namespace nox
