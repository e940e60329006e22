// Threads, thread timers, the object stack and the thread cache.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "noxthread.h"

using namespace nox;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a function as its Execute().
class TFuncThread : public TNOXThread {
public:
  explicit TFuncThread(std::function<void(TFuncThread&)> Body, TNOXThreadPriority Priority = tpNormal)
      : TNOXThread(Priority), FBody(std::move(Body)) {}
  // The thread has to be stopped here and not in the base destructor: by then FBody would be
  // destroyed while Execute might still be calling it.
  ~TFuncThread() override { TerminateAndWait(); }
  using TNOXThread::SetReturnValue;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TFuncThread&)> FBody;
};

// Idles until terminated; reports its destruction.
class TIdleThread : public TNOXThread {
public:
  explicit TIdleThread(std::atomic<int>* Freed) : FFreed(Freed) {}
  ~TIdleThread() override {
    // Waiting comes before counting, so a raised counter means that the stop has already been
    // completed.
    TerminateAndWait();
    ++*FFreed;
  }

protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

private:
  std::atomic<int>* FFreed;
};

// This is the kernel's thread number, the same kind that ThreadID() reports and that getpriority
// accepts on Linux.
int32_t CurrentThreadID() { return static_cast<int32_t>(syscall(SYS_gettid)); }

}  // namespace

TEST(Thread, RunsOnlyAfterStartAndReportsInItsOwnThread) {
  std::atomic<bool> Ran{false};
  // A plain integer is enough, because the thread writes it before it ends and the test reads it
  // only after WaitFor.
  int32_t TerminateThreadID = 0;
  TFuncThread Thread([&](TFuncThread& Self) {
    Ran = true;
    Self.SetReturnValue(42);
  });
  Thread.OnTerminate = [&](TNOXThread& Sender) {
    EXPECT_EQ(&Sender, &Thread);
    TerminateThreadID = CurrentThreadID();
  };
  // The pause gives a thread that started too early the time to show itself by setting Ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Thread.ThreadID(), 0);

  Thread.Start();
  // The number must be known as soon as Start returns, without waiting for the body to run.
  EXPECT_NE(Thread.ThreadID(), 0);
  EXPECT_EQ(Thread.WaitFor(), 42);
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(Thread.Finished());
  EXPECT_EQ(TerminateThreadID, Thread.ThreadID());
  EXPECT_NE(TerminateThreadID, CurrentThreadID());
}

TEST(Thread, ExceptionInExecuteEndsTheThreadQuietly) {
  bool Terminated = false;
  // An exception that leaves the function of a std::thread ends the whole process. The base class
  // therefore has to catch it, and OnTerminate still runs afterwards.
  TFuncThread Thread([](TFuncThread&) { throw std::runtime_error("boom"); });
  Thread.OnTerminate = [&](TNOXThread&) { Terminated = true; };
  Thread.Start();
  Thread.WaitFor();
  EXPECT_TRUE(Terminated);
}

TEST(Thread, DestroyingARunningThreadWaitsForExecuteToEnd) {
  std::atomic<bool> Entered{false}, Left{false};
  {
    TFuncThread Thread([&](TFuncThread& Self) {
      Entered = true;
      while (!Self.Terminated()) std::this_thread::yield();
      Left = true;
    });
    // The wait for Entered below makes sure that the destructor meets a body already looping. The
    // body ends only when the destructor sets Terminated, and Left tells whether it was waited
    // for.
    Thread.Start();
    while (!Entered) std::this_thread::yield();
  }
  EXPECT_TRUE(Left);
}

TEST(Thread, FreeOnTerminateDeletesItsOwnObject) {
  std::atomic<int> Freed{0};
  auto* Thread = new TIdleThread(&Freed);
  std::promise<void> Done;
  Thread->SetFreeOnTerminate(true);
  Thread->OnTerminate = [&](TNOXThread&) { Done.set_value(); };
  Thread->Start();
  // This is the last use of the pointer. Once told to stop, the thread may delete its object at
  // any moment.
  Thread->Terminate();
  Done.get_future().wait();
  // OnTerminate runs before the object is deleted, so Done alone does not prove the deletion. The
  // loop polls for it, for about a second at the least before it gives up.
  for (int i = 0; i < 1000 && Freed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Freed, 1);
}

