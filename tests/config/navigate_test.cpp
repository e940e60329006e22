// Navigators' position check against a fake navigator, the cursor row record, mapped cursor
// columns and the key values of cursor rows.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <filesystem>
#include <new>
#include <set>

#include "cursor_fixtures.h"
#include "noxerror.h"
#include "row_fuzz.h"

namespace nox::test {
namespace {

// Rows 1..Count; IsValidPosition accepts the rows in Accepted.
class TTestNavigator : public TNOXNavigator {
public:
  TTestNavigator(int32_t Count, std::set<int32_t> AcceptedRows, int32_t StartRow)
      : FCount(Count), Accepted(std::move(AcceptedRows)), Row(StartRow) {}

  int32_t GetRowCount() override { return FCount; }
  // Row 0 stands before the first row, so a check that finds nothing to accept and starts over
  // ends with Row at 0, as the "none at all" case expects.
  void Initialize() override {
    ++Initializations;
    Row = 0;
  }
  int32_t GetRowNumber() override { return Row; }
  bool IsValidPosition(int32_t RowNumber, int32_t Direction, bool& StopSearch) override {
    ++Checks;
    // The limits are inclusive and apply to one direction each. The defaults, 1 << 30 and -1, lie
    // outside the row numbers used here, so a walk runs to the ends of the rows unless a test sets
    // a limit.
    StopSearch = Direction == ndForward ? RowNumber >= StopForwardAt : RowNumber <= StopBackwardAt;
    if (ReEnter) {
      bool Changes = false;
      // Taken after the outer call has been counted, so NestedChecks grows just by checks made
      // inside the nested call. Without a guard against re-entry in ValidatePosition this call
      // would recurse without end.
      const int32_t Before = Checks;
      ValidatePosition(1, Changes);
      NestedChecks += Checks - Before;
    }
    return Accepted.count(RowNumber) > 0;
  }
  // Changes are reported for the row being left, not the one reached: with ChangesAt 3 the step
  // from 3 to 4 reports them and still moves. At the last row nothing moves and EoF is set
  // instead; a step that does move clears BoF.
  bool Next(bool& FoundChanges) override {
    FoundChanges = Row == ChangesAt;
    if (Row >= FCount) SetEoF(true);
    else {
      ++Row;
      SetBoF(false);
    }
    return true;
  }
  // Mirror of Next: row 1 is not left, BoF is set there, and a step that moves clears EoF. An EoF
  // set by an earlier Next is therefore lost as soon as the walk turns back.
  bool Prior(bool& FoundChanges) override {
    FoundChanges = false;
    if (Row <= 1) SetBoF(true);
    else {
      --Row;
      SetEoF(false);
    }
    return true;
  }
  // The three lookups below find nothing and leave Row alone, so in these tests the position
  // changes through Next, Prior and Initialize.
  int32_t Search(TNOXValues&, int32_t, bool, bool&) override { return 0; }
  bool GotoNumber(int32_t, int32_t, bool&) override { return false; }
  void GotoSequenceNumber(int32_t, bool&) override {}

