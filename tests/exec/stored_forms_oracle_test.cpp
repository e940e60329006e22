// Fast paths against the evaluator's results: a lone comparison of a column with a constant, which a
// filter's row scan decides from the stored forms, selects the rows the same comparison selects when
// it is wrapped so that the scan evaluates it; and a plain build that copies the stored values of
// the rows it reads in place gives the rows of the same build evaluated row by row. Each over every
// column type, NULLs, constants of other types, both NULL modes, an enciphered table, and where
// the two meet (a set UPDATE that changes the compared column, a derived table joined or grouped).
#include <random>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "noxparam.h"
#include "noxstring.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

class TFastPathOracleTest : public TNOXExecTest {
protected:
  static std::string RunOn(TNOXLocalDatabaseManager& On, const std::string& Sql) {
    return ToUtf8(RunSqlScriptStatement(On, FromUtf8(Sql)));
  }
  // The outcome with the place of a refused statement's error left out (the wrapping moves it).
  static std::string Outcome(TNOXLocalDatabaseManager& On, const std::string& Sql) {
    std::string Text = RunOn(On, Sql);
    const size_t At = Text.find(" at line ");
    if (Text.rfind("error 700", 0) == 0 && At != std::string::npos)
      Text.erase(At, Text.find(' ', Text.find("column", At) + 7) - At);
    return Text;
  }

  // Database d in a session that does not follow the standard NULL behaviour.
  TNOXLocalDatabaseManager& LooseDatabase() {
    if (FLoose == nullptr) {
      Engine.Settings().SetStandardNullBehavior(false);
      FLooseSession = OpenedSession(u"Loose");
      Engine.Settings().SetStandardNullBehavior(true);
      FLooseSession->Login(AdminName, Engine.Settings().AdministratorPassword());
      FLoose = static_cast<TNOXLocalDatabaseManager*>(FLooseSession->OpenDatabase(u"d", ltShared));
    }
    return *FLoose;
  }

  void TearDown() override {
    FLooseSession.reset();
    TNOXExecTest::TearDown();
  }

  // Random rows of a table with every column type the fast paths take and some they leave (a CLOB
  // and a computed column).
  void FillTypes(const std::string& Table, uint32_t Seed, int32_t Count) {
    std::mt19937 Random(Seed);
    const auto Pick = [&](int32_t Below) { return int32_t(Random() % uint32_t(Below)); };
    const auto Text = [&](char Name) -> std::string {
      if (Pick(5) == 0) return "NULL";
      const std::string Two = std::to_string(10 + Pick(5));
      switch (Name) {
        case 's': return std::to_string(Pick(9) - 4);
        case 'i': return std::to_string(Pick(9) - 4);
        case 'b': return std::to_string(int64_t(Pick(9) - 4) * 1000000000LL);
        case 'f': return std::to_string(Pick(9) - 4) + (Pick(2) ? ".5" : ".0");
        case '0': return std::to_string(Pick(9) - 4);
        case '2': return (Pick(2) ? "-" : "") + std::to_string(Pick(4)) + "." + std::to_string(Pick(3) * 25);
        case '4': return (Pick(2) ? "-" : "") + std::to_string(Pick(3)) + ".00" + std::to_string(Pick(3) * 25);
        case 'l': return Pick(2) ? "TRUE" : "FALSE";
        case 't': return "DATE '2026-01-" + Two + "'";
        case 'T': return "TIMESTAMP '2026-02-" + Two + " 03:" + Two + ":05'";
        case 'M': return "TIME '08:" + Two + ":00'";
        case 'v': return std::string("'") + "aAbB"[Pick(4)] + (Pick(2) ? " " : "") + "'";
        case 'u': return std::string("'") + std::vector<std::string>{"a", "A", "ä", "Ä", "b"}[size_t(Pick(5))] + "'";
        case 'c': return std::string("'") + "pq"[Pick(2)] + "'";
        case 'h': return "INTERVAL '" + std::to_string(Pick(4)) + "' HOUR";
        default: return "'memo " + Two + "'";
      }
    };
    for (int32_t Key = 1; Key <= Count; ++Key) {
      std::string Sql = "INSERT INTO " + Table + " (k, s, i, b, f, d0, d2, d4, l, dt, ts, tm, v, vi, c, h, m) VALUES (" +
                        std::to_string(Key);
      for (char Name : std::string("sibf024ltTMvuchm")) Sql += ", " + Text(Name);
      ASSERT_EQ(RunOn(*Database, Sql + ")"), "affected 1") << Sql;
    }
    for (int32_t n = 0; n < Count / 10; ++n)
      RunOn(*Database, "DELETE FROM " + Table + " WHERE k = " + std::to_string(1 + Pick(Count)));
  }

