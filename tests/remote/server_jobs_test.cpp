// The database server's jobs (which run, as whom, how Stop ends them or fails when one does not
// end, ENABLE and DISABLE JOB through the server), request tracing, and the pending-login count of
// connections that fail before their thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "config_fixtures.h"
#include "noxcursor.h"
#include "noxdblockmgr.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "noxlocalconfigmgr.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxserver.h"
#include "noxserver_thread.h"
#include "noxsocket.h"
#include "noxstring.h"
#include "noxvirtualtable.h"
#include "remote_fixtures.h"

namespace nox::test {
namespace {

constexpr char16_t AdminName[] = u"Administrator";
// The schedule clause of a job that is due now (and at every server start).
constexpr char16_t DueWindow[] = u" FROM DATE '2000-01-01' TO DATE '2099-12-31' ";
constexpr char16_t AllDay[] = u" BETWEEN TIME '00:00' AND TIME '23:59' ";

String JobSQL(const String& Name, const String& Schedule, const String& Category, const String& Body) {
  return u"CREATE JOB " + Name + u" RUN AS \"Administrator\"" + DueWindow + Schedule + AllDay +
         (Category.empty() ? String() : u"CATEGORY '" + Category + u"' ") + Body;
}

// A local session logged in on Engine (the server's own engine, or one of its own).
class TAdminSession {
public:
  TAdminSession(TNOXEngineManager& Engine, const String& User, const String& Password,
                const String& DatabaseName = u"Configuration")
      : FSession(std::make_unique<TNOXLocalSessionManager>(&Engine, false, true)) {
    FSession->Open(u"host:1", u"Admin", u"Test session");
    FSession->Login(User, Password);
    FDatabase = FSession->OpenDatabase(DatabaseName, ltShared);
  }
  ~TAdminSession() {
    RunIgnoring([&] { FSession->CloseDatabase(FDatabase); });
    RunIgnoring([&] { FSession->Close(); });
  }
  // Runs SQL; the error code it raises (0 when none).
  int32_t Run(const String& SQL) {
    try {
      TNOXStatementManager* Statement = FDatabase->PrepareStatement(SQL);
      std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
      return 0;
    } catch (const ENOXException& E) {
      LastError = E.ErrorMsg();
      return E.ErrorCode();
    }
  }
  TNOXDatabaseManager& Database() { return *FDatabase; }
  TNOXLocalSessionManager& Session() { return *FSession; }
  String LastError;

private:
  template <class F>
  static void RunIgnoring(F&& Step) {
    try {
      Step();
    } catch (...) {
    }
  }
  std::unique_ptr<TNOXLocalSessionManager> FSession;
  TNOXDatabaseManager* FDatabase = nullptr;
};

class TNOXServerJobsTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartExecutionLayer();
    Server.Settings().SetConfigPath(Folder.File(""));
    Server.Port = 0;
    Server.AuthorizedAddresses = {u"*"};
    Server.JobStopWait = 20;
    Server.Callbacks.SessionEvent = [this](TNOXServerSessionEventKind Kind, TNOXServerSessionManager& Session) {
      if (Kind == skLoggedIn && Session.Name() == BlockedJob) {
        std::unique_lock<std::mutex> Guard(EventSection);
        Blocked = true;
        Released.wait(Guard, [&] { return Release; });
      }
      std::lock_guard<std::mutex> Guard(EventSection);
      if (Kind == skLoggedIn) LoggedIn.push_back(Session.Name() + u":" + Session.CurrentUserName());
      if (Kind == skClosed) Closed.insert(Session.Name());
    };
  }
  void TearDown() override {
    ReleaseBlockedJob();
    try {
      Server.Close();
    } catch (...) {
    }
  }

  // Creates the jobs with a session of another engine on the same configuration.
  void CreateJobs(const std::vector<String>& Statements) {
    TNOXEngineManager Other;
    Other.Settings().SetConfigPath(Folder.File(""));
    TAdminSession Admin(Other, AdminName, Other.Settings().AdministratorPassword());
    for (const String& SQL : Statements) ASSERT_EQ(Admin.Run(SQL), 0) << ToUtf8(Admin.LastError);
  }
  bool JobClosed(const String& Name) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> Guard(EventSection);
      return Closed.count(Name) > 0;
    });
  }
  bool JobLoggedIn(const String& Name) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> Guard(EventSection);
      return std::any_of(LoggedIn.begin(), LoggedIn.end(), [&](const String& Entry) {
        return Entry.rfind(Name + u":", 0) == 0;
      });
    });
  }
  void ReleaseBlockedJob() {
    std::lock_guard<std::mutex> Guard(EventSection);
    Release = true;
    Released.notify_all();
  }

  TTempFolder Folder;
  TNOXServerEngineManager Server;
  std::mutex EventSection;
  std::condition_variable Released;
  std::vector<String> LoggedIn;
  std::set<String> Closed;
  String BlockedJob;
  bool Blocked = false;
  bool Release = false;
};

