// The engine component: shared settings and their rules, start and stop, failed starts, loading,
// session components and session numbers.
#include <gtest/gtest.h>

#include "engine_fixtures.h"
#include "noxcomperror.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxtablefile.h"

namespace nox {
namespace {

using testing_support::TFakeSession;

// Drives the engine component through its setters, Open and Close, and compares what it and its
// manager then report. The TNOXEngine components alive in one test stand on one shared instance,
// so a setting or a start made through one shows in the others. Settings are checked and adjusted
// when assigned, copied into the manager on Open, and locked against change until Close. Sessions
// register with the engine by name, are disconnected when it stops and are freed with it.
constexpr char16_t StartedMsg[] = u"Cannot perform this operation when the engine has been started";

// Passes only when Change raises EDatabaseError with the started-engine text. A Change that raises
// nothing is recorded by ADD_FAILURE, which lets the caller's later checks still run; an exception
// of another type escapes and fails the test.
void ExpectRefused(const std::function<void()>& Change) {
  try {
    Change();
    ADD_FAILURE() << "not refused";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), StartedMsg);
  }
}

TEST(EngineSettings, DefaultsComeFromTheEngineSettings) {
  TNOXEngine Engine(nullptr);
  EXPECT_EQ(Engine.Signature(), DefaultEngineSignature);
  EXPECT_EQ(Engine.EncryptionPassword(), DefaultEncryptionPassword);
  EXPECT_EQ(Engine.ServerEncryptionPassword(), DefaultEncryptionPassword);
  EXPECT_FALSE(Engine.ShowUserPasswords());
  EXPECT_EQ(Engine.ServerAuthorizedAddresses(), std::vector<String>{u"*"});
  EXPECT_EQ(Engine.EngineVersion(), u"2.25 Build 5");
  EXPECT_EQ(Engine.TableExtension(), u".NOXTbl");
  EXPECT_EQ(Engine.EngineType(), etClient);
  EXPECT_FALSE(Engine.TempTablesPath().empty());
}

TEST(EngineSettings, ExtensionsAndLowerLimits) {
  TNOXEngine Engine(nullptr);
  // The missing dot is put in front, so "ZEPTbl" is stored as ".ZEPTbl".
  Engine.SetTableExtension(u"ZEPTbl");
  EXPECT_EQ(Engine.TableExtension(), u".ZEPTbl");
  // An empty extension is ignored and the previous one stays.
  Engine.SetTableExtension(u"");
  EXPECT_EQ(Engine.TableExtension(), u".ZEPTbl");
  // A dot already given is not doubled, and the case is kept.
  Engine.SetBackupExtension(u".Bk");
  EXPECT_EQ(Engine.BackupExtension(), u".Bk");

  // Pointers to a setter and its getter let one loop cover several settings: Given goes in, Stored
  // must come back.
  struct Case {
    void (TNOXEngine::*Set)(int32_t);
    int32_t (TNOXEngine::*Get)() const;
    int32_t Given, Stored;
  };
  // A value under the limit is raised to it without an error: a log size of 1000 becomes 262144,
  // while 300000 is already above that and stays.
  const Case Cases[] = {
      {&TNOXEngine::SetMaxLogFileSize, &TNOXEngine::MaxLogFileSize, 1000, 262144},
      {&TNOXEngine::SetMaxLogFileSize, &TNOXEngine::MaxLogFileSize, 300000, 300000},
      {&TNOXEngine::SetServerSessionTimeout, &TNOXEngine::ServerSessionTimeout, 10, 60},
      {&TNOXEngine::SetServerDeadSessionInterval, &TNOXEngine::ServerDeadSessionInterval, 5, 30},
      {&TNOXEngine::SetServerDeadSessionExpiration, &TNOXEngine::ServerDeadSessionExpiration, 9, 10},
      {&TNOXEngine::SetServerThreadCacheSize, &TNOXEngine::ServerThreadCacheSize, 0, 1},
      {&TNOXEngine::SetServerMaxDeadSessions, &TNOXEngine::ServerMaxDeadSessions, -3, 1},
  };
  for (const Case& C : Cases) {
    (Engine.*C.Set)(C.Given);
    EXPECT_EQ((Engine.*C.Get)(), C.Stored) << C.Given;
  }
}

