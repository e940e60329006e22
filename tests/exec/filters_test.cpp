// Filters and filter lists: handles, ordering, dependencies between filters, constant conditions,
// the row-by-row upkeep of filtered cursors, constrained and static cursors and the expression
// range of a very selective filter.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "filters_fixture.h"
#include "noxerror.h"
#include "noxfilterexpr.h"
#include "noxfilters.h"
#include "noxindexes.h"
#include "noxexpr.h"
#include "noxindexkey.h"
#include "noxstorageservices.h"
#include "noxrowsetfile.h"
#include "noxvirtualtable.h"

namespace nox::test {
namespace {

std::vector<int32_t> IdRange(int32_t From, int32_t To, int32_t Step = 1) {
  std::vector<int32_t> Ids;
  for (int32_t Id = From; Id <= To; Id += Step) Ids.push_back(Id);
  return Ids;
}

int32_t SameId(int32_t Id) { return Id; }
int32_t Parity(int32_t Id) { return Id % 2; }

// A condition that overflows a Float on every row from Id 7 on.
constexpr StringView OverflowingFrom7 = u"1.0E308 * (Id - 6 + ABS(Id - 6)) * 10.0 >= 0";

// Creates and activates a user filter; answers its handle.
int32_t ActiveFilter(TNOXLocalCursor& Cursor, StringView Expression) {
  const int32_t Handle = Cursor.CreateFilter(Expression, false, false, false);
  Cursor.ActivateFilter(Handle);
  return Handle;
}

TEST(FilterListTest, HandlesWrapAroundAndSkipThoseOfLiveFilters) {
  TNOXLocalFilters Filters(nullptr);
  auto Add = [&] {
    auto Filter = std::make_unique<TNOXRangeFilter>(nullptr);
    TNOXLocalFilter* Added = Filter.get();
    Filters.Add(std::move(Filter), false);
    return Added;
  };
  TNOXLocalFilter* First = Add();
  TNOXLocalFilter* Second = Add();
  EXPECT_EQ(First->Handle(), 1);
  EXPECT_EQ(Second->Handle(), 2);
  Filters.SetLastHandle(INT32_MAX - 1);
  EXPECT_EQ(Add()->Handle(), INT32_MAX);
  // After the last positive handle numbering starts again at 1, passing over the handles that
  // the first two filters still hold.
  TNOXLocalFilter* Wrapped = Add();
  EXPECT_EQ(Wrapped->Handle(), 3);
  Filters.Delete(*First);
  Filters.SetLastHandle(INT32_MAX);
  EXPECT_EQ(Add()->Handle(), 1);
  EXPECT_EQ(Filters.Count(), 4);
}

TEST(FilterListTest, FiltersKeepExecutionTypeOrderWithIndexServedOnesFirst) {
  TNOXLocalFilters Filters(nullptr);
  auto SeqRange = std::make_unique<TNOXSeqRangeFilter>(nullptr);
  auto ExprRange = std::make_unique<TNOXExprRangeFilter>(nullptr);
  auto Range = std::make_unique<TNOXRangeFilter>(nullptr);
  const TNOXLocalFilter* SeqRangeFilter = SeqRange.get();
  const TNOXLocalFilter* ExprRangeFilter = ExprRange.get();
  const TNOXLocalFilter* RangeFilter = Range.get();
  Filters.Add(std::move(SeqRange), true);
  Filters.Add(std::move(ExprRange), true);
  Filters.Add(std::move(Range), true);
  ASSERT_EQ(Filters.Count(), 3);
  EXPECT_EQ(&Filters.Filter(0), RangeFilter);
  EXPECT_EQ(&Filters.Filter(1), ExprRangeFilter);
  EXPECT_EQ(&Filters.Filter(2), SeqRangeFilter);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Filters.Filter(i).Position(), i);
}

TEST(FilterListTest, SelectivityPercentageHoldsOnTablesBeyondThirtyTwoBitProducts) {
  // 30,000,000 x 100 does not fit 32 bits.
  EXPECT_EQ(FilterRowPercentage(30000000, 40000000), 75);
  EXPECT_EQ(FilterRowPercentage(300000, 40000000), 0);
  EXPECT_EQ(FilterRowPercentage(INT32_MAX, INT32_MAX), 100);
  EXPECT_EQ(FilterRowPercentage(5, 0), 0);
}

using TFilterCursorTest = TFilterTableTest;


TEST_F(TFilterCursorTest, ConstantConditionsSelectNothingOrEveryNonDeletedRow) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, SameId);
  ASSERT_TRUE(DeleteFilterRow(Cursor, 4));
  // A fresh cursor stands on no row: the FALSE condition is settled without reading one.
  TNOXLocalCursor& Fresh = OpenFilterCursor(Database());
  TNOXRowsetManager& Rows = *Fresh.TableManager()->GetRowsetManager();
  const int64_t RowReads = Rows.Hits() + Rows.Misses();
  ActiveFilter(Fresh, u"1 = 0");
  EXPECT_EQ(Rows.Hits() + Rows.Misses(), RowReads);
  EXPECT_EQ(Fresh.GetRowCount(), 0);
  const int32_t False = ActiveFilter(Cursor, u"1 = 0");
  EXPECT_TRUE(VisibleIds(Cursor).empty());
  EXPECT_EQ(Cursor.GetRowCount(), 0);
  EXPECT_EQ(Cursor.GetRowNumber(), 0);
  Cursor.DropFilter(False);
  ActiveFilter(Cursor, u"1 = 1");
  std::vector<int32_t> Expected = IdRange(1, 10);
  Expected.erase(Expected.begin() + 3);
  EXPECT_EQ(VisibleIds(Cursor), Expected);
  EXPECT_EQ(Cursor.GetRowCount(), 9);
}

