// The engine manager: open and close, timestamps, file managers and the session registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "fakesession.h"
#include "noxdatetime.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxmemfilemgr.h"
#include "noxstring.h"

using namespace nox;
using namespace nox::test;

namespace {

class TSession : public TFakeSession<TNOXEngineSessionManager> {
public:
  TSession(TNOXEngineManager* Engine, bool AcquireLock, int* Freed = nullptr)
      : TFakeSession<TNOXEngineSessionManager>(Engine, AcquireLock), FFreed(Freed) {}
  ~TSession() override {
    if (FFreed != nullptr) ++*FFreed;
  }

private:
  int* FFreed;
};

// A user session whose construction, once the engine has registered it, waits until Release is set
// (read without ordering, so that nothing the thread did is published by it): another thread meets
// it in the registry half built, as a server's sweep meets a connection's new session.
class TSlowUserSession : public TSession {
public:
  TSlowUserSession(TNOXEngineManager* Engine, const std::atomic<bool>& Release) : TSession(Engine, true) {
    while (!Release.load(std::memory_order_relaxed)) std::this_thread::yield();
    MarkUserSession();
  }
};

// An engine whose opening can be made to fail.
class TTestEngine : public TNOXEngineManager {
public:
  bool FailOpen = false;
  int Closes = 0;

protected:
  void DoOpen() override {
    if (FailOpen) throw Exception(u"cannot open");
  }
  void DoClose() override {
    ++Closes;
    TNOXEngineManager::DoClose();
  }
};

}  // namespace

TEST(EngineManager, VersionsAndOpenClose) {
  TTestEngine Engine;
  EXPECT_EQ(Engine.Version(), 22500);
  EXPECT_EQ(Engine.BuildNumber(), 5);
  EXPECT_EQ(Engine.CatalogVersion(), 20500);
  EXPECT_FALSE(Engine.Opened());
  Engine.Close();
  EXPECT_EQ(Engine.Closes, 0);
  Engine.Open();
  Engine.Open();
  EXPECT_TRUE(Engine.Opened());
  Engine.Close();
  EXPECT_FALSE(Engine.Opened());
  EXPECT_EQ(Engine.Closes, 1);

  Engine.FailOpen = true;
  EXPECT_THROW(Engine.Open(), Exception);
  EXPECT_FALSE(Engine.Opened());
  EXPECT_EQ(Engine.Closes, 2);  // a failed opening is closed again
}

TEST(EngineManager, TimeStampsStrictlyIncreaseAcrossThreads) {
  TNOXEngineManager Engine;
  constexpr int Threads = 4, PerThread = 2000;
  std::vector<std::vector<int64_t>> Taken(Threads);
  std::vector<std::thread> Workers;
  for (int t = 0; t < Threads; ++t)
    Workers.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) Taken[t].push_back(Engine.GetNextTimeStamp());
    });
  for (auto& Worker : Workers) Worker.join();
  std::set<int64_t> All;
  for (const auto& Mine : Taken) {
    EXPECT_TRUE(std::is_sorted(Mine.begin(), Mine.end()));
    All.insert(Mine.begin(), Mine.end());
  }
  EXPECT_EQ(All.size(), size_t{Threads * PerThread});  // no value handed out twice

  const int64_t Last = Engine.GetNextTimeStamp();
  Engine.SetTimeStamp(Last + 1000000);
  EXPECT_EQ(Engine.GetNextTimeStamp(), Last + 1000001);
  Engine.SetTimeStamp(Last);  // never lowered
  EXPECT_EQ(Engine.GetNextTimeStamp(), Last + 1000002);
}

TEST(EngineManager, ATimeStampFloorPastTheCalendarIsIgnored) {
  // Such a floor can only come from damaged input; counting on from it would overflow.
  TNOXEngineManager Engine;
  const int64_t LastOfCalendar = DayNumberToTimeStamp(MaxDayNumber) + MSecsPerDay - 1;
  const int64_t Before = Engine.GetNextTimeStamp();
  Engine.SetTimeStamp(std::numeric_limits<int64_t>::max());
  Engine.SetTimeStamp(LastOfCalendar + 1);
  const int64_t After = Engine.GetNextTimeStamp();
  EXPECT_GT(After, Before);
  EXPECT_LT(After, LastOfCalendar);
  Engine.SetTimeStamp(LastOfCalendar - 1);  // a floor within the calendar is taken
  EXPECT_EQ(Engine.GetNextTimeStamp(), LastOfCalendar);
}

TEST(EngineManager, FileManagersByUse) {
  TNOXEngineManager Engine;
  TNOXFileManager& Memory = Engine.GetConfigFileManager(true, false);
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"configuration", false), &Memory);
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"__CURSOR__CACHE", true), &Memory);
  TNOXFileManager& MemoryDatabases = Engine.GetFileManagerForDatabase(true, u"Sales", false);
  EXPECT_NE(&MemoryDatabases, &Memory);
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"Sales", false), &Engine.GetConfigFileManager(false, false));
  EXPECT_EQ(&Engine.GetFileManagerForDatabase(false, u"Sales", true), &Engine.GetConfigFileManager(false, true));
  EXPECT_NE(&Engine.GetFileManagerForStore(true), &Engine.GetFileManagerForStore(false));
}

