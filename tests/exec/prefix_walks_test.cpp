// The filter navigator's walks that start from a partial key (a LIKE's literal prefix, a filter's
// partial equality "= 'ab*'" and its negation, the first column of a two-column key under =, IN and
// BETWEEN) over indexes of many leaves whose first column is descending or ascending, in code
// order, ignoring case and under a locale collation: each bitmap holds exactly the rows a plain
// model of the table selects, with and without cost optimisation; a cursor's Locate by a prefix
// stands on the first row of the prefix's run.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "optimizer_fixture.h"
#include "sqlscript_runner.h"

namespace nox::test {
namespace {

// The text columns of "p" and whether each ignores case: S (S DESC), C under UNI_CI (C DESC, X),
// G under DEU_CI (G DESC), Y (Y DESC, X DESC) and A (ascending).
struct TPrefixColumn {
  const char* Name;
  bool IgnoreCase;
};
const TPrefixColumn PrefixColumns[] = {{"S", false}, {"C", true}, {"G", true}, {"Y", false}, {"A", false}};
constexpr size_t PrefixColumnCount = std::size(PrefixColumns);
constexpr int32_t PrefixRowCount = 2500;

struct TPrefixRow {
  std::optional<std::string> Texts[PrefixColumnCount];
  int32_t X = 0;
};

// Letters of a text as its column compares them.
std::string FoldedText(const std::string& Text, bool IgnoreCase) {
  std::string Folded = Text;
  if (IgnoreCase)
    for (char& c : Folded) c = char(std::toupper(static_cast<unsigned char>(c)));
  return Folded;
}

class TPrefixWalkTest : public TOptimizerTableTest {
protected:
  // Creates "p" and its indexes and fills it with random texts of one to five letters of a small
  // alphabet (long runs of each prefix, across many leaves), a few NULL.
  void SetUp() override {
    TOptimizerTableTest::SetUp();
    TNOXLocalDatabaseManager& Database = OptimizerDatabase(true);
    const char* const Statements[] = {
        "CREATE TABLE p (Id INTEGER NOT NULL, S VARCHAR(8), C VARCHAR(8) COLLATE UNI_CI, "
        "G VARCHAR(8) COLLATE DEU_CI, Y VARCHAR(8), A VARCHAR(8), X INTEGER, PRIMARY KEY (Id))",
        "CREATE INDEX p_s ON p (S DESC)",          "CREATE INDEX p_cx ON p (C DESC, X)",
        "CREATE INDEX p_g ON p (G DESC)",          "CREATE INDEX p_yx ON p (Y DESC, X DESC)",
        "CREATE INDEX p_a ON p (A)"};
    for (const char* Sql : Statements) ASSERT_EQ(ToUtf8(RunSqlScriptStatement(Database, FromUtf8(Sql))), "ok") << Sql;
    std::mt19937 Random(20261218);
    const std::string Letters = "abAB";
    std::string Values;
    for (int32_t Id = 1; Id <= PrefixRowCount; ++Id) {
      TPrefixRow Row;
      Row.X = int32_t(Random() % 6);
      std::string Line = "(" + std::to_string(Id);
      for (auto& Text : Row.Texts) {
        if (Random() % 30 != 0) {
          Text = std::string();
          for (uint32_t n = 1 + Random() % 5; n > 0; --n) Text->push_back(Letters[Random() % Letters.size()]);
        }
        Line += Text ? ", '" + *Text + "'" : ", NULL";
      }
      Values += (Values.empty() ? "" : ", ") + Line + ", " + std::to_string(Row.X) + ")";
      FRows.push_back(Row);
      if (Id % 250 == 0) {
        const std::string Sql = "INSERT INTO p (Id, S, C, G, Y, A, X) VALUES " + Values;
        ASSERT_EQ(ToUtf8(RunSqlScriptStatement(Database, FromUtf8(Sql))), "affected 250");
        Values.clear();
      }
    }
  }

  // The Ids (row numbers: rows were only inserted) of the rows whose text of Column Holds accepts.
  std::vector<int32_t> ModelRows(size_t Column, const std::function<bool(const std::string&)>& Holds) const {
    std::vector<int32_t> Ids;
    for (size_t i = 0; i < FRows.size(); ++i) {
      const auto& Text = FRows[i].Texts[Column];
      if (Text && Holds(FoldedText(*Text, PrefixColumns[Column].IgnoreCase))) Ids.push_back(int32_t(i + 1));
    }
    return Ids;
  }

  // Whether row Left (an Id) comes before row Right in the order of Column's index: the text
  // (descending but for A), then X (ascending after C, descending after Y), then the RowID.
  bool IndexOrderBefore(size_t Column, int32_t Left, int32_t Right) const {
    const TPrefixRow& L = FRows[size_t(Left - 1)];
    const TPrefixRow& R = FRows[size_t(Right - 1)];
    const bool IgnoreCase = PrefixColumns[Column].IgnoreCase;
    const std::string Name = PrefixColumns[Column].Name;
    const int32_t Order = FoldedText(*L.Texts[Column], IgnoreCase).compare(FoldedText(*R.Texts[Column], IgnoreCase));
    if (Order != 0) return Name == "A" ? Order < 0 : Order > 0;
    if (L.X != R.X && (Name == "C" || Name == "Y")) return Name == "C" ? L.X < R.X : L.X > R.X;
    return Left < Right;
  }

