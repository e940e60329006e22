// The lock manager: session slots and object locks as byte ranges of a lock file (layout in
// noxlockmgr.h), with retries and a random back-off between attempts.
#include "noxlockmgr.h"

#include <chrono>
#include <thread>

#include "noxcommon.h"
#include "noxerror.h"
#include "noxfilemgr.h"
#include "noxstring.h"

namespace nox {

namespace {

constexpr int32_t MaxSessionSlots = 4096;
constexpr StringView DefaultLockFileName = u"nox.lock";
// A waiting writer asks whether its wait closes a cycle every this many refused attempts (about
// 90 ms of back-off).
constexpr int32_t kCycleCheckAttempts = 16;

}  // namespace

TNOXLockManager::TNOXLockManager(TNOXLockableConfigObject* ConfigObjectToManage, TNOXFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse), FFileName(DefaultLockFileName) {}

TNOXLockManager::~TNOXLockManager() {
  if (!FOpened) return;
  try {
    ReleaseObjectLocks();
    if (FFileStream && FHeldSlot > 0) FFileStream->LockRegion(FHeldSlot - 1, 1, false);
    FFileStream.reset();
  } catch (...) {
    // A destructor reports nothing; the file layer drops what is left when the file closes.
  }
}

void TNOXLockManager::SetFileName(StringView Value) {
  if (!FOpened) FFileName = String(Value);
}

String TNOXLockManager::GetFullFileName() { return FFileName; }

void TNOXLockManager::RaiseMaxSessionsError(int32_t Count) {
  throw ENOXException(ErrMaxSessions, FormatMsg(MsgMaxSessions, {IntegerToStr(Count)}));
}

int32_t TNOXLockManager::GetMaxSessionSlots() { return MaxSessionSlots; }

void TNOXLockManager::OpenLockFile() {
  if (FConfigObject->Temporary()) return;
  const String Name = GetFullFileName();
  if (FFileManager->FileExists(Name, true)) {
    FFileStream = FFileManager->OpenFile(Name, false, false, true);
    if (!FConfigObject->ReadOnly() && FFileStream->MarkedReadOnly()) FConfigObject->SetReadOnly(true);
    return;
  }
  try {
    FFileStream = FFileManager->CreateFile(Name, false, false, true);
  } catch (const std::exception&) {
    // Without a lock file the session runs without taking locks on this object.
    FConfigObject->SetReadOnly(true);
  }
}

void TNOXLockManager::CloseLockFile() { FFileStream.reset(); }

void TNOXLockManager::AllocateSessionSlot() {
  const int32_t MaxSlots = GetMaxSessionSlots();
  for (int32_t i = 1; i <= MaxSlots; ++i) {
    const int32_t Slot = FReverseLockSlot ? MaxSlots + 1 - i : i;
    if (LockSessionSlot(Slot)) {
      SetSessionLockSlot(Slot);
      return;
    }
  }
  RaiseMaxSessionsError(MaxSlots);
}

bool TNOXLockManager::ReleaseSessionSlot() { return UnlockSessionSlot(GetSessionLockSlot()); }

bool TNOXLockManager::LockSessionSlot(int32_t Slot) {
  if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream) return true;
  if (!FFileStream->LockRegion(int64_t{Slot} - 1, 1, true)) return false;
  FHeldSlot = Slot;
  return true;
}

bool TNOXLockManager::UnlockSessionSlot(int32_t Slot) {
  if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream) return true;
  if (!FFileStream->LockRegion(int64_t{Slot} - 1, 1, false)) return false;
  if (FHeldSlot == Slot) FHeldSlot = 0;
  return true;
}

bool TNOXLockManager::LockingNotNeeded(TNOXLockableConfigObject* Object) const {
  return FConfigObject->ReadOnly() || FConfigObject->Temporary() || Object->Temporary() ||
         Object->TemporaryForSession();
}

namespace {

// A writer's first wait once it has announced itself: no new reader comes, and those already
// reading hold their bytes for a moment only, so the wait ends at the first short slice after which
// the range could be taken (asked, not taken), instead of lasting WaitMs whole.
void WaitWhileHeld(TNOXFileStream& Stream, int64_t Offset, int64_t Length, int32_t WaitMs) {
  constexpr std::chrono::microseconds Slice(100);
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  do {
    std::this_thread::sleep_for(Slice);
  } while (std::chrono::steady_clock::now() < Until && !Stream.LockFree(Offset, Length));
}

}  // namespace

