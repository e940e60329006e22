// The read locks of one statement's execution: every base table the statement reads is read-locked
// from its first read to the statement's end, so the statement sees one committed state of each
// table; the cursor operations inside then find the lock held and skip their own lock round trip
// and change check. A cursor that stays open after the statement (a live result being fetched, an
// open table) locks per operation as before, so no open result holds writers out. A single check
// outside a statement gives its lock up at once (storage's TNOXReadLockRelease).
#pragma once

#include <vector>

#include "noxinlinelist.h"

namespace nox {

class TNOXTableManager;
class TNOXVirtualTableManager;

class TNOXStatementReadLocks {
public:
  // Read-locks every base table of Sources (but Except) that the session does not hold a lock on
  // already, and checks each for changes once under its lock. It first waits while a writer has
  // announced itself, then takes the first table's lock with the usual retries and the others only
  // while they are free: when one is refused, every lock taken goes back and the take starts
  // again after a back-off, so that a statement never holds one table while it waits for another
  // (a writer may hold that one's write lock while it waits for the first). Configuration and
  // information tables, which reload through their own checks, lock per operation.
  explicit TNOXStatementReadLocks(const std::vector<TNOXVirtualTableManager*>& Sources,
                                  const TNOXVirtualTableManager* Except = nullptr);
  // Releases the locks this scope took; a failing release is dropped (the lock goes when the
  // object closes).
  ~TNOXStatementReadLocks();
  TNOXStatementReadLocks(const TNOXStatementReadLocks&) = delete;
  TNOXStatementReadLocks& operator=(const TNOXStatementReadLocks&) = delete;

private:
  // A statement's tables: a few, held without an allocation per run.
  using TLockedTables = TNOXInlineList<TNOXTableManager*, 4>;
  // Takes the locks of Tables as described; the table whose lock was refused (nothing is then
  // held), nullptr when all are held.
  TNOXTableManager* TakeAll(const TLockedTables& Tables);
  void ReleaseAll() noexcept;

  TLockedTables FTaken;
};

}  // namespace nox
