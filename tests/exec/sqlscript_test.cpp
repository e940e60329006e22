// SQL script tests: each script under scripts/ runs statement by statement on the exec fixture's
// database "d" (with its People table), or the database a directive names, through the
// Administrator's prepared statements, and every statement must give the outcome the script writes
// after it. The notation's own parser is checked first.
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "error_fixtures.h"
#include "exec_fixture.h"
#include "noxindexsort.h"
#include "noxparser.h"
#include "noxstmtmgr.h"
#include "noxstring.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

TEST(TSqlScriptNotationTest, StatementsRunToTheirSemicolonAndTakeTheOutcomeAfterThem) {
  const std::vector<TSqlScriptCase> Cases = ParseSqlScript(
      u"-- a comment\n\nSELECT Id\n  FROM People;\n> rows\n| 1|a\n|2|NULL\nDELETE FROM People;\n> affected 2\n");
  ASSERT_EQ(Cases.size(), 2U);
  EXPECT_EQ(Cases[0].Line, 3);
  EXPECT_EQ(Cases[0].Sql, u"SELECT Id\n  FROM People");
  EXPECT_EQ(Cases[0].Expected, u"rows\n1|a\n2|NULL");
  EXPECT_EQ(Cases[1].Expected, u"affected 2");
}

TEST(TSqlScriptNotationTest, IndentedLinesContinueAStatementAfterASemicolon) {
  const std::vector<TSqlScriptCase> Cases =
      ParseSqlScript(u"CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE v INTEGER;\n  SET v = 1; END;\n> ok\n");
  ASSERT_EQ(Cases.size(), 1U);
  EXPECT_EQ(Cases[0].Sql, u"CREATE TRIGGER c BEFORE INSERT ON t BEGIN DECLARE v INTEGER;\n  SET v = 1; END");
}

TEST(TSqlScriptNotationTest, DirectivesStandBetweenStatements) {
  const std::vector<TSqlScriptCase> Cases =
      ParseSqlScript(u"@database Configuration\nSELECT Name FROM Users;\n> rows\n| Ann\n@database d\n");
  ASSERT_EQ(Cases.size(), 3U);
  EXPECT_EQ(Cases[0].Directive, u"database Configuration");
  EXPECT_TRUE(Cases[0].Sql.empty());
  EXPECT_EQ(Cases[1].Expected, u"rows\nAnn");
  EXPECT_EQ(Cases[2].Directive, u"database d");
}

TEST(TSqlScriptNotationTest, AMalformedScriptNamesItsLine) {
  for (StringView Text : {StringView(u"SELECT 1\n> ok\n"), StringView(u"SELECT 1;\nSELECT 2;\n> ok\n"),
                          StringView(u"> ok\n"), StringView(u"CREATE TABLE t (a INTEGER);\n> ok\n| 1\n"),
                          StringView(u"SELECT 1;\n@database d\n> ok\n"), StringView(u"@database d\n> ok\n"),
                          StringView(u"@\n> ok\n")})
    EXPECT_THROW(ParseSqlScript(Text), std::runtime_error) << ToUtf8(Text);
}

class TSqlScriptTest : public TNOXExecTest {
protected:
  // Check(Stage) on the rows as they are, after Change by another session (uncommitted, then
  // committed), after Change by this session in a transaction, and after its rollback.
  void CheckAcrossSessions(const std::function<void(TNOXLocalDatabaseManager&)>& Change,
                           const std::function<void(const std::string&)>& Check) {
    Check("committed rows");
    auto Other = OtherAdminSession();
    TNOXLocalDatabaseManager& Writer = OpenDatabase(*Other, u"d");
    Writer.StartTransaction({}, -1);
    Change(Writer);
    Check("another session's uncommitted changes");
    Writer.Commit(false, false);
    Check("another session's committed changes");
    Database->StartTransaction({}, -1);
    Change(*Database);
    Check("this session's uncommitted changes");
    Database->Rollback();
    Check("after the rollback");
  }