TEST(EngineManager, SessionRegistryStopsAtItsCapacity) {
  TNOXEngineManager Engine;
  std::vector<std::unique_ptr<TSession>> Sessions;
  for (int i = 0; i < MaxEngineSessions; ++i) Sessions.push_back(std::make_unique<TSession>(&Engine, false));
  EXPECT_EQ(Sessions.front()->Handle(), 1);
  EXPECT_EQ(Sessions.back()->Handle(), 4098);
  try {
    TSession OneTooMany(&Engine, false);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Handle objects container capacity (4098) exceeded");
  }
  Sessions[9].reset();  // a freed handle is used again at once
  Sessions[9] = std::make_unique<TSession>(&Engine, false);
  EXPECT_EQ(Sessions[9]->Handle(), 10);
}

TEST(EngineManager, CloseFreesTheRegisteredSessions) {
  TNOXEngineManager Engine;
  Engine.Open();
  int Freed = 0;
  auto* A = new TSession(&Engine, false, &Freed);
  new TSession(&Engine, true, &Freed);
  EXPECT_TRUE(Engine.SessionManagerExists(A->Handle()));
  Engine.Close();
  EXPECT_EQ(Freed, 2);
  EXPECT_FALSE(Engine.SessionManagerExists(1));
}

TEST(EngineManager, DestroyingAnUnclosedEngineFreesItsSessionsFirst) {
  int Freed = 0;
  {
    TNOXEngineManager Engine;  // never opened, so its destructor's Close does nothing
    new TSession(&Engine, false, &Freed);
  }
  EXPECT_EQ(Freed, 1);  // the session unregistered itself from a still whole engine
}

TEST(EngineManager, ASessionWhoseLockIsTakenIsNotLeftRegistered) {
  TNOXEngineManager Engine;
  std::make_unique<TSession>(&Engine, true).reset();  // freed holding its lock: handle 1 stays locked
  EXPECT_THROW(TSession(&Engine, true), Exception);
  EXPECT_FALSE(Engine.SessionManagerExists(1));
  TSession Next(&Engine, false);
  EXPECT_EQ(Next.Handle(), 1);
}

TEST(EngineManager, SessionLocks) {
  TNOXEngineManager Engine;
  auto Locked = std::make_unique<TSession>(&Engine, true);
  EXPECT_FALSE(Locked->TryLock(1, 0));
  try {
    Locked->Lock(2, 0);
    FAIL();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), 506);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot lock the session manager (ID: 1)");
  }
  Locked->Unlock();
  EXPECT_TRUE(Locked->TryLock(1, 0));

  // Freed while locked with ReleaseLockOnFree, its handle comes back unlocked.
  Locked->SetReleaseLockOnFree(true);
  Locked.reset();
  TSession Next(&Engine, false);
  EXPECT_EQ(Next.Handle(), 1);
  EXPECT_TRUE(Next.TryLock(1, 0));
}

TEST(EngineManager, FindSessionManager) {
  TNOXEngineManager Engine;
  TSession S(&Engine, false);
  S.Open(u"proc", u"name", u"");
  TNOXEngineSessionManager* Found = &S;

  EXPECT_FALSE(Engine.FindSessionManager(99, Found, false, 0, 0, false));
  EXPECT_EQ(Found, nullptr);
  EXPECT_FALSE(Engine.FindSessionManager(99, Found, true, 0, 0, false));  // no waiting

  EXPECT_TRUE(Engine.FindSessionManager(S.Handle(), Found, false, 0, 0, false));
  EXPECT_EQ(Found, &S);
  EXPECT_TRUE(S.TryLock(1, 0));  // finding without AcquireLock does not lock
  S.Unlock();

  // A session that is not the expected one is left alone, unlocked.
  const TNOXSessionIdentity Mismatches[] = {{u"{other}", u"", u"", 0},
                                            {u"", u"PROC", u"name", 5},
                                            {u"", u"proc", u"other", 0}};
  for (const auto& Identity : Mismatches) {
    EXPECT_FALSE(Engine.FindSessionManager(S.Handle(), Found, true, 0, 0, false, Identity));
    EXPECT_TRUE(S.TryLock(1, 0));
    S.Unlock();
  }
  const TNOXSessionIdentity Matches[] = {{S.UniqueID(), u"x", u"x", 9}, {u"", u"PROC", u"NAME", 0}, {}};
  for (const auto& Identity : Matches) {
    EXPECT_TRUE(Engine.FindSessionManager(S.Handle(), Found, true, 0, 0, false, Identity));
    EXPECT_FALSE(S.TryLock(1, 0));  // now held by the finder
    S.Unlock();
  }

  // While another holder keeps the lock, the finder asks it (a user session: it has progress to
  // cancel) to cancel and gives up after WaitCount.
  S.MarkUserSession();
  S.Lock(1, 0);
  try {
    Engine.FindSessionManager(S.Handle(), Found, true, 3, 1, true);
    FAIL();
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), 506);
  }
  EXPECT_EQ(S.Cancels, 3);
  S.Unlock();
}

