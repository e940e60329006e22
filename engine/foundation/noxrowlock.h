// Row locks: the set of row numbers a holder (a cursor, or a table manager's holders) has locked,
// with one TNOXRowLock per row telling who took it and whether it lasts until the transaction ends.
// The byte-range locks themselves belong to the storage layer; this set only records them.
#pragma once

#include <memory>
#include <vector>

#include "noxbitmap.h"

namespace nox {

class TNOXRowLock : public TNOXStoredObject {
public:
  TNOXRowLock(const void* owner, bool keepTransaction)
      : FOwner(owner), FKeepTransaction(keepTransaction), FHolderKeepsTransaction(keepTransaction) {}
  // The holder that took the lock; an identity only, never owned or dereferenced.
  const void* Owner() const { return FOwner; }
  void SetOwner(const void* value) { FOwner = value; }
  // True when the lock lasts until the end of the current transaction.
  bool KeepTransaction() const { return FKeepTransaction; }
  void SetKeepTransaction(bool value) { FKeepTransaction = value; }
  // KeepTransaction as its holder asked for it (an edit lock, given back inside a transaction, lasts
  // until it ends; an explicit lock goes): what KeepTransaction returns to when the transaction that
  // set it for a row it changed ends while the holder still holds the lock.
  bool HolderKeepsTransaction() const { return FHolderKeepsTransaction; }
  void SetHolderKeepsTransaction(bool value) { FHolderKeepsTransaction = value; }
  // True for a lock taken inside the current transaction on a row that the transaction held no lock
  // on before: a lock refused after it was taken goes at once instead of lasting for the transaction.
  bool NewInTransaction() const { return FNewInTransaction; }
  void SetNewInTransaction(bool value) { FNewInTransaction = value; }

private:
  const void* FOwner;
  bool FKeepTransaction;
  bool FHolderKeepsTransaction;
  bool FNewInTransaction = false;
};

// Locked row numbers (1..2147483647), each with its owned TNOXRowLock. Not locked by itself: it
// belongs to one cursor or table manager, whose callers serialise access. A set holds few rows
// most of the time (a cursor's edit lock, the row a batch changes now): up to SmallLimit rows lie
// in a sorted array, so that a row added and dropped again builds and frees no bitmap nodes; past
// that the rows move to a sparse bitmap, which the set keeps until it is empty again.
class TNOXRowLocks {
public:
  TNOXRowLocks();
  // Frees every lock object.
  ~TNOXRowLocks();
  TNOXRowLocks(const TNOXRowLocks&) = delete;
  TNOXRowLocks& operator=(const TNOXRowLocks&) = delete;

  // The number of locked rows.
  int32_t Count() const { return FLocks ? int32_t(FLocks->TotalBitsSet()) : int32_t(FSmall.size()); }
  // Locks the row for lockOwner and gives its new lock; a row already in the set keeps its lock, owner
  // and flag, and gives nullptr (as does a row number out of range).
  TNOXRowLock* Add(const void* lockOwner, int32_t rowNumber, bool keepTransaction);
  // Stores an existing lock with the row; the set takes it over. An object the row held before is
  // not freed (its owner has handed it on).
  void AddRowLock(int32_t rowNumber, TNOXRowLock* rowLockToAdd);
  // Whether the row is locked.
  bool Find(int32_t rowNumber) const { return !Empty() && Holds(rowNumber); }
  // The same, giving the row's lock (nullptr when not locked).
  bool Find(int32_t rowNumber, TNOXRowLock*& rowLock) const {
    rowLock = nullptr;
    return !Empty() && Holds(rowNumber, rowLock);
  }
  // The next locked row above rowNumber (start with 0); False when there is none.
  bool FindNext(int32_t& rowNumber) const;
  // The same, giving the row's lock (nullptr when there is none).
  bool FindNext(int32_t& rowNumber, TNOXRowLock*& rowLock) const;
  // Removes the row without freeing its lock (the caller has handed it to another set).
  void Delete(int32_t rowNumber);
  // Removes the row and frees its lock.
  void Remove(int32_t rowNumber);
  // Removes every row and frees every lock.
  void RemoveAll();

  // The most rows the sorted array holds.
  static constexpr size_t SmallLimit = 32;

private:
  struct TEntry {
    int32_t Row;
    TNOXRowLock* Lock;
  };
  // True when no row is locked (an emptied bitmap goes): a set asked about each row a batch
  // changes is empty most of the time, and answers without a search.
  bool Empty() const { return !FLocks && FSmall.empty(); }
  // Find for a set that is not empty.
  bool Holds(int32_t rowNumber) const;
  bool Holds(int32_t rowNumber, TNOXRowLock*& rowLock) const;
  // The first entry of FSmall at or above rowNumber.
  std::vector<TEntry>::iterator SmallAt(int32_t rowNumber);
  std::vector<TEntry>::const_iterator SmallAt(int32_t rowNumber) const;
  // Stores lock with the row (a new row, or the row's lock replaced without freeing the old one).
  void Store(int32_t rowNumber, TNOXRowLock* lock);
  // Takes the row out, freeing its lock when freeLock.
  void Clear(int32_t rowNumber, bool freeLock);
  // Moves the array's rows into a new bitmap.
  void MoveToBitmap();
  // Frees a lock taken out of the sorted array, or keeps it as the spare when there is none.
  void FreeLock(TNOXRowLock* lock);

  // The rows while the set is small, sorted, each lock owned; empty while FLocks is in use.
  std::vector<TEntry> FSmall;
  // The rows of a large set (nullptr while small).
  std::unique_ptr<TNOXSparseBitmap> FLocks;
  // One freed lock kept for the next Add, so that a row locked and given back again and again
  // allocates nothing.
  std::unique_ptr<TNOXRowLock> FSpare;
};

}  // namespace nox
