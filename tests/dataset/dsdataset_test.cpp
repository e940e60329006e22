// The dataset base over an in-memory record array: navigation and the ring of buffers, editing
// and its errors, bookmarks, calculated fields, filters, events, block reads and field definitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memdataset.h"

namespace nox {
namespace {

using memds::TMemDataSet;

TNOXVariant IntV(int64_t Value) {
  TNOXVariant V;
  V.Kind = TNOXVariantKind::Integer;
  V.Int = Value;
  return V;
}

// Text goes into its own member, with the kind set to match.
TNOXVariant TextV(const String& Value) {
  TNOXVariant V;
  V.Kind = TNOXVariantKind::UnicodeString;
  V.Text = Value;
  return V;
}

// Members 1..Count named "m1".. with Team = Id % 2; Id is read-only.
std::unique_ptr<TMemDataSet> MakeMembers(int32_t Count) {
  // Name is limited to 8 characters, a size the editing tests rely on when they write a longer
  // text.
  auto Set = std::make_unique<TMemDataSet>(nullptr, std::vector<memds::TMemColumn>{
                                                        {u"Id", ftInteger, 0, true},
                                                        {u"Name", ftString, 8, false},
                                                        {u"Team", ftInteger, 0, false}});
  // Member 2 gets Team 0 and member 3 gets Team 1. The tests use these as the values before an
  // edit.
  for (int32_t I = 1; I <= Count; ++I) Set->AddRow({IntV(I), TextV(u"m" + LargeIntToStr(I)), IntV(I % 2)});
  return Set;
}

// A NULL Id reads as 0, which is how rows added without an Id show up in lists of ids.
int32_t Id(TDataSet& Set) { return Set.FieldByName(u"Id").AsInteger(); }

std::vector<int32_t> StoredIds(const TMemDataSet& Set) {
  std::vector<int32_t> Ids;
  // The rows are read through a second dataset with only the Id column, so the position, state and
  // filter of Set play no part and do not change.
  TMemDataSet Reader(nullptr, {{u"Id", ftInteger}});
  // Id is the first column, so the first value of each row is all the reader needs.
  for (const auto& Row : Set.Rows) Reader.Rows.push_back(memds::TMemRow{Row.Id, {Row.Values[0]}});
  Reader.Open();
  for (; !Reader.Eof(); Reader.Next()) Ids.push_back(Id(Reader));
  return Ids;
}

// Expects Body to raise EDatabaseError with exactly Message.
template <typename F>
void ExpectDatabaseError(F Body, const String& Message) {
  // Only EDatabaseError is caught. Another exception type leaves this helper and fails the test by
  // itself.
  try {
    Body();
    ADD_FAILURE() << "no error raised";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(ToUtf8(E.Message()), ToUtf8(Message));
  }
}

TEST(DataSetNavigation, FirstNextPriorLastMoveByKeepBofAndEofAtBothEnds) {
  auto Set = MakeMembers(5);
  Set->Open();
  EXPECT_TRUE(Set->Bof());
  EXPECT_FALSE(Set->Eof());
  EXPECT_EQ(Id(*Set), 1);
  // MoveBy returns the distance really moved, which is 0 when the dataset already stands on the
  // first record.
  EXPECT_EQ(Set->MoveBy(-1), 0);
  EXPECT_TRUE(Set->Bof());
  // Arriving on the last record does not set Eof. At Id 5 it is still false, and only the next
  // attempt to go further sets it.
  for (int32_t Expected = 2; Expected <= 5; ++Expected) {
    Set->Next();
    EXPECT_EQ(Id(*Set), Expected);
    EXPECT_FALSE(Set->Bof());
    EXPECT_FALSE(Set->Eof());
  }
  Set->Next();
  EXPECT_TRUE(Set->Eof());
  // Running past the end keeps the last record current, so its fields can still be read.
  EXPECT_EQ(Id(*Set), 5);
  Set->Prior();
  EXPECT_FALSE(Set->Eof());
  // Prior from Eof goes to record 4, not back to 5, because 5 was still the current record.
  EXPECT_EQ(Id(*Set), 4);
  Set->Last();
  // Last sets Eof at once, unlike reaching the same record with Next.
  EXPECT_TRUE(Set->Eof());
  EXPECT_EQ(Id(*Set), 5);
  EXPECT_EQ(Set->MoveBy(-3), -3);
  EXPECT_EQ(Id(*Set), 2);
  // From Id 2 only three records follow, so a request for ten moves three and sets Eof.
  EXPECT_EQ(Set->MoveBy(10), 3);
  EXPECT_TRUE(Set->Eof());
  Set->First();
  EXPECT_TRUE(Set->Bof());
  EXPECT_EQ(Id(*Set), 1);
  EXPECT_EQ(Set->RecordCount(), 5);
}

TEST(DataSetNavigation, EmptyDataSetIsAtBothEnds) {
  auto Set = MakeMembers(0);
  Set->Open();
  EXPECT_TRUE(Set->Bof());
  EXPECT_TRUE(Set->Eof());
  EXPECT_TRUE(Set->IsEmpty());
  // With no record to read, a field gives NULL and raises nothing.
  EXPECT_TRUE(Set->FieldByName(u"Id").IsNull());
  // Moves on an empty set do nothing and raise nothing, while Delete needs a record and is
  // refused.
  Set->Next();
  Set->Last();
  EXPECT_TRUE(Set->Eof());
  ExpectDatabaseError([&] { Set->Delete(); }, SDataSetEmpty);
}

TEST(DataSetEditing, EditPostInsertCancelAppendDelete) {
  auto Set = MakeMembers(3);
  Set->Open();
  Set->Next();
  Set->Edit();
  EXPECT_EQ(Set->State(), TDataSetState::dsEdit);
  Set->FieldByName(u"Name").SetAsString(u"renamed");
  Set->FieldByName(u"Team").SetAsInteger(8);
  // Member 2 started with Team 0. The old value stays readable beside the new one until the record
  // is posted.
  EXPECT_EQ(Set->FieldByName(u"Team").OldValue().Int, 0);
  EXPECT_EQ(Set->FieldByName(u"Team").NewValue().Int, 8);
  Set->Post();
  EXPECT_EQ(Set->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ToUtf8(Set->FieldByName(u"Name").AsString()), "renamed");
  EXPECT_EQ(Id(*Set), 2);

  Set->Insert();
  EXPECT_EQ(Set->State(), TDataSetState::dsInsert);
  EXPECT_TRUE(Set->FieldByName(u"Name").IsNull());
  Set->FieldByName(u"Name").SetAsString(u"gone");
  // Cancel throws the new row away and returns to record 2, where the insert began. The stored
  // rows still number three.
  Set->Cancel();
  EXPECT_EQ(Id(*Set), 2);
  EXPECT_EQ(Set->Rows.size(), 3u);

  Set->Append();
  Set->FieldByName(u"Team").SetAsInteger(7);
  Set->Post();
  ASSERT_EQ(Set->Rows.size(), 4u);
  EXPECT_EQ(Set->FieldByName(u"Team").AsInteger(), 7);
  // Id is read-only and was not written, so the appended row is stored with a NULL there.
  EXPECT_TRUE(Set->FieldByName(u"Id").IsNull());
  // One Next reaches Eof, which shows that the appended row is the last one.
  Set->Next();
  EXPECT_TRUE(Set->Eof());

  // Inserting before record 2 places the new row there.
  Set->First();
  Set->Next();
  Set->Insert();
  Set->FieldByName(u"Team").SetAsInteger(9);
  Set->Post();
  // The inserted row stays current after Post. The order is now 1, the new row, 2, 3 and the
  // appended row.
  EXPECT_EQ(Set->FieldByName(u"Team").AsInteger(), 9);
  Set->Next();
  EXPECT_EQ(Id(*Set), 2);

  // Deleting a record in the middle makes the one after it current, here 3.
  Set->Delete();
  EXPECT_EQ(Id(*Set), 3);
  Set->Last();
  Set->Delete();  // the appended row: the dataset moves back to the new last
  EXPECT_EQ(Id(*Set), 3);
  // The 0 is the row inserted before record 2, whose Id is NULL. Record 2 and the appended row are
  // gone.
  EXPECT_EQ(StoredIds(*Set), (std::vector<int32_t>{1, 0, 3}));
}

TEST(DataSetEditing, WritesOutsideEditingAndReadOnlyFieldsAreRefused) {
  auto Set = MakeMembers(2);
  Set->Open();
  // In browse state a write is refused by the field and a Post by the dataset, with the same
  // message.
  ExpectDatabaseError([&] { Set->FieldByName(u"Name").SetAsString(u"x"); }, SNotEditing);
  ExpectDatabaseError([&] { Set->Post(); }, SNotEditing);
  Set->Edit();
  ExpectDatabaseError([&] { Set->FieldByName(u"Id").SetAsInteger(5); }, u"Field 'Id' cannot be modified");
  Set->FieldByName(u"Id").SetDisplayLabel(u"Number");
  // The message names the field by its display label once one is set. Clearing counts as a
  // modification too.
  ExpectDatabaseError([&] { Set->FieldByName(u"Id").Clear(); }, u"Field 'Number' cannot be modified");
  // A text longer than the field's size is refused, not cut.
  EXPECT_THROW(Set->FieldByName(u"Name").SetAsString(u"ninechars"), Exception);
  Set->Cancel();
  // None of the refused writes left a trace in the record.
  EXPECT_EQ(ToUtf8(Set->FieldByName(u"Name").AsString()), "m1");

  Set->Close();
  // Set while the dataset is closed. Opening still works, and the refusal comes with Edit.
  Set->ReadOnly = true;
  Set->Open();
  ExpectDatabaseError([&] { Set->Edit(); }, SDataSetReadOnly);
  ExpectDatabaseError([&] { Set->FieldByName(u"Nope"); }, u"Field 'Nope' not found");
}

TEST(DataSetEditing, PostErrorHandlerRetriesOrLetsTheErrorThrough) {
  auto Set = MakeMembers(1);
  Set->Open();
  int32_t Calls = 0;
  Set->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& Action) {
    ++Calls;
    // Asks Post to try the same record again. A handler that always retries ends only because the
    // failure does: FailPosts is 1, so the second attempt succeeds and Calls stays at 1.
    Action = TDataAction::daRetry;
  };
  Set->Edit();
  Set->FieldByName(u"Team").SetAsInteger(3);
  Set->FailPosts = 1;
  Set->Post();
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Set->FieldByName(u"Team").AsInteger(), 3);

