// The dataset's filters, find, locate and lookup, record locks, cursor streams and cached updates,
// on the minimal table dataset and a second session for what other sessions see.
#include <gtest/gtest.h>

#include <stdexcept>

#include "dataset_fixtures.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxindexedcursor.h"
#include "noxstream.h"
#include "noxstring.h"
#include "noxtable.h"
#include "noxtype.h"
#include "noxviews.h"

namespace nox {
namespace {

using testing_support::ComponentErrorCode;
using testing_support::DatabaseErrorText;
using testing_support::IntVariant;
using testing_support::TextVariant;
using testing_support::TTableDataSet;

using testing_support::TPersonRow;

// A table cursor whose CancelCachedUpdates drops the cached updates and then fails.
class TCancelFailingCursor : public TNOXIndexedLocalCursor {
public:
  using TNOXIndexedLocalCursor::TNOXIndexedLocalCursor;
  // The base call comes first, so the cached changes are already gone when the exception leaves.
  // The dataset is then told of a failure although there is nothing left to cancel, and must still
  // leave its caching mode.
  void CancelCachedUpdates() override {
    TNOXIndexedLocalCursor::CancelCachedUpdates();
    throw ENOXException(ErrCursor, u"The cancel failed");
  }
};

using TCancelFailingCursors = testing_support::TIndexedTableCursorsOf<TCancelFailingCursor>;

// The minimal dataset over a table without primary key, on its index ByText.
class TByTextDataSet : public TTableDataSet {
public:
  using TTableDataSet::TTableDataSet;
  // Closing here lets the virtual calls made by Close still reach this class. Once a base
  // destructor runs, overrides declared here no longer take part.
  ~TByTextDataSet() override { Close(); }

protected:
  // The unique_ptr owns the cursor while the index is selected, so a throw from SetActiveIndexName
  // frees it. release() then hands the ownership to the caller.
  TNOXCursor* CreateCursor() override {
    std::unique_ptr<TNOXCursor> Cursor(TTableDataSet::CreateCursor());
    Cursor->SetActiveIndexName(u"ByText");
    return Cursor.release();
  }
};

// Fixture with two tables of the same shape. The second session, its database DB2 and its datasets
// are made on first use, so a test that needs one session pays nothing for the other.
class TNOXDataSetFilterTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    // Members and Copies, each with the index ByName.
    for (StringView Name : {u"Members", u"Copies"})
      AddPersonTable(Name, [](test::TTableBuilder& B, TNOXColumn* Text, TNOXColumn*) { B.Index(u"ByName", itPlain, {Text}); });
  }
  void TearDown() override {
    // A test's handler captures that test's locals by reference, and those are gone by now. It is
    // removed before anything below can report through it.
    SetApplicationExceptionHandler(nullptr);
    // The order matters: these datasets were built on the database of OtherSession, so they go
    // before the session does. The base class then takes down the first session.
    OtherDataSets.clear();
    if (OtherSession) OtherSession.reset();
    TDataSetComponentTest::TearDown();
  }
  // An open dataset over Members holding Rows.
  TTableDataSet& Members(std::initializer_list<TPersonRow> Rows) {
    // The rows are posted through the returned dataset and stay in the table after it is closed.
    // Several tests use this to fill Members, close, and open a fresh dataset over the same rows.
    TTableDataSet& DS = NewDataSet(u"Members");
    DS.Open();
    AddPersons(DS, Rows);
    DS.First();
    return DS;
  }
  static int32_t CurrentId(TDataSet& DS) { return DS.FieldByName(u"Id").AsInteger(); }
  // The Ids of the visible records from the first on (Backward: from the last back); a reading
  // that never reaches the end stops after 20.
  static std::vector<int32_t> VisibleIds(TDataSet& DS, bool Backward = false) {
    // A forward reading leaves the dataset on its last visible record, and tests rely on it: after
    // a result of {1, 9} the next FieldByName reads row 9. Call First() before reading the first
    // row.
    std::vector<int32_t> Ids;
    for (Backward ? DS.Last() : DS.First(); !(Backward ? DS.Bof() : DS.Eof()) && Ids.size() < 20;
         Backward ? DS.Prior() : DS.Next())
      Ids.push_back(CurrentId(DS));
    return Ids;
  }
  // The database component of a second session on the same engine database (row locks fail at
  // once there).
  TNOXDatabase& OtherDatabase() {
    // The session is the mark for "already set up". Later calls skip the block and find DB2 by
    // name in the same session, so datasets from several calls share its locks.
    if (!OtherSession) {
      OtherSession = NewSession(u"S2");
      OtherSession->SetRecordLockRetryCount(1);
      OtherSession->SetRecordLockWaitTime(0);
      NamedDatabase(*OtherSession, u"DB2")->Open();
    }
    return *OtherSession->FindDatabase(u"DB2");
  }
  // An open dataset of the second session over Table.
  TTableDataSet& OtherDataSet(const String& Table) {
    // Holding the datasets by pointer keeps a returned reference valid when a later call makes the
    // vector grow.
    OtherDataSets.push_back(std::make_unique<TTableDataSet>(OtherDatabase(), Table));
    OtherDataSets.back()->Open();
    return *OtherDataSets.back();
  }
  // The Name of row Id as the second session reads it now.
  String NameElsewhere(int32_t Id) {
    // A fresh dataset for each call means the answer comes from a new open and not from records an
    // earlier dataset had already read. A missing row gives the text (none), which no row in these
    // tests has as its Name.
    TTableDataSet DS(OtherDatabase(), u"Members");
    DS.Open();
    return DS.Locate(u"Id", {IntVariant(Id)}, 0) ? DS.FieldByName(u"Name").AsString() : u"(none)";
  }

