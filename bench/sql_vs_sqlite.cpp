// The SQL benchmark against the reference engine: five workloads run through this engine's own SQL
// on a local database (prepared statements, COMMIT flushed to disk with syncs), then the SQLite
// same-work script and the reference script with the same row count, and one line per workload
// with our time, the same-work time and their ratio, the reference script's time, this engine's
// result and its execution plan. Workloads 6 to 8 have no reference; the user workloads named by
// the letters of EXTRA (run in that order, after the numbered ones) have the same-work script's.
//
// Usage: nox_sql_bench [N] [SAME_WORK_SCRIPT [REFERENCE_SCRIPT]]   (N defaults to the environment's
// N, else 1,000,000; without scripts only this engine's side runs).
//        nox_sql_bench --reader FOLDER N SECONDS SEED | --writer FOLDER N SECONDS
//        (the processes of workload W, on the benchmark's configuration folder)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_sql.h"
#include "noxconfig.h"
#include "noxcursor.h"
#include "noxdatabases.h"
#include "noxdatetime.h"
#include "noxenginemgr.h"
#include "noxerror.h"
#include "noxexecstart.h"
#include "noxlocaldbmgr.h"
#include "noxlocalsession.h"
#include "noxnavigate.h"
#include "noxparam.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "noxvalue.h"

namespace nox::bench {
namespace {

// What one workload gave: its time, result text and plan text; for a rate (workload W) lookups or
// updates a second in Seconds. Reference names the same-work script's line it compares with (by
// default the line that starts with the name's first word).
struct TWorkloadResult {
  std::string Name;
  double Seconds = 0;
  std::string Result;
  std::string Plan;
  std::string Usage;
  std::string Reference;
  bool Rate = false;
};

// This process's CPU time, page faults and context switches so far: a query's share of them tells a
// wall time lost to waiting (the machine's load) from one spent working.
class TUsageMark {
public:
  TUsageMark() { getrusage(RUSAGE_SELF, &FStart); }

  // The usage since construction as one line of text.
  std::string Since() const {
    rusage Now{};
    getrusage(RUSAGE_SELF, &Now);
    char Text[200];
    snprintf(Text, sizeof Text, "user %.3f s, system %.3f s, minor faults %ld, context switches %ld voluntary / %ld involuntary",
             Seconds(Now.ru_utime) - Seconds(FStart.ru_utime), Seconds(Now.ru_stime) - Seconds(FStart.ru_stime),
             Now.ru_minflt - FStart.ru_minflt, Now.ru_nvcsw - FStart.ru_nvcsw, Now.ru_nivcsw - FStart.ru_nivcsw);
    return Text;
  }

private:
  static double Seconds(const timeval& Time) { return double(Time.tv_sec) + double(Time.tv_usec) / 1e6; }
  rusage FStart{};
};

// The peak resident memory of this process so far, in KB.
long PeakResidentKB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// Seconds of workload W's runs (MULTI_SECONDS, default 5).
double MultiSeconds() {
  const char* Text = getenv("MULTI_SECONDS");
  return Text != nullptr && atof(Text) > 0 ? atof(Text) : 5;
}

// A session logged in on the configuration in Folder (an engine path), with database "bench" open.
class TBenchSession {
public:
  TBenchSession(TNOXEngineManager& Engine, const String& Folder, const char16_t* Name) {
    Session = std::make_unique<TNOXLocalSessionManager>(&Engine, false, true);
    Session->LocalSettings().SetConfigPath(Folder);
    Session->Open(Name, u"Bench", u"SQL benchmark");
    Session->Login(u"Administrator", Engine.Settings().AdministratorPassword());
  }
  void OpenBench() { Database = static_cast<TNOXLocalDatabaseManager*>(Session->OpenDatabase(u"bench", ltShared)); }
  ~TBenchSession() {
    if (Database != nullptr && Database->Opened()) Database->Close(true);
  }

