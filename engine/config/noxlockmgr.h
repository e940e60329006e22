// The lock manager: sessions of one process and of different processes coordinate through a lock
// file, an empty file whose bytes are never read or written; only byte ranges of it are locked.
//
// Lock file layout (byte offsets):
//   0 .. 4,095   session slot bytes: slot n (1 <= n <= 4,096) is byte n - 1, held by its session
//                from Open to Close
//   4,096 ..     object lock areas, placed by the lockable objects (noxlockable.h)
// A slot lock (shared, read) is the single byte Offset + SessionLockSlot - 1 of the object's area,
// so any number of sessions hold it together; a range lock (exclusive, write, transaction) is the
// whole area and can be taken only while no session holds any byte of it.
//
// Every byte-range lock goes through the file layer, whose in-process lock table makes two
// sessions of one process exclude each other exactly as two processes do. Failed attempts are
// retried with a random back-off; no lock of this class is held while waiting.
//
// The manager needs the lockable objects of the configuration model, so it lives in this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "noxlockable.h"

namespace nox {

class TNOXFileManager;
class TNOXFileStream;

// Whether a read lock of Object needs no new lock: read-only, or the session holds a lock that
// covers reading (read, write, transaction or exclusive).
bool ReadLockCovered(const TNOXLockableConfigObject* Object);
// Whether a write lock of Object takes no lock byte (LockObject answers false): read-only, held
// exclusively or for writing already, or the transaction lock not held exactly once (a row
// operation inside a batch holds it twice).
bool WriteLockCovered(const TNOXLockableConfigObject* Object);
// Whether a take of Object's transaction lock only counts (held already, not read-only, not held
// exclusively); a release of such a take only counts while the count stays above 1.
bool TransactionLockCounted(const TNOXLockableConfigObject* Object);

class TNOXLockManager {
public:
  // Manages the lock file of ConfigObjectToManage through FileManagerToUse; file name "nox.lock".
  TNOXLockManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXFileManager* FileManagerToUse);
  // Releases the object locks still held, the session slot, and closes the file; never throws.
  virtual ~TNOXLockManager();
  TNOXLockManager(const TNOXLockManager&) = delete;
  TNOXLockManager& operator=(const TNOXLockManager&) = delete;

  TNOXLockableConfigObject* ConfigObject() const { return FConfigObject; }
  TNOXFileManager* FileManager() const { return FFileManager; }
  const String& FileName() const { return FFileName; }
  // Ignored while the manager is open.
  void SetFileName(StringView Value);
  // The open lock file; nullptr while closed or for a temporary object.
  TNOXFileStream* FileStream() const { return FFileStream.get(); }
  bool ReverseLockSlot() const { return FReverseLockSlot; }
  void SetReverseLockSlot(bool Value) { FReverseLockSlot = Value; }
  bool Opened() const { return FOpened; }

  // The lock file's name with its folder (the FileName in the base).
  virtual String GetFullFileName();
  // The session's slot number, kept with the session; 0 = none yet.
  virtual int32_t GetSessionLockSlot() = 0;
  virtual void SetSessionLockSlot(int32_t Value) = 0;
  // 504: all Count slots are taken.
  [[noreturn]] virtual void RaiseMaxSessionsError(int32_t Count);
  // 4,096.
  virtual int32_t GetMaxSessionSlots();
  // Opens or creates the lock file; an object whose file cannot be created becomes read-only.
  virtual void OpenLockFile();
  // Closes the lock file (the stream goes; locks still held on it stay with the shared file).
  virtual void CloseLockFile();
  // Takes the first free slot (from 1 up, or from the top with ReverseLockSlot); 504 when none.
  virtual void AllocateSessionSlot();
  // Unlocks the session's slot byte; false when that fails.
  virtual bool ReleaseSessionSlot();
  // Locks slot byte Slot - 1 once; true without a file for a read-only or temporary object.
  virtual bool LockSessionSlot(int32_t Slot);
  // Unlocks slot byte Slot - 1; true without a file for a read-only or temporary object.
  virtual bool UnlockSessionSlot(int32_t Slot);
  // Locks the session's byte of the object's area for LockType, with retries; false when it gives up.
  virtual bool LockObjectSlot(TNOXLockableConfigObject* Object, TNOXLockType LockType, int32_t LockTimeout);
  // Unlocks that byte once; true when no lock was needed; false when the unlock fails.
  virtual bool UnlockObjectSlot(TNOXLockableConfigObject* Object, TNOXLockType LockType);
  // Locks the object's whole area for LockType, with retries; false when it gives up.
  virtual bool LockObjectRange(TNOXLockableConfigObject* Object, TNOXLockType LockType, int32_t LockTimeout);
  // Unlocks that area once; true when no lock was needed; false when the unlock fails.
  virtual bool UnlockObjectRange(TNOXLockableConfigObject* Object, TNOXLockType LockType);
  // Opens the lock file and holds the session's slot; a failure leaves the manager closed.
  virtual void Open();
  // Releases the object locks still held and the slot, and closes the file.
  virtual void Close();
  // Closes and deletes the lock file; failures are ignored.
  virtual void Drop();

