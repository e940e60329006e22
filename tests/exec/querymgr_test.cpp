// The query manager: result shapes, the reuse, continuation and rebuild of results, RANGE, the
// COUNT/MIN/MAX shortcuts, set operations, DISTINCT over long rows, SELECT ... INTO and the
// encryption of result tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "local_fixture.h"
#include "noxcatalog.h"
#include "noxexpr.h"
#include "noxexpr_tree.h"
#include "noxindexedcursor.h"
#include "noxindexsort.h"
#include "noxlocalcursor.h"
#include "noxlocaldbmgr.h"
#include "noxlocalvalues.h"
#include "noxresultsort.h"
#include "noxrowsetfile.h"
#include "noxstring.h"
#include "noxtablemgr.h"
#include "noxtables.h"
#include "noxtype.h"
#include "noxvalue.h"
#include "noxvirtualtable.h"
#include "query_fixture.h"
#include "table_builder.h"

namespace nox::test {
namespace {

class TQueryManagerTest : public TNOXQueryTest {
protected:
  // Dynamic parameter Index of Query's tree (its value attached first).
  TNOXValue& Param(TNOXQueryManager& Query, int32_t Index) {
    TNOXExprToken& Token = *Query.Tokens()->Argument(kQueryParams)->Argument(Index);
    if (Token.Value() == nullptr) Evaluator().AttachTokenValue(Token);
    return *Token.Value();
  }

  // Table Name with an Integer column C1 .. CCount.
  void AddWideTable(StringView Name, int32_t Count) {
    AddCatalogTable(*Database, Name, [&](TTableBuilder& Builder) {
      for (int32_t i = 1; i <= Count; ++i) Builder.Column(u"C" + IntegerToStr(i), dtInteger);
    });
  }

  // A row of the wide table Name: every column 0 except the last, which is Last.
  void AddWideRow(StringView Name, int32_t Last) {
    TNOXCursor& Cursor = OpenTable(*Database, Name);
    std::unique_ptr<TNOXCursorRow> Row = Cursor.CreateRow(false);
    Cursor.InitializeRow(*Row);
    TNOXColumns& Columns = Cursor.Columns();
    for (int32_t i = 1; i < Columns.Count(); ++i) Row->Values()[i].SetAsInteger(i + 1 == Columns.Count() ? Last : 0);
    ASSERT_TRUE(Cursor.Insert(*Row));
    CloseTable(*Database, Cursor);
  }

  // The last column's value of each row.
  static std::vector<String> LastValues(const std::vector<String>& Rows) {
    std::vector<String> Result;
    for (const String& Row : Rows) Result.push_back(Row.substr(Row.rfind(u'|') + 1));
    return Result;
  }
};

TEST_F(TQueryManagerTest, ResultShapes) {
  FillPeople(u"People", 1, 6, 3);
  struct TCase {
    const char16_t* Sql;
    std::vector<String> Rows;
  };
  const std::vector<TCase> Cases = {
      {u"SELECT Id, Name FROM People WHERE Grp = 1", {u"1|n1", u"4|n4"}},
      {u"SELECT Id FROM People ORDER BY Id DESC", {u"6", u"5", u"4", u"3", u"2", u"1"}},
      {u"SELECT DISTINCT Grp FROM People ORDER BY Grp", {u"0", u"1", u"2"}},
      {u"SELECT Grp, COUNT(*), SUM(Id) FROM People GROUP BY Grp ORDER BY Grp", {u"0|2|9", u"1|2|5", u"2|2|7"}},
      {u"SELECT Grp, COUNT(*) FROM People GROUP BY Grp HAVING SUM(Id) > 6 ORDER BY Grp", {u"0|2", u"2|2"}},
      {u"SELECT COUNT(*), MIN(Id), MAX(Name) FROM People", {u"6|1|n6"}},
      // The average of integers is an integer.
      {u"SELECT AVG(Id) FROM People WHERE Grp = 0", {u"4"}},
      {u"SELECT Grp, COUNT(DISTINCT Name) FROM People GROUP BY Grp ORDER BY Grp", {u"0|2", u"1|2", u"2|2"}},
      {u"SELECT 1 + 2, 'x'", {u"3|x"}},
      // Aggregates over no row: one row, COUNT 0 and the others NULL.
      {u"SELECT COUNT(*), SUM(Id), MAX(Id) FROM People WHERE Grp = 7", {u"0|-|-"}},
      {u"SELECT COUNT(Id) FROM People WHERE Grp = 7", {u"0"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << String(Case.Sql).size());
    TNOXQueryManager& Query = PrepareQuery(Case.Sql);
    EXPECT_EQ(Rows(Query, true), Case.Rows);
  }
}

TEST_F(TQueryManagerTest, DistinctAggregatesKeepOneValueSetPerGroup) {
  // Names repeat across groups whose rows interleave: 0 has a, b, a; 1 has a, b, c.
  const struct {
    int32_t Id;
    const char16_t* Name;
    int32_t Grp;
  } People[] = {{1, u"a", 0}, {2, u"a", 1}, {3, u"b", 0}, {4, u"a", 0}, {5, u"b", 1}, {6, u"c", 1}};
  for (const auto& Person : People) AddPerson(u"People", Person.Id, Person.Name, Person.Grp);
  TNOXQueryManager& Query = PrepareQuery(
      u"SELECT Grp, COUNT(DISTINCT Name), LIST(DISTINCT ORDERED Name) FROM People GROUP BY Grp ORDER BY Grp");
  EXPECT_EQ(Rows(Query, true), (std::vector<String>{u"0|2|a,b", u"1|3|a,b,c"}));
  // A rebuild starts every group's set afresh.
  AddPerson(u"People", 7, u"c", 0);
  EXPECT_EQ(Rows(Query, true), (std::vector<String>{u"0|3|a,b,c", u"1|3|a,b,c"}));
}

TEST_F(TQueryManagerTest, APreparedDistinctOrGroupedQueryRunAgainKeepsNoKeyOfTheRunBefore) {
  AddPerson(u"People", 1, u"a", 0);
  AddPerson(u"People", 2, u"b", 0);
  AddPerson(u"People", 3, u"a", 1);
  AddPerson(u"People", 4, u"c", 1);
  TNOXQueryManager& Distinct = PrepareQuery(u"SELECT DISTINCT Name FROM People WHERE Grp = ? ORDER BY Name");
  TNOXQueryManager& Grouped =
      PrepareQuery(u"SELECT Name, COUNT(*) FROM People WHERE Grp >= ? GROUP BY Name ORDER BY Name");
  Param(Distinct, 0).SetAsInteger(0);
  Param(Grouped, 0).SetAsInteger(1);
  EXPECT_EQ(Rows(Distinct), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(Rows(Grouped), (std::vector<String>{u"a|1", u"c|1"}));
  // Keys seen by the first run are new to the second: each shows again, once.
  Param(Distinct, 0).SetAsInteger(1);
  Param(Grouped, 0).SetAsInteger(0);
  EXPECT_EQ(Rows(Distinct), (std::vector<String>{u"a", u"c"}));
  EXPECT_EQ(Rows(Grouped), (std::vector<String>{u"a|2", u"b|1", u"c|1"}));
  AddPerson(u"People", 5, u"c", 1);
  AddPerson(u"People", 6, u"d", 1);
  EXPECT_EQ(Rows(Distinct), (std::vector<String>{u"a", u"c", u"d"}));
  EXPECT_EQ(Rows(Grouped), (std::vector<String>{u"a|2", u"b|1", u"c|2", u"d|1"}));
}

TEST_F(TQueryManagerTest, APreparedDistinctAggregateRunAgainHoldsNoValueListOfTheRunBefore) {
  // 40 groups of 3 rows, names repeating within a group.
  FillPeople(u"People", 1, 120, 40);
  TNOXQueryManager& Query = PrepareQuery(
      u"SELECT Grp, COUNT(DISTINCT Grp / 2), SUM(DISTINCT Id / 40), LIST(DISTINCT ORDERED Name) "
      u"FROM People WHERE Grp >= ? GROUP BY Grp ORDER BY Grp");
  const TNOXExprToken* SelectList = Query.Tokens()->Argument(kQuerySelectList);
  const auto HeldLists = [&] {
    size_t Held = 0;
    for (int32_t i = 1; i <= 3; ++i)
      if (auto* Value = dynamic_cast<TNOXAggregateFunctionReferenceValue*>(SelectList->Argument(i)->Argument(0)->Value()))
        Held += Value->ValueListCount();
    return Held;
  };
  for (const int32_t From : {0, 38, 0, 39}) {
    SCOPED_TRACE(From);
    Param(Query, 0).SetAsInteger(From);
    const std::vector<String> Result = Rows(Query, true);
    ASSERT_EQ(Result.size(), size_t(40 - From));
    // Group 38 holds Ids 38, 78 and 118; group 39 Ids 39, 79 and 119.
    EXPECT_EQ(Result.back(), u"39|1|5.925|n119,n39,n79");
    if (From <= 38) {
      EXPECT_EQ(Result[size_t(38 - From)], u"38|1|5.85|n118,n38,n78");
    }
    EXPECT_EQ(HeldLists(), 0u) << "the run's lists were freed when it ended";
  }
}

TEST_F(TQueryManagerTest, AnUnchangedResultIsReusedAndAChangedSourceRebuildsIt) {
  FillPeople(u"People", 1, 5, 2);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id FROM People WHERE Grp = 1 ORDER BY Id");
  bool FoundChanges = false;
  EXPECT_EQ(CursorRows(*Run(Query, true, &FoundChanges)), (std::vector<String>{u"1", u"3", u"5"}));
  EXPECT_TRUE(FoundChanges);
  EXPECT_EQ(Query.RowsVisited(), 3);

  // No source changed: the same result without a build (no source row read).
  EXPECT_EQ(CursorRows(*Run(Query, true, &FoundChanges)), (std::vector<String>{u"1", u"3", u"5"}));
  EXPECT_FALSE(FoundChanges);
  EXPECT_EQ(Query.ExecutionCount(), 2);

  AddPerson(u"People", 7, u"n7", 1);
  EXPECT_EQ(CursorRows(*Run(Query, true, &FoundChanges)), (std::vector<String>{u"1", u"3", u"5", u"7"}));
  EXPECT_TRUE(FoundChanges);
  DeletePerson(u"People", 3);
  EXPECT_EQ(CursorRows(*Run(Query, true, &FoundChanges)), (std::vector<String>{u"1", u"5", u"7"}));
  EXPECT_TRUE(FoundChanges);
}

TEST_F(TQueryManagerTest, RebuildPolicyFollowsParametersAndCorrelation) {
  FillPeople(u"People", 1, 3, 2);
  TNOXQueryManager& Plain = PrepareQuery(u"SELECT Id FROM People");
  EXPECT_FALSE(Plain.AlwaysExecute() || Plain.AlwaysExecuteOnce() || Plain.AlwaysExecuteCursor());
  EXPECT_TRUE(PrepareQuery(u"SELECT 1").AlwaysExecute());
  TNOXQueryManager& WithInput = PrepareQuery(u"SELECT Id FROM People WHERE Grp = ?");
  EXPECT_TRUE(WithInput.AlwaysExecuteCursor());
  Param(WithInput, 0).SetAsInteger(1);
  EXPECT_EQ(Rows(WithInput), (std::vector<String>{u"1", u"3"}));
  Param(WithInput, 0).SetAsInteger(0);
  EXPECT_EQ(Rows(WithInput), (std::vector<String>{u"2"}));
}

TEST_F(TQueryManagerTest, APlainOrderedResultKeepsTheOrderOfOneIndexedRowByRow) {
  // Many equal keys, NULLs and names of one key spelt apart (case, trailing blanks).
  FillPeople(u"People", 1, 3000, 7);
  AddPerson(u"People", 5001, u"N5", 2);
  AddPerson(u"People", 5002, u"n5  ", 2);
  AddPerson(u"People", 5003, u"n5", 2);
  const String Items = u"Id, CASE WHEN Grp = 0 THEN NULL ELSE Name END AS N, Grp, Id / 100 AS T FROM People";
  for (const char16_t* Order : {u"N DESC, Grp", u"Grp, N", u"T DESC, N DESC", u"N", u"Grp DESC"}) {
    SCOPED_TRACE(ToUtf8(Order));
    // A DISTINCT result (its rows distinct by Id) indexes its rows one by one as they are written,
    // a plain one after the scan in key order; equal keys keep the order the rows were written in.
    // Read in row order, both show the rows as the scan found them; read on the order index (a
    // plain result's rows then written sorted), both show them in the same key order.
    for (const bool Indexed : {false, true}) {
      const std::vector<String> RowByRow =
          Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u" ORDER BY " + Order), Indexed);
      ASSERT_EQ(RowByRow.size(), 3003u);
      EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + Items + u" ORDER BY " + Order), Indexed), RowByRow);
    }
  }
}