  std::unique_ptr<TNOXLocalSessionManager> Session;
  TNOXLocalDatabaseManager* Database = nullptr;
};

// Workload W's reader: point lookups for Seconds from a start of its own; prints its count.
int RunReader(const char* Folder, int32_t RowCount, double Seconds, int32_t Seed) {
  TNOXEngineManager Engine;
  TBenchSession Bench(Engine, FromUtf8(Folder), u"host:reader");
  Bench.OpenBench();
  TStatement Lookup(Bench.Database->PrepareStatement(u"SELECT amount FROM t WHERE id = ?"), {Bench.Database});
  TNOXParamValues& P = Lookup->ParamValues();
  int64_t Done = 0;
  int32_t Amount = -1;
  const TClock::time_point Start = TClock::now();
  for (int32_t I = Seed * 100003 + 1; SecondsSince(Start) < Seconds; ++I) {
    P[0].SetAsInteger(PointQueryId(I, RowCount));
    std::unique_ptr<TNOXCursor> Cursor(Lookup->Execute());
    ReadPointAmount(*Cursor, Amount);
    ++Done;
  }
  printf("reader %d: %lld lookups in %.3f s\n", Seed, (long long)Done, SecondsSince(Start));
  return 0;
}

// What begins the line of the writer's usage in its output.
constexpr const char* WriterUsagePrefix = "usage: ";

// Workload W's writer: autocommit updates of single rows by key for Seconds; prints its count.
int RunWriter(const char* Folder, int32_t RowCount, double Seconds) {
  TNOXEngineManager Engine;
  TBenchSession Bench(Engine, FromUtf8(Folder), u"host:writer");
  Bench.OpenBench();
  TStatement Update(Bench.Database->PrepareStatement(u"UPDATE t SET amount = amount + 1 WHERE id = ?"), {Bench.Database});
  TNOXParamValues& P = Update->ParamValues();
  int64_t Done = 0;
  // The CPU time and sleeps of the updates after the first, which also opens the table and fills
  // its caches' first blocks.
  std::optional<TUsageMark> Usage;
  const TClock::time_point Start = TClock::now();
  for (int32_t I = 1; SecondsSince(Start) < Seconds; ++I) {
    P[0].SetAsInteger(PointQueryId(I + 500000, RowCount));
    std::unique_ptr<TNOXCursor> Cursor(Update->Execute());
    if (++Done == 1) Usage.emplace();
  }
  printf("writer: %lld autocommit updates in %.3f s\n%s%s (the %lld after the first)\n", (long long)Done,
         SecondsSince(Start), WriterUsagePrefix, Usage ? Usage->Since().c_str() : "-", (long long)std::max<int64_t>(Done - 1, 0));
  return 0;
}

// A process of workload W: Run's exit code, 1 with the error on stderr when it fails.
template <class TRun>
int RunChild(const TRun& Run) {
  StartExecutionLayer();
  try {
    return Run();
  } catch (const ENOXException& Error) {
    std::cerr << "error " << Error.ErrorCode() << ": " << ToUtf8(Error.ErrorMsg()) << "\n";
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
  }
  return 1;
}

// This program started with Args, its output into a pipe whose read end goes to Out.
pid_t Spawn(const std::vector<std::string>& Args, int& Out) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = fork();
  if (Child == 0) {
    dup2(Pipe[1], 1);
    close(Pipe[0]);
    close(Pipe[1]);
    std::vector<char*> Argv;
    for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
    Argv.push_back(nullptr);
    execv("/proc/self/exe", Argv.data());
    _exit(127);
  }
  close(Pipe[1]);
  Out = Pipe[0];
  return Child;
}

// Everything a child wrote, once it ended; the child is waited for.
std::string ReadChild(pid_t Child, int Out) {
  std::string Text;
  char Chunk[256];
  for (ssize_t Got; (Got = read(Out, Chunk, sizeof Chunk)) > 0;) Text.append(Chunk, size_t(Got));
  close(Out);
  waitpid(Child, nullptr, 0);
  return Text;
}

class TSqlBench {
public:
  explicit TSqlBench(int32_t RowCount) : FRowCount(RowCount) {
    FDatabase = OpenScratchDatabase(FEngine, FSession, FFolder, u"bench", u"SQL benchmark");
  }
  ~TSqlBench() {
    if (FDatabase != nullptr && FDatabase->Opened()) FDatabase->Close(true);
  }