// The index cache budget is checked when set and reaches storage's budget when the engine starts.
TEST(EngineSettings, TheIndexCacheBudgetIsCheckedAndSetInStorageAtStart) {
  // The storage budget is global and outlives the engine. The destructor puts the old value back
  // even when the test ends early, and since this is declared before Engine, it does so after the
  // engine is gone.
  struct TRestore {
    int64_t Budget = IndexCacheBudget();
    ~TRestore() { SetIndexCacheBudget(Budget); }
  } Restore;
  TNOXEngine Engine(nullptr);
  EXPECT_EQ(Engine.IndexCacheBudgetMB(), 128);
  // These are the values just outside both ends of the range. Unlike the settings that are raised
  // to a limit, this one throws and keeps its 128.
  for (const int32_t Bad : {-1, MaxIndexCacheBudgetMB + 1}) {
    EXPECT_THROW(Engine.SetIndexCacheBudgetMB(Bad), EDatabaseError) << Bad;
    EXPECT_EQ(Engine.IndexCacheBudgetMB(), 128);
  }
  Engine.SetIndexCacheBudgetMB(3);
  // Clears storage's budget first, so that the value read after Open can only come from the start.
  SetIndexCacheBudget(0);
  Engine.Open();
  // The setting counts megabytes and storage counts bytes: 3 becomes 3145728.
  EXPECT_EQ(IndexCacheBudget(), 3 * 1048576);
  ExpectRefused([&] { Engine.SetIndexCacheBudgetMB(4); });
  Engine.Close();
}

// On a started engine a setter raises only if the value would really change, and "equal" is
// decided by the same rules that adjust or match that setting.
TEST(EngineSettings, RefusedWhileStartedUnlessEqual) {
  TNOXEngine Engine(nullptr);
  Engine.SetConfigPath(u"/data/config");
  Engine.SetSignature(u"mysig");
  Engine.SetServerJobCategory(u"Nightly");
  Engine.Open();
  ASSERT_TRUE(Engine.Active());
  // Equal values, including the rules' notion of equal, raise nothing.
  Engine.SetConfigPath(u"/data/config");
  Engine.SetTableExtension(u".NOXTbl");
  Engine.SetTableExtension(u"");
  // Trailing spaces do not count in a signature, but case does, which is why "MYSIG" is refused
  // below.
  Engine.SetSignature(u"mysig  ");
  // The job category is compared without regard to case.
  Engine.SetServerJobCategory(u"NIGHTLY");
  // This passes because the test never set the log size, so 1048576 is the value already in force.
  Engine.SetMaxLogFileSize(1048576);
  ExpectRefused([&] { Engine.SetConfigPath(u"/elsewhere"); });
  ExpectRefused([&] { Engine.SetTableExtension(u"Tbl"); });
  ExpectRefused([&] { Engine.SetSignature(u"MYSIG"); });
  ExpectRefused([&] { Engine.SetServerJobCategory(u"Weekly"); });
  ExpectRefused([&] { Engine.SetShowUserPasswords(true); });
  ExpectRefused([&] { Engine.SetEngineType(etServer); });
  ExpectRefused([&] { Engine.SetServerBlockedAddresses({u"10.*"}); });
  EXPECT_EQ(Engine.ConfigPath(), u"/data/config");
  EXPECT_EQ(Engine.Signature(), u"mysig");
  Engine.Close();
  Engine.SetConfigPath(u"/elsewhere");
  EXPECT_EQ(Engine.ConfigPath(), u"/elsewhere");
}

