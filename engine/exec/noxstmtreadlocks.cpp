// The read locks a statement holds on the tables it reads from its first read to its end.
#include "noxstmtreadlocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "noxcommon.h"
#include "noxenginesettings.h"
#include "noxerror.h"
#include "noxlockmgr.h"
#include "noxstorageservices.h"
#include "noxtablemgr.h"
#include "noxtables.h"

namespace nox {

namespace {

// The wait between two takes of a statement's locks, in ms (grows as the lock managers' do).
constexpr int32_t kRetakeWaitTime = 3;
constexpr uint32_t kRetakeLimit = 32768;

// Statements of this thread that hold read locks now: a statement run inside another (a routine
// called from a query) must not wait for an announced writer, who may be waiting for the outer
// statement's locks.
thread_local int32_t HoldingStatements = 0;

// The statement of this thread that marked its tables read without locks (at most one: a nested
// statement marks nothing), nullptr when none.
thread_local TNOXStatementReadLocks* UnlockedStatement = nullptr;

// Whether the statement takes Manager's read lock: a base table read through its files whose lock
// the session does not hold already in a form that covers reading.
bool TakesStatementLock(TNOXTableManager& Manager) {
  TNOXBaseTable& Table = Manager.BaseTable();
  return Table.InfoTable() == nullptr && !Table.TableLoadMethod() && !ReadLockCovered(&Table);
}

}  // namespace

void LogFailure(TNOXStorageSessionManager& Session, const std::exception_ptr& Failure, int32_t FunctionCode) noexcept {
  try {
    try {
      std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
      Session.LogException(E, FunctionCode);
    } catch (...) {
      Session.LogEvent(lcError, FunctionCode, {}, ErrOther);
    }
  } catch (...) {
    // Logging is best effort: the failure itself passes on.
  }
}

TNOXStatementReadLocks::TNOXStatementReadLocks(const std::vector<TNOXVirtualTableManager*>& Sources,
                                               const TNOXVirtualTableManager* Except, bool WithoutLocksWhenUnchanged) {
  TLockedTables Tables;
  for (TNOXVirtualTableManager* Source : Sources) {
    auto* Manager = dynamic_cast<TNOXTableManager*>(Source);
    if (Manager != nullptr && Source != Except && Manager->Opened() && TakesStatementLock(*Manager))
      Tables.push_back(Manager);
  }
  if (Tables.empty()) return;
  // A lock is recorded right after it is taken: the record must not fail then (out of memory),
  // or the lock would be held with nothing to give it back.
  FTaken.reserve(Tables.size());
  if (WithoutLocksWhenUnchanged && MarkAllUnlocked(Tables)) {
    ++HoldingStatements;
    return;
  }
  for (uint32_t Attempt = 0;; ++Attempt) {
    TNOXTableManager* Refused = TakeAll(Tables);
    if (Refused == nullptr) break;
    // As long as one lock's retries, or until the session's work is being stopped (its lock waits
    // give up at once then, so that only these rounds would go on): then the refused table's lock
    // error.
    if (Attempt >= kRetakeLimit || Refused->SessionManager().StopRequested()) Refused->BaseTable().LockError(ltRead);
    std::this_thread::sleep_for(std::chrono::milliseconds(RandomBackoff(Attempt + 1, kRetakeWaitTime)));
  }
  try {
    for (TNOXTableManager* Manager : FTaken) Manager->CheckForChanges();
  } catch (...) {
    ReleaseAll();
    throw;
  }
  if (!FTaken.empty()) ++HoldingStatements;
}

TNOXStatementReadLocks::~TNOXStatementReadLocks() { Release(); }

void TNOXStatementReadLocks::Release() noexcept {
  if (!FTaken.empty()) --HoldingStatements;
  ReleaseAll();
}

TNOXTableManager* TNOXStatementReadLocks::TakeAll(const TLockedTables& Tables) {
  const bool Nested = HoldingStatements > 0;
  if (!Nested) Tables.front()->WaitForAnnouncedWriters();
  try {
    for (TNOXTableManager* Manager : Tables) {
      // A table the list names twice, or one an earlier take in this loop covered, is held.
      if (!TakesStatementLock(*Manager)) continue;
      // Only a statement that holds nothing yet waits for a lock.
      const bool Taken = FTaken.empty() && !Nested ? Manager->LockObject(ltRead) : Manager->TryLockRead();
      if (!Taken) {
        ReleaseAll();
        return Manager;
      }
      FTaken.push_back(Manager);
    }
  } catch (...) {
    ReleaseAll();
    throw;
  }
  return nullptr;
}

bool TNOXStatementReadLocks::MarkAllUnlocked(const TLockedTables& Tables) {
  // A nested statement's outer one holds locks or marks of its own; its tables are not asked.
  if (HoldingStatements > 0) return false;
  for (TNOXTableManager* Manager : Tables)
    if (!Manager->UnchangedSinceLockedCheck()) return false;
  FUnlocked = true;
  UnlockedStatement = this;
  for (TNOXTableManager* Manager : Tables) {
    // A table the list names twice is marked once.
    if (!TakesStatementLock(*Manager)) continue;
    Manager->BeginLocklessRead();
    FTaken.push_back(Manager);
  }
  return true;
}

bool TNOXStatementReadLocks::ReadOneState() {
  if (!FUnlocked) return true;
  // Loaded after every read of the run (each a system call, or memory the last check vouched
  // for): an unchanged even sequence means no writer began while the run read.
  std::atomic_thread_fence(std::memory_order_acquire);
  const bool OneState = std::all_of(FTaken.begin(), FTaken.end(),
                                    [](TNOXTableManager* Manager) { return Manager->UnchangedSinceLockedCheck(); });
  EndDeferredLogs(OneState);
  if (OneState) return true;
  for (TNOXTableManager* Manager : FTaken) Manager->DropCachedPages();
  return false;
}

bool TNOXStatementReadLocks::DeferFailureLog(TNOXStorageSessionManager& Session, std::exception_ptr Failure,
                                             int32_t FunctionCode) noexcept {
  if (UnlockedStatement == nullptr) return false;
  try {
    UnlockedStatement->FDeferredLogs.push_back({&Session, std::move(Failure), FunctionCode});
    return true;
  } catch (...) {
    // Out of memory: the caller logs now.
    return false;
  }
}

void TNOXStatementReadLocks::EndDeferredLogs(bool Log) noexcept {
  if (Log)
    for (const TDeferredLog& Deferred : FDeferredLogs) LogFailure(*Deferred.Session, Deferred.Failure, Deferred.FunctionCode);
  FDeferredLogs.clear();
}

void TNOXStatementReadLocks::ReleaseAll() noexcept {
  // A scope left without asking ReadOneState keeps nothing back: its failures are logged.
  EndDeferredLogs(true);
  if (UnlockedStatement == this) UnlockedStatement = nullptr;
  for (auto It = FTaken.end(); It != FTaken.begin();) {
    TNOXTableManager* Manager = *--It;
    if (FUnlocked)
      Manager->EndLocklessRead();
    else
      RunIgnoringFailure([&] { Manager->UnlockObject(ltRead); });
  }
  FTaken.clear();
  FUnlocked = false;
}

}  // namespace nox