  // Runs every statement of the script Name and compares its outcome; directives choose the
  // database the statements after them run on.
  void RunScript(const std::string& Name) {
    const std::vector<TSqlScriptCase> Cases = LoadSqlScript(Name);
    ASSERT_FALSE(Cases.empty()) << Name;
    TNOXLocalDatabaseManager* Target = Database;
    for (const TSqlScriptCase& Case : Cases) {
      const std::string Where = Name + ":" + std::to_string(Case.Line) + ": ";
      if (!Case.Directive.empty()) {
        ASSERT_NO_THROW(FollowDirective(Case.Directive, Target)) << Where << ToUtf8(Case.Directive);
        continue;
      }
      const bool WantStmtResult = Case.Expected.rfind(u"result ", 0) == 0;
      EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Target, Case.Sql, WantStmtResult)), ToUtf8(Case.Expected))
          << Where << ToUtf8(Case.Sql);
    }
  }

  // Carries out the directive Text: "database NAME" opens NAME in the Administrator's session and
  // closes the database left behind (so that RESTORE may lock it); "transaction start",
  // "transaction commit" and "transaction rollback" control a transaction of every table of the
  // target (the prepared statements cannot), "transaction commit refused" expects the commit of a
  // failed transaction to roll it back with 100; "session without standard nulls" runs the later
  // statements on "d" in another session of the Administrator made without the standard NULL
  // behaviour; a bad directive, or a commit refused, raises.
  void FollowDirective(const String& Text, TNOXLocalDatabaseManager*& Target) {
    if (Text == u"session without standard nulls") {
      // A session takes the NULL behaviour from the engine's settings when it is made.
      Engine.Settings().SetStandardNullBehavior(false);
      FLooseSession = OtherAdminSession();
      Engine.Settings().SetStandardNullBehavior(true);
      Target = &OpenDatabase(*FLooseSession, u"d");
      return;
    }
    if (Text == u"transaction start") return Target->StartTransaction({}, -1);
    if (Text == u"transaction commit") return Target->Commit(false, false);
    if (Text == u"transaction commit refused") {
      EXPECT_EQ(ErrorCodeOf([&] { Target->Commit(false, false); }), 100);
      return;
    }
    if (Text == u"transaction rollback") return Target->Rollback();
    const String Prefix = u"database ";
    if (Text.rfind(Prefix, 0) != 0) throw std::runtime_error("unknown directive @" + ToUtf8(Text));
    const String Name = Text.substr(Prefix.size());
    TNOXLocalDatabaseManager& Next = OpenDatabase(*AdminSession, Name);
    Target->Close(false);
    // The session frees a closed database's manager: the fixture's own is the open "d", if any.
    Database = Name == u"d" ? &Next : nullptr;
    Target = &Next;
  }

  std::unique_ptr<TNOXLocalSessionManager> FLooseSession;
};

TEST_F(TSqlScriptTest, Queries) { RunScript("queries.sql"); }
TEST_F(TSqlScriptTest, DataChanges) { RunScript("dml.sql"); }
TEST_F(TSqlScriptTest, RefusedCatalogStatements) { RunScript("catalog.sql"); }
TEST_F(TSqlScriptTest, ConfigurationStatements) { RunScript("config.sql"); }
TEST_F(TSqlScriptTest, MaintenanceBackupAndPublishing) { RunScript("maintenance.sql"); }
TEST_F(TSqlScriptTest, Functions) { RunScript("functions.sql"); }
TEST_F(TSqlScriptTest, ProceduralStatements) { RunScript("procedural.sql"); }
TEST_F(TSqlScriptTest, CreateTableAs) { RunScript("create_as.sql"); }
TEST_F(TSqlScriptTest, Grouping) { RunScript("grouping.sql"); }
TEST_F(TSqlScriptTest, GroupingMeetsSortingSubQueriesAndSetOperations) { RunScript("group_meetings.sql"); }
TEST_F(TSqlScriptTest, TextSearchOnRows) { RunScript("contains_rows.sql"); }
TEST_F(TSqlScriptTest, ResultsOfCombinedFeatures) { RunScript("review_results.sql"); }
TEST_F(TSqlScriptTest, StatementsChangeEverythingOrNothing) { RunScript("atomicity.sql"); }
TEST_F(TSqlScriptTest, NewKeysAmongTriggersFailuresAndSplits) { RunScript("insert_keys.sql"); }
TEST_F(TSqlScriptTest, TransactionControlInsideAStatementIsRefused) { RunScript("transactions.sql"); }
TEST_F(TSqlScriptTest, IndexBuildsOverAnEncipheredTableLargerThanItsCache) { RunScript("index_builds.sql"); }
TEST_F(TSqlScriptTest, BuiltIndexesOfDeepTreesMeetTransactionsChangesAndRepair) { RunScript("bulk_index_builds.sql"); }
TEST_F(TSqlScriptTest, AQueryDoesNotReadTheRowsItsFunctionsAdd) { RunScript("own_rows.sql"); }
TEST_F(TSqlScriptTest, ConditionsOverViewsAndDerivedTables) { RunScript("view_conditions.sql"); }
TEST_F(TSqlScriptTest, TwoFeaturesInOneStatement) { RunScript("meetings.sql"); }
TEST_F(TSqlScriptTest, KeysOnComputedColumnsMeetClobsErrorsTriggersAndAlters) { RunScript("computed_keys.sql"); }
TEST_F(TSqlScriptTest, AFailedStatementInATransactionIsTakenBackAlone) { RunScript("statement_undo.sql"); }
TEST_F(TSqlScriptTest, SetUpdatesChosenFromTheFiltersBitmapMeetDeletesFailuresAndTriggers) { RunScript("set_update_walks.sql"); }
TEST_F(TSqlScriptTest, UpdatesKeepKeysRightWhetherOrNotTheyNameKeyColumns) { RunScript("update_key_columns.sql"); }
TEST_F(TSqlScriptTest, SetValuesEqualTheSameExpressionsSelectedRowByRow) { RunScript("set_values.sql"); }
TEST_F(TSqlScriptTest, NumbersAssignedTheirOwnValuesLeaveRowsKeysAndTriggersAlone) {
  RunScript("unchanged_numbers.sql");
}
// The new spellings the script's UPDATEs stored are what another session reads, through the
// indexes and around them.
TEST_F(TSqlScriptTest, UpdatesStoreANewSpellingTheCollationFindsEqual) {
  RunScript("spelling_updates.sql");
  auto Other = OtherAdminSession();
  TNOXLocalDatabaseManager& Reader = OpenDatabase(*Other, u"d");
  for (const char16_t* Sql : {u"SELECT '[' || u || ']', w FROM sp WHERE u >= 'a' ORDER BY u",
                              u"SELECT '[' || u || ']', w FROM sp WHERE u || '' >= 'a' ORDER BY u"})
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(Reader, Sql)), "rows\n[APPLE]|APPLE\n[kiwi ]|kiwi\n[pear]|pear")
        << ToUtf8(Sql);
  EXPECT_EQ(ToUtf8(RunSqlScriptStatement(Reader, u"SELECT k FROM spk WHERE k = 'apple'")), "rows\nAPPLE");
}

