// The read locks of one statement's execution: every base table the statement reads is read-locked
// from its first read to the statement's end, so the statement sees one committed state of each
// table; the cursor operations inside then find the lock held and skip their own lock round trip
// and change check. A cursor that stays open after the statement (a live result being fetched, an
// open table) locks per operation as before, so no open result holds writers out. A single check
// outside a statement gives its lock up at once (storage's TNOXReadLockRelease).
//
// A run that may be made again (a live result's) can read without locks: when no writer has begun
// to write any of its tables since each one's last check under a lock, the tables are only marked
// read (no system call) and the run is valid while ReadOneState still answers True at its end, as
// with a sequence lock; a run that met a writer is thrown away and made again under the locks.
// What fails in such a run may come from what it read half written: its error events wait until
// the run is known to count, and go with a run that is thrown away (the run made again logs what
// still fails).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "noxinlinelist.h"

namespace nox {

class TNOXStorageSessionManager;
class TNOXTableManager;
class TNOXVirtualTableManager;

// Logs Failure as an error event of Session with FunctionCode. Never raises.
void LogFailure(TNOXStorageSessionManager& Session, const std::exception_ptr& Failure, int32_t FunctionCode) noexcept;

class TNOXStatementReadLocks {
public:
  // Read-locks every base table of Sources (but Except) that the session does not hold a lock on
  // already, and checks each for changes once under its lock. It first waits while a writer has
  // announced itself, then takes the first table's lock with the usual retries and the others only
  // while they are free: when one is refused, every lock taken goes back and the take starts
  // again after a back-off, so that a statement never holds one table while it waits for another
  // (a writer may hold that one's write lock while it waits for the first). Configuration and
  // information tables, which reload through their own checks, lock per operation.
  // With WithoutLocksWhenUnchanged, a statement that is not nested in another and whose every such
  // table answers UnchangedSinceLockedCheck takes no lock (and waits for no announced writer): it
  // marks the tables read instead (see ReadOneState).
  explicit TNOXStatementReadLocks(const std::vector<TNOXVirtualTableManager*>& Sources,
                                  const TNOXVirtualTableManager* Except = nullptr,
                                  bool WithoutLocksWhenUnchanged = false);
  // Releases the locks this scope took; a failing release is dropped (the lock goes when the
  // object closes).
  ~TNOXStatementReadLocks();
  // Gives the locks (or marks) back now, as the destructor would, for a statement that has read
  // what it needs of its tables before its end; the destructor then has nothing left to give.
  void Release() noexcept;
  // False once a writer has begun to write a table that this scope marked read without its lock:
  // what the statement read since may mix states and must be read again under the locks. True for
  // a scope that holds its locks. When False, the marked tables' caches are emptied: what the run
  // read into them may be half written, and a writer's rollback puts the files back under headers
  // that no later check could tell from the ones it read.
  bool ReadOneState();
  // Keeps Failure's error event (of Session, with FunctionCode) back while this thread runs a
  // statement marked read without locks: ReadOneState logs it when the run counts and drops it
  // when the run is thrown away. False outside such a run (nothing kept: the caller logs now).
  static bool DeferFailureLog(TNOXStorageSessionManager& Session, std::exception_ptr Failure,
                              int32_t FunctionCode) noexcept;
  TNOXStatementReadLocks(const TNOXStatementReadLocks&) = delete;
  TNOXStatementReadLocks& operator=(const TNOXStatementReadLocks&) = delete;

private:
  // A statement's tables: a few, held without an allocation per run.
  using TLockedTables = TNOXInlineList<TNOXTableManager*, 4>;
  // Takes the locks of Tables as described; the table whose lock was refused (nothing is then
  // held), nullptr when all are held.
  TNOXTableManager* TakeAll(const TLockedTables& Tables);
  // Marks Tables read without their locks when none is nested and each is unchanged since its last
  // check under a lock; False (nothing marked) otherwise.
  bool MarkAllUnlocked(const TLockedTables& Tables);
  void ReleaseAll() noexcept;
  // Logs the deferred failures when Log, and forgets them.
  void EndDeferredLogs(bool Log) noexcept;

  // A failure whose error event waits for the run's outcome.
  struct TDeferredLog {
    TNOXStorageSessionManager* Session;
    std::exception_ptr Failure;
    int32_t FunctionCode;
  };

  TLockedTables FTaken;
  std::vector<TDeferredLog> FDeferredLogs;
  // FTaken holds marks of MarkAllUnlocked, not locks.
  bool FUnlocked = false;
};

}  // namespace nox