  void CreateTypes(const std::string& Table, const std::string& Options) {
    ASSERT_EQ(RunOn(*Database, "CREATE TABLE " + Table +
                                   " (k INTEGER PRIMARY KEY, s SMALLINT, i INTEGER, b BIGINT, f FLOAT, "
                                   "d0 DECIMAL(10,0), d2 DECIMAL(12,2), d4 DECIMAL(14,4), l BOOLEAN, dt DATE, "
                                   "ts TIMESTAMP, tm TIME, v VARCHAR(4) COLLATE UNI_CI, vi VARCHAR(4) COLLATE DEU_CI, "
                                   "c CHAR(3), h INTERVAL HOUR, m CLOB, x INTEGER COMPUTED ALWAYS AS i * 2)" + Options),
              "ok");
  }

  // The tables ft and the enciphered fe, with Count random rows each (seeded).
  void CreatePlainAndEnciphered(uint32_t Seed, int32_t Count) {
    CreateTypes("ft", "");
    CreateTypes("fe", " ENCRYPTED");
    FillTypes("ft", Seed, Count);
    FillTypes("fe", Seed + 1, Count);
  }

  std::unique_ptr<TNOXLocalSessionManager> FLooseSession;
  TNOXLocalDatabaseManager* FLoose = nullptr;
};

// The constants each column is compared with: its own type, other types, NULL of its type.
struct TColumnConstants {
  const char* Column;
  std::vector<const char*> Constants;
};

const TColumnConstants ComparedColumns[] = {
    {"s", {"CAST(1 AS SMALLINT)", "1", "-1.5", "1.0E0", "'1'", "100000", "CAST(NULL AS SMALLINT)"}},
    {"i", {"2", "-4", "0", "2.5", "CAST(2 AS BIGINT)", "3000000000", "-3000000000", "CAST(NULL AS INTEGER)"}},
    {"b", {"CAST(2000000000 AS BIGINT)", "-1000000000", "2000000000.5", "9223372036854775807", "0",
           "CAST(NULL AS BIGINT)"}},
    {"f", {"CAST(0.5 AS FLOAT)", "-2.0E0", "0.0E0", "-0.0E0", "1", "CAST(NULL AS FLOAT)"}},
    {"d0", {"2.0", "2", "CAST(-3 AS DECIMAL(10,0))", "1.5", "CAST(NULL AS DECIMAL(10,0))"}},
    {"d2", {"1.25", "-1.25", "-1.5", "0.00", "1.2500", "1", "CAST(NULL AS DECIMAL(12,2))"}},
    {"d4", {"-1.0025", "0.0050", "1.005", "0", "CAST(NULL AS DECIMAL(14,4))"}},
    {"l", {"TRUE", "FALSE", "CAST(NULL AS BOOLEAN)"}},
    {"dt", {"DATE '2026-01-12'", "TIMESTAMP '2026-01-12 00:00:00'", "CAST(NULL AS DATE)"}},
    {"ts", {"TIMESTAMP '2026-02-12 03:12:05'", "DATE '2026-02-12'", "CAST(NULL AS TIMESTAMP)"}},
    {"tm", {"TIME '08:12:00'", "TIME '08:12:00.001'", "CAST(NULL AS TIME)"}},
    {"v", {"'a'", "'A '", "'b'"}},
    {"vi", {"'ä'", "'A'", "'b'"}},
    {"c", {"'p'", "'p  '", "'q'"}},
    {"h", {"INTERVAL '2' HOUR", "INTERVAL '120' MINUTE", "INTERVAL '1' DAY"}},
    {"x", {"2", "-4", "CAST(NULL AS INTEGER)"}},
};

