// The abstract cursor against a fake cursor over rows in memory: filter skipping, current-row
// matching, active-index bookkeeping, keys, column mapping, index search, row locks and errors.
#include <gtest/gtest.h>

#include "cursor_fixtures.h"
#include "noxcollation.h"
#include "noxerror.h"

namespace nox::test {
namespace {

// Runs the base cursor's logic over TTestCursor, which keeps four rows in memory and counts how
// often one is read. The fixture opens the cursor, so its columns are set up and mapped before a
// test begins. Tests place Position by hand and call a base method, which moves and reads through
// the fake's overrides. After changing Position, AtBoF or AtEoF directly they call UpdateBoFEoF
// where the cursor's own view of its ends matters.
struct Cursors : ::testing::Test {
  Cursors() { Cursor.Open(); }
  // Filters with Accept on the FilterRow's ID.
  void FilterOn(std::function<bool(int32_t)> Accept) {
    // The cursor gets a plain pointer to this row, while the fixture keeps ownership. The handler
    // receives no row, so it looks at FilterRow, whose value 0 is the ID because that column was
    // added first.
    FilterRow = Cursor.CreateRow(false);
    Cursor.SetFilterRow(FilterRow.get());
    Cursor.SetOnFilterRow([this, Accept](bool& Accepted) { Accepted = Accept(FilterRow->Values()[0].AsInteger()); });
  }

  TTestCursor Cursor{{{1, u"ann"}, {2, u"bob"}, {3, u"cy"}, {4, u"dee"}}};
  // Declared after Cursor and so destroyed before it, while the cursor that created the row still
  // exists.
  std::unique_ptr<TNOXCursorRow> FilterRow;
};

TEST(Cursor, ANewCursorIsEmpty) {
  // Open is not called here, which is why no cursor columns are mapped although the constructor
  // has already added ID and Name.
  TTestCursor Cursor({});
  EXPECT_EQ(Cursor.GetActiveIndex(), -1);
  EXPECT_EQ(Cursor.RowsToRead(), 1);
  EXPECT_EQ(Cursor.CursorColumns().Count(), 0);
  EXPECT_EQ(Cursor.BookmarkColumns().Count(), 0);
  EXPECT_EQ(Cursor.Indexes().Count(), 0);
  EXPECT_EQ(Cursor.RowLocks().Count(), 0);
}

TEST_F(Cursors, SkipFilteredRowsMovesToAnAcceptedRow) {
  EXPECT_TRUE(Cursor.SkipFilteredRows(1)) << "without a handler nothing is skipped";
  // Reads goes up by one per ReadCurrentRow, so 0 shows that the call returned without looking at
  // a row.
  EXPECT_EQ(Cursor.Reads, 0);
  int32_t Calls = 0;
  Cursor.SetOnFilterRow([&Calls](bool& Accepted) {
    ++Calls;
    Accepted = false;
  });
  EXPECT_TRUE(Cursor.SkipFilteredRows(1)) << "nor with a handler but no filter row to judge";
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Cursor.Reads, 0);

