// The filter optimiser's marks: which index serves a predicate, the row-count estimates over
// ascending and descending indexes, prefix searches for LIKE, the costs of text searches, ORs of
// indexed and unindexed columns, and the one row that MIN and MAX keep.
#include <algorithm>

#include "noxexpr.h"
#include "noxstring.h"
#include "noxindexfile.h"
#include "noxvirtualtable.h"
#include "optimizer_fixture.h"

namespace nox::test {
namespace {

class TOptimizerMarksTest : public TOptimizerTableTest {
protected:
  // Rows 1..20 with A = B = Id mod 5, C = "k" and Id mod 4, T a sentence; rows 21 and 22 with NULL
  // A, B and C.
  TNOXLocalCursor& FilledCursor(bool StandardNulls = true) {
    TNOXLocalCursor& Cursor = OpenOptimizerCursor(OptimizerDatabase(StandardNulls));
    if (Cursor.GetRowCount() > 0) return Cursor;
    for (int32_t Id = 1; Id <= 20; ++Id) {
      TOptimizerRow Row(Id, Id % 5, Id % 5, Id % 3, Id);
      static const char16_t* const Keys[] = {u"k0", u"k1", u"k2", u"k3"};
      Row.C = Keys[Id % 4];
      Row.T = Id % 2 == 0 ? u"apples and pears" : u"plums and apricots";
      InsertOptimizerRow(Cursor, Row);
    }
    InsertOptimizerRow(Cursor, TOptimizerRow(21));
    InsertOptimizerRow(Cursor, TOptimizerRow(22));
    return Cursor;
  }

  static TNOXExprToken& Root(TNOXExprFilter& Filter) { return *Filter.Expr().Tokens(); }
};

std::vector<int32_t> RowsWhere(int32_t From, int32_t To, bool (*Keep)(int32_t)) {
  std::vector<int32_t> Rows;
  for (int32_t Id = From; Id <= To; ++Id)
    if (Keep(Id)) Rows.push_back(Id);
  return Rows;
}

TEST_F(TOptimizerMarksTest, EstimatesFollowIndexOrderOnAscendingAndDescendingIndexes) {
  TNOXLocalCursor& Cursor = FilledCursor();
  // 22 keys: on ByA the two NULL keys come first, then four keys of each of 0..4; ByB holds the
  // same keys in the opposite order. For the value 1: ascending S = 6, E = 10; descending S = 12,
  // E = 16.
  struct TCase {
    StringView Condition;
    int32_t Count;
    StringView Index;
  };
  const std::vector<TCase> Cases = {
      {u"A = 1", 4, u"o.ByA"},          {u"B = 1", 4, u"o.ByB"},
      {u"A >= 1", 16, u"o.ByA"},        {u"B >= 1", 16, u"o.ByB"},     // N - S | E
      {u"A > 1", 12, u"o.ByA"},         {u"B > 1", 12, u"o.ByB"},      // N - E | S
      {u"A <= 1", 10, u"o.ByA"},        {u"B <= 1", 10, u"o.ByB"},     // E | N - S
      {u"A < 1", 6, u"o.ByA"},          {u"B < 1", 6, u"o.ByB"},       // S | N - E
      {u"A <> 1", 18, u"o.ByA"},        {u"B <> 1", 18, u"o.ByB"},     // S + N - E
      {u"A BETWEEN 1 AND 2", 8, u"o.ByA"}, {u"B BETWEEN 1 AND 2", 8, u"o.ByB"},
      {u"A NOT BETWEEN 1 AND 2", 14, u"o.ByA"}, {u"B NOT BETWEEN 1 AND 2", 14, u"o.ByB"},
      {u"A IN (1, 3, CAST(NULL AS INTEGER))", 8, u"o.ByA"},  // the NULL item counts nothing
      {u"A IS NULL", 2, u"o.ByA"},      {u"B IS NOT NULL", 20, u"o.ByB"},
      {u"A = CAST(NULL AS INTEGER)", 0, u"o.ByA"},       {u"B < CAST(NULL AS INTEGER)", 0, u"o.ByB"},
      {u"E = 6", 1, u"o.ByEA"},  // the leading column of a two-column index
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Condition));
    auto Filter = OptimizerFilter(Cursor, Case.Condition, true);
    const TNOXExprToken& Predicate = Root(*Filter);
    EXPECT_EQ(Predicate.OptimizeType(), fotIndex);
    EXPECT_EQ(Predicate.OptimizeName(), Case.Index);
    EXPECT_EQ(Predicate.OptimizeCount(), Case.Count);
    TNOXIndexManager& Indexes = *Cursor.TableManager()->GetIndexManager();
    Indexes.SetIndexNumber(Predicate.OptimizeNumber());
    EXPECT_EQ(Predicate.OptimizeCost(), Indexes.GetCostForCount(Case.Count));
    EXPECT_EQ(Filter->OptimizeType(), fotIndex);
  }
  // A negative estimate (bounds the wrong way round) becomes the average keys per leaf.
  auto Reversed = OptimizerFilter(Cursor, u"A BETWEEN 3 AND 1", true);
  TNOXIndexManager& Indexes = *Cursor.TableManager()->GetIndexManager();
  Indexes.SetIndexNumber(OptimizerIndexNumber(Cursor, u"ByA"));
  EXPECT_EQ(Root(*Reversed).OptimizeCount(), Indexes.AverageExternalKeys());
  EXPECT_GT(Indexes.AverageExternalKeys(), 0);
  // An unindexed column keeps the row scan's marks and names itself as the hint.
  auto Unindexed = OptimizerFilter(Cursor, u"D = 1", true);
  EXPECT_EQ(Root(*Unindexed).OptimizeType(), fotNone);
  EXPECT_EQ(Root(*Unindexed).OptimizeName(), u"o");
  EXPECT_EQ(Root(*Unindexed).OptimizeHintName(), u"\"D\"");
  EXPECT_EQ(Root(*Unindexed).OptimizeCount(), 22);
  EXPECT_EQ(Root(*Unindexed).OptimizeCost(), int64_t{22} * Cursor.TableManager()->GetRowSize());
  EXPECT_EQ(SelectedRows(Cursor, *Reversed), std::vector<int32_t>{});
}

