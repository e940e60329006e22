// The lock manager: session slots, object locks between sessions of one process and between two
// processes, nesting of transaction locks, and the objects that need no locks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config_fixtures.h"
#include "noxerror.h"
#include "noxosfilemgr.h"

namespace nox::test {
namespace {

// A user: shared and exclusive locks in its lock slot's area of the configuration lock file.
class TTestUser : public TNOXLockableConfigObject {
public:
  TTestUser(TNOXConfigObject* OwnerConfig, StringView Name, int32_t Slot)
      : TNOXLockableConfigObject(OwnerConfig), LockSlot(Slot) {
    SetName(Name);
  }
  String GetTypeName() const override { return u"user"; }
  int64_t GetLockOffset(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::User, T, LockSlot).Offset; }
  int64_t GetLockRange(TNOXLockType T) override { return GetLockArea(TNOXLockObjectKind::User, T, LockSlot).Length; }
  int32_t LockSlot;
};

// One session: its own view of the configuration and a user, and its lock manager.
struct TSession {
  TSession(TNOXFileManager* Files, const String& FileName) : Manager(&Root, Files, FileName) { Manager.Open(); }
  TLockedRoot Root;
  TTestUser Joe{&Root, u"Joe", 1};
  TSessionLockManager Manager;
};

class LockManagerTest : public ::testing::Test {
protected:
  TTempFolder Folder;
  TNOXOSFileManager Files{nullptr};
  String LockFile = Folder.File("config.lck");
};

TEST_F(LockManagerTest, SlotsAreHandedOutLowestFirstAndReused) {
  auto A = std::make_unique<TSession>(&Files, LockFile);
  TSession B(&Files, LockFile);
  EXPECT_EQ(A->Manager.Slot, 1);
  EXPECT_EQ(B.Manager.Slot, 2);
  A.reset();
  TSession C(&Files, LockFile);
  EXPECT_EQ(C.Manager.Slot, 1);

  TLockedRoot Root;
  TSessionLockManager Reverse(&Root, &Files, LockFile);
  Reverse.SetReverseLockSlot(true);
  Reverse.Open();
  EXPECT_EQ(Reverse.Slot, 4096);
}

TEST_F(LockManagerTest, The4097thSessionIsRefusedAndLeftClosed) {
  std::vector<std::unique_ptr<TSession>> Sessions;
  for (int i = 0; i < 4096; ++i) Sessions.push_back(std::make_unique<TSession>(&Files, LockFile));
  EXPECT_EQ(Sessions.back()->Manager.Slot, 4096);
  TLockedRoot Root;
  TSessionLockManager Extra(&Root, &Files, LockFile);
  EXPECT_EQ(ErrorOf(ErrMaxSessions, [&] { Extra.Open(); }),
            u"The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(Extra.Opened());
  EXPECT_EQ(Extra.FileStream(), nullptr);
  Sessions.pop_back();
  Extra.Open();
  EXPECT_EQ(Extra.Slot, 4096);
}

TEST_F(LockManagerTest, SharedLocksCoexistAndAnExclusiveLockExcludes) {
  TSession A(&Files, LockFile);
  TSession B(&Files, LockFile);
  TSession C(&Files, LockFile);
  EXPECT_TRUE(A.Manager.LockObject(&A.Joe, ltShared, -1));
  EXPECT_FALSE(A.Manager.LockObject(&A.Joe, ltShared, -1));
  EXPECT_TRUE(B.Manager.LockObject(&B.Joe, ltShared, -1));
  EXPECT_EQ(ErrorOf(ErrLock, [&] { C.Manager.LockObject(&C.Joe, ltExclusive, 20); }),
            u"Cannot lock the user Joe for exclusive access");
  EXPECT_FALSE(C.Joe.IsLocked(lsExclusiveLocked));

  A.Manager.UnlockObject(&A.Joe, ltShared);
  EXPECT_FALSE(A.Joe.IsLocked(lsSharedLocked));
  B.Manager.UnlockObject(&B.Joe, ltShared);
  EXPECT_TRUE(C.Manager.LockObject(&C.Joe, ltExclusive, 20));
  ErrorOf(ErrLock, [&] { A.Manager.LockObject(&A.Joe, ltShared, 20); });
  // An exclusive holder needs no read, write or transaction locks.
  EXPECT_FALSE(C.Manager.LockObject(&C.Joe, ltTransaction, -1));
  C.Manager.UnlockObject(&C.Joe, ltExclusive);
  EXPECT_TRUE(A.Manager.LockObject(&A.Joe, ltShared, 20));
}

TEST_F(LockManagerTest, TransactionLocksNestAndWriteLocksNeedTheOutermostTransaction) {
  TSession A(&Files, LockFile);
  TSession B(&Files, LockFile);
  EXPECT_FALSE(A.Manager.LockObject(&A.Root, ltWrite, -1));
  EXPECT_TRUE(A.Manager.LockObject(&A.Root, ltTransaction, -1));
  EXPECT_FALSE(A.Manager.LockObject(&A.Root, ltTransaction, -1));
  EXPECT_EQ(A.Root.TransactionLockCount(), 2);
  EXPECT_FALSE(A.Manager.LockObject(&A.Root, ltWrite, -1));  // only inside the outermost level

  A.Manager.UnlockObject(&A.Root, ltTransaction);
  EXPECT_TRUE(A.Root.IsLocked(lsTransactionLocked));
  EXPECT_FALSE(B.Manager.LockObjectRange(&B.Root, ltTransaction, 10));
  EXPECT_TRUE(A.Manager.LockObject(&A.Root, ltWrite, -1));
  EXPECT_FALSE(B.Manager.LockObjectSlot(&B.Root, ltRead, 10));
  A.Manager.UnlockObject(&A.Root, ltWrite);
  EXPECT_TRUE(B.Manager.LockObject(&B.Root, ltRead, 10));
  B.Manager.UnlockObject(&B.Root, ltRead);

  A.Manager.UnlockObject(&A.Root, ltTransaction);
  EXPECT_EQ(A.Root.TransactionLockCount(), 0);
  EXPECT_FALSE(A.Root.IsLocked(lsTransactionLocked));
  EXPECT_TRUE(B.Manager.LockObject(&B.Root, ltTransaction, 10));
}

TEST_F(LockManagerTest, ClosingOrDestroyingAManagerReleasesTheObjectLocksItHolds) {
  TSession B(&Files, LockFile);
  auto A = std::make_unique<TSession>(&Files, LockFile);
  ASSERT_TRUE(A->Manager.LockObject(&A->Joe, ltShared, -1));
  ASSERT_TRUE(A->Manager.LockObject(&A->Root, ltTransaction, -1));
  A->Manager.Close();
  EXPECT_TRUE(B.Manager.LockObject(&B.Joe, ltExclusive, 20));
  EXPECT_TRUE(B.Manager.LockObject(&B.Root, ltTransaction, 20));
  B.Manager.UnlockObject(&B.Joe, ltExclusive);
  B.Manager.UnlockObject(&B.Root, ltTransaction);

  // A lock released by its session and taken by another is not released again by the first.
  auto C = std::make_unique<TSession>(&Files, LockFile);
  ASSERT_TRUE(C->Manager.LockObject(&C->Root, ltTransaction, -1));
  C->Manager.UnlockObject(&C->Root, ltTransaction);
  ASSERT_TRUE(B.Manager.LockObject(&B.Root, ltTransaction, -1));
  ASSERT_TRUE(C->Manager.LockObject(&C->Joe, ltExclusive, -1));
  C.reset();
  TSession D(&Files, LockFile);
  EXPECT_FALSE(D.Manager.LockObjectRange(&D.Root, ltTransaction, 10));
  EXPECT_TRUE(D.Manager.LockObject(&D.Joe, ltExclusive, 20));
}

TEST_F(LockManagerTest, TemporaryObjectsAndReadOnlyConfigurationsTakeNoLocks) {
  TLockedRoot Temporary;
  Temporary.SetTemporary(true);
  TSessionLockManager NoFile(&Temporary, &Files, LockFile);
  NoFile.Open();
  EXPECT_EQ(NoFile.FileStream(), nullptr);
  TTestUser Joe(&Temporary, u"Joe", 1);
  EXPECT_TRUE(NoFile.LockObject(&Joe, ltExclusive, -1));
  NoFile.UnlockObject(&Joe, ltExclusive);

  // A lock file that cannot be created leaves the configuration read-only, without locks.
  TLockedRoot Root;
  TSessionLockManager Missing(&Root, &Files, Folder.File("no/such/folder/x.lck"));
  Missing.Open();
  EXPECT_TRUE(Root.ReadOnly());
  TSession Other(&Files, LockFile);
  EXPECT_TRUE(Other.Manager.LockObject(&Other.Joe, ltExclusive, -1));
  TTestUser SameJoe(&Root, u"Joe", 1);
  EXPECT_TRUE(Missing.LockObject(&SameJoe, ltExclusive, -1));
}

TEST_F(LockManagerTest, DropDeletesTheLockFile) {
  TSession A(&Files, LockFile);
  A.Manager.Drop();
  EXPECT_FALSE(A.Manager.Opened());
  EXPECT_FALSE(Files.FileExists(LockFile));
}

// Runs Child in a forked process and returns its exit code; the child leaves with _exit.
template <class F>
int InChildProcess(F&& Child) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    int Code = 99;
    try {
      Code = Child();
    } catch (...) {
    }
    _exit(Code);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// In a second process: the slot it gets, whether it can share and whether it can take Joe exclusively.
int ChildProbe(const String& LockFile) {
  TNOXOSFileManager Files(nullptr);
  TSession Child(&Files, LockFile);
  int Result = Child.Manager.Slot * 10;
  TTestUser Other(&Child.Root, u"Joe", 1);
  try {
    Child.Manager.LockObject(&Other, ltExclusive, 20);
    Child.Manager.UnlockObject(&Other, ltExclusive);
    Result += 2;
  } catch (const ENOXException&) {
  }
  if (Child.Manager.LockObject(&Child.Joe, ltShared, 20)) Result += 1;
  const bool Transaction = Child.Manager.LockObjectRange(&Child.Root, ltTransaction, 20);
  if (Transaction) Result += 4;
  return Result;
}

TEST_F(LockManagerTest, TwoProcessesExcludeEachOtherLikeTwoSessions) {
  TSession A(&Files, LockFile);
  ASSERT_EQ(A.Manager.Slot, 1);
  // Nothing held: the child takes slot 2, and every lock.
  EXPECT_EQ(InChildProcess([&] { return ChildProbe(LockFile); }), 20 + 1 + 2 + 4);
  // Joe shared and the configuration in a transaction: the child may only share Joe.
  A.Manager.LockObject(&A.Joe, ltShared, -1);
  A.Manager.LockObject(&A.Root, ltTransaction, -1);
  A.Manager.LockObject(&A.Root, ltTransaction, -1);
  A.Manager.UnlockObject(&A.Root, ltTransaction);
  EXPECT_EQ(InChildProcess([&] { return ChildProbe(LockFile); }), 20 + 1);
  A.Manager.UnlockObject(&A.Root, ltTransaction);
  A.Manager.UnlockObject(&A.Joe, ltShared);
  EXPECT_EQ(InChildProcess([&] { return ChildProbe(LockFile); }), 20 + 1 + 2 + 4);
}

// The byte a writer that waits for its write lock takes to announce itself.
constexpr int64_t kIntentByte = 0x10000000;

class TIntentLockManager : public TSessionLockManager {
public:
  using TSessionLockManager::TSessionLockManager;
  int64_t WriteIntentOffset(TNOXLockableConfigObject*) override { return kIntentByte; }
};

// A user whose readers give up waiting for an announced writer after two retries.
class TImpatientUser : public TTestUser {
public:
  using TTestUser::TTestUser;
  int32_t GetLockRetries(TNOXLockType) override { return 2; }
};

// The reader's probe of the intent byte sees a writer of another session or another process that
// announced itself, and takes nothing: the writer can announce itself right after a probe.
TEST_F(LockManagerTest, TheWriterIntentProbeSeesAnAnnouncedWriterAndTakesNothing) {
  TLockedRoot Root;
  TImpatientUser Joe{&Root, u"Joe", 1};
  TIntentLockManager Reader(&Root, &Files, LockFile);
  Reader.Open();
  EXPECT_TRUE(Reader.WaitForAnnouncedWriters(&Joe));
  TNOXOSFileManager WriterFiles(nullptr);
  auto Writer = WriterFiles.OpenFile(LockFile, false, false, false);
  ASSERT_TRUE(Writer->LockRegion(kIntentByte, 1, true));
  EXPECT_FALSE(Reader.WaitForAnnouncedWriters(&Joe));
  const auto ProbeOfAnotherProcess = [&] {
    TNOXOSFileManager ChildFiles(nullptr);
    TLockedRoot ChildRoot;
    TImpatientUser ChildJoe{&ChildRoot, u"Joe", 1};
    TIntentLockManager ChildReader(&ChildRoot, &ChildFiles, LockFile);
    ChildReader.Open();
    return ChildReader.WaitForAnnouncedWriters(&ChildJoe) ? 1 : 0;
  };
  EXPECT_EQ(InChildProcess(ProbeOfAnotherProcess), 0);
  ASSERT_TRUE(Writer->LockRegion(kIntentByte, 1, false));
  EXPECT_TRUE(Reader.WaitForAnnouncedWriters(&Joe));
  EXPECT_EQ(InChildProcess(ProbeOfAnotherProcess), 1);
  EXPECT_TRUE(Writer->LockRegion(kIntentByte, 1, true)) << "the probe left the byte free";
}

}  // namespace
}  // namespace nox::test
