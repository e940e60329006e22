// The process's file observer (see noxfileobserver.h).
#include "noxfileobserver.h"

#include <atomic>

namespace nox {

namespace {
std::atomic<TNOXFileObserver*> InstalledObserver{nullptr};
}  // namespace

TNOXFileObserver* FileObserver() { return InstalledObserver.load(std::memory_order_acquire); }

void SetFileObserver(TNOXFileObserver* Observer) { InstalledObserver.store(Observer, std::memory_order_release); }

}  // namespace nox