TEST_F(TOptimizerMarksTest, AnEqualityWithNullMatchesNullKeysOnlyWithoutTheStandardNullBehaviour) {
  for (const bool Standard : {true, false}) {
    SCOPED_TRACE(Standard ? "standard" : "loose");
    TNOXLocalCursor& Cursor = FilledCursor(Standard);
    auto Filter = OptimizerFilter(Cursor, u"A = CAST(NULL AS INTEGER)", false);
    ASSERT_EQ(Root(*Filter).OptimizeType(), fotIndex);
    EXPECT_EQ(SelectedRows(Cursor, *Filter), (Standard ? std::vector<int32_t>{} : std::vector<int32_t>{21, 22}));
    auto Below = OptimizerFilter(Cursor, u"B < 1", false);
    std::vector<int32_t> Expected = RowsWhere(1, 20, [](int32_t Id) { return Id % 5 == 0; });
    if (!Standard) Expected.insert(Expected.end(), {21, 22});
    EXPECT_EQ(SelectedRows(Cursor, *Below), Expected);
  }
}

TEST_F(TOptimizerMarksTest, ALiteralPrefixIsSearchedOtherPatternsAreTestedKeyByKey) {
  TNOXLocalCursor& Cursor = FilledCursor();
  InsertOptimizerRow(Cursor, TOptimizerRow(23, {}, {}, {}, {}, u"abcxd"));
  InsertOptimizerRow(Cursor, TOptimizerRow(24, {}, {}, {}, {}, u"abc"));
  InsertOptimizerRow(Cursor, TOptimizerRow(25, {}, {}, {}, {}, u"xabc"));
  InsertOptimizerRow(Cursor, TOptimizerRow(26, {}, {}, {}, {}, u"a!bc"));
  InsertOptimizerRow(Cursor, TOptimizerRow(27, {}, {}, {}, {}, u"ab%c"));
  struct TCase {
    StringView Condition;
    bool Costs;
    int32_t TokenID;
    int32_t PartialLength;
    std::vector<int32_t> Rows;
  };
  const std::vector<TCase> Cases = {
      {u"C LIKE 'abc%'", true, 1, 3, {23, 24}},
      {u"C LIKE 'abc%'", false, 0, 0, {23, 24}},  // without costs every key is tested
      {u"C LIKE 'abc_d%'", true, 0, 0, {23}},
      {u"C LIKE '%abc'", true, 0, 0, {24, 25}},
      {u"C LIKE 'a!!b%' ESCAPE '!'", true, 1, 3, {26}},  // the prefix "a!b"
      {u"C LIKE 'ab!%c%' ESCAPE '!'", true, 0, 0, {27}},  // a second "%", if escaped
      {u"C NOT LIKE 'k%'", true, 1, 1, {23, 24, 25, 26, 27}},
      {u"C LIKE '%'", true, 0, 0, RowsWhere(1, 27, [](int32_t Id) { return Id < 21 || Id > 22; })},
      {u"C = 'abc*'", true, 0, 3, {23, 24}},  // a filter's text prefix: an equality of partial length
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Condition));
    auto Filter = OptimizerFilter(Cursor, Case.Condition, Case.Costs);
    const TNOXExprToken& Predicate = Root(*Filter);
    EXPECT_EQ(Predicate.OptimizeType(), fotIndex);
    EXPECT_EQ(Predicate.OptimizeName(), u"o.ByC");
    EXPECT_EQ(Predicate.TokenID(), Case.TokenID);
    EXPECT_EQ(Predicate.PartialLength(), Case.PartialLength);
    EXPECT_EQ(SelectedRows(Cursor, *Filter), Case.Rows);
  }
  auto Prefix = OptimizerFilter(Cursor, u"C LIKE 'abc%'", true);
  EXPECT_EQ(Root(*Prefix).OptimizeCount(), 2);
  auto Pattern = OptimizerFilter(Cursor, u"C LIKE 'abc_d%'", true);
  EXPECT_EQ(Root(*Pattern).OptimizeCount(), 27);  // every key
}

