// SQLite doing the same work as the engine's SQL benchmark driver: prepared statements with bound
// parameters, one step per lookup, every result row read, all in one process. Rollback journal
// (DELETE), synchronous=FULL, default page cache. Run through sqlite-same-work.sh. A copy of the
// shared driver of the same name with two more workloads: A, an autocommit UPDATE of half the rows;
// W, four reader processes for MULTI_SECONDS (default 5) alone and then beside an autocommit
// writer, printed as rates (lookups or updates a second) in the seconds column.
//
// Usage: sqlite_same_work DBFILE N WORKLOADS EXTRA        (WORKLOADS digits 1-5, EXTRA letters UOIGLDJAXW)
//        sqlite_driver --multi DBFILE N SECONDS WRITER(0/1)   (db must exist: 4 readers [+1 writer])
//        sqlite_driver --reader DBFILE N SECONDS SEED / --writer DBFILE N
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
// The steady clock never runs backwards, so a change of the system time cannot distort a
// measurement.
static double Since(Clock::time_point S) { return std::chrono::duration<double>(Clock::now() - S).count(); }
// The process's single connection: Open sets it, and Check, Exec and Prep use it. Reader and
// writer processes come from an exec and open their own.
static sqlite3* Db;
// Accepts OK, DONE and ROW alike, so one check serves prepare, open and step. Any other code
// prints the connection's message and ends the process with status 1.
static void Check(int Rc, const char* What) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) {
    fprintf(stderr, "%s: %s\n", What, sqlite3_errmsg(Db));
    exit(1);
  }
}
// Takes several statements separated by semicolons. Outside a BEGIN each one commits by itself,
// and result rows are dropped because no callback is given.
static void Exec(const char* Sql) {
  char* Err = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Err) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", Sql, Err);
    exit(1);
  }
}
// The caller owns the statement and finalizes it; a syntax error or a missing table ends the
// process here, with the SQL as the label.
static sqlite3_stmt* Prep(const char* Sql) {
  sqlite3_stmt* S = nullptr;
  Check(sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr), Sql);
  return S;
}
static int PointId(int I, int N) { return int((long long)I * 7919 % N) + 1; }
static void Line(const char* Name, double Sec, const std::string& Result) {
  printf("%-34s %10.3f   %s\n", Name, Sec, Result.c_str());
  fflush(stdout);
}
// Runs Sql once, reading every column of every row; returns rows, first and last row as text.
static std::string Query(const char* Sql) {
  sqlite3_stmt* S = Prep(Sql);
  long Rows = 0;
  std::string First, Last;
  double Total = 0;
  int Rc;
  const int Cols = sqlite3_column_count(S);
  while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
    ++Rows;
    std::string Text;
    for (int C = 0; C < Cols; ++C) {
      const unsigned char* V = sqlite3_column_text(S, C);
      // Rows of up to three columns are all turned into text, so Last holds the final one. Wider
      // rows are joined for the first row only, though their columns are still fetched.
      if (Rows == 1 || Cols < 4) {
        if (C) Text += "|";
        Text += V ? (const char*)V : "NULL";
      }
    }
    // Adds up the last column as a number, a checksum over the whole result; NULL counts as 0.
    Total += sqlite3_column_double(S, Cols - 1);
    if (Rows == 1) First = Text;
    Last = Text;
  }
  // The loop ends on the first code that is not a row: DONE passes, while an error stops the run
  // instead of reporting a partial result.
  Check(Rc, Sql);
  sqlite3_finalize(S);
  char B[64];
  snprintf(B, sizeof B, "%.4f", Total);
  return std::to_string(Rows) + " rows, first " + First + ", last " + Last + ", total " + B;
}
static void Open(const char* File) {
  Check(sqlite3_open(File, &Db), "open");
  sqlite3_busy_timeout(Db, 10000);
  Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
}

