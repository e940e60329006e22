// The index-built bitmap of a filter equals the row-scan bitmap of the same condition: random data
// (duplicates, NULLs, deleted rows, an ascending, a descending, a two-column and a text index) and
// random predicates of every kind, in both NULL modes. Text searches, which a row scan cannot
// evaluate, are checked against the words of each row instead.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "noxcollation.h"
#include "noxindexes.h"
#include "noxstring.h"
#include "noxvirtualtable.h"
#include "noxwords.h"
#include "optimizer_fixture.h"

namespace nox::test {
namespace {

const char16_t* const OracleTexts[] = {u"abc", u"abd", u"ab",  u"b", u"abcxd", u"Abc",
                                       u"a_c", u"x%y", u"ab%c", u"",  u"ab*",   u"ab c"};
const char16_t* const OracleSentences[] = {u"apples and pears", u"plums", u"Apricots, grapes and melon",
                                           u"pears pears plums", u"the melon", u""};
const char* const OracleComparisons[] = {"=", "<>", "<", "<=", ">", ">="};
const char* const OraclePatterns[] = {"ab%", "abc%", "a_c%", "%c",  "%", "ab", "A%", "ab!%%' ESCAPE '!",
                                      "x!%%' ESCAPE '!", "ab %", "AB%"};
const char* const OracleSearches[] = {"apples",       "pears plums", "app*",  "pe*s",
                                      "melon grapes", "nothing",     "PLUMS", "ap*"};

struct TOracleRow {
  std::optional<int32_t> A, B, D, E;
  const char16_t* C = nullptr;
  const char16_t* T = nullptr;
  bool Deleted = false;
};

class TOptimizerOracleTest : public TOptimizerTableTest {
protected:
  // Random rows of "o" (seeded), some of them deleted again.
  void Fill(uint32_t Seed, int32_t RowCount) {
    std::mt19937 Random(Seed);
    auto Pick = [&](int32_t Count) { return int32_t(Random() % uint32_t(Count)); };
    auto Number = [&](int32_t Count) -> std::optional<int32_t> {
      if (Pick(8) == 0) return std::nullopt;
      return Pick(Count);
    };
    TNOXLocalCursor& Cursor = OpenOptimizerCursor(OptimizerDatabase(true));
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      TOracleRow Row;
      Row.A = Number(10);
      Row.B = Number(10);
      Row.D = Number(5);
      Row.E = Number(4);
      Row.C = Pick(8) == 0 ? nullptr : OracleTexts[Pick(std::size(OracleTexts))];
      Row.T = Pick(6) == 0 ? nullptr : OracleSentences[Pick(std::size(OracleSentences))];
      InsertOptimizerRow(Cursor, TOptimizerRow(Id, Row.A, Row.B, Row.D, Row.E, Row.C, Row.T));
      FRows.push_back(Row);
    }
    for (int32_t Id = 1; Id <= RowCount; ++Id)
      if (Pick(10) == 0) FRows[size_t(Id - 1)].Deleted = DeleteOracleRow(Cursor, Id);
  }

  static bool DeleteOracleRow(TNOXLocalCursor& Cursor, int32_t Id) {
    const int32_t IdPosition = static_cast<TNOXColumn*>(Cursor.Columns().FindByName(u"Id", true))->Position();
    TNOXCursorRow Row(&Cursor, false);
    Cursor.First();
    for (int32_t Current = Cursor.GetRowNumber(); Current != 0;) {
      Cursor.GetCurrentRow(Row, false);
      if (Row.Status() == 0 && Row.Values()[IdPosition].AsInteger() == Id) {
        Cursor.GetCurrentRow(Row, true);
        return Cursor.Delete(Row);
      }
      Cursor.Next();
      if (Cursor.GetRowNumber() == Current) break;
      Current = Cursor.GetRowNumber();
    }
    return false;
  }

  // A random predicate that no text search is part of.
  static std::string ScannablePredicate(std::mt19937& Random) {
    auto Pick = [&](size_t Count) { return size_t(Random() % Count); };
    auto Integer = [&] {
      return Pick(9) == 0 ? std::string("CAST(NULL AS INTEGER)") : std::to_string(int(Pick(12)) - 1);
    };
    auto Text = [&] {
      if (Pick(9) == 0) return std::string("CAST(NULL AS VARCHAR(20))");
      return "'" + ToUtf8(OracleTexts[Pick(std::size(OracleTexts))]) + "'";
    };
    // A, B, C, the unindexed D, or E, which leads a two-column index.
    const size_t Column = Pick(5);
    const std::string Name = Column == 0 ? "A" : Column == 1 ? "B" : Column == 2 ? "C" : Column == 3 ? "D" : "E";
    auto Value = [&] { return Column == 2 ? Text() : Integer(); };
    switch (Pick(Column == 2 ? 7 : 5)) {
      case 0:
        return Name + " " + OracleComparisons[Pick(std::size(OracleComparisons))] + " " + Value();
      case 1:
        return Name + (Pick(2) ? " NOT" : "") + " BETWEEN " + Value() + " AND " + Value();
      case 2: {
        std::string List = Value();
        for (size_t i = Pick(3); i > 0; --i) List += ", " + Value();
        return Name + (Pick(2) ? " NOT" : "") + " IN (" + List + ")";
      }
      case 3:
        return Name + (Pick(2) ? " IS NOT NULL" : " IS NULL");
      case 4:
        return Name + " " + OracleComparisons[Pick(std::size(OracleComparisons))] + " " + Value();
      default:
        return Name + (Pick(2) ? " NOT" : "") + " LIKE '" + OraclePatterns[Pick(std::size(OraclePatterns))] +
               "'";
    }
  }