TEST_F(TFilterCursorTest, ASecondFilterExaminesOnlyTheRowsTheFirstLetThrough) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, SameId);
  TNOXLocalCursor& Alone = OpenFilterCursor(Database());
  const int32_t AloneHandle = Alone.CreateFilter(OverflowingFrom7, false, false, false);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Alone.ActivateFilter(AloneHandle); }, &Message), ErrFilter);
  EXPECT_EQ(Message.rfind(u"A filter error occurred (", 0), 0u);
  EXPECT_EQ(VisibleIds(Alone), IdRange(1, 10));
  ActiveFilter(Cursor, u"Id < 5");
  ActiveFilter(Cursor, OverflowingFrom7);
  EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 4));
}

TEST_F(TFilterCursorTest, DroppingAFilterReevaluatesTheFiltersThatDependOnIt) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, Parity);
  const int32_t Low = ActiveFilter(Cursor, u"Id < 5");
  const int32_t Even = ActiveFilter(Cursor, u"Grp = 0");
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{2, 4}));
  Cursor.DropFilter(Low);
  EXPECT_EQ(VisibleIds(Cursor), IdRange(2, 10, 2));
  EXPECT_EQ(VisibleIds(Cursor, true), (std::vector<int32_t>{10, 8, 6, 4, 2}));
  Cursor.DeactivateFilter(Even);
  EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 10));
  Cursor.ActivateFilter(Even);
  EXPECT_EQ(Cursor.GetRowCount(), 5);
}

TEST_F(TFilterCursorTest, AFilterWhoseDependantFailsWithoutItStaysAsItWas) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, SameId);
  const int32_t Low = ActiveFilter(Cursor, u"Id < 5");
  const int32_t Overflowing = ActiveFilter(Cursor, OverflowingFrom7);
  // Without the first filter the second meets the rows it fails on: the first stays active and
  // the second keeps the rows it had, also once the cursor folds its bitmap again.
  for (const auto& Withdraw : std::vector<std::function<void()>>{[&] { Cursor.DeactivateFilter(Low); },
                                                                 [&] { Cursor.DropFilter(Low); }}) {
    EXPECT_EQ(ErrorCodeOf(Withdraw), ErrFilter);
    Cursor.BuildFilterBitmap();
    EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 4));
  }
  Cursor.DropFilter(Overflowing);
  Cursor.DropFilter(Low);
  EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 10));
}

