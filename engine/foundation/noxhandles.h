// Handle registries: every session, database, statement, procedure and script manager, cursor,
// cursor filter and server connection thread carries a 32-bit handle, and the engine (and the
// client/server protocol) finds these objects by it. A registry hands out the lowest free handle from
// 1 up to its maximum and reuses a freed handle at once; a lockable registry also keeps one spin
// lock per handle. The registry has no lock of its own: its owner guards it.
#pragma once

#include <vector>

#include "noxbitmap.h"
#include "noxdefs.h"

namespace nox {

// The base of every object a registry can hold. Handle 0 means "not registered".
class TNOXHandleObject {
public:
  virtual ~TNOXHandleObject() = default;
  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t value) { FHandle = value; }

private:
  int32_t FHandle = 0;
};

class TNOXHandleObjects {
public:
  // An empty registry for handles 1..maximumSize (at least 16); lockable registries keep a spin
  // lock per handle.
  TNOXHandleObjects(int32_t maximumSize, bool objectsAreLockable);
  // Frees the objects still registered.
  ~TNOXHandleObjects();
  TNOXHandleObjects(const TNOXHandleObjects&) = delete;
  TNOXHandleObjects& operator=(const TNOXHandleObjects&) = delete;

  int32_t MaximumSize() const { return FHandles.BitCount(); }
  // One more than the highest handle ever stored; only grows.
  int32_t NumObjects() const { return FNumObjects; }

  // Registers Value under the lowest free handle and sets its Handle; with acquireLock (lockable
  // registries) also takes the handle's lock. Raises when the registry is full, and when the lock
  // cannot be had (Value then stays registered).
  void AddObject(TNOXHandleObject* value, bool acquireLock);
  // Registers Value under the handle it carries (a handle a client already knows). Refused (False)
  // when the handle is outside 1..MaximumSize or already holds another object.
  bool SetObject(TNOXHandleObject* value);
  // Unregisters Value's handle when Value holds it; Value keeps its Handle.
  void ClearObject(TNOXHandleObject* value);
  // Unregisters Value when it holds its handle (releasing the handle's lock with releaseLock, unless
  // FreeObjects is running) and sets its Handle to 0. True when it was registered.
  bool RemoveObject(TNOXHandleObject* value, bool releaseLock);
  // True when Handle is in 1..MaximumSize and registered.
  bool ObjectExists(int32_t handle) const;
  // The registered object, or nullptr for a free or out-of-range handle.
  TNOXHandleObject* FindObject(int32_t handle) const;
  // The next registered handle above Handle (start with 0) and its object; False when there is none.
  bool NextObject(int32_t& handle, TNOXHandleObject*& object) const;
  // Unregisters and frees every registered object in ascending handle order; their handles' locks
  // are released, so the handles can be given out again.
  void FreeObjects();
  // Takes the write side of the handle's spin lock (up to waitCount attempts, random back-off from
  // waitTime ms); False when not lockable, out of range or not had.
  bool LockObject(const TNOXHandleObject* value, uint32_t waitCount, int32_t waitTime);
  // Releases the handle's spin lock; True when it was held.
  bool UnlockObject(const TNOXHandleObject* value);

private:
  bool InRange(int32_t handle) const { return handle >= 1 && handle <= MaximumSize(); }
  bool Holds(const TNOXHandleObject* value) const;
  void Store(int32_t handle, TNOXHandleObject* value);
  void Unregister(int32_t handle);

  TNOXBitmap FHandles;  // bit h set while handle h is in use
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TNOXHandleObject*> FObjects;  // indexed by handle; slot 0 unused
  // One spin-lock counter per handle (lockable registries only). Allocated whole at creation: other
  // threads may spin on a counter while the registry grows, so the counters never move.
  std::vector<int32_t> FObjectLocks;
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;
};

}  // namespace nox