  std::vector<TWorkloadResult> Run() {
    RunOnce(u"CREATE TABLE t (id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(40), amount DECIMAL(19,4), "
            u"created TIMESTAMP)");
    RunOnce(u"CREATE TABLE u (id INTEGER PRIMARY KEY, label VARCHAR(40))");
    std::vector<TWorkloadResult> Results;
    Results.push_back(Insert());
    if (Wanted(2)) Results.push_back(PointLookups());
    if (Wanted(3))
      Results.push_back(SingleQuery("range scan 100k rows", u"SELECT SUM(amount) FROM t WHERE id BETWEEN 200000 AND 299999"));
    if (Wanted(4))
      Results.push_back(SingleQuery("group by 1k groups", u"SELECT name, COUNT(*), SUM(amount) FROM t GROUP BY name"));
    if (Wanted(5))
      Results.push_back(SingleQuery("join + aggregate",
                                    u"SELECT u.label, SUM(t.amount) FROM t JOIN u ON t.cat = u.id GROUP BY u.label"));
    if (Wanted(6)) AutocommitStatements(Results);
    if (Wanted(7)) {
      Results.push_back(SingleQuery("distinct 1k rows", u"SELECT DISTINCT name, cat FROM t"));
      Results.push_back(
          SingleQuery("ordered 100k rows", u"SELECT name, id FROM t WHERE id <= 100000 ORDER BY name, id"));
    }
    if (Wanted(8)) Results.push_back(UpdateInTransaction());
    const char* Extra = getenv("EXTRA");
    for (const char Letter : std::string(Extra != nullptr ? Extra : "")) UserWorkload(Letter, Results);
    return Results;
  }

private:
  // Whether workload Number runs: every one, unless WORKLOADS lists some (the insert always runs).
  static bool Wanted(int32_t Number) {
    const char* List = getenv("WORKLOADS");
    return List == nullptr || std::string(List).find(char('0' + Number)) != std::string::npos;
  }

  TStatement Prepare(StringView Sql) { return TStatement(FDatabase->PrepareStatement(String(Sql)), {FDatabase}); }

  void RunOnce(StringView Sql) {
    TStatement Statement = Prepare(Sql);
    std::unique_ptr<TNOXCursor> Cursor(Statement->Execute());
  }

  // 1: every row of t and u inserted through prepared INSERTs with parameters, one transaction.
  TWorkloadResult Insert() {
    const TUsageMark Usage;
    const TClock::time_point Start = TClock::now();
    // Statements of a transaction are not preparable: the database's own transaction calls are
    // what a script's START TRANSACTION and COMMIT run (COMMIT flushes with syncs).
    FDatabase->StartTransaction({}, -1);
    InsertRowsOfT(*FDatabase, FRowCount);
    TStatement InsertU = Prepare(u"INSERT INTO u (id, label) VALUES (?, ?)");
    TNOXParamValues& Q = InsertU->ParamValues();
    for (int32_t I = 0; I < 1000; ++I) {
      Q[0].SetAsInteger(I);
      Q[1].SetAsString(u"label" + IntegerToStr(I));
      InsertU->Execute();
    }
    FDatabase->Commit(true, false);
    TWorkloadResult Result{"insert " + std::to_string(FRowCount) + " rows, one txn", SecondsSince(Start), "", ""};
    Result.Usage = Usage.Since();
    Result.Result = CountText(u"t") + " rows in t, " + CountText(u"u") + " in u";
    return Result;
  }

  // 6: min(N, 10,000) single-row INSERTs into a table of its own, then as many single-row
  // UPDATEs, each statement outside a transaction (so each commits on its own); two results.
  void AutocommitStatements(std::vector<TWorkloadResult>& Results) {
    const int32_t Statements = std::min(FRowCount, 10000);
    const std::string Count = std::to_string(Statements);
    RunOnce(u"CREATE TABLE a (id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(40))");
    TStatement Insert = Prepare(u"INSERT INTO a (id, cat, name) VALUES (?, ?, ?)");
    TNOXParamValues& P = Insert->ParamValues();
    TClock::time_point Start = TClock::now();
    for (int32_t I = 1; I <= Statements; ++I) {
      P[0].SetAsInteger(I);
      P[1].SetAsInteger(I % 1000);
      P[2].SetAsString(u"name");
      Insert->Execute();
    }
    Results.push_back({Count + " autocommit INSERTs", SecondsSince(Start), CountText(u"a") + " rows in a", ""});
    TStatement Update = Prepare(u"UPDATE a SET cat = cat + 1 WHERE id = ?");
    TNOXParamValues& Q = Update->ParamValues();
    Start = TClock::now();
    for (int32_t I = 1; I <= Statements; ++I) {
      Q[0].SetAsInteger(I);
      Update->Execute();
    }
    Results.push_back({Count + " autocommit UPDATEs", SecondsSince(Start), "", ""});
  }