bool TNOXLockManager::LockWithRetries(int64_t Offset, int64_t Length, int32_t Retries, int32_t WaitTime,
                                      int32_t LockTimeout, TNOXLockableConfigObject* Writer) {
  if (!FFileStream) return false;
  // The announcing bytes, asked for only once an attempt was refused: a lock taken at once costs
  // nothing more.
  int64_t Intent = 0;
  int64_t WaitFor = 0;
  int32_t CycleSeen = 0;
  int64_t Waited = 0;
  bool Locked = false;
  for (int32_t Attempt = 0;;) {
    if (FFileStream->LockRegion(Offset, Length, true)) {
      FObjectLocks.push_back({Offset, Length});
      Locked = true;
      break;
    }
    if (Writer != nullptr) {
      if (Intent == 0 && (Intent = WriteIntentOffset(Writer)) != 0 && !FFileStream->LockRegion(Intent, 1, true))
        Intent = 0;
      if (WaitFor == 0 && (WaitFor = WaitForOffset(Writer)) != 0 && !FFileStream->LockRegion(WaitFor, 1, true))
        WaitFor = 0;
      if (WaitFor != 0 && GivesUpInCycle(Writer, Attempt, CycleSeen)) break;
    }
    if (Retries > 0) {
      const int32_t Wait = RandomBackoff(Attempt, WaitTime);
      if (Attempt == 0 && Intent != 0)
        WaitWhileHeld(*FFileStream, Offset, Length, Wait);
      else if (Wait > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
      Waited += Wait;
    }
    ++Attempt;
    if (Attempt > Retries || (LockTimeout != -1 && Waited >= LockTimeout) || WaitCancelled()) break;
  }
  if (Intent != 0) FFileStream->LockRegion(Intent, 1, false);
  if (WaitFor != 0) FFileStream->LockRegion(WaitFor, 1, false);
  return Locked;
}

bool TNOXLockManager::GivesUpInCycle(TNOXLockableConfigObject* Writer, int32_t Attempt, int32_t& Seen) {
  if (Attempt == 0 || Attempt % kCycleCheckAttempts != 0) return false;
  // A cycle seen once may be a moment's picture of locks taken and given back while it was looked
  // at; one that is still there at the next check is waited in.
  Seen = WaitYieldsInCycle(Writer) ? Seen + 1 : 0;
  return Seen >= 2;
}

bool ReadLockCovered(const TNOXLockableConfigObject* Object) {
  return Object->ReadOnly() || Object->IsLocked(lsExclusiveLocked) || Object->IsLocked(lsReadLocked) ||
         Object->IsLocked(lsWriteLocked) || Object->IsLocked(lsTransactionLocked);
}

bool WriteLockCovered(const TNOXLockableConfigObject* Object) {
  return Object->ReadOnly() || Object->IsLocked(lsExclusiveLocked) || Object->TransactionLockCount() != 1 ||
         Object->IsLocked(lsWriteLocked);
}

bool TransactionLockCounted(const TNOXLockableConfigObject* Object) {
  return !Object->ReadOnly() && !Object->IsLocked(lsExclusiveLocked) && Object->IsLocked(lsTransactionLocked);
}

int64_t TNOXLockManager::WriteIntentOffset(TNOXLockableConfigObject*) { return 0; }

bool TNOXLockManager::WaitForAnnouncedWriters(TNOXLockableConfigObject* Object) {
  const int64_t Intent = LockingNotNeeded(Object) ? 0 : WriteIntentOffset(Object);
  if (Intent == 0 || !FFileStream) return true;
  const int32_t Retries = Object->GetLockRetries(ltRead);
  for (int32_t Attempt = 0; Attempt <= Retries; ++Attempt) {
    // A waiting writer holds the byte: asking whether it could be taken is the probe.
    if (FFileStream->LockFree(Intent, 1)) return true;
    if (WaitCancelled()) return false;
    const int32_t Wait = RandomBackoff(uint32_t(Attempt), Object->GetLockWaitTime(ltRead));
    if (Wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Wait));
  }
  return false;
}