// Lowers the memory bounds of gathered keys and of a result's sorted rows for one test: an ordered
// build sorts its rows in runs of one block of rows (or of about 900 short keys), whose keys are
// merged into the order index, from the sort's records of the runs whose records fit in KeptRunKeys
// bytes, else read back from their rows.
class TSmallSortMemory {
public:
  explicit TSmallSortMemory(int64_t KeptRunKeys = DefaultKeptRunKeysMemoryBound) {
    SetSortedKeysMemoryBound(int64_t(TNOXSortedIndexKeys::ArenaBlockSize) + 32 * 1024);
    SetResultRowsMemoryBound(2 << 20);
    SetKeptRunKeysMemoryBound(KeptRunKeys);
  }
  ~TSmallSortMemory() {
    SetSortedKeysMemoryBound(DefaultSortedKeysMemoryBound);
    SetResultRowsMemoryBound(DefaultResultRowsMemoryBound);
    SetKeptRunKeysMemoryBound(DefaultKeptRunKeysMemoryBound);
  }
};

TEST_F(TQueryManagerTest, AnOrderedResultLargerThanItsSortMemoryKeepsItsOrderBothWays) {
  // Result rows of about 8 KB (four widened copies of the name), so that a run of sorted rows holds
  // about 130 of them; NULL keys (one group in seven), ties, DESC and a collated text key (whose
  // keys are not sorted in memory: its rows go in row by row).
  FillPeople(u"People", 1, 3000, 7);
  String Items = u"Id, CASE WHEN Grp = 3 THEN NULL ELSE Grp END AS G, Name";
  for (const char16_t* Wide : {u"W1", u"W2", u"W3", u"W4"}) Items += u", CAST(Name AS VARCHAR(1000)) AS " + String(Wide);
  for (const char16_t* Order : {u"G DESC", u"G, Id DESC", u"G DESC, Name", u"Name COLLATE UNI_CI DESC"}) {
    SCOPED_TRACE(ToUtf8(Order));
    const String Sql = u"SELECT " + Items + u" FROM People ORDER BY " + Order;
    // The plain path: the keys stay under their bound and go in after the scan.
    const std::vector<String> Expected = Rows(PrepareQuery(Sql), true);
    ASSERT_EQ(Expected.size(), 3000u);
    TSmallSortMemory Small;
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(PrepareQuery(Sql), true);
    ASSERT_EQ(CursorRows(*Cursor), Expected);
    // Scrolled back from the end, the cursor meets the same rows in reverse.
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    int32_t IdColumn = 0;
    while (Cursor->Columns().GetColumn(IdColumn)->Hidden()) ++IdColumn;
    Cursor->Last();
    for (auto It = Expected.rbegin(); It != Expected.rend(); ++It) {
      ASSERT_FALSE(Cursor->GetBoF());
      Cursor->ReadCurrentRow(*Row);
      ASSERT_EQ(Row->Values()[IdColumn].AsString() + u"|", It->substr(0, It->find(u'|') + 1));
      Cursor->Prior();
    }
    EXPECT_TRUE(Cursor->GetBoF());
  }
}

// An ordered result of more rows than the result table's batch writes at once: its order index,
// built bottom-up as the sorted rows are written, has pages written at the batch's flushes before
// its root exists. Read on that index, the rows come in key order both ways.
TEST_F(TQueryManagerTest, AnOrderedResultPastTheResultBatchKeepsItsOrderBothWays) {
  constexpr int32_t Count = 70000;
  FillPeople(u"People", 1, Count, 997);
  std::vector<std::pair<int32_t, int32_t>> Expected;
  for (int32_t Id = 1; Id <= Count; ++Id) Expected.push_back({-(Id % 997), Id});
  std::sort(Expected.begin(), Expected.end());
  std::unique_ptr<TNOXLocalCursor> Cursor =
      Run(PrepareQuery(u"SELECT Id, Grp FROM People ORDER BY Grp DESC, Id"), true);
  ASSERT_EQ(Cursor->GetRowCount(), Count);
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  int32_t IdColumn = 0;
  while (Cursor->Columns().GetColumn(IdColumn)->Hidden()) ++IdColumn;
  Cursor->First();
  for (const auto& Entry : Expected) {
    ASSERT_FALSE(Cursor->GetEoF());
    Cursor->ReadCurrentRow(*Row);
    ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), Entry.second);
    Cursor->Next();
  }
  EXPECT_TRUE(Cursor->GetEoF());
  Cursor->Last();
  for (auto It = Expected.rbegin(); It != Expected.rend(); ++It) {
    ASSERT_FALSE(Cursor->GetBoF());
    Cursor->ReadCurrentRow(*Row);
    ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), It->second);
    Cursor->Prior();
  }
  EXPECT_TRUE(Cursor->GetBoF());
}