  // Members are destroyed in reverse order of declaration, so with the session declared first the
  // datasets below go before it even without TearDown.
  std::unique_ptr<TNOXSession> OtherSession;
  std::vector<std::unique_ptr<TTableDataSet>> OtherDataSets;
};

// ---- locate and lookup ------------------------------------------------------------------------------

TEST_F(TNOXDataSetFilterTest, LocateMatchesPartialKeysCaseAndSeveralColumns) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Smith", 2}, {3, u"Smyth", 1}, {4, u"smart", 2}});
  struct TCase {
    const char16_t* Fields;
    TVariantArray Values;
    TLocateOptions Options;
    int32_t Id;  // 0: not found
  };
  // The first match in Id order wins. "Sm" as a partial key meets Smith (2); "sm" with case
  // respected passes Smith and Smyth and stops at smart (4); ignoring case brings it back to 2.
  // Without loPartialKey "Sm" equals no whole name. In the last case Grp must equal 2 while the
  // text part matches as a prefix.
  const TCase Cases[] = {
      {u"Name", {TextVariant(u"Sm")}, loPartialKey, 2},
      {u"Name", {TextVariant(u"sm")}, loPartialKey, 4},
      {u"Name", {TextVariant(u"sm")}, loPartialKey | loCaseInsensitive, 2},
      {u"Name", {TextVariant(u"Sm")}, 0, 0},
      {u"Name;Grp", {TextVariant(u"Smyth"), IntVariant(1)}, 0, 3},
      {u"Name; Grp", {TextVariant(u"Smyth"), IntVariant(2)}, 0, 0},
      {u"Grp;Name", {IntVariant(2), TextVariant(u"SM")}, loPartialKey | loCaseInsensitive, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(ToUtf8(String(Case.Fields)) + " case " + std::to_string(&Case - Cases));
    // Each case starts from row 1, so a search that fails can be seen to leave the dataset where
    // it was: the expected Id is then 1.
    DS.First();
    EXPECT_EQ(DS.Locate(Case.Fields, Case.Values, Case.Options), Case.Id != 0);
    EXPECT_EQ(CurrentId(DS), Case.Id != 0 ? Case.Id : 1);
  }
  // A list made of blanks counts as no fields and raises an error. It is not answered with false,
  // which would look like a search that found nothing.
  EXPECT_EQ(DatabaseErrorText([&] { DS.Locate(u"  ", {IntVariant(1)}, 0); }),
            u"No fields specified for locate");
}