TEST_F(TFilterCursorTest, ProgressReportedByAConditionsEvaluationReachesTheSession) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  std::vector<int32_t> Reports;
  bool GoOn = true;
  AdminSession->OnProgress = [&](int32_t Percent, bool& Continue) {
    Reports.push_back(Percent);
    Continue = GoOn;
  };
  TNOXExprFilter Filter(&Cursor, Cursor.TableManager()->Context());
  const auto& Forward = Filter.Context().FOnProgress;
  ASSERT_TRUE(Forward);
  AdminSession->StartProgress();
  bool Continue = false;
  Forward(40, Continue);
  EXPECT_TRUE(Continue);
  GoOn = false;
  Forward(50, Continue);
  EXPECT_FALSE(Continue);
  AdminSession->EndProgress();
  AdminSession->OnProgress = nullptr;
  EXPECT_NE(std::find(Reports.begin(), Reports.end(), 40), Reports.end());
  EXPECT_NE(std::find(Reports.begin(), Reports.end(), 50), Reports.end());
}

// A change made through a filtered cursor whose filter fails on the changed row (an overflow from
// Grp 7 on): the change is stored and reported as made (the filter only decides what the cursor
// shows), and every later read of that cursor evaluates the filter again and fails as a fresh
// cursor with the filter does, never showing the row the filter did not pass; once the row is
// mended the cursor shows what the filter passes.
TEST_F(TFilterCursorTest, AChangeWhoseFilterFailsStaysUnseenUntilTheRowIsMended) {
  constexpr StringView OverflowingFromGrp7 = u"1.0E308 * (Grp - 6 + ABS(Grp - 6)) * 10.0 >= 0";
  for (const bool ByInsert : {false, true}) {
    SCOPED_TRACE(ByInsert ? "insert" : "update");
    TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
    InsertFilterRows(Cursor, 1, 5, SameId);
    ActiveFilter(Cursor, OverflowingFromGrp7);
    EXPECT_TRUE(ByInsert ? InsertFilterRow(Cursor, 8, 8) : UpdateFilterRow(Cursor, 3, 8));
    for (int32_t Read = 0; Read < 2; ++Read) EXPECT_ANY_THROW(VisibleIds(Cursor)) << "read " << Read;
    TNOXLocalCursor& Plain = OpenFilterCursor(Database());
    ASSERT_TRUE(UpdateFilterRow(Plain, ByInsert ? 8 : 3, 1));
    std::vector<int32_t> Expected = IdRange(1, 5);
    if (ByInsert) Expected.push_back(8);
    EXPECT_EQ(VisibleIds(Cursor), Expected);
    for (const int32_t Id : Expected) ASSERT_TRUE(DeleteFilterRow(Plain, Id));
  }
}

TEST_F(TFilterCursorTest, AnUnknownHandleIsAFilterErrorOfItsOwn) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  const int32_t Handle = Cursor.CreateFilter(u"Id > 1", false, false, false);
  for (const auto& Operation : std::vector<std::function<void()>>{[&] { Cursor.DropFilter(Handle + 100); },
                                                                  [&] { Cursor.ActivateFilter(Handle + 100); },
                                                                  [&] { Cursor.DeactivateFilter(Handle + 100); }}) {
    String Message;
    EXPECT_EQ(ErrorCodeOf(Operation, &Message), ErrFilter);
    EXPECT_EQ(Message, u"A filter error occurred (Filter not found)");
  }
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.CreateFilter(u"Missing = 1", false, false, false); }, &Message), ErrFilter);
  EXPECT_EQ(Message.rfind(u"A filter error occurred (", 0), 0u);
  Cursor.DropFilter(Handle);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.DropFilter(Handle); }), ErrFilter);
}

TEST_F(TFilterCursorTest, ARowDeletedByAnotherSessionBetweenTwoMovesIsNoLongerShown) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, Parity);
  ActiveFilter(Cursor, u"Grp = 1");
  Cursor.First();
  std::unique_ptr<TNOXLocalSessionManager> Session;
  TNOXLocalCursor& Other = OpenFilterCursor(OpenOtherSession(Session));
  ASSERT_TRUE(DeleteFilterRow(Other, 3));
  TNOXCursorRow Row(&Cursor, false);
  Cursor.Next();
  Cursor.GetCurrentRow(Row, false);
  EXPECT_EQ(Row.Values()[ColumnPosition(Cursor, u"Id")].AsInteger(), 5);
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{1, 5, 7, 9}));
  EXPECT_EQ(Cursor.GetRowCount(), 4);
}

