// The server's run against a fake server engine: the settings file reaches the server's settings
// through the component's setters, "starting" comes before the start and "ready" after it, a stop
// signal stops the engine, and a report that cannot be written stops the server instead of leaving
// it running unseen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <string>

#include "ZEPServerHost.h"
#include "ZEPServerIni.h"
#include "engine_fixtures.h"
#include "server_fixture.h"

namespace zep {
namespace {

using nox::testing_support::TFakeServerFactory;
using testing_support::TServerDrive;
using testing_support::ToolServerIniLines;
using testing_support::WithKey;
using testing_support::WriteIni;

// SIGUSR2 stands for the stop signals: blocked in the run's thread, sent to that thread alone.
class ServerHost : public ::testing::Test {
protected:
  ServerHost() {
    sigemptyset(&StopSignals);
    sigaddset(&StopSignals, SIGUSR2);
    // A stop signal orders nothing the thread sanitizer sees: the test's looks at the running
    // server are published by Looked, which the stop reads first, before it changes the server.
    Observer.SetBeforeStop([this](nox::TComponent*) { StoppedAfterLooks = Looked.load(std::memory_order_acquire); });
  }
  // Sends the stop signal to the run's thread, once the test has looked at the running server.
  void SendStop() {
    Looked.store(true, std::memory_order_release);
    ASSERT_EQ(pthread_kill(RunThread, SIGUSR2), 0);
  }
  // Runs the server engine on its own thread, with the stop signal blocked there.
  std::future<int> Start(int LockFd) {
    Ini = TZEPServerIni::Read(WriteIni(Drive.Servers() + "/ZEPServer.ini",
                                       WithKey(ToolServerIniLines(Drive.Path()), "Server Port", "12999")));
    std::promise<pthread_t> Thread;
    std::future<pthread_t> ThreadKnown = Thread.get_future();
    std::future<int> Result = std::async(std::launch::async, [this, LockFd, &Thread] {
      pthread_sigmask(SIG_BLOCK, &StopSignals, nullptr);
      Thread.set_value(pthread_self());
      return RunServerEngine(Ini, LockFd, StopSignals);
    });
    RunThread = ThreadKnown.get();
    return Result;
  }

  TServerDrive Drive;
  TFakeServerFactory Factory;
  // Keeps the engine instance (and the fake server) alive after the run, to look at its state.
  nox::TNOXEngine Observer{nullptr};
  TZEPServerIni Ini;
  sigset_t StopSignals;
  pthread_t RunThread{};
  std::atomic<bool> Looked{false};
  bool StoppedAfterLooks = false;
};

TEST_F(ServerHost, StartsWithTheFilesSettingsReportsReadyAndStopsOnTheSignal) {
  int Ready[2];
  ASSERT_EQ(pipe2(Ready, O_CLOEXEC), 0);
  std::future<int> Result = Start(Ready[1]);
  std::string Lines;
  while (Lines.find("ready\n") == std::string::npos) {
    char Chunk[32];
    pollfd Wait{Ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&Wait, 1, 30000), 1);
    const ssize_t Read = read(Ready[0], Chunk, sizeof(Chunk));
    ASSERT_GT(Read, 0);
    Lines.append(Chunk, size_t(Read));
  }
  EXPECT_EQ(Lines, "starting\nready\n");
  // What the server engine was given at its start, after the setters' minimums.
  ASSERT_NE(Factory.Last, nullptr);
  const nox::TNOXServerEngineSettings& Settings = Factory.Last->Settings;
  EXPECT_EQ(Settings.Name, u"ZEPServer");
  EXPECT_EQ(Settings.Port, 12999);
  EXPECT_EQ(Settings.DeadSessionExpiration, 10);
  EXPECT_EQ(Settings.MaxDeadSessions, 1);
  EXPECT_EQ(Settings.AuthorizedAddresses, std::vector<nox::String>{u"*"});
  EXPECT_TRUE(Factory.Last->Manager.Opened());
  SendStop();
  ASSERT_EQ(Result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(Result.get(), ExitStopped);
  EXPECT_TRUE(StoppedAfterLooks);
  EXPECT_FALSE(Observer.Active());
  close(Ready[0]);
  close(Ready[1]);
}

TEST_F(ServerHost, AReportThatCannotBeWrittenStopsTheServer) {
  // A descriptor open for reading only, and a pipe whose reader has gone (without SIGPIPE ignored
  // the write would end this whole process).
  int Gone[2];
  ASSERT_EQ(pipe2(Gone, O_CLOEXEC), 0);
  close(Gone[0]);
  const int ReadOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (const int Fd : {ReadOnly, Gone[1]}) {
    std::future<int> Result = Start(Fd);
    ASSERT_EQ(Result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(Result.get(), ExitEngineFailure);
    EXPECT_FALSE(Observer.Active());
    // "starting", the first report, already fails: the server was never started.
    EXPECT_EQ(Factory.Last, nullptr);
  }
  close(ReadOnly);
  close(Gone[1]);
}

}  // namespace
}  // namespace zep