TEST_F(TNOXDataSetFilterTest, LookupAnswersOtherFieldsWithoutMoving) {
  TTableDataSet& DS = NewDataSet(u"Members");
  DS.InitFieldDefs();
  // The fields are made from the definitions before Open, so that the calculated Label can be
  // added beside the table's own columns.
  for (int32_t I = 0; I < DS.FieldDefs().Count(); ++I) DS.FieldDefs().Items(I).CreateField(&DS, &DS);
  TField* Label = CreateField(&DS, ftWideString, 30);
  Label->SetFieldName(u"Label");
  Label->SetFieldKind(TFieldKind::fkCalculated);
  Label->SetDataSet(&DS);
  // Label depends on Name, so its value shows which record it was calculated for: "Cleo!" for row
  // 3, "Ann!" for row 1.
  DS.OnCalcFields = [](TDataSet* D) {
    D->FieldByName(u"Label").SetAsString(D->FieldByName(u"Name").AsString() + u"!");
  };
  DS.Open();
  AddPersons(DS, {{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}});
  DS.First();
  // The handler is attached after First(), so opening, adding the rows and that move are not
  // counted. Any scroll from here on would come from a Lookup.
  int32_t Scrolls = 0;
  DS.AfterScroll = [&](TDataSet*) { ++Scrolls; };

  // The dataset stands on row 1 while the answer is taken from row 3, in the order the fields were
  // asked for. The calculated field must be worked out for the found row, then hold row 1's value
  // again for the visible record.
  const TVariantArray Found = DS.Lookup(u"Name", {TextVariant(u"Cleo")}, u"Id;Label");
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0].Int, 3);
  EXPECT_EQ(Found[1].Text, u"Cleo!");
  EXPECT_EQ(DS.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(CurrentId(DS), 1);
  EXPECT_EQ(DS.FieldByName(u"Label").AsString(), u"Ann!");

  // A failed lookup of one field answers with one Null value, so a caller tests the kind of the
  // element and not for an empty array.
  const TVariantArray Missing = DS.Lookup(u"Name", {TextVariant(u"Zed")}, u"Id");
  ASSERT_EQ(Missing.size(), 1u);
  EXPECT_EQ(Missing[0].Kind, TNOXVariantKind::Null);
  EXPECT_EQ(Scrolls, 0);
  // The cursor moved for the search: the next move starts from the visible record.
  DS.Next();
  EXPECT_EQ(CurrentId(DS), 2);
}

// ---- filters ----------------------------------------------------------------------------------------

TEST_F(TNOXDataSetFilterTest, AFilterOnAClosedDataSetAppliesOnOpen) {
  Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}}).Close();
  TTableDataSet& DS = NewDataSet(u"Members");
  DS.SetFilterText(u"Grp = 1");
  DS.SetFiltered(true);
  // Setting the filter does not open the dataset. With no cursor to refuse the text yet, it is
  // just stored until Open.
  EXPECT_EQ(DS.Handle(), nullptr);
  DS.Open();
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
  // The count follows the filter: two of the three stored rows have Grp 1.
  EXPECT_EQ(DS.RecordCount(), 2);
  EXPECT_EQ(DS.FilterExecutionTime(), DS.Handle()->GetFilterExecutionTime());
  // Closing drops the filter; opening makes it again.
  DS.Close();
  DS.Open();
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
}

TEST_F(TNOXDataSetFilterTest, ChangingTheFilterReplacesTheCursorFilter) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 2}});
  DS.SetFilterText(u"Grp = 1");
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4}));  // stored only: not filtered
  DS.SetFiltered(true);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
  DS.SetFilterText(u"Grp = 2");
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(DS.FilterExecutionTime(), DS.Handle()->GetFilterExecutionTime());
  // The stored name is Dan, and comparison respects case by default, so nothing matches until the
  // option below is set.
  DS.SetFilterText(u"Name = 'dan'");
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{}));
  // Changing the options alone also replaces the filter in the cursor. The text stays the same,
  // yet row 4 now matches.
  DS.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{4}));

  // A text the cursor refuses changes nothing.
  EXPECT_NE(ComponentErrorCode([&] { DS.SetFilterText(u"Nope = = 1"); }), -1);
  EXPECT_EQ(DS.Filter(), u"Name = 'dan'");
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{4}));

  DS.SetFiltered(false);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4}));
  DS.SetFilterText(u"");
  DS.SetFiltered(true);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4}));
}

