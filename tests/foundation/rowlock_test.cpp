// Row-lock sets: first lock wins, ordered walking, handing a lock from one set to another.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "noxrowlock.h"

namespace nox {
namespace {

TEST(TNOXRowLocks, FirstLockKeepsItsOwnerAndFlag) {
  TNOXRowLocks locks;
  int a = 0, b = 0;
  locks.Add(&a, 7, false);
  locks.Add(&b, 7, true);
  TNOXRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(7, lock));
  EXPECT_EQ(lock->Owner(), &a);
  EXPECT_FALSE(lock->KeepTransaction());
  EXPECT_FALSE(locks.Find(8, lock));
  EXPECT_EQ(lock, nullptr);
}

TEST(TNOXRowLocks, WalksRowsInOrderOverTheWholeRange) {
  TNOXRowLocks locks;
  for (int32_t row : {INT32_MAX, 1000000, 7, 3, 1}) locks.Add(nullptr, row, false);
  EXPECT_EQ(locks.Count(), 5);
  std::vector<int32_t> seen;
  TNOXRowLock* lock;
  for (int32_t row = 0; locks.FindNext(row, lock);) {
    EXPECT_NE(lock, nullptr);
    seen.push_back(row);
    if (row == 7) locks.Remove(row);  // removing the visited row does not disturb the walk
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 7, 1000000, INT32_MAX}));
  EXPECT_EQ(locks.Count(), 4);
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
}

TEST(TNOXRowLocks, LocksMoveBetweenSets) {
  TNOXRowLocks statement, transaction;
  int cursor = 0;
  statement.Add(&cursor, 42, false);
  TNOXRowLock* lock = nullptr;
  ASSERT_TRUE(statement.Find(42, lock));
  lock->SetKeepTransaction(true);
  transaction.AddRowLock(42, lock);
  statement.Delete(42);
  EXPECT_FALSE(statement.Find(42));
  TNOXRowLock* moved = nullptr;
  ASSERT_TRUE(transaction.Find(42, moved));
  EXPECT_EQ(moved, lock);  // the same object, still valid, owned by the second set only
  EXPECT_TRUE(moved->KeepTransaction());
  EXPECT_EQ(moved->Owner(), &cursor);
}

TEST(TNOXRowLocks, KeepsRowsAndLocksAcrossTheSmallLimitBothWays) {
  // A few rows lie in the sorted array, more in the bitmap; the set answers alike either way, and
  // becomes small again once emptied.
  TNOXRowLocks locks;
  const int32_t rows = int32_t(TNOXRowLocks::SmallLimit) * 2 + 3;
  std::vector<int> owners(size_t(rows) + 1);
  for (int32_t row = rows; row >= 1; --row) ASSERT_NE(locks.Add(&owners[size_t(row)], row * 10, false), nullptr);
  EXPECT_EQ(locks.Add(nullptr, 10, true), nullptr);
  EXPECT_EQ(locks.Count(), rows);
  int32_t expected = 1;
  TNOXRowLock* lock = nullptr;
  for (int32_t row = 0; locks.FindNext(row, lock); ++expected) {
    ASSERT_EQ(row, expected * 10);
    EXPECT_EQ(lock->Owner(), &owners[size_t(expected)]);
  }
  EXPECT_EQ(expected, rows + 1);
  for (int32_t row = 2; row <= rows; ++row) locks.Remove(row * 10);
  EXPECT_EQ(locks.Count(), 1);
  for (int32_t row = 1; row <= rows; ++row) locks.Remove(row * 10);
  EXPECT_EQ(locks.Count(), 0);
  int32_t none = 0;
  EXPECT_FALSE(locks.FindNext(none));
  // Small again: a moved lock replaces the row's without being freed by the set.
  TNOXRowLock kept(nullptr, true);
  ASSERT_NE(locks.Add(&owners[1], 5, false), nullptr);
  TNOXRowLock* added = nullptr;
  ASSERT_TRUE(locks.Find(5, added));
  locks.AddRowLock(5, &kept);
  ASSERT_TRUE(locks.Find(5, lock));
  EXPECT_EQ(lock, &kept);
  locks.Delete(5);
  delete added;
  EXPECT_FALSE(locks.Find(5));
  EXPECT_EQ(locks.Add(nullptr, 0, false), nullptr);
  EXPECT_EQ(locks.Count(), 0);
}

TEST(TNOXRowLocks, AnEmptySmallOrLargeSetAnswersAlike) {
  // Rows 2, 4, ... locked: an absent row gives no lock (whatever the caller's variable held), a
  // held row refuses a second Add, and a row between two held ones goes in its place.
  for (const int32_t held : {0, 1, 3, int32_t(TNOXRowLocks::SmallLimit), int32_t(TNOXRowLocks::SmallLimit) + 1}) {
    SCOPED_TRACE(held);
    TNOXRowLocks locks;
    int owner = 0, other = 0;
    for (int32_t i = 1; i <= held; ++i) ASSERT_NE(locks.Add(&owner, 2 * i, false), nullptr);
    TNOXRowLock* lock = reinterpret_cast<TNOXRowLock*>(&other);
    EXPECT_FALSE(locks.Find(3, lock));
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(locks.Find(3));
    if (held == 0) continue;
    EXPECT_EQ(locks.Add(&other, 2, true), nullptr);
    ASSERT_TRUE(locks.Find(2, lock));
    EXPECT_EQ(lock->Owner(), &owner);
    ASSERT_NE(locks.Add(&other, 3, false), nullptr);
    int32_t row = 2;
    ASSERT_TRUE(locks.FindNext(row, lock));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(lock->Owner(), &other);
    EXPECT_EQ(locks.Count(), held + 1);
  }
}

TEST(TNOXRowLocks, ARowLockedAgainAfterARemoveStartsWithFreshFlags) {
  // A set locking and giving back a row at a time reuses the freed lock: nothing of the old one's
  // owner or flags may carry over, and a lock handed on (Delete) is never the one reused.
  TNOXRowLocks locks, transaction;
  int first = 0, second = 0;
  TNOXRowLock* lock = locks.Add(&first, 3, true);
  ASSERT_NE(lock, nullptr);
  lock->SetNewInTransaction(true);
  locks.Remove(3);
  lock = locks.Add(&second, 4, false);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->Owner(), &second);
  EXPECT_FALSE(lock->KeepTransaction());
  EXPECT_FALSE(lock->HolderKeepsTransaction());
  EXPECT_FALSE(lock->NewInTransaction());
  transaction.AddRowLock(4, lock);
  locks.Delete(4);
  TNOXRowLock* next = locks.Add(&first, 5, true);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, lock);
  TNOXRowLock* moved = nullptr;
  ASSERT_TRUE(transaction.Find(4, moved));
  EXPECT_EQ(moved->Owner(), &second);
  EXPECT_EQ(next->Owner(), &first);
  EXPECT_TRUE(next->KeepTransaction());
  EXPECT_TRUE(next->HolderKeepsTransaction());
}

}  // namespace
}  // namespace nox