TEST(Thread, PriorityMapsToTheThreadsNiceValue) {
  EXPECT_EQ(ThreadPriorityValue(tpIdle), -15);
  EXPECT_EQ(ThreadPriorityValue(tpLower), -1);
  EXPECT_EQ(ThreadPriorityValue(tpTimeCritical), 15);

  std::promise<int> Nice;
  // Release keeps the body alive until the test has changed the priority and read it back through
  // the thread's number.
  std::promise<void> Release;
  TFuncThread Thread(
      [&](TFuncThread&) {
        errno = 0;
        // On Linux an id of 0 means the calling thread, since nice values are kept per thread.
        // They run against the priority scale: tpLower is -1 there and gives nice 1.
        Nice.set_value(getpriority(PRIO_PROCESS, 0));
        Release.get_future().wait();
      },
      tpLower);
  Thread.Start();
  EXPECT_EQ(Nice.get_future().get(), 1);
  Thread.SetPriority(tpLowest);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(Thread.ThreadID())), 2);
  Release.set_value();
}

TEST(Thread, ThreadErrorNamesTheSystemTextAndCode) {
  EXPECT_NO_THROW(RaiseThreadError(0));
  try {
    RaiseThreadError(EAGAIN);
    FAIL();
  } catch (const Exception& E) {
    std::string Text = E.what();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(Text.rfind("Thread error: ", 0), 0u) << Text;
    EXPECT_NE(Text.find(" (" + std::to_string(EAGAIN) + ")"), std::string::npos) << Text;
  }
}

// Records the order of the handler calls of a timer, checking that they never overlap.
struct TTickLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<Clock::time_point> Starts, Ends;
  std::atomic<int> Running{0};
  std::atomic<int> MaxRunning{0};

  void Handler(std::chrono::milliseconds Work) {
    // The counter goes up on entry and down after the work, so two calls at the same time would
    // bring it to 2.
    int Now = ++Running;
    if (Now > MaxRunning) MaxRunning = Now;
    auto Start = Clock::now();
    std::this_thread::sleep_for(Work);
    --Running;
    std::lock_guard Guard(Lock);
    // Both times are stored together under the lock after the work is done. Equal indexes
    // therefore belong to the same call, and the count rises only once a call has done its work.
    Starts.push_back(Start);
    Ends.push_back(Clock::now());
    Changed.notify_all();
  }
  void WaitForTicks(size_t Count) {
    std::unique_lock Guard(Lock);
    // The condition is checked before sleeping, so ticks that came earlier are counted and a
    // wakeup without a new tick does no harm.
    Changed.wait(Guard, [&] { return Starts.size() >= Count; });
  }
  size_t Count() {
    std::lock_guard Guard(Lock);
    return Starts.size();
  }
};

TEST(ThreadTimer, StartsOnlyWithEnabledIntervalAndHandler) {
  TNOXThreadTimer Timer;
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000u);
  TTickLog Log;
  Timer.SetInterval(5);
  Timer.SetEnabled(true);  // no handler yet: nothing fires
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Log.Count(), 0u);

  TNOXThreadTimer* Sender = nullptr;
  // The timer was enabled before it had a handler, so setting the handler is the step that starts
  // it. The three settings may come in any order.
  Timer.SetOnTimer([&](TNOXThreadTimer& S) {
    Sender = &S;
    Log.Handler(std::chrono::milliseconds(0));
  });
  Log.WaitForTicks(2);
  Timer.SetInterval(0);  // a zero interval stops it as well
  size_t Stopped = Log.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Log.Count(), Stopped);
  EXPECT_EQ(Sender, &Timer);
}

TEST(ThreadTimer, NextTickWaitsAFullIntervalAfterTheHandlerReturned) {
  TTickLog Log;
  const auto Interval = std::chrono::milliseconds(10);
  {
    TNOXThreadTimer Timer;
    Timer.SetInterval(static_cast<uint32_t>(Interval.count()));
    // The work takes 20 ms, twice the interval. A timer that counted from start to start would be
    // late already and would leave no gap or overlap.
    Timer.SetOnTimer([&](TNOXThreadTimer&) { Log.Handler(std::chrono::milliseconds(20)); });
    Timer.SetEnabled(true);
    Log.WaitForTicks(4);
  }  // destroying the timer stops it
  std::lock_guard Guard(Log.Lock);
  EXPECT_EQ(Log.MaxRunning, 1);
  // An end is noted shortly before the handler returns, so the measured gap can be longer than the
  // interval but never shorter. Counting starts at 1 because the first call has none before it.
  for (size_t i = 1; i < Log.Starts.size(); ++i) EXPECT_GE(Log.Starts[i] - Log.Ends[i - 1], Interval) << i;
}

