// The client/server round-trip benchmark: table t of the SQL benchmark (N rows) loaded through a
// local session, then two workloads timed through a local session and through a remote session to
// the ZEPServer program on 127.0.0.1: (1) 100,000 runs of the prepared point query
// SELECT amount FROM t WHERE id = ?, id = (i x 7919) mod N + 1, reading the row; (2) every row of
// SELECT * FROM t read with RowsToRead 256. A short traced run counts the requests each query
// sends. The PostgreSQL figures of the same workloads come from the script (bench/
// remote-roundtrip.sh) in PG_POINT and PG_SCAN (seconds), or PG_NOTE says why there are none.
// It prints times, requests per query, time per request and ratios; it asserts nothing.
//
// Usage: nox_remote_bench ZEPSERVER_BINARY [N]   (N defaults to 100,000)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

#include "bench_sql.h"
#include "noxconfig.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "noxlocalsession.h"
#include "noxparam.h"
#include "noxremote.h"
#include "noxsocket.h"
#include "noxvalue.h"

namespace nox::bench {
namespace {

constexpr int32_t PointQueries = 100000;
constexpr int32_t ScanRowsToRead = 256;
// Point queries run with tracing on to count requests (not timed).
constexpr int32_t TracedQueries = 1000;

// What one side (local or remote) gave for the two workloads.
struct TSideResult {
  double PointSeconds = 0;
  double ScanSeconds = 0;
  std::string PointResult;
  std::string ScanResult;
};

// Requests sent, by code.
using TRequestCounts = std::map<int32_t, int64_t>;

int64_t Total(const TRequestCounts& Counts) {
  int64_t Sum = 0;
  for (const auto& [Code, Count] : Counts) Sum += Count;
  return Sum;
}

std::string CountsText(const TRequestCounts& Counts, int64_t Per) {
  std::string Text;
  for (const auto& [Code, Count] : Counts) {
    if (!Text.empty()) Text += ", ";
    char Item[64];
    snprintf(Item, sizeof Item, "%d x %.2f", Code, double(Count) / double(Per));
    Text += Item;
  }
  return Text;
}

// The two workloads on database "bench" of Session (either kind), open while the object lives.
class TWorkloads {
public:
  TWorkloads(TNOXSessionManager& Session, int32_t RowCount) : FSession(Session), FRowCount(RowCount) {
    FDatabase = FSession.OpenDatabase(u"bench", ltShared);
  }
  ~TWorkloads() { FSession.CloseDatabase(FDatabase); }

  // Runs of the point query, one statement prepared once, summing the amounts read; Count runs
  // from run First.
  double PointQueries(int32_t First, int32_t Count, std::string& Result) {
    int64_t Sum = 0, Expected = 0;
    const TClock::time_point Start = TClock::now();
    int32_t Amount = -1;
    TStatement Lookup = Prepare(u"SELECT amount FROM t WHERE id = ?");
    TNOXParamValues& P = Lookup->ParamValues();
    for (int32_t I = First; I < First + Count; ++I) {
      const int32_t Id = PointQueryId(I, FRowCount);
      P[0].SetAsInteger(Id);
      std::unique_ptr<TNOXCursor> Cursor(Lookup->Execute());
      Sum += ReadPointAmount(*Cursor, Amount);
      Expected += int64_t(Id) * 2500;
    }
    const double Seconds = SecondsSince(Start);
    Result = "sum " + DecimalText(Sum) + " (expected " + DecimalText(Expected) + ")";
    return Seconds;
  }

  // Every row of SELECT * FROM t, read RowsToRead at a time.
  double Scan(std::string& Result) {
    int64_t Rows = 0, IdSum = 0;
    const TClock::time_point Start = TClock::now();
    TStatement Query = Prepare(u"SELECT * FROM t");
    std::unique_ptr<TNOXCursor> Cursor(Query->Execute());
    Cursor->SetRowsToRead(ScanRowsToRead);
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    const int32_t Id = VisibleColumns(*Cursor).front();
    for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
      Cursor->ReadCurrentRow(*Row);
      ++Rows;
      IdSum += Row->Values()[Id].AsInteger();
    }
    const double Seconds = SecondsSince(Start);
    const int64_t N = FRowCount;
    Result = std::to_string(Rows) + " rows, id sum " + std::to_string(IdSum) + " (expected " +
             std::to_string(N * (N + 1) / 2) + ")";
    return Seconds;
  }