TEST_F(TQueryManagerTest, EqualKeysOfAnOrderedResultKeepTheScanOrderInEveryBuild) {
  // The workload's shape: a text key DESC, then a number; 3,000 rows over six keys, so every key
  // has hundreds of ties. The rows in their expected order come from a stable sort of the scan.
  FillPeople(u"People", 1, 3000, 7);
  struct TExpected {
    int32_t Id;
    String N;
    int32_t M;
  };
  std::vector<TExpected> Scan;
  for (int32_t Id = 1; Id <= 3000; ++Id) Scan.push_back({Id, IntegerToStr(Id % 7 % 3), Id % 7 % 2});
  std::stable_sort(Scan.begin(), Scan.end(),
                   [](const TExpected& L, const TExpected& R) { return L.N != R.N ? L.N > R.N : L.M < R.M; });
  std::vector<String> Expected;
  for (const TExpected& Row : Scan)
    Expected.push_back(IntegerToStr(Row.Id) + u"|" + Row.N + u"|" + IntegerToStr(Row.M));
  const String Sql = u"SELECT Id, CAST(Grp MOD 3 AS VARCHAR(10)) AS N, Grp MOD 2 AS M FROM People ORDER BY N DESC, M";
  // Under the default bounds the rows are one sorted run whose keys go in as it is written; under
  // small ones they are sorted in several runs whose keys are merged, ties across runs.
  for (const bool SmallMemory : {false, true}) {
    SCOPED_TRACE(SmallMemory ? "small sort memory" : "default sort memory");
    std::optional<TSmallSortMemory> Small;
    if (SmallMemory) Small.emplace();
    std::unique_ptr<TNOXLocalCursor> Cursor = Run(PrepareQuery(Sql), true);
    EXPECT_EQ(Cursor->GetRowCount(), 3000);
    ASSERT_EQ(CursorRows(*Cursor), Expected);
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    int32_t IdColumn = 0;
    while (Cursor->Columns().GetColumn(IdColumn)->Hidden()) ++IdColumn;
    Cursor->Last();
    for (auto It = Scan.rbegin(); It != Scan.rend(); ++It) {
      ASSERT_FALSE(Cursor->GetBoF());
      Cursor->ReadCurrentRow(*Row);
      ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), It->Id);
      Cursor->Prior();
    }
    EXPECT_TRUE(Cursor->GetBoF());
    // A sequence number counts a row of a middle run in key order, and its bookmark finds it again.
    Cursor->SetToSequenceNumber(1501);
    Cursor->GetCurrentRow(*Row, false);
    ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), Scan[1500].Id);
    TNOXContainedBookmarkValues Bookmark(Cursor.get());
    Bookmark.Assign(Row->BookmarkValues());
    Cursor->First();
    ASSERT_TRUE(Cursor->SetToBookmark(Bookmark));
    Cursor->ReadCurrentRow(*Row);
    EXPECT_EQ(Row->Values()[IdColumn].AsInteger(), Scan[1500].Id);
  }
}

TEST_F(TQueryManagerTest, AnOrderedResultMergedFromManyRunsMatchesOneIndexedRowByRow) {
  // Keys of several types over 3,000 rows in many runs (wide rows: a few hundred a run): text
  // with NULLs, prefixes of one another and trailing blanks, negative Decimals, dates, negative
  // integers, DESC, ties across runs. The reference is a DISTINCT result (its rows distinct by Id),
  // whose index takes each row's key as it is written; a plain result with only Id visible orders by
  // hidden items and expressions the same way.
  FillPeople(u"People", 1, 3000, 7);
  for (int32_t Id = 3001; Id <= 3040; ++Id) AddPerson(u"People", Id, Id % 2 == 0 ? u"n30  " : u"n3", Id % 7);
  const String Items =
      u"Id, CASE WHEN Grp = 0 THEN NULL ELSE CAST(Name AS VARCHAR(200)) END AS T, "
      u"CAST((Id MOD 97) - 48.5 AS DECIMAL(10,2)) AS D, "
      u"CAST('20' || CAST(10 + Id MOD 90 AS VARCHAR(2)) || '-03-15' AS DATE) AS Dt, (Id MOD 13) - 6 AS I, "
      u"CAST(Name AS VARCHAR(1000)) AS W";
  struct TCase {
    const char16_t* Order;        // on the select items
    const char16_t* HiddenOrder;  // the same order on the source's columns and expressions
  };
  const TCase Cases[] = {
      {u"T DESC, I", u"CASE WHEN Grp = 0 THEN NULL ELSE CAST(Name AS VARCHAR(200)) END DESC, (Id MOD 13) - 6"},
      {u"T, D DESC", nullptr},
      {u"D, T", nullptr},
      {u"Dt DESC, I, T DESC", nullptr},
      {u"I DESC", u"(Id MOD 13) - 6 DESC"},
      {u"I, Dt", nullptr},
      // Keys wider than a run's refill of keys holds many of.
      {u"W DESC, D", nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Order));
    const std::vector<String> Expected =
        Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u" FROM People ORDER BY " + Case.Order), true);
    ASSERT_EQ(Expected.size(), 3040u);
    // The runs' keys merged from the sort's records, from their rows read back, and from both (the
    // first runs' records kept, the later runs' past the bound read back).
    for (const int64_t KeptRunKeys : {DefaultKeptRunKeysMemoryBound, int64_t(0), int64_t(75) << 10}) {
      SCOPED_TRACE(KeptRunKeys);
      TSmallSortMemory Small(KeptRunKeys);
      EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + Items + u" FROM People ORDER BY " + Case.Order), true), Expected);
    }
    TSmallSortMemory Small;
    if (Case.HiddenOrder == nullptr) continue;
    std::vector<String> Ids;
    for (const String& Row : Expected) Ids.push_back(Row.substr(0, Row.find(u'|')));
    EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People ORDER BY " + String(Case.HiddenOrder)), true), Ids);
  }
}

TEST_F(TQueryManagerTest, KeysEqualFarPastTheirFirstBytesOrderAsOneIndexedRowByRowInEveryBuild) {
  // Text keys sharing 50 characters, then differing near bytes 12, 24, 36 and past them, with
  // hundreds of rows per key (groups far over the sorter's short run), case-insensitive and DESC
  // text, negative Decimals and Floats (-0.0 beside 0.0), NULLs; ties keep the scan order. The
  // reference is a DISTINCT result, whose index takes each key row by row.
  FillPeople(u"People", 1, 4000, 7);
  // Names whose code units order unlike their code points, and one with an embedded NUL, 20 rows each.
  const String Odd[] = {u"\uFF61x", u"\U00010000x", String(u"a\0b", 3), u"a", u"\u00E9", u"e"};
  for (int32_t i = 0; i < 120; ++i) AddPerson(u"People", 4001 + i, Odd[i % 6], i % 7);
  const String Items =
      u"Id, Name, 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx' || CAST(Id MOD 3 AS VARCHAR(2)) AS L, "
      u"SUBSTRING('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' FROM 1 FOR 4 + (Id MOD 5) * 5) || "
      u"CASE WHEN Id MOD 2 = 0 THEN 'B' ELSE 'b' END AS P, "
      u"CASE WHEN Grp = 0 THEN NULL ELSE CAST((Id MOD 9) - 4.5 AS DECIMAL(10,2)) END AS D, "
      u"CAST((Id MOD 3) - 1 AS FLOAT) * CASE WHEN Id MOD 4 = 0 THEN -0.0 ELSE 0.5 END AS F, "
      u"(Id MOD 11) - 5 AS I";
  for (const char16_t* Order : {u"Name DESC, I", u"Name COLLATE UNI_CI, D", u"L, I DESC", u"L DESC, D", u"P, D DESC", u"P COLLATE UNI_CI DESC, I", u"F, L",
                                u"D DESC, F DESC, P", u"L"}) {
    SCOPED_TRACE(ToUtf8(Order));
    const std::vector<String> Expected =
        Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u" FROM People ORDER BY " + Order), true);
    ASSERT_EQ(Expected.size(), 4120u);
    EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + Items + u" FROM People ORDER BY " + Order), true), Expected);
    TSmallSortMemory Small;
    EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + Items + u" FROM People ORDER BY " + Order), true), Expected);
  }
}