// Under the thread sanitizer: finding or walking past a session still being built reads nothing its
// constructor is writing (a cast through its virtual base would read the vtable pointers).
TEST(EngineManager, LookupsPassASessionStillBeingBuilt) {
  TNOXEngineManager Engine;
  std::atomic<bool> Release{false};
  int Cancels = -1;
  std::thread Builder([&] {
    TSlowUserSession Session(&Engine, Release);
    Cancels = Session.Cancels;
    Session.Unlock();
  });
  TNOXEngineSessionManager* Found = nullptr;
  while (!Engine.FindSessionManager(1, Found, false, 0, 0, false)) std::this_thread::yield();
  EXPECT_NE(Found, nullptr);
  // Its builder holds its lock: one try, then the lock error. Asked to cancel the holder's
  // progress, the finder makes no virtual call on the half-built session.
  EXPECT_THROW(Engine.FindSessionManager(1, Found, true, 1, 0, false), ENOXException);
  EXPECT_THROW(Engine.FindSessionManager(1, Found, true, 1, 0, true), ENOXException);
  int32_t Handle = 0;
  Engine.BeginSessionManagerLoop();
  EXPECT_FALSE(Engine.NextSessionManager(Handle, Found, 0, false, 1, 0)) << "no user session yet";
  Engine.EndSessionManagerLoop();
  Release.store(true, std::memory_order_relaxed);
  Builder.join();
  EXPECT_EQ(Cancels, 0) << "no cancel reached the session while it was being built";
}

TEST(EngineManager, NextSessionManagerWalksUserSessions) {
  TNOXEngineManager Engine;
  TSession System(&Engine, false);
  TSession Own(&Engine, false);
  TSession Other(&Engine, false);
  Own.MarkUserSession();
  Other.MarkUserSession();
  Own.Lock(1, 0);  // the caller's own session, already locked by the caller

  std::vector<TNOXEngineSessionManager*> Walked;
  int32_t Handle = 0;
  TNOXEngineSessionManager* Session = nullptr;
  Engine.BeginSessionManagerLoop();
  while (Engine.NextSessionManager(Handle, Session, Own.Handle(), true, 5, 0)) Walked.push_back(Session);
  Engine.EndSessionManagerLoop();
  EXPECT_EQ(Walked, (std::vector<TNOXEngineSessionManager*>{&Own, &Other}));
  EXPECT_FALSE(Other.TryLock(1, 0));  // locked by the walk
  Other.Unlock();
  Own.Unlock();

  Handle = 0;
  Engine.BeginSessionManagerLoop();
  EXPECT_FALSE(Engine.NextSessionManager(Handle, Session, 0, false, 0, 0));  // WaitCount 0
  Engine.EndSessionManagerLoop();
}

// A walk that cannot have a busy session's lock in time fails with the lock error naming that
// session: it never ends quietly there, which would leave it and every later session out of a
// listing built from the walk.
TEST(EngineManager, NextSessionManagerRaisesTheLockErrorAtABusySession) {
  TNOXEngineManager Engine;
  TSession First(&Engine, false);
  TSession Busy(&Engine, true);  // held by its worker all through the walk
  TSession Last(&Engine, false);
  for (TSession* Session : {&First, &Busy, &Last}) Session->MarkUserSession();

  const auto Walk = [&](std::vector<TNOXEngineSessionManager*>& Walked) {
    int32_t Handle = 0;
    TNOXEngineSessionManager* Session = nullptr;
    Engine.BeginSessionManagerLoop();
    try {
      while (Engine.NextSessionManager(Handle, Session, 0, true, 3, 0)) {
        Walked.push_back(Session);
        Session->Unlock();
      }
    } catch (...) {
      Engine.EndSessionManagerLoop();
      throw;
    }
    Engine.EndSessionManagerLoop();
  };
  std::vector<TNOXEngineSessionManager*> Walked;
  try {
    Walk(Walked);
    ADD_FAILURE() << "the walk ended at the busy session without an error";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), 506);
    EXPECT_EQ(E.ErrorMsg(), u"Cannot lock the session manager (ID: " + IntegerToStr(Busy.Handle()) + u")");
  }
  EXPECT_EQ(Walked, (std::vector<TNOXEngineSessionManager*>{&First}));

  Busy.Unlock();
  Walked.clear();
  Walk(Walked);
  EXPECT_EQ(Walked, (std::vector<TNOXEngineSessionManager*>{&First, &Busy, &Last}));
}
