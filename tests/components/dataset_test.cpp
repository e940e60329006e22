// The dataset on an engine cursor: opening, the buffer layout, reading in three modes, bookmarks,
// field data, editing with row locks, CopyOnAppend, record numbers and sizes.
#include <gtest/gtest.h>

#include "dataset_fixtures.h"
#include "noxcursor.h"
#include "noxerror.h"
#include "noxstring.h"
#include "noxtype.h"

namespace nox {
namespace {

using testing_support::DatabaseErrorText;
using testing_support::TTableDataSet;

// Each test starts with an empty People table in Main and reads or edits it through datasets that
// NewDataSet keeps until TearDown. The helpers below move the dataset's cursor and don't put it
// back: IdsForward ends at Eof, IdsBackward at Bof, and GoToId on the row it found, so a test that
// needs a certain row positions itself again after using them.
class TNOXDataSetTest : public testing_support::TDataSetComponentTest {
protected:
  // The base SetUp must run first: AddPersonTable reaches the engine through the handle of the
  // database component that it opens.
  void SetUp() override {
    TDataSetComponentTest::SetUp();
    // People: a person table with the plain index ByGrp.
    AddPersonTable(u"People", [](test::TTableBuilder& B, TNOXColumn*, TNOXColumn* Grp) { B.Index(u"ByGrp", itPlain, {Grp}); });
  }
  // An open dataset over People holding the rows (Id, Name, Grp) given.
  TTableDataSet& People(std::initializer_list<testing_support::TPersonRow> Rows) {
    // The reference stays good when a test makes more datasets, since the fixture's vector holds
    // them by pointer and only the pointers move when it grows.
    TTableDataSet& DS = NewDataSet(u"People");
    DS.Open();
    // Rows are posted in the order given but read back in primary key order. The dataset is left
    // where the last Post put it, which for a single row is that row; with several rows, tests
    // position themselves before they rely on one.
    AddPersons(DS, Rows);
    return DS;
  }
  static std::vector<int32_t> IdsForward(TDataSet& DS) {
    std::vector<int32_t> Ids;
    for (DS.First(); !DS.Eof(); DS.Next()) Ids.push_back(DS.FieldByName(u"Id").AsInteger());
    return Ids;
  }
  static std::vector<int32_t> IdsBackward(TDataSet& DS) {
    std::vector<int32_t> Ids;
    for (DS.Last(); !DS.Bof(); DS.Prior()) Ids.push_back(DS.FieldByName(u"Id").AsInteger());
    return Ids;
  }
  // Returns nothing because FAIL() needs a void function. A missing row fails the test but ends
  // only this helper, so the caller still runs on, with the dataset at Eof.
  static void GoToId(TDataSet& DS, int32_t Id) {
    for (DS.First(); !DS.Eof(); DS.Next())
      if (DS.FieldByName(u"Id").AsInteger() == Id) return;
    FAIL() << "no row " << Id;
  }
};

// An empty table name makes CreateCursor return null. Open must turn that into an error and stay
// closed, not go on with no cursor.
TEST_F(TNOXDataSetTest, WithoutACursorTheDataSetDoesNotOpen) {
  TTableDataSet& DS = NewDataSet(u"");
  EXPECT_EQ(DatabaseErrorText([&] { DS.Open(); }), u"Error creating table handle");
  EXPECT_FALSE(DS.Active());
  EXPECT_EQ(DS.Handle(), nullptr);
}

TEST_F(TNOXDataSetTest, RecordsAreReadForwardBackwardAndByCount) {
  TTableDataSet& Empty = NewDataSet(u"People");
  Empty.Open();
  EXPECT_TRUE(Empty.IsEmpty());
  EXPECT_TRUE(Empty.Eof());
  Empty.Close();

  // The rows go in as 3, 1, 2, so reading 1, 2, 3 shows that the order comes from the key and not
  // from the insertion.
  TTableDataSet& DS = People({{3, u"Cleo", 1}, {1, u"Ann", 2}, {2, u"Bob", 1}});
  EXPECT_EQ(IdsForward(DS), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(IdsBackward(DS), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(DS.RecordCount(), 3);
  // With no sequence field set, RecNo reports 0 wherever the dataset stands, although the count of
  // rows is known.
  EXPECT_EQ(DS.RecNo(), 0);
  DS.Close();
  DS.Open();
  // No First is called here: opening alone must land on the first row in key order, Ann with Id 1.
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
  EXPECT_EQ(DS.FieldByName(u"Id").Origin(), String());
}

// With one row, First and Last land on the same record, so either walk must deliver it exactly
// once and then stop.
TEST_F(TNOXDataSetTest, ASingleRowIsReadInEveryDirection) {
  TTableDataSet& DS = People({{5, u"Eve", 1}});
  EXPECT_EQ(IdsForward(DS), (std::vector<int32_t>{5}));
  EXPECT_EQ(IdsBackward(DS), (std::vector<int32_t>{5}));
}

TEST_F(TNOXDataSetTest, TheBufferHoldsCalculatedValuesRecordInfoAndBookmark) {
  TTableDataSet& DS = NewDataSet(u"People");
  DS.InitFieldDefs();
  // Twice has no column behind it, so the column fields are made as components beside it, from
  // definitions read while the dataset is still closed. The handler and the checks need both Id
  // and Twice.
  for (int32_t I = 0; I < DS.FieldDefs().Count(); ++I) DS.FieldDefs().Items(I).CreateField(&DS, &DS);
  TField* Twice = CreateField(&DS, ftInteger, 0);
  Twice->SetFieldName(u"Twice");
  Twice->SetFieldKind(TFieldKind::fkCalculated);
  Twice->SetDataSet(&DS);
  DS.OnCalcFields = [](TDataSet* D) { D->FieldByName(u"Twice").SetAsInteger(2 * D->FieldByName(u"Id").AsInteger()); };
  DS.Open();
  DS.Append();
  DS.FieldByName(u"Id").SetAsInteger(21);
  DS.Post();

  // With 5 bytes of calculated values and a 5-byte bookmark, the record info starts at 5 + 4 = 9
  // and the bookmark at 5 + 12 = 17. The bookmark ends at 22, which is also the whole buffer size,
  // so nothing follows it.
  const int32_t Calc = 4 + 1;  // the Integer's value and its flag byte
  const int32_t Bookmark = 1 + 4;  // the key's flag and value; the primary key carries no row ID
  EXPECT_EQ(DS.BookmarkSize(), Bookmark);
  EXPECT_EQ(DS.RecordInfoOffset(), Calc + 4);
  EXPECT_EQ(DS.BookmarkOffset(), Calc + 12);
  EXPECT_EQ(DS.RecordBufferSize(), Calc + Bookmark + 12);
  EXPECT_EQ(DS.FieldByName(u"Twice").AsInteger(), 42);
}

TEST_F(TNOXDataSetTest, AVarCharKeyOfAUnicodeTableTakesItsIndexSize) {
  TNOXColumn* Code = nullptr;
  AddTable(u"Codes", [&](test::TTableBuilder& B) {
    Code = B.Column(u"Code", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
    test::AddPrimaryKey(B, u"Codes", {Code});
  });
  TTableDataSet& DS = NewDataSet(u"Codes");
  DS.Open();
  // The size expected next holds for Unicode text only; the code-page test further down expects a
  // different sum for the same kind of key.
  ASSERT_EQ(DS.Handle()->CharacterSet(), csUnicode);
  EXPECT_EQ(DS.BookmarkSize(), Code->IndexSize());

  // A key that fills its column still finds its row again.
  for (const char16_t* Text : {u"abcdefghij", u"abcdefghi", u"b"}) {
    DS.Append();
    DS.FieldByName(u"Code").SetAsString(Text);
    DS.Post();
  }
  // A text sorts before a longer one that it begins, so the key order is abcdefghi, abcdefghij, b.
  // First therefore gives the nine-character key and Next the one that fills the column.
  DS.First();
  const TBookmark Shorter = DS.GetBookmark();
  DS.Next();
  const TBookmark Full = DS.GetBookmark();
  // Moving to b first means that GotoBookmark has to find the row and can't pass by standing on it
  // already.
  DS.Last();
  DS.GotoBookmark(Full);
  EXPECT_EQ(DS.FieldByName(u"Code").AsString(), u"abcdefghij");
  DS.GotoBookmark(Shorter);
  EXPECT_EQ(DS.FieldByName(u"Code").AsString(), u"abcdefghi");
  EXPECT_GT(DS.CompareBookmarks(Full, Shorter), 0);
}

TEST_F(TNOXDataSetTest, BookmarksFindTheirRowsAndCompareInKeyOrder) {
  TTableDataSet& DS = People({{1, u"Ann", 2}, {2, u"Bob", 1}, {3, u"Cleo", 1}});
  GoToId(DS, 2);
  const TBookmark Two = DS.GetBookmark();
  DS.Last();
  const TBookmark Three = DS.GetBookmark();
  DS.GotoBookmark(Two);
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Bob");
  EXPECT_TRUE(DS.BookmarkValid(Two));

  // A null bookmark sorts after a real one, and two nulls are equal. This form takes bare
  // pointers, while the form taking TBookmark values also checks their size, as shown below.
  EXPECT_EQ(DS.CompareBookmarks(nullptr, Two.data()), 1);
  EXPECT_EQ(DS.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_EQ(DS.CompareBookmarks(Two.data(), nullptr), -1);
  EXPECT_LT(DS.CompareBookmarks(Two, Three), 0);
  EXPECT_GT(DS.CompareBookmarks(Three, Two), 0);
  EXPECT_EQ(DS.CompareBookmarks(Two, Two), 0);

  // A bookmark of another size (taken under another index) is refused, never read past its end.
  for (size_t Size : {Two.size() - 1, Two.size() + 4}) {
    // The copy keeps the leading bytes of a good bookmark, so its size alone must give it away,
    // both one byte short and four bytes long. BookmarkValid answers false, while moving and
    // comparing raise an error.
    TBookmark Other = Two;
    Other.resize(Size);
    EXPECT_FALSE(DS.BookmarkValid(Other));
    EXPECT_EQ(DatabaseErrorText([&] { DS.GotoBookmark(Other); }), u"Invalid bookmark");
    EXPECT_EQ(DatabaseErrorText([&] { DS.CompareBookmarks(Other, Two); }), u"Invalid bookmark");
  }
  EXPECT_FALSE(DS.BookmarkValid(TBookmark{}));

  // After the delete, Two still has the right size and content but its row is gone, so
  // BookmarkValid has to look the row up and not just check the form.
  DS.GotoBookmark(Two);
  DS.Delete();
  EXPECT_FALSE(DS.BookmarkValid(Two));
  DS.Close();
  // On a closed dataset the question of validity is still answered, with false, whereas a
  // comparison raises an error.
  EXPECT_FALSE(DS.BookmarkValid(Three));
  EXPECT_EQ(DatabaseErrorText([&] { DS.CompareBookmarks(Two, Three); }),
            u"Cannot perform this operation on a closed dataset");
}

TEST_F(TNOXDataSetTest, FieldsAreWrittenOnlyWhileEditing) {
  TTableDataSet& DS = People({{1, u"Ann", 2}, {2, u"Bob", 1}});
  // Posting the last row left edit mode, so this write meets a dataset that is only browsing.
  EXPECT_EQ(DatabaseErrorText([&] { DS.FieldByName(u"Name").SetAsString(u"X"); }),
            u"Dataset not in edit or insert mode");
  GoToId(DS, 2);
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Bert");
  DS.FieldByName(u"Grp").Clear();
  DS.Post();
  // Closing and opening again makes the checks read what the table holds and not what the dataset
  // still has in its buffers.
  DS.Close();
  DS.Open();
  GoToId(DS, 2);
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Bert");
  EXPECT_TRUE(DS.FieldByName(u"Grp").IsNull());

  GoToId(DS, 1);
  DS.Delete();
  EXPECT_EQ(IdsForward(DS), (std::vector<int32_t>{2}));
  EXPECT_EQ(DS.RecordCount(), 1);
}

TEST_F(TNOXDataSetTest, APessimisticEditLocksTheRowUntilCancelOrClose) {
  TTableDataSet& DS = People({{1, u"Ann", 2}, {2, u"Bob", 1}});
  // The rival for the lock is a session of its own. One try and no waiting let a refused lock fail
  // at once instead of holding up the test.
  std::unique_ptr<TNOXSession> Second = NewSession(u"S2");
  Second->SetRecordLockRetryCount(1);
  Second->SetRecordLockWaitTime(0);
  TNOXDatabase* Other = NamedDatabase(*Second, u"DB2");
  Other->Open();
  // Whether the second session can lock the row with Id 2 (and lets it go again).
  auto LockableElsewhere = [&] {
    std::unique_ptr<TNOXCursor> Cursor(Other->Handle()->OpenTable(u"", u"People", false, false));
    std::unique_ptr<TNOXCursorRow> Row = Cursor->CreateRow(false);
    Cursor->First();
    // Walks the cursor until Row holds the record with Id 2, because LockRow takes the row itself
    // and not a key. Values are indexed by column position, so the position of Id is looked up by
    // name.
    for (int32_t I = 0; I < Cursor->GetRowCount(); ++I, Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Row->Values()[Cursor->Columns().FindByName(u"Id", true)->Position()].AsInteger() == 2) break;
    }
    try {
      Cursor->LockRow(*Row, -1, -1);
    } catch (const ENOXException& E) {
      // Only a row lock error counts as an honest refusal; another engine error fails the test
      // here instead of passing as a locked row.
      EXPECT_EQ(E.ErrorCode(), ErrRowLock);
      return false;
    }
    // The probe must give its lock back, or the Edit that follows in the first session would be
    // the one refused.
    Cursor->UnlockRow(*Row);
    return true;
  };
  GoToId(DS, 2);
  EXPECT_TRUE(LockableElsewhere());
  DS.Edit();
  EXPECT_FALSE(LockableElsewhere());
  DS.Cancel();
  EXPECT_TRUE(LockableElsewhere());
  // Closing during an edit cancels it, and the lock goes with it.
  DS.Edit();
  DS.Close();
  EXPECT_TRUE(LockableElsewhere());
  Other->Close();
}

TEST_F(TNOXDataSetTest, CopyOnAppendStartsFromTheCurrentRowWithoutItsRowID) {
  TTableDataSet& DS = People({{1, u"Ann", 2}, {2, u"Bob", 7}});
  GoToId(DS, 2);
  DS.SetCopyOnAppend(true);
  DS.Append();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Bob");
  EXPECT_EQ(DS.FieldByName(u"Grp").AsInteger(), 7);
  // Read from the buffer row directly and not through a field: a row ID copied along from Bob
  // would show as a value other than null or zero.
  const TNOXValues& Values = DS.BufferRow(DS.GetActiveRecordBuffer()).Values();
  EXPECT_TRUE(Values[0].Null() || Values[0].AsInteger() == 0);
  // Id is copied like the other fields, and 2 is already taken in the primary key, so the new row
  // needs its own value before Post.
  DS.FieldByName(u"Id").SetAsInteger(3);
  DS.Post();
  EXPECT_EQ(IdsForward(DS), (std::vector<int32_t>{1, 2, 3}));

  // The copy follows whichever row is current, and Insert copies just as Append does.
  GoToId(DS, 1);
  DS.Append();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
  DS.Cancel();
  GoToId(DS, 2);
  DS.Insert();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Bob");
  DS.Cancel();

  DS.SetCopyOnAppend(false);
  DS.Append();
  EXPECT_TRUE(DS.FieldByName(u"Name").IsNull());
  DS.Cancel();
}

TEST_F(TNOXDataSetTest, TheSequenceFieldMustBeAnInteger) {
  TTableDataSet& DS = People({{4, u"Dan", 1}});
  EXPECT_EQ(DatabaseErrorText([&] { DS.SetSequenceField(u"Name"); }),
            u"A sequence field must have an Integer field type");
  // The name is matched without regard to case: id finds the field Id.
  DS.SetSequenceField(u"id");
  EXPECT_EQ(DS.SequenceField(), &DS.FieldByName(u"Id"));
  // RecNo now gives the sequence field's value, 4, although the table has one row. Closing drops
  // the field components made by Open, so the sequence field must be forgotten with them.
  EXPECT_EQ(DS.RecNo(), 4);
  DS.Close();
  EXPECT_EQ(DS.SequenceField(), nullptr);
}

TEST_F(TNOXDataSetTest, TheRecordSizeOfAWideRowIsReportedInFull) {
  AddTable(u"Wide", [](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    // 40 Unicode texts of 1024 characters: far beyond what 16 bits count.
    for (int32_t I = 0; I < 40; ++I)
      B.Column(u"Text" + LargeIntToStr(I), dtChar, [](TNOXColumn& C) { C.SetLength(1024); });
    test::AddPrimaryKey(B, u"Wide", {Id});
  });
  TTableDataSet& DS = NewDataSet(u"Wide");
  DS.Open();
  // 40 texts of 1024 characters at two bytes each take 81920 bytes. Cut to 16 bits that would read
  // as 16384, a believable but wrong size.
  EXPECT_GT(DS.RecordSize(), 65535);
  EXPECT_EQ(DS.RecordSize(), DS.Handle()->Columns().RowsetRowSize());
}

TEST_F(TNOXDataSetTest, SettingsRefusedOrIgnoredAsTheirRulesSay) {
  TTableDataSet& DS = People({});
  EXPECT_EQ(DS.Handle()->RowsToRead(), 10);
  // A size of 0 is ignored without an error and the 10 stays, while 25 reaches the open cursor at
  // once.
  DS.SetRemoteReadSize(0);
  EXPECT_EQ(DS.RemoteReadSize(), 10);
  DS.SetRemoteReadSize(25);
  EXPECT_EQ(DS.Handle()->RowsToRead(), 25);
  // ReadOnly can be changed only while closed, and FlushBuffers works only while open, so each is
  // tried in both states.
  EXPECT_EQ(DatabaseErrorText([&] { DS.SetReadOnly(true); }), u"Cannot perform this operation on an open dataset");
  EXPECT_TRUE(DS.CanModify());
  DS.FlushBuffers();
  DS.Close();
  EXPECT_EQ(DatabaseErrorText([&] { DS.FlushBuffers(); }), u"Cannot perform this operation on a closed dataset");
  DS.SetReadOnly(true);
  EXPECT_TRUE(DS.ReadOnly());
}

TEST_F(TNOXDataSetTest, AFullVarByteKeyKeepsItsWholeValueInTheBookmark) {
  TNOXColumn* KeyColumn = nullptr;
  AddTable(u"Keys", [&](test::TTableBuilder& B) {
    KeyColumn = B.Column(u"Key", dtByte, [](TNOXColumn& C) { C.SetLength(4); });
    test::AddPrimaryKey(B, u"Keys", {KeyColumn});
  });
  TTableDataSet& DS = NewDataSet(u"Keys");
  DS.Open();
  EXPECT_EQ(DS.BookmarkSize(), KeyColumn->IndexSize());  // the flag, the count and four bytes
  // The keys fill the column and differ only in their last byte. A bookmark that lost that byte
  // would make them compare equal and find the wrong row.
  for (const TBytes& Key : {TBytes{1, 2, 3, 4}, TBytes{1, 2, 3, 5}}) {
    DS.Append();
    DS.FieldByName(u"Key").SetAsBytes(Key);
    DS.Post();
  }
  DS.First();
  const TBookmark First = DS.GetBookmark();
  DS.Last();
  const TBookmark Second = DS.GetBookmark();
  EXPECT_LT(DS.CompareBookmarks(First, Second), 0);
  DS.GotoBookmark(First);
  EXPECT_EQ(DS.FieldByName(u"Key").AsBytes(), (TBytes{1, 2, 3, 4}));
  DS.GotoBookmark(Second);
  EXPECT_EQ(DS.FieldByName(u"Key").AsBytes(), (TBytes{1, 2, 3, 5}));
}

// A dataset whose after-open or before-close hook fails while asked to.
class TFailingHookDataSet : public TTableDataSet {
public:
  using TTableDataSet::TTableDataSet;
  // Both switches can be changed between calls, so one object can fail to open, then open, fail to
  // close and open again.
  bool FailOpen = true;
  bool FailClose = false;

protected:
  // Runs once the cursor exists, so raising here makes Open undo work that it has already done.
  void AfterOpenCursor() override {
    if (FailOpen) DatabaseError(u"hook failed");
  }
  // Raises before the cursor is released, so Close must finish its work despite the error and
  // still pass the error on.
  void BeforeCloseCursor() override {
    if (FailClose) DatabaseError(u"close hook failed");
  }
};

TEST_F(TNOXDataSetTest, AFailedOpenOrCloseLeavesNoFieldsOrCursorBehind) {
  TFailingHookDataSet DS(*Database, u"People");
  EXPECT_EQ(DatabaseErrorText([&] { DS.Open(); }), u"hook failed");
  EXPECT_FALSE(DS.Active());
  // Fields left over from the failed open would show here, or be added to the three that the next
  // open makes for Id, Name and Grp.
  EXPECT_EQ(DS.FieldCount(), 0);
  DS.FailOpen = false;
  DS.Open();
  EXPECT_EQ(DS.FieldCount(), 3);

  DS.FailClose = true;
  EXPECT_EQ(DatabaseErrorText([&] { DS.Close(); }), u"close hook failed");
  EXPECT_FALSE(DS.Active());
  EXPECT_EQ(DS.Handle(), nullptr);
  EXPECT_EQ(DS.FieldCount(), 0);
  DS.FailClose = false;
  DS.Open();
  EXPECT_EQ(DS.FieldCount(), 3);
}

TEST_F(TNOXDataSetTest, OldValuesReadOnlyFieldsAndRefresh) {
  AddTable(u"Notes", [](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Text", dtChar, [](TNOXColumn& C) { C.SetLength(10); });
    B.Column(u"Fixed", dtInteger, [](TNOXColumn& C) { C.SetReadOnly(true); });
    test::AddPrimaryKey(B, u"Notes", {Id});
  });
  TTableDataSet& DS = NewDataSet(u"Notes");
  DS.Open();
  DS.Append();
  DS.FieldByName(u"Id").SetAsInteger(1);
  DS.FieldByName(u"Text").SetAsString(u"old");
  // Insert mode does not lift the column's read-only rule: the write is refused, yet the row can
  // still be posted without it.
  EXPECT_EQ(DatabaseErrorText([&] { DS.FieldByName(u"Fixed").SetAsInteger(5); }), u"Field 'Fixed' cannot be modified");
  DS.Post();

  DS.Edit();
  DS.FieldByName(u"Text").SetAsString(u"new");
  // While the field already reads new, OldValue still gives the value from before the edit, and
  // Cancel brings that value back.
  EXPECT_EQ(DS.FieldByName(u"Text").OldValue().Text, u"old");
  DS.Cancel();
  EXPECT_EQ(DS.FieldByName(u"Text").AsString(), u"old");

  // A row another dataset added shows after a refresh.
  TTableDataSet& Other = NewDataSet(u"Notes");
  Other.Open();
  Other.Append();
  Other.FieldByName(u"Id").SetAsInteger(2);
  Other.Post();
  DS.Refresh();
  EXPECT_EQ(IdsForward(DS), (std::vector<int32_t>{1, 2}));
}

TEST_F(TNOXDataSetTest, RecNoMovesBySequenceNumberOrThroughTheSequenceField) {
  TTableDataSet& DS = People({{1, u"Ann", 2}, {2, u"Bob", 1}, {3, u"Cleo", 1}});
  DS.First();
  // Without a sequence field the number counts records in the current order, so 3 lands on the
  // third row. The dataset must stay there, because the next step relies on Id being 3.
  DS.SetRecNo(3);
  EXPECT_EQ(DS.FieldByName(u"Id").AsInteger(), 3);

  DS.SetSequenceField(u"Id");
  std::vector<int32_t> Asked;
  // With a sequence field set, a new number is handed to this handler when it differs from the
  // field's value: 3 equals the current Id and is dropped, 2 is passed on.
  DS.OnSetSequence = [&](TComponent* Sender, int32_t Value) {
    EXPECT_EQ(Sender, &DS);
    Asked.push_back(Value);
  };
  DS.SetRecNo(3);  // already there: nothing asked
  DS.SetRecNo(2);
  EXPECT_EQ(Asked, (std::vector<int32_t>{2}));
}

TEST_F(TNOXDataSetTest, ClosingDuringAnEditDropsTheChanges) {
  TTableDataSet& DS = People({{1, u"Ann", 2}});
  DS.Edit();
  DS.FieldByName(u"Name").SetAsString(u"Changed");
  DS.Close();
  // Close must leave edit mode without posting; the reopened dataset then shows the name as it
  // stands in the table.
  EXPECT_EQ(DS.State(), TDataSetState::dsInactive);
  DS.Open();
  EXPECT_EQ(DS.FieldByName(u"Name").AsString(), u"Ann");
}

// An engine whose sessions store text as code-page bytes.
class TNOXAnsiDataSetTest : public testing_support::TDataSetComponentTest {
protected:
  void SetUp() override {
    // Must come before the base SetUp, which creates Main and opens the database component; the
    // test's own assertion checks that the cursor really reports csAnsi.
    Engine.SetCharacterSet(csAnsi);
    TDataSetComponentTest::SetUp();
  }
};

TEST_F(TNOXAnsiDataSetTest, AFullVarCharKeyKeepsItsLastCharacter) {
  TNOXColumn* Tag = nullptr;
  AddTable(u"Tags", [&](test::TTableBuilder& B) {
    Tag = B.Column(u"Tag", dtChar, [](TNOXColumn& C) { C.SetLength(3); });
    test::AddPrimaryKey(B, u"Tags", {Tag});
  });
  TTableDataSet& DS = NewDataSet(u"Tags");
  DS.Open();
  ASSERT_EQ(DS.Handle()->CharacterSet(), csAnsi);
  // The index size is 6: the flag, a count of two bytes and three characters. The bookmark leaves
  // out the count and ends in a zero instead, so 6 + 1 - 2 = 5.
  EXPECT_EQ(DS.BookmarkSize(), Tag->IndexSize() + 1 - 2);  // the flag, three characters and a zero
  // The loop variable hides the column pointer of the same name, so the column's size has to be
  // checked before the loop. The two keys differ only in their third character and would share a
  // bookmark if it were cut.
  for (const char16_t* Tag : {u"abc", u"abd"}) {
    DS.Append();
    DS.FieldByName(u"Tag").SetAsString(Tag);
    DS.Post();
  }
  DS.First();
  const TBookmark First = DS.GetBookmark();
  DS.Last();
  const TBookmark Second = DS.GetBookmark();
  EXPECT_NE(First, Second);
  DS.GotoBookmark(First);
  EXPECT_EQ(DS.FieldByName(u"Tag").AsString(), u"abc");
  DS.GotoBookmark(Second);
  EXPECT_EQ(DS.FieldByName(u"Tag").AsString(), u"abd");
}

TEST_F(TNOXDataSetTest, AFieldTellsItsIntervalTypeAndCollation) {
  AddTable(u"Spans", [](test::TTableBuilder& B) {
    TNOXColumn* Id = B.Column(u"Id", dtInteger);
    B.Column(u"Months", dtYearMonthInterval, [](TNOXColumn& C) { C.SetSubType(6); });
    B.Column(u"Hours", dtDayTimeInterval, [](TNOXColumn& C) { C.SetSubType(64 + 32); });
    B.Column(u"Label", dtChar, [](TNOXColumn& C) { C.SetLength(5); });
    test::AddPrimaryKey(B, u"Spans", {Id});
  });
  TTableDataSet& DS = NewDataSet(u"Spans");
  EXPECT_EQ(DS.GetCollationForField(u"Label"), String());  // closed: no columns to ask
  DS.Open();
  // Column names are matched without regard to case. A column of another type, or one that doesn't
  // exist, gives the unknown value and raises no error.
  EXPECT_EQ(DS.GetYearMonthIntervalTypeForField(u"MONTHS"), TNOXYearMonthIntervalType::ymYearMonth);
  EXPECT_EQ(DS.GetYearMonthIntervalTypeForField(u"Hours"), TNOXYearMonthIntervalType::ymUnknown);
  EXPECT_EQ(DS.GetDayTimeIntervalTypeForField(u"hours"), TNOXDayTimeIntervalType::dtHourMinute);
  EXPECT_EQ(DS.GetDayTimeIntervalTypeForField(u"Missing"), TNOXDayTimeIntervalType::dtUnknown);
  // The expected name is worked out from the column's own collation, so the test doesn't depend on
  // which collation is the default. An Integer column has none and gives an empty text.
  const TNOXColumn* Label = DS.Handle()->Columns().GetColumn(DS.Handle()->Columns().FindByName(u"Label", true)->Position());
  EXPECT_EQ(DS.GetCollationForField(u"label"), DS.Handle()->GetCollationName(Label->Collation()));
  EXPECT_EQ(DS.GetCollationForField(u"Id"), String());
}

// An update object that records what it is told.
class TRecordingUpdateObject : public TNOXDataSetUpdateObject {
public:
  using TNOXDataSetUpdateObject::TNOXDataSetUpdateObject;
  // Hands back the dataset it was last told of, without owning it, so the test can see both
  // attaching and letting go. Apply does nothing because no update is sent through it here.
  TNOXDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TNOXDataSet* Value) override { FDataSet = Value; }
  void Apply(TUpdateKind) override {}

private:
  TNOXDataSet* FDataSet = nullptr;
};

TEST_F(TNOXDataSetTest, AnUpdateObjectBelongsToOneDataSetAtATime) {
  TRecordingUpdateObject Update(nullptr);
  TTableDataSet& First = NewDataSet(u"People");
  TTableDataSet& Second = NewDataSet(u"People");
  First.SetUpdateObject(&Update);
  EXPECT_EQ(Update.GetDataSet(), &First);
  // Attaching to Second must also clear the link held by First, or two datasets would point to one
  // object.
  Second.SetUpdateObject(&Update);
  EXPECT_EQ(Update.GetDataSet(), &Second);
  EXPECT_EQ(First.UpdateObject(), nullptr);
  // Second was made last, so pop_back destroys exactly that one. Afterwards no dataset refers to
  // Update, which matters because it leaves scope before the fixture frees First.
  DataSets.pop_back();  // destroying Second lets the object go
  EXPECT_EQ(Update.GetDataSet(), nullptr);
}

TEST_F(TNOXDataSetTest, ProviderOperations) {
  TTableDataSet& DS = People({{1, u"Ann", 2}});
  EXPECT_TRUE(DS.PSIsSQLSupported());
  DS.PSReset();

  const EUpdateError Previous(u"before", 0, 1003);
  // An engine error becomes an update error that keeps its code and text and takes 1003 from the
  // previous one. An exception from outside the engine gives null.
  std::unique_ptr<EUpdateError> Error =
      DS.PSGetUpdateException(std::make_exception_ptr(ENOXException(ErrRowLock, u"locked")), &Previous);
  ASSERT_NE(Error, nullptr);
  EXPECT_EQ(Error->ErrorCode(), ErrRowLock);
  EXPECT_EQ(Error->PreviousError(), 1003);
  EXPECT_NE(Error->Message().find(u"locked"), String::npos);
  EXPECT_EQ(DS.PSGetUpdateException(std::make_exception_ptr(EDatabaseError(u"other")), nullptr), nullptr);

  // With no handler set, the dataset reports the record as not applied.
  EXPECT_FALSE(DS.PSUpdateRecord(TUpdateKind::ukModify));
  for (const auto& [Action, Applied] : {std::pair{TUpdateAction::uaApplied, true}, std::pair{TUpdateAction::uaSkip, false}}) {
    DS.OnUpdateRecord = [Action](TDataSet*, TUpdateKind, TUpdateAction& A) {
      // The action arrives as uaFail, so a handler must change it to uaApplied for the record to
      // count as applied; uaSkip still returns false.
      EXPECT_EQ(A, TUpdateAction::uaFail);
      A = Action;
    };
    EXPECT_EQ(DS.PSUpdateRecord(TUpdateKind::ukInsert), Applied);
  }

  TParams Params;
  DS.AddParamToList(u"Total", 2, Params);
  ASSERT_EQ(Params.Count(), 1);
  EXPECT_EQ(Params.Items(0).Name(), u"Total");
  EXPECT_EQ(Params.Items(0).ParamType(), ptOutput);
}

}  // namespace
}  // namespace nox
