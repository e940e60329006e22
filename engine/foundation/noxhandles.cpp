// Handle registries: lowest-free handle allocation over a bitmap, lookup, walking and per-handle locks.
#include "noxhandles.h"

#include <algorithm>
#include <atomic>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxstring.h"

namespace nox {

// Hands out numeric handles for objects and finds, walks, locks and frees the objects by them. The
// bitmap FHandles decides which handles are taken; FObjects, indexed by handle, gives the object,
// and Store and Unregister change the two together. Objects still registered when the registry is
// destroyed are deleted by FreeObjects. The locks sit in an array of their own and are found by
// handle number alone. Changes to the bitmap and object array are not synchronized here, so
// callers must keep them apart from other access.
TNOXHandleObjects::TNOXHandleObjects(int32_t maximumSize, bool objectsAreLockable)
    : FLockableObjects(objectsAreLockable), FObjectExpandCount(std::max(maximumSize, 16) / 16) {
  FHandles.SetBitCount(std::max(maximumSize, 16));
  // Sized once for the largest handle, since threads may be spinning on an entry while FObjects
  // grows.
  if (FLockableObjects) FObjectLocks.assign(size_t(MaximumSize()) + 1, 0);
}

TNOXHandleObjects::~TNOXHandleObjects() { FreeObjects(); }

bool TNOXHandleObjects::Holds(const TNOXHandleObject* value) const {
  const int32_t handle = value->Handle();
  // The bit is tested before the array is read: a handle in range can lie beyond the present end
  // of FObjects.
  return InRange(handle) && FHandles.BitSet(handle) && FObjects[handle] == value;
}

void TNOXHandleObjects::Store(int32_t handle, TNOXHandleObject* value) {
  FHandles.SetBit(handle);
  if (handle >= FNumObjects) {
    FNumObjects = handle + 1;
    // With a maximum of 1000 the growth step is 1000 / 16 = 62 entries, which keeps reallocations
    // few.
    if (size_t(FNumObjects) > FObjects.size())
      FObjects.resize(size_t(RoundUpToMultiple(FNumObjects, FObjectExpandCount)), nullptr);
  }
  FObjects[handle] = value;
  value->SetHandle(handle);
}

void TNOXHandleObjects::Unregister(int32_t handle) {
  FHandles.ClearBit(handle);
  FObjects[handle] = nullptr;
}

void TNOXHandleObjects::AddObject(TNOXHandleObject* value, bool acquireLock) {
  int32_t handle = 0;
  if (!FHandles.NextBitClear(handle))
    throw Exception(FormatMsg(MsgHandleCapacityExceeded, {IntegerToStr(MaximumSize())}));
  Store(handle, value);
  if (acquireLock && FLockableObjects && !LockObject(value, 1, 0))
    throw Exception(FormatMsg(MsgHandleCannotLock, {IntegerToStr(handle)}));
}

// Registers value under the handle it already carries. Fails when another object holds that
// handle; repeating it for the same object succeeds.
bool TNOXHandleObjects::SetObject(TNOXHandleObject* value) {
  const int32_t handle = value->Handle();
  if (!InRange(handle)) return false;
  if (FHandles.BitSet(handle)) return FObjects[handle] == value;
  Store(handle, value);
  return true;
}

// The object keeps its handle number, so SetObject can put it back while that handle is free.
void TNOXHandleObjects::ClearObject(TNOXHandleObject* value) {
  if (Holds(value)) Unregister(value->Handle());
}

bool TNOXHandleObjects::RemoveObject(TNOXHandleObject* value, bool releaseLock) {
  if (value->Handle() == 0) return false;
  const bool registered = Holds(value);
  if (registered) {
    Unregister(value->Handle());
    // Must come before SetHandle(0), because UnlockObject finds the lock by the object's handle.
    if (releaseLock && FLockableObjects && !FFreeing) UnlockObject(value);
  }
  value->SetHandle(0);
  return registered;
}

bool TNOXHandleObjects::ObjectExists(int32_t handle) const { return InRange(handle) && FHandles.BitSet(handle); }

TNOXHandleObject* TNOXHandleObjects::FindObject(int32_t handle) const {
  return ObjectExists(handle) ? FObjects[handle] : nullptr;
}

bool TNOXHandleObjects::NextObject(int32_t& handle, TNOXHandleObject*& object) const {
  int32_t next = std::max(handle, 0);
  if (!FHandles.NextBitSet(next)) {
    object = nullptr;
    return false;
  }
  handle = next;
  object = FObjects[next];
  return true;
}

void TNOXHandleObjects::FreeObjects() {
  FFreeing = true;
  // The bitmap is searched anew after each delete, so objects a destructor has removed meanwhile
  // are not visited.
  for (int32_t handle = 0; FHandles.NextBitSet(handle);) {
    TNOXHandleObject* object = FObjects[handle];
    Unregister(handle);
    if (FLockableObjects) std::atomic_ref(FObjectLocks[handle]).store(0);  // the lock dies with its object
    delete object;  // its destructor may call RemoveObject: it finds itself unregistered
  }
  FFreeing = false;
}

bool TNOXHandleObjects::LockObject(const TNOXHandleObject* value, uint32_t waitCount, int32_t waitTime) {
  const int32_t handle = value->Handle();
  if (!FLockableObjects || !InRange(handle)) return false;
  return SpinBeginWrite(FObjectLocks[handle], waitCount, waitTime);
}

// Like LockObject, reads only the counter, which never moves: a thread may release its lock while
// another registers a session under the owner's lock, so nothing the registering thread writes is read.
bool TNOXHandleObjects::UnlockObject(const TNOXHandleObject* value) {
  const int32_t handle = value->Handle();
  if (!FLockableObjects || !InRange(handle)) return false;
  return SpinEndWrite(FObjectLocks[handle]);
}

}  // namespace nox
