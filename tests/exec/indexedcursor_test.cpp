// The indexed local cursor: an active index chosen and refused, nearest and exact Find, bookmarks,
// sequence numbers, key and sequence ranges.
#include "exec_fixture.h"
#include "noxindexedcursor.h"
#include "noxstring.h"
#include "noxvirtualtable.h"

namespace nox::test {
namespace {

// Each test moves an indexed cursor over a ten-row table and checks where it lands or which rows
// it shows. SetUp opens the table on the fixture's Database and fills it through the cursor the
// tests then use, in scrambled Id order, so that index order and insertion order give different
// results. Tests that position by key or limit by key pass one-value key containers built for that
// cursor, and so must fit the index active at the time.
class TIndexedCursorTest : public TNOXExecTest {
protected:
  void SetUp() override {
    TNOXExecTest::SetUp();
    Cursor = static_cast<TNOXIndexedLocalCursor*>(&OpenTable(*Database));
    // Ids 10, 20, ..., 100; Grp 1 for the even tens, 2 for the odd ones.
    for (int32_t Id : {50, 10, 90, 30, 70, 20, 100, 40, 80, 60})
      InsertPerson(*Cursor, Id, u"P" + IntegerToStr(Id), Id / 10 % 2 == 0 ? 1 : 2);
  }
  // Key values of the active index holding Id.
  std::unique_ptr<TNOXContainedCursorKeyValues> Key(int32_t Id) {
    auto Values = std::make_unique<TNOXContainedCursorKeyValues>(Cursor);
    Values->Add(Values->CreateValue(0).release());
    (*Values)[0].SetAsInteger(Id);
    return Values;
  }

  TNOXIndexedLocalCursor* Cursor = nullptr;
};

// Find's answer and its landing are separate: a nearest search for 35 returns false yet leaves the
// cursor on 40, and one for 5 lands on 10, the first key.
TEST_F(TIndexedCursorTest, ANearestFindLandsOnTheNextHigherKeyAndAnExactOneOnlyOnAnEqualKey) {
  struct TCase {
    int32_t Id;
    bool Nearest;
    bool Found;
    int32_t Landing;
  };
  for (const TCase& Case : {TCase{35, true, false, 40}, TCase{40, true, true, 40}, TCase{40, false, true, 40},
                            TCase{5, true, false, 10}}) {
    SCOPED_TRACE(Case.Id);
    EXPECT_EQ(Cursor->Find(*Key(Case.Id), Case.Nearest, false), Case.Found);
    EXPECT_EQ(CurrentId(*Cursor), Case.Landing);
  }
  EXPECT_FALSE(Cursor->Find(*Key(35), false, false));
}

TEST_F(TIndexedCursorTest, BookmarksFindTheirRowUntilItIsDeleted) {
  GoToId(*Cursor, 70);
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*Row, false);
  TNOXContainedBookmarkValues Bookmark(Cursor);
  Bookmark.Assign(Row->BookmarkValues());
  // Moves off 70 first, so that only the bookmark can bring the cursor back to it.
  Cursor->First();
  EXPECT_TRUE(Cursor->SetToBookmark(Bookmark));
  EXPECT_EQ(CurrentId(*Cursor), 70);
  // Deleted by another session.
  auto Other = OtherAdminSession();
  TNOXLocalDatabaseManager& OtherDatabase = OpenDatabase(*Other, u"d");
  TNOXCursor& OtherCursor = OpenTable(OtherDatabase);
  GoToId(OtherCursor, 70);
  std::unique_ptr<TNOXCursorRow> OtherRow = OtherCursor.CreateRow(false);
  OtherCursor.GetCurrentRow(*OtherRow, false);
  // An assertion that stops the test: with the row still there, the last check would prove nothing
  // about deleted rows.
  ASSERT_TRUE(OtherCursor.Delete(*OtherRow));
  CloseTable(OtherDatabase, OtherCursor);
  OtherDatabase.Close(true);
  Cursor->First();
  EXPECT_FALSE(Cursor->SetToBookmark(Bookmark));
}

TEST_F(TIndexedCursorTest, SequenceNumbersCountPositionsInIndexOrder) {
  // Sequence numbers start at 1, so the fourth of 10, 20, 30, 40 is Id 40.
  Cursor->SetToSequenceNumber(4);
  EXPECT_EQ(CurrentId(*Cursor), 40);
  Cursor->SetActiveIndexName(u"ByGrp");
  EXPECT_EQ(Cursor->GetActiveIndex(), 1);
  // Grp 1 holds 20, 40, 60, 80, 100 in RowID order, then Grp 2.
  EXPECT_EQ(Ids(*Cursor).size(), 10u);
  // Five entries have Grp 1, so position 6 is the first with Grp 2.
  Cursor->SetToSequenceNumber(6);
  std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Value(*Row, u"Grp").AsInteger(), 2);
}