TEST_F(TSqlScriptTest, TextsOfTwoCollationsGiveTheSameRowsUnderEveryPlan) { RunScript("mixed_collations.sql"); }
TEST_F(TSqlScriptTest, EdgeValuesGiveTheSameRowsWithAndWithoutAnIndex) { RunScript("edges_across_plans.sql"); }
TEST_F(TSqlScriptTest, JoinConditionSubQueriesReadTheRowUnderTest) { RunScript("join_subqueries.sql"); }
TEST_F(TSqlScriptTest, OuterJoinedDerivedTablesReadNullWithoutAPartner) { RunScript("outer_derived_tables.sql"); }
TEST_F(TSqlScriptTest, RightJoinsAfterOtherJoinsOrRefused) { RunScript("right_joins.sql"); }
TEST_F(TSqlScriptTest, RightJoinsAfterInnerChainsReadingTheirLeftSide) { RunScript("right_join_chains.sql"); }
TEST_F(TSqlScriptTest, CorrelationNamesHideTableNames) { RunScript("hidden_table_names.sql"); }
TEST_F(TSqlScriptTest, RepeatedJoinKeysJoinTheRowsOfTheirOwnKeys) { RunScript("repeated_join_keys.sql"); }
TEST_F(TSqlScriptTest, PrefixesOverDescendingIndexesOfManyLeavesFindEveryRow) { RunScript("descending_prefixes.sql"); }
TEST_F(TSqlScriptTest, RangeWalksAndDistinctSetsMeetWritesAndOtherTypes) { RunScript("range_walks_distinct.sql"); }
TEST_F(TSqlScriptTest, AggregatesReadInPlaceMeetNullsDeletesAndOwnChanges) { RunScript("inplace_aggregates.sql"); }
TEST_F(TSqlScriptTest, OrderedResultsOfEveryShapeReadBackWhole) { RunScript("ordered_images.sql"); }
TEST_F(TSqlScriptTest, GroupedSubQueriesReadTheirGroupsValues) { RunScript("grouped_subqueries.sql"); }
TEST_F(TSqlScriptTest, NegatedConditionsSelectTheRowsTheyHoldFor) { RunScript("negated_conditions.sql"); }
TEST_F(TSqlScriptTest, IndexedAndOrNotConditionsGiveTheRowsAScanGives) { RunScript("indexed_or_conditions.sql"); }
TEST_F(TSqlScriptTest, TablesBeneathAMissingOuterPartnerReadNull) { RunScript("null_extended_joins.sql"); }
TEST_F(TSqlScriptTest, MovedJoinsFollowTheTablesTheirTreesRead) { RunScript("moved_join_order.sql"); }
TEST_F(TSqlScriptTest, JoinsFollowTheTablesTheirSubQueriesRead) { RunScript("join_subquery_order.sql"); }
TEST_F(TSqlScriptTest, SetOperationsMakeTheirMembersDistinctAndNestToTheRight) { RunScript("set_operations.sql"); }
TEST_F(TSqlScriptTest, CorrelatedJoinConditionsReadTheRowsTheirJoinTests) {
  RunScript("correlated_join_conditions.sql");
}
TEST_F(TSqlScriptTest, SubQueryGroupKeysAreComputedFromEachSourceRow) { RunScript("subquery_group_keys.sql"); }

