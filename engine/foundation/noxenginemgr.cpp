// The engine manager and the engine-registered session.
//
// Locking: the session registry is guarded by the engine section (lookups and walks read,
// registration and removal write). Each session also has a spin lock in the registry, taken by
// whoever works on it. Inside the read side a session lock is only ever tried once; waiting and
// backing off happen after the read side is released.
#include "noxenginemgr.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "noxdatetime.h"
#include "noxenv.h"
#include "noxerror.h"
#include "noxmemfilemgr.h"
#include "noxosfilemgr.h"
#include "noxstring.h"

namespace nox {

namespace {

// The calendar's last millisecond. A timestamp floor beyond it can only come from damaged input,
// and counting on from such a floor would run out of 64 bits.
constexpr int64_t LastTimeStamp = int64_t{MaxDayNumber} * MSecsPerDay + MSecsPerDay - 1;

// Whether two texts are equal, in time that does not depend on where they differ (a session's
// unique ID is the secret a reconnecting client shows).
bool ConstantTimeEqual(const String& A, const String& B) {
  char16_t Difference = A.size() == B.size() ? 0 : 1;
  const size_t Length = std::min(A.size(), B.size());
  for (size_t i = 0; i < Length; ++i) Difference |= char16_t(A[i] ^ B[i]);
  return Difference == 0;
}

}  // namespace

// ---- TNOXEngineManager ----

TNOXEngineManager::TNOXEngineManager()
    : FEnvironment(std::make_unique<TNOXEnvironment>()),
      FSettings(std::make_unique<TNOXEngineManagerSettings>(this)),
      FMemoryDatabaseFileManager(std::make_unique<TNOXMemoryFileManager>(FEnvironment.get())),
      FMemoryFileManager(std::make_unique<TNOXMemoryFileManager>(FEnvironment.get())),
      FSessionManagers(std::make_unique<TNOXHandleObjects>(MaxEngineSessions, true)),
      FTimeStamp(CurrentTimeStamp(false)),
      FDebugStrings(std::make_unique<TNOXDebugStringsList>()) {}

TNOXEngineManager::~TNOXEngineManager() {
  try {
    Close();
  } catch (...) {
    // Destructors never throw.
  }
  FreeSessionManagers();
  FDebugStrings.reset();
  FSessionManagers.reset();
  FLargeOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
  FSettings.reset();
  FEnvironment.reset();
}

std::unique_ptr<TNOXOSFileManager> TNOXEngineManager::CreateOSFileManager() {
  return std::make_unique<TNOXEngineOSFileManager>(FEnvironment.get(), this);
}

std::unique_ptr<TNOXOSFileManager> TNOXEngineManager::CreateLargeOSFileManager() {
  return std::make_unique<TNOXEngineLargeOSFileManager>(FEnvironment.get(), this);
}

void TNOXEngineManager::Open() {
  if (FOpened) return;
  try {
    DoOpen();
  } catch (...) {
    try {
      DoClose();
    } catch (...) {
      // The opening error is the one to report.
    }
    throw;
  }
  FOpened = true;
}

void TNOXEngineManager::Close() {
  if (!FOpened) return;
  try {
    DoClose();
  } catch (...) {
    FOpened = false;
    throw;
  }
  FOpened = false;
}

void TNOXEngineManager::DoClose() { FreeSessionManagers(); }

void TNOXEngineManager::RaiseSessionLockError(int32_t Handle) {
  throw ENOXException(ErrSessionLock, FormatMsg(MsgSessionLock, {IntegerToStr(Handle)}));
}

int64_t TNOXEngineManager::GetNextTimeStamp() {
  std::lock_guard Lock(FTimeStampSection);
  const int64_t Now = CurrentTimeStamp(false);
  FTimeStamp = Now > FTimeStamp ? Now : FTimeStamp + 1;
  return FTimeStamp;
}

void TNOXEngineManager::SetTimeStamp(int64_t Value) {
  std::lock_guard Lock(FTimeStampSection);
  if (Value > FTimeStamp && Value <= LastTimeStamp) FTimeStamp = Value;
}

void TNOXEngineManager::EnableJob(const String&) {}
void TNOXEngineManager::EnableJobs() {}
void TNOXEngineManager::DisableJob(const String&) {}
void TNOXEngineManager::DisableJobs() {}
bool TNOXEngineManager::JobEnabled(const String&) { return false; }

TNOXOSFileManager& TNOXEngineManager::OSFileManager(bool LargeFileSupport) {
  std::call_once(FOSFileManagersMade, [this] {
    FOSFileManager = CreateOSFileManager();
    FLargeOSFileManager = CreateLargeOSFileManager();
  });
  return LargeFileSupport ? *FLargeOSFileManager : *FOSFileManager;
}

TNOXFileManager& TNOXEngineManager::GetConfigFileManager(bool InMemory, bool LargeFileSupport) {
  if (InMemory) return *FMemoryFileManager;
  return OSFileManager(LargeFileSupport);
}

TNOXFileManager& TNOXEngineManager::GetFileManagerForDatabase(bool InMemory, StringView DatabaseName,
                                                              bool LargeFileSupport) {
  if (InMemory) return *FMemoryDatabaseFileManager;
  if (SameTextIgnoreCase(DatabaseName, ConfigurationDatabaseName) ||
      SameTextIgnoreCase(DatabaseName, CursorCacheDatabaseName))
    return *FMemoryFileManager;
  return OSFileManager(LargeFileSupport);
}

TNOXFileManager& TNOXEngineManager::GetFileManagerForStore(bool LargeFileSupport) {
  return OSFileManager(LargeFileSupport);
}

void TNOXEngineManager::AddSessionManager(TNOXEngineSessionManager* SessionManager, bool AcquireLock) {
  BeginEngineWrite();
  try {
    FSessionManagers->AddObject(SessionManager, AcquireLock);
  } catch (...) {
    EndEngineWrite();
    throw;
  }
  EndEngineWrite();
}

void TNOXEngineManager::RemoveSessionManager(TNOXEngineSessionManager* SessionManager, bool ReleaseLock) {
  BeginEngineWrite();
  FSessionManagers->RemoveObject(SessionManager, ReleaseLock);
  EndEngineWrite();
}

void TNOXEngineManager::LockSessionManager(TNOXEngineSessionManager* SessionManager, uint32_t WaitCount,
                                           uint32_t WaitTime) {
  if (!TryLockSessionManager(SessionManager, WaitCount, WaitTime)) RaiseSessionLockError(SessionManager->Handle());
}

bool TNOXEngineManager::TryLockSessionManager(TNOXEngineSessionManager* SessionManager, uint32_t WaitCount,
                                              uint32_t WaitTime) {
  return FSessionManagers->LockObject(SessionManager, WaitCount, static_cast<int32_t>(WaitTime));
}

void TNOXEngineManager::UnlockSessionManager(TNOXEngineSessionManager* SessionManager) {
  FSessionManagers->UnlockObject(SessionManager);
}

bool TNOXEngineManager::SessionManagerExists(int32_t Handle) {
  BeginEngineRead();
  bool Exists = FSessionManagers->ObjectExists(Handle);
  EndEngineRead();
  return Exists;
}

bool TNOXEngineManager::IsExpectedSession(TNOXSessionManager& Session, const TNOXSessionIdentity& Identity) {
  if (!Identity.UniqueID.empty()) return ConstantTimeEqual(Identity.UniqueID, Session.UniqueID());
  if (Identity.ProcessName.empty()) return true;
  return SameTextIgnoreCase(Identity.ProcessName, Session.ProcessName()) &&
         SameTextIgnoreCase(Identity.Name, Session.Name()) && Identity.ThreadID == Session.EngineSession()->ThreadID();
}

void TNOXEngineManager::BackOff(uint32_t& Attempt, uint32_t WaitCount, uint32_t WaitTime, int32_t Handle) {
  std::this_thread::sleep_for(std::chrono::milliseconds(RandomBackoff(Attempt, static_cast<int32_t>(WaitTime))));
  ++Attempt;
  if (Attempt == WaitCount) RaiseSessionLockError(Handle);
}

bool TNOXEngineManager::FindSessionManager(int32_t Handle, TNOXEngineSessionManager*& SessionManager,
                                           bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime,
                                           bool CancelSessionProgress, const TNOXSessionIdentity& Identity) {
  SessionManager = nullptr;
  uint32_t Attempt = 0;
  for (;;) {
    bool Found = false;
    BeginEngineRead();
    try {
      TNOXHandleObject* Object = FSessionManagers->FindObject(Handle);
      if (Object == nullptr) {
        EndEngineRead();
        return false;
      }
      // The registry holds only engine sessions, and one may still be being built (or torn down)
      // on another thread: no cast through its virtual base until its lock is had.
      TNOXSessionManager& Base = *static_cast<TNOXSessionManager*>(Object);
      TNOXEngineSessionManager* Session = Base.EngineSession();
      if (!AcquireLock) {
        SessionManager = Session;
        Found = true;
      } else if (FSessionManagers->LockObject(Object, 1, 0)) {
        if (!IsExpectedSession(Base, Identity)) {
          FSessionManagers->UnlockObject(Object);
          EndEngineRead();
          return false;
        }
        SessionManager = Session;
        Found = true;
      } else if (!Identity.UniqueID.empty() && !IsExpectedSession(Base, Identity)) {
        // Another session (its unique ID never changes): nothing to wait for, and its holder is
        // left alone.
        EndEngineRead();
        return false;
      } else if (CancelSessionProgress && Session->IsUserSession() && IsExpectedSession(Base, Identity)) {
        // Ask the holder to stop its long operation, so that it releases the lock sooner. Only a
        // user session has one to cancel, and one not yet marked may still be being built: a
        // virtual call would read the vtable pointers its constructor is writing.
        Session->CancelProgress();
      }
    } catch (...) {
      EndEngineRead();
      throw;
    }
    EndEngineRead();
    if (Found) return true;
    BackOff(Attempt, WaitCount, WaitTime, Handle);
  }
}

bool TNOXEngineManager::NextSessionManager(int32_t& Handle, TNOXEngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock, uint32_t WaitCount,
                                           uint32_t WaitTime) {
  SessionManager = nullptr;
  uint32_t Attempt = 0;
  while (Attempt < WaitCount) {
    int32_t Next = Handle;
    TNOXHandleObject* Object = nullptr;
    if (!FSessionManagers->NextObject(Next, Object)) return false;
    // As in FindSessionManager: no cast through the virtual base of a session that may be being
    // built; its user mark is set last in its construction.
    TNOXEngineSessionManager* Session = static_cast<TNOXSessionManager*>(Object)->EngineSession();
    if (!Session->IsUserSession()) {
      Handle = Next;
      continue;
    }
    if (!AcquireLock || Next == CurHandle || FSessionManagers->LockObject(Object, 1, 0)) {
      Handle = Next;
      SessionManager = Session;
      return true;
    }
    BackOff(Attempt, WaitCount, WaitTime, Next);
  }
  return false;
}

bool TNOXEngineManager::LockNextUserSession(int32_t& Handle, TNOXEngineSessionManager*& SessionManager,
                                            int32_t CurHandle, uint32_t WaitCount, uint32_t WaitTime,
                                            bool CancelSessionProgress,
                                            const std::function<bool(TNOXEngineSessionManager&)>& Skip) {
  for (;;) {
    SessionManager = nullptr;
    TNOXEngineSessionManager* Next = nullptr;
    bool More = false;
    bool Skipped = false;
    BeginSessionManagerLoop();
    try {
      More = NextSessionManager(Handle, Next, CurHandle, false, 1, 0);
      Skipped = More && Handle != CurHandle && Skip && Skip(*Next);
    } catch (...) {
      EndSessionManagerLoop();
      throw;
    }
    EndSessionManagerLoop();
    if (!More) return false;
    if (Skipped) continue;
    // The caller's own session cannot go while the caller runs in it.
    if (Handle == CurHandle) {
      SessionManager = Next;
      return true;
    }
    // Found again by its handle: it may have gone meanwhile, or another session taken the handle.
    TNOXEngineSessionManager* Locked = nullptr;
    if (!FindSessionManager(Handle, Locked, true, WaitCount, WaitTime, CancelSessionProgress)) continue;
    if (Locked->IsUserSession()) {
      SessionManager = Locked;
      return true;
    }
    Locked->Unlock();
  }
}

void TNOXEngineManager::FreeSessionManagers() { FSessionManagers->FreeObjects(); }

void TNOXEngineManager::AddDebugString(StringView Text) {
  std::lock_guard Lock(FDebugStringsSection);
  FDebugStrings->Add(String(Text));
}

String TNOXEngineManager::DebugStringsText() {
  std::lock_guard Lock(FDebugStringsSection);
  return FDebugStrings->Text();
}

// ---- TNOXEngineSessionManager ----

TNOXEngineSessionManager::TNOXEngineSessionManager(TNOXEngineManager* EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse) {
  FEngineSession = this;
  try {
    FEngineManager->AddSessionManager(this, AcquireLock);
  } catch (...) {
    // Registered but its lock not taken: take it out again, the object is not going to exist.
    if (Handle() != 0) FEngineManager->RemoveSessionManager(this, false);
    throw;
  }
}

TNOXEngineSessionManager::~TNOXEngineSessionManager() {
  FEngineManager->RemoveSessionManager(this, FReleaseLockOnFree);
}

void TNOXEngineSessionManager::Lock(uint32_t WaitCount, uint32_t WaitTime) {
  FEngineManager->LockSessionManager(this, WaitCount, WaitTime);
}

bool TNOXEngineSessionManager::TryLock(uint32_t WaitCount, uint32_t WaitTime) {
  return FEngineManager->TryLockSessionManager(this, WaitCount, WaitTime);
}

void TNOXEngineSessionManager::Unlock() { FEngineManager->UnlockSessionManager(this); }

}  // namespace nox