// A dataset's filter over a view bounds the records posted through it only where the view has the
// check option: the checked view refuses one that leaves the filter or the view (1009), the plain
// view takes both.
TEST_F(TNOXDataSetFilterTest, AFilterOverAViewBoundsPostsOnlyWithTheCheckOption) {
  for (const bool WithCheck : {true, false}) {
    SCOPED_TRACE(WithCheck);
    const String Name = WithCheck ? u"CheckedMembers" : u"PlainMembers";
    TNOXView* View = Manager().BeginCreateView(Name);
    View->Definition().SetExpression(u"SELECT Id, Name, Grp FROM Members WHERE Grp < 5");
    View->SetWithCheck(WithCheck);
    Manager().EndCreateView(View);
    View->Compile();
    TTableDataSet& DS = NewDataSet(Name);
    DS.SetFilterText(u"Grp = 1");
    DS.SetFiltered(true);
    DS.Open();
    // The row accepted in the first round is still in Members, so the second round uses Ids from
    // 11 on to avoid meeting its key.
    const int32_t Base = WithCheck ? 0 : 10;
    const int32_t Refused = WithCheck ? ErrCursorConstraint : -1;
    // Three rows probe the two limits, Grp = 1 from the filter and Grp < 5 from the view. Grp 1
    // passes both, Grp 2 passes the view but not the filter, and Grp 7 passes neither.
    EXPECT_EQ(ComponentErrorCode([&] { AddPerson(DS, {Base + 1, u"Ann", 1}); }), -1);
    EXPECT_EQ(ComponentErrorCode([&] { AddPerson(DS, {Base + 2, u"Bob", 2}); }), Refused) << "leaves the filter";
    // A refused post leaves the dataset in its editing state with the record pending. It has to be
    // cancelled before the next row is added; after an accepted post the state is dsBrowse and
    // there is nothing to cancel.
    if (DS.State() != TDataSetState::dsBrowse) DS.Cancel();
    EXPECT_EQ(ComponentErrorCode([&] { AddPerson(DS, {Base + 3, u"Cleo", 7}); }), Refused) << "leaves the view";
    if (DS.State() != TDataSetState::dsBrowse) DS.Cancel();
    DS.Close();
  }
  TTableDataSet& All = NewDataSet(u"Members");
  All.Open();
  // Reading the table without view or filter shows what was really stored: row 1 from the checked
  // round, and 11, 12 and 13 from the plain one, although neither 12 nor 13 passes the filter.
  EXPECT_EQ(Column(All, u"Id"), (std::vector<String>{u"1", u"11", u"12", u"13"}));
}

TEST_F(TNOXDataSetFilterTest, OnFilterRecordJudgesTheRowsOfAFilteredDataSet) {
  TTableDataSet& DS =
      Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 2}, {5, u"Eve", 1}, {6, u"Fay", 2}});
  // Text and handler must both accept a row. Row 6 has the Grp the handler wants but fails Id < 6,
  // so 2 and 4 remain.
  DS.SetFilterText(u"Id < 6");
  DS.SetFiltered(true);
  // While the handler runs, the dataset is in dsFilter and its fields read the row being judged,
  // not the visible record.
  DS.SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    EXPECT_EQ(D->State(), TDataSetState::dsFilter);
    Accept = D->FieldByName(u"Grp").AsInteger() == 2;
  });
  // The handler refuses rows before the first and after the last it accepts: reading ends there
  // in both directions.
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(VisibleIds(DS, true), (std::vector<int32_t>{4, 2}));
  DS.SetOnFilterRecord(nullptr);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(TNOXDataSetFilterTest, FindSearchesThroughTheFiltersOfAnUnfilteredDataSet) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 2}, {5, u"Eve", 1}});
  // Filtered stays off, so the handler has no say in plain moves and serves the Find methods
  // alone.
  DS.SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"Grp").AsInteger() == 2; });
  DS.First();
  EXPECT_TRUE(DS.FindNext());
  EXPECT_TRUE(DS.Found());
  EXPECT_EQ(CurrentId(DS), 2);
  EXPECT_TRUE(DS.FindNext());
  EXPECT_EQ(CurrentId(DS), 4);
  // A search without a match clears Found and keeps the position, so the FindPrior further down
  // starts from row 4 and reaches 2.
  EXPECT_FALSE(DS.FindNext());
  EXPECT_FALSE(DS.Found());
  EXPECT_EQ(CurrentId(DS), 4);
  EXPECT_TRUE(DS.FindPrior());
  EXPECT_EQ(CurrentId(DS), 2);
  EXPECT_TRUE(DS.FindLast());
  EXPECT_EQ(CurrentId(DS), 4);
  EXPECT_TRUE(DS.FindFirst());
  EXPECT_EQ(CurrentId(DS), 2);
  // From a record the handler refuses, the search starts where that record stands.
  DS.Last();
  EXPECT_FALSE(DS.FindNext());
  EXPECT_EQ(CurrentId(DS), 5);
  EXPECT_TRUE(DS.FindPrior());
  EXPECT_EQ(CurrentId(DS), 4);
  // Prior is a plain move from 4 to 3, a row the handler refuses. FindPrior then goes on from 3
  // and reaches 2.
  DS.Prior();
  EXPECT_TRUE(DS.FindPrior());
  EXPECT_EQ(CurrentId(DS), 2);
  DS.First();
  EXPECT_FALSE(DS.FindPrior());
  EXPECT_TRUE(DS.FindFirst());
  // The dataset stays unfiltered: plain moves see every row.
  EXPECT_FALSE(DS.Filtered());
  DS.Next();
  EXPECT_EQ(CurrentId(DS), 3);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // The Filter text takes part in the search too.
  DS.SetOnFilterRecord(nullptr);
  // From row 1 the search passes row 2, whose Grp is 2, and stops at 3. The text acts as a search
  // condition while Filtered is off, so the full reading below still gives all five rows.
  DS.SetFilterText(u"Grp = 1 AND Id > 1");
  DS.First();
  EXPECT_TRUE(DS.FindNext());
  EXPECT_EQ(CurrentId(DS), 3);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(TNOXDataSetFilterTest, FindLandsOnTheFirstAndLastRows) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}});
  // The end rows are accepted and the middle one is refused. FindFirst and FindLast must therefore
  // land on the very first and last row without stepping past them, and FindPrior from 3 must skip
  // 2.
  DS.SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = CurrentId(*D) != 2; });
  DS.Last();
  EXPECT_TRUE(DS.FindFirst());
  EXPECT_EQ(CurrentId(DS), 1);
  EXPECT_TRUE(DS.FindLast());
  EXPECT_EQ(CurrentId(DS), 3);
  EXPECT_TRUE(DS.FindPrior());
  EXPECT_EQ(CurrentId(DS), 1);
  // A single row is the first and the last at once.
  TTableDataSet& One = NewDataSet(u"Copies");
  One.Open();
  AddPerson(One, {5, u"Eve", 1});
  for (bool First : {true, false}) {
    EXPECT_TRUE(First ? One.FindFirst() : One.FindLast());
    EXPECT_EQ(CurrentId(One), 5);
  }
}

