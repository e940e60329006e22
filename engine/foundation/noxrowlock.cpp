// Row-lock sets: a sorted array of a few rows, or a sparse bitmap that owns one TNOXRowLock per
// locked row.
#include "noxrowlock.h"

#include <algorithm>
#include <climits>

namespace nox {

TNOXRowLocks::TNOXRowLocks() = default;

TNOXRowLocks::~TNOXRowLocks() {
  for (const TEntry& entry : FSmall) delete entry.Lock;
}

std::vector<TNOXRowLocks::TEntry>::iterator TNOXRowLocks::SmallAt(int32_t rowNumber) {
  return std::lower_bound(FSmall.begin(), FSmall.end(), rowNumber,
                          [](const TEntry& entry, int32_t row) { return entry.Row < row; });
}

std::vector<TNOXRowLocks::TEntry>::const_iterator TNOXRowLocks::SmallAt(int32_t rowNumber) const {
  return std::lower_bound(FSmall.begin(), FSmall.end(), rowNumber,
                          [](const TEntry& entry, int32_t row) { return entry.Row < row; });
}

void TNOXRowLocks::MoveToBitmap() {
  FLocks = std::make_unique<TNOXSparseBitmap>(true, true, 0);
  FLocks->SetBitCount(INT32_MAX);
  for (const TEntry& entry : FSmall) FLocks->SetBit(entry.Row, entry.Lock, false);
  FSmall.clear();
}

void TNOXRowLocks::Store(int32_t rowNumber, TNOXRowLock* lock) {
  if (FLocks) {
    FLocks->SetBit(rowNumber, lock, false);
    return;
  }
  const auto at = SmallAt(rowNumber);
  if (at != FSmall.end() && at->Row == rowNumber) {
    at->Lock = lock;
    return;
  }
  if (FSmall.size() < SmallLimit) {
    FSmall.insert(at, TEntry{rowNumber, lock});
    return;
  }
  MoveToBitmap();
  FLocks->SetBit(rowNumber, lock, false);
}

void TNOXRowLocks::Clear(int32_t rowNumber, bool freeLock) {
  if (FLocks) {
    FLocks->ClearBit(rowNumber, freeLock);
    // An emptied bitmap goes: the set is small again.
    if (FLocks->RootNode().Bitmap().Empty()) FLocks.reset();
    return;
  }
  const auto at = SmallAt(rowNumber);
  if (at == FSmall.end() || at->Row != rowNumber) return;
  if (freeLock) FreeLock(at->Lock);
  FSmall.erase(at);
}

TNOXRowLock* TNOXRowLocks::Add(const void* lockOwner, int32_t rowNumber, bool keepTransaction) {
  // Row numbers below 1 are out of the set's range: nothing is kept for them.
  if (rowNumber < 1) return nullptr;
  // A small set's one search tells both whether the row is held and where it goes.
  const auto at = FLocks ? FSmall.end() : SmallAt(rowNumber);
  if (FLocks ? FLocks->BitSet(rowNumber) : at != FSmall.end() && at->Row == rowNumber) return nullptr;
  // A lock freed last is taken again: a batch locks and gives back a row at a time.
  std::unique_ptr<TNOXRowLock> lock = std::move(FSpare);
  if (lock)
    *lock = TNOXRowLock(lockOwner, keepTransaction);
  else
    lock = std::make_unique<TNOXRowLock>(lockOwner, keepTransaction);
  if (!FLocks && FSmall.size() < SmallLimit)
    FSmall.insert(at, TEntry{rowNumber, lock.get()});
  else
    Store(rowNumber, lock.get());
  // The set owns it now.
  return lock.release();
}

void TNOXRowLocks::AddRowLock(int32_t rowNumber, TNOXRowLock* rowLockToAdd) {
  if (rowNumber >= 1) Store(rowNumber, rowLockToAdd);
}

bool TNOXRowLocks::Holds(int32_t rowNumber) const {
  if (FLocks) return FLocks->BitSet(rowNumber);
  const auto at = SmallAt(rowNumber);
  return at != FSmall.end() && at->Row == rowNumber;
}

bool TNOXRowLocks::Holds(int32_t rowNumber, TNOXRowLock*& rowLock) const {
  if (FLocks) {
    TNOXStoredObject* object = nullptr;
    const bool found = FLocks->BitSet(rowNumber, object);
    rowLock = static_cast<TNOXRowLock*>(object);
    return found;
  }
  const auto at = SmallAt(rowNumber);
  const bool found = at != FSmall.end() && at->Row == rowNumber;
  rowLock = found ? at->Lock : nullptr;
  return found;
}

bool TNOXRowLocks::FindNext(int32_t& rowNumber) const {
  TNOXRowLock* lock = nullptr;
  return FindNext(rowNumber, lock);
}

bool TNOXRowLocks::FindNext(int32_t& rowNumber, TNOXRowLock*& rowLock) const {
  if (FLocks) {
    TNOXStoredObject* object = nullptr;
    const bool found = FLocks->NextBitSet(rowNumber, object);
    rowLock = static_cast<TNOXRowLock*>(object);
    return found;
  }
  rowLock = nullptr;
  if (rowNumber == INT32_MAX) return false;
  const auto at = SmallAt(rowNumber + 1);
  if (at == FSmall.end()) return false;
  rowNumber = at->Row;
  rowLock = at->Lock;
  return true;
}

void TNOXRowLocks::FreeLock(TNOXRowLock* lock) {
  if (FSpare)
    delete lock;
  else
    FSpare.reset(lock);
}

void TNOXRowLocks::Delete(int32_t rowNumber) { Clear(rowNumber, false); }

void TNOXRowLocks::Remove(int32_t rowNumber) { Clear(rowNumber, true); }

void TNOXRowLocks::RemoveAll() {
  for (const TEntry& entry : FSmall) delete entry.Lock;
  FSmall.clear();
  FLocks.reset();
}

}  // namespace nox
