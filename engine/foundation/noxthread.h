// The engine's own threads: a scoped hold of a critical section; a thread object with a registry
// handle that is constructed, then started; a timer that fires in its own thread; an owning stack
// of objects; and a locked cache of idle threads, with which the database server reuses its
// connection threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "noxcommon.h"
#include "noxhandles.h"

namespace nox {

// An event handler that receives the object that fired it.
template <class TSender>
using TNOXNotifyEvent = std::function<void(TSender& Sender)>;

enum TNOXThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The priority value of the engine's scale (-15, -2, -1, 0, 1, 2, 15) for Priority.
int32_t ThreadPriorityValue(TNOXThreadPriority Priority);

// Raises the plain "Thread error" exception for an operating-system error code; nothing for 0.
void RaiseThreadError(int ErrorCode);

// Holds a critical section for a scope.
class TSectionGuard {
public:
  explicit TSectionGuard(TNOXCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TSectionGuard() { FSection.Leave(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

private:
  TNOXCriticalSection& FSection;
};

// A thread of the engine. Construct it, then call Start(); Execute() runs in the new thread and
// should poll Terminated(). A subclass whose Execute() uses the subclass's own members calls
// TerminateAndWait() in its destructor, so the thread has ended before those members go.
class TNOXThread : public TNOXHandleObject {
public:
  explicit TNOXThread(TNOXThreadPriority ThreadPriority = tpNormal);
  // Terminates and waits for a started thread that has not finished.
  ~TNOXThread() override;
  TNOXThread(const TNOXThread&) = delete;
  TNOXThread& operator=(const TNOXThread&) = delete;

  // Creates the operating-system thread, applies the priority and lets Execute() run; raises the
  // thread error when the thread cannot be created or its priority cannot be set. Once only.
  void Start();
  // Asks Execute() to end; subclasses that wait for something override it to wake themselves.
  virtual void Terminate();
  // Waits without time-out until the thread has ended and returns its exit code.
  int32_t WaitFor();
  // Terminate() and WaitFor() when the thread was started and has not finished.
  void TerminateAndWait();
  // Whether the caller runs in this thread.
  bool IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }

  // The operating-system thread ID (0 before Start()).
  int32_t ThreadID() const { return FThreadID.load(); }
  // The native handle of the thread (valid after Start(), until the thread is joined).
  std::thread::native_handle_type ThreadHandle() { return FThread.native_handle(); }
  TNOXThreadPriority Priority() const { return FPriority; }
  // Stores the priority and applies it at once when the thread is running.
  void SetPriority(TNOXThreadPriority Value);
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  // With FreeOnTerminate the thread deletes its own object when Execute() has returned; the object
  // must then not be touched after Start().
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted; }
  bool Finished() const;
  int32_t ReturnValue() const { return FReturnValue; }
  // Handler called in the thread itself after Execute() returned; set it before Start().
  TNOXNotifyEvent<TNOXThread> OnTerminate;

protected:
  // The work of the thread; an exception that escapes it ends the thread like a normal return.
  virtual void Execute() = 0;
  // Calls OnTerminate with this thread when assigned; runs in the thread itself.
  virtual void DoTerminate();
  void SetReturnValue(int32_t Value) { FReturnValue = Value; }

private:
  static void ThreadProc(TNOXThread* Self);
  void ApplyPriority();
  // Lets the started thread run on (it waits for this after publishing its ID).
  void Resume();

  std::thread FThread;
  std::atomic<int32_t> FThreadID{0};
  TNOXThreadPriority FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  bool FStarted = false;
  bool FResumed = false;
  bool FFinished = false;
  int32_t FReturnValue = 0;
  mutable std::mutex FStateLock;  // guards FThreadID's publication, FResumed and FFinished
  std::condition_variable FStateChanged;
  std::mutex FJoinLock;  // one joiner at a time
};

class TNOXThreadTimer;

// The thread of a thread timer: waits Interval ms, fires the timer, and again, until stopped. The
// next wait starts after the handler returned, so a slow handler delays ticks instead of
// overlapping them.
class TNOXTimerThread : public TNOXThread {
public:
  TNOXTimerThread(TNOXThreadTimer* ATimer, uint32_t IntervalToUse);
  ~TNOXTimerThread() override;

