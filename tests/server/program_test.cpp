// The ZEPServer program run as a child: usage and settings-file errors exit 2 naming what is wrong,
// the default file is found beside a link to the program, and a start that fails exits 1 with the
// engine's message, never reports ready and prints no secret.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "server_fixture.h"

namespace zep {
namespace {

using testing_support::RunServerProgram;
using testing_support::TServerChild;
using testing_support::TServerDrive;
using testing_support::ToolServerIniLines;
using testing_support::WithKey;
using testing_support::WriteIni;

const std::string ServerBinary = ZEP_SERVER_BINARY;

// A listening socket on 127.0.0.1 at a port the system chose, held while the object lives.
class TBusyPort {
public:
  TBusyPort() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof(Address);
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Size) == 0 && listen(FSocket, 1) == 0 &&
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
      FPort = ntohs(Address.sin_port);
  }
  ~TBusyPort() { close(FSocket); }
  int Port() const { return FPort; }

private:
  int FSocket = -1;
  int FPort = 0;
};

class ServerProgram : public ::testing::Test {
protected:
  std::string Ini(const std::vector<std::string>& Lines, mode_t Mode = 0600) {
    return WriteIni(Drive.Servers() + "/ZEPServer.ini", Lines, Mode);
  }
  TServerDrive Drive;
};

TEST_F(ServerProgram, UsageErrorsExit2) {
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"--bogus"}, {"--ini"}, {"--ini", ""}}) {
    const auto Run = RunServerProgram(ServerBinary, Args);
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_NE(Run.Stderr.find("usage: ZEPServer [--ini FILE]"), std::string::npos) << Run.Stderr;
  }
  const auto Help = RunServerProgram(ServerBinary, {"--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  const auto BadFd = RunServerProgram(ServerBinary, {"--ini", Ini(ToolServerIniLines(Drive.Path()))}, "three");
  EXPECT_EQ(BadFd.ExitCode, 2);
  EXPECT_NE(BadFd.Stderr.find("ZEP_SERVICE_LOCK_FD"), std::string::npos) << BadFd.Stderr;
}

TEST_F(ServerProgram, SettingsFileErrorsExit2NamingKeyAndLineAndNeverReportReady) {
  const auto BadPort = RunServerProgram(ServerBinary, {"--ini", Ini(WithKey(ToolServerIniLines(Drive.Path()), "Server Port", "abc"))}, "pipe");
  EXPECT_EQ(BadPort.ExitCode, 2);
  EXPECT_NE(BadPort.Stderr.find("line 29: \"Server Port\" must be a port number"), std::string::npos) << BadPort.Stderr;
  EXPECT_EQ(BadPort.Ready, "");
  const auto Writable = RunServerProgram(ServerBinary, {"--ini", Ini(ToolServerIniLines(Drive.Path()), 0664)});
  EXPECT_EQ(Writable.ExitCode, 2);
  EXPECT_NE(Writable.Stderr.find("is writable by group or others"), std::string::npos) << Writable.Stderr;
  const auto Missing = RunServerProgram(ServerBinary, {"--ini", Drive.Path() + "/none.ini"});
  EXPECT_EQ(Missing.ExitCode, 2);
  EXPECT_NE(Missing.Stderr.find(Drive.Path() + "/none.ini: cannot be opened"), std::string::npos) << Missing.Stderr;
}

TEST_F(ServerProgram, TheDefaultFileLiesBesideTheLinkNotItsTarget) {
  // The link stands in the Servers folder as the tool installs it; a file beside the binary's
  // target would not be read.
  const std::string Link = Drive.Servers() + "/ZEPServer.Exe";
  ASSERT_EQ(symlink(ServerBinary.c_str(), Link.c_str()), 0);
  Ini({"[Server]", "Server Port=abc"});
  const auto Run = RunServerProgram(Link, {});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_NE(Run.Stderr.find(Drive.Servers() + "/ZEPServer.ini, line 2: \"Server Port\""), std::string::npos) << Run.Stderr;
}

TEST_F(ServerProgram, AFailedStartExits1WithTheEnginesMessageAndNoSecret) {
  TBusyPort Busy;
  ASSERT_NE(Busy.Port(), 0);
  std::vector<std::string> Lines = ToolServerIniLines(Drive.Path());
  Lines = WithKey(Lines, "Server Address", "127.0.0.1");
  Lines = WithKey(Lines, "Server Port", std::to_string(Busy.Port()));
  Lines = WithKey(Lines, "Signature", "sig-Secret-42");
  const auto Run = RunServerProgram(ServerBinary, {"--ini", Ini(Lines)}, "pipe");
  EXPECT_EQ(Run.ExitCode, 1);
  const std::string Expected =
      "The Noxbase server cannot be started (Socket error: Address already in use (98), on API 'bind')";
  EXPECT_NE(Run.Stderr.find(Expected), std::string::npos) << Run.Stderr;
  // One line, no secret, and the service manager is never told the server is ready.
  EXPECT_EQ(std::count(Run.Stderr.begin(), Run.Stderr.end(), '\n'), 1) << Run.Stderr;
  EXPECT_EQ(Run.Stderr.find("sig-Secret-42"), std::string::npos);
  EXPECT_EQ(Run.Ready, "starting\n");
}

// A settings file that is a FIFO is refused at once (opening it would wait for a writer, and the
// start with it, for good).
TEST_F(ServerProgram, ASettingsFileThatIsAFifoIsRefusedAtOnce) {
  const std::string Fifo = Drive.Servers() + "/ZEPServer.ini";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  TServerChild Child(ServerBinary, {"--ini", Fifo});
  EXPECT_EQ(Child.WaitExit(std::chrono::seconds(10)), 2) << Child.Stderr();
  EXPECT_NE(Child.Stderr().find(Fifo + ": is not a regular file"), std::string::npos) << Child.Stderr();
}

// A pipe for ZEP_SERVICE_LOCK_FD that is full: the program's "starting" waits until the test reads
// it, so its start stands still meanwhile. The write end is inherited by the child.
class TFullServicePipe {
public:
  TFullServicePipe() {
    if (pipe(FEnds) != 0) return;
    fcntl(FEnds[0], F_SETFD, FD_CLOEXEC);
    fcntl(FEnds[1], F_SETFL, O_NONBLOCK);
    const std::string Block(4096, 'x');
    while (write(FEnds[1], Block.data(), Block.size()) > 0) {
    }
    fcntl(FEnds[1], F_SETFL, 0);
  }
  ~TFullServicePipe() {
    for (const int Fd : FEnds)
      if (Fd >= 0) close(Fd);
  }
  // The descriptor number the child is to write to.
  std::string WriteEnd() const { return std::to_string(FEnds[1]); }
  // Takes what the pipe holds, so that the child's write goes through.
  void Drain() const {
    fcntl(FEnds[0], F_SETFL, O_NONBLOCK);
    char Buffer[4096];
    while (read(FEnds[0], Buffer, sizeof(Buffer)) > 0) {
    }
  }

private:
  int FEnds[2] = {-1, -1};
};

// Whether a thread of process Pid waits to write to a pipe.
bool WaitsOnPipe(pid_t Pid) {
  std::error_code Error;
  for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::string Channel;
    std::ifstream(Task.path() / "wchan") >> Channel;
    if (Channel.find("pipe_write") != std::string::npos) return true;
  }
  return false;
}