TEST_F(TFilterCursorTest, ARowDeletedByAnotherProcessBetweenTwoMovesIsNoLongerShown) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, Parity);
  Cursor.Flush();
  ActiveFilter(Cursor, u"Grp = 1");
  Cursor.First();
  ASSERT_TRUE(ChangedInAnotherProcess([](TNOXLocalCursor& Other) { return DeleteFilterRow(Other, 3); }));
  TNOXCursorRow Row(&Cursor, false);
  Cursor.Next();
  Cursor.GetCurrentRow(Row, false);
  EXPECT_EQ(Row.Values()[ColumnPosition(Cursor, u"Id")].AsInteger(), 5);
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{1, 5, 7, 9}));
}

TEST_F(TFilterCursorTest, AConstrainedCursorRefusesARowItsFiltersWouldHide) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 4, Parity);
  ActiveFilter(Cursor, u"Grp = 1");
  Cursor.SetConstrained(true);
  String Message;
  EXPECT_EQ(ErrorCodeOf([&] { InsertFilterRow(Cursor, 20, 0); }, &Message), ErrCursorConstraint);
  EXPECT_EQ(Message, u"The cursor is constrained and this row violates the current cursor constraint condition(s)");
  EXPECT_TRUE(InsertFilterRow(Cursor, 21, 1));
  TNOXLocalCursor& Plain = OpenFilterCursor(Database());
  EXPECT_EQ(VisibleIds(Plain), (std::vector<int32_t>{1, 2, 3, 4, 21}));
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{1, 3, 21}));
}

TEST_F(TFilterCursorTest, AStaticCursorKeepsItsRowsAfterInsertsElsewhere) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 5, SameId);
  Cursor.SetStatic(true);
  TNOXLocalCursor& Other = OpenFilterCursor(Database());
  InsertFilterRows(Other, 6, 8, SameId);
  EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 5));
  EXPECT_EQ(Cursor.GetRowCount(), 5);
  EXPECT_TRUE(Cursor.GetFiltersInEffect());
  Cursor.SetStatic(false);
  Cursor.Refresh();
  EXPECT_EQ(VisibleIds(Cursor), IdRange(1, 8));
}

TEST_F(TFilterCursorTest, AFilterSelectingOneRowInAThousandBecomesAKeyRange) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  Cursor.BeginUpdate();
  InsertFilterRows(Cursor, 1, 1000, SameId);
  Cursor.EndUpdate();
  ActiveFilter(Cursor, u"Grp = 500");
  ASSERT_TRUE(Cursor.GetRangeInEffect());
  const int32_t IdPosition = ColumnPosition(Cursor, u"Id");
  ASSERT_NE(Cursor.GetRangeStartValues(), nullptr);
  EXPECT_EQ((*Cursor.GetRangeStartValues())[0].AsInteger(), 500);
  EXPECT_EQ((*Cursor.GetRangeEndValues())[0].AsInteger(), 500);
  TNOXCursorRow Row(&Cursor, false);
  Cursor.First();
  Cursor.GetCurrentRow(Row, false);
  EXPECT_EQ(Row.Values()[IdPosition].AsInteger(), 500);
  Cursor.Last();
  Cursor.GetCurrentRow(Row, false);
  EXPECT_EQ(Row.Values()[IdPosition].AsInteger(), 500);
  EXPECT_EQ(Cursor.GetRowCount(), 1);
}

