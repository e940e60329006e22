// The service control stand-in: records, a service's life from install to delete with its state
// seen from a second process, services that end at once or ignore SIGTERM, and the refusals.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "limited_filesystems.h"
#include "services_fixture.h"

namespace nox::test {
namespace {

// Gives each test its own temporary drive and a manager opened on that drive's services folder
// with full access, so no test sees a record or a service of another. The helpers make the stub's
// record, ask for its state from here or from a second process, and install and start it in one
// step.
class ServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    String Reason;
    // The drive makes only the Servers folder, so the Services folder does not exist yet when the
    // manager opens it. The true asks for full access, without which Create is refused.
    Manager = TServiceManager::Open(FromUtf8(Drive.Services()), true, Reason);
    ASSERT_TRUE(Manager) << ToUtf8(Reason);
  }
  // An empty Binary means the stub in Servers. Any other path goes into the record as given, even
  // a relative one, so the refusal cases can pass bad paths through here.
  TServiceRecord WebRecord(const std::string& Binary = "") const {
    return {u"ZEPWebServer", u"Vellumweb Web Server",
            FromUtf8(Binary.empty() ? Drive.Servers() + "/ZEPWebServer.Exe" : Binary), u"auto", u""};
  }
  int32_t State(const String& Name = u"ZEPWebServer") {
    TServiceStatus Status;
    // EXPECT and not ASSERT, because a function that returns a value cannot leave through ASSERT.
    // The query also succeeds for a service that is not installed, so a false here is a real
    // failure.
    EXPECT_TRUE(Manager->QueryStatus(Name, Status));
    return Status.CurrentState;
  }
  // The state a second process reads with its own manager.
  int32_t StateFromOtherProcess() {
    // The child opens its own manager, so the state it reports must come from what the services
    // folder holds and not from the parent's manager. It leaves through _exit, which skips the
    // exit handlers and stream buffers copied from the test process.
    const pid_t Child = fork();
    if (Child == 0) {
      String Reason;
      auto Other = TServiceManager::Open(FromUtf8(Drive.Services()), false, Reason);
      TServiceStatus Status;
      // The state travels as the exit status, moved up by 10 so that 0 is left to mean failure. A
      // state of 4 leaves as 14 and is turned back into 4, while a failed open or query leaves as
      // 0 and comes back as -10.
      _exit(Other && Other->QueryStatus(u"ZEPWebServer", Status) ? Status.CurrentState + 10 : 0);
    }
    int ExitStatus = 0;
    waitpid(Child, &ExitStatus, 0);
    return WEXITSTATUS(ExitStatus) - 10;
  }
  // Call SetStubMode before this: the stub reads its mode once, when it begins. A failed ASSERT in
  // here ends only this helper, not the test that called it.
  void InstallAndStart() {
    String Reason;
    ASSERT_TRUE(Manager->Create(WebRecord(), Reason)) << ToUtf8(Reason);
    ASSERT_TRUE(Manager->Start(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  }

  // Declared before Manager so that it is destroyed after it: the drive's destructor kills the
  // services still running and removes the folder.
  TServiceDrive Drive;
  std::unique_ptr<TServiceManager> Manager;
};

TEST_F(ServicesTest, ServiceRunsFromInstallToDelete) {
  String Reason;
  EXPECT_EQ(State(), ssNotInstalled);
  ASSERT_TRUE(Manager->Create(WebRecord(), Reason)) << ToUtf8(Reason);
  struct stat Record {};
  ASSERT_EQ(stat((Drive.Services() + "/ZEPWebServer.service").c_str(), &Record), 0);
  // The mask drops the file type bits and leaves the permissions: the record is for its owner
  // alone.
  EXPECT_EQ(Record.st_mode & 0777, 0600u);
  EXPECT_EQ(Drive.ServiceFile("ZEPWebServer.service"),
            "Name=ZEPWebServer\nDisplayName=Vellumweb Web Server\nBinary=" + Drive.Servers() +
                "/ZEPWebServer.Exe\nStartType=auto\nGroup=\n");
  EXPECT_FALSE(std::filesystem::exists(Drive.Services() + "/ZEPWebServer.service.Tmp"));
  // The name is taken, so a second create is refused, and the first record stays as it was.
  EXPECT_FALSE(Manager->Create(WebRecord(), Reason));
  EXPECT_EQ(State(), ssStopped);

  ASSERT_TRUE(Manager->Start(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  // A true from Start does not yet mean running, so the state is polled until it gets there.
  ASSERT_TRUE(WaitUntil([&] { return State() == ssRunning; }));
  EXPECT_EQ(StateFromOtherProcess(), ssRunning);
  EXPECT_FALSE(Manager->Start(u"ZEPWebServer", Reason));
  EXPECT_FALSE(Manager->Delete(u"ZEPWebServer", Reason));
  // The service holds standard input, its log (output and errors) and its lock, nothing else.
  ASSERT_TRUE(WaitUntil([&] { return !Drive.ServiceFile("ZEPWebServer.log").empty(); }));
  // The stub leaves out the descriptor it lists the folder with, so another number here would be
  // one inherited from the test process. It flushes the line in one piece, so a log that is not
  // empty holds all of it.
  EXPECT_EQ(Drive.ServiceFile("ZEPWebServer.log"), "fds: 0 1 2 3\n");
  const pid_t Pid = Drive.ServicePid("ZEPWebServer");
  // Without this a missing lock file would give pid 0, for which ProcessGone is true at once, and
  // the wait after the stop would prove nothing.
  ASSERT_GT(Pid, 1);
  EXPECT_NE(getsid(Pid), getsid(0));
  // The service leads its own process group. The drive's cleanup relies on that when it kills by
  // negative pid.
  EXPECT_EQ(getpgid(Pid), Pid);

  ASSERT_TRUE(Manager->Stop(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  ASSERT_TRUE(WaitUntil([&] { return State() == ssStopped; }));
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(Pid); }));
  EXPECT_FALSE(Manager->Stop(u"ZEPWebServer", Reason));

  ASSERT_TRUE(Manager->Delete(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  EXPECT_EQ(State(), ssNotInstalled);
  EXPECT_FALSE(std::filesystem::exists(Drive.Services() + "/ZEPWebServer.service"));
}

// The "silent" stub never writes to its lock, so only the passing of time can turn its state into
// running.
TEST_F(ServicesTest, PendingUntilReadyOrTwoSecondsWithRisingCheckPoints) {
  TServiceDrive::SetStubMode("silent");
  InstallAndStart();
  TServiceStatus First, Second;
  ASSERT_TRUE(Manager->QueryStatus(u"ZEPWebServer", First));
  // Two queries in a row, with nothing else done between them, must already show a higher check
  // point.
  ASSERT_TRUE(Manager->QueryStatus(u"ZEPWebServer", Second));
  EXPECT_EQ(First.CurrentState, ssStartPending);
  EXPECT_EQ(First.WaitHint, ServiceWaitHintMs);
  EXPECT_GT(Second.CheckPoint, First.CheckPoint);
  EXPECT_TRUE(WaitUntil([&] { return State() == ssRunning; }, 5000));
}

// A service that wrote "starting" reports its readiness itself: past the two seconds it is still
// starting, and running only once it wrote "ready".
TEST_F(ServicesTest, AServiceThatSaidStartingIsPendingUntilItsReadyHoweverLong) {
  TServiceDrive::SetStubMode("slow-start");
  InstallAndStart();
  ASSERT_TRUE(WaitUntil([&] { return Drive.ServiceFile("ZEPWebServer.lock").find("starting") != std::string::npos; }));
  // The wait counts from the moment "starting" was seen. With two seconds it ends after about 2.3
  // of the stub's 3 seconds, past the point where a silent service would read as running.
  std::this_thread::sleep_for(std::chrono::milliseconds(ServiceReadyAfterMs + 300));
  // The stub writes "ready" 3 seconds after "starting": a slow machine may have got there already.
  if (State() != ssStartPending) {
    // The state is read before the lock file, so if it was no longer pending, "ready" must already
    // be in the file.
    EXPECT_NE(Drive.ServiceFile("ZEPWebServer.lock").find("ready"), std::string::npos);
  }
  EXPECT_TRUE(WaitUntil([&] { return State() == ssRunning; }, 5000));
  EXPECT_NE(Drive.ServiceFile("ZEPWebServer.lock").find("ready"), std::string::npos);
}

TEST_F(ServicesTest, ServiceIgnoringStopStaysStopPendingAndReadsStoppedOnceKilled) {
  TServiceDrive::SetStubMode("ignore-term");
  InstallAndStart();
  ASSERT_TRUE(WaitUntil([&] { return State() == ssRunning; }));
  String Reason;
  // True means that the stop was asked for, not that the service ended: this stub ignores SIGTERM
  // and lives on.
  ASSERT_TRUE(Manager->Stop(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  TServiceStatus First, Second;
  ASSERT_TRUE(Manager->QueryStatus(u"ZEPWebServer", First));
  ASSERT_TRUE(Manager->QueryStatus(u"ZEPWebServer", Second));
  EXPECT_EQ(First.CurrentState, ssStopPending);
  EXPECT_GT(Second.CheckPoint, First.CheckPoint);
  const pid_t Pid = Drive.ServicePid("ZEPWebServer");
  ASSERT_EQ(kill(-Pid, SIGKILL), 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(Pid); }));
  // No polling is needed: a process closes its descriptors, and with them its lock, before it
  // becomes a zombie or disappears.
  EXPECT_EQ(State(), ssStopped);
  // A killed service starts again.
  TServiceDrive::SetStubMode("run");
  ASSERT_TRUE(Manager->Start(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  EXPECT_TRUE(WaitUntil([&] { return State() == ssRunning; }));
}

// A query in another process holds the lock file shared for an instant; a start meeting it waits
// that instant out instead of reading the service as running.
TEST_F(ServicesTest, StartWaitsOutAQueryOfAnotherProcess) {
  String Reason;
  ASSERT_TRUE(Manager->Create(WebRecord(), Reason)) << ToUtf8(Reason);
  const std::string LockPath = Drive.Services() + "/ZEPWebServer.lock";
  // The pipe tells the test when the child really holds the lock. Started earlier, the service
  // might never meet the query.
  int Taken[2];
  ASSERT_EQ(pipe2(Taken, O_CLOEXEC), 0);
  const pid_t Query = fork();
  if (Query == 0) {
    // O_CREAT because the service was never started, so its lock file may not exist yet.
    const int Fd = open(LockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool Held = Fd >= 0 && flock(Fd, LOCK_SH) == 0;
    (void)!write(Taken[1], &Held, 1);
    // Holds the shared lock for 100 ms more; the exit then closes the descriptor and releases it.
    usleep(100000);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before writing makes the read below
  // return 0 instead of blocking for good.
  close(Taken[1]);
  bool Held = false;
  ASSERT_EQ(read(Taken[0], &Held, 1), 1);
  close(Taken[0]);
  ASSERT_TRUE(Held);
  EXPECT_TRUE(Manager->Start(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  int ExitStatus = 0;
  waitpid(Query, &ExitStatus, 0);
  EXPECT_TRUE(WaitUntil([&] { return State() == ssRunning; }));
  // A running service's lock still refuses a second start.
  EXPECT_FALSE(Manager->Start(u"ZEPWebServer", Reason));
}

// "ready" written by the service after a stop was noted must not hide the stop.
TEST_F(ServicesTest, ReadyAfterStopKeepsStopPending) {
  TServiceDrive::SetStubMode("ready-on-term");
  InstallAndStart();
  // The stub prints this line after it has set its SIGTERM handler. A stop sent sooner could meet
  // the default action and end the process before it writes "ready".
  ASSERT_TRUE(WaitUntil([&] { return Drive.ServiceFile("ZEPWebServer.log").find("fds:") != std::string::npos; }));
  String Reason;
  ASSERT_TRUE(Manager->Stop(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  ASSERT_TRUE(WaitUntil([&] { return Drive.ServiceFile("ZEPWebServer.lock").find("ready") != std::string::npos; }));
  EXPECT_EQ(State(), ssStopPending) << Drive.ServiceFile("ZEPWebServer.lock");
}

TEST_F(ServicesTest, BinaryThatEndsOrCannotRun) {
  TServiceDrive::SetStubMode("exit");
  InstallAndStart();
  // The start itself succeeds, as the binary could be run; the state falls to stopped once the
  // process has ended.
  EXPECT_TRUE(WaitUntil([&] { return State() == ssStopped; }));

  const std::string Script = Drive.Servers() + "/Script.Exe";
  {
    std::ofstream File(Script);
    // The file is executable and passes the checks of Create, but the system cannot run it because
    // its interpreter does not exist. The failure therefore shows only at Start.
    File << "#!/nonexistent/interpreter\n";
  }
  chmod(Script.c_str(), 0755);
  TServiceRecord Record = WebRecord(Script);
  Record.Name = u"Script";
  String Reason;
  ASSERT_TRUE(Manager->Create(Record, Reason)) << ToUtf8(Reason);
  EXPECT_FALSE(Manager->Start(u"Script", Reason));
  EXPECT_NE(Reason.find(u"could not be started"), String::npos);
  EXPECT_EQ(State(u"Script"), ssStopped);
}

TEST_F(ServicesTest, UnsafeRecordsAreRefused) {
  const std::string Servers = Drive.Servers();
  TServiceDrive::CopyStub(Servers + "/Open.Exe", 0777);
  TServiceDrive::CopyStub(Servers + "/Plain.Exe", 0644);
  std::filesystem::create_directories(Drive.Root() + "/Shared");
  // Writable by the group. The binary put into it has mode 0755, so only its folder can be the
  // ground for refusal.
  chmod((Drive.Root() + "/Shared").c_str(), 0775);
  TServiceDrive::CopyStub(Drive.Root() + "/Shared/In.Exe");
  struct TCase {
    TServiceRecord Record;
    const char16_t* Reason;
  };
  // Each case gives a piece of the reason expected, so a refusal on other grounds fails the test.
  // The display name with a line break would add a second Binary line to the record's text, and
  // "../Escape" would place the record outside the services folder.
  const TCase Cases[] = {
      {WebRecord(Servers + "/Open.Exe"), u"writable by other users"},
      {WebRecord(Servers + "/Plain.Exe"), u"not an executable file"},
      {WebRecord(Servers + "/Missing.Exe"), u"does not exist"},
      {WebRecord(Drive.Root() + "/Shared/In.Exe"), u"folder of the binary"},
      {WebRecord("ZEP-HRW/Servers/ZEPWebServer.Exe"), u"absolute"},
      {{u"ZEPWebServer", u"Web\nBinary=/bin/sh", FromUtf8(Servers + "/ZEPWebServer.Exe"), u"auto", u""},
       u"line break"},
      {{u"../Escape", u"Web", FromUtf8(Servers + "/ZEPWebServer.Exe"), u"auto", u""}, u"not a valid name"},
  };
  for (const TCase& Case : Cases) {
    String Reason;
    EXPECT_FALSE(Manager->Create(Case.Record, Reason)) << ToUtf8(Case.Reason);
    EXPECT_NE(Reason.find(Case.Reason), String::npos) << ToUtf8(Reason);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Drive.Services()));

  // A binary made unsafe after install is refused at start.
  String Reason;
  ASSERT_TRUE(Manager->Create(WebRecord(), Reason));
  // The 7 for others adds write access after the record was accepted, so Start has to check the
  // binary again.
  chmod((Servers + "/ZEPWebServer.Exe").c_str(), 0757);
  EXPECT_FALSE(Manager->Start(u"ZEPWebServer", Reason));
  EXPECT_EQ(State(), ssStopped);
}

// On each class of file system a record is made under a free name only, and read back.
TEST_F(ServicesTest, RecordsAreMadeOnFileSystemsWithoutRenameFlags) {
  for (const TFileSystemClass Class : AllFileSystemClasses) {
    SCOPED_TRACE(FileSystemClassName(Class));
    TLimitedFileSystem Limited(Class);
    String Reason;
    ASSERT_TRUE(Manager->Create(WebRecord(), Reason)) << ToUtf8(Reason);
    EXPECT_FALSE(Manager->Create(WebRecord(), Reason));
    TServiceRecord Read;
    ASSERT_TRUE(Manager->ReadRecord(u"ZEPWebServer", Read, Reason)) << ToUtf8(Reason);
    EXPECT_EQ(Read.Binary, WebRecord().Binary);
    // Frees the name for the next class of file system, whose first create would otherwise be
    // refused.
    ASSERT_TRUE(Manager->Delete(u"ZEPWebServer", Reason)) << ToUtf8(Reason);
  }
}

TEST_F(ServicesTest, FolderTakenByAFileGivesNoFullAccess) {
  const std::string Taken = Drive.Root() + "/Taken";
  std::ofstream(Taken) << "x";
  String Reason;
  EXPECT_FALSE(TServiceManager::Open(FromUtf8(Taken), true, Reason));
  EXPECT_FALSE(Reason.empty());
  // Opening without full access succeeds even though the path is a file: the reader then finds no
  // service installed and refuses to create one.
  auto Reader = TServiceManager::Open(FromUtf8(Taken), false, Reason);
  ASSERT_TRUE(Reader);
  TServiceStatus Status;
  EXPECT_TRUE(Reader->QueryStatus(u"ZEPWebServer", Status));
  EXPECT_EQ(Status.CurrentState, ssNotInstalled);
  EXPECT_FALSE(Reader->Create(WebRecord(), Reason));
}

}  // namespace
}  // namespace nox::test