static int Reader(const char* File, int N, double Seconds, int Seed) {
  Open(File);
  sqlite3_stmt* S = Prep("SELECT amount FROM t WHERE id = ?");
  long Done = 0, Busy = 0;
  const Clock::time_point Start = Clock::now();
  // Starts the readers at different points of the id sequence: with N = 1000000, seed 0 begins at
  // id 7920 and seed 1 (I = 100004) at id 931677.
  for (int I = Seed * 100003 + 1; Since(Start) < Seconds; ++I) {
    sqlite3_bind_int(S, 1, PointId(I, N));
    int Rc = sqlite3_step(S);
    // Failures are counted rather than fatal; an id without a row counts as failed, just like a
    // lock that outlasted the timeout.
    if (Rc == SQLITE_ROW) {
      ++Done;
    } else
      ++Busy;
    // Ends the read transaction and releases its shared lock, which is what lets a writer commit
    // between lookups.
    sqlite3_reset(S);
  }
  // Multi parses this line with sscanf, so its wording and that pattern must change together.
  printf("reader %d: %ld lookups in %.3f s, %ld failed\n", Seed, Done, Since(Start), Busy);
  return 0;
}
static volatile sig_atomic_t Stop = 0;
static int Writer(const char* File, int N) {
  // Installed before the database is opened, so a SIGTERM from here on sets the flag instead of
  // killing the process, and the summary line is still printed. The loop tests the flag between
  // updates, so one in progress finishes first.
  signal(SIGTERM, [](int) { Stop = 1; });
  Open(File);
  sqlite3_stmt* S = Prep("UPDATE t SET amount = amount + 1 WHERE id = ?");
  long Done = 0, Busy = 0;
  const Clock::time_point Start = Clock::now();
  for (int I = 1; !Stop; ++I) {
    sqlite3_bind_int(S, 1, PointId(I + 500000, N));
    // Without a BEGIN, DONE means that the update has also been committed.
    if (sqlite3_step(S) == SQLITE_DONE) ++Done; else ++Busy;
    sqlite3_reset(S);
  }
  printf("writer: %ld autocommit updates in %.3f s, %ld failed\n", Done, Since(Start), Busy);
  return 0;
}

