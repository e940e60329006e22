// Lockable objects: where each lock lives in the lock files, retry parameters, lock states and the
// lock errors.
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "noxerror.h"

namespace nox::test {
namespace {

// Expected offsets are written out as literals, so a change to the layout arithmetic shows up here
// as a moved or overlapping area.
TEST(LockLayout, AreasOfEveryObjectKind) {
  using K = TNOXLockObjectKind;
  // An expected Offset and Length of 0 mean that the kind has no area for that lock type, as with
  // a read lock on a user.
  struct Case {
    K Kind;
    TNOXLockType Type;
    int32_t Slot;
    int64_t Offset;
    int64_t Length;
  };
  // Areas are packed end to end. The configuration's write range starts at 0x1001 and spans 4096
  // bytes, so the event log's transaction byte follows at 0x2001. Slots count from 1 and slotted
  // shared areas are 4096 bytes apart: user slot 1 starts at 12290 and slot 2 at 16386. The
  // database entry's write range of 0x1000000 bytes covers the read areas of all 4096 table slots,
  // each 4096 bytes long.
  const Case Cases[] = {
      {K::User, ltShared, 1, 12290, 4096},
      {K::User, ltExclusive, 2, 16386, 4096},
      {K::User, ltRead, 1, 0, 0},
      {K::Config, ltTransaction, 0, 0x1000, 1},
      {K::Config, ltWrite, 0, 0x1001, 4096},
      {K::Config, ltShared, 0, 0, 0},
      {K::EventLog, ltTransaction, 0, 0x2001, 1},
      {K::EventLog, ltRead, 0, 0x2002, 4096},
      {K::Job, ltShared, 1, 0x1003002, 4096},
      {K::Store, ltShared, 2, 0x2003002 + 4096, 4096},
      {K::Module, ltExclusive, 1, 0x3003002, 4096},
      {K::DatabaseEntry, ltShared, 0, 0x1000, 4096},
      {K::DatabaseEntry, ltTransaction, 0, 0x1003001, 4096},
      {K::DatabaseEntry, ltWrite, 0, 0x1004001, 0x1000000},
      {K::Catalog, ltTransaction, 0, 0x2000, 1},
      {K::Catalog, ltRead, 0, 0x2001, 4096},
      {K::Table, ltShared, 1, 0x3001, 4096},
      {K::Table, ltTransaction, 4096, 0x1004000, 1},
      {K::Table, ltRead, 2, 0x1004001 + 4096, 4096},
      {K::Routine, ltExclusive, 1, 0x2004001, 4096},
      {K::Routine, ltTransaction, 1, 0, 0},
  };
  // The streamed kind, type and slot identify the failing row, since every row shares these two
  // expectations.
  for (const Case& C : Cases) {
    const TNOXLockArea Area = GetLockArea(C.Kind, C.Type, C.Slot);
    EXPECT_EQ(Area.Offset, C.Offset) << static_cast<int>(C.Kind) << " " << C.Type << " " << C.Slot;
    EXPECT_EQ(Area.Length, C.Length) << static_cast<int>(C.Kind) << " " << C.Type << " " << C.Slot;
  }
  // The last table slot's transaction byte is the last byte of the database entry's range.
  const TNOXLockArea Entry = GetLockArea(K::DatabaseEntry, ltTransaction, 0);
  EXPECT_EQ(GetLockArea(K::Table, ltTransaction, 4096).Offset, Entry.Offset + Entry.Length - 1);
}

TEST(LockableObject, RetriesWaitsAndStates) {
  TTestRoot Root;
  EXPECT_EQ(Root.GetLockRetries(ltShared), 256);
  EXPECT_EQ(Root.GetLockRetries(ltExclusive), 256);
  EXPECT_EQ(Root.GetLockRetries(ltRead), 32768);
  EXPECT_EQ(Root.GetLockRetries(ltTransaction), 32768);
  EXPECT_EQ(Root.GetLockRetries(ltNone), 0);
  EXPECT_EQ(Root.GetLockWaitTime(ltWrite), 3);
  EXPECT_EQ(Root.GetLockWaitTime(ltNone), 0);

  // Locking with ltNone must set no bit, so the state is still zero before the real locks.
  Root.Lock(ltNone);
  EXPECT_EQ(Root.LockState(), 0u);
  Root.Lock(ltRead);
  Root.Lock(ltTransaction);
  // The state is a mask with one bit per lock state, so read and transaction locks can be held
  // together and released separately.
  EXPECT_EQ(Root.LockState(), (1u << lsReadLocked) | (1u << lsTransactionLocked));
  Root.Unlock(ltRead);
  Root.Unlock(ltNone);
  EXPECT_TRUE(Root.IsLocked(lsTransactionLocked));
  EXPECT_FALSE(Root.IsLocked(lsReadLocked));

  // The count must be exactly zero after this, so that the increment below yields 1.
  Root.DecTransactionLockCount();
  EXPECT_EQ(Root.TransactionLockCount(), 0);
  Root.IncTransactionLockCount();
  EXPECT_EQ(Root.TransactionLockCount(), 1);
}

TEST(LockableObject, LockErrorsNameTheObjectAndTheAccess) {
  TTestRoot Root;
  Root.SetName(u"ZEP");
  try {
    Root.LockError(ltWrite);
    // Reached only if LockError returns instead of throwing.
    FAIL();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrLock);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot lock the configuration ZEP for write access");
  }
  TTestOwner Table(&Root, u"Orders");
  // The item belongs to the table's list, which is why its message also names the table, while the
  // root's message names only itself.
  TTestItem* Column = Table.Items.AddNamed(u"Total");
  try {
    Column->UnlockError(ltTransaction);
    FAIL();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrUnlock);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot unlock the item Total in the table Orders for transaction access");
  }
}

TEST(LockableObject, AttributesTakePartInAssignAndCompare) {
  TTestRoot Root;
  TTestItem A(&Root);
  TTestItem B(&Root);
  A.SetName(u"X");
  // The trailing space must survive Assign unchanged, yet Compare below accepts COLOR=RED as
  // equal, ignoring case and that space.
  A.SetAttributes(u"Color=Red ");
  B.Assign(&A, false);
  EXPECT_EQ(B.Attributes(), u"Color=Red ");
  B.SetAttributes(u"COLOR=RED");
  EXPECT_TRUE(A.Compare(&B, true));
  B.SetAttributes(u"Color=Blue");
  EXPECT_FALSE(A.Compare(&B, true));
}

}  // namespace
}  // namespace nox::test