TEST_F(TNOXDataSetFilterTest, AFailingFilterHandlerReachesTheApplication) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}});
  std::vector<String> Reported;
  // The exception arrives as a pointer and is thrown again here to get at its message. The reading
  // that called the filter handler goes on instead of being cut short.
  SetApplicationExceptionHandler([&](TComponent* Sender, const std::exception_ptr& E) {
    EXPECT_EQ(Sender, &DS);
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& Error) {
      Reported.push_back(FromUtf8(Error.what()));
    }
  });
  // Accept comes in as true: the handler returns without touching it for rows 1 and 3, and both
  // are visible. For row 2 it is set to false before the throw, so the row stays hidden.
  DS.SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    if (D->FieldByName(u"Id").AsInteger() != 2) return;
    Accept = false;
    throw std::runtime_error("no Bob");
  });
  DS.SetFiltered(true);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
  // Only the first report is compared, as the handler may be asked about row 2 more than once
  // during one reading.
  ASSERT_FALSE(Reported.empty());
  EXPECT_EQ(Reported[0], u"no Bob");
  EXPECT_EQ(DS.State(), TDataSetState::dsBrowse);
}

// ---- record locks -----------------------------------------------------------------------------------

TEST_F(TNOXDataSetFilterTest, ALockedRecordCannotBeLockedByAnotherSession) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}});
  TTableDataSet& Other = OtherDataSet(u"Members");
  DS.Locate(u"Id", {IntVariant(2)}, 0);
  Other.Locate(u"Id", {IntVariant(2)}, 0);
  EXPECT_FALSE(DS.RecordIsLocked());
  DS.LockCurrentRecord();
  EXPECT_TRUE(DS.RecordIsLocked());
  // RecordIsLocked speaks of the current record, so it turns false on row 1. The lock on row 2 is
  // still held, which the other session's failing attempt proves.
  DS.First();
  EXPECT_FALSE(DS.RecordIsLocked());
  EXPECT_EQ(ComponentErrorCode([&] { Other.LockCurrentRecord(); }), ErrRowLock);
  EXPECT_FALSE(Other.RecordIsLocked());

  // Unlocking also works on the current record, so the dataset has to return to row 2 first.
  DS.Locate(u"Id", {IntVariant(2)}, 0);
  DS.UnlockCurrentRecord();
  EXPECT_FALSE(DS.RecordIsLocked());
  Other.LockCurrentRecord();
  EXPECT_TRUE(Other.RecordIsLocked());
  EXPECT_EQ(ComponentErrorCode([&] { DS.LockCurrentRecord(); }), ErrRowLock);
  Other.UnlockAllRecords();
  DS.LockCurrentRecord();
  EXPECT_TRUE(DS.RecordIsLocked());
}