const char* const ScannedComparisons[] = {"=", "<>", "<", "<=", ">", ">="};

// The keys a condition selects as the filter's row scan decides it, and as the evaluator decides
// the same comparison wrapped in a comparison with TRUE (which no stored form decides), in both
// NULL modes, on a plain and an enciphered table and a view.
TEST_F(TFastPathOracleTest, ScannedComparisonsSelectTheRowsTheEvaluatorSelects) {
  CreatePlainAndEnciphered(61, 120);
  ASSERT_EQ(RunOn(*Database, "CREATE VIEW fx AS SELECT * FROM ft WHERE k > 20"), "ok");
  for (TNOXLocalDatabaseManager* On : {Database, &LooseDatabase()})
    for (const std::string Table : {"ft", "fe", "fx"})
      for (const TColumnConstants& Case : ComparedColumns)
        for (const char* Constant : Case.Constants)
          for (const char* Op : ScannedComparisons) {
            // The enciphered table and the view in the standard NULL mode, the view with one constant.
            if ((On != Database && Table != "ft") || (Table == "fx" && Constant != Case.Constants[0])) continue;
            const std::string Condition = std::string(Case.Column) + " " + Op + " " + Constant;
            const std::string Scanned = Outcome(*On, "SELECT k FROM " + Table + " WHERE " + Condition);
            const std::string Evaluated = Outcome(*On, "SELECT k FROM " + Table + " WHERE (" + Condition + ") = TRUE");
            EXPECT_EQ(Scanned, Evaluated) << Table << ": " << Condition << (On == Database ? "" : " (loose NULLs)");
          }
}