  Set->OnPostError = nullptr;
  Set->Edit();
  Set->FieldByName(u"Team").SetAsInteger(4);
  Set->FailPosts = 1;
  ExpectDatabaseError([&] { Set->Post(); }, u"post refused");
  // A failed Post keeps the edit state and the written value, so the plain Post below stores 4
  // without writing it again.
  EXPECT_EQ(Set->State(), TDataSetState::dsEdit);
  Set->Post();
  EXPECT_EQ(Set->FieldByName(u"Team").AsInteger(), 4);

  // A required field left NULL is refused before the record is stored.
  Set->FieldByName(u"Name").SetRequired(true);
  Set->Append();
  ExpectDatabaseError([&] { Set->Post(); }, u"Field 'Name' must have a value");
  // The new record stays in insert state, so the missing value can be filled in and the same
  // record posted.
  EXPECT_EQ(Set->State(), TDataSetState::dsInsert);
  Set->FieldByName(u"Name").SetAsString(u"ok");
  Set->Post();
  EXPECT_EQ(Set->Rows.size(), 2u);
}

TEST(DataSetBookmarks, GotoBookmarkReturnsToTheRecord) {
  auto Set = MakeMembers(6);
  Set->Open();
  // Moves from Id 1 to Id 4, the record that Mark stands for.
  Set->MoveBy(3);
  const TBookmark Mark = Set->GetBookmark();
  ASSERT_EQ(Mark.size(), 4u);
  Set->Last();
  const TBookmark Last = Set->GetBookmark();
  // A negative result means the first bookmark lies before the second: record 4 comes before
  // record 6.
  EXPECT_LT(Set->CompareBookmarks(Mark.data(), Last.data()), 0);
  // A bookmark of another size is refused before the subclass reads it.
  for (const size_t Size : {3u, 5u}) {
    TBookmark Other = Mark;
    Other.resize(Size);
    ExpectDatabaseError([&] { Set->GotoBookmark(Other); }, SInvalidBookmark);
    // The refused jump leaves the dataset on the last record.
    EXPECT_EQ(Id(*Set), 6);
  }
  Set->GotoBookmark(Mark);
  EXPECT_EQ(Id(*Set), 4);
  EXPECT_TRUE(Set->BookmarkValid(Mark.data()));
  Set->Delete();
  EXPECT_FALSE(Set->BookmarkValid(Mark.data()));
  // The bookmark has the right size but its record is deleted, so the error is a different one
  // from that for a wrong size.
  ExpectDatabaseError([&] { Set->GotoBookmark(Mark); }, SRecordNotFound);
  Set->Insert();
  // A record that is still being inserted has no stored row to return to, so its bookmark is
  // empty.
  EXPECT_TRUE(Set->GetBookmark().empty());
  Set->Cancel();
}