TEST_F(TOptimizerMarksTest, AnInListIgnoresItsNullItemUnderTheStandardNullBehaviour) {
  for (const bool Standard : {true, false}) {
    SCOPED_TRACE(Standard ? "standard" : "loose");
    TNOXLocalCursor& Cursor = FilledCursor(Standard);
    auto Filter = OptimizerFilter(Cursor, u"A IN (1, CAST(NULL AS INTEGER))", true);
    std::vector<int32_t> Expected = RowsWhere(1, 20, [](int32_t Id) { return Id % 5 == 1; });
    if (!Standard) Expected.insert(Expected.end(), {21, 22});
    EXPECT_EQ(SelectedRows(Cursor, *Filter), Expected);
    auto NotIn = OptimizerFilter(Cursor, u"A NOT IN (1, CAST(NULL AS INTEGER))", true);
    std::vector<int32_t> Others = RowsWhere(1, 20, [](int32_t Id) { return Id % 5 != 1; });
    if (!Standard) Others.insert(Others.end(), {21, 22});
    EXPECT_EQ(SelectedRows(Cursor, *NotIn), Others);
    // A list of NULLs alone says nothing about a value: no row, as a row scan finds.
    auto OnlyNull = OptimizerFilter(Cursor, u"A NOT IN (CAST(NULL AS INTEGER))", true);
    auto Scanned = OptimizerFilter(Cursor, u"A NOT IN (CAST(NULL AS INTEGER))", false, false);
    EXPECT_EQ(SelectedRows(Cursor, *OnlyNull), std::vector<int32_t>{});
    EXPECT_EQ(SelectedRows(Cursor, *Scanned), std::vector<int32_t>{});
  }
}