// An equality on the active index's one integer field gives the key range from its value, with no
// row read; everything else reads the selected rows' keys. Both give the rows a scan gives, in
// index order either way, and the range then follows row changes of this and another session.
TEST_F(TFilterCursorTest, AnEqualityOnTheActiveIndexIsItsKeyRangeWithTheRowsOfAScan) {
  {
    TNOXLocalCursor& Loader = OpenFilterCursor(Database());
    Loader.BeginUpdate();
    InsertFilterRows(Loader, 1, 1000, [](int32_t Id) { return Id % 300; });
    Loader.EndUpdate();
  }
  struct Case {
    const char16_t* Index;
    const char16_t* Condition;
    std::vector<int32_t> Ids;  // in the index's order
    bool Seek;                 // no row is read to make the range
  };
  const Case Cases[] = {
      {u"", u"Id = 500", {500}, true},
      {u"", u"Id = 5000", {}, false},
      {u"", u"Id = CAST(NULL AS INTEGER)", {}, false},
      {u"", u"Id = 500 AND Grp = 200", {500}, true},
      {u"", u"Grp = 5 AND Id = 605", {605}, true},
      {u"", u"Id = 500 AND Grp = 1", {}, false},
      {u"", u"Id = 500.0", {500}, false},
      {u"", u"Id = 500 OR Id = 501", {500, 501}, false},
      {u"ByGrp", u"Grp = 5", {5, 305, 605, 905}, true},
      {u"ByGrp", u"Grp = 5 AND Id > 400", {605, 905}, true},
      {u"ByGrp", u"Grp = 299", {299, 599, 899}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(String(C.Index) + u": " + C.Condition));
    TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
    if (*C.Index != 0) Cursor.SetActiveIndexName(C.Index);
    TNOXRowsetManager& Rows = *Cursor.TableManager()->GetRowsetManager();
    const int64_t RowReads = Rows.Hits() + Rows.Misses();
    ActiveFilter(Cursor, C.Condition);
    if (C.Seek) {
      EXPECT_EQ(Rows.Hits() + Rows.Misses(), RowReads);
    }
    EXPECT_EQ(VisibleIds(Cursor), C.Ids);
    EXPECT_EQ(VisibleIds(Cursor, true), std::vector<int32_t>(C.Ids.rbegin(), C.Ids.rend()));
    EXPECT_EQ(Cursor.GetRowCount(), int32_t(C.Ids.size()));
    if (C.Ids.empty()) continue;
    ASSERT_TRUE(Cursor.GetRangeInEffect());
    EXPECT_EQ((*Cursor.GetRangeStartValues())[0].AsInteger(), *C.Index == 0 ? C.Ids.front() : C.Ids.front() % 300);
    EXPECT_EQ((*Cursor.GetRangeEndValues())[0].AsInteger(), *C.Index == 0 ? C.Ids.back() : C.Ids.back() % 300);
  }

  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  Cursor.SetActiveIndexName(u"ByGrp");
  ActiveFilter(Cursor, u"Grp = 5");
  std::unique_ptr<TNOXLocalSessionManager> OtherSession;
  TNOXLocalCursor& Other = OpenFilterCursor(OpenOtherSession(OtherSession));
  ASSERT_TRUE(UpdateFilterRow(Other, 305, 6));
  ASSERT_TRUE(InsertFilterRow(Other, 1005, 5));
  ASSERT_TRUE(UpdateFilterRow(Other, 7, 5));
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{5, 7, 605, 905, 1005}));
  ASSERT_TRUE(DeleteFilterRow(Cursor, 605));
  ASSERT_TRUE(InsertFilterRow(Cursor, 1006, 5));
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{5, 7, 905, 1005, 1006}));
  EXPECT_EQ(Other.GetRowCount(), 1001);
}