  static std::string RandomCondition(std::mt19937& Random) {
    const std::string First = ScannablePredicate(Random);
    switch (Random() % 4) {
      case 0:
        return First + " AND " + ScannablePredicate(Random);
      case 1:
        return First + " OR " + ScannablePredicate(Random);
      default:
        return First;
    }
  }

  // The rows a text search selects, from the words of each row.
  std::vector<int32_t> SearchedRows(TNOXLocalCursor& Cursor, const std::string& Operator, const std::string& Search,
                                    bool StandardNulls) {
    TNOXIndex& Index = *Cursor.TableManager()->GetIndexes().GetIndex(OptimizerIndexNumber(Cursor, u"ByT"));
    const auto Collation = uint32_t(Index.IndexColumns().GetIndexColumn(0)->Collation());
    const bool CaseSensitive = !CollationHasFlag(Collation, CollationCaseInsensitiveBit);
    auto Words = [&](StringView Text, bool Wildcards) {
      std::vector<String> Found;
      for (int32_t Position = 1;;) {
        String Word = ExtractNextWord(Collation, Text, Position, Wildcards);
        if (Word.empty()) return Found;
        Found.push_back(std::move(Word));
      }
    };
    const std::vector<String> Sought = Words(FromUtf8(Search), true);
    const bool Any = Operator.find("ANY") != std::string::npos;
    const bool Negated = Operator.find("NOT") != std::string::npos;
    std::vector<int32_t> Rows;
    for (size_t i = 0; i < FRows.size(); ++i) {
      const TOracleRow& Row = FRows[i];
      // A search of a NULL text is unknown under the standard NULL behaviour: never selected.
      if (Row.Deleted || (StandardNulls && Row.T == nullptr)) continue;
      const std::vector<String> Held = Row.T ? Words(Row.T, false) : std::vector<String>{};
      auto Holds = [&](const String& Word) {
        return std::any_of(Held.begin(), Held.end(),
                           [&](const String& H) { return MatchesWildcard(H, Word, 0, CaseSensitive); });
      };
      bool Found = !Sought.empty() && (Any ? std::any_of(Sought.begin(), Sought.end(), Holds)
                                           : std::all_of(Sought.begin(), Sought.end(), Holds));
      if (Found != Negated) Rows.push_back(int32_t(i + 1));
    }
    return Rows;
  }

  // Whether an index served a condition and whether it selected any row.
  struct TOracleCheck {
    bool Served = false;
    bool Selecting = false;
  };
  // Expects Condition's index-built bitmap, with and without costs, to equal its row scan's.
  TOracleCheck ExpectIndexedEqualsScan(TNOXLocalCursor& Cursor, const std::string& Condition) {
    SCOPED_TRACE(Condition);
    const String Text = FromUtf8(Condition);
    auto Scan = OptimizerFilter(Cursor, Text, false, false);
    const std::vector<int32_t> Expected = SelectedRows(Cursor, *Scan);
    TOracleCheck Check{false, !Expected.empty()};
    for (const bool Costs : {false, true}) {
      auto Indexed = OptimizerFilter(Cursor, Text, Costs);
      EXPECT_EQ(SelectedRows(Cursor, *Indexed), Expected) << (Costs ? "with costs" : "without costs");
      if (!Costs) Check.Served = Indexed->OptimizeType() != fotNone;
    }
    return Check;
  }