  // 8: one UPDATE of every row of t inside a transaction, committed; its result is the peak
  // resident memory (KB) before and after it: a statement's changes wait in the cache until
  // COMMIT, and what it keeps to take itself back adds to that.
  TWorkloadResult UpdateInTransaction() {
    const TClock::time_point Start = TClock::now();
    const long PeakBefore = PeakResidentKB();
    FDatabase->StartTransaction({}, -1);
    RunOnce(u"UPDATE t SET amount = amount + 1");
    const long PeakAfter = PeakResidentKB();
    FDatabase->Commit(true, false);
    TWorkloadResult Result{"update every row, one txn", SecondsSince(Start), "", ""};
    Result.Result = "peak KB " + std::to_string(PeakBefore) + " before, " + std::to_string(PeakAfter) + " after";
    return Result;
  }

  // The user workload named by Letter (the same-work script's letters; G, SQLite's GLOB, has no
  // counterpart here: L's LIKE is compared with it, as the LIKE that uses the index).
  void UserWorkload(char Letter, std::vector<TWorkloadResult>& Results) {
    TClock::time_point Start = TClock::now();
    switch (Letter) {
      case 'U': Results.push_back(UpdatesByKey()); break;
      case 'O': Results.push_back(OrderByNonIndexed()); break;
      case 'I':
        RunOnce(u"CREATE INDEX t_name ON t (name)");
        Results.push_back({"create index on name", SecondsSince(Start), "", "", "", "create index on name"});
        break;
      case 'L': Results.push_back(LikePrefix()); break;
      case 'D':
        Results.push_back(SingleQuery("count(distinct cat)", u"SELECT COUNT(DISTINCT cat) FROM t"));
        Results.back().Reference = "count(distinct cat) 1k values";
        Results.push_back(SingleQuery("count(distinct amount)", u"SELECT COUNT(DISTINCT amount) FROM t"));
        Results.back().Reference = "count(distinct amount) N values";
        break;
      case 'J': Results.push_back(ThreeTableJoin()); break;
      case 'A': {
        const TUsageMark Usage;
        RunOnce(u"UPDATE t SET amount = amount + 1 WHERE cat >= 500");
        Results.push_back({"autocommit update half the rows", SecondsSince(Start), "", "", Usage.Since(),
                           "autocommit update half the rows"});
        break;
      }
      case 'X': {
        const TUsageMark Usage;
        RunOnce(u"DELETE FROM t WHERE cat < 500");
        const double Seconds = SecondsSince(Start);
        Results.push_back({"autocommit delete half the rows", Seconds, CountText(u"t") + " rows left", "",
                           Usage.Since(), "delete half the rows (cat < 500)"});
        break;
      }
      case 'W': ReadersBesideWriter(Results); break;
      default: break;
    }
  }

  // U: UPDATES (default 2,000) autocommit single-row UPDATEs of t by key, spread as the lookups.
  TWorkloadResult UpdatesByKey() {
    const int32_t Updates = getenv("UPDATES") != nullptr ? atoi(getenv("UPDATES")) : 2000;
    TStatement Update = Prepare(u"UPDATE t SET amount = amount + 1 WHERE id = ?");
    TNOXParamValues& P = Update->ParamValues();
    const TClock::time_point Start = TClock::now();
    for (int32_t I = 1; I <= Updates; ++I) {
      P[0].SetAsInteger(PointQueryId(I, FRowCount));
      std::unique_ptr<TNOXCursor> None(Update->Execute());
    }
    const std::string Name = std::to_string(Updates) + " autocommit UPDATEs by pk";
    return {Name, SecondsSince(Start), "", "", "", Name};
  }