TEST_F(TOptimizerMarksTest, NotContainsCostsTheCountTimesTheRowSizeMoreThanContains) {
  TNOXLocalCursor& Cursor = FilledCursor();
  auto Contains = OptimizerFilter(Cursor, u"T CONTAINS 'apples'", true);
  auto NotContains = OptimizerFilter(Cursor, u"T DOES NOT CONTAIN 'apples'", true);
  const TNOXExprToken& Served = Root(*Contains);
  const TNOXExprToken& Inverted = Root(*NotContains);
  EXPECT_EQ(Served.OptimizeType(), fotIndex);
  EXPECT_EQ(Served.OptimizeName(), u"o.ByT");
  EXPECT_EQ(Served.TokenID(), 1);
  EXPECT_EQ(Served.OptimizeCount(), 10);
  EXPECT_EQ(Inverted.OptimizeCount(), 10);
  EXPECT_EQ(Inverted.OptimizeCost() - Served.OptimizeCost(), int64_t{10} * Cursor.TableManager()->GetRowSize());
  EXPECT_EQ(SelectedRows(Cursor, *Contains), RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 0; }));
  // Rows 21 and 22, whose text is NULL, hold no word, yet a search of them is unknown.
  EXPECT_EQ(SelectedRows(Cursor, *NotContains), RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 1; }));
  // A word prefix is a prefix search of its own length; a wildcard inside a word is tested word by word.
  auto Prefix = OptimizerFilter(Cursor, u"T CONTAINS 'apr*'", true);
  EXPECT_EQ(Root(*Prefix).TokenID(), 1);
  EXPECT_EQ(Root(*Prefix).PartialLength(), 3);
  EXPECT_EQ(SelectedRows(Cursor, *Prefix), RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 1; }));
  auto Inner = OptimizerFilter(Cursor, u"T CONTAINS 'pe*s'", true);
  EXPECT_EQ(Root(*Inner).TokenID(), 0);
  EXPECT_EQ(SelectedRows(Cursor, *Inner), RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 0; }));
}

// A lone "*" is a whole word of no letters, as on a row (contains_rows.sql): it finds no row, alone
// or beside another word, whether the words are searched as keys (with costs) or matched key by
// key; two "*" match any word.
TEST_F(TOptimizerMarksTest, ALoneStarFindsNoWordThroughTheIndex) {
  TNOXLocalCursor& Cursor = FilledCursor();
  const std::vector<int32_t> Texts = RowsWhere(1, 20, [](int32_t) { return true; });
  const std::vector<int32_t> Apples = RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 0; });
  const std::vector<int32_t> Plums = RowsWhere(1, 20, [](int32_t Id) { return Id % 2 == 1; });
  struct TCase {
    StringView Condition;
    const std::vector<int32_t>& Rows;
  };
  const std::vector<int32_t> None;
  const std::vector<TCase> Cases = {
      {u"T CONTAINS '*'", None},           {u"T CONTAINS 'apples *'", None},
      {u"T CONTAINS ANY 'apples *'", Apples}, {u"T DOES NOT CONTAIN '*'", Texts},
      {u"T DOES NOT CONTAIN ANY 'apples *'", Plums}, {u"T CONTAINS '**'", Texts},
  };
  for (const bool Costs : {true, false}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(ToUtf8(Case.Condition) + (Costs ? " searched as keys" : " matched key by key"));
      auto Filter = OptimizerFilter(Cursor, Case.Condition, Costs);
      EXPECT_EQ(Root(*Filter).OptimizeType(), fotIndex);
      EXPECT_EQ(SelectedRows(Cursor, *Filter), Case.Rows);
    }
  }
}

