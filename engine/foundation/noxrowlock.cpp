// Row-lock sets over a sparse bitmap that owns one TNOXRowLock per locked row.
#include "noxrowlock.h"

#include <climits>

namespace nox {

TNOXRowLocks::TNOXRowLocks() : FLocks(true, true, 0) { FLocks.SetBitCount(INT32_MAX); }

TNOXRowLocks::~TNOXRowLocks() = default;

TNOXRowLock* TNOXRowLocks::Add(const void* lockOwner, int32_t rowNumber, bool keepTransaction) {
  if (FLocks.BitSet(rowNumber)) return nullptr;
  auto lock = std::make_unique<TNOXRowLock>(lockOwner, keepTransaction);
  FLocks.SetBit(rowNumber, lock.get(), false);
  // The set owns it now (out-of-range rows are not kept).
  return FLocks.BitSet(rowNumber) ? lock.release() : nullptr;
}

void TNOXRowLocks::AddRowLock(int32_t rowNumber, TNOXRowLock* rowLockToAdd) {
  FLocks.SetBit(rowNumber, rowLockToAdd, false);
}

bool TNOXRowLocks::Find(int32_t rowNumber) const { return FLocks.BitSet(rowNumber); }

bool TNOXRowLocks::Find(int32_t rowNumber, TNOXRowLock*& rowLock) const {
  TNOXStoredObject* object = nullptr;
  const bool found = FLocks.BitSet(rowNumber, object);
  rowLock = static_cast<TNOXRowLock*>(object);
  return found;
}

bool TNOXRowLocks::FindNext(int32_t& rowNumber) const { return FLocks.NextBitSet(rowNumber); }

bool TNOXRowLocks::FindNext(int32_t& rowNumber, TNOXRowLock*& rowLock) const {
  TNOXStoredObject* object = nullptr;
  const bool found = FLocks.NextBitSet(rowNumber, object);
  rowLock = static_cast<TNOXRowLock*>(object);
  return found;
}

void TNOXRowLocks::Delete(int32_t rowNumber) { FLocks.ClearBit(rowNumber, false); }

void TNOXRowLocks::Remove(int32_t rowNumber) { FLocks.ClearBit(rowNumber, true); }

void TNOXRowLocks::RemoveAll() { FLocks.ClearBits(); }

}  // namespace nox