  // O: every row of t ordered by a column without an index, each row's values read.
  TWorkloadResult OrderByNonIndexed() {
    TWorkloadResult Result{"order by non-indexed, all rows", 0, "", "", "", "order by non-indexed, all rows"};
    const TUsageMark Usage;
    const TClock::time_point Start = TClock::now();
    TStatement Query = Prepare(u"SELECT id, name, amount FROM t ORDER BY name DESC, amount");
    std::unique_ptr<TNOXCursor> Cursor(Query->Execute());
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    const std::vector<int32_t> Visible = VisibleColumns(*Cursor);
    int64_t Rows = 0, IdSum = 0, AmountSum = 0;
    std::string First, Last;
    for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
      Cursor->ReadCurrentRow(*Row);
      ++Rows;
      const int64_t Id = Row->Values()[Visible[0]].AsLargeInt();
      IdSum += Id;
      AmountSum += Row->Values()[Visible[2]].AsCurrency();
      if (Rows == 1) First = ToUtf8(Row->Values()[Visible[1]].AsString()) + "/" + std::to_string(Id);
      if (Rows == FRowCount) Last = ToUtf8(Row->Values()[Visible[1]].AsString()) + "/" + std::to_string(Id);
    }
    Result.Seconds = SecondsSince(Start);
    Result.Usage = Usage.Since();
    Result.Result = std::to_string(Rows) + " rows, first " + First + ", last " + Last + ", id sum " +
                    std::to_string(IdSum) + ", amount " + DecimalText(AmountSum);
    return Result;
  }

  // L: ten queries with a LIKE prefix on name (indexed after I), summing the amounts.
  TWorkloadResult LikePrefix() {
    TWorkloadResult Result{"10 x LIKE 'nameK%' (indexed col)", 0, "", "", "", "10 x GLOB 'nameK*' (index used)"};
    int64_t Sum = 0;
    const TUsageMark Usage;
    const TClock::time_point Start = TClock::now();
    for (int32_t K = 10; K <= 19; ++K) {
      TStatement Query =
          Prepare(u"SELECT COUNT(*), SUM(amount) FROM t WHERE name LIKE 'name" + IntegerToStr(K) + u"%'");
      Query->SetWantExecutionPlan(K == 10);
      std::unique_ptr<TNOXCursor> Cursor(Query->Execute());
      std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
      const std::vector<int32_t> Visible = VisibleColumns(*Cursor);
      Cursor->First();
      if (!Cursor->GetEoF()) {
        Cursor->ReadCurrentRow(*Row);
        const TNOXValue& Total = Row->Values()[Visible.back()];
        Sum += Total.Null() ? 0 : Total.AsCurrency();
      }
      if (K == 10) Result.Plan = ToUtf8(Query->ExecutionPlan());
    }
    Result.Seconds = SecondsSince(Start);
    Result.Usage = Usage.Since();
    Result.Result = "sum " + DecimalText(Sum);
    return Result;
  }

  // J: t joined to c (1,000 rows) and v (10 rows), grouped by v's region; c and v are filled
  // untimed.
  TWorkloadResult ThreeTableJoin() {
    RunOnce(u"CREATE TABLE c (id INTEGER PRIMARY KEY, vid INTEGER, label VARCHAR(40))");
    RunOnce(u"CREATE TABLE v (id INTEGER PRIMARY KEY, region VARCHAR(20))");
    TStatement InsertC = Prepare(u"INSERT INTO c (id, vid, label) VALUES (?, ?, ?)");
    for (int32_t I = 0; I < 1000; ++I) {
      InsertC->ParamValues()[0].SetAsInteger(I);
      InsertC->ParamValues()[1].SetAsInteger(I % 10);
      InsertC->ParamValues()[2].SetAsString(u"c" + IntegerToStr(I));
      std::unique_ptr<TNOXCursor> None(InsertC->Execute());
    }
    TStatement InsertV = Prepare(u"INSERT INTO v (id, region) VALUES (?, ?)");
    for (int32_t I = 0; I < 10; ++I) {
      InsertV->ParamValues()[0].SetAsInteger(I);
      InsertV->ParamValues()[1].SetAsString(u"region" + IntegerToStr(I));
      std::unique_ptr<TNOXCursor> None(InsertV->Execute());
    }
    TWorkloadResult Result = SingleQuery(
        "3-table join + group by",
        u"SELECT v.region, SUM(t.amount) FROM t JOIN c ON t.cat = c.id JOIN v ON c.vid = v.id GROUP BY v.region");
    Result.Reference = "3-table join + group by";
    return Result;
  }

