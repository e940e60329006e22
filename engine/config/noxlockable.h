// Lockable configuration objects: the objects that sessions and processes lock against each other
// (the configuration, the event log, users, jobs, stores, modules, database entries, catalogs,
// tables, views and routines), their lock vocabulary, and where each lock lives in a lock file.
//
// Record: after the base record of a configuration object, a class whose GetUseAttributes answers
// true appends Attributes as a string in the full form (read only from version 2.04 on); the
// checksum form adds nothing.
//
// Lock file layout (byte offsets; bytes 0 to 4,095 are the session slot bytes of the lock manager;
// S = the object's lock slot, from 1):
//   configuration lock file
//     configuration  transaction 0x1000 (1)          read/write 0x1001 (4,096)
//     event log      transaction 0x2001 (1)          read/write 0x2002 (4,096)
//     user           shared/exclusive (S-1)*4096 + 0x3002    (4,096)
//     job            shared/exclusive (S-1)*4096 + 0x1003002 (4,096)
//     store          shared/exclusive (S-1)*4096 + 0x2003002 (4,096)
//     module         shared/exclusive (S-1)*4096 + 0x3003002 (4,096)
//   database lock file
//     database entry shared/exclusive 0x1000 (4,096)  transaction 0x1003001 (4,096)
//                    read/write 0x1004001 (0x1000000): covers the ranges of all 4,096 table slots
//     catalog        transaction 0x2000 (1)           read/write 0x2001 (4,096)
//     table or view  shared/exclusive (S-1)*4096 + 0x3001 (4,096)   transaction (S-1) + 0x1003001 (1)
//                    read/write (S-1)*4096 + 0x1004001 (4,096)
//     routine        shared/exclusive (S-1)*4096 + 0x2004001 (4,096)
//     write intent   0x10000000 (1): held by a writer while it waits for a table's or the
//                    database's write lock; statements wait for it before taking read locks
//     wait for       (n-1)*4096 + 0x20000000 + (S-1) (1): held by the session in slot n while it
//                    waits for the write lock of the table in lock slot S (storage's
//                    TNOXWaitCycle finds cycles of waits through these bytes)
// A pair (0, 0) means the object has no lock of that type.
#pragma once

#include "noxconfigobj.h"
#include "noxlocktype.h"

namespace nox {

// "none", "shared", "exclusive", "read", "write", "transaction"; empty for anything else.
String GetLockTypeName(TNOXLockType LockType);

// The kinds of lockable objects that have a place in a lock file.
enum class TNOXLockObjectKind { Config, EventLog, User, Job, Store, Module, DatabaseEntry, Catalog, Table, Routine };

// One lock area: its first byte and its length in bytes.
struct TNOXLockArea {
  int64_t Offset = 0;
  int64_t Length = 0;
};

// Where the lock of LockType of an object of Kind in lock slot LockSlot lives; (0, 0) for none.
TNOXLockArea GetLockArea(TNOXLockObjectKind Kind, TNOXLockType LockType, int32_t LockSlot);

class TNOXLockableConfigObject : public TNOXConfigObject {
public:
  explicit TNOXLockableConfigObject(TNOXConfigObject* OwnerConfig);

  const String& Attributes() const { return FAttributes; }
  // Stores the text and marks the root modified when it differs.
  void SetAttributes(StringView Value);
  // Whether this session holds State on the object.
  bool IsLocked(TNOXLockState State) const { return (FLockState & (1u << State)) != 0; }
  // The held states as a bit set (bit n = TNOXLockState n).
  uint32_t LockState() const { return FLockState; }
  // Moves on with every lock or unlock of the object in this session: a value seen twice means no
  // lock was given up (or taken) in between.
  uint32_t LockChanges() const { return FLockChanges; }
  int32_t TransactionLockCount() const { return FTransactionLockCount; }

  // Whether the class stores Attributes (false in the base).
  virtual bool GetUseAttributes() const;
  // First byte of the lock of LockType in the lock file (0 in the base).
  virtual int64_t GetLockOffset(TNOXLockType LockType);
  // Length of that lock in bytes (0 in the base).
  virtual int64_t GetLockRange(TNOXLockType LockType);
  // Attempts after the first: 256 for shared and exclusive, 32,768 for read, write and transaction.
  virtual int32_t GetLockRetries(TNOXLockType LockType);
  // Milliseconds that the back-off between attempts derives from: 3, or 0 for ltNone.
  virtual int32_t GetLockWaitTime(TNOXLockType LockType);
  // Records that the lock of LockType is held (the bytes are already locked).
  virtual void Lock(TNOXLockType LockType);
  // Records that the lock of LockType is released.
  virtual void Unlock(TNOXLockType LockType);
  // 300: the object cannot be locked for LockType.
  [[noreturn]] virtual void LockError(TNOXLockType LockType);
  // 301: the lock of LockType cannot be released.
  [[noreturn]] virtual void UnlockError(TNOXLockType LockType);
  // Increases the nesting count of transaction locks.
  virtual void IncTransactionLockCount();
  // Decreases the nesting count, never below 0.
  virtual void DecTransactionLockCount();

  void Assign(TNOXConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TNOXConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TNOXMemoryStream& Stream, bool CRCOnly) override;
  void Load(TNOXMemoryStream& Stream) override;
  int64_t GetMemorySize() override;

private:
  String FAttributes;
  uint32_t FLockState = 0;
  uint32_t FLockChanges = 0;
  int32_t FTransactionLockCount = 0;
};

}  // namespace nox