  // Positions count from 0, so the accepted IDs 2 and 3 sit at positions 1 and 2.
  FilterOn([](int32_t ID) { return ID == 2 || ID == 3; });
  Cursor.Position = 1;
  EXPECT_TRUE(Cursor.SkipFilteredRows(1)) << "the current row is accepted";
  // Position 3 holds ID 4, which is rejected. Direction 1 searches forward, finds no further row
  // and turns back to position 2. The result is false because the search ran off the end, even
  // though the cursor now stands on an accepted row.
  Cursor.Position = 3;
  EXPECT_FALSE(Cursor.SkipFilteredRows(1));
  EXPECT_EQ(Cursor.Position, 2) << "past the end, back to the last accepted row";
  // The mirror case: ID 1 is rejected, direction 2 searches backward past the start, and the
  // cursor settles on ID 2 at position 1.
  Cursor.Position = 0;
  EXPECT_FALSE(Cursor.SkipFilteredRows(2));
  EXPECT_EQ(Cursor.Position, 1) << "before the start, on to the first accepted row";
}

TEST_F(Cursors, SkipFilteredRowsWithNoAcceptedRow) {
  FilterOn([](int32_t) { return false; });
  EXPECT_FALSE(Cursor.SkipFilteredRows(1));
  // Both ends at once mean that there is no current row, as for an empty cursor.
  EXPECT_TRUE(Cursor.BoF());
  EXPECT_TRUE(Cursor.EoF());
}

TEST_F(Cursors, CurrentRowMatches) {
  auto Columns = Cursor.GetColumnsForNames(u"Name");
  TNOXValues Values(1);
  auto* Value = new TNOXContainedValue(1);
  Value->SetDataType(dtChar);
  Values.Add(Value);
  // The length 2 limits the comparison to the first two characters, so "BO" can match "bob". The
  // last argument ignores case, and without it the same value fails.
  Value->SetAsString(u"BO");
  Cursor.Position = 1;
  Cursor.UpdateBoFEoF();
  EXPECT_TRUE(Cursor.CurrentRowMatches(*Columns, Values, 2, true));
  EXPECT_FALSE(Cursor.CurrentRowMatches(*Columns, Values, 2, false));

  // Simulates an empty cursor through the flags, although four rows are still stored.
  Cursor.AtBoF = Cursor.AtEoF = true;
  Cursor.UpdateBoFEoF();
  const int32_t Reads = Cursor.Reads;
  EXPECT_FALSE(Cursor.CurrentRowMatches(*Columns, Values, 0, false));
  EXPECT_EQ(Cursor.Reads, Reads) << "no current row, nothing read";
}

TEST_F(Cursors, ColumnsForNames) {
  // The result follows the order of the names in the string, not that of the columns, and a space
  // after the semicolon is accepted.
  auto Two = Cursor.GetColumnsForNames(u"Name; ID");
  ASSERT_EQ(Two->Count(), 2);
  EXPECT_EQ(Two->GetCursorColumn(0)->SourceColumn(), Cursor.NameColumn);
  EXPECT_EQ(Two->GetCursorColumn(1)->SourceColumn(), Cursor.IDColumn);
  // An empty name between two semicolons is an error and is not skipped.
  EXPECT_THROW(Cursor.GetColumnsForNames(u"Name;;ID"), ENOXException);
  EXPECT_THROW(Cursor.GetColumnsForNames(u"Nope"), ENOXException);
  const String Names[] = {u"ID"};
  EXPECT_EQ(Cursor.GetColumnsForNames(Names)->Count(), 1);
  EXPECT_EQ(Cursor.GetColumnsForActiveIndex()->Count(), 0) << "no active index";
}

TEST_F(Cursors, ActiveIndexBookkeeping) {
  AddIndex(Cursor, u"ByName", 0, {Cursor.NameColumn, Cursor.IDColumn});
  AddIndex(Cursor, u"Key", 1, {Cursor.IDColumn});
  FilterRow = Cursor.CreateRow(false);
  Cursor.SetFilterRow(FilterRow.get());

  // The lookup ignores case, while the name read back has the case the index was given.
  Cursor.SetActiveIndexName(u"byname");
  EXPECT_EQ(Cursor.GetActiveIndex(), 0);
  EXPECT_EQ(Cursor.ActiveIndexName(), u"ByName");
  // ByName is not the primary key, so the bookmark needs the row ID as well. With Key active,
  // further down, the ID column is enough.
  EXPECT_TRUE(Cursor.BookmarkRowID());
  EXPECT_EQ(Cursor.BookmarkColumns().Count(), 2);
  EXPECT_EQ(FilterRow->BookmarkValues().Count(), 2) << "the filter row's bookmark follows";
  EXPECT_EQ(Cursor.GetColumnsForActiveIndex()->GetCursorColumn(0)->SourceColumn(), Cursor.NameColumn);

  Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(Cursor.GetActiveIndex(), 1) << "without a name the primary key comes first";
  EXPECT_FALSE(Cursor.BookmarkRowID());
  ASSERT_EQ(Cursor.BookmarkColumns().Count(), 1);
  EXPECT_EQ(Cursor.BookmarkColumns().GetBookmarkColumn(0)->GetSourceColumn(), Cursor.IDColumn);

  // With two indexes, 1 is the one already active, and -1 and 2 lie outside the range 0 to 1.
  // Out-of-range values leave the active index as it was.
  for (int32_t Value : {1, -1, 2}) {
    Cursor.SetActiveIndex(Value);
    EXPECT_EQ(Cursor.ActiveIndexName(), u"Key");
  }
  EXPECT_THROW(Cursor.SetActiveIndexName(u"Missing"), ENOXException);
}

TEST_F(Cursors, EmptyIndexNameWithoutKeyOrPlainIndexChangesNothing) {
  // An index of type 4 is neither the primary key nor a plain index, so the empty name finds no
  // candidate and the active index stays -1.
  AddIndex(Cursor, u"Words", 4, {Cursor.NameColumn});
  Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(Cursor.GetActiveIndex(), -1);
}

TEST_F(Cursors, PopulateKeyPointsAtTheRowValues) {
  auto Row = Cursor.CreateRow(false);
  Cursor.PopulateKey(*Row, 5);
  EXPECT_EQ(Row->KeyValues().Count(), 0) << "no active index";

  AddIndex(Cursor, u"ByName", 0, {Cursor.NameColumn, Cursor.IDColumn});
  Cursor.SetActiveIndex(0);
  // The count of 5 is more than the index has, so the key stops at its two columns.
  Cursor.PopulateKey(*Row, 5);
  ASSERT_EQ(Row->KeyValues().Count(), 2);
  // Compares the items themselves: the key refers to the row's own Name value and holds no copy. A
  // later change to the row therefore shows in the key.
  EXPECT_EQ(Row->KeyValues().Item(0), Row->Values().Item(1));
  Cursor.PopulateKey(*Row, 1);
  EXPECT_EQ(Row->KeyValues().Count(), 1);

  Row->Values()[1].SetAsString(u"abc");
  // With -1 the key takes in the whole index and ends with the integer ID, so there is no partial
  // length. Cut to one column it ends with Name, and "abc" gives 3.
  Cursor.PopulateKey(*Row, -1);
  EXPECT_EQ(Cursor.GetPartialKeyLength(Row->KeyValues()), 0) << "the last key column is no character column";
  Cursor.PopulateKey(*Row, 1);
  EXPECT_EQ(Cursor.GetPartialKeyLength(Row->KeyValues()), 3);
}

TEST_F(Cursors, IndexForColumnsRespectsCaseSensitivity) {
  TNOXIndex* Sensitive = AddIndex(Cursor, u"Sensitive", 0, {Cursor.NameColumn});
  TNOXIndex* Insensitive = AddIndex(Cursor, u"Insensitive", 0, {Cursor.NameColumn, Cursor.IDColumn});
  // Just the leading column is made case-insensitive, and that decides which searches on Name the
  // index can serve.
  Insensitive->IndexColumns().GetIndexColumn(0)->SetCollation(1 << CollationCaseInsensitiveBit);
  auto Columns = Cursor.GetColumnsForNames(u"Name");
  // Name alone is enough to pick an index that goes on with ID, because it is the leading column.
  EXPECT_EQ(Cursor.GetIndexForColumns(*Columns, true), Insensitive);
  EXPECT_EQ(Cursor.GetIndexForColumns(*Columns, false), Sensitive);
  auto Both = Cursor.GetColumnsForNames(u"Name;ID");
  // Insensitive has both columns but the wrong case rule, and Sensitive has the right rule but
  // lacks ID, so neither fits.
  EXPECT_EQ(Cursor.GetIndexForColumns(*Both, false), nullptr);
  TNOXMappedCursorColumns None(&Cursor);
  EXPECT_EQ(Cursor.GetIndexForColumns(None, false), Sensitive);
}

TEST_F(Cursors, CloneCurrentRowMakesANewRow) {
  // Position 2 is the row with ID 3. Reading it sets number 3 and update counter 5, so the zeros
  // below show that cloning clears them. The name is kept and marked as modified, as a value of a
  // new row would be.
  Cursor.Position = 2;
  auto Row = Cursor.CreateRow(false);
  Cursor.CloneCurrentRow(*Row);
  EXPECT_EQ(Row->Number(), 0);
  EXPECT_EQ(Row->UpdateCounter(), 0);
  EXPECT_EQ(Row->Values()[0].AsInteger(), 0);
  EXPECT_EQ(Row->Values()[1].AsString(), u"cy");
  EXPECT_TRUE(Row->Values().RowValue(1).Modified());
}

TEST_F(Cursors, RowLocksAndErrors) {
  auto Row = Cursor.CreateRow(false);
  Cursor.Position = 1;
  // Reading the row first gives it its number, 2 for position 1, before it is passed to LockRow.
  Cursor.ReadCurrentRow(*Row);
  Cursor.LockRow(*Row, 1, 0);
  EXPECT_TRUE(Cursor.GetRowLocked());
  Cursor.UnlockRow(*Row);
  EXPECT_FALSE(Cursor.GetRowLocked());

  // Passes by not throwing, since the fixture's cursor can be written to.
  Cursor.CheckReadOnly();
  TTestCursor ReadOnly({}, true);
  const String Error = ErrorOf(ErrCursor, [&] { ReadOnly.CheckReadOnly(); });
  EXPECT_EQ(Error, u"An error occurred with the cursor Members (An attempt was made to update a read-only cursor)");
  EXPECT_EQ(ErrorOf(ErrFilter, [&] { Cursor.RaiseFilterError(u"bad"); }), u"A filter error occurred (bad)");
}

}  // namespace
}  // namespace nox::test