// An equality whose value lies outside what the key's field holds, or at its extremes, selects the
// rows whose key equals it as a number, whether the range comes from the value or from the rows.
TEST_F(TFilterCursorTest, AnEqualityAtOrBeyondTheKeysLimitsSelectsTheEqualRowsOnly) {
  {
    TNOXLocalCursor& Loader = OpenFilterCursor(Database());
    Loader.BeginUpdate();
    InsertFilterRows(Loader, 1, 1000, [](int32_t Id) { return Id % 300; });
    for (int32_t Id : {0, -1, -500, INT32_MAX, INT32_MIN + 1}) ASSERT_TRUE(InsertFilterRow(Loader, Id, Id == 0 ? 7 : -Id % 300));
    Loader.EndUpdate();
  }
  struct Case {
    const char16_t* Index;
    const char16_t* Condition;
    std::vector<int32_t> Ids;
  };
  const Case Cases[] = {
      {u"", u"Id = -500", {-500}},
      {u"", u"Id = 2147483647", {INT32_MAX}},
      {u"", u"Id = -2147483647", {INT32_MIN + 1}},
      {u"", u"Id = 1099511627776", {}},
      {u"", u"Id = 4294966796", {}},
      {u"", u"Id = 4294967296", {}},
      {u"", u"Id = -4294967296", {}},
      {u"", u"Id = CAST(-1 AS SMALLINT)", {-1}},
      {u"", u"Id = CAST(500 AS BIGINT)", {500}},
      {u"", u"Id = 0", {0}},
      {u"ByGrp", u"Grp = 4294967303", {}},
      {u"ByGrp", u"Grp = -1", {}},
      {u"ByGrp", u"Grp = 7", {7, 307, 607, 907, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(ToUtf8(String(C.Index) + u": " + C.Condition));
    TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
    if (*C.Index != 0) Cursor.SetActiveIndexName(C.Index);
    ActiveFilter(Cursor, C.Condition);
    EXPECT_EQ(VisibleIds(Cursor), C.Ids);
    EXPECT_EQ(VisibleIds(Cursor, true), std::vector<int32_t>(C.Ids.rbegin(), C.Ids.rend()));
    EXPECT_EQ(Cursor.GetRowCount(), int32_t(C.Ids.size()));
  }
}

// A table small enough to stay whole in its row cache, read again after another process changed
// it: both the key range made from an equality and a range kept from before show the commit.
TEST_F(TFilterCursorTest, AWhollyCachedTableShowsAnotherProcesssCommitToItsKeyRanges) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  Cursor.BeginUpdate();
  InsertFilterRows(Cursor, 1, 3000, [](int32_t Id) { return Id % 300; });
  Cursor.EndUpdate();
  Cursor.Flush();
  TNOXRowsetManager& Rows = *Cursor.TableManager()->GetRowsetManager();
  ASSERT_GT(int64_t(Rows.CacheCapacity()), int64_t(Rows.ConfiguredBufferCount()));  // kept whole
  EXPECT_EQ(VisibleIds(Cursor).size(), 3000u);
  const int64_t Misses = Rows.Misses();
  EXPECT_EQ(VisibleIds(Cursor).size(), 3000u);
  EXPECT_EQ(Rows.Misses(), Misses);
  TNOXLocalCursor& ByGrp = OpenFilterCursor(Database());
  ByGrp.SetActiveIndexName(u"ByGrp");
  ActiveFilter(ByGrp, u"Grp = 7");
  EXPECT_EQ(VisibleIds(ByGrp), (std::vector<int32_t>{7, 307, 607, 907, 1207, 1507, 1807, 2107, 2407, 2707}));
  ASSERT_TRUE(ChangedInAnotherProcess(
      [](TNOXLocalCursor& Other) { return UpdateFilterRow(Other, 8, 7) && DeleteFilterRow(Other, 307); }));
  EXPECT_EQ(VisibleIds(ByGrp), (std::vector<int32_t>{7, 8, 607, 907, 1207, 1507, 1807, 2107, 2407, 2707}));
  for (const auto& [Condition, Ids] : std::vector<std::pair<StringView, std::vector<int32_t>>>{
           {u"Id = 8 AND Grp = 7", {8}}, {u"Id = 307", {}}, {u"Id = 308", {308}}}) {
    SCOPED_TRACE(ToUtf8(String(Condition)));
    TNOXLocalCursor& Fresh = OpenFilterCursor(Database());
    ActiveFilter(Fresh, Condition);
    EXPECT_EQ(VisibleIds(Fresh), Ids);
  }
  EXPECT_EQ(VisibleIds(Cursor).size(), 2999u);
}

TEST_F(TFilterCursorTest, QueryFiltersOfEveryLayerCombineWithTheUserFiltersOfTheLast) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  auto Third = [](int32_t Id) { return Id % 3; };
  InsertFilterRows(Cursor, 1, 8, Third);
  InsertFilterRows(Cursor, 10, 12, Third);
  // A query's condition: the filter shares the query's compiled tokens.
  TNOXEvaluatorContext& Context = Cursor.TableManager()->Context();
  TNOXExprFilter Query(&Cursor, Context);
  Query.Expr().SetExpression(u"Grp <> 0");
  Query.Expr().Compile();
  TNOXQueryFilter* Outer = Cursor.AddQueryFilter(Context, Query.Expr().Tokens(), true, nullptr, false, false, false);
  Cursor.ActivateQueryFilter(Outer->Handle());
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 10, 11}));
  // A view over a view: the next level's condition in a layer of its own.
  Cursor.PushFilterLayer();
  TNOXExprFilter Inner(&Cursor, Context);
  Inner.Expr().SetExpression(u"Id > 4");
  Inner.Expr().Compile();
  TNOXQueryFilter* Second = Cursor.AddQueryFilter(Context, Inner.Expr().Tokens(), true, nullptr, false, false, false);
  Cursor.ActivateQueryFilter(Second->Handle());
  ActiveFilter(Cursor, u"Id < 11");
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{5, 7, 8, 10}));
  Cursor.SetConstrained(true);
  EXPECT_EQ(ErrorCodeOf([&] { InsertFilterRow(Cursor, 40, 1); }), ErrCursorConstraint);
  EXPECT_TRUE(InsertFilterRow(Cursor, 9, 9));
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{5, 7, 8, 9, 10}));
  Cursor.SetConstrained(false);
  Cursor.DropQueryFilter(Second->Handle());
  EXPECT_EQ(VisibleIds(Cursor), (std::vector<int32_t>{1, 2, 4, 5, 7, 8, 9, 10}));
  EXPECT_EQ(ErrorCodeOf([&] { Cursor.DropQueryFilter(Outer->Handle() + 50); }), ErrFilter);
}