// CREATE INDEX over more keys than the gathered keys' memory bound lets sort at once: the first
// batch builds the tree bottom-up, its leaves and inner pages full, and the later batches go into
// it key by key, splitting those pages. The index finds what a scan finds, and verifies.
TEST_F(TSqlScriptTest, AnIndexBuiltInSeveralBatchesOfKeysFindsWhatAScanFinds) {
  for (const char16_t* Sql :
       {u"CREATE TABLE ten (d INTEGER)", u"INSERT INTO ten (d) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
        u"CREATE TABLE wk (id INTEGER PRIMARY KEY, t VARCHAR(500), n INTEGER) INDEX PAGE SIZE 4096",
        u"INSERT INTO wk (id, t, n) SELECT e.d * 1000 + a.d * 100 + b.d * 10 + c.d, REPEAT('w', 300 + "
        u"((e.d * 1000 + a.d * 100 + b.d * 10 + c.d) * 37) MOD 190) || CAST(c.d AS VARCHAR(1)), b.d "
        u"FROM ten a, ten b, ten c, ten e WHERE e.d < 3"})
    ASSERT_EQ(RunSqlScriptStatement(*Database, Sql).rfind(u"error", 0), String::npos) << ToUtf8(Sql);
  SetSortedKeysMemoryBound(int64_t(TNOXSortedIndexKeys::ArenaBlockSize) + 32 * 1024);
  const String Created = RunSqlScriptStatement(*Database, u"CREATE INDEX wt ON wk (t DESC, n)");
  SetSortedKeysMemoryBound(DefaultSortedKeysMemoryBound);
  ASSERT_EQ(Created, u"ok");
  EXPECT_EQ(RunSqlScriptStatement(*Database, u"VERIFY TABLE wk", true), u"result FALSE");
  // Each count through the index, then through a scan (the concatenation keeps the index out).
  for (const char16_t* Where : {u"t = REPEAT('w', 300) || '0'", u"t > REPEAT('w', 400)", u"t < REPEAT('w', 350)",
                                u"t = REPEAT('w', 489) || '9' AND n = 8", u"t >= REPEAT('w', 300) AND n = 3"}) {
    const String Count = RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM wk WHERE " + String(Where));
    String Scan = Where;
    Scan.replace(0, 1, u"t || ''");
    EXPECT_EQ(RunSqlScriptStatement(*Database, u"SELECT COUNT(*) FROM wk WHERE " + Scan), Count) << ToUtf8(Where);
  }
  EXPECT_EQ(RunSqlScriptStatement(*Database, u"DELETE FROM wk WHERE n < 5"), u"affected 1500");
  EXPECT_EQ(RunSqlScriptStatement(*Database, u"VERIFY TABLE wk", true), u"result FALSE");
}

// Single-row totals whose rows are read in place give what the same totals built row by row give
// (a MAX item keeps that build off the in-place walk), for one item, two, the same one twice or
// all, over random rows with NULLs, repeats and deleted rows, over key ranges, the whole table and
// a view: after another session's uncommitted and then committed changes, and in a transaction
// over this session's own inserted, changed and deleted rows. SUM(b) overflows over the larger
// ranges and must fail with the same error.
TEST_F(TSqlScriptTest, InPlaceTotalsAgreeWithRowByRowTotals) {
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE TABLE rt (k INTEGER PRIMARY KEY, s SMALLINT, i INTEGER, "
                                             u"b BIGINT, d DECIMAL(12,2), e DECIMAL(14,4), f FLOAT, "
                                             u"c INTEGER COMPUTED ALWAYS AS s * 2)"),
            u"ok");
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE VIEW rv AS SELECT k, s, i, b, d, e, f, c FROM rt WHERE k > 300"),
            u"ok");
  std::mt19937 Random(87);
  const auto Pick = [&](int32_t Below) { return int32_t(Random() % uint32_t(Below)); };
  // A value of column Name, NULL about a third of the time.
  const auto ValueText = [&](char Name) -> std::string {
    if (Pick(3) == 0) return "NULL";
    switch (Name) {
      case 's': return std::to_string(Pick(40) - 20);
      case 'i': return std::to_string(Pick(10000000));
      case 'b': return std::to_string(int64_t(Pick(1000000)) * 100000000007LL);
      case 'd': return std::to_string(Pick(2000) - 1000) + "." + std::to_string(Pick(100));
      case 'e': return std::to_string(Pick(50)) + "." + std::to_string(1000 + Pick(9000)).substr(1);
      default: return std::to_string(Pick(8)) + ".5";
    }
  };
  const auto Run = [&](TNOXLocalDatabaseManager& On, const std::string& Sql) {
    return ToUtf8(RunSqlScriptStatement(On, FromUtf8(Sql)));
  };
  const auto Insert = [&](TNOXLocalDatabaseManager& On, int32_t Key) {
    std::string Sql = "INSERT INTO rt (k, s, i, b, d, e, f) VALUES (" + std::to_string(Key);
    for (char Name : std::string("sibdef")) Sql += ", " + ValueText(Name);
    Run(On, Sql + ")");
  };
  // Random rows changed, inserted (keys above 1000) and deleted through On.
  const auto Change = [&](TNOXLocalDatabaseManager& On) {
    for (int32_t n = 0; n < 20; ++n) {
      const std::string Key = std::to_string(Pick(700));
      Run(On, "UPDATE rt SET s = " + ValueText('s') + ", i = " + ValueText('i') + ", d = " + ValueText('d') +
                  " WHERE k = " + Key);
      Run(On, "DELETE FROM rt WHERE k = " + std::to_string(Pick(700)));
      Insert(On, 1000 + Pick(100000));
    }
  };
  // The computed column's items are read row by row: they stay out of the list of all items.
  const std::vector<std::string> Items = {"SUM(s)", "SUM(i)", "SUM(b)", "SUM(d)", "SUM(e)", "COUNT(*)",
                                          "COUNT(i)", "COUNT(DISTINCT s)", "COUNT(DISTINCT d)", "COUNT(DISTINCT e)",
                                          "COUNT(DISTINCT f)", "SUM(c)", "COUNT(DISTINCT c)"};
  std::string AllItems;
  for (size_t n = 0; n + 2 < Items.size(); ++n) AllItems += (AllItems.empty() ? "" : ", ") + Items[n];
  const auto Check = [&](const std::string& Stage) {
    for (int32_t n = 0; n < 8; ++n) {
      const int32_t Low = Pick(800) - 50;
      const std::string Where =
          n == 0 ? std::string() : " WHERE k BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(500));
      const auto AnyItem = [&] { return Items[size_t(Pick(int32_t(Items.size())))]; };
      const std::string Twice = AnyItem();
      const std::vector<std::string> Lists = {AllItems, AnyItem(), AnyItem() + ", " + AnyItem(), Twice + ", " + Twice};
      for (const std::string& List : Lists) {
        const std::string From = n % 3 == 2 ? " FROM rv" : " FROM rt";
        const std::string InPlace = Run(*Database, "SELECT " + List + From + Where);
        std::string RowByRow = Run(*Database, "SELECT " + List + ", MAX(k)" + From + Where);
        if (RowByRow.rfind("rows", 0) == 0) RowByRow.erase(RowByRow.rfind('|'));
        EXPECT_EQ(InPlace, RowByRow) << Stage << ": SELECT " << List << From << Where;
      }
    }
  };
  for (int32_t Key = 0; Key < 700; ++Key) Insert(*Database, Key);
  for (int32_t n = 0; n < 60; ++n) Run(*Database, "DELETE FROM rt WHERE k = " + std::to_string(Pick(700)));
  CheckAcrossSessions(Change, Check);
}