  TSideResult Run() {
    TSideResult Result;
    Result.PointSeconds = PointQueries(1, nox::bench::PointQueries, Result.PointResult);
    Result.ScanSeconds = Scan(Result.ScanResult);
    return Result;
  }

  TStatement Prepare(StringView Sql) { return TStatement(FDatabase->PrepareStatement(String(Sql)), {FDatabase}); }

private:
  TNOXSessionManager& FSession;
  TNOXDatabaseManager* FDatabase = nullptr;
  const int32_t FRowCount;
};

// Table t of the SQL benchmark, N rows, through prepared INSERTs in one transaction.
double LoadTable(TNOXDatabaseManager& Database, int32_t RowCount) {
  const TClock::time_point Start = TClock::now();
  {
    TStatement Create(Database.PrepareStatement(u"CREATE TABLE t (id INTEGER PRIMARY KEY, cat INTEGER, "
                                                u"name VARCHAR(40), amount DECIMAL(19,4), created TIMESTAMP)"),
                      {&Database});
    std::unique_ptr<TNOXCursor> None(Create->Execute());
  }
  Database.StartTransaction({}, -1);
  InsertRowsOfT(Database, RowCount);
  Database.Commit(true, false);
  return SecondsSince(Start);
}

// A loopback port that was free a moment ago (the system's choice for a listener on port 0).
int FreePort() {
  TNOXSocketWrapper Probe;
  Probe.Listen(u"", u"127.0.0.1", u"", 0, false);
  const int Port = Probe.LocalPort();
  Probe.Close();
  return Port;
}

// The ZEPServer program serving Folder's configuration on 127.0.0.1:Port while the object lives
// (stopped with SIGTERM at the end, killed when it does not stop within 30 s).
class THostProcess {
public:
  THostProcess(const std::string& Program, const std::string& Folder, int Port) {
    const std::string Ini = Folder + "/ZEPServer.ini";
    {
      std::ofstream File(Ini, std::ios::binary | std::ios::trunc);
      File << "[Server]\r\nConfiguration Folder=" << Folder << "/Data\r\nServer Address=127.0.0.1\r\nServer Port="
           << Port << "\r\nServer Run Jobs=0\r\nServer Authorized Addresses=*\r\n";
    }
    chmod(Ini.c_str(), 0600);
    int Ready[2];
    if (pipe2(Ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      dup2(Ready[1], 3);
      setenv("ZEP_SERVICE_LOCK_FD", "3", 1);
      execl(Program.c_str(), Program.c_str(), "--ini", Ini.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(Ready[1]);
    const bool Came = AwaitReady(Ready[0]);
    close(Ready[0]);
    if (!Came) {
      Stop();
      throw std::runtime_error("the server did not report ready");
    }
  }
  ~THostProcess() { Stop(); }

  // SIGTERM, then a wait of at most 30 s; the exit code (-1 killed or ended by a signal).
  int Stop() {
    if (FPid <= 0) return FExitCode;
    kill(FPid, SIGTERM);
    int Status = 0;
    for (int Waited = 0; waitpid(FPid, &Status, WNOHANG) == 0; ++Waited) {
      if (Waited == 3000) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &Status, 0);
        break;
      }
      usleep(10000);
    }
    FExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    FPid = -1;
    return FExitCode;
  }

private:
  // Reads the ready pipe line by line (the server reports "starting" before "ready") until the
  // line "ready", the pipe's end or 30 s; whether "ready" came.
  static bool AwaitReady(int Pipe) {
    const TClock::time_point Start = TClock::now();
    std::string Text;
    for (;;) {
      for (size_t End; (End = Text.find('\n')) != std::string::npos; Text.erase(0, End + 1))
        if (Text.compare(0, End, "ready") == 0) return true;
      const int Left = 30000 - int(SecondsSince(Start) * 1000);
      pollfd Wait{Pipe, POLLIN, 0};
      if (Left <= 0 || poll(&Wait, 1, Left) <= 0) return false;
      char Chunk[64];
      const ssize_t Got = read(Pipe, Chunk, sizeof Chunk);
      if (Got <= 0) return false;
      Text.append(Chunk, size_t(Got));
    }
  }

  pid_t FPid = -1;
  int FExitCode = -1;
};

// The figures of one run.
struct TBenchResult {
  double LoadSeconds = 0;
  TSideResult Local;
  TSideResult Remote;
  bool RemoteRan = false;
  std::string RemoteFailure;
  TRequestCounts PointRequests;  // over TracedQueries point queries
  TRequestCounts ScanRequests;   // over one scan
};

TBenchResult RunBench(const std::string& ServerProgram, int32_t RowCount) {
  TBenchResult Result;
  TBenchFolder Folder("noxremotebench");
  std::filesystem::create_directories(Folder.Utf8Path() + "/Data");
  TNOXEngineManager Engine;
  {
    TNOXLocalSessionManager Session(&Engine, false, true);
    Session.LocalSettings().SetConfigPath(FromUtf8(Folder.Utf8Path() + "/Data/"));
    Session.Open(u"bench:local", u"Bench", u"round-trip benchmark");
    Session.Login(u"Administrator", Engine.Settings().AdministratorPassword());
    TNOXDatabaseContainer* Entry = Session.BeginCreateDatabase(u"bench");
    Entry->SetPath(u"bench");
    Session.EndCreateDatabase(Entry);
    TNOXDatabaseManager* Database = Session.OpenDatabase(u"bench", ltShared);
    Result.LoadSeconds = LoadTable(*Database, RowCount);
    Session.CloseDatabase(Database);
    Result.Local = TWorkloads(Session, RowCount).Run();
  }
  const int Port = FreePort();
  THostProcess Host(ServerProgram, Folder.Utf8Path(), Port);
  try {
    TNOXRemoteSessionManager Session(&Engine, false);
    Session.SetAddress(u"127.0.0.1");
    Session.SetPort(Port);
    Session.SetPing(false);
    Session.Open(u"bench:remote", u"Bench", u"round-trip benchmark");
    Session.Login(u"Administrator", Engine.Settings().AdministratorPassword());
    Result.Remote = TWorkloads(Session, RowCount).Run();
    Result.RemoteRan = true;
    TWorkloads Workloads(Session, RowCount);
    // The traced runs: every request sent counted by its code (replies carry a result code).
    TRequestCounts* Counting = &Result.PointRequests;
    Session.OnTrace = [&Counting](TNOXCommsTrace& Trace) {
      if (Trace.ResultCode == -1) ++(*Counting)[Trace.FunctionCode];
    };
    std::string Ignored;
    {
      // The statement's own prepare and free are not part of a run: they are subtracted.
      Session.SetTracing(true);
      Workloads.PointQueries(1, TracedQueries, Ignored);
      Counting = &Result.ScanRequests;
      Workloads.Scan(Ignored);
      Session.SetTracing(false);
    }
    for (TRequestCounts* Counts : {&Result.PointRequests, &Result.ScanRequests}) {
      if (--(*Counts)[rqPrepareStatement] == 0) Counts->erase(rqPrepareStatement);
      if (--(*Counts)[rqFreeStatement] == 0) Counts->erase(rqFreeStatement);
    }
    Session.Logout();
  } catch (const ENOXException& Error) {
    Result.RemoteFailure = std::to_string(Error.ErrorCode()) + " " + ToUtf8(Error.ErrorMsg());
  } catch (const std::exception& Error) {
    Result.RemoteFailure = Error.what();
  }
  return Result;
}

// Seconds from the environment variable Name; 0 when it is missing or not a positive number.
double EnvSeconds(const char* Name) {
  const char* Value = getenv(Name);
  return Value == nullptr ? 0 : std::max(0.0, atof(Value));
}

std::string Figure(double Value, const char* Format) {
  if (Value <= 0) return "-";
  char Text[32];
  snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

// One workload's line: times, requests per query, our time per request, and the ratios of our
// remote time and of our time per request to PostgreSQL's time per query.
void PrintLine(const char* Name, double Remote, double Local, double PgSeconds, int32_t Queries, double RequestsPerQuery) {
  const double PerRequest = Remote > 0 && RequestsPerQuery > 0 ? Remote / (Queries * RequestsPerQuery) : 0;
  const double PgPerQuery = PgSeconds / Queries;
  printf("%-26s %10s %10s %10s %9s %12s %9s %12s\n", Name, Figure(Remote, "%.3f").c_str(), Figure(Local, "%.3f").c_str(),
         Figure(PgSeconds, "%.3f").c_str(), Figure(RequestsPerQuery, "%.2f").c_str(), Figure(PerRequest * 1e6, "%.1f").c_str(),
         Figure(PgSeconds > 0 ? Remote / PgSeconds : 0, "%.2f").c_str(),
         Figure(PgSeconds > 0 ? PerRequest / PgPerQuery : 0, "%.3f").c_str());
}

}  // namespace
}  // namespace nox::bench

int main(int argc, char** argv) {
  using namespace nox::bench;
  if (argc < 2) {
    std::cerr << "usage: nox_remote_bench ZEPSERVER_BINARY [N]\n";
    return 2;
  }
  const int32_t RowCount = argc > 2 ? atoi(argv[2]) : 100000;
  if (RowCount < 1) {
    std::cerr << "N must be a positive row count\n";
    return 2;
  }
  // The driver's local session runs queries: it sets the execution layer's factories itself.
  nox::StartExecutionLayer();
  TBenchResult Result;
  try {
    Result = RunBench(argv[1], RowCount);
  } catch (const nox::ENOXException& Error) {
    std::cerr << "error " << Error.ErrorCode() << ": " << nox::ToUtf8(Error.ErrorMsg()) << "\n";
    return 1;
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
    return 1;
  }
  const double PgPoint = EnvSeconds("PG_POINT"), PgScan = EnvSeconds("PG_SCAN");
  const double PointRequests = double(Total(Result.PointRequests)) / TracedQueries;
  const double ScanRequests = double(Total(Result.ScanRequests));
  printf("N = %d; t loaded through a local session in %.3f s\n\n", RowCount, Result.LoadSeconds);
  printf("%-26s %10s %10s %10s %9s %12s %9s %12s\n", "workload", "remote (s)", "local (s)", "PgSQL (s)", "req/query",
         "us/request", "remote/PG", "req/PG query");
  PrintLine("100k point queries", Result.Remote.PointSeconds, Result.Local.PointSeconds, PgPoint, PointQueries, PointRequests);
  PrintLine("scan, RowsToRead 256", Result.Remote.ScanSeconds, Result.Local.ScanSeconds, PgScan, 1, ScanRequests);
  printf("\nrequests per point query: %s\n", CountsText(Result.PointRequests, TracedQueries).c_str());
  printf("requests of the scan: %s\n", CountsText(Result.ScanRequests, 1).c_str());
  printf("local:  point %s; scan %s\n", Result.Local.PointResult.c_str(), Result.Local.ScanResult.c_str());
  if (Result.RemoteRan)
    printf("remote: point %s; scan %s\n", Result.Remote.PointResult.c_str(), Result.Remote.ScanResult.c_str());
  if (!Result.RemoteFailure.empty()) printf("remote side failed: %s\n", Result.RemoteFailure.c_str());
  if (PgPoint <= 0 || PgScan <= 0) {
    const char* Note = getenv("PG_NOTE");
    printf("PostgreSQL: %s\n", Note != nullptr ? Note : "no figures given (PG_POINT, PG_SCAN)");
  }
  return 0;
}