// A query, run as written (plain builds copy the stored values of rows read in place where all
// their items are stored columns), gives what it gives with each key item k written k + 0, which
// keeps every build it is part of on the evaluator: ordered by collated text and every type with
// NULLs, over a key range, behind a scanned condition, a view, a derived table joined or grouped,
// a union, a table made by CREATE TABLE AS and the rows INSERT ... SELECT copies, after a column
// was added.
TEST_F(TFastPathOracleTest, CopiedRowsAgreeWithRowsEvaluatedRowByRow) {
  CreatePlainAndEnciphered(71, 150);
  ASSERT_EQ(RunOn(*Database, "CREATE VIEW fv AS SELECT k, v, d4, vi FROM ft"), "ok");
  ASSERT_EQ(RunOn(*Database, "CREATE VIEW fw AS SELECT k + 0 AS k, v, d4, vi FROM ft"), "ok");
  const std::vector<std::string> Queries = {
      "SELECT k, s, i, b, f, d0, d2, d4, l, dt, ts, tm, v, vi, c, h FROM ft ORDER BY v, k",
      "SELECT k, h, x, i FROM ft WHERE h >= INTERVAL '2' HOUR ORDER BY h, k",
      "SELECT k, ts, v FROM fe WHERE k > 40 AND ts > TIMESTAMP '2026-02-12 03:12:05' ORDER BY ts DESC, k",
      "SELECT k, s, i, b, f, d0, d2, d4, l, dt, ts, tm, v, vi, c FROM fe ORDER BY vi DESC, k",
      "SELECT vi, v, c, k FROM ft ORDER BY vi, v DESC, c, k",
      "SELECT k, f, d4, d0 FROM fe ORDER BY f DESC, d4, k",
      "SELECT k, v, tm FROM ft WHERE k > 40 ORDER BY tm, v, k",
      "SELECT k, d2, v FROM ft WHERE d2 > -1.25 ORDER BY d2, k",
      "SELECT k, i, vi FROM fe WHERE i <= 0 ORDER BY vi, k",
      "SELECT k, v FROM ft",
      "SELECT k, v, d4 FROM ft ORDER BY v, d4, k",
      "SELECT q.k, q.v, o.k, o.d2 FROM (SELECT k, v FROM ft) q LEFT JOIN fe o ON o.v = q.v AND o.k = q.k "
      "ORDER BY q.k",
      "SELECT q.v, COUNT(*), SUM(q.d2), MIN(q.k) FROM (SELECT k, v, d2 FROM fe) q GROUP BY q.v ORDER BY 1, 3",
      "SELECT i, k FROM ft UNION ALL SELECT b, k FROM fe ORDER BY 2, 1",
      "SELECT v, k FROM ft UNION SELECT v, k FROM fe ORDER BY 1, 2"};
  const auto Evaluated = [](std::string Query) {
    for (size_t At = 0; (At = Query.find('k', At)) != std::string::npos; ++At) {
      const bool Alone = (At == 0 || std::string(" ,(.").find(Query[At - 1]) != std::string::npos) &&
                         (At + 1 == Query.size() || std::string(" ,)").find(Query[At + 1]) != std::string::npos);
      const bool Item = Query.rfind("SELECT", At) != std::string::npos &&
                        Query.find("FROM", Query.rfind("SELECT", At)) > At;
      if (!Alone || !Item) continue;
      const std::string Replacement = At + 1 < Query.size() && Query[At + 1] == ')' ? "k + 0" : "k + 0 AS k";
      Query.replace(At, 1, Replacement);
      At += Replacement.size() - 1;
    }
    return Query;
  };
  const auto Check = [&](const std::string& Stage) {
    for (const std::string& Query : Queries) {
      const std::string Copied = RunOn(*Database, Query);
      ASSERT_EQ(Copied.rfind("rows", 0), 0u) << Copied << "\n" << Query;
      EXPECT_EQ(Copied, RunOn(*Database, Evaluated(Query))) << Stage << ": " << Query << "\n" << Evaluated(Query);
    }
    EXPECT_EQ(RunOn(*Database, "SELECT * FROM fv ORDER BY vi, d4, k"), RunOn(*Database, "SELECT * FROM fw ORDER BY vi, d4, k"))
        << Stage;
  };
  Check("as filled");
  // A table made from the copied rows, and rows copied into a table, hold what the evaluator gives.
  ASSERT_EQ(RunOn(*Database, "CREATE TABLE fc AS SELECT k, v, vi, d4, f, c, ts FROM ft WITH DATA"), "ok");
  ASSERT_EQ(RunOn(*Database, "CREATE TABLE fd AS SELECT k + 0 AS k, v, vi, d4, f, c, ts FROM ft WITH DATA"), "ok");
  EXPECT_EQ(RunOn(*Database, "SELECT k + 0, v, vi, d4, f, c, ts FROM fc ORDER BY 1"),
            RunOn(*Database, "SELECT k + 0, v, vi, d4, f, c, ts FROM fd ORDER BY 1"));
  ASSERT_EQ(RunOn(*Database, "DELETE FROM fc").rfind("affected", 0), 0u);
  RunOn(*Database, "INSERT INTO fc SELECT k, v, vi, d4, f, c, ts FROM fe");
  RunOn(*Database, "DELETE FROM fd");
  RunOn(*Database, "INSERT INTO fd SELECT k + 0, v, vi, d4, f, c, ts FROM fe");
  EXPECT_EQ(RunOn(*Database, "SELECT k + 0, v, vi, d4, f, c, ts FROM fc ORDER BY 1"),
            RunOn(*Database, "SELECT k + 0, v, vi, d4, f, c, ts FROM fd ORDER BY 1"));
  // Rows written before a column was added, and rows whose texts grew.
  ASSERT_EQ(RunOn(*Database, "ALTER TABLE ft ADD COLUMN n INTEGER"), "ok");
  RunOn(*Database, "UPDATE ft SET v = 'xyzw', n = k WHERE k > 100");
  Check("after a column was added");
}