  // W: four reader processes of point lookups for MULTI_SECONDS alone, then beside a writer
  // process of autocommit single-row updates; three rates.
  void ReadersBesideWriter(std::vector<TWorkloadResult>& Results) {
    const std::string Seconds = std::to_string(MultiSeconds());
    for (const bool WithWriter : {false, true}) {
      int WriterOut = -1;
      const pid_t Writer = WithWriter ? Spawn({"nox_sql_bench", "--writer", FFolder.Utf8Path() + "/",
                                               std::to_string(FRowCount), Seconds}, WriterOut)
                                      : -1;
      std::vector<std::pair<pid_t, int>> Readers;
      for (int32_t R = 0; R < 4; ++R) {
        int Out = -1;
        const pid_t Reader = Spawn({"nox_sql_bench", "--reader", FFolder.Utf8Path() + "/", std::to_string(FRowCount),
                                    Seconds, std::to_string(R)}, Out);
        Readers.emplace_back(Reader, Out);
      }
      double Lookups = 0;
      for (const auto& [Reader, Out] : Readers) {
        long long Done = 0;
        double Took = 0;
        if (sscanf(ReadChild(Reader, Out).c_str(), "reader %*d: %lld lookups in %lf", &Done, &Took) == 2 && Took > 0)
          Lookups += double(Done) / Took;
      }
      const char* Name = WithWriter ? "4 readers + writer (lookups/s)" : "4 readers alone (lookups/s)";
      Results.push_back({Name, Lookups, "", "", "", Name, true});
      if (!WithWriter) continue;
      long long Done = 0;
      double Took = 0;
      const std::string Text = ReadChild(Writer, WriterOut);
      const double Updates = sscanf(Text.c_str(), "writer: %lld autocommit updates in %lf", &Done, &Took) == 2 && Took > 0
                                 ? double(Done) / Took
                                 : 0;
      const size_t UsageAt = Text.find(WriterUsagePrefix);
      std::string Usage = UsageAt == std::string::npos ? "" : Text.substr(UsageAt + strlen(WriterUsagePrefix));
      if (!Usage.empty() && Usage.back() == '\n') Usage.pop_back();
      Results.push_back({"writer + 4 readers (updates/s)", Updates, Text.substr(0, Text.find('\n')), "", Usage,
                         "writer + 4 readers (updates/s)", true});
    }
  }

  std::string CountText(StringView Table) {
    TStatement Count = Prepare(u"SELECT COUNT(*) FROM " + String(Table));
    std::unique_ptr<TNOXCursor> Cursor(Count->Execute());
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->First();
    Cursor->ReadCurrentRow(*Row);
    return ToUtf8(Row->Values()[VisibleColumns(*Cursor).front()].AsString());
  }

  // 2: 100,000 runs of one prepared point lookup, summing the amounts read.
  TWorkloadResult PointLookups() {
    const int32_t Lookups = 100000;
    TWorkloadResult Result{"100k point lookups", 0, "", ""};
    int64_t Sum = 0, Expected = 0;
    const TUsageMark Usage;
    const TClock::time_point Start = TClock::now();
    TStatement Lookup = Prepare(u"SELECT amount FROM t WHERE id = ?");
    TNOXParamValues& P = Lookup->ParamValues();
    int32_t Amount = -1;
    for (int32_t I = 1; I <= Lookups; ++I) {
      const int32_t Id = PointQueryId(I, FRowCount);
      P[0].SetAsInteger(Id);
      Lookup->SetWantExecutionPlan(I == 1);
      std::unique_ptr<TNOXCursor> Cursor(Lookup->Execute());
      if (I == 1) Result.Plan = ToUtf8(Lookup->ExecutionPlan());
      Sum += ReadPointAmount(*Cursor, Amount);
      Expected += int64_t(Id) * 2500;
    }
    Result.Seconds = SecondsSince(Start);
    Result.Usage = Usage.Since();
    Result.Result = "sum " + DecimalText(Sum) + " (expected " + DecimalText(Expected) + ")";
    return Result;
  }