// An ordered build whose items are all stored columns of its one table copies each row's stored
// values where the row navigator holds them; the items evaluated row by row (an expression item
// keeps the build off the copy) give the same rows: for every scalar type, fixed and varying text
// with trailing blanks, NULLs, a hidden order item, deleted rows and an enciphered table, after
// another session's uncommitted and then committed changes, and in a transaction over this
// session's own. A CLOB or computed item keeps the build off the copy and gives the same rows too.
TEST_F(TSqlScriptTest, RowsCopiedInPlaceAgreeWithRowsEvaluatedRowByRow) {
  const auto Run = [&](TNOXLocalDatabaseManager& On, const std::string& Sql) {
    return ToUtf8(RunSqlScriptStatement(On, FromUtf8(Sql)));
  };
  const std::string Columns = "(k INTEGER PRIMARY KEY, s SMALLINT, b BIGINT, d DECIMAL(12,2), f FLOAT, l BOOLEAN, "
                              "dt DATE, tm TIME, ts TIMESTAMP, v VARCHAR(12), c CHAR(5), m CLOB, "
                              "x INTEGER COMPUTED ALWAYS AS s * 2)";
  ASSERT_EQ(Run(*Database, "CREATE TABLE pt " + Columns), "ok");
  ASSERT_EQ(Run(*Database, "CREATE TABLE pe " + Columns + " ENCRYPTED"), "ok");
  std::mt19937 Random(88);
  const auto Pick = [&](int32_t Below) { return int32_t(Random() % uint32_t(Below)); };
  const std::string Names = "sbdfltTvcmM";
  // A value of column Name (t the date, T the timestamp, M the time), NULL about a quarter of the time.
  const auto ValueText = [&](char Name) -> std::string {
    if (Pick(4) == 0) return "NULL";
    const std::string Two = std::to_string(10 + Pick(18));
    switch (Name) {
      case 's': return std::to_string(Pick(40) - 20);
      case 'b': return std::to_string(int64_t(Pick(1000000)) * 100000000007LL);
      case 'd': return std::to_string(Pick(2000) - 1000) + "." + std::to_string(10 + Pick(90));
      case 'f': return std::to_string(Pick(8)) + ".25";
      case 'l': return Pick(2) == 0 ? "TRUE" : "FALSE";
      case 't': return "DATE '2026-01-" + Two + "'";
      case 'T': return "TIMESTAMP '2026-02-" + Two + " 03:" + Two + ":05'";
      case 'v': return "'" + std::string(size_t(Pick(3)), 'a' + char(Pick(3))) + std::string(size_t(Pick(3)), ' ') + "'";
      case 'c': return "'" + std::string(size_t(Pick(6)), 'p' + char(Pick(3))) + "'";
      case 'm': return "'memo " + Two + "'";
      default: return "TIME '08:" + Two + "'";
    }
  };
  const auto Insert = [&](TNOXLocalDatabaseManager& On, const std::string& Table, int32_t Key) {
    std::string Sql = "INSERT INTO " + Table + " (k, s, b, d, f, l, dt, ts, v, c, m, tm) VALUES (" + std::to_string(Key);
    for (char Name : Names) Sql += ", " + ValueText(Name);
    Run(On, Sql + ")");
  };
  const auto Change = [&](TNOXLocalDatabaseManager& On) {
    for (const std::string Table : {"pt", "pe"})
      for (int32_t n = 0; n < 15; ++n) {
        Run(On, "UPDATE " + Table + " SET v = " + ValueText('v') + ", d = " + ValueText('d') + ", dt = " +
                    ValueText('t') + " WHERE k = " + std::to_string(Pick(300)));
        Run(On, "DELETE FROM " + Table + " WHERE k = " + std::to_string(Pick(300)));
        Insert(On, Table, 1000 + Pick(100000));
      }
  };
  // Each row's text without its last item.
  const auto WithoutLastItem = [](std::string Rows) {
    std::string Kept;
    std::istringstream Lines(Rows);
    for (std::string Line; std::getline(Lines, Line);)
      Kept += (Kept.empty() ? "" : "\n") + (Line == "rows" ? Line : Line.substr(0, Line.rfind('|')));
    return Kept;
  };
  const std::vector<std::pair<std::string, std::string>> Queries = {
      {"k, s, b, d, f, l, dt, tm, ts, v, c", "v DESC, k"},
      {"v, c, k", "c, d DESC, k"},
      {"dt, ts, tm, l, k", "ts, f, k"},
      {"k, v, m", "v, k"},
      {"k, x, c", "x DESC, k"}};
  const auto Check = [&](const std::string& Stage) {
    for (const std::string Table : {"pt", "pe"})
      for (const auto& [Items, Order] : Queries) {
        const std::string InPlace = Run(*Database, "SELECT " + Items + " FROM " + Table + " ORDER BY " + Order);
        const std::string RowByRow =
            Run(*Database, "SELECT " + Items + ", k + 0 AS z FROM " + Table + " ORDER BY " + Order);
        ASSERT_EQ(InPlace.rfind("rows\n", 0), 0u) << InPlace;
        EXPECT_EQ(InPlace, WithoutLastItem(RowByRow)) << Stage << ": " << Items << " FROM " << Table;
      }
  };
  for (int32_t Key = 0; Key < 300; ++Key) {
    Insert(*Database, "pt", Key);
    Insert(*Database, "pe", Key);
  }
  for (int32_t n = 0; n < 30; ++n) {
    Run(*Database, "DELETE FROM pt WHERE k = " + std::to_string(Pick(300)));
    Run(*Database, "DELETE FROM pe WHERE k = " + std::to_string(Pick(300)));
  }
  CheckAcrossSessions(Change, Check);
}