TEST_F(TNOXServerJobsTest, RunJobsAndTheRunCategoryChooseTheJobsThatRunAsTheirUser) {
  CreateJobs({JobSQL(u"Nightly", u"AT SERVER START", u"nightly", u"BEGIN END"),
              JobSQL(u"Daily", u"AT SERVER START", u"daily", u"BEGIN END"),
              JobSQL(u"Any", u"AT SERVER START", u"", u"BEGIN END"),
              JobSQL(u"Later", u"ONCE", u"", u"BEGIN END")});
  struct TCase {
    bool RunJobs;
    String Category;
    std::set<String> Ran;
  };
  const TCase Cases[] = {
      {false, u"", {}},
      {true, u"NIGHTLY  ", {u"Nightly"}},
      {true, u"", {u"Any", u"Daily", u"Nightly"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Category) + (Case.RunJobs ? " runs jobs" : " runs none"));
    {
      std::lock_guard<std::mutex> Guard(EventSection);
      LoggedIn.clear();
      Closed.clear();
    }
    Server.RunJobs = Case.RunJobs;
    Server.JobRunCategory = Case.Category;
    Server.Open();
    // The jobs that start end before the stop: a stop would end one still waiting for the
    // configuration's lock at its login (the jobs start together). Stop then waits for any other
    // job that started, so what ran has reported. (The ONCE job waits for the job timer, a
    // minute away.)
    for (const String& Name : Case.Ran) EXPECT_TRUE(JobClosed(Name)) << ToUtf8(Name);
    Server.Close();
    std::lock_guard<std::mutex> Guard(EventSection);
    EXPECT_EQ(Closed, Case.Ran);
    std::vector<String> Expected;
    for (const String& Name : Case.Ran) Expected.push_back(Name + u":" + AdminName);
    std::sort(LoggedIn.begin(), LoggedIn.end());
    EXPECT_EQ(LoggedIn, Expected);
  }
}

TEST_F(TNOXServerJobsTest, AJobHasTheRightsOfItsRunUserOnly) {
  CreateJobs({u"CREATE USER clerk PASSWORD 'Clerk-Secret1'",
              u"CREATE JOB ByClerk RUN AS clerk" + String(DueWindow) + u"AT SERVER START" + AllDay +
                  u"BEGIN EXECUTE IMMEDIATE 'CREATE USER madebyclerk PASSWORD ''Made-Secret1'''; END",
              JobSQL(u"ByAdmin", u"AT SERVER START", u"", u"BEGIN EXECUTE IMMEDIATE 'CREATE USER madebyadmin PASSWORD ''Made-Secret1'''; END")});
  Server.Open();
  // (A stop now would cancel them.)
  ASSERT_TRUE(JobClosed(u"ByClerk"));
  ASSERT_TRUE(JobClosed(u"ByAdmin"));
  Server.Close();
  {
    std::lock_guard<std::mutex> Guard(EventSection);
    std::sort(LoggedIn.begin(), LoggedIn.end());
    EXPECT_EQ(LoggedIn, (std::vector<String>{u"ByAdmin:Administrator", u"ByClerk:clerk"}));
  }
  TNOXEngineManager Other;
  Other.Settings().SetConfigPath(Folder.File(""));
  TAdminSession Admin(Other, AdminName, Other.Settings().AdministratorPassword());
  EXPECT_EQ(Admin.Run(u"DROP USER madebyadmin"), 0) << ToUtf8(Admin.LastError);
  // The clerk's job was refused (and logged): the job session's System user lent it nothing.
  EXPECT_EQ(Admin.Run(u"DROP USER madebyclerk"), ErrDoesNotExist) << ToUtf8(Admin.LastError);
}