  std::vector<TPrefixRow> FRows;
};

// The Id of the row the cursor stands on.
int32_t CurrentPrefixId(TNOXLocalCursor& Cursor) {
  TNOXCursorRow Row(&Cursor, false);
  Cursor.GetCurrentRow(Row, false);
  return Row.Values()[static_cast<TNOXColumn*>(Cursor.Columns().FindByName(u"Id", true))->Position()].AsInteger();
}

TEST_F(TPrefixWalkTest, WalksFromAPartialKeySelectTheModelsRowsOverEveryDirectionAndCollation) {
  TNOXLocalCursor& Cursor = static_cast<TNOXLocalCursor&>(*OptimizerDatabase(true).OpenTable(u"", u"p", false, false));
  std::vector<std::string> Prefixes{"c", "abc", "bab"};
  for (const char* A : {"a", "b", "A", "B"}) {
    Prefixes.push_back(A);
    for (const char* B : {"a", "b", "A", "B"}) Prefixes.push_back(std::string(A) + B);
  }
  int32_t Selecting = 0;
  for (size_t Column = 0; Column < PrefixColumnCount; ++Column) {
    const std::string Name = PrefixColumns[Column].Name;
    const bool IgnoreCase = PrefixColumns[Column].IgnoreCase;
    for (const std::string& Prefix : Prefixes) {
      const std::string Folded = FoldedText(Prefix, IgnoreCase);
      const std::string Next = Prefix + "b";
      const std::string FoldedNext = FoldedText(Next, IgnoreCase);
      auto Begins = [&](const std::string& Text) { return Text.compare(0, Folded.size(), Folded) == 0; };
      auto Equal = [&](const std::string& Text) { return Text == Folded; };
      const std::vector<int32_t> Matching = ModelRows(Column, Begins);
      const std::vector<int32_t> Others = ModelRows(Column, [&](const std::string& Text) { return !Begins(Text); });
      const std::pair<std::string, std::vector<int32_t>> Cases[] = {
          {Name + " LIKE '" + Prefix + "%'", Matching},
          {Name + " NOT LIKE '" + Prefix + "%'", Others},
          {Name + " = '" + Prefix + "*'", Matching},
          {Name + " <> '" + Prefix + "*'", Others},
          {Name + " = '" + Prefix + "'", ModelRows(Column, Equal)},
          {Name + " IN ('" + Prefix + "', '" + Next + "')",
           ModelRows(Column, [&](const std::string& Text) { return Text == Folded || Text == FoldedNext; })},
          {Name + " BETWEEN '" + Prefix + "' AND '" + Next + "'",
           ModelRows(Column, [&](const std::string& Text) { return Text >= Folded && Text <= FoldedNext; })},
          // Patterns that tell a text from the same text with trailing blanks, beside another
          // index-served predicate: tested on the rows.
          {Name + " LIKE '" + Prefix + "_%' AND Id > 0",
           ModelRows(Column, [&](const std::string& Text) { return Begins(Text) && Text.size() > Folded.size(); })},
          {"Id > 0 AND " + Name + " NOT LIKE '%" + Prefix + "'", ModelRows(Column, [&](const std::string& Text) {
             return Text.size() < Folded.size() || Text.compare(Text.size() - Folded.size(), Folded.size(), Folded) != 0;
           })},
      };
      for (const auto& [Condition, Expected] : Cases) {
        SCOPED_TRACE(Condition);
        Selecting += Expected.empty() ? 0 : 1;
        for (const bool Costs : {false, true}) {
          auto Filter = OptimizerFilter(Cursor, FromUtf8(Condition), Costs);
          EXPECT_NE(Filter->OptimizeType(), fotNone) << "an index serves it";
          EXPECT_EQ(SelectedRows(Cursor, *Filter), Expected) << (Costs ? "with costs" : "without costs");
        }
      }
    }
  }
  // The model means something only where most conditions select rows.
  EXPECT_GT(Selecting, 500);
}

TEST_F(TPrefixWalkTest, ALocateByAPrefixStandsOnTheFirstMatchingRowInIndexOrder) {
  TNOXLocalCursor& Cursor = static_cast<TNOXLocalCursor&>(*OptimizerDatabase(true).OpenTable(u"", u"p", false, false));
  for (size_t Column = 0; Column < PrefixColumnCount; ++Column) {
    std::unique_ptr<TNOXMappedCursorColumns> Columns = Cursor.GetColumnsForNames(FromUtf8(PrefixColumns[Column].Name));
    TNOXContainedCursorColumnValues Values(Columns.get());
    for (const char* Prefix : {"a", "b", "A", "ab", "Ba", "bAb", "abb", "c"}) {
      SCOPED_TRACE(std::string(PrefixColumns[Column].Name) + " by " + Prefix);
      const std::string Folded = FoldedText(Prefix, PrefixColumns[Column].IgnoreCase);
      const std::vector<int32_t> Matching = ModelRows(
          Column, [&](const std::string& Text) { return Text.compare(0, Folded.size(), Folded) == 0; });
      Values[0].SetAsString(FromUtf8(Prefix));
      // A case-insensitive column's index serves a Locate that ignores case.
      const bool IgnoreCase = PrefixColumns[Column].IgnoreCase;
      ASSERT_EQ(Cursor.Locate(*Columns, Values, int32_t(Folded.size()), IgnoreCase), !Matching.empty());
      if (Matching.empty()) continue;
      EXPECT_EQ(CurrentPrefixId(Cursor), *std::min_element(Matching.begin(), Matching.end(), [&](int32_t L, int32_t R) {
        return IndexOrderBefore(Column, L, R);
      }));
    }
  }
}

}  // namespace
}  // namespace nox::test
