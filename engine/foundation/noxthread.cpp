// Threads, thread timers, the object stack and the thread cache.
//
// A thread is started in two steps, as the engine's threads always were: the operating-system
// thread is created, publishes its ID and waits; the creator applies the priority and only then
// lets Execute() run. Priorities map to the thread's nice value (nice = -priority value); Linux
// lets an unprivileged process lower a thread's priority but not raise it, so a refused raise
// leaves the thread at its current priority instead of failing.
#include "noxthread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "noxenv.h"
#include "noxerror.h"
#include "noxstring.h"

namespace nox {

int32_t ThreadPriorityValue(TNOXThreadPriority Priority) {
  static constexpr int32_t Values[] = {-15, -2, -1, 0, 1, 2, 15};
  return Values[Priority];
}

void RaiseThreadError(int ErrorCode) {
  if (ErrorCode == 0) return;
  throw Exception(FormatMsg(MsgThreadError, {GetOSErrorText(ErrorCode), IntegerToStr(ErrorCode)}));
}

// ---- TNOXThread ----

TNOXThread::TNOXThread(TNOXThreadPriority ThreadPriority) : FPriority(ThreadPriority) {}

TNOXThread::~TNOXThread() {
  try {
    TerminateAndWait();
  } catch (...) {
    // A thread that cannot be joined here is left to the process; destructors never throw.
  }
}

void TNOXThread::Start() {
  if (FStarted) return;
  try {
    FThread = std::thread(ThreadProc, this);
  } catch (const std::system_error& Error) {
    RaiseThreadError(Error.code().value());
  }
  FStarted = true;
  {
    std::unique_lock Lock(FStateLock);
    FStateChanged.wait(Lock, [this] { return FThreadID.load() != 0; });
  }
  try {
    ApplyPriority();
  } catch (...) {
    FTerminated = true;
    FFreeOnTerminate = false;
    Resume();
    FThread.join();
    throw;
  }
  Resume();
}

void TNOXThread::Resume() {
  std::lock_guard Lock(FStateLock);
  FResumed = true;
  FStateChanged.notify_all();
}

void TNOXThread::ThreadProc(TNOXThread* Self) {
  {
    std::unique_lock Lock(Self->FStateLock);
    Self->FThreadID = static_cast<int32_t>(syscall(SYS_gettid));
    Self->FStateChanged.notify_all();
    Self->FStateChanged.wait(Lock, [Self] { return Self->FResumed; });
  }
  if (!Self->Terminated()) {
    try {
      Self->Execute();
    } catch (...) {
      // An exception ends the thread like a normal return; nothing is reported.
    }
  }
  const bool FreeSelf = Self->FreeOnTerminate();
  try {
    Self->DoTerminate();
  } catch (...) {
  }
  {
    std::lock_guard Lock(Self->FStateLock);
    Self->FFinished = true;
    Self->FStateChanged.notify_all();
  }
  if (FreeSelf) {
    Self->FThread.detach();
    delete Self;
  }
}

void TNOXThread::ApplyPriority() {
  int Nice = -ThreadPriorityValue(FPriority);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID.load()), Nice) == 0) return;
  if (errno == EACCES || errno == EPERM) return;  // raising a priority needs privileges
  RaiseThreadError(errno);
}

void TNOXThread::SetPriority(TNOXThreadPriority Value) {
  FPriority = Value;
  if (FStarted && !Finished()) ApplyPriority();
}

void TNOXThread::Terminate() { FTerminated = true; }

bool TNOXThread::Finished() const {
  std::lock_guard Lock(FStateLock);
  return FFinished;
}

int32_t TNOXThread::WaitFor() {
  std::lock_guard Lock(FJoinLock);
  if (FThread.joinable()) {
    if (IsCurrentThread()) RaiseThreadError(EDEADLK);
    try {
      FThread.join();
    } catch (const std::system_error& Error) {
      RaiseThreadError(Error.code().value());
    }
  }
  return FReturnValue;
}

void TNOXThread::TerminateAndWait() {
  if (!FStarted || !FThread.joinable()) return;
  Terminate();
  WaitFor();
}

void TNOXThread::DoTerminate() {
  if (OnTerminate) OnTerminate(*this);
}

// ---- TNOXTimerThread ----

TNOXTimerThread::TNOXTimerThread(TNOXThreadTimer* ATimer, uint32_t IntervalToUse)
    : TNOXThread(tpLower), FTimer(ATimer), FInterval(IntervalToUse) {}

TNOXTimerThread::~TNOXTimerThread() {
  try {
    TerminateAndWait();
  } catch (...) {
  }
}

void TNOXTimerThread::Terminate() {
  TNOXThread::Terminate();
  FEvent.Signal();
}

void TNOXTimerThread::Execute() {
  while (!Terminated()) {
    if (FEvent.WaitFor(FInterval) || Terminated()) break;
    FTimer->Timer();
  }
}

// ---- TNOXThreadTimer ----

TNOXThreadTimer::~TNOXThreadTimer() {
  FEnabled = false;
  try {
    StopThread();
  } catch (...) {
  }
}

void TNOXThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  StopThread();
  FEnabled = Value;
  StartThread();
}

void TNOXThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  StopThread();
  FInterval = Value;
  StartThread();
}

void TNOXThreadTimer::SetOnTimer(TNOXNotifyEvent<TNOXThreadTimer> Value) {
  StopThread();
  FOnTimer = std::move(Value);
  StartThread();
}

void TNOXThreadTimer::Timer() {
  // A copy runs, so that a handler that frees its timer does not free the handler it runs in.
  const TNOXNotifyEvent<TNOXThreadTimer> Handler = FOnTimer;
  if (Handler) Handler(*this);
}

void TNOXThreadTimer::StopThread() {
  if (!FThread) return;
  FThread->Stop();
  if (FThread->IsCurrentThread()) {
    // Stopped by its own handler: the thread ends when the handler returns and frees itself then.
    FThread->SetFreeOnTerminate(true);
    static_cast<void>(FThread.release());
    return;
  }
  FThread->WaitFor();
  FThread.reset();
}

void TNOXThreadTimer::StartThread() {
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  // Held before it starts: a handler that stops its own timer finds its thread here.
  FThread = std::make_unique<TNOXTimerThread>(this, FInterval);
  try {
    FThread->Start();
  } catch (...) {
    FThread.reset();
    throw;
  }
}

// ---- TNOXThreadStack ----

TNOXThreadStack::~TNOXThreadStack() {
  try {
    Clear();
  } catch (...) {
  }
}

void TNOXThreadStack::Push(std::unique_ptr<TNOXThread> Value) {
  std::lock_guard Lock(FSection);
  FStack.Push(std::move(Value));
}

std::unique_ptr<TNOXThread> TNOXThreadStack::Pop() {
  std::lock_guard Lock(FSection);
  return FStack.Pop();
}

int32_t TNOXThreadStack::Count() const {
  std::lock_guard Lock(FSection);
  return FStack.Count();
}

void TNOXThreadStack::Clear() {
  std::lock_guard Lock(FSection);
  while (std::unique_ptr<TNOXThread> Thread = FStack.Pop()) {
    Thread->SetFreeOnTerminate(false);
    Thread->Terminate();
    try {
      Thread->WaitFor();
    } catch (...) {
      // The thread is freed whether or not the wait succeeded.
    }
  }
}

}  // namespace nox