TEST_F(TNOXDataSetFilterTest, AnEmptyDataSetHasNoRecordToLock) {
  TTableDataSet& DS = Members({});
  // Asking for a lock without a record is an error, while asking whether one is held is simply
  // answered with false.
  EXPECT_EQ(DatabaseErrorText([&] { DS.LockCurrentRecord(); }), u"Cannot perform this operation on an empty dataset");
  EXPECT_FALSE(DS.RecordIsLocked());
}

// ---- streams ----------------------------------------------------------------------------------------

TEST_F(TNOXDataSetFilterTest, AStreamCarriesExactlyTheVisibleRows) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 2}});
  DS.SetFilterText(u"Grp = 2");
  DS.SetFiltered(true);
  TNOXMemoryStream Stream;
  DS.SaveToStream(Stream);
  EXPECT_GT(Stream.GetSize(), 0);

  TTableDataSet& Copy = NewDataSet(u"Copies");
  Copy.Open();
  EXPECT_TRUE(Copy.IsEmpty());
  // The target is a table of the same shape. After loading, the dataset stands on the first loaded
  // row, 2, without a call to First().
  Copy.LoadFromStream(Stream);
  EXPECT_FALSE(Copy.IsEmpty());
  EXPECT_EQ(CurrentId(Copy), 2);
  EXPECT_EQ(VisibleIds(Copy), (std::vector<int32_t>{2, 4}));
  Copy.Last();
  EXPECT_EQ(Copy.FieldByName(u"Name").AsString(), u"Dan");

  TTableDataSet& Closed = NewDataSet(u"Copies");
  EXPECT_EQ(DatabaseErrorText([&] { Closed.SaveToStream(Stream); }),
            u"Cannot perform this operation on a closed dataset");
}

// ---- cached updates ---------------------------------------------------------------------------------

TEST_F(TNOXDataSetFilterTest, CachedEditsReachOtherSessionsOnlyWhenApplied) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}});
  TNOXCursor* Own = DS.Handle();
  DS.BeginCachedUpdates();
  EXPECT_TRUE(DS.CachingUpdates());
  // Caching swaps in another cursor, so a cursor pointer taken earlier is not the one the dataset
  // works on until caching ends. Own is kept here to check that the same cursor comes back.
  EXPECT_NE(DS.Handle(), Own);
  // Calls do not nest: after two of them a single ApplyCachedUpdates ends caching.
  DS.BeginCachedUpdates();  // nothing while caching
  DS.Locate(u"Id", {IntVariant(2)}, 0);
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Bobby");
  DS.Post();
  AddPerson(DS, {7, u"Gus", 2});
  EXPECT_EQ(NameElsewhere(2), u"Bob");
  EXPECT_EQ(NameElsewhere(7), u"(none)");

  DS.ApplyCachedUpdates();
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(DS.Handle(), Own);
  EXPECT_EQ(NameElsewhere(2), u"Bobby");
  EXPECT_EQ(NameElsewhere(7), u"Gus");
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 7}));
  DS.ApplyCachedUpdates();  // nothing when not caching
  DS.CancelCachedUpdates();
}

TEST_F(TNOXDataSetFilterTest, AFailingApplyKeepsCachingAndCancelEndsIt) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}});
  DS.BeginCachedUpdates();
  TNOXCursor* Caching = DS.Handle();
  AddPerson(DS, {9, u"Cached", 1});
  // The second session stores Id 9 in the table while the cache holds a new row with the same key.
  // Applying the cache then meets a duplicate and fails.
  AddPerson(OtherDataSet(u"Members"), {9, u"Elsewhere", 2});
  EXPECT_THROW(DS.ApplyCachedUpdates(), ENOXException);
  EXPECT_TRUE(DS.CachingUpdates());
  EXPECT_EQ(DS.Handle(), Caching);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Cached");

  // The edit is left unposted on purpose. Cancelling must drop it together with the cached row and
  // return to dsBrowse, after which row 9 is the one the other session stored.
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Half done");
  DS.CancelCachedUpdates();
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(DS.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Elsewhere");
}