TEST_F(TQueryManagerTest, KeysOfEveryFixedWidthTypeMergeFromKeptAndReadBackRunsAsOneIndexedRowByRow) {
  // Times, timestamps, booleans, negative BIGINTs and SMALLINTs, floats and a computed key over
  // 3,000 rows in many runs with ties across runs; the runs' keys merged from the sort's records,
  // read back from their rows, and both. The reference is a DISTINCT result, whose index takes each
  // key row by row.
  FillPeople(u"People", 1, 3000, 7);
  const String Items =
      u"Id, CAST(CAST(10 + Id MOD 5 AS VARCHAR(2)) || ':30:00' AS TIME) AS Tm, "
      u"CAST('2020-01-' || CAST(10 + Id MOD 17 AS VARCHAR(2)) || ' 0' || CAST(Id MOD 3 AS VARCHAR(1)) || ':00:00' "
      u"AS TIMESTAMP) AS Ts, CASE WHEN Grp = 1 THEN NULL ELSE Id MOD 2 = 0 END AS B, "
      u"CAST((Id MOD 7) - 3 AS BIGINT) * 1000000000 AS BI, CAST((Id MOD 5) - 2 AS SMALLINT) AS S, "
      u"CAST((Id MOD 9) - 4 AS FLOAT) / 3 AS F, (Id MOD 4) * -1 AS C, CAST(Name AS VARCHAR(1000)) AS W";
  for (const char16_t* Order : {u"Tm DESC, BI", u"Ts, S DESC", u"B, F DESC", u"BI DESC, Tm, B DESC",
                                u"S, Ts DESC", u"C, F", u"F, B"}) {
    SCOPED_TRACE(ToUtf8(Order));
    const std::vector<String> Expected =
        Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u" FROM People ORDER BY " + Order), true);
    ASSERT_EQ(Expected.size(), 3000u);
    for (const int64_t KeptRunKeys : {DefaultKeptRunKeysMemoryBound, int64_t(0), int64_t(100) << 10}) {
      SCOPED_TRACE(KeptRunKeys);
      TSmallSortMemory Small(KeptRunKeys);
      EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + Items + u" FROM People ORDER BY " + Order), true), Expected);
    }
  }
  // A hidden expression key orders as its select item does.
  std::vector<String> Ids;
  for (const String& Row : Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u" FROM People ORDER BY C, F"), true))
    Ids.push_back(Row.substr(0, Row.find(u'|')));
  TSmallSortMemory Small(int64_t(100) << 10);
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People ORDER BY (Id MOD 4) * -1, CAST((Id MOD 9) - 4 AS FLOAT) / 3"), true),
            Ids);
}

// The rows file of Query's result as it holds the rows: the header's counters, then per row its
// header fields and the bytes of its stored values.
std::vector<std::string> StoredRows(TNOXQueryManager& Query) {
  TNOXRowsetManager& File = *Query.ResultTableManager()->GetRowsetManager();
  std::vector<std::string> Stored{std::to_string(File.RowCount()) + "/" + std::to_string(File.LastRowID()) + "/" +
                                  std::to_string(File.LastVersion()) + "/" + std::to_string(File.NextFreeNumber())};
  for (int32_t Number = 1; Number < File.NextNumber(); ++Number) {
    TNOXRowsetRow* Row = File.GetRow(Number, false, dirNone, 0);
    const TNOXMemoryStream& Image = Row->BufferStream();
    std::string Text = std::to_string(Row->NextNumber()) + "/" + std::to_string(Row->Status()) + "/" +
                       std::to_string(Row->Version()) + "/" + std::to_string(Row->UpdateCounter()) + "/" +
                       std::to_string(Row->InternalCounter()) + "/";
    Text.append(reinterpret_cast<const char*>(Image.Memory()) + RowsetRowHeaderSize,
                size_t(Image.Size() - RowsetRowHeaderSize));
    File.PutRow(Row);
    Stored.push_back(std::move(Text));
  }
  return Stored;
}

bool VerifyFindsErrors(TNOXQueryManager& Query) {
  bool FoundErrors = false;
  EXPECT_TRUE(dynamic_cast<TNOXTableManager&>(*Query.ResultTableManager()).Verify(FoundErrors, false, false));
  return FoundErrors;
}

TEST_F(TQueryManagerTest, SortedRowsWrittenAsImagesLieInTheRowsFileAsRowByRow) {
  // NULLs, every fixed-width type and rows of about 2 KB, in one sorted run and in many. The rows
  // of a plain build ordered by Id are written sorted (after the first row, as stored images);
  // those of a DISTINCT one without order one by one as the scan finds them, which is Id order:
  // both rows files must hold the same bytes and counters.
  FillPeople(u"People", 1, 3000, 7);
  const String Items =
      u"Id, CASE WHEN Grp = 0 THEN NULL ELSE Name END AS N, CAST(Id MOD 5 - 2 AS SMALLINT) AS S, "
      u"CAST(Id AS BIGINT) * -1000000000 AS BI, CASE WHEN Grp = 1 THEN NULL ELSE CAST(Id AS FLOAT) / 7 END AS F, "
      u"CAST(Id MOD 97 - 48.5 AS DECIMAL(10,2)) AS D, CAST('2020-03-' || CAST(10 + Id MOD 17 AS VARCHAR(2)) AS DATE) "
      u"AS Dt, CAST(CAST(10 + Id MOD 5 AS VARCHAR(2)) || ':30:00' AS TIME) AS Tm, "
      u"CAST('2020-01-10 0' || CAST(Id MOD 3 AS VARCHAR(1)) || ':00:00' AS TIMESTAMP) AS Ts, Id MOD 2 = 0 AS B, "
      u"CAST(CASE WHEN Grp = 2 THEN NULL ELSE Name END AS VARCHAR(1000)) AS W";
  TNOXQueryManager& RowByRow = PrepareQuery(u"SELECT DISTINCT " + Items + u" FROM People");
  const std::vector<String> Expected = Rows(RowByRow, false);
  ASSERT_EQ(Expected.size(), 3000u);
  const std::vector<std::string> Stored = StoredRows(RowByRow);
  ASSERT_EQ(Stored.size(), 3001u);
  for (const bool SmallMemory : {false, true}) {
    SCOPED_TRACE(SmallMemory ? "small sort memory" : "default sort memory");
    std::optional<TSmallSortMemory> Small;
    if (SmallMemory) Small.emplace();
    TNOXQueryManager& Sorted = PrepareQuery(u"SELECT " + Items + u" FROM People ORDER BY Id");
    EXPECT_EQ(Rows(Sorted, true), Expected);
    EXPECT_TRUE(StoredRows(Sorted) == Stored);
    EXPECT_FALSE(VerifyFindsErrors(Sorted));
  }
}

TEST_F(TQueryManagerTest, AResultWrittenAsImagesIsEditedAndVerifiedAsAnyOther) {
  // A result of several sorted runs, edited through a cursor of its own on the order index: a row
  // changed, one deleted and one inserted into the freed slot. The files verify clean before and
  // after, and the result's cursor reads the edits back in key order.
  FillPeople(u"People", 1, 3000, 7);
  TSmallSortMemory Small;
  TNOXQueryManager& Query =
      PrepareQuery(u"SELECT Id, Grp, CAST(Name AS VARCHAR(2000)) AS W FROM People ORDER BY Grp DESC, Id");
  std::unique_ptr<TNOXLocalCursor> Result = Run(Query, true);
  ASSERT_NE(Result, nullptr);
  EXPECT_FALSE(VerifyFindsErrors(Query));
  TNOXIndexedLocalCursor Editor(Query.ResultTableManager(), u"Editor", false, false);
  Editor.SetActiveIndex(Result->GetActiveIndex());
  std::unique_ptr<TNOXCursorRow> Row = Editor.CreateRow(false);
  int32_t IdColumn = 0;
  while (Editor.Columns().GetColumn(IdColumn)->Hidden()) ++IdColumn;
  Editor.First();
  Editor.GetCurrentRow(*Row, true);
  ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), 6);
  Row->Values()[IdColumn + 1].SetAsInteger(-1);
  ASSERT_TRUE(Editor.Update(*Row));
  Editor.First();
  Editor.GetCurrentRow(*Row, true);
  ASSERT_EQ(Row->Values()[IdColumn].AsInteger(), 13);
  ASSERT_TRUE(Editor.Delete(*Row));
  Editor.InitializeRow(*Row);
  Row->Values()[IdColumn].SetAsInteger(9999);
  Row->Values()[IdColumn + 1].SetAsInteger(7);
  Row->Values()[IdColumn + 2].SetAsString(u"new");
  ASSERT_TRUE(Editor.Insert(*Row));
  EXPECT_FALSE(VerifyFindsErrors(Query));
  const std::vector<String> Edited = CursorRows(*Result);
  ASSERT_EQ(Edited.size(), 3000u);
  EXPECT_EQ(Edited.front(), u"9999|7|new");
  EXPECT_EQ(Edited[1], u"20|6|n20");
  EXPECT_EQ(Edited.back(), u"6|-1|n6");
  EXPECT_EQ(Query.ResultTableManager()->GetRowsetManager()->LastRowID(), 3001);
}