// A dataset with persistent fields for its columns and a calculated field Label = Name + "!".
struct CalcFixture {
  std::unique_ptr<TMemDataSet> Set = MakeMembers(3);
  TField* Label = nullptr;
  int32_t Calls = 0;
  CalcFixture() {
    Set->FieldDefs().Update();
    // The fields are made while the dataset is closed, because an open dataset takes no new
    // fields.
    for (int32_t I = 0; I < Set->FieldDefs().Count(); ++I) Set->FieldDefs().Items(I).CreateField(Set.get(), Set.get());
    Label = CreateField(Set.get(), ftString, 12);
    Label->SetFieldName(u"Label");
    Label->SetFieldKind(TFieldKind::fkCalculated);
    Label->SetDataSet(Set.get());
    // The handler holds the address of this fixture, so a fixture must stay where it was built.
    // Moving it would leave the handler pointing at the old object.
    Set->OnCalcFields = [this](TDataSet* D) {
      ++Calls;
      Label->SetAsString(D->FieldByName(u"Name").AsString() + u"!");
    };
  }
};

TEST(DataSetCalcFields, ComputedOnEveryReadAndOnFieldChange) {
  CalcFixture F;
  EXPECT_FALSE(F.Set->Active());  // the definitions were read without leaving it open
  F.Set->Open();
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "m1!");
  // Calculated values have no column in the rows and need room of their own in the record buffer.
  EXPECT_GT(F.Set->CalcFieldsSize(), 0);
  // Opening may calculate more than once, so the test counts from here: one Next with a single
  // buffer reads one record and calculates once.
  const int32_t AfterOpen = F.Calls;
  F.Set->Next();
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "m2!");
  EXPECT_EQ(F.Calls, AfterOpen + 1);
  F.Set->Edit();
  F.Set->FieldByName(u"Name").SetAsString(u"new");
  // Writing Name recalculates Label during the edit, before anything is posted. Cancel then brings
  // the old value back.
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "new!");
  F.Set->Cancel();
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "m2!");
  // A calculated field is written only while calculating or editing.
  ExpectDatabaseError([&] { F.Label->SetAsString(u"x"); }, SNotEditing);
  F.Set->AutoCalcFields = false;
  F.Set->Edit();
  F.Set->FieldByName(u"Name").SetAsString(u"other");
  // Without AutoCalcFields a write to Name leaves Label as it was, and only the read after Post
  // brings it up to date.
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "m2!");
  F.Set->Post();
  EXPECT_EQ(ToUtf8(F.Label->AsString()), "other!");
}