  int32_t FCount;
  std::set<int32_t> Accepted;
  int32_t Row;
  int32_t Checks = 0;
  int32_t NestedChecks = 0;
  int32_t Initializations = 0;
  // No row has the number -1, so by default no step reports changes.
  int32_t ChangesAt = -1;
  int32_t StopForwardAt = 1 << 30;  // a range's end: refused rows from here on stop the search
  int32_t StopBackwardAt = -1;
  bool ReEnter = false;
};

// One start position with the outcome expected of ValidatePosition. EndRow 0 means that no row was
// accepted and the navigator was put back before the first one.
struct TPositionCase {
  const char* Name;
  int32_t Count;
  std::set<int32_t> Accepted;
  int32_t Start;
  bool StartBoF;
  int32_t Direction;
  int32_t EndRow;
  bool EndBoF;
  bool EndEoF;
};

TEST(Navigator, ValidatePositionMovesToAnAcceptableRow) {
  // In the third case rows 3, 4 and 5 are refused, Next sets EoF at 5, and the walk back ends on
  // 2. Prior cleared EoF on the way, so the expected EoF must be set again after the walk. The
  // sixth case is the same the other way round: 3, 2 and 1 are refused, then 4 is reached with BoF
  // set.
  const TPositionCase Cases[] = {
      {"accepted row stays, BoF restored", 5, {3}, 3, true, 1, 3, true, false},
      {"forward to the next accepted row", 5, {2, 4}, 3, false, 1, 4, false, false},
      {"none ahead: back to the last accepted, EoF set", 5, {2}, 3, false, 1, 2, false, true},
      {"none at all", 5, {}, 3, false, 1, 0, true, true},
      {"backward to the previous accepted row", 5, {1, 4}, 3, false, 2, 1, false, false},
      {"none behind: on to the first accepted, BoF set", 5, {4}, 3, false, 2, 4, true, false},
      {"direction 0 counts as forward", 5, {4}, 3, false, 0, 4, false, false},
  };
  for (const TPositionCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTestNavigator Navigator(Case.Count, Case.Accepted, Case.Start);
    // Set before the check, since the first case expects a BoF that was true on an accepted row to
    // be true afterwards.
    Navigator.SetBoF(Case.StartBoF);
    bool Changes = false;
    Navigator.ValidatePosition(Case.Direction, Changes);
    EXPECT_EQ(Navigator.Row, Case.EndRow);
    EXPECT_EQ(Navigator.BoF(), Case.EndBoF);
    EXPECT_EQ(Navigator.EoF(), Case.EndEoF);
  }
}

TEST(Navigator, AnEmptyNavigatorChecksNoRow) {
  TTestNavigator Navigator(0, {}, 0);
  bool Changes = false;
  Navigator.ValidatePosition(1, Changes);
  // With a row count of 0 the navigator is initialized without asking IsValidPosition about any
  // row, and both end flags are set.
  EXPECT_EQ(Navigator.Checks, 0);
  EXPECT_EQ(Navigator.Initializations, 1);
  EXPECT_TRUE(Navigator.BoF() && Navigator.EoF());
}

TEST(Navigator, ReEntryAndChangesEndTheCheck) {
  TTestNavigator Nested(5, {3}, 3);
  Nested.ReEnter = true;
  bool Changes = false;
  Nested.ValidatePosition(1, Changes);
  EXPECT_EQ(Nested.NestedChecks, 0) << "a call from inside IsValidPosition returns at once";

  // No row is accepted, so without the reported change the walk would go through all rows and end
  // in Initialize. Rows 2 and 3 are refused, and the step from 3 to 4 reports the change, which
  // ends the check there.
  TTestNavigator Changing(5, {}, 2);
  Changing.ChangesAt = 3;
  Changing.ValidatePosition(1, Changes);
  EXPECT_TRUE(Changes);
  EXPECT_EQ(Changing.Row, 4) << "left where the move that found changes put it";
  EXPECT_EQ(Changing.Initializations, 0);
  EXPECT_FALSE(Changing.EoF());
}

TEST(Navigator, StopSearchEndsAWalk) {
  TTestNavigator Range(5, {1, 2}, 3);
  // Row 3 is refused and also stops the forward search, as the end of a range would. The search
  // then turns back and accepts row 2, with EoF set although rows 4 and 5 exist.
  Range.StopForwardAt = 3;
  bool Changes = false;
  Range.ValidatePosition(1, Changes);
  EXPECT_EQ(Range.Row, 2);
  EXPECT_TRUE(Range.EoF());
  EXPECT_EQ(Range.Checks, 3) << "rows 4 and 5 are never looked at";

  TTestNavigator Empty(5, {}, 3);
  Empty.StopForwardAt = 3;
  // With both limits at 3 the first check in each direction stops its search, which gives two
  // checks in all before the navigator is initialized.
  Empty.StopBackwardAt = 3;
  Empty.ValidatePosition(1, Changes);
  EXPECT_EQ(Empty.Checks, 2);
  EXPECT_EQ(Empty.Initializations, 1);
  EXPECT_TRUE(Empty.BoF() && Empty.EoF());
}

// ---- cursor rows -----------------------------------------------------------------------------------

struct CursorRows : ::testing::Test {
  CursorRows() {
    // Added before Open, so the open cursor already has it. It is the third column, which is why
    // the tests below use value 2 and BLOB position 2.
    DataColumn = AddColumn(Cursor.Columns(), u"Data", dtBlob);
    Cursor.Open();
  }
  TTestCursor Cursor{{{1, u"ann"}, {2, u"bob"}}};
  TNOXColumn* DataColumn;
};

TEST_F(CursorRows, RecordRoundTripsWithModifiedFlagsAndBlobs) {
  auto Row = Cursor.CreateRow(false);
  Row->SetNumber(7);
  Row->SetStatus(2);
  Row->SetVersion(3);
  Row->SetUpdateCounter(4);
  Row->SetInternalCounter(5);
  Row->Values()[0].SetAsInteger(9);
  Row->Values()[2].SetAsBytes(TBytes{0xAA, 0xBB});
  TNOXMemoryStream Stream;
  Row->Save(Stream, true, true);

  // RowsetRowSize counts the 17 header bytes too: number (4), status (1), version (4), update
  // counter (4) and internal counter (4). What remains is the row buffer's part of the record.
  const int32_t RowBytes = Cursor.Columns().RowsetRowSize() - 17;
  const uint8_t* p = Stream.Memory();
  EXPECT_EQ(TBytes(p, p + 17), (TBytes{7, 0, 0, 0, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(TBytes(p + 17 + RowBytes, p + 17 + RowBytes + 3), (TBytes{1, 0, 1})) << "one flag per column";
  // The BLOB part starts after 17 header bytes, the row buffer and 3 flags, hence the 20. It holds
  // a count of 1, then column position 2, size 2 and the two bytes, with integers little-endian.
  EXPECT_EQ(TBytes(p + 20 + RowBytes, p + Stream.Size()), (TBytes{1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));

  auto Copy = Cursor.CreateRow(false);
  Stream.SetPosition(0);
  Copy->Load(Stream, true, true);
  EXPECT_EQ(Stream.Available(), 0);
  EXPECT_TRUE(Copy->Compare(*Row));
  EXPECT_EQ(Copy->Values()[2].AsBytes(), (TBytes{0xAA, 0xBB}));
  EXPECT_EQ(Cursor.BlobReads, 0) << "the contents came with the record";
  EXPECT_TRUE(Copy->Values().RowValue(0).Modified());
  EXPECT_FALSE(Copy->Values().RowValue(1).Modified());
}

// The record of Row with modified flags and BLOB part, as bytes.
TBytes RecordOf(const TNOXCursorRow& Row) {
  TNOXMemoryStream Stream;
  Row.Save(Stream, true, true);
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TEST_F(CursorRows, ARowGivenBackIsHandedOutAgainAsANewRow) {
  auto Row = Cursor.CreateRow(false);
  // Kept for comparing addresses; the row must not be reached through it once Row is reset.
  const TNOXCursorRow* const Freed = Row.get();
  Row->SetNumber(7);
  Row->SetStatus(2);
  Row->SetVersion(3);
  Row->SetUpdateCounter(4);
  Row->SetInternalCounter(5);
  Row->SetReadRollbackCount(6);
  Row->Values()[0].SetAsInteger(9);
  Row->Values()[1].SetAsString(u"zed");
  Row->Values()[2].SetAsBytes(TBytes{0xAA, 0xBB});
  Row->Values().SetRaiseTruncationErrors(false);
  Row->KeyValues().Add(&Row->Values()[0]);
  Row.reset();

  // Built directly and not through CreateRow, so it leaves the kept row for the next CreateRow and
  // gives a freshly constructed row to compare with.
  const TNOXCursorRow New(&Cursor, false);
  auto Again = Cursor.CreateRow(false);
  EXPECT_EQ(Again.get(), Freed) << "kept by its cursor";
  EXPECT_EQ(RecordOf(*Again), RecordOf(New)) << "header 0, every value NULL and unmodified, no BLOB";
  EXPECT_EQ(Again->ReadRollbackCount(), NoReadRollbackCount);
  EXPECT_TRUE(Again->Values().RaiseTruncationErrors());
  EXPECT_EQ(Again->KeyValues().Count(), 0);
  EXPECT_EQ(Again->BookmarkValues().Count(), New.BookmarkValues().Count());

  // One row is kept; another kind, or a row made while it is out, is a new one.
  auto Second = Cursor.CreateRow(false);
  EXPECT_NE(Second.get(), Freed);
  Again.reset();
  auto Computed = Cursor.CreateRow(true);
  // The row kept at this point was made without computed columns, so handing it out here would
  // give values of the wrong kind.
  EXPECT_TRUE(Computed->Values().CreateComputedColumns());
  Second.reset();
  Computed.reset();

  // A row kept before the cursor's columns changed no longer fits them.
  AddColumn(Cursor.Columns(), u"More", dtInteger);
  Cursor.Columns().SetupColumns();
  auto Wider = Cursor.CreateRow(false);
  EXPECT_EQ(Wider->Values().Count(), Cursor.Columns().Count());
  EXPECT_EQ(RecordOf(*Wider), RecordOf(TNOXCursorRow(&Cursor, false)));
}

// A column without an ID keeps loaded BLOB contents across resets (they are its value): a row
// handed out again must not bring back the contents of its previous use.
TEST_F(CursorRows, ARowHandedOutAgainHasNoBlobOfItsPreviousUse) {
  DataColumn->SetID(0);
  auto Row = Cursor.CreateRow(false);
  Row->Values()[2].SetAsBytes(TBytes{0xAA, 0xBB});
  Row.reset();
  auto Again = Cursor.CreateRow(false);
  EXPECT_TRUE(Again->Values()[2].Null());
  EXPECT_EQ(Again->Values().RowValue(2).GetBlobStream()->Size(), 0);
  EXPECT_EQ(Again->Values()[2].AsBytes(), TBytes{});
}

// Stands for a column freed and another one made at its address: Column's object is destroyed and
// a column of the same definition built in its place, then the list laid out again.
TNOXColumn* RemakeInPlace(TNOXColumns& Columns, TNOXColumn* Column) {
  // Everything the successor needs is copied first, because the old object cannot be read after
  // its destructor has run.
  const String Name = Column->GetName();
  const int32_t ID = Column->ID(), Position = Column->Position(), DataType = Column->DataType();
  const int32_t Length = Column->Length();
  // Ends the object but does not free its memory, so the placement new below is certain to get the
  // same address. A delete followed by new would leave that to the allocator.
  Column->~TNOXColumn();
  auto* Successor = new (Column) TNOXColumn(Columns.Config(), Columns.Catalog());
  Successor->SetParent(&Columns);
  Successor->SetPosition(Position);
  Successor->SetName(Name);
  Successor->SetID(ID);
  Successor->SetDataType(DataType);
  Successor->SetLength(Length);
  Columns.SetupColumns();
  return Successor;
}

TEST_F(CursorRows, ARowKeptForAColumnSinceRemadeAtItsAddressIsNotHandedOut) {
  auto Row = Cursor.CreateRow(false);
  Row.reset();
  TNOXColumn* Successor = RemakeInPlace(Cursor.Columns(), Cursor.NameColumn);
  auto Again = Cursor.CreateRow(false);
  // The address is the same for both columns, so comparing pointers cannot tell them apart; the
  // serial can.
  EXPECT_EQ(Again->Values().RowValue(1).ColumnSerial(), Successor->Serial()) << "values made for the new column";
}

#if defined(__SANITIZE_ADDRESS__)
// The kept row's buffer is poisoned while no one holds the row: a use of the freed row is reported
// as a use of freed heap memory would be.
TEST_F(CursorRows, TheBufferOfAKeptRowIsPoisonedUntilItIsHandedOutAgain) {
  auto Row = Cursor.CreateRow(false);
  uint8_t* Buffer = Row->BufferStream().Memory();
  const size_t Size = size_t(Row->BufferStream().Size());
  // The region query returns the first poisoned address or null, so false means that no byte of
  // the buffer is poisoned.
  EXPECT_FALSE(__asan_region_is_poisoned(Buffer, Size));
  Row.reset();
  EXPECT_TRUE(__asan_address_is_poisoned(Buffer));
  EXPECT_TRUE(__asan_address_is_poisoned(Buffer + Size - 1));
  auto Again = Cursor.CreateRow(false);
  ASSERT_EQ(Again->BufferStream().Memory(), Buffer) << "the kept row again";
  EXPECT_FALSE(__asan_region_is_poisoned(Buffer, Size));
}
#endif

TEST_F(CursorRows, RowsFreedAfterTheirCursorAreDestroyed) {
  auto Owner = std::make_unique<TTestCursor>(std::vector<TTestCursor::TRow>{{1, u"ann"}});
  Owner->Open();
  auto Kept = Owner->CreateRow(false);
  auto First = Owner->CreateRow(false);
  auto Last = Owner->CreateRow(false);
  auto Middle = Owner->CreateRow(true);
  // Given back first, so the cursor holds this row when it is destroyed. Middle comes back while
  // that one is kept, and First and Last outlive the cursor. There is no expectation here: the
  // test fails by crashing or by a sanitizer report.
  Kept.reset();
  Middle.reset();
  Owner.reset();
  First.reset();
  Last.reset();
}

TEST_F(CursorRows, NoModifiedBlobWritesAnEmptyBlobPart) {
  auto Row = Cursor.CreateRow(false);
  TNOXMemoryStream Stream;
  Row->Save(Stream, false, true);
  const int32_t Size = Stream.Size();
  // The last 4 bytes are the BLOB count, which is written even when it is 0, so a load that asks
  // for the BLOB part finds one.
  EXPECT_EQ(Size, 17 + Cursor.Columns().RowsetRowSize() - 17 + 4);
  EXPECT_EQ(TBytes(Stream.Memory() + Size - 4, Stream.Memory() + Size), (TBytes{0, 0, 0, 0}));
}

TEST_F(CursorRows, DamagedRecordsAreRefused) {
  auto Row = Cursor.CreateRow(false);
  TNOXMemoryStream Good;
  // Saved without flags and BLOB part, so the bytes each case appends stand exactly where the load
  // looks for the BLOB part.
  Row->Save(Good, false, false);
  const TBytes Base(Good.Memory(), Good.Memory() + Good.Size());
  // A BlobPart is a count followed by position and size for each entry, 4 bytes each. The size 0,
  // 0, 0, 0x10 is 268435456 with a single byte behind it.
  const struct {
    const char* Name;
    TBytes BlobPart;
    bool Short;
  } Cases[] = {
      {"record shorter than the row", {}, true},
      {"BLOB count beyond the columns", {9, 0, 0, 0}, false},
      {"BLOB entry on a column that is no BLOB", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"BLOB entry outside the columns", {1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}, false},
      {"BLOB size beyond the record", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x10, 1}, false},
      {"negative BLOB size", {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TNOXMemoryStream Stream;
    TBytes Bytes = Base;
    if (Case.Short) Bytes.pop_back();
    Bytes.insert(Bytes.end(), Case.BlobPart.begin(), Case.BlobPart.end());
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
    // The shortened record is loaded without a BLOB part, so it is the missing row byte that gets
    // it refused and not a missing count.
    ErrorOf(ErrCursorStream, [&] { Row->Load(Stream, false, !Case.Short); });
  }
}

// A BLOB marked modified must bring its contents: left out of the BLOB part, its row buffer's size
// (any value, negative too) would be read by the next save.
TEST_F(CursorRows, AModifiedBlobLeftOutOfTheBlobPartIsRefused) {
  auto Row = Cursor.CreateRow(false);
  Row->Values()[2].SetAsBytes(TBytes{0xAA, 0xBB});
  TBytes Bytes = RecordOf(*Row);
  Bytes.resize(Bytes.size() - 14);  // the BLOB part: count 1, position, size, two bytes
  // A BLOB count of 0 replaces the part, while the flag of column 2 still says modified; that
  // contradiction is what the load must refuse.
  Bytes.insert(Bytes.end(), {0, 0, 0, 0});
  TNOXMemoryStream Stream;
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  auto Copy = Cursor.CreateRow(false);
  ErrorOf(ErrCursorStream, [&] { Copy->Load(Stream, true, true); });
}

// Every saved finding of the row fuzz target replays through the target's entry function.
TEST(RowFuzz, FindingsReplay) {
  for (const auto& [Path, Input] : noxfuzz::SavedInputs(std::filesystem::path(NOX_FIXTURES_DIR) / "row")) {
    SCOPED_TRACE(Path);
    EXPECT_NO_THROW(noxfuzz::row::RunOne(Input.data(), Input.size()));
  }
}

TEST_F(CursorRows, MappedColumnsRecord) {
  auto Mapped = Cursor.GetColumnsForNames(u"Name; ID");
  TNOXMemoryStream Stream;
  Mapped->Save(Stream, false);
  // A count of 2, then the column positions in the order the names were given: Name is 1, ID is 0.
  EXPECT_EQ(TBytes(Stream.Memory(), Stream.Memory() + Stream.Size()), (TBytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  TNOXMappedCursorColumns Empty(&Cursor);
  TNOXMemoryStream EmptyStream;
  Empty.Save(EmptyStream, false);
  EXPECT_EQ(EmptyStream.Size(), 4);
  EmptyStream.SetPosition(0);
  // Loading replaces the two columns already mapped and does not add to them, so an empty record
  // leaves none.
  Mapped->Load(EmptyStream);
  EXPECT_EQ(Mapped->Count(), 0);

  Stream.SetPosition(0);
  Mapped->Load(Stream);
  ASSERT_EQ(Mapped->Count(), 2);
  EXPECT_EQ(Mapped->GetCursorColumn(0)->SourceColumn(), Cursor.NameColumn);

  // One column at position 9, while the cursor has three.
  const uint8_t Bad[] = {1, 0, 0, 0, 9, 0, 0, 0};
  TNOXMemoryStream BadStream;
  BadStream.Write(Bad, sizeof Bad);
  BadStream.SetPosition(0);
  ErrorOf(ErrCursorStream, [&] { Mapped->Load(BadStream); });
}

TEST_F(CursorRows, KeyValuesFollowTheActiveIndex) {
  AddIndex(Cursor, u"Key", 1, {Cursor.IDColumn});
  TNOXIndex* ByName = AddIndex(Cursor, u"ByName", 0, {Cursor.NameColumn});
  ByName->IndexColumns().GetIndexColumn(0)->SetDescending(true);
  auto Row = Cursor.CreateRow(false);
  Row->Values()[0].SetAsInteger(42);
  EXPECT_EQ(Row->KeyValues().GetRowID(), 0) << "no active index";

  Cursor.SetActiveIndex(0);
  EXPECT_EQ(Row->KeyValues().GetRowID(), 0) << "the primary key carries no row ID";
  Cursor.SetActiveIndex(1);
  // The same row object follows the change of index without being made again, and the row ID is
  // the 42 set in its ID column.
  EXPECT_EQ(Row->KeyValues().GetRowID(), 42);
  EXPECT_TRUE(Row->KeyValues().GetColumnDescending(0));

  // Built while ByName is active, so it holds one value of the Name column's type and none for the
  // row ID.
  TNOXContainedCursorKeyValues Search(&Cursor);
  ASSERT_EQ(Search.Count(), 1);
  EXPECT_EQ(Search[0].DataType(), dtChar);
}

}  // namespace
}  // namespace nox::test
