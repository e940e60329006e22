// The read lock guard of a single check (see noxreadlockrelease.h).
#include "noxreadlockrelease.h"

#include "noxlocktype.h"
#include "noxschemamgr.h"
#include "noxtables.h"
#include "noxvirtualtable.h"

namespace nox {

TNOXReadLockRelease::TNOXReadLockRelease(TNOXVirtualTableManager& Table) : FTable(Table), FHeldBefore(Held()) {}

TNOXReadLockRelease::~TNOXReadLockRelease() {
  RunIgnoringFailure([&] {
    if (!FHeldBefore && Held()) FTable.UnlockObject(ltRead);
  });
}

bool TNOXReadLockRelease::Held() const { return FTable.SchemaObject()->IsLocked(lsReadLocked); }

}  // namespace nox