TEST_F(TNOXDataSetFilterTest, AnApplyMeetingARowDeletedElsewhereChangesNothingAndKeepsTheCache) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 1}});
  DS.BeginCachedUpdates();
  for (const char16_t* Name : {u"Ann2", u"Bob2"}) {
    DS.Edit();
    DS.FieldByName(u"Name").SetAsString(Name);
    DS.Post();
    DS.Next();
  }
  TTableDataSet& Other = OtherDataSet(u"Members");
  // The last row is 2, the second of the two edited rows. The apply could carry out the edit of
  // row 1 before it meets the missing one, which is what makes the check on "Ann" below
  // meaningful.
  Other.Last();
  Other.Delete();
  EXPECT_THROW(DS.ApplyCachedUpdates(false), ENOXException);
  EXPECT_TRUE(DS.CachingUpdates());
  Other.Refresh();
  Other.First();
  EXPECT_EQ(VisibleIds(Other), (std::vector<int32_t>{1}));
  EXPECT_EQ(Other.FieldByName(u"Name").AsString(), u"Ann");  // the first edit was not applied alone
  // The cache is kept: a retry that skips the missing row applies the rest.
  DS.ApplyCachedUpdates(true);
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1}));
  DS.First();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann2");
}

TEST_F(TNOXDataSetFilterTest, CancelEndsCachingEvenWhenTheCursorFails) {
  Members({{1, u"Ann", 1}}).Close();
  TTableDataSet& DS = NewDataSet(u"Members");
  {
    // The cursor DS opens inside this block is of the failing class, as the assert after it
    // checks. DS keeps using that cursor once the block has ended.
    TCancelFailingCursors Failing;
    DS.Open();
  }
  ASSERT_NE(dynamic_cast<TCancelFailingCursor*>(DS.Handle()), nullptr);
  TNOXCursor* Own = DS.Handle();
  DS.SetFilterText(u"Grp = 1");
  DS.SetFiltered(true);
  DS.BeginCachedUpdates();
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Annie");
  DS.Post();
  try {
    DS.CancelCachedUpdates();
    ADD_FAILURE() << "the cancel did not fail";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrCursor);  // the engine's exception, unchanged
  }
  // The exception must not stop the clean-up: the dataset is back on its own cursor, the filter
  // set before caching is on again, and the posted edit is gone.
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(DS.Handle(), Own);
  EXPECT_TRUE(DS.Filtered());
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
}