TEST(DataSetCalcFields, AReadThatFailsLeavesTheNextMoveOnTheRightRecord) {
  CalcFixture F;
  bool FailOnce = true;
  F.Set->OnCalcFields = [&](TDataSet* D) {
    // Fails just once, on the first read of record 2, so the same move can be tried again.
    if (D->FieldByName(u"Id").AsInteger() == 2 && FailOnce) {
      FailOnce = false;
      DatabaseError(u"calculation failed");
    }
  };
  F.Set->Open();
  ExpectDatabaseError([&] { F.Set->Next(); }, u"calculation failed");
  // The failed move leaves record 1 current. The next move must give 2: had the underlying cursor
  // stayed where the failed read took it, the result would be 3.
  EXPECT_EQ(Id(*F.Set), 1);
  F.Set->Next();
  EXPECT_EQ(Id(*F.Set), 2);
  F.Set->Next();
  EXPECT_EQ(Id(*F.Set), 3);
}

TEST(DataSetCalcFields, AnAppendThatFailsLeavesTheRecordsAsTheyWere) {
  CalcFixture F;
  TDataSource Source(nullptr);
  Source.SetDataSet(F.Set.get());
  TDataLink Grid;  // three buffers: the append reads the records before the new one
  Grid.SetBufferCount(3);
  Grid.SetDataSource(&Source);
  F.Set->Open();
  F.Set->Next();
  bool FailOnce = true;
  // Installed only after the set is open and on record 2, so the single failure falls into the
  // Append.
  F.Set->OnCalcFields = [&](TDataSet*) {
    if (!FailOnce) return;
    FailOnce = false;
    DatabaseError(u"calculation failed");
  };
  ExpectDatabaseError([&] { F.Set->Append(); }, u"calculation failed");
  // The append is undone completely: the state is browse again, record 2 is current, and the next
  // move gives 3.
  EXPECT_EQ(F.Set->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Id(*F.Set), 2);
  F.Set->Next();
  EXPECT_EQ(Id(*F.Set), 3);
}