TEST(EngineSettings, EveryEngineComponentSharesOneInstance) {
  // Made on the heap so that it can be freed while Other still holds the shared instance.
  auto* Form = new TNOXEngine(nullptr);
  TNOXEngine Other(nullptr);
  Form->SetConfigPath(u"/shared");
  EXPECT_EQ(Other.ConfigPath(), u"/shared");
  Form->Open();
  EXPECT_TRUE(Other.Active());
  int32_t Stops = 0;
  // Handlers belong to the component they were set on, not to the shared instance. Were this one
  // kept after Form is freed, the stop through Other would raise Stops to 1.
  Form->SetAfterStop([&](TComponent* Sender) {
    ++Stops;
    EXPECT_EQ(Sender, Form);
  });
  delete Form;
  // The instance lives on; the handler of the freed component is gone with it.
  EXPECT_TRUE(Other.Active());
  EXPECT_EQ(Other.ConfigPath(), u"/shared");
  Other.Close();
  EXPECT_EQ(Stops, 0);
}

// Open is what carries the component's settings to the manager; the values are read back from the
// manager's own settings object.
TEST(EngineStart, CopiesTheSettingsIntoTheEngineManager) {
  TNOXEngine Engine(nullptr);
  Engine.SetSignature(u"sig");
  Engine.SetEncryptionPassword(u"secret");
  Engine.SetServerEncryptionPassword(u"server-secret");
  Engine.SetTableExtension(u"Rows");
  Engine.SetCharacterSet(csAnsi);
  Engine.SetLogCategories(5);
  Engine.SetShowUserPasswords(true);
  Engine.Open();
  const TNOXEngineManagerSettings& Settings = Engine.Handle().Settings();
  EXPECT_EQ(Settings.Signature(), u"sig");
  EXPECT_EQ(Settings.EncryptionPassword(), u"secret");
  // A client engine talks to servers with its own encryption password.
  EXPECT_EQ(Settings.CommsEncryptionPassword(), u"secret");
  EXPECT_EQ(Settings.RowExtension(), u".Rows");
  EXPECT_EQ(Settings.CharacterSet(), csAnsi);
  EXPECT_EQ(Settings.LogCategories(), 5);
  EXPECT_TRUE(Settings.ShowPasswords());
  EXPECT_EQ(Settings.TempTablesPath(), Engine.TempTablesPath());
}

TEST(EngineStart, EventsFireInOrderAndStopDisconnectsSessions) {
  std::vector<String> Log;  // outlives the engine, which frees the sessions that write to it
  TNOXEngine Engine(nullptr);
  Engine.SetBeforeStart([&](TComponent*) { Log.push_back(u"before start"); });
  Engine.SetAfterStart([&](TComponent*) { Log.push_back(u"after start"); });
  Engine.SetBeforeStop([&](TComponent*) { Log.push_back(u"before stop"); });
  Engine.SetAfterStop([&](TComponent*) { Log.push_back(u"after stop"); });
  new TFakeSession(u"One", &Log);
  new TFakeSession(u"Two", &Log);
  Engine.Open();
  // Opening a started engine does nothing, so the expected log holds a single pair of start
  // events.
  Engine.Open();
  Engine.Close();
  // Sessions are disconnected between the two stop events, the last one created first.
  const std::vector<String> Expected = {u"before start", u"after start", u"before stop",
                                        u"disconnect Two", u"disconnect One", u"after stop"};
  EXPECT_EQ(Log, Expected);
  // Stopping only disconnects the sessions; they stay registered.
  EXPECT_EQ(Engine.SessionCount(), 2);
}