bool TNOXLockManager::TryLockRead(TNOXLockableConfigObject* Object) {
  if (ReadLockCovered(Object)) return false;
  if (!LockingNotNeeded(Object) &&
      !LockWithRetries(Object->GetLockOffset(ltRead) + GetSessionLockSlot() - 1, 1, 0, 0, -1))
    return false;
  Object->Lock(ltRead);
  return true;
}

bool TNOXLockManager::UnlockRegion(int64_t Offset, int64_t Length) {
  if (!FFileStream || !FFileStream->LockRegion(Offset, Length, false)) return false;
  for (auto It = FObjectLocks.begin(); It != FObjectLocks.end(); ++It)
    if (It->first == Offset) {
      FObjectLocks.erase(It);
      break;
    }
  return true;
}

void TNOXLockManager::ReleaseObjectLocks() {
  if (FFileStream)
    for (const auto& [Offset, Length] : FObjectLocks) FFileStream->LockRegion(Offset, Length, false);
  FObjectLocks.clear();
}

bool TNOXLockManager::LockObjectSlot(TNOXLockableConfigObject* Object, TNOXLockType LockType, int32_t LockTimeout) {
  if (LockingNotNeeded(Object)) return true;
  return LockWithRetries(Object->GetLockOffset(LockType) + GetSessionLockSlot() - 1, 1,
                         Object->GetLockRetries(LockType), Object->GetLockWaitTime(LockType), LockTimeout);
}

bool TNOXLockManager::UnlockObjectSlot(TNOXLockableConfigObject* Object, TNOXLockType LockType) {
  if (LockingNotNeeded(Object)) return true;
  return UnlockRegion(Object->GetLockOffset(LockType) + GetSessionLockSlot() - 1, 1);
}

bool TNOXLockManager::LockObjectRange(TNOXLockableConfigObject* Object, TNOXLockType LockType, int32_t LockTimeout) {
  if (LockingNotNeeded(Object)) return true;
  // A write lock waits behind readers: it announces itself so that new statements wait for it.
  return LockWithRetries(Object->GetLockOffset(LockType), Object->GetLockRange(LockType),
                         Object->GetLockRetries(LockType), Object->GetLockWaitTime(LockType), LockTimeout,
                         LockType == ltWrite ? Object : nullptr);
}

bool TNOXLockManager::UnlockObjectRange(TNOXLockableConfigObject* Object, TNOXLockType LockType) {
  if (LockingNotNeeded(Object)) return true;
  return UnlockRegion(Object->GetLockOffset(LockType), Object->GetLockRange(LockType));
}

void TNOXLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  try {
    const int32_t Slot = GetSessionLockSlot();
    if (Slot != 0)
      LockSessionSlot(Slot);  // the slot was allocated in the configuration's lock file: it is ours
    else
      AllocateSessionSlot();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  FOpened = true;
}

void TNOXLockManager::Close() {
  if (!FOpened) return;
  ReleaseObjectLocks();
  ReleaseSessionSlot();
  CloseLockFile();
  FOpened = false;
}

void TNOXLockManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (const std::exception&) {
    // Another session may still use the file; it stays.
  }
}

// --- object locks ---

bool TNOXLockManager::LockShared(TNOXLockableConfigObject* Object, int32_t LockTimeout) {
  if (Object->IsLocked(lsSharedLocked)) return false;
  if (Object->IsLocked(lsExclusiveLocked) || !LockObjectSlot(Object, ltShared, LockTimeout)) Object->LockError(ltShared);
  return true;
}

bool TNOXLockManager::LockExclusive(TNOXLockableConfigObject* Object, int32_t LockTimeout) {
  if (Object->IsLocked(lsExclusiveLocked) || Object->IsLocked(lsSharedLocked) ||
      !LockObjectRange(Object, ltExclusive, LockTimeout))
    Object->LockError(ltExclusive);
  return true;
}

bool TNOXLockManager::LockRead(TNOXLockableConfigObject* Object, int32_t LockTimeout) {
  if (ReadLockCovered(Object)) return false;
  if (!LockObjectSlot(Object, ltRead, LockTimeout)) Object->LockError(ltRead);
  return true;
}