TEST_F(TQueryManagerTest, OrderedBuildsOneAfterAnotherInSmallMemoryShowNoRowOrKeyOfTheBuildBefore) {
  // A build's row blocks and its keys' memory serve run after run: the runs of a wide query, of a
  // narrow one with longer keys between, and of the wide one run again after its source changed
  // each show their own rows in the order of a DISTINCT result (whose index takes each key row by
  // row).
  FillPeople(u"People", 1, 3000, 7);
  const String WideItems = u"Id, CAST(Name AS VARCHAR(1000)) AS W, Grp FROM People ORDER BY Grp DESC, W";
  const String NarrowItems = u"Id, 'a key longer than the names of the rows ' || Name AS L FROM People ORDER BY L DESC";
  const auto Expected = [&](const String& Items) { return Rows(PrepareQuery(u"SELECT DISTINCT " + Items), true); };
  TSmallSortMemory Small;
  TNOXQueryManager& Wide = PrepareQuery(u"SELECT " + WideItems);
  EXPECT_EQ(Rows(Wide, true), Expected(WideItems));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT " + NarrowItems), true), Expected(NarrowItems));
  DeletePerson(u"People", 17);
  AddPerson(u"People", 3001, u"n3001", 3);
  const std::vector<String> Again = Rows(Wide, true);
  ASSERT_EQ(Again.size(), 3000u);
  EXPECT_EQ(Again, Expected(WideItems));
}

TEST_F(TQueryManagerTest, AnOrderedResultOfSeveralRunsRunAgainAfterItsSourceChangedHoldsTheNewRows) {
  // Wide rows in runs of about 250: the query runs, its source loses rows, gains others and has
  // names of other lengths, and the same query runs again into its emptied result table,
  // beside a second ordered result over the same rows. Both read the new state in order and their
  // files verify clean.
  FillPeople(u"People", 1, 1500, 7);
  TSmallSortMemory Small;
  const String Sql = u"SELECT Id, CAST(Name AS VARCHAR(1000)) AS W, Grp FROM People ORDER BY Grp DESC, Id";
  TNOXQueryManager& Query = PrepareQuery(Sql);
  ASSERT_EQ(Rows(Query, true).size(), 1500u);
  std::map<int32_t, std::pair<String, int32_t>> People;
  for (int32_t Id = 1; Id <= 1500; ++Id) People[Id] = {u"n" + IntegerToStr(Id), Id % 7};
  for (int32_t Id = 3; Id <= 1500; Id += 5) {
    DeletePerson(u"People", Id);
    People.erase(Id);
  }
  for (int32_t Id = 2000; Id < 2300; ++Id) {
    const String Name(size_t(Id % 19 + 1), u'w');
    AddPerson(u"People", Id, Name, Id % 9);
    People[Id] = {Name, Id % 9};
  }
  std::vector<std::tuple<int32_t, int32_t, String>> Order;
  for (const auto& [Id, Person] : People) Order.emplace_back(-Person.second, Id, Person.first);
  std::sort(Order.begin(), Order.end());
  std::vector<String> Expected;
  for (const auto& [Grp, Id, Name] : Order)
    Expected.push_back(IntegerToStr(Id) + u"|" + Name + u"|" + IntegerToStr(-Grp));
  EXPECT_EQ(Rows(Query, true), Expected);
  EXPECT_FALSE(VerifyFindsErrors(Query));
  TNOXQueryManager& Beside = PrepareQuery(Sql);
  EXPECT_EQ(Rows(Beside, true), Expected);
  EXPECT_FALSE(VerifyFindsErrors(Beside));
}

TEST_F(TQueryManagerTest, AnOrderedBuildFailingAfterSeveralRunsIsBuiltAgainWholeBesideOthers) {
  // Wide rows: a run holds about 250, so the row of Grp 9 (the 2,500th) fails after several runs
  // were written and their keys kept. Mended, the query builds whole, with two other ordered
  // results open beside it.
  FillPeople(u"People", 1, 2499, 7);
  AddPerson(u"People", 2500, u"n2500", 9);
  FillPeople(u"People", 2501, 500, 7);
  TSmallSortMemory Small;
  const String Wide = u"CAST(Name AS VARCHAR(1000)) AS W, Grp";
  TNOXQueryManager& Failing = PrepareQuery(
      u"SELECT Id, " + Wide + u", CAST(CASE WHEN Grp = 9 THEN 'x' ELSE '1' END AS INTEGER) AS X FROM People ORDER BY Grp");
  EXPECT_NE(ErrorCodeOf([&] { Rows(Failing, true); }), 0);
  DeletePerson(u"People", 2500);
  // Added again into its freed row: the scan meets the rows in Id order.
  AddPerson(u"People", 2500, u"n2500", 2500 % 7);
  std::vector<int32_t> Ids;
  for (int32_t Id = 1; Id <= 3000; ++Id) Ids.push_back(Id);
  std::unique_ptr<TNOXLocalCursor> Down = Run(PrepareQuery(u"SELECT Id, " + Wide + u" FROM People ORDER BY Grp DESC"), true);
  std::unique_ptr<TNOXLocalCursor> Up =
      Run(PrepareQuery(u"SELECT Id, " + Wide + u" FROM People ORDER BY Grp, Id DESC"), true);
  const std::vector<String> Built = Rows(Failing, true);
  const auto ExpectIds = [&](const std::vector<String>& Rows, const std::vector<int32_t>& Order) {
    ASSERT_EQ(Rows.size(), Order.size());
    for (size_t i = 0; i < Order.size(); ++i) ASSERT_EQ(Rows[i].substr(0, Rows[i].find(u'|')), IntegerToStr(Order[i])) << i;
  };
  // Ties in scan order.
  std::stable_sort(Ids.begin(), Ids.end(), [](int32_t L, int32_t R) { return L % 7 < R % 7; });
  ExpectIds(Built, Ids);
  std::stable_sort(Ids.begin(), Ids.end(), [](int32_t L, int32_t R) { return L % 7 > R % 7; });
  ExpectIds(CursorRows(*Down), Ids);
  std::sort(Ids.begin(), Ids.end(), [](int32_t L, int32_t R) { return L % 7 != R % 7 ? L % 7 < R % 7 : L > R; });
  ExpectIds(CursorRows(*Up), Ids);
}

TEST_F(TQueryManagerTest, OrderedAndTotalledQueriesOverADerivedTableFollowItsSourceEachRun) {
  // A derived table's private result is read by the outer ordered build and by totals; each run
  // after a change of the source shows the change.
  FillPeople(u"People", 1, 300, 7);
  TNOXQueryManager& Ordered = PrepareQuery(
      u"SELECT d.Id, d.G FROM (SELECT Id, Grp * 2 AS G FROM People WHERE Id MOD 2 = 0) AS d ORDER BY d.G DESC, d.Id");
  TNOXQueryManager& Totals = PrepareQuery(
      u"SELECT COUNT(*), SUM(d.G), MIN(d.G), MAX(d.Id) FROM (SELECT Id, Grp * 2 AS G FROM People WHERE Grp > 0 ORDER BY Id) AS d");
  const std::vector<String> Direct =
      Rows(PrepareQuery(u"SELECT Id, Grp * 2 AS G FROM People WHERE Id MOD 2 = 0 ORDER BY G DESC, Id"), true);
  ASSERT_EQ(Direct.size(), 150u);
  EXPECT_EQ(Rows(Ordered, true), Direct);
  EXPECT_EQ(Rows(Totals, true), Rows(PrepareQuery(u"SELECT COUNT(*), SUM(Grp * 2), MIN(Grp * 2), MAX(Id) FROM People WHERE Grp > 0"), true));
  AddPerson(u"People", 1000, u"n1000", 6);
  DeletePerson(u"People", 2);
  std::vector<String> Changed =
      Rows(PrepareQuery(u"SELECT Id, Grp * 2 AS G FROM People WHERE Id MOD 2 = 0 ORDER BY G DESC, Id"), true);
  ASSERT_EQ(Changed.size(), 150u);
  EXPECT_EQ(Rows(Ordered, true), Changed);
  EXPECT_EQ(Rows(Totals, true), Rows(PrepareQuery(u"SELECT COUNT(*), SUM(Grp * 2), MIN(Grp * 2), MAX(Id) FROM People WHERE Grp > 0"), true));
}

