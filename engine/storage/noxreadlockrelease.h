// The guard that gives up a table's read lock when a single check or read outside a statement
// ends, also when it fails, so that a check that raises does not keep other writers out.
#pragma once

namespace nox {

class TNOXVirtualTableManager;

// Gives up a table's read lock when the scope ends, also when an exception passes: for the lock a
// step inside the scope may take (a change check leaves it to its caller). A lock held when the
// scope began stays.
class TNOXReadLockRelease {
public:
  explicit TNOXReadLockRelease(TNOXVirtualTableManager& Table);
  // A release that fails is dropped: the lock then goes when the table closes.
  ~TNOXReadLockRelease();
  TNOXReadLockRelease(const TNOXReadLockRelease&) = delete;
  TNOXReadLockRelease& operator=(const TNOXReadLockRelease&) = delete;

private:
  bool Held() const;

  TNOXVirtualTableManager& FTable;
  bool FHeldBefore;
};

}  // namespace nox