TEST(ThreadTimer, DisablingWaitsForARunningHandlerAndNothingFiresAfterwards) {
  TNOXThreadTimer Timer;
  std::promise<void> Entered;
  std::atomic<bool> Release{false};
  std::atomic<int> Calls{0}, Completed{0};
  Timer.SetInterval(1);
  Timer.SetOnTimer([&](TNOXThreadTimer&) {
    // A promise can be set only once and throws the second time, so later calls must skip this.
    if (++Calls == 1) Entered.set_value();
    while (!Release) std::this_thread::yield();
    ++Completed;
  });
  Timer.SetEnabled(true);
  Entered.get_future().wait();
  // SetEnabled(false) blocks the test's thread until the handler returns, so another thread has to
  // release the handler or both would wait forever.
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Release = true;
  });
  Timer.SetEnabled(false);
  EXPECT_EQ(Completed.load(), Calls.load());  // the handler finished before SetEnabled returned
  int After = Calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Calls.load(), After);
  Releaser.join();
}

TEST(ThreadTimer, AHandlerThatChangesOrFreesItsOwnTimerEndsItsThreadWithoutAWait) {
  // The first tick comes 1 ms after the start, so that a thread that ran before its timer held it
  // would be caught by the thread checkers.
  std::atomic<int> Ticks{0};
  std::promise<void> Restarted, Freed;
  auto* Timer = new TNOXThreadTimer;
  Timer->SetInterval(1);
  // Both calls come from the timer's own thread, which would wait for itself forever if stopping
  // always waited. The function must also outlive the timer, because it still reaches Freed after
  // the delete.
  Timer->SetOnTimer([&](TNOXThreadTimer& Self) {
    if (++Ticks == 1) {
      Self.SetInterval(2);  // stops this thread and starts a new one
      Restarted.set_value();
    } else {
      delete &Self;  // stops this thread, which then frees itself
      Freed.set_value();
    }
  });
  Timer->SetEnabled(true);
  Restarted.get_future().wait();
  Freed.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Ticks.load(), 2);  // nothing ticks after the timer is gone
}

TEST(ObjectStack, PushPopPeekAndFreeingWhatIsLeft) {
  std::vector<int> FreedOrder;
  struct TItem {
    TItem(int AId, std::vector<int>* ALog) : Id(AId), Log(ALog) {}
    ~TItem() { Log->push_back(Id); }
    int Id;
    std::vector<int>* Log;
  };
  {
    TNOXObjectStack<TItem> Stack;
    EXPECT_EQ(Stack.Pop(), nullptr);
    EXPECT_EQ(Stack.Peek(), nullptr);
    std::vector<std::unique_ptr<TItem>> Items;
    for (int i = 1; i <= 3; ++i) Items.push_back(std::make_unique<TItem>(i, &FreedOrder));
    Stack.Push(std::move(Items));
    EXPECT_EQ(Stack.Count(), 3);
    EXPECT_EQ(Stack.Capacity(), 256);
    EXPECT_EQ(Stack.Peek()->Id, 3);
    // Pop hands over ownership, and the returned pointer is a temporary that dies at the end of
    // this statement. Peek above leaves the item in the stack.
    EXPECT_EQ(Stack.Pop()->Id, 3);  // freed here
    Stack.Push(std::make_unique<TItem>(4, &FreedOrder));
    EXPECT_EQ(Stack.Peek()->Id, 4);
  }
  // Item 3 goes when it is popped. Item 4 then lies on top of 2 and 1, and the stack frees what is
  // left from the top down.
  EXPECT_EQ(FreedOrder, (std::vector<int>{3, 4, 2, 1}));
}

TEST(ThreadStack, ClearTerminatesWaitsForAndFreesEveryThread) {
  std::atomic<int> Freed{0};
  TNOXThreadStack Stack;
  EXPECT_EQ(Stack.Pop(), nullptr);
  for (int i = 0; i < 2; ++i) {
    auto Thread = std::make_unique<TIdleThread>(&Freed);
    // The stack owns the thread through a unique_ptr, so a thread that also deleted itself would
    // be freed twice.
    Thread->SetFreeOnTerminate(true);  // the cache takes that back before it stops the thread
    Thread->Start();
    Stack.Push(std::move(Thread));
  }
  EXPECT_EQ(Stack.Count(), 2);
  Stack.Clear();
  EXPECT_EQ(Stack.Count(), 0);
  // Clear returns only after both objects are destroyed, so the counter can be read without
  // polling.
  EXPECT_EQ(Freed, 2);
}
