// Statements that change scattered rows against the same statements over every row, through this
// engine's SQL on a local database (COMMIT flushed to disk with syncs). Each run fills a fresh table
// t (id INTEGER NOT NULL, g INTEGER, h INTEGER, s VARCHAR(8), PRIMARY KEY (id)) with N rows in one
// transaction (not timed), then times one workload and prints "label  seconds  cpu-seconds
// rows-changed" (wall time, then the process's user and system time over it).
// scattered_rows_sqlite.cpp does the same work in SQLite; scattered-rows.sh runs both, alternating.
//
// Usage: nox_scattered_bench N WORKLOAD
//   u7  UPDATE t SET g = 1 WHERE id MOD 7 = 4       (every 7th row, autocommit)
//   d7  DELETE FROM t WHERE id MOD 7 = 4            (every 7th row, autocommit)
//   ua  UPDATE t SET g = 1 WHERE id MOD 1 = 0       (every row, autocommit)
//   da  DELETE FROM t WHERE id MOD 1 = 0            (every row, autocommit)
//   t7  one transaction: UPDATE t SET g = 1 WHERE id MOD 7 = K for K = 0..4, then COMMIT
//   ta  one transaction: UPDATE t SET g = K + 1 WHERE id MOD 1 = 0 for K = 0..4, then COMMIT
// Every row is chosen by a condition of the same form as every 7th, so that both evaluate the same
// expression for each row read and differ only in the rows they change.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_sql.h"
#include "noxerror.h"
#include "noxexecstart.h"

namespace nox::bench {
namespace {

// User and system seconds this process has run so far.
double CpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  const auto Seconds = [](const timeval& Time) { return double(Time.tv_sec) + double(Time.tv_usec) / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

class TScatteredBench {
public:
  explicit TScatteredBench(int32_t RowCount) : FRowCount(RowCount), FFolder("nox-scattered-") {
    FDatabase = OpenScratchDatabase(FEngine, FSession, FFolder, u"bench", u"Scattered rows benchmark");
    Run(u"CREATE TABLE t (id INTEGER NOT NULL, g INTEGER, h INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
    Fill();
  }
  ~TScatteredBench() {
    if (FDatabase != nullptr && FDatabase->Opened()) FDatabase->Close(true);
  }

  // Times Workload (see the usage line); prints its line.
  void Time(const std::string& Workload) {
    const bool InTransaction = Workload[0] == 't';
    std::vector<String> Statements;
    if (Workload == "u7") Statements = {u"UPDATE t SET g = 1 WHERE id MOD 7 = 4"};
    if (Workload == "d7") Statements = {u"DELETE FROM t WHERE id MOD 7 = 4"};
    if (Workload == "ua") Statements = {u"UPDATE t SET g = 1 WHERE id MOD 1 = 0"};
    if (Workload == "da") Statements = {u"DELETE FROM t WHERE id MOD 1 = 0"};
    for (int32_t K = 0; K < 5; ++K) {
      if (Workload == "t7") Statements.push_back(u"UPDATE t SET g = 1 WHERE id MOD 7 = " + IntegerToStr(K));
      if (Workload == "ta") Statements.push_back(u"UPDATE t SET g = " + IntegerToStr(K + 1) + u" WHERE id MOD 1 = 0");
    }
    if (Statements.empty()) throw std::runtime_error("unknown workload " + Workload);
    std::vector<TStatement> Prepared;
    for (const String& Sql : Statements) Prepared.push_back(Prepare(Sql));
    int64_t Changed = 0;
    const double Cpu = CpuSeconds();
    const TClock::time_point Start = TClock::now();
    if (InTransaction) FDatabase->StartTransaction({}, -1);
    for (TStatement& Statement : Prepared) {
      std::unique_ptr<TNOXCursor> None(Statement->Execute());
      Changed += Statement->AffectedRowCount();
    }
    if (InTransaction) FDatabase->Commit(true, false);
    const double Seconds = SecondsSince(Start);
    printf("%-4s %10.3f %10.3f %10lld\n", Workload.c_str(), Seconds, CpuSeconds() - Cpu,
           static_cast<long long>(Changed));
  }

private:
  TStatement Prepare(StringView Sql) { return TStatement(FDatabase->PrepareStatement(String(Sql)), {FDatabase}); }

  void Run(StringView Sql) {
    TStatement Statement = Prepare(Sql);
    std::unique_ptr<TNOXCursor> None(Statement->Execute());
  }

  // Rows 1 to N: (i, 0, i, 'row' || i mod 100000), one transaction.
  void Fill() {
    FDatabase->StartTransaction({}, -1);
    TStatement Insert = Prepare(u"INSERT INTO t (id, g, h, s) VALUES (?, 0, ?, ?)");
    TNOXParamValues& P = Insert->ParamValues();
    for (int32_t I = 1; I <= FRowCount; ++I) {
      P[0].SetAsInteger(I);
      P[1].SetAsInteger(I);
      P[2].SetAsString(u"row" + IntegerToStr(I % 100000));
      Insert->Execute();
    }
    FDatabase->Commit(true, false);
  }

  const int32_t FRowCount;
  TBenchFolder FFolder;
  TNOXEngineManager FEngine;
  std::unique_ptr<TNOXLocalSessionManager> FSession;
  TNOXLocalDatabaseManager* FDatabase = nullptr;
};

}  // namespace
}  // namespace nox::bench

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: nox_scattered_bench N u7|d7|ua|da|t7|ta\n";
    return 2;
  }
  nox::StartExecutionLayer();
  try {
    nox::bench::TScatteredBench Bench(atoi(argv[1]));
    Bench.Time(argv[2]);
  } catch (const nox::ENOXException& Error) {
    std::cerr << "error " << Error.ErrorCode() << ": " << nox::ToUtf8(Error.ErrorMsg()) << "\n";
    return 1;
  }
  return 0;
}