// When the after-start handler throws, the engine is stopped again, with both stop events, before
// the error reaches the caller of Open.
TEST(EngineStart, FailedAfterStartLeavesTheEngineStopped) {
  TNOXEngine Engine(nullptr);
  std::vector<String> Log;
  // The handler's own component call failed; its engine code reaches the caller.
  Engine.SetAfterStart([](TComponent*) { throw ENOXError(ENOXException(401, u"handler failed")); });
  Engine.SetBeforeStop([&](TComponent*) { Log.push_back(u"before stop"); });
  Engine.SetAfterStop([&](TComponent*) { Log.push_back(u"after stop"); });
  try {
    Engine.Open();
    FAIL();
  } catch (const ENOXError& E) {
    EXPECT_EQ(E.ErrorCode(), 401);
    EXPECT_EQ(E.ErrorMsg(), u"handler failed");
  }
  EXPECT_FALSE(Engine.Active());
  EXPECT_FALSE(Engine.Handle().Opened());
  EXPECT_EQ(Log, (std::vector<String>{u"before stop", u"after stop"}));
  // Settings may change again, and a later start works.
  Engine.SetConfigPath(u"/again");
  // An empty handler removes the throwing one; otherwise the next Open would fail in the same way.
  Engine.SetAfterStart({});
  Engine.Open();
  EXPECT_TRUE(Engine.Active());

  TNOXEngine Plain(nullptr);
  // Plain shares the instance that was started just above. Without this Close, its Open would do
  // nothing and the handler would not run.
  Plain.Close();
  Plain.SetAfterStart([](TComponent*) { throw std::runtime_error("foreign"); });
  // An exception that is not the engine's own keeps its type on the way out, and the engine is
  // stopped all the same.
  EXPECT_THROW(Plain.Open(), std::runtime_error);
  EXPECT_FALSE(Plain.Active());
}

// Between BeginLoading and EndLoading, SetActive only stores the wish; EndLoading then starts or
// stops the engine to match it.
TEST(EngineStart, ActiveWhileLoadingWaitsForLoaded) {
  TNOXEngine Engine(nullptr);
  Engine.BeginLoading();
  Engine.SetActive(true);
  EXPECT_FALSE(Engine.Active());
  Engine.EndLoading();
  EXPECT_TRUE(Engine.Active());
  // A stored False stops a started engine.
  Engine.BeginLoading();
  Engine.SetActive(false);
  Engine.EndLoading();
  EXPECT_FALSE(Engine.Active());
}

// The owner's design state decides where a failed load goes: to the application's exception
// handler at design time, or out of EndLoading otherwise.
TEST(EngineStart, FailedLoadShowsTheErrorAtDesignTimeOnly) {
  TComponent Form(nullptr);
  Form.SetDesigning(true);
  auto* Engine = new TNOXEngine(&Form);
  Engine->SetAfterStart([](TComponent*) { throw ENOXException(100, u"no"); });
  int32_t Shown = 0;
  SetApplicationExceptionHandler([&](TComponent* Sender, const std::exception_ptr&) {
    ++Shown;
    EXPECT_EQ(Sender, Engine);
  });
  Engine->BeginLoading();
  Engine->SetActive(true);
  EXPECT_NO_THROW(Engine->EndLoading());
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(Engine->Active());
  // The handler holds references to locals of this test, so it must be removed before they go.
  SetApplicationExceptionHandler({});

  Form.SetDesigning(false);
  Engine->BeginLoading();
  Engine->SetActive(true);
  // The handler throws ENOXException, but the caller of EndLoading receives it as ENOXError.
  EXPECT_THROW(Engine->EndLoading(), ENOXError);
}

TEST(EngineStart, ADesignedSecondEngineRestoresTheDefaults) {
  TNOXEngine Running(nullptr);
  Running.SetConfigPath(u"/custom");
  Running.Open();
  TComponent Form(nullptr);
  Form.SetDesigning(true);
  // Creating a component under a designing owner while the engine runs resets the shared instance,
  // so Running finds itself stopped and its path gone.
  TNOXEngine Designed(&Form);
  Form.RemoveComponent(&Designed);
  EXPECT_FALSE(Running.Active());
  EXPECT_EQ(Running.ConfigPath(), u"");
}