  // 3 to 5: one query run once, every row of its result read.
  TWorkloadResult SingleQuery(const char* Name, StringView Sql) {
    TWorkloadResult Result{Name, 0, "", ""};
    int32_t Rows = 0;
    std::string First, Last;
    int64_t Count = 0, Sum = 0;
    const TUsageMark Usage;
    const TClock::time_point Start = TClock::now();
    TStatement Query = Prepare(Sql);
    Query->SetWantExecutionPlan(true);
    std::unique_ptr<TNOXCursor> Cursor(Query->Execute());
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    const std::vector<int32_t> Visible = VisibleColumns(*Cursor);
    const size_t Columns = Visible.size();
    for (Cursor->First(); !Cursor->GetEoF(); Cursor->Next()) {
      Cursor->ReadCurrentRow(*Row);
      ++Rows;
      std::string Text;
      for (int32_t C : Visible) {
        const TNOXValue& Value = Row->Values()[C];
        if (!Text.empty()) Text += "|";
        Text += Value.Null() ? "NULL" : ToUtf8(Value.AsString());
      }
      if (Rows == 1) First = Text;
      Last = Text;
      // The last column is a sum; with three columns the middle one is a count.
      const TNOXValue& Total = Row->Values()[Visible.back()];
      Sum += Total.Null() ? 0 : Total.AsCurrency();
      if (Columns >= 3) Count += Row->Values()[Visible[Columns - 2]].AsLargeInt();
    }
    Result.Seconds = SecondsSince(Start);
    Result.Usage = Usage.Since();
    Result.Plan = ToUtf8(Query->ExecutionPlan());
    Result.Result = std::to_string(Rows) + " rows, first " + First + ", last " + Last + ", total " + DecimalText(Sum);
    if (Columns >= 3) Result.Result += ", count " + std::to_string(Count);
    return Result;
  }

  const int32_t FRowCount;
  TBenchFolder FFolder{"noxsqlbench"};
  TNOXEngineManager FEngine;
  std::unique_ptr<TNOXLocalSessionManager> FSession;
  TNOXLocalDatabaseManager* FDatabase = nullptr;
};

constexpr char kPeakLabel[] = "peak resident memory ";

// The reference script's times by line label (its output: label, seconds, "s"), and its peak
// resident memory in KB (of the script and the processes it ran, as time(1) reports it: a process
// forked from this one would count this process's memory as its own).
std::map<std::string, double> RunReference(const std::string& Script, int32_t RowCount, long& PeakKB) {
  std::map<std::string, double> Times;
  const std::string Command = "N=" + std::to_string(RowCount) + " /usr/bin/time -f '" + kPeakLabel +
                              "%M' bash '" + Script + "' 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Times;
  char Line[512];
  while (fgets(Line, sizeof Line, Pipe) != nullptr) {
    std::string Text(Line);
    if (Text.compare(0, sizeof kPeakLabel - 1, kPeakLabel) == 0) {
      PeakKB = atol(Text.c_str() + sizeof kPeakLabel - 1);
      continue;
    }
    const size_t End = Text.rfind(" s");
    if (End == std::string::npos) continue;
    const size_t NumberStart = Text.find_last_of(' ', End - 1);
    if (NumberStart == std::string::npos) continue;
    std::string Label = Text.substr(0, NumberStart);
    while (!Label.empty() && Label.back() == ' ') Label.pop_back();
    Times[Label] = atof(Text.c_str() + NumberStart + 1);
  }
  pclose(Pipe);
  return Times;
}