TEST(DataSetCalcFields, AnEditThatFailsLetsItsRowGo) {
  CalcFixture F;
  F.Set->Open();
  // A normal edit first, to show that the row lock is back to zero after Post.
  F.Set->Edit();
  F.Set->Post();
  EXPECT_EQ(F.Set->LockedRows, 0);
  F.Set->OnCalcFields = [](TDataSet*) { DatabaseError(u"calculation failed"); };
  // The error strikes inside Edit, before the caller has an edit to post or cancel. Edit must
  // therefore release the row itself, or it would stay locked.
  ExpectDatabaseError([&] { F.Set->Edit(); }, u"calculation failed");
  EXPECT_EQ(F.Set->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(F.Set->LockedRows, 0);
}

TEST(DataSetFilters, OnFilterRecordSkipsRowsInBothDirections) {
  auto Set = MakeMembers(6);
  // Rejects ids divisible by three, so 3 is skipped in the middle and 6 at the end.
  Set->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"Id").AsInteger() % 3 != 0; });
  Set->SetFiltered(true);
  Set->Open();
  std::vector<int32_t> Forward, Backward;
  for (; !Set->Eof(); Set->Next()) Forward.push_back(Id(*Set));
  // Last has to step back over the rejected record 6 and land on 5. Prior from record 1 finds
  // nothing more and sets Bof, which ends the loop.
  for (Set->Last(); !Set->Bof(); Set->Prior()) Backward.push_back(Id(*Set));
  EXPECT_EQ(Forward, (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(Backward, (std::vector<int32_t>{5, 4, 2, 1}));
  EXPECT_EQ(Set->State(), TDataSetState::dsBrowse);
}

TEST(DataSetEvents, FireInTheOrderTheComponentsRelyOn) {
  auto Set = MakeMembers(3);
  std::vector<std::string> Log;
  // Builds one handler per event. Name is held as a pointer, which is fine for the string literals
  // passed here, as they live as long as the program.
  auto Record = [&Log](const char* Name) { return [&Log, Name](TDataSet*) { Log.push_back(Name); }; };
  Set->BeforeOpen = Record("BeforeOpen");
  Set->AfterOpen = Record("AfterOpen");
  Set->BeforeClose = Record("BeforeClose");
  Set->AfterClose = Record("AfterClose");
  Set->BeforeInsert = Record("BeforeInsert");
  Set->AfterInsert = Record("AfterInsert");
  Set->BeforeEdit = Record("BeforeEdit");
  Set->AfterEdit = Record("AfterEdit");
  Set->BeforePost = Record("BeforePost");
  Set->AfterPost = Record("AfterPost");
  Set->BeforeCancel = Record("BeforeCancel");
  Set->AfterCancel = Record("AfterCancel");
  Set->BeforeDelete = Record("BeforeDelete");
  Set->AfterDelete = Record("AfterDelete");
  Set->BeforeScroll = Record("BeforeScroll");
  Set->AfterScroll = Record("AfterScroll");
  Set->BeforeRefresh = Record("BeforeRefresh");
  Set->AfterRefresh = Record("AfterRefresh");
  Set->OnNewRecord = Record("OnNewRecord");
  struct Step {
    std::function<void()> Run;
    std::vector<std::string> Expected;
  };
  // The steps share one dataset and depend on their order. The set opens on 1, moves to 2, edits
  // it and moves on to 3, inserts before 3, cancels, and deletes 3. Adding or moving a step
  // changes where the later ones start.
  const std::vector<Step> Steps = {
      {[&] { Set->Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {[&] { Set->Next(); }, {"BeforeScroll", "AfterScroll"}},
      {[&] { Set->Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {[&] {
         Set->FieldByName(u"Team").SetAsInteger(5);
         Set->Next();  // a modified edit is posted before moving
       },
       {"BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {[&] { Set->Insert(); }, {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {[&] { Set->Cancel(); }, {"BeforeCancel", "AfterCancel", "AfterScroll"}},
      {[&] { Set->Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {[&] { Set->Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {[&] {
         Set->Edit();
         Set->Close();  // the base drops the edit without posting it
       },
       {"BeforeEdit", "AfterEdit", "BeforeClose", "AfterClose"}},
  };
  for (const Step& S : Steps) {
    // Cleared before each step, so every expected list covers that step alone.
    Log.clear();
    S.Run();
    EXPECT_EQ(Log, S.Expected);
  }
}

TEST(DataSetBlockRead, MovesSendNoDataEventsUntilBrowseReturns) {
  auto Set = MakeMembers(4);
  TDataSource Source(nullptr);
  int32_t Changes = 0;
  Source.OnDataChange = [&](TComponent*, TField*) { ++Changes; };
  Source.SetDataSet(Set.get());
  Set->Open();
  Set->SetBlockReadSize(2);
  EXPECT_EQ(Set->State(), TDataSetState::dsBlockRead);
  std::vector<int32_t> Ids;
  for (; !Set->Eof(); Set->Next()) Ids.push_back(Id(*Set));
  EXPECT_EQ(Ids, (std::vector<int32_t>{1, 2, 3, 4}));
  // The count was not reset after Open, so neither opening nor the four block moves raised
  // OnDataChange.
  EXPECT_EQ(Changes, 0);
  Set->SetBlockReadSize(0);
  EXPECT_EQ(Set->State(), TDataSetState::dsBrowse);
  // Leaving block read sends a single change for all the moves made in it.
  EXPECT_EQ(Changes, 1);
  Set->DisableControls();
  Set->First();
  Set->Next();
  EXPECT_EQ(Changes, 1);
  // The two moves made with the controls disabled are reported as one change, which takes the
  // count from 1 to 2.
  Set->EnableControls();
  EXPECT_EQ(Changes, 2);
}

}  // namespace
}  // namespace nox