// COUNT(*) of a condition of AND and OR over two indexes counts the rows the same SELECT returns and
// the rows a scan finds (the condition with "+ 0"), whoever deleted rows and whether or not they
// committed, and so does a COUNT prepared once and run again at each stage. The AND's sides lie in
// different leaves of the row bitmap (c4 = 1 in rows 1-100, c3 < 3 in rows 301-1000), so the AND
// drops filled nodes, which the OR with c3 = 1 must not read back.
TEST_F(TSqlScriptTest, CountsOfIndexedAndOrConditionsFollowDeletesOfEverySession) {
  const auto Run = [&](TNOXLocalDatabaseManager& On, const std::string& Sql) {
    return ToUtf8(RunSqlScriptStatement(On, FromUtf8(Sql)));
  };
  for (const char* Sql : {"CREATE TABLE dg (d INTEGER)",
                          "INSERT INTO dg VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
                          "CREATE TABLE cd (k INTEGER, c3 INTEGER, c4 INTEGER)", "CREATE INDEX cd3 ON cd (c3)",
                          "CREATE INDEX cd4 ON cd (c4)",
                          "INSERT INTO cd (k) SELECT a.d * 100 + b.d * 10 + c.d + 1 FROM dg a, dg b, dg c ORDER BY 1"})
    ASSERT_NE(Run(*Database, Sql).rfind("error", 0), 0U) << Sql;
  ASSERT_EQ(Run(*Database, "UPDATE cd SET c4 = CASE WHEN k <= 100 THEN 1 ELSE 0 END, c3 = CASE WHEN k <= 300 "
                           "THEN 5 WHEN k MOD 50 = 0 THEN 1 ELSE 2 END"),
            "affected 1000");
  const std::string Condition = "c3 = 1 OR (c4 = 1 AND c3 < 3)";
  const std::string Scanned = "c3 + 0 = 1 OR (c4 + 0 = 1 AND c3 + 0 < 3)";
  std::unique_ptr<TNOXStatementManager> Prepared(
      Database->PrepareStatement(FromUtf8("SELECT COUNT(*) FROM cd WHERE " + Condition)));
  Prepared->SetWantLiveResult(false);
  const auto Check = [&](const std::string& Stage) {
    const std::string Expected = Run(*Database, "SELECT COUNT(*) FROM cd WHERE " + Scanned);
    EXPECT_EQ(Run(*Database, "SELECT COUNT(*) FROM cd WHERE " + Condition), Expected) << Stage;
    const std::string Rows = Run(*Database, "SELECT k FROM cd WHERE " + Condition);
    EXPECT_EQ("rows\n" + std::to_string(std::count(Rows.begin(), Rows.end(), '\n')), Expected) << Stage;
    std::unique_ptr<TNOXCursor> Cursor(Prepared->Execute());
    Cursor->First();
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ("rows\n" + ToUtf8(Row->Values()[1].AsString()), Expected) << Stage;
  };
  // Each change deletes other rows: rows of both sides of the AND and of the OR.
  int32_t Changes = 0;
  const auto Change = [&](TNOXLocalDatabaseManager& On) {
    const std::string Divisor = std::to_string(Changes++ == 0 ? 7 : 11);
    const std::string Deleted = Run(On, "DELETE FROM cd WHERE k MOD " + Divisor + " = 0 OR k MOD 100 = " + Divisor);
    EXPECT_EQ(Deleted.rfind("affected", 0), 0U) << Deleted;
  };
  CheckAcrossSessions(Change, Check);
}