TEST(EngineStart, ServerQueriesNeedAStartedEngine) {
  TNOXEngine Engine(nullptr);
  try {
    Engine.GetServerUpTime();
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Cannot perform this operation when the engine has not been started");
  }
  Engine.Open();
  // A started client engine has no server to ask, so these calls answer with -1, 0 or false and do
  // not raise.
  EXPECT_EQ(Engine.GetServerUpTime(), -1);
  EXPECT_EQ(Engine.GetServerUTCDateTime(), 0);
  EXPECT_EQ(Engine.GetServerSessionCount(), 0);
  EXPECT_FALSE(Engine.DisconnectServerSession(1));
}

TEST(EngineSessions, FindByNameDefaultAndErrors) {
  TNOXEngine Engine(nullptr);
  auto* Default = new TFakeSession(u"Default");
  auto* Other = new TFakeSession(u"Reports");
  EXPECT_TRUE(Default->Default());
  EXPECT_FALSE(Other->Default());
  // An empty name stands for the default session.
  EXPECT_EQ(Engine.FindSession(u""), Default);
  EXPECT_EQ(Engine.FindSession(u"default"), Default);
  // Names match without regard to case or trailing spaces.
  EXPECT_EQ(Engine.FindSession(u"REPORTS  "), Other);
  // FindSession answers null for an unknown name, where GetSessionByName raises.
  EXPECT_EQ(Engine.FindSession(u"None"), nullptr);
  try {
    Engine.GetSessionByName(u"None");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Session name 'None' is not valid");
  }
  // The old entry shows that GetSessionNames replaces the list's contents and does not append to
  // them.
  std::vector<String> Names{u"stale"};
  Engine.GetSessionNames(Names);
  EXPECT_EQ(Names, (std::vector<String>{u"Default", u"Reports"}));
  // A freed session takes itself off the engine's list.
  delete Other;
  EXPECT_EQ(Engine.SessionCount(), 1);
  EXPECT_EQ(Engine.GetSession(0), Default);
}

TEST(EngineSessions, OpenSessionMakesConnectsAndTheEngineFreesTheRest) {
  std::vector<String> Log;
  {
    TNOXEngine Engine(nullptr);
    // OpenSession calls the factory only when no session has the name, then names and connects
    // what it returns.
    TNOXEngine::SetSessionFactory([&] { return new TFakeSession(u"", &Log); });
    auto* Existing = new TFakeSession(u"Main", &Log);
    EXPECT_EQ(Engine.OpenSession(u"main"), Existing);
    auto* Made = static_cast<TFakeSession*>(Engine.OpenSession(u"Extra"));
    EXPECT_EQ(Made->SessionName(), u"Extra");
    EXPECT_TRUE(Made->Connected);
    // The factory is static and refers to Log, so it is cleared before either goes away.
    TNOXEngine::SetSessionFactory({});
    // Drops what was logged so far, leaving only the entries made when the engine is destroyed at
    // the end of this block.
    Log.clear();
  }
  EXPECT_EQ(Log, (std::vector<String>{u"free Extra", u"free Main"}));
}

TEST(EngineSessions, NumbersLowestFreeFirstAndReused) {
  TNOXEngine Engine(nullptr);
  EXPECT_EQ(Engine.AllocSessionNumber(), 0);
  EXPECT_EQ(Engine.AllocSessionNumber(), 1);
  EXPECT_EQ(Engine.AllocSessionNumber(), 2);
  // With 0, 1 and 2 taken, giving back 1 makes it the next number handed out, and then 3 follows.
  // Giving back -1 has no effect.
  Engine.FreeSessionNumber(1);
  Engine.FreeSessionNumber(-1);
  EXPECT_EQ(Engine.AllocSessionNumber(), 1);
  EXPECT_EQ(Engine.AllocSessionNumber(), 3);
}

}  // namespace
}  // namespace nox