TEST_F(TQueryManagerTest, AnOrderedResultKeptForACursorInRowOrderShowsTheRowsAsTheScanFoundThem) {
  // A result built for a cursor on its order index (its rows written sorted) and kept for the next
  // run, which asks for a cursor in row order: that cursor sees the rows as a build for it would.
  FillPeople(u"People", 1, 50, 7);
  const String Sql = u"SELECT Id, Grp FROM People ORDER BY Grp DESC";
  const std::vector<String> ScanOrder = Rows(PrepareQuery(Sql), false);
  ASSERT_EQ(ScanOrder.front(), u"1|1");
  TNOXQueryManager& Query = PrepareQuery(Sql);
  const std::vector<String> KeyOrder = Rows(Query, true);
  ASSERT_EQ(KeyOrder.front(), u"6|6");
  EXPECT_EQ(Rows(Query, false), ScanOrder);
  EXPECT_EQ(Rows(Query, true), KeyOrder);
}

TEST_F(TQueryManagerTest, AnOrderedBuildFailingOrStoppedWhileItSortsItsRowsIsBuiltAgainWhole) {
  // A failing conversion at the row whose Id is the parameter (0: none), after some runs of sorted
  // rows were written (their keys left to the merge) and inside the next; then a stop there by
  // progress.
  FillPeople(u"People", 1, 3000, 7);
  String Items = u"Id, Grp";
  for (const char16_t* Wide : {u"W1", u"W2", u"W3", u"W4"}) Items += u", CAST(Name AS VARCHAR(1000)) AS " + String(Wide);
  const String Sql = u"SELECT " + Items + u" FROM People WHERE CASE WHEN Id = ? THEN CAST(Name AS INTEGER) ELSE 0 END = 0 ORDER BY Grp DESC";
  TNOXQueryManager& Plain = PrepareQuery(Sql);
  Param(Plain, 0).SetAsInteger(0);
  const std::vector<String> Expected = Rows(Plain, true);
  ASSERT_EQ(Expected.size(), 3000u);
  TSmallSortMemory Small;
  TNOXQueryManager& Query = PrepareQuery(Sql);
  Param(Query, 0).SetAsInteger(2000);
  EXPECT_ANY_THROW(Run(Query, true));
  EXPECT_FALSE(Query.ResultCreated());
  Param(Query, 0).SetAsInteger(0);
  EXPECT_EQ(Rows(Query, true), Expected) << "no row of the failed build stays";

  int32_t Calls = 0;
  AdminSession->OnProgress = [&](int32_t, bool& Continue) { Continue = ++Calls < 2000; };
  AdminSession->SetProgressInterval(0);
  TNOXQueryManager& Stopped = PrepareQuery(Sql);
  Param(Stopped, 0).SetAsInteger(0);
  TNOXLocalCursor* Cursor = nullptr;
  bool FoundChanges = false;
  EXPECT_FALSE(Stopped.Execute(true, u"Result", true, true, Cursor, FoundChanges, true));
  delete Cursor;
  AdminSession->OnProgress = nullptr;
  EXPECT_FALSE(Stopped.ResultCreated());
  EXPECT_EQ(Rows(Stopped, true), Expected) << "built again from the first row";

  // The result tables' files go with their managers.
  std::vector<std::string> Files;
  for (TNOXQueryManager* Each : {&Query, &Stopped})
    Files.push_back(ToUtf8(Each->ResultTableManager()->GetRowsetManager()->FullFileName()));
  Queries.clear();
  for (const std::string& File : Files) EXPECT_FALSE(std::filesystem::exists(File)) << File;
}

TEST_F(TQueryManagerTest, AnOrderedBuildStoppedAfterSeveralRunsHandsOutTheRowsTakenInOrder) {
  // Wide rows (a run of sorted rows holds about 130), stopped by progress near the 2,000th row:
  // the cursor of the stopped run shows the rows a build in row order takes (the scan's first
  // ones), in key order, ties in scan order across runs.
  FillPeople(u"People", 1, 3000, 7);
  String Items = u"Id, Grp";
  for (const char16_t* Wide : {u"W1", u"W2", u"W3", u"W4"}) Items += u", CAST(Name AS VARCHAR(1000)) AS " + String(Wide);
  const String Sql = u"SELECT " + Items + u" FROM People ORDER BY Grp DESC";
  TSmallSortMemory Small;
  AdminSession->SetProgressInterval(0);
  // The Id and Grp of each row the stopped run's cursor (on the order index when Indexed) shows.
  const auto Stopped = [&](bool Indexed) {
    int32_t Calls = 0;
    AdminSession->OnProgress = [&](int32_t, bool& Continue) { Continue = ++Calls < 2000; };
    TNOXLocalCursor* Cursor = nullptr;
    bool FoundChanges = false;
    EXPECT_FALSE(PrepareQuery(Sql).Execute(true, u"Result", true, Indexed, Cursor, FoundChanges, true));
    AdminSession->OnProgress = nullptr;
    std::vector<String> Taken;
    if (Cursor == nullptr) return Taken;
    std::unique_ptr<TNOXLocalCursor> Owned(Cursor);
    for (const String& Row : CursorRows(*Cursor)) Taken.push_back(Row.substr(0, Row.find(u'|', Row.find(u'|') + 1)));
    return Taken;
  };
  const std::vector<String> InScanOrder = Stopped(false);
  ASSERT_GT(InScanOrder.size(), 1000u);
  std::vector<int32_t> Ids;
  for (int32_t Id = 1; Id <= int32_t(InScanOrder.size()); ++Id) Ids.push_back(Id);
  ASSERT_EQ(InScanOrder.back(), IntegerToStr(Ids.back()) + u"|" + IntegerToStr(Ids.back() % 7));
  std::stable_sort(Ids.begin(), Ids.end(), [](int32_t L, int32_t R) { return L % 7 > R % 7; });
  std::vector<String> Expected;
  for (const int32_t Id : Ids) Expected.push_back(IntegerToStr(Id) + u"|" + IntegerToStr(Id % 7));
  EXPECT_EQ(Stopped(true), Expected);
}

TEST_F(TQueryManagerTest, AnOrderedResultStaysAsBuiltWhileItsSourceChangesAndIsBuiltAgainAfter) {
  FillPeople(u"People", 1, 50, 7);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id, Grp FROM People ORDER BY Grp DESC, Id RANGE ? TO ?");
  Param(Query, 0).SetAsInteger(1);
  Param(Query, 1).SetAsInteger(3);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, true);
  // Another writer changes the source while the result is read.
  AddPerson(u"People", 55, u"n55", 6);
  DeletePerson(u"People", 6);
  EXPECT_EQ(CursorRows(*Cursor), (std::vector<String>{u"6|6", u"13|6", u"20|6"}));
  Cursor.reset();
  // The next run builds the result again (its build cursor left on the index by the last build).
  EXPECT_EQ(Rows(Query, true), (std::vector<String>{u"13|6", u"20|6", u"27|6"}));
  Param(Query, 1).SetAsInteger(100);
  const std::vector<String> All = Rows(Query, true);
  ASSERT_EQ(All.size(), 50u);
  EXPECT_EQ(All.back(), u"49|0");
}

TEST_F(TQueryManagerTest, RangeStopsEarlyAndIsContinuedWithoutRereadingRows) {
  // Narrow rows in one batch (ten thousand: a hundred thousand take a minute under the
  // sanitizers); RANGE needs only the first few of them.
  FillPeople(u"People", 1, 10000, 7);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id FROM People RANGE ? TO ?");
  Param(Query, 0).SetAsInteger(1);
  Param(Query, 1).SetAsInteger(10);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, true);
  EXPECT_EQ(Cursor->GetRowCount(), 10);
  EXPECT_EQ(Query.RowsVisited(), 10);
  Cursor.reset();

  // More rows wanted from an unchanged source: the scan goes on after the last row taken.
  Param(Query, 1).SetAsInteger(20);
  TNOXLocalCursor* NoCursor = nullptr;
  bool FoundChanges = false;
  EXPECT_TRUE(Query.Execute(false, u"", true, true, NoCursor, FoundChanges, false));
  EXPECT_TRUE(FoundChanges);
  EXPECT_EQ(Query.RowsVisited(), 20);
  TNOXCursor& Result = *Database->OpenQueryTable(u"", Query.ResultTable()->GetName(), true);
  std::vector<String> Ids = CursorRows(static_cast<TNOXLocalCursor&>(Result));
  CloseTable(*Database, Result);
  ASSERT_EQ(Ids.size(), 20u);
  EXPECT_EQ(std::set<String>(Ids.begin(), Ids.end()).size(), 20u) << "every row once";

  // The same range again: nothing more to read.
  EXPECT_TRUE(Query.Execute(false, u"", true, true, NoCursor, FoundChanges, false));
  EXPECT_FALSE(FoundChanges);
}