TEST_F(TNOXServerJobsTest, StopCancelsALoopingJob) {
  // A job that runs once, started by the job timer.
  CreateJobs({JobSQL(u"Loop", u"ONCE", u"",
                     u"BEGIN DECLARE i INTEGER DEFAULT 0; WHILE TRUE DO SET i = i + 1; END WHILE; END")});
  Server.JobInterval = 20;
  Server.Open();
  ASSERT_TRUE(JobLoggedIn(u"Loop"));
  // The loop ends at its next step: the stop does not wait out its bound, nor fail.
  EXPECT_NO_THROW(Server.Close());
  EXPECT_TRUE(JobClosed(u"Loop"));
  EXPECT_EQ(Server.UpTime(), -1);
  // The stopped run is not recorded as the job's one run: the next start runs it again.
  {
    std::lock_guard<std::mutex> Guard(EventSection);
    LoggedIn.clear();
  }
  Server.Open();
  EXPECT_TRUE(JobLoggedIn(u"Loop"));
  EXPECT_NO_THROW(Server.Close());
}

// A job waiting for a table's read lock that another session's write lock holds off ends when the
// server stops: the stop does not wait out its bound, and the stopped run is not the job's one run.
TEST_F(TNOXServerJobsTest, StopEndsAJobWaitingForALockAnotherSessionHolds) {
  TNOXEngineManager Other;
  Other.Settings().SetConfigPath(Folder.File(""));
  const String Password = Other.Settings().AdministratorPassword();
  {
    TAdminSession Admin(Other, AdminName, Password);
    ASSERT_EQ(Admin.Run(u"CREATE DATABASE d PATH '" + Folder.File("d") + u"'"), 0) << ToUtf8(Admin.LastError);
  }
  TAdminSession Holder(Other, AdminName, Password, u"d");
  ASSERT_EQ(Holder.Run(u"CREATE TABLE t (i INTEGER)"), 0) << ToUtf8(Holder.LastError);
  CreateJobs({JobSQL(u"Reader", u"ONCE", u"",
                     u"BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT COUNT(*) FROM d.t'; "
                     u"OPEN c; FETCH FROM c INTO n; CLOSE c; END")});
  auto& Database = dynamic_cast<TNOXLocalDatabaseManager&>(Holder.Database());
  TNOXCursor* Table = Database.OpenTable(u"", u"t", false, false);
  TNOXVirtualTableManager& Held = *dynamic_cast<TNOXLocalCursor&>(*Table).TableManager();
  ASSERT_TRUE(Held.LockObject(ltTransaction));
  ASSERT_TRUE(Held.LockObject(ltWrite));
  // The job's session takes a slot of the database's lock file when its query opens the database,
  // and then waits for the table's read lock.
  TNOXFileStream& LockFile = *Database.LockManager().FileStream();
  const int32_t OwnSlot = Database.LockManager().GetSessionLockSlot();
  // Every slot byte but this session's own (byte OwnSlot - 1).
  const auto OthersFree = [&] {
    return (OwnSlot == 1 || LockFile.LockFree(0, OwnSlot - 1)) && (OwnSlot == 4096 || LockFile.LockFree(OwnSlot, 4096 - OwnSlot));
  };
  ASSERT_TRUE(OthersFree());
  Server.JobInterval = 20;
  Server.Open();
  ASSERT_TRUE(WaitUntil([&] { return !OthersFree(); }));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_TRUE(JobClosed(u"Reader"));
  Held.UnlockObject(ltWrite);
  Held.UnlockObject(ltTransaction);
  Database.Cursors().RemoveObject(Table, true);
  delete Table;
  {
    std::lock_guard<std::mutex> Guard(EventSection);
    LoggedIn.clear();
    Closed.clear();
  }
  Server.Open();
  EXPECT_TRUE(JobLoggedIn(u"Reader"));
  EXPECT_TRUE(JobClosed(u"Reader"));
  EXPECT_NO_THROW(Server.Close());
}

