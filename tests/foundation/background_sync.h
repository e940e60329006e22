// A data sync for tests of the syncs disk files leave to a background thread: installed in place of
// fdatasync for as long as it lives, it fails the first sync of another thread with an error, or
// holds every sync of another thread until released. The syncs of the thread that made it go to
// the disk as before.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "noxosfilemgr.h"

namespace nox {

class TBackgroundSyncHook {
public:
  // FailWith: the errno of the first background sync (0: none fails); Hold: background syncs wait
  // for Release.
  explicit TBackgroundSyncHook(int FailWith, bool Hold = false) {
    std::lock_guard<std::mutex> Lock(FMutex);
    FOwner = std::this_thread::get_id();
    FFailWith = FailWith;
    FHeld = Hold;
    FEnded = 0;
    FPriorSync = SetDataSync(&Sync);
  }
  ~TBackgroundSyncHook() {
    Release();
    SetDataSync(FPriorSync);
  }
  TBackgroundSyncHook(const TBackgroundSyncHook&) = delete;
  TBackgroundSyncHook& operator=(const TBackgroundSyncHook&) = delete;

  // Lets the held background syncs go on.
  void Release() {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FHeld = false;
    }
    FReleased.notify_all();
  }
  // The background syncs that have returned.
  int Ended() const {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FEnded;
  }

private:
  static int Sync(int Handle) {
    std::unique_lock<std::mutex> Lock(FMutex);
    if (std::this_thread::get_id() == FOwner) {
      Lock.unlock();
      return fdatasync(Handle);
    }
    FReleased.wait(Lock, [] { return !FHeld; });
    const int Error = FFailWith;
    FFailWith = 0;
    ++FEnded;
    Lock.unlock();
    if (Error == 0) return fdatasync(Handle);
    errno = Error;
    return -1;
  }

  // The sync installed before this one, put back when it goes.
  TSyncFunction FPriorSync;
  static inline std::mutex FMutex;
  static inline std::condition_variable FReleased;
  static inline std::thread::id FOwner;
  static inline int FFailWith = 0;
  static inline bool FHeld = false;
  static inline int FEnded = 0;
};

}  // namespace nox