TEST_F(TQueryManagerTest, AFailedBuildIsBuiltAgainNeitherResumedNorReused) {
  FillPeople(u"People", 1, 30, 7);
  AddPeopleTable(*Database, u"Others");
  FillPeople(u"Others", 4, 2, 5);
  // The ranged query fails on row 15 once it continues past row 10, the merged one in its partner
  // once Others holds a row with Id 3.
  TNOXQueryManager& Ranged =
      PrepareQuery(u"SELECT Id, CAST(CASE WHEN Id = 15 THEN 'x' ELSE '1' END AS INTEGER) FROM People RANGE ? TO ?");
  Param(Ranged, 0).SetAsInteger(1);
  Param(Ranged, 1).SetAsInteger(10);
  EXPECT_EQ(Rows(Ranged).size(), 10u);
  Param(Ranged, 1).SetAsInteger(20);
  TNOXQueryManager& Merged = PrepareQuery(
      u"SELECT Id FROM People UNION ALL SELECT CAST(CASE WHEN Id = 3 THEN 'x' ELSE '1' END AS INTEGER) FROM Others");
  EXPECT_EQ(Rows(Merged).size(), 32u);
  AddPerson(u"Others", 3, u"n3", 3);
  // A later run fails the same way instead of skipping the row or handing out a partial result.
  for (TNOXQueryManager* Query : {&Ranged, &Merged}) {
    for (int32_t Run = 0; Run < 2; ++Run) {
      SCOPED_TRACE(testing::Message() << (Query == &Ranged ? "ranged" : "merged") << " run " << Run);
      EXPECT_NE(ErrorCodeOf([&] { Rows(*Query); }), 0);
    }
  }
}

TEST_F(TQueryManagerTest, AResultBuiltWithoutAnEndIsNeverContinued) {
  FillPeople(u"People", 1, 30, 7);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id FROM People RANGE ? TO ?");
  Param(Query, 0).SetAsInteger(1);
  Param(Query, 1).SetNull(true);
  std::unique_ptr<TNOXLocalCursor> Cursor = Run(Query, true);
  EXPECT_EQ(Cursor->GetRowCount(), 30);
  Cursor.reset();
  // The complete result serves any range: no continuation adds rows twice.
  Param(Query, 1).SetAsInteger(10);
  TNOXLocalCursor* NoCursor = nullptr;
  bool FoundChanges = false;
  Query.Execute(false, u"", true, true, NoCursor, FoundChanges, false);
  EXPECT_FALSE(FoundChanges);
  EXPECT_EQ(Query.ResultTableManager()->GetRowCount(), 30);
}

