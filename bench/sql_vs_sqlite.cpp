// The SQL benchmark against the reference engine: five workloads run through this engine's own SQL
// on a local database (prepared statements, COMMIT flushed to disk with syncs), then the SQLite
// reference script with the same row count, and one line per workload with both times, their
// ratio, this engine's result and its execution plan. A sixth, of single-row statements that
// each commit on their own, has no reference.
//
// Usage: nox_sql_bench [N] [REFERENCE_SCRIPT]   (N defaults to the environment's N, else 1,000,000;
// without a script only this engine's side runs).
#include <stdio.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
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

// What one workload gave: its time, result text and plan text.
struct TWorkloadResult {
  std::string Name;
  double Seconds = 0;
  std::string Result;
  std::string Plan;
  std::string Usage;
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

// The reference time for a workload: the script's line that starts like the workload's name.
double ReferenceTime(const std::map<std::string, double>& Times, const std::string& Name) {
  const std::string Key = Name.substr(0, Name.find(' '));
  for (const auto& [Label, Seconds] : Times)
    if (Label.compare(0, Key.size(), Key) == 0) return Seconds;
  return 0;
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
  const char* EnvN = getenv("N");
  const int32_t RowCount = argc > 1 ? atoi(argv[1]) : (EnvN != nullptr ? atoi(EnvN) : 1000000);
  const std::string Script = argc > 2 ? argv[2] : "";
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
  std::map<std::string, double> Reference;
  long ReferencePeak = 0;
  if (!Script.empty()) Reference = RunReference(Script, RowCount, ReferencePeak);
  if (!Script.empty() && Reference.empty()) std::cerr << "the reference script gave no times\n";
  printf("N = %d\n%-32s %10s %10s %8s\n", RowCount, "workload", "ours (s)", "SQLite (s)", "ratio");
  for (const TWorkloadResult& Result : Results) {
    const double Theirs = ReferenceTime(Reference, Result.Name);
    if (Theirs > 0)
      printf("%-32s %10.3f %10.3f %8.2f\n", Result.Name.c_str(), Result.Seconds, Theirs, Result.Seconds / Theirs);
    else
      printf("%-32s %10.3f %10s %8s\n", Result.Name.c_str(), Result.Seconds, "-", "-");
  }
  printf("%-32s %10ld %10ld\n", "peak resident memory (KB)", OurPeak, ReferencePeak);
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