// The rows a condition selects when the optimiser has marked its AND or OR as partly served: the
// operands are built one after the other and combined.
TEST_F(TFilterCursorTest, MarkedAndAndOrConditionsCombineTheirOperandsBitmaps) {
  TNOXLocalCursor& Cursor = OpenFilterCursor(Database());
  InsertFilterRows(Cursor, 1, 10, Parity);
  struct TCase {
    StringView Condition;
    int32_t UpperOperator;
    std::vector<int32_t> Given;  // the rows set before the build (under AND)
    std::vector<int32_t> Rows;
  };
  const std::vector<TCase> Cases = {
      {u"Id < 5 AND Grp = 1", fuoNone, {}, {1, 3}},
      {u"Id < 3 OR Grp = 1", fuoNone, {}, {1, 2, 3, 5, 7, 9}},
      {u"Id < 8 AND Grp = 0", fuoAnd, {2, 3, 4, 9, 10}, {2, 4}},
      // An OR builds both operands over every row: its rows are its own, and the cursor ANDs them
      // with the filters before it.
      {u"Id < 3 OR Grp = 0", fuoAnd, {1, 3, 4, 7, 8}, {1, 2, 4, 6, 8, 10}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(Case.Condition));
    TNOXExprFilter Filter(&Cursor, Cursor.TableManager()->Context());
    Filter.Expr().SetExpression(String(Case.Condition));
    Filter.Expr().Compile();
    TNOXExprToken& Root = *Filter.Expr().Tokens();
    Root.SetOptimizeType(fotPartial);
    Filter.Prepare(-1);
    TNOXSparseBitmap& Bitmap = Filter.Bitmap();
    Bitmap.SetBitCount(10);
    for (int32_t Row : Case.Given) Bitmap.SetBit(Row);
    Filter.BuildBitmap(Bitmap, Root, Case.UpperOperator);
    std::vector<int32_t> Rows;
    for (int32_t Row = 0; Bitmap.NextBitSet(Row);) Rows.push_back(Row);
    EXPECT_EQ(Rows, Case.Rows);
  }
}

}  // namespace
}  // namespace nox::test