// A job waiting for a configuration object's lock that another session holds (the configuration's
// update lock, which CREATE USER takes) ends when the server stops, as one waiting for a table's
// lock does: the stop does not wait out its bound, the user is not made, and the stopped run is
// not the job's one run.
TEST_F(TNOXServerJobsTest, StopEndsAJobWaitingForAConfigurationLockAnotherSessionHolds) {
  CreateJobs({JobSQL(u"Maker", u"ONCE", u"",
                     u"BEGIN EXECUTE IMMEDIATE 'CREATE USER madebyjob PASSWORD ''Made-Secret1'''; END")});
  TNOXEngineManager Other;
  Other.Settings().SetConfigPath(Folder.File(""));
  TAdminSession Holder(Other, AdminName, Other.Settings().AdministratorPassword());
  TNOXConfigManager& HeldConfig = Holder.Session().ConfigManager();
  HeldConfig.BeginUpdate();
  // The job logs its run right before its body, whose CREATE USER then waits for the lock.
  const auto RunLogged = [&] {
    TNOXLogManager& Log = Holder.Session().LogManager();
    TNOXLogEvent Event(&Log);
    bool Found = false;
    Log.BeginRead();
    for (bool More = Log.First(Event); More && !Found; More = Log.Next(Event))
      Found = Event.Description.find(u"Job: Maker ") != String::npos;
    Log.EndRead();
    return Found;
  };
  Server.JobInterval = 20;
  Server.Open();
  ASSERT_TRUE(WaitUntil(RunLogged));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_TRUE(JobClosed(u"Maker"));
  HeldConfig.CancelUpdate();
  EXPECT_EQ(Holder.Run(u"DROP USER madebyjob"), ErrDoesNotExist) << ToUtf8(Holder.LastError);
  {
    std::lock_guard<std::mutex> Guard(EventSection);
    LoggedIn.clear();
    Closed.clear();
  }
  Server.Open();
  EXPECT_TRUE(JobClosed(u"Maker"));
  EXPECT_NO_THROW(Server.Close());
  EXPECT_EQ(Holder.Run(u"DROP USER madebyjob"), 0) << ToUtf8(Holder.LastError);
}