TEST_F(TOptimizerMarksTest, AnOrOfTwoIndexedEqualitiesIsTheUnionOfTwoIndexWalks) {
  TNOXLocalCursor& Cursor = FilledCursor();
  auto Served = OptimizerFilter(Cursor, u"A = 1 OR B = 2", true);
  const TNOXExprToken& Or = Root(*Served);
  EXPECT_EQ(Or.OptimizeType(), fotIndex);
  EXPECT_EQ(Or.LeftToken()->OptimizeName(), u"o.ByA");
  EXPECT_EQ(Or.RightToken()->OptimizeName(), u"o.ByB");
  EXPECT_EQ(Served->OptimizeType(), fotIndex);
  EXPECT_EQ(SelectedRows(Cursor, *Served), RowsWhere(1, 20, [](int32_t Id) { return Id % 5 == 1 || Id % 5 == 2; }));
  auto Scanned = OptimizerFilter(Cursor, u"A = 1 OR D = 2", true);
  const TNOXExprToken& Mixed = Root(*Scanned);
  EXPECT_EQ(Mixed.OptimizeType(), fotNone);
  EXPECT_EQ(Scanned->OptimizeType(), fotNone);
  const TNOXExprToken& Unserved =
      Mixed.LeftToken()->OptimizeType() == fotNone ? *Mixed.LeftToken() : *Mixed.RightToken();
  EXPECT_EQ(Unserved.OptimizeHintName(), u"\"D\"");
  const std::string Plan = ToUtf8(Scanned->Expr().Plan());
  EXPECT_NE(Plan.find("on column(s) \"D\""), std::string::npos) << Plan;
  EXPECT_EQ(SelectedRows(Cursor, *Scanned), RowsWhere(1, 20, [](int32_t Id) { return Id % 5 == 1 || Id % 3 == 2; }));
}

TEST_F(TOptimizerMarksTest, MinAndMaxKeepTheRowOfTheExtremeKey) {
  TNOXLocalCursor& Cursor = FilledCursor();
  auto Filter = OptimizerFilter(Cursor, u"A = 1 AND B = 1", false);
  TNOXSparseBitmap& Bitmap = Filter->Bitmap();
  Bitmap.SetBitCount(22);
  struct TCase {
    TNOXTokenOperator Operator;
    bool OnB;  // the descending index
    std::vector<int32_t> Given;  // under AND: the rows set before
    std::vector<int32_t> Rows;   // the rows of the extreme key, one of which is kept
  };
  const std::vector<int32_t> Zeros = {5, 10, 15, 20};
  const std::vector<int32_t> Fours = {4, 9, 14, 19};
  const std::vector<TCase> Cases = {
      {toMIN, false, {}, Zeros},          // NULL keys (first on ByA) are passed over
      {toMAX, false, {}, Fours},
      {toMIN, true, {}, Zeros},           // ByB is walked backwards, NULL keys passed over
      {toMAX, true, {}, Fours},
      {toMIN, false, {7, 13, 21}, {7}},   // under AND the extreme among the given rows
      {toMAX, true, {21, 22}, {21, 22}},  // no given row qualifies: the bitmap stays
  };
  for (const TCase& Case : Cases) {
    TNOXExprToken& Comparison = Case.OnB ? *Root(*Filter).RightToken() : *Root(*Filter).LeftToken();
    TNOXExprToken& Column = *Comparison.LeftToken();
    TNOXExprToken Aggregate;
    Aggregate.SetTokenType(ttFUNCREF);
    Aggregate.SetTokenOperator(Case.Operator);
    Aggregate.AddArgument(&Column);
    Bitmap.ClearBits();
    for (int32_t Row : Case.Given) Bitmap.SetBit(Row);
    ASSERT_TRUE(BuildIndexedPredicateBitmap(*Filter, Bitmap, Aggregate, Case.Given.empty() ? fuoNone : fuoAnd));
    std::vector<int32_t> Rows;
    for (int32_t Row = 0; Bitmap.NextBitSet(Row);) Rows.push_back(Row);
    SCOPED_TRACE(std::string(Case.Operator == toMIN ? "MIN " : "MAX ") + (Case.OnB ? "B" : "A"));
    if (Case.Given.empty()) {
      ASSERT_EQ(Rows.size(), 1u);
      EXPECT_NE(std::find(Case.Rows.begin(), Case.Rows.end(), Rows[0]), Case.Rows.end()) << Rows[0];
    } else {
      EXPECT_EQ(Rows, Case.Rows);
    }
    Aggregate.SetArgument(0, nullptr);
    Column.SetUpperToken(&Comparison);
  }
}

}  // namespace
}  // namespace nox::test