// A set UPDATE whose condition is a scanned comparison changes the rows the same UPDATE with the
// comparison evaluated changes, on twin tables: where its SET changes the compared column, where
// an AFTER UPDATE trigger changes other rows of the table (the compared column among them), and
// where the compared value is a dynamic parameter of the column's type or NULL.
TEST_F(TFastPathOracleTest, SetUpdatesOverScannedComparisonsChangeTheEvaluatorsRows) {
  for (const std::string Table : {"ua", "ub"}) {
    CreateTypes(Table, "");
    FillTypes(Table, 81, 120);
    ASSERT_EQ(RunOn(*Database, "CREATE TRIGGER " + Table + "t AFTER UPDATE ON " + Table +
                                   " BEGIN DECLARE s STATEMENT; IF NewRow.k = 7 THEN PREPARE s FROM 'UPDATE " + Table +
                                   " SET d2 = -d2, f = 0 WHERE k > 100'; EXECUTE s; END IF; END"),
              "ok");
  }
  const std::vector<std::pair<std::string, std::string>> Updates = {
      {"i = i + 1", "i > 0"},         {"d2 = d2 - 1.25", "d2 >= -1.25"}, {"d4 = NULL", "d4 < 0.0050"},
      {"f = -f", "f <> 0.5E0"},       {"s = CAST(9 AS SMALLINT)", "s = CAST(1 AS SMALLINT)"},
      {"l = NOT l", "l = TRUE"},      {"dt = NULL", "dt <= DATE '2026-01-12'"},
      {"b = b + 1", "b < 0"},         {"ts = NULL", "ts > TIMESTAMP '2026-02-12 03:12:05'"}};
  for (const auto& [Set, Condition] : Updates) {
    const std::string Direct = RunOn(*Database, "UPDATE ua SET " + Set + " WHERE " + Condition);
    const std::string Wrapped = RunOn(*Database, "UPDATE ub SET " + Set + " WHERE (" + Condition + ") = TRUE");
    EXPECT_EQ(Direct, Wrapped) << Condition;
    EXPECT_EQ(RunOn(*Database, "SELECT * FROM ua ORDER BY k"), RunOn(*Database, "SELECT * FROM ub ORDER BY k"))
        << Set << " WHERE " << Condition;
  }
  // The compared value a dynamic parameter of each numeric and date type.
  const std::pair<const char*, std::vector<const char*>> Parameters[] = {
      {"d2", {"-1.25", "0", "1.5", ""}}, {"d4", {"0.0050", "-1", ""}}, {"i", {"0", "-2", ""}},
      {"f", {"0.5", "-0", ""}}, {"s", {"1", ""}}};
  for (const auto& [Column, Values] : Parameters)
    for (const char* Value : Values)
      for (const char* Op : {"<", ">=", "=", "<>"}) {
        const std::string Condition = std::string(Column) + " " + Op + " ?";
        for (const std::string& Sql :
             {"UPDATE ua SET b = b + 1 WHERE " + Condition, "UPDATE ub SET b = b + 1 WHERE (" + Condition + ") = TRUE"}) {
          SCOPED_TRACE(Sql + " with " + (*Value ? Value : "NULL"));
          std::unique_ptr<TNOXStatementManager> Statement(Database->PrepareStatement(FromUtf8(Sql)));
          ASSERT_EQ(Statement->ParamValues().Count(), 1) << Sql;
          if (*Value == 0) Statement->ParamValues()[0].SetNull(true);
          else Statement->ParamValues()[0].SetAsString(FromUtf8(Value));
          std::unique_ptr<TNOXCursor>(Statement->Execute());
          Database->StatementManagers().RemoveObject(Statement.get(), true);
        }
        EXPECT_EQ(RunOn(*Database, "SELECT * FROM ua ORDER BY k"), RunOn(*Database, "SELECT * FROM ub ORDER BY k"))
            << Condition << " with " << (*Value ? Value : "NULL");
      }
}

}  // namespace
}  // namespace nox::test
