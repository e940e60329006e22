// Scopes that the session's configuration operations share: a read of the configuration (or of a
// catalog, as the execution layer's prepared statements use it), an update of the configuration,
// and an object's exclusive lock in the configuration's lock file, each ended or released also when
// the work inside fails. Internal to the session's units and the execution layer.
#pragma once

#include "noxlocalconfigmgr.h"
#include "noxschemamgr.h"

namespace nox {

// Brackets a read of the configuration or a catalog (BeginRead first re-reads a file another
// session or process wrote): EndRead also when the read raises.
class TNOXConfigReadScope {
public:
  explicit TNOXConfigReadScope(TNOXConfigObjectManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TNOXConfigReadScope() { RunIgnoringFailure([&] { FManager.EndRead(); }); }
  TNOXConfigReadScope(const TNOXConfigReadScope&) = delete;
  TNOXConfigReadScope& operator=(const TNOXConfigReadScope&) = delete;

private:
  TNOXConfigObjectManager& FManager;
};

// Runs Change inside an update of the configuration: ended (the file written) when Change returns,
// cancelled (the configuration re-read) when it raises.
template <class F>
void RunConfigUpdate(TNOXConfigManager& Manager, F&& Change) {
  Manager.BeginUpdate();
  try {
    Change();
    Manager.EndUpdate();
  } catch (...) {
    RunIgnoringFailure([&] { Manager.CancelUpdate(); });
    throw;
  }
}

// Holds an object's exclusive lock in the configuration's lock file; releases it (when Take took
// it, not when it was held already) on Release or at the end of the scope, also on failure.
class TNOXExclusiveObjectLock {
public:
  explicit TNOXExclusiveObjectLock(TNOXConfigLockManager& Manager) : FManager(Manager) {}
  ~TNOXExclusiveObjectLock() { Release(); }
  TNOXExclusiveObjectLock(const TNOXExclusiveObjectLock&) = delete;
  TNOXExclusiveObjectLock& operator=(const TNOXExclusiveObjectLock&) = delete;

  // Locks Object exclusively (raising the object's 300 when it cannot); nothing for an object
  // that is not lockable.
  void Take(TNOXConfigObject& Object) {
    auto* Lockable = dynamic_cast<TNOXLockableConfigObject*>(&Object);
    if (Lockable != nullptr && FManager.LockObject(Lockable, ltExclusive, -1)) FLocked = Lockable;
  }
  void Release() noexcept {
    if (FLocked == nullptr) return;
    RunIgnoringFailure([&] { FManager.UnlockObject(FLocked, ltExclusive); });
    FLocked = nullptr;
  }

private:
  TNOXConfigLockManager& FManager;
  TNOXLockableConfigObject* FLocked = nullptr;
};

}  // namespace nox