// Starts this program with Args, its output into a pipe; the pipe's read end in Out.
static pid_t Spawn(const std::vector<std::string>& Args, int& Out) {
  int Pipe[2];
  if (pipe(Pipe) != 0) exit(1);
  const pid_t P = fork();
  if (P == 0) {
    // Makes the pipe the child's standard output, which survives the exec; the two original
    // descriptors are then no longer needed.
    dup2(Pipe[1], 1);
    close(Pipe[0]);
    close(Pipe[1]);
    std::vector<char*> Argv;
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    execv("/proc/self/exe", Argv.data());
    // Reached only if execv fails. Unlike exit, it does not flush the stdio buffers copied from
    // the parent, which could print their text twice.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or ReadAll would never see the end of the
  // output. It also keeps children started later from inheriting it.
  close(Pipe[1]);
  Out = Pipe[0];
  return P;
}
// All a child wrote, once it closed its output.
static std::string ReadAll(int Fd) {
  std::string Text;
  char B[256];
  // Blocks until the last write end is closed, normally when the child exits; a read error ends
  // the loop as well.
  for (ssize_t Got; (Got = read(Fd, B, sizeof B)) > 0;) Text.append(B, size_t(Got));
  close(Fd);
  return Text;
}
// Four readers for Seconds, with a writer beside them when WithWriter: the readers' lookups a
// second together, and the writer's updates a second.
static void Multi(const char* File, int N, double Seconds, bool WithWriter, double& Lookups, double& Updates) {
  int WriterOut = -1;
  pid_t W = WithWriter ? Spawn({"sqlite_same_work", "--writer", File, std::to_string(N)}, WriterOut) : -1;
  std::vector<std::pair<pid_t, int>> Readers;
  for (int R = 0; R < 4; ++R) {
    int Out = -1;
    // All four are started before any output is read, so they run at the same time.
    const pid_t P = Spawn({"sqlite_same_work", "--reader", File, std::to_string(N), std::to_string(Seconds), std::to_string(R)}, Out);
    Readers.emplace_back(P, Out);
  }
  Lookups = 0;
  for (auto& [P, Out] : Readers) {
    long Done = 0;
    double Took = 0;
    // The seed is skipped by %*d. A child that printed nothing leaves both values 0 and adds no
    // rate; 50000 lookups in 5 seconds add 10000.
    sscanf(ReadAll(Out).c_str(), "reader %*d: %ld lookups in %lf", &Done, &Took);
    waitpid(P, nullptr, 0);
    if (Took > 0) Lookups += Done / Took;
  }
  Updates = 0;
  if (W > 0) {
    // The writer has no time limit, so it is stopped once the readers are done and thus loads them
    // throughout. It prints only after the signal: reading its pipe first would wait forever.
    kill(W, SIGTERM);
    long Done = 0;
    double Took = 0;
    sscanf(ReadAll(WriterOut).c_str(), "writer: %ld autocommit updates in %lf", &Done, &Took);
    waitpid(W, nullptr, 0);
    if (Took > 0) Updates = Done / Took;
  }
}

int main(int argc, char** argv) {
  // Child processes enter here and return before the code below that creates and fills the tables.
  if (argc > 1 && !strcmp(argv[1], "--reader")) return Reader(argv[2], atoi(argv[3]), atof(argv[4]), atoi(argv[5]));
  if (argc > 1 && !strcmp(argv[1], "--writer")) return Writer(argv[2], atoi(argv[3]));
  if (argc > 1 && !strcmp(argv[1], "--multi")) {
    std::vector<pid_t> Readers;
    pid_t W = -1;
    if (atoi(argv[5])) {
      W = fork();
      if (W == 0) { execl("/proc/self/exe", argv[0], "--writer", argv[2], argv[3], (char*)nullptr); _exit(127); }
    }
    for (int R = 0; R < 4; ++R) {
      pid_t P = fork();
      if (P == 0) {
        std::string Seed = std::to_string(R);
        execl("/proc/self/exe", argv[0], "--reader", argv[2], argv[3], argv[4], Seed.c_str(), (char*)nullptr);
        _exit(127);
      }
      Readers.push_back(P);
    }
    for (pid_t P : Readers) waitpid(P, nullptr, 0);
    if (W > 0) { kill(W, SIGTERM); waitpid(W, nullptr, 0); }
    return 0;
  }
  const char* File = argv[1];
  const int N = atoi(argv[2]);
  const std::string Work = argc > 3 ? argv[3] : "12345";
  const std::string Extra = argc > 4 ? argv[4] : "";
  const int Updates = getenv("UPDATES") ? atoi(getenv("UPDATES")) : 2000;
  Open(File);
  // Fails and ends the run if the tables already exist, so DBFILE must be new or empty.
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(40), amount DECIMAL(19,4), created TIMESTAMP);"
       "CREATE TABLE u(id INTEGER PRIMARY KEY, label VARCHAR(40));");
  {
    Clock::time_point Start = Clock::now();
    // One transaction covers both tables, so the load pays for one synced commit rather than one
    // per row.
    Exec("BEGIN");
    sqlite3_stmt* S = Prep("INSERT INTO t (id, cat, name, amount, created) VALUES (?, ?, ?, ?, ?)");
    char Name[32];
    for (int I = 1; I <= N; ++I) {
      // Name and cat repeat every 1000 rows: row 1234 gets name234 and cat 234, which matches
      // exactly one id (0 to 999) in u.
      snprintf(Name, sizeof Name, "name%d", I % 1000);
      sqlite3_bind_int(S, 1, I);
      sqlite3_bind_int(S, 2, I % 1000);
      // SQLite must copy the text, as the next pass overwrites the buffer; the literal timestamp
      // below outlives the statement and needs no copy.
      sqlite3_bind_text(S, 3, Name, -1, SQLITE_TRANSIENT);
      // Quarters are exact in binary floating point, so the sums can be compared digit for digit.
      sqlite3_bind_double(S, 4, I * 0.25);
      sqlite3_bind_text(S, 5, "2019-01-01 00:00:00", -1, SQLITE_STATIC);
      Check(sqlite3_step(S), "insert");
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    S = Prep("INSERT INTO u (id, label) VALUES (?, ?)");
    for (int I = 0; I < 1000; ++I) {
      snprintf(Name, sizeof Name, "label%d", I);
      sqlite3_bind_int(S, 1, I);
      sqlite3_bind_text(S, 2, Name, -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(S), "insert u");
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    Exec("COMMIT");
    Line("insert (prepared, bound)", Since(Start), "");
  }
  if (Work.find('2') != std::string::npos) {
    Clock::time_point Start = Clock::now();
    sqlite3_stmt* S = Prep("SELECT amount FROM t WHERE id = ?");
    double Sum = 0;
    for (int I = 1; I <= 100000; ++I) {
      sqlite3_bind_int(S, 1, PointId(I, N));
      if (sqlite3_step(S) == SQLITE_ROW) Sum += sqlite3_column_double(S, 0);
      sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    Line("100k point lookups (prepared)", Since(Start), "sum " + std::to_string(Sum));
  }
  struct Q { char Key; const char* Name; const char* Sql; };
  const Q Queries[] = {
      {'3', "range scan 100k rows", "SELECT SUM(amount) FROM t WHERE id BETWEEN 200000 AND 299999"},
      {'4', "group by 1k groups", "SELECT name, COUNT(*), SUM(amount) FROM t GROUP BY name"},
      {'5', "join + aggregate", "SELECT u.label, SUM(t.amount) FROM t JOIN u ON t.cat = u.id GROUP BY u.label"}};
  for (const Q& W : Queries)
    if (Work.find(W.Key) != std::string::npos) {
      Clock::time_point Start = Clock::now();
      std::string R = Query(W.Sql);
      Line(W.Name, Since(Start), R);
    }
  for (char E : Extra) {
    Clock::time_point Start = Clock::now();
    switch (E) {
      case 'U': {
        sqlite3_stmt* S = Prep("UPDATE t SET amount = amount + 1 WHERE id = ?");
        for (int I = 1; I <= Updates; ++I) {
          sqlite3_bind_int(S, 1, PointId(I, N));
          // Each step is a transaction of its own, so the time is mostly that of synced commits.
          Check(sqlite3_step(S), "update");
          sqlite3_reset(S);
        }
        sqlite3_finalize(S);
        Line((std::to_string(Updates) + " autocommit UPDATEs by pk").c_str(), Since(Start), "");
        break;
      }
      case 'O': {
        sqlite3_stmt* S = Prep("SELECT id, name, amount FROM t ORDER BY name DESC, amount");
        long Rows = 0;
        long long IdSum = 0;
        double AmountSum = 0;
        std::string First, Last;
        while (sqlite3_step(S) == SQLITE_ROW) {
          ++Rows;
          IdSum += sqlite3_column_int64(S, 0);
          const char* Name = (const char*)sqlite3_column_text(S, 1);
          AmountSum += sqlite3_column_double(S, 2);
          // On freshly loaded data with N = 1000000 the first row is name999/999 and the last
          // name0/1000000, with an id sum of 500000500000.
          if (Rows == 1) First = Name + std::string("/") + std::to_string(sqlite3_column_int64(S, 0));
          Last = Name + std::string("/") + std::to_string(sqlite3_column_int64(S, 0));
        }
        sqlite3_finalize(S);
        Line("order by non-indexed, all rows", Since(Start),
             std::to_string(Rows) + " rows, first " + First + ", last " + Last + ", id sum " + std::to_string(IdSum));
        break;
      }
      case 'I':
        Exec("CREATE INDEX t_name ON t (name)");
        Line("create index on name", Since(Start), "");
        break;
      case 'L':
      case 'G': {
        double Sum = 0;
        for (int K = 10; K <= 19; ++K) {
          // Each prefix matches 11 names: name10 itself and name100 to name109. LIKE ignores ASCII
          // case by default and so cannot use the plain index on name, whereas GLOB is
          // case-sensitive and can.
          std::string Sql = std::string("SELECT COUNT(*), SUM(amount) FROM t WHERE name ") +
                            (E == 'L' ? "LIKE 'name" : "GLOB 'name") + std::to_string(K) + (E == 'L' ? "%'" : "*'");
          sqlite3_stmt* S = Prep(Sql.c_str());
          while (sqlite3_step(S) == SQLITE_ROW) Sum += sqlite3_column_double(S, 1);
          sqlite3_finalize(S);
        }
        Line(E == 'L' ? "10 x LIKE 'nameK%' (indexed col)" : "10 x GLOB 'nameK*' (index used)", Since(Start),
             "sum " + std::to_string(Sum));
        break;
      }
      case 'D': {
        std::string R = Query("SELECT COUNT(DISTINCT cat) FROM t");
        Line("count(distinct cat) 1k values", Since(Start), R);
        Start = Clock::now();
        R = Query("SELECT COUNT(DISTINCT amount) FROM t");
        Line("count(distinct amount) N values", Since(Start), R);
        break;
      }
      case 'J': {
        Exec("CREATE TABLE c (id INTEGER PRIMARY KEY, vid INTEGER, label VARCHAR(40));"
             "CREATE TABLE v (id INTEGER PRIMARY KEY, region VARCHAR(20));"
             "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM s WHERE i<999) INSERT INTO c SELECT i, i % 10, 'c' || i FROM s;"
             "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM s WHERE i<9) INSERT INTO v SELECT i, 'region' || i FROM s;");
        // Restarts the clock so that building the two tables is not measured. The join leads from
        // cat 234 to c row 234, whose vid 4 gives region4, so there are ten groups.
        Start = Clock::now();
        std::string R = Query("SELECT v.region, SUM(t.amount) FROM t JOIN c ON t.cat = c.id JOIN v ON c.vid = v.id GROUP BY v.region");
        Line("3-table join + group by", Since(Start), R);
        break;
      }
      case 'A': {
        // Cat runs from 0 to 999, so this matches half the rows, in one statement and therefore
        // one commit.
        Exec("UPDATE t SET amount = amount + 1 WHERE cat >= 500");
        Line("autocommit update half the rows", Since(Start), "");
        break;
      }
      case 'W': {
        const double Seconds = getenv("MULTI_SECONDS") ? atof(getenv("MULTI_SECONDS")) : 5;
        double Lookups = 0, Updates = 0;
        // The parent's connection stays open but idle; earlier statements were finalized, so it
        // holds no lock against the children.
        Multi(File, N, Seconds, false, Lookups, Updates);
        Line("4 readers alone (lookups/s)", Lookups, "");
        Multi(File, N, Seconds, true, Lookups, Updates);
        Line("4 readers + writer (lookups/s)", Lookups, "");
        Line("writer + 4 readers (updates/s)", Updates, "");
        break;
      }
      case 'X': {
        Exec("DELETE FROM t WHERE cat < 500");
        // Taken before the count query in the next line, which would otherwise be timed with the
        // delete.
        double S = Since(Start);
        Line("delete half the rows (cat < 500)", S, Query("SELECT COUNT(*) FROM t"));
        break;
      }
    }
  }
  sqlite3_close(Db);
  rusage U{};
  // Covers this process alone, not the readers and writers it started; Linux reports the peak in
  // kilobytes.
  getrusage(RUSAGE_SELF, &U);
  printf("peak resident memory (KB) %ld\n", U.ru_maxrss);
  return 0;
}