// SIGTERM while the start stands still ends the program within 10 s: once the start goes on, the
// server stops cleanly after it; a start that never ends is given up.
TEST_F(ServerProgram, AStopSignalDuringTheStartEndsTheProgram) {
  std::vector<std::string> Lines = ToolServerIniLines(Drive.Path());
  Lines = WithKey(Lines, "Server Address", "127.0.0.1");
  Lines = WithKey(Lines, "Server Port", std::to_string(testing_support::FreeLoopbackPort()));
  const std::string IniFile = Ini(Lines);
  for (const bool StartGoesOn : {true, false}) {
    SCOPED_TRACE(StartGoesOn);
    TFullServicePipe Service;
    TServerChild Child(ServerBinary, {"--ini", IniFile}, Service.WriteEnd());
    const auto Blocked = std::chrono::steady_clock::now();
    while (!WaitsOnPipe(Child.Pid()) && std::chrono::steady_clock::now() - Blocked < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitsOnPipe(Child.Pid()));
    Child.Signal(SIGTERM);
    if (StartGoesOn) Service.Drain();
    const int ExitCode = Child.WaitExit(std::chrono::seconds(10));
    if (StartGoesOn) {
      EXPECT_EQ(ExitCode, 0) << Child.Stderr();
      EXPECT_NE(Child.Stderr().find("ZEPServer: server ZEPServer stopped (SIGTERM)"), std::string::npos) << Child.Stderr();
    } else {
      EXPECT_EQ(ExitCode, 1) << Child.Stderr();
      EXPECT_NE(Child.Stderr().find("the start did not end"), std::string::npos) << Child.Stderr();
    }
  }
}

// The child runner never leaves a child behind nor waits without bound: one that closed stderr
// but runs on is killed at the limit and reaped, and one that cannot be started raises instead of
// leaving a process ID of -1 to be signalled (which would reach every process of the user).
TEST(ServerChild, WaitsAreBoundedAndAChildThatCannotStartRaises) {
  TServerChild Lingering("/bin/sh", {"-c", "exec 2>&-; exec sleep 30"});
  const auto Started = std::chrono::steady_clock::now();
  EXPECT_EQ(Lingering.WaitExit(std::chrono::milliseconds(300)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(5));
  EXPECT_EQ(kill(Lingering.Pid(), 0), -1);  // reaped: no such process

  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Saved), 0);
  rlimit NoDescriptors = Saved;
  NoDescriptors.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &NoDescriptors), 0);
  bool Raised = false;
  try {
    TServerChild Unstarted(ServerBinary, {});
  } catch (const std::system_error&) {
    Raised = true;
  }
  setrlimit(RLIMIT_NOFILE, &Saved);
  EXPECT_TRUE(Raised);
}

}  // namespace
}  // namespace zep
