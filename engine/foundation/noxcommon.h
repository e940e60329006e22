// Helpers every engine class uses (the abort exception, free-and-nil, interlocked operations,
// byte-array comparison, copying and clearing, rounding up, an integer hash) and the engine's own
// locking primitives: a spin reader/writer lock on one integer with a randomised back-off, and thin
// wrappers of a re-entrant critical section and an auto-reset event.
#pragma once

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "noxdefs.h"

namespace nox {

// Ends an operation without an error report; callers that catch it treat the operation as cancelled.
class ENOXAbortException : public Exception {
public:
  explicit ENOXAbortException(String msg) : Exception(std::move(msg)) {}
};

// Raises ENOXAbortException with Msg.
[[noreturn]] void RaiseAbort(String msg);

// Clears Obj first, then frees what it held (nothing for null): the destructor sees Obj empty.
template <typename T>
void FreeAndNilObject(std::unique_ptr<T>& obj) {
  std::unique_ptr<T> held = std::move(obj);
  held.reset();
}

// The retry count that never runs out in practice.
inline constexpr uint32_t NOXUnlimitedCount = 4294967295u;

// Locked compare-and-swap: stores NewValue when Target holds Comparand; returns the previous value.
int32_t InterlockedCompareExchange(int32_t& target, int32_t newValue, int32_t comparand);
// Locked increment; returns the new value.
int32_t InterlockedIncrementValue(int32_t& target);
// Locked decrement; returns the new value.
int32_t InterlockedDecrementValue(int32_t& target);

// Milliseconds to sleep before retry Attempt: WaitTime for attempt 0, else a random value in
// 0 .. WaitTime * min(Attempt, 2)^2 - 1; 0 when WaitTime <= 0.
int32_t RandomBackoff(uint32_t attempt, int32_t waitTime);

// Spin reader/writer lock on Counter (0 free, n > 0 readers, -1 one writer). The Begin functions
// try up to MaxCount attempts, backing off randomly from the third, and return True when taken.
bool SpinBeginRead(int32_t& counter, uint32_t maxCount, int32_t waitTime);
// Leaves a read lock; nothing when no reader is inside.
void SpinEndRead(int32_t& counter);
bool SpinBeginWrite(int32_t& counter, uint32_t maxCount, int32_t waitTime);
// Leaves the write lock and returns True; False, changing nothing, when no writer is inside.
bool SpinEndWrite(int32_t& counter);

// Length of a byte array.
int32_t BytesLength(const TBytes& a);
// -1, 0 or 1: the first differing byte (unsigned) decides, else the shorter sorts first.
int32_t CompareBytes(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB);
int32_t CompareBytes(const TBytes& a, const TBytes& b);
// Copies Count bytes from Source + SourceOffset to Dest at DestOffset; nothing when Count <= 0 or
// Dest is empty. Only the part that fits inside Dest is written.
void CopyBytes(const uint8_t* source, int32_t sourceOffset, TBytes& dest, int32_t count, int32_t destOffset);
// Zero-fill Count elements from Index; nothing when Count <= 0 or the array is empty. Only elements
// inside the array are cleared.
void ZeroBytes(TBytes& a, int32_t index, int32_t count);
void ZeroWords(std::vector<uint16_t>& a, int32_t index, int32_t count);
void ZeroLongWords(std::vector<uint32_t>& a, int32_t index, int32_t count);

// Value when it is a multiple of Step, else (Value / Step + 1) * Step (truncating division).
// Step must be positive.
template <std::integral T>
constexpr T RoundUpToMultiple(T value, T step) {
  return value % step == 0 ? value : static_cast<T>((value / step + 1) * step);
}

// 32-bit MurmurHash2 of the four bytes of Key.
uint32_t HashInteger(int32_t key);

// A reader/writer lock for data read by many threads and changed rarely: readers never block each
// other, a writer waits until no reader is inside. Not re-entrant. Never gives up.
class TNOXReadWriteSection {
public:
  void BeginRead(int32_t waitTime);
  void EndRead();
  void BeginWrite(int32_t waitTime);
  void EndWrite();

private:
  int32_t FValue = 0;
};

// A re-entrant critical section.
class TNOXCriticalSection {
public:
  void Enter() { FHandle.lock(); }
  void Leave() { FHandle.unlock(); }

private:
  std::recursive_mutex FHandle;
};

// An unnamed auto-reset event, created not signalled.
class TNOXEvent {
public:
  // Timeout value that waits without limit.
  static constexpr uint32_t Infinite = 0xFFFFFFFFu;

  // Signals the event: releases one waiter, or the next WaitFor when none waits.
  void Signal();
  // Clears the signal.
  void Reset();
  // Waits up to Timeout ms; True only when the event was signalled (and consumes the signal).
  bool WaitFor(uint32_t timeout);

private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled = false;
};

}  // namespace nox