  // Sets the terminated flag and wakes the waiting thread.
  void Terminate() override;
  // The same as Terminate().
  void Stop() { Terminate(); }
  TNOXThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

protected:
  void Execute() override;

private:
  TNOXEvent FEvent;  // signalled to stop; a signal given before the wait is kept
  TNOXThreadTimer* FTimer;
  uint32_t FInterval;
};

// A timer that calls OnTimer in its own thread every Interval ms while Enabled. It is disabled
// after creation with an interval of 1,000 ms; its thread exists only while Enabled, a non-zero
// Interval and an OnTimer handler are all present. A handler may change or free its own timer:
// the thread it runs in is then stopped without being waited for (a thread cannot wait for
// itself), ends once the handler returns and frees itself.
class TNOXThreadTimer {
public:
  TNOXThreadTimer() = default;
  // Disables the timer and waits for a running handler to complete.
  ~TNOXThreadTimer();
  TNOXThreadTimer(const TNOXThreadTimer&) = delete;
  TNOXThreadTimer& operator=(const TNOXThreadTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  // A different value rebuilds the timer's thread; returns after a running handler completed.
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  // A different value rebuilds the timer's thread.
  void SetInterval(uint32_t Value);
  // Always rebuilds the timer's thread, also for the same handler.
  void SetOnTimer(TNOXNotifyEvent<TNOXThreadTimer> Value);
  // Calls OnTimer with this timer when assigned (the timer thread calls it).
  void Timer();

private:
  // Stops the timer thread and waits for it (a running handler completes first); called from the
  // handler itself, it leaves the thread to end and free itself.
  void StopThread();
  // Starts a timer thread when Interval, Enabled and OnTimer all allow it.
  void StartThread();

  uint32_t FInterval = 1000;
  std::unique_ptr<TNOXTimerThread> FThread;
  TNOXNotifyEvent<TNOXThreadTimer> FOnTimer;
  bool FEnabled = false;
};

// An owning stack of objects, grown in steps of 256 and never shrunk; it has no lock. What is
// still on the stack is freed top first when the stack goes.
template <class T>
class TNOXObjectStack {
public:
  TNOXObjectStack() = default;
  ~TNOXObjectStack() {
    while (!FObjects.empty()) FObjects.pop_back();
  }
  TNOXObjectStack(const TNOXObjectStack&) = delete;
  TNOXObjectStack& operator=(const TNOXObjectStack&) = delete;

  // Puts Value on top and takes it over.
  void Push(std::unique_ptr<T> Value) {
    Reserve(FObjects.size() + 1);
    FObjects.push_back(std::move(Value));
  }
  // Puts the objects on in order, the last ends on top.
  void Push(std::vector<std::unique_ptr<T>> Values) {
    Reserve(FObjects.size() + Values.size());
    for (auto& Value : Values) FObjects.push_back(std::move(Value));
  }
  // Removes and returns the top object; null when empty.
  std::unique_ptr<T> Pop() {
    if (FObjects.empty()) return nullptr;
    std::unique_ptr<T> Top = std::move(FObjects.back());
    FObjects.pop_back();
    return Top;
  }
  // The top object without removing it; null when empty.
  T* Peek() const { return FObjects.empty() ? nullptr : FObjects.back().get(); }
  int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
  // The allocated entries: the largest count so far rounded up to a multiple of 256.
  int32_t Capacity() const { return static_cast<int32_t>(FObjects.capacity()); }

private:
  static constexpr size_t ExpandCount = 256;
  void Reserve(size_t NewCount) {
    if (NewCount > FObjects.capacity()) FObjects.reserve(RoundUpToMultiple(NewCount, ExpandCount));
  }
  std::vector<std::unique_ptr<T>> FObjects;
};

// A locked cache of idle threads. Clearing it (also on destruction) terminates, waits for and
// frees every cached thread.
class TNOXThreadStack {
public:
  TNOXThreadStack() = default;
  ~TNOXThreadStack();
  TNOXThreadStack(const TNOXThreadStack&) = delete;
  TNOXThreadStack& operator=(const TNOXThreadStack&) = delete;

  void Push(std::unique_ptr<TNOXThread> Value);
  // The most recently cached thread; null when empty.
  std::unique_ptr<TNOXThread> Pop();
  int32_t Count() const;
  // Pops every thread, clears its FreeOnTerminate, terminates it, waits for it and frees it.
  void Clear();

private:
  mutable std::mutex FSection;
  TNOXObjectStack<TNOXThread> FStack;
};

}  // namespace nox