  // Takes a lock of LockType on ObjectToLock: true for a new lock, false when it is held already or
  // not needed; raises the object's 300 when it cannot be taken. LockTimeout -1 = retries only.
  bool LockObject(TNOXLockableConfigObject* ObjectToLock, TNOXLockType LockType, int32_t LockTimeout);
  // Releases a held lock of UnlockType; raises the object's 301 when the release fails.
  void UnlockObject(TNOXLockableConfigObject* ObjectToUnlock, TNOXLockType UnlockType);
  // Takes a read lock on ObjectToLock with one attempt and no wait: true for a new lock, false when
  // it is held already, not needed, or refused now (nothing raised).
  bool TryLockRead(TNOXLockableConfigObject* ObjectToLock);
  // Waits (with the read lock's retries) while a writer that waits for a write lock of ObjectToLock
  // has announced itself, so that a run of new readers cannot starve it; returns at once when none
  // has. False when it gave up waiting.
  bool WaitForAnnouncedWriters(TNOXLockableConfigObject* ObjectToLock);

protected:
  // Whether the waits for locks are to give up now (the session's work is being stopped); false in
  // the base.
  virtual bool WaitCancelled() { return false; }
  // The byte a writer waiting for the write lock of Object holds to announce itself, 0 for none
  // (no announcement here).
  virtual int64_t WriteIntentOffset(TNOXLockableConfigObject* Object);
  // The byte this session holds while it waits for the write lock of Object, which tells other
  // waiters what it waits for; 0 for none (none here).
  virtual int64_t WaitForOffset(TNOXLockableConfigObject* /*Object*/) { return 0; }
  // Whether this session's wait for the write lock of Object closes a cycle of sessions each
  // waiting for a lock that the next one holds, and this session is the one of the cycle that
  // gives up; asked while it waits and holds its WaitForOffset byte. False here.
  virtual bool WaitYieldsInCycle(TNOXLockableConfigObject* /*Object*/) { return false; }
  // The object locks this manager holds now (offset, length).
  const std::vector<std::pair<int64_t, int64_t>>& ObjectLocks() const { return FObjectLocks; }

private:
  // True when no bytes need locking for Object (read-only or temporary managed object, temporary
  // Object). Otherwise a manager without an open file fails every object lock.
  bool LockingNotNeeded(TNOXLockableConfigObject* Object) const;
  // Tries Offset/Length up to Retries + 1 times with back-off, or until LockTimeout ms were waited,
  // or until WaitCancelled.
  // With Writer set (a write lock of it is asked for), a refused attempt takes its intent byte (when
  // free) to announce the wait and its wait-for byte, both given back when the loop ends; while it
  // waits, the loop gives up once WaitYieldsInCycle answered True at two checks in a row.
  bool LockWithRetries(int64_t Offset, int64_t Length, int32_t Retries, int32_t WaitTime, int32_t LockTimeout,
                       TNOXLockableConfigObject* Writer = nullptr);
  // Whether a waiting writer gives up at this refused attempt: every kCycleCheckAttempts attempts
  // it asks WaitYieldsInCycle, counting the answers True in a row in Seen.
  bool GivesUpInCycle(TNOXLockableConfigObject* Writer, int32_t Attempt, int32_t& Seen);
  // Unlocks the object lock at Offset and forgets it; false when it cannot be released.
  bool UnlockRegion(int64_t Offset, int64_t Length);
  // Unlocks every object lock this manager still holds.
  void ReleaseObjectLocks();
  bool LockShared(TNOXLockableConfigObject* Object, int32_t LockTimeout);
  bool LockExclusive(TNOXLockableConfigObject* Object, int32_t LockTimeout);
  bool LockRead(TNOXLockableConfigObject* Object, int32_t LockTimeout);
  bool LockWrite(TNOXLockableConfigObject* Object, int32_t LockTimeout);
  bool LockTransaction(TNOXLockableConfigObject* Object, int32_t LockTimeout);
  void UnlockTransaction(TNOXLockableConfigObject* Object);

  TNOXLockableConfigObject* FConfigObject;
  TNOXFileManager* FFileManager;
  String FFileName;
  std::unique_ptr<TNOXFileStream> FFileStream;
  bool FReverseLockSlot = false;
  bool FOpened = false;
  // The slot byte that Open locked, so that the destructor can release it without virtual calls.
  int32_t FHeldSlot = 0;
  // Object locks taken and not yet released (offset, length). All sessions of a process share the
  // lock file, so a lock left behind by a closed session would block the others until the last
  // of them closes the file; Close releases these.
  std::vector<std::pair<int64_t, int64_t>> FObjectLocks;
};

}  // namespace nox