TEST_F(TIndexedCursorTest, ACursorWithoutAnActiveIndexRefusesIndexNavigation) {
  TNOXSchemaObjectManager* Manager = Database->OpenSchemaObjectManager(u"", u"People", false);
  TNOXIndexedLocalCursor Unindexed(static_cast<TNOXVirtualTableManager*>(Manager), u"Unindexed", true, false);
  String Message;
  // The key for Find comes from the fixture's cursor, which has an active index. Find stays last
  // in the list because the log check below reads the newest event.
  for (const auto& Move : std::vector<std::function<void()>>{[&] { Unindexed.First(); }, [&] { Unindexed.Next(); },
                                                             [&] { Unindexed.Find(*Key(10), true, false); }}) {
    EXPECT_EQ(ErrorCodeOf(Move, &Message), ErrCursor);
    EXPECT_EQ(Message, u"An error occurred with the cursor Unindexed (The cursor has no active index)");
  }
  EXPECT_EQ(LoggedEvents(*AdminSession).back().FunctionCode, fcFindRowByKey);
}

TEST_F(TIndexedCursorTest, ARangeWithEqualEndsShowsThatKeysRowsUntilTheIndexChanges) {
  Cursor->SetActiveIndexName(u"ByGrp");
  auto Start = std::make_unique<TNOXContainedCursorKeyValues>(Cursor);
  Start->Add(Start->CreateValue(0).release());
  (*Start)[0].SetAsInteger(2);
  Cursor->SetRange(*Start, *Start);
  EXPECT_TRUE(Cursor->GetRangeInEffect());
  // Rows with equal keys follow in the order SetUp inserted them, not by Id.
  EXPECT_EQ(Ids(*Cursor), (std::vector<int32_t>{50, 10, 90, 30, 70}));
  Cursor->SetActiveIndexName(u"People");
  EXPECT_FALSE(Cursor->GetRangeInEffect());
  EXPECT_EQ(Ids(*Cursor).size(), 10u);
  Cursor->SetActiveIndexName(u"ByGrp");
  // Sets the range anew so that CancelRange, not a change of index, is what ends it here.
  Cursor->SetRange(*Start, *Start);
  Cursor->CancelRange();
  EXPECT_EQ(Ids(*Cursor).size(), 10u);
}

TEST_F(TIndexedCursorTest, ASequenceRangeShowsThoseEntriesOfTheIndex) {
  // Both ends are included: positions 3 to 5 are 30, 40 and 50.
  Cursor->SetSequenceRange(3, 5);
  EXPECT_EQ(Ids(*Cursor), (std::vector<int32_t>{30, 40, 50}));
  // Ten entries exist, so a range starting at 11 is empty rather than moved back to the last rows.
  Cursor->SetSequenceRange(11, 12);
  EXPECT_TRUE(Ids(*Cursor).empty());
  Cursor->CancelSequenceRange();
  EXPECT_EQ(Ids(*Cursor).size(), 10u);
}

}  // namespace
}  // namespace nox::test
