// Common helpers and the engine's locking primitives.
#include "noxcommon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace nox {

void RaiseAbort(String msg) { throw ENOXAbortException(std::move(msg)); }

// ---------------------------------------------------------------------------------------------
// Interlocked operations (sequentially consistent: full barriers)

int32_t InterlockedCompareExchange(int32_t& target, int32_t newValue, int32_t comparand) {
  std::atomic_ref<int32_t>(target).compare_exchange_strong(comparand, newValue);
  return comparand;  // holds the previous value whether or not the swap happened
}

int32_t InterlockedIncrementValue(int32_t& target) { return std::atomic_ref<int32_t>(target).fetch_add(1) + 1; }

int32_t InterlockedDecrementValue(int32_t& target) { return std::atomic_ref<int32_t>(target).fetch_sub(1) - 1; }

// ---------------------------------------------------------------------------------------------
// Random back-off

namespace {

// One generator per thread, seeded once from the system's entropy source.
std::minstd_rand& BackoffGenerator() {
  thread_local std::minstd_rand generator(std::random_device{}());
  return generator;
}

void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int32_t RandomBackoff(uint32_t attempt, int32_t waitTime) {
  if (waitTime <= 0) return 0;
  if (attempt == 0) return waitTime;
  const int64_t factor = std::min<uint32_t>(attempt, 2);
  const int64_t range = int64_t{waitTime} * factor * factor;
  std::uniform_int_distribution<int64_t> pick(0, range - 1);
  return static_cast<int32_t>(pick(BackoffGenerator()));
}

// ---------------------------------------------------------------------------------------------
// Spin reader/writer lock

namespace {

// Takes the lock when FreeWhen(counter) holds, moving the counter to Next(counter).
template <typename FreeWhen, typename Next>
bool SpinBegin(int32_t& counter, uint32_t maxCount, int32_t waitTime, FreeWhen isFree, Next next) {
  std::atomic_ref<int32_t> value(counter);
  uint32_t attempt = 0;
  while (attempt < maxCount) {
    int32_t seen = value.load();
    if (isFree(seen)) {
      if (value.compare_exchange_strong(seen, next(seen))) return true;
      continue;  // lost a race while free: retry at once, not counted
    }
    if (attempt > 1) SleepMs(RandomBackoff(attempt, waitTime));
    ++attempt;
  }
  return false;
}

}  // namespace

bool SpinBeginRead(int32_t& counter, uint32_t maxCount, int32_t waitTime) {
  return SpinBegin(
      counter, maxCount, waitTime, [](int32_t c) { return c >= 0; }, [](int32_t c) { return c + 1; });
}

void SpinEndRead(int32_t& counter) {
  std::atomic_ref<int32_t> value(counter);
  for (uint32_t i = 0; i < NOXUnlimitedCount; ++i) {
    int32_t seen = value.load();
    if (seen <= 0 || value.compare_exchange_strong(seen, seen - 1)) return;
  }
}

bool SpinBeginWrite(int32_t& counter, uint32_t maxCount, int32_t waitTime) {
  return SpinBegin(
      counter, maxCount, waitTime, [](int32_t c) { return c == 0; }, [](int32_t) { return -1; });
}

bool SpinEndWrite(int32_t& counter) {
  std::atomic_ref<int32_t> value(counter);
  if (value.load() != -1) return false;
  value.store(0);  // only the writer changes the counter while it is -1
  return true;
}

void TNOXReadWriteSection::BeginRead(int32_t waitTime) {
  while (!SpinBeginRead(FValue, NOXUnlimitedCount, waitTime)) {
  }
}

void TNOXReadWriteSection::EndRead() { SpinEndRead(FValue); }

void TNOXReadWriteSection::BeginWrite(int32_t waitTime) {
  while (!SpinBeginWrite(FValue, NOXUnlimitedCount, waitTime)) {
  }
}

void TNOXReadWriteSection::EndWrite() { SpinEndWrite(FValue); }

// ---------------------------------------------------------------------------------------------
// Byte arrays

int32_t BytesLength(const TBytes& a) { return static_cast<int32_t>(a.size()); }

int32_t CompareBytes(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB) {
  const int32_t common = std::min(lengthA, lengthB);
  if (common > 0) {
    const int diff = std::memcmp(a, b, static_cast<size_t>(common));  // memcmp compares as unsigned
    if (diff != 0) return diff < 0 ? -1 : 1;
  }
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

int32_t CompareBytes(const TBytes& a, const TBytes& b) {
  return CompareBytes(a.data(), BytesLength(a), b.data(), BytesLength(b));
}

namespace {

// The number of elements from Index, at most Count, that lie inside an array of Size elements.
size_t CountInside(size_t size, int32_t index, int32_t count) {
  if (count <= 0 || index < 0 || static_cast<size_t>(index) >= size) return 0;
  return std::min(size - static_cast<size_t>(index), static_cast<size_t>(count));
}

template <typename T>
void ZeroElements(std::vector<T>& a, int32_t index, int32_t count) {
  const size_t n = CountInside(a.size(), index, count);
  if (n > 0) std::fill_n(a.begin() + index, n, T{0});
}

}  // namespace

void CopyBytes(const uint8_t* source, int32_t sourceOffset, TBytes& dest, int32_t count, int32_t destOffset) {
  const size_t n = CountInside(dest.size(), destOffset, count);
  if (n > 0) std::memcpy(dest.data() + destOffset, source + sourceOffset, n);
}

void ZeroBytes(TBytes& a, int32_t index, int32_t count) { ZeroElements(a, index, count); }

void ZeroWords(std::vector<uint16_t>& a, int32_t index, int32_t count) { ZeroElements(a, index, count); }

void ZeroLongWords(std::vector<uint32_t>& a, int32_t index, int32_t count) { ZeroElements(a, index, count); }

// ---------------------------------------------------------------------------------------------
// Hashing

uint32_t HashInteger(int32_t key) {
  constexpr uint32_t m = 0x5BD1E995u;
  uint32_t h = 0xC58F1A7Fu;
  uint32_t k = static_cast<uint32_t>(key) * m;
  k ^= k >> 24;
  k *= m;
  h = (h * m) ^ k;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// ---------------------------------------------------------------------------------------------
// Event

void TNOXEvent::Signal() {
  // Notified under the lock: a waiter that sees the flag may free the event as soon as it has the
  // lock back, so the signalling thread must be done with the condition by then.
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled = true;
  FCondition.notify_one();
}

void TNOXEvent::Reset() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled = false;
}

bool TNOXEvent::WaitFor(uint32_t timeout) {
  std::unique_lock<std::mutex> lock(FMutex);
  const auto signalled = [this] { return FSignalled; };
  if (timeout == Infinite) {
    FCondition.wait(lock, signalled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(timeout), signalled)) {
    return false;
  }
  FSignalled = false;  // auto-reset: one signal releases one waiter
  return true;
}

}  // namespace nox