// A cursor filter's case-insensitive match on a column of a case-sensitive locale: the comparison
// with a constant of another collation records the column's collation and ignores case with it,
// with the constant written on either side.
TEST_F(TSqlScriptTest, AFiltersCaseInsensitiveMatchIgnoresCaseUnderTheColumnsLocale) {
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"CREATE TABLE ct (id INTEGER, t VARCHAR(10) COLLATE DEU)"), u"ok");
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"INSERT INTO ct VALUES (1, 'Zebra'), (2, 'zebra'), (3, 'apfel')"),
            u"affected 3");
  for (const auto& [Condition, Rows] : std::vector<std::pair<String, int32_t>>{
           {u"t = 'ZEBRA'", 2}, {u"t <> 'ZEBRA'", 1}, {u"'ZEBRA' = t", 2}}) {
    TNOXCursor& Cursor = *Database->OpenTable(u"", u"ct", false, false);
    Cursor.ActivateFilter(Cursor.CreateFilter(Condition, true, false, false));
    int32_t Count = 0;
    for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) ++Count;
    EXPECT_EQ(Count, Rows) << ToUtf8(Condition);
  }
}

// Statement texts too long for a script: Count terms joined by Separator, each "Term" followed by
// its number when Numbered.
String Chain(int32_t Count, StringView Term, StringView Separator, bool Numbered) {
  String Text;
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0) Text += Separator;
    Text += Term;
    if (Numbered) Text += IntegerToStr(i);
  }
  return Text;
}

// What Sql gives on Database, run on a thread with a 2 MiB stack.
String RunOnSmallStack(TNOXLocalDatabaseManager& Database, const String& Sql) {
  struct TJob {
    TNOXLocalDatabaseManager& Database;
    const String& Sql;
    String Outcome;
  } Job{Database, Sql, String()};
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  pthread_attr_setstacksize(&Attributes, 2 << 20);
  pthread_t Thread;
  const auto Run = [](void* Argument) -> void* {
    auto& Work = *static_cast<TJob*>(Argument);
    Work.Outcome = RunSqlScriptStatement(Work.Database, Work.Sql);
    return nullptr;
  };
  const int Started = pthread_create(&Thread, &Attributes, Run, &Job);
  pthread_attr_destroy(&Attributes);
  if (Started != 0) return u"no thread";
  pthread_join(Thread, nullptr);
  return Job.Outcome;
}