// The reference time for a workload: the script's line its Reference names, or else the line that
// starts like the workload's name; 0 when there is none.
double ReferenceTime(const std::map<std::string, double>& Times, const TWorkloadResult& Result) {
  if (!Result.Reference.empty()) {
    const auto Found = Times.find(Result.Reference);
    return Found == Times.end() ? 0 : Found->second;
  }
  const std::string Key = Result.Name.substr(0, Result.Name.find(' '));
  for (const auto& [Label, Seconds] : Times)
    if (Label.compare(0, Key.size(), Key) == 0) return Seconds;
  return 0;
}

// A figure, or "-" when there is none.
std::string Figure(double Value, const char* Format) {
  if (Value <= 0) return "-";
  char Text[32];
  snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

// Each plan line indented under its workload.
void PrintPlan(const std::string& Plan) {
  std::istringstream Lines(Plan);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::cout << "      " << Line << "\n";
  }
}

}  // namespace
}  // namespace nox::bench

int main(int argc, char** argv) {
  using namespace nox::bench;
  if (argc == 6 && strcmp(argv[1], "--reader") == 0)
    return RunChild([&] { return RunReader(argv[2], atoi(argv[3]), atof(argv[4]), atoi(argv[5])); });
  if (argc == 5 && strcmp(argv[1], "--writer") == 0)
    return RunChild([&] { return RunWriter(argv[2], atoi(argv[3]), atof(argv[4])); });
  const char* EnvN = getenv("N");
  const int32_t RowCount = argc > 1 ? atoi(argv[1]) : (EnvN != nullptr ? atoi(EnvN) : 1000000);
  const std::string SameWork = argc > 2 ? argv[2] : "";
  const std::string Script = argc > 3 ? argv[3] : "";
  if (RowCount < 1) {
    std::cerr << "N must be a positive row count\n";
    return 2;
  }
  std::vector<TWorkloadResult> Results;
  // The program drives sessions without the components: it sets the execution layer's factories.
  nox::StartExecutionLayer();
  try {
    TSqlBench Bench(RowCount);
    Results = Bench.Run();
  } catch (const nox::ENOXException& Error) {
    std::cerr << "error " << Error.ErrorCode() << ": " << nox::ToUtf8(Error.ErrorMsg()) << "\n";
    return 1;
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
    return 1;
  }
  // Peak resident memory in KB of our run (this process).
  const long OurPeak = PeakResidentKB();
  std::map<std::string, double> Same, Reference;
  long SamePeak = 0, ReferencePeak = 0;
  if (!SameWork.empty()) Same = RunReference(SameWork, RowCount, SamePeak);
  if (!SameWork.empty() && Same.empty()) std::cerr << "the same-work script gave no times\n";
  if (!Script.empty()) Reference = RunReference(Script, RowCount, ReferencePeak);
  if (!Script.empty() && Reference.empty()) std::cerr << "the reference script gave no times\n";
  // The ratio is ours over the same-work script's time; for a rate, the same-work rate over ours.
  printf("N = %d\n%-34s %10s %11s %8s %10s\n", RowCount, "workload", "ours", "same-work", "ratio", "script");
  for (const TWorkloadResult& Result : Results) {
    const double Theirs = ReferenceTime(Same, Result);
    const double ScriptTime = Result.Rate ? 0 : ReferenceTime(Reference, Result);
    const double Ratio = Theirs > 0 && Result.Seconds > 0 ? (Result.Rate ? Theirs / Result.Seconds : Result.Seconds / Theirs) : 0;
    const char* Format = Result.Rate ? "%.0f" : "%.3f";
    printf("%-34s %10s %11s %8s %10s\n", Result.Name.c_str(), Figure(Result.Seconds, Format).c_str(),
           Figure(Theirs, Format).c_str(), Figure(Ratio, "%.2f").c_str(), Figure(ScriptTime, "%.3f").c_str());
  }
  printf("%-34s %10ld %11ld %8s %10ld\n", "peak resident memory (KB)", OurPeak, SamePeak, "", ReferencePeak);
  for (const TWorkloadResult& Result : Results) {
    std::cout << "\n== " << Result.Name << "\n   result: " << Result.Result << "\n";
    if (!Result.Usage.empty()) std::cout << "   usage: " << Result.Usage << "\n";
    if (!Result.Plan.empty()) {
      std::cout << "   plan:\n";
      PrintPlan(Result.Plan);
    }
  }
  return 0;
}
