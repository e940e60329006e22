// SQLite doing the work of nox_scattered_bench (scattered_rows.cpp): the same table filled fresh
// with the same rows in one transaction (not timed), then one workload timed, printed as
// "label  seconds  cpu-seconds  rows-changed". Rollback journal (DELETE), synchronous=FULL, default page cache.
// Built and run by scattered-rows.sh.
//
// Usage: scattered_rows_sqlite DBFILE N u7|d7|ua|da|t7|ta
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
sqlite3* Db = nullptr;

// User and system seconds this process has run so far.
double CpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  const auto Seconds = [](const timeval& Time) { return double(Time.tv_sec) + double(Time.tv_usec) / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

void Exec(const std::string& Sql) {
  char* Err = nullptr;
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Err) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", Sql.c_str(), Err);
    exit(1);
  }
}

// Rows 1 to N: (i, 0, i, 'row' || i mod 100000), one transaction.
void Fill(int N) {
  Exec("CREATE TABLE t (id INTEGER NOT NULL, g INTEGER, h INTEGER, s VARCHAR(8), PRIMARY KEY (id))");
  Exec("BEGIN");
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t (id, g, h, s) VALUES (?, 0, ?, ?)", -1, &Insert, nullptr);
  for (int I = 1; I <= N; ++I) {
    const std::string S = "row" + std::to_string(I % 100000);
    sqlite3_bind_int(Insert, 1, I);
    sqlite3_bind_int(Insert, 2, I);
    sqlite3_bind_text(Insert, 3, S.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(Insert) != SQLITE_DONE) {
      fprintf(stderr, "insert: %s\n", sqlite3_errmsg(Db));
      exit(1);
    }
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  Exec("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: scattered_rows_sqlite DBFILE N u7|d7|ua|da|t7|ta\n");
    return 2;
  }
  if (sqlite3_open(argv[1], &Db) != SQLITE_OK) return 1;
  Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  Fill(atoi(argv[2]));
  const std::string Workload = argv[3];
  std::vector<std::string> Statements;
  if (Workload == "u7") Statements = {"UPDATE t SET g = 1 WHERE id % 7 = 4"};
  if (Workload == "d7") Statements = {"DELETE FROM t WHERE id % 7 = 4"};
  if (Workload == "ua") Statements = {"UPDATE t SET g = 1 WHERE id % 1 = 0"};
  if (Workload == "da") Statements = {"DELETE FROM t WHERE id % 1 = 0"};
  for (int K = 0; K < 5; ++K) {
    if (Workload == "t7") Statements.push_back("UPDATE t SET g = 1 WHERE id % 7 = " + std::to_string(K));
    if (Workload == "ta") Statements.push_back("UPDATE t SET g = " + std::to_string(K + 1) + " WHERE id % 1 = 0");
  }
  if (Statements.empty()) return 2;
  const bool InTransaction = Workload[0] == 't';
  long long Changed = 0;
  const double Cpu = CpuSeconds();
  const Clock::time_point Start = Clock::now();
  if (InTransaction) Exec("BEGIN");
  for (const std::string& Sql : Statements) {
    Exec(Sql);
    Changed += sqlite3_changes(Db);
  }
  if (InTransaction) Exec("COMMIT");
  const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  printf("%-4s %10.3f %10.3f %10lld\n", Workload.c_str(), Seconds, CpuSeconds() - Cpu, Changed);
  sqlite3_close(Db);
  return 0;
}
