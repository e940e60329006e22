// The lock vocabulary shared by the session and database managers of the foundation and the
// lockable objects of the configuration model: the kinds of locks and the lock-state bits.
//
// Shared and exclusive locks protect an object's existence and definition; read, write and
// transaction locks serialise reading and writing of a configuration or catalog file, the event
// log or table data.
#pragma once

#include <cstdint>

namespace nox {

enum TNOXLockType : int32_t { ltNone = 0, ltShared = 1, ltExclusive = 2, ltRead = 3, ltWrite = 4, ltTransaction = 5 };

// Bits of a lock-state set (bit n = the state n), in this order.
enum TNOXLockState : int32_t {
  lsSharedLocked = 0,
  lsExclusiveLocked = 1,
  lsReadLocked = 2,
  lsWriteLocked = 3,
  lsTransactionLocked = 4
};

}  // namespace nox
