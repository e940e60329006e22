// A client killed in the middle of a transaction: an in-process server (sweep every second, dead
// sessions expire after two), a child process that inserts rows into t inside a transaction and
// is killed with SIGKILL, and eight clients writing and querying another table the whole time.
// The dead session is swept within seconds, its transaction rolled back (its rows gone, t free
// for another client's rows with the same keys), and the other clients never see an error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "noxerror.h"
#include "noxparam.h"
#include "noxserver.h"
#include "served_fixture.h"

namespace zep {
namespace {

using testing_support::RemoteLogin;
using testing_support::TServerChild;
using testing_support::TServerDrive;
using testing_support::TSqlDatabase;
using testing_support::TStatement;

constexpr int32_t Workers = 8;

// Polls Condition every 20 ms for at most Limit; True when it came true.
bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Limit) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ServerDeadClient : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Settings().SetConfigPath(nox::FromUtf8(Drive.Path() + "/ZEP-HRW/Data/"));
    Server.Port = 0;
    Server.AuthorizedAddresses = {u"*"};
    Server.DeadSessionInterval = 1;
    Server.DeadSessionExpiration = 2;
    Server.Open();
    Port = Server.ListeningPort();
  }
  void TearDown() override { Server.Close(); }

  // Each worker's loop until Stop: an INSERT into u in its own key range, then a count of its
  // rows read back (a wrong count is a failure).
  void Work(int32_t Worker) {
    try {
      auto Session = RemoteLogin(Client, Port, u"Worker " + nox::IntegerToStr(Worker));
      TSqlDatabase Database(*Session, u"dead");
      TStatement Insert = Database.Prepare(u"INSERT INTO u (id, worker) VALUES (?, ?)");
      TStatement Count = Database.Prepare(u"SELECT COUNT(*) FROM u WHERE worker = ?");
      for (int32_t N = 1; !Stop; ++N) {
        Insert->ParamValues()[0].SetAsInteger(Worker * 1000000 + N);
        Insert->ParamValues()[1].SetAsInteger(Worker);
        Insert->Execute();
        Count->ParamValues()[0].SetAsInteger(Worker);
        std::unique_ptr<nox::TNOXCursor> Result(Count->Execute());
        if (TSqlDatabase::CursorRows(*Result) != testing_support::TRows{{std::to_string(N)}}) {
          std::lock_guard<std::mutex> Lock(FailuresLock);
          Failures.push_back("worker " + std::to_string(Worker) + ": wrong count after " + std::to_string(N) + " rows");
          return;
        }
        ++Done;
      }
    } catch (const nox::ENOXException& Error) {
      std::lock_guard<std::mutex> Lock(FailuresLock);
      Failures.push_back("worker " + std::to_string(Worker) + ": " + std::to_string(Error.ErrorCode()) + " " +
                         nox::ToUtf8(Error.ErrorMsg()));
    }
  }

  TServerDrive Drive;
  nox::TNOXServerEngineManager Server;
  nox::TNOXEngineManager Client;
  int Port = 0;
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Done{0};
  std::mutex FailuresLock;
  std::vector<std::string> Failures;
};

TEST_F(ServerDeadClient, AKilledClientsTransactionIsSweptWhileOthersWorkOn) {
  {
    auto Setup = RemoteLogin(Client, Port, u"Setup");
    {
      TSqlDatabase Configuration(*Setup, u"Configuration");
      Configuration.Run(u"CREATE DATABASE dead PATH 'dead'");
    }
    TSqlDatabase Database(*Setup, u"dead");
    Database.Run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    Database.Run(u"CREATE TABLE u (id INTEGER PRIMARY KEY, worker INTEGER)");
  }
  std::vector<std::thread> Threads;
  // The workers are stopped and joined however the body is left (a joinable thread's destructor
  // would end the whole test program when a request below raises).
  struct TStopWorkers {
    std::atomic<bool>& Stop;
    std::vector<std::thread>& Threads;
    ~TStopWorkers() {
      Stop = true;
      for (std::thread& Thread : Threads)
        if (Thread.joinable()) Thread.join();
    }
  } StopWorkers{Stop, Threads};
  for (int32_t Worker = 0; Worker < Workers; ++Worker) Threads.emplace_back([this, Worker] { Work(Worker); });

  TServerChild Dying(ZEP_DEAD_CLIENT, {std::to_string(Port)}, "stdout");
  const bool Ready = Dying.WaitReady();
  EXPECT_TRUE(Ready) << Dying.Stderr();
  // The workers and the dying client are logged in (the setup session has gone).
  EXPECT_TRUE(WaitUntil([&] { return Server.SessionCount() == Workers + 1; }, std::chrono::seconds(30)))
      << Server.SessionCount();
  const int32_t DoneBeforeKill = Done;

  const auto Killed = std::chrono::steady_clock::now();
  Dying.Signal(SIGKILL);
  Dying.WaitExit(std::chrono::seconds(10));
  // The dead session goes at a sweep after it expired; its transaction is rolled back, so the
  // same keys go in at once from another client.
  EXPECT_TRUE(WaitUntil([&] { return Server.SessionCount() == Workers; }, std::chrono::seconds(10)))
      << Server.SessionCount();
  if (Ready) {
    auto Other = RemoteLogin(Client, Port, u"Other");
    TSqlDatabase Database(*Other, u"dead");
    EXPECT_EQ((testing_support::TRows{{"0"}}), Database.Rows(u"SELECT COUNT(*) FROM t"));
    TStatement Insert = Database.Prepare(u"INSERT INTO t (id, name) VALUES (?, 'committed')");
    for (int32_t Id = 1; Id <= 10; ++Id) {
      Insert->ParamValues()[0].SetAsInteger(Id);
      EXPECT_NO_THROW(Insert->Execute()) << Id;
    }
  }
  // Swept and rolled back without the 30 s wait a live-looking writer's journal would cost (the
  // bound leaves room for a loaded machine; the sweep itself comes after 2 s).
  EXPECT_LT(std::chrono::steady_clock::now() - Killed, std::chrono::seconds(25));
  // The workers went on while the client died and was swept.
  EXPECT_TRUE(WaitUntil([&] { return Done > DoneBeforeKill + Workers; }, std::chrono::seconds(30)));
  Stop = true;
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_TRUE(Failures.empty()) << Failures.size() << " workers failed, first: " << Failures.front();
}

}  // namespace
}  // namespace zep