TEST_F(TNOXServerJobsTest, AStopWhoseJobDoesNotEndFailsWithTheListenerClosedAndALaterStartWorks) {
  CreateJobs({JobSQL(u"Stuck", u"AT SERVER START", u"", u"BEGIN END")});
  BlockedJob = u"Stuck";
  Server.JobStopWait = 1;
  Server.Open();
  const int32_t Port = Server.ListeningPort();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Guard(EventSection);
    return Blocked;
  }));
  const String Failure = ErrorOf(ErrServer, [&] { Server.Close(); });
  EXPECT_NE(Failure.find(u"The Noxbase server cannot be stopped (Jobs still running after 1 seconds: Stuck)"),
            String::npos)
      << ToUtf8(Failure);
  EXPECT_EQ(Server.UpTime(), -1);
  TNOXClientSocketWrapper Client;
  EXPECT_FALSE(SocketFailure([&] { Client.Open(u"", Loopback, u"", Port, PatientWait, true); }).empty());
  // While the job of the last run runs on, the server does not start again, and the refused start
  // returns at once: it does not wait out the stop's bound for that job.
  Server.JobStopWait = 600;
  auto Start = std::async(std::launch::async, [&] { return ErrorOf(ErrServer, [&] { Server.Open(); }); });
  const bool Refused = WaitUntil([&] { return Start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  ReleaseBlockedJob();
  ASSERT_TRUE(Refused) << "the refused start waited for the job of the last run";
  const String StartFailure = Start.get();
  EXPECT_NE(StartFailure.find(u"Jobs of the last run are still running: Stuck"), String::npos)
      << ToUtf8(StartFailure);
  ASSERT_TRUE(JobClosed(u"Stuck"));
  BlockedJob.clear();
  Server.Open();
  EXPECT_GT(Server.UpTime(), -1);
}

TEST_F(TNOXServerJobsTest, EnableAndDisableJobWorkInTheServersJobSessionAfterTheCallersRights) {
  CreateJobs({JobSQL(u"J", u"AT SERVER START", u"", u"BEGIN END"),
              u"CREATE USER clerk PASSWORD 'Clerk-Secret1'"});
  Server.JobInterval = 20;
  Server.Open();
  {
    TAdminSession Admin(Server, AdminName, Server.Settings().AdministratorPassword());
    EXPECT_TRUE(Server.JobEnabled(u"J"));
    EXPECT_EQ(Admin.Run(u"DISABLE JOB J"), 0) << ToUtf8(Admin.LastError);
    EXPECT_FALSE(Server.JobEnabled(u"J"));
    EXPECT_EQ(Admin.Run(u"ENABLE JOBS"), 0) << ToUtf8(Admin.LastError);
    EXPECT_TRUE(Server.JobEnabled(u"J"));
    // A job made while the server runs is started by the job timer.
    EXPECT_EQ(Admin.Run(JobSQL(u"Fresh", u"ONCE", u"", u"BEGIN END")), 0) << ToUtf8(Admin.LastError);
    EXPECT_TRUE(JobClosed(u"Fresh"));
  }
  {
    TAdminSession Clerk(Server, u"clerk", u"Clerk-Secret1");
    EXPECT_EQ(Clerk.Run(u"DISABLE JOB J"), ErrAdminRequired);
    EXPECT_EQ(Clerk.Run(u"DISABLE JOBS"), ErrAdminRequired);
  }
  EXPECT_TRUE(Server.JobEnabled(u"J"));
}

TEST_F(TNOXServerJobsTest, TracingReportsEveryMessageWithItsClientAndNoSecrets) {
  struct TEntry {
    int32_t FunctionCode;
    int32_t ResultCode;
    String Info;
    String ProcessName;
    String Address;
  };
  std::mutex TraceSection;
  std::vector<TEntry> Traces;
  Server.Callbacks.Trace = [&](const TNOXServerTraceClient& Client, const TNOXCommsTrace& Trace) {
    std::lock_guard<std::mutex> Guard(TraceSection);
    Traces.push_back({Trace.FunctionCode, Trace.ResultCode, Trace.Info, Client.ProcessName, Client.Address});
  };
  Server.Open();
  Server.SetTracing(true);
  TRawClient Client(Server);
  ASSERT_EQ(Client.Connect(), 0);
  EXPECT_EQ(Client.Login(AdminName, u"Wrong-Secret9"), ErrLoginFailed);
  Client.Send(rqPingServer);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> Guard(TraceSection);
    return !Traces.empty() && Traces.back().FunctionCode == rqPingServer;
  }));
  Server.SetTracing(false);
  EXPECT_EQ(Client.Login(AdminName, Server.Settings().AdministratorPassword()), 0);
  std::lock_guard<std::mutex> Guard(TraceSection);
  // Each request is traced as it comes (result -1) and as it is answered, and so is the login
  // callback the wrong password brought about; a ping has no answer.
  const std::vector<std::pair<int32_t, int32_t>> Expected = {
      {rqConnectSession, -1}, {rqConnectSession, 0}, {rqLogin, -1},          {cbLogin, -1},
      {cbLogin, cbLoginAnswer}, {rqLogin, ErrLoginFailed}, {rqPingServer, -1}};
  ASSERT_EQ(Traces.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_EQ(Traces[I].FunctionCode, Expected[I].first) << I;
    EXPECT_EQ(Traces[I].ResultCode, Expected[I].second) << I;
    EXPECT_EQ(Traces[I].Address, Loopback) << I;
    EXPECT_EQ(Traces[I].Info.find(u"Wrong-Secret9"), String::npos) << I;
  }
  EXPECT_EQ(Traces[1].ProcessName, u"host:1");
  // An error answer carries its text.
  EXPECT_NE(Traces[5].Info.find(u"Login failed"), String::npos) << ToUtf8(Traces[5].Info);
}

TEST_F(TNOXServerJobsTest, ConnectionsThatFailBeforeTheirThreadKeepNoPlaceAmongThoseWaiting) {
  Server.Open();
  // A few connections fail between the accept filter and their thread. Each one that kept
  // counting as waiting for its login would hold its address's place (and one in all) for good.
  constexpr int32_t Failing = 4;
  std::atomic<int32_t> Accepted{0};
  Server.ServerSocket().SocketWrapper().OnClientConnect = [&](void*, TNOXSocketWrapper&) {
    if (++Accepted <= Failing) throw std::runtime_error("refused by the test");
  };
  for (int32_t I = 0; I < Failing; ++I) {
    TNOXClientSocketWrapper Client;
    Client.Open(u"", Loopback, u"", Server.ListeningPort(), PatientWait, true);
    ASSERT_TRUE(WaitUntil([&] { return Accepted.load() > I; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return Server.PendingConnections() == 0; })) << Server.PendingConnections();
  // The next connection is served, and stops counting once it logged in.
  TRawClient Next(Server);
  ASSERT_EQ(Next.Connect(), 0);
  EXPECT_EQ(Server.PendingConnections(), 1);
  EXPECT_EQ(Next.Login(AdminName, Server.Settings().AdministratorPassword()), 0);
  EXPECT_EQ(Server.PendingConnections(), 0);
}

}  // namespace
}  // namespace nox::test