  std::vector<TOracleRow> FRows;
};

TEST_F(TOptimizerOracleTest, IndexBuiltBitmapsEqualRowScansForRandomPredicates) {
  const char* Given = std::getenv("NOX_OPTIMIZER_SEED");
  const uint32_t Seed = Given ? uint32_t(std::strtoul(Given, nullptr, 10)) : 20261213u;
  SCOPED_TRACE("seed " + std::to_string(Seed) + " (NOX_OPTIMIZER_SEED repeats it)");
  Fill(Seed, 150);
  std::mt19937 Random(Seed + 1);
  for (const bool Standard : {true, false}) {
    SCOPED_TRACE(Standard ? "standard NULL behaviour" : "without the standard NULL behaviour");
    TNOXLocalCursor& Cursor = OpenOptimizerCursor(OptimizerDatabase(Standard));
    // The oracle only means something when indexes serve most conditions and rows are selected.
    int32_t Served = 0, Selecting = 0;
    for (int32_t Round = 0; Round < 120; ++Round) {
      const TOracleCheck Check = ExpectIndexedEqualsScan(Cursor, RandomCondition(Random));
      Served += Check.Served ? 1 : 0;
      Selecting += Check.Selecting ? 1 : 0;
    }
    EXPECT_GT(Served, 60);
    EXPECT_GT(Selecting, 60);
    const char* const Operators[] = {"CONTAINS", "CONTAINS ANY", "DOES NOT CONTAIN", "DOES NOT CONTAIN ANY"};
    for (const char* Operator : Operators) {
      for (const char* Search : OracleSearches) {
        const std::string Condition = std::string("T ") + Operator + " '" + Search + "'";
        SCOPED_TRACE(Condition);
        for (const bool Costs : {false, true}) {
          auto Indexed = OptimizerFilter(Cursor, FromUtf8(Condition), Costs);
          EXPECT_EQ(SelectedRows(Cursor, *Indexed), SearchedRows(Cursor, Operator, Search, Standard))
              << (Costs ? "with costs" : "without costs");
        }
      }
    }
  }
}

TEST_F(TOptimizerOracleTest, RangeWalksOverManyLeavesEqualRowScans) {
  // Enough rows that the primary key on Id spans several leaves: a range walk steps along each
  // leaf and over to the next, on the ascending, descending (B) and two-column (E, A) indexes too.
  Fill(20261216u, 2500);
  const char* const Conditions[] = {
      "Id BETWEEN 17 AND 2490", "Id BETWEEN 1500 AND 1400", "Id BETWEEN -5 AND 100000", "Id > 1234",
      "Id >= 2500",             "Id < 1999",                "Id <= 1",                  "Id NOT BETWEEN 100 AND 2400",
      "A BETWEEN 2 AND 7",      "A < 3",                    "B BETWEEN 3 AND 8",        "B > 4",
      "B <= 6",                 "E >= 2",                   "E BETWEEN 1 AND 2",        "Id BETWEEN 300 AND 900 AND B > 2"};
  for (const bool Standard : {true, false}) {
    SCOPED_TRACE(Standard ? "standard NULL behaviour" : "without the standard NULL behaviour");
    TNOXLocalCursor& Cursor = OpenOptimizerCursor(OptimizerDatabase(Standard));
    for (const char* Condition : Conditions) EXPECT_TRUE(ExpectIndexedEqualsScan(Cursor, Condition).Served) << Condition;
  }
}

// The rows whose values the filter's evaluator finds the condition true of, one row at a time.
std::vector<int32_t> EvaluatedRows(TNOXLocalCursor& Cursor, TNOXExprFilter& Filter) {
  TNOXCursorRow Row(&Cursor, false);
  std::vector<int32_t> Rows;
  for (Cursor.First(); !Cursor.GetEoF(); Cursor.Next()) {
    Cursor.GetCurrentRow(Row, false);
    if (Filter.CheckRow(Row.Values())) Rows.push_back(Cursor.GetRowNumber());
  }
  return Rows;
}

TEST_F(TOptimizerOracleTest, ScannedColumnComparisonsSelectTheRowsTheEvaluatorHolds) {
  // A lone comparison of a column with a constant, which a row scan decides from the stored forms
  // where the types agree: NULL columns and constants in both NULL modes, constants of other types
  // and a text column (both left to the evaluator), beside one that is not alone.
  Fill(20261216u, 200);
  const char* const Columns[] = {"A", "D", "Id"};
  const char* const Constants[] = {"3", "-1", "0", "CAST(NULL AS INTEGER)", "2.5", "CAST(3 AS BIGINT)"};
  for (const bool Standard : {true, false}) {
    SCOPED_TRACE(Standard ? "standard NULL behaviour" : "without the standard NULL behaviour");
    TNOXLocalCursor& Cursor = OpenOptimizerCursor(OptimizerDatabase(Standard));
    std::vector<std::string> Conditions = {"C >= 'abc'", "C = CAST(NULL AS VARCHAR(20))", "A > 2 AND D <= 3"};
    for (const char* Column : Columns)
      for (const char* Comparison : OracleComparisons)
        for (const char* Constant : Constants)
          Conditions.push_back(std::string(Column) + " " + Comparison + " " + Constant);
    for (const std::string& Condition : Conditions) {
      SCOPED_TRACE(Condition);
      auto Scan = OptimizerFilter(Cursor, FromUtf8(Condition), false, false);
      EXPECT_EQ(SelectedRows(Cursor, *Scan), EvaluatedRows(Cursor, *Scan));
    }
  }
}

}  // namespace
}  // namespace nox::test