TEST_F(TQueryManagerTest, CountMinAndMaxComeFromTheDriverOnlyWhenItHoldsEveryCondition) {
  FillPeople(u"People", 1, 50, 5);
  TNOXQueryManager& Count = PrepareQuery(u"SELECT COUNT(*) FROM People");
  EXPECT_EQ(Rows(Count), (std::vector<String>{u"50"}));
  EXPECT_EQ(Count.RowsVisited(), 0) << "the driver's row count, no row read";
  TNOXQueryManager& Filtered = PrepareQuery(u"SELECT COUNT(*) FROM People WHERE Grp = 2");
  EXPECT_EQ(Rows(Filtered), (std::vector<String>{u"10"}));
  EXPECT_EQ(Filtered.RowsVisited(), 0);
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT MAX(Id) FROM People")), (std::vector<String>{u"50"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT MIN(Id) FROM People WHERE Grp = 3")), (std::vector<String>{u"3"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT MIN(Id) FROM People WHERE Grp = 9")), (std::vector<String>{u"-"}));
  // HAVING still decides whether the one row is there.
  EXPECT_TRUE(Rows(PrepareQuery(u"SELECT COUNT(*) FROM People HAVING COUNT(*) > 50")).empty());
  EXPECT_TRUE(Rows(PrepareQuery(u"SELECT MAX(Id) FROM People HAVING MAX(Id) > 50")).empty());
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT COUNT(*) FROM People HAVING COUNT(*) = 50")), (std::vector<String>{u"50"}));

  // A condition left to test row by row: the driver's count would hold rows it refuses.
  for (const char16_t* Sql : {u"SELECT COUNT(*) FROM People WHERE Grp = 2", u"SELECT MAX(Id) FROM People WHERE Grp = 2"}) {
    TNOXExprToken& Tokens = CompileQuery(Sql);
    TNOXExprToken& Conditions = *Tokens.Argument(kQueryFromList)->Argument(0)->Argument(kTableConditions);
    ASSERT_EQ(Conditions.NumArguments(), 1);
    TNOXExprToken* Condition = Conditions.Argument(0);
    Conditions.SetArgument(0, nullptr);
    Conditions.DeleteArgument(0);
    if (Tokens.Argument(kQueryWhere) == nullptr) {
      auto Where = std::make_unique<TNOXExprToken>();
      Where->SetTokenType(ttCLAUSE);
      Tokens.SetArgument(kQueryWhere, Where.release());
    }
    Tokens.Argument(kQueryWhere)->AddArgument(Condition);
    Queries.push_back(std::make_unique<TNOXQueryManager>(Evaluator(), &Tokens));
    Queries.back()->Prepare();
    EXPECT_EQ(Rows(*Queries.back()), (std::vector<String>{Sql[7] == u'C' ? u"10" : u"47"}));
    EXPECT_EQ(Queries.back()->RowsVisited(), 50);
  }
}

TEST_F(TQueryManagerTest, SubQueriesCountExistsAndRefuseSeveralScalarRows) {
  FillPeople(u"People", 1, 4, 2);
  TNOXQueryManager& Exists = PrepareQuery(u"SELECT COUNT(*) FROM People WHERE EXISTS (SELECT Id FROM People WHERE Id = 99)");
  EXPECT_EQ(Rows(Exists), (std::vector<String>{u"0"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT COUNT(*) FROM People WHERE EXISTS (SELECT Id FROM People WHERE Id = 2)")),
            (std::vector<String>{u"4"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Id IN (SELECT Id FROM People WHERE Grp = 0) ORDER BY Id"),
                 true),
            (std::vector<String>{u"2", u"4"}));
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People WHERE Id = (SELECT MAX(Id) FROM People)")),
            (std::vector<String>{u"4"}));
  String Message;
  const String Expected = u"An error occurred with the query SELECT ALL \"Id\" AS \"Id\" FROM \"People\" WHERE \"Grp\" = 1 "
                          u"(A scalar query can only return a single value)";
  EXPECT_EQ(ErrorCodeOf([&] { Rows(PrepareQuery(u"SELECT (SELECT Id FROM People WHERE Grp = 1)")); }, &Message), 1011);
  EXPECT_EQ(Message, Expected);
  // In a condition the filter reports it (1001) with the query's own error inside.
  TNOXQueryManager& Scalar = PrepareQuery(u"SELECT Id FROM People WHERE Id = (SELECT Id FROM People WHERE Grp = 1)");
  EXPECT_EQ(ErrorCodeOf([&] { Rows(Scalar); }, &Message), 1001);
  EXPECT_NE(Message.find(Expected), String::npos);
}

TEST_F(TQueryManagerTest, SetOperations) {
  FillPeople(u"People", 1, 5, 5);
  AddPeopleTable(*Database, u"Others");
  FillPeople(u"Others", 4, 4, 5);
  struct TCase {
    const char16_t* Sql;
    std::vector<String> Rows;
  };
  // People 1..5 and Others 4..7 (Grp = Id mod 5).
  const std::vector<TCase> Cases = {
      {u"SELECT Id FROM People UNION SELECT Id FROM Others ORDER BY Id", {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}},
      {u"SELECT Grp FROM People UNION SELECT Grp FROM Others ORDER BY Grp", {u"0", u"1", u"2", u"3", u"4"}},
      {u"SELECT Id FROM People UNION ALL SELECT Id FROM Others ORDER BY Id",
       {u"1", u"2", u"3", u"4", u"4", u"5", u"5", u"6", u"7"}},
      {u"SELECT Id FROM People EXCEPT SELECT Id FROM Others ORDER BY Id", {u"1", u"2", u"3"}},
      {u"SELECT Id FROM People EXCEPT ALL SELECT Id FROM Others ORDER BY Id", {u"1", u"2", u"3"}},
      {u"SELECT Id FROM People INTERSECT SELECT Id FROM Others ORDER BY Id", {u"4", u"5"}},
      {u"SELECT Id FROM People INTERSECT ALL SELECT Id FROM Others ORDER BY Id", {u"4", u"5"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&Case - Cases.data()));
    EXPECT_EQ(Rows(PrepareQuery(Case.Sql), true), Case.Rows);
  }
}

TEST_F(TQueryManagerTest, RangeOverASetOperationCutsTheMergedResult) {
  FillPeople(u"People", 1, 10, 5);
  AddPeopleTable(*Database, u"Others");
  FillPeople(u"Others", 1, 5, 5);
  // RANGE written after the last member applies to the merged rows, not to that member's rows,
  // and the first member is read in full before the merge.
  TNOXQueryManager& All = PrepareQuery(u"SELECT Id FROM People UNION ALL SELECT Id FROM Others RANGE 4 TO 8");
  // Rows 4 to 8 of all fifteen, in the result index's order.
  EXPECT_EQ(Rows(All, true), (std::vector<String>{u"2", u"3", u"3", u"4", u"4"}));
  EXPECT_EQ(All.ResultTableManager()->GetRowCount(), 15);
  EXPECT_EQ(Rows(PrepareQuery(u"SELECT Id FROM People EXCEPT SELECT Id FROM Others RANGE 1 TO 3"), true).size(), 3u);
}

TEST_F(TQueryManagerTest, RowsDifferingOnlyPastTheDistinctKeyAreKept) {
  AddWideTable(u"Wide", 130);
  AddWideTable(u"Other", 130);
  AddWideRow(u"Wide", 0);
  AddWideRow(u"Wide", 1);
  AddWideRow(u"Wide", 0);
  AddWideRow(u"Other", 1);
  std::vector<String> Distinct = LastValues(Rows(PrepareQuery(u"SELECT DISTINCT * FROM Wide"), true));
  std::sort(Distinct.begin(), Distinct.end());
  EXPECT_EQ(Distinct, (std::vector<String>{u"0", u"1"})) << "only the exact duplicate goes";
  EXPECT_EQ(LastValues(Rows(PrepareQuery(u"SELECT * FROM Wide EXCEPT SELECT * FROM Other"), true)),
            (std::vector<String>{u"0"}));
  EXPECT_EQ(LastValues(Rows(PrepareQuery(u"SELECT * FROM Wide INTERSECT SELECT * FROM Other"), true)),
            (std::vector<String>{u"1"}));
  std::vector<String> Union = LastValues(Rows(PrepareQuery(u"SELECT * FROM Other UNION SELECT * FROM Wide"), true));
  std::sort(Union.begin(), Union.end());
  EXPECT_EQ(Union, (std::vector<String>{u"0", u"1"}));
}

TEST_F(TQueryManagerTest, SelectIntoAssignsTheFirstRowOrNullWithoutOne) {
  FillPeople(u"People", 1, 5, 2);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id, Name INTO ?, ? FROM People WHERE Grp = ? ORDER BY Id DESC");
  Param(Query, 2).SetAsInteger(1);
  EXPECT_EQ(Run(Query, true), nullptr);
  EXPECT_EQ(Param(Query, 0).AsInteger(), 5);
  EXPECT_EQ(Param(Query, 1).AsString(), u"n5");
  EXPECT_EQ(Query.AffectedRowCount(), 1);

  Param(Query, 2).SetAsInteger(9);
  EXPECT_EQ(Run(Query, true), nullptr);
  EXPECT_TRUE(Param(Query, 0).Null()) << "no value of the earlier run is kept";
  EXPECT_TRUE(Param(Query, 1).Null());
  EXPECT_EQ(Query.AffectedRowCount(), 0);
}

// The INTO targets take the select items in their order, whatever the result is made of: a live
// result (a row of its table, with a computed item), one ordered by an item not selected, a join.
TEST_F(TQueryManagerTest, SelectIntoTargetsTakeTheSelectItemsOfEveryKindOfResult) {
  FillPeople(u"People", 1, 5, 2);
  struct TCase {
    const char16_t* Sql;
    const char16_t* First;
    const char16_t* Second;
  };
  const TCase Cases[] = {
      {u"SELECT Name, Id INTO ?, ? FROM People WHERE Id = 3", u"n3", u"3"},
      {u"SELECT Id * 10, Name INTO ?, ? FROM People WHERE Id = 3", u"30", u"n3"},
      {u"SELECT Name, Grp INTO ?, ? FROM People ORDER BY Id DESC", u"n5", u"1"},
      {u"SELECT b.Name, a.Id INTO ?, ? FROM People a JOIN People b ON b.Id = a.Id + 1 WHERE a.Id = 2", u"n3", u"2"},
  };
  for (const TCase& Case : Cases)
    for (const bool Live : {true, false}) {
      TNOXQueryManager& Query = PrepareQuery(Case.Sql, Live);
      EXPECT_EQ(Run(Query, true), nullptr);
      EXPECT_EQ(ToUtf8(Param(Query, 0).AsString()), ToUtf8(Case.First)) << ToUtf8(Case.Sql) << " live " << Live;
      EXPECT_EQ(ToUtf8(Param(Query, 1).AsString()), ToUtf8(Case.Second)) << ToUtf8(Case.Sql) << " live " << Live;
    }
}

TEST_F(TQueryManagerTest, AResultOfAnEncryptedTableIsEncryptedFromTheFirstBuild) {
  AddCatalogTable(*Database, u"Secret", [&](TTableBuilder& Builder) {
    Builder.Table().SetEncrypted(true);
    Builder.Column(u"Id", dtInteger);
  });
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id FROM Secret");
  EXPECT_TRUE(Rows(Query).empty());
  ASSERT_NE(Query.ResultTable(), nullptr);
  EXPECT_TRUE(Query.ResultTable()->Encrypted());
  EXPECT_TRUE(Query.ResultTableManager()->GetEncrypted());
  TNOXQueryManager& Plain = PrepareQuery(u"SELECT Id FROM People");
  Rows(Plain);
  EXPECT_FALSE(Plain.ResultTable()->Encrypted());
}

TEST_F(TQueryManagerTest, AnEncryptedResultSortedInManyRunsReadsItsKeysBackDecrypted) {
  // The merge of the runs reads each row's key back from the encrypted result's rows.
  AddCatalogTable(*Database, u"Secret", [&](TTableBuilder& Builder) {
    Builder.Table().SetEncrypted(true);
    Builder.Column(u"Id", dtInteger);
    Builder.Column(u"Name", dtChar, [](TNOXColumn& Column) { Column.SetLength(20); });
    Builder.Column(u"Grp", dtInteger);
  });
  FillPeople(u"People", 1, 4000, 7);
  FillPeople(u"Secret", 1, 4000, 7);
  const String Items = u"Id, CAST(Name AS VARCHAR(200)) AS T, Grp FROM ";
  const String Order = u" ORDER BY Grp DESC, T";
  const std::vector<String> Expected = Rows(PrepareQuery(u"SELECT DISTINCT " + Items + u"People" + Order), true);
  ASSERT_EQ(Expected.size(), 4000u);
  TSmallSortMemory Small;
  TNOXQueryManager& Query = PrepareQuery(u"SELECT " + Items + u"Secret" + Order);
  EXPECT_EQ(Rows(Query, true), Expected);
  EXPECT_TRUE(Query.ResultTableManager()->GetEncrypted());
}

TEST_F(TQueryManagerTest, AStoppedBuildIsNotReusedAndTheTableGoesWithTheManager) {
  FillPeople(u"People", 1, 20, 2);
  TNOXQueryManager& Query = PrepareQuery(u"SELECT Id FROM People");
  AdminSession->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  AdminSession->SetProgressInterval(0);
  TNOXLocalCursor* Cursor = nullptr;
  bool FoundChanges = false;
  EXPECT_FALSE(Query.Execute(true, u"Result", true, false, Cursor, FoundChanges, true));
  delete Cursor;
  EXPECT_FALSE(Query.ResultCreated());
  AdminSession->OnProgress = nullptr;
  EXPECT_EQ(Rows(Query).size(), 20u) << "built again from the first row";

  const String Name = Query.ResultTable()->GetName();
  const int32_t Before = Database->Catalog().DefaultSchema()->TemporaryTables().Count();
  Queries.clear();
  EXPECT_EQ(Database->Catalog().DefaultSchema()->TemporaryTables().Count(), Before - 1);
  EXPECT_EQ(Database->Catalog().DefaultSchema()->TemporaryTables().FindByName(Name, false), nullptr);
}

}  // namespace
}  // namespace nox::test
