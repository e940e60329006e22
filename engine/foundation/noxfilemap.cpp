// Reads of a disk file through a read-only shared map, guarded against the file being cut under
// the copy (see noxfilemap.h), and the bus error guard that other users of shared maps share.
#include "noxfilemap.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "noxcommon.h"

namespace nox {

namespace {

std::atomic<int64_t> GFileMapBudget{DefaultFileMapBudget};
std::atomic<int64_t> GFileMapBytes{0};

// Maps are made in whole steps, with an eighth of the file to spare, so that a file growing by a
// row per commit is mapped again only now and then.
constexpr int64_t MapStep = int64_t(1) << 20;

// An access under way to mapped memory: a bus error at an address inside [Begin, End) jumps back
// to it.
struct TAccessGuard {
  sigjmp_buf Jump;
  const uint8_t* Begin;
  const uint8_t* End;
};

// The thread's access under way; volatile, so that its stores around the access are never dropped.
thread_local TAccessGuard* volatile GActiveGuard = nullptr;
struct sigaction GPreviousBusAction;
bool GGuardInstalled = false;

void OnBusError(int Signal, siginfo_t* Info, void* Context) {
  TAccessGuard* Guard = GActiveGuard;
  const auto* At = static_cast<const uint8_t*>(Info->si_addr);
  if (Guard != nullptr && At >= Guard->Begin && At < Guard->End) siglongjmp(Guard->Jump, 1);
  // Not a guarded access: what the process did before, its own handler or the default action.
  if ((GPreviousBusAction.sa_flags & SA_SIGINFO) != 0) {
    GPreviousBusAction.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (GPreviousBusAction.sa_handler != SIG_DFL && GPreviousBusAction.sa_handler != SIG_IGN) {
    GPreviousBusAction.sa_handler(Signal);
    return;
  }
  sigaction(Signal, &GPreviousBusAction, nullptr);
  raise(Signal);
}

// Installs the bus error handler once per process; False when it could not be.
bool InstallBusGuard() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Action {};
    Action.sa_sigaction = OnBusError;
    // Not deferred: the jump out of the handler leaves the signal unblocked for the next access.
    Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    GGuardInstalled = sigaction(SIGBUS, &Action, &GPreviousBusAction) == 0;
  });
  return GGuardInstalled;
}

}  // namespace

bool GuardedAccess(const void* Begin, size_t Count, void (*Access)(void* Context), void* Context) {
  if (!InstallBusGuard()) return false;
  TAccessGuard Guard;
  Guard.Begin = static_cast<const uint8_t*>(Begin);
  Guard.End = Guard.Begin + Count;
  if (sigsetjmp(Guard.Jump, 0) != 0) {
    GActiveGuard = nullptr;
    return false;
  }
  GActiveGuard = &Guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Access(Context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  GActiveGuard = nullptr;
  return true;
}

namespace {

// Copies Count bytes from Source to Target; False when the copy met a bus error (a mapped file
// cut under Source), Target then holding part of them.
bool GuardedCopy(void* Target, const void* Source, size_t Count) {
  struct TCopy {
    void* Target;
    const void* Source;
    size_t Count;
  } Copy{Target, Source, Count};
  return GuardedAccess(Source, Count, [](void* Context) {
    const auto& C = *static_cast<const TCopy*>(Context);
    std::memcpy(C.Target, C.Source, C.Count);
  }, &Copy);
}

}  // namespace

bool TakeFromBudget(std::atomic<int64_t>& Charged, int64_t Budget, int64_t Bytes) {
  // A plainly full budget is only read: users over it would otherwise all write the one shared
  // counter at every ask.
  if (Charged.load(std::memory_order_relaxed) + Bytes > Budget) return false;
  // Threads of the process take from the budget at once: a charge that passed it is taken back.
  if (Charged.fetch_add(Bytes, std::memory_order_relaxed) + Bytes <= Budget) return true;
  Charged.fetch_sub(Bytes, std::memory_order_relaxed);
  return false;
}

int64_t FileMapBudget() { return GFileMapBudget.load(std::memory_order_relaxed); }

void SetFileMapBudget(int64_t Bytes) { GFileMapBudget.store(Bytes, std::memory_order_relaxed); }

int64_t FileMapBytes() { return GFileMapBytes.load(std::memory_order_relaxed); }

void TNOXFileMap::Attach(int Handle) {
  ReleaseMap();
  FHandle = Handle;
  FFileSize = 0;
  FCannotMap = false;
}

bool TNOXFileMap::Read(int64_t Offset, void* Target, size_t Count) {
  if (FHandle < 0 || Offset < 0) return false;
  const int64_t End = Offset + int64_t(Count);
  if (End > FFileSize && (!LookAtSize() || End > FFileSize)) return false;
  // A file seen past the bound is read with system calls, also where an older map still reaches:
  // its map, and the pages it held in the process, go.
  if (FFileSize > MaxMappedFileBytes) {
    ReleaseMap();
    return false;
  }
  if (End > FLength && !MapOver(End)) return false;
  return GuardedCopy(Target, FBase + Offset, Count);
}

void TNOXFileMap::ReleaseMap() {
  if (FBase == nullptr) return;
  munmap(FBase, size_t(FLength));
  GFileMapBytes.fetch_sub(FLength, std::memory_order_relaxed);
  FBase = nullptr;
  FLength = 0;
}

bool TNOXFileMap::LookAtSize() {
  struct stat Status {};
  if (fstat(FHandle, &Status) != 0 || !S_ISREG(Status.st_mode)) return false;
  FFileSize = Status.st_size;
  return true;
}

bool TNOXFileMap::MapOver(int64_t End) {
  ReleaseMap();
  if (FCannotMap || !InstallBusGuard()) return false;
  const int64_t Length = RoundUpToMultiple(std::max(End, FFileSize) + FFileSize / 8 + 1, MapStep);
  if (!TakeFromBudget(GFileMapBytes, FileMapBudget(), Length)) return false;
  void* Base = mmap(nullptr, size_t(Length), PROT_READ, MAP_SHARED, FHandle, 0);
  if (Base == MAP_FAILED) {
    // Not a file that maps (or no address space left): read it with system calls from now on.
    GFileMapBytes.fetch_sub(Length, std::memory_order_relaxed);
    FCannotMap = true;
    return false;
  }
  FBase = static_cast<uint8_t*>(Base);
  FLength = Length;
  return true;
}

}  // namespace nox
