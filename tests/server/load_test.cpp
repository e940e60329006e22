// The ZEPServer program under load: 64 client threads, each with its own remote session, write
// their own key ranges of one table through prepared INSERTs in a transaction at the same time and
// count their range; every reply arrives, the table then holds exactly their rows (seen by another
// process on the same files), and a new client still logs in and reads them through the server. A watchdog kills the server when the clients have not finished after 120 s, so that a
// hang fails the test instead of stopping the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <semaphore>
#include <thread>

#include "noxerror.h"
#include "noxparam.h"
#include "served_fixture.h"

namespace zep {
namespace {

using testing_support::TRows;
using testing_support::TServedConfiguration;
using testing_support::TServerChild;
using testing_support::TSqlDatabase;
using testing_support::TStatement;

constexpr int32_t Clients = 64;
constexpr int32_t RowsPerClient = 100;

// Fails the test and kills the server when Done is not called within the limit.
class TWatchdog {
public:
  TWatchdog(TServerChild& Server, std::chrono::seconds Limit)
      : FThread([this, &Server, Limit] {
          std::unique_lock<std::mutex> Lock(FMutex);
          if (!FDone.wait_for(Lock, Limit, [this] { return FFinished; })) {
            ADD_FAILURE() << "the clients did not finish within " << Limit.count() << " s: server killed";
            Server.Signal(SIGKILL);
          }
        }) {}
  ~TWatchdog() {
    Done();
    FThread.join();
  }
  void Done() {
    std::lock_guard<std::mutex> Lock(FMutex);
    FFinished = true;
    FDone.notify_all();
  }

private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FThread;
};

// Releases a semaphore, or counts down a latch, when the scope ends (also on an exception).
struct TReleaseOnExit {
  std::counting_semaphore<8>& Semaphore;
  ~TReleaseOnExit() { Semaphore.release(); }
};
struct TArriveOnExit {
  std::latch& Latch;
  ~TArriveOnExit() { Latch.count_down(); }
};

TEST(ServerLoad, SixtyFourClientsWriteTheirRangesAtOnceAndEveryReplyArrives) {
  TServedConfiguration Served;
  std::unique_ptr<TServerChild> Server = Served.StartServer();
  ASSERT_TRUE(Server->WaitReady()) << Server->Stderr();
  {
    auto Setup = Served.Remote(u"Setup");
    {
      TSqlDatabase Configuration(*Setup, u"Configuration");
      Configuration.Run(u"CREATE DATABASE load PATH 'load'");
    }
    TSqlDatabase Database(*Setup, u"load");
    Database.Run(u"CREATE TABLE t (id INTEGER PRIMARY KEY, client INTEGER, name VARCHAR(20))");
  }

  std::atomic<int32_t> Inserted{0};
  std::atomic<int32_t> Committed{0};
  std::atomic<int32_t> RangesCounted{0};
  std::mutex FailuresLock;
  std::vector<std::string> Failures;
  // As many logins at once as the machine has cores (2 to 8): a verifier check is CPU and memory
  // bound, so more at once only makes each slower (and nearer the server's login limit).
  std::counting_semaphore<8> Logins(std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 2, 8));
  std::latch LoggedIn(Clients);
  {
    TWatchdog Watchdog(*Server, std::chrono::seconds(120));
    std::vector<std::thread> Threads;
    for (int32_t Client = 0; Client < Clients; ++Client)
      Threads.emplace_back([&, Client] {
        try {
          // A few log in at a time (each login checks a password verifier, which is slow by
          // design: 64 at once on a loaded machine could pass the server's login time limit);
          // then all write at once.
          std::unique_ptr<nox::TNOXRemoteSessionManager> Session;
          {
            Logins.acquire();
            TReleaseOnExit Release{Logins};
            TArriveOnExit Arrive{LoggedIn};
            Session = Served.Remote(u"Client " + nox::IntegerToStr(Client));
          }
          LoggedIn.wait();
          TSqlDatabase Database(*Session, u"load");
          Database.Database().StartTransaction({}, -1);
          TStatement Insert = Database.Prepare(u"INSERT INTO t (id, client, name) VALUES (?, ?, ?)");
          nox::TNOXParamValues& P = Insert->ParamValues();
          for (int32_t I = 1; I <= RowsPerClient; ++I) {
            P[0].SetAsInteger(Client * RowsPerClient + I);
            P[1].SetAsInteger(Client);
            P[2].SetAsString(u"row " + nox::IntegerToStr(I));
            Insert->Execute();
            if (Insert->AffectedRowCount() == 1) ++Inserted;
          }
          Database.Database().Commit(true, false);
          ++Committed;
          TStatement Count = Database.Prepare(u"SELECT COUNT(*) FROM t WHERE id BETWEEN ? AND ?");
          Count->ParamValues()[0].SetAsInteger(Client * RowsPerClient + 1);
          Count->ParamValues()[1].SetAsInteger(Client * RowsPerClient + RowsPerClient);
          std::unique_ptr<nox::TNOXCursor> Result(Count->Execute());
          if (TSqlDatabase::CursorRows(*Result) == TRows{{std::to_string(RowsPerClient)}}) ++RangesCounted;
        } catch (const nox::ENOXException& Error) {
          std::lock_guard<std::mutex> Lock(FailuresLock);
          Failures.push_back("client " + std::to_string(Client) + ": " + std::to_string(Error.ErrorCode()) + " " +
                             nox::ToUtf8(Error.ErrorMsg()));
        }
      });
    for (std::thread& Thread : Threads) Thread.join();
  }
  EXPECT_TRUE(Failures.empty()) << Failures.size() << " clients failed, first: " << Failures.front();
  EXPECT_EQ(Inserted, Clients * RowsPerClient);
  EXPECT_EQ(Committed, Clients);
  EXPECT_EQ(RangesCounted, Clients);

  const int64_t Rows = int64_t(Clients) * RowsPerClient;
  const std::string ExpectedSum = std::to_string(Rows * (Rows + 1) / 2);
  {  // Another process sees every committed row.
    auto Local = Served.Local();
    TSqlDatabase Database(*Local, u"load");
    EXPECT_EQ((TRows{{std::to_string(Rows), ExpectedSum, std::to_string(Clients)}}),
              Database.Rows(u"SELECT COUNT(*), SUM(id), COUNT(DISTINCT client) FROM t"));
  }
  {  // A new client still logs in and reads, through the server, what the others wrote.
    auto Late = Served.Remote(u"Late");
    TSqlDatabase Database(*Late, u"load");
    EXPECT_EQ((TRows{{std::to_string(Rows), ExpectedSum}}), Database.Rows(u"SELECT COUNT(*), SUM(id) FROM t"));
  }
  Server->Signal(SIGTERM);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(30)), 0) << Server->Stderr();
}

}  // namespace
}  // namespace zep