bool TNOXLockManager::LockWrite(TNOXLockableConfigObject* Object, int32_t LockTimeout) {
  if (WriteLockCovered(Object)) return false;
  // The session's own read lock (a statement that reads the table it now writes) would refuse the
  // range: its byte goes into the write lock and comes back when the write lock is released.
  const bool OwnRead = Object->IsLocked(lsReadLocked) && !LockingNotNeeded(Object);
  if (OwnRead && !UnlockObjectSlot(Object, ltRead)) Object->LockError(ltWrite);
  if (!LockObjectRange(Object, ltWrite, LockTimeout)) {
    if (OwnRead) LockObjectSlot(Object, ltRead, -1);
    Object->LockError(ltWrite);
  }
  return true;
}

bool TNOXLockManager::LockTransaction(TNOXLockableConfigObject* Object, int32_t LockTimeout) {
  if (Object->ReadOnly() || Object->IsLocked(lsExclusiveLocked)) return false;
  Object->IncTransactionLockCount();
  if (Object->IsLocked(lsTransactionLocked)) return false;
  if (!LockObjectRange(Object, ltTransaction, LockTimeout)) {
    Object->DecTransactionLockCount();
    Object->LockError(ltTransaction);
  }
  return true;
}

bool TNOXLockManager::LockObject(TNOXLockableConfigObject* ObjectToLock, TNOXLockType LockType, int32_t LockTimeout) {
  bool Locked = false;
  switch (LockType) {
    case ltShared: Locked = LockShared(ObjectToLock, LockTimeout); break;
    case ltExclusive: Locked = LockExclusive(ObjectToLock, LockTimeout); break;
    case ltRead: Locked = LockRead(ObjectToLock, LockTimeout); break;
    case ltWrite: Locked = LockWrite(ObjectToLock, LockTimeout); break;
    case ltTransaction: Locked = LockTransaction(ObjectToLock, LockTimeout); break;
    default: break;
  }
  if (Locked) ObjectToLock->Lock(LockType);
  return Locked;
}

void TNOXLockManager::UnlockTransaction(TNOXLockableConfigObject* Object) {
  if (Object->ReadOnly() || Object->IsLocked(lsExclusiveLocked)) return;
  if (Object->IsLocked(lsTransactionLocked) && Object->TransactionLockCount() == 1) {
    if (!UnlockObjectRange(Object, ltTransaction)) Object->UnlockError(ltTransaction);
    Object->Unlock(ltTransaction);
  }
  Object->DecTransactionLockCount();
}

void TNOXLockManager::UnlockObject(TNOXLockableConfigObject* ObjectToUnlock, TNOXLockType UnlockType) {
  TNOXLockableConfigObject* Object = ObjectToUnlock;
  const bool Open = !Object->ReadOnly() && !Object->IsLocked(lsExclusiveLocked);
  bool Released = false;
  switch (UnlockType) {
    case ltShared:
      if (!Object->IsLocked(lsSharedLocked)) return;
      Released = UnlockObjectSlot(Object, ltShared);
      break;
    case ltExclusive:
      if (!Object->IsLocked(lsExclusiveLocked)) return;
      Released = UnlockObjectRange(Object, ltExclusive);
      break;
    case ltRead:
      if (!Open || !Object->IsLocked(lsReadLocked)) return;
      // Under the session's write lock the read byte lies in the write range (see LockWrite).
      Released = Object->IsLocked(lsWriteLocked) || UnlockObjectSlot(Object, ltRead);
      break;
    case ltWrite:
      if (!Open || !Object->IsLocked(lsWriteLocked)) return;
      Released = UnlockObjectRange(Object, ltWrite);
      // The read lock the write lock took in goes back to its own byte; when another writer came
      // first and the retries ran out, the read lock is gone.
      if (Released && Object->IsLocked(lsReadLocked) && !LockingNotNeeded(Object) &&
          !LockObjectSlot(Object, ltRead, -1))
        Object->Unlock(ltRead);
      break;
    case ltTransaction:
      UnlockTransaction(Object);
      return;
    default:
      return;
  }
  if (!Released) Object->UnlockError(UnlockType);
  Object->Unlock(UnlockType);
}

}  // namespace nox