TEST_F(TNOXDataSetFilterTest, ACursorThatCannotCacheLeavesTheDataSetAsItWas) {
  // No primary key: cached updates could not find their rows again.
  AddTable(u"Notes", [](test::TTableBuilder& B) {
    TNOXColumn* Text = B.Column(u"Text", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
    B.Index(u"ByText", itPlain, {Text});
  });
  TByTextDataSet DS(*Database, u"Notes");
  DS.Open();
  TNOXCursor* Own = DS.Handle();
  // The two catches tell the component layer's error type from the engine's. The engine's
  // exception has to come through as it is, with its own code.
  try {
    DS.BeginCachedUpdates();
    ADD_FAILURE() << "caching started without a primary key";
  } catch (const ENOXError&) {
    ADD_FAILURE() << "the engine's exception was wrapped";
  } catch (const ENOXException& E) {
    EXPECT_EQ(E.ErrorCode(), ErrCacheUpdates);
  }
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(DS.Handle(), Own);
  // The failed start must leave a dataset that still works, so a row is added and counted on the
  // old cursor.
  DS.Append();
  DS.FieldByName(u"Text").SetAsString(u"still");
  DS.Post();
  EXPECT_EQ(DS.RecordCount(), 1);
}

TEST_F(TNOXDataSetFilterTest, TheFilterStateComesBackWhenCachingEnds) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 1}});
  DS.SetFilterText(u"Grp = 1");
  DS.SetFilterOptions(foCaseInsensitive);
  DS.SetFiltered(true);
  DS.SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"Id").AsInteger() != 4; });
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));

  // Cancelling and applying must both restore the filter state. The second round begins from what
  // the first one restored, so anything lost in the first would show up there.
  for (bool Apply : {false, true}) {
    SCOPED_TRACE(Apply ? "apply" : "cancel");
    DS.BeginCachedUpdates();
    // The caching cursor holds the rows the dataset showed; the filter state is put aside.
    EXPECT_FALSE(DS.Filtered());
    EXPECT_EQ(DS.Filter(), u"");
    EXPECT_EQ(DS.FilterOptions(), 0u);
    EXPECT_FALSE(DS.OnFilterRecord());
    EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
    // A filter set during caching belongs to that phase. It narrows the cached rows to 3 and is
    // replaced by the earlier text, options and handler when caching ends.
    DS.SetFilterText(u"Id = 3");
    DS.SetFiltered(true);
    EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{3}));
    if (Apply)
      DS.ApplyCachedUpdates();
    else
      DS.CancelCachedUpdates();
    EXPECT_TRUE(DS.Filtered());
    EXPECT_EQ(DS.Filter(), u"Grp = 1");
    EXPECT_EQ(DS.FilterOptions(), foCaseInsensitive);
    EXPECT_TRUE(DS.OnFilterRecord());
    EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 3}));
  }
  DS.SetFiltered(false);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(TNOXDataSetFilterTest, ATablesRangeAndFilterAreBackAfterCaching) {
  Members({{1, u"Ann", 1}, {2, u"Bob", 2}, {3, u"Cleo", 1}, {4, u"Dan", 1}, {5, u"Eve", 1}}).Close();
  TNOXTable T(nullptr);
  T.SetSessionName(u"S");
  T.SetDatabaseName(u"DB");
  T.SetTableName(u"Members");
  T.SetIndexFieldNames(u"Name");
  T.Open();
  // In Name order the range takes Bob, Cleo and Dan; Ann sorts before "B" and Eve after "E". The
  // filter on Grp then removes Bob, leaving 3 and 4.
  T.SetRange({TextVariant(u"B")}, {TextVariant(u"E")});
  T.SetFilterText(u"Grp = 1");
  T.SetFiltered(true);
  EXPECT_EQ(VisibleIds(T), (std::vector<int32_t>{3, 4}));
  T.BeginCachedUpdates();
  EXPECT_FALSE(T.Filtered());
  EXPECT_EQ(VisibleIds(T), (std::vector<int32_t>{3, 4}));
  T.First();
  T.Edit();
  // The edit moves row 3 out of the filter. After the apply the restored filter shows just 4, and
  // with the filter off the restored range still holds 2, 3 and 4.
  T.FieldByName(u"Grp").SetAsInteger(2);
  T.Post();
  T.ApplyCachedUpdates();
  EXPECT_TRUE(T.Ranged());
  EXPECT_TRUE(T.Filtered());
  EXPECT_EQ(VisibleIds(T), (std::vector<int32_t>{4}));
  T.SetFiltered(false);
  EXPECT_EQ(VisibleIds(T), (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(TNOXDataSetFilterTest, RefreshWhileCachingLoadsTheTableAgain) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}});
  DS.BeginCachedUpdates();
  TNOXCursor* Caching = DS.Handle();
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Annie");
  DS.Post();
  AddPerson(OtherDataSet(u"Members"), {3, u"Cleo", 1});
  // Refreshing during caching gives up the posted but unapplied edit and reads the table anew, so
  // row 3 from the other session appears. Caching goes on with the same cursor, and the later
  // apply leaves Ann unchanged.
  DS.Refresh();
  EXPECT_TRUE(DS.CachingUpdates());
  EXPECT_EQ(DS.Handle(), Caching);
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1, 2, 3}));
  DS.First();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
  DS.ApplyCachedUpdates();
  EXPECT_EQ(NameElsewhere(1), u"Ann");
}

TEST_F(TNOXDataSetFilterTest, ClosingWhileCachingDropsTheCachedEdits) {
  TTableDataSet& DS = Members({{1, u"Ann", 1}, {2, u"Bob", 2}});
  DS.SetFilterText(u"Grp = 1");
  DS.SetFiltered(true);
  DS.BeginCachedUpdates();
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Annie");
  DS.Post();
  // Closing counts as a cancel: the edit does not reach the table. The filter put aside when
  // caching began is back right away, before the dataset is opened again.
  DS.Close();
  EXPECT_FALSE(DS.CachingUpdates());
  EXPECT_EQ(DS.Filter(), u"Grp = 1");
  DS.Open();
  EXPECT_EQ(VisibleIds(DS), (std::vector<int32_t>{1}));
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
}

}  // namespace
}  // namespace nox