// An index and a unique key on computed columns answer what a scan answers: rows found by value, by
// range and in the index's order, after another session's uncommitted and then committed inserts,
// updates of the column read (and of another column) and deletes, in a transaction over this
// session's own, and after its rollback; outside a transaction the unique key refuses a second row
// of a value and the table verifies.
TEST_F(TSqlScriptTest, KeysOnComputedColumnsAgreeWithScansAcrossSessions) {
  const auto Run = [&](TNOXLocalDatabaseManager& On, const std::string& Sql) {
    return ToUtf8(RunSqlScriptStatement(On, FromUtf8(Sql)));
  };
  ASSERT_EQ(Run(*Database, "CREATE TABLE kc (k INTEGER PRIMARY KEY, i INTEGER, j INTEGER, "
                           "x INTEGER COMPUTED ALWAYS AS i MOD 7, u INTEGER COMPUTED ALWAYS AS k - k MOD 2, "
                           "UNIQUE (u))"),
            "ok");
  std::mt19937 Random(7);
  const auto Pick = [&](int32_t Below) { return int32_t(Random() % uint32_t(Below)); };
  const auto Value = [&] { return Pick(5) == 0 ? std::string("NULL") : std::to_string(Pick(100)); };
  // Even keys only: k and k + 1 share a value of u.
  for (int32_t Key = 0; Key < 200; Key += 2)
    Run(*Database, "INSERT INTO kc (k, i, j) VALUES (" + std::to_string(Key) + ", " + Value() + ", 1)");
  Run(*Database, "INSERT INTO kc (k, i, j) VALUES (20000, 1, 1)");
  // Over rows already there.
  ASSERT_EQ(Run(*Database, "CREATE INDEX kcx ON kc (x)"), "ok");
  const auto Change = [&](TNOXLocalDatabaseManager& On) {
    for (int32_t n = 0; n < 8; ++n) {
      EXPECT_EQ(Run(On, "UPDATE kc SET i = " + Value() + " WHERE k = " + std::to_string(Pick(200))).substr(0, 9),
                "affected ");
      EXPECT_EQ(Run(On, "UPDATE kc SET j = j + 1 WHERE x = " + std::to_string(Pick(7))).substr(0, 9), "affected ");
      Run(On, "DELETE FROM kc WHERE k = " + std::to_string(Pick(200)));
      // A key whose partner is there already is refused by the unique key.
      const std::string Inserted =
          Run(On, "INSERT INTO kc (k, i, j) VALUES (" + std::to_string(1000 + Pick(10000)) + ", " + Value() + ", 1)");
      EXPECT_TRUE(Inserted == "affected 1" || Inserted.rfind("error 1004:", 0) == 0) << Inserted;
    }
  };
  const auto Check = [&](const std::string& Stage) {
    for (int32_t v = 0; v < 7; ++v) {
      const std::string V = std::to_string(v);
      EXPECT_EQ(Run(*Database, "SELECT k, j FROM kc WHERE x = " + V + " ORDER BY k"),
                Run(*Database, "SELECT k, j FROM kc WHERE x + 0 = " + V + " ORDER BY k"))
          << Stage << ": x = " << v;
      EXPECT_EQ(Run(*Database, "SELECT COUNT(*) FROM kc WHERE x > " + V),
                Run(*Database, "SELECT COUNT(*) FROM kc WHERE x + 0 > " + V))
          << Stage << ": x > " << v;
    }
    EXPECT_EQ(Run(*Database, "SELECT x, COUNT(*) FROM kc GROUP BY x ORDER BY x"),
              Run(*Database, "SELECT x + 0, COUNT(*) FROM kc GROUP BY x + 0 ORDER BY 1"))
        << Stage;
    EXPECT_EQ(Run(*Database, "SELECT k FROM kc WHERE x IS NULL ORDER BY k"),
              Run(*Database, "SELECT k FROM kc WHERE i IS NULL ORDER BY k"))
        << Stage;
    EXPECT_EQ(Run(*Database, "SELECT k FROM kc WHERE u = 20000"), "rows\n20000") << Stage;
    // Outside a transaction, and with no other session's uncommitted rows.
    if (Stage.find("uncommitted") != std::string::npos) return;
    const std::string Duplicate = Run(*Database, "INSERT INTO kc (k, i, j) VALUES (20001, 1, 1)");
    EXPECT_NE(Duplicate.find("UniqueKey"), std::string::npos) << Stage << ": " << Duplicate;
    EXPECT_EQ(ToUtf8(RunSqlScriptStatement(*Database, u"VERIFY TABLE kc", true)), "result FALSE") << Stage;
  };
  CheckAcrossSessions(Change, Check);
}

// Long chains of operators: the deepest tree a statement may hold is validated, evaluated and
// served by an index on a small stack; a longer chain is refused as too deep instead of
// overflowing the stack.
TEST_F(TSqlScriptTest, LongOperatorChainsRunOrAreRefused) {
  ASSERT_EQ(RunSqlScriptStatement(*Database, u"INSERT INTO People (Id, Name, Grp) VALUES (7, 'p', 1)"),
            u"affected 1");
  const int32_t Deepest = kMaxTreeDepth - 10;
  EXPECT_EQ(ToUtf8(RunOnSmallStack(*Database, u"SELECT " + Chain(Deepest, u"1", u"+", false) + u" FROM People")),
            "rows\n" + std::to_string(Deepest));
  EXPECT_EQ(ToUtf8(RunOnSmallStack(*Database,
                                   u"SELECT COUNT(*) FROM People WHERE " + Chain(Deepest, u"Id = ", u" OR ", true))),
            "rows\n1");
  EXPECT_EQ(ToUtf8(RunOnSmallStack(*Database, u"SELECT CHAR_LENGTH(" + Chain(Deepest, u"'x'", u" || ", false) +
                                                  u") FROM People")),
            "rows\n" + std::to_string(Deepest));
  const std::pair<String, String> TooLong[] = {
      {u"SELECT " + Chain(100000, u"1", u"+", false) + u" FROM People", u"1"},
      {u"SELECT Id FROM People WHERE " + Chain(50000, u"Id = ", u" OR ", true), u"Id"},
      {u"SELECT " + Chain(100000, u"'x'", u" || ", false) + u" FROM People", u"'x'"},
  };
  for (const auto& [Sql, Found] : TooLong) {
    const String Outcome = RunOnSmallStack(*Database, Sql);
    EXPECT_EQ(ToUtf8(Outcome.substr(0, 11)), "error 700: ");
    EXPECT_EQ(ToUtf8(Outcome.substr(Outcome.rfind(u'('))),
              "(Invalid expression " + ToUtf8(Found) + " found, expression nested too deeply)");
  }
}

}  // namespace
}  // namespace nox::test
